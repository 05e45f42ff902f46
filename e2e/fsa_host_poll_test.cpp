// The FSA plug-in under the stand-in host's own library, in stepped time:
// libpiZdxVEX loads libZendrixRivlibFSA over the two-controller scenario's
// simulated controllers, its worker polls them as the test lets time pass,
// and the host collects what the worker wakes it for.
//
// The test thread drives the clock and only ever waits on it: host commands
// run on a thread of their own, so that every thread of the plug-in and the
// library (whose locks and event channels poll with short sleeps) sleeps in
// step with the others, and time moves only once all of them wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/fsa.h"
#include "vzhost/PluginHost.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

class FsaThroughHost : public vztest::SimTest {
 protected:
  // Boots the two-controller scenario, or the one named (changed by edit,
  // when given), loads the plug-in and starts it (commands 1 and 2, then the
  // worker); beforeWorker, when given, runs between the two commands.
  void Start(const std::function<void(json&)>& edit = nullptr, const std::string& file = "fsa-two.json",
             const std::function<void()>& beforeWorker = nullptr) {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/" + file);
    m_Scenario = json::parse(in);
    json& scenario = m_Scenario;
    scenario["files"]["/opt/vzhost/bin/piZdxVEX.ini"] =
        "LegacyPlugin=ZendrixRivlibFSA\nPollInterval=" + std::to_string(kPeriodMs / 1000) + "\n";
    if (edit) edit(scenario);
    unsetenv("VZ_PI_CONFIG_DIR");
    ASSERT_TRUE(m_Sim.Boot(scenario));
    m_Sim.Clock().drive_from_this_thread();
    m_Fsa = m_Sim.Family<simfsa::FsaModel>("fsa");
    ASSERT_NE(m_Fsa, nullptr);
    std::string error;
    ASSERT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiZdxVEX.so", error)) << error;
    // The worker's wake-up fetches its events at once, in its own round
    // (no collector thread of the host's, which would run outside the clock).
    m_Host.SetFetchInCallback(true);
    int initialized = -1, started = -1;
    Command([&] {
      std::vector<PI::CAdapterID> adapters;
      initialized = m_Host.Initialize(adapters);
      for (size_t i = 0; i < adapters.size(); ++i) adapters[i].m_HostNumber = int(i);
      if (initialized == 0 && beforeWorker) beforeWorker();
      if (initialized == 0) started = m_Host.SetAdapterIDs(adapters);
    });
    ASSERT_EQ(initialized, 0);
    ASSERT_EQ(started, 0);
  }
  void TearDown() override {
    if (m_Host.Loaded()) {
      Command([&] { m_Host.DeInitialize(); });
      EXPECT_TRUE(m_Host.Unload());
    }
    m_Fsa.reset();
    vztest::SimTest::TearDown();
  }
  // Runs a host command on a thread of its own while time moves as the
  // plug-in's threads need it to.
  void Command(const std::function<void()>& command) { m_Sim.OnClockedThread(command); }
  // Runs a host command on a thread of its own while time stands still: the
  // test's thread, which alone moves time, only waits for it to end. A
  // command that needs time to pass (it waits for a thread that sleeps on
  // the clock, or for a request's time-out) cannot end meanwhile: false then,
  // once the real-time limit (there only so that such a command does not
  // hang the test) has passed, and the command is let end as time moves.
  bool CommandInStillTime(const std::function<void()>& command) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread thread([&] {
      command();
      done.set_value();
    });
    const bool still = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    while (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) Pass(kPeriodMs);
    thread.join();
    return still;
  }
  // Lets ms of simulated time pass, each step taken once every thread waits.
  void Pass(int64_t ms) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(mu);
    const int64_t until = m_Sim.Clock().steady_ms() + ms;
    while (m_Sim.Clock().steady_ms() < until) m_Sim.Clock().wait_until(cv, lk, until);
  }
  // The events the host collected so far after the worker's wake-ups.
  void Collect() {
    for (PI::CEvent& e : m_Host.TakeEvents()) m_Events.push_back(e);
  }
  // Position of the first collected event with the id on the object; -1 when none.
  int IndexOf(int eventId, unsigned long long object) const {
    for (size_t i = 0; i < m_Events.size(); ++i)
      if (int(m_Events[i].GetEventID()) == eventId && m_Events[i].GetID() == object) return int(i);
    return -1;
  }
  // Worker rounds until an event of the id on the object reached the host
  // (a minute of simulated time at most: every fifth poll rereads the
  // configuration); the event. rounds, when given, receives the rounds it took.
  std::optional<PI::CEvent> RoundsUntil(int eventId, unsigned long long object, int* rounds = nullptr) {
    for (int round = 0; round < 30; ++round) {
      Collect();
      const int at = IndexOf(eventId, object);
      if (rounds) *rounds = round;
      if (at >= 0) return m_Events[size_t(at)];
      Pass(kPeriodMs);
    }
    return std::nullopt;
  }
  // How many collected events carry the id, on whatever object.
  size_t CountOf(int eventId) const {
    size_t n = 0;
    for (const PI::CEvent& e : m_Events) n += int(e.GetEventID()) == eventId;
    return n;
  }
  std::vector<PI::CObject> Topology() {
    std::vector<PI::CObject> objects;
    int rc = -1;
    Command([&] { rc = m_Host.GetTopology(objects); });
    EXPECT_EQ(rc, 0);
    return objects;
  }
  // The id of the first object of the tree with the name (property 30007);
  // 0 when none.
  unsigned long long IdOf(const std::string& name) {
    for (const PI::CObject& o : Topology()) {
      PI::CProperty property(PI::_PROPERTY_ID(30007), false);
      std::string text;
      int rc = -1;
      Command([&] { rc = m_Host.GetProperty(o.m_ID, property); });
      if (rc == 0 && property.GetValue(text) == 0 && text == name) return o.m_ID;
    }
    return 0;
  }
  // The ids of the object and of everything below it in the tree.
  static std::set<unsigned long long> Subtree(const std::vector<PI::CObject>& objects, unsigned long long root) {
    std::set<unsigned long long> ids{root};
    for (bool grew = true; grew;) {
      grew = false;
      for (const PI::CObject& o : objects)
        for (unsigned long long parent : o.m_Parents)
          if (ids.count(parent) && ids.insert(o.m_ID).second) grew = true;
    }
    return ids;
  }
  static std::set<unsigned long long> LogicalDrives(const std::vector<PI::CObject>& objects) {
    std::set<unsigned long long> ids;
    for (const PI::CObject& o : objects)
      if (o.m_Type == PI::OBJ_LOGICAL_DRIVE) ids.insert(o.m_ID);
    return ids;
  }
  // The creation (50000) of a RAID 0 over the whole of one drive.
  static PI::COperation Raid0On(unsigned long long drive) {
    PI::COperation create{PI::_OPERATION_ID(50000)};
    PI::CLogicalDrive raid0;
    raid0.SetLevel(40007);
    raid0.SetStripeSize(40053);
    raid0.SetSize(0);
    PI::CContainer span;
    span.AddDrive(PI::CDrive(drive, 0, 0));
    raid0.AddContainer(span);
    create.AddLogicalDrive(raid0);
    return create;
  }
  // The controller's tasks on the object that still run.
  size_t RunningTasks(unsigned adapter, uint32_t object) {
    size_t n = 0;
    for (const simfsa::Task& t : m_Fsa->adapter(adapter).tasks.list) n += t.object == object && t.status == 102;
    return n;
  }

  // The first logical drive of the host's tree that offers the check, and
  // that operation; 0 when none. Called on a command's thread.
  std::pair<unsigned long long, PI::COperation> CheckableDrive() {
    std::vector<PI::CObject> topology;
    m_Host.GetTopology(topology);
    for (const PI::CObject& o : topology) {
      if (o.m_Type != PI::OBJ_LOGICAL_DRIVE) continue;
      std::vector<PI::COperation> ops;
      m_Host.GetOperations(o.m_ID, ops);
      for (const PI::COperation& op : ops)
        if (int(op.GetID()) == kCheck) return {o.m_ID, op};
    }
    return {0, PI::COperation()};
  }
  // Worker rounds until the end of the check on the drive is reported (the
  // scrub the controller was asked for, and runs, takes 100 s): its start
  // reached the host while the scrub ran, its end after the scrub ended, in
  // that order, and both on the drive.
  void ExpectStartedThenEnded(unsigned long long drive) {
    // The scrub's container command (61) in the request log, and the task
    // it started on the controller.
    unsigned adapter = 0;
    uint32_t container = 0xFFFFFFFF;
    for (const simfsa::FibRecord& r : m_Fsa->fib_log())
      if (r.command == 500 && r.vm == 2 && r.subcommand == 61) {
        adapter = r.adapter;
        container = r.params[0];
      }
    ASSERT_NE(container, 0xFFFFFFFFu) << "the controller was asked to scrub";
    ASSERT_EQ(RunningTasks(adapter, container), 1u);

    int started = -1, ended = -1;
    bool runningWhenStarted = false, endedWhenReported = false;
    for (int round = 0; round < 120 && ended < 0; ++round) {
      Pass(kPeriodMs);
      Collect();
      if (started < 0) {
        started = IndexOf(kStarted, drive);
        runningWhenStarted = started >= 0 && RunningTasks(adapter, container) == 1;
      }
      ended = IndexOf(kEnded, drive);
      endedWhenReported = ended >= 0 && RunningTasks(adapter, container) == 0;
    }
    ASSERT_GE(started, 0) << "the start of the check reached the host";
    ASSERT_GT(ended, started) << "its end reached the host after its start";
    EXPECT_TRUE(runningWhenStarted);
    EXPECT_TRUE(endedWhenReported);
    for (const PI::CEvent& e : m_Events)
      if (int(e.GetEventID()) == kStarted || int(e.GetEventID()) == kEnded) EXPECT_EQ(e.GetID(), drive);
  }

  static constexpr int kPeriodMs = 2000;
  static constexpr int kCheck = 50076;    // the check of the default check mode
  static constexpr int kStarted = 10406;  // the host's event for the plug-in's 10683
  static constexpr int kEnded = 10407;    // and for its 10684
  static constexpr int kCreated = 10080;  // for its 10600, on the controller
  static constexpr int kDeleted = 10081;  // for its 10601, on the drive
  static constexpr int kGone = 10019;     // for its 10000, on the controller
  vzhost::CPluginHost m_Host;
  json m_Scenario;
  std::shared_ptr<simfsa::FsaModel> m_Fsa;
  std::vector<PI::CEvent> m_Events;
};

