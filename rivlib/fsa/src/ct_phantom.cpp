// Phantom containers: the information of a container the controller no
// longer reports, rebuilt from its partition entries (disks from another
// controller, missing members, layers of a multilevel container).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"

namespace {

// Entries and output records are mostly read and written by byte offset, so a change in the layout
// of either silently breaks the numbers used below.
typedef FSA_PARTITION_CACHE_ELEMENT PhElem;

// Translates an entry's type code into the record's numbering; 2 becomes 1 and 15 becomes 34.
// Unlisted codes, including 0, give 22, which later size steps treat as no special type.
uint32_t PhMapType(uint32_t code) {
  switch (code) {
    case 1: return 3;
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 15: return 34;
    case 17: return 40;
    case 18: return 45;
    default: return 22;
  }
}

// Both arguments are already translated by PhMapType, not raw entry codes. Raw codes 3 over 2
// become 2 over 1 and so give 13; a pair outside the tables gives 22.
uint32_t PhCombined(uint32_t own, uint32_t lower) {
  if (own == 2) {
    switch (lower) {
      case 2: return 14;
      case 1: return 13;
      case 4: return 26;
      case 45: return 50;
      default: return 22;
    }
  }
  if (own == 3) {
    switch (lower) {
      case 1: return 15;
      case 2: return 17;
      case 3: return 20;
      case 4: return 19;
      case 34: return 39;
      case 40: return 44;
      case 45: return 49;
      default: return 22;
    }
  }
  return 22;
}

// Reorders the entry's state: 1 to 4, 2 to 1, 3 to 3, 4 to 2, anything else to 0. PhBuild fills in
// the partner only for results 2 and 3, that is for raw 4 and 3.
uint32_t PhMirrorState(uint32_t s) { return s == 1 ? 4 : s == 2 ? 1 : s == 3 ? 3 : s == 4 ? 2 : 0; }

bool PhFree(const PhElem& e) { return e.locationKind == CT_PCE_FREE || e.locationKind == CT_PCE_BAD_MBR_FREE; }
// Word 40 is the drive handle passed to the bus, target and lun lookups, so an entry with all ones
// there has no drive to report.
bool PhAttached(const PhElem& e) { return CtU32(&e, 40) != 0xFFFFFFFFu; }
// An entry whose start word is zero still counts when its type code is 8.
bool PhHoldsSpace(const PhElem& e) { return CtU32(&e, 24) != 0 || CtU32(&e, 48) == 8; }

// Copies through memcpy because offsets such as 68 are not multiples of eight, where a direct
// 64-bit access could be misaligned.
void PhSet64(uint8_t* r, size_t at, uint64_t v) { std::memcpy(r + at, &v, 8); }
uint64_t PhGet64(const uint8_t* r, size_t at) {
  uint64_t v;
  std::memcpy(&v, r + at, 8);
  return v;
}

void PhId(FSAAPI_CONTEXT* ctx, uint8_t* r, size_t at, uint32_t number, uint32_t uid) {
  CtSet32(r, at, number);
  CtSet32(r, at + 4, uid);
  CtSet32(r, at + 8, ctx->generalInfo.serialNumber);
}

// Turns a failed lookup into 0, which PhFindUid takes as "not found, keep looking".
uint32_t PhUid(FSAAPI_CONTEXT* ctx, const PhElem& e, uint32_t kind) {
  uint32_t uid = 0;
  if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &uid, kind) != FSA_STS_SUCCESS) uid = 0;
  return uid;
}

// Holds the cache mutex; released on every way out.
class PhHold {
 public:
  explicit PhHold(FSA_PARTITION_CACHE* c) : m_mutex(c ? c->mutex : nullptr) {
    if (m_mutex) faos_WaitForAndGetMutex(m_mutex);
  }
  ~PhHold() { release(); }
  // Clearing the pointer makes a second call harmless, so the destructor does not release the
  // mutex again after an early release.
  void release() {
    if (m_mutex) faos_ReleaseMutex(m_mutex);
    m_mutex = nullptr;
  }
  PhHold(const PhHold&) = delete;
  PhHold& operator=(const PhHold&) = delete;

 private:
  void* m_mutex;
};

