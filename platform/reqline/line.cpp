#include "reqline/line.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "hwio/hwio.h"
#include "hwio/keep_loaded.h"

namespace reqline {

namespace {

// Per thread, plain values: a request left with a driver comes back on a
// thread of the line's own, also while the process exits.
thread_local int64_t t_patience __attribute__((tls_model("initial-exec"))) = -1;
thread_local bool t_noRetries __attribute__((tls_model("initial-exec"))) = false;

std::atomic<unsigned> g_left{0};

// Keeps the shared object this line's code was linked into loaded: a
// request left with the driver comes back into it.
void KeepLoaded() {
  static std::atomic<bool> kept{false};
  if (!kept.exchange(true)) hwio::keep_loaded(reinterpret_cast<const void*>(&KeepLoaded));
}

// A deadline `ms` from now, -1 for none.
int64_t After(int64_t now, int64_t ms) { return ms < 0 ? -1 : now + ms; }
int64_t Earlier(int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

}  // namespace

struct Item {
  std::shared_ptr<Request> request;
  bool retry = false;      // asks a silent controller again
  bool sent = false;       // with the driver (or back from it)
  bool done = false;       // back from the driver, or never to be sent
  bool abandoned = false;  // its caller stopped waiting after it was sent
  Outcome outcome = Outcome::NotYet;
  int64_t sentAt = 0;
};

struct Line::Core {
  std::mutex mu;
  std::condition_variable cv;  // the thread's work, the callers' answers, the close
  std::string name;
  Rules rules;
  std::function<void()> probe;

  std::deque<std::shared_ptr<Item>> queue;
  std::shared_ptr<Item> current;  // with the driver
  pthread_t thread{};
  std::atomic<pid_t> process{0};  // where the thread runs: a forked child has none
  bool started = false, starting = false, closed = false;

  bool silent = false;
  bool asking = false;    // the retry of a silent controller is under way
  bool overdue = false;   // the request with the driver ran past its time
  bool answered = false;  // some request has been answered
  int64_t backOffMs = 0, retryAt = 0;

  // The controller gave no answer (mu held).
  void Silence(bool retry) {
    if (silent && !retry) return;  // already known; the back-off stands
    backOffMs = silent ? std::min(backOffMs * 2, rules.longestBackOffMs) : rules.firstBackOffMs;
    silent = true;
    retryAt = hwio::steady_ms() + backOffMs;
  }

  bool NoAnswer(int rc, int err, int64_t took) const {
    if (rules.noAnswer) return rules.noAnswer(rc, err, took);
    return rc < 0 && took >= rules.noAnswerMs;
  }

  // Whether the request with the driver has run past its time; the first
  // to see it silences the controller (mu held).
  void CheckOverdue(int64_t now) {
    if (!current || overdue || current->request->timeMs < 0) return;
    if (now - current->sentAt <= current->request->timeMs) return;
    overdue = true;
    Silence(current->retry);
  }

  bool Busy() const { return current != nullptr || !queue.empty(); }

  void Notify(std::unique_lock<std::mutex>& lk) {
    // Notified without the lock, so that a woken thread does not at once
    // wait for it.
    lk.unlock();
    hwio::cv_notify(&cv);
    lk.lock();
  }

