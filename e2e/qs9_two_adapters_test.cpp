// Two QS9 controllers of different contents (sim/scenarios/qs9-two.json)
// served to the host end to end: the stand-in host's own library loads
// libpiYQS9, which loads libKestrunRaidAPIQS9, in stepped time with the
// production poll interval. Each adapter shows its own disks and arrays, and
// every operation on one adapter (a setting, identify, rebuild, verify,
// delete, create) reaches that adapter and leaves the other exactly as it
// was: its objects, their properties, and no event names them. Then the same
// the other way round, in the same session. Apart from that, with the first
// controller dead from the start, the second one's disks keep their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/qs9_family.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"
#include "vztest/text.h"

namespace {

using nlohmann::json;

constexpr int kPeriodMs = 2000;  // the scenario's poll interval

constexpr int KIND_ADAPTER = 19007;
constexpr int KIND_LOGICAL_DRIVE = 19014;
constexpr int KIND_DISK = 19015;

constexpr int PROP_NAME = 30007;
constexpr int PROP_REBUILD_RATE = 30103;
constexpr int PROP_ACTIVITY = 30054;
constexpr int PROP_IDENTIFY = 30230;
constexpr int ACTIVITY_IDLE = 40102;
constexpr int ACTIVITY_REBUILD = 40096;
constexpr int ACTIVITY_CHECK_FIX = 40164;  // the scenario's controllers repair what a check finds

constexpr int OP_CREATE = 50000;
constexpr int OP_IDENTIFY_ON = 50034;
constexpr int OP_IDENTIFY_OFF = 50035;
constexpr int OP_DELETE = 50050;
constexpr int OP_START_REBUILD = 50054;
constexpr int OP_START_CHECK_FIX = 50076;
constexpr int RAID1 = 40009;

json TwoAdapters() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/qs9-two.json");
  return json::parse(in);
}

// What one adapter shows: its objects (kind, name, parents, children) and
// the properties of each, by id.
using View = std::map<unsigned long long, std::string>;

// How one view differs from the other; empty when they are the same.
std::string Difference(const View& got, const View& expected) {
  for (const auto& [id, text] : expected) {
    auto it = got.find(id);
    if (it == got.end()) return vzhost::HexID(id) + " is gone";
    if (it->second != text)
      return vzhost::HexID(id) + ": " + vztest::FirstLineDifference(it->second, text, "now", "was");
  }
  for (const auto& [id, text] : got)
    if (expected.find(id) == expected.end()) return vzhost::HexID(id) + " is new";
  return "";
}

class Qs9TwoAdapters : public vztest::SimTest {
 protected:
  void Pass(int64_t ms) { vztest::PassTime(m_Sim.Clock(), ms); }
  void Threaded(const std::function<void()>& command) { vztest::RunBesideClock(m_Sim.Clock(), command); }

  void Start(const json& scenario) {
    unsetenv("VZ_PI_CONFIG_DIR");
    ASSERT_TRUE(m_Sim.Boot(scenario));
    m_Sim.Clock().drive_from_this_thread();
    std::string error;
    ASSERT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiYQS9.so", error)) << error;
    m_Host.SetFetchInCallback(true);
    std::vector<PI::CAdapterID> adapters;
    ASSERT_EQ(m_Host.Initialize(adapters), 0);
    for (size_t i = 0; i < adapters.size(); ++i) adapters[i].m_HostNumber = int(i);
    ASSERT_EQ(m_Host.SetAdapterIDs(adapters), 0);
    Pass(kPeriodMs / 2);  // half a period off the worker's rounds
  }
  void Stop() {
    Threaded([&] { m_Host.DeInitialize(); });
    EXPECT_TRUE(m_Host.Unload()) << "every plug-in thread ended";
  }
  void TearDown() override {
    if (m_Host.Loaded()) Stop();
    vztest::SimTest::TearDown();
  }

  simqs9::Qs9Model& Model() { return m_Sim.Family<simqs9::Qs9Family>("qs9")->model(); }

