// The container operation entry (FsaContainer): lock, read-only, priority,
// clear, promote, delete, move, levels, user flags, label, scrub and check,
// morph restart, RAID 5 enabling and the snapshot map. Each operation runs
// its state checks first; OS preparations still open when an operation
// fails are completed with the failure flag at the boundary.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fsa/aif.h"
#include "fsa/channel.h"
#include "fsa/ct_container.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_host.h"
#include "svc_devices.h"

namespace {

// Offsets of the extended container information the operations read.
enum : size_t {
  // Byte offsets into the buffer that CT_GetContainerInfoOf fills; the operations read the words
  // through CtU32, so an offset must stay in step with the layout.
  kCiType = 28,
  kCiUsage = 40,
  kCiPhantom = 44,
  kCiDevices = 64,
  kCiRelated = 104,  // six identifiers, 12 bytes each
  kCiHiddenReconfig = 176,
  kCiReconfigPartner = 180,
  kCiSnapshotPartner = 224,
  kCiMemberCount = 260,
  kCiDeviceName = 420,
  // Entries are 28 bytes each. For a device member they hold the device, then a 64-bit start at 12
  // and a size at 20, both in bytes; where the members are containers, the first word is the
  // container number.
  kCiMembers = 496,
};
const uint32_t kCiBytes = 4108;
const uint32_t kCtcNone = 0xFFFFFFFF;

// Usages that make the "no file system" variants of clear and delete refuse with status 93.
bool CtcCarriesData(uint32_t usage) { return usage == 7 || usage == 8 || usage == 9 || usage == 11 || usage == 13; }

const unsigned long long kCtcMaskA = CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING |
                                     CTR_IS_LOCKED | CTR_IS_PASSTHRU | CTR_IS_FTDISK;
// Adds the states that block an ordinary clear but not the outermost check: snapshots, running
// tasks, read-only and multilevel membership.
const unsigned long long kCtcMaskB =
    kCtcMaskA | CTR_IS_IN_SNAPSHOT | CTR_IS_SNAPSHOT | CTR_IS_TASK_RUNNING | CTR_IS_READ_ONLY | CTR_IS_ML_MEMBER;
// Takes the dynamic-disk and FTDISK bits back out of mask B, so a clear without host check still
// refuses locked, passthru, snapshot, busy, read-only and member containers.
const unsigned long long kCtcMaskC =
    kCtcMaskB & ~(CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING | CTR_IS_FTDISK);
const unsigned long long kCtcReadOnlyMask = CTR_IS_IN_USE | CTR_IS_LOCKED | CTR_IS_IN_SNAPSHOT | CTR_IS_SNAPSHOT |
                                            CTR_IS_BROKEN_MIRROR_SLAVE | CTR_IS_ML_MEMBER;

// Callers drop the result and carry on, so a matching state has to leave by exception; CtcIs
// passes 1 to get the answer back instead.
void CtcThrowIf(FSAAPI_CONTEXT* ctx, uint32_t n, unsigned long long mask) { PCK_ContainerIs(ctx, n, mask, 0); }
bool CtcIs(FSAAPI_CONTEXT* ctx, uint32_t n, unsigned long long mask) { return PCK_ContainerIs(ctx, n, mask, 1) != 0; }

// OS preparations of one call, kept until completed.
class CtcPending {
 public:
  explicit CtcPending(FSAAPI_CONTEXT* ctx) : m_ctx(ctx) {}
  // Records neither completed nor failed (a mounted container's own
  // removal, those after a failing completion) are only freed.
  ~CtcPending() {
    // Complete and Fail clear the open mark before they finish a record, so nothing already handed
    // back is released a second time here.
    for (Item& it : m_items)
      if (it.open) CT_ReleaseCtrRecord(it.record, it.change ? 1 : 0);
  }
  // A copy would hold the same record pointers and release them twice.
  CtcPending(const CtcPending&) = delete;
  CtcPending& operator=(const CtcPending&) = delete;

  // The index of the kept record, or -1 when the preparation gave none.
  int Removal(uint32_t n, int a, int b) {
    void* record = nullptr;
    FSA_STATUS s = CT_PrepareCtrRemoval(m_ctx, n, a, b, &record);
    // Thrown before anything is kept, so a failed preparation leaves no record to complete.
    if (s != FSA_STS_SUCCESS) throw s;
    return Keep(false, n, record);
  }
  // Works like Removal, but the kept item is marked as a change, which later selects
  // CT_CtrChangeComplete and the matching release.
  int Change(uint32_t n) {
    void* record = nullptr;
    FSA_STATUS s = CT_PrepareCtrChange(m_ctx, n, &record);
    if (s != FSA_STS_SUCCESS) throw s;
    return Keep(true, n, record);
  }
  // Accepts -1, so callers can pass on the index of a preparation that gave no record without
  // testing it. Indexes stay valid because items are only appended.
  bool Has(int index) const { return index >= 0 && m_items[size_t(index)].open; }
  // Completes a record with flag 0; its failure is returned.
  FSA_STATUS Complete(int index) {
    // No record, or one already finished, counts as success.
    if (!Has(index)) return FSA_STS_SUCCESS;
    Item& it = m_items[size_t(index)];
    // Cleared before the call: if the completion fails and the caller throws, Fail must not
    // complete the same record again.
    it.open = false;
    return Finish(it, 0);
  }
  // The exception reaches the catch in FsaContainer, where Fail finishes the records that are
  // still open.
  void CompleteOrThrow(int index) {
    FSA_STATUS s = Complete(index);
    if (s != FSA_STS_SUCCESS) throw s;
  }
  // The boundary: every open record is completed with the failure flag.
  void Fail(FSA_STATUS first) {
    // Works in the order of preparation. The status passed in is used for the debug text only; the
    // caller rethrows the original one.
    for (Item& it : m_items) {
      if (!it.open) continue;
      it.open = false;
      FSA_STATUS s = Finish(it, 1);
      if (s != FSA_STS_SUCCESS) {
        UtilPrintDebugFormatted("FsaContainer: Double status failure, second failure status=%d, returning %d\n", int(s),
                                int(first));
        // Gives up after the first failing completion; the records behind it stay open and are
        // freed by the destructor.
        break;
      }
    }
  }

