// Container creation records of every layout with the older create command
// as fallback, secondary containers of containers, RAID 50 and RAID 60, the
// RAID 6 capacity rule, the morph request and the disk-set pre-check.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"

namespace {

// Size of the complete create record. The builders allocate this much even when fewer bytes are
// sent.
const size_t kCrRecord = 1068;
const uint32_t kCrOptNewCreate = 0x40000;
// Moves the second half of the mirror pairs in a type 13 record from slot 24 to slot 64.
const uint32_t kCrOpt2NewSlots = 0x10;

// Ties the type number callers use to the one in the record, and gives the byte at which the
// 16-byte creation stamp goes.
struct CrLayout {
  uint32_t apiType, recordType, stampAt;
};
const CrLayout kCrLayouts[] = {{1, 2, 16},   {2, 3, 16},  {3, 1, 12},  {4, 4, 20},   {34, 15, 20},
                               {13, 10, 16}, {15, 12, 8}, {26, 14, 8}, {40, 17, 20}, {45, 18, 20}};

// Null for a type without a layout, which CT_CreateNewContainer answers with status 22.
const CrLayout* CrLayoutOf(uint32_t apiType) {
  for (const CrLayout& l : kCrLayouts)
    if (l.apiType == apiType) return &l;
  return nullptr;
}

uint32_t CrSliceOf(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d) {
  int32_t drive = FsaApiGetDevtFromBLT(ctx, d.scsi.bus, d.scsi.target, d.scsi.lun);
  return uint32_t(CT_GetSliceFromDriveHandle(ctx, uint32_t(drive), 1, nullptr));
}

// An all-ones length passes through as all ones and is not divided; other values become 512-byte
// blocks, cut to 32 bits.
uint32_t CrBlocks(uint64_t bytes) { return bytes == ~0ull ? 0xFFFFFFFFu : uint32_t(bytes / 512); }

// Group size of a RAID 50 of count members: the last of 3, 5 and 9 that
// makes more than one group.
uint32_t CrRaid50Group(uint32_t count) {
  // Later sizes overwrite earlier ones: 45 members divide by 3, 5 and 9 and end with 9, while 9
  // members stay at 3 because a group of 9 would be the only one. Zero means no size fits.
  uint32_t group = 0;
  for (uint32_t g : {3u, 5u, 9u})
    if (count % g == 0 && count / g > 1) group = g;
  return group;
}

// The halves have separate places because the record keeps the high word apart from the low one,
// for example at 1064 and 8.
void CrPut64(uint8_t* r, size_t low, size_t high, uint64_t v) {
  CtSet32(r, low, uint32_t(v));
  CtSet32(r, high, uint32_t(v >> 32));
}

// Writes eight bytes per member, slice and then start block, without a bounds check; callers
// compare the count with the record size first.
void CrMembers(FSAAPI_CONTEXT* ctx, uint8_t* r, size_t at, const FSA_STORAGE_DEVICE_SPACE* s, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    CtSet32(r, at + 8 * i, CrSliceOf(ctx, s[i].device));
    CtSet32(r, at + 4 + 8 * i, CrBlocks(s[i].start));
  }
}

