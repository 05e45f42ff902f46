// The QS9 legacy plug-in: IQUORAPI over the QS9 RAID API library. One object
// serves every adapter; a slot names its adapter's controller object to the
// library (raSelectAdapter, for the calling thread) before it calls it, and
// addresses that adapter's disks and arrays by their numbers on it. The
// library keeps no lock of its own, so every library call is made under
// m_Lock: queries on the read side, changes on the write side, the poll and
// the event fetch only by trying the write side.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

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

// Range of the scheduled check interval, in hours.
constexpr int CHECK_INTERVAL_MIN = 4;
constexpr int CHECK_INTERVAL_MAX = 1016;

constexpr int MAX_ARRAYS = 8;  // array numbers the plug-in keeps per adapter
constexpr int MAX_DISKS = 8;
constexpr int MAX_ADAPTERS = 2;  // controller objects of the library

// An array of the plug-in's markers, which hold arrays of every adapter.
inline int ArrayKey(unsigned adapter, int array) { return static_cast<int>(adapter) * MAX_ARRAYS + array; }

// Legacy result code of a busy plug-in lock.
constexpr int PE_LOCK_BUSY = 13;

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

  uint32_t m_AdapterCount;
  int32_t m_IdleCount;
  // Arrays of any adapter, as ArrayKey; -1 none. m_SyncArray is written by
  // property readers that share the read side.
  std::atomic<int32_t> m_SyncArray;
  int32_t m_DeletedArray;
  int32_t m_PausedAt[MAX_ADAPTERS * MAX_ARRAYS];  // by ArrayKey
  void* m_Handle;
  std::vector<AdapterInfo*> m_Adapters;
  std::vector<QUORPLUGIN::CEventInfo> m_Events;
  std::vector<QUORPLUGIN::CLogicalDriveCreationInfoEx> m_PendingDrives;
  // The driver's channel (adapter * 4 + port) whose drive identifies; -1 none.
  int32_t m_IdentifyChannel;
  std::vector<QUORPLUGIN::CAdapterIDInfo> m_AdapterIDs;
  // Per adapter never read: when the poll last tried it (steady
  // milliseconds) and how long it waits before the next try (0: at the next
  // poll). Under the write side.
  struct CRetry {
    int64_t m_ReadAt = 0;
    int64_t m_Delay = 0;
  };
  std::vector<CRetry> m_Retries;
  TLX::Threading::Native_OS::CRdWrtLock m_Lock;
};

}  // namespace NAMESPACE_KestrunRaidAPIQS9
