// Container cache parameters: the global read and write cache sizes, the
// per-container settings, the statistics with the write-cache state, and
// releasing, flushing and finding orphaned cache buffers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fsa/aif.h"
#include "fsa/channel.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_engine.h"
#include "fsa/settings.h"

namespace {

// The settings bytes of a member partition.
const size_t kCkReadByte = 120, kCkWriteByte = 121;
// The statistics record is a head of 80 bytes followed by one 92-byte entry for each container
// slot, so slot n starts at 80 + n * 92; slot 2 is at byte 264.
const size_t kCkEntry = 92, kCkHead = 80;

// The NVRAM service's record: word 1 the battery state.
static_assert(sizeof(FSA_NVRAM_INFO) == 20, "FSA_NVRAM_INFO");
// Callers pass a plain 20-byte array and read it by word offset; the size assertion above is what
// makes the cast fit.
FSA_STATUS CkServiceNvram(void* handle, uint32_t what, void* record20) {
  return FsaNvram(handle, what, static_cast<FSA_NVRAM_INFO*>(record20));
}

// The container-slot count of the statistics record.
uint32_t CkSlots(const FSAAPI_CONTEXT* ctx) { return ctx->generalInfo.maxContainerNum; }

// Fetches the statistics into a zeroed buffer, so words the service leaves alone read as 0. It has
// no status result: a failed allocation or query leaves by a thrown status, and callers need no
// check.
std::vector<uint8_t> CkGlobalStats(FSAAPI_CONTEXT* ctx, uint32_t flags, size_t bytes) {
  std::vector<uint8_t> stats;
  try {
    stats.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  }
  FSA_STATUS s = CT_GetGlobalCacheStats(ctx, flags, uint32_t(bytes), stats.data());
  if (s != FSA_STS_SUCCESS) throw s;
  return stats;
}

// Takes a word index, not a byte offset: word 3 is read at byte 12.
uint32_t CkWord(const std::vector<uint8_t>& stats, uint32_t word) { return CtU32(stats.data(), 4 * word); }

// Finds one member partition that stands for the container and reads the two settings bytes from
// it. Both results are cleared first, so each early success return reports 0 for read and write.
FSA_STATUS CkGetParams(FSAAPI_CONTEXT* ctx, uint32_t n, tag_FSA_CONTAINER_PARAMS* params, int depth) {
  params->read = params->write = 0;
  cttype rec;
  uint32_t type = 0;
  if (!CT_GetContainer(ctx, n, &rec, &type)) {
    // With no container record the number may still belong to a phantom container. That counts as
    // success with both settings 0; otherwise the answer is status 11.
    std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[4088]());
    if (!info) return FSA_STS_OUT_OF_MEMORY;
    return CT_GetPhantomContainer(ctx, n, info.get(), 4088) == 1 ? FSA_STS_SUCCESS : FSA_STATUS(11);
  }
  // Marks that no member was found, which ends in success with zero settings and not in an error.
  uint32_t member = 0xFFFFFFFF;
  auto firstOf = [&](uint32_t container) {
    cttype other;
    uint32_t t = 0;
    if (CT_GetContainer(ctx, container, &other, &t) && other.partitionCount) member = other.members[0];
  };
  // These types use their own first member. Types 5 and 6 borrow the first member of related
  // container 0 or 1, one step only, while type 7 follows related[1] by recursion until another
  // type is reached.
  if ((type >= 1 && type <= 4) || type == 15 || type == 17 || type == 18) {
    if (rec.partitionCount) member = rec.members[0];
  } else if (type == 5) {
    firstOf(rec.related[0]);
  } else if (type == 6) {
    firstOf(rec.related[1]);
  } else if (type == 7) {
    // Nested backing containers end here.
    if (depth > 8) return FSA_STS_SUCCESS;
    return CkGetParams(ctx, rec.related[1], params, depth + 1);
  }
  if (member == 0xFFFFFFFF) return FSA_STS_SUCCESS;
  Partition p;
  std::memset(&p, 0, sizeof p);
  CT_GetPartitionInMemory(ctx, member, &p);
  params->read = CtU8(&p, kCkReadByte);
  params->write = CtU8(&p, kCkWriteByte);
  return FSA_STS_SUCCESS;
}

