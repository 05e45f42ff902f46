// Failover spaces (dedicated, global and candidate spares), the automatic
// failover switch, failing a drive's partitions, the raw file-system
// request block, and the removal and update of a container's file system.
// Change steps undo the steps already done when a later one fails.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct_container.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_failover.h"
#include "fsa/diskset.h"

namespace {

// Stands in for a container number to select the global spare list.
const uint32_t kCtfAll = 0x80000000;
// Matches the slice buffer in CtfListed: a 4-byte count plus 64 entries of 4 bytes is 260.
const uint32_t kCtfMost = 64;

bool CtfWritable(const FSAAPI_CONTEXT* ctx) {
  return ctx->accessMode == FSA_ACC_READ_WRITE || ctx->accessMode == FSA_ACC_LL_READ_WRITE ||
         ctx->accessMode == FSA_ACC_UTILITY;
}

// The drive handle of a device address; -1 when the address names none.
int32_t CtfDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d) {
  if (d.kind != 0 && d.kind != 2 && d.kind != 3 && d.kind != 4) return -1;
  // A devsPerBus of zero turns this check off; with 16, targets 0 to 15 pass.
  if (ctx->generalInfo.devsPerBus && d.scsi.target >= ctx->generalInfo.devsPerBus) return -1;
  // The handle is turned back into bus and LUN, and a mismatch means that the address could not be
  // represented.
  int32_t h = FsaApiGetDevtFromBLT(ctx, d.scsi.bus, d.scsi.target, d.scsi.lun);
  if (FsaApiGetBusFromDeviceHandle(ctx, h) != d.scsi.bus || FsaApiGetLunFromDeviceHandle(ctx, h) != d.scsi.lun)
    return -1;
  return h;
}

// A device address from a drive handle, owned by the disk set's adapter.
FSA_STORAGE_DEVICE CtfStandard(FSAAPI_CONTEXT* ctx, uint32_t drive) {
  FSA_STORAGE_DEVICE d;
  std::memset(&d, 0, sizeof d);
  d.scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, int32_t(drive)));
  d.scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, int32_t(drive)));
  d.scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, int32_t(drive)));
  FSA_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof info);
  // Without a disk set owner the address falls back to this adapter's own serial number.
  const bool owned = CT_GetDriveDiskSetInfo(ctx, drive, &info) == FSA_STS_SUCCESS && info.ownerId != 0;
  d.scsi.adapterSerialNumber = owned ? uint32_t(info.ownerId) : ctx->generalInfo.serialNumber;
  return d;
}

// Serial number in the low 32 bits, second serial number in the high 32, the form in which disk
// sets name their owner.
uint64_t CtfOwnerId(const FSAAPI_CONTEXT* ctx) {
  return uint64_t(ctx->generalInfo.serialNumber) | uint64_t(ctx->generalInfo.serialNumber2) << 32;
}

bool CtfCandidateSpares(const FSAAPI_CONTEXT* ctx) { return (ctx->generalInfo.supportedOptions2 & 0x8) != 0; }

// The missing entries of the PPI copy (room for every held entry).
std::vector<FSA_PPI_ENTRY> CtfMissing(FSAAPI_CONTEXT* ctx) {
  FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
  std::vector<FSA_PPI_ENTRY> out;
  if (!copy || !copy->held) return out;
  // The call below is given no buffer size, so the vector is made large enough for either counter
  // first and trimmed to the reported number afterwards.
  out.resize(std::max(copy->held, copy->count));
  uint32_t n = 0;
  CT_GetMissingPPITableEntries(ctx, out.data(), &n);
  out.resize(std::min<size_t>(n, out.size()));
  return out;
}

// The devices of a failover slice list; bit 31 marks a slice to skip in a
// container's list and is cleared in the global list.
std::vector<std::pair<uint32_t, FSA_STORAGE_DEVICE>> CtfListed(FSAAPI_CONTEXT* ctx, uint32_t container) {
  uint8_t slices[260] = {};
  CT_GetFailover(ctx, container, slices);
  std::vector<std::pair<uint32_t, FSA_STORAGE_DEVICE>> out;
  const uint32_t count = std::min<uint32_t>(CtU32(slices, 0), kCtfMost);
  for (uint32_t i = 0; i < count; ++i) {
    // The skip mark is the same bit as kCtfAll. In the global list it is stripped and the slice
    // kept; in a container's list the slice is passed over.
    uint32_t slice = CtU32(slices, 4 + 4 * i);
    if (container == kCtfAll)
      slice &= 0x7FFFFFFF;
    else if (slice & 0x80000000)
      continue;
    uint32_t usable = 0, maxUsable = 0, third = 0, drive = 0, fifth = 0, type = 0;
    CT_GetSliceInfo(ctx, slice, &usable, &maxUsable, &third, &drive, &fifth, &type);
    out.emplace_back(slice, CtfStandard(ctx, drive));
  }
  return out;
}

