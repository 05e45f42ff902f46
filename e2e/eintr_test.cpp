// A signal is no failure of the device: every plug-in of the host's
// interface answers a report session exactly as without signals when calls
// through the seam that a signal may interrupt (open, read, write, ioctl,
// fcntl, flock, semop, connect) are interrupted, each once.
//
// Each family's plug-in is loaded by the host's own library over its part
// of the default system, in stepped time: commands 1 and 2, the tree with
// every object's properties and operations, one period of the worker, all
// of it again, the events, command 3 and the unload. Each session boots the
// system afresh, so that every session meets the same controllers.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

constexpr int kPeriodMs = 2000;

// The seam's entries that a signal may interrupt.
const char* const kInterruptible[] = {"open", "read", "write", "ioctl", "fcntl", "flock", "semop", "connect"};

json DefaultScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  return json::parse(in);
}

// The default system with only the named families, and only the files
// named (each as the default system has it).
json Part(std::initializer_list<const char*> families, std::initializer_list<const char*> files) {
  json s = DefaultScenario();
  json f = json::object(), kept = json::object();
  for (const char* name : families) f[name] = s["families"][name];
  for (const char* name : files) kept[name] = s["files"][name];
  s["families"] = f;
  s["files"] = kept;
  return s;
}

struct Family {
  const char* name;
  const char* lib;
  std::function<json()> scenario;
  bool worker;  // a worker polls on the simulated clock from command 2 on
  // The family whose library has a thread of its own per controller, waiting
  // on the clock too between polls; none for the others.
  const char* senders = nullptr;
  // Threads of the library that wait on the clock between requests, whatever
  // the controllers.
  size_t requestThreads = 0;
};
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

const Family kFamilies[] = {
    {"QT7", "libpiYQT7.so",
     [] {
       json s = Part({"qt7"}, {});
       // No disk fails at the start: the driver's signal of it would wake
       // the worker at a moment of real time the test does not control.
       for (json& d : s["families"]["qt7"]["controllers"][0]["disks"]) d.erase("failed");
       return s;
     },
     true, "qt7"},
    {"QS9", "libpiYQS9.so",
     [] {
       return Part({"qs9"}, {"/proc/scsi/scsi", "/opt/vzhost/bin/piYQS9.ini"});
     },
     true, nullptr, 2},  // the request threads of the library's two driver objects
    {"FSA", "libpiZdxVEX.so",
     [] {
       // The quiet controller: the default one's running task shows a
       // remaining time that the plug-in estimates from its own timing.
       std::ifstream in(vztest::SourceDir() + "/sim/scenarios/fsa-one.json");
       json s = json::parse(in);
       s["files"]["/opt/vzhost/bin/piZdxVEX.ini"] = DefaultScenario()["files"]["/opt/vzhost/bin/piZdxVEX.ini"];
       return s;
     },
     true},
    {"TEVO", "libpiZdxTEVO.so",
     [] {
       return Part({"tevo"}, {"/proc/scsi/scsi", "/opt/vzhost/bin/piZdxTEVO.ini"});
     },
     true},
    {"Vorm", "libpiDWYVormLib.so",
     [] {
       return Part({"vormlib", "spy", "mpt"}, {"/proc/scsi/scsi", "/opt/vzhost/bin/piDWYVormLib.ini"});
     },
     true},
};

struct Answer {
  std::string what;
  int result;
  std::string data;
  bool operator==(const Answer& o) const { return what == o.what && result == o.result && data == o.data; }
};
using Trace = std::vector<Answer>;
[[maybe_unused]] void PrintTo(const Answer& a, std::ostream* os) { *os << a.what << " -> " << a.result << "\n" << a.data; }

// The kernel's interruptions, as the installed function answers them: of
// each interruptible kind, the calls whose number n (counted per kind from
// the installation, retries not counted) has n % g_every == g_phase answer
// EINTR at their first run; the seam runs them again, and that run reaches
// the function the simulator installed.
std::atomic<unsigned long> g_every{1}, g_phase{0};
bool Interrupts(std::atomic<unsigned long>& calls) { return calls++ % g_every == g_phase; }

