// Two controllers of one family whose contents differ (disk models and
// serials, logical drives with other names and sizes): each adapter shows its
// own disks and logical drives, and every operation that changes one
// controller (create, delete, rename, rates, rebuild, check) leaves the other
// exactly as it was (its objects, their properties and their operations) and
// is told of its own controller's objects only.
// vzhost runs as a process, driven a command at a time (`script -`, JSON
// results), with the plug-ins' own poll intervals; one session per family.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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

json LoadScenario(const std::string& name) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/" + name);
  return json::parse(in);
}

// One vzhost session fed a command at a time.
class Session {
 public:
  ~Session() {
    if (m_Started) {
      m_Host.CloseInput();
      m_Host.Wait();
    }
  }

  void Start(const std::string& scenario, const std::string& plugin) {
    m_Started = m_Host.StartPiped(vztest::VzhostPath(), {"--json", "--simulate", scenario, "--plugin",
                                                         vztest::LibDir() + "/" + plugin, "script", "-"});
    ASSERT_TRUE(m_Started);
  }

  // The JSON result of one command; null when the host stopped answering.
  json Do(const std::string& command) {
    if (!m_Host.Write(command + "\n")) return json();
    std::string line;
    while (m_Host.ReadLine(line)) {
      size_t at = line.find_first_not_of(' ');
      if (at != std::string::npos && line.compare(at, 2, ", ") == 0) at += 2;
      if (at == std::string::npos || line.compare(at, 11, "{\"command\":") != 0) continue;
      json r = json::parse(line.substr(at), nullptr, false);
      if (!r.is_discarded()) return r;
    }
    return json();
  }

  // The tree as the host sees it now.
  json Objects() { return Do("topology").value("objects", json::array()); }

  // The adapters' ids (the plugin object's children, of whatever kind), in
  // the tree's order.
  std::vector<unsigned long long> Adapters() {
    std::vector<unsigned long long> ids;
    for (const json& o : Objects())
      if (o["kind"] == 19003)
        for (const json& c : o["children"]) ids.push_back(c.get<unsigned long long>());
    return ids;
  }

  // Every object below an adapter, the adapter too.
  static std::set<unsigned long long> Below(const json& objects, unsigned long long root) {
    std::map<unsigned long long, const json*> byId;
    for (const json& o : objects) byId[o["id"]] = &o;
    std::set<unsigned long long> seen;
    std::vector<unsigned long long> next{root};
    while (!next.empty()) {
      const unsigned long long id = next.back();
      next.pop_back();
      if (!seen.insert(id).second || !byId.count(id)) continue;
      for (const json& c : (*byId[id])["children"]) next.push_back(c.get<unsigned long long>());
    }
    return seen;
  }

  // The names of the objects, in the order of the ids given.
  std::vector<std::string> NamesOf(const std::vector<unsigned long long>& ids) {
    std::map<unsigned long long, std::string> byId;
    for (const json& o : Objects()) byId[o["id"]] = o["name"];
    std::vector<std::string> names;
    for (unsigned long long id : ids) names.push_back(byId[id]);
    return names;
  }

  // Names of the objects of one kind below an adapter.
  std::multiset<std::string> Names(unsigned long long adapter, int kind) {
    const json objects = Objects();
    const std::set<unsigned long long> below = Below(objects, adapter);
    std::multiset<std::string> names;
    for (const json& o : objects)
      if (o["kind"] == kind && below.count(o["id"])) names.insert(o["name"].get<std::string>());
    return names;
  }

  // The id of the object below the adapter whose name is `name`, as vzhost
  // takes it ("0x..."); "" when there is none.
  std::string Id(unsigned long long adapter, const std::string& name) {
    const json objects = Objects();
    const std::set<unsigned long long> below = Below(objects, adapter);
    for (const json& o : objects)
      if (o["name"] == name && below.count(o["id"])) return o["id_hex"];
    return "";
  }

  // Everything the host can read of one adapter and what is below it: the
  // objects with their links, properties and operations, by id.
  json Picture(unsigned long long adapter) {
    const json report = Do("report");
    for (const json& e : report["events"].value("events", json::array())) m_Events.push_back(e);
    const json& objects = report["topology"]["objects"];
    const std::set<unsigned long long> below = Below(objects, adapter);
    json picture = json::object();
    for (const json& o : objects) {
      if (!below.count(o["id"])) continue;
      json entry{{"kind", o["kind"]}, {"name", o["name"]}, {"parents", o["parents"]}, {"children", o["children"]}};
      picture[o["id_hex"].get<std::string>()] = entry;
    }
    for (const json& o : report["objects"]) {
      const std::string id = o["id_hex"];
      if (!picture.contains(id)) continue;
      picture[id]["properties"] = o["properties"];
      picture[id]["operations"] = o["operations"];
    }
    return picture;
  }

