// Feeds arbitrary text to the simulator's scenario reader with every family
// section: a scenario builds a system or is refused with ScenarioError
// (naming where), never another exception, a crash or half a system. The spy
// family is read by its model only: a fuzzed system must not open ports.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/core.h"
#include "sim/spy_model.h"

namespace {

const sim::Options& Options() {
  static sim::Options o = [] {
    sim::Options opt;
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
      opt.sandbox_parent = "/dev/shm";  // thousands of sandboxes a second
    return opt;
  }();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    sim::register_family("spy", [](sim::System&, const nlohmann::json& section) -> std::shared_ptr<sim::Family> {
      try {
        (void)(section.is_null() ? spysim::defaultModel() : spysim::modelFromJson(section));
      } catch (const std::exception& e) {
        throw sim::ScenarioError(e.what());
      }
      return std::make_shared<sim::Family>();
    });
    return true;
  }();
  (void)registered;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::unique_ptr<sim::System> system = sim::System::from_text(text, Options());
  } catch (const sim::ScenarioError&) {
  }
  return 0;
}
