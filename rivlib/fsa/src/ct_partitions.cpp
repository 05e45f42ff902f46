// Partition entries of the controller's table and of its disks joined into
// one sorted list per adapter context, the partition cache and unique-id
// cache kept from it, and the lookups the container operations ask of it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "fsa/aif.h"
#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "fsa/diskset.h"
#include "fsa/queries.h"
#include "svc_devices.h"

namespace {

typedef FSA_PARTITION_CACHE_ELEMENT CtElem;

// A slice whose MBR cannot be read or carries another signature adds no disk entries to the list,
// and what is placed on it is marked with one of the two bad-MBR kinds.
const uint32_t kCtMbrSignature = 0x21956;
// Larger tables than this are taken as an allocation the API cannot make.
const uint32_t kCtMaxEntries = 16384;
const FSA_STATUS kCtNoMemory = FSA_STS_OUT_OF_MEMORY;

// Element fields by byte offset.
uint32_t Start(const CtElem& e) { return CtU32(&e, 24); }
uint32_t Length(const CtElem& e) { return CtU32(&e, 28); }
// The owner, also of a bare record before any element is made of it.
uint32_t Owner(const Partition& p) { return CtU32(&p, 32); }
uint32_t Owner(const CtElem& e) { return Owner(e.partition); }
uint32_t Drive(const CtElem& e) { return CtU32(&e, 40); }
uint32_t Type1(const CtElem& e) { return CtU32(&e, 48); }
uint32_t Type2(const CtElem& e) { return CtU32(&e, 68); }
uint16_t First(const CtElem& e) { return CtU16(&e, 52); }
uint16_t Second(const CtElem& e) { return CtU16(&e, 72); }
uint32_t Flags(const CtElem& e) { return CtU32(&e, 112); }
uint32_t Kind(const CtElem& e) { return e.locationKind; }
// Locked elements are not merged with others at the same start sector; they get an entry of their
// own.
bool Locked(const CtElem& e) { return (Flags(e) & 0x80000000u) != 0; }
// Covers free space on a good slice and on one with a bad MBR, so walks can skip both.
bool IsFree(const CtElem& e) { return Kind(e) == CT_PCE_FREE || Kind(e) == CT_PCE_BAD_MBR_FREE; }
uint64_t DiskSetId(const CtElem& e) { return e.diskSetInfo.id; }

void ThrowNoMemory() { FsaThrowStatus(kCtNoMemory); }

struct CtFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using CtCleared = std::unique_ptr<T[], CtFree>;

// n cleared elements of a plain record type, at least one.
template <typename T>
CtCleared<T> CtClearedRoom(size_t n) {
  // The room comes from calloc and no constructor runs, so the type must be one for which plain
  // cleared bytes will do.
  static_assert(std::is_trivial<T>::value, "cleared room holds plain records");
  // calloc of zero elements may return null, which would pass for a lack of memory; asking for one
  // avoids that.
  void* p = std::calloc(n ? n : 1, sizeof(T));
  if (!p) ThrowNoMemory();
  return CtCleared<T>(static_cast<T*>(p));
}

// Turns the vector's own exceptions into a thrown status, because the callers here catch
// FSA_STATUS alone.
template <typename T>
void Grow(std::vector<T>& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    ThrowNoMemory();
  } catch (const std::length_error&) {
    ThrowNoMemory();
  }
}

// Reads count partition records into cleared room (CtPartitionRoom) with the
// newest subcommand the controller takes, older forms copied to the front of
// their 420-byte slots.
FSA_STATUS CtReadPartitions(FSAAPI_CONTEXT* ctx, const uint32_t subs[3], uint32_t p1, Partition* out, uint32_t count,
                            uint32_t* status) {
  if (count > kCtMaxEntries) ThrowNoMemory();
  static const uint32_t sizes[3] = {420, 196, 160};
  FSA_STATUS s = FSA_STS_SUCCESS;
  for (int form = 0; form < 3; ++form) {
    // Set afresh for each form, since the previous reply has overwritten it.
    uint32_t p = p1;
    const uint32_t size = sizes[form];
    if (form == 0) {
      // The newest records fill a whole slot and are read straight into place; the older forms
      // need a buffer between.
      s = CT_SendReceiveFIB(ctx, subs[form], &p, nullptr, nullptr, nullptr, 0, out, count * size, 0, 2, nullptr);
    } else {
      CtCleared<uint8_t> buf = CtClearedRoom<uint8_t>(size_t(count) * size);
      s = CT_SendReceiveFIB(ctx, subs[form], &p, nullptr, nullptr, nullptr, 0, buf.get(), count * size, 0, 2, nullptr);
      if (s == FSA_STS_SUCCESS)
        for (uint32_t i = 0; i < count; ++i) std::memcpy(&out[i], buf.get() + size_t(i) * size, size);
    }
    *status = p;
    // Status 37 means the controller does not take this subcommand, and the next older one is
    // tried. Any other status, good or bad, ends the search, and a 37 from the last form is
    // returned.
    if (s != FSA_STATUS(37)) break;
  }
  return s;
}

// Room for count records, cleared as the reads expect it. Controllers
// announce tables of thousands of records and fill a few: a large room is a
// fresh mapping that is zero already, so only the pages a reply fills or a
// walk reads are touched.
CtCleared<Partition> CtPartitionRoom(uint32_t count) { return CtClearedRoom<Partition>(count); }

CtElem CtElementOf(const Partition& part) {
  CtElem e;
  std::memset(&e, 0, sizeof e);
  std::memcpy(&e.partition, &part, sizeof part);
  return e;
}

void CtElementsFrom(const Partition* parts, CtElem* elements, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) elements[i] = CtElementOf(parts[i]);
}

FSA_PARTITION_CACHE* CtCache(FSAAPI_CONTEXT* ctx) { return static_cast<FSA_PARTITION_CACHE*>(ctx->partitionCache); }

void CtNoteEngineState();

FSA_PARTITION_CACHE* CtMakeCache(FSAAPI_CONTEXT* ctx) {
  if (!ctx->partitionCache) {
    auto* c = new (std::nothrow) FSA_PARTITION_CACHE{};
    if (!c) ThrowNoMemory();
    c->serial = 0xFFFFFFFF;
    try {
      // A throw here would leave the new cache without an owner, so it is deleted before the
      // status travels on.
      c->mutex = faos_CreateMutex(nullptr);
    } catch (FSA_STATUS) {
      delete c;
      throw;
    }
    // The release hook is set before the cache is published, as CT_GetPPITable does for its copy.
    CtNoteEngineState();
    CT_PublishCache(ctx, c);
  }
  return CtCache(ctx);
}

