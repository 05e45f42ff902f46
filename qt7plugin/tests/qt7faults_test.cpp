// Failed seam calls through the real libpiYQT7 driven by the host's library:
// a failure never reaches the host as success with other data. A command
// either fails with a code or answers what the fault-free run answered;
// objects never vanish or change ids for a transient failure; nothing
// crashes, leaks a descriptor or leaves a thread behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vzhost/PluginHost.h>
#include <vzhost/Render.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "qt7host_fixture.h"
#include "vztest/process.h"
#include "vztest/simulation.h"
#include "vztest/sanitizers.h"

using namespace qt7host;

namespace {

// Sanitizer builds fail every sixth call of each entry (the first, seventh
// ...), which keeps the walk within CI's time on two cores.
constexpr unsigned long kStride = vztest::kSanitized ? 6 : 1;

struct Command {
  std::string name;
  int result;
  std::string out;
  bool operator==(const Command& o) const { return name == o.name && result == o.result && out == o.out; }
};
using Trace = std::vector<Command>;

std::string ObjectsText(const std::vector<PI::CObject>& objects) {
  std::string s;
  for (const PI::CObject& o : objects) {
    s += vzhost::HexID(o.m_ID) + " " + std::to_string(o.m_Type) + " <";
    for (unsigned long long p : o.m_Parents) s += " " + vzhost::HexID(p);
    s += " >";
    for (unsigned long long c : o.m_Children) s += " " + vzhost::HexID(c);
    s += "\n";
  }
  return s;
}

std::string PropertiesText(const std::vector<PI::CProperty>& list) {
  std::vector<std::string> lines;
  for (const PI::CProperty& p : list) vzhost::PropertyLines(p, "", lines);
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

void Commands(vzhost::CPluginHost& host, Trace& t);

// One host session: load, commands 1 and 2, topology, the adapter's rescan
// (50007), topology, the properties of every object of the first topology,
// stop and unload. Nothing in it changes the simulated system.
Trace Session(vzhost::CPluginHost& host) {
  Trace t;
  std::string error;
  testing::internal::CaptureStdout();  // the driver class's complaints at load
  const bool loaded = host.Load(QT7_LIB, error);
  testing::internal::GetCapturedStdout();
  if (!loaded) {
    t.push_back({"load", -1, error});
    return t;
  }
  testing::internal::CaptureStdout();
  host.Start();
  testing::internal::GetCapturedStdout();
  std::string ids;
  for (const PI::CAdapterID& a : host.Adapters())
    ids += std::to_string(a.m_Bus) + ":" + std::to_string(a.m_Device) + "." + std::to_string(a.m_Function) + "/" +
           std::to_string(a.m_Adapter) + "\n";
  t.push_back({"command 1", host.StartResult(1), ids});
  // A failed start is the host's answer: it reports no tree.
  if (host.StartResult(1) == 0) {
    t.push_back({"command 2", host.StartResult(2), ""});
    Commands(host, t);
  }
  host.Stop();
  if (!host.Unload()) t.push_back({"unload", -1, "threads left"});
  return t;
}

void Commands(vzhost::CPluginHost& host, Trace& t) {
  std::vector<PI::CObject> first;
  int rc = host.GetTopology(first);
  t.push_back({"topology", rc, ObjectsText(first)});
  for (const PI::CObject& o : first) {
    if (o.m_Type != 19007) continue;
    PI::COperation scan(PI::_OPERATION_ID(50007));
    unsigned long long id = o.m_ID;
    t.push_back({"rescan", host.ExecuteOperation(id, scan), ""});
  }
  std::vector<PI::CObject> second;
  rc = host.GetTopology(second);
  t.push_back({"topology after rescan", rc, ObjectsText(second)});
  for (const PI::CObject& o : first) {
    std::vector<PI::CProperty> list;
    rc = host.GetProperties(o.m_ID, list);
    t.push_back({"properties " + vzhost::HexID(o.m_ID), rc, PropertiesText(list)});
  }
}

class Qt7FaultWalk : public vztest::SimTest {
 protected:
  bool BootQt7() {
    json scenario = DefaultScenario();
    scenario["families"] = {{"qt7", DefaultSection()}};
    unsetenv("VZ_PI_CONFIG_DIR");
    return m_Sim.Boot(scenario);
  }
  void TearDown() override {
    hwio::clear_faults();
    vztest::SimTest::TearDown();
  }
  // One session on a freshly loaded library; the fault (when a call is
  // named) is armed just before the load.
  Trace Run(const char* call, unsigned after, bool persistent, std::map<std::string, unsigned long>* calls) {
    const int fds = vztest::OpenDescriptorCount();
    const vztest::SeamCalls seam;
    if (call) hwio::inject_fault(call, after, EIO, persistent);
    Trace t;
    {
      vzhost::CPluginHost host;
      t = Session(host);
    }
    hwio::clear_faults();
    if (calls) *calls = seam.Since();
    EXPECT_EQ(vztest::OpenDescriptorCount(), fds);
    return t;
  }
};

// Every seam call of a session is failed in turn, once and from then on; each
// command's result is a failure code or the fault-free run's answer.
TEST_F(Qt7FaultWalk, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  ASSERT_TRUE(BootQt7());
  std::map<std::string, unsigned long> calls, again;
  Run(nullptr, 0, false, &calls);  // the library's first load in this process
  const Trace good = Run(nullptr, 0, false, &calls);
  ASSERT_EQ(Run(nullptr, 0, false, &again), good);
  // The seam only counts some entries (clock, waits, threads, random
  // numbers): they cannot be failed, and how often a wait wakes depends on
  // the scheduler.
#define QT7_COUNTED_ONLY(name, ret, params, args, fail, fault, dflt) \
  if (std::string(#fault) == "COUNT") {                              \
    calls.erase(#name);                                              \
    again.erase(#name);                                              \
  }
  HWIO_ENTRIES(QT7_COUNTED_ONLY)
#undef QT7_COUNTED_ONLY
  ASSERT_EQ(again, calls) << "the session's seam calls are not repeatable";
  ASSERT_GT(good.size(), 4u);
  ASSERT_EQ(good[0].result, 0);
  unsigned walked = 0, wrong[2] = {0, 0};
  for (auto& [call, count] : calls) {
    for (unsigned long k = 0; k < count; k += kStride) {
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(call + " #" + std::to_string(k) + (persistent ? " from then on" : " once"));
        const Trace t = Run(call.c_str(), unsigned(k), persistent, nullptr);
        ++walked;
        bool bad = false;
        for (size_t i = 0, j = 0; i < t.size(); ++i) {
          if (t[i].result != 0) continue;  // a failure code
          while (j < good.size() && good[j].name != t[i].name) ++j;
          if (j == good.size()) {
            ADD_FAILURE() << t[i].name << " succeeded where the fault-free run had no such command";
            bad = true;
            break;
          }
          if (good[j].result != 0 || good[j].out != t[i].out) {
            ADD_FAILURE() << t[i].name << " succeeded with other data:\n" << t[i].out << "instead of\n" << good[j].out;
            bad = true;
          }
        }
        wrong[persistent] += bad;
      }
    }
  }
  std::printf("walked %u call points; wrong successes: %u once, %u from then on\n", walked / 2, wrong[0], wrong[1]);
  EXPECT_GT(walked, 200u / kStride);
}

// ---------------------------------------------------------- named cases ---

json FailRequest(const char* code, bool persistent) {
  return json::array(
      {{{"node", "/dev/hw3xx"}, {"code", code}, {"kind", "fail"}, {"errno", "EIO"}, {"persistent", persistent}}});
}

class Qt7Faults : public Qt7Host {
 protected:
  void FailRequest(unsigned long code, bool persistent) {
    sim::IoctlFault f;
    f.node = "/dev/hw3xx";
    f.code = code;
    f.persistent = persistent;
    m_Sim.System().inject_ioctl_fault(f);
  }
  int Rescan() {
    PI::COperation scan(PI::_OPERATION_ID(50007));
    return m_Host.ExecuteOperation(OfKind(19007).at(0).m_ID, scan);
  }
  std::vector<unsigned long long> DriveIds() {
    std::vector<unsigned long long> ids;
    for (const PI::CObject& o : OfKind(19015)) ids.push_back(o.m_ID);
    return ids;
  }
  int Start() {
    testing::internal::CaptureStdout();
    const int rc = m_Host.Start();
    testing::internal::GetCapturedStdout();
    return rc;
  }
};

// The controller's hardware type unanswered: no default model name. At the
// first scan, unanswered however often it is asked, the start fails and a
// repeated command 1 reads it once it answers; in a rescan the adapter keeps
// its model, and the next rescan reads again.
TEST_F(Qt7Faults, UnansweredHardwareTypeNeverShowsAnotherModel) {
  ASSERT_TRUE(Boot(DefaultSection(), json::object(), ::FailRequest("0x4101", true)));
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, Start());
  EXPECT_TRUE(OfKind(19007).empty());
  m_Sim.System().clear_ioctl_faults();
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  Initialize(rc, ids);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(1u, ids.size());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  EXPECT_EQ("OstvaneA", Text(adapter, 30063));
  FailRequest(0x4101, false);
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, Rescan());
  EXPECT_EQ("OstvaneA", Text(adapter, 30063));
  EXPECT_EQ("Kestrun OstvaneA (0)", Text(adapter, 30007));
  EXPECT_EQ(0, Rescan());
  EXPECT_EQ("OstvaneA", Text(adapter, 30063));
  EXPECT_EQ(adapter, OfKind(19007).at(0).m_ID);
}

struct RescanFault {
  const char* what;
  unsigned long code;
  bool persistent;
};
void PrintTo(const RescanFault& c, std::ostream* os) { *os << c.what; }

class Qt7RescanFault : public Qt7Faults, public ::testing::WithParamInterface<RescanFault> {};

// A request of a rescan unanswered, once or from then on: the tree keeps
// every object with its id and links (the disks while the driver does not
// say they are gone), the properties stay, and once the driver answers
// again the next rescan finds nothing changed.
TEST_P(Qt7RescanFault, KeepsTheTreeAndItsValues) {
  ASSERT_TRUE(Boot());
  ASSERT_EQ(0, Start());
  const std::string tree = ObjectsText(Topology());
  const std::vector<unsigned long long> drives = DriveIds();
  ASSERT_EQ(5u, drives.size());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  std::vector<PI::CProperty> before;
  ASSERT_EQ(0, m_Host.GetProperties(adapter, before));
  FailRequest(GetParam().code, GetParam().persistent);
  const int rc = Rescan();
  EXPECT_TRUE(rc == 0 || rc == PI::ERR_COMMAND_ERROR) << rc;
  EXPECT_EQ(tree, ObjectsText(Topology()));
  EXPECT_EQ(drives, DriveIds());
  std::vector<PI::CProperty> after;
  ASSERT_EQ(0, m_Host.GetProperties(adapter, after));
  EXPECT_EQ(PropertiesText(before), PropertiesText(after));
  m_Sim.System().clear_ioctl_faults();
  EXPECT_EQ(0, Rescan());
  EXPECT_EQ(tree, ObjectsText(Topology()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Qt7RescanFault,
    ::testing::Values(RescanFault{"DiskTableFromThenOn", 0x4006, true},
                      RescanFault{"ControllerRecordOnce", 0x4005, false},
                      RescanFault{"ControllerRecordFromThenOn", 0x4005, true},
                      RescanFault{"ArrayTableFromThenOn", 0x4004, true}, RescanFault{"HardwareTypeOnce", 0x4101, false},
                      RescanFault{"SmartSettingOnce", 0x4016, false}, RescanFault{"WriteModeOnce", 0x4033, false},
                      RescanFault{"RebuildRateOnce", 0x401e, false}, RescanFault{"DiskSmartStatusOnce", 0x4014, false}),
    [](const auto& i) { return std::string(i.param.what); });

// A rescan whose read of one disk or one array is not answered: that object
// keeps its id and last values, everything else is read as it now is (a disk
// pulled meanwhile leaves), and the next rescan reads the object again.
struct ObjectFault {
  const char* what;
  unsigned long code;
  unsigned after;  // the object's place among the rescan's requests of that code
};
void PrintTo(const ObjectFault& c, std::ostream* os) { *os << c.what; }

class Qt7ObjectFault : public Qt7Faults, public ::testing::WithParamInterface<ObjectFault> {};

TEST_P(Qt7ObjectFault, CostsOnlyThatObject) {
  json section = DefaultSection();
  for (json& d : section["controllers"][0]["disks"]) d.erase("failed");
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, Start());
  std::map<unsigned long long, std::string> before;
  for (const PI::CObject& o : Topology()) {
    std::vector<PI::CProperty> list;
    ASSERT_EQ(0, m_Host.GetProperties(o.m_ID, list));
    before[o.m_ID] = PropertiesText(list);
  }
  std::vector<unsigned long long> drives = DriveIds();
  ASSERT_EQ(6u, drives.size());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  m_Fam->model().pull_disk(7);
  drives.pop_back();
  sim::IoctlFault f;
  f.node = "/dev/hw3xx";
  f.code = GetParam().code;
  f.after = GetParam().after;
  m_Sim.System().inject_ioctl_fault(f);
  EXPECT_EQ(0, Rescan()) << "one object's read fails the whole rescan";
  EXPECT_EQ(drives, DriveIds()) << "the pulled disk stays, or the unread one left";
  EXPECT_EQ(2u, OfKind(19014).size());
  for (const PI::CObject& o : Topology()) {
    if (o.m_ID == adapter || o.m_Type == 19003 || o.m_Type == 19008) continue;  // they count the disks
    std::vector<PI::CProperty> list;
    EXPECT_EQ(0, m_Host.GetProperties(o.m_ID, list)) << vzhost::HexID(o.m_ID);
    EXPECT_EQ(before[o.m_ID], PropertiesText(list)) << vzhost::HexID(o.m_ID);
  }
  const std::string tree = ObjectsText(Topology());
  EXPECT_EQ(0, Rescan()) << "the next rescan reads it as it was";
  EXPECT_EQ(tree, ObjectsText(Topology()));
}

INSTANTIATE_TEST_SUITE_P(Requests, Qt7ObjectFault,
                         ::testing::Values(ObjectFault{"SmartStatusOfTheFirstDisk", 0x4014, 0},
                                           ObjectFault{"SmartStatusOfTheThirdDisk", 0x4014, 2},
                                           ObjectFault{"StatusOfTheFirstArray", 0x400A, 0},
                                           ObjectFault{"StatusOfTheSecondArray", 0x400A, 1}),
                         [](const auto& i) { return std::string(i.param.what); });

// The worker's rescan after a driver event with the controller not
// answering: the tree stays as it was (the pulled disk too, until the driver
// can say it is gone), and the rescan is tried again in the next cycle.
TEST_F(Qt7Faults, WorkerRescanThatFailsKeepsTheTreeAndIsTriedAgain) {
  json section = DefaultSection();
  for (json& d : section["controllers"][0]["disks"]) d.erase("failed");
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, Start());
  m_Sim.Clock().drive_from_this_thread();
  ListensForSignals();
  const std::string tree = ObjectsText(Topology());
  const std::vector<unsigned long long> drives = DriveIds();
  ASSERT_EQ(6u, drives.size());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  FailRequest(0x4101, true);
  m_Fam->model().pull_disk(7);
  m_Fam->raise_event(0x202, {0}, 2);  // an event that makes the worker rescan
  bool woken = false;
  for (int i = 0; i < 300 && !woken; ++i) woken = !m_Host.TakeEvents().empty() || m_Host.WaitForWakeup(100);
  ASSERT_TRUE(woken);
  WorkerWaits();
  EXPECT_EQ(tree, ObjectsText(Topology()));
  EXPECT_EQ("OstvaneA", Text(adapter, 30063));
  m_Sim.System().clear_ioctl_faults();
  m_Sim.Clock().advance_ms(2000);
  WorkerWaits();
  std::vector<unsigned long long> left = drives;
  left.pop_back();
  EXPECT_EQ(left, DriveIds());
  EXPECT_EQ("OstvaneA", Text(adapter, 30063));
}

// The number of controllers unanswered at the start: a failure (the
// controller is there), and a repeated command 1 asks again.
TEST_F(Qt7Faults, AdapterCountUnansweredAtTheStartIsAskedAgain) {
  ASSERT_TRUE(Boot(DefaultSection(), json::object(), ::FailRequest("0x4003", true)));
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, Start());
  m_Sim.System().clear_ioctl_faults();
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  EXPECT_EQ("piYQT7:  Initialize:  adapter count is 1\n", Initialize(rc, ids));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1u, ids.size());
  EXPECT_EQ(5u, DriveIds().size());
}

