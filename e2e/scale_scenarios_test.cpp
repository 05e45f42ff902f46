// The scenarios that time each family's report at full size and at a tenth
// (sim/scenarios/<family>-large and -tenth, from scripts/gen-scale-scenarios.py
// and gen-fsa-large.py): each boots, and vzhost reports it with every command
// answered, the size the benchmarks expect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"

namespace {

// One row of the table below: `scenario` is a file name without its directory or ".json", `plugin`
// a library's file name within LibDir().
struct ScaleScenario {
  const char* scenario;
  const char* plugin;
  int adapters;  // as command 1 counts them
};

// Found by gtest through argument-dependent lookup, so a failing case prints its scenario's name
// instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const ScaleScenario& s) { return os << s.scenario; }

class ScaleScenarioReport : public ::testing::TestWithParam<ScaleScenario> {};

TEST_P(ScaleScenarioReport, BootsAndReportsClean) {
  const ScaleScenario& s = GetParam();
  const vztest::RunResult r = vztest::RunVzhost({"--simulate", vztest::SourceDir() + "/sim/scenarios/" +
                                                     s.scenario + ".json",
                                                 "--plugin", vztest::LibDir() + "/" + s.plugin, "report"});
  // Fatal, because the counts below mean nothing in the output of a run that did not end with 0.
  ASSERT_TRUE(r.Exited(0)) << r;
  // The closing newline makes the number match whole: "adapter count is 1\n" is not found in
  // "adapter count is 10\n".
  EXPECT_NE(r.out.find("adapter count is " + std::to_string(s.adapters) + "\n"), std::string::npos) << r;
  // Here the line start and the two spaces guard the number's front, so 1 does not match within
  // "11 adapter(s)".
  EXPECT_NE(r.out.find("\n  " + std::to_string(s.adapters) + " adapter(s)\n"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(Families, ScaleScenarioReport,
                         ::testing::Values(ScaleScenario{"fsa-tenth", "libpiZdxVEX.so", 1},
                                           ScaleScenario{"tevo-tenth", "libpiZdxTEVO.so", 1},
                                           ScaleScenario{"vorm-tenth", "libpiDWYVormLib.so", 1},
                                           ScaleScenario{"qs9-tenth", "libpiYQS9.so", 1},
                                           ScaleScenario{"qt7-tenth", "libpiYQT7.so", 1},
                                           ScaleScenario{"fsa-large", "libpiZdxVEX.so", 8},
                                           ScaleScenario{"tevo-large", "libpiZdxTEVO.so", 8},
                                           ScaleScenario{"vorm-large", "libpiDWYVormLib.so", 8},
                                           ScaleScenario{"qs9-large", "libpiYQS9.so", 2},
                                           ScaleScenario{"qt7-large", "libpiYQT7.so", 2}),
                         [](const ::testing::TestParamInfo<ScaleScenario>& i) {
                           // gtest takes only letters, digits and underscores in a parameter's
                           // name, so "fsa-tenth" becomes "fsa_tenth". Names must also be unique,
                           // so a scenario can be listed only once.
                           std::string name = i.param.scenario;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
