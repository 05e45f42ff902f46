// The container parameter checks every container operation runs first: the
// container-state mask, the device task check, chunk sizes, channel modes,
// free disk space and the adapter predicates. A failure is thrown as its
// FSA_STATUS, or answered yes or no where the caller asks for that.
#include <cstring>
#include <memory>
#include <new>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_host.h"

namespace {

// The container-state tests in evaluation order: bit, name, status.
struct PckTest {
  unsigned long long bit;
  const char* name;
  uint32_t status;
};
// PckStatus searches this table by bit, while the tests themselves are written out in PckRetBody.
// A new state needs both a row here and a test there; without the row its failure would be
// reported as FSA_STS_GENERAL_FAILURE.
const PckTest kPckTests[] = {
    {CTR_IS_HIDDEN_NUMBER, "CTR_IS_HIDDEN_NUMBER", 173},
    {CTR_IS_FTDISK, "CTR_IS_FTDISK", 315},
    {CTR_IS_DYNAMIC_DISK, "CTR_IS_DYNAMIC_DISK", 531},
    {CTR_IS_DYNAMIC_PARTITIONED, "CTR_IS_DYNAMIC_PARTITIONED", 529},
    {CTR_IS_DYNAMIC_MULTI_FS, "CTR_IS_DYNAMIC_MULTI_FS", 530},
    {CTR_IS_DYNAMIC_SPANNING, "CTR_IS_DYNAMIC_SPANNING", 532},
    {CTR_IS_NTFS, "CTR_IS_NTFS", 386},
    {CTR_IS_TASK_RUNNING, "CTR_IS_TASK_RUNNING", 145},
    {CTR_IS_CLEARING, "CTR_IS_CLEARING", 205},
    {CTR_IS_FS_USED, "CTR_IS_FS_USED", 93},
    {CTR_IS_NETWARE, "CTR_IS_NETWARE", 420},
    {CTR_IS_CONFIGURED, "CTR_IS_CONFIGURED", 153},
    {CTR_IS_FULL, "CTR_IS_FULL", 175},
    {CTR_IS_READ_ONLY, "CTR_IS_READ_ONLY", 143},
    {CTR_IS_READ_WRITE, "CTR_IS_READ_WRITE", 144},
    {CTR_IS_RECONFIG_HIDDEN, "CTR_IS_RECONFIG_HIDDEN", 406},
    {CTR_IS_NOT_VOLUME_SET, "CTR_IS_NOT_VOLUME_SET", 151},
    {CTR_IS_NOT_SNAPSHOT, "CTR_IS_NOT_SNAPSHOT", 185},
    {CTR_IS_SNAPSHOT, "CTR_IS_SNAPSHOT", 186},
    {CTR_IS_RAID5, "CTR_IS_RAID5", 223},
    {CTR_IS_PASSTHRU, "CTR_IS_PASSTHRU", 356},
    {CTR_IS_LOCKED, "CTR_IS_LOCKED", 42},
    {CTR_IS_IN_USE, "CTR_IS_IN_USE", 547},
    {CTR_IS_MULTILEVEL, "CTR_IS_MULTILEVEL", 107},
    {CTR_IS_NOT_MULTILEVEL, "CTR_IS_NOT_MULTILEVEL", 141},
    {CTR_HAS_NO_DEAD_PARTITION, "CTR_HAS_NO_DEAD_PARTITION", 405},
    {CTR_IS_ML_MEMBER, "CTR_IS_ML_MEMBER", 142},
    {CTR_IS_BROKEN_MIRROR_SLAVE, "CTR_IS_BROKEN_MIRROR_SLAVE", 172},
    {CTR_IS_NOT_MIRROR, "CTR_IS_NOT_MIRROR", 103},
    {CTR_IS_NOT_REDUNDANT, "CTR_IS_NOT_REDUNDANT", 180},
    {CTR_IS_IN_SNAPSHOT, "CTR_IS_IN_SNAPSHOT", 212},
    {CTR_IS_SHARED_CHANNEL, "CTR_IS_SHARED_CHANNEL", 508},
};

// Compares for equality, so it must be given one single state bit and not a mask of several.
uint32_t PckStatus(unsigned long long bit) {
  for (const PckTest& t : kPckTests)
    if (t.bit == bit) return t.status;
  return FSA_STS_GENERAL_FAILURE;
}

bool PckRedundant(uint32_t type) { return type == 2 || type == 4 || type == 15 || type == 17 || type == 18; }
bool PckMirror(uint32_t type) { return type == 2 || type == 17; }
bool PckSnapshot(uint32_t type) { return type == 5 || type == 6; }
// A member partition that doesn't hold space stands for another container, whose number is in its
// word at byte 40. This is how PckRetBody recognises multilevel containers.
bool PckHoldsSpace(const Partition& p) { return CtU32(&p, 24) != 0 || CtU32(&p, 48) == 8; }

// Related snapshots that name each other would otherwise be checked for ever.
const int kPckMaxDepth = 8;

// Declared ahead because the two functions call each other: the body checks related snapshots
// through this wrapper.
uint32_t PckRet(FSAAPI_CONTEXT* ctx, uint32_t n, unsigned long long mask, int* applicable, int depth);

// Runs only the tests named in mask, in a fixed order, and returns the status of the first that
// hits. Tests on the number, the host and tasks come before the record is loaded, and tests on
// members come last. A locked container with a running task, asked for both states, therefore
// gives 145 and not 42. *applicable is cleared where the question has no meaning for this number.
uint32_t PckRetBody(FSAAPI_CONTEXT* ctx, uint32_t n, unsigned long long mask, int* applicable, int depth) {
  auto has = [mask](unsigned long long bit) { return (mask & bit) != 0; };
  auto fail = [](unsigned long long bit) { return PckStatus(bit); };
  const FSA_GENERAL_INFO2& gi = ctx->generalInfo;
  if (n > gi.maxContainerNum) return 41;
  if (has(CTR_IS_HIDDEN_NUMBER) && n >= gi.maxAccessibleContainers) {
    *applicable = 0;
    return fail(CTR_IS_HIDDEN_NUMBER);
  }
  tag_FSA_CONTAINER id;
  std::memset(&id, 0, sizeof id);
  // The standard identifier is needed only by the host disk queries, so it is built only when one
  // of them is asked for.
  if (has(CTR_IS_FTDISK | CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_PARTITIONED | CTR_IS_DYNAMIC_MULTI_FS |
          CTR_IS_DYNAMIC_SPANNING | CTR_IS_NTFS))
    CT_GetStandardID(ctx, &id, n);
  if (has(CTR_IS_FTDISK)) {
    int found = 0;
    FSA_STATUS s = FsaNTCheckFTDiskOnContainer(ctx->handle, &id, &found);
    if (s != FSA_STS_SUCCESS) return s;
    if (found) return fail(CTR_IS_FTDISK);
  }
  const unsigned long long dynamicBits[4] = {CTR_IS_DYNAMIC_DISK, CTR_IS_DYNAMIC_PARTITIONED, CTR_IS_DYNAMIC_MULTI_FS,
                                             CTR_IS_DYNAMIC_SPANNING};
  // When several of these bits are set, the order of the array decides which status is returned.
  for (unsigned long long bit : dynamicBits) {
    if (!has(bit)) continue;
    unsigned parts = 0;
    int dynamic = 0, spans = 0, fs = 0;
    FSA_STATUS s = FsaNTCheckDynamicDiskOnContainer(ctx->handle, &id, &parts, &dynamic, &spans, &fs);
    if (s != FSA_STS_SUCCESS) return s;
    bool failed = bit == CTR_IS_DYNAMIC_DISK          ? dynamic != 0
                  : bit == CTR_IS_DYNAMIC_PARTITIONED ? fs != 0
                  : bit == CTR_IS_DYNAMIC_MULTI_FS    ? spans != 0
                                                      : parts > 1;
    if (failed) return fail(bit);
  }
  const bool remote = ctx->connectionKind == 1;
  // The partition scan is made only where the operating system type is 1, taken from the remote
  // side on a network connection and from the local side otherwise.
  if (has(CTR_IS_NTFS) && ((!remote && gi.osType == 1) || (remote && gi.remoteOsType == 1))) {
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[8192]());
    if (!buf) return FSA_STS_OUT_OF_MEMORY;
    FSA_STATUS s = FsaNTGetByContainer(ctx->handle, &id, 8192, reinterpret_cast<FSA_NT_PARTITION_INFO*>(buf.get()));
    if (s != FSA_STS_SUCCESS) return s;
    // Walks the buffer as 48-byte records and stops before a partial one, giving 170 records in
    // 8192 bytes. Records that were not filled in are zero and can't match the value 2.
    for (size_t at = 0; at + 48 <= 8192; at += 48)
      if (CtU32(buf.get(), at + 44) == 2) return fail(CTR_IS_NTFS);
  }
  if (has(CTR_IS_TASK_RUNNING | CTR_IS_CLEARING)) {
    FSA_TASK_DESCRIPTOR list[29];
    std::memset(list, 0, sizeof list);
    // The count is limited to the 29 descriptors the list holds, so the loop below stays inside
    // it.
    uint32_t count = std::min<uint32_t>(AIF_GetTaskListForContainer(ctx, n, list), 29);
    if (count > 0) {
      // A task of type 3 satisfies both states; when both are asked for, the general one wins.
      if (has(CTR_IS_TASK_RUNNING)) return fail(CTR_IS_TASK_RUNNING);
      for (uint32_t i = 0; i < count; ++i)
        if (list[i].taskType == 3) return fail(CTR_IS_CLEARING);
    }
  }
  uint32_t usage = 0;
  if (has(CTR_IS_FS_USED | CTR_IS_NETWARE | CTR_IS_IN_USE)) usage = CT_GetContainerUsage(ctx, n);
  // Usage 11 also means CTR_IS_NETWARE, and 13 also means CTR_IS_IN_USE. This test comes first, so
  // a mask with both bits gives 93.
  if (has(CTR_IS_FS_USED) && (usage == 7 || usage == 8 || usage == 9 || usage == 11 || usage == 13))
    return fail(CTR_IS_FS_USED);
  if (has(CTR_IS_NETWARE) && usage == 11) return fail(CTR_IS_NETWARE);

