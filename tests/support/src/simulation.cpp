/*
 * Runs a simulated system for a test, from boot to teardown. Each boot call first shuts down the
 * system this object holds, then builds a new one on a stepped clock unless the caller chose a
 * mode, and passes it to Install; exceptions from building or installing become test failures and
 * a false return. The free functions below work on the clock, the seam's call counters and its
 * injected faults around such a session.
 */
#include "vztest/simulation.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "hwio/hwio.h"
#include "vztest/sanitizers.h"

namespace vztest {

sim::Options Simulation::Stepped(sim::Options o) {
  if (!o.clock_mode) o.clock_mode = sim::Clock::Mode::Stepped;
  return o;
}

bool Simulation::Install(std::unique_ptr<sim::System> system) {
  try {
    sim::install(*system);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot install the simulated system: " << e.what();
    return false;
  }
  // Ownership moves only after the install succeeded; on failure the new system dies with the
  // parameter and m_System stays untouched.
  m_System = std::move(system);
  return true;
}

bool Simulation::Boot(const nlohmann::json& scenario, sim::Options options) {
  Shutdown();
  try {
    return Install(sim::System::from_json(scenario, Stepped(options)));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "scenario refused: " << e.what();
    return false;
  }
}

bool Simulation::BootText(const std::string& json, sim::Options options) {
  Shutdown();
  try {
    return Install(sim::System::from_text(json, Stepped(options)));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "scenario refused: " << e.what();
    return false;
  }
}

bool Simulation::BootFile(const std::string& nameOrPath, sim::Options options) {
  Shutdown();
  const std::string path = sim::scenario_path(nameOrPath);
  try {
    return Install(sim::System::from_file(path, Stepped(options)));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "scenario " << path << " refused: " << e.what();
    return false;
  }
}

void Simulation::OnClockedThread(const std::function<void()>& calls) { RunBesideClock(Clock(), calls); }

void Simulation::Shutdown() {
  if (!m_System) return;
  // Uninstalls only its own system, so one installed by somebody else stays. This comes before the
  // reset, so that the installed pointer does not outlive the object.
  if (sim::installed() == m_System.get()) sim::uninstall();
  m_System.reset();
}

// Runs work on a second thread while the caller waits through the clock. An exception must not
// leave work, since that would end the process.
void RunBesideClock(sim::Clock& clock, const std::function<void()>& work) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    clock.sleep_ms(1);  // the clock knows the thread from here on
    work();
    // Setting done under the mutex keeps the wakeup from falling between the waiter's check and
    // its wait.
    std::lock_guard<std::mutex> g(mu);
    done = true;
    clock.notify(cv);
  });
  {
    std::unique_lock<std::mutex> lk(mu);
    while (!done) clock.wait_until(cv, lk, -1);
  }
  worker.join();
}

// Nothing notifies cv, so only the clock reaching the deadline ends the loop: from 100 with ms 50
// it waits until 150. Zero or a negative ms returns at once.
void PassTime(sim::Clock& clock, int64_t ms) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(mu);
  const int64_t until = clock.steady_ms() + ms;
  while (clock.steady_ms() < until) clock.wait_until(cv, lk, until);
}

SeamCalls::SeamCalls() {
  for (const char* const* n = hwio::names(); *n; ++n) m_Before[*n] = hwio::call_count(*n);
}

std::map<std::string, unsigned long> SeamCalls::Since() const {
  std::map<std::string, unsigned long> calls;
  // Names that were not called since construction are listed too, with 0.
  for (const auto& [name, before] : m_Before) calls[name] = hwio::call_count(name.c_str()) - before;
  return calls;
}

// Spreads fault points over the first 40 calls of each kind, shifting each kind by one. With step
// 3, ioctl gets 0, 3 to 39, open 1, 4 to 37 and read 2, 5 to 38, 40 points in all.
std::vector<StartFault> StartWalk() {
  // Under the sanitizers, where every session is many times dearer, fewer.
  unsigned step = kThreadSanitized ? 12 : kSanitized ? 6 : 3;
  // The environment overrides the step; text that is no positive number is ignored.
  if (const char* s = std::getenv("VZ_START_WALK_STEP"); s && std::atoi(s) > 0) step = unsigned(std::atoi(s));
  std::vector<StartFault> points;
  unsigned offset = 0;
  for (const char* call : {"ioctl", "open", "read"}) {
    for (unsigned n = offset % step; n < 40; n += step) points.push_back({call, n});
    ++offset;
  }
  return points;
}

void EndSession(Simulation& sim) {
  // Faults go first so that they cannot hit the teardown, and descriptors are counted while the
  // system still exists.
  hwio::clear_faults();
  if (sim.Booted()) EXPECT_EQ(sim.System().open_device_fds(), 0u) << "device descriptors left open";
  sim.Shutdown();
}

}  // namespace vztest
