// Wire formats of the QT7 driver: the frames that cross the ioctl boundary of
// "/dev/hw3xx", with their request numbers. Shared by the plug-in's driver
// class and the simulated driver so both sides agree byte for byte. All
// frames are packed little-endian records; each carries a static_assert of
// its size and of the offsets that matter.
//
// Requests 0x4005 and 0x4111 have a second layout, used when the kernel is
// 64-bit: the controller record's five leading pointer-sized fields and the
// two words of every error-log entry are 8 bytes wide there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qt7drv {

enum : unsigned long {
  kReqVersion = 0x4001,
  kReqNumArrays = 0x4002,
  kReqNumControllers = 0x4003,
  kReqArrays = 0x4004,
  kReqController = 0x4005,
  kReqDiskBlocks = 0x4006,
  kReqNumDiskBlocks = 0x4007,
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
  kReqSmartStatus = 0x4014,
  kReqCloudbankType = 0x4015,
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
  kReqIdentifyLed = 0x4046,
  kReqHardwareType = 0x4101,
  kReqErrorLogPage = 0x4111,
  kReqDiskWriteCacheOn = 0x4201,
  kReqDiskWriteCacheOff = 0x4202,
};

constexpr uint32_t kUnset = 0xFFFFFFFFu;  // preset of the words the driver answers in
constexpr uint32_t kAccepted = 0xFFFF;    // status word of an accepted table or array request

constexpr int kMaxArrays = 8;
constexpr int kMaxDiskBlocks = 16;
constexpr int kMaxEvents = 20;
constexpr int kCreateDisks = 7;  // disk-block indexes of 0x4019 before the 0xFF end marker

#pragma pack(push, 1)

// --- Driver records ------------------------------------------------------

struct ArraySlot {
  uint8_t flags;  // bits 0-2 all set: present; any of 3, 4, 6, 7: missing
  uint8_t index;  // disk-block index
  uint8_t pad[2];
};

struct ArrayRecord {
  uint8_t pad0[2];
  uint8_t status;   // bit 0 exists; bits 1-3 all set: functional; bit 4 critical
  uint8_t raid;     // 0 striping, 1 mirroring, 2 parity, 4 distributed parity, 8 spanning
  uint8_t members;  // number of members
  uint8_t pad5;
  uint8_t extra;  // copied to the API record
  uint8_t pad7;
  uint32_t capacity;  // sectors
  uint8_t pad12[16];
  uint16_t block;  // block (stripe) size value
  uint8_t pad30[2];
  ArraySlot slot[8];
  char name[64];  // blank-padded
  uint8_t pad128[8];
};
static_assert(sizeof(ArrayRecord) == 136, "array record is 136 bytes");
static_assert(offsetof(ArrayRecord, capacity) == 8 && offsetof(ArrayRecord, block) == 28 &&
                  offsetof(ArrayRecord, slot) == 32 && offsetof(ArrayRecord, name) == 64,
              "array record layout");

struct DiskBlock {
  uint8_t flags;  // bit 0 present, 1 usable, 2 assigned, 5 needs rebuilding
  uint8_t pad1;
  uint8_t channel;  // absolute channel (controller 0's channels first)
  uint8_t device;   // bit 0: 0 master, 1 slave
  uint8_t pad4[4];
  uint32_t start;
  uint32_t size;
  uint32_t pad16[2];
};
static_assert(sizeof(DiskBlock) == 24, "disk block is 24 bytes");

struct Identify {
  uint16_t w[256];
};
static_assert(sizeof(Identify) == 512, "IDENTIFY data is 512 bytes");

struct ControllerRecord {
  uint32_t lead[4];      // bus-master base, IRQ, slot, BIOS memory start
  uint32_t base[5];      // channel base words: channel c has base[c] and base[c + 2]
  uint32_t channels;     // number of channels (the plug-in forces 4)
  Identify identify[8];  // position = channel x 2 + device
  uint32_t present[8];   // device present, per position
  uint32_t count4168;
  uint32_t info[5];
  uint32_t word4192;
  uint32_t word4196;
  uint16_t half4200;
  uint8_t byte4202;
  uint8_t pad4203;
};
static_assert(sizeof(ControllerRecord) == 4204, "controller record is 4204 bytes");
static_assert(offsetof(ControllerRecord, channels) == 36 && offsetof(ControllerRecord, identify) == 40 &&
                  offsetof(ControllerRecord, present) == 4136 && offsetof(ControllerRecord, info) == 4172 &&
                  offsetof(ControllerRecord, word4196) == 4196 && offsetof(ControllerRecord, half4200) == 4200 &&
                  offsetof(ControllerRecord, byte4202) == 4202,
              "controller record layout");

