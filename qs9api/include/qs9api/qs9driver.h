// Wire formats of the QS9 driver: the records that cross the ioctl boundary of
// "/dev/zvkdev", with their request numbers. Shared by the RAID API library and
// the simulated driver so both sides agree byte for byte; every record carries
// a static_assert of its size and of the offsets that matter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qs9 {

using HALF = int16_t;
using BoOL = uint8_t;
using BYTE = uint8_t;
using RAID_WORD = uint32_t;

// Request numbers, passed to ioctl unchanged.
enum : unsigned long {
  kReqDriverVersion = 0x4001,
  kReqNumArrays = 0x4002,
  kReqNumControllers = 0x4003,
  kReqArrays = 0x4004,
  kReqController = 0x4005,
  kReqDiskBlocks = 0x4006,
  kReqCheckIntegrity = 0x4008,
  kReqRebuild = 0x4009,
  kReqArrayStatus = 0x400A,
  kReqNotification = 0x400B,
  kReqChannelThresholdGet = 0x400C,
  kReqChannelThresholdPut = 0x400D,
  kReqOrigChannelCountGet = 0x400E,
  kReqOrigChannelCountPut = 0x400F,
  kReqMaintLengthPut = 0x4010,
  kReqMaintLengthGet = 0x4011,
  kReqEventCount = 0x4012,
  kReqEvents = 0x4013,
  kReqSmartState = 0x4014,
  kReqControllerType = 0x4015,
  kReqSmartCheckGet = 0x4016,
  kReqSmartCheckSet = 0x4017,
  kReqEnclosure = 0x4018,
  kReqCreateArray = 0x4019,
  kReqDeleteArray = 0x401A,
  kReqSyncRateSet = 0x401B,
  kReqSyncRateGet = 0x401C,
  kReqRebuildRateSet = 0x401D,
  kReqRebuildRateGet = 0x401E,
  kReqExpanConv = 0x401F,
  kReqExpanRateSet = 0x4020,
  kReqExpanRateGet = 0x4021,
  kReqWriteCacheSet = 0x4023,
  kReqWriteCacheGet = 0x4024,
  kReqHotSparesSet = 0x4025,
  kReqHotSparesGet = 0x4026,
  kReqHotSwapSet = 0x4027,
  kReqHotSwapGet = 0x4028,
  kReqAlarmSet = 0x402B,
  kReqAlarmGet = 0x402C,
  kReqReadThresholdGet = 0x402D,
  kReqWriteThresholdGet = 0x402E,
  kReqReadThresholdSet = 0x402F,
  kReqWriteThresholdSet = 0x4030,
  kReqSubmitThresholdGet = 0x4031,
  kReqSubmitThresholdSet = 0x4032,
  kReqWriteModeGet = 0x4033,
  kReqWriteModeSet = 0x4034,
  kReqRenameArray = 0x4035,
  kReqBatteryModule = 0x4036,
  kReqBatteryPack = 0x4037,
  kReqChargeStatus = 0x4038,
  kReqChargeCycle = 0x4039,
  kReqBatteryTemperature = 0x4040,
  kReqBatteryVoltage = 0x4041,
  kReqClearLog = 0x4042,
  kReqDimmSize = 0x4043,
  kReqBusy = 0x4044,
  kReqResetDiskInfo = 0x4045,
  kReqTest = 0x4052,
  kReqMaintPolicyGet = 0x4060,
  kReqMaintPolicySet = 0x4061,
  kReqInconsPolicyGet = 0x4062,
  kReqInconsPolicySet = 0x4063,
  kReqAutoRebuildGet = 0x4064,
  kReqAutoRebuildSet = 0x4065,
  kReqIdentifyDrive = 0x4100,
  kReqClearArrayInfo = 0x4102,
};

constexpr uint32_t kUnset = 0xFFFFFFFFu;  // preset of every return word
constexpr uint32_t kOkWord = 0xFFFF;      // return word of a served table request

#pragma pack(push, 4)

struct STRM {
  BoOL blFlag;  // bits 0+1: present and in use; bits 3,4,6,7: unusable
  BYTE bIndex;  // disk block index 0-15
  BYTE bDuplicateIndex;
  BYTE bRedirectIndex;
};
static_assert(sizeof(STRM) == 4, "STRM is 4 bytes");

