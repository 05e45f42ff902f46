// Harnwick: the QS9 driver class. Owns everything that touches the driver:
// the device node and its major number, the nested open/close of
// "/dev/zvkdev", the request transport, and the caches of array definitions,
// controller records and disk blocks that the ra functions read. One object
// per adapter id (0 and 1); callers serialise the calls of one object. Each
// object's requests go on a request line of its own (reqline) and wait for
// their answers as long as the driver takes, but for the start's reads,
// which wait a short while. A read's answer is kept: a read behind a request
// still with the driver takes it, and while the controller answers slowly a
// read answered since its last poll is not asked again. A controller is
// silent only when a request failed after the driver's time-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qs9api/qs9driver.h"

namespace reqline {
class Line;
}

namespace qs9 {

struct KeptAnswers;

// Array description built from a cached definition (128 bytes).
struct tagARRAYINFO {
  uint32_t NumberDisks;
  char Name[64];
  uint32_t Status;  // 0 functional, 1 not functional
  STRM strm[8];
  int32_t RAID;  // RAID_TYPE: -1 unknown, 0 striping ... 6 JBOD
  uint8_t blFlag;
  uint8_t bWidth;
  uint8_t bLogicalWidth;
  uint8_t pad;
  int16_t hStripeBlockSize;
  uint16_t NumberOfCylinders;
  uint16_t NumberOfHeads;
  uint16_t SectorsPerTrack;
  uint64_t ulSize;
};
using ARRAYINFO = tagARRAYINFO;
static_assert(sizeof(ARRAYINFO) == 128, "ARRAYINFO is 128 bytes");
static_assert(offsetof(ARRAYINFO, strm) == 72 && offsetof(ARRAYINFO, RAID) == 104 &&
                  offsetof(ARRAYINFO, hStripeBlockSize) == 112 && offsetof(ARRAYINFO, ulSize) == 120,
              "ARRAYINFO layout");

// Disk description (104 bytes) that every disk query and event text uses.
struct tagDISKBLOCKINFO {
  uint32_t Status;  // 2 assigned, 3 present but offline, 4 usable and free
  uint32_t NumberOfCylinders;
  uint16_t NumberOfHeads;
  uint16_t SectorsPerTrack;
  uint8_t bBlkFlag;
  uint8_t bStrmFlag;
  uint8_t pad0[2];
  uint64_t wSize;
  uint8_t bAdapter;
  uint8_t bCh;
  uint8_t bID;
  uint8_t bArray;  // 4 when the disk is in no array
  uint8_t DmaCycleTimingMode;
  uint8_t pad1;
  uint16_t UDMAMode;
  uint16_t Capabilities;
  uint16_t ValidBit;
  char Name[40];
  char FirmwareVersion[8];
  char SerialNumber[20];
};
using DISKBLOCKINFO = tagDISKBLOCKINFO;
static_assert(sizeof(DISKBLOCKINFO) == 104, "DISKBLOCKINFO is 104 bytes");
static_assert(offsetof(DISKBLOCKINFO, wSize) == 16 && offsetof(DISKBLOCKINFO, bAdapter) == 24 &&
                  offsetof(DISKBLOCKINFO, UDMAMode) == 30 && offsetof(DISKBLOCKINFO, Name) == 36 &&
                  offsetof(DISKBLOCKINFO, FirmwareVersion) == 76 && offsetof(DISKBLOCKINFO, SerialNumber) == 84,
              "DISKBLOCKINFO layout");

// Channel description (52 bytes, the layout of the public rasChannelInfo).
struct tagCHANNELINFO {
  uint32_t NumberDisks;
  char Name[32];
  uint32_t Status;  // 1 disks present, 5 no disk
  uint32_t BaseIoAddress1;
  uint32_t BaseIoAddress2;
  uint32_t LogicalChannelNumber;
};
using CHANNELINFO = tagCHANNELINFO;
static_assert(sizeof(CHANNELINFO) == 52, "CHANNELINFO is 52 bytes");

struct tagCONTROLLERINFO {
  uint32_t NumberChannels;
  char Name[32];
  uint32_t Status;
  uint32_t BusMasterBase;
  uint32_t IRQ;
  uint32_t SlotNumber;
  uint32_t BIOSMemStart;
  uint32_t BIOSMemRange;
  uint32_t pBaseAddressATA;
  uint32_t pBaseAddressXOR;
  uint32_t pBaseAddressSEQ;
  uint32_t pBaseAddressMMIO;
  uint32_t pBaseAddressSDRAM;
};
using CONTROLLERINFO = tagCONTROLLERINFO;
static_assert(sizeof(CONTROLLERINFO) == 80, "CONTROLLERINFO is 80 bytes");

// The register blocks a channel's two base addresses name.
#pragma pack(push, 1)
struct RAID_IDE_REGISTERS_1 {
  uint16_t Data;
  uint8_t BlockCount, BlockNumber, CylinderLow, CylinderHigh, DriveSelect, Command;
};
struct RAID_IDE_REGISTERS_2 {
  uint8_t AlternateStatus, DriveAddress;
};
#pragma pack(pop)
static_assert(sizeof(RAID_IDE_REGISTERS_1) == 8 && sizeof(RAID_IDE_REGISTERS_2) == 2, "IDE register blocks");

// The calling thread's reads are a host's (raHostReads): each waits only
// briefly, and whether one went unanswered for that is kept for the thread.
void HostReads(bool on);
bool HostReads();
void HostReadLate();
bool HostReadWasLate();
// The calling thread's reads are a poll's (raPollReads): each waits at most
// a poll's while, and none behind a request a poll left with the driver.
void PollReads(bool on);
bool PollReads();
// Whether the adapter's controller counts as slow (an answer took long a
// short while ago); readable from any thread.
void AnswersSlowly(int adapter, int64_t until);
bool AnswersSlowly(int adapter);

// The text a message pointer holds now, or the built-in text when the pointer
// is null or its conversions would not take the built-in text's arguments.
const char* CheckedText(const char* current, const char* builtin);

// Sizes of the texts GetErrorString writes (terminator included).
constexpr size_t kEventTextSize = 128;
constexpr size_t kShortTextSize = 32;

// Handed to the utility routines; the array index is the driver's global id.
struct UTILTHREADFRAME {
  class Harnwick* pHarnwick;
  union {
    struct {
      uint32_t ulArrayIndex;
    } verify;
    struct {
      uint16_t usArrayIndex;
      uint16_t usDiskInArray;
    } rebuild;
    struct {
      uint16_t usArrayIndex;
      uint16_t usNewRAID;
      uint16_t usNewnumDisk;
      uint16_t usOldnumDisk;
      uint16_t usNewDiskIds[8];
      uint16_t usStripeSize;
    } expanconv;
  };
};

// Internal results of the driver class.
constexpr uint32_t kErrOldDriver = 0x80000001;
constexpr uint32_t kErrNoDriver = 0x80000002;
constexpr uint32_t kErrBadArray = 0x80000003;
constexpr uint32_t kErrRebuildInvalid = 0x80000005;
constexpr uint32_t kErrUtilityRunning = 0x80000006;
constexpr uint32_t kErrNoDevice = 0x80000007;
constexpr uint32_t kErrSyncInvalid = 0x80000008;
// The utility request itself failed in the transport (not a driver answer).
constexpr uint32_t kErrTransport = 0x8000000A;

constexpr uint32_t kFlagDeviceMissing = 0x80000000;

// The caches CachesValid asks about.
constexpr unsigned kCacheArrays = 1, kCacheControllers = 2, kCacheDisks = 4;
constexpr unsigned kCacheAll = kCacheArrays | kCacheControllers | kCacheDisks;
constexpr uint32_t kUnknownCount = 0xFFFFFFFF;

class Harnwick {
 public:
  // readNow false: nothing is read until Initialize (an object built while
  // its library loads, when no request thread may start).
  explicit Harnwick(int adapterid, bool readNow = true);
  ~Harnwick();
  Harnwick(const Harnwick&) = delete;
  Harnwick& operator=(const Harnwick&) = delete;

