// Container queries beside the operations: usage and member partition
// size, unconfigured snapshot buffers, containers lost with disks,
// partition counts per disk, the disks' soft-error reporting and the commit
// of the drive configuration.
#include <algorithm>
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_queries.h"

namespace {

// A page fills the 240-byte buffer exactly: 16 header bytes plus 28 entries of 8 bytes each.
const uint32_t kCqPageEntries = 28;
// The partitions one disk may hold: the context's capacity word (30 at
// open) over the three entries a partition takes.
const uint32_t kCqPartitionsPerDisk = 30 / 3;

// One buffer serves as request and reply. Word 0 is the command (5 reads the state, 6 sets it, 7
// lists disks), word 4 carries the state or a count, word 8 the start index of a page and word 12
// the reply status; list entries start at byte 16.
struct CqSoftError {
  uint8_t bytes[240];
};

// Sends one soft-error request; a failed exchange is thrown.
void CqSend(FSAAPI_CONTEXT* ctx, CqSoftError& r) {
  // The reply lands in the same bytes as the request, so callers read their results from r after
  // this returns.
  FSA_STATUS s = SCSI_sendfib(ctx, 0, 85, r.bytes, sizeof r.bytes, 0);
  if (s != FSA_STS_SUCCESS) throw s;
}

void CqSupported(FSAAPI_CONTEXT* ctx) {
  if (!(ctx->generalInfo.supportedOptions & 0x100)) FsaThrowStatus(599);
}

// Reply status 2 is a failure, anything else not allowed a bad reply.
void CqReplyStatus(uint32_t status, bool moreAllowed) {
  // Status 3 passes only for the page requests of FsaShowSoftErrorDisks; elsewhere it ends as 304
  // like other unexpected values.
  if (status == 0 || (moreAllowed && status == 3)) return;
  FsaThrowStatus(status == 2 ? 6 : 304);
}

// Container numbers are compared only after this match, so an equal number under another adapter's
// serial is not counted.
bool CqSameSerial(const FSA_PARTITION_CACHE_ELEMENT& el, uint32_t serial) { return CtU32(&el, 32) == serial; }

}  // namespace