// The same record in the 64-bit layout: the four leading words and the
// channel data word (the fifth base word) are 8 bytes wide.
struct ControllerRecord64 {
  uint64_t lead[4];
  uint32_t base[4];
  uint64_t base4;
  uint32_t channels;
  Identify identify[8];
  uint32_t present[8];
  uint32_t count4168;
  uint32_t info[5];
  uint32_t word4192;
  uint32_t word4196;
  uint16_t half4200;
  uint8_t byte4202;
  uint8_t pad;
};
static_assert(sizeof(ControllerRecord64) == 4224, "64-bit controller record is 4224 bytes");

struct LogEvent {
  uint32_t code;
  uint32_t unused[3];
  uint32_t level;     // 0 information, 1 warning, other: error
  uint32_t param[6];  // P5 to P10
};
static_assert(sizeof(LogEvent) == 44, "logevent is 44 bytes");

// --- Frames --------------------------------------------------------------

struct VersionFrame {  // 0x4001 (texts); with word 0 preset -1 only that word: the version word
  uint32_t len1;
  char text1[52];
  uint32_t len2;
  char text2[52];
};
static_assert(sizeof(VersionFrame) == 112 && offsetof(VersionFrame, len2) == 56 && offsetof(VersionFrame, text2) == 60,
              "version frame layout");

struct WordFrame {  // counts (0x4002, 0x4003, 0x4007), single values (0x402d ...)
  uint32_t value;
};

struct PairFrame {  // get/put of one value: +0 word, +4 value
  uint32_t word;
  uint32_t value;
};
static_assert(sizeof(PairFrame) == 8, "pair frame is 8 bytes");

struct ArraysFrame {  // 0x4004
  uint32_t status;
  ArrayRecord array[kMaxArrays];
};
static_assert(sizeof(ArraysFrame) == 1092, "array frame is 1092 bytes");

struct ControllerFrame {  // 0x4005
  uint32_t index;
  uint32_t size;  // 4204 = complete
  ControllerRecord record;
};
static_assert(sizeof(ControllerFrame) == 4212 && offsetof(ControllerFrame, record) == 8, "controller frame");

struct ControllerFrame64 {
  uint32_t index;
  uint32_t size;  // 4224 = complete
  ControllerRecord64 record;
};
static_assert(sizeof(ControllerFrame64) == 4232, "64-bit controller frame");

struct DiskBlocksFrame {  // 0x4006
  uint32_t size;          // 384 = accepted
  DiskBlock block[kMaxDiskBlocks];
};
static_assert(sizeof(DiskBlocksFrame) == 388, "disk-block frame is 388 bytes");
constexpr uint32_t kDiskBlocksSize = kMaxDiskBlocks * sizeof(DiskBlock);

struct TaskFrame {  // 0x4008 integrity check, 0x4009 rebuild
  uint16_t array;
  uint16_t result;
  uint32_t pad4;
  uint32_t options;
  uint8_t pad12[48];
  uint32_t target;  // rebuild: target disk
};
static_assert(sizeof(TaskFrame) == 64 && offsetof(TaskFrame, options) == 8 && offsetof(TaskFrame, target) == 60,
              "task frame layout");

struct StatusEntry {
  uint32_t status;    // -1 none
  uint32_t progress;  // low byte used; 0xFF unknown
};
struct ArrayStatusFrame {  // 0x400a
  uint32_t word;
  StatusEntry entry[kMaxArrays];
};
static_assert(sizeof(ArrayStatusFrame) == 68, "array status frame is 68 bytes");

struct NotifyFrame {  // 0x400b
  uint16_t kind;      // low byte not 0: a notification was pending; 1: disks changed
  uint8_t detail;
  uint8_t pad;
};
static_assert(sizeof(NotifyFrame) == 4, "notification frame is 4 bytes");

struct EventsFrame {  // 0x4013
  uint32_t word;
  uint32_t count;
  LogEvent event[kMaxEvents];
};
static_assert(sizeof(EventsFrame) == 888, "event frame is 888 bytes");

struct DiskByteFrame {  // 0x4014 SMART status, rates 0x401b-0x401e, 0x4020, 0x4021
  uint32_t word;
  uint8_t controller;
  uint8_t channel;
  uint8_t device;
  uint8_t value;  // SMART status, or the rate
};
static_assert(sizeof(DiskByteFrame) == 8, "disk byte frame is 8 bytes");

