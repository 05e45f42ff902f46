// Family "qs9" of the simulator core: the driver node, its /proc line, its
// SCSI host, the clock hook and the scenario section that builds the
// controller model (read with the core's section reader).
#include "sim/qs9_family.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace simqs9 {
namespace {

using nlohmann::json;
using sim::Section;

// Keys that describe the drive itself, shared by the adapters' disk lists and the "add_disk"
// action. Each of these adds its own keys for the place.
const std::vector<std::string> kDiskKeys = {"model", "serial", "firmware", "sectors",
                                            "udma",  "mdma",   "smart",    "identify"};

// Turns an array mode into the driver's kind number; a missing key means striping.
int kind_of(const Section& s, const char* key) {
  const json* v = s.get(key);
  if (!v) return kStriping;
  if (v->is_string()) {
    static const std::pair<const char*, int> names[] = {
        {"striping", kStriping}, {"mirroring", kMirroring}, {"stripe-mirroring", kStripeMirror},
        {"span", kSpan},         {"parity", kParity},       {"distributed-parity", kDistParity},
        {"jbod", kJbod}};
    for (auto& n : names)
      if (v->get<std::string>() == n.first) return n.second;
  }
  // Reached by a plain number and by text that matches no name, so "0x4" gives 4, distributed
  // parity. The upper limit leaves room for 257, stripe-mirroring.
  return int(s.number(key, 0, 0xFFFF));
}

// Each key falls back to the value DiskSpec starts with, so a scenario names only what differs
// from the default drive.
DiskSpec disk_spec(const Section& o) {
  DiskSpec s;
  s.model = o.text("model", s.model);
  s.serial = o.text("serial", s.serial);
  s.firmware = o.text("firmware", s.firmware);
  s.sectors = uint32_t(o.number("sectors", s.sectors));
  // Read as a signed integer because -1 stands for a drive without Ultra DMA.
  s.udma = int(o.integer("udma", s.udma, -1, 7));
  s.mdma = int(o.number("mdma", uint64_t(s.mdma), 7));
  s.smart = int(o.number("smart", uint64_t(s.smart), 255));
  if (o.has("identify")) {
    Section w = o.object("identify");
    for (auto it = o.get("identify")->begin(); it != o.get("identify")->end(); ++it) {
      // The word index is a JSON key and therefore text. Wrapping it as a JSON value lets the
      // number reader parse it, with 255 as the last word. {"83": "0x4400"} stores 0x4400 under
      // 83.
      uint64_t word = Section::number_at(json(it.key()), w.key_path(it.key()), 255);
      s.identify[int(word)] = uint16_t(w.number(it.key(), 0, 0xFFFF));
    }
  }
  return s;
}

// Disk index = adapter * 8 + channel * 2 + position.
int disk_index(const Section& o, int adapter) {
  // The limits keep the index inside the adapter's eight places: adapter 1, channel 2, position 1
  // gives 8 + 4 + 1 = 13.
  int ch = int(o.number("channel", 0, 3)), pos = int(o.number("position", 0, 1));
  return adapter * 8 + ch * 2 + pos;
}

// Pairs each scenario key with the driver's get request, the number under which the model files
// the setting. The constructor also takes its list of allowed keys from here, so a new row is
// enough to accept a new setting.
const std::pair<const char*, unsigned long> kSettingNames[] = {
    {"channel_threshold", qs9::kReqChannelThresholdGet},
    {"original_channel_count", qs9::kReqOrigChannelCountGet},
    {"maintenance_length", qs9::kReqMaintLengthGet},
    {"smart_check", qs9::kReqSmartCheckGet},
    {"write_cache", qs9::kReqWriteCacheGet},
    {"hot_spares", qs9::kReqHotSparesGet},
    {"hot_swap", qs9::kReqHotSwapGet},
    {"alarm", qs9::kReqAlarmGet},
    {"auto_rebuild", qs9::kReqAutoRebuildGet},
    {"read_threshold", qs9::kReqReadThresholdGet},
    {"write_threshold", qs9::kReqWriteThresholdGet},
    {"submit_threshold", qs9::kReqSubmitThresholdGet},
    {"write_mode", qs9::kReqWriteModeGet},
    {"maintenance_policy", qs9::kReqMaintPolicyGet},
    {"inconsistency_policy", qs9::kReqInconsPolicyGet},
};

// The driver behind the node: hands each request to the model and tells the
// core which bytes it took and wrote.
class Qs9Device : public sim::Device {
 public:
  // Holds the model by shared pointer, so the model lives at least as long as the device does.
  Qs9Device(std::shared_ptr<Qs9Model> m, int64_t origin_ms) : model_(std::move(m)), origin_ms_(origin_ms) {}
  int open(sim::DeviceCall&) override {
    model_->note_open(true);
    return 0;
  }
  void close(sim::DeviceCall&) override { model_->note_open(false); }
  // Logs the request, asks the model for a fault, waits if one says so, then fails the request or
  // has it served. It calls take_fault and serve separately instead of Qs9Model::ioctl, because
  // the wait must fall between them.
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    // Comes first because the version check and the fault lookup are handed this pointer.
    if (!arg) return -EFAULT;
    size_t req = qs9::request_size(code);
    // A version request whose first word is kUnset counts as 4 bytes of input; otherwise the full
    // request size is logged.
    if (code == qs9::kReqDriverVersion) {
      uint32_t first;
      std::memcpy(&first, arg, 4);
      if (first == qs9::kUnset) req = 4;
    }
    // Logged before the fault is looked up, so a request that then fails is still recorded with
    // its input.
    call.request(arg, req);
    sim::Clock& clock = call.sys.clock();
    // Call this once per request, as it counts the request against its adapter and the fault's
    // "after". The time is taken before the wait: with a load at 5000 and a clock at 64000 the
    // request is made at 59000, and an "until_ms" of 60000 still lets the fault hit it, however
    // long it waits.
    std::optional<Qs9Model::AdapterFault> f = model_->take_fault(code, arg, clock.steady_ms() - origin_ms_);
    // Waits outside the model's lock: the other adapter's requests go on.
    // A slow adapter's request is served after its wait, from the state then.
    if (f && f->delay_ms) clock.sleep_ms(f->delay_ms);
    // err is a positive errno, so the default 5 is returned as -5. The model never serves the
    // request and its state stays as it was.
    if (f && f->kind == Qs9Model::AdapterFault::Kind::Fail) return -f->err;
    IoResult r = model_->serve(code, arg);
    // Reply bytes are reported only on success; a refused request logs its input alone.
    if (r.rc == 0) call.reply(arg, r.reply_bytes);
    return r.rc;
  }

