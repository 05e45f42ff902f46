// Family "qs9" of the simulator core: the driver node, its /proc line, the
// clock hook and the scenario section that builds the controller model.
#include "sim/qs9_family.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace simqs9 {
namespace {

using nlohmann::json;

uint32_t u32(const json& v, uint32_t dflt) {
  if (v.is_number_unsigned() || v.is_number_integer()) return v.get<uint32_t>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      unsigned long r = std::stoul(s, &used, 0);
      if (used == s.size()) return uint32_t(r);
    } catch (const std::exception&) {
    }
    throw sim::ScenarioError("qs9: not a number: \"" + s + "\"");
  }
  if (v.is_null()) return dflt;
  throw sim::ScenarioError("qs9: not a number: " + v.dump());
}

uint32_t get(const json& o, const char* key, uint32_t dflt) {
  return o.is_object() && o.contains(key) ? u32(o.at(key), dflt) : dflt;
}

std::string text(const json& o, const char* key, const std::string& dflt) {
  if (!o.is_object() || !o.contains(key)) return dflt;
  if (!o.at(key).is_string()) throw sim::ScenarioError(std::string("qs9: \"") + key + "\" must be a text");
  return o.at(key).get<std::string>();
}

int kind_of(const json& v) {
  if (v.is_string()) {
    static const std::pair<const char*, int> names[] = {
        {"striping", kStriping}, {"mirroring", kMirroring}, {"stripe-mirroring", kStripeMirror},
        {"span", kSpan},         {"parity", kParity},       {"distributed-parity", kDistParity},
        {"jbod", kJbod}};
    for (auto& n : names)
      if (v.get<std::string>() == n.first) return n.second;
  }
  return int(u32(v, 0));
}

DiskSpec disk_spec(const json& o) {
  DiskSpec s;
  s.model = text(o, "model", s.model);
  s.serial = text(o, "serial", s.serial);
  s.firmware = text(o, "firmware", s.firmware);
  s.sectors = get(o, "sectors", s.sectors);
  s.udma = o.contains("udma") ? o.at("udma").get<int>() : s.udma;
  s.mdma = int(get(o, "mdma", uint32_t(s.mdma)));
  s.smart = int(get(o, "smart", uint32_t(s.smart)));
  if (o.contains("identify")) {
    const json& w = o.at("identify");
    if (!w.is_object()) throw sim::ScenarioError("qs9: \"identify\" must map word numbers to values");
    for (auto it = w.begin(); it != w.end(); ++it) {
      uint32_t word = u32(json(it.key()), 256), value = u32(it.value(), 0);
      if (word > 255 || value > 0xFFFF) throw sim::ScenarioError("qs9: identify word out of range: " + it.key());
      s.identify[int(word)] = uint16_t(value);
    }
  }
  return s;
}

int disk_index(const json& o) {
  int a = int(get(o, "adapter", 0)), ch = int(get(o, "channel", 0)), pos = int(get(o, "position", 0));
  if (a > 1 || ch > 3 || pos > 1) throw sim::ScenarioError("qs9: disk place out of range: " + o.dump());
  return a * 8 + ch * 2 + pos;
}

const std::pair<const char*, unsigned long> kSettingNames[] = {
    {"channel_threshold", qs9::kReqChannelThresholdGet}, {"original_channel_count", qs9::kReqOrigChannelCountGet},
    {"maintenance_length", qs9::kReqMaintLengthGet},     {"smart_check", qs9::kReqSmartCheckGet},
    {"write_cache", qs9::kReqWriteCacheGet},             {"hot_spares", qs9::kReqHotSparesGet},
    {"hot_swap", qs9::kReqHotSwapGet},                   {"alarm", qs9::kReqAlarmGet},
    {"auto_rebuild", qs9::kReqAutoRebuildGet},           {"read_threshold", qs9::kReqReadThresholdGet},
    {"write_threshold", qs9::kReqWriteThresholdGet},     {"submit_threshold", qs9::kReqSubmitThresholdGet},
    {"write_mode", qs9::kReqWriteModeGet},               {"maintenance_policy", qs9::kReqMaintPolicyGet},
    {"inconsistency_policy", qs9::kReqInconsPolicyGet},
};

