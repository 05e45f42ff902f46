// The disk-set dispatcher, the forwarding rule, creation and growth, the
// label rules and the drive initialisation that create, add and delete share.
#include <cstdio>
#include <cstring>
#include <memory>

#include "ds_ops_util.h"
#include "fsa/os.h"

using namespace dsops;

namespace {

const FSA_STATUS kDdTooMany = FSA_STATUS(24);
const FSA_STATUS kDdTaken = FSA_STATUS(428);
const FSA_STATUS kDdNotShared = FSA_STATUS(510);
const FSA_STATUS kDdLegacy = FSA_STATUS(542);
const FSA_STATUS kDdSetLimit = FSA_STATUS(519);
const FSA_STATUS kDdLabelTaken = FSA_STATUS(511);

// Passed through the enumeration as an untyped pointer. The label fills its 32 bytes without a
// guaranteed terminator, so compare it with a length limit.
struct DdNameSearch {
  uint32_t found;
  char label[32];
};

// Carries the handle into the member enumeration and the outcome back out, as the callback
// receives nothing else from its caller.
struct DdInitRecord {
  void* handle;
  FSA_STATUS result;
};

// Drive checks of create and add: internal id into *id, or the failure.
FSA_STATUS DdCheckDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d, int32_t* id, unsigned* shared) {
  *id = SCSI_GetInternalID(ctx, &d);
  FSA_DISK_SET_INFO info;
  // Cleared in case the lookup leaves the record unfilled. Callers want the status 426 from it,
  // which marks a drive that belongs to no disk set; even a success means the drive is taken.
  std::memset(&info, 0, sizeof info);
  *shared = 0;
  return DS_GetDriveInfo(ctx, uint32_t(*id), &info, shared);
}

// Refuses a drive without a slice (12) and a drive of slice type 3 (542). The second is allowed
// when the caller will initialise, since the table is then rewritten anyway.
FSA_STATUS DdCheckSlice(FSAAPI_CONTEXT* ctx, int32_t id, bool init) {
  int slice = CT_GetSliceFromDriveHandle(ctx, uint32_t(id), 0, nullptr);
  if (slice == -1) return FSA_STATUS(12);
  uint32_t type = 0;
  CT_GetSliceInfo(ctx, uint32_t(slice), nullptr, nullptr, nullptr, nullptr, nullptr, &type);
  if (type == 3 && !init) return kDdLegacy;
  return FSA_STS_SUCCESS;
}

// A fresh FSA table on the drive unless its boot record cannot be read (12).
FSA_STATUS DdWriteTable(FSAAPI_CONTEXT* ctx, uint32_t id) {
  int slice = CT_GetSliceFromDriveHandle(ctx, id, 1, nullptr);
  if (CT_MbrExists(ctx, uint32_t(slice)) == 2) return FSA_STATUS(12);
  CT_WriteMBR(ctx, uint32_t(slice), ctx->generalInfo.maxPartsPerDisk);
  return FSA_STS_SUCCESS;
}

// Gives the number of bytes ForwardToPartner copies, so a new operation with an argument record
// needs a case here. Zero means there is no record, and nothing is copied.
size_t DdArgsSize(int operation) {
  switch (operation) {
    case FSA_DISKSET_CREATE: return sizeof(FSA_DISKSET_CREATE_ARGS);
    case FSA_DISKSET_DELETE: return sizeof(FSA_DISKSET_DELETE_ARGS);
    case FSA_DISKSET_ADD_DRIVES: return sizeof(FSA_DISKSET_ADD_ARGS);
    case FSA_DISKSET_REMOVE_DRIVES: return sizeof(FSA_DISKSET_REMOVE_ARGS);
    case FSA_DISKSET_TAKE_OWNERSHIP:
    case FSA_DISKSET_FORCE_OWNERSHIP:
    case FSA_DISKSET_RELEASE_OWNERSHIP: return sizeof(FSA_DISKSET_OWNERSHIP_ARGS);
    case FSA_DISKSET_CHANGE_LABEL: return sizeof(FSA_DISKSET_CHANGE_LABEL_ARGS);
    case FSA_DISKSET_CHANGE_SPARE_POOL: return sizeof(FSA_DISKSET_CHANGE_SPARE_POOL_ARGS);
    case FSA_DISKSET_RESOURCE_ONLINE:
    case FSA_DISKSET_RESOURCE_OFFLINE: return sizeof(FSA_DISKSET_ONLINE_OFFLINE_ARGS);
    case FSA_DISKSET_CHANGE_OS_MANAGED: return sizeof(FSA_DISKSET_CHANGE_OS_MANAGED_ARGS);
  }
  return 0;
}

