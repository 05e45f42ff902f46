// Container information: the full record of one container built from the
// controller's container and partition tables, the walk over an adapter's
// containers (and its cluster partner's), the extended type of composite
// containers, and the file-system query this system does not have.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "fsa/queries.h"
#include "svc_devices.h"

namespace {

typedef FSA_CONTAINER_INFO_EXTND CiInfo;
// Marks an id or a partition that names no container. 0 cannot do that, since container numbers
// start at 0.
const uint32_t kCiNone = 0xFFFFFFFFu;
// Bytes of the record ahead of its members. Each member takes 28 more, so the smallest buffer
// accepted is 496 + 28 = 524.
const uint32_t kCiHeader = 496;
// The same for the older, shorter record, whose smallest buffer is 476 + 28 = 504.
const uint32_t kCiOldHeader = 476;

// Outcome of describing one container.
enum CiOutcome { kCiDone, kCiSkip };

void CiId(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* id, uint32_t number) { CT_GetStandardID(ctx, id, number); }

// An unlisted byte gives 0, no mirror state; CiDescribe leaves out a container of firmware type 2
// that ends up with it.
uint32_t CiMirrorState(uint32_t byte100) {
  switch (byte100) {
    case 1: return 4;
    case 2: return 1;
    case 3: return 3;
    case 4: return 2;
    default: return 0;
  }
}

// 22 stands for a type that is not known, and CiDescribe turns it into thrown status 61.
uint32_t CiContainerType(uint32_t fw) {
  switch (fw) {
    case 1: return 3;
    case 2: return 1;
    case 17: return 40;
    case 3: return 2;
    case 4: return 4;
    case 15: return 34;
    case 18: return 45;
    case 5: return 5;
    case 6: return 6;
    case 7: return 16;
    case 8: return 21;
    default: return 22;
  }
}

// The word at 24 is the partition's start in 512-byte units, as CiDescribe uses it; zero means the
// partition is not laid on a disk.
bool CiOnDisk(const Partition& p) { return CtU32(&p, 24) != 0; }

// The firmware type of every container the partitions of the record hold in
// bytes 40-43; 0 when they differ, a partition is missing or a container is
// not found.
uint32_t CiCommonMemberType(FSAAPI_CONTEXT* ctx, const cttype* record, bool* firstOnDisk) {
  uint32_t common = 0;
  *firstOnDisk = false;
  // The count comes from the controller's record and is capped at 128 before it is used as an
  // index.
  const uint32_t n = std::min<uint32_t>(record->partitionCount, 128);
  for (uint32_t i = 0; i < n; ++i) {
    if (!record->members[i]) return 0;
    Partition p;
    CT_GetPartitionInMemory(ctx, record->members[i], &p);
    // Only the first partition is asked whether it is on disk, and that answer alone makes
    // CiExtended choose the plain type.
    if (i == 0 && CiOnDisk(p)) {
      *firstOnDisk = true;
      return 0;
    }
    cttype member;
    uint32_t fw = 0;
    if (!CT_GetContainer(ctx, CtU32(&p, 40), &member, &fw)) {
      if (i == 0) *firstOnDisk = true;  // its container is not found
      return 0;
    }
    if (i == 0)
      common = fw;
    else if (fw != common)
      return 0;
  }
  return common;
}

// Types 1 and 3 are named after what their members are, types 5 and 6 after the container they
// refer to, and the rest by a fixed number. A type 3 container whose members are all of type 2
// gives 13; a type 1 container over the same members gives 15.
uint32_t CiExtended(FSAAPI_CONTEXT* ctx, uint32_t fw, const cttype* record, int depth) {
  switch (fw) {
    case 1:
    case 3: {
      // Without partitions there is nothing to compare, so the plain type is given and not the 22
      // that a common type of 0 would lead to.
      if (record->partitionCount == 0) return fw == 1 ? 3 : 2;
      bool onDisk = false;
      const uint32_t common = CiCommonMemberType(ctx, record, &onDisk);
      // Must come before the switches: the common type is 0 in this case too and would be taken
      // for mixed members.
      if (onDisk) return fw == 1 ? 3 : 2;
      if (fw == 1) {
        switch (common) {
          case 1: return 20;
          case 2: return 15;
          case 3: return 17;
          case 4: return 19;
          case 13: return 18;
          case 15: return 39;
          case 17: return 44;
          case 18: return 49;
          default: return 22;
        }
      }
      switch (common) {
        case 2: return 13;
        case 3: return 14;
        case 4: return 26;
        case 15: return 37;
        case 18: return 50;
        default: return 22;
      }
    }
    case 2: return 1;
    case 4: return 4;
    case 5:
    case 6: {
      // CiDescribe picks the source container by the same rule, so the two places have to change
      // together.
      const uint32_t other = fw == 5 ? record->related[0] : record->related[1];
      cttype source;
      uint32_t sfw = 0;
      // The depth limit ends chains of containers that refer to each other. Depths 0 to 4 may
      // still look up a source, so five steps are followed before the answer is 6.
      if (depth > 4 || !CT_GetContainer(ctx, other, &source, &sfw)) return 6;
      return CiExtended(ctx, sfw, &source, depth + 1);
    }
    case 7: return 16;
    case 8: return 21;
    case 9: return 9;
    case 10: return 13;
    case 11: return 14;
    case 12: return 15;
    case 13: return 11;
    case 15: return 34;
    case 17: return 40;
    case 18: return 45;
    default: return 22;
  }
}

// The size of a missing member; 0 when it cannot be sized.
uint64_t CiMissingSize(FSAAPI_CONTEXT* ctx, uint32_t fw, uint64_t capacity, uint32_t members) {
  // Types 2, 7 and 17 have members as large as the container. Types 4 and 15 give up the space of
  // one and two members, and the member tests also keep the divisors from being zero: capacity 300
  // with 4 members of type 4 gives 100 each.
  switch (fw) {
    case 2:
    case 7:
    case 17: return capacity;
    case 4: return members > 1 ? capacity / (members - 1) : 0;
    case 15: return members > 2 ? capacity / (members - 2) : 0;
    case 18: {
      if (members < 4) return 0;
      // The number of entries is read from the options block and capped at 64, which bounds the
      // offset computed below.
      const uint32_t entries = std::min<uint32_t>(CtU32(ctx->raid6Options, 12), 64);
      if (members - 4 >= entries) return 0;
      // Entries are 4 bytes long, start at 84 and are indexed from four members upward. Byte 1 is
      // the parity count and bytes 2 and 3 are the data count.
      const size_t at = 84 + 4 * size_t(members - 4);
      const uint64_t parity = ctx->raid6Options[at + 1], data = CtU16(ctx->raid6Options, at + 2);
      if (data == 0) return 0;
      // Adds the parity share back to the member size. With capacity 400, 4 members, data 2 and
      // parity 2, this is 100 * 4 / 2 = 200.
      return capacity / members * (data + parity) / data;
    }
    default: return 0;
  }
}

// The address of a missing member from the PPI table: entries whose uid is
// the partition's point, past the partition's position, at the drive.
void CiMissingAddress(FSAAPI_CONTEXT* ctx, const Partition* last, FSA_STORAGE_DEVICE* d) {
  d->kind = 1;
  // Until an entry is found the address reads 0xFF throughout, and it stays so when there is no
  // earlier partition or no table copy.
  d->scsi.bus = d->scsi.target = d->scsi.lun = 0xFF;
  d->scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
  if (!last || !copy || !copy->entries) return;
  const uint32_t uid = CtU32(last, 164);
  // Distance from the matching entry to the drive's entry. With words 60, 80 and 56 holding 2, 3
  // and 4 it is 1 + 2 + 12 = 15, so a match at entry 10 leads to entry 25.
  const uint32_t skip = 1u + CtU16(last, 60) + uint32_t(CtU16(last, 80)) * CtU16(last, 56);
  for (uint32_t i = 0; i < copy->held; ++i) {
    if (copy->entries[i].uid != uid) continue;
    // Added in 64 bits so that the sum cannot wrap past the bound check that follows.
    const uint64_t at = uint64_t(i) + skip;
    if (at >= copy->held) continue;
    const int32_t h = int32_t(copy->entries[at].cookie);
    // The narrowing turns the 0xFFFF of an invalid target into 0xFF, the same marker as the
    // default. The loop does not stop at a match, so the last usable one wins.
    d->scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, h));
    d->scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, h));
    d->scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, h));
  }
}

