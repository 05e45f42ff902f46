// fsaxGetSystemConfig over the two simulated FSA controllers of fsa-two: a
// full configuration build (controllers, channels, devices, enclosures,
// containers, spares) and its XML, as the front's rescan runs it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "rivfsax/fsax.h"
#include "sim/core.h"

namespace {

void BM_FsaxGetSystemConfig(benchmark::State& state) {
  sim::Options options;
  options.clock_mode = sim::Clock::Mode::Live;
  std::unique_ptr<sim::System> system = sim::System::from_file(FSA_TWO_SCENARIO, options);
  sim::install(*system);
  std::vector<char> buffer(1 << 20, 0);
  size_t bytes = 0;
  for (auto _ : state) {
    const Ret r = fsaxGetSystemConfig(buffer.data(), buffer.size());
    if (r.getReturn() != 0) {
      state.SkipWithError("fsaxGetSystemConfig failed");
      break;
    }
    bytes = std::strlen(buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["xml_bytes"] = double(bytes);
  fsaFinish();
  sim::uninstall();
}
BENCHMARK(BM_FsaxGetSystemConfig)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
