// The wrapper plug-in: a plug-in of the host's interface that carries one
// legacy plug-in to the host. It loads the legacy library its ini file names,
// keeps the reported objects under stable host ids, answers the host's
// commands through the translation layer and runs the worker that polls the
// adapters, queues events and rescans.
//
// Locks. m_DataLock guards the object lists, the plugin record and the
// translation object: readers (properties, operation lists, checks,
// topology) take its read side, changes (setters, executions, merges) its
// write side. The worker's rescan reads the legacy plug-in into lists of its
// own without it and takes the write side only to merge (PollCycle).
// m_PrivateEventsLock guards the event queue; the worker takes it first and
// m_DataLock inside it, the event fetch only tries it. What readers
// write while they share the read side (change counters, the estimate list,
// drive activity and progress) sits under m_ReaderStateLock, which is always
// taken last and never held across a call into another lock.
#pragma once

#include <pi/pi.h>
#include <tlx/misc.h>
#include <tlx/strings.h>
#include <tlx/threading.h>
#include <tlxx/buffer.h>

#include <APIFunction.h>
#include <quor/IQUORAPI.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "piBuild.h"

namespace NAMESPACE_piDWYVormLib {

using TLX::Strings::CStringVar;

// ---- Object records --------------------------------------------------------
// Each kind adds the legacy indices (-1: none) and its texts to PI::CObject.
// The texts are plain strings: a large system keeps tens of thousands of
// records, and the scan and the merge walk them all.

class CDWYVORMLIBPlugin : public PI::CObject {
 public:
  std::string m_Location;
};

class CDWYVORMLIBAdapter : public PI::CObject {
 public:
  int m_Adapter = -1;
  std::string m_Location;
  std::string m_Name;
  int m_PortCount = 0;
  int m_PciBus = -1;
  int m_PciDevice = -1;
  int m_PciFunction = -1;
};

class CDWYVORMLIBBattery : public PI::CObject {
 public:
  int m_Adapter = -1;
  std::string m_Location;
  std::string m_Name;
};

class CDWYVORMLIBPort : public PI::CObject {
 public:
  int m_Adapter = -1;
  int m_Port = -1;
  std::string m_Location;
  std::string m_Name;
};

class CDWYVORMLIBEnclosure : public PI::CObject {
 public:
  int m_Adapter = -1;
  int m_Port = -1;
  int m_Target = -1;
  std::string m_Location;
  std::string m_Name;
};

class CDWYVORMLIBPhysicalDrive : public PI::CObject {
 public:
  int m_Adapter = -1;
  int m_Port = -1;
  int m_Target = -1;
  int m_PortKind = 0;
  std::string m_Location;
  std::string m_Name;
  int m_Activity = 40102;
  int m_Progress = -1;
};

class CDWYVORMLIBLogicalDrive : public PI::CObject {
 public:
  int m_Adapter = -1;
  int m_LogicalDrive = -1;
  std::string m_Location;
  std::string m_Name;
  int m_Activity = 40102;
  int m_Progress = -1;
};

// Fans, sensors and power supplies of an enclosure device.
class CDWYVORMLIBEnclosurePart : public PI::CObject {
 public:
  int m_Adapter = -1;
  int m_Port = -1;
  int m_Target = -1;
  int m_Index = -1;
  std::string m_Location;
  std::string m_Name;
};
class CDWYVORMLIBFan : public CDWYVORMLIBEnclosurePart {};
class CDWYVORMLIBSensor : public CDWYVORMLIBEnclosurePart {};
class CDWYVORMLIBPowerSupply : public CDWYVORMLIBEnclosurePart {};

// The nine lists of one scan, in their order.
struct CObjectLists {
  std::vector<CDWYVORMLIBAdapter> m_Adapters;
  std::vector<CDWYVORMLIBBattery> m_Batteries;
  std::vector<CDWYVORMLIBPort> m_Ports;
  std::vector<CDWYVORMLIBEnclosure> m_Enclosures;
  std::vector<CDWYVORMLIBPhysicalDrive> m_PhysicalDrives;
  std::vector<CDWYVORMLIBLogicalDrive> m_LogicalDrives;
  std::vector<CDWYVORMLIBFan> m_Fans;
  std::vector<CDWYVORMLIBSensor> m_Sensors;
  std::vector<CDWYVORMLIBPowerSupply> m_PowerSupplies;