// Holds the cache mutex for a walk of the list.
class CtCacheHold {
 public:
  // Without a cache or a mutex nothing is held, and the destructor tests the same pointer.
  explicit CtCacheHold(FSA_PARTITION_CACHE* c) : m_mutex(c ? c->mutex : nullptr) {
    if (m_mutex) faos_WaitForAndGetMutex(m_mutex);
  }
  ~CtCacheHold() {
    if (m_mutex) faos_ReleaseMutex(m_mutex);
  }
  // A copy would release the mutex a second time.
  CtCacheHold(const CtCacheHold&) = delete;
  CtCacheHold& operator=(const CtCacheHold&) = delete;

 private:
  void* m_mutex;
};

bool CtPartnerCondition(FSAAPI_CONTEXT* ctx) {
  return ctx->accessMode != FSA_AAC_CLUSTER_MANAGER && ctx->accessMode != FSA_AAC_LL_CLUSTER_MANAGER &&
         ctx->adapterListCount > 1 && ctx->partnerOnline;
}

}  // namespace

FSA_STATUS CT_GetDriveDiskSetInfo(FSAAPI_CONTEXT* ctx, uint32_t drive, FSA_DISK_SET_INFO* info) {
  // Cleared first, so callers that ignore the status find zeros after a failed lookup.
  std::memset(info, 0, sizeof *info);
  return DS_GetDriveInfo(ctx, drive, info, nullptr);
}
FSA_STATUS CT_GetContainerInfoOf(FSAAPI_CONTEXT* ctx, uint32_t container, void* info, uint32_t length) {
  if (!info) return FSA_STS_BAD_PARAMETER;
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, container);
  return FsaGetContainerInfo2(ctx->handle, 0, &id, static_cast<FSA_CONTAINER_INFO_EXTND*>(info), length);
}
// The record is handed to the caller, who passes it to CT_CtrRemovalComplete and releases it with
// CT_ReleaseCtrRecord and change 0. It starts as null, so a failure that sets nothing gives null.
FSA_STATUS CT_PrepareCtrRemoval(FSAAPI_CONTEXT* ctx, uint32_t container, int a, int b, void** record) {
  FAOS_CTR_REMOVE_BASE* r = nullptr;
  FSA_STATUS s = FsaPrepareCtrForRemoval(ctx, int(container), a, b, &r);
  *record = r;
  return s;
}
FSA_STATUS CT_CtrRemovalComplete(FSAAPI_CONTEXT* ctx, uint32_t container, int failed, void* record) {
  return FsaCtrRemovalComplete(ctx, int(container), failed, static_cast<FAOS_CTR_REMOVE_BASE*>(record));
}
// As for a removal, but the record is of the other type and must be released with a nonzero
// change.
FSA_STATUS CT_PrepareCtrChange(FSAAPI_CONTEXT* ctx, uint32_t container, void** record) {
  FAOS_CTR_CHANGE_BASE* r = nullptr;
  FSA_STATUS s = FsaPrepareCtrForChange(ctx, container, &r);
  *record = r;
  return s;
}
FSA_STATUS CT_CtrChangeComplete(FSAAPI_CONTEXT* ctx, uint32_t container, int failed, void* record) {
  return FsaCtrChangeComplete(ctx, int(container), failed, static_cast<FAOS_CTR_CHANGE_BASE*>(record));
}
FSA_STATUS CT_ExposeCtr(FSAAPI_CONTEXT* ctx, uint32_t container, int flag) {
  return FsaExposeCtrToOs(ctx, int(container), flag);
}
// The void pointer no longer knows its type, so the flag must match the call that made the record;
// the wrong one would delete it as another type. Null is fine for both.
void CT_ReleaseCtrRecord(void* record, int change) {
  if (change)
    delete static_cast<FAOS_CTR_CHANGE_BASE*>(record);
  else
    delete static_cast<FAOS_CTR_REMOVE_BASE*>(record);
}
// A container without a device node has nothing mounted (an empty name
// would match any mount table).
int CT_ContainerMounted(FSAAPI_CONTEXT*, const char* deviceName) {
  return deviceName && deviceName[0] ? faos_ContainerIsMounted(deviceName) : 0;
}
// A stop returns once the task has ended, or once the wait for a task that
// ignores the stop has given up (the caller lists the tasks again).
FSA_STATUS CT_TaskAction(FSAAPI_CONTEXT* ctx, uint32_t taskId, uint32_t action) {
  FSA_STATUS s = FsaTask(ctx->handle, taskId, action);
  // Action 2 is the stop. The wait is skipped when the stop itself was refused.
  if (s == FSA_STS_SUCCESS && action == 2) TaskWaitForTaskFinish(ctx, taskId, kTaskStopWaitMs);
  return s;
}

uint32_t CT_GetContainerUsage(FSAAPI_CONTEXT* ctx, uint32_t container) {
  if (ctx->connectionKind == 1) {
    uint32_t usage = 0;
    FSA_STATUS s = NetworkGetContainerUsage(ctx, container, &usage);
    // The return value is the usage, so a failed network call can be reported only by throwing.
    if (s != FSA_STS_SUCCESS) throw s;
    return usage;
  }
  return SvcEngineUsage(ctx, container);
}

namespace {
void CtNoteEngineState() { g_FsaEngineRelease = CT_FreeEngineState; }
}  // namespace

FSA_PARTITION_CACHE* CT_PartitionCacheOf(FSAAPI_CONTEXT* ctx) { return CtCache(ctx); }

// --- Partition reads ---------------------------------------------------------

