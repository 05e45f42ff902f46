// The stand-in host service: loading, commands, callbacks and threads.
#include "vzhost/PluginHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <tlx/threading.h>
#include <tlxx/buffer.h>
#include <chrono>
#include <cstring>

namespace vzhost {

namespace {

// Sends a command whose request is `write` (may be empty) and, on success,
// reads the answer with `read`; an answer that does not read is a failure.
using BufferFn = std::function<void(TLXX::CBuffer&)>;

// The typed commands below all pass through here. One buffer carries the request out and the
// answer back. `id` is a copy, because Execute takes it by reference and a change made there must
// not reach the caller. On a nonzero result `read` does not run, so the caller's output stays as
// it was.
int SendCommand(CPluginHost& host, int command, unsigned long long id, const BufferFn& write, const BufferFn& read) {
  TLXX::CBuffer buffer;
  buffer.StartWrite();
  write(buffer);
  int rc = host.Execute(command, id, buffer);
  if (rc != 0) return rc;
  // An empty function means that no answer is expected: the buffer is then not opened for reading
  // at all.
  if (!read) return 0;
  if (!buffer.StartRead()) return PI::ERR_GENERAL_ERROR;
  read(buffer);
  return buffer.Fail() ? int(PI::ERR_GENERAL_ERROR) : 0;
}

using ReadFn = BufferFn;
// SendCommand calls `write` unconditionally, and calling an empty std::function throws, so a
// command without a request passes this instead.
void Nothing(TLXX::CBuffer&) {}

}  // namespace

CPluginHost::CPluginHost() = default;

// Stop comes first because it sends a command, which needs the plug-in still in place. It also
// joins the collector: destroying a joinable std::thread would end the process.
CPluginHost::~CPluginHost() {
  if (Loaded()) {
    Stop();
    Unload();
  }
}

bool CPluginHost::Load(const std::string& path, std::string& error) {
  if (Loaded()) {
    error = "a plug-in is already loaded";
    return false;
  }
  std::string file = path;
  struct stat st;
  // dlopen looks up a name without a slash in the library search path, not in the current
  // directory. So "x.so" becomes "./x.so" when such a file exists here, and otherwise stays a name
  // to search for.
  if (file.find('/') == std::string::npos && ::stat(file.c_str(), &st) == 0) file = "./" + file;
  m_Path = path;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the plug-in's symbols from resolving those of libraries loaded later.
  m_Library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_Library) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return false;
  }
  dlerror();
  m_CreateIf = reinterpret_cast<PI_createIf_fn>(dlsym(m_Library, "createIf"));
  m_ReleaseIf = reinterpret_cast<PI_releaseIf_fn>(dlsym(m_Library, "releaseIf"));
  const char* version = static_cast<const char*>(dlsym(m_Library, "VersionInfo"));
  const char* missing = !m_CreateIf ? "createIf" : !m_ReleaseIf ? "releaseIf" : !version ? "VersionInfo" : nullptr;
  if (missing) {
    error = path + " is not a plug-in of the host's interface: it has no " + missing;
    dlclose(m_Library);
    m_Library = nullptr;
    return false;
  }
  // VersionInfo is the character array itself, not a function or a pointer to one. The copy stops
  // at 1024 bytes if no terminator comes before.
  m_VersionInfo.assign(version, strnlen(version, 1024));

  IPLUGINAPI* plugin = nullptr;
  const int rc = m_CreateIf(&plugin);
  if (rc != 0 || !plugin) {
    error = "createIf of " + path + " failed: " + std::to_string(rc) + " " + PI::ErrorCodeName(rc);
    // A failed createIf may still have handed out an object. It is released before dlclose, while
    // the code of releaseIf is still mapped.
    if (plugin) m_ReleaseIf(&plugin);
    dlclose(m_Library);
    m_Library = nullptr;
    return false;
  }
  m_Plugin = plugin;
  // The plug-in now holds this host's address and calls back through it, so the host must not move
  // or end while the plug-in can still call.
  m_Plugin->m_StartThread.m_Host = this;
  m_Plugin->m_StartThread.m_Function = static_cast<PI_StartThreadMember>(&CPluginHost::StartThread);
  m_Plugin->m_Wakeup.m_Host = this;
  m_Plugin->m_Wakeup.m_Function = static_cast<PI_WakeupMember>(&CPluginHost::Wakeup);
  // Stop does nothing once m_Stopped is set, so a flag left over from an earlier plug-in would
  // keep command 3 from this one.
  m_Started = m_Stopped = false;
  m_Stopping = false;
  return true;
}

