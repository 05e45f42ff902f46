// Arbitrary vendor replies fed to the Vorm scan: the input is cut into the
// configuration image, the array table, the drive map and a raw drive page
// (200/5), which the simulated vendor library hands out in place of its own
// for a Brevix adapter; the whole system is scanned from them afresh, as
// start-up scans it. (Start-up's pushing of stored drive settings serves
// only SATA adapters.)
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "DWYVormLib.h"
#include "sim/core.h"
#include "sim/vormlib_family.h"

namespace {

namespace vorm = NAMESPACE_DWYVormLib;

// The plug-in starts once (binding, spy connection, first scan); a start per
// input would be most of the time. Each input then meets the library as the
// scenario left it.
struct VormFuzzSystem {
  std::unique_ptr<sim::System> system;
  std::vector<simvormlib::VormAdapter> start;
  std::unique_ptr<vorm::IQUORAPI_IMPL> plugin;
  std::vector<vorm::AdapterInfo*> adapters;
  std::vector<vorm::ChannelInfo> channels;
  std::vector<vorm::PhysicalDriveInfo> drives;
  std::vector<vorm::LogicalDriveInfo> logicalDrives;
  VormFuzzSystem() {
    nlohmann::json adapter = {{"controller_type", 1328},
                              {"channels", 2},
                              {"drives", {{{"channel", 0}, {"target", 0}}, {{"channel", 1}, {"target", 3}}}}};
    nlohmann::json scenario = {
        {"families", {{"vormlib", {{"adapters", {adapter}}}}, {"spy", nlohmann::json::object()}}}};
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    system = sim::System::from_json(scenario, options);
    sim::install(*system);
    system->clock().set_auto_advance(true);
    Model().set_logging(false);
    start = Model().adapters();
    plugin = std::make_unique<vorm::IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    plugin->ProviderGetInfo(info);
    plugin->StopThreads();
  }
  simvormlib::VormModel& Model() { return system->family_as<simvormlib::VormFamily>("vormlib")->model(); }
};

// The next `want` bytes of the input (fewer at its end).
std::pair<const uint8_t*, size_t> VormSlice(const uint8_t*& data, size_t& size, size_t want) {
  const size_t n = std::min(size, want);
  std::pair<const uint8_t*, size_t> out(data, n);
  data += n;
  size -= n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VormFuzzSystem* fuzz = new VormFuzzSystem;
  simvormlib::VormModel& model = fuzz->Model();
  model.set_adapters(fuzz->start);
  // Short replies are zero-filled by the model up to the caller's length.
  static const std::pair<int, size_t> kReplies[] = {{VORM_READ_CONFIG, VORM_CONFIG_SIZE},
                                                    {VORM_GET_ARRAY_INFO, VORM_ARRAY_INFO_SIZE},
                                                    {VORM_GET_DRIVE_MAP_INFO, VORM_DRIVE_MAP_SIZE}};
  for (const auto& r : kReplies) {
    const auto reply = VormSlice(data, size, r.second);
    model.set_reply(0, r.first, reply.first, reply.second);
  }
  const auto page = VormSlice(data, size, 512);
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 16; ++t) model.set_drive_page(0, c, t, page.first, page.second);
  // The lists keep their storage from input to input; their records do not
  // outlive the input.
  fuzz->plugin->ScanSystem(fuzz->adapters, fuzz->channels, fuzz->drives, fuzz->logicalDrives, true);
  for (vorm::AdapterInfo* a : fuzz->adapters) delete a;
  fuzz->adapters.clear();
  fuzz->channels.clear();
  fuzz->drives.clear();
  fuzz->logicalDrives.clear();
  return 0;
}