void CT_GetPartitionInMemory(FSAAPI_CONTEXT* ctx, uint32_t entry, Partition* partition) {
  static const uint32_t subs[3] = {213, 199, 3};
  static const uint32_t sizes[3] = {420, 196, 160};
  FSA_STATUS s = FSA_STS_SUCCESS;
  uint32_t p1 = entry;
  for (int form = 0; form < 3; ++form) {
    // The record is both request and reply buffer, so each attempt starts with it cleared.
    std::memset(partition, 0, sizeof *partition);
    p1 = entry;
    s = CT_SendReceiveFIB(ctx, subs[form], &p1, nullptr, nullptr, partition, sizes[form], partition, sizes[form], 0, 2,
                          nullptr);
    // An older reply fills only the front, so the rest is cleared: after the 196-byte form, from
    // byte 196 to the end.
    if (s == FSA_STS_SUCCESS && form > 0)
      std::memset(reinterpret_cast<uint8_t*>(partition) + sizes[form], 0, sizeof *partition - sizes[form]);
    if (s != FSA_STATUS(37)) break;
  }
  if (s != FSA_STS_SUCCESS) throw s;
  // The status word must be 68; any other value throws 39 even though the packet itself went
  // through.
  if (p1 != 68) FsaThrowStatus(39);
}

void CT_GetPartitionsInMemory(FSAAPI_CONTEXT* ctx, Partition* partitions, uint32_t count) {
  static const uint32_t subs[3] = {212, 198, 85};
  uint32_t status = 0;
  FSA_STATUS s = CtReadPartitions(ctx, subs, 0, partitions, count, &status);
  if (s != FSA_STS_SUCCESS) throw s;
  if (status != 202) FsaThrowStatus(39);
}

void CT_GetDiskPartitions(FSAAPI_CONTEXT* ctx, uint32_t slice, Partition* partitions, uint32_t count) {
  static const uint32_t subs[3] = {214, 200, 86};
  uint32_t status = 0;
  FSA_STATUS s;
  try {
    s = CtReadPartitions(ctx, subs, slice, partitions, count, &status);
  } catch (FSA_STATUS t) {
    // A lack of memory keeps its own status, while other thrown statuses are folded into the 39
    // below.
    if (t == kCtNoMemory) throw;
    s = t;
  }
  if (s != FSA_STS_SUCCESS || status != 204) FsaThrowStatus(39);
}

void CT_GetPCEsForPartitionsInMemory(FSAAPI_CONTEXT* ctx, CtElem* elements, uint32_t count) {
  CtCleared<Partition> parts = CtPartitionRoom(count);
  CT_GetPartitionsInMemory(ctx, parts.get(), count);
  CtElementsFrom(parts.get(), elements, count);
}

void CT_GetPCEsForDiskPartitions(FSAAPI_CONTEXT* ctx, uint32_t slice, CtElem* elements, uint32_t count) {
  CtCleared<Partition> parts = CtPartitionRoom(count);
  CT_GetDiskPartitions(ctx, slice, parts.get(), count);
  CtElementsFrom(parts.get(), elements, count);
}

// --- Container records ---------------------------------------------------------

int CT_GetContainer(FSAAPI_CONTEXT* ctx, uint32_t number, cttype* record, uint32_t* status) {
  uint32_t p1 = number;
  std::memset(record, 0, sizeof *record);
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 178, &p1, nullptr, nullptr, nullptr, 0, record, sizeof *record, 0, 2, nullptr);
  // The controller does not take subcommand 178, so the older subcommand 5 is tried and its record
  // is rearranged into the present layout.
  if (s == FSA_STATUS(37)) {
    cttype_old old;
    std::memset(&old, 0, sizeof old);
    p1 = number;
    s = CT_SendReceiveFIB(ctx, 5, &p1, nullptr, nullptr, nullptr, 0, &old, sizeof old, 0, 2, nullptr);
    // Neither form was taken. The record stays cleared and the caller's status is not written.
    if (s == FSA_STATUS(37)) return 0;
    if (s != FSA_STS_SUCCESS) throw s;
    uint8_t* r = reinterpret_cast<uint8_t*>(record);
    std::memset(r, 0, sizeof *record);
    CtSet32(r, 0, CtU32(old.bytes, 0));
    CtSet32(r, 4, CtU32(old.bytes, 4));
    CtSet32(r, 8, 0);
    CtSet32(r, 12, CtU32(old.bytes, 8));
    CtSet32(r, 16, CtU32(old.bytes, 140));
    // The old record has 32 member words and the new one has room for 128, from byte 20 to byte
    // 532. Members 32 to 127 stay zero, and the block behind the old members moves to byte 532.
    std::memcpy(r + 20, old.bytes + 12, 32 * 4);
    std::memcpy(r + 532, old.bytes + 144, 708 - 144);
  } else if (s != FSA_STS_SUCCESS) {
    throw s;
  }
  if (status) *status = p1;
  // A container exists when it has partitions, or when the status word is 5 or 6 even without any.
  return record->partitionCount != 0 || p1 == 5 || p1 == 6 ? 1 : 0;
}

unsigned long long CT_GetContainerSize(FSAAPI_CONTEXT* ctx, uint32_t number) {
  cttype record;
  uint32_t status = 0;
  if (!CT_GetContainer(ctx, number, &record, &status)) FsaThrowStatus(11);
  // Widened before the multiplication, so large sizes do not overflow: 2048 sectors give 1048576
  // bytes.
  return (unsigned long long)record.size * 512ull;
}

// Finds the first partition of a container. When that lies on another container and not on a disk,
// direct 0 follows it down one level; the inner call passes 1, so a deeper nesting ends with 107.
FSA_STATUS CT_GetPartitionForContainer(FSAAPI_CONTEXT* ctx, uint32_t number, int direct, Partition* partition,
                                       int throwMode) {
  cttype record;
  uint32_t status = 0;
  if (!CT_GetContainer(ctx, number, &record, &status)) return FSA_THROW(throwMode, FSA_STATUS(11));
  uint32_t entry = 0;
  // Stops at the first member that is not 0, as entry 0 stands for no partition. The count is held
  // to the 128 members the record has room for.
  for (uint32_t i = 0; i < std::min<uint32_t>(record.partitionCount, 128) && !entry; ++i) entry = record.members[i];
  if (!entry) return FSA_THROW(throwMode, FSA_STATUS(128));
  CT_GetPartitionInMemory(ctx, entry, partition);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(partition);
  if (CtU32(p, 24) != 0 || CtU32(p, 48) == 8) return FSA_STS_SUCCESS;
  // With no start sector and a type other than 8, word 40 is the number of the container
  // underneath, not a drive.
  if (direct == 0) return CT_GetPartitionForContainer(ctx, CtU32(p, 40), 1, partition, throwMode);
  return FSA_THROW(throwMode, FSA_STATUS(107));
}

