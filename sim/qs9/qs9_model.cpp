// The QS9 controller model: state of adapters, disks and arrays, the driver's
// answer to every request, and activities that advance with simulated time.
#include "sim/qs9.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace simqs9 {

using namespace qs9;

namespace {

// Driver event codes.
enum : uint32_t {
  kEvDiskSetDown = 0x80000100,
  kEvPlugIn = 0x80000101,
  kEvDiskOffline = 0x80000103,
  kEvRebuildComplete = 0x80000200,
  kEvSyncComplete = 0x80000201,
  kEvRebuildAbort = 0x80000202,
  kEvSyncAbort = 0x80000203,
  kEvArrayDown = 0x80000205,
  kEvArrayDegrade = 0x80000206,
  kEvSyncCompError = 0x80000208,
  kEvArrayCreate = 0x80000213,
  kEvArrayDelete = 0x80000214,
  kEvRebuildPaused = 0x80000215,
  kEvSyncPaused = 0x80000216,
  kEvMigrationStart = 0x80000400,
  kEvMigrationComplete = 0x80000401,
  // This one code reports both ends of a parity initialization: the second parameter is 0 in
  // do_create, when it starts, and 1 in finish, when it ends.
  kEvInit = 0x80000500,
  kEvRebuildStart = 0x40000001,
  kEvRebuildResumed = 0x40000002,
  kEvSyncStart = 0x50000001,
  kEvSyncResumed = 0x50000002,
};

// Limit of the event queue; push_event drops the oldest entries beyond it, so a reader that falls
// behind loses the earliest events, not the latest.
constexpr size_t kMaxQueued = 256;

// The get request that owns the value a set request writes.
unsigned long owner_of(unsigned long req) {
  // A setting has a single entry in settings_, stored under its get code. Set codes are translated
  // here, and a code that isn't listed maps to itself, so callers may pass either of the pair.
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
    case kReqMaintPolicySet: return kReqMaintPolicyGet;
    case kReqInconsPolicySet: return kReqInconsPolicyGet;
    case kReqAutoRebuildSet: return kReqAutoRebuildGet;
    default: return req;
  }
}

// Puts text into IDENTIFY words in ATA order (first character in the high byte), blank padded.
void put_ata_text(uint16_t* w, const std::string& text, size_t chars) {
  // Fills chars / 2 words, so chars has to be even. "AB1" with chars 4 gives 0x4142, 0x3120; text
  // longer than chars is cut.
  for (size_t i = 0; i < chars; i += 2) {
    unsigned char hi = i < text.size() ? text[i] : ' ';
    unsigned char lo = i + 1 < text.size() ? text[i + 1] : ' ';
    w[i / 2] = uint16_t(hi << 8 | lo);
  }
}

// The second and third values are the byte counts of the request and of the reply. The delay is
// not set here; ioctl adds it when a fault applies.
IoResult done(size_t req, size_t reply, int rc = 0) { return IoResult{rc, req, reply}; }

}  // namespace

Qs9Model::Qs9Model() {
  // Hot spares and automatic rebuild start at 1, which for these two means off, so no free disk
  // takes over until both have been set to 0.
  settings_ = {
      {kReqChannelThresholdGet, 4},
      {kReqOrigChannelCountGet, 4},
      {kReqMaintLengthGet, 10},
      {kReqSmartCheckGet, 1},
      {kReqWriteCacheGet, 1},
      {kReqHotSparesGet, 1},
      {kReqHotSwapGet, 1},
      {kReqAlarmGet, 1},
      {kReqAutoRebuildGet, 1},
      {kReqReadThresholdGet, 8},
      {kReqWriteThresholdGet, 8},
      {kReqSubmitThresholdGet, 4},
      {kReqWriteModeGet, 0},
      {kReqMaintPolicyGet, 1},
      {kReqInconsPolicyGet, 0x10000},
  };
}

// ---------------------------------------------------------- configuration ---

void Qs9Model::set_adapters(int n) {
  std::lock_guard<std::mutex> l(mu_);
  // Clamped to 1 or 2, because the tables hold 8 disk slots and 4 arrays for each of two adapters.
  adapters_ = n < 1 ? 1 : n > 2 ? 2 : n;
}
int Qs9Model::adapters() const {
  std::lock_guard<std::mutex> l(mu_);
  return adapters_;
}
// Index 1 gives the second adapter; any other value, including a negative one, gives the first.
Adapter& Qs9Model::adapter(int a) { return ad_[a == 1 ? 1 : 0]; }

// Places a disk without queuing an event or a notification, unlike add_disk. The slot is reset
// first, so failure state, rebuild mark and rates of an earlier disk don't carry over.
void Qs9Model::set_disk(int a, int ch, int pos, const DiskSpec& spec) {
  std::lock_guard<std::mutex> l(mu_);
  if (a < 0 || a > 1 || ch < 0 || ch > 3 || pos < 0 || pos > 1) return;
  // Block numbers run over both adapters: 8 per adapter, 2 per channel. Adapter 1, channel 2,
  // position 1 is 1 * 8 + 2 * 2 + 1 = 13.
  Disk& d = disks_[a * 8 + ch * 2 + pos];
  d = Disk();
  d.present = true;
  d.spec = spec;
}

// Sets up an array directly, with no event. The ids are 0 to 7 within the adapter, while the
// members are stored as block numbers 0 to 15, the form used everywhere else in the model.
bool Qs9Model::define_array(int a, int index, int kind, const std::vector<int>& ids, const std::string& name,
                            uint16_t stripe) {
  std::lock_guard<std::mutex> l(mu_);
  if (a < 0 || a >= adapters_ || index < 0 || index > 3 || ids.empty() || ids.size() > 8) return false;
  Array& ar = arrays_[a * 4 + index];
  // An existing array is not overwritten; the slot has to be empty.
  if (ar.exists || !valid_layout(kind, ids.size())) return false;
  std::vector<int> blocks;
  for (int id : ids) {
    int b = a * 8 + id;
    if (id < 0 || id > 7 || !disks_[b].present || std::find(blocks.begin(), blocks.end(), b) != blocks.end())
      return false;
    blocks.push_back(b);
  }
  // The slot is changed only after each id has passed, so a refused call leaves it as it was.
  ar = Array();
  ar.exists = true;
  // A striped mirror is stored as a plain mirror. The member count tells them apart afterwards:
  // capacity and build_ary treat a mirror of four or more as striped pairs.
  ar.kind = kind == kStripeMirror ? kMirroring : kind;
  ar.members = blocks;
  ar.name = name.substr(0, 63);
  ar.stripe = stripe ? stripe : 64;
  return true;
}

void Qs9Model::set_version(int major, int minor, int beta) {
  std::lock_guard<std::mutex> l(mu_);
  // Major sits in the low 16 bits, minor in bits 16 to 23, beta in bits 24 to 31. Version 2, 5, 1
  // becomes 0x01050002.
  version_word_ = uint32_t(major & 0xFFFF) | uint32_t(minor & 0xFF) << 16 | uint32_t(beta & 0xFF) << 24;
}

void Qs9Model::set_version_text(const std::string& v, const std::string& t) {
  std::lock_guard<std::mutex> l(mu_);
  // The version request copies both texts by their stored length without another check, so the
  // limit of 50 has to be applied here.
  version_ = v.substr(0, 50);
  timestamp_ = t.substr(0, 50);
}

void Qs9Model::set_setting(unsigned long req, uint32_t value) {
  std::lock_guard<std::mutex> l(mu_);
  // Stores the value as given and starts nothing. Only the set requests check ranges and let
  // spares take over at once.
  settings_[owner_of(req)] = value;
}

uint32_t Qs9Model::setting(unsigned long req) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = settings_.find(owner_of(req));
  return it == settings_.end() ? 0 : it->second;
}

void Qs9Model::set_ms_per_percent(double ms) {
  std::lock_guard<std::mutex> l(mu_);
  // tick divides by this value, so zero and negative input become 1.
  ms_per_percent_ = ms > 0 ? ms : 1;
}

// ------------------------------------------------------------- array rules ---

