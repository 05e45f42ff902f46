// Start and stop of the QT7 plug-in, its plugin object (properties, the
// event fetch), the console tools' configuration entry and the controller
// model names.
#include <tlx/exceptions.h>
#include <tlx/ini.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Harnwick.h"
#include "pi/PIPlugin.h"
#include "piYQT7.h"

namespace NAMESPACE_piYQT7 {

using TLX::Threading::CSyncGuard;

namespace {

// How long command 3 and the destructor wait for the threads to end.
constexpr int kQt7ThreadEndWaitMs = 60000;
// How long the start waits for each controller's reads in all: one that has
// not answered them by then arrives later, when it has.
constexpr int64_t kQt7StartWaitMs = 2000;

PI::CProperty Qt7TextProperty(int id, const std::string& text, int help) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(text);
  p.SetHelpID(help);
  return p;
}

}  // namespace

// ---- Start and stop -------------------------------------------------------------

int IPLUGINAPI_IMPL::Initialize(std::vector<PI::CAdapterID>& adapterIds) {
  std::lock_guard<std::mutex> starting(m_StartLock);
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER Initialize()");
  if (!m_Initialized) {
    const bool ready =
        PI::InitInOrder({{[&] { return m_DataLock.Init(); },
                          "LEAVE Initialize() m_DataLock.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_PrivateEventsLock.Init(); },
                          "LEAVE Initialize() m_PrivateEventsLock.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_ForceWorker.Init(false, false); },
                          "LEAVE Initialize() m_ForceWorker.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_StopRequest.Init(false, true); },
                          "LEAVE Initialize() m_StopRequest.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_PrivateEvent.Init(false, false); },
                          "LEAVE Initialize() m_PrivateEvent.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_evRaidWakeup.Init(false, false); },
                          "LEAVE Initialize() m_evRaidWakeup.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"}},
                        [](int r, const char* text) { QT7_TRACE(2, SRC_PLUGIN).Format(text) << r; });
    if (!ready) return PI::ERR_LOCK_INITIALIZATION_FAILED;
    m_Initialized = true;
  }

  // Reads of the start that fail are asked again before the controller is
  // given up; the start ends when this command returns.
  ControllerWait startWait(kQt7StartWaitMs);
  BeginStartReads();
  m_Starting = true;
  struct EndOfStart {
    IPLUGINAPI_IMPL& plugin;
    ~EndOfStart() {
      plugin.m_Starting = false;
      EndStartReads();
    }
  } endOfStart{*this};

  if (m_APIHandle == nullptr) {
    const int rc = raInitialize(&m_APIHandle);
    if (rc != 0 || m_APIHandle == nullptr) {
      m_APIHandle = nullptr;
      QT7_TRACE(16, SRC_PLUGIN).Format("LEAVE Initialize() raInitialize() -> PI::ERR_API_INITIALIZATION_FAILED %d")
          << rc;
      return PI::ERR_API_INITIALIZATION_FAILED;
    }
    m_AdapterCountRead = false;
  }
  // A count the driver did not give is asked for again by a repeated command 1.
  if (!m_AdapterCountRead) {
    m_AdapterCountRead = raGetNumberOfAdapters(&m_AdapterCount) == 0;
    if (!m_AdapterCountRead) m_AdapterCount = 0;
  }

  PI::PrintAdapterCount(TLX_MODULE_INFO_piYQT7.GetName(), m_AdapterCount);
  // A controller whose count could not be read is there: no answer is no
  // machine without the hardware.
  if (!m_AdapterCountRead) {
    QT7_TRACE(16, SRC_PLUGIN).Format("LEAVE Initialize() -> %d") << int(PI::ERR_COMMAND_ERROR);
    return PI::ERR_COMMAND_ERROR;
  }
  if (m_AdapterCount < 1) {
    QT7_TRACE(16, SRC_PLUGIN).Format("LEAVE Initialize() -> PI::ERR_NO_SUPPORTED_HARDWARE");
    return PI::ERR_NO_SUPPORTED_HARDWARE;
  }

  CSyncGuard guard;
  m_DataLock.WriteLock(guard, -1);
  // A repeated command 1 builds the tree again, the plugin's links included.
  m_Plugin = CYQT7Plugin();
  m_Plugin.SetID(NewID());
  m_Plugin.SetType(KIND_PLUGIN);
  int rc = ScanSystem(m_Adapters, m_Ports, m_PhysicalDrives, m_LogicalDrives, true);
  if (rc != 0) {
    m_Adapters.clear();
    m_Ports.clear();
    m_PhysicalDrives.clear();
    m_LogicalDrives.clear();
    m_Plugin.IncrementChangeCounter();
  } else {
    for (CYQT7Adapter& a : m_Adapters) {
      m_Plugin.AddChild(a.GetID());
      a.AddParent(m_Plugin.GetID());
      a.IncrementChangeCounter();
      adapterIds.push_back(PI::CAdapterID(a.m_PciBus, a.m_PciDevice, a.m_PciFunction, a.m_Number, -1));
    }
  }
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE Initialize() -> %d") << rc;
  return rc;
}