 private:
  struct Item {
    bool change;
    uint32_t number;
    void* record;
    bool open;
  };
  int Keep(bool change, uint32_t n, void* record) {
    // A successful preparation may yield no record; nothing is stored then and -1 stands for it.
    if (!record) return -1;
    m_items.push_back(Item{change, n, record, true});
    return int(m_items.size() - 1);
  }
  FSA_STATUS Finish(const Item& it, int failed) {
    return it.change ? CT_CtrChangeComplete(m_ctx, it.number, failed, it.record)
                     : CT_CtrRemovalComplete(m_ctx, it.number, failed, it.record);
  }

  FSAAPI_CONTEXT* m_ctx;
  std::vector<Item> m_items;
};

std::unique_ptr<uint8_t[]> CtcInfo(FSAAPI_CONTEXT* ctx, uint32_t n) {
  // The trailing parentheses zero the buffer, so fields the call leaves unwritten read as 0.
  std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[kCiBytes]());
  if (!info) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  FSA_STATUS s = CT_GetContainerInfoOf(ctx, n, info.get(), kCiBytes);
  if (s != FSA_STS_SUCCESS) throw s;
  return info;
}

uint32_t CtcMemberCount(const uint8_t* info) {
  // The reported count is cut to the entries that fit, (4108 - 496) / 28 = 129, so loops stepping
  // 28 bytes at a time stay inside the buffer.
  return std::min<uint32_t>(CtU32(info, kCiMemberCount), (kCiBytes - kCiMembers) / 28);
}

void CtcClear(FSAAPI_CONTEXT* ctx, CtcPending& pending, uint32_t n) {
  // The OS side is prepared before the contents go and completed only afterwards. If an exception
  // comes in between, the record is still open and Fail reports the failure to the OS.
  int r = pending.Removal(n, 1, 0);
  CT_Zero(ctx, n);
  pending.CompleteOrThrow(r);
}

void CtcScrubOrCheck(FSAAPI_CONTEXT* ctx, uint32_t n, bool scrub) {
  // Chooses between the two command pairs: the plain scrub or check for a single-level container,
  // the Scrub2 or Check2 form for a multilevel one.
  const bool single = CtcIs(ctx, n, CTR_IS_NOT_MULTILEVEL);
  // Only a scrub is stopped by a dead partition: status 526 for a container that is no snapshot,
  // 145 for a snapshot. A check goes ahead.
  if (scrub && !CtcIs(ctx, n, CTR_HAS_NO_DEAD_PARTITION))
    FsaThrowStatus(CtcIs(ctx, n, CTR_IS_NOT_SNAPSHOT) ? 526 : 145);
  CtcThrowIf(ctx, n, CTR_IS_LOCKED | CTR_IS_PASSTHRU | CTR_IS_NOT_REDUNDANT);
  if (scrub)
    single ? CT_ScrubContainer(ctx, n) : CT_Scrub2Container(ctx, n);
  else
    single ? CT_CheckContainer(ctx, n) : CT_Check2Container(ctx, n);
}

// Clears the dead partitions of every present member device of a container.
void CtcClearMemberDevices(FSAAPI_CONTEXT* ctx, const uint8_t* info) {
  const uint32_t count = CtcMemberCount(info);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = info + kCiMembers + 28 * i;
    FSA_STORAGE_DEVICE device;
    std::memcpy(&device, m, sizeof device);
    uint8_t present[384];
    // Used purely as a presence probe: the returned data is ignored, and a member whose device
    // does not answer is skipped.
    if (SvcEngineDeviceInfo(ctx, &device, present) != FSA_STS_SUCCESS) continue;
    uint64_t start, size;
    // Copied bytewise because the 28-byte entries do not keep 64-bit fields aligned; the first
    // start lies at byte 508.
    std::memcpy(&start, m + 12, 8);
    std::memcpy(&size, m + 20, 8);
    // Packs bus, lun and target into one word: bus 1, lun 0, target 5 gives 0x01000005.
    const uint32_t id = uint32_t(device.scsi.bus) << 24 | uint32_t(device.scsi.lun) << 16 | device.scsi.target;
    // Start and size turn from bytes into 512-byte blocks; 1048576 bytes become 2048 blocks.
    CT_ClearDeadPartition(ctx, id, uint32_t(start >> 9), uint32_t(size >> 9));
  }
}