  cttype rec;
  uint32_t type = 0;
  if (!CT_GetContainer(ctx, n, &rec, &type)) {
    *applicable = 0;
    return 11;
  }
  const uint32_t flags = rec.flags;
  // Reaching this line proves that the container exists, which is all this state asks. With the
  // bit set, no later test runs.
  if (has(CTR_IS_CONFIGURED)) return fail(CTR_IS_CONFIGURED);
  if (has(CTR_IS_FULL) && rec.partitionCount == gi.maxContainerMembers) return fail(CTR_IS_FULL);
  if (has(CTR_IS_READ_ONLY) && ((flags & 0x10000000u) || type == 6)) return fail(CTR_IS_READ_ONLY);
  if (has(CTR_IS_READ_WRITE) && !(flags & 0x10000000u)) return fail(CTR_IS_READ_WRITE);
  if (has(CTR_IS_RECONFIG_HIDDEN) && (flags & 0x80u)) return fail(CTR_IS_RECONFIG_HIDDEN);
  if (has(CTR_IS_NOT_VOLUME_SET) && type != 1) return fail(CTR_IS_NOT_VOLUME_SET);
  if (has(CTR_IS_NOT_SNAPSHOT) && !PckSnapshot(type)) return fail(CTR_IS_NOT_SNAPSHOT);
  if (has(CTR_IS_SNAPSHOT) && PckSnapshot(type)) return fail(CTR_IS_SNAPSHOT);
  if (has(CTR_IS_RAID5) && (type == 4 || type == 15)) return fail(CTR_IS_RAID5);
  if (has(CTR_IS_PASSTHRU) && type == 8) return fail(CTR_IS_PASSTHRU);
  if (has(CTR_IS_LOCKED) && (flags & 0x80000000u)) return fail(CTR_IS_LOCKED);
  if (has(CTR_IS_IN_USE) && usage == 13) return fail(CTR_IS_IN_USE);