// The drive list of a record that carries one, and its count.
FSA_STORAGE_DEVICE* DdDrives(int operation, void* args, uint32_t** count) {
  switch (operation) {
    case FSA_DISKSET_CREATE: {
      auto* a = static_cast<FSA_DISKSET_CREATE_ARGS*>(args);
      *count = &a->driveCount;
      return a->drives;
    }
    case FSA_DISKSET_ADD_DRIVES: {
      auto* a = static_cast<FSA_DISKSET_ADD_ARGS*>(args);
      *count = &a->driveCount;
      return a->drives;
    }
    case FSA_DISKSET_REMOVE_DRIVES: {
      auto* a = static_cast<FSA_DISKSET_REMOVE_ARGS*>(args);
      *count = &a->driveCount;
      return a->drives;
    }
  }
  *count = nullptr;
  // Callers must test the returned list before using the count, which is null here.
  return nullptr;
}

// Points at the warning flags in the caller's or the copied record, so that forwarding can carry
// them back. Operations without flags give null.
uint32_t* DdResultFlags(int operation, void* args) {
  switch (operation) {
    case FSA_DISKSET_CREATE: return &static_cast<FSA_DISKSET_CREATE_ARGS*>(args)->resultFlags;
    case FSA_DISKSET_ADD_DRIVES: return &static_cast<FSA_DISKSET_ADD_ARGS*>(args)->resultFlags;
    case FSA_DISKSET_REMOVE_DRIVES: return &static_cast<FSA_DISKSET_REMOVE_ARGS*>(args)->resultFlags;
  }
  return nullptr;
}

// Chooses the handler for an operation. The ones that take no arguments are settled first, so that
// the null test on args applies only to operations that need a record.
FSA_STATUS DdRun(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int operation, void* args) {
  switch (operation) {
    case FSA_DISKSET_NONE: return FSA_STS_NOT_IMPLEMENTED;
    case FSA_DISKSET_ONLINE: return DS_Online(ctx, set);
    case FSA_DISKSET_OFFLINE: return DS_Offline(ctx, set);
  }
  if (operation < 0 || operation > FSA_DISKSET_OFFLINE || !args) return FSA_STS_BAD_PARAMETER;
  switch (operation) {
    case FSA_DISKSET_CREATE: return DS_DiskSetCreate(ctx, set, static_cast<FSA_DISKSET_CREATE_ARGS*>(args));
    case FSA_DISKSET_DELETE: return DS_DiskSetDelete(ctx, set, static_cast<FSA_DISKSET_DELETE_ARGS*>(args));
    case FSA_DISKSET_ADD_DRIVES: return DS_DiskSetAdd(ctx, set, static_cast<FSA_DISKSET_ADD_ARGS*>(args));
    case FSA_DISKSET_REMOVE_DRIVES: return DS_DiskSetRemove(ctx, set, static_cast<FSA_DISKSET_REMOVE_ARGS*>(args));
    case FSA_DISKSET_TAKE_OWNERSHIP:
      return DS_DiskSetTakeOwnership(ctx, set, static_cast<FSA_DISKSET_OWNERSHIP_ARGS*>(args));
    case FSA_DISKSET_FORCE_OWNERSHIP:
      return DS_DiskSetForceOwnership(ctx, set, static_cast<FSA_DISKSET_OWNERSHIP_ARGS*>(args));
    case FSA_DISKSET_RELEASE_OWNERSHIP:
      return DS_DiskSetReleaseOwnership(ctx, set, static_cast<FSA_DISKSET_OWNERSHIP_ARGS*>(args));
    case FSA_DISKSET_CHANGE_LABEL:
      return DS_DiskSetChangeLabel(ctx, set, static_cast<FSA_DISKSET_CHANGE_LABEL_ARGS*>(args));
    case FSA_DISKSET_CHANGE_SPARE_POOL:
      return DS_DiskSetChangeSparePool(ctx, set, static_cast<FSA_DISKSET_CHANGE_SPARE_POOL_ARGS*>(args));
    case FSA_DISKSET_RESOURCE_ONLINE:
      return DS_ResourceOnline(ctx, set, static_cast<FSA_DISKSET_ONLINE_OFFLINE_ARGS*>(args));
    case FSA_DISKSET_RESOURCE_OFFLINE:
      return DS_ResourceOffline(ctx, set, static_cast<FSA_DISKSET_ONLINE_OFFLINE_ARGS*>(args));
    case FSA_DISKSET_CHANGE_OS_MANAGED:
      return DS_ChangeOsManaged(ctx, set, static_cast<FSA_DISKSET_CHANGE_OS_MANAGED_ARGS*>(args));
  }
  return FSA_STS_BAD_PARAMETER;
}

}  // namespace

