// Adapter lock files: one process at a time holds an adapter for
// read-write, through an fcntl write lock on byte 0 of /var/lock/.<name>lock.
// fcntl locks belong to the process, so the handler's list records what this
// process holds and every query looks there first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "fsa/channel.h"
#include "fsa/os.h"
#include "hwio/hwio.h"

// Claims adapters for one process through per-adapter lock files. TakeAdapter probes the file with
// F_GETLK, sets the lock with F_SETLK and links the CLock into the handler's list, where its open
// descriptor keeps the lock alive until ReleaseAdapter closes it. The handler's mutex is held
// through a query, a take or a release, so the list and the locks change together. Contention
// comes back as an ordinary result, while other failures are recorded in a message slot and thrown
// as FSA_STATUS.
int nGlobalLockCount = 0;

namespace {

const unsigned kLockOpenTries = 2400;
const unsigned kLockPollMs = 50;

std::mutex g_lockIdMutex;

// Handing out 9999 leaves the counter at 10000, which wraps to 0, so ids repeat. The short-lived
// probe and key objects of the handler use up ids too.
int NextLockId() {
  std::lock_guard<std::mutex> lk(g_lockIdMutex);
  int id = nGlobalLockCount++;
  if (nGlobalLockCount > 9999) nGlobalLockCount = 0;
  return id;
}

// Records a failure in its message slot: errno and its text.
void RecordLockFailure(uint32_t tmpl, int err) {
  faux_NoteCallFailure(err);
  faux_FmtString(tmpl, tmpl + 1, err, err ? std::strerror(err) : "");
}

// EACCES gives the authorization status whatever the caller passed in otherwise, so missing rights
// can be told from other failures.
[[noreturn]] void ThrowLockFailure(uint32_t tmpl, int err, FSA_STATUS otherwise) {
  RecordLockFailure(tmpl, err);
  FsaThrowStatus(err == EACCES ? FSA_STS_UX_AUTH_REQUIRED : otherwise);
}

}  // namespace

CLock::CLock(const char* adapterName) : m_id(NextLockId()) {
  m_path[0] = '\0';
  storeLockName(adapterName);
}

CLock::~CLock() {
  if (m_fd >= 0) hwio::close(m_fd);
}

void CLock::storeLockName(const char* adapterName) {
  std::snprintf(m_path, sizeof m_path, "%s/.%slock", "/var/lock", adapterName ? adapterName : "");
}

size_t CLock::getLockNameLen() const { return std::strlen(m_path); }

// An already open descriptor is kept and the name is then ignored. Otherwise it tries 2400 times,
// 50 ms apart, about 120 seconds in all, before throwing. EACCES ends the loop at once, since
// waiting does not bring rights. Called through the handler, the whole wait happens with the
// handler's mutex held.
int CLock::OpenLock(const char* adapterName) {
  if (m_fd >= 0) return 1;
  storeLockName(adapterName);
  int err = 0;
  for (unsigned i = 0; i < kLockOpenTries; ++i) {
    int fd = hwio::open(m_path, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
      // Throws when the file cannot be created, so a failed creation is not retried by this loop.
      CreateLock();
      fd = hwio::open(m_path, O_RDWR);
    }
    if (fd >= 0) {
      m_fd = fd;
      return 1;
    }
    err = errno;
    if (err == EACCES) break;
    hwio::sleep_ms(kLockPollMs);
  }
  ThrowLockFailure(1184, err, FSA_STS_UX_LOCK_OPEN_FAILED);
}

// Modes are set explicitly: the process umask is left alone, since other
// threads create files meanwhile.
void CLock::CreateLock() {
  struct stat st;
  if (hwio::stat("/var/lock", &st) != 0) {
    if (hwio::mkdir("/var/lock", 0775) == 0) hwio::chmod("/var/lock", 0775);
  }
  // Without O_EXCL, a file that another process created in the meantime is simply opened, and both
  // end up locking the same file.
  int fd = hwio::open(m_path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) ThrowLockFailure(1190, errno, FSA_STS_UX_LOCK_CREATE_FAILED);
  hwio::chmod(m_path, 0600);
  size_t n = std::strlen(m_path);
  if (hwio::write(fd, m_path, n) < 0) {
    // The content is never read; a short file still locks.
  }
  hwio::close(fd);
}

void CLock::CloseLock() {
  if (m_fd < 0) return;
  if (hwio::close(m_fd) != 0) {
    int err = errno;
    RecordLockFailure(1188, err);
    FsaThrowStatus(FSA_STS_UX_LOCK_CLOSE_FAILED);
  }
  m_fd = -1;
}

// F_GETLK rewrites l_type to F_UNLCK when the asked-for lock could be placed, which gives
// FSA_AVL_READ_WRITE; otherwise it describes the conflicting lock, which gives FSA_AVL_READ_ONLY.
// An F_SETLK unlock leaves l_type at F_UNLCK, so ReleaseLock can read FSA_AVL_READ_WRITE as
// success.
FSA_ADAPTER_AVAIL_TYPE CLock::fcntlLock(int command, int type) {
  if (m_fd < 0) return FSA_AVL_UNKNOWN;
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = short(type);
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  if (hwio::fcntl(m_fd, command, &lk) == 0) return lk.l_type == F_UNLCK ? FSA_AVL_READ_WRITE : FSA_AVL_READ_ONLY;
  int err = errno;
  if (err == EAGAIN || err == EACCES) return FSA_AVL_READ_ONLY;  // another process holds it
  RecordLockFailure(1192, err);
  FsaThrowStatus(FSA_STS_UX_LOCK_FCNTL_FAILED);
}

