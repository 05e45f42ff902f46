// The Vorm legacy plug-in: IQUORAPI over the Vorm vendor library
// (libvormlib.so), the spy server and the MPT control device. One object
// keeps the snapshot of every Vorm adapter; six read/write locks guard it:
// m_LibLock (inside m_API, one vendor call each), m_SnapshotLock (snapshot
// lists and found events; re-entrant for readers while a writer waits),
// m_SaveLock, m_OperationEventsLock, m_RebootLock and m_PollRequestLock.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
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

  // Stops the poll threads and the locate thread and waits for them.
  void StopThreads();

  // Read by tests and the binding's users.
  VormLibInterface& Library() { return m_API; }
  uint64_t NextCheckTime() const { return m_NextCheckTime; }
  const std::string& NVRAMLogFile() const { return m_NVRAMLogFile; }

 private:
  int ScanSystem(std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                 std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives, bool all);
  void ReadStartupSettings();
  // Start-up: the stored write-cache and read-ahead settings pushed to the
  // drives of the first `adapters` adapter records.
  void ReapplyDriveSettings(size_t adapters);
  // One poll thread per adapter record.
  void StartPollThreads();
  int SetPhysicalWriteCache(int adapter, int channel, int target, int lun, bool enabled);
  int SetPhysicalReadAhead(int adapter, int channel, int target, int lun, bool enabled);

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
  int32_t m_LocateAdapter, m_LocateChannel, m_LocateTarget, m_LocateLun, m_LocateLogicalDrive;
  std::vector<CPolledAdapter> m_PolledAdapters;
  std::vector<QUORPLUGIN::CAdapterIDInfo> m_AdapterIDs;
  std::vector<CSystemBuzzer> m_Buzzers;
  std::unique_ptr<TLX::Threading::CThread> m_LocateThread;
  TLX::Threading::CEvent m_LocateStop;
  TLX::Threading::CEvent m_PollStop;
  TLX::Threading::Native_OS::CRdWrtLock m_PollRequestLock;
  std::vector<QUORPLUGIN::CEventInfo> m_PollRequests;
  bool m_Started;
};

}  // namespace NAMESPACE_DWYVormLib
