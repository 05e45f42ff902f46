// The plug-in's worker and event-poll thread as the host sees them: driver
// events reach the host through SIGIO without the clock moving, each driver
// event becomes the host event of its type pinned to the object it is about,
// dropped types change nothing, events wait in the ring while a host request
// holds the data lock, and the automatic consistency check starts, retries
// and records its completion; with two controllers, each array's events,
// task progress and last check stay its own.
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "qt7host_fixture.h"

using namespace qt7host;

namespace {

class Qt7Worker : public Qt7Host {
 protected:
  // Started with the default controller; the topology's names by id.
  // No disk has failed at the start, so the driver's log holds only what a
  // test raises.
  static json Healthy() {
    json section = DefaultSection();
    for (json& d : section["controllers"][0]["disks"]) d.erase("failed");
    return section;
  }
  // The healthy controller and a second one with a mirror of its own,
  // "Vault", in the driver's first array place of the second controller
  // (array 4), and its own PCI device.
  static json TwoControllers() {
    json section = Healthy();
    json disks = json::array();
    for (int channel = 0; channel < 4; ++channel)
      disks.push_back({{"channel", channel},
                       {"position", 0},
                       {"model", "VZSIM AT250X"},
                       {"serial", "VT7X010" + std::to_string(channel + 1)},
                       {"sectors", 488397168}});
    section["controllers"].push_back(
        {{"irq", 10},
         {"slot", 5},
         {"disks", disks},
         {"arrays", json::array({{{"index", 4}, {"name", "Vault"}, {"mode", "mirroring"}, {"disks", {0, 2}}}})}});
    return section;
  }
  static json SecondPci() {
    return json::array(
        {{{"bus", 3}, {"dev", 5}, {"fn", 0}, {"vendor", "0x105a"}, {"device", "0x3319"}, {"class", "0x010400"}}});
  }
  void StartDefault(const json& files = json::object()) {
    ASSERT_TRUE(Boot(Healthy(), files));
    ASSERT_EQ(0, m_Host.Start());
    m_Sim.Clock().drive_from_this_thread();
    ListensForSignals();
    Names();
  }
  void Names() {
    m_Names.clear();
    for (const PI::CObject& o : Topology()) {
      PI::CProperty p(PI::_PROPERTY_ID(30007), false);
      std::string name;
      if (m_Host.GetProperty(o.m_ID, p) == 0) p.GetValue(name);
      m_Names[name] = o.m_ID;
    }
  }
  // The events the next wake-ups bring (none after half a minute of real
  // time without any).
  std::vector<PI::CEvent> NextEvents() {
    for (int i = 0; i < 300; ++i) {
      std::vector<PI::CEvent> events = m_Host.TakeEvents();
      if (!events.empty()) return events;
      m_Host.WaitForWakeup(100);
    }
    return {};
  }
  // The same while host requests may hold the data lock: a skipped cycle
  // leaves the events in the ring for the next period, so time moves on.
  std::vector<PI::CEvent> NextEventsOverPeriods() {
    for (int i = 0; i < 300; ++i) {
      std::vector<PI::CEvent> events = m_Host.TakeEvents();
      if (!events.empty()) return events;
      if (!m_Host.WaitForWakeup(100)) m_Sim.Clock().advance_ms(2000);
    }
    return {};
  }
  int Block(int disk) { return m_Fam->model().block_of(disk); }
  // One worker period: the worker runs its cycle and waits again.
  void Period() {
    m_Sim.Clock().advance_ms(2000);
    WorkerWaits();
  }
  unsigned PluginCounter() {
    for (const PI::CObject& o : Topology())
      if (o.m_Type == 19003) return o.m_ChangeCounter;
    return 0;
  }

  std::map<std::string, unsigned long long> m_Names;
};

struct Conversion {
  const char* name;
  uint32_t code;
  std::vector<int> params;  // -1 - d: the block index of disk d
  int event;
  int severity;
  const char* source;  // the object's name as the event carries it
  const char* object;  // its name among the objects (its 30007)
  std::vector<std::string> texts;
};

}  // namespace

