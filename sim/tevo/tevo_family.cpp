// Family "tevo" of the simulator core: controllers, their /proc/scsi host
// files and nodes, and a small firmware that answers the request block.
#include "sim/tevo_family.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "commands/TevoBlock.h"

namespace simtevo {

using nlohmann::json;
using sim::Section;
using namespace tevo;

// Skips blanks, colons and newlines, then reads the remaining digits in pairs, so "01 20:00" gives
// the bytes 01, 20 and 00. Empty text succeeds with no bytes, which is how a missing scenario key
// becomes an empty vector. An odd digit count or a pair strtoul can't use up returns false; out
// was cleared by then and may hold the pairs before the bad one.
bool parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':' && c != '\n') digits += c;
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    std::string two = digits.substr(i, 2);
    unsigned long v = strtoul(two.c_str(), &end, 16);
    if (!end || *end) return false;
    out.push_back(uint8_t(v));
  }
  return true;
}

// Writes two lower-case digits a byte, high half first and no separator: 0x1F becomes "1f". Paths
// are compared and used as map keys in this form, so a path from a scenario has to go through
// parse_hex and to_hex before it can match one taken from a request block.
std::string to_hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

namespace {

// A missing key reads as empty text and so yields an empty vector. The max matters beyond the
// message: callers copy the result into places of fixed size without checking its length again,
// such as the 8 address bytes in tevoPhyOf.
std::vector<uint8_t> tevoHexKey(const Section& s, const std::string& key, size_t max) {
  std::vector<uint8_t> out;
  if (!parse_hex(s.text(key, ""), out)) s.fail(key, "expected hex bytes");
  if (out.size() > max) s.fail(key, "longer than " + std::to_string(max) + " bytes");
  return out;
}

// The unit serial number page (VPD 0x80) of a device with that serial.
std::vector<uint8_t> tevoSerialPage(uint8_t type, const std::string& serial) {
  // The length byte is capped at 200 and then also decides how many characters are copied, so the
  // two always agree. Type 0 with serial "SIM0" gives 00 80 00 04 followed by the four characters.
  std::vector<uint8_t> page = {type, 0x80, 0, uint8_t(std::min<size_t>(serial.size(), 200))};
  page.insert(page.end(), serial.begin(), serial.begin() + page[3]);
  return page;
}

// Builds a unit from one scenario object, for a disk as well as for a controller's own inquiry
// data. Keys that are absent keep the defaults of TevoUnit where a default is passed on, and the
// path is brought into the form of to_hex so that requests can match it.
TevoUnit tevoUnitOf(const Section& o) {
  o.keys({"path", "vendor", "model", "revision", "serial", "type", "vpd", "block0", "disk_name", "true_id", "failed",
          "mode", "metadata", "safte", "ses"});
  TevoUnit u;
  std::vector<uint8_t> path = tevoHexKey(o, "path", 48);
  u.path = to_hex(path.data(), path.size());
  u.vendor = o.text("vendor", u.vendor);
  u.model = o.text("model", u.model);
  u.revision = o.text("revision", u.revision);
  u.serial = o.text("serial", u.serial);
  u.type = uint8_t(o.number("type", 0, 31));
  if (o.has("vpd")) {
    Section v = o.object("vpd");
    for (auto it = o.get("vpd")->begin(); it != o.get("vpd")->end(); ++it) {
      // Keys that begin with an underscore are passed over, which leaves room for notes in the
      // scenario; other keys must read as page numbers up to 255.
      if (!it.key().empty() && it.key()[0] == '_') continue;
      uint64_t page = Section::number_at(json(it.key()), v.key_path(it.key()), 255);
      u.vpd[uint8_t(page)] = tevoHexKey(v, it.key(), 16384);
    }
  }
  // A disk that has a serial number reports it where hosts read it.
  if (o.has("serial") && !u.vpd.count(0x80)) u.vpd[0x80] = tevoSerialPage(u.type, u.serial);
  if (o.has("block0")) {
    std::vector<uint8_t> b = tevoHexKey(o, "block0", 512);
    std::copy(b.begin(), b.end(), u.block0.begin());
  }
  // The 16 characters allowed are the width of the name field in the disk information reply
  // (0xEE), which copies no more than that.
  u.disk_name = o.text("disk_name", "");
  if (u.disk_name.size() > 16) o.fail("disk_name", "at most 16 characters");
  u.true_id = uint8_t(o.number("true_id", 0, 255));
  u.failed = o.flag("failed", false);
  if (o.has("mode")) {
    Section m = o.object("mode");
    m.keys({"current0", "changeable0", "current1"});
    u.mode_current0 = tevoHexKey(m, "current0", 4096);
    u.mode_changeable0 = tevoHexKey(m, "changeable0", 4096);
    u.mode_current1 = tevoHexKey(m, "current1", 4096);
  }
  u.metadata = tevoHexKey(o, "metadata", 4096);
  if (o.has("safte")) {
    Section sf = o.object("safte");
    sf.keys({"config", "status", "slots"});
    u.safte_config = tevoHexKey(sf, "config", 2048);
    u.safte_status = tevoHexKey(sf, "status", 2048);
    u.safte_slots = tevoHexKey(sf, "slots", 2048);
  }
  if (o.has("ses")) {
    Section se = o.object("ses");
    se.keys({"pages", "encserv", "download_done"});
    // The presence of the object alone makes the unit an enclosure, even with no pages in it.
    // ses_done is the download status reported once a whole image has arrived.
    u.ses = true;
    u.encserv = se.flag("encserv", true);
    u.ses_done = uint8_t(se.number("download_done", 0x10, 255));
    if (se.has("pages")) {
      Section pg = se.object("pages");
      for (auto it = se.get("pages")->begin(); it != se.get("pages")->end(); ++it) {
        if (!it.key().empty() && it.key()[0] == '_') continue;
        uint64_t code = Section::number_at(json(it.key()), pg.key_path(it.key()), 255);
        u.ses_pages[uint8_t(code)] = tevoHexKey(pg, it.key(), 4096);
      }
    }
  }
  return u;
}

std::vector<uint8_t> tevoPhyOf(const Section& o) {
  o.keys({"sas_address", "attached_sas_address", "attached_device_type", "negotiated_rate", "min_rate", "max_rate",
          "change_count", "initiator", "target", "attached_initiator", "attached_target", "attached_phy"});
  // One 64-byte entry, handed out unchanged by the phy request in csmi(). It holds two descriptors
  // of the same shape: the phy's own at 0 and the attached device's at 36. The address sits 12
  // bytes into each (12 and 48), initiator and target 2 and 3 bytes in (2, 3 and 38, 39), and the
  // attached phy number 20 bytes in (56).
  std::vector<uint8_t> e(64, 0);
  std::vector<uint8_t> a = tevoHexKey(o, "sas_address", 8), b = tevoHexKey(o, "attached_sas_address", 8);
  std::copy(a.begin(), a.end(), e.begin() + 12);
  std::copy(b.begin(), b.end(), e.begin() + 48);
  e[2] = uint8_t(o.number("initiator", 0, 255));
  e[3] = uint8_t(o.number("target", 0, 255));
  e[29] = uint8_t(o.number("negotiated_rate", 0, 255));
  e[30] = uint8_t(o.number("min_rate", 0, 255));
  e[31] = uint8_t(o.number("max_rate", 0, 255));
  e[32] = uint8_t(o.number("change_count", 0, 255));
  e[36] = uint8_t(o.number("attached_device_type", 0, 255));
  e[38] = uint8_t(o.number("attached_initiator", 0, 255));
  e[39] = uint8_t(o.number("attached_target", 0, 255));
  e[56] = uint8_t(o.number("attached_phy", 0, 255));
  return e;
}

// Fills the field with blanks first, so short text is padded and long text cut, with no
// terminator. "SIM0" in a field of 20 becomes four characters and 16 blanks.
void tevoPad(uint8_t* p, const std::string& s, size_t n) {
  memset(p, ' ', n);
  memcpy(p, s.data(), std::min(n, s.size()));
}

// The additional length in byte 4 counts what follows the first five bytes: 168 - 5 = 163. The
// serial number goes into bytes 36 to 55, after the standard fields, so a host can read it without
// asking for page 0x80.
std::vector<uint8_t> tevoStandardInquiry(const TevoUnit& u) {
  std::vector<uint8_t> r(168, 0);
  r[0] = u.type;
  if (u.encserv) r[6] = 0x40;
  r[2] = 5;
  r[3] = 2;
  r[4] = uint8_t(r.size() - 5);
  tevoPad(&r[8], u.vendor, 8);
  tevoPad(&r[16], u.model, 16);
  tevoPad(&r[32], u.revision, 4);
  tevoPad(&r[36], u.serial, 20);
  return r;
}

void tevoPage(TevoController& c, const std::string& path, uint8_t code, uint8_t index, std::vector<uint8_t> data) {
  // emplace leaves an existing entry alone, so the first page stored under a path, code and index
  // stays. The constructor must therefore load the scenario's own pages before it calls
  // tevoFirmwarePages.
  c.pages.emplace(std::make_tuple(path, code, index), std::move(data));  // raw pages given win
}

// Finds the first unit on the path or appends a copy of like under that path. The reference points
// into c.units and holds only until the list next grows or shrinks, so use it at once. To replace
// a unit that may already exist, callers also assign to the result, since like is ignored when the
// path is found.
TevoUnit& tevoUnitAt(TevoController& c, const std::string& path, const TevoUnit& like) {
  for (auto& u : c.units)
    if (u.path == path) return u;
  TevoUnit u = like;
  u.path = path;
  c.units.push_back(u);
  return c.units.back();
}

// Reads the first byte of v as it lies in memory, which on a little-endian host is its low byte:
// 0x20 gives "20", and higher bytes are dropped.
std::string tevoHexByte(unsigned v) { return to_hex(reinterpret_cast<const uint8_t*>(&v), 1); }

// A device unit of the configuration (108 bytes) for relative path rel.
std::vector<uint8_t> tevoDeviceUnit(uint8_t rel, unsigned access, unsigned status, unsigned sub, uint32_t unique,
                                    unsigned bus, unsigned id, unsigned lun, uint32_t blocks) {
  // The record holds a 16-bit kind at 0 (1 for a device), the path length at 4 and up to 48 path
  // bytes from 8 to 55. tevoUnitRel reads the path back from there, and tevoDeviceEventPath takes
  // bus and id from 90 and 92, so these offsets must change together.
  std::vector<uint8_t> u(108, 0);
  put16(u.data(), 1);
  put16(u.data() + 4, 1);
  u[8] = rel;
  put32(u.data() + 56, unique);
  u[60] = uint8_t(access);
  put16(u.data() + 64, uint16_t(status));
  put16(u.data() + 66, uint16_t(sub));
  put32(u.data() + 84, blocks);
  put16(u.data() + 90, uint16_t(bus));
  put16(u.data() + 92, uint16_t(id));
  put16(u.data() + 94, uint16_t(lun));
  return u;
}

std::vector<uint8_t> tevoWithPath(const std::vector<uint8_t>& rel, std::vector<uint8_t> unit) {
  // Replaces the one-byte path tevoDeviceUnit wrote with one of any length up to 48. The whole
  // field is cleared first, so no byte of the old path stays behind the new one.
  put16(unit.data() + 4, uint16_t(rel.size()));
  std::fill(unit.begin() + 8, unit.begin() + 56, 0);
  std::copy(rel.begin(), rel.end(), unit.begin() + 8);
  return unit;
}

// Device units of the firmware's devices (device k has relative path k, from
// 32 on 0x80 + k - 32) and of its logical drives (drive j has 0x20 + j, its
// member i one more byte i), with the disks behind them and the array metadata on array and members.
// A disk answers on its unit's path, or for parallel-SCSI and SATA entries
// on the slot path 00 00 00 00 <id>.
void tevoDeviceUnits(const Section& f, TevoController& c, bool sas, unsigned members,
                     std::vector<std::vector<uint8_t>>& units) {
  // The members of all arrays are marked before any device is looked at, because whether a device
  // is a member decides if it gets a unit of its own in the loop over the devices.
  std::vector<Section> devs = f.objects("devices");
  std::vector<bool> isMember(devs.size(), false);
  std::vector<Section> lds = f.objects("logical_drives");
  for (const Section& l : lds)
    for (const Section& m : l.objects("members")) {
      size_t k = size_t(m.number("device", 0, devs.size() ? devs.size() - 1 : 0));
      if (k < isMember.size()) isMember[k] = true;
    }
  // Makes the disk behind device k. Without a serial in the scenario it gets one from its
  // position, "SIM0" for the first, so disks can be told apart when they move between paths.
  auto like = [&](const Section& d, size_t k) {
    TevoUnit u;
    u.true_id = uint8_t(d.number("id", 0, 255));
    u.vendor = d.text("vendor", "TVSIM");
    u.model = d.text("model", "SIM DISK");
    u.serial = d.text("serial", "SIM" + std::to_string(k));
    u.type = uint8_t(d.number("type", 0, 31));
    u.vpd[0x80] = tevoSerialPage(u.type, u.serial);
    if (d.has("block0")) {
      std::vector<uint8_t> b = tevoHexKey(d, "block0", 512);
      std::copy(b.begin(), b.end(), u.block0.begin());
    }
    return u;
  };
  auto diskPath = [&](const Section& d, const std::string& unitPath) {
    return sas ? unitPath : "00000000" + tevoHexByte(unsigned(d.number("id", 0, 255)));
  };
  std::vector<std::vector<uint8_t>> freeUnits(devs.size());  // members' units once their array is gone
  // The bound of 160 comes from the one-byte paths: devices 0 to 31 take 0x00 to 0x1F and device
  // 32 starts at 0x80, so device 159 gets 0x80 + 127 = 0xFF, the last value. The range 0x20 to
  // 0x7F between them belongs to the logical drives.
  for (size_t k = 0; k < devs.size() && k < 160; ++k) {
    const Section& d = devs[k];
    unsigned rel = k < 32 ? unsigned(k) : unsigned(0x80 + k - 32);
    unsigned type = unsigned(d.number("type", 0, 255));
    // Without a "unit" key a member gets access 0, a device of type 0 gets 1 and other types get
    // 8. A scenario can override this, even for a member.
    unsigned access = unsigned(d.number("unit", isMember[k] ? 0 : type == 0 ? 1 : 8, 255));
    unsigned bus = unsigned(d.number("port", 0, 255));
    std::vector<uint8_t> relBytes = {uint8_t(rel)};
    if (d.has("rel_path")) relBytes = tevoHexKey(d, "rel_path", 48);
    auto unitOf = [&](unsigned as) {
      return tevoWithPath(
          relBytes,
          tevoDeviceUnit(uint8_t(rel), as, unsigned(d.number("status", 0, 0xFFFF)),
                         unsigned(d.number("sub_status", 0, 0xFFFF)), uint32_t(d.number("unique_id", 0, UINT32_MAX)),
                         sas ? bus : 0, unsigned(d.number("id", 0, 255)), unsigned(d.number("lun", 0, 255)), 0));
    };
    // Access 0 means the configuration does not list the device by itself. For a member, the
    // record it would have had as a free device is kept, so that deleting the array can bring it
    // back; a device that is no member gets no unit here at all.
    if (access == 0) {
      if (isMember[k]) freeUnits[k] = unitOf(type == 0 ? 1 : 8);
      continue;
    }
    std::string full = "01" + to_hex(relBytes.data(), relBytes.size());
    // On SAS the disk answers on its unit path, such as "0101". Otherwise it gets two units of the
    // same description, one on the slot path, "0000000003" for id 3, and one on the unit path.
    tevoUnitAt(c, diskPath(d, full), like(d, k));
    if (!sas) tevoUnitAt(c, full, like(d, k));
    units.push_back(unitOf(access));
  }
  // Member entries of 20 bytes start at 92, so with m members they end at 92 + 20 * m, within
  // these 128 + 20 * m bytes. The default of 16 members gives 448 bytes.
  size_t size = 128 + 20 * size_t(members);  // the record the adapter asks for
  // 0x60 drives fill the paths 0x20 to 0x7F; one more would run into 0x80, where the later devices
  // begin.
  for (size_t j = 0; j < lds.size() && j < 0x60; ++j) {
    const Section& l = lds[j];
    l.keys({"access", "status", "sub_status", "unique_id", "array_id", "name", "stripe", "blocks", "checkpoint",
            "members", "num_members", "rel_path"});
    std::vector<uint8_t> md(size, 0);
    memcpy(md.data(), "ZENDRIX ARRAY", 13);
    std::string name = l.text("name", "");
    // The name is cut at 16 characters because the array id follows directly at 36.
    memcpy(md.data() + 20, name.data(), std::min<size_t>(16, name.size()));
    uint32_t arrayId = uint32_t(l.number("array_id", 0x1000 + j, UINT32_MAX));
    put32(md.data() + 36, arrayId);
    put32(md.data() + 44, uint32_t(l.number("blocks", 2048 * 1024, UINT32_MAX)));
    std::vector<Section> ms = l.objects("members");
    put16(md.data() + 62, uint16_t(l.number("num_members", ms.size(), 0xFFFF)));
    put16(md.data() + 70, uint16_t(l.number("stripe", 128, 0xFFFF)));
    md[73] = uint8_t(l.number("checkpoint", 0, 255));
    std::vector<uint8_t> relBytes = {uint8_t(0x20 + j)};
    if (l.has("rel_path")) relBytes = tevoHexKey(l, "rel_path", 48);
    std::string full = "01" + to_hex(relBytes.data(), relBytes.size());
    // The loop over the members runs twice. This pass completes the shared record md, and only the
    // next one copies it to the disks; in a single pass the first member's copy would lack the
    // entries of the later ones.
    for (size_t i = 0; i < ms.size() && i < members && i < 16; ++i) {
      ms[i].keys({"device", "state", "start", "end", "array_id"});
      size_t k = size_t(ms[i].number("device", 0, devs.size() ? devs.size() - 1 : 0));
      if (k >= devs.size()) continue;
      const Section& d = devs[k];
      uint8_t* e = md.data() + 92 + 20 * i;
      put16(e, uint16_t(ms[i].number("state", 0, 0xFFFF)));
      uint64_t cap = d.number("capacity", 0, UINT64_MAX);
      put32(e + 8, uint32_t(ms[i].number("start", 0, UINT32_MAX)));
      // The default end is the last block, not the size: a capacity of 1048576 gives 1048575. A
      // capacity of 0 gives 0 rather than wrapping around.
      put32(e + 12, uint32_t(ms[i].number("end", cap ? cap - 1 : 0, UINT32_MAX)));
      put16(e + 16, uint16_t(sas ? d.number("port", 0, 255) : 0));
      put16(e + 18, uint16_t(d.number("id", 0, 255)));
    }
    for (size_t i = 0; i < ms.size() && i < members && i < 16; ++i) {
      size_t k = size_t(ms[i].number("device", 0, devs.size() ? devs.size() - 1 : 0));
      if (k >= devs.size()) continue;
      // On SAS member i answers one byte below its array, so member 0 of "0120" is "012000".
      // Otherwise diskPath ignores that path and gives the slot path, where the device may already
      // have a unit from the first loop, which is then reused.
      TevoUnit& disk = tevoUnitAt(c, diskPath(devs[k], full + tevoHexByte(unsigned(i))), like(devs[k], k));
      disk.metadata = md;
      // The copies of the record differ only in the array id, and only when a member names its
      // own. That lets a scenario describe a disk that claims to belong to a different array.
      put32(disk.metadata.data() + 36, uint32_t(ms[i].number("array_id", arrayId, UINT32_MAX)));
      if (!freeUnits[k].empty()) {
        std::vector<std::vector<uint8_t>>& freed = c.members_freed[full];
        // The position in the list is the member's number, from which tevoFreeMembers rebuilds the
        // member's path. Members with no kept record leave an empty slot in between, which that
        // function skips.
        freed.resize(std::max(freed.size(), i + 1));
        freed[i] = freeUnits[k];
      }
    }
    TevoUnit self;
    // The array itself also answers on its path, as a default unit carrying the metadata as it
    // stands in md.
    tevoUnitAt(c, full, self).metadata = md;
    units.push_back(tevoWithPath(
        relBytes, tevoDeviceUnit(uint8_t(0x20 + j), unsigned(l.number("access", 3, 255)),
                                 unsigned(l.number("status", 0, 0xFFFF)), unsigned(l.number("sub_status", 0, 0xFFFF)),
                                 uint32_t(l.number("unique_id", 0x2000 + j, UINT32_MAX)), 0, unsigned(j), 0, 0)));
  }
}

// The pages of a controller described by its features rather than bytes:
// the root query names the controller path 01, its adapter unit has path 02,
// and the physical-device pages sit on 0102.
void tevoFirmwarePages(const Section& f, TevoController& c) {
  f.keys({"unique_id", "units_per_page", "raid_definitions", "arrays", "max_raid10", "buses", "raid0_members",
          "raid1_members", "raid10_members", "spares_in_pool", "spares_per_raid", "smp_pages", "coercion", "adapter",
          "devices", "logical_drives", "function_bytes"});
  // The root page holds a 4-byte header and two records of 108 bytes. The first keeps an empty
  // path; the second, at 4 + 108, has path length 1 and the byte 01, which tells the host where to
  // find the controller.
  std::vector<uint8_t> root(4 + 2 * 108, 0);
  put16(root.data(), 2);
  put16(root.data() + 4 + 108 + 4, 1);
  root[4 + 108 + 8] = 0x01;
  tevoPage(c, "00", 0, 0, root);

  std::vector<uint8_t> cf(132, 0);
  put32(cf.data() + 4, uint32_t(f.number("raid_definitions", 0x23)));
  cf[8] = uint8_t(f.number("arrays", 8, 255));
  cf[22] = 1;
  cf[29] = uint8_t(f.number("spares_per_raid", 2, 255));
  cf[30] = uint8_t(f.number("spares_in_pool", 4, 255));
  cf[31] = uint8_t(f.number("raid0_members", 8, 255));
  cf[33] = uint8_t(f.number("raid1_members", 2, 255));
  cf[41] = uint8_t(f.number("raid10_members", 8, 255));
  cf[46] = uint8_t(f.number("buses", 8, 255));
  cf[53] = uint8_t(f.number("max_raid10", 4, 255));
  cf[58] = cf[63] = cf[64] = cf[72] = cf[75] = 1;
  cf[65] = uint8_t(f.number("coercion", 0, 1));
  cf[68] = uint8_t(f.number("smp_pages", 16, 19));
  unsigned per = unsigned(f.number("units_per_page", 0, 18));
  cf[73] = uint8_t(per);
  // These bytes are written last, so they override the named settings above. They change only what
  // the page reports, apart from byte 68, which is read again below as the number of members;
  // paging goes by units_per_page, not by byte 73.
  if (f.has("function_bytes")) {
    Section fb = f.object("function_bytes");
    for (auto it = f.get("function_bytes")->begin(); it != f.get("function_bytes")->end(); ++it) {
      if (!it.key().empty() && it.key()[0] == '_') continue;
      uint64_t at = Section::number_at(json(it.key()), fb.key_path(it.key()), cf.size() - 1);
      cf[at] = uint8_t(fb.number(it.key(), 0, 255));
    }
  }
  tevoPage(c, "01", 3, 0, cf);

  Section a = f.object("adapter");
  a.keys({"interface", "status", "bus_speed", "vendor", "device", "sub_vendor", "sub_device", "bus", "slot", "function",
          "ports", "max_targets"});
  unsigned iface = unsigned(a.number("interface", 5, 0xFFFF));
  // The list starts with two records that are not devices: the controller's own, of kind 0, and
  // the adapter, of kind 2 on path 02. tevoDeviceUnits appends its records, of kind 1, and code
  // that later edits the list picks out kind 1, so these two stay.
  std::vector<std::vector<uint8_t>> units(2, std::vector<uint8_t>(108, 0));
  put32(units[0].data() + 56, uint32_t(f.number("unique_id", 0x1000)));
  put16(units[1].data(), 2);
  put16(units[1].data() + 4, 1);
  units[1][8] = 0x02;
  units[1][64] = uint8_t(a.number("status", 0, 255));
  put16(units[1].data() + 72, uint16_t(a.number("vendor", 0x1DE5, 0xFFFF)));
  put16(units[1].data() + 74, uint16_t(a.number("device", 0x0200, 0xFFFF)));
  units[1][76] = uint8_t(a.number("function", 0, 255));
  units[1][78] = uint8_t(a.number("bus", 3, 255));
  units[1][79] = uint8_t(a.number("slot", 9, 255));
  units[1][81] = uint8_t(a.number("ports", 4, 255));
  put16(units[1].data() + 82, uint16_t(a.number("sub_vendor", 0, 0xFFFF)));
  put16(units[1].data() + 84, uint16_t(a.number("sub_device", 0, 0xFFFF)));
  put16(units[1].data() + 86, uint16_t(iface));
  put32(units[1].data() + 88, uint32_t(a.number("max_targets", 16)));
  put32(units[1].data() + 100, uint32_t(a.number("bus_speed", 1)));
  // Interfaces 5 and 8 are treated as SAS. This one flag decides the disk paths, whether the port
  // is reported as bus, and the size and layout of the device entries further down.
  bool sas = iface == 5 || iface == 8;
  unsigned members = unsigned(cf[68]);
  tevoDeviceUnits(f, c, sas, members, units);
  // With units_per_page 0 everything goes into page 0. Otherwise the list is cut up, while each
  // header still gives the total: 7 units at 3 a page make pages of 3, 3 and 1, each saying 7.
  // tevoEditUnits recognises a split list by that mismatch.
  size_t step = per ? per : units.size();
  for (size_t first = 0, page = 0; first < units.size(); first += step, ++page) {
    size_t n = std::min(step, units.size() - first);
    std::vector<uint8_t> reply(4 + 108 * n, 0);
    put16(reply.data(), uint16_t(units.size()));
    for (size_t k = 0; k < n; ++k)
      std::copy(units[first + k].begin(), units[first + k].end(), reply.begin() + 4 + 108 * long(k));
    tevoPage(c, "01", 0, uint8_t(page), reply);
  }

  std::vector<std::vector<uint8_t>> entries;
  sim::Places places;
  for (const Section& d : f.objects("devices")) {
    d.keys({"port", "id", "lun", "type", "capacity", "speed", "width", "unit", "status", "sub_status", "unique_id",
            "ext", "vendor", "model", "serial", "block0", "rel_path"});
    // The text claimed for a device names the port only on SAS, so there the same id on two ports
    // makes two different places. Elsewhere the port plays no part in the address.
    places.claim(d, "id",
                 (sas ? "port " + std::to_string(d.number("port", 0, 255)) + " " : std::string()) + "id " +
                     std::to_string(d.number("id", 0, 0xFFFF)) + " lun " + std::to_string(d.number("lun", 0, 0xFFFF)));
    uint64_t cap = d.number("capacity", 0, UINT64_MAX);
    // A SAS entry has 32 bytes and carries the capacity in two halves, low at 16 and high at 20.
    // The other kind has 24 bytes and room for the low 32 bits only.
    if (sas) {
      std::vector<uint8_t> e(32, 0);
      e[0] = uint8_t(d.number("port", 0, 255));
      e[1] = uint8_t(d.number("id", 0, 255));
      e[2] = uint8_t(d.number("lun", 0, 255));
      e[3] = uint8_t(d.number("type", 0, 255));
      e[6] = uint8_t(d.number("speed", 0, 255));
      e[8] = uint8_t(d.number("ext", 0, 255));
      e[9] = e[0];
      put32(e.data() + 16, uint32_t(cap));
      put32(e.data() + 20, uint32_t(cap >> 32));
      entries.push_back(e);
    } else {
      std::vector<uint8_t> e(24, 0);
      put16(e.data(), uint16_t(d.number("id", 0, 0xFFFF)));
      put16(e.data() + 2, uint16_t(d.number("lun", 0, 0xFFFF)));
      put32(e.data() + 4, uint32_t(cap));
      put16(e.data() + 8, uint16_t(d.number("type", 0, 0xFFFF)));
      put32(e.data() + 12, uint32_t(d.number("speed", 0)));
      e[21] = uint8_t(d.number("width", 16, 255));
      e[22] = uint8_t(d.number("ext", 0, 255));
      entries.push_back(e);
    }
  }
  size_t perPage = sas ? 32 : 85;
  // Rounds up, so 33 SAS entries need 2 pages. With no devices there is still one page, just a
  // header with count 0, so that the host gets an answer rather than an error.
  size_t pages = entries.empty() ? 1 : (entries.size() + perPage - 1) / perPage;
  for (size_t k = 0; k < pages && k < 256; ++k) {
    std::vector<uint8_t> reply(4, 0);
    // The header again counts the entries of all pages together, and byte 3 gives the size of one
    // entry, by which the host can tell the two layouts apart.
    put16(reply.data(), uint16_t(entries.size()));
    reply[3] = uint8_t(sas ? 32 : 24);
    for (size_t i = k * perPage; i < entries.size() && i < (k + 1) * perPage; ++i)
      reply.insert(reply.end(), entries[i].begin(), entries[i].end());
    tevoPage(c, "0102", 1, uint8_t(k), reply);
  }
  // An empty request path is answered from c.self, but a request to 01 is looked up in the unit
  // list, so the controller needs an entry there too. It is a copy: a later change to one is not
  // seen in the other. A unit the scenario put on 01 is kept.
  bool haveSelf = false;
  for (const auto& u : c.units) haveSelf = haveSelf || u.path == "01";
  if (!haveSelf) {
    TevoUnit self = c.self;
    self.path = "01";
    c.units.push_back(self);
  }
}

const std::vector<std::string> kTevoEventKeys = {"path", "key", "asc", "qualifier", "status", "raw"};

// One entry of the firmware event log from its scenario keys.
std::vector<uint8_t> tevoEventOf(const Section& e) {
  // Raw bytes are padded with zeros to the 88 bytes of a log entry and used as they are; the other
  // keys are then ignored.
  if (e.has("raw")) {
    std::vector<uint8_t> raw = tevoHexKey(e, "raw", 88);
    raw.resize(88, 0);
    return raw;
  }
  std::vector<uint8_t> p = tevoHexKey(e, "path", 48);
  return tevo_event(to_hex(p.data(), p.size()), uint8_t(e.number("key", 0, 255)), uint8_t(e.number("asc", 0, 255)),
                    uint8_t(e.number("qualifier", 7, 255)), uint8_t(e.number("status", 128, 255)));
}

// The node the host opens. It keeps the controller's position rather than a pointer to it, because
// the nodes are created while controllers_ is still growing and its elements may move. The family
// is not owned. Errors go back as negative errno values.
class TevoDevice : public sim::Device {
 public:
  TevoDevice(TevoFamily* f, size_t i) : fam_(f), index_(i) {}
  int open(sim::DeviceCall&) override {
    int e = fam_->open_errno(index_);
    return e ? -e : 0;
  }
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    return fam_->handle(index_, code, arg, call);
  }

