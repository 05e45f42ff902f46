// Operations that start from disks: which containers removing some disks
// would destroy, and removing, failing and clearing dead partitions.
#include <cstring>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"

namespace {

// Sizes the work array: two disks give 256 records, shared by both disks rather than split between
// them.
const size_t kDsRecordsPerDisk = 128;

// A container layered above the partition's own; the id means something while present is 1.
struct DsSlot {
  tag_FSA_CONTAINER id;
  uint32_t present;
};

// One container found on the disks.
struct DsRecord {
  // Starts as the container the partition itself names; CT_CheckForHigherUpContainers later
  // overwrites it with the outermost one found.
  tag_FSA_CONTAINER id;
  uint32_t type;
  uint32_t unused;
  // Zero puts the container on the lost list, nonzero on the kept list.
  uint32_t survives;
  // Members already dead plus partitions on the disks to be removed; the type rules compare this
  // with 2.
  uint32_t losses;
  uint32_t done;
  uint32_t lostBefore;
  DsSlot second, pair55, pair54, top;
  uint32_t partnerMatch;
};
// With a 12-byte id the sum is 12 + 6 * 4 + 4 * 16 + 4 = 104, so a changed field shows up here.
static_assert(sizeof(DsRecord) == 104, "FIND_CT_TO_DELETE_STRUCT");

typedef FSA_PARTITION_CACHE_ELEMENT DsElem;

uint32_t DsType(const DsElem& e) { return CtU32(&e, 48); }
bool DsIsFree(const DsElem& e) { return e.locationKind == CT_PCE_FREE || e.locationKind == CT_PCE_BAD_MBR_FREE; }
bool DsLocked(const DsElem& e) { return (CtU32(&e, 112) & 0x80000000u) != 0; }
// Dead means either that the member's own bit is set in the mask (index 2 tests 0x4), or that the
// element is CT_PCE_BOTH while bit 0 of word 112 is clear.
bool DsDead(const DsElem& e) {
  return (CtU32(&e, 64) >> (CtU16(&e, 60) % 32) & 1) || (e.locationKind == CT_PCE_BOTH && !(CtU32(&e, 112) & 1));
}

// Converts the address to a handle and back; if bus or LUN does not come back the same, the
// address names no drive and -1 is returned.
int32_t DsDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d) {
  if (d.kind != 0 && d.kind != 2 && d.kind != 3 && d.kind != 4) return -1;
  int32_t h = FsaApiGetDevtFromBLT(ctx, d.scsi.bus, d.scsi.target, d.scsi.lun);
  if (FsaApiGetBusFromDeviceHandle(ctx, h) != d.scsi.bus || FsaApiGetLunFromDeviceHandle(ctx, h) != d.scsi.lun)
    return -1;
  return h;
}

// A failed lookup gives uid 0 instead of ending the caller's walk.
uint32_t DsUid(FSAAPI_CONTEXT* ctx, const DsElem& e, uint32_t kind) {
  uint32_t uid = 0;
  if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, kind) != FSA_STS_SUCCESS) uid = 0;
  return uid;
}

// Holds the cache mutex for a walk; released on every exit.
class DsHold {
 public:
  explicit DsHold(FSAAPI_CONTEXT* ctx) : m_cache(CT_PartitionCacheOf(ctx)) {
    if (m_cache) faos_WaitForAndGetMutex(m_cache->mutex);
  }
  ~DsHold() {
    if (m_cache) faos_ReleaseMutex(m_cache->mutex);
  }
  DsHold(const DsHold&) = delete;
  DsHold& operator=(const DsHold&) = delete;
  // Without a cache the count is 0, so loops bounded by it never reach at(), which would use the
  // null pointer.
  uint32_t count() const { return m_cache ? m_cache->count : 0; }
  DsElem& at(uint32_t i) { return m_cache->elements[i]; }

 private:
  FSA_PARTITION_CACHE* m_cache;
};

}  // namespace

