// The simulated controller's disk sets and cluster information, answering
// the ClusterCommand FIB (550) by subcommand: rescan (2), disk-set record
// (11), drive information (12), the list of disk sets (14, past 16 into the
// caller's page), members (15), host information (256), cluster information
// (258) and claims (768). Adapters of one scenario that list the same id
// and creator see the same disk set. The status goes in payload word 0, the
// reply data from payload byte 8.
#include <cstring>
#include <nlohmann/json.hpp>

#include "fsa_services.h"

namespace simfsa {
namespace {

// A handler's block offsets build on these: the status word sits at block byte 32 and the data at
// byte 40, so "data byte 8" below means block byte 48.
const size_t kDsPayload = 32;
const size_t kDsData = kDsPayload + 8;

// Copying through memcpy keeps unaligned fields legal: the 64-bit page address of subcommand 14
// sits at block byte 316, which is no multiple of 8. Values are in the host's byte order.
uint32_t DsRd(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t DsRd64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void DsWr(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void DsWr64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The controller's device handle of a drive (classic or extended form).
uint32_t DsHandle(const Adapter& ad, unsigned bus, unsigned target, unsigned lun) {
  // Example for bus 1, lun 2, target 5: the extended form gives 0x01020005, the classic one 128 +
  // 32 + 5 = 0xA5. Requests are matched by computing this same value, so both sides must use the
  // same adapter's option bit.
  if (ad.supplement.options2 & 0x200000) return ((bus & 0xFF) << 24) | ((lun & 0xFF) << 16) | (target & 0xFFFF);
  return ((bus & 0x3F) << 7) | ((lun & 7) << 4) | (target & 0xF);
}

// Fills only the known fields of the 120-byte record. The caller must zero it first, because the
// bytes after a short label and those from 76 to 115 are not written. A 32-character label fills
// its field with no terminator.
void DsRecord(const SimDiskSet& d, uint8_t* rec) {
  DsWr64(rec, d.id);
  DsWr64(rec + 8, d.creator);
  std::memcpy(rec + 16, d.label.data(), std::min<size_t>(d.label.size(), 32));
  DsWr(rec + 48, d.sequence);
  DsWr(rec + 52, d.flags);
  DsWr64(rec + 56, d.owner);
  DsWr64(rec + 64, d.stamp);
  DsWr(rec + 72, d.attributes);
  DsWr(rec + 116, uint32_t(d.members.size()));
}

// The result points into the adapter's own list, so callers use it only inside the read callback
// that supplied the adapter. The first match in scenario order wins.
const SimDiskSet* DsFind(const Adapter& ad, uint64_t id, uint64_t creator) {
  for (const SimDiskSet& d : ad.services.diskSets)
    if (d.id == id && d.creator == creator) return &d;
  return nullptr;
}

}  // namespace

// Appends in scenario order, which is also the order subcommand 14 reports and the order in which
// lookups search.
void ReadDiskSets(const sim::Section& s, AdapterServices& out) {
  for (const sim::Section& d : s.objects("disk_sets")) {
    d.keys({"id", "creator", "label", "sequence", "flags", "owner", "stamp", "attributes", "members"});
    SimDiskSet k;
    k.id = d.number("id", 0, UINT64_MAX);
    k.creator = d.number("creator", 0, UINT64_MAX);
    k.label = d.text("label", "");
    // The limit is the width of the record's label field, bytes 16 to 47.
    if (k.label.size() > 32) d.fail("label", "at most 32 characters");
    k.sequence = uint32_t(d.number("sequence", k.sequence));
    k.flags = uint32_t(d.number("flags", k.flags));
    k.owner = d.number("owner", 0, UINT64_MAX);
    k.stamp = d.number("stamp", 0, UINT64_MAX);
    k.attributes = uint32_t(d.number("attributes", 0));
    for (const sim::Section& m : d.objects("members")) {
      m.keys({"bus", "target", "lun"});
      SimDiskSet::Member x;
      x.bus = unsigned(m.number("bus", 0, 255));
      x.target = unsigned(m.number("target", 0, 0xFFFF));
      x.lun = unsigned(m.number("lun", 0, 255));
      k.members.push_back(x);
    }
    out.diskSets.push_back(k);
  }
  sim::Section c = s.object("cluster");
  c.keys({"pairs", "shared_mask", "identity", "text", "text16"});
  for (const sim::Section& p : c.objects("pairs")) {
    p.keys({"partner", "second"});
    out.busPairs.emplace_back(uint32_t(p.number("partner", 0)), uint32_t(p.number("second", 0)));
  }
  out.sharedBusMask = uint32_t(c.number("shared_mask", 0));
  out.clusterIdentity = c.number("identity", 0, UINT64_MAX);
  out.clusterText = c.text("text", "");
  out.clusterText16 = c.text("text16", "");
}

void FsaModel::disk_set_handlers() {
  auto view = [this](unsigned a, auto&& fn) { return read_adapter(a, fn); };
  // Writes the status word alone; a handler has to place its reply data itself.
  auto reply = [](uint8_t* block, size_t bytes, uint32_t status) {
    DsWr(block + kDsPayload, status);
    (void)bytes;
  };
  register_request(550, 2, [reply](unsigned, uint8_t* block, size_t bytes) { reply(block, bytes, 1); });
  register_request(550, 11, [view, reply](unsigned a, uint8_t* block, size_t bytes) {
    view(a, [&](const Adapter& ad) {
      uint8_t* rec = block + kDsData;
      const SimDiskSet* d = DsFind(ad, DsRd64(rec), DsRd64(rec + 8));
      if (!d) return reply(block, bytes, 7);
      // The id and creator arrive in the bytes the record overwrites, so the lookup must come
      // before this clearing.
      std::memset(rec, 0, 384);
      DsRecord(*d, rec);
      reply(block, bytes, 1);
    });
  });
  // A drive in a disk set reports that set's record; another drive on a
  // channel that is not shared is private.
  register_request(550, 12, [view, reply](unsigned a, uint8_t* block, size_t bytes) {
    view(a, [&](const Adapter& ad) {
      uint8_t* rec = block + kDsData;
      uint32_t drive = DsRd(rec + 120);
      bool byInternalId = DsRd(rec + 128) == 1;
      (void)byInternalId;  // both forms name the drive by its device handle here
      // Clears just the record; the request words from byte 120 on stay as the caller sent them.
      std::memset(rec, 0, 120);
      unsigned bus = 0;
      bool known = false;
      for (const Disk& k : ad.disks)
        if (DsHandle(ad, k.bus, k.target, k.lun) == drive) bus = k.bus, known = true;
      if (!known) return reply(block, bytes, 7);
      // The mask has 32 bits, and shifting by 32 or more would be undefined, so higher buses count
      // as not shared. With mask 0x2, only bus 1 is shared.
      bool shared = bus < 32 && (ad.services.sharedBusMask >> bus) & 1;
      // Set before the membership search so that each outcome for a known drive carries the
      // channel word.
      DsWr(rec + 132, shared ? 1 : 0);
      for (const SimDiskSet& d : ad.services.diskSets)
        for (const SimDiskSet::Member& m : d.members)
          if (DsHandle(ad, m.bus, m.target, m.lun) == drive) {
            DsRecord(d, rec);
            return reply(block, bytes, 1);
          }
      // Byte 52 is the record's flags field; the rest of a private drive's record stays zero.
      if (!shared) DsWr(rec + 52, 0x8);
      // A shared-channel drive in no disk set: status 12 with the channel word.
      reply(block, bytes, shared ? 12 : 1);
    });
  });
  register_request(550, 14, [view, reply](unsigned a, uint8_t* block, size_t bytes) {
    view(a, [&](const Adapter& ad) {
      uint8_t* r = block + kDsData;
      uint64_t page = DsRd64(r + 276);
      uint32_t pageBytes = DsRd(r + 284);
      const auto& sets = ad.services.diskSets;
      uint32_t n = uint32_t(sets.size());
      // Stored before the page check, so a reply with status 9 still tells the caller how many
      // sets there are.
      DsWr(r + 264, n);
      // Sixteen is what the inline arrays hold: ids fill bytes 8 to 135, creators 136 to 263, and
      // the count follows at 264.
      if (n <= 16) {
        for (uint32_t i = 0; i < n; ++i) {
          DsWr64(r + 8 + 8 * i, sets[i].id);
          DsWr64(r + 136 + 8 * i, sets[i].creator);
        }
        return reply(block, bytes, 1);
      }
      // Each set takes 16 bytes, an id and a creator. Seventeen sets need 272 bytes: ids at 0 to
      // 135, creators from 136.
      if (!page || pageBytes < 16 * n) return reply(block, bytes, 9);
      auto* p = reinterpret_cast<uint8_t*>(uintptr_t(page));
      for (uint32_t i = 0; i < n; ++i) {
        DsWr64(p + 8 * i, sets[i].id);
        DsWr64(p + 8 * (n + i), sets[i].creator);
      }
      reply(block, bytes, 1);
    });
  });
  register_request(550, 15, [view, reply](unsigned a, uint8_t* block, size_t bytes) {
    view(a, [&](const Adapter& ad) {
      uint8_t* r = block + kDsData;
      const SimDiskSet* d = DsFind(ad, DsRd64(r + 8), DsRd64(r + 16));
      if (!d) return reply(block, bytes, 7);
      // The count covers the handles listed here, at most 64, while the disk-set record states the
      // full member count.
      uint32_t n = uint32_t(std::min<size_t>(d->members.size(), 64));
      DsWr(r + 24, n);
      for (uint32_t i = 0; i < n; ++i)
        DsWr(r + 28 + 4 * i, DsHandle(ad, d->members[i].bus, d->members[i].target, d->members[i].lun));
      reply(block, bytes, 1);
    });
  });
  register_request(550, 256, [this, reply](unsigned a, uint8_t* block, size_t bytes) {
    const char* name = reinterpret_cast<const char*>(block + kDsData);
    // The bounded length lets a name fill all 64 bytes without a terminator.
    std::string host(name, strnlen(name, 64));
    update_adapter(a, [&](Adapter& ad) { ad.services.hostInfo = host; });
    reply(block, bytes, 1);
  });
  register_request(550, 258, [view, reply](unsigned a, uint8_t* block, size_t bytes) {
    view(a, [&](const Adapter& ad) {
      uint8_t* r = block + kDsData;
      // The 272 bytes end exactly after the sixteenth pair (144 + 16 × 8). Clearing them also
      // terminates both texts, which are cut to 50 and 15 bytes.
      std::memset(r, 0, 272);
      std::memcpy(r, ad.services.clusterText.data(), std::min<size_t>(ad.services.clusterText.size(), 50));
      std::memcpy(r + 64, ad.services.clusterText16.data(), std::min<size_t>(ad.services.clusterText16.size(), 15));
      DsWr64(r + 128, ad.services.clusterIdentity);
      uint32_t n = uint32_t(std::min<size_t>(ad.services.busPairs.size(), 16));
      DsWr(r + 136, n);
      DsWr(r + 140, ad.services.sharedBusMask);
      for (uint32_t i = 0; i < n; ++i) {
        DsWr(r + 144 + 8 * i, ad.services.busPairs[i].first);
        DsWr(r + 148 + 8 * i, ad.services.busPairs[i].second);
      }
      reply(block, bytes, 1);
    });
  });
  register_request(550, 768, [this, view, reply](unsigned a, uint8_t* block, size_t bytes) {
    uint8_t* r = block + kDsData;
    // The lookup is reduced to a yes or no inside the read, so no pointer into the adapter is held
    // when the update below runs.
    const bool known = view(a, [&](const Adapter& ad) { return DsFind(ad, DsRd64(r), DsRd64(r + 8)) != nullptr; });
    if (!known) return reply(block, bytes, 7);
    uint32_t op = DsRd(r + 16);
    // Whatever the operation word is, it is appended in order of arrival; the set's owner is not
    // changed here.
    update_adapter(a, [&](Adapter& x) { x.services.claims.push_back(op); });
    reply(block, bytes, 1);
  });  DiskSetOpHandlers(*this);
}

}  // namespace simfsa
