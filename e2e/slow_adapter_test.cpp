// One of two adapters stops answering the way a dead controller does: each
// request naming it fails only after the library's (or the driver's)
// time-out of ten seconds. Through vzhost, live, with the production poll
// intervals: command 1 costs that adapter one time-out at most, not one per
// request; reads of the healthy adapter's objects answer within a second;
// the healthy adapter's event reaches the host within one poll of when it
// does with no fault; and the unload waits for no request in flight. What a
// family allows beyond that (a Vorm library that takes one call at a time)
// is its row's Allowed. A family's four sessions run side by side: each is
// a vzhost of its own over a simulated system of its own, and mostly waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "late_answer_front.h"
#include "live_host.h"
#include "qt7_two.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;

constexpr int64_t kTimeOutMs = 10000;

enum class Death { None, FromStart, After3s, NoDelay };

// What a case allows beyond the bounds above: reads of the healthy adapter
// over a second and over half the time-out, the slowest read, when its
// event and the unload must be done by, and how long the start (vzhost's
// start and commands up to the first topology) may take.
struct Allowed {
  size_t slowReads, longReads;
  int64_t slowestMs, eventMs, unloadMs;
  int64_t startMs = 2 * kTimeOutMs;  // one time-out at most
};
// A start that waits for no time-out: vzhost's own start and the start
// retries of a controller that fails at once fit in it, under the
// sanitizers too.
constexpr int64_t kStartMs = kTimeOutMs / 2;
// Planned at 12 s, with no fault the event comes at the poll thread's first
// period after it (10 s) and the worker's next round (2 s), one poll later
// with the fault. The library takes one call at a time: a silent adapter is
// asked again by its own poll thread only, and a host read waits at most
// half a second for a call inside. The start gives an adapter a second of
// calls; a dead one arrives later.
constexpr Allowed kVorm{0, 0, 1000, 12000 + 12000 + kTimeOutMs + 1000, 5000, kStartMs};
// The driver's signal wakes the worker at once: with no fault the event
// comes with the host's next fetch (1 s), and may come one worker period
// (2 s) later with the fault. A silent controller holds nothing the other
// one needs, and the unload waits for no request in flight.
constexpr Allowed kQt7{0, 0, 1000, 12000 + 1000 + 2000, 5000, kStartMs};
// QS9: the worker (a round every 2 s) fetches the driver's events; the
// event comes within one round of when it does with no fault, and the
// unload leaves a request in flight behind.
constexpr Allowed kQs9{0, 0, 1000, 12000 + 2000 + 2000 + 1000, 5000, kStartMs};
// TEVO and FSA: the front rereads the system every fifth round (10 s) or at
// a controller's notice, and tells the event at the worker's next round. The
// poll asks the controllers under a lock of the library's own and puts its
// new snapshot in at the end, so no host read waits for a request in flight.
// A TEVO request not answered in half a second is left with the driver, and
// so is an FSA request to a controller not heard from yet: the start waits
// for no time-out.
constexpr Allowed kTevo{0, 0, 1000, 12000 + 10000 + 2000 + 1000, 5000, kStartMs};
constexpr Allowed kTevoDying = kTevo;
constexpr Allowed kFsa{0, 0, 1000, kTevo.eventMs, 5000, kStartMs};
constexpr Allowed kFsaDying = kFsa;

struct Case {
  const char* family;
  Death death;
  Allowed allowed;
};

std::string Name(const Case& c) {
  const char* d[] = {"Healthy", "DeadFromTheStart", "DyingAt3s", "FailingAtOnce"};
  return std::string(c.family) + d[int(c.death)];
}

json Load(const std::string& name) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/" + name);
  return json::parse(in);
}

// TEVO and FSA: the second controller's node fails every request, per case,
// and the healthy controller starts a task of its own at 12 s (FSA) or loses
// a disk that is no member of anything (TEVO).
json NodeScenario(const Case& c) {
  json s;
  std::string node;
  if (std::string(c.family) == "Tevo") {
    s = e2e::late::TevoTwoControllers();
    s["families"]["tevo"]["actions"] =
        json::array({{{"at_ms", 12000}, {"do", "detach_disk"}, {"controller", 0}, {"path", "0102"}}});
    node = "/dev/TVRB-0";
  } else {
    s = Load("fsa-two.json");
    json& first = s["families"]["fsa"]["adapters"][0];
    first.erase("events");
    first["tasks"] = {{"rate", 10},
                      {"list", json::array({{{"code", 106},
                                             {"object", 0},
                                             {"status", 102},
                                             {"final", 100000},
                                             {"current", 0},
                                             {"start_ms", 12000}}})}};
    node = "/dev/aac1";
  }
  if (c.death != Death::None) {
    json fault = {{"node", node}, {"kind", "fail"}, {"errno", 5}, {"persistent", true}};
    if (c.death != Death::NoDelay) fault["delay_ms"] = kTimeOutMs;
    if (c.death == Death::After3s) fault["at_ms"] = 3000;
    s["faults"] = json::array({fault});
  }
  return s;
}

