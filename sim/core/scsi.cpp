// The SCSI midlayer of a simulated system: hosts registered by the families,
// the units attached to them (listed in /proc/scsi/scsi, served as /dev/sd
// block nodes) and the command files through which a program asks the
// midlayer to add, remove or scan, as it would ask the kernel's.
#include "internal.h"

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

// The kernel's numbers; spelled out so that no kernel header is needed.
constexpr unsigned long kScsiIoctlGetIdlun = 0x5382;
constexpr unsigned long kBlkRrPart = 0x125F;
// This is the full space of disk_numbers, sixteen majors of sixteen disks: index 255 falls in
// group 15 and gives major 135, minor 240.
constexpr size_t kMaxDisks = 256;

// Shared between Scsi::Impl::disks and the DiskDevice behind the node. The address, name, numbers
// and unit are filled in by attach before anyone else sees the object; rereads changes afterwards
// and is guarded by mu.
struct DiskState {
  mutable std::mutex mu;
  ScsiDisk disk;
  unsigned unique_id = 0;
};

// Letters count without a zero digit, hence the minus one after the division: index 0 gives sda,
// 25 gives sdz, 26 gives sdaa and 255 gives sdiv.
std::string disk_name(size_t index) {
  std::string letters;
  // Signed on purpose: the loop ends when i drops to -1, which an unsigned index could not reach.
  long i = long(index);
  do {
    letters.insert(letters.begin(), char('a' + i % 26));
    i = i / 26 - 1;
  } while (i >= 0);
  return "sd" + letters;
}

// sd's block majors: 8, then 65-71, then 128-135; sixteen minors per disk.
void disk_numbers(size_t index, unsigned& major, unsigned& minor) {
  // Index 20 is in group 1 and gives major 65, minor 64; index 128 opens group 8 and gives major
  // 128, minor 0.
  size_t group = index / 16;
  major = group == 0 ? 8 : group <= 7 ? unsigned(64 + group) : unsigned(128 + group - 8);
  minor = unsigned(index % 16) * 16;
}