// Kind and adapter serial are left out of the comparison; bus, target and LUN decide.
bool CtfSameDevice(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target && a.scsi.lun == b.scsi.lun;
}

// Sends step(slice) for each slice in order; on a failure sends undo(slice)
// for those already done and throws the failure.
template <typename Step, typename Undo>
void CtfEachOrUndo(const std::vector<uint32_t>& slices, Step&& step, Undo&& undo) {
  // The step gets the index, so it can reach the matching device too, while undo gets the slice.
  // If index 2 fails, slices 0 and 1 are undone.
  for (size_t i = 0; i < slices.size(); ++i) {
    try {
      step(i);
    } catch (FSA_STATUS s) {
      // A failing undo is swallowed so that the remaining ones still run and the caller sees the
      // first failure.
      for (size_t j = 0; j < i; ++j) try {
          undo(slices[j]);
        } catch (FSA_STATUS) {
        }
      throw s;
    }
  }
}

// Carries out one operation on this adapter. 0 and 1 assign and clear spares of container S, 3 and
// 4 do the same for the global list, and 2 and 5 list the two. Any other code returns 29, so
// CtfSpace must turn 6 into 0 and handle 7 and 8 itself.
FSA_STATUS CtfByUid(FSAAPI_CONTEXT* ctx, uint32_t S, uint32_t op, uint32_t* count, FSA_STORAGE_DEVICE* devices) {
  const uint32_t c = std::min<uint32_t>(count ? *count : 0, kCtfMost);
  std::vector<uint32_t> slices;
  bool missingFound = false;
  uint32_t missingId = 0;
  if (op == 0 || op == 1 || op == 3 || op == 4) {
    // The entry points admit read-only contexts because listing needs no more, so changes are
    // checked for write access here.
    if (!CtfWritable(ctx)) return FSA_STS_NEED_READ_WRITE;
    if (!devices && c) return FSA_STS_BAD_PARAMETER;
    if (c) PCK_ValidateChannelMode(ctx, 1, devices, c);
    // All slices are looked up before the first change, so an unusable device is reported while
    // there is still nothing to undo.
    for (uint32_t i = 0; i < c; ++i) {
      if (devices[i].scsi.target > ctx->generalInfo.devsPerBus) FsaThrowStatus(12);
      try {
        slices.push_back(uint32_t(CT_GetSliceFromDriveHandle(ctx, uint32_t(CtfDrive(ctx, devices[i])), 1, nullptr)));
      } catch (FSA_STATUS s) {
        // Only a global clear may go on without a slice: status 12 can mean a spare whose disk is
        // gone, which is then sought by handle among the missing entries.
        if (op != 4 || s != FSA_STATUS(12)) return s;
        const uint32_t handle =
            uint32_t(FsaApiGetDevtFromBLT(ctx, devices[i].scsi.bus, devices[i].scsi.target, devices[i].scsi.lun));
        bool found = false;
        for (const FSA_PPI_ENTRY& e : CtfMissing(ctx))
          if ((e.flags & 0x0F) == 3 && e.cookie == handle) {
            missingFound = found = true;
            missingId = e.uid;
            break;
          }
        if (!found) return s;
        // Keeps slices in step with devices by index; the missing spare is cleared by its uid
        // instead.
        slices.push_back(0xFFFFFFFF);
      }
    }
  }
  switch (op) {
    case 0:
    case 3: {
      const uint32_t target = op == 0 ? S : kCtfAll;
      CtfEachOrUndo(
          slices,
          [&](size_t i) {
            CT_AssignFailover(ctx, target, slices[i]);
            // Once assigned, the drive is a real spare and drops its candidate mark.
            if (CtfCandidateSpares(ctx)) CT_ClrCandidateSpare(ctx, uint32_t(CtfDrive(ctx, devices[i])));
          },
          [&](uint32_t slice) { CT_ClearFailover(ctx, target, slice); });
      break;
    }
    case 1: {
      // Every device must be in the container's list before any is cleared; one stranger returns
      // 553 with nothing changed.
      const auto listed = CtfListed(ctx, S);
      for (uint32_t i = 0; i < c; ++i) {
        bool match = false;
        for (const auto& l : listed) match = match || CtfSameDevice(l.second, devices[i]);
        if (!match) return FSA_STATUS(553);
      }
      CtfEachOrUndo(
          slices, [&](size_t i) { CT_ClearFailover(ctx, S, slices[i]); },
          [&](uint32_t slice) { CT_AssignFailover(ctx, S, slice); });
      break;
    }
    case 4:
      // A missing spare has no slice to clear, so its recorded uid is used.
      if (missingFound) {
        CT_ClearFailover(ctx, 100, missingId);
        break;
      }
      CtfEachOrUndo(
          slices, [&](size_t i) { CT_ClearFailover(ctx, kCtfAll, slices[i]); },
          [&](uint32_t slice) { CT_AssignFailover(ctx, kCtfAll, slice); });
      break;
    case 2:
    case 5: {
      const auto listed = CtfListed(ctx, op == 2 ? S : kCtfAll);
      if (!count) return FSA_STS_BAD_PARAMETER;
      // The caller's room is saved before count is overwritten with the full length. With room for
      // 2 and 5 listed, count becomes 5, nothing is copied and the result is still success, so
      // callers must compare the two.
      const uint32_t room = *count;
      *count = uint32_t(listed.size());
      if (listed.size() > room) return FSA_STS_SUCCESS;
      if (!devices && !listed.empty()) return FSA_STS_BAD_PARAMETER;
      for (size_t i = 0; i < listed.size(); ++i) devices[i] = listed[i].second;
      break;
    }
    default: return FSA_STATUS(29);
  }
  return FSA_STS_SUCCESS;
}

