// The OS seam: every system call that reaches a kernel driver or a fixed
// system path goes through this table, so that a simulator can stand in for
// the hardware. With nothing installed each entry is the C library's call.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <sys/times.h>
#include <sys/types.h>
#include <sys/utsname.h>

#define HWIO_API __attribute__((visibility("default")))

namespace hwio {

// Signatures of the table entries; a replacement must have the same one.
using open_fn = int (*)(const char* path, int flags, mode_t mode);
using close_fn = int (*)(int fd);
using read_fn = ssize_t (*)(int fd, void* buf, size_t len);
using write_fn = ssize_t (*)(int fd, const void* buf, size_t len);
using ioctl_fn = int (*)(int fd, unsigned long request, void* arg);
using fcntl_fn = int (*)(int fd, int cmd, intptr_t arg);
using flock_fn = int (*)(int fd, int op);
using mknod_fn = int (*)(const char* path, mode_t mode, dev_t dev);
using stat_fn = int (*)(const char* path, struct stat* st);
using access_fn = int (*)(const char* path, int mode);
using unlink_fn = int (*)(const char* path);
using rename_fn = int (*)(const char* from, const char* to);
using mkdir_fn = int (*)(const char* path, mode_t mode);
using opendir_fn = DIR* (*)(const char* path);
using readdir_fn = struct dirent* (*)(DIR* dir);
using closedir_fn = int (*)(DIR* dir);
using uname_fn = int (*)(struct utsname* buf);
using gethostname_fn = int (*)(char* name, size_t len);
using now_ms_fn = int64_t (*)();
using times_fn = clock_t (*)(struct tms* buf);
using sleep_ms_fn = void (*)(unsigned ms);
using rand_fn = int (*)();
using srand_fn = void (*)(unsigned seed);
using procdir_fn = int (*)(char* buf, size_t len);
using localtime_fn = struct tm* (*)(const time_t* t, struct tm* out);

// --- The calls, as production code makes them ---------------------------
HWIO_API int open(const char* path, int flags, mode_t mode = 0);
HWIO_API int close(int fd);
HWIO_API ssize_t read(int fd, void* buf, size_t len);
HWIO_API ssize_t write(int fd, const void* buf, size_t len);
HWIO_API int ioctl(int fd, unsigned long request, void* arg);
HWIO_API int fcntl(int fd, int cmd, intptr_t arg = 0);
inline int fcntl(int fd, int cmd, struct flock* lk) { return fcntl(fd, cmd, reinterpret_cast<intptr_t>(lk)); }
HWIO_API int flock(int fd, int op);
HWIO_API int mknod(const char* path, mode_t mode, dev_t dev);
HWIO_API int stat(const char* path, struct stat* st);
HWIO_API int lstat(const char* path, struct stat* st);
HWIO_API int access(const char* path, int mode);
HWIO_API int unlink(const char* path);
HWIO_API int rename(const char* from, const char* to);
HWIO_API int mkdir(const char* path, mode_t mode);
HWIO_API DIR* opendir(const char* path);
HWIO_API struct dirent* readdir(DIR* dir);
HWIO_API int closedir(DIR* dir);
HWIO_API int uname(struct utsname* buf);
HWIO_API int gethostname(char* name, size_t len);
// Wall clock in milliseconds since the epoch.
HWIO_API int64_t now_ms();
// Clock ticks as times() counts them (sysconf(_SC_CLK_TCK) per second).
HWIO_API clock_t times(struct tms* buf);
HWIO_API void sleep_ms(unsigned ms);
HWIO_API int rand();
HWIO_API void srand(unsigned seed);
// Directory of the running program, without a trailing '/'; 0 on success.
HWIO_API int procdir(char* buf, size_t len);
// Local broken-down time of t (the wall clock of the seam when t is null).
HWIO_API struct tm* localtime(const time_t* t, struct tm* out);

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
inline bool set_fn(const char* name, Fn fn) { return set(name, reinterpret_cast<void*>(fn)); }

// --- Fault injection -----------------------------------------------------
// The named entry lets `after` more calls through, then fails with err:
// once, or on every call from then on when persistent. False for an
// unknown name. A failing call returns -1 (nullptr for pointers) with errno.
HWIO_API bool inject_fault(const char* name, unsigned after, int err, bool persistent);
HWIO_API void clear_faults();
// Number of calls the named entry has taken since the last reset().
HWIO_API unsigned long call_count(const char* name);

}  // namespace hwio
