// Disk sets and clustering over the ClusterCommand FIB: the two senders and
// the status mapping, the readers the disk-set operations share, the
// enumerations, the cluster information with the bus maps built on it, node
// identity, host information and claims.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "fsa/diskset.h"

// Nonzero makes FsaKeepClaimAlive send its claim through DS_SendReceiveSynchFIB, zero through
// DS_SendReceiveFIB. FsaArbitrate and FsaRelease do not look at it.
uint32_t keepalive_synchfib = 1;

namespace {

// The payload starts at FIB offset 40, so 472 bytes take it exactly to the 512 that
// DS_SendReceiveFIB passes on. Requests and replies share the limit.
const unsigned kDsMaxData = 472;
// The word at data offset 0 carries the subcommand on the way out and the firmware status on the
// way back. The next four bytes stay zero in a request.
const size_t kDsDataAt = 40 - 32;  // payload offset of the request data
const FSA_STATUS kDsCommFailed = FSA_STATUS(423);
const FSA_STATUS kDsNoDiskSets = FSA_STATUS(425);
const FSA_STATUS kDsFailed = FSA_STATUS(427);
const FSA_STATUS kDsNotShared = FSA_STATUS(433);
const FSA_STATUS kDsOnSeveral = FSA_STATUS(545);
// DS_GetAllDiskSets takes no capacity from its caller, so a list handed to it must have this many
// entries.
const int kDsRoom = 64;

// The copy allows offsets that are not aligned for a 32-bit load. The bytes are taken in the
// host's order.
uint32_t DsWord(const uint8_t* p, size_t at) {
  uint32_t w;
  std::memcpy(&w, p + at, 4);
  return w;
}
uint64_t DsLong(const uint8_t* p, size_t at) {
  uint64_t w;
  std::memcpy(&w, p + at, 8);
  return w;
}
void DsPut(uint8_t* p, size_t at, uint32_t w) { std::memcpy(p + at, &w, 4); }
void DsPutLong(uint8_t* p, size_t at, uint64_t w) { std::memcpy(p + at, &w, 8); }

// Turns the firmware's status word into an FSA status, where 1 is success. Codes 24, 9 and 17 have
// a translation for the ordinary FIB alone; on the synchronous path they end in the log line and
// status 427.
FSA_STATUS DsMapStatus(uint32_t fw, bool synch) {
  switch (fw) {
    case 1: return FSA_STS_SUCCESS;
    case 7: return FSA_STATUS(12);
    case 12: return FSA_STATUS(426);
    case 19: return FSA_STATUS(536);
    case 21: return FSA_STATUS(537);
    case 22: return FSA_STATUS(538);
    case 23: return FSA_STATUS(539);
  }
  if (!synch) {
    switch (fw) {
      case 24: return FSA_STATUS(550);
      case 9: return FSA_STATUS(582);
      case 17: return FSA_STATUS(459);
    }
  }
  UtilPrintDebugFormatted(
      synch ? "DS_SendReceiveSynchFIB failed. Status = %d\n" : "DS_SendReceiveFIB failed. status = %d\n", int(fw));
  return kDsFailed;
}

// Fills the FIB; false when a length is too large.
bool DsBuildFib(_FIB& fib, unsigned subcommand, const void* request, unsigned requestLength, unsigned replyLength) {
  // The lengths are checked before the FIB is touched: 472 passes, 473 does not. The senders
  // answer a refusal with status 423 and send nothing.
  if (requestLength > kDsMaxData || replyLength > kDsMaxData) return false;
  // Clearing the whole FIB also means that the payload bytes behind a short request go out as
  // zeros.
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = 550;
  fib.Header.StructType = 1;
  fib.Header.Size = 480;
  DsPut(fib.data, 0, subcommand);
  if (request && requestLength) std::memcpy(fib.data + kDsDataAt, request, requestLength);
  return true;
}

// The payload is copied out whatever the firmware status is, so a caller can look at a reply that
// came with a failure. DS_GetDriveInfo relies on this when it tests the record's flags after an
// error.
uint32_t DsReadReply(const _FIB& fib, void* reply, unsigned replyLength) {
  if (reply && replyLength) std::memcpy(reply, fib.data + kDsDataAt, replyLength);
  return DsWord(fib.data, 0);
}

// Fills an information record from the common part of a disk-set record.
void DsCopyRecord(const uint8_t* rec, FSA_DISK_SET_INFO* info) {
  // The highest field read is the word at 116, so the record must be at least 120 bytes long. The
  // label is 32 raw bytes and no terminator is added. Kind, online state and creation time are
  // left to the caller, which judges them from the flags at offset 52.
  info->id = DsLong(rec, 0);
  info->creatorId = DsLong(rec, 8);
  std::memcpy(info->label, rec + 16, 32);
  info->ownerId = DsLong(rec, 56);
  info->memberCount = DsWord(rec, 116);
  // Bit 0 is the spare pool and bit 1 is OS management, so a value of 3 sets both and 2 sets only
  // osManaged.
  uint32_t attributes = DsWord(rec, 72);
  info->sparePool = attributes & 1;
  info->osManaged = (attributes >> 1) & 1;
}

// The first serial number forms the low 32 bits and the second the high 32 bits. FsaGetOwnerId
// packs its result the same way, and the two must stay alike for owner ids to compare equal.
uint64_t DsOwnerOf(FSAAPI_CONTEXT* ctx) {
  return uint64_t(ctx->generalInfo.serialNumber) | (uint64_t(ctx->generalInfo.serialNumber2) << 32);
}

bool DsRemote(const FSAAPI_CONTEXT* ctx) { return ctx->connectionKind == 1; }

// Reads up to *count pairs (preset to -1) and the mask; the read's status.
FSA_STATUS DsReadPairs(FSAAPI_CONTEXT* ctx, std::vector<FSA_BUS_PAIR>& pairs, int32_t* mask) {
  // The vector's size is the room offered. Entries the reply does not cover keep the preset, and
  // the count that comes back is dropped, so callers must recognise an unused entry by its value.
  uint32_t count = uint32_t(pairs.size());
  return DS_GetClusterInfo(ctx, nullptr, nullptr, nullptr, mask, &count, pairs.data());
}

// State carried through LocalEnumAdapters into FindAdaptersCallback. The first count handles are
// open adapters that still have to be handed on or closed. The name belongs to the adapter kept
// last, so it means something only when count is 1.
struct DsAdapterSearch {
  uint32_t handles[16];
  FSA_DISK_SET* set;
  char name[16];
  uint32_t count;
};

// The length leaves out the terminator and is at most 51, which leaves the last byte of the name
// for the zero.
struct DsHostInfo {
  char name[52];
  uint32_t length;
};

// The operation is 1 to arbitrate, 2 to release and 3 to keep a claim alive. The set is
// dereferenced without a test, so each exported caller rejects a null set first. Request bytes 20
// to 23 stay zero.
FSA_STATUS DsClaim(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, uint32_t operation, bool synch) {
  uint8_t request[24] = {};
  DsPutLong(request, 0, set->id);
  DsPutLong(request, 8, set->creatorId);
  DsPut(request, 16, operation);
  return synch ? DS_SendReceiveSynchFIB(ctx, 768, request, sizeof request, nullptr, 0)
               : DS_SendReceiveFIB(ctx, 768, request, sizeof request, nullptr, 0);
}

}  // namespace

