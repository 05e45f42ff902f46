// Harnwick: the QT7 plug-in's only path to its driver. Opens "/dev/hw3xx"
// (making the node right from "/proc/devices"), exchanges the request frames
// (converting requests 0x4005 and 0x4111 for a 64-bit kernel), keeps the
// cached array, controller and disk-block tables, builds the API records
// from them, runs the long operations for the caller and turns driver events
// into texts. No lock of its own over the caches: the RAID API's callers
// serialise. A request addressed to one controller travels on that
// controller's request line, so that a controller that answers late, or
// not at all, costs only itself (HarnwickLine.h).
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "HarnwickLine.h"
#include "qt7plugin/hw3xx.h"
#include "qt7plugin/raidapi.h"

namespace NAMESPACE_piYQT7 {

class QT7_API Harnwick {
 public:
  static constexpr uint32_t kStateDriverTooOld = 0x80000001u;
  static constexpr uint32_t kStateNoDriver = 0x80000002u;
  static constexpr uint32_t kFlagNoDevice = 0x80000000u;
  static constexpr uint32_t kFlagLongOperation = 0x40000000u;

  explicit Harnwick(int index);
  ~Harnwick();
  Harnwick(const Harnwick&) = delete;
  Harnwick& operator=(const Harnwick&) = delete;

  // --- Device ---
  int OpenHarnwick();
  void CloseHarnwick(int fd);
  int StopUtility();
  int ExitInstance();
  void Initialize();
  // The controller table when it was never read (each read tried twice, as
  // at the start-up).
  void ReadControllers();
  // The records of the controllers the driver counts and that never
  // answered in time yet: a controller that answers late arrives so.
  void ReadMissingControllers();
  bool ControllersMissing() const { return m_fd != -1 && m_DriverControllers > GetNumOfAdapter(); }
  int GetHarnwickfd() const { return m_fd; }
  uint32_t IsValid(char* text);
  void ClearState() { m_State = 0; }
  uint32_t GetState() const { return m_State; }
  static int AscToInt(const char* text, int length);

  // --- Requests (with the descriptor given) ---
  int GetDriverVersion(char* first, char* second);
  uint32_t CheckVersion(int fd);
  int GetNumOfArray(int fd);
  int GetNumOfAdapter(int fd);
  int GetArrays(int fd);
  int GetControllers(int fd);
  int GetDiskBlocks(int fd);
  int GetNumOfDiskBlock(int fd);
  int UpdateArrayStatus(int);
  int GetNotifyData();
  int GetChannelThreshold();
  int PutChannelThreshold(unsigned char value);
  int GetOriginalChannelCount();
  int PutOriginalChannelCount(unsigned char value);
  int PutMaintenanceLength(unsigned char value);
  int GetMaintenanceLength();
  int GetEventCount(unsigned* count);
  int GetEvents(unsigned count, logevent* events);
  int GetDiskSmartStatus(int controller, int channel, int device, int* status);
  int GetCloudbankType(unsigned which, unsigned* first, unsigned* second);
  int GetSmartCheckEnabled(int& value);
  int SetSmartCheckEnable(int value);
  int GetEnclosure(int number, tagENCLOSUREINFO* info);
  int CreateArray(const char* name, unsigned raid, const unsigned char* blocks, unsigned count,
                  unsigned short blockSize, unsigned char option);
  int DeleteArray(unsigned array);
  int SetSyncRate(int controller, int channel, int device, unsigned char rate);
  int GetSyncRate(int controller, int channel, int device);
  int SetRebuildRate(int controller, int channel, int device, unsigned char rate);
  int GetRebuildRate(int controller, int channel, int device);
  int SetExpanConvRate(int controller, int channel, int device, unsigned char rate);
  int GetExpanConvRate(int controller, int channel, int device);
  int SetWriteCacheEnabled(int value);
  int GetWriteCacheEnabled(int& value);
  int SetHotSparesEnabled(int value);
  int GetHotSparesEnabled(int& value);
  int SetHotSwapEnabled(int value);
  int GetHotSwapEnabled(int& value);
  int SetAlarmBuzzerEnabled(int value);
  int GetAlarmBuzzerEnabled(int& value);
  int GetReadThreshold();
  int GetWriteThreshold();
  int SetReadThreshold(unsigned value);
  int SetWriteThreshold(unsigned value);
  int GetSubmitChannelThreshold();
  int SetSubmitChannelThreshold(unsigned value);
  int GetWriteMode();
  int SetWriteMode(unsigned value);
  int RenameArray(unsigned array, const unsigned char* name);
  int CheckBatteryBackModule();
  int CheckBatteryPack();
  int GetChargeStatus();
  int GetChargeCycle();
  int GetBatteryTemperature();
  int GetBatteryVoltage();
  int ClearLog();
  int GetDimmSize(unsigned module);
  int CheckBusy();
  int ResetHDInfo();
  int IdentifyDiskLED(unsigned char disk, unsigned char on);
  int GetHardwareType();
  int ReadErrorLogPage(unsigned page, void* out);
  int SetHardDiskWriteCache(unsigned enable);