// Spares for snapshots are refused unless the adapter has option 0x100000 or its version fields
// read 5, 0 and 2.
bool CtfSnapshotSpareRefused(const FSAAPI_CONTEXT* ctx) {
  const uint8_t* gi = reinterpret_cast<const uint8_t*>(&ctx->generalInfo);
  const bool fw502 = gi[523] == 5 && gi[522] == 0 && CtU16(gi, 520) == 2;
  return !(ctx->generalInfo.supportedOptions2 & 0x100000) && !fw502;
}

// Sorts the request by operation: changes are split by disk owner between this adapter and its
// partner, candidate marks are set drive by drive, and lists are merged from both sides. A remote
// connection of a recent enough level hands the whole call over the network.
FSA_STATUS CtfSpace(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, uint32_t op, uint32_t* count,
                    FSA_STORAGE_DEVICE* devices) {
  bool validate = false;
  // Operation 6 is an assignment that first checks that the spares are large enough.
  if (op == 6) {
    validate = true;
    op = 0;
  }
  const uint8_t* gi = reinterpret_cast<const uint8_t*>(&ctx->generalInfo);
  if (ctx->connectionKind == 1 && gi[499] > 1 && gi[498] > 1)
    return NetworkFailoverSpace(ctx, container, op, count, devices);
  uint32_t S = 0;
  if (container) {
    const uint32_t n = CT_GetInternalID(container);
    if (CtfSnapshotSpareRefused(ctx) && PCK_ContainerIs(ctx, n, CTR_IS_SNAPSHOT, 1)) return FSA_STS_NOT_SUPPORTED;
    void* owner = nullptr;
    // The serial number must be read through the adapter that owns the container, so its handle is
    // looked up first; an unknown adapter throws 3. Without a container, S stays 0.
    for (uint32_t i = 0; i < ctx->adapterListCount && i < 16 && !owner; ++i)
      if (ctx->adapterList[i].serialNumber == container->adapterSerialNumber) owner = ctx->adapterList[i].handle;
    if (!owner) FsaThrowStatus(3);
    FSA_STATUS s = CT_GetContainerSerialNumber(owner, n, &S);
    if (s != FSA_STS_SUCCESS) throw s;
  }
  const uint32_t given = count ? *count : 0;
  // At least one entry, so a caller asking only for the size still gets a valid buffer underneath;
  // at most 64.
  const uint32_t n = std::min<uint32_t>(given == 0 ? 1 : given, kCtfMost);
  std::vector<FSA_STORAGE_DEVICE> local, partner;
  local.reserve(n);
  FSA_STATUS result = FSA_STS_SUCCESS;
  // These two operations read the missing entries from the PPI copy, so it is reloaded when
  // absent, invalid or when header word 1 has changed.
  if (op == 4 || op == 5) {
    FSA_PPI_TABLE_HDRS headers;
    std::memset(&headers, 0, sizeof headers);
    CT_GetPPITableHeaders(ctx, &headers);
    FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
    if (!copy || !copy->valid || copy->headers.words[1] != headers.words[1]) CT_GetPPITable(ctx);
  }
  if (op == 0 || op == 1 || op == 3 || op == 4) {
    if (!devices) return FSA_STS_BAD_PARAMETER;
    const uint32_t handled = std::min(given, kCtfMost);
    for (uint32_t i = 0; i < handled; ++i) {
      const int32_t drive = CtfDrive(ctx, devices[i]);
      FSA_DISK_SET_INFO info;
      std::memset(&info, 0, sizeof info);
      result = CT_GetDriveDiskSetInfo(ctx, uint32_t(drive), &info);
      // A disk of kind 3 stops the request here, before any device has been changed.
      if (info.kind == 3) FsaThrowStatus(429);
      // Disks of kind 1 belong to one adapter and may need the partner; for other kinds, or when
      // this adapter is the owner, the change is made here.
      if (info.kind != 1 || info.ownerId == CtfOwnerId(ctx)) {
        local.push_back(devices[i]);
      } else if (ctx->partnerHandle) {
        FSAAPI_CONTEXT* p = UtilGetContextFromHandle(ctx->partnerHandle);
        if (p && info.ownerId == CtfOwnerId(p)) {
          // The partner may address the same disk differently, so it gets a mapped copy and the
          // caller's array stays untouched.
          FSA_STORAGE_DEVICE mapped = devices[i];
          FsaClusterMapToPartner(ctx, &devices[i], &mapped);
          partner.push_back(mapped);
        }
      }
    }
    if (!local.empty()) {
      // Checks all local spares before the first is assigned, since the check throws on failure.
      if (validate) PCK_ValidateContainerDedicatedHotSpares(ctx, container, uint32_t(local.size()), local.data());
      uint32_t k = uint32_t(local.size());
      result = CtfByUid(ctx, S, op, &k, local.data());
    }
    if (!partner.empty()) {
      uint32_t k = uint32_t(partner.size());
      result = NetworkFailoverSpaceByUniqueCtrID(ctx->partnerHandle, S, op, &k, n, partner.data());
    }
    return result;
  }
  if (op == 7 || op == 8) {
    // Candidate marks apply to drives, not containers, so S plays no part here.
    if (!CtfCandidateSpares(ctx)) return FSA_STS_NOT_SUPPORTED;
    if (!CtfWritable(ctx)) return FSA_STS_NEED_READ_WRITE;
    PCK_ValidateChannelMode(ctx, 1, devices, given);
    const uint32_t handled = std::min(given, kCtfMost);
    for (uint32_t i = 0; i < handled; ++i) {
      const uint32_t drive = uint32_t(CtfDrive(ctx, devices[i]));
      op == 7 ? CT_SetCandidateSpare(ctx, drive) : CT_ClrCandidateSpare(ctx, drive);
    }
    return FSA_STS_SUCCESS;
  }
  std::vector<FSA_STORAGE_DEVICE> missing;
  if (op == 5)
    for (const FSA_PPI_ENTRY& e : CtfMissing(ctx)) {
      // Listed are entries with 3 in the low four flag bits, a nonzero span and a usable cookie.
      if ((e.flags & 0x0F) != 3 || e.span == 0 || e.cookie == 0xFFFF) continue;
      FSA_STORAGE_DEVICE d;
      std::memset(&d, 0, sizeof d);
      // CtfDrive refuses kind 1, so handing this address back to a global clear leads to the
      // lookup among missing entries if the slice lookup reports 12.
      d.kind = 1;
      d.scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, int32_t(e.cookie)));
      d.scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, int32_t(e.cookie)));
      d.scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, int32_t(e.cookie)));
      d.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
      missing.push_back(d);
    }
  local.assign(n, FSA_STORAGE_DEVICE{});
  // Goes in as the room and comes back as the list length, which may exceed n.
  uint32_t i = n;
  result = CtfByUid(ctx, S, op, &i, local.data());
  uint32_t j = 0;
  if (ctx->partnerHandle) {
    partner.assign(n, FSA_STORAGE_DEVICE{});
    j = n;
    result = NetworkFailoverSpaceByUniqueCtrID(ctx->partnerHandle, S, op, &j, n, partner.data());
    // On failure j could still hold the room passed in, and those entries would be counted as
    // devices.
    if (result != FSA_STS_SUCCESS) j = 0;
  }
  // The count is stored before the size checks, so a caller learns the length needed: 3 local, 2
  // partner and 1 missing give 6, and room for 4 returns FSA_STS_BUFFER_TOO_SMALL.
  const uint64_t total = uint64_t(i) + j + missing.size();
  if (count) *count = uint32_t(total);
  if (!devices) return FSA_STS_SUCCESS;
  if (total > given) return FSA_STS_BUFFER_TOO_SMALL;
  // The list held only n devices; a longer one is reported, not copied.
  if (i > n || j > n) return FSA_STS_BUFFER_TOO_SMALL;
  // Fixed order: this adapter's spares, the partner's, then the missing ones.
  uint32_t at = 0;
  for (uint32_t k = 0; k < i; ++k) devices[at++] = local[k];
  for (uint32_t k = 0; k < j; ++k) devices[at++] = partner[k];
  for (const FSA_STORAGE_DEVICE& d : missing) devices[at++] = d;
  return result;
}