// --- Transport ---------------------------------------------------------------------

FSA_STATUS DS_SendReceiveFIB(FSAAPI_CONTEXT* ctx, unsigned subcommand, const void* request, unsigned requestLength,
                             void* reply, unsigned replyLength) {
  // Failure has two layers: a transport error is returned as it is and leaves the reply buffer
  // untouched, while a firmware status is mapped after the reply has been copied. The request is
  // copied in before the send and the reply out after it, so both may be the same buffer, as
  // several readers here do.
  _FIB fib;
  if (!DsBuildFib(fib, subcommand, request, requestLength, replyLength)) return kDsCommFailed;
  FSA_STATUS s = FsaInternalSendReceiveFib(ctx, &fib, 0, 512);
  if (s != FSA_STS_SUCCESS) return s;
  return DsMapStatus(DsReadReply(fib, reply, replyLength), false);
}

FSA_STATUS DS_SendReceiveSynchFIB(FSAAPI_CONTEXT* ctx, unsigned subcommand, const void* request, unsigned requestLength,
                                  void* reply, unsigned replyLength) {
  _FIB fib;
  if (!DsBuildFib(fib, subcommand, request, requestLength, replyLength)) return kDsCommFailed;
  try {
    // This transport reports failure by throwing a status. Catching it here gives callers a
    // returned status, as they get from DS_SendReceiveFIB.
    FsaInternalSendReceiveSynchFib(ctx, &fib);
  } catch (FSA_STATUS s) {
    return s;
  }
  return DsMapStatus(DsReadReply(fib, reply, replyLength), true);
}

// The source comes first, the reverse of memcpy. A zero or negative count copies nothing.
void bcpy(char* source, char* destination, int count) {
  for (int i = 0; i < count; ++i) destination[i] = source[i];
}

// Packs two marker bytes and the current time into 64 bits. The low word holds the markers and, in
// its top byte, the years since 1900. The high word holds month, day, hour, minute and second from
// bit 0 up. With the generic OEM, 15 March 2024 at 10:20:30 gives low word 0x7C00AAC0 and high
// word 0x079428F3.
uint64_t GenerateDiskSetNumber() {
  FAOS_TIME_INFO t;
  faos_GetTime(0, &t);
  uint8_t first = 0x01, second = 0xF0;
  uint32_t oem = faos_GetOEMWithNoContext();
  if (oem == FSA_OEM_GENERIC) first = 0xC0, second = 0xAA;
  if (oem == FSA_OEM_MORV) first = 0x0A, second = 0xAF;
  uint32_t low = first | (uint32_t(second) << 8) | (uint32_t(uint8_t(t.year - 1900)) << 24);
  uint32_t high = uint32_t(t.month) | (uint32_t(t.day) << 4) | (uint32_t(t.hour) << 10) | (uint32_t(t.minute) << 16) |
                  (uint32_t(t.second) << 22);
  // The number resolves time only to the second. The pause keeps calls made one after the other
  // from packing the same second twice.
  faos_Sleep(1000);
  return uint64_t(low) | (uint64_t(high) << 32);
}