// The address is the first 12 bytes of either a device or a container id, so both kinds fit the
// same slot; info->membersAreDevices tells a reader which one it is.
void CiPutMember(CiInfo* info, uint32_t i, const void* address, uint64_t start, uint64_t size) {
  FSA_CONTAINER_MEMBER& m = info->members[i];
  std::memcpy(m.address, address, 12);
  m.start = start;
  m.size = size;
}

// The relation of a mirrored pair from one partition: 1 described, 0 the
// container is neither side.
bool CiRelation(FSAAPI_CONTEXT* ctx, CiInfo* info, uint32_t n, const Partition& p, size_t firstAt, size_t secondAt) {
  // The offsets name the two 16-bit words holding the pair's container numbers: 52 and 104 for the
  // mirror itself, 72 and 108 for a container built on top of it. The side is 0 or 1 according to
  // which word matches n, and the partner is the other.
  if (CtU16(&p, firstAt) == n) {
    info->mirrorSide = 0;
    CiId(ctx, &info->mirrorPartner, CtU16(&p, secondAt));
    return true;
  }
  if (CtU16(&p, secondAt) == n) {
    info->mirrorSide = 1;
    CiId(ctx, &info->mirrorPartner, CtU16(&p, firstAt));
    return true;
  }
  return false;
}

// The first partition of a mirror's record (the second when the first
// number is 0).
bool CiMirrorPartition(FSAAPI_CONTEXT* ctx, const cttype& record, Partition* p) {
  uint32_t entry = record.members[0];
  if (!entry && record.partitionCount > 1) entry = record.members[1];
  if (!entry) return false;
  CT_GetPartitionInMemory(ctx, entry, p);
  return true;
}

// Passes over entries that are 0. On false, *p is left untouched, so the caller has to go by the
// result.
bool CiFirstPartition(FSAAPI_CONTEXT* ctx, const cttype& record, Partition* p) {
  for (uint32_t i = 0; i < std::min<uint32_t>(record.partitionCount, 128); ++i)
    if (record.members[i]) {
      CT_GetPartitionInMemory(ctx, record.members[i], p);
      return true;
    }
  return false;
}