// The write-cache state of a container slot (flags: its word 5).
uint32_t CkWriteCacheState(FSAAPI_CONTEXT* ctx, void* handle, uint32_t number, uint32_t flags) {
  // The order matters: without option bit 0x4, or for a disk set of kind 1, the answer is fixed
  // and the battery is never queried, so a failing NVRAM read can't throw in those cases.
  if (!(ctx->generalInfo.supportedOptions & 0x4)) return 11;
  FSA_DISK_SET_INFO set;
  std::memset(&set, 0, sizeof set);
  CT_GetCtrDiskSetInfo(ctx, number, &set);
  if (set.kind == 1) return 7;
  uint8_t battery[20] = {};
  FSA_STATUS s = CkServiceNvram(handle, 0, battery);
  if (s != FSA_STS_SUCCESS) throw s;
  const uint32_t b = CtU32(battery, 4);
  // Flag bit 1 selects the first group of answers whatever the battery state; bit 0 does so only
  // while the state is 3. With state 1, flags 2 gives 3 but flags 1 gives 9; with state 3, flags 1
  // gives 1.
  if ((flags & 2) || ((flags & 1) && b == 3)) {
    switch (b) {
      case 3: return 1;
      case 1: return 3;
      case 2: return 2;
      case 0: return 4;
      default: return 5;
    }
  }
  switch (b) {
    case 1: return 9;
    case 0: return 10;
    case 2: return 8;
    default: return 6;
  }
}

}  // namespace