// Reverses the packing of GenerateDiskSetNumber for the time fields and ignores the two marker
// bytes.
FSA_DISK_SET_CREATION_TIME ConvertDiskSetCreationTimeStampToFsaTime(unsigned long long stamp) {
  FSA_DISK_SET_CREATION_TIME t;
  std::memset(&t, 0, sizeof t);
  uint32_t year = uint32_t((stamp >> 24) & 0xFF) + 1900;
  // The year byte may count from 1900 or hold just two digits. A byte of 124 gives 2024 directly;
  // a byte of 24 gives 1924 and is moved to 2024. Results therefore run from 1997 to 2155.
  if (year <= 1996) year += 100;
  uint32_t high = uint32_t(stamp >> 32);
  t.year = uint16_t(year);
  t.month = uint16_t(high & 0xF);
  t.day = uint16_t((high >> 4) & 0x3F);
  t.hour = uint16_t((high >> 10) & 0x3F);
  t.minute = uint16_t((high >> 16) & 0x3F);
  t.second = uint16_t((high >> 22) & 0x3F);
  return t;
}

// --- Readers -----------------------------------------------------------------------

FSA_STATUS DS_GetDiskSetInfo(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISK_SET_INFO* info) {
  // The record is cleared before anything is checked, so every failure leaves zeros. The pointer
  // itself must not be null; FsaGetDiskSetInfo tests it beforehand.
  std::memset(info, 0, sizeof *info);
  if (DsRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  if (!set) return FSA_STS_BAD_PARAMETER;
  // One buffer serves as request and reply. Only the two ids are filled in for the request, and
  // the returned record overwrites them.
  uint8_t rec[384] = {};
  DsPutLong(rec, 0, set->id);
  DsPutLong(rec, 8, set->creatorId);
  FSA_STATUS s = DS_SendReceiveFIB(ctx, 11, rec, sizeof rec, rec, sizeof rec);
  if (s != FSA_STS_SUCCESS) {
    std::memset(info, 0, sizeof *info);
    return s;
  }
  uint32_t flags = DsWord(rec, 52);
  // Without flag 0x4 the call still succeeds, but the record stays zero. Callers must test
  // info->id for 0 to learn that there is no disk set; FsaEnumDiskSets and FindAdaptersCallback
  // do.
  if (!(flags & 0x4)) return FSA_STS_SUCCESS;
  DsCopyRecord(rec, info);
  info->kind = 1;
  if (info->ownerId == DsOwnerOf(ctx)) {
    // For a set this adapter owns, 2 stands for flag 0x20 being set and 1 for it being clear. The
    // branch for other owners uses 0 for a state that is not determined.
    info->onlineState = (flags & 0x20) ? 2 : 1;
  } else {
    FSAAPI_CONTEXT* partner = UtilGetContextFromHandle(ctx->partnerHandle);
    // The peer partner's own view would come over the network, which this
    // system does not have: its online state is not determined.
    if (partner && info->ownerId == DsOwnerOf(partner))
      info->onlineState = 0;
    else
      info->onlineState = 1;
  }
  info->creationTime = ConvertDiskSetCreationTimeStampToFsaTime(DsLong(rec, 64));
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_GetDriveInfoByDevT(FSAAPI_CONTEXT* ctx, unsigned internalId, _DsGetDriveParamInfo* param) {
  // Word 120 holds the drive's number and word 128 tells how to read it: 1 for an internal id, 0
  // for a device handle as in DS_GetDriveInfoByHandle. Word 132 goes out as zero and returns the
  // shared channel. The rest of the block is sent as the caller left it, so it should be cleared
  // first.
  DsPut(param->bytes, 120, internalId);
  DsPut(param->bytes, 128, 1);
  DsPut(param->bytes, 132, 0);
  return DS_SendReceiveFIB(ctx, 12, param, sizeof *param, param, sizeof *param);
}

FSA_STATUS DS_GetDriveInfoByHandle(FSAAPI_CONTEXT* ctx, unsigned deviceHandle, _DsGetDriveParamInfo* param) {
  DsPut(param->bytes, 120, deviceHandle);
  DsPut(param->bytes, 128, 0);
  DsPut(param->bytes, 132, 0);
  return DS_SendReceiveFIB(ctx, 12, param, sizeof *param, param, sizeof *param);
}

FSA_STATUS DS_GetDriveInfo(FSAAPI_CONTEXT* ctx, unsigned internalId, FSA_DISK_SET_INFO* info, unsigned* sharedChannel) {
  _DsGetDriveParamInfo param;
  std::memset(&param, 0, sizeof param);
  FSA_STATUS s = DS_GetDriveInfoByDevT(ctx, internalId, &param);
  // Taken before the status is examined, so it is set on failure too. If the FIB never got
  // through, this is the zero that was put into the request.
  if (sharedChannel) *sharedChannel = DsWord(param.bytes, 132);
  uint32_t flags = DsWord(param.bytes, 52);
  // Flag 0x8 counts as a failure even when the send succeeded, and its status 426 takes precedence
  // over the sender's. The fields are reset one by one and creationTime is not among them.
  if (s != FSA_STS_SUCCESS || (flags & 0x8)) {
    info->id = 0;
    info->creatorId = 0;
    info->ownerId = 0;
    std::memset(info->label, 0, sizeof info->label);
    info->memberCount = 0;
    info->sparePool = 0;
    info->osManaged = 0;
    info->onlineState = 1;
    info->kind = 0;
    return (flags & 0x8) ? FSA_STATUS(426) : s;
  }
  DsCopyRecord(param.bytes, info);
  // Flag 0x4 separates kind 1 from kind 3; kind 0 is left for the failure branch above.
  info->kind = (flags & 0x4) ? 1 : 3;
  // State 2 needs both flag 0x20 and this adapter as owner. A drive whose set belongs to another
  // adapter is reported as 1 whatever the flag says.
  info->onlineState = ((flags & 0x20) && info->ownerId == DsOwnerOf(ctx)) ? 2 : 1;
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_GetAllDiskSets(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* list, int* count) {
  *count = 0;
  // Rounding up to a page boundary skips at most 4095 bytes, so 8192 bytes always contain one
  // whole aligned page of 4096. A block at 0x1010 gives the page 0x2000 to 0x2FFF, inside its end
  // at 0x3010.
  uint8_t* buffer = static_cast<uint8_t*>(std::calloc(1, 8192));
  if (!buffer) return FSA_STATUS(91);
  uint8_t* page = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer) + 4095) & ~uintptr_t(4095));
  DS_LIST_REQUEST r;
  std::memset(&r, 0, sizeof r);
  r.one1 = 1;
  r.one2 = 1;
  // The request carries the page's address as an integer. The page has to stay allocated until the
  // ids have been read from it, which is why the block is freed only at the end.
  r.page = reinterpret_cast<uintptr_t>(page);
  r.pageBytes = 4096;
  FSA_STATUS s = DS_SendReceiveFIB(ctx, 14, &r, sizeof r, &r, sizeof r);
  if (s == FSA_STS_SUCCESS) {
    // Up to 16 sets are listed in the reply itself, and more than that in the page. Each set takes
    // two 8-byte ids, so the page holds 256 sets at most.
    uint32_t total = r.count;
    // The page holds the ids and then the creator ids: a count it cannot
    // hold is no list at all.
    if (total > 16 && total > 4096 / 16) {
      s = kDsFailed;
    } else {
      // Sets beyond the 64th are dropped and the call still succeeds. A null list gives the
      // clipped count alone.
      uint32_t n = total < uint32_t(kDsRoom) ? total : uint32_t(kDsRoom);
      if (list) {
        for (uint32_t i = 0; i < n; ++i) {
          if (total <= 16) {
            list[i].id = r.ids[i];
            list[i].creatorId = r.creatorIds[i];
          } else {
            list[i].id = DsLong(page, 8 * i);
            // The creator ids begin after all the ids the firmware counted, not after the n that
            // are kept. With a total of 100 the first creator id lies at byte 800, although only
            // 64 sets are copied.
            list[i].creatorId = DsLong(page, 8 * (total + i));
          }
        }
      }
      *count = int(n);
    }
  }
  std::free(buffer);
  return s;
}

FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set) {
  FSA_DISK_SET list[kDsRoom];
  int count = 0;
  // A null set, a failed read and a set that is not listed all give status 425, so a caller cannot
  // tell them apart.
  if (!set || DS_GetAllDiskSets(ctx, list, &count) != FSA_STS_SUCCESS) return kDsNoDiskSets;
  for (int i = 0; i < count; ++i)
    if (list[i].id == set->id && list[i].creatorId == set->creatorId) return FSA_STS_SUCCESS;
  return kDsNoDiskSets;
}

FSA_STATUS DS_Rescan(FSAAPI_CONTEXT* ctx, unsigned mode) {
  if (DsRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
  uint8_t request[4];
  std::memcpy(request, &mode, 4);
  return DS_SendReceiveFIB(ctx, 2, request, sizeof request, nullptr, 0);
}

FSA_STATUS DS_GetClusterInfo(FSAAPI_CONTEXT* ctx, void* text51, void* text16, uint32_t* identity,
                             int32_t* sharedBusMask, uint32_t* count, FSA_BUS_PAIR* pairs) {
  // The pairs begin at reply offset 144 and take 8 bytes each, so 16 of them end exactly at 272,
  // the size of the reply. A null count leaves no room at all.
  uint32_t room = count ? (*count > 16 ? 16 : *count) : 0;
  if (pairs)
    for (uint32_t i = 0; i < room; ++i) pairs[i] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  uint8_t reply[272] = {};
  FSA_STATUS s = DS_SendReceiveFIB(ctx, 258, nullptr, 0, reply, sizeof reply);
  if (s != FSA_STS_SUCCESS) return s;
  if (pairs && count) {
    // The firmware's own count is clipped to the caller's room before the copy. Entries past it
    // keep the preset of all ones, and *count changes only when pairs were asked for.
    uint32_t n = DsWord(reply, 136);
    if (n > room) n = room;
    std::memcpy(pairs, reply + 144, 8 * size_t(n));
    *count = n;
  }
  if (identity) std::memcpy(identity, reply + 128, 8);
  if (sharedBusMask) *sharedBusMask = int32_t(DsWord(reply, 140));
  // A text that starts with a zero byte is not copied, so the caller's buffer keeps its contents.
  // The copy is always 51 bytes (16 for the other text) and adds no terminator.
  if (text51 && reply[0]) std::memcpy(text51, reply, 51);
  if (text16 && reply[64]) std::memcpy(text16, reply + 64, 16);
  return FSA_STS_SUCCESS;
}

uint32_t FsaClusterSharedBusMask(FSAAPI_CONTEXT* ctx) {
  int32_t mask = 0;
  try {
    // A result of 0 stands both for a failed read and for an adapter that reports no shared bus.
    if (DS_GetClusterInfo(ctx, nullptr, nullptr, nullptr, &mask, nullptr, nullptr) != FSA_STS_SUCCESS) return 0;
  } catch (FSA_STATUS) {
    return 0;
  }
  return uint32_t(mask);
}

void FsaClusterMapToPartner(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* in, FSA_STORAGE_DEVICE* out) {
  if (!in || !out) return;
  FSA_STORAGE_DEVICE mapped;
  // A device that cannot be mapped is passed on unchanged instead of reporting an error. The
  // result goes through a local, so in and out may be the same object.
  if (FsaMapToPartnersPerspective(ctx->handle, in, &mapped) == FSA_STS_SUCCESS)
    *out = mapped;
  else
    *out = *in;
}

// --- Exported readers --------------------------------------------------------------

extern "C" FSA_STATUS FsaEnumDiskSets(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_CALLBACK callback, void* user) {
  // With a set given, that set alone is looked up; otherwise the adapter's whole list is read
  // first. Both cases run through the same loop below.
  return FsaGuarded("FsaEnumDiskSets", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (DsRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
    std::vector<FSA_DISK_SET> list(kDsRoom);
    int count = 0;
    if (set) {
      list[0] = *set;
      count = 1;
    } else if (DS_GetAllDiskSets(ctx, list.data(), &count) != FSA_STS_SUCCESS) {
      // The callback hears of a failure as status 424 with a null record, while the caller of the
      // function gets 425.
      if (callback) callback(FSA_STATUS(424), user, nullptr);
      return kDsNoDiskSets;
    }
    bool handed = false;
    for (int i = 0; i < count; ++i) {
      FSA_DISK_SET_INFO info;
      FSA_STATUS s = DS_GetDiskSetInfo(ctx, &list[i], &info);
      if (s != FSA_STS_SUCCESS) {
        if (callback) callback(FSA_STATUS(424), user, nullptr);
        return s;
      }
      if (info.id == 0) continue;
      // Set before the callback runs, so a callback that stops the enumeration still leaves a
      // successful result. Without a callback the loop ends at the first set found, which makes
      // the call a test for existence.
      handed = true;
      if (!callback || callback(FSA_STS_SUCCESS, user, &info) != FSA_STS_SUCCESS) break;
    }
    return handed ? FSA_STS_SUCCESS : kDsNoDiskSets;
  });
}

extern "C" FSA_STATUS FsaEnumDiskSetMembers(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_MEMBER_CALLBACK callback,
                                            void* user) {
  return FsaGuarded("FsaEnumDiskSetMembers", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!set) return FSA_STS_BAD_PARAMETER;
    if (DsRemote(ctx)) return FSA_STS_NOT_IMPLEMENTED;
    // One block goes both ways: the ids at 8 and 16 select the set, the member count returns at 24
    // and the member handles from 28 on.
    uint8_t r[292] = {};
    DsPutLong(r, 8, set->id);
    DsPutLong(r, 16, set->creatorId);
    DsPut(r, 284, 8);
    DsPut(r, 288, 1);
    if (DS_SendReceiveFIB(ctx, 15, r, sizeof r, r, sizeof r) != FSA_STS_SUCCESS) {
      if (callback) callback(FSA_STATUS(12), user, nullptr);
      return FSA_STATUS(12);
    }
    uint32_t n = DsWord(r, 24);
    // Sixty-four handles of 4 bytes from offset 28 end at 284, where the next field begins, so a
    // larger count would read past the handles.
    if (n > 64) n = 64;
    FSA_STORAGE_DEVICE device;
    std::memset(&device, 0, sizeof device);
    for (uint32_t i = 0; i < n; ++i) {
      // The same local device is refilled for each member, so a callback has to copy what it wants
      // to keep.
      SCSI_GetStandardID(ctx, &device, DsWord(r, 28 + 4 * i));
      if (!callback || callback(FSA_STS_SUCCESS, user, &device) != FSA_STS_SUCCESS) return FSA_STS_SUCCESS;
    }
    // Status 10 marks the end of the list. It carries the last member again, or a zeroed device
    // when the set has none, and is not sent if the callback stopped the loop earlier.
    if (callback) callback(FSA_STATUS(10), user, &device);
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaFindDiskSet(void* handle, FSA_DISK_SET* set) {
  return FsaGuarded("FsaFindDiskSet", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return DS_FindDiskSet(ctx, set); });
}

extern "C" FSA_STATUS FsaGetDiskSetInfo(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_INFO* info) {
  return FsaGuarded("FsaGetDiskSetInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!info) return FSA_STS_BAD_PARAMETER;
    return DS_GetDiskSetInfo(ctx, set, info);
  });
}