bool Qs9Model::valid_layout(int kind, size_t n) const {
  // Judges the layout as requested, before a striped mirror is turned into a mirror; the upper
  // limit of 8 matches the eight member records build_ary fills.
  if (n < 1 || n > 8) return false;
  switch (kind) {
    case kStriping:
    case kSpan:
    case kJbod: return true;
    // Allows 2, 4, 6 or 8 disks; the striped mirror below needs at least two pairs, so it starts
    // at 4.
    case kMirroring: return n == 2 || (n >= 4 && n % 2 == 0);
    case kStripeMirror: return n >= 4 && n % 2 == 0;
    case kParity:
    case kDistParity: return n >= 3;
    default: return false;
  }
}

// A disk still being rebuilt counts as bad. That keeps the array degraded through the whole
// rebuild, until finish clears needs_rebuild.
bool Qs9Model::member_ok(const Array& ar, size_t m) const {
  const Disk& d = disks_[ar.members[m]];
  return d.present && !d.failed && !d.needs_rebuild;
}

int Qs9Model::bad_members(const Array& ar) const {
  int bad = 0;
  for (size_t m = 0; m < ar.members.size(); ++m)
    if (!member_ok(ar, m)) ++bad;
  return bad;
}

int Qs9Model::tolerance(const Array& ar) const {
  switch (ar.kind) {
    // One bad member is the limit for each redundant layout, also for a mirror of four or more
    // disks, where the count is taken over the whole array and not per pair.
    case kMirroring:
    case kParity:
    case kDistParity: return 1;
    default: return 0;
  }
}

// Derives the state from the disks on each call, so nothing has to be kept in step. The three
// results are compared literally elsewhere: 0x0F is all members good, 0x1F degraded but usable,
// 0x01 down. A parity array of four with one bad disk gives 0x1F, with two 0x01; a stripe set goes
// to 0x01 with the first.
uint8_t Qs9Model::array_flags(const Array& ar) const {
  int bad = bad_members(ar);
  if (bad == 0) return 0x0F;
  if (bad <= tolerance(ar)) return 0x1F;
  return 0x01;
}

// Size in sectors. Failed and pulled members still count, since their spec stays in the slot, so
// the size doesn't change when a disk is lost.
uint32_t Qs9Model::capacity(int kind, const std::vector<int>& members) const {
  if (members.empty()) return 0;
  // Summed in 64 bits because eight 32-bit sizes can overflow 32; the result is capped at
  // UINT32_MAX at the end.
  uint64_t min = UINT32_MAX, sum = 0;
  for (int b : members) {
    min = std::min<uint64_t>(min, disks_[b].spec.sectors);
    sum += disks_[b].spec.sectors;
  }
  // With disks of 100, 120 and 110 sectors, striping gives 3 * 100 = 300, distributed parity 2 *
  // 100 = 200, and a span 330, the plain sum.
  uint64_t n = members.size(), size = 0;
  switch (kind) {
    case kStriping: size = n * min; break;
    case kMirroring: size = n >= 4 ? n / 2 * min : min; break;
    // Stored arrays never carry this kind; it is reached when do_expan asks for the size of a
    // requested layout.
    case kStripeMirror: size = n / 2 * min; break;
    case kParity:
    case kDistParity: size = (n - 1) * min; break;
    default: size = sum; break;
  }
  return uint32_t(std::min<uint64_t>(size, UINT32_MAX));
}

bool Qs9Model::disk_free(int b) const {
  // Free means present, not failed and in no array. Membership is looked up in arrays_ and not
  // kept on the disk, so deleting an array frees its disks by itself.
  if (b < 0 || b > 15 || !disks_[b].present || disks_[b].failed) return false;
  for (const Array& ar : arrays_)
    if (ar.exists && std::find(ar.members.begin(), ar.members.end(), b) != ar.members.end()) return false;
  return true;
}

int Qs9Model::find_spare(int a) const {
  // Takes the lowest free block of the same adapter, or returns -1; a spare never comes from the
  // other adapter.
  for (int b = a * 8; b < a * 8 + 8; ++b)
    if (disk_free(b)) return b;
  return -1;
}

// ------------------------------------------------------------------ events ---

void Qs9Model::push_event(uint32_t code, std::vector<uint32_t> params, uint32_t level) {
  // The caller holds mu_ already; queue_event is the entry that takes it. Zeroing the record
  // leaves unused parameters at 0.
  LOGEVENT e;
  std::memset(&e, 0, sizeof e);
  e.id = code;
  // Whole seconds of simulated time as of the last tick.
  e.TimeStamp = uint32_t(now_ms_ / 1000);
  // The number goes on rising when events are dropped, read or cleared, so a gap shows a reader
  // that it missed some.
  e.QueueNum = ++queue_num_;
  // A record has room for six parameters; further ones are left out.
  e.NumOfParams = uint32_t(std::min<size_t>(params.size(), 6));
  e.WarningLevel = level;
  for (size_t i = 0; i < e.NumOfParams; ++i) e.ParamList[i] = params[i];
  events_.push_back(e);
  while (events_.size() > kMaxQueued) events_.pop_front();
}

void Qs9Model::queue_event(uint32_t code, std::vector<uint32_t> params, uint32_t level) {
  std::lock_guard<std::mutex> l(mu_);
  push_event(code, std::move(params), level);
}

// ----------------------------------------------------------------- actions ---

void Qs9Model::on_member_lost(int block) {
  // Needs the disk marked as failed or absent beforehand, because array_flags must already see the
  // loss. Both fail_disk and pull_disk keep that order.
  for (int g = 0; g < 8; ++g) {
    Array& ar = arrays_[g];
    if (!ar.exists) continue;
    auto it = std::find(ar.members.begin(), ar.members.end(), block);
    if (it == ar.members.end()) continue;
    int m = int(it - ar.members.begin());
    uint8_t flags = array_flags(ar);
    // A rebuild ends when its own target is lost or when the array goes down. Losing another
    // member does the latter: the disk being rebuilt already counts as bad, so the loss makes two.
    if ((ar.activity == kRebuild || ar.activity == kRebuildPaused) && (ar.rebuild_member == m || flags == 0x01)) {
      push_event(kEvRebuildAbort, {uint32_t(g), uint32_t(block), uint32_t(ar.progress)}, 2);
      ar.activity = kIdle;
      ar.progress = 0;
    } else if (flags == 0x01 && ar.activity != kIdle) {
      // Only an interrupted check is reported as aborted; an initialization or expansion on an
      // array that went down is stopped without an event of its own.
      if (ar.activity == kCheck || ar.activity == kCheckPaused)
        push_event(kEvSyncAbort, {uint32_t(g), uint32_t(ar.progress)}, 2);
      ar.activity = kIdle;
      ar.progress = 0;
    }
    // Queued after any abort event, so a reader sees the activity end before the array changes
    // state.
    push_event(flags == 0x01 ? kEvArrayDown : kEvArrayDegrade, {uint32_t(g)}, 2);
    // The activity was set to idle above if the rebuild target itself was lost, so a further spare
    // can step in at once. An array that is only degraded and busy with a check keeps running and
    // gets no spare here.
    if (flags == 0x1F && ar.activity == kIdle && spares_take_over()) take_over(g, m);
  }
}

// Hot spares and automatic rebuild both on: the driver's flags for these two
// run the other way from the other settings, 0 switching them on.
bool Qs9Model::spares_take_over() const {
  const auto spares = settings_.find(kReqHotSparesGet), rebuild = settings_.find(kReqAutoRebuildGet);
  return spares != settings_.end() && spares->second == 0 && rebuild != settings_.end() && rebuild->second == 0;
}

