// The FSA controller API as its callers see it: the status, the access modes,
// the records that cross the API in bytes and the exported C-linkage
// functions of the adapter services and the OS layer.
//
// Records keep the byte offsets of the i386 build the API was defined on:
// 64-bit fields sit on 4-byte boundaries (packed to 4) and wide texts are
// arrays of the platform's 32-bit wchar_t.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#define FSA_API __attribute__((visibility("default")))

static_assert(sizeof(wchar_t) == 4, "wide texts of the API are 32-bit");

// 1 is success; every other value is an error. Inside the API a failure is
// thrown as this value and caught at the exported function.
enum FSA_STATUS : uint32_t {
  FSA_STS_SUCCESS = 1,
  FSA_STS_END_OF_ADAPTERS = 4,
  FSA_STS_BUFFER_TOO_SMALL = 5,
  FSA_STS_GENERAL_FAILURE = 6,
  FSA_STS_BAD_PARAMETER = 7,
  FSA_STS_INVALID_HANDLE = 9,
  FSA_STS_NOT_SUPPORTED = 31,
  FSA_STS_NOT_IMPLEMENTED = 66,
  FSA_STS_CANT_CREATE_HANDLE = 73,
  FSA_STS_MINIPORT_DRV_TOO_OLD = 84,
  FSA_STS_MINIPORT_DRV_TOO_NEW = 87,
  FSA_STS_OUT_OF_MEMORY = 91,
  FSA_STS_NEED_READ_WRITE = 122,
  FSA_STS_NEED_READ_ONLY = 123,
  FSA_STS_NEED_PASS_THROUGH = 124,
  FSA_STS_ADAPTER_PAUSED = 129,
  FSA_STS_OPENED_READ_WRITE = 134,
  FSA_STS_UX_INVALID_ADAPTER_TYPE = 473,
  FSA_STS_UX_LOCK_OPEN_FAILED = 475,
  FSA_STS_UX_LOCK_CLOSE_FAILED = 476,
  FSA_STS_UX_LOCK_CREATE_FAILED = 477,
  FSA_STS_UX_LOCK_FCNTL_FAILED = 478,
  FSA_STS_UX_IOCTL_FAILED = 479,
  FSA_STS_UX_DISK_OPEN = 480,
  FSA_STS_UX_AUTH_REQUIRED = 484,
  FSA_STS_UX_MUTEX_CREATE = 485,
  FSA_STS_UX_MUTEX_GET_LOCK = 486,
  FSA_STS_UX_MUTEX_RELEASE = 487,
  FSA_STS_UX_MUTEX_DESTROY = 488,
  FSA_STS_UX_SEMA_CREATE = 489,
  FSA_STS_UX_SEMA_WAIT = 490,
  FSA_STS_UX_SEMA_POST = 491,
  FSA_STS_UX_SEMA_DESTROY = 492,
  FSA_STS_UX_THREAD_CREATE = 493,
  FSA_STS_UX_STAT_FAILED = 494,
  FSA_STS_PARTNER_ONLINE = 512,
  FSA_STS_NOT_AVAILABLE_ON_OS = 514,
  FSA_STS_LAST = 611,
};

// Access mode of an open.
enum FSA_ACCESS : uint32_t {
  FSA_ACC_READ_ONLY = 0,
  FSA_ACC_READ_WRITE = 1,
  FSA_ACC_LL_READ_ONLY = 2,
  FSA_ACC_LL_READ_WRITE = 3,
  FSA_ACC_SNAPSHOT = 4,
  FSA_ACC_LL_SNAPSHOT = 5,
  FSA_ACC_UTILITY = 6,
  FSA_ACC_UNKNOWN = 7,
  FSA_AAC_CLUSTER_MANAGER = 8,
  FSA_AAC_LL_CLUSTER_MANAGER = 9,
};

// Whether another process holds an adapter for read-write.
enum FSA_ADAPTER_AVAIL_TYPE : uint32_t {
  FSA_AVL_UNKNOWN = 1,
  FSA_AVL_READ_ONLY = 2,
  FSA_AVL_READ_WRITE = 3,
};

enum FSA_OEM_TYPE : uint32_t {
  FSA_OEM_GENERIC = 1,
  FSA_OEM_MORV = 3,
  FSA_OEM_TARSK = 4,
};