#define EINTR_ONCE(name, ret, params, args, fail)               \
  hwio::name##_fn g_next_##name = nullptr;                      \
  std::atomic<unsigned long> g_calls_##name{0};                 \
  thread_local bool t_interrupted_##name = false;               \
  ret interrupt_##name params {                                 \
    if (t_interrupted_##name) {                                 \
      t_interrupted_##name = false;                             \
      return g_next_##name args;                                \
    }                                                           \
    if (!Interrupts(g_calls_##name)) return g_next_##name args; \
    t_interrupted_##name = true;                                \
    errno = EINTR;                                              \
    return fail;                                                \
  }
EINTR_ONCE(open, int, (const char* path, int flags, mode_t mode), (path, flags, mode), -1)
EINTR_ONCE(read, ssize_t, (int fd, void* buf, size_t len), (fd, buf, len), -1)
EINTR_ONCE(write, ssize_t, (int fd, const void* buf, size_t len), (fd, buf, len), -1)
EINTR_ONCE(ioctl, int, (int fd, unsigned long request, void* arg), (fd, request, arg), -1)
EINTR_ONCE(fcntl, int, (int fd, int cmd, intptr_t arg), (fd, cmd, arg), -1)
EINTR_ONCE(flock, int, (int fd, int op), (fd, op), -1)
EINTR_ONCE(semop, int, (int id, struct sembuf* ops, size_t nops), (id, ops, nops), -1)
#undef EINTR_ONCE

// A connect a signal interrupts has begun: the connection goes on while the
// caller hears EINTR.
hwio::connect_fn g_next_connect = nullptr;
std::atomic<unsigned long> g_calls_connect{0};
int interrupt_connect(int fd, const struct sockaddr* addr, socklen_t len) {
  const int r = g_next_connect(fd, addr, len);
  if (r != 0 || !Interrupts(g_calls_connect)) return r;
  errno = EINTR;
  return -1;
}

// Installs the interruptions over the simulator's functions: of every
// `every` calls of each kind, the one at `phase`.
void InterruptCalls(unsigned long every, unsigned long phase) {
  g_every = every;
  g_phase = phase;
#define EINTR_INSTALL(name)                                            \
  g_calls_##name = 0;                                                  \
  g_next_##name = reinterpret_cast<hwio::name##_fn>(hwio::get(#name)); \
  hwio::set_fn(#name, &interrupt_##name);
  EINTR_INSTALL(open)
  EINTR_INSTALL(read)
  EINTR_INSTALL(write)
  EINTR_INSTALL(ioctl)
  EINTR_INSTALL(fcntl)
  EINTR_INSTALL(flock)
  EINTR_INSTALL(semop)
  EINTR_INSTALL(connect)
#undef EINTR_INSTALL
}

// Where two sessions part: the first answer that differs, around the place
// its data part, or the lengths.
std::string Difference(const Trace& got, const Trace& expected) {
  for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    if (got[i] == expected[i]) continue;
    const std::string &a = got[i].data, &b = expected[i].data;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    at = at > 150 ? at - 150 : 0;
    return got[i].what + " -> " + std::to_string(got[i].result) + ": ..." + a.substr(at, 300) + "\n  instead of " +
           expected[i].what + " -> " + std::to_string(expected[i].result) + ": ..." + b.substr(at, 300);
  }
  return std::to_string(got.size()) + " answers instead of " + std::to_string(expected.size());
}

class Interrupted : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override { unsetenv("VZ_PI_CONFIG_DIR"); }
  void TearDown() override { hwio::clear_faults(); }

  // The tree, then the properties and operations of every object in it.
  static void Reads(vzhost::CPluginHost& host, const char* when, Trace& t) {
    std::vector<PI::CObject> objects;
    int r = host.GetTopology(objects);
    json tree = json::array();
    for (const PI::CObject& o : objects) tree.push_back(vzhost::ObjectJson(o, ""));
    t.push_back({std::string(when) + " topology", r, vzhost::JsonDump(tree)});
    for (const PI::CObject& o : objects) {
      std::vector<PI::CProperty> props;
      r = host.GetProperties(o.m_ID, props);
      json p = json::array();
      for (const PI::CProperty& x : props) p.push_back(vzhost::PropertyJson(x));
      t.push_back({std::string(when) + " properties " + vzhost::HexID(o.m_ID), r, vzhost::JsonDump(p)});
      std::vector<PI::COperation> ops;
      r = host.GetOperations(o.m_ID, ops);
      json q = json::array();
      for (const PI::COperation& x : ops) q.push_back(vzhost::OperationJson(x));
      t.push_back({std::string(when) + " operations " + vzhost::HexID(o.m_ID), r, vzhost::JsonDump(q)});
    }
  }

  // One report session on a freshly booted system. `arm` runs after the
  // boot, just before the load; `calls` receives the session's seam calls.
  Trace Session(const std::function<void()>& arm, std::map<std::string, unsigned long>* calls = nullptr) {
    Trace t;
    vztest::Simulation sim;
    const json scenario = GetParam().scenario();
    if (!sim.Boot(scenario)) {
      ADD_FAILURE() << "the scenario did not boot";
      return t;
    }
    const vztest::SeamCalls seam;
    if (arm) arm();
    testing::internal::CaptureStdout();  // command 1's line
    {
      vzhost::CPluginHost host;
      host.SetFetchInCallback(true);  // no collector thread outside the clock
      std::string error;
      const bool loaded = host.Load(vztest::LibDir() + "/" + GetParam().lib, error);
      t.push_back({"load", loaded ? 0 : -1, error});
      if (loaded) {
        host.Start();
        json ids = json::array();
        for (const PI::CAdapterID& a : host.Adapters())
          ids.push_back({a.m_Bus, a.m_Device, a.m_Function, a.m_Adapter, a.m_HostNumber});
        t.push_back({"command 1", host.StartResult(1), ids.dump()});
        t.push_back({"command 2", host.StartResult(2), ""});
        if (host.StartResult(1) == 0) {
          const char* senders = GetParam().senders;
          const size_t waiting =
              1 + GetParam().requestThreads + (senders ? scenario["families"][senders]["controllers"].size() : 0);
          if (GetParam().worker) {
            sim.Clock().drive_from_this_thread();
            if (!sim.Clock().wait_blocked(waiting, 20000)) ADD_FAILURE() << "the worker never waits for its period";
          }
          Reads(host, "start", t);
          if (GetParam().worker) {
            sim.Clock().advance_ms(kPeriodMs);
            if (!sim.Clock().wait_blocked(waiting, 20000)) ADD_FAILURE() << "the worker's poll never ends";
            Reads(host, "poll", t);
            json events = json::array();
            for (const PI::CEvent& e : host.TakeEvents()) events.push_back(vzhost::EventJson(e));
            t.push_back({"events", 0, events.dump()});
          }
        }
        host.Stop();
        EXPECT_TRUE(host.Unload(20000)) << "plug-in threads left running";
      }
    }
    testing::internal::GetCapturedStdout();
    if (calls) *calls = seam.Since();
    vztest::EndSession(sim);
    return t;
  }

  // The fault-free session, checked to be the same twice.
  Trace Good(std::map<std::string, unsigned long>& calls) {
    const Trace good = Session(nullptr, &calls);
    const Trace again = Session(nullptr);
    EXPECT_TRUE(again == good) << "the session is not the same each time: " << Difference(again, good);
    EXPECT_GE(good.size(), 4u);
    if (good.size() >= 2) EXPECT_EQ(good[1].result, 0) << "command 1";
    return good;
  }
};

