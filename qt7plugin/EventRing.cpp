// The event ring that every process loading the plug-in shares: the last 20
// driver events in System V shared memory, guarded by a System V semaphore.
// The driver hands each event out once; the ring lets every process see it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Harnwick.h"
#include "hwio/hwio.h"

namespace NAMESPACE_piYQT7 {

// These three are set together once install_ipc has succeeded in full, and reset by remove_ipc. A
// non-null gLogEvent is the sign that the ring is attached and that both ids can be used.
int shm_id = -1;
int sem_id = -1;
void* gLogEvent = nullptr;

namespace {

// This is the layout all attached processes share, so they must agree on it. Entry i, counted from
// the oldest, is in slot (start + i) % kRingEntries: with 20 slots, start 18 and count 5 the
// entries are in 18, 19, 0, 1 and 2. A new segment is zero-filled by the kernel, which reads as an
// empty ring.
struct Ring {
  int32_t start;  // slot of the oldest entry
  int32_t count;
  rasEvent entry[kRingEntries];
};
// kRingBytes is the size asked of shmget; a larger Ring would reach past the segment.
static_assert(sizeof(Ring) == kRingBytes, "ring layout");

}  // namespace

// Undo on exit: a process that dies holding the semaphore gives it back.
int semrequest(int sem) {
  struct sembuf op = {0, -1, SEM_UNDO};
  for (;;) {
    if (hwio::semop(sem, &op, 1) == 0) return 0;
    // A signal ends a waiting semop with EINTR even where other calls are restarted, so the wait
    // is taken up again.
    if (errno == EINTR || errno == EAGAIN) continue;
    std::printf("request sem failed:%s\n", std::strerror(errno));
    std::fflush(stdout);
    return -1;
  }
}

int semrelease(int sem) {
  // SEM_UNDO here cancels the adjustment recorded by semrequest; without it the kernel would add
  // one again at exit and let two processes in.
  struct sembuf op = {0, 1, SEM_UNDO};
  if (hwio::semop(sem, &op, 1) == 0) return 0;
  if (errno != EAGAIN) {
    std::printf("release sem failed:%s\n", std::strerror(errno));
    std::fflush(stdout);
  }
  return -1;
}

int install_ipc() {
  // Without IPC_EXCL the first process creates the segment and later ones get the same one.
  int id = hwio::shmget(kRingShmKey, kRingBytes, IPC_CREAT | 0600);
  if (id == -1) {
    std::printf("shmget error:%s\n", std::strerror(errno));
    std::fflush(stdout);
    return -1;
  }
  void* p = hwio::shmat(id, nullptr, 0);
  if (p == HWIO_SHMAT_FAILED) {
    std::printf("shmat error:%s\n", std::strerror(errno));
    std::fflush(stdout);
    return -1;
  }
  // IPC_EXCL tells the creator from the later processes. Only the creator sets the value to 1,
  // meaning free; setting it again could release a semaphore another process holds.
  int sem = hwio::semget(kRingSemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (sem != -1) {
    if (hwio::semctl(sem, 0, SETVAL, intptr_t(1)) == -1) {
      hwio::shmdt(p);
      return -1;
    }
  } else {
    // Reached after any failure above, not only when the semaphore exists; a real error shows up
    // again here and is reported.
    sem = hwio::semget(kRingSemKey, 1, 0600);
    if (sem == -1) {
      std::printf("semget error:%s\n", std::strerror(errno));
      std::fflush(stdout);
      hwio::shmdt(p);
      return -1;
    }
  }
  shm_id = id;
  sem_id = sem;
  gLogEvent = p;
  return 0;
}

void remove_ipc() {
  if (!gLogEvent) return;
  // Detaching comes before the count is read, so that shm_nattch holds only the other users and 0
  // means this was the last one.
  hwio::shmdt(gLogEvent);
  gLogEvent = nullptr;
  struct shmid_ds ds;
  if (hwio::shmctl(shm_id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 0) {
    hwio::shmctl(shm_id, IPC_RMID, nullptr);
    hwio::semctl(sem_id, 0, IPC_RMID);
  }
  shm_id = -1;
  sem_id = -1;
}

// Gives the type stored in a ring entry, or -1. The three ranges at the end keep their order:
// 0x212 becomes 13 + 2 = 15, 0x226 becomes 26 and 0x307 becomes 41. The values 7 and 27 to 33 are
// not produced.
int RaidTypeToApiTypeEvent(unsigned code) {
  switch (code) {
    case 0: return -1;
    case 0x100: return 0;
    case 0x101: return 1;
    case 0x102: return 2;
    case 0x103: return 3;
    case 0x104: return 4;
    case 0x105: return 5;
    case 0x106: return 6;
    case 0x200: return 8;
    case 0x201: return 9;
    case 0x202: return 10;
    case 0x203: return 11;
    case 0x204: return 12;
    default: break;
  }
  if (code >= 0x210 && code <= 0x216) return 13 + int(code - 0x210);
  if (code >= 0x220 && code <= 0x226) return 20 + int(code - 0x220);
  if (code >= 0x300 && code <= 0x307) return 34 + int(code - 0x300);
  return -1;  // no type of its own: the worker drops it
}

int raGetEvents(void* entries, int* count, int since, RAHANDLE) {
  if (count) *count = 0;
  // The mutex orders the threads of this process, the semaphore the processes; the mutex is taken
  // first.
  std::lock_guard<std::recursive_mutex> raApiLock(RaApiMutex());
  if (!gLogEvent || !theHarnwick) return reSNotInitialized;
  logevent local[qt7drv::kMaxEvents];
  std::memset(local, 0, sizeof local);
  if (semrequest(sem_id) != 0) return reSGenericError;  // the ring is never touched without it
  Ring* ring = static_cast<Ring*>(gLogEvent);
  unsigned n = 0;
  // Fetched while the semaphore is held, so that events taken from the driver are in the ring
  // before another process reads it.
  theHarnwick->HasNewEvents(local, &n);
  // A segment written by someone else is read defensively.
  if (ring->start < 0 || ring->start >= kRingEntries || ring->count < 0 || ring->count > kRingEntries) {
    ring->start = 0;
    ring->count = 0;
  }
  for (unsigned i = 0; i < n && i < unsigned(qt7drv::kMaxEvents); ++i) {
    int slot;
    if (ring->count < kRingEntries) {
      slot = (ring->start + ring->count) % kRingEntries;
      ++ring->count;
    } else {
      // A full ring gives up its oldest entry: with start 0 and 20 entries, slot 0 is overwritten
      // and start becomes 1.
      slot = ring->start;
      ring->start = (ring->start + 1) % kRingEntries;
    }
    rasEvent& e = ring->entry[slot];
    std::memset(&e, 0, sizeof e);
    unsigned level = 0, array = unsigned(-1), disk = unsigned(-1);
    long stamp = 0;
    // The stamp that comes back is the time of this call, not one carried by the event. Title and
    // title code are not kept in the ring, hence the two nulls.
    theHarnwick->GetErrorString(&local[i], &level, e.Text, &stamp, &array, &disk, nullptr, nullptr);
    e.Text[sizeof e.Text - 1] = '\0';
    e.Stamp = int32_t(stamp);
    e.ArrayId = int32_t(array);
    e.DiskId = int32_t(disk);
    e.Level = local[i].level == 0 ? 0 : local[i].level == 1 ? 1 : 2;
    e.Type = RaidTypeToApiTypeEvent(local[i].code);
    e.Raw = local[i];
  }
  int copied = 0;
  for (int k = 0; k < ring->count; ++k) {
    const rasEvent& e = ring->entry[(ring->start + k) % kRingEntries];
    // Strictly newer: with since 100, an entry stamped 100 is skipped and one stamped 101 is
    // copied.
    if (e.Stamp <= since) continue;
    // Without entries the call only counts. Otherwise the area needs room for kRingEntries
    // records, as no size is passed in.
    if (entries) std::memcpy(static_cast<rasEvent*>(entries) + copied, &e, sizeof e);
    ++copied;
  }
  if (count) *count = copied;
  semrelease(sem_id);
  return reSOK;
}

}  // namespace NAMESPACE_piYQT7