// A consistency check of a logical drive from the host: the operation
// answers 0 and the controller gets the scrub's container command; while
// the scrub runs a worker round reports it started on that drive (the
// host's mapping of 10683), and once the simulated clock has ended it, a
// later round reports its end (the mapping of 10684), in that order.
TEST_F(FsaThroughHost, AConsistencyCheckIsReportedStartedThenEnded) {
  Start();
  Pass(3 * kPeriodMs);  // the first rounds: the scenario's own events
  unsigned long long drive = 0;
  PI::COperation check;
  Command([&] { std::tie(drive, check) = CheckableDrive(); });
  ASSERT_NE(drive, 0u) << "a logical drive offers the check";
  Collect();
  m_Events.clear();
  m_Fsa->clear_fib_log();

  int rc = -1;
  Command([&] { rc = m_Host.ExecuteOperation(drive, check); });
  ASSERT_EQ(rc, 0);
  ExpectStartedThenEnded(drive);
}

// A check the host starts before the worker's first round (which finds the
// scrub already running) is reported started all the same, then ended.
TEST_F(FsaThroughHost, AConsistencyCheckStartedBeforeTheFirstRoundIsReportedStartedThenEnded) {
  unsigned long long drive = 0;
  int rc = -1;
  Start(nullptr, "fsa-two.json", [&] {
    PI::COperation check;
    std::tie(drive, check) = CheckableDrive();
    if (drive != 0) rc = m_Host.ExecuteOperation(drive, check);
  });
  ASSERT_NE(drive, 0u) << "a logical drive offers the check";
  ASSERT_EQ(rc, 0);
  ExpectStartedThenEnded(drive);
}