struct ARY {
  HALF hGeneration;
  BoOL blFlag;  // bit 0 exists; bits 1-3 functional; bit 4 critical
  BYTE blRAID;  // 0 striping, 1 mirroring, 2 parity, 4 distributed parity, 8 span, 16 JBOD
  BYTE bWidth;
  BYTE bStripeBlockPower;
  BYTE bLogicalWidth;
  BYTE bID;
  RAID_WORD wSize;
  HALF hCyl;
  BYTE bHd;
  BYTE bSctr;
  BYTE bSerial[8];
  RAID_WORD wWatermark;
  HALF hStripeBlockSize;
  HALF hStripeSize;
  STRM strm[8];
  BYTE Name[64];
  BYTE bInit;
  BYTE Reserved1[7];
};
static_assert(sizeof(ARY) == 136, "ARY is 136 bytes");
static_assert(offsetof(ARY, wSize) == 8 && offsetof(ARY, hCyl) == 12 && offsetof(ARY, bSerial) == 16, "ARY layout");
static_assert(offsetof(ARY, wWatermark) == 24 && offsetof(ARY, strm) == 32 && offsetof(ARY, Name) == 64, "ARY layout");
static_assert(offsetof(ARY, bInit) == 128, "ARY layout");

struct BLOCK {
  BoOL blFlag;  // bit 0 present, 1 usable, 2 assigned, 5 needs rebuilding
  BYTE bStream;
  BYTE bCh;  // driver channel: 0-3 first controller, 4-7 second
  BYTE bID;  // bit 0: position on the channel
  BYTE bSerial[8];
  RAID_WORD wStartLBA;
  RAID_WORD wSize;
  RAID_WORD wWatermark;
};
static_assert(sizeof(BLOCK) == 24, "BLOCK is 24 bytes");
static_assert(offsetof(BLOCK, wStartLBA) == 12 && offsetof(BLOCK, wWatermark) == 20, "BLOCK layout");

// ATA IDENTIFY DEVICE data, 256 16-bit words; text fields in ATA byte order.
struct IDENTIFY_DATA2 {
  uint16_t w[256];
  enum Word {
    kCyls = 1,
    kHeads = 3,
    kSectors = 6,
    kSerial = 10,
    kFwRev = 23,
    kModel = 27,
    kCapability = 49,
    kFieldValid = 53,
    kLbaCapacity = 60,
    kDmaMword = 63,
    kCmdSupport2 = 83,
    kDmaUltra = 88,
    kMax48Lba = 100,
  };
};
static_assert(sizeof(IDENTIFY_DATA2) == 512, "IDENTIFY_DATA2 is 512 bytes");

struct HW_ADAPTER_EXTENSION {
  uint32_t BusMasterBase;
  uint32_t InterruptLine;
  uint32_t lSlotNum;
  uint32_t ExpansionROM;
  uint32_t BaseIoAddress1[2];
  uint32_t BaseIoAddress2[2];
  uint32_t DataBuffer;
  uint32_t NumberChannels;
  IDENTIFY_DATA2 IdentifyData[8];  // index = channel * 2 + position
  uint32_t DevicePresent[8];
  uint8_t BlockCount;
  uint8_t pad[3];
};
static_assert(sizeof(HW_ADAPTER_EXTENSION) == 4172, "HW_ADAPTER_EXTENSION is 4172 bytes");
static_assert(offsetof(HW_ADAPTER_EXTENSION, IdentifyData) == 40, "adapter layout");
static_assert(offsetof(HW_ADAPTER_EXTENSION, DevicePresent) == 4136, "adapter layout");
static_assert(offsetof(HW_ADAPTER_EXTENSION, BlockCount) == 4168, "adapter layout");

struct ARRAYSTATUS {
  int8_t status;  // activity code
  union {
    int8_t percentage;
    uint8_t bytes[3];  // [0] percentage, [1] integrity result of a check
  } runion;
};
static_assert(sizeof(ARRAYSTATUS) == 4, "ARRAYSTATUS is 4 bytes");

struct HARNWICKNOTIFICATION {
  uint8_t NotifyType;  // 0 none, 1 hot plug
  struct {
    uint8_t bCh;
    uint8_t bId;
  } HotPlug;
};
static_assert(sizeof(HARNWICKNOTIFICATION) == 3, "HARNWICKNOTIFICATION is 3 bytes");

