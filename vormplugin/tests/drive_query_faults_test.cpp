// Queries of one drive or enclosure that the firmware refuses, through the
// whole Vorm stack as the host sees it (libpiDWYVormLib loaded by the
// stand-in host's library over libDWYVormLib and the simulated vendor
// library, spy server and MPT control device, in stepped time). A refused
// query costs only what it gives: every adapter is shown; a drive whose
// record needs the answer is left out until it answers; a value with a
// fallback takes it, or is not available, at the first read and keeps its
// last known value later.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sim/vormlib_family.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// The default system's Vorm share: a Brevix adapter (disks on two
// channels, a SAF-TE enclosure processor at 0:6), an MPT integrated-RAID
// adapter and a SATA software-RAID adapter behind the spy server. A disk of
// the Brevix and one of the MPT adapter that no refusal touches fail at
// 15 s: their events and states reach the host whatever else their adapter
// refuses.
const json& VormScenario() {
  static const json scenario = [] {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
    json s = json::parse(in);
    json families = json::object();
    for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
    families["vormlib"]["actions"] = {
        {{"at_ms", 15000}, {"do", "drive_state"}, {"adapter", 0}, {"channel", 1}, {"target", 0}, {"state", 4}},
        {{"at_ms", 15000}, {"do", "drive_state"}, {"adapter", 1}, {"channel", 0}, {"target", 0}, {"state", 4}}};
    s["families"] = families;
    return s;
  }();
  return scenario;
}

// What the host was shown: each object by the path of its display names
// from the plugin object, with the result of its property read and the
// properties.
struct Shown {
  int result = -1;
  json properties;
};
using Tree = std::map<std::string, Shown>;

struct Session {
  int start = -1;
  size_t adapters = 0;  // given by command 1
  Tree first, polled;   // read after the start, and after the first polls
  std::multiset<long long> events;
  bool unloaded = false;
};

// When the vendor library refuses: from the start, or from the first poll
// on; with `clear`, it answers again from the first poll on.
struct Plan {
  json faults = json::array();
  bool afterStart = false;
  bool clear = false;
};

class VormDriveQueryFaults : public vztest::SimTest {
 protected:
  // Display names by id: an object keeps its id through the session, also
  // when a later read of it fails.
  Tree ReadAll(std::map<unsigned long long, std::string>& names) {
    Tree tree;
    std::vector<PI::CObject> objects;
    if (m_Host.GetTopology(objects) != 0) return tree;
    std::map<unsigned long long, unsigned long long> parent;
    std::map<unsigned long long, Shown> shown;
    for (const PI::CObject& o : objects) {
      std::vector<PI::CProperty> list;
      Shown s;
      s.result = m_Host.GetProperties(o.GetID(), list);
      s.properties = json::array();
      std::string name = "#" + vzhost::HexID(o.GetID());
      for (const PI::CProperty& p : list) {
        json j = vzhost::PropertyJson(p);
        if (j.value("id", 0) == 30007) name = j.value("value", json()).dump();
        s.properties.push_back(j);
      }
      if (!names.count(o.GetID()) || name[0] != '#') names[o.GetID()] = name;
      const json oj = vzhost::ObjectJson(o, "");
      if (!oj["parents"].empty()) parent[o.GetID()] = oj["parents"][0].get<unsigned long long>();
      shown[o.GetID()] = s;
    }
    for (const auto& [id, s] : shown) {
      std::string path = names[id];
      for (auto up = parent.find(id); up != parent.end(); up = parent.find(up->second))
        path = names[up->second] + "/" + path;
      tree[path] = s;
    }
    return tree;
  }

  // Commands 1 and 2, every object read, the poll periods of the wrapper's
  // worker (2 s each, production settings) for 36 s (a Brevix adapter is
  // polled at most every 30 s unless it has news), every object read again,
  // the events, command 3 and the unload.
  Session Run(const Plan& plan) {
    Session out;
    json scenario = VormScenario();
    if (!plan.afterStart) scenario["families"]["vormlib"]["faults"] = plan.faults;
    EXPECT_TRUE(m_Sim.Boot(scenario));
    auto family = m_Sim.Family<simvormlib::VormFamily>("vormlib");
    if (!family) return out;
    m_Sim.Clock().drive_from_this_thread();
    std::string error;
    const bool loaded = m_Host.Load(vztest::LibDir() + "/libpiDWYVormLib.so", error);
    EXPECT_TRUE(loaded) << error;
    if (!loaded) return out;
    m_Host.SetFetchInCallback(true);  // no collector thread outside the clock
    out.start = m_Host.Start();
    out.adapters = m_Host.Adapters().size();
    if (out.start == 0) {
      std::map<unsigned long long, std::string> names;
      out.first = ReadAll(names);
      if (plan.clear) family->model().clear_faults();
      if (plan.afterStart)
        for (const json& f : plan.faults) {
          sim::Section section(f, "fault");
          family->model().add_fault(simvormlib::VormModel::fault_of(section));
        }
      // Each adapter has a poll thread and the request line that carries its calls.
      const size_t threads = m_Host.ThreadsRunning() + 2 * out.adapters;
      for (int period = 0; period < 18; ++period)
        EXPECT_TRUE(Period(threads)) << "the threads came back to their waits";
      out.polled = ReadAll(names);
      // Those the host fetched after its wake-ups and those waiting now.
      std::vector<PI::CEvent> events;
      EXPECT_EQ(0, m_Host.FetchEvents(events));
      for (const PI::CEvent& e : m_Host.TakeEvents()) out.events.insert(e.GetEventID());
    }
    m_Host.Stop();
    out.unloaded = m_Host.Unload(20000);
    family.reset();
    m_Sim.Shutdown();
    return out;
  }

