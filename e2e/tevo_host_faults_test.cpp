// Failed seam calls under a TEVO plug-in session: libpiZdxTEVO loaded by the
// host's own library in stepped time over the TEVO scenario, one seam call
// failing with EIO (once, or from then on). Every command either fails or
// answers exactly what it answers without the fault; nothing crashes, hangs,
// leaks a descriptor or leaves a thread behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "sim/tevo_family.h"
#include "tevo_host_views.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace {

// The threads that wait on the clock once a poll is over: the worker, and
// the request line of each controller the plug-in has asked.
size_t Waiting(const nlohmann::json& scenario) { return 1 + scenario["families"]["tevo"]["controllers"].size(); }

using nlohmann::json;

// Entries that reach drivers and system paths; the clock, waits, threads and
// random numbers are not driver calls.
bool Walked(const std::string& entry) {
  static const std::set<std::string> skipped = {"now_ms",  "times",     "sleep_ms",     "rand",
                                                "srand",   "procdir",   "localtime",    "steady_ms",
                                                "cv_wait", "cv_notify", "thread_create"};
  return skipped.count(entry) == 0;
}

struct Answer {
  std::string what;
  int result;
  std::string data;
};
using Trace = std::vector<Answer>;

struct Fault {
  std::string call;  // empty: none
  unsigned after = 0;
  bool persistent = false;
  bool atPoll = false;  // armed before the poll period instead of before the load
};

constexpr int kPeriodMs = 2000;
constexpr unsigned long kSampledPoints = 20;

class TevoFaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/tevo.json");
    m_Scenario = json::parse(in);
    unsetenv("VZ_PI_CONFIG_DIR");
  }

  // Topology, then properties and operations of the objects the fault-free
  // session found (fixed ids, so that two sessions ask the same questions).
  void Reads(vzhost::CPluginHost& host, const char* when, Trace& t) {
    std::vector<PI::CObject> objects;
    int r = host.GetTopology(objects);
    json tree = json::array();
    for (const PI::CObject& o : objects) tree.push_back(vzhost::ObjectJson(o, ""));
    t.push_back({std::string(when) + " topology", r, r == 0 ? vzhost::JsonDump(tree) : ""});
    if (r == 0 && m_Ids.empty())
      for (const PI::CObject& o : objects) m_Ids.push_back(o.GetID());
    for (unsigned long long id : m_Ids) {
      std::vector<PI::CProperty> props;
      r = host.GetProperties(id, props);
      json p = json::array();
      for (const PI::CProperty& x : props) p.push_back(vzhost::PropertyJson(x));
      t.push_back({std::string(when) + " properties " + vzhost::HexID(id), r, r == 0 ? vzhost::JsonDump(p) : ""});
      std::vector<PI::COperation> ops;
      r = host.GetOperations(id, ops);
      json o = json::array();
      for (const PI::COperation& x : ops) o.push_back(vzhost::OperationJson(x));
      t.push_back({std::string(when) + " operations " + vzhost::HexID(id), r, r == 0 ? vzhost::JsonDump(o) : ""});
    }
  }

  // One session on a freshly booted system: load and start (commands 1 and
  // 2), reads, one poll period (the worker's first poll rescans), reads, stop
  // and unload. The fault is armed just before the load.
  Trace Session(const Fault& fault, std::map<std::string, unsigned long>* calls = nullptr) {
    Trace t;
    vztest::Simulation sim;
    if (!sim.Boot(m_Scenario)) {
      ADD_FAILURE() << "the scenario did not boot";
      return t;
    }
    const int fds = vztest::OpenDescriptorCount();
    const vztest::SeamCalls seam;
    auto arm = [&fault] {
      if (!fault.call.empty()) hwio::inject_fault(fault.call.c_str(), fault.after, EIO, fault.persistent);
    };
    if (!fault.atPoll) arm();
    // The wrapper tells of its adapter count on standard output.
    testing::internal::CaptureStdout();
    {
      vzhost::CPluginHost host;
      std::string error;
      const bool loaded = host.Load(vztest::LibDir() + "/libpiZdxTEVO.so", error);
      t.push_back({"load", loaded ? 0 : -1, error});
      if (loaded) {
        host.Start();
        t.push_back({"command 1", host.StartResult(1), std::to_string(host.Adapters().size())});
        t.push_back({"command 2", host.StartResult(2), ""});
        sim.Clock().drive_from_this_thread();
        // A host whose plug-in failed to start asks it nothing more.
        const bool started = host.StartResult(1) == 0;
        const bool worker = host.ThreadsRunning() > 0;
        if (worker && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker never waits for its period";
        if (started) Reads(host, "start", t);
        const unsigned long opens = hwio::call_count("open");
        if (fault.atPoll) arm();
        sim.Clock().advance_ms(kPeriodMs);
        if (worker && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker's poll never ends";
        if (fault.call.empty()) m_PollOpens = hwio::call_count("open") - opens;
        if (started) Reads(host, "poll", t);
        host.Stop();
        EXPECT_TRUE(host.Unload(20000)) << "plug-in threads left running";
      }
    }
    testing::internal::GetCapturedStdout();
    if (calls) *calls = seam.Since();
    vztest::EndSession(sim);
    EXPECT_EQ(vztest::OpenDescriptorCount(), fds);
    return t;
  }

  // A start on a freshly booted system, one seam call failing once from the
  // load on: command 1's result and adapters, and the topology it gives.
  std::string Start(const vztest::StartFault* fault) {
    std::string seen;
    vztest::Simulation sim;
    if (!sim.Boot(m_Scenario)) {
      ADD_FAILURE() << "the scenario did not boot";
      return seen;
    }
    if (fault) hwio::inject_fault(fault->call.c_str(), fault->after, EIO, false);
    testing::internal::CaptureStdout();
    {
      vzhost::CPluginHost host;
      std::string error;
      if (host.Load(vztest::LibDir() + "/libpiZdxTEVO.so", error)) {
        host.Start();
        seen = "command 1: " + std::to_string(host.StartResult(1)) + ", " + std::to_string(host.Adapters().size()) +
               " adapter(s)\n";
        sim.Clock().drive_from_this_thread();
        if (host.ThreadsRunning() > 0 && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker never waits";
        if (host.StartResult(1) == 0) {
          std::vector<PI::CObject> objects;
          const int r = host.GetTopology(objects);
          seen += "topology: " + std::to_string(r) + "\n";
          for (const PI::CObject& o : objects) {
            PI::CProperty name(PI::_PROPERTY_ID(30007), false);
            std::string text;
            if (host.GetProperty(o.GetID(), name) == 0) name.GetValue(text);
            seen += vzhost::JsonDump(vzhost::ObjectJson(o, text)) + "\n";
          }
        }
        host.Stop();
        EXPECT_TRUE(host.Unload(20000)) << "plug-in threads left running";
      } else {
        ADD_FAILURE() << error;
      }
    }
    testing::internal::GetCapturedStdout();
    vztest::EndSession(sim);
    return seen;
  }

  // Answers that succeeded with other data than the fault-free session's.
  static std::vector<std::string> WrongSuccesses(const Trace& good, const Trace& t) {
    std::vector<std::string> wrong;
    if (t.size() > 1 && t[1].result != 0) return wrong;  // command 1 failed: nothing was read
    if (t.size() != good.size()) {
      wrong.push_back("the session asked " + std::to_string(t.size()) + " questions, not " +
                      std::to_string(good.size()));
      return wrong;
    }
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].result != 0) continue;  // a failure code
      if (good[i].result != 0 || t[i].data != good[i].data) wrong.push_back(t[i].what);
    }
    return wrong;
  }

  // Answers of one phase ("start", "poll").
  static Trace Phase(const Trace& t, const std::string& phase) {
    Trace out;
    for (const Answer& a : t)
      if (a.what.compare(0, phase.size() + 1, phase + " ") == 0) out.push_back(a);
    return out;
  }
  static std::string Text(const Trace& t) {
    std::string s;
    for (const Answer& a : t) s += a.what + " " + std::to_string(a.result) + " " + a.data + "\n";
    return s;
  }

  json m_Scenario;
  std::vector<unsigned long long> m_Ids;
  unsigned long m_PollOpens = 0;  // opens of the fault-free session's poll period
};