  void Clear();
  bool Empty() const;
};

// The lists of a scan while it runs (piDWYVormLibScan.cpp).
struct CScanLists;

// ---- Host values the wrapper uses itself -----------------------------------
constexpr int KIND_PATA_PORT = 1;
constexpr int KIND_PLUGIN = 19003;
constexpr int KIND_ADAPTER_SCSI = 19004;
constexpr int KIND_SCSI_CHANNEL = 19005;
constexpr int KIND_ADAPTER_PATA = 19006;
constexpr int KIND_ADAPTER_SATA = 19007;
constexpr int KIND_SATA_PORT = 19008;
constexpr int KIND_ADAPTER_SAS = 19009;
constexpr int KIND_SAS_PORT = 19010;
constexpr int KIND_LOGICAL_DRIVE = 19014;
constexpr int KIND_PHYSICAL_DISK = 19015;
constexpr int KIND_TAPE = 19017;
constexpr int KIND_ENCLOSURE = 19019;
constexpr int KIND_BATTERY = 19026;
constexpr int KIND_FAN = 19027;
constexpr int KIND_POWER_SUPPLY = 19028;
constexpr int KIND_SENSOR = 19029;

constexpr int ACTIVITY_IDLE = 40102;
constexpr int TICKS_RECONFIGURATION = 300000;

// ---- The plug-in object ---------------------------------------------------------

class IPLUGINAPI_IMPL : public IPLUGINAPI {
 public:
  IPLUGINAPI_IMPL();
  ~IPLUGINAPI_IMPL() override;

  int Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) override;

  // Start and stop.
  int Initialize(std::vector<PI::CAdapterID>& adapterIds);
  int SetAdapterIDs(std::vector<PI::CAdapterID>& adapterIds);
  int DeInitialize();
  int GetTopology(std::vector<PI::CObject>& objects);
  int loadLegacyPlugin();
  int unloadLegacyPlugin();
  void stopWorker();
  bool isWorkerStopped() const;

  // Routing.
  int GetProperties(unsigned long long& id, std::vector<PI::CProperty>& list);
  int GetProperty(unsigned long long& id, PI::CProperty& property);
  int SetProperty(unsigned long long& id, PI::CProperty& property);
  int SetProperties(unsigned long long& id, std::vector<PI::CProperty>& list);
  int GetOperations(unsigned long long& id, std::vector<PI::COperation>& list);
  int CheckOperation(unsigned long long& id, PI::COperation& operation);
  int ExecuteOperation(unsigned long long& id, PI::COperation& operation);

  // The worker's thread body.
  void Worker(void* argument);