// --- Dispatcher and forwarding -------------------------------------------------------

extern "C" FSA_STATUS FsaDiskSet(void* handle, FSA_DISK_SET* set, int operation, void* args) {
  if (!handle) return FSA_STS_INVALID_HANDLE;
  // The entry point for local callers and for requests forwarded from the partner. Cached data is
  // dropped before the operation, so that it sees the current state, and again afterwards, so that
  // later calls see its effect.
  return FsaGuarded("FsaDiskSet", handle, START_CLUSTER_ACCESS_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    CT_InvalidateCache(ctx);
    if (args) {
      uint32_t* count = nullptr;
      FSA_STORAGE_DEVICE* drives = DdDrives(operation, args, &count);
      // Clears the unused tail of the drive list: with a count of 3, entries 3 to 63 are zeroed. A
      // count of 64 or more leaves the list alone, which also keeps the subtraction from wrapping.
      if (drives && *count < 64) std::memset(drives + *count, 0, sizeof(FSA_STORAGE_DEVICE) * (64 - *count));
      if (operation == FSA_DISKSET_RELEASE_OWNERSHIP) static_cast<FSA_DISKSET_OWNERSHIP_ARGS*>(args)->onPeerPartner = 0;
    }
    FSA_STATUS s;
    if (ctx->connectionKind == 1) {
      s = NetworkFsaDiskSet(ctx, set, operation, args);
    } else {
      try {
        s = DdRun(ctx, set, operation, args);
      } catch (FSA_STATUS t) {
        // Turning a thrown status into a plain one here lets the second cache invalidation run on
        // that path too.
        s = t;
      }
    }
    CT_InvalidateCache(ctx);
    return s;
  });
}

FSA_STATUS dsops::ForwardToPartner(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int operation, void* args,
                                   FSA_STATUS translateFailure) {
  // Runs an operation through the partner's handle on a private copy of the arguments. The
  // caller's drive addresses stay as this controller sees them, and only the result flags are
  // written back.
  size_t size = DdArgsSize(operation);
  std::unique_ptr<uint8_t[]> copy;
  if (args && size) {
    copy.reset(new (std::nothrow) uint8_t[size]);
    if (!copy) return FSA_STS_OUT_OF_MEMORY;
    std::memcpy(copy.get(), args, size);
    // Tests a range of operation values, so the three ownership operations must stay next to each
    // other in the enumeration.
    if (operation >= FSA_DISKSET_TAKE_OWNERSHIP && operation <= FSA_DISKSET_RELEASE_OWNERSHIP)
      reinterpret_cast<FSA_DISKSET_OWNERSHIP_ARGS*>(copy.get())->onPeerPartner = 0;
    if (operation == FSA_DISKSET_CREATE) {
      auto* c = reinterpret_cast<FSA_DISKSET_CREATE_ARGS*>(copy.get());
      // Without this the partner would find the flag set and try to forward the creation to its
      // own partner instead of doing it.
      c->onPeerPartner = 0;
      c->resultFlags = 0;
    }
    uint32_t* count = nullptr;
    // Each address is translated in place within the copy. One that cannot be mapped ends the call
    // with the caller's chosen status before the partner is asked to do anything.
    FSA_STORAGE_DEVICE* drives = DdDrives(operation, copy.get(), &count);
    for (uint32_t i = 0; drives && i < *count && i < 64; ++i)
      if (FsaMapToPartnersPerspective(ctx->handle, &drives[i], &drives[i]) != FSA_STS_SUCCESS) return translateFailure;
  }
  FSA_STATUS s = FsaDiskSet(ctx->partnerHandle, set, operation, copy.get());
  uint32_t* mine = args ? DdResultFlags(operation, args) : nullptr;
  uint32_t* theirs = copy ? DdResultFlags(operation, copy.get()) : nullptr;
  if (mine && theirs) *mine = *theirs;
  // The change was made through the partner, so this controller has to rescan to see it.
  if (s == FSA_STS_SUCCESS) RescanSelf(ctx, 4);
  return s;
}

