// The TEVO plug-in under the stand-in host's own library, in stepped time:
// libpiZdxTEVO's worker polls libZendrixRivlibTEVO once for every period the
// test steps, over the TEVO scenario's simulated controller, and the host
// collects what the worker wakes it for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "sim/tevo_family.h"
#include "tevo_host_views.h"
#include "vzhost/PluginHost.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

constexpr unsigned long kTevoFirmwareIoctl = 0xAAAA;

class TevoThroughHost : public vztest::SimTest {
 protected:
  // Boots the TEVO scenario with the worker's period, loads the plug-in and
  // starts it (commands 1 and 2); the worker then waits for its first period.
  void Start(int pollSeconds = 2) { ASSERT_NO_FATAL_FAILURE(StartWith(Scenario(), pollSeconds)); }
  static json Scenario() {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/tevo.json");
    return json::parse(in);
  }
  // The scenario's controller twice, the second on host 13 at PCI bus 4.
  static json TwoControllers() {
    json scenario = Scenario();
    json& controllers = scenario["families"]["tevo"]["controllers"];
    json second = controllers[0];
    second["host"] = 13;
    second["firmware"]["adapter"]["bus"] = 4;
    controllers.push_back(second);
    return scenario;
  }
  static json DeadFromTheStart(json scenario, int controller) {
    scenario["families"]["tevo"]["faults"] = {{{"controller", controller}, {"errno", "EIO"}, {"persistent", true}}};
    return scenario;
  }
  void StartWith(json scenario, int pollSeconds = 2) {
    // The worker, and the request line of each controller.
    m_Waiting = 1 + scenario["families"]["tevo"]["controllers"].size();
    scenario["files"]["/opt/vzhost/bin/piZdxTEVO.ini"] =
        "LegacyPlugin=ZendrixRivlibTEVO\nPollInterval=" + std::to_string(pollSeconds) + "\n";
    m_PeriodMs = pollSeconds * 1000;
    unsetenv("VZ_PI_CONFIG_DIR");
    ASSERT_TRUE(m_Sim.Boot(scenario));
    m_Tevo = m_Sim.Family<simtevo::TevoFamily>("tevo");
    ASSERT_NE(m_Tevo, nullptr);
    std::string error;
    ASSERT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiZdxTEVO.so", error)) << error;
    ASSERT_EQ(m_Host.Start(), 0);
    m_Sim.Clock().drive_from_this_thread();
    ASSERT_TRUE(m_Sim.Clock().wait_blocked(m_Waiting)) << "the worker waits for its period";
  }
  // Stops and unloads the plug-in and drops the system, for another start.
  void Finish() {
    m_Host.Stop();
    EXPECT_TRUE(m_Host.Unload());
    m_Tevo.reset();
    m_Sim.Shutdown();
  }
  void TearDown() override {
    if (m_Host.Loaded()) {
      m_Host.Stop();
      EXPECT_TRUE(m_Host.Unload());
    }
    m_Tevo.reset();
    vztest::SimTest::TearDown();
  }
  // One period: the worker polls the adapter once and waits again. The
  // requests the controller took meanwhile.
  std::vector<simtevo::TevoRequest> Period() {
    m_Tevo->clear_requests();
    m_Sim.Clock().advance_ms(m_PeriodMs);
    EXPECT_TRUE(m_Sim.Clock().wait_blocked(m_Waiting));
    return m_Tevo->requests();
  }
  // Whether the period's poll read the configuration again: only the
  // adapter scan asks the controller's CSMI configuration.
  bool PeriodRescans() {
    for (const simtevo::TevoRequest& r : Period())
      if (r.code != kTevoFirmwareIoctl) return true;
    return false;
  }
  // The events of the host's next wake-ups (none after half a minute of
  // real time without any).
  std::vector<PI::CEvent> NextEvents() {
    for (int i = 0; i < 300; ++i) {
      std::vector<PI::CEvent> events = m_Host.TakeEvents();
      if (!events.empty()) return events;
      m_Host.WaitForWakeup(100);
    }
    return {};
  }

