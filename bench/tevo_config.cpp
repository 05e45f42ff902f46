// The TEVO library's full scan to configuration text against simulated
// controllers: the TEVO benchmark system of 8 adapters with 128 SAS disks and
// 64 mirrors of two each, and a tenth of it (13 disks and 6 mirrors each);
// requests per scan counted, and the time the simulated firmware takes apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "hwio/hwio.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoLib.h"
#include "sim/core.h"
#include "sim/tevo_family.h"
#include "tevo_bench_system.h"

namespace {

nlohmann::json tevoBenchScenario(int adapters, int devices, int mirrors) {
  return {{"families", {{"tevo", {{"controllers", TevoBenchControllers(adapters, devices, mirrors)}}}}},
          {"clock", {{"mode", "stepped"}}}};
}

// Time spent inside the simulated driver, to tell the library's own time
// from the simulator's, and the requests sent (every ioctl of the scan goes
// to a TEVO node): counted here rather than read back from the request log,
// which keeps only the latest log_limit requests and is not the library's
// work to copy.
hwio::ioctl_fn gTevoBenchIoctl = nullptr;
double gTevoBenchSimSeconds = 0;
size_t gTevoBenchRequests = 0;

int tevoBenchTimedIoctl(int fd, unsigned long request, void* arg) {
  auto t0 = std::chrono::steady_clock::now();
  int r = gTevoBenchIoctl(fd, request, arg);
  gTevoBenchSimSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ++gTevoBenchRequests;
  return r;
}

void BM_TevoSystemConfig(benchmark::State& state) {
  auto sys = sim::System::from_json(tevoBenchScenario(int(state.range(0)), int(state.range(1)), int(state.range(2))));
  sim::Installed inst(*sys);
  if (!sys->family_as<simtevo::TevoFamily>("tevo")) {
    state.SkipWithError("no simulated TEVO controllers");
    return;
  }
  gTevoBenchIoctl = reinterpret_cast<hwio::ioctl_fn>(hwio::get("ioctl"));
  hwio::set_fn("ioctl", &tevoBenchTimedIoctl);
  gTevoBenchSimSeconds = 0;
  gTevoBenchRequests = 0;
  TevoLib lib;
  size_t scans = 0, bytes = 0;
  double wall = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    char* text = nullptr;
    lib.getSystemConfig(&text);
    bytes = text ? strlen(text) : 0;
    delete[] text;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++scans;
  }
  const size_t requests = gTevoBenchRequests;
  hwio::set_fn("ioctl", gTevoBenchIoctl);
  double perScan = double(scans ? scans : 1);
  // Objects: adapters, disks and logical drives.
  double objects = double(state.range(0)) * double(1 + state.range(1) + state.range(2));
  state.counters["requests_per_scan"] = double(requests) / perScan;
  state.counters["requests_per_object"] = double(requests) / perScan / objects;
  state.counters["sim_ms_per_scan"] = gTevoBenchSimSeconds * 1000 / perScan;
  state.counters["library_ms_per_scan"] = (wall - gTevoBenchSimSeconds) * 1000 / perScan;
  state.counters["text_bytes"] = double(bytes);
  for (TEVO_NODE* n : LinuxTevoConfigBuilder::TevoNodes) delete n;
  LinuxTevoConfigBuilder::TevoNodes.clear();
}
BENCHMARK(BM_TevoSystemConfig)->Args({8, 13, 6})->Args({8, 128, 64})->Unit(benchmark::kMillisecond);

}  // namespace
