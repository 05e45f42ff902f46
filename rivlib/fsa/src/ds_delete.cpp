// Deleting disk sets and removing drives from them, with the task
// terminators that run before a container or a drive goes away.
#include <cstring>
#include <vector>

#include "ds_ops_util.h"
#include "fsa/aif.h"
#include "fsa/ct_container.h"
#include "fsa/queries.h"

using namespace dsops;

namespace {

const FSA_STATUS kDeTaskRuns = FSA_STATUS(145);

// Abort request 104 for a task; false when the reply says it did not abort.
bool DeAbortTask(FSAAPI_CONTEXT* ctx, uint32_t taskId) {
  uint32_t payload[17] = {};
  payload[0] = 104;
  payload[1] = taskId;
  _FIB reply;
  // Zeroed so that a reply nobody filled reads as status 0, which counts as not aborted.
  std::memset(&reply, 0, sizeof reply);
  AIF_SendFIB(ctx, payload, sizeof payload, &reply, 1);
  uint32_t status = Rd32(reply.data, 4);
  return status == 1 || (status >= 4 && status <= 7);
}

// A container whose removal has been started. The record must go back to FsaCtrRemovalComplete,
// whichever way the set's offline step ends.
struct DePrepared {
  uint32_t container;
  FAOS_CTR_REMOVE_BASE* record;
};

}  // namespace

// Aborts the container's tasks and lists them again, for up to seven passes, because new tasks can
// appear while the old ones stop. A refused abort ends the attempt at once, tasks left after the
// last pass give 113, and a thrown status becomes the return value.
FSA_STATUS FsaTerminateTasksForDelete(FSAAPI_CONTEXT* ctx, int container) {
  try {
    FSA_TASK_DESCRIPTOR tasks[29];
    uint32_t n = AIF_GetTaskListForContainer(ctx, uint32_t(container), tasks);
    for (int pass = 0; pass < 7; ++pass) {
      if (n == 0) return FSA_STS_SUCCESS;
      // Keeps both loops inside the 29-entry array if the reported count is larger.
      if (n > 29) n = 29;
      for (uint32_t i = 0; i < n; ++i)
        if (!DeAbortTask(ctx, tasks[i].taskId)) return FSA_STS_GENERAL_FAILURE;
      for (uint32_t i = 0; i < n; ++i) {
        // A wait that throws is not fatal, since the fresh list taken below decides whether the
        // task is gone.
        try {
          TaskWaitForTaskFinish(ctx, tasks[i].taskId, kTaskStopWaitMs);
        } catch (FSA_STATUS) {
        }
      }
      faos_Sleep(1000);
      n = AIF_GetTaskListForContainer(ctx, uint32_t(container), tasks);
    }
    return n == 0 ? FSA_STS_SUCCESS : FSA_STATUS(113);
  } catch (FSA_STATUS s) {
    return s;
  }
}

// Unlike the container version, this aborts the listed tasks once and then only polls the count,
// 20 times at 500 ms, so it gives up after about 10 seconds with 145.
FSA_STATUS DS_TerminateTasksForDriveRemoval(FSAAPI_CONTEXT* ctx, int drive) {
  try {
    FSA_TASK_DESCRIPTOR tasks[29];
    uint32_t n = AIF_GetTaskListForScsi(ctx, uint32_t(drive), tasks);
    if (n > 29) n = 29;
    for (uint32_t i = 0; i < n; ++i)
      if (!DeAbortTask(ctx, tasks[i].taskId)) return FSA_STS_GENERAL_FAILURE;
    for (int poll = 0; poll < 20 && n != 0; ++poll) {
      faos_Sleep(500);
      n = AIF_GetTaskListForScsi(ctx, uint32_t(drive), nullptr);
    }
    return n == 0 ? FSA_STS_SUCCESS : kDeTaskRuns;
  } catch (FSA_STATUS s) {
    return s;
  }
}