  std::string Name(unsigned long long id) {
    PI::CProperty p(PI::_PROPERTY_ID(PROP_NAME), false);
    std::string name;
    if (m_Host.GetProperty(id, p) == 0) p.GetValue(name);
    return name;
  }
  int Choice(unsigned long long id, int property) {
    PI::CProperty p(PI::_PROPERTY_ID(property), false);
    if (m_Host.GetProperty(id, p) != 0) return -1;
    return p.m_Int;
  }

  std::vector<PI::CObject> Tree() {
    std::vector<PI::CObject> objects;
    EXPECT_EQ(m_Host.GetTopology(objects), 0);
    return objects;
  }
  // The adapter shown as "Kestrun Harnwick QS9 (n)".
  unsigned long long AdapterId(int n) {
    for (const PI::CObject& o : Tree())
      if (o.m_Type == KIND_ADAPTER && Name(o.m_ID) == "Kestrun Harnwick QS9 (" + std::to_string(n) + ")") return o.m_ID;
    return 0;
  }
  // The objects below an adapter (the adapter itself included).
  std::vector<PI::CObject> Subtree(unsigned long long adapter) {
    const std::vector<PI::CObject> all = Tree();
    std::map<unsigned long long, const PI::CObject*> byId;
    for (const PI::CObject& o : all) byId[o.m_ID] = &o;
    std::vector<PI::CObject> out;
    std::set<unsigned long long> seen;
    std::vector<unsigned long long> todo{adapter};
    while (!todo.empty()) {
      const unsigned long long id = todo.back();
      todo.pop_back();
      if (!seen.insert(id).second || byId.find(id) == byId.end()) continue;
      out.push_back(*byId[id]);
      for (unsigned long long c : byId[id]->m_Children) todo.push_back(c);
    }
    return out;
  }
  // Names of the adapter's objects of one kind, sorted.
  std::vector<std::string> Names(unsigned long long adapter, int kind) {
    std::vector<std::string> names;
    for (const PI::CObject& o : Subtree(adapter))
      if (o.m_Type == kind) names.push_back(Name(o.m_ID));
    std::sort(names.begin(), names.end());
    return names;
  }
  unsigned long long Find(unsigned long long adapter, int kind, const std::string& name) {
    for (const PI::CObject& o : Subtree(adapter))
      if (o.m_Type == kind && Name(o.m_ID) == name) return o.m_ID;
    return 0;
  }
  View Look(unsigned long long adapter) {
    View view;
    for (const PI::CObject& o : Subtree(adapter)) {
      std::ostringstream s;
      s << "kind " << o.m_Type << " parents";
      for (unsigned long long p : o.m_Parents) s << ' ' << vzhost::HexID(p);
      s << " children";
      for (unsigned long long c : o.m_Children) s << ' ' << vzhost::HexID(c);
      s << "\n";
      std::vector<PI::CProperty> list;
      s << "properties: " << m_Host.GetProperties(o.m_ID, list) << "\n";
      std::vector<std::string> lines;
      for (const PI::CProperty& p : list) vzhost::PropertyLines(p, "  ", lines);
      for (const std::string& l : lines) s << l << "\n";
      view[o.m_ID] = s.str();
    }
    return view;
  }

  int Execute(unsigned long long id, PI::COperation op) {
    int rc = -1;
    Threaded([&] { rc = m_Host.ExecuteOperation(id, op); });
    return rc;
  }
  int Execute(unsigned long long id, int operation) {
    PI::COperation op;
    op.SetID(operation);
    return Execute(id, op);
  }

  vzhost::CPluginHost m_Host;
};

// One adapter as the test knows it: its number, its arrays' and disks' names.
struct Side {
  int number;
  std::string system, data, created, smallDisk, bigDisk;
};

