// libpiYQT7 as the host sees it: its identity, command 1 with and without a
// driver or an adapter, the object tree of the first scan, the plugin
// object's properties, settings and event fetch, the routing's refusals,
// and the start and stop of its two threads.
#include <functional>
#include <map>
#include <utility>

#include <vztest/tempdir.h>

#include "qt7host_fixture.h"

using namespace qt7host;

namespace {

struct StartCase {
  const char* name;
  std::function<void(json&)> edit;
  int rc;
  const char* printed;
  size_t adapters;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

TEST_F(Qt7Host, IdentityAndIds) {
  ASSERT_TRUE(Boot());
  EXPECT_EQ("$Header: @(#) libpiYQT7.so P2.3.19 F2.3.19 $", m_Host.VersionInfo());
  EXPECT_EQ(276, m_Host.ModuleNumber());
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  Initialize(rc, ids);
  ASSERT_EQ(0, rc);
  // The plugin object first, then the records of the scan in scan order.
  const std::vector<PI::CObject> objects = Topology();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(kPluginId, objects[0].m_ID);
  EXPECT_EQ(19003, objects[0].m_Type);
  std::map<int, int> kinds;
  for (const PI::CObject& o : objects) ++kinds[o.m_Type];
  EXPECT_EQ((std::map<int, int>{{19003, 1}, {19007, 1}, {19008, 4}, {19015, 5}, {19014, 2}}), kinds);
  // Ids were handed out adapter, its ports, its disks, its arrays.
  const unsigned long long adapter = OfKind(19007)[0].m_ID;
  EXPECT_EQ(kPluginId + 1, adapter);
  EXPECT_EQ(kPluginId + 2, OfKind(19008)[0].m_ID);
  EXPECT_EQ(kPluginId + 6, OfKind(19015)[0].m_ID);
  EXPECT_EQ(kPluginId + 11, OfKind(19014)[0].m_ID);
}

// One library load per process: each case is a test of its own.
class Qt7Start : public Qt7Host, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Qt7Start, CommandOneWithAndWithoutDriverAndAdapter) {
  const StartCase& c = GetParam();
  json section = DefaultSection();
  c.edit(section);
  json faults = json::array();
  if (std::string(c.name) == "CountUnanswered")  // the driver answers, but not the number of its controllers
    faults.push_back(
        {{"node", "/dev/hw3xx"}, {"code", "0x4003"}, {"kind", "fail"}, {"errno", "EIO"}, {"persistent", true}});
  ASSERT_TRUE(Boot(section, json::object(), faults));
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  EXPECT_EQ(c.printed, Initialize(rc, ids));
  EXPECT_EQ(c.rc, rc);
  ASSERT_EQ(c.adapters, ids.size());
  if (c.adapters == 1) {
    EXPECT_EQ(PI::CAdapterID(3, 4, 0, 0, -1), ids[0]);
  }
  // A failed start leaves no tree to report.
  if (c.rc != 0) {
    std::vector<PI::CObject> objects;
    m_Host.GetTopology(objects);
    for (const PI::CObject& o : objects) EXPECT_EQ(19003, o.m_Type);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Qt7Start,
    ::testing::Values(StartCase{"NoDriver",
                                [](json& s) {
                                  s["node"] = "missing";
                                  s["proc_line"] = false;
                                },
                                20012, "", 0},
                      // A controller that is there but not counted is no machine without one.
                      StartCase{"CountUnanswered", [](json&) {}, 20003, "piYQT7:  Initialize:  adapter count is 0\n",
                                0},
                      StartCase{"OneAdapter", [](json&) {}, 0, "piYQT7:  Initialize:  adapter count is 1\n", 1}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(Qt7Host, FirstScanTree) {
  // Disk 5 reports a SMART failure; disk 6 has failed (the controller lists
  // it no more), which leaves the parity array critical.
  json section = DefaultSection();
  for (json& d : section["controllers"][0]["disks"])
    if (d["channel"] == 2 && d["position"] == 1) d["smart"] = 1;
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, m_Host.Start());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  EXPECT_EQ("Kestrun OstvaneA (0)", Text(adapter, 30007));
  EXPECT_EQ("PCI:Bus=3&Device=4&Function=0", Text(adapter, 30137));
  // A SMART failure and a critical array, no offline one.
  EXPECT_EQ(40150, Choice(adapter, 30017));

  const std::vector<PI::CObject> ports = OfKind(19008);
  ASSERT_EQ(4u, ports.size());
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ("SATA Port (" + std::to_string(p) + ")", Text(ports[p].m_ID, 30007));
    EXPECT_EQ("PCI:Bus=3&Device=4&Function=0&Port=" + std::to_string(p), Text(ports[p].m_ID, 30137));
    EXPECT_EQ(std::vector<unsigned long long>{adapter}, ports[p].m_Parents);
  }

  struct Disk {
    const char* name;
    int port;
    int id;
    int state;
  };
  const Disk disks[] = {
      {"VZSIM AT160S (0)", 0, 0, 40093}, {"VZSIM AT160S (2)", 1, 2, 40093}, {"VZSIM AT080P (4)", 2, 4, 40093},
      {"VZSIM AT080P (5)", 2, 5, 40176}, {"VZSIM AT080P (7)", 3, 7, 40099},
  };
  const std::vector<PI::CObject> drives = OfKind(19015);
  ASSERT_EQ(5u, drives.size());
  for (size_t i = 0; i < drives.size(); ++i) {
    const Disk& d = disks[i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.name, Text(drives[i].m_ID, 30007));
    EXPECT_EQ("PCI:Bus=3&Device=4&Function=0&Port=" + std::to_string(d.port) + "&ID=" + std::to_string(d.id),
              Text(drives[i].m_ID, 30137));
    EXPECT_EQ(d.state, Choice(drives[i].m_ID, 30017));
    EXPECT_EQ(std::vector<unsigned long long>{ports[size_t(d.port)].m_ID}, drives[i].m_Parents);
  }

  const std::vector<PI::CObject> arrays = OfKind(19014);
  ASSERT_EQ(2u, arrays.size());
  EXPECT_EQ("Boot", Text(arrays[0].m_ID, 30007));
  EXPECT_EQ("PCI:Bus=3&Device=4&Function=0&ID=0", Text(arrays[0].m_ID, 30137));
  EXPECT_EQ(40093, Choice(arrays[0].m_ID, 30017));
  EXPECT_EQ(40102, Choice(arrays[0].m_ID, 30054));
  EXPECT_EQ("Store", Text(arrays[1].m_ID, 30007));
  EXPECT_EQ(40094, Choice(arrays[1].m_ID, 30017));
  // The adapter's children: its ports, then its arrays.
  const PI::CObject a = OfKind(19007)[0];
  std::vector<unsigned long long> children;
  for (const PI::CObject& p : ports) children.push_back(p.m_ID);
  for (const PI::CObject& l : arrays) children.push_back(l.m_ID);
  EXPECT_EQ(children, a.m_Children);
  EXPECT_EQ(std::vector<unsigned long long>{kPluginId}, a.m_Parents);
}

TEST_F(Qt7Host, AdapterStatusFromOfflineAndCriticalArrays) {
  // Array 0 loses both of its members: offline beside the critical parity array.
  json section = DefaultSection();
  for (json& d : section["controllers"][0]["disks"])
    if (d["channel"] == 0 || d["channel"] == 1) d["failed"] = true;
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, m_Host.Start());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  EXPECT_EQ(40095, Choice(adapter, 30017));
  std::vector<int> reasons, choices;
  Property(adapter, 30165).GetValue(reasons, choices);
  EXPECT_EQ((std::vector<int>{40267, 40266}), reasons);
  EXPECT_EQ(40095, Choice(OfKind(19014).at(0).m_ID, 30017));
}

TEST_F(Qt7Host, PluginObjectPropertiesAndPollInterval) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, m_Host.Start());
  std::vector<PI::CProperty> list;
  ASSERT_EQ(0, m_Host.GetProperties(kPluginId, list));
  std::vector<int> order;
  for (const PI::CProperty& p : list) order.push_back(p.m_ID);
  EXPECT_EQ((std::vector<int>{30137, 30007, 30099, 30003, 30004, 30005}), order);
  EXPECT_EQ("Plugin:ID=276", Text(kPluginId, 30137));
  EXPECT_EQ("QT7-Plugin", Text(kPluginId, 30007));
  EXPECT_EQ("2.3.19", Text(kPluginId, 30099));
  EXPECT_EQ("Kestrun Technology, Inc.", Text(kPluginId, 30003));
  EXPECT_EQ("1.01.0.9", Text(kPluginId, 30004));
  int value = 0, minimum = 0, maximum = 0;
  unsigned step = 0;
  ASSERT_EQ(0, Property(kPluginId, 30005).GetValue(value, minimum, maximum, step));
  EXPECT_EQ(2, value);
  EXPECT_EQ(2, minimum);
  EXPECT_EQ(255, maximum);
  EXPECT_TRUE(list.back().m_Settable);

  // Settings: the value goes to the file, clamped to its range when set.
  struct Set {
    int value;
    const char* stored;
    int reported;
  };
  for (const Set& s : {Set{7, "PollInterval=7", 7}, Set{1, "PollInterval=2", 2}, Set{1000, "PollInterval=255", 255}}) {
    PI::CProperty p(PI::_PROPERTY_ID(30005), true);
    p.SetValue(s.value, 2, 255, 1u);
    EXPECT_EQ(0, m_Host.SetProperty(kPluginId, p));
    EXPECT_NE(std::string::npos, IniText().find(s.stored)) << IniText();
    Property(kPluginId, 30005).GetValue(value);
    EXPECT_EQ(s.reported, value);
  }

  // One property by id; another kind's property is not the plugin's.
  PI::CProperty other(PI::_PROPERTY_ID(30017), false);
  EXPECT_EQ(20000, m_Host.GetProperty(kPluginId, other));
  PI::CProperty name(PI::_PROPERTY_ID(30007), false);
  name.SetValue("x");
  EXPECT_EQ(20004, m_Host.SetProperty(kPluginId, name));
}