extern "C" {

FSA_STATUS FsaGetContainerUsage(void* handle, const tag_FSA_CONTAINER* container, int* usage) {
  return FsaGuarded("FsaGetContainerUsage", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container || !usage) return FSA_STS_BAD_PARAMETER;
    *usage = int(CT_GetContainerUsage(ctx, CT_GetInternalID(container)));
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaGetPartitionSize(void* handle, unsigned long long* size, const tag_FSA_CONTAINER* container,
                               uint32_t type, int addExisting, uint32_t count, unsigned long long total) {
  // The total is split over the members that hold data, and the container's present members are
  // counted from the partition cache. Every refusal for too few members comes before *size is
  // written.
  return FsaGuarded("FsaGetPartitionSize", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!size || !container) return FSA_STS_BAD_PARAMETER;
    CT_InvalidateCache(ctx);
    CT_UpdateCache(ctx);
    const uint32_t number = CT_GetInternalID(container);
    uint32_t first = 0, second = 0;
    // Without a cache both counts stay 0, and the result then depends on the caller's count alone.
    if (FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx)) {
      CtCacheLock hold(cache);
      for (uint32_t i = 0; i < cache->count; ++i) {
        const FSA_PARTITION_CACHE_ELEMENT& el = cache->elements[i];
        if (!CqSameSerial(el, container->adapterSerialNumber)) continue;
        // Free entries are skipped whatever their container fields hold.
        if (el.locationKind == CT_PCE_FREE || el.locationKind == CT_PCE_BAD_MBR_FREE) continue;
        // A container type code marks the first or second container as set.
        if (CtU16(&el, 52) == number && CtU32(&el, 48)) ++first;
        if (CtU16(&el, 72) == number && CtU32(&el, 68)) ++second;
      }
    }
    // One partition can name two containers. A match in the second slot wins; the first slot's
    // count is used only when no partition names this container in its second slot.
    const uint32_t existing = second ? second : first;
    // With 3 existing members, a count of 2 gives 5 when addExisting is set and 2 when it is not;
    // a count of 0 gives 3 either way. The sum is widened so that it cannot wrap.
    const uint64_t n = addExisting ? uint64_t(count) + existing : (count ? count : existing);
    uint64_t divisor = n;
    // These types give up one member's worth of space: a total of 1000 over 5 members needs 250
    // from each. Fewer than 2 members would make the divisor 0.
    if (type == 4 || type == 34 || type == 45) {
      if (n < 2) return FSA_STATUS(497);
      divisor = n - 1;
    } else if (type == 1 || type == 13) {
      if (n < 2) return FSA_STATUS(497);
      divisor = n / 2;
    } else if (n == 0) {
      return FSA_STATUS(497);
    }
    // Rounds up so that the members together cover the total: 1001 over 4 gives 251. Testing the
    // remainder avoids the overflow that adding divisor - 1 first could cause.
    unsigned long long each = total / divisor + (total % divisor ? 1 : 0);
    const uint32_t chunk = ctx->generalInfo.maxChunk;
    if (chunk) each = (each / chunk + 1) * chunk;
    *size = each;
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaHasUnconfigSnapshotBuffers(void* handle, int* present) {
  return FsaGuarded("FsaHasUnconfigSnapshotBuffers", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!present) return FSA_STS_BAD_PARAMETER;
    // A local takes the answer, so *present is untouched when the query fails.
    uint32_t value = 0;
    FSA_STATUS s = CT_GetUnusedSSSpace(ctx, &value);
    if (s != FSA_STS_SUCCESS) return s;
    *present = int(value);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaHasUnconfigSnapshotBuffersEx(void* handle, int* present) {
  return FsaGuarded("FsaHasUnconfigSnapshotBuffersEx", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!present) return FSA_STS_BAD_PARAMETER;
    *present = 0;
    // Every listed adapter is asked, even after a hit, so a later failure still turns the whole
    // call into an error. An empty list answers 0.
    for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i) {
      int one = 0;
      FSA_STATUS s = FsaHasUnconfigSnapshotBuffers(ctx->adapterList[i].handle, &one);
      if (s != FSA_STS_SUCCESS) return s;
      if (one) *present = 1;
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaFreeUnconfigSnapshotBuffers(void* handle) {
  return FsaGuarded("FsaFreeUnconfigSnapshotBuffers", handle, START_READ_WRITE_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return CT_ClearSSSpace(ctx); });
}

FSA_STATUS FsaFreeUnconfigSnapshotBuffersEx(void* handle) {
  return FsaGuarded("FsaFreeUnconfigSnapshotBuffersEx", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // The first failure ends the loop; adapters handled before it are not restored.
    for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i) {
      FSA_STATUS s = FsaFreeUnconfigSnapshotBuffers(ctx->adapterList[i].handle);
      if (s != FSA_STS_SUCCESS) return s;
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaFindContainersToDeleteByDisk(void* handle, FSA_STORAGE_DEVICE* devices, uint32_t count,
                                           tag_FSA_CONTAINER* lost, uint32_t* lostCount, uint32_t lostBytes,
                                           tag_FSA_CONTAINER* kept, uint32_t* keptCount, uint32_t keptBytes) {
  return FsaGuarded("FsaFindContainersToDeleteByDisk", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if ((!devices && count) || !lostCount || !keptCount) return FSA_STS_BAD_PARAMETER;
    CT_FindContainersToDeleteByDisk(ctx, devices, count, lost, lostCount, lostBytes, kept, keptCount, keptBytes);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaFindMaxNumberOfPartitionsPerDisk(void* handle, int* most) {
  // The answer is the constant 10, so the context goes unused.
  return FsaGuarded("FsaFindMaxNumberOfPartitionsPerDisk", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    if (!most) return FSA_STS_BAD_PARAMETER;
    *most = int(kCqPartitionsPerDisk);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaFindNumberOfCtrPartitionsonDisk(void* handle, FSA_SCSI_DEVICE* device, int* count) {
  return FsaGuarded("FsaFindNumberOfCtrPartitionsonDisk", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!device || !count) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE d;
    d.kind = 0;
    d.scsi = *device;
    *count = int(CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &d));
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaSetSoftErrorState(void* handle, int state) {
  return FsaGuarded("FsaSetSoftErrorState", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    CqSupported(ctx);
    // The same range 0 to 2 is enforced on the value FsaShowSoftError reads back.
    if (state < 0 || state > 2) return FSA_STATUS(92);
    CqSoftError r{};
    CtSet32(r.bytes, 0, 6);
    CtSet32(r.bytes, 4, uint32_t(state));
    CqSend(ctx, r);
    CqReplyStatus(CtU32(r.bytes, 12), false);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaShowSoftError(void* handle, int* state) {
  return FsaGuarded("FsaShowSoftError", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    CqSupported(ctx);
    if (!state) return FSA_STS_BAD_PARAMETER;
    CqSoftError r{};
    CtSet32(r.bytes, 0, 5);
    CqSend(ctx, r);
    CqReplyStatus(CtU32(r.bytes, 12), false);
    const uint32_t value = CtU32(r.bytes, 4);
    if (value > 2) return FSA_STATUS(304);
    *state = int(value);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaShowSoftErrorDisks(void* handle, FSA_SOFT_ERROR_CALLBACK callback, void* user) {
  return FsaGuarded("FsaShowSoftErrorDisks", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    CqSupported(ctx);
    CqSoftError r{};
    // This first request leaves the count at 0 and is used only for the total. A total of 60 then
    // means three pages, asking for 28, 28 and 4 entries.
    CtSet32(r.bytes, 0, 7);
    CqSend(ctx, r);
    CqReplyStatus(CtU32(r.bytes, 12), false);
    const uint32_t total = CtU32(r.bytes, 4);
    const uint32_t pages = total / kCqPageEntries + (total % kCqPageEntries ? 1 : 0);
    uint32_t next = 0;
    for (uint32_t page = 0; page < pages; ++page) {
      const bool last = page + 1 == pages;
      const uint32_t ask = last && total % kCqPageEntries ? total % kCqPageEntries : kCqPageEntries;
      // The buffer still holds the previous reply, which must not go out as part of the next
      // request.
      std::memset(r.bytes, 0, sizeof r.bytes);
      CtSet32(r.bytes, 0, 7);
      CtSet32(r.bytes, 4, ask);
      CtSet32(r.bytes, 8, next);
      CqSend(ctx, r);
      CqReplyStatus(CtU32(r.bytes, 12), true);
      // A reply never lists more entries than its page holds.
      const uint32_t got = std::min(CtU32(r.bytes, 4), kCqPageEntries);
      // Must come before the next line, where got - 1 would wrap on an empty page.
      if (got == 0) return FSA_STS_SUCCESS;
      // The next page starts one past the index stored in the last entry, not at a running count,
      // so gaps in the numbering do no harm: a last index of 41 continues at 42.
      next = CtU32(r.bytes, 16 + 8 * (got - 1) + 4) + 1;
      for (uint32_t i = 0; i < got; ++i) {
        const uint8_t* e = r.bytes + 16 + 8 * i;
        if (callback) callback(int8_t(e[0]), int8_t(e[1]), int8_t(e[2]), (e[3] & 1) ? 1 : 0, (e[3] & 2) ? 2 : 0, user);
      }
      // A short page means the list ended earlier than the total promised; that still counts as
      // success.
      if (got != ask) break;
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaCommitDriveConfiguration(void* handle) {
  return FsaGuarded("FsaCommitDriveConfiguration", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    CT_CommitConfig(ctx);
    return FSA_STS_SUCCESS;
  });
}

}  // extern "C"