typedef uint32_t FSA_ADAPTER_TYPE;

#pragma pack(push, 4)

// Version of one component (also a wire format inside FIB replies).
struct FSA_REVISION {
  uint8_t dash;
  uint8_t type;
  uint8_t minor;
  uint8_t major;
  uint32_t BN;
};
static_assert(sizeof(FSA_REVISION) == 8, "FSA_REVISION");

// The adapter's general information kept in its context.
struct FSA_GENERAL_INFO2 {
  wchar_t domainName[52];
  wchar_t hostName[52];
  wchar_t adapterName[16];
  FSA_REVISION apiVersion;
  FSA_REVISION serviceVersion;
  FSA_REVISION reservedVersion;
  FSA_REVISION fileSysDriverVersion;
  FSA_REVISION miniportDriverVersion;
  FSA_REVISION firmwareVersion;
  FSA_REVISION monitorVersion;
  FSA_REVISION hardwareVersion;
  FSA_ADAPTER_TYPE adapterType;
  uint32_t processorType;
  uint32_t processorSpeed;
  uint32_t totalMemSize;
  uint32_t executionMemSize;
  uint32_t bufferMemSize;
  uint32_t numBuses;
  uint32_t devsPerBus;
  uint32_t maxContainerMembers;
  uint32_t maxVolSetMembers;
  uint32_t maxStripeSetMembers;
  uint32_t maxRaid5SetMembers;
  int32_t maxFailoverPerSet;
  uint32_t maxGlobalFailover;
  uint32_t miscStatusFlag;
  uint32_t deadDrive;
  uint32_t minChunk;
  uint32_t chunkGranularity;
  uint32_t maxChunk;
  uint32_t spaceAlignment;
  uint32_t minContainerSize;
  uint32_t maxContainerNum;
  uint32_t maxAccessibleContainers;
  uint32_t reservedWord1;
  uint32_t maxPartsPerDisk;
  uint32_t serialNumber;
  uint32_t serialNumber2;
  uint32_t osType;
  uint32_t remoteOsType;
  int16_t pciBusId;
  int16_t pciSlotNum;
  uint32_t expansionSupported;
  uint32_t reservedWord2;
  uint32_t oem;
  wchar_t adapterTypeText[18];
  FSA_REVISION biosVersion;
  uint32_t clusterEnabled;
  uint32_t clusterChanMask;
  uint32_t accessType;
  uint32_t batteryPlatform;
  uint32_t supportedOptions;
  uint32_t alarmState;
  uint32_t oemId;
  uint32_t maxNumPorts;
  uint32_t supportedOptions2;
  uint16_t pciPhysicalSlot;
  uint8_t reservedByte;
  uint8_t maxSnapshots;
  uint32_t numSasPorts;
  char vpdAssemblyPn[8];
  char vpdFruPn[8];
  char vpdBatteryFruPn[8];
  char vpdECVersion[8];
  FSA_REVISION stagedFwVersion;
  uint32_t morphOptions;
  uint32_t reservedWord3;
  uint32_t reservedWord4;
  int16_t temperature;
  int16_t reservedShort;
  int16_t temperatureThresholdLo;
  int16_t temperatureThresholdHi;
  FSA_REVISION fwBootVersion;
  uint32_t serialNumber3;
  uint32_t reserved[59];
};
static_assert(sizeof(FSA_GENERAL_INFO2) == 1108, "FSA_GENERAL_INFO2");
static_assert(offsetof(FSA_GENERAL_INFO2, serialNumber) == 644, "FSA_GENERAL_INFO2 serialNumber");
static_assert(offsetof(FSA_GENERAL_INFO2, morphOptions) == 840, "FSA_GENERAL_INFO2 morphOptions");