  if (PckSnapshot(type)) {
    if (has(CTR_IS_MULTILEVEL)) return fail(CTR_IS_MULTILEVEL);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(&rec);
    // Bytes 540 and 544 name two related containers, and their order is swapped unless this
    // container is the one named at byte 548. The first is checked with more of the mask than the
    // second: the bits in 0x3200 are passed on to the first only.
    uint32_t first = CtU32(r, 540), second = CtU32(r, 544);
    if (n != CtU32(r, 548)) std::swap(first, second);
    if (r[557] || depth >= kPckMaxDepth) return FSA_STS_SUCCESS;
    // A separate flag keeps a missing related container from clearing the caller's *applicable.
    // Status 11 from either one is likewise treated as a pass, while any other failure is returned
    // as the result for this container.
    int a = 1;
    uint32_t s = PckRet(ctx, first, mask & 0x43240ull, &a, depth + 1);
    if (s != FSA_STS_SUCCESS && s != 11) return s;
    s = PckRet(ctx, second, mask & 0x40040ull, &a, depth + 1);
    return s == 11 ? FSA_STS_SUCCESS : s;
  }
  // Type 7 passes here, so none of the member tests below apply to it.
  if (type == 7) return FSA_STS_SUCCESS;

  bool multilevel = false, containerSeen = false, dead = false, anyRead = false;
  cttype decisive;
  uint32_t decisiveType = 0;
  Partition last;
  std::memset(&last, 0, sizeof last);
  // Limits the scan to 128 members, whatever count the record carries.
  const uint32_t members = std::min<uint32_t>(rec.partitionCount, 128);
  for (uint32_t i = 0; i < members; ++i) {
    if (!rec.members[i]) continue;
    CT_GetPartitionInMemory(ctx, rec.members[i], &last);
    anyRead = true;
    if (PckHoldsSpace(last)) {
      // A space-holding partition found after a container member is a mixture the scan refuses
      // with 11.
      if (containerSeen) return 11;
      // One space-holding partition is enough to settle that the container is not multilevel. The
      // rest of the list is read only when dead partitions are being looked for.
      if (!has(CTR_HAS_NO_DEAD_PARTITION)) break;
      if (CtU32(&last, 64)) dead = true;
      continue;
    }
    multilevel = true;
    containerSeen = true;
    cttype member;
    uint32_t memberType = 0;
    // A member container that can't be loaded is skipped, but the container still counts as
    // multilevel.
    if (!CT_GetContainer(ctx, CtU32(&last, 40), &member, &memberType)) continue;
    // A task on a member container counts as a task on the outer one, which the earlier task test
    // would not see.
    if (has(CTR_IS_TASK_RUNNING)) {
      FSA_TASK_DESCRIPTOR list[29];
      if (AIF_GetTaskListForContainer(ctx, CtU32(&last, 40), list) > 0) return fail(CTR_IS_TASK_RUNNING);
    }
    // The decisive member is replaced as long as it is of a redundant type, so the first member
    // that isn't redundant stays. Member types 2, 1, 2 leave type 1, and CTR_IS_NOT_REDUNDANT then
    // hits; if all are redundant, the last one is kept.
    if (decisiveType == 0 || PckRedundant(decisiveType)) {
      decisive = member;
      decisiveType = memberType;
    }
  }
  if (has(CTR_IS_MULTILEVEL) && multilevel) return fail(CTR_IS_MULTILEVEL);
  if (has(CTR_IS_NOT_MULTILEVEL) && !multilevel) return fail(CTR_IS_NOT_MULTILEVEL);
  if (has(CTR_HAS_NO_DEAD_PARTITION) && !dead) return fail(CTR_HAS_NO_DEAD_PARTITION);
  // Needs a partition that was really read, and looks at the last one the loop loaded.
  if (has(CTR_IS_ML_MEMBER) && !multilevel && anyRead && CtU16(&last, 76) != 0) return fail(CTR_IS_ML_MEMBER);

