// A part of the system that cannot be read never hides the parts that can:
// two adapters, one dead from the start or dying after a good read, objects
// whose reads fail, and a deletion followed by a rescan that cannot read the
// drive's adapter. The healthy adapter answers exactly as without the fault;
// what cannot be read is left out until it answers, or keeps its last known
// objects; what the host deleted leaves the tree.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <pi/PIBuffer.h>

#include "SimulatedSystem.h"
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

const unsigned long long kPlugin = 283ull << 48;

// Two adapters, each with a port, a disk and two logical drives.
const char* const kTwoAdapters = R"({
  "provider": {"adapters": 2, "vendor": "Fake Storage"},
  "adapters": [
    {"adapter": 0, "params": [1, 16, 2],
     "properties": [{"id": 1040, "type": "long", "value": 4}, {"id": 1041, "type": "long", "value": 1},
                    {"id": 1042, "type": "long", "value": 0}]},
    {"adapter": 1, "params": [1, 16, 2],
     "properties": [{"id": 1040, "type": "long", "value": 5}, {"id": 1041, "type": "long", "value": 2},
                    {"id": 1042, "type": "long", "value": 1}]}
  ],
  "channels": [
    {"adapter": 0, "channel": 0, "params": [1, 1],
     "properties": [{"id": 1066, "type": "choice", "value": 2001, "choices": [2001]}]},
    {"adapter": 1, "channel": 0, "params": [1, 1],
     "properties": [{"id": 1066, "type": "choice", "value": 2001, "choices": [2001]}]}
  ],
  "physicalDrives": [
    {"adapter": 0, "channel": 0, "target": 0, "params": [0]},
    {"adapter": 1, "channel": 0, "target": 0, "params": [0]}
  ],
  "logicalDrives": [
    {"adapter": 0, "logicalDrive": 0, "params": [1]},
    {"adapter": 0, "logicalDrive": 1, "params": [1]},
    {"adapter": 1, "logicalDrive": 0, "params": [1]},
    {"adapter": 1, "logicalDrive": 1, "params": [1]}
  ]
)";

std::string Fixture(const std::string& faults = "") {
  return std::string(kTwoAdapters) + (faults.empty() ? "" : ", \"faults\": " + faults) + "}";
}

// What the host sees of one object: its place in the tree and every property.
struct CView {
  int m_Type = 0;
  std::vector<unsigned long long> m_Parents, m_Children;
  int m_Result = 0;
  std::vector<uint8_t> m_Properties;
  bool operator==(const CView& o) const {
    return m_Type == o.m_Type && m_Parents == o.m_Parents && m_Children == o.m_Children && m_Result == o.m_Result &&
           m_Properties == o.m_Properties;
  }
};