void CT_GetPartsOfBrokenMirror(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t* first, uint32_t* second) {
  Partition part;
  CT_GetPartitionForContainer(ctx, number, 0, &part, 0);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&part);
  if (CtU32(p, 100) != 4) FsaThrowStatus(75);
  // The partition names two pairs, the halfwords at 52 and 104 and those at 72 and 108. If number
  // is in the first pair, that pair is the answer; otherwise the second is taken without a further
  // test.
  if (number == CtU16(p, 52) || number == CtU16(p, 104)) {
    *first = CtU16(p, 52);
    *second = CtU16(p, 104);
  } else {
    *first = CtU16(p, 72);
    *second = CtU16(p, 108);
  }
}

// --- The sorted list -------------------------------------------------------------

FSA_PARTITION_CACHE_ELEMENT* CT_GetSortedPartitionList(FSAAPI_CONTEXT* ctx, uint32_t* count, int retry) {
  *count = 0;
  const uint32_t age = CT_GetConfigAge(ctx);
  const uint32_t tableSize = CT_GetPartitionTableSize(ctx);
  if (tableSize > kCtMaxEntries) ThrowNoMemory();
  // The table is read as bare records and only owned ones become elements:
  // a controller may announce thousands of entries and fill a few.
  std::vector<CtElem> candidates, result;
  CtCleared<Partition> table = CtPartitionRoom(tableSize);
  CT_GetPartitionsInMemory(ctx, table.get(), tableSize);
  // Starts at 1, because entry 0 stands for no partition in the container records.
  for (uint32_t i = 1; i < tableSize; ++i) {
    if (Owner(table[i]) == 0) continue;
    CtElem e = CtElementOf(table[i]);
    // The index in the controller's table is kept in word 0 of the element.
    CtSet32(&e, 0, i);
    // An entry without a start sector cannot be placed on a slice, so it is set aside and added
    // after the slices are done.
    e.locationKind = Start(e) ? CT_PCE_MEMORY : CT_PCE_NO_SPACE;
    Grow(candidates, candidates.size() + 1);
    candidates.back() = e;
  }

  const uint32_t slices = CT_GetSliceCount(ctx);
  for (uint32_t j = 0; j < slices; ++j) {
    SliceMBR mbr;
    if (!CT_ReadMBR(ctx, j, &mbr) || mbr.signature != kCtMbrSignature) continue;
    uint32_t n = mbr.partitionCount;
    if (n > kCtMaxEntries) ThrowNoMemory();
    CtCleared<Partition> disk = CtPartitionRoom(n);
    CT_GetDiskPartitions(ctx, j, disk.get(), n);
    for (uint32_t k = 0; k < n; ++k) {
      if (Owner(disk[k]) == 0) continue;
      CtElem e = CtElementOf(disk[k]);
      // Drops disk entries whose word 20 is above the configuration age read at the start, and
      // those with a length of zero or one that is negative as a signed number.
      if (CtU32(&e, 20) > age || int32_t(Length(e)) <= 0) continue;
      // While candidates are being sorted, word 40 holds the slice index, which the placing loop
      // compares with. The place step replaces it by the drive number.
      CtSet32(&e, 40, j);
      CtSet32(&e, 44, j);
      e.locationKind = CT_PCE_DISK;
      Grow(candidates, candidates.size() + 1);
      candidates.back() = e;
    }
  }
  result.reserve(candidates.size() + 10);

  for (uint32_t j = 0; j < slices; ++j) {
    uint32_t usable = 0, drive = 0, type = 0;
    CT_GetSliceInfo(ctx, j, &usable, nullptr, nullptr, &drive, nullptr, &type);
    if (type != 6) continue;
    // Usable space starts at sector 128, so it ends at usable + 128. The sum is made in 64 bits so
    // that it cannot wrap.
    const uint64_t end = uint64_t(usable) + 128;
    FSA_DISK_SET_INFO info;
    CT_GetDriveDiskSetInfo(ctx, drive, &info);
    SliceMBR mbr;
    const bool bad = !CT_ReadMBR(ctx, j, &mbr) || mbr.signature != kCtMbrSignature;
    // Adds a copy to the result with the real drive number and the disk set of the slice. Kind 0
    // keeps the kind the element came with.
    auto place = [&](const CtElem& from, uint32_t kind) {
      Grow(result, result.size() + 1);
      CtElem& e = result.back();
      e = from;
      CtSet32(&e, 40, drive);
      e.diskSetInfo = info;
      CtSet32(&e, 576, 0xFFFFFFFF);
      if (kind) e.locationKind = kind;
    };
    // Builds an element with just a start and a length: from 128 to 1128 gives start 128 and
    // length 1000. The caller must make sure that to lies above from.
    auto freeSpace = [&](uint64_t from, uint64_t to) {
      CtElem e;
      std::memset(&e, 0, sizeof e);
      CtSet32(&e, 24, uint32_t(from));
      CtSet32(&e, 28, uint32_t(to - from));
      place(e, bad ? CT_PCE_BAD_MBR_FREE : CT_PCE_FREE);
    };
    uint64_t next = 128;
    // Each pass places or drops a candidate, or adds free space before one;
    // a pass that does neither would repeat for ever and ends the slice.
    for (;;) {
      bool found = false, matched = false, placed = false, progress = false;
      CtElem* least = nullptr;
      for (CtElem& c : candidates) {
        // Candidates of other slices, those already dealt with and those without a start sector
        // take no part in this pass.
        if (Drive(c) != j || Kind(c) == CT_PCE_USED || Kind(c) == CT_PCE_NO_SPACE) continue;
        found = true;
        if (Start(c) == next) {
          matched = true;
          progress = true;
          CtElem* last = result.empty() ? nullptr : &result.back();
          // The first candidate at this sector gets an entry. Later ones at the same sector are
          // merged into it, unless byte 90 is set or the lock bit is on in either of the two; then
          // they get entries of their own.
          if (!placed || CtU8(&c, 90) || Locked(c) || !last || Locked(*last) || CtU8(last, 90)) {
            place(c, bad ? uint32_t(CT_PCE_BAD_MBR) : 0u);
            placed = true;
          } else if (Length(c) == Length(*last)) {
            // The same range in the controller's table and on the disk is one partition known in
            // both places, so one entry is kept for it.
            if (Kind(*last) == CT_PCE_MEMORY && Kind(c) == CT_PCE_DISK) last->locationKind = CT_PCE_BOTH;
            if (Kind(*last) == CT_PCE_MEMORY && Kind(c) == CT_PCE_MEMORY) {
              // Two equal entries in the controller's table may be a passing state, so the whole
              // list is read again after 200 ms. Starting from retry 0 this happens at most five
              // times, about a second in all; after that the two are merged.
              if (retry < 5) {
                UtilPrintDebugFormatted(
                    "CT_GetSortedPartitionList: WARNING: Matching in-memory partitions, probably from mirror "
                    "create.\n");
                faos_Sleep(200);
                return CT_GetSortedPartitionList(ctx, count, retry + 1);
              }
              last->locationKind = CT_PCE_BOTH;
            }
          } else {
            UtilPrintDebugFormatted("CT_GetSortedPartitionList: Used overlap larger than space\n");
            UtilPrintDebugFormatted("CT_GetSortedPartitionList: StartingSector=%d, SectorCounts=%d and %d\n",
                                    int(Start(c)), int(Length(*last)), int(Length(c)));
            // When the lengths differ, the entry keeps the shorter one.
            CtSet32(last, 28, std::min(Length(c), Length(*last)));
          }
          // Marks the candidate as dealt with. The result holds its own copy, so the kind recorded
          // there is not affected.
          c.locationKind = CT_PCE_USED;
        } else if (!least || Start(c) < Start(*least)) {
          least = &c;
        }
      }
      if (!found) {
        // With no candidates left, the rest of the slice becomes free space. Nothing is added when
        // the slice is full, or when the MBR is bad and nothing was placed.
        if (!((next == 128 && bad) || next >= end)) freeSpace(next, end);
        break;
      }
      if (!matched && least) {
        // Fills the gap before the nearest candidate: with next at 128 and the candidate at 1128,
        // free space of 1000 sectors is added, next becomes 1128, and the following pass places
        // the candidate.
        if (next < end && next < Start(*least)) {
          freeSpace(next, Start(*least));
          progress = true;
        } else if (Start(*least) <= next) {
          UtilPrintDebugFormatted("CT_GetSortedPartitionList: leastStartingSector=%d, nextFreeSector=%d\n",
                                  int(Start(*least)), int(next));
          // The candidate starts at or before the sector reached, inside space already given out,
          // so it is dropped.
          least->locationKind = CT_PCE_USED;
          progress = true;
        }
      }
      if (!progress) break;
      if (!result.empty()) next += Length(result.back());
    }
  }

  for (CtElem& c : candidates) {
    if (Kind(c) != CT_PCE_NO_SPACE) continue;
    // For type 8, word 40 still holds a slice index and is turned into a drive number here. For
    // the other types it is left as it is.
    if (Type1(c) == 8) {
      uint32_t drive = 0;
      CT_GetSliceInfo(ctx, Drive(c), nullptr, nullptr, nullptr, &drive, nullptr, nullptr);
      CtSet32(&c, 40, drive);
    }
    std::memset(&c.diskSetInfo, 0, sizeof c.diskSetInfo);
    CtSet32(&c, 576, 0xFFFFFFFF);
    Grow(result, result.size() + 1);
    result.back() = c;
  }

  for (CtElem& f : result) {
    if (!IsFree(f)) continue;
    uint64_t overhang = 0;
    for (const CtElem& u : result) {
      // Looks at used entries on the same drive; the range test leans on the order of the kinds
      // from CT_PCE_MEMORY to CT_PCE_BOTH.
      if (Kind(u) < CT_PCE_MEMORY || Kind(u) > CT_PCE_BOTH || Drive(u) != Drive(f)) continue;
      uint64_t uEnd = uint64_t(Start(u)) + Length(u);
      // Measures how far used space reaches into the free range: a partition at 800 with length
      // 300 ends at 1100, so a free range at 1000 has an overhang of 100. With length 500 it is
      // then moved to 1100 and cut to 400.
      if (Start(u) <= Start(f) && uEnd > Start(f)) overhang = std::max(overhang, uEnd - Start(f));
    }
    if (overhang != 0 && overhang <= Length(f)) {
      CtSet32(&f, 24, Start(f) + uint32_t(overhang));
      CtSet32(&f, 28, Length(f) - uint32_t(overhang));
    }
  }
  // A free range that was covered to its end now has length 0 and is removed.
  result.erase(std::remove_if(result.begin(), result.end(), [](const CtElem& e) { return IsFree(e) && !Length(e); }),
               result.end());
  // A last pass for pairs the placing loop did not merge: a table entry and a disk entry with the
  // same drive, start, length and first container number become one entry of kind CT_PCE_BOTH.
  for (size_t i = 0; i < result.size(); ++i) {
    if (Kind(result[i]) != CT_PCE_MEMORY) continue;
    for (size_t k = 0; k < result.size(); ++k) {
      const CtElem& t = result[k];
      if (k == i || Kind(t) != CT_PCE_DISK || Drive(t) != Drive(result[i]) || Start(t) != Start(result[i]) ||
          First(t) != First(result[i]) || Length(t) != Length(result[i]))
        continue;
      result[i].locationKind = CT_PCE_BOTH;
      result.erase(result.begin() + long(k));
      // Erasing an element before i moves the rest down by one, so i steps back too; otherwise the
      // loop would skip the next element.
      if (k < i) --i;
      break;
    }
  }

  // An empty list is null with a count of 0 and is not an error.
  if (result.empty()) return nullptr;
  // Taken from malloc because the receivers give the list back with free. The caller owns it.
  auto* out = static_cast<CtElem*>(std::malloc(result.size() * sizeof(CtElem)));
  if (!out) ThrowNoMemory();
  std::memcpy(out, result.data(), result.size() * sizeof(CtElem));
  *count = uint32_t(result.size());
  return out;
}

