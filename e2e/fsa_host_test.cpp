// The FSA plug-in served to the host end to end: vzhost as a process loads
// libpiZdxVEX, which loads libZendrixRivlibFSA (the plug-in front over the
// binding, the container engine and the adapter services), against the
// two-controller FSA scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

vztest::RunResult FsaHostRun(const std::vector<std::string>& command) {
  std::vector<std::string> args{"--simulate", vztest::SourceDir() + "/sim/scenarios/fsa-two.json", "--plugin",
                                vztest::LibDir() + "/libpiZdxVEX.so"};
  args.insert(args.end(), command.begin(), command.end());
  return vztest::RunVzhost(args);
}

// The text of one object's block in a report.
std::string FsaHostObject(const std::string& report, const std::string& id) {
  const size_t at = report.find("object " + id);
  if (at == std::string::npos) return "";
  const size_t end = report.find("\nobject ", at + 1);
  return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(FsaHostProcess, TheTreeOfBothControllersMatchesTheScenario) {
  const vztest::RunResult r = FsaHostRun({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success\n  2 adapter(s)\n  adapter 0  PCI 3:4.0  host number 0\n"
                               "  adapter 1  PCI 4:5.0  host number 1\n"));
  EXPECT_THAT(r.out, HasSubstr("plugin \"VEX-Plugin\"  [0x011c000000000000, kind 19003]"));
  // Each controller with its battery, channels, drives, enclosure and logical
  // drives (containers), in the scenario's order.
  const char* const lines[] = {
      "\"VZSIM FSA 8100 (0)\"  [0x011c000000000001, kind 19006]",
      "battery  [0x011c000000000002, kind 19026]",
      "\"PATA Port (0)\"  [0x011c000000000003, kind 1]",
      "physical disk \"VZSIM SAS146FSA (0:0)\"  [0x011c000000000004, kind 19015]",
      "physical disk \"VZSIM SAS146FSA (0:1)\"  [0x011c000000000005, kind 19015]",
      "physical disk \"VZSIM SAS300FSA (0:2)\"  [0x011c000000000006, kind 19015]",
      "physical disk \"VZSIM SAS300FSA (0:3)\"  [0x011c000000000007, kind 19015]",
      "logical drive  [0x011c000000000008, kind 19014]",
      "logical drive  [0x011c000000000009, kind 19014]",
      "\"VZSIM FSA 8200 (1)\"  [0x011c00000000000a, kind 19006]",
      "battery  [0x011c00000000000b, kind 19026]",
      "SCSI channel \"SCSI Channel (0)\"  [0x011c00000000000c, kind 19005]",
      "physical disk \"VZSIM U320FSA (0:0)\"  [0x011c00000000000d, kind 19015]",
      "physical disk \"VZSIM U320FSA (0:1)\"  [0x011c00000000000e, kind 19015]",
      "physical disk \"VZSIM U320FSA (0:2)\"  [0x011c00000000000f, kind 19015]",
      "enclosure \"VZSIM SAFTE BP (0:6)\"  [0x011c000000000010, kind 19019]",
      "\"PATA Port (1)\"  [0x011c000000000011, kind 1]",
      "physical disk \"VZSIM SAS300FSA (1:0)\"  [0x011c000000000012, kind 19015]",
      "physical disk \"VZSIM SAS300FSA (1:1)\"  [0x011c000000000013, kind 19015]",
      "logical drive  [0x011c000000000014, kind 19014]",
  };
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(r.out.find("0x011c000000000015"), std::string::npos) << r;
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

TEST(FsaHostProcess, PropertiesCarryTheScenariosDrivesAndContainers) {
  const vztest::RunResult r = FsaHostRun({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  // Drive serial numbers, as the scenario gives them.
  const struct {
    const char* id;
    const char* serial;
  } drives[] = {{"0x011c000000000004", "FD0A0001"},
                {"0x011c000000000007", "FD0B0004"},
                {"0x011c00000000000d", "FE0C0001"},
                {"0x011c000000000013", "FD0D0002"}};
  for (const auto& d : drives)
    EXPECT_THAT(FsaHostObject(r.out, d.id), HasSubstr(std::string("30022 string   \"") + d.serial + "\"")) << d.id;
  // Container sizes in MB: 2000000 and 500000 blocks of 512 bytes.
  EXPECT_THAT(FsaHostObject(r.out, "0x011c000000000008"), HasSubstr("30090 u64      976  units 21002"));
  EXPECT_THAT(FsaHostObject(r.out, "0x011c000000000009"), HasSubstr("30090 u64      244  units 21002"));
  EXPECT_THAT(FsaHostObject(r.out, "0x011c000000000014"), HasSubstr("30090 u64      976  units 21002"));
  // The consistency check is offered on a logical drive.
  EXPECT_THAT(FsaHostObject(r.out, "0x011c000000000008"), HasSubstr("    50048  type 1"));
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

TEST(FsaHostProcess, AConfigurationScanRunsAndItsEventComesBack) {
  vztest::TempDir dir("fsa-e2e");
  const std::string script = dir.Write("scan.vzs",
                                       "topology\ncheck 0x011c000000000001 50007\nexec 0x011c000000000001 50007\n"
                                       "events --wait 30\n");
  const vztest::RunResult r = FsaHostRun({"script", script});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("execute operation: 0 success\n  50007"));
  EXPECT_THAT(r.out, HasSubstr("event 10132  severity 2"));
  EXPECT_THAT(r.out, HasSubstr("object 0x011c000000000001  source \"VZSIM FSA 8100 (0)\""));
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

TEST(FsaHostProcess, AnOperationOnAnUnknownObjectFails) {
  vztest::TempDir dir("fsa-e2e");
  const std::string script = dir.Write("bad.vzs", "topology\nexec 0x011c0000000000ff 50007\n");
  const vztest::RunResult r = FsaHostRun({"script", script});
  EXPECT_TRUE(r.Exited(1)) << r;
  EXPECT_THAT(r.out, Not(HasSubstr("execute operation: 0 success")));
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

TEST(FsaHostProcess, TheLibraryExportsTheFrontEntries) {
  const vztest::RunResult r =
      vztest::Run("/usr/bin/nm", {"-D", "--defined-only", vztest::LibDir() + "/libZendrixRivlibFSA.so"});
  ASSERT_TRUE(r.Exited(0)) << r;
  for (const char* name :
       {" createInterface\n", " releaseInterface\n", " VersionInfo\n", " TLX_MODULE_INFO_ZendrixRivlibFSA\n"})
    EXPECT_THAT(r.out, HasSubstr(name));
  EXPECT_THAT(r.out, Not(HasSubstr("TLX_MODULE_INFO_ZendrixRivlibTEVO")));
}

}  // namespace