// A free disk of the adapter takes member m's place and is rebuilt.
void Qs9Model::take_over(int g, int m) {
  Array& ar = arrays_[g];
  // Arrays are numbered four to an adapter, so g / 4 is the adapter whose disks may be used. Array
  // 6 looks at blocks 8 to 15.
  int spare = find_spare(g / 4);
  if (spare < 0) return;
  // The lost disk leaves the member list here. Its slot is then no longer part of the array, and a
  // new disk plugged in there comes up as free.
  ar.members[size_t(m)] = spare;
  // Without this mark the array would count as whole at once; finish removes it at the end of the
  // rebuild.
  disks_[spare].needs_rebuild = true;
  ar.activity = kRebuild;
  ar.progress = 0;
  ar.rebuild_member = m;
  push_event(kEvRebuildStart, {uint32_t(g), uint32_t(spare)}, 0);
}

// Switching the two on lets a free disk take a lost member's place in every
// critical array that is idle, as a member lost while they were on would.
void Qs9Model::take_over_critical_arrays() {
  if (!spares_take_over()) return;
  for (int g = 0; g < 8; ++g) {
    Array& ar = arrays_[g];
    // 0x1F means exactly one bad member, as no layout tolerates more, so stopping at the first one
    // found below misses nothing.
    if (!ar.exists || ar.activity != kIdle || array_flags(ar) != 0x1F) continue;
    for (size_t m = 0; m < ar.members.size(); ++m)
      if (!member_ok(ar, m)) {
        take_over(g, int(m));
        break;
      }
  }
}

void Qs9Model::fail_disk(int b) {
  std::lock_guard<std::mutex> l(mu_);
  // A disk that has failed already is ignored, so repeated calls queue no further events.
  if (b < 0 || b > 15 || !disks_[b].present || disks_[b].failed) return;
  disks_[b].failed = true;
  push_event(kEvDiskOffline, {uint32_t(b)}, 2);
  on_member_lost(b);
}

void Qs9Model::pull_disk(int b) {
  std::lock_guard<std::mutex> l(mu_);
  if (b < 0 || b > 15 || !disks_[b].present) return;
  // The spec and any failed mark stay in the slot, and arrays keep listing the block as a member.
  // That is how add_disk recognizes a replacement.
  disks_[b].present = false;
  push_event(kEvDiskSetDown, {uint32_t(b)}, 2);
  // The notification carries the channel counted over both adapters and the position on it: block
  // 13 gives channel 6, position 1.
  notes_.push_back(HARNWICKNOTIFICATION{1, {uint8_t(b / 2), uint8_t(b % 2)}});
  on_member_lost(b);
}

void Qs9Model::add_disk(int b, const DiskSpec& spec) {
  std::lock_guard<std::mutex> l(mu_);
  if (b < 0 || b > 15) return;
  Disk& d = disks_[b];
  // Arrays refer to slots, not to particular disks, so membership is found by block number even
  // though the old disk is gone.
  bool was_member = false;
  for (const Array& ar : arrays_)
    if (ar.exists && std::find(ar.members.begin(), ar.members.end(), b) != ar.members.end()) was_member = true;
  d = Disk();
  d.present = true;
  d.spec = spec;
  // A new disk in a member's slot holds none of the array's data yet.
  d.needs_rebuild = was_member;
  // No rebuild starts here. The array stays degraded until a rebuild request names this member or
  // the spare settings are switched on by request.
  push_event(kEvPlugIn, {uint32_t(b)}, 0);
  notes_.push_back(HARNWICKNOTIFICATION{1, {uint8_t(b / 2), uint8_t(b % 2)}});
}

void Qs9Model::set_disk_needs_rebuild(int b, bool on) {
  std::lock_guard<std::mutex> l(mu_);
  if (b >= 0 && b < 16) disks_[b].needs_rebuild = on;
}

// -------------------------------------------------------------- inspection ---

Array Qs9Model::array(int g) const {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy, so the caller can look at it after the lock is released; an invalid index
  // gives an empty array.
  return g >= 0 && g < 8 ? arrays_[g] : Array();
}
uint32_t Qs9Model::array_sectors(int g) const {
  std::lock_guard<std::mutex> l(mu_);
  if (g < 0 || g >= 8 || !arrays_[g].exists) return 0;
  return capacity(arrays_[g].kind, arrays_[g].members);
}
Disk Qs9Model::disk(int b) const {
  std::lock_guard<std::mutex> l(mu_);
  return b >= 0 && b < 16 ? disks_[b] : Disk();
}
size_t Qs9Model::queued_events() const {
  std::lock_guard<std::mutex> l(mu_);
  return events_.size();
}
std::vector<LOGEVENT> Qs9Model::peek_events() const {
  std::lock_guard<std::mutex> l(mu_);
  // Copies the queue and leaves it as it is, while the events request removes what it hands out.
  return std::vector<LOGEVENT>(events_.begin(), events_.end());
}
void Qs9Model::note_open(bool open) {
  std::lock_guard<std::mutex> l(mu_);
  // Counts an open for true and a close for false; the two totals are kept apart and never offset
  // each other.
  ++(open ? opens_ : closes_);
}
int Qs9Model::opens() const {
  std::lock_guard<std::mutex> l(mu_);
  return opens_;
}
int Qs9Model::closes() const {
  std::lock_guard<std::mutex> l(mu_);
  return closes_;
}
int Qs9Model::identify_requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return identify_requests_;
}
int Qs9Model::identify(int driver_channel) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = identify_.find(driver_channel);
  // The last command sent to this channel, or -1 if there was none. Channels count over both
  // adapters.
  return it == identify_.end() ? -1 : it->second;
}

// ----------------------------------------------------------------- records ---

void Qs9Model::build_blocks(BLOCK* out) const {
  // The caller provides 16 records and holds mu_.
  for (int b = 0; b < 16; ++b) {
    BLOCK& k = out[b];
    std::memset(&k, 0, sizeof k);
    const Disk& d = disks_[b];
    int a = b / 8;
    // The channel runs from 0 to 7 over both adapters. Block 13 is on adapter 1 with (13 % 8) / 2
    // = 2, so channel 6 and id 1.
    k.bCh = uint8_t(a * 4 + (b % 8) / 2);
    k.bID = uint8_t(b % 2);
    // An empty slot, or one of an adapter that isn't configured, still reports its channel and id,
    // with a flag of 0.
    if (!d.present || a >= adapters_) continue;
    // Bit 0 is set for a present disk, bit 1 if it hasn't failed, bit 2 for an array member and
    // 0x20 while it awaits or undergoes a rebuild. A healthy member reads 7, one being rebuilt
    // 0x27.
    k.blFlag = 1;
    if (!d.failed) k.blFlag |= 2;
    for (const Array& ar : arrays_)
      if (ar.exists && std::find(ar.members.begin(), ar.members.end(), b) != ar.members.end()) k.blFlag |= 4;
    if (d.needs_rebuild) k.blFlag |= 0x20;
    std::memcpy(k.bSerial, d.spec.serial.c_str(), std::min<size_t>(8, d.spec.serial.size()));
    k.wSize = d.spec.sectors;
  }
}

void Qs9Model::build_ary(int g, ARY& a) const {
  std::memset(&a, 0, sizeof a);
  const Array& ar = arrays_[g];
  // An array that doesn't exist is reported as an all-zero record.
  if (!ar.exists) return;
  // finish raises the generation after an expansion, which lets a reader tell the new layout from
  // the old.
  a.hGeneration = HALF(ar.generation);
  a.blFlag = array_flags(ar);
  a.blRAID = BYTE(ar.kind);
  a.bWidth = BYTE(ar.members.size());
  // Finds the smallest power of two that reaches the stripe size, at most 15: 64 gives 6, and 100
  // is rounded up to 7.
  int p = 0;
  while ((1u << p) < ar.stripe && p < 15) ++p;
  a.bStripeBlockPower = BYTE(p);
  size_t n = ar.members.size();
  // Counts only members that hold distinct data: a mirror of two gives 1, a mirror of six 3, a
  // parity array of five 4, and a span of three 3.
  a.bLogicalWidth = BYTE(ar.kind == kMirroring                            ? (n >= 4 ? n / 2 : 1)
                         : (ar.kind == kParity || ar.kind == kDistParity) ? n - 1
                                                                          : n);
  a.bID = BYTE(g);
  a.wSize = capacity(ar.kind, ar.members);
  // Geometry with 255 heads and 63 sectors, 16065 sectors per cylinder. hCyl is the highest
  // cylinder number, hence one less than the count: 1000000 sectors make 62 cylinders and hCyl 61.
  // Head 254 counts from 0 in the same way.
  uint32_t cyl = a.wSize / (255 * 63);
  a.hCyl = HALF(std::min<uint32_t>(cyl ? cyl - 1 : 0, 32766));
  a.bHd = 254;
  a.bSctr = 63;
  a.hStripeBlockSize = HALF(ar.stripe);
  a.hStripeSize = HALF(ar.stripe * a.bLogicalWidth);
  for (size_t m = 0; m < n && m < 8; ++m) {
    const Disk& d = disks_[ar.members[m]];
    // Reflects only whether the disk is there and working. A member under rebuild reads 0x03 here,
    // while the array's own flag shows it as degraded.
    a.strm[m].blFlag = d.present && !d.failed ? 0x03 : 0x0B;
    a.strm[m].bIndex = BYTE(ar.members[m]);
  }
  std::memcpy(a.Name, ar.name.c_str(), std::min<size_t>(63, ar.name.size()));
  a.bInit = 1;
}

