// The second of two FSA controllers stops answering at 3 s the way a dead
// one does (each request naming it fails after the driver's ten-second
// time-out) and stays so. The first starts a task of its own at 12 s. Through
// vzhost, live, with the production bounds and poll interval, beside a
// session of the same system without the fault: the dead controller holds
// back none of the healthy one's task events. A short task (20 s) is told
// started and ended within a minute; a long one is told started within one
// poll of when the session without the fault tells it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "live_host.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;
using nlohmann::json;

constexpr int kStarted = 10055, kEnded = 10056;
constexpr int64_t kTimeOutMs = 10000, kDiesAtMs = 3000, kTaskAtMs = 12000;
// The worker's period (PollInterval of fsa-two.json): "one poll".
constexpr int64_t kPollMs = 2000;
// The host here fetches events once a second: two sessions' times of one
// event may differ by that much without any poll between them.
constexpr int64_t kFetchMs = 1000;
constexpr int64_t kShortToldWithinMs = 60000;
// How long a session looks before it gives up: past the bounds, so that a
// late event is measured rather than only missed.
constexpr int64_t kLookMs = 90000;

// The two-controller system; the first controller starts a check of its
// first logical drive at 12 s, of `ticks` at ten a second (200: it ends at
// 32 s). Dead: the second controller's node fails every request from 3 s on,
// each after the time-out.
json Scenario(int ticks, bool dead) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/fsa-two.json");
  json s = json::parse(in);
  s["families"]["fsa"]["adapters"][0]["tasks"] = {{"rate", 10},
                                                  {"list", json::array({{{"code", 106},
                                                                         {"object", 0},
                                                                         {"status", 102},
                                                                         {"final", ticks},
                                                                         {"current", 0},
                                                                         {"start_ms", kTaskAtMs}}})}};
  if (dead)
    s["faults"] = json::array({{{"node", "/dev/aac1"},
                                {"kind", "fail"},
                                {"errno", 5},
                                {"persistent", true},
                                {"delay_ms", kTimeOutMs},
                                {"at_ms", kDiesAtMs}}});
  return s;
}

struct Seen {
  int64_t start = -1, started = -1, ended = -1, unload = -1;
};

// One session: vzhost's start up to the first topology, then the events
// fetched once a second until the task's start (and, with `untilEnded`, its
// end) was told, or kLookMs have passed. The task's events are those of the
// first controller's first logical drive.
Seen Session(const std::string& scenario, bool untilEnded) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, vztest::LibDir() + "/libpiZdxVEX.so");
  const json tree = host.Ask("topology");
  seen.start = Since(t0);
  EXPECT_TRUE(tree.is_object()) << "topology";
  if (!tree.is_object()) return seen;
  while (Since(t0) < kLookMs && (seen.started < 0 || (untilEnded && seen.ended < 0))) {
    const Clock::time_point begin = Clock::now();
    const json fetched = host.Ask("events");
    if (!fetched.is_object()) break;
    for (const json& e : fetched["events"]) {
      const json& texts = e["texts"];
      if (texts.size() < 2 || texts[0] != "VZSIM FSA 8100 (0)" || texts[1] != "(0)") continue;
      if (e["event"] == kStarted && seen.started < 0) seen.started = Since(t0);
      if (e["event"] == kEnded && seen.ended < 0) seen.ended = Since(t0);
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
  std::printf("%s: start %lld ms, task told started at %lld ms, ended at %lld ms, unload %lld ms\n", name,
              (long long)s.start, (long long)s.started, (long long)s.ended, (long long)s.unload);
}

TEST(FsaDeadAndBack, TheHealthyControllersTaskEventsDoNotWaitForADeadOne) {
  vztest::TempDir dir("deadfsa");
  const std::string healthy = dir.Write("healthy.json", Scenario(200, false).dump());
  const std::string deadShort = dir.Write("dead-short.json", Scenario(200, true).dump());
  const std::string deadLong = dir.Write("dead-long.json", Scenario(100000, true).dump());
  // The three sessions run side by side (each a vzhost over a system of its
  // own, mostly waiting), so that the one without the fault is measured on
  // the machine as loaded as the others.
  Seen reference, shortTask, longTask;
  const struct {
    const std::string* scenario;
    bool untilEnded;
    Seen* seen;
    const char* name;
  } sessions[] = {{&healthy, true, &reference, "without the fault"},
                  {&deadShort, true, &shortTask, "short task, second controller dead"},
                  {&deadLong, false, &longTask, "long task, second controller dead"}};
  std::vector<std::thread> threads;
  for (const auto& s : sessions)
    threads.emplace_back([&s] {
      e2e::StartTurn();
      try {
        *s.seen = Session(*s.scenario, s.untilEnded);
      } catch (const std::exception& e) {
        ADD_FAILURE() << s.name << ": " << e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  for (const auto& s : sessions) Print(s.name, *s.seen);

  ASSERT_GE(reference.started, kTaskAtMs) << "the task's start without the fault";
  ASSERT_GT(reference.ended, reference.started) << "the task's end without the fault";
  EXPECT_GE(shortTask.started, 0) << "the short task's start, second controller dead";
  EXPECT_LE(shortTask.started, kShortToldWithinMs) << "the short task's start, second controller dead";
  EXPECT_GT(shortTask.ended, shortTask.started) << "the short task's end, second controller dead";
  EXPECT_LE(shortTask.ended, kShortToldWithinMs) << "the short task's end, second controller dead";
  EXPECT_GE(longTask.started, 0) << "the long task's start, second controller dead";
  EXPECT_LE(longTask.started, reference.started + kPollMs + kFetchMs)
      << "the long task's start, second controller dead";
}

}  // namespace