TEST_F(Qt7Host, SetPropertiesStopsAtTheFirstFailure) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, m_Host.Start());
  PI::CProperty first(PI::_PROPERTY_ID(30005), true), bad(PI::_PROPERTY_ID(30007), true),
      third(PI::_PROPERTY_ID(30005), true);
  first.SetValue(5, 2, 255, 1u);
  bad.SetValue("x");
  third.SetValue(9, 2, 255, 1u);
  EXPECT_EQ(20004, m_Host.SetProperties(kPluginId, {first, bad, third}));
  EXPECT_NE(std::string::npos, IniText().find("PollInterval=5")) << IniText();
  EXPECT_EQ(0, m_Host.SetProperties(kPluginId, {}));
}

TEST_F(Qt7Host, OperationsEventFetchAndRefusals) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, m_Host.Start());
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, m_Host.GetOperations(kPluginId, ops));
  ASSERT_EQ(1u, ops.size());
  EXPECT_EQ(50002, ops[0].m_ID);
  EXPECT_EQ(6, ops[0].m_Type);

  // Nothing queued: an empty fetch.
  PI::COperation fetch(PI::_OPERATION_ID(50002));
  EXPECT_EQ(0, m_Host.ExecuteOperation(kPluginId, fetch));
  EXPECT_EQ(0, fetch.GetEventCount());
  PI::COperation other(PI::_OPERATION_ID(50001));
  EXPECT_EQ(0, m_Host.CheckOperation(kPluginId, other));
  EXPECT_EQ(20005, m_Host.ExecuteOperation(kPluginId, other));

  // Ids no object has, and commands outside 1 to 11.
  const unsigned long long unknown = kPluginId + 1000;
  std::vector<PI::CProperty> props;
  EXPECT_EQ(20008, m_Host.GetProperties(unknown, props));
  PI::CProperty p(PI::_PROPERTY_ID(30007), false);
  EXPECT_EQ(20008, m_Host.GetProperty(unknown, p));
  EXPECT_EQ(20008, m_Host.SetProperty(unknown, p));
  EXPECT_EQ(20008, m_Host.GetOperations(unknown, ops));
  EXPECT_EQ(20008, m_Host.ExecuteOperation(unknown, fetch));
  for (int command : {0, 12, -1}) {
    unsigned long long id = kPluginId;
    TLXX::CBuffer buffer;
    EXPECT_EQ(20002, m_Host.Execute(command, id, buffer)) << command;
  }
  // A request record that does not read.
  unsigned long long id = kPluginId;
  TLXX::CBuffer empty;
  EXPECT_EQ(20006, m_Host.Execute(6, id, empty));
}

