#include "AnswerGate.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "hwio/hwio.h"
#include "hwio/keep_loaded.h"

namespace rivgate {

Arg::Arg(void* block, size_t size) : m_Block(block), m_Size(block ? size : 0) {}

Arg Arg::Word(uintptr_t value) {
  Arg a;
  a.m_Block = reinterpret_cast<void*>(value);
  a.m_Word = true;
  return a;
}

Arg& Arg::Points(size_t offset, size_t size, size_t width) {
  if (m_Links < kMaxLinks && (width == 4 || width == 8) && offset + width <= m_Size)
    m_Link[m_Links++] = Link{offset, size, width};
  return *this;
}

namespace {

struct Controller {
  bool used;
  char name[48];
  Probe probe;
  int probeArg;
  bool silent;
  bool asking;  // a retry of the silent controller is under way
  int64_t backOffMs;
  int64_t retryAt;
  unsigned left;  // requests left with the driver, not back yet
  bool answered;  // has answered a request since it was first asked
};

// Plain data only, without a destructor: a request left with the driver
// comes back to it on its own thread, also while the process exits, and
// nothing here is left on the heap when the library is unloaded.
constexpr size_t kControllers = 64;
std::mutex g_lock;
Controller g_controllers[kControllers];

thread_local bool t_noRetries __attribute__((tls_model("initial-exec"))) = false;

// The controller's entry (g_lock held); null for a name too long to keep or
// a full table, whose requests are then never held back.
Controller* find(const char* name, bool add) {
  if (!name || std::strlen(name) >= sizeof g_controllers[0].name) return nullptr;
  Controller* free = nullptr;
  for (Controller& c : g_controllers) {
    if (c.used && std::strcmp(c.name, name) == 0) return &c;
    if (!c.used && !free) free = &c;
  }
  if (!add || !free) return nullptr;
  *free = Controller{};
  free->used = true;
  std::strcpy(free->name, name);
  return free;
}

// Whether a request may go to the controller now; a retry of a silent one
// marks it as under way, so that only one thread waits for it.
bool MayAsk(const char* name, bool& retry, bool* answered = nullptr) {
  std::lock_guard<std::mutex> hold(g_lock);
  retry = false;
  Controller* c = find(name, true);
  if (answered) *answered = c && c->answered;
  if (!c || !c->silent) return true;
  if ((t_noRetries && c->probe) || c->asking || c->left > 0 || hwio::steady_ms() < c->retryAt) return false;
  c->asking = true;
  retry = true;
  return true;
}

// The request's outcome (g_lock held): answered, or not answered in time.
void Outcome(Controller* c, bool retry, bool noAnswer) {
  if (!c) return;
  if (retry) c->asking = false;
  if (!noAnswer) {
    c->answered = true;
    if (!retry && c->silent) return;  // began before the silence: says nothing of now
    c->silent = false;
    c->backOffMs = 0;
    return;
  }
  if (c->silent && !retry) return;  // another request already found it silent
  c->backOffMs = c->silent ? std::min(c->backOffMs * 2, kLongestBackOffMs) : kFirstBackOffMs;
  c->silent = true;
  c->retryAt = hwio::steady_ms() + c->backOffMs;
}

// Keeps this library loaded for the rest of the process: a request left
// with the driver comes back in code and data of this library.
void KeepLoaded() {
  static std::once_flag once;
  std::call_once(once, [] { hwio::keep_loaded(reinterpret_cast<const void*>(&KeepLoaded)); });
}

// One request on its thread. The driver is given `copy`, never the
// caller's memory; the request belongs to its caller until it is left
// behind, then to its thread.
struct Request {
  std::mutex mu;
  std::condition_variable cv;
  Controller* controller = nullptr;  // null: not kept in the table
  int fd = -1;
  unsigned long code = 0;
  void* arg = nullptr;  // what the driver is given
  unsigned char* copy = nullptr;
  bool sent = false;  // its thread has gone to the driver with it
  bool done = false;
  bool left = false;
  int rc = -1, err = 0;