void CtcDestroyPhantom(FSAAPI_CONTEXT* ctx, uint32_t n) {
  // CtcInfo is not used here because its exception would hide status 11, which has a path of its
  // own below.
  std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[kCiBytes]());
  if (!info) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  uint32_t target = n;
  FSA_STATUS s = CT_GetContainerInfoOf(ctx, n, info.get(), kCiBytes);
  const uint32_t type = CtU32(info.get(), kCiType);
  // For types 5 and 6 the first member entry names another container, and the cleanup is done on
  // that one. The buffer is wiped first so no old field survives a failed second read.
  if (s == FSA_STS_SUCCESS && (type == 5 || type == 6) && CtcMemberCount(info.get()) > 0) {
    target = CtU32(info.get(), kCiMembers);
    std::memset(info.get(), 0, kCiBytes);
    s = CT_GetContainerInfoOf(ctx, target, info.get(), kCiBytes);
  }
  // Without container information the partitions are found by number in the partition cache
  // instead. The call goes through the public entry, and its result does not stop the refresh that
  // follows.
  if (s == FSA_STATUS(11)) {
    ClearDeadPartitionsOfContainer(ctx->handle, target);
    CT_ReConfig(ctx, 1);
    CT_InvalidateCache(ctx);
    CT_UpdateCache(ctx);
    return;
  }
  if (s != FSA_STS_SUCCESS) return;
  // A nonzero word here means the member entries are devices. Otherwise they are container
  // numbers, and the devices one level down are cleared.
  if (CtU32(info.get(), kCiDevices)) {
    CtcClearMemberDevices(ctx, info.get());
  } else {
    std::unique_ptr<uint8_t[]> member(new (std::nothrow) uint8_t[kCiBytes]());
    if (!member) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
    const uint32_t count = CtcMemberCount(info.get());
    for (uint32_t i = 0; i < count; ++i) {
      // The buffer serves each member in turn, so it is wiped to keep one member's data from
      // passing for the next one's. Members that cannot be read are skipped.
      std::memset(member.get(), 0, kCiBytes);
      if (CT_GetContainerInfoOf(ctx, CtU32(info.get(), kCiMembers + 28 * i), member.get(), kCiBytes) == FSA_STS_SUCCESS)
        CtcClearMemberDevices(ctx, member.get());
    }
  }
  CT_ReConfig(ctx, 1);
  CT_InvalidateCache(ctx);
}

// Zeroes the configured-in entries of a phantom; true when there were any.
bool CtcZeroConfiguredEntries(FSAAPI_CONTEXT* ctx, uint32_t n, uint32_t uid, bool hiddenReconfig) {
  // Drops and refills the cache first, so the decision rests on current entries.
  CT_InvalidateCache(ctx);
  CT_UpdateCache(ctx);
  std::vector<uint32_t> zero;
  bool found = false;
  if (FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx)) {
    // Held over both passes, so the entries gathered in the second belong to the same state the
    // first one judged.
    CtCacheLock hold(cache);
    for (uint32_t i = 0; i < cache->count; ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& el = cache->elements[i];
      if (el.locationKind == CT_PCE_FREE) continue;
      uint32_t owner = 0;
      if (CT_GetContainerUIDFromPartition(ctx, &el.partition, &owner, 2) != FSA_STS_SUCCESS || owner != uid) continue;
      // One entry of this uid with bit 0 set at offset 112 is enough to choose zeroing over
      // destroying.
      if (!(CtU32(&el, 112) & 1)) continue;
      found = true;
    }
    // The second pass takes the owner's entries whether or not they carry the bit, leaving out
    // those that are free or have no space.
    if (found)
      for (uint32_t i = 0; i < cache->count; ++i) {
        const FSA_PARTITION_CACHE_ELEMENT& el = cache->elements[i];
        if (el.locationKind == CT_PCE_FREE || el.locationKind == CT_PCE_NO_SPACE) continue;
        uint32_t owner = 0;
        if (CT_GetContainerUIDFromPartition(ctx, &el.partition, &owner, 2) != FSA_STS_SUCCESS || owner != uid) continue;
        // With a hidden reconfiguration, only entries naming this number at offset 52 or 72 are
        // zeroed.
        if (hiddenReconfig && CtU16(&el, 52) != n && CtU16(&el, 72) != n) continue;
        zero.push_back(CtU32(&el, 0));
      }
  }
  // False sends CtcDelete on to the ordinary destruction.
  if (!found) return false;
  // The commands refresh the cache themselves: sent after its mutex is let go.
  for (uint32_t entry : zero) CT_PartitionEntryZero(ctx, entry);
  CT_ReConfig(ctx, 1);
  CT_InvalidateCache(ctx);
  return true;
}

