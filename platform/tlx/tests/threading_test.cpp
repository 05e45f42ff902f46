// Events, waiters, the read/write lock, mutexes, threads and sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hwio/hwio.h"
#include "tlx/threading.h"

using namespace TLX::Threading;
using TLX::TLX_WAIT_FAILED;
using TLX::TLX_WAIT_TIMEOUT;
using TLX::Threading::Native_OS::CRdWrtLock;

namespace {

// Runs fn on another thread and returns its result.
template <typename Fn>
int OnOtherThread(Fn fn) {
  int r = -99;
  std::thread t([&] { r = fn(); });
  t.join();
  return r;
}

// Takes and gives back the read side on another thread; 1 when it got it.
int ReadOnOtherThread(CRdWrtLock& lock, int timeoutMs) {
  return OnOtherThread([&] {
    int r = lock.ReadLock(timeoutMs);
    if (r) lock.ReadUnlock();
    return r;
  });
}

// Returns once a writer is queued on the lock: a new reader is then held back.
void UntilAWriterWaits(CRdWrtLock& lock) {
  for (int i = 0; i < 2000 && ReadOnOtherThread(lock, 0) == 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Waiter, ReportsTheSignalledEventOrTimeOut) {
  struct C {
    int set;
    int expect;
  } cases[] = {{0, 130}, {1, 1}, {2, 2}, {3, 3}};
  for (const auto& c : cases) {
    CEvent e[3];
    for (auto& ev : e) ASSERT_EQ(ev.Init(false, false), 1);
    CWaiter w;
    for (auto& ev : e) w.Add(ev);
    if (c.set) e[c.set - 1].Set();
    EXPECT_EQ(w.Wait(c.set ? -1 : 20), c.expect);
    // Auto-reset: the wait that reported it reset it.
    EXPECT_EQ(w.Wait(0), TLX_WAIT_TIMEOUT);
  }
}

TEST(Waiter, LowestIndexWinsAndSetFromAnotherThreadWakes) {
  CEvent a, b;
  a.Init(false, false);
  b.Init(false, false);
  CWaiter w;
  w.Add(a);
  w.Add(b);
  a.Set();
  b.Set();
  EXPECT_EQ(w.Wait(0), 1);
  EXPECT_EQ(w.Wait(0), 2);
  std::thread t([&] { b.Set(); });
  EXPECT_EQ(w.Wait(-1), 2);
  t.join();
  CWaitInterval iv(50);
  EXPECT_EQ(w.Wait(iv), TLX_WAIT_TIMEOUT);
  EXPECT_EQ(iv.Remaining(), 0);
}

TEST(Event, ManualStaysSetAutoResets) {
  CEvent manual, autoEv;
  manual.Init(false, true);
  autoEv.Init(false, false);
  EXPECT_EQ(manual.Wait(0), TLX_WAIT_TIMEOUT);
  manual.Set();
  autoEv.Set();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manual.Wait(0), 1);
  EXPECT_EQ(autoEv.Wait(0), 1);
  EXPECT_EQ(autoEv.Wait(0), TLX_WAIT_TIMEOUT);
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), TLX_WAIT_TIMEOUT);
  CEvent initial;
  initial.Init(true, false);
  EXPECT_EQ(initial.Wait(0), 1);
}

TEST(Event, UninitialisedAndEmptyWaitsFail) {
  CEvent e;
  EXPECT_EQ(e.Set(), 0);
  EXPECT_EQ(e.Wait(0), TLX_WAIT_FAILED);
  CWaiter w;
  EXPECT_EQ(w.Wait(0), TLX_WAIT_FAILED);
}

TEST(WaitInterval, RemainingAndRestart) {
  CWaitInterval iv(100000);
  EXPECT_GT(iv.Remaining(), 0);
  EXPECT_LE(iv.Remaining(), 100000);
  iv.Restart(0);
  EXPECT_EQ(iv.Remaining(), 0);
  iv.Restart(5000);
  EXPECT_GT(iv.Remaining(), 0);
  CWaitInterval endless(-1);
  EXPECT_EQ(endless.Remaining(), -1);
}

