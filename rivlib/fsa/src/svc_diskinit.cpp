// Preparing a disk for containers: a fresh FSA partition table after the
// disk's tasks have ended.
#include <cstring>

#include "ds_ops_util.h"
#include "fsa/aif.h"
#include "fsa/os.h"
#include "fsa/storage.h"

using namespace dsops;

namespace {

// Puts a fresh partition table on one disk, on whichever controller of a pair has to do it.
// DiThroughPartner runs first and, through its done flag, either supplies the final status or lets
// the call go on locally. The local part deals with the disk's tasks, then looks at what is
// already on the disk, and only then writes the table and reconfigures. force and override lift
// different refusals, so they are not interchangeable.
const FSA_STATUS kDiAlready = FSA_STATUS(20);

// A shared-bus disk of a context with a partner: the partner's call when
// the partner owns it, or the status that ends the call; 1 goes on locally.
FSA_STATUS DiThroughPartner(FSAAPI_CONTEXT* ctx, int override, const FSA_STORAGE_DEVICE* device, int force, int32_t id,
                            bool* done) {
  *done = false;
  const uint32_t bus = device->scsi.bus;
  // The modulo keeps the shift below 32: bus 33 tests bit 1. Success with done still false means
  // the caller carries on locally.
  if (!ctx->partnerHandle || !((FsaClusterSharedBusMask(ctx) >> (bus % 32)) & 1)) return FSA_STS_SUCCESS;
  *done = true;
  if (ctx->connectionKind == 1) return NetworkInitStorageDeviceForFsa(ctx, override, device, force);
  FSA_DISK_SET_INFO info;
  int shared = 0;
  FSA_STATUS s = FsaGetDriveInfo(ctx->handle, id, &info, &shared);
  // Comes before the force test, so force does not get past a 426.
  if (s == FSA_STATUS(426)) return s;
  if (s == FSA_STS_SUCCESS) {
    if (info.ownerId == OwnerOf(ctx)) {
      *done = false;
      return FSA_STS_SUCCESS;
    }
    // The zero check keeps an unowned disk from matching a partner owner of 0; such a disk ends in
    // 426 below.
    if (info.ownerId != 0 && info.ownerId == PartnerOwner(ctx)) {
      FSA_STORAGE_DEVICE mapped = *device;
      // The partner numbers its buses differently, so a copy of the address gets the mapped bus. A
      // low byte of 255 means no mapping.
      int partnerBus = FsaMapToPartnerBus(ctx->handle, device->scsi.bus);
      if (uint8_t(partnerBus) == 255) return FSA_STATUS(461);
      mapped.scsi.bus = uint8_t(partnerBus);
      return FsaInitStorageDeviceForFsa(ctx->partnerHandle, override, &mapped, force);
    }
    return FSA_STATUS(426);
  }
  if (!force) return s;
  *done = false;
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" FSA_STATUS FsaInitStorageDeviceForFsa(void* handle, int override, const FSA_STORAGE_DEVICE* device,
                                                 int force) {
  return FsaGuarded("FsaInitStorageDeviceForFsa", handle, START_READ_WRITE_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
                      if (!device) return FSA_STS_BAD_PARAMETER;
                      const int32_t id = SCSI_GetInternalID(ctx, device);
                      bool done = false;
                      FSA_STATUS s = DiThroughPartner(ctx, override, device, force, id, &done);
                      if (done) return s;
                      PCK_ValidateChannelMode(ctx, 1, device, 1);
                      FSA_TASK_DESCRIPTOR tasks[29];
                      if (force) {
                        uint32_t n = AIF_GetTaskListForScsi(ctx, uint32_t(id), tasks);
                        // The loops below index tasks, which holds 29 entries; a count of 35 is
                        // cut to 29.
                        if (n > 29) n = 29;
                        for (uint32_t i = 0; i < n; ++i) {
                          uint32_t payload[17] = {};
                          payload[0] = 104;
                          payload[1] = tasks[i].taskId;
                          _FIB reply;
                          std::memset(&reply, 0, sizeof reply);
                          AIF_SendFIB(ctx, payload, sizeof payload, &reply, 1);
                          const uint32_t st = Rd32(reply.data, 4);
                          // Replies 1 and 4 to 7 let the loop go on; a 2, 3 or 8 ends the call
                          // before any wait and before the disk is written.
                          if (!(st == 1 || (st >= 4 && st <= 7))) return FSA_STS_GENERAL_FAILURE;
                        }
                        for (uint32_t i = 0; i < n; ++i) TaskWaitForTaskFinish(ctx, tasks[i].taskId, kTaskStopWaitMs);
                        if (n) faos_Sleep(2000);
                      }
                      // Asked again with or without force: a task still listed ends the call while
                      // the old table is intact.
                      if (AIF_GetTaskListForScsi(ctx, uint32_t(id), tasks) != 0) return FSA_STATUS(145);
                      const int slice = CT_GetSliceFromDriveHandle(ctx, uint32_t(id), 1, nullptr);
                      const int mbr = CT_MbrExists(ctx, uint32_t(slice));
                      if (mbr == 2 && !force) return FSA_STATUS(12);
                      // Either flag lifts this refusal, while the mbr value 2 above yields to
                      // force alone. With mbr 1, override 1 and force 0 the write goes ahead.
                      if (!override && !force && (mbr == 1 || SCSI_hasDosPartition(ctx, slice))) return kDiAlready;
                      if (!force) PCK_CheckAndRemoveActiveCtrs(ctx, uint32_t(id), 0, 0);
                      CT_WriteMBR(ctx, uint32_t(slice), ctx->generalInfo.maxPartsPerDisk);
                      // Must follow the write, so that the reconfiguration meets the new table.
                      CT_ReConfig(ctx, 0);
                      return FSA_STS_SUCCESS;
                    });
}