// The older 432-byte create record of a new one.
void CrOldForm(const uint8_t* r, uint8_t* old) {
  // Clears the full record size although 432 bytes are sent, so the target buffer must be
  // kCrRecord long.
  std::memset(old, 0, kCrRecord);
  const uint32_t type = CtU32(r, 0);
  // For layouts whose fields keep their places: the type word, then n bytes at the same offsets.
  auto copy = [&](size_t n) {
    CtSet32(old, 0, type);
    std::memcpy(old + 4, r + 4, n);
  };
  switch (type) {
    case 2: copy(48); break;
    case 3: copy(kCrRecord - 4); break;
    case 1: copy(420); break;
    case 4:
    case 15: copy(168); break;
    case 10: {
      CtSet32(old, 0, 10);
      std::memcpy(old + 16, r + 16, 16);
      for (size_t w : {4, 8, 12, 32, 36}) CtSet32(old, w, CtU32(r, w));
      const uint32_t pairs = CtU32(r, 32);
      // The second halves of the pairs move from slot 64 to slot 32. With i = 3, pair 1, side 1,
      // eight bytes go from 560 to 304. At most 16 pairs are carried over.
      for (uint32_t i = 0; i < 2 * pairs && i < 32; ++i) {
        uint32_t p = i / 2, side = i % 2;
        size_t from = 40 + 8 * size_t(p + 64 * side), to = 40 + 8 * size_t(p + 32 * side);
        if (from + 8 <= kCrRecord && to + 8 <= kCrRecord) std::memcpy(old + to, r + from, 8);
      }
      break;
    }
    case 12: {
      CtSet32(old, 0, 12);
      std::memcpy(old + 8, r + 8, 16);
      for (size_t w : {4, 24, 28}) CtSet32(old, w, CtU32(r, w));
      // Splits each 16-byte pair entry into two 12-byte ones, first sides from byte 32 and second
      // sides from 416. With i = 3 the slice at 50 and the start at 60 go to 428, followed by the
      // length both sides share.
      for (uint32_t i = 0; i < 64; ++i) {
        uint32_t p = i / 2;
        size_t pair = 32 + 16 * size_t(p);
        if (pair + 16 > kCrRecord) break;
        uint32_t slice = CtU16(r, pair + 2 * (i % 2));
        uint32_t first = CtU32(r, pair + 8 + 4 * (i % 2));
        size_t to = (i % 2 ? 416 : 32) + 12 * size_t(p);
        if (to + 12 > kCrRecord) continue;
        // The slice is widened with its sign, so 0xFFFF stays all ones in the 32-bit field.
        CtSet32(old, to, uint32_t(int32_t(int16_t(slice))));
        CtSet32(old, to + 4, first);
        CtSet32(old, to + 8, CtU32(r, pair + 4));
      }
      break;
    }
    default: break;
  }
}

}  // namespace

void CT_GenCreateInfo(FSAAPI_CONTEXT* ctx, uint8_t* stamp16) {
  FAOS_TIME_INFO t;
  faos_GetTime(0, &t);
  stamp16[0] = 1;
  // Byte 1 is not written, so it keeps what the caller's buffer holds; the builders here pass a
  // zeroed record.
  stamp16[2] = 2;
  stamp16[3] = uint8_t(t.year - 1900);
  // Packs the time into one word: month in bits 0 to 3, day from 4, hour from 10, minute from 16
  // and second from 22. Bit 9 stays clear.
  CtSet32(stamp16, 4,
          uint32_t(t.month & 0xF) | uint32_t(t.day & 0x1F) << 4 | uint32_t(t.hour & 0x3F) << 10 |
              uint32_t(t.minute & 0x3F) << 16 | uint32_t(t.second & 0x3F) << 22);
  CT_GetSerialNumber(ctx, stamp16 + 8);
}

FSA_STATUS CT_ContainerCreate(FSAAPI_CONTEXT* ctx, const void* record, uint32_t length) {
  // Firmware with the new create option gets subcommand 221, other firmware 179, with the same
  // record layout.
  const uint32_t sub = (ctx->generalInfo.supportedOptions & kCrOptNewCreate) ? 221 : 179;
  uint32_t status = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, sub, &status, nullptr, nullptr, record, length, nullptr, 0, 0, 2, nullptr);
  // Status 37 from the send itself leads to the older command 124. It is not the 37 in the list
  // below, which is a controller answer.
  if (s == FSA_STATUS(37)) {
    std::vector<uint8_t> old(kCrRecord);
    std::vector<uint8_t> full(kCrRecord, 0);
    // Pads a shortened record with zeros to full size, so CrOldForm can read fixed offsets beyond
    // the length the caller gave.
    std::memcpy(full.data(), record, std::min<size_t>(length, kCrRecord));
    CrOldForm(full.data(), old.data());
    status = 0;
    s = CT_SendReceiveFIB(ctx, 124, &status, nullptr, nullptr, old.data(), 432, nullptr, 0, 0, 2, nullptr);
  }
  // A failed send ends with 522 before the controller's answer is looked at.
  if (s != FSA_STS_SUCCESS) FsaThrowStatus(522);
  if (status == 389) FsaThrowStatus(610);
  // Several answers count as created. Anything else is printed and thrown as 522, so a normal
  // return means success.
  for (uint32_t ok : {37u, 112u, 115u, 131u, 293u, 297u, 305u, 337u, 354u, 368u, 374u})
    if (status == ok) return FSA_STS_SUCCESS;
  CT_DebugPrintStatus(int(status));
  FsaThrowStatus(522);
}