// Deletes the set on the controller that owns it. Ownership is settled first, then the drives are
// initialised or the containers of an online shared set are shut down, and only then is the delete
// update sent. Reversing that order would drop the set while its containers were still in use.
FSA_STATUS DS_DiskSetDelete(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_DELETE_ARGS* a) {
  if (!ctx->handle) return FSA_STS_INVALID_HANDLE;
  if (!set) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (info.osManaged && info.kind == 1 && !a->unconditional) return kOsManaged;
  if (info.ownerId == 0) {
    FSA_DISKSET_OWNERSHIP_ARGS own{0, a->unconditional, 0};
    if (DS_DiskSetTakeOwnership(ctx, set, &own) != FSA_STS_SUCCESS) return kNoOwner;
    // Read again because the owner has just changed, and the partner test and the update below
    // both depend on it.
    if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  }
  if (info.kind == 1 && OwnedByPartner(ctx, info.ownerId))
    return ForwardToPartner(ctx, set, FSA_DISKSET_DELETE, a, FSA_STATUS(432));
  uint64_t owner = info.ownerId;
  // A shared set that is not online must be attached before its drives can be written, and
  // detached again afterwards.
  const bool sharedOffline = info.kind == 1 && info.onlineState != 2;
  if (a->initDrives) {
    if (sharedOffline) {
      if (info.ownerId != OwnerOf(ctx)) {
        FSA_DISKSET_OWNERSHIP_ARGS own{0, a->unconditional, 0};
        DS_DiskSetForceOwnership(ctx, set, &own);
        // The update at the end must name the new owner, not the one read before ownership was
        // forced.
        owner = OwnerOf(ctx);
      }
      DS_Online(ctx, set);
      DS_InitDrives(ctx, set, 0);
      DS_Offline(ctx, set);
    } else {
      // The set is reachable here, so its containers are deleted one by one before the drive
      // tables are rewritten. The first failure stops the work, and the set itself stays defined.
      std::vector<tag_FSA_CONTAINER> list(256);
      unsigned count = 0;
      FSA_STATUS s = DS_GetContainersByDiskSet(ctx, set, &count, list.data(), 1);
      if (s != FSA_STS_SUCCESS) return s;
      for (unsigned i = 0; i < count; ++i) {
        s = FsaContainer(ctx->handle, &list[i], a->unconditional ? FSA_CO_DELETE_FORCE : FSA_CO_DELETE, nullptr);
        if (s != FSA_STS_SUCCESS) return s;
      }
      s = DS_InitDrives(ctx, set, 0);
      if (s != FSA_STS_SUCCESS) return s;
    }
  } else if (info.kind == 1 && !sharedOffline) {
    std::vector<tag_FSA_CONTAINER> list(256);
    unsigned count = 0;
    FSA_STATUS listed = DS_GetContainersByDiskSet(ctx, set, &count, list.data(), 1);
    if (listed != FSA_STS_SUCCESS) count = 0;
    // Containers on an online set block the delete with 534 unless the caller asked for it
    // unconditionally.
    if (count && !a->unconditional) return FSA_STATUS(534);
    std::vector<DePrepared> prepared;
    for (unsigned i = 0; i < count; ++i) {
      const int n = int(list[i].internalId);
      // The order matters for each container: stop its tasks, confirm it is not still busy, begin
      // the removal, then lock and drain it. It joins the prepared list only after the lock holds.
      if (FsaTerminateTasksForDelete(ctx, n) != FSA_STS_SUCCESS) return kDeTaskRuns;
      if (PCK_ContainerIs(ctx, uint32_t(n), 0x40, 1)) return kDeTaskRuns;
      FAOS_CTR_REMOVE_BASE* record = nullptr;
      FSA_STATUS s = FsaPrepareCtrForRemoval(ctx, n, 0, int(a->unconditional), &record);
      if (s != FSA_STS_SUCCESS) return s;
      try {
        CT_LockDrainContainer(ctx, uint32_t(n));
      } catch (FSA_STATUS t) {
        // This container is not in the prepared list yet, so its record is closed here, with 1
        // marking a removal that did not go through.
        FsaCtrRemovalComplete(ctx, n, 1, record);
        return t;
      }
      prepared.push_back({uint32_t(n), record});
    }
    if (DS_Offline(ctx, set) != FSA_STS_SUCCESS) {
      // The set stayed online, so each started removal is closed with 1 and the delete ends with
      // 452 before any update is sent.
      for (const DePrepared& p : prepared) {
        CT_OfflineContainer(ctx, p.container);
        CT_ReConfig(ctx, 0);
        FsaCtrRemovalComplete(ctx, int(p.container), 1, p.record);
      }
      return FSA_STATUS(452);
    }
    for (const DePrepared& p : prepared) {
      CT_OfflineContainer(ctx, p.container);
      FsaCtrRemovalComplete(ctx, int(p.container), 0, p.record);
    }
  }
  // The configuration is read again whether or not the update succeeded, but the partner is told
  // to rescan only after a success.
  FSA_STATUS s = SendUpdate(ctx, 4, set->id, set->creatorId, 0, owner);
  CT_ReConfig(ctx, 1);
  if (s == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
  return s;
}

// Takes the listed drives out one at a time and carries on past a drive that fails. A shared set
// must be owned by this controller; one owned by the partner is forwarded there.
FSA_STATUS DS_DiskSetRemove(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_REMOVE_ARGS* a) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (info.osManaged && info.kind == 1 && !a->unconditional) return kOsManaged;
  if (info.kind == 1) {
    if (info.ownerId == 0) return kNoOwner;
    if (OwnedByPartner(ctx, info.ownerId))
      return ForwardToPartner(ctx, set, FSA_DISKSET_REMOVE_DRIVES, a, FSA_STATUS(432));
    if (info.ownerId != OwnerOf(ctx)) return kNoOwner;
  }
  // At least one member has to stay. With 4 members, 5 drives give 24, 4 give 439, and 3 are
  // accepted.
  if (a->driveCount > info.memberCount) return FSA_STATUS(24);
  if (a->driveCount == info.memberCount) return FSA_STATUS(439);
  uint8_t member[120];
  // One record serves the whole loop, because the drive is passed to SendMember separately.
  BuildUpdate(member, set->id, set->creatorId, 0, info.ownerId);
  bool attached = false;
  // Remembers whether the attach worked, since that picks the initialisation path below and
  // decides whether the set is taken offline at the end.
  if (a->initDrives && info.kind == 1 && info.onlineState != 2) attached = DS_Online(ctx, set) == FSA_STS_SUCCESS;
  FSA_STATUS last = FSA_STS_SUCCESS, failed = FSA_STS_SUCCESS;
  for (uint32_t i = 0; i < a->driveCount && i < 64; ++i) {
    const int32_t id = SCSI_GetInternalID(ctx, &a->drives[i]);
    FSA_DISK_SET_INFO drive;
    // Cleared so that a lookup that fills nothing in does not leave stale ids to compare with the
    // set's.
    std::memset(&drive, 0, sizeof drive);
    FSA_STATUS s = DS_GetDriveInfo(ctx, uint32_t(id), &drive, nullptr);
    if (s == FSA_STATUS(426) || drive.id != set->id || drive.creatorId != set->creatorId) {
      last = failed = FSA_STATUS(426);
      continue;
    }
    // Assume failure until the member update goes through. A refused update therefore leaves 432
    // in last and the detailed status in failed.
    last = FSA_STATUS(432);
    if (a->initDrives) {
      if (attached) {
        int slice = CT_GetSliceFromDriveHandle(ctx, uint32_t(id), 1, nullptr);
        if (CT_MbrExists(ctx, uint32_t(slice)) == 2) {
          last = failed = FSA_STATUS(12);
          continue;
        }
        CT_WriteMBR(ctx, uint32_t(slice), ctx->generalInfo.maxPartsPerDisk);
      } else {
        s = FsaInitStorageDeviceForFsa(ctx->handle, 1, &a->drives[i], int(a->unconditional));
        if (s != FSA_STS_SUCCESS) {
          last = failed = s;
          continue;
        }
      }
    } else {
      if (PCK_ScsiDeviceIs(ctx, uint32_t(id), 1, 1)) {
        // A busy drive is skipped with 145 unless the removal is unconditional, in which case its
        // tasks are stopped first.
        if (!a->unconditional) {
          last = failed = kDeTaskRuns;
          continue;
        }
        s = DS_TerminateTasksForDriveRemoval(ctx, id);
        if (s != FSA_STS_SUCCESS) {
          last = failed = s;
          continue;
        }
      }
      try {
        PCK_CheckAndRemoveActiveCtrs(ctx, uint32_t(id), 0, int(a->unconditional));
      } catch (FSA_STATUS t) {
        // An unconditional removal goes on even when the active containers could not be cleared
        // from the drive.
        if (!a->unconditional) {
          last = failed = t;
          continue;
        }
      }
    }
    s = SendMember(ctx, 6, member, uint32_t(id));
    if (s != FSA_STS_SUCCESS)
      failed = s;
    else
      last = FSA_STS_SUCCESS;
  }
  if (attached) DS_Offline(ctx, set);
  CT_ReConfig(ctx, 1);
  if (last == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
  // The return value follows the last drive handled, and flag 4 reports an earlier failure behind
  // a final success. If the second of three drives fails and the third succeeds, the caller gets
  // success with flag 4; if the third fails, it gets that failure with flag 0.
  a->resultFlags = (last == FSA_STS_SUCCESS && failed != FSA_STS_SUCCESS) ? 4 : 0;
  return last;
}
