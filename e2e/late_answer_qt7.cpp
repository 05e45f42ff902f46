// The second of two QT7 controllers answers every request late, but in time:
// each request naming it waits (1500 ms, or 300 ms) and is then answered as
// without the delay. Through vzhost, live, with the production bounds and
// poll intervals, beside a session of the same system without the delay:
// the start shows the healthy controller within 5 s; the slow one arrives
// later, whole (every object and property as without the delay); a rename
// and a deletion on it are reported as the controller reports them; reads
// and topologies never wait for it; the healthy controller's event comes
// within one poll of its time without the delay; the unload waits for no
// request in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "live_host.h"
#include "qt7_two.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;
using nlohmann::json;

using qt7two::Differences;
using qt7two::Picture;
using qt7two::Snapshot;
using qt7two::Tree;

constexpr int64_t kReadMs = 1000, kStartMs = 5000, kUnloadMs = 5000;
constexpr int64_t kShownWithinMs = 240000;
// The worker's period: the healthy controller's event may come one later.
constexpr int64_t kPollMs = 2000;

// The two controllers, the second one slow by delayMs a request (none: 0);
// the healthy one's driver logs an event at 12 s.
json Scenario(int64_t delayMs) {
  json s = qt7two::System(12000, 0);
  json& qt7 = s["families"]["qt7"];
  if (delayMs > 0)
    qt7["faults"] = json::array({{{"controller", 1}, {"kind", "slow"}, {"delay_ms", delayMs}, {"persistent", true}}});
  return s;
}

struct Seen {
  int64_t start = -1, slowestRead = 0, slowestTopology = 0, reads = 0;
  int64_t shownAt = -1, eventAt = -1, unload = -1;
  int64_t renameMs = -1, deleteMs = -1, goneAt = -1, deletedEventAt = -1;
  bool healthyAtStart = false, renameRead = false, whole = false;
  int renameCode = -1, deleteCode = -1;
  std::string differences;
};

// One second's round: a read of a healthy object, the events, a topology.
class Round {
 public:
  Round(LiveHost& host, Seen& seen, Clock::time_point t0) : m_Host(host), m_Seen(seen), m_T0(t0) {}

  void SetHealthy(const std::set<unsigned long long>& ids) {
    m_Healthy.assign(ids.begin(), ids.end());
    m_OfHealthy = ids;
  }
  // One round; the tree it read.
  Tree Once() {
    const Clock::time_point begin = Clock::now();
    if (!m_Healthy.empty()) {
      const unsigned long long id = m_Healthy[m_Next++ % m_Healthy.size()];
      const Clock::time_point before = Clock::now();
      const json props = m_Host.Ask("props " + std::to_string(id));
      m_Seen.slowestRead = std::max(m_Seen.slowestRead, Since(before));
      ++m_Seen.reads;
      EXPECT_TRUE(props.is_object() && props["result"]["code"] == 0) << "read of " << id;
    }
    Events();
    const Clock::time_point before = Clock::now();
    const json topology = m_Host.Ask("topology");
    m_Seen.slowestTopology = std::max(m_Seen.slowestTopology, Since(before));
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    return Tree(topology);
  }
  void Events() {
    const json events = m_Host.Ask("events");
    if (!events.is_object()) return;
    for (const json& e : events["events"]) {
      m_Events.push_back(e);
      if (m_Seen.eventAt < 0 && m_OfHealthy.count(e["object"].get<unsigned long long>())) m_Seen.eventAt = Since(m_T0);
    }
  }
  const std::vector<json>& Told() const { return m_Events; }

 private:
  LiveHost& m_Host;
  Seen& m_Seen;
  Clock::time_point m_T0;
  std::vector<unsigned long long> m_Healthy;
  std::set<unsigned long long> m_OfHealthy;
  size_t m_Next = 0;
  std::vector<json> m_Events;
};

std::string Plugin() { return vztest::LibDir() + "/libpiYQT7.so"; }

// The start: vzhost's start and command 1 up to the first topology.
Tree Start(LiveHost& host, Seen& seen, Clock::time_point t0) {
  const Tree tree(host.Ask("topology"));
  seen.start = Since(t0);
  seen.healthyAtStart = tree.AdapterOf("Boot") != 0 && tree.AdapterOf("Store") == tree.AdapterOf("Boot");
  return tree;
}