class PartialFailure : public testing::Test {
 protected:
  // Command 1; its result.
  int Open(const std::string& fixture, const std::string& ini = "LegacyPlugin=FakeLegacy\nPollInterval=255\n") {
    m_Session.reset(new CWrapperSession("piYQS9", fixture, ini));
    m_Ids.clear();
    testing::internal::CaptureStdout();
    const int rc = m_Session->Initialize(m_Ids);
    testing::internal::GetCapturedStdout();
    m_Fake = NewestFake();
    return rc;
  }
  // Command 2: the worker runs; cycles come only when the test asks.
  void Start() {
    for (size_t i = 0; i < m_Ids.size(); ++i) m_Ids[i].m_HostNumber = int(i);
    ASSERT_EQ(0, m_Session->Host().SetAdapterIDs(m_Ids));
  }
  void TearDown() override {
    if (m_Session) EXPECT_EQ(0, m_Session->Host().DeInitialize());
    m_Session.reset();
  }
  // One poll cycle on the worker's time-out, as every poll interval brings.
  void Poll() {
    ASSERT_TRUE(m_System.Clock().wait_blocked(1));
    m_System.Clock().advance_to_next();
    ASSERT_TRUE(m_System.Clock().wait_blocked(1));
  }
  // One poll cycle with a rescan, as after a change by the host (which sets
  // the poll interval to `interval`).
  void Rescan(int interval = 255) {
    const unsigned before = m_Session->Host().WakeupCount();
    PI::CProperty p(PI::_PROPERTY_ID(30005), true);
    p.SetValue(interval, 2, 255, 1u);
    ASSERT_EQ(0, m_Session->Host().SetProperty(kPlugin, p));
    ASSERT_TRUE(m_System.Clock().wait_blocked(1));
    ASSERT_GE(m_Session->Host().WakeupCount(), before + 2);
  }
  template <typename Fn>
  void Script(Fn fn) {
    std::lock_guard<std::recursive_mutex> lock(m_Fake->SlotLock());
    fn(m_Fake->Fixture());
  }
  void Fail(const FAKELEGACY::CFault& fault) {
    Script([&](FAKELEGACY::CFixture& f) { f.m_Faults.push_back(fault); });
  }
  void Heal() {
    Script([](FAKELEGACY::CFixture& f) { f.m_Faults.clear(); });
  }
  // Reads of the adapter by its properties, as every scan of it starts.
  int Reads(int adapter) {
    int n = 0;
    std::lock_guard<std::recursive_mutex> lock(m_Fake->SlotLock());
    for (const FAKELEGACY::CCall& c : m_Fake->Calls())
      n += c.m_Slot == FAKELEGACY::SLOT_AdapterGetProperties && c.m_Id.AdapterID == adapter;
    return n;
  }
  // Property 30120 of an object.
  long long HostNumber(unsigned long long id) {
    PI::CProperty p(PI::_PROPERTY_ID(30120), false);
    unsigned long long value = 0;
    if (m_Session->Host().GetProperty(id, p) != 0 || p.GetValue(value) != 0) return -2;
    return (long long)value;
  }
  std::map<unsigned long long, CView> Views() {
    std::map<unsigned long long, CView> views;
    for (const PI::CObject& o : m_Session->Topology()) {
      CView& v = views[o.m_ID];
      v.m_Type = o.m_Type;
      v.m_Parents = o.m_Parents;
      v.m_Children = o.m_Children;
      std::vector<PI::CProperty> list;
      v.m_Result = m_Session->Host().GetProperties(o.m_ID, list);
      TLXX::CBuffer bytes;
      bytes << list;
      v.m_Properties = bytes.Bytes();
    }
    return views;
  }
  PI::CObject Object(unsigned long long id) {
    for (const PI::CObject& o : m_Session->Topology())
      if (o.m_ID == id) return o;
    return PI::CObject();
  }
  // The adapter on PCI bus `bus` and every object under it.
  std::vector<unsigned long long> Subtree(const std::map<unsigned long long, CView>& views, int bus) {
    std::vector<unsigned long long> ids;
    for (const auto& v : views) {
      if (v.second.m_Type != 19007) continue;
      PI::CProperty p(PI::_PROPERTY_ID(30037), false);
      unsigned long long value = 0;
      if (m_Session->Host().GetProperty(v.first, p) == 0 && p.GetValue(value) == 0 && int(value) == bus)
        ids.push_back(v.first);
    }
    for (size_t i = 0; i < ids.size(); ++i)
      for (unsigned long long c : views.at(ids[i]).m_Children) ids.push_back(c);
    return ids;
  }

  CSimulatedSystem m_System;
  std::unique_ptr<CWrapperSession> m_Session;
  std::vector<PI::CAdapterID> m_Ids;
  FAKELEGACY::CFakeLegacy* m_Fake = nullptr;
};

FAKELEGACY::CFault DeadAdapter(int adapter) {
  FAKELEGACY::CFault f;
  f.m_Adapter = adapter;
  return f;
}

}  // namespace