  ~Request() { delete[] copy; }
};

// The copy of the caller's argument the driver is given: the block, then
// each buffer named from it that lies outside it; the addresses in the
// copied block name the copies.
bool MakeCopy(const Arg& a, Request& r) {
  if (a.word() || !a.block()) {
    r.arg = a.block();
    return true;
  }
  const auto* block = static_cast<const unsigned char*>(a.block());
  uintptr_t at[Arg::kMaxLinks] = {};
  bool inside[Arg::kMaxLinks] = {};
  size_t total = a.size();
  for (int i = 0; i < a.links(); ++i) {
    const Arg::Link& l = a.link(i);
    if (l.width == 8) {
      uint64_t v;
      std::memcpy(&v, block + l.offset, 8);
      at[i] = uintptr_t(v);
    } else {
      uint32_t v;
      std::memcpy(&v, block + l.offset, 4);
      at[i] = uintptr_t(v);
    }
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    inside[i] = at[i] >= b && at[i] - b <= a.size() && l.size <= a.size() - (at[i] - b);
    if (at[i] && !inside[i]) total += l.size;
  }
  r.copy = new (std::nothrow) unsigned char[total ? total : 1];
  if (!r.copy) return false;
  std::memcpy(r.copy, block, a.size());
  size_t next = a.size();
  for (int i = 0; i < a.links(); ++i) {
    const Arg::Link& l = a.link(i);
    if (!at[i]) continue;
    unsigned char* to;
    if (inside[i]) {
      to = r.copy + (at[i] - reinterpret_cast<uintptr_t>(block));
    } else {
      to = r.copy + next;
      std::memcpy(to, reinterpret_cast<const void*>(at[i]), l.size);
      next += l.size;
    }
    if (l.width == 8) {
      const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(to));
      std::memcpy(r.copy + l.offset, &v, 8);
    } else {
      const uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(to));
      std::memcpy(r.copy + l.offset, &v, 4);
    }
  }
  r.arg = r.copy;
  return true;
}

// The answer into the caller's memory: the block with its own addresses,
// and the buffers they name.
void CopyBack(const Arg& a, const Request& r) {
  if (a.word() || !a.block()) return;
  auto* block = static_cast<unsigned char*>(a.block());
  unsigned char fields[Arg::kMaxLinks][8];
  for (int i = 0; i < a.links(); ++i) std::memcpy(fields[i], block + a.link(i).offset, a.link(i).width);
  std::memcpy(block, r.copy, a.size());
  size_t next = a.size();
  for (int i = 0; i < a.links(); ++i) {
    const Arg::Link& l = a.link(i);
    std::memcpy(block + l.offset, fields[i], l.width);
    uintptr_t at = 0;
    if (l.width == 8) {
      uint64_t v;
      std::memcpy(&v, fields[i], 8);
      at = uintptr_t(v);
    } else {
      uint32_t v;
      std::memcpy(&v, fields[i], 4);
      at = uintptr_t(v);
    }
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    const bool inside = at >= b && at - b <= a.size() && l.size <= a.size() - (at - b);
    if (!at || inside) continue;
    std::memcpy(reinterpret_cast<void*>(at), r.copy + next, l.size);
    next += l.size;
  }
}

void* Carry(void* p) {
  auto* r = static_cast<Request*>(p);
  std::unique_lock<std::mutex> lk(r->mu);
  if (r->left) {
    // Given up before it was sent: the caller may have closed the
    // descriptor, and its number may name another device by now.
    lk.unlock();
    delete r;
    return nullptr;
  }
  r->sent = true;
  lk.unlock();
  const int rc = hwio::ioctl(r->fd, r->code, r->arg);
  const int err = errno;
  lk.lock();
  r->rc = rc;
  r->err = err;
  r->done = true;
  if (!r->left) {
    hwio::cv_notify(&r->cv);
    return nullptr;
  }
  lk.unlock();
  {
    // Nobody waits for it any more. A late answer still shows that the
    // controller is back; a failure says no more than the silence did.
    std::lock_guard<std::mutex> hold(g_lock);
    if (Controller* c = r->controller) {
      --c->left;
      if (rc == 0) c->answered = true;
      if (rc == 0 && !c->asking) {
        c->silent = false;
        c->backOffMs = 0;
      }
    }
  }
  delete r;
  return nullptr;
}

// Asked on the caller's own thread: one that fails only after a driver's
// time-out still silences the controller.
int AskHere(const char* controller, bool retry, int fd, unsigned long code, void* arg) {
  const int64_t start = hwio::steady_ms();
  const int rc = hwio::ioctl(fd, code, arg);
  const int err = errno;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Outcome(find(controller, true), retry, rc < 0 && hwio::steady_ms() - start >= kNoAnswerMs);
  }
  errno = err;
  return rc;
}

