// Harnwick: the QS9 driver class. Owns everything that touches the driver:
// the device node and its major number, the nested open/close of
// "/dev/zvkdev", the request transport, and the caches of array definitions,
// controller records and disk blocks that the ra functions read. One object
// per adapter id (0 and 1); no locks, no threads: callers serialise.
#pragma once

#include <cstdint>

#include "qs9api/qs9driver.h"

namespace qs9 {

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
constexpr uint32_t kUnknownCount = 0xFFFFFFFF;

class Harnwick {
 public:
  explicit Harnwick(int adapterid);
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
  int GetNotifyData();
  int GetLastNotifyData(HARNWICKNOTIFICATION* record) const;
  int MapToPhysArray(int index) const { return index; }
  int MapLogicalToPhysicalArray(int index) const { return index; }

  // Version and validity.
  uint32_t CheckVersion(int descriptor);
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
  int CheckNode();
  // Number of controller records that may be indexed (the cached count, at most 2).
  uint32_t KnownControllers() const;
  void WriteScsiLine(const char* line);
  uint32_t RunExpanConv(UTILTHREADFRAME* f);
};

}  // namespace qs9