 private:
  TevoFamily* fam_;
  size_t index_;
};

}  // namespace

// Builds the controllers first, then the faults, then the timed actions, as an action's controller
// number is checked against the controllers already stored. Within a controller the order matters
// too: its own pages and disks come before the firmware description that fills in around them.
TevoFamily::TevoFamily(sim::System& sys, const nlohmann::json& sec) : sys_(sys) {
  const Section s(sec, "families.tevo");
  s.keys({"controllers", "faults", "actions"});
  std::map<std::string, unsigned> perDriver;
  std::map<std::string, unsigned> driverMajor;
  for (const Section& o : s.objects("controllers")) {
    o.keys({"driver",  "host",          "major",         "node",       "open_errno",   "proc_text",
            "inquiry", "disks",         "phys",          "phy_count",  "config_words", "nv_segments",
            "pages",   "firmware",      "vendor_config", "nv_corrupt", "tasks",        "task_rate",
            "events",  "events_sticky", "events_claim"});
    TevoController c;
    c.driver = o.text("driver", c.driver);
    if (c.driver.empty() || c.driver.size() > 16 || c.driver.find('/') != std::string::npos)
      o.fail("driver", "a name of 1 to 16 characters without '/'");
    c.host = unsigned(o.number("host", controllers_.size(), 4095));
    // Controllers of one driver share a major number. A new driver name gets 240 plus the number
    // of names seen so far, so the first gets 240 and the second 241; a number given explicitly
    // becomes the default for later controllers of that driver.
    unsigned dflt = driverMajor.count(c.driver) ? driverMajor[c.driver] : 240 + unsigned(driverMajor.size());
    c.major = unsigned(o.number("major", dflt, 4095));
    driverMajor[c.driver] = c.major;
    // Counted per driver, not over all controllers: it becomes the minor number and the end of the
    // node name, so the first TVRA controller is /dev/TVRA-0 wherever it stands in the list.
    c.index = perDriver[c.driver]++;
    c.node_path = "/dev/" + c.driver + "-" + std::to_string(c.index);
    if (o.has("open_errno")) c.open_errno = sim::errno_from_name(o.text("open_errno", "EIO"));
    if (o.has("inquiry")) {
      Section q = o.object("inquiry");
      c.self = tevoUnitOf(q);
      // The controller's own unit is addressed by the empty path, so a path given with the inquiry
      // data is dropped.
      c.self.path.clear();
    } else {
      c.self.model = "TEVO RAID";
    }
    sim::Places places;
    for (const Section& d : o.objects("disks")) {
      c.units.push_back(tevoUnitOf(d));
      places.claim(d, "path", "path '" + c.units.back().path + "'");
    }
    for (const Section& ph : o.objects("phys")) c.phys.push_back(tevoPhyOf(ph));
    if (o.has("phy_count")) c.phy_count = unsigned(o.number("phy_count", 0, 255));
    if (o.has("config_words")) {
      auto w = o.numbers("config_words", 0xFFFF, 8);
      for (size_t i = 0; i < w.size(); ++i) c.config_words[i] = uint16_t(w[i]);
    }
    if (o.has("nv_segments")) {
      Section nv = o.object("nv_segments");
      for (auto it = o.get("nv_segments")->begin(); it != o.get("nv_segments")->end(); ++it) {
        if (!it.key().empty() && it.key()[0] == '_') continue;
        uint64_t seg = Section::number_at(json(it.key()), nv.key_path(it.key()), UINT32_MAX);
        c.nv_segments[uint32_t(seg)] = tevoHexKey(nv, it.key(), 1 << 20);
      }
    }
    if (o.has("vendor_config")) {
      // An empty vendor_config means that none was given, and csmi() then answers with a default
      // pattern. One that was given is brought to exactly 16 bytes, because csmi() reads all 16
      // without looking at the size.
      c.vendor_config = tevoHexKey(o, "vendor_config", 16);
      c.vendor_config.resize(16, 0);
    }
    if (o.has("nv_corrupt")) c.nv_corrupt = uint32_t(o.number("nv_corrupt", 0, UINT32_MAX));
    for (const Section& pg : o.objects("pages")) {
      pg.keys({"path", "code", "index", "data"});
      std::vector<uint8_t> p = tevoHexKey(pg, "path", 48);
      c.pages[std::make_tuple(to_hex(p.data(), p.size()), uint8_t(pg.number("code", 0, 255)),
                              uint8_t(pg.number("index", 0, 255)))] = tevoHexKey(pg, "data", 4096);
    }
    // Must come after the raw pages, which tevoPage does not replace, and after the disks, which
    // tevoUnitAt finds and reuses when their path is the same.
    if (o.has("firmware")) tevoFirmwarePages(o.object("firmware"), c);
    c.task_rate = uint32_t(o.number("task_rate", 100, UINT32_MAX));
    for (const Section& t : o.objects("tasks")) {
      t.keys({"path", "function", "priority", "end", "current", "per_second", "sticky"});
      std::vector<uint8_t> p = tevoHexKey(t, "path", 48);
      TevoTask task;
      task.function = uint8_t(t.number("function", 2, 255));
      task.priority = uint8_t(t.number("priority", 0, 255));
      task.end = uint32_t(t.number("end", 1000, UINT32_MAX));
      task.current = uint32_t(t.number("current", 0, UINT32_MAX));
      task.per_second = uint32_t(t.number("per_second", 0, UINT32_MAX));
      task.sticky = t.flag("sticky", false);
      // Progress is worked out from this moment on, so a task in the scenario starts moving when
      // the system is built.
      task.since_ms = sys_.clock().now_ms();
      c.tasks[to_hex(p.data(), p.size())] = task;
    }
    for (const Section& e : o.objects("events")) {
      e.keys(kTevoEventKeys);
      c.events.push_back(tevoEventOf(e));
    }
    c.events_sticky = o.flag("events_sticky", false);
    if (o.has("events_claim")) c.events_claim = unsigned(o.number("events_claim", 0, 0xFFFF));
    std::string text = o.text("proc_text", "Quillar host RAID controller\nMajor:" + std::to_string(c.major) + "\n");
    size_t idx = controllers_.size();
    // Stored as a copy rather than moved, because the node and the host entry below still read the
    // fields of c.
    controllers_.push_back(c);
    std::string state = o.text("node", "present");
    auto dev = std::make_shared<TevoDevice>(this, idx);
    // The device is registered under its true numbers but without a node, and the node is then
    // made with a minor number 100 too high, so opening it does not lead to this controller.
    if (state == "wrong_minor") {
      sys_.add_device(c.node_path, c.major, c.index, dev, sim::NodeState::Missing);
      sys_.make_node(c.node_path, c.major, c.index + 100);
    } else {
      auto ns = sim::node_state_named(state);
      if (!ns) o.fail("node", "unknown node state '" + state + "'");
      sys_.add_device(c.node_path, c.major, c.index, dev, *ns);
    }
    sim::ScsiHost h;
    h.proc_name = c.driver;
    h.proc_text = text;
    sys_.scsi().add_host(std::move(h), c.host);
  }
  for (const Section& f : s.objects("faults")) {
    f.keys({"controller", "path", "opcode", "errno", "status", "sense_key", "asc", "ascq", "after", "persistent",
            "csmi_code", "csmi_return", "vpd_page"});
    TevoFault t;
    // A controller, opcode or page of -1 matches whatever the request has, and so does a path that
    // is left out. A fault with a csmi_code is used by csmi() only; handle() skips it.
    t.controller = int(f.integer("controller", -1, -1, 255));
    if (f.has("path")) {
      std::vector<uint8_t> p = tevoHexKey(f, "path", 48);
      t.path = to_hex(p.data(), p.size());
    }
    t.opcode = int(f.integer("opcode", -1, -1, 255));
    t.vpd_page = int(f.integer("vpd_page", -1, -1, 255));
    if (f.has("errno")) t.err = sim::errno_from_name(f.text("errno", "EIO"));
    t.status = uint16_t(f.number("status", 0, 0xFFFF));
    t.sense_key = uint8_t(f.number("sense_key", 0, 15));
    t.asc = uint8_t(f.number("asc", 0, 255));
    t.ascq = uint8_t(f.number("ascq", 0, 255));
    t.after = unsigned(f.number("after", 0));
    t.persistent = f.flag("persistent", false);
    if (f.has("csmi_code")) t.csmi_code = f.number("csmi_code", 0);
    t.csmi_return = uint32_t(f.number("csmi_return", 0));
    faults_.push_back(t);
  }
  // Timed actions. They run from the clock's ticks, which the system stops
  // before it lets its families go.
  auto controllerOf = [this](const Section& x) {
    size_t c = size_t(x.number("controller", 0, 255));
    if (c >= controllers_.size()) x.fail("controller", "no such controller");
    return c;
  };
  std::vector<std::string> eventKeys = kTevoEventKeys;
  eventKeys.push_back("controller");
  sim::load_actions(
      sys_, s, "actions",
      {{"raise_event",
        {eventKeys,
         [this, controllerOf](const Section& x) -> std::function<void()> {
           // The entry is read while x is at hand. The returned function holds copies of the
           // number and the bytes, so it does not need the scenario section when the clock runs
           // it.
           size_t c = controllerOf(x);
           std::vector<uint8_t> entry = tevoEventOf(x);
           return [this, c, entry] { raise_event(c, entry); };
         }}},
       {"detach_disk", {{"controller", "path"}, [this, controllerOf](const Section& x) -> std::function<void()> {
                          size_t c = controllerOf(x);
                          std::vector<uint8_t> p = tevoHexKey(x, "path", 48);
                          std::string path = to_hex(p.data(), p.size());
                          return [this, c, path] { detach_disk(c, path); };
                        }}}});
}

