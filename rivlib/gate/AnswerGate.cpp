#include "AnswerGate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "hwio/hwio.h"

namespace rivgate {
namespace {

struct Controller {
  char name[48];
  Probe probe;
  int probeArg;
  bool silent;
  bool asking;  // a retry of the silent controller is under way
  int64_t backOffMs;
  int64_t retryAt;
};

// Plain data only, without a destructor: threads of the library may still
// make requests while the process exits, and nothing here is left on the
// heap when the library is unloaded.
constexpr size_t kControllers = 64;
std::mutex g_lock;
Controller g_controllers[kControllers];
size_t g_count;

thread_local bool t_noRetries __attribute__((tls_model("initial-exec"))) = false;

// The controller's entry (g_lock held); null for a name too long to keep or
// a full table, whose requests are then never held back.
Controller* find(const char* name, bool add) {
  if (!name || std::strlen(name) >= sizeof g_controllers[0].name) return nullptr;
  for (size_t i = 0; i < g_count; ++i)
    if (std::strcmp(g_controllers[i].name, name) == 0) return &g_controllers[i];
  if (!add || g_count == kControllers) return nullptr;
  Controller& c = g_controllers[g_count++];
  c = Controller{};
  std::strcpy(c.name, name);
  return &c;
}

// Whether a request may go to the controller now; a retry of a silent one
// marks it as under way, so that only one thread waits for it.
bool MayAsk(const char* name, bool& retry) {
  std::lock_guard<std::mutex> hold(g_lock);
  retry = false;
  Controller* c = find(name, true);
  if (!c || !c->silent) return true;
  if ((t_noRetries && c->probe) || c->asking || hwio::steady_ms() < c->retryAt) return false;
  c->asking = true;
  retry = true;
  return true;
}

void Outcome(const char* name, bool retry, bool noAnswer) {
  std::lock_guard<std::mutex> hold(g_lock);
  Controller* c = find(name, true);
  if (!c) return;
  if (retry) c->asking = false;
  if (!noAnswer) {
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

}  // namespace

int Ioctl(const char* controller, int fd, unsigned long code, void* arg) {
  bool retry = false;
  if (!MayAsk(controller, retry)) {
    errno = EIO;
    return -1;
  }
  const int64_t start = hwio::steady_ms();
  const int rc = hwio::ioctl(fd, code, arg);
  const int err = errno;
  Outcome(controller, retry, rc < 0 && hwio::steady_ms() - start >= kNoAnswerMs);
  errno = err;
  return rc;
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
    for (size_t i = 0; i < g_count; ++i) {
      const Controller& c = g_controllers[i];
      if (!c.silent || c.asking || now < c.retryAt || !c.probe) continue;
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

void Reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_count = 0;
}

}  // namespace rivgate
