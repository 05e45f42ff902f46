// Adapter open and close, general information and adapter names, and the
// device-level request channel (SCSI_sendfib) the open's bus query uses.
//
// Queries that let a thrown FSA_STATUS out to their caller, who catches it
// at its own boundary: FsaGetGeneralInformation, FsaGetGeneralInformation2,
// the partner forms, and both FsaIsAdapterPaused forms and
// FsaIsAdapterPausedEx (a failed FIB 704).
#pragma once

#include <cstdint>

#include "fsa/channel.h"
#include "fsa/context.h"

// The leading part of FSA_GENERAL_INFO2, up to and including morphOptions.
struct FSA_GENERAL_INFO {
  uint8_t bytes[844];
};
static_assert(sizeof(FSA_GENERAL_INFO) == offsetof(FSA_GENERAL_INFO2, morphOptions) + 4, "FSA_GENERAL_INFO");

typedef uint32_t FSA_CONNECTION_TYPE;
typedef FSA_STATUS (*FSA_PASSWORD_CALLBACK_W)(wchar_t* user, wchar_t* password, void* context);
typedef FSA_STATUS (*FSA_PASSWORD_CALLBACK_A)(char* user, char* password, void* context);

// One blinking drive.
struct tag_Blinker_Control_Entry {
  tag_Blinker_Control_Entry* next;
  tag_Blinker_Control_Entry* previous;
  uint32_t remaining;  // cycles after the current one; 0xFFFFFFFF: no limit
  FSA_STORAGE_DEVICE device;
};

// Drive-blink workers of one local context: one entry and one detached
// worker per blinking drive. The mutex guards the list, every entry's count
// and the worker count.
struct FSA_BLINK_MANAGER {
  FSA_BLINK_MANAGER();
  // Stops every blink and waits until every worker has ended.
  ~FSA_BLINK_MANAGER();
  FSA_BLINK_MANAGER(const FSA_BLINK_MANAGER&) = delete;
  FSA_BLINK_MANAGER& operator=(const FSA_BLINK_MANAGER&) = delete;

  // 1; failures are thrown.
  FSA_STATUS BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned int duration);
  int IsDriveBlinking(const FSA_STORAGE_DEVICE* device);
  tag_Blinker_Control_Entry* LocateDeviceEntry(const FSA_STORAGE_DEVICE* device);
  void AddDeviceEntry(tag_Blinker_Control_Entry* entry);
  void UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry);

  uint32_t workers = 0;
  tag_Blinker_Control_Entry* head = nullptr;
  void* mutex = nullptr;
  FSAAPI_CONTEXT* context = nullptr;
};
FSA_BLINK_MANAGER* FsaCreateBlinkManager();
void FsaDeleteBlinkManager(FSA_BLINK_MANAGER* manager);

void* FAB_WorkerRoutine(void* start);

// --- Versions ---
void RevFillApiRevision(FSA_REVISION* revision);
uint32_t RevGetApiBuild();
uint32_t RevGetApiVersionWord();

// --- Open and close (internal) ---
FSA_STATUS fsa_open_adapter2_w_helper(FSAAPI_CONTEXT* ctx, uint32_t clientBuild);
void FsaInitSupportedOptions(FSAAPI_CONTEXT* ctx, const aacabi::AdapterSupplement* supplement);
// The same words computed into a record of the caller's.
void FsaSupportedOptionsInto(FSA_GENERAL_INFO2& info, const aacabi::AdapterSupplement* supplement);
FSA_STATUS FsaOpenAndSetRemoteAdapter(const wchar_t* host, const wchar_t* domain, const wchar_t* adapter,
                                      uint32_t clientBuild, FSA_ACCESS access, FSA_CONNECTION_TYPE connection,
                                      FSA_PASSWORD_CALLBACK_W callback, void* callbackContext, void** handle,
                                      void** partnerHandle);