TEST_F(Qt7Worker, ASignalBringsTheEventWithoutTheClockMoving) {
  StartDefault();
  const int64_t before = m_Sim.Clock().now_ms();
  m_Fam->raise_event(0x202, {1}, 2);  // the parity array is critical
  const std::vector<PI::CEvent> events = NextEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10078, events[0].m_EventID);
  EXPECT_EQ(m_Names.at("Store"), events[0].m_ObjectID);
  EXPECT_EQ(before, m_Sim.Clock().now_ms());
}

TEST_F(Qt7Worker, DriverEventsBecomeHostEventsPinnedToTheirObjects) {
  StartDefault();
  const std::vector<Conversion> table = {
      {"disk offline", 0x100, {-1 - 2}, 10022, 3, "VZSIM AT160S (2)", "VZSIM AT160S (2)", {}},
      {"disk attached", 0x101, {-1 - 2}, 10032, 2, "VZSIM AT160S (2)", "VZSIM AT160S (2)", {}},
      {"media error", 0x102, {-1 - 4}, 10043, 4, "VZSIM AT080P (4)", "VZSIM AT080P (4)", {}},
      // Channel 3's second device: the slave, disk 5.
      {"SMART", 0x103, {-1 - 5}, 10045, 4, "VZSIM AT080P (5)", "VZSIM AT080P (5)", {}},
      {"retry", 0x104, {0, -1 - 0}, 10040, 3, "VZSIM AT160S (0)", "VZSIM AT160S (0)", {}},
      {"ECC", 0x105, {0, -1 - 7}, 10041, 4, "VZSIM AT080P (7)", "VZSIM AT080P (7)", {}},
      {"array media error",
       0x200,
       {1, -1 - 4, 0x1234, 0, 0x25, 0x51},
       10512,
       4,
       "Store (1)",
       "Store",
       {"Kestrun OstvaneA (0)", "(1)", "(4)", "(LBA=0x1234, Command=0x25, Status=0x51)"}},
      {"array offline", 0x201, {1}, 10079, 4, "Store (1)", "Store", {"Kestrun OstvaneA (0)", "(1)"}},
      {"array critical", 0x202, {0}, 10078, 4, "Boot (0)", "Boot", {}},
      {"check started", 0x220, {0}, 10060, 2, "Boot (0)", "Boot", {}},
      {"check aborted", 0x221, {0, 40}, 10063, 2, "Boot (0)", "Boot", {}},
      {"check completed", 0x224, {0}, 10061, 2, "Boot (0)", "Boot", {}},
      {"comparison error", 0x226, {0, 0xabc}, 10084, 4, "Boot (0)", "Boot", {"Kestrun OstvaneA (0)", "(0)", "0xabc"}},
  };
  for (const Conversion& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> params;
    for (int p : c.params) params.push_back(uint32_t(p < 0 ? Block(-1 - p) : p));
    m_Fam->raise_event(c.code, params, 2);
    const std::vector<PI::CEvent> events = NextEvents();
    ASSERT_EQ(1u, events.size());
    const PI::CEvent& e = events[0];
    EXPECT_EQ(c.event, e.m_EventID);
    EXPECT_EQ(c.severity, e.m_Severity);
    EXPECT_EQ(c.source, e.m_Source);
    EXPECT_EQ(m_Names.at(c.object), e.m_ObjectID);
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(c.texts[i], e.m_Texts[i]) << "text " << i;
  }
  // The completed check was recorded for its adapter and array.
  EXPECT_NE(std::string::npos, IniText().find("LastCheck=")) << IniText();
}

TEST_F(Qt7Worker, DroppedTypesCauseNoEventAndNoRescan) {
  StartDefault();
  Period();
  const unsigned counter = PluginCounter();
  m_Fam->raise_event(0x106, {uint32_t(Block(2))}, 2);  // a time-out: dropped
  m_Fam->raise_event(0x300, {0, 0, 70}, 2);            // a temperature: dropped
  Period();
  EXPECT_TRUE(m_Host.TakeEvents().empty());
  EXPECT_EQ(counter, PluginCounter());
  // A kept type rescans: the plugin object counts it.
  m_Fam->raise_event(0x202, {0}, 2);
  ASSERT_EQ(1u, NextEvents().size());
  EXPECT_LT(counter, PluginCounter());
}