FSA_STATUS CtcDelete(FSAAPI_CONTEXT* ctx, CtcPending& pending, uint32_t n, uint32_t uid, uint32_t op) {
  // Op 13 starts out forced; a phantom may still become forced further down.
  bool force = op == 13;
  std::unique_ptr<uint8_t[]> info = CtcInfo(ctx, n);
  const uint8_t* ci = info.get();
  const bool passthru = CtU32(ci, kCiType) == 21;
  const bool phantom = CtU32(ci, kCiPhantom) != 0;
  char name[52] = {};
  // Copies 51 of 52 zeroed bytes, so the name stays terminated even if the field is full.
  std::memcpy(name, ci + kCiDeviceName, 51);
  // Asked before anything is deleted, since the answer decides at the very end whether the
  // container's own removal is completed.
  const bool mounted = CT_ContainerMounted(ctx, name) != 0;
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, n);
  // Host disk checks apply to a real container without force: one in use by FTDisk gives 315, and
  // the dynamic-disk states throw.
  if (!force && !phantom) {
    int ftdisk = 0;
    FSA_STATUS s = FsaNTCheckFTDiskOnContainer(ctx->handle, &id, &ftdisk);
    if (s != FSA_STS_SUCCESS) throw s;
    if (ftdisk) FsaThrowStatus(315);
    const unsigned long long dyn =
        CTR_IS_FTDISK | CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING;
    if (CtcIs(ctx, n, dyn)) CtcThrowIf(ctx, n, dyn);
  }
  const uint32_t usage = CtU32(ci, kCiUsage);
  // A phantom with usage 0 or 3 is treated as forced from here on, which skips the lock, snapshot
  // and task checks below. Other phantoms still pass through them.
  if (phantom && (usage == 0 || usage == 3))
    force = true;
  else if (!phantom)
    CtcThrowIf(ctx, n, CTR_IS_ML_MEMBER);
  const uint32_t partner = CtU32(ci, kCiReconfigPartner);
  // Both are needed: the hidden-reconfiguration mark and a partner number other than all ones.
  const bool hasPartner = CtU32(ci, kCiHiddenReconfig) != 0 && partner != kCtcNone;
  if (!force) {
    CtcThrowIf(ctx, n, CTR_IS_LOCKED | CTR_IS_IN_SNAPSHOT | CTR_IS_TASK_RUNNING);
    // Without force, a container whose reconfiguration partner has a different number is refused.
    if (hasPartner && partner != n) FsaThrowStatus(402);
  }
  uint32_t number = n;
  bool replaced = false;
  if (hasPartner && !phantom) {
    // A real container under reconfiguration is deleted through its partner: number and uid both
    // switch to the identifier at byte 180, whose uid follows four bytes later.
    number = partner;
    uid = CtU32(ci, kCiReconfigPartner + 4);
    replaced = number != n;
  }
  // Ops 10 and 11 must not destroy contents, so the data usages and usage 4 are refused before any
  // task is ended or record prepared.
  if ((op == 10 || op == 11) && (CtcCarriesData(usage) || usage == 4)) FsaThrowStatus(93);
  // Ends the tasks on the requested container n, not on the partner number chosen above.
  if (force && !phantom) EndAllApiTasksOnContainer(ctx, n, 1);

  int partnerRecord = -1, ownRecord = -1;
  bool real = false;
  if (CtcIs(ctx, number, CTR_IS_CONFIGURED)) {
    real = true;
    cttype rec;
    uint32_t fwType = 0;
    // The snapshot links are followed only if the record can be read and the container is not
    // dead.
    if (CT_GetContainer(ctx, number, &rec, &fwType) && !CT_IsContainerDead(ctx, number)) {
      // Read-write snapshots name their read-only partner at 552, read-only
      // ones their read-write partner at 548.
      if (fwType == 5) {
        CT_RemoveSnapshot(ctx, number);
        // The partner needs an OS removal too. Its record stays open until the destruction has
        // succeeded and is completed at the end.
        partnerRecord = pending.Removal(rec.related[3], 1, force);
      } else if (fwType == 6) {
        CT_RemoveSnapshot(ctx, rec.related[2]);
      }
    }
    // A container still being cleared gets no preparation of its own; the index stays -1, which
    // Complete takes as success.
    if (!CtcIs(ctx, number, CTR_IS_CLEARING)) ownRecord = pending.Removal(number, 1, force);
  } else {
    // An unconfigured number must exist as phantom or real, except when it was replaced by the
    // partner's.
    if (!replaced && !CT_PhantomOrRealExists(ctx, number, 1)) FsaThrowStatus(11);
    // For an unconfigured container the OS preparation is best effort: a failure is swallowed and
    // the deletion goes on without a record.
    if (!IsTopMostOsW2K(ctx)) try {
        ownRecord = pending.Removal(number, 1, force);
      } catch (FSA_STATUS) {
      }
  }
  // Clearing the file system is also best effort. Usages 0, 3 and 4 are left out.
  if (usage != 0 && usage != 3 && usage != 4) try {
      CT_ClearFileSystem(ctx, number, 0);
    } catch (FSA_STATUS) {
    }
  bool kept = false;
  // If the configured entries were zeroed, the phantom is already dealt with and the destroy step
  // is skipped.
  if (phantom) kept = CtcZeroConfiguredEntries(ctx, number, uid, hasPartner);
  if (!kept) {
    const bool old = CtU8(&ctx->generalInfo, 523) < 3;
    // Only firmware with a value below 3 in this byte needs the conflict check, and only for a
    // real container.
    if (old && !phantom && !CT_CheckConflicts(ctx, number)) FsaThrowStatus(421);
    if (real || !phantom) {
      const bool byNumber = old || passthru;
      // The last argument says how the first is to be read: 0 for a container number, 1 for a uid.
      // Older firmware and passthru containers go by number.
      CT_DestroyContainer(ctx, byNumber ? number : uid, force ? 1 : 0, byNumber ? 0 : 1);
    } else {
      CtcDestroyPhantom(ctx, number);
    }
  }
  // For a phantom the delete event is sent from here, with the container's standard identifier at
  // the start of the details.
  if (phantom) {
    FSA_EVENT_DETAILS details;
    std::memset(&details, 0, sizeof details);
    std::memcpy(details.bytes, &id, sizeof id);
    AIF_SendEventToAllClients(ctx, FSA_EM_CONTAINER_DELETE, &details);
    SignalWatchDog();
  }
  // The snapshot partner comes first and its failure ends the call; a failing completion of the
  // container's own removal is ignored, because the container is already gone.
  pending.CompleteOrThrow(partnerRecord);
  if (!mounted) (void)pending.Complete(ownRecord);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CtcLocal(FSAAPI_CONTEXT* ctx, CtcPending& pending, const tag_FSA_CONTAINER* c, uint32_t op, void* arg) {
  // Statuses leave either by return or by exception, but only an exception reaches Fail. Once a
  // preparation is open, an error therefore has to be thrown.
  const uint32_t n = CT_GetInternalID(c);
  uint32_t uid = CT_GetInternalUID(c);
  switch (op) {
    case FSA_CO_LOCK:
      CtcThrowIf(ctx, n, CTR_IS_ML_MEMBER);
      CT_LockContainer(ctx, n);
      return FSA_STS_SUCCESS;
    case FSA_CO_UNLOCK:
      // Unlocking is also refused while a task runs on the container; locking is not.
      CtcThrowIf(ctx, n, CTR_IS_TASK_RUNNING | CTR_IS_ML_MEMBER);
      CT_UnlockContainer(ctx, n);
      return FSA_STS_SUCCESS;
    case FSA_CO_MAKE_READ_ONLY:
    case FSA_CO_MAKE_READ_WRITE: {
      CtcThrowIf(ctx, n, kCtcReadOnlyMask);
      // Only the step to read-only is barred for NetWare and NTFS containers; going back to
      // read-write stays possible.
      if (op == FSA_CO_MAKE_READ_ONLY) CtcThrowIf(ctx, n, CTR_IS_NETWARE | CTR_IS_NTFS);
      // The container stays in place, so a change is prepared here and not a removal.
      int r = pending.Change(n);
      op == FSA_CO_MAKE_READ_ONLY ? CT_MakeReadOnly(ctx, n) : CT_MakeReadWrite(ctx, n);
      pending.CompleteOrThrow(r);
      return FSA_STS_SUCCESS;
    }
    case FSA_CO_SET_PRIORITY: {
      if (!CT_CheckConflicts(ctx, n)) return FSA_STATUS(11);
      uint32_t delay = 0;
      std::memcpy(&delay, arg, 4);
      // Delays from 0 to 100 are accepted; 101 gives status 226 and nothing is sent.
      if (delay > 100) return FSA_STATUS(226);
      CT_SetMirrorDelay(ctx, n, delay);
      FSA_EVENT_DETAILS details;
      std::memset(&details, 0, sizeof details);
      std::memcpy(details.bytes, &n, 4);
      AIF_SendEventToAllClients(ctx, FSA_EM_PRIORITY_CHANGE, &details);
      return FSA_STS_SUCCESS;
    }
    // The clear variants form a ladder and enter it at different depths: this one checks the usage
    // and then masks A, B and C, while the variant without host check meets mask C alone. They
    // share one CtcClear at the bottom.
    case FSA_CO_CLEAR_NO_FS:
      CtcThrowIf(ctx, n, kCtcMaskA);
      if (CtcCarriesData(CT_GetContainerUsage(ctx, n))) return FSA_STATUS(93);
      [[fallthrough]];
    case FSA_CO_CLEAR: CtcThrowIf(ctx, n, kCtcMaskA); [[fallthrough]];
    case FSA_CO_CLEAR_INIT:
    case FSA_CO_CLEAR_NEW: CtcThrowIf(ctx, n, kCtcMaskB); [[fallthrough]];
    case FSA_CO_CLEAR_NO_HOST_CHECK:
      CtcThrowIf(ctx, n, kCtcMaskC);
      CtcClear(ctx, pending, n);
      return FSA_STS_SUCCESS;
    case FSA_CO_PROMOTE:
      CtcThrowIf(ctx, n, CTR_IS_LOCKED | CTR_IS_PASSTHRU | CTR_IS_SNAPSHOT | CTR_IS_ML_MEMBER | CTR_IS_MULTILEVEL);
      // Refused with 388 while the next free number still lies below the accessible limit.
      if (CT_GetNextFreeContainer(ctx, 1, 0) < ctx->generalInfo.maxAccessibleContainers) return FSA_STATUS(388);
      CT_Promote(ctx, n);
      return FSA_STS_SUCCESS;
    case FSA_CO_DELETE:
    case FSA_CO_DELETE_NO_FS:
    case FSA_CO_DELETE_ANY_FS:
    case FSA_CO_DELETE_FORCE: return CtcDelete(ctx, pending, n, uid, op);
    case FSA_CO_MOVE: {
      CtcThrowIf(ctx, n, CTR_IS_LOCKED | CTR_IS_PASSTHRU | CTR_IS_SNAPSHOT | CTR_IS_TASK_RUNNING | CTR_IS_ML_MEMBER);
      const uint32_t to = CT_GetInternalID(static_cast<const tag_FSA_CONTAINER*>(arg));
      // The target number must be unused by real containers and phantoms alike, or status 23 comes
      // back.
      if (CT_PhantomOrRealExists(ctx, to, 1)) return FSA_STATUS(23);
      int r = pending.Removal(n, 0, 0);
      CT_MoveContainer(ctx, n, to);
      // Without a record there was nothing for the OS to give up, so nothing is exposed again
      // under the new number.
      if (pending.Has(r)) {
        pending.CompleteOrThrow(r);
        if (FsaIsUnixOS(ctx->generalInfo.osType)) {
          // Unix systems are shown the container under its new number only once the removal of the
          // old one is complete.
          FSA_STATUS s = CT_ExposeCtr(ctx, to, 1);
          if (s != FSA_STS_SUCCESS) throw s;
        }
      }
      return FSA_STS_SUCCESS;
    }
    // Answers "not implemented" in the end, but the passthru and usage checks of the target come
    // first and their statuses win.
    case 15:
      CtcThrowIf(ctx, n, CTR_IS_PASSTHRU);
      if (CtcCarriesData(CT_GetContainerUsage(ctx, CT_GetInternalID(static_cast<const tag_FSA_CONTAINER*>(arg)))))
        return FSA_STATUS(93);
      [[fallthrough]];
    case 16: CtcThrowIf(ctx, n, CTR_IS_PASSTHRU); return FSA_STS_NOT_IMPLEMENTED;
    case 17:
    case 27:
    case 28: return FSA_STS_NOT_IMPLEMENTED;
    case FSA_CO_ADD_LEVEL:
      CtcThrowIf(ctx, n,
                 CTR_IS_LOCKED | CTR_IS_PASSTHRU | CTR_IS_IN_SNAPSHOT | CTR_IS_SNAPSHOT | CTR_IS_ML_MEMBER |
                     CTR_IS_MULTILEVEL);
      CT_AddLevel(ctx, n);
      return FSA_STS_SUCCESS;
    case FSA_CO_SET_USER_FLAGS:
    case FSA_CO_CLEAR_USER_FLAGS: {
      CtcThrowIf(ctx, n, CTR_IS_SNAPSHOT | CTR_IS_ML_MEMBER);
      uint16_t bits = 0, flags = 0;
      std::memcpy(&bits, arg, 2);
      // Read, change, write back: with flags 5 and bits 6, setting gives 7 and clearing gives 1.
      // Bits not named keep their value.
      CT_ReadUserFlags(ctx, n, &flags);
      flags = op == FSA_CO_SET_USER_FLAGS ? uint16_t(flags | bits) : uint16_t(flags & ~bits);
      CT_WriteUserFlags(ctx, n, flags);
      return FSA_STS_SUCCESS;
    }
    case FSA_CO_SCRUB:
    case FSA_CO_CHECK: CtcScrubOrCheck(ctx, n, op == FSA_CO_SCRUB); return FSA_STS_SUCCESS;
    case FSA_CO_SET_NAME: {
      CtcThrowIf(ctx, n, CTR_IS_LOCKED | CTR_IS_PASSTHRU | CTR_IS_ML_MEMBER);
      // A shorter label is sent padded, never read past its end.
      char label[16] = {};
      const char* text = static_cast<const char*>(arg);
      // Stops at the terminator or after 16 characters, so a label of full length is sent without
      // a closing zero.
      for (size_t i = 0; i < sizeof label && text[i]; ++i) label[i] = text[i];
      FSA_STATUS s = CT_SetName(ctx, n, label);
      if (s != FSA_STS_SUCCESS) throw s;
      return s;
    }
    case FSA_CO_RESTART_MORPH:
      CtcThrowIf(ctx, n, CTR_IS_LOCKED);
      CT_RestartMorph(ctx, n);
      return FSA_STS_SUCCESS;
    case FSA_CO_ENABLE_RAID5: {
      // The sense is reversed here: the operation needs a dead partition and returns 405 when
      // there is none.
      if (CtcIs(ctx, n, CTR_HAS_NO_DEAD_PARTITION)) return FSA_STATUS(405);
      FSA_STATUS s = CT_EnableRaid5(ctx, n, &uid);
      // The cache is dropped whatever status came back, before that status is returned.
      CT_InvalidateCache(ctx);
      return s;
    }
    case FSA_CO_GET_SNAPSHOT_MAP: {
      uint8_t* record = static_cast<uint8_t*>(arg);
      uint64_t bits = 0;
      // The result field at byte 12 is zeroed first, so a failing query leaves an empty map and
      // not the caller's old bytes.
      std::memcpy(record + 12, &bits, 8);
      uint8_t map[384] = {};
      FSA_STATUS s = CT_GetSSMapInfo(ctx, CtU32(record, 0), map);
      if (s != FSA_STS_SUCCESS) return s;
      // The 384 bytes are 24 slots of 16, and a nonzero second word marks a slot in use. If the
      // word at byte 52 is set, that is slot 3 and the mask gains the value 8.
      for (uint32_t slot = 0; slot < 24; ++slot)
        if (CtU32(map, 16 * slot + 4)) bits |= uint64_t(1) << slot;
      std::memcpy(record + 12, &bits, 8);
      return FSA_STS_SUCCESS;
    }
    default: return FSA_STATUS(92);
  }
}

