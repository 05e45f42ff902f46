// The one lock of the FSA binding: root creation, every entry and the
// process-wide lists and log position are serialised under it, since the
// plug-in front calls in from several host threads. Recursive, as entries
// reach helpers that take it again.
#pragma once

#include <atomic>
#include <mutex>

std::recursive_mutex& fsaBindMutex();

// Moves when an entry that may change what a controller holds starts and when
// it ends.
std::atomic<unsigned>& fsaChanges();

class FsaBindLock {
 public:
  FsaBindLock() : guard(fsaBindMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> guard;
};

// The lock of an entry that may change what a controller holds (its logical
// drives, disk sets, disks, spares and their states): counted at its start
// and at its end, so that a read aside that such an entry overlapped (it may
// hold part of the controller as it was before and part as it is after) is
// made again. Settings, tasks, identify and the alarm are no such change: the
// first rescan asks some of them while a read aside goes on.
class FsaChangeLock {
 public:
  FsaChangeLock() { ++fsaChanges(); }
  ~FsaChangeLock() { ++fsaChanges(); }
  FsaChangeLock(const FsaChangeLock&) = delete;
  FsaChangeLock& operator=(const FsaChangeLock&) = delete;

 private:
  FsaBindLock lock;
};
