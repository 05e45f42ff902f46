// The spy server brought up by a scenario of the simulator core.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/spy_family.h"

namespace {

TEST(SpyFamily, ScenarioSectionStartsAServerThatFollowsTheClock) {
  auto system = sim::System::from_text(R"({
    "clock": {"mode": "stepped"},
    "families": {"spy": {"port": 0, "logical_drives": [{"id": 0, "activity": "check", "percent_per_second": 2}]}}
  })");
  auto spy = system->family_as<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy);
  ASSERT_TRUE(spy->serving());
  EXPECT_NE(spy->server().port(), 0);
  // Clients above the seam find it on the spy port.
  EXPECT_EQ(system->mapped_port(5554), spy->server().port());
  system->clock().advance_ms(10000);
  double percent = spy->server().withModel([](spysim::SpyModel& m) { return m.findLogicalDrive(0)->percent; });
  EXPECT_DOUBLE_EQ(percent, 20.0);
  system->clock().advance_ms(50000);
  EXPECT_EQ(spy->server().withModel([](spysim::SpyModel& m) { return m.events.size(); }), 1u);
}

TEST(SpyFamily, BadSectionIsAScenarioError) {
  EXPECT_THROW(sim::System::from_text(R"({"families": {"spy": {"port": 99999}}})"), sim::ScenarioError);
  EXPECT_THROW(sim::System::from_text(R"({"families": {"spy": {"controllers": 1}}})"), sim::ScenarioError);
  // Fractions and numbers past their field are refused, not cut.
  for (const char* section :
       {R"({"port": 1e30})", R"({"port": 5554.5})", R"({"port": -1})", R"({"controllers": [{"channels": 1e30}]})"})
    EXPECT_THROW(sim::System::from_text(std::string(R"({"families": {"spy": )") + section + "}}"), sim::ScenarioError)
        << section;
}

}  // namespace