// Every call of each interruptible kind interrupted once, as the kernel
// interrupts it (the call's own answer): in one session every call, then in
// two and in three sessions every second and every third call from each
// start, so that each call meets its interruption in other company too.
TEST_P(Interrupted, EveryInterruptedCallGivesTheSameReport) {
  std::map<std::string, unsigned long> calls;
  const Trace good = Good(calls);
  ASSERT_FALSE(HasFailure());
  std::string kinds;
  for (const char* call : kInterruptible) kinds += std::string(" ") + call + "=" + std::to_string(calls[call]);
  std::printf("%s: interruptible calls of a session:%s\n", GetParam().name, kinds.c_str());
  for (unsigned long every = 1; every <= 3; ++every)
    for (unsigned long phase = 0; phase < every; ++phase) {
      SCOPED_TRACE("every " + std::to_string(every) + " call(s) from call " + std::to_string(phase));
      const Trace t = Session([&] { InterruptCalls(every, phase); });
      EXPECT_TRUE(t == good) << Difference(t, good);
    }
}

// The seam's own plan interrupts one call once (the first of each kind, and
// then calls spread evenly over the session, at most kSamples of each kind):
// the call runs again as if nothing had happened.
TEST_P(Interrupted, AnInterruptionThePlanInjectsGivesTheSameReport) {
  constexpr unsigned long kSamples = 6;
  std::map<std::string, unsigned long> calls;
  const Trace good = Good(calls);
  ASSERT_FALSE(HasFailure());
  unsigned long walked = 0;
  for (const char* call : kInterruptible) {
    const unsigned long count = calls[call], samples = std::min(count, kSamples);
    for (unsigned long k = 0; k < samples; ++k) {
      const unsigned long n = k * count / samples;
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n) + " interrupted");
      const Trace t = Session([&] { hwio::inject_fault(call, unsigned(n), EINTR, false); });
      EXPECT_TRUE(t == good) << Difference(t, good);
      ++walked;
    }
  }
  EXPECT_GT(walked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, Interrupted, ::testing::ValuesIn(kFamilies),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