// The family's system with two adapters, the healthy one's event planned at
// 12 s and, per case, the second adapter's fault.
json Scenario(const Case& c) {
  const std::string family = c.family;
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/" + (family == "QS9" ? "qs9-two.json" : "default.json"));
  json s = json::parse(in);
  json fault = {{"adapter", 1}, {"persistent", true}, {"delay_ms", c.death == Death::NoDelay ? 0 : kTimeOutMs}};
  json families = json::object();
  json* section = nullptr;
  json event;
  if (family == "Vorm") {
    for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
    section = &families["vormlib"];
    event = {{"at_ms", 12000}, {"do", "drive_state"}, {"adapter", 0}, {"channel", 0}, {"target", 1}, {"state", 4}};
  } else if (family == "Tevo" || family == "Fsa") {
    return NodeScenario(c);
  } else if (family == "QT7") {
    // The two controllers of qt7_two.h; the healthy one's first array ends
    // a check.
    s = qt7two::System(12000, 0);
    families["qt7"] = s["families"]["qt7"];
    section = &families["qt7"];
    fault.erase("adapter");
    fault["controller"] = 1;
    event = (*section)["actions"][0];
  } else if (family == "QS9") {
    families["qs9"] = s["families"]["qs9"];
    section = &families["qs9"];
    // A S.M.A.R.T. failure of the disk on adapter 0's second port.
    event = {{"at_ms", 12000}, {"do", "event"}, {"code", "0x80000209"}, {"params", {2}}, {"level", 2}};
  }
  json actions = json::array({event});
  if (c.death == Death::After3s) {
    json later = fault;
    later["at_ms"] = 3000;
    later["do"] = "fault";
    actions.push_back(later);
  } else if (c.death != Death::None) {
    (*section)["faults"] = json::array({fault});
  }
  (*section)["actions"] = actions;
  s["families"] = families;
  return s;
}

std::string Plugin(const std::string& family) {
  if (family == "Vorm") return "libpiDWYVormLib.so";
  if (family == "Tevo") return "libpiZdxTEVO.so";
  if (family == "Fsa") return "libpiZdxVEX.so";
  if (family == "QT7") return "libpiYQT7.so";
  if (family == "QS9") return "libpiYQS9.so";
  ADD_FAILURE() << "no plug-in for " << family;
  return "";
}

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;

// Every case, in the order of the families.
const Case kCases[] = {Case{"Vorm", Death::None, kVorm},         Case{"Vorm", Death::FromStart, kVorm},
                       Case{"Vorm", Death::After3s, kVorm},      Case{"Vorm", Death::NoDelay, kVorm},
                       Case{"Tevo", Death::None, kTevo},         Case{"Tevo", Death::FromStart, kTevo},
                       Case{"Tevo", Death::After3s, kTevoDying}, Case{"Tevo", Death::NoDelay, kTevo},
                       Case{"Fsa", Death::None, kFsa},           Case{"Fsa", Death::FromStart, kFsa},
                       Case{"Fsa", Death::After3s, kFsaDying},   Case{"Fsa", Death::NoDelay, kFsa},
                       Case{"QT7", Death::None, kQt7},           Case{"QT7", Death::FromStart, kQt7},
                       Case{"QT7", Death::After3s, kQt7},        Case{"QT7", Death::NoDelay, kQt7},
                       Case{"QS9", Death::None, kQs9},           Case{"QS9", Death::FromStart, kQs9},
                       Case{"QS9", Death::After3s, kQs9},        Case{"QS9", Death::NoDelay, kQs9}};

class SlowAdapter : public ::testing::TestWithParam<const char*> {
 protected:
  struct Seen {
    int64_t start = 0, slowestRead = 0, eventAt = -1, unload = 0;
    size_t reads = 0, slowReads = 0, longReads = 0;
  };

