// The plug-in object's own commands: start and stop (commands 1 to 4), the
// routing of commands 5 to 11 to the handlers of each object kind, the
// plugin object's handlers with the event fetch, and the object ids and busy
// marks that scan, merge and handlers share.
#include <hwio/hwio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/times.h>

#include <string>
#include <type_traits>

#include "pi/PIPlugin.h"
#include "piDWYVormLib.h"

namespace NAMESPACE_piDWYVormLib {

using TLX::Threading::CSyncGuard;

namespace {

// A legacy module word names a library beside the suite's own; anything that
// could point the loader elsewhere is refused.
bool PlainModuleWord(const std::string& word) {
  // The word "xyz" passes and ends up as libxyz.so, while "a/b", "../x", "x..y" and an empty word
  // are refused.
  return !word.empty() && word.find('/') == std::string::npos && word.find("..") == std::string::npos;
}

void PrintAdapterCount(int count) { PI::PrintAdapterCount(g_Build.m_ModuleName, count); }

PI::CProperty TextProperty(int id, const std::string& text) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(text);
  return p;
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------

int IPLUGINAPI_IMPL::Initialize(std::vector<PI::CAdapterID>& adapterIds) {
  // Commands 1, 2 and 3 hold m_StartLock for their whole run, so a stop waits for a start under
  // way and the other way round. The mutex is not recursive: none of the three may call another.
  std::lock_guard<std::mutex> starting(m_StartLock);
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER Initialize ()");

  std::string word;
  // A non-zero result of the read selects the built-in default, whatever the read left in the
  // word. loadLegacyPlugin takes the composed name from m_LegacyLibName, so it has to be set
  // before that call.
  if (m_ConfigFile.ReadValue("LegacyPlugin", word, -1, -1) != 0) word = g_Build.m_DefaultLegacy;
  m_LegacyLibName = "lib" + word + ".so";

  // The locks and events outlast a single start: a second command 1 on the same object skips this
  // block and keeps them. m_Initialized is raised only when all steps succeeded, and the other
  // commands read it as leave to take m_DataLock.
  if (!m_Initialized) {
    const bool ready =
        PI::InitInOrder({{[&] { return m_DataLock.Init(); },
                          "LEAVE Initialize m_DataLock.Init () -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_PrivateEventsLock.Init(); },
                          "LEAVE Initialize() m_PrivateEventsLock.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_ForceWorker.Init(false, false); },
                          "LEAVE Initialize m_ForceWorker.Init () -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_StopRequest.Init(false, false); },
                          "LEAVE Initialize m_StopRequest.Init () -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"},
                         {[&] { return m_PrivateEvent.Init(false, false); },
                          "LEAVE Initialize() m_PrivateEvent.Init() -> PI::ERR_LOCK_INITIALIZATION_FAILED %d"}},
                        [](int r, const char* text) { WRAPPER_TRACE(2, UNIT_PLUGIN).Format(text) << r; });
    if (!ready) return PI::ERR_LOCK_INITIALIZATION_FAILED;
    m_Initialized = true;
  }

  // A refused word takes the same path as a library that did not load, with -1 in the trace, and
  // the loader is not called for it.
  const int loaded = PlainModuleWord(word) ? loadLegacyPlugin() : -1;
  if (loaded != 0) {
    WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE Initialize loadLegacyPlugin () -> PI::ERR_LIBRARY_LOAD_FAILED %d")
        << loaded;
    PrintAdapterCount(0);
    return PI::ERR_LIBRARY_LOAD_FAILED;
  }

  CSyncGuard guard;
  // Held until the method returns, the scan included, so a host reader that comes meanwhile waits
  // and then meets the finished lists.
  m_DataLock.WriteLock(guard, -1);
  m_API.SetLegacyPlugin(m_legacyIf);

  // The count is kept because ScanSystem uses it to bound its loop and to size its table of
  // retries.
  m_AdapterCount = m_API.GetPluginAdapterCount();
  PrintAdapterCount(m_AdapterCount);
  if (m_AdapterCount <= 0) {
    // Controllers that are there but could not be read are no machine
    // without them: the host must not take the start for that.
    if (m_API.GetProviderResult() == QUORPLUGIN::PE_COMMAND_ERROR) {
      WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE Initialize () -> ERR_COMMAND_ERROR");
      return PI::ERR_COMMAND_ERROR;
    }
    WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE Initialize () -> ERR_NO_SUPPORTED_HARDWARE");
    return PI::ERR_NO_SUPPORTED_HARDWARE;
  }

  // The plugin object takes a new id ahead of the scanned objects and drops its old links. The
  // adapters are not linked to it here; RelinkAdapters does that in command 2.
  m_Plugin.SetID(NewID());
  m_Plugin.SetType(KIND_PLUGIN);
  m_Plugin.m_Location = "Plugin:ID=" + std::to_string(Module().GetNumber());
  m_Plugin.ClearChildren();
  m_Plugin.ClearParents();

  // With true, ScanSystem skips the look-up of registered ids and gives each object a new one. A
  // result of 0 does not promise any adapter: when all of them are still busy, the scan succeeds
  // with empty lists.
  int result = ScanSystem(m_Lists, true);
  // A scan that ends early, for instance with ERR_REBOOT_REQUIRED, leaves in the lists what it had
  // read so far. Clearing them keeps part of a system from being shown, and the loop below then
  // adds no adapter ids.
  if (result != 0) m_Lists.Clear();

  m_ConfigChangeTick = 0;
  m_ConfigChangePending = false;
  m_RescanArmed = false;

  // The entries come from the scanned records, not from the adapter count. Of three adapters where
  // number 1 did not answer, the host gets entries for 0 and 2; the indices are not closed up.
  for (const CDWYVORMLIBAdapter& a : m_Adapters)
    adapterIds.push_back(PI::CAdapterID(a.m_PciBus, a.m_PciDevice, a.m_PciFunction, a.m_Adapter, -1));

  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE Initialize () -> %d") << result;
  return result;
}

// Returns 0 with m_legacyIf set, or -1 with m_legacyIf left as it was. Load and GetFunction can
// fail by a result other than 1 or by an exception, so both ways are caught and turned into -1.
int IPLUGINAPI_IMPL::loadLegacyPlugin() {
  PFN_createInterface create = nullptr;
  try {
    if (m_legacyLib.Load(m_LegacyLibName, true) != 1) return -1;
  } catch (const TLX::Exceptions::CException&) {
    return -1;
  }
  try {
    // From here on a failure has to unload what Load brought in. Otherwise IsLoaded would stay
    // true, and a later unloadLegacyPlugin would call the release function with no interface from
    // this start.
    if (m_legacyLib.GetFunction("createInterface", create) != 1 || create == nullptr) {
      m_legacyLib.Unload();
      return -1;
    }
  } catch (const TLX::Exceptions::CException&) {
    m_legacyLib.Unload();
    return -1;
  }
  // Starts as null because createInterface reports through this pointer alone: whether it made
  // anything can be told only by the pointer having changed.
  QUORPLUGIN::IQUORAPI* legacy = nullptr;
  create(&legacy);
  if (legacy == nullptr) {
    // Nothing to drive: the same as a library that did not load.
    m_legacyLib.Unload();
    return -1;
  }
  m_legacyIf = legacy;
  return 0;
}

int IPLUGINAPI_IMPL::SetAdapterIDs(std::vector<PI::CAdapterID>& adapterIds) {
  std::lock_guard<std::mutex> starting(m_StartLock);
  // m_Initialized is tested first, since m_DataLock cannot be taken below before command 1 has
  // initialised it.
  if (!m_Initialized || !Bound()) return PI::ERR_GENERAL_ERROR;
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER SetAdapterIDs ()");
  bool start = false;
  {
    CSyncGuard guard;
    m_DataLock.WriteLock(guard, -1);
    // Ids are appended, so a second command 2 adds to those of the first, while m_API is handed
    // just the ones of this call.
    m_AdapterIDs.insert(m_AdapterIDs.end(), adapterIds.begin(), adapterIds.end());
    m_API.SetAdapterIDs(adapterIds);
    m_HostNumbered = true;
    // A wait of zero time merely asks whether a stop was requested; a time-out means it was not.
    // Together with m_WorkerStarted this keeps a repeated command 2 from starting a second worker.
    if (m_StopRequest.Wait(0) == TLX::TLX_WAIT_TIMEOUT && !m_WorkerStarted) {
      RelinkAdapters();
      // One worker per object, marked running before the host starts
      // its thread, so that a command 3 in between waits for it
      // instead of releasing the legacy plug-in under it.
      start = m_StartThread.IsSet();
      // Without a thread starter both flags keep their values, so a later command 2 that finds one
      // can still start the worker.
      if (start) {
        m_WorkerStarted = true;
        m_WorkerStopped = false;
      }
    }
  }
  // Done after the guard's block has ended: the new thread may enter Worker at once and would
  // otherwise find m_DataLock held by the very command that starts it.
  if (start) {
    TLX::Threading::CMemberDelegate<IPLUGINAPI_IMPL> worker(this, &IPLUGINAPI_IMPL::Worker);
    m_StartThread(this, &worker);
  }
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE SetAdapterIDs () -> %d") << 0;
  return 0;
}

int IPLUGINAPI_IMPL::DeInitialize() {
  std::lock_guard<std::mutex> starting(m_StartLock);
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER DeInitialize ()");
  // With no worker running, the library is unloaded right here. With one running, this command
  // does not unload anything itself; it asks the worker to end and waits until it has.
  if (isWorkerStopped()) {
    unloadLegacyPlugin();
  } else {
    // A legacy plug-in that may wait on an outside peer ends such a wait at
    // once when asked to, so that the worker's cycle, and this command, end
    // within moments whatever the peer does.
    using PFN_stopInterface = void (*)(QUORPLUGIN::IQUORAPI**);
    PFN_stopInterface stop = nullptr;
    // stopInterface is optional. When the library lacks it or the look-up throws, the stop goes on
    // with the request alone, and the worker's cycle ends at its own pace.
    try {
      if (m_legacyLib.IsLoaded() && m_legacyLib.GetFunction("stopInterface", stop) == 1 && stop != nullptr)
        stop(&m_legacyIf);
    } catch (const TLX::Exceptions::CException&) {
    }
    stopWorker();
    // Looks once a second and has no upper limit. m_StartLock stays held meanwhile, so commands 1
    // and 2 wait for the worker's end as well.
    while (!isWorkerStopped()) {
      WRAPPER_TRACE(2, UNIT_PLUGIN).Format("Wait for termination...");
      PI::Sleep(1000);
    }
    // A thread that has just raised the flag may still be on its way out of its function, so one
    // more second passes before the host is told that the stop is done.
    PI::Sleep(1000);
  }
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE DeInitialize ()");
  return 0;
}

int IPLUGINAPI_IMPL::unloadLegacyPlugin() {
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER unloadLegacyPlugin()");
  if (!m_legacyLib.IsLoaded()) return -1;
  // No routing function may be inside the legacy plug-in while it goes.
  CSyncGuard guard;
  // The lock can be taken only after command 1 has initialised it; before that the guard stays
  // empty. The write side keeps out Route's handlers and GetTopology, which take the same lock.
  if (m_Initialized) m_DataLock.WriteLock(guard, -1);
  try {
    PFN_releaseInterface release = nullptr;
    // A library without releaseInterface is unloaded all the same, yet the result is -1. So -1
    // from this method does not tell that the library is still loaded.
    if (m_legacyLib.GetFunction("releaseInterface", release) != 1 || release == nullptr) {
      WRAPPER_TRACE(2, UNIT_PLUGIN).Format("Before m_legacyLib.Unload (");
      // The pointer goes before the library, because the object behind it needs the library's
      // code. From then on Route finds null and answers ERR_GENERAL_ERROR.
      m_legacyIf = nullptr;
      m_legacyLib.Unload();
      return -1;
    }
    WRAPPER_TRACE(2, UNIT_PLUGIN).Format("before rIF");
    // Has to come before Unload, as the release function itself lives in the library. The pointer
    // is nulled afterwards whatever the function wrote through the address it was given.
    release(&m_legacyIf);
    m_legacyIf = nullptr;
    WRAPPER_TRACE(2, UNIT_PLUGIN).Format("after rIF");
    m_legacyLib.Unload();
    WRAPPER_TRACE(2, UNIT_PLUGIN).Format("after unload");
  } catch (const TLX::Exceptions::CException& e) {
    WRAPPER_TRACE(TLX::TLX_TRACE_EXCEPTION, UNIT_PLUGIN).Format("Brutaler Fehler!\n\n%S\n") << e;
    WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE unloadLegacyPlugin() with error");
    return -1;
  }
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE unloadLegacyPlugin()");
  return 0;
}

// Raises the request and returns at once; waiting for the worker's end is left to the caller, as
// DeInitialize does.
void IPLUGINAPI_IMPL::stopWorker() { m_StopRequest.Set(); }

bool IPLUGINAPI_IMPL::isWorkerStopped() const { return m_WorkerStopped; }

int IPLUGINAPI_IMPL::GetTopology(std::vector<PI::CObject>& objects) {
  CSyncGuard guard;
  // On failure the host's vector keeps its contents, since it is cleared only after this test.
  // m_DataLock is taken first and m_ReaderStateLock second; code that needs both has to keep this
  // order.
  if (m_DataLock.ReadLock(guard, -1) != 1 || !Bound()) return PI::ERR_GENERAL_ERROR;
  objects.clear();
  std::lock_guard<std::mutex> state(m_ReaderStateLock);  // change counters move under readers
  // The 1 stands for the plugin object: two adapters with eight ports and nothing else make room
  // for 11.
  objects.reserve(1 + m_Adapters.size() + m_Batteries.size() + m_Ports.size() + m_PhysicalDrives.size() +
                  m_Enclosures.size() + m_LogicalDrives.size() + m_Fans.size() + m_Sensors.size() +
                  m_PowerSupplies.size());
  // The host gets copies, which it can go through after both locks are released. The plugin object
  // comes first, and fans, sensors and power supplies are included.
  objects.emplace_back(m_Plugin);
  for (const auto& r : m_Adapters) objects.emplace_back(r);
  for (const auto& r : m_Batteries) objects.emplace_back(r);
  for (const auto& r : m_Ports) objects.emplace_back(r);
  for (const auto& r : m_PhysicalDrives) objects.emplace_back(r);
  for (const auto& r : m_Enclosures) objects.emplace_back(r);
  for (const auto& r : m_LogicalDrives) objects.emplace_back(r);
  for (const auto& r : m_Fans) objects.emplace_back(r);
  for (const auto& r : m_Sensors) objects.emplace_back(r);
  for (const auto& r : m_PowerSupplies) objects.emplace_back(r);
  return 0;
}

// Clears both directions of the links before setting them anew, so a repeated call leaves no
// doubled entries. The adapters' own children are not touched. It changes records, so the caller
// has to hold the write side of m_DataLock.
void IPLUGINAPI_IMPL::RelinkAdapters() {
  m_Plugin.ClearChildren();
  m_Plugin.ClearParents();
  for (CDWYVORMLIBAdapter& a : m_Adapters) {
    a.ClearParents();
    a.AddParent(m_Plugin.GetID());
    m_Plugin.AddChild(a.GetID());
  }
}

// ---- Routing -------------------------------------------------------------------

namespace {

constexpr PI::ELockSide READ = PI::SIDE_READ;
constexpr PI::ELockSide WRITE = PI::SIDE_WRITE;

// Used in "if constexpr": a generic handler is compiled once per record type, and just the branch
// for that type is instantiated, so each branch may call a function that accepts no other record.
template <typename T, typename U>
constexpr bool Is = std::is_same<T, U>::value;

}  // namespace

// Finds the record of `id` under the lock side and hands it to `handler`;
// 20008 when no record has the id. Fans, sensors and power supplies are
// searched only by the property readers.
template <typename Handler>
static int Route(IPLUGINAPI_IMPL& self, PI::ELockSide side, unsigned long long id, bool withParts, Handler&& handler) {
  return PI::UnderDataLock(self.m_DataLock, side, PI::ERR_GENERAL_ERROR, [&]() -> int {
    // Tested under the lock, because unloadLegacyPlugin nulls the pointer while it holds the write
    // side. A handler called below can count on it for as long as it runs.
    if (self.m_legacyIf == nullptr) return PI::ERR_GENERAL_ERROR;
    // The plugin object returns before the counter below, so a new poll interval or an event fetch
    // does not count as a host change. For other ids the counter rises before the search, also
    // when no record is found or the handler fails.
    if (id == self.m_Plugin.GetID()) return handler(self.m_Plugin);
    // A rescan reading meanwhile may not see what this changes.
    if (side == WRITE) ++self.m_HostChanges;
    if (withParts)
      return PI::HandRecord(id, handler, self.m_Adapters, self.m_Batteries, self.m_Ports, self.m_PhysicalDrives,
                            self.m_Enclosures, self.m_LogicalDrives, self.m_Fans, self.m_Sensors, self.m_PowerSupplies);
    // withParts is known only at run time, so both calls are compiled and each handler is
    // instantiated for fans, sensors and power supplies too. That is why the handlers that pass
    // false still need a closing branch for them.
    return PI::HandRecord(id, handler, self.m_Adapters, self.m_Batteries, self.m_Ports, self.m_PhysicalDrives,
                          self.m_Enclosures, self.m_LogicalDrives);
  });
}

// The property reader of a record's kind.
#define WRAPPER_READ_PROPERTIES(record, list, pid)           \
  [&](auto& record_) -> int {                                \
    using T = typename std::decay<decltype(record_)>::type;  \
    if constexpr (Is<T, CDWYVORMLIBPlugin>)                  \
      return GetPluginProperties(record_, list, pid);        \
    else if constexpr (Is<T, CDWYVORMLIBAdapter>)            \
      return GetAdapterProperties(record_, list, pid);       \
    else if constexpr (Is<T, CDWYVORMLIBBattery>)            \
      return GetBatteryProperties(record_, list, pid);       \
    else if constexpr (Is<T, CDWYVORMLIBPort>)               \
      return GetPortProperties(record_, list, pid);          \
    else if constexpr (Is<T, CDWYVORMLIBPhysicalDrive>)      \
      return GetPhysicalDriveProperties(record_, list, pid); \
    else if constexpr (Is<T, CDWYVORMLIBEnclosure>)          \
      return GetEnclosureProperties(record_, list, pid);     \
    else if constexpr (Is<T, CDWYVORMLIBLogicalDrive>)       \
      return GetLogicalDriveProperties(record_, list, pid);  \
    else if constexpr (Is<T, CDWYVORMLIBFan>)                \
      return GetFanProperties(record_, list, pid);           \
    else if constexpr (Is<T, CDWYVORMLIBSensor>)             \
      return GetSensorProperties(record_, list, pid);        \
    else                                                     \
      return GetPowerSupplyProperties(record_, list, pid);   \
  }

int IPLUGINAPI_IMPL::GetProperties(unsigned long long& id, std::vector<PI::CProperty>& list) {
  // Id 1 asks for the whole list: GetPluginProperties, for one, matches it in each of its blocks.
  const PI::_PROPERTY_ID all = PI::_PROPERTY_ID(1);
  return Route(*this, READ, id, true, WRAPPER_READ_PROPERTIES(record, list, all));
}

int IPLUGINAPI_IMPL::GetProperty(unsigned long long& id, PI::CProperty& property) {
  // The wanted id is taken from the property the host passed in. The reader fills the local list,
  // not the host's object, and AnswerOneProperty gets both.
  const PI::_PROPERTY_ID pid = property.GetID();
  std::vector<PI::CProperty> list;
  auto reader = WRAPPER_READ_PROPERTIES(record, list, pid);
  return Route(*this, READ, id, true, [&](auto& record) -> int {
    return PI::AnswerOneProperty(record, list, property, m_ReaderStateLock, reader);
  });
}

int IPLUGINAPI_IMPL::SetProperty(unsigned long long& id, PI::CProperty& property) {
  return Route(*this, WRITE, id, false, [&](auto& r) -> int {
    using T = typename std::decay<decltype(r)>::type;
    if constexpr (Is<T, CDWYVORMLIBPlugin>) {
      const int rc = SetPluginProperty(r, property);
      // A successful change of the plugin object raises its change counter and signals
      // m_PrivateEvent here. For the other kinds nothing is raised at this level; their result is
      // passed on as it is.
      if (rc == 0) {
        r.IncrementChangeCounter();
        m_PrivateEvent.Set();
      }
      return rc;
    } else if constexpr (Is<T, CDWYVORMLIBAdapter>)
      return SetAdapterProperty(r, property);
    else if constexpr (Is<T, CDWYVORMLIBBattery>)
      return SetBatteryProperty(r, property);
    else if constexpr (Is<T, CDWYVORMLIBPort>)
      return SetPortProperty(r, property);
    else if constexpr (Is<T, CDWYVORMLIBPhysicalDrive>)
      return SetPhysicalDriveProperty(r, property);
    else if constexpr (Is<T, CDWYVORMLIBEnclosure>)
      return SetEnclosureProperty(r, property);
    else if constexpr (Is<T, CDWYVORMLIBLogicalDrive>)
      return SetLogicalDriveProperty(r, property);
    else
      return PI::ERR_INVALID_OBJECT_ID;
  });
}

int IPLUGINAPI_IMPL::SetProperties(unsigned long long& id, std::vector<PI::CProperty>& list) {
  return Route(*this, WRITE, id, false, [&](auto& r) -> int {
    using T = typename std::decay<decltype(r)>::type;
    if constexpr (Is<T, CDWYVORMLIBPlugin>) {
      const int rc = SetPluginProperties(r, list);
      // The counter rises once for the whole list, however many properties it holds. An empty list
      // also yields 0 and so counts as a change.
      if (rc == 0) {
        r.IncrementChangeCounter();
        m_PrivateEvent.Set();
      }
      return rc;
    } else if constexpr (Is<T, CDWYVORMLIBAdapter>)
      return SetAdapterProperties(r, list);
    else if constexpr (Is<T, CDWYVORMLIBBattery>)
      return SetBatteryProperties(r, list);
    else if constexpr (Is<T, CDWYVORMLIBPort>)
      return SetPortProperties(r, list);
    else if constexpr (Is<T, CDWYVORMLIBPhysicalDrive>)
      return SetPhysicalDriveProperties(r, list);
    else if constexpr (Is<T, CDWYVORMLIBEnclosure>)
      return SetEnclosureProperties(r, list);
    else if constexpr (Is<T, CDWYVORMLIBLogicalDrive>)
      return SetLogicalDriveProperties(r, list);
    else
      return PI::ERR_INVALID_OBJECT_ID;
  });
}

int IPLUGINAPI_IMPL::GetOperations(unsigned long long& id, std::vector<PI::COperation>& list) {
  return Route(*this, READ, id, false, [&](auto& r) -> int {
    using T = typename std::decay<decltype(r)>::type;
    if constexpr (Is<T, CDWYVORMLIBPlugin>)
      return GetPluginOperations(r, list);
    else if constexpr (Is<T, CDWYVORMLIBAdapter>)
      return GetAdapterOperations(r, list);
    else if constexpr (Is<T, CDWYVORMLIBBattery>)
      return GetBatteryOperations(r, list);
    else if constexpr (Is<T, CDWYVORMLIBPort>)
      return GetPortOperations(r, list);
    else if constexpr (Is<T, CDWYVORMLIBPhysicalDrive>)
      return GetPhysicalDriveOperations(r, list);
    else if constexpr (Is<T, CDWYVORMLIBEnclosure>)
      return GetEnclosureOperations(r, list);
    else if constexpr (Is<T, CDWYVORMLIBLogicalDrive>)
      return GetLogicalDriveOperations(r, list);
    else
      return PI::ERR_INVALID_OBJECT_ID;
  });
}

int IPLUGINAPI_IMPL::CheckOperation(unsigned long long& id, PI::COperation& operation) {
  // The read side is enough, as a check fills in the operation it was handed; m_HostChanges stays
  // as it is.
  return Route(*this, READ, id, false, [&](auto& r) -> int {
    using T = typename std::decay<decltype(r)>::type;
    if constexpr (Is<T, CDWYVORMLIBPlugin>)
      return CheckPluginOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBAdapter>)
      return CheckAdapterOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBBattery>)
      return CheckBatteryOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBPort>)
      return CheckPortOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBPhysicalDrive>)
      return CheckPhysicalDriveOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBEnclosure>)
      return CheckEnclosureOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBLogicalDrive>)
      return CheckLogicalDriveOperation(r, operation);
    else
      return PI::ERR_INVALID_OBJECT_ID;
  });
}