// The driver behind the node: hands each request to the model and tells the
// core which bytes it took and wrote.
class Qs9Device : public sim::Device {
 public:
  explicit Qs9Device(std::shared_ptr<Qs9Model> m) : model_(std::move(m)) {}
  int open(sim::DeviceCall&) override {
    model_->note_open(true);
    return 0;
  }
  void close(sim::DeviceCall&) override { model_->note_open(false); }
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    if (!arg) return -EFAULT;
    size_t req = qs9::request_size(code);
    if (code == qs9::kReqDriverVersion) {
      uint32_t first;
      std::memcpy(&first, arg, 4);
      if (first == qs9::kUnset) req = 4;
    }
    call.request(arg, req);
    IoResult r = model_->ioctl(code, arg);
    if (r.rc == 0) call.reply(arg, r.reply_bytes);
    return r.rc;
  }

 private:
  std::shared_ptr<Qs9Model> model_;
};

struct Action {
  int64_t at_ms = 0;
  std::string what;
  int disk = 0;
  DiskSpec spec;
  // "event": a driver log entry.
  uint32_t code = 0, level = 0;
  std::vector<uint32_t> params;
};

// A driver log entry from the scenario: {"code": "0x80000202", "params": [0, 3, 40], "level": 2}.
void event_of(const json& o, Action& a) {
  a.code = get(o, "code", 0);
  if (a.code == 0) throw sim::ScenarioError("qs9: event without a code: " + o.dump());
  a.level = get(o, "level", 0);
  if (o.contains("params")) {
    if (!o.at("params").is_array() || o.at("params").size() > 6)
      throw sim::ScenarioError("qs9: event params must list at most six words: " + o.dump());
    for (const json& p : o.at("params")) a.params.push_back(u32(p, 0));
  }
}

}  // namespace

struct Qs9Family::Impl {
  std::vector<Action> actions;
  int64_t start_ms = 0;
  bool started = false;
};