  bool Period(size_t threads) {
    if (!m_Sim.Clock().wait_blocked(threads, 20000)) return false;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    const int64_t until = m_Sim.Clock().steady_ms() + 2000;
    while (m_Sim.Clock().wait_until(cv, lk, until) != ETIMEDOUT) {
    }
    return m_Sim.Clock().wait_blocked(threads, 20000);
  }

  vzhost::CPluginHost m_Host;
};

// The adapters of a tree: the children of the plugin object.
std::set<std::string> Adapters(const Tree& tree) {
  std::set<std::string> out;
  for (const auto& [path, s] : tree) {
    const size_t first = path.find('/');
    if (first != std::string::npos && path.find('/', first + 1) == std::string::npos) out.insert(path);
  }
  return out;
}

// How a tree differs from the fault-free one: objects missing, objects not
// there without faults, and properties that differ other than by being
// marked not available (supported client 0). `notAvailable` collects the
// property ids so marked.
struct Difference {
  std::vector<std::string> missing, extra, other, failed;
  std::set<int> notAvailable;
};
Difference Compare(const Tree& good, const Tree& got) {
  Difference d;
  for (const auto& [path, want] : good) {
    auto it = got.find(path);
    if (it == got.end()) {
      d.missing.push_back(path);
      continue;
    }
    const Shown& s = it->second;
    if (s.result != 0 && want.result == 0) {
      d.failed.push_back(path);
      continue;
    }
    if (s.result != want.result || s.properties.size() != want.properties.size()) {
      d.other.push_back(path + ": " + std::to_string(s.result) + " " + s.properties.dump());
      continue;
    }
    for (size_t i = 0; i < s.properties.size(); ++i) {
      const json &g = s.properties[i], &w = want.properties[i];
      if (g == w) continue;
      if (g.value("id", -1) == w.value("id", -2) && g.value("supported_client", -1) == 0 &&
          w.value("supported_client", -1) != 0)
        d.notAvailable.insert(g.value("id", 0));
      else
        d.other.push_back(path + ": " + g.dump() + " for " + w.dump());
    }
  }
  for (const auto& [path, s] : got)
    if (!good.count(path)) d.extra.push_back(path);
  return d;
}

// The refused queries, as the vendor library's faults name them, for one
// drive and for the whole adapter.
struct Row {
  const char* name;
  std::vector<json> faults;      // without the adapter or drive keys
  int adapter, channel, target;  // the one drive
  // The record needs no answer of these (each has a fallback): every drive
  // and enclosure is shown, and only these host properties are not
  // available; enclosure status: also the enclosure's fans, supplies and
  // sensors.
  bool fallback;
  std::set<int> notAvailable;
  bool sensors;
  // Otherwise: what may be left out (part of its path).
  const char* leftOut;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // The SCSI pass-through: rotation speed, serial number, size before
      // coercion, test unit ready (and the inquiry, whose answer none of
      // these records needs while the enclosure processor answers 0x44).
      {"pass-through 0x62", {{{"code", "0x62"}}}, 0, 0, 1, true, {30242, 30022, 30059}, false, ""},
      {"0x7E", {{{"code", "0x7E"}}}, 0, 0, 6, true, {}, false, ""},
      {"test unit ready", {{{"code", "0x62"}, {"cdb", "0x00"}}}, 0, 0, 1, true, {}, false, ""},
      {"enclosure status", {{{"code", "0x46"}}}, 0, 0, 6, true, {30017}, true, ""},
      // Both inquiries: the vendor's (0x44) and the SCSI one through the
      // pass-through, which also asks the disks' serial numbers. The
      // enclosure processor's record needs one of them.
      {"inquiry",
       {{{"code", "0x44"}}, {{"code", "0x62"}, {"cdb", "0x12"}}},
       0,
       0,
       6,
       false,
       {},
       false,
       "SAFTE ENCL (0:6)"},
      // The drive type of a disk of the MPT adapter, which its poll also
      // asks of every drive.
      {"drive type", {{{"code", "0x03"}}}, 1, 0, 1, false, {}, false, "VD36 IR"},
  };
  return rows;
}

json Faults(const Row& row, bool oneDrive) {
  json faults = json::array();
  for (json f : row.faults) {
    f["adapter"] = row.adapter;
    f["persistent"] = true;
    if (oneDrive) {
      f["channel"] = row.channel;
      f["target"] = row.target;
    }
    faults.push_back(f);
  }
  return faults;
}

