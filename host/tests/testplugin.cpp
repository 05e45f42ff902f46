// A small plug-in of the host's interface for testing the host. It keeps the
// wrapper's rules: objects under stable ids, commands 1-11 over the buffer,
// a worker started through the host's thread-start callback, events queued
// for operation 50002 and the wake-up called with no lock held.
//
// VZ_TESTPLUGIN_MODE selects misbehaviour: "nohardware" (command 1 gives
// 20001), "badanswer" (command 4 writes a truncated answer), "latin1" (a
// version line that is not UTF-8), "sigint" (the plug-in handles SIGINT
// itself while loaded). VZ_TESTPLUGIN_LOG names a file that gets the
// commands seen at command 3, "releaseIf" and "SIGINT", whatever becomes of
// standard output.
#include <pi/pi.h>
#include <tlx/threading.h>
#include <tlxx/buffer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

const int MODULE = 999;
// The module number fills the top 16 bits and the low 48 number the object, so 999 gives
// 0x03e7000000000000. The plug-in object has number 0, which makes its id equal to this base.
const unsigned long long BASE = (unsigned long long)MODULE << 48;
const unsigned long long PLUGIN_ID = BASE | 0, ADAPTER_ID = BASE | 1, DRIVE_ID = BASE | 2;

// Reads the environment on each call, so a change takes effect at the next command. An unset
// variable gives the empty string, which matches no mode.
std::string Mode() {
  const char* m = std::getenv("VZ_TESTPLUGIN_MODE");
  return m ? m : "";
}

// Async-signal-safe: the SIGINT handler logs through it.
void Log(const char* text) {
  const char* path = std::getenv("VZ_TESTPLUGIN_LOG");
  if (!path) return;
  // Opened and closed for each entry, with O_APPEND so that an entry goes to the end and leaves
  // earlier ones in place.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t n = write(fd, text, strlen(text));
  (void)n;
  close(fd);
}

// Holds a meaningful action only while g_SigintSet is true; releaseIf puts it back.
struct sigaction g_PreviousSigint;
bool g_SigintSet = false;
extern "C" void OnSigint(int) { Log("SIGINT\n"); }

