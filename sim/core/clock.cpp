// Simulated time. The clock keeps a monotonic count (what times(), the
// seam's steady_ms, wait deadlines and the tick callbacks see) and a wall
// offset on top of it, so that setting the wall time never looks like time
// passing.
//
// Threads that sleep or wait through the seam register here with their
// deadline; moving time wakes those whose deadline has come. The clock also
// knows which of the threads it has woken are still running (not yet back in
// a wait, not ended): the driver's own waits move time only when every other
// thread it knows of is blocked, so that what it waits for is done by then.
#include "sim/core.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <new>
#include <set>
#include <thread>

namespace sim {

namespace {
int64_t steady_real_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
constexpr int64_t kTickerPeriodMs = 100;
// How long, in real time, the driver waits for the other threads (settle).
constexpr int64_t kSettleRealMs = 200;
// How long the driver's wait, with nothing changing, takes the threads still
// counted as running for blocked outside the clock.
constexpr int64_t kStuckRealMs = 2000;
}  // namespace

struct Clock::Impl {
  mutable std::mutex mu;
  Mode mode = Mode::Stepped;
  int64_t mono_base = 0;                // monotonic ms at the anchor
  int64_t anchor = 0;                   // steady ms at the anchor (live mode)
  int64_t wall_offset = 1136073600000;  // wall ms = mono ms + offset
  clock_t start_ticks = 1000000;
  std::optional<int> utc_offset;
  std::map<int, TickFn> callbacks;
  // What a round calls: rebuilt when callbacks change, shared by the rounds
  // meanwhile, so that moving time copies no callback.
  std::shared_ptr<const std::vector<TickFn>> round_fns;
  int next_id = 1;

  std::recursive_mutex run_mu;  // one callback round at a time (re-entry allowed)
  int64_t last_run_mono = 0;

  std::thread ticker;
  std::condition_variable cv;
  bool stop = false;

  // A thread inside a wait. It lives on that thread's stack; the thread takes
  // it out of the set before it returns, after any wake-up by the clock
  // (notifying) has let go of its mutex.
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mu;
    int64_t deadline;  // steady ms, -1: none
    std::thread::id thread;
    bool counted = false;    // in `blocked`
    bool woken = false;      // notified, or fired by the clock
    bool fired = false;      // woken by the clock
    bool notifying = false;  // the clock's wake-up is under way
    bool expired = false;    // released with its time-out counted as passed
  };
  std::set<Waiter*> waiters;
  size_t blocked = 0;                       // waiters counted and not woken
  std::set<std::thread::id> running;        // woken by the clock, not back yet
  size_t starting = 0;                      // started through the clock, not yet running
  mutable std::condition_variable changed;  // waiters came, went or were woken
  // The driver's own waits (settling, and waiting for another thread) sleep
  // here, woken only by a change after which it may go on: woken at every
  // change, it took the clock's lock from the thread that made the change,
  // and a walk that hands each request to another thread spent most of its
  // time switching between them.
  std::condition_variable driver_cv;
  bool driver_waiting = false;
  const Waiter* driver_self = nullptr;  // the driver's own wait, if any
  std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
  // Threads waking the driver after letting go of mu from outside any wait:
  // the clock is not destroyed under them.
  std::atomic<int> waking{0};
  std::thread::id driver = std::this_thread::get_id();
  bool auto_advance = false;
  bool closing = false;

  Impl();
  ~Impl();