int IPLUGINAPI_IMPL::ExecuteOperation(unsigned long long& id, PI::COperation& operation) {
  // The write side is held for the whole operation, so other routed commands wait until it ends.
  // An operation on anything but the plugin object also raises m_HostChanges.
  return Route(*this, WRITE, id, false, [&](auto& r) -> int {
    using T = typename std::decay<decltype(r)>::type;
    if constexpr (Is<T, CDWYVORMLIBPlugin>)
      return ExecutePluginOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBAdapter>)
      return ExecuteAdapterOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBBattery>)
      return ExecuteBatteryOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBPort>)
      return ExecutePortOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBPhysicalDrive>)
      return ExecutePhysicalDriveOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBEnclosure>)
      return ExecuteEnclosureOperation(r, operation);
    else if constexpr (Is<T, CDWYVORMLIBLogicalDrive>)
      return ExecuteLogicalDriveOperation(r, operation);
    else
      return PI::ERR_INVALID_OBJECT_ID;
  });
}

// ---- The plugin object -------------------------------------------------------------

void IPLUGINAPI_IMPL::ReadPollInterval() {
  // Leaves m_PollInterval between 2 and 255. These are seconds: ScanSystem multiplies the value by
  // 1000 for its first retry delay, so 2 gives 2000 ms, and 255 is cut there to the cap of 60000
  // ms.
  std::string text;
  if (m_ConfigFile.ReadValue("PollInterval", text, -1, -1) != 0) {
    m_PollInterval = 2;
    return;
  }
  // Decimal as atoi reads it; the stored number is unsigned, so a negative
  // one counts as very large.
  const long long value = strtoll(text.c_str(), nullptr, 10);
  // "30" stays 30, "0" and "abc" both read as 0 and give 2, while "1000" and "-5" give 255. A
  // number too long for the type is held at its limit by strtoll and lands on a bound as well.
  if (value < 0 || value > 255)
    m_PollInterval = 255;
  else if (value < 2)
    m_PollInterval = 2;
  else
    m_PollInterval = unsigned(value);
}