struct StructNUMBER {
  uint32_t number;
};
static_assert(sizeof(StructNUMBER) == 4, "StructNUMBER is 4 bytes");

struct StrDriverVersion {
  uint32_t version_length;
  char version[50];
  char pad1[2];
  uint32_t timestamp_length;
  char timestamp[50];
  char pad2[2];
};
static_assert(sizeof(StrDriverVersion) == 112, "StrDriverVersion is 112 bytes");
static_assert(offsetof(StrDriverVersion, timestamp_length) == 56 && offsetof(StrDriverVersion, timestamp) == 60,
              "driver version layout");

struct IOCTL_HARNWICK_COMMON_FRAME {
  uint32_t ulCode;
  uint32_t ulValue;
};
static_assert(sizeof(IOCTL_HARNWICK_COMMON_FRAME) == 8, "common frame is 8 bytes");

// Request 0x4004: R, then four definitions per adapter.
struct ArraysReply {
  uint32_t R;
  ARY ary[8];
};
static_assert(sizeof(ArraysReply) == 1092, "array reply is 1092 bytes");

// Request 0x4005: controller index in, R, one controller record.
struct ControllerReply {
  uint32_t index;
  uint32_t R;
  HW_ADAPTER_EXTENSION ext;
};
static_assert(sizeof(ControllerReply) == 4180, "controller reply is 4180 bytes");
constexpr uint32_t kControllerOk = sizeof(HW_ADAPTER_EXTENSION);

// Request 0x4006: R, sixteen disk blocks (eight per controller).
struct DiskBlocksReply {
  uint32_t R;
  BLOCK blk[16];
};
static_assert(sizeof(DiskBlocksReply) == 388, "disk block reply is 388 bytes");
constexpr uint32_t kDiskBlocksOk = 16 * sizeof(BLOCK);

// Request 0x400A: R, activity of the eight arrays (four per adapter).
struct ArrayStatusReply {
  uint32_t R;
  ARRAYSTATUS as[8];
};
static_assert(sizeof(ArrayStatusReply) == 36, "array status reply is 36 bytes");

struct IOCTL_HARNWICK_CHECKINTEGRITY_FRAME {
  uint16_t bID;
  uint16_t Status;  // 1 = success
  uint32_t Percentage;
  uint32_t ulFlag;
  uint32_t reserved[12];
  uint32_t bIntegrity;
};
static_assert(sizeof(IOCTL_HARNWICK_CHECKINTEGRITY_FRAME) == 64, "check frame is 64 bytes");
static_assert(offsetof(IOCTL_HARNWICK_CHECKINTEGRITY_FRAME, bIntegrity) == 60, "check frame layout");

struct IOCTL_HARNWICK_REBUILD_FRAME {
  uint16_t bID;
  uint16_t Status;
  uint32_t Percentage;
  uint32_t ulFlag;
  uint32_t reserved[12];
  uint32_t RebuildDisk;
};
static_assert(sizeof(IOCTL_HARNWICK_REBUILD_FRAME) == 64, "rebuild frame is 64 bytes");

struct IOCTL_HARNWICK_EXPANCONV_FRAME {
  uint16_t nPhysIndex;
  uint16_t pad0;
  uint32_t Status;
  uint32_t Percentage;
  uint32_t ulFlag;
  uint16_t nNewRAID;
  uint16_t nNewDisk;  // old member count plus added disks
  uint16_t nNewDiskIDs[16];
  uint16_t nStripeBlockSize;
  uint16_t pad1;
};
static_assert(sizeof(IOCTL_HARNWICK_EXPANCONV_FRAME) == 56, "expansion frame is 56 bytes");
static_assert(offsetof(IOCTL_HARNWICK_EXPANCONV_FRAME, nNewDiskIDs) == 20 &&
                  offsetof(IOCTL_HARNWICK_EXPANCONV_FRAME, nStripeBlockSize) == 52,
              "expansion frame layout");

// Status words of an expansion or conversion the driver refuses.
constexpr uint32_t kExpanTargetTooSmall = 0x80000001;
constexpr uint32_t kExpanSameArray = 0x80000002;
constexpr uint32_t kExpanInvalidDisk = 0x80000004;
constexpr uint32_t kExpanInvalid = 0x80000009;

