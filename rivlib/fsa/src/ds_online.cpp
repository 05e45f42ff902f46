// Attaching and detaching disk sets, the resource forms that also bring the
// disk set's containers online or drain them and take them offline, the
// listing of a disk set's containers and the adapter rescan.
#include <cstring>

#include "ds_ops_util.h"
#include "fsa/os.h"
#include "fsa/queries.h"

using namespace dsops;

namespace {

// Attach and detach read the disk set's information, settle who owns it, and then send one update
// to the controller, hand the work to the peer partner, or refuse. The resource forms wrap these:
// online attaches first, then brings the containers online and links them to the host, while
// offline prepares and drains the containers, detaches, and only then takes them offline. A set of
// kind 3 is never changed, and for kind 2 the resource forms just attach or detach. The record
// below carries the first task-termination failure through the member enumeration.
struct DnStopRecord {
  FSAAPI_CONTEXT* ctx;
  FSA_STATUS status;
};

// The peer partner performs attach and detach with its own resource form.
FSA_STATUS DnForward(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int operation) {
  // Plain attach and detach take no arguments, so the partner's resource form gets one built here.
  // Status 432 comes back when a member drive has no number on the partner.
  FSA_DISKSET_ONLINE_OFFLINE_ARGS args{1};
  return ForwardToPartner(ctx, set, operation, &args, FSA_STATUS(432));
}

}  // namespace

FSA_STATUS DS_Online(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  // An attached set returns success before kind and owner are looked at, whoever owns it.
  if (info.onlineState == 2) return FSA_STS_SUCCESS;
  if (info.kind == 3) return kMixed;
  if (info.kind == 1 && info.ownerId != OwnerOf(ctx)) {
    if (info.ownerId == 0) return kNoOwner;
    if (OwnedByPartner(ctx, info.ownerId)) return DnForward(ctx, set, FSA_DISKSET_RESOURCE_ONLINE);
    return kOtherOwner;
  }
  return SendUpdate(ctx, 17, set->id, set->creatorId, 0, info.ownerId);
}

FSA_STATUS DS_Offline(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  RescanSelf(ctx, 4);
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (info.onlineState == 1) return FSA_STS_SUCCESS;
  if (info.kind == 3) return kMixed;
  if (info.kind == 1 && info.ownerId != OwnerOf(ctx)) {
    if (OwnedByPartner(ctx, info.ownerId)) return DnForward(ctx, set, FSA_DISKSET_RESOURCE_OFFLINE);
    return kNoOwner;
  }
  // Tasks on the member drives are ended before the detach is sent; if that fails, no detach is
  // sent.
  FSA_STATUS s = DS_TerminateScsiTasks(ctx, set);
  if (s != FSA_STS_SUCCESS) return s;
  return SendUpdate(ctx, 18, set->id, set->creatorId, 0, info.ownerId);
}

FSA_STATUS DS_StopScsiTasksCallback(FSA_STATUS status, void* record, FSA_STORAGE_DEVICE* device) {
  auto* r = static_cast<DnStopRecord*>(record);
  if (!r) return FSA_STS_BAD_PARAMETER;
  // Once a failure is stored, later drives are skipped and that first failure is what the caller
  // sees.
  if (r->status == FSA_STS_SUCCESS && status == FSA_STS_SUCCESS && device)
    r->status = DS_TerminateTasksForDriveRemoval(r->ctx, SCSI_GetInternalID(r->ctx, device));
  return r->status;
}

FSA_STATUS DS_TerminateScsiTasks(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set) {
  DnStopRecord record{ctx, FSA_STS_SUCCESS};
  FSA_STATUS s = FsaEnumDiskSetMembers(ctx->handle, set, DS_StopScsiTasksCallback, &record);
  // A failed enumeration takes precedence over the status the callback gathered.
  return s == FSA_STS_SUCCESS ? record.status : s;
}