  // The first adapter's objects are read in turn, one a second, for 40
  // seconds, the events fetched after each read.
  static Seen Session(const Case& c, const std::string& scenario) {
    SCOPED_TRACE(Name(c));
    Seen seen;
    const Clock::time_point t0 = Clock::now();
    LiveHost host(scenario, vztest::LibDir() + "/" + Plugin(c.family));
    const json tree = host.Ask("topology");
    seen.start = Since(t0);
    EXPECT_TRUE(tree.is_object()) << "topology";
    if (!tree.is_object()) return seen;
    std::set<unsigned long long> healthy;
    unsigned long long adapter = 0;
    for (const json& o : tree["objects"]) {
      const unsigned long long id = o["id"];
      const auto& parents = o["parents"];
      if (adapter == 0 && o["kind"] != 19003 && parents.size() == 1 && parents[0] == tree["objects"][0]["id"]) {
        adapter = id;
        healthy.insert(id);
        continue;
      }
      for (const json& p : parents)
        if (healthy.count(p.get<unsigned long long>())) healthy.insert(id);
    }
    EXPECT_GT(healthy.size(), 3u);
    const std::set<unsigned long long> ofHealthy = healthy;  // the reads' set loses what leaves
    // An object may leave the tree (a disk taken away); an event tells of
    // it, which may be fetched after the read that finds it gone.
    std::set<unsigned long long> told, gone;
    auto next = healthy.begin();
    while (Since(t0) < 40000 && next != healthy.end()) {
      const Clock::time_point before = Clock::now();
      const unsigned long long asked = *next;
      const json props = host.Ask("props " + std::to_string(asked));
      const int64_t took = Since(before);
      seen.slowestRead = std::max(seen.slowestRead, took);
      if (took > 1000) ++seen.slowReads;
      if (took > kTimeOutMs / 2) ++seen.longReads;
      ++seen.reads;
      EXPECT_TRUE(props.is_object()) << asked;
      const bool left = props.is_object() && props["result"]["code"] != 0;
      if (left) gone.insert(asked);
      next = left ? healthy.erase(next) : std::next(next);
      if (next == healthy.end()) next = healthy.begin();
      const json events = host.Ask("events");
      if (!events.is_object()) break;
      for (const json& e : events["events"]) {
        const unsigned long long object = e["object"].get<unsigned long long>();
        told.insert(object);
        if (seen.eventAt < 0 && ofHealthy.count(object)) seen.eventAt = Since(t0);
      }
      const int64_t rest = 1000 - Since(before);
      if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    }
    for (unsigned long long id : gone) EXPECT_TRUE(told.count(id)) << id << " left the tree untold";
    const Clock::time_point stop = Clock::now();
    EXPECT_NE(host.End(), 3) << "plug-in threads left running";
    seen.unload = Since(stop);
    return seen;
  }

  static void Check(const Case& c, const Seen& seen) {
    SCOPED_TRACE(Name(c));
    std::printf("%s: command 1 %lld ms, %zu reads, %zu over 1 s, slowest %lld ms, event at %lld ms, unload %lld ms\n",
                Name(c).c_str(), (long long)seen.start, seen.reads, seen.slowReads, (long long)seen.slowestRead,
                (long long)seen.eventAt, (long long)seen.unload);
    ASSERT_GT(seen.reads, 10u);
    EXPECT_LE(seen.start, c.allowed.startMs) << "the start";
    // Reads of the healthy adapter answer within a second (Allowed).
    EXPECT_LE(seen.slowReads, c.allowed.slowReads) << "reads of the healthy adapter";
    EXPECT_LE(seen.longReads, c.allowed.longReads) << "reads of the healthy adapter";
    EXPECT_LE(seen.slowestRead, c.allowed.slowestMs) << "reads of the healthy adapter";
    ASSERT_GE(seen.eventAt, 0) << "the healthy adapter's event";
    EXPECT_LE(seen.eventAt, c.allowed.eventMs) << "the healthy adapter's event";
    EXPECT_LE(seen.unload, c.allowed.unloadMs) << "unload";
  }

  vztest::TempDir m_Dir;
};

TEST_P(SlowAdapter, CostsOnlyItself) {
  std::vector<Case> cases;
  std::vector<std::string> scenarios;
  for (const Case& c : kCases)
    if (std::string(c.family) == GetParam()) {
      cases.push_back(c);
      scenarios.push_back(m_Dir.Write(Name(c) + ".json", Scenario(c).dump()));
    }
  ASSERT_EQ(cases.size(), 4u);
  std::vector<Seen> seen(cases.size());
  std::vector<std::thread> sessions;
  // An exception on a session's thread would end the program: it fails
  // that case, as the test body's own would.
  for (size_t i = 0; i < cases.size(); ++i)
    sessions.emplace_back([&, i] {
      e2e::StartTurn();
      try {
        seen[i] = Session(cases[i], scenarios[i]);
      } catch (const std::exception& e) {
        ADD_FAILURE() << Name(cases[i]) << ": " << e.what();
      }
    });
  for (std::thread& t : sessions) t.join();
  for (size_t i = 0; i < cases.size(); ++i) Check(cases[i], seen[i]);
}

INSTANTIATE_TEST_SUITE_P(Families, SlowAdapter, ::testing::Values("Vorm", "Tevo", "Fsa", "QT7", "QS9"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