  // The remaining tests look at one partition: the last one read for a plain container, or the
  // first nonzero member of the decisive container for a multilevel one.
  Partition p = last;
  if (multilevel) {
    uint32_t entry = 0;
    // decisive is filled in only together with decisiveType, so it must not be read while the type
    // is still 0.
    if (decisiveType != 0)
      for (uint32_t i = 0; i < std::min<uint32_t>(decisive.partitionCount, 128) && !entry; ++i)
        entry = decisive.members[i];
    if (!entry) {
      *applicable = 0;
      return 128;
    }
    CT_GetPartitionInMemory(ctx, entry, &p);
  } else {
    decisiveType = type;
  }
  // The state word at byte 100 must be 3 or 4, and the number at byte 104 must be this container's
  // own; another container's number there doesn't count.
  if (has(CTR_IS_BROKEN_MIRROR_SLAVE) && decisiveType == 2 && (CtU32(&p, 100) == 3 || CtU32(&p, 100) == 4) &&
      CtU16(&p, 104) == n)
    return fail(CTR_IS_BROKEN_MIRROR_SLAVE);
  if (has(CTR_IS_NOT_MIRROR) && !PckMirror(decisiveType)) return fail(CTR_IS_NOT_MIRROR);
  if (has(CTR_IS_NOT_REDUNDANT) && !PckRedundant(decisiveType)) return fail(CTR_IS_NOT_REDUNDANT);
  if (has(CTR_IS_IN_SNAPSHOT) && (CtU8(&p, 54) || CtU8(&p, 55))) return fail(CTR_IS_IN_SNAPSHOT);
  if (has(CTR_IS_SHARED_CHANNEL)) {
    FSA_DISK_SET_INFO info;
    CT_GetCtrDiskSetInfo(ctx, n, &info);
    if (info.kind == 1 && info.id != 0) return fail(CTR_IS_SHARED_CHANNEL);
  }
  return FSA_STS_SUCCESS;
}

