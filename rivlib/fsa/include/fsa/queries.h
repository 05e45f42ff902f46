// The read-only queries the FSA binding builds its configuration from
// (containers, partitions, storage devices and SMART records), enclosure
// management through the controller, and the OS side of containers: where a
// container's SCSI disk is, exposing and withdrawing it, and the removal and
// change steps the container engine brackets its work with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fsa/context.h"
#include "fsa/ct.h"
#include "fsa/fsaapi.h"

#pragma pack(push, 4)

// One member of a container: a device address (kind 0 disk partition, 1
// missing) or, for a member that is itself a container, its identifier.
struct FSA_CONTAINER_MEMBER {
  uint8_t address[12];
  uint64_t start;  // bytes
  uint64_t size;   // bytes
};
static_assert(sizeof(FSA_CONTAINER_MEMBER) == 28, "FSA_CONTAINER_MEMBER");

// The header both container-information records share (476 bytes).
#define FSA_CONTAINER_INFO_COMMON                                       \
  tag_FSA_CONTAINER container;                                          \
  char containerName[16];                                               \
  uint32_t containerType;                                               \
  uint32_t extendedContainerType;                                       \
  uint32_t mirrorStatus;                                                \
  uint32_t containerUsage;                                              \
  uint32_t notConfigured;                                               \
  uint32_t readOnly;                                                    \
  uint32_t locked;                                                      \
  uint8_t driveLetter;                                                  \
  uint8_t driveLetterPad[3];                                            \
  uint32_t diskNumber;                                                  \
  uint32_t membersAreDevices;                                           \
  uint64_t capacity;                                                    \
  uint32_t containerDelay;                                              \
  uint32_t creationSerialNumber0, creationSerialNumber1;                \
  uint8_t creationMonth, creationDay;                                   \
  uint16_t creationYear;                                                \
  uint8_t creationHour, creationMinute, creationSecond, creationMethod; \
  uint32_t chunkSize;                                                   \
  uint32_t morphStatus;                                                 \
  tag_FSA_CONTAINER relatedContainers[6];                               \
  uint32_t mirrorSide;                                                  \
  tag_FSA_CONTAINER mirrorPartner;                                      \
  uint32_t taskInProgress;                                              \
  tag_FSA_CONTAINER parentContainer;                                    \
  uint32_t creationBuildNumber;                                         \
  uint64_t maxFileSysExtension;                                         \
  uint32_t partitionWord62;                                             \
  tag_FSA_CONTAINER snapshotContainer;                                  \
  uint32_t raid5IsNotRedundant;                                         \
  uint32_t usedAsBootContainer;                                         \
  uint32_t fileSysCanBeExpanded;                                        \
  uint32_t partitionNotTakeUpFullDisk;                                  \
  uint32_t raid5InitiallyRedundant;                                     \
  uint32_t orphanMorph;                                                 \
  uint32_t memberCount;                                                 \
  FSA_DISK_SET_INFO diskSetInfo;                                        \
  uint32_t usedAsSystemContainer;                                       \
  char specialFileName[51];                                             \
  uint8_t specialFilePad;                                               \
  uint32_t quickInit

struct FSA_CONTAINER_INFO_EXTND {
  FSA_CONTAINER_INFO_COMMON;
  uint32_t unconfigured;
  uint32_t stateFlags;
  uint32_t badStripeCount;
  uint32_t reserved[2];
  FSA_CONTAINER_MEMBER members[129];
};
static_assert(offsetof(FSA_CONTAINER_INFO_EXTND, unconfigured) == 476, "FSA_CONTAINER_INFO_EXTND header");
static_assert(offsetof(FSA_CONTAINER_INFO_EXTND, members) == 496, "FSA_CONTAINER_INFO_EXTND members");
static_assert(sizeof(FSA_CONTAINER_INFO_EXTND) == 4108, "FSA_CONTAINER_INFO_EXTND");