extern "C" FSA_STATUS FsaGetSortedPartitionList(void* handle, uint32_t* count, CtElem** list) {
  try {
    FsaApiEntryExit log("FsaGetSortedPartitionList");
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
    if (!ctx) return FSA_STS_INVALID_HANDLE;
    if (ctx->accessMode == FSA_ACC_UNKNOWN || ctx->accessMode > FSA_AAC_LL_CLUSTER_MANAGER)
      return FSA_STS_NEED_READ_ONLY;
    // A remote context is answered before the local guards, so the finish object and the adapter
    // mutex are not used for it here.
    if (ctx->connectionKind == 1) return NetworkGetSortedPartitionList(ctx, count, list);
    FINISH_OPEN finish(ctx);
    CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
    uint32_t n = 0;
    CtElem* got = CT_GetSortedPartitionList(ctx, &n, 0);
    // Both outputs may be null. When list is null the elements have no receiver and are freed
    // here.
    if (count) *count = n;
    if (list)
      *list = got;
    else
      std::free(got);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS s) {
    return s;
  }
}

// --- The partition cache -------------------------------------------------------

namespace {
// The event thread reaches a context's cache pointer while a caller's thread
// may be creating or freeing it.
std::mutex& CtPublishMutex() {
  // Made on first use, and the language guards that moment against two threads at once.
  static std::mutex m;
  return m;
}
}  // namespace

