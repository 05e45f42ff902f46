// The container operations against the simulated FSA controller on the
// stepped clock: a RAID 5 of three disks created (and scrubbed after), then
// deleted once simulated time has ended its scrub. The FIBs each cycle sends
// are reported beside the time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "fsa/channel.h"
#include "fsa/ct_container.h"
#include "fsa/ct_create_api.h"
#include "fsa/ct_engine.h"
#include "sim/core.h"
#include "sim/fsa.h"

namespace {

struct CycleRig {
  std::unique_ptr<sim::System> sys;
  FSAAPI_CONTEXT* ctx = nullptr;
  CycleRig() {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    nlohmann::json slices = nlohmann::json::array();
    for (int d = 0; d < 4; ++d) slices.push_back({{"drive", d}, {"usable", 4000000}});
    nlohmann::json adapter = {{"serial", {4096, 0}},
                              {"config", {{"slices", slices}, {"partition_limit", 4096}, {"table_size", 512}}}};
    sys = sim::System::from_json(nlohmann::json{{"families", {{"fsa", {{"adapters", {adapter}}}}}}}, o);
    sim::install(*sys);
    ctx = new FSAAPI_CONTEXT;
    ctx->accessMode = FSA_ACC_READ_WRITE;
    ctx->adapterMutex = CreateWrapperMutex(L"aac0");
    ctx->handle = UtilCreateHandle(ctx);
    ctx->adapterListCount = 1;
    ctx->adapterList[0].handle = ctx->handle;
    ctx->adapterList[0].serialNumber = 4096;
    FSA_GENERAL_INFO2& gi = ctx->generalInfo;
    gi.serialNumber = 4096;
    gi.maxContainerNum = 63;
    gi.maxAccessibleContainers = 24;
    gi.numBuses = 1;
    gi.devsPerBus = 16;
    gi.maxContainerMembers = 16;
    gi.minContainerSize = 1 << 20;
    gi.minChunk = 16384;
    gi.maxChunk = 262144;
    gi.chunkGranularity = 16384;
    ctx->channelModes[0] = 1;
    faos_OpenChannelToAdapter(ctx, L"aac0");
  }
  ~CycleRig() {
    faos_CloseChannelToAdapter(ctx);
    UtilDeleteHandle(ctx->handle);
    delete ctx;
    sim::uninstall();
  }
  size_t Fibs() const { return sys->family_as<simfsa::FsaModel>("fsa")->fib_log().size(); }
  bool TaskRunning() const {
    for (const simfsa::Task& t : sys->family_as<simfsa::FsaModel>("fsa")->adapter(0).tasks.list)
      if (t.status == 101 || t.status == 102) return true;
    return false;
  }
};

void BM_CreateScrubDelete(benchmark::State& state) {
  CycleRig r;
  FSA_STORAGE_DEVICE_SPACE spaces[3];
  std::memset(spaces, 0, sizeof spaces);
  for (int i = 0; i < 3; ++i) {
    spaces[i].device.scsi.target = uint8_t(i);
    spaces[i].start = 1 << 20;
    spaces[i].length = 64 << 20;
  }
  size_t fibs = 0, cycles = 0;
  for (auto _ : state) {
    const size_t before = r.Fibs();
    tag_FSA_CONTAINER made{};
    FSA_STATUS s =
        FsaCreatePrimaryContainer(r.ctx->handle, &made, FSA_CONTAINER_TYPE(4), nullptr, 3, spaces, 0, nullptr);
    if (s != FSA_STS_SUCCESS) {
      state.SkipWithError("create failed");
      break;
    }
    // The scrub that follows a creation runs as a task, and the controller
    // refuses a delete (145) while it runs: simulated time ends it, untimed.
    state.PauseTiming();
    for (int step = 0; step < 3600 && r.TaskRunning(); ++step) r.sys->clock().advance_ms(1000);
    state.ResumeTiming();
    if (FsaContainer(r.ctx->handle, &made, FSA_CO_DELETE_ANY_FS, nullptr) != FSA_STS_SUCCESS) {
      state.SkipWithError("delete failed");
      break;
    }
    fibs += r.Fibs() - before;
    ++cycles;
  }
  if (cycles) state.counters["fibs_per_cycle"] = double(fibs) / double(cycles);
}
BENCHMARK(BM_CreateScrubDelete)->Unit(benchmark::kMillisecond);

}  // namespace