void Qs9Model::build_adapter(int a, HW_ADAPTER_EXTENSION& e) const {
  std::memset(&e, 0, sizeof e);
  // Indexes ad_ directly, so the caller must have checked a; the controller request does that
  // against adapters_.
  const Adapter& ad = ad_[a];
  e.BusMasterBase = ad.busmaster;
  e.InterruptLine = ad.irq;
  e.lSlotNum = ad.slot;
  e.ExpansionROM = ad.rom;
  for (int i = 0; i < 2; ++i) {
    e.BaseIoAddress1[i] = ad.io1[i];
    e.BaseIoAddress2[i] = ad.io2[i];
  }
  e.NumberChannels = 4;
  for (int i = 0; i < 8; ++i) {
    const Disk& d = disks_[a * 8 + i];
    // Only absent disks are skipped. A failed one is still listed with its identify data and
    // counted in BlockCount.
    if (!d.present) continue;
    e.DevicePresent[i] = 1;
    ++e.BlockCount;
    uint16_t* w = e.IdentifyData[i].w;
    uint32_t s = d.spec.sectors;
    // The cylinder count stops at 16383, the ceiling of the ATA geometry fields; larger disks show
    // their size in the LBA words.
    w[IDENTIFY_DATA2::kCyls] = uint16_t(std::min<uint32_t>(16383, s / (16 * 63)));
    w[IDENTIFY_DATA2::kHeads] = 16;
    w[IDENTIFY_DATA2::kSectors] = 63;
    put_ata_text(&w[IDENTIFY_DATA2::kSerial], d.spec.serial, 20);
    put_ata_text(&w[IDENTIFY_DATA2::kFwRev], d.spec.firmware, 8);
    put_ata_text(&w[IDENTIFY_DATA2::kModel], d.spec.model, 40);
    w[IDENTIFY_DATA2::kCapability] = 0x0F00;
    // The extra bit declares the Ultra DMA word valid. A negative udma means the disk has none,
    // and that word then stays 0.
    w[IDENTIFY_DATA2::kFieldValid] = d.spec.udma >= 0 ? 0x0007 : 0x0003;
    // The 28-bit field can't hold more than 0x0FFFFFFF. A larger disk reports that ceiling here,
    // sets the 48-bit support bit and gives its real size in the kMax48Lba words.
    uint32_t lba28 = std::min<uint32_t>(s, 0x0FFFFFFF);
    w[IDENTIFY_DATA2::kLbaCapacity] = uint16_t(lba28);
    w[IDENTIFY_DATA2::kLbaCapacity + 1] = uint16_t(lba28 >> 16);
    int md = std::clamp(d.spec.mdma, 0, 2);
    // The low byte lists the supported modes, the high byte the active one: mode 2 gives 0x0407.
    w[IDENTIFY_DATA2::kDmaMword] = uint16_t(0x0007 | (1u << (8 + md)));
    w[IDENTIFY_DATA2::kCmdSupport2] = uint16_t(0x4000 | (s > 0x0FFFFFFF ? 0x0400 : 0));
    if (d.spec.udma >= 0) {
      int ud = std::clamp(d.spec.udma, 0, 5);
      // Declares all modes up to ud as supported and ud as active. Mode 5 gives 0x3F in the low
      // byte and bit 13, together 0x203F.
      w[IDENTIFY_DATA2::kDmaUltra] = uint16_t(((1u << (ud + 1)) - 1) | (1u << (8 + ud)));
    }
    w[IDENTIFY_DATA2::kMax48Lba] = uint16_t(s);
    w[IDENTIFY_DATA2::kMax48Lba + 1] = uint16_t(s >> 16);
    // Applied last so that words given in the spec win over the computed ones; an index outside
    // the 256 words is skipped.
    for (const auto& kv : d.spec.identify)
      if (kv.first >= 0 && kv.first < 256) w[kv.first] = kv.second;
  }
}

// ------------------------------------------------------------------ driver ---

void Qs9Model::add_fault(const AdapterFault& f) {
  std::lock_guard<std::mutex> l(mu_);
  // Order matters: for one adapter the fault added first is tried first, and later ones wait
  // behind it.
  faults_.push_back(f);
}

unsigned long Qs9Model::adapter_requests(int adapter) const {
  std::lock_guard<std::mutex> l(mu_);
  return adapter == 0 || adapter == 1 ? adapter_requests_[adapter] : 0;
}

void Qs9Model::clear_faults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

// Reads the adapter number out of the request, so arg must be non-null and point to the structure
// that belongs to code. Where a request names a channel or array, four of them make an adapter.
// Requests that name no adapter give -1 and are never hit by a fault.
int Qs9Model::adapter_of(unsigned long code, const void* arg) {
  switch (code) {
    case kReqController: return int(static_cast<const ControllerReply*>(arg)->index);
    case kReqControllerType: return int(static_cast<const GetCloudbankType_Buffer_t*>(arg)->AdapterIndex);
    case kReqSmartState:
    case kReqSyncRateSet:
    case kReqRebuildRateSet:
    case kReqExpanRateSet:
    case kReqSyncRateGet:
    case kReqRebuildRateGet:
    case kReqExpanRateGet: return static_cast<const DiskByteRequest*>(arg)->controller;
    case kReqBatteryModule:
    case kReqBatteryPack:
    case kReqChargeStatus:
    case kReqChargeCycle:
    case kReqBatteryTemperature:
    case kReqBatteryVoltage: return int(static_cast<const BatteryRequest*>(arg)->adapter);
    // This request passes the adapter index in the field that otherwise holds a text length;
    // serve_locked reads it from the same place.
    case kReqDimmSize: return int(static_cast<const StrDriverVersion*>(arg)->version_length);
    case kReqEnclosure: return static_cast<const EnclosureRequest*>(arg)->bCh / 4;
    // The first disk decides; do_create refuses a request whose disks are not all on that adapter.
    case kReqCreateArray: return static_cast<const CreateArrayRequest*>(arg)->f.DiskID[0] / 8;
    case kReqDeleteArray: return int(static_cast<const DeleteArrayRequest*>(arg)->f.bPhysIndex / 4);
    case kReqRenameArray: return int(static_cast<const RenameArrayRequest*>(arg)->f.aryid / 4);
    case kReqCheckIntegrity: return static_cast<const IOCTL_HARNWICK_CHECKINTEGRITY_FRAME*>(arg)->bID / 4;
    case kReqRebuild: return static_cast<const IOCTL_HARNWICK_REBUILD_FRAME*>(arg)->bID / 4;
    case kReqExpanConv: return static_cast<const IOCTL_HARNWICK_EXPANCONV_FRAME*>(arg)->nPhysIndex / 4;
    default: return -1;
  }
}