extern "C" FSA_STATUS FsaGetDriveInfo(void* handle, int internalId, FSA_DISK_SET_INFO* info, int* sharedChannel) {
  return FsaGuarded("FsaGetDriveInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!info) return FSA_STS_BAD_PARAMETER;
    // DS_GetDriveInfo never fills in the creation time, so the record is cleared here to make that
    // field read as zero.
    std::memset(info, 0, sizeof *info);
    unsigned shared = 0;
    FSA_STATUS s = DS_GetDriveInfo(ctx, unsigned(internalId), info, &shared);
    if (sharedChannel) *sharedChannel = int(shared);
    return s;
  });
}

extern "C" FSA_STATUS FsaDiskSetRescan(void* handle, int mode) {
  return FsaGuarded("FsaDiskSetRescan", handle, START_CLUSTER_ACCESS_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return DS_Rescan(ctx, unsigned(mode)); });
}

// --- Adapter of a disk set ---------------------------------------------------------

FSA_STATUS FindAdaptersCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* record, void* search) {
  // Every path returns success, so an adapter that cannot be opened or does not hold the set does
  // not end the enumeration.
  if (status != FSA_STS_SUCCESS || !record || !search) return FSA_STS_SUCCESS;
  auto* s = static_cast<DsAdapterSearch*>(search);
  void* handle = nullptr;
  FSA_STATUS opened = FSA_STATUS(0);
  // An adapter that will not open is tried 20 times with 19 pauses in between, so a single one can
  // hold up the whole search considerably.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt) faos_Sleep(500);
    handle = nullptr;
    opened = FsaOpenAdapterW(record->adapterName, nullptr, 10467, FSA_AAC_CLUSTER_MANAGER, &handle, nullptr);
    if (opened == FSA_STS_SUCCESS) break;
  }
  if (opened != FSA_STS_SUCCESS) return FSA_STS_SUCCESS;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  bool keep = false;
  if (ctx) {
    try {
      FSA_DISK_SET_INFO info;
      // The order matters: info is filled by the second call and its id is read only if that call
      // succeeded. The bound on count protects the handle array.
      keep = DS_FindDiskSet(ctx, s->set) == FSA_STS_SUCCESS &&
             DS_GetDiskSetInfo(ctx, s->set, &info) == FSA_STS_SUCCESS && info.id != 0 && s->count < 16;
    } catch (FSA_STATUS) {
      keep = false;
    }
  }
  if (keep) {
    std::memset(s->name, 0, sizeof s->name);
    for (size_t i = 0; i < 15 && record->adapterName[i]; ++i) s->name[i] = char(record->adapterName[i]);
    // A kept adapter stays open and the search record now owns its handle. Any other adapter is
    // closed again at once.
    s->handles[s->count++] = uint32_t(reinterpret_cast<uintptr_t>(handle));
  } else {
    FsaCloseAdapter(handle);
  }
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaGetAdapterNamebyDiskSet(FSA_DISK_SET* set, void** handle, char* name16) {
  if (name16) std::memset(name16, 0, 16);
  if (handle) *handle = nullptr;
  DsAdapterSearch search;
  std::memset(&search, 0, sizeof search);
  search.set = set;
  FSA_STATUS s = LocalEnumAdapters(1, &search, FindAdaptersCallback);
  if (s == FSA_STATUS(3)) return s;
  // Only a single match gives a result. The adapter is then still open, and the caller that
  // receives the handle has to close it.
  if (search.count == 1) {
    if (name16) std::memcpy(name16, search.name, 16);
    if (handle) *handle = reinterpret_cast<void*>(uintptr_t(search.handles[0]));
    return FSA_STS_SUCCESS;
  }
  if (search.count == 0) return FSA_STATUS(3);
  // With several matches no handle is passed on, so each one is closed here and the outputs stay
  // cleared.
  for (uint32_t i = 0; i < search.count; ++i) FsaCloseAdapter(reinterpret_cast<void*>(uintptr_t(search.handles[i])));
  return kDsOnSeveral;
}

