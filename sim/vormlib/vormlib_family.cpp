// Family "vormlib" of the simulator core: reads the section into the model,
// makes the chosen stand-in of libvormlib.so resident, so that the plug-in's
// load by plain name finds it (the loader matches the library's soname), and
// lets go of it with the system.
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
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

// The installed system's model, remembered until its family goes: a system
// later made at the same address is looked up again.
struct ModelCache {
  std::mutex mu;
  const sim::System* system = nullptr;
  const VormFamily* family = nullptr;
  std::shared_ptr<VormModel> model;
};
// Never destroyed: the library may be called while statics go at exit.
ModelCache& model_cache() {
  static ModelCache* cache = new ModelCache;
  return *cache;
}
}  // namespace

std::string VormFamily::stand_in_path(const std::string& variant) {
  const char* folder = variant == "no_version" ? "vormlib-noversion" : "vormlib";
  return library_dir() + "/../" + folder + "/libvormlib.so";
}

VormFamily::VormFamily(sim::System& sys, const nlohmann::json& section) : model_(std::make_shared<VormModel>()) {
  sim::Section sec(section, "scenario: families.vormlib");
  sec.keys({"library", "version", "adapters", "faults", "request_log", "actions"});
  request_log_ = sec.text("request_log", "");
  static const char* const kinds[] = {"present", "none", "no_version"};
  library_ = kinds[sec.choice("library", {"present", "none", "no_version"}, 0)];
  model_->load(sec);
  model_->set_clock(&sys.clock());
  model_->set_log_limit(sys.log_limit());
  // Timed changes; the model is held weakly, as the clock may outlive it.
  std::weak_ptr<VormModel> wm = model_;
  const size_t adapters = model_->adapter_count();
  auto adapter_of = [adapters](const sim::Section& x) {
    const size_t a = size_t(x.number("adapter", 0, 255));
    if (a >= adapters) x.fail("adapter", "no such adapter");
    return a;
  };
  sim::load_actions(
      sys, sec, "actions",
      {{"drive_state",
        {{"adapter", "channel", "target", "state", "activity"},
         [wm, adapter_of](const sim::Section& x) -> std::function<void()> {
           const size_t a = adapter_of(x);
           const unsigned c = unsigned(x.number("channel", 0, 15)), t = unsigned(x.number("target", 0, 15));
           const int state = x.has("state") ? int(x.number("state", 0, 255)) : -1;
           const int activity = x.has("activity") ? int(x.number("activity", 0, 255)) : -1;
           return [wm, a, c, t, state, activity] {
             auto m = wm.lock();
             if (!m) return;
             m->edit_adapter(a, [&](VormAdapter& ad) {
               for (VormDrive& d : ad.drives)
                 if (d.channel == c && d.target == t) {
                   if (state >= 0) d.state = uint8_t(state);
                   if (activity >= 0) d.activity = uint8_t(activity);
                 }
               ad.activity_flags = 0;
               for (const VormDrive& d : ad.drives)
                 if (d.activity) ad.activity_flags |= 0x01;
             });
             m->queue_notification(int(a), 9);
           };
         }}},
       {"logical_drive",
        {{"adapter", "number", "state", "activity"},
         [wm, adapter_of](const sim::Section& x) -> std::function<void()> {
           const size_t a = adapter_of(x);
           const size_t n = size_t(x.number("number", 0, 39));
           const int state = x.has("state") ? int(x.number("state", 0, 255)) : -1;
           const int activity = x.has("activity") ? int(x.number("activity", 0, 255)) : -1;
           return [wm, a, n, state, activity] {
             auto m = wm.lock();
             if (!m) return;
             m->edit_adapter(a, [&](VormAdapter& ad) {
               if (n >= ad.logical_drives.size()) return;
               if (state >= 0) ad.logical_drives[n].state = uint8_t(state);
               if (activity >= 0) ad.logical_drives[n].activity = uint8_t(activity);
             });
             m->queue_notification(int(a), 25);
           };
         }}},
       {"enclosure",
        {{"adapter", "channel", "target", "group", "index", "value"},
         [wm, adapter_of](const sim::Section& x) -> std::function<void()> {
           const size_t a = adapter_of(x);
           const unsigned c = unsigned(x.number("channel", 0, 15)), t = unsigned(x.number("target", 0, 15));
           // The group's first word in the record: fans 3, power supplies 33, sensors 63.
           static const size_t kFirst[] = {3, 33, 63};
           const size_t word =
               kFirst[x.choice("group", {"fan", "power", "temperature"}, 0)] + size_t(x.number("index", 0, 29));
           const uint32_t value = uint32_t(x.number("value", 0));
           return [wm, a, c, t, word, value] {
             auto m = wm.lock();
             if (!m) return;
             m->edit_adapter(a, [&](VormAdapter& ad) {
               for (VormDrive& d : ad.drives)
                 if (d.channel == c && d.target == t && d.enclosure.size() >= (word + 1) * 4)
                   vormlib::PutU32(d.enclosure.data(), word * 4, value);
             });
             m->queue_notification(int(a), 3);
           };
         }}},
       {"battery",
        {{"adapter", "status", "flags"},
         [wm, adapter_of](const sim::Section& x) -> std::function<void()> {
           const size_t a = adapter_of(x);
           const int64_t status = x.has("status") ? int64_t(x.number("status", 0)) : -1;
           const int flags = x.has("flags") ? int(x.number("flags", 0, 255)) : -1;
           return [wm, a, status, flags] {
             auto m = wm.lock();
             if (!m) return;
             m->edit_adapter(a, [&](VormAdapter& ad) {
               if (status >= 0) ad.battery = uint32_t(status);
               if (flags >= 0) ad.battery_flags = uint8_t(flags);
             });
             m->queue_notification(int(a), 6);
           };
         }}},
       {"nvram",
        {{"adapter", "code", "channel", "target", "lun"},
         [wm, adapter_of](const sim::Section& x) -> std::function<void()> {
           const size_t a = adapter_of(x);
           const uint32_t code = uint32_t(x.number("code", 0, 0xFFFF));
           const int c = int(x.number("channel", 0, 255)), t = int(x.number("target", 0, 255)),
                     l = int(x.number("lun", 0, 255));
           return [wm, a, code, c, t, l] {
             if (auto m = wm.lock()) {
               m->add_nvram(a, code, c, t, l);
               m->queue_notification(int(a), 12);
             }
           };
         }}},
       // A controller that stops answering, or one that answers again.
       {"fault",
        {{"entry", "code", "adapter", "raw_command", "sub_command", "kind", "status", "after", "persistent", "keep",
          "offset", "length", "delay_ms", "until_ms"},
         [wm](const sim::Section& x) -> std::function<void()> {
           const VormFault f = VormModel::fault_of(x);
           return [wm, f] {
             if (auto m = wm.lock()) m->add_fault(f);
           };
         }}},
       {"clear_faults", {{}, [wm](const sim::Section&) -> std::function<void()> {
                           return [wm] {
                             if (auto m = wm.lock()) m->clear_faults();
                           };
                         }}}});
  if (library_ != "none") {
    std::string path = stand_in_path(library_);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw sim::ScenarioError("vormlib: cannot load the stand-in " + path + ": " + dlerror());
  }
}

VormFamily::~VormFamily() {
  {
    ModelCache& c = model_cache();
    std::lock_guard<std::mutex> lk(c.mu);
    if (c.family == this) {
      c.system = nullptr;
      c.family = nullptr;
      c.model.reset();
    }
  }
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
  // Asked on every call of the library: the family is looked up by name only
  // when another system is installed.
  ModelCache& c = model_cache();
  std::lock_guard<std::mutex> lk(c.mu);
  if (c.system == sys) return c.model;
  static const std::string kName = "vormlib";
  std::shared_ptr<sim::Family> f = sys->family(kName);
  VormFamily* v = dynamic_cast<VormFamily*>(f.get());
  if (v == nullptr) return nullptr;
  c.system = sys;
  c.family = v;
  // The model lives as long as the caller holds it, even past the family.
  c.model = v->model_;
  return c.model;
}

namespace {
sim::FamilyRegistrar registrar("vormlib",
                               [](sim::System& s, const nlohmann::json& section) -> std::shared_ptr<sim::Family> {
                                 return std::make_shared<VormFamily>(s, section);
                               });
}  // namespace

}  // namespace simvormlib