void CiLabel(FSAAPI_CONTEXT* ctx, CiInfo* info, uint32_t number) {
  char name[16] = {};
  // A name that cannot be read gives an empty label and does not fail the whole description.
  if (CT_GetName(ctx, number, name) == FSA_STS_SUCCESS)
    std::memcpy(info->containerName, name, 16);
  else
    info->containerName[0] = info->containerName[1] = 0;
}

// Closing fields for firmware types 5 and 6, which return before the common last step of
// CiDescribe.
void CiTail(FSAAPI_CONTEXT* ctx, CiInfo* info, uint32_t n) {
  info->driveLetter = 0;
  info->diskNumber = kCiNone;
  CT_GetCtrDiskSetInfo(ctx, n, &info->diskSetInfo);
  info->usedAsSystemContainer = 0;
  info->usedAsBootContainer = 0;
}

// Describes container n (its record and firmware type already read) into
// info; kCiSkip when the container is not to be reported.
CiOutcome CiDescribe(FSAAPI_CONTEXT* ctx, uint32_t n, const cttype& record, uint32_t fw, CiInfo* info,
                     uint32_t length) {
  CiId(ctx, &info->container, n);
  // Ids start as kCiNone because a zeroed one would point at container 0, which is a real number.
  for (tag_FSA_CONTAINER& r : info->relatedContainers) r.internalId = kCiNone;
  info->mirrorPartner.internalId = kCiNone;
  info->parentContainer.internalId = kCiNone;
  info->snapshotContainer.internalId = kCiNone;
  // The walk in CiMost2 reuses one record for successive containers, so whatever a skipped
  // container left behind has to be reset here.
  info->mirrorStatus = info->notConfigured = info->membersAreDevices = info->chunkSize = 0;
  info->morphStatus = info->mirrorSide = info->raid5IsNotRedundant = 0;
  info->maxFileSysExtension = 0;
  info->partitionWord62 = info->usedAsBootContainer = info->fileSysCanBeExpanded = 0;
  info->partitionNotTakeUpFullDisk = info->raid5InitiallyRedundant = info->orphanMorph = 0;
  info->usedAsSystemContainer = info->quickInit = info->unconfigured = 0;
  info->stateFlags = 0;  // the bits below are this container's own
  info->containerUsage = 3;
  // Counts 512-byte blocks and multiplies in 64 bits: a size of 2048 gives 1048576 bytes.
  info->capacity = record.size * 512ull;
  info->readOnly = (record.flags >> 28) & 1;
  info->locked = (record.flags >> 31) & 1;
  if (fw != 8) info->orphanMorph = (record.flags >> 7) & 1;
  switch (fw) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 15:
    case 17:
    case 18: info->chunkSize = record.chunkSize * 512u; break;
    default: info->chunkSize = 0;
  }
  info->containerType = CiContainerType(fw);
  // Thrown and not skipped, so an unknown type ends the walk that met it.
  if (info->containerType == 22) FsaThrowStatus(61);
  const uint32_t partitions = std::min<uint32_t>(record.partitionCount, 128);
  uint32_t members = partitions;
  uint32_t effective = fw;  // the type the member rules treat the container as
  Partition first;
  // Zeroed because the partition may be missing; hasFirst tells whether its bytes mean anything.
  std::memset(&first, 0, sizeof first);
  const bool hasFirst = CiFirstPartition(ctx, record, &first);

  switch (fw) {
    case 1:
      // A type 1 container with a single partition and flag 0x100 is shown as a mirror lacking its
      // other half. The member count of 2 makes the loop below report slot 1 as missing, and the
      // effective type 2 gives that slot the full capacity as its size.
      if (partitions == 1 && hasFirst && (CtU32(&first, 84) & 0x100)) {
        info->containerType = 1;
        info->mirrorStatus = 5;
        info->extendedContainerType = 1;
        effective = 2;
        members = 2;
      } else {
        info->extendedContainerType = CiExtended(ctx, fw, &record, 0);
      }
      break;
    case 2:
    case 17: {
      info->extendedContainerType = CiExtended(ctx, fw, &record, 0);
      Partition p;
      if (CiMirrorPartition(ctx, record, &p)) {
        info->mirrorStatus = CiMirrorState(CtU8(&p, 100));
        // States 2 and 3 need a partner. If the container is on neither side of the pair the state
        // falls back to 0, which the tests after this block act on.
        if ((info->mirrorStatus == 2 || info->mirrorStatus == 3) && CtU32(&p, 24) != 0 &&
            !CiRelation(ctx, info, n, p, 52, 104))
          info->mirrorStatus = 0;
        const uint32_t flags = CtU32(&p, 84);
        // Reads 0 only if flag 0x40 is set, word 64 is zero and bit 0x80 is clear; any other
        // combination gives 1.
        info->raid5InitiallyRedundant = (flags & 0x40) && CtU32(&p, 64) == 0 && !(CtU8(&p, 84) & 0x80) ? 0 : 1;
        if (CtU8(&p, 84) & 0x80) info->quickInit = 1;
      }
      // Must stand before the next test: it lifts type 17 from 0 to 4, so that only type 2 can be
      // skipped for lacking a state.
      if (fw == 17 && info->mirrorStatus == 0) info->mirrorStatus = 4;
      if (info->mirrorStatus == 0) return kCiSkip;
      break;
    }
    case 3:
      info->extendedContainerType = CiExtended(ctx, fw, &record, 0);
      // Looks two levels down: p is a partition of this container, and q a partition of the member
      // container that p names.
      for (uint32_t i = 0; i < partitions; ++i) {
        if (!record.members[i]) continue;
        Partition p;
        CT_GetPartitionInMemory(ctx, record.members[i], &p);
        cttype member;
        uint32_t mfw = 0;
        const bool found = CtU32(&p, 40) != kCiNone && CT_GetContainer(ctx, CtU32(&p, 40), &member, &mfw);
        const uint32_t ext = info->extendedContainerType;
        // Extended type 13 is a type 3 container whose members are all of type 2, so a member not
        // found or of another type breaks its redundancy.
        if (ext == 13 && (!found || mfw != 2)) info->raid5IsNotRedundant = 1;
        if (!found) continue;
        for (uint32_t k = 0; k < std::min<uint32_t>(member.partitionCount, 128); ++k) {
          if (!member.members[k]) {
            if (ext == 13) info->raid5IsNotRedundant = 1;
            continue;
          }
          Partition q;
          CT_GetPartitionInMemory(ctx, member.members[k], &q);
          // 13, 26 and 50 are what CiExtended gives for a type 3 container over members of type 2,
          // 4 and 18.
          if ((ext == 13 || ext == 26 || ext == 50) && ((CtU8(&q, 100) & 0x80) || (CtU8(&q, 84) & 0x80)))
            info->quickInit = 1;
          if (ext == 13 && (CtU32(&q, 40) == kCiNone || CtU32(&q, 84) != 0)) info->raid5IsNotRedundant = 1;
        }
      }
      break;
    case 4:
    case 15:
    case 18:
      info->extendedContainerType = CiExtended(ctx, fw, &record, 0);
      if (hasFirst) {
        info->raid5InitiallyRedundant = (CtU32(&first, 84) & 0x40) ? 0 : 1;
        info->quickInit = (CtU8(&first, 100) & 0x80) ? 1 : 0;
      }
      if (fw == 15) {
        // The order sets the priority, and at most one of the three bits results. A record with
        // both 0x200000 and 0x100000 gives 0x2.
        if (record.flags & 0x200000)
          info->stateFlags |= 0x2;
        else if (record.flags & 0x100000)
          info->stateFlags |= 0x1;
        else if (record.flags & 0x400000)
          info->stateFlags |= 0x4;
      }
      break;
    case 5:
    case 6: {
      // Types 5 and 6 are finished inside this case: their one member is the source container's
      // id, so the partition steps further down are not reached.
      info->extendedContainerType = CiExtended(ctx, fw, &record, 0);
      const uint32_t source = fw == 5 ? record.related[0] : record.related[1];
      if (length < kCiHeader + 28) FsaThrowStatus(FSA_STS_BUFFER_TOO_SMALL);
      tag_FSA_CONTAINER id;
      CiId(ctx, &id, source);
      std::memset(&info->members[0], 0, sizeof info->members[0]);
      std::memcpy(info->members[0].address, &id, 12);
      info->memberCount = 1;
      CiId(ctx, &info->snapshotContainer, fw == 5 ? record.related[3] : record.related[2]);
      const uint8_t* rest = reinterpret_cast<const uint8_t*>(&record);
      if (rest[559]) info->stateFlags |= 0x10;
      if (rest[558]) info->stateFlags |= 0x20;
      if (record.flags2 & 0x200) info->stateFlags |= 0x8;
      CT_GetContainerDelay(ctx, n, &info->containerDelay);
      info->taskInProgress = PCK_ContainerIs(ctx, n, CTR_IS_TASK_RUNNING, 1) ? 1 : 0;
      // Usage 6 applies only to firmware type 6 with byte 557 set; otherwise the usage is looked
      // up.
      info->containerUsage = (fw == 6 && rest[557]) ? 6 : CT_GetContainerUsage(ctx, n);
      CiTail(ctx, info, n);
      return kCiDone;
    }
    case 7: {
      info->morphStatus = 1;
      info->taskInProgress = 1;
      // Slot 0 is the container itself, and slots 1 to 5 are the five related numbers in record
      // order.
      CiId(ctx, &info->relatedContainers[0], n);
      for (int k = 0; k < 5; ++k) CiId(ctx, &info->relatedContainers[k + 1], record.related[k]);
      uint32_t count = 0;
      std::vector<uint32_t> list;
      // Members are listed from the last related number back to the first, leaving out zeros: 3,
      // 0, 9, 0, 0 gives 9 and then 3.
      for (int k = 4; k >= 0; --k)
        if (record.related[k]) list.push_back(record.related[k]);
      count = uint32_t(list.size());
      // The check follows the count, since only the numbers that are not zero need room.
      if (length < kCiHeader + 28ull * count) FsaThrowStatus(FSA_STS_BUFFER_TOO_SMALL);
      for (uint32_t k = 0; k < count; ++k) {
        tag_FSA_CONTAINER id;
        CiId(ctx, &id, list[k]);
        std::memset(&info->members[k], 0, sizeof info->members[k]);
        std::memcpy(info->members[k].address, &id, 12);
      }
      info->memberCount = count;
      info->containerUsage = CT_GetContainerUsage(ctx, n);
      info->driveLetter = 0;
      info->diskNumber = kCiNone;
      CT_GetCtrDiskSetInfo(ctx, n, &info->diskSetInfo);
      CT_GetContainerDelay(ctx, n, &info->containerDelay);
      info->extendedContainerType = 16;
      // The label is that of the first related container, not of n.
      CiLabel(ctx, info, record.related[0]);
      return kCiDone;
    }
    case 8:
      info->extendedContainerType = 21;
      info->chunkSize = 0;
      break;
  }

  // Step 7: a container flagged as lacking a member counts one more.
  const bool notMultilevel = PCK_ContainerIs(ctx, n, CTR_IS_NOT_MULTILEVEL, 1) != 0;
  // The added member has no partition entry, so the loop reports it as missing. With 3 partitions
  // and the flag set, members becomes 4 and slot 3 is filled from CiMissingAddress and
  // CiMissingSize.
  if (record.flags2 & 0x200) {
    info->stateFlags |= 0x8;
    if (notMultilevel) ++members;
  }
  CT_GetContainerDelay(ctx, n, &info->containerDelay);
  info->taskInProgress = PCK_ContainerIs(ctx, n, CTR_IS_TASK_RUNNING, 1) ? 1 : 0;
  // Morph rule.
  if (info->orphanMorph == 0 && hasFirst) {
    const uint8_t b90 = CtU8(&first, 90), b91 = CtU8(&first, 91), b106 = CtU8(&first, 106);
    // The three bytes decide whether the container belongs to a morph at all; if they are all 0,
    // nothing below is filled in.
    if (b90 || b91 || b106) {
      info->taskInProgress = 1;
      // Offsets of the numbers for the six related slots. Slot 0 is filled even when its byte is
      // 0, while in the others 0 means no container.
      const size_t at[6] = {79, 90, 91, 142, 106, 143};
      for (int k = 0; k < 6; ++k) {
        const uint8_t v = CtU8(&first, at[k]);
        if (v || k == 0) CiId(ctx, &info->relatedContainers[k], v);
      }
      if (b90) {
        const uint32_t owner = CtU16(&first, 52);
        // These tests are not exclusive, and a later match replaces an earlier one: an owner equal
        // to both b90 and b106 ends with status 7.
        if (owner == b90) info->morphStatus = 2;
        if (owner == b91) info->morphStatus = 3;
        if (owner == CtU8(&first, 142)) info->morphStatus = 4;
        if (owner == CtU8(&first, 143)) info->morphStatus = 5;
        if (owner == b106) info->morphStatus = 7;
      }
    }
  }
  info->containerUsage = CT_GetContainerUsage(ctx, n);
  info->memberCount = members;
  // Has to wait until members is final and must precede the first write to info->members. When it
  // throws, the header fields are already changed.
  if (length < kCiHeader + 28ull * members) FsaThrowStatus(FSA_STS_BUFFER_TOO_SMALL);

  // Step 11: the members.
  {
    FSA_PPI_TABLE_HDRS h;
    std::memset(&h, 0, sizeof h);
    CT_GetPPITableHeaders(ctx, &h);
    FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
    // The held copy of the table is reread if it is absent, invalid, or differs in header word 1.
    // CiMissingAddress searches that copy, so this belongs before the loop.
    if (!copy || !copy->valid || h.words[1] != copy->headers.words[1]) CT_GetPPITable(ctx);
  }
  const bool mlMember = PCK_ContainerIs(ctx, n, CTR_IS_ML_MEMBER, 1) != 0;
  bool firstWithPartition = true;
  bool haveLast = false;
  Partition last;
  std::memset(&last, 0, sizeof last);
  uint32_t deadCount = 0;
  for (uint32_t i = 0; i < members; ++i) {
    // Slots past the partitions get entry 0 and so take the path of a missing member.
    const uint32_t entry = i < partitions ? record.members[i] : 0;
    Partition p;
    bool has = false;
    if (entry) {
      CT_GetPartitionInMemory(ctx, entry, &p);
      has = true;
    }
    // Three cases follow: a partition on a disk, a partition that is a container, and a missing
    // member. A partition whose word 40 is kCiNone counts as missing although it was read.
    if (has && CtU32(&p, 40) != kCiNone) {
      if (CtU32(&p, 24) != 0 || CtU32(&p, 48) == 8) {
        // A disk partition.
        if (firstWithPartition) {
          info->membersAreDevices = 1;
          if (mlMember) {
            info->containerUsage = 0;
            // The parent of a multilevel member is at 108 for side 1 of a mirror and at 72
            // otherwise, so mirrorSide has to be settled before this point.
            CiId(ctx, &info->parentContainer, CtU16(&p, info->mirrorSide == 1 ? 108 : 72));
          }
          info->partitionWord62 = CtU16(&p, 62);
          // Word 64 alone makes it not redundant. Word 84 does so only while its 0x80 bit is
          // clear.
          if (effective == 2 || effective == 17)
            info->raid5IsNotRedundant = CtU32(&p, 64) != 0 || (CtU32(&p, 84) != 0 && !(CtU8(&p, 84) & 0x80)) ? 1 : 0;
          if (effective == 4 || effective == 15 || effective == 18) {
            // With both bits set the flag is cleared even though word 84 is not zero, so this test
            // must come first. If word 84 is 0, the earlier value stays.
            if ((CtU32(&p, 84) & 0x40) && (CtU8(&p, 100) & 0x80))
              info->raid5IsNotRedundant = 0;
            else if (CtU32(&p, 84) != 0)
              info->raid5IsNotRedundant = 1;
          }
          // A match here replaces the parent set for a multilevel member above. Byte 59 pairs with
          // 55 and byte 58 with 54.
          if (CtU8(&p, 59) == n)
            CiId(ctx, &info->parentContainer, CtU8(&p, 55));
          else if (CtU8(&p, 58) == n)
            CiId(ctx, &info->parentContainer, CtU8(&p, 54));
        }
        uint32_t device = 0;
        CT_GetSliceInfo(ctx, CtU32(&p, 40), nullptr, nullptr, nullptr, &device, nullptr, nullptr);
        FSA_STORAGE_DEVICE d;
        SvcDeviceFromId(ctx, int32_t(device), &d);
        // Start and length are widened before the multiplication, since a 32-bit product would
        // overflow from 4 GB on.
        CiPutMember(info, i, &d, uint64_t(CtU32(&p, 24)) * 512, uint64_t(CtU32(&p, 28)) * 512);
      } else {
        // A member that is itself a container.
        const uint32_t mn = CtU32(&p, 40);
        tag_FSA_CONTAINER id;
        CiId(ctx, &id, mn);
        // A container used as a member has no position on a disk, so its start and size are 0.
        CiPutMember(info, i, &id, 0, 0);
        if (firstWithPartition) {
          info->partitionWord62 = CtU16(&p, 62);
          Partition mp;
          if (CT_GetPartitionForContainer(ctx, mn, 0, &mp, 1) == FSA_STS_SUCCESS) {
            if (CtU8(&mp, 59) == n)
              CiId(ctx, &info->parentContainer, CtU8(&mp, 55));
            else if (CtU8(&mp, 58) == n)
              CiId(ctx, &info->parentContainer, CtU8(&mp, 54));
          }
        }
        // The mirror state is taken over from a member only while none, or just the default 4, is
        // known. Once another state is set, further members are not asked.
        if (info->mirrorStatus == 0 || info->mirrorStatus == 4) {
          cttype member;
          uint32_t mfw = 0;
          if (CT_GetContainer(ctx, mn, &member, &mfw) && (mfw == 2 || mfw == 17)) {
            Partition mp;
            if (CiMirrorPartition(ctx, member, &mp)) {
              info->mirrorStatus = CiMirrorState(CtU8(&mp, 100));
              // States 2 and 3 need this container to be one side of the pair; if it is neither,
              // it is not reported at all.
              if ((info->mirrorStatus == 2 || info->mirrorStatus == 3) && !CiRelation(ctx, info, n, mp, 72, 108))
                return kCiSkip;
            }
          }
        }
      }
      CT_MoveCreationInfo2(&p, info);
      // Cleared only on this path, so a missing member at the front does not use up the steps
      // meant for the first partition.
      firstWithPartition = false;
      last = p;
      haveLast = true;
    } else {
      // A missing member is acceptable only in a container that is not multilevel; elsewhere the
      // whole container is left out.
      if (!notMultilevel) return kCiSkip;
      FSA_STORAGE_DEVICE d;
      std::memset(&d, 0, sizeof d);
      // The address is worked out from the nearest earlier partition. When the first slot is the
      // missing one there is none, and the address stays at 0xFF.
      CiMissingAddress(ctx, haveLast ? &last : nullptr, &d);
      CiPutMember(info, i, &d, 0, CiMissingSize(ctx, effective, info->capacity, members));
      info->membersAreDevices = 1;
      // Done after the address was built, so this partition is the reference for the slots that
      // follow, not for its own.
      if (has) {
        last = p;
        haveLast = true;
      }
    }
    const Partition* at = has ? &p : haveLast ? &last : nullptr;
    // Word 64 is read as one bit per member: a value of 5 marks members 0 and 2. A slot without a
    // partition uses the last one seen, and the limit of 32 keeps the shift within the word.
    if (at && i < 32 && (CtU32(at, 64) >> i & 1)) ++deadCount;
  }
  if (members && deadCount == members) CT_ReConfig(ctx, 0);

  // Step 12.
  if ((info->mirrorSide == 1 && info->mirrorStatus == 4) || !CT_CheckConflicts(ctx, n)) return kCiSkip;
  CiLabel(ctx, info, n);
  CT_GetCtrDiskSetInfo(ctx, n, &info->diskSetInfo);
  // A container being cleared, or side 1 of a mirror in state 3, is shown with usage 0 and no room
  // to extend.
  if (PCK_ContainerIs(ctx, n, CTR_IS_CLEARING, 1) || (info->mirrorSide == 1 && info->mirrorStatus == 3)) {
    info->containerUsage = 0;
    info->driveLetter = 0;
    info->diskNumber = kCiNone;
    info->maxFileSysExtension = 0;
  } else {
    info->driveLetter = 0;
    info->diskNumber = kCiNone;
    // This system's file systems do not grow with the container.
    info->maxFileSysExtension = ~0ull;
    info->fileSysCanBeExpanded = 0;
    info->partitionNotTakeUpFullDisk = 0;
    info->usedAsSystemContainer = 0;
    info->usedAsBootContainer = 0;
  }
  if (ctx->generalInfo.supportedOptions2 & 0x1000000) {
    uint32_t entry[2] = {};
    FSA_STATUS s = CT_GetBadStripeInfo(ctx, info->container.uniqueId, entry);
    // A failed query is thrown, so the container is not reported with an unset count.
    if (s != FSA_STS_SUCCESS) throw s;
    info->badStripeCount = entry[1];
  }
  return kCiDone;
}

