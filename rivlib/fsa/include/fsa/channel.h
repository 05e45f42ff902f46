// The OS layer's link to the aacraid driver: adapter names and device
// nodes, the channel of an open context, driver checks, FIB and raw SCSI
// ioctls, the AIF receive slots; and above it the FIB transport, the
// adapter enumeration and the API unload.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "AnswerGate.h"
#include "fsa/context.h"

// --- Adapter names and the device channel ------------------------------------

int faux_IsAdapterNameValid(const char* name);
char* faux_mbFullAdapterName(const char* name, char* buffer, int length);
void faux_mbAdapterNameFromWide(const wchar_t* name, char* buffer, int length);
int faux_MatchString(const char* text, const char* pattern);
void faux_CheckDeviceNode(const char* devicePath);
// What the device-node check reads of the system (the aacraid hosts in sysfs
// or /proc/scsi, the major number in /proc/devices): the same for every node
// of one adapter walk, so the walk reads it once and checks each node by it.
struct FauxNodeSurvey {
  bool taken = false;
  bool unreliable = false;      // a call failed while reading it
  bool sysfsDriver = false;     // counted by the hosts below
  bool hostUnreadable = false;  // a host's proc_name exists but cannot be read
  int hostCount = 0;
  bool procReadable = false;  // else /proc/scsi cannot be opened either
  std::string procEntry;
  int lowestHost = 16;
  bool devicesTaken = false;
  int aacMajor = -1;    // -1: /proc/devices unread or without "aac"
  unsigned unread = 0;  // device indexes whose step of the walk failed (bit per index)
};
void faux_CheckDeviceNode(const char* devicePath, FauxNodeSurvey& survey);
// Failed driver and system calls of this thread that say nothing of the
// adapter: the call failed, not the adapter gone (ENOENT, ENODEV and ENXIO
// are the system saying it is not there, and are not counted). Readers that
// go on past a failed call compare the count before and after, so that what
// a failure left unread never passes for what the controller reports.
void faux_NoteCallFailure(int err);
unsigned long faux_CallFailures();
// What the last adapter walk of this thread could not tell: the device
// indexes where an adapter may sit but a call failed before it answered (a
// bit per index), and whether the look at the driver's hosts failed, so
// that an adapter without a node may have been passed over. Callers keep
// such adapters as they last knew them instead of taking them for gone.
struct FauxWalkMisses {
  unsigned unread = 0;
  bool uncertain = false;
};
FauxWalkMisses faux_LastWalkMisses();
void faux_SetLastWalkMisses(const FauxWalkMisses& misses);
int faux_FillAdapterInfoStruct(int fd, const char* adapterName, _tagFSA_ADAPTER_ENUM_INFO* record);
int faos_GetAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record);
// The same with the survey of a whole walk.
int faos_GetAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record, FauxNodeSurvey& survey);
int faos_OpenChannelToAdapter(FSAAPI_CONTEXT* ctx, const wchar_t* adapterName);
void faos_CloseChannelToAdapter(FSAAPI_CONTEXT* ctx);
int faos_CheckAdapterAccess(FSAAPI_CONTEXT* ctx, FSA_ACCESS mode);
FSA_STATUS faos_CheckDriverCompatibility(FSAAPI_CONTEXT* ctx);
void faos_GetPCIBusAndSlotInfo(FSAAPI_CONTEXT* ctx, short* bus, short* slot);
int faos_GetPartnerAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record);
int faos_IsThereOCE(FSAAPI_CONTEXT* ctx);
// Whether the context is a simulated adapter (local, simulator kind 1).
bool faux_IsSimulatedAdapter(const FSAAPI_CONTEXT* ctx);

struct RevCompareRow {
  uint32_t a, b, minAB, minBA;
};
int RevIsCompatible(uint32_t key, uint32_t other, uint32_t build);

// --- AIF receive slots ---------------------------------------------------------

