// The QS9 legacy plug-in: IQUORAPI over the QS9 RAID API library. One object
// serves every adapter; a slot names its adapter's controller object to the
// library (raSelectAdapter, for the calling thread) before it calls it, and
// addresses that adapter's disks and arrays by their numbers on it. Every
// library call is made under its adapter's lock (LockOf): queries on the
// read side, changes on the write side, the poll and the event fetch only by
// trying the write side. One adapter's calls never wait for another's, so a
// controller that answers late holds up only its own; what the adapters
// share (the event list, pending creations, markers) sits under m_Shared or
// is atomic. A host's read waits for no slow call: see HostRead.
#pragma once

#include <stdint.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "hwio/hwio.h"
#include "qs9api/raidapi.h"
#include "quor/IQUORAPI.h"
#include "tlx/module.h"
#include "tlx/threading.h"
#include "tlxx/configmanager.h"

#define QS9_EXPORT __attribute__((visibility("default")))

namespace NAMESPACE_KestrunRaidAPIQS9 {

// Module information, exported: built at load, destroyed in reverse order.
namespace NLS {
extern QS9_EXPORT TLX::Language_Support::CLanguageSupport::CLngFile m_LngFile;
}
extern QS9_EXPORT const TLX::Misc::CErrorMsg ErrorMsgList[];
extern QS9_EXPORT TLX::Misc::CModuleInfo TLX_MODULE_INFO_KestrunRaidAPIQS9;

// Trace sources.
extern const char* const SRC_MODULE;
extern const char* const SRC_ADAPTER;
extern const char* const SRC_CHANNEL;
extern const char* const SRC_PHYSICALDRIVE;
extern const char* const SRC_LOGICALDRIVE;

// Legacy enabled/disabled choice values and initialisation modes.
constexpr int VAL_ENABLED = 2205;
constexpr int VAL_DISABLED = 2206;
constexpr int VAL_INIT_NORMAL = 2058;
constexpr int VAL_INIT_OTHER = 2183;

// Legacy result code of a busy plug-in lock.
constexpr int PE_LOCK_BUSY = 13;

// Range of the scheduled check interval, in hours.
constexpr int CHECK_INTERVAL_MIN = 4;
constexpr int CHECK_INTERVAL_MAX = 1016;

constexpr int MAX_ARRAYS = 8;  // array numbers the plug-in keeps per adapter
constexpr int MAX_DISKS = 8;
constexpr int MAX_ADAPTERS = 2;  // controller objects of the library

// An array of the plug-in's markers, which hold arrays of every adapter.
inline int ArrayKey(unsigned adapter, int array) { return static_cast<int>(adapter) * MAX_ARRAYS + array; }

struct AdapterInfo {
  raeHardwareType hardwareType = reUnknownType;
  rasControllerInfo controllerInfo = {};
  char driverVersion[512] = {};
  char driverDate[512] = {};
  int32_t diskIds[MAX_DISKS];    // device ids on the adapter: channel * 2 + position
  int32_t arrayIds[MAX_ARRAYS];  // array indices on the adapter
  int32_t diskCount = 0;
  int32_t arrayCount = 0;
  int32_t lastErrorDisk = -1;  // the driver's disk number (adapter * 8 + device id)
  int32_t pciBus = -1;
  int32_t pciDevice = -1;
  int32_t pciFunction = -1;
  int32_t gigaBoundary = VAL_ENABLED;
  int32_t raid5Init = VAL_ENABLED;
  int32_t initMode = VAL_INIT_NORMAL;
  int32_t autoCheck = VAL_DISABLED;
  int32_t checkInterval = CHECK_INTERVAL_MIN;
  uint64_t lastCheck[MAX_ARRAYS] = {};
  uint8_t batteryPresent = 0;
  // The adapter's properties as the last read gave them (readProperties:
  // there was one); a value the driver does not answer keeps its entry.
  bool readProperties = false;
  // The driver answered the version request (with or without texts).
  bool versionRead = false;
  std::vector<QUORPLUGIN::CPropertyInfo> lastProperties;

