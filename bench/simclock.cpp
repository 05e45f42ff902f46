// A worker's poll loop on the stepped simulated clock: each cycle pauses
// 500 ms with PI::Sleep and waits 1500 ms for its stop event, as the
// plug-ins' workers do; the benchmark thread drives it with
// advance_to_next(). Reports the real time that 10,000 simulated cycles
// (about 5.5 simulated hours) take.
#include <benchmark/benchmark.h>

#include <thread>

#include "hwio/hwio.h"
#include "pi/PIRecords.h"
#include "sim/core.h"
#include "tlx/threading.h"

namespace {

constexpr int kCycles = 10000;

void BM_WorkerPollCycles(benchmark::State& state) {
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Stepped;
  sim::System sys(o);
  sim::Installed inst(sys);
  sim::Clock& clock = sys.clock();
  int64_t simulated = 0;
  for (auto _ : state) {
    TLX::Threading::CEvent stop;
    stop.Init(false, false);
    int timeouts = 0;
    std::thread worker([&] {
      for (;;) {
        PI::Sleep(500);
        if (stop.Wait(1500) != TLX::TLX_WAIT_TIMEOUT) break;
        ++timeouts;
      }
    });
    const int64_t start = clock.steady_ms();
    for (int i = 0; i < 2 * kCycles; ++i) {
      clock.wait_blocked(1);
      clock.advance_to_next();
    }
    clock.wait_blocked(1);
    stop.Set();
    clock.advance_to_next();
    worker.join();
    simulated += clock.steady_ms() - start;
    if (timeouts != kCycles) state.SkipWithError("the worker missed a cycle");
  }
  state.counters["cycles"] = benchmark::Counter(double(kCycles) * double(state.iterations()));
  state.counters["cycles_per_s"] =
      benchmark::Counter(double(kCycles) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["simulated_s"] = benchmark::Counter(double(simulated) / 1000.0);
}
BENCHMARK(BM_WorkerPollCycles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
