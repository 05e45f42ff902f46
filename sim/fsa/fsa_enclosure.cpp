// Enclosure processors behind the simulated controllers, answering the
// enclosure-management requests (VM command 12: command × 65536 +
// sub-command, five parameters, data from payload byte 32).
//
// An adapter's "enclosures" (every key optional; "slots": at most 28 for a
// SAF-TE processor, 1024 for an SES one, whose slot table lists the first 28):
//   [{"kind": "SES" | "SAF-TE", "bus": 0, "target": 15, "lun": 0,
//     "slots": [{"bus": 0, "target": 0, "lun": 0}], "statuses": {"2": 23},
//     "reply_bytes": 0, "address": false, "pages": [0, 1, 2, 7, 10, 14], "not_ready": 0,
//     "page_statuses": {"2": 23}, "page_lengths": {"1": 48}, "fans": [1], "supplies": [1],
//     "temperatures": [35], "empty_slot_header": false}]
// "statuses" gives the enclosure status a command is answered with;
// "reply_bytes" the length of a reply through the caller's buffer (by default
// the length asked; longer than 432 bytes it goes out in continued pieces).
// Answers: (1, 0) the count in the first data word; (2, 576) 132 bytes of
// information with the slot count at byte 12 and the processor's bus, target
// and lun at byte 32; (2, 640) 332 bytes of SAF-TE status with each slot's
// target at byte 109 + 8 × slot and its status at 271 + 4 × slot (5, device
// inserted and prepared for operation, when a disk is at the slot's address);
// a SAF-TE processor's "fans", "supplies"
// (their status bytes) and "temperatures" (raw readings) give the counts of the
// configuration record (bytes 4, 8 and 20) and the status record's bytes
// 28 + i, 44 + i and the 16-bit values at 76 + 2 × i; (3, 1155)
// the slot table, 8-byte entries from byte 108; 7 returns the result words
// 7001 to 7005, or with "address" the processor's bus, target, lun and kind
// (80 for SES, 0 for SAF-TE); 9 returns, for the drive whose address the third parameter
// packs (bus << 24 | lun << 16 | target), the enclosure in result word 3 and
// the slot in result word 5. An index beyond the enclosures is status 16.
// The SES page operation (100, 8194; page code in the second parameter) of an
// SES processor fills the caller's buffer with the page: 0 lists "pages", 1
// the configuration (one enclosure: its slots as array device slots, two
// power supplies, two fans, one temperature sensor), 2 their status, 7
// their descriptors ("Slot 00"...), 10 the additional element status of
// each slot (SAS, with EIP: the phys of the disk at the slot's address and
// their SAS addresses, none for an empty slot), 14 the download microcode
// status; the
// first "not_ready" requests answer byte 0 = 9 (not ready); "page_lengths"
// states a page length (bytes 2-3) other than the page's, its bytes all sent;
// "page_statuses"
// fails a page with an enclosure status; a page not listed is status 1.
// "enclosure_element" adds an Enclosure element type (one element) after the
// others; "empty_slot_header" adds a slot header of no elements after the
// slots' own; "microcode_statuses" scripts the download microcode status of page
// 14, one entry per read, the last one staying (0 without). Every page the
// SES page-send operation (100, 8192) carries is kept for ses_pages_sent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sim/fsa.h"

