// The wrapper's full scan plus a topology read, and the worker's rescan and
// merge of the same system, over a scripted legacy plug-in with 8 adapters x
// 16 ports x 8 drives and 64 logical drives (scale 1) and a multiple of it.
// Counters give the time and the minor page faults per object and
// iteration; comparing scales shows how the cost grows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "FakeLegacy.h"
#include "piDWYVormLib.h"

namespace {

using NAMESPACE_piDWYVormLib::CObjectLists;
using NAMESPACE_piDWYVormLib::IPLUGINAPI_IMPL;

std::string Fixture(int adapters) {
  std::string j = "{\"provider\": {\"adapters\": " + std::to_string(adapters) + "}, \"adapters\": [";
  std::string channels, drives, logical;
  for (int a = 0; a < adapters; ++a) {
    j += std::string(a ? "," : "") + "{\"adapter\": " + std::to_string(a) + ", \"params\": [16, 16, 8]}";
    for (int p = 0; p < 16; ++p) {
      channels += std::string(channels.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(a) +
                  ", \"channel\": " + std::to_string(p) + ", \"params\": [8, 1], \"properties\": [" +
                  "{\"id\": 1066, \"type\": \"choice\", \"value\": 2225, \"choices\": [2225]}]}";
      for (int t = 0; t < 8; ++t)
        drives += std::string(drives.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(a) +
                  ", \"channel\": " + std::to_string(p) + ", \"target\": " + std::to_string(t) + ", \"params\": [0]}";
    }
    for (int l = 0; l < 8; ++l)
      logical += std::string(logical.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(a) +
                 ", \"logicalDrive\": " + std::to_string(l) + ", \"params\": [1]}";
  }
  return j + "], \"channels\": [" + channels + "], \"physicalDrives\": [" + drives + "], \"logicalDrives\": [" +
         logical + "]}";
}

long MinorFaults() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Minor page faults per iteration: on this scale a fresh page costs about as
// much as the work done on it.
void CountFaults(benchmark::State& state, long faults) {
  state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}

struct CBound {
  explicit CBound(int adapters) {
    std::string error;
    if (!m_Fake.LoadFixture(Fixture(adapters), error)) throw std::runtime_error(error);
    m_Plugin.m_legacyIf = &m_Fake;
    m_Plugin.m_API.SetLegacyPlugin(&m_Fake);
    m_Plugin.m_AdapterCount = m_Plugin.m_API.GetPluginAdapterCount();
    m_Fake.SetHook([this](int, QUORPLUGIN::CIdentificationInfo&, int&) {
      m_Fake.Calls().clear();  // keep the call log from growing
      return false;
    });
  }
  ~CBound() { m_Plugin.m_legacyIf = nullptr; }
  size_t Objects() const {
    const CObjectLists& l = m_Plugin.m_Lists;
    return l.m_Adapters.size() + l.m_Ports.size() + l.m_PhysicalDrives.size() + l.m_LogicalDrives.size();
  }
  FAKELEGACY::CFakeLegacy m_Fake;
  IPLUGINAPI_IMPL m_Plugin;
};

void ScanAndTopology(benchmark::State& state) {
  const int scale = int(state.range(0));
  size_t objects = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CBound> b(new CBound(8 * scale));
    b->m_Plugin.m_DataLock.Init();
    const long before = MinorFaults();
    state.ResumeTiming();
    b->m_Plugin.ScanSystem(b->m_Plugin.m_Lists, true);
    std::vector<PI::CObject> tree;
    b->m_Plugin.GetTopology(tree);
    objects = tree.size();
    benchmark::DoNotOptimize(tree.data());
    state.PauseTiming();
    faults += MinorFaults() - before;
    b.reset();  // teardown is not what is measured
    state.ResumeTiming();
  }
  CountFaults(state, faults);
  state.counters["objects"] = double(objects);
  state.counters["per_object"] =
      benchmark::Counter(double(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The worker's own rescan, scratch lists and all, as every poll cycle that
// finds events runs it. Only a worker's first rescan finds no scratch room;
// it runs before the timing, as the steady state is what is measured.
void RescanMerge(benchmark::State& state) {
  const int scale = int(state.range(0));
  CBound b(8 * scale);
  b.m_Plugin.ScanSystem(b.m_Plugin.m_Lists, true);
  bool retry = false;
  b.m_Plugin.RescanSystem(retry);
  const long before = MinorFaults();
  for (auto _ : state) benchmark::DoNotOptimize(b.m_Plugin.RescanSystem(retry));
  CountFaults(state, MinorFaults() - before);
  state.counters["objects"] = double(b.Objects());
  state.counters["per_object"] = benchmark::Counter(
      double(b.Objects()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The merge alone, given a fresh scan: what must stay near-linear.
void MergeOnly(benchmark::State& state) {
  const int scale = int(state.range(0));
  CBound b(8 * scale);
  b.m_Plugin.ScanSystem(b.m_Plugin.m_Lists, true);
  CObjectLists fresh;
  b.m_Plugin.ScanSystem(fresh, false);
  const long before = MinorFaults();
  for (auto _ : state) b.m_Plugin.UpdateSystem(fresh);
  CountFaults(state, MinorFaults() - before);
  state.counters["objects"] = double(b.Objects());
  state.counters["per_object"] = benchmark::Counter(
      double(b.Objects()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(ScanAndTopology)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RescanMerge)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MergeOnly)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
