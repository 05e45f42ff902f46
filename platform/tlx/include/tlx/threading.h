// Locks, events, waiters, threads. Waits report the 1-based index of what
// was signalled, or TLX_WAIT_TIMEOUT (130) when the time ran out; a time-out
// of -1 waits without limit and 0 only tries. Sleeps and time-outs take
// their time from the OS seam's clock (steady_ms, cv_wait), so that a
// simulated clock governs them; without one they are the C library's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tlx/api.h"

namespace TLX {

constexpr int TLX_WAIT_TIMEOUT = 130;
constexpr int TLX_WAIT_FAILED = -1;  // object not initialised, nothing to wait on

namespace Threading {

class CSyncGuard;

// Something a CSyncGuard can release.
class TLX_API ISyncObject {
 public:
  virtual ~ISyncObject();
  // Gives back what the guard took (`mode` as the lock recorded it).
  virtual void GuardRelease(int mode) = 0;
};

// Scope guard: releases the side or lock it holds when it is destroyed, when
// Release() is called, or before it takes another one.
class TLX_API CSyncGuard {
 public:
  CSyncGuard() = default;
  ~CSyncGuard() { Release(); }
  CSyncGuard(const CSyncGuard&) = delete;
  CSyncGuard& operator=(const CSyncGuard&) = delete;
  CSyncGuard(CSyncGuard&& o) noexcept : m_pObj(o.m_pObj), m_Mode(o.m_Mode) { o.m_pObj = nullptr; }

  void Release() {
    if (m_pObj) {
      ISyncObject* obj = m_pObj;
      m_pObj = nullptr;
      obj->GuardRelease(m_Mode);
    }
  }
  bool IsHolding() const { return m_pObj != nullptr; }
  // Used by the lock classes.
  void Attach(ISyncObject* obj, int mode) {
    Release();
    m_pObj = obj;
    m_Mode = mode;
  }
  // Lets go without releasing (the caller releases by hand).
  void Detach() { m_pObj = nullptr; }

 private:
  ISyncObject* m_pObj = nullptr;
  int m_Mode = 0;
};

class TLX_API CMutex : public ISyncObject {
 public:
  CMutex();
  ~CMutex() override;
  int Init();  // 1 on success
  // 1 when taken within the time-out; recursive for the owning thread.
  int Lock(int timeoutMs = -1);
  int Lock(CSyncGuard& guard, int timeoutMs = -1);
  int Unlock();  // 1 when the caller held it
  void GuardRelease(int mode) override;

 private:
  std::mutex m_M;
  std::condition_variable m_Cv;
  bool m_Init = false;
  std::thread::id m_Owner;
  unsigned m_Count = 0;
  unsigned m_Sleepers = 0;  // threads waiting for it to be given back
};

namespace Native_OS {

// Read/write lock with writer preference, built so that
//  - the thread holding the write side may take it again (and may take the
//    read side too);
//  - a thread holding the read side may take it again even while a writer
//    waits (a writer waiting cannot block a reader that already reads);
//  - the only reader may take the write side (upgrade).
// Every take is released once: by its guard, or by ReadUnlock/WriteUnlock
// for the takes made without a guard. Releasing what the calling thread
// does not hold does nothing and returns 0.
class TLX_API CRdWrtLock : public ISyncObject {
 public:
  CRdWrtLock();
  ~CRdWrtLock() override;
  int Init();  // 1 on success; before it every take fails (returns 0)

  int ReadLock(CSyncGuard& guard, int timeoutMs = -1);
  int WriteLock(CSyncGuard& guard, int timeoutMs = -1);
  int ReadLock(int timeoutMs = -1);
  int WriteLock(int timeoutMs = -1);
  int ReadUnlock();
  int WriteUnlock();

  // Inspection (for tests and traces).
  bool IsWriteHeldByMe() const;
  unsigned ReadersHeld() const;

  void GuardRelease(int mode) override;