  int64_t mono_locked() const { return mode == Mode::Live ? mono_base + (steady_real_ms() - anchor) : mono_base; }
  void run();
  void callbacks_changed_locked() {
    auto fns = std::make_shared<std::vector<TickFn>>();
    for (auto& kv : callbacks) fns->push_back(kv.second);
    round_fns = std::move(fns);
  }
  void stop_ticker(std::unique_lock<std::mutex>& lk);
  void advance_to(int64_t target);
  // Wakes the registered waiters that pick() selects (called without mu).
  template <typename Pick>
  void fire(Pick pick, bool expire);
  void fire_due() {
    fire([this](const Waiter& w) { return w.deadline >= 0 && w.deadline <= mono_locked(); }, false);
  }
  void wake_locked(Waiter& w) {
    w.woken = true;
    if (w.counted) {
      w.counted = false;
      --blocked;
    }
  }
  // Earliest deadline of a waiter not yet woken, -1 for none. Caller holds mu.
  int64_t next_deadline_locked() const {
    int64_t next = -1;
    for (const Waiter* w : waiters)
      if (!w->woken && w->deadline >= 0 && (next < 0 || w->deadline < next)) next = w->deadline;
    return next;
  }
  // Around the driver's sleep: lets the other threads run until they wait
  // again or end, before time moves (so that a thread just started or woken
  // waits from the time it would have) and after (what the sleep woke runs
  // as it would have in that time); likewise after a thread start and a
  // timed wait that timed out. What the driver sees next then does not
  // depend on how threads were scheduled. A thread blocked on something the
  // clock cannot see (a lock the driver holds) looks like one still running:
  // the real-time bound lets the driver go on then. Only the driver of a
  // stepped clock without auto-advance settles; any other caller goes on at
  // once. g holds mu; self is the driver's own wait, if any.
  void settle_locked(std::unique_lock<std::mutex>& g, const Waiter* self) {
    if (mode != Mode::Stepped || auto_advance || std::this_thread::get_id() != driver) return;
    const DriverWait as(*this, self);
    driver_cv.wait_for(g, std::chrono::milliseconds(kSettleRealMs),
                       [&] { return closing || mode != Mode::Stepped || quiet_locked(self); });
  }
  // The driver waits (on driver_cv) meanwhile. Caller holds mu.
  struct DriverWait {
    Impl& c;
    const bool was_waiting;
    const Waiter* const was_self;
    DriverWait(Impl& clock, const Waiter* self)
        : c(clock), was_waiting(clock.driver_waiting), was_self(clock.driver_self) {
      c.driver_waiting = true;
      c.driver_self = self;
    }
    ~DriverWait() {
      c.driver_waiting = was_waiting;
      c.driver_self = was_self;
    }
  };
  // Whatever the driver's wait is for may have come. Caller holds mu.
  bool driver_may_go_on_locked() const {
    if (closing || mode != Mode::Stepped) return true;
    if (driver_self != nullptr &&
        (driver_self->woken || (driver_self->deadline >= 0 && mono_locked() >= driver_self->deadline)))
      return true;
    return quiet_locked(driver_self);
  }
  // Waiters came, went or were woken, or a thread started or ended. Caller
  // holds mu. Notifying a condition nobody waits on costs no system call.
  // True when the driver is to be woken: where the caller lets go of mu
  // soon, it wakes the driver after that (driver_cv.notify_all()), so that
  // the driver does not wake into a lock still held.
  bool note_change_locked() {
    last_change = std::chrono::steady_clock::now();
    changed.notify_all();
    return driver_waiting && driver_may_go_on_locked();
  }
  void changed_locked() {
    if (note_change_locked()) driver_cv.notify_all();
  }
  void settle() {
    std::unique_lock<std::mutex> g(mu);
    settle_locked(g, nullptr);
  }
  // No thread but self (or the driver, without one) can do anything before
  // time moves. Caller holds mu.
  bool quiet_locked(const Waiter* self) const {
    for (const Waiter* w : waiters)
      if (w != self && w->woken) return false;
    if (starting != 0) return false;
    return running.empty() || (self != nullptr && running.size() == 1 && running.count(self->thread));
  }
  // True when the driver is to be woken (see note_change_locked).
  bool enter_locked(Waiter& w, bool counted);
  // Takes w out after its wait; lk is the caller's lock of w.mu, held on
  // entry and on return; g holds mu on entry and on return.
  void leave(Waiter& w, std::unique_lock<std::mutex>& lk, std::unique_lock<std::mutex>& g);
  // The thread ended: it will never come back to a wait.
  void forget(std::thread::id t) {
    std::lock_guard<std::mutex> lk(mu);
    if (running.erase(t)) changed_locked();
  }
  int wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int64_t deadline, bool sleeping);
  struct Start {
    Impl* clock;
    void* (*fn)(void*);
    void* arg;
  };
  static void* started(void* p);
  int driver_wait(Waiter& w, std::unique_lock<std::mutex>& lk);

  static std::mutex& all_mu();
  static std::set<Impl*>& all();
  struct ThreadEnd {
    ~ThreadEnd();
    void touch() {}
  };
  static thread_local ThreadEnd t_end;
};

