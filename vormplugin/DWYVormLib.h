// The Vorm legacy plug-in: IQUORAPI over the Vorm vendor library
// (libvormlib.so), the spy server and the MPT control device. One object
// keeps the snapshot of every Vorm adapter; six read/write locks guard it:
// m_LibLock (inside m_API, one vendor call each), m_SnapshotLock (snapshot
// lists and found events; re-entrant for readers while a writer waits),
// m_SaveLock, m_OperationEventsLock, m_RebootLock and m_PollRequestLock.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DWYVormLibRecords.h"
#include "VormLibInterface.h"
#include "quor/IQUORAPI.h"
#include "tlx/module.h"
#include "tlx/threading.h"

#define VORM_EXPORT __attribute__((visibility("default")))

namespace NAMESPACE_DWYVormLib {

// Module information, exported: built at load, destroyed in reverse order.
namespace NLS {
extern VORM_EXPORT TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile;
}
extern VORM_EXPORT const TLX::Misc::CErrorMsg ErrorMsgList[];
extern VORM_EXPORT TLX::Misc::CModuleInfo TLX_MODULE_INFO_DWYVormLib;

// 1 when "/etc/vmware-release" existed at start-up.
extern int gOS;

// Trace sources.
extern const char* const SRC_MODULE;
extern const char* const SRC_ADAPTER;
extern const char* const SRC_CHANNEL;
extern const char* const SRC_PHYSICALDRIVE;
extern const char* const SRC_LOGICALDRIVE;
extern const char* const SRC_HELPER;

// Settings-file failure.
constexpr int PE_SETTINGS = 15;
// How long a host read waits for a vendor call before it takes the call's
// last answer.
constexpr int64_t kHostReadWaitMs = 500;

// Controller model table.
const char* GetControllerName(unsigned controllerType);
uint32_t GetCapabilities(unsigned controllerType);

// Settings file location: "bin" beside the process folder, DWYVormLib.ini;
// empty when the process path is unknown.
std::string ConfigPath();
// Next due time (ms of the toolkit clock) of a daily check at the schedule
// text's hour and minute, seen from `now`; 0 for no valid schedule.
uint64_t ScheduleTime(const std::string& text, uint64_t now);
// The NVRAM log file name with ".xml" appended unless it already ends so.
std::string NVRAMLogName(const std::string& name);

// Configuration image accessors; counts held to the image's records
// (40 logical drives, 8 spans, 32 members per span).
unsigned ConfigLogicalDrives(const vormlib::BrevixArrayNew& c);
unsigned ConfigSpans(const vormlib::BrevixArrayNew& c, unsigned n);
unsigned ConfigMembers(const vormlib::BrevixArrayNew& c, unsigned n);
uint8_t ConfigLdByte(const vormlib::BrevixArrayNew& c, unsigned n, unsigned byte);
uint32_t ConfigSpanBlocks(const vormlib::BrevixArrayNew& c, unsigned n, unsigned span);
void ConfigMember(const vormlib::BrevixArrayNew& c, unsigned n, unsigned span, unsigned member, unsigned& channel,
                  unsigned& target);
// "month/day/year" of a battery's day count (day 0 = 31 March 1970).
std::string BatteryDate(unsigned days);
// "/dev/sd" name of an operating-system disk index; empty for none.
std::string DeviceName(int index);
// A SATA drive's name split into vendor and model fields (the scan's Split).
void SplitDriveName(vormlib::PhysicalDriveInfoRecord& r);

class IQUORAPI_IMPL : public QUORPLUGIN::IQUORAPI {
 public:
  // Object kinds of the slots' common frame.
  enum FrameObject { FRAME_ADAPTER, FRAME_CHANNEL, FRAME_DRIVE, FRAME_LOGICAL };

  IQUORAPI_IMPL();
  ~IQUORAPI_IMPL() override;

  int ProviderGetInfo(QUORPLUGIN::CProviderInfo& info) override;
  int ProviderSetAdapterIDs(VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo>& ids) override;

