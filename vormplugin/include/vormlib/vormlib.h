/*
 * The Vorm vendor library libvormlib.so as this system calls it: its four
 * entry points, the command codes sent through VormLibCommand and the reply
 * records the plug-in reads. The plug-in and the simulator's stand-in of the
 * library both compile this one header, so the sizes below are the contract.
 *
 * Records are byte images (the library fills them); the accessors read the
 * fields the plug-in uses, little-endian as the target's. Two records hold
 * an address, which the original 32-bit layout kept in a 32-bit word. This
 * build is native x86-64, so those two records have a native layout of the
 * same fields:
 *  - VormRawCommand: words 0-9 as before (40 bytes), then the data-area
 *    pointer at byte 40 (8 bytes); 48 bytes in all.
 *  - VormScsiPassThru: header bytes 0-51 as before, bytes 52-55 unused
 *    (the old 32-bit address), the data-area pointer at byte 56, the data
 *    length at byte 64, four unused bytes, the 512-byte data area at byte 72;
 *    584 bytes in all, and that is the length the plug-in passes.
 */
#ifndef VORMLIB_VORMLIB_H
#define VORMLIB_VORMLIB_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points. Results are read through their low byte only. */
typedef int (*PFN_InitVormLib)(void);
typedef int (*PFN_VormLibCommand)(int code, int adapter, int param1, int param2, int length, void* data);
typedef int (*PFN_PollVormLib)(int adapter, void* notification);
typedef void (*PFN_GetDllVersion)(void* record);

/* Status of a command sent to an address where no device answers (the
   library's answer that nothing is there, not a failure of the request). */
#define VORM_STATUS_NO_DEVICE 0x0C
/* Status of a drive that is still starting up: asked again later. */
#define VORM_STATUS_BUSY 0x02

/* Command codes of VormLibCommand. */
enum VormCommand {
  VORM_READ_CONFIG = 0x01,
  VORM_GET_DRIVE_TYPE = 0x03,
  VORM_GET_DRIVE_SIZE = 0x05,
  VORM_CLUSTER_STATE = 0x0A,
  VORM_FLUSH = 0x0E,
  VORM_INITIALIZE_DRIVE = 0x10,
  VORM_GET_INIT_PROG = 0x11,
  VORM_CHECK_CONSISTANCY = 0x12,
  VORM_GET_CONSISTANCY_PROG = 0x13,
  VORM_REBUILD = 0x15,
  VORM_GET_REBUILD_PROG = 0x16,
  VORM_ABORT_REBUILD = 0x17,
  VORM_FORMAT_DRIVE = 0x18,
  VORM_MAKE_ONLINE = 0x1D,
  VORM_MAKE_OFFLINE = 0x1E,
  VORM_MAKE_HOTSPARE = 0x1F,
  VORM_DRIVE_SPINUP = 0x20,
  VORM_DRIVE_SPINDOWN = 0x21,
  VORM_PHY_DRIVE_INFO = 0x25,
  VORM_RESET_CONFIG = 0x2C,
  VORM_CHANGE_POLICY = 0x2E,
  VORM_SET_REBUILD_RATE = 0x30,
  VORM_QUIET_CHANNEL = 0x33,
  VORM_ACTIVATE_CHANNEL = 0x34,
  VORM_SET_CHANNEL_TERMINATE = 0x35,
  VORM_MPT_CHANNEL_PROPERTIES = 0x36,
  VORM_ABORT_INIT_PROG = 0x37,
  VORM_ABORT_CONSISTANCY = 0x38,
  VORM_GET_ALARM_STATE = 0x39,
  VORM_SET_BEEP_OFF = 0x3A,
  VORM_SET_BEEP_ON = 0x3B,
  VORM_QUIET_BEEP = 0x3C,
  VORM_RECONSTRUCT_DRIVE = 0x3D,
  VORM_GET_RECONST_PROG = 0x3E,
  VORM_GET_CHANNEL_NUMBER = 0x40,
  VORM_INQUIRY = 0x44,
  VORM_ENCLOSURE_STATUS = 0x46,
  VORM_DRIVE_IDENTIFY_END = 0x49,
  VORM_DRIVE_IDENTIFY = 0x4A,
  VORM_RESET_ERRCOUNTERS = 0x4E,
  VORM_GET_LOGICAL_DRV_INFO = 0x52,
  VORM_DELETE_LAST_LOGICAL_DRIVE = 0x53,
  VORM_ADD_LOGICAL_DRIVE = 0x54,
  VORM_GET_PREDICT_FAIL_MAP = 0x57,
  VORM_CLUSTER_DRIVE_FLAGS = 0x5A,
  VORM_GET_CHANNEL_TYPE = 0x5D,
  VORM_MAKE_DEDICATED_HOTSPARE = 0x5E,
  VORM_DEDICATED_SPARE_QUERY = 0x5F,
  VORM_GET_ARRAY_INFO = 0x60,
  VORM_GET_SCSI_RATE = 0x61,
  VORM_BREVIX_SCSI_PASSTHRU = 0x62,
  VORM_GET_PCI_INFORMATION = 0x65,
  VORM_DELETE_ANY_LD = 0x67,
  VORM_GET_EXTENDED_ADAPTER_INFO = 0x68,
  VORM_GET_TARGET_SPEED = 0x69,
  VORM_GET_MAX_ADAPTER_SPEED = 0x6A,
  VORM_SET_CHANNEL_TYPE = 0x6B,
  VORM_GETSET_INITIATOR_ID = 0x6C,
  VORM_GET_CONTROLLER_ACTIVITY_INFO = 0x6E,
  VORM_GET_DRIVE_MAP_INFO = 0x6F,
  VORM_NVRAM_LOG_DATA = 0x74,
  VORM_PATROL_READ_OPERATION = 0x75,
  VORM_GET_BGI_PROGRESS = 0x76,
  VORM_ABORT_BGI = 0x77,
  VORM_REBUILD_ERROR_TABLE = 0x78,
  VORM_GETSET_FAST_INIT = 0x7A,
  VORM_GET_BATTERY_INFO = 0x7B,
  VORM_BEEP_TEST = 0x7C,
  VORM_ISSUE_VORMLIB_PASSTHRU = 0x7D,
  VORM_COMMAND_7E = 0x7E
};

