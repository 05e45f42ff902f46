// Controller-wide settings: boot parameters and their battery-backed (NV)
// overrides, the alarm, the battery, copyback, the controller serial number,
// the panic-on-break switch, the version status, the host OS checks, the
// UI-thread callback words, the exposure of grown container space, and the
// hot-plug window grabber kept as an empty shell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fsa/channel.h"
#include "fsa/context.h"
#include "fsa/fsaapi.h"

struct FSA_SMART_DATA;

#pragma pack(push, 4)

// One NV slot: a parameter index (common i, platform 0x80 | i; 0xFF empty)
// and its value.
struct NvParam {
  uint8_t index;
  uint8_t reserved[3];
  uint32_t value;
};
static_assert(sizeof(NvParam) == 8, "NvParam");

// The alarm as the controller exchanges it: flag bits 0x1 sound, 0x2
// enabled, 0x4 sounding now, then the sound duration word.
struct ALARM_INFO {
  uint8_t flags;
  uint8_t reserved[3];
  uint32_t duration;
};
static_assert(sizeof(ALARM_INFO) == 8, "ALARM_INFO");

// The caller's alarm record: a state value, a duration mode (2, 3 or
// 0xFFFFFFFF) and the duration mode 3 sends.
struct FSA_ALARM {
  uint32_t state;
  uint32_t durationMode;
  uint32_t duration;
};

// The caller's battery record: operation 1 fills the first 40 bytes,
// operation 2 all 60.
struct FSA_BATTERY_INFO {
  uint32_t valid;
  uint32_t reserved0;
  uint32_t status;
  uint16_t temperature;  // tenths of a kelvin
  int16_t current;       // mA
  uint16_t designCapacity;
  uint16_t fullChargeCapacity;
  uint16_t remainingCapacity;
  uint16_t reserved1[2];
  uint16_t extendedValue;
  uint32_t nextRecondition;
  uint32_t lastRecondition;
  uint8_t pair1[2];
  uint8_t pair2[2];
  // The long form.
  uint16_t wordA;
  uint16_t voltage;  // mV
  uint16_t groupC[4];
  uint16_t groupD[4];
};
static_assert(sizeof(FSA_BATTERY_INFO) == 60, "FSA_BATTERY_INFO");
static_assert(offsetof(FSA_BATTERY_INFO, pair1) == 36, "FSA_BATTERY_INFO short form");

// The NVRAM and its battery: state (0-4; 2 while orphaned cache buffers
// exist), battery state, two controller values, and the battery parameter
// a new battery is announced with.
struct FSA_NVRAM_INFO {
  uint32_t state;
  uint32_t batteryState;
  uint32_t value432;
  uint32_t value428;
  uint32_t batteryParameter;
};

enum FSA_NVRAM_OPERATION {
  FSA_NVO_GET_STATE = 0,
  FSA_NVO_RELEASE_ORPHANS = 1,
  FSA_NVO_START_BATT_RECONDITION = 2,
  FSA_NVO_NEW_BATTERY = 3,
};

// One entry of a drive's defect list.
struct FSA_DISK_DEFECT {
  uint32_t cylinder;
  uint32_t head;
  uint32_t sector;  // or bytes from index
};

#pragma pack(pop)

// A scope object of the API that waits for hot-plug registrations on
// systems with a registration window; here it never has one.
class PnPWindowGrabber {
 public:
  explicit PnPWindowGrabber(const FSAAPI_CONTEXT* ctx);
  explicit PnPWindowGrabber(int enabled);
  ~PnPWindowGrabber();
  void WaitForArrival(char* name, unsigned int length);
  void WaitForRemoval(char* name, unsigned int length);

 private:
  uint32_t enabled_ = 0;
  uint32_t windowOpen_ = 0;
};

FSA_STATUS NVRAM_NewBattery(FSAAPI_CONTEXT* ctx, uint32_t parameter);

