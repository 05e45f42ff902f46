// Adapter services against a simulated FSA controller: the open and close
// handshake, the channel walk with its cluster query, the disk-set list read
// from the request's arrays (16) and from the caller's page (64), a cluster
// bus map and a device-level request.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fsa/diskset.h"
#include "sim/core.h"
#include "sim/fsa.h"

namespace {

// Simulates two adapters from one description. The rig keeps aac0 open for the service calls,
// which leaves aac1 free for the open and close benchmark.
struct SvcRig {
  std::unique_ptr<sim::System> sys;
  void* handle = nullptr;
  SvcRig() {
    nlohmann::json sets = nlohmann::json::array();
    // Ids run from 1 to 64 and creators from 101 to 164. The count matches the larger argument of
    // the disk-set benchmark.
    for (int i = 1; i <= 64; ++i) sets.push_back({{"id", i}, {"creator", i + 100}, {"flags", "0x24"}});
    nlohmann::json adapter = {{"options", "0x10000"},
                              {"disks", {{{"bus", 0}, {"target", 1}}}},
                              {"config", {{"containers", {{{"number", 0}, {"blocks", 1000}}}}}},
                              {"services",
                               {{"buses", 4},
                                {"disk_sets", sets},
                                {"cluster", {{"pairs", {{{"partner", 1}}, {{"partner", 0}}}}, {"shared_mask", 3}}}}}};
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    sys = sim::System::from_json(nlohmann::json{{"families", {{"fsa", {{"adapters", {adapter, adapter}}}}}}}, o);
    sim::install(*sys);
    FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_READ_WRITE, 1, nullptr, nullptr, &handle, nullptr);
  }
  // Closes the handle first, while the simulated system is still there to answer.
  ~SvcRig() {
    FsaCloseAdapter(handle);
    sim::uninstall();
  }
};

SvcRig& TheSvcRig() {
  static SvcRig rig;
  return rig;
}

void BM_OpenAndClose(benchmark::State& state) {
  // Called only for its effect: the simulated system must be installed before the loop opens aac1,
  // and building it here keeps that untimed.
  TheSvcRig();
  for (auto _ : state) {
    void* h = nullptr;
    if (FsaOpenAdapter2A("aac1", nullptr, 10467, FSA_ACC_READ_ONLY, 1, nullptr, nullptr, &h, nullptr) !=
        FSA_STS_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
    FsaCloseAdapter(h);
  }
}
BENCHMARK(BM_OpenAndClose);

// The last argument is the caller's pointer handed through the enumeration; it must point to an
// int, which goes up by one per call.
void SvcCountChannel(uint32_t, const _tagFSA_CHANNEL_ENUM_INFO*, void* n) { ++*static_cast<int*>(n); }

void BM_EnumChannels(benchmark::State& state) {
  SvcRig& r = TheSvcRig();
  for (auto _ : state) {
    int n = 0;
    FsaEnumChannels(r.handle, &n, SvcCountChannel);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_EnumChannels);

void BM_ListDiskSets(benchmark::State& state) {
  SvcRig& r = TheSvcRig();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(r.handle);
  size_t keep = size_t(state.range(0));
  simfsa::FsaModel* model = r.sys->family_as<simfsa::FsaModel>("fsa").get();
  // The model is shared and keeps this size after the benchmark returns, so each run sets its own
  // count before the loop.
  model->update_adapter(0, [&](simfsa::Adapter& a) { a.services.diskSets.resize(keep); });
  // The call below is given no capacity, since count goes in as 0, so the array has room for the
  // largest argument, 64.
  std::vector<FSA_DISK_SET> list(64);
  for (auto _ : state) {
    int count = 0;
    DS_GetAllDiskSets(ctx, list.data(), &count);
    benchmark::DoNotOptimize(count);
  }
  // The rig outlives this run, so the log of FIBs the loop sent is emptied here, outside the
  // timing, instead of growing from run to run.
  model->clear_fib_log();
}
BENCHMARK(BM_ListDiskSets)->Arg(16)->Arg(64);

void BM_MapToPartnerBus(benchmark::State& state) {
  SvcRig& r = TheSvcRig();
  for (auto _ : state) benchmark::DoNotOptimize(FsaMapToPartnerBus(r.handle, 1));
}
BENCHMARK(BM_MapToPartnerBus);

void BM_ScsiSendFib(benchmark::State& state) {
  SvcRig& r = TheSvcRig();
  // SCSI_GetBusInfo takes the context, not the handle; looking it up once keeps that step out of
  // the measured time.
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(r.handle);
  uint8_t bus[156];
  for (auto _ : state) benchmark::DoNotOptimize(SCSI_GetBusInfo(ctx, bus));
}
BENCHMARK(BM_ScsiSendFib);

}  // namespace
