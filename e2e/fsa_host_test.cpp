// The FSA plug-in served to the host end to end: vzhost as a process loads
// libpiZdxVEX, which loads libZendrixRivlibFSA (the plug-in front over the
// binding, the container engine and the adapter services), against the
// two-controller FSA scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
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

// The id of the first object of the tree whose line holds `text`; "" when
// there is none.
std::string FsaHostIdOf(const std::string& out, const std::string& text) {
  const size_t at = out.find(text);
  if (at == std::string::npos) return "";
  const size_t id = out.find("[0x", at);
  const size_t eol = out.find('\n', at);
  if (id == std::string::npos || id > eol) return "";
  return out.substr(id + 1, 18);
}

TEST(FsaHostProcess, TheTreeOfBothControllersMatchesTheScenario) {
  const vztest::RunResult r = FsaHostRun({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success\n  2 adapter(s)\n  adapter 0  PCI 3:4.0  host number 0\n"
                               "  adapter 1  PCI 4:5.0  host number 1\n"));
  EXPECT_THAT(r.out, HasSubstr("plugin \"VEX-Plugin\"  [0x011c000000000000, kind 19003]"));
  // Each controller with its channels, drives and enclosures (the first with
  // its battery), in the scenario's order, by what they are: SAS and SATA ports, a SCSI channel,
  // the SES-2 enclosure at the highest target, the SAF-TE enclosure with its
  // fans, sensors and supplies, and the placeholder of a missing member.
  const char* const lines[] = {
      "SATA adapter \"VZSIM FSA 8100 (0)\"  [0x011c000000000001, kind 19007]",
      "battery ",
      "SAS port \"SAS Port (0)\"",
      "physical disk \"VZSIM SAS146FSA (0:0)\"",
      "physical disk \"VZSIM SAS146FSA (0:1)\"",
      "physical disk \"VZSIM SAS300FSA (0:2)\"",
      "physical disk \"VZSIM SAS300FSA (0:3)\"",
      "enclosure \"VZSIM SES2 BP (0:15)\"",
      "SATA port \"SATA Port (1)\"",
      "physical disk \"VZSIM SATA250FSA (1:0)\"",
      "physical disk \"VZSIM SATA250FSA (1:9)\"",
      "logical drive ",
      "SAS adapter \"VZSIM FSA 8200 (1)\"",
      "SCSI channel \"SCSI Channel (0)\"",
      "physical disk \"VZSIM U320FSA (0:0)\"",
      "physical disk \"VZSIM U320FSA (0:1)\"",
      "physical disk \"VZSIM U320FSA (0:2)\"",
      "physical disk \"VZSIM U160OLD (0:4)\"",
      "enclosure \"VZSIM SAFTE BP (0:6)\"",
      "fan \"Fan (2)\"",
      "temperature sensor \"Temp. Sensor (1)\"",
      "power supply \"Power (1)\"",
      "SAS port \"SAS Port (1)\"",
      "physical disk \"VZSIM SAS300FSA (1:0)\"",
      "physical disk \"VZSIM SAS300FSA (1:1)\"",
      "physical disk \"(1:2)\"",
      "logical drive ",
  };
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r;
    if (found != std::string::npos) at = found;
  }
  // The second controller has no battery.
  const size_t second = r.out.find("SAS adapter \"VZSIM FSA 8200 (1)\"");
  ASSERT_NE(second, std::string::npos) << r;
  EXPECT_EQ(r.out.find("battery ", second), std::string::npos) << r;
  for (const char* kind : {"kind 19019]", "kind 19010]", "kind 19005]"}) EXPECT_THAT(r.out, HasSubstr(kind));
  EXPECT_THAT(r.out, Not(HasSubstr("PATA"))) << r;
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

// Whether a report reads every object's properties and every object's
// operations but those of an enclosure's fans, sensors and power supplies:
// those parts have no operations of their own, so the host does not ask.
bool FsaHostOnlyPartsWithoutOperations(const std::string& report) {
  size_t parts = 0;
  for (size_t at = report.find("\nobject "); at != std::string::npos; at = report.find("\nobject ", at + 1)) {
    const size_t end = report.find("\nobject ", at + 1);
    const std::string block = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const bool part = block.find("(fan)") != std::string::npos ||
                      block.find("(temperature sensor)") != std::string::npos ||
                      block.find("(power supply)") != std::string::npos;
    if (block.find("properties: 0 success") == std::string::npos) return false;
    const bool noOperations = block.find("operations: none for this kind") != std::string::npos;
    if (part != noOperations || (!part && block.find("operations: 0 success") == std::string::npos)) return false;
    parts += part ? 1 : 0;
  }
  return parts > 0;
}