// Every clock, so that a thread that ends can be forgotten by those that woke it.
std::mutex& Clock::Impl::all_mu() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::set<Clock::Impl*>& Clock::Impl::all() {
  static auto* s = new std::set<Clock::Impl*>;
  return *s;
}
Clock::Impl::ThreadEnd::~ThreadEnd() {
  std::lock_guard<std::mutex> lk(all_mu());
  for (Clock::Impl* c : all()) c->forget(std::this_thread::get_id());
}
thread_local Clock::Impl::ThreadEnd Clock::Impl::t_end;

Clock::Impl::Impl() {
  std::lock_guard<std::mutex> lk(all_mu());
  all().insert(this);
}

Clock::Impl::~Impl() {
  std::lock_guard<std::mutex> lk(all_mu());
  all().erase(this);
}

bool Clock::Impl::enter_locked(Waiter& w, bool count) {
  w.thread = std::this_thread::get_id();
  waiters.insert(&w);
  running.erase(w.thread);
  if (count) {
    w.counted = true;
    ++blocked;
  }
  return note_change_locked();
}

void Clock::Impl::leave(Waiter& w, std::unique_lock<std::mutex>& lk, std::unique_lock<std::mutex>& g) {
  if (w.notifying) {
    // The clock is waking us and needs our mutex for that.
    g.unlock();
    lk.unlock();
    g.lock();
    changed.wait(g, [&] { return !w.notifying; });
    g.unlock();
    lk.lock();
    g.lock();
  }
  waiters.erase(&w);
  if (w.counted) --blocked;
  if (w.thread != driver) {
    t_end.touch();  // so that its end is seen
    running.insert(w.thread);
  }
  changed_locked();
}

template <typename Pick>
void Clock::Impl::fire(Pick pick, bool expire) {
  std::vector<Waiter*> hit;
  {
    std::lock_guard<std::mutex> lk(mu);
    for (Waiter* w : waiters) {
      if (w->fired || !pick(*w)) continue;
      w->fired = true;
      w->notifying = true;
      w->expired = expire;
      wake_locked(*w);
      hit.push_back(w);
    }
    if (!hit.empty()) changed_locked();
  }
  if (hit.empty()) return;
  // Under the waiter's own mutex: a waiter that registered but has not yet
  // gone to sleep on its condition holds that mutex, so the wake-up cannot
  // slip in before it sleeps.
  for (Waiter* w : hit) {
    std::lock_guard<std::mutex> g(*w->mu);
    w->cv->notify_all();
  }
  std::lock_guard<std::mutex> lk(mu);
  for (Waiter* w : hit) w->notifying = false;
  changed_locked();
}

void Clock::Impl::advance_to(int64_t target) {
  {
    std::lock_guard<std::mutex> lk(mu);
    int64_t now = mono_locked();
    if (target > now) mono_base += target - now;
  }
  run();
  fire_due();
}