// Null means there is nowhere to forward to: the serial number is this adapter's own or is not in
// the list. The search starts at 1 because the walk in CiMost2 treats position 0 as this adapter.
void* CiPartnerHandle(FSAAPI_CONTEXT* ctx, uint32_t serial) {
  if (serial == ctx->generalInfo.serialNumber) return nullptr;
  for (uint32_t i = 1; i < ctx->adapterListCount && i < 16; ++i)
    if (ctx->adapterList[i].serialNumber == serial) return ctx->adapterList[i].handle;
  return nullptr;
}

// Three ways to call: an id without next asks for exactly that container, an id with next for the
// one after it, and next without an id for the first. With neither, the answer is
// FSA_STS_BAD_PARAMETER.
FSA_STATUS CiMost2(FSAAPI_CONTEXT* ctx, int next, const tag_FSA_CONTAINER* given, CiInfo* info, uint32_t length) {
  if (next == 0 && given) {
    if (void* partner = CiPartnerHandle(ctx, given->adapterSerialNumber))
      return FsaGetContainerInfo2(partner, 0, given, info, length);
  }
  if (length < 524) return FSA_STS_BUFFER_TOO_SMALL;
  if (!info) return FSA_STS_BAD_PARAMETER;
  // At least 1, so that an empty adapter list still lets the walk visit this adapter.
  const uint32_t lists = std::max<uint32_t>(1, std::min<uint32_t>(ctx->adapterListCount, 16));
  uint32_t n = 0, position = 0;
  if (given && next) {
    n = given->internalId;
    uint32_t index = 0;
    for (uint32_t i = 0; i < lists; ++i)
      if (ctx->adapterList[i].serialNumber == given->adapterSerialNumber) {
        index = i;
        break;
      }
    // The walk visits one number on every adapter before it moves to the next number. With two
    // adapters, container 3 of the first is followed by container 3 of the second and then by 4 of
    // the first. An unlisted serial number counts as position 0.
    position = index + 1;
    if (position >= lists) {
      ++n;
      position = 0;
    }
  } else if (given) {
    n = given->internalId;
    cttype record;
    uint32_t fw = 0;
    if (!CT_GetContainer(ctx, n, &record, &fw)) {
      // A number this controller does not hold is tried as a phantom first and then on the
      // partner.
      if (CT_GetPhantomContainer2(ctx, n, info, length)) return FSA_STS_SUCCESS;
      if (ctx->partnerHandle && CT_PhantomOrRealExists(ctx, n, 0)) {
        for (uint32_t i = 1; i < lists; ++i) {
          tag_FSA_CONTAINER id = *given;
          id.adapterSerialNumber = ctx->adapterList[i].serialNumber;
          // The partner's answer is accepted only if its disk set kind is 1; otherwise the next
          // serial number is tried.
          if (FsaGetContainerInfo2(ctx->partnerHandle, 0, &id, info, length) == FSA_STS_SUCCESS &&
              info->diskSetInfo.kind == 1)
            return FSA_STS_SUCCESS;
        }
      }
      return FSA_STATUS(11);
    }
    // A container that the walk would silently pass over gives status 11 when it was asked for by
    // number.
    return CiDescribe(ctx, n, record, fw, info, length) == kCiDone ? FSA_STS_SUCCESS : FSA_STATUS(11);
  } else if (!next) {
    return FSA_STS_BAD_PARAMETER;
  }

  // The walk.
  const uint32_t count = CT_GetContainerCount(ctx, nullptr, nullptr);
  // Holds the latest answer of each partner for the length of this call, which saves asking again
  // for every number.
  std::vector<std::unique_ptr<CiInfo>> partners(lists);
  while (n < count) {
    if (position == 0) {
      cttype record;
      uint32_t fw = 0;
      if (CT_GetContainer(ctx, n, &record, &fw)) {
        if (CiDescribe(ctx, n, record, fw, info, length) == kCiDone) return FSA_STS_SUCCESS;
      } else if (CT_GetPhantomContainer2(ctx, n, info, length)) {
        return FSA_STS_SUCCESS;
      }
    } else {
      std::unique_ptr<CiInfo>& held = partners[position];
      void* partner = ctx->adapterList[position].handle;
      // A partner is asked again only when its held container lies behind n. If it answered 7
      // while n was 3, nothing is asked for 4 to 7. An id of 256 marks a partner with no more
      // containers.
      if (!held || (held->container.internalId != 256 && held->container.internalId < n)) {
        if (!held) {
          held.reset(new (std::nothrow) CiInfo);
          if (!held) return FSA_STS_OUT_OF_MEMORY;
          std::memset(held.get(), 0, sizeof(CiInfo));
        }
        tag_FSA_CONTAINER id;
        std::memset(&id, 0, sizeof id);
        // Asking for what follows n - 1 finds the first container from n on. At 0 the subtraction
        // wraps, but a null id is passed then, which starts the partner's walk at its beginning.
        id.internalId = n - 1;
        id.uniqueId = CT_GetCtrUid(ctx, n);
        id.adapterSerialNumber = ctx->adapterList[position].serialNumber;
        FSA_STATUS s =
            partner ? FsaGetContainerInfo2(partner, 1, n ? &id : nullptr, held.get(), sizeof(CiInfo)) : FSA_STATUS(17);
        // Both statuses, as well as a missing handle, mean that this partner is finished and the
        // walk goes on without it. Any other failure ends the whole walk.
        if (s == FSA_STATUS(462) || s == FSA_STATUS(17))
          held->container.internalId = 256;
        else if (s != FSA_STS_SUCCESS)
          return s;
      }
      // A partner's container is reported only at its own number and only if its disk set kind is
      // 1, like in the search by number above.
      if (held->container.internalId == n && held->diskSetInfo.kind == 1) {
        std::memcpy(info, held.get(), std::min<size_t>(length, sizeof(CiInfo)));
        return FSA_STS_SUCCESS;
      }
    }
    if (++position >= lists) {
      position = 0;
      ++n;
    }
  }
  // Status 17 is the end of the walk, and the same value tells an adapter that forwards to this
  // one that it is finished.
  return FSA_STATUS(17);
}

}  // namespace

