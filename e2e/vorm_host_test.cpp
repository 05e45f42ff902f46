// The Vorm legacy plug-in served to the host end to end: vzhost as a process
// loads the wrapper build libpiDWYVormLib, which loads libDWYVormLib (the
// default system's piDWYVormLib.ini names it), over the simulated vendor
// library of the scenario's "vormlib" section.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

json VormDefaultScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  return json::parse(in);
}

class VormHost : public ::testing::Test {
 protected:
  void Scenario(const json& vormlib) {
    json s = VormDefaultScenario();
    s["families"]["vormlib"] = vormlib;
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  }
  vztest::RunResult Run(const std::vector<std::string>& command) {
    std::vector<std::string> args{"--simulate", m_Scenario, "--plugin", vztest::LibDir() + "/libpiDWYVormLib.so"};
    args.insert(args.end(), command.begin(), command.end());
    return vztest::RunVzhost(args);
  }
  vztest::TempDir m_Dir{"vormhost"};
  std::string m_Scenario = "default";
};

TEST_F(VormHost, NoAdapterIsNoSupportedHardware) {
  Scenario(json{{"adapters", json::array()}});
  vztest::RunResult r = Run({"topology"});
  EXPECT_THAT(r.out, HasSubstr("piDWYVormLib:  Initialize:  adapter count is 0\n")) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 20001")) << r;
}

TEST_F(VormHost, NoVendorLibraryIsALoadFailure) {
  Scenario(json{{"library", "none"}});
  vztest::RunResult r = Run({"topology"});
  // The binding fails (24): the wrapper reports no adapter.
  EXPECT_THAT(r.out, HasSubstr("piDWYVormLib:  Initialize:  adapter count is 0\n")) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 20001")) << r;
}

TEST_F(VormHost, DefaultSystemShowsThreeAdapters) {
  vztest::RunResult r = Run({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("piDWYVormLib:  Initialize:  adapter count is 3\n"));
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success"));
  for (const char* name : {"\"DWY Brevix 320 (0)\"", "\"DWY Vorm IR 210 (1)\"", "\"DWY ICH7R (2)\""})
    EXPECT_THAT(r.out, HasSubstr(name)) << r;
}

TEST_F(VormHost, BrevixAdapterProperties) {
  vztest::RunResult r = Run({"props", "0x011a000000000001"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("Orvane Corporation"));
  EXPECT_THAT(r.out, HasSubstr("DWY Brevix 320 (0)"));
}

}  // namespace