TEST(RdWrtLock, WriteTryFailsWhileAnotherThreadReads) {
  CRdWrtLock lock;
  ASSERT_EQ(lock.Init(), 1);
  CSyncGuard g;
  ASSERT_EQ(lock.ReadLock(g, -1), 1);
  EXPECT_EQ(OnOtherThread([&] {
              CSyncGuard o;
              return lock.WriteLock(o, 0);
            }),
            0);
  EXPECT_EQ(OnOtherThread([&] {
              CSyncGuard o;
              return lock.WriteLock(o, 30);
            }),
            0);
  EXPECT_EQ(OnOtherThread([&] {
              CSyncGuard o;
              return lock.ReadLock(o, 0);
            }),
            1);  // readers share
  g.Release();
  EXPECT_EQ(OnOtherThread([&] {
              CSyncGuard o;
              return lock.WriteLock(o, 0);
            }),
            1);
}

TEST(RdWrtLock, ReadTryFailsWhileAnotherThreadWrites) {
  CRdWrtLock lock;
  lock.Init();
  ASSERT_EQ(lock.WriteLock(-1), 1);
  EXPECT_EQ(OnOtherThread([&] {
              CSyncGuard o;
              return lock.ReadLock(o, 0);
            }),
            0);
  EXPECT_EQ(lock.WriteUnlock(), 1);
  EXPECT_EQ(lock.WriteUnlock(), 0);  // not held any more: nothing happens
  EXPECT_EQ(OnOtherThread([&] {
              CSyncGuard o;
              return lock.ReadLock(o, 0);
            }),
            1);
}

TEST(RdWrtLock, WriterReTakesTheWriteSideAndReads) {
  CRdWrtLock lock;
  lock.Init();
  CSyncGuard outer, inner, read;
  ASSERT_EQ(lock.WriteLock(outer, -1), 1);
  ASSERT_EQ(lock.WriteLock(inner, 0), 1);  // nested, no dead-lock
  ASSERT_EQ(lock.ReadLock(read, 0), 1);
  read.Release();
  inner.Release();
  EXPECT_TRUE(lock.IsWriteHeldByMe());
  EXPECT_EQ(OnOtherThread([&] { return lock.ReadLock(0); }), 0);
  outer.Release();
  EXPECT_FALSE(lock.IsWriteHeldByMe());
  EXPECT_EQ(OnOtherThread([&] {
              int r = lock.ReadLock(0);
              lock.ReadUnlock();
              return r;
            }),
            1);
}

TEST(RdWrtLock, ReaderReTakesTheReadSideWhileAWriterWaits) {
  CRdWrtLock lock;
  lock.Init();
  CSyncGuard first;
  ASSERT_EQ(lock.ReadLock(first, -1), 1);
  std::atomic<bool> writerGot{false};
  std::thread writer([&] {
    CSyncGuard w;
    writerGot = lock.WriteLock(w, -1) == 1;
  });
  UntilAWriterWaits(lock);
  EXPECT_EQ(ReadOnOtherThread(lock, 0), 0);
  CSyncGuard again;
  EXPECT_EQ(lock.ReadLock(again, 0), 1);  // the reader itself is never held back
  EXPECT_FALSE(writerGot);
  again.Release();
  first.Release();
  writer.join();
  EXPECT_TRUE(writerGot);
}

// A writer that gives up lets the readers it held back go on.
TEST(RdWrtLock, ReaderHeldBackByAWriterThatGivesUpGoesOn) {
  CRdWrtLock lock;
  lock.Init();
  CSyncGuard first;
  ASSERT_EQ(lock.ReadLock(first, -1), 1);
  std::thread writer([&] {
    CSyncGuard w;
    EXPECT_EQ(lock.WriteLock(w, 100), 0);
  });
  UntilAWriterWaits(lock);
  // Held back behind the writer until it gives up.
  EXPECT_EQ(ReadOnOtherThread(lock, 5000), 1);
  writer.join();
}