extern "C" {

FSA_STATUS FsaContainerSetGlobalCacheParams(void* handle, const FSA_GLOBAL_CACHE_PARAMS* params) {
  return FsaGuarded("FsaContainerSetGlobalCacheParams", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!params) return FSA_STS_BAD_PARAMETER;
    // The size is the 80-byte head plus two entries more than the slot count, since 264 = 80 + 2 *
    // 92. For 64 slots that is 6152 bytes.
    const std::vector<uint8_t> stats = CkGlobalStats(ctx, 0, size_t(CkSlots(ctx)) * kCkEntry + 264);
    const uint32_t read = params->words[1], write = params->words[2];
    // Read must lie between statistics words 3 and 1, write between words 4 and 6, ends included.
    // Each bound has its own status, and nothing is sent to the adapter until all four hold.
    if (read < CkWord(stats, 3)) return FSA_STATUS(340);
    if (read > CkWord(stats, 1)) return FSA_STATUS(332);
    if (write < CkWord(stats, 4)) return FSA_STATUS(341);
    if (write > CkWord(stats, 6)) return FSA_STATUS(333);
    FSA_STATUS s = CT_CacheSize(ctx, read, write);
    if (s != FSA_STS_SUCCESS) throw s;
    // Clients are told only after the new sizes were accepted; the event carries zeroed details.
    FSA_EVENT_DETAILS details;
    std::memset(&details, 0, sizeof details);
    AIF_SendEventToAllClients(ctx, FSA_EM_GLOBAL_CACHE_CHANGE, &details);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaContainerGetGlobalCacheParams(void* handle, FSA_GLOBAL_CACHE_PARAMS* params) {
  return FsaGuarded("FsaContainerGetGlobalCacheParams", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!params) return FSA_STS_BAD_PARAMETER;
    const std::vector<uint8_t> stats = CkGlobalStats(ctx, 0, size_t(CkSlots(ctx)) * kCkEntry + 264);
    // Output word i comes from statistics word words[i]. Words 1 and 2 are the read and write
    // sizes in the places the setter takes them from, and words 3 to 6 are the limits it checks:
    // highest read, highest write, lowest read, lowest write.
    const uint32_t words[7] = {19, 5, 8, 1, 6, 3, 4};
    for (int i = 0; i < 7; ++i) params->words[i] = CkWord(stats, words[i]);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaContainerSetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                      const tag_FSA_CONTAINER_PARAMS* params) {
  return FsaGuarded("FsaContainerSetCacheParams", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container || !params) return FSA_STS_BAD_PARAMETER;
    // A container that belongs to a partner handle is handled by running the whole call again
    // there, so the checks below use the partner's context and not this one.
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaContainerSetCacheParams(partner, container, params);
    if (!(CtU32(&ctx->generalInfo, 848) & 0x40000)) return FSA_STS_NOT_SUPPORTED;
    const uint32_t n = CT_GetInternalID(container);
    if (!CT_CheckConflicts(ctx, n)) return FSA_STATUS(11);
    if (n >= ctx->generalInfo.maxAccessibleContainers) return FSA_STATUS(401);
    std::vector<uint8_t> info(4108);
    FSA_STATUS s = CT_GetContainerInfoOf(ctx, n, info.data(), uint32_t(info.size()));
    if (s != FSA_STS_SUCCESS) throw s;
    // A nonzero word at byte 52 refuses the change with 42, the status the container checks give
    // for CTR_IS_LOCKED.
    if (CtU32(info.data(), 52)) return FSA_STATUS(42);
    uint8_t command[28] = {};
    CtSet32(command, 0, n);
    // A read setting without bit 0, or a write setting without bit 0 or 1, is sent as 0. So 2 is
    // dropped as a read setting but kept as a write setting. The command words after these three
    // stay 0.
    CtSet32(command, 4, (params->read & 1) ? params->read : 0);
    CtSet32(command, 8, (params->write & 3) ? params->write : 0);
    s = CT_UpdateCacheParms(ctx, n, command);
    if (s != FSA_STS_SUCCESS) throw s;
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaContainerGetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                      tag_FSA_CONTAINER_PARAMS* params) {
  return FsaGuarded("FsaContainerGetCacheParams", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container || !params) return FSA_STS_BAD_PARAMETER;
    // A network connection is answered first, so no partner lookup is made for it.
    if (ctx->connectionKind == 1) return NetworkContainerGetCacheParams(ctx, container, params);
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaContainerGetCacheParams(partner, container, params);
    return CkGetParams(ctx, CT_GetInternalID(container), params, 0);
  });
}

