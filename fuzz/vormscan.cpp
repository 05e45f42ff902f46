// Arbitrary vendor replies fed to the Vorm scan: the input is cut into the
// configuration image, the array table, the drive map and a raw drive page
// (200/5), which the simulated vendor library hands out in place of its own
// for a Brevix adapter; the plug-in starts over them and is released.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "DWYVormLib.h"
#include "sim/core.h"
#include "sim/spy_family.h"
#include "sim/vormlib_family.h"

namespace {

struct VormFuzzSystem {
  std::unique_ptr<sim::System> system;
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
  }
  ~VormFuzzSystem() { sim::uninstall(); }
};

std::vector<uint8_t> VormSlice(const uint8_t*& data, size_t& size, size_t want) {
  size_t n = std::min(size, want);
  std::vector<uint8_t> out(data, data + n);
  data += n;
  size -= n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VormFuzzSystem fuzz;
  auto model = fuzz.system->family_as<simvormlib::VormFamily>("vormlib");
  // Short replies are zero-filled by the model up to the caller's length.
  model->model().set_reply(0, VORM_READ_CONFIG, VormSlice(data, size, VORM_CONFIG_SIZE));
  model->model().set_reply(0, VORM_GET_ARRAY_INFO, VormSlice(data, size, VORM_ARRAY_INFO_SIZE));
  model->model().set_reply(0, VORM_GET_DRIVE_MAP_INFO, VormSlice(data, size, VORM_DRIVE_MAP_SIZE));
  std::vector<uint8_t> page = VormSlice(data, size, 512);
  page.resize(512, 0);
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 16; ++t) model->model().set_drive_page(0, c, t, page);
  model->model().clear_log();
  // The spy server's frames of the earlier input would otherwise stay as this
  // input's allocations.
  fuzz.system->family_as<spysim::SpyFamily>("spy")->server().clearLog();
  NAMESPACE_DWYVormLib::IQUORAPI_IMPL plugin;
  QUORPLUGIN::CProviderInfo info;
  plugin.ProviderGetInfo(info);
  plugin.StopThreads();
  return 0;
}