namespace simfsa {
namespace {

struct EnSlot {
  unsigned bus = 0, target = 0, lun = 0;
};
struct EnProcessor {
  std::string kind = "SES";
  unsigned bus = 0, target = 15, lun = 0;
  std::vector<EnSlot> slots;
  std::map<uint32_t, uint32_t> statuses;
  int64_t replyBytes = -1;
  bool address = false;
  std::vector<uint32_t> pages{0, 1, 2, 7, 10, 14};
  uint32_t notReady = 0;
  std::map<uint32_t, uint32_t> pageStatuses;
  std::map<uint32_t, uint32_t> pageLengths;
  bool enclosureElement = false, emptySlotHeader = false;
  std::vector<uint8_t> microcodeStatuses;
  size_t microcodeReads = 0;
  std::vector<uint64_t> fans, supplies, temperatures;
};

void EnBe16(std::vector<uint8_t>& d, size_t at, size_t v) {
  d[at] = uint8_t(v >> 8);
  d[at + 1] = uint8_t(v);
}

// The element types of the simulated SES enclosure and their counts; a
// header counts at most 255 elements, so more slots take several headers.
std::vector<std::pair<uint8_t, uint8_t>> EnTypes(const EnProcessor& p) {
  std::vector<std::pair<uint8_t, uint8_t>> types;
  size_t slots = p.slots.size();
  do {
    const size_t n = std::min<size_t>(slots, 255);
    types.push_back({0x17, uint8_t(n)});
    slots -= n;
  } while (slots > 0);
  if (p.emptySlotHeader) types.push_back({0x17, 0});
  types.insert(types.end(), {{0x02, 2}, {0x03, 2}, {0x04, 1}});
  if (p.enclosureElement) types.push_back({0x0E, 1});
  return types;
}

// A SAF-TE processor's status and the slot table hold 28 slots; an SES
// processor describes its slots in its pages only.
const size_t kEnTableSlots = 28, kEnSesSlots = 1024;

// slotPhys: the SAS addresses of the phys of the disk in each slot.
std::vector<uint8_t> EnSesPage(EnProcessor& p, uint32_t code, const std::vector<std::vector<uint64_t>>& slotPhys = {}) {
  std::vector<uint8_t> d(8, 0);
  d[0] = uint8_t(code);
  const auto types = EnTypes(p);
  switch (code) {
    case 0:
      d.resize(4);
      for (uint32_t c : p.pages) d.push_back(uint8_t(c));
      break;
    case 1: {
      // One enclosure descriptor of 36 bytes, then the type headers.
      std::vector<uint8_t> desc(40, 0);
      desc[0] = 0x11;
      desc[2] = uint8_t(types.size());
      desc[3] = 36;
      std::memcpy(desc.data() + 12, "VZSIM   ", 8);
      std::memcpy(desc.data() + 20, "SES2 BACKPLANE  ", 16);
      std::memcpy(desc.data() + 36, "0001", 4);
      d.insert(d.end(), desc.begin(), desc.end());
      for (const auto& t : types) d.insert(d.end(), {t.first, t.second, 0, 0});
      break;
    }
    case 2:
      for (const auto& t : types) {
        d.insert(d.end(), {0, 0, 0, 0});
        for (uint8_t i = 0; i < t.second; ++i) d.insert(d.end(), {1, 0, 0, 0});
      }
      break;
    case 7:
      for (const auto& t : types) {
        d.insert(d.end(), {0, 0, 0, 0});
        for (uint8_t i = 0; i < t.second; ++i) {
          char text[16];
          std::snprintf(text, sizeof text, "%s %02u", t.first == 0x17 ? "Slot" : "Item", unsigned(i));
          const size_t n = std::strlen(text);
          d.insert(d.end(), {0, 0, 0, uint8_t(n)});
          d.insert(d.end(), text, text + n);
        }
      }
      break;
    case 10:
      for (size_t slot = 0; slot < p.slots.size(); ++slot) {
        const std::vector<uint64_t> none;
        const std::vector<uint64_t>& phys = slot < slotPhys.size() ? slotPhys[slot] : none;
        std::vector<uint8_t> e(8 + 28 * phys.size(), 0);
        e[0] = 0x10 | 6;  // EIP, SAS
        e[1] = uint8_t(e.size() - 2);
        e[3] = uint8_t(slot);  // element index: the slots come first
        e[4] = uint8_t(phys.size());
        e[7] = uint8_t(slot);  // bay number
        for (size_t i = 0; i < phys.size(); ++i) {
          uint8_t* f = e.data() + 8 + 28 * i;
          f[0] = 0x10;  // end device
          f[3] = 0x08;  // SSP target
          for (int b = 0; b < 8; ++b) {
            f[4 + b] = uint8_t((0x500E000000000000ull + slot) >> (56 - 8 * b));  // the expander's phy
            f[12 + b] = uint8_t(phys[i] >> (56 - 8 * b));
          }
          f[20] = uint8_t(i);
        }
        d.insert(d.end(), e.begin(), e.end());
      }
      break;
    case 14:
      d.resize(24, 0);
      if (!p.microcodeStatuses.empty())
        d[10] = p.microcodeStatuses[std::min(p.microcodeReads++, p.microcodeStatuses.size() - 1)];
      break;
    default: d.clear(); break;
  }
  if (!d.empty()) {
    const auto stated = p.pageLengths.find(code);
    EnBe16(d, 2, stated != p.pageLengths.end() ? stated->second : d.size() - 4);
  }
  return d;
}

void EnPut32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }

}  // namespace