int IPLUGINAPI_IMPL::HostAdapterNumber(const CYQT7Adapter& adapter) const {
  for (const PI::CAdapterID& id : m_AdapterIDs)
    if (id.m_Bus == adapter.m_PciBus && id.m_Device == adapter.m_PciDevice && id.m_Function == adapter.m_PciFunction &&
        id.m_HostNumber != -1)
      return id.m_HostNumber;
  return adapter.m_Number;
}

int IPLUGINAPI_IMPL::SetAdapterIDs(std::vector<PI::CAdapterID>& adapterIds) {
  std::lock_guard<std::mutex> starting(m_StartLock);
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER SetAdapterIDs");
  if (!m_Initialized) return PI::ERR_GENERAL_ERROR;
  {
    // The worker of an earlier command 2 reads both.
    CSyncGuard guard;
    m_DataLock.WriteLock(guard, -1);
    m_AdapterIDs.insert(m_AdapterIDs.end(), adapterIds.begin(), adapterIds.end());
    for (CYQT7Adapter& a : m_Adapters) {
      char name[160];
      std::snprintf(name, sizeof name, "Kestrun %s (%d)", a.m_ModelName.c_str(), HostAdapterNumber(a));
      a.m_DisplayName = name;
    }
  }
  // One pair of threads per object, however often the host repeats this.
  if (!m_ThreadsStarted && m_StopRequest.IsSet() == false) {
    m_ThreadsStarted = true;
    {
      std::lock_guard<std::mutex> threads(m_ThreadsLock);
      m_ThreadsRunning = 2;
    }
    auto poll = TLX::Threading::MakeDelegate(this, &IPLUGINAPI_IMPL::EventPoll);
    if (m_StartThread(this, &poll) != 0) ThreadEnded();
    auto worker = TLX::Threading::MakeDelegate(this, &IPLUGINAPI_IMPL::Worker);
    if (m_StartThread(this, &worker) != 0) ThreadEnded();
  }
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE SetAdapterIDs() -> %d") << 0;
  return 0;
}

void IPLUGINAPI_IMPL::ThreadEnded() {
  std::lock_guard<std::mutex> threads(m_ThreadsLock);
  --m_ThreadsRunning;
  m_ThreadsCv.notify_all();
}

void IPLUGINAPI_IMPL::StopThreads() {
  if (!m_Initialized) return;
  m_StopRequest.Set();
  // The event-poll thread sleeps on its pipe without a time-out: a byte wakes it.
  const int fd = m_EventPipe[1].load();
  if (fd >= 0) {
    const char blank = ' ';
    const ssize_t n = write(fd, &blank, 1);
    (void)n;
  }
  // Both threads end within moments of the request; the bound only keeps a
  // broken host from hanging here. It is real time: no simulated clock
  // would move while this thread waits.
  std::unique_lock<std::mutex> threads(m_ThreadsLock);
  if (!m_ThreadsCv.wait_for(threads, std::chrono::milliseconds(kQt7ThreadEndWaitMs),
                            [this] { return m_ThreadsRunning <= 0; })) {
    QT7_TRACE(16, SRC_PLUGIN).Format("DeInitialize() threads still running: %d") << m_ThreadsRunning;
  }
}

int IPLUGINAPI_IMPL::DeInitialize() {
  std::lock_guard<std::mutex> starting(m_StartLock);
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER DeInitialize()");
  // A thread waiting on a controller that stopped answering gives up now.
  AbandonRequests();
  StopThreads();
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE DeInitialize() -> %d") << 0;
  return 0;
}

int IPLUGINAPI_IMPL::GetTopology(std::vector<PI::CObject>& objects) {
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER GetTopology");
  CSyncGuard guard;
  if (m_DataLock.ReadLock(guard, -1) != 1) return PI::ERR_GENERAL_ERROR;
  objects.clear();
  std::lock_guard<std::mutex> state(m_ReaderStateLock);  // change counters move under readers
  // Before a successful command 1 there is no tree, not even the plugin object.
  if (m_Plugin.GetType() == KIND_PLUGIN) objects.push_back(PI::CObject(m_Plugin));
  for (const auto& r : m_Adapters) {
    objects.push_back(PI::CObject(r));
    QT7_TRACE(4, SRC_PLUGIN).Format("GetTopology() Adapter (%d) m_ID=0x%x") << r.m_Number << r.GetID();
  }
  for (const auto& r : m_Ports) {
    objects.push_back(PI::CObject(r));
    QT7_TRACE(4, SRC_PLUGIN).Format("GetTopology() Port (%d) m_ID=0x%x") << r.m_PortNumber << r.GetID();
  }
  for (const auto& r : m_PhysicalDrives) {
    objects.push_back(PI::CObject(r));
    QT7_TRACE(4, SRC_PLUGIN).Format("GetTopology() PhysicalDrive (%d) m_ID=0x%x") << r.m_DiskID << r.GetID();
  }
  for (const auto& r : m_LogicalDrives) objects.push_back(PI::CObject(r));
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE GetTopology");
  return 0;
}