// The first request of the start (the controller's root query) fails once:
// it is asked again, and the start shows the adapter as without the fault,
// never one without name, vendor, ports, disks or logical drive. When it
// fails from then on, the start fails as a command that failed, not as a
// machine without the hardware, and shows no adapter; the next start shows
// it all. In a rescan the same failure leaves the host the whole tree it had.
TEST_F(TevoFaultWalk, TheFirstRequestFailingAtTheStartIsAskedAgainAndNeverShowsAnEmptyAdapter) {
  const Trace good = Session(Fault{});
  ASSERT_EQ(good[1].what, "command 1");
  ASSERT_EQ(good[1].result, 0);
  EXPECT_EQ(Text(Session(Fault{"ioctl", 0, false})), Text(good)) << "failing once";
  const Trace failed = Session(Fault{"ioctl", 0, true});
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed[1].result, PI::ERR_COMMAND_ERROR) << "command 1";
  EXPECT_EQ(failed[1].data, "0") << "no adapter";
  EXPECT_EQ(Text(Session(Fault{})), Text(good)) << "the next start";
  const Trace rescan = Session(Fault{"ioctl", 0, false, true});
  EXPECT_EQ(Text(Phase(rescan, "poll")), Text(Phase(good, "poll")));
  EXPECT_EQ(Text(Phase(rescan, "start")), Text(Phase(good, "start")));
}

// One open of the poll period's rescan fails once (the node opened for a
// disk's request among them): every disk stays, and the logical drive keeps
// its id and its members, in the topology and in every property and
// operation the host reads.
TEST_F(TevoFaultWalk, AnOpenFailingOnceInARescanLeavesEveryDiskAndTheLogicalDrivesId) {
  const Trace good = Session(Fault{});
  const Trace goodPoll = Phase(good, "poll");
  ASSERT_FALSE(goodPoll.empty());
  ASSERT_NE(goodPoll[0].data.find("logical drive"), std::string::npos);
  ASSERT_GT(m_PollOpens, 10u) << "the poll rescans";
  // Sixteen of them, evenly spread, and the last.
  const unsigned n = unsigned(m_PollOpens), step = (n + 15) / 16;
  std::vector<unsigned> picked;
  for (unsigned k = 0; k < n; k += step) picked.push_back(k);
  if (picked.back() != n - 1) picked.push_back(n - 1);
  for (unsigned k : picked) {
    SCOPED_TRACE("open #" + std::to_string(k) + " of the poll");
    EXPECT_EQ(Text(Phase(Session(Fault{"open", k, false, true}), "poll")), Text(goodPoll));
  }
}

TEST_F(TevoFaultWalk, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  std::map<std::string, unsigned long> calls;
  const Trace good = Session(Fault{}, &calls);
  ASSERT_GE(good.size(), 4u);
  ASSERT_EQ(good[1].result, 0) << "command 1";
  ASSERT_EQ(good[1].data, "1") << "one adapter";
  ASSERT_EQ(good[3].result, 0) << "topology";
  ASSERT_GT(m_Ids.size(), 5u);
  // A session takes about 0.05 s, 0.4 s under the sanitizers (a system
  // booted, the plug-in loaded and started, a poll): all of the some 700
  // call points would take minutes. So every step-th call of each entry is
  // failed, counted from its first, and its last call always, the step
  // spreading some 20 points over all entries; VZ_FAULT_STEP=N fails every
  // N-th call instead (1: every call).
  unsigned long points = 0;
  for (auto& [call, count] : calls)
    if (Walked(call)) points += count;
  unsigned step = unsigned((points + kSampledPoints - 1) / kSampledPoints);
  if (const char* s = std::getenv("VZ_FAULT_STEP")) step = unsigned(std::atoi(s));
  if (step == 0) step = 1;
  unsigned long walked = 0, wrongOnce = 0, wrongPersistent = 0;
  for (auto& [call, count] : calls) {
    if (!Walked(call)) continue;
    for (unsigned long k = 0; k < count; ++k) {
      if (k % step != 0 && k + 1 != count) continue;
      for (bool persistent : {false, true}) {
        const std::string where = call + " #" + std::to_string(k) + (persistent ? " from then on" : " once");
        SCOPED_TRACE(where);
        const Trace t = Session(Fault{call, unsigned(k), persistent});
        const std::vector<std::string> wrong = WrongSuccesses(good, t);
        if (!wrong.empty()) ++(persistent ? wrongPersistent : wrongOnce);
        for (const std::string& w : wrong) ADD_FAILURE() << where << ": " << w << " succeeded with other data";
        ++walked;
      }
    }
  }
  std::printf(
      "fault walk: %lu of %lu call points (every %u), failed once and from then on: %lu sessions, wrong "
      "successes: %lu once, %lu from then on\n",
      walked / 2, points, step, walked, wrongOnce, wrongPersistent);
  EXPECT_GT(walked, 60u);
}

