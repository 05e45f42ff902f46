// The QT7 plug-in's own build of the RAID API: the ra and rae functions over
// the QT7 driver, their records, result codes and enumerations, the event
// ring's entry and the event texts. Everything lives in NAMESPACE_piYQT7, so
// the QS9 library's C functions of the same names can share a process.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "qt7plugin/hw3xx.h"

// Default visibility keeps a marked symbol exported even when the library is built with hidden
// visibility. The ring's global variables carry it as well as the functions, so they too can be
// reached from outside the library.
#define QT7_API __attribute__((visibility("default")))

namespace NAMESPACE_piYQT7 {

using logevent = qt7drv::LogEvent;
using RAHANDLE = void*;

// API result codes (texts: raErrorDescription).
enum raeStatus : int {
  // The one negative code. Failures lie on both sides of zero, so callers must compare with reSOK;
  // a test for rc < 0 would miss codes 1 to 19.
  reSNotImplemented = -1,
  reSOK = 0,
  reSNotInitialized = 1,
  reSGenericError = 2,
  reSNotSupported = 3,
  reSNoAdapter = 4,
  reSDriverNotFound = 5,
  reSVersionMismatch = 6,
  reSNoDisk = 7,
  reSInvalidArrayId = 8,
  reSArrayStatusError = 9,
  reSMailslot = 10,
  reSNoSuchArray = 11,
  reSInvalidArrayNumber = 12,
  reSCreateError = 13,
  reSInvalidRaidMode = 14,
  reSInvalidConfiguration = 15,
  reSTargetTooSmall = 16,
  reSSameArray = 17,
  reSInvalidDisk = 18,
  reSArrayBusy = 19,
};

// The unknown mode is -1, so a field that holds these values must be signed, as Mode in
// tagARRAYINFO is.
enum _raeRaidMode : int {
  raeRaidUnknown = -1,
  raeStriping = 0,
  raeMirroring = 1,
  raeStripeMirror = 2,
  raeSpanning = 3,
  raeParity = 4,
  raeDistParity = 5,
};

enum _raeAction : int { raeRead = 0, raeWrite = 1 };

#pragma pack(push, 1)
// The fields already fall on their natural boundaries, so packing leaves the size alone but lowers
// the record's alignment to 1. It may therefore start at an odd address inside a buffer.
struct tagENCLOSUREINFO {
  uint8_t info[8];  // 0: number (bits 0-3); 1: type code; 2: validity bits
  uint16_t reading[9];
};
#pragma pack(pop)
// 8 information bytes plus 9 readings of 2 bytes give 26, with no padding at the end.
static_assert(sizeof(tagENCLOSUREINFO) == 26, "enclosure record is 26 bytes");

struct tagARRAYINFO {
  uint32_t NumberDisks;  // present members
  char Name[64];
  uint32_t NotFunctional;
  // The asserted offsets leave 104 - 72 = 32 bytes for eight slots, so the driver's ArraySlot must
  // stay 4 bytes long. A change there stops the build here.
  qt7drv::ArraySlot Slot[8];  // present member slots in slot order
  int32_t Mode;               // _raeRaidMode
  uint8_t Status;
  uint8_t Members;
  uint8_t Extra;
  // Fills the fourth byte after Status, Members and Extra, so that BlockSize lands on 112.
  // Together with pad2 it spells out gaps the compiler would otherwise add unseen.
  uint8_t pad;
  uint16_t BlockSize;
  uint16_t pad2;
  uint32_t Cylinders;
  uint32_t Heads;
  uint32_t SectorsPerTrack;
  // 32 bits wide, while the disk records hold a 64-bit Capacity; adding up or copying disk values
  // into it narrows them.
  uint32_t Capacity;
};
static_assert(sizeof(tagARRAYINFO) == 132 && offsetof(tagARRAYINFO, Slot) == 72 &&
                  offsetof(tagARRAYINFO, Mode) == 104 && offsetof(tagARRAYINFO, BlockSize) == 112 &&
                  offsetof(tagARRAYINFO, Capacity) == 128,
              "array information layout");

struct tagDISKBLOCKINFO {
  uint32_t State;  // 2 array member, 3 no disk, 4 available
  uint32_t Cylinders;
  uint16_t Heads;
  uint16_t SectorsPerTrack;
  uint8_t BlockFlags;
  uint8_t SlotFlags;
  // Brings the offset from 14 to 16, where the 64-bit Capacity is naturally aligned.
  uint8_t pad[2];
  uint64_t Capacity;
  uint8_t Controller;
  uint8_t Channel;
  uint8_t Device;
  // The none value 8 lies just past an eight-entry table such as the plug-in's m_ArrayProgress, so
  // test for it before using this byte as an index.
  uint8_t Array;  // 8 when none
  uint8_t DmaMode;
  uint8_t pad1;
  uint16_t UdmaMode;
  uint16_t Capabilities;  // high byte of IDENTIFY word 49
  // In ATA, bit 2 of this word tells whether the drive's Ultra DMA word is valid, so it should be
  // looked at before UdmaMode is believed.
  uint16_t ValidWord;     // IDENTIFY word 53
  // Model, Firmware and Serial have the full ATA lengths of 40, 8 and 20 bytes with no room for a
  // terminator. Copy them by length: a string function reading a full Model would run on into
  // Firmware.
  char Model[40];
  char Firmware[8];
  char Serial[20];
};
// Serial starts at 84 and takes 20 bytes, which gives 104. That is a multiple of 8, so the 64-bit
// Capacity adds no tail padding.
static_assert(sizeof(tagDISKBLOCKINFO) == 104 && offsetof(tagDISKBLOCKINFO, Capacity) == 16 &&
                  offsetof(tagDISKBLOCKINFO, UdmaMode) == 30 && offsetof(tagDISKBLOCKINFO, Model) == 36 &&
                  offsetof(tagDISKBLOCKINFO, Firmware) == 76 && offsetof(tagDISKBLOCKINFO, Serial) == 84,
              "disk-block information layout");

struct tagCONTROLLERINFO {
  uint32_t NumberChannels;
  char Name[32];
  uint32_t Zero;
  uint32_t Lead[4];
  // From here to the end the layout matches rasControllerInfo from its own Marker on: 32 bytes in
  // both, at offset 56 here and 20 there. Keep the two tails in step.
  uint32_t Marker;  // 0xFFFF
  uint32_t Info[5];
  uint32_t Word4196;
  uint16_t Half4200;
  uint8_t Byte4202;
  uint8_t pad;
};
static_assert(sizeof(tagCONTROLLERINFO) == 88 && offsetof(tagCONTROLLERINFO, Lead) == 40 &&
                  offsetof(tagCONTROLLERINFO, Info) == 60 && offsetof(tagCONTROLLERINFO, Half4200) == 84,
              "controller information layout");

struct tagCHANNELINFO {
  uint32_t NumberDevices;
  char Name[32];
  uint32_t Status;  // 1 a device present, 5 none
  uint32_t Base1;
  uint32_t Base2;
  uint32_t AbsoluteChannel;
};
static_assert(sizeof(tagCHANNELINFO) == 52, "channel information is 52 bytes");

// Unlike its neighbours this record names no padding: 5 bytes of fields normally occupy 8. Compare
// it field by field, since the last three bytes have no defined content.
struct _tagArrayStatus {
  int32_t Status;
  uint8_t Progress;
};

struct _tagHarnwickNotification {
  uint16_t Kind;
  uint8_t Detail;
  uint8_t pad;
};
static_assert(sizeof(_tagHarnwickNotification) == 4, "notification is 4 bytes");

// raGetDiskInfo's record (108 bytes: its 64-bit field aligned on 4 as the API has it).
#pragma pack(push, 4)
struct rasDiskInfo {
  uint32_t State;
  uint32_t Cylinders;
  uint16_t Heads;
  uint16_t SectorsPerTrack;
  uint8_t BlockFlags;
  uint8_t SlotFlags;
  uint8_t pad[2];
  // At offset 16 under either packing. The 4-byte packing matters at the end of the record, where
  // 8-byte alignment would round 108 up to 112.
  uint64_t Capacity;
  uint8_t Controller;
  uint8_t Channel;
  uint8_t Device;
  uint8_t Array;
  uint8_t DmaMode;
  uint8_t pad1;
  uint16_t UdmaMode;
  uint16_t Capabilities;
  uint16_t ValidWord;
  // The first 76 bytes are laid out as in tagDISKBLOCKINFO, but the terminator takes the last byte
  // here, so at most 39 characters of a model survive. Firmware and Serial are each one byte
  // longer than there and keep their full 8 and 20 characters. Serial thereby moves from 84 to 85,
  // so the two records cannot be copied as one block.
  char Model[40];    // terminated at byte 75
  char Firmware[9];  // terminated at byte 84
  char Serial[21];   // terminated at byte 105
  uint8_t pad2[2];
};
#pragma pack(pop)
static_assert(sizeof(rasDiskInfo) == 108 && offsetof(rasDiskInfo, Firmware) == 76 &&
                  offsetof(rasDiskInfo, Serial) == 85,
              "disk information layout");

// raGetControllerInfo's record (52 bytes).
struct rasControllerInfo {
  uint32_t NumberChannels;
  uint32_t BusMasterBase;
  uint32_t IRQ;
  uint32_t SlotNumber;
  uint32_t BIOSMemStart;
  uint32_t Marker;  // 0xFFFF
  uint32_t Info[5];
  uint32_t Word4196;
  uint16_t Half4200;
  uint8_t Byte4202;
  uint8_t pad;
};
// Word4196 at 44 follows six 4-byte fields and the five Info words: 24 + 20 = 44.
static_assert(sizeof(rasControllerInfo) == 52 && offsetof(rasControllerInfo, Word4196) == 44 &&
                  offsetof(rasControllerInfo, Half4200) == 48 && offsetof(rasControllerInfo, Byte4202) == 50,
              "controller information record layout");

// One entry of the shared event ring, as raGetEvents copies it out.
struct rasEvent {
  int32_t Type;   // RaidTypeToApiTypeEvent
  int32_t Level;  // 0 information, 1 warning, 2 error
  int32_t ArrayId;
  int32_t DiskId;
  char Text[256];
  // The offsets leave 316 - 272 = 44 bytes for the driver's entry. The plug-in keeps Type and Raw
  // of events already taken, because Stamp alone cannot tell two events of the same second apart.
  logevent Raw;
  int32_t Stamp;  // seconds since the epoch
};
static_assert(sizeof(rasEvent) == 320 && offsetof(rasEvent, Raw) == 272 && offsetof(rasEvent, Stamp) == 316,
              "ring entry layout");

constexpr int kRingEntries = 20;
// Eight bytes beside the entries: 8 + 20 * 320 = 6408.
constexpr size_t kRingBytes = 8 + kRingEntries * sizeof(rasEvent);
// Processes sharing the segment must agree on its size and layout. With System V shared memory,
// asking for more bytes than an existing segment has fails, so growing rasEvent or the entry count
// also affects segments already created.
static_assert(kRingBytes == 6408, "ring segment is 6408 bytes");
// System V keys are system-wide: a process using another key would get a ring of its own and miss
// the shared events.
constexpr key_t kRingShmKey = 0x7359;
constexpr key_t kRingSemKey = 0x7360;

// --- Start and stop ----------------------------------------------------------
QT7_API int raInitialize(RAHANDLE* handle);
// The plug-in's destructor calls this last, after its threads have stopped and its event pipe is
// closed, and only with a handle that is not null.
QT7_API int raTerminate(RAHANDLE handle);
// No buffer length is passed, here or in the other calls that fill a char pointer, so the caller
// must bring enough room.
QT7_API int raGetDLLVersion(char* text);

// --- Controller and channel ----------------------------------------------
QT7_API int raGetNumberOfAdapters(int* count);
QT7_API int raGetTotalControllers(int* count);
QT7_API int raGetControllerInfo(int controller, rasControllerInfo* info);
QT7_API int raGetHardwareType(int* type);
QT7_API int raGetDriverVersion(char* version, char* second);
QT7_API int raGetMaxChannelsPerAdapter(int* count);
QT7_API int raGetMaxDeviceInChannel(int channel, int* count);
QT7_API int raScanChannel(int controller, int channel, int* found, int* channelIndex);
QT7_API int raGetChannelInfo(int channelIndex, tagCHANNELINFO* info);
QT7_API int raGetDimmSize(int module, int* size);
QT7_API int raClearLog();
QT7_API int raReadErrorLogPage(int page, void* buffer);
QT7_API int raSetHardDiskWriteCache(int enable);
QT7_API int raeIdentifyLEDStatus(int disk, int on);
// The plug-in hands in its SIGIO handler. When its last object goes, the destructor sets SIGIO to
// be ignored if that handler is still installed, so a late signal cannot jump into unloaded code.
QT7_API int raSetSignalHandler(struct sigaction* action);

// --- Settings --------------------------------------------------------------
QT7_API int raHotSparesEnabled(_raeAction action, int* value);
QT7_API int raAlarmBuzzerEnabled(_raeAction action, int* value);
QT7_API int raSmartCheckEnabled(_raeAction action, int* value);
QT7_API int raHotSwapEnabled(_raeAction action, int* value);
QT7_API int raWriteCacheEnabled(_raeAction action, int* value);
QT7_API int raWriteMode(_raeAction action, int* value);
// The thresholds and the maintenance length use unsigned long, 8 bytes on 64-bit Linux, where the
// other settings use int. Casting an int's address to fit would let a read write past it.
QT7_API int raSubmitChannelThreshold(_raeAction action, unsigned long* value);
QT7_API int raWriteThreshold(_raeAction action, unsigned long* value);
QT7_API int raReadThreshold(_raeAction action, unsigned long* value);
QT7_API int raMaintenanceLength(_raeAction action, unsigned long* value);
QT7_API int raChannelThreshold(_raeAction action, unsigned long* value);
QT7_API int raOriginalChannelCount(_raeAction action, int* value);

// --- Battery ------------------------------------------------------------------
QT7_API int raGetBatteryVoltage(short* value);
QT7_API int raGetBatteryTemperature(short* value);
QT7_API int raGetChargeCycle(short* value);
QT7_API int raCheckBatteryPack(int* value);
QT7_API int raCheckBatteryBackModule(int* value);
QT7_API int raGetChargeStatus(int* value);

// --- Arrays -------------------------------------------------------------------
QT7_API int raEnumerateAllArrays(int* count, int* ids);
QT7_API int raGetArrayInfo(int array, tagARRAYINFO* info);
QT7_API int raGetArrayName(int array, char* name);
QT7_API int raGetArrayDescription(int array, int* mode, int* sectors, int* blockSize);
QT7_API int raGetArrayStatus(int array, int* state, int* activity, int* percent);
QT7_API int raeGetArrayAbility(int array, int* ability);
QT7_API int raEnumerateDisksInArray(int array, int* count, int* diskIds);
QT7_API int raMapLogicalToPhysicalArray(int array, int* physical);
// The length of disks travels only in count, so the two must agree.
QT7_API int raCreateArray(const char* name, int mode, int count, const int* disks, int blockSize, int option);
QT7_API int raDeleteArray(int array);
QT7_API int raRenameArray(int array, const char* name);
QT7_API int raExpanConvMode(int array, int added, int unused, int* count, int* modes);
QT7_API int raExpanConv(int array, int mode, int count, const int* disks, int blockSize, int options);
QT7_API int raArrayRebuildDisk(int array, int disk, int options);
QT7_API int raCheckIntegrity(int array, int type);
QT7_API int raArraySynchronize(int array, int type);
QT7_API int raNeedUpdate(int* update);
// The rate calls take a disk number where the calls above take an array number. Both are plain
// int, so the compiler will not notice a mix-up.
QT7_API int raSetRebuildRate(int disk, int rate);
QT7_API int raSetSynchronizationRate(int disk, int rate);
QT7_API int raSetExpanConvRate(int disk, int rate);
QT7_API int raGetRebuildRate(int disk, int* rate);
QT7_API int raGetSynchronizationRate(int disk, int* rate);
QT7_API int raGetExpanConvRate(int disk, int* rate);

// --- Disks --------------------------------------------------------------------
QT7_API int raEnumerateAllDisks(int* count, int* ids);
QT7_API int raScanDevice(int channelIndex, int device, int* found, int* diskId);
QT7_API int raGetDiskInfo(int disk, rasDiskInfo* info);
QT7_API int raGetDeviceName(int disk, char* name);
QT7_API int raGetDiskDescription(int disk, int* sectors, int* cylinders, int* heads, int* sectorsPerTrack);
QT7_API int raGetDiskSize(int disk, int* sectors, int* bytesPerSector);
QT7_API int raGetDiskTiming(int disk, int* timing);
QT7_API int raGetDiskStatus(int disk, int* presence, int* assigned, int* arrayState, int* smart);

// --- Enclosures ---------------------------------------------------------------
QT7_API int raEnumerateAllEnclosures(int* count, int* ids);
QT7_API int raGetEnclosureType(int enclosure, int* type);
QT7_API int raGetEnclosureInfo(int enclosure, tagENCLOSUREINFO* info);
QT7_API int raGetEnclosureStatus(int enclosure, int* kind, int* size, short* readings);

// --- Events and texts -----------------------------------------------------
QT7_API int raHasNewEvents(logevent* events, unsigned* count);
// The entries are rasEvent records although the pointer is untyped. The ring holds 20 of them, so
// 20 * 320 = 6400 bytes have room for its whole content.
QT7_API int raGetEvents(void* entries, int* count, int since, RAHANDLE handle);
QT7_API int RaidTypeToApiTypeEvent(unsigned code);
// The time comes out as a long, while rasEvent keeps its Stamp in 32 bits, so storing one in the
// other narrows it on 64-bit Linux.
QT7_API int raGetErrorString(logevent* event, unsigned* level, char* text, long* time, unsigned* arrayId,
                             unsigned* diskId, char* title, unsigned* titleCode);
QT7_API const char* raErrorDescription(int code);
// Each piece is a row of 256 bytes. The number of rows is not passed, so the caller must provide
// enough for the separators the text can hold. The text is not const, so do not pass a literal.
QT7_API int SeperateString(char* text, char separator, char (*pieces)[256]);

// The ring's process-wide handles.
QT7_API extern int shm_id;
// One set per process and not per RAHANDLE, so all plug-in objects in the process share these
// variables.
QT7_API extern int sem_id;
QT7_API extern void* gLogEvent;

}  // namespace NAMESPACE_piYQT7
