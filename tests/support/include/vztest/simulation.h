// A simulated system booted from a scenario and installed behind the seam,
// in stepped time unless asked otherwise. The System stays reachable for the
// test (its clock, families, sandbox, request log and faults).
//
//   class MyTest : public vztest::SimTest {};
//   TEST_F(MyTest, X) {
//     ASSERT_TRUE(m_Sim.Boot(nlohmann::json{{"families", {{"qs9", section}}}}));
//     m_Sim.Clock().advance_ms(1000);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/core.h"

namespace vztest {

class Simulation {
 public:
  Simulation() = default;
  ~Simulation() { Shutdown(); }
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Builds the system and installs it. A scenario that does not read, or a
  // second installed system, fails the test and gives false. Options::clock_mode
  // defaults to stepped here.
  bool Boot(const nlohmann::json& scenario, sim::Options options = {});
  bool BootText(const std::string& json, sim::Options options = {});
  // A name from sim/scenarios ("default") or a path.
  bool BootFile(const std::string& nameOrPath, sim::Options options = {});
  // Uninstalls and drops the system (and its sandbox); nothing when not booted.
  void Shutdown();

  // Runs calls on a thread of its own while the calling thread, the clock's
  // driver, waits on the clock: time moves only once every thread the clock
  // knows (the plug-in's and the library's too) waits on it, so their short
  // polling pauses take the same simulated time every run and no wall time.
  void OnClockedThread(const std::function<void()>& calls);

  bool Booted() const { return bool(m_System); }
  sim::System& System() { return *m_System; }
  sim::Clock& Clock() { return m_System->clock(); }
  template <typename T>
  std::shared_ptr<T> Family(const std::string& name) const {
    return m_System ? m_System->family_as<T>(name) : nullptr;
  }

 private:
  bool Install(std::unique_ptr<sim::System> system);
  static sim::Options Stepped(sim::Options o);

  std::unique_ptr<sim::System> m_System;
};

// Stepped time driven from the test's thread, which only ever waits on the
// clock: `work` (a host command, say) runs on a thread of its own, so every
// thread of a plug-in sleeps in step with the others and time moves only once
// all of them wait; returns when `work` has.
void RunBesideClock(sim::Clock& clock, const std::function<void()>& work);
// Lets ms of simulated time pass, each step taken once every thread waits.
void PassTime(sim::Clock& clock, int64_t ms);

// The seam's call counts when made: Since() gives each entry's calls made
// after, the calls of a session whose faults a walk then places.
class SeamCalls {
 public:
  SeamCalls();
  std::map<std::string, unsigned long> Since() const;

 private:
  std::map<std::string, unsigned long> m_Before;
};

// One seam call of a start to fail once: the entry and the calls of it let
// through first.
struct StartFault {
  std::string call;
  unsigned after = 0;
};
// The start walk: one failure, once, at each of the first 40 ioctl, open and
// read calls of a start. A CI run takes every third point of each entry
// (sixth under AddressSanitizer, twelfth under ThreadSanitizer), the three
// entries at different offsets; VZ_START_WALK_STEP=1 takes them all (any N:
// every N-th).
std::vector<StartFault> StartWalk();

// The end of a session on `sim`: the seam fails nothing any more, the
// session left no device open, and the system is shut down.
void EndSession(Simulation& sim);

// Fixture: m_Sim is shut down after each test, so the next one starts with
// the seam at its defaults.
class SimTest : public ::testing::Test {
 protected:
  void TearDown() override { m_Sim.Shutdown(); }
  Simulation m_Sim;
};

}  // namespace vztest