// Folds one partition into the record of its container, found by container number plus adapter
// serial, so several partitions of one container add up in one record.
void CT_AddToFindList(FSAAPI_CONTEXT* ctx, DsRecord* records, uint32_t* recordCount, size_t room, const DsElem& e) {
  const uint32_t number = CtU16(&e, 52), serial = CtU32(&e, 32);
  uint32_t i = 0;
  while (i < *recordCount && !(records[i].id.internalId == number && records[i].id.adapterSerialNumber == serial)) ++i;
  const bool isNew = i == *recordCount;
  // The work array holds a bounded number of containers; more are not added.
  if (isNew && *recordCount >= room) return;
  DsRecord& r = records[i];
  if (isNew) {
    ++*recordCount;
    // On first sight of a container, count the other members already marked dead. With mask 0x6
    // and index 1, bit 2 counts, so losses is 1 before this partition is added.
    const uint32_t mask = CtU32(&e, 64), index = CtU16(&e, 60);
    for (uint32_t b = 0; b < 32; ++b)
      if ((mask >> b & 1) && b != index) {
        ++r.losses;
        r.lostBefore = 1;
      }
    // Flag 0x40 can add one earlier loss that the mask did not show, but for these types only, and
    // never on top of losses already counted.
    if ((CtU32(&e, 84) & 0x40) && r.losses == 0) {
      const uint32_t t = DsType(e);
      if (t == 4 || t == 15 || t == 18 || ((t == 2 || t == 17) && (mask & 1))) ++r.losses;
      r.lostBefore = 1;
    }
  }
  r.survives = CtU32(&e, 112) & 1;
  r.id = tag_FSA_CONTAINER{number, DsUid(ctx, e, 0), serial};
  // Counts this partition itself, so two members on the removed disks give 2 even when nothing was
  // dead before.
  ++r.losses;
  r.type = DsType(e);
  if (CtU32(&e, 68) != 0) r.second = DsSlot{{CtU16(&e, 72), DsUid(ctx, e, 1), serial}, 1};
  if (CtU8(&e, 79) != CtU8(&e, 91)) r.top = DsSlot{{CtU8(&e, 79), DsUid(ctx, e, 2), serial}, 1};
  if (CtU8(&e, 54) != CtU8(&e, 55)) {
    uint32_t uid55 = 0, uid54 = 0;
    CTGetUid(ctx, CtU8(&e, 55), &uid55);
    CTGetUid(ctx, CtU8(&e, 54), &uid54);
    r.pair55 = DsSlot{{CtU8(&e, 55), uid55, serial}, 1};
    r.pair54 = DsSlot{{CtU8(&e, 54), uid54, serial}, 1};
    // The pair sits above the second-level container when there is one, so that number, not the
    // partition's own, is compared with byte 59.
    const uint32_t own = r.second.present ? r.second.id.internalId : r.id.internalId;
    if (own == CtU8(&e, 59)) r.partnerMatch = 1;
  }
}

// Later takes overwrite earlier ones, so the pair wins over top, and top over second. The adapter
// serial stays as it was.
void CT_CheckForHigherUpContainers(FSAAPI_CONTEXT*, DsRecord* r) {
  auto take = [r](const DsSlot& s) {
    r->id.internalId = s.id.internalId;
    r->id.uniqueId = s.id.uniqueId;
  };
  if (r->second.present) take(r->second);
  if (r->top.present) take(r->top);
  if (r->pair55.present || r->pair54.present) take(r->partnerMatch ? r->pair55 : r->pair54);
}

void CT_FindContainersToDeleteByDisk(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* devices, uint32_t count,
                                     tag_FSA_CONTAINER* lost, uint32_t* lostCount, uint32_t lostBytes,
                                     tag_FSA_CONTAINER* kept, uint32_t* keptCount, uint32_t keptBytes) {
  CT_UpdateCache(ctx);
  DsHold hold(ctx);
  *lostCount = 0;
  *keptCount = 0;
  if (lost && lostBytes) std::memset(lost, 0, lostBytes);
  if (kept && keptBytes) std::memset(kept, 0, keptBytes);
  // The counts and buffers are cleared before this return, so an empty request yields two empty
  // lists.
  if (count == 0 || !devices) return;
  std::vector<DsRecord> records;
  try {
    records.assign(size_t(count) * kDsRecordsPerDisk, DsRecord{});
  } catch (const std::bad_alloc&) {
    FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  }
  std::vector<int32_t> drives(count);
  for (uint32_t i = 0; i < count; ++i) drives[i] = DsDrive(ctx, devices[i]);
  uint32_t n = 0;
  for (uint32_t k = 0; k < hold.count(); ++k) {
    const DsElem& e = hold.at(k);
    bool onDisk = false;
    for (uint32_t i = 0; i < count && !onDisk; ++i) onDisk = uint32_t(drives[i]) == CtU32(&e, 40);
    // The serial of the first device stands for the whole request; partitions carrying another
    // serial are skipped, as are conflicting and free ones.
    if (!onDisk || devices[0].scsi.adapterSerialNumber != CtU32(&e, 32) || CT_IsConflictingPartition(ctx, &e) ||
        DsIsFree(e))
      continue;
    CT_AddToFindList(ctx, records.data(), &n, records.size(), e);
  }
  // Types 1, 3 and 8 are lost with any one member. Types 2, 4, 15, 17 and 18 need two losses: one
  // dead member plus one on a removed disk is enough. Other types keep the value read from the
  // partition.
  for (uint32_t i = 0; i < n; ++i) {
    DsRecord& r = records[i];
    const uint32_t t = r.type;
    if (t == 1 || t == 3 || t == 8 || ((t == 2 || t == 17) && r.losses >= 2) ||
        ((t == 4 || t == 15 || t == 18) && r.losses >= 2))
      r.survives = 0;
  }
  // Must follow the type rules, which judge each inner container by its own losses, and precede
  // the merge, which compares the outer ids.
  for (uint32_t i = 0; i < n; ++i) CT_CheckForHigherUpContainers(ctx, &records[i]);
  // Inner containers under the same outer one now share an id. The first record stands for them,
  // and one lost part makes the whole lost.
  for (uint32_t a = 0; a < n; ++a)
    for (uint32_t b = a + 1; b < n; ++b)
      if (records[b].id.internalId == records[a].id.internalId &&
          records[b].id.adapterSerialNumber == records[a].id.adapterSerialNumber) {
        if (!records[b].survives) records[a].survives = 0;
        records[b].done = 1;
      }
  // Each list takes what its room holds.
  const uint32_t lostRoom = lost ? lostBytes / sizeof(tag_FSA_CONTAINER) : 0;
  const uint32_t keptRoom = kept ? keptBytes / sizeof(tag_FSA_CONTAINER) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    DsRecord& r = records[i];
    if (r.done || r.survives) continue;
    if (*lostCount < lostRoom) lost[(*lostCount)++] = r.id;
    // Marked even when the lost list is full, so that a lost container cannot slip into the kept
    // list below.
    r.done = 1;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!records[i].done && *keptCount < keptRoom) kept[(*keptCount)++] = records[i].id;
}

