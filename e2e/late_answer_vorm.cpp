// Two Vorm Brevix adapters behind the vendor library, the second answering
// every call late but in time, through vzhost live with the production poll
// intervals and bounds. At 1500 ms a call the slow adapter is shown whole
// once its read completes, a setting changed on it is answered and read
// back, and a logical drive deleted on it is reported done, leaves the tree
// and is told; at 300 ms a call, over a minute, the healthy adapter's event
// comes within one poll of when it does with no delay and a change on it is
// done. Either way the start, every read of the healthy adapter, every
// topology and the unload wait for no slow call. Each delay's session runs
// beside a fault-free one: its tree is what "whole" means, its event's time
// what "in time" means. Adapters that fail every call only after the
// library's time-out of ten seconds are no slower to live with: two of them
// dead from the start cost the start nothing, and an adapter that dies just
// before the unload leaves its call behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "live_host.h"
#include "slow_second.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace vorm_late_answers {

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;
using e2e::slow::kStartMs;
using e2e::slow::kUnloadMs;
using e2e::slow::Seen;
using e2e::slow::Session;
using nlohmann::json;

constexpr int KIND_ADAPTER = 19004;
constexpr int KIND_LOGICAL_DRIVE = 19014;
// Planned at 12 s; with no delay the adapter's poll thread finds it at its
// next period (10 s), the worker's next round (2 s) polls the adapter and
// the host's next fetch (1 s) takes it. With the delay it may come one poll
// (and one fetch) later than in a fault-free session beside it.
constexpr int64_t kEventAtMs = 12000;
constexpr int64_t kPollMs = 10000;
constexpr int64_t kOnePollLaterMs = kPollMs + 1000;
// A change or a deletion on an adapter answered: its read back and its
// event come with the adapter's next poll, which at 1500 ms a call reads
// some eighty of them.
constexpr int64_t kToldWithinMs = 200000;

// A failing drive may leave the tree (a read of it then fails); 10164 is
// no drive's failure.
const e2e::slow::Family kVorm{"libpiDWYVormLib.so", KIND_ADAPTER, "DWY Brevix 320 (0)", false, 10164};

