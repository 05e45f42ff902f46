// FSA: the second controller answers every request late, in time: see
// late_answer_front.h. The library reads some 900 requests of a controller.
// And the second controller dying shortly before the unload: the unload
// waits for none of its requests.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "late_answer_front.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;

// The two-controller FSA system; the first starts a task of its own at 12 s.
json FsaSystem(int64_t delayMs) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/fsa-two.json");
  json s = json::parse(in);
  json& first = s["families"]["fsa"]["adapters"][0];
  first.erase("events");
  first["tasks"] = {
      {"rate", 10},
      {"list",
       json::array(
           {{{"code", 106}, {"object", 0}, {"status", 102}, {"final", 100000}, {"current", 0}, {"start_ms", 12000}}})}};
  if (delayMs > 0)
    s["faults"] = json::array({{{"node", "/dev/aac1"}, {"kind", "slow"}, {"delay_ms", delayMs}, {"persistent", true}}});
  return s;
}

// The same system, the second controller failing every request after the
// driver's ten-second time-out from `dieMs` on.
json FsaDying(int64_t dieMs) {
  json s = FsaSystem(0);
  s["faults"] = json::array({{{"node", "/dev/aac1"},
                              {"kind", "fail"},
                              {"errno", 5},
                              {"persistent", true},
                              {"delay_ms", 10000},
                              {"at_ms", dieMs}}});
  return s;
}

TEST(FsaLateAnswers, SlowControllerIsShownChangedAndCostsNothing) {
  vztest::TempDir dir("latefsa");
  const e2e::late::Family fsa{"libpiZdxVEX.so", FsaSystem, 30103, 40205, 40203, "Degraded"};
  e2e::late::Run(fsa, dir, 150);
}

// The host unloads the plug-in a moment after the second controller died,
// its requests then with the driver: the unload ends within 5 s all the same.
TEST(FsaLateAnswers, UnloadSoonAfterAControllerDies) {
  vztest::TempDir dir("dyingfsa");
  // After the start and the first rescan.
  constexpr int64_t kDieMs = 8000;
  const int64_t afterMs[] = {300, 1500, 3000};
  const std::string scenario = dir.Write("dying.json", FsaDying(kDieMs).dump(1));
  std::vector<int64_t> unload(std::size(afterMs), -1);
  std::vector<int> status(std::size(afterMs), -1);
  std::vector<std::thread> sessions;
  for (size_t i = 0; i < std::size(afterMs); ++i)
    sessions.push_back(e2e::late::Aside("unload " + std::to_string(afterMs[i]) + " ms after", [&, i] {
      const e2e::Clock::time_point t0 = e2e::Clock::now();
      e2e::LiveHost host(scenario, vztest::LibDir() + "/libpiZdxVEX.so");
      EXPECT_TRUE(host.Ask("topology").is_object()) << "topology";
      while (e2e::Since(t0) < kDieMs + afterMs[i]) {
        host.Ask("events");
        const int64_t rest = std::min<int64_t>(1000, kDieMs + afterMs[i] - e2e::Since(t0));
        if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
      }
      const e2e::Clock::time_point stop = e2e::Clock::now();
      status[i] = host.End();
      unload[i] = e2e::Since(stop);
    }));
  for (std::thread& t : sessions) t.join();
  for (size_t i = 0; i < std::size(afterMs); ++i) {
    std::printf("libpiZdxVEX.so unloaded %lld ms after the death: the unload took %lld ms\n", (long long)afterMs[i],
                (long long)unload[i]);
    EXPECT_NE(status[i], 3) << "plug-in threads left running, " << afterMs[i] << " ms after the death";
    EXPECT_GE(unload[i], 0);
    EXPECT_LE(unload[i], e2e::late::kUnloadMs) << "the unload " << afterMs[i] << " ms after the death";
  }
  std::fflush(stdout);
}

}  // namespace