// --- Cluster information and bus maps ----------------------------------------------

extern "C" FSA_STATUS FsaGetClusterInfo(void* handle, void* text51, void* text16, uint32_t* identity,
                                        int32_t* sharedBusMask, uint32_t* count, FSA_BUS_PAIR* pairs) {
  return FsaGuarded("FsaGetClusterInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    return DS_GetClusterInfo(ctx, text51, text16, identity, sharedBusMask, count, pairs);
  });
}

extern "C" FSA_STATUS GetMyConfig(void* handle, FSA_NODE_CONFIG* records, unsigned count, void*, int* out) {
  // The local array holds 16 pairs, so at most 16 records are filled however many the caller has
  // room for.
  uint32_t n = count > 16 ? 16 : count;
  FSA_BUS_PAIR pairs[16];
  uint32_t identity[2] = {0, 0};
  FsaGetClusterInfo(handle, nullptr, nullptr, identity, nullptr, &n, pairs);
  if (n > count) n = count;
  for (uint32_t i = 0; records && i < n && i < 16; ++i) {
    // Every record gets the same identity, first word in the low half; only the partner bus
    // differs. An unpaired bus shows up as 255.
    records[i].identity = uint64_t(identity[0]) | (uint64_t(identity[1]) << 32);
    records[i].partnerBus = uint8_t(pairs[i].partnerBus);
  }
  if (out) *out = 0;
  return FSA_STS_SUCCESS;
}