struct IOCTL_HARNWICK_CREATE_ARRAY_FRAME {
  uint32_t blRAID;  // mode word in; the new array's SCSI target in its low byte after the call
  uint8_t nDisk;
  uint8_t DiskID[8];
  uint8_t nStripeBlockSize;
  char Arrayname[32];
  uint8_t pad[2];
  int32_t dwStatus;  // non-zero after the call: created
};
static_assert(sizeof(IOCTL_HARNWICK_CREATE_ARRAY_FRAME) == 52, "create frame is 52 bytes");
static_assert(offsetof(IOCTL_HARNWICK_CREATE_ARRAY_FRAME, Arrayname) == 14 &&
                  offsetof(IOCTL_HARNWICK_CREATE_ARRAY_FRAME, dwStatus) == 48,
              "create frame layout");
struct CreateArrayRequest {
  uint32_t R;
  IOCTL_HARNWICK_CREATE_ARRAY_FRAME f;
};
static_assert(sizeof(CreateArrayRequest) == 56, "create request is 56 bytes");
constexpr uint32_t kCreateRaid5Init = 0x40000000;
constexpr uint32_t kCreateGigaBoundary = 0x80000000;

struct IOCTL_HARNWICK_DELETE_ARRAY_FRAME {
  uint32_t bPhysIndex;
  int32_t dwStatus;
};
struct DeleteArrayRequest {
  uint32_t R;
  IOCTL_HARNWICK_DELETE_ARRAY_FRAME f;
};
static_assert(sizeof(DeleteArrayRequest) == 12, "delete request is 12 bytes");

struct IOCTL_HARNWICK_RENAMEARRAY_FRAME {
  uint32_t aryid;
  uint8_t aryname[64];
};
struct RenameArrayRequest {
  uint32_t R;
  IOCTL_HARNWICK_RENAMEARRAY_FRAME f;
};
static_assert(sizeof(RenameArrayRequest) == 72, "rename request is 72 bytes");

struct LOGEVENT {
  uint32_t id;
  uint32_t TimeStamp;
  uint32_t QueueNum;
  uint32_t NumOfParams;
  uint32_t WarningLevel;
  uint32_t ParamList[6];
};
static_assert(sizeof(LOGEVENT) == 44, "logevent is 44 bytes");
using logevent = LOGEVENT;

constexpr unsigned kMaxEvents = 20;
struct EventCountRequest {
  uint32_t R;  // 4 when served
  uint32_t count;
};
static_assert(sizeof(EventCountRequest) == 8, "event count request is 8 bytes");
struct EventsRequest {
  uint32_t R;
  uint32_t count;
  LOGEVENT ev[kMaxEvents];
};
static_assert(sizeof(EventsRequest) == 888, "events request is 888 bytes");

// SMART state and the rate requests: R, then four bytes.
struct DiskByteRequest {
  uint32_t R;
  uint8_t controller;
  uint8_t channel;
  uint8_t position;
  uint8_t value;  // SMART state (preset 255) or rate
};
static_assert(sizeof(DiskByteRequest) == 8, "disk byte request is 8 bytes");

// On/off settings, byte settings, policies and thresholds with a value: R, value.
struct ValueRequest {
  uint32_t R;
  uint32_t value;
};
static_assert(sizeof(ValueRequest) == 8, "value request is 8 bytes");

struct GetCloudbankType_Buffer_t {
  uint32_t AdapterIndex;
  uint32_t ReturnCode;
  uint32_t dwControllerType;
  uint32_t dwVendorId;
  uint32_t dwDeviceId;
  uint32_t dwSubsystemId;
  uint32_t dwClassCode;
};
static_assert(sizeof(GetCloudbankType_Buffer_t) == 28, "controller type reply is 28 bytes");

struct EnclosureRequest {
  uint32_t R;
  uint8_t bSubCmd;
  uint8_t bCh;  // adapter id * 4 + channel
  uint8_t bID;
  uint8_t bFanIndex;
  uint32_t dwValue;
};
static_assert(sizeof(EnclosureRequest) == 12, "enclosure request is 12 bytes");