// One EIO, once, at each of the first ioctl, open and read calls of a start
// (sampled): the read that failed is asked again, and command 1 answers as
// without the fault, with the adapter whole.
TEST_F(TevoFaultWalk, OneFailedCallAtTheStartCostsTheStartNothing) {
  const std::string good = Start(nullptr);
  ASSERT_NE(good.find("command 1: 0, 1 adapter(s)"), std::string::npos) << good;
  ASSERT_NE(good.find("logical drive"), std::string::npos) << good;
  unsigned walked = 0, differ = 0;
  for (const vztest::StartFault& f : vztest::StartWalk()) {
    const std::string seen = Start(&f);
    ++walked;
    if (seen == good) continue;
    ++differ;
    ADD_FAILURE() << f.call << " #" << f.after << " failing once: " << seen.substr(0, seen.find('\n'));
  }
  std::printf("start walk: %u of %u starts differ from the fault-free one\n", differ, walked);
}

// One controller's requests failing, once or from then on, at points spread
// over a session of two controllers: the other controller's answers are
// exactly the fault-free session's, at start and after the poll, and the
// touched one shows its fault-free answers, those less the devices or texts
// whose own queries got no answer, or nothing.
class TevoTwoControllerFaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/tevo.json");
    m_Scenario = json::parse(in);
    json& controllers = m_Scenario["families"]["tevo"]["controllers"];
    json second = controllers[0];
    second["host"] = 13;
    second["firmware"]["adapter"]["bus"] = 4;
    controllers.push_back(second);
    unsetenv("VZ_PI_CONFIG_DIR");
  }

  struct Views {
    int command1 = -1;
    std::map<std::string, std::string> start, poll;
  };

  // Load, start, views, one poll period, views, stop; controller 0's
  // request number `after` and, when persistent, every later one fail.
  // Without a fault: the number of controller 0's requests in `requests`.
  Views Session(bool fault, unsigned after, bool persistent, size_t* requests = nullptr) {
    Views v;
    vztest::Simulation sim;
    if (!sim.Boot(m_Scenario)) {
      ADD_FAILURE() << "the scenario did not boot";
      return v;
    }
    std::shared_ptr<simtevo::TevoFamily> tevo = sim.Family<simtevo::TevoFamily>("tevo");
    if (fault) {
      simtevo::TevoFault f;
      f.controller = 0;
      f.err = EIO;
      f.after = after;
      f.persistent = persistent;
      tevo->add_fault(f);
    }
    testing::internal::CaptureStdout();
    {
      vzhost::CPluginHost host;
      std::string error;
      if (host.Load(vztest::LibDir() + "/libpiZdxTEVO.so", error)) {
        host.Start();
        v.command1 = host.StartResult(1);
        sim.Clock().drive_from_this_thread();
        const bool worker = host.ThreadsRunning() > 0;
        if (worker && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker never waits for its period";
        if (v.command1 == 0) v.start = tevotest::AdapterViews(host);
        sim.Clock().advance_ms(kPeriodMs);
        if (worker && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker's poll never ends";
        if (v.command1 == 0) v.poll = tevotest::AdapterViews(host);
        host.Stop();
        EXPECT_TRUE(host.Unload(20000)) << "plug-in threads left running";
      } else {
        ADD_FAILURE() << error;
      }
    }
    testing::internal::GetCapturedStdout();
    if (requests) {
      *requests = 0;
      for (const simtevo::TevoRequest& r : tevo->requests()) *requests += r.controller == 0 ? 1 : 0;
    }
    tevo.reset();
    sim.Shutdown();
    return v;
  }

  json m_Scenario;
};

// Whether an adapter view shows what the fault-free one shows, or that less
// some devices or with some texts not read (empty): a device whose own query
// got no answer costs only itself or that value.
bool ShownPartOf(const std::string& seen, const std::string& whole) {
  auto objects = [](const std::string& view) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> lines;
    for (size_t at = 0; at < view.size();) {
      const size_t nl = view.find('\n', at);
      lines.push_back(view.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? view.size() : nl + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (out.empty() || (i + 1 < lines.size() && lines[i + 1].rfind("  properties ", 0) == 0)) out.emplace_back();
      out.back().push_back(lines[i]);
    }
    return out;
  };
  auto sameOrUnread = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      const size_t q = b[i].find(" string   \"");
      if (q == std::string::npos || a[i].compare(0, q + 11, b[i], 0, q + 11) != 0 || a[i].compare(q + 11, 1, "\"") != 0)
        return false;
    }
    return true;
  };
  const auto s = objects(seen), w = objects(whole);
  size_t j = 0;
  for (const auto& object : s) {
    while (j < w.size() && !sameOrUnread(object, w[j])) ++j;
    if (j == w.size()) return false;
    ++j;
  }
  return !s.empty() && s.front() == w.front();
}