// --- Creation and growth ----------------------------------------------------------

FSA_STATUS DS_DiskSetCreate(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CREATE_ARGS* a) {
  // Checks the drives, the set limit and the name before writing, so a rejected request leaves the
  // drives untouched. The first drive that accepts the record starts the set, and the drives after
  // it join as members.
  if (!ctx->handle) return FSA_STS_INVALID_HANDLE;
  if (a->driveCount > 64) return kDdTooMany;
  // A disk set is made with its first drive: an empty list has nothing to send.
  if (a->driveCount == 0) return FSA_STS_BAD_PARAMETER;
  int32_t ids[64];
  unsigned firstShared = 0;
  for (uint32_t i = 0; i < a->driveCount; ++i) {
    unsigned shared = 0;
    FSA_STATUS s = DdCheckDrive(ctx, a->drives[i], &ids[i], &shared);
    // Tested ahead of the status, so an unshared drive reports 510 even if it is also in a set.
    if (shared == 0) return kDdNotShared;
    if (s != FSA_STATUS(426)) return kDdTaken;
    // The first drive fixes the shared value that the others must match; a different one gives
    // kMixed.
    if (i == 0) firstShared = shared;
    if (shared != firstShared) return kMixed;
    s = DdCheckSlice(ctx, ids[i], a->init != 0);
    if (s != FSA_STS_SUCCESS) return s;
  }
  FSA_DISK_SET list[64];
  int sets = 0;
  // If the sets cannot be listed, the limit of 32 is not applied.
  if (DS_GetAllDiskSets(ctx, list, &sets) != FSA_STS_SUCCESS) sets = 0;
  if (sets >= 32) return kDdSetLimit;
  // The extra byte guarantees a terminator when the label uses its full 32 bytes.
  char label[33] = {};
  std::memcpy(label, a->label, 32);
  FSA_STATUS named = DS_CheckDiskSetName(ctx, label);
  if (named != FSA_STS_SUCCESS) return named;
  // The checks above have already run on this side; the partner repeats them on the translated
  // drives.
  if (a->onPeerPartner == 1) {
    if (!ctx->partnerHandle) return FSA_STATUS(3);
    return ForwardToPartner(ctx, set, FSA_DISKSET_CREATE, a, FSA_STATUS(430));
  }
  const uint64_t me = OwnerOf(ctx);
  uint8_t head[120];
  BuildUpdate(head, GenerateDiskSetNumber(), me, 1, me, label, a->sparePool ? 1 : 0);
  Wr64(head, 64, GenerateDiskSetNumber());
  const uint64_t id = Rd64(head, 0);
  FSA_STATUS result = FSA_STS_GENERAL_FAILURE;
  uint32_t first = 0;
  // A drive that refuses is passed over and the next is tried. If drive 0 fails and drive 1
  // accepts, drive 1 starts the set and the loop below begins at drive 2.
  for (; first < a->driveCount; ++first) {
    result = SendMember(ctx, 3, head, uint32_t(ids[first]));
    if (result == FSA_STS_SUCCESS) break;
  }
  if (first == a->driveCount) {
    // No drive accepted the record, so the ids are zeroed to keep the caller from using a set that
    // does not exist.
    if (set) set->id = set->creatorId = 0;
    return result;
  }
  uint8_t member[120];
  BuildUpdate(member, id, me, 0, me);
  FSA_STATUS warning = FSA_STS_SUCCESS;
  for (uint32_t i = first + 1; i < a->driveCount; ++i) {
    result = SendMember(ctx, 5, member, uint32_t(ids[i]));
    if (result != FSA_STS_SUCCESS) warning = result;
  }
  // A local copy of the identity, needed because set may be null while the initialisation below
  // still requires one.
  FSA_DISK_SET made;
  std::memset(&made, 0, sizeof made);
  made.id = id;
  made.creatorId = me;
  if (set) {
    set->id = id;
    set->creatorId = me;
  }
  if (result == FSA_STS_SUCCESS && a->init) {
    // The drives are written while the set is online, and it is left offline again afterwards.
    DS_Online(ctx, &made);
    warning = DS_InitDrives(ctx, &made, 0);
    DS_Offline(ctx, &made);
  }
  CT_ReConfig(ctx, 1);
  if (result == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
  a->resultFlags = warning != FSA_STS_SUCCESS ? 1 : 0;
  return result;
}

// Adds drives to an existing set. Every drive is checked before the first is sent, and failures
// after that point do not fail the call: it returns success and reports them as flag 2.
FSA_STATUS DS_DiskSetAdd(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ADD_ARGS* a) {
  FSA_DISK_SET_INFO info;
  if (DS_GetDiskSetInfo(ctx, set, &info) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (info.kind == 3) return kMixed;
  bool attachHere = false;
  if (info.kind == 1) {
    if (info.ownerId == 0) return kNoOwner;
    if (OwnedByPartner(ctx, info.ownerId))
      return ForwardToPartner(ctx, set, FSA_DISKSET_ADD_DRIVES, a, FSA_STATUS(431));
    if (info.ownerId != OwnerOf(ctx)) return kNoOwner;
    // A set that is not online will need attaching around the table writes, and must go back to
    // that state.
    attachHere = info.onlineState != 2;
  }
  if (a->driveCount == 0) return FSA_STS_SUCCESS;
  // The first test also protects the sum, which could wrap for a huge count. With 60 members, 4
  // more drives fit and 5 give 24.
  if (a->driveCount > 64 || a->driveCount + info.memberCount > 64) return kDdTooMany;
  int32_t ids[64];
  for (uint32_t i = 0; i < a->driveCount; ++i) {
    unsigned shared = 0;
    FSA_STATUS s = DdCheckDrive(ctx, a->drives[i], &ids[i], &shared);
    if (s != FSA_STATUS(426)) return kDdTaken;
    // A set of kind 2 accepts only unshared drives and one of kind 1 only shared drives, so that a
    // set never becomes mixed this way.
    if ((info.kind == 2 && shared != 0) || (info.kind == 1 && shared == 0)) return kMixed;
    s = DdCheckSlice(ctx, ids[i], a->init != 0);
    if (s != FSA_STS_SUCCESS) return s;
  }
  uint8_t member[120];
  BuildUpdate(member, set->id, set->creatorId, 0, info.ownerId);
  FSA_STATUS warning = FSA_STS_SUCCESS;
  for (uint32_t i = 0; i < a->driveCount; ++i) {
    FSA_STATUS s = SendMember(ctx, 5, member, uint32_t(ids[i]));
    if (s != FSA_STS_SUCCESS) warning = s;
  }
  if (a->init) {
    if (attachHere) DS_Online(ctx, set);
    // Writes only the new drives. DS_InitDrives would go through the set's members and rewrite the
    // tables of drives already in use.
    for (uint32_t i = 0; i < a->driveCount; ++i)
      if (DdWriteTable(ctx, uint32_t(ids[i])) != FSA_STS_SUCCESS) warning = FSA_STATUS(12);
    if (attachHere) DS_Offline(ctx, set);
  }
  CT_ReConfig(ctx, 1);
  RescanPartner(ctx, 4);
  a->resultFlags = warning != FSA_STS_SUCCESS ? 2 : 0;
  return FSA_STS_SUCCESS;
}

// --- Labels ----------------------------------------------------------------------

FSA_STATUS CheckNameCallback(FSA_STATUS status, void* search, FSA_DISK_SET_INFO* info) {
  // An entry that arrives with an error is passed over, so it neither matches nor changes the
  // search.
  if (status != FSA_STS_SUCCESS || !search || !info) return FSA_STATUS(0);
  auto* s = static_cast<DdNameSearch*>(search);
  if (strncmp(s->label, info->label, 32) != 0) {
    // A mismatch clears the flag again, so a match counts only if no differing set is visited
    // after it. The 511 returned on a match is the signal to end the search.
    s->found = 0;
    return FSA_STS_SUCCESS;
  }
  s->found = 1;
  return kDdLabelTaken;
}

FSA_STATUS DS_CheckDiskSetName(FSAAPI_CONTEXT* ctx, const char* label) {
  DdNameSearch search;
  std::memset(&search, 0, sizeof search);
  // Copies at most 32 bytes and stops at the terminator, leaving the rest zero. A null label is
  // searched for as an empty one.
  if (label) std::memcpy(search.label, label, strnlen(label, 32));
  FSA_STATUS s = FsaEnumDiskSets(ctx->handle, nullptr, CheckNameCallback, &search);
  // The flag is tested before the status, so a clash gives 511 whatever the enumeration returned.
  if (search.found) return kDdLabelTaken;
  // No disk sets at all means there is nothing to clash with, so the name is free.
  if (s == kNoDiskSet) return FSA_STS_SUCCESS;
  return s;
}

extern "C" FSA_STATUS FsaCheckDupDiskSetName(void* handle, const char* label) {
  return FsaGuarded("FsaCheckDupDiskSetName", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return DS_CheckDiskSetName(ctx, label); });
}

extern "C" FSA_STATUS FsaGetNextDiskSetName(void* handle, int* length, char* label) {
  return FsaGuarded("FsaGetNextDiskSetName", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!length || !label) return FSA_STS_BAD_PARAMETER;
    // Tries the numbers in order and takes the first free one: with Untitled-1 and Untitled-2 in
    // use, the result is Untitled-3. A check that fails for another reason also moves on to the
    // next number, and 424 means none of the 64 passed.
    for (int n = 1; n <= 64; ++n) {
      char text[32];
      std::snprintf(text, sizeof text, "%s%d", "Untitled-", n);
      if (DS_CheckDiskSetName(ctx, text) == FSA_STS_SUCCESS) {
        *length = int(std::strlen(text));
        // The caller's buffer needs 12 bytes for the longest result, Untitled-64 with its
        // terminator; the length reported leaves the terminator out.
        std::memcpy(label, text, std::strlen(text) + 1);
        return FSA_STS_SUCCESS;
      }
    }
    return FSA_STATUS(424);
  });
}