// A RAID 0 on the second controller's free drive, made through the host and
// then deleted as the controller's last logical drive: the rereads after each
// show it and then not. The host hears of the new drive from its controller,
// the drive named by number (the controller's third), and of the deletion
// from the drive itself, each once: the controller's notice and the later
// rereads do not tell it twice.
TEST_F(FsaThroughHost, ALogicalDriveMadeAndDeletedFromTheHostComesAndGoes) {
  Start();
  // The first round (it begins a period on) reads the configuration the
  // changes are told against; the reads below do not wait for it.
  Pass(3 * kPeriodMs);
  const unsigned long long adapter = IdOf("VZSIM FSA 8200 (1)");
  const unsigned long long drive = IdOf("VZSIM U160OLD (0:4)");
  ASSERT_NE(adapter, 0u);
  ASSERT_NE(drive, 0u);
  const std::set<unsigned long long> before = LogicalDrives(Topology());

  PI::COperation create = Raid0On(drive);
  int rc = -1;
  Command([&] { rc = m_Host.ExecuteOperation(adapter, create); });
  ASSERT_EQ(rc, 0);
  // The controller's notice makes the next rounds reread the configuration
  // (the notice is read, then the tree rebuilt), well before the periodic
  // reread five rounds on.
  int rounds = -1;
  const std::optional<PI::CEvent> created = RoundsUntil(kCreated, adapter, &rounds);
  ASSERT_TRUE(created) << "no event of the new logical drive";
  EXPECT_LE(rounds, 3);
  EXPECT_EQ(created->GetText(1), "(2)");
  std::set<unsigned long long> added;
  const std::set<unsigned long long> with = LogicalDrives(Topology());
  std::set_difference(with.begin(), with.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  ASSERT_EQ(added.size(), 1u);
  const unsigned long long made = *added.begin();
  // Past the periodic reread: the new drive was told of once.
  Pass(6 * kPeriodMs);
  Collect();
  EXPECT_EQ(CountOf(kCreated), 1u);
  EXPECT_EQ(CountOf(kDeleted), 0u);

  PI::COperation remove{PI::_OPERATION_ID(50051)};  // the controller's last logical drive
  Command([&] { rc = m_Host.ExecuteOperation(adapter, remove); });
  ASSERT_EQ(rc, 0);
  const std::optional<PI::CEvent> deleted = RoundsUntil(kDeleted, made, &rounds);
  ASSERT_TRUE(deleted) << "no event of the deleted logical drive";
  EXPECT_LE(rounds, 3);
  EXPECT_EQ(deleted->GetText(1), "(2)");
  EXPECT_EQ(LogicalDrives(Topology()), before);
  Pass(6 * kPeriodMs);
  Collect();
  EXPECT_EQ(CountOf(kCreated), 1u);
  EXPECT_EQ(CountOf(kDeleted), 1u);
}

// The generated large scenario (8 controllers with 48 disks and 16 mirrors
// each, about as much as the library's configuration text holds) loads
// through the host: every controller is an adapter of the tree, with all its
// disks and logical drives under it.
TEST_F(FsaThroughHost, TheLargeScenarioLoadsWithEveryControllerDiskAndLogicalDrive) {
  Start(nullptr, "fsa-large.json");
  const std::vector<PI::CObject> tree = Topology();
  const json& adapters = m_Scenario["families"]["fsa"]["adapters"];
  std::vector<unsigned long long> found;
  for (const PI::CObject& o : tree)
    if (o.m_Type == PI::OBJ_ADAPTER_SCSI || o.m_Type == PI::OBJ_ADAPTER_SATA || o.m_Type == PI::OBJ_ADAPTER_SAS)
      found.push_back(o.m_ID);
  ASSERT_EQ(found.size(), adapters.size());
  for (size_t a = 0; a < found.size(); ++a) {
    const std::set<unsigned long long> under = Subtree(tree, found[a]);
    size_t disks = 0, drives = 0;
    for (const PI::CObject& o : tree) {
      if (!under.count(o.m_ID)) continue;
      disks += o.m_Type == PI::OBJ_PHYSICAL_DISK;
      drives += o.m_Type == PI::OBJ_LOGICAL_DRIVE;
    }
    EXPECT_EQ(disks, adapters[a]["disks"].size()) << "controller " << a;
    EXPECT_EQ(drives, adapters[a]["config"]["containers"].size()) << "controller " << a;
  }
}

// A RAID 0 made through the host before the worker's first round, which
// the host's tree was read without: the first reread tells the host of it
// all the same, once.
TEST_F(FsaThroughHost, ALogicalDriveMadeBeforeTheFirstRoundIsToldOfAllTheSame) {
  // The host's tree after command 1 names the controller and the free drive
  // by their places (the wrapper's ids), so the operation can be made before
  // command 2 starts the worker: the first round comes after it for sure.
  int rc = -1;
  unsigned long long adapter = 0;
  Start(nullptr, "fsa-two.json", [&] {
    std::vector<PI::CObject> tree;
    m_Host.GetTopology(tree);
    unsigned long long drive = 0;
    for (const PI::CObject& o : tree) {
      PI::CProperty name(PI::_PROPERTY_ID(30007), false);
      std::string text;
      if (m_Host.GetProperty(o.m_ID, name) != 0 || name.GetValue(text) != 0) continue;
      if (text == "VZSIM FSA 8200 (1)") adapter = o.m_ID;
      if (text == "VZSIM U160OLD (0:4)") drive = o.m_ID;
    }
    if (adapter == 0 || drive == 0) return;
    PI::COperation create = Raid0On(drive);
    rc = m_Host.ExecuteOperation(adapter, create);
  });
  ASSERT_NE(adapter, 0u);
  ASSERT_EQ(rc, 0);
  int rounds = -1;
  const std::optional<PI::CEvent> created = RoundsUntil(kCreated, adapter, &rounds);
  ASSERT_TRUE(created) << "no event of the new logical drive";
  EXPECT_EQ(created->GetText(1), "(2)");
  Pass(6 * kPeriodMs);  // past the periodic reread
  Collect();
  EXPECT_EQ(CountOf(kCreated), 1u);
}

// The scenario's timed action takes the second controller out after the
// first rounds: the next reread tells the host it is gone (with the host's
// severity of an error), and nothing it held stays in the tree but the
// adapter object, which the host's adapter numbers keep.
TEST_F(FsaThroughHost, AControllerTakenOutGivesItsEventAndLeavesTheTree) {
  // Late enough for the tree walk below to end first: host commands let
  // simulated time pass, more of it when the machine is busy (seconds, not
  // minutes); the rounds after the walk then go on until the action.
  Start([](json& s) {
    s["families"]["fsa"]["actions"] = {{{"at_ms", 100 * kPeriodMs}, {"do", "remove_controller"}, {"controller", 1}}};
  });
  Pass(kPeriodMs);
  const unsigned long long first = IdOf("VZSIM FSA 8100 (0)");
  const unsigned long long second = IdOf("VZSIM FSA 8200 (1)");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  const std::vector<PI::CObject> tree = Topology();
  const std::set<unsigned long long> held = Subtree(tree, second);
  const std::set<unsigned long long> kept = Subtree(tree, first);
  ASSERT_GT(held.size(), 10u);
  ASSERT_FALSE(m_Fsa->adapter_removed(1));
  for (int round = 0; round < 200 && !m_Fsa->adapter_removed(1); ++round) Pass(kPeriodMs);
  ASSERT_TRUE(m_Fsa->adapter_removed(1)) << "the scenario's action did not take the controller out";

  const std::optional<PI::CEvent> gone = RoundsUntil(kGone, second);
  ASSERT_TRUE(gone) << "no event of the controller gone";
  EXPECT_TRUE(m_Fsa->adapter_removed(1));
  EXPECT_EQ(int(gone->GetSeverity()), 4);
  const std::vector<PI::CObject> now = Topology();
  EXPECT_EQ(Subtree(now, second), std::set<unsigned long long>{second});
  for (const PI::CObject& o : now) EXPECT_TRUE(o.m_ID == second || !held.count(o.m_ID)) << std::hex << o.m_ID;
  EXPECT_EQ(Subtree(now, first), kept);
}

// The second controller stops answering: each request to it waits a
// minute, then fails. While a worker round waits for one (events and
// rereads ask both controllers), the host reads the first controller and
// its logical drives (whose reads asked the library for the alarm, the
// battery and a task's progress): each answers, with what the last reread
// found, long before the request in flight has come back. The round's work
// with the library holds nothing a read needs.
//
// The reads are made while time stands still, so that the request cannot
// come back meanwhile however slowly the machine runs them: a read that
// waited for the round would wait for ever. (With time moving, a read
// thread held off the processor long enough looks blocked to the clock,
// which then moves time past the request's minute.)
TEST_F(FsaThroughHost, ReadsOfOneControllerDoNotWaitForARoundHeldByTheOther) {
  Start();
  Pass(3 * kPeriodMs);  // past the first round and its reread
  const unsigned long long first = IdOf("VZSIM FSA 8100 (0)");
  ASSERT_NE(first, 0u);
  std::vector<unsigned long long> read{first};
  const std::vector<PI::CObject> tree = Topology();
  const std::set<unsigned long long> below = Subtree(tree, first);
  for (const PI::CObject& o : tree)
    if (o.m_Type == PI::OBJ_LOGICAL_DRIVE && below.count(o.m_ID)) read.push_back(o.m_ID);
  ASSERT_GT(read.size(), 3u);
  std::map<unsigned long long, size_t> counts;
  for (unsigned long long id : read) {
    std::vector<PI::CProperty> props;
    int rc = -1;
    Command([&] { rc = m_Host.GetProperties(id, props); });
    ASSERT_EQ(rc, 0) << std::hex << id;
    counts[id] = props.size();
  }

  constexpr unsigned kDelayMs = 60000;
  sim::IoctlFault dead;
  dead.node = "/dev/aac1";
  dead.persistent = true;
  dead.err = EIO;
  dead.delay_ms = kDelayMs;
  m_Sim.System().clear_ioctl_log();
  const int64_t armed = m_Sim.Clock().steady_ms();
  m_Sim.System().inject_ioctl_fault(dead);
  // A round begins within a period and its first request to the second
  // controller waits out the delay.
  Pass(kPeriodMs + kPeriodMs / 2);
  const int64_t readAt = m_Sim.Clock().steady_ms();
  for (unsigned long long id : read) {
    std::vector<PI::CProperty> props;
    int rc = -1;
    EXPECT_TRUE(CommandInStillTime([&] { rc = m_Host.GetProperties(id, props); }))
        << std::hex << id << ": a read waited for the round held by the other controller";
    EXPECT_EQ(rc, 0) << std::hex << id;
    EXPECT_EQ(props.size(), counts[id]) << std::hex << id;
  }
  EXPECT_EQ(m_Sim.Clock().steady_ms(), readAt) << "a read waited for time to pass";

  // The round's request was in flight all along: made before the reads, it
  // failed a minute after.
  Pass(kDelayMs + kPeriodMs);
  int64_t made = -1;
  for (const sim::IoctlRecord& r : m_Sim.System().ioctl_log())
    if (r.path == "/dev/aac1" && r.err == EIO) {
      made = m_Sim.Clock().steady_ms() - (m_Sim.Clock().now_ms() - r.time_ms);
      break;
    }
  EXPECT_GE(made, armed) << "no request to the second controller failed";
  EXPECT_LE(made, readAt) << "the round's request to the second controller came after the reads";
  m_Sim.System().clear_ioctl_faults();
}

}  // namespace