 private:
  std::shared_ptr<Qs9Model> model_;
  int64_t origin_ms_;  // steady time of the scenario's load
};

struct Event {
  uint32_t code = 0, level = 0;
  std::vector<uint32_t> params;
};

const std::vector<std::string> kEventKeys = {"code", "params", "level"};

// A driver log entry from the scenario: {"code": "0x80000202", "params": [0, 3, 40], "level": 2}.
Event event_of(const Section& o) {
  Event e;
  e.code = uint32_t(o.number("code", 0));
  // 0 is also the fallback for a missing key, so this refuses an event without a code too.
  if (e.code == 0) o.fail("code", "an event needs a code other than 0");
  e.level = uint32_t(o.number("level", 0));
  for (uint64_t p : o.numbers("params", UINT32_MAX, 6)) e.params.push_back(uint32_t(p));
  return e;
}

// Shared by the "faults" list and the "fault" action, so both accept the same fields.
const std::vector<std::string> kFaultKeys = {"adapter", "kind", "errno", "after", "persistent", "delay_ms", "until_ms"};

// An adapter that stops answering: {"adapter": 1, "errno": "EIO", "after": 3, "persistent": true}; with
// "delay_ms" each failing request first waits that long, as the driver fails
// a dead adapter's request only after its time-out. "kind": "slow" (with
// "delay_ms") is an adapter that answers, each request after that wait.
// "until_ms" ends the fault at that scenario time; at_ms is the time of the
// action that adds it (0 for a listed fault).
Qs9Model::AdapterFault fault_of(const Section& o, int adapters, int64_t at_ms) {
  using Kind = Qs9Model::AdapterFault::Kind;
  Qs9Model::AdapterFault f;
  // The range admits two adapters and the next check narrows it to those configured: with one
  // adapter, 1 is refused. The model's adapter count must therefore be set before faults are read.
  f.adapter = int(o.number("adapter", 0, 1));
  if (f.adapter >= adapters) o.fail("adapter", "no such adapter");
  f.kind = o.choice("kind", {"fail", "slow"}, 0) == 0 ? Kind::Fail : Kind::Slow;
  // Refused rather than ignored, since a slow request is answered and would never return the
  // errno.
  if (f.kind == Kind::Slow && o.has("errno")) o.fail("errno", "a slow request does not fail");
  f.err = sim::errno_from_name(o.text("errno", "EIO"));
  f.after = unsigned(o.number("after", 0, 1u << 30));
  f.persistent = o.flag("persistent", false);
  f.delay_ms = unsigned(o.number("delay_ms", 0, 1u << 30));
  if (f.kind == Kind::Slow && f.delay_ms == 0) o.fail("delay_ms", "a slow request waits at least 1 ms");
  if (o.has("until_ms")) {
    f.until_ms = o.integer("until_ms", 0, 0, INT64_MAX / 4);
    // The end must lie after the start: an action at 60000 needs at least 60001, and a listed
    // fault, which starts at 0, needs at least 1.
    if (*f.until_ms <= at_ms) o.fail("until_ms", "must be later than at_ms (" + std::to_string(at_ms) + ")");
  }
  return f;
}

}  // namespace