void CT_PublishCache(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE* cache) {
  std::lock_guard<std::mutex> lock(CtPublishMutex());
  ctx->partitionCache = cache;
}

// Clears the valid mark alone and leaves the elements in place, so it need not wait for a walk
// that holds the cache mutex. The next CT_UpdateCache reads the list again.
void CT_MarkCacheStale(FSAAPI_CONTEXT* ctx) {
  std::lock_guard<std::mutex> lock(CtPublishMutex());
  if (FSA_PARTITION_CACHE* c = CtCache(ctx)) c->valid = 0;
}

void CT_InvalidateCache(FSAAPI_CONTEXT* ctx) {
  CT_MarkCacheStale(ctx);
  if (ctx->connectionKind == 1) NetworkInvalidateCache(ctx);
  // A service context holds only its service's callback word, no function
  // this process could call: the service learns of the change from the
  // configuration age it reads, as every other client does.
}

namespace {

// Fills the context's container cache with one {number, uid, owner} entry for each container the
// list names. It runs on each CT_UpdateCache, also when the list itself was still valid.
void CtRebuildUidCache(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE* cache) {
  FSA_CONTAINER_CACHE& ids = ctx->containerCache;
  FAUX_AUTORELEASE_MUTEX hold(ids.mutex);
  ids.count = 0;
  // Room for every id the list can name, kept from one update to the next:
  // growing by one entry per id copied the whole list again for each.
  const size_t most = size_t(cache->count) * 2;
  if (most > ids.capacity) {
    // The old block stays attached until realloc has succeeded, so a failure loses nothing.
    auto* room = static_cast<tag_FSA_CONTAINER*>(std::realloc(ids.items, most * sizeof(tag_FSA_CONTAINER)));
    if (!room) ThrowNoMemory();
    ids.items = room;
    ids.capacity = most;
  }
  // The {number, serial} pairs already listed, found by hash: a scan of the
  // list for each number grew with the square of the partitions, on every
  // update. The table grows with the pairs, not with the list: most list
  // entries name no container.
  const uint64_t kFree = ~uint64_t(0);  // numbers are 16 bits: no key is all ones
  std::vector<uint64_t> listed;  // as many pairs as ids.count
  auto makeRoom = [&](size_t slots) {
    try {
      listed.assign(slots, kFree);
    } catch (const std::bad_alloc&) {
      ThrowNoMemory();
    }
  };
  auto slotOf = [&](uint64_t key) {
    // Works as a mask because the table starts at 16 slots and only doubles, so its size is a
    // power of two.
    const size_t mask = listed.size() - 1;
    size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (listed[i] != kFree && listed[i] != key) i = (i + 1) & mask;
    return i;
  };
  auto firstTime = [&](uint64_t key) {
    size_t i = slotOf(key);
    if (listed[i] == key) return false;
    // Keeps the table at most half full, so the probe in slotOf meets a free slot and ends. With
    // 16 slots the ninth pair gives 2 * 9 = 18 and the table grows to 32.
    if (2 * (size_t(ids.count) + 1) > listed.size()) {
      std::vector<uint64_t> old;
      old.swap(listed);
      makeRoom(old.size() * 2);
      for (uint64_t k : old)
        if (k != kFree) listed[slotOf(k)] = k;
      // The mask has changed with the size, so the slot found before no longer applies.
      i = slotOf(key);
    }
    listed[i] = key;
    return true;
  };
  makeRoom(16);
  for (uint32_t i = 0; i < cache->count; ++i) {
    const CtElem& e = cache->elements[i];
    // Elements that name no container type, or whose flag bit 0 is off, add no ids.
    if ((!Type1(e) && !Type2(e)) || !(Flags(e) & 1)) continue;
    for (uint32_t kind = 0; kind < 2; ++kind) {
      if (kind == 1 && !Type2(e)) continue;
      uint32_t number = kind ? Second(e) : First(e);
      // Owner and number form one key: owner 2 with number 5 gives 0x20005. The same number under
      // two owners is therefore listed twice.
      if (!firstTime(uint64_t(Owner(e)) << 16 | number)) continue;
      uint32_t uid = 0;
      // A container whose uid cannot be read is still listed, with uid 0.
      if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, kind) != FSA_STS_SUCCESS) uid = 0;
      ids.items[ids.count++] = tag_FSA_CONTAINER{number, uid, Owner(e)};
    }
  }
}

}  // namespace

// Brings the context's partition list up to date and rebuilds the container cache from it. Locks
// are taken in the order adapter, cache, container cache. Some failures are returned and others
// thrown, so callers must be ready for both.
FSA_STATUS CT_UpdateCache(FSAAPI_CONTEXT* ctx) {
  if (CtPartnerCondition(ctx)) return FSA_STS_PARTNER_ONLINE;
  FINISH_OPEN finish(ctx);
  CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
  FSA_PARTITION_CACHE* cache = CtMakeCache(ctx);
  CtCacheHold cacheHold(cache);
  if (!cache->valid) {
    // Element pointers handed out by earlier lookups end here, so a caller must not keep one
    // across a later update.
    std::free(cache->elements);
    cache->elements = nullptr;
    cache->count = 0;
    cache->serial = 0xFFFFFFFF;
    if (ctx->connectionKind == 1) {
      FSA_STATUS s = NetworkGetSortedPartitionList(ctx, &cache->count, &cache->elements);
      if (s != FSA_STS_SUCCESS) throw s;
    } else {
      uint32_t n = 0;
      cache->elements = CT_GetSortedPartitionList(ctx, &n, 0);
      cache->count = n;
    }
    // Set after the read has succeeded. If the read throws, the cache stays stale and the next
    // call tries again.
    cache->valid = 1;
  }
  CtRebuildUidCache(ctx, cache);
  return FSA_STS_SUCCESS;
}