  // The events the reports fetched since the last call.
  json TakeEvents() { return std::exchange(m_Events, json::array()); }

 private:
  json m_Events = json::array();
  vztest::Process m_Host;
  bool m_Started = false;
};

// What differs between two pictures of an adapter, one line per object (or
// property) that differs; empty when they are the same.
std::string Differences(const json& before, const json& after) {
  std::ostringstream out;
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (!after.contains(it.key())) {
      out << it.key() << " (" << it.value()["name"] << ") is gone\n";
      continue;
    }
    const json& a = after[it.key()];
    for (const char* field : {"kind", "name", "parents", "children", "operations"})
      if (it.value()[field] != a[field])
        out << it.key() << " (" << it.value()["name"].get<std::string>() << ") " << field << ": "
            << it.value()[field].dump() << " -> " << a[field].dump() << "\n";
    const json& p0 = it.value()["properties"];
    const json& p1 = a["properties"];
    if (p0 == p1) continue;
    std::map<int, json> was, now;
    for (const json& p : p0.value("properties", json::array())) was[p["id"]] = p;
    for (const json& p : p1.value("properties", json::array())) now[p["id"]] = p;
    for (const auto& [id, p] : was) {
      if (now.count(id) && now[id] == p) continue;
      out << it.key() << " (" << it.value()["name"].get<std::string>() << ") property " << id << ": ";
      if (!now.count(id))
        out << "gone\n";
      else if (p.value("value", json()) != now[id].value("value", json()))
        out << p.value("value", json()).dump() << " -> " << now[id].value("value", json()).dump() << "\n";
      else
        out << p.dump() << " -> " << now[id].dump() << "\n";
    }
    for (const auto& [id, p] : now)
      if (!was.count(id)) out << it.key() << " property " << id << " is new: " << p.dump() << "\n";
    if (p0.value("result", json()) != p1.value("result", json()))
      out << it.key() << " properties' result: " << p0["result"].dump() << " -> " << p1["result"].dump() << "\n";
  }
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!before.contains(it.key())) out << it.key() << " (" << it.value()["name"] << ") is new\n";
  return out.str();
}

// An object of that name is below the adapter.
std::function<bool(Session&, unsigned long long)> Holds(const std::string& name) {
  return [name](Session& host, unsigned long long adapter) { return !host.Id(adapter, name).empty(); };
}

// The adapter holds that many logical drives (a deleted one may linger a
// while without its name).
std::function<bool(Session&, unsigned long long)> LogicalDrives(size_t count) {
  return [count](Session& host, unsigned long long adapter) { return host.Names(adapter, 19014).size() == count; };
}

std::string Hex(unsigned long long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", id);
  return text;
}

// Polls every half second until `done` holds, at most `seconds`.
bool Until(int seconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// One changing operation: the controller it acts on, the commands (built
// from the session, which finds the objects' ids), and when it has shown on
// that controller.
struct Step {
  int controller;
  std::string what;
  std::function<std::vector<std::string>(Session&, unsigned long long adapter)> commands;
  std::function<bool(Session&, unsigned long long adapter)> shown;  // none: a few poll periods
};

// Runs the steps in order: each command answers success, the change shows on
// its own controller (or a task's wait is over), the other controller's
// picture is as it was, and no event of the step names the other's objects.
void RunSteps(Session& host, const std::vector<unsigned long long>& adapters, const std::vector<Step>& steps,
              int settleSeconds) {
  // What the start tells comes first: the first round's, which reads do
  // not wait for.
  host.Do("events --wait 10");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const unsigned long long self = adapters[step.controller], other = adapters[1 - step.controller];
    const json before = host.Picture(other);
    host.TakeEvents();
    for (const std::string& command : step.commands(host, self)) {
      const json r = host.Do(command);
      EXPECT_EQ(0, r.value("result", json::object()).value("code", -1)) << command << "\n" << r.dump();
    }
    if (step.shown) {
      // The steps after it build on it.
      ASSERT_TRUE(Until(45, [&] { return step.shown(host, self); })) << "not shown on its own controller";
    } else {
      // A task: it ends within the wait, and a rescan of its own adapter
      // shows that before the other is looked at again.
      std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
      const json r = host.Do("exec " + Hex(self) + " 50007");
      EXPECT_EQ(0, r.value("result", json::object()).value("code", -1)) << r.dump();
    }
    EXPECT_EQ("", Differences(before, host.Picture(other))) << "controller " << (1 - step.controller);
    // What it caused is told of its own controller's objects.
    // (The rescan the test asks for after a task tells every adapter: 10132.)
    for (const json& e : host.TakeEvents())
      EXPECT_TRUE(e["event"] == 10132 || !before.contains(e["object_hex"].get<std::string>()))
          << "event of the other controller: " << e.dump();
  }
}