struct CloudbankFrame {  // 0x4015
  uint32_t word;
  uint32_t w4;
  uint32_t w8;
  uint32_t w12;
  uint32_t w16;
  uint32_t w20;
};
static_assert(sizeof(CloudbankFrame) == 24, "cloudbank frame is 24 bytes");

struct EnclosureFrame {  // 0x4018
  uint32_t answer;
  uint8_t number;       // 0-7
  uint8_t info[8];      // number, type code, validity bits, ...
  uint16_t reading[9];  // unaligned
  uint8_t pad;
};
static_assert(sizeof(EnclosureFrame) == 32 && offsetof(EnclosureFrame, info) == 5 &&
                  offsetof(EnclosureFrame, reading) == 13,
              "enclosure frame layout");

struct CreateFrame {  // 0x4019
  uint32_t status;
  uint8_t raid;
  uint8_t count;
  uint8_t disks[8];  // disk-block indexes, then 0xFF
  uint16_t block;
  char name[64];
  uint32_t result;
  uint8_t option;
  uint8_t pad[3];
};
static_assert(sizeof(CreateFrame) == 88 && offsetof(CreateFrame, block) == 14 && offsetof(CreateFrame, name) == 16 &&
                  offsetof(CreateFrame, result) == 80 && offsetof(CreateFrame, option) == 84,
              "create frame layout");

struct DeleteFrame {  // 0x401a
  uint32_t status;
  uint8_t array;
  uint8_t pad[3];
  uint32_t result;
};
static_assert(sizeof(DeleteFrame) == 12, "delete frame is 12 bytes");

struct ExpanFrame {  // 0x401f
  uint16_t array;
  uint16_t pad2;
  uint32_t result;
  uint32_t pad8;
  uint32_t options;
  uint16_t raid;       // new driver RAID code
  uint16_t members;    // new member count
  uint16_t disks[16];  // added disk-block indexes
  uint16_t block;
  uint16_t pad54;
};
static_assert(sizeof(ExpanFrame) == 56 && offsetof(ExpanFrame, options) == 12 && offsetof(ExpanFrame, raid) == 16 &&
                  offsetof(ExpanFrame, disks) == 20 && offsetof(ExpanFrame, block) == 52,
              "expansion frame layout");

struct RenameFrame {  // 0x4035
  uint32_t word;
  uint32_t array;
  char name[64];
};
static_assert(sizeof(RenameFrame) == 72, "rename frame is 72 bytes");

struct DimmFrame {  // 0x4043
  uint32_t module;
  uint8_t pad[52];
  uint32_t size;
};
static_assert(sizeof(DimmFrame) == 60 && offsetof(DimmFrame, size) == 56, "dimm frame layout");

struct LedFrame {  // 0x4046
  uint32_t word;
  uint8_t disk;
  uint8_t on;
  uint8_t pad[2];
};
static_assert(sizeof(LedFrame) == 8, "LED frame is 8 bytes");

struct ErrorLogEntry {
  uint32_t w0;
  uint32_t w1;
  uint16_t h;
  uint8_t b0;
  uint8_t b1;
};
static_assert(sizeof(ErrorLogEntry) == 12, "error-log entry is 12 bytes");

constexpr int kLogEntries = 40;
constexpr size_t kLogEntryOffset = 28;

struct ErrorLogPage {
  uint16_t h0;
  uint16_t h2;
  uint32_t w4;
  uint32_t w8;
  uint32_t w12;
  uint16_t h16;
  uint8_t pad18[10];
  ErrorLogEntry entry[kLogEntries];
  uint8_t pad508[8];
};
static_assert(sizeof(ErrorLogPage) == 516 && offsetof(ErrorLogPage, entry) == kLogEntryOffset, "error-log page");

struct ErrorLogFrame {  // 0x4111
  uint32_t word;
  uint32_t page;
  ErrorLogPage data;
};
static_assert(sizeof(ErrorLogFrame) == 524, "error-log frame is 524 bytes");

struct ErrorLogEntry64 {
  uint64_t w0;
  uint64_t w1;
  uint16_t h;
  uint8_t b0;
  uint8_t b1;
  uint8_t pad[4];
};
static_assert(sizeof(ErrorLogEntry64) == 24, "64-bit error-log entry is 24 bytes");

struct ErrorLogPage64 {
  uint16_t h0;
  uint16_t h2;
  uint32_t w4;
  uint32_t w8;
  uint32_t w12;
  uint16_t h16;
  uint8_t pad18[10];
  ErrorLogEntry64 entry[kLogEntries];
  uint8_t pad988[8];
};
static_assert(sizeof(ErrorLogPage64) == 996, "64-bit error-log page");

