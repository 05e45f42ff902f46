// Locks, events, waiters and threads.
#include "tlx/threading.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "hwio/hwio.h"
#include "immortal.h"

namespace TLX {
namespace Threading {

namespace {
// Waits on cv until pred holds or the time-out passes; true when it holds.
// Deadlines are the seam's, so that a simulated clock governs them.
template <typename Pred>
bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int timeoutMs, Pred pred) {
  if (pred()) return true;
  if (timeoutMs == 0) return false;
  const int64_t deadline = timeoutMs < 0 ? -1 : hwio::steady_ms() + timeoutMs;
  while (!pred())
    if (hwio::cv_wait(&cv, &lk, deadline) == ETIMEDOUT) return pred();
  return true;
}

// The same for a lock that counts its sleepers (under lk), so that giving it
// back wakes nobody when nobody waits: most takes never wait, and a wake-up
// goes through the seam.
template <typename Pred>
bool WaitCounted(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, unsigned& sleepers, int timeoutMs,
                 Pred pred) {
  if (pred()) return true;
  ++sleepers;
  const bool ok = WaitFor(lk, cv, timeoutMs, pred);
  --sleepers;
  return ok;
}

void WakeAll(std::condition_variable& cv) { hwio::cv_notify(&cv); }
void WakeSleepers(std::condition_variable& cv, unsigned sleepers) {
  if (sleepers != 0) WakeAll(cv);
}

// Every event and waiter meets under one lock: a waiter on several events
// needs to see all of them change, and the number of events is small.
// Both are never destroyed (waiters may outlive this library's statics at
// exit) and live in its own storage, so unloading it leaves nothing behind.
std::mutex& EventMutex() { return Internals::Immortal<std::mutex>(); }
std::condition_variable& EventCv() { return Internals::Immortal<std::condition_variable>(); }

enum GuardMode { MODE_MUTEX = 1, MODE_READ = 2, MODE_WRITE = 3 };
}  // namespace

ISyncObject::~ISyncObject() = default;

// ---- CMutex ------------------------------------------------------------------

CMutex::CMutex() = default;
CMutex::~CMutex() = default;

int CMutex::Init() {
  std::lock_guard<std::mutex> g(m_M);
  m_Init = true;
  return 1;
}

int CMutex::Lock(int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_M);
  if (!m_Init) return 0;
  auto self = std::this_thread::get_id();
  if (m_Count && m_Owner == self) {
    ++m_Count;
    return 1;
  }
  if (!WaitCounted(lk, m_Cv, m_Sleepers, timeoutMs, [&] { return m_Count == 0; })) return 0;
  m_Owner = self;
  m_Count = 1;
  return 1;
}

int CMutex::Lock(CSyncGuard& guard, int timeoutMs) {
  guard.Release();
  if (!Lock(timeoutMs)) return 0;
  guard.Attach(this, MODE_MUTEX);
  return 1;
}

int CMutex::Unlock() {
  std::lock_guard<std::mutex> g(m_M);
  if (!m_Count || m_Owner != std::this_thread::get_id()) return 0;
  if (--m_Count == 0) {
    m_Owner = std::thread::id();
    WakeSleepers(m_Cv, m_Sleepers);
  }
  return 1;
}

void CMutex::GuardRelease(int) { Unlock(); }

// ---- CRdWrtLock ----------------------------------------------------------------

namespace Native_OS {

CRdWrtLock::CRdWrtLock() = default;
CRdWrtLock::~CRdWrtLock() = default;

int CRdWrtLock::Init() {
  std::lock_guard<std::mutex> g(m_M);
  m_Init = true;
  return 1;
}

std::vector<std::pair<std::thread::id, unsigned>>::iterator CRdWrtLock::FindReader(std::thread::id self) {
  auto it = m_Readers.begin();
  while (it != m_Readers.end() && it->first != self) ++it;
  return it;
}

unsigned CRdWrtLock::ReadsOf(std::thread::id self) const {
  for (const auto& r : m_Readers)
    if (r.first == self) return r.second;
  return 0;
}

bool CRdWrtLock::CanRead(std::thread::id self) const {
  if (m_WriteCount && m_Writer == self) return true;  // the writer reads too
  if (m_WriteCount) return false;
  if (ReadsOf(self) != 0) return true;  // re-entry never waits behind a writer
  return m_WaitingWriters == 0;
}

bool CRdWrtLock::CanWrite(std::thread::id self) const {
  if (m_WriteCount) return m_Writer == self;
  if (m_TotalReads == 0) return true;
  // The only reader may upgrade.
  return ReadsOf(self) == m_TotalReads;
}

int CRdWrtLock::ReadLock(int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_M);
  if (!m_Init) return 0;
  auto self = std::this_thread::get_id();
  if (!WaitCounted(lk, m_Cv, m_Sleepers, timeoutMs, [&] { return CanRead(self); })) return 0;
  auto it = FindReader(self);
  if (it == m_Readers.end())
    m_Readers.emplace_back(self, 1u);
  else
    ++it->second;
  ++m_TotalReads;
  return 1;
}