// Operations that read their fourth argument.
bool CtcNeedsArgument(uint32_t op) {
  // CtcLocal reads the argument of these operations without a null test. One that starts to use it
  // has to be added here.
  return op == FSA_CO_SET_PRIORITY || op == FSA_CO_MOVE || op == 15 || op == FSA_CO_SET_USER_FLAGS ||
         op == FSA_CO_CLEAR_USER_FLAGS || op == FSA_CO_SET_NAME || op == FSA_CO_GET_SNAPSHOT_MAP;
}

}  // namespace

// Checks that the containers share one type and, for type 1, that their members add up to 48 at
// most: three with 20 members each make 60 and give status 24. An empty list passes, even with a
// null pointer.
FSA_STATUS CheckMContainerValidity(void* handle, const tag_FSA_CONTAINER* containers, uint32_t count, uint32_t) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  if (!containers && count) return FSA_STS_BAD_PARAMETER;
  std::unique_ptr<uint8_t[]> info(new (std::nothrow) uint8_t[kCiBytes]());
  if (!info) return FSA_STS_OUT_OF_MEMORY;
  uint32_t firstType = 0;
  uint64_t members = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(info.get(), 0, kCiBytes);
    FSA_STATUS s = CT_GetContainerInfoOf(ctx, CT_GetInternalID(&containers[i]), info.get(), kCiBytes);
    if (s != FSA_STS_SUCCESS) return s;
    const uint32_t type = CtU32(info.get(), kCiType);
    if (i == 0) firstType = type;
    if (type != firstType) return FSA_STATUS(421);
    members += CtU32(info.get(), kCiMemberCount);
  }
  if (firstType == 1 && members > 48) return FSA_STATUS(24);
  return FSA_STS_SUCCESS;
}

void PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, uint32_t drive, int remove, int force) {
  FSA_STORAGE_DEVICE device;
  std::memset(&device, 0, sizeof device);
  device.scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, int32_t(drive)));
  device.scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, int32_t(drive)));
  device.scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, int32_t(drive)));
  device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  const uint32_t room = 128;
  // Room for 128 identifiers of 12 bytes in each list; the call below is given the sizes in bytes.
  std::vector<tag_FSA_CONTAINER> lost(room), kept(room);
  // Each pass deletes one container; a controller that keeps reporting
  // containers after as many passes as a list holds is not looped on.
  for (uint32_t pass = 0; pass <= room; ++pass) {
    uint32_t nLost = 0, nKept = 0;
    // Asked again on each pass, because deleting one container can change which others still
    // depend on the disk.
    CT_FindContainersToDeleteByDisk(ctx, &device, 1, lost.data(), &nLost, room * 12, kept.data(), &nKept, room * 12);
    if (nLost == 0) {
      CT_InvalidateCache(ctx);
      CT_UpdateCache(ctx);
      return;
    }
    // Without permission to remove, the first container found on the disk ends the call with 137.
    if (!remove) FsaThrowStatus(137);
    // Takes the public entry, so each deletion runs its own state checks and OS preparations. Only
    // the first container listed is deleted per pass.
    FSA_STATUS s = FsaContainer(ctx->handle, &lost[0], force ? FSA_CO_DELETE_FORCE : FSA_CO_DELETE_ANY_FS, nullptr);
    if (s != FSA_STS_SUCCESS) throw s;
  }
  FsaThrowStatus(137);
}

