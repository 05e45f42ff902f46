// Two QS9 controllers, the second answering every request late but in
// time, through vzhost live with the production poll interval and bounds.
// At 1500 ms a request the slow controller is shown whole once its read
// completes, a setting changed on it is answered and read back, and a
// logical drive deleted on it is reported done, leaves the tree and is
// told; at 300 ms a request, over a minute, the healthy controller's event
// comes within one poll of when it does with no delay and a change on it is
// done. Either way the start, every read of the healthy controller, every
// topology and the unload wait for no slow request. The two sessions run
// side by side, beside a fault-free one whose tree is what "whole" means.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter_view.h"
#include "live_host.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;
using nlohmann::json;

constexpr int KIND_ADAPTER = 19007;
constexpr int KIND_LOGICAL_DRIVE = 19014;
constexpr int PROP_REBUILD_RATE = 30103;
constexpr int OP_DELETE = 50050;
constexpr int EVENT_DELETED = 10081;

// The bounds that hold whatever a controller's delay.
constexpr int64_t kStartMs = 5000;  // vzhost's start, command 1 and the first topology
constexpr int64_t kReadMs = 1000;   // a read of the healthy controller, a topology
constexpr int64_t kUnloadMs = 5000;
constexpr int64_t kShownWithinMs = 240000;
// Planned at 12 s; with no delay the event comes with the worker's next
// round (2 s) after the poll that finds it, and may come one round later.
constexpr int64_t kEventAtMs = 12000;
constexpr int64_t kEventByMs = kEventAtMs + 2000 + 2000 + 1000;