// ---------------------------------------------------------------- QT7 ---

// The default system's QT7 controller and a second one of other disks (by
// model, serial and size) with a mirror of its own, "Vault", in the
// driver's array places of the second controller; its second member waits
// for a rebuild.
json Qt7Two() {
  json s = LoadScenario("default.json");
  json qt7 = s["families"]["qt7"];
  s["families"] = json{{"qt7", qt7}};
  // Tasks of two seconds.
  s["families"]["qt7"]["ms_per_percent"] = 20;
  json disks = json::array();
  for (int channel = 0; channel < 4; ++channel)
    disks.push_back({{"channel", channel},
                     {"position", 0},
                     {"model", "VZSIM AT250X"},
                     {"serial", "VT7X010" + std::to_string(channel + 1)},
                     {"firmware", "3.00"},
                     {"sectors", 488397168},
                     {"udma", 6},
                     {"needs_rebuild", channel == 1}});
  s["families"]["qt7"]["controllers"].push_back(
      {{"irq", 10},
       {"bus_master", "0xD400"},
       {"slot", 5},
       {"bios", "0xC8000"},
       {"disks", disks},
       {"arrays", json::array({{{"index", 4}, {"name", "Vault"}, {"mode", "mirroring"}, {"disks", {0, 2}}, {"block", 32}}})}});
  s["pci"].push_back({{"bus", 3}, {"dev", 5}, {"fn", 0}, {"vendor", "0x105a"}, {"device", "0x3319"}, {"class", "0x010400"}});
  return s;
}


TEST(TwoControllers, Qt7EachAdapterShowsAndChangesOnlyItsOwn) {
  vztest::TempDir dir("twoqt7");
  Session host;
  host.Start(dir.Write("qt7-two.json", Qt7Two().dump(1)), "libpiYQT7.so");
  const std::vector<unsigned long long> adapters = host.Adapters();
  ASSERT_EQ(2u, adapters.size());
  EXPECT_EQ((std::vector<std::string>{"Kestrun OstvaneA (0)", "Kestrun OstvaneA (1)"}), host.NamesOf(adapters));

  using Names = std::multiset<std::string>;
  EXPECT_EQ((Names{"VZSIM AT160S (0)", "VZSIM AT160S (2)", "VZSIM AT080P (4)", "VZSIM AT080P (5)", "VZSIM AT080P (7)"}),
            host.Names(adapters[0], 19015));
  EXPECT_EQ((Names{"VZSIM AT250X (8)", "VZSIM AT250X (10)", "VZSIM AT250X (12)", "VZSIM AT250X (14)"}),
            host.Names(adapters[1], 19015));
  EXPECT_EQ((Names{"Boot", "Store"}), host.Names(adapters[0], 19014));
  EXPECT_EQ((Names{"Vault"}), host.Names(adapters[1], 19014));

  // The adapter settings are one for both adapters (the driver's setting
  // requests name no controller, and a setting is kept for every adapter),
  // so they are not among the steps.
  const auto rename = [](const std::string& from, const std::string& to) {
    return [from, to](Session& h, unsigned long long a) {
      return std::vector<std::string>{"setprop " + h.Id(a, from) + " 30007 " + to};
    };
  };
  const auto remove = [](const std::string& name) {
    return [name](Session& h, unsigned long long a) { return std::vector<std::string>{"exec " + h.Id(a, name) + " 50050"}; };
  };
  const std::vector<Step> steps = {
      {1, "a mirror made on the second adapter",
       [](Session& h, unsigned long long a) {
         return std::vector<std::string>{"exec " + Hex(a) + " 50000 ld level=40009 stripe=40052 size=0 drives=" +
                                         h.Id(a, "VZSIM AT250X (12)") + "," + h.Id(a, "VZSIM AT250X (14)") +
                                         " 30007=Fresh"};
       },
       Holds("Fresh")},
      {1, "renamed on the second adapter", rename("Fresh", "Spare"), Holds("Spare")},
      {1, "deleted on the second adapter", remove("Spare"), LogicalDrives(1)},
      {0, "a stripe made on the first adapter",
       [](Session& h, unsigned long long a) {
         return std::vector<std::string>{"exec " + Hex(a) + " 50000 ld level=40007 stripe=40052 size=0 drives=" +
                                         h.Id(a, "VZSIM AT080P (7)") + " 30007=Scratch"};
       },
       Holds("Scratch")},
      {0, "renamed on the first adapter", rename("Scratch", "Scrap"), Holds("Scrap")},
      {0, "deleted on the first adapter", remove("Scrap"), LogicalDrives(2)},
      // The driver runs one task at a time; each ends within the wait.
      {0, "a check of the first adapter's mirror",
       [](Session& h, unsigned long long a) { return std::vector<std::string>{"exec " + h.Id(a, "Boot") + " 50048"}; },
       nullptr},
      {1, "a rebuild of the second adapter's mirror",
       [](Session& h, unsigned long long a) { return std::vector<std::string>{"exec " + h.Id(a, "Vault") + " 50054"}; },
       nullptr},
  };
  RunSteps(host, adapters, steps, 6);
}

}  // namespace

