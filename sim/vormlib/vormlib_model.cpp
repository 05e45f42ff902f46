// The Vorm vendor library's model: adapters, version texts, notification
// queues, the request log and fault plans.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/vormlib_family.h"
#include "vormlib/vormlib.h"

namespace simvormlib {

namespace {

// The status of a call that names no adapter of the library.
constexpr int kNoAdapter = 0x0B;
// The status of a command the model does not know.
constexpr int kUnknownCommand = 0x01;

// load() hands this list to keys() before it reads an adapter, so a setting newly read there needs
// its name here as well. The same goes for the two lists below, with drive_of() and logical_of().
const std::vector<std::string> kAdapterKeys = {
    "controller_type", "firmware",  "max_channels",  "max_drives", "rebuild_rate",   "byte_74",        "extended_info",
    "notifications",   "channels",  "pci",           "battery",    "patrol",         "alarm",          "fast_init",
    "initiator_id",    "memory_kb", "firmware_text", "drives",     "logical_drives", "activity_flags", "max_speed",
    "scsi_rate",       "cc_mode",   "sata",          "paired",     "nvram",          "nvram_capacity"};
const std::vector<std::string> kDriveKeys = {
    "channel",   "target",         "type",      "vendor", "model",      "revision", "serial", "size_mb",
    "size_busy", "target_speed",   "speed",     "width",  "state",      "flags",    "rpm",    "blocks",
    "activity",  "processor_kind", "enclosure", "saf_te", "page_state", "dedicated"};
const std::vector<std::string> kLogicalKeys = {"raid",  "spans", "span_blocks", "stripe",   "write", "read",
                                               "cache", "state", "disk_index",  "activity", "size"};

// Turns one scenario object into a drive. Most reads pass the field's present value as the
// fallback, so a key left out keeps the default of VormDrive. Later defaults build on earlier
// fields, so channel, target, type and size_mb must be read before serial, blocks and enclosure.
VormDrive drive_of(const sim::Section& d) {
  d.keys(kDriveKeys);
  VormDrive v;
  v.channel = unsigned(d.number("channel", 0, 15));
  v.target = unsigned(d.number("target", 0, 15));
  v.type = uint8_t(d.number("type", 0, 255));
  v.vendor = d.text("vendor", v.vendor);
  v.model = d.text("model", v.model);
  v.revision = d.text("revision", v.revision);
  // Without a text of its own the serial is made from the address, which keeps drives of one
  // adapter apart: channel 1, target 4 gives "SN1-4".
  v.serial = d.text("serial", "SN" + std::to_string(v.channel) + "-" + std::to_string(v.target));
  v.size_mb = uint32_t(d.number("size_mb", v.size_mb));
  v.size_busy = unsigned(d.number("size_busy", 0, 1000));
  v.target_speed = uint8_t(d.number("target_speed", v.target_speed, 255));
  v.speed = uint16_t(d.number("speed", v.speed, 0xFFFF));
  v.width = uint8_t(d.number("width", v.width, 255));
  v.state = uint8_t(d.number("state", v.state, 255));
  v.flags = uint8_t(d.number("flags", v.flags, 255));
  v.page_state = uint8_t(d.number("page_state", v.page_state, 255));
  v.rpm = uint16_t(d.number("rpm", v.rpm, 0xFFFF));
  // 2048 blocks of 512 bytes make one megabyte, so a size_mb of 1000 defaults to 2048000 blocks.
  // The product is formed in 64 bits, since the 32-bit size could wrap before the fallback is even
  // used.
  v.blocks = uint32_t(d.number("blocks", uint64_t(v.size_mb) * 2048));
  v.activity = uint8_t(d.number("activity", 0, 255));
  v.processor_kind = uint32_t(d.number("processor_kind", v.processor_kind));
  v.saf_te = d.flag("saf_te", v.saf_te);
  // -1 means dedicated to nothing. VORM_DEDICATED_SPARE_QUERY tests for a negative value and then
  // answers 0x01.
  v.dedicated = int(d.integer("dedicated", -1, -1, 39));
  // A drive of type 3 has an enclosure record unless the scenario says no, and other types have
  // one only on request. An empty record is how VORM_ENCLOSURE_STATUS tells that there is nothing
  // to report.
  if (d.flag("enclosure", v.type == 3)) {
    // Words: the counts of fans, power supplies and temperature sensors,
    // then their states from words 3, 33 and 63.
    v.enclosure.assign(VORM_SAFTE_SIZE, 0);
    // Words 0 to 2 hold the three counts, so there are two fans, two power supplies and two
    // sensors. The fan and supply states stay at the zero set by assign().
    for (size_t w = 0; w < 3; ++w) vormlib::PutU32(v.enclosure.data(), w * 4, 2);
    // The two sensors sit in words 63 and 64, that is at bytes 252 and 256, and both start at 35.
    // The "enclosure" action rewrites such words later by the same numbering.
    for (size_t k = 0; k < 2; ++k) vormlib::PutU32(v.enclosure.data(), (63 + k) * 4, 35);
  }
  return v;
}

// Turns one scenario object into a logical drive. As in drive_of(), keys left out mostly keep the
// defaults of the struct.
VormLogicalDrive logical_of(const sim::Section& l) {
  l.keys(kLogicalKeys);
  VormLogicalDrive v;
  v.raid = uint8_t(l.number("raid", v.raid, 255));
  if (const nlohmann::json* spans = l.get("spans")) {
    if (!spans->is_array()) l.fail("spans", "a list of spans");
    // Spans nest three deep: a list of spans, each a list of members, each a pair.
    // [[[0,1],[0,2]],[[1,1],[1,2]]] gives two spans of two drives. A wrong shape throws with the
    // span's index in the text, as in "spans[1]". Members are not checked against the adapter's
    // drives.
    for (size_t i = 0; i < spans->size(); ++i) {
      const nlohmann::json& span = (*spans)[i];
      std::string where = l.key_path("spans") + "[" + std::to_string(i) + "]";
      if (!span.is_array()) throw sim::ScenarioError(where + ": a list of [channel, target] pairs");
      std::vector<std::pair<unsigned, unsigned>> members;
      for (const nlohmann::json& m : span) {
        if (!m.is_array() || m.size() != 2) throw sim::ScenarioError(where + ": a member is [channel, target]");
        members.emplace_back(unsigned(sim::Section::number_at(m[0], where, 255)),
                             unsigned(sim::Section::number_at(m[1], where, 255)));
      }
      v.spans.push_back(members);
    }
  }
  v.span_blocks = uint32_t(l.number("span_blocks", v.span_blocks));
  v.stripe = uint8_t(l.number("stripe", v.stripe, 255));
  v.write = uint8_t(l.number("write", v.write, 255));
  v.read = uint8_t(l.number("read", v.read, 255));
  v.cache = uint8_t(l.number("cache", v.cache, 255));
  v.state = uint8_t(l.number("state", v.state, 255));
  // Signed, with -1 as the default. The drive map stores it as an unsigned word, so -1 reaches the
  // host as 0xFFFFFFFF.
  v.disk_index = int32_t(l.integer("disk_index", -1, -100000, 100000));
  v.activity = uint8_t(l.number("activity", 0, 255));
  v.size = uint32_t(l.number("size", 0));
  return v;
}

// Used by fault_of(), which serves both the plain list of faults and the timed "fault" action. A
// new condition or setting of a fault has to be named here before it is read there.
const std::vector<std::string> kFaultKeys = {"entry",  "code",   "adapter", "raw_command", "sub_command", "channel",
                                             "target", "cdb",    "kind",    "status",      "after",       "persistent",
                                             "keep",   "offset", "length",  "delay_ms",    "until_ms"};

// Bytes of the caller's buffer a command takes and gives back.
size_t data_bytes(int length, const void* data) { return data != nullptr && length > 0 ? size_t(length) : 0; }

}  // namespace

// Fills the model from the scenario with mutex_ held from start to end. The mutex is not
// recursive, so nothing called from here may lock it again; that is why the log entries go through
// add_nvram_locked() and not add_nvram().
void VormModel::load(const sim::Section& sec) {
  std::lock_guard<std::mutex> lk(mutex_);
  sim::Section v = sec.object("version");
  v.keys({"first", "second"});
  version_first = v.text("first", version_first);
  version_second = v.text("second", version_second);
  adapters_.clear();
  for (const sim::Section& a : sec.objects("adapters")) {
    a.keys(kAdapterKeys);
    VormAdapter ad;
    ad.controller_type = uint32_t(a.number("controller_type", ad.controller_type));
    ad.firmware = a.text("firmware", ad.firmware);
    // The extended info record has room for four bytes of firmware, at offsets 4 to 7, and
    // extended_info() copies no more than that.
    if (ad.firmware.size() > 4) a.fail("firmware", "at most four characters");
    ad.max_channels = uint8_t(a.number("max_channels", ad.max_channels, 255));
    ad.max_drives = uint32_t(a.number("max_drives", ad.max_drives));
    ad.rebuild_rate = uint16_t(a.number("rebuild_rate", ad.rebuild_rate, 0xFFFF));
    ad.byte_74 = uint8_t(a.number("byte_74", ad.byte_74, 255));
    if (a.has("extended_info")) {
      sim::Section x = a.object("extended_info");
      // The names in this object are byte offsets and not fixed keys, so no keys() list is
      // applied: {"100": 7} sets byte 100 of the record to 7. The limit of VORM_EXTENDED_INFO_SIZE
      // - 1 matters, because extended_info() uses the offset as an index without a further check.
      for (auto it = a.get("extended_info")->begin(); it != a.get("extended_info")->end(); ++it) {
        uint64_t at =
            sim::Section::number_at(nlohmann::json(it.key()), x.key_path(it.key()), VORM_EXTENDED_INFO_SIZE - 1);
        ad.extended_bytes.emplace_back(size_t(at), uint8_t(x.number(it.key(), 0, 255)));
      }
    }
    // The order is kept: poll() hands these out one per call, first one first.
    for (uint64_t n : a.numbers("notifications", UINT32_MAX)) ad.notifications.push_back(uint32_t(n));
    ad.channels = uint32_t(a.number("channels", ad.channels, 255));
    sim::Section pci = a.object("pci");
    pci.keys({"bus", "device", "function", "slot", "vendor", "device_id"});
    ad.pci_bus = uint8_t(pci.number("bus", ad.pci_bus, 255));
    ad.pci_device = uint8_t(pci.number("device", ad.pci_device, 31));
    ad.pci_function = uint8_t(pci.number("function", ad.pci_function, 7));
    ad.pci_slot = uint8_t(pci.number("slot", ad.pci_slot, 255));
    ad.pci_vendor = uint16_t(pci.number("vendor", ad.pci_vendor, 0xFFFF));
    ad.pci_device_id = uint16_t(pci.number("device_id", ad.pci_device_id, 0xFFFF));
    // The presence of the section is itself a setting. Even an empty "battery" object gives the
    // adapter a battery, while without one the battery commands answer 0x04.
    if (a.has("battery")) {
      sim::Section b = a.object("battery");
      b.keys({"status", "type", "flags", "value", "cycles", "capacity", "days", "name"});
      ad.has_battery = true;
      ad.battery = uint32_t(b.number("status", 0));
      ad.battery_type = uint8_t(b.number("type", ad.battery_type, 255));
      ad.battery_flags = uint8_t(b.number("flags", 0, 255));
      ad.battery_value = uint8_t(b.number("value", 0, 255));
      ad.battery_cycles = uint16_t(b.number("cycles", 0, 0xFFFF));
      ad.battery_capacity = uint16_t(b.number("capacity", 0, 0xFFFF));
      ad.battery_days = uint16_t(b.number("days", 0, 0xFFFF));
      ad.battery_name = b.text("name", "");
    }
    sim::Section patrol = a.object("patrol");
    patrol.keys({"mode", "delay"});
    ad.patrol_mode = uint8_t(patrol.number("mode", ad.patrol_mode, 255));
    ad.patrol_delay = uint8_t(patrol.number("delay", ad.patrol_delay, 255));
    ad.alarm = uint8_t(a.number("alarm", ad.alarm, 255));
    ad.fast_init = uint8_t(a.number("fast_init", ad.fast_init, 255));
    ad.initiator_id = uint8_t(a.number("initiator_id", ad.initiator_id, 255));
    ad.memory_kb = uint16_t(a.number("memory_kb", ad.memory_kb, 0xFFFF));
    ad.firmware_text = a.text("firmware_text", "");
    ad.activity_flags = uint8_t(a.number("activity_flags", 0, 255));
    ad.max_speed = uint32_t(a.number("max_speed", ad.max_speed));
    ad.scsi_rate = uint8_t(a.number("scsi_rate", ad.scsi_rate, 255));
    ad.cc_mode = uint8_t(a.number("cc_mode", ad.cc_mode, 255));
    ad.sata = a.flag("sata", false);
    ad.paired = a.flag("paired", false);
    sim::Places places;
    for (const sim::Section& d : a.objects("drives")) {
      ad.drives.push_back(drive_of(d));
      const VormDrive& v = ad.drives.back();
      // The claim covers channel and target together, as the pair is the drive's address.
      // drive_at() returns the first match, so a second drive at the same address could not be
      // reached through it.
      places.claim(d, "target", "channel " + std::to_string(v.channel) + " target " + std::to_string(v.target));
    }
    for (const sim::Section& l : a.objects("logical_drives")) ad.logical_drives.push_back(logical_of(l));
    if (ad.logical_drives.size() > VORM_MAX_LOGICAL_DRIVES) a.fail("logical_drives", "at most 40");
    // Must be set before any log entry is added, since add_nvram_locked() trims the log to this
    // number.
    ad.nvram_capacity = uint32_t(a.number("nvram_capacity", 64, 1024));
    // The adapter moves into the list before its log entries are made, so the loop below works on
    // adapters_.back(). The local is moved from here on and must not be read again.
    adapters_.push_back(std::move(ad));
    for (const sim::Section& e : a.objects("nvram")) {
      e.keys({"code", "channel", "target", "lun"});
      add_nvram_locked(adapters_.back(), uint32_t(e.number("code", 0, 0xFFFF)), int(e.number("channel", 0, 255)),
                       int(e.number("target", 0, 255)), int(e.number("lun", 0, 255)), {});
    }
  }
  if (adapters_.size() > 255) sec.fail("adapters", "at most 255 adapters");
  // Each fault starts armed with no matching call counted (0) and not yet used up (false).
  for (const sim::Section& f : sec.objects("faults")) faults_.push_back({fault_of(f), 0, false});
}

// Reads and checks one fault without touching the model's state or its mutex. So load() can call
// it with the lock held, and the family can call it while it prepares a timed action, long before
// the fault is added.
VormFault VormModel::fault_of(const sim::Section& f) {
  {
    std::vector<std::string> keys = kFaultKeys;
    // An action that adds the fault names itself and its time too.
    for (const char* k : {"at_ms", "do"})
      if (f.has(k)) keys.push_back(k);
    f.keys(keys);
    VormFault fault;
    // The chosen index picks from names below, so both lists must keep the same order. Index 0,
    // the empty name, makes a fault that match() applies to any entry point.
    size_t entry = f.choice("entry", {"", "InitVormLib", "VormLibCommand", "PollVormLib", "GetDllVersion"}, 0);
    static const char* const names[] = {"", "InitVormLib", "VormLibCommand", "PollVormLib", "GetDllVersion"};
    fault.entry = names[entry];
    // Conditions are set only when their key is present, as an unset one matches every call. A
    // code of 0 written out is therefore not the same as no code.
    if (f.has("code")) fault.code = int(f.number("code", 0, 255));
    if (f.has("adapter")) fault.adapter = int(f.number("adapter", 0, 255));
    if (f.has("raw_command")) fault.raw_command = uint32_t(f.number("raw_command", 0));
    if (f.has("sub_command")) fault.sub_command = uint32_t(f.number("sub_command", 0));
    if (f.has("channel")) fault.channel = int(f.number("channel", 0, 255));
    if (f.has("target")) fault.target = int(f.number("target", 0, 255));
    if (f.has("cdb")) fault.cdb = int(f.number("cdb", 0, 255));
    // The index is cast straight to the enum, so the order of these four words has to follow the
    // values of VormFault::Kind.
    fault.kind = VormFault::Kind(f.choice("kind", {"status", "short", "corrupt", "slow"}, 0));
    const bool slow = fault.kind == VormFault::Kind::Slow;
    if (slow && f.has("status")) f.fail("status", "a slow call does not fail");
    fault.status = int(f.number("status", 1));
    fault.after = unsigned(f.number("after", 0));
    fault.persistent = f.flag("persistent", false);
    fault.keep = size_t(f.number("keep", 0));
    fault.offset = size_t(f.number("offset", 0));
    // The default length reaches to the end of whatever reply is given; finish() cuts it to the
    // real size.
    fault.length = size_t(f.number("length", UINT32_MAX));
    fault.delay_ms = unsigned(f.number("delay_ms", 0, 1u << 30));
    // The two kinds wait in different ways: a slow call sleeps inside wait_slow(), a failing one
    // leaves its delay for wait_fault(). The other kinds have no point at which they would wait.
    if (fault.delay_ms && fault.kind != VormFault::Kind::Status && !slow)
      f.fail("delay_ms", "only a failing or slow call waits");
    if (slow && fault.delay_ms == 0) f.fail("delay_ms", "a slow call waits at least 1 ms");
    if (f.has("until_ms")) {
      // For a timed fault at_ms is when it is added, for a listed one it is 0. The end has to be
      // strictly later: with at_ms 500 an until_ms of 500 is refused and 501 is accepted. Both
      // count from the moment set_clock() was called.
      const int64_t at = f.integer("at_ms", 0, 0, INT64_MAX / 4);
      fault.until_ms = f.integer("until_ms", 0, 0, INT64_MAX / 4);
      if (*fault.until_ms <= at) f.fail("until_ms", "must be later than at_ms (" + std::to_string(at) + ")");
    }
    return fault;
  }
}

// Simulated time, or 0 while no clock is set. It takes no lock, because finish(),
// add_nvram_locked() and patrol_advance() call it with mutex_ already held.
int64_t VormModel::now() const { return clock_ != nullptr ? clock_->now_ms() : 0; }

namespace {
// The wait owed by the calling thread's last failed call.
thread_local unsigned t_fault_delay = 0;
}  // namespace

// Sleeps off the delay of a failing call. The delay is kept per thread, so this has to run on the
// thread that made the call. It is cleared before the sleep and so paid once; the sleep takes no
// hold of mutex_, and other calls go on meanwhile.
void VormModel::wait_fault() {
  const unsigned delay = t_fault_delay;
  t_fault_delay = 0;
  if (delay && clock_ != nullptr) clock_->sleep_ms(delay);
}

// Also fixes the zero point of scenario time: match() compares until_ms with the steady time
// passed since this call.
void VormModel::set_clock(sim::Clock* clock) {
  std::lock_guard<std::mutex> lk(mutex_);
  clock_ = clock;
  origin_ms_ = clock != nullptr ? clock->steady_ms() : 0;
}

// Sleeps for a slow fault with the mutex released, so that other threads can use the model
// meanwhile. Adapters and faults may change during the sleep, so callers must not carry references
// into either across it, and they check the adapter number only afterwards. The fault passed in is
// their own copy for the same reason.
void VormModel::wait_slow(std::unique_lock<std::mutex>& lk, const std::optional<VormFault>& f) {
  if (!f || f->kind != VormFault::Kind::Slow || clock_ == nullptr) return;
  lk.unlock();
  clock_->sleep_ms(f->delay_ms);
  lk.lock();
}

// Finds the fault that hits this call. The list is walked in order and the first one that fits and
// is due wins; faults behind it neither see nor count the call. It is not a plain lookup, since it
// updates the counters, so each call must ask just once and with mutex_ held.
std::optional<VormFault> VormModel::match(const VormRequest& r) {
  std::optional<int64_t> now;  // scenario time, read only for a fault that ends
  for (Armed& a : faults_) {
    const VormFault& f = a.f;
    if (a.spent) continue;
    if (f.until_ms) {
      if (!now) now = clock_ != nullptr ? clock_->steady_ms() - origin_ms_ : 0;
      if (*now >= *f.until_ms) {  // over: it never hits again
        a.spent = true;
        continue;
      }
    }
    if (!f.entry.empty() && f.entry != r.entry) continue;
    if (f.code && *f.code != r.code) continue;
    if (f.adapter && *f.adapter != r.adapter) continue;
    // The raw numbers mean something only in a passthru request, so a fault that names one cannot
    // hit another command.
    if (f.raw_command && (r.code != VORM_ISSUE_VORMLIB_PASSTHRU || *f.raw_command != r.raw_command)) continue;
    if (f.sub_command && (r.code != VORM_ISSUE_VORMLIB_PASSTHRU || *f.sub_command != r.sub_command)) continue;
    const bool raw = r.code == VORM_ISSUE_VORMLIB_PASSTHRU;
    // A raw command carries the drive's address in its own parameters, other commands carry it in
    // the call. A fault on channel 1, target 4 thus hits a raw command with parameters 1 and 4 as
    // well as a plain one called with them.
    const int64_t channel = raw ? int64_t(r.raw_params[0]) : r.param1,
                  target = raw ? int64_t(r.raw_params[1]) : r.param2;
    if (f.channel && (r.entry != "VormLibCommand" || *f.channel != channel)) continue;
    if (f.target && (r.entry != "VormLibCommand" || *f.target != target)) continue;
    if (f.cdb && *f.cdb != r.cdb) continue;
    // Only calls that meet all conditions are counted. With after = 2 the first two pass, with
    // seen at 0 and 1, and the third is hit. Passing here moves on to the next fault, which may
    // still take this very call.
    if (a.seen++ < f.after) continue;
    // A fault that is not persistent is marked and left in the list, not erased, so the indexes
    // given out by add_fault() stay right.
    if (!f.persistent) a.spent = true;
    // Left for wait_fault() on this thread. A failing fault without a delay writes 0 and so drops
    // a wait not yet taken.
    if (f.kind == VormFault::Kind::Status) t_fault_delay = f.delay_ms;
    return f;
  }
  return std::nullopt;
}

// Last step of a call: damages the reply if a fault asks for it, then logs. In that order the log
// holds the bytes the caller really gets, and the damage happens with logging off too. The caller
// holds mutex_.
void VormModel::finish(VormRequest& r, const std::optional<VormFault>& f, void* reply, size_t n) {
  if (reply != nullptr && n > 0 && f) {
    uint8_t* b = static_cast<uint8_t*>(reply);
    // The call still reports success and the full size; only the tail is blanked. With keep = 4
    // and a reply of 16 bytes, bytes 4 to 15 become zero.
    if (f->kind == VormFault::Kind::Short && f->keep < n) memset(b + f->keep, 0, n - f->keep);
    if (f->kind == VormFault::Kind::Corrupt && f->offset < n) {
      // The length is compared with the room left, not added first, so a huge length cannot
      // overflow; offset < n keeps the subtraction above zero. For n = 16 and offset = 10, a
      // length of 4 ends at 14 and the default length ends at 16.
      size_t end = f->length > n - f->offset ? n : f->offset + f->length;
      for (size_t i = f->offset; i < end; ++i) b[i] = uint8_t(~b[i]);
    }
  }
  if (!logging_) return;
  if (reply != nullptr && n > 0) r.reply.assign(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + n);
  r.time_ms = now();
  sim::log_append(log_, r, log_limit_);
}

// Answers with the number of adapters, or with the fault's status in its place. There is no reply
// buffer to damage, so finish() is called without the fault and only logs.
int VormModel::init() {
  std::unique_lock<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "InitVormLib";
  std::optional<VormFault> f = match(r);
  wait_slow(lk, f);
  r.status = f && f->kind == VormFault::Kind::Status ? f->status : int(adapters_.size());
  finish(r, std::nullopt, nullptr, 0);
  return r.status;
}

void VormModel::version(void* record) {
  std::unique_lock<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "GetDllVersion";
  std::optional<VormFault> f = match(r);
  wait_slow(lk, f);
  // The call returns no status, so a null record and a failing fault show only in that nothing is
  // written. The log gets its entry either way.
  if (record == nullptr) return finish(r, f, nullptr, 0);
  if (f && f->kind == VormFault::Kind::Status) return finish(r, f, nullptr, 0);
  VormVersion* v = static_cast<VormVersion*>(record);
  memset(v, 0, sizeof(*v));
  snprintf(v->first, sizeof(v->first), "%s", version_first.c_str());
  snprintf(v->second, sizeof(v->second), "%s", version_second.c_str());
  finish(r, f, record, sizeof(VormVersion));
}

// Hands out the oldest waiting notification of an adapter. An empty queue is not an error: the
// status is 0 and the record is all zero. Each call takes at most one, so a host has to keep
// polling until it reads number 0.
int VormModel::poll(int adapter, void* notification) {
  std::unique_lock<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "PollVormLib";
  r.adapter = adapter;
  r.length = int(sizeof(VormNotification));
  std::optional<VormFault> f = match(r);
  wait_slow(lk, f);
  if (f && f->kind == VormFault::Kind::Status) {
    r.status = f->status;
    finish(r, std::nullopt, nullptr, 0);
    return r.status;
  }
  // Checked after wait_slow(), since the list of adapters may have changed while the lock was
  // released.
  if (adapter < 0 || size_t(adapter) >= adapters_.size() || notification == nullptr) {
    r.status = kNoAdapter;
    finish(r, std::nullopt, nullptr, 0);
    return r.status;
  }
  VormNotification n;
  memset(&n, 0, sizeof(n));
  advance(adapters_[size_t(adapter)]);
  std::deque<uint32_t>& q = adapters_[size_t(adapter)].notifications;
  if (!q.empty()) {
    n.number = q.front();
    // The entry is gone from here on, even if a fault then damages the reply; it is not handed out
    // a second time.
    q.pop_front();
  }
  memcpy(notification, &n, sizeof(n));
  r.status = 0;
  finish(r, f, notification, sizeof(n));
  return 0;
}

// Adds one entry to the controller's event log; mutex_ must be held. Bytes 0 to 3 hold the
// sequence number, then come the time, the code, the address at 13 to 15 and the sense data from
// 24.
void VormModel::add_nvram_locked(VormAdapter& a, uint32_t code, int channel, int target, int lun,
                                 const std::vector<uint8_t>& sense) {
  std::vector<uint8_t> e(VORM_LOG_ENTRY_SIZE, 0);
  vormlib::PutU32(e.data(), 0, a.nvram_written);
  // Packed time of 2007/01/05 13:04:09 plus the simulated seconds.
  const int64_t secs = now() / 1000;
  // Fields from the top: years since 2000, month, day, hour, minute, second. The seconds run from
  // 9 to 58 and start over, so they never spill into the minute bits: 49 simulated seconds give 58
  // and 50 give 9 again.
  const uint32_t t = (7u << 26) | (1u << 22) | (5u << 17) | (13u << 12) | (4u << 6) | uint32_t(9 + secs % 50);
  vormlib::PutU32(e.data(), 4, t);
  vormlib::PutU32(e.data(), 8, code);
  e[13] = uint8_t(channel);
  e[14] = uint8_t(target);
  e[15] = uint8_t(lun);
  // At most 18 sense bytes are kept, at offsets 24 to 41; longer data is cut.
  for (size_t i = 0; i < sense.size() && i < 18; ++i) e[24 + i] = sense[i];
  a.nvram.push_back(e);
  // This is both the count of entries ever written and the next sequence number, so the trimming
  // below leaves it alone. With a capacity of 64 and 70 entries written from 0, the log holds
  // numbers 6 to 69.
  ++a.nvram_written;
  while (a.nvram.size() > a.nvram_capacity) a.nvram.erase(a.nvram.begin());
}

void VormModel::add_nvram(size_t adapter, uint32_t code, int channel, int target, int lun,
                          const std::vector<uint8_t>& sense) {
  std::lock_guard<std::mutex> lk(mutex_);
  if (adapter < adapters_.size()) add_nvram_locked(adapters_[adapter], code, channel, target, lun, sense);
}

// Patrol passes have no timer; their end is worked out when a patrol command asks. A pass begun at
// 1000 ms that takes 5000 ms counts as done for any request from 6000 ms on. However late the
// request comes, one pass is counted, as a new one needs a new start.
void VormModel::patrol_advance(VormAdapter& a) {
  if (!a.patrol_running || a.patrol_pass_ms <= 0) return;
  if (now() - a.patrol_since >= a.patrol_pass_ms) {
    a.patrol_running = false;
    ++a.patrol_passes;
  }
}

// Builds the record afresh from the adapter's fields, so a changed rebuild rate shows at once. It
// takes no lock, as handle() calls it with mutex_ held. An unknown adapter gives an all-zero
// record.
std::vector<uint8_t> VormModel::extended_info(size_t adapter) const {
  std::vector<uint8_t> b(VORM_EXTENDED_INFO_SIZE, 0);
  if (adapter >= adapters_.size()) return b;
  const VormAdapter& a = adapters_[adapter];
  vormlib::PutU32(b.data(), 0, a.controller_type);
  for (size_t i = 0; i < 4 && i < a.firmware.size(); ++i) b[4 + i] = uint8_t(a.firmware[i]);
  vormlib::PutU16(b.data(), 72, a.rebuild_rate);
  b[74] = a.byte_74;
  b[75] = a.max_channels;
  vormlib::PutU32(b.data(), 76, a.max_drives);
  // Put in last on purpose: bytes named in the scenario win over the built fields, even over the
  // controller type.
  for (const auto& x : a.extended_bytes) b[x.first] = x.second;
  return b;
}

void VormModel::set_drive_page(int adapter, int channel, int target, const std::vector<uint8_t>& page) {
  set_drive_page(adapter, channel, target, page.data(), page.size());
}

// Puts a fixed page in place that raw command 200/5 returns for this address ahead of the built
// one. It is stored as 512 bytes whatever the input: shorter ones are filled with zeros, longer
// ones cut. No such drive needs to exist.
void VormModel::set_drive_page(int adapter, int channel, int target, const uint8_t* page, size_t n) {
  std::lock_guard<std::mutex> lk(mutex_);
  std::vector<uint8_t>& p = drive_pages_[page_key(adapter, channel, target)];
  p.assign(512, 0);
  if (n > 0) std::copy(page, page + std::min<size_t>(n, 512), p.begin());
}

// Exact match on the address, null when there is no drive. The pointer leads into the adapter's
// own list, so it lasts only while the lock is held and the list is unchanged.
VormDrive* VormModel::drive_at(VormAdapter& a, unsigned channel, unsigned target) {
  for (VormDrive& d : a.drives)
    if (d.channel == channel && d.target == target) return &d;
  return nullptr;
}

void VormModel::set_reply(int adapter, int code, const std::vector<uint8_t>& bytes) {
  set_reply(adapter, code, bytes.data(), bytes.size());
}

// Fixes the answer to one command code of one adapter. handle() looks here before it runs its own
// code for the command, so a fixed command no longer changes the model either.
void VormModel::set_reply(int adapter, int code, const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> lk(mutex_);
  replies_[reply_key(adapter, code)].assign(bytes, bytes + n);
}

void VormModel::clear_replies() {
  std::lock_guard<std::mutex> lk(mutex_);
  replies_.clear();
}

// Written straight into the caller's zeroed buffer of n bytes: a poll reads
// the image every time, so it is not built aside first.
void VormModel::config_image(const VormAdapter& a, uint8_t* out, size_t n) const {
  // Writes past the caller's length are dropped byte by byte, so a short buffer gets the beginning
  // of the image.
  auto put = [&](size_t at, uint8_t v) {
    if (at < n) out[at] = v;
  };
  put(0, uint8_t(a.logical_drives.size()));
  for (size_t k = 0; k < a.logical_drives.size() && k < VORM_MAX_LOGICAL_DRIVES; ++k) {
    const VormLogicalDrive& l = a.logical_drives[k];
    const size_t r = 4 + k * VORM_LD_RECORD_SIZE;
    put(r + 0, uint8_t(l.spans.size()));
    put(r + 1, l.raid);
    put(r + 2, l.read);
    put(r + 3, l.stripe);
    put(r + 4, l.state);
    put(r + 5, l.write);
    put(r + 6, l.cache);
    // One member count serves the whole record and is taken from the first span.
    // VORM_ADD_LOGICAL_DRIVE reads it back in the same way, for each of its spans.
    put(r + 7, uint8_t(l.spans.empty() ? 0 : l.spans[0].size()));
    for (size_t s = 0; s < l.spans.size() && s < VORM_MAX_SPANS; ++s) {
      // A span takes 72 bytes: its block count, low byte first, then pairs of channel and target.
      // Member 2 of span 1 is therefore at r + 92 and r + 93.
      for (size_t i = 0; i < 4; ++i) put(r + 12 + 72 * s + i, uint8_t(l.span_blocks >> (8 * i)));
      for (size_t m = 0; m < l.spans[s].size() && m < VORM_MAX_SPAN_MEMBERS; ++m) {
        put(r + 16 + 72 * s + 2 * m, uint8_t(l.spans[s][m].first));
        put(r + 17 + 72 * s + 2 * m, uint8_t(l.spans[s][m].second));
      }
    }
  }
  // The state table gives 128 bytes to a channel and 8 to a target, so channel 1, target 2 is at
  // 23365 + 128 + 16 = 23509. Targets from 16 up would land in the next channel's part and are
  // left out.
  for (const VormDrive& d : a.drives)
    if (d.channel < 16 && d.target < 16) put(23365 + d.channel * 128 + d.target * 8, d.state);
}

// The raw drive page (200/5): the address of the first device at or after
// (bus, unit) in channel order, its flags, state, width and speed; the
// positions of running operations from the page a test set.
std::vector<uint8_t> VormModel::drive_page(VormAdapter& a, unsigned bus, unsigned unit) {
  std::vector<uint8_t> p(512, 0);
  const VormDrive* next = nullptr;
  // The drives are not sorted, so all are looked at and the lowest address that is not before the
  // asked one is kept. With drives at (0,3) and (1,0), asking for (0,4) gives (1,0). A scan walks
  // on by asking for the address after the last answer.
  for (const VormDrive& d : a.drives) {
    if (d.channel < bus || (d.channel == bus && d.target < unit)) continue;
    if (!next || d.channel < next->channel || (d.channel == next->channel && d.target < next->target)) next = &d;
  }
  if (next == nullptr) {
    p[1] = uint8_t(a.channels);  // past the last channel
    p[2] = 0;
    return p;
  }
  p[1] = uint8_t(next->channel);
  p[2] = uint8_t(next->target);
  p[4] = next->flags;
  p[6] = next->page_state;
  p[7] = next->width;
  vormlib::PutU16(p.data(), 8, next->speed);
  return p;
}

// Runs a SCSI command against the drive the block names. Only status 0 changes the caller's data
// or marker51; on a failure both stay as they were.
int VormModel::passthru(VormAdapter& a, int channel, int target, VormScsiPassThru& block) {
  // The host's form of the block (flags 0) names the drive in bytes 2 and 3.
  if (block.flags != 0x08) {
    const uint8_t* head = reinterpret_cast<const uint8_t*>(&block);
    channel = head[2];
    target = head[3];
  }
  VormDrive* d = drive_at(a, unsigned(channel), unsigned(target));
  if (d == nullptr) return VORM_STATUS_NO_DEVICE;  // selection time-out
  // The answer is built in a page of its own and copied to the block's data
  // area, or to the caller's buffer the block points at, never past its length.
  uint8_t page[VORM_PASSTHRU_DATA];
  memset(page, 0, sizeof(page));
  const int status = passthru_page(*d, block, page);
  // A block without a pointer, or with one to its own area, gets the full VORM_PASSTHRU_DATA
  // bytes. With a foreign buffer dataLength is the limit: 36 means that just 36 bytes are copied.
  uint8_t* to = block.data != nullptr ? block.data : block.area;
  const size_t room = block.data == nullptr || block.data == block.area
                          ? VORM_PASSTHRU_DATA
                          : std::min<size_t>(block.dataLength, VORM_PASSTHRU_DATA);
  if (status == 0) memcpy(to, page, room);
  if (status == 0) block.marker51 = 0;  // GOOD
  return status;
}

// Fills in the answer by the command's operation code. The page must come in zeroed, as passthru()
// does it, because only bytes that differ from zero are written.
int VormModel::passthru_page(VormDrive& dr, VormScsiPassThru& block, uint8_t* data) {
  VormDrive* d = &dr;
  const uint8_t op = block.cdb[0];
  if (op == 0x00) return 0;  // TEST UNIT READY
  // The serial number page of INQUIRY (vital product data, 0x80). It has to stand before the plain
  // INQUIRY below, which takes every 0x12 that is left. The length is a single byte, hence the cut
  // at 255.
  if (op == 0x12 && (block.cdb[1] & 1) && block.cdb[2] == 0x80) {
    data[1] = 0x80;
    data[3] = uint8_t(std::min<size_t>(d->serial.size(), 255));
    memcpy(data + 4, d->serial.data(), data[3]);
    return 0;
  }
  if (op == 0x12) {
    data[0] = d->type;
    // Additional length: 47 bytes follow byte 4, 52 in all, which takes in the "SAF-TE" mark at
    // bytes 44 to 49. Texts are padded with spaces, not zeros, as INQUIRY fields are.
    data[4] = 47;
    auto put = [&](size_t at, const std::string& t, size_t n) {
      memset(data + at, ' ', n);
      memcpy(data + at, t.data(), std::min(n, t.size()));
    };
    put(8, d->vendor, 8);
    put(16, d->model, 16);
    put(32, d->revision, 4);
    if (d->type == 3 && d->saf_te) memcpy(data + 44, "SAF-TE", 6);
    return 0;
  }
  // MODE SENSE for page 4, the rigid disk geometry. The rotation rate is at bytes 20 and 21 of the
  // page, after a header of four bytes, high byte first: 7200 gives 0x1C and 0x20.
  if (op == 0x1A && block.cdb[2] == 0x04) {
    data[24] = uint8_t(d->rpm >> 8);
    data[25] = uint8_t(d->rpm);
    return 0;
  }
  if (op == 0x25) {
    // READ CAPACITY reports the last block's address and not the count, so 2048000 blocks give
    // 2047999. No blocks gives 0, where the subtraction would have wrapped. Both words go out high
    // byte first.
    const uint32_t last = d->blocks ? d->blocks - 1 : 0;
    for (int i = 0; i < 4; ++i) {
      data[i] = uint8_t(last >> (24 - 8 * i));
      data[4 + i] = uint8_t(d->block_size >> (24 - 8 * i));
    }
    return 0;
  }
  return 0x02;  // check condition
}

// Answers a raw controller command, known by its command and sub-command numbers. handle() has
// already checked the adapter number. The order of the tests matters: several of them share a key
// with a stored page or a case of the switch and must be reached before it.
int VormModel::raw(VormRequest& r, VormRawCommand& cmd) {
  VormAdapter& a = adapters_[size_t(r.adapter)];
  uint8_t* data = static_cast<uint8_t*>(cmd.data);
  // The size comes from the raw record and not from the length of the outer call, which describes
  // the record itself.
  const size_t n = data != nullptr ? cmd.dataLength : 0;
  auto reply = [&](const std::vector<uint8_t>& bytes) {
    if (n == 0) return kUnknownCommand;
    // The buffer is cleared in full first, so a reply shorter than the caller's room is followed
    // by zeros and not by old bytes. A longer reply is cut.
    memset(data, 0, n);
    if (!bytes.empty()) memcpy(data, bytes.data(), std::min(n, bytes.size()));
    return 0;
  };
  // Both numbers in one word, the command in the upper half: 200/5 becomes 13107205. The stored
  // pages and the switch below use this form.
  const uint32_t key = cmd.command << 16 | cmd.subCommand;
  auto stored = a.raw_pages.find(key);
  // Direction 2 is data sent to the controller. Once a page is stored under this key, a write just
  // replaces its bytes, and a read gets them further down.
  if (stored != a.raw_pages.end() && cmd.direction == 2) {
    stored->second.assign(data, data + n);
    return 0;
  }
  if (cmd.command == 200 && (cmd.subCommand == 201 || cmd.subCommand == 200)) {
    // Transfer parameters of a drive: rate at bytes 2-3, width at byte 4.
    VormDrive* d = drive_at(a, cmd.params[0], cmd.params[1]);
    if (d == nullptr) return VORM_STATUS_NO_DEVICE;
    // Tested before the bytes are used, as the write below reads up to data[4] from the caller's
    // buffer.
    if (n < 16) return kUnknownCommand;
    if (cmd.subCommand == 200) {
      d->transfer_rate = vormlib::U16(data, 2);
      d->width = data[4];
      return 0;
    }
    std::vector<uint8_t> t(16, 0);
    vormlib::PutU16(t.data(), 2, d->transfer_rate);
    t[4] = d->width;
    return reply(t);
  }
  // Blink of a drive and channel termination: nothing to answer.
  if (key == (200u << 16 | 148) || key == (114u << 16 | 1)) return 0;
  if (cmd.command == 200 && cmd.subCommand == 5) {
    // A page a test put in place answers as it is.
    auto it = drive_pages_.find(page_key(r.adapter, int(cmd.params[0]), int(cmd.params[1])));
    if (it != drive_pages_.end()) return reply(it->second);
    return reply(drive_page(a, cmd.params[0], cmd.params[1]));
  }
  if (cmd.direction == 2 && data != nullptr) {
    // Written pages: what a later read of the page gives, and the state the
    // scan reads back.
    static const std::pair<uint32_t, uint32_t> kWrites[] = {
        {200 << 16 | 209, 200 << 16 | 208}, {164 << 16 | 64, 164 << 16 | 64}, {164 << 16 | 65, 164 << 16 | 65},
        {164 << 16 | 210, 164 << 16 | 209}, {51 << 16 | 0, 50 << 16 | 0},     {56 << 16 | 3, 56 << 16 | 2}};
    // Each pair is the key written and the key it is read back under: what goes to 200/209 is
    // later read at 200/208. The checks on n let a short write be stored without reading past its
    // end. A write not in the table is refused here, so it cannot fall through to the reads.
    for (const auto& w : kWrites) {
      if (w.first != key) continue;
      std::vector<uint8_t> bytes(data, data + n);
      if (key == (200u << 16 | 209) && n > 4) a.auto_rebuild = bytes[4];
      if (key == (164u << 16 | 64) && n > 0) a.cc_mode = bytes[0];
      if (key == (164u << 16 | 65) && n > 0) a.raw164_65 = bytes[0];
      if (key == (164u << 16 | 210) && n > 0) a.raw164_209 = bytes[0];
      if (key == (51u << 16 | 0) && n > 1) a.raw50a = bytes[0], a.raw50b = bytes[1];
      if (key == (56u << 16 | 3) && n > 1) a.raw56_seconds = vormlib::U16(bytes.data(), 0);
      a.raw_pages[w.second] = bytes;
      return 0;
    }
    return kUnknownCommand;
  }
  if (key == (200u << 16 | 113)) {
    if (!a.has_battery) return 0x04;
    sim::log_append(a.battery_commands, cmd.params[1], log_limit_);
    return 0;
  }
  // A record put in place for this battery parameter goes before the built one. count() is asked
  // first, since the index operator would add an empty record.
  if (key == (200u << 16 | 112) && a.has_battery && a.battery_records.count(cmd.params[0]))
    return reply(a.battery_records[cmd.params[0]]);
  // The parameter tells this apart from the plain 164/64 read, which gives cc_mode, so it has to
  // be tested before the stored page and the switch.
  if (key == (164u << 16 | 64) && cmd.params[0] == 3) return reply(a.bad_blocks);
  if (key == (164u << 16 | 65) && cmd.params[0] == 2) {
    // The list goes out with 255 as its end mark. The mark is added to a copy, or each read would
    // make the adapter's own list longer.
    std::vector<uint8_t> list = a.affected_lds;
    list.push_back(255);
    return reply(list);
  }
  if (key == (200u << 16 | 153)) {
    if (cmd.params[0] == 1) {
      std::vector<uint8_t> info(16, 0);
      vormlib::PutU32(info.data(), 0, a.nvram_capacity);
      vormlib::PutU32(info.data(), 4, a.nvram_written);
      // The number of the newest entry, one less than the count written. With nothing written it
      // is 0 and does not wrap.
      vormlib::PutU32(info.data(), 12, a.nvram_written ? a.nvram_written - 1 : 0);
      return reply(info);
    }
    // The sequence number comes in four parameters, high byte first: 0, 0, 1, 2 asks for entry
    // 258. An entry that was trimmed away or never written ends in 0x0B.
    const uint32_t seq = cmd.params[1] << 24 | cmd.params[2] << 16 | cmd.params[3] << 8 | cmd.params[4];
    for (const std::vector<uint8_t>& e : a.nvram)
      if (vormlib::U32(e.data(), 0) == seq) return reply(e);
    return 0x0B;
  }
  if (stored != a.raw_pages.end()) return reply(stored->second);
  // The same buffer handle() uses, protected by mutex_. At least one byte is made, so that writing
  // b[0] in the cases below is valid even when the caller gave no room; reply() then refuses such
  // a call.
  std::vector<uint8_t>& b = scratch_;
  b.assign(std::max<size_t>(n, 1), 0);
  switch (key) {
    case 200 << 16 | 112:
      if (!a.has_battery) return 0x04;
      // The first parameter picks the battery record: 16, 17, 18 and 19 each have a size of their
      // own. Any other number gives zeros of the caller's length.
      if (cmd.params[0] == 16) {
        b.resize(12);
        b[7] = a.battery_value;
        b[8] = a.battery_type;
        b[10] = a.battery_flags;
      } else if (cmd.params[0] == 19) {
        b.assign(44, 0);
        vormlib::PutU16(b.data(), 0, a.battery_cycles);
        vormlib::PutU16(b.data(), 6, a.battery_days);
        vormlib::PutU16(b.data(), 8, a.battery_capacity);
        memcpy(b.data() + 10, a.battery_name.data(), std::min<size_t>(a.battery_name.size(), 30));
      } else if (cmd.params[0] == 17) {
        b.assign(28, 0);
        // The trend is signed and is stored as 16 bits in two's complement, so -2 goes out as
        // 0xFFFE.
        vormlib::PutU16(b.data(), 20, uint16_t(int16_t(a.battery_temperature_trend)));
      } else if (cmd.params[0] == 18) {
        b.assign(40, 0);
      }
      return reply(b);
    case 200 << 16 | 1:
      b.assign(1024, 0);
      vormlib::PutU16(b.data(), 418, a.memory_kb);
      b[148] = a.memory_ecc;
      memcpy(b.data() + 96, a.firmware_text.data(), std::min<size_t>(a.firmware_text.size(), 63));
      return reply(b);
    case 56 << 16 | 0: b[0] = a.raw56; return reply(b);
    case 56 << 16 | 2:
      b.assign(3, 0);
      vormlib::PutU16(b.data(), 0, a.raw56_seconds);
      return reply(b);
    case 200 << 16 | 208:
      b.assign(128, 0);
      b[4] = a.auto_rebuild;
      return reply(b);
    case 164 << 16 | 64: b[0] = a.cc_mode; return reply(b);
    case 164 << 16 | 209: b[0] = a.raw164_209; return reply(b);
    case 164 << 16 | 65: b[0] = a.raw164_65; return reply(b);
    case 50 << 16 | 0:
      b.assign(2, 0);
      b[0] = a.raw50a;
      b[1] = a.raw50b;
      return reply(b);
    case 113 << 16 | 0:
      b.assign(8, 0);
      memcpy(b.data(), a.chanprop, 7);
      return reply(b);
    default: return kUnknownCommand;
  }
}

// Carries out one command on the model with mutex_ held and returns its status. Task commands are
// offered the call first, then come fixed replies, the raw passthru and the switch. The first one
// that answers ends the call.
int VormModel::handle(VormRequest& r, void* data) {
  if (r.adapter < 0 || size_t(r.adapter) >= adapters_.size()) return kNoAdapter;
  VormAdapter& a = adapters_[size_t(r.adapter)];
  advance(a);
  int task_status = 0;
  if (task_command(r, a, data, task_status)) return task_status;
  // A null buffer and a length of zero or less both mean no room. Without the test a negative
  // length would turn into a huge size.
  const size_t n = data != nullptr && r.length > 0 ? size_t(r.length) : 0;
  uint8_t* out = static_cast<uint8_t*>(data);
  auto reply = [&](const std::vector<uint8_t>& bytes) {
    if (n == 0) return kUnknownCommand;
    memset(out, 0, n);
    if (!bytes.empty()) memcpy(out, bytes.data(), std::min(n, bytes.size()));
    return 0;
  };
  auto over = replies_.find(reply_key(r.adapter, r.code));
  if (over != replies_.end()) return reply(over->second);
  const bool sata = a.sata;
  // Negative parameters become very large numbers here, which match no drive, so they need no
  // check of their own.
  const unsigned bus = unsigned(r.param1), unit = unsigned(r.param2);
  // The drive a (bus, unit) command addresses: on a SATA adapter without
  // two channels per bus, channel = bus * 2 + unit, target 0.
  auto addressed = [&]() -> VormDrive* {
    // The paired flag alone decides which lookup counts; sata is not asked. With it, bus 1 and
    // unit 1 lead to channel 3, target 0, and the plain lookup's result is dropped.
    VormDrive* d = drive_at(a, bus, unit);
    if (a.paired) d = drive_at(a, bus * 2 + unit, 0);
    return d;
  };
  if (r.code == VORM_ISSUE_VORMLIB_PASSTHRU) {
    if (data == nullptr) return kUnknownCommand;
    return raw(r, *static_cast<VormRawCommand*>(data));
  }
  // Built replies reuse one buffer: most commands are small reads, asked
  // again and again by scans and polls. A reply is built to its own size
  // (one byte unless assigned more) and zero-filled to the caller's length
  // by reply().
  std::vector<uint8_t>& b = scratch_;
  // Clears what the command before left in the shared buffer and leaves one zero byte, which the
  // one-byte replies below fill in.
  b.assign(1, 0);
  switch (r.code) {
    case VORM_GET_EXTENDED_ADAPTER_INFO: {
      // Unlike the replies cut to fit, this record is given in full or refused.
      if (data == nullptr || r.length < VORM_EXTENDED_INFO_SIZE) return kUnknownCommand;
      std::vector<uint8_t> e = extended_info(size_t(r.adapter));
      memcpy(data, e.data(), e.size());
      return 0;
    }
    case VORM_READ_CONFIG:
      if (n == 0) return kUnknownCommand;
      memset(out, 0, n);
      config_image(a, out, n);
      return 0;
    case VORM_GET_ARRAY_INFO: {
      if (n == 0) return kUnknownCommand;
      memset(out, 0, n);
      const size_t count = std::min<size_t>(a.logical_drives.size(), VORM_ARRAY_ROWS);
      // Checks every byte by itself, so a buffer that ends inside a word gets the part that fits.
      // A row is 164 bytes: row 2 has its mark at 332 and its number at 336.
      auto put = [&](size_t at, uint32_t v) {
        for (size_t i = 0; i < 4 && at + i < n; ++i) out[at + i] = uint8_t(v >> (8 * i));
      };
      put(0, uint32_t(count));
      for (size_t i = 0; i < count; ++i) {
        put(4 + i * 164, 1);
        put(8 + i * 164, uint32_t(i));
      }
      return 0;
    }
    case VORM_GET_CHANNEL_NUMBER:
      b.assign(4, 0);
      vormlib::PutU32(b.data(), 0, a.channels);
      return reply(b);
    case VORM_GET_DRIVE_MAP_INFO: {
      b.assign(VORM_DRIVE_MAP_SIZE, 0);
      // The map covers all adapters, one row each, whichever adapter was asked. The loop stops
      // when a whole row no longer fits, and a row takes no more drives than it has words after
      // its first 8 bytes.
      for (size_t i = 0; i < adapters_.size() && (i + 1) * VORM_DRIVE_MAP_ROW <= VORM_DRIVE_MAP_SIZE; ++i) {
        const VormAdapter& x = adapters_[i];
        const size_t count = std::min<size_t>(x.logical_drives.size(), (VORM_DRIVE_MAP_ROW - 8) / 4);
        vormlib::PutU32(b.data(), i * VORM_DRIVE_MAP_ROW + 4, uint32_t(count));
        for (size_t k = 0; k < count; ++k)
          vormlib::PutU32(b.data(), i * VORM_DRIVE_MAP_ROW + 8 + 4 * k, uint32_t(x.logical_drives[k].disk_index));
      }
      return reply(b);
    }
    case VORM_GET_PCI_INFORMATION:
      b.assign(VORM_PCI_INFO_SIZE, 0);
      vormlib::PutU32(b.data(), 0, a.pci_bus);
      b[4] = a.pci_device;
      b[5] = a.pci_function;
      vormlib::PutU16(b.data(), 6, a.pci_device_id);
      vormlib::PutU16(b.data(), 8, a.pci_vendor);
      b[15] = a.pci_slot;
      return reply(b);
    case VORM_GET_PREDICT_FAIL_MAP: return reply(std::vector<uint8_t>(VORM_PREDICT_FAIL_MAP_SIZE, 0));
    case VORM_CLUSTER_STATE: return reply(std::vector<uint8_t>(4, 0));
    case VORM_GET_BATTERY_INFO:
      if (!a.has_battery) return 0x04;
      b.assign(8, 0);
      vormlib::PutU32(b.data(), 0, a.battery);
      return reply(b);
    case VORM_GET_ALARM_STATE: b[0] = a.alarm; return reply(b);
    case VORM_PATROL_READ_OPERATION:
      // Brings the pass up to date first, so that one already finished is counted before it is
      // stopped, started anew or reported.
      patrol_advance(a);
      if (r.param1 == 4) {
        a.patrol_running = true;
        a.patrol_since = now();
        return 0;
      }
      if (r.param1 == 5) {
        a.patrol_running = false;
        return 0;
      }
      if (r.param1 == 6) {
        b.assign(8, 0);
        vormlib::PutU32(b.data(), 0, uint32_t(a.patrol_passes));
        // Share of the pass in percent: begun at 1000 ms and 8000 ms long, it stands at 25 at 3000
        // ms. Byte 6 is 2 while a pass runs and 255 otherwise.
        const int64_t done = a.patrol_running ? (now() - a.patrol_since) * 100 / a.patrol_pass_ms : 0;
        b[5] = uint8_t(std::min<int64_t>(done, 100));
        b[6] = a.patrol_running ? 2 : 255;
        return reply(b);
      }
      // Parameters 0 and 2 read the mode and the delay, 1 and 3 set them from the first byte of
      // the buffer. The setters return without reply(), which would write over the caller's byte.
      if (r.param1 == 0)
        b[0] = a.patrol_mode;
      else if (r.param1 == 2)
        b[0] = a.patrol_delay;
      else if (r.param1 == 1 && n > 0)
        a.patrol_mode = out[0];
      else if (r.param1 == 3 && n > 0)
        a.patrol_delay = out[0];
      else if (r.param1 == 6)
        b.assign(8, 0);
      else
        return 0;
      if (r.param1 == 1 || r.param1 == 3) return 0;
      return reply(b);
    case VORM_GET_CONTROLLER_ACTIVITY_INFO: {
      b.assign(VORM_ACTIVITY_INFO_SIZE, 0);
      b[0] = a.activity_flags;
      for (size_t k = 0; k < a.logical_drives.size() && k < 40; ++k) {
        b[1 + k] = a.logical_drives[k].activity;
        // Byte 0 sums up the adapter: bits 1 to 4 come from the logical drives, bit 0 is set by a
        // drive with activity 1. An activity of 0x05 adds just 0x04.
        b[0] |= a.logical_drives[k].activity & 0x1E;
      }
      for (const VormDrive& d : a.drives)
        if (d.activity == 1) b[0] |= 0x01;
      // The drives follow the 40 logical ones, 16 to a channel, so channel 1, target 2 is at 41 +
      // 16 + 2 = 59. The test keeps high addresses from running past the buffer.
      for (const VormDrive& d : a.drives)
        if (41 + d.channel * 16 + d.target < VORM_ACTIVITY_INFO_SIZE) b[41 + d.channel * 16 + d.target] = d.activity;
      return reply(b);
    }
    case VORM_GETSET_FAST_INIT:
      // Parameter 1 with data sets the value; anything else reads it. The initiator id below works
      // alike.
      if (r.param1 == 1 && n > 0) {
        a.fast_init = out[0];
        return 0;
      }
      b[0] = a.fast_init;
      return reply(b);
    case VORM_GETSET_INITIATOR_ID:
      if (r.param1 == 1 && n > 0) {
        a.initiator_id = out[0];
        return 0;
      }
      b[0] = a.initiator_id;
      return reply(b);
    case VORM_SET_REBUILD_RATE:
      if (n > 0) a.rebuild_rate = out[0];
      return 0;
    case VORM_SET_BEEP_OFF: a.alarm = 0; return 0;
    case VORM_SET_BEEP_ON: a.alarm = 1; return 0;
    case VORM_QUIET_BEEP: return 0;
    case VORM_MPT_CHANNEL_PROPERTIES:
      b.assign(VORM_CHANPROP_SIZE, 0);
      memcpy(b.data(), a.chanprop, 7);
      return reply(b);
    case VORM_GET_MAX_ADAPTER_SPEED:
      b.assign(4, 0);
      vormlib::PutU32(b.data(), 0, a.max_speed);
      return reply(b);
    case VORM_GET_SCSI_RATE: b[0] = a.scsi_rate; return reply(b);
    case VORM_GET_CHANNEL_TYPE:
      b.assign(2, 0);
      b[0] = a.channel_type;
      return reply(b);
    case VORM_GET_DRIVE_TYPE: {
      VormDrive* d = addressed();
      if (d == nullptr) return VORM_STATUS_NO_DEVICE;
      b[0] = d->type;
      return reply(b);
    }
    case VORM_PHY_DRIVE_INFO: {
      VormDrive* d = addressed();
      if (d == nullptr) return VORM_STATUS_NO_DEVICE;
      b.assign(VORM_PHYSICAL_DRIVE_INFO_SIZE, 0);
      // For SATA, vendor and model are joined in the model field from byte 13, cut to 16 bytes,
      // and the vendor field stays zero. Other drives fill both fields.
      if (sata) {
        const std::string name = d->model.empty() ? d->vendor : d->vendor + " " + d->model;
        memcpy(b.data() + 13, name.data(), std::min<size_t>(name.size(), 16));
      } else {
        memcpy(b.data() + 4, d->vendor.data(), std::min<size_t>(d->vendor.size(), 8));
        memcpy(b.data() + 13, d->model.data(), std::min<size_t>(d->model.size(), 16));
      }
      memcpy(b.data() + 30, d->revision.data(), std::min<size_t>(d->revision.size(), 8));
      return reply(b);
    }
    case VORM_GET_DRIVE_SIZE: {
      VormDrive* d = addressed();
      if (d == nullptr) return VORM_STATUS_NO_DEVICE;
      // Each request uses up one busy answer: with size_busy 2 the first two get VORM_STATUS_BUSY
      // and the third the size.
      if (d->size_busy > 0) {
        --d->size_busy;
        return VORM_STATUS_BUSY;
      }
      b.assign(4, 0);
      vormlib::PutU32(b.data(), 0, d->size_mb);
      return reply(b);
    }
    case VORM_GET_TARGET_SPEED: {
      VormDrive* d = addressed();
      if (d == nullptr) return VORM_STATUS_NO_DEVICE;
      b[0] = d->target_speed;
      return reply(b);
    }
    case VORM_BREVIX_SCSI_PASSTHRU:
      if (data == nullptr || size_t(r.length) < sizeof(VormScsiPassThru)) return kUnknownCommand;
      return passthru(a, r.param1, r.param2, *static_cast<VormScsiPassThru*>(data));
    case VORM_INQUIRY: {
      VormDrive* d = addressed();
      if (d == nullptr || d->type != 3) return VORM_STATUS_NO_DEVICE;
      b.assign(VORM_INQUIRY_SIZE, 0);
      memcpy(b.data() + 36, d->vendor.data(), std::min<size_t>(d->vendor.size(), 8));
      memcpy(b.data() + 20, d->model.data(), std::min<size_t>(d->model.size(), 16));
      memcpy(b.data() + 44, d->revision.data(), std::min<size_t>(d->revision.size(), 4));
      return reply(b);
    }
    case VORM_COMMAND_7E: {
      VormDrive* d = addressed();
      if (d == nullptr) return VORM_STATUS_NO_DEVICE;
      b.assign(4, 0);
      vormlib::PutU32(b.data(), 0, d->processor_kind);
      return reply(b);
    }
    case VORM_ENCLOSURE_STATUS: {
      VormDrive* d = addressed();
      if (d == nullptr || d->enclosure.empty()) return VORM_STATUS_NO_DEVICE;
      return reply(d->enclosure);
    }
    case VORM_GET_LOGICAL_DRV_INFO: {
      if (r.param1 < 0 || size_t(r.param1) >= a.logical_drives.size()) return 0x0B;
      const VormLogicalDrive& l = a.logical_drives[size_t(r.param1)];
      b.assign(10, 0);
      uint32_t members = 0;
      for (const auto& s : l.spans) members += uint32_t(s.size());
      // A size set in the scenario wins. Otherwise it is the blocks per member times the members
      // of all spans, halved for RAID 1: 1000 blocks on two drives make 1000 there and 2000 at
      // RAID 0.
      vormlib::PutU32(b.data(), 0, l.size ? l.size : l.span_blocks * (l.raid == 1 ? members / 2 : members));
      b[4] = l.raid;
      b[5] = l.write;
      b[6] = l.stripe;
      b[7] = l.read;
      b[8] = l.cache;
      b[9] = l.state;
      return reply(b);
    }
    case VORM_FLUSH:
    case VORM_BEEP_TEST: return 0;
    case VORM_RESET_CONFIG: a.logical_drives.clear(); return 0;
    case VORM_DELETE_LAST_LOGICAL_DRIVE:
      if (a.logical_drives.empty()) return 0x0B;
      // Only the last one can go, so the numbers of the others, which are their places in the
      // list, do not shift.
      a.logical_drives.pop_back();
      return 0;
    case VORM_ADD_LOGICAL_DRIVE: {
      // A whole record is required, because the fields below are read at fixed offsets. They
      // follow the layout config_image() writes, except that the state in byte 4 is not taken
      // over. The new drive goes to the end and gets the next number.
      if (n < VORM_LD_RECORD_SIZE) return kUnknownCommand;
      if (a.logical_drives.size() >= VORM_MAX_LOGICAL_DRIVES) return 0x0B;
      VormLogicalDrive l;
      l.raid = out[1];
      l.read = out[2];
      l.stripe = out[3];
      l.write = out[5];
      l.cache = out[6];
      l.span_blocks = vormlib::U32(out, 12);
      for (unsigned sp = 0; sp < out[0] && sp < VORM_MAX_SPANS; ++sp) {
        std::vector<std::pair<unsigned, unsigned>> members;
        for (unsigned k = 0; k < out[7] && k < VORM_MAX_SPAN_MEMBERS; ++k)
          members.emplace_back(out[16 + 72 * sp + 2 * k], out[17 + 72 * sp + 2 * k]);
        l.spans.push_back(members);
      }
      a.logical_drives.push_back(l);
      return 0;
    }
    case VORM_NVRAM_LOG_DATA: {
      if (r.param1 == 1) {
        // Only the entries go. nvram_written runs on, so sequence numbers are not used twice.
        a.nvram.clear();
        return 0;
      }
      if (n < sizeof(VormLogData)) return kUnknownCommand;
      b.assign(sizeof(VormLogData), 0);
      // The newest entries that fit, the oldest of them first. If there were 4 slots and 10
      // entries, those at places 6 to 9 would be sent.
      const size_t count = std::min<size_t>(a.nvram.size(), VORM_LOG_SLOTS);
      vormlib::PutU32(b.data(), 0, uint32_t(count));
      for (size_t i = 0; i < count; ++i)
        memcpy(b.data() + 4 + i * VORM_LOG_ENTRY_SIZE, a.nvram[a.nvram.size() - count + i].data(), VORM_LOG_ENTRY_SIZE);
      return reply(b);
    }
    case VORM_REBUILD_ERROR_TABLE: return reply(a.rebuild_errors);
    case VORM_RECONSTRUCT_DRIVE: return kUnknownCommand;
    case VORM_DEDICATED_SPARE_QUERY: {
      VormDrive* d = addressed();
      // Only a drive in state 6 that is dedicated has an answer: its number in the first byte and
      // 0xFF in the other four.
      if (d == nullptr || d->state != 6 || d->dedicated < 0) return 0x01;
      b.assign(5, 0xFF);
      b[0] = uint8_t(d->dedicated);
      return reply(b);
    }
    case VORM_CHANGE_POLICY: {
      // The policies of one logical drive from the image sent back.
      if (n < VORM_CONFIG_SIZE || r.param1 < 0 || size_t(r.param1) >= a.logical_drives.size()) return 0x0B;
      // The caller sends the whole configuration image, but just three policy bytes of the record
      // named by param1 are used. Changes anywhere else in the image have no effect.
      VormLogicalDrive& l = a.logical_drives[size_t(r.param1)];
      const uint8_t* rec = out + 4 + size_t(r.param1) * VORM_LD_RECORD_SIZE;
      l.read = rec[2];
      l.write = rec[5];
      l.cache = rec[6];
      return 0;
    }
    case VORM_QUIET_CHANNEL:
    case VORM_ACTIVATE_CHANNEL:
    case VORM_SET_CHANNEL_TERMINATE:
    case VORM_DRIVE_IDENTIFY:
    case VORM_DRIVE_IDENTIFY_END: return 0;
    case VORM_SET_CHANNEL_TYPE:
      if (n < 1) return kUnknownCommand;
      a.channel_type = out[0];
      return 0;
    default: return kUnknownCommand;
  }
}

// One vendor command from start to end: count the call in, note the request, look for a fault, run
// handle(), then damage and log the reply. The mutex is held from the second lock on, apart from
// the sleep in wait_slow(), so handle() runs for one call at a time.
int VormModel::command(int code, int adapter, int p1, int p2, int length, void* data) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // Counted under a lock of its own, released before the main one is taken. Calls that wait for
    // their turn are counted too, and so max_concurrent() can show overlapping callers although
    // the work itself is serialised.
    if (++inside_ > max_inside_) max_inside_ = inside_;
  }
  // Sleeps without the lock, which gives other threads time to enter and be counted.
  if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::unique_lock<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "VormLibCommand";
  r.code = code;
  r.adapter = adapter;
  r.param1 = p1;
  r.param2 = p2;
  r.length = length;
  // The raw command record carries its own data area.
  void* reply = data;
  size_t n = data_bytes(length, data);
  // The request's bytes are kept only for the log.
  if (code == VORM_ISSUE_VORMLIB_PASSTHRU && data != nullptr) {
    const VormRawCommand* raw = static_cast<const VormRawCommand*>(data);
    r.raw_command = raw->command;
    r.sub_command = raw->subCommand;
    r.raw_params[0] = raw->params[0];
    r.raw_params[1] = raw->params[1];
    // For a raw command the reply is the data area the record points to. Faults and the log must
    // work on that, not on the record in the caller's buffer.
    reply = raw->data;
    n = raw->data != nullptr ? raw->dataLength : 0;
    if (logging_) {
      r.request.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + sizeof(VormRawCommand));
      // The record holds just a pointer to its data, so for a write the bytes themselves are put
      // behind it in the log.
      if (raw->direction == 2 && n > 0)
        r.request.insert(r.request.end(), static_cast<uint8_t*>(raw->data), static_cast<uint8_t*>(raw->data) + n);
    }
  } else if (n > 0 && logging_) {
    r.request.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
  }
  if (code == VORM_BREVIX_SCSI_PASSTHRU && data != nullptr && size_t(length) >= sizeof(VormScsiPassThru))
    r.cdb = static_cast<const VormScsiPassThru*>(data)->cdb[0];
  std::optional<VormFault> f = match(r);
  wait_slow(lk, f);
  // A failing fault skips handle() altogether, so the model stays unchanged. The other kinds let
  // the command take full effect first and touch only its reply.
  if (f && f->kind == VormFault::Kind::Status) {
    r.status = f->status;
    finish(r, std::nullopt, nullptr, 0);
  } else {
    r.status = handle(r, data);
    // After a failed command there is no reply, so its buffer is neither damaged nor logged.
    finish(r, f, r.status == 0 ? reply : nullptr, r.status == 0 ? n : 0);
  }
  --inside_;
  return r.status;
}