uint32_t GetExtendedType(FSAAPI_CONTEXT* ctx, uint32_t, uint32_t firmwareType, const cttype* record) {
  return CiExtended(ctx, firmwareType, record, 0);
}

FSA_STATUS FsaGetMostContainerInfo2(void* handle, int next, const tag_FSA_CONTAINER* id, FSA_CONTAINER_INFO_EXTND* info,
                                    uint32_t length) {
  return FsaGuarded("FsaGetMostContainerInfo2", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return CiMost2(ctx, next, id, info, length); });
}

FSA_STATUS FsaGetMostContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* id, FSA_CONTAINER_INFO* info,
                                   uint32_t length) {
  if (length < 504) return FSA_STS_BUFFER_TOO_SMALL;
  std::unique_ptr<CiInfo> full(new (std::nothrow) CiInfo);
  if (!full) return FSA_STS_OUT_OF_MEMORY;
  std::memset(full.get(), 0, sizeof(CiInfo));
  FSA_STATUS s = FsaGetMostContainerInfo2(handle, next, id, full.get(), sizeof(CiInfo));
  if (s != FSA_STS_SUCCESS) return s;
  // The headers differ in length, 476 against 496 bytes, so the header and the members are copied
  // separately.
  std::memcpy(info, full.get(), kCiOldHeader);
  const uint32_t members = std::min<uint32_t>(full->memberCount, 128);
  // The header is already copied when this fails, so the caller can find the member count there.
  // Four members need 476 + 112 = 588 bytes.
  if (length < kCiOldHeader + 28ull * members) return FSA_STS_BUFFER_TOO_SMALL;
  std::memcpy(info->members, full->members, 28ull * members);
  return FSA_STS_SUCCESS;
}