void Clock::Impl::run() {
  std::lock_guard<std::recursive_mutex> round(run_mu);
  std::shared_ptr<const std::vector<TickFn>> fns;
  int64_t now, delta;
  {
    std::lock_guard<std::mutex> lk(mu);
    int64_t mono = mono_locked();
    delta = mono - last_run_mono;
    if (delta <= 0) return;
    last_run_mono = mono;
    now = mono + wall_offset;
    fns = round_fns;
  }
  if (fns)
    for (const TickFn& fn : *fns) fn(now, delta);
}

void* Clock::Impl::started(void* p) {
  const Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  {
    std::lock_guard<std::mutex> lk(s.clock->mu);
    --s.clock->starting;
    t_end.touch();  // so that its end is seen
    s.clock->running.insert(std::this_thread::get_id());
    s.clock->changed_locked();
  }
  return s.fn(s.arg);
}

int Clock::Impl::wait(std::condition_variable& wcv, std::unique_lock<std::mutex>& lk, int64_t deadline, bool sleeping) {
  Waiter w{&wcv, lk.mutex(), deadline, std::this_thread::get_id()};
  std::chrono::steady_clock::time_point real_deadline;
  bool live = false, wake_driver = false;
  {
    std::unique_lock<std::mutex> g(mu);
    int64_t now = mono_locked();
    if (deadline >= 0 && now >= deadline) return ETIMEDOUT;
    if (closing) return deadline >= 0 ? ETIMEDOUT : 0;
    live = mode == Mode::Live;
    bool is_driver = std::this_thread::get_id() == driver;
    if (!live && deadline >= 0 && (auto_advance || (is_driver && sleeping))) {
      // Nobody else would move time to this deadline.
      g.unlock();
      lk.unlock();
      settle();
      advance_to(deadline);
      settle();
      lk.lock();
      return ETIMEDOUT;
    }
    if (!live && is_driver) {
      enter_locked(w, false);
      g.unlock();
      return driver_wait(w, lk);
    }
    wake_driver = enter_locked(w, true);
    if (live && deadline >= 0)
      real_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline - now);
  }
  if (wake_driver) driver_cv.notify_all();
  if (live && deadline >= 0)
    wcv.wait_until(lk, real_deadline);
  else
    wcv.wait(lk);
  std::unique_lock<std::mutex> g(mu);
  leave(w, lk, g);
  return deadline >= 0 && (w.expired || mono_locked() >= deadline) ? ETIMEDOUT : 0;
}

// The driver waits for another thread (an event it sets, a lock it gives
// back). While any thread the clock knows of still runs, it only waits; once
// they are all blocked nothing can happen before time moves, so it moves
// time to the next deadline of anyone, its own included.
int Clock::Impl::driver_wait(Waiter& w, std::unique_lock<std::mutex>& lk) {
  // Its event is set through notify(), which marks it woken under mu: the
  // driver can wait on the clock's own condition (driver_cv) without holding
  // lk.
  lk.unlock();
  std::unique_lock<std::mutex> g(mu);
  const DriverWait as(*this, &w);
  for (;;) {
    if (w.woken || closing || mode != Mode::Stepped) break;
    if (w.deadline >= 0 && mono_locked() >= w.deadline) break;
    if (quiet_locked(&w)) {
      int64_t next = next_deadline_locked();
      if (next >= 0) {
        g.unlock();
        advance_to(next);
        g.lock();
        continue;
      }
    }
    // A thread the clock woke once may since have blocked on something the
    // clock cannot see (a host thread's own condition): still counted as
    // running, it would keep time still for ever. Nothing changing for this
    // long in real time means every such thread is blocked.
    const auto stuck_at = last_change + std::chrono::milliseconds(kStuckRealMs);
    if (std::chrono::steady_clock::now() < stuck_at) {
      driver_cv.wait_until(g, stuck_at);
      continue;
    }
    if (!running.empty() && starting == 0) {
      bool woken = false;
      for (const Waiter* o : waiters)
        if (o != &w && o->woken) woken = true;
      if (!woken) {
        running.clear();
        continue;
      }
    }
    driver_cv.wait_for(g, std::chrono::milliseconds(kStuckRealMs));
  }
  // A time-out is time passing too: what it woke runs first.
  if (w.deadline >= 0 && mono_locked() >= w.deadline) settle_locked(g, &w);
  g.unlock();
  lk.lock();
  g.lock();
  leave(w, lk, g);
  return w.deadline >= 0 && (w.expired || mono_locked() >= w.deadline) ? ETIMEDOUT : 0;
}