FSA_STATUS FsaCloseLocalAdapter(FSAAPI_CONTEXT* ctx);
int FsaIsAdapterPaused(FSAAPI_CONTEXT* ctx);  // lets a thrown status out
FSA_STATUS FsaGetAdapterOemId(FSAAPI_CONTEXT* ctx, uint32_t* oemId);
int FsaIsRunningAsServer();
int IsAdapterClustering(const FSAAPI_CONTEXT* ctx);

// --- General information (internal) ---
// The no-context defaults of a general-information record.
void FsaFillNoContextGeneralInfo(FSA_GENERAL_INFO2* info);
// Sends FIB 906 without raising and applies the long-serial rule.
void FsaReadLongSerial(FSAAPI_CONTEXT* ctx);
// Sends FIB 803 without raising; clears the environment bit on failure.
void FsaReadEnvironment(FSAAPI_CONTEXT* ctx);

// --- Channels and options ---
// The channel record a channel callback gets: eleven words, then zeros (84
// bytes, as the binding reads it).
struct _tagFSA_CHANNEL_ENUM_INFO {
  uint32_t channelIndex;
  int32_t hostId;
  uint32_t devsPerBus;
  uint32_t channelType;
  uint32_t reserved;
  uint32_t sharedBus;
  uint32_t clusterWord0;
  uint32_t clusterWord1;
  uint32_t busState;
  uint32_t numPorts;
  uint32_t speed;
  uint32_t zero[10];
};
static_assert(sizeof(_tagFSA_CHANNEL_ENUM_INFO) == 84, "_tagFSA_CHANNEL_ENUM_INFO");
typedef void (*FSA_CHANNEL_CALLBACK)(uint32_t buses, const _tagFSA_CHANNEL_ENUM_INFO* record, void* caller);

// Two tables of twelve groups of four words (word 1: maximum members).
struct FSA_CONTAINER_OPTIONS {
  uint32_t tableA[12][4];
  uint32_t tableB[12][4];
};

// Sends container subcommand 219 (raising) and copies the RAID-6 options
// record (340 bytes), its entry count cut to the 64 entries the reply holds.
void FsaReadRaid6Options(FSAAPI_CONTEXT* ctx, uint8_t* record340);

// --- Device-level requests ---
FSA_STATUS SCSI_sendfib(FSAAPI_CONTEXT* ctx, uint32_t objectId, uint32_t subcommand, void* buffer, uint32_t length,
                        int throwFlag);
FSA_STATUS SCSI_GetBusInfo(FSAAPI_CONTEXT* ctx, void* record156);
int SCSI_GetBusInfoIsSupported(const void* record156, uint32_t offset);
FSA_STATUS SCSI_GetDeviceProbeInfo(FSAAPI_CONTEXT* ctx, uint32_t internalId, void* record204);
int SCSI_GetDeviceProbeInfoIsSupported(const void* record204, uint32_t offset);
// Blinks a drive through the context's manager (514 thrown for a network
// context); 1.
FSA_STATUS SCSI_BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned int duration);
// The controller's id of a device address, or -1.
int32_t SCSI_GetInternalID(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);
// A device address from an internal id; the serial word names the disk-set
// owner of the drive, or this controller.
void SCSI_GetStandardID(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* device, uint32_t internalId);

