// The QT7 plug-in served to the host end to end: vzhost as a process loads
// libpiYQT7 against the default system's QT7 controller. Scenarios are the
// default system with the QT7 section (or the plug-in's settings file)
// changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

json Qt7DefaultScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  return json::parse(in);
}

class Qt7HostProcess : public ::testing::Test {
 protected:
  template <typename Edit>
  void Scenario(Edit edit, const std::string& settings = "") {
    json s = Qt7DefaultScenario();
    edit(s["families"]["qt7"]);
    if (!settings.empty()) s["files"]["/opt/vzhost/bin/piYQT7.ini"] = settings;
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  }
  vztest::RunResult Run(const std::vector<std::string>& command) {
    std::vector<std::string> args{"--simulate", m_Scenario, "--plugin", vztest::LibDir() + "/libpiYQT7.so"};
    args.insert(args.end(), command.begin(), command.end());
    return vztest::RunVzhost(args);
  }

  vztest::TempDir m_Dir{"qt7host"};
  std::string m_Scenario = vztest::SourceDir() + "/sim/scenarios/default.json";
};

TEST_F(Qt7HostProcess, TopologyOfTheQt7Adapter) {
  vztest::RunResult r = Run({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("version: $Header: @(#) libpiYQT7.so P2.3.19 F2.3.19 $"));
  EXPECT_THAT(r.out, HasSubstr("module: 276"));
  EXPECT_THAT(r.out, HasSubstr("piYQT7:  Initialize:  adapter count is 1\n"));
  EXPECT_THAT(r.out, HasSubstr("plugin \"QT7-Plugin\"  [0x0114000000000000, kind 19003]"));
  EXPECT_THAT(r.out, HasSubstr("SATA adapter \"Kestrun OstvaneA (0)\"  [0x0114000000000001, kind 19007]"));
  for (int port = 0; port < 4; ++port)
    EXPECT_THAT(r.out, HasSubstr("SATA port \"SATA Port (" + std::to_string(port) + ")\""));
  EXPECT_THAT(r.out, HasSubstr("physical disk \"VZSIM AT160S (0)\"  [0x0114000000000006, kind 19015]"));
  EXPECT_THAT(r.out, HasSubstr("logical drive \"Boot\""));
  EXPECT_THAT(r.out, HasSubstr("logical drive \"Store\""));
}

TEST_F(Qt7HostProcess, WithoutTheDriverNothingIsPrinted) {
  Scenario([](json& qt7) {
    qt7["node"] = "missing";
    qt7["proc_line"] = false;
  });
  vztest::RunResult r = Run({"topology"});
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("adapter count"))) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 20012")) << r;
}

// A disk fails while the worker's period is at its longest: the driver's
// signal, not the period, brings the events to the host.
TEST_F(Qt7HostProcess, ADriverEventReachesTheHostThroughTheSignal) {
  Scenario(
      [](json& qt7) {
        // No disk failed at the start: the only driver events are the action's.
        for (json& d : qt7["controllers"][0]["disks"]) d.erase("failed");
        qt7["actions"] =
            json::array({{{"at_ms", 2000}, {"do", "fail_disk"}, {"controller", 0}, {"channel", 1}, {"position", 0}}});
      },
      "PollInterval=255\n");
  vztest::RunResult r = Run({"script", m_Dir.Write("script.txt", "events --wait 60\n")});
  ASSERT_TRUE(r.Exited(0)) << r;
  // The disk on channel 2 (its master) went offline; the mirror it belonged to is critical.
  EXPECT_THAT(r.out, HasSubstr("event 10022  severity 3")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("source \"VZSIM AT160S (2)\"")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("event 10078  severity 4")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("source \"Boot (0)\"")) << r.out;
}

// The example session with every read of the system's files failing from
// some point on: the deletion of the array the session made takes it out of
// the tree, never to be shown as it was.
TEST_F(Qt7HostProcess, AnArrayDeletedWhileReadsFailLeavesTheTree) {
  json s = Qt7DefaultScenario();
  s["hwio_faults"] = json::array({{{"call", "read"}, {"after", 40}, {"errno", "EIO"}, {"persistent", true}}});
  m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  std::ifstream in(vztest::SourceDir() + "/e2e/examples/qt7.vzs");
  std::string script, line;
  while (std::getline(in, line)) {
    if (line.rfind("events --wait", 0) == 0) line = "events --wait 4";
    script += line + "\n";
  }
  script += "props name:Scratch\n";
  vztest::RunResult r = Run({"script", m_Dir.Write("script.txt", script)});
  const std::string& out = r.out;
  const size_t deleted = out.find("event 10081");
  ASSERT_NE(deleted, std::string::npos) << r;
  const size_t tree = out.find("topology: ", deleted);
  ASSERT_NE(tree, std::string::npos) << r;
  EXPECT_THAT(out.substr(tree), ::testing::Not(HasSubstr("\"Scratch\""))) << r;
  EXPECT_THAT(r.err, HasSubstr("no object named Scratch")) << r;
}

// A signal that interrupts the very first open of the start is no failure
// of the driver: the open runs again and the start goes on.
TEST_F(Qt7HostProcess, AnInterruptedFirstOpenDoesNotFailTheStart) {
  json s = Qt7DefaultScenario();
  s["hwio_faults"] = json::array({{{"call", "open"}, {"after", 0}, {"errno", "EINTR"}}});
  m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  vztest::RunResult r = Run({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success"));
  EXPECT_THAT(r.out, HasSubstr("SATA adapter \"Kestrun OstvaneA (0)\"  [0x0114000000000001, kind 19007]"));
}

}  // namespace