TEST_F(Qt7Faults, StartThatNeverReadTheDiskTableFails) {
  ASSERT_TRUE(Boot(DefaultSection(), json::object(), ::FailRequest("0x4006", true)));
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, Start());
  for (const PI::CObject& o : Topology()) EXPECT_EQ(19003, o.m_Type);
}

// ------------------------------------------------------ optional parts ---

// A controller lacking a part it may lack is a valid system: command 1
// succeeds and shows the adapter with its ports and whatever it has.
struct WithoutPart {
  const char* what;
  void (*edit)(json& section);
  size_t disks, logicalDrives;
  bool rebuildRate;  // the rate is asked of the disk at port 0, device 0
};
void PrintTo(const WithoutPart& c, std::ostream* os) { *os << c.what; }

class Qt7WithoutPart : public Qt7Faults, public ::testing::WithParamInterface<WithoutPart> {};

TEST_P(Qt7WithoutPart, CommandOneShowsTheAdapterWithItsPorts) {
  json section = DefaultSection();
  GetParam().edit(section);
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, Start());
  ASSERT_EQ(1u, OfKind(19007).size());
  EXPECT_EQ(4u, OfKind(19008).size());
  EXPECT_EQ(GetParam().disks, OfKind(19015).size());
  EXPECT_EQ(GetParam().logicalDrives, OfKind(19014).size());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  EXPECT_EQ("Kestrun OstvaneA (0)", Text(adapter, 30007));
  for (const PI::CObject& o : Topology()) {
    std::vector<PI::CProperty> list;
    EXPECT_EQ(0, m_Host.GetProperties(o.m_ID, list)) << vzhost::HexID(o.m_ID);
  }
  std::vector<PI::CProperty> rate;
  PI::CProperty p(PI::_PROPERTY_ID(30103), false);
  EXPECT_EQ(GetParam().rebuildRate ? 0 : PI::ERR_GENERAL_ERROR, m_Host.GetProperty(adapter, p));
  EXPECT_EQ(0, Rescan());
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Qt7WithoutPart,
    ::testing::Values(WithoutPart{"Battery", [](json& s) { s.erase("battery"); }, 5, 2, true},
                      WithoutPart{"Enclosures", [](json& s) { s.erase("enclosures"); }, 5, 2, true},
                      WithoutPart{"ErrorLog", [](json& s) { s.erase("error_log"); }, 5, 2, true},
                      WithoutPart{"Settings", [](json& s) { s.erase("settings"); }, 5, 2, true},
                      WithoutPart{"LogicalDrives", [](json& s) { s["controllers"][0]["arrays"] = json::array(); }, 5, 0,
                                  true},
                      WithoutPart{"Disks",
                                  [](json& s) {
                                    s["controllers"][0]["disks"] = json::array();
                                    s["controllers"][0]["arrays"] = json::array();
                                  },
                                  0, 0, false},
                      WithoutPart{"DiskAtTheFirstPort",
                                  [](json& s) {
                                    json& c = s["controllers"][0];
                                    c["disks"].erase(0);
                                    c["arrays"].erase(0);  // the mirror on it
                                  },
                                  4, 1, false},
                      WithoutPart{"Everything",
                                  [](json& s) {
                                    for (const char* k : {"battery", "enclosures", "error_log", "settings"}) s.erase(k);
                                    s["controllers"][0]["disks"] = json::array();
                                    s["controllers"][0]["arrays"] = json::array();
                                  },
                                  0, 0, false}),
    [](const auto& i) { return std::string(i.param.what); });