  // Periods until an event of the id reached the host (every event seen is
  // kept in m_Events); whether one did.
  bool PeriodsUntil(int eventId) {
    for (int round = 0; round < 15; ++round) {
      Period();
      m_Host.WaitForWakeup(200);
      for (PI::CEvent& e : m_Host.TakeEvents()) m_Events.push_back(e);
      for (const PI::CEvent& e : m_Events)
        if (int(e.GetEventID()) == eventId) return true;
    }
    return false;
  }
  // The ids of the objects of a kind, and of the first one named so.
  std::set<unsigned long long> IdsOf(int kind) {
    std::vector<PI::CObject> tree;
    EXPECT_EQ(m_Host.GetTopology(tree), 0);
    std::set<unsigned long long> ids;
    for (const PI::CObject& o : tree)
      if (o.m_Type == kind) ids.insert(o.m_ID);
    return ids;
  }
  unsigned long long IdOf(const std::string& name) {
    std::vector<PI::CObject> tree;
    EXPECT_EQ(m_Host.GetTopology(tree), 0);
    for (const PI::CObject& o : tree) {
      PI::CProperty property(PI::_PROPERTY_ID(30007), false);
      std::string text;
      if (m_Host.GetProperty(o.m_ID, property) == 0 && property.GetValue(text) == 0 && text == name) return o.m_ID;
    }
    return 0;
  }

  std::map<std::string, std::string> Adapters() { return tevotest::AdapterViews(m_Host); }
  // The ids of the events that reached the host in some periods.
  std::multiset<int> EventsOfPeriods(int periods) {
    std::multiset<int> ids;
    for (int round = 0; round < periods; ++round) {
      Period();
      m_Host.WaitForWakeup(200);
      for (PI::CEvent& e : m_Host.TakeEvents()) ids.insert(int(e.GetEventID()));
    }
    return ids;
  }

  vzhost::CPluginHost m_Host;
  std::shared_ptr<simtevo::TevoFamily> m_Tevo;
  std::vector<PI::CEvent> m_Events;
  int m_PeriodMs = 2000;
  size_t m_Waiting = 2;
};

TEST_F(TevoThroughHost, AnEventInjectedIntoTheControllerReachesTheHostsEventWait) {
  Start();
  // The first poll reads the scenario's own events with the configuration;
  // with no earlier configuration to compare, nothing reaches the host.
  Period();
  // A bad block on the free disk (device 2): the front passes it on at once.
  m_Tevo->raise_event(0, simtevo::tevo_event("02", 6, 129, 1));
  Period();
  std::vector<PI::CEvent> events = NextEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].GetEventID(), 10031);
  EXPECT_EQ(events[0].GetSeverity(), 3);
  EXPECT_EQ(events[0].GetID(), 0x011f000000000001ull) << "TEVO events name no channel: the adapter carries it";
  EXPECT_EQ(events[0].GetText(1), "4294967295:2");
  EXPECT_GE(m_Host.WakeupCount(), 1u);
}