// Searches for the uid of container n among entries that share words 32 and 36 with p. With byAge
// 1 the first round also wants word 20 equal; the second drops that and wants bytes 54, 55, 58 and
// 59 equal instead. Returns 0 if both rounds fail.
uint32_t PhFindUid(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE* cache, uint32_t n, const PhElem& p, int byAge) {
  for (int age = byAge; age >= 0; --age) {
    // The passes rank the places where n can appear: first-level number, second-level number, half
    // of a pair, then byte 79. A later place is tried only when the earlier ones gave no uid.
    for (int pass = 1; pass <= 4; ++pass) {
      for (uint32_t k = 0; k < cache->count; ++k) {
        const PhElem& e = cache->elements[k];
        if (CtU32(&e, 32) != CtU32(&p, 32) || CtU32(&e, 36) != CtU32(&p, 36)) continue;
        if (age ? CtU32(&e, 20) != CtU32(&p, 20)
                : (CtU8(&e, 59) != CtU8(&p, 59) || CtU8(&e, 58) != CtU8(&p, 58) || CtU8(&e, 55) != CtU8(&p, 55) ||
                   CtU8(&e, 54) != CtU8(&p, 54)))
          continue;
        const bool t1 = CtU32(&e, 48) != 0, t2 = CtU32(&e, 68) != 0;
        const uint32_t b54 = CtU8(&e, 54), b55 = CtU8(&e, 55), b58 = CtU8(&e, 58), b59 = CtU8(&e, 59);
        const uint32_t w52 = CtU16(&e, 52), w72 = CtU16(&e, 72);
        uint32_t kind = 9;
        if (pass == 1 && t1 && w52 == n) kind = 0;
        if (pass == 2 && t2 && w72 == n) kind = 1;
        // Being named as a half is not enough: the matching byte, 58 for 54 or 59 for 55, must
        // also equal this entry's own first-level or second-level number.
        if (pass == 3 && t1 && b54 != b55 && (n == b54 || n == b55) &&
            ((b58 == w52 && n == b54) || (t2 && b58 == w72 && n == b54) || (b59 == w52 && n == b55) ||
             (t2 && b59 == w72 && n == b55)))
          kind = 2;
        if (pass == 4 && t1 && CtU8(&e, 91) != CtU8(&e, 143) && n == CtU8(&e, 79)) kind = 2;
        if (kind == 9) continue;
        uint32_t uid = PhUid(ctx, e, kind);
        if (uid) return uid;
        // A match without a uid ends this pass only; the next pass still runs over the whole
        // cache.
        break;
      }
    }
  }
  return 0;
}

void PhMoveCreation(const PhElem& e, uint8_t* r) {
  CtSet32(r, 80, CtU32(&e, 12));
  CtSet32(r, 84, CtU32(&e, 16));
  // Several small fields are packed in this word, and bit 9 is skipped. With 0xC5 the low four
  // bits give 5 and the next five give 12.
  const uint32_t w = CtU32(&e, 8);
  r[88] = uint8_t(w & 0xF);
  r[89] = uint8_t(w >> 4 & 0x1F);
  // The byte counts from 1900, so 103 is stored as 2003.
  CtSet16(r, 90, uint16_t(CtU8(&e, 7) + 1900));
  r[92] = uint8_t(w >> 10 & 0x3F);
  r[93] = uint8_t(w >> 16 & 0x3F);
  r[94] = uint8_t(w >> 22 & 0x3F);
  r[95] = CtU8(&e, 6);
  CtSet32(r, 208, CtU8(&e, 4));
}

// Returns 1 for a rebuilt record and 0 when there is none to report. A short buffer, failed
// allocation or failed size query inside the entry walk throws a status instead.
int PhBuild(FSAAPI_CONTEXT* ctx, uint32_t n, void* out, uint32_t length, bool extended, int depth);

}  // namespace

void CT_MoveCreationInfo2(const Partition* partition, void* containerInfo) {
  PhElem e;
  // PhMoveCreation reads by offsets of a whole cache element, so the bare partition is wrapped in
  // a zeroed one. The target record must reach at least offset 212.
  std::memset(&e, 0, sizeof e);
  e.partition = *partition;
  PhMoveCreation(e, static_cast<uint8_t*>(containerInfo));
}