namespace {

void CiSpecialFile(void* handle, uint32_t container, char* out51) {
  char buffer[64] = {};
  faos_ContainerSpecialFile(handle, nullptr, buffer, int(container));
  // The destination must have 51 bytes. At most 50 are copied into the zeroed field, so it stays
  // terminated.
  std::memset(out51, 0, 51);
  std::memcpy(out51, buffer, std::min<size_t>(std::strlen(buffer), 50));
}

}  // namespace

extern "C" FSA_STATUS FsaGetContainerInfo2(void* handle, int next, const tag_FSA_CONTAINER* id,
                                           FSA_CONTAINER_INFO_EXTND* info, uint32_t length) {
  return FsaGuarded("FsaGetContainerInfo2", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    FSA_STATUS s = FsaGetMostContainerInfo2(handle, next, id, info, length);
    // Uses the number in the answer and not the one passed in, because with next set the two
    // differ.
    if (s == FSA_STS_SUCCESS && info) CiSpecialFile(handle, info->container.internalId, info->specialFileName);
    return s;
  });
}

extern "C" FSA_STATUS FsaGetContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* id, FSA_CONTAINER_INFO* info,
                                          uint32_t length) {
  try {
    FsaApiEntryExit log("FsaGetContainerInfo");
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
    if (!ctx) return FSA_STS_INVALID_HANDLE;
    // Refused before any controller table is read; FsaGetContainerInfo2 makes no such test of its
    // own.
    if (ctx->connectionKind == 1) return FSA_STATUS(514);
    FSA_STATUS s = FsaGetMostContainerInfo(handle, next, id, info, length);
    if (s == FSA_STS_SUCCESS && info) CiSpecialFile(handle, info->container.internalId, info->specialFileName);
    return s;
  } catch (FSA_STATUS s) {
    return s;
  }
}

extern "C" FSA_STATUS FsaGetFileSystemData(void* handle, const tag_FSA_CONTAINER* id, const void* parameters,
                                           void* info) {
  return FsaGuarded("FsaGetFileSystemData", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (id)
      if (void* partner = CiPartnerHandle(ctx, id->adapterSerialNumber))
        return FsaGetFileSystemData(partner, id, parameters, info);
    // Reached for each container that is not forwarded, and for a null id.
    return FSA_STATUS(514);
  });
}