TEST_F(TevoThroughHost, AContainerEventMakesTheNextPollRescanAProgressEventDoesNot) {
  Start();
  EXPECT_TRUE(PeriodRescans()) << "the first poll reads the configuration";
  struct Step {
    const char* what;
    std::vector<uint8_t> event;
    bool rescans;
  } steps[] = {
      {"a verify's end: code 0x8000", simtevo::tevo_event("20", 6, 20), false},
      {"a mirror member failed: code 32", simtevo::tevo_event("2000", 6, 200, 2), true},
      {"a verify's start: code 0x8000", simtevo::tevo_event("20", 6, 19), false},
      {"nothing new", {}, false},
      {"a disk of the mirror failed for good: code 32", simtevo::tevo_event("2001", 6, 200, 3), true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (!s.event.empty()) m_Tevo->raise_event(0, s.event);
    EXPECT_EQ(PeriodRescans(), s.rescans);
  }
}

TEST_F(TevoThroughHost, ARescanThatCouldNotReadTheControllersIsMadeAgainAtTheNextPoll) {
  Start();
  EXPECT_TRUE(PeriodRescans()) << "the first poll reads the configuration";
  // A mirror member failed: the poll that reads it rescans, but the rescan's
  // walk of /proc fails once.
  m_Tevo->raise_event(0, simtevo::tevo_event("2000", 6, 200, 2));
  ASSERT_TRUE(hwio::inject_fault("opendir", 0, EIO, false));
  EXPECT_FALSE(PeriodRescans()) << "the rescan found no controller to ask";
  hwio::clear_faults();
  EXPECT_TRUE(PeriodRescans()) << "the next poll rescans, not the fifth";
  EXPECT_FALSE(PeriodRescans());
}

TEST_F(TevoThroughHost, TwoFetchesTenSecondsApartRunOneLightsPass) {
  Start(10);
  // Every poll fetches the events once; the housekeeping after a fetch
  // writes the SAF-TE enclosure's slot lights (WRITE BUFFER, slot status)
  // at most once in 15 seconds.
  auto lightsPasses = [](const std::vector<simtevo::TevoRequest>& requests) {
    size_t n = 0;
    for (const simtevo::TevoRequest& r : requests)
      if (!r.cdb.empty() && r.cdb[0] == 0x3B && !r.data_out.empty() && r.data_out[0] == 0x10) ++n;
    return n;
  };
  // The first poll also sets the drives' defaults, which stop any
  // identification and so rewrite the lights.
  EXPECT_GE(lightsPasses(Period()), 1u);
  EXPECT_EQ(lightsPasses(Period()), 0u) << "10 s after the first";
  EXPECT_EQ(lightsPasses(Period()), 1u) << "20 s after the first";
  EXPECT_EQ(lightsPasses(Period()), 0u) << "10 s after that";
}

// Deleting a logical drive leaves its member disks where they were, free:
// the scenario's mirror, then a mirror made from the host on the disks it
// gave back. The host hears of each deletion and of no disk gone.
TEST_F(TevoThroughHost, ADeletedLogicalDriveLeavesItsDisksBehind) {
  constexpr int kDeleted = 10081, kCreated = 10080, kDiskGone = 10033;
  Start();
  Period();
  const std::set<unsigned long long> disks = IdsOf(PI::OBJ_PHYSICAL_DISK);
  ASSERT_EQ(disks.size(), 4u);
  const unsigned long long adapter = IdOf("ZENDRIX TEVO RAID Model 02 (0)");
  const unsigned long long first = IdOf("TVSIM SIM DISK (0:0)"), second = IdOf("TVSIM SIM DISK (1:1)");
  ASSERT_NE(adapter, 0u);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  PI::COperation remove{PI::_OPERATION_ID(50050)};
  ASSERT_EQ(m_Host.ExecuteOperation(IdOf("Mirror"), remove), 0);
  ASSERT_TRUE(PeriodsUntil(kDeleted));
  EXPECT_EQ(IdsOf(PI::OBJ_PHYSICAL_DISK), disks);
  EXPECT_TRUE(IdsOf(PI::OBJ_LOGICAL_DRIVE).empty());

  PI::COperation create{PI::_OPERATION_ID(50000)};
  PI::CLogicalDrive mirror;
  mirror.SetLevel(40009);
  mirror.SetStripeSize(40052);
  mirror.SetSize(0);
  PI::CContainer span;
  span.AddDrive(PI::CDrive(first, 0, 0));
  span.AddDrive(PI::CDrive(second, 0, 0));
  mirror.AddContainer(span);
  create.AddLogicalDrive(mirror);
  ASSERT_EQ(m_Host.ExecuteOperation(adapter, create), 0);
  ASSERT_TRUE(PeriodsUntil(kCreated));
  const std::set<unsigned long long> made = IdsOf(PI::OBJ_LOGICAL_DRIVE);
  ASSERT_EQ(made.size(), 1u);
  m_Events.clear();
  PI::COperation again{PI::_OPERATION_ID(50050)};
  ASSERT_EQ(m_Host.ExecuteOperation(*made.begin(), again), 0);
  ASSERT_TRUE(PeriodsUntil(kDeleted));
  EXPECT_EQ(IdsOf(PI::OBJ_PHYSICAL_DISK), disks);
  EXPECT_TRUE(IdsOf(PI::OBJ_LOGICAL_DRIVE).empty());
  for (const PI::CEvent& e : m_Events) EXPECT_NE(int(e.GetEventID()), kDiskGone) << e.GetID();
}

constexpr int kAdapterAdded = 10020, kLogicalDriveDeleted = 10081;

// Two controllers, one dead from the start: the start succeeds and shows the
// other exactly as without the fault; the dead one is left out until it
// answers, and then arrives with its event, whole.
TEST_F(TevoThroughHost, AControllerDeadFromTheStartHidesNothingOfTheOtherAndArrivesWhenItAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartWith(TwoControllers()));
  Period();
  std::map<std::string, std::string> good = Adapters();
  ASSERT_EQ(good.size(), 2u);
  Finish();
  const std::string buses[2] = {good.begin()->first, std::next(good.begin())->first};
  for (int dead : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(dead) + " dead from the start");
    ASSERT_NO_FATAL_FAILURE(StartWith(DeadFromTheStart(TwoControllers(), dead)));
    const std::string& healthy = buses[1 - dead];
    std::map<std::string, std::string> now = Adapters();
    EXPECT_EQ(now.count(buses[dead]), 0u);
    EXPECT_EQ(now[healthy], good[healthy]);
    Period();
    EXPECT_EQ(Adapters()[healthy], good[healthy]);
    m_Tevo->clear_faults();
    m_Events.clear();
    EXPECT_TRUE(PeriodsUntil(kAdapterAdded));
    EXPECT_EQ(Adapters(), good);
    Finish();
  }
}