int CT_GetPhantomContainer2(FSAAPI_CONTEXT* ctx, uint32_t container, void* info, uint32_t length) {
  // The extended form has a 496-byte header before the 28-byte member slots, the other form 476.
  return PhBuild(ctx, container, info, length, true, 0);
}

int CT_GetPhantomContainer(FSAAPI_CONTEXT* ctx, uint32_t container, void* info, uint32_t length) {
  return PhBuild(ctx, container, info, length, false, 0);
}

namespace {

// Works in stages: choose one creation stamp, fold each matching entry into the record, then
// settle missing members and size. The local state is 1 for a first-level container, 2 for a
// second-level one, 3 for a pair half or multilevel container, and 0 while nothing is found.
int PhBuild(FSAAPI_CONTEXT* ctx, uint32_t n, void* out, uint32_t length, bool extended, int depth) {
  const size_t base = extended ? 496 : 476;
  // Must precede the subtraction below: the lengths are unsigned, so a short buffer would
  // otherwise yield a huge slot count. An extended length of 608 leaves room for (608 - 496) / 28
  // = 4 members.
  if (!out || length < base) FsaThrowStatus(FSA_STS_BUFFER_TOO_SMALL);
  // The member slots the caller's record holds.
  const uint32_t room = uint32_t((length - base) / 28);
  CT_UpdateCache(ctx);
  if (extended) {
    FSA_PPI_TABLE_HDRS h;
    std::memset(&h, 0, sizeof h);
    CT_GetPPITableHeaders(ctx, &h);
    FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
    // Member drives are later taken from this copy, so a valid copy whose header word no longer
    // matches the fetched headers is read again first.
    if (copy && copy->valid && h.words[1] != copy->headers.words[1]) CT_GetPPITable(ctx);
  }
  FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx);
  // Held to the end of the function, since the code below keeps pointers into the cache. A thrown
  // status also releases it while unwinding.
  PhHold hold(cache);
  uint8_t* r = static_cast<uint8_t*>(out);
  std::memset(r, 0, length);
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, n);
  std::memcpy(r, &id, 12);
  CtSet32(r, 40, 3);
  CtSet32(r, 44, 1);
  CtSet32(r, 60, 0xFFFFFFFF);
  if (extended) CtSet32(r, 476, 1);
  // The zeroed identity fields get all ones as their "not set" mark; later steps test for that
  // value, not for zero.
  for (size_t at : {104, 116, 128, 140, 152, 164, 180, 196, 224}) CtSet32(r, at, 0xFFFFFFFF);
  if (!cache || cache->count == 0) {
    CtSet32(r, 0, 0xFFFFFFFF);
    return 0;
  }
  int state = 0;
  bool multilevel = false;
  uint64_t deferred = 0;
  uint32_t topType = 22;
  uint32_t members = 0;
  // Call it whenever members changes, so that a record with too few slots fails rather than being
  // returned cut short.
  auto roomCheck = [&]() {
    if (members > room) FsaThrowStatus(FSA_STS_BUFFER_TOO_SMALL);
  };

  // The creation stamp the container's entries share.
  const PhElem* stamp = nullptr;
  for (uint32_t k = 0; k < cache->count; ++k) {
    const PhElem& e = cache->elements[k];
    const uint64_t owner = e.diskSetInfo.ownerId;
    // With a partner controller present, an entry in a disk set counts only if the low 32 bits of
    // its owner are this controller's serial number.
    const bool mine = e.diskSetInfo.id == 0 || !ctx->partnerHandle || uint32_t(owner) == ctx->generalInfo.serialNumber;
    if (!mine || CT_IsConflictingPartition(ctx, &e) || PhFree(e) || !PhAttached(e)) continue;
    if (CtU32(&e, 24) == 0 && CtU32(&e, 48) != 8) break;
    const uint32_t b54 = CtU8(&e, 54), b55 = CtU8(&e, 55);
    // The test for a nonzero byte keeps n = 0 from matching an entry that has no pair at all.
    bool belongs = ((b54 || b55) && (n == b54 || n == b55)) || (CtU16(&e, 104) && n == CtU16(&e, 104)) ||
                   (CtU16(&e, 108) && n == CtU16(&e, 108)) || n == CtU16(&e, 52) ||
                   (n == CtU16(&e, 72) && CtU16(&e, 76));
    const uint32_t b91 = CtU8(&e, 91);
    // Byte 79 names n as the top of a multilevel container, but only if the lower number in byte
    // 91 is also this entry's own first-level or second-level number.
    if (n == CtU8(&e, 79) && b91 != n &&
        ((b91 == CtU16(&e, 52) && CtU32(&e, 48)) || (b91 == CtU16(&e, 72) && CtU32(&e, 68)))) {
      belongs = true;
      state = 3;
      multilevel = true;
      CtSet32(r, 4, PhUid(ctx, e, 2));
    }
    if (!belongs) continue;
    if (!stamp) {
      stamp = &e;
    } else if (CtU32(&e, 20) != CtU32(stamp, 20) || CtU32(&e, 12) != CtU32(stamp, 12) ||
               CtU32(&e, 16) != CtU32(stamp, 16)) {
      // Among differing stamps the larger byte 7 wins, then the larger word 8. Entries whose words
      // 12 and 16 differ from the winner's are left out of the next loop.
      if (CtU8(&e, 7) > CtU8(stamp, 7) || (CtU8(&e, 7) == CtU8(stamp, 7) && CtU32(&e, 8) > CtU32(stamp, 8))) stamp = &e;
    }
  }
  const uint32_t serial1 = stamp ? CtU32(stamp, 12) : 0, serial2 = stamp ? CtU32(stamp, 16) : 0;

  uint32_t ppiUid = 0, index1 = 0, index2 = 0;
  uint32_t sized = 0;
  for (uint32_t k = 0; k < cache->count && stamp; ++k) {
    const PhElem& e = cache->elements[k];
    if (PhFree(e) || !PhAttached(e) || !PhHoldsSpace(e) || CtU32(&e, 12) != serial1 || CtU32(&e, 16) != serial2)
      continue;
    const uint32_t b79 = CtU8(&e, 79), b90 = CtU8(&e, 90), b91 = CtU8(&e, 91), b106 = CtU8(&e, 106),
                   b142 = CtU8(&e, 142), b143 = CtU8(&e, 143);
    if ((n == b79 || n == b142 || n == b91 || n == b106 || n == b90 || n == b143) &&
        (b79 || b142 || b91 || b106 || b90 || b143)) {
      const uint32_t mine = ctx->generalInfo.serialNumber;
      // Unlike PhFindUid, this takes the uid from the current entry alone and does not search the
      // cache.
      auto level = [&](size_t at, uint32_t number, uint32_t kind) {
        CtSet32(r, at, number);
        CtSet32(r, at + 4, PhUid(ctx, e, kind));
        CtSet32(r, at + 8, mine);
      };
      if (b142) {
        level(140, b142, 0);
        if (n == b142) CtSet32(r, 100, 4);
      }
      if (b91) {
        level(128, b91, 0);
        level(104, b79, 0);
        if (n == b91) CtSet32(r, 100, 3);
      }
      if (b106) {
        level(152, b106, 0);
        if (n == b106) CtSet32(r, 100, 7);
      }
      if (b79 != b90) {
        // Replaces the identity the byte 91 branch may just have put at 104, this time with a kind
        // 2 uid. Word 100 works the same way: if n matches several levels, the last test wins.
        level(104, b79, 2);
        if (n == b79) CtSet32(r, 100, 1);
      }
      if (b90) {
        level(116, b90, 0);
        if (n == b90) CtSet32(r, 100, 2);
      }
      if (b143) {
        level(164, b143, 0);
        if (n == b143) CtSet32(r, 100, 5);
      }
    }
    const uint32_t b54 = CtU8(&e, 54), b55 = CtU8(&e, 55);
    // Widened before multiplying: a run of 0x1000000 blocks is 8 GiB and would overflow 32 bits.
    const uint64_t runBytes = uint64_t(CtU32(&e, 28)) * 512;
    // A second-level container takes precedence as parent; without one, the pair half whose member
    // byte equals n is used.
    auto parent = [&]() {
      if (CtU16(&e, 76)) {
        PhId(ctx, r, 196, CtU16(&e, 72), PhFindUid(ctx, cache, CtU16(&e, 72), e, 1));
      } else if (b54 || b55) {
        uint32_t p = n == CtU8(&e, 59) ? b55 : b54;
        PhId(ctx, r, 196, p, PhFindUid(ctx, cache, p, e, 1));
      }
    };
    if ((b54 || b55) && (n == b54 || n == b55)) {
      std::memcpy(r + 264, &e.diskSetInfo, sizeof e.diskSetInfo);
      state = 3;
      members = extended ? 1 : 2;
      roomCheck();
      PhSet64(r, 68, PhGet64(r, 68) + runBytes);
      CtSet32(r, 96, CtU8(&e, 78));
      deferred = CtU32(&e, 28);
      PhMoveCreation(e, r);
      // Word 28 holds 5 or 6 for a pair half, so the real type is kept here for the size
      // corrections near the end.
      topType = PhMapType(CtU32(&e, 68));
      const bool second = n == b55;
      CtSet32(r, 48, second ? 1 : 0);
      CtSet32(r, 28, second ? 6 : 5);
      const uint32_t partner = second ? b54 : b55;
      PhId(ctx, r, 224, partner, PhFindUid(ctx, cache, partner, e, 1));
      // The half n names comes first: if n equals byte 55, byte 59 fills slot 0 and byte 58 slot
      // 1.
      const uint32_t m0 = second ? CtU8(&e, 59) : CtU8(&e, 58), m1 = second ? CtU8(&e, 58) : CtU8(&e, 59);
      if (room > 0) PhId(ctx, r, base, m0, PhFindUid(ctx, cache, m0, e, 1));
      if (room > 1) PhId(ctx, r, base + 28, m1, PhFindUid(ctx, cache, m1, e, 1));
    } else if (n == CtU16(&e, 52)) {
      // An entry with a zero member count is skipped before state changes, so on its own it does
      // not make the container count as found.
      if (CtU16(&e, 56) == 0) continue;
      if (state == 0) state = 1;
      CtSet32(r, 4, PhUid(ctx, e, 0));
      std::memcpy(r + 264, &e.diskSetInfo, sizeof e.diskSetInfo);
      CtSet32(r, 28, PhMapType(CtU32(&e, 48)));
      CtSet32(r, 48, CtU32(&e, 128) != 0);
      CtSet32(r, 64, 1);
      PhSet64(r, 68, PhGet64(r, 68) + runBytes);
      deferred = CtU32(&e, 28);
      PhMoveCreation(e, r);
      CtSet32(r, 96, CtU32(&e, 92) * 512);
      if (CtU32(r, 28) == 1) {
        CtSet32(r, 36, PhMirrorState(CtU32(&e, 100)));
        if (CtU32(r, 36) == 2 || CtU32(r, 36) == 3) {
          const bool partner = n == CtU16(&e, 104);
          CtSet32(r, 176, partner ? 1 : 0);
          const uint32_t other = partner ? CtU16(&e, 52) : CtU16(&e, 104);
          PhId(ctx, r, 180, other, PhFindUid(ctx, cache, other, e, 1));
        }
      }
      if (members == 0) members = CtU16(&e, 56);
      roomCheck();
      const uint32_t slot = CtU16(&e, 60);
      // A member index past the count or the record's room is never written.
      if (slot < members && slot < room) {
        uint8_t* m = r + base + 28 * size_t(slot);
        FSA_STORAGE_DEVICE d;
        std::memset(&d, 0, sizeof d);
        const int32_t drive = int32_t(CtU32(&e, 40));
        d.scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, drive));
        d.scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, drive));
        d.scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, drive));
        d.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
        std::memcpy(m, &d, 12);
        // The byte offset doubles as the slot's "present" mark: a slot still zero here after the
        // loop is handled as a missing member.
        PhSet64(m, 12, uint64_t(CtU32(&e, 24)) * 512);
        PhSet64(m, 20, runBytes);
      }
      ppiUid = CtU32(&e, 164);
      index1 = CtU16(&e, 60);
      index2 = CtU16(&e, 80);
      parent();
    } else if (n == CtU16(&e, 72) && CtU16(&e, 76)) {
      if (state == 0) state = 2;
      CtSet32(r, 4, PhUid(ctx, e, 1));
      std::memcpy(r + 264, &e.diskSetInfo, sizeof e.diskSetInfo);
      CtSet32(r, 28, PhMapType(CtU32(&e, 68)));
      const uint32_t lower = PhMapType(CtU32(&e, 48));
      CtSet32(r, 32, PhCombined(CtU32(r, 28), lower));
      if (extended) {
        CtSet32(r, 48, CtU32(&e, 128) != 0);
        CtSet32(r, 64, 0);
      }
      deferred = CtU32(&e, 28);
      PhMoveCreation(e, r);
      CtSet32(r, 96, CtU32(&e, 96) * 512);
      if (lower == 1) {
        CtSet32(r, 36, PhMirrorState(CtU32(&e, 100)));
        if (CtU32(r, 36) == 2 || CtU32(r, 36) == 3) {
          const bool partner = n == CtU16(&e, 108);
          CtSet32(r, 176, partner ? 1 : 0);
          const uint32_t other = partner ? CtU16(&e, 72) : CtU16(&e, 108);
          PhId(ctx, r, 180, other, PhFindUid(ctx, cache, other, e, 1));
        }
      }
      if (members == 0) members = CtU16(&e, 76);
      roomCheck();
      const uint32_t slot = CtU16(&e, 80);
      // Members at this level are containers, so the slot gets an identity instead of a drive
      // address.
      if (slot < members && slot < room)
        PhId(ctx, r, base + 28 * size_t(slot), CtU16(&e, 52), PhFindUid(ctx, cache, CtU16(&e, 52), e, 1));
      parent();
      // Several partitions can belong to one lower container, yet its size must be added once.
      // Only an entry matching the next unsized slot adds, and then the index moves on, so further
      // partitions of slot 0 are compared with slot 1.
      if ((!extended || CtU32(r, 28) == 2) && sized < std::min(members, room) &&
          CtU16(&e, 52) == CtU32(r, base + 28 * size_t(sized))) {
        uint64_t add = 0;
        // One run per lower container is not counted as capacity: with five partitions, four runs
        // are added.
        if (lower == 4) add = uint64_t(CtU16(&e, 56) - 1) * runBytes;
        if (lower == 1) add = runBytes;
        if (lower == 45) {
          unsigned long long six = 0;
          FSA_STATUS s = CT_GetRaid6Size(ctx->handle, CtU16(&e, 56), runBytes, &six);
          if (s != FSA_STS_SUCCESS) throw s;
          add = six * 512;
        }
        PhSet64(r, 68, PhGet64(r, 68) + add);
        ++sized;
      }
    }
  }
  (void)index1;
  if (state == 0) {
    CtSet32(r, 0, 0xFFFFFFFF);
    return 0;
  }
  // Replaces the type, state and parent values the entry loop may have set, and lists the level
  // containers as members.
  if (multilevel) {
    CtSet32(r, 28, 16);
    CtSet32(r, 32, 16);
    CtSet32(r, 36, 0);
    CtSet32(r, 48, 0);
    r[56] = '?';
    CtSet32(r, 64, 0);
    CtSet32(r, 196, 0xFFFFFFFF);
    CtSet32(r, 100, 1);
    state = 3;
    const uint32_t lowerNumber = CtU32(r, 128);
    // Refusing n itself and capping the depth ends the recursion even if entries name each other
    // in a circle.
    if (lowerNumber != n && lowerNumber != 0xFFFFFFFF && depth < 4) {
      // The nested call uses the short form, so 4060 bytes hold (4060 - 476) / 28 = 128 slots.
      // Just the size at offset 68 is taken from it.
      std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[4060]);
      if (!work) FsaThrowStatus(FSA_STS_OUT_OF_MEMORY);
      // The cache mutex is recursive: the nested rebuild takes it again.
      if (PhBuild(ctx, lowerNumber, work.get(), 4060, false, depth + 1)) PhSet64(r, 68, PhGet64(work.get(), 68));
    }
    // The order of these offsets is the order of the member slots; levels never set are passed
    // over.
    for (size_t at : {140, 128, 104, 116, 164, 152}) {
      if (CtU32(r, at) == 0xFFFFFFFF) continue;
      ++members;
      roomCheck();
      std::memcpy(r + base + 28 * size_t(members - 1), r + at, 12);
    }
  }
  if (state == 1 && extended) {
    UtilPrintDebugFormatted("FOUND CONTAINER\n");
  }
  // Member drives of a first-level container as the PPI table lists them.
  uint32_t handles[128];
  std::fill(handles, handles + 128, 0xFFFFu);
  if (state == 1 && extended) {
    FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
    const uint32_t held = copy && copy->valid && copy->entries ? copy->held : 0;
    uint32_t first = held;
    for (uint32_t k = 0; k < held && first == held; ++k)
      if (copy->entries[k].uid == ppiUid) first = k;
    // The members follow the entry with the matching uid in groups, one group per second-level
    // index. With that entry at 10, index 1 and three members, the group starts at 10 + 3 + 1 =
    // 14.
    const uint64_t start = first < held ? uint64_t(first) + uint64_t(index2) * members + 1 : 0;
    for (uint32_t i = 0; i < members && i < 128; ++i)
      if (start + i < held) handles[i] = copy->entries[start + i].cookie & 0xFFFF;
  }
  const uint32_t type = CtU32(r, 28);
  for (uint32_t i = 0; i < members && i < room; ++i) {
    uint8_t* m = r + base + 28 * size_t(i);
    // No entry filled this slot, so the member is missing. The extended form marks its address
    // 0xFF and replaces that with the drive from the PPI table if one was found.
    if (state == 1 && PhGet64(m, 12) == 0) {
      std::memset(m, 0, 28);
      CtSet32(m, 0, 1);
      if (extended) {
        m[4] = m[5] = m[6] = 0xFF;
        if (i < 128 && handles[i] != 0xFFFF) {
          m[4] = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, int32_t(handles[i])));
          m[5] = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, int32_t(handles[i])));
          m[6] = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, int32_t(handles[i])));
        }
      }
      const bool sizedType = type == 1 || type == 2 || type == 4 || (extended && (type == 34 || type == 40));
      if (sizedType) PhSet64(m, 20, deferred * 512);
      // Adds the missing member's share, so the total stands for a full set before the correction
      // below.
      if (type == 2 || type == 4) PhSet64(r, 68, PhGet64(r, 68) + deferred * 512);
    } else if (state == 2 && CtU32(m, 0) == 0) {
      CtSet32(m, 0, 0xFFFFFFFF);
      if (type == 2 || type == 4) PhSet64(r, 68, PhGet64(r, 68) + deferred * 512);
    }
  }
  // Second-level sizes already allow for the lower type. Otherwise type 4 gives up one run: three
  // members of size D with one missing give 2D, plus D above, minus D here, so 2D. Type 1 is set
  // to a single run. The minimum keeps the subtraction from wrapping below zero.
  if (state != 2) {
    if (type == 4 || topType == 4)
      PhSet64(r, 68, PhGet64(r, 68) - std::min<uint64_t>(PhGet64(r, 68), deferred * 512));
    else if (type == 1 || topType == 1)
      PhSet64(r, 68, deferred * 512);
  }
  if (extended && (type == 45 || topType == 45)) {
    unsigned long long six = 0;
    CT_GetRaid6Size(ctx->handle, members, deferred * 512, &six);
    PhSet64(r, 68, six);
  }
  // This last pass looks at entries with any stamp, attached or not, because they can contradict
  // what was rebuilt.
  for (uint32_t k = 0; k < cache->count; ++k) {
    const PhElem& e = cache->elements[k];
    if (PhFree(e) || !PhHoldsSpace(e)) continue;
    if (state == 2) {
      for (uint32_t i = 0; i < members && i < room; ++i) {
        uint8_t* m = r + base + 28 * size_t(i);
        // The lower container is listed under another second-level container by this entry, so it
        // is no longer shown as a member here.
        if (CtU32(m, 0) == CtU16(&e, 52) && CtU16(&e, 72) != n) CtSet32(m, 0, 0xFFFFFFFF);
      }
    } else if (state == 1 && CtU32(r, 196) != 0xFFFFFFFF && CtU16(&e, 52) == CtU32(r, 196)) {
      // The recorded parent number also appears as a first-level container, so the result is
      // dropped. The whole record is zeroed, unlike the other "none" results, which put all ones
      // in the first word.
      std::memset(r, 0, length);
      return 0;
    }
  }
  // Stored last, once the entry loop and the multilevel step can no longer change the count.
  CtSet32(r, 260, members);
  return 1;
}

}  // namespace