std::optional<Qs9Model::AdapterFault> Qs9Model::take_fault_locked(unsigned long code, const void* arg,
                                                                  int64_t scenario_ms) {
  const int a = adapter_of(code, arg);
  // Counted before any fault is looked at, so failed requests are included. An index taken from
  // the request can be out of range and is then not counted.
  if (a == 0 || a == 1) ++adapter_requests_[a];
  for (auto it = faults_.begin(); a >= 0 && it != faults_.end();) {
    if (it->until_ms && scenario_ms >= *it->until_ms) {  // over: it never hits again
      it = faults_.erase(it);
      continue;
    }
    if (it->adapter != a) {
      ++it;
      continue;
    }
    // With after at 2, two requests pass and the third is hit. The search ends here, so a single
    // request never counts down two faults of an adapter.
    if (it->after > 0) {
      --it->after;
      break;
    }
    // Copied first because erasing would invalidate the iterator. A persistent fault stays until
    // its end time has passed or clear_faults is called.
    AdapterFault hit = *it;
    if (!it->persistent) faults_.erase(it);
    return hit;
  }
  return std::nullopt;
}

// The fault half of ioctl alone; it uses up a fault and counts the request just as ioctl does.
// serve is the other half.
std::optional<Qs9Model::AdapterFault> Qs9Model::take_fault(unsigned long code, const void* arg, int64_t scenario_ms) {
  if (!arg) return std::nullopt;
  std::lock_guard<std::mutex> l(mu_);
  return take_fault_locked(code, arg, scenario_ms);
}

IoResult Qs9Model::ioctl(unsigned long code, void* arg, int64_t scenario_ms) {
  if (!arg) return done(0, 0, -EFAULT);
  std::lock_guard<std::mutex> l(mu_);
  // Fault check and service happen under one hold of mu_, so no other request or tick can come
  // between them; this is what the _locked variants are for.
  std::optional<AdapterFault> f = take_fault_locked(code, arg, scenario_ms);
  // A failing fault returns before serving, so the model's state doesn't change. Any other kind
  // serves the request normally and only adds the delay.
  if (f && f->kind == AdapterFault::Kind::Fail) {
    IoResult failed = done(0, 0, -f->err);
    failed.delay_ms = f->delay_ms;
    return failed;
  }
  IoResult r = serve_locked(code, arg);
  if (f) r.delay_ms = f->delay_ms;
  return r;
}

// Answers without looking at faults and without counting the request for an adapter.
IoResult Qs9Model::serve(unsigned long code, void* arg) {
  if (!arg) return done(0, 0, -EFAULT);
  std::lock_guard<std::mutex> l(mu_);
  return serve_locked(code, arg);
}