// One adapter as the enumeration hands it to its callback.
struct _tagFSA_ADAPTER_ENUM_INFO {
  wchar_t domainName[52];
  wchar_t hostName[52];
  wchar_t adapterName[16];
  uint32_t reserved1;
  wchar_t adapterTypeText[18];
  FSA_ADAPTER_TYPE adapterType;
  uint32_t availability;
  uint32_t clustering;
  uint32_t serialNumber;
  uint32_t serialNumber2;
  uint32_t firmwareMajor;
  uint32_t firmwareMinor;
  uint32_t oemWord;
  uint32_t maxPorts;
  uint32_t reserved2[10];
};
typedef _tagFSA_ADAPTER_ENUM_INFO FSA_ADAPTER_ENUM_INFO;
static_assert(sizeof(_tagFSA_ADAPTER_ENUM_INFO) == 632, "_tagFSA_ADAPTER_ENUM_INFO");

// Container identity exchanged with callers.
struct tag_FSA_CONTAINER {
  uint32_t internalId;
  uint32_t uniqueId;
  uint32_t adapterSerialNumber;
};
typedef tag_FSA_CONTAINER FSA_CONTAINER;
static_assert(sizeof(tag_FSA_CONTAINER) == 12, "tag_FSA_CONTAINER");

// SCSI address of a device with the serial number of the adapter that owns it.
struct FSA_SCSI_DEVICE {
  uint8_t bus;
  uint8_t target;
  uint8_t lun;
  uint8_t reserved;
  uint32_t adapterSerialNumber;
};
static_assert(sizeof(FSA_SCSI_DEVICE) == 8, "FSA_SCSI_DEVICE");

struct FSA_STORAGE_DEVICE {
  uint32_t kind;  // 0 SCSI device
  FSA_SCSI_DEVICE scsi;
};
static_assert(sizeof(FSA_STORAGE_DEVICE) == 12, "FSA_STORAGE_DEVICE");

struct FSA_EVENT_DETAILS {
  uint8_t bytes[320];
};
static_assert(sizeof(FSA_EVENT_DETAILS) == 320, "FSA_EVENT_DETAILS");

struct tag_FSA_EVENT {
  uint32_t type;  // exactly one event bit
  uint32_t reserved;
  FSA_EVENT_DETAILS details;
};
typedef tag_FSA_EVENT FSA_EVENT;
static_assert(sizeof(tag_FSA_EVENT) == 328, "tag_FSA_EVENT");

struct FSA_DISK_SET {
  uint64_t id;
  uint64_t creatorId;
  uint8_t reserved[16];
};
static_assert(sizeof(FSA_DISK_SET) == 32, "FSA_DISK_SET");

struct FSA_DISK_SET_CREATION_TIME {
  uint16_t year, month, day, hour, minute, second, zero[2];
};

struct FSA_DISK_SET_INFO {
  uint64_t id;
  uint64_t creatorId;
  uint8_t reserved[16];
  char label[32];
  uint64_t ownerId;
  uint32_t memberCount;
  uint32_t sparePool;
  uint32_t onlineState;
  uint32_t osManaged;
  uint32_t kind;  // 1 shared, 2 private, 3 mixed channels, 0 not determined
  FSA_DISK_SET_CREATION_TIME creationTime;
  uint8_t reserved2[44];
};
static_assert(sizeof(FSA_DISK_SET_INFO) == 152, "FSA_DISK_SET_INFO");
static_assert(offsetof(FSA_DISK_SET_INFO, kind) == 88, "FSA_DISK_SET_INFO kind");

