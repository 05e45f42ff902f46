// The one list of the OS seam's entries. Every other list (the signatures,
// the C library defaults, the table rows, the index and the wrappers that
// production code calls) is generated from it, so adding an entry is one
// line here (plus its default when the C library has no call of that form).
//
// HWIO_ENTRY(name, return type, (parameters), (arguments), failure value, fault, default)
//   fault:   FAIL    an injected fault returns the failure value with errno
//            RETRY   the same, but a call a signal interrupted (EINTR) runs
//                    again: a signal is no failure of the device
//            RESUME  as RETRY, for connect: the connection a signal
//                    interrupted goes on, and is waited for
//            RELEASE as FAIL, but the call still runs first (close: no leak;
//                    and never again after EINTR: the descriptor is gone)
//            COUNT   counted only, never fails (clock, sleep, random numbers)
//   default: SYS     the C library call of the same name and arguments
//            OWN     a function of hwio.cpp named d_<name>
#pragma once

// clang-format off

#define HWIO_ENTRIES(X)                                                                                     \
  X(open, int, (const char* path, int flags, mode_t mode), (path, flags, mode), -1, RETRY, SYS)              \
  X(close, int, (int fd), (fd), -1, RELEASE, SYS)                                                           \
  X(read, ssize_t, (int fd, void* buf, size_t len), (fd, buf, len), -1, RETRY, SYS)                          \
  X(write, ssize_t, (int fd, const void* buf, size_t len), (fd, buf, len), -1, RETRY, SYS)                   \
  X(ioctl, int, (int fd, unsigned long request, void* arg), (fd, request, arg), -1, RETRY, SYS)              \
  X(fcntl, int, (int fd, int cmd, intptr_t arg), (fd, cmd, arg), -1, RETRY, SYS)                             \
  X(flock, int, (int fd, int op), (fd, op), -1, RETRY, SYS)                                                  \
  X(mknod, int, (const char* path, mode_t mode, dev_t dev), (path, mode, dev), -1, FAIL, SYS)               \
  X(stat, int, (const char* path, struct stat* st), (path, st), -1, FAIL, SYS)                              \
  X(lstat, int, (const char* path, struct stat* st), (path, st), -1, FAIL, SYS)                             \
  X(fstat, int, (int fd, struct stat* st), (fd, st), -1, FAIL, SYS)                                        \
  X(access, int, (const char* path, int mode), (path, mode), -1, FAIL, SYS)                                 \
  X(unlink, int, (const char* path), (path), -1, FAIL, SYS)                                                 \
  X(rename, int, (const char* from, const char* to), (from, to), -1, FAIL, SYS)                             \
  X(mkdir, int, (const char* path, mode_t mode), (path, mode), -1, FAIL, SYS)                               \
  X(chmod, int, (const char* path, mode_t mode), (path, mode), -1, FAIL, SYS)                               \
  X(readlink, ssize_t, (const char* path, char* buf, size_t len), (path, buf, len), -1, FAIL, SYS)          \
  X(opendir, DIR*, (const char* path), (path), nullptr, FAIL, SYS)                                          \
  X(readdir, struct dirent*, (DIR* dir), (dir), nullptr, FAIL, SYS)                                         \
  X(closedir, int, (DIR* dir), (dir), -1, RELEASE, SYS)                                                     \
  X(connect, int, (int fd, const struct sockaddr* addr, socklen_t len), (fd, addr, len), -1, RESUME, SYS)     \
  X(shmget, int, (key_t key, size_t size, int flags), (key, size, flags), -1, FAIL, SYS)                    \
  X(shmat, void*, (int id, const void* addr, int flags), (id, addr, flags), HWIO_SHMAT_FAILED, FAIL, SYS)   \
  X(shmdt, int, (const void* addr), (addr), -1, FAIL, SYS)                                                  \
  X(shmctl, int, (int id, int cmd, struct shmid_ds* buf), (id, cmd, buf), -1, FAIL, SYS)                    \
  X(semget, int, (key_t key, int nsems, int flags), (key, nsems, flags), -1, FAIL, SYS)                     \
  X(semop, int, (int id, struct sembuf* ops, size_t nops), (id, ops, nops), -1, RETRY, SYS)                  \
  X(semctl, int, (int id, int num, int cmd, intptr_t arg), (id, num, cmd, arg), -1, FAIL, SYS)              \
  X(uname, int, (struct utsname* buf), (buf), -1, FAIL, SYS)                                                \
  X(gethostname, int, (char* name, size_t len), (name, len), -1, FAIL, SYS)                                 \
  X(sync, void, (), (), 0, COUNT, SYS)                                                                      \
  X(now_ms, int64_t, (), (), 0, COUNT, OWN)                                                                 \
  X(times, clock_t, (struct tms* buf), (buf), clock_t(-1), FAIL, OWN)                                       \
  X(sleep_ms, void, (unsigned ms), (ms), 0, COUNT, OWN)                                                     \
  X(rand, int, (), (), 0, COUNT, SYS)                                                                       \
  X(srand, void, (unsigned seed), (seed), 0, COUNT, SYS)                                                    \
  X(procdir, int, (char* buf, size_t len), (buf, len), -1, FAIL, OWN)                                       \
  X(localtime, struct tm*, (const time_t* t, struct tm* out), (t, out), nullptr, FAIL, OWN)                 \
  /* timed waits: one clock for every sleep and wait */                                                    \
  X(steady_ms, int64_t, (), (), 0, COUNT, OWN)                                                              \
  X(cv_wait, int, (std::condition_variable* cv, std::unique_lock<std::mutex>* lk, int64_t deadline_ms),     \
    (cv, lk, deadline_ms), 0, COUNT, OWN)                                                                   \
  X(cv_notify, void, (std::condition_variable* cv), (cv), 0, COUNT, OWN)                                    \
  X(thread_create, int, (pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg),     \
    (thread, attr, start, arg), EAGAIN, COUNT, OWN)

// What shmat returns on failure.
#define HWIO_SHMAT_FAILED reinterpret_cast<void*>(-1)
// clang-format on