// --- Drive initialisation ----------------------------------------------------------

FSA_STATUS doDeviceInitCallback(FSA_STATUS status, void* record, FSA_STORAGE_DEVICE* device) {
  // Members listed with an error are skipped, and success is returned so that they do not count as
  // a failed write.
  if (status != FSA_STS_SUCCESS) return FSA_STS_SUCCESS;
  auto* r = static_cast<DdInitRecord*>(record);
  // The context is looked up from the handle, because the enumeration passes on only the record
  // and the device.
  FSAAPI_CONTEXT* ctx = r && r->handle ? UtilGetContextFromHandle(r->handle) : nullptr;
  if (!ctx || !device) {
    if (r) r->result = FSA_STS_INVALID_HANDLE;
    return FSA_STS_INVALID_HANDLE;
  }
  // Each device overwrites the result, and the same value is returned so that the enumeration
  // learns of a failure at once.
  r->result = DdWriteTable(ctx, uint32_t(SCSI_GetInternalID(ctx, device)));
  return r->result;
}

// Writes a fresh table to the members of the set. A shared set that is offline must be brought
// online by the caller first, as create and delete do.
FSA_STATUS DS_InitDrives(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int) {
  DdInitRecord record{ctx->handle, FSA_STS_SUCCESS};
  FSA_STATUS s = FsaEnumDiskSetMembers(ctx->handle, set, doDeviceInitCallback, &record);
  // An enumeration failure takes precedence; otherwise the answer is the last result stored, which
  // is success when no member was visited.
  return s == FSA_STS_SUCCESS ? record.result : s;
}