int CRdWrtLock::WriteLock(int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_M);
  if (!m_Init) return 0;
  auto self = std::this_thread::get_id();
  ++m_WaitingWriters;
  bool ok = WaitCounted(lk, m_Cv, m_Sleepers, timeoutMs, [&] { return CanWrite(self); });
  --m_WaitingWriters;
  if (!ok) {
    // Readers held back by this writer may go on.
    WakeSleepers(m_Cv, m_Sleepers);
    return 0;
  }
  m_Writer = self;
  ++m_WriteCount;
  return 1;
}

int CRdWrtLock::ReadLock(CSyncGuard& guard, int timeoutMs) {
  guard.Release();
  if (!ReadLock(timeoutMs)) return 0;
  guard.Attach(this, MODE_READ);
  return 1;
}

int CRdWrtLock::WriteLock(CSyncGuard& guard, int timeoutMs) {
  guard.Release();
  if (!WriteLock(timeoutMs)) return 0;
  guard.Attach(this, MODE_WRITE);
  return 1;
}

int CRdWrtLock::ReadUnlock() {
  std::lock_guard<std::mutex> g(m_M);
  auto it = FindReader(std::this_thread::get_id());
  if (it == m_Readers.end()) return 0;
  if (--it->second == 0) {
    *it = m_Readers.back();
    m_Readers.pop_back();
  }
  --m_TotalReads;
  WakeSleepers(m_Cv, m_Sleepers);
  return 1;
}

int CRdWrtLock::WriteUnlock() {
  std::lock_guard<std::mutex> g(m_M);
  if (!m_WriteCount || m_Writer != std::this_thread::get_id()) return 0;
  if (--m_WriteCount == 0) m_Writer = std::thread::id();
  WakeSleepers(m_Cv, m_Sleepers);
  return 1;
}

bool CRdWrtLock::IsWriteHeldByMe() const {
  std::lock_guard<std::mutex> g(m_M);
  return m_WriteCount && m_Writer == std::this_thread::get_id();
}

unsigned CRdWrtLock::ReadersHeld() const {
  std::lock_guard<std::mutex> g(m_M);
  return m_TotalReads;
}

void CRdWrtLock::GuardRelease(int mode) {
  if (mode == MODE_READ)
    ReadUnlock();
  else
    WriteUnlock();
}

}  // namespace Native_OS

// ---- CEvent / CWaiter ----------------------------------------------------------

CEvent::CEvent() = default;

CEvent::~CEvent() {
  // Let a waiter that is still looking at this event see it gone.
  std::lock_guard<std::mutex> g(EventMutex());
  m_Init = false;
}

int CEvent::Init(bool initiallySet, bool manualReset) {
  std::lock_guard<std::mutex> g(EventMutex());
  m_Init = true;
  m_Manual = manualReset;
  m_Set = initiallySet;
  if (m_Set) WakeAll(EventCv());
  return 1;
}

int CEvent::Set() {
  std::lock_guard<std::mutex> g(EventMutex());
  if (!m_Init) return 0;
  m_Set = true;
  WakeAll(EventCv());
  return 1;
}

int CEvent::Reset() {
  std::lock_guard<std::mutex> g(EventMutex());
  if (!m_Init) return 0;
  m_Set = false;
  return 1;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> g(EventMutex());
  return m_Init && m_Set;
}

int CEvent::Wait(int timeoutMs) {
  CWaiter w;
  w.Add(*this);
  return w.Wait(timeoutMs);
}

CWaiter::CWaiter() = default;
CWaiter::~CWaiter() = default;

void CWaiter::Add(CEvent& event) { m_Events.push_back(&event); }

int CWaiter::Wait(int timeoutMs) {
  if (m_Events.empty()) return TLX_WAIT_FAILED;
  std::unique_lock<std::mutex> lk(EventMutex());
  int result = 0;
  auto ready = [&] {
    for (size_t i = 0; i < m_Events.size(); ++i) {
      CEvent* e = m_Events[i];
      if (!e->m_Init) {
        result = TLX_WAIT_FAILED;
        return true;
      }
      if (e->m_Set) {
        if (!e->m_Manual) e->m_Set = false;
        result = int(i) + 1;
        return true;
      }
    }
    return false;
  };
  if (!WaitFor(lk, EventCv(), timeoutMs, ready)) return TLX_WAIT_TIMEOUT;
  return result;
}

// ---- CWaitInterval ---------------------------------------------------------------