FSA_STATUS CT_GetRaid6Size(void* handle, uint32_t n, unsigned long long bytes, unsigned long long* result) {
  *result = 0;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // The result was zeroed before this point, so the failure returns below leave 0 and not an old
  // value.
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // The geometry holds entries up to 64 members.
  if (68 + 4 * size_t(n) + 4 > sizeof ctx->raid6Options) return FSA_STS_GENERAL_FAILURE;
  // Each member count has a four-byte entry in the options: one byte at 69 + 4n and a 16-bit value
  // at 70 + 4n, the latter being the share of the total that becomes capacity.
  const uint64_t p = ctx->raid6Options[69 + 4 * n];
  const uint64_t d = CtU16(ctx->raid6Options, 70 + 4 * size_t(n));
  if (d + p == 0 || n == 0) return FSA_STS_GENERAL_FAILURE;
  const uint64_t unit = (d + p) / n * 2048;
  uint64_t member = bytes / 512;
  // Rounds the member down to whole units. With n = 4 and both values 2 the unit is 2048 blocks,
  // so 10000 blocks become 8192 and the result is 8192 * 4 * 2 / 4 = 16384 blocks. A unit of 0
  // skips this, avoiding a division by zero.
  if (unit) member -= member % unit;
  *result = member * n * d / (d + p);
  return FSA_STS_SUCCESS;
}

