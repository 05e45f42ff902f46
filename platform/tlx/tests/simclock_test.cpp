// The toolkit's sleeps and timed waits under the simulator's clock: stepped,
// they end only when the test moves time (or their event is set); live, they
// follow the wall clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "pi/PIRecords.h"
#include "sim/core.h"
#include "tlx/threading.h"

using namespace TLX::Threading;
using TLX::TLX_WAIT_TIMEOUT;
using TLX::Threading::Native_OS::CRdWrtLock;

namespace {

int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class SimClock : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    sys = std::make_unique<sim::System>(o);
    sim::install(*sys);
  }
  void TearDown() override {
    sim::uninstall();
    sys.reset();
  }
  sim::Clock& clock() { return sys->clock(); }
  std::unique_ptr<sim::System> sys;
};

// A worker thread that takes a lock or waits on an event with a time-out of
// 1000 ms, while the test (the clock's driver) holds the lock or leaves the
// event alone.
struct TimedWait {
  const char* what;
  int timedOut;  // what the call returns when its time runs out
  std::function<int()> wait;
};

TEST_F(SimClock, TimeOutsFollowTheSimulatedClockNotRealTime) {
  CEvent ev, other;
  ev.Init(false, false);
  other.Init(false, true);
  CMutex mutex;
  mutex.Init();
  CRdWrtLock rw;
  rw.Init();
  ASSERT_EQ(mutex.Lock(), 1);
  ASSERT_EQ(rw.WriteLock(), 1);
  const TimedWait cases[] = {
      {"event", TLX_WAIT_TIMEOUT, [&] { return ev.Wait(1000); }},
      {"waiter", TLX_WAIT_TIMEOUT,
       [&] {
         CWaiter w;
         w.Add(other);
         w.Add(ev);
         return w.Wait(1000);
       }},
      {"interval", TLX_WAIT_TIMEOUT,
       [&] {
         CWaiter w;
         w.Add(ev);
         return w.Wait(CWaitInterval(1000));
       }},
      {"mutex", 0, [&] { return mutex.Lock(1000); }},
      {"read lock", 0, [&] { return rw.ReadLock(1000); }},
      {"write lock", 0, [&] { return rw.WriteLock(1000); }},
      {"PI::Sleep", 0,
       [&] {
         PI::Sleep(1000);
         return 0;
       }},
      {"CThreadCB_::Sleep", 0,
       [&] {
         TLX::Internals::Linux::CThreadCB_::Sleep(1000);
         return 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t start = clock().now_ms();
    std::atomic<int> result{-99};
    std::atomic<int64_t> endedAt{0};
    std::thread t([&] {
      result = c.wait();
      endedAt = hwio::now_ms();
    });
    ASSERT_TRUE(clock().wait_blocked(1));
    // Real time passes, simulated time does not: still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -99);
    clock().advance_ms(999);
    EXPECT_EQ(clock().blocked(), 1u);
    EXPECT_EQ(result.load(), -99);
    clock().advance_ms(1);
    t.join();
    EXPECT_EQ(result.load(), c.timedOut);
    EXPECT_EQ(endedAt.load(), start + 1000);
  }
  rw.WriteUnlock();
  mutex.Unlock();
}

TEST_F(SimClock, ASetEventOrAFreedLockWakesBeforeTheDeadline) {
  CEvent a, b;
  a.Init(false, false);
  b.Init(false, false);
  CRdWrtLock rw;
  rw.Init();
  ASSERT_EQ(rw.WriteLock(), 1);
  const TimedWait cases[] = {
      {"event", 1, [&] { return a.Wait(60000); }},
      {"second of two", 2,
       [&] {
         CWaiter w;
         w.Add(a);
         w.Add(b);
         return w.Wait(60000);
       }},
      {"read lock", 1, [&] { return rw.ReadLock(60000); }},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t start = clock().now_ms();
    std::atomic<int> result{-99};
    std::thread t([&] { result = c.wait(); });
    ASSERT_TRUE(clock().wait_blocked(1));
    clock().advance_ms(100);
    EXPECT_EQ(result.load(), -99);
    if (i == 0)
      a.Set();
    else if (i == 1)
      b.Set();
    else
      rw.WriteUnlock();
    // Woken at once: nobody needs to move time for it.
    t.join();
    EXPECT_EQ(result.load(), c.timedOut);
    EXPECT_EQ(clock().now_ms(), start + 100);
    EXPECT_EQ(clock().blocked(), 0u);
    ++i;
  }
}

TEST_F(SimClock, TheDriverMovesTimeWhenItSleepsOrNobodyElseCanAct) {
  // The thread that made the clock has nobody to wait for: its own sleeps
  // and time-outs move time, and run the tick callbacks.
  int64_t ticked = 0;
  clock().on_tick([&](int64_t, int64_t delta) { ticked += delta; });
  const int64_t start = clock().now_ms();
  PI::Sleep(2000);
  EXPECT_EQ(clock().now_ms(), start + 2000);
  CEvent ev;
  ev.Init(false, false);
  EXPECT_EQ(ev.Wait(1500), TLX_WAIT_TIMEOUT);
  EXPECT_EQ(clock().now_ms(), start + 3500);
  EXPECT_EQ(ticked, 3500);
  // A set event costs no time.
  ev.Set();
  EXPECT_EQ(ev.Wait(1500), 1);
  EXPECT_EQ(clock().now_ms(), start + 3500);

  // Waiting for a worker that pauses first: time moves to the worker's
  // deadline, not the driver's, and the driver sees what the worker did.
  std::thread worker([&] {
    PI::Sleep(1000);
    ev.Set();
  });
  ASSERT_TRUE(clock().wait_blocked(1));
  EXPECT_EQ(ev.Wait(60000), 1);
  EXPECT_EQ(clock().now_ms(), start + 4500);
  worker.join();

  // A worker that holds a lock across its pause: the driver's lock wait
  // ends when the worker gives it back, at the worker's time.
  CRdWrtLock rw;
  rw.Init();
  std::thread holder([&] {
    rw.WriteLock();
    PI::Sleep(300);
    rw.WriteUnlock();
  });
  ASSERT_TRUE(clock().wait_blocked(1));
  EXPECT_EQ(rw.ReadLock(60000), 1);
  EXPECT_EQ(clock().now_ms(), start + 4800);
  rw.ReadUnlock();
  holder.join();

  // Another thread may take over driving; the old one then waits like any other.
  std::atomic<bool> slept{false};
  std::promise<void> taken;
  std::thread driver([&] {
    clock().drive_from_this_thread();
    taken.set_value();
    ASSERT_TRUE(clock().wait_blocked(1));
    EXPECT_FALSE(slept.load());
    EXPECT_TRUE(clock().advance_to_next());
  });
  taken.get_future().wait();
  PI::Sleep(700);
  slept = true;
  driver.join();
  EXPECT_EQ(clock().now_ms(), start + 5500);
}

// A worker polling as the plug-ins' workers do: a pause, then a wait for its
// stop event with a time-out, 2000 ms a cycle. It writes down what it saw.
std::vector<std::string> RunWorker(sim::Clock& clock, int cycles) {
  std::vector<std::string> trace;
  CEvent stop;
  stop.Init(false, false);
  std::thread worker([&] {
    for (;;) {
      PI::Sleep(500);
      int r = stop.Wait(1500);
      trace.push_back(std::to_string(hwio::now_ms()) + " " + std::to_string(r));
      if (r != TLX_WAIT_TIMEOUT) break;
    }
  });
  for (int i = 0; i < cycles; ++i) {
    for (int step = 0; step < 2; ++step) {
      if (!clock.wait_blocked(1)) break;
      clock.advance_to_next();
    }
  }
  // The worker sits in its pause: it sees the stop after it.
  EXPECT_TRUE(clock.wait_blocked(1));
  stop.Set();
  clock.advance_to_next();
  worker.join();
  return trace;
}

TEST_F(SimClock, AWorkerDrivenByTheTestGivesTheSameTraceEveryRun) {
  const int64_t start = clock().now_ms();
  std::vector<std::string> first = RunWorker(clock(), 300);
  ASSERT_EQ(first.size(), 301u);
  EXPECT_EQ(first[0], std::to_string(start + 2000) + " 130");
  EXPECT_EQ(first[299], std::to_string(start + 600000) + " 130");
  EXPECT_EQ(first[300], std::to_string(start + 600500) + " 1");

  clock().set_now_ms(start);
  const int64_t steady = clock().steady_ms();
  std::vector<std::string> second = RunWorker(clock(), 300);
  EXPECT_EQ(clock().steady_ms(), steady + 600500);
  EXPECT_EQ(first, second);
}

TEST_F(SimClock, StepsFindTheNextDeadlineAndCountBlockedThreads) {
  EXPECT_FALSE(clock().advance_to_next());  // nobody waits: time stays
  CEvent ev;
  ev.Init(false, true);
  std::vector<int64_t> woke(3, 0);
  std::vector<std::thread> ts;
  const int64_t start = clock().now_ms();
  ts.emplace_back([&] {
    PI::Sleep(300);
    woke[0] = hwio::now_ms();
  });
  ts.emplace_back([&] {
    ev.Wait(100);
    woke[1] = hwio::now_ms();
  });
  ts.emplace_back([&] {
    ev.Wait(-1);
    woke[2] = hwio::now_ms();
  });  // no deadline
  ASSERT_TRUE(clock().wait_blocked(3));
  EXPECT_TRUE(clock().advance_to_next());
  EXPECT_EQ(clock().now_ms(), start + 100);
  ts[1].join();  // timed out at 100, the others still blocked
  EXPECT_EQ(woke[1], start + 100);
  EXPECT_EQ(clock().blocked(), 2u);
  EXPECT_TRUE(clock().advance_to_next());
  EXPECT_EQ(clock().now_ms(), start + 300);
  ASSERT_TRUE(clock().wait_blocked(1));
  EXPECT_FALSE(clock().advance_to_next());  // only an endless wait is left
  ev.Set();
  ts[0].join();
  ts[2].join();
  EXPECT_EQ(woke, (std::vector<int64_t>{start + 300, start + 100, start + 300}));
}

TEST_F(SimClock, UninstallLetsWaitingThreadsGoOnTheRealClock) {
  CEvent ev;
  ev.Init(false, false);
  std::atomic<int> result{-99};
  std::thread t([&] {
    result = ev.Wait(3600 * 1000);
    // Now the C library's clock: a short real wait.
    ev.Wait(10);
  });
  ASSERT_TRUE(clock().wait_blocked(1));
  sim::uninstall();
  t.join();
  EXPECT_EQ(result.load(), TLX_WAIT_TIMEOUT);
}

TEST(SimClockLive, WaitsAndSleepsFollowTheWallClock) {
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Live;
  sim::System sys(o);
  sim::Installed inst(sys);
  CEvent ev;
  ev.Init(false, false);
  const int64_t real = RealMs(), sim = hwio::now_ms();
  EXPECT_EQ(ev.Wait(50), TLX_WAIT_TIMEOUT);
  EXPECT_GE(RealMs() - real, 50);
  PI::Sleep(20);
  EXPECT_GE(RealMs() - real, 70);
  EXPECT_GE(hwio::now_ms() - sim, 70);
  // Another thread's set still wakes a live wait.
  std::thread t([&] { ev.Set(); });
  EXPECT_EQ(ev.Wait(60000), 1);
  t.join();
}

}  // namespace