TEST_F(PartialFailure, AnAdapterDeadFromTheStartIsLeftOutAndArrivesWhenItAnswers) {
  ASSERT_EQ(0, Open(Fixture()));
  const std::map<unsigned long long, CView> whole = Views();
  const std::vector<unsigned long long> second = Subtree(whole, 5);
  ASSERT_EQ(5u, second.size());  // adapter, port, disk, two logical drives
  TearDown();

  ASSERT_EQ(0, Open(Fixture(R"([{"adapter": 1}])")));
  ASSERT_EQ(1u, m_Ids.size());
  EXPECT_EQ(0, m_Ids[0].m_Adapter);
  // The healthy adapter answers as without the fault; of the dead one nothing is shown.
  // Its objects keep the fault-free ids only because the dead adapter comes
  // after it: one left out before it would move them.
  const std::map<unsigned long long, CView> healthy = Views();
  EXPECT_EQ(whole.size() - second.size(), healthy.size());
  for (const auto& v : healthy) {
    if (v.first == kPlugin) continue;
    ASSERT_EQ(1u, whole.count(v.first)) << std::hex << v.first;
    EXPECT_TRUE(whole.at(v.first) == v.second) << std::hex << v.first;
  }
  Start();
  const std::map<unsigned long long, CView> started = Views();
  const PI::CObject plugin = Object(kPlugin);
  ASSERT_EQ(1u, plugin.m_Children.size());

  // Each poll asks the dead adapter again; while it stays dead nothing
  // changes, no change counter rises and the host is not woken.
  const int asked = m_Fake->CallCount(FAKELEGACY::SLOT_AdapterGetProperties);
  const unsigned wakeups = m_Session->Host().WakeupCount();
  Poll();
  EXPECT_GT(m_Fake->CallCount(FAKELEGACY::SLOT_AdapterGetProperties), asked);
  EXPECT_EQ(wakeups, m_Session->Host().WakeupCount());
  EXPECT_TRUE(Views() == started);
  const std::vector<PI::CObject> quiet = m_Session->Topology();
  Poll();
  const std::vector<PI::CObject> again = m_Session->Topology();
  ASSERT_EQ(quiet.size(), again.size());
  for (size_t i = 0; i < quiet.size(); ++i) EXPECT_EQ(quiet[i].m_ChangeCounter, again[i].m_ChangeCounter);

  // It answers: the next poll adds it as a new adapter, under the plugin
  // object, whose change counter rises, and wakes the host.
  Heal();
  Poll();
  EXPECT_GT(m_Session->Host().WakeupCount(), wakeups);
  const PI::CObject after = Object(kPlugin);
  EXPECT_EQ(2u, after.m_Children.size());
  EXPECT_GT(after.m_ChangeCounter, plugin.m_ChangeCounter);
  const std::map<unsigned long long, CView> arrived = Views();
  EXPECT_EQ(whole.size(), arrived.size());
  EXPECT_EQ(second.size(), Subtree(arrived, 5).size());
  for (const auto& v : healthy)
    if (v.first != kPlugin) EXPECT_EQ(1u, arrived.count(v.first));
}

TEST_F(PartialFailure, NoAdapterAnsweringFailsCommandOne) {
  EXPECT_EQ(20000, Open(Fixture(R"([{"adapter": 0}, {"adapter": 1}])")));
  EXPECT_TRUE(m_Ids.empty());
}

TEST_F(PartialFailure, AnAdapterDyingAfterAGoodReadKeepsItsLastKnownTreeWhileTheOtherMergesFresh) {
  ASSERT_EQ(0, Open(Fixture()));
  Start();
  const std::map<unsigned long long, CView> before = Views();
  const std::vector<unsigned long long> second = Subtree(before, 5);
  const unsigned long long goneDrive = Object(Subtree(before, 4)[0]).m_Children.back();  // logical drive 1 of adapter 0
  // Adapter 1 stops answering for good while a logical drive of adapter 0 goes.
  Fail(DeadAdapter(1));
  Script([](FAKELEGACY::CFixture& f) { f.m_LogicalDrives.erase({0, 1}); });
  Rescan();
  const std::map<unsigned long long, CView> after = Views();
  EXPECT_EQ(0u, after.count(goneDrive));
  EXPECT_EQ(before.size() - 1, after.size());
  for (unsigned long long id : second) {
    ASSERT_EQ(1u, after.count(id)) << std::hex << id;  // no false "gone"
    EXPECT_EQ(before.at(id).m_Children, after.at(id).m_Children);
    EXPECT_NE(0, after.at(id).m_Result);  // its reads fail, never answer wrong
  }
  // A later poll asks again; once it answers, its objects answer again under their ids.
  Heal();
  Poll();
  const std::map<unsigned long long, CView> healed = Views();
  for (unsigned long long id : second) {
    ASSERT_EQ(1u, healed.count(id));
    EXPECT_EQ(before.at(id).m_Properties, healed.at(id).m_Properties);
    EXPECT_EQ(0, healed.at(id).m_Result);
  }
}