// Taking and giving back with nobody waiting wakes nobody: the vendor
// library's lock is taken around every command.
TEST(RdWrtLock, GivingBackWithNobodyWaitingWakesNobody) {
  CRdWrtLock lock;
  lock.Init();
  CMutex mutex;
  mutex.Init();
  const unsigned long before = hwio::call_count("cv_notify");
  for (int i = 0; i < 3; ++i) {
    CSyncGuard g;
    ASSERT_EQ(lock.WriteLock(g, -1), 1);
    g.Release();
    ASSERT_EQ(lock.ReadLock(g, -1), 1);
    g.Release();
    ASSERT_EQ(mutex.Lock(g, -1), 1);
  }
  EXPECT_EQ(before, hwio::call_count("cv_notify"));
}

TEST(RdWrtLock, SoleReaderUpgradesAndGuardsReleaseOnce) {
  CRdWrtLock lock;
  lock.Init();
  CSyncGuard r, w;
  ASSERT_EQ(lock.ReadLock(r, -1), 1);
  EXPECT_EQ(lock.WriteLock(w, 0), 1);
  w.Release();
  w.Release();  // second release is a no-op
  r.Release();
  EXPECT_EQ(lock.ReadersHeld(), 0u);
  // A guard that takes another side first gives back the one it held.
  CSyncGuard g;
  lock.ReadLock(g, -1);
  lock.WriteLock(g, -1);
  EXPECT_EQ(lock.ReadersHeld(), 0u);
  EXPECT_TRUE(lock.IsWriteHeldByMe());
  g.Release();
  EXPECT_FALSE(lock.IsWriteHeldByMe());
}

// Readers that leave in another order than they came each give back only
// their own holds: the last one left may upgrade, the others may not.
TEST(RdWrtLock, ReadersLeavingOutOfOrderKeepTheirOwnHolds) {
  CRdWrtLock lock;
  lock.Init();
  std::atomic<int> step{0};
  auto reader = [&](int holds, int leaveAt, int mayUpgradeAt) {
    return std::thread([&, holds, leaveAt, mayUpgradeAt] {
      for (int i = 0; i < holds; ++i) lock.ReadLock(-1);
      ++step;
      while (step < leaveAt) std::this_thread::yield();
      if (mayUpgradeAt == leaveAt) {
        EXPECT_EQ(lock.WriteLock(0), 1);
        lock.WriteUnlock();
      } else {
        EXPECT_EQ(lock.WriteLock(0), 0);
      }
      for (int i = 0; i < holds; ++i) EXPECT_EQ(lock.ReadUnlock(), 1);
      EXPECT_EQ(lock.ReadUnlock(), 0);
      ++step;
    });
  };
  // Three readers come in turn; the first leaves first, then the second, and
  // the third, alone by then, upgrades.
  std::thread a = reader(2, 3, -1);
  while (step < 1) std::this_thread::yield();
  std::thread b = reader(1, 4, -1);
  while (step < 2) std::this_thread::yield();
  std::thread c = reader(3, 5, 5);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(lock.ReadersHeld(), 0u);
  EXPECT_EQ(lock.WriteLock(0), 1);
  lock.WriteUnlock();
}

TEST(RdWrtLock, UninitialisedLockRefuses) {
  CRdWrtLock lock;
  CSyncGuard g;
  EXPECT_EQ(lock.ReadLock(g, 0), 0);
  EXPECT_EQ(lock.WriteLock(g, -1), 0);
  EXPECT_FALSE(g.IsHolding());
}

TEST(RdWrtLock, ManyThreadsKeepACounterExact) {
  CRdWrtLock lock;
  lock.Init();
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CSyncGuard g;
        if (i % 4 == 0) {
          lock.WriteLock(g, -1);
          ++counter;
        } else {
          lock.ReadLock(g, -1);
          (void)counter;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 4 * 500);
}

