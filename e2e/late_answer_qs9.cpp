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

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "live_host.h"
#include "slow_second.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using e2e::Clock;
using e2e::Since;
using e2e::slow::Seen;
using e2e::slow::Session;
using e2e::view::View;
using nlohmann::json;

constexpr int KIND_LOGICAL_DRIVE = 19014;
const e2e::slow::Family kQs9{"libpiYQS9.so", 19007, "Kestrun Harnwick QS9 (0)", true, -1};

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

// 1500 ms a request: shown whole, changed and believed.
void SlowSession(const std::string& scenario, const View& whole, Seen& seen) {
  Session s(kQs9, scenario, seen);
  ASSERT_TRUE(s.Started()) << "the first topology";
  std::vector<json> events;
  if (!e2e::slow::ShownWhole(s, whole, seen, events)) {
    s.End();
    return;
  }
  const unsigned long long slow = s.Slow();
  // A setting of the slow controller: answered 0 and read back at once.
  s.Change(slow, events, 0);
  // A logical drive of the slow controller deleted: done, told, gone.
  const unsigned long long drive = s.Last().Named(slow, KIND_LOGICAL_DRIVE, "Dat1");
  EXPECT_NE(drive, 0u) << "the slow controller's logical drive";
  s.Delete(drive, events, 60000);
  s.End();
}

TEST(Qs9LateAnswers, ASlowControllerIsShownChangedAndBelievedAndCostsOnlyItself) {
  vztest::TempDir dir;
  const std::string none = dir.Write("none.json", Scenario(0).dump());
  const std::string slow = dir.Write("slow1500.json", Scenario(1500).dump());
  const std::string slower = dir.Write("slow300.json", Scenario(300).dump());

  View whole;
  Seen atSlow, atThreeHundred, atNone;
  std::thread three =
      e2e::InTurn("300 ms", [&] { e2e::slow::ThreeHundredSession(kQs9, slower, atThreeHundred, 20000, 0); });
  e2e::InTurn("no delay", [&] { e2e::slow::Reference(kQs9, none, whole, atNone); }).join();
  e2e::InTurn("1500 ms", [&] { SlowSession(slow, whole, atSlow); }).join();
  three.join();
  ASSERT_FALSE(whole.empty()) << "the fault-free second controller";

  e2e::slow::Print("1500 ms a request", atSlow);
  e2e::slow::Print("300 ms a request", atThreeHundred);
  {
    SCOPED_TRACE("1500 ms a request");
    e2e::slow::CheckSlow(atSlow);
  }
  {
    SCOPED_TRACE("300 ms a request");
    e2e::slow::CheckCommon(atThreeHundred);
    EXPECT_GE(atThreeHundred.eventAt, 0) << "the healthy controller's event";
    EXPECT_LE(atThreeHundred.eventAt, kEventByMs) << "the healthy controller's event";
    EXPECT_EQ(atThreeHundred.changeCode, 0) << "the change on the healthy controller";
    EXPECT_EQ(atThreeHundred.readBack, atThreeHundred.wanted) << "the change read back";
    EXPECT_GE(atThreeHundred.shownAt, 0) << "the slow controller shown";
  }
}

}  // namespace