  static void* Run(void* arg);
};

void* Line::Core::Run(void* arg) {
  auto* handed = static_cast<std::shared_ptr<Core>*>(arg);
  std::shared_ptr<Core> core = std::move(*handed);
  delete handed;
  std::unique_lock<std::mutex> lk(core->mu);
  for (;;) {
    while (!core->closed && core->queue.empty()) hwio::cv_wait(&core->cv, &lk, -1);
    if (core->queue.empty()) break;  // closed
    std::shared_ptr<Item> item = std::move(core->queue.front());
    core->queue.pop_front();
    if (core->silent && !item->retry) {
      // Silenced while it waited in the queue.
      item->done = true;
      item->outcome = Outcome::Silent;
      item->request->rc = -1;
      item->request->err = EIO;
      core->Notify(lk);
      continue;
    }
    item->sent = true;
    item->sentAt = hwio::steady_ms();
    core->current = item;
    core->overdue = false;
    lk.unlock();
    // A caller that waits for a request of its own time learns when that
    // time began.
    if (item->request->timeMs >= 0) hwio::cv_notify(&core->cv);
    const int rc = item->request->Send();
    const int err = rc < 0 ? errno : 0;
    const int64_t took = hwio::steady_ms() - item->sentAt;
    lk.lock();
    core->current.reset();
    if (item->retry) core->asking = false;
    if (core->NoAnswer(rc, err, took)) {
      if (!core->overdue) core->Silence(item->retry);
    } else {
      // An answer, late or not, even a refusal: the controller is there.
      core->answered = true;
      core->silent = false;
      core->backOffMs = 0;
    }
    core->overdue = false;
    item->done = true;
    item->outcome = Outcome::Answered;
    const bool late = item->abandoned;
    // A request whose caller has gone keeps what its caller was told: the
    // answer is Late()'s alone.
    if (!late) {
      item->request->rc = rc;
      item->request->err = err;
    } else {
      g_left.fetch_sub(1);
      lk.unlock();
      item->request->Late(rc, err);
      lk.lock();
    }
    core->Notify(lk);
  }
  core->started = false;
  return nullptr;
}

namespace {

// The open lines, for AskSilentAgain. Plain static data, and nothing on the
// heap while no line is open: a library unloaded after its last line closed
// leaves nothing behind.
std::mutex g_registryLock;
std::vector<std::weak_ptr<Line::Core>>* g_lines = nullptr;

struct Registry {
  static void Add(const std::shared_ptr<Line::Core>& core) {
    std::lock_guard<std::mutex> lk(g_registryLock);
    if (!g_lines) g_lines = new std::vector<std::weak_ptr<Line::Core>>;
    g_lines->push_back(core);
  }
  // Forgets the core, and every core that is gone.
  static void Remove(const Line::Core* core) {
    std::lock_guard<std::mutex> lk(g_registryLock);
    if (!g_lines) return;
    g_lines->erase(std::remove_if(g_lines->begin(), g_lines->end(),
                                  [&](const std::weak_ptr<Line::Core>& w) {
                                    const auto c = w.lock();
                                    return !c || c.get() == core;
                                  }),
                   g_lines->end());
    if (g_lines->empty()) {
      delete g_lines;
      g_lines = nullptr;
    }
  }
  static std::vector<std::shared_ptr<Line::Core>> Open() {
    std::lock_guard<std::mutex> lk(g_registryLock);
    std::vector<std::shared_ptr<Line::Core>> out;
    if (g_lines)
      for (const auto& w : *g_lines)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
  }
};

// The item's caller no longer waits for it (the line's lock held).
void Abandon(Item& item) {
  if (item.abandoned) return;
  item.abandoned = true;
  g_left.fetch_add(1);
  KeepLoaded();
}

}  // namespace

Line::Line(std::string name, Rules rules) : m_Core(std::make_shared<Core>()) {
  m_Core->name = std::move(name);
  m_Core->rules = rules;
  Registry::Add(m_Core);
}

Line::~Line() { Close(); }

const std::string& Line::Name() const { return m_Core->name; }

Line::Core& Line::Here() const {
  if (m_Core->process != 0 && m_Core->process != getpid()) {
    // Never destroyed: its lock may have been held by a thread of the parent.
    static auto* const forsaken = new std::vector<std::shared_ptr<Core>>;
    auto fresh = std::make_shared<Core>();
    fresh->name = m_Core->name;
    fresh->rules = m_Core->rules;
    fresh->probe = m_Core->probe;
    Registry::Remove(m_Core.get());
    forsaken->push_back(std::move(m_Core));
    m_Core = std::move(fresh);
    Registry::Add(m_Core);
  }
  return *m_Core;
}

Outcome Line::Ask(const std::shared_ptr<Request>& request, int64_t waitMs) {
  Core& c = Here();
  auto item = std::make_shared<Item>();
  item->request = request;
  std::unique_lock<std::mutex> lk(c.mu);
  while (c.starting) hwio::cv_wait(&c.cv, &lk, -1);
  const int64_t now = hwio::steady_ms();
  c.CheckOverdue(now);
  if (c.closed) {
    request->rc = -1;
    request->err = EIO;
    return Outcome::Closed;
  }
  if (c.silent) {
    if ((t_noRetries && c.probe) || c.asking || c.Busy() || now < c.retryAt) {
      request->rc = -1;
      request->err = EIO;
      return Outcome::Silent;
    }
    c.asking = true;
    item->retry = true;
  }
  if (!c.started) {
    // Started without the lock held, so that its first step is a wait (a
    // simulated clock's start of a thread waits for that).
    c.starting = true;
    auto* handed = new std::shared_ptr<Core>(m_Core);
    pthread_t thread;
    lk.unlock();
    const int rc = hwio::thread_create(&thread, nullptr, &Core::Run, handed);
    lk.lock();
    c.starting = false;
    if (rc != 0) {
      delete handed;
      if (item->retry) c.asking = false;
      c.Notify(lk);
      request->rc = -1;
      request->err = rc;
      return Outcome::NotYet;
    }
    c.thread = thread;
    c.started = true;
    c.process = getpid();
  }
  c.queue.push_back(item);
  c.Notify(lk);
  const int64_t wait = Earlier(waitMs, t_patience);
  const int64_t deadline = After(hwio::steady_ms(), wait);
  while (!item->done && !c.closed) {
    const int64_t mine = item->sent ? After(item->sentAt, request->timeMs) : -1;
    const int64_t until = Earlier(deadline, mine < 0 ? -1 : mine + 1);
    if (hwio::cv_wait(&c.cv, &lk, until) != ETIMEDOUT) continue;
    const int64_t t = hwio::steady_ms();
    c.CheckOverdue(t);
    if (item->done) break;
    if ((deadline >= 0 && t >= deadline) || (item == c.current && c.overdue)) break;
  }
  if (item->done) return item->outcome;
  request->rc = -1;
  request->err = ETIMEDOUT;
  if (!item->sent) {
    // Never sent: the caller may close the descriptor it named.
    c.queue.erase(std::remove(c.queue.begin(), c.queue.end(), item), c.queue.end());
    if (item->retry) c.asking = false;
    return c.closed ? Outcome::Closed : Outcome::NotYet;
  }
  Abandon(*item);
  return Outcome::NotYet;
}

bool Line::Silent() const {
  Core& c = Here();
  std::lock_guard<std::mutex> lk(c.mu);
  c.CheckOverdue(hwio::steady_ms());
  return c.silent;
}

bool Line::Busy() const {
  Core& c = Here();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.Busy();
}

bool Line::Answered() const {
  Core& c = Here();
  std::lock_guard<std::mutex> lk(c.mu);
  return c.answered;
}

void Line::SetProbe(std::function<void()> probe) {
  Core& c = Here();
  std::lock_guard<std::mutex> lk(c.mu);
  c.probe = std::move(probe);
}

void Line::Close() {
  Core& c = Here();
  Registry::Remove(&c);
  std::unique_lock<std::mutex> lk(c.mu);
  if (c.closed) return;
  c.closed = true;
  for (auto& item : c.queue) {
    item->done = true;
    item->outcome = Outcome::Closed;
    item->request->rc = -1;
    item->request->err = EIO;
  }
  c.queue.clear();
  const bool mine = c.started && c.process == getpid();
  const pthread_t thread = c.thread;
  c.Notify(lk);
  if (!mine) return;
  // Asked again after the notice, which let go of the lock: the request in
  // flight may have come back meanwhile.
  if (c.current != nullptr) {
    // Its request is still with the driver: the thread ends after it, on
    // its own, in code that stays loaded for it.
    Abandon(*c.current);
    pthread_detach(thread);
    return;
  }
  lk.unlock();
  pthread_join(thread, nullptr);
}

Patience::Patience(int64_t maxWaitMs) : m_Outer(t_patience) { t_patience = Earlier(m_Outer, maxWaitMs); }
Patience::~Patience() { t_patience = m_Outer; }
int64_t Patience::Current() { return t_patience; }

NoRetries::NoRetries() : m_Outer(t_noRetries) { t_noRetries = true; }
NoRetries::~NoRetries() { t_noRetries = m_Outer; }

void AskSilentAgain() {
  std::vector<std::function<void()>> due;
  for (const std::shared_ptr<Line::Core>& c : Registry::Open()) {
    std::lock_guard<std::mutex> lk(c->mu);
    if (c->closed || !c->silent || c->asking || c->Busy() || !c->probe) continue;
    if (hwio::steady_ms() < c->retryAt) continue;
    due.push_back(c->probe);
  }
  // The probes are the retries; a NoRetries around this call is not theirs.
  const bool outer = t_noRetries;
  t_noRetries = false;
  for (auto& probe : due) probe();
  t_noRetries = outer;
}

unsigned LeftWithDriver() { return g_left.load(); }

}  // namespace reqline