// Checks count and room first, then fills a zeroed record by layout and sends it. Except for type
// 3, the first space's length stands for the whole set, so callers should pass members of equal
// size.
void CT_CreateNewContainer(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t apiType,
                           const FSA_STORAGE_DEVICE_SPACE* spaces, uint32_t count, uint32_t chunkBytes, int fast) {
  const CrLayout* layout = CrLayoutOf(apiType);
  if (!layout) FsaThrowStatus(22);
  // Type 1 takes exactly two members and type 40 at least three.
  if ((apiType == 1 && count != 2) || (apiType == 40 && count <= 2)) FsaThrowStatus(521);
  if (apiType == 13 && count % 2) FsaThrowStatus(523);
  if (apiType == 15 && count % 2) FsaThrowStatus(524);
  const bool newSlots = (ctx->generalInfo.supportedOptions2 & kCrOpt2NewSlots) != 0;
  const uint32_t pairs = count / 2;
  uint32_t group = 0;
  // The group size is derived from the count here; a count without a fitting size, such as 7,
  // gives 543.
  if (apiType == 26 && (group = CrRaid50Group(count)) == 0) FsaThrowStatus(543);
  // Members past the record's room are refused before anything is sent.
  size_t end = 0;
  switch (apiType) {
    case 1: end = 32 + 8 * size_t(count); break;
    case 3: end = 36 + 12 * size_t(count); break;
    // This layout is limited by pairs, 64 or 24 depending on the slot option, so the end is set to
    // 0 or to a value that fails the test below.
    case 13: end = newSlots ? (pairs <= 64 ? 0 : kCrRecord + 1) : (pairs <= 24 ? 0 : kCrRecord + 1); break;
    case 15: end = 32 + 16 * size_t(pairs); break;
    case 40: end = 44 + 8 * size_t(count); break;
    default: end = 40 + 8 * size_t(count);
  }
  // The last four bytes are kept for the high size word at 1064: 128 eight-byte members from byte
  // 40 end exactly there, and one more is refused.
  if (count == 0 || end > kCrRecord - 4 || !spaces) FsaThrowStatus(24);

  uint32_t check = count;
  if (apiType == 13 || apiType == 15) check = count + 1;
  // Counts the members, one partition per group and one for the top: 6 members in groups of 3 need
  // 6 + 2 + 1 = 9.
  if (apiType == 26) check = count + count / group + 1;
  if (apiType == 1) check = 2;
  CT_CheckMaxNumberOfPartitions(ctx, check);
  const uint64_t member = CrBlocks(spaces[0].length);
  unsigned long long raid6 = 0;
  if (apiType == 45) {
    // Worked out before the record is built, so an unsupported member count throws with nothing
    // sent.
    FSA_STATUS s = CT_GetRaid6Size(ctx->handle, count, spaces[0].length, &raid6);
    if (s != FSA_STS_SUCCESS) throw s;
  }

  std::vector<uint8_t> rec(kCrRecord, 0);
  uint8_t* r = rec.data();
  CtSet32(r, 0, layout->recordType);
  CtSet32(r, 4, number);
  CT_GenCreateInfo(ctx, r + layout->stampAt);
  const uint32_t fastWord = fast ? 3 : 0, chunk = chunkBytes / 512;
  // Bytes in use for this member count, sent when the firmware does not take the full record.
  uint32_t shortLength = 0;
  switch (apiType) {
    case 1:
      CrPut64(r, 8, 48, member);
      CtSet32(r, 12, fastWord);
      CrMembers(ctx, r, 32, spaces, count);
      shortLength = 8 * count + 32;
      break;
    case 2:
      CrPut64(r, 8, 1064, member * count);
      CtSet32(r, 12, chunk);
      CtSet32(r, 32, count);
      CrMembers(ctx, r, 40, spaces, count);
      shortLength = 8 * count + 40;
      break;
    case 3: {
      // Members may differ in size here: each entry carries its own length, and the capacity is
      // their sum in 64 bits.
      uint64_t total = 0;
      for (uint32_t i = 0; i < count; ++i) {
        CtSet32(r, 36 + 12 * size_t(i), CrSliceOf(ctx, spaces[i].device));
        CtSet32(r, 40 + 12 * size_t(i), CrBlocks(spaces[i].start));
        CtSet32(r, 44 + 12 * size_t(i), CrBlocks(spaces[i].length));
        total += CrBlocks(spaces[i].length);
      }
      CrPut64(r, 8, 420, total);
      CtSet32(r, 28, count);
      shortLength = 12 * count + 36;
      break;
    }
    case 4:
    case 34:
    case 45: {
      // Type 34 gives up two members and type 4 one: five members of 1000 blocks yield 3000 and
      // 4000. Type 45 uses the size worked out above.
      uint64_t size = apiType == 45 ? raid6 : member * (count - (apiType == 34 ? 2 : 1));
      CrPut64(r, 8, 168, size);
      CtSet32(r, 12, chunk);
      CtSet32(r, 16, fastWord);
      CtSet32(r, 36, count);
      CrMembers(ctx, r, 40, spaces, count);
      shortLength = 8 * count + 40;
      break;
    }
    case 13:
      CrPut64(r, 8, 1064, member * pairs);
      CtSet32(r, 12, chunk);
      CtSet32(r, 32, pairs);
      CtSet32(r, 36, fastWord);
      for (uint32_t i = 0; i < count; ++i) {
        // Even members fill the first half and odd ones the second. Member 3 goes to slot 65 at
        // byte 560 with the new layout, to slot 25 at byte 240 with the old.
        size_t slot = i / 2 + (newSlots ? 64 : 24) * (i % 2);
        CtSet32(r, 40 + 8 * slot, CrSliceOf(ctx, spaces[i].device));
        CtSet32(r, 44 + 8 * slot, CrBlocks(spaces[i].start));
      }
      // The second half begins at 40 + 8 * 64 = 552 or 40 + 8 * 24 = 232, and its used slots must
      // be within the length sent.
      shortLength = 8 * pairs + (newSlots ? 552 : 232);
      break;
    case 15:
      CtSet32(r, 24, pairs);
      CtSet32(r, 28, fastWord);
      for (uint32_t p = 0; p < pairs; ++p) {
        size_t at = 32 + 16 * size_t(p);
        CtSet16(r, at, uint16_t(CrSliceOf(ctx, spaces[2 * p].device)));
        CtSet16(r, at + 2, uint16_t(CrSliceOf(ctx, spaces[2 * p + 1].device)));
        // One length serves both sides and comes from the first space of the pair; the starts are
        // kept separately. This layout has no total size.
        CtSet32(r, at + 4, CrBlocks(spaces[2 * p].length));
        CtSet32(r, at + 8, CrBlocks(spaces[2 * p].start));
        CtSet32(r, at + 12, CrBlocks(spaces[2 * p + 1].start));
      }
      shortLength = 16 * pairs + 32;
      break;
    case 26:
      // Each group loses one member: 6 members in groups of 3 give 2 * 2 = 4 members of capacity.
      CrPut64(r, 24, 1064, uint64_t(group - 1) * (count / group) * member);
      // A fixed 128 goes in here; the chunkBytes argument plays no part for this type.
      CtSet32(r, 28, 128);
      CtSet16(r, 32, uint16_t(count / group));
      CtSet16(r, 34, uint16_t(group));
      CtSet32(r, 36, fastWord);
      CrMembers(ctx, r, 40, spaces, count);
      shortLength = 8 * count + 40;
      break;
    case 40:
      CtSet32(r, 8, 0);
      // The capacity of this layout counts units of 1024 bytes, not 512-byte blocks as in the
      // others.
      CrPut64(r, 12, 172, uint64_t(count) * (spaces[0].length / 1024));
      CtSet32(r, 16, chunk);
      CtSet32(r, 36, count);
      CtSet32(r, 40, fastWord);
      CrMembers(ctx, r, 44, spaces, count);
      shortLength = 8 * count + 44;
      break;
  }
  const bool full = (ctx->generalInfo.supportedOptions & kCrOptNewCreate) != 0;
  CT_ContainerCreate(ctx, r, full ? uint32_t(kCrRecord) : std::min<uint32_t>(shortLength, kCrRecord));
}