class FAUX_AIF_CONTEXT {
 public:
  FAUX_AIF_CONTEXT();
  ~FAUX_AIF_CONTEXT();
  FAUX_AIF_CONTEXT(const FAUX_AIF_CONTEXT&) = delete;
  FAUX_AIF_CONTEXT& operator=(const FAUX_AIF_CONTEXT&) = delete;

  int getAIFID() const { return aifId; }
  void setAifThread() { reader = pthread_self(); }
  const char* getWaitCode() const { return wait ? "w" : ""; }
  void setWaitOnIoctl(int w) { wait = w; }

  int aifId;
  pthread_t reader;
  int inUse = 0;
  uint32_t channelHandle = 0;
  int busy = 0;
  int wait = 0;
  int closing = 0;
  void* wakeSemaphore = nullptr;
  void* doneSemaphore = nullptr;
};

// The channel record of one open adapter context.
struct FAUX_COMM_CONTEXT {
  FAUX_COMM_CONTEXT();
  ~FAUX_COMM_CONTEXT();
  FAUX_COMM_CONTEXT(const FAUX_COMM_CONTEXT&) = delete;
  FAUX_COMM_CONTEXT& operator=(const FAUX_COMM_CONTEXT&) = delete;

  int fd = 0;
  char adapterName[20] = {};
  void* aifMutex = nullptr;
  FAUX_AIF_CONTEXT slots[3];
};

// A request on the adapter's descriptor; arg describes what the driver
// reads and writes. Fails at once while the adapter does not answer
// (AnswerGate.h).
int faos_Ioctl(FAUX_COMM_CONTEXT* comm, unsigned long code, const rivgate::Arg& arg);
int faos_Ioctl(FSAAPI_CONTEXT* ctx, unsigned long code, const rivgate::Arg& arg);

FAUX_AIF_CONTEXT* faos_OpenAIFReceiveChannel(FSAAPI_CONTEXT* ctx);
int faos_GetAIF(FSAAPI_CONTEXT* ctx, FAUX_AIF_CONTEXT* slot, int wait, _FIB* fib);
void faos_CloseAIFReceiveChannel(FSAAPI_CONTEXT* ctx, FAUX_AIF_CONTEXT* slot);

// --- FIB and SCSI ioctls -----------------------------------------------------------

enum FSA_SCSI_DATA_DIR { FSA_SCSI_DATA_NONE = 0, FSA_SCSI_DATA_IN = 1, FSA_SCSI_DATA_OUT = 2 };

struct FSA_CODE_VERSION_STATUS {
  uint32_t result;  // 0, 1 or 2
};

FSA_STATUS faos_SendReceiveFIB(FSAAPI_CONTEXT* ctx, _FIB* fib, unsigned size);
FSA_STATUS faos_SendScsiCommand(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferred, unsigned char* data, unsigned dataLength,
                                FSA_SCSI_DATA_DIR direction, int autoSense, unsigned* senseLength, unsigned char* sense,
                                unsigned senseSize, unsigned* srbStatus);
FSA_STATUS faux_SendScsiCommand(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, unsigned cdbLength,
                                unsigned char* cdb, unsigned* transferred, unsigned char* data, unsigned dataLength,
                                FSA_SCSI_DATA_DIR direction, int autoSense, unsigned* senseLength, unsigned char* sense,
                                unsigned senseSize, unsigned* srbStatus);
FSA_STATUS faos_OsAndDriverSupport64BitLBA(FSAAPI_CONTEXT* ctx);
FSA_STATUS faos_GetVersionStatus(FSAAPI_CONTEXT* ctx, FSA_CODE_VERSION_STATUS* status);
void faos_MiscDumpConfigData(FSAAPI_CONTEXT* ctx, const char* path);

// --- FIB transport ---------------------------------------------------------------

FSA_STATUS FsaInternalSendReceiveFib(FSAAPI_CONTEXT* ctx, _FIB* fib, int throwFlag, unsigned size);
FSA_STATUS FsaInternalSendReceiveSynchFib(FSAAPI_CONTEXT* ctx, _FIB* fib);
FSA_STATUS FsaInternalDeviceDriverCall(FSAAPI_CONTEXT* ctx, uint32_t code, void* in, uint32_t inLength, void* out,
                                       uint32_t outLength, uint32_t* returned);
int InternalWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib);

// Releases everything a context holds (event thread, AIF channels, device
// channel with its lock file) and deletes it; shared by the unload and the close.
void FsaReleaseContext(FSAAPI_CONTEXT* ctx);

// --- Enumeration -------------------------------------------------------------------

typedef FSA_STATUS (*FSA_ENUM_CALLBACK)(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* record, void* user);

FSA_STATUS LocalEnumAdapters(int skipPartner, void* user, FSA_ENUM_CALLBACK callback);
void PopulateOSIndependentPartAdapterEnum(_tagFSA_ADAPTER_ENUM_INFO* record, const aacabi::AdapterInfo* info,
                                          aacabi::AdapterSupplement* supplement);

// --- Value translations ------------------------------------------------------------

FSA_ADAPTER_TYPE TranslatePLATtoAT(uint32_t platform, uint32_t oem);
void TranslateAdapterTypeToText(FSA_ADAPTER_TYPE type, uint32_t oem, wchar_t* text);
uint32_t TranslateFwBusTypeToFsaChannel(uint32_t busType);
uint32_t TranslateFwDevTypeToFsaDevType(uint32_t devType);
uint32_t FsaApiGetBusFromDeviceHandle(FSAAPI_CONTEXT* ctx, int32_t handle);
uint32_t FsaApiGetTargetFromDeviceHandle(FSAAPI_CONTEXT* ctx, int32_t handle);
uint32_t FsaApiGetLunFromDeviceHandle(FSAAPI_CONTEXT* ctx, int32_t handle);
int32_t FsaApiGetDevtFromBLT(FSAAPI_CONTEXT* ctx, uint32_t bus, uint32_t target, uint32_t lun);
wchar_t* FA_wcsupr(wchar_t* text);

// Node-information record of FsaGetNodeInfo.
struct FSA_NODE_INFO {
  wchar_t hostName[259];
  wchar_t adapterName[16];
};
static_assert(offsetof(FSA_NODE_INFO, adapterName) == 1036, "FSA_NODE_INFO");

extern "C" {
FSA_API char* FsaUxGetDeviceNamePrefix(char* destination);
FSA_API extern const RevCompareRow RevCompareTable[16];
FSA_API extern const uint32_t RevCompareTableLength;
FSA_API extern int nGlobalAIFCount;
FSA_API FSA_STATUS FsaSendReceiveFib(void* handle, _FIB* fib);
FSA_API FSA_STATUS FsaDeviceDriverCall(void* handle, uint32_t code, void* in, uint32_t inLength, void* out,
                                       uint32_t outLength, uint32_t* returned);
FSA_API FSA_STATUS FsaSrvWaitAndGetAsyncFib(void* handle, uint32_t* got, _FIB* fib);
FSA_API uint32_t FsaGetScsiMethod(void* handle);
FSA_API void FsaGetNodeInfo(void* handle, FSA_NODE_INFO* record);
FSA_API FSA_STATUS FsaEnumAdaptersA(const char* host, const char* domain, void* user, FSA_ENUM_CALLBACK callback);
FSA_API FSA_STATUS FsaEnumAdaptersW(const wchar_t* host, const wchar_t* domain, void* user, FSA_ENUM_CALLBACK callback);
FSA_API FSA_STATUS FsaLocalEnumAdapters(void* user, FSA_ENUM_CALLBACK callback);
FSA_API FSA_STATUS FsaGetLocalAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record);
FSA_API FSA_STATUS FsaUnloadAPI(void);
FSA_API FSA_STATUS FsaReadAdapterMemory(void* handle, uint32_t address, uint32_t length, int overwrite,
                                        const char* path);
FSA_API uint32_t UtilTimeStampAdapter(void* handle);
FSA_API uint32_t UtilGetServerRegHandle(void* handle, uint32_t* value);
}
