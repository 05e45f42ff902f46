// Polling mutexes and semaphores of the OS layer. Waits never block on the
// POSIX object: they try, sleep 50 ms on the seam's clock and give up at a
// fixed limit, so a lock that is never given back ends in a status.
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fsa/os.h"
#include "hwio/hwio.h"

// Backs the opaque handles of the faos_ calls with heap objects: a create call allocates one, the
// caller passes the pointer back, and the destroy call deletes it. Mutexes may be taken again by
// their owner, because the owning thread and a count are kept beside the pthread mutex, which is
// locked once per owner. Semaphores start empty and are polled until posted. Failed creation and
// expired waits are thrown as FSA_STATUS.
int nGlobalMutexCount = 0;
int nGlobalSemaCount = 0;

namespace {

// 2400 tries at 50 ms make a limit of about 120 seconds.
const unsigned kMutexTries = 2400;
const unsigned kPollMs = 50;

// Ids run 0 to 9999 and only tell objects apart in traces.
std::mutex g_idMutex;
int NextId(int& counter) {
  std::lock_guard<std::mutex> lk(g_idMutex);
  int id = counter++;
  if (counter > 9999) counter = 0;
  return id;
}

}  // namespace

// The value pthread_t(-1) in m_owner stands for no owner.
CMutexHandle::CMutexHandle(int id, const char* name) : m_id(id), m_owner(pthread_t(-1)) { setIPMName(name); }

CMutexHandle::~CMutexHandle() { delIPMName(); }

void CMutexHandle::setIPMName(const char* name) {
  delIPMName();
  const char* src = name ? name : "";
  size_t n = std::strlen(src);
  // A failed allocation leaves the name null and is not reported; locking does not depend on the
  // name.
  m_name = static_cast<char*>(std::malloc(n + 1));
  if (m_name) std::memcpy(m_name, src, n + 1);
}

void CMutexHandle::delIPMName() {
  std::free(m_name);
  m_name = nullptr;
}

// Neither mutex type tracks its owner, so waitForAndGetMutex has to recognise a nested take
// itself. m_created lets destroyMutex skip a mutex that was not set up.
bool CMutexHandle::createMutex() {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#else
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
#endif
  int r = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  m_created = r == 0;
  return m_created;
}

void CMutexHandle::initThreadWhoLocked() {
  m_locked = 1;
  m_count = 1;
  m_owner.store(pthread_self());
}

void CMutexHandle::clrThreadWhoLocked() {
  m_owner.store(pthread_t(-1));
  m_count = 0;
  m_locked = 0;
}

// Can be asked without holding the mutex: m_owner is atomic and a thread's own id is stored there
// by that thread alone, so a match means the caller is the owner.
bool CMutexHandle::CurrentThreadLockedMutex() const { return pthread_equal(m_owner.load(), pthread_self()) != 0; }

int CMutexHandle::waitForAndGetMutex() {
  // A nested take is only counted. Trying the pthread mutex instead would find it busy until the
  // limit ran out and then throw.
  if (CurrentThreadLockedMutex()) {
    incLockedByThreadCount();
    return 1;
  }
  for (unsigned i = 0; i < kMutexTries; ++i) {
    if (pthread_mutex_trylock(&m_mutex) == 0) {
      initThreadWhoLocked();
      return 1;
    }
    hwio::sleep_ms(kPollMs);
  }
  FsaThrowStatus(FSA_STS_UX_MUTEX_GET_LOCK);
}

int CMutexHandle::releaseMutex() {
  // A thread that is not the owner gets 0 and changes nothing.
  if (!CurrentThreadLockedMutex()) return 0;
  if (m_count <= 1) {
    // The owner mark must go before the unlock; cleared afterwards, it could wipe out the mark of
    // a thread that had just taken the mutex.
    clrThreadWhoLocked();
    if (pthread_mutex_unlock(&m_mutex) != 0) FsaThrowStatus(FSA_STS_UX_MUTEX_RELEASE);
  } else {
    decLockedByThreadCount();
  }
  return 1;
}

bool CMutexHandle::destroyMutex() {
  if (!m_created) return true;
  if (pthread_mutex_destroy(&m_mutex) != 0) return false;
  m_created = false;
  return true;
}