// Turns a status thrown by a helper into a returned one, so that a yes-or-no question never leaves
// by an exception of type FSA_STATUS. Other exceptions pass through.
uint32_t PckRet(FSAAPI_CONTEXT* ctx, uint32_t n, unsigned long long mask, int* applicable, int depth) {
  *applicable = 1;
  try {
    return PckRetBody(ctx, n, mask, applicable, depth);
  } catch (FSA_STATUS s) {
    return s;
  }
}

// The drive handle of a device address; -1 when the address names none.
int32_t PckDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* d) {
  if (d->kind != 0 && d->kind != 2 && d->kind != 3 && d->kind != 4) return -1;
  // A devsPerBus of 0 means that no target limit is applied.
  if (ctx->generalInfo.devsPerBus && d->scsi.target >= ctx->generalInfo.devsPerBus) return -1;
  int32_t h = FsaApiGetDevtFromBLT(ctx, d->scsi.bus, d->scsi.target, d->scsi.lun);
  // The handle is decoded again and compared with the bus and LUN asked for, so an address that
  // the handle can't represent is refused and not mistaken for another drive.
  if (FsaApiGetBusFromDeviceHandle(ctx, h) != d->scsi.bus || FsaApiGetLunFromDeviceHandle(ctx, h) != d->scsi.lun)
    return -1;
  return h;
}

// The partition capacity word the adapter open sets.
const uint32_t kPckPartitionCapacity = 30;

}  // namespace

uint32_t PCK_ContainerIsRet(FSAAPI_CONTEXT* ctx, uint32_t container, unsigned long long mask, int* applicable) {
  int a = 1;
  uint32_t s = PckRet(ctx, container, mask, &a, 0);
  if (applicable) *applicable = a;
  return s;
}