  // --- Long operations (run on the caller's thread) ---
  int RebuildArray(unsigned array, unsigned disk, unsigned options);
  int CheckIntegrity(unsigned array, unsigned options);
  uint32_t ExpanConv(unsigned array, unsigned raid, const unsigned short* disks, unsigned count,
                     unsigned short blockSize, unsigned options);

  // --- Caches ---
  int GetNumOfArray() const;
  int GetNumOfAdapter() const;
  int GetNumOfDiskBlock() const;
  int GetArrayId(int* ids) const;
  unsigned MapToPhysArray(unsigned a) const { return a; }
  int GetArrayStatus(unsigned array, _tagArrayStatus* status) const;
  int GetArray(unsigned array, tagARRAYINFO* info) const;
  const qt7drv::ArrayRecord* ArrayRecord(unsigned array) const;
  int GetController(unsigned controller, tagCONTROLLERINFO* info) const;
  const qt7drv::ControllerRecord* ControllerRecord(unsigned controller) const;
  int GetChannel(unsigned channelIndex, tagCHANNELINFO* info) const;
  int GetDiskBlock(unsigned controller, unsigned channel, unsigned device, tagDISKBLOCKINFO* info) const;
  int GetDiskBlock(unsigned index, tagDISKBLOCKINFO* info) const;
  int GetDiskBlock(unsigned array, unsigned member, tagDISKBLOCKINFO* info) const;
  const qt7drv::DiskBlock& DiskBlockRecord(unsigned index) const { return m_Blocks[index < 17 ? index : 16]; }
  const char* GetArrayString(unsigned array);
  const char* GetDiskBlockString(unsigned index);
  static char* TemperatureStr(int reading);
  static char* FanStatusStr(int speed);
  static void SwapEndianStr(char* text, unsigned length);
  int CheckError();
  int UpdateHarnwickInfo();
  int HasNewEvents(logevent* events, unsigned* count);
  int GetErrorString(logevent* event, unsigned* level, char* text, long* time, unsigned* arrayId, unsigned* diskId,
                     char* title, unsigned* titleCode);
  int SetSignalHandler(struct sigaction* action);
  int HasError() const { return m_Error; }
  void GetLastNotifyData(_tagHarnwickNotification* out) const { *out = m_Notify; }
  uint32_t Flags() const { return m_Flags; }
  // Whether the last request sent through Control failed, and whether each
  // table has been read at least once: a value the driver never gave is no
  // answer, and a failed request leaves the last answer in place.
  void BeginRequest() { m_Failed = m_NoDevice = false; }
  bool RequestFailed() const { return m_Failed; }
  // Whether the last failed request was the driver's answer that the disk
  // it names is not there, rather than a request that went unanswered.
  bool NoSuchDevice() const { return m_NoDevice; }
  bool StatusRead() const { return m_StatusRead; }
  bool ArraysRead() const { return m_NumArrays >= 0; }
  bool ControllersRead() const { return m_NumControllers >= 0; }
  bool DiskBlocksRead() const { return m_NumBlocks >= 0; }
  // The plug-in's start (command 1): a read that fails then (the device not
  // opened, a query not answered) is asked again a few times with a short
  // pause before it is given up, so that one failed call does not cost the
  // whole controller. Commands that change the controller are never repeated.
  void BeginStart();
  void EndStart() { m_Starting = false; }
  bool Starting() const { return m_Starting; }
  // Whether the last open found no driver line at all: no controller to wait for.
  bool DriverAbsent() const { return m_Absent; }