int IPLUGINAPI_IMPL::GetPluginProperties(CDWYVORMLIBPlugin& plugin, std::vector<PI::CProperty>& list,
                                         PI::_PROPERTY_ID id) {
  // The translation layer goes first, and the properties kept here are appended behind its own. An
  // id that no block below matches is no error: the result is still 0.
  list.clear();
  m_API.GetPluginProperties(list, id);
  const int pid = int(id);
  if (pid == 1 || pid == 30137) {
    PI::CProperty p = TextProperty(30137, plugin.m_Location);
    p.SetHelpID(0);
    list.push_back(p);
  }
  if (pid == 1 || pid == 30007) {
    PI::CProperty p = TextProperty(30007, g_Build.m_PluginName);
    p.SetHelpID(23157);
    list.push_back(p);
  }
  if (pid == 1 || pid == 30099) {
    PI::CProperty p = TextProperty(30099, "2.3.19");
    p.SetHelpID(23160);
    list.push_back(p);
  }
  if (pid == 1 || pid == 30005) {
    // The configuration file is read again at each such query, so an edited value takes effect
    // here. Several hosts' reads may do this at once under the read side, which is why the
    // interval is an atomic.
    ReadPollInterval();
    list.push_back(PI::PollIntervalProperty(m_PollInterval.load()));
  }
  return 0;
}