// Commands arrive on host threads while one worker thread delivers wake-ups. An executed change
// goes from Run, which queues the event, through Force to the worker, which calls the host; the
// host then fetches the queue with operation 50002. The host must have set the callbacks before
// command 2, and command 3 must end the worker before the object is deleted.
class CTestPlugin : public IPLUGINAPI {
 public:
  // The one buffer carries the request in and the answer out, so a handler must finish reading
  // before StartWrite. On a non-zero code no answer is written.
  int Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) override {
    {
      // Recorded before dispatch, so unknown command numbers are listed as well. The block
      // releases m_Seen before the handler runs, because DeInitialize locks it again and a
      // std::mutex must not be locked twice by one thread.
      std::lock_guard<std::mutex> g(m_Seen);
      if (std::find(m_Commands.begin(), m_Commands.end(), int(command)) == m_Commands.end())
        m_Commands.push_back(int(command));
    }
    switch (command) {
      case PI::CMD_INITIALIZE: return Initialize(buffer);
      case PI::CMD_SET_ADAPTER_IDS: return SetAdapterIDs(buffer);
      case PI::CMD_DEINITIALIZE: return DeInitialize();
      case PI::CMD_GET_TOPOLOGY: return GetTopology(buffer);
      case PI::CMD_GET_PROPERTIES: {
        std::vector<PI::CProperty> list;
        int rc = Properties(id, PI::PROP_ALL, list);
        if (rc == 0) {
          buffer.StartWrite();
          buffer << list;
        }
        return rc;
      }
      case PI::CMD_GET_PROPERTY: {
        PI::CProperty p;
        if (!Read(buffer, p)) return PI::ERR_INVALID_PARAMETER;
        std::vector<PI::CProperty> list;
        int rc = Properties(id, p.GetID(), list);
        // A known object without the wanted property gives success and an empty list; front() on
        // that would be undefined, so it becomes an error.
        if (rc == 0 && list.empty()) rc = PI::ERR_GENERAL_ERROR;
        if (rc == 0) {
          buffer.StartWrite();
          buffer << list.front();
        }
        return rc;
      }
      case PI::CMD_SET_PROPERTY: {
        PI::CProperty p;
        if (!Read(buffer, p)) return PI::ERR_INVALID_PARAMETER;
        return SetProperty(id, p);
      }
      case PI::CMD_SET_PROPERTIES: {
        std::vector<PI::CProperty> list;
        if (!Read(buffer, list)) return PI::ERR_INVALID_PARAMETER;
        // Applied in order up to the first failure; properties set before it keep their new
        // values.
        for (const PI::CProperty& p : list)
          if (int rc = SetProperty(id, p)) return rc;
        return 0;
      }
      case PI::CMD_GET_OPERATIONS: {
        std::vector<PI::COperation> list;
        int rc = Operations(id, list);
        if (rc == 0) {
          buffer.StartWrite();
          buffer << list;
        }
        return rc;
      }
      case PI::CMD_CHECK_OPERATION:
      case PI::CMD_EXECUTE_OPERATION: {
        PI::COperation op;
        if (!Read(buffer, op)) return PI::ERR_INVALID_PARAMETER;
        // Both commands send the operation back after the call, which is how the confirmation data
        // of a check and the events of a fetch reach the host.
        int rc = command == PI::CMD_CHECK_OPERATION ? Check(id, op) : Run(id, op);
        if (rc == 0) {
          buffer.StartWrite();
          buffer << op;
        }
        // Comes after Run, so the event is already queued when the worker wakes the host.
        if (rc == 0 && command == PI::CMD_EXECUTE_OPERATION && op.GetAccessType() == PI::ACCESS_CHANGE) Force();
        return rc;
      }
      default: return PI::ERR_INVALID_COMMAND;
    }
  }

  // Runs until m_Stop is set, and wakes the host once at the start and once for each request it
  // sees in m_Force.
  void Worker(void*) {
    {
      // The host must run the worker on a thread of its own, never inside
      // the command that started it.
      std::lock_guard<std::mutex> g(m_Queue);
      Queue(PI::EVT_FIRST, PLUGIN_ID,
            std::this_thread::get_id() == m_StarterThread ? "worker ran on the caller's thread" : "worker started");
    }
    m_Wakeup(this);  // no lock held: the host may fetch from inside
    std::unique_lock<std::mutex> g(m_WorkerLock);
    for (;;) {
      // A time-out returns with both flags false and just goes round again; the predicate also
      // absorbs spurious wake-ups.
      m_WorkerSignal.wait_for(g, std::chrono::milliseconds(100), [this] { return m_Stop || m_Force; });
      // Tested before m_Force, so a wake-up still pending at the stop is dropped.
      if (m_Stop) break;
      if (!m_Force) continue;
      // Cleared before the callback, so a Force that arrives during it causes another round.
      // Several requests made before this point merge into one wake-up.
      m_Force = false;
      // The host may execute a change from inside the wake-up, and Force would then wait for this
      // lock on the same thread.
      g.unlock();
      m_Wakeup(this);
      g.lock();
    }
    // The last step of the worker: DeInitialize waits for this flag, and can go on only when the
    // lock is released on return.
    m_WorkerRunning = false;
    m_WorkerSignal.notify_all();
  }

 private:
  // False when the buffer cannot be opened for reading or its content does not decode; callers
  // answer with ERR_INVALID_PARAMETER. The output may be partly filled then and must not be used.
  template <typename T>
  static bool Read(TLXX::CBuffer& b, T& out) {
    if (!b.StartRead()) return false;
    b >> out;
    return b.Good();
  }

  // The caller must hold m_Queue.
  void Queue(int event, unsigned long long object, const std::string& text) {
    PI::CEvent e;
    e.SetID(object);
    e.SetEventID(event);
    e.SetSeverity(PI::SEV_INFORMATION);
    // Adding the queue length gives waiting events successive milliseconds; the count starts again
    // at 0 after a fetch empties the queue.
    e.SetTime(1136073600000ULL + m_Events.size());
    e.SetText(0, text);
    e.SetSource("testhost");
    m_Events.push_back(e);
  }

  void Force() {
    {
      // Setting the flag under the lock keeps the worker from missing it between testing its
      // predicate and going to sleep.
      std::lock_guard<std::mutex> g(m_WorkerLock);
      m_Force = true;
    }
    m_WorkerSignal.notify_all();
  }

  int Initialize(TLXX::CBuffer& buffer) {
    std::printf("piTest:  Initialize:  adapter count is %d\n", Mode() == "nohardware" ? 0 : 1);
    if (Mode() == "nohardware") return PI::ERR_NO_SUPPORTED_HARDWARE;
    // A second initialize must not install the handler again, or OnSigint itself would be saved as
    // the previous action and never be removed.
    if (Mode() == "sigint" && !g_SigintSet) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = OnSigint;
      sigemptyset(&sa.sa_mask);
      g_SigintSet = sigaction(SIGINT, &sa, &g_PreviousSigint) == 0;
    }
    std::vector<PI::CAdapterID> ids{PI::CAdapterID(3, 0, 0, 0, -1)};
    buffer.StartWrite();
    buffer << ids;
    return 0;
  }

  // Starts the worker. The ids are only checked for being readable, and a repeated call while the
  // worker runs succeeds without starting another.
  int SetAdapterIDs(TLXX::CBuffer& buffer) {
    std::vector<PI::CAdapterID> ids;
    if (!Read(buffer, ids)) return PI::ERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(m_WorkerLock);
    if (m_WorkerRunning) return 0;
    // Set here and not in the worker, so that a DeInitialize right after this call waits even if
    // the thread has not begun to run.
    m_WorkerRunning = true;
    m_Stop = false;
    // Must be stored before the thread starts, as Worker compares its own id with it.
    m_StarterThread = std::this_thread::get_id();
    TLX::Threading::CMemberDelegate<CTestPlugin> d(this, &CTestPlugin::Worker);
    m_StartThread(this, &d);  // the host copies the local delegate
    return 0;
  }

  // Waits until the worker has left its loop, including a wake-up in progress. It must therefore
  // not be called from inside the wake-up, where the worker would wait for itself. Without a
  // worker the wait ends at once.
  int DeInitialize() {
    {
      std::unique_lock<std::mutex> g(m_WorkerLock);
      m_Stop = true;
      m_WorkerSignal.notify_all();
      m_WorkerSignal.wait(g, [this] { return !m_WorkerRunning; });
    }
    // What the host sent, each command number once in the order first seen,
    // so a test of the host program can tell that every command arrived.
    std::string line = "piTest:  DeInitialize:  commands seen:";
    std::lock_guard<std::mutex> g(m_Seen);
    for (int c : m_Commands) line += " " + std::to_string(c);
    std::printf("%s\n", line.c_str());
    // Standard output may be a pipe and fully buffered; flushing makes the line visible even if
    // the process ends abruptly later.
    std::fflush(stdout);
    Log((line + "\n").c_str());
    return 0;
  }

  // Builds the chain plug-in, adapter, drive, with each link entered on both its ends.
  int GetTopology(TLXX::CBuffer& buffer) {
    PI::CObject plugin(PLUGIN_ID, PI::OBJ_PLUGIN), adapter(ADAPTER_ID, PI::OBJ_ADAPTER_SATA),
        drive(DRIVE_ID, PI::OBJ_LOGICAL_DRIVE);
    plugin.AddChild(ADAPTER_ID);
    adapter.AddParent(PLUGIN_ID);
    adapter.AddChild(DRIVE_ID);
    drive.AddParent(ADAPTER_ID);
    std::lock_guard<std::mutex> g(m_Data);
    plugin.SetChangeCounter(m_PluginChanges);
    std::vector<PI::CObject> objects{plugin, adapter, drive};
    buffer.StartWrite();
    if (Mode() == "badanswer") {
      buffer << (unsigned)3 << objects[0];  // claims three, carries one
      return 0;
    }
    buffer << objects;
    return 0;
  }

  // Appends the one property asked for, or all of them for PROP_ALL. A property the object lacks
  // is not an error here: the list just stays empty.
  int Properties(unsigned long long id, int which, std::vector<PI::CProperty>& list) {
    std::lock_guard<std::mutex> g(m_Data);
    std::vector<PI::CProperty> all;
    if (id == PLUGIN_ID) {
      PI::CProperty name(PI::PROP_NAME, false);
      name.SetValue("Test-Plugin");
      PI::CProperty poll(PI::PROP_POLL_INTERVAL, true);
      poll.SetValue(int(m_PollInterval), 2, 255, 1u);
      poll.SetUnits(PI::UNITS_SECONDS);
      all = {name, poll};
    } else if (id == ADAPTER_ID) {
      PI::CProperty name(PI::PROP_NAME, false);
      name.SetValue("Test Adapter 0");
      PI::CProperty status(PI::PROP_STATUS, false);
      status.SetValue(40093, std::vector<int>{40093, 40094, 40095});
      all = {name, status};
    } else if (id == DRIVE_ID) {
      PI::CProperty name(PI::PROP_NAME, true);
      name.SetValue(m_DriveName);
      name.SetSizeLimits(1, 15);
      PI::CProperty activity(PI::PROP_ACTIVITY, false);
      activity.SetValue(m_Activity, std::vector<int>{40102, 40104});
      all = {name, activity};
    } else {
      return PI::ERR_INVALID_OBJECT_ID;
    }
    for (const PI::CProperty& p : all)
      if (which == PI::PROP_ALL || p.m_ID == which) list.push_back(p);
    return 0;
  }

  int SetProperty(unsigned long long id, const PI::CProperty& p) {
    std::lock_guard<std::mutex> g(m_Data);
    if (id == PLUGIN_ID && p.m_ID == PI::PROP_POLL_INTERVAL) {
      int v = 0, mn, mx;
      unsigned step;
      if (p.GetValue(v, mn, mx, step) != 0) return PI::ERR_INVALID_PARAMETER;
      // Values out of range are moved to the nearest limit, not refused: 300 is stored as 255 and
      // 1 as 2. The limits sent by the caller are not used.
      m_PollInterval = v < 2 ? 2 : v > 255 ? 255 : v;
      // Counts accepted writes, not differences: writing the same interval again also raises the
      // counter that the topology shows.
      ++m_PluginChanges;
      return 0;
    }
    if (id == DRIVE_ID && p.m_ID == PI::PROP_NAME) {
      std::string name;
      // Unlike the interval, a bad name is refused and the old one kept. The limits match the 1 to
      // 15 that Properties announces.
      if (p.GetValue(name) != 0 || name.empty() || name.size() > 15) return PI::ERR_INVALID_PARAMETER;
      m_DriveName = name;
      return 0;
    }
    // Tells an unknown object from a known one that cannot set this property.
    if (id != PLUGIN_ID && id != ADAPTER_ID && id != DRIVE_ID) return PI::ERR_INVALID_OBJECT_ID;
    return PI::ERR_INVALID_PROPERTY;
  }

  int Operations(unsigned long long id, std::vector<PI::COperation>& list) {
    if (id == PLUGIN_ID) {
      PI::COperation op(PI::OP_GET_EVENTS);
      op.SetType(PI::OPTYPE_EVENTS);
      list.push_back(op);
    } else if (id == DRIVE_ID) {
      PI::COperation op(PI::OP_START_CHECK);
      op.SetAccessType(PI::ACCESS_CHANGE);
      op.SetConfirmationType(PI::CONF_CONFIRM);
      op.SetConfirmationID(22014);
      list.push_back(op);
    } else if (id != ADAPTER_ID) {
      return PI::ERR_INVALID_OBJECT_ID;
    }
    return 0;
  }

  int Check(unsigned long long id, PI::COperation& op) {
    if (id == PLUGIN_ID) {
      if (op.m_ID == PI::OP_GET_EVENTS) op.SetConfirmationType(1), op.SetConfirmationID(1);
      return 0;
    }
    if (id == DRIVE_ID) return op.m_ID == PI::OP_START_CHECK ? 0 : PI::ERR_INVALID_OPERATION;
    return id == ADAPTER_ID ? PI::ERR_INVALID_OPERATION : PI::ERR_INVALID_OBJECT_ID;
  }

  int Run(unsigned long long id, PI::COperation& op) {
    if (id == PLUGIN_ID) {
      if (op.m_ID != PI::OP_GET_EVENTS) return PI::ERR_INVALID_OPERATION;
      // Drops events the caller sent along, so the answer holds only what was queued here.
      op.ClearEvents();
      // Never blocks the caller. When the lock is taken, the answer is a success without events,
      // and they stay queued for a later fetch.
      std::unique_lock<std::mutex> q(m_Queue, std::try_to_lock);
      if (!q.owns_lock()) return 0;  // the worker has the queue: nothing this time
      for (const PI::CEvent& e : m_Events) op.AddEvent(e);
      // Done under the same lock as the copying, so no event is lost or delivered twice.
      m_Events.clear();
      return 0;
    }
    if (id == DRIVE_ID) {
      if (op.m_ID != PI::OP_START_CHECK) return PI::ERR_INVALID_OPERATION;
      {
        // Released before m_Queue is taken; the two are never held together, so their order cannot
        // cause a deadlock.
        std::lock_guard<std::mutex> g(m_Data);
        m_Activity = 40104;
      }
      std::lock_guard<std::mutex> q(m_Queue);
      Queue(10062, DRIVE_ID, "check started on " + m_DriveName);
      return 0;
    }
    return id == ADAPTER_ID ? PI::ERR_INVALID_OPERATION : PI::ERR_INVALID_OBJECT_ID;
  }

  std::mutex m_Data;
  std::mutex m_Queue;
  std::vector<PI::CEvent> m_Events;
  unsigned m_PollInterval = 2;
  unsigned m_PluginChanges = 0;
  std::string m_DriveName = "LD 0";
  int m_Activity = 40102;

  std::mutex m_Seen;
  std::vector<int> m_Commands;
  std::thread::id m_StarterThread;

  // Guards the three flags below.
  std::mutex m_WorkerLock;
  // Serves both directions: to the worker for stop and force, and back to DeInitialize when the
  // worker ends. That is why each signal uses notify_all.
  std::condition_variable m_WorkerSignal;
  bool m_WorkerRunning = false;
  bool m_Stop = false;
  bool m_Force = false;
};

}  // namespace

