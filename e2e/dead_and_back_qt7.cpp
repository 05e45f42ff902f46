// The second of two QT7 controllers is dead from the start (each request
// naming it fails after the driver's ten-second time-out) and answers again
// from 30 s on. Through vzhost, live, with the production bounds and poll
// intervals, beside a session of the same system without the fault: the
// start shows the healthy controller within 5 s; the dead one arrives by
// 90 s, whole (every object and property as without the fault, by kind and
// name) and numbered apart from the healthy one; its driver's event planned
// after it answers reaches the host as it does without the fault; the unload
// waits for no request in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

constexpr int64_t kStartMs = 5000, kUnloadMs = 5000;
constexpr int64_t kTimeOutMs = 10000, kAnswersFromMs = 30000;
constexpr int64_t kShownWithinMs = 90000;
// The second controller's driver logs an event of its mirror then.
constexpr int64_t kEventAtMs = 60000;
// How long a session looks before it gives up: past the bound, so that a
// late arrival is measured rather than only missed.
constexpr int64_t kLookMs = 150000;

// The two controllers; the second one's driver logs the end of a check of
// Vault at 60 s. Dead: the second controller answers no request made before
// 30 s, each failing after the time-out.
json Scenario(bool dead) {
  json s = qt7two::System(kEventAtMs, 4);
  json& qt7 = s["families"]["qt7"];
  if (dead)
    qt7["faults"] = json::array({{{"controller", 1},
                                  {"errno", 5},
                                  {"persistent", true},
                                  {"delay_ms", kTimeOutMs},
                                  {"until_ms", kAnswersFromMs}}});
  return s;
}

// The second controller's event: its id and the object it is told of.
struct Told {
  int64_t at = -1;
  int event = 0;
  std::pair<int, std::string> object;
};

struct Seen {
  int64_t start = -1, shownAt = -1, unload = -1, slowestTopology = 0;
  bool healthyAtStart = false, whole = false;
  int healthyNumber = -1, secondNumber = -1;
  Told told;
  std::string differences;
};

std::string Plugin() { return vztest::LibDir() + "/libpiYQT7.so"; }

// One session: vzhost's start up to the first topology, then a round a
// second (the events, a topology) until the second adapter is shown whole
// and its event told, or kLookMs have passed. `want` is the second adapter
// as the session without the fault shows it (given by that session itself).
Seen Session(const std::string& scenario, std::promise<Picture>* give, std::shared_future<Picture> want) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, Plugin());
  Tree tree(host.Ask("topology"));
  seen.start = Since(t0);
  const unsigned long long healthy = tree.AdapterOf("Boot");
  seen.healthyAtStart = healthy != 0 && tree.AdapterOf("Store") == healthy;
  if (give != nullptr) {
    const unsigned long long second = tree.AdapterOf("Vault");
    give->set_value(second != 0 && second != healthy ? Snapshot(host, tree, second) : Picture());
  }
  if (healthy == 0) return seen;
  seen.healthyNumber = tree.Number(healthy);
  const Picture& picture = want.get();
  std::multiset<std::pair<int, std::string>> shape;
  for (const auto& p : picture) shape.insert(p.first);

  std::vector<std::pair<int64_t, json>> events;
  unsigned long long second = 0;
  while (Since(t0) < kLookMs && (seen.shownAt < 0 || seen.told.at < 0)) {
    const Clock::time_point begin = Clock::now();
    const json fetched = host.Ask("events");
    if (fetched.is_object())
      for (const json& e : fetched["events"]) events.emplace_back(Since(t0), e);
    const json topology = host.Ask("topology");
    seen.slowestTopology = std::max(seen.slowestTopology, Since(begin));
    tree = Tree(topology);
    const unsigned long long shown = tree.AdapterOf("Vault");
    if (shown != 0 && shown != healthy) second = shown;
    if (seen.shownAt < 0 && second != 0 && tree.Shape(second) == shape) {
      const int64_t at = Since(t0);
      seen.differences = Differences(picture, Snapshot(host, tree, second));
      if (seen.differences.empty()) {
        seen.shownAt = at;
        seen.whole = true;
        seen.secondNumber = tree.Number(second);
      }
    }
    // Events are told of objects the tree may show only later: matched
    // against the newest tree, in the order they came.
    if (second != 0 && seen.told.at < 0) {
      const std::set<unsigned long long> ofSecond = tree.Below(second);
      for (const auto& e : events)
        if (e.first >= kEventAtMs && ofSecond.count(e.second["object"].get<unsigned long long>())) {
          seen.told = Told{e.first, e.second["event"].get<int>(), tree.Key(e.second["object"])};
          break;
        }
    }
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(host.End(), 0);
  seen.unload = Since(stop);
  return seen;
}

void Print(const char* name, const Seen& s) {
  std::printf(
      "%s: start %lld ms, second adapter shown whole at %lld ms as number %d (healthy %d), its event %d of \"%s\" "
      "at %lld ms, slowest round %lld ms, unload %lld ms\n",
      name, (long long)s.start, (long long)s.shownAt, s.secondNumber, s.healthyNumber, s.told.event,
      s.told.object.second.c_str(), (long long)s.told.at, (long long)s.slowestTopology, (long long)s.unload);
}

TEST(Qt7DeadAndBack, AControllerDeadAtTheStartArrivesWholeWithItsEventsOnceItAnswers) {
  vztest::TempDir dir("deadqt7");
  const std::string healthy = dir.Write("healthy.json", Scenario(false).dump());
  const std::string dead = dir.Write("dead.json", Scenario(true).dump());
  std::promise<Picture> second;
  std::shared_future<Picture> picture = second.get_future().share();
  Seen reference, back;
  std::thread withoutFault([&] {
    e2e::StartTurn();
    try {
      reference = Session(healthy, &second, picture);
    } catch (const std::exception& e) {
      // The other session, waiting for the picture, goes on with none.
      try {
        second.set_value(Picture());
      } catch (const std::future_error&) {
      }
      ADD_FAILURE() << "without the fault: " << e.what();
    }
  });
  std::thread deadAndBack([&] {
    e2e::StartTurn();
    try {
      back = Session(dead, nullptr, picture);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "dead and back: " << e.what();
    }
  });
  withoutFault.join();
  deadAndBack.join();
  Print("without the fault", reference);
  Print("dead until 30 s", back);

  ASSERT_TRUE(reference.healthyAtStart);
  ASSERT_FALSE(picture.get().empty()) << "the second adapter without the fault";
  ASSERT_GE(reference.told.at, 0) << "the second controller's event without the fault";

  EXPECT_TRUE(back.healthyAtStart) << "the healthy adapter at the start";
  EXPECT_LE(back.start, kStartMs) << "the start";
  EXPECT_GE(back.shownAt, 0) << "the second adapter never shown whole: " << back.differences;
  EXPECT_LE(back.shownAt, kShownWithinMs) << "the second adapter shown whole";
  EXPECT_NE(back.secondNumber, -1);
  EXPECT_NE(back.secondNumber, back.healthyNumber) << "the second adapter's number";
  EXPECT_GE(back.told.at, 0) << "the second controller's event";
  EXPECT_EQ(back.told.event, reference.told.event) << "the second controller's event";
  EXPECT_EQ(back.told.object, reference.told.object) << "the object the event is told of";
  EXPECT_GE(back.unload, 0);
  EXPECT_LE(back.unload, kUnloadMs) << "the unload";
}

}  // namespace
