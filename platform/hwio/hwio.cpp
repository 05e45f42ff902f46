// The system-call table behind the seam. Each entry keeps its default (the C
// library), its current function and a fault plan; a call first consults the
// plan, then runs the current function.
#include "hwio/hwio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace hwio {
namespace {

// Defaults the C library has under the entry's own name and arguments.
#define HWIO_DEFAULT_SYS(name, ret, params, args) \
  ret d_##name params { return ::name args; }
#define HWIO_DEFAULT_OWN(name, ret, params, args)
#define HWIO_DEFAULT(name, ret, params, args, fail, fault, dflt) HWIO_DEFAULT_##dflt(name, ret, params, args)
HWIO_ENTRIES(HWIO_DEFAULT)
#undef HWIO_DEFAULT
#undef HWIO_DEFAULT_OWN
#undef HWIO_DEFAULT_SYS

int64_t d_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
clock_t d_times(struct tms* b) {
  struct tms local;
  return ::times(b ? b : &local);
}
// sleep_for sleeps on after a signal for the time still left.
void d_sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
int64_t d_steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
int d_cv_wait(std::condition_variable* cv, std::unique_lock<std::mutex>* lk, int64_t deadline) {
  if (deadline < 0) {
    cv->wait(*lk);
    return 0;
  }
  std::chrono::steady_clock::time_point until{std::chrono::milliseconds(deadline)};
  return cv->wait_until(*lk, until) == std::cv_status::timeout ? ETIMEDOUT : 0;
}
void d_cv_notify(std::condition_variable* cv) { cv->notify_all(); }
int d_thread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  return pthread_create(t, a, f, arg);
}
int d_procdir(char* buf, size_t len) {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return -1;
  path[n] = 0;
  char* slash = std::strrchr(path, '/');
  if (!slash) return -1;
  *slash = 0;
  if (std::strlen(path) + 1 > len) {
    errno = ERANGE;
    return -1;
  }
  std::strcpy(buf, path);
  return 0;
}
struct tm* d_localtime(const time_t* t, struct tm* out) {
  time_t now;
  if (!t) {
    now = time_t(hwio::now_ms() / 1000);
    t = &now;
  }
  return ::localtime_r(t, out);
}

struct Entry {
  const char* name;
  std::atomic<void*> current;
  void* const dflt;
  std::atomic<unsigned long> calls{0};
  // Fault plan: armed when remaining >= 0.
  std::atomic<long> remaining{-1};
  std::atomic<int> err{0};
  std::atomic<bool> persistent{false};
  // A driver fails a dead device's request only after its time-out.
  std::atomic<unsigned> delay_ms{0};
};

enum Index {
#define HWIO_INDEX(name, ret, params, args, fail, fault, dflt) k_##name,
  HWIO_ENTRIES(HWIO_INDEX)
#undef HWIO_INDEX
      kCount
};

Entry g_table[] = {
#define HWIO_ROW(name, ret, params, args, fail, fault, dflt) \
  {#name, {reinterpret_cast<void*>(&d_##name)}, reinterpret_cast<void*>(&d_##name)},
    HWIO_ENTRIES(HWIO_ROW)
#undef HWIO_ROW
};
static_assert(sizeof(g_table) / sizeof(g_table[0]) == kCount, "one row per entry");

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
  const unsigned delay = e.delay_ms.load();
  if (!e.persistent.load()) e.remaining.store(-1);
  if (delay) sleep_ms(delay);
  return err ? err : EIO;
}

template <typename Fn>
Fn cur(Index i) {
  return reinterpret_cast<Fn>(g_table[i].current.load(std::memory_order_acquire));
}

// How many injected interruptions in a row one call takes before it fails
// with EINTR after all; real signals are always waited out.
constexpr unsigned kInjectedInterrupts = 64;

// The end of a connection attempt that a signal interrupted: 0 once
// connected, else -1 with the attempt's error.
int connect_finished(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
  if (err == 0) return 0;
  errno = err;
  return -1;
}

const char* const* make_names() {
  static const char* list[kCount + 1];
  for (size_t i = 0; i < kCount; ++i) list[i] = g_table[i].name;
  list[kCount] = nullptr;
  return list;
}

}  // namespace

// The wrappers: count the call, apply the entry's fault plan, run the
// current function.
#define HWIO_CALL_FAIL(i, fail, run) \
  if (int e_ = take(g_table[i])) {   \
    errno = e_;                      \
    return fail;                     \
  }                                  \
  return run;
// A signal interrupts a call before it has done anything (EINTR), so the
// call runs again, as a restarting signal handler would have it; what a
// call the kernel interrupted does next is `interrupted`. Injected
// interruptions are tried again too, but a plan that interrupts every call
// gives up after a bound rather than spinning for ever.
#define HWIO_CALL_INTERRUPTIBLE(i, fail, run, interrupted)            \
  for (unsigned injected_ = 0;;) {                                    \
    if (int e_ = take(g_table[i])) {                                  \
      if (e_ == EINTR && ++injected_ < kInjectedInterrupts) continue; \
      errno = e_;                                                     \
      return fail;                                                    \
    }                                                                 \
    auto r_ = run;                                                    \
    if (!(r_ == fail && errno == EINTR)) return r_;                   \
    interrupted;                                                      \
  }
#define HWIO_CALL_RETRY(i, fail, run) HWIO_CALL_INTERRUPTIBLE(i, fail, run, continue)
// A connect that a signal interrupted goes on in the background: running it
// again would answer EALREADY, so its end (on the connect's own descriptor)
// is waited for instead.
#define HWIO_CALL_RESUME(i, fail, run) HWIO_CALL_INTERRUPTIBLE(i, fail, run, return connect_finished(fd))
// An injected close failure still releases the descriptor, so long tests do not leak.
#define HWIO_CALL_RELEASE(i, fail, run) \
  if (int e_ = take(g_table[i])) {      \
    run;                                \
    errno = e_;                         \
    return fail;                        \
  }                                     \
  return run;
#define HWIO_CALL_COUNT(i, fail, run) \
  take(g_table[i]);                   \
  return run;
#define HWIO_WRAPPER(name, ret, params, args, fail, fault, dflt) \
  ret name params { HWIO_CALL_##fault(k_##name, fail, cur<name##_fn>(k_##name) args) }
HWIO_ENTRIES(HWIO_WRAPPER)
#undef HWIO_WRAPPER
#undef HWIO_CALL_COUNT
#undef HWIO_CALL_RELEASE
#undef HWIO_CALL_RESUME
#undef HWIO_CALL_RETRY
#undef HWIO_CALL_INTERRUPTIBLE
#undef HWIO_CALL_FAIL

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
  return inject_fault(name, after, err, persistent, 0);
}

bool inject_fault(const char* name, unsigned after, int err, bool persistent, unsigned delay_ms) {
  Entry* e = find(name);
  if (!e) return false;
  e->err.store(err);
  e->delay_ms.store(delay_ms);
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