int IPLUGINAPI_IMPL::SetPluginProperty(CDWYVORMLIBPlugin&, PI::CProperty& property) {
  if (int(property.GetID()) != 30005) return PI::ERR_INVALID_PROPERTY;
  int value = 0;
  if (property.GetValue(value) != 0) return PI::ERR_INVALID_PARAMETER;
  // Here -5 becomes 2, whereas ReadPollInterval turns a negative text into 255. Since the clamped
  // number is what gets written, the file reads back as the same value.
  if (value <= 1) value = 2;
  if (value > 255) value = 255;
  m_PollInterval = unsigned(value);
  // The running interval is already changed at this point. The result is that of the file write,
  // so SetProperty raises the change counter only when the file took the value.
  return m_ConfigFile.WriteValue("PollInterval", std::to_string(value), -1, -1);
}

int IPLUGINAPI_IMPL::SetPluginProperties(CDWYVORMLIBPlugin& plugin, std::vector<PI::CProperty>& list) {
  for (PI::CProperty& p : list) {
    // Stops at the first failure. Properties earlier in the list stay applied, and the caller then
    // raises no change counter for them.
    const int rc = SetPluginProperty(plugin, p);
    if (rc != 0) return rc;
  }
  return 0;
}

int IPLUGINAPI_IMPL::GetPluginOperations(CDWYVORMLIBPlugin&, std::vector<PI::COperation>& list) {
  list.clear();
  list.push_back(PI::EventFetchOperation());
  return 0;
}

