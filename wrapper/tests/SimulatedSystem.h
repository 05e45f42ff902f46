// A simulated system with a stepped clock installed for one test, so that
// time (ticks, wall clock, timed waits) moves only when the test moves it.
#pragma once

#include <sim/core.h>

#include <memory>

namespace wrappertest {

class CSimulatedSystem {
 public:
  CSimulatedSystem() {
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    m_System = sim::System::from_text(
        R"({"hostname": "wrapperhost", "clock": {"start_ms": 1136073600000, "start_ticks": 1000000}})", options);
    sim::install(*m_System);
  }
  ~CSimulatedSystem() { sim::uninstall(); }
  sim::Clock& Clock() { return m_System->clock(); }

 private:
  std::unique_ptr<sim::System> m_System;
};

}  // namespace wrappertest
