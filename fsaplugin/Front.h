// The storage-library plug-in front: the legacy plug-in object over the
// library interface. It keeps a snapshot of plain records (FrontRecords.h)
// made from the library's object tree at start-up and on every rescan, and
// answers the slots from it. A read/write lock guards the snapshot: queries
// take the read side, the poll the write side only to put a new snapshot
// in. A second one keeps operations and the poll's library work apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "FrontProfile.h"
#include "FrontRecords.h"
#include "Rivlib.h"
#include "quor/IQUORAPI.h"
#include "tlx/misc.h"
#include "tlx/module.h"
#include "tlx/threading.h"
#include "tlx/trace.h"

class Adapter;
class HardDrive;
class LogicalDrive;

#define RIVFRONT_EXPORT __attribute__((visibility("default")))

extern "C" {
RIVFRONT_EXPORT int createInterface(QUORPLUGIN::IQUORAPI** out);
RIVFRONT_EXPORT void releaseInterface(QUORPLUGIN::IQUORAPI** in);
RIVFRONT_EXPORT void stopInterface(QUORPLUGIN::IQUORAPI** in);
// Protected: every legacy plug-in exports one, and the front's must stay its
// own when a library loaded earlier in the process exports the same name.
__attribute__((visibility("protected"))) extern const char VersionInfo[];
RIVFRONT_EXPORT void myHeapCheck();
RIVFRONT_EXPORT void myDummyHeapFunc();
}
RIVFRONT_EXPORT extern TLX::Misc::CModuleInfo RIVFRONT_MODULE_INFO;

namespace RIVFRONT_NAMESPACE {

extern const char* const SRC_MODULE;
extern const char* const SRC_CHANNEL;
extern const char* const SRC_HELPER;
extern const char* const SRC_CONFIG_READER;

// An operation started through the front whose outcome the next task
// evaluation or poll reports. Type 1, 2: logical drive; 3, 4: physical drive
// offline, online; 5: adapter rescan.
struct CAction {
  uint32_t Type = 0;
  uint32_t AdapterID = 0;
  uint32_t ChannelID = 0;
  uint32_t DeviceID = 0;
  uint32_t LogicalDriveID = 0;
};

struct CAlarm {
  uint32_t AdapterID = 0;
  bool Enabled = false;
};

// Current time in milliseconds since 1970 (through the OS seam's clock).
uint64_t Now_Lx();
// Block count rounded down to the size classes of the front.
uint32_t HR_CoerceSize(uint32_t blocks);
// Source without leading white space and without trailing white space or NULs.
void Trim(const char* source, Text& destination);
uint32_t ConvertToUINT32(const char* text);
int32_t ConvertToINT32(const char* text);
bool ConvertToBOOL(const char* text);

// Usable blocks of a drive of total blocks: the total less the drive's data
// chunks that start at 0 or beyond their length. Returns 0.
int ConfigurableSize(const CHardDrive* drive, int64_t total, int64_t& usable);

namespace RivlibInterface {
bool Initialize(TLX::Misc::CDynamicLib_Lx& library);
}

class IQUORAPI_IMPL : public QUORPLUGIN::IQUORAPI {
 public:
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

  // Start-up and the library.
  Rivlib* getRivlibSDK();
  void deleteRivlibSDK();
  int getRivlibSystem();
  // Controllers of the library's current tree.
  unsigned long ShownControllers() const;
  // Reads of the configuration and count at start-up before a failed one is
  // given up, and the pause between two.
  static constexpr int kStartReads = 3;
  static constexpr unsigned kStartRereadPauseMs = 200;
  // What the start waits in all for one controller's answers that were
  // not prompt (rivgate::WaitBudget): prompt ones cost it nothing, however
  // many a big system's read makes.
  static constexpr int64_t kStartWaitMs = 1000;
  // The library's answer when its root could not be made.
  static constexpr int kNoRoot = -11;
  // The library's answer to the last configuration read.
  Ret m_SystemRead{0};
  int getAdapterObject(unsigned adapterID);