  AdapterInfo() {
    for (int32_t& d : diskIds) d = -1;
    for (int32_t& a : arrayIds) a = -1;
  }
};

// Settings file (KestrunRaidAPIQS9.ini in "bin" beside the process's folder).
// Path of the file; empty when the process path is unknown.
std::string ConfigPath();
// 0 and the value when the adapter's section (else "DefaultConfig") has the
// key; non-zero when the file cannot be read or has neither section.
int GetConfigValue(unsigned adapter, int sub, const char* key, std::string& value);
// Sets the key in the adapter's section (an empty key removes the section),
// creating the file, section and key as needed. 0 on success; non-zero when
// the file could not be written (traced).
int SetConfigValue(unsigned adapter, int sub, const char* key, const char* value);
// The decimal number at the start of a text (0 when there is none), clamped
// to the check interval's range.
int ParseCheckInterval(const std::string& text);

// Reads an on/off setting (reGET). The library answers some of them with
// success and the output untouched when the driver gave no value, so the
// output starts with a value no answer has: still there, the read failed.
inline raeStatus GetOnOffSetting(raeStatus (*get)(raeAction, BOOL*), BOOL& value) {
  const BOOL unread = 0x5A5A;
  BOOL v = unread;
  raeStatus ret = get(reGET, &v);
  if (ret == reSOK && v == unread) return reSGenericError;
  if (ret == reSOK) value = v;
  return ret;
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

  static const char* GetControllerName(int hardwareType);
  // Vendor and model of a drive's device name into two buffers of `size`
  // characters each (both cleared first); 0.
  static int SplitName(const char* name, char* vendor, char* model, unsigned size);

 private:
  // Rebuilds m_Adapters; 0, 3 or 7. Caller holds the write side.
  int ScanSystem();
  // Reads one adapter into its record; 0, 3 (the adapter keeps the record
  // it had, or none) or 7. Caller holds the write side.
  int ScanAdapter(uint32_t adapter, const TLXX::CPciSnapshot& pci);
  // Reads the adapter's settings file entries and pushes them into the
  // controller. Caller holds the write side.
  void ApplySettings(unsigned adapter, AdapterInfo& info);
  // The driver's version texts into the record; a request that does not
  // come through leaves the texts it had. Caller holds the write side.
  void ReadDriverVersion(AdapterInfo& info);
  // The adapter's record, or null for an adapter number that has none.
  AdapterInfo* Adapter(int32_t adapter);
  bool InList(const std::vector<QUORPLUGIN::CEventInfo>& list, const QUORPLUGIN::CEventInfo& event) const;
  void InternalForceScan(unsigned adapter);
  // A settings or operation event (severity 1 unless given, mode 0, now).
  void QueueEvent(unsigned adapter, int eventId, int severity = 1);
  // One adapter setting; 0, 3, 4 or 6. Caller holds the write side.
  int InternalAdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& property);
  // raDeleteArray of an array of the adapter (selected), with its failure as
  // a legacy code: 27 for a mounted or busy array, 3 otherwise. Caller holds
  // the write side.
  int DeleteArray(unsigned adapter, int array);
  // Drops an array the plug-in deleted from its adapter's record at once:
  // what our own deletion removed is never shown as it was, whether or not
  // the reads after it come through. Caller holds the write side.
  void ForgetArray(unsigned adapter, int array);
  // One pending creation request; 0, 3 or 6. Caller holds the write side.
  int InternalCreateLogicalDrive(unsigned adapter, QUORPLUGIN::CLogicalDriveCreationInfoEx& request);
  // Poll steps; 0 or a legacy failure code. Caller holds the write side.
  // An event of the driver's one queue, told as the event of the adapter
  // whose array or disk it names (else of the polled adapter); refresh
  // collects the lists each adapter must read again.
  int TranslateEvent(unsigned polled, const rasEvent& r, int policy, std::vector<unsigned>& refresh);
  int ScheduledCheck(unsigned adapter, AdapterInfo& info);
  int DetectChanges(unsigned adapter, AdapterInfo& info);
  // Address checks of the channel, physical-drive and logical-drive slots.
  int CheckChannel(const QUORPLUGIN::CIdentificationInfo& id, const char* slot);
  int CheckPhysicalDrive(const QUORPLUGIN::CIdentificationInfo& id, const char* slot, bool needDisk);
  int CheckLogicalDrive(const QUORPLUGIN::CIdentificationInfo& id, const char* slot, bool needArray);
  // Logical-drive steps; callers hold the write side.
  int InternalLogicalDriveSetProperty(const QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop);
  int ExecuteRebuild(const QUORPLUGIN::CIdentificationInfo& id, int operation);