void Clock::Impl::stop_ticker(std::unique_lock<std::mutex>& lk) {
  if (!ticker.joinable()) return;
  stop = true;
  cv.notify_all();
  std::thread t = std::move(ticker);
  lk.unlock();
  t.join();
  lk.lock();
  stop = false;
}

Clock::Clock() : d(new Impl) {}

Clock::~Clock() {
  std::unique_lock<std::mutex> lk(d->mu);
  d->stop_ticker(lk);
  d->closing = true;
  d->changed_locked();
  lk.unlock();
  release_waiters(true);
  lk.lock();
  d->changed.wait(lk, [&] { return d->waiters.empty(); });
  lk.unlock();
  while (d->waking.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void Clock::set_mode(Mode m) {
  {
    std::unique_lock<std::mutex> lk(d->mu);
    if (m == d->mode) return;
    d->mono_base = d->mono_locked();
    d->anchor = steady_real_ms();
    d->mode = m;
    d->changed_locked();
    if (m == Mode::Stepped) {
      d->stop_ticker(lk);
    } else {
      d->ticker = std::thread([this] {
        std::unique_lock<std::mutex> l(d->mu);
        while (!d->stop) {
          d->cv.wait_for(l, std::chrono::milliseconds(kTickerPeriodMs));
          if (d->stop) break;
          l.unlock();
          d->run();
          l.lock();
        }
      });
    }
  }
  // Waiting threads go on under the new mode, with the same deadlines.
  release_waiters(false);
}

void Clock::live_in_forked_child() {
  // Fresh objects over the ones the other threads left, which are dropped
  // without their destructors: nothing here may wait for a thread that is
  // not in this process.
  Impl& i = *d;
  new (&i.mu) std::mutex;
  new (&i.run_mu) std::recursive_mutex;
  new (&i.cv) std::condition_variable;
  new (&i.changed) std::condition_variable;
  new (&i.driver_cv) std::condition_variable;
  i.driver_waiting = false;
  i.driver_self = nullptr;
  i.waking.store(0);
  new (&Impl::all_mu()) std::mutex;
  new (&i.waiters) std::set<Impl::Waiter*>;
  new (&i.running) std::set<std::thread::id>;
  new (&i.ticker) std::thread;
  i.blocked = 0;
  i.starting = 0;
  i.stop = false;
  i.driver = std::this_thread::get_id();
  i.mono_base = i.mono_locked();
  i.anchor = steady_real_ms();
  i.mode = Mode::Live;
}

Clock::Mode Clock::mode() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return d->mode;
}

int64_t Clock::now_ms() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return d->mono_locked() + d->wall_offset;
}

void Clock::set_now_ms(int64_t ms) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->wall_offset = ms - d->mono_locked();
}

int64_t Clock::steady_ms() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return d->mono_locked();
}

void Clock::advance_ms(int64_t ms) {
  if (ms > 0) {
    std::lock_guard<std::mutex> lk(d->mu);
    d->mono_base += ms;
  }
  d->run();
  d->fire_due();
}

bool Clock::advance_to_next() {
  int64_t next;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    next = d->next_deadline_locked();
  }
  if (next < 0) return false;
  d->advance_to(next);
  return true;
}

bool Clock::wait_blocked(size_t n, int64_t real_limit_ms) const {
  std::unique_lock<std::mutex> lk(d->mu);
  return d->changed.wait_for(lk, std::chrono::milliseconds(real_limit_ms), [&] { return d->blocked >= n; });
}