int FsaIsUnixOS(uint32_t type) { return type == 4 || type == 5 || type == 9 || type == 11 || type == 12 ? 1 : 0; }

// Appends the readable sub-containers first and the container itself last, and returns how many
// were added. One level is followed. The container is added even if its record cannot be read, so
// the result is at least 1.
uint32_t GetContainerTree(FSAAPI_CONTEXT* ctx, uint32_t container, std::vector<uint32_t>& list) {
  const size_t before = list.size();
  std::unique_ptr<cttype> rec(new (std::nothrow) cttype());
  if (!rec) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
  uint32_t type = 0;
  if (CT_GetContainer(ctx, container, rec.get(), &type)) {
    const uint32_t count = std::min<uint32_t>(rec->partitionCount, 128);
    std::unique_ptr<cttype> sub(new (std::nothrow) cttype());
    if (!sub) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < count; ++i) {
      Partition p;
      std::memset(&p, 0, sizeof p);
      CT_GetPartitionInMemory(ctx, rec->members[i], &p);
      if (p.startBlock != 0 || p.containerType == 8) continue;  // space on a disk
      uint32_t subType = 0;
      // For a member that is no disk space, driveNumber holds the number of the container below.
      if (CT_GetContainer(ctx, p.driveNumber, sub.get(), &subType)) list.push_back(p.driveNumber);
    }
  }
  list.push_back(container);
  return uint32_t(list.size() - before);
}