FSA_STATUS FsaGetContainerCacheStats(void* handle, const tag_FSA_CONTAINER* container, int flags, uint32_t* bytes,
                                     void* buffer) {
  return FsaGuarded("FsaGetContainerCacheStats", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!bytes) return FSA_STS_BAD_PARAMETER;
    if (container)
      if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
        return FsaGetContainerCacheStats(partner, container, flags, bytes, buffer);
    uint8_t battery[20] = {};
    FSA_STATUS s = CkServiceNvram(handle, 0, battery);
    if (s != FSA_STS_SUCCESS) throw s;
    const uint32_t slots = CkSlots(ctx);
    std::vector<uint8_t> stats;
    try {
      stats.assign(size_t(slots + 1) * kCkEntry + 172, 0);
    } catch (const std::bad_alloc&) {
      return FSA_STS_OUT_OF_MEMORY;
    }
    // The status is kept and returned only at the end. After a failed query the output is still
    // filled in, from a buffer that began as zeros.
    const FSA_STATUS result = CT_GetGlobalCacheStats(ctx, uint32_t(flags), uint32_t(stats.size()), stats.data());
    // The caller's size must be saved before *bytes is overwritten with the size needed. The need
    // is reported in two stages: a room of 0 gives 76, and with a container a room of 76 then
    // gives 168. A null buffer gets no further than 76.
    const uint32_t room = *bytes;
    uint32_t needed = 76;
    *bytes = needed;
    if (room < needed || !buffer) return FSA_STS_BUFFER_TOO_SMALL;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, 76);
    // Output word i takes statistics word head[i], so output word 1 holds statistics word 6. Word
    // 18, at byte 72, is the number of entries that follow and stays 0 until an entry has been
    // written.
    const uint32_t head[18] = {1, 6, 2, 7, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (int i = 0; i < 18; ++i) CtSet32(out, 4 * i, CkWord(stats, head[i]));
    if (container) {
      const uint32_t n = CT_GetInternalID(container);
      needed += uint32_t(kCkEntry);
      *bytes = needed;
      // Leaving here, the 76-byte head is already valid and its entry count is still 0.
      if (room < needed) return FSA_STS_BUFFER_TOO_SMALL;
      // Slots past the record's count are not read.
      const size_t at = kCkHead + size_t(n) * kCkEntry;
      uint8_t* e = out + 76;
      std::memset(e, 0, kCkEntry);
      CtSet32(e, 0, n);
      if (n <= slots && at + kCkEntry <= stats.size()) {
        const uint8_t* slot = stats.data() + at;
        // Slot words 2 to 20 each move up by one place in the entry, because entry word 0 holds
        // the container number. Entry words 1 and 2 stay 0, and the last word, at byte 88, is the
        // computed write-cache state.
        CtSet32(e, 12, CtU32(slot, 8));
        CtSet32(e, 16, CtU32(slot, 12));
        for (int w = 4; w <= 20; ++w) CtSet32(e, 4 * (w + 1), CtU32(slot, 4 * w));
        CtSet32(e, 88, CkWriteCacheState(ctx, handle, n, CtU32(slot, 20)));
      }
      CtSet32(out, 72, 1);
    }
    return result;
  });
}

FSA_STATUS FsaReleaseContainerCache(void* handle, const tag_FSA_CONTAINER* container, int* released) {
  return FsaGuarded("FsaReleaseContainerCache", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaReleaseContainerCache(partner, container, released);
    uint32_t count = 0;
    FSA_STATUS s = CT_CacheToss(ctx, CT_GetInternalID(container), &count);
    // The count is handed back even when the status is a failure; a caller that doesn't want it
    // passes null.
    if (released) *released = int(count);
    return s;
  });
}

FSA_STATUS FsaFlushContainerCache(void* handle, const tag_FSA_CONTAINER* container) {
  return FsaGuarded("FsaFlushContainerCache", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) return FsaFlushContainerCache(partner, container);
    return CT_FlushCache(ctx, CT_GetInternalID(container));
  });
}

int FsaAreThereOphanRawBuffers(void* handle, int release) {
  // The yes or no travels as an FSA_STATUS because the guard returns one, and is cast back to int
  // here.
  return int(FsaGuarded("FsaAreThereOphanRawBuffers", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    const uint32_t slots = CkSlots(ctx);
    const std::vector<uint8_t> stats = CkGlobalStats(ctx, 0, size_t(slots) * kCkEntry + 264);
    bool orphaned = false;
    for (uint32_t n = 0; n < slots; ++n) {
      const size_t at = kCkHead + size_t(n) * kCkEntry;
      // Slots whose word 2 is 0 are skipped. Of the others, a slot counts as orphaned when
      // CT_CheckConflicts answers 0 for its number.
      if (at + kCkEntry > stats.size() || CtU32(stats.data(), at + 8) == 0) continue;
      if (CT_CheckConflicts(ctx, n)) continue;
      orphaned = true;
      // The release status is ignored, so one failure doesn't stop the scan. The result reports
      // what the statistics showed at the start, and stays 1 even if every orphan was released.
      if (release) {
        tag_FSA_CONTAINER id;
        CT_GetStandardID(ctx, &id, n);
        (void)FsaReleaseContainerCache(handle, &id, nullptr);
      }
    }
    return FSA_STATUS(orphaned ? 1 : 0);
  }));
}

}  // extern "C"