extern "C" uint64_t FsaGetOwnerId(void* handle) {
  if (!handle) return 0;
  FSA_GENERAL_INFO2 g;
  // Cleared first, so that fields the call does not fill read as zero. An exception is swallowed
  // and whatever the structure holds is packed.
  std::memset(&g, 0, sizeof g);
  try {
    FsaGetGeneralInformation2(handle, &g);
  } catch (FSA_STATUS) {
  }
  return uint64_t(g.serialNumber) | (uint64_t(g.serialNumber2) << 32);
}

extern "C" uint64_t FsaGetOwnerIdEx(void* handle, int index) {
  void* h = nullptr;
  if (FsaGetHandleFromIndex(handle, uint32_t(index), &h) != FSA_STS_SUCCESS) return 0;
  return FsaGetOwnerId(h);
}

extern "C" int FsaMapToPartnerBus(void* handle, int bus) {
  FSAAPI_CONTEXT* ctx = handle ? UtilGetContextFromHandle(handle) : nullptr;
  if (!ctx) return -1;
  // Only the low 8 bits of the bus count, so -1 becomes 255 and is refused unless the adapter has
  // 256 buses.
  uint32_t b = uint32_t(bus) & 0xFF, buses = ctx->generalInfo.numBuses;
  if (b >= buses || buses > 256) return -1;
  std::vector<FSA_BUS_PAIR> pairs(buses > 16 ? 16 : buses);
  try {
    if (DsReadPairs(ctx, pairs, nullptr) != FSA_STS_SUCCESS) return -1;
  } catch (FSA_STATUS) {
    return -1;
  }
  // At most 16 pairs are read, so bus 16 and above have no mapping even on an adapter with more
  // buses.
  if (b >= pairs.size()) return -1;
  // Narrowing to a signed byte turns the preset 0xFFFFFFFF into -1, the same answer as for a
  // failure.
  return int(int8_t(uint8_t(pairs[b].partnerBus)));
}

extern "C" int FsaMapPartnerToLocalBus(void* handle, int bus) {
  FSAAPI_CONTEXT* ctx = handle ? UtilGetContextFromHandle(handle) : nullptr;
  if (!ctx) return -1;
  uint32_t buses = ctx->generalInfo.numBuses;
  std::vector<FSA_BUS_PAIR> pairs(buses > 16 ? 16 : buses);
  try {
    // The status is not needed: the pairs are preset to all ones before the FIB is sent, so a
    // failed read simply finds no match below.
    DsReadPairs(ctx, pairs, nullptr);
  } catch (FSA_STATUS) {
  }
  // The pairs are compared as full 32-bit values, so a wanted bus of 255 does not match an
  // unpaired entry of 0xFFFFFFFF. If several local buses name the same partner bus, the last one
  // wins.
  uint32_t wanted = uint32_t(bus) & 0xFF;
  int found = -1;
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i].partnerBus == wanted) found = int(i);
  return int(int8_t(uint8_t(found)));
}

extern "C" FSA_STATUS FsaMapToPartnersPerspective(void* handle, const void* device, void* mapped) {
  return FsaGuarded("FsaMapToPartnersPerspective", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    if (!device || !mapped) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE d;
    std::memcpy(&d, device, sizeof d);
    int bus = FsaMapToPartnerBus(handle, d.scsi.bus);
    // The mapper's -1 becomes 255 as a byte. Nothing is written to mapped in that case.
    if (uint8_t(bus) == 255) return kDsNotShared;
    d.scsi.bus = uint8_t(bus);
    std::memcpy(mapped, &d, sizeof d);
    return FSA_STS_SUCCESS;
  });
}