  // Device access.
  int OpenHarnwick();
  int HarnwickIoControl(int descriptor, unsigned long request, void* buffer);
  int CloseHarnwick(int descriptor);
  static int AscToInt(const char* text, int length);

  // Lifetime and caches.
  int Initialize();
  int ExitInstance();
  int StopUtility();
  uint32_t GetNumOfArray(int descriptor);
  uint32_t GetArrays(int descriptor);
  uint32_t GetNumOfController(int descriptor);
  uint32_t GetNumOfController() const;
  uint32_t GetControllers(int descriptor);
  uint32_t GetDiskBlocks(int descriptor);
  uint32_t GetNumOfDiskBlock(int descriptor);
  uint32_t GetNumOfDiskBlock() const;
  int UpdateHarnwickInfo();
  int CheckError();
  int HasError() const { return m_bError; }
  // True when the named caches (kCache* bits) hold the driver's data: filled
  // once and the device not marked missing. A failed read never replaces what
  // they hold, so a failure at the start shows here until a refresh fills them.
  bool CachesValid(unsigned which = kCacheAll) const;
  // Why the last open of the device failed: no driver line in /proc/devices
  // (the driver is not there at all), or a fault (unreadable /proc/devices, a
  // node that could not be made right or opened).
  bool DriverAbsent() const { return m_bNoDriver; }
  bool OpenFailed() const { return m_bOpenFailed; }
  // True while the controller counts as not answering (a request of it
  // failed after the driver's time-out and its back-off has not passed), or
  // while a request left by its caller is still with the driver.
  bool Silent() const;
  // True once the array activities have been read from the driver.
  bool HaveArrayStatus() const { return m_bHaveStatus; }
  // True once the controller's record came from the driver.
  bool ControllerRead(int index) const { return index >= 0 && index < 2 && m_bControllerRead[index]; }
  // A caller reads the record of that controller through this object: the
  // refreshes read it from now on even when it comes after the object's own.
  void WantController(int index) {
    if (index >= 0 && index < 2) m_uAskedRecords |= 1u << index;
  }
  // The caller's start (raStartReads): a read that fails then is asked
  // again a few times with a short pause before it is given up.
  void BeginStart();
  void EndStart() { m_bStarting = m_bInStart = false; }
  // Ends every wait for the driver at once, from any thread; the requests
  // after it fail until RestartRequests (under the caller's serialisation),
  // which tells whether they had been stopped.
  void StopRequests();
  bool RestartRequests();
  int GetNotifyData();
  int GetLastNotifyData(HARNWICKNOTIFICATION* record) const;
  int MapToPhysArray(int index) const { return index; }
  int MapLogicalToPhysicalArray(int index) const { return index; }

