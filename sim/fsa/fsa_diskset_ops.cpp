// The simulated controller's disk-set changes over the ClusterCommand FIB
// (550): create with a first drive (3), delete (4), add and remove a member
// (5, 6), take, release and force ownership (8, 9, 10), set label and
// attributes (16), attach and detach (17, 18) and bring containers online
// (19). A change that carries a sequence number must bring the record's
// number plus one; only the owner named in the request may change an owned
// disk set; a drive belongs to one disk set at most. Refusals: 7 no such
// disk set or drive, 9 a request the controller's rules do not allow, 17
// another owner. Scripts (command 550, subcommand) give any other status.
#include <cstring>

#include "fsa_services.h"

namespace simfsa {
namespace {

// The handler block keeps its payload at byte 32, and the disk-set record the change functions
// call rec starts 8 bytes further, so rec + 120 is byte 160 of the block. The status goes back
// into the first payload word.
const size_t kDxPayload = 32;
const size_t kDxData = kDxPayload + 8;

// Copying through memcpy allows a field at any alignment; the value is taken in host byte order.
uint32_t DxRd(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t DxRd64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Bus 1, target 5, lun 2 gives 0x01020005 in the wide form and 0xA5 in the narrow one (0x80 | 0x20
// | 5).
uint32_t DxHandle(const Adapter& ad, unsigned bus, unsigned target, unsigned lun) {
  if (ad.supplement.options2 & 0x200000) return ((bus & 0xFF) << 24) | ((lun & 0xFF) << 16) | (target & 0xFFFF);
  return ((bus & 0x3F) << 7) | ((lun & 7) << 4) | (target & 0xF);
}

const Disk* DxDisk(const Adapter& ad, uint32_t drive) {
  for (const Disk& k : ad.disks)
    if (DxHandle(ad, k.bus, k.target, k.lun) == drive) return &k;
  return nullptr;
}

// A set is identified by id and creator together. The pointer refers into the diskSets vector, so
// adding or erasing a set invalidates it.
SimDiskSet* DxFind(Adapter& ad, const uint8_t* rec) {
  for (SimDiskSet& d : ad.services.diskSets)
    if (d.id == DxRd64(rec) && d.creator == DxRd64(rec + 8)) return &d;
  return nullptr;
}

// Members are stored as bus, target and lun, so their handles are built here in the adapter's
// current form before comparing.
bool DxIsMember(const Adapter& ad, const SimDiskSet& d, uint32_t drive) {
  for (const SimDiskSet::Member& m : d.members)
    if (DxHandle(ad, m.bus, m.target, m.lun) == drive) return true;
  return false;
}

bool DxInAnySet(const Adapter& ad, uint32_t drive) {
  for (const SimDiskSet& d : ad.services.diskSets)
    if (DxIsMember(ad, d, drive)) return true;
  return false;
}

// The label field is 32 bytes and needs no terminator when full; strnlen stops at its end.
std::string DxLabel(const uint8_t* rec) {
  const char* p = reinterpret_cast<const char*>(rec + 16);
  return std::string(p, strnlen(p, 32));
}

using DxChange = uint32_t (*)(Adapter& ad, const uint8_t* rec);

uint32_t DxCreate(Adapter& ad, const uint8_t* rec) {
  const uint32_t drive = DxRd(rec + 120);
  const Disk* k = DxDisk(ad, drive);
  if (!k) return 7;
  // The drive must be free, the id and creator pair new, and the adapter below 64 sets.
  if (DxInAnySet(ad, drive) || DxFind(ad, rec) || ad.services.diskSets.size() >= 64) return 9;
  SimDiskSet d;
  d.id = DxRd64(rec);
  d.creator = DxRd64(rec + 8);
  d.label = DxLabel(rec);
  // The creator chooses the starting number; a set created with 7 next accepts 8.
  d.sequence = DxRd(rec + 48);
  d.owner = DxRd64(rec + 56);
  d.stamp = DxRd64(rec + 64);
  d.attributes = DxRd(rec + 72) & 3;
  // The bus < 32 test keeps the shift in range. With mask 0x2, a drive on bus 1 makes a shared set
  // (0x4) and one on bus 0 a local set (0x8).
  const bool shared = k->bus < 32 && ((ad.services.sharedBusMask >> k->bus) & 1);
  d.flags = shared ? 0x4 : 0x8;
  d.members.push_back({k->bus, k->target, k->lun});
  ad.services.diskSets.push_back(d);
  return 1;
}

uint32_t DxDelete(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = DxFind(ad, rec);
  if (!d) return 7;
  if (d->owner != 0 && d->owner != DxRd64(rec + 56)) return 17;
  // 0x20 marks an attached set, which must be detached, released or forced to another owner before
  // it can go.
  if (d->flags & 0x20) return 9;
  auto& sets = ad.services.diskSets;
  sets.erase(sets.begin() + (d - sets.data()));
  return 1;
}

uint32_t DxAdd(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = DxFind(ad, rec);
  if (!d) return 7;
  const uint32_t drive = DxRd(rec + 120);
  const Disk* k = DxDisk(ad, drive);
  if (!k) return 7;
  if (d->owner != 0 && d->owner != DxRd64(rec + 56)) return 17;
  // This also refuses a drive that is already in this same set.
  if (DxInAnySet(ad, drive) || d->members.size() >= 64) return 9;
  d->members.push_back({k->bus, k->target, k->lun});
  return 1;
}

uint32_t DxRemove(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = DxFind(ad, rec);
  if (!d) return 7;
  if (d->owner != 0 && d->owner != DxRd64(rec + 56)) return 17;
  const uint32_t drive = DxRd(rec + 120);
  // The search runs over the members, not the adapter's disks, so a drive that is no longer
  // present can still be removed.
  for (auto it = d->members.begin(); it != d->members.end(); ++it)
    if (DxHandle(ad, it->bus, it->target, it->lun) == drive) {
      d->members.erase(it);
      return 1;
    }
  return 7;
}

// The ownership and parameter changes carry the next sequence number.
uint32_t DxSequenced(Adapter& ad, const uint8_t* rec, SimDiskSet** out) {
  SimDiskSet* d = DxFind(ad, rec);
  if (!d) return 7;
  // With 7 recorded only 8 passes. Callers store the new number after their own checks, so a
  // refused request can be repeated with the same number.
  if (DxRd(rec + 48) != d->sequence + 1) return 9;
  *out = d;
  return 1;
}

uint32_t DxTake(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = nullptr;
  uint32_t s = DxSequenced(ad, rec, &d);
  if (s != 1) return s;
  // Even the present owner is refused here; taking works only on an unowned set.
  if (d->owner != 0) return 17;
  d->owner = DxRd64(rec + 56);
  d->sequence = DxRd(rec + 48);
  return 1;
}

uint32_t DxRelease(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = nullptr;
  uint32_t s = DxSequenced(ad, rec, &d);
  if (s != 1) return s;
  if (d->owner != DxRd64(rec + 56)) return 17;
  d->owner = 0;
  // Giving up ownership also detaches the set.
  d->flags &= ~0x20u;
  d->sequence = DxRd(rec + 48);
  return 1;
}

uint32_t DxForce(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = nullptr;
  uint32_t s = DxSequenced(ad, rec, &d);
  if (s != 1) return s;
  // No owner check applies, but the attachment survives only when the forcing owner already holds
  // the set.
  if (d->owner != DxRd64(rec + 56)) d->flags &= ~0x20u;
  d->owner = DxRd64(rec + 56);
  d->sequence = DxRd(rec + 48);
  return 1;
}

uint32_t DxParameters(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = nullptr;
  uint32_t s = DxSequenced(ad, rec, &d);
  if (s != 1) return s;
  // The match is exact, whereas delete, add and remove also let any requester change an unowned
  // set.
  if (d->owner != DxRd64(rec + 56)) return 17;
  d->label = DxLabel(rec);
  d->attributes = DxRd(rec + 72) & 3;
  d->sequence = DxRd(rec + 48);
  return 1;
}

uint32_t DxAttach(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = DxFind(ad, rec);
  if (!d) return 7;
  // A shared set needs a nonzero owner that matches the request; a local set attaches whoever owns
  // it. Attaching twice succeeds.
  if ((d->flags & 0x4) && (d->owner == 0 || d->owner != DxRd64(rec + 56))) return 17;
  d->flags |= 0x20;
  return 1;
}

uint32_t DxDetach(Adapter& ad, const uint8_t* rec) {
  SimDiskSet* d = DxFind(ad, rec);
  if (!d) return 7;
  if (d->owner != DxRd64(rec + 56)) return 17;
  d->flags &= ~0x20u;
  return 1;
}

// Only the word at rec + 256 is checked, and no state changes: 16 answers 1, 17 answers 9.
uint32_t DxContainersOnline(Adapter&, const uint8_t* rec) { return DxRd(rec + 256) <= 16 ? 1 : 9; }

}  // namespace

void DiskSetOpHandlers(FsaModel& model) {
  const std::pair<uint32_t, DxChange> table[] = {
      {3, DxCreate},
      {4, DxDelete},
      {5, DxAdd},
      {6, DxRemove},
      {8, DxTake},
      {9, DxRelease},
      {10, DxForce},
      {16, DxParameters},
      {17, DxAttach},
      {18, DxDetach},
      {19, DxContainersOnline},
  };
  for (const auto& entry : table) {
    // The lambda outlives the local table, so it captures a copy of the function pointer; the
    // model is held by reference.
    DxChange fn = entry.second;
    model.register_request(550, entry.first, [&model, fn](unsigned a, uint8_t* block, size_t) {
      // 7 remains the answer if update_adapter does not run the change.
      uint32_t status = 7;
      model.update_adapter(a, [&](Adapter& ad) { status = fn(ad, block + kDxData); });
      std::memcpy(block + kDxPayload, &status, 4);
    });
  }
}

}  // namespace simfsa