int IPLUGINAPI_IMPL::CheckPluginOperation(CDWYVORMLIBPlugin&, PI::COperation& operation) {
  // Other ids pass with 0 and without confirmation data; an unknown operation is refused only by
  // ExecutePluginOperation.
  if (int(operation.GetID()) == 50002) {
    operation.SetConfirmationType(1);
    operation.SetConfirmationID(1);
  }
  return 0;
}

int IPLUGINAPI_IMPL::ExecutePluginOperation(CDWYVORMLIBPlugin& plugin, PI::COperation& operation) {
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER ExecutePluginOperation");
  const int rc = int(operation.GetID()) == 50002 ? GetEvents(plugin, operation) : PI::ERR_INVALID_OPERATION;
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE ExecutePluginOperation () -> %d") << rc;
  return rc;
}

// Runs with the write side of m_DataLock held by Route. Since the worker takes the two locks in
// the opposite order, waiting here for the queue without limit could leave both sides waiting for
// each other. The host gets 0 whether or not events were taken.
int IPLUGINAPI_IMPL::GetEvents(CDWYVORMLIBPlugin&, PI::COperation& operation) {
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER GetEvents");
  // The worker holds the queue while it waits for m_DataLock, which the fetch holds.
  if (!PI::TakeQueuedEvents(m_PrivateEventsLock, m_PrivateEvents, operation)) return 0;
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE GetEvents -> %d") << 0;
  return 0;
}