TEST_F(Qs9TwoAdapters, EachAdapterShowsItsOwnAndAnOperationOnOneLeavesTheOtherAsItWas) {
  json scenario = TwoAdapters();
  // A rebuild needs a critical array: each adapter's mirror has a member to
  // rebuild. Activities run through in seconds.
  json& qs9 = scenario["families"]["qs9"];
  qs9["ms_per_percent"] = 100;
  for (json& adapter : qs9["adapters"])
    for (json& disk : adapter["disks"])
      if (disk["channel"] == 1 && disk["position"] == 0) disk["needs_rebuild"] = true;
  Start(scenario);
  ASSERT_FALSE(HasFatalFailure());

  const Side sides[2] = {{0, "System", "Data", "Mirror", "VZSIM HD080A", "VZSIM HD120B"},
                         {1, "Sys1", "Dat1", "Mirror1", "VZSIM HD160C", "VZSIM HD250D"}};
  for (const Side& s : sides) {
    SCOPED_TRACE("adapter " + std::to_string(s.number));
    const unsigned long long adapter = AdapterId(s.number);
    ASSERT_NE(adapter, 0u);
    EXPECT_EQ(Names(adapter, KIND_LOGICAL_DRIVE), (std::vector<std::string>{s.data, s.system}));
    EXPECT_EQ(Names(adapter, KIND_DISK), (std::vector<std::string>{s.smallDisk + " (0)", s.smallDisk + " (1)",
                                                                   s.bigDisk + " (2)", s.bigDisk + " (3)"}));
  }

  // The operations, in an order each can run in; each is followed by the
  // poll that takes its events, and by what shows that it took effect.
  struct Step {
    const char* what;
    std::function<int(const Side&, unsigned long long adapter)> run;
    std::function<void(const Side&, unsigned long long adapter)> took;
    int wait = 2 * kPeriodMs;
  };
  const Step steps[] = {
      {"set the rebuild rate",
       [&](const Side&, unsigned long long adapter) {
         PI::CProperty p(PI::_PROPERTY_ID(PROP_REBUILD_RATE), true);
         if (m_Host.GetProperty(adapter, p) != 0) return -1;
         p.SetValue(7, p.m_Minimum, p.m_Maximum, p.m_Step);
         int rc = -1;
         Threaded([&] { rc = m_Host.SetProperty(adapter, p); });
         return rc;
       },
       [&](const Side&, unsigned long long adapter) {
         PI::CProperty p(PI::_PROPERTY_ID(PROP_REBUILD_RATE), false);
         ASSERT_EQ(m_Host.GetProperty(adapter, p), 0);
         EXPECT_EQ(p.m_Int, 7);
       }},
      {"identify a disk",
       [&](const Side& s, unsigned long long adapter) {
         return Execute(Find(adapter, KIND_DISK, s.smallDisk + " (1)"), OP_IDENTIFY_ON);
       },
       [&](const Side& s, unsigned long long adapter) {
         PI::CProperty p(PI::_PROPERTY_ID(PROP_IDENTIFY), false);
         ASSERT_EQ(m_Host.GetProperty(Find(adapter, KIND_DISK, s.smallDisk + " (1)"), p), 0);
         EXPECT_TRUE(p.m_Bool);
         EXPECT_EQ(Model().identify(4 * s.number + 1), 1) << "the driver's channel of that port";
         EXPECT_NE(Model().identify(4 * (1 - s.number) + 1), 1) << "the other adapter's channel";
       }},
      {"end the identify",
       [&](const Side& s, unsigned long long adapter) {
         return Execute(Find(adapter, KIND_DISK, s.smallDisk + " (1)"), OP_IDENTIFY_OFF);
       },
       [&](const Side& s, unsigned long long) { EXPECT_EQ(Model().identify(4 * s.number + 1), 0); }},
      {"rebuild",
       [&](const Side& s, unsigned long long adapter) {
         return Execute(Find(adapter, KIND_LOGICAL_DRIVE, s.system), OP_START_REBUILD);
       },
       [&](const Side& s, unsigned long long adapter) {
         EXPECT_EQ(Choice(Find(adapter, KIND_LOGICAL_DRIVE, s.system), PROP_ACTIVITY), ACTIVITY_REBUILD);
       }},
      {"verify",
       [&](const Side& s, unsigned long long adapter) {
         return Execute(Find(adapter, KIND_LOGICAL_DRIVE, s.data), OP_START_CHECK_FIX);
       },
       [&](const Side& s, unsigned long long adapter) {
         EXPECT_EQ(Choice(Find(adapter, KIND_LOGICAL_DRIVE, s.data), PROP_ACTIVITY), ACTIVITY_CHECK_FIX);
       }},
      {"let the rebuild and the verify end", [&](const Side&, unsigned long long) { return 0; },
       [&](const Side& s, unsigned long long adapter) {
         EXPECT_EQ(Choice(Find(adapter, KIND_LOGICAL_DRIVE, s.system), PROP_ACTIVITY), ACTIVITY_IDLE);
         EXPECT_EQ(Choice(Find(adapter, KIND_LOGICAL_DRIVE, s.data), PROP_ACTIVITY), ACTIVITY_IDLE);
       },
       20000},
      {"delete",
       [&](const Side& s, unsigned long long adapter) {
         return Execute(Find(adapter, KIND_LOGICAL_DRIVE, s.data), OP_DELETE);
       },
       [&](const Side& s, unsigned long long adapter) {
         EXPECT_EQ(Names(adapter, KIND_LOGICAL_DRIVE), std::vector<std::string>{s.system});
       }},
      {"create",
       [&](const Side& s, unsigned long long adapter) {
         // A mirror on the two disks the deletion freed.
         PI::CContainer span;
         span.AddDrive(PI::CDrive(Find(adapter, KIND_DISK, s.bigDisk + " (2)"), 0, 0));
         span.AddDrive(PI::CDrive(Find(adapter, KIND_DISK, s.bigDisk + " (3)"), 0, 0));
         PI::CLogicalDrive drive;
         drive.SetLevel(RAID1);
         drive.SetSize(0);
         drive.AddContainer(span);
         PI::CProperty name(PI::_PROPERTY_ID(PROP_NAME), true);
         name.SetValue(s.created);
         drive.AddProperty(name);
         PI::COperation op;
         op.SetID(OP_CREATE);
         op.AddLogicalDrive(drive);
         return Execute(adapter, op);
       },
       [&](const Side& s, unsigned long long adapter) {
         EXPECT_EQ(Names(adapter, KIND_LOGICAL_DRIVE), (std::vector<std::string>{s.created, s.system}));
       }},
  };

  for (int acted : {1, 0}) {
    const Side& on = sides[acted];
    const Side& other = sides[1 - acted];
    const unsigned long long adapter = AdapterId(on.number), watched = AdapterId(other.number);
    ASSERT_NE(adapter, 0u);
    ASSERT_NE(watched, 0u);
    m_Host.TakeEvents();
    const View before = Look(watched);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + " on adapter " + std::to_string(on.number));
      const int rc = step.run(on, adapter);
      EXPECT_EQ(rc, 0);
      Pass(step.wait);
      if (rc == 0) step.took(on, adapter);
      const View after = Look(watched);
      EXPECT_EQ(Difference(after, before), "") << "adapter " << other.number << " changed";
      for (const PI::CEvent& e : m_Host.TakeEvents())
        EXPECT_TRUE(before.find(e.m_ObjectID) == before.end())
            << "adapter " << other.number << " was told: " << vzhost::EventLine(e);
    }
  }
}

// The first controller dead from the start: the second is served, its
// disks under their own names.
TEST_F(Qs9TwoAdapters, WithTheFirstControllerDeadTheSecondsDisksKeepTheirNames) {
  json scenario = TwoAdapters();
  scenario["families"]["qs9"]["faults"] = json::array({{{"adapter", 0}, {"errno", "EIO"}, {"persistent", true}}});
  Start(scenario);
  ASSERT_FALSE(HasFatalFailure());
  Pass(2 * kPeriodMs);
  std::vector<std::string> disks;
  for (const PI::CObject& o : Tree())
    if (o.m_Type == KIND_DISK) disks.push_back(Name(o.m_ID));
  std::sort(disks.begin(), disks.end());
  EXPECT_EQ(disks,
            (std::vector<std::string>{"VZSIM HD160C (0)", "VZSIM HD160C (1)", "VZSIM HD250D (2)", "VZSIM HD250D (3)"}));
}

}  // namespace