// Time of day as the OS layer reports it.
struct FAOS_TIME_INFO {
  uint16_t year;  // four digits
  uint16_t month;
  uint16_t dayOfWeek;  // 0 Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};
static_assert(sizeof(FAOS_TIME_INFO) == 16, "FAOS_TIME_INFO");

#pragma pack(pop)

// Event bits (the general callback's mask).
enum : uint32_t {
  FSA_EM_ACKNOWLEDGE = 0x1,
  FSA_EM_CLOSE_HANDLE = 0x2,
  FSA_EM_CONFIG_CHANGE = 0x4,
  FSA_EM_FILE_SYSTEM_CHANGE = 0x80,
  FSA_EM_JOB_PROGRESS = 0x8000,
};

// The general callback: a result of 0 takes the event bits out of its mask.
typedef int (*FSA_GENERAL_CALLBACK)(void* handle, uint32_t eventBits, const FSA_EVENT_DETAILS* details,
                                    uint32_t userWord);

extern "C" {

// --- Message table (results: 0 done, 1 buffer too small, 4 no such id) ---
FSA_API int FsaGetStringA(char* text, uint32_t* length, uint32_t id);
FSA_API int FsaGetStringW(wchar_t* text, uint32_t* length, uint32_t id);
FSA_API int FsaPutStringA(const char* text, uint32_t* length, uint32_t id);
FSA_API int FsaPutStringW(const wchar_t* text, uint32_t* length, uint32_t id);
FSA_API int FsaFreeStringResources(void);

// --- Status texts: 1 the code's text, 0 the fallback text (buffer of 267) ---
FSA_API int FsaGetErrorTextA(FSA_STATUS code, char* text);
FSA_API int FsaGetErrorTextW(FSA_STATUS code, wchar_t* text);

// --- OS-layer data ---
FSA_API extern uint32_t faux_oemtype;
FSA_API extern int nGlobalLockCount;
FSA_API extern int nGlobalMutexCount;
FSA_API extern int nGlobalSemaCount;

// --- Operations not available on this system; they read no argument ---
FSA_API FSA_STATUS FsaEnumHostsA(...);
FSA_API FSA_STATUS FsaEnumHostsW(...);
FSA_API FSA_STATUS FsaGetRemoteUsersA(...);
FSA_API FSA_STATUS FsaGetRemoteUsersW(...);
FSA_API FSA_STATUS FsaScanDomainForHostsA(...);
FSA_API FSA_STATUS FsaScanDomainForHostsW(...);
FSA_API FSA_STATUS FsaAddHostRecordA(...);
FSA_API FSA_STATUS FsaAddHostRecordW(...);
FSA_API FSA_STATUS FsaDeleteHostRecordA(...);
FSA_API FSA_STATUS FsaDeleteHostRecordW(...);
FSA_API FSA_STATUS FsaSetLockHostRecordA(...);
FSA_API FSA_STATUS FsaSetLockHostRecordW(...);
FSA_API FSA_STATUS FsaMailSetMailServerA(...);
FSA_API FSA_STATUS FsaMailSetMailServerW(...);
FSA_API FSA_STATUS FsaMailSetEventMessageA(...);
FSA_API FSA_STATUS FsaMailSetEventMessageW(...);
FSA_API FSA_STATUS FsaMailGetDefaultMessageA(...);
FSA_API FSA_STATUS FsaMailGetDefaultMessageW(...);
FSA_API FSA_STATUS FsaMailClearEventA(...);
FSA_API FSA_STATUS FsaMailClearEventW(...);
FSA_API FSA_STATUS FsaMailSendTestMessageA(...);
FSA_API FSA_STATUS FsaMailSendTestMessageW(...);
FSA_API FSA_STATUS FsaMailGetEventInfoA(...);
FSA_API FSA_STATUS FsaMailGetEventInfoW(...);
FSA_API FSA_STATUS FsaMailGetServerNameA(...);
FSA_API FSA_STATUS FsaMailGetServerNameW(...);
FSA_API FSA_STATUS FsaCreateDumpContainer(...);
FSA_API FSA_STATUS FsaForceCoreDump(...);
FSA_API FSA_STATUS FsaCreateCoreFileA(...);
FSA_API FSA_STATUS FsaCreateCoreFileW(...);
FSA_API FSA_STATUS FsaRemoveDumpContainer(...);
FSA_API FSA_STATUS FsaGetDumpInfo(...);
FSA_API FSA_STATUS FsaClearCoreDumpContainer(...);
FSA_API FSA_STATUS FsaSetFibTimeoutEnable(...);
FSA_API int FsaNTPreOpenClusterPartnerUpW(...);
FSA_API FSA_STATUS FsaEnableContainerByDiskSet(...);
FSA_API FSA_STATUS FsaPrepareCtrForRemovalREM(...);
FSA_API FSA_STATUS FsaExposeCtrToOsREM(...);
FSA_API FSA_STATUS FsaPrepareCtrForChangeREM(...);
FSA_API FSA_STATUS FsaCtrChangeCompleteREM(...);
FSA_API FSA_STATUS FsaCtrIsSystemBootDeviceREM(...);
FSA_API FSA_STATUS FsaCtrRemovalCompleteREM(...);

}  // extern "C"
