// The system-call table behind the seam. Each entry keeps its default (the C
// library), its current function and a fault plan; a call first consults the
// plan, then runs the current function.
#include "hwio/hwio.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace hwio {
namespace {

int d_open(const char* p, int f, mode_t m) { return ::open(p, f, m); }
int d_close(int fd) { return ::close(fd); }
ssize_t d_read(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t d_write(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
int d_ioctl(int fd, unsigned long r, void* a) { return ::ioctl(fd, r, a); }
int d_fcntl(int fd, int c, intptr_t a) { return ::fcntl(fd, c, a); }
int d_flock(int fd, int op) { return ::flock(fd, op); }
int d_mknod(const char* p, mode_t m, dev_t d) { return ::mknod(p, m, d); }
int d_stat(const char* p, struct stat* s) { return ::stat(p, s); }
int d_lstat(const char* p, struct stat* s) { return ::lstat(p, s); }
int d_access(const char* p, int m) { return ::access(p, m); }
int d_unlink(const char* p) { return ::unlink(p); }
int d_rename(const char* a, const char* b) { return ::rename(a, b); }
int d_mkdir(const char* p, mode_t m) { return ::mkdir(p, m); }
DIR* d_opendir(const char* p) { return ::opendir(p); }
struct dirent* d_readdir(DIR* d) { return ::readdir(d); }
int d_closedir(DIR* d) { return ::closedir(d); }
int d_uname(struct utsname* u) { return ::uname(u); }
int d_gethostname(char* n, size_t l) { return ::gethostname(n, l); }
int64_t d_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
clock_t d_times(struct tms* b) {
  struct tms local;
  return ::times(b ? b : &local);
}
void d_sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
int d_rand() { return ::rand(); }
void d_srand(unsigned s) { ::srand(s); }
int d_procdir(char* buf, size_t len) {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return -1;
  path[n] = 0;
  char* slash = std::strrchr(path, '/');
  if (!slash) return -1;
  *slash = 0;
  if (std::strlen(path) + 1 > len) { errno = ERANGE; return -1; }
  std::strcpy(buf, path);
  return 0;
}
struct tm* d_localtime(const time_t* t, struct tm* out) { return ::localtime_r(t, out); }

struct Entry {
  const char* name;
  std::atomic<void*> current;
  void* const dflt;
  std::atomic<unsigned long> calls{0};
  // Fault plan: armed when remaining >= 0.
  std::atomic<long> remaining{-1};
  std::atomic<int> err{0};
  std::atomic<bool> persistent{false};
};

#define ENTRY(n) {#n, {reinterpret_cast<void*>(&d_##n)}, reinterpret_cast<void*>(&d_##n)}
Entry g_table[] = {
    ENTRY(open),   ENTRY(close),    ENTRY(read),     ENTRY(write),   ENTRY(ioctl),       ENTRY(fcntl),
    ENTRY(flock),  ENTRY(mknod),    ENTRY(stat),     ENTRY(lstat),   ENTRY(access),      ENTRY(unlink),
    ENTRY(rename), ENTRY(mkdir),    ENTRY(opendir),  ENTRY(readdir), ENTRY(closedir),    ENTRY(uname),
    ENTRY(gethostname), ENTRY(now_ms), ENTRY(times), ENTRY(sleep_ms), ENTRY(rand),       ENTRY(srand),
    ENTRY(procdir), ENTRY(localtime),
};
#undef ENTRY
constexpr size_t kCount = sizeof(g_table) / sizeof(g_table[0]);

enum Index {
  kOpen, kClose, kRead, kWrite, kIoctl, kFcntl, kFlock, kMknod, kStat, kLstat, kAccess, kUnlink,
  kRename, kMkdir, kOpendir, kReaddir, kClosedir, kUname, kGethostname, kNowMs, kTimes, kSleepMs,
  kRand, kSrand, kProcdir, kLocaltime,
};
static_assert(kLocaltime + 1 == kCount, "index list matches the table");

Entry* find(const char* name) {
  if (!name) return nullptr;
  for (auto& e : g_table)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

// Counts the call and reports the errno of an injected fault (0 for none).
int take(Entry& e) {
  e.calls.fetch_add(1, std::memory_order_relaxed);
  long r = e.remaining.load(std::memory_order_acquire);
  if (r < 0) return 0;
  while (r > 0) {
    if (e.remaining.compare_exchange_weak(r, r - 1)) return 0;
    if (r < 0) return 0;
  }
  if (r < 0) return 0;
  int err = e.err.load();
  if (!e.persistent.load()) e.remaining.store(-1);
  return err ? err : EIO;
}

template <typename Fn>
Fn cur(Index i) { return reinterpret_cast<Fn>(g_table[i].current.load(std::memory_order_acquire)); }

const char* const* make_names() {
  static const char* list[kCount + 1];
  for (size_t i = 0; i < kCount; ++i) list[i] = g_table[i].name;
  list[kCount] = nullptr;
  return list;
}

}  // namespace

#define FAULT_OR(idx, failval)                 \
  if (int e_ = take(g_table[idx])) {           \
    errno = e_;                                \
    return failval;                            \
  }

int open(const char* p, int f, mode_t m) { FAULT_OR(kOpen, -1) return cur<open_fn>(kOpen)(p, f, m); }
int close(int fd) {
  // An injected close failure still releases the descriptor, so long tests do not leak.
  if (int e = take(g_table[kClose])) { cur<close_fn>(kClose)(fd); errno = e; return -1; }
  return cur<close_fn>(kClose)(fd);
}
ssize_t read(int fd, void* b, size_t n) { FAULT_OR(kRead, -1) return cur<read_fn>(kRead)(fd, b, n); }
ssize_t write(int fd, const void* b, size_t n) { FAULT_OR(kWrite, -1) return cur<write_fn>(kWrite)(fd, b, n); }
int ioctl(int fd, unsigned long r, void* a) { FAULT_OR(kIoctl, -1) return cur<ioctl_fn>(kIoctl)(fd, r, a); }
int fcntl(int fd, int c, intptr_t a) { FAULT_OR(kFcntl, -1) return cur<fcntl_fn>(kFcntl)(fd, c, a); }
int flock(int fd, int op) { FAULT_OR(kFlock, -1) return cur<flock_fn>(kFlock)(fd, op); }
int mknod(const char* p, mode_t m, dev_t d) { FAULT_OR(kMknod, -1) return cur<mknod_fn>(kMknod)(p, m, d); }
int stat(const char* p, struct stat* s) { FAULT_OR(kStat, -1) return cur<stat_fn>(kStat)(p, s); }
int lstat(const char* p, struct stat* s) { FAULT_OR(kLstat, -1) return cur<stat_fn>(kLstat)(p, s); }
int access(const char* p, int m) { FAULT_OR(kAccess, -1) return cur<access_fn>(kAccess)(p, m); }
int unlink(const char* p) { FAULT_OR(kUnlink, -1) return cur<unlink_fn>(kUnlink)(p); }
int rename(const char* a, const char* b) { FAULT_OR(kRename, -1) return cur<rename_fn>(kRename)(a, b); }
int mkdir(const char* p, mode_t m) { FAULT_OR(kMkdir, -1) return cur<mkdir_fn>(kMkdir)(p, m); }
DIR* opendir(const char* p) { FAULT_OR(kOpendir, nullptr) return cur<opendir_fn>(kOpendir)(p); }
struct dirent* readdir(DIR* d) { FAULT_OR(kReaddir, nullptr) return cur<readdir_fn>(kReaddir)(d); }
int closedir(DIR* d) { FAULT_OR(kClosedir, -1) return cur<closedir_fn>(kClosedir)(d); }
int uname(struct utsname* u) { FAULT_OR(kUname, -1) return cur<uname_fn>(kUname)(u); }
int gethostname(char* n, size_t l) { FAULT_OR(kGethostname, -1) return cur<gethostname_fn>(kGethostname)(n, l); }
int64_t now_ms() { take(g_table[kNowMs]); return cur<now_ms_fn>(kNowMs)(); }
clock_t times(struct tms* b) { FAULT_OR(kTimes, clock_t(-1)) return cur<times_fn>(kTimes)(b); }
void sleep_ms(unsigned ms) { take(g_table[kSleepMs]); cur<sleep_ms_fn>(kSleepMs)(ms); }
int rand() { take(g_table[kRand]); return cur<rand_fn>(kRand)(); }
void srand(unsigned s) { take(g_table[kSrand]); cur<srand_fn>(kSrand)(s); }
int procdir(char* b, size_t l) { FAULT_OR(kProcdir, -1) return cur<procdir_fn>(kProcdir)(b, l); }
struct tm* localtime(const time_t* t, struct tm* out) {
  FAULT_OR(kLocaltime, nullptr)
  time_t now;
  if (!t) { now = time_t(now_ms() / 1000); t = &now; }
  return cur<localtime_fn>(kLocaltime)(t, out);
}
#undef FAULT_OR

bool read_text_file(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

bool write_text_file(const std::string& path, const std::string& text, bool append) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    done += size_t(n);
  }
  return close(fd) == 0;
}

bool set(const char* name, void* fn) {
  Entry* e = find(name);
  if (!e) return false;
  e->current.store(fn ? fn : e->dflt, std::memory_order_release);
  return true;
}

void* get(const char* name) {
  Entry* e = find(name);
  return e ? e->current.load() : nullptr;
}

void* get_default(const char* name) {
  Entry* e = find(name);
  return e ? e->dflt : nullptr;
}

void reset() {
  for (auto& e : g_table) {
    e.current.store(e.dflt);
    e.calls.store(0);
    e.remaining.store(-1);
  }
}

const char* const* names() {
  static const char* const* list = make_names();
  return list;
}

bool inject_fault(const char* name, unsigned after, int err, bool persistent) {
  Entry* e = find(name);
  if (!e) return false;
  e->err.store(err);
  e->persistent.store(persistent);
  e->remaining.store(long(after));
  return true;
}

void clear_faults() {
  for (auto& e : g_table) e.remaining.store(-1);
}

unsigned long call_count(const char* name) {
  Entry* e = find(name);
  return e ? e->calls.load() : 0;
}

}  // namespace hwio
