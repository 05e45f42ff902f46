// The QT7 plug-in object: a plug-in of the host's interface that serves QT7
// controllers itself, through its own build of the RAID API. It keeps the
// reported objects under stable host ids, answers the host's commands,
// and runs two threads: the event-poll thread, woken through a pipe by the
// driver's SIGIO, and the worker that turns the shared event ring into host
// events, rescans and wakes the host.
//
// Locks. m_DataLock guards the object lists and the members beside them:
// readers (properties, operation lists, checks, topology) take its read
// side, changes (setters, executions, scans) its write side. The worker only
// tries it, then m_PrivateEventsLock (the event queue); the host's fetch runs
// under m_DataLock and only tries the queue lock. What readers write while
// they share the read side (change counters) sits under m_ReaderStateLock,
// taken last and never held across another lock. The host's wake-up is
// never called with any of them held.
#pragma once

#include <pi/pi.h>
#include <tlx/threading.h>
#include <tlx/trace.h>
#include <tlxx/buffer.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CYQT7Records.h"

namespace NAMESPACE_piYQT7 {

// Host values the plug-in uses itself.
constexpr int KIND_PLUGIN = 19003;
constexpr int KIND_ADAPTER = 19007;
constexpr int KIND_PORT = 19008;
constexpr int KIND_LOGICAL_DRIVE = 19014;
constexpr int KIND_PHYSICAL_DRIVE = 19015;
constexpr int VALUE_ON = 40000;
constexpr int VALUE_OFF = 40001;

extern const char* const SRC_PLUGIN;
extern const char* const SRC_ADAPTER;
extern const char* const SRC_PHYSICALDRIVE;
extern const char* const SRC_LOGICALDRIVE;

#define QT7_TRACE(level, source) TLX_TRACE(level, ::NAMESPACE_piYQT7::TLX_MODULE_INFO_piYQT7, source)

// The plugin object's record: nothing beyond the host's object.
class QT7_API CYQT7Plugin : public PI::CObject {
 public:
  ~CYQT7Plugin() override;
};

// One driver event the worker has already turned into a host event, kept to
// tell it from a later one with the same time stamp.
struct CTakenEvent {
  int32_t m_Type;
  logevent m_Raw;
};

class QT7_API IPLUGINAPI_IMPL : public IPLUGINAPI {
 public:
  IPLUGINAPI_IMPL();
  ~IPLUGINAPI_IMPL() override;

  int Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) override;

  // Start and stop.
  int Initialize(std::vector<PI::CAdapterID>& adapterIds);
  int SetAdapterIDs(std::vector<PI::CAdapterID>& adapterIds);
  int DeInitialize();
  int GetTopology(std::vector<PI::CObject>& objects);

  // Routing.
  int GetProperties(unsigned long long& id, std::vector<PI::CProperty>& list);
  int GetProperty(unsigned long long& id, PI::CProperty& property);
  int SetProperty(unsigned long long& id, PI::CProperty& property);
  int SetProperties(unsigned long long& id, std::vector<PI::CProperty>& list);
  int GetOperations(unsigned long long& id, std::vector<PI::COperation>& list);
  int CheckOperation(unsigned long long& id, PI::COperation& operation);
  int ExecuteOperation(unsigned long long& id, PI::COperation& operation);