struct FSA_CONTAINER_INFO {
  FSA_CONTAINER_INFO_COMMON;
  FSA_CONTAINER_MEMBER members[128];
};
static_assert(offsetof(FSA_CONTAINER_INFO, members) == 476, "FSA_CONTAINER_INFO members");
static_assert(sizeof(FSA_CONTAINER_INFO) == 4060, "FSA_CONTAINER_INFO");
#undef FSA_CONTAINER_INFO_COMMON

// A partition of a device: where it lies, in bytes.
struct FSA_PARTITION {
  FSA_STORAGE_DEVICE device;
  uint64_t start;
  uint64_t size;
};
static_assert(sizeof(FSA_PARTITION) == 28, "FSA_PARTITION");

// A partition described; 112 bytes, the words after `trailing` stay zero.
struct FSA_PARTITION_INFO {
  FSA_PARTITION partition;
  uint32_t partitionType;
  uint32_t ownerType;
  tag_FSA_CONTAINER owner;
  uint32_t secondOwnerType;
  tag_FSA_CONTAINER secondOwner;
  uint32_t trailing[3];
  uint32_t reserved[9];
};
static_assert(offsetof(FSA_PARTITION_INFO, reserved) == 76, "FSA_PARTITION_INFO fields");
static_assert(sizeof(FSA_PARTITION_INFO) == 112, "FSA_PARTITION_INFO");

#pragma pack(pop)

// Extended type of a container of the given firmware type and record.
uint32_t GetExtendedType(FSAAPI_CONTEXT* ctx, uint32_t container, uint32_t firmwareType, const cttype* record);
// The record of a container without the special file name (the guard's
// statuses and the container engine's thrown ones are returned).
FSA_STATUS FsaGetMostContainerInfo2(void* handle, int next, const tag_FSA_CONTAINER* id, FSA_CONTAINER_INFO_EXTND* info,
                                    uint32_t length);
FSA_STATUS FsaGetMostContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* id, FSA_CONTAINER_INFO* info,
                                   uint32_t length);

extern "C" {
FSA_API FSA_STATUS FsaGetContainerInfo2(void* handle, int next, const tag_FSA_CONTAINER* id,
                                        FSA_CONTAINER_INFO_EXTND* info, uint32_t length);
FSA_API FSA_STATUS FsaGetContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* id, FSA_CONTAINER_INFO* info,
                                       uint32_t length);
FSA_API FSA_STATUS FsaGetFileSystemData(void* handle, const tag_FSA_CONTAINER* id, const void* parameters, void* info);
FSA_API FSA_STATUS FsaGetFsaPartitionInfo(void* handle, int next, const FSA_PARTITION* partition,
                                          FSA_PARTITION_INFO* info);
}

// --- Storage devices and SMART ------------------------------------------------

#pragma pack(push, 4)
// A drive's failure-prediction support and its Informational Exceptions
// mode page (76 bytes).
struct FSA_SMART_DATA {
  uint32_t smartSupported;
  FSA_STORAGE_DEVICE deviceAddress;
  uint32_t mrie;
  uint32_t dexcpt;
  uint32_t logerr;
  uint32_t perf;
  uint32_t reportCount;
  uint32_t errorCount;
  uint32_t intervalTimer;
  uint32_t test;
  uint32_t mrieChangeable;
  uint32_t dexcptChangeable;
  uint32_t logerrChangeable;
  uint32_t perfChangeable;
  uint32_t reportCountChangeable;
  uint32_t intervalTimerChangeable;
  uint32_t testChangeable;
};
#pragma pack(pop)
static_assert(sizeof(FSA_SMART_DATA) == 76, "FSA_SMART_DATA");

struct FSA_STORAGE_DEVICE_INFO;
// One device on any channel: the named one (next 0) or the one after it
// (next 1; the first when none is named).
FSA_STATUS FsaApiInternalGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                              FSA_STORAGE_DEVICE_INFO* info);
FSA_STATUS FsaApiInternalGetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                            FSA_SMART_DATA* data);

