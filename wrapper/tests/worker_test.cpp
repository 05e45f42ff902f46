// The worker against the host: events reach the host after a wake-up, a
// rescan keeps every known object under its id, busy marks live until the
// worker ends the reconfiguration, and the catch-up operation runs 300000
// clock ticks after an adapter-level reconfiguration.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <tlxx/system.h>

#include "SimulatedSystem.h"
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

const unsigned long long kPlugin = 283ull << 48;

class Worker : public testing::Test {
 protected:
  // A poll interval of 255 s: cycles run only when a test asks for one.
  void Open(const char* fixture, const char* ini = "LegacyPlugin=FakeLegacy\nPollInterval=255\n") {
    m_Session.reset(new CWrapperSession("piYQS9", fixture, ini));
    // Commands 1 and 2 without the host's own collector: the test fetches
    // itself, after each wake-up.
    std::vector<PI::CAdapterID> ids;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, m_Session->Initialize(ids));
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < ids.size(); ++i) ids[i].m_HostNumber = int(i);
    ASSERT_EQ(0, m_Session->Host().SetAdapterIDs(ids));
    m_Fake = NewestFake();
    ASSERT_NE(nullptr, m_Fake);
  }
  void TearDown() override {
    if (m_Session) {
      EXPECT_EQ(0, m_Session->Host().DeInitialize());
    }
    m_Session.reset();
  }
  std::vector<PI::CEvent> Fetch() {
    std::vector<PI::CEvent> events;
    EXPECT_EQ(0, m_Session->Host().FetchEvents(events));
    return events;
  }

  // Returns once the worker is back in its wait with nothing left to do
  // (only time could wake it now), having called the host's wake-up `n`
  // times in all.
  void AwaitWakeups(unsigned n) {
    ASSERT_TRUE(m_System.Clock().wait_blocked(1));
    ASSERT_GE(m_Session->Host().WakeupCount(), n);
  }
  // One poll cycle with a rescan, as after a change by the host: setting
  // the poll interval forces a cycle and then a wake-up. Returns when both
  // wake-ups were handled.
  void Cycle() {
    const unsigned before = m_Session->Host().WakeupCount();
    PI::CProperty p(PI::_PROPERTY_ID(30005), true);
    p.SetValue(255, 2, 255, 1u);
    ASSERT_EQ(0, m_Session->Host().SetProperty(kPlugin, p));
    AwaitWakeups(before + 2);
  }
  PI::CObject Object(unsigned long long id) {
    for (const PI::CObject& o : m_Session->Topology())
      if (o.m_ID == id) return o;
    return PI::CObject();
  }
  template <typename Fn>
  void Script(Fn fn) {
    std::lock_guard<std::recursive_mutex> lock(m_Fake->SlotLock());
    fn(m_Fake->Fixture());
  }

  CSimulatedSystem m_System;
  std::unique_ptr<CWrapperSession> m_Session;
  FAKELEGACY::CFakeLegacy* m_Fake = nullptr;
};

}  // namespace

TEST_F(Worker, PollsEveryAdapterEachIntervalWithoutWakingTheHostAndFollowsANewInterval) {
  Open("two_adapters.json", "LegacyPlugin=FakeLegacy\n");  // the default interval, 2 s
  sim::Clock& clock = m_System.Clock();
  ASSERT_TRUE(clock.wait_blocked(1));
  std::atomic<int> polled{0};  // outlives the legacy plug-in, whose hook counts here
  m_Fake->SetHook([&](int slot, QUORPLUGIN::CIdentificationInfo&, int&) {
    polled += slot == FAKELEGACY::SLOT_AdapterPoll ? 1 : 0;
    return false;
  });
  auto polls = [&] { return polled.load(); };
  // Each step moves time to the worker's next time-out and lets it finish the cycle.
  auto step = [&](int64_t& waited) {
    const int64_t before = clock.steady_ms();
    ASSERT_TRUE(clock.advance_to_next());
    ASSERT_TRUE(clock.wait_blocked(1));
    waited = clock.steady_ms() - before;
  };
  for (int i = 0; i < 5; ++i) {
    const int polled = polls();
    int64_t waited = 0;
    step(waited);
    EXPECT_EQ(2000, waited);
    EXPECT_EQ(polled + 2, polls());  // both adapters, once each
  }
  EXPECT_EQ(0u, m_Session->Host().WakeupCount());  // a quiet system never wakes the host
  EXPECT_TRUE(Fetch().empty());

  // A new interval counts from the end of the cycle the change asked for.
  PI::CProperty p(PI::_PROPERTY_ID(30005), true);
  p.SetValue(10, 2, 255, 1u);
  ASSERT_EQ(0, m_Session->Host().SetProperty(kPlugin, p));
  ASSERT_TRUE(clock.wait_blocked(1));
  for (int i = 0; i < 3; ++i) {
    int64_t waited = 0;
    step(waited);
    EXPECT_EQ(10000, waited);
  }
  // The stop request ends the worker without another poll.
  const int before = polls();
  EXPECT_EQ(0, m_Session->Host().DeInitialize());
  EXPECT_EQ(nullptr, NewestFake());
  EXPECT_EQ(before, polls());
  m_Session.reset();
}