void FsaModel::enclosure_models(const std::vector<nlohmann::json>& sections) {
  auto all = std::make_shared<std::vector<std::vector<EnProcessor>>>();
  for (unsigned i = 0; i < sections.size(); ++i) {
    std::vector<EnProcessor> list;
    const nlohmann::json wrapped = {{"enclosures", sections[i]}};
    sim::Section top(wrapped, "scenario: families.fsa.adapters[" + std::to_string(i) + "]");
    for (const sim::Section& e : top.objects("enclosures")) {
      e.keys({"kind", "bus", "target", "lun", "slots", "statuses", "reply_bytes", "address", "pages", "not_ready",
              "page_statuses", "page_lengths", "enclosure_element", "microcode_statuses", "fans", "supplies",
              "temperatures", "empty_slot_header"});
      EnProcessor p;
      p.kind = e.text("kind", "SES");
      if (p.kind != "SES" && p.kind != "SAF-TE") e.fail("kind", "\"SES\" or \"SAF-TE\"");
      p.bus = unsigned(e.number("bus", 0, 255));
      p.target = unsigned(e.number("target", 15, 255));
      p.lun = unsigned(e.number("lun", 0, 255));
      for (const sim::Section& s : e.objects("slots")) {
        s.keys({"bus", "target", "lun"});
        if (p.slots.size() == (p.kind == "SES" ? kEnSesSlots : kEnTableSlots))
          s.fail("", p.kind == "SES" ? "at most 1024 slots" : "at most 28 slots");
        p.slots.push_back(EnSlot{unsigned(s.number("bus", 0, 255)), unsigned(s.number("target", 0, 255)),
                                 unsigned(s.number("lun", 0, 255))});
      }
      if (const nlohmann::json* st = e.get("statuses")) {
        if (!st->is_object()) e.fail("statuses", "expected an object");
        for (auto it = st->begin(); it != st->end(); ++it)
          p.statuses[uint32_t(sim::Section::number_at(nlohmann::json(it.key()), e.key_path("statuses"), 0xFFFF))] =
              uint32_t(sim::Section::number_at(it.value(), e.key_path("statuses." + it.key()), 0xFFFFFFFF));
      }
      p.replyBytes = e.has("reply_bytes") ? int64_t(e.number("reply_bytes", 0, 65536)) : -1;
      p.address = e.flag("address", false);
      if (e.has("pages")) {
        p.pages.clear();
        for (uint64_t c : e.numbers("pages", 31, 32)) p.pages.push_back(uint32_t(c));
      }
      p.notReady = uint32_t(e.number("not_ready", 0, 1000));
      p.fans = e.numbers("fans", 255, 16);
      p.supplies = e.numbers("supplies", 255, 16);
      p.temperatures = e.numbers("temperatures", 0x7FFF, 16);
      if (const nlohmann::json* st = e.get("page_statuses")) {
        if (!st->is_object()) e.fail("page_statuses", "expected an object");
        for (auto it = st->begin(); it != st->end(); ++it)
          p.pageStatuses[uint32_t(
              sim::Section::number_at(nlohmann::json(it.key()), e.key_path("page_statuses"), 255))] =
              uint32_t(sim::Section::number_at(it.value(), e.key_path("page_statuses." + it.key()), 0xFFFFFFFF));
      }
      if (const nlohmann::json* st = e.get("page_lengths")) {
        if (!st->is_object()) e.fail("page_lengths", "expected an object");
        for (auto it = st->begin(); it != st->end(); ++it)
          p.pageLengths[uint32_t(sim::Section::number_at(nlohmann::json(it.key()), e.key_path("page_lengths"), 255))] =
              uint32_t(sim::Section::number_at(it.value(), e.key_path("page_lengths." + it.key()), 0xFFFF));
      }
      p.enclosureElement = e.flag("enclosure_element", false);
      p.emptySlotHeader = e.flag("empty_slot_header", false);
      for (uint64_t c : e.numbers("microcode_statuses", 255, 1000)) p.microcodeStatuses.push_back(uint8_t(c));
      list.push_back(std::move(p));
    }
    all->push_back(std::move(list));
  }
  auto mu = std::make_shared<std::mutex>();
  auto sent = sesSent_;
  // Answers into the model's kept reply: status reads and slot look-ups repeat.
  auto answer = [this, all, mu, sent](unsigned a, const ContainerRequest& q, ContainerReply& r) {
    std::lock_guard<std::mutex> lk(*mu);
    const uint32_t command = q.subcommand >> 16, sub = q.subcommand & 0xFFFF;
    const std::vector<EnProcessor> none;
    const std::vector<EnProcessor>& list = a < all->size() ? (*all)[a] : none;
    if (command == 1) {
      r.data.assign(4, 0);
      EnPut32(r.data, 0, uint32_t(list.size()));
      return;
    }
    if (command == 9) {
      const uint32_t packed = q.params[0];
      const unsigned bus = packed >> 24, lun = packed >> 16 & 0xFF, target = packed & 0xFFFF;
      for (size_t e = 0; e < list.size(); ++e)
        for (size_t s = 0; s < list[e].slots.size(); ++s) {
          const EnSlot& k = list[e].slots[s];
          if (k.bus == bus && k.target == target && k.lun == lun) {
            r.word3 = uint32_t(e);
            r.word5 = uint32_t(s);
            return;
          }
        }
      r.transport = 16;
      return;
    }
    const uint32_t index = q.params[0];
    if (index >= list.size()) {
      r.transport = 16;
      return;
    }
    EnProcessor& p = (*all)[a][index];
    auto st = p.statuses.find(command);
    if (st != p.statuses.end() && st->second) {
      r.transport = st->second;
      return;
    }
    if (command == 7 && p.address) {
      r.status = p.bus;
      r.word2 = p.target;
      r.word3 = p.lun;
      r.word4 = p.kind == "SES" ? 80 : 0;
      return;
    }
    if (command == 7) {
      r.status = 7001;
      r.word2 = 7002;
      r.word3 = 7003;
      r.word4 = 7004;
      r.word5 = 7005;
      return;
    }
    if (command == 2 && sub == 576) {
      r.data.assign(132, 0);
      r.data[32] = uint8_t(p.bus);
      r.data[33] = uint8_t(p.target);
      r.data[34] = uint8_t(p.lun);
      EnPut32(r.data, 4, uint32_t(p.fans.size()));
      EnPut32(r.data, 8, uint32_t(p.supplies.size()));
      EnPut32(r.data, 12, uint32_t(p.slots.size()));
      EnPut32(r.data, 20, uint32_t(p.temperatures.size()));
      std::memcpy(r.data.data() + 40, p.kind.data(), p.kind.size());
      return;
    }
    if (command == 2 && sub == 640) {
      r.data.assign(332, 0);
      read_adapter(a, [&](const Adapter& ad) {
        for (size_t s = 0; s < p.slots.size() && 109 + 8 * s < r.data.size(); ++s) {
          r.data[109 + 8 * s] = uint8_t(p.slots[s].target);
          // A slot holding a disk: device inserted, prepared for operation.
          const bool held = std::any_of(ad.disks.begin(), ad.disks.end(), [&](const Disk& k) {
            return k.bus == p.slots[s].bus && k.target == p.slots[s].target && k.lun == p.slots[s].lun;
          });
          if (held && 271 + 4 * s < r.data.size()) r.data[271 + 4 * s] = 0x05;
        }
      });
      for (size_t i = 0; i < p.fans.size(); ++i) r.data[28 + i] = uint8_t(p.fans[i]);
      for (size_t i = 0; i < p.supplies.size(); ++i) r.data[44 + i] = uint8_t(p.supplies[i]);
      for (size_t i = 0; i < p.temperatures.size(); ++i) {
        const int16_t t = int16_t(p.temperatures[i]);
        std::memcpy(r.data.data() + 76 + 2 * i, &t, 2);
      }
      return;
    }
    if (command == 3 && sub == 1155) {
      r.data.assign(332, 0);
      const size_t listed = std::min(p.slots.size(), kEnTableSlots);
      r.data[0] = uint8_t(listed);
      for (size_t s = 0; s < listed; ++s) {
        r.data[108 + 8 * s] = uint8_t(p.slots[s].bus);
        r.data[109 + 8 * s] = uint8_t(p.slots[s].target);
        r.data[110 + 8 * s] = uint8_t(p.slots[s].lun);
      }
      return;
    }
    if (command == 100 && sub == 8194 && p.kind == "SES") {
      const uint32_t code = q.params[1];
      auto failed = p.pageStatuses.find(code);
      if (failed != p.pageStatuses.end() && failed->second) {
        r.transport = failed->second;
        return;
      }
      std::vector<uint8_t> page;
      if (p.notReady > 0) {
        --p.notReady;
        page = {9, 0, 0, 0};
      } else if (std::find(p.pages.begin(), p.pages.end(), code) != p.pages.end()) {
        std::vector<std::vector<uint64_t>> slotPhys(p.slots.size());
        if (code == 10) {
          read_adapter(a, [&](const Adapter& ad) {
            for (size_t s = 0; s < p.slots.size(); ++s)
              for (const Disk& k : ad.disks)
                if (k.bus == p.slots[s].bus && k.target == p.slots[s].target && k.lun == p.slots[s].lun)
                  for (uint32_t i = 0; i < std::min<uint32_t>(ad.services.phys, 2); ++i)
                    slotPhys[s].push_back(k.sasAddress(i));
          });
        }
        page = EnSesPage(p, code, slotPhys);
      }
      if (page.empty()) {
        r.transport = 1;
        return;
      }
      page.resize(std::min<size_t>(page.size(), q.replyLength));
      r.data = page;
      r.data.resize(q.replyLength, 0);
      return;
    }
    if (command == 100 && sub == 8192 && p.kind == "SES") {
      std::lock_guard<std::mutex> lk(sent->mu);
      // The request carries the page's length where a read carries its allocation.
      sent->pages[a].emplace_back(q.data.begin(), q.data.begin() + std::min<size_t>(q.replyLength, q.data.size()));
    }
    const bool intoBuffer = (sub & 0xC0C0) == 0x4000 || sub == 8194;
    if (intoBuffer) {
      const size_t n = p.replyBytes >= 0 ? size_t(p.replyBytes) : q.replyLength;
      r.data.resize(n);
      for (size_t i = 0; i < n; ++i) r.data[i] = uint8_t(i * 7 + 1);
      return;
    }
    r.data.assign(4, 0);
    EnPut32(r.data, 0, q.subcommand);
    return;
  };
  register_container_fill(12, kAnySubcommand, answer);
}

std::vector<std::vector<uint8_t>> FsaModel::ses_pages_sent(unsigned adapter) const {
  std::lock_guard<std::mutex> lk(sesSent_->mu);
  auto it = sesSent_->pages.find(adapter);
  return it == sesSent_->pages.end() ? std::vector<std::vector<uint8_t>>() : it->second;
}

}  // namespace simfsa
