// Snapshots (create, remove, sizing advice, statistics), reshaping a
// container into another layout, and the controller's background verify.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct_container.h"
#include "fsa/ct_create_api.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_snapshot.h"
#include "fsa/diskset.h"

namespace {

const unsigned long long kCsDyn =
    CTR_IS_FTDISK | CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING;

// FsaSnapshot enters as a read-only routine because its ops 3 and 4 only report. The right to
// change something is therefore tested here for the other ops, which also lets the two snapshot
// modes and the utility mode through.
bool CsSnapshotWriter(const FSAAPI_CONTEXT* ctx) {
  const FSA_ACCESS m = ctx->accessMode;
  return m == FSA_ACC_READ_WRITE || m == FSA_ACC_LL_READ_WRITE || m == FSA_ACC_SNAPSHOT || m == FSA_ACC_LL_SNAPSHOT ||
         m == FSA_ACC_UTILITY;
}

// Turns the second container into the backing store of a snapshot of source. Its removal is
// prepared, it is moved to a hidden number, and CT_MakeSnapshot then gets the source, the second
// container's old number and the hidden number. A failure after the move puts it back.
FSA_STATUS CsCreate(FSAAPI_CONTEXT* ctx, uint32_t op, const tag_FSA_CONTAINER* source, const tag_FSA_CONTAINER* second,
                    FSA_SNAPSHOT_INFO* info) {
  if (!(ctx->generalInfo.supportedOptions & 0x1)) return FSA_STATUS(472);
  if (!source || !second) return FSA_STS_BAD_PARAMETER;
  const uint32_t a = CT_GetInternalID(source), b = CT_GetInternalID(second);
  // The results of these checks are not read, so a refusal can reach the caller only as a throw.
  PCK_ContainerIs(ctx, a, kCsDyn, 0);
  PCK_ContainerIs(ctx, b, kCsDyn, 0);
  FSA_DISK_SET_INFO setA, setB;
  std::memset(&setA, 0, sizeof setA);
  std::memset(&setB, 0, sizeof setB);
  CT_GetCtrDiskSetInfo(ctx, a, &setA);
  CT_GetCtrDiskSetInfo(ctx, b, &setB);
  // Both containers must be on the same adapter and in the same disk set.
  if (source->adapterSerialNumber != second->adapterSerialNumber || setA.id != setB.id) return FSA_STATUS(509);
  const unsigned long long mask =
      CTR_IS_LOCKED | CTR_IS_SNAPSHOT | CTR_IS_HIDDEN_NUMBER | CTR_IS_TASK_RUNNING | CTR_IS_READ_ONLY;
  PCK_ContainerIs(ctx, a, mask, 0);
  PCK_ContainerIs(ctx, b, mask, 0);
  const bool shared = CTR_BUS_SHARED(ctx, source) != 0;
  // The backing store needs a number outside the accessible range. With a limit of 24, a free
  // number of 20 is refused and 40 passes. Testing this before the removal is prepared means there
  // is nothing to undo yet.
  if (CT_GetNextFreeContainer(ctx, 1, shared ? 0 : 1) < ctx->generalInfo.maxAccessibleContainers)
    return FSA_STATUS(388);
  void* record = nullptr;
  FSA_STATUS s = CT_PrepareCtrRemoval(ctx, b, 0, 0, &record);
  if (s != FSA_STS_SUCCESS) throw s;
  // Asked again instead of reusing the earlier answer, since the removal has been prepared in
  // between.
  const uint32_t hiddenNumber = CT_GetNextFreeContainer(ctx, 1, shared ? 0 : 1);
  bool moved = false;
  try {
    CT_MoveContainer(ctx, b, hiddenNumber);
    moved = true;
    // Ops 1 and 7 set the backup argument and op 8 sets the last one; ops 0 and 6 set neither.
    const uint32_t backup = op == 1 || op == 7 ? 1 : 0;
    // Without a host driver to flush or pause the container, the controller
    // takes the snapshot alone.
    CT_MakeSnapshot(ctx, a, b, hiddenNumber, 0, backup, 0, op == 8 ? 1 : 0);
    if (record) {
      // The record is given up before it is completed, so the handler below cannot complete it a
      // second time if this call fails.
      void* done = record;
      record = nullptr;
      s = CT_CtrRemovalComplete(ctx, b, 1, done);
      if (s != FSA_STS_SUCCESS) throw s;
    }
  } catch (FSA_STATUS failure) {
    // A failure to move back is swallowed so that the caller sees the original error, and the
    // removal record is still completed afterwards.
    if (moved) try {
        CT_MoveContainer(ctx, hiddenNumber, b);
      } catch (FSA_STATUS) {
      }
    if (record) CT_CtrRemovalComplete(ctx, b, 1, record);
    throw failure;
  }
  // Optional result: the IDs of the source's related containers 2 and 3, at bytes 0 and 12. If the
  // source's record cannot be read, info stays zeroed and the call still succeeds.
  if (info) {
    cttype rec;
    uint32_t type = 0;
    std::memset(info, 0, sizeof *info);
    if (CT_GetContainer(ctx, a, &rec, &type)) {
      tag_FSA_CONTAINER first, other;
      CT_GetStandardID(ctx, &first, rec.related[2]);
      CT_GetStandardID(ctx, &other, rec.related[3]);
      std::memcpy(info->bytes, &first, 12);
      std::memcpy(info->bytes + 12, &other, 12);
    }
  }
  return FSA_STS_SUCCESS;
}

// Works out the four related containers, from the container's record or else from the controller's
// own information, then removes the snapshot and either moves the backing container to the number
// in ro or clears what is left of a broken set. Op 5 is the more forgiving form of op 2.
FSA_STATUS CsRemove(FSAAPI_CONTEXT* ctx, uint32_t op, const tag_FSA_CONTAINER* container) {
  if (!container) return FSA_STS_BAD_PARAMETER;
  const uint32_t n = CT_GetInternalID(container);
  // A container that is not configured does not end the call; its relatives may still need
  // cleaning up.
  const bool exists = PCK_ContainerIs(ctx, n, CTR_IS_CONFIGURED, 1) != 0;
  // Only op 2 also refuses a container with a running task.
  if (exists) PCK_ContainerIs(ctx, n, CTR_IS_NOT_SNAPSHOT | (op == 2 ? CTR_IS_TASK_RUNNING : 0), 0);
  // 0xFFFFFFFF stands for no such container and has to be tested before a number is used.
  uint32_t source = 0xFFFFFFFF, backing = 0xFFFFFFFF, rw = 0xFFFFFFFF, ro = 0xFFFFFFFF;
  bool dead = false;
  cttype rec;
  uint32_t type = 0;
  if (CT_GetContainer(ctx, n, &rec, &type)) {
    source = rec.related[0];
    backing = rec.related[1];
    rw = rec.related[2];
    ro = rec.related[3];
    dead = CtU8(&rec, 557) != 0;
  } else {
    std::vector<uint8_t> info(4108);
    FSA_STATUS s = CT_GetContainerInfoOf(ctx, n, info.data(), uint32_t(info.size()));
    if (s != FSA_STS_SUCCESS) throw s;
    const uint32_t t = CtU32(info.data(), 28);
    const uint32_t m0 = CtU32(info.data(), 496), m1 = CtU32(info.data(), 496 + 28);
    const uint32_t partner = CtU32(info.data(), 224);
    // The member order depends on which side n is. With n = 3, t = 5, members 1 and 40 and partner
    // 4, the result is rw 3, source 1, backing 40, ro 4. For other types the two members swap
    // roles and n becomes ro.
    if (t == 5) {
      rw = n, source = m0, backing = m1, ro = partner;
    } else {
      ro = n, backing = m0, source = m1, rw = partner;
    }
    // Having no readable record is treated like the dead flag, which relaxes the lock check and
    // the removal steps below.
    dead = true;
  }
  const bool roExists = ro != 0xFFFFFFFF && PCK_ContainerIs(ctx, ro, CTR_IS_CONFIGURED, 1) != 0;
  cttype backRec;
  uint32_t backType = 0;
  const bool backReadable = backing != 0xFFFFFFFF && CT_GetContainer(ctx, backing, &backRec, &backType);
  if (source != 0xFFFFFFFF && PCK_ContainerIs(ctx, source, CTR_IS_CONFIGURED, 1))
    PCK_ContainerIs(ctx, source, CTR_IS_LOCKED, 0);
  // A backing container that is unreadable, has exactly the flags 0x40000 or belongs to a dead
  // snapshot is not checked for a lock.
  const bool backExempt = !backReadable || backRec.flags == 0x40000 || dead;
  if (!backExempt) PCK_ContainerIs(ctx, backing, CTR_IS_LOCKED, 0);
  void* record = nullptr;
  bool tolerated = false;
  if (roExists) {
    FSA_STATUS s = CT_PrepareCtrRemoval(ctx, ro, dead ? 0 : 1, 0, &record);
    // Op 5 tries once more with other arguments. If that fails too, the error is dropped only when
    // the backing container was exempt above, and tolerated then skips the completion at the end.
    if (s != FSA_STS_SUCCESS && op == 5) {
      s = CT_PrepareCtrRemoval(ctx, ro, 0, 1, &record);
      if (s != FSA_STS_SUCCESS && backExempt) {
        tolerated = true;
        s = FSA_STS_SUCCESS;
      }
    }
    if (s != FSA_STS_SUCCESS) throw s;
  }
  try {
    // When n itself is gone, the removal goes through a partner that still exists: rw if n was ro,
    // otherwise ro. If none exists, only the cleanup below runs.
    if (exists)
      CT_RemoveSnapshot(ctx, n);
    else if (n == ro && rw != 0xFFFFFFFF && PCK_ContainerIs(ctx, rw, CTR_IS_CONFIGURED, 1))
      CT_RemoveSnapshot(ctx, rw);
    else if (roExists)
      CT_RemoveSnapshot(ctx, ro);
    // ro's number passes to the backing container, so from here on ro names that container.
    if (roExists && backReadable) {
      CT_MoveContainer(ctx, backing, ro);
    } else {
      // Nothing can be moved, so dead partitions are cleared on both containers. One that fails to
      // clear is skipped without an event; for the other, the configuration and cache are
      // refreshed before clients hear of the deletion.
      for (uint32_t c : {backing, source}) {
        if (c == 0xFFFFFFFF) continue;
        if (ClearDeadPartitionsOfContainer(ctx->handle, c) != FSA_STS_SUCCESS) continue;
        CT_ReConfig(ctx, 1);
        CT_UpdateCache(ctx);
        FSA_EVENT_DETAILS details;
        std::memset(&details, 0, sizeof details);
        tag_FSA_CONTAINER id;
        CT_GetStandardID(ctx, &id, c);
        std::memcpy(details.bytes, &id, sizeof id);
        AIF_SendEventToAllClients(ctx, FSA_EM_CONTAINER_DELETE, &details);
        SignalWatchDog();
      }
    }
    // Runs only after the move above, so what is cleared is the former backing container under its
    // new number.
    if (!dead && backReadable && roExists) CT_ClearFileSystem(ctx, ro, 1);
  } catch (FSA_STATUS failure) {
    if (record) CT_CtrRemovalComplete(ctx, ro, 1, record);
    throw failure;
  }
  if (record && !tolerated) {
    FSA_STATUS s = CT_CtrRemovalComplete(ctx, ro, 1, record);
    // For a dead snapshot, status 119 from the completion is accepted as success.
    if (s != FSA_STS_SUCCESS && !(dead && s == FSA_STATUS(119))) throw s;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS CsAdvice(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, FSA_SNAPSHOT_INFO* info,
                    uint32_t chunkBytes) {
  if (!container || !info) return FSA_STS_BAD_PARAMETER;
  const uint32_t blocks = uint32_t(CT_GetContainerSize(ctx, CT_GetInternalID(container)) / 512);
  // The advised chunk, in 512-byte blocks, grows with the container: 16 up to 4 GiB, 32 up to 16
  // GiB, 64 up to 128 GiB and 128 above. A 10 GiB container gets 32 blocks, reported as 16384
  // bytes.
  const uint32_t advised = blocks > 0x10000000 ? 128 : blocks > 0x2000000 ? 64 : blocks > 0x800000 ? 32 : 16;
  const uint32_t chunk = chunkBytes / 512;
  // A chunk below 512 bytes becomes 0 here and would divide by zero below.
  if (chunk == 0) return FSA_STATUS(26);
  // Room for a full copy, one bit per chunk and 8 more blocks. For 1 GiB (2097152 blocks) and
  // 32-block chunks, 65536 bits take 8192 bytes or 16 blocks, giving 2097176 blocks.
  const uint64_t backing = ((uint64_t(blocks) / chunk + 7) / 8 + 511) / 512 + blocks + 8;
  std::memset(info, 0, sizeof *info);
  const uint64_t minimum = 10485760, backingBytes = backing * 512;
  std::memcpy(info->bytes, &minimum, 8);
  std::memcpy(info->bytes + 8, &backingBytes, 8);
  CtSet32(info->bytes, 16, advised * 512);
  return FSA_STS_SUCCESS;
}

uint64_t CsU64(const uint8_t* p, size_t at) {
  uint64_t v;
  std::memcpy(&v, p + at, 8);
  return v;
}

FSA_STATUS CsStatistics(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, FSA_SNAPSHOT_INFO* info) {
  if (!container || !info) return FSA_STS_BAD_PARAMETER;
  const uint32_t n = CT_GetInternalID(container);
  PCK_ContainerIs(ctx, n, CTR_IS_NOT_SNAPSHOT, 0);
  uint8_t s[96] = {};
  CT_GetSnapshotInfo(ctx, n, s);
  // Tested before info is written, so the caller's buffer is unchanged on this error.
  if (CtU32(s, 4) == 0) return FSA_STATUS(218);
  uint8_t* w = info->bytes;
  CtSet32(w, 0, CtU32(s, 8));
  // A ratio in thousandths, taken from the 64-bit pair when its divisor is set and otherwise from
  // the 32-bit pair: 250 of 1000 gives 250. The 32-bit product is widened so that it cannot
  // overflow.
  if (CsU64(s, 72)) {
    CtSet32(w, 4, uint32_t(CsU64(s, 80) * 1000 / CsU64(s, 72)));
  } else if (CtU32(s, 12)) {
    CtSet32(w, 4, uint32_t(uint64_t(CtU32(s, 16)) * 1000 / CtU32(s, 12)));
  }
  CtSet32(w, 8, CtU32(s, 24) + CtU32(s, 28) + CtU32(s, 32));
  CtSet32(w, 12, CtU32(s, 36));
  CtSet32(w, 16, CtU32(s, 40) + CtU32(s, 44));
  for (int i = 0; i < 5; ++i) CtSet32(w, 20 + 4 * i, CtU32(s, 48 + 4 * i));
  return FSA_STS_SUCCESS;
}

FSA_STATUS CsApply(FSAAPI_CONTEXT* ctx, const FSA_BG_VERIFY_PARAMS* p) {
  if (!p) return FSA_STS_BAD_PARAMETER;
  // A nonzero words[0] wins, and words[1] is then ignored.
  if (p->words[0])
    CT_VerifySetPriority(ctx, p->words[0]);
  else
    CT_VerifySetPriorityDays(ctx, p->words[1]);
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" {

FSA_STATUS FsaSnapshot(void* handle, uint32_t op, const tag_FSA_CONTAINER* container, const tag_FSA_CONTAINER* second,
                       FSA_SNAPSHOT_INFO* info, uint32_t chunkSize) {
  return FsaGuarded("FsaSnapshot", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (op > 8) return FSA_STATUS(92);
    const bool changes = op != 3 && op != 4;
    if (changes && !CsSnapshotWriter(ctx)) return FSA_STS_NEED_READ_WRITE;
    uint32_t chunk = chunkSize;
    PCK_ValidateUserChunkSize(ctx, &chunk);
    // The remote call gets zeroed objects in place of null pointers; anything written to the local
    // info is dropped.
    if (ctx->connectionKind == 1) {
      tag_FSA_CONTAINER none{};
      FSA_SNAPSHOT_INFO empty{};
      return NetworkSnapshot(ctx, op, container ? container : &none, second ? second : &none, info ? info : &empty,
                             chunk);
    }
    // When another handle is responsible for this container, the whole call is repeated on it. It
    // gets the original chunkSize because it runs its own validation.
    if (container)
      if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
        return FsaSnapshot(partner, op, container, second, info, chunkSize);
    switch (op) {
      case 0:
      case 1:
      case 6:
      case 7:
      case 8: return CsCreate(ctx, op, container, second, info);
      case 2:
      case 5: return CsRemove(ctx, op, container);
      case 3: return CsAdvice(ctx, container, info, chunkSize);
      // Only op 4 gets here, since larger values than 8 were refused at the start.
      default: return CsStatistics(ctx, container, info);
    }
  });
}

FSA_STATUS FsaMorphContainer(void* handle, const tag_FSA_CONTAINER* container, uint32_t newType, uint32_t count,
                             const FSA_STORAGE_DEVICE* devices, uint32_t chunkSize, unsigned long long newSize,
                             int option) {
  return FsaGuarded("FsaMorphContainer", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (chunkSize && (newType == 3 || newType == 1)) return FSA_STATUS(577);
    uint32_t chunk = chunkSize;
    PCK_ValidateUserChunkSize(ctx, &chunk);
    if (ctx->connectionKind == 1)
      return NetworkMorphContainer(ctx, container, newType, count, devices, chunk, newSize, option);
    if (!container || (!devices && count)) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) {
      // The partner may address the same disks differently, so a mapped copy is passed on and the
      // caller's array stays as it was. A disk that maps to bus 255 stops the call.
      std::vector<FSA_STORAGE_DEVICE> copy(devices, devices + count);
      for (FSA_STORAGE_DEVICE& d : copy) {
        FSA_STORAGE_DEVICE out = d;
        FsaClusterMapToPartner(ctx, &d, &out);
        if (out.scsi.bus == 255) return FSA_STATUS(461);
        d = out;
      }
      return FsaMorphContainer(partner, container, newType, count, copy.data(), chunkSize, newSize, option);
    }
    const uint32_t n = CT_GetInternalID(container);
    std::vector<uint8_t> info(4108);
    FSA_STATUS result = CT_GetContainerInfoOf(ctx, n, info.data(), uint32_t(info.size()));
    const uint32_t type = CtU32(info.data(), 28);
    if (type == 1 && newType == 3) {
      CT_UnMirror(ctx, n);
    } else if (type == 3 && newType == 1) {
      std::vector<FSA_STORAGE_DEVICE> given(devices, devices + count);
      const uint8_t* first = info.data() + 496;
      // The list may start with the disk the volume already uses. For the two disks {old, new} the
      // first slot becomes new, and count - 1 = 1 then passes just that disk as the mirror's other
      // half.
      if (count > 1 && given[0].scsi.bus == first[4] && given[0].scsi.target == first[5]) given[0] = given[1];
      tag_FSA_CONTAINER c = *container;
      result = FsaCreateMirrorFromVolume(handle, &c, count ? count - 1 : 0, given.data());
    } else {
      // Bytes become 512-byte blocks split into two 32-bit halves: 4 TiB is 2^33 blocks, so low is
      // 0 and high is 2.
      const uint32_t low = uint32_t(newSize / 512), high = uint32_t((newSize / 512) >> 32);
      result = CT_MorphContainer(ctx, container, newType, count, devices, chunk, low, high, option);
    }
    return result;
  });
}

FSA_STATUS FsaVerifyContainer2(void* handle, int action, FSA_BG_VERIFY_PARAMS* parameters) {
  return FsaGuarded("FsaVerifyContainer2", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    // Action 0 starts the verify, 1 stops it and 2 only applies the parameters.
    if (action < 0 || action > 2) return FSA_STS_BAD_PARAMETER;
    if (action == 2) return CsApply(ctx, parameters);
    std::unique_ptr<FSA_TASK_INFO> task(new (std::nothrow) FSA_TASK_INFO());
    if (!task) return FSA_STS_OUT_OF_MEMORY;
    const bool found = CtFindVerifyTask(ctx, task.get()) != 0;
    if (action == 1) {
      if (!found) return FSA_STATUS(506);
      CT_StartContainerVerify(ctx, 0);
      // The wait is bounded at 500 polls, so success means the stop was requested, not that the
      // task is certainly gone.
      for (int i = 0; i < 500 && CtFindVerifyTask(ctx, task.get()); ++i) faos_Sleep(100);
      return FSA_STS_SUCCESS;
    }
    // A second task is never started beside an existing one. State 0 is refused with 505; in other
    // states the existing task is acted on and the parameters are not applied.
    if (found) {
      if (task->state == 0) return FSA_STATUS(505);
      return CT_TaskAction(ctx, task->descriptor.taskId, 1);
    }
    CT_StartContainerVerify(ctx, 1);
    // Gives the new task a few polls to appear before its priority is set; the parameters are
    // applied even if it has not.
    for (int i = 0; i < 5 && !CtFindVerifyTask(ctx, task.get()); ++i) faos_Sleep(100);
    return CsApply(ctx, parameters);
  });
}