// Returns a copy, so a caller can go through it while other threads add requests.
std::vector<VormRequest> VormModel::log() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return std::vector<VormRequest>(log_.begin(), log_.end());
}

void VormModel::clear_log() {
  std::lock_guard<std::mutex> lk(mutex_);
  log_.clear();
}

void VormModel::set_logging(bool on) {
  std::lock_guard<std::mutex> lk(mutex_);
  logging_ = on;
}

// Returns the fault's place in the list, which holds until clear_faults() empties it.
int VormModel::add_fault(const VormFault& f) {
  std::lock_guard<std::mutex> lk(mutex_);
  faults_.push_back({f, 0, false});
  return int(faults_.size()) - 1;
}

// A call already asleep in wait_slow() has its own copy of the fault and finishes with it.
void VormModel::clear_faults() {
  std::lock_guard<std::mutex> lk(mutex_);
  faults_.clear();
}

// An unknown adapter is passed over in silence. The family's timed changes edit the adapter first
// and queue second, so a host that reacts to the notification finds the new state.
void VormModel::queue_notification(int adapter, uint32_t number) {
  std::lock_guard<std::mutex> lk(mutex_);
  if (adapter >= 0 && size_t(adapter) < adapters_.size()) adapters_[size_t(adapter)].notifications.push_back(number);
}

size_t VormModel::adapter_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return adapters_.size();
}

// Replaces the adapters with all they carry, their queues and event logs included. Faults, fixed
// replies and drive pages are kept by number outside the adapters and stay.
void VormModel::set_adapters(const std::vector<VormAdapter>& adapters) {
  std::lock_guard<std::mutex> lk(mutex_);
  // Assigned over the old ones: their room is reused.
  adapters_ = adapters;
}

std::vector<VormAdapter> VormModel::adapters() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return adapters_;
}

// The highest count reached since the model was made. Only command() counts; init(), version() and
// poll() do not.
int VormModel::max_concurrent() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return max_inside_;
}

}  // namespace simvormlib
