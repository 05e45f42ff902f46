// The Vorm legacy plug-in served to the host end to end: vzhost as a process
// loads the wrapper build libpiDWYVormLib, which loads libDWYVormLib (the
// default system's piDWYVormLib.ini names it), over the simulated vendor
// library of the scenario's "vormlib" section.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

json VormDefaultScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  return json::parse(in);
}

class VormHost : public ::testing::Test {
 protected:
  void Scenario(const json& vormlib) {
    json s = VormDefaultScenario();
    s["families"]["vormlib"] = vormlib;
    // A request log written for the test holds the whole session, not only
    // the latest records vzhost keeps by default.
    if (vormlib.contains("request_log")) s["log_limit"] = 100000;
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  }
  vztest::RunResult Run(const std::vector<std::string>& command) {
    std::vector<std::string> args{"--simulate", m_Scenario, "--plugin", vztest::LibDir() + "/libpiDWYVormLib.so"};
    args.insert(args.end(), command.begin(), command.end());
    return vztest::RunVzhost(args);
  }
  vztest::RunResult Script(const std::string& lines) { return Run({"script", m_Dir.Write("script.txt", lines)}); }
  // The whole scenario (families and all) as given.
  void WholeScenario(const json& s) { m_Scenario = m_Dir.Write("scenario.json", s.dump(2)); }
  static size_t Count(const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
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

TEST_F(VormHost, TopologyShowsPortsDrivesEnclosureAndLogicalDrives) {
  vztest::RunResult r = Run({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  for (const char* line :
       {"SCSI channel \"SCSI Channel (1)\"", "physical disk \"VORMSIM VD36 ULTRA320 (0:2)\"",
        "enclosure \"VORMSIM SAFTE ENCL (0:6)\"", "fan \"Fan (1)\"", "temperature sensor \"Temp. Sensor (1)\"",
        "power supply \"Power (1)\"", "logical drive \"LogicalDrive_1\"", "physical disk \"VORMSIM VD36 IR (0:1)\"",
        "SATA port \"SATA Port (2)\"", "physical disk \"SEAGATE ST380013AS (2)\""})
    EXPECT_THAT(r.out, HasSubstr(line)) << r;
}

// The object id topology prints for the object of that name.
std::string VormObjectId(const std::string& topology, const std::string& name) {
  size_t at = topology.find("\"" + name + "\"");
  if (at == std::string::npos) return "";
  size_t open = topology.find('[', at), comma = topology.find(',', at);
  return open == std::string::npos || comma == std::string::npos ? "" : topology.substr(open + 1, comma - open - 1);
}

TEST_F(VormHost, LocateOfABrevixDiskBlinksUntilStopped) {
  const std::string log = m_Dir.Path() + "/requests.txt";
  json vormlib = VormDefaultScenario()["families"]["vormlib"];
  vormlib["request_log"] = log;
  Scenario(vormlib);
  vztest::RunResult t = Run({"topology"});
  ASSERT_TRUE(t.Exited(0)) << t;
  const std::string disk = VormObjectId(t.out, "VORMSIM VD36 ULTRA320 (0:1)");
  const std::string ld = VormObjectId(t.out, "LogicalDrive_1");
  ASSERT_FALSE(disk.empty()) << t;
  ASSERT_FALSE(ld.empty()) << t;
  // Start, about a second of blinking, stop; the policy write after the stop
  // marks its time in the request log.
  std::string script = "exec " + disk + " 50034\n";
  for (int i = 0; i < 3; ++i) script += "events --wait 1\n";
  script += "exec " + disk + " 50035\nsetprop " + ld + " 30047 40086\n";
  for (int i = 0; i < 2; ++i) script += "events --wait 1\n";
  vztest::RunResult r = Run({"script", m_Dir.Write("script.txt", script)});
  ASSERT_TRUE(r.Exited(0)) << r;
  std::ifstream in(log);
  std::vector<long long> blinks;
  long long marker = -1;
  std::string line;
  while (std::getline(in, line)) {
    long long time = 0;
    unsigned code = 0, raw = 0, sub = 0;
    int adapter = 0, p1 = 0, p2 = 0, status = 0;
    if (sscanf(line.c_str(), "%lld %x %d %d %d %u %u %d", &time, &code, &adapter, &p1, &p2, &raw, &sub, &status) != 8)
      continue;
    if (code == 0x7D && raw == 200 && sub == 148) blinks.push_back(time);
    if (code == 0x2E && marker < 0) marker = time;
  }
  ASSERT_GE(blinks.size(), 2u) << r;
  ASSERT_GE(marker, 0) << r;
  // Each pass waits its 200 ms before the next (the log's times are whole milliseconds).
  for (size_t i = 1; i < blinks.size(); ++i) EXPECT_GE(blinks[i] - blinks[i - 1], 190) << i;
  EXPECT_LE(blinks.back(), marker);
}

// A drive of the Brevix adapter fails in the controller; another finishes
// its rebuild. Each reaches the host at the poll after the change.
TEST_F(VormHost, DriveChangesReachTheHostAtTheNextPoll) {
  json v = VormDefaultScenario()["families"]["vormlib"];
  v["adapters"][0]["drives"][4]["state"] = 5;
  v["actions"] = json::array(
      {{{"at_ms", 1000}, {"do", "drive_state"}, {"adapter", 0}, {"channel", 0}, {"target", 1}, {"state", 4}},
       {{"at_ms", 1000}, {"do", "drive_state"}, {"adapter", 0}, {"channel", 1}, {"target", 0}, {"state", 3}}});
  Scenario(v);
  vztest::RunResult r = Script("events --wait 30\nevents --wait 5\n");
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(1u, Count(r.out, "event 10022 ")) << r.out;  // failed
  EXPECT_EQ(1u, Count(r.out, "event 10021 ")) << r.out;  // online again
  EXPECT_EQ(1u, Count(r.out, "event 10267 ")) << r.out;  // rebuild done
  EXPECT_LT(r.out.find("event 10021 "), r.out.find("event 10267 ")) << r.out;
}

// The request log the simulated library writes when the system goes: one
// vendor command a line.
struct VormLogged {
  long long time = 0;
  unsigned code = 0, raw = 0, sub = 0;
  int adapter = 0, p1 = 0, p2 = 0, status = 0;
};
std::vector<VormLogged> VormRequestLog(const std::string& path) {
  std::vector<VormLogged> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    VormLogged r;
    if (sscanf(line.c_str(), "%lld %x %d %d %d %u %u %d", &r.time, &r.code, &r.adapter, &r.p1, &r.p2, &r.raw, &r.sub,
               &r.status) == 8)
      out.push_back(r);
  }
  return out;
}

// One host session on the Brevix adapter, each step through vzhost and the
// wrapper: an adapter setting and its event, a spare, a rebuild, a check and
// a reshape; a logical drive the host creates appears at the poll after the
// commit, is initialised and deleted. The controller receives each request.
TEST_F(VormHost, HostSessionOfSettingsOperationsAndCreation) {
  const std::string log = m_Dir.Path() + "/requests.txt";
  json v = VormDefaultScenario()["families"]["vormlib"];
  json& brevix = v["adapters"][0];
  brevix["extended_info"]["88"] = "0x08";  // creation supported
  // Free disks (not in the image), a failed member of a degraded RAID 5.
  for (const auto& ct : std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {0, 5}, {1, 2}})
    brevix["drives"].push_back(
        {{"channel", ct.first}, {"target", ct.second}, {"model", "VD73 ULTRA320"}, {"size_mb", 70006}, {"state", 0}});
  brevix["drives"][2]["state"] = 4;
  brevix["logical_drives"][0]["state"] = 1;
  v["request_log"] = log;
  Scenario(v);
  vztest::RunResult t = Run({"topology"});
  ASSERT_TRUE(t.Exited(0)) << t;
  const std::string adapter = VormObjectId(t.out, "DWY Brevix 320 (0)");
  const std::string failed = VormObjectId(t.out, "VORMSIM VD36 ULTRA320 (0:2)");
  const std::string spare = VormObjectId(t.out, "VORMSIM VD73 ULTRA320 (0:3)");
  const std::string ld1 = VormObjectId(t.out, "LogicalDrive_1");
  std::vector<std::string> disks;
  for (const char* name : {"VORMSIM VD73 ULTRA320 (1:0)", "VORMSIM VD73 ULTRA320 (1:1)", "VORMSIM VD73 ULTRA320 (1:2)",
                           "VORMSIM VD73 ULTRA320 (0:4)", "VORMSIM VD73 ULTRA320 (0:5)"})
    disks.push_back(VormObjectId(t.out, name));
  for (const std::string& id : disks) ASSERT_FALSE(id.empty()) << t;
  ASSERT_FALSE(adapter.empty() || failed.empty() || spare.empty() || ld1.empty()) << t;

  // The creation first: nothing else makes events until its poll. Then the
  // checks, while nothing runs; then the operations.
  const std::string script = "exec " + adapter + " 50000 ld level=40009 size=0 drives=" + disks[3] + "," + disks[4] +
                             "\n" + "events --wait 60\ntopology\n" +                      // created
                             "setprop " + adapter + " 30103 50\nevents --wait 10\n" +     // rebuild rate
                             "check " + spare + " 50031\ncheck " + failed + " 50054\n" +  // spare, rebuild
                             "check " + ld1 + " 50076\ncheck " + ld1 + " 50001\n" +       // check, reshape
                             "exec " + spare + " 50031\nexec " + failed + " 50054\nexec " + ld1 + " 50076\n" +  //
                             "exec " + ld1 + " 50001 ld level=40009 drives=" + disks[0] + "," + disks[1] + "," +
                             disks[2] + "\n" +  //
                             "exec name:LogicalDrive_2 50044\nexec name:LogicalDrive_2 50050\n";
  vztest::RunResult r = Script(script);
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(4u, Count(r.out, "check operation: 0 success")) << r.out;
  EXPECT_EQ(7u, Count(r.out, "execute operation: 0 success")) << r.out;
  EXPECT_EQ(1u, Count(r.out, "set property: 0 success")) << r.out;
  EXPECT_EQ(1u, Count(r.out, "event 10164 ")) << r.out;  // the rate's event
  EXPECT_EQ(1u, Count(r.out, "event 10080 ")) << r.out;  // a logical drive was found
  EXPECT_THAT(r.out, HasSubstr("logical drive \"LogicalDrive_2\"")) << r.out;
  // Drives stay present while the reshape runs.
  EXPECT_EQ(0u, Count(r.out, "event 10033 ")) << r.out;

  // Each request reached the controller once, for its object.
  struct Want {
    unsigned code;
    int p1, p2;
  } wants[] = {{0x30, 0, 0},   // SET_REBUILD_RATE
               {0x1F, 0, 3},   // MAKE_HOTSPARE
               {0x15, 0, 2},   // REBUILD
               {0x12, 1, 0},   // CHECK_CONSISTANCY
               {0x54, 0, 0},   // ADD_LOGICAL_DRIVE
               {0x10, 2, 0},   // INITIALIZE_DRIVE
               {0x67, 2, 0}};  // DELETE_ANY_LD
  const std::vector<VormLogged> sent = VormRequestLog(log);
  for (const Want& w : wants) {
    size_t n = 0;
    for (const VormLogged& x : sent)
      if (x.code == w.code && x.adapter == 0 && x.p1 == w.p1 && x.p2 == w.p2 && x.status == 0) ++n;
    EXPECT_EQ(1u, n) << std::hex << w.code;
  }
  bool reshaped = false;
  for (const VormLogged& x : sent) reshaped = reshaped || (x.code == 0x3D && x.p1 == 1 && x.status == 0);
  EXPECT_TRUE(reshaped);
}

// The topology's lines under each adapter (the adapter's own line first),
// without the object ids, which number the objects in the order found.
std::vector<std::string> VormAdapterTrees(const std::string& topology) {
  std::vector<std::string> trees;
  std::istringstream in(topology);
  std::string line;
  while (std::getline(in, line)) {
    const size_t name = line.find(" adapter \"");
    if (name != std::string::npos && line.rfind("    ", 0) == 0 && line[4] != ' ') trees.emplace_back();
    if (trees.empty() || line.rfind("    ", 0) != 0) continue;
    const size_t id = line.find("  [0x");
    trees.back() += (id == std::string::npos ? line : line.substr(0, id)) + "\n";
  }
  return trees;
}

// Each optional part of the default system taken away, one at a time: the
// host is given every adapter; what the change does not touch is exactly as
// without it.
TEST_F(VormHost, EveryAdapterIsShownWithAnOptionalPartRemoved) {
  vztest::RunResult g = Run({"topology"});
  ASSERT_TRUE(g.Exited(0)) << g;
  const std::vector<std::string> good = VormAdapterTrees(g.out);
  ASSERT_EQ(3u, good.size()) << g.out;
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    std::vector<int> untouched;  // adapters whose trees stay as they were
  };
  const std::vector<Case> cases = {
      {"battery", [](json& s) { s["families"]["vormlib"]["adapters"][0].erase("battery"); }, {1, 2}},
      {"enclosures",
       [](json& s) {
         json& drives = s["families"]["vormlib"]["adapters"][0]["drives"];
         json kept = json::array();
         for (const json& d : drives)
           if (d.value("type", 0) != 3) kept.push_back(d);
         drives = kept;
       },
       {1, 2}},
      {"spy server", [](json& s) { s["families"].erase("spy"); }, {0, 1}},
      {"patrol", [](json& s) { s["families"]["vormlib"]["adapters"][0].erase("patrol"); }, {1, 2}},
      {"disks",
       [](json& s) {
         for (json& a : s["families"]["vormlib"]["adapters"]) {
           a["drives"] = json::array();
           a["logical_drives"] = json::array();
         }
         s["families"]["spy"]["physical_drives"] = json::array();
         s["families"]["spy"]["logical_drives"] = json::array();
       },
       {}},
      {"logical drives",
       [](json& s) {
         for (json& a : s["families"]["vormlib"]["adapters"]) a["logical_drives"] = json::array();
         s["families"]["spy"]["logical_drives"] = json::array();
       },
       {}},
      // A firmware without the PCI and initiator-id commands.
      {"PCI and initiator-id commands",
       [](json& s) {
         s["families"]["vormlib"]["faults"] = json::array({{{"code", 0x65}, {"adapter", 0}, {"persistent", true}},
                                                           {{"code", 0x6C}, {"adapter", 0}, {"persistent", true}}});
       },
       {1, 2}},
      {"channel type and rate commands",
       [](json& s) {
         s["families"]["vormlib"]["faults"] = json::array({{{"code", 0x5D}, {"adapter", 0}, {"persistent", true}},
                                                           {{"code", 0x61}, {"adapter", 0}, {"persistent", true}}});
       },
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json s = VormDefaultScenario();
    c.edit(s);
    WholeScenario(s);
    vztest::RunResult r = Run({"topology"});
    ASSERT_TRUE(r.Exited(0)) << r;
    EXPECT_THAT(r.out, HasSubstr("initialize: 0 success")) << r.out;
    for (const char* name : {"\"DWY Brevix 320 (0)\"", "\"DWY Vorm IR 210 (1)\"", "\"DWY ICH7R (2)\""})
      EXPECT_THAT(r.out, HasSubstr(name)) << r.out;
    const std::vector<std::string> trees = VormAdapterTrees(r.out);
    ASSERT_EQ(3u, trees.size()) << r.out;
    for (int a : c.untouched) EXPECT_EQ(trees[a], good[a]) << "adapter " << a;
  }
}

// The parts a removal leaves are shown as the controller gives them: no
// battery object without a battery, no PCI location without the command.
TEST_F(VormHost, AbsentBatteryAndRefusedPciReadAreLeftOut) {
  json s = VormDefaultScenario();
  s["families"]["vormlib"]["adapters"][0].erase("battery");
  s["families"]["vormlib"]["faults"] = json::array({{{"code", 0x65}, {"adapter", 0}, {"persistent", true}}});
  WholeScenario(s);
  vztest::RunResult r = Run({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success")) << r.out;
  EXPECT_EQ(0u, Count(r.out, "battery ")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("adapter 0  PCI -1:-1.-1")) << r.out;
}

// Two adapters of three fail: the SATA adapter does not answer from the
// start, the MPT adapter stops answering after its first reads. The Brevix
// adapter is shown exactly as without the faults (the host numbers the
// adapters in order, so the last is the one left out); the SATA adapter is
// asked again and arrives when it answers, telling of no logical drive
// created (its own existed before); the MPT adapter
// keeps what it showed; nothing hangs.
TEST_F(VormHost, DeadAdaptersHideNotTheHealthyOne) {
  vztest::RunResult g = Run({"topology"});
  ASSERT_TRUE(g.Exited(0)) << g;
  const std::vector<std::string> good = VormAdapterTrees(g.out);
  ASSERT_EQ(3u, good.size()) << g.out;
  json s = VormDefaultScenario();
  json& v = s["families"]["vormlib"];
  v["faults"] = json::array({{{"adapter", 2}, {"persistent", true}}});
  // Times well past the start-up, also in a slow (sanitizer) run.
  v["actions"] = json::array({{{"at_ms", 8000}, {"do", "fault"}, {"adapter", 1}, {"persistent", true}},
                              {{"at_ms", 14000}, {"do", "clear_faults"}}});
  WholeScenario(s);
  vztest::RunResult r = Script("topology\nevents --wait 11\ntopology\nevents --wait 20\ntopology\n");
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success")) << r.out;
  // The three topologies of the session.
  std::vector<std::string> parts;
  for (size_t at = r.out.find("> topology"); at != std::string::npos;) {
    const size_t next = r.out.find("> topology", at + 1);
    parts.push_back(r.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(3u, parts.size()) << r.out;
  const std::vector<std::string> start = VormAdapterTrees(parts[0]), dying = VormAdapterTrees(parts[1]),
                                 back = VormAdapterTrees(parts[2]);
  // At the start the two that answer, whole.
  ASSERT_EQ(2u, start.size()) << parts[0];
  EXPECT_EQ(start[0], good[0]);
  EXPECT_EQ(start[1], good[1]);
  // The MPT adapter dies: it keeps what it showed, and no event says
  // otherwise.
  ASSERT_EQ(2u, dying.size()) << parts[1];
  EXPECT_EQ(dying[0], good[0]);
  EXPECT_EQ(dying[1], good[1]);
  EXPECT_THAT(parts[0], HasSubstr("events: 0 success\n  0 event(s)")) << parts[0];
  // Both answer again: the SATA adapter has arrived whole.
  ASSERT_EQ(3u, back.size()) << parts[2];
  for (int a = 0; a < 3; ++a) EXPECT_EQ(back[a], good[a]) << "adapter " << a;
  // What it brings was there before: no logical drive is told created.
  EXPECT_EQ(0u, Count(r.out, "event 10080 ")) << r.out;
  EXPECT_EQ(0u, Count(r.out, "event 10033 ")) << "no drive reported gone";
}

// The Brevix adapter fails every command for the first six seconds: the host
// numbers the two others 0 and 1 at the start. When it answers, it arrives
// under a number that no other adapter shows, the same in its name and in
// property 30120, within the back-off of its tries; the others keep theirs.
TEST_F(VormHost, AnAdapterArrivingAfterTheStartTakesANumberNoOtherShows) {
  json s = VormDefaultScenario();
  json& v = s["families"]["vormlib"];
  v["faults"] = json::array({{{"adapter", 0}, {"persistent", true}}});
  v["actions"] = json::array({{{"at_ms", 6000}, {"do", "clear_faults"}}});
  WholeScenario(s);
  vztest::Process host;
  ASSERT_TRUE(host.StartPiped(vztest::VzhostPath(), {"--simulate", m_Scenario, "--plugin",
                                                     vztest::LibDir() + "/libpiDWYVormLib.so", "script", "-"}));
  // A topology a second, each closed by a property of the plugin object,
  // until three adapters show: name and object id of each adapter line.
  std::string out, line;
  std::vector<std::pair<std::string, std::string>> adapters;
  const auto start = std::chrono::steady_clock::now();
  double arrived = -1;
  for (int i = 0; i < 40 && arrived < 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(host.Write("topology\nprops plugin 30005\n")) << out;
    adapters.clear();
    while (host.ReadLine(line)) {
      out += line + "\n";
      if (line.find("  30005 ") != std::string::npos) break;
      const size_t at = line.find(" adapter \"");
      if (at == std::string::npos) continue;
      const size_t end = line.find('"', at + 10), open = line.find('[', end), comma = line.find(',', open);
      ASSERT_TRUE(end != std::string::npos && open != std::string::npos && comma != std::string::npos) << line;
      adapters.emplace_back(line.substr(at + 10, end - at - 10), line.substr(open + 1, comma - open - 1));
    }
    if (i == 0) {
      EXPECT_EQ(2u, adapters.size()) << out;
    } else if (adapters.size() == 3) {
      arrived = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  ASSERT_EQ(3u, adapters.size()) << out;
  // The back-off after a start that found it dead: 2, 4, 8 s.
  EXPECT_LE(arrived, 20.0) << out;
  for (const auto& a : adapters) ASSERT_TRUE(host.Write("props " + a.second + " 30120\n"));
  vztest::RunResult r = host.Wait();
  r.out = out + r.out;
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ("DWY Vorm IR 210 (0)", adapters[0].first);
  EXPECT_EQ("DWY ICH7R (1)", adapters[1].first);
  EXPECT_EQ("DWY Brevix 320 (2)", adapters[2].first);
  // 30120 of each adapter, in the order asked.
  std::vector<std::string> numbers;
  for (size_t at = r.out.find("  30120 u64"); at != std::string::npos; at = r.out.find("  30120 u64", at + 1)) {
    std::istringstream in(r.out.substr(at + 11));
    std::string n;
    in >> n;
    numbers.push_back(n);
  }
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), numbers) << r.out;
}

// The host deletes a logical drive of the Brevix adapter, whose
// configuration cannot be read from then on: the drive leaves the tree all
// the same, the other stays, and a second deletion finds nothing to delete.
TEST_F(VormHost, DeletedLogicalDriveLeavesTheTreeWhenTheRescanCannotRead) {
  json s = VormDefaultScenario();
  // The start-up's read of the configuration answers; every later one fails.
  s["families"]["vormlib"]["faults"] =
      json::array({{{"code", 0x01}, {"adapter", 0}, {"after", 1}, {"persistent", true}}});
  WholeScenario(s);
  vztest::RunResult r = Script("exec name:LogicalDrive_1 50050\nevents --wait 6\ntopology\n");
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("execute operation: 0 success")) << r.out;
  const std::string tree = r.out.substr(r.out.rfind("> topology"));
  const std::vector<std::string> trees = VormAdapterTrees(tree);
  ASSERT_EQ(3u, trees.size()) << tree;
  EXPECT_THAT(trees[0], Not(HasSubstr("LogicalDrive_1"))) << tree;
  EXPECT_THAT(trees[0], HasSubstr("logical drive \"LogicalDrive_0\"")) << tree;
}

// Once the plug-in talks to the spy server, SIGINT is the spy client's: it
// unregisters and ends the process with status 2. SIGTERM stays the host's
// clean shutdown.
TEST_F(VormHost, SigintEndsAWatchThroughTheSpyClient) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    vztest::Process vzhost;
    ASSERT_TRUE(vzhost.Start(vztest::VzhostPath(), {"--simulate", m_Scenario, "--plugin",
                                                    vztest::LibDir() + "/libpiDWYVormLib.so", "watch"}));
    // Watching: the start-up scan has talked to the spy server.
    std::string line;
    bool ready = false;
    while (!ready && vzhost.ReadLine(line)) ready = line.find("watching;") != std::string::npos;
    ASSERT_TRUE(ready);
    vzhost.Signal(sig);
    vztest::RunResult end = vzhost.Wait();
    if (sig == SIGINT) {
      EXPECT_TRUE(end.Exited(2)) << end;
      EXPECT_EQ(std::string::npos, end.out.find("unloaded")) << end;
    } else {
      EXPECT_TRUE(end.Exited(0)) << end;
      EXPECT_THAT(end.out, HasSubstr("unloaded")) << end;
    }
  }
}

// A spy server that accepts connections but does not answer, from the start
// or after its first ten replies, at the spy client's own bounds: the
// Brevix adapter's failed drive reaches the host as it would without the
// fault (at the first poll after it, about 20 s in), and SIGTERM ends the
// watch and unloads the plug-in within moments.
struct SilentSpyCase {
  const char* name;
  const char* fault;
};

void PrintTo(const SilentSpyCase& c, std::ostream* os) { *os << c.fault; }

class VormSilentSpyHost : public VormHost, public ::testing::WithParamInterface<SilentSpyCase> {};

TEST_P(VormSilentSpyHost, DriveFailureArrivesAndTheUnloadEndsInTime) {
  using Clock = std::chrono::steady_clock;
  json s = VormDefaultScenario();
  s["families"]["spy"]["faults"] = json::array({GetParam().fault});
  s["families"]["vormlib"]["actions"] = json::array(
      {{{"at_ms", 15000}, {"do", "drive_state"}, {"adapter", 0}, {"channel", 0}, {"target", 1}, {"state", 4}}});
  WholeScenario(s);
  vztest::Process vzhost;
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(vzhost.Start(vztest::VzhostPath(),
                           {"--simulate", m_Scenario, "--plugin", vztest::LibDir() + "/libpiDWYVormLib.so", "watch"}));
  // A watch that never shows the event is stopped after the bound and some,
  // and one that does not end after the stop is killed: the test measures
  // both rather than hanging on them.
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false, done = false;
  Clock::time_point termAt;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lk(mu);
    if (!cv.wait_until(lk, start + std::chrono::seconds(40), [&] { return stopped; })) {
      termAt = Clock::now();
      stopped = true;
      vzhost.Signal(SIGTERM);
    }
    if (!cv.wait_until(lk, termAt + std::chrono::seconds(20), [&] { return done; })) vzhost.Signal(SIGKILL);
  });
  double eventS = -1;
  std::string line, seen;
  while (vzhost.ReadLine(line)) {
    seen += line + "\n";
    if (line.find("event 10022 ") != std::string::npos) {
      eventS = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    if (!stopped) {
      stopped = true;
      termAt = Clock::now();
      vzhost.Signal(SIGTERM);
    }
  }
  vztest::RunResult end = vzhost.Wait();
  const double unloadS = std::chrono::duration<double>(Clock::now() - termAt).count();
  {
    std::lock_guard<std::mutex> lk(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  printf("spy fault %s: event 10022 after %.1f s, unload %.1f s, exit %d\n", GetParam().fault, eventS, unloadS,
         end.exit);
  EXPECT_GE(eventS, 0) << "the drive failure never reached the host\n" << seen << end;
  EXPECT_LE(eventS, 30.0) << seen;
  EXPECT_LE(unloadS, 5.0);
  EXPECT_TRUE(end.Exited(0)) << end;
  EXPECT_THAT(end.out, HasSubstr("unloaded")) << end;
}

INSTANTIATE_TEST_SUITE_P(Faults, VormSilentSpyHost,
                         ::testing::Values(SilentSpyCase{"FromTheStart", "no-reply:0:0:-1"},
                                           SilentSpyCase{"AfterTenReplies", "no-reply:0:0:-1:10"}),
                         [](const ::testing::TestParamInfo<SilentSpyCase>& i) { return std::string(i.param.name); });

}  // namespace