// With throwMode nonzero the answer is 1 or 0 and a failed check is not thrown; with 0 the result
// is 0 or a thrown status. A number without a container thus gives 0 in the first mode, because
// applicable was cleared, and throws 11 in the second.
int PCK_ContainerIs(FSAAPI_CONTEXT* ctx, uint32_t container, unsigned long long states, int throwMode) {
  int applicable = 1;
  uint32_t s = PCK_ContainerIsRet(ctx, container, states, &applicable);
  if (s == FSA_STS_SUCCESS) return 0;
  if (throwMode) return applicable ? 1 : 0;
  FsaThrowStatus(s);
}

int PCK_ScsiDeviceIs(FSAAPI_CONTEXT* ctx, uint32_t drive, uint32_t mask, int throwMode) {
  // Bit 0 is the only state known here; any other mask answers 0 without asking for tasks.
  if (!(mask & 1)) return 0;
  FSA_TASK_DESCRIPTOR list[29];
  std::memset(list, 0, sizeof list);
  if (AIF_GetTaskListForScsi(ctx, drive, list) == 0) return 0;
  if (throwMode) return 1;
  FsaThrowStatus(270);
}

void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT* ctx, uint32_t drive, int mask) {
  PCK_ScsiDeviceIs(ctx, drive, uint32_t(mask), 0);
}

void PCK_ValidateChunkSize(FSAAPI_CONTEXT* ctx, uint32_t chunk, unsigned long long size) {
  const FSA_GENERAL_INFO2& gi = ctx->generalInfo;
  // A granularity or chunk of 0 divides nothing: refused, not divided by.
  if (gi.chunkGranularity == 0 || chunk == 0) FsaThrowStatus(26);
  // The chunk must lie within the limits and be a multiple of the granularity, and the size must
  // be a whole number of chunks. Size 100 with chunk 64 leaves 36 and is refused, with the same
  // status 26 as the others.
  if (chunk < gi.minChunk || chunk > gi.maxChunk || chunk % gi.chunkGranularity) FsaThrowStatus(26);
  if (size % chunk) FsaThrowStatus(26);
}

// Checks and may rewrite *chunk. A 0 is accepted and left as it is.
void PCK_ValidateUserChunkSize(FSAAPI_CONTEXT* ctx, uint32_t* chunk) {
  if (*chunk == 0) return;
  // These four values are taken as kilobytes, so 64 becomes 65536. Any other value is taken as
  // bytes: 128 stays 128. The converted value stays in *chunk even if it is refused below.
  if (*chunk == 8 || *chunk == 16 || *chunk == 32 || *chunk == 64) *chunk *= 1024;
  // Accepted sizes are minChunk and its doublings up to maxChunk, for example 16384, 32768 and
  // 65536. The loop variable has 64 bits, so doubling past a large 32-bit maximum can't wrap
  // round.
  const FSA_GENERAL_INFO2& gi = ctx->generalInfo;
  // A minimum of 0 would double for ever.
  if (gi.minChunk != 0)
    for (unsigned long long v = gi.minChunk; v <= gi.maxChunk; v *= 2)
      if (v == *chunk) return;
  // Adapter types 8, 9, 13 and 14 also accept 8192 when it lies outside that series.
  if (*chunk == 8192 && PCK_IsMorvServerLegacy(ctx)) return;
  FsaThrowStatus(26);
}

uint32_t PCK_ValidateChannelMode(FSAAPI_CONTEXT* ctx, uint32_t mode, const FSA_STORAGE_DEVICE* devices,
                                 uint32_t count) {
  if (!ctx || !devices) FsaThrowStatus(FSA_STS_BAD_PARAMETER);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t channel = devices[i].scsi.bus;
    // Only 10 channel modes are kept.
    if (channel >= ctx->generalInfo.numBuses || channel >= 10) FsaThrowStatus(36);
    if (ctx->channelModes[channel] != mode) FsaThrowStatus(28);
  }
  return count;
}