// The default system's Brevix adapter twice, the second of its own disks;
// the MPT and SATA adapters left out (a change on an MPT adapter asks for a
// reboot). A drive of the healthy adapter fails at 12 s.
json Scenario(int delayMs) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json families = json::object();
  for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
  json& vormlib = families["vormlib"];
  json second = vormlib["adapters"][0];
  second["pci"]["bus"] = 5;
  second["pci"]["slot"] = 3;
  for (json& d : second["drives"])
    if (d.contains("serial")) d["serial"] = "W" + d["serial"].get<std::string>();
  vormlib["adapters"] = json::array({vormlib["adapters"][0], second});
  vormlib["actions"] = json::array(
      {{{"at_ms", kEventAtMs}, {"do", "drive_state"}, {"adapter", 0}, {"channel", 0}, {"target", 1}, {"state", 4}}});
  if (delayMs > 0)
    vormlib["faults"] = json::array({{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", delayMs}, {"persistent", true}}});
  s["families"] = families;
  return s;
}

// The objects of a topology by id, and the adapters in their order.
struct Tree : e2e::view::Tree {
  explicit Tree(const json& t) : e2e::view::Tree(t, KIND_ADAPTER) {}
};
using e2e::view::View;

// The fault-free system over the same minute: when the healthy adapter's
// event comes with no delay.
void EventSession(const std::string& scenario, Seen& seen) {
  Session s(kVorm, scenario, seen);
  ASSERT_TRUE(s.Started()) << "the first topology";
  std::vector<json> events;
  while (s.Now() < 60000 && seen.eventAt < 0) s.Round(events);
  s.End();
}

// 1500 ms a call: shown whole, changed and believed.
void SlowSession(const std::string& scenario, const View& whole, Seen& seen) {
  Session s(kVorm, scenario, seen);
  ASSERT_TRUE(s.Started()) << "the first topology";
  std::vector<json> events;
  if (!e2e::slow::ShownWhole(s, whole, seen, events)) {
    s.End();
    return;
  }
  const unsigned long long slow = s.Slow();
  s.Change(slow, events, kToldWithinMs);
  // A logical drive of the slow adapter deleted: done, told, gone.
  const unsigned long long drive = s.Last().Named(slow, KIND_LOGICAL_DRIVE, "LogicalDrive_1");
  EXPECT_NE(drive, 0u) << "the slow adapter's logical drive";
  s.Delete(drive, events, kToldWithinMs);
  s.End();
}

// Dead: each call naming the adapter fails after the library's time-out.
constexpr int64_t kTimeOutMs = 10000;
json Dead(int adapter) { return {{"adapter", adapter}, {"persistent", true}, {"delay_ms", kTimeOutMs}}; }

// The default system's three adapters (Brevix, MPT, SATA), the first two dead
// from the start.
json TwoDeadScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json families = json::object();
  for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
  families["vormlib"]["faults"] = json::array({Dead(0), Dead(1)});
  s["families"] = families;
  return s;
}

// The two Brevix adapters, the second dying at `diesAtMs`.
json DyingScenario(int64_t diesAtMs) {
  json s = Scenario(0);
  json death = Dead(1);
  death["at_ms"] = diesAtMs;
  death["do"] = "fault";
  s["families"]["vormlib"]["actions"].push_back(death);
  return s;
}

struct Ended {
  int64_t start = -1, unload = -1;
  bool started = false;               // the first topology came
  std::vector<std::string> adapters;  // of the first topology
};

// The start, rounds of a read, the events and a topology until `untilMs`
// after vzhost was started, then the unload.
Ended ShortSession(const std::string& scenario, int64_t untilMs) {
  Ended ended;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, vztest::LibDir() + "/libpiDWYVormLib.so");
  const json topology = host.Ask("topology");
  const Tree first(topology);
  ended.start = Since(t0);
  ended.started = topology.is_object() && topology.contains("objects") && !topology["objects"].empty();
  for (unsigned long long a : first.adapters) ended.adapters.push_back(first.objects.at(a)["name"]);
  // Reads of every object in turn: some of them ask the dying adapter.
  std::vector<unsigned long long> objects;
  for (const auto& o : first.objects) objects.push_back(o.first);
  size_t next = 0;
  while (Since(t0) < untilMs) {
    const Clock::time_point begin = Clock::now();
    if (!objects.empty()) host.Ask("props " + std::to_string(objects[next++ % objects.size()]));
    host.Ask("events");
    host.Ask("topology");
    const int64_t rest = std::min<int64_t>(untilMs - Since(t0), 1000 - Since(begin));
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_NE(host.End(), 3) << "plug-in threads left running";
  ended.unload = Since(stop);
  return ended;
}

// Two adapters dead from the start: their first calls hold the library (it
// takes one call at a time) for their time-out, so the third adapter cannot
// be read in the start's time either: the start is made without any, in
// its bound, rather than refused (they arrive later). An adapter that dies 1.5 s before the
// unload: the unload ends in its bound whatever call of the adapter is in
// flight. The adapter's poll thread asks it once every ten seconds; four
// sessions, dying a second apart, cover that period's phase, so that one of
// them unloads with that call in the library.
TEST(VormLateAnswers, DeadAdaptersHoldUpNeitherTheStartNorTheUnload) {
  // A vzhost that failed its start has gone: a command to it is no answer.
  signal(SIGPIPE, SIG_IGN);
  vztest::TempDir dir;
  const std::string twoDead = dir.Write("twodead.json", TwoDeadScenario().dump());
  const std::vector<int64_t> deaths = {17000, 18000, 19000, 20000};
  constexpr int64_t kUnloadAfterDeathMs = 1500;
  std::vector<std::string> dying;
  for (int64_t at : deaths) dying.push_back(dir.Write("dies" + std::to_string(at) + ".json", DyingScenario(at).dump()));

  Ended atTwoDead;
  std::vector<Ended> atDying(deaths.size());
  std::vector<std::thread> sessions;
  sessions.push_back(e2e::InTurn("two dead", [&] { atTwoDead = ShortSession(twoDead, 15000); }));
  for (size_t i = 0; i < deaths.size(); ++i)
    sessions.push_back(
        e2e::InTurn("dying", [&, i] { atDying[i] = ShortSession(dying[i], deaths[i] + kUnloadAfterDeathMs); }));
  for (std::thread& t : sessions) t.join();

  std::printf("two adapters dead: start %lld ms, %zu adapters shown, unload %lld ms\n", (long long)atTwoDead.start,
              atTwoDead.adapters.size(), (long long)atTwoDead.unload);
  EXPECT_TRUE(atTwoDead.started) << "the start with two adapters dead";
  EXPECT_LE(atTwoDead.start, kStartMs) << "the start with two adapters dead";
  EXPECT_LE(atTwoDead.unload, kUnloadMs) << "the unload with two adapters dead";
  for (size_t i = 0; i < deaths.size(); ++i) {
    std::printf("second adapter dying at %lld ms: start %lld ms, unload %lld ms after it\n", (long long)deaths[i],
                (long long)atDying[i].start, (long long)atDying[i].unload);
    EXPECT_TRUE(atDying[i].started);
    EXPECT_LE(atDying[i].start, kStartMs);
    EXPECT_EQ(atDying[i].adapters.size(), 2u);
    EXPECT_GE(atDying[i].unload, 0);
    EXPECT_LE(atDying[i].unload, kUnloadMs)
        << "the unload " << kUnloadAfterDeathMs << " ms after a death at " << deaths[i] << " ms";
  }
}

// Each delay is a test of its own, so that they run side by side.
TEST(VormLateAnswers, AtFifteenHundredMsTheSlowAdapterIsShownChangedAndBelieved) {
  vztest::TempDir dir;
  const std::string none = dir.Write("none.json", Scenario(0).dump());
  const std::string slow = dir.Write("slow1500.json", Scenario(1500).dump());

  View whole;
  Seen atNone, atSlow;
  e2e::InTurn("no delay", [&] { e2e::slow::Reference(kVorm, none, whole, atNone); }).join();
  ASSERT_FALSE(whole.empty()) << "the fault-free second adapter";
  e2e::InTurn("1500 ms", [&] { SlowSession(slow, whole, atSlow); }).join();

  e2e::slow::Print("no delay", atNone);
  e2e::slow::Print("1500 ms a call", atSlow);
  EXPECT_LE(atNone.start, kStartMs) << "the start with no delay";
  e2e::slow::CheckSlow(atSlow);
}

TEST(VormLateAnswers, AtThreeHundredMsTheHealthyAdapterCostsNothing) {
  vztest::TempDir dir;
  const std::string none = dir.Write("none.json", Scenario(0).dump());
  const std::string slower = dir.Write("slow300.json", Scenario(300).dump());

  Seen atNoneEvent, atThreeHundred;
  std::thread three = e2e::InTurn(
      "300 ms", [&] { e2e::slow::ThreeHundredSession(kVorm, slower, atThreeHundred, 40000, kToldWithinMs); });
  std::thread event = e2e::InTurn("no delay, its event", [&] { EventSession(none, atNoneEvent); });
  three.join();
  event.join();

  e2e::slow::Print("no delay, over a minute", atNoneEvent);
  e2e::slow::Print("300 ms a call", atThreeHundred);
  e2e::slow::CheckCommon(atThreeHundred);
  EXPECT_GE(atThreeHundred.eventAt, 0) << "the healthy adapter's event";
  ASSERT_GE(atNoneEvent.eventAt, 0) << "the event with no delay";
  EXPECT_LE(atThreeHundred.eventAt, atNoneEvent.eventAt + kOnePollLaterMs) << "the healthy adapter's event";
  EXPECT_EQ(atThreeHundred.changeCode, 0) << "the change on the healthy adapter";
  EXPECT_EQ(atThreeHundred.readBack, atThreeHundred.wanted) << "the change read back";
  EXPECT_GE(atThreeHundred.shownAt, 0) << "the slow adapter shown";
}

}  // namespace vorm_late_answers