// Collects the largest member length over a container's tree.
void CtfLargest(FSAAPI_CONTEXT* ctx, uint32_t container, unsigned long long* largest, int depth) {
  // Containers that name each other as members end here.
  if (depth > 8) return;
  // Holds a 496-byte head and 128 members of 28 bytes each: 496 + 3584 = 4080.
  const uint32_t bytes = 4080;
  std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[bytes]());
  if (!info) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  FSA_STATUS s = CT_GetContainerInfoOf(ctx, container, info.get(), bytes);
  if (s != FSA_STS_SUCCESS) throw s;
  // The member count comes from the reply and is capped at 128, so the loop stays inside the
  // buffer.
  const uint32_t members = std::min<uint32_t>(CtU32(info.get(), 260), (bytes - 496) / 28);
  // Nonzero means the members are disk partitions with lengths; zero means they are containers to
  // descend into.
  const bool devices = CtU32(info.get(), 64) != 0;
  for (uint32_t i = 0; i < members; ++i) {
    if (devices) {
      uint64_t length = 0;
      // Offset 516 is not a multiple of 8, so the length is copied out rather than read through a
      // 64-bit pointer.
      std::memcpy(&length, info.get() + 516 + 28 * i, 8);
      *largest = std::max<unsigned long long>(*largest, length);
    } else {
      const uint32_t member = CtU32(info.get(), 496 + 28 * i);
      // 0xFFFFFFFF marks a member place with no container in it.
      if (member != 0xFFFFFFFF) CtfLargest(ctx, member, largest, depth + 1);
    }
  }
}

}  // namespace