void PCK_ValidateFreeSpace(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE_SPACE* spaces, uint32_t count,
                           int skipMinimum) {
  // The partition cache is dropped and read again first, since all the free-space decisions below
  // rest on it.
  CT_InvalidateCache(ctx);
  CT_UpdateCache(ctx);
  // A third of the capacity word, 10 partitions, is the limit for one device.
  const uint32_t most = kPckPartitionCapacity / 3;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t k = 0;
    // Counts the requests from i onward for the same device, so its first request sees them all.
    // With 8 partitions present and 3 requested, 11 is over the limit and 581 is thrown.
    for (uint32_t j = i; j < count; ++j) k += std::memcmp(&spaces[j].device.scsi, &spaces[i].device.scsi, 3) == 0;
    if (uint64_t(k) + CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &spaces[i].device) > most) FsaThrowStatus(581);
  }
  unsigned long long total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FSA_STORAGE_DEVICE_SPACE& s = spaces[i];
    const unsigned long long start = s.start, length = s.length, end = start + length;
    // Start and length must be multiples of 65536 bytes: 131072 passes, 100000 is refused.
    if ((start & 0xFFFF) || (length & 0xFFFF)) FsaThrowStatus(147);
    PCK_ValidateChannelMode(ctx, 1, &s.device, 1);
    total += length;
    const uint32_t drive = uint32_t(PckDrive(ctx, &s.device));
    const FSA_PARTITION_CACHE_ELEMENT* home = nullptr;
    if (FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx))
      for (uint32_t e = 0; e < cache->count && !home; ++e) {
        const FSA_PARTITION_CACHE_ELEMENT& el = cache->elements[e];
        // The cache keeps start and length in 512-byte blocks, while requests are in bytes. An
        // element with start 128 and length 256 covers bytes 65536 up to, but not including,
        // 196608.
        const unsigned long long from = uint64_t(CtU32(&el, 24)) * 512, to = from + uint64_t(CtU32(&el, 28)) * 512;
        if (CtU32(&el, 40) == drive && from <= start && start < to) home = &el;
      }
    if (home && home->locationKind != CT_PCE_FREE) FsaThrowStatus(148);
    // The request must fit inside one free element; free elements that touch are not joined.
    if (!home || end > (uint64_t(CtU32(home, 24)) + CtU32(home, 28)) * 512) FsaThrowStatus(149);
    // Comparing with later requests only is enough, as earlier pairs were already tested. The
    // ranges exclude their end, so two requests that just touch are allowed.
    for (uint32_t j = i + 1; j < count; ++j) {
      const FSA_STORAGE_DEVICE_SPACE& t = spaces[j];
      if (PckDrive(ctx, &t.device) != int32_t(drive)) continue;
      if (t.start < end && start < t.start + t.length) FsaThrowStatus(150);
    }
  }
  // The minimum applies to the sum over all devices, not to each single piece.
  if (!skipMinimum && total < ctx->generalInfo.minContainerSize) FsaThrowStatus(146);
}

int PCK_HasNoHostDriver(FSAAPI_CONTEXT* ctx) { return ctx->connectionKind == 0 && ctx->comm.simulatorKind == 1; }
int PCK_IsMorvServerRomb(FSAAPI_CONTEXT* ctx) {
  uint32_t t = ctx->generalInfo.adapterType;
  return t == 9 || t == 13 || t == 14 ? 1 : 0;
}
int PCK_IsMorvServerLegacy(FSAAPI_CONTEXT* ctx) {
  return PCK_IsMorvServerRomb(ctx) || ctx->generalInfo.adapterType == 8 ? 1 : 0;
}

int PCK_ValidateReadonlyBuffer(const void* buffer, uint32_t length, int) {
  volatile uint8_t sink = 0;
  // Reads each byte through a volatile pointer so that the compiler can't remove the loop; an
  // unreadable byte faults here. With length 0 the buffer is not touched.
  for (uint32_t i = 0; i < length; ++i) sink = static_cast<const volatile uint8_t*>(buffer)[i];
  (void)sink;
  return 1;
}

int PCK_ValidateAndZeroBuffer(void* buffer, uint32_t length, int) {
  // The length test lets a null buffer pass with length 0, which memset itself doesn't permit.
  if (length) std::memset(buffer, 0, length);
  return 1;
}