// No delay: what the second adapter shows, and when the healthy
// controller's event comes.
Seen Reference(const std::string& scenario, std::promise<Picture>& second) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, Plugin());
  const Tree tree = Start(host, seen, t0);
  const unsigned long long healthy = tree.AdapterOf("Boot"), slow = tree.AdapterOf("Vault");
  second.set_value(slow != 0 ? Snapshot(host, tree, slow) : Picture());
  Round round(host, seen, t0);
  round.SetHealthy(tree.Below(healthy));
  while (Since(t0) < 40000 && seen.eventAt < 0) round.Once();
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(host.End(), 0);
  seen.unload = Since(stop);
  return seen;
}

// Slow by 1500 ms: the second adapter arrives whole, is changed and loses
// its logical drive, while the healthy one answers as ever.
Seen SlowSession(const std::string& scenario, std::shared_future<Picture> reference) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, Plugin());
  Tree tree = Start(host, seen, t0);
  const unsigned long long healthy = tree.AdapterOf("Boot");
  if (healthy == 0) return seen;
  Round round(host, seen, t0);
  round.SetHealthy(tree.Below(healthy));
  const Picture want = reference.get();
  const std::multiset<std::pair<int, std::string>> shape = [&] {
    std::multiset<std::pair<int, std::string>> s;
    for (const auto& p : want) s.insert(p.first);
    return s;
  }();
  unsigned long long slow = 0;
  while (Since(t0) < kShownWithinMs) {
    tree = round.Once();
    slow = tree.AdapterOf("Vault");
    if (slow != 0 && slow != healthy && tree.Shape(slow) == shape) break;
    slow = 0;
  }
  if (slow == 0) return seen;
  seen.shownAt = Since(t0);
  seen.differences = Differences(want, Snapshot(host, tree, slow));
  seen.whole = seen.differences.empty();

  // A rename on the slow adapter: answered as the controller answers it.
  const std::string vault = std::to_string(tree.Named(slow, "Vault"));
  Clock::time_point before = Clock::now();
  const json renamed = host.Ask("setprop " + vault + " 30007 Ledger");
  seen.renameMs = Since(before);
  if (renamed.is_object()) seen.renameCode = renamed["result"]["code"];
  const json name = host.Ask("props " + vault + " 30007");
  seen.renameRead = name.is_object() && name.contains("property") && name["property"]["value"] == "Ledger";
  round.Once();

  // Its deletion: done, gone from the tree, and told.
  before = Clock::now();
  const json deleted = host.Ask("exec " + vault + " 50050");
  seen.deleteMs = Since(before);
  const int64_t deletedAt = Since(t0);
  if (deleted.is_object()) seen.deleteCode = deleted["result"]["code"];
  const unsigned long long vaultId = std::stoull(vault);
  for (int i = 0; i < 30 && (seen.goneAt < 0 || seen.deletedEventAt < 0); ++i) {
    tree = round.Once();
    if (seen.goneAt < 0 && !tree.byId.count(vaultId)) seen.goneAt = Since(t0) - deletedAt;
    if (seen.deletedEventAt < 0)
      for (const json& e : round.Told())
        if (e["event"] == 10081 && (e["object"] == vaultId || e["object"] == slow))
          seen.deletedEventAt = Since(t0) - deletedAt;
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(host.End(), 0);
  seen.unload = Since(stop);
  return seen;
}