FSA_STATUS FsaVerifyContainer(void* handle, int start) {
  FSA_BG_VERIFY_PARAMS p{};
  // A nonzero first word makes CsApply set the priority rather than the days. Stopping ignores it.
  p.words[0] = 1;
  return FsaVerifyContainer2(handle, start ? 0 : 1, &p);
}

FSA_STATUS FsaVerifyContainerGetInfo(void* handle, uint32_t* info) {
  return FsaGuarded("FsaVerifyContainerGetInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!info) return FSA_STS_BAD_PARAMETER;
    // Cleared first, so having no verify task is reported as success with three zeros.
    info[0] = info[1] = info[2] = 0;
    std::unique_ptr<FSA_TASK_INFO> task(new (std::nothrow) FSA_TASK_INFO());
    if (!task) return FSA_STS_OUT_OF_MEMORY;
    if (CtFindVerifyTask(ctx, task.get())) {
      info[0] = 1;
      info[1] = CtU32(task.get(), 44);
      info[2] = CtU32(task.get(), 48);
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaVerifyContainerGetInfo2(void* handle, uint32_t* info, FSA_BG_VERIFY_PARAMS* parameters) {
  return FsaGuarded("FsaVerifyContainerGetInfo2", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!info || !parameters) return FSA_STS_BAD_PARAMETER;
    // words[0] stays 0, so handing this structure back to FsaVerifyContainer2 selects the days
    // setting again.
    std::memset(parameters, 0, sizeof *parameters);
    CT_VerifyGetPriorityDays(ctx, &parameters->words[1]);
    return FsaVerifyContainerGetInfo(handle, info);
  });
}

void CT_InvalidateServerCache(void* handle) { UtilInvalidServerCache(handle); }

}  // extern "C"