// Two controllers, one dying after a good read: both keep showing what they
// showed, the dead one its last known tree, and no event tells of a change.
TEST_F(TevoThroughHost, AControllerDyingAfterAGoodReadKeepsItsLastTreeAndTheOtherIsUntouched) {
  ASSERT_NO_FATAL_FAILURE(StartWith(TwoControllers()));
  Period();
  const std::map<std::string, std::string> good = Adapters();
  ASSERT_EQ(good.size(), 2u);
  for (int dying : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(dying) + " dying");
    m_Tevo->add_fault(simtevo::tevo_dead_controller(dying, EIO));
    const std::multiset<int> events = EventsOfPeriods(7);
    EXPECT_TRUE(events.empty()) << *events.begin();
    EXPECT_EQ(Adapters(), good);
    m_Tevo->clear_faults();
    EXPECT_TRUE(EventsOfPeriods(6).empty());
    EXPECT_EQ(Adapters(), good);
  }
}

// A logical drive deleted from the host leaves the tree, with its event, even
// when the rescan after the deletion cannot read the controller; the rest of
// the controller's tree stays as it was.
TEST_F(TevoThroughHost, ADeletedLogicalDriveLeavesTheTreeWhenTheRescanCannotReadTheController) {
  Start();
  Period();
  const std::set<unsigned long long> disks = IdsOf(PI::OBJ_PHYSICAL_DISK);
  PI::COperation remove{PI::_OPERATION_ID(50050)};
  ASSERT_EQ(m_Host.ExecuteOperation(IdOf("Mirror"), remove), 0);
  m_Tevo->add_fault(simtevo::tevo_dead_controller(0, EIO));
  EXPECT_TRUE(PeriodsUntil(kLogicalDriveDeleted));
  EXPECT_TRUE(IdsOf(PI::OBJ_LOGICAL_DRIVE).empty());
  EXPECT_EQ(IdsOf(PI::OBJ_PHYSICAL_DISK), disks);
  m_Tevo->clear_faults();
}

