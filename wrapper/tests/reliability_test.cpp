// Host requests, changes, operations and event fetches from four threads
// against a worker that polls, queues events and rescans every cycle, for
// 10,000 cycles: nothing deadlocks, every request gets an answer, and the
// tree the host reads is always whole.
//
// Time is stepped: each round moves the clock to the worker's time-out while
// the four host threads send one batch of requests each, so every cycle
// meets the host's traffic, and no one waits for real time to pass.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "SimulatedSystem.h"
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

const unsigned long long kPlugin = 283ull << 48;
const int kCycles = 10000;

}  // namespace

TEST(WrapperReliability, FourHostThreadsAgainstTenThousandWorkerCycles) {
  std::atomic<int> polled{0};  // outlives the session: the worker's hook counts here
  CSimulatedSystem system;
  CWrapperSession s("piYQS9", "events.json", "LegacyPlugin=FakeLegacy\nPollInterval=255\n");
  std::vector<PI::CAdapterID> ids;
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, s.Initialize(ids));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, s.Host().SetAdapterIDs({PI::CAdapterID(2, 3, 0, 0, 0)}));
  FAKELEGACY::CFakeLegacy* fake = NewestFake();
  ASSERT_NE(nullptr, fake);
  QUORPLUGIN::CEventInfo sample;
  std::atomic<long> produced{0};  // events the legacy plug-in handed out, counted by the hook
  {
    std::lock_guard<std::recursive_mutex> lock(fake->SlotLock());
    ASSERT_FALSE(fake->Fixture().m_EventQueues[0].m_Events.empty());
    sample = fake->Fixture().m_EventQueues[0].m_Events[0];
    produced = long(fake->Fixture().m_EventQueues[0].m_Events.size());
  }
  const std::vector<PI::CObject> tree = s.Topology();
  const unsigned long long adapter = s.Find(19007), drive = s.Find(19014), disk = s.Find(19015);

  // Rounds: the driver (this thread) opens one, each host thread runs its
  // batch once, the driver waits until all four are done.
  std::mutex roundLock;
  std::condition_variable roundChanged;
  long round = 0;
  int done = 0;
  bool stop = false;
  std::atomic<long> answered{0}, fetched{0};
  std::vector<std::thread> threads;
  auto loop = [&](auto body) {
    return std::thread([&, body] {
      for (long seen = 0;;) {
        {
          std::unique_lock<std::mutex> g(roundLock);
          roundChanged.wait(g, [&] { return stop || round != seen; });
          if (stop) return;
          seen = round;
        }
        body();
        ++answered;
        {
          std::lock_guard<std::mutex> g(roundLock);
          ++done;
        }
        roundChanged.notify_all();
      }
    });
  };
  threads.push_back(loop([&] {  // reads
    std::vector<PI::CProperty> props;
    EXPECT_EQ(0, s.Host().GetProperties(drive, props));
    EXPECT_EQ(0, s.Host().GetProperties(disk, props));
    std::vector<PI::CObject> objects;
    EXPECT_EQ(0, s.Host().GetTopology(objects));
    EXPECT_EQ(tree.size(), objects.size());
    std::vector<PI::COperation> ops;
    EXPECT_EQ(0, s.Host().GetOperations(adapter, ops));
  }));
  threads.push_back(loop([&] {  // single properties and sets
    PI::CProperty p(PI::_PROPERTY_ID(30005), true);
    EXPECT_EQ(0, s.Host().GetProperty(kPlugin, p));
    p.SetValue(255, 2, 255, 1u);
    EXPECT_EQ(0, s.Host().SetProperty(kPlugin, p));
    PI::CProperty estimate(PI::_PROPERTY_ID(30239), false);
    EXPECT_EQ(0, s.Host().GetProperty(drive, estimate));
  }));
  threads.push_back(loop([&] {  // operations: a reconfiguration marks everything busy
    PI::COperation op(PI::_OPERATION_ID(50011));
    EXPECT_EQ(0, s.Host().CheckOperation(adapter, op));
    EXPECT_EQ(0, s.Host().ExecuteOperation(adapter, op));
  }));
  threads.push_back(loop([&] {  // event fetches
    std::vector<PI::CEvent> events;
    EXPECT_EQ(0, s.Host().FetchEvents(events));
    fetched += long(events.size());
  }));

  // Every poll finds a new event, so every cycle queues, rescans and wakes
  // the host; the polls are counted and the call log is kept short.
  fake->SetHook([&](int slot, QUORPLUGIN::CIdentificationInfo&, int&) {
    if (slot == FAKELEGACY::SLOT_AdapterPoll) {
      ++polled;
      fake->Fixture().m_EventQueues[0].m_Events.push_back(sample);
      ++produced;
    }
    fake->Calls().clear();
    return false;
  });
  auto polls = [&] { return polled.load(); };
  const int start = polls();
  sim::Clock& clock = system.Clock();
  while (polls() - start < kCycles && !HasFailure()) {
    {
      std::lock_guard<std::mutex> g(roundLock);
      ++round;
      done = 0;
    }
    roundChanged.notify_all();
    // The worker's wait runs out now (unless the host's changes already
    // woke it): a poll cycle beside the host's batch.
    clock.advance_to_next();
    {
      // The real-time limit only keeps a deadlock from hanging the run.
      std::unique_lock<std::mutex> g(roundLock);
      if (!roundChanged.wait_for(g, std::chrono::seconds(60), [&] { return done == int(threads.size()); })) {
        ADD_FAILURE() << "a host request did not return";
        break;
      }
    }
    // The host threads are idle: once the worker is back in its wait,
    // nothing but time can wake it.
    if (!clock.wait_blocked(1)) {
      ADD_FAILURE() << "the worker did not come back to its wait";
      break;
    }
  }
  {
    std::lock_guard<std::mutex> g(roundLock);
    stop = true;
  }
  roundChanged.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_GE(polls() - start, kCycles);
  EXPECT_EQ(long(threads.size()) * round, answered.load());
  // No event was lost: what the fetches missed is still queued.
  std::vector<PI::CEvent> rest;
  EXPECT_EQ(0, s.Host().FetchEvents(rest));
  EXPECT_EQ(produced.load(), fetched.load() + long(rest.size()));
  // Every id the host knew at the start is still there.
  const std::vector<PI::CObject> after = s.Topology();
  ASSERT_EQ(tree.size(), after.size());
  for (size_t i = 0; i < tree.size(); ++i) EXPECT_EQ(tree[i].m_ID, after[i].m_ID);
  EXPECT_EQ(0, s.Host().DeInitialize());
  fake = nullptr;
}