IoResult Qs9Model::serve_locked(unsigned long code, void* arg) {
  switch (code) {
    case kReqDriverVersion: {
      uint32_t first;
      std::memcpy(&first, arg, 4);
      // Two requests share this code and differ in the first word: kUnset asks for the packed
      // version number, anything else for the version and timestamp texts.
      if (first == kUnset) {
        std::memcpy(arg, &version_word_, 4);
        return done(4, 4);
      }
      auto* v = static_cast<StrDriverVersion*>(arg);
      std::memset(v, 0, sizeof *v);
      v->version_length = uint32_t(version_.size());
      std::memcpy(v->version, version_.data(), version_.size());
      v->timestamp_length = uint32_t(timestamp_.size());
      std::memcpy(v->timestamp, timestamp_.data(), timestamp_.size());
      return done(sizeof *v, sizeof *v);
    }
    case kReqNumArrays: {
      uint32_t n = 0;
      // Only arrays of configured adapters count, each adding 0 or 1.
      for (int g = 0; g < adapters_ * 4; ++g) n += arrays_[g].exists;
      static_cast<StructNUMBER*>(arg)->number = n;
      return done(4, 4);
    }
    case kReqNumControllers: static_cast<StructNUMBER*>(arg)->number = uint32_t(adapters_); return done(4, 4);
    case kReqArrays: {
      auto* r = static_cast<ArraysReply*>(arg);
      for (int g = 0; g < 8; ++g) {
        if (g < adapters_ * 4)
          build_ary(g, r->ary[g]);
        else
          std::memset(&r->ary[g], 0, sizeof(ARY));
      }
      r->R = kOkWord;
      return done(4, sizeof *r);
    }
    case kReqController: {
      auto* r = static_cast<ControllerReply*>(arg);
      // A refused index is answered with success and R set to 0, with a reply of 8 bytes, so the
      // caller has to look at R and not only at the return code.
      if (r->index >= uint32_t(adapters_)) {
        r->R = 0;
        return done(4, 8);
      }
      build_adapter(int(r->index), r->ext);
      r->R = kControllerOk;
      return done(4, sizeof *r);
    }
    case kReqDiskBlocks: {
      auto* r = static_cast<DiskBlocksReply*>(arg);
      build_blocks(r->blk);
      r->R = kDiskBlocksOk;
      return done(4, sizeof *r);
    }
    case kReqCheckIntegrity: return do_check(*static_cast<IOCTL_HARNWICK_CHECKINTEGRITY_FRAME*>(arg));
    case kReqRebuild: return do_rebuild(*static_cast<IOCTL_HARNWICK_REBUILD_FRAME*>(arg));
    case kReqArrayStatus: {
      auto* r = static_cast<ArrayStatusReply*>(arg);
      r->R = kOkWord;
      for (int g = 0; g < 8; ++g) {
        const Array& ar = arrays_[g];
        std::memset(&r->as[g], 0, sizeof(ARRAYSTATUS));
        if (!ar.exists) continue;
        r->as[g].status = ar.activity;
        // Whole percent, with the fraction cut off; an idle array reads 0.
        r->as[g].runion.bytes[0] = uint8_t(ar.activity == kIdle ? 0 : std::min(100, int(ar.progress)));
        r->as[g].runion.bytes[1] = ar.integrity;
      }
      return done(4, sizeof *r);
    }
    case kReqNotification: {
      auto* n = static_cast<HARNWICKNOTIFICATION*>(arg);
      std::memset(n, 0, sizeof *n);
      // Each request takes one notification, oldest first. With none waiting the reply is all
      // zeros and the request still succeeds.
      if (!notes_.empty()) {
        *n = notes_.front();
        notes_.pop_front();
      }
      return done(0, sizeof *n);
    }
    case kReqChannelThresholdGet:
    case kReqOrigChannelCountGet:
    case kReqMaintLengthGet: static_cast<StructNUMBER*>(arg)->number = settings_[code] & 0xFF; return done(4, 4);
    case kReqChannelThresholdPut:
    case kReqOrigChannelCountPut:
    case kReqMaintLengthPut: {
      auto* r = static_cast<ValueRequest*>(arg);
      settings_[owner_of(code)] = r->value & 0xFF;
      r->R = kOkWord;
      return done(8, 4);
    }
    case kReqEventCount: {
      auto* r = static_cast<EventCountRequest*>(arg);
      r->R = 4;
      r->count = uint32_t(events_.size());
      return done(4, 8);
    }
    case kReqEvents: {
      auto* r = static_cast<EventsRequest*>(arg);
      // Limited by what the caller asks for, what the reply can hold and what is queued. The
      // events handed out leave the queue, and count tells how many were filled in.
      uint32_t n = std::min<uint32_t>({r->count, kMaxEvents, uint32_t(events_.size())});
      for (uint32_t i = 0; i < n; ++i) {
        r->ev[i] = events_.front();
        events_.pop_front();
      }
      r->count = n;
      r->R = kOkWord;
      return done(8, sizeof *r);
    }
    case kReqSmartState: {
      auto* r = static_cast<DiskByteRequest*>(arg);
      int b = r->controller * 8 + r->channel * 2 + r->position;
      // The block number is used only after its parts have been checked. For an absent disk or a
      // bad address the caller's value stays unchanged.
      if (r->controller < adapters_ && r->channel < 4 && r->position < 2 && disks_[b].present)
        r->value = uint8_t(disks_[b].spec.smart);
      r->R = 0;
      return done(8, 8);
    }
    case kReqControllerType: {
      auto* r = static_cast<GetCloudbankType_Buffer_t*>(arg);
      if (r->AdapterIndex >= uint32_t(adapters_)) {
        r->ReturnCode = 0;
        return done(4, 8);
      }
      const Adapter& ad = ad_[r->AdapterIndex];
      r->ReturnCode = kOkWord;
      r->dwControllerType = ad.device_id == 0x6621 ? 1 : 2;
      r->dwVendorId = ad.vendor_id;
      r->dwDeviceId = ad.device_id;
      r->dwSubsystemId = ad.subsystem_id;
      r->dwClassCode = ad.class_code;
      return done(4, sizeof *r);
    }
    case kReqSmartCheckGet:
    case kReqWriteCacheGet:
    case kReqHotSparesGet:
    case kReqHotSwapGet:
    case kReqAlarmGet:
    case kReqAutoRebuildGet: {
      auto* r = static_cast<ValueRequest*>(arg);
      r->value = settings_[code];
      r->R = kOkWord;
      return done(8, 8);
    }
    case kReqSmartCheckSet:
    case kReqWriteCacheSet:
    case kReqHotSparesSet:
    case kReqHotSwapSet:
    case kReqAlarmSet:
    case kReqAutoRebuildSet: {
      auto* r = static_cast<ValueRequest*>(arg);
      // These switches accept only 0 and 1; anything else fails with EINVAL and the old value
      // stays.
      if (r->value > 1) return done(8, 0, -EINVAL);
      settings_[owner_of(code)] = r->value;
      // Arrays degraded while the spares were off get their turn here. When either switch is still
      // off, the call returns without doing anything.
      if (code == kReqHotSparesSet || code == kReqAutoRebuildSet) take_over_critical_arrays();
      r->R = kOkWord;
      return done(8, 4);
    }
    case kReqReadThresholdGet:
    case kReqWriteThresholdGet:
    case kReqSubmitThresholdGet:
    case kReqWriteModeGet:
    case kReqMaintPolicyGet:
    case kReqInconsPolicyGet: *static_cast<uint32_t*>(arg) = settings_[code]; return done(4, 4);
    case kReqReadThresholdSet:
    case kReqWriteThresholdSet:
    case kReqSubmitThresholdSet:
    case kReqWriteModeSet:
    case kReqMaintPolicySet:
    case kReqInconsPolicySet: {
      auto* r = static_cast<ValueRequest*>(arg);
      // Of this group only the write mode is range-checked. A refusal shows as R = 0 with a return
      // code of 0, unlike the EINVAL of the switches above.
      bool ok = code != kReqWriteModeSet || r->value <= 1;
      if (ok) settings_[owner_of(code)] = r->value;
      r->R = ok ? 1 : 0;
      return done(8, 4);
    }
    case kReqSyncRateSet:
    case kReqRebuildRateSet:
    case kReqExpanRateSet:
    case kReqSyncRateGet:
    case kReqRebuildRateGet:
    case kReqExpanRateGet: {
      auto* r = static_cast<DiskByteRequest*>(arg);
      if (r->controller >= adapters_ || r->channel > 3 || r->position > 1) return done(8, 0, -EINVAL);
      Disk& d = disks_[r->controller * 8 + r->channel * 2 + r->position];
      // Rate slots are 0 for check, 1 for rebuild and 2 for expansion; tick picks them by the same
      // numbers.
      int which = (code == kReqSyncRateSet || code == kReqSyncRateGet)         ? 0
                  : (code == kReqRebuildRateSet || code == kReqRebuildRateGet) ? 1
                                                                               : 2;
      bool set = code == kReqSyncRateSet || code == kReqRebuildRateSet || code == kReqExpanRateSet;
      if (set)
        d.rate[which] = std::min(r->value, kRateMax);
      else
        r->value = d.rate[which];
      r->R = kOkWord;
      return done(8, set ? 4 : 8);
    }
    case kReqEnclosure: return do_enclosure(*static_cast<EnclosureRequest*>(arg));
    case kReqCreateArray: return do_create(*static_cast<CreateArrayRequest*>(arg));
    case kReqDeleteArray: return do_delete(*static_cast<DeleteArrayRequest*>(arg));
    case kReqExpanConv: return do_expan(*static_cast<IOCTL_HARNWICK_EXPANCONV_FRAME*>(arg));
    case kReqRenameArray: {
      auto* r = static_cast<RenameArrayRequest*>(arg);
      if (r->f.aryid >= uint32_t(adapters_ * 4) || !arrays_[r->f.aryid].exists) {
        r->R = 0;
        return done(sizeof *r, 4);
      }
      char name[64];
      // The caller's 64 bytes may lack a terminator, so the last one is overwritten before the
      // buffer is used as a string.
      std::memcpy(name, r->f.aryname, 64);
      name[63] = 0;
      arrays_[r->f.aryid].name = name;
      r->R = kOkWord;
      return done(sizeof *r, 4);
    }
    case kReqBatteryModule:
    case kReqBatteryPack:
    case kReqChargeStatus:
    case kReqChargeCycle:
    case kReqBatteryTemperature:
    case kReqBatteryVoltage: {
      auto* r = static_cast<BatteryRequest*>(arg);
      if (r->adapter >= uint32_t(adapters_)) return done(4, 0, -ENODEV);
      const Battery& bt = ad_[r->adapter].battery;
      switch (code) {
        case kReqBatteryModule: r->value = bt.module; break;
        // A pack is reported only when the battery module is there too.
        case kReqBatteryPack: r->value = bt.module && bt.pack; break;
        default:
          if (!bt.module || !bt.pack) break;  // nothing to measure: the preset stays
          r->value = code == kReqChargeStatus         ? bt.status
                     : code == kReqChargeCycle        ? bt.cycles
                     : code == kReqBatteryTemperature ? bt.temperature
                                                      : bt.voltage;
      }
      return done(4, 8);
    }
    case kReqClearLog:
      events_.clear();
      *static_cast<uint32_t*>(arg) = 0;
      return done(4, 4);
    case kReqDimmSize: {
      auto* v = static_cast<StrDriverVersion*>(arg);
      uint32_t a = v->version_length;
      if (a >= uint32_t(adapters_)) return done(4, 0, -ENODEV);
      // The driver reports the size in bytes (a 32-bit word: 4095 MB at most).
      const uint32_t bytes = (ad_[a].dimm_mb > 4095 ? 4095u : ad_[a].dimm_mb) * 1048576u;
      std::memcpy(reinterpret_cast<char*>(v) + 56, &bytes, 4);
      return done(4, sizeof *v);
    }
    case kReqBusy: {
      // Only running work counts as busy; a paused check, rebuild or expansion leaves the answer
      // at 0.
      uint32_t busy = 0;
      for (const Array& ar : arrays_)
        if (ar.exists && (ar.activity == kRebuild || ar.activity == kCheck || ar.activity == kExpansion ||
                          ar.activity == kRaid5Init))
          busy = 1;
      static_cast<StructNUMBER*>(arg)->number = busy;
      return done(4, 4);
    }
    case kReqResetDiskInfo: static_cast<StructNUMBER*>(arg)->number = 0; return done(4, 4);
    case kReqTest: {
      auto* f = static_cast<IOCTL_HARNWICK_COMMON_FRAME*>(arg);
      f->ulValue = f->ulCode == 0x80000001 ? 1 : 0;
      return done(8, 8);
    }
    case kReqIdentifyDrive: {
      auto* r = static_cast<IdentifyDriveRequest*>(arg);
      // Counted even when the channel turns out to be out of range; only the command itself is
      // recorded for valid channels alone.
      ++identify_requests_;
      if (r->channel < uint32_t(adapters_ * 4)) identify_[r->channel] = r->command;
      return done(2, 0);
    }
    case kReqClearArrayInfo: {
      auto* n = static_cast<StructNUMBER*>(arg);
      // The same word brings in the channel and takes back the answer, so it is read before the
      // loop.
      uint32_t ch = n->number;
      bool in_use = false;
      for (int p = 0; p < 2 && ch < uint32_t(adapters_ * 4); ++p) {
        int b = int(ch / 4) * 8 + int(ch % 4) * 2 + p;
        // A channel is in use when one of its two disks is present, working and in an array;
        // failed disks don't hold it. Channel 5 covers blocks 1 * 8 + 1 * 2 = 10 and 11.
        if (disks_[b].present && !disk_free(b) && !disks_[b].failed) in_use = true;
      }
      n->number = ch < uint32_t(adapters_ * 4) && !in_use ? 1 : 0;
      return done(4, 4);
    }
    default: return done(0, 0, -ENOTTY);
  }
}