FSA_STATUS EndAllApiTasksOnContainer(FSAAPI_CONTEXT* ctx, uint32_t container, int really) {
  std::unique_ptr<uint8_t[]> info = CtcInfo(ctx, container);
  // With a zero flag the call only proves that the container's information can be read.
  if (!really) return FSA_STS_SUCCESS;
  const uint8_t* ci = info.get();
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < 6; ++i) {
    // Each identifier takes 12 bytes with the number first; all ones marks an empty place.
    const uint32_t related = CtU32(ci, kCiRelated + 12 * i);
    if (related != kCtcNone) GetContainerTree(ctx, related, all);
  }
  const uint32_t type = CtU32(ci, kCiType);
  if (type == 5 || type == 6) {
    GetContainerTree(ctx, container, all);
    const uint32_t partner = CtU32(ci, kCiSnapshotPartner);
    if (partner != kCtcNone) GetContainerTree(ctx, partner, all);
  }
  // Other types fall back on their own tree only when no related identifier was found.
  if (all.empty() && type != 5) GetContainerTree(ctx, container, all);
  for (uint32_t n : all) {
    FSA_TASK_DESCRIPTOR list[29];
    std::memset(list, 0, sizeof list);
    const uint32_t count = std::min<uint32_t>(AIF_GetTaskListForContainer(ctx, n, list), 29);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t function = list[i].taskType;
      // Only tasks with these function numbers are ended; others on the same container keep
      // running.
      if (function != 15 && function != 16 && function != 18) continue;
      // Waits after each successful action before going on to the next task.
      if (CT_TaskAction(ctx, list[i].taskId, 2) == FSA_STS_SUCCESS) faos_Sleep(1000);
    }
  }
  return FSA_STS_SUCCESS;
}

extern "C" {

// The public entry: it rejects unknown operations, passes the call to a network connection or to
// the controller that owns the container, and runs the rest through CtcLocal with the failure
// boundary around it.
FSA_STATUS FsaContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_OPERATION operation,
                        void* argument) {
  return FsaGuarded("FsaContainer", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    const uint32_t op = uint32_t(operation);
    if (op == 24 || op > 30) return FSA_STATUS(92);
    // A network connection takes the request before the argument checks below, so those hold for
    // local calls only.
    if (ctx->connectionKind == 1) {
      if (op == 28) return FSA_STS_NOT_IMPLEMENTED;
      return NetworkContainer(ctx, container, operation, argument);
    }
    if (op == 17 || op == 27 || op == 28) return FSA_STS_NOT_IMPLEMENTED;
    if (!container || (CtcNeedsArgument(op) && !argument)) return FSA_STS_BAD_PARAMETER;
    // The container belongs to another controller's handle; the call starts over with it and thus
    // under that context's own guard.
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaContainer(partner, container, operation, argument);
    // Declared outside the try block so that the records are still there when the handler runs.
    CtcPending pending(ctx);
    try {
      return CtcLocal(ctx, pending, container, op, argument);
    } catch (FSA_STATUS s) {
      // Finishes what is open, then rethrows the first status for the guard to deal with.
      pending.Fail(s);
      throw;
    }
  });
}

FSA_STATUS ClearDeadPartitionsOfContainer(void* handle, uint32_t number) {
  return FsaGuarded("ClearDeadPartitionsOfContainer", handle, START_READ_WRITE_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
                      // Refills the cache first, then copies the matching runs under its lock and
                      // sends the clear commands after the lock is gone.
                      CT_UpdateCache(ctx);
                      struct Run {
                        uint32_t drive, start, length;
                      };
                      std::vector<Run> runs;
                      if (FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx)) {
                        CtCacheLock hold(cache);
                        // Numbers up to 23 match nothing by this condition, so they end with
                        // status 11 like a number without partitions.
                        for (uint32_t i = 0; i < cache->count && number > 23; ++i) {
                          const FSA_PARTITION_CACHE_ELEMENT& el = cache->elements[i];
                          if (CtU16(&el, 52) == number || CtU16(&el, 72) == number)
                            runs.push_back(Run{CtU32(&el, 40), CtU32(&el, 24), CtU32(&el, 28)});
                        }
                      }
                      for (const Run& r : runs) CT_ClearDeadPartition(ctx, r.drive, r.start, r.length);
                      return runs.empty() ? FSA_STATUS(11) : FSA_STS_SUCCESS;
                    });
}

}  // extern "C"