namespace {
// Shared builder for both grouped layouts, which differ in record type, capacity and refusal
// status. Unlike type 26 in CT_CreateNewContainer, the caller chooses the group size and the
// chunk.
void CrRaidGroups(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t group, const FSA_STORAGE_DEVICE_SPACE* spaces,
                  uint32_t count, uint32_t chunkBytes, int fast, bool raid60) {
  const uint32_t refused = raid60 ? 608 : 543;
  // The zero test comes first because it guards the divisions behind it. At least two full groups
  // are required.
  if (group == 0 || count % group || count / group < 2) FsaThrowStatus(refused);
  if (!spaces || 40 + 8 * size_t(count) > kCrRecord - 4) FsaThrowStatus(24);
  const uint32_t groups = count / group;
  CT_CheckMaxNumberOfPartitions(ctx, count + groups + 1);
  const uint64_t member = CrBlocks(spaces[0].length);
  // One member per group is lost: 8 members in groups of 4 give 2 * 3 = 6 members. For the RAID 60
  // form this is replaced by the RAID 6 size of one group times the number of groups.
  uint64_t size = uint64_t(groups) * (group - 1) * member;
  if (raid60) {
    unsigned long long one = 0;
    FSA_STATUS s = CT_GetRaid6Size(ctx->handle, group, spaces[0].length, &one);
    if (s != FSA_STS_SUCCESS) throw s;
    size = uint64_t(groups) * one;
  }
  std::vector<uint8_t> rec(kCrRecord, 0);
  uint8_t* r = rec.data();
  CtSet32(r, 0, raid60 ? 19 : 14);
  CtSet32(r, 4, number);
  CT_GenCreateInfo(ctx, r + 8);
  CrPut64(r, 24, 1064, size);
  CtSet32(r, 28, chunkBytes / 512);
  CtSet16(r, 32, uint16_t(groups));
  CtSet16(r, 34, uint16_t(group));
  CtSet32(r, 36, fast ? 3 : 0);
  CrMembers(ctx, r, 40, spaces, count);
  const bool full = (ctx->generalInfo.supportedOptions & kCrOptNewCreate) != 0;
  CT_ContainerCreate(ctx, r, full ? uint32_t(kCrRecord) : 8 * count + 40);
}
}  // namespace

void CT_CreateRAID50(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t group, const FSA_STORAGE_DEVICE_SPACE* spaces,
                     uint32_t count, uint32_t chunkBytes, int fast) {
  CrRaidGroups(ctx, number, group, spaces, count, chunkBytes, fast, false);
}

void CT_CreateRAID60(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t group, const FSA_STORAGE_DEVICE_SPACE* spaces,
                     uint32_t count, uint32_t chunkBytes, int fast) {
  CrRaidGroups(ctx, number, group, spaces, count, chunkBytes, fast, true);
}