IoResult Qs9Model::do_create(CreateArrayRequest& r) {
  IOCTL_HARNWICK_CREATE_ARRAY_FRAME& f = r.f;
  r.R = kOkWord;
  // Only the low 16 bits name the layout; the initialization flag is tested on the full word
  // further down.
  int kind = int(f.blRAID & 0xFFFF);
  int n = f.nDisk;
  // A refusal is still a completed request: the return code is 0 and R is good, and only dwStatus
  // tells the caller that no array was made.
  auto refuse = [&] {
    f.dwStatus = 0;
    return done(sizeof r, sizeof r);
  };
  if (n < 1 || n > 8 || !valid_layout(kind, size_t(n))) return refuse();
  int a = f.DiskID[0] / 8;
  if (a >= adapters_) return refuse();
  std::vector<int> blocks;
  for (int i = 0; i < n; ++i) {
    int b = f.DiskID[i];
    // All disks must be free, on the first disk's adapter and named once.
    if (b / 8 != a || !disk_free(b) || std::find(blocks.begin(), blocks.end(), b) != blocks.end()) return refuse();
    blocks.push_back(b);
  }
  int g = -1;
  // Takes the first unused of the adapter's four array slots. All refusals come before the slot is
  // written, so a refused request changes nothing.
  for (int i = 0; i < 4 && g < 0; ++i)
    if (!arrays_[a * 4 + i].exists) g = a * 4 + i;
  if (g < 0) return refuse();
  Array& ar = arrays_[g];
  ar = Array();
  ar.exists = true;
  ar.kind = kind == kStripeMirror ? kMirroring : kind;
  ar.members = blocks;
  char name[33];
  // The name field may fill all 32 bytes without a terminator, hence the extra byte.
  std::memcpy(name, f.Arrayname, 32);
  name[32] = 0;
  ar.name = name;
  ar.stripe = f.nStripeBlockSize ? f.nStripeBlockSize : 64;
  push_event(kEvArrayCreate, {uint32_t(g)}, 0);
  // Only a distributed parity array goes through an initialization, and only if the flag asks for
  // it; others are idle right after creation.
  if (kind == kDistParity && (f.blRAID & kCreateRaid5Init)) {
    ar.activity = kRaid5Init;
    push_event(kEvInit, {uint32_t(g), 0, 0}, 0);
  }
  f.dwStatus = 1;
  // Overwrites the field that brought the layout in, so this has to come after the last use of the
  // request's flags.
  f.blRAID = ad_[a].scsi_target_base + uint32_t(g);  // the SCSI target of the new array
  return done(sizeof r, sizeof r);
}

IoResult Qs9Model::do_delete(DeleteArrayRequest& r) {
  r.R = kOkWord;
  uint32_t g = r.f.bPhysIndex;
  // Running work blocks deletion; an idle array or one whose work is paused can be deleted.
  if (g >= uint32_t(adapters_ * 4) || !arrays_[g].exists || arrays_[g].activity == kRebuild ||
      arrays_[g].activity == kCheck || arrays_[g].activity == kExpansion || arrays_[g].activity == kRaid5Init) {
    r.f.dwStatus = 0;
    return done(sizeof r, sizeof r);
  }
  arrays_[g] = Array();
  push_event(kEvArrayDelete, {g}, 0);
  r.f.dwStatus = 1;
  return done(sizeof r, sizeof r);
}

IoResult Qs9Model::do_check(IOCTL_HARNWICK_CHECKINTEGRITY_FRAME& f) {
  const size_t n = sizeof f;
  uint32_t g = f.bID;
  // Assume refusal first, so each early return below reports it without further steps. do_rebuild
  // does the same.
  f.Status = 0;
  if (g >= uint32_t(adapters_ * 4) || !arrays_[g].exists) return done(n, n);
  Array& ar = arrays_[g];
  if (tolerance(ar) == 0 && ar.kind != kMirroring) return done(n, n);
  // 3 pauses. 0 depends on the state: it continues a paused check, stops a running one and starts
  // one on an idle array. Any other value can only start a check.
  uint32_t flag = f.ulFlag;
  if (flag == 3) {  // pause
    if (ar.activity != kCheck) return done(n, n);
    ar.activity = kCheckPaused;
    push_event(kEvSyncPaused, {g, uint32_t(ar.progress)}, 0);
  } else if (flag == 0 && ar.activity == kCheckPaused) {  // continue
    ar.activity = kCheck;
    push_event(kEvSyncResumed, {g}, 0);
  } else if (flag == 0 && ar.activity == kCheck) {  // a second plain request stops the check
    push_event(kEvSyncAbort, {g, uint32_t(ar.progress)}, 0);
    ar.activity = kIdle;
    ar.progress = 0;
  } else {
    // A check starts only on an idle array with all members good, as a degraded one has no
    // complete redundancy to compare.
    if (ar.activity != kIdle || array_flags(ar) != 0x0F) return done(n, n);
    ar.activity = kCheck;
    ar.progress = 0;
    ar.integrity = 0;
    ar.check_flag = flag;
    push_event(kEvSyncStart, {g}, 0);
  }
  f.Status = 1;
  f.Percentage = uint32_t(ar.progress);
  return done(n, n);
}

IoResult Qs9Model::do_rebuild(IOCTL_HARNWICK_REBUILD_FRAME& f) {
  const size_t n = sizeof f;
  uint32_t g = f.bID;
  f.Status = 0;
  if (g >= uint32_t(adapters_ * 4) || !arrays_[g].exists) return done(n, n);
  Array& ar = arrays_[g];
  if (tolerance(ar) == 0) return done(n, n);
  // 3 pauses, 5 resumes, 4 aborts, and any other value starts a rebuild.
  switch (f.ulFlag) {
    case 3:
      if (ar.activity != kRebuild) return done(n, n);
      ar.activity = kRebuildPaused;
      push_event(kEvRebuildPaused, {g, uint32_t(ar.members[size_t(ar.rebuild_member)]), uint32_t(ar.progress)}, 0);
      break;
    case 5:
      if (ar.activity != kRebuildPaused) return done(n, n);
      ar.activity = kRebuild;
      push_event(kEvRebuildResumed, {g, uint32_t(ar.members[size_t(ar.rebuild_member)])}, 0);
      break;
    case 4:
      if (ar.activity != kRebuild && ar.activity != kRebuildPaused) return done(n, n);
      push_event(kEvRebuildAbort, {g, uint32_t(ar.members[size_t(ar.rebuild_member)]), uint32_t(ar.progress)}, 0);
      // The target keeps its needs_rebuild mark, so the array stays degraded after an abort until
      // a new rebuild has run to its end.
      ar.activity = kIdle;
      ar.progress = 0;
      break;
    default: {
      // A position in the member list, not a block number.
      uint32_t m = f.RebuildDisk;
      if (ar.activity != kIdle || m >= ar.members.size() || array_flags(ar) == 0x01) return done(n, n);
      int b = ar.members[m];
      // A disk that is gone or failed can't be rebuilt onto, so a free disk of the adapter
      // replaces it in the array. Without one the request is refused and nothing changes.
      if (!disks_[b].present || disks_[b].failed) {
        int spare = find_spare(int(g / 4));
        if (spare < 0) return done(n, n);
        ar.members[m] = spare;
        b = spare;
      }
      disks_[b].needs_rebuild = true;
      ar.activity = kRebuild;
      ar.progress = 0;
      ar.rebuild_member = int(m);
      push_event(kEvRebuildStart, {g, uint32_t(b)}, 0);
    }
  }
  f.Status = 1;
  f.Percentage = uint32_t(ar.progress);
  return done(n, n);
}