TEST_F(TevoTwoControllerFaultWalk, AFaultOfOneControllerLeavesTheOtherExactlyAsWithoutIt) {
  size_t requests = 0;
  const Views good = Session(false, 0, false, &requests);
  ASSERT_EQ(good.command1, 0);
  ASSERT_EQ(good.start.size(), 2u);
  ASSERT_EQ(good.poll, good.start);
  ASSERT_GT(requests, 20u);
  const std::string touched = good.start.begin()->first, other = std::next(good.start.begin())->first;
  // Some 20 requests spread over the session, and its last.
  const unsigned step = unsigned((requests + kSampledPoints - 1) / kSampledPoints);
  std::vector<unsigned> picked;
  for (unsigned k = 0; k < requests; k += step) picked.push_back(k);
  if (picked.back() + 1 != requests) picked.push_back(unsigned(requests - 1));
  unsigned walked = 0;
  for (unsigned k : picked)
    for (bool persistent : {false, true}) {
      SCOPED_TRACE("request #" + std::to_string(k) + (persistent ? " from then on" : " once"));
      const Views v = Session(true, k, persistent);
      EXPECT_EQ(v.command1, 0) << "the other controller can be read";
      for (const auto* phase : {&v.start, &v.poll}) {
        auto it = phase->find(other);
        EXPECT_TRUE(it != phase->end() && it->second == good.start.at(other)) << "the untouched controller";
        auto t = phase->find(touched);
        if (t != phase->end())
          EXPECT_TRUE(ShownPartOf(t->second, good.start.at(touched))) << "the touched controller:\n" << t->second;
      }
      ++walked;
    }
  EXPECT_GT(walked, 20u);
}