TEST(FsaHostProcess, PropertiesCarryTheScenariosDrivesAndContainers) {
  const vztest::RunResult r = FsaHostRun({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_TRUE(FsaHostOnlyPartsWithoutOperations(r.out)) << r;
  EXPECT_THAT(r.out, Not(HasSubstr("invalid object id"))) << r;
  // Drive serial numbers, as the scenario gives them.
  const struct {
    const char* name;
    const char* serial;
  } drives[] = {{"\"VZSIM SAS146FSA (0:0)\"", "FD0A0001"},
                {"\"VZSIM SAS300FSA (0:3)\"", "FD0B0004"},
                {"\"VZSIM U320FSA (0:0)\"", "FE0C0001"},
                {"\"VZSIM SAS300FSA (1:1)\"", "FD0D0002"},
                {"\"VZSIM SATA250FSA (1:0)\"", "FS0E0001"}};
  for (const auto& d : drives) {
    const std::string id = FsaHostIdOf(r.out, d.name);
    ASSERT_FALSE(id.empty()) << d.name << "\n" << r;
    EXPECT_THAT(FsaHostObject(r.out, id), HasSubstr(std::string("30022 string   \"") + d.serial + "\"")) << d.name;
  }
  // Container sizes in MB (2000000 and 500000 blocks of 512 bytes), offered
  // the consistency check.
  const std::string ld = FsaHostIdOf(r.out, "logical drive ");
  ASSERT_FALSE(ld.empty()) << r;
  EXPECT_THAT(FsaHostObject(r.out, ld), HasSubstr("30090 u64      976  units 21002"));
  EXPECT_THAT(FsaHostObject(r.out, ld), HasSubstr("    50048  type 1"));
  EXPECT_THAT(r.out, HasSubstr("30090 u64      244  units 21002"));
  // The RAID-10 of two 500000-block mirrors and the RAID volume of two
  // 400000-block stripes.
  EXPECT_THAT(r.out, HasSubstr("30090 u64      488  units 21002"));
  EXPECT_THAT(r.out, HasSubstr("30090 u64      390  units 21002"));
  // The SAF-TE enclosure's sensors read the scenario's temperatures.
  const std::string sensor = FsaHostIdOf(r.out, "temperature sensor \"Temp. Sensor (1)\"");
  ASSERT_FALSE(sensor.empty()) << r;
  EXPECT_THAT(FsaHostObject(r.out, sensor), HasSubstr("30069 float    41.1  units 21000"));
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

// vzhost over fsa-two changed by `edit` (the scenario as JSON), written into
// `dir`.
template <typename Edit>
vztest::RunResult FsaHostRunEdited(const vztest::TempDir& dir, Edit edit, const std::vector<std::string>& command) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/fsa-two.json");
  nlohmann::json scenario = nlohmann::json::parse(in);
  edit(scenario);
  std::vector<std::string> args{"--simulate", dir.Write("scenario.json", scenario.dump(1)), "--plugin",
                                vztest::LibDir() + "/libpiZdxVEX.so"};
  args.insert(args.end(), command.begin(), command.end());
  return vztest::RunVzhost(args);
}

nlohmann::json& FsaHostAdapter(nlohmann::json& scenario, int n) { return scenario["families"]["fsa"]["adapters"][n]; }

// The consistency check of a redundant logical drive is offered in two forms,
// one for each check mode of the plug-in's settings file (fix by default):
// the form of the mode in force is admitted and runs, the other is refused.
TEST(FsaHostProcess, TheConsistencyCheckOfTheCheckModeInForceRuns) {
  const struct {
    const char* settings;
    const char* admitted;
    const char* refused;
  } cases[] = {{nullptr, "50076", "50048"}, {"[DefaultConfig]\nCheckMode=Skip\n", "50048", "50076"}};
  const vztest::RunResult top = FsaHostRun({"topology"});
  const std::string ld = FsaHostIdOf(top.out, "logical drive ");
  ASSERT_FALSE(ld.empty()) << top;
  for (const auto& c : cases) {
    vztest::TempDir dir("fsa-e2e");
    const std::string script = dir.Write("check.vzs", "check " + ld + " " + c.refused + "\ncheck " + ld + " " +
                                                          c.admitted + "\nexec " + ld + " " + c.admitted + "\n");
    const vztest::RunResult r = FsaHostRunEdited(dir,
                                                 [&](nlohmann::json& s) {
                                                   if (c.settings)
                                                     s["files"]["/opt/vzhost/bin/ZendrixRivlibFSA.ini"] = c.settings;
                                                 },
                                                 {"script", script});
    // The script checks the refused form first, then the admitted one.
    const std::string checked = std::string("> check ...\ncheck operation: 20000 general error\n> check ...\n") +
                                "check operation: 0 success\n  " + c.admitted;
    const std::string ran = std::string("execute operation: 0 success\n  ") + c.admitted;
    EXPECT_THAT(r.out, HasSubstr(checked)) << r;
    EXPECT_THAT(r.out, HasSubstr(ran)) << r;
    EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
  }
}

// The controller refusing the container command of the check: the host's
// operation fails with the mapping of the plug-in's command error.
TEST(FsaHostProcess, AContainerCommandTheControllerRefusesFailsTheOperation) {
  vztest::TempDir dir("fsa-e2e");
  const vztest::RunResult top = FsaHostRun({"topology"});
  const std::string ld = FsaHostIdOf(top.out, "logical drive ");
  ASSERT_FALSE(ld.empty()) << top;
  const std::string script = dir.Write("check.vzs", "exec " + ld + " 50076\n");
  const vztest::RunResult r =
      FsaHostRunEdited(dir,
                       [](nlohmann::json& s) {
                         FsaHostAdapter(s, 0)["config"]["statuses"] = {{"61", 166}, {"141", 166}};
                       },
                       {"script", script});
  EXPECT_TRUE(r.Exited(1)) << r;
  EXPECT_THAT(r.out, HasSubstr("execute operation: 20003 command error")) << r;
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

// SMART events of the controller reach the host with their drive, as the
// failure event for sub-types 0 and 1 and the warning for 2 to 4; a bad
// sub-type (9) reaches it as nothing.
TEST(FsaHostProcess, SmartEventsReachTheHostBySubType) {
  vztest::TempDir dir("fsa-e2e");
  const vztest::RunResult top = FsaHostRun({"topology"});
  const std::string failing = FsaHostIdOf(top.out, "\"VZSIM SAS146FSA (0:1)\"");
  const std::string warned = FsaHostIdOf(top.out, "\"VZSIM SAS300FSA (0:3)\"");
  ASSERT_FALSE(failing.empty() || warned.empty()) << top;
  const std::string script = dir.Write("events.vzs", "events --wait 20\n");
  // Byte 12 of the record is the channel, byte 13 the device; word 20 the
  // sub-type.
  auto smart = [](int device, int subType) {
    return nlohmann::json{{"kind", "0x100000"}, {"words", {{"12", device << 8}, {"20", subType}}}};
  };
  const vztest::RunResult r = FsaHostRunEdited(
      dir,
      [&](nlohmann::json& s) {
        FsaHostAdapter(s, 0)["events"] = nlohmann::json::array({smart(1, 0), smart(3, 3), smart(2, 9)});
      },
      {"script", script});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("event 10045  severity 4  ")) << r;
  EXPECT_THAT(r.out, HasSubstr("object " + failing + "  source \"VZSIM SAS146FSA (0:1)\"")) << r;
  EXPECT_THAT(r.out, HasSubstr("event 10044  severity 3  ")) << r;
  EXPECT_THAT(r.out, HasSubstr("object " + warned + "  source \"VZSIM SAS300FSA (0:3)\"")) << r;
  EXPECT_THAT(r.out, HasSubstr("  2 event(s)")) << r;
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}

TEST(FsaHostProcess, AConfigurationScanRunsAndItsEventComesBack) {
  vztest::TempDir dir("fsa-e2e");
  // The first wait takes the events the first controller had queued (its SMART
  // warning of the SATA drive at 1:0), the second the scan's own.
  const std::string script =
      dir.Write("scan.vzs",
                "topology\nevents --wait 30\ncheck 0x011c000000000001 50007\nexec 0x011c000000000001 50007\n"
                "events --wait 30\n");
  const vztest::RunResult r = FsaHostRun({"script", script});
  ASSERT_TRUE(r.Exited(0)) << r;
  const size_t exec = r.out.find("execute operation: 0 success\n  50007");
  ASSERT_NE(exec, std::string::npos) << r;
  const std::string queued = r.out.substr(0, exec), scan = r.out.substr(exec);
  EXPECT_THAT(queued, HasSubstr("event 10044  severity 3")) << r;
  EXPECT_THAT(queued, HasSubstr("source \"VZSIM SATA250FSA (1:0)\"")) << r;
  EXPECT_THAT(scan, HasSubstr("event 10132  severity 2")) << r;
  EXPECT_THAT(scan, HasSubstr("object 0x011c000000000001  source \"VZSIM FSA 8100 (0)\"")) << r;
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

// The library's dynamic symbols besides the binding's (its fsax and Fsa
// entries, the Java methods, its C entries and its two globals) are exactly
// the front's six exports.
TEST(FsaHostProcess, TheLibraryExportsTheFrontEntries) {
  const vztest::RunResult r =
      vztest::Run("/usr/bin/nm", {"-D", "--defined-only", vztest::LibDir() + "/libZendrixRivlibFSA.so"});
  ASSERT_TRUE(r.Exited(0)) << r;
  std::set<std::string> front;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    const bool binding = name.rfind("fsax", 0) == 0 || name.rfind("Fsa", 0) == 0 || name.rfind("Java_", 0) == 0 ||
                         name.find("fsax") != std::string::npos || name == "fsaExecute" || name == "fsaFinish" ||
                         name == "gpRivlib" || name == "universalDebugFlag";
    if (!binding) front.insert(name);
  }
  EXPECT_EQ(front, (std::set<std::string>{"createInterface", "releaseInterface", "stopInterface", "VersionInfo",
                                          "TLX_MODULE_INFO_ZendrixRivlibFSA", "myHeapCheck", "myDummyHeapFunc"}))
      << r.out;
}

// What the configuration text of fsa-two holds, as host locations: the hard
// drives and top-level logical drives the host is to see, and those it is
// not to see (removable drives, logical drives in states 5, 7 and 10, such
// as the target of a reconfiguration), each by the form the host gives its
// location ("PCI:Bus=3&Device=4&Function=0&Port=1&ID=8").
struct FsaHostConfigDrives {
  std::set<std::string> shown, hidden;
};

FsaHostConfigDrives FsaHostDrivesOfConfiguration(const std::string& config, const std::map<int, std::string>& pci) {
  FsaHostConfigDrives drives;
  const std::regex tag(R"(<(/?)(\w+)([^>]*?)(/?)>)");
  auto attribute = [](const std::string& attrs, const std::string& name) {
    std::smatch m;
    const std::regex value("\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(attrs, m, value) ? m[1].str() : std::string();
  };
  int depth = 0, controllerDepth = -1;
  std::string prefix, channel;
  bool scsi = false;
  for (std::sregex_iterator it(config.begin(), config.end(), tag), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[1].length()) {
      --depth;
      continue;
    }
    const std::string name = m[2], attrs = m[3];
    if (name == "Controller") {
      const auto found = pci.find(std::stoi(attribute(attrs, "controllerID")));
      prefix = found == pci.end() ? "?" : found->second;
      controllerDepth = depth;
    } else if (name == "Channel") {
      channel = attribute(attrs, "channelID");
      scsi = attribute(attrs, "typeName") == "ScsiChannel";
    } else if (name == "HardDrive" || name == "RemovableDrive") {
      const std::string where = scsi ? "&Channel=" + channel + "&TargetID=" : "&Port=" + channel + "&ID=";
      (name == "HardDrive" ? drives.shown : drives.hidden).insert(prefix + where + attribute(attrs, "deviceID"));
    } else if (name == "LogicalDrive" && depth == controllerDepth + 1) {
      const std::string state = attribute(attrs, "state");
      const bool shown = state != "5" && state != "7" && state != "10";
      (shown ? drives.shown : drives.hidden).insert(prefix + "&ID=" + attribute(attrs, "logicalDriveID"));
    }
    if (!m[4].length()) ++depth;
  }
  return drives;
}

// Every hard drive and top-level logical drive of the configuration text the
// library writes reaches the host, on every channel kind, whatever the
// containers it belongs to (the SATA drives that only the reconfiguration
// pair uses among them); the plug-in leaves out only what it does not read as
// a drive: the removable drive, written under an element of its own, and the
// target of the reconfiguration pair.
TEST(FsaHostProcess, EveryDriveOfTheConfigurationTextShowsInTheTree) {
  const vztest::RunResult config = vztest::Run(
      vztest::TestsDir() + "/fsaexec", {"--simulate", vztest::SourceDir() + "/sim/scenarios/fsa-two.json", "--config"});
  ASSERT_TRUE(config.Exited(0)) << config;
  const vztest::RunResult r = FsaHostRun({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  // The host's adapters by controller id, from their PCI locations.
  std::map<int, std::string> pci;
  const std::regex adapter(R"(  adapter (\d+)  PCI (\d+):(\d+)\.(\d+)  host number)");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), adapter), end; it != end; ++it)
    pci[std::stoi((*it)[1])] =
        "PCI:Bus=" + (*it)[2].str() + "&Device=" + (*it)[3].str() + "&Function=" + (*it)[4].str();
  ASSERT_EQ(pci.size(), 2u) << r;
  const FsaHostConfigDrives expected = FsaHostDrivesOfConfiguration(config.out, pci);
  // The scenario has what this is about: drives on SCSI, SAS and SATA
  // channels, a removable drive and the reconfiguration's target.
  EXPECT_EQ(expected.hidden, (std::set<std::string>{pci[0] + "&ID=24", pci[1] + "&Channel=0&TargetID=3"}));
  EXPECT_TRUE(expected.shown.count(pci[0] + "&Port=1&ID=8")) << config.out;
  // The locations of the physical disks and logical drives of the report.
  std::set<std::string> shown;
  const std::regex location("\n    30137 string   \"([^\"]*)\"");
  for (size_t at = r.out.find("\nobject "); at != std::string::npos; at = r.out.find("\nobject ", at + 1)) {
    const size_t end = r.out.find("\nobject ", at + 1);
    const std::string block = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (block.find("(physical disk)") == std::string::npos && block.find("(logical drive)") == std::string::npos)
      continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(block, m, location)) << block;
    shown.insert(m[1]);
  }
  EXPECT_EQ(shown, expected.shown) << r;
}

}  // namespace

