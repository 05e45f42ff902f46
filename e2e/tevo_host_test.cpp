// The TEVO plug-in served to the host end to end: vzhost as a process loads
// libpiZdxTEVO, which loads libZendrixRivlibTEVO (the plug-in front's TEVO
// build over the TEVO library), against the TEVO scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

vztest::RunResult TevoHostRun(const std::vector<std::string>& command) {
  std::vector<std::string> args{"--simulate", vztest::SourceDir() + "/sim/scenarios/tevo.json", "--plugin",
                                vztest::LibDir() + "/libpiZdxTEVO.so"};
  args.insert(args.end(), command.begin(), command.end());
  return vztest::RunVzhost(args);
}

// The ids listed under "properties:" or "operations:" for one object in a
// text report.
std::set<int> TevoHostIdsOf(const std::string& report, const std::string& objectId, const std::string& list) {
  std::set<int> ids;
  const size_t at = report.find("object " + objectId);
  if (at == std::string::npos) return ids;
  const size_t ops = report.find("  " + list + ":", at);
  if (ops == std::string::npos) return ids;
  std::istringstream in(report.substr(ops));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.compare(0, 4, "    ") == 0) ids.insert(std::stoi(line.substr(4)));
  return ids;
}

TEST(TevoHostProcess, TheTevoControllerThroughTheTevoBuildOfTheFront) {
  vztest::RunResult r = TevoHostRun({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("plugin \"TEVO-Plugin\"  [0x011f000000000000, kind 19003]"));
  EXPECT_THAT(r.out, HasSubstr("SAS adapter \"ZENDRIX TEVO RAID Model 02 (0)\"  [0x011f000000000001, kind 19009]"));
  EXPECT_THAT(r.out, HasSubstr("logical drive \"Mirror\"  [0x011f00000000000b, kind 19014]"));
  // The provider's version text of this build.
  EXPECT_THAT(r.out, HasSubstr("30004 string   \"4.30.2\""));
  // No battery reaches the host, and the enclosure has no fans, supplies or
  // sensors and reports the good state.
  EXPECT_THAT(r.out, Not(HasSubstr("battery"))) << r;
  // Neither the battery's status and capacity (1014, 1160) nor the OEM-vendor
  // flag (1129) is among the adapter's properties.
  const std::set<int> adapterProps = TevoHostIdsOf(r.out, "0x011f000000000001", "properties");
  EXPECT_EQ(adapterProps.count(30007), 1u) << r;
  for (int absent : {30098, 30218}) EXPECT_EQ(adapterProps.count(absent), 0u) << absent;
  EXPECT_THAT(r.out,
              HasSubstr("enclosure \"ENCLVEND SLOTS3 (0:4)\"  [0x011f000000000004, kind 19019]\n      SAS port"));
  const size_t enclosure = r.out.find("object 0x011f000000000004 (enclosure)");
  ASSERT_NE(enclosure, std::string::npos) << r;
  EXPECT_THAT(r.out.substr(enclosure, r.out.find("object ", enclosure + 1) - enclosure),
              HasSubstr("30017 choice   40024 of"));
  EXPECT_TRUE(TevoHostIdsOf(r.out, "0x011f000000000004", "operations").empty());
  // Every hard drive offers the four operations of this build.
  for (const char* disk : {"0x011f000000000003", "0x011f000000000006", "0x011f000000000008", "0x011f00000000000a"})
    EXPECT_EQ(TevoHostIdsOf(r.out, disk, "operations"), (std::set<int>{50034, 50035, 50031, 50037})) << disk;
  // The mirror's size and its data space both count one member (286749488 blocks).
  const size_t mirror = r.out.find("object 0x011f00000000000b (logical drive)");
  ASSERT_NE(mirror, std::string::npos) << r;
  const std::string mirrorProps = r.out.substr(mirror, r.out.find("object ", mirror + 1) - mirror);
  EXPECT_THAT(mirrorProps, HasSubstr("30090 u64      140014"));
  EXPECT_THAT(mirrorProps, HasSubstr("30059 u64      140014"));
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

// The shipped scenario's events are all in the firmware's log at the start:
// the first poll reads them with the configuration and, having no earlier
// configuration to compare with, tells the host nothing. An event the
// firmware logs later, a bad block on the free disk (device 2), is passed on
// by the poll that reads it and wakes the host waiting for events.
TEST(TevoHostProcess, AnEventLoggedWhileTheHostWaitsWakesIt) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/tevo.json");
  nlohmann::json scenario = nlohmann::json::parse(in);
  scenario["families"]["tevo"]["actions"] = {{{"at_ms", 3000},
                                              {"do", "raise_event"},
                                              {"controller", 0},
                                              {"path", "02"},
                                              {"key", 6},
                                              {"asc", 129},
                                              {"qualifier", 1}}};
  vztest::TempDir dir("tevohost");
  vztest::RunResult r = vztest::RunVzhost({"--simulate", dir.Write("scenario.json", scenario.dump()), "--plugin",
                                           vztest::LibDir() + "/libpiZdxTEVO.so", "events", "--wait", "60"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("events: 0 success\n  1 event(s), ")) << r;
  EXPECT_THAT(r.out, Not(HasSubstr(" 0 wake-up(s)"))) << r;
  EXPECT_THAT(r.out, HasSubstr("  event 10031  severity 3  2006-01-01 ")) << r;
  EXPECT_THAT(r.out, HasSubstr("object 0x011f000000000001  source \"ZENDRIX TEVO RAID Model 02 (0)\"")) << r;
}

TEST(TevoHostProcess, ThePluginExportsItsEntriesUnderItsOwnName) {
  const std::string library = vztest::LibDir() + "/libZendrixRivlibTEVO.so";
  std::set<std::string> names;
  FILE* out = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[1024];
  while (std::fgets(line, sizeof line, out)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  pclose(out);
  for (const char* name : {"createInterface", "releaseInterface", "VersionInfo", "TLX_MODULE_INFO_ZendrixRivlibTEVO"})
    EXPECT_EQ(names.count(name), 1u) << name;
  EXPECT_EQ(names.count("TLX_MODULE_INFO_ZendrixRivlibFSA"), 0u);
  for (const std::string& n : names) {
    EXPECT_EQ(n.find("NAMESPACE_ZendrixRivlibTEVO"), std::string::npos) << n;
    EXPECT_EQ(n.find("Tevo"), std::string::npos) << n;
  }
}

}  // namespace