json Scenario(int delayMs) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/qs9-two.json");
  json s = json::parse(in);
  json& qs9 = s["families"]["qs9"];
  // A S.M.A.R.T. failure of the disk on the healthy controller's second port.
  qs9["actions"] =
      json::array({{{"at_ms", kEventAtMs}, {"do", "event"}, {"code", "0x80000209"}, {"params", {2}}, {"level", 2}}});
  if (delayMs > 0)
    qs9["faults"] = json::array({{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", delayMs}, {"persistent", true}}});
  return s;
}

// The objects of a topology by id, and the adapters in their order.
struct Tree : e2e::view::Tree {
  explicit Tree(const json& t) : e2e::view::Tree(t, KIND_ADAPTER) {}
};
using e2e::view::Difference;
using e2e::view::Read;
using e2e::view::View;

// What a session saw, in milliseconds from vzhost's start.
struct Seen {
  int64_t start = -1, slowestRead = 0, slowestTopology = 0, shownAt = -1, eventAt = -1, unload = -1;
  int64_t changeMs = -1, deleteMs = -1, deletedEventAt = -1, goneAt = -1;
  size_t reads = 0, topologies = 0;
  int changeCode = -1, readBack = -1, wanted = -1, deleteCode = -1;
  std::string difference = "never read";
  bool healthyFirst = false;
};

// A session over one scenario: the start, then reads of the healthy
// controller and topologies, one of each a second, until `until` says it is
// done (or `limitMs` passed); each round's events go to `events`.
class Session {
 public:
  Session(const std::string& scenario, Seen& seen)
      : m_T0(Clock::now()), m_Host(scenario, vztest::LibDir() + "/libpiYQS9.so"), m_Seen(seen) {
    const json first = m_Host.Ask("topology");
    seen.start = Since(m_T0);
    m_Tree = Tree(first);
    if (!m_Tree.adapters.empty()) {
      m_Healthy = m_Tree.adapters[0];
      seen.healthyFirst = m_Tree.objects[m_Healthy]["name"] == "Kestrun Harnwick QS9 (0)";
      const std::set<unsigned long long> below = m_Tree.Below(m_Healthy);
      m_HealthyObjects.assign(below.begin(), below.end());
    }
  }
  bool Started() const { return m_Healthy != 0; }
  LiveHost& Host() { return m_Host; }
  const Tree& Last() const { return m_Tree; }
  int64_t Now() const { return Since(m_T0); }
  // The adapter other than the healthy one, 0 while it is not shown.
  unsigned long long Slow() const {
    for (unsigned long long a : m_Tree.adapters)
      if (a != m_Healthy) return a;
    return 0;
  }
  unsigned long long Healthy() const { return m_Healthy; }

  // One round: a read of the next healthy object, a topology, the events.
  void Round(std::vector<json>& events) {
    const Clock::time_point begin = Clock::now();
    if (!m_HealthyObjects.empty()) {
      const unsigned long long id = m_HealthyObjects[m_Next++ % m_HealthyObjects.size()];
      const Clock::time_point before = Clock::now();
      const json props = m_Host.Ask("props " + std::to_string(id));
      m_Seen.slowestRead = std::max(m_Seen.slowestRead, Since(before));
      ++m_Seen.reads;
      EXPECT_TRUE(props.is_object() && props["result"]["code"] == 0) << "a read of the healthy controller";
    }
    const Clock::time_point before = Clock::now();
    const json t = m_Host.Ask("topology");
    m_Seen.slowestTopology = std::max(m_Seen.slowestTopology, Since(before));
    ++m_Seen.topologies;
    if (t.is_object()) m_Tree = Tree(t);
    const json e = m_Host.Ask("events");
    if (e.is_object())
      for (const json& x : e["events"]) {
        events.push_back(x);
        if (m_Seen.eventAt < 0 && m_Tree.Below(m_Healthy).count(x["object"].get<unsigned long long>()))
          m_Seen.eventAt = Now();
      }
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }

  void End() {
    const Clock::time_point stop = Clock::now();
    EXPECT_NE(m_Host.End(), 3) << "plug-in threads left running";
    m_Seen.unload = Since(stop);
  }

 private:
  Clock::time_point m_T0;
  LiveHost m_Host;
  Seen& m_Seen;
  Tree m_Tree{json()};
  unsigned long long m_Healthy = 0;
  std::vector<unsigned long long> m_HealthyObjects;
  size_t m_Next = 0;
};

// The fault-free system: the second controller as it reads.
void Reference(const std::string& scenario, View& view) {
  Seen seen;
  Session s(scenario, seen);
  ASSERT_TRUE(s.Started());
  ASSERT_NE(s.Slow(), 0u) << "the second controller with no fault";
  EXPECT_TRUE(Read(s.Host(), s.Last(), s.Slow(), view));
  s.End();
}

// 1500 ms a request: shown whole, changed and believed.
void SlowSession(const std::string& scenario, const View& whole, Seen& seen) {
  Session s(scenario, seen);
  ASSERT_TRUE(s.Started()) << "the first topology";
  std::vector<json> events;
  // Until the second controller reads as with no fault.
  while (s.Now() < kShownWithinMs) {
    s.Round(events);
    if (s.Slow() == 0 || whole.empty()) continue;
    const Tree tree = s.Last();
    View view;
    if (!Read(s.Host(), tree, s.Slow(), view)) {
      seen.difference = "a read failed";
      continue;
    }
    seen.difference = Difference(view, whole);
    if (seen.difference.empty()) {
      seen.shownAt = s.Now();
      break;
    }
  }
  if (seen.shownAt < 0) {
    s.End();
    return;
  }
  const unsigned long long slow = s.Slow();

  // A setting of the slow controller: answered 0 and read back.
  const json before = s.Host().Ask("props " + std::to_string(slow) + " " + std::to_string(PROP_REBUILD_RATE));
  const int rate = before.is_object() && before.contains("property") ? before["property"]["value"].get<int>() : 0;
  seen.wanted = rate == 20 ? 12 : 20;
  Clock::time_point t = Clock::now();
  const json set = s.Host().Ask("setprop " + std::to_string(slow) + " " + std::to_string(PROP_REBUILD_RATE) + " " +
                                std::to_string(seen.wanted));
  seen.changeMs = Since(t);
  if (set.is_object()) seen.changeCode = set["result"]["code"];
  const json after = s.Host().Ask("props " + std::to_string(slow) + " " + std::to_string(PROP_REBUILD_RATE));
  if (after.is_object() && after.contains("property")) seen.readBack = after["property"]["value"];

  // A logical drive of the slow controller deleted: done, told, gone.
  const unsigned long long drive = s.Last().Named(slow, KIND_LOGICAL_DRIVE, "Dat1");
  EXPECT_NE(drive, 0u) << "the slow controller's logical drive";
  t = Clock::now();
  const json del = s.Host().Ask("exec " + std::to_string(drive) + " " + std::to_string(OP_DELETE));
  seen.deleteMs = Since(t);
  if (del.is_object()) seen.deleteCode = del["result"]["code"];
  const int64_t deleted = s.Now();
  events.clear();
  while (s.Now() < deleted + 60000 && (seen.deletedEventAt < 0 || seen.goneAt < 0)) {
    s.Round(events);
    for (const json& e : events)
      if (seen.deletedEventAt < 0 && e["event"] == EVENT_DELETED && e["object"] == drive)
        seen.deletedEventAt = s.Now() - deleted;
    if (seen.goneAt < 0 && !s.Last().objects.count(drive)) seen.goneAt = s.Now() - deleted;
  }
  s.End();
}

// 300 ms a request, over a minute: the healthy controller's event in time,
// a change on it done.
void ThreeHundredSession(const std::string& scenario, Seen& seen) {
  Session s(scenario, seen);
  ASSERT_TRUE(s.Started()) << "the first topology";
  std::vector<json> events;
  bool changed = false;
  while (s.Now() < 60000) {
    s.Round(events);
    if (seen.shownAt < 0 && s.Slow() != 0) seen.shownAt = s.Now();
    if (!changed && s.Now() > 20000) {
      changed = true;
      const std::string rate = std::to_string(PROP_REBUILD_RATE);
      seen.wanted = 17;
      const Clock::time_point t = Clock::now();
      const json set = s.Host().Ask("setprop " + std::to_string(s.Healthy()) + " " + rate + " 17");
      seen.changeMs = Since(t);
      if (set.is_object()) seen.changeCode = set["result"]["code"];
      const json after = s.Host().Ask("props " + std::to_string(s.Healthy()) + " " + rate);
      if (after.is_object() && after.contains("property")) seen.readBack = after["property"]["value"];
    }
  }
  s.End();
}

void Print(const char* name, const Seen& s) {
  std::printf(
      "%s: start %lld ms, %zu reads (slowest %lld ms), %zu topologies (slowest %lld ms), second controller shown "
      "at %lld ms, healthy event at %lld ms, change %d in %lld ms (read back %d of %d), delete %d in %lld ms, its "
      "event %lld ms and gone %lld ms after, unload %lld ms\n",
      name, (long long)s.start, s.reads, (long long)s.slowestRead, s.topologies, (long long)s.slowestTopology,
      (long long)s.shownAt, (long long)s.eventAt, s.changeCode, (long long)s.changeMs, s.readBack, s.wanted,
      s.deleteCode, (long long)s.deleteMs, (long long)s.deletedEventAt, (long long)s.goneAt, (long long)s.unload);
}

// Bounds both sessions keep.
void CheckCommon(const Seen& s) {
  EXPECT_LE(s.start, kStartMs) << "the start";
  EXPECT_TRUE(s.healthyFirst) << "the healthy controller in the first topology";
  EXPECT_GT(s.reads, 10u);
  EXPECT_LE(s.slowestRead, kReadMs) << "reads of the healthy controller";
  EXPECT_LE(s.slowestTopology, kReadMs) << "topologies";
  EXPECT_GE(s.unload, 0);
  EXPECT_LE(s.unload, kUnloadMs) << "the unload";
}

TEST(Qs9LateAnswers, ASlowControllerIsShownChangedAndBelievedAndCostsOnlyItself) {
  vztest::TempDir dir;
  const std::string none = dir.Write("none.json", Scenario(0).dump());
  const std::string slow = dir.Write("slow1500.json", Scenario(1500).dump());
  const std::string slower = dir.Write("slow300.json", Scenario(300).dump());

  View whole;
  Seen atSlow, atThreeHundred;
  // An exception on a session's thread would end the program: it fails the
  // test, as the test body's own would.
  auto guarded = [](const char* name, auto&& body) {
    return [name, body] {
      e2e::StartTurn();
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
    };
  };
  std::thread three(guarded("300 ms", [&] { ThreeHundredSession(slower, atThreeHundred); }));
  std::thread reference(guarded("no delay", [&] { Reference(none, whole); }));
  reference.join();
  std::thread slowest(guarded("1500 ms", [&] { SlowSession(slow, whole, atSlow); }));
  slowest.join();
  three.join();
  ASSERT_FALSE(whole.empty()) << "the fault-free second controller";

  Print("1500 ms a request", atSlow);
  Print("300 ms a request", atThreeHundred);
  {
    SCOPED_TRACE("1500 ms a request");
    CheckCommon(atSlow);
    EXPECT_GE(atSlow.shownAt, 0) << "the slow controller shown whole: " << atSlow.difference;
    EXPECT_LE(atSlow.shownAt, kShownWithinMs);
    if (atSlow.shownAt >= 0) {
      EXPECT_EQ(atSlow.changeCode, 0) << "the setting of the slow controller";
      EXPECT_EQ(atSlow.readBack, atSlow.wanted) << "the setting read back";
      EXPECT_EQ(atSlow.deleteCode, 0) << "the deletion";
      EXPECT_GE(atSlow.deletedEventAt, 0) << "the deletion's event";
      EXPECT_GE(atSlow.goneAt, 0) << "the deleted drive left the tree";
    }
  }
  {
    SCOPED_TRACE("300 ms a request");
    CheckCommon(atThreeHundred);
    EXPECT_GE(atThreeHundred.eventAt, 0) << "the healthy controller's event";
    EXPECT_LE(atThreeHundred.eventAt, kEventByMs) << "the healthy controller's event";
    EXPECT_EQ(atThreeHundred.changeCode, 0) << "the change on the healthy controller";
    EXPECT_EQ(atThreeHundred.readBack, atThreeHundred.wanted) << "the change read back";
    EXPECT_GE(atThreeHundred.shownAt, 0) << "the slow controller shown";
  }
}

}  // namespace