// Writable, so that the "latin1" mode can spoil it before the host reads it.
extern "C" {
__attribute__((visibility("default"))) char VersionInfo[] = "$Header: @(#) libtestplugin.so P1.0.0 F1.0.0 $";
}

namespace {
// Runs while the library is being loaded, before the host can look up VersionInfo.
__attribute__((constructor)) void Latin1Version() {
  // Index 18 is the first "e" of "libtestplugin"; 0xE9 followed by a plain "s" is not valid UTF-8.
  if (Mode() == "latin1") VersionInfo[18] = '\xE9';  // "libtestplugin" with a Latin-1 e acute
}
}  // namespace

PI_PLUGIN_EXPORT int createIf(IPLUGINAPI** out) {
  if (!out) return PI::ERR_INVALID_PARAMETER;
  *out = new (std::nothrow) CTestPlugin;
  // The nothrow new gives null instead of an exception, so running out of memory leaves this C
  // function as a code.
  if (!*out) return PI::ERR_OUT_OF_MEMORY;
  (*out)->m_ModuleNumber = MODULE;
  return 0;
}

// A started worker must have been ended by command 3 first, since it uses the object deleted here.
// The caller's pointer is cleared, so a second call deletes nothing.
PI_PLUGIN_EXPORT void releaseIf(IPLUGINAPI** p) {
  // The handler must not outlive the library.
  if (g_SigintSet) sigaction(SIGINT, &g_PreviousSigint, nullptr);
  g_SigintSet = false;
  Log("releaseIf\n");
  if (p && *p) {
    delete *p;
    *p = nullptr;
  }
}