struct ErrorLogFrame64 {
  uint32_t word;
  uint32_t page;
  ErrorLogPage64 data;
};
static_assert(sizeof(ErrorLogFrame64) == 1004, "64-bit error-log frame");

#pragma pack(pop)

// The controller a request is addressed to, as its frame names it: the
// controller index (0x4005), the controller byte (SMART status, rates), the
// array place (controller c keeps places 4c to 4c+3) or the disk id
// (controller x 8 + channel x 2 + device). -1 for the requests the driver
// answers from its own tables (counts, tables, statuses, events, settings,
// battery, enclosures, the log) and for array creation, whose disks are
// disk-block indexes (a block's absolute channel / 4 is its controller).
inline int addressed_controller(unsigned long code, const void* frame) {
  const int c = [&]() -> int {
    switch (code) {
      case kReqController: return int(static_cast<const ControllerFrame*>(frame)->index);
      case kReqSmartStatus:
      case kReqSyncRateSet:
      case kReqSyncRateGet:
      case kReqRebuildRateSet:
      case kReqRebuildRateGet:
      case kReqExpanRateSet:
      case kReqExpanRateGet: return static_cast<const DiskByteFrame*>(frame)->controller;
      case kReqCheckIntegrity:
      case kReqRebuild: return static_cast<const TaskFrame*>(frame)->array / 4;
      case kReqExpanConv: return static_cast<const ExpanFrame*>(frame)->array / 4;
      case kReqDeleteArray: return static_cast<const DeleteFrame*>(frame)->array / 4;
      case kReqRenameArray: return int(static_cast<const RenameFrame*>(frame)->array / 4);
      case kReqIdentifyLed: return static_cast<const LedFrame*>(frame)->disk / 8;
      default: return -1;
    }
  }();
  return c == 0 || c == 1 ? c : -1;
}

// Bytes of the frame of a request in the 32-bit layout (what the driver
// reads and writes); 0 for an unknown code.
inline size_t frame_size(unsigned long code) {
  switch (code) {
    case kReqVersion: return sizeof(VersionFrame);
    case kReqArrays: return sizeof(ArraysFrame);
    case kReqController: return sizeof(ControllerFrame);
    case kReqDiskBlocks: return sizeof(DiskBlocksFrame);
    case kReqCheckIntegrity:
    case kReqRebuild: return sizeof(TaskFrame);
    case kReqArrayStatus: return sizeof(ArrayStatusFrame);
    case kReqNotification: return sizeof(NotifyFrame);
    case kReqEvents: return sizeof(EventsFrame);
    case kReqCloudbankType: return sizeof(CloudbankFrame);
    case kReqEnclosure: return sizeof(EnclosureFrame);
    case kReqCreateArray: return sizeof(CreateFrame);
    case kReqDeleteArray: return sizeof(DeleteFrame);
    case kReqExpanConv: return sizeof(ExpanFrame);
    case kReqRenameArray: return sizeof(RenameFrame);
    case kReqDimmSize: return sizeof(DimmFrame);
    case kReqErrorLogPage: return sizeof(ErrorLogFrame);
    case kReqNumArrays:
    case kReqNumControllers:
    case kReqNumDiskBlocks:
    case kReqReadThresholdGet:
    case kReqWriteThresholdGet:
    case kReqSubmitThresholdGet:
    case kReqWriteModeGet:
    case kReqBatteryModule:
    case kReqBatteryPack:
    case kReqChargeStatus:
    case kReqChargeCycle:
    case kReqBatteryTemperature:
    case kReqBatteryVoltage:
    case kReqClearLog:
    case kReqBusy:
    case kReqResetDiskInfo:
    case kReqHardwareType:
    case kReqDiskWriteCacheOn:
    case kReqDiskWriteCacheOff: return sizeof(WordFrame);
    case kReqSmartStatus:
    case kReqSyncRateSet:
    case kReqSyncRateGet:
    case kReqRebuildRateSet:
    case kReqRebuildRateGet:
    case kReqExpanRateSet:
    case kReqExpanRateGet: return sizeof(DiskByteFrame);
    case kReqIdentifyLed: return sizeof(LedFrame);
    case kReqChannelThresholdGet:
    case kReqChannelThresholdPut:
    case kReqOrigChannelCountGet:
    case kReqOrigChannelCountPut:
    case kReqMaintLengthPut:
    case kReqMaintLengthGet:
    case kReqEventCount:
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
    case kReqReadThresholdSet:
    case kReqWriteThresholdSet:
    case kReqSubmitThresholdSet:
    case kReqWriteModeSet: return sizeof(PairFrame);
    default: return 0;
  }
}

}  // namespace qt7drv