  // Scans.
  int ScanSystem(CRivlib** snapshot);
  // What ScanSystem's id probes of one controller find, in probe order: for
  // each channel id below MaximumChannels and device id up to DeviceIdCount,
  // the hard drive FindPhysicalDevice answers; for each logical-drive id below
  // MaxLogicalDrives, the logical drive FindLogicalDrive answers. Built from
  // the records, not by probing every id.
  struct ProbedDrive {
    uint32_t channelID;
    uint32_t deviceID;
    CHardDrive* drive;
  };
  static std::vector<ProbedDrive> ProbedHardDrives(const CController& controller);
  static std::vector<CLogicalDrive*> ProbedLogicalDrives(const CController& controller);
  int ScanEvents(unsigned adapterID, unsigned lastEvent, VCWrap::TVector<CEvent>& events);
  int ScanTasks(unsigned adapterID, VCWrap::TVector<CTask>& tasks);
  int ScanDiskTasksProgress(unsigned adapterID, unsigned channelID, unsigned deviceID, VCWrap::TVector<CTask>& tasks);
  int ScanLogicalTasksProgress(unsigned adapterID, unsigned logicalDriveID, VCWrap::TVector<CTask>& tasks);
  int FindTaskID(unsigned adapterID, unsigned channelID, unsigned deviceID, EnumTaskType type, unsigned& id);
  int FindTaskID(unsigned adapterID, unsigned logicalDriveID, EnumTaskType type, unsigned& id);
  int FindTaskProgress(unsigned adapterID, unsigned channelID, unsigned deviceID, EnumTaskType type, unsigned& percent);
  int FindTaskProgress(unsigned adapterID, unsigned logicalDriveID, EnumTaskType type, unsigned& percent);

  // Settings file.
  int GetConfigValue(unsigned controllerID, const TLX::Strings::CStringRef& key, int& value);
  int SetConfigValue(unsigned controllerID, const TLX::Strings::CStringRef& key, int value);

  // Look-ups, tables and defaults.
  static int FindController(CRivlib* snapshot, CController*& controller, unsigned adapterID);
  static int FindChannel(CRivlib* snapshot, CChannel*& channel, unsigned adapterID, unsigned channelID);
  static int FindLogicalDrive(CRivlib* snapshot, CLogicalDrive*& drive, unsigned adapterID, unsigned logicalDriveID);
  static int FindPhysicalDevice(CRivlib* snapshot, void*& record, unsigned& kind, unsigned adapterID,
                                unsigned channelID, unsigned deviceID);
  static int FindPhysicalDevice(CRivlib* snapshot, void*& record, unsigned& kind, unsigned adapterID,
                                unsigned channelID, unsigned scsiID, unsigned lun);
  // A slot's look-ups: 0, or the slot's answer after its "LEAVE slot -> ..."
  // trace under source. CheckSlotAdapter needs no lock; FindSlotTarget finds,
  // in the snapshot read under the caller's lock, the controller when
  // controller is given and the logical drive when drive is given.
  int CheckSlotAdapter(const char* source, const char* slot, unsigned adapterID);
  int FindSlotTarget(const char* source, const char* slot, unsigned adapterID, CController** controller,
                     unsigned logicalDriveID = 0, CLogicalDrive** drive = nullptr);
  static int A2MStripeSize(unsigned legacy, EnumStripeSize& size);
  static int A2MRaidLevel(unsigned legacy, EnumRaidLevel& level);
  int GetAlarm(unsigned adapterID, bool& enabled);
  int SetAlarm(unsigned adapterID, bool enabled);
  // On the snapshot given, m_Rivlib when none: a rescan completes its new
  // snapshot before it is put in.
  int GetAdditionalControllerSettings(CRivlib* snapshot = nullptr);
  int SetupDefaults(CRivlib* snapshot = nullptr);

