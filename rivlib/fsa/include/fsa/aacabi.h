// The aacraid driver's interface as the FSA OS layer and the simulated
// driver both speak it: ioctl codes and the records they carry. Records that
// hold a user address (the raw SRB's data buffer, the AIF request's FIB) use
// the native layout, the address at full pointer width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aacabi {

const unsigned long FSACTL_SENDFIB = 0x42008;
const unsigned long FSACTL_SEND_LARGE_FIB = 0x42168;
const unsigned long FSACTL_SEND_RAW_SRB = 0x4204C;
const unsigned long FSACTL_MINIPORT_REV_CHECK = 0x420EC;
const unsigned long FSACTL_OPEN_GET_ADAPTER_FIB = 0x420D0;
const unsigned long FSACTL_GET_NEXT_ADAPTER_FIB = 0x420D4;
const unsigned long FSACTL_CLOSE_GET_ADAPTER_FIB = 0x420D8;
const unsigned long FSACTL_GET_PCI_INFO = 0x4211C;
const unsigned long FSACTL_GET_VERSION_MATCHING = 0x42164;
const unsigned long FSACTL_DELETE_DISK = 0x163;
const unsigned long FSACTL_QUERY_DISK = 0x173;

const size_t kFibHeaderBytes = 32;
const size_t kSmallFib = 512;
const size_t kLargeFib = 2048;

#pragma pack(push, 4)

struct FibHeader {
  uint32_t XferState;
  uint16_t Command;
  uint8_t StructType;
  uint8_t unused;
  uint16_t Size;        // request payload bytes
  uint16_t SenderSize;  // whole block: 512 or 2048
  uint32_t SenderFibAddress;
  uint32_t ReceiverFibAddress;
  uint32_t SenderData;
  uint32_t ReceiverTimeStart;
  uint32_t ReceiverTimeDone;
};
static_assert(sizeof(FibHeader) == 32, "FibHeader");

// Driver revision check: sent {component 4, version word, build}; received
// {compatible flag, the driver's version word, its build}.
struct RevCheck {
  uint32_t componentOrCompatible;
  uint32_t version;
  uint32_t build;
};
static_assert(sizeof(RevCheck) == 12, "RevCheck");

struct PciInfo {
  uint32_t bus;
  uint32_t slot;
};
static_assert(sizeof(PciInfo) == 8, "PciInfo");

// Raw SCSI request. The first 56 bytes are the i386 layout; the data
// address that follows is 8 bytes wide here, so a request with data is 68
// bytes (64 in the i386 layout).
struct SrbRequest {
  uint32_t function;
  uint32_t channel;
  uint32_t id;
  uint32_t lun;
  uint32_t timeout;
  uint32_t flags;  // 0x40 data from the device, 0x80 to the device
  uint32_t count;  // the request's own length
  uint32_t retryLimit;
  uint32_t cdbSize;
  uint8_t cdb[16];
  uint32_t scatterCount;
  uint64_t dataAddress;
  uint32_t dataLength;
};
static_assert(offsetof(SrbRequest, scatterCount) == 52, "SrbRequest scatter count");
static_assert(offsetof(SrbRequest, dataAddress) == 56, "SrbRequest data address");
static_assert(sizeof(SrbRequest) == 68, "SrbRequest");
const uint32_t kSrbRequestNoData = 56;
const uint32_t kSrbRequestWithData = 68;
const uint32_t kSrbFlagDataIn = 0x40;
const uint32_t kSrbFlagDataOut = 0x80;

// Written by the driver right after the request.
struct SrbReply {
  uint32_t firmwareStatus;
  uint32_t srbStatus;  // 0x80: sense data valid
  uint32_t scsiStatus;
  uint32_t bytesTransferred;
  uint32_t senseSize;
  uint8_t sense[30];
  uint8_t pad[2];
};
static_assert(sizeof(SrbReply) == 52, "SrbReply");

// Next AIF of a reader: the FIB buffer's address at full pointer width.
struct AifNextRequest {
  uint32_t handle;
  uint32_t wait;  // always 0: the driver never blocks
  uint64_t fib;
};
static_assert(sizeof(AifNextRequest) == 16, "AifNextRequest");

struct QueryDisk {
  int32_t container;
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
static_assert(sizeof(QueryDisk) == 48, "QueryDisk");

struct DeleteDisk {
  uint32_t disk;  // 0
  uint32_t container;
};
static_assert(sizeof(DeleteDisk) == 8, "DeleteDisk");

// Version status: the first word of the 152-byte reply.
const size_t kVersionStatusBytes = 152;

// Payload of the reply to FIB 703 (adapter information), little-endian.
struct AdapterInfo {
  uint32_t platform;
  uint32_t cpu;
  uint32_t subCpu;
  uint32_t clock;
  uint32_t executionMem;
  uint32_t bufferMem;
  uint32_t totalMem;
  uint8_t kernelRevision[8];  // byte 30 minor, byte 31 major
  uint8_t monitorRevision[8];
  uint8_t hardwareRevision[8];
  uint8_t biosRevision[8];
  uint32_t clusterEnabled;
  uint32_t clusterChannelMask;
  uint32_t serial[2];
  uint32_t batteryPlatform;
  uint32_t options;
  uint32_t oem;
};
static_assert(sizeof(AdapterInfo) == 88, "AdapterInfo");

const uint32_t kOptionSupplement = 0x10000;

// Payload of the reply to FIB 706 (supplementary information).
struct AdapterSupplement {
  char typeText[18];
  uint8_t reserved18[10];
  uint32_t maxPorts;
  uint32_t revision;
  uint32_t options2;
  uint8_t pciPhysicalSlot;
  uint8_t reserved41[15];
  uint16_t sasPorts;
  uint8_t reserved58[2];
  char assemblyPn[8];
  char fruPn[8];
  char batteryFruPn[8];
  char ecVersion[8];
  uint8_t reserved92[12];
  uint8_t stagedFwRevision[8];
  uint32_t morphOptions;
  uint8_t bootFwRevision[8];
  uint8_t reserved124[28];
};
static_assert(offsetof(AdapterSupplement, maxPorts) == 28, "AdapterSupplement ports");
static_assert(offsetof(AdapterSupplement, sasPorts) == 56, "AdapterSupplement SAS ports");
static_assert(offsetof(AdapterSupplement, morphOptions) == 112, "AdapterSupplement morph");
static_assert(sizeof(AdapterSupplement) == 152, "AdapterSupplement");

// FIB commands this layer sends.
const uint16_t kCmdContainer = 500;
const uint16_t kCmdCluster = 550;
const uint16_t kCmdAifRequest = 700;
const uint16_t kCmdCheckRevision = 701;
const uint16_t kCmdAdapterInfo = 703;
const uint16_t kCmdSupplementInfo = 706;

#pragma pack(pop)

}  // namespace aacabi