int CPluginHost::ModuleNumber() const { return m_Plugin ? m_Plugin->m_ModuleNumber : 0; }

// No lock is taken here: commands come from the caller's thread, the collector and, through
// Wakeup, from the plug-in's own threads.
int CPluginHost::Execute(int command, unsigned long long& id, TLXX::CBuffer& buffer) {
  if (!m_Plugin) return PI::ERR_GENERAL_ERROR;
  return m_Plugin->Execute(PI::_COMMAND(command), id, buffer);
}

int CPluginHost::Initialize(std::vector<PI::CAdapterID>& adapters) {
  return SendCommand(*this, PI::CMD_INITIALIZE, 0, Nothing, [&](TLXX::CBuffer& b) { b >> adapters; });
}

int CPluginHost::SetAdapterIDs(const std::vector<PI::CAdapterID>& adapters) {
  return SendCommand(
      *this, PI::CMD_SET_ADAPTER_IDS, 0, [&](TLXX::CBuffer& b) { b << adapters; }, ReadFn());
}

int CPluginHost::DeInitialize() { return SendCommand(*this, PI::CMD_DEINITIALIZE, 0, Nothing, ReadFn()); }

int CPluginHost::GetTopology(std::vector<PI::CObject>& objects) {
  return SendCommand(*this, PI::CMD_GET_TOPOLOGY, 0, Nothing, [&](TLXX::CBuffer& b) { b >> objects; });
}

int CPluginHost::GetProperties(unsigned long long id, std::vector<PI::CProperty>& list) {
  return SendCommand(*this, PI::CMD_GET_PROPERTIES, id, Nothing, [&](TLXX::CBuffer& b) { b >> list; });
}

// `property` is request and answer in one: it is sent as given and overwritten only after the
// command succeeds.
int CPluginHost::GetProperty(unsigned long long id, PI::CProperty& property) {
  return SendCommand(
      *this, PI::CMD_GET_PROPERTY, id, [&](TLXX::CBuffer& b) { b << property; },
      [&](TLXX::CBuffer& b) { b >> property; });
}

int CPluginHost::SetProperty(unsigned long long id, const PI::CProperty& property) {
  return SendCommand(
      *this, PI::CMD_SET_PROPERTY, id, [&](TLXX::CBuffer& b) { b << property; }, ReadFn());
}

int CPluginHost::SetProperties(unsigned long long id, const std::vector<PI::CProperty>& list) {
  return SendCommand(
      *this, PI::CMD_SET_PROPERTIES, id, [&](TLXX::CBuffer& b) { b << list; }, ReadFn());
}

int CPluginHost::GetOperations(unsigned long long id, std::vector<PI::COperation>& list) {
  return SendCommand(*this, PI::CMD_GET_OPERATIONS, id, Nothing, [&](TLXX::CBuffer& b) { b >> list; });
}

int CPluginHost::CheckOperation(unsigned long long id, PI::COperation& operation) {
  return SendCommand(
      *this, PI::CMD_CHECK_OPERATION, id, [&](TLXX::CBuffer& b) { b << operation; },
      [&](TLXX::CBuffer& b) { b >> operation; });
}

int CPluginHost::ExecuteOperation(unsigned long long id, PI::COperation& operation) {
  return SendCommand(
      *this, PI::CMD_EXECUTE_OPERATION, id, [&](TLXX::CBuffer& b) { b << operation; },
      [&](TLXX::CBuffer& b) { b >> operation; });
}