  // Plugin object.
  int GetPluginProperties(CDWYVORMLIBPlugin&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetPluginProperty(CDWYVORMLIBPlugin&, PI::CProperty& property);
  int SetPluginProperties(CDWYVORMLIBPlugin&, std::vector<PI::CProperty>& list);
  int GetPluginOperations(CDWYVORMLIBPlugin&, std::vector<PI::COperation>& list);
  int CheckPluginOperation(CDWYVORMLIBPlugin&, PI::COperation& operation);
  int ExecutePluginOperation(CDWYVORMLIBPlugin&, PI::COperation& operation);
  int GetEvents(CDWYVORMLIBPlugin&, PI::COperation& operation);

  // Adapters and ports.
  int GetAdapterProperties(CDWYVORMLIBAdapter&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetAdapterProperty(CDWYVORMLIBAdapter&, PI::CProperty& property);
  int SetAdapterProperties(CDWYVORMLIBAdapter&, std::vector<PI::CProperty>& list);
  int GetAdapterOperations(CDWYVORMLIBAdapter&, std::vector<PI::COperation>& list);
  int CheckAdapterOperation(CDWYVORMLIBAdapter&, PI::COperation& operation);
  int ExecuteAdapterOperation(CDWYVORMLIBAdapter&, PI::COperation& operation);
  int GetPortProperties(CDWYVORMLIBPort&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetPortProperty(CDWYVORMLIBPort&, PI::CProperty& property);
  int SetPortProperties(CDWYVORMLIBPort&, std::vector<PI::CProperty>& list);
  int GetPortOperations(CDWYVORMLIBPort&, std::vector<PI::COperation>& list);
  int CheckPortOperation(CDWYVORMLIBPort&, PI::COperation& operation);
  int ExecutePortOperation(CDWYVORMLIBPort&, PI::COperation& operation);

  // Logical and physical drives.
  int GetLogicalDriveProperties(CDWYVORMLIBLogicalDrive&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetLogicalDriveProperty(CDWYVORMLIBLogicalDrive&, PI::CProperty& property);
  int SetLogicalDriveProperties(CDWYVORMLIBLogicalDrive&, std::vector<PI::CProperty>& list);
  int GetLogicalDriveOperations(CDWYVORMLIBLogicalDrive&, std::vector<PI::COperation>& list);
  int CheckLogicalDriveOperation(CDWYVORMLIBLogicalDrive&, PI::COperation& operation);
  int ExecuteLogicalDriveOperation(CDWYVORMLIBLogicalDrive&, PI::COperation& operation);
  int GetPhysicalDriveProperties(CDWYVORMLIBPhysicalDrive&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetPhysicalDriveProperty(CDWYVORMLIBPhysicalDrive&, PI::CProperty& property);
  int SetPhysicalDriveProperties(CDWYVORMLIBPhysicalDrive&, std::vector<PI::CProperty>& list);
  int GetPhysicalDriveOperations(CDWYVORMLIBPhysicalDrive&, std::vector<PI::COperation>& list);
  int CheckPhysicalDriveOperation(CDWYVORMLIBPhysicalDrive&, PI::COperation& operation);
  int ExecutePhysicalDriveOperation(CDWYVORMLIBPhysicalDrive&, PI::COperation& operation);

  // Batteries, SAS enclosures, fans, power supplies, sensors.
  int GetBatteryProperties(CDWYVORMLIBBattery&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetBatteryProperty(CDWYVORMLIBBattery&, PI::CProperty& property);
  int SetBatteryProperties(CDWYVORMLIBBattery&, std::vector<PI::CProperty>& list);
  int GetBatteryOperations(CDWYVORMLIBBattery&, std::vector<PI::COperation>& list);
  int CheckBatteryOperation(CDWYVORMLIBBattery&, PI::COperation& operation);
  int ExecuteBatteryOperation(CDWYVORMLIBBattery&, PI::COperation& operation);
  int GetEnclosureProperties(CDWYVORMLIBEnclosure&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetEnclosureProperty(CDWYVORMLIBEnclosure&, PI::CProperty& property);
  int SetEnclosureProperties(CDWYVORMLIBEnclosure&, std::vector<PI::CProperty>& list);
  int GetEnclosureOperations(CDWYVORMLIBEnclosure&, std::vector<PI::COperation>& list);
  int CheckEnclosureOperation(CDWYVORMLIBEnclosure&, PI::COperation& operation);
  int ExecuteEnclosureOperation(CDWYVORMLIBEnclosure&, PI::COperation& operation);
  int GetFanProperties(CDWYVORMLIBFan&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int GetPowerSupplyProperties(CDWYVORMLIBPowerSupply&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int GetSensorProperties(CDWYVORMLIBSensor&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);

  // Ids, busy marks, ticks.
  unsigned long long NewID();
  int LockObjects(int adapter, int port, int target, int logicalDrive);
  int UnlockObjects();
  static int PlgGetTickCount();

  // Scan and merge; the caller holds the write side of m_DataLock or runs
  // inside command 1, or is the worker reading for a rescan (see PollCycle).
  // `read`, when given, names the adapters to read (one flag per adapter
  // index); the others keep what they showed.
  int ScanSystem(CObjectLists& lists, bool firstScan, const std::vector<char>* read = nullptr);
  int UpdateSystem(CObjectLists& fresh);
  // The worker's rescan: a scan into the scratch lists, merged into the
  // object lists when it succeeds, and the adapters linked under the plugin
  // record again. The scan's or the merge's code; retry is set when a read
  // failed, so that what it left out or kept is asked again at the next
  // poll; changed when an object came or went. A quiet rescan, which only
  // asks again what the last one could not read, raises the change counter
  // of an object only when its data changed. The caller holds the write
  // side of m_DataLock.
  int RescanSystem(bool& retry, bool& changed, bool quiet = false, const std::vector<char>* read = nullptr);
  int RescanSystem(bool& retry) {
    bool changed = false;
    return RescanSystem(retry, changed);
  }
  // The second half of a rescan, under the write side: the scratch lists,
  // which a scan left with the code `scanned`, merged as RescanSystem says.
  int MergeScratch(int scanned, bool& retry, bool& changed, bool quiet);

 private:
  // One poll cycle of the worker; its wake-up request flag in and out, and
  // whether the host asked for it (then every adapter is read again).
  void PollCycle(bool& rescanRequest, bool& forced);
  void ReconfigurationCheck(bool& rescanRequest, bool& forced);
  // The adapters a rescan reads: with `all` every one, else with `healthy`
  // the ones that showed everything (of them only those that had news when
  // any had), and of the others those whose next try is due or that had
  // news (one flag per adapter index); whether a missing part is among them.
  bool AdaptersToRead(bool all, bool healthy, const std::vector<char>& news, std::vector<char>& read);
  // Leaves the adapter's missing part for its next try: not before its
  // back-off has passed since this read.
  void MarkMissing(int adapter);
  // The host number an adapter shows (30120, and its name in the legacy
  // plug-in): the host's, or the one it took when it arrived; -1 for none.
  int HostNumber(const CDWYVORMLIBAdapter& adapter) const;
  // Numbers the adapters that arrived after the host numbered them.
  void NumberArrivedAdapters();
  // Polls every adapter but `skip` (-1: none): their events, each named by
  // its object's 30007 (a reboot request by the host's name), into `events`,
  // and a flag in `news` for each adapter that had some. No lock held.
  void PollAdapters(int skip, std::vector<char>& news, std::vector<PI::CEvent>& events);
  void NameEvent(PI::CEvent& event);
  // Called by the worker's reads between two objects of `adapter`: polls the
  // other adapters when a poll is due, so that a slow adapter's read holds
  // up no other's events, and tells whether the read goes on (false once
  // the worker is asked to stop).
  bool BetweenReads(int adapter);
  void Wakeup();
  void RelinkAdapters();
  // A reconfiguration is about to run: everything busy, the worker told.
  void BeginReconfiguration();
  // A change failed: busy marks and the pending reconfiguration dropped.
  void AbortReconfiguration();
  void ReadPollInterval();
  bool DiskUsedByLogicalDrive(const CDWYVORMLIBPhysicalDrive& disk);
  void RefreshEstimate(unsigned long long id, int progress);
  void DropEstimate(unsigned long long id);
  // Property 30239 of a drive; the caller holds m_ReaderStateLock.
  PI::CProperty EstimateProperty(unsigned long long id, int help);
  // The adapter's first code when it could not be read at all (nothing of
  // it is in the lists then), else 0.
  int ScanAdapter(CScanLists& lists, int a, bool firstScan);
  // The merge of a rescan, which keeps what the scan could not read; quiet:
  // see RescanSystem.
  int MergeRescan(CObjectLists& fresh, bool& changed, bool quiet);
  bool DeletedByHost(int adapter, int logicalDrive) const;
  unsigned long long ObjectID(bool firstScan, int adapter, int port, int target, int logicalDrive, int fan, int sensor,
                              int powerSupply, int battery, int enclosure);
  PI::CObject* FindObject(unsigned long long id, bool withParts);
  bool Bound() const { return m_legacyIf != nullptr; }

 public:
  // Members in the order of the plug-in object.
  unsigned int m_ConfigChangeTick = 0;
  bool m_ConfigChangePending = false;
  bool m_RescanArmed = false;
  TLX::Threading::Native_OS::CRdWrtLock m_DataLock;
  TLX::Threading::Native_OS::CRdWrtLock m_PrivateEventsLock;
  TLX::Threading::CEvent m_ForceWorker;
  TLX::Threading::CEvent m_StopRequest;
  TLX::Threading::CEvent m_PrivateEvent;
  std::atomic<bool> m_WorkerStopped{true};
  CDWYVORMLIBPlugin m_Plugin;
  CObjectLists m_Lists;  // storage of the nine lists below
  // The fresh lists of the worker's rescans. Kept between rescans, as the
  // next scan builds over their records (reset as it takes them), so that a
  // rescan of a large system finds its room there instead of asking for
  // fresh pages and allocations every time. Read only by the merge.
  CObjectLists m_Scratch;
  std::vector<CDWYVORMLIBAdapter>& m_Adapters;
  std::vector<CDWYVORMLIBBattery>& m_Batteries;
  std::vector<CDWYVORMLIBPort>& m_Ports;
  std::vector<CDWYVORMLIBEnclosure>& m_Enclosures;
  std::vector<CDWYVORMLIBPhysicalDrive>& m_PhysicalDrives;
  std::vector<CDWYVORMLIBLogicalDrive>& m_LogicalDrives;
  std::vector<CDWYVORMLIBFan>& m_Fans;
  std::vector<CDWYVORMLIBSensor>& m_Sensors;
  std::vector<CDWYVORMLIBPowerSupply>& m_PowerSupplies;
  QUORPLUGIN::IQUORAPI* m_legacyIf = nullptr;
  TLX::Misc::CDynamicLib_Lx m_legacyLib;
  API_TRANSLATION_LAYER::APIFunction m_API;
  std::vector<PI::CEvent> m_PrivateEvents;
  std::vector<PI::CAdapterID> m_AdapterIDs;
  int m_AdapterCount = 0;
  std::atomic<unsigned int> m_PollInterval{2};
  unsigned long long m_IDCounter = 0;
  CStringVar m_LegacyLibName;
  PI::CConfigFile m_ConfigFile;
  std::vector<PI::CETR> m_ETRList;

  // Beyond the plug-in object's own members.
  std::mutex m_ReaderStateLock;  // see the header comment
  std::mutex m_StartLock;        // commands 1 to 3 against each other
  bool m_WorkerStarted = false;  // a worker was handed to the host
  bool m_Initialized = false;    // locks and events are ready

  // The worker reads for a rescan with none of the host's locks held:
  // ids of new objects are kept aside (m_PendingIDs) and registered with
  // the merge, as host readers look ids up meanwhile; the adapters not being
  // read are polled between its objects; a stop ends it between objects.
  bool m_ReadingForRescan = false;
  bool m_ReadStopped = false;
  long long m_PolledAt = 0;        // steady milliseconds of the last poll
  std::vector<char> m_PolledNews;  // adapters with news from a poll during a read
  struct CPendingID {
    unsigned long long m_ID;
    std::array<int, 9> m_Location;  // adapter, port, target, logical drive, fan, sensor, supply, battery, enclosure
  };
  std::vector<CPendingID> m_PendingIDs;
  void RegisterPendingIDs();
  // Host changes (sets and operations on any object but the plugin record)
  // counted under the write side, and their count when the rescan being
  // read began: a change made while a scan read may not show in it.
  unsigned long long m_HostChanges = 0;
  unsigned long long m_ReadFrom = 0;

  // What the last scan could not read; the worker's (command 1's before it
  // starts), which scans with or without m_DataLock. An adapter that
  // did not answer keeps its last known objects in a rescan; any failed read
  // has the worker read that adapter again, first at its next poll, then
  // after a back-off that doubles up to a minute while it stays missing.
  std::vector<int> m_Unanswered;
  std::vector<int> m_Unknown;   // adapters the plug-in named unknown
  bool m_Incomplete = false;    // some adapter has a missing part
  std::vector<char> m_Reading;  // per adapter index: read by the scan in progress
  struct CRetry {
    bool m_Missing = false;
    long long m_ReadAt = 0;  // steady milliseconds of its last read
    long long m_Delay = 0;   // its back-off, from that read
  };
  std::vector<CRetry> m_Retries;  // per adapter index
  // The host numbered the adapters (command 2): one that arrives later takes
  // a number of its own.
  bool m_HostNumbered = false;
  // Logical drives the host deleted through us (adapter, drive), left out of
  // the tree from the rescan after the deletion on, however that rescan
  // ends, until a scan of their adapter no longer lists them.
  struct CDeletedDrive {
    int m_Adapter;
    int m_LogicalDrive;
    unsigned long long m_Change;  // m_HostChanges at the deletion
  };
  std::vector<CDeletedDrive> m_DeletedDrives;
  // Ids of deleted drives that left the tree at the merge numbered m_Merge,
  // registered still until a later one (MergeRescan); the worker's.
  struct CRetiredID {
    unsigned long long m_ID;
    int m_Adapter;
    int m_LogicalDrive;
    unsigned long long m_Merge;
  };
  std::vector<CRetiredID> m_RetiredIDs;
  unsigned long long m_Merges = 0;
};

}  // namespace NAMESPACE_piDWYVormLib