TEST_F(Worker, QueuedEventsReachTheHostOldestFirstWithTheirSource) {
  Open("events.json");
  Cycle();
  std::vector<PI::CEvent> events = Fetch();
  ASSERT_EQ(3u, events.size());
  const unsigned long long adapter = m_Session->Find(19007);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(adapter, events[i].GetID());
    EXPECT_EQ("Fake RAID Adapter", events[i].GetSource());  // the object's 30007
  }
  // Oldest first: the fixture's three events as the translation layer maps them.
  EXPECT_EQ(10022, int(events[0].GetEventID()));
  EXPECT_EQ(10023, int(events[1].GetEventID()));
  EXPECT_EQ(10021, int(events[2].GetEventID()));
  // The queue was emptied by the fetch.
  EXPECT_TRUE(Fetch().empty());
}

TEST_F(Worker, AFetchDuringAPollGetsNothingAndTheNextCycleWakesTheHostAgain) {
  Open("events.json");
  std::mutex m;
  std::condition_variable cv;
  bool inPoll = false, release = false;
  m_Fake->SetHook([&](int slot, QUORPLUGIN::CIdentificationInfo&, int&) {
    if (slot != FAKELEGACY::SLOT_AdapterPoll) return false;
    std::unique_lock<std::mutex> g(m);
    if (!release) {
      inPoll = true;
      cv.notify_all();
      cv.wait(g, [&] { return release; });
    }
    return false;
  });
  const unsigned before = m_Session->Host().WakeupCount();
  PI::CProperty p(PI::_PROPERTY_ID(30005), true);
  p.SetValue(255, 2, 255, 1u);
  ASSERT_EQ(0, m_Session->Host().SetProperty(kPlugin, p));
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return inPoll; }));
  }
  // The worker holds the event queue: the fetch returns at once, empty.
  EXPECT_TRUE(Fetch().empty());
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  AwaitWakeups(before + 1);
  m_Fake->SetHook(nullptr);
  EXPECT_EQ(3u, Fetch().size());
}

TEST_F(Worker, TheHostMayFetchFromInsideTheWakeup) {
  Open("events.json");
  // The callback fetches: it would wait forever for a lock the worker held
  // around the call, or find the queue busy and get nothing.
  m_Session->Host().SetFetchInCallback(true);
  Cycle();
  Script([](FAKELEGACY::CFixture& f) { EXPECT_TRUE(f.m_EventQueues[0].m_Events.empty()); });
  EXPECT_TRUE(Fetch().empty());  // the callback took the three events
}

TEST_F(Worker, RebootRequiredGivesOneEventWithTheHostName) {
  Open("events.json");
  Script([](FAKELEGACY::CFixture& f) { f.m_ForcedResults[FAKELEGACY::SLOT_AdapterPoll] = 39; });
  Cycle();
  std::vector<PI::CEvent> events = Fetch();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10170, int(events[0].GetEventID()));
  EXPECT_EQ(m_Session->Find(19007), events[0].GetID());
  std::string host;
  TLXX::hostname(host);
  EXPECT_EQ("wrapperhost", host);
  EXPECT_EQ(host, events[0].GetSource());
  EXPECT_EQ(TLXX::CSystemTime_Lx::Now(), events[0].GetTime());
}