// ------------------------------------------------- our own operations ---

// An array deleted at the host's request leaves the tree at the next rescan
// even when that rescan cannot read the controller: it is never shown as it
// was, and a second deletion finds no such object. The rest of the tree
// stays as the last good scan left it.
TEST_F(Qt7Faults, ADeletedArrayLeavesTheTreeWhileRescansFail) {
  json section = DefaultSection();
  for (json& d : section["controllers"][0]["disks"]) d.erase("failed");
  section["controllers"][0]["arrays"].push_back(
      {{"index", 2}, {"name", "Scratch"}, {"mode", "striping"}, {"disks", {7}}, {"block", 64}});
  ASSERT_TRUE(Boot(section));
  ASSERT_EQ(0, Start());
  m_Sim.Clock().drive_from_this_thread();
  ListensForSignals();
  ASSERT_EQ(3u, OfKind(19014).size());
  const unsigned long long scratch = OfKind(19014).at(2).m_ID;
  ASSERT_EQ("Scratch", Text(scratch, 30007));
  std::vector<PI::CObject> kept;
  for (const PI::CObject& o : Topology())
    if (o.m_ID != scratch) kept.push_back(o);

  FailRequest(0x4101, true);  // every rescan from now on fails
  PI::COperation remove(PI::_OPERATION_ID(50050));
  ASSERT_EQ(0, m_Host.ExecuteOperation(scratch, remove));
  bool deleted = false;
  for (int i = 0; i < 10 && !deleted; ++i) {
    for (const PI::CEvent& e : m_Host.TakeEvents()) deleted = deleted || e.m_EventID == 10081;
    if (!deleted) {
      m_Sim.Clock().advance_ms(2000);
      WorkerWaits();
      m_Host.WaitForWakeup(200);
    }
  }
  EXPECT_TRUE(deleted);
  EXPECT_EQ(2u, OfKind(19014).size());
  std::vector<PI::CProperty> list;
  EXPECT_EQ(PI::ERR_INVALID_OBJECT_ID, m_Host.GetProperties(scratch, list));
  PI::COperation again(PI::_OPERATION_ID(50050));
  EXPECT_EQ(PI::ERR_INVALID_OBJECT_ID, m_Host.ExecuteOperation(scratch, again));
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, Rescan());
  std::vector<PI::CObject> now = Topology();
  ASSERT_EQ(kept.size(), now.size());
  for (size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(kept[i].m_ID, now[i].m_ID);
    if (now[i].m_Type != 19007) EXPECT_EQ(kept[i].m_Children, now[i].m_Children);
  }
  std::vector<unsigned long long> children = now[1].m_Children;
  EXPECT_EQ(children.end(), std::find(children.begin(), children.end(), scratch));
  m_Sim.System().clear_ioctl_faults();
  EXPECT_EQ(0, Rescan());
  EXPECT_EQ(2u, OfKind(19014).size());
}