// Hands out the cache's own array: the caller must not free it, and it lasts until the next reload
// or CT_FreeEngineState. On failure count and list are not written.
FSA_STATUS CT_SrvUpdatePartitionList(void* handle, uint32_t* count, CtElem** list) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  FSA_STATUS s;
  try {
    s = CT_UpdateCache(ctx);
  } catch (FSA_STATUS t) {
    return t;
  }
  if (s == FSA_STS_SUCCESS) {
    FSA_PARTITION_CACHE* cache = CtCache(ctx);
    CtCacheHold hold(cache);
    *count = cache->count;
    *list = cache->elements;
  }
  return s;
}

// --- Lookups -------------------------------------------------------------------

namespace {

// Runs fn over the cache's elements under its mutex after bringing it up to
// date; fn returns true to stop.
template <typename Fn>
void CtWalk(FSAAPI_CONTEXT* ctx, Fn&& fn) {
  // The returned status is not looked at, so with the partner online the walk uses the list as it
  // stands. A thrown status goes through to the caller.
  CT_UpdateCache(ctx);
  FSA_PARTITION_CACHE* cache = CtCache(ctx);
  if (!cache) return;
  // Held for the whole walk, so fn sees one steady list. fn may change nothing that moves the
  // elements.
  CtCacheHold hold(cache);
  for (uint32_t i = 0; i < cache->count; ++i)
    if (fn(cache->elements[i])) return;
}

bool CtNamesPair(const CtElem& e, uint32_t number) {
  uint8_t a = CtU8(&e, 54), b = CtU8(&e, 55);
  // A pair of two zeros means there is none, so number 0 does not match it; with 0 and 3, both 0
  // and 3 match.
  return (a || b) && (number == a || number == b);
}

}  // namespace

// Finds the first element of a drive that LOCAL_ATTACHED accepts, or null. The pointer leads into
// the cache and is good until the list is next reloaded.
FSA_PARTITION_CACHE_ELEMENT* CT_GetScsiPCE(FSAAPI_CONTEXT* ctx, uint32_t handle) {
  CtElem* found = nullptr;
  CtWalk(ctx, [&](CtElem& e) {
    if (LOCAL_ATTACHED(&e) && Drive(e) == handle) found = &e;
    return found != nullptr;
  });
  return found;
}

// A container number counts only when its type lies in 1 to 19. The result is 1 as soon as one
// number of a equals one of b, in either position.
int DoPartitionContainerNumbersMatch(const CtElem* a, const CtElem* b) {
  auto numbers = [](const CtElem& e, uint32_t out[2]) {
    int n = 0;
    if (Type1(e) >= 1 && Type1(e) <= 19) out[n++] = First(e);
    if (Type2(e) >= 1 && Type2(e) <= 19) out[n++] = Second(e);
    return n;
  };
  uint32_t x[2], y[2];
  int nx = numbers(*a, x), ny = numbers(*b, y);
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < ny; ++k)
      if (x[i] == y[k]) return 1;
  return 0;
}

// An element conflicts when its own flag bit 0 is off and another element has the bit on, the same
// first number and a matching container number. Free and bad-MBR elements do not take part.
int CT_IsConflictingPartition(FSAAPI_CONTEXT* ctx, const CtElem* element) {
  uint32_t kind = Kind(*element);
  if (kind == CT_PCE_FREE || kind == CT_PCE_BAD_MBR || kind == CT_PCE_BAD_MBR_FREE || (Flags(*element) & 1)) return 0;
  // Reads the cache without bringing it up to date or locking it, because CT_GetCtrPCE calls this
  // from inside a walk that has done both.
  FSA_PARTITION_CACHE* cache = CtCache(ctx);
  if (!cache) return 0;
  for (uint32_t i = 0; i < cache->count; ++i) {
    const CtElem& e = cache->elements[i];
    uint32_t k = Kind(e);
    if (k == CT_PCE_FREE || k == CT_PCE_BAD_MBR || k == CT_PCE_BAD_MBR_FREE) continue;
    if (DoPartitionContainerNumbersMatch(&e, element) && First(e) == First(*element) && (Flags(e) & 1)) return 1;
  }
  return 0;
}

// Finds the element that stands for a container on this adapter, or null. The other container
// lookups here are built on it. The pointer leads into the cache and shares its lifetime.
void CT_GetCtrPCE(FSAAPI_CONTEXT* ctx, uint32_t number, CtElem** element) {
  CtElem* found = nullptr;
  const uint32_t hidden = ctx->generalInfo.maxAccessibleContainers;
  CtWalk(ctx, [&](CtElem& e) {
    uint64_t owner = e.diskSetInfo.ownerId;
    // Without a partner every element passes. With one, the disk set must have no owner or one
    // whose low 32 bits equal this adapter's serial number.
    bool mine = !ctx->partnerHandle || owner == 0 || uint32_t(owner) == ctx->generalInfo.serialNumber;
    if (!mine || !DiskSetId(e) || !LOCAL_ATTACHED(&e) || IsFree(e) || CT_IsConflictingPartition(ctx, &e) ||
        e.diskSetInfo.kind != 1)
      return false;
    // A container may be named as the first or second number, through the byte pair, or by byte
    // 79. The last counts only when the bytes at 90, 91 and 106 are all at or above the accessible
    // container limit.
    bool names =
        First(e) == number || (Second(e) == number && CtU16(&e, 76) != 0) || CtNamesPair(e, number) ||
        (CtU8(&e, 79) == number && CtU8(&e, 90) >= hidden && CtU8(&e, 91) >= hidden && CtU8(&e, 106) >= hidden);
    if (names) found = &e;
    return names;
  });
  if (element) *element = found;
}

// A yes or no question: a status thrown on the way counts as no.
int CT_DoesCtrExistLocally(FSAAPI_CONTEXT* ctx, uint32_t number) {
  try {
    CtElem* e = nullptr;
    CT_GetCtrPCE(ctx, number, &e);
    return e ? 1 : 0;
  } catch (FSA_STATUS) {
    return 0;
  }
}