FSA_API FSA_STATUS FsaMapToLocalPerspective(void* handle, FSA_STORAGE_DEVICE* device, FSA_STORAGE_DEVICE* mapped) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // This function does not go through FsaGuarded and so checks the access mode itself.
  if (ctx->accessMode > 9 || ctx->accessMode == 7) return FSA_STS_NEED_READ_ONLY;
  if (!device || !mapped) return FSA_STS_BAD_PARAMETER;
  int bus = FsaMapPartnerToLocalBus(handle, device->scsi.bus);
  if (uint8_t(bus) == 255) return kDsNotShared;
  FSA_STORAGE_DEVICE d = *device;
  d.scsi.bus = uint8_t(bus);
  *mapped = d;
  return FSA_STS_SUCCESS;
}

extern "C" int IsAdapterClustering(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return 0;
  // The cast selects the overload that takes a context; calling the one for handles again would
  // recurse.
  return IsAdapterClustering(static_cast<const FSAAPI_CONTEXT*>(ctx));
}

// --- Host information --------------------------------------------------------------

FSA_STATUS SendHostInfoCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* record, void* hostInfo) {
  if (status != FSA_STS_SUCCESS || !record || !hostInfo) return FSA_STS_SUCCESS;
  auto* host = static_cast<DsHostInfo*>(hostInfo);
  void* handle = nullptr;
  if (FsaOpenAdapterW(record->adapterName, nullptr, 10467, FSA_ACC_READ_ONLY, &handle, nullptr) != FSA_STS_SUCCESS)
    return FSA_STS_SUCCESS;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx) {
    uint8_t request[128] = {};
    uint32_t n = host->length > 51 ? 51 : host->length;
    // The extra byte is the terminator. At most 52 bytes are copied, which fits the name array and
    // stays clear of the adapter name at offset 64.
    std::memcpy(request, host->name, n + 1);
    for (size_t i = 0; i < 63 && record->adapterName[i]; ++i) request[64 + i] = uint8_t(record->adapterName[i]);
    try {
      // One adapter's failure is ignored so that the others are still told. The exception has to
      // be caught here, because the adapter must be closed afterwards.
      DS_SendReceiveFIB(ctx, 256, request, sizeof request, nullptr, 0);
    } catch (FSA_STATUS) {
    }
  }
  FsaCloseAdapter(handle);
  return FSA_STS_SUCCESS;
}

int DS_SendHostInfoToAdapter(char* name, unsigned length) {
  if (!name || length == 0) return 0;
  DsHostInfo host;
  std::memset(&host, 0, sizeof host);
  host.length = length > 51 ? 51 : length;
  // The first round sends an empty name, since the record is still zeroed apart from the length.
  // The real name is copied in only after the pause and goes out in the second round, so the order
  // of these steps decides what the adapters receive.
  LocalEnumAdapters(1, &host, SendHostInfoCallback);
  faos_Sleep(3000);
  std::memcpy(host.name, name, host.length);
  host.name[host.length] = 0;
  FSA_STATUS s = LocalEnumAdapters(1, &host, SendHostInfoCallback);
  // Status 3 counts as success as well; FsaGetAdapterNamebyDiskSet returns the same status when no
  // adapter matches.
  return s == FSA_STS_SUCCESS || s == FSA_STATUS(3) ? 1 : 0;
}

extern "C" int FsaSendHostInfoToAdapters(void) {
  wchar_t wide[52] = {};
  unsigned length = 51;
  if (!faos_GetHostName(wide, &length)) return 0;
  char narrow[52] = {};
  // Each character is cut to its low byte. The array is zeroed and one longer than the loop, so
  // the text stays terminated.
  for (size_t i = 0; i < 51 && wide[i]; ++i) narrow[i] = char(wide[i]);
  return DS_SendHostInfoToAdapter(narrow, length);
}

// --- Claims ------------------------------------------------------------------------

extern "C" FSA_STATUS FsaArbitrate(void* handle, FSA_DISK_SET* set) {
  return FsaGuarded("FsaArbitrate", handle, START_CLUSTER_ACCESS_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!set) return FSA_STS_BAD_PARAMETER;
    return DsClaim(ctx, set, 1, false);
  });
}

extern "C" FSA_STATUS FsaRelease(void* handle, FSA_DISK_SET* set) {
  return FsaGuarded("FsaRelease", handle, START_CLUSTER_ACCESS_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!set) return FSA_STS_BAD_PARAMETER;
    return DsClaim(ctx, set, 2, false);
  });
}

// No adapter mutex: it runs while another thread holds the adapter for a
// long operation.
extern "C" FSA_STATUS FsaKeepClaimAlive(void* handle, FSA_DISK_SET* set) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  if (!set) return FSA_STS_BAD_PARAMETER;
  // Without FsaGuarded there is nothing else to stop an exception at this C interface, so a thrown
  // status is turned into a returned one here.
  try {
    return DsClaim(ctx, set, 3, keepalive_synchfib != 0);
  } catch (FSA_STATUS s) {
    return s;
  }
}