TEST(Mutex, RecursiveForTheOwnerExclusiveForOthers) {
  CMutex m;
  EXPECT_EQ(m.Lock(0), 0);  // before Init
  m.Init();
  CSyncGuard g;
  ASSERT_EQ(m.Lock(g, -1), 1);
  EXPECT_EQ(m.Lock(0), 1);
  EXPECT_EQ(OnOtherThread([&] { return m.Lock(0); }), 0);
  m.Unlock();
  g.Release();
  EXPECT_EQ(OnOtherThread([&] {
              int r = m.Lock(0);
              m.Unlock();
              return r;
            }),
            1);
  EXPECT_EQ(m.Unlock(), 0);
}

struct Worker {
  std::atomic<int> runs{0};
  void* seen = nullptr;
  CEvent stop;
  void Run(void* arg) {
    seen = arg;
    ++runs;
  }
  void Loop(void*) {
    while (stop.Wait(10) == TLX_WAIT_TIMEOUT) {
    }
  }
  void Forever(void*) {
    for (;;) TLX::Internals::Linux::CThreadCB_::Sleep(5);
  }
};

TEST(Thread, RunsADelegateAndReportsItsEnd) {
  Worker w;
  int token = 0;
  CThread t;
  auto d = MakeDelegate(&w, &Worker::Run);
  ASSERT_EQ(t.Start(d, &token), 1);
  EXPECT_EQ(t.Wait(-1), 1);
  EXPECT_EQ(w.runs, 1);
  EXPECT_EQ(w.seen, &token);
  EXPECT_NE(t.GetId(), 0ul);
  // A host keeps a clone of the delegate it is handed.
  std::unique_ptr<CThreadDelegate> clone(d.Clone());
  clone->Invoke(nullptr);
  EXPECT_EQ(w.runs, 2);
}

// A delegate whose destruction is seen: its code may belong to a library
// that is unloaded once Wait has returned.
struct CountedDelegate : CThreadDelegate {
  std::atomic<int>* alive;
  explicit CountedDelegate(std::atomic<int>* a) : alive(a) { ++*alive; }
  ~CountedDelegate() override { --*alive; }
  void Invoke(void*) override {}
  CThreadDelegate* Clone() const override { return new CountedDelegate(alive); }
};

TEST(Thread, NoDelegateCodeRunsAfterWaitReturns) {
  for (int i = 0; i < 200; ++i) {
    std::atomic<int> alive{0};
    CThread t;
    {
      CountedDelegate d(&alive);
      ASSERT_EQ(t.Start(d), 1);
    }
    ASSERT_EQ(t.Wait(-1), 1);
    ASSERT_EQ(alive.load(), 0) << "run " << i;
  }
}

TEST(Thread, WaitTimesOutThenStopsOnTheEvent) {
  Worker w;
  w.stop.Init(false, true);
  CThread t;
  ASSERT_EQ(t.Start(MakeDelegate(&w, &Worker::Loop)), 1);
  EXPECT_EQ(t.Wait(0), TLX_WAIT_TIMEOUT);
  EXPECT_TRUE(t.IsRunning());
  w.stop.Set();
  EXPECT_EQ(t.Wait(-1), 1);
  EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, CancelEndsAThreadThatDoesNotStop) {
  Worker w;
  CThread t;
  ASSERT_EQ(t.Start(MakeDelegate(&w, &Worker::Forever)), 1);
  EXPECT_EQ(t.Wait(20), TLX_WAIT_TIMEOUT);
  EXPECT_EQ(t.Cancel(), 1);
  EXPECT_EQ(t.Wait(-1), 1);
}

std::atomic<unsigned> g_slept{0};
void FakeSleep(unsigned ms) { g_slept += ms; }

TEST(Sleep, GoesThroughTheSeam) {
  hwio::set_fn("sleep_ms", &FakeSleep);
  g_slept = 0;
  TLX::Internals::Linux::CThreadCB_::Sleep(300000);  // a simulated clock: no real wait
  EXPECT_EQ(g_slept, 300000u);
  hwio::reset();
}

}  // namespace
