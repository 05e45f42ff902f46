// The wrapper's full scan plus a topology read, and the rescan merge of the
// same system, over a scripted legacy plug-in with 8 adapters x 16 ports x
// 8 drives and 64 logical drives (scale 1) and a multiple of it. Counters
// give the time per object; comparing scales shows how the cost grows.
#include <benchmark/benchmark.h>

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
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CBound> b(new CBound(8 * scale));
    b->m_Plugin.m_DataLock.Init();
    state.ResumeTiming();
    b->m_Plugin.ScanSystem(b->m_Plugin.m_Lists, true);
    std::vector<PI::CObject> tree;
    b->m_Plugin.GetTopology(tree);
    objects = tree.size();
    benchmark::DoNotOptimize(tree.data());
    state.PauseTiming();
    b.reset();  // teardown is not what is measured
    state.ResumeTiming();
  }
  state.counters["objects"] = double(objects);
  state.counters["per_object"] =
      benchmark::Counter(double(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RescanMerge(benchmark::State& state) {
  const int scale = int(state.range(0));
  CBound b(8 * scale);
  b.m_Plugin.ScanSystem(b.m_Plugin.m_Lists, true);
  for (auto _ : state) {
    CObjectLists fresh;
    b.m_Plugin.ScanSystem(fresh, false);
    b.m_Plugin.UpdateSystem(fresh);
  }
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
  for (auto _ : state) b.m_Plugin.UpdateSystem(fresh);
  state.counters["objects"] = double(b.Objects());
  state.counters["per_object"] = benchmark::Counter(
      double(b.Objects()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(ScanAndTopology)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RescanMerge)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MergeOnly)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