TEST_F(Qt7Worker, TwoEventsInTheSecondOfTheLastOneAreBothDelivered) {
  StartDefault();
  m_Fam->raise_event(0x202, {0}, 2);
  ASSERT_EQ(1u, NextEvents().size());
  // Same second: the clock has not moved.
  m_Fam->raise_event(0x220, {0}, 2);
  m_Fam->raise_event(0x221, {0, 10}, 2);
  std::vector<PI::CEvent> events = NextEvents();
  if (events.size() < 2) {
    const std::vector<PI::CEvent> more = NextEvents();
    events.insert(events.end(), more.begin(), more.end());
  }
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(10060, events[0].m_EventID);
  EXPECT_EQ(10063, events[1].m_EventID);
}

TEST_F(Qt7Worker, AutomaticCheckStartsRetriesAndRecordsItsEnd) {
  // The check's start is refused once, then taken.
  json section = Healthy();
  ASSERT_TRUE(Boot(section, {{kIni, "[Adapter.0]\nAutoCheck=Enabled\nCheckInterval=24\n"}},
                   json::array({{{"node", "/dev/hw3xx"}, {"code", "0x4008"}, {"kind", "fail"}, {"errno", "EIO"}}})));
  ASSERT_EQ(0, m_Host.Start());
  m_Sim.Clock().drive_from_this_thread();
  ListensForSignals();
  // The first cycle's start is refused, a later one's is taken.
  for (int i = 0; i < 20 && m_Fam->model().array(0).task != simqt7::kCheck; ++i) Period();
  EXPECT_EQ(simqt7::kCheck, m_Fam->model().array(0).task);
  size_t starts = 0;
  for (const auto& r : m_Sim.System().ioctl_log()) starts += r.code == 0x4008;
  EXPECT_EQ(2u, starts);
  // The check runs to its end (600 ms a per cent); its completion is recorded.
  for (int i = 0; i < 40 && m_Fam->model().array(0).task != simqt7::kIdle; ++i) Period();
  bool completed = false;
  for (int i = 0; i < 10 && !completed; ++i) {
    const std::vector<PI::CEvent> events = NextEventsOverPeriods();
    if (events.empty()) break;
    for (const PI::CEvent& e : events) completed = completed || e.m_EventID == 10061;
  }
  EXPECT_TRUE(completed);
  EXPECT_NE(std::string::npos, IniText().find("[Adapter.0.Array.0]")) << IniText();
  EXPECT_NE(std::string::npos, IniText().find("LastCheck=")) << IniText();
}

// Host requests from several threads while driver events arrive: every
// event reaches the host once (the sanitizer runs check the locking).
TEST_F(Qt7Worker, HostRequestsFromSeveralThreadsWhileSignalsArrive) {
  StartDefault();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::vector<PI::CObject> objects;
        m_Host.GetTopology(objects);
        for (const PI::CObject& o : objects) {
          std::vector<PI::CProperty> list;
          m_Host.GetProperties(o.m_ID, list);
          PI::CProperty name(PI::_PROPERTY_ID(30007), false);
          m_Host.GetProperty(o.m_ID, name);
        }
      }
    });
  size_t delivered = 0;
  for (int i = 0; i < 10; ++i) {
    m_Fam->raise_event(0x202, {uint32_t(i % 2)}, 2);
    delivered += NextEventsOverPeriods().size();
  }
  while (delivered < 10) {
    const size_t more = NextEventsOverPeriods().size();
    if (more == 0) break;
    delivered += more;
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(10u, delivered);
}

