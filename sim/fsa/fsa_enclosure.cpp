// Enclosure processors behind the simulated controllers, answering the
// enclosure-management requests (VM command 12: command × 65536 +
// sub-command, five parameters, data from payload byte 32).
//
// An adapter's "enclosures" (every key optional):
//   [{"kind": "SES" | "SAF-TE", "bus": 0, "target": 15, "lun": 0,
//     "slots": [{"bus": 0, "target": 0, "lun": 0}], "statuses": {"2": 23},
//     "reply_bytes": 0, "address": false}]
// "statuses" gives the enclosure status a command is answered with;
// "reply_bytes" the length of a reply through the caller's buffer (by default
// the length asked; longer than 432 bytes it goes out in continued pieces).
// Answers: (1, 0) the count in the first data word; (2, 576) 132 bytes of
// information with the slot count at byte 12 and the processor's bus, target
// and lun at byte 32; (2, 640) 332 bytes of SAF-TE status with each slot's
// target at byte 109 + 8 × slot; (3, 1155)
// the slot table, 8-byte entries from byte 108; 7 returns the result words
// 7001 to 7005, or with "address" the processor's bus, target, lun and kind
// (80 for SES, 0 for SAF-TE); 9 returns, for the drive whose address the third parameter
// packs (bus << 24 | lun << 16 | target), the enclosure in result word 3 and
// the slot in result word 5. An index beyond the enclosures is status 16.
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
};

void EnPut32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }

}  // namespace

void FsaModel::enclosure_models(const std::vector<nlohmann::json>& sections) {
  auto all = std::make_shared<std::vector<std::vector<EnProcessor>>>();
  for (unsigned i = 0; i < sections.size(); ++i) {
    std::vector<EnProcessor> list;
    const nlohmann::json wrapped = {{"enclosures", sections[i]}};
    sim::Section top(wrapped, "scenario: families.fsa.adapters[" + std::to_string(i) + "]");
    for (const sim::Section& e : top.objects("enclosures")) {
      e.keys({"kind", "bus", "target", "lun", "slots", "statuses", "reply_bytes", "address"});
      EnProcessor p;
      p.kind = e.text("kind", "SES");
      if (p.kind != "SES" && p.kind != "SAF-TE") e.fail("kind", "\"SES\" or \"SAF-TE\"");
      p.bus = unsigned(e.number("bus", 0, 255));
      p.target = unsigned(e.number("target", 15, 255));
      p.lun = unsigned(e.number("lun", 0, 255));
      for (const sim::Section& s : e.objects("slots")) {
        s.keys({"bus", "target", "lun"});
        if (p.slots.size() == 28) s.fail("", "at most 28 slots");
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
      list.push_back(std::move(p));
    }
    all->push_back(std::move(list));
  }
  auto mu = std::make_shared<std::mutex>();
  register_container(12, kAnySubcommand, [all, mu](unsigned a, const ContainerRequest& q) {
    std::lock_guard<std::mutex> lk(*mu);
    ContainerReply r;
    const uint32_t command = q.subcommand >> 16, sub = q.subcommand & 0xFFFF;
    const std::vector<EnProcessor> none;
    const std::vector<EnProcessor>& list = a < all->size() ? (*all)[a] : none;
    if (command == 1) {
      r.data.assign(4, 0);
      EnPut32(r.data, 0, uint32_t(list.size()));
      return r;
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
            return r;
          }
        }
      r.transport = 16;
      return r;
    }
    const uint32_t index = q.params[0];
    if (index >= list.size()) {
      r.transport = 16;
      return r;
    }
    const EnProcessor& p = list[index];
    auto st = p.statuses.find(command);
    if (st != p.statuses.end() && st->second) {
      r.transport = st->second;
      return r;
    }
    if (command == 7 && p.address) {
      r.status = p.bus;
      r.word2 = p.target;
      r.word3 = p.lun;
      r.word4 = p.kind == "SES" ? 80 : 0;
      return r;
    }
    if (command == 7) {
      r.status = 7001;
      r.word2 = 7002;
      r.word3 = 7003;
      r.word4 = 7004;
      r.word5 = 7005;
      return r;
    }
    if (command == 2 && sub == 576) {
      r.data.assign(132, 0);
      r.data[32] = uint8_t(p.bus);
      r.data[33] = uint8_t(p.target);
      r.data[34] = uint8_t(p.lun);
      EnPut32(r.data, 12, uint32_t(p.slots.size()));
      std::memcpy(r.data.data() + 40, p.kind.data(), p.kind.size());
      return r;
    }
    if (command == 2 && sub == 640) {
      r.data.assign(332, 0);
      for (size_t s = 0; s < p.slots.size() && 109 + 8 * s < r.data.size(); ++s)
        r.data[109 + 8 * s] = uint8_t(p.slots[s].target);
      return r;
    }
    if (command == 3 && sub == 1155) {
      r.data.assign(332, 0);
      r.data[0] = uint8_t(p.slots.size());
      for (size_t s = 0; s < p.slots.size(); ++s) {
        r.data[108 + 8 * s] = uint8_t(p.slots[s].bus);
        r.data[109 + 8 * s] = uint8_t(p.slots[s].target);
        r.data[110 + 8 * s] = uint8_t(p.slots[s].lun);
      }
      return r;
    }
    const bool intoBuffer = (sub & 0xC0C0) == 0x4000 || sub == 8194;
    if (intoBuffer) {
      const size_t n = p.replyBytes >= 0 ? size_t(p.replyBytes) : q.replyLength;
      r.data.resize(n);
      for (size_t i = 0; i < n; ++i) r.data[i] = uint8_t(i * 7 + 1);
      return r;
    }
    r.data.assign(4, 0);
    EnPut32(r.data, 0, q.subcommand);
    return r;
  });
}

}  // namespace simfsa
