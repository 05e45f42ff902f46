// The QT7 controller model: tables, tasks, events and every driver request.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/qt7.h"

namespace simqt7 {

using namespace qt7drv;

namespace {

// Text into IDENTIFY words in ATA order (first character in the high byte), blank padded.
void put_ata_text(uint16_t* w, const std::string& text, size_t chars) {
  // Steps two characters at a time, one word each. Text that runs out is padded, so "ABC" with
  // chars = 4 gives 0x4142 and 0x4320; text longer than chars is cut. An odd chars would still
  // write a full last word.
  for (size_t i = 0; i < chars; i += 2) {
    unsigned char hi = i < text.size() ? text[i] : ' ';
    unsigned char lo = i + 1 < text.size() ? text[i + 1] : ' ';
    w[i / 2] = uint16_t(hi << 8 | lo);
  }
}

// Both byte counts get the same figure. Many refusals below keep rc at 0 and report the failure
// inside the frame; a negative errno goes into rc.
IoResult done(size_t bytes, int rc = 0) { return IoResult{rc, bytes, bytes}; }

// The get request that stores the value a set or put request writes.
unsigned long getter_of(unsigned long req) {
  // Settings are stored under their get request only, so every write has to pass through this
  // mapping or the matching get would read a different entry.
  switch (req) {
    case kReqChannelThresholdPut: return kReqChannelThresholdGet;
    case kReqOrigChannelCountPut: return kReqOrigChannelCountGet;
    case kReqMaintLengthPut: return kReqMaintLengthGet;
    case kReqSmartCheckSet: return kReqSmartCheckGet;
    case kReqWriteCacheSet: return kReqWriteCacheGet;
    case kReqHotSparesSet: return kReqHotSparesGet;
    case kReqHotSwapSet: return kReqHotSwapGet;
    case kReqAlarmSet: return kReqAlarmGet;
    case kReqReadThresholdSet: return kReqReadThresholdGet;
    case kReqWriteThresholdSet: return kReqWriteThresholdGet;
    case kReqSubmitThresholdSet: return kReqSubmitThresholdGet;
    case kReqWriteModeSet: return kReqWriteModeGet;
    // A request that is not a listed set or put maps to itself.
    default: return req;
  }
}

// How many bad members an array survives. The figure does not grow with the array: two bad members
// exceed it at every level, and one is already too many for striping and spanning.
int tolerance(int raid) { return raid == kStriping || raid == kSpanning ? 0 : 1; }

}  // namespace

// Seeds the settings map with the values a get request returns until a set request or set_setting
// replaces them. The keys are get requests, the same ones getter_of produces.
Qt7Model::Qt7Model() {
  for (unsigned long g : {kReqSmartCheckGet, kReqWriteCacheGet, kReqHotSparesGet, kReqHotSwapGet, kReqAlarmGet})
    settings_[g] = 1;
  settings_[kReqWriteModeGet] = 0;
  settings_[kReqReadThresholdGet] = 8;
  settings_[kReqWriteThresholdGet] = 8;
  settings_[kReqSubmitThresholdGet] = 4;
  settings_[kReqChannelThresholdGet] = 16;
  settings_[kReqOrigChannelCountGet] = 4;
  settings_[kReqMaintLengthGet] = 10;
}

// Clamped to 1 or 2, because the disk table holds 16 disks, 8 for each controller. With one
// controller the disk-block table covers disks 0 to 7 only, so block_index gives -1 for disks 8 to
// 15.
void Qt7Model::set_controllers(int n) {
  std::lock_guard<std::mutex> l(mu_);
  controllers_ = std::clamp(n, 1, 2);
}
int Qt7Model::controllers() const {
  std::lock_guard<std::mutex> l(mu_);
  return controllers_;
}
// Only the low bit of the index counts, so the result stays inside two entries: 0 and 2 both give
// the first controller.
Controller& Qt7Model::controller(int c) { return ctrl_[c & 1]; }

// Replaces the whole Disk, so failure, rebuild mark, rates and LED state go back to their
// defaults. Unlike add_disk it raises no event and no notification, which suits setting up a scene
// before the driver is used.
void Qt7Model::set_disk(int disk, const DiskSpec& spec) {
  std::lock_guard<std::mutex> l(mu_);
  if (disk < 0 || disk >= 16) return;
  disks_[disk] = Disk();
  disks_[disk].present = true;
  disks_[disk].spec = spec;
}

// Sets up an array directly, without an event. Members are disk ids here, not the disk-block
// indexes a create request carries. Any refusal returns false before the array slot is touched.
bool Qt7Model::define_array(int index, int raid, const std::vector<int>& disks, const std::string& name,
                            uint16_t block) {
  std::lock_guard<std::mutex> l(mu_);
  if (index < 0 || index >= kMaxArrays || arrays_[index].exists || disks.empty() || disks.size() > 8) return false;
  // Array slots are split by controller: the first kArraysPerController belong to disks 0 to 7,
  // the next to disks 8 to 15. The loop below holds every other member to the same controller as
  // disks[0].
  if (index / kArraysPerController != disks[0] / 8) return false;
  for (int d : disks)
    if (d < 0 || d >= 16 || !disks_[d].present || assigned(d) || d / 8 != disks[0] / 8 ||
        std::count(disks.begin(), disks.end(), d) != 1)
      return false;
  Array& a = arrays_[index];
  a = Array();
  a.exists = true;
  a.raid = raid;
  a.members = disks;
  a.name = name.substr(0, 63);
  a.block = block;
  return true;
}

void Qt7Model::set_version(unsigned major, unsigned minor, unsigned build) {
  std::lock_guard<std::mutex> l(mu_);
  // Major takes the low 16 bits, minor bits 16 to 23, build bits 24 to 31. Version 2.5.7 becomes
  // 0x07050002. Larger minor or build numbers are cut to their low byte.
  version_word_ = (major & 0xFFFF) | (minor & 0xFF) << 16 | (build & 0xFF) << 24;
}
void Qt7Model::set_version_texts(const std::string& version, const std::string& date) {
  std::lock_guard<std::mutex> l(mu_);
  version_ = version;
  date_ = date;
}
void Qt7Model::set_setting(unsigned long get_request, uint32_t value) {
  std::lock_guard<std::mutex> l(mu_);
  settings_[get_request] = value;
}
uint32_t Qt7Model::setting(unsigned long get_request) const {
  std::lock_guard<std::mutex> l(mu_);
  // Looks up with find because operator[] would insert an entry, which a const method cannot do.
  // An unknown request reads as 0, the same value ioctl reports for a setting nobody wrote.
  auto it = settings_.find(get_request);
  return it == settings_.end() ? 0 : it->second;
}
void Qt7Model::set_ms_per_percent(double ms) {
  std::lock_guard<std::mutex> l(mu_);
  ms_per_percent_ = ms;
}
void Qt7Model::set_hardware_type(uint8_t t) {
  std::lock_guard<std::mutex> l(mu_);
  hardware_type_ = t;
}
void Qt7Model::set_dimm_mb(uint32_t mb) {
  std::lock_guard<std::mutex> l(mu_);
  dimm_mb_ = mb;
}
Battery& Qt7Model::battery() { return battery_; }
void Qt7Model::set_enclosure(int number, const Enclosure& e) {
  std::lock_guard<std::mutex> l(mu_);
  enclosures_[number & 7] = e;
}
void Qt7Model::add_log_entry(const ErrorLogEntry& e) {
  std::lock_guard<std::mutex> l(mu_);
  log_.push_back(e);
}
void Qt7Model::set_wide(bool wide) {
  std::lock_guard<std::mutex> l(mu_);
  wide_ = wide;
}

// ------------------------------------------------------------ actions ---

void Qt7Model::fail_disk(int disk) {
  std::lock_guard<std::mutex> l(mu_);
  if (disk < 0 || disk >= 16 || !disks_[disk].present || disks_[disk].failed) return;
  disks_[disk].failed = true;
  // The disk stays present when it fails, so it keeps its place in the disk-block table and the
  // index is valid after the flag is set. A disk outside the active controllers gives -1, sent as
  // 0xFFFFFFFF.
  int block = block_index(disk);
  push_event(0x100, {uint32_t(block)}, 2);
  for (int a = 0; a < kMaxArrays; ++a) {
    const Array& ar = arrays_[a];
    if (!ar.exists || std::find(ar.members.begin(), ar.members.end(), disk) == ar.members.end()) continue;
    // Recounts all bad members, the new one included, to choose the event. A parity array sends
    // 0x202 for its first bad disk and 0x201 for the second; a striped array sends 0x201 at once.
    int bad = 0;
    for (int m : ar.members) bad += !disks_[m].present || disks_[m].failed;
    push_event(bad > tolerance(ar.raid) ? 0x201 : 0x202, {uint32_t(a)}, 2);
  }
}

void Qt7Model::pull_disk(int disk) {
  std::lock_guard<std::mutex> l(mu_);
  if (disk < 0 || disk >= 16 || !disks_[disk].present) return;
  // Has to come before present is cleared: block_index finds present disks only and would return
  // -1 afterwards.
  push_event(0x100, {uint32_t(block_index(disk))}, 2);
  disks_[disk].present = false;
  // Holds one pending change, not a queue: a second pull or add before the driver asks overwrites
  // the first.
  notify_kind_ = 1;
  notify_detail_ = uint8_t(disk);
}

void Qt7Model::add_disk(int disk, const DiskSpec& spec) {
  std::lock_guard<std::mutex> l(mu_);
  if (disk < 0 || disk >= 16 || disks_[disk].present) return;
  // A new disk starts from a fresh Disk, so nothing of a pulled one in the same place carries
  // over. Arrays hold members by disk id, so an array that lists this id sees the new disk as a
  // good member at once.
  disks_[disk] = Disk();
  disks_[disk].present = true;
  disks_[disk].spec = spec;
  notify_kind_ = 1;
  notify_detail_ = uint8_t(disk);
  // Sent after present is set, so the index already counts the new disk. Disks with higher ids on
  // the active controllers move up by one in the table.
  push_event(0x101, {uint32_t(block_index(disk))}, 0);
}

void Qt7Model::set_needs_rebuild(int disk, bool on) {
  std::lock_guard<std::mutex> l(mu_);
  if (disk >= 0 && disk < 16) disks_[disk].needs_rebuild = on;
}

// Forces a task state without the checks in do_task. It leaves rebuild_disk alone and sends no
// start event; tick carries the task on from the given progress.
void Qt7Model::set_task(int array, int task, double progress) {
  std::lock_guard<std::mutex> l(mu_);
  if (array < 0 || array >= kMaxArrays || !arrays_[array].exists) return;
  arrays_[array].task = task;
  arrays_[array].progress = progress;
}

void Qt7Model::queue_event(uint32_t code, std::vector<uint32_t> params, uint32_t level) {
  std::lock_guard<std::mutex> l(mu_);
  push_event(code, std::move(params), level);
}

// Expects the caller to hold mu_. The mutex is not recursive, so the private helpers never lock it
// themselves; only the public methods do. Parameters past the sixth are dropped and missing ones
// stay 0.
void Qt7Model::push_event(uint32_t code, std::vector<uint32_t> params, uint32_t level) {
  LogEvent e{};
  e.code = code;
  e.level = level;
  for (size_t i = 0; i < params.size() && i < 6; ++i) e.param[i] = params[i];
  events_.push_back(e);
  while (events_.size() > 256) events_.pop_front();  // the driver's log is bounded
  signal_ = true;
}

// Reads and clears the flag in one locked step. Several events pushed between two calls give a
// single true, so the caller must drain the queue rather than count signals.
bool Qt7Model::take_signal() {
  std::lock_guard<std::mutex> l(mu_);
  bool s = signal_;
  signal_ = false;
  return s;
}

// ------------------------------------------------------------ tables ---

// Present disks in disk-id order: the driver's disk-block table.
std::vector<int> Qt7Model::block_disks() const {
  std::vector<int> out;
  for (int d = 0; d < controllers_ * 8; ++d)
    if (disks_[d].present) out.push_back(d);
  return out;
}

// Position of a disk among the present ones, or -1 if it is absent or outside the active
// controllers. With two controllers and disks 0, 2 and 9 present, disk 9 has index 2; once disk 0
// is pulled it has index 1. An index is therefore good only until the next pull or add.
int Qt7Model::block_index(int disk) const {
  int b = 0;
  for (int d = 0; d < controllers_ * 8; ++d) {
    if (!disks_[d].present) continue;
    if (d == disk) return b;
    ++b;
  }
  return -1;
}

bool Qt7Model::assigned(int disk) const {
  for (const Array& a : arrays_)
    if (a.exists && std::find(a.members.begin(), a.members.end(), disk) != a.members.end()) return true;
  return false;
}

void Qt7Model::build_identify(int disk, Identify& out) const {
  std::memset(&out, 0, sizeof out);
  const Disk& d = disks_[disk];
  uint16_t* w = out.w;
  uint64_t s = d.spec.sectors;
  // Cylinders for a geometry of 16 heads and 63 sectors, capped at 16383. A disk of 1,008,000
  // sectors gives 1000; from about 16.5 million sectors on the cap applies.
  w[1] = uint16_t(std::min<uint64_t>(16383, s / (16 * 63)));
  w[3] = 16;
  w[6] = 63;
  put_ata_text(&w[10], d.spec.serial, 20);
  put_ata_text(&w[23], d.spec.firmware, 8);
  put_ata_text(&w[27], d.spec.model, 40);
  w[49] = 0x0F00;
  w[53] = d.spec.udma >= 0 ? 0x0007 : 0x0003;
  // The 28-bit sector count stops at 0x0FFFFFFF. Larger disks set the 48-bit bits in words 83 and
  // 86, and their full size is read from words 100 to 102.
  uint32_t lba28 = uint32_t(std::min<uint64_t>(s, 0x0FFFFFFF));
  w[60] = uint16_t(lba28);
  w[61] = uint16_t(lba28 >> 16);
  // The low bits list the supported modes, the high byte the selected one. Mode 2 gives 0x0407. A
  // negative mode leaves the word 0.
  if (d.spec.mdma >= 0) w[63] = uint16_t(0x0007 | (1u << (8 + std::clamp(d.spec.mdma, 0, 2))));
  bool lba48 = s > 0x0FFFFFFF;
  w[83] = uint16_t(0x4000 | (lba48 ? 0x0400 : 0));
  w[86] = uint16_t(lba48 ? 0x0400 : 0);
  if (d.spec.udma >= 0) {
    int ud = std::clamp(d.spec.udma, 0, 6);
    // Supported modes in the low byte, the selected one in the high byte. Mode 5 gives 0x3F for
    // modes 0 to 5 plus 0x2000, so 0x203F.
    w[88] = uint16_t(((1u << (ud + 1)) - 1) | (1u << (8 + ud)));
  }
  w[100] = uint16_t(s);
  w[101] = uint16_t(s >> 16);
  w[102] = uint16_t(s >> 32);
  // Overrides come last so that they can replace any word computed above. Keys outside 0 to 255
  // are ignored, which keeps the write inside the 256 words.
  for (const auto& kv : d.spec.identify)
    if (kv.first >= 0 && kv.first < 256) w[kv.first] = kv.second;
}

void Qt7Model::build_controller(int c, ControllerRecord& r) const {
  std::memset(&r, 0, sizeof r);
  const Controller& k = ctrl_[c];
  r.lead[0] = k.bus_master;
  r.lead[1] = k.irq;
  r.lead[2] = k.slot;
  r.lead[3] = k.bios;
  std::memcpy(r.base, k.base, sizeof r.base);
  r.channels = 4;
  for (int p = 0; p < 8; ++p) {
    // Each controller owns eight consecutive disk ids, so port 3 of controller 1 is disk 11. Empty
    // ports keep the zeros from the memset.
    int disk = c * 8 + p;
    if (!disks_[disk].present) continue;
    r.present[p] = 1;
    build_identify(disk, r.identify[p]);
  }
  std::memcpy(r.info, k.info, sizeof r.info);
  r.word4196 = k.word4196;
  r.half4200 = k.half4200;
  r.byte4202 = k.byte4202;
}

// Sizes are in sectors. Every level but spanning is limited by its smallest member. Four disks of
// 100 sectors give 200 mirrored, 300 with parity and 400 striped. The guards for small arrays keep
// a one-disk mirror or parity set at one disk's size instead of 0.
uint32_t Qt7Model::capacity(int raid, const std::vector<int>& members) const {
  if (members.empty()) return 0;
  uint64_t smallest = UINT64_MAX, total = 0;
  for (int m : members) {
    uint64_t s = disks_[m].spec.sectors;
    smallest = std::min(smallest, s);
    total += s;
  }
  uint64_t n = members.size(), cap;
  switch (raid) {
    case kMirroring: cap = smallest * std::max<uint64_t>(1, n / 2); break;
    case kParity:
    case kDistParity: cap = smallest * (n > 1 ? n - 1 : 1); break;
    case kSpanning: cap = total; break;
    default: cap = smallest * n; break;
  }
  // The sum is 64 bits wide but the record field has 32, so larger arrays report UINT32_MAX
  // instead of wrapping to a small number.
  return uint32_t(std::min<uint64_t>(cap, UINT32_MAX));
}

// Worked out from the disks on each call and never stored, so it cannot lag behind a pull, a
// failure or a finished rebuild. 0x0F means no bad member, 0x1F bad members within the tolerance,
// 0x01 more than that.
uint8_t Qt7Model::array_status(const Array& a) const {
  int bad = 0;
  for (int m : a.members) bad += !disks_[m].present || disks_[m].failed;
  if (bad == 0) return 0x0F;
  return bad > tolerance(a.raid) ? 0x01 : 0x1F;
}

void Qt7Model::build_array(int i, ArrayRecord& r) const {
  std::memset(&r, 0, sizeof r);
  const Array& a = arrays_[i];
  // The name is blank padded, not zero ended. This comes before the exists test, so an empty slot
  // is all zeros with a blank name.
  std::memset(r.name, ' ', sizeof r.name);
  if (!a.exists) return;
  r.status = array_status(a);
  r.raid = uint8_t(a.raid);
  r.members = uint8_t(a.members.size());
  r.capacity = capacity(a.raid, a.members);
  r.block = a.block;
  for (size_t s = 0; s < a.members.size() && s < 8; ++s) {
    int d = a.members[s];
    bool ok = disks_[d].present && !disks_[d].failed;
    int b = block_index(d);
    // 0x07 for a good member, 0x09 for one that is present but failed, 0x08 for one that is gone.
    // A missing member has no disk-block index and gets 0xFF below.
    r.slot[s].flags = ok ? 0x07 : (disks_[d].present ? 0x09 : 0x08);
    r.slot[s].index = uint8_t(b < 0 ? 0xFF : b);
  }
  std::memcpy(r.name, a.name.data(), std::min(a.name.size(), sizeof r.name));
}

// ------------------------------------------------------------ tasks ---

void Qt7Model::finish(int i) {
  Array& a = arrays_[i];
  int task = a.task;
  a.task = kIdle;
  a.progress = 0;
  if (task == kRebuild || task == kAutoRebuild) {
    // The rebuilt disk takes the place of the first bad member, and only that one; another bad
    // member stays for a later rebuild. A negative target, possible when set_task forced the
    // state, swaps nothing.
    int target = a.rebuild_disk;
    for (int& m : a.members)
      if (target >= 0 && (!disks_[m].present || disks_[m].failed)) {
        m = target;
        break;
      }
    if (target >= 0) disks_[target].needs_rebuild = false;
    push_event(0x215, {uint32_t(i), uint32_t(block_index(target))}, 0);
    a.rebuild_disk = -1;
  } else if (task == kCheck) {
    push_event(0x224, {uint32_t(i)}, 0);
  } else if (task == kExpansion) {
    // Level and members change only here. Until the expansion ends, the array reports its old
    // level, members and capacity.
    a.raid = a.new_raid;
    for (int d : a.added) a.members.push_back(d);
    a.added.clear();
  }
}

void Qt7Model::tick(int64_t delta_ms) {
  std::lock_guard<std::mutex> l(mu_);
  if (delta_ms <= 0 || ms_per_percent_ <= 0) return;
  for (int i = 0; i < kMaxArrays; ++i) {
    Array& a = arrays_[i];
    // Relies on the order of the task constants: only those from kAutoRebuild to kExpansion
    // advance, anything outside that range stands still.
    if (!a.exists || a.task < kAutoRebuild || a.task > kExpansion) continue;
    // With 50 ms per percent, a step of 500 ms adds 10. Progress past 100 is not carried over,
    // since finish sets it back to 0.
    a.progress += double(delta_ms) / ms_per_percent_;
    if (a.progress >= 100) finish(i);
  }
}

// Starts a rebuild or an integrity check. The result is set to 0 first, so every early return
// reports a refusal in the frame with rc still 0; only the end of the method sets 1. tick then
// moves the task on.
IoResult Qt7Model::do_task(unsigned long code, TaskFrame& f) {
  f.result = 0;
  int i = f.array;
  if (i >= kMaxArrays || !arrays_[i].exists || arrays_[i].task != kIdle || arrays_[i].raid == kStriping)
    return done(sizeof f);
  Array& a = arrays_[i];
  if (code == kReqRebuild) {
    // The target is a disk id and not a disk-block index, while the start event reports the index.
    // It may be a member of this array already or a free disk, but not a member of another array.
    int target = int(f.target);
    if (target < 0 || target >= 16 || !disks_[target].present || disks_[target].failed) return done(sizeof f);
    bool member = std::find(a.members.begin(), a.members.end(), target) != a.members.end();
    if (!member && assigned(target)) return done(sizeof f);
    a.task = kRebuild;
    a.rebuild_disk = target;
    push_event(0x210, {uint32_t(i), uint32_t(block_index(target))}, 0);
  } else {
    a.task = kCheck;
    push_event(0x220, {uint32_t(i)}, 0);
  }
  a.progress = 0;
  f.result = 1;
  return done(sizeof f);
}

IoResult Qt7Model::do_expan(ExpanFrame& f) {
  int i = f.array;
  if (i >= kMaxArrays || !arrays_[i].exists) {
    f.result = 0x80000003;
    return done(sizeof f);
  }
  Array& a = arrays_[i];
  // The frame carries the wanted total and lists only the new disks. An array of 3 with members =
  // 5 reads two entries. A total at or below the present count adds nothing and asks only for a
  // change of level.
  size_t added = f.members > a.members.size() ? f.members - a.members.size() : 0;
  if (added > 16 || a.task != kIdle) {
    f.result = 0x80000004;
    return done(sizeof f);
  }
  std::vector<int> disks;
  std::vector<int> blocks = block_disks();
  for (size_t k = 0; k < added; ++k) {
    // The entries are disk-block indexes, so each is checked against the table and turned into a
    // disk id before use.
    if (f.disks[k] >= blocks.size()) {
      f.result = 0x80000004;
      return done(sizeof f);
    }
    int d = blocks[f.disks[k]];
    if (assigned(d) || disks_[d].failed || d / 8 != a.members[0] / 8) {
      f.result = 0x80000004;
      return done(sizeof f);
    }
    disks.push_back(d);
  }
  int raid = f.raid & 0xFF;
  // Same level and no new disks: there is nothing to do, which has its own result code.
  if (raid == a.raid && disks.empty()) {
    f.result = 0x80000002;
    return done(sizeof f);
  }
  std::vector<int> all = a.members;
  all.insert(all.end(), disks.begin(), disks.end());
  // Refuses a change that would shrink the array. Three 100-sector disks from striping (300) to
  // parity (200) fail; with a fourth disk added the capacity stays at 300 and the change passes.
  if (capacity(raid, all) < capacity(a.raid, a.members)) {
    f.result = 0x80000001;
    return done(sizeof f);
  }
  // Only the plan is stored here. tick runs the progress and finish applies new_raid and added.
  a.task = kExpansion;
  a.progress = 0;
  a.new_raid = raid;
  a.added = disks;
  f.result = 0;
  return done(sizeof f);
}

IoResult Qt7Model::do_create(CreateFrame& f) {
  // The status is set even for a refusal; result alone tells the outcome. It stays 0 on every
  // early return.
  f.status = kAccepted;
  f.result = 0;
  int raid = f.raid;
  if ((raid != kStriping && raid != kMirroring && raid != kParity && raid != kDistParity && raid != kSpanning) ||
      f.count == 0 || f.count > kCreateDisks)
    return done(sizeof f);
  std::vector<int> blocks = block_disks(), disks;
  for (int k = 0; k < f.count; ++k) {
    if (f.disks[k] >= blocks.size()) return done(sizeof f);
    // From disk-block index to disk id. Each disk must be working, free, not listed twice, and on
    // the same controller as the first one.
    int d = blocks[f.disks[k]];
    if (disks_[d].failed || assigned(d) || std::count(disks.begin(), disks.end(), d) ||
        (!disks.empty() && d / 8 != disks[0] / 8))
      return done(sizeof f);
    disks.push_back(d);
  }
  // The list must be closed by 0xFF right after the last counted entry, otherwise the request is
  // refused.
  if (f.disks[f.count] != 0xFF) return done(sizeof f);
  int slot = -1;
  // Searches only the slots of the controller that owns the disks, the same split define_array
  // checks. The first free slot wins; with none left the request is refused.
  const int first = disks[0] / 8 * kArraysPerController;
  for (int i = first; i < first + kArraysPerController && slot < 0; ++i)
    if (!arrays_[i].exists) slot = i;
  if (slot < 0) return done(sizeof f);
  Array& a = arrays_[slot];
  a = Array();
  a.exists = true;
  a.raid = raid;
  a.members = disks;
  a.name.assign(f.name, strnlen(f.name, sizeof f.name));
  a.block = f.block;
  // One more than the slot, so that slot 0 can be told apart from the 0 of a refusal.
  f.result = uint32_t(slot + 1);
  push_event(0x203, {uint32_t(slot)}, 0);
  return done(sizeof f);
}

IoResult Qt7Model::do_delete(DeleteFrame& f) {
  f.status = kAccepted;
  f.result = 0;
  // A running task blocks deletion. Clearing the slot frees the member disks as well, because
  // assigned looks only at existing arrays.
  if (f.array >= kMaxArrays || !arrays_[f.array].exists || arrays_[f.array].task != kIdle) return done(sizeof f);
  push_event(0x204, {uint32_t(f.array)}, 0);
  arrays_[f.array] = Array();
  f.result = 1;
  return done(sizeof f);
}

// ------------------------------------------------------------ faults ---

void Qt7Model::add_controller_fault(const ControllerFault& f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back({f, 0});
}

void Qt7Model::clear_controller_faults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

// Returns the fault that should hit this request, if there is one, and updates the fault list. It
// takes mu_ itself, so it must not be called from inside ioctl.
std::optional<ControllerFault> Qt7Model::take_controller_fault(unsigned long code, const void* arg,
                                                               int64_t scenario_ms) {
  std::lock_guard<std::mutex> l(mu_);
  if (faults_.empty() || !arg) return std::nullopt;
  // A negative controller means the request has no controller to match and cannot be hit. It also
  // leaves the counters alone.
  int c = addressed_controller(code, arg);
  if (code == kReqCreateArray) {
    // The disks are disk-block indexes: the first one's controller.
    const auto& f = *static_cast<const CreateFrame*>(arg);
    std::vector<int> blocks = block_disks();
    if (f.count > 0 && f.disks[0] < blocks.size()) c = blocks[f.disks[0]] / 8;
  }
  if (c < 0) return std::nullopt;
  std::optional<ControllerFault> hit;
  for (auto it = faults_.begin(); it != faults_.end();) {
    // Expiry is tested before the controller match, so an expired fault goes away on a request to
    // either controller.
    if (it->f.until_ms && scenario_ms >= *it->f.until_ms) {  // over: it never hits again
      it = faults_.erase(it);
      continue;
    }
    // After a hit the loop goes on only to drop expired faults. Other faults for the same
    // controller do not count this request.
    if (it->f.controller != c || hit) {
      ++it;
      continue;
    }
    // Lets the first matching requests through. With after = 2 the first two calls raise seen to 1
    // and 2, and the third is hit. A persistent fault then hits each later request until it
    // expires; others are erased after one hit.
    if (it->seen < it->f.after) {
      ++it->seen;
      ++it;
      continue;
    }
    hit = it->f;
    it = it->f.persistent ? std::next(it) : faults_.erase(it);
  }
  return hit;
}

// ------------------------------------------------------------ driver ---

IoResult Qt7Model::ioctl(unsigned long code, void* arg) {
  // Held for the whole request, so a request sees and leaves the tables in one consistent state.
  // The helpers called below rely on it and do not lock.
  std::lock_guard<std::mutex> l(mu_);
  // Three views of the same buffer. A case uses the view that fits its request; writing through
  // one changes what the others read, so inputs have to be read before the answer is written.
  auto& w = *static_cast<WordFrame*>(arg);
  auto& p = *static_cast<PairFrame*>(arg);
  auto& b = *static_cast<DiskByteFrame*>(arg);
  auto disk_of = [&](const DiskByteFrame& f) -> int {
    // Gives -1 for an address outside the active controllers, 4 channels or 2 devices. Otherwise
    // controller 1, channel 2, device 1 becomes 8 + 4 + 1 = disk 13.
    if (f.controller >= controllers_ || f.channel > 3 || f.device > 1) return -1;
    return f.controller * 8 + f.channel * 2 + f.device;
  };
  switch (code) {
    case kReqVersion: {
      // One request with two answers: kUnset in the first word asks for the packed version word,
      // any other value for the two texts.
      if (w.value == kUnset) {
        w.value = version_word_;
        return done(4);
      }
      auto& f = *static_cast<VersionFrame*>(arg);
      std::memset(&f, 0, sizeof f);
      // Texts are cut at 51 bytes, and the length fields give the number of bytes copied.
      f.len1 = uint32_t(std::min<size_t>(version_.size(), 51));
      std::memcpy(f.text1, version_.data(), f.len1);
      f.len2 = uint32_t(std::min<size_t>(date_.size(), 51));
      std::memcpy(f.text2, date_.data(), f.len2);
      return done(sizeof f);
    }
    case kReqNumArrays: {
      w.value = 0;
      for (const Array& a : arrays_) w.value += a.exists;
      return done(4);
    }
    case kReqNumControllers: w.value = uint32_t(controllers_); return done(4);
    case kReqNumDiskBlocks: w.value = uint32_t(block_disks().size()); return done(4);
    case kReqArrays: {
      auto& f = *static_cast<ArraysFrame*>(arg);
      f.status = kAccepted;
      for (int i = 0; i < kMaxArrays; ++i) build_array(i, f.array[i]);
      return done(sizeof f);
    }
    case kReqController: {
      // Copied out first, because the answer is written into the same buffer.
      uint32_t index = w.value;
      ControllerRecord r;
      bool ok = index < uint32_t(controllers_);
      if (ok) build_controller(int(index), r);
      // The record is built once in the narrow layout. A size of 0 tells the caller that the index
      // is past the last controller; the record is then left as it was.
      if (!wide_) {
        auto& f = *static_cast<ControllerFrame*>(arg);
        f.size = ok ? uint32_t(sizeof(ControllerRecord)) : 0;
        if (ok) f.record = r;
        return done(sizeof f);
      }
      auto& f = *static_cast<ControllerFrame64*>(arg);
      f.size = ok ? uint32_t(sizeof(ControllerRecord64)) : 0;
      if (ok) {
        ControllerRecord64& x = f.record;
        std::memset(&x, 0, sizeof x);
        // The wide record has a different layout, so the fields are copied one by one and not as a
        // block.
        for (int i = 0; i < 4; ++i) x.lead[i] = r.lead[i];
        for (int i = 0; i < 4; ++i) x.base[i] = r.base[i];
        x.base4 = r.base[4];
        x.channels = r.channels;
        std::memcpy(x.identify, r.identify, sizeof x.identify);
        std::memcpy(x.present, r.present, sizeof x.present);
        std::memcpy(x.info, r.info, sizeof x.info);
        x.word4196 = r.word4196;
        x.half4200 = r.half4200;
        x.byte4202 = r.byte4202;
      }
      return done(sizeof f);
    }
    case kReqDiskBlocks: {
      auto& f = *static_cast<DiskBlocksFrame*>(arg);
      std::memset(f.block, 0, sizeof f.block);
      f.size = kDiskBlocksSize;
      std::vector<int> blocks = block_disks();
      for (size_t i = 0; i < blocks.size() && i < size_t(kMaxDiskBlocks); ++i) {
        const Disk& d = disks_[blocks[i]];
        DiskBlock& k = f.block[i];
        // Bits add up: a good disk in an array is 0x07, a good free disk 0x03, a failed one 0x01.
        // A pending rebuild adds 0x20.
        k.flags = uint8_t(0x01 | (d.failed ? 0 : 0x02) | (!d.failed && assigned(blocks[i]) ? 0x04 : 0) |
                          (d.needs_rebuild ? 0x20 : 0));
        k.channel = uint8_t(blocks[i] / 2);  // absolute: controller 0's four channels first
        k.device = uint8_t(blocks[i] % 2);
        k.size = uint32_t(std::min<uint64_t>(d.spec.sectors, UINT32_MAX));
      }
      return done(sizeof f);
    }
    case kReqCheckIntegrity:
    case kReqRebuild: return do_task(code, *static_cast<TaskFrame*>(arg));
    case kReqArrayStatus: {
      auto& f = *static_cast<ArrayStatusFrame*>(arg);
      f.word = 0;
      for (int i = 0; i < kMaxArrays; ++i) {
        const Array& a = arrays_[i];
        f.entry[i].status = a.exists ? uint32_t(a.task) : kUnset;
        // Drops the fraction, so 41.9 reads as 41. Idle arrays report 0.
        f.entry[i].progress = a.exists && a.task != kIdle ? uint32_t(a.progress) : 0;
      }
      return done(sizeof f);
    }
    case kReqNotification: {
      auto& f = *static_cast<NotifyFrame*>(arg);
      f.kind = notify_kind_;
      f.detail = notify_detail_;
      f.pad = 0;
      // Reading the notification uses it up; the next request gets zeros until another disk is
      // pulled or added.
      notify_kind_ = 0;
      notify_detail_ = 0;
      return done(sizeof f);
    }
    case kReqEventCount: {
      p.word = 4;
      p.value = uint32_t(events_.size());
      return done(sizeof p);
    }
    case kReqEvents: {
      auto& f = *static_cast<EventsFrame*>(arg);
      // The smallest of what the caller asks for, what the frame holds and what is queued. Events
      // handed out leave the queue, oldest first, and count is changed to the number delivered.
      uint32_t n = std::min<uint32_t>(f.count, std::min<uint32_t>(kMaxEvents, uint32_t(events_.size())));
      for (uint32_t i = 0; i < n; ++i) {
        f.event[i] = events_.front();
        events_.pop_front();
      }
      f.count = n;
      f.word = 0;
      return done(sizeof f);
    }
    case kReqSmartStatus: {
      int d = disk_of(b);
      if (d < 0 || !disks_[d].present) return done(sizeof b, -ENODEV);
      b.value = uint8_t(disks_[d].spec.smart);
      return done(sizeof b);
    }
    case kReqCloudbankType: {
      auto& f = *static_cast<CloudbankFrame*>(arg);
      f.w4 = hardware_type_;
      f.w12 = uint32_t(controllers_);
      return done(sizeof f);
    }
    case kReqEnclosure: {
      auto& f = *static_cast<EnclosureFrame*>(arg);
      auto it = enclosures_.find(f.number & 7);
      // The lookup masks the number to 0 to 7, so the range is checked here as well; without that,
      // number 9 would answer as enclosure 1.
      if (f.number > 7 || it == enclosures_.end()) {
        f.answer = 0;
        return done(sizeof f);
      }
      f.answer = 1;
      std::memset(f.info, 0, sizeof f.info);
      f.info[0] = uint8_t(f.number & 0x0F);
      f.info[1] = it->second.type;
      f.info[2] = it->second.valid;
      for (int i = 0; i < 9; ++i) f.reading[i] = it->second.readings[i];
      return done(sizeof f);
    }
    case kReqCreateArray: return do_create(*static_cast<CreateFrame*>(arg));
    case kReqDeleteArray: return do_delete(*static_cast<DeleteFrame*>(arg));
    case kReqSyncRateSet:
    case kReqRebuildRateSet:
    case kReqExpanRateSet:
    case kReqSyncRateGet:
    case kReqRebuildRateGet:
    case kReqExpanRateGet: {
      int d = disk_of(b);
      if (d < 0 || !disks_[d].present) return done(sizeof b, -ENODEV);
      int k = (code == kReqSyncRateSet || code == kReqSyncRateGet)         ? 0
              : (code == kReqRebuildRateSet || code == kReqRebuildRateGet) ? 1
                                                                           : 2;
      // The three rates share the code: k picks the entry, and a set is limited to kRateMax. Rates
      // belong to a disk, not to an array.
      if (code == kReqSyncRateSet || code == kReqRebuildRateSet || code == kReqExpanRateSet)
        disks_[d].rate[k] = std::min(b.value, kRateMax);
      else
        b.value = disks_[d].rate[k];
      return done(sizeof b);
    }
    case kReqExpanConv: return do_expan(*static_cast<ExpanFrame*>(arg));
    // Get with the value in the second word, set with it there too.
    case kReqSmartCheckGet:
    case kReqWriteCacheGet:
    case kReqHotSparesGet:
    case kReqHotSwapGet:
    case kReqAlarmGet: p.value = settings_[code]; return done(sizeof p);
    case kReqSmartCheckSet:
    case kReqWriteCacheSet:
    case kReqHotSparesSet:
    case kReqHotSwapSet:
    case kReqAlarmSet: settings_[getter_of(code)] = p.value; return done(sizeof p);
    // Get with the value in the first word.
    case kReqChannelThresholdGet:
    case kReqOrigChannelCountGet:
    case kReqMaintLengthGet: p.word = settings_[code]; return done(sizeof p);
    case kReqChannelThresholdPut:
    case kReqOrigChannelCountPut:
    // Only the low byte is kept for these three, so a put of 0x110 reads back as 0x10.
    case kReqMaintLengthPut: settings_[getter_of(code)] = p.value & 0xFF; return done(sizeof p);
    case kReqReadThresholdGet:
    case kReqWriteThresholdGet:
    case kReqSubmitThresholdGet:
    case kReqWriteModeGet: w.value = settings_[code]; return done(4);
    case kReqReadThresholdSet:
    case kReqWriteThresholdSet:
    case kReqSubmitThresholdSet:
    case kReqWriteModeSet:
      // The write mode accepts 0 or 1 only. A refusal sets the first word to 0 and keeps the old
      // value; rc is 0 in both cases.
      if (code == kReqWriteModeSet && p.value > 1) {
        p.word = 0;
        return done(sizeof p);
      }
      settings_[getter_of(code)] = p.value;
      p.word = 1;
      return done(sizeof p);
    case kReqRenameArray: {
      auto& f = *static_cast<RenameFrame*>(arg);
      if (f.array >= uint32_t(kMaxArrays) || !arrays_[f.array].exists) {
        f.word = 0;
        return done(sizeof f);
      }
      // strnlen stops at the end of the field, so a name that fills it needs no closing zero.
      arrays_[f.array].name.assign(f.name, strnlen(f.name, sizeof f.name));
      f.word = 1;
      return done(sizeof f);
    }
    case kReqBatteryModule: w.value = battery_.module; return done(4);
    case kReqBatteryPack: w.value = battery_.pack; return done(4);
    case kReqChargeStatus: w.value = battery_.charge_status; return done(4);
    case kReqChargeCycle: w.value = battery_.cycles; return done(4);
    case kReqBatteryTemperature: w.value = battery_.temperature; return done(4);
    case kReqBatteryVoltage: w.value = battery_.voltage; return done(4);
    // Empties the error log only; events waiting in the event queue are kept.
    case kReqClearLog:
      log_.clear();
      w.value = 0;
      return done(4);
    case kReqDimmSize: {
      auto& f = *static_cast<DimmFrame*>(arg);
      // Memory is reported for module 0 only; every other module reads as 0.
      f.size = f.module == 0 ? dimm_mb_ : 0;
      return done(sizeof f);
    }
    case kReqBusy: {
      w.value = 0;
      for (const Array& a : arrays_) w.value |= a.exists && a.task != kIdle;
      return done(4);
    }
    case kReqResetDiskInfo: return done(4);
    case kReqIdentifyLed: {
      auto& f = *static_cast<LedFrame*>(arg);
      if (f.disk >= 16 || !disks_[f.disk].present) return done(sizeof f, -ENODEV);
      disks_[f.disk].led = f.on != 0;
      return done(sizeof f);
    }
    case kReqHardwareType: {
      *static_cast<uint8_t*>(arg) = hardware_type_;
      return done(1);
    }
    case kReqErrorLogPage: {
      auto& f = *static_cast<ErrorLogFrame*>(arg);
      uint32_t page = f.page;
      size_t first = size_t(page) * kLogEntries;
      // The test on first comes before the subtraction, which is unsigned and would wrap for a
      // page past the end. Such a page returns no entries but still carries the total count.
      size_t n = first < log_.size() ? std::min<size_t>(kLogEntries, log_.size() - first) : 0;
      if (!wide_) {
        std::memset(&f.data, 0, sizeof f.data);
        f.data.h0 = uint16_t(page);
        f.data.h2 = uint16_t(n);
        f.data.w4 = uint32_t(log_.size());
        for (size_t i = 0; i < n; ++i) f.data.entry[i] = log_[first + i];
        return done(sizeof f);
      }
      auto& g = *static_cast<ErrorLogFrame64*>(arg);
      std::memset(&g.data, 0, sizeof g.data);
      g.data.h0 = uint16_t(page);
      g.data.h2 = uint16_t(n);
      g.data.w4 = uint32_t(log_.size());
      for (size_t i = 0; i < n; ++i) {
        const ErrorLogEntry& e = log_[first + i];
        g.data.entry[i].w0 = e.w0;
        g.data.entry[i].w1 = e.w1;
        g.data.entry[i].h = e.h;
        g.data.entry[i].b0 = e.b0;
        g.data.entry[i].b1 = e.b1;
      }
      return done(sizeof g);
    }
    case kReqDiskWriteCacheOn:
    case kReqDiskWriteCacheOff: disk_write_cache_ = code == kReqDiskWriteCacheOn; return done(4);
    // Unknown requests touch nothing and report no bytes.
    default: return done(0, -ENOTTY);
  }
}

// ------------------------------------------------------------ inspection ---

Array Qt7Model::array(int index) const {
  // Returns a copy, so the caller can go on reading it after the lock is released. A bad index
  // gives a default Array instead of an error.
  std::lock_guard<std::mutex> l(mu_);
  return index >= 0 && index < kMaxArrays ? arrays_[index] : Array();
}
int Qt7Model::block_of(int disk) const {
  std::lock_guard<std::mutex> l(mu_);
  return block_index(disk);
}
Disk Qt7Model::disk(int id) const {
  std::lock_guard<std::mutex> l(mu_);
  return id >= 0 && id < 16 ? disks_[id] : Disk();
}
size_t Qt7Model::queued_events() const {
  std::lock_guard<std::mutex> l(mu_);
  return events_.size();
}
bool Qt7Model::disk_write_cache() const {
  std::lock_guard<std::mutex> l(mu_);
  return disk_write_cache_;
}

}  // namespace simqt7