size_t Clock::blocked() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return d->blocked;
}

void Clock::drive_from_this_thread() {
  std::lock_guard<std::mutex> lk(d->mu);
  d->driver = std::this_thread::get_id();
  d->running.erase(d->driver);
  d->changed_locked();
}

void Clock::set_auto_advance(bool on) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->auto_advance = on;
}

void Clock::sleep_ms(unsigned ms) {
  std::mutex m;
  std::condition_variable cv;
  {
    std::unique_lock<std::mutex> lk(m);
    int64_t deadline = steady_ms() + int64_t(ms);
    while (d->wait(cv, lk, deadline, true) != ETIMEDOUT) {
    }
  }
  if (mode() == Mode::Live) d->run();
}

int Clock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int64_t deadline) {
  return d->wait(cv, lk, deadline, false);
}

void Clock::notify(std::condition_variable& cv) {
  bool wake_driver = false;
  {
    std::lock_guard<std::mutex> g(d->mu);
    bool any = false;
    for (Impl::Waiter* w : d->waiters)
      if (w->cv == &cv && !w->woken) {
        d->wake_locked(*w);
        any = true;
      }
    if (any && d->note_change_locked()) {
      wake_driver = true;
      d->waking.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (wake_driver) {
    d->driver_cv.notify_all();
    d->waking.fetch_sub(1, std::memory_order_release);
  }
  cv.notify_all();
}

int Clock::start_thread(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  auto* s = new (std::nothrow) Impl::Start{d.get(), start, arg};
  if (s == nullptr) return EAGAIN;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    ++d->starting;
  }
  const int r = pthread_create(thread, attr, &Impl::started, s);
  if (r != 0) {
    delete s;
    std::lock_guard<std::mutex> lk(d->mu);
    --d->starting;
    d->changed_locked();
    return r;
  }
  // The driver goes on once the new thread waits or has ended, as if it had
  // run at once: what it does first then never races the driver.
  d->settle();
  return 0;
}

void Clock::release_waiters(bool expire) {
  d->fire([](const Impl::Waiter&) { return true; }, expire);
}

clock_t Clock::ticks() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return d->start_ticks + clock_t(d->mono_locked() * ticks_per_second() / 1000);
}

void Clock::set_start_ticks(clock_t t) {
  std::lock_guard<std::mutex> lk(d->mu);
  // ticks() must read t now, whatever time has passed so far.
  d->start_ticks = t - clock_t(d->mono_locked() * ticks_per_second() / 1000);
}

long Clock::ticks_per_second() {
  static const long tps = [] {
    long v = sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100L;
  }();
  return tps;
}

struct tm* Clock::local(time_t t, struct tm* out) const {
  std::optional<int> off;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    off = d->utc_offset;
  }
  if (!off) return localtime_r(&t, out);
  time_t shifted = t + time_t(*off) * 60;
  if (!gmtime_r(&shifted, out)) return nullptr;
  out->tm_isdst = 0;
  out->tm_gmtoff = long(*off) * 60;
  out->tm_zone = "SIM";
  return out;
}

void Clock::set_utc_offset_minutes(std::optional<int> minutes) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->utc_offset = minutes;
}

int Clock::on_tick(TickFn fn) {
  std::lock_guard<std::mutex> lk(d->mu);
  int id = d->next_id++;
  d->callbacks[id] = std::move(fn);
  d->callbacks_changed_locked();
  return id;
}

void Clock::remove_tick(int id) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->callbacks.erase(id);
  d->callbacks_changed_locked();
}

void Clock::clear_ticks() {
  {
    std::lock_guard<std::mutex> lk(d->mu);
    d->callbacks.clear();
    d->callbacks_changed_locked();
  }
  // A round in progress on another thread finishes before we return.
  std::lock_guard<std::recursive_mutex> round(d->run_mu);
}

void Clock::sync() { d->run(); }

}  // namespace sim