extern "C" {
// The plain forms walk the channels of mode 1, the Scsi forms those of mode 2.
FSA_API FSA_STATUS FsaGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                           FSA_STORAGE_DEVICE_INFO* info);
FSA_API FSA_STATUS FsaGetScsiStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                               FSA_STORAGE_DEVICE_INFO* info);
FSA_API FSA_STATUS FsaGetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                         FSA_SMART_DATA* data);
FSA_API FSA_STATUS FsaGetScsiSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                             FSA_SMART_DATA* data);
}

// --- Containers as the operating system sees them ----------------------------

// What the driver knows of a container's disk (FSACTL_QUERY_DISK).
struct _UNIX_QUERY_DISK {
  int32_t containerNumber;
  int32_t bus;
  int32_t target;
  int32_t lun;
  uint32_t valid;
  uint32_t locked;
  uint32_t deleted;
  int32_t instance;
  char name[10];
  uint8_t pad[2];
  uint32_t unmapped;
};
static_assert(sizeof(_UNIX_QUERY_DISK) == 48, "_UNIX_QUERY_DISK");

// Usage of a container as the OS layer reports it.
enum FSA_CONTAINER_USAGE : uint32_t {
  FSA_CU_NONE = 0,
  FSA_CU_UX_VALID = 12,
  FSA_CU_UX_OPEN = 13,
  FSA_CU_UX_DELETED = 14,
  FSA_CU_UX_UNMAPPED = 16,
  FSA_CU_UX_UNKNOWN = 17,
};

// What the prepare steps hand to the completion steps.
struct FAOS_CTR_REMOVE_BASE {
  virtual ~FAOS_CTR_REMOVE_BASE() = default;
  uint32_t words[6] = {};
};
struct FAOS_CTR_REMOVE : FAOS_CTR_REMOVE_BASE {};
struct FAOS_CTR_CHANGE_BASE {
  virtual ~FAOS_CTR_CHANGE_BASE() = default;
};

int faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(FSAAPI_CONTEXT* ctx, int container, int* instance, int* bus,
                                                     int* target, int* lun, char* name10);
FSA_CONTAINER_USAGE faos_CtrGetUsage(FSAAPI_CONTEXT* ctx, int container);
void faos_ExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int dataFlag);
void faos_UnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container);
void faux_ExposeCtrToOs(void* handle, int container, int unused);
void faux_UnExposeCtrToOs(void* handle, int container);
FAOS_CTR_REMOVE_BASE* faos_PrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int permanent, int unconditional);
void faos_CtrRemovalComplete(FSAAPI_CONTEXT* ctx, int container, int failed, FAOS_CTR_REMOVE_BASE* record);
FAOS_CTR_CHANGE_BASE* faos_PrepareCtrForChange(FSAAPI_CONTEXT* ctx, int container);
void faos_CtrChangeComplete(FSAAPI_CONTEXT* ctx, int container, int failed, FAOS_CTR_CHANGE_BASE* record);
char* faos_ContainerSpecialFile(void* handle, char* unused, char* buffer, int container);
char* faux_ContainerSpecialFile(char* buffer, int instance, int bus, int target, int lun, const char* name);
int faux_getAdapterInstance(const char* adapterName, int instance);
int faos_ReReadPartitionTable(void* handle, unsigned container);
int faux_ReReadPartitionTable(void* handle, unsigned container);
int faos_ContainerIsMounted(const char* text);
int faos_CtrValid(FSAAPI_CONTEXT* ctx, int container);
int faos_RestoreDriveLetters(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container);
int faos_DoesFileSystemNotTakeUpFullContainer(FSAAPI_CONTEXT* ctx, int container, uint32_t usage);
unsigned long long faos_GetMaxExtensionForFileSys(FSAAPI_CONTEXT* ctx, int container, uint32_t* canExpand);
void faos_ExposeExtendedContainer(FSAAPI_CONTEXT* ctx, int container);
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container, int flag);
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container);
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, char driveLetter);
int faos_CtrIsSystemDevice(FSAAPI_CONTEXT* ctx, int container);
int faos_DrvLtrIsSystemDevice(FSAAPI_CONTEXT* ctx, char driveLetter);
int faos_DriveIsSystemBootDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);
int faos_DriveIsSystemDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);
char faos_updateDriveLetter(FSAAPI_CONTEXT* ctx, int container, char letter);