  // The read slots' bodies, which take the adapter's lock as SlotLock does.
  int AdapterGetAdvancedOperationParametersNow(QUORPLUGIN::CIdentificationInfo& id,
                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int AdapterExecuteAdvancedOperationNow(QUORPLUGIN::CIdentificationInfo& id,
                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int AdapterCheckOperationNow(QUORPLUGIN::CIdentificationInfo& id);
  int ChannelGetAdvancedOperationParametersNow(QUORPLUGIN::CIdentificationInfo& id,
                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int LogicalDriveGetAdvancedOperationParametersNow(QUORPLUGIN::CIdentificationInfo& id,
                                                    VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int LogicalDriveExecuteAdvancedOperationNow(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int LogicalDriveCheckOperationGroupNow(QUORPLUGIN::CIdentificationInfo& id);
  int LogicalDriveCheckOperationNow(QUORPLUGIN::CIdentificationInfo& id);
  int PhysicalDriveGetAdvancedOperationParametersNow(QUORPLUGIN::CIdentificationInfo& id,
                                                     VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int AdapterGetParametersNow(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& out);
  int AdapterGetPropertiesNow(QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int AdapterGetOperationsNow(QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::COperationInfo>& out);
  int ChannelGetParametersNow(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& out);
  int ChannelGetPropertiesNow(QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int ChannelGetOperationsNow(QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::COperationInfo>& out);
  int PhysicalDriveGetParametersNow(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPhysicalDriveParameters& out);
  int PhysicalDriveGetPropertiesNow(QUORPLUGIN::CIdentificationInfo& id,
                                    VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int PhysicalDriveGetOperationsNow(QUORPLUGIN::CIdentificationInfo& id,
                                    VCWrap::TVector<QUORPLUGIN::COperationInfo>& out);
  int LogicalDriveGetParametersNow(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveParameters& out);
  int LogicalDriveGetPropertiesNow(QUORPLUGIN::CIdentificationInfo& id,
                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out);
  int LogicalDriveGetOperationsNow(QUORPLUGIN::CIdentificationInfo& id,
                                   VCWrap::TVector<QUORPLUGIN::COperationInfo>& out);
  int LogicalDriveGetConfigurationNow(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveInfo& out);
  enum EReadSlot {
    kSlotAdapterGetParameters,
    kSlotAdapterGetProperties,
    kSlotAdapterGetOperations,
    kSlotChannelGetParameters,
    kSlotChannelGetProperties,
    kSlotChannelGetOperations,
    kSlotPhysicalDriveGetParameters,
    kSlotPhysicalDriveGetProperties,
    kSlotPhysicalDriveGetOperations,
    kSlotLogicalDriveGetParameters,
    kSlotLogicalDriveGetProperties,
    kSlotLogicalDriveGetOperations,
    kSlotLogicalDriveGetConfiguration,
    kSlotAdapterGetAdvancedOperationParameters,
    kSlotAdapterExecuteAdvancedOperation,
    kSlotAdapterCheckOperation,
    kSlotChannelGetAdvancedOperationParameters,
    kSlotLogicalDriveGetAdvancedOperationParameters,
    kSlotLogicalDriveExecuteAdvancedOperation,
    kSlotLogicalDriveCheckOperationGroup,
    kSlotLogicalDriveCheckOperation,
    kSlotPhysicalDriveGetAdvancedOperationParameters,
  };
  // A read slot: on the thread that polls (the host's worker, which reads
  // for its rescans) and before any poll, as it comes; on any other (the
  // host's reads) only when the adapter's lock is free at once, else from
  // that slot's last answer for the object, or after a short wait for the
  // lock when there is none; from that answer too when the library's call
  // was late or its controller silent. Every answer is kept for that.
  template <typename Out, typename Body>
  int HostRead(EReadSlot slot, QUORPLUGIN::CIdentificationInfo& id, Out& out, Body body);
  // Takes the adapter's lock on that side, unless the calling thread's host
  // read holds it already.
  void SlotLock(TLX::Threading::CSyncGuard& guard, int32_t adapter, bool write);
  bool HostThread() const;
  // The adapter's lock; an adapter number out of range takes the first's.
  TLX::Threading::Native_OS::CRdWrtLock& LockOf(int32_t adapter) {
    return m_Locks[adapter >= 0 && adapter < MAX_ADAPTERS ? adapter : 0];
  }
  // The event list, under m_Shared: an event goes in unless one like it is
  // there (InList) when `once`; false when it could not be kept.
  bool PushEvent(const QUORPLUGIN::CEventInfo& event, bool once = false);
  size_t EventCount();

  uint32_t m_AdapterCount;
  std::atomic<int32_t> m_IdleCount;
  // Arrays of any adapter, as ArrayKey; -1 none. m_SyncArray is written by
  // property readers that share the read side.
  std::atomic<int32_t> m_SyncArray;
  std::atomic<int32_t> m_DeletedArray;
  std::atomic<int32_t> m_PausedAt[MAX_ADAPTERS * MAX_ARRAYS];  // by ArrayKey
  void* m_Handle;
  std::vector<AdapterInfo*> m_Adapters;
  std::vector<QUORPLUGIN::CEventInfo> m_Events;                          // under m_Shared
  std::vector<QUORPLUGIN::CLogicalDriveCreationInfoEx> m_PendingDrives;  // under m_Shared
  // The driver's channel (adapter * 4 + port) whose drive identifies; -1 none.
  std::atomic<int32_t> m_IdentifyChannel;
  std::vector<QUORPLUGIN::CAdapterIDInfo> m_AdapterIDs;
  // Per adapter never read: when the poll last tried it (steady
  // milliseconds) and how long it waits before the next try (0: at the next
  // poll). Under the write side.
  struct CRetry {
    int64_t m_ReadAt = 0;
    int64_t m_Delay = 0;
  };
  std::vector<CRetry> m_Retries;
  TLX::Threading::Native_OS::CRdWrtLock m_Locks[MAX_ADAPTERS];
  // The thread that polls, once one has (m_Polled).
  std::atomic<pthread_t> m_PollThread{};
  std::atomic<bool> m_Polled{false};
  // The read slots' last answers (HostRead), under m_Shared.
  struct CReadKey {
    long long slot, adapter, channel, device, logicalDrive, operation;
    bool operator<(const CReadKey& o) const {
      return std::tie(slot, adapter, channel, device, logicalDrive, operation) <
             std::tie(o.slot, o.adapter, o.channel, o.device, o.logicalDrive, o.operation);
    }
  };
  std::map<CReadKey, std::shared_ptr<void>> m_LastAnswers;
  // Answers a change made old: the next host read of each waits for the
  // controller's, under m_Shared.
  std::vector<CReadKey> m_Refresh;
  // When a host read last waited for the adapter in vain (steady ms).
  std::atomic<int64_t> m_HeldSince[MAX_ADAPTERS] = {};
  // After a change: the next host read of that slot of the object (-1 in a
  // key word: any) waits for the controller.
  void Refresh(EReadSlot slot, int adapter, int channel, int device, int logicalDrive);
  // Disks a driver event told gone (or come) before their adapter's record
  // showed it: a silent adapter's list, read from what it said last, shows
  // the change only once it answers again, and then it is not told again.
  // Under m_Shared.
  struct CToldDisk {
    unsigned adapter;
    int disk;
    bool came;
  };
  std::vector<CToldDisk> m_ToldDisks;
  void ToldDisk(unsigned adapter, int disk, bool came);
  // Whether that change was told, and forgets it.
  bool TakeToldDisk(unsigned adapter, int disk, bool came);
  // Forgets what the adapter's record shows now.
  void SettleToldDisks(unsigned adapter, const AdapterInfo& info);
  // Taken last and never across a library call.
  std::mutex m_Shared;
};

// The adapter whose lock the calling thread's host read holds; -1 none. In
// the static block, as the library's own thread-local words.
extern thread_local int32_t t_HeldAdapter __attribute__((tls_model("initial-exec")));

// How long a host read waits for a call on its adapter in progress, and for
// how long after such a wait in vain the next answer from what was read.
constexpr int kHostLockWaitMs = 250;
constexpr int64_t kHostBusyMs = 1000;

template <typename Out, typename Body>
int IQUORAPI_IMPL::HostRead(EReadSlot slot, QUORPLUGIN::CIdentificationInfo& id, Out& out, Body body) {
  const CReadKey key{static_cast<long long>(slot),
                     static_cast<long long>(id.AdapterID),
                     static_cast<long long>(id.ChannelID),
                     static_cast<long long>(id.DeviceID),
                     static_cast<long long>(id.LogicalDriveID),
                     static_cast<long long>(id.OperationID)};
  auto keep = [&](int rc) {
    if (rc != 0) return rc;
    std::shared_ptr<void> copy = std::make_shared<Out>(out);
    std::lock_guard<std::mutex> shared(m_Shared);
    m_LastAnswers[key] = std::move(copy);
    return rc;
  };
  if (!HostThread() || t_HeldAdapter == id.AdapterID) return keep(body());
  bool refresh = false, have = false;
  auto last = [&]() {
    std::lock_guard<std::mutex> shared(m_Shared);
    auto it = m_LastAnswers.find(key);
    if (it == m_LastAnswers.end()) return false;
    out = *static_cast<const Out*>(it->second.get());
    return true;
  };
  {
    std::lock_guard<std::mutex> shared(m_Shared);
    for (const CReadKey& r : m_Refresh) {
      auto match = [](long long a, long long b) { return a == -1 || a == b; };
      refresh = refresh || (r.slot == key.slot && r.adapter == key.adapter && match(r.channel, key.channel) &&
                            match(r.device, key.device) && match(r.logicalDrive, key.logicalDrive));
    }
    have = !refresh && m_LastAnswers.count(key) != 0;
  }
  TLX::Threading::CSyncGuard guard;
  TLX::Threading::Native_OS::CRdWrtLock& lock = LockOf(id.AdapterID);
  if (refresh) {
    lock.WriteLock(guard, -1);
  } else if (lock.WriteLock(guard, 0) != 1) {
    // A read waits a moment for a call in progress, unless one waited for
    // that adapter in vain just now: then only what was read answers, and
    // an object never read fails at once.
    std::atomic<int64_t>& busy = m_HeldSince[id.AdapterID >= 0 && id.AdapterID < MAX_ADAPTERS ? id.AdapterID : 0];
    const int64_t heldSince = busy;  // 0: never
    if (heldSince != 0 && hwio::steady_ms() + 1 - heldSince < kHostBusyMs) return have && last() ? 0 : 3;
    // A call to a controller that answers slowly holds the adapter longer
    // than a read waits.
    if (raAnswersSlowly(id.AdapterID)) return have && last() ? 0 : 3;
    if (lock.WriteLock(guard, kHostLockWaitMs) != 1) {
      busy = hwio::steady_ms() + 1;
      return have && last() ? 0 : 3;
    }
  }
  t_HeldAdapter = id.AdapterID;
  if (!refresh) raHostReads(1, nullptr);
  int rc = body();
  BOOL late = 0;
  if (!refresh) raHostReads(0, &late);
  t_HeldAdapter = -1;
  if (rc != 0 && late && have && last()) return 0;
  if (rc == 0 && refresh) {
    std::lock_guard<std::mutex> shared(m_Shared);
    m_Refresh.erase(std::remove_if(m_Refresh.begin(), m_Refresh.end(),
                                   [&](const CReadKey& r) {
                                     return r.slot == key.slot && r.adapter == key.adapter &&
                                            (r.channel == -1 || r.channel == key.channel) &&
                                            (r.device == -1 || r.device == key.device) &&
                                            (r.logicalDrive == -1 || r.logicalDrive == key.logicalDrive);
                                   }),
                    m_Refresh.end());
  }
  return keep(rc);
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