FSA_STATUS DS_ResourceOnline(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ONLINE_OFFLINE_ARGS* a) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (info.kind == 3) return kMixed;
  if (info.kind == 2) return DS_Online(ctx, set);
  // Ownership is settled before the online state, so a partner's set is forwarded even when it is
  // already attached.
  if (info.kind == 1 && info.ownerId != OwnerOf(ctx)) {
    if (info.ownerId == 0) return kNoOwner;
    if (OwnedByPartner(ctx, info.ownerId))
      return ForwardToPartner(ctx, set, FSA_DISKSET_RESOURCE_ONLINE, a, FSA_STATUS(432));
    return kNoOwner;
  }
  if (info.onlineState == 2) return FSA_STS_SUCCESS;
  if (info.osManaged && !a->unconditional) return kOsManaged;
  if (DS_Online(ctx, set) != FSA_STS_SUCCESS) return FSA_STATUS(450);
  FSA_STATUS s = DS_BringContainersOnline(ctx, 1, set);
  // Status 550 is answered with an adapter rescan, whose own status replaces it. Linking to the
  // host follows only when the final status is success.
  if (s == FSA_STATUS(550)) s = DS_AdapterRescan(ctx);
  if (s == FSA_STS_SUCCESS) {
    FSA_STATUS linked = DS_LinkToHost(ctx, set, int(info.osManaged));
    if (info.osManaged) s = linked;
  }
  return s;
}

FSA_STATUS DS_ResourceOffline(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ONLINE_OFFLINE_ARGS* a) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (info.kind == 3) return kMixed;
  if (info.kind == 2) return DS_Offline(ctx, set);
  if (info.kind == 1) {
    // A shared set that is detached or has no owner counts as done: nothing is forwarded and no
    // container is touched.
    if (info.onlineState == 1 || info.ownerId == 0) return FSA_STS_SUCCESS;
    if (OwnedByPartner(ctx, info.ownerId))
      return ForwardToPartner(ctx, set, FSA_DISKSET_RESOURCE_OFFLINE, a, FSA_STATUS(432));
    if (info.ownerId != OwnerOf(ctx)) return kOtherOwner;
  }
  if (info.osManaged && !a->unconditional) return kOsManaged;
  tag_FSA_CONTAINER list[256];
  unsigned count = 0;
  FSA_STATUS result = DS_GetContainersByDiskSet(ctx, set, &count, list, 1);
  if (result == FSA_STS_SUCCESS) {
    // Preparation goes on after a failure and keeps the last failing status, which stops the
    // detach below unless the call is unconditional.
    for (unsigned i = 0; i < count; ++i) {
      FSA_STATUS s = FaclPrepareCtrForOffline(ctx->handle, info.osManaged, &list[i]);
      if (s != FSA_STS_SUCCESS) {
        result = s;
        UtilPrintDebugFormatted("DS_ResourceOffline: failed FaclPrepareCtrForOffline, status = %d\n", int(s));
      }
    }
  } else {
    // Without a list, an unconditional call still detaches the set but drains no containers.
    count = 0;
    UtilPrintDebugFormatted("DS_ResourceOffline: can't get containers by diskset, status = %d\n", int(result));
  }
  if (result == FSA_STS_SUCCESS || a->unconditional) {
    // Draining comes before the detach, while the drives can still be reached. A thrown status is
    // only logged, so one container cannot hold up the others.
    for (unsigned i = 0; i < count; ++i) {
      try {
        CT_LockDrainContainer(ctx, list[i].internalId);
      } catch (FSA_STATUS s) {
        if (s != FSA_STS_SUCCESS)
          UtilPrintDebugFormatted("DS_ResourceOffline: failed drain container %d. status\n", int(list[i].internalId));
      }
    }
    // A detach that failed is reported; the containers still go offline.
    FSA_STATUS detached = DS_Offline(ctx, set);
    for (unsigned i = 0; i < count; ++i) CT_OfflineContainer(ctx, list[i].internalId);
    // An earlier error outlives a successful detach: an unconditional call with one failed
    // preparation detaches the set and still returns the preparation's status.
    if (result == FSA_STS_SUCCESS) result = detached;
  }
  CT_ReConfig(ctx, 1);
  return result;
}