// Tests by taking and giving back the mutex, so the answer may be out of date on return. It is 1
// for the owning thread too. A waiter that collides with this brief hold just polls once more.
int CMutexHandle::locked() {
  int r = pthread_mutex_trylock(&m_mutex);
  if (r == 0) {
    pthread_mutex_unlock(&m_mutex);
    return 0;
  }
  return r == EBUSY ? 1 : 0;
}

bool CSemaHandle::CreateSemaphore() {
  InitializePthMutex();
  return sem_init(&m_sema, 0, 0) == 0;
}

// Counts sleeps rather than reading a clock: a limit of 5000 gives 100 tries. A limit of 0 throws
// without trying.
int CSemaHandle::WaitForSemaphore(uint64_t limit) {
  for (uint64_t elapsed = 0; elapsed < limit; elapsed += kPollMs) {
    if (sem_trywait(&m_sema) == 0) return 1;
    hwio::sleep_ms(kPollMs);
  }
  FsaThrowStatus(FSA_STS_UX_SEMA_WAIT);
}

int CSemaHandle::SetSemaphore() {
  if (sem_post(&m_sema) != 0) FsaThrowStatus(FSA_STS_UX_SEMA_POST);
  return 1;
}

bool CSemaHandle::DestroySemaphore() { return sem_destroy(&m_sema) == 0; }

// Returns the semaphore's current count, cut to its low 16 bits.
int CSemaHandle::getSemaType() {
  int v = 0;
  sem_getvalue(&m_sema, &v);
  return v & 0xFFFF;
}

void* faos_CreateMutex(const char* name) {
  CMutexHandle* m = new (std::nothrow) CMutexHandle(NextId(nGlobalMutexCount), name);
  if (!m) FsaThrowStatus(FSA_STS_UX_MUTEX_CREATE);
  if (!m->createMutex()) {
    delete m;
    FsaThrowStatus(FSA_STS_UX_MUTEX_CREATE);
  }
  return m;
}

int faos_WaitForAndGetMutex(void* mutex) { return static_cast<CMutexHandle*>(mutex)->waitForAndGetMutex(); }

int faos_ReleaseMutex(void* mutex) { return static_cast<CMutexHandle*>(mutex)->releaseMutex(); }

int faos_DestroyMutex(void* mutex) {
  if (!mutex) return 0;
  CMutexHandle* m = static_cast<CMutexHandle*>(mutex);
  // A mutex that cannot be destroyed is not deleted, so the handle still points to a live object
  // after the throw.
  if (!m->destroyMutex()) FsaThrowStatus(FSA_STS_UX_MUTEX_DESTROY);
  delete m;
  return 1;
}

int faux_locked(void* mutex) { return mutex ? static_cast<CMutexHandle*>(mutex)->locked() : 0; }

void* faos_CreateSemaphore() {
  CSemaHandle* s = new (std::nothrow) CSemaHandle(NextId(nGlobalSemaCount));
  if (!s) FsaThrowStatus(FSA_STS_UX_SEMA_CREATE);
  if (!s->CreateSemaphore()) {
    delete s;
    FsaThrowStatus(FSA_STS_UX_SEMA_CREATE);
  }
  return s;
}

int faos_WaitForSemaphore(void* sema, int limit) {
  // Just two limits exist: -1 waits 4294967295 ms, about 49.7 days, and any other value waits 5000
  // ms.
  return static_cast<CSemaHandle*>(sema)->WaitForSemaphore(limit == -1 ? 4294967295ull : 5000ull);
}

int faos_SetSemaphore(void* sema) { return static_cast<CSemaHandle*>(sema)->SetSemaphore(); }

int faos_ResetSemaphore(void* sema) { return static_cast<CSemaHandle*>(sema)->ResetSemaphore(); }

int faos_DestroySemaphore(void* sema) {
  if (!sema) return 0;
  CSemaHandle* s = static_cast<CSemaHandle*>(sema);
  if (!s->DestroySemaphore()) FsaThrowStatus(FSA_STS_UX_SEMA_DESTROY);
  delete s;
  return 1;
}

FAUX_AUTORELEASE_MUTEX::FAUX_AUTORELEASE_MUTEX(void* mutex) : m_mutex(mutex) { faos_WaitForAndGetMutex(m_mutex); }

FAUX_AUTORELEASE_MUTEX::~FAUX_AUTORELEASE_MUTEX() {
  // An exception leaving a destructor would end the program, so a failed release is dropped here.
  try {
    faos_ReleaseMutex(m_mutex);
  } catch (FSA_STATUS) {
  }
}