TevoFamily::~TevoFamily() = default;

size_t TevoFamily::controller_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return controllers_.size();
}

// Hands out a copy made under the lock, so the caller can go through the requests while others are
// being handled.
std::vector<TevoRequest> TevoFamily::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return std::vector<TevoRequest>(log_.begin(), log_.end());
}

void TevoFamily::clear_requests() {
  std::lock_guard<std::mutex> g(mu_);
  log_.clear();
}

void TevoFamily::add_fault(const TevoFault& f) {
  std::lock_guard<std::mutex> g(mu_);
  faults_.push_back(f);
}

// A controller number out of range is ignored. The entry is cut or padded to 88 bytes because the
// event log reply lays the entries out at that distance and copies them whole.
void TevoFamily::raise_event(size_t controller, std::vector<uint8_t> entry) {
  std::lock_guard<std::mutex> g(mu_);
  if (controller >= controllers_.size()) return;
  entry.resize(88, 0);
  controllers_[controller].events.push_back(std::move(entry));
}

namespace {
// The event path of a unit: its full path without the controller's own byte.
std::string tevoRelativePath(const std::string& full) { return full.size() >= 2 ? full.substr(2) : std::string(); }

// The event path of a device that arrived or left: four bytes, its bus second
// and its id last, where the host reads the device id. Bus and id are those
// the configuration reports for the unit's path; a unit it does not list
// keeps its own id.
std::string tevoDeviceEventPath(const TevoController& c, const TevoUnit& unit) {
  // Looks through all configuration pages of path 01, so a split configuration is searched too;
  // the last record that matches gives bus and id. A unit listed on bus 0 with id 1 gives
  // 00000001. With no match the bus stays 0 and the id is the unit's true id.
  const std::string rel = tevoRelativePath(unit.path);
  unsigned bus = 0, id = unit.true_id;
  for (const auto& [key, reply] : c.pages) {
    if (std::get<0>(key) != "01" || std::get<1>(key) != 0) continue;
    for (size_t at = 4; at + 108 <= reply.size(); at += 108) {
      const uint8_t* u = reply.data() + at;
      if (le16(u) != 1 || to_hex(u + 8, std::min<size_t>(le16(u + 4), 48)) != rel) continue;
      bus = le16(u + 90);
      id = le16(u + 92);
    }
  }
  const uint8_t p[4] = {0, uint8_t(bus), 0, uint8_t(id)};
  return to_hex(p, sizeof p);
}
}  // namespace