TEST_F(Qt7Host, ThreadsStartOnceAndStopBeforeCommandThreeReturns) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, m_Host.Start());
  EXPECT_EQ(2u, m_Host.ThreadsStarted());
  // The host repeats command 2: the ids are added behind the first ones
  // (whose number still names the adapter), no thread is started.
  EXPECT_EQ(0, m_Host.SetAdapterIDs({PI::CAdapterID(3, 4, 0, 0, 5)}));
  EXPECT_EQ(2u, m_Host.ThreadsStarted());
  EXPECT_EQ("Kestrun OstvaneA (0)", Text(OfKind(19007).at(0).m_ID, 30007));
  // Command 3 returns once both threads have ended, so the host can unload.
  EXPECT_EQ(0, m_Host.Stop());
  EXPECT_TRUE(m_Host.Unload());
}

TEST_F(Qt7Host, HostAdapterNumberNamesTheAdapter) {
  ASSERT_TRUE(Boot());
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  Initialize(rc, ids);
  ASSERT_EQ(0, rc);
  ids.at(0).m_HostNumber = 3;
  ASSERT_EQ(0, m_Host.SetAdapterIDs(ids));
  EXPECT_EQ("Kestrun OstvaneA (3)", Text(OfKind(19007).at(0).m_ID, 30007));
  EXPECT_EQ(0, m_Host.DeInitialize());
}