  int AdapterGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& params) override;
  int AdapterGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int AdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int AdapterSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo& id,
                                  QUORPLUGIN::CLogicalDriveCreationInfoEx& info) override;
  int AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterPoll(QUORPLUGIN::CIdentificationInfo& id, unsigned int& count) override;
  int AdapterGetEvents(QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) override;
  int AdapterGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int AdapterExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int AdapterGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                            VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int AdapterExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                      VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int AdapterExecutePassThroughCommand(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CSRB& srb) override;
  int AdapterCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  int ChannelGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& params) override;
  int ChannelGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int ChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int ChannelSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int ChannelGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int ChannelExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int ChannelGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                            VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int ChannelExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                      VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int ChannelCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int ChannelCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  int PhysicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                 QUORPLUGIN::CPhysicalDriveParameters& params) override;
  int PhysicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                 VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int PhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int PhysicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                 VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int PhysicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                 VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int PhysicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int PhysicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                  VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int PhysicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                            VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int PhysicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int PhysicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  int LogicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                QUORPLUGIN::CLogicalDriveParameters& params) override;
  int LogicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int LogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int LogicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int LogicalDriveGetConfiguration(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveInfo& info) override;
  int LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                 VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo& info) override;
  int LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  // Settings file (per adapter: "ReadAhead", "WriteCache", "SystemAlarm").
  int GetConfigValue(unsigned adapter, const char* key, int& value);
  int SetConfigValue(unsigned adapter, const char* key, int value);
  int GetAbsolutePath(const std::string& name, std::string& path);

  // Value conversions.
  int A2MRaidLevelVormLib(unsigned level, unsigned& out);
  int A2MRaidLevelTalk2Spy(unsigned level, unsigned& out);
  int A2MStripeSizeVormLib(unsigned size, unsigned& out);
  int A2MStripeSizeTalk2Spy(unsigned size, unsigned& out);
  int ProgressVormLib(int adapter, int channel, int target, int unused, uint64_t start, uint64_t length, int kind,
                      unsigned& percent);
  int TranslateVersion(std::string& text);

  // Physical-drive scan helpers.
  unsigned IME_CoerceSize(unsigned size);
  int Trim(char* text, unsigned length);

  // System scan (bScan true: build records; false: refresh them).
  int ScanSystem(std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                 std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives, bool bScan);
  int ScanAdapter(unsigned a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                  std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                  std::vector<CSaveDsk>& saved, bool bScan, const AdapterInfo* last = nullptr,
                  const std::vector<PhysicalDriveInfo>* lastDrives = nullptr);
  int ScanChannel(unsigned a, unsigned c, const vormlib::ExtendedAdapterInfo& ext,
                  const vormlib::BrevixArrayNew& config, const vormlib::ChanPropNew* props,
                  std::vector<ChannelInfo>& channels, std::vector<PhysicalDriveInfo>& drives, int ccState,
                  bool activity, std::vector<CSaveDsk>& saved, int nvramPosition, bool bScan);
  int ScanPhysicalDrive(unsigned a, unsigned& channel, unsigned& target, unsigned l, uint32_t caps, int ccState,
                        const vormlib::BrevixArrayNew& config, std::vector<PhysicalDriveInfo>& drives,
                        std::vector<CSaveDsk>& saved, bool bScan, bool wait, bool activity, int nvramPosition);
  int ScanLogicalDrive(unsigned a, unsigned n, const vormlib::BrevixArrayNew& config, const vormlib::ArrayInfo& arrays,
                       const vormlib::DriveDistribution& map, std::vector<LogicalDriveInfo>& logicalDrives,
                       std::vector<PhysicalDriveInfo>& drives, bool sata, int ccState, bool bScan);
  static int FindAdapterListIndex(unsigned a, const std::vector<AdapterInfo*>& adapters, size_t& pos);
  static int EraseAdapterListElement(unsigned a, std::vector<AdapterInfo*>& adapters);
  static int EraseAdapter(unsigned a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                          std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives);
  static int FindChannelListIndex(unsigned a, unsigned c, const std::vector<ChannelInfo>& channels, size_t& pos);
  static int FindPhysicalDriveListIndex(unsigned a, unsigned c, unsigned t, unsigned l,
                                        const std::vector<PhysicalDriveInfo>& drives, size_t& pos);
  static int FindLogicalDriveListIndex(unsigned a, unsigned n, const std::vector<LogicalDriveInfo>& lds, size_t& pos);

  // Working copies of one adapter, and their merge back into the snapshot.
  // With `into`, the adapter's copy is made in that record (the caller's,
  // put first in `adapters` but not owned by it) instead of a new one.
  int SelectAdapter(int a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                    std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                    AdapterInfo* into = nullptr);
  int MergeAdapter(int a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                   std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                   const std::vector<AdapterInfo*>& workAdapters, const std::vector<ChannelInfo>& workChannels,
                   const std::vector<PhysicalDriveInfo>& workDrives,
                   const std::vector<LogicalDriveInfo>& workLogicalDrives);

  // Drive state, activity and size; logical-drive and adapter activity.
  // ComputeStatus: 0, or 3 when the test unit ready got no answer and would
  // have decided the state (`state` is then kept, or, when 0, set as for a
  // drive that is not ready).
  int ComputeStatus(unsigned adapter, unsigned capabilities, unsigned channel, unsigned bus, unsigned target,
                    unsigned unit, const vormlib::BrevixArrayNew& config, const vormlib::PhysicalDriveInfoRecord& info,
                    unsigned& state, bool busy);
  int ComputeActivity(unsigned adapter, unsigned bus, unsigned unit, const vormlib::ControllerActivityInfo& activity,
                      unsigned& value, int checkSetting);
  int ComputeLogicalDriveActivity(unsigned adapter, unsigned n, const vormlib::BrevixArrayNew& config,
                                  const vormlib::ControllerActivityInfo& activity, unsigned& value, int mode,
                                  const std::vector<PhysicalDriveInfo>& drives);
  int ComputeAdapterActivity(unsigned adapter, const vormlib::ControllerActivityInfo& info,
                             std::vector<int32_t>& activities, int ccState, bool patrolRunning,
                             uint8_t& reconstructing);
  int Capacity(int adapter, int channel, int target, int lun, unsigned& sizeMB);

  // Channel, physical-drive and logical-drive settings; the caller holds the
  // snapshot's read side.
  int InternalChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop);
  int InternalPhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop);
  int InternalLogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop);

  // Drive locate: the thread body (lun -1: every member of logical drive
  // `channelOrDrive`); 1 when stopped, 0 when it could not start or a blink
  // failed.
  int LocateDrive(int adapter, int channelOrDrive, int target, int lun);
  // Starts a locate, stopping a running one first; the snapshot's read side
  // is held by the caller. `logicalDrive` -1 for a physical drive.
  void StartLocate(int adapter, int channelOrDrive, int target, int lun, int logicalDrive);
  // Stops the running locate and waits for its thread; false when none was
  // started. Never called with the snapshot's write side held.
  bool StopLocate();
  // A started locate whose thread has not ended yet.
  bool LocateRunning();

  // Operation kind and parameter count of a drive's or logical drive's
  // operation (by id alone; 8 for an adapter not in the snapshot).
  int CheckPhysicalDriveOperation(unsigned adapter, unsigned channel, unsigned target, unsigned lun, unsigned id);
  int GetPhysicalDriveOperationParameterCount(unsigned adapter, unsigned channel, unsigned target, unsigned lun,
                                              unsigned id);
  int CheckLogicalDriveOperation(unsigned adapter, unsigned logicalDrive, unsigned id);
  int GetLogicalDriveOperationParameterCount(unsigned adapter, unsigned logicalDrive, unsigned id);
  // Members of a logical drive whose firmware state is failed (4) or
  // rebuilding (5): {-1, channel, target, 0, -1, ...} each. 8, 11 or 0.
  int FindFailedPhysicalDrives(unsigned adapter, unsigned logicalDrive, std::vector<CSaveObject>& list);
  int FindRebuildingPhysicalDrives(unsigned adapter, unsigned logicalDrive, std::vector<CSaveObject>& list);

  // Drive query helpers.
  int Inquiry(int adapter, int channel, int target, int lun, char* buffer, unsigned& length);
  int TestUnitReady(int adapter, int channel, int target, int lun);
  int HDDRotationalSpeed(int adapter, int channel, int target, int lun, unsigned long long& speed);
  int HDDSerialNumber(int adapter, int channel, int target, int lun, unsigned capabilities, char* buffer,
                      unsigned& length);
  int SpyGetPhysicalDriveID(int adapter, int channel, int& driveId);
  int GetPhysicalReadAhead(int adapter, int channel, int target, int lun, bool& enabled);
  int GetPhysicalWriteCache(int adapter, int channel, int target, int lun, bool& enabled);
  int SetPhysicalWriteCache(int adapter, int channel, int target, int lun, bool enabled);
  int SetPhysicalReadAhead(int adapter, int channel, int target, int lun, bool enabled);

  // One adapter setting; the caller holds the snapshot's read side.
  int InternalAdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop);
  // Adapter operations: class (1 none, 2 basic, 3 advanced) and parameter
  // count of an operation id.
  int CheckAdapterOperation(unsigned adapter, unsigned operation);
  int GetAdapterOperationParameterCount(unsigned adapter, unsigned operation);

  // Logical-drive creation, one request now.
  int InternalCreateLogicalDrive(unsigned adapter, QUORPLUGIN::CLogicalDriveCreationInfoEx& info);
  int InternalCreateLogicalDriveTalk2Spy(unsigned index, QUORPLUGIN::CLogicalDriveCreationInfoEx& info);
  int InternalCreateLogicalDriveVormLib(unsigned index, QUORPLUGIN::CLogicalDriveCreationInfoEx& info);
  size_t PendingCreations() const { return m_PendingCreations.size(); }

  // Event builders of the poll; each appends to `events`. 0 or 1.
  int CreatePhysicalDriveEvent(std::vector<QUORPLUGIN::CEventInfo>& events, int adapter, int channel, int target,
                               int lun, int oldState, int newState);
  int CreateLogicalDriveEventS(QUORPLUGIN::CEventInfo& event, int oldState, int newState);
  int CreateLogicalDriveEventA(std::vector<QUORPLUGIN::CEventInfo>& events, vormlib::BrevixArrayNew& config,
                               unsigned long long time, int adapter, int logicalDrive, int oldActivity, int newActivity,
                               uint8_t& reconstructing, bool& rescan, unsigned capabilities);
  int CreateAdapterEventA(std::vector<QUORPLUGIN::CEventInfo>& events, int adapter, AdapterInfo& info);
  int CreateEnclosureEvent(std::vector<QUORPLUGIN::CEventInfo>& events, int adapter, int channel, int target, int lun,
                           const vormlib::BrevixSafteChannelInfo* oldRecord,
                           const vormlib::BrevixSafteChannelInfo* newRecord);
  // Marks of operations the host asked to abort (tests add them as the
  // drive and logical-drive operations do).
  void AddOperationSave(const CSaveObject& save);
  std::vector<CSaveObject> OperationSaves();
  // The found events waiting for the host (a copy).
  std::vector<QUORPLUGIN::CEventInfo> FoundEvents();

  // NVRAM event log: read (whole or only new entries), texts of one entry,
  // and the log file. `events` receives the events of the entries taken.
  int GetNVRAMLog(unsigned adapter, VormLogData& data, int& lastSequence, bool incremental);
  int ConvertNVRAMAddressToString(const VormLogEntry& entry, int controller, char* text);
  int ConvertNVRAMMessageToString(const VormLogEntry& entry, char* text);
  void WriteNVRAMLogFile(unsigned adapter, int& position, std::vector<CSaveDsk>& saveDsks,
                         std::vector<QUORPLUGIN::CEventInfo>& events);

  // IME error log of the MPT adapters (/dev/mptctl).
  void imeErrorLogInit();
  int ImeErrorLog(const AdapterInfo& adapter, std::vector<QUORPLUGIN::CEventInfo>* events);
  void UpdateImeErrorTable(unsigned char adapter, unsigned char diskId);
  // The adapter's table as the XML text of the advanced operation; 0 or 1.
  int ImeErrorText(unsigned adapter, std::string& text);
  size_t ImeEntries(unsigned adapter);

  // The events settings and operations queued (a copy).
  std::vector<QUORPLUGIN::CEventInfo> OperationEvents();

  // Snapshot access for tests (the caller holds no lock of the plug-in).
  size_t AdapterRecords() const { return m_Adapters.size(); }
  const std::vector<AdapterInfo*>& Adapters() const { return m_Adapters; }
  const std::vector<ChannelInfo>& Channels() const { return m_Channels; }
  const std::vector<PhysicalDriveInfo>& PhysicalDrives() const { return m_PhysicalDrives; }
  const std::vector<LogicalDriveInfo>& LogicalDrives() const { return m_LogicalDrives; }

  // Stops the poll threads and the locate thread; none is cancelled. A poll
  // thread still inside a vendor call after kPollStopWaitMs (an adapter
  // that fails only after its time-out) is left to end on its own: false
  // then, and this object and its library must stay.
  bool StopThreads();
  static constexpr int64_t kPollStopWaitMs = 1000;
  // Poll threads left behind by StopThreads, process-wide: counted when
  // left, and again (-1) when they end; a new object's start waits for them.
  static void CountLeftThread(int delta);
  static void WaitForLeftThreads();

  // Poll thread body for the adapter at that position of m_Adapters; 1.
  int PollAdapter(int adapter);
  // Marks the adapter so that its next poll is not skipped.
  void ForcePoll(int adapter);
  // The queued poll requests (a copy).
  std::vector<QUORPLUGIN::CEventInfo> PollRequests();
  size_t PollThreadCount() const { return m_PollThreads.size(); }

  // Read by tests and the binding's users.
  VormLibInterface& Library() { return m_API; }
  uint64_t NextCheckTime() const { return m_NextCheckTime; }
  const std::string& NVRAMLogFile() const { return m_NVRAMLogFile; }
  TLX::Threading::Native_OS::CRdWrtLock& SnapshotLock() { return m_SnapshotLock; }

 private:
  // Common frame: entry trace, adapter bound, reboot guard, the snapshot's
  // read side (held by `guard` until the slot returns), adapter look-up and
  // the object's bound and look-up. 0 or the refusal (traced).
  int EnterFrame(int object, const char* slot, const QUORPLUGIN::CIdentificationInfo& id,
                 TLX::Threading::CSyncGuard& guard, size_t& adapterPos, bool lookUp);
  int EnterSetFrame(const char* slot, const QUORPLUGIN::CIdentificationInfo& id, TLX::Threading::CSyncGuard& guard);
  void LeaveFrame(int object, const char* slot, int result);
  // The alarm state (1020) from the buzzer record; `systemAlarm` as read
  // under the settings lock.
  bool AlarmSounding(const AdapterInfo& A, int systemAlarm);
  int RawPage(int adapter, uint32_t command, uint32_t sub1, uint32_t sub2, void* data, uint32_t length,
              uint32_t direction);
  // The optional reads of an adapter: each failure has a meaning of its own
  // (defaults, a row left out, no battery), so none makes the adapter
  // unread. Each failed group is a bit of the result of ScanBrevixAdapter and
  // of ScanAdapter's own mask; a rescan after a good read keeps the group's
  // last values (KeepUnread) instead of taking the defaults.
  enum : unsigned {
    kUnreadPci = 1u << 0,
    kUnreadPredictFail = 1u << 1,
    kUnreadCluster = 1u << 2,
    kUnreadBattery = 1u << 3,
    kUnreadMemory = 1u << 4,
    kUnreadRaw56 = 1u << 5,
    kUnreadAlarm = 1u << 6,
    kUnreadPatrol = 1u << 7,
    kUnreadPatrolDelay = 1u << 8,
    kUnreadActivity = 1u << 9,
    kUnreadFastInit = 1u << 10,
    kUnreadInitiator = 1u << 11,
    kUnreadAutoRebuild = 1u << 12,
    kUnreadNewDevice = 1u << 13,
    kUnreadCCState = 1u << 14,
    kUnreadBios = 1u << 15,
    kUnreadStopOnError = 1u << 16,
    kUnreadRaw50 = 1u << 17,
    kUnreadRaw209 = 1u << 18,
    kUnreadRaw65 = 1u << 19,
  };
  unsigned ScanBrevixAdapter(AdapterInfo& A);
  static void KeepUnread(AdapterInfo& A, const AdapterInfo& last, unsigned unread);
  // A rescan after a good read: the drives of adapter `a` scanned from
  // `first` on take the last known values their scan left unread, and a
  // drive of `last` that the scan left out (`leftOut`) is kept as it was.
  static void KeepUnreadDrives(unsigned a, std::vector<PhysicalDriveInfo>& drives, size_t first,
                               const std::vector<PhysicalDriveInfo>& last,
                               const std::vector<std::pair<unsigned, unsigned>>& leftOut);
  void ScanDrivers(AdapterInfo& A);
  // One six-byte (or ten-byte) SCSI command through the pass-through; the
  // 512-byte data area into `data`. 0, 3 or 7; the library's status into
  // `vendorStatus` when given. Not counted as a failed request of the adapter.
  int PassThrough(int adapter, int channel, int target, const uint8_t* cdb, uint8_t cdbLength, uint8_t* data,
                  int* vendorStatus = nullptr);
  // TEST UNIT READY with the library's status: 0 ready; no device or a
  // check condition is the drive's answer (not ready); any other status
  // means the query got no answer.
  int UnitReadyStatus(int adapter, int channel, int target, int lun);
  int SataDriveFlag(const char* name, int adapter, int channel, bool set, bool& value);
  void ReadStartupSettings();
  // Start-up: the stored write-cache and read-ahead settings pushed to the
  // drives of the first `adapters` adapter records.
  void ReapplyDriveSettings(size_t adapters);
  // One poll thread per adapter record.
  void StartPollThreads();
  bool m_SpyTried = false;

  VormLibInterface m_API;
  uint32_t m_AdapterCount;
  uint64_t m_NextCheckTime;
  std::vector<AdapterInfo*> m_Adapters;
  std::vector<ChannelInfo> m_Channels;
  std::vector<PhysicalDriveInfo> m_PhysicalDrives;
  std::vector<LogicalDriveInfo> m_LogicalDrives;
  std::vector<QUORPLUGIN::CEventInfo> m_Events;
  std::vector<QUORPLUGIN::CLogicalDriveCreationInfoEx> m_PendingCreations;
  std::vector<CSaveObject> m_OperationSaves;
  std::vector<CSaveObject> m_DriveSettingSaves;
  std::vector<CSaveObject> m_LogicalDriveSaves;
  TLX::Threading::Native_OS::CRdWrtLock m_SnapshotLock;
  TLX::Threading::Native_OS::CRdWrtLock m_SaveLock;
  std::string m_NVRAMLogFile;
  TLX::Threading::Native_OS::CRdWrtLock m_OperationEventsLock;
  std::vector<QUORPLUGIN::CEventInfo> m_OperationEvents;
  TLX::Threading::Native_OS::CRdWrtLock m_RebootLock;
  bool m_RebootRequired;
  // Read under m_RebootLock: every slot refuses once a change needs a reboot.
  bool RebootRequired();
  // Connects to the spy server again when the connection is gone (a failed
  // connect at start-up, or one the server closed), so that the next scan or
  // poll of a spy-managed adapter can read it.
  void ReconnectSpy();
  int32_t m_LocateAdapter, m_LocateChannel, m_LocateTarget, m_LocateLun, m_LocateLogicalDrive;
  std::vector<CPolledAdapter> m_PolledAdapters;
  std::vector<QUORPLUGIN::CAdapterIDInfo> m_AdapterIDs;
  std::vector<CSystemBuzzer> m_Buzzers;
  TLX::Threading::CEvent m_LocateStop;
  TLX::Threading::CEvent m_PollStop;
  TLX::Threading::Native_OS::CRdWrtLock m_PollRequestLock;
  std::vector<QUORPLUGIN::CEventInfo> m_PollRequests;
  bool m_Started;
  // The snapshot members a setting writes directly (alarm, cache and
  // read-ahead settings), the buzzer lists, and the firmware pages that
  // settings read, change and write back.
  std::mutex m_SettingsMutex;
  std::mutex m_BuzzerMutex;
  std::mutex m_PageMutex;
  std::mutex m_PairPageMutex;
  // Channel, drive and logical-drive slots' shared steps.
  int ChannelSetList(const char* slot, QUORPLUGIN::CIdentificationInfo& id,
                     VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props);
  int ChannelBounds(const char* slot, const QUORPLUGIN::CIdentificationInfo& id, int success);
  int PhysicalDriveSetList(const char* slot, QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props);
  int LogicalDriveSetList(const char* slot, QUORPLUGIN::CIdentificationInfo& id,
                          VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props);
  // The blink loop over a drive list taken beforehand.
  int LocateLoop(int adapter, uint32_t capabilities, int channelOrDrive, int target,
                 std::vector<QUORPLUGIN::CPhysicalDriveInfo> drives);
  // The locate state: the thread, its words (m_LocateAdapter and the rest)
  // and whether its loop still runs. Starts and stops wait for each other.
  std::mutex m_LocateMutex;
  std::mutex m_LocateControl;
  std::thread m_LocateWorker;
  bool m_LocateActive = false;
  // A drive's advanced counters and their refresh time.
  std::mutex m_CountersMutex;
  // Logical drives (adapter, number) a host operation deleted. Until a poll
  // that began after the deletion has ended they wait in m_DeletedPending
  // and the slots still show them: that poll tells of the drive's going,
  // and the host's next rescan must not drop the drive before its event
  // names it. A poll that could not read the controller moves them to
  // m_Deleted: gone for the slots, whatever the snapshot still holds, so a
  // poll that cannot read does not bring them back. A poll that reads the
  // adapter clears its marks.
  std::mutex m_DeletedMutex;
  std::vector<std::pair<unsigned, unsigned>> m_Deleted, m_DeletedPending;
  bool Deleted(unsigned adapter, unsigned logicalDrive);
  // The snapshot drive a frame found (null when it is not there).
  const PhysicalDriveInfo* FrameDrive(const QUORPLUGIN::CIdentificationInfo& id) const;
  // Event 19998: the host refreshes its view of the adapter.
  void QueueRefreshEvent(int adapter);
  // Checks of a drive's spare and rebuild operations; the snapshot's read
  // side is held.
  int SpareGuard(const AdapterInfo& A, const PhysicalDriveInfo& P);
  int RebuildCheck(const AdapterInfo& A, const PhysicalDriveInfo& P, QUORPLUGIN::CIdentificationInfo& id);
  // A logical drive of level 2010 shares the array-table row of `number`.
  bool ArrayHoldsRaid0(const AdapterInfo& A, unsigned number);
  int MemberDrives(unsigned adapter, unsigned logicalDrive, uint8_t state, std::vector<CSaveObject>& list);
  void SaveStops(const std::vector<CSaveObject>& marks);
  // m_Events is changed by the poll and the hand-out, and read by the
  // logical-drive event builder.
  std::mutex m_EventsMutex;
  // The controller records a poll reads again (configuration image, array
  // table, activity), its working copy of the adapter record and the room of
  // its working lists and events: kept from one poll to the next instead of
  // taken afresh (some 80 KB, and a list grown record by record) every poll.
  struct PollBuffers {
    AdapterInfo work;
    vormlib::BrevixArrayNew config;
    vormlib::ArrayInfo arrays;
    vormlib::ControllerActivityInfo activity;
    std::vector<ChannelInfo> channels;
    std::vector<PhysicalDriveInfo> drives;
    std::vector<LogicalDriveInfo> lds;
    std::vector<QUORPLUGIN::CEventInfo> events;
    std::mutex use;
  };
  std::mutex m_PollBuffersMutex;
  std::map<unsigned, std::unique_ptr<PollBuffers>> m_PollBuffers;
  // The adapter poll of one adapter, made on its poll thread (see
  // AdapterPoll): asked for by `wake`, its end told by `ended`.
  struct PollWork {
    std::mutex mu;
    std::condition_variable ended;
    bool running = false;
    int result = 0;
    TLX::Threading::CEvent wake;
  };
  std::vector<std::unique_ptr<PollWork>> m_PollWork;
  int PollOnce(unsigned a, unsigned int& count);
  std::vector<std::thread> m_PollThreads;
  // Which poll threads have ended (1), run (0) or run left behind (2), by
  // adapter position; m_PollSlots gives the position of each of m_PollThreads.
  std::mutex m_PollEndLock;
  std::condition_variable m_PollEnded;
  std::vector<char> m_PollDone;
  std::vector<size_t> m_PollSlots;
  // Poll steps.
  void PollLogicalDrives(unsigned a, AdapterInfo& A, const vormlib::BrevixArrayNew& config,
                         const vormlib::ArrayInfo& arrays, const vormlib::ControllerActivityInfo& activity,
                         std::vector<ChannelInfo>& channels, std::vector<PhysicalDriveInfo>& drives,
                         std::vector<LogicalDriveInfo>& lds, std::vector<QUORPLUGIN::CEventInfo>& events, bool& rescan,
                         uint64_t now);
  void PollPhysicalDrives(unsigned a, AdapterInfo& A, const vormlib::BrevixArrayNew& config,
                          const vormlib::ControllerActivityInfo& activity, int kind,
                          std::vector<PhysicalDriveInfo>& drives, std::vector<QUORPLUGIN::CEventInfo>& events,
                          bool& rescan);
  void PollBattery(unsigned a, AdapterInfo& A, bool first, std::vector<QUORPLUGIN::CEventInfo>& events);
  void PollSpyEvents(unsigned a, AdapterInfo& A, bool first, std::vector<QUORPLUGIN::CEventInfo>& events);
  void RunDailyCheck(unsigned a);
  // Removes the marks of `operation` that match; true when any was there.
  bool TakeOperationSave(int adapter, int channel, int target, int lun, int logicalDrive, int operation);
  void QueueOperationEvent(int id, unsigned adapter);
  std::string NVRAMEntryAttributes(const VormLogEntry& entry, bool withAddress);

  // IME error table: one record per adapter index below 12; entries of 29
  // bytes in a ring of 64.
  struct ImeRecord {
    uint16_t oldest = 0xFFFF, newest = 0xFFFF;
    uint8_t inUse = 0;
    uint8_t reserved[27] = {};
    uint8_t entries[64][29] = {};
    uint8_t position = 0;
    uint16_t counter = 0;
  };
  ImeRecord m_ImeErrorTable[12];
  std::mutex m_ImeMutex;
  // The NVRAM log file is read, changed and replaced by one caller at once.
  std::mutex m_NVRAMFileMutex;
  // The pass-through block of the drive queries, kept for whoever finds it
  // free: a poll sends several, and another thread makes its own.
  std::mutex m_PassThroughMutex;
  std::unique_ptr<VormScsiPassThru> m_PassThroughBlock;
  // The log read of the file writer, kept from call to call (under the mutex
  // above): a poll makes one.
  std::unique_ptr<VormLogData> m_NVRAMLogBuffer;
  // Creation requests wait here between the two phases.
  std::mutex m_PendingMutex;
};

}  // namespace NAMESPACE_DWYVormLib
