// Family "qt7" of the simulator core: the driver node and its /proc line, the
// scenario section, the clock hook and SIGIO for new driver log entries.
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "hwio/hwio.h"
#include "sim/qt7.h"

namespace simqt7 {
namespace {

using nlohmann::json;
using sim::Section;

// Keys read by disk_spec, shared by the "disks" entries of a controller and the "add_disk" action.
// Each user appends its own place keys, since a listed disk takes its controller from the
// enclosing entry while an action has to name it.
const std::vector<std::string> kDiskKeys = {"model", "serial", "firmware", "sectors",
                                            "udma",  "mdma",   "smart",    "identify"};
const std::vector<std::string> kEventKeys = {"code", "params", "level"};
// "at_ms" is left out because fault_of takes the arming time as an argument; the "faults" list
// adds that key itself further down.
const std::vector<std::string> kFaultKeys = {"controller", "kind",       "delay_ms", "errno",
                                             "after",      "persistent", "until_ms"};

// at_ms: when the fault is armed (0 for one armed at the load).
ControllerFault fault_of(const Section& f, int controllers, int64_t at_ms) {
  // Fields not set below keep the ControllerFault defaults, so a plan without "errno" fails with
  // EIO and one without "until_ms" has no end.
  ControllerFault c;
  if (!f.has("controller")) f.fail("", "missing 'controller'");
  c.controller = int(f.number("controller", 0, 1));
  // The range above admits 0 and 1 whatever the scenario has; this check narrows it to the
  // controllers configured, so 1 is refused when only one is listed.
  if (c.controller >= controllers) f.fail("controller", "no such controller");
  // choice yields the index into the list, so 0 is "fail", which is also the default.
  c.kind = f.choice("kind", {"fail", "slow"}, 0) == 0 ? ControllerFault::Kind::Fail : ControllerFault::Kind::Slow;
  c.delay_ms = unsigned(f.number("delay_ms", 0, 1u << 30));
  if (c.kind == ControllerFault::Kind::Slow) {
    if (c.delay_ms == 0) f.fail("delay_ms", "a slow request waits at least 1 ms");
    if (f.has("errno")) f.fail("errno", "a slow request does not fail");
  }
  if (f.has("until_ms")) {
    c.until_ms = f.integer("until_ms", 0, 0, INT64_MAX / 4);
    // Both times count from the load, not from each other. The end must be strictly later: with
    // at_ms 3000, an until_ms of 3000 is refused and 3001 is accepted, since an equal time would
    // leave the fault no request to hit.
    if (*c.until_ms <= at_ms) f.fail("until_ms", "must be later than at_ms (" + std::to_string(at_ms) + ")");
  }
  if (f.has("errno")) {
    const nlohmann::json* e = f.get("errno");
    try {
      // Takes a name such as "EIO" or a number up to 4095. A std::exception from either way of
      // reading ends in the one message below.
      c.err = e->is_string() ? sim::errno_from_name(e->get<std::string>()) : int(f.number("errno", EIO, 4095));
    } catch (const std::exception&) {
      f.fail("errno", "not an errno name or number");
    }
    // Qt7Device::ioctl returns -err for a failing request, so 0 would report success although the
    // model never handled the request.
    if (c.err == 0) f.fail("errno", "a failing request needs an errno other than 0");
  }
  c.after = unsigned(f.number("after", 0));
  c.persistent = f.flag("persistent", false);
  return c;
}

// A missing mode means striping. A string that matches none of the names falls through to the
// numeric reading, where only the five driver codes pass: 4 gives distributed parity, while 3 is
// within the range but refused.
int raid_of(const Section& s) {
  const json* v = s.get("mode");
  if (!v) return kStriping;
  if (v->is_string()) {
    static const std::pair<const char*, int> names[] = {{"striping", kStriping},
                                                        {"mirroring", kMirroring},
                                                        {"parity", kParity},
                                                        {"distributed-parity", kDistParity},
                                                        {"spanning", kSpanning}};
    for (auto& n : names)
      if (v->get<std::string>() == n.first) return n.second;
  }
  uint64_t code = s.number("mode", 0, 8);
  if (code != 0 && code != 1 && code != 2 && code != 4 && code != 8) s.fail("mode", "not a driver RAID code");
  return int(code);
}

// Each key left out keeps the default of DiskSpec, so an empty entry still describes a complete
// disk.
DiskSpec disk_spec(const Section& o) {
  DiskSpec s;
  s.model = o.text("model", s.model);
  s.serial = o.text("serial", s.serial);
  s.firmware = o.text("firmware", s.firmware);
  // 40, 20 and 8 characters are the sizes of the model, serial and firmware fields in ATA IDENTIFY
  // data.
  if (s.model.size() > 40) o.fail("model", "longer than 40 characters");
  if (s.serial.size() > 20) o.fail("serial", "longer than 20 characters");
  if (s.firmware.size() > 8) o.fail("firmware", "longer than 8 characters");
  // The limit is the largest 48-bit number, the width of a sector count in 48-bit ATA addressing.
  s.sectors = o.number("sectors", s.sectors, 0xFFFFFFFFFFFFull);
  s.udma = int(o.integer("udma", s.udma, -1, 6));
  s.mdma = int(o.integer("mdma", s.mdma, -1, 2));
  s.smart = int(o.number("smart", uint64_t(s.smart), 255));
  if (o.has("identify")) {
    Section w = o.object("identify");
    // JSON object keys are strings, so the word number is wrapped as a JSON value and parsed like
    // other numbers, with 255 as the last of the 256 IDENTIFY words. {"1": 16383} stores 16383
    // under word 1.
    for (auto it = o.get("identify")->begin(); it != o.get("identify")->end(); ++it) {
      uint64_t word = Section::number_at(json(it.key()), w.key_path(it.key()), 255);
      s.identify[int(word)] = uint16_t(w.number(it.key(), 0, 0xFFFF));
    }
  }
  return s;
}

struct Event {
  uint32_t code = 0, level = 0;
  std::vector<uint32_t> params;
};

Event event_of(const Section& o) {
  Event e;
  e.code = uint32_t(o.number("code", 0));
  // A missing code reads as the default 0 and is refused here too.
  if (e.code == 0) o.fail("code", "an event needs a code other than 0");
  e.level = uint32_t(o.number("level", 0));
  // At most six parameters, each limited to 32 bits so that the cast loses nothing.
  for (uint64_t p : o.numbers("params", UINT32_MAX, 6)) e.params.push_back(uint32_t(p));
  return e;
}

// Maps scenario keys to the request that reads the setting, which is how set_setting identifies
// it. The constructor uses this table both for the allowed keys and for loading, so a new setting
// needs just one row here.
const std::pair<const char*, unsigned long> kSettingNames[] = {
    {"write_cache", qt7drv::kReqWriteCacheGet},
    {"hot_spares", qt7drv::kReqHotSparesGet},
    {"hot_swap", qt7drv::kReqHotSwapGet},
    {"alarm", qt7drv::kReqAlarmGet},
    {"smart_check", qt7drv::kReqSmartCheckGet},
    {"write_mode", qt7drv::kReqWriteModeGet},
    {"read_threshold", qt7drv::kReqReadThresholdGet},
    {"write_threshold", qt7drv::kReqWriteThresholdGet},
    {"submit_threshold", qt7drv::kReqSubmitThresholdGet},
    {"channel_threshold", qt7drv::kReqChannelThresholdGet},
    {"original_channel_count", qt7drv::kReqOrigChannelCountGet},
    {"maintenance_length", qt7drv::kReqMaintLengthGet},
};

// A 64-bit kernel exchanges the wide frames; the machine is the one the seam reports.
bool kernel_is_wide() {
  struct utsname u;
  // A failing uname or any machine name other than x86_64 selects the 32-bit layout.
  return hwio::uname(&u) == 0 && strcasecmp(u.machine, "x86_64") == 0;
}

// The driver behind the node: each request goes to the model; the core is
// told which bytes were taken and written, and new log entries raise SIGIO.
class Qt7Device : public sim::Device {
 public:
  Qt7Device(std::shared_ptr<Qt7Model> m, int64_t origin_ms) : model_(std::move(m)), origin_ms_(origin_ms) {}
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    if (!arg) return -EFAULT;
    // Asked again for every request, so a change in the reported machine takes effect with the
    // next one. The model and the byte counts below must use the same answer.
    bool wide = kernel_is_wide();
    model_->set_wide(wide);
    size_t req = qt7drv::frame_size(code);
    // The size of a version request depends on its content: when the first word is kUnset, just
    // those 4 bytes count as the request, otherwise the whole frame does.
    if (code == qt7drv::kReqVersion) {
      uint32_t first;
      std::memcpy(&first, arg, 4);
      if (first == qt7drv::kUnset) req = 4;
    } else if (wide && code == qt7drv::kReqController) {
      req = sizeof(qt7drv::ControllerFrame64);
    } else if (wide && code == qt7drv::kReqErrorLogPage) {
      req = sizeof(qt7drv::ErrorLogFrame64);
    }
    // Reported before the fault check, so that a request which then fails is still recorded with
    // its bytes.
    call.request(arg, req);
    // A controller that stopped answering: the driver gives up on the
    // request after its time-out; a slow one answers after the wait, from
    // its state then. The wait holds no lock of the model.
    sim::Clock& clock = call.sys.clock();
    // Must run once per request, because it counts the request against each plan's "after". The
    // scenario time is taken before the wait: with the load at 5000 and the clock at 34000 it is
    // 29000, so an until_ms of 30000 still lets the fault hit, even if a delay of 10000 ends after
    // it.
    if (std::optional<ControllerFault> f = model_->take_controller_fault(code, arg, clock.steady_ms() - origin_ms_)) {
      if (f->delay_ms) clock.sleep_ms(f->delay_ms);
      if (f->kind == ControllerFault::Kind::Fail) return -f->err;
    }
    IoResult r = model_->ioctl(code, arg);
    // A failed request reports no reply bytes.
    if (r.rc == 0) call.reply(arg, r.reply_bytes);
    // Checked whatever the result was. take_signal clears the flag, so entries already signalled
    // here are not signalled again by the clock hook or flush_signal.
    if (model_->take_signal()) call.sys.raise_sigio(this);
    return r.rc;
  }