// Slow by 300 ms, over a minute: nothing of the healthy adapter waits for
// the slow one, and a change on the healthy one is done.
Seen MinuteSession(const std::string& scenario, std::shared_future<Picture> reference) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, Plugin());
  Tree tree = Start(host, seen, t0);
  const unsigned long long healthy = tree.AdapterOf("Boot");
  if (healthy == 0) return seen;
  Round round(host, seen, t0);
  round.SetHealthy(tree.Below(healthy));
  const std::string store = std::to_string(tree.Named(healthy, "Store"));
  std::multiset<std::pair<int, std::string>> shape;
  for (const auto& p : reference.get()) shape.insert(p.first);
  while (Since(t0) < 60000) {
    const unsigned long long shown = tree.AdapterOf("Vault");
    if (seen.shownAt < 0 && shown != 0 && shown != healthy && tree.Shape(shown) == shape) seen.shownAt = Since(t0);
    tree = round.Once();
    if (seen.renameCode < 0 && Since(t0) > 20000) {
      const Clock::time_point before = Clock::now();
      const json renamed = host.Ask("setprop " + store + " 30007 Archive");
      seen.renameMs = Since(before);
      if (renamed.is_object()) seen.renameCode = renamed["result"]["code"];
      const json name = host.Ask("props " + store + " 30007");
      seen.renameRead = name.is_object() && name.contains("property") && name["property"]["value"] == "Archive";
    }
  }
  const unsigned long long slow = tree.AdapterOf("Vault");
  if (slow != 0 && slow != healthy) {
    seen.differences = Differences(reference.get(), Snapshot(host, tree, slow));
    seen.whole = seen.differences.empty();
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(host.End(), 0);
  seen.unload = Since(stop);
  return seen;
}

void Print(const char* name, const Seen& s) {
  std::printf(
      "%s: start %lld ms, %lld reads, slowest read %lld ms, slowest topology %lld ms, shown whole at %lld ms, "
      "healthy event at %lld ms, rename %d in %lld ms, deletion %d in %lld ms, gone %lld ms and told %lld ms "
      "after it, unload %lld ms\n",
      name, (long long)s.start, (long long)s.reads, (long long)s.slowestRead, (long long)s.slowestTopology,
      (long long)s.shownAt, (long long)s.eventAt, s.renameCode, (long long)s.renameMs, s.deleteCode,
      (long long)s.deleteMs, (long long)s.goneAt, (long long)s.deletedEventAt, (long long)s.unload);
}

TEST(Qt7LateAnswers, ASlowControllerIsShownChangedAndBelievedAndCostsTheOtherNothing) {
  vztest::TempDir dir("lateqt7");
  const std::string none = dir.Write("none.json", Scenario(0).dump());
  const std::string slow = dir.Write("slow1500.json", Scenario(1500).dump());
  const std::string minute = dir.Write("slow300.json", Scenario(300).dump());
  std::promise<Picture> second;
  std::shared_future<Picture> picture = second.get_future().share();
  Seen reference, slowly, overAMinute;
  // An exception on a session's thread would end the program: it fails
  // the case, as the test body's own would.
  auto guarded = [](const char* name, auto body) {
    return [name, body] {
      e2e::StartTurn();
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
    };
  };
  std::vector<std::thread> sessions;
  sessions.emplace_back(guarded("no delay", [&] {
    try {
      reference = Reference(none, second);
    } catch (...) {
      // The sessions waiting for its picture go on with none.
      try {
        second.set_value(Picture());
      } catch (const std::future_error&) {
      }
      throw;
    }
  }));
  sessions.emplace_back(guarded("1500 ms", [&] { slowly = SlowSession(slow, picture); }));
  sessions.emplace_back(guarded("300 ms", [&] { overAMinute = MinuteSession(minute, picture); }));
  for (std::thread& t : sessions) t.join();
  Print("no delay", reference);
  Print("1500 ms", slowly);
  Print("300 ms", overAMinute);

  ASSERT_TRUE(reference.healthyAtStart);
  ASSERT_FALSE(picture.get().empty()) << "the second adapter without a delay";
  ASSERT_GE(reference.eventAt, 0) << "the healthy controller's event without a delay";

  {
    SCOPED_TRACE("1500 ms a request");
    EXPECT_TRUE(slowly.healthyAtStart) << "the healthy adapter at the start";
    EXPECT_LE(slowly.start, kStartMs) << "the start";
    EXPECT_GE(slowly.shownAt, 0) << "the slow adapter never shown whole";
    EXPECT_LE(slowly.shownAt, kShownWithinMs);
    EXPECT_TRUE(slowly.whole) << slowly.differences;
    EXPECT_LE(slowly.slowestRead, kReadMs) << "reads of the healthy adapter";
    EXPECT_LE(slowly.slowestTopology, kReadMs) << "topologies";
    EXPECT_EQ(slowly.renameCode, 0) << "the rename on the slow adapter";
    EXPECT_TRUE(slowly.renameRead) << "the new name read back";
    EXPECT_EQ(slowly.deleteCode, 0) << "the deletion on the slow adapter";
    EXPECT_GE(slowly.goneAt, 0) << "the deleted logical drive left the tree";
    EXPECT_GE(slowly.deletedEventAt, 0) << "the deletion's event";
    EXPECT_GE(slowly.unload, 0);
    EXPECT_LE(slowly.unload, kUnloadMs) << "the unload";
  }
  {
    SCOPED_TRACE("300 ms a request, over a minute");
    EXPECT_TRUE(overAMinute.healthyAtStart) << "the healthy adapter at the start";
    EXPECT_LE(overAMinute.start, kStartMs) << "the start";
    EXPECT_GT(overAMinute.reads, 40);
    EXPECT_LE(overAMinute.slowestRead, kReadMs) << "reads of the healthy adapter";
    EXPECT_LE(overAMinute.slowestTopology, kReadMs) << "topologies";
    ASSERT_GE(overAMinute.eventAt, 0) << "the healthy controller's event";
    EXPECT_LE(overAMinute.eventAt, reference.eventAt + kPollMs) << "the healthy controller's event";
    EXPECT_EQ(overAMinute.renameCode, 0) << "the rename on the healthy adapter";
    EXPECT_TRUE(overAMinute.renameRead) << "the new name read back";
    EXPECT_TRUE(overAMinute.whole) << "the slow adapter by the end: " << overAMinute.differences;
    EXPECT_GE(overAMinute.unload, 0);
    EXPECT_LE(overAMinute.unload, kUnloadMs) << "the unload";
  }
}