  // Pending actions and task changes.
  bool IsAction(const CAction& action);
  void AddAction(const CAction& action);
  bool DeleteAction(const CAction& action);
  bool InList(const QUORPLUGIN::CEventInfo& event);
  // `read`, when given: the controllers whose tasks were read (the others
  // keep the ones they had).
  int GatherAllTasks(bool& complete, VCWrap::TVector<CTask>& tasks, CRivlib* snapshot = nullptr,
                     std::vector<uint32_t>* read = nullptr);
  // `read`: as GatherAllTasks gave it (null: every controller of the snapshot).
  int EvaluateTaskChanges(bool complete, VCWrap::TVector<CTask>& tasks, CRivlib* snapshot = nullptr,
                          const std::vector<uint32_t>* read = nullptr);
  // The tasks of the start-up read, as what the polls tell news against.
  void TakeTaskBaseline(CRivlib* snapshot);
  int HandleTaskChanges(CRivlib* snapshot = nullptr);

  // Polling, change detection and events.
  void InternalForceScan(unsigned adapter);
  int CheckEvent(bool& relevant, CEvent& event);
  int CheckContainerEvent(bool& relevant, CEvent& event);
  int CheckEnclosureEvent(bool& relevant, CEvent& event);
  int CheckSmartEvent(bool& relevant, CEvent& event);
  int CheckDiskSetEvent(bool& relevant, CEvent& event);
  int HandleMiscEvents(CEvent& event);
  int HandleDataChanges(CRivlib* current);
  void BaseOnStartup(CRivlib* snapshot);
  // Marks the adapters the snapshot holds as seen; the caller holds the
  // write side of m_Lock (or, at start-up, needs none).
  void MarkSeenAdapters(const CRivlib* snapshot);
  int HandleControllerChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev);
  int HandleChannelChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev);
  int HandleHardDriveChanges(CChannel* prev, CChannel* cur, QUORPLUGIN::CEventInfo& ev);
  int HandleEnclosureChanges(CChannel* prev, CChannel* cur, QUORPLUGIN::CEventInfo& ev);
  int HandleLogicalDriveChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev);
  int HandleHotspareChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev);

  // What the information operations read of the library's tree (an
  // adapter's battery for 5021 and 5022, a SAF-TE enclosure's temperatures
  // for 7022 to 7031), taken from the tree a snapshot is made of and put in
  // with it: a host's read of them then waits for no poll.
  struct CBatteryInfo {
    uint32_t AdapterID = 0;
    bool Qmt = false;
    int32_t RemainingCapacity = 0;
    int32_t CurrentDraw = 0;
  };
  struct CSafteInfo {
    uint32_t AdapterID = 0, ChannelID = 0, ScsiID = 0;
    bool Status = false;
    uint8_t Temperature[32] = {};
  };
  struct CTreeReadings {
    std::vector<CBatteryInfo> Batteries;
    std::vector<CSafteInfo> Enclosures;
  };
  // From m_System, for the controllers and SAF-TE enclosures of snapshot.
  CTreeReadings ReadTreeReadings(const CRivlib* snapshot);

  // Adapter settings and operations.
  int InternalAdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& property);
  int ComputeSize(CLogicalDrive* drive, long long& a, long long& b);
  int InternalLogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& property);
  int DeleteAllArrays(::address at);
  // Returns false when a deletion of the walk failed.
  bool findChildren(RaidObject* node, const char* purpose, ::address& at);
  bool deleteSpares(RaidObject* drive);
  bool deleteLogicalDrives(RaidObject* drive);
  // Library-tree searches: the result is the caller's own (null when none).
  static RaidObject* findAdapter(RaidObject* node, const Addr& at);
  static RaidObject* findLogicalDrive(RaidObject* node, const Addr& at);
  static RaidObject* findPhysicalDrive(RaidObject* node, const Addr& at);
  static RaidObject* findEnclosure(RaidObject* node, const Addr& at);
  bool logDriveHasTasks(System* system, LogicalDrive* drive);
  bool hardDriveHasTasks(System* system, HardDrive* drive);

  // Logical-drive creation and deletion.
  int InternalCreateLogicalDrive(unsigned adapterIndex, QUORPLUGIN::CLogicalDriveCreationInfoEx& request);
  int addChunk(System* system, Adapter* adapter, int channel, int device, unsigned long long size, unsigned long group,
               LogicalDriveSpec* spec);
  int addChunk4Morph(System* system, Adapter* adapter, int channel, int device, unsigned long long start,
                     unsigned long long count, unsigned long group, LogicalDriveSpec* spec);
  int createRaidVolume(System* system, Addr* at, LogicalDriveSpec* spec);
  int InternalDeleteLogicalDrive(Addr at);

  // Members, in the plug-in's order.
  TLX::Misc::CDynamicLib_Lx m_DynLib;
  uint32_t m_AdapterCount = 0;
  // Adapter ids that a snapshot has held: a counted adapter missing from the
  // snapshot that was never read is one that has not answered yet, not one
  // that is gone.
  std::vector<bool> m_SeenAdapters;
  uint32_t m_LastEvent = 0;
  TLX::Threading::Native_OS::CRdWrtLock m_Lock;
  // The library's side: what reaches the library or its object tree takes
  // it, the slots' calls the read side and the poll (reading events,
  // rebuilding the tree, asking for tasks) the write side; always before
  // m_Lock. So an operation never runs beside a rescan, as before, while a
  // read of the snapshot waits only for the moment a rescan puts in its
  // new snapshot, never for the controllers it asks.
  TLX::Threading::Native_OS::CRdWrtLock m_LibLock;
  uint32_t m_BatteryStableCount = 0;
  uint32_t m_BatteryLastStatus = 0;
  uint32_t m_BatteryWatchDone = 0;
  uint32_t m_BatteryStatus5Seen = 0;
  CRivlib* m_Rivlib = nullptr;
  CRivlib* m_PrevRivlib = nullptr;
  // Copy of the start-up snapshot, which the host's first tree was read
  // from; the first completed rescan tells its changes against it.
  CRivlib* m_StartRivlib = nullptr;
  RIVFRONT_HOLDER* m_RivlibSDK = nullptr;
  Rivlib* m_Lib = nullptr;
  System* m_System = nullptr;
  Adapter* m_Adapter = nullptr;
  VCWrap::TVector<QUORPLUGIN::CEventInfo> m_Events;
  VCWrap::TVector<CTask> m_Tasks;
  bool m_FirstTaskScan = true;
  // Controllers whose tasks have been read once: m_Tasks holds theirs as the
  // baseline of what is new. Another takes its first list read as its own.
  std::vector<uint32_t> m_TaskBaselines;
  int32_t m_RescanCountdown = 0;
  int32_t m_ForcedRescans = 0;
  int32_t m_FirstPolledAdapter = -1;
  VCWrap::TVector<CAlarm> m_Alarms;
  VCWrap::TVector<::address> m_IdentifyList;
  RaidObject* m_Found = nullptr;
  VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo> m_AdapterIDs;
  VCWrap::TVector<CAction> m_Actions;
  // Creation requests waiting for a commit or cancel, in arrival order.
  VCWrap::TVector<QUORPLUGIN::CLogicalDriveCreationInfoEx> m_PendingCreations;
  // Of the tree the current snapshot was made of; under m_Lock.
  CTreeReadings m_TreeReadings;
  // Guards what slots holding only the read side of m_Lock change: the
  // actions, the event queue, the identify list, the pending creations, the
  // library drives' free-space lists, and the snapshot words
  // AlarmState, CheckMode, InitMode, TaskRate, TaskPercent, CoercedBlocks.
  std::recursive_mutex m_ListLock;
};

}  // namespace RIVFRONT_NAMESPACE
