// The MPT controller model: answers the control device's two ioctl records
// with MPI replies, pages and SCSI data built from the model's state.
#include "sim/mpt_model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mpt/mptctl.h"

namespace simmpt {
namespace {

// Simulates MPT storage controllers by answering ioctl records out of in-memory state.
// MptModel::ioctl() takes the lock, finds the controller by number, checks that the frame is long
// enough for its function and passes it to config(), raid(), scsi() or an inline facts case. The
// handler fills a Work with reply bytes, a length and perhaps an injected fault, and ioctl() then
// applies the fault and copies the reply out. Volumes name their members by physical disk number
// and physical disks name a target id, so lookups go from volume to disk to target. tick() moves
// resyncs forward between requests.
constexpr size_t kReplyBytes = 128;
// Bytes of frame a request of each function needs inside the record.
constexpr size_t kConfigFrame = 40, kRaidFrame = 32, kScsiFrame = 60, kFactsFrame = 12;
// Plain types are masked to four bits, so the offset keeps an extended type from being taken for a
// plain one in page() and in fault matching.
constexpr int kExt = 0x100;  // extended page types are matched as 0x100 + type

// An id in this list makes sas() true, which opens the SAS device and enclosure pages and closes
// SCSI port page 2.
const uint16_t kSasIds[] = {0x0050, 0x0054, 0x0056, 0x0058, 0x005A, 0x005C, 0x005E, 0x0062};

using Bytes = std::vector<uint8_t>;

// Fills a fixed-width field with no terminator: longer text is cut, shorter text is padded with
// spaces. "VZSIM" in 8 bytes becomes five letters and three spaces. The caller must have sized b
// to at least off + n.
void put_text(Bytes& b, size_t off, const std::string& s, size_t n) {
  for (size_t i = 0; i < n; ++i) b[off + i] = i < s.size() ? uint8_t(s[i]) : ' ';
}

// What one request does to its reply, besides the reply frame itself.
struct Work {
  // Starts as zeros, so a handler writes just the fields that differ from zero, and an IOCStatus
  // nobody sets reads as success.
  Bytes reply = Bytes(kReplyBytes, 0);
  // Zero means no handler has built a reply yet; the RAID case in ioctl() relies on this.
  size_t reply_len = 0;
  // Points into the controller's fault list and is null when nothing matched. It stays good as
  // long as that list is not changed, which holds while one request is served.
  const Fault* fault = nullptr;
};

// A view of the caller's record that owns nothing. "In" is data going to the caller, "out" is data
// coming from it.
struct Request {
  mpt_ioctl_command* cmd;
  const uint8_t* mf;
  size_t frame;  // bytes of frame the caller gave
  uint8_t* in() const { return reinterpret_cast<uint8_t*>(cmd->dataInBufPtr); }
  // A null buffer or a size of zero or less counts as 0 bytes, so code that limits a copy by this
  // size never has to look at the raw, signed fields.
  size_t in_size() const { return cmd->dataInBufPtr && cmd->dataInSize > 0 ? size_t(cmd->dataInSize) : 0; }
  const uint8_t* out() const { return reinterpret_cast<const uint8_t*>(cmd->dataOutBufPtr); }
  size_t out_size() const { return cmd->dataOutBufPtr && cmd->dataOutSize > 0 ? size_t(cmd->dataOutSize) : 0; }
};

// Returns the first fault that applies to the request, or null. A negative selector in a fault
// accepts any value, while callers pass -1 for a property the request lacks, which a fault that
// asks for a particular value then fails to match. The call also advances the counters, so make it
// once per request.
Fault* match(Ioc& c, int function, int page_type, int page_number, int action, int target, int opcode) {
  for (Fault& f : c.faults) {
    if (f.function >= 0 && f.function != function) continue;
    if (f.page_type >= 0 && f.page_type != page_type) continue;
    if (f.page_number >= 0 && f.page_number != page_number) continue;
    if (f.action >= 0 && f.action != action) continue;
    if (f.target >= 0 && f.target != target) continue;
    if (f.opcode >= 0 && f.opcode != opcode) continue;
    // A short page is a property of the page: every request for it sees it.
    if (f.kind == Fault::Kind::ShortPage) return &f;
    // With after = 2 and times = 1, the first two matching requests pass, the third fires and
    // later ones pass again; times = 0 sets no limit. A fault that holds back lets the search go
    // on, so a later entry can still take the same request.
    ++f.seen;
    if (f.seen <= f.after) continue;
    if (f.times != 0 && f.fired >= f.times) continue;
    ++f.fired;
    return &f;
  }
  return nullptr;
}

// Takes a physical disk number, not a target id; the two are separate numberings.
bool in_volume(const Ioc& c, uint8_t pd) {
  for (const Volume& v : c.volumes)
    if (std::find(v.members.begin(), v.members.end(), pd) != v.members.end()) return true;
  return false;
}

// The pointer leads into c.volumes, so adding or deleting a volume can invalidate it.
const Volume* volume_at(const Ioc& c, uint8_t id, uint8_t bus) {
  for (const Volume& v : c.volumes)
    if (v.id == id && v.bus == bus) return &v;
  return nullptr;
}

// Disk number 0 is valid, so callers must test for a negative result and not for zero.
int phys_disk_of_target(const Ioc& c, uint8_t target) {
  for (auto& [num, pd] : c.phys_disks)
    if (pd.target == target) return num;
  return -1;
}

// A spare is a disk that has a pool and belongs to no volume. Joining a volume takes it off this
// list even though its pool value stays set.
std::vector<uint8_t> spares(const Ioc& c) {
  std::vector<uint8_t> s;
  for (auto& [num, pd] : c.phys_disks)
    if (pd.hot_spare_pool != 0 && !in_volume(c, num)) s.push_back(num);
  return s;
}

// --- Configuration pages ---------------------------------------------------

// The page's bytes (its header included), or the IOCStatus that refuses it.
std::optional<Bytes> page(const Ioc& c, int type, int number, uint32_t addr, uint16_t& status) {
  // Set to a refusal up front, so the early returns below need no status of their own; success is
  // written just before the page is returned.
  status = MPI_IOCSTATUS_CONFIG_INVALID_PAGE;
  Bytes p;
  // Sizes the page and writes the plain header, whose length counts 32-bit words: 32 bytes give 8.
  // It must run before the fields are set because assign() wipes the page. The length is one byte,
  // so it can express at most 255 words, or 1020 bytes.
  auto make = [&](size_t n) {
    p.assign(n, 0);
    p[1] = uint8_t(n / 4);
    p[2] = uint8_t(number);
    p[3] = uint8_t(type);
  };
  if (type == MPI_CONFIG_PAGETYPE_IO_UNIT && number == 2) {
    make(32);
    mpt_put32(p.data(), 8, c.bios_version);
  } else if (type == MPI_CONFIG_PAGETYPE_IOC && number == 0) {
    make(28);
    mpt_put16(p.data(), 12, 0x1000);
    mpt_put16(p.data(), 14, c.device_id);
  } else if (type == MPI_CONFIG_PAGETYPE_IOC && number == 1) {
    make(16);
    p[13] = c.pci_slot;
  } else if (type == MPI_CONFIG_PAGETYPE_IOC && number == 2) {
    // Volumes set up through define_volume() are not held to max_volumes, so the table grows to
    // fit them. With a maximum of 2 and three volumes there are 3 slots and 36 bytes. Unused slots
    // stay zero.
    size_t slots = std::max<size_t>(c.max_volumes, c.volumes.size());
    make(12 + 8 * slots);
    mpt_put32(p.data(), 4, c.capabilities);
    p[8] = uint8_t(c.volumes.size());
    p[9] = uint8_t(slots);
    p[10] = uint8_t(c.phys_disks.size());
    p[11] = c.max_phys_disks;
    for (size_t i = 0; i < c.volumes.size(); ++i) {
      const Volume& v = c.volumes[i];
      uint8_t* e = p.data() + 12 + 8 * i;
      e[0] = v.id;
      e[1] = v.bus;
      e[2] = uint8_t(c.number);
      e[4] = v.type;
      // This marks the volume in the list alone; RAID volume page 0 still reports the state held
      // in v.state.
      e[5] = v.listed_inactive ? 0x08 : 0;
    }
  } else if (type == MPI_CONFIG_PAGETYPE_IOC && number == 3) {
    make(8 + 4 * c.phys_disks.size());
    p[4] = uint8_t(c.phys_disks.size());
    size_t i = 0;
    for (auto& [num, pd] : c.phys_disks) {
      uint8_t* e = p.data() + 8 + 4 * i++;
      e[0] = pd.target;
      e[2] = uint8_t(c.number);
      e[3] = num;
    }
  } else if (type == MPI_CONFIG_PAGETYPE_IOC && number == 5) {
    // The list is taken once so that the page size, the count and the entries agree.
    std::vector<uint8_t> s = spares(c);
    make(12 + 4 * s.size());
    p[8] = uint8_t(s.size());
    for (size_t j = 0; j < s.size(); ++j) {
      p[12 + 4 * j] = s[j];
      p[12 + 4 * j + 2] = c.phys_disks.at(s[j]).hot_spare_pool;
    }
  } else if (type == MPI_CONFIG_PAGETYPE_BIOS && number == 2) {
    make(56);
    // Offset 32 must match the one config() reads when this page is written.
    mpt_put64(p.data(), 32, c.boot_device);
  } else if (type == MPI_CONFIG_PAGETYPE_SCSI_PORT && number == 2 && !c.sas()) {
    make(76);
    mpt_put32(p.data(), 8, c.port_settings);
  } else if (type == MPI_CONFIG_PAGETYPE_RAID_VOLUME && (number == 0 || number == 1)) {
    // The low byte of the address is the volume id and the next one the bus, so 0x0102 means bus
    // 1, id 2. Bits above those 16 refuse the page.
    const Volume* v = volume_at(c, uint8_t(addr), uint8_t(addr >> 8));
    if (!v || (addr >> 16) != 0) return std::nullopt;
    if (number == 0) {
      // Room for as many members as the controller takes, as the header says.
      make(40 + 4 * std::max<size_t>(v->members.size(), c.max_phys_disks));
      p[6] = uint8_t(c.number);
      p[7] = v->type;
      p[8] = v->flags;
      p[9] = v->state;
      mpt_put16(p.data(), 12, v->settings);
      p[14] = v->hot_spare_pool;
      mpt_put32(p.data(), 16, v->max_lba);
      p[36] = uint8_t(v->members.size());
      for (size_t k = 0; k < v->members.size(); ++k) {
        // The first member is the primary (1) and the rest are secondary (2). scsi() likewise
        // treats members[0] as the one that holds the volume's data, so member order matters.
        p[40 + 4 * k + 2] = k == 0 ? 1 : 2;
        p[40 + 4 * k + 3] = v->members[k];
      }
    } else {
      make(80);
      p[6] = uint8_t(c.number);
      mpt_put64(p.data(), 64, v->wwid);
    }
    p[4] = v->id;
    p[5] = v->bus;
  } else if (type == MPI_CONFIG_PAGETYPE_RAID_PHYSDISK && number == 0) {
    // The range is checked before the cast; otherwise address 0x100 would wrap to disk 0.
    auto it = addr <= 0xFF ? c.phys_disks.find(uint8_t(addr)) : c.phys_disks.end();
    if (it == c.phys_disks.end()) return std::nullopt;
    const PhysDisk& pd = it->second;
    auto t = c.targets.find(pd.target);
    make(120);
    p[4] = pd.target;
    p[6] = uint8_t(c.number);
    p[7] = it->first;
    p[10] = pd.hot_spare_pool;
    // A disk whose target is gone still has a page, with its text fields and last block left at
    // zero.
    if (t != c.targets.end()) {
      put_text(p, 40, t->second.vendor, 8);
      put_text(p, 48, t->second.product, 16);
      put_text(p, 64, t->second.revision, 4);
      // The page carries the last block's address, not the count: 1000 blocks give 999. An empty
      // target gives 0 instead of wrapping, and larger disks are held at the 32-bit maximum.
      uint64_t last = t->second.blocks ? t->second.blocks - 1 : 0;
      mpt_put32(p.data(), 104, uint32_t(std::min<uint64_t>(last, UINT32_MAX)));
    }
    p[100] = pd.flags;
    p[101] = pd.state;
    p[0x6C] = pd.last_cdb;
    p[0x6D] = pd.last_key;
    mpt_put16(p.data(), 0x70, pd.media_count);
    p[0x72] = pd.media_asc;
    p[0x73] = pd.media_ascq;
    mpt_put16(p.data(), 116, pd.smart_count);
    p[118] = pd.smart_asc;
    p[119] = pd.smart_ascq;
  } else if ((type == kExt + MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE || type == kExt + MPI_CONFIG_EXTPAGETYPE_ENCLOSURE) &&
             number == 0 && c.sas()) {
    bool device = type == kExt + MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE;
    // An extended header keeps its length in 16 bits at offset 4 and its real type in byte 6,
    // leaving byte 1 zero. As with make(), it has to run before the fields are filled.
    auto ext = [&](size_t n) {
      p.assign(n, 0);
      p[2] = uint8_t(number);
      p[3] = MPI_CONFIG_PAGETYPE_EXTENDED;
      mpt_put16(p.data(), 4, uint16_t(n / 4));
      p[6] = uint8_t(type - kExt);
    };
    if (device) {
      const std::pair<const uint8_t, Target>* hit = nullptr;
      // This form names a target directly: id in the low byte, bus in the next. Targets live on
      // bus 0 here, so another bus finds nothing.
      if ((addr & 0xF0000000u) == MPI_SAS_DEVICE_PGAD_FORM_BUS_TARGET_ID) {
        auto t = ((addr >> 8) & 0xFF) == 0 ? c.targets.find(uint8_t(addr)) : c.targets.end();
        if (t != c.targets.end()) hit = &*t;
      } else if ((addr & 0xFFFF0000u) == 0) {
        // The other form walks the handles: it returns the lowest handle above the given one. With
        // handles 9 and 10, the start value gives 9, then 9 gives 10, and 10 gives no page, which
        // ends the walk. The start value counts as 0, so a device with handle 0 is not reported.
        uint32_t after = addr == MPI_SAS_HANDLE_WALK_START ? 0 : addr;
        // Targets are keyed by id, not by handle, so the smallest larger handle takes a full scan.
        for (auto& t : c.targets)
          if (t.second.dev_handle > after && (!hit || t.second.dev_handle < hit->second.dev_handle)) hit = &t;
        if (addr == MPI_SAS_HANDLE_WALK_START && !hit) hit = nullptr;
      }
      if (!hit) return std::nullopt;
      const Target& t = hit->second;
      ext(36);
      mpt_put16(p.data(), 8, t.slot);
      mpt_put16(p.data(), 10, t.enclosure_handle);
      mpt_put64(p.data(), 12, t.sas_address);
      mpt_put16(p.data(), 24, t.dev_handle);
      p[26] = hit->first;
      mpt_put32(p.data(), 28, 0x1 | (t.sata ? 0x80 : 0x400));
    } else {
      // Enclosures answer to the handle walk alone, with the same rule for the next handle as for
      // devices.
      if ((addr & 0xFFFF0000u) != 0) return std::nullopt;
      uint32_t after = addr == MPI_SAS_HANDLE_WALK_START ? 0 : addr;
      const Enclosure* hit = nullptr;
      for (const Enclosure& e : c.enclosures)
        if (e.handle > after && (!hit || e.handle < hit->handle)) hit = &e;
      if (!hit) return std::nullopt;
      ext(40);
      mpt_put64(p.data(), 12, hit->logical_id);
      mpt_put16(p.data(), 22, hit->handle);
      mpt_put16(p.data(), 24, hit->num_slots);
      mpt_put16(p.data(), 26, hit->start_slot);
      p[28] = hit->start_target;
      p[29] = hit->start_bus;
    }
  } else {
    // An unknown extended type is refused as a type, not as a page. config() retries a header
    // request just for the page refusal, so this status goes straight back to the caller.
    if (type >= kExt && type != kExt + MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE &&
        type != kExt + MPI_CONFIG_EXTPAGETYPE_ENCLOSURE)
      status = MPI_IOCSTATUS_CONFIG_INVALID_TYPE;
    return std::nullopt;
  }
  status = MPI_IOCSTATUS_SUCCESS;
  return p;
}

// Answers one page request in stages: build the page, fall back to a bare header, shorten it if a
// fault says so, copy the header into the reply, then move data for reads and writes. The stages
// work on one copy of the page, so header and data agree.
void config(Ioc& c, const Request& r, Work& w) {
  const uint8_t* mf = r.mf;
  uint8_t action = mf[MPI_CONFIG_ACTION];
  // The upper four bits of the type byte are masked off before comparing, here and for plain
  // types.
  bool extended = (mf[MPI_CONFIG_HEADER + 3] & 0x0F) == MPI_CONFIG_PAGETYPE_EXTENDED;
  int type = extended ? kExt + mf[MPI_CONFIG_EXT_PAGE_TYPE] : (mf[MPI_CONFIG_HEADER + 3] & 0x0F);
  int number = mf[MPI_CONFIG_HEADER + 2];
  uint32_t addr = mpt_get32(mf, MPI_CONFIG_PAGE_ADDRESS);
  // Length and echoed action are set before anything can fail, so a refusal also goes out as a
  // full 24-byte reply.
  w.reply_len = 24;
  w.reply[0] = action;
  w.reply[2] = 24 / 4;  // message length in 32-bit words
  // Matched before the page is built, so requests for pages that turn out not to exist also
  // advance the fault counters.
  w.fault = match(c, MPI_FUNCTION_CONFIG, type, number, action, -1, -1);
  uint16_t status = 0;
  std::optional<Bytes> p = page(c, type, number, addr, status);
  // The header of a page that exists somewhere answers even when this
  // address does not (a walk ends on the read, not the header).
  if (!p && action == MPI_CONFIG_ACTION_PAGE_HEADER && status == MPI_IOCSTATUS_CONFIG_INVALID_PAGE) {
    bool known = extended ? c.sas() && number == 0 : !(type == MPI_CONFIG_PAGETYPE_SCSI_PORT && c.sas());
    if (known && (type == kExt + MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE || type == kExt + MPI_CONFIG_EXTPAGETYPE_ENCLOSURE ||
                  type == MPI_CONFIG_PAGETYPE_RAID_VOLUME || type == MPI_CONFIG_PAGETYPE_RAID_PHYSDISK)) {
      // These sizes are kept by hand and must follow those in page(). Volume page 0 uses
      // max_phys_disks because there is no volume whose members could be counted: 8 disks give 40
      // + 32 = 72 bytes.
      size_t n = type == kExt + MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE  ? 36
                 : type == kExt + MPI_CONFIG_EXTPAGETYPE_ENCLOSURE ? 40
                 : type == MPI_CONFIG_PAGETYPE_RAID_VOLUME         ? (number == 0 ? 40 + 4 * size_t(c.max_phys_disks) : 80)
                                                                   : 120;
      p = Bytes(n, 0);
      if (extended) {
        (*p)[3] = MPI_CONFIG_PAGETYPE_EXTENDED;
        mpt_put16(p->data(), 4, uint16_t(n / 4));
        (*p)[6] = uint8_t(type - kExt);
      } else {
        (*p)[1] = uint8_t(n / 4);
        (*p)[3] = uint8_t(type);
      }
      (*p)[2] = uint8_t(number);
      status = 0;
    }
  }
  // A refusal returns the status alone, with no page header, and leaves the caller's data buffer
  // untouched.
  if (!p) {
    mpt_put16(w.reply.data(), MPI_REPLY_IOCSTATUS, status);
    return;
  }
  // Cuts the page and lowers the length in its header to match, so a header request and a read
  // tell the same story. A 36-byte device page cut to 4 words becomes 16 bytes with length 4. The
  // size tests below keep the length from being written past the end of what remains.
  if (w.fault && w.fault->kind == Fault::Kind::ShortPage) {
    size_t n = std::min(p->size(), size_t(w.fault->words) * 4);
    p->resize(n);
    if (extended && n >= 6)
      mpt_put16(p->data(), 4, uint16_t(w.fault->words));
    else if (!extended && n >= 2)
      (*p)[1] = uint8_t(w.fault->words);
  }
  const Bytes& pg = *p;
  // Header into the reply.
  for (size_t i = 0; i < 4; ++i) w.reply[MPI_CONFIG_HEADER + i] = i < pg.size() ? pg[i] : 0;
  // For extended pages the reply holds the length and type in fields of their own, outside the
  // four header bytes copied above.
  if (extended) {
    w.reply[MPI_CONFIG_HEADER + 1] = 0;
    w.reply[MPI_CONFIG_HEADER + 3] = MPI_CONFIG_PAGETYPE_EXTENDED;
    uint16_t words =
        w.fault && w.fault->kind == Fault::Kind::ShortPage ? uint16_t(w.fault->words) : uint16_t(pg.size() / 4);
    mpt_put16(w.reply.data(), MPI_CONFIG_EXT_PAGE_LENGTH, words);
    w.reply[MPI_CONFIG_EXT_PAGE_TYPE] = uint8_t(type - kExt);
  }
  switch (action) {
    case MPI_CONFIG_ACTION_PAGE_HEADER: break;
    case MPI_CONFIG_ACTION_PAGE_READ_CURRENT:
    case MPI_CONFIG_ACTION_PAGE_READ_DEFAULT:
    case MPI_CONFIG_ACTION_PAGE_READ_NVRAM:
      // A buffer smaller than the page gets the part that fits, while the reply header still gives
      // the page's length. The null test is needed because memcpy must not be given a null
      // pointer, even for zero bytes.
      if (r.in()) std::memcpy(r.in(), pg.data(), std::min(pg.size(), r.in_size()));
      break;
    case MPI_CONFIG_ACTION_PAGE_WRITE_CURRENT:
    case MPI_CONFIG_ACTION_PAGE_WRITE_NVRAM:
      // BIOS page 2 is the one writable page. The boot device takes 8 bytes from offset 32, hence
      // the minimum of 40; the rest of the written data is ignored.
      if (type == MPI_CONFIG_PAGETYPE_BIOS && number == 2 && r.out_size() >= 40) {
        c.boot_device = mpt_get64(r.out(), 32);
        ++c.boot_writes;
      } else {
        mpt_put16(w.reply.data(), MPI_REPLY_IOCSTATUS, MPI_IOCSTATUS_CONFIG_INVALID_ACTION);
      }
      break;
    default: mpt_put16(w.reply.data(), MPI_REPLY_IOCSTATUS, MPI_IOCSTATUS_CONFIG_INVALID_ACTION);
  }
}

// --- RAID actions ------------------------------------------------------------

uint16_t raid(Ioc& c, const Request& r, Work& w) {
  // The value returned is the action status, 0 for success, which ioctl() stores in the reply. A
  // refused action leaves the IOCStatus alone, so callers have to look at both.
  const uint8_t* mf = r.mf;
  uint8_t action = mf[0], vol = mf[MPI_RAID_VOLUME_ID], bus = mf[MPI_RAID_VOLUME_BUS];
  uint8_t pdnum = mf[MPI_RAID_PHYS_DISK_NUM];
  uint32_t word = mpt_get32(mf, MPI_RAID_ACTION_DATA_WORD);
  w.reply_len = 40;
  // Echoes the start of the request, then replaces byte 2 with the reply's own length: 10 words
  // for 40 bytes.
  std::memcpy(w.reply.data(), mf, 8);
  w.reply[2] = 10;
  // Both lookups may come up empty, since not every action names a volume or a disk. Each case
  // tests the one it uses, and neither iterator may be used after its container has dropped the
  // element.
  auto vit =
      std::find_if(c.volumes.begin(), c.volumes.end(), [&](const Volume& v) { return v.id == vol && v.bus == bus; });
  auto pit = c.phys_disks.find(pdnum);
  switch (action) {
    case MPI_RAID_ACTION_INDICATOR_STRUCT:
      if (vit == c.volumes.end()) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      // The total and what is left let the caller work out progress; tick() lowers the second.
      mpt_put64(w.reply.data(), 24, vit->resync_total);
      mpt_put64(w.reply.data(), 32, vit->resync_remaining);
      return 0;
    case MPI_RAID_ACTION_CREATE_PHYSDISK: {
      // Twelve bytes reach the two fields used, the target at 4 and the pool at 10.
      if (r.out_size() < 12) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      uint8_t target = r.out()[4];
      auto t = c.targets.find(target);
      // Refuses an unknown target, a device type other than 0 (a direct-access disk), a target
      // that is already a physical disk, and a full controller.
      if (t == c.targets.end() || (t->second.type & 0x1F) != 0 || phys_disk_of_target(c, target) >= 0 ||
          c.phys_disks.size() >= c.max_phys_disks)
        return MPI_RAID_ACTION_ASTATUS_FAILURE;
      // Takes the lowest free number, so gaps are reused: with 0, 1 and 3 present the new disk is
      // 2. Byte 24 of the reply tells the caller which it got.
      uint8_t num = 0;
      while (c.phys_disks.count(num)) ++num;
      PhysDisk pd;
      pd.target = target;
      pd.hot_spare_pool = r.out()[10];
      c.phys_disks[num] = pd;
      w.reply[24] = num;
      return 0;
    }
    case MPI_RAID_ACTION_DELETE_PHYSDISK:
      // Members cannot be deleted, which keeps the numbers in a volume's member list pointing at
      // real disks.
      if (pit == c.phys_disks.end() || in_volume(c, pdnum)) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      c.phys_disks.erase(pit);
      return 0;
    case MPI_RAID_ACTION_CREATE_VOLUME: {
      if (r.out_size() < 40) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      const uint8_t* p = r.out();
      // The fixed 40 bytes were checked before this read; the size is now checked again with 4
      // bytes per member, so three members need 52.
      size_t n = p[36];
      if (r.out_size() < 40 + 4 * n || n < 2 || c.volumes.size() >= c.max_volumes)
        return MPI_RAID_ACTION_ASTATUS_FAILURE;
      Volume v;
      v.id = p[4];
      v.bus = p[5];
      v.type = p[7];
      // Each volume type needs its own capability bit: type 0 tests bit 0, type 1 bit 1 and type 2
      // bit 2.
      if (v.type > 2 || !(c.capabilities & (1u << (v.type == 0 ? 0 : v.type == 1 ? 1 : 2))))
        return MPI_RAID_ACTION_ASTATUS_FAILURE;
      // IM takes exactly two members and IME three or more; the other type needs just the two
      // checked above.
      if ((v.type == MPI_RAID_VOL_TYPE_IM && n != 2) || (v.type == MPI_RAID_VOL_TYPE_IME && n < 3))
        return MPI_RAID_ACTION_ASTATUS_FAILURE;
      if (volume_at(c, v.id, v.bus)) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      v.settings = mpt_get16(p, 12);
      v.hot_spare_pool = p[14];
      v.max_lba = mpt_get32(p, 16);
      for (size_t k = 0; k < n; ++k) {
        uint8_t num = p[40 + 4 * k + 3];
        // The new volume is not in c.volumes yet, so in_volume() cannot see a disk named twice in
        // this request; the search of v.members does. Returning here leaves the model unchanged,
        // as nothing has been stored.
        if (!c.phys_disks.count(num) || in_volume(c, num) ||
            std::find(v.members.begin(), v.members.end(), num) != v.members.end())
          return MPI_RAID_ACTION_ASTATUS_FAILURE;
        v.members.push_back(num);
      }
      // Built from the controller number and volume id: controller 1, id 3 gives
      // 0x5000000000010003.
      v.wwid = 0x5000000000000000ull | (uint64_t(c.number) << 16) | v.id;
      // Mirrored volumes start with a resync unless bit 0 of the data word asks to skip it. The
      // sum is made in 64 bits so that a max_lba of 0xFFFFFFFF does not wrap to a total of zero.
      if (v.type != MPI_RAID_VOL_TYPE_IS && !(word & 0x1)) {
        v.flags |= MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS;
        v.resync_total = v.resync_remaining = uint64_t(v.max_lba) + 1;
        // Starts at 1 because the primary is the source of the copy; the others stay out of sync
        // until tick() ends the resync.
        for (size_t k = 1; k < v.members.size(); ++k) c.phys_disks[v.members[k]].flags |= 1;
      }
      c.volumes.push_back(v);
      return 0;
    }
    case MPI_RAID_ACTION_DELETE_VOLUME: {
      if (vit == c.volumes.end()) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      // Copied first, because erasing the volume destroys its own member list.
      std::vector<uint8_t> members = vit->members;
      c.volumes.erase(vit);
      for (uint8_t m : members) {
        auto pd = c.phys_disks.find(m);
        if (pd == c.phys_disks.end()) continue;
        // Dropping block 0 makes it read back as zeros. This must come before the next line, which
        // removes the disk entry that leads to the target. A data word of 3 does both; 0 leaves
        // the disks defined and free for another volume.
        if (word & 0x2) c.targets[pd->second.target].data.erase(0);
        if (word & 0x1) c.phys_disks.erase(pd);
      }
      return 0;
    }
    case MPI_RAID_ACTION_PHYSDISK_OFFLINE:
    case MPI_RAID_ACTION_PHYSDISK_ONLINE: {
      if (pit == c.phys_disks.end()) return MPI_RAID_ACTION_ASTATUS_FAILURE;
      bool off = action == MPI_RAID_ACTION_PHYSDISK_OFFLINE;
      pit->second.state = off ? MPI_PHYSDISK0_STATUS_OFFLINE_REQUESTED : MPI_PHYSDISK0_STATUS_ONLINE;
      for (Volume& v : c.volumes)
        if (std::find(v.members.begin(), v.members.end(), pdnum) != v.members.end()) {
          if (off) {
            v.state = MPI_RAIDVOL0_STATUS_STATE_DEGRADED;
          } else {
            // A returning member is not trusted as current: it is marked out of sync and the
            // resync covers the whole volume again. The volume's state is not touched here; tick()
            // makes it optimal once the copy is done.
            pit->second.flags |= 1;
            v.flags |= MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS;
            v.resync_total = v.resync_remaining = uint64_t(v.max_lba) + 1;
          }
        }
      return 0;
    }
    default: return MPI_RAID_ACTION_ASTATUS_INVALID_ACTION;
  }
}

// --- SCSI
// ----------------------------------------------------------------------

struct ScsiOutcome {
  // Holds two kinds of failure. ioc_status is the controller's own, such as a missing device,
  // while check means the device answered with sense data.
  uint16_t ioc_status = 0;
  bool check = false;
  uint8_t key = 0, asc = 0, ascq = 0;
  uint32_t transfer = 0;
};

ScsiOutcome sense(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  ScsiOutcome o;
  o.check = true;
  o.key = key;
  o.asc = asc;
  o.ascq = ascq;
  return o;
}

// Byte 4 counts the bytes that follow it, so a 96-byte answer says 91. The serial number fills the
// 12 bytes from offset 36.
Bytes inquiry_data(const Target& t) {
  Bytes d(96, 0);
  d[0] = t.type;
  d[1] = t.removable ? 0x80 : 0;
  d[2] = 5;
  d[3] = 2;
  d[4] = uint8_t(d.size() - 5);
  put_text(d, 8, t.vendor, 8);
  put_text(d, 16, t.product, 16);
  put_text(d, 32, t.revision, 4);
  put_text(d, 36, t.serial, 12);
  return d;
}

ScsiOutcome scsi_on(Target& t, const Request& r, const uint8_t* cdb, size_t data_len) {
  ScsiOutcome o;
  uint8_t op = cdb[0];
  // Both limits take the smaller of the length in the frame and the caller's buffer, so later
  // copies stay within both.
  size_t in = std::min(data_len, r.in_size()), out = std::min(data_len, r.out_size());
  // INQUIRY is answered ahead of the readiness test, so a device that is not ready can still be
  // identified. The allocation length in cdb[4] may shorten the answer: 36 returns the first 36 of
  // 96 bytes.
  if (op == 0x12) {
    Bytes d = inquiry_data(t);
    size_t n = std::min<size_t>({cdb[4], in, d.size()});
    if (n) std::memcpy(r.in(), d.data(), n);
    o.transfer = uint32_t(n);
    return o;
  }
  // FORMAT UNIT is let through; other commands get sense 2/04/01.
  if (t.not_ready && op != 0x04) return sense(2, 0x04, 0x01);
  switch (op) {
    case 0x00: return o;
    case 0x25: {
      if (in < 8) return sense(5, 0x24);
      // READ CAPACITY returns the last block address and the block size, both big-endian. Disks
      // too large for 32 bits report 0xFFFFFFFF.
      uint64_t last = t.blocks ? t.blocks - 1 : 0;
      uint32_t l = uint32_t(std::min<uint64_t>(last, UINT32_MAX));
      uint8_t d[8] = {uint8_t(l >> 24),
                      uint8_t(l >> 16),
                      uint8_t(l >> 8),
                      uint8_t(l),
                      uint8_t(t.block_size >> 24),
                      uint8_t(t.block_size >> 16),
                      uint8_t(t.block_size >> 8),
                      uint8_t(t.block_size)};
      std::memcpy(r.in(), d, 8);
      o.transfer = 8;
      return o;
    }
    case 0x08:
    case 0x0A:
    case 0x28:
    case 0x2A: {
      bool ten = op >= 0x28, write = op == 0x0A || op == 0x2A;
      uint64_t lba;
      uint32_t count;
      if (ten) {
        lba = (uint64_t(cdb[2]) << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
        count = (cdb[7] << 8) | cdb[8];
      } else {
        // The 6-byte form has a 21-bit address, and a count of 0 means 256 blocks. In the 10-byte
        // form 0 really means none, and the command succeeds without moving data.
        lba = (uint64_t(cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3];
        count = cdb[4] ? cdb[4] : 256;
      }
      // The sum is 64-bit and cannot wrap. On 100 blocks, address 99 with count 1 passes and count
      // 2 is refused before any data moves.
      if (lba + count > t.blocks) return sense(5, 0x21);
      size_t bs = t.block_size ? t.block_size : 512;
      size_t avail = write ? out : in;
      // A short buffer moves whole blocks only and reports an underrun. Two 512-byte blocks with
      // 1000 bytes available move one block, so the transfer is 512.
      if (avail < count * bs) {
        o.ioc_status = MPI_IOCSTATUS_SCSI_DATA_UNDERRUN;
        count = uint32_t(avail / bs);
      }
      for (uint32_t i = 0; i < count; ++i) {
        if (write) {
          // Storage is sparse, with one entry per written block; blocks never written read as
          // zeros.
          t.data[lba + i].assign(r.out() + i * bs, r.out() + (i + 1) * bs);
        } else {
          auto b = t.data.find(lba + i);
          if (b == t.data.end())
            std::memset(r.in() + i * bs, 0, bs);
          else
            std::memcpy(r.in() + i * bs, b->second.data(), bs);
        }
      }
      o.transfer = uint32_t(count * bs);
      return o;
    }
    case 0x04:
      ++t.formats;
      t.data.clear();
      return o;
    default: return sense(5, 0x20);
  }
}

// Resolves the addressed device to a Target, runs the command on it or injects sense, and turns
// the outcome into reply fields. With passthrough the id is a physical disk number, otherwise a
// target or volume id on bus 0.
void scsi(Ioc& c, const Request& r, Work& w, bool passthrough) {
  const uint8_t* mf = r.mf;
  uint8_t id = mf[MPI_SCSIIO_TARGET];
  const uint8_t* cdb = mf + MPI_SCSIIO_CDB;
  size_t data_len = mpt_get32(mf, MPI_SCSIIO_DATA_LENGTH);
  w.reply_len = 36;
  std::memcpy(w.reply.data(), mf, 8);
  w.reply[2] = 9;
  // For passthrough requests the fault's target is therefore compared with the disk number.
  w.fault = match(c, mf[MPI_FRAME_FUNCTION], -1, -1, -1, id, cdb[0]);
  ScsiOutcome o;
  Target* t = nullptr;
  // Declared out here because t may point to it until the end of the function.
  Target volume_target;
  // Devices are shared out over the buses: 16 devices on 2 buses leave ids 0 to 7. A bus count of
  // 0 skips the division.
  unsigned range = c.max_buses ? c.max_devices / c.max_buses : c.max_devices;
  if (passthrough) {
    auto pd = c.phys_disks.find(id);
    auto tt = pd == c.phys_disks.end() ? c.targets.end() : c.targets.find(pd->second.target);
    if (tt != c.targets.end()) t = &tt->second;
  } else if (mf[MPI_SCSIIO_BUS] != 0) {
    o.ioc_status = MPI_IOCSTATUS_SCSI_INVALID_BUS;
  } else if (id >= range) {
    // Nothing answers beyond the controller's target ids.
    o.ioc_status = MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE;
  } else if (const Volume* v = volume_at(c, id, 0)) {
    // The volume answers on its id; its data is its primary member's.
    auto pd = v->members.empty() ? c.phys_disks.end() : c.phys_disks.find(v->members[0]);
    auto tt = pd == c.phys_disks.end() ? c.targets.end() : c.targets.find(pd->second.target);
    if (tt != c.targets.end()) {
      // Works on a copy of the primary's target, with its own name and size, so the member keeps
      // its identity. The copy includes the stored blocks, which is why they are put back further
      // down.
      volume_target = tt->second;
      volume_target.vendor = "VZSIM";
      volume_target.product = "IR VOLUME";
      volume_target.blocks = uint64_t(v->max_lba) + 1;
      t = &volume_target;
    }
  } else if (phys_disk_of_target(c, id) < 0) {
    // Reached just for ids that are not physical disks. A disk given to the RAID side is hidden
    // from plain requests, which get "not there", and is reached by passthrough.
    auto tt = c.targets.find(id);
    if (tt != c.targets.end()) t = &tt->second;
  }
  if (!t && o.ioc_status == 0) o.ioc_status = MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE;
  if (t && o.ioc_status == 0) {
    // Injected sense replaces the command, so no data is read or written.
    if (w.fault && w.fault->kind == Fault::Kind::Sense)
      o = sense(w.fault->sense_key, w.fault->asc, w.fault->ascq);
    else
      o = scsi_on(*t, r, cdb, data_len);
  }
  if (t == &volume_target) {
    // Writes through the volume land on its primary member.
    auto pd = c.phys_disks.find(volume_at(c, id, 0)->members[0]);
    c.targets[pd->second.target].data = volume_target.data;
  }
  mpt_put16(w.reply.data(), MPI_REPLY_IOCSTATUS, o.ioc_status);
  mpt_put32(w.reply.data(), MPI_SCSIIO_REPLY_TRANSFER, o.transfer);
  if (o.check) {
    w.reply[MPI_SCSIIO_REPLY_STATUS] = MPI_SCSI_STATUS_CHECK_CONDITION;
    w.reply[MPI_SCSIIO_REPLY_STATE] = MPI_SCSI_STATE_AUTOSENSE_VALID;
    // Fixed-format sense: byte 7 says 10 more bytes follow the first 8, giving 18.
    uint8_t s[18] = {0x70, 0, o.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, o.asc, o.ascq, 0, 0, 0, 0};
    // The smallest of the sense block, the caller's buffer and the length asked for in the frame.
    // A negative buffer size counts as 0.
    size_t n = std::min<size_t>({sizeof s, size_t(std::max(r.cmd->maxSenseBytes, 0)), mf[MPI_SCSIIO_SENSE_LENGTH]});
    if (r.cmd->senseDataPtr && n) std::memcpy(r.cmd->senseDataPtr, s, n);
    mpt_put32(w.reply.data(), MPI_SCSIIO_REPLY_SENSE_COUNT, uint32_t(n));
  }
}

}  // namespace

bool is_sas_device_id(uint16_t id) {
  return std::find(std::begin(kSasIds), std::end(kSasIds), id) != std::end(kSasIds);
}

bool Ioc::sas() const { return is_sas_device_id(device_id); }

Ioc& MptModel::add_ioc(const Ioc& ioc) {
  // The model keeps its own copy, so later changes must go through the returned reference and not
  // the argument.
  std::lock_guard<std::mutex> g(mu_);
  iocs_.push_back(ioc);
  return iocs_.back();
}

// Takes no lock because ioctl() calls it with mu_ held, and locking a std::mutex twice from one
// thread is not allowed.
Ioc* MptModel::ioc(unsigned number) {
  for (Ioc& c : iocs_)
    if (c.number == number) return &c;
  return nullptr;
}

std::vector<unsigned> MptModel::ioc_numbers() const {
  std::vector<unsigned> n;
  for (const Ioc& c : iocs_) n.push_back(c.number);
  return n;
}

// Setup counterpart of the create action in raid(): same numbering, but the device type and the
// disk limit are not checked. Returns the new number, or -1 for an unknown controller or target or
// one already in use.
int MptModel::define_phys_disk(unsigned number, uint8_t target, uint8_t pool) {
  Ioc* c = ioc(number);
  if (!c || !c->targets.count(target) || phys_disk_of_target(*c, target) >= 0) return -1;
  uint8_t num = 0;
  while (c->phys_disks.count(num)) ++num;
  PhysDisk pd;
  pd.target = target;
  pd.hot_spare_pool = pool;
  c->phys_disks[num] = pd;
  return num;
}

bool MptModel::define_volume(unsigned number, Volume v, const std::vector<uint8_t>& member_targets) {
  Ioc* c = ioc(number);
  if (!c || member_targets.empty() || volume_at(*c, v.id, v.bus)) return false;
  uint64_t smallest = UINT64_MAX;
  // Members passed in v are dropped; the list is rebuilt from target ids, and the first target
  // becomes the primary.
  v.members.clear();
  for (uint8_t t : member_targets) {
    int num = define_phys_disk(number, t, 0);
    if (num < 0) return false;
    v.members.push_back(uint8_t(num));
    smallest = std::min(smallest, c->targets[t].blocks);
  }
  // A max_lba of 0 asks for the size to be worked out from the smallest member. With 1000 blocks
  // there, two IM members give 999, three IME members 1499, and two members of another type 1999.
  if (v.max_lba == 0) {
    uint64_t n = member_targets.size();
    uint64_t blocks = v.type == MPI_RAID_VOL_TYPE_IM    ? smallest
                      : v.type == MPI_RAID_VOL_TYPE_IME ? smallest * n / 2
                                                        : smallest * n;
    v.max_lba = uint32_t(std::min<uint64_t>(blocks - 1, UINT32_MAX));
  }
  c->volumes.push_back(v);
  return true;
}

// A negative errno means the record itself was unusable. 0 means the request was taken, though it
// may have failed by the status inside the reply. The two out parameters say where a reply was
// written and how long it is.
int MptModel::ioctl(unsigned long code, void* arg, size_t* reply_bytes, void** reply_at) {
  *reply_bytes = 0;
  *reply_at = nullptr;
  if (!arg) return -EFAULT;
  std::lock_guard<std::mutex> g(mu_);
  if (code == MPTIOCINFO) {
    auto* info = static_cast<mpt_ioctl_iocinfo*>(arg);
    Ioc* c = ioc(info->hdr.iocnum);
    if (!c) return -ENODEV;
    info->adapterType = c->sas() ? 3 : 1;
    info->pciId = c->device_id;
    info->FWVersion = int(c->fw_version);
    info->BIOSVersion = int(c->bios_version);
    info->numDevices = int(c->targets.size());
    std::strncpy(info->driverVersion, "@(#)mptlinux-3.04.20", sizeof info->driverVersion);
    info->hostId = char(c->port_scsi_id);
    // Packs device in bits 0 to 4, function in 5 to 7 and bus from 8 up: bus 2, device 1, function
    // 0 gives 0x201.
    info->pciInfo = (c->device & 0x1F) | ((c->function & 7) << 5) | (c->bus << 8);
    *reply_bytes = sizeof *info;
    *reply_at = info;
    return 0;
  }
  if (code != MPTCOMMAND) return -ENOTTY;
  auto* cmd = static_cast<mpt_ioctl_command*>(arg);
  Ioc* c = ioc(cmd->hdr.iocnum);
  if (!c) return -ENODEV;
  // Tested before any handler runs, so a request whose reply could not be delivered changes
  // nothing.
  if (!cmd->replyFrameBufPtr || cmd->maxReplyBytes <= 0) return -EFAULT;
  size_t fixed = offsetof(mpt_ioctl_command, MF);
  // maxDataSize covers the whole record, so the fixed part is taken off to get the frame. This
  // test keeps that subtraction from wrapping and makes sure the function byte can be read.
  if (cmd->hdr.maxDataSize < int(fixed + kFactsFrame)) return -EINVAL;
  Request r{cmd, reinterpret_cast<const uint8_t*>(cmd->MF), size_t(cmd->hdr.maxDataSize) - fixed};
  uint8_t function = r.mf[MPI_FRAME_FUNCTION];
  // The handlers read their frame fields without length checks of their own, so a handler that
  // reads further must raise its minimum here.
  size_t need = function == MPI_FUNCTION_CONFIG        ? kConfigFrame
                : function == MPI_FUNCTION_RAID_ACTION ? kRaidFrame
                : (function == MPI_FUNCTION_SCSI_IO_REQUEST || function == MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH)
                    ? kScsiFrame
                    : kFactsFrame;
  if (r.frame < need) return -EINVAL;
  Work w;
  switch (function) {
    case MPI_FUNCTION_IOC_FACTS: {
      w.fault = match(*c, function, -1, -1, -1, -1, -1);
      w.reply_len = MPT_IOC_FACTS_BYTES;
      w.reply[2] = MPT_IOC_FACTS_BYTES / 4;
      w.reply[MPI_IOCFACTS_IOC_NUMBER] = uint8_t(c->number);
      mpt_put16(w.reply.data(), MPI_IOCFACTS_GLOBAL_CREDITS, c->global_credits);
      w.reply[38] = 1;
      // The field is one byte, so a larger count is held at 255 instead of wrapping.
      w.reply[MPI_IOCFACTS_MAX_DEVICES] = uint8_t(std::min<unsigned>(c->max_devices, 255));
      w.reply[MPI_IOCFACTS_MAX_BUSES] = c->max_buses;
      mpt_put32(w.reply.data(), MPI_IOCFACTS_FW_VERSION, c->fw_version);
      break;
    }
    case MPI_FUNCTION_PORT_FACTS:
      w.fault = match(*c, function, -1, -1, -1, -1, -1);
      w.reply_len = MPT_PORT_FACTS_BYTES;
      w.reply[2] = MPT_PORT_FACTS_BYTES / 4;
      w.reply[21] = c->sas() ? 0x30 : 0x01;
      mpt_put16(w.reply.data(), MPI_PORTFACTS_MAX_DEVICES, c->max_devices);
      mpt_put16(w.reply.data(), MPI_PORTFACTS_PORT_SCSI_ID, c->port_scsi_id);
      break;
    case MPI_FUNCTION_CONFIG: config(*c, r, w); break;
    case MPI_FUNCTION_RAID_ACTION: {
      w.fault = match(*c, function, -1, -1, r.mf[0], r.mf[MPI_RAID_PHYS_DISK_NUM], -1);
      // An injected action status stands in for raid(), so the model does not change. The reply is
      // then still empty and gets a bare frame with the request echoed.
      uint16_t st = w.fault && w.fault->kind == Fault::Kind::ActionStatus ? w.fault->action_status : raid(*c, r, w);
      if (w.reply_len == 0) {
        w.reply_len = 40;
        std::memcpy(w.reply.data(), r.mf, 8);
      }
      mpt_put16(w.reply.data(), MPI_RAID_REPLY_ACTION_STATUS, st);
      break;
    }
    case MPI_FUNCTION_SCSI_IO_REQUEST:
    case MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH:
      scsi(*c, r, w, function == MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH);
      break;
    default: w.reply_len = 20; mpt_put16(w.reply.data(), MPI_REPLY_IOCSTATUS, MPI_IOCSTATUS_INVALID_FUNCTION);
  }
  // Set after the handlers so that it holds for replies that do not echo the request.
  w.reply[MPI_FRAME_FUNCTION] = function;
  // The handler has already run, so its changes stand; the caller gets 0 with a reply length of 0.
  if (w.fault && w.fault->kind == Fault::Kind::NoReply) return 0;
  // Overrides whatever the handler reported, again without undoing what it did.
  if (w.fault && w.fault->kind == Fault::Kind::IocStatus)
    mpt_put16(w.reply.data(), MPI_REPLY_IOCSTATUS, w.fault->ioc_status);
  size_t n = std::min(w.reply_len, size_t(cmd->maxReplyBytes));
  std::memcpy(cmd->replyFrameBufPtr, w.reply.data(), n);
  *reply_bytes = n;
  *reply_at = cmd->replyFrameBufPtr;
  return 0;
}

// Advances running resyncs by the given time; nothing else moves them. At 2000 blocks per second,
// 500 ms takes off 1000 blocks, and a fraction of a block is dropped.
void MptModel::tick(int64_t delta_ms) {
  std::lock_guard<std::mutex> g(mu_);
  for (Ioc& c : iocs_)
    for (Volume& v : c.volumes) {
      // A rate of 0 leaves a resync pending however much time passes.
      if (!(v.flags & MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS) || v.resync_blocks_per_s == 0) continue;
      uint64_t done = v.resync_blocks_per_s * uint64_t(delta_ms) / 1000;
      // The count is unsigned, so overshoot is caught before subtracting.
      v.resync_remaining = done >= v.resync_remaining ? 0 : v.resync_remaining - done;
      if (v.resync_remaining) continue;
      v.flags &= uint8_t(~MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS);
      // The resync ends either way, but a member still offline keeps the volume from becoming
      // optimal, and its state stays as it was.
      bool all_online = true;
      for (uint8_t m : v.members) {
        c.phys_disks[m].flags &= uint8_t(~MPI_PHYSDISK0_STATUS_FLAG_OUT_OF_SYNC);
        all_online = all_online && c.phys_disks[m].state == MPI_PHYSDISK0_STATUS_ONLINE;
      }
      if (all_online) v.state = MPI_RAIDVOL0_STATUS_STATE_OPTIMAL;
    }
}

}  // namespace simmpt