// The list and the event log change under one lock, so no request can see the new disk without its
// event. Nothing checks whether the path is taken: a second unit there is allowed, and unit_at
// then answers with the later one.
void TevoFamily::attach_disk(size_t controller, const TevoUnit& unit) {
  std::lock_guard<std::mutex> g(mu_);
  if (controller >= controllers_.size()) return;
  TevoController& c = controllers_[controller];
  c.units.push_back(unit);
  units_changed();
  c.events.push_back(tevo_event(tevoDeviceEventPath(c, unit), 3, 38));
}

// Removes the first unit on the path; when there is none, nothing happens and no event is logged.
void TevoFamily::detach_disk(size_t controller, const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  if (controller >= controllers_.size()) return;
  auto& units = controllers_[controller].units;
  auto it = std::find_if(units.begin(), units.end(), [&](const TevoUnit& u) { return u.path == path; });
  if (it == units.end()) return;
  // Has to come before the erase, since it reads the unit that the erase destroys.
  std::string eventPath = tevoDeviceEventPath(controllers_[controller], *it);
  units.erase(it);
  units_changed();
  controllers_[controller].events.push_back(tevo_event(eventPath, 3, 39));
}

std::vector<uint8_t> tevo_event(const std::string& relPath, uint8_t key, uint8_t asc, uint8_t qualifier,
                                uint8_t status) {
  // Builds one 88-byte log entry: path length at 0, path from 4, status and qualifier at 52 and
  // 53. From 56 on it has the shape of fixed-format sense data, so the key lands at 56 + 2 = 58,
  // the additional length at 56 + 7 = 63 and the additional sense code at 56 + 12 = 68.
  std::vector<uint8_t> e(88, 0), p;
  parse_hex(relPath, p);
  if (p.size() > 48) p.resize(48);
  put16(e.data(), uint16_t(p.size()));
  std::copy(p.begin(), p.end(), e.begin() + 4);
  e[52] = status;
  e[53] = qualifier;
  e[56] = 0x70;
  e[58] = key;
  e[63] = 10;
  e[68] = asc;
  return e;
}