// The request on a thread of its own, its caller waiting kAnswerWaitMs at most.
int Carried(const char* controller, bool retry, int fd, unsigned long code, const Arg& arg) {
  auto* r = new (std::nothrow) Request;
  if (!r || !MakeCopy(arg, *r)) {
    delete r;
    return AskHere(controller, retry, fd, code, arg.block());
  }
  r->fd = fd;
  r->code = code;
  const int64_t deadline = hwio::steady_ms() + kAnswerWaitMs;
  pthread_t thread;
  if (hwio::thread_create(&thread, nullptr, &Carry, r) != 0) {
    delete r;
    return AskHere(controller, retry, fd, code, arg.block());
  }
  {
    std::unique_lock<std::mutex> lk(r->mu);
    // A controller that is there answers at once: its caller waits in real
    // time first, so that a simulated clock stands still meanwhile as it
    // does for a request made on the caller's own thread; then on the seam's
    // clock, which a dead controller's request waits on.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    while (!r->done && hwio::steady_ms() < deadline && r->cv.wait_until(lk, grace) != std::cv_status::timeout) {
    }
    while (!r->done && hwio::cv_wait(&r->cv, &lk, deadline) != ETIMEDOUT) {
    }
  }
  bool left = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    std::lock_guard<std::mutex> request(r->mu);
    if (!r->done) {
      // Left with the driver on its own copy; its thread ends after it, on
      // its own, in this library's code. One whose thread has not even gone
      // to the driver yet is never sent, and says nothing of the controller.
      left = true;
      r->left = true;
      if (r->sent) {
        r->controller = find(controller, true);
        if (r->controller) ++r->controller->left;
        Outcome(r->controller, retry, true);
      } else if (retry) {
        if (Controller* c = find(controller, true)) c->asking = false;
      }
    }
  }
  if (left) {  // r is its thread's now
    KeepLoaded();
    pthread_detach(thread);
    errno = EIO;
    return -1;
  }
  pthread_join(thread, nullptr);
  CopyBack(arg, *r);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    Outcome(find(controller, true), retry, false);
  }
  const int rc = r->rc;
  const int err = r->err;
  delete r;
  errno = err;
  return rc;
}

}  // namespace

int Ioctl(const char* controller, int fd, unsigned long code, const Arg& arg) {
  bool retry = false;
  if (!MayAsk(controller, retry)) {
    errno = EIO;
    return -1;
  }
  return Carried(controller, retry, fd, code, arg);
}

int IoctlUntilAnswered(const char* controller, int fd, unsigned long code, const Arg& arg) {
  bool retry = false, answered = false;
  if (!MayAsk(controller, retry, &answered)) {
    errno = EIO;
    return -1;
  }
  if (answered && !retry) return AskHere(controller, false, fd, code, arg.block());
  return Carried(controller, retry, fd, code, arg);
}

void SetProbe(const char* controller, Probe probe, int arg) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (Controller* c = find(controller, true)) {
    c->probe = probe;
    c->probeArg = arg;
  }
}

void AskSilentAgain() {
  struct Due {
    char name[sizeof g_controllers[0].name];
    Probe probe;
    int arg;
  };
  Due due[kControllers];
  size_t n = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    const int64_t now = hwio::steady_ms();
    for (const Controller& c : g_controllers) {
      if (!c.used || !c.silent || c.asking || c.left > 0 || now < c.retryAt || !c.probe) continue;
      std::memcpy(due[n].name, c.name, sizeof c.name);
      due[n].probe = c.probe;
      due[n].arg = c.probeArg;
      ++n;
    }
  }
  // The probes are the retries; a NoRetries around this call is not theirs.
  const bool outer = t_noRetries;
  t_noRetries = false;
  for (size_t i = 0; i < n; ++i) due[i].probe(due[i].name, due[i].arg);
  t_noRetries = outer;
}

NoRetries::NoRetries() : m_Outer(t_noRetries) { t_noRetries = true; }
NoRetries::~NoRetries() { t_noRetries = m_Outer; }

bool Silent(const char* controller) {
  std::lock_guard<std::mutex> hold(g_lock);
  const Controller* c = find(controller, false);
  return c && c->silent;
}

unsigned LeftWithDriver() {
  std::lock_guard<std::mutex> hold(g_lock);
  unsigned n = 0;
  for (const Controller& c : g_controllers)
    if (c.used) n += c.left;
  return n;
}

void Reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Controller& c : g_controllers)
    if (c.left == 0) c.used = false;
}

}  // namespace rivgate