bool UnderEnclosure(const std::string& path) { return path.find("SAFTE ENCL (0:6)") != std::string::npos; }

bool IsEnclosure(const std::string& path) {
  const std::string tail = "SAFTE ENCL (0:6)\"";
  return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(VormDriveQueryFaults, RefusedDriveQueriesCostOnlyWhatTheyGive) {
  const Session good = Run({});
  ASSERT_EQ(0, good.start);
  ASSERT_EQ(3u, good.adapters);
  ASSERT_EQ(3u, Adapters(good.first).size());
  ASSERT_GT(good.first.size(), 30u);
  ASSERT_EQ(2u, good.events.count(10022)) << "the disks' failures";
  for (const Row& row : Rows()) {
    for (bool oneDrive : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (oneDrive ? ", one drive" : ", whole adapter"));
      Plan plan;
      plan.faults = Faults(row, oneDrive);
      const Session s = Run(plan);
      EXPECT_TRUE(s.unloaded);
      ASSERT_EQ(0, s.start);
      EXPECT_EQ(3u, s.adapters) << "command 1 gives every adapter";
      for (const Tree* tree : {&s.first, &s.polled}) {
        const bool first = tree == &s.first;
        SCOPED_TRACE(first ? "first read" : "after the polls");
        EXPECT_EQ(Adapters(good.first), Adapters(*tree));
        const Difference d = Compare(first ? good.first : good.polled, *tree);
        EXPECT_EQ(d.extra, std::vector<std::string>{});
        EXPECT_EQ(d.other, std::vector<std::string>{});
        EXPECT_EQ(d.failed, std::vector<std::string>{});
        // Nothing is marked not available that the refusal did not touch.
        for (int id : d.notAvailable) EXPECT_TRUE(row.notAvailable.count(id) || !row.fallback) << id;
        if (row.fallback) {
          for (const std::string& path : d.missing)
            EXPECT_TRUE(row.sensors && UnderEnclosure(path) && !IsEnclosure(path)) << path << " is missing";
          if (!row.notAvailable.empty()) EXPECT_EQ(row.notAvailable, d.notAvailable);
        } else {
          // The record needs the answer: that drive alone is left out.
          EXPECT_FALSE(d.missing.empty());
          for (const std::string& path : d.missing)
            EXPECT_NE(path.find(row.leftOut), std::string::npos) << path << " is missing";
        }
      }
      // A drive left out raises nothing; no event is made up.
      if (row.fallback)
        EXPECT_EQ(good.events, s.events) << "no event is raised";
      else
        for (long long e : s.events) EXPECT_TRUE(good.events.count(e)) << e;
      EXPECT_LE(1u, s.events.count(10022)) << "the failure of a disk no refusal touches";
    }
  }
}

// Refused from the first poll on: what the host was shown stays, with its
// last known values, and no event is raised.
TEST_F(VormDriveQueryFaults, RefusedAfterAGoodReadKeepsTheLastKnownValues) {
  const Session good = Run({});
  ASSERT_EQ(0, good.start);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Plan plan;
    plan.faults = Faults(row, false);
    plan.afterStart = true;
    const Session s = Run(plan);
    const Difference d = Compare(good.polled, s.polled);
    EXPECT_EQ(d.missing, std::vector<std::string>{});
    EXPECT_EQ(d.extra, std::vector<std::string>{});
    EXPECT_EQ(d.other, std::vector<std::string>{});
    EXPECT_EQ(d.notAvailable, std::set<int>{});
    // A temperature is read from the enclosure when the host asks: without
    // its status that read fails rather than answer an old or made-up value.
    for (const std::string& path : d.failed)
      EXPECT_TRUE(row.sensors && path.find("Temp. Sensor") != std::string::npos) << path << " failed";
    EXPECT_EQ(good.events, s.events);
  }
}

// A drive left out at the first read (the Brevix adapter's enclosure
// processor, a disk of the MPT adapter) arrives when it answers again:
// within the first polls after that, as news for the tree, not as a disk
// plugged in; no event is made up.
TEST_F(VormDriveQueryFaults, DriveLeftOutArrivesWhenItAnswers) {
  const Session good = Run({});
  for (size_t row : {4u, 5u}) {
    SCOPED_TRACE(Rows()[row].name);
    Plan plan;
    plan.faults = Faults(Rows()[row], row == 5);
    plan.clear = true;
    const Session s = Run(plan);
    ASSERT_EQ(0, s.start);
    EXPECT_FALSE(Compare(good.first, s.first).missing.empty());
    const Difference d = Compare(good.polled, s.polled);
    EXPECT_EQ(d.missing, std::vector<std::string>{});
    EXPECT_EQ(d.extra, std::vector<std::string>{});
    EXPECT_EQ(d.other, std::vector<std::string>{});
    EXPECT_EQ(d.failed, std::vector<std::string>{});
    EXPECT_EQ(d.notAvailable, std::set<int>{});
    // Its arrival is news for the tree (10001), no disk plugged in.
    std::multiset<long long> events = s.events;
    events.erase(10001);
    EXPECT_EQ(good.events, events) << "no other event is raised";
  }
}

}  // namespace