// Slow, then fast, then slow again: once shown, the second adapter stays
// shown, once, through each change of pace; nothing of the healthy adapter
// waits for it.
TEST(Qt7LateAnswers, AControllerSlowThenFastThenSlowAgainIsNeverHiddenNorShownTwice) {
  vztest::TempDir dir("paceqt7");
  json scenario = Scenario(0);
  const json slow = {{"controller", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}};
  json first = slow, again = slow;
  first["until_ms"] = 40000;
  again["at_ms"] = 80000;
  scenario["families"]["qt7"]["faults"] = json::array({first, again});
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(dir.Write("pace.json", scenario.dump()), Plugin());
  Tree tree = Start(host, seen, t0);
  const unsigned long long healthy = tree.AdapterOf("Boot");
  ASSERT_NE(healthy, 0u) << "the healthy adapter at the start";
  EXPECT_LE(seen.start, kStartMs) << "the start";
  Round round(host, seen, t0);
  round.SetHealthy(tree.Below(healthy));
  std::string faults;
  while (Since(t0) < 130000) {
    tree = round.Once();
    const int64_t at = Since(t0);
    int holders = 0;
    for (unsigned long long a : tree.adapters)
      for (unsigned long long id : tree.Below(a))
        if (tree.byId.count(id) && tree.byId.at(id)["name"] == "Vault") ++holders;
    if (tree.AdapterOf("Boot") != healthy) faults += "healthy adapter gone at " + std::to_string(at) + " ms; ";
    if (tree.adapters.size() > 2 || holders > 1)
      faults += std::to_string(tree.adapters.size()) + " adapters, Vault " + std::to_string(holders) + " times at " +
                std::to_string(at) + " ms; ";
    if (seen.shownAt < 0 && holders == 1) seen.shownAt = at;
    if (seen.shownAt >= 0 && holders == 0) faults += "hidden at " + std::to_string(at) + " ms; ";
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(host.End(), 0);
  seen.unload = Since(stop);
  Print("slow, fast, slow", seen);
  EXPECT_GE(seen.shownAt, 0) << "the second adapter never shown";
  EXPECT_LE(seen.shownAt, 40000) << "shown while slow";
  EXPECT_EQ(faults, "");
  EXPECT_LE(seen.slowestRead, kReadMs) << "reads of the healthy adapter";
  EXPECT_LE(seen.slowestTopology, kReadMs) << "topologies";
  EXPECT_LE(seen.unload, kUnloadMs) << "the unload";
}

}  // namespace