  // Version and validity.
  uint32_t CheckVersion(int descriptor);
  // 1: the driver gave both texts; 0: it gave none; -1: no answer.
  int GetDriverVersion(char* version, char* timestamp);
  uint32_t IsValid(char* text);

  // Arrays.
  int GetArray(int index, ARRAYINFO* info) const;
  int GetArrayId(int* ids) const;
  int UpdateArrayStatus(int descriptor = -1);
  int GetArrayStatus(int index, ARRAYSTATUS* status) const;
  int RenameArray(int index, const char* name);
  uint32_t CreateArray(const char* name, uint32_t mode, const uint8_t* diskids, int count, int stripe);
  uint32_t DeleteArray(int index);
  uint32_t CheckIntegrity(int index, uint32_t flag);
  uint32_t RebuildArray(int index, int diskinarray, uint32_t flag);
  uint32_t ExpanConv(int index, uint32_t newkind, const int* diskids, int count, int stripe, uint32_t flag);
  uint32_t HarnwickCheckIntegrityThread(UTILTHREADFRAME* f);
  uint32_t HarnwickRebuildThread(UTILTHREADFRAME* f);
  uint32_t HarnwickExpanConvThread(UTILTHREADFRAME* f);

  // Disks: position form (adapter 0xFFFFFFFF = own), block form, member form.
  int GetDiskBlock(int channel, int position, DISKBLOCKINFO* info, uint32_t adapter);
  int GetDiskBlock(int index, DISKBLOCKINFO* info);
  int GetDiskBlock(int array, int member, DISKBLOCKINFO* info);
  const char* GetDiskBlockString(int index);
  static int SwapEndianStr(char* text, int length);