TEST_F(Worker, RescanKeepsIdsDropsTheGoneAndAppendsTheNewOnce) {
  Open("events.json");
  Cycle();  // the fixture's events, then a quiet system
  Fetch();
  const std::vector<PI::CObject> before = m_Session->Topology();
  const unsigned long long adapter = m_Session->Find(19007), port0 = m_Session->Find(19008, 0),
                           port2 = m_Session->Find(19008, 2), goneDisk = m_Session->Find(19015, 1),
                           goneDrive = m_Session->Find(19014, 1);
  Script([](FAKELEGACY::CFixture& f) {
    f.m_PhysicalDrives.erase(std::make_tuple(0, 0, 1));
    f.m_LogicalDrives.erase({0, 1});
    f.m_PhysicalDrives[std::make_tuple(0, 2, 0)].m_Params[0] = 0;  // a new disk where nothing was
  });
  Cycle();
  const std::vector<PI::CObject> after = m_Session->Topology();
  ASSERT_EQ(before.size() - 1, after.size());  // two gone, one new
  for (const PI::CObject& o : before) {
    if (o.m_ID == goneDisk || o.m_ID == goneDrive) {
      EXPECT_EQ(0u, Object(o.m_ID).m_ID) << std::hex << o.m_ID;
      continue;
    }
    const PI::CObject now = Object(o.m_ID);
    ASSERT_EQ(o.m_ID, now.m_ID);
    EXPECT_EQ(o.m_Type, now.m_Type);
    if (o.m_Type != 19003) {
      EXPECT_EQ(o.m_ChangeCounter + 2, now.m_ChangeCounter) << std::hex << o.m_ID;
    }
  }
  const auto& port0Children = Object(port0).m_Children;
  EXPECT_EQ(0, std::count(port0Children.begin(), port0Children.end(), goneDisk));
  const auto& adapterChildren = Object(adapter).m_Children;
  EXPECT_EQ(0, std::count(adapterChildren.begin(), adapterChildren.end(), goneDrive));
  // The new disk comes last among the physical drives, once under its port.
  const unsigned long long added = m_Session->Find(19015, 2);
  EXPECT_EQ(0, std::count_if(before.begin(), before.end(), [&](const PI::CObject& o) { return o.m_ID == added; }));
  const auto& port2Children = Object(port2).m_Children;
  EXPECT_EQ(1, std::count(port2Children.begin(), port2Children.end(), added));
  EXPECT_EQ(std::vector<unsigned long long>{port2}, Object(added).m_Parents);
  // The survivors close up over the gone and keep their order.
  std::vector<unsigned long long> kept, survivors;
  for (const PI::CObject& o : before)
    if (o.m_ID != goneDisk && o.m_ID != goneDrive) kept.push_back(o.m_ID);
  for (const PI::CObject& o : after)
    if (o.m_ID != added) survivors.push_back(o.m_ID);
  EXPECT_EQ(kept, survivors);
  // A further rescan of the unchanged system keeps everything and counts two changes.
  const std::vector<PI::CObject> settled = m_Session->Topology();
  Cycle();
  const std::vector<PI::CObject> again = m_Session->Topology();
  ASSERT_EQ(settled.size(), again.size());
  for (size_t i = 1; i < settled.size(); ++i) {
    EXPECT_EQ(settled[i].m_ID, again[i].m_ID);
    EXPECT_EQ(settled[i].m_ChangeCounter + 2, again[i].m_ChangeCounter);
    EXPECT_EQ(settled[i].m_Children, again[i].m_Children);
  }
}

TEST_F(Worker, BusyMarksLastUntilTheWorkerEndsTheReconfiguration) {
  Open("events.json");
  Cycle();
  Fetch();
  const unsigned long long adapter = m_Session->Find(19007);
  const unsigned before = m_Session->Host().WakeupCount();
  PI::COperation scan(PI::_OPERATION_ID(50011));
  ASSERT_EQ(0, m_Session->Host().ExecuteOperation(adapter, scan));
  AwaitWakeups(before + 1);  // the worker told the host at once
  for (const PI::CObject& o : m_Session->Topology()) EXPECT_EQ(1, o.m_Busy) << std::hex << o.m_ID;
  Cycle();  // a successful rescan ends it
  for (const PI::CObject& o : m_Session->Topology()) EXPECT_EQ(0, o.m_Busy) << std::hex << o.m_ID;

  // A failed operation clears every mark at once.
  ASSERT_EQ(0, m_Session->Host().ExecuteOperation(adapter, scan));
  Script([](FAKELEGACY::CFixture& f) { f.m_Adapters[0].m_ExecuteResults[5004] = 1; });
  EXPECT_NE(0, m_Session->Host().ExecuteOperation(adapter, scan));
  for (const PI::CObject& o : m_Session->Topology()) EXPECT_EQ(0, o.m_Busy) << std::hex << o.m_ID;
}

TEST_F(Worker, CatchUpScanRunsOnEveryAdapter300000TicksAfterAReconfiguration) {
  Open("two_adapters.json");
  Cycle();
  Script([](FAKELEGACY::CFixture& f) {
    for (int a : {0, 1}) {
      QUORPLUGIN::COperationInfo op;
      op.OperationID = 5000;
      op.Type = 2;
      f.m_Adapters[a].m_Operations.push_back(op);
      op.OperationID = 5004;
      f.m_Adapters[a].m_Operations.push_back(op);
    }
  });
  auto catchUps = [&] {
    std::lock_guard<std::recursive_mutex> lock(m_Fake->SlotLock());
    int n = 0;
    for (const auto& e : m_Fake->m_ExecutedOperations) n += e.second.OperationID == 5000 ? 1 : 0;
    return n;
  };
  const long ticks = sim::Clock::ticks_per_second();
  const int64_t msPer300000 = 300000 * 1000 / ticks;
  const unsigned long long adapter = m_Session->Find(19007);

  // A rescan before the time is up cancels the catch-up.
  PI::COperation reconfigure(PI::_OPERATION_ID(50011));
  const unsigned before = m_Session->Host().WakeupCount();
  ASSERT_EQ(0, m_Session->Host().ExecuteOperation(adapter, reconfigure));
  AwaitWakeups(before + 1);
  m_System.Clock().advance_ms(msPer300000 - 1000 / ticks);
  Cycle();
  m_System.Clock().advance_ms(msPer300000);
  Cycle();
  EXPECT_EQ(0, catchUps());

  // No rescan for 300000 ticks: the next cycle runs it on every adapter.
  const unsigned second = m_Session->Host().WakeupCount();
  ASSERT_EQ(0, m_Session->Host().ExecuteOperation(adapter, reconfigure));
  AwaitWakeups(second + 1);
  m_System.Clock().advance_ms(msPer300000);
  Cycle();
  EXPECT_EQ(2, catchUps());
}