/* Sizes of the records the commands exchange. */
#define VORM_EXTENDED_INFO_SIZE 125
#define VORM_CONFIG_SIZE 25412
#define VORM_ARRAY_INFO_SIZE 9844
#define VORM_DRIVE_MAP_SIZE 11588
#define VORM_PREDICT_FAIL_MAP_SIZE 64
#define VORM_CHANPROP_SIZE 19
#define VORM_PHYSICAL_DRIVE_INFO_SIZE 47
#define VORM_ACTIVITY_INFO_SIZE 297
#define VORM_SAFTE_SIZE 372
#define VORM_LD_RECORD_SIZE 584
#define VORM_PCI_INFO_SIZE 19
#define VORM_INQUIRY_SIZE 84

/* Counts the records have room for. */
#define VORM_MAX_LOGICAL_DRIVES 40
#define VORM_MAX_SPANS 8
#define VORM_MAX_SPAN_MEMBERS 32
#define VORM_ARRAY_ROWS 60
#define VORM_ARRAY_ROW_WORDS 41
#define VORM_DRIVE_MAP_ROW 164

/* PollVormLib's notification record; number 0 = no further notification. */
typedef struct VormNotification {
  uint32_t number;
  uint8_t unused[16];
} VormNotification;

/* GetDllVersion's record: a text of at most three characters at byte 0 and
   a second text from byte 4, both NUL-terminated. */
#define VORM_VERSION_SIZE 64
typedef struct VormVersion {
  char first[4];
  char second[VORM_VERSION_SIZE - 4];
} VormVersion;

/* Data buffer of command 0x7D: a raw firmware command. */
typedef struct VormRawCommand {
  uint32_t command;    /* 200 or 164 */
  uint32_t zero;       /* 0 */
  uint32_t subCommand; /* e.g. 148 blink, 153 NVRAM log details, 5 progress */
  uint32_t params[5];  /* channel, target, lun and the like */
  uint32_t dataLength; /* bytes of the data area, 0 = none */
  uint32_t direction;  /* 1 controller to caller, 2 caller to controller */
  void* data;          /* the data area, null when dataLength is 0 */
} VormRawCommand;

/* NVRAM event log (command 0x74 and raw 200/153): 64-byte entries, and the
   buffer of one read: the entry count, then 64 entry slots. */
#define VORM_LOG_ENTRY_SIZE 64
#define VORM_LOG_SLOTS 64
typedef struct VormLogEntry {
  uint8_t bytes[VORM_LOG_ENTRY_SIZE];
} VormLogEntry;
typedef struct VormLogData {
  uint32_t count;
  VormLogEntry entries[VORM_LOG_SLOTS];
} VormLogData;

/* Data buffer of command 0x62: a six-byte SCSI command to a drive. */
#define VORM_PASSTHRU_DATA 512
typedef struct VormScsiPassThru {
  uint8_t flags; /* 0x08 */
  uint8_t zero1[5];
  uint8_t cdb[10];     /* the CDB at 0-5, four further bytes at 6-9 */
  uint8_t cdbLength;   /* 6 */
  uint8_t senseLength; /* 32 */
  uint8_t sense[32];
  uint8_t zero50;
  uint8_t marker51;    /* 0xFF */
  uint8_t unused52[4]; /* the old 32-bit data address */
  uint8_t* data;       /* the data area of this block */
  uint32_t dataLength; /* 512 */
  uint32_t unused68;
  uint8_t area[VORM_PASSTHRU_DATA];
} VormScsiPassThru;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(VormNotification) == 20, "notification record");
static_assert(sizeof(VormLogData) == 4100, "NVRAM log buffer");
static_assert(sizeof(VormVersion) == VORM_VERSION_SIZE, "version record");
static_assert(sizeof(VormRawCommand) == 48, "raw command record (native layout)");
static_assert(offsetof(VormRawCommand, data) == 40, "raw command data pointer");
static_assert(offsetof(VormScsiPassThru, marker51) == 51, "pass-through header");
static_assert(offsetof(VormScsiPassThru, data) == 56, "pass-through data pointer");
static_assert(offsetof(VormScsiPassThru, dataLength) == 64, "pass-through data length");
static_assert(offsetof(VormScsiPassThru, area) == 72, "pass-through data area");
static_assert(sizeof(VormScsiPassThru) == 584, "pass-through block (native layout)");

