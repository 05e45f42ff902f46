// One AdapterPoll of the Vorm plug-in over the simulated vendor library:
// a full Brevix adapter (4 channels of 16 targets, 40 logical drives), and
// the default system's SATA adapter with 100 new spy events per poll.
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "DWYVormLib.h"
#include "sim/core.h"
#include "sim/spy_family.h"
#include "sim/spy_server.h"
#include "sim/vormlib_family.h"

namespace {

// Times polling of two adapters on one simulated system that both benchmarks share. VormPoll
// builds the system and the plug-in on first use and keeps them until the program exits, so setup
// and the first poll of each adapter stay out of the timed loops. Adapter 0 is polled after a
// ForcePoll, adapter 1 after new events have been pushed to the spy model.
nlohmann::json VormPollScenario() {
  nlohmann::json drives = nlohmann::json::array(), lds = nlohmann::json::array();
  for (int c = 0; c < 4; ++c)
    for (int t = 0; t < 16; ++t) drives.push_back({{"channel", c}, {"target", t}, {"size_mb", 35003}});
  for (int n = 0; n < 40; ++n) {
    // Pairs a drive with the one at the same target on the next channel, wrapping after channel 3.
    // For n = 5 that is (1,1) with (2,1), and for n = 39 it is (3,9) with (0,9).
    int c = n % 4, t = (n / 4) % 16;
    lds.push_back({{"raid", 1}, {"spans", {{{c, t}, {(c + 1) % 4, t}}}}, {"disk_index", n}});
  }
  nlohmann::json brevix = {{"controller_type", 1328}, {"channels", 4}, {"drives", drives}, {"logical_drives", lds}};
  nlohmann::json sata = {{"controller_type", "0x1085"},
                         {"sata", true},
                         {"paired", true},
                         {"drives", {{{"channel", 0}, {"target", 0}}, {{"channel", 1}, {"target", 0}}}},
                         {"logical_drives", {{{"raid", 1}, {"spans", {{{0, 0}, {1, 0}}}}}}}};
  return {{"families", {{"vormlib", {{"adapters", {brevix, sata}}}}, {"spy", nlohmann::json::object()}}}};
}

struct VormPollSystem {
  std::unique_ptr<sim::System> system;
  std::unique_ptr<NAMESPACE_DWYVormLib::IQUORAPI_IMPL> plugin;
  // The simulation has to be installed before the plug-in is created, so that the plug-in runs
  // against it from the start. StopThreads comes before the polls, leaving polling to the explicit
  // calls.
  VormPollSystem() {
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    system = sim::System::from_json(VormPollScenario(), options);
    sim::install(*system);
    system->clock().set_auto_advance(true);
    plugin = std::make_unique<NAMESPACE_DWYVormLib::IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    plugin->ProviderGetInfo(info);
    plugin->StopThreads();
    for (int a = 0; a < 2; ++a) Poll(a);
  }
  ~VormPollSystem() {
    // Destroys the plug-in while the simulation is still installed. Left to member destruction, it
    // would go only after uninstall.
    plugin.reset();
    sim::uninstall();
  }
  // Also fetches the events after the poll, so a timed call covers both steps. The events are
  // dropped with the local vector, and only the count set by AdapterPoll is returned.
  unsigned Poll(int adapter) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    unsigned count = 0;
    plugin->AdapterPoll(id, count);
    VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
    plugin->AdapterGetEvents(id, events);
    return count;
  }
};

VormPollSystem& VormPoll() {
  static VormPollSystem s;
  return s;
}

void BM_VormPollBrevix(benchmark::State& state) {
  VormPollSystem& s = VormPoll();
  for (auto _ : state) {
    s.plugin->ForcePoll(0);
    benchmark::DoNotOptimize(s.Poll(0));
  }
}
BENCHMARK(BM_VormPollBrevix)->Unit(benchmark::kMillisecond);

void BM_VormPollSataEvents(benchmark::State& state) {
  VormPollSystem& s = VormPoll();
  auto spy = s.system->family_as<spysim::SpyFamily>("spy");
  for (auto _ : state) {
    // Filling the event queue is setup work, so the clock is stopped until the 100 records are in
    // place.
    state.PauseTiming();
    spy->server().withModel([](spysim::SpyModel& m) {
      for (int i = 0; i < 100; ++i) {
        std::array<uint8_t, 15> record{};
        record[4] = 5;
        // Runs through 0 to 3, giving 25 records of each value per batch; bytes not set here stay
        // zero.
        record[5] = uint8_t(i % 4);
        m.pushEvent(record);
      }
      return 0;
    });
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.Poll(1));
  }
}
BENCHMARK(BM_VormPollSataEvents)->Unit(benchmark::kMillisecond);

}  // namespace