void CT_GetCtrDiskSetInfo(FSAAPI_CONTEXT* ctx, uint32_t number, FSA_DISK_SET_INFO* info) {
  CtElem* e = nullptr;
  CT_GetCtrPCE(ctx, number, &e);
  if (e)
    *info = e->diskSetInfo;
  else
    std::memset(info, 0, sizeof *info);
}

uint32_t CT_GetCtrSerialNumber(FSAAPI_CONTEXT* ctx, uint32_t number) {
  CtElem* e = nullptr;
  CT_GetCtrPCE(ctx, number, &e);
  // No element gives 0, so callers cannot tell a container that was not found from one whose owner
  // word is 0.
  return e ? Owner(*e) : 0;
}

uint32_t CT_GetCtrUid(FSAAPI_CONTEXT* ctx, uint32_t number) {
  CtElem* e = nullptr;
  CT_GetCtrPCE(ctx, number, &e);
  if (!e) return 0;
  uint32_t uid = 0;
  if (CT_GetContainerUIDFromPartition(ctx, &e->partition, &uid, 1) != FSA_STS_SUCCESS) return 0;
  return uid;
}

// Asks for the serial number directly first and walks the partition list only when that fails.
// Returns 1 when uid was obtained.
int CTGetUid(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t* uid) {
  *uid = 0;
  if (CT_GetContainerSerialNumber(ctx->handle, number, uid) == FSA_STS_SUCCESS) return 1;
  *uid = 0;
  const uint32_t serial = ctx->generalInfo.serialNumber;
  int result = 0;
  CtWalk(ctx, [&](CtElem& e) {
    if (Owner(e) != serial) return false;
    uint32_t kind;
    if (First(e) == number) {
      kind = 0;
    } else if ((CtU8(&e, 91) != CtU8(&e, 79) && number == CtU8(&e, 79)) ||
               (CtU8(&e, 59) != CtU8(&e, 58) && ((number == CtU8(&e, 55) && CtU8(&e, 59) == First(e)) ||
                                                 (number == CtU8(&e, 54) && CtU8(&e, 58) == First(e))))) {
      // Kind 2 is for a number that is not the first one but turns up in byte 79, 54 or 55,
      // provided the bytes beside it show that it differs from the inner container.
      kind = 2;
    } else {
      return false;
    }
    result = CT_GetContainerUIDFromPartition(ctx, &e.partition, uid, kind) == FSA_STS_SUCCESS ? 1 : 0;
    // The first match ends the walk even when its uid could not be read; result then stays 0.
    return true;
  });
  return result;
}

// Tells whether a number is in use, by a conflict or by an element. The first and second numbers
// count only when the halfword at 56 or 76 is set, and elements without a start sector are passed
// over unless they are of type 8.
int CT_PhantomOrRealExists(FSAAPI_CONTEXT* ctx, uint32_t number, int localOnly) {
  if (CT_CheckConflicts(ctx, number)) return 1;
  bool exists = false;
  CtWalk(ctx, [&](CtElem& e) {
    if (IsFree(e) || (Start(e) == 0 && Type1(e) != 8)) return false;
    if (localOnly && !LOCAL_ATTACHED(&e)) return false;
    exists = (First(e) == number && CtU16(&e, 56)) || (Second(e) == number && CtU16(&e, 76)) || CtNamesPair(e, number);
    return exists;
  });
  return exists ? 1 : 0;
}

uint32_t CT_GetNextFreeContainer(FSAAPI_CONTEXT* ctx, int fromTop, int localOnly) {
  const uint32_t highest = ctx->generalInfo.maxContainerNum;
  // The counter has 64 bits, so the loop ends even when highest is the largest 32-bit value. With
  // highest 63 the numbers tried are 0 to 63, or 63 down to 0 from the top. Each number costs a
  // walk of the list.
  for (uint64_t i = 0; i <= highest; ++i) {
    uint32_t n = fromTop ? uint32_t(highest - i) : uint32_t(i);
    if (!CT_PhantomOrRealExists(ctx, n, localOnly)) return n;  // the host takes every number
  }
  // Reached when each number up to the highest is taken; the throw stands in for a return value.
  FsaThrowStatus(17);
}

uint32_t CT_GetNumberOfPartitionsAlreadyOnDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  if (!device) return 0;
  const uint32_t drive = uint32_t(FsaApiGetDevtFromBLT(ctx, device->scsi.bus, device->scsi.target, device->scsi.lun));
  const uint32_t serial = ctx->generalInfo.serialNumber;
  uint32_t n = 0, upper = 0;
  CtWalk(ctx, [&](CtElem& e) {
    if (Owner(e) == serial && Drive(e) == drive && (Start(e) != 0 || Type1(e) == 8) && !IsFree(e)) {
      ++n;
      if (CtU8(&e, 106)) ++upper;
    }
    return false;
  });
  // The partitions with byte 106 set count as one together: of 5 partitions with 3 such, the
  // answer is 5 - 3 + 1 = 3.
  return upper ? n - upper + 1 : n;
}

uint32_t CT_CheckMaxNumberOfPartitions(FSAAPI_CONTEXT* ctx, uint32_t n) {
  uint32_t w12 = 0, limit = 0;
  CT_GetContainerCount(ctx, &w12, &limit);
  const uint32_t serial = ctx->generalInfo.serialNumber;
  uint64_t used = 0;
  CtWalk(ctx, [&](CtElem& e) {
    // Counts this adapter's own elements and also the free ones, whoever owns the drive.
    if (Owner(e) == serial || Kind(e) == CT_PCE_FREE) ++used;
    return false;
  });
  // Added in 64 bits, so a large n cannot wrap below the limit. With 60 in use, 5 more and a limit
  // of 64, the sum of 65 throws 528; 4 more pass and 64 is returned.
  if (uint64_t(n) + used > limit) FsaThrowStatus(528);
  return uint32_t(n + used);
}

// The same bit 0 of the flags that CtRebuildUidCache asks for before it lists a container; the
// result is 0 or 1.
uint32_t CTConfigedIn(FSAAPI_CONTEXT*, const Partition* partition) { return CtU32(partition, 112) & 1; }