 private:
  bool CanRead(std::thread::id self) const;
  bool CanWrite(std::thread::id self) const;
  mutable std::mutex m_M;
  std::condition_variable m_Cv;
  bool m_Init = false;
  std::thread::id m_Writer;
  unsigned m_WriteCount = 0;
  unsigned m_WaitingWriters = 0;
  unsigned m_TotalReads = 0;
  unsigned m_Sleepers = 0;  // threads waiting for a side to be given back
  // Readers and how often each holds the lock: few at a time, and the room
  // is kept, so that a read side taken and given back allocates nothing.
  std::vector<std::pair<std::thread::id, unsigned>> m_Readers;
  std::vector<std::pair<std::thread::id, unsigned>>::iterator FindReader(std::thread::id self);
  unsigned ReadsOf(std::thread::id self) const;
};

}  // namespace Native_OS

class CWaiter;

// Event: auto-reset (Init(false, false): a wait that reports it resets it)
// or manual (Init(x, true): stays set until Reset).
class TLX_API CEvent {
 public:
  CEvent();
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;
  int Init(bool initiallySet, bool manualReset);  // 1 on success
  int Set();
  int Reset();
  bool IsSet() const;
  // 1 when signalled, TLX_WAIT_TIMEOUT, or TLX_WAIT_FAILED before Init.
  int Wait(int timeoutMs = -1);

 private:
  friend class CWaiter;
  bool m_Init = false;
  bool m_Manual = false;
  bool m_Set = false;
};

// Remaining time of an interval started at construction or Restart.
// A negative length never runs out (Remaining gives -1).
class TLX_API CWaitInterval {
 public:
  explicit CWaitInterval(int milliseconds = -1);
  void Restart();
  void Restart(int milliseconds);
  int Remaining() const;  // >= 0, or -1 for an endless interval
  bool Expired() const { return Remaining() == 0; }
  int GetLength() const { return m_Length; }

 private:
  int m_Length;
  int64_t m_Start;
};

// Waits on several events; the lowest-numbered signalled one wins.
class TLX_API CWaiter {
 public:
  CWaiter();
  ~CWaiter();
  void Add(CEvent& event);
  void Clear() { m_Events.clear(); }
  size_t Count() const { return m_Events.size(); }
  // 1-based index of the signalled event (an auto-reset event is reset),
  // TLX_WAIT_TIMEOUT, or TLX_WAIT_FAILED when empty or an event is not
  // initialised.
  int Wait(int timeoutMs = -1);
  int Wait(const CWaitInterval& interval) { return Wait(interval.Remaining()); }

 private:
  std::vector<CEvent*> m_Events;
};

// What a thread runs: a callable of one void* argument. Hosts keep a Clone()
// of a delegate they are handed, since the caller's object may be temporary.
class TLX_API CThreadDelegate {
 public:
  virtual ~CThreadDelegate();
  virtual void Invoke(void* argument) = 0;
  virtual CThreadDelegate* Clone() const = 0;
};

// Binds an object to one of its members `void Member(void*)`.
template <typename T>
class CMemberDelegate : public CThreadDelegate {
 public:
  using Member = void (T::*)(void*);
  CMemberDelegate(T* object, Member member) : m_pObject(object), m_Member(member) {}
  void Invoke(void* argument) override { (m_pObject->*m_Member)(argument); }
  CThreadDelegate* Clone() const override { return new CMemberDelegate(*this); }
  T* GetObject() const { return m_pObject; }

 private:
  T* m_pObject;
  Member m_Member;
};

template <typename T>
CMemberDelegate<T> MakeDelegate(T* object, void (T::*member)(void*)) {
  return CMemberDelegate<T>(object, member);
}

// A thread of the toolkit: runs a delegate once.
class TLX_API CThread {
 public:
  CThread();
  // A thread still running goes on detached; Wait or Cancel first to end it.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // 1 when the thread started; the delegate is copied.
  int Start(const CThreadDelegate& delegate, void* argument = nullptr);
  // 1 when the thread has ended (or never started), else TLX_WAIT_TIMEOUT.
  int Wait(int timeoutMs = -1);
  bool IsRunning() const;
  // Cancels a running thread at its next cancellation point; 1 when asked.
  int Cancel();
  // The toolkit's numeric id of the thread (0 before Start).
  unsigned long GetId() const;

 private:
  struct State;
  std::shared_ptr<State> m_State;
};

}  // namespace Threading

namespace Internals {
namespace Linux {
class TLX_API CThreadCB_ {
 public:
  // Sleeps through the OS seam (a simulated clock may stand in).
  static void Sleep(unsigned milliseconds);
  // Numeric id of the calling thread.
  static unsigned long CurrentThreadId();
  // Names the calling thread (first 15 bytes, as the kernel keeps them).
  static void SetName(const char* name);
};
}  // namespace Linux
}  // namespace Internals
}  // namespace TLX
