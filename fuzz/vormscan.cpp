// Arbitrary vendor replies fed to the Vorm scan: the input gives the raw
// drive page (200/5), the configuration image, the drive map and the array
// table, which the simulated vendor library hands out in place of its own
// for a Brevix adapter; the whole system is scanned from them afresh, as
// start-up scans it. (Start-up's pushing of stored drive settings serves
// only SATA adapters.)
//
// The input carries only the reply bytes the scan reads, the small slices
// first, so that short inputs already steer the channel walk (the rest of
// each reply is zero):
//   16     the head of the drive page: address (1, 2), flags (4), state (6),
//          width (7) and speed (8-9); every address gets this page
//   256    the image's device-state table, channel c target t at byte
//          23365 + 128c + 8t
//   164    the drive-map row of adapter 0 (the only adapter)
//   23365  the image up to its last member address: logical-drive count and
//          the 40 records with their spans
//   9844   the array table
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "DWYVormLib.h"
#include "sim/core.h"
#include "sim/vormlib_family.h"

namespace {

namespace vorm = NAMESPACE_DWYVormLib;

constexpr size_t kPageHead = 16;
constexpr size_t kStateTableAt = 23365;
constexpr size_t kImageHead = kStateTableAt;
constexpr int kChannels = 2;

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
  // Whole replies, rebuilt from each input in the same storage.
  std::vector<uint8_t> config = std::vector<uint8_t>(VORM_CONFIG_SIZE);
  std::vector<uint8_t> driveMap = std::vector<uint8_t>(VORM_DRIVE_MAP_SIZE);
  std::vector<uint8_t> arrays = std::vector<uint8_t>(VORM_ARRAY_INFO_SIZE);
  // The drive page the library holds for every address: set again only
  // when an input brings another.
  uint8_t page[kPageHead] = {};
  bool pageSet = false;
  VormFuzzSystem() {
    nlohmann::json adapter = {{"controller_type", 1328},
                              {"channels", kChannels},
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
  // The scenario's adapters back, assigned over the model's own so that
  // their storage is kept.
  void Restore() {
    simvormlib::VormModel& model = Model();
    if (model.adapter_count() != start.size()) return model.set_adapters(start);
    for (size_t i = 0; i < start.size(); ++i) model.edit_adapter(i, [&](simvormlib::VormAdapter& a) { a = start[i]; });
  }
};

// Copies the next `want` bytes of the input (fewer at its end) to `to`.
void VormTake(const uint8_t*& data, size_t& size, uint8_t* to, size_t want) {
  const size_t n = std::min(size, want);
  if (n > 0) memcpy(to, data, n);
  data += n;
  size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VormFuzzSystem* fuzz = new VormFuzzSystem;
  simvormlib::VormModel& model = fuzz->Model();
  fuzz->Restore();
  uint8_t page[kPageHead] = {};
  VormTake(data, size, page, sizeof(page));
  uint8_t* config = fuzz->config.data();
  memset(config, 0, fuzz->config.size());
  memset(fuzz->driveMap.data(), 0, fuzz->driveMap.size());
  memset(fuzz->arrays.data(), 0, fuzz->arrays.size());
  const size_t states = std::min<size_t>(size, 256);
  for (size_t i = 0; i < states; ++i) config[kStateTableAt + (i / 16) * 128 + (i % 16) * 8] = data[i];
  data += states;
  size -= states;
  VormTake(data, size, fuzz->driveMap.data(), VORM_DRIVE_MAP_ROW);
  VormTake(data, size, config, kImageHead);
  VormTake(data, size, fuzz->arrays.data(), VORM_ARRAY_INFO_SIZE);
  model.set_reply(0, VORM_READ_CONFIG, fuzz->config.data(), fuzz->config.size());
  model.set_reply(0, VORM_GET_ARRAY_INFO, fuzz->arrays.data(), fuzz->arrays.size());
  model.set_reply(0, VORM_GET_DRIVE_MAP_INFO, fuzz->driveMap.data(), fuzz->driveMap.size());
  if (!fuzz->pageSet || memcmp(page, fuzz->page, sizeof(page)) != 0) {
    for (int c = 0; c < kChannels; ++c)
      for (int t = 0; t < 16; ++t) model.set_drive_page(0, c, t, page, sizeof(page));
    memcpy(fuzz->page, page, sizeof(page));
    fuzz->pageSet = true;
  }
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
