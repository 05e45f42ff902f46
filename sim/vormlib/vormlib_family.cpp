// Family "vormlib" of the simulator core: reads the section into the model,
// makes the chosen stand-in of libvormlib.so resident, so that the plug-in's
// load by plain name finds it (the loader matches the library's soname), and
// lets go of it with the system.
#include <dlfcn.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "sim/vormlib_family.h"

namespace simvormlib {

namespace {
// The stand-ins sit beside build/lib, never in it (the toolkit's loader also
// looks there, so a stand-in there could never be missing).
std::string library_dir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&current_model), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

std::string VormFamily::stand_in_path(const std::string& variant) {
  const char* folder = variant == "no_version" ? "vormlib-noversion" : "vormlib";
  return library_dir() + "/../" + folder + "/libvormlib.so";
}

VormFamily::VormFamily(sim::System& sys, const nlohmann::json& section) : model_(std::make_shared<VormModel>()) {
  sim::Section sec(section, "scenario: families.vormlib");
  sec.keys({"library", "version", "adapters", "faults", "request_log"});
  request_log_ = sec.text("request_log", "");
  static const char* const kinds[] = {"present", "none", "no_version"};
  library_ = kinds[sec.choice("library", {"present", "none", "no_version"}, 0)];
  model_->load(sec);
  model_->set_clock(&sys.clock());
  if (library_ != "none") {
    std::string path = stand_in_path(library_);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw sim::ScenarioError("vormlib: cannot load the stand-in " + path + ": " + dlerror());
  }
}

VormFamily::~VormFamily() {
  release_library();
  if (request_log_.empty()) return;
  // One line per vendor command, for tests that run the host as a process:
  // simulated ms, code, adapter, both parameters, raw command and sub-command, status.
  FILE* f = fopen(request_log_.c_str(), "w");
  if (f == nullptr) return;
  for (const VormRequest& r : model_->log())
    if (r.entry == "VormLibCommand")
      fprintf(f, "%lld 0x%02X %d %d %d %u %u %d\n", static_cast<long long>(r.time_ms), r.code, r.adapter, r.param1,
              r.param2, r.raw_command, r.sub_command, r.status);
  fclose(f);
}

void VormFamily::release_library() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

std::shared_ptr<VormModel> current_model() {
  sim::System* sys = sim::installed();
  if (sys == nullptr) return nullptr;
  std::shared_ptr<VormFamily> f = sys->family_as<VormFamily>("vormlib");
  if (!f) return nullptr;
  // The model lives as long as the caller holds it, even past the family.
  return std::shared_ptr<VormModel>(f, &f->model());
}

namespace {
sim::FamilyRegistrar registrar("vormlib",
                               [](sim::System& s, const nlohmann::json& section) -> std::shared_ptr<sim::Family> {
                                 return std::make_shared<VormFamily>(s, section);
                               });
}  // namespace

}  // namespace simvormlib