extern "C" {
FSA_API FSA_STATUS FsaOpenAdapterA(const char* name, const char* domain, uint32_t clientBuild, FSA_ACCESS access,
                                   void** handle, void** partnerHandle);
FSA_API FSA_STATUS FsaOpenAdapterW(const wchar_t* name, const wchar_t* domain, uint32_t clientBuild, FSA_ACCESS access,
                                   void** handle, void** partnerHandle);
FSA_API FSA_STATUS FsaOpenAdapter2A(const char* name, const char* domain, uint32_t clientBuild, FSA_ACCESS access,
                                    FSA_CONNECTION_TYPE connection, FSA_PASSWORD_CALLBACK_A callback,
                                    void* callbackContext, void** handle, void** partnerHandle);
FSA_API FSA_STATUS FsaOpenAdapter2W(const wchar_t* name, const wchar_t* domain, uint32_t clientBuild, FSA_ACCESS access,
                                    FSA_CONNECTION_TYPE connection, FSA_PASSWORD_CALLBACK_W callback,
                                    void* callbackContext, void** handle, void** partnerHandle);
FSA_API FSA_STATUS FsaCloseAdapter(void* handle);
FSA_API FSA_STATUS FsaEnumChannels(void* handle, void* caller, FSA_CHANNEL_CALLBACK callback);
FSA_API FSA_STATUS FsaEnumScsiChannels(void* handle, void* caller, FSA_CHANNEL_CALLBACK callback);
FSA_API FSA_STATUS FsaGetAdapterSasPhyInfo(void* handle, uint32_t phy, uint8_t* record64, void* unused);
FSA_API FSA_STATUS FsaGetContainerOptions(void* handle, FSA_CONTAINER_OPTIONS* options);
FSA_API FSA_STATUS FsaGetRaid6Options(void* handle, uint8_t* record340);
FSA_API FSA_STATUS FsaGetClusteredAdapters(void* handle, uint32_t* count, uint32_t* serials, uint32_t bytes);
FSA_API FSA_STATUS FsaGetHandleFromSerial(void* handle, uint32_t serial, void** out);
FSA_API FSA_STATUS FsaGetIndexFromSerial(void* handle, uint32_t serial, uint32_t* index);
FSA_API FSA_STATUS FsaGetHandleFromIndex(void* handle, uint32_t index, void** out);
FSA_API FSA_STATUS FsaGetSerialNumFromIndex(void* handle, uint32_t index, uint32_t* serial);
FSA_API uint32_t FsaGetSerialFromDSOwner(uint32_t owner, uint32_t unused);
FSA_API FSA_STATUS FsaSetServiceContext(void* handle, uint32_t serviceWord, const FSA_REVISION* serviceVersion,
                                        uint32_t registration, uint32_t callbackWord);
FSA_API void FsaSetServiceApi(void);
FSA_API void FsaSetClusterForAll(void);
FSA_API int FsaInitCreateThread(int value);
// Closes the first service context not stamped for 180 seconds; its
// registration value, or -1 when there is none.
FSA_API int32_t UtilCheckClientPings(void);

// Lets a status thrown by a FIB out (see above).
FSA_API void FsaGetGeneralInformation(void* handle, FSA_GENERAL_INFO* info);
FSA_API void FsaGetGeneralInformation2(void* handle, FSA_GENERAL_INFO2* info);
FSA_API FSA_STATUS FsaGetGeneralInformationEx(void* handle, uint32_t index, FSA_GENERAL_INFO* info);
FSA_API FSA_STATUS FsaGetGeneralInformation2Ex(void* handle, uint32_t index, FSA_GENERAL_INFO2* info);
FSA_API void FsaGetPartnerGeneralInformation(void* handle, int unused, FSA_GENERAL_INFO* info);
FSA_API void FsaGetPartnerGeneralInformation2(void* handle, int unused, FSA_GENERAL_INFO2* info);
FSA_API FSA_STATUS FsaParseAdapterName(const wchar_t* name, wchar_t* adapter, uint32_t adapterLimit, wchar_t* host,
                                       uint32_t hostLimit, wchar_t* domain, uint32_t domainLimit);
// The exported paused queries let a failed FIB 704 out (see above).
FSA_API FSA_STATUS FsaIsAdapterPaused(void* handle, uint32_t* paused);
FSA_API FSA_STATUS FsaIsAdapterPausedEx(void* handle, uint32_t* paused);
FSA_API FSA_STATUS FsaGetAdapterOemId(void* handle, uint32_t* oemId);
}

extern uint32_t g_FsaServiceFlag;
extern uint32_t g_FsaClusterForAll;
extern uint32_t g_FsaThreadOwnership;