// ------------------------------------------------------ settings file ---

// The settings file there but not readable says nothing about the settings:
// a rescan keeps the adapter's settings as the last good scan read them and
// leaves the controller's disk write cache alone; at the start nothing is
// shown and nothing is given to the controller until the file can be read.
TEST_F(Qt7Faults, ASettingsFileThatCannotBeReadChangesNoSetting) {
  const json files = {{kIni,
                       "[Adapter.0]\nWriteCacheDisk=Enabled\nBeeper=Enabled\nAutoCheck=Enabled\n"
                       "CheckInterval=240\n[Adapter.0.Array.0]\nLastCheck=1136073600000\n"}};
  ASSERT_TRUE(Boot(DefaultSection(), files));
  ASSERT_EQ(0, Start());
  const unsigned long long adapter = OfKind(19007).at(0).m_ID;
  const unsigned long long boot = OfKind(19014).at(0).m_ID;
  std::vector<PI::CProperty> before, beforeBoot;
  ASSERT_EQ(0, m_Host.GetProperties(adapter, before));
  ASSERT_EQ(0, m_Host.GetProperties(boot, beforeBoot));
  ASSERT_EQ(40000, Choice(adapter, 30078));
  ASSERT_TRUE(m_Fam->model().disk_write_cache());

  hwio::inject_fault("read", 0, EIO, true);
  const int rc = Rescan();
  hwio::clear_faults();
  EXPECT_TRUE(rc == 0 || rc == PI::ERR_COMMAND_ERROR) << rc;
  std::vector<PI::CProperty> after, afterBoot;
  ASSERT_EQ(0, m_Host.GetProperties(adapter, after));
  ASSERT_EQ(0, m_Host.GetProperties(boot, afterBoot));
  EXPECT_EQ(PropertiesText(before), PropertiesText(after));
  EXPECT_EQ(PropertiesText(beforeBoot), PropertiesText(afterBoot));
  EXPECT_TRUE(m_Fam->model().disk_write_cache());
  EXPECT_EQ(0, Rescan());
  ASSERT_EQ(0, m_Host.GetProperties(adapter, after));
  EXPECT_EQ(PropertiesText(before), PropertiesText(after));
}

TEST_F(Qt7Faults, ASettingsFileThatCannotBeReadAtTheStartIsReadAtTheNext) {
  ASSERT_TRUE(Boot());
  ASSERT_TRUE(m_Fam->model().disk_write_cache());
  // A settings "file" that is there and cannot be read: a folder.
  const std::string folder = m_Sim.System().procdir() + "/piYQT7.ini";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  Initialize(rc, ids);
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, rc);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(m_Fam->model().disk_write_cache()) << "switched off for a file that was not read";
  ASSERT_EQ(0, ::rmdir(folder.c_str()));
  m_Sim.System().write_file(kIni, "[Adapter.0]\nWriteCacheDisk=Disabled\n");
  Initialize(rc, ids);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(40001, Choice(OfKind(19007).at(0).m_ID, 30078));
  EXPECT_FALSE(m_Fam->model().disk_write_cache());
}

}  // namespace