// Logical drives are named by the labels the controller keeps; a name set
// from the host reaches the controller and stands after a configuration scan.
TEST(FsaHostProcess, LogicalDrivesCarryTheirLabelsAndARenameStays) {
  vztest::TempDir dir("fsa-e2e");
  const std::string script = dir.Write("rename.vzs",
                                       "topology\nsetprop name:Scratch 30007 Fresh\nexec 0x011c000000000001 50007\n"
                                       "events --wait 30\ntopology\nprops name:Fresh 30007\n");
  const vztest::RunResult r = FsaHostRun({"script", script});
  ASSERT_TRUE(r.Exited(0)) << r;
  const size_t scan = r.out.find("execute operation: 0 success");
  ASSERT_NE(scan, std::string::npos) << r;
  const std::string before = r.out.substr(0, scan), after = r.out.substr(scan);
  for (const char* name : {"Archive", "Mirrored stripes", "Volume", "Reshape source", "System", "Degraded"}) {
    EXPECT_THAT(before, HasSubstr(std::string("logical drive \"") + name + "\"")) << r;
    EXPECT_THAT(after, HasSubstr(std::string("logical drive \"") + name + "\"")) << r;
  }
  EXPECT_THAT(before, HasSubstr("logical drive \"Scratch\""));
  EXPECT_THAT(before, HasSubstr("set property: 0 success"));
  EXPECT_THAT(after, HasSubstr("logical drive \"Fresh\""));
  EXPECT_THAT(after, Not(HasSubstr("logical drive \"Scratch\"")));
  EXPECT_THAT(after, HasSubstr("30007 string   \"Fresh\""));
  EXPECT_THAT(r.out, HasSubstr("threads: 1 started, all joined; unloaded"));
}