namespace vormlib {

// Little-endian reads and writes at a byte offset of a record.
inline uint32_t U32(const void* p, size_t off) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
  return v;
}
inline int32_t I32(const void* p, size_t off) { return static_cast<int32_t>(U32(p, off)); }
inline uint16_t U16(const void* p, size_t off) {
  uint16_t v;
  memcpy(&v, static_cast<const uint8_t*>(p) + off, 2);
  return v;
}
inline uint64_t U64(const void* p, size_t off) {
  uint64_t v;
  memcpy(&v, static_cast<const uint8_t*>(p) + off, 8);
  return v;
}
inline uint8_t U8(const void* p, size_t off) { return static_cast<const uint8_t*>(p)[off]; }
inline void PutU32(void* p, size_t off, uint32_t v) { memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }
inline void PutU16(void* p, size_t off, uint16_t v) { memcpy(static_cast<uint8_t*>(p) + off, &v, 2); }
inline void PutU64(void* p, size_t off, uint64_t v) { memcpy(static_cast<uint8_t*>(p) + off, &v, 8); }

// Reply of GET_EXTENDED_ADAPTER_INFO.
struct ExtendedAdapterInfo {
  uint8_t bytes[VORM_EXTENDED_INFO_SIZE];
  uint32_t controllerType() const { return U32(bytes, 0); }
  const char* firmware() const { return reinterpret_cast<const char*>(bytes + 4); }  // 4 characters, no NUL
  uint16_t rebuildRate() const { return U16(bytes, 72); }
  uint8_t byte74() const { return bytes[74]; }
  uint8_t maxChannels() const { return bytes[75]; }
  uint32_t maxDrives() const { return U32(bytes, 76); }
};
static_assert(sizeof(ExtendedAdapterInfo) == VORM_EXTENDED_INFO_SIZE, "extended adapter information");

// Reply of READ_CONFIG (the configuration image): byte 0 the number of
// logical drives, from byte 4 one 584-byte record per logical drive.
struct BrevixArrayNew {
  uint8_t bytes[VORM_CONFIG_SIZE];
  static constexpr size_t kRecordAt = 4;
  static constexpr size_t kSpanAt = 12;  // within a record
  static constexpr size_t kSpanSize = 72;
};
static_assert(sizeof(BrevixArrayNew) == VORM_CONFIG_SIZE, "configuration image");
// Eight spans of 72 bytes from byte 12 run past one 584-byte record; the
// image's tail keeps the last record's eighth span inside the image.
static_assert(4 + VORM_MAX_LOGICAL_DRIVES * VORM_LD_RECORD_SIZE + 4 <= VORM_CONFIG_SIZE, "image tail");

// Reply of GET_ARRAY_INFO: u32 count, then 60 rows of 41 signed words.
struct ArrayInfo {
  uint8_t bytes[VORM_ARRAY_INFO_SIZE];
};
static_assert(sizeof(ArrayInfo) == VORM_ARRAY_INFO_SIZE, "array table");
static_assert(4 + VORM_ARRAY_ROWS * VORM_ARRAY_ROW_WORDS * 4 == VORM_ARRAY_INFO_SIZE, "array table rows");

// Reply of GET_DRIVE_MAP_INFO: one 164-byte row per adapter.
struct DriveDistribution {
  uint8_t bytes[VORM_DRIVE_MAP_SIZE];
};
static_assert(sizeof(DriveDistribution) == VORM_DRIVE_MAP_SIZE, "drive map");

struct ChanPropNew {
  uint8_t bytes[VORM_CHANPROP_SIZE];
};
static_assert(sizeof(ChanPropNew) == VORM_CHANPROP_SIZE, "channel properties");

// Reply of PHY_DRIVE_INFO: vendor (8) at 4, model (16) at 13, revision at 30.
struct PhysicalDriveInfoRecord {
  uint8_t bytes[VORM_PHYSICAL_DRIVE_INFO_SIZE];
};
static_assert(sizeof(PhysicalDriveInfoRecord) == VORM_PHYSICAL_DRIVE_INFO_SIZE, "drive information");

struct ControllerActivityInfo {
  uint8_t bytes[VORM_ACTIVITY_INFO_SIZE];
};
static_assert(sizeof(ControllerActivityInfo) == VORM_ACTIVITY_INFO_SIZE, "activity record");

struct BrevixSafteChannelInfo {
  uint8_t bytes[VORM_SAFTE_SIZE];
};
static_assert(sizeof(BrevixSafteChannelInfo) == VORM_SAFTE_SIZE, "enclosure record");

}  // namespace vormlib
#endif

#endif /* VORMLIB_VORMLIB_H */
