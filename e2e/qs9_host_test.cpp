// The QS9 legacy plug-in served to the host end to end: vzhost as a process
// loads the wrapper build libpiYQS9, which loads libKestrunRaidAPIQS9 (the
// default system's piYQS9.ini names it), against the simulated QS9
// controller. Scenarios are the default system with the QS9 section changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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
using ::testing::Not;

const char* const kAdapter = "0x011b000000000001";
const char* const kDisk0 = "0x011b000000000004";
const char* const kDisk1 = "0x011b000000000006";

json DefaultScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  return json::parse(in);
}

// Lines of the output that begin (after blanks) with `head`.
std::vector<std::string> Lines(const std::string& out, const std::string& head) {
  std::vector<std::string> found;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, head.size(), head) == 0) found.push_back(line.substr(start));
  }
  return found;
}

// Position of a line beginning with `head`; npos when there is none.
size_t Where(const std::string& out, const std::string& head) {
  const size_t at = out.find("\n  " + head);
  return at == std::string::npos ? at : at + 1;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Qs9Host : public ::testing::Test {
 protected:
  // The default system, its QS9 section changed by `edit`, and (unless
  // empty) the plug-in's settings file in the host's "bin" folder.
  template <typename Edit>
  void Scenario(Edit edit, const std::string& settings = "") {
    json s = DefaultScenario();
    edit(s["families"]["qs9"]);
    if (!settings.empty()) s["files"]["/opt/vzhost/bin/KestrunRaidAPIQS9.ini"] = settings;
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  }
  std::vector<std::string> Args(const std::vector<std::string>& command) const {
    std::vector<std::string> args{"--simulate", m_Scenario, "--plugin", vztest::LibDir() + "/libpiYQS9.so"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  vztest::RunResult Run(const std::vector<std::string>& command) { return vztest::RunVzhost(Args(command)); }
  vztest::RunResult Script(const std::string& lines) { return Run({"script", m_Dir.Write("script.txt", lines)}); }

  vztest::TempDir m_Dir{"qs9host"};
  std::string m_Scenario = "default";
};

TEST_F(Qs9Host, TopologyOfTheQs9Adapter) {
  vztest::RunResult r = Run({"topology"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("piYQS9:  Initialize:  adapter count is 1\n"));
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success"));
  EXPECT_THAT(r.out, HasSubstr("SATA adapter \"Kestrun Harnwick QS9 (0)\"  [0x011b000000000001, kind 19007]"));
  EXPECT_THAT(r.out, HasSubstr("battery  [0x011b000000000002, kind 19026]"));
  for (int port = 0; port < 4; ++port)
    EXPECT_THAT(r.out, HasSubstr("SATA port \"SATA Port (" + std::to_string(port) + ")\""));
  EXPECT_THAT(r.out, HasSubstr("physical disk \"VZSIM HD080A (0)\"  [0x011b000000000004, kind 19015]"));
  EXPECT_THAT(r.out, HasSubstr("physical disk \"VZSIM HD120B (3)\""));
  EXPECT_EQ(4u, Lines(r.out, "physical disk").size()) << r.out;  // one disk per port: position 0
  EXPECT_EQ(2u, Lines(r.out, "logical drive").size()) << r.out;
}

TEST_F(Qs9Host, WithoutTheDriverThereIsNoAdapter) {
  Scenario([](json& qs9) {
    qs9["node"] = "missing";
    qs9["proc_line"] = false;
  });
  vztest::RunResult r = Run({"topology"});
  EXPECT_THAT(r.out, HasSubstr("piYQS9:  Initialize:  adapter count is 0\n")) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 20001")) << r;
}

// The adapter's properties in their order with the simulator's values; two
// settings reach the controller and come back as host events.
TEST_F(Qs9Host, AdapterPropertiesAndSettings) {
  vztest::RunResult r = Script(std::string("props ") + kAdapter + "\n" +   //
                               "setprop " + kAdapter + " 30108 40000\n" +  // hot spares on
                               "setprop " + kAdapter + " 30103 40\n" +     // rebuild rate past its range
                               "props " + kAdapter + " 30108\n" +          //
                               "props " + kAdapter + " 30103\n" +          //
                               "setprop " + kAdapter + " 30026 2\n" +      // check interval below its range
                               "props " + kAdapter + " 30026\n" +          //
                               "events --wait 10\n" +                      //
                               "events --wait 5\n" +                       // what a later poll brought
                               "props 0x011b000000000002\n");
  ASSERT_TRUE(r.Exited(0)) << r;
  // Display name, vendor, model, ..., driver texts, memory, the settings.
  const char* const order[] = {"30007 string   \"Kestrun Harnwick QS9 (0)\"",
                               "30003 string   \"Kestrun Technology, Inc.\"",
                               "30063 string   \"Harnwick QS9\"",
                               "30272 u64      6",
                               "30009 u64      10",
                               "30018 string   \"1.30.0.12\"",
                               "30019 string   \"Jan 10 2006 12:00:00\"",
                               "30035 u64      64",
                               "30026 range    4 [4..1016/1]  settable",
                               "30108 choice   40001 of {40000,40001}  settable",
                               "30050 choice   40092 of {40090,40091,40092}  settable",
                               "30017 choice   40024"};
  size_t last = 0;
  for (const char* line : order) {
    const size_t at = Where(r.out, line);
    ASSERT_NE(std::string::npos, at) << line << "\n" << r.out;
    EXPECT_LT(last, at) << line;
    last = at;
  }
  EXPECT_EQ(3u, Lines(r.out, "set property: 0 success").size()) << r.out;
  EXPECT_THAT(r.out, HasSubstr("30108 choice   40000 of {40000,40001}  settable"));
  EXPECT_THAT(r.out, HasSubstr("30103 range    31 [0..31/1]  settable"));
  EXPECT_THAT(r.out, HasSubstr("30026 range    4 [4..1016/1]  settable"));
  // Hot spares enabled, rebuild rate and check interval changed.
  EXPECT_EQ(1u, Lines(r.out, "event 10173 ").size()) << r.out;
  EXPECT_EQ(1u, Lines(r.out, "event 10164 ").size()) << r.out;
  EXPECT_EQ(1u, Lines(r.out, "event 10099 ").size()) << r.out;
  // The battery: 2981 tenths of a kelvin, 8240 millivolts.
  EXPECT_THAT(r.out, HasSubstr("30069 float    24.9"));
  EXPECT_THAT(r.out, HasSubstr("30142 float    8.24"));
}

TEST_F(Qs9Host, OperationsOfAdapterAndDrives) {
  vztest::RunResult r = Script(std::string("ops ") + kAdapter + "\n" +  //
                               "ops " + kDisk0 + "\n" +                 //
                               "exec " + kDisk1 + " 50034\n" +          // identify on
                               "props " + kDisk1 + " 30230\n" +         //
                               "exec " + kDisk1 + " 50035\n" +          // identify off
                               "props " + kDisk1 + " 30230\n" +         //
                               "exec " + kDisk0 + " 50025\n" +          // clear the controller's log
                               "exec " + kAdapter + " 50007\n" +        // rescan
                               "events --wait 10\n");
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_NE(std::string::npos, Where(r.out, "50007  type 1")) << r.out;
  EXPECT_NE(std::string::npos, Where(r.out, "50052  type 1  access 2")) << r.out;
  for (const char* op : {"50034  type 1  access 2", "50035  type 1  access 2", "50025  type 1  access 2"})
    EXPECT_NE(std::string::npos, Where(r.out, op)) << op << "\n" << r.out;
  const std::vector<std::string> identify = Lines(r.out, "30230 bool");
  ASSERT_EQ(2u, identify.size()) << r.out;
  EXPECT_THAT(identify[0], HasSubstr("true"));
  EXPECT_THAT(identify[1], HasSubstr("false"));
  EXPECT_EQ(4u, Lines(r.out, "execute operation: 0 success").size()) << r.out;
}

struct CheckCase {
  const char* name;
  int policy;  // the driver's policy word
  const char* started;
  const char* completed;
};

class ScheduledCheckEvents : public Qs9Host, public ::testing::WithParamInterface<CheckCase> {};

// A due check of the mirror starts in the first poll and completes; the host
// gets the policy's events. The session script asks for events up to four
// times, each waiting up to 10 s for them; it is fed one line at a time and
// ends once both events are there, so no wait outlasts what it waits for.
TEST_P(ScheduledCheckEvents, StartAndCompletion) {
  const CheckCase& c = GetParam();
  Scenario(
      [&](json& qs9) {
        qs9["ms_per_percent"] = 1;
        qs9["settings"]["inconsistency_policy"] = c.policy;
      },
      "[Config.0]\nAutoCheck=Enabled\nCheckInterval=24\nLastCheck=1000\n");
  const std::string started = std::string("event ") + c.started + " ";
  const std::string completed = std::string("event ") + c.completed + " ";
  vztest::Process host;
  ASSERT_TRUE(host.StartPiped(vztest::VzhostPath(), Args({"script", "-"})));
  std::string out;
  for (int i = 0; i < 4 && !(Contains(out, started) && Contains(out, completed)); ++i) {
    ASSERT_TRUE(host.Write("events --wait 10\n")) << out;
    // Its answer: the count of events, then a line for each.
    long count = -1;
    std::string line;
    while (count < 0 && host.ReadLine(line)) {
      out += line + "\n";
      if (line.find(" event(s), ") != std::string::npos) count = std::strtol(line.c_str(), nullptr, 10);
    }
    ASSERT_GE(count, 0) << out;
    for (long k = 0; k < count && host.ReadLine(line); ++k) out += line + "\n";
  }
  vztest::RunResult r = host.Wait();
  r.out = out + r.out;
  ASSERT_TRUE(r.Exited(0)) << r;
  const size_t start = r.out.find(started);
  const size_t done = r.out.find(completed);
  ASSERT_NE(std::string::npos, start) << r.out;
  ASSERT_NE(std::string::npos, done) << r.out;
  EXPECT_LT(start, done);
  EXPECT_THAT(r.out, HasSubstr("object 0x011b00000000000b"));  // the mirror
}

INSTANTIATE_TEST_SUITE_P(Policies, ScheduledCheckEvents,
                         ::testing::Values(CheckCase{"fix", 65536, "10406", "10407"},
                                           CheckCase{"skip", 1, "10060", "10061"}),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST_F(Qs9Host, SameDriverEventTwiceGivesOneHostEvent) {
  Scenario([](json& qs9) {
    json smart = {{"code", "0x80000209"}, {"params", {6}}, {"level", 2}};  // SMART failure, disk 6
    qs9["events"] = json::array({smart, smart});
  });
  vztest::RunResult r = Script("events --wait 10\nevents --wait 3\n");
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(1u, Lines(r.out, "event 10045 ").size()) << r.out;
}

TEST_F(Qs9Host, DiskLeavingGivesItsEvent) {
  Scenario([](json& qs9) {
    qs9["actions"] =
        json::array({{{"at_ms", 3000}, {"do", "pull_disk"}, {"adapter", 0}, {"channel", 1}, {"position", 0}}});
  });
  vztest::RunResult r = Script("events --wait 15\nevents --wait 3\ntopology\n");
  ASSERT_TRUE(r.Exited(0) || r.Exited(1)) << r;
  EXPECT_EQ(1u, Lines(r.out, "event 10022 ").size()) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("physical disk \"VZSIM HD080A (1)\"  [0x011b000000000006")));
}

// The blocks of a vzhost report: each line that is not indented, and each
// indented by two blanks, heads the lines indented further below it; a block
// is named by its head up to the colon, below the head of its parent.
std::map<std::string, std::string> Blocks(const std::string& out) {
  std::map<std::string, std::string> blocks;
  std::string top, key;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent == 0 || indent == 2) {
      const std::string head =
          line.substr(indent, line.find(':') == std::string::npos ? std::string::npos : line.find(':') - indent);
      if (indent == 0) top = head;
      key = indent == 0 ? head : top + " / " + head;
    }
    blocks[key] += line + "\n";
  }
  return blocks;
}

// Answers that succeeded with other data than the fault-free report's.
std::vector<std::string> WrongSuccesses(const std::string& good, const std::string& got) {
  const std::map<std::string, std::string> expected = Blocks(good);
  std::vector<std::string> wrong;
  for (const auto& [key, text] : Blocks(got)) {
    const std::string head = text.substr(0, text.find('\n'));
    if (!Contains(head, ": 0 success")) continue;
    auto it = expected.find(key);
    if (it == expected.end())
      wrong.push_back(key + ": not in the fault-free report");
    else if (it->second.substr(0, it->second.find('\n')) == head && it->second != text)
      wrong.push_back(key + ": other data\n" + text);
  }
  return wrong;
}

// One driver call failing once while the host reports everything: every
// answer is a failure or what it is without the fault; a name or model the
// driver did not give never shows as "Unknown" or as no name.
TEST_F(Qs9Host, AFailedCallInAReportNeverShowsAsAValue) {
  Scenario([](json&) {});
  vztest::RunResult r = Run({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  const std::string good = r.out;
  ASSERT_THAT(good, HasSubstr("30007 string   \"Kestrun Harnwick QS9 (0)\""));
  struct Case {
    const char* call;
    unsigned after;
  };
  for (const Case& c : {Case{"open", 21}, Case{"ioctl", 377}, Case{"open", 377}, Case{"read", 377}}) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.after));
    json s = DefaultScenario();
    s["hwio_faults"] = json::array({{{"call", c.call}, {"after", c.after}, {"errno", "EIO"}}});
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
    r = Run({"report"});
    ASSERT_EQ(r.signal, 0) << r;  // a command 1 that fails ends vzhost with status 1
    for (const std::string& w : WrongSuccesses(good, r.out)) ADD_FAILURE() << w;
    EXPECT_THAT(r.out, Not(HasSubstr("Unknown"))) << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("SATA adapter  ["))) << r.out;
  }
}