// ---- Ids, busy marks, ticks -----------------------------------------------------------

unsigned long long IPLUGINAPI_IMPL::NewID() { return PI::NewObjectID(unsigned(Module().GetNumber()), m_IDCounter); }

int IPLUGINAPI_IMPL::LockObjects(int adapter, int port, int target, int logicalDrive) {
  // The arguments narrow the mark, with -1 for "not given": (-1,-1,-1,-1) marks everything,
  // (0,-1,-1,-1) adapter 0, (0,-1,-1,3) its logical drive 3, (0,2,-1,-1) its port 2 and (0,2,5,-1)
  // the physical drive at target 5. With a port given, the logical drive is ignored. The result is
  // 0 even when no record matches.
  if (adapter < 0) {
    PI::SetBusyAll(1, m_Plugin, m_Adapters, m_Batteries, m_Ports, m_Enclosures, m_PhysicalDrives, m_LogicalDrives,
                   m_Fans, m_Sensors, m_PowerSupplies);
  } else if (port == -1 && logicalDrive == -1) {
    PI::MarkFirstBusy(m_Adapters, [&](const CDWYVORMLIBAdapter& r) { return r.m_Adapter == adapter; });
  } else if (port == -1) {
    PI::MarkFirstBusy(m_LogicalDrives, [&](const CDWYVORMLIBLogicalDrive& r) {
      return r.m_Adapter == adapter && r.m_LogicalDrive == logicalDrive;
    });
  } else if (target == -1) {
    PI::MarkFirstBusy(m_Ports, [&](const CDWYVORMLIBPort& r) { return r.m_Adapter == adapter && r.m_Port == port; });
  } else {
    PI::MarkFirstBusy(m_PhysicalDrives, [&](const CDWYVORMLIBPhysicalDrive& r) {
      return r.m_Adapter == adapter && r.m_Port == port && r.m_Target == target;
    });
  }
  return 0;
}