 private:
  std::shared_ptr<Qt7Model> model_;
  int64_t origin_ms_;  // steady time of the scenario's load
};

}  // namespace

// Builds the model's whole state first, in the order arrays need: controllers, disks, arrays, then
// disk failures. Faults and actions follow, and the node and clock hook come last, so requests and
// ticks start on a finished model.
Qt7Family::Qt7Family(sim::System& sys, const nlohmann::json& sec) : model_(std::make_shared<Qt7Model>()), sys_(sys) {
  const Section s(sec, "families.qt7");
  const int64_t origin_ms = sys.clock().steady_ms();  // what the faults' "until_ms" counts from
  s.keys({"major", "node", "proc_line", "version", "version_text", "date_text", "ms_per_percent", "hardware_type",
          "dimm_mb", "settings", "controllers", "battery", "enclosures", "error_log", "events", "faults",
          "actions"});
  major_ = unsigned(s.number("major", 253, 4095));
  if (major_ == 0) s.fail("major", "out of range (1 to 4095)");
  if (s.has("version")) {
    Section v = s.object("version");
    v.keys({"major", "minor", "build"});
    // The limits match the packed version word, with major in the low 16 bits, minor in the next 8
    // and build in the top 8: 1.20.3 is 0x03140001.
    model_->set_version(unsigned(v.number("major", 1, 0xFFFF)), unsigned(v.number("minor", 20, 0xFF)),
                        unsigned(v.number("build", 3, 0xFF)));
  }
  std::string vt = s.text("version_text", "1.20.3"), dt = s.text("date_text", "Mar 02 2006");
  if (vt.size() > 51) s.fail("version_text", "longer than 51 characters");
  if (dt.size() > 51) s.fail("date_text", "longer than 51 characters");
  model_->set_version_texts(vt, dt);
  if (s.has("ms_per_percent")) {
    double ms = s.real("ms_per_percent", 600);
    if (ms < 0) s.fail("ms_per_percent", "must not be negative");
    model_->set_ms_per_percent(ms);
  }
  model_->set_hardware_type(uint8_t(s.number("hardware_type", 2, 255)));
  model_->set_dimm_mb(uint32_t(s.number("dimm_mb", 64)));
  if (s.has("settings")) {
    Section set = s.object("settings");
    std::vector<std::string> names;
    for (auto& n : kSettingNames) names.push_back(n.first);
    set.keys(names);
    for (auto& n : kSettingNames)
      if (set.has(n.first)) model_->set_setting(n.second, uint32_t(set.number(n.first, 0)));
  }
  static const json kOne = {{"controllers", json::array({json::object()})}};
  // Without the key the scenario behaves as if it listed one controller with no keys, which gets
  // default hardware and no disks. A list that is present but empty is refused below.
  std::vector<Section> ctrls = (s.has("controllers") ? s : Section(kOne, s.path())).objects("controllers");
  if (ctrls.empty() || ctrls.size() > 2) s.fail("controllers", "must list one or two controllers");
  // Set before faults and actions are read, because fault_of and place check their controller
  // against this count.
  model_->set_controllers(int(ctrls.size()));
  std::vector<std::string> disk_keys = kDiskKeys;
  for (const char* k : {"channel", "position", "needs_rebuild", "failed"}) disk_keys.push_back(k);
  std::vector<int> failed;
  for (size_t c = 0; c < ctrls.size(); ++c) {
    const Section& C = ctrls[c];
    C.keys({"irq", "bus_master", "slot", "bios", "disks", "arrays"});
    // A reference into the model, so the assignments below change its state directly; each key
    // left out keeps the value already there.
    Controller& k = model_->controller(int(c));
    k.irq = uint32_t(C.number("irq", k.irq, 255));
    k.bus_master = uint32_t(C.number("bus_master", k.bus_master));
    // The default slot differs for each controller: 3 for the first and 4 for the second.
    k.slot = uint32_t(C.number("slot", k.slot + uint32_t(c)));
    k.bios = uint32_t(C.number("bios", k.bios));
    // One set for each controller, so a repeated place is caught within a controller while both
    // may use the same channel and position.
    sim::Places places;
    for (const Section& D : C.objects("disks")) {
      D.keys(disk_keys);
      // Disk ids run over both controllers: controller 1, channel 2, position 1 is 8 + 4 + 1 = 13.
      // The message below turns it back with 13 % 8 / 2 = 2 and 13 % 2 = 1.
      int id = int(c) * 8 + int(D.number("channel", 0, 3)) * 2 + int(D.number("position", 0, 1));
      places.claim(D, "position", "channel " + std::to_string(id % 8 / 2) + " position " + std::to_string(id % 2));
      model_->set_disk(id, disk_spec(D));
      if (D.flag("needs_rebuild", false)) model_->set_needs_rebuild(id, true);
      if (D.flag("failed", false)) failed.push_back(id);
    }
    for (const Section& R : C.objects("arrays")) {
      R.keys({"index", "name", "mode", "disks", "block"});
      if (!R.has("disks")) R.fail("", "missing 'disks'");
      std::vector<int> ids;
      // The scenario numbers disks within their controller, the model over both: disk 2 of the
      // second controller becomes 10.
      for (uint64_t id : R.numbers("disks", 7, 8)) ids.push_back(int(c) * 8 + int(id));
      std::string name = R.text("name", "");
      if (name.size() > 63) R.fail("name", "longer than 63 characters");
      // Unlike the disks, the index is not shifted by controller. The second controller's arrays
      // must give 4 to 7, as the default 0 is a place of the first.
      if (!model_->define_array(int(R.number("index", 0, 7)), raid_of(R), ids, name,
                                uint16_t(R.number("block", 64, 0xFFFF))))
        R.fail("", "array cannot be built (slot taken or another controller's, or disks missing or busy)");
    }
  }
  // Failures after the arrays exist, so that they degrade them.
  for (int id : failed) model_->fail_disk(id);
  if (s.has("battery")) {
    Section B = s.object("battery");
    B.keys({"module", "pack", "charge_status", "cycles", "temperature", "voltage"});
    Battery& b = model_->battery();
    b.module = uint32_t(B.number("module", b.module));
    b.pack = uint32_t(B.number("pack", b.pack));
    b.charge_status = uint32_t(B.number("charge_status", b.charge_status));
    b.cycles = uint32_t(B.number("cycles", b.cycles));
    b.temperature = uint32_t(B.number("temperature", b.temperature));
    b.voltage = uint32_t(B.number("voltage", b.voltage));
  }
  for (const Section& E : s.objects("enclosures")) {
    E.keys({"number", "type", "valid", "readings"});
    Enclosure e;
    e.type = uint8_t(E.number("type", e.type, 255));
    e.valid = uint8_t(E.number("valid", e.valid, 255));
    std::vector<uint64_t> r = E.numbers("readings", 0xFFFF, 9);
    // A short list replaces just the leading readings and the rest keep their defaults. The limit
    // of nine above keeps the index inside the array.
    for (size_t i = 0; i < r.size(); ++i) e.readings[i] = uint16_t(r[i]);
    model_->set_enclosure(int(E.number("number", 0, 7)), e);
  }
  for (const Section& L : s.objects("error_log")) {
    L.keys({"w0", "w1", "h", "b0", "b1"});
    qt7drv::ErrorLogEntry e{uint32_t(L.number("w0", 0)), uint32_t(L.number("w1", 0)),
                            uint16_t(L.number("h", 0, 0xFFFF)), uint8_t(L.number("b0", 0, 255)),
                            uint8_t(L.number("b1", 0, 255))};
    model_->add_log_entry(e);
  }
  for (const Section& E : s.objects("events")) {
    E.keys(kEventKeys);
    Event ev = event_of(E);
    model_->queue_event(ev.code, ev.params, ev.level);
  }
  model_->take_signal();  // nobody listens before the first open

  std::vector<std::string> listed_fault_keys = kFaultKeys;
  listed_fault_keys.push_back("at_ms");
  for (const Section& F : s.objects("faults")) {
    F.keys(listed_fault_keys);
    ControllerFault f = fault_of(F, model_->controllers(), F.integer("at_ms", 0, 0, INT64_MAX / 4));
    if (F.has("at_ms")) {
      // The scheduled call holds no ownership; if the model is gone by then, it does nothing.
      std::weak_ptr<Qt7Model> fm = model_;
      sys_.schedule(F.integer("at_ms", 0, 0, INT64_MAX / 4), [fm, f] {
        if (auto m = fm.lock()) m->add_controller_fault(f);
      });
    } else {
      model_->add_controller_fault(f);
    }
  }

  std::weak_ptr<Qt7Model> wm = model_;
  // Turns an action's controller, channel and position into a disk id by the same formula as the
  // disk list. It does not ask whether a disk is there.
  auto place = [this](const Section& X) {
    int c = int(X.number("controller", 0, 1));
    if (c >= model_->controllers()) X.fail("controller", "no such controller");
    return c * 8 + int(X.number("channel", 0, 3)) * 2 + int(X.number("position", 0, 1));
  };
  std::vector<std::string> add_keys = kDiskKeys;
  for (const char* k : {"controller", "channel", "position"}) add_keys.push_back(k);
  auto signal = [this] { flush_signal(); };
  // Each entry pairs an action's allowed keys with a function that reads its values and returns
  // the step to run later. The returned step works on the values already read, not on the JSON.
  sim::load_actions(sys_, s, "actions",
                    {{"fail_disk",
                      {{"controller", "channel", "position"},
                       [wm, place, signal](const Section& X) {
                         int d = place(X);
                         return std::function<void()>([wm, d, signal] {
                           // The comma puts both calls under the if and in this order: the model
                           // changes first, then any new log entries raise SIGIO.
                           if (auto m = wm.lock()) m->fail_disk(d), signal();
                         });
                       }}},
                     {"pull_disk",
                      {{"controller", "channel", "position"},
                       [wm, place, signal](const Section& X) {
                         int d = place(X);
                         return std::function<void()>([wm, d, signal] {
                           if (auto m = wm.lock()) m->pull_disk(d), signal();
                         });
                       }}},
                     {"add_disk",
                      {add_keys,
                       [wm, place, signal](const Section& X) {
                         int d = place(X);
                         DiskSpec spec = disk_spec(X);
                         return std::function<void()>([wm, d, spec, signal] {
                           if (auto m = wm.lock()) m->add_disk(d, spec), signal();
                         });
                       }}},
                     {"fault",
                      {kFaultKeys,
                       [wm, this](const Section& X) {
                         // until_ms counts from the load here too, not from when the action runs:
                         // at_ms 60000 with until_ms 30000 is refused.
                         ControllerFault f =
                             fault_of(X, model_->controllers(), X.integer("at_ms", 0, 0, INT64_MAX / 4));
                         return std::function<void()>([wm, f] {
                           if (auto m = wm.lock()) m->add_controller_fault(f);
                         });
                       }}},
                     {"event", {kEventKeys, [wm, signal](const Section& X) {
                                  Event ev = event_of(X);
                                  return std::function<void()>([wm, ev, signal] {
                                    if (auto m = wm.lock()) m->queue_event(ev.code, ev.params, ev.level), signal();
                                  });
                                }}}});

  dev_ = std::make_shared<Qt7Device>(model_, origin_ms);
  sys_.add_device(node_path(), major_, 0, dev_, s.node_state("node", sim::NodeState::Present));
  // Independent of the node's state, so a scenario can have the node without its /proc line or the
  // line without the node.
  if (s.flag("proc_line", true)) restore_proc_line();

  std::weak_ptr<Qt7Model> tm = model_;
  std::weak_ptr<sim::Device> td = dev_;
  sim::System* sp = &sys_;
  // The hook holds weak pointers so that it does not keep the model or device alive. Progress made
  // by tick can add log entries, and one SIGIO covers all those of a tick.
  sys_.clock().on_tick([tm, td, sp](int64_t, int64_t delta) {
    auto m = tm.lock();
    if (!m) return;
    m->tick(delta);
    if (m->take_signal())
      if (auto d = td.lock()) sp->raise_sigio(d.get());
  });
}

Qt7Family::~Qt7Family() = default;

void Qt7Family::remove_proc_line() { sys_.remove_proc_device(major_, "hw3xx"); }
// Uses the same major and name as remove_proc_line, so the two undo each other.
void Qt7Family::restore_proc_line() { sys_.add_proc_device(major_, "hw3xx"); }

void Qt7Family::raise_event(uint32_t code, std::vector<uint32_t> params, uint32_t level) {
  model_->queue_event(code, std::move(params), level);
  flush_signal();
}

// Does nothing when there are no new entries or when a request or tick has already taken the flag.
void Qt7Family::flush_signal() {
  if (model_->take_signal()) sys_.raise_sigio(dev_.get());
}

namespace {
// A static object, so the family is registered under "qt7" during static initialization, before a
// scenario can ask for it.
sim::FamilyRegistrar reg("qt7", [](sim::System& s, const nlohmann::json& sec) -> std::shared_ptr<sim::Family> {
  return std::make_shared<Qt7Family>(s, sec);
});
}  // namespace

}  // namespace simqt7