// Two healthy controllers; the second's enclosure is taken away at 4 s. It
// leaves the tree at the poll after, with the event of a device gone naming
// it, and the first controller's tree stays as it was.
TEST_F(TevoThroughHost, AnEnclosureTakenAwayLeavesTheTreeWithItsEventAtTheNextPoll) {
  constexpr int kDeviceGone = 10033;
  json scenario = TwoControllers();
  scenario["families"]["tevo"]["actions"] = {
      {{"at_ms", 4000}, {"do", "detach_disk"}, {"controller", 1}, {"path", "0104"}}};
  ASSERT_NO_FATAL_FAILURE(StartWith(scenario));
  Period();
  const std::set<unsigned long long> before = IdsOf(PI::OBJ_ENCLOSURE);
  ASSERT_EQ(before.size(), 2u);
  const std::map<std::string, std::string> adapters = Adapters();
  ASSERT_EQ(adapters.size(), 2u);
  // The periods ending at 4 s (the detach) and 6 s (the poll after it).
  for (int round = 0; round < 2; ++round) {
    Period();
    m_Host.WaitForWakeup(200);
    for (PI::CEvent& e : m_Host.TakeEvents()) m_Events.push_back(e);
  }
  const std::set<unsigned long long> after = IdsOf(PI::OBJ_ENCLOSURE);
  ASSERT_EQ(after.size(), 1u);
  const unsigned long long gone = *before.begin() == *after.begin() ? *before.rbegin() : *before.begin();
  ASSERT_EQ(m_Events.size(), 1u);
  EXPECT_EQ(int(m_Events[0].GetEventID()), kDeviceGone);
  EXPECT_EQ(m_Events[0].GetID(), gone);
  EXPECT_EQ(Adapters().begin()->second, adapters.begin()->second) << "the first controller's tree";
}

// Optional parts the controller does not have: the start succeeds and shows
// the adapter with what it has.
TEST_F(TevoThroughHost, AControllerWithoutAnOptionalPartIsShownWithWhatItHas) {
  struct Case {
    const char* what;
    void (*remove)(json& controller);
    size_t disks, logicalDrives, enclosures;
  } cases[] = {
      {"no enclosure",
       [](json& c) {
         json devices = json::array(), disks = json::array();
         for (const json& d : c["firmware"]["devices"])
           if (d.value("type", 0) != 3) devices.push_back(d);
         for (const json& d : c["disks"])
           if (d.value("type", 0) != 3) disks.push_back(d);
         c["firmware"]["devices"] = devices;
         c["disks"] = disks;
       },
       4, 1, 0},
      {"no logical drive", [](json& c) { c["firmware"]["logical_drives"] = json::array(); }, 4, 0, 1},
      {"no hot spare",
       [](json& c) {
         json devices = json::array();
         for (const json& d : c["firmware"]["devices"])
           if (d.value("unit", 0) != 7) devices.push_back(d);
         c["firmware"]["devices"] = devices;
       },
       3, 1, 1},
      {"no device at all",
       [](json& c) {
         c["firmware"]["devices"] = json::array();
         c["firmware"]["logical_drives"] = json::array();
         c["disks"] = json::array();
       },
       0, 0, 0},
      {"no events", [](json& c) { c["events"] = json::array(); }, 4, 1, 1},
      {"no SAS phys", [](json& c) { c["phy_count"] = 0; }, 4, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json scenario = Scenario();
    c.remove(scenario["families"]["tevo"]["controllers"][0]);
    ASSERT_NO_FATAL_FAILURE(StartWith(scenario));
    EXPECT_EQ(m_Host.Adapters().size(), 1u);
    EXPECT_EQ(Adapters().size(), 1u);
    Period();
    EXPECT_EQ(Adapters().size(), 1u);
    EXPECT_EQ(IdsOf(PI::OBJ_PHYSICAL_DISK).size(), c.disks);
    EXPECT_EQ(IdsOf(PI::OBJ_LOGICAL_DRIVE).size(), c.logicalDrives);
    EXPECT_EQ(IdsOf(PI::OBJ_ENCLOSURE).size(), c.enclosures);
    Finish();
  }
}

}  // namespace
