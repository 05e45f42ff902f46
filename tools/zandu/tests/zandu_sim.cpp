// Test-only runner: boots the simulated system of a scenario, installs it
// behind the seam, and runs the whole of zandu's main against it:
//   zandu_sim SCENARIO.json [zandu arguments...]
#include <cstdio>
#include <exception>

#include "sim/core.h"
#include "zandu.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zandu_sim SCENARIO [ARGS...]\n");
    return 125;
  }
  std::unique_ptr<sim::System> system;
  try {
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    system = sim::System::from_file(sim::scenario_path(argv[1]), options);
    sim::install(*system);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zandu_sim: %s\n", e.what());
    return 125;
  }
  argv[1] = argv[0];
  int status = ZanduMain(argc - 1, argv + 1);
  std::fflush(stdout);
  sim::uninstall();
  return status;
}
