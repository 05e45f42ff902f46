// Operations on single storage devices of an open adapter: the numbered
// device operations, the SCSI pass-through and the drive self-test built on
// it, the disk PHY page, the list of disks containers miss, and the record
// that describes a device.
#pragma once

#include <cstdint>

#include "fsa/adapter.h"

#pragma pack(push, 4)

// A device as the storage-device queries describe it (384 bytes).
struct FSA_STORAGE_DEVICE_INFO {
  FSA_STORAGE_DEVICE deviceAddress;
  uint32_t deviceStatus;
  uint32_t storageDeviceUsage;
  uint32_t taskInProgress;
  uint32_t failoverSpaceUsage;
  uint32_t adapterManaged;
  uint32_t deviceType;
  uint32_t processorKind;
  uint32_t removable;
  char vendorId[8];
  char productId[16];
  char productRevision[4];
  uint8_t vendorSpecific[20];
  uint32_t numBlocks;
  uint32_t blockSize;
  uint32_t isBlinking;
  uint32_t channelType;
  uint32_t transferSpeed;
  uint32_t maxUsableBlocks;
  uint32_t numUsableBlocks;
  uint32_t writeCacheState;
  uint32_t reservedDetail;
  uint64_t deviceAddress64;
  char probeBytes148[4];
  uint8_t reservedDetail2[12];
  FSA_DISK_SET_INFO diskSetInfo;
  uint32_t sharedBus;
  uint32_t isCandidateSpare;
  uint8_t enclosureId;
  uint8_t slotNumber;
  uint16_t probeVersion;
  uint32_t deviceFlags;
  uint8_t reserved[64];
};
static_assert(sizeof(FSA_STORAGE_DEVICE_INFO) == 384, "FSA_STORAGE_DEVICE_INFO");

// The argument record of the device operations.
struct FSA_STORAGE_DEVICE_ARGS {
  uint32_t operation;
  uint32_t blinkDuration;
  uint32_t writeCacheEnable;
  uint32_t partition[7];  // an FSA_PARTITION (device, start and size in bytes)
};

// What a drive self-test reports (the caller's record is 132 bytes).
struct FSA_DISK_DIAGNOSTIC {
  uint32_t state;
  uint32_t progress;  // per mille
  uint8_t senseKey;
  uint8_t asc;
  uint8_t ascq;
  uint8_t rest[121];
};
static_assert(sizeof(FSA_DISK_DIAGNOSTIC) == 132, "FSA_DISK_DIAGNOSTIC");

#pragma pack(pop)

enum FSA_STORAGE_DEVICE_OP : uint32_t {
  FSA_SDO_VERIFY = 0,
  FSA_SDO_VERIFY_REPLACE = 1,
  FSA_SDO_ZERO_IF_NO_DOS_PARTITION = 2,
  FSA_SDO_ZERO_IF_NO_MBR = 3,
  FSA_SDO_ZERO = 4,
  FSA_SDO_ZERO_REMOVE_CONTAINERS = 5,
  FSA_SDO_REMOVE_DEAD_PARTITIONS = 6,
  FSA_SDO_BLINK_DRIVE = 7,
  FSA_SDO_WRITE_CACHE = 8,
  FSA_SDO_DOWN_DEVICE = 9,
  FSA_SDO_FORCE_DOWN_DEVICE = 10,
  FSA_SDO_ENABLE_DEVICE = 11,
  FSA_SDO_DELETE_PPI_BUNDLES = 103,
  FSA_SDO_SECURE_ERASE = 104,
};

int SCSI_hasDosPartition(FSAAPI_CONTEXT* ctx, int slice);
void SCSI_StartVerify(FSAAPI_CONTEXT* ctx, uint32_t internalId, int repair);
void SCSI_StartZero(FSAAPI_CONTEXT* ctx, uint32_t internalId);
void SCSI_StartSecureErase(FSAAPI_CONTEXT* ctx, uint32_t internalId);

extern "C" {
FSA_API FSA_STATUS FsaStorageDevice(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t op,
                                    const FSA_STORAGE_DEVICE_ARGS* args);
FSA_API FSA_STATUS FsaStorageDevice2(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t op,
                                     const FSA_STORAGE_DEVICE_ARGS* args, uint32_t* out);
FSA_API FSA_STATUS FsaSendScsiCommand(void* handle, const FSA_STORAGE_DEVICE* device, unsigned cdbLength,
                                      unsigned char* cdb, unsigned* transferred, unsigned char* data,
                                      unsigned dataLength, FSA_SCSI_DATA_DIR direction, int autoSense,
                                      unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                      unsigned* srbStatus);
FSA_API FSA_STATUS FsaOnlineDiskDiagnostic(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t test,
                                           FSA_DISK_DIAGNOSTIC* record);
FSA_API FSA_STATUS FsaGetDiskSasPhyInfo(void* handle, const FSA_STORAGE_DEVICE* device, uint8_t* first48,
                                        uint8_t* second48);
FSA_API FSA_STATUS FsaGetMissingDiskList(void* handle, FSA_STORAGE_DEVICE_INFO* list, uint32_t capacity,
                                         uint32_t* count);
// The number of missing disks, or an entry-guard status; a failure while
// the list is rebuilt leaves by the thrown status.
FSA_API uint32_t FsaGetMissingDiskCount(void* handle);
}