  // Disks, channels, controllers.
  int GetChannel(int channel, CHANNELINFO* info) const;
  int GetController(int index, CONTROLLERINFO* info) const;
  // failed (optional) is set when the device could not be opened or the request failed.
  int GetDiskSmartStatus(int channel, int position, int* state, bool* failed = nullptr);
  // failed (optional) is set when the device could not be opened or the request failed.
  uint32_t GetDimmSize(uint32_t adapter, bool* failed = nullptr);
  int ZOTIdentifyDrive(uint8_t channel, uint8_t command);

  // Events.
  int GetEventCount(uint32_t* count);
  // count in: how many to fetch (at most kMaxEvents); out: how many came.
  int GetEvents(uint32_t* count, LOGEVENT* events);  // events holds kMaxEvents records
  int HasNewEvents(LOGEVENT* events, uint32_t* count);
  // str holds kEventTextSize bytes, IDString kShortTextSize, timestamp 1.
  int GetErrorString(const LOGEVENT* pev, uint32_t* pErrorLevel, char* str, char* timestamp, uint32_t* pCode,
                     uint32_t* aID, uint32_t* dID, char* IDString, uint32_t* EventID);
  static int RaidTypeToApiTypeEvent(uint32_t code, int16_t migration, uint32_t init);
  // Splits str at every ch into dest (at most capacity entries of 256 bytes).
  static int SeperateString(char* str, char ch, char dest[][256], int capacity);

  // Settings. Rates and byte settings give 255, on/off gets -1 and thresholds
  // their table value when the device cannot be opened or the request fails.
  int GetRate(unsigned long request, int channel, int position);
  int SetRate(unsigned long request, int channel, int position, uint8_t rate);  // ioctl result
  uint32_t GetByteSetting(unsigned long request);
  int SetByteSetting(unsigned long request, uint8_t value);
  int GetOnOff(unsigned long request, uint32_t* value);  // ioctl result; value only when answered
  int SetOnOff(unsigned long request, uint32_t value);   // ioctl result, -1 without device
  uint32_t GetWord(unsigned long request, uint32_t nodevice);
  uint32_t SetWord(unsigned long request, uint32_t value, uint32_t nodevice);
  uint32_t GetWriteMode();
  uint32_t SetWriteMode(uint32_t mode);
  uint32_t SetMaintenancePolicy(uint32_t word);
  uint32_t GetMaintenancePolicy();
  uint32_t SetInconsistencyPolicy(uint32_t word);
  uint32_t GetInconsistencyPolicy();
  static uint32_t PolicyWord(bool skip, bool abort, bool fix);

  // Battery (255 when the device cannot be opened; failed tells it apart).
  uint32_t CheckBatteryBackModule(uint32_t adapter, bool* failed = nullptr);
  uint32_t CheckBatteryPack(uint32_t adapter, bool* failed = nullptr);
  uint32_t GetChargeStatus(uint32_t adapter, bool* failed = nullptr);
  uint32_t GetChargeCycle(uint32_t adapter, bool* failed = nullptr);
  uint32_t GetBatteryTemperature(uint32_t adapter, bool* failed = nullptr);
  uint32_t GetBatteryVoltage(uint32_t adapter, bool* failed = nullptr);