void CT_GenerateSecondary(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t apiType, const uint32_t* containers,
                          uint32_t count, uint32_t chunkBytes) {
  // Only types 2 and 3 can be built from containers here.
  if ((apiType != 2 && apiType != 3) || !containers) FsaThrowStatus(210);
  if (count > 128) FsaThrowStatus(24);
  CT_CheckMaxNumberOfPartitions(ctx, 1);
  // Two leading words, the count and the chunk in blocks, then one container number each.
  std::vector<uint32_t> req(2 + size_t(count));
  req[0] = count;
  req[1] = chunkBytes / 512;
  for (uint32_t i = 0; i < count; ++i) req[2 + i] = containers[i];
  // Each subcommand has its own success answer: 172 reports 322 and 171 reports 7.
  const uint32_t sub = apiType == 2 ? 172 : 171, ok = apiType == 2 ? 322 : 7;
  // Carries the container number in and the controller's answer out, so number itself is kept
  // unchanged.
  uint32_t p1 = number;
  CT_SendReceiveFIB(ctx, sub, &p1, nullptr, nullptr, req.data(), uint32_t(req.size() * 4), nullptr, 0, 1, 2, nullptr);
  if (p1 != ok) {
    CT_DebugPrintStatus(int(p1));
    FsaThrowStatus(210);
  }
  // The cached partitions no longer match once the new container exists.
  CT_InvalidateCache(ctx);
}

FSA_STATUS CT_GenerateMorphContainer(FSAAPI_CONTEXT* ctx, uint32_t number, uint32_t apiType, uint32_t count,
                                     const FSA_STORAGE_DEVICE* devices, uint32_t chunkBytes, uint32_t sizeLow,
                                     uint32_t sizeHigh, int add) {
  const unsigned long long size = (unsigned long long)sizeHigh << 32 | sizeLow;
  switch (apiType) {
    case 2:
    case 4:
    case 9:
    case 11:
    case 13:
    case 34:
    case 40:
    case 45:
      // The chunk is checked against the size only for these types, and only if both are given; a
      // zero in either skips it.
      if (chunkBytes && size) PCK_ValidateChunkSize(ctx, chunkBytes, size);
      break;
    default: break;
  }
  if (count) PCK_ValidateChannelMode(ctx, 1, devices, count);
  uint32_t type;
  // Turns the caller's type into the controller's. Pairs such as 4 and 8 or 34 and 35 share one
  // controller type.
  switch (apiType) {
    case 1: type = 2; break;
    case 2: type = 3; break;
    case 3: type = 1; break;
    case 4:
    case 8: type = 4; break;
    case 9:
    case 10: type = 9; break;
    case 11:
    case 12: type = 13; break;
    case 13: type = 10; break;
    case 15: type = 12; break;
    case 34:
    case 35: type = 15; break;
    case 40: type = 17; break;
    case 45:
    case 46: type = 18; break;
    default: FsaThrowStatus(22);
  }
  if (add && count == 0) FsaThrowStatus(323);
  // One byte per device from byte 24 of the 152-byte request.
  if (count > 152 - 24) FsaThrowStatus(24);
  uint8_t req[152] = {};
  CtSet32(req, 0, number);
  CtSet32(req, 4, type);
  CtSet32(req, 8, count);
  CtSet32(req, 12, chunkBytes / 512);
  CtSet32(req, 16, uint32_t(size / 512));
  // Tells the controller what the device list means: 1 for no devices, 2 for devices to add, 4 for
  // a new set of devices.
  CtSet32(req, 20, count == 0 ? 1 : add ? 2 : 4);
  for (uint32_t i = 0; i < count; ++i) req[24 + i] = uint8_t(CrSliceOf(ctx, devices[i]));
  uint32_t p1 = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 109, &p1, nullptr, nullptr, req, sizeof req, nullptr, 0, 1, 2, nullptr);
  // 253 is the only answer taken as started; the rest are turned into statuses and thrown.
  if (p1 == 253) return s;
  CT_DebugPrintStatus(int(p1));
  // The cases have no break because FsaThrowStatus does not return.
  switch (p1) {
    case 255: FsaThrowStatus(324);
    case 256: FsaThrowStatus(41);
    case 257: FsaThrowStatus(325);
    case 258: FsaThrowStatus(326);
    case 259: FsaThrowStatus(327);
    case 260: FsaThrowStatus(91);
    case 261: FsaThrowStatus(31);
    case 331: FsaThrowStatus(496);
    case 332: FsaThrowStatus(497);
    case 389: FsaThrowStatus(610);
    default: FsaThrowStatus(323);
  }
}