// ---------------------------------------------------------------- FSA ---

std::function<std::vector<std::string>(Session&, unsigned long long)> Set(const std::string& name, int property,
                                                                         const std::string& value) {
  return [=](Session& h, unsigned long long a) {
    return std::vector<std::string>{"setprop " + (name.empty() ? Hex(a) : h.Id(a, name)) + " " +
                                    std::to_string(property) + " " + value};
  };
}

std::function<bool(Session&, unsigned long long)> Shows(const std::string& name, int property, const json& value) {
  return [=](Session& h, unsigned long long a) {
    const json r = h.Do("props " + (name.empty() ? Hex(a) : h.Id(a, name)) + " " + std::to_string(property));
    return r.contains("property") && r["property"]["value"] == value;
  };
}

std::function<std::vector<std::string>(Session&, unsigned long long)> Exec(const std::string& name, int operation) {
  return [=](Session& h, unsigned long long a) {
    return std::vector<std::string>{"exec " + h.Id(a, name) + " " + std::to_string(operation)};
  };
}

std::function<std::vector<std::string>(Session&, unsigned long long)> Create(int level, const std::string& disk,
                                                                            const std::string& name) {
  return [=](Session& h, unsigned long long a) {
    return std::vector<std::string>{"exec " + Hex(a) + " 50000 ld level=" + std::to_string(level) +
                                    " stripe=40053 size=0 drives=" + h.Id(a, disk) + " 30007=" + name};
  };
}

