// The Vorm plug-in's full scan of four Brevix adapters (4 channels of 16
// targets, 40 logical drives each) over the simulated vendor library, and
// one SelectAdapter + MergeAdapter of an adapter; reported per object.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "DWYVormLib.h"
#include "sim/core.h"
#include "sim/vormlib_family.h"

namespace {

// Times a full scan by a newly made plug-in, and the selection and merging of one adapter's
// records from an already scanned one. Both benchmarks call VormBench before creating a plug-in,
// because its first call installs the simulated system, which then stays in place until the
// program exits. Each reports its object count and the time per object.
nlohmann::json VormBenchScenario() {
  nlohmann::json adapters = nlohmann::json::array();
  for (int a = 0; a < 4; ++a) {
    nlohmann::json drives = nlohmann::json::array(), lds = nlohmann::json::array();
    for (int c = 0; c < 4; ++c)
      for (int t = 0; t < 16; ++t) drives.push_back({{"channel", c}, {"target", t}, {"size_mb", 35003}});
    for (int n = 0; n < 40; ++n) {
      int c = n % 4, t = (n / 4) % 16;
      // Multiplying by the 40 logical drives per adapter keeps disk_index unique over the whole
      // system: adapter 2 with n = 5 gets 85, and the range is 0 to 159.
      lds.push_back({{"raid", 1}, {"spans", {{{c, t}, {(c + 1) % 4, t}}}}, {"disk_index", a * 40 + n}});
    }
    adapters.push_back({{"controller_type", 1328}, {"channels", 4}, {"drives", drives}, {"logical_drives", lds}});
  }
  return {{"families", {{"vormlib", {{"adapters", adapters}}}, {"spy", nlohmann::json::object()}}}};
}

struct VormBenchSystem {
  std::unique_ptr<sim::System> system;
  VormBenchSystem() {
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    system = sim::System::from_json(VormBenchScenario(), options);
    sim::install(*system);
    system->clock().set_auto_advance(true);
  }
  ~VormBenchSystem() { sim::uninstall(); }
};

VormBenchSystem& VormBench() {
  static VormBenchSystem s;
  return s;
}

void BM_VormFullScan(benchmark::State& state) {
  VormBench();
  size_t objects = 0;
  for (auto _ : state) {
    // A new instance per iteration means no scan can reuse the results of an earlier one.
    // Construction, StopThreads and destruction are therefore part of the measured time.
    NAMESPACE_DWYVormLib::IQUORAPI_IMPL plugin;
    QUORPLUGIN::CProviderInfo info;
    plugin.ProviderGetInfo(info);
    plugin.StopThreads();
    // The scenario describes 4 adapters, 16 channels, 256 drives and 160 logical drives, which
    // makes 436 if each gives one record.
    objects = plugin.AdapterRecords() + plugin.Channels().size() + plugin.PhysicalDrives().size() +
              plugin.LogicalDrives().size();
    benchmark::DoNotOptimize(objects);
  }
  state.counters["objects"] = static_cast<double>(objects);
  // objects holds the count of a single scan, so it is multiplied by the iterations before the
  // rate is taken and inverted into time per object.
  state.counters["per_object"] = benchmark::Counter(static_cast<double>(objects) * state.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VormFullScan)->Unit(benchmark::kMillisecond);

void BM_VormSelectAndMerge(benchmark::State& state) {
  VormBench();
  NAMESPACE_DWYVormLib::IQUORAPI_IMPL plugin;
  QUORPLUGIN::CProviderInfo info;
  plugin.ProviderGetInfo(info);
  plugin.StopThreads();
  std::vector<NAMESPACE_DWYVormLib::AdapterInfo*> adapters;
  for (auto* a : plugin.Adapters()) {
    // Adapters are reached through pointers, so each one is copied into an object owned by this
    // function, and the merge is given these instead of the plug-in's own. The other three lists
    // hold their records by value, and auto already makes copies of them.
    auto* copy = new NAMESPACE_DWYVormLib::AdapterInfo;
    *copy = *a;
    adapters.push_back(copy);
  }
  auto channels = plugin.Channels();
  auto drives = plugin.PhysicalDrives();
  auto lds = plugin.LogicalDrives();
  size_t objects = 0;
  for (auto _ : state) {
    std::vector<NAMESPACE_DWYVormLib::AdapterInfo*> a;
    std::vector<NAMESPACE_DWYVormLib::ChannelInfo> c;
    std::vector<NAMESPACE_DWYVormLib::PhysicalDriveInfo> d;
    std::vector<NAMESPACE_DWYVormLib::LogicalDriveInfo> l;
    // Selection has to come first: the merge takes the four lists it filled, together with the
    // lists of the whole system. They start empty in every iteration, so nothing is carried over
    // from the previous selection.
    plugin.SelectAdapter(2, a, c, d, l);
    plugin.MergeAdapter(2, adapters, channels, drives, lds, a, c, d, l);
    objects = a.size() + c.size() + d.size() + l.size();
    // The selected adapters belong to this loop and are freed on every pass. This relies on
    // MergeAdapter leaving none of these pointers in adapters, whose entries are deleted
    // separately after the loop.
    for (auto* x : a) delete x;
  }
  for (auto* x : adapters) delete x;
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["per_object"] = benchmark::Counter(static_cast<double>(objects) * state.iterations(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VormSelectAndMerge)->Unit(benchmark::kMicrosecond);

}  // namespace
