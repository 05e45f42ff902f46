// FIB round trips through the seam to the simulated FSA driver: 512- and
// 2048-byte blocks from the OS layer, FsaSendReceiveFib with its entry
// guard, and a raw SCSI INQUIRY.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fsa/channel.h"
#include "sim/core.h"
#include "sim/fsa.h"

namespace {

// Holds one simulated adapter with a single disk at bus 0, target 0, and a context opened on it.
// The system is installed before the channel opens, so that the open finds the simulated driver.
// The destructor runs the other way: the channel closes and the handle goes while the context
// still exists, and the simulation is uninstalled last.
struct Rig {
  std::unique_ptr<sim::System> sys;
  FSAAPI_CONTEXT* ctx = nullptr;
  Rig() {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Stepped;
    sys = sim::System::from_json(
        nlohmann::json{{"families", {{"fsa", {{"adapters", {{{"disks", {{{"bus", 0}, {"target", 0}}}}}}}}}}}}, o);
    sim::install(*sys);
    ctx = new FSAAPI_CONTEXT;
    ctx->accessMode = FSA_ACC_READ_WRITE;
    ctx->adapterMutex = CreateWrapperMutex(L"aac0");
    ctx->handle = UtilCreateHandle(ctx);
    faos_OpenChannelToAdapter(ctx, L"aac0");
  }
  ~Rig() {
    faos_CloseChannelToAdapter(ctx);
    UtilDeleteHandle(ctx->handle);
    delete ctx;
    sim::uninstall();
  }
};

// Built on the first call and shared by the benchmarks here, which call it ahead of their loops so
// that setup stays out of the timing.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_FibThroughTheOsLayer(benchmark::State& state) {
  Rig& r = TheRig();
  std::vector<uint8_t> block(size_t(state.range(0)), 0);
  auto* fib = reinterpret_cast<_FIB*>(block.data());
  for (auto _ : state) {
    // Request and reply share this block, so the header is written afresh on each pass.
    fib->Header.Command = 703;
    fib->Header.Size = 4;
    benchmark::DoNotOptimize(faos_SendReceiveFIB(r.ctx, fib, unsigned(block.size())));
  }
}
BENCHMARK(BM_FibThroughTheOsLayer)->Arg(512)->Arg(2048);

void BM_FsaSendReceiveFib(benchmark::State& state) {
  Rig& r = TheRig();
  _FIB fib;
  for (auto _ : state) {
    std::memset(&fib, 0, 64);
    fib.Header.Command = 703;
    fib.Header.Size = 4;
    benchmark::DoNotOptimize(FsaSendReceiveFib(r.ctx->handle, &fib));
  }
}
BENCHMARK(BM_FsaSendReceiveFib);

void BM_RawSrbInquiry(benchmark::State& state) {
  Rig& r = TheRig();
  FSA_STORAGE_DEVICE dev = {0, {0, 0, 0, 0, 0}};
  // INQUIRY is opcode 0x12, and byte 4 is its allocation length: 36 here, the size of data and the
  // length passed below. Change the three together.
  unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
  unsigned char data[36];
  unsigned moved = 0, srb = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        faos_SendScsiCommand(r.ctx, &dev, 6, cdb, &moved, data, 36, FSA_SCSI_DATA_IN, 0, nullptr, nullptr, 0, &srb));
}
BENCHMARK(BM_RawSrbInquiry);

}  // namespace