TEST_F(PartialFailure, AnObjectWhoseReadFailsKeepsItsLastKnownRecord) {
  ASSERT_EQ(0, Open(Fixture()));
  Start();
  const std::map<unsigned long long, CView> before = Views();
  const unsigned long long adapter0 = Subtree(before, 4)[0];
  const unsigned long long adapter1 = Subtree(before, 5)[0];
  const std::vector<unsigned long long> children0 = Object(adapter0).m_Children;  // port, drive 0, drive 1
  ASSERT_EQ(3u, children0.size());
  const unsigned long long goneDrive = Object(adapter1).m_Children.back();
  // Adapter 0's port (with its disk) and its logical drive 0 cannot be read;
  // adapter 1 loses a logical drive meanwhile.
  FAKELEGACY::CFault port = DeadAdapter(0);
  port.m_Channel = 0;
  FAKELEGACY::CFault drive = DeadAdapter(0);
  drive.m_LogicalDrive = 0;
  Fail(port);
  Fail(drive);
  Script([](FAKELEGACY::CFixture& f) { f.m_LogicalDrives.erase({1, 1}); });
  Rescan();
  const std::map<unsigned long long, CView> after = Views();
  EXPECT_EQ(0u, after.count(goneDrive));
  EXPECT_EQ(before.size() - 1, after.size());
  EXPECT_EQ(children0, Object(adapter0).m_Children);
  const unsigned long long disk = Object(children0[0]).m_Children.at(0);
  for (unsigned long long id : {children0[0], disk, children0[1]}) {
    ASSERT_EQ(1u, after.count(id));
    EXPECT_NE(0, after.at(id).m_Result);
  }
  EXPECT_TRUE(before.at(children0[2]) == after.at(children0[2]));
  Heal();
  Poll();
  EXPECT_EQ(before.size() - 1, Views().size());
  EXPECT_EQ(0, Views().at(disk).m_Result);
}

TEST_F(PartialFailure, AtTheStartAnObjectThatCannotBeReadIsLeftOutAndArrivesLater) {
  ASSERT_EQ(0, Open(Fixture()));
  const std::map<unsigned long long, CView> whole = Views();
  TearDown();

  ASSERT_EQ(0, Open(Fixture(R"([{"adapter": 0, "channel": 0, "slots": ["ChannelGetProperties"]}])")));
  const std::map<unsigned long long, CView> partial = Views();
  EXPECT_EQ(whole.size() - 2, partial.size());  // the port and its disk
  EXPECT_EQ(2u, m_Ids.size());
  EXPECT_EQ(3u, Subtree(partial, 4).size());  // adapter 0 and its logical drives
  EXPECT_EQ(5u, Subtree(partial, 5).size());
  Start();
  Heal();
  Poll();
  EXPECT_EQ(whole.size(), Views().size());
}

TEST_F(PartialFailure, ADeletedDriveLeavesTheTreeWhenTheRescanCannotReadItsAdapter) {
  ASSERT_EQ(0, Open(Fixture()));
  Start();
  const std::map<unsigned long long, CView> before = Views();
  const unsigned long long adapter1 = Subtree(before, 5)[0];
  const unsigned long long drive = Object(adapter1).m_Children.back();
  ASSERT_EQ(19014, Object(drive).m_Type);
  PI::COperation remove(PI::_OPERATION_ID(50050));
  ASSERT_EQ(0, m_Session->Host().ExecuteOperation(drive, remove));
  Fail(DeadAdapter(1));
  ASSERT_TRUE(m_System.Clock().wait_blocked(1));  // the deletion's wake-up
  Rescan();
  const std::map<unsigned long long, CView> after = Views();
  EXPECT_EQ(0u, after.count(drive));
  EXPECT_EQ(before.size() - 1, after.size());
  for (unsigned long long id : Subtree(before, 5))
    if (id != drive) EXPECT_EQ(1u, after.count(id));
  const std::vector<unsigned long long>& children = Object(adapter1).m_Children;
  EXPECT_EQ(0, std::count(children.begin(), children.end(), drive));
}