Qs9Family::Qs9Family(sim::System& sys, const nlohmann::json& sec)
    : d_(std::make_shared<Impl>()), model_(std::make_shared<Qs9Model>()), sys_(sys) {
  const json empty = json::object();
  const json& s = sec.is_object() ? sec : empty;
  major_ = get(s, "major", 254);
  if (major_ == 0 || major_ > 4095) throw sim::ScenarioError("qs9: major out of range");
  if (s.contains("version")) {
    const json& v = s.at("version");
    model_->set_version(int(get(v, "major", 1)), int(get(v, "minor", 30)), int(get(v, "beta", 0)));
  }
  model_->set_version_text(text(s, "version_text", "1.30.0.12"), text(s, "timestamp", "Jan 10 2006 12:00:00"));
  if (s.contains("ms_per_percent")) model_->set_ms_per_percent(s.at("ms_per_percent").get<double>());
  if (s.contains("settings")) {
    for (auto it = s.at("settings").begin(); it != s.at("settings").end(); ++it) {
      bool known = false;
      for (auto& n : kSettingNames)
        if (it.key() == n.first) {
          model_->set_setting(n.second, u32(it.value(), 0));
          known = true;
        }
      if (!known) throw sim::ScenarioError("qs9: unknown setting \"" + it.key() + "\"");
    }
  }
  const json adapters = s.contains("adapters") ? s.at("adapters") : json::array({json::object()});
  if (!adapters.is_array() || adapters.empty() || adapters.size() > 2)
    throw sim::ScenarioError("qs9: \"adapters\" must list one or two adapters");
  model_->set_adapters(int(adapters.size()));
  for (size_t a = 0; a < adapters.size(); ++a) {
    const json& A = adapters[a];
    Adapter& ad = model_->adapter(int(a));
    ad.device_id = get(A, "device_id", ad.device_id);
    ad.dimm_mb = get(A, "dimm_mb", ad.dimm_mb);
    ad.irq = get(A, "irq", ad.irq);
    ad.slot = get(A, "slot", ad.slot + uint32_t(a));
    ad.scsi_target_base = get(A, "scsi_target_base", 0);
    if (A.contains("battery")) {
      const json& B = A.at("battery");
      ad.battery.module = get(B, "module", 1);
      ad.battery.pack = get(B, "pack", 1);
      ad.battery.status = get(B, "status", ad.battery.status);
      ad.battery.cycles = get(B, "cycles", ad.battery.cycles);
      ad.battery.temperature = get(B, "temperature", ad.battery.temperature);
      ad.battery.voltage = get(B, "voltage", ad.battery.voltage);
    }
    if (A.contains("enclosures"))
      for (const json& E : A.at("enclosures")) {
        Enclosure e;
        e.type = get(E, "type", e.type);
        for (int i = 0; i < 3 && E.contains("fans") && i < int(E.at("fans").size()); ++i) e.fans[i] = u32(E.at("fans")[i], 0);
        for (int i = 0; i < 3 && E.contains("temps") && i < int(E.at("temps").size()); ++i) e.temps[i] = u32(E.at("temps")[i], 0);
        e.v5 = get(E, "v5", e.v5);
        e.v12 = get(E, "v12", e.v12);
        e.status = get(E, "status", e.status);
        ad.enclosures[int(get(E, "channel", 0) & 3)] = e;
      }
    if (A.contains("disks"))
      for (const json& D : A.at("disks")) {
        json place = D;
        place["adapter"] = a;
        int b = disk_index(place);
        model_->set_disk(int(a), (b % 8) / 2, b % 2, disk_spec(D));
        if (get(D, "needs_rebuild", 0)) model_->set_disk_needs_rebuild(b, true);
      }
    if (A.contains("arrays"))
      for (const json& R : A.at("arrays")) {
        std::vector<int> ids;
        for (const json& id : R.at("disks")) ids.push_back(int(u32(id, 0)));
        if (!model_->define_array(int(a), int(get(R, "index", 0)), kind_of(R.contains("mode") ? R.at("mode") : json(0)),
                                  ids, text(R, "name", ""), uint16_t(get(R, "stripe", 64))))
          throw sim::ScenarioError("qs9: array cannot be built: " + R.dump());
      }
    // Failures are applied after the arrays exist, so that they degrade them.
    if (A.contains("disks"))
      for (const json& D : A.at("disks"))
        if (get(D, "failed", 0)) {
          json place = D;
          place["adapter"] = a;
          model_->fail_disk(disk_index(place));
        }
  }
  if (s.contains("events"))
    for (const json& E : s.at("events")) {
      Action ev;
      event_of(E, ev);
      model_->queue_event(ev.code, ev.params, ev.level);
    }
  if (s.contains("actions"))
    for (const json& X : s.at("actions")) {
      std::string what = text(X, "do", "");
      Action act;
      act.at_ms = int64_t(X.at("at_ms").get<double>());
      act.what = what;
      if (what == "event") {
        event_of(X, act);
      } else {
        act.disk = disk_index(X);
        act.spec = disk_spec(X);
        if (what != "fail_disk" && what != "pull_disk" && what != "add_disk")
          throw sim::ScenarioError("qs9: unknown action \"" + act.what + "\"");
      }
      d_->actions.push_back(act);
    }

  auto dev = std::make_shared<Qs9Device>(model_);
  std::string node = text(s, "node", "present");
  sim::NodeState state = node == "present"        ? sim::NodeState::Present
                         : node == "missing"      ? sim::NodeState::Missing
                         : node == "wrong_major"  ? sim::NodeState::WrongMajor
                         : node == "regular_file" ? sim::NodeState::RegularFile
                                                  : throw sim::ScenarioError("qs9: unknown node state \"" + node + "\"");
  sys_.add_device(node_path(), major_, 0, dev, state);
  sys_.bind_device(major_, 1, dev);
  if (get(s, "proc_line", 1)) restore_proc_line();
  if (!sys_.exists("/proc/scsi/scsi")) sys_.write_file("/proc/scsi/scsi", "Attached devices:\n");

  std::weak_ptr<Qs9Model> wm = model_;
  std::weak_ptr<Impl> wi = d_;
  sys_.clock().on_tick([wm, wi](int64_t now, int64_t delta) {
    auto m = wm.lock();
    auto impl = wi.lock();
    if (!m || !impl) return;
    if (!impl->started) {
      impl->started = true;
      impl->start_ms = now - delta;
    }
    m->tick(now, delta);
    for (auto it = impl->actions.begin(); it != impl->actions.end();) {
      if (now - impl->start_ms < it->at_ms) {
        ++it;
        continue;
      }
      if (it->what == "fail_disk") m->fail_disk(it->disk);
      else if (it->what == "pull_disk") m->pull_disk(it->disk);
      else if (it->what == "event") m->queue_event(it->code, it->params, it->level);
      else m->add_disk(it->disk, it->spec);
      it = impl->actions.erase(it);
    }
  });
}

Qs9Family::~Qs9Family() = default;

void Qs9Family::remove_proc_line() { sys_.remove_proc_device(major_, "zvk_st"); }
void Qs9Family::restore_proc_line() { sys_.add_proc_device(major_, "zvk_st"); }

namespace {
sim::FamilyRegistrar reg("qs9", [](sim::System& s, const nlohmann::json& sec) -> std::shared_ptr<sim::Family> {
  return std::make_shared<Qs9Family>(s, sec);
});
}  // namespace

}  // namespace simqs9