// ---- Plugin object ------------------------------------------------------------------

void IPLUGINAPI_IMPL::ReadPollInterval() {
  std::string text;
  long value = 2;
  if (m_ConfigFile.ReadValue("PollInterval", text, -1, -1) == 0) value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 2) value = 2;
  if (value > 255) value = 255;
  m_PollInterval = unsigned(value);
}

int IPLUGINAPI_IMPL::GetPluginProperties(CYQT7Plugin&, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  list.clear();
  const int pid = int(id);
  auto wanted = [pid](int p) { return pid == 1 || pid == p; };
  if (wanted(30137)) {
    char location[32];
    std::snprintf(location, sizeof location, "Plugin:ID=%d", int(MODULE_NUMBER));
    PI::CProperty p(PI::_PROPERTY_ID(30137), false);
    p.SetValue(location);
    list.push_back(p);
  }
  if (wanted(30007)) list.push_back(Qt7TextProperty(30007, "QT7-Plugin", 23157));
  if (wanted(30099)) list.push_back(Qt7TextProperty(30099, "2.3.19", 23160));
  if (wanted(30003)) list.push_back(Qt7TextProperty(30003, "Kestrun Technology, Inc.", 23159));
  if (wanted(30004)) {
    PI::CProperty p = Qt7TextProperty(30004, "1.01.0.9", 23160);
    p.SetNameID(35016);
    list.push_back(p);
  }
  if (wanted(30005)) {
    ReadPollInterval();
    list.push_back(PI::PollIntervalProperty(m_PollInterval.load()));
  }
  return 0;
}

int IPLUGINAPI_IMPL::SetPluginProperty(CYQT7Plugin& plugin, PI::CProperty& property) {
  if (int(property.GetID()) != 30005) return PI::ERR_INVALID_PROPERTY;
  int value = 0;
  if (property.GetValue(value) != 0) return PI::ERR_INVALID_PARAMETER;
  // Clamped here, so the worker never runs with a period outside 2..255.
  if (value < 2) value = 2;
  if (value > 255) value = 255;
  m_PollInterval = unsigned(value);
  plugin.IncrementChangeCounter();
  const int rc = m_ConfigFile.WriteValue("PollInterval", std::to_string(value), -1, -1);
  m_PrivateEvent.Set();
  return rc;
}

int IPLUGINAPI_IMPL::GetPluginOperations(CYQT7Plugin&, std::vector<PI::COperation>& list) {
  list.clear();
  list.push_back(PI::EventFetchOperation());
  return 0;
}

int IPLUGINAPI_IMPL::CheckPluginOperation(CYQT7Plugin&, PI::COperation&) { return 0; }

int IPLUGINAPI_IMPL::ExecutePluginOperation(CYQT7Plugin& plugin, PI::COperation& operation) {
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER ExecutePluginOperation()");
  const int rc = int(operation.GetID()) == 50002 ? GetEvents(plugin, operation) : PI::ERR_INVALID_OPERATION;
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE ExecutePluginOperation() -> %d") << rc;
  return rc;
}

int IPLUGINAPI_IMPL::GetEvents(CYQT7Plugin&, PI::COperation& operation) {
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER GetEvents()");
  if (!PI::TakeQueuedEvents(m_PrivateEventsLock, m_PrivateEvents, operation)) return 0;
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE GetEvents() -> %d") << 0;
  return 0;
}

// ---- Console tools' configuration -------------------------------------------------

int IPLUGINAPI_IMPL::SetHwConsoleEntry(const char* key, int value) {
  static const char* const kPath = "/etc/hwconsole.conf";
  // A lock the tools keep for longer than this is a failure, not a hang of
  // the host's request (which holds the data lock).
  static const int kLockWaitMs = 10000;
  TLX::INI_Files::CIniFile ini;
  try {
    try {
      ini.Lock(kPath, kLockWaitMs);
    } catch (const TLX::Exceptions::CException& e) {
      if (e.GetCode() != TLX::TLX_ERR_FILE_OPEN) throw;
      ini.Create(kPath, kLockWaitMs);
    }
    ini.GetSection("", true).SetValue(key, int64_t(value));
    ini.Flush(2000);
  } catch (const TLX::Exceptions::CException& e) {
    // The ini class gives back (and removes) only a lock file it made
    // itself; one of another process stays.
    QT7_TRACE(16, SRC_PLUGIN).Format("SetHwConsoleEntry() %s failed -> %d") << kPath << int(e.GetCode());
  }
  return 0;
}

const char* IPLUGINAPI_IMPL::GetControllerName(int hardwareType) {
  static const char* const kNames[] = {"HarnwickA", "HarnwickB", "OstvaneA",  "OstvaneB",     "KalvorA",
                                       "HarnwickC", "HarnwickD", "HarnwickE", "Harnwick QT7", "HarnwickF"};
  if (hardwareType >= 0 && hardwareType < int(sizeof kNames / sizeof kNames[0])) return kNames[hardwareType];
  return "Unknown";
}

}  // namespace NAMESPACE_piYQT7