// Builds the model in order of dependence: adapter count, disks, arrays on those disks, disk
// failures, then faults and events. The node, the SCSI host and the clock hook are registered
// last, when the model is complete.
Qs9Family::Qs9Family(sim::System& sys, const nlohmann::json& sec) : model_(std::make_shared<Qs9Model>()), sys_(sys) {
  const Section s(sec, "families.qs9");
  const int64_t origin_ms = sys.clock().steady_ms();  // what the faults' "until_ms" counts from
  s.keys({"major", "node", "proc_line", "version", "version_text", "timestamp", "ms_per_percent", "settings",
          "adapters", "events", "actions", "faults"});
  major_ = unsigned(s.number("major", 254, 4095));
  // The reader takes only an upper limit here, so 0 needs its own check.
  if (major_ == 0) s.fail("major", "out of range (1 to 4095)");
  if (s.has("version")) {
    Section v = s.object("version");
    v.keys({"major", "minor", "beta"});
    model_->set_version(int(v.number("major", 1, 0xFFFF)), int(v.number("minor", 30, 0xFF)),
                        int(v.number("beta", 0, 0xFF)));
  }
  // The text is kept apart from the numeric version word: changing "version" leaves "version_text"
  // at its own default.
  model_->set_version_text(s.text("version_text", "1.30.0.12"), s.text("timestamp", "Jan 10 2006 12:00:00"));
  if (s.has("ms_per_percent")) {
    double ms = s.real("ms_per_percent", 600);
    // 0 is accepted; only a negative duration is refused.
    if (ms < 0) s.fail("ms_per_percent", "must not be negative");
    model_->set_ms_per_percent(ms);
  }
  if (s.has("settings")) {
    Section set = s.object("settings");
    std::vector<std::string> names;
    for (auto& n : kSettingNames) names.push_back(n.first);
    set.keys(names);
    // Settings the scenario leaves out are not touched and keep the model's own values.
    for (auto& n : kSettingNames)
      if (set.has(n.first)) model_->set_setting(n.second, uint32_t(set.number(n.first, 0)));
  }
  // Stands in when "adapters" is missing and gives one adapter with defaults throughout. An empty
  // list is different and is refused below. Being static, it outlives the sections read from it.
  static const json kOneAdapter = {{"adapters", json::array({json::object()})}};
  std::vector<Section> adapters = (s.has("adapters") ? s : Section(kOneAdapter, s.path())).objects("adapters");
  if (adapters.empty() || adapters.size() > 2) s.fail("adapters", "must list one or two adapters");
  model_->set_adapters(int(adapters.size()));
  // Grows to cover the highest target an array can have. Array numbers run to 7 across both
  // adapters, so a base of 20 needs 28 targets.
  unsigned targets = 16;
  for (size_t a = 0; a < adapters.size(); ++a) {
    const Section& A = adapters[a];
    A.keys({"device_id", "dimm_mb", "irq", "slot", "scsi_target_base", "battery", "enclosures", "disks", "arrays"});
    // A reference into the model, so the assignments below change the adapter in place. Most
    // fields pass their present value as the fallback and so keep it when the key is missing.
    Adapter& ad = model_->adapter(int(a));
    ad.device_id = uint32_t(A.number("device_id", ad.device_id, 0xFFFF));
    ad.dimm_mb = uint32_t(A.number("dimm_mb", ad.dimm_mb));
    ad.irq = uint32_t(A.number("irq", ad.irq, 255));
    // The fallback moves up by the adapter number: with the default of 3, the second adapter
    // reports slot 4.
    ad.slot = uint32_t(A.number("slot", ad.slot + uint32_t(a)));
    ad.scsi_target_base = uint32_t(A.number("scsi_target_base", 0, 1024));
    targets = std::max(targets, ad.scsi_target_base + 8);
    // Without this section module and pack stay false. An empty section is enough to fit a
    // battery, since both flags then default to true.
    if (A.has("battery")) {
      Section B = A.object("battery");
      B.keys({"module", "pack", "status", "cycles", "temperature", "voltage"});
      ad.battery.module = B.flag("module", true);
      ad.battery.pack = B.flag("pack", true);
      ad.battery.status = uint32_t(B.number("status", ad.battery.status));
      ad.battery.cycles = uint32_t(B.number("cycles", ad.battery.cycles));
      ad.battery.temperature = uint32_t(B.number("temperature", ad.battery.temperature));
      ad.battery.voltage = uint32_t(B.number("voltage", ad.battery.voltage));
    }
    for (const Section& E : A.objects("enclosures")) {
      E.keys({"channel", "type", "fans", "temps", "v5", "v12", "status"});
      Enclosure e;
      e.type = uint32_t(E.number("type", e.type));
      // The limit of 3 matches the length of the fans and temps arrays, which the loops below fill
      // by position. A shorter list leaves the remaining defaults: [3100] gives 3100, 3000, 0.
      std::vector<uint64_t> fans = E.numbers("fans", UINT32_MAX, 3), temps = E.numbers("temps", UINT32_MAX, 3);
      for (size_t i = 0; i < fans.size(); ++i) e.fans[i] = uint32_t(fans[i]);
      for (size_t i = 0; i < temps.size(); ++i) e.temps[i] = uint32_t(temps[i]);
      e.v5 = uint32_t(E.number("v5", e.v5));
      e.v12 = uint32_t(E.number("v12", e.v12));
      e.status = uint32_t(E.number("status", e.status));
      // Stored by channel, so a later entry for the same channel replaces the earlier one.
      ad.enclosures[int(E.number("channel", 0, 3))] = e;
    }
    std::vector<std::string> disk_keys = kDiskKeys;
    for (const char* k : {"channel", "position", "needs_rebuild", "failed"}) disk_keys.push_back(k);
    // Kept in a vector because the disks are walked twice: to place them before the arrays are
    // built, and to fail some of them afterwards.
    std::vector<Section> disks = A.objects("disks");
    // Made anew for each adapter, so the same channel and position may appear on both adapters but
    // not twice on one.
    sim::Places places;
    for (const Section& D : disks) {
      D.keys(disk_keys);
      int b = disk_index(D, int(a));
      places.claim(D, "position", "channel " + std::to_string((b % 8) / 2) + " position " + std::to_string(b % 2));
      // Undoes the disk index: 13 leaves 5 within the adapter, which is channel 2, position 1.
      model_->set_disk(int(a), (b % 8) / 2, b % 2, disk_spec(D));
      if (D.flag("needs_rebuild", false)) model_->set_disk_needs_rebuild(b, true);
    }
    for (const Section& R : A.objects("arrays")) {
      R.keys({"index", "name", "mode", "disks", "stripe"});
      if (!R.has("disks")) R.fail("", "missing 'disks'");
      std::vector<int> ids;
      for (uint64_t id : R.numbers("disks", 255)) ids.push_back(int(id));
      // The index counts within the adapter, 0 to 3. The model judges whether the slot, disks and
      // mode fit together, and false becomes a scenario error for the whole record.
      if (!model_->define_array(int(a), int(R.number("index", 0, 3)), kind_of(R, "mode"), ids, R.text("name", ""),
                                uint16_t(R.number("stripe", 64, 0xFFFF))))
        R.fail("", "array cannot be built (slot taken, or disks missing, busy or too few for the mode)");
    }
    // Failures are applied after the arrays exist, so that they degrade them.
    for (const Section& D : disks)
      if (D.flag("failed", false)) model_->fail_disk(disk_index(D, int(a)));
  }
  for (const Section& F : s.objects("faults")) {
    F.keys(kFaultKeys);
    model_->add_fault(fault_of(F, model_->adapters(), 0));
  }
  for (const Section& E : s.objects("events")) {
    E.keys(kEventKeys);
    Event ev = event_of(E);
    model_->queue_event(ev.code, ev.params, ev.level);
  }

  // Timed actions; the model is held weakly, as the clock may outlive it.
  std::weak_ptr<Qs9Model> wm = model_;
  // Uses this, so it is meant for the builders below. The functions they return capture only the
  // weak model pointer and plain values.
  auto place = [this](const Section& X) {
    int adapter = int(X.number("adapter", 0, 1));
    if (adapter >= model_->adapters()) X.fail("adapter", "no such adapter");
    return disk_index(X, adapter);
  };
  std::vector<std::string> add_keys = kDiskKeys;
  for (const char* k : {"adapter", "channel", "position"}) add_keys.push_back(k);
  // Each row gives an action's name, its allowed keys and a builder. The builder reads and checks
  // the keys and returns the function to run at the action's time, so a bad value shows up when
  // the builder runs, not when the action is due.
  sim::load_actions(sys_, s, "actions",
                    {{"fail_disk",
                      {{"adapter", "channel", "position"},
                       [wm, place](const Section& X) -> std::function<void()> {
                         int b = place(X);
                         return [wm, b] {
                           // Once the model is gone the lock gives null and the action does
                           // nothing.
                           if (auto m = wm.lock()) m->fail_disk(b);
                         };
                       }}},
                     {"pull_disk",
                      {{"adapter", "channel", "position"},
                       [wm, place](const Section& X) -> std::function<void()> {
                         int b = place(X);
                         return [wm, b] {
                           if (auto m = wm.lock()) m->pull_disk(b);
                         };
                       }}},
                     {"add_disk",
                      {add_keys,
                       [wm, place](const Section& X) -> std::function<void()> {
                         int b = place(X);
                         DiskSpec spec = disk_spec(X);
                         // The drive description is copied into the function, which then no longer
                         // needs the scenario section.
                         return [wm, b, spec] {
                           if (auto m = wm.lock()) m->add_disk(b, spec);
                         };
                       }}},
                     {"fault",
                      {kFaultKeys,
                       [wm, this](const Section& X) -> std::function<void()> {
                         // Reads the action's own time as well, because fault_of must check that
                         // "until_ms" falls after it.
                         Qs9Model::AdapterFault f =
                             fault_of(X, model_->adapters(), X.integer("at_ms", 0, 0, INT64_MAX / 4));
                         return [wm, f] {
                           if (auto m = wm.lock()) m->add_fault(f);
                         };
                       }}},
                     {"clear_faults",
                      {{},
                       [wm](const Section&) -> std::function<void()> {
                         return [wm] {
                           if (auto m = wm.lock()) m->clear_faults();
                         };
                       }}},
                     {"event", {kEventKeys, [wm](const Section& X) -> std::function<void()> {
                                  Event ev = event_of(X);
                                  return [wm, ev] {
                                    if (auto m = wm.lock()) m->queue_event(ev.code, ev.params, ev.level);
                                  };
                                }}}});

  // One device object serves both minors, so opens and closes of either are counted together in
  // the model.
  auto dev = std::make_shared<Qs9Device>(model_, origin_ms);
  // These last two keys are read before the node is added, so a bad value is refused before there
  // is a device to open.
  sim::NodeState state = s.node_state("node", sim::NodeState::Present);
  bool proc_line = s.flag("proc_line", true);
  sys_.add_device(node_path(), major_, 0, dev, state);
  sys_.bind_device(major_, 1, dev);
  if (proc_line) restore_proc_line();

  // The driver is a SCSI host: array g of adapter a is target
  // scsi_target_base + g on channel 0; the arrays there at load are attached.
  sim::ScsiHost host;
  host.proc_name = "zvk_st";
  host.targets = targets;
  // Asks the model afresh on each probe, so an array created or deleted since the load is seen as
  // it is now. Only channel 0 and LUN 0 can hold a unit.
  host.probe = [wm](unsigned channel, unsigned target, unsigned lun) -> std::optional<sim::ScsiUnit> {
    auto m = wm.lock();
    if (!m || channel != 0 || lun != 0) return std::nullopt;
    for (int a = 0; a < m->adapters(); ++a)
      for (int g = a * 4; g < a * 4 + 4; ++g) {
        // g is the array number across both adapters. With both bases at 0, the first adapter's
        // arrays are targets 0 to 3 and the second's 4 to 7.
        if (m->adapter(a).scsi_target_base + uint32_t(g) != target) continue;
        Array ar = m->array(g);
        // Goes on searching instead of giving up, as the bases may overlap: with bases 4 and 0
        // both adapters map to targets 4 to 7, and an empty slot on the first leaves the target to
        // the second.
        if (!ar.exists) continue;
        sim::ScsiUnit u;
        u.vendor = "QS9";
        // An unnamed array shows its number: array 5 becomes "Array 5".
        u.model = ar.name.empty() ? "Array " + std::to_string(g) : ar.name;
        u.serial = "QS9A" + std::to_string(g);
        u.blocks = m->array_sectors(g);
        return u;
      }
    return std::nullopt;
  };
  scsi_host_ = sys_.scsi().add_host(std::move(host));
  // Must follow both the array set-up and add_host, since the scan finds units through the probe
  // and needs the host number.
  sys_.scsi().scan(scsi_host_);

  std::weak_ptr<Qs9Model> tm = model_;
  // Drives the activities with simulated time. A shared pointer here would keep the model alive
  // for as long as the clock holds the hook.
  sys_.clock().on_tick([tm](int64_t now, int64_t delta) {
    if (auto m = tm.lock()) m->tick(now, delta);
  });
}

// Unregisters nothing from the core. The actions, the probe and the tick hook cope with a vanished
// model through their weak pointers, and the device holds its own share of it.
Qs9Family::~Qs9Family() = default;

// Takes away the line alone; the node and the SCSI host stay. Major and name must match those used
// to add it.
void Qs9Family::remove_proc_line() { sys_.remove_proc_device(major_, "zvk_st"); }
void Qs9Family::restore_proc_line() { sys_.add_proc_device(major_, "zvk_st"); }

namespace {
// A namespace-scope object whose constructor registers the factory during static initialisation,
// so no explicit call is needed. "qs9" is the name of the scenario section it answers for.
sim::FamilyRegistrar reg("qs9", [](sim::System& s, const nlohmann::json& sec) -> std::shared_ptr<sim::Family> {
  return std::make_shared<Qs9Family>(s, sec);
});
}  // namespace

}  // namespace simqs9
