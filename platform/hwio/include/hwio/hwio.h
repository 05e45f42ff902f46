// The OS seam: every system call that reaches a kernel driver or a fixed
// system path goes through this table, so that a simulator can stand in for
// the hardware. With nothing installed each entry is the C library's call.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>  // struct flock, which the fcntl wrapper names
#include <stdint.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <time.h>
#include <condition_variable>
#include <mutex>
#include <string>

#include "hwio/entries.h"

#define HWIO_API __attribute__((visibility("default")))

namespace hwio {

// Signatures of the table entries (open_fn, close_fn, ...); a replacement
// must have the same one.
#define HWIO_TYPEDEF(name, ret, params, args, fail, fault, dflt) using name##_fn = ret(*) params;
HWIO_ENTRIES(HWIO_TYPEDEF)
#undef HWIO_TYPEDEF

// --- The calls, as production code makes them ---------------------------
// Each fails as the C library call does (-1, nullptr or HWIO_SHMAT_FAILED
// with errno). Notes on the forms that differ from the C library:
//   fcntl, semctl: the variadic argument as an integer (a pointer or the
//     value of union semun), with overloads below;
//   now_ms: wall clock in milliseconds since the epoch;
//   times: clock ticks as times() counts them (sysconf(_SC_CLK_TCK) per second);
//   procdir: directory of the running program, without a trailing '/'; 0 on success;
//   localtime: local broken-down time of t (the seam's wall clock when t is null);
//   steady_ms: steady milliseconds (never jump; arbitrary start), what wait
//     deadlines are measured on;
//   cv_wait: waits on cv, lk held, until woken or steady_ms() reaches
//     deadline_ms (-1: no deadline); 0 when woken (possibly spuriously, so
//     the caller checks its condition again), ETIMEDOUT once the deadline
//     has passed;
//   cv_notify: wakes every thread in cv_wait on cv; the caller holds cv's mutex;
//   thread_create: pthread_create (its result: 0 or an error number); a
//     simulated clock counts the new thread as running from its start, so
//     that time does not move while it works before its first wait.
#define HWIO_DECLARE(name, ret, params, args, fail, fault, dflt) HWIO_API ret name params;
HWIO_ENTRIES(HWIO_DECLARE)
#undef HWIO_DECLARE

inline int open(const char* path, int flags) { return open(path, flags, 0); }
inline int fcntl(int fd, int cmd) { return fcntl(fd, cmd, intptr_t(0)); }
inline int fcntl(int fd, int cmd, struct flock* lk) { return fcntl(fd, cmd, reinterpret_cast<intptr_t>(lk)); }
inline int semctl(int id, int num, int cmd) { return semctl(id, num, cmd, intptr_t(0)); }
inline int semctl(int id, int num, int cmd, void* p) { return semctl(id, num, cmd, reinterpret_cast<intptr_t>(p)); }

// --- Helpers on top of the entries ---------------------------------------
// Reads a whole file (text under /proc, /sys, /etc ...); false when it cannot.
HWIO_API bool read_text_file(const std::string& path, std::string& out);
// Writes (or appends) text; false on any failure.
HWIO_API bool write_text_file(const std::string& path, const std::string& text, bool append = false);

// --- The table -----------------------------------------------------------
// Installs fn as the current function of the named entry; false when the
// name is unknown. Only simulators and tests call this.
HWIO_API bool set(const char* name, void* fn);
// The current function of the named entry (nullptr for an unknown name).
HWIO_API void* get(const char* name);
// The C library's function of the named entry.
HWIO_API void* get_default(const char* name);
// Every entry back to the C library; injected faults cleared.
HWIO_API void reset();
// Names of all entries, nullptr-terminated.
HWIO_API const char* const* names();

template <typename Fn>
inline bool set_fn(const char* name, Fn fn) {
  return set(name, reinterpret_cast<void*>(fn));
}

// --- Fault injection -----------------------------------------------------
// The named entry lets `after` more calls through, then fails with err:
// once, or on every call from then on when persistent. False for an
// unknown name. A failing call returns -1 (nullptr for pointers) with errno.
HWIO_API bool inject_fault(const char* name, unsigned after, int err, bool persistent);
// The same, each failing call first waiting delay_ms on the seam's clock, as
// a driver that gives up on a dead device only after its time-out.
HWIO_API bool inject_fault(const char* name, unsigned after, int err, bool persistent, unsigned delay_ms);
HWIO_API void clear_faults();
// Number of calls the named entry has taken since the last reset().
HWIO_API unsigned long call_count(const char* name);

}  // namespace hwio