// Without a container the size is 0, which sets no minimum for a spare.
void PCK_LargestTreeMemberSize(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, unsigned long long* size) {
  *size = 0;
  if (container) CtfLargest(ctx, CT_GetInternalID(container), size, 0);
}

// Each spare must have a single free run at least as large as the largest member of the
// container's tree, because a rebuilt member has to fit in one piece.
void PCK_ValidateContainerDedicatedHotSpares(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, uint32_t count,
                                             const FSA_STORAGE_DEVICE* devices) {
  unsigned long long largest = 0;
  PCK_LargestTreeMemberSize(ctx, container, &largest);
  CT_UpdateCache(ctx);
  // Failures found under the lock are stored and thrown after the lock's scope has ended.
  uint32_t failure = FSA_STS_SUCCESS;
  {
    FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx);
    CtCacheLock hold(cache);
    for (uint32_t i = 0; i < count && failure == FSA_STS_SUCCESS; ++i) {
      const int32_t drive = CtfDrive(ctx, devices[i]);
      try {
        // Called just for its exception, which tells that the drive cannot give a slice.
        CT_GetSliceFromDriveHandle(ctx, uint32_t(drive), 1, nullptr);
      } catch (FSA_STATUS s) {
        failure = s;
        break;
      }
      unsigned long long free = 0;
      for (uint32_t e = 0; cache && e < cache->count; ++e) {
        const FSA_PARTITION_CACHE_ELEMENT& el = cache->elements[e];
        // Unused entries carry 0xFFFFFFFF, the same value as a failed CtfDrive, and must not match
        // it.
        if (CtU32(&el, 40) == 0xFFFFFFFF || CtU32(&el, 40) != uint32_t(drive)) continue;
        if (CtU32(&el, 24) == 0 || el.locationKind != CT_PCE_FREE) continue;
        // Takes the largest run, not the sum: free runs of 100 and 300 blocks give 153600 bytes.
        free = std::max<unsigned long long>(free, uint64_t(CtU32(&el, 28)) * 512);
      }
      // A run of exactly the needed size passes.
      if (free < largest) failure = 607;
    }
  }
  if (failure != FSA_STS_SUCCESS) FsaThrowStatus(failure);
}