  // Plugin object.
  int GetPluginProperties(CYQT7Plugin&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetPluginProperty(CYQT7Plugin&, PI::CProperty& property);
  int GetPluginOperations(CYQT7Plugin&, std::vector<PI::COperation>& list);
  int CheckPluginOperation(CYQT7Plugin&, PI::COperation& operation);
  int ExecutePluginOperation(CYQT7Plugin&, PI::COperation& operation);
  int GetEvents(CYQT7Plugin&, PI::COperation& operation);

  // Adapters.
  int GetAdapterProperties(CYQT7Adapter&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetAdapterProperty(CYQT7Adapter&, PI::CProperty& property);
  int GetAdapterOperations(CYQT7Adapter&, std::vector<PI::COperation>& list);
  int CheckAdapterOperation(CYQT7Adapter&, PI::COperation& operation);
  int ExecuteAdapterOperation(CYQT7Adapter&, PI::COperation& operation);
  int CreateLogicalDrive(CYQT7Adapter&, const PI::CLogicalDrive& request);
  int GetRaidLevelInformation(CYQT7Adapter&, PI::COperation& operation);
  // Ports.
  int GetPortProperties(CYQT7Port&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetPortProperty(CYQT7Port&, PI::CProperty& property);
  int GetPortOperations(CYQT7Port&, std::vector<PI::COperation>& list);
  int CheckPortOperation(CYQT7Port&, PI::COperation& operation);
  int ExecutePortOperation(CYQT7Port&, PI::COperation& operation);
  // Physical drives.
  int GetPhysicalDriveProperties(CYQT7PhysicalDrive&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetPhysicalDriveProperty(CYQT7PhysicalDrive&, PI::CProperty& property);
  int GetPhysicalDriveOperations(CYQT7PhysicalDrive&, std::vector<PI::COperation>& list);
  int CheckPhysicalDriveOperation(CYQT7PhysicalDrive&, PI::COperation& operation);
  int ExecutePhysicalDriveOperation(CYQT7PhysicalDrive&, PI::COperation& operation);
  // Logical drives.
  int GetLogicalDriveProperties(CYQT7LogicalDrive&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id);
  int SetLogicalDriveProperty(CYQT7LogicalDrive&, PI::CProperty& property);
  int GetLogicalDriveOperations(CYQT7LogicalDrive&, std::vector<PI::COperation>& list);
  int CheckLogicalDriveOperation(CYQT7LogicalDrive&, PI::COperation& operation);
  int ExecuteLogicalDriveOperation(CYQT7LogicalDrive&, PI::COperation& operation);
  int GetLogicalDriveConfiguration(CYQT7LogicalDrive&, PI::COperation& operation);
  int FindRebuildingPhysicalDrive(int adapter, int array, int& disk);
  int FindPhysicalDriveForRebuild(int adapter, int array, int& disk);

  // Ids and busy marks.
  unsigned long long NewID();
  void LockObjects(int adapter, int port, int device, int logicalDrive);
  void UnlockObjects();

  // Console tools' configuration and controller names.
  int SetHwConsoleEntry(const char* key, int value);
  static const char* GetControllerName(int hardwareType);

  // Scan and merge; the caller holds the write side of m_DataLock.
  int ScanSystem(std::vector<CYQT7Adapter>& adapters, std::vector<CYQT7Port>& ports,
                 std::vector<CYQT7PhysicalDrive>& physicalDrives, std::vector<CYQT7LogicalDrive>& logicalDrives,
                 bool newIds);
  int UpdateSystem(const std::vector<CYQT7Adapter>& adapters, const std::vector<CYQT7Port>& ports,
                   const std::vector<CYQT7PhysicalDrive>& physicalDrives,
                   const std::vector<CYQT7LogicalDrive>& logicalDrives);

  // The threads, and the signal path into them.
  void Worker(void* argument);
  void EventPoll(void* argument);
  void SetEventFound(bool found);

 private:
  // One cycle of the worker with both locks tried; the rescan request in and out.
  void PollCycle(bool& rescan);
  void ConvertEntry(const rasEvent& entry, int position, bool modeFlag, bool& rescan);
  void AutomaticCheck(const CYQT7Adapter& adapter);
  int Rescan();
  // The driver events of the ring not yet taken, oldest first.
  int NewRingEntries(std::vector<rasEvent>& entries);
  void ThreadEnded();
  // Command 3's and the destructor's part: both threads told to end and waited for.
  void StopThreads();
  void ReadPollInterval();
  void ScanAdapter(int n, std::vector<CYQT7Adapter>& adapters, std::vector<CYQT7Port>& ports,
                   std::vector<CYQT7PhysicalDrive>& physicalDrives, std::vector<CYQT7LogicalDrive>& logicalDrives,
                   bool newIds, const void* pciSnapshot);
  int HostAdapterNumber(const CYQT7Adapter& adapter) const;
  // A number of the host's for an adapter that arrived after the start.
  void NumberArrivedAdapter(CYQT7Adapter& adapter);
  // One event of the id per adapter record, queued.
  void QueueAdapterEvents(int eventId);
  // Whether the adapter runs its checks in the second check mode.
  bool SecondCheckMode(int adapterNumber) const;
  // Waits (up to 30 times 100 ms) until the controller reports the array's activity.
  void StatusWait(int array);
  // A key of the settings file of the scope; false when it is not there or
  // the file could not be read (then m_SettingsUnread is set).
  bool ReadSetting(const char* key, std::string& value, int first, int second);
  // An array the controller deleted at our request: it leaves the tree even
  // while rescans fail, so that it is never shown as it was.
  void ArrayDeleted(int adapterNumber, int array);
  // After every scan: a failed one drops the deleted arrays from the tree;
  // true when that changed the tree.
  bool AfterScan(int scanResult);

 public:
  // Members in the order of the plug-in object.
  TLX::Threading::Native_OS::CRdWrtLock m_DataLock;
  TLX::Threading::Native_OS::CRdWrtLock m_PrivateEventsLock;
  TLX::Threading::CEvent m_ForceWorker;
  TLX::Threading::CEvent m_StopRequest;
  TLX::Threading::CEvent m_PrivateEvent;
  TLX::Threading::CEvent m_evRaidWakeup;
  std::atomic<int> m_ReportedArray{-1};
  int m_ArrayProgress[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  CYQT7Plugin m_Plugin;
  std::vector<CYQT7Adapter> m_Adapters;
  std::vector<CYQT7Port> m_Ports;
  std::vector<CYQT7PhysicalDrive> m_PhysicalDrives;
  std::vector<CYQT7LogicalDrive> m_LogicalDrives;
  std::vector<PI::CETR> m_ETRList;
  std::vector<PI::CAdapterID> m_AdapterIDs;
  std::atomic<int> m_EventPipe[2] = {{-1}, {-1}};  // read and write end; -1 until made
  RAHANDLE m_APIHandle = nullptr;
  std::vector<PI::CEvent> m_PrivateEvents;
  int m_AdapterCount = 0;
  int m_OfflineAdapter = -1;
  int m_SyncArray = -1;
  std::atomic<unsigned> m_PollInterval{2};
  unsigned long long m_IDCounter = 0;
  int m_LastEventTime = 0;
  PI::CConfigFile m_ConfigFile;

  // Beyond the plug-in object's own members.
  std::vector<CTakenEvent> m_TakenAtLastTime;  // entries stamped m_LastEventTime already taken
  bool m_Rescan = false;                       // the worker's rescan request
  bool m_ScanFailed = false;                   // a read of the running scan was not answered
  bool m_ScanIncomplete = false;               // it kept or left out a disk or array it could not read
  bool m_SettingsUnread = false;               // the settings file is there but was not read
  bool m_Starting = false;                     // command 1 runs: a failed read is asked again
  bool m_AdapterCountRead = false;             // the driver gave m_AdapterCount
  std::mutex m_ReaderStateLock;                // see the header comment; also the estimates
  std::mutex m_StartLock;                      // commands 1 to 3 against each other
  bool m_Initialized = false;                  // locks and events are ready
  bool m_ThreadsStarted = false;               // command 2 handed both threads to the host
  // Adapter and array numbers of the arrays deleted since the last scan.
  std::vector<std::pair<int, int>> m_DeletedArrays;
  // Threads handed to the host and not yet ended; the last one to end
  // notifies under the lock, so an object that waited for it may go at once.
  std::mutex m_ThreadsLock;
  std::condition_variable m_ThreadsCv;
  int m_ThreadsRunning = 0;
};

// The plug-in object the signal path reaches (the newest one), null when none.
QT7_API extern std::atomic<IPLUGINAPI_IMPL*> g_p_IPLUGINAPI_IMPL;
// The SIGIO handler handed to the API.
void SetEventFound_wrap(int signal);

}  // namespace NAMESPACE_piYQT7