// Stores the low bytes of v with the highest first, as SCSI data wants: 512 in four bytes becomes
// 00 00 02 00. Higher bits that do not fit are dropped.
void put_be(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Fills a fixed field of n bytes: short text is followed by blanks, long text is cut, and no
// closing zero is written, so dst must have room for n bytes only.
void padded(uint8_t* dst, const std::string& src, size_t n) {
  std::memset(dst, ' ', n);
  std::memcpy(dst, src.data(), std::min(n, src.size()));
}

std::string padded_text(const std::string& s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// All names are padded to 17 characters, so that the text write_table puts after them stays in one
// column.
const char* type_name(uint8_t type) {
  switch (type) {
    case 0x00: return "Direct-Access    ";
    case 0x01: return "Sequential-Access";
    case 0x05: return "CD-ROM           ";
    case 0x0c: return "RAID             ";
    case 0x0d: return "Enclosure        ";
    default: return "Unknown          ";
  }
}

// A /dev/sd node: SG_IO with the unit's answers, the midlayer's address and
// the partition re-read.
class DiskDevice : public Device {
 public:
  explicit DiskDevice(std::shared_ptr<DiskState> s) : s_(std::move(s)) {}

  // Answers 0 or a negative errno. The unit's data is read under its own lock, not under
  // Scsi::Impl::mu.
  int ioctl(unsigned long code, void* arg, DeviceCall& call) override {
    switch (code) {
      case SG_IO: return sg_io(static_cast<sg_io_hdr_t*>(arg), call);
      case kScsiIoctlGetIdlun: {
        if (!arg) return -EFAULT;
        int32_t out[2];
        {
          std::lock_guard<std::mutex> lk(s_->mu);
          const ScsiAddress& a = s_->disk.address;
          // Packs one byte each of target, LUN, channel and host, lowest first: host 2, channel 0,
          // target 3, LUN 1 gives 0x02000103.
          out[0] = int32_t((a.target & 0xff) | (a.lun & 0xff) << 8 | (a.channel & 0xff) << 16 | (a.host & 0xff) << 24);
          out[1] = int32_t(s_->unique_id);
        }
        std::memcpy(arg, out, sizeof out);
        call.reply(arg, sizeof out);
        return 0;
      }
      case kBlkRrPart: {
        std::lock_guard<std::mutex> lk(s_->mu);
        // Nothing is read again; the count is the only effect, and a caller of Scsi::disks() can
        // see it in the copy it gets.
        ++s_->disk.rereads;
        return 0;
      }
      default: return -ENOTTY;
    }
  }

  // The medium reads as zeros.
  ssize_t read(void* buf, size_t len, DeviceCall&) override {
    // The whole length is filled whatever the unit's block count, so a reader does not meet an end
    // of the medium here.
    std::memset(buf, 0, len);
    return ssize_t(len);
  }

 private:
  // Fails in two ways. A malformed request returns a negative errno; a command the unit refuses
  // returns 0 and reports CHECK CONDITION with sense data in the header, as a real SG_IO call
  // does.
  int sg_io(sg_io_hdr_t* h, DeviceCall& call) {
    if (!h) return -EFAULT;
    if (h->interface_id != 'S') return -ENOSYS;
    // The lower bound lets the cases below read cdb[0] to cdb[4] unchecked; a case that reads
    // further has to test cmd_len itself.
    if (!h->cmdp || h->cmd_len < 6 || h->cmd_len > 16) return -EINVAL;
    if (h->dxfer_len && !h->dxferp) return -EFAULT;
    const uint8_t* cdb = h->cmdp;
    call.request(cdb, h->cmd_len);
    ScsiUnit u;
    {
      std::lock_guard<std::mutex> lk(s_->mu);
      // Copied so that the answer can be built without holding the lock.
      u = s_->disk.unit;
    }
    // Zeroed so that fields not set below read as zero. An answer must fit in 64 bytes, which is
    // why a serial number is cut.
    uint8_t data[64];
    std::memset(data, 0, sizeof data);
    // n is the length of the answer built, alloc the length the command block allows; both limit
    // the copy at the end.
    size_t n = 0, alloc = 0;
    uint8_t sense_key = 0, asc = 0;
    switch (cdb[0]) {
      case 0x00:  // TEST UNIT READY
        break;
      case 0x12: {  // INQUIRY
        alloc = size_t(cdb[3]) << 8 | cdb[4];
        bool evpd = cdb[1] & 1;
        if (!evpd && cdb[2] == 0) {
          data[0] = u.type;
          data[2] = 5;  // SPC-3
          data[3] = 2;
          // Counts the bytes after this one: 36 in all, less the first five, is 31.
          data[4] = 31;
          padded(data + 8, u.vendor, 8);
          padded(data + 16, u.model, 16);
          padded(data + 32, u.revision, 4);
          n = 36;
        } else if (evpd && cdb[2] == 0x00) {
          // The page list. Its fourth byte is the number of pages named after it, here 0x00 and
          // 0x80, so a new page needs both an entry and a higher count.
          const uint8_t pages[] = {u.type, 0x00, 0, 2, 0x00, 0x80};
          std::memcpy(data, pages, sizeof pages);
          n = sizeof pages;
        } else if (evpd && cdb[2] == 0x80) {
          // Leaves room for the four header bytes, so at most 60 characters of the serial number
          // are given.
          size_t len = std::min<size_t>(u.serial.size(), sizeof data - 4);
          data[0] = u.type;
          data[1] = 0x80;
          data[3] = uint8_t(len);
          std::memcpy(data + 4, u.serial.data(), len);
          n = 4 + len;
        } else {
          sense_key = 0x05, asc = 0x24;  // ILLEGAL REQUEST, invalid field in CDB
        }
        break;
      }
      case 0x25:  // READ CAPACITY (10)
        // This command carries no allocation length, so the full eight bytes are allowed.
        alloc = 8;
        // Reports the address of the last block, not the count: 2048 blocks give 2047. An address
        // too big for four bytes becomes 0xFFFFFFFF, which tells the caller to use READ CAPACITY
        // (16). No blocks gives 0, as the subtraction would wrap.
        put_be(data, u.blocks == 0 ? 0 : u.blocks - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFull : u.blocks - 1, 4);
        put_be(data + 4, u.block_size, 4);
        n = 8;
        break;
      case 0x9E:                                            // SERVICE ACTION IN (16)
        // The service action is the low five bits of byte 1. The length test comes with it because
        // the allocation length is read from bytes 10 to 13.
        if ((cdb[1] & 0x1f) == 0x10 && h->cmd_len >= 16) {  // READ CAPACITY (16)
          alloc = size_t(cdb[10]) << 24 | size_t(cdb[11]) << 16 | size_t(cdb[12]) << 8 | cdb[13];
          put_be(data, u.blocks == 0 ? 0 : u.blocks - 1, 8);
          put_be(data + 8, u.block_size, 4);
          n = 32;
        } else {
          sense_key = 0x05, asc = 0x24;
        }
        break;
      default:
        sense_key = 0x05, asc = 0x20;  // ILLEGAL REQUEST, invalid command operation code
        break;
    }
    h->status = h->masked_status = h->host_status = h->driver_status = 0;
    h->msg_status = 0;
    h->sb_len_wr = 0;
    // Nothing has been transferred yet, so the error path below leaves the full length as the
    // remainder.
    h->resid = int(h->dxfer_len);
    h->duration = 0;
    h->info = 0;
    if (sense_key) {
      // Fixed-format sense: the key is in byte 2, the additional code in byte 12, and the 10 in
      // byte 7 counts the bytes after it, 18 in all.
      uint8_t sense[18] = {0x70, 0, sense_key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, 0, 0, 0, 0, 0};
      h->status = 0x02;  // CHECK CONDITION
      // The same status shifted right by one bit, 0x02 to 0x01.
      h->masked_status = 0x01;
      h->driver_status = 0x08;  // sense data valid
      h->info = SG_INFO_CHECK;
      if (h->sbp && h->mx_sb_len) {
        // Cut to the caller's buffer; without one, sb_len_wr stays 0 and the status alone tells of
        // the failure.
        h->sb_len_wr = uint8_t(std::min<size_t>(h->mx_sb_len, sizeof sense));
        std::memcpy(h->sbp, sense, h->sb_len_wr);
      }
      return 0;
    }
    // The smallest of the three wins: a 36-byte INQUIRY answer with 96 allowed and a 64-byte
    // buffer copies 36 and leaves a resid of 28.
    size_t copy = std::min({n, alloc, size_t(h->dxfer_len)});
    if (copy) {
      // Tested only when there are bytes to hand over, so TEST UNIT READY passes with whatever
      // direction the caller set.
      if (h->dxfer_direction != SG_DXFER_FROM_DEV && h->dxfer_direction != SG_DXFER_TO_FROM_DEV) return -EINVAL;
      std::memcpy(h->dxferp, data, copy);
      call.reply(h->dxferp, copy);
    }
    h->resid = int(h->dxfer_len - copy);
    return 0;
  }

  // Keeps the state alive after detach has dropped it from the list, for as long as this device
  // object exists.
  std::shared_ptr<DiskState> s_;
};

// Whole-text number in C notation (as the kernel's simple_strtoul reads them).
bool parse_number(const std::string& t, unsigned& out) {
  // strtoul would skip leading blanks and take a sign, turning "-1" into a huge value, so the
  // first character must be a digit.
  if (t.empty() || !(t[0] >= '0' && t[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 picks the notation from the prefix: "10" is 10, "0x10" is 16 and "010" is 8.
  unsigned long v = std::strtoul(t.c_str(), &end, 0);
  if (errno || !end || *end || v > 0xFFFFFFFFul) return false;
  out = unsigned(v);
  return true;
}

// The words of a command written to a proc or sysfs file: up to the first
// zero byte, split at blanks.
std::vector<std::string> words(const std::string& data) {
  // Without a zero byte, find gives npos and substr takes the whole text. A closing newline counts
  // as a blank and disappears.
  std::istringstream in(data.substr(0, data.find('\0')));
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

// mu guards hosts and disks and is not recursive. The command handlers therefore take no lock
// themselves: they go through the public methods of Scsi, which do.
struct Scsi::Impl {
  System& sys;
  mutable std::mutex mu;
  std::map<unsigned, ScsiHost> hosts;
  std::vector<std::shared_ptr<DiskState>> disks;  // in the order attached

  explicit Impl(System& s) : sys(s) {}

  // The caller holds mu. Gives a null pointer when no unit sits at the address.
  std::shared_ptr<DiskState> find(const ScsiAddress& a) const {
    for (auto& d : disks)
      if (d->disk.address == a) return d;
    return nullptr;
  }

  // Caller holds mu.
  void write_table() {
    // The table is built anew from disks on each attach and detach, so it lists the units in the
    // order attached.
    std::string t = "Attached devices:\n";
    char line[160];
    for (auto& d : disks) {
      const ScsiDisk& k = d->disk;
      std::snprintf(line, sizeof line, "Host: scsi%u Channel: %02u Id: %02u Lun: %02u\n", k.address.host,
                    k.address.channel, k.address.target, k.address.lun);
      t += line;
      t += "  Vendor: " + padded_text(k.unit.vendor, 8) + " Model: " + padded_text(k.unit.model, 16) +
           " Rev: " + padded_text(k.unit.revision, 4) + "\n";
      t += std::string("  Type:   ") + type_name(k.unit.type) + "                ANSI  SCSI revision: 05\n";
    }
    sys.write_file("/proc/scsi/scsi", t);
  }

  // Caller holds mu.
  void attach(const ScsiAddress& a, const ScsiUnit& unit, unsigned unique_id) {
    // Takes the lowest free name, so a removed disk's name and numbers are used again: with sda
    // and sdc present, the next unit becomes sdb, though it is listed last.
    size_t index = 0;
    for (; index < kMaxDisks; ++index) {
      std::string name = disk_name(index);
      if (std::none_of(disks.begin(), disks.end(), [&](auto& d) { return d->disk.name == name; })) break;
    }
    if (index == kMaxDisks) throw std::runtime_error("no /dev/sd name left");
    auto st = std::make_shared<DiskState>();
    st->disk.address = a;
    st->disk.name = disk_name(index);
    st->disk.unit = unit;
    st->unique_id = unique_id;
    disk_numbers(index, st->disk.major, st->disk.minor);
    // The state must be complete by now, since the node's device shares it from here on.
    sys.add_device("/dev/" + st->disk.name, st->disk.major, st->disk.minor, std::make_shared<DiskDevice>(st),
                   NodeState::Present, true);
    // The unit's sysfs folder: its block entry and the delete file that
    // drops it.
    const std::string folder = unit_dir(a);
    sys.make_dir(folder + "/block/" + st->disk.name);
    // Keeps the address rather than the state, so the unit is looked up again when "1" is written.
    // Other text is refused with -EINVAL.
    sys.add_command_file(folder + "/delete", [this, a](const std::string& data) -> ssize_t {
      if (words(data) != std::vector<std::string>{"1"}) return -EINVAL;
      int r = self->remove_device(a);
      return r < 0 ? r : ssize_t(data.size());
    });
    disks.push_back(st);
    write_table();
  }

  // Caller holds mu.
  void detach(const std::shared_ptr<DiskState>& st) {
    sys.unbind_device(st->disk.major, st->disk.minor, true);
    sys.remove("/dev/" + st->disk.name);
    const std::string unit = unit_dir(st->disk.address);
    sys.remove_command_file(unit + "/delete");
    if (sys.exists(unit)) sys.remove(unit);
    // st is a reference and remove_if moves the list's elements, so it must not refer into disks.
    // remove_host and remove_device both pass pointers of their own.
    disks.erase(std::remove(disks.begin(), disks.end(), st), disks.end());
    write_table();
  }

  static std::string host_dir(unsigned n) { return "/sys/class/scsi_host/host" + std::to_string(n); }
  // Host 2, channel 0, target 3, LUN 1 gives /sys/class/scsi_host/host2/device/2:0:3:1.
  static std::string unit_dir(const ScsiAddress& a) {
    return host_dir(a.host) + "/device/" + std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" +
           std::to_string(a.target) + ":" + std::to_string(a.lun);
  }
  static std::string proc_file(const ScsiHost& h, unsigned n) {
    return "/proc/scsi/" + h.proc_name + "/" + std::to_string(n);
  }

  // Takes exactly six words, such as "scsi add-single-device 2 0 3 1", the numbers being host,
  // channel, target and LUN. Success returns the length of the data, as a write does.
  ssize_t proc_command(const std::string& data) {
    auto w = words(data);
    ScsiAddress a;
    if (w.size() != 6 || w[0] != "scsi" || !parse_number(w[2], a.host) || !parse_number(w[3], a.channel) ||
        !parse_number(w[4], a.target) || !parse_number(w[5], a.lun))
      return -EINVAL;
    int r;
    if (w[1] == "add-single-device")
      r = self->add_device(a);
    else if (w[1] == "remove-single-device")
      r = self->remove_device(a);
    else
      return -EINVAL;
    return r < 0 ? r : ssize_t(data.size());
  }

  // Takes three words for channel, target and LUN, where "-" means all of them: "0 - -" scans
  // channel 0 whole.
  ssize_t scan_command(unsigned host, const std::string& data) {
    auto w = words(data);
    if (w.size() != 3) return -EINVAL;
    int v[3];
    for (int i = 0; i < 3; ++i) {
      unsigned n = 0;
      // -1 is scan's wildcard. Numbers above 0x7FFFFFFF are refused below because as an int they
      // would turn negative and pass for one.
      if (w[size_t(i)] == "-")
        v[i] = -1;
      else if (parse_number(w[size_t(i)], n) && n <= 0x7FFFFFFF)
        v[i] = int(n);
      else
        return -EINVAL;
    }
    int r = self->scan(host, v[0], v[1], v[2]);
    // scan returns how many units it added; the writer is told the length of its data instead.
    return r < 0 ? r : ssize_t(data.size());
  }

  // Set by the Scsi constructor before the first command file is registered, since the handlers
  // call through it.
  Scsi* self = nullptr;
};

Scsi::Scsi(System& sys) : d(new Impl(sys)) {
  d->self = this;
  Impl* I = d.get();
  // The handler holds a bare pointer to the Impl, so it may run only while this Scsi exists.
  sys.add_command_file("/proc/scsi/scsi", [I](const std::string& data) { return I->proc_command(data); });
}

Scsi::~Scsi() = default;

unsigned Scsi::add_host(ScsiHost host, std::optional<unsigned> number) {
  // The name becomes a folder under /proc/scsi, so separators, blanks and the two dot names are
  // refused.
  if (host.proc_name.empty() || host.proc_name.find_first_of("/ \t\n") != std::string::npos || host.proc_name == "." ||
      host.proc_name == "..")
    throw std::invalid_argument("invalid SCSI driver name '" + host.proc_name + "'");
  if (host.channels == 0 || host.targets == 0 || host.luns == 0)
    throw std::invalid_argument("a SCSI host needs at least one channel, target and LUN");
  std::lock_guard<std::mutex> lk(d->mu);
  unsigned n = 0;
  // A given number must be free; otherwise the lowest free one is taken, so hosts 0, 1 and 3 are
  // joined by 2. The limit of 255 fits the one byte DiskDevice has for the host.
  if (number) {
    n = *number;
    if (n > 255) throw std::invalid_argument("SCSI host number " + std::to_string(n) + " out of range");
    if (d->hosts.count(n)) throw std::invalid_argument("SCSI host " + std::to_string(n) + " is already registered");
  } else {
    while (d->hosts.count(n)) ++n;
    if (n > 255) throw std::invalid_argument("no SCSI host number left");
  }
  std::string dir = Impl::host_dir(n);
  d->sys.write_file(dir + "/proc_name", host.proc_name + "\n");
  d->sys.write_file(dir + "/unique_id", std::to_string(host.unique_id) + "\n");
  Impl* I = d.get();
  d->sys.add_command_file(dir + "/scan", [I, n](const std::string& data) { return I->scan_command(n, data); });
  // Must come before the next line, which moves host, and with it the name proc_file reads, into
  // the map.
  if (!host.proc_text.empty()) d->sys.write_file(Impl::proc_file(host, n), host.proc_text);
  d->hosts.emplace(n, std::move(host));
  return n;
}

// An unknown number is ignored. The units go first, then the host's folder and proc file.
void Scsi::remove_host(unsigned host) {
  std::lock_guard<std::mutex> lk(d->mu);
  auto it = d->hosts.find(host);
  if (it == d->hosts.end()) return;
  // Collected first because detach erases from disks, which would upset a loop over it.
  std::vector<std::shared_ptr<DiskState>> gone;
  for (auto& s : d->disks)
    if (s->disk.address.host == host) gone.push_back(s);
  for (auto& s : gone) d->detach(s);
  std::string dir = Impl::host_dir(host);
  d->sys.remove_command_file(dir + "/scan");
  d->sys.remove(dir);
  if (d->sys.exists(Impl::proc_file(it->second, host))) d->sys.remove(Impl::proc_file(it->second, host));
  // Comes last, as the proc file's path is made from the name in this entry.
  d->hosts.erase(it);
}

// The stored text and the proc file change together under the lock; empty text removes the file.
// An unknown host throws.
void Scsi::set_host_text(unsigned host, const std::string& text) {
  std::lock_guard<std::mutex> lk(d->mu);
  auto it = d->hosts.find(host);
  if (it == d->hosts.end()) throw std::invalid_argument("no SCSI host " + std::to_string(host));
  it->second.proc_text = text;
  std::string f = Impl::proc_file(it->second, host);
  if (text.empty()) {
    if (d->sys.exists(f)) d->sys.remove(f);
  } else {
    d->sys.write_file(f, text);
  }
}

std::vector<unsigned> Scsi::hosts() const {
  std::lock_guard<std::mutex> lk(d->mu);
  std::vector<unsigned> out;
  for (auto& kv : d->hosts) out.push_back(kv.first);
  return out;
}

// Returns 0 when the unit was added, was there already or did not answer the probe, so a caller
// who must tell these apart has to look at disks(). An unknown host gives -ENXIO, an address
// beyond its limits -EINVAL.
int Scsi::add_device(const ScsiAddress& a) {
  // A copy, because the host's entry may be gone once the lock is released.
  decltype(ScsiHost::probe) probe;
  unsigned unique_id = 0;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    auto it = d->hosts.find(a.host);
    if (it == d->hosts.end()) return -ENXIO;
    const ScsiHost& h = it->second;
    if (a.channel >= h.channels || a.target >= h.targets || a.lun >= h.luns) return -EINVAL;
    if (d->find(a)) return 0;
    probe = h.probe;
    unique_id = h.unique_id;
  }
  // The probe runs outside the lock: it asks the family's model.
  std::optional<ScsiUnit> unit = probe ? probe(a.channel, a.target, a.lun) : std::nullopt;
  if (!unit) return 0;  // nothing answers there: the kernel adds nothing and says so nowhere
  std::lock_guard<std::mutex> lk(d->mu);
  // Checked again because the lock was free during the probe: the host may have been removed, or
  // the same address attached by another thread.
  if (!d->hosts.count(a.host) || d->find(a)) return 0;
  d->attach(a, *unit, unique_id);
  return 0;
}

int Scsi::remove_device(const ScsiAddress& a) {
  std::lock_guard<std::mutex> lk(d->mu);
  if (!d->hosts.count(a.host)) return -ENXIO;
  auto st = d->find(a);
  if (!st) return -ENXIO;
  d->detach(st);
  return 0;
}

// A negative channel, target or LUN means all of them. Returns the growth of the unit list, so
// units already present do not count.
int Scsi::scan(unsigned host, int channel, int target, int lun) {
  unsigned channels, targets, luns;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    auto it = d->hosts.find(host);
    if (it == d->hosts.end()) return -ENXIO;
    channels = it->second.channels, targets = it->second.targets, luns = it->second.luns;
  }
  if ((channel >= 0 && unsigned(channel) >= channels) || (target >= 0 && unsigned(target) >= targets) ||
      (lun >= 0 && unsigned(lun) >= luns))
    return -EINVAL;
  size_t before = disks().size();
  // Each loop runs over the full range or one value: with two channels, -1 visits 0 and 1, while 1
  // visits only 1. mu is not held here, because add_device takes it.
  for (unsigned c = channel < 0 ? 0 : unsigned(channel); c < (channel < 0 ? channels : unsigned(channel) + 1); ++c)
    for (unsigned t = target < 0 ? 0 : unsigned(target); t < (target < 0 ? targets : unsigned(target) + 1); ++t)
      for (unsigned l = lun < 0 ? 0 : unsigned(lun); l < (lun < 0 ? luns : unsigned(lun) + 1); ++l) {
        int r = add_device(ScsiAddress{host, c, t, l});
        // Units added before the failure stay attached.
        if (r < 0) return r;
      }
  return int(disks().size() - before);
}

// Returns copies, so the caller needs no lock. The order is mu first, then the unit's own lock;
// taking them the other way round elsewhere could deadlock.
std::vector<ScsiDisk> Scsi::disks() const {
  std::lock_guard<std::mutex> lk(d->mu);
  std::vector<ScsiDisk> out;
  for (auto& s : d->disks) {
    std::lock_guard<std::mutex> dl(s->mu);
    out.push_back(s->disk);
  }
  return out;
}

std::optional<ScsiDisk> Scsi::disk(const ScsiAddress& a) const {
  for (auto& k : disks())
    if (k.address == a) return k;
  return std::nullopt;
}

// The name is the bare one, such as "sda", without /dev/.
std::optional<ScsiDisk> Scsi::disk(const std::string& name) const {
  for (auto& k : disks())
    if (k.name == name) return k;
  return std::nullopt;
}

}  // namespace sim