CWaitInterval::CWaitInterval(int milliseconds) : m_Length(milliseconds), m_Start(hwio::steady_ms()) {}

void CWaitInterval::Restart() { m_Start = hwio::steady_ms(); }

void CWaitInterval::Restart(int milliseconds) {
  m_Length = milliseconds;
  m_Start = hwio::steady_ms();
}

int CWaitInterval::Remaining() const {
  if (m_Length < 0) return -1;
  int64_t left = int64_t(m_Length) - (hwio::steady_ms() - m_Start);
  return left > 0 ? int(left) : 0;
}

// ---- CThreadDelegate / CThread -----------------------------------------------------

CThreadDelegate::~CThreadDelegate() = default;

struct CThread::State {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;  // created and neither joined nor detached
  // Changed and waited on under m. Atomic because a cancelled thread can
  // unwind out of a blocking call (a sleep, say) past ThreadSanitizer's
  // bookkeeping for it, which then no longer sees that thread's locks: its
  // last store would pass for a race. Wait's join orders all the rest.
  std::atomic<bool> running{false};
  pthread_t handle{};
  std::atomic<unsigned long> tid{0};
  std::unique_ptr<CThreadDelegate> delegate;
  void* argument = nullptr;
  std::shared_ptr<State> self;  // keeps the state alive until the thread ends

  static void Finished(void* p) {
    State* s = static_cast<State*>(p);
    // The delegate's code may live in a library that is unloaded as soon as
    // Wait returns, so it is destroyed before the thread reports its end.
    std::unique_ptr<CThreadDelegate> done;
    {
      std::lock_guard<std::mutex> g(s->m);
      done.swap(s->delegate);
    }
    done.reset();
    std::shared_ptr<State> keep;
    {
      std::lock_guard<std::mutex> g(s->m);
      s->running = false;
      keep.swap(s->self);
      WakeAll(s->cv);
    }
  }

  // Under m, once running is false: the thread only has its exit left, so
  // the join is short. It lets nothing of the thread, its end included,
  // happen after Wait returns, and is the one ordering that holds for a
  // cancelled thread under ThreadSanitizer.
  void Reap() {
    if (!started) return;
    if (pthread_equal(handle, pthread_self()))
      pthread_detach(handle);
    else
      pthread_join(handle, nullptr);
    started = false;
  }

  static void* Main(void* p) {
    State* s = static_cast<State*>(p);
    s->tid = Internals::Linux::CThreadCB_::CurrentThreadId();
    pthread_cleanup_push(Finished, s);
    // An escaping exception ends this thread, not the process. Only ordinary
    // exceptions are caught: cancellation unwinds through untouched.
    try {
      s->delegate->Invoke(s->argument);
    } catch (const std::exception&) {
    } catch (unsigned) {
    }
    pthread_cleanup_pop(1);
    return nullptr;
  }
};

CThread::CThread() : m_State(std::make_shared<State>()) {}

CThread::~CThread() {
  std::lock_guard<std::mutex> g(m_State->m);
  if (m_State->started) {
    // A running thread goes on by itself; its state lives until it ends.
    pthread_detach(m_State->handle);
    m_State->started = false;
  }
}

int CThread::Start(const CThreadDelegate& delegate, void* argument) {
  std::lock_guard<std::mutex> g(m_State->m);
  if (m_State->running) return 0;
  m_State->Reap();
  m_State->delegate.reset(delegate.Clone());
  m_State->argument = argument;
  m_State->running = true;
  m_State->self = m_State;
  if (pthread_create(&m_State->handle, nullptr, &State::Main, m_State.get()) != 0) {
    m_State->running = false;
    m_State->self.reset();
    return 0;
  }
  m_State->started = true;
  return 1;
}

int CThread::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_State->m);
  if (!WaitFor(lk, m_State->cv, timeoutMs, [&] { return !m_State->running; })) return TLX_WAIT_TIMEOUT;
  m_State->Reap();
  return 1;
}

bool CThread::IsRunning() const {
  std::lock_guard<std::mutex> g(m_State->m);
  return m_State->running;
}

int CThread::Cancel() {
  std::lock_guard<std::mutex> g(m_State->m);
  if (!m_State->running) return 0;
  return pthread_cancel(m_State->handle) == 0 ? 1 : 0;
}

unsigned long CThread::GetId() const { return m_State->tid.load(); }

}  // namespace Threading

namespace Internals {
namespace Linux {

void CThreadCB_::Sleep(unsigned milliseconds) { hwio::sleep_ms(milliseconds); }

unsigned long CThreadCB_::CurrentThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void CThreadCB_::SetName(const char* name) {
  char buf[16] = {0};
  if (name) std::strncpy(buf, name, sizeof(buf) - 1);
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace Linux
}  // namespace Internals
}  // namespace TLX
