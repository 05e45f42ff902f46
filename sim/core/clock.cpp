// Simulated time. The clock keeps a monotonic count (what times() and the
// tick callbacks see) and a wall offset on top of it, so that setting the
// wall time never looks like time passing.
#include "sim/core.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {
int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
constexpr int64_t kTickerPeriodMs = 100;
}  // namespace

struct Clock::Impl {
  mutable std::mutex mu;
  Mode mode = Mode::Stepped;
  int64_t mono_base = 0;     // monotonic ms at the anchor
  int64_t anchor = 0;        // steady ms at the anchor (live mode)
  int64_t wall_offset = 1136073600000;  // wall ms = mono ms + offset
  clock_t start_ticks = 1000000;
  std::optional<int> utc_offset;
  std::map<int, TickFn> callbacks;
  int next_id = 1;

  std::recursive_mutex run_mu;  // one callback round at a time (re-entry allowed)
  int64_t last_run_mono = 0;

  std::thread ticker;
  std::condition_variable cv;
  bool stop = false;

  int64_t mono_locked() const {
    return mode == Mode::Live ? mono_base + (steady_ms() - anchor) : mono_base;
  }
  void run();
  void stop_ticker(std::unique_lock<std::mutex>& lk);
};

void Clock::Impl::run() {
  std::lock_guard<std::recursive_mutex> round(run_mu);
  std::vector<TickFn> fns;
  int64_t now, delta;
  {
    std::lock_guard<std::mutex> lk(mu);
    int64_t mono = mono_locked();
    delta = mono - last_run_mono;
    if (delta <= 0) return;
    last_run_mono = mono;
    now = mono + wall_offset;
    for (auto& kv : callbacks) fns.push_back(kv.second);
  }
  for (auto& fn : fns) fn(now, delta);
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
}

void Clock::set_mode(Mode m) {
  std::unique_lock<std::mutex> lk(d->mu);
  if (m == d->mode) return;
  d->mono_base = d->mono_locked();
  d->anchor = steady_ms();
  d->mode = m;
  if (m == Mode::Stepped) {
    d->stop_ticker(lk);
    return;
  }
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

void Clock::advance_ms(int64_t ms) {
  if (ms > 0) {
    std::lock_guard<std::mutex> lk(d->mu);
    d->mono_base += ms;
  }
  d->run();
}

void Clock::sleep_ms(unsigned ms) {
  if (mode() == Mode::Stepped) {
    advance_ms(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  d->run();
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
  return id;
}

void Clock::remove_tick(int id) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->callbacks.erase(id);
}

void Clock::clear_ticks() {
  {
    std::lock_guard<std::mutex> lk(d->mu);
    d->callbacks.clear();
  }
  // A round in progress on another thread finishes before we return.
  std::lock_guard<std::recursive_mutex> round(d->run_mu);
}

void Clock::sync() { d->run(); }

}  // namespace sim