// Two controllers whose mirrors (array 0 and array 4, the first place of
// each) have their checks and rebuilds paused and resumed in turn: each
// driver event is told of its own mirror, and each mirror shows the per cent
// of its own task, paused or running, whatever the other's did.
TEST_F(Qt7Worker, PausedTasksOfTwoControllersKeepTheirOwnProgress) {
  json section = TwoControllers();
  section["ms_per_percent"] = 0;  // a task stays where the test puts it
  ASSERT_TRUE(Boot(section, json::object(), json::array(), SecondPci()));
  ASSERT_EQ(0, m_Host.Start());
  m_Sim.Clock().drive_from_this_thread();
  ListensForSignals();
  Names();
  ASSERT_EQ(2u, OfKind(19007).size());
  const std::map<int, std::string> mirrors = {{0, "Boot"}, {4, "Vault"}};
  // A member of each mirror, as the rebuild events name it.
  const std::map<int, int> member = {{0, 2}, {4, 10}};

  struct Kind {
    const char* name;
    int paused, running;     // the driver's task status
    uint32_t pause, resume;  // its events
    int pausedEvent, resumedEvent;
    int property, pausedActivity, runningActivity;
  };
  const Kind kinds[] = {
      {"check", 7, simqt7::kCheck, 0x222, 0x223, 10064, 10060, 30133, 40153, 40104},
      {"rebuild", 5, simqt7::kRebuild, 0x213, 0x214, 10059, 10055, 30136, 40154, 40096},
  };
  struct Step {
    int array;
    bool pause;
    int percent;
  };
  const Step steps[] = {{0, true, 70}, {4, true, 40}, {4, false, 40}, {4, true, 55}, {0, false, 70}, {0, true, 85}};
  for (const Kind& k : kinds) {
    std::map<int, Step> now;  // by array: its task as the last step left it
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << k.name << (step.pause ? " paused on array " : " resumed on array ")
                                      << step.array << " at " << step.percent);
      m_Fam->model().set_task(step.array, step.pause ? k.paused : k.running, step.percent);
      now[step.array] = step;
      const uint32_t code = step.pause ? k.pause : k.resume;
      std::vector<uint32_t> params = {uint32_t(step.array)};
      if (k.pause == 0x213) params.push_back(uint32_t(Block(member.at(step.array))));
      params.push_back(uint32_t(step.percent));
      m_Fam->raise_event(code, params, 0);
      const std::vector<PI::CEvent> events = NextEvents();
      ASSERT_EQ(1u, events.size());
      EXPECT_EQ(step.pause ? k.pausedEvent : k.resumedEvent, events[0].m_EventID);
      EXPECT_EQ(m_Names.at(mirrors.at(step.array)), events[0].m_ObjectID);
      for (const auto& [array, task] : now) {
        const unsigned long long drive = m_Names.at(mirrors.at(array));
        const int activity = task.pause ? k.pausedActivity : k.runningActivity;
        for (int i = 0; i < 10 && Choice(drive, 30054) != activity; ++i) Period();
        ASSERT_EQ(activity, Choice(drive, 30054)) << mirrors.at(array);
        int progress = -1;
        Property(drive, k.property).GetValue(progress);
        EXPECT_EQ(task.percent, progress) << mirrors.at(array);
      }
    }
    for (const auto& m : mirrors) m_Fam->model().set_task(m.first, simqt7::kIdle, 0);
  }
}

// Both controllers check their mirrors automatically, once a day: each
// mirror's check starts and ends once, its events are told of it, and its
// end is kept where the next scan reads it, so the check does not start
// again.
TEST_F(Qt7Worker, AutomaticChecksOfTwoControllersRunOncePerInterval) {
  json section = TwoControllers();
  section["ms_per_percent"] = 20;  // a check of two seconds
  const std::string ini =
      "[Adapter.0]\nAutoCheck=Enabled\nCheckInterval=24\n[Adapter.1]\nAutoCheck=Enabled\nCheckInterval=24\n";
  ASSERT_TRUE(Boot(section, {{kIni, ini}}, json::array(), SecondPci()));
  ASSERT_EQ(0, m_Host.Start());
  m_Sim.Clock().drive_from_this_thread();
  ListensForSignals();
  Names();
  std::map<unsigned long long, std::string> named;
  for (const auto& [name, id] : m_Names) named[id] = name;
  std::map<std::string, int> started, completed;
  auto collect = [&] {
    m_Host.WaitForWakeup(50);
    for (const PI::CEvent& e : m_Host.TakeEvents()) {
      if (e.m_EventID == 10060) ++started[named[e.m_ObjectID]];
      if (e.m_EventID == 10061) ++completed[named[e.m_ObjectID]];
    }
  };
  for (int i = 0; i < 60 && (completed["Boot"] == 0 || completed["Vault"] == 0); ++i) {
    Period();
    collect();
  }
  // Ten periods more: twenty seconds of a day's interval.
  for (int i = 0; i < 10; ++i) {
    Period();
    collect();
  }
  const std::map<std::string, int> once = {{"Boot", 1}, {"Vault", 1}};
  EXPECT_EQ(once, started);
  EXPECT_EQ(once, completed);
}