// Leaves the descriptor as it found it: one opened just for the query is closed again, also when
// the query throws. F_GETLK does not report locks of the calling process itself, so this answers
// for other processes only.
FSA_ADAPTER_AVAIL_TYPE CLock::QuerryLock(const char* adapterName) {
  if (m_fd >= 0) return fcntlLock(F_GETLK, F_WRLCK);
  OpenLock(adapterName);
  FSA_ADAPTER_AVAIL_TYPE a;
  try {
    a = fcntlLock(F_GETLK, F_WRLCK);
  } catch (FSA_STATUS) {
    CloseLock();
    throw;
  }
  CloseLock();
  return a;
}

int CLock::TakeLock(const char* adapterName) {
  if (QuerryLock(adapterName) != FSA_AVL_READ_WRITE) return 0;
  // The query closed the descriptor it opened, so the file is opened again here. The query
  // reserved nothing; the F_SETLK below decides who gets the adapter.
  OpenLock(adapterName);
  struct flock lk;
  std::memset(&lk, 0, sizeof lk);
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_len = 1;
  if (hwio::fcntl(m_fd, F_SETLK, &lk) == 0) return 1;
  int err = errno;
  if (err == EAGAIN || err == EACCES) return 0;  // taken between the query and the set
  RecordLockFailure(1192, err);
  FsaThrowStatus(FSA_STS_UX_LOCK_FCNTL_FAILED);
}

int CLock::ReleaseLock() {
  FSA_ADAPTER_AVAIL_TYPE a = fcntlLock(F_SETLK, F_UNLCK);
  CloseLock();
  return a == FSA_AVL_READ_WRITE ? 1 : 0;
}

CAdapterLockHandler::~CAdapterLockHandler() {
  CLock* l = m_top;
  while (l) {
    CLock* next = l->getNextLock();
    delete l;  // closing the descriptor ends the process's lock
    l = next;
  }
  m_top = nullptr;
}

// Entries match on the full lock path. The predecessor is null both for a match at the head and
// for no match, so callers must look at the returned pointer first.
CLock* CAdapterLockHandler::findAdapterInList(const CLock* key, CLock** predecessor) {
  CLock* prev = nullptr;
  for (CLock* l = m_top; l; prev = l, l = l->getNextLock()) {
    if (std::strcmp(l->getLockName(), key->getLockName()) == 0) {
      if (predecessor) *predecessor = prev;
      return l;
    }
  }
  if (predecessor) *predecessor = nullptr;
  return nullptr;
}

CLock* CAdapterLockHandler::getLastAdapter() {
  CLock* l = m_top;
  while (l && l->getNextLock()) l = l->getNextLock();
  return l;
}

// If an entry with the same path exists, that one is returned and the passed lock is not linked,
// so it still belongs to the caller.
CLock* CAdapterLockHandler::addAdapter(CLock* lock) {
  if (CLock* found = findAdapterInList(lock, nullptr)) return found;
  lock->setNextLock(nullptr);
  if (CLock* last = getLastAdapter())
    last->setNextLock(lock);
  else
    m_top = lock;
  return lock;
}

// Unlinks the entry without closing it; the caller then owns it and must delete it.
CLock* CAdapterLockHandler::delAdapter(const CLock* key) {
  CLock* prev = nullptr;
  CLock* found = findAdapterInList(key, &prev);
  if (!found) return nullptr;
  if (prev)
    prev->setNextLock(found->getNextLock());
  else
    m_top = found->getNextLock();
  found->setNextLock(nullptr);
  return found;
}

FSA_ADAPTER_AVAIL_TYPE CAdapterLockHandler::QuerryAdapter(const char* adapterName) {
  std::lock_guard<std::mutex> lk(m_mutex);
  CLock probe(adapterName);
  // This check must come before the probe opens the file. Closing any descriptor of a file drops
  // all fcntl locks the process has on it, so probing an adapter held here would give it away.
  if (findAdapterInList(&probe, nullptr)) return FSA_AVL_READ_WRITE;
  return probe.QuerryLock(adapterName);
}

// Read-only access needs no lock and succeeds at once. Takes are not counted: a second read-write
// take of a held adapter also returns 1, and one ReleaseAdapter ends the hold for both.
int CAdapterLockHandler::TakeAdapter(const char* adapterName, FSA_ACCESS mode) {
  if (mode != FSA_ACC_READ_WRITE) return 1;
  std::lock_guard<std::mutex> lk(m_mutex);
  std::unique_ptr<CLock> lock(new (std::nothrow) CLock(adapterName));
  if (!lock) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  if (findAdapterInList(lock.get(), nullptr)) return 1;
  if (!lock->TakeLock(adapterName)) return 0;
  // The list was searched under this same mutex, so no duplicate can turn up and the list takes
  // over ownership.
  addAdapter(lock.release());
  return 1;
}

void CAdapterLockHandler::ReleaseAdapter(const char* adapterName) {
  std::lock_guard<std::mutex> lk(m_mutex);
  CLock key(adapterName);
  CLock* held = delAdapter(&key);
  // Nothing listed is not an error; a read-only take, for instance, leaves no entry.
  if (!held) return;
  try {
    held->CloseLock();
  } catch (FSA_STATUS) {
    delete held;
    throw;
  }
  delete held;
}

CAdapterLockHandler& faux_AdapterLockHandler() {
  // Built at first use and destroyed at exit, which closes every lock file
  // still held.
  static CAdapterLockHandler handler;
  return handler;
}