FSA_STATUS PCK_ValidateNoFSTaskIsRunning(FSAAPI_CONTEXT* ctx) {
  FSA_TASK_DESCRIPTOR list[29];
  std::memset(list, 0, sizeof list);
  AIF_GetTaskListForAll(ctx, list);
  return FSA_STS_SUCCESS;
}

// Wraps a raw request in a 512-byte block, sends it and copies the answer out of the same block.
// Request and reply both sit at offset 32, so 480 bytes is the limit for either.
void FS_SendReceiveFib(FSAAPI_CONTEXT* ctx, const void* request, uint32_t requestLength, void* reply,
                       uint32_t replyLength) {
  // The block carries 480 bytes after its header.
  if (requestLength > 480 || replyLength > 480) FsaThrowStatus(FSA_STS_BAD_PARAMETER);
  uint8_t block[512] = {};
  CtSet32(block, 0, 33);
  CtSet16(block, 4, 300);
  block[6] = 1;
  CtSet16(block, 8, uint16_t(requestLength));
  // With length zero the request pointer is never touched and may be null; the same goes for the
  // reply.
  if (requestLength) std::memcpy(block + 32, request, requestLength);
  FsaInternalSendReceiveFib(ctx, reinterpret_cast<FIB*>(block), 1, 512);
  if (replyLength) std::memcpy(reply, block + 32, replyLength);
}

extern "C" {

// Opened as read-only because listing is allowed to readers; the changing operations test the
// access mode themselves.
FSA_STATUS FsaFailoverSpace(void* handle, const tag_FSA_CONTAINER* container, FSA_FAILOVER_FUNCTION op, uint32_t* count,
                            FSA_STORAGE_DEVICE* devices) {
  return FsaGuarded("FsaFailoverSpace", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return CtfSpace(ctx, container, uint32_t(op), count, devices); });
}

// Takes the container's serial number directly and acts on this adapter alone, without the owner
// lookup, partner split or size check of CtfSpace.
FSA_STATUS FsaFailoverSpaceByUniqueCtrID(void* handle, uint32_t serial, FSA_FAILOVER_FUNCTION op, uint32_t* count,
                                         FSA_STORAGE_DEVICE* devices) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  try {
    FSA_STATUS st = FsaEntryCheck(ctx, START_READ_ONLY_ROUTINE);
    if (st != FSA_STS_SUCCESS) return st;
    // Created after the entry check has passed, so a refused call leaves without it.
    FINISH_OPEN finish(ctx);
    return FsaGuardedBody(ctx, START_READ_ONLY_ROUTINE,
                          [&](FSAAPI_CONTEXT* c) { return CtfByUid(c, serial, uint32_t(op), count, devices); });
  } catch (FSA_STATUS s) {
    return s;
  }
}