// An adapter without one of the parts it may lack is still an adapter:
// command 1 succeeds, the adapter is there and nothing fails.
TEST_F(Qs9Host, AnAdapterWithoutAnOptionalPartIsShownWhole) {
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
  };
  const Case cases[] = {
      {"no battery", [](json& a) { a.erase("battery"); }},
      {"a battery module without its pack", [](json& a) { a["battery"]["pack"] = false; }},
      {"no battery module", [](json& a) { a["battery"]["module"] = false; }},
      {"no enclosure", [](json& a) { a.erase("enclosures"); }},
      {"no array", [](json& a) { a.erase("arrays"); }},
      {"no disk",
       [](json& a) {
         a.erase("arrays");
         a.erase("disks");
       }},
      {"nothing optional",
       [](json& a) {
         for (const char* k : {"battery", "enclosures", "arrays", "disks"}) a.erase(k);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario([&](json& q) { c.edit(q["adapters"][0]); });
    vztest::RunResult r = Run({"report"});
    ASSERT_TRUE(r.Exited(0)) << r;
    EXPECT_THAT(r.out, HasSubstr("initialize: 0 success"));
    EXPECT_THAT(r.out, HasSubstr("SATA adapter \"Kestrun Harnwick QS9 (0)\""));
    EXPECT_TRUE(Lines(r.out, "properties: 2").empty() && Lines(r.out, "operations: 2").empty()) << r.out;
  }
}

// Two adapters, the second given the first's parts.
json SecondAdapter(json qs9) {
  json second = qs9["adapters"][0];
  second["slot"] = 3;
  second["scsi_target_base"] = 8;
  qs9["adapters"].push_back(second);
  return qs9;
}

// Two controllers of the QS9 kind on the PCI bus, one for each adapter.
void TwoControllers(json& s) {
  for (int dev : {1, 2})
    s["pci"].push_back(
        {{"bus", 2}, {"dev", dev}, {"fn", 0}, {"vendor", "0x105a"}, {"device", "0x6622"}, {"class", "0x010400"}});
}

// The second of two adapters silent from the start: command 1 succeeds and
// the first adapter's whole subtree is there exactly as with both well.
TEST_F(Qs9Host, ASecondAdapterDeadFromTheStartLeavesTheFirstWhole) {
  auto write = [&](bool dead) {
    json s = DefaultScenario();
    TwoControllers(s);
    s["families"]["qs9"] = SecondAdapter(s["families"]["qs9"]);
    if (dead) s["families"]["qs9"]["faults"] = json::array({{{"adapter", 1}, {"errno", "EIO"}, {"persistent", true}}});
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  };
  write(false);
  vztest::RunResult r = Run({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  ASSERT_THAT(r.out, HasSubstr("SATA adapter \"Kestrun Harnwick QS9 (1)\""));
  const std::string good = r.out;
  write(true);
  r = Run({"report"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success"));
  for (const std::string& w : WrongSuccesses(good, r.out)) ADD_FAILURE() << w;
  const std::map<std::string, std::string> want = Blocks(good), got = Blocks(r.out);
  for (const auto& [key, text] : want) {
    // The first adapter's objects: 0x011b000000000001 up to its last logical drive.
    if (key.rfind("object 0x011b00000000000", 0) != 0 || key > "object 0x011b00000000000c") continue;
    auto it = got.find(key);
    EXPECT_TRUE(it != got.end() && it->second == text) << key << "\n" << (it == got.end() ? "(missing)" : it->second);
  }
}

// Of two adapters, the second silent from the start answers again after
// eight seconds: it arrives with its arrival event, the first untouched.
// Then the second goes silent after eight seconds of a good start: both stay
// in the tree and the first answers as before.
TEST_F(Qs9Host, ASilentAdapterArrivesWhenItAnswersAndOneDyingLaterKeepsItsPlace) {
  const char* const second = "0x011b00000000000d";
  auto write = [&](const json& faults, const json& actions) {
    json s = DefaultScenario();
    TwoControllers(s);
    s["families"]["qs9"] = SecondAdapter(s["families"]["qs9"]);
    s["families"]["qs9"]["faults"] = faults;
    s["families"]["qs9"]["actions"] = actions;
    m_Scenario = m_Dir.Write("scenario.json", s.dump(2));
  };
  const std::string script =
      std::string("topology\nprops ") + kAdapter + "\nevents --wait 11\ntopology\nprops " + kAdapter + "\n";
  write(json::array({{{"adapter", 1}, {"persistent", true}}}),
        json::array({{{"at_ms", 8000}, {"do", "clear_faults"}}}));
  vztest::RunResult r = Script(script);
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_THAT(r.out, HasSubstr("initialize: 0 success"));
  const size_t events = r.out.find("> events");
  ASSERT_NE(events, std::string::npos) << r.out;
  const std::string before = r.out.substr(0, events), after = r.out.substr(events);
  EXPECT_THAT(before, Not(HasSubstr(second))) << r.out;
  EXPECT_THAT(after, HasSubstr(std::string("event 10001  severity 2")));
  EXPECT_THAT(after, HasSubstr(std::string("SATA adapter \"Kestrun Harnwick QS9 (1)\"  [") + second)) << r.out;
  EXPECT_EQ(Lines(before, "30"), Lines(after, "30")) << "the first adapter's properties";

  write(json::array(), json::array({{{"at_ms", 8000}, {"do", "fault"}, {"adapter", 1}, {"persistent", true}}}));
  r = Script(script);
  ASSERT_TRUE(r.Exited(0)) << r;
  const size_t events2 = r.out.find("> events");
  ASSERT_NE(events2, std::string::npos) << r.out;
  EXPECT_EQ(Lines(r.out.substr(0, events2), "SATA adapter"), Lines(r.out.substr(events2), "SATA adapter")) << r.out;
  EXPECT_EQ(Lines(r.out.substr(0, events2), "30"), Lines(r.out.substr(events2), "30"));
}

}  // namespace