int IPLUGINAPI_IMPL::UnlockObjects() {
  // Marks are not counted: one call clears those of all earlier LockObjects calls, also the ones
  // set for a single drive or port.
  PI::SetBusyAll(0, m_Plugin, m_Adapters, m_Batteries, m_Ports, m_Enclosures, m_PhysicalDrives, m_LogicalDrives, m_Fans,
                 m_Sensors, m_PowerSupplies);
  return 0;
}

int IPLUGINAPI_IMPL::PlgGetTickCount() {
  struct tms t;
  // These are clock ticks, not milliseconds, and the cut to int lets them wrap. Only differences
  // are meaningful, best taken unsigned, the form in which BeginReconfiguration stores the value.
  return int(hwio::times(&t));
}

void IPLUGINAPI_IMPL::BeginReconfiguration() {
  LockObjects(-1, -1, -1, -1);
  // The tick is stored before the pending flag, and the event is signalled last, so whoever it
  // wakes finds the busy marks, the tick and the flag in place.
  m_ConfigChangeTick = unsigned(PlgGetTickCount());
  m_ConfigChangePending = true;
  m_PrivateEvent.Set();
}

void IPLUGINAPI_IMPL::AbortReconfiguration() {
  UnlockObjects();
  // The tick keeps its old value; it has a meaning only while the flag is set, and
  // BeginReconfiguration renews it each time.
  m_ConfigChangePending = false;
  m_PrivateEvent.Set();
}

}  // namespace NAMESPACE_piDWYVormLib