// Boot parameters (the diagnostic dumps use them too); the container
// engine's failures pass through.
int FsaGetNormalBootParam(FSAAPI_CONTEXT* ctx, const char* name, unsigned* value, unsigned* index);
FSA_STATUS FsaClearAllBootParams(FSAAPI_CONTEXT* ctx);
FSA_STATUS FsaSetNvParam(FSAAPI_CONTEXT* ctx, const char* name, unsigned value);
FSA_STATUS FsaGetNvParam(FSAAPI_CONTEXT* ctx, const char* name, unsigned* value);

extern "C" {
FSA_API FSA_STATUS FsaValidHostOs();
FSA_API int FsaIsNTOS(uint32_t type);
FSA_API uint32_t FsaGetOSType();
FSA_API FSA_STATUS FsaExposeNewPhysicalSpace(void* handle, const tag_FSA_CONTAINER* container);
FSA_API FSA_STATUS FsaControllerSerialNumber(void* handle, uint32_t operation, uint32_t* word1, uint32_t* word2);
FSA_API FSA_STATUS FsaSetPanicOnTakeABreak(void* handle, uint32_t panic);
FSA_API FSA_STATUS FsaSetUiThreadCallBack(void* handle, uint32_t a, uint32_t b, uint32_t c);
FSA_API FSA_STATUS FsaAlarm(void* handle, uint32_t operation, FSA_ALARM* alarm, void* unused);
FSA_API FSA_STATUS FsaBattery(void* handle, uint32_t operation, FSA_BATTERY_INFO* battery);
FSA_API FSA_STATUS FsaSetCopyback(void* handle, uint32_t enable);
FSA_API FSA_STATUS FsaGetCopyback(void* handle, uint32_t* state);
FSA_API FSA_STATUS FsaGetVersionStatus(void* handle, FSA_CODE_VERSION_STATUS* status);
FSA_API FSA_STATUS FsaNvram(void* handle, uint32_t operation, FSA_NVRAM_INFO* info);
// Controller logs and diagnostics. The NVRAM event log result holds entries
// 332 bytes apart, the count in byte 0: entry i is a word, its time stamp,
// then the 328-byte event (ending 4 bytes into the next slot).
FSA_API FSA_STATUS FsaClearPPITable(void* handle);
FSA_API FSA_STATUS FsaOnlineControllerDiagnostic(void* handle);
FSA_API FSA_STATUS FsaClearDriveErrorTable(void* handle);
FSA_API FSA_STATUS FsaGetDriveErrorTable(void* handle, uint32_t* count, void* entries);
FSA_API FSA_STATUS FsaGetDriveErrorTableSize(void* handle, uint32_t* size);
FSA_API FSA_STATUS FsaGetDriveErrorTable2(void* handle, uint32_t length, void* table);
FSA_API FSA_STATUS FsaClearDeadDriveLog(void* handle);
FSA_API FSA_STATUS FsaGetDeadDriveLog(void* handle, void* count, void* entries);
FSA_API FSA_STATUS FsaGetNvramEventLog(void* handle, void* result, uint32_t size);
FSA_API FSA_STATUS FsaResetNvramEventLog(void* handle);
// Defect list kind 0 primary, 1 grown; count gets the list's length; with
// entries, at most capacity of them are stored (5 when more remain).
FSA_API FSA_STATUS FsaGetDiskDefects(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t kind, uint32_t* count,
                                     FSA_DISK_DEFECT* entries, uint32_t capacity);
FSA_API FSA_STATUS FsaNvramEx(void* handle, uint32_t index, uint32_t operation, FSA_NVRAM_INFO* info);
// SMART of a drive: a poll now (only for MRIE 6), clearing the controller's
// SMART state, and changing the Informational Exceptions settings. The plain
// setting keeps to drives on channels of mode 1, the Scsi form to mode 2;
// with next set it sets the first drive of its mode after the given one
// (the first when none is given) and returns its address in the record,
// 10 when no drive is left.
FSA_API FSA_STATUS FsaUpdateSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device);
FSA_API FSA_STATUS FsaClearSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device);
FSA_API FSA_STATUS FsaSetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                         FSA_SMART_DATA* record);
FSA_API FSA_STATUS FsaSetScsiSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                             FSA_SMART_DATA* record);
}