// After a good read, what a rescan cannot read costs only its adapter's
// freshness, once or for good; an adapter the plug-in names unknown keeps
// its record (its provider still counts it) and loses what it names unknown.
TEST_F(PartialFailure, ARescanThatCannotReadAnAdapterNeverMakesItsObjectsGone) {
  struct Case {
    const char* m_Name;
    int m_Result;
    int m_Times;
    size_t m_Left;  // objects of adapter 1 after the rescan
  };
  for (const Case& c :
       {Case{"fails once", QUORPLUGIN::PE_ERROR, 1, 5}, Case{"fails for good", QUORPLUGIN::PE_ERROR, -1, 5},
        Case{"named unknown", QUORPLUGIN::PE_INVALID_ADAPTER_ID, -1, 1}}) {
    SCOPED_TRACE(c.m_Name);
    ASSERT_EQ(0, Open(Fixture()));
    Start();
    const std::map<unsigned long long, CView> before = Views();
    const std::vector<unsigned long long> first = Subtree(before, 4), second = Subtree(before, 5);
    FAKELEGACY::CFault f = DeadAdapter(1);
    f.m_Result = c.m_Result;
    f.m_Times = c.m_Times;
    Fail(f);
    Rescan();
    const std::map<unsigned long long, CView> after = Views();
    size_t left = 0;
    for (unsigned long long id : second) left += after.count(id);
    EXPECT_EQ(c.m_Left, left);
    EXPECT_EQ(1u, after.count(second[0]));
    for (unsigned long long id : first) EXPECT_TRUE(after.count(id) && before.at(id) == after.at(id));
    TearDown();
  }
}

// A missing adapter is asked again at the next poll, then after twice as
// long each time, up to a minute: with the production poll interval a dead
// controller costs one read a minute, not one every two seconds, and the
// healthy adapter is not read again meanwhile. Once it answers it arrives
// at its next try, within that minute. A change by the host reads it at once.
TEST_F(PartialFailure, AMissingAdapterIsAskedAgainWithABackOffAndAtOnceWhenTheHostAsks) {
  ASSERT_EQ(0, Open(Fixture(R"([{"adapter": 1}])"), "LegacyPlugin=FakeLegacy\n"));
  sim::Clock& clock = m_System.Clock();
  const long long start = clock.now_ms();
  Start();
  const int healthy = Reads(0);
  std::vector<long long> gaps;
  long long last = start;
  for (int poll = 0, seen = Reads(1); poll < 100; ++poll) {
    Poll();
    if (Reads(1) == seen) continue;
    seen = Reads(1);
    gaps.push_back(clock.now_ms() - last);
    last = clock.now_ms();
  }
  EXPECT_EQ((std::vector<long long>{2000, 4000, 8000, 16000, 32000, 60000, 60000}), gaps);
  EXPECT_EQ(healthy, Reads(0));
  EXPECT_EQ(1u, Object(kPlugin).m_Children.size());

  // It answers: it arrives at its next try, and not before.
  Heal();
  const long long healed = clock.now_ms();
  const int reads = Reads(1);
  while (Object(kPlugin).m_Children.size() < 2 && clock.now_ms() - healed <= 60000 && !HasFailure()) {
    Poll();
    EXPECT_TRUE(Reads(1) == reads || Object(kPlugin).m_Children.size() == 2);
  }
  EXPECT_EQ(2u, Object(kPlugin).m_Children.size());
  EXPECT_LE(clock.now_ms() - last, 60000);

  // It dies after a good read: a change by the host reads it at once, and
  // again at once when it answers, whatever its back-off.
  Fail(DeadAdapter(1));
  int before = Reads(1);
  Rescan(2);
  EXPECT_GT(Reads(1), before);
  Poll();
  before = Reads(1);
  Poll();
  EXPECT_EQ(before, Reads(1));  // its back-off has begun
  Heal();
  Rescan(2);
  EXPECT_GT(Reads(1), before);
  for (const auto& v : Views()) EXPECT_EQ(0, v.second.m_Result) << std::hex << v.first;
}

