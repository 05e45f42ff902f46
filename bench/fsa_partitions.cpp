// The container engine against the simulated FSA controller: one rebuild of
// the sorted partition list and its cache (8 disks, each with N partition
// entries in the table and on the disk, a continued reply for the table),
// and one container command through the transport.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "sim/core.h"

namespace {

nlohmann::json Layout(int perDisk) {
  nlohmann::json slices = nlohmann::json::array(), table = nlohmann::json::array();
  int entry = 1;
  for (int d = 0; d < 8; ++d) {
    nlohmann::json parts = nlohmann::json::array();
    for (int k = 0; k < perDisk; ++k, ++entry) {
      nlohmann::json p = {{"entry", entry}, {"start", 128 + 1000 * k}, {"length", 1000},
                          {"slice", d},     {"container", entry},      {"type", 1}};
      parts.push_back(p);
      table.push_back(p);
    }
    slices.push_back({{"drive", d}, {"usable", 10000000}, {"partitions", parts}});
  }
  return {{"slices", slices}, {"table", table}, {"table_size", entry}};
}

struct Rig {
  std::unique_ptr<sim::System> sys;
  FSAAPI_CONTEXT* ctx = nullptr;
  explicit Rig(int perDisk) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    nlohmann::json adapter = {{"serial", {4096, 0}}, {"config", Layout(perDisk)}};
    sys = sim::System::from_json(nlohmann::json{{"families", {{"fsa", {{"adapters", {adapter}}}}}}}, o);
    sim::install(*sys);
    ctx = new FSAAPI_CONTEXT;
    ctx->accessMode = FSA_ACC_READ_WRITE;
    ctx->adapterMutex = CreateWrapperMutex(L"aac0");
    ctx->handle = UtilCreateHandle(ctx);
    ctx->generalInfo.serialNumber = 4096;
    faos_OpenChannelToAdapter(ctx, L"aac0");
  }
  ~Rig() {
    faos_CloseChannelToAdapter(ctx);
    UtilDeleteHandle(ctx->handle);
    delete ctx;
    sim::uninstall();
  }
};

void BM_SortedListRebuild(benchmark::State& state) {
  Rig r(int(state.range(0)));
  for (auto _ : state) {
    CT_InvalidateCache(r.ctx);
    CT_UpdateCache(r.ctx);
    benchmark::DoNotOptimize(CT_PartitionCacheOf(r.ctx)->count);
  }
  state.counters["elements"] = double(CT_PartitionCacheOf(r.ctx)->count);
}
BENCHMARK(BM_SortedListRebuild)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_ContainerCommand(benchmark::State& state) {
  Rig r(1);
  for (auto _ : state) benchmark::DoNotOptimize(CT_GetConfigAge(r.ctx));
}
BENCHMARK(BM_ContainerCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