// Runs initialize, numbers the adapters, starts the collector and hands the numbered list back.
// The first failing result is returned, and Stop is still due after it.
int CPluginHost::Start() {
  if (!m_Plugin) return PI::ERR_GENERAL_ERROR;
  m_Stopping = false;
  std::vector<PI::CAdapterID> adapters;
  m_Started = true;  // command 3 is owed from here on, whatever command 1 says
  m_InitResult = Initialize(adapters);
  if (m_InitResult != 0) return m_InitResult;
  // The host number is the position in the plug-in's answer: three adapters get 0, 1 and 2.
  for (size_t i = 0; i < adapters.size(); ++i) adapters[i].m_HostNumber = int(i);
  m_Adapters = adapters;
  {
    std::lock_guard<std::mutex> g(m_Lock);
    // StopCollector leaves this flag true; a new collector would see it and return at once.
    m_CollectorStop = false;
  }
  // The collector runs before the ids are set, so a wake-up raised during that command is handled
  // without delay. Assigning over a thread that is still joinable would terminate the process,
  // hence the test.
  if (!m_Collector.joinable()) m_Collector = std::thread(&CPluginHost::CollectorLoop, this);
  m_SetIdsResult = SetAdapterIDs(adapters);
  return m_SetIdsResult;
}

// May be called twice, as Stop and then Unload do. It waits for a wake-up being handled to finish,
// so it must not be called from the collector itself, for instance out of m_OnWakeup: a thread
// cannot join itself.
void CPluginHost::StopCollector() {
  {
    std::lock_guard<std::mutex> g(m_Lock);
    m_CollectorStop = true;
  }
  m_WakeupSignal.notify_all();
  if (m_Collector.joinable()) m_Collector.join();
}

int CPluginHost::Stop() {
  if (!m_Plugin || !m_Started || m_Stopped) return 0;
  // Set first, so that Wakeup no longer fetches events in the callback. With the collector joined
  // as well, it sends no command during or after DeInitialize.
  m_Stopping = true;
  StopCollector();
  m_Stopped = true;
  return DeInitialize();
}

// Sends no command 3; call Stop before it. False means that plug-in threads outlasted the timeout:
// the host forgets the plug-in, but its library stays mapped.
bool CPluginHost::Unload(int joinTimeoutMs) {
  if (!m_Plugin) return true;
  StopCollector();
  {
    std::unique_lock<std::mutex> g(m_ThreadsLock);
    const bool ended = m_ThreadsDone.wait_for(g, std::chrono::milliseconds(joinTimeoutMs),
                                              [this] { return m_ThreadsRunning.load() == 0; });
    if (!ended) {
      // Its code still runs: unloading it would pull the code from under
      // those threads. Leave the library loaded.
      for (std::thread& t : m_Threads) t.detach();
      m_Threads.clear();
      m_Plugin = nullptr;
      m_Library = nullptr;
      return false;
    }
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_ThreadsLock);
    threads.swap(m_Threads);
  }
  // The count drops to zero shortly before a thread has really ended, so each is still joined, and
  // outside the lock so that none can block on it.
  for (std::thread& t : threads) t.join();
  m_ReleaseIf(&m_Plugin);
  m_Plugin = nullptr;
  dlclose(m_Library);
  m_Library = nullptr;
  return true;
}

// Called by the plug-in to run its delegate on a thread of the host. Returns 0, or -1 if there is
// nothing to run or no thread could be made.
int CPluginHost::StartThread(IPLUGINAPI*, TLX::Threading::CThreadDelegate* delegate) {
  if (!delegate) return -1;
  // The plug-in may hand us a local delegate: keep a copy of our own.
  std::unique_ptr<TLX::Threading::CThreadDelegate> body(delegate->Clone());
  if (!body) return -1;
  std::lock_guard<std::mutex> g(m_ThreadsLock);
  // Counted before the thread exists, so Unload cannot see zero while one is about to start.
  ++m_ThreadsRunning;
  try {
    TLX::Threading::CThreadDelegate* raw = body.release();
    m_Threads.emplace_back([this, raw] {
      raw->Invoke(nullptr);
      delete raw;  // its code lives in the plug-in: gone before the unload
      std::lock_guard<std::mutex> done(m_ThreadsLock);
      --m_ThreadsRunning;
      m_ThreadsDone.notify_all();
    });
  } catch (...) {
    // Without this, Unload would wait for a thread that never ran.
    --m_ThreadsRunning;
    return -1;
  }
  ++m_ThreadsStarted;
  return 0;
}