// The two-controller FSA system: the controllers differ in everything.
TEST(TwoControllers, FsaEachAdapterShowsAndChangesOnlyItsOwn) {
  // Without the first controller's running tasks (their progress would move
  // its picture on by itself), and with its dedicated spare free.
  json s = LoadScenario("fsa-two.json");
  s["families"]["fsa"]["adapters"][0].erase("tasks");
  s["families"]["fsa"]["adapters"][0]["config"]["spares"] = json::array({{{"slices", {3}}}});
  vztest::TempDir dir("twofsa");
  Session host;
  host.Start(dir.Write("fsa-two.json", s.dump(1)), "libpiZdxVEX.so");
  const std::vector<unsigned long long> adapters = host.Adapters();
  ASSERT_EQ(2u, adapters.size());
  EXPECT_EQ((std::vector<std::string>{"VZSIM FSA 8100 (0)", "VZSIM FSA 8200 (1)"}), host.NamesOf(adapters));

  using Names = std::multiset<std::string>;
  EXPECT_EQ((Names{"Archive", "Boot", "Boot", "Boot", "Scratch", "Half A", "Half B", "Mirrored stripes", "Volume",
                   "Reshape source"}),
            host.Names(adapters[0], 19014));
  EXPECT_EQ((Names{"System", "Degraded"}), host.Names(adapters[1], 19014));
  Names disks0{"VZSIM SAS146FSA (0:0)", "VZSIM SAS146FSA (0:1)", "VZSIM SAS300FSA (0:2)", "VZSIM SAS300FSA (0:3)"};
  for (int target = 0; target < 10; ++target) disks0.insert("VZSIM SATA250FSA (1:" + std::to_string(target) + ")");
  EXPECT_EQ(disks0, host.Names(adapters[0], 19015));
  // With the RAID-5's missing member.
  EXPECT_EQ((Names{"VZSIM U320FSA (0:0)", "VZSIM U320FSA (0:1)", "VZSIM U320FSA (0:2)", "VZSIM U160OLD (0:4)",
                   "VZSIM SAS300FSA (1:0)", "VZSIM SAS300FSA (1:1)", "(1:2)"}),
            host.Names(adapters[1], 19015));

  const std::vector<Step> steps = {
      {1, "task rate of the second adapter", Set("", 30103, "40205"), Shows("", 30103, 40205)},
      {1, "a logical drive made on the second adapter", Create(40007, "VZSIM U160OLD (0:4)", "Fresh"),
       Holds("Fresh")},
      {1, "renamed on the second adapter", Set("Fresh", 30007, "Spare"), Holds("Spare")},
      {1, "deleted on the second adapter", Exec("Spare", 50050), LogicalDrives(2)},
      {0, "task rate of the first adapter", Set("", 30103, "40203"), Shows("", 30103, 40203)},
      {0, "a logical drive made on the first adapter", Create(40007, "VZSIM SATA250FSA (1:9)", "Extra"),
       Holds("Extra")},
      {0, "renamed on the first adapter", Set("Scratch", 30007, "Scrap"), Holds("Scrap")},
      {0, "deleted on the first adapter", Exec("Scrap", 50050), LogicalDrives(10)},
      // A check runs on longer than a session: the last step.
      {1, "a check of the second adapter's mirror", Exec("System", 50048), nullptr},
  };
  RunSteps(host, adapters, steps, 6);
}

// --------------------------------------------------------------- TEVO ---

// The TEVO system with a second controller of other disks (model, serial
// and size) and a mirror of another name and size; tasks end in a second or
// two.
json TevoTwo() {
  json s = LoadScenario("tevo.json");
  json second = s["families"]["tevo"]["controllers"][0];
  second["driver"] = "TVRB";
  second["host"] = 13;
  second["major"] = 234;
  second.erase("events");
  json& firmware = second["firmware"];
  firmware["unique_id"] = 4661;
  firmware["adapter"]["bus"] = 4;  // a PCI place of its own
  for (json& d : firmware["devices"])
    if (d.contains("capacity")) d["capacity"] = 585937500;
  firmware["logical_drives"] = json::array({{{"access", 3},
                                             {"name", "Store"},
                                             {"unique_id", 88},
                                             {"array_id", 88},
                                             {"blocks", 585937500},
                                             {"members", json::array({{{"device", 0}}, {{"device", 1}}})}}});
  int n = 0;
  for (json& d : second["disks"])
    if (d.value("type", 0) != 3) {
      d["model"] = "SAS300";
      d["serial"] = "TW00010" + std::to_string(n++);
    }
  s["families"]["tevo"]["controllers"].push_back(second);
  for (json& c : s["families"]["tevo"]["controllers"]) c["task_rate"] = 1000;
  return s;
}

TEST(TwoControllers, TevoEachAdapterShowsAndChangesOnlyItsOwn) {
  vztest::TempDir dir("twotevo");
  Session host;
  host.Start(dir.Write("tevo-two.json", TevoTwo().dump(1)), "libpiZdxTEVO.so");
  const std::vector<unsigned long long> adapters = host.Adapters();
  ASSERT_EQ(2u, adapters.size());
  EXPECT_EQ((std::vector<std::string>{"ZENDRIX TEVO RAID Model 02 (0)", "ZENDRIX TEVO RAID Model 02 (1)"}),
            host.NamesOf(adapters));

  using Names = std::multiset<std::string>;
  EXPECT_EQ((Names{"Mirror"}), host.Names(adapters[0], 19014));
  EXPECT_EQ((Names{"Store"}), host.Names(adapters[1], 19014));
  EXPECT_EQ((Names{"TVSIM SIM DISK (0:0)", "TVSIM SIM DISK (1:1)", "TVSIM SAS146 (2:2)", "TVSIM SAS146 (3:3)"}),
            host.Names(adapters[0], 19015));
  EXPECT_EQ((Names{"TVSIM SIM DISK (0:0)", "TVSIM SIM DISK (1:1)", "TVSIM SAS300 (2:2)", "TVSIM SAS300 (3:3)"}),
            host.Names(adapters[1], 19015));

  const std::vector<Step> steps = {
      {1, "task rate of the second adapter", Set("", 30103, "40205"), Shows("", 30103, 40205)},
      {1, "a logical drive made on the second adapter", Create(40007, "TVSIM SAS300 (2:2)", "Fresh"),
       Holds("Fresh")},
      {1, "deleted on the second adapter", Exec("Fresh", 50050), LogicalDrives(1)},
      {0, "task rate of the first adapter", Set("", 30103, "40203"), Shows("", 30103, 40203)},
      {0, "a logical drive made on the first adapter", Create(40007, "TVSIM SAS146 (2:2)", "Extra"),
       Holds("Extra")},
      {0, "deleted on the first adapter", Exec("Extra", 50050), LogicalDrives(1)},
      {0, "a check of the first adapter's mirror", Exec("Mirror", 50048), nullptr},
      {1, "a check of the second adapter's mirror", Exec("Store", 50048), nullptr},
  };
  RunSteps(host, adapters, steps, 6);
}

