// The FSA plug-in under the host's own library over the generated large
// scenario (8 controllers, 48 disks and 16 mirrors each): command 1 (the
// library reads every controller's configuration and the front builds its
// first snapshot), and the host's report of the tree (the topology, then
// the properties of every object). Time is stepped: the commands run on a
// thread of their own while the benchmark's thread drives the clock, so the
// plug-in's sleeps move simulated time without taking wall time and the
// figures are the work itself; the worker is not started, so nothing polls
// alongside.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vzhost/PluginHost.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

struct FsaLargeHost {
  vztest::Simulation sim;
  vzhost::CPluginHost host;
  bool ready = false;
  FsaLargeHost() {
    unsetenv("VZ_PI_CONFIG_DIR");
    if (!sim.BootFile(vztest::SourceDir() + "/sim/scenarios/fsa-large.json")) return;
    sim.Clock().drive_from_this_thread();
    std::string error;
    ready = host.Load(vztest::LibDir() + "/libpiZdxVEX.so", error);
  }
  ~FsaLargeHost() {
    if (!host.Loaded()) return;
    Command([this] { host.DeInitialize(); });
    host.Unload();
  }
  void Command(const std::function<void()>& command) { sim.OnClockedThread(command); }
  int Initialize() {
    int rc = -1;
    Command([&] {
      std::vector<PI::CAdapterID> adapters;
      rc = host.Initialize(adapters);
    });
    return rc;
  }
};

void BM_FsaLargeCommand1(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<FsaLargeHost>();
    if (!h->ready) {
      state.SkipWithError("no simulated system or plug-in");
      return;
    }
    state.ResumeTiming();
    const int rc = h->Initialize();
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("command 1 failed");
    h.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FsaLargeCommand1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FsaLargeReport(benchmark::State& state) {
  FsaLargeHost h;
  if (!h.ready || h.Initialize() != 0) {
    state.SkipWithError("no simulated system, plug-in or command 1");
    return;
  }
  size_t objects = 0;
  for (auto _ : state) {
    int rc = -1;
    h.Command([&] {
      std::vector<PI::CObject> tree;
      rc = h.host.GetTopology(tree);
      for (const PI::CObject& o : tree) {
        std::vector<PI::CProperty> properties;
        h.host.GetProperties(o.m_ID, properties);
      }
      objects = tree.size();
    });
    if (rc != 0) state.SkipWithError("topology failed");
  }
  state.counters["objects"] = double(objects);
}
BENCHMARK(BM_FsaLargeReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