// A null partition clears the dead partitions of the whole drive; otherwise only those whose start
// and length match exactly.
void CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, uint32_t drive, const uint32_t* partition) {
  CT_UpdateCache(ctx);
  bool lockedMet = false;
  {
    DsHold hold(ctx);
    for (uint32_t k = 0; k < hold.count(); ++k) {
      const DsElem& e = hold.at(k);
      if (CtU32(&e, 40) != drive || !DsDead(e)) continue;
      if (DsLocked(e)) {
        lockedMet = true;
        continue;
      }
      if (e.locationKind == CT_PCE_BAD_MBR) FsaThrowStatus(28);
      if (partition) {
        // The request holds byte values split into low and high words, while the cache counts
        // 512-byte blocks: block 2048 matches start 1048576.
        const uint64_t start = uint64_t(CtU32(partition, 12)) | uint64_t(CtU32(partition, 16)) << 32;
        const uint64_t length = uint64_t(CtU32(partition, 20)) | uint64_t(CtU32(partition, 24)) << 32;
        if (uint64_t(CtU32(&e, 24)) * 512 != start || uint64_t(CtU32(&e, 28)) * 512 != length) continue;
      }
      CT_PartitionEntryZero(ctx, CtU32(&e, 0));
    }
  }
  // Runs after the block above has released the cache mutex.
  CT_ReConfig(ctx, 0);
  // Reported last, so the partitions that were not locked are already cleared and the
  // configuration reread is done.
  if (lockedMet) FsaThrowStatus(285);
}

void CT_SetDeadPartitions(FSAAPI_CONTEXT* ctx, uint32_t drive) {
  CT_UpdateCache(ctx);
  bool lockedMet = false;
  {
    DsHold hold(ctx);
    for (uint32_t k = 0; k < hold.count(); ++k) {
      const DsElem& e = hold.at(k);
      if (CtU32(&e, 40) != drive || e.locationKind != CT_PCE_BOTH) continue;
      if (DsLocked(e)) {
        lockedMet = true;
        continue;
      }
      CT_SetDead(ctx, CtU16(&e, 52), CtU16(&e, 88));
    }
  }
  // The wait comes after the mutex is released, so other users of the cache are not held up by it.
  faos_Sleep(5000);
  if (lockedMet) FsaThrowStatus(350);
}

namespace {
// Runs fn on every element of the drive with that run; 14 when none.
template <typename Fn>
void DsOneRun(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t firstBlock, uint32_t length, Fn&& fn) {
  CT_UpdateCache(ctx);
  bool found = false;
  {
    DsHold hold(ctx);
    for (uint32_t k = 0; k < hold.count(); ++k) {
      const DsElem& e = hold.at(k);
      if (CtU32(&e, 40) != drive || CtU32(&e, 24) != firstBlock || CtU32(&e, 28) != length) continue;
      // Thrown before fn sees the element; the mutex is released as the exception leaves the
      // block.
      if (DsLocked(e)) FsaThrowStatus(350);
      fn(e);
      found = true;
    }
  }
  if (!found) FsaThrowStatus(14);
}
}  // namespace

void CT_SetDeadPartition(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t firstBlock, uint32_t length) {
  DsOneRun(ctx, drive, firstBlock, length, [ctx](const DsElem& e) { CT_SetDead(ctx, CtU16(&e, 52), CtU16(&e, 88)); });
  faos_Sleep(5000);
}

void CT_ClearDeadPartition(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t firstBlock, uint32_t length) {
  DsOneRun(ctx, drive, firstBlock, length, [ctx](const DsElem& e) { CT_PartitionEntryZero(ctx, CtU32(&e, 0)); });
  CT_ReConfig(ctx, 0);
}