// One device's queries getting no answer (the driver fails their ioctl), from
// the first read on or after a good one: the adapter is shown with every
// other device; a disk or enclosure that cannot be made without the answer is
// left out at its first read, one with a fallback shows it, and a device read
// well before keeps its last record.
class TevoDeviceQueryFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/tevo.json");
    m_Scenario = json::parse(in);
    unsetenv("VZ_PI_CONFIG_DIR");
  }

  struct Views {
    int command1 = -1;
    std::map<std::string, std::string> start, poll;
  };

  // Load, start, views, one poll period (it rescans), views, stop. The fault
  // is armed before the load, or after the first views.
  Views Session(const simtevo::TevoFault* fault, bool atFirstRead) {
    Views v;
    vztest::Simulation sim;
    if (!sim.Boot(m_Scenario)) {
      ADD_FAILURE() << "the scenario did not boot";
      return v;
    }
    std::shared_ptr<simtevo::TevoFamily> tevo = sim.Family<simtevo::TevoFamily>("tevo");
    if (fault && atFirstRead) tevo->add_fault(*fault);
    testing::internal::CaptureStdout();
    {
      vzhost::CPluginHost host;
      std::string error;
      if (host.Load(vztest::LibDir() + "/libpiZdxTEVO.so", error)) {
        host.Start();
        v.command1 = host.StartResult(1);
        sim.Clock().drive_from_this_thread();
        const bool worker = host.ThreadsRunning() > 0;
        if (worker && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker never waits for its period";
        if (v.command1 == 0) v.start = tevotest::AdapterViews(host);
        if (fault && !atFirstRead) tevo->add_fault(*fault);
        sim.Clock().advance_ms(kPeriodMs);
        if (worker && !sim.Clock().wait_blocked(Waiting(m_Scenario), 20000))
          ADD_FAILURE() << "the worker's poll never ends";
        if (v.command1 == 0) v.poll = tevotest::AdapterViews(host);
        host.Stop();
        EXPECT_TRUE(host.Unload(20000)) << "plug-in threads left running";
      } else {
        ADD_FAILURE() << error;
      }
    }
    testing::internal::GetCapturedStdout();
    tevo.reset();
    sim.Shutdown();
    return v;
  }

  json m_Scenario;
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(TevoDeviceQueryFaults, AQueryOfOneDeviceThatGetsNoAnswerCostsOnlyThatDevice) {
  const Views good = Session(nullptr, true);
  ASSERT_EQ(good.command1, 0);
  ASSERT_EQ(good.start.size(), 1u);
  ASSERT_EQ(good.poll, good.start);
  const std::string whole = good.start.begin()->second;
  if (getenv("VZ_DUMP_VIEWS")) std::printf("%s\n", whole.c_str());
  struct Row {
    const char* what;
    const char* path;
    int opcode;
    int vpdPage;          // -1: any request of the opcode
    const char* missing;  // text of the device the first read cannot show
    int disksShown;       // hard drives less than without the fault at the first read
    int enclosuresShown;
  };
  const Row rows[] = {
      {"a free disk's inquiry", "0102", 0x12, -1, "TV000003", -1, 0},
      {"a free disk's serial-number page", "0102", 0x12, 0x80, "TV000003", 0, 0},
      {"the enclosure's inquiry", "0104", 0x12, -1, "SLOTS3", 0, -1},
  };
  const size_t disks = Occurrences(whole, "physical disk\n"), enclosures = Occurrences(whole, "enclosure\n");
  ASSERT_GT(disks, 2u);
  ASSERT_EQ(enclosures, 1u);
  for (const Row& row : rows)
    for (bool atFirstRead : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (atFirstRead ? " from the first read" : " after a good read"));
      simtevo::TevoFault f;
      f.controller = 0;
      f.path = row.path;
      f.opcode = row.opcode;
      f.vpd_page = row.vpdPage;
      f.err = EIO;
      f.persistent = true;
      const Views v = Session(&f, atFirstRead);
      EXPECT_EQ(v.command1, 0);
      if (v.start.size() != 1 || v.poll.size() != 1) {
        ADD_FAILURE() << "the adapter is not shown: " << v.start.size() << " at the start, " << v.poll.size()
                      << " after the poll";
        continue;
      }
      if (!atFirstRead) {
        EXPECT_EQ(v.poll, good.start) << "the device keeps its last record";
        continue;
      }
      for (const auto* phase : {&v.start, &v.poll}) {
        const std::string& seen = phase->begin()->second;
        EXPECT_EQ(seen.find(row.missing), std::string::npos) << seen;
        EXPECT_EQ(Occurrences(seen, "physical disk\n"), disks + row.disksShown) << seen;
        EXPECT_EQ(Occurrences(seen, "enclosure\n"), enclosures + row.enclosuresShown) << seen;
        EXPECT_NE(seen.find("TV000004"), std::string::npos) << "the other disks are shown";
      }
    }
}

}  // namespace