FSA_STATUS FsaSetAutomaticFailover(void* handle, int on) {
  return FsaGuarded("FsaSetAutomaticFailover", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    try {
      CT_UseAutoFailover(ctx, uint32_t(on));
    } catch (FSA_STATUS) {
      // Whatever the adapter reported, callers get the one status 469.
      FsaThrowStatus(469);
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaSetAutomaticFailoverEx(void* handle, uint32_t index, int on) {
  return FsaGuarded("FsaSetAutomaticFailoverEx", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // Both limits matter: the list holds 16 entries, and those past adapterListCount are not
    // filled.
    if (index >= ctx->adapterListCount || index >= 16) return FSA_STATUS(3);
    // On a remote connection adapters other than the first are named by serial number; otherwise
    // the entry's own handle is used.
    if (index != 0 && ctx->connectionKind == 1)
      return NetworkSetAutomaticFailoverEx(ctx, ctx->adapterList[index].serialNumber, on);
    return FsaSetAutomaticFailover(ctx->adapterList[index].handle, on);
  });
}

FSA_STATUS FsaGetAutomaticFailover(void* handle, uint32_t* on) {
  return FsaGuarded("FsaGetAutomaticFailover", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!on) return FSA_STS_BAD_PARAMETER;
    try {
      CT_GetAutoFailover(ctx, on);
    } catch (FSA_STATUS) {
      // As in the setter, the adapter's own status is replaced, here by 470.
      FsaThrowStatus(470);
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaGetAutomaticFailoverEx(void* handle, uint32_t index, uint32_t* on) {
  return FsaGuarded("FsaGetAutomaticFailoverEx", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // Same bounds as the setter, but every index goes through the stored handle.
    if (index >= ctx->adapterListCount || index >= 16) return FSA_STATUS(3);
    return FsaGetAutomaticFailover(ctx->adapterList[index].handle, on);
  });
}

FSA_STATUS FsaFailPartition(void* handle, int, const FSA_STORAGE_DEVICE_SPACE* space) {
  return FsaGuarded("FsaFailPartition", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!space) return FSA_STS_BAD_PARAMETER;
    const uint32_t drive = uint32_t(CtfDrive(ctx, space->device));
    // Runs before any partition is failed, so a refused channel leaves the drive as it was.
    PCK_ValidateChannelMode(ctx, 1, &space->device, 1);
    // Zero start and length mean the whole drive. Otherwise bytes become 512-byte blocks: start
    // 1048576 is block 2048, and the run must match a partition exactly or 14 is thrown.
    if (space->start || space->length)
      CT_SetDeadPartition(ctx, drive, uint32_t(space->start / 512), uint32_t(space->length / 512));
    else
      CT_SetDeadPartitions(ctx, drive);
    return FSA_STS_SUCCESS;
  });
}

// Works in a fixed order: check the container, prepare the removal, clear the file system,
// complete the removal, then expose the container again.
FSA_STATUS FsaRemoveFileSystem(void* handle, const tag_FSA_CONTAINER* container) {
  return FsaGuarded("FsaRemoveFileSystem", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (ctx->connectionKind == 1) return NetworkRemoveFileSystem(ctx, container);
    if (!container) return FSA_STS_BAD_PARAMETER;
    // A container that belongs to the partner restarts the call on the partner's handle, with its
    // own entry checks.
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) return FsaRemoveFileSystem(partner, container);
    const uint32_t n = CT_GetInternalID(container);
    // The result is not used, so a refusal can stop the removal only by throwing.
    PCK_ContainerIs(
        ctx, n,
        CTR_IS_ML_MEMBER | CTR_IS_FTDISK | CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING, 0);
    void* record = nullptr;
    FSA_STATUS s = CT_PrepareCtrRemoval(ctx, n, 1, 0, &record);
    if (s != FSA_STS_SUCCESS) throw s;
    try {
      CT_ClearFileSystem(ctx, n, 1);
    } catch (FSA_STATUS failure) {
      // Closes the prepared removal with 1 for failure before the error goes on; the success path
      // passes 0. Skipping it would leave the preparation open.
      if (record) CT_CtrRemovalComplete(ctx, n, 1, record);
      throw failure;
    }
    CT_CtrRemovalComplete(ctx, n, 0, record);
    // Comes after completion, so the container is not exposed while its removal is still in
    // progress.
    s = CT_ExposeCtr(ctx, n, 0);
    if (s != FSA_STS_SUCCESS) throw s;
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaUpdateFileSystem(void* handle, const tag_FSA_CONTAINER* container, const void* params) {
  return FsaGuarded("FsaUpdateFileSystem", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (ctx->connectionKind == 1) return NetworkUpdateFileSystem(ctx, container, params);
    if (ctx->connectionKind != 0) return FSA_STATUS(59);
    if (!container) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) return FsaUpdateFileSystem(partner, container, params);
    PCK_ContainerIs(
        ctx, CT_GetInternalID(container),
        CTR_IS_ML_MEMBER | CTR_IS_FTDISK | CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING, 0);
    // Checked after the container itself, so an unsuitable container is refused even where no host
    // driver needs an update.
    if (PCK_HasNoHostDriver(ctx)) return FSA_STS_SUCCESS;
    // This system's OS layer has no file-system update.
    return FSA_STS_NOT_AVAILABLE_ON_OS;
  });
}

}  // extern "C"