// Internal forms of the exposure entry points (the exported ones only look
// the context up).
FSA_STATUS FsaPrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int permanent, int force,
                                   FAOS_CTR_REMOVE_BASE** record);
FSA_STATUS FsaCtrRemovalComplete(FSAAPI_CONTEXT* ctx, int container, int failed, FAOS_CTR_REMOVE_BASE* record);
FSA_STATUS FsaExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int dataFlag);
FSA_STATUS FsaUnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container);
FSA_STATUS FsaPrepareCtrForChange(FSAAPI_CONTEXT* ctx, unsigned int container, FAOS_CTR_CHANGE_BASE** record);
FSA_STATUS FsaCtrChangeComplete(FSAAPI_CONTEXT* ctx, int container, int failed, FAOS_CTR_CHANGE_BASE* record);
FSA_STATUS FsaCtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container, int* answer);

extern "C" {
FSA_API FSA_STATUS FsaPrepareCtrForRemoval(void* handle, int container, int permanent, int force,
                                           FAOS_CTR_REMOVE_BASE** record);
FSA_API FSA_STATUS FsaCtrRemovalComplete(void* handle, int container, int failed, FAOS_CTR_REMOVE_BASE* record);
FSA_API FSA_STATUS FsaExposeCtrToOs(void* handle, int container, int dataFlag);
FSA_API FSA_STATUS FsaPrepareCtrForChange(void* handle, unsigned int container, FAOS_CTR_CHANGE_BASE** record);
FSA_API FSA_STATUS FsaCtrChangeComplete(void* handle, int container, int failed, FAOS_CTR_CHANGE_BASE* record);
FSA_API FSA_STATUS FsaCtrIsSystemBootDevice(void* handle, int container, int* answer);
}

// --- Enclosure management --------------------------------------------------------

#pragma pack(push, 4)
// An enclosure-management request and its answer (368 bytes). For a
// transfer through the caller's buffer, the buffer's address lies at byte 36
// in the platform's pointer width.
struct FSA_ENCLOSURE_MGT {
  uint32_t command;     // at most 101
  uint32_t subCommand;  // below 32771
  uint32_t parameters[5];
  uint32_t dataLength;
  uint32_t dataKind;  // written by the call: 0, 64, 128, 0x4000 or 0x8000
  union {
    uint8_t inlineData[332];
    void* buffer;
  };
};
#pragma pack(pop)
static_assert(sizeof(FSA_ENCLOSURE_MGT) == 368, "FSA_ENCLOSURE_MGT");
static_assert(offsetof(FSA_ENCLOSURE_MGT, inlineData) == 36, "FSA_ENCLOSURE_MGT data");

FSA_STATUS ECM_CheckError(uint32_t enclosureStatus, int throwFlag);
FSA_STATUS ECM_SendReceiveFIB(void* handle, uint32_t packedCommand, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                              uint32_t* p4, uint32_t* p5, const void* send, uint32_t sendLength, void* receive,
                              uint32_t receiveLength, int throwFlag);
void* ECM_GetOwnerAdapterHandle(FSAAPI_CONTEXT* ctx, uint32_t enclosure, uint32_t slot);
int ECM_FindEnclId(FSAAPI_CONTEXT* ctx, void* other, uint32_t enclosure);

extern "C" FSA_API FSA_STATUS FsaEnclosureMgt(void* handle, FSA_ENCLOSURE_MGT* record);