FSA_STATUS DS_LinkToHost(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int osManaged) {
  tag_FSA_CONTAINER list[256];
  unsigned count = 0;
  FSA_STATUS s = DS_GetContainersByDiskSet(ctx, set, &count, list, 0);
  if (s == FSA_STS_SUCCESS && count) s = FaclExposeContainers(ctx->handle);
  // Drive letters are restored only for sets that are not OS-managed, and for those the caller
  // gets success whatever happened above.
  if (!osManaged && s == FSA_STS_SUCCESS)
    for (unsigned i = 0; i < count; ++i) faos_RestoreDriveLetters(ctx, &list[i]);
  return osManaged ? s : FSA_STS_SUCCESS;
}

FSA_STATUS DS_BringContainersOnline(FSAAPI_CONTEXT* ctx, int count, FSA_DISK_SET* sets) {
  if (!sets || count <= 0 || count > 16) return FSA_STS_BAD_PARAMETER;
  // Sixteen ids fill bytes 0 to 127, sixteen creator ids bytes 128 to 255, and the count sits at
  // 256, hence the limit of 16. A single set uses offsets 0, 128 and 256.
  uint8_t req[260] = {};
  for (int i = 0; i < count; ++i) {
    Wr64(req, 8 * size_t(i), sets[i].id);
    Wr64(req, 128 + 8 * size_t(i), sets[i].creatorId);
  }
  Wr32(req, 256, uint32_t(count));
  try {
    return DS_SendReceiveFIB(ctx, 19, req, sizeof req, nullptr, 0);
  } catch (FSA_STATUS s) {
    return s;
  }
}

FSA_STATUS DS_AdapterRescan(FSAAPI_CONTEXT* ctx) {
  try {
    // The rescan is a pause followed by a release. If I/O is already paused, that pause is reused
    // and ended here, so a caller does not get its paused state back.
    if (!ctx->pausedFlag) {
      CT_PauseIo(ctx, 0, 0, 1);
      ctx->pausedFlag = 1;
    }
    CT_ReleaseIo(ctx);
    ctx->pausedFlag = 0;
  } catch (FSA_STATUS s) {
    return s;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_GetContainersByDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, unsigned* count,
                                     tag_FSA_CONTAINER* list, int hidden) {
  if (!count || !list || !set) return FSA_STS_BAD_PARAMETER;
  *count = 0;
  try {
    CT_UpdateCache(ctx);
    // maxContainerNum is the last valid number, while maxAccessibleContainers is one past the
    // last. With 63 and 24, a hidden listing covers 0 to 63 and a plain one 0 to 23.
    const uint32_t end = hidden ? ctx->generalInfo.maxContainerNum + 1 : ctx->generalInfo.maxAccessibleContainers;
    for (uint32_t n = 0; n < end && *count < 256; ++n) {
      cttype rec;
      uint32_t type = 0;
      if (!CT_GetContainer(ctx, n, &rec, &type)) continue;
      FSA_DISK_SET_INFO info;
      CT_GetCtrDiskSetInfo(ctx, n, &info);
      if (info.id != set->id || info.creatorId != set->creatorId) continue;
      // Beyond the accessible range, types 5 to 8 and containers whose top flag bit is clear are
      // left out.
      if (n >= ctx->generalInfo.maxAccessibleContainers && ((type >= 5 && type <= 8) || !(rec.flags & 0x80000000u)))
        continue;
      list[*count].internalId = n;
      list[*count].uniqueId = CT_GetCtrUid(ctx, n);
      list[*count].adapterSerialNumber = CT_GetCtrSerialNumber(ctx, n);
      // Counted only once the entry is filled, so if a call throws midway, the count covers
      // complete entries only.
      ++*count;
    }
  } catch (FSA_STATUS s) {
    return s;
  }
  return FSA_STS_SUCCESS;
}