FSA_STATUS CT_CheckDisksInSameDiskSet(FSAAPI_CONTEXT* ctx, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces) {
  if (count == 0) return FSA_STS_SUCCESS;
  FSA_STATUS first = FSA_STS_SUCCESS;
  uint64_t firstId = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FSA_STORAGE_DEVICE& d = spaces[i].device;
    FSA_DISK_SET_INFO info;
    std::memset(&info, 0, sizeof info);
    FSA_STATUS s =
        CT_GetDriveDiskSetInfo(ctx, uint32_t(FsaApiGetDevtFromBLT(ctx, d.scsi.bus, d.scsi.target, d.scsi.lun)), &info);
    // For a disk answering 426 the id is taken as 0, so disks that all give this answer match each
    // other, while one next to a disk with a set gives 461.
    const uint64_t id = s == FSA_STATUS(426) ? 0 : info.id;
    if (i == 0) {
      // The first disk sets the measure; status and id of the later ones must both equal it.
      first = s;
      firstId = id;
    } else if (s != first || id != firstId) {
      return FSA_STATUS(461);
    }
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_MorphContainer(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, uint32_t apiType, uint32_t count,
                             const FSA_STORAGE_DEVICE* devices, uint32_t chunkBytes, uint32_t sizeLow,
                             uint32_t sizeHigh, int add) {
  const uint32_t number = CT_GetInternalID(container);
  const uint32_t mine = ctx->generalInfo.serialNumber;
  CT_UpdateCache(ctx);
  uint32_t n = 0;
  // One mark per target device, set when a cache entry on it calls for leaving it out of the limit
  // test below.
  std::vector<uint8_t> used(count, 0);
  if (FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx)) {
    FAUX_AUTORELEASE_MUTEX hold(cache->mutex);
    for (uint32_t k = 0; k < cache->count; ++k) {
      const FSA_PARTITION_CACHE_ELEMENT& e = cache->elements[k];
      const bool isFree = e.locationKind == CT_PCE_FREE || e.locationKind == CT_PCE_BAD_MBR_FREE;
      if (isFree) continue;
      // Counts the container's own partitions: same controller serial, and its number either at
      // offset 52 or at 72 with a nonzero word at 68.
      if (CtU32(&e, 32) == container->adapterSerialNumber &&
          (CtU16(&e, 52) == number || (CtU16(&e, 72) == number && CtU32(&e, 68))))
        ++n;
      // The marks matter only when a new device list replaces the old one. Entries of other
      // controllers, without bit 0 at 112, or starting at block 0 without kind 8 are passed over.
      if (add || !devices || CtU32(&e, 32) != mine || !(CtU32(&e, 112) & 1) ||
          (CtU32(&e, 24) == 0 && CtU32(&e, 48) != 8))
        continue;
      for (uint32_t i = 0; i < count; ++i) {
        const FSA_STORAGE_DEVICE& d = devices[i];
        if (CtU32(&e, 40) != uint32_t(FsaApiGetDevtFromBLT(ctx, d.scsi.bus, d.scsi.target, d.scsi.lun))) continue;
        if (CtU16(&e, 52) != number || (CtU16(&e, 72) != number && CtU32(&e, 48))) used[i] = 1;
      }
    }
  }
  // Adding keeps the present partitions: 4 existing and 2 new make 6, and the check below asks for
  // 6 + 3 = 9. A new set counts its own devices only.
  n = add ? n + count : count;
  if (apiType == 15 || (apiType >= 17 && apiType <= 20)) ++n;
  // A device without a mark may hold at most 30 / 3 = 10 partitions; the eleventh leads to 581.
  if (!add && devices)
    for (uint32_t i = 0; i < count; ++i)
      if (!used[i] && CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &devices[i]) > 30 / 3) FsaThrowStatus(581);
  CT_CheckMaxNumberOfPartitions(ctx, n + 3);
  PCK_ThrowIfContainerIs(ctx, number, 0x50800010ull);
  if (count > ctx->generalInfo.maxContainerMembers) {
    UtilPrintDebugFormatted("FsaCreatePrimaryContainer: Too many partition requested\n");
    FsaThrowStatus(24);
  }
  // Only these types are passed on. CT_GenerateMorphContainer knows more, for instance 40, but
  // they end here with status 22.
  switch (apiType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 9:
    case 11:
    case 13:
    case 15:
    case 34:
    case 45: return CT_GenerateMorphContainer(ctx, number, apiType, count, devices, chunkBytes, sizeLow, sizeHigh, add);
    default: FsaThrowStatus(22);
  }
}
