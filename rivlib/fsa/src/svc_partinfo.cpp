// The walk over the partitions the container engine knows on the disks of
// an adapter, one partition per call, read from its partition cache.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/ct_engine.h"
#include "fsa/queries.h"
#include "svc_devices.h"

namespace {

typedef FSA_PARTITION_CACHE_ELEMENT PiElem;

// Holds the cache mutex for a scope, so PiQuery's many returns all release it. A null cache or a
// cache without a mutex means no locking.
class PiHold {
 public:
  explicit PiHold(FSA_PARTITION_CACHE* c) : m_mutex(c ? c->mutex : nullptr) {
    if (m_mutex) faos_WaitForAndGetMutex(m_mutex);
  }
  ~PiHold() {
    if (m_mutex) faos_ReleaseMutex(m_mutex);
  }
  PiHold(const PiHold&) = delete;
  PiHold& operator=(const PiHold&) = delete;

 private:
  void* m_mutex;
};

int32_t PiNextLocal(const FSA_PARTITION_CACHE* cache, int32_t from) {
  // The search includes the starting element. It returns a value at or past count when no local
  // element is left, and a negative start unchanged, so the result must be range-checked before
  // use.
  int32_t i = from;
  while (i >= 0 && uint32_t(i) < cache->count && !LOCAL_ATTACHED(&cache->elements[i])) ++i;
  return i;
}

void PiAddress(FSAAPI_CONTEXT* ctx, const PiElem& e, FSA_PARTITION* out) {
  SvcDeviceFromId(ctx, int32_t(CtU32(&e, 40)), &out->device);
  // Widened before multiplying: 8388608 sectors times 512 is 4294967296, which does not fit in 32
  // bits.
  out->start = uint64_t(CtU32(&e, 24)) * 512;
  out->size = uint64_t(CtU32(&e, 28)) * 512;
}

bool PiSameAddress(const FSA_PARTITION& a, const FSA_PARTITION& b) {
  return a.device.scsi.bus == b.device.scsi.bus && a.device.scsi.target == b.device.scsi.target &&
         a.device.scsi.lun == b.device.scsi.lun && a.start == b.start && a.size == b.size;
}

// The order of the tests decides, since several may hold at once: flags of 0x40000001 give 5, not
// 1, when none of the earlier tests matches.
uint32_t PiType(const PiElem& e) {
  const uint32_t kind = e.locationKind;
  if (kind == CT_PCE_FREE || kind == CT_PCE_BAD_MBR_FREE) return 0;
  if (kind == CT_PCE_DISK) return 6;
  const uint32_t flags = CtU32(&e, 112);
  if ((flags & 0x1000) || CtU8(&e, 224) == 2) return 3;
  const uint32_t index = CtU16(&e, 60);
  // The index picks a bit in the word at offset 64, so index 5 tests bit 5. The limit of 32 keeps
  // the shift defined.
  if ((index < 32 && (CtU32(&e, 64) >> index & 1)) || kind == CT_PCE_BAD_MBR) return 4;
  if (flags & 0x40000000) return 5;
  return (flags & 0x1) ? 1 : 2;
}

void PiNoOwner(tag_FSA_CONTAINER* id) {
  std::memset(id, 0, sizeof *id);
  id->internalId = 0xFFFFFFFFu;
}

void PiFill(FSAAPI_CONTEXT* ctx, const PiElem& e, FSA_PARTITION_INFO* info) {
  std::memset(info, 0, sizeof *info);
  PiAddress(ctx, e, &info->partition);
  info->partitionType = PiType(e);
  info->ownerType = CT_GetFsaCtrType(CtU32(&e, 48));
  const uint32_t t = info->partitionType;
  // Types 0 and 5 are left out and get the no-owner id.
  if (t == 1 || t == 2 || t == 3 || t == 4 || t == 6) {
    CT_GetStandardID(ctx, &info->owner, CtU16(&e, 52));
    // For disk set kind 1 the serial number is derived from the two ownerId words and replaces the
    // one CT_GetStandardID may have set.
    if (e.diskSetInfo.kind == 1) {
      uint32_t owner[2];
      std::memcpy(owner, &e.diskSetInfo.ownerId, 8);
      info->owner.adapterSerialNumber = FsaGetSerialFromDSOwner(owner[0], owner[1]);
    }
  } else {
    PiNoOwner(&info->owner);
  }
  info->secondOwnerType = CT_GetFsaCtrType(CtU32(&e, 68));
  if (t == 1)
    CT_GetStandardID(ctx, &info->secondOwner, CtU16(&e, 72));
  else
    PiNoOwner(&info->secondOwner);
  info->trailing[0] = CtU32(&e, 128) ? 1 : 0;
  info->trailing[1] = CtU16(&e, 60) ? 1 : 0;
  info->trailing[2] = CtU32(&e, 176);
}

// A null partition starts the walk; passing back the partition last returned with next 1 continues
// it. The position lives in the cache, as lastIndex and lastAddress, not with the caller. Status
// 13 means there is nothing to return.
FSA_STATUS PiQuery(FSAAPI_CONTEXT* ctx, int next, const FSA_PARTITION* given, FSA_PARTITION_INFO* info) {
  if (ctx->connectionKind == 1) return FSA_STS_NOT_AVAILABLE_ON_OS;
  if (!given && next != 1) return FSA_STS_BAD_PARAMETER;
  if (!info) return FSA_STS_BAD_PARAMETER;
  if (!given) {
    // A new walk drops the cached data before updating; later steps just update.
    CT_InvalidateCache(ctx);
    CT_UpdateCache(ctx);
  } else {
    CT_UpdateCache(ctx);
  }
  FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx);
  if (!cache) return FSA_STATUS(13);
  // Taken after the update and held to the end, so the elements and the saved position stay
  // consistent while they are read and changed.
  PiHold hold(cache);
  int32_t index = -1;
  if (!given) {
    if (cache->count == 0) return FSA_STATUS(13);
    index = PiNextLocal(cache, 0);
  } else {
    FSA_PARTITION last;
    std::memcpy(&last, cache->lastAddress, sizeof last);
    // The quick path: if the caller passes back the last answer, the search resumes one past it,
    // so lastIndex 4 continues from 5. The saved index is range-checked because count may have
    // changed since.
    if (cache->lastIndex >= 0 && uint32_t(cache->lastIndex) < cache->count && next == 1 &&
        PiSameAddress(last, *given)) {
      index = PiNextLocal(cache, cache->lastIndex + 1);
    } else {
      const int32_t device = SvcIdFromDevice(ctx, &given->device);
      for (uint32_t k = 0; k < cache->count && device != -1; ++k) {
        const PiElem& e = cache->elements[k];
        if (!LOCAL_ATTACHED(&e) || int32_t(CtU32(&e, 40)) != device) continue;
        // A start of 0 selects the first local element on that device and ignores next. Another
        // start must match in both start and size, and then next 1 moves one element on.
        if (given->start == 0) {
          index = int32_t(k);
          break;
        }
        if (uint64_t(CtU32(&e, 24)) * 512 == given->start && uint64_t(CtU32(&e, 28)) * 512 == given->size) {
          index = int32_t(k) + (next == 1 ? 1 : 0);
          break;
        }
      }
    }
  }
  // Stored even when out of range; the range test on the quick path then rejects it at the next
  // call.
  cache->lastIndex = index;
  if (index < 0 || uint32_t(index) >= cache->count) return FSA_STATUS(13);
  const PiElem& e = cache->elements[index];
  if (e.locationKind == CT_PCE_NO_SPACE && CtU32(&e, 48) != 8) return FSA_STATUS(13);
  PiFill(ctx, e, info);
  // Saved exactly as handed out, so PiSameAddress recognises it when the caller passes it back.
  std::memcpy(cache->lastAddress, &info->partition, sizeof info->partition);
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" FSA_STATUS FsaGetFsaPartitionInfo(void* handle, int next, const FSA_PARTITION* partition,
                                             FSA_PARTITION_INFO* info) {
  return FsaGuarded("FsaGetFsaPartitionInfo", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return PiQuery(ctx, next, partition, info); });
}