 private:
  int Control(unsigned long code, void* frame);
  // The controller a request is addressed to, -1 for the driver's own tables.
  int AddressedController(unsigned long code, const void* frame) const;
  // A request sent on fd; a read that fails at the start is asked again.
  int Ask(int fd, unsigned long code, void* frame);
  int TryOpen();
  // Whether a read that failed (with err) for the tries-th time is asked again.
  bool AskAgain(int tries, int err);
  int SettingPairGet(unsigned long code, int& value);
  int SettingPairSet(unsigned long code, int value);
  int RateSet(unsigned long code, int controller, int channel, int device, unsigned char rate);
  int RateGet(unsigned long code, int controller, int channel, int device);
  int WordGet(unsigned long code, int noDevice);
  int WordSet(unsigned long code, unsigned value, int noDevice);
  int BytePairGet(unsigned long code);
  int BytePairPut(unsigned long code, unsigned char value);
  void FillDiskBlock(unsigned controller, unsigned channel, unsigned device, const qt7drv::DiskBlock& blk,
                     int blockIndex, tagDISKBLOCKINFO* info) const;

  int m_Index;
  int m_fd = -1;
  uint32_t m_State = 0;
  uint32_t m_Flags = 0;
  int m_LongOperation = 1;
  int m_Constructed = 0;
  int m_Error = 0;
  int m_LastProgress = 0;
  int m_LastTaskArray = -1;
  int m_LastTaskStatus = 0;
  _tagArrayStatus m_Status[qt7drv::kMaxArrays];
  qt7drv::StatusEntry m_RawStatus[qt7drv::kMaxArrays];
  qt7drv::ArrayRecord m_Arrays[qt7drv::kMaxArrays];
  int m_NumArrays = -1;
  qt7drv::ControllerRecord m_Controllers[2];
  int m_NumControllers = -1;
  int m_DriverControllers = 0;            // the driver's count at the last read of the records
  bool m_RecordRead[2] = {false, false};  // each record's last answer was complete
  qt7drv::DiskBlock m_Blocks[17];
  qt7drv::DiskBlock m_PrevBlocks[16];
  int m_NumBlocks = -1;
  _tagHarnwickNotification m_Notify = {0, 0, 0};
  bool m_Failed = false;
  bool m_NoDevice = false;
  bool m_StatusRead = false;
  bool m_Absent = false;
  bool m_Starting = false;
  bool m_Loading = false;  // built as the library loads
  // A read of this start failed all its tries: the controller is not
  // answering, and the next reads are asked once until one is answered.
  bool m_StartSilent = false;
  int m_StartPauses = 0;  // pauses this start may still take
  char m_ArrayText[128];
  char m_DiskText[128];
};

// The two controller objects, built when the library is loaded, and the one in use.
QT7_API extern Harnwick hws[2];
QT7_API extern Harnwick* theHarnwick;

// The API functions refresh the controller objects' cached driver state as
// they read it, so concurrent callers (host readers, the event worker) take
// this in turn. Recursive: API functions call one another.
QT7_API std::recursive_mutex& RaApiMutex();

// Begin and end the plug-in's start on both controller objects, under the
// API's lock (Harnwick::BeginStart).
void BeginStartReads();
void EndStartReads();

// The shared event ring's set-up and its semaphore (0 or -1 each).
QT7_API int install_ipc();
QT7_API void remove_ipc();
QT7_API int semrequest(int sem);
QT7_API int semrelease(int sem);

}  // namespace NAMESPACE_piYQT7