struct ConsoleCase {
  const char* name;
  const char* before;  // null: no file
  int value;
  std::vector<std::string> after;  // in this order
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class Qt7Console : public Qt7Host, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(Qt7Console, WriteCacheSettingKeepsTheConsoleEntry) {
  const ConsoleCase& c = GetParam();
  json files = json::object();
  if (c.before) files["/etc/hwconsole.conf"] = c.before;
  ASSERT_TRUE(Boot(DefaultSection(), files));
  ASSERT_EQ(0, m_Host.Start());
  PI::CProperty cache(PI::_PROPERTY_ID(30078), true);
  cache.SetValue(c.value, {40000, 40001});
  EXPECT_EQ(0, m_Host.SetProperty(OfKind(19007).at(0).m_ID, cache));
  const std::string text = m_Sim.System().read_file("/etc/hwconsole.conf");
  size_t at = 0;
  for (const std::string& line : c.after) {
    const size_t found = text.find(line, at);
    EXPECT_NE(std::string::npos, found) << line << " in\n" << text;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_FALSE(vztest::Exists(m_Sim.System().host_path("/etc/hwconsole.conf.lck")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Qt7Console,
    ::testing::Values(ConsoleCase{"MissingFile", nullptr, 40000, {"WRITE_CACHE=1"}},
                      ConsoleCase{"OtherKeysAndSections",
                                  "; console tools\nBEEP=1\nWRITE_CACHE=1\n[Tool]\nWRITE_CACHE=7\n",
                                  40001,
                                  {"; console tools", "BEEP=1", "WRITE_CACHE=0", "[Tool]", "WRITE_CACHE=7"}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) { return std::string(info.param.name); });

// The model name by hardware type reaches the host as the adapter's model.
class Qt7Names : public Qt7Host, public ::testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(Qt7Names, ModelByHardwareType) {
  json section = DefaultSection();
  section["hardware_type"] = GetParam().first;
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, m_Host.Start());
  EXPECT_EQ(GetParam().second, Text(OfKind(19007).at(0).m_ID, 30063));
}

INSTANTIATE_TEST_SUITE_P(Types, Qt7Names,
                         ::testing::Values(std::make_pair(0, "HarnwickA"), std::make_pair(1, "HarnwickB"),
                                           std::make_pair(2, "OstvaneA"), std::make_pair(3, "OstvaneB"),
                                           std::make_pair(4, "KalvorA"), std::make_pair(5, "HarnwickC"),
                                           std::make_pair(6, "HarnwickD"), std::make_pair(7, "HarnwickE"),
                                           std::make_pair(8, "Harnwick QT7"), std::make_pair(9, "HarnwickF"),
                                           std::make_pair(10, "Unknown"), std::make_pair(255, "Unknown")),
                         [](const ::testing::TestParamInfo<std::pair<int, const char*>>& info) {
                           return "Type" + std::to_string(info.param.first);
                         });