IoResult Qs9Model::do_expan(IOCTL_HARNWICK_EXPANCONV_FRAME& f) {
  const size_t n = sizeof f;
  uint32_t g = f.nPhysIndex;
  // Stands for each early return that doesn't set a more exact reason.
  f.Status = kExpanInvalid;
  if (g >= uint32_t(adapters_ * 4) || !arrays_[g].exists) return done(n, n);
  Array& ar = arrays_[g];
  switch (f.ulFlag) {
    case 3:
      if (ar.activity != kExpansion) return done(n, n);
      ar.activity = kExpanPaused;
      f.Status = 1;
      return done(n, n);
    case 5:
      if (ar.activity != kExpanPaused) return done(n, n);
      ar.activity = kExpansion;
      // Bit 16 marks a resumed expansion and is absent when one starts afresh: array 2 gives
      // 0x10002 here and plain 2 at the end of this method.
      push_event(kEvMigrationStart, {g | 1u << 16, uint32_t(ar.kind), uint32_t(ar.new_kind)}, 0);
      f.Status = 1;
      return done(n, n);
    case 4:
      if (ar.activity != kExpansion && ar.activity != kExpanPaused) return done(n, n);
      push_event(kEvMigrationComplete, {g, uint32_t(ar.progress)}, 0);
      // Stopping leaves the array in its old layout, because the new kind, members and stripe are
      // taken over only by finish.
      ar.activity = kIdle;
      ar.progress = 0;
      f.Status = 1;
      return done(n, n);
    default: break;
  }
  if (ar.activity != kIdle || array_flags(ar) != 0x0F) return done(n, n);
  size_t old = ar.members.size();
  // An expansion can add disks or change the layout with the same ones, but never use fewer.
  if (f.nNewDisk < old || f.nNewDisk > 8) {
    f.Status = kExpanInvalidDisk;
    return done(n, n);
  }
  std::vector<int> members = ar.members;
  for (size_t i = old; i < f.nNewDisk; ++i) {
    // The request lists only the added disks, so its index starts at 0 while i goes on from the
    // old count.
    int b = f.nNewDiskIDs[i - old];
    if (b / 8 != int(g / 4) || !disk_free(b) || std::find(members.begin(), members.end(), b) != members.end()) {
      f.Status = kExpanInvalidDisk;
      return done(n, n);
    }
    members.push_back(b);
  }
  int kind = f.nNewRAID;
  if (!valid_layout(kind, members.size())) return done(n, n);
  int stored = kind == kStripeMirror ? kMirroring : kind;
  uint16_t stripe = f.nStripeBlockSize ? f.nStripeBlockSize : ar.stripe;
  // Compared in stored form: a four-disk mirror asked to become a striped mirror of the same disks
  // and stripe size is no change and is refused.
  if (stored == ar.kind && members.size() == old && stripe == ar.stripe) {
    f.Status = kExpanSameArray;
    return done(n, n);
  }
  // The data must still fit. Three disks of 100 sectors as a stripe set hold 300, so turning them
  // into distributed parity with 200 is refused.
  if (capacity(kind, members) < capacity(ar.kind, ar.members)) {
    f.Status = kExpanTargetTooSmall;
    return done(n, n);
  }
  // The target layout is set aside until finish; until then size, flags and records are those of
  // the old array.
  ar.new_kind = stored;
  ar.new_members = members;
  ar.new_stripe = stripe;
  ar.activity = kExpansion;
  ar.progress = 0;
  push_event(kEvMigrationStart, {g, uint32_t(ar.kind), uint32_t(stored)}, 0);
  f.Status = 1;
  return done(n, n);
}

IoResult Qs9Model::do_enclosure(EnclosureRequest& r) {
  const size_t n = sizeof r;
  int a = r.bCh / 4, ch = r.bCh % 4;
  // Picks an end iterator when the adapter doesn't exist, so ad_ is never indexed beyond its
  // range; the next condition tests the adapter first for the same reason.
  auto it = a < adapters_ ? ad_[a].enclosures.find(ch) : ad_[0].enclosures.end();
  if (a >= adapters_ || it == ad_[a].enclosures.end()) {
    r.R = 0;
    return done(n, 4);
  }
  Enclosure& e = it->second;
  // Selects the fan or the temperature sensor; an index above 2 reads the third one.
  uint32_t idx = std::min<uint32_t>(r.bFanIndex, 2);
  switch (r.bSubCmd) {
    case 0: r.dwValue = e.type; break;
    // With the power off, fans and voltages read 0, while type, temperatures and status are still
    // reported. Commands 6 and 7 switch the power off and on.
    case 1: r.dwValue = e.powered ? e.fans[idx] : 0; break;
    case 2: r.dwValue = e.temps[idx]; break;
    case 3: r.dwValue = e.powered ? e.v5 : 0; break;
    case 4: r.dwValue = e.powered ? e.v12 : 0; break;
    case 5: r.dwValue = e.status; break;
    case 6:
      e.powered = false;
      r.dwValue = 1;
      break;
    case 7:
      e.powered = true;
      r.dwValue = 1;
      break;
    default: r.R = 0; return done(n, 4);
  }
  r.R = kOkWord;
  return done(n, n);
}

// -------------------------------------------------------------------- time ---

void Qs9Model::finish(int g) {
  // Called by tick, under its lock, when an activity has reached 100 percent. The switch does what
  // belongs to the activity, and the lines after it return the array to idle in each case.
  Array& ar = arrays_[g];
  switch (ar.activity) {
    case kCheck: push_event(kEvSyncComplete, {uint32_t(g), 100}, 0); break;
    case kRebuild: {
      int b = ar.members[size_t(ar.rebuild_member)];
      // From here on the member counts as good again, and with no other bad member the array reads
      // 0x0F.
      disks_[b].needs_rebuild = false;
      push_event(kEvRebuildComplete, {uint32_t(g), uint32_t(b), 100}, 0);
      break;
    }
    case kExpansion:
      // Only now does the array take its new shape, so its reported size and members change in one
      // step at the end.
      ar.kind = ar.new_kind;
      ar.members = ar.new_members;
      ar.stripe = ar.new_stripe;
      ++ar.generation;
      // Bit 16 tells completion apart from the event of a stopped expansion, which carries the
      // plain array number.
      push_event(kEvMigrationComplete, {uint32_t(g) | 1u << 16, 100}, 0);
      break;
    case kRaid5Init: push_event(kEvInit, {uint32_t(g), 1, 100}, 0); break;
    default: break;
  }
  ar.activity = kIdle;
  ar.progress = 0;
  ar.rebuild_member = -1;
}

void Qs9Model::tick(int64_t now_ms, int64_t delta_ms) {
  std::lock_guard<std::mutex> l(mu_);
  // Set even when no time has passed, because push_event takes its time stamps from it.
  now_ms_ = now_ms;
  if (delta_ms <= 0) return;
  for (int g = 0; g < 8; ++g) {
    Array& ar = arrays_[g];
    if (!ar.exists) continue;
    // Chooses the rate slot by activity. Idle and paused arrays fall to the default case and are
    // skipped, so their progress stands still.
    int which;
    switch (ar.activity) {
      case kCheck:
      case kRaid5Init: which = 0; break;
      case kRebuild: which = 1; break;
      case kExpansion: which = 2; break;
      default: continue;
    }
    // The first member's rate governs the whole array; the rates of the other members have no
    // effect on its speed.
    int rate = ar.members.empty() ? kRateDefault : disks_[ar.members[0]].rate[which];
    if (rate < 1) rate = 1;
    // At the default rate one percent takes ms_per_percent_ milliseconds. With 50 ms per percent,
    // a step of 200 ms and twice the default rate, progress grows by 200 / 50 * 2 = 8.
    ar.progress += double(delta_ms) / ms_per_percent_ * rate / kRateDefault;
    // What goes beyond 100 is dropped, since finish sets progress back to 0; even a very long step
    // completes at most one activity per array.
    if (ar.progress >= 100) finish(g);
  }
}

}  // namespace simqs9