void TevoFamily::clear_faults() {
  std::lock_guard<std::mutex> g(mu_);
  faults_.clear();
}

// Returns a positive errno, or 0 when the node can be opened; the device turns the sign.
int TevoFamily::open_errno(size_t i) const {
  std::lock_guard<std::mutex> g(mu_);
  return i < controllers_.size() ? controllers_[i].open_errno : ENXIO;
}

// Answers one request: the block is decoded, the fault list is tried, and only then does
// firmware() make the reply. A negative return stands for a failure of the ioctl itself. A command
// the firmware refuses returns 0, with the reason in the status word and the sense bytes of the
// block.
int TevoFamily::handle(size_t idx, unsigned long code, void* arg, sim::DeviceCall& call) {
  if (!arg) return -EFAULT;
  // Handed on before the lock is taken, because csmi() locks the same mutex itself and would
  // otherwise block forever.
  if ((code & 0xFFFF0000) == 0xCC770000) return csmi(idx, code, static_cast<uint8_t*>(arg), call);
  if (code != kOmbrelIoctl) return -ENOTTY;
  auto* block = static_cast<uint8_t*>(arg);
  call.request(block, kRequestBlockSize);
  std::lock_guard<std::mutex> g(mu_);
  if (idx >= controllers_.size()) return -ENXIO;
  TevoController& c = controllers_[idx];
  TevoRequest r;
  r.controller = int(idx);
  r.code = code;
  uint16_t count = le16(block + kReqPath);
  // The path field holds 48 bytes, so a larger count is cut rather than read into the fields that
  // follow.
  if (count > 48) count = 48;
  r.path = to_hex(block + kReqPath + 4, count);
  r.direction = block[kReqDirection];
  r.kind = block[kReqKind];
  r.cdb_length = le16(block + kReqCdbLength);
  // At most 12 command bytes are kept, while cdb_length records the number as the host gave it.
  r.cdb.assign(block + kReqCdb, block + kReqCdb + std::min(r.cdb_length, 12));
  r.timeout = le16(block + kReqTimeout);
  r.option = le16(block + kReqOption);
  r.segments = le16(block + kReqSegments);
  r.data_length = le32(block + kReqDataLength);
  r.block.assign(block, block + kRequestBlockSize);
  uint8_t* data = nullptr;
  memcpy(&data, block + kReqDataAddr, sizeof data);
  // With no segments the data address and length are disregarded, so a request without data may
  // leave anything there. A length with a null address ends with EFAULT before the request is
  // logged.
  uint32_t length = r.segments ? r.data_length : 0;
  if (length && !data) return -EFAULT;
  // Directions 1 and 2 bring data in, and 0 and 2 take a reply out, so direction 2 uses the same
  // buffer both ways. The data is copied here because the reply may overwrite it.
  if ((r.direction == 1 || r.direction == 2) && length) r.data_out.assign(data, data + length);

  uint8_t* sense = block + kReqSense;
  // Cleared for each request, so that a block used again does not show the sense data of an
  // earlier command. The error paths rely on this and set only the bytes they need.
  memset(sense, 0, kReqSenseBytes);
  put16(block + kReqStatus, 0);
  int opcode = r.cdb.empty() ? -1 : r.cdb[0];
  // The first fault that fits and is due decides the answer, and firmware() is then not run. A
  // fault with after still above 0 counts the request and lets the search go on: with after 2, two
  // matching requests pass and the third fails. Unless it is persistent, it is then gone.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->csmi_code) continue;
    if (it->controller >= 0 && it->controller != int(idx)) continue;
    if (it->path && *it->path != r.path) continue;
    if (it->opcode >= 0 && it->opcode != opcode) continue;
    // A fault for one VPD page applies only to an INQUIRY that asks for vital product data (bit 0
    // of byte 1) and names that page.
    if (it->vpd_page >= 0 &&
        (opcode != 0x12 || r.cdb.size() < 3 || !(r.cdb[1] & 1) || r.cdb[2] != unsigned(it->vpd_page)))
      continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    // A copy, because the erase on the next line ends the life of the entry and its fields are
    // still needed.
    TevoFault f = *it;
    if (!f.persistent) faults_.erase(it);
    put16(block + kReqStatus, f.status);
    if (f.sense_key || f.asc || f.ascq) {
      sense[0] = 0x70;
      sense[2] = f.sense_key;
      sense[7] = 10;
      sense[12] = f.asc;
      sense[13] = f.ascq;
    }
    sim::log_append(log_, std::move(r), sys_.log_limit());
    return f.err ? -f.err : 0;
  }
  std::vector<uint8_t> reply;
  uint16_t status = 0;
  firmware(c, r, block, data, length, reply, status, sense);
  put16(block + kReqStatus, status);
  if (!reply.empty() && data && (r.direction == 0 || r.direction == 2)) {
    // A reply longer than the host's buffer is cut to it without an error, and a shorter one
    // leaves the rest of the buffer as it was.
    size_t n = std::min<size_t>(reply.size(), length);
    memcpy(data, reply.data(), n);
    call.reply(data, n);
  }
  // Logged last, since the append takes r over and firmware() reads it until it returns.
  sim::log_append(log_, std::move(r), sys_.log_limit());
  return 0;
}