// Battery queries: adapter id in, value out.
struct BatteryRequest {
  uint32_t adapter;
  uint32_t value;
};
static_assert(sizeof(BatteryRequest) == 8, "battery request is 8 bytes");

struct IdentifyDriveRequest {
  uint8_t channel;
  uint8_t command;
};
static_assert(sizeof(IdentifyDriveRequest) == 2, "identify request is 2 bytes");

#pragma pack(pop)

// Size of the buffer a request carries; 0 for a number the driver does not know.
// Request 0x4001 has two forms: the version word (4 bytes, preset 0xFFFFFFFF)
// and the version texts (a zeroed StrDriverVersion); this gives the larger.
constexpr size_t request_size(unsigned long req) {
  switch (req) {
    case kReqDriverVersion: return sizeof(StrDriverVersion);
    case kReqNumArrays:
    case kReqNumControllers: return sizeof(StructNUMBER);
    case kReqArrays: return sizeof(ArraysReply);
    case kReqController: return sizeof(ControllerReply);
    case kReqDiskBlocks: return sizeof(DiskBlocksReply);
    case kReqCheckIntegrity: return sizeof(IOCTL_HARNWICK_CHECKINTEGRITY_FRAME);
    case kReqRebuild: return sizeof(IOCTL_HARNWICK_REBUILD_FRAME);
    case kReqArrayStatus: return sizeof(ArrayStatusReply);
    case kReqNotification: return sizeof(HARNWICKNOTIFICATION);
    case kReqChannelThresholdGet:
    case kReqOrigChannelCountGet:
    case kReqMaintLengthGet: return 4;
    case kReqChannelThresholdPut:
    case kReqOrigChannelCountPut:
    case kReqMaintLengthPut: return 8;
    case kReqEventCount: return sizeof(EventCountRequest);
    case kReqEvents: return sizeof(EventsRequest);
    case kReqSmartState: return sizeof(DiskByteRequest);
    case kReqControllerType: return sizeof(GetCloudbankType_Buffer_t);
    case kReqEnclosure: return sizeof(EnclosureRequest);
    case kReqCreateArray: return sizeof(CreateArrayRequest);
    case kReqDeleteArray: return sizeof(DeleteArrayRequest);
    case kReqSyncRateSet:
    case kReqSyncRateGet:
    case kReqRebuildRateSet:
    case kReqRebuildRateGet:
    case kReqExpanRateSet:
    case kReqExpanRateGet: return sizeof(DiskByteRequest);
    case kReqExpanConv: return sizeof(IOCTL_HARNWICK_EXPANCONV_FRAME);
    case kReqSmartCheckGet:
    case kReqSmartCheckSet:
    case kReqWriteCacheSet:
    case kReqWriteCacheGet:
    case kReqHotSparesSet:
    case kReqHotSparesGet:
    case kReqHotSwapSet:
    case kReqHotSwapGet:
    case kReqAlarmSet:
    case kReqAlarmGet:
    case kReqAutoRebuildGet:
    case kReqAutoRebuildSet: return sizeof(ValueRequest);
    case kReqReadThresholdGet:
    case kReqWriteThresholdGet:
    case kReqSubmitThresholdGet:
    case kReqWriteModeGet:
    case kReqMaintPolicyGet:
    case kReqInconsPolicyGet:
    case kReqClearLog: return 4;
    case kReqReadThresholdSet:
    case kReqWriteThresholdSet:
    case kReqSubmitThresholdSet:
    case kReqWriteModeSet:
    case kReqMaintPolicySet:
    case kReqInconsPolicySet: return sizeof(ValueRequest);
    case kReqRenameArray: return sizeof(RenameArrayRequest);
    case kReqBatteryModule:
    case kReqBatteryPack:
    case kReqChargeStatus:
    case kReqChargeCycle:
    case kReqBatteryTemperature:
    case kReqBatteryVoltage: return sizeof(BatteryRequest);
    case kReqDimmSize: return sizeof(StrDriverVersion);
    case kReqBusy:
    case kReqResetDiskInfo:
    case kReqClearArrayInfo: return sizeof(StructNUMBER);
    case kReqTest: return sizeof(IOCTL_HARNWICK_COMMON_FRAME);
    case kReqIdentifyDrive: return sizeof(IdentifyDriveRequest);
    default: return 0;
  }
}

}  // namespace qs9