// --------------------------------------------------------------- Vorm ---

// The default system's first two Vorm adapters, both through the vendor
// library: a RAID controller with a RAID-5 and a mirror (here one that makes
// logical drives), and an integrated RAID controller with a mirror of other
// disks; each numbers its logical drives from 0.
TEST(TwoControllers, VormEachAdapterShowsAndChangesOnlyItsOwn) {
  json s = LoadScenario("default.json");
  s["families"]["vormlib"]["adapters"][0]["extended_info"]["88"] = "0x08";
  vztest::TempDir dir("twovorm");
  Session host;
  host.Start(dir.Write("vorm-two.json", s.dump(1)), "libpiDWYVormLib.so");
  const std::vector<unsigned long long> adapters = host.Adapters();
  ASSERT_EQ(3u, adapters.size());
  EXPECT_EQ((std::vector<std::string>{"DWY Brevix 320 (0)", "DWY Vorm IR 210 (1)", "DWY ICH7R (2)"}),
            host.NamesOf(adapters));

  using Names = std::multiset<std::string>;
  EXPECT_EQ((Names{"LogicalDrive_0", "LogicalDrive_1"}), host.Names(adapters[0], 19014));
  EXPECT_EQ((Names{"LogicalDrive_0"}), host.Names(adapters[1], 19014));
  EXPECT_EQ((Names{"VORMSIM VD36 ULTRA320 (0:0)", "VORMSIM VD36 ULTRA320 (0:1)", "VORMSIM VD36 ULTRA320 (0:2)",
                   "VORMSIM VD73 ULTRA320 (1:0)", "VORMSIM VD73 ULTRA320 (1:1)"}),
            host.Names(adapters[0], 19015));
  EXPECT_EQ((Names{"VORMSIM VD36 IR (0:0)", "VORMSIM VD36 IR (0:1)"}), host.Names(adapters[1], 19015));

  // A logical drive is made when the adapter's configuration is committed.
  const auto mirror = [](const std::string& first, const std::string& second) {
    return [=](Session& h, unsigned long long a) {
      return std::vector<std::string>{
          "exec " + Hex(a) + " 50000 ld level=40009 size=0 drives=" + h.Id(a, first) + "," + h.Id(a, second),
          "exec " + Hex(a) + " 50008"};
    };
  };
  // Deleting the integrated RAID controller's mirror asks for a reboot
  // before any further change of the configuration: it comes last of them.
  const std::vector<Step> steps = {
      {0, "rebuild rate of the first adapter", Set("", 30103, "8"), Shows("", 30103, 8)},
      {0, "a setting of the first adapter", Set("", 30084, "40135"), Shows("", 30084, 40135)},
      {0, "the first adapter's mirror deleted", Exec("LogicalDrive_1", 50050), LogicalDrives(1)},
      {0, "a mirror made on the first adapter", mirror("VORMSIM VD73 ULTRA320 (1:0)", "VORMSIM VD73 ULTRA320 (1:1)"),
       Holds("LogicalDrive_1")},
      {1, "a setting of the second adapter", Set("", 30084, "40135"), Shows("", 30084, 40135)},
      {1, "a check of the second adapter's mirror", Exec("LogicalDrive_0", 50048), nullptr},
      {1, "the second adapter's mirror deleted", Exec("LogicalDrive_0", 50050), LogicalDrives(0)},
      {0, "a check of the first adapter's RAID-5", Exec("LogicalDrive_0", 50048), nullptr},
  };
  RunSteps(host, adapters, steps, 6);
}