// CSMI: the header's length bounds everything read and written.
int TevoFamily::csmi(size_t idx, unsigned long code, uint8_t* buf, sim::DeviceCall& call) {
  // The first 20 bytes are the header: total length at 4, return code at 8, timeout at 12 and
  // direction at 16. A length below 20 can't hold it and is refused before the lock is taken or
  // anything is logged.
  uint32_t length = le32(buf + 4);
  if (length < 20) return -EINVAL;
  call.request(buf, std::min<size_t>(length, 64));
  std::lock_guard<std::mutex> g(mu_);
  if (idx >= controllers_.size()) return -ENXIO;
  TevoController& c = controllers_[idx];
  TevoRequest r;
  r.controller = int(idx);
  r.code = code;
  r.data_length = length;
  r.direction = le16(buf + 16);
  r.timeout = int(le32(buf + 12));
  r.block.assign(buf, buf + std::min<size_t>(length, 64));
  if (code == 0xCC778003 && length >= 36) {
    // The data starts at 36, so the count the host gives is limited to what is left of its buffer.
    // The check for length 36 above keeps this subtraction from wrapping around.
    uint32_t n = std::min<uint32_t>(le32(buf + 32), length - 36);
    r.data_out.assign(buf + 36, buf + 36 + n);
  }
  // Success is set in advance, and a fault overwrites it with its own return code. Only faults
  // that carry this very control code are considered here.
  put32(buf + 8, 0);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->csmi_code || *it->csmi_code != code) continue;
    if (it->controller >= 0 && it->controller != int(idx)) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    TevoFault f = *it;
    if (!f.persistent) faults_.erase(it);
    put32(buf + 8, f.csmi_return);
    sim::log_append(log_, std::move(r), sys_.log_limit());
    return f.err ? -f.err : 0;
  }
  auto fits = [&](size_t off, size_t n) { return off + n <= length; };
  switch (code) {
    case 0xCC770014: {  // phy information
      if (!fits(21, 0)) break;
      // phy_count replaces the number reported but not the entries copied below, so a scenario can
      // let the two disagree. Entries that don't fit whole into the buffer are left out, and the
      // count still includes them.
      size_t count = c.phy_count ? *c.phy_count : c.phys.size();
      buf[20] = uint8_t(count);
      for (size_t i = 0; i < c.phys.size(); ++i)
        if (fits(24 + 64 * i, 64)) memcpy(buf + 24 + 64 * i, c.phys[i].data(), 64);
      call.reply(buf, length);
      break;
    }
    case 0xCC770002:  // controller configuration
      for (size_t i = 0; i < 8; ++i)
        if (fits(154 + 2 * i, 2)) put16(buf + 154 + 2 * i, c.config_words[i]);
      call.reply(buf, length);
      break;
    case 0xCC778001:  // vendor configuration
      // Without configured bytes the answer is the row 0x10, 0x11 and so on to 0x1F.
      if (fits(20, 16))
        for (int i = 0; i < 16; ++i) buf[20 + i] = c.vendor_config.empty() ? uint8_t(0x10 + i) : c.vendor_config[i];
      call.reply(buf, length);
      break;
    case 0xCC778004: {  // read a non-volatile segment
      if (!fits(40, 0)) return -EINVAL;
      uint32_t seg = le32(buf + 24), off = le32(buf + 28), n = le32(buf + 32);
      auto it = c.nv_segments.find(seg);
      if (it == c.nv_segments.end()) {
        // An unknown segment is reported by a 1 in the result word at 20; the ioctl and the
        // header's return code still show success.
        put32(buf + 20, 1);
        break;
      }
      uint32_t avail = off < it->second.size() ? uint32_t(it->second.size() - off) : 0;
      // Limited by the request, by what is stored behind the offset and by the room after the 40
      // bytes in front of the data. Asking for 64 bytes at offset 90 of a segment of 100, with a
      // buffer of 104, gives min(64, 10, 64) = 10, and that number is reported at 36.
      n = std::min({n, avail, length - 40});
      memcpy(buf + 40, it->second.data() + off, n);
      // nv_corrupt is an offset within the segment, and the byte is flipped only when this read
      // covers it. With 70 configured, a read of 16 bytes at 64 flips data byte 6. The change is
      // made in the reply, so the stored segment stays as it was.
      if (seg == 0x90000000 && c.nv_corrupt && *c.nv_corrupt >= off && *c.nv_corrupt - off < n)
        buf[40 + (*c.nv_corrupt - off)] ^= 0xFF;
      put32(buf + 36, n);
      put32(buf + 20, 0);
      call.reply(buf, 40 + n);
      break;
    }
    case 0xCC778003: {  // write a non-volatile segment
      uint32_t seg = le32(buf + 24), off = le32(buf + 28);
      // Writing creates a segment that does not exist yet and lengthens one that is too short;
      // bytes between the old end and the offset become zero. A longer segment keeps what lies
      // behind the written part.
      auto& s = c.nv_segments[seg];
      if (s.size() < off + r.data_out.size()) s.resize(off + r.data_out.size());
      std::copy(r.data_out.begin(), r.data_out.end(), s.begin() + off);
      put32(buf + 20, 0);
      sim::log_append(c.actions, "nv_write " + std::to_string(seg), sys_.log_limit());
      break;
    }
    default: sim::log_append(log_, std::move(r), sys_.log_limit()); return -ENOTTY;
  }
  sim::log_append(log_, std::move(r), sys_.log_limit());
  return 0;
}

namespace {
// Progress is not stored but worked out from the time passed: at 100 per second, 2500 ms move a
// task from 0 to 250. A clock that stands before the start counts as no time, and the sum is
// capped at end in 64 bits before it is narrowed.
uint32_t tevoTaskPoint(const TevoTask& t, int64_t now) {
  uint64_t moved = uint64_t(std::max<int64_t>(0, now - t.since_ms)) * t.per_second / 1000;
  return uint32_t(std::min<uint64_t>(uint64_t(t.current) + moved, t.end));
}

// The configuration units of a controller whose units all sit in page 0
// (a paged configuration is left as the scenario gave it).
bool tevoEditUnits(TevoController& c, const std::function<void(std::vector<std::vector<uint8_t>>&)>& edit) {
  // Takes page 0 apart into its records, lets edit change the list and writes it back with the new
  // count. When the count does not fit the page's size, the list is split or irregular, and false
  // is returned with nothing changed. Records must stay 108 bytes long, or later calls would
  // refuse the page.
  auto it = c.pages.find(std::make_tuple(std::string("01"), uint8_t(0), uint8_t(0)));
  if (it == c.pages.end() || it->second.size() < 4) return false;
  std::vector<uint8_t>& page = it->second;
  size_t n = le16(page.data());
  if (4 + 108 * n != page.size()) return false;
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < n; ++k)
    units.emplace_back(page.begin() + 4 + 108 * long(k), page.begin() + 4 + 108 * long(k + 1));
  edit(units);
  page.assign(4, 0);
  put16(page.data(), uint16_t(units.size()));
  for (auto& u : units) page.insert(page.end(), u.begin(), u.end());
  return true;
}

std::string tevoUnitRel(const std::vector<uint8_t>& unit) {
  return to_hex(unit.data() + 8, std::min<size_t>(le16(unit.data() + 4), 48));
}

// The configuration's device unit for a full path, empty when it lists none.
std::vector<uint8_t> tevoConfigUnit(TevoController& c, const std::string& fullPath) {
  // Reads by way of tevoEditUnits with an edit that changes nothing. The path must start with the
  // controller's byte 01, which the configuration leaves out: "0120" is looked up as "20". The
  // result is also empty when the configuration is split over several pages.
  std::vector<uint8_t> found;
  if (fullPath.size() < 2 || fullPath.compare(0, 2, "01") != 0) return found;
  tevoEditUnits(c, [&](std::vector<std::vector<uint8_t>>& units) {
    for (const auto& u : units)
      if (le16(u.data()) == 1 && tevoUnitRel(u) == fullPath.substr(2)) found = u;
  });
  return found;
}

void tevoDropUnit(TevoController& c, const std::string& fullPath) {
  if (fullPath.size() < 2 || fullPath.compare(0, 2, "01") != 0) return;
  std::string rel = fullPath.substr(2);
  // Only records of kind 1 are removed, so the controller and adapter records stay whatever their
  // paths are. The matching unit in c.units is not touched.
  tevoEditUnits(c, [&](std::vector<std::vector<uint8_t>>& units) {
    units.erase(
        std::remove_if(units.begin(), units.end(),
                       [&](const std::vector<uint8_t>& u) { return le16(u.data()) == 1 && tevoUnitRel(u) == rel; }),
        units.end());
  });
}

// A deleted array's members come back as the free disks they were, with what
// was written to them as members.
void tevoFreeMembers(TevoController& c, const std::string& arrayPath) {
  // Moves each member from its place under the array back to the path in its kept record, "012000"
  // to "0100" for example, and lists it in the configuration again. An array with nothing kept is
  // left alone.
  auto freed = c.members_freed.find(arrayPath);
  if (freed == c.members_freed.end()) return;
  for (size_t i = 0; i < freed->second.size(); ++i) {
    const std::vector<uint8_t>& unit = freed->second[i];
    if (unit.empty()) continue;
    const std::string home = "01" + tevoUnitRel(unit);
    auto member = std::find_if(c.units.begin(), c.units.end(), [&](const TevoUnit& u) {
      return u.path == arrayPath + tevoHexByte(unsigned(i));
    });
    if (member != c.units.end()) {
      // Copied out first, because the erase destroys the element. The assignment after tevoUnitAt
      // replaces a unit that already stands on the home path; without it such a unit would stay
      // and the member's contents would be lost.
      TevoUnit disk = *member;
      disk.path = home;
      c.units.erase(member);
      tevoUnitAt(c, home, disk) = disk;
    }
    // Checked first so that a device the configuration still lists does not appear twice.
    if (tevoConfigUnit(c, home).empty())
      tevoEditUnits(c, [&](std::vector<std::vector<uint8_t>>& units) { units.push_back(unit); });
  }
  c.members_freed.erase(freed);
}

// Reports a check condition with fixed-format sense data. The additional sense code qualifier is
// not set and stays 0, as handle() has cleared the sense bytes.
void tevoCheck(uint16_t& status, uint8_t* sense, uint8_t key, uint8_t asc) {
  status = 2;
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
}
}  // namespace