  // Swap-box enclosures: dwValue, -1 when refused, 0 without device.
  int32_t EnclosureCommand(int command, int channel, int id, int index = 0);
  int32_t GetEnclosureType(int channel, int id) { return EnclosureCommand(0, channel, id); }
  int32_t GetFanStatus(int channel, int id, int fan) { return EnclosureCommand(1, channel, id, fan); }
  int32_t GetTemperature(int channel, int id, int sensor) { return EnclosureCommand(2, channel, id, sensor); }
  int32_t GetV5VStatus(int channel, int id) { return EnclosureCommand(3, channel, id); }
  int32_t GetV12VStatus(int channel, int id) { return EnclosureCommand(4, channel, id); }
  int32_t SwapBoxPowerOnOff(int channel, int id, bool on) { return EnclosureCommand(on ? 7 : 6, channel, id); }
  static std::string EnclosureTypeStr(int type);
  static std::string FanStatusStr(int state);
  static std::string TemperatureStr(int value);

  // Plain driver commands (255 when the device cannot be opened).
  uint32_t ClearLog();
  uint32_t CheckBusy();
  uint32_t Cleararrayinfo(uint32_t channel);
  uint32_t ResetHDInfo();
  uint32_t TestIoctl();
  uint32_t GetHardwareType(uint32_t adapter);

  int AdapterId;
  int m_hDevice;
  int m_hCount;
  HARNWICKNOTIFICATION m_hwNotification;
  int m_percentage;
  ARRAYSTATUS m_as[4];
  uint32_t NumOfArray;
  ARY ArrayDef[4];
  uint32_t NumOfController;
  HW_ADAPTER_EXTENSION KestrunAdapter[2];
  uint32_t NumOfDiskBlock;
  BLOCK blkDisk[16];
  BLOCK blkDisk2[16];
  uint32_t m_ulFlag;
  uint32_t m_errno;
  int m_iMaintArray;
  int m_iMaintActivity;
  int32_t m_bError;

 private:
  bool m_bNoDriver = false;
  bool m_bOpenFailed = false;
  bool m_bHaveStatus = false;
  bool m_bControllerRead[2] = {false, false};
  bool m_bStarting = false;
  // Between BeginStart and EndStart, whatever asks again: reads wait briefly.
  bool m_bInStart = false;
  // A read of this start failed all its tries: the controller is not
  // answering, and the next reads are asked once until one is answered.
  bool m_bStartSilent = false;
  int m_iStartPauses = 0;  // pauses this start may still take

  // The state before anything was read: caches empty, counts unknown.
  void Forget();
  int ReadAll();
  int CheckNode();
  int TryOpen();
  // Whether a read that failed (with err) for the tries-th time is asked again.
  bool AskAgain(int tries, int err);
  // The ioctl through this object's request line; -1 with ETIMEDOUT, and no
  // request sent, while the controller is silent, and for a read not
  // answered in time that has no kept answer.
  int Transfer(int descriptor, unsigned long request, void* buffer);
  std::unique_ptr<reqline::Line> m_Line;
  std::shared_ptr<KeptAnswers> m_Kept;
  std::atomic<bool> m_bStopped{false};
  // Until when (steady_ms) the controller counts as slow, after an answer
  // that took long: reads answered since the last poll are answered from
  // what was kept.
  int64_t m_SlowUntil = 0;
  // A poll's read was left with the driver: while it is there, the poll's
  // reads take what was kept or fail at once.
  bool m_bPollLeft = false;
  char m_DiskText[128] = {};  // GetDiskBlockString's text
  // The process the line serves: a forked child asks the driver itself.
  int m_LineProcess;
  unsigned m_uAskedRecords = 0;
  void Answered() { m_bStartSilent = false; }
  uint32_t BatteryQuery(unsigned long request, uint32_t adapter, bool low16, bool* failed);
  // Number of controller records that may be indexed (the cached count, at most 2).
  uint32_t KnownControllers() const;
  // The driver channels of controller c, which come before those of the
  // controllers after it.
  uint32_t ChannelsOf(uint32_t c) const;
  // The driver's number of channel `channel` of this object's controller.
  uint32_t DriverChannel(uint32_t channel) const;
  void WriteScsiLine(const char* line);
  uint32_t RunExpanConv(UTILTHREADFRAME* f);
};

}  // namespace qs9