// The host numbers the adapters it is given at the start in their order; an
// adapter that arrives later takes a number that no other adapter shows:
// its own index when that is free, else the lowest free one, and keeps it.
// The legacy plug-in is told the same number.
TEST_F(PartialFailure, AnAdapterArrivingAfterTheStartTakesANumberNoOtherShows) {
  ASSERT_EQ(0, Open(Fixture(R"([{"adapter": 0}])")));
  ASSERT_EQ(1u, m_Ids.size());
  Start();  // adapter 1 is the host's 0
  const unsigned long long second = m_Session->Find(19007);
  EXPECT_EQ(0, HostNumber(second));
  Heal();
  Poll();
  ASSERT_EQ(2u, Object(kPlugin).m_Children.size());
  const unsigned long long first = m_Session->Find(19007, 1);
  EXPECT_EQ(1, HostNumber(first));  // 0 is taken
  EXPECT_EQ(0, HostNumber(second));
  std::vector<QUORPLUGIN::CAdapterIDInfo> told;
  Script([&](FAKELEGACY::CFixture&) { told = m_Fake->m_AdapterIDs; });
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(4, told.back().Bus);
  EXPECT_EQ(0, told.back().AdapterIndex);
  EXPECT_EQ(1, told.back().AdapterNumber);
  const size_t entries = told.size();
  Rescan();
  EXPECT_EQ(1, HostNumber(first));
  Script([&](FAKELEGACY::CFixture&) { told = m_Fake->m_AdapterIDs; });
  EXPECT_EQ(entries, told.size());
}

// A rescan reads the legacy plug-in with none of the host's locks held: while
// it waits in a read of the second adapter, the tree, the event fetch and a
// setting of the host's go through, and the rescan merges once it has read.
TEST_F(PartialFailure, ARescanWaitingOnTheLegacyPluginHoldsUpNoTreeFetchOrSetting) {
  ASSERT_EQ(0, Open(Fixture()));
  Start();
  const size_t objects = m_Session->Topology().size();
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false, release = false;
  const std::thread::id host = std::this_thread::get_id();
  m_Fake->SetHook([&](int slot, QUORPLUGIN::CIdentificationInfo& id, int&) {
    if (slot != FAKELEGACY::SLOT_AdapterGetProperties || id.AdapterID != 1 || std::this_thread::get_id() == host)
      return false;
    std::unique_lock<std::mutex> g(m);
    waiting = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    return false;
  });
  PI::CProperty interval(PI::_PROPERTY_ID(30005), true);
  interval.SetValue(255, 2, 255, 1u);
  ASSERT_EQ(0, m_Session->Host().SetProperty(kPlugin, interval));  // asks for a rescan
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return waiting; }));
  }
  // The host's commands on a thread of their own: one that waited for the
  // rescan would be seen still running when the wait ends.
  bool answered = false;
  size_t shown = 0;
  int fetched = -1, set = -1;
  std::thread commands([&] {
    shown = m_Session->Topology().size();
    std::vector<PI::CEvent> events;
    fetched = m_Session->Host().FetchEvents(events);
    set = m_Session->Host().SetProperty(kPlugin, interval);
    std::lock_guard<std::mutex> g(m);
    answered = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return answered; }))
        << "the host's commands waited for the rescan";
    release = true;
  }
  cv.notify_all();
  commands.join();
  EXPECT_EQ(objects, shown);
  EXPECT_EQ(0, fetched);
  EXPECT_EQ(0, set);
  ASSERT_TRUE(m_System.Clock().wait_blocked(1));
  m_Fake->SetHook(nullptr);
  EXPECT_EQ(objects, m_Session->Topology().size());
  EXPECT_GE(Reads(1), 2);
}