namespace {
// What the firmware reports when a task of its own ends.
void tevoTaskEnded(TevoController& c, const std::string& path, const TevoTask& t) {
  // The functions are those the commands below start: 1 for verify, 2 for recreate and 3 for
  // initialize. A task with a different function ends without an event.
  std::string rel = tevoRelativePath(path);
  if (t.function == 1) c.events.push_back(tevo_event(rel, 6, 20));
  if (t.function == 2) c.events.push_back(tevo_event(rel, 6, 17));
  if (t.function == 3) c.events.push_back(tevo_event(rel, 1, 26));
}

// Ends the tasks whose time is up and logs their events. A task with no speed is passed over, so
// one a scenario holds at a fixed point stays there. Nothing runs this in the background; it
// happens when the event log is read.
void tevoSweepTasks(TevoController& c, int64_t now) {
  for (auto it = c.tasks.begin(); it != c.tasks.end();) {
    if (it->second.per_second && tevoTaskPoint(it->second, now) >= it->second.end) {
      tevoTaskEnded(c, it->first, it->second);
      it = c.tasks.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

// Finds the unit for a path through an index kept per controller, so that a request need not walk
// the list. The caller must hold mu_, and c must be an element of controllers_, since its position
// is taken from its address. The pointer holds until the unit list changes.
TevoUnit* TevoFamily::unit_at(TevoController& c, const std::string& path) {
  if (unit_index_.size() != controllers_.size()) unit_index_.assign(controllers_.size(), UnitIndex());
  UnitIndex& index = unit_index_[size_t(&c - controllers_.data())];
  // A changed length is noticed here, but a rename, or one unit added and one dropped, leaves the
  // length as it was. For that reason code that changes the list also has to report it through
  // units_changed().
  if (!index.built || index.units != c.units.size()) {
    index.last.clear();
    index.last.reserve(c.units.size());
    // Later units overwrite earlier ones, so the last unit on a path wins: with "0100", "0120" and
    // "0100" in the list, "0100" leads to position 2.
    for (size_t i = 0; i < c.units.size(); ++i) index.last[c.units[i].path] = i;
    index.built = true;
    index.units = c.units.size();
  }
  auto it = index.last.find(path);
  return it == index.last.end() ? nullptr : &c.units[it->second];
}

// Carries out one command. u is null when no unit has the path, and that is no error yet: stored
// pages and the event log are answered without a unit, and the other cases ask needUnit() or test
// u where they need it. The return value is 0 throughout; refusals go into status and sense.
int TevoFamily::firmware(TevoController& c, TevoRequest& r, uint8_t*, uint8_t* data, uint32_t length,
                         std::vector<uint8_t>& reply, uint16_t& status, uint8_t* sense) {
  TevoUnit* u = r.path.empty() ? &c.self : unit_at(c, r.path);
  const std::vector<uint8_t>& cdb = r.cdb;
  if (cdb.empty()) {
    status = 2;
    return 0;
  }
  uint8_t op = cdb[0];
  if (op == 0x5A && cdb.size() > 3) {
    // Stored pages come before the check for a unit, because paths such as 00 need not have one.
    // They also come before the built-in answers to 0x5A, so a scenario's page replaces those.
    auto page = c.pages.find(std::make_tuple(r.path, cdb[2], cdb[3]));
    if (page != c.pages.end()) {
      reply = page->second;
      return 0;
    }
  }
  if (op == 0x4D) {  // the event log
    // Tasks that have ended by now must put their events into the log before it is read, or the
    // host would see them one read late.
    tevoSweepTasks(c, sys_.clock().now_ms());
    size_t n = std::min<size_t>(c.events.size(), 16);
    reply.assign(4 + 16 * 88, 0);
    // Up to 16 entries go out per read and are then removed, so 20 waiting events take two reads,
    // of 16 and 4. The reply has room for all 16 whatever the count, and events_claim changes only
    // the number reported.
    put16(reply.data(), uint16_t(c.events_claim ? *c.events_claim : n));
    for (size_t i = 0; i < n; ++i) std::copy(c.events[i].begin(), c.events[i].end(), reply.begin() + 4 + 88 * long(i));
    if (!c.events_sticky) c.events.erase(c.events.begin(), c.events.begin() + long(n));
    return 0;
  }
  auto needUnit = [&]() {
    if (!u) tevoCheck(status, sense, 5, 0x25);  // logical unit not supported
    return u != nullptr;
  };
  switch (op) {
    case 0x12:  // INQUIRY
      if (!needUnit()) return 0;
      if (cdb.size() > 2 && (cdb[1] & 1)) {
        uint8_t page = cdb[2];
        if (page == 0) {
          // Page 0 lists the codes of the pages the unit has. The length byte can be set only
          // after the list is complete, which is why byte 3 is written again below.
          reply = {u->type, 0, 0, uint8_t(u->vpd.size() + 0)};
          for (auto& p : u->vpd) reply.push_back(p.first);
          reply[3] = uint8_t(reply.size() - 4);
        } else if (u->vpd.count(page)) {
          reply = u->vpd[page];
        } else {
          tevoCheck(status, sense, 5, 0x24);
        }
      } else {
        reply = tevoStandardInquiry(*u);
      }
      return 0;
    case 0x1A: {  // MODE SENSE (6), page 0x19 only
      if (!needUnit()) return 0;
      // The top two bits of byte 2 choose the kind of values and the low six the page: 0x59 is
      // kind 1 of page 0x19, which is answered with the changeable mask. Subpage 1 exists for
      // current values only.
      int pc = cdb.size() > 2 ? cdb[2] >> 6 : 0, page = cdb.size() > 2 ? cdb[2] & 0x3F : 0;
      int sub = cdb.size() > 3 ? cdb[3] : 0;
      const std::vector<uint8_t>* src = nullptr;
      if (page == 0x19 && sub == 0) src = pc == 1 ? &u->mode_changeable0 : &u->mode_current0;
      if (page == 0x19 && sub == 1 && pc == 0) src = &u->mode_current1;
      if (!src || src->empty())
        tevoCheck(status, sense, 5, 0x24);
      else
        reply = *src;
      return 0;
    }
    case 0x15:  // MODE SELECT (6)
      if (!needUnit()) return 0;
      // Only the first 20 bytes are kept, and shorter data leaves the mode page as it was; the
      // command is logged and succeeds either way.
      if (data && length >= 20) u->mode_current0.assign(data, data + 20);
      sim::log_append(c.actions, "mode_select " + r.path, sys_.log_limit());
      return 0;
    case 0x00:  // TEST UNIT READY
      if (needUnit() && u->failed) tevoCheck(status, sense, 2, 0x04);
      return 0;
    case 0x28:  // READ (10), block 0 only has contents
      if (!needUnit()) return 0;
      reply.assign(512, 0);
      // Bytes 2 to 5 are the block address. Reads of other blocks succeed with 512 zeros, and
      // writes to them are logged and dropped.
      if (cdb.size() >= 6 && (cdb[2] | cdb[3] | cdb[4] | cdb[5]) == 0) reply = u->block0;
      return 0;
    case 0x2A:  // WRITE (10)
      if (!needUnit()) return 0;
      if (cdb.size() >= 6 && (cdb[2] | cdb[3] | cdb[4] | cdb[5]) == 0 && length >= 512 && data)
        u->block0.assign(data, data + 512);
      sim::log_append(c.actions, "write " + r.path, sys_.log_limit());
      return 0;
    case 0xEE: {  // disk information
      if (!needUnit()) return 0;
      reply.assign(32, 0);
      // The name field is filled with 0xFF first, so the bytes behind a short name are 0xFF and
      // not zero.
      std::fill(reply.begin() + 16, reply.end(), 0xFF);
      memcpy(reply.data() + 16, u->disk_name.data(), std::min<size_t>(16, u->disk_name.size()));
      return 0;
    }
    case 0x3C: {  // READ BUFFER: SAF-TE configuration, status, device slots
      if (!needUnit()) return 0;
      uint8_t id = cdb.size() > 2 ? cdb[2] : 0xFF;
      const std::vector<uint8_t>* src = id == 0   ? &u->safte_config
                                        : id == 1 ? &u->safte_status
                                        : id == 4 ? &u->safte_slots
                                                  : nullptr;
      if (!src || src->empty())
        tevoCheck(status, sense, 5, 0x24);
      else
        reply = *src;
      return 0;
    }
    case 0x3B:  // WRITE BUFFER: slot status or a slot operation
      if (!needUnit()) return 0;
      if (u->safte_config.empty()) {
        tevoCheck(status, sense, 5, 0x24);
        return 0;
      }
      // Only data that starts with 0x10 is kept for later inspection. Other operations leave just
      // their first three bytes in the action log.
      if (!r.data_out.empty() && r.data_out[0] == 0x10) u->safte_written = r.data_out;
      sim::log_append(c.actions,
                      "safte " + r.path + " " + to_hex(r.data_out.data(), std::min<size_t>(r.data_out.size(), 3)),
                      sys_.log_limit());
      return 0;
    case 0x1C: {  // RECEIVE DIAGNOSTIC RESULTS
      if (!needUnit()) return 0;
      uint8_t page = cdb.size() > 2 ? cdb[2] : 0;
      auto it = u->ses_pages.find(page);
      if (u->ses && it != u->ses_pages.end()) {
        reply = it->second;
      } else if (u->ses && page == 0x0E) {
        reply.assign(24, 0);
        reply[0] = 0x0E;
        reply[3] = 20;
        auto config = u->ses_pages.find(1);
        for (size_t i = 4; config != u->ses_pages.end() && i < 8 && i < config->second.size(); ++i)
          reply[i] = config->second[i];
        reply[10] = u->ses_download_status;
      } else {
        tevoCheck(status, sense, 5, 0x24);
      }
      return 0;
    }
    case 0x1D: {  // SEND DIAGNOSTIC: control pages against the generation code
      if (!needUnit()) return 0;
      const std::vector<uint8_t>& p = r.data_out;
      auto config = u->ses_pages.find(1);
      // Control data must carry the generation code of the unit's page 1 in bytes 4 to 7; a host
      // with an outdated configuration is refused, and so is everything sent to a unit without
      // that page. The size check here also covers the reading of p[0] below.
      bool current = config != u->ses_pages.end() && p.size() >= 8 && config->second.size() >= 8 &&
                     std::equal(p.begin() + 4, p.begin() + 8, config->second.begin() + 4);
      if (!u->ses || !current || (p[0] != 2 && p[0] != 6 && p[0] != 0x0E)) {
        tevoCheck(status, sense, 5, 0x35);  // enclosure services transfer refused
        return 0;
      }
      sim::log_append(u->ses_sent, p, sys_.log_limit());
      if (p[0] == 0x0E) {
        auto be = [&](size_t at) {
          return at + 4 <= p.size()
                     ? uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3]
                     : 0u;
        };
        uint32_t offset = be(12), image = be(16), length = be(20);
        // The order of these tests matters because the numbers are unsigned: p.size() - 24 and
        // image - offset are formed only after the tests before them have ruled out a wrap. An
        // image may have 16 MiB at most.
        if (image > (16u << 20) || p.size() < 24 || length > p.size() - 24 || offset > image ||
            length > image - offset) {
          // The command itself still succeeds; the host learns of the error when it reads page
          // 0x0E.
          u->ses_download_status = 0x80;  // error in the microcode data
          return 0;
        }
        u->ses_image.resize(image);
        std::copy(p.begin() + 24, p.begin() + 24 + length, u->ses_image.begin() + offset);
        // The part that reaches the end of the image sets the final status. For an image of 8192
        // bytes sent in two halves, the first leaves 0x01 and the second, 4096 + 4096, sets
        // ses_done. Whether there were gaps in between is not tracked.
        u->ses_download_status = offset + length >= image ? u->ses_done : 0x01;
        sim::log_append(c.actions, "ses_download " + r.path + " " + std::to_string(offset), sys_.log_limit());
      }
      return 0;
    }
    case 0x98:  // array metadata stored on a drive
      if (!needUnit()) return 0;
      reply = u->metadata;
      return 0;
    case 0x99:  // array metadata written to a drive
      if (!needUnit()) return 0;
      u->metadata = r.data_out;
      sim::log_append(c.actions, "write_metadata " + r.path, sys_.log_limit());
      return 0;
    case 0x5A:  // true id, or with page 1 the array's metadata; other pages as a scenario gives them
      if (!needUnit()) return 0;
      if (cdb.size() > 2 && cdb[2] == 1) {
        reply = u->metadata;
        return 0;
      }
      if (cdb.size() > 3 && cdb[2] == 0 && cdb[3] == 0) {  // device function page: the running task
        reply.assign(64, 0);
        auto t = c.tasks.find(r.path);
        if (t == c.tasks.end()) return 0;
        uint32_t point = tevoTaskPoint(t->second, sys_.clock().now_ms());
        // A task that has run out is ended here, without waiting for a read of the event log, and
        // its event is logged. The reply stays all zero, just as for a path with no task.
        if (point >= t->second.end && t->second.per_second) {
          tevoTaskEnded(c, t->first, t->second);
          c.tasks.erase(t);
          return 0;
        }
        reply[0] = t->second.function;
        reply[1] = t->second.priority;
        put32(reply.data() + 4, t->second.end);
        put32(reply.data() + 8, point);
        return 0;
      }
      if (cdb.size() > 2 && cdb[2] != 0x0B) {
        tevoCheck(status, sense, 5, 0x24);  // invalid field in CDB
        return 0;
      }
      reply.assign(2048, 0);
      if (length >= 52 && data) memcpy(reply.data(), data, 52);
      // The unit's own id is the default, and a known device path in the data replaces it; for an
      // unknown path the host gets the id of the unit it asked. The second lookup does not change
      // the unit list, so u stays usable.
      reply[52] = u->true_id;
      // Asked on the controller for a device path in the data: that unit's id.
      if (length >= 52 && data) {
        std::string second = to_hex(data + 4, std::min<size_t>(le16(data), 48));
        if (TevoUnit* x = second.empty() ? nullptr : unit_at(c, second)) reply[52] = x->true_id;
      }
      return 0;
    default: {
      // Declared before anything else in this case, so that it covers the early returns as well. u
      // was looked up before and must not be used once an action has changed the list.
      UnitsChanged changed{*this};  // actions may add, move or drop units
      static const std::map<uint8_t, const char*> names = {
          {0x17, "abort"},        {0xA4, "priority"}, {0xA3, "reactivate"}, {0xA8, "bootable"},   {0x4C, "cache"},
          {0x4A, "single"},       {0xA0, "blockio"},  {0xBB, "service"},    {0xBF, "initialize"}, {0x55, "define_ld"},
          {0xBC, "define_array"}, {0xBD, "spare"},    {0xA1, "fail"},       {0xA2, "rescan"}};
      auto it = names.find(op);
      if (it == names.end()) {
        tevoCheck(status, sense, 5, 0x20);  // invalid command operation code
        return 0;
      }
      std::string what = it->second;
      uint8_t sub = cdb.size() > 1 ? cdb[1] : 0;
      if (op == 0xA0) what = cdb.size() > 4 && cdb[4] ? "unblock" : "block";
      if (op == 0xBB) what = sub == 2 ? "delete" : sub == 4 ? "recreate" : sub == 5 ? "verify" : "service";
      if (op == 0xBD)
        what = sub == 0 ? "change_drive" : sub == 1 ? "create_spare" : sub == 2 ? "delete_spare" : "spare";
      if (op == 0x4A && cdb.size() > 2 && cdb[2]) what = "release";
      // From now on TEST UNIT READY on this unit reports that it is not ready.
      if (op == 0xA1 && u) u->failed = true;
      // Replaces a task that already runs on the path. Its progress counts from the current time
      // at the controller's task_rate.
      auto start = [&](const std::string& path, uint8_t function) {
        TevoTask t;
        t.function = function;
        t.priority = 0x10;
        t.per_second = c.task_rate;
        t.since_ms = sys_.clock().now_ms();
        c.tasks[path] = t;
      };
      if (op == 0x17) {
        auto t = c.tasks.find(r.path);
        // A sticky task outlives the abort, although the command is logged and succeeds, which
        // lets a scenario show a controller that does not stop.
        if (t != c.tasks.end() && !t->second.sticky) c.tasks.erase(t);
      }
      // The test with count keeps the operator[] from creating a task where none is running.
      if (op == 0xA4 && cdb.size() > 8 && c.tasks.count(r.path)) c.tasks[r.path].priority = cdb[8];
      if (op == 0xBF) start(r.path, 3);
      if (op == 0xBB && sub == 5) {
        start(r.path, 1);
        c.events.push_back(tevo_event(tevoRelativePath(r.path), 6, 19));
      }
      // The command names the member to rebuild, but the task belongs to the array, so the last
      // path byte is cut off: "012001" starts it on "0120". Host queries for progress go to that
      // path.
      if (op == 0xBB && sub == 4 && r.path.size() >= 2) {
        start(r.path.substr(0, r.path.size() - 2), 2);
        c.events.push_back(tevo_event(tevoRelativePath(r.path.substr(0, r.path.size() - 2)), 6, 16));
      }
      // The array's task, its configuration record and the places of its members go; the array's
      // own entry in c.units stays.
      if (op == 0xBB && sub == 2) {
        c.tasks.erase(r.path);
        tevoDropUnit(c, r.path);
        tevoFreeMembers(c, r.path);
      }
      if (op == 0x55) {  // the new logical device's path comes back in the data area
        uint8_t k = uint8_t(c.defined++);
        reply.assign(length, 0);
        // The path goes out as its length, 2, followed at byte 4 by 0x10 and the running number,
        // without the controller's byte. The unit itself is stored under the full path, so number
        // 0 is "011000", and takes the data sent as its metadata.
        uint8_t newPath[52] = {2, 0, 0, 0, 0x10, k};
        memcpy(reply.data(), newPath, std::min<size_t>(52, reply.size()));
        TevoUnit array;
        tevoUnitAt(c, "0110" + tevoHexByte(k), array).metadata = r.data_out;
      }
      if (op == 0xBC && u && r.data_out.size() >= 4 && r.path.size() > 2) {
        // The members move under the array; the array becomes a unit of the configuration.
        const std::vector<uint8_t> md = u->metadata;  // the unit list grows below
        // The count the host gives is limited to the 60-byte entries that really follow the 4-byte
        // header: 184 bytes hold (184 - 4) / 60 = 3.
        size_t members = std::min<size_t>(le16(r.data_out.data()), (r.data_out.size() - 4) / 60);
        for (size_t i = 0; i < members; ++i) {
          const uint8_t* e = r.data_out.data() + 4 + 60 * i;
          std::string member = to_hex(e + 4, std::min<size_t>(le16(e), 48));
          std::string target = r.path + tevoHexByte(unsigned(i));
          TevoUnit copy;
          bool found = false;
          // Runs to the end without stopping, so the last unit on the path is taken, as in
          // unit_at. It has to be a copy, because adding the unit below may move the list. Members
          // that are not found are skipped, but the others keep their numbers.
          for (auto& x : c.units)
            if (x.path == member) copy = x, found = true;
          if (!found) continue;
          copy.path = target;
          tevoUnitAt(c, target, copy) = copy;
          std::vector<std::vector<uint8_t>>& freed = c.members_freed[r.path];
          freed.resize(std::max(freed.size(), i + 1));
          // Read before the record is dropped on the next line, as tevoFreeMembers needs it to
          // bring the member back when the array is deleted.
          freed[i] = tevoConfigUnit(c, member);
          tevoDropUnit(c, member);
        }
        // Each field of the metadata is read only when the record is long enough and counts as 0
        // otherwise. Type 0 gives access 2; for other types exactly two members give 3 and any
        // other number 4.
        unsigned type = md.size() > 88 ? le16(md.data() + 86) : 0, count = md.size() > 64 ? le16(md.data() + 62) : 0;
        uint32_t unique = md.size() > 40 ? le32(md.data() + 36) : 0;
        unsigned access = type == 0 ? 2 : count == 2 ? 3 : 4;
        std::vector<uint8_t> rel;
        parse_hex(r.path.substr(2), rel);
        tevoEditUnits(c, [&](std::vector<std::vector<uint8_t>>& units) {
          units.push_back(tevoWithPath(
              rel, tevoDeviceUnit(rel.empty() ? 0 : rel[0], access, 0, 0, unique, 0, unsigned(c.defined), 0, 0)));
        });
      }
      // Commands with no effect above, such as "cache" or "rescan", end here as well: they succeed
      // and leave only this entry, by which a test can see that they arrived.
      sim::log_append(c.actions, what + " " + r.path, sys_.log_limit());
      return 0;
    }
  }
}

namespace {
// Its constructor runs before main and makes the family known by the name scenarios use, so
// nothing has to call this file directly.
sim::FamilyRegistrar tevoRegistrar("tevo",
                                   [](sim::System& s, const nlohmann::json& sec) -> std::shared_ptr<sim::Family> {
                                     return std::make_shared<TevoFamily>(s, sec);
                                   });
}  // namespace

}  // namespace simtevo