// Called by the plug-in. It leaves the topology to the collector, so the calling thread is not
// held up by that command.
int CPluginHost::Wakeup(IPLUGINAPI*) {
  ++m_WakeupCount;
  if (m_FetchInCallback && !m_Stopping) {
    std::vector<PI::CEvent> events;
    // The local list is dropped, but FetchEvents has also added the events to m_Events for
    // TakeEvents.
    FetchEvents(events);
  }
  {
    std::lock_guard<std::mutex> g(m_Lock);
    // A flag, not a count: three wake-ups before the collector gets to run are handled as one.
    m_WakeupPending = true;
  }
  m_WakeupSignal.notify_all();
  return 0;
}

void CPluginHost::CollectorLoop() {
  std::unique_lock<std::mutex> g(m_Lock);
  for (;;) {
    m_WakeupSignal.wait(g, [this] { return m_WakeupPending || m_CollectorStop; });
    if (m_CollectorStop) return;
    // Cleared before the handling, so a wake-up that arrives meanwhile causes another round.
    m_WakeupPending = false;
    // HandleWakeup takes m_Lock itself, and so does a Wakeup the plug-in raises during a command;
    // holding it here would deadlock.
    g.unlock();
    HandleWakeup();
    g.lock();
  }
}

void CPluginHost::HandleWakeup() {
  std::vector<PI::CEvent> events;
  FetchEvents(events);
  std::vector<PI::CObject> topology;
  // After a failure the previous topology stays, and the wake-up still counts as handled.
  if (GetTopology(topology) == 0) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Topology = topology;
    for (const PI::CObject& o : topology)
      if (o.m_Type == PI::OBJ_PLUGIN) m_PluginID = o.m_ID;
  }
  {
    std::lock_guard<std::mutex> g(m_Lock);
    ++m_HandledWakeups;
  }
  m_HandledSignal.notify_all();
  // Runs on the collector thread without the lock, so it may call TakeEvents or LastTopology.
  if (m_OnWakeup) m_OnWakeup();
}

// Asks the plug-in only until the id is known. Zero stands for "not known", so a failed or
// fruitless search is repeated on the next call.
unsigned long long CPluginHost::PluginObjectID() {
  {
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_PluginID) return m_PluginID;
  }
  std::vector<PI::CObject> topology;
  if (GetTopology(topology) != 0) return 0;
  std::lock_guard<std::mutex> g(m_Lock);
  for (const PI::CObject& o : topology)
    if (o.m_Type == PI::OBJ_PLUGIN) m_PluginID = o.m_ID;
  return m_PluginID;
}

// `events` is empty after any failure. On success the events go to the caller and are also kept
// for TakeEvents.
int CPluginHost::FetchEvents(std::vector<PI::CEvent>& events) {
  events.clear();
  const unsigned long long id = PluginObjectID();
  if (!id) return PI::ERR_INVALID_OBJECT_ID;
  PI::COperation op(PI::OP_GET_EVENTS);
  const int rc = ExecuteOperation(id, op);
  if (rc != 0) return rc;
  events = op.m_Events;
  std::lock_guard<std::mutex> g(m_Lock);
  m_Events.insert(m_Events.end(), events.begin(), events.end());
  return 0;
}

std::vector<PI::CEvent> CPluginHost::TakeEvents() {
  std::lock_guard<std::mutex> g(m_Lock);
  std::vector<PI::CEvent> out;
  out.swap(m_Events);
  return out;
}

// Waits for a handling that finishes after this call; one already finished does not count. If 4
// are done on entry, it returns true at 5. The counter is raised under the same lock, so the
// change cannot be missed.
bool CPluginHost::WaitForWakeup(int timeoutMs) {
  std::unique_lock<std::mutex> g(m_Lock);
  const unsigned before = m_HandledWakeups.load();
  return m_HandledSignal.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_HandledWakeups.load() != before; });
}

std::vector<PI::CObject> CPluginHost::LastTopology() {
  std::lock_guard<std::mutex> g(m_Lock);
  return m_Topology;
}

}  // namespace vzhost
