// The TEVO library's full scan to configuration text against simulated
// controllers: 8 adapters with 128 SAS device entries each (the scale the
// adapter scan reads today), and a tenth of it; requests per scan counted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoLib.h"
#include "sim/core.h"
#include "sim/tevo_family.h"

namespace {

nlohmann::json tevoBenchScenario(int adapters, int devices) {
  static const char* const drivers[] = {"TVRA", "TVRB", "TVRC", "TVRD", "TVRE", "TVRF", "TVRG", "TVRH"};
  nlohmann::json cs = nlohmann::json::array();
  for (int a = 0; a < adapters; ++a) {
    nlohmann::json devs = nlohmann::json::array();
    for (int d = 0; d < devices; ++d)
      devs.push_back({{"port", d % 8}, {"id", d}, {"capacity", 286749488}, {"speed", 9}});
    cs.push_back({{"driver", drivers[a % 8]},
                  {"host", 10 + a},
                  {"firmware", {{"unique_id", 100 + a}, {"devices", devs}}},
                  {"phys", {{{"sas_address", "500605b000000000"}, {"attached_device_type", "0x10"}}}}});
  }
  return {{"families", {{"tevo", {{"controllers", cs}}}}}, {"clock", {{"mode", "stepped"}}}};
}

void BM_TevoSystemConfig(benchmark::State& state) {
  auto sys = sim::System::from_json(tevoBenchScenario(int(state.range(0)), int(state.range(1))));
  sim::Installed inst(*sys);
  auto fam = sys->family_as<simtevo::TevoFamily>("tevo");
  TevoLib lib;
  size_t requests = 0, scans = 0, bytes = 0;
  for (auto _ : state) {
    fam->clear_requests();
    char* text = nullptr;
    lib.getSystemConfig(&text);
    bytes = text ? strlen(text) : 0;
    delete[] text;
    requests += fam->requests().size();
    ++scans;
  }
  state.counters["requests_per_scan"] = double(requests) / double(scans ? scans : 1);
  state.counters["text_bytes"] = double(bytes);
  for (TEVO_NODE* n : LinuxTevoConfigBuilder::TevoNodes) delete n;
  LinuxTevoConfigBuilder::TevoNodes.clear();
}
BENCHMARK(BM_TevoSystemConfig)->Args({1, 13})->Args({8, 128})->Unit(benchmark::kMillisecond);

}  // namespace
