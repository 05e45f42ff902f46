// Container creation through the API: primary containers from free disk
// space (RAID 50 and 60 in groups), secondary containers from containers,
// growing volume sets, mirrors from volumes, the older mirror functions and
// the container event call. A container made before a later step fails
// stays; nothing is undone.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_container.h"
#include "fsa/ct_create_api.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_queries.h"
#include "fsa/diskset.h"

namespace {

// Picks the task CcFinish starts once the container exists: none, a scrub, or a clear.
enum CcAfter { kCcNone, kCcScrub, kCcClear };

// One row of the type tables. The type the caller asks for is looked up, and createAs is the type
// or layout that decides the create command, so several requested types share one layout and
// differ only in fast and after. A fewest of 0 means no minimum is checked here. For example, type
// 8 is created as 4, is cleared afterwards, and with 2 members is refused with status 211 because
// its row asks for 3.
struct CcKind {
  uint32_t type, createAs;
  int fast;
  CcAfter after;
  uint32_t fewest, fewStatus;  // member minimum and its refusal
};

// Primary types: normal, clear, fast and method 3 of each layout.
const CcKind kCcKinds[] = {
    {1, 1, 0, kCcScrub, 0, 0},    {23, 1, 0, kCcClear, 0, 0},   {29, 1, 1, kCcNone, 0, 0},
    {28, 1, 0, kCcNone, 0, 0},    {2, 2, 0, kCcNone, 0, 0},     {54, 2, 0, kCcClear, 0, 0},
    {3, 3, 0, kCcNone, 0, 0},     {4, 4, 0, kCcScrub, 3, 211},  {8, 4, 0, kCcClear, 3, 211},
    {30, 4, 1, kCcNone, 3, 211},  {7, 4, 0, kCcNone, 3, 211},   {34, 34, 0, kCcScrub, 4, 90},
    {35, 34, 0, kCcClear, 4, 90}, {38, 34, 1, kCcNone, 4, 90},  {36, 34, 0, kCcNone, 4, 90},
    {13, 13, 0, kCcScrub, 0, 0},  {25, 13, 0, kCcClear, 0, 0},  {31, 13, 1, kCcNone, 0, 0},
    {15, 15, 0, kCcScrub, 0, 0},  {24, 15, 0, kCcClear, 0, 0},  {33, 15, 1, kCcNone, 0, 0},
    {26, 26, 0, kCcScrub, 0, 0},  {27, 26, 0, kCcClear, 0, 0},  {32, 26, 1, kCcNone, 0, 0},
    {40, 40, 0, kCcScrub, 3, 90}, {41, 40, 0, kCcClear, 3, 90}, {43, 40, 1, kCcNone, 3, 90},
    {42, 40, 0, kCcNone, 3, 90},  {45, 45, 0, kCcScrub, 4, 90}, {46, 45, 0, kCcClear, 4, 90},
    {48, 45, 1, kCcNone, 4, 90},  {47, 45, 0, kCcNone, 4, 90},
};

// RAID 50 (createAs 26) and RAID 60 (createAs 60) in groups.
const CcKind kCcGrouped[] = {
    {26, 26, 0, kCcScrub, 0, 0}, {27, 26, 0, kCcClear, 0, 0}, {32, 26, 1, kCcNone, 0, 0},
    {50, 60, 0, kCcScrub, 0, 0}, {51, 60, 0, kCcClear, 0, 0}, {53, 60, 1, kCcNone, 0, 0},
};

// Returns a pointer into the static table, or null for a type that has no row. Both callers turn
// null into status 22 before they send a create command.
const CcKind* CcFind(const CcKind* table, size_t n, uint32_t type) {
  for (size_t i = 0; i < n; ++i)
    if (table[i].type == type) return &table[i];
  return nullptr;
}

const uint32_t kCcOsW2K = 10, kCcOsNetWare = 3;

// Steps shared by the primary forms before the number is taken: the disk
// set, the member limit and the partition limit.
void CcCommonChecks(FSAAPI_CONTEXT* ctx, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces) {
  // These checks report by throwing the status, not by returning it, so callers need no test after
  // the call.
  FSA_STATUS s = CT_CheckDisksInSameDiskSet(ctx, count, spaces);
  if (s != FSA_STS_SUCCESS) throw s;
  if (count > ctx->generalInfo.maxContainerMembers) FsaThrowStatus(24);
  uint32_t accessible = 0, limit = 0;
  CT_GetContainerCount(ctx, &accessible, &limit);
  // The sum is widened to 64 bits so that a large count cannot wrap round and pass. With a limit
  // of 64, a table size of 60 and 5 new members, 65 exceeds 64 and status 89 is thrown; 4 members
  // would still fit.
  if (uint64_t(CT_GetPartitionTableSize(ctx)) + count > limit) FsaThrowStatus(89);
}

// Steps after the create command: label, file system, exposure, the
// caller's record, cache settings and the after-creation task.
FSA_STATUS CcFinish(FSAAPI_CONTEXT* ctx, void* handle, tag_FSA_CONTAINER* created, uint32_t number, const char* label,
                    const tag_FSA_CONTAINER_PARAMS* params, CcAfter after) {
  CT_ReConfig(ctx, 1);
  if (label) {
    // The name field is a fixed 16 bytes. Shorter labels are padded with zeros and a label of 20
    // characters keeps its first 16.
    char name[16] = {};
    for (size_t i = 0; i < sizeof name && label[i]; ++i) name[i] = label[i];
    FSA_STATUS s = CT_SetName(ctx, number, name);
    if (s != FSA_STS_SUCCESS) throw s;
  }
  CT_ClearFileSystem(ctx, number, 0);
  const bool w2k = ctx->generalInfo.osType == kCcOsW2K;
  // Two cases stay unexposed: a container that is to be cleared on the system with osType 10, and
  // one whose number is at or above maxAccessibleContainers, which is where hidden containers get
  // their numbers.
  if (!(w2k && after == kCcClear) && number < ctx->generalInfo.maxAccessibleContainers) {
    FSA_STATUS s = CT_ExposeCtr(ctx, number, 0);
    if (s != FSA_STS_SUCCESS) throw s;
  }
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, number);
  // The caller's record is filled before the cache and task steps, so it holds the new container's
  // identity even when one of those steps makes the call return an error.
  if (created) *created = id;
  FSA_STATUS cache = FSA_STS_SUCCESS;
  const uint32_t raidOptions = CtU32(&ctx->generalInfo, 848);
  // Cache settings are sent only if the adapter's option word has bit 0x40000, it is not
  // clustering, and the caller asks for a read or write setting. Otherwise cache stays at success
  // and the step counts as done.
  if ((raidOptions & 0x40000) && params && !IsAdapterClustering(ctx) && (params->read || params->write))
    cache = FsaContainerSetCacheParams(handle, &id, params);
  FSA_STATUS then = FSA_STS_SUCCESS;
  // The task starts even if the cache settings failed. Both results are kept apart so that the
  // return below can choose between them.
  if (after == kCcScrub) {
    then = FsaContainer(handle, &id, FSA_CO_SCRUB, nullptr);
  } else if (after == kCcClear) {
    // With osType 10 the container was left unexposed above, so the clear goes by number through
    // CT_Zero after a pause. Other systems use the public FsaContainer call with the standard ID.
    // CT_Zero hands no status to this function, so then stays at success on that path.
    if (w2k) {
      faos_Sleep(30000);
      CT_Zero(ctx, number);
    } else {
      then = FsaContainer(handle, &id, FSA_CO_CLEAR_NEW, nullptr);
    }
  }
  // A cache failure takes precedence over a task failure; the task's status is seen only when the
  // cache step succeeded or was skipped.
  return cache != FSA_STS_SUCCESS ? cache : then;
}

// A copy of the spaces on the partner's buses; 461 for a bus it lacks.
FSA_STORAGE_DEVICE CcOnPartnerBus(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d) {
  // Starts as a full copy so that the fields the mapping does not write keep the caller's values.
  // Bus 255 is read as the mapping's answer for no matching bus.
  FSA_STORAGE_DEVICE out = d;
  FsaClusterMapToPartner(ctx, &d, &out);
  if (out.scsi.bus == 255) FsaThrowStatus(461);
  return out;
}
std::vector<FSA_STORAGE_DEVICE_SPACE> CcOnPartner(FSAAPI_CONTEXT* ctx, uint32_t count,
                                                  const FSA_STORAGE_DEVICE_SPACE* s) {
  // Works on a copy, since the caller's array is const and its addresses remain valid only for the
  // adapter the caller named.
  std::vector<FSA_STORAGE_DEVICE_SPACE> copy(s, s + count);
  for (FSA_STORAGE_DEVICE_SPACE& c : copy) c.device = CcOnPartnerBus(ctx, c.device);
  return copy;
}

// Finds the drive by bus, target and LUN only; the adapter serial number in the record plays no
// part.
int32_t CcDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d) {
  return FsaApiGetDevtFromBLT(ctx, d.scsi.bus, d.scsi.target, d.scsi.lun);
}

// Creates a primary container by one of three routes: over the network when connectionKind is 1,
// on the partner adapter when the first space belongs there, or locally. The local route runs all
// its checks before CT_CreateNewContainer, so a refused request has created nothing, and then
// leaves the remaining steps to CcFinish.
FSA_STATUS CcPrimary(FSAAPI_CONTEXT* ctx, void* handle, tag_FSA_CONTAINER* created, uint32_t type, const char* label,
                     uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces, uint32_t chunk,
                     const tag_FSA_CONTAINER_PARAMS* params) {
  PCK_ValidateUserChunkSize(ctx, &chunk);
  if (ctx->connectionKind == 1) {
    // On this route types 26 and 27 need option bit 0x20; without it the request is refused with
    // 202 before anything is sent.
    if (!(ctx->generalInfo.supportedOptions & 0x20) && (type == 26 || type == 27)) return FSA_STATUS(202);
    return NetworkCreatePrimaryContainer(ctx, created, type, label, count, spaces, chunk, params ? params->read : 0,
                                         params ? params->write : 0);
  }
  if (!spaces || !count) return FSA_STS_BAD_PARAMETER;
  // Only the first space decides which adapter does the work. The partner is entered through the
  // public function, so the whole sequence runs again there with its own context and with spaces
  // already mapped to its buses.
  if (void* partner = GetRelevantAdapterForScsi(ctx, &spaces[0].device.scsi)) {
    std::vector<FSA_STORAGE_DEVICE_SPACE> copy = CcOnPartner(ctx, count, spaces);
    return FsaCreatePrimaryContainer(partner, created, FSA_CONTAINER_TYPE(type), label, count, copy.data(), chunk,
                                     params);
  }
  CcCommonChecks(ctx, count, spaces);
  const bool shared = SCD_BUS_SHARED(ctx, &spaces[0].device.scsi) != 0;
  // These types ask for a hidden number, in the same way that CcFinishSecondary does for its
  // members. If that number is at or above maxAccessibleContainers, CcFinish will not expose the
  // container.
  const bool hidden = type == 7 || type == 28 || type == 36;
  const uint32_t number = CT_GetNextFreeContainer(ctx, hidden ? 1 : 0, shared ? 0 : 1);
  PCK_ValidateFreeSpace(ctx, spaces, count, 0);
  const CcKind* kind = CcFind(kCcKinds, sizeof kCcKinds / sizeof kCcKinds[0], type);
  if (!kind) return FSA_STATUS(22);
  // The refusal status comes from the row because it differs by layout: 2 spaces for type 4 give
  // 211, 3 spaces for type 34 give 90.
  if (count < kind->fewest) return FSA_STATUS(kind->fewStatus);
  CT_CreateNewContainer(ctx, number, kind->createAs, spaces, count, chunk, kind->fast);
  return CcFinish(ctx, handle, created, number, label, params, kind->after);
}

// Follows the same order as CcPrimary for layouts built in groups, using its own table and passing
// the group value through unchanged to the create command.
FSA_STATUS CcGrouped(FSAAPI_CONTEXT* ctx, void* handle, tag_FSA_CONTAINER* created, uint32_t type, const char* label,
                     uint32_t group, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces, uint32_t chunk,
                     const tag_FSA_CONTAINER_PARAMS* params) {
  PCK_ValidateUserChunkSize(ctx, &chunk);
  if (!spaces || !count) return FSA_STS_BAD_PARAMETER;
  if (void* partner = GetRelevantAdapterForScsi(ctx, &spaces[0].device.scsi)) {
    std::vector<FSA_STORAGE_DEVICE_SPACE> copy = CcOnPartner(ctx, count, spaces);
    // RAID 60 types are forwarded through this call too. The type travels with the request and the
    // partner looks it up again, so the function name does not fix the layout.
    return FsaCreateRAID50(partner, created, FSA_CONTAINER_TYPE(type), label, group, count, copy.data(), chunk, params);
  }
  CcCommonChecks(ctx, count, spaces);
  const bool shared = SCD_BUS_SHARED(ctx, &spaces[0].device.scsi) != 0;
  const uint32_t number = CT_GetNextFreeContainer(ctx, 0, shared ? 0 : 1);
  PCK_ValidateFreeSpace(ctx, spaces, count, 0);
  const CcKind* kind = CcFind(kCcGrouped, sizeof kCcGrouped / sizeof kCcGrouped[0], type);
  if (!kind) return FSA_STATUS(22);
  // The table holds only 26 and 60 in createAs, so the else branch means 60. Type 51, for
  // instance, finds createAs 60 and fast 0, goes to CT_CreateRAID60 and is cleared in CcFinish.
  if (kind->createAs == 26)
    CT_CreateRAID50(ctx, number, group, spaces, count, chunk, kind->fast);
  else
    CT_CreateRAID60(ctx, number, group, spaces, count, chunk, kind->fast);
  return CcFinish(ctx, handle, created, number, label, params, kind->after);
}

// Early check of all sources, called for osType 3 only. It throws 421 at the first source that has
// conflicts or is in one of the masked states.
void CcVerifySources(FSAAPI_CONTEXT* ctx, uint32_t type, uint32_t count, const tag_FSA_CONTAINER* sources) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = CT_GetInternalID(&sources[i]);
    if (!CT_CheckConflicts(ctx, n)) FsaThrowStatus(421);
    unsigned long long mask = CTR_IS_LOCKED | CTR_IS_SNAPSHOT | CTR_IS_ML_MEMBER | CTR_IS_MULTILEVEL;
    // A volume set (type 3) also refuses sources with a running task at this point. For other
    // types the mask in CcFinishSecondary covers that state later.
    if (type == 3) mask |= CTR_IS_TASK_RUNNING;
    // With 1 as the last argument the result is tested by the caller, as here. Calls that pass 0
    // drop the result, so there a refusal has to arrive as a thrown status.
    if (PCK_ContainerIs(ctx, n, mask, 1)) FsaThrowStatus(421);
  }
}

// Builds a container from existing ones in three stages: check every source, move each to a hidden
// number, then generate the new container over the moved members. The order matters because moving
// the sources frees their old numbers, one of which the new container may take.
FSA_STATUS CcFinishSecondary(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* created, uint32_t type, const char* label,
                             uint32_t count, const tag_FSA_CONTAINER* sources, uint32_t chunk) {
  if (count == 0) return FSA_STS_BAD_PARAMETER;
  if (!sources) return FSA_STS_OUT_OF_MEMORY;
  if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, &sources[0]))
    return FsaCreateSecondaryContainer(partner, created, FSA_CONTAINER_TYPE(type), label, count, sources, chunk);
  const bool netware = ctx->generalInfo.osType == kCcOsNetWare;
  // With osType 3 the number is chosen while the sources still hold theirs, so it cannot be one of
  // theirs. Other systems choose after the moves, further down.
  uint32_t number = netware ? CT_GetNextFreeContainer(ctx, 0, 0) : 0;
  const bool shared = CTR_BUS_SHARED(ctx, &sources[0]) != 0;
  if (type != 2 && type != 3) return FSA_STATUS(22);
  if (count > ctx->generalInfo.maxContainerMembers) return FSA_STATUS(24);
  // Starting value for the minimum search, replaced by the first source number below 999.
  uint32_t lowest = 999;
  // All sources are checked in this pass before the next loop touches one, so a refusal here
  // leaves every source under its own number.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = CT_GetInternalID(&sources[i]);
    PCK_ContainerIs(ctx, n,
                    CTR_IS_LOCKED | CTR_IS_SNAPSHOT | CTR_IS_TASK_RUNNING | CTR_IS_ML_MEMBER | CTR_IS_MULTILEVEL, 0);
    lowest = std::min(lowest, n);
  }
  std::vector<uint32_t> members;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = CT_GetInternalID(&sources[i]);
    void* record = nullptr;
    // Each prepared removal may leave a record that has to be closed with CT_CtrRemovalComplete:
    // with 0 when the step went through, with 1 when it failed.
    FSA_STATUS s = CT_PrepareCtrRemoval(ctx, n, 1, 0, &record);
    if (s != FSA_STS_SUCCESS) throw s;
    try {
      const uint32_t hiddenNumber = CT_GetNextFreeContainer(ctx, 1, shared ? 0 : 1);
      // Only a source numbered below the free hidden slot is moved. With slot 24, source 3 becomes
      // 24, while source 30 keeps its number. From here on n is the number the new container must
      // refer to.
      if (n < hiddenNumber) {
        CT_MoveContainer(ctx, n, hiddenNumber);
        n = hiddenNumber;
      }
    } catch (FSA_STATUS failure) {
      // Status 17 is tolerated. The throw happened before n was changed, so the source joins under
      // its present number and its removal record is still completed below. Any other status
      // closes the record as failed and ends the call; sources moved in earlier rounds keep their
      // new numbers.
      if (failure != FSA_STATUS(17)) {
        if (record) CT_CtrRemovalComplete(ctx, n, 1, record);
        throw failure;
      }
      CT_InvalidateCache(ctx);
    }
    if (record) {
      s = CT_CtrRemovalComplete(ctx, n, 0, record);
      if (s != FSA_STS_SUCCESS) throw s;
    }
    members.push_back(n);
  }
  // The moves changed which numbers are taken, so cached state is dropped before the new
  // container's number is chosen.
  CT_InvalidateCache(ctx);
  if (!netware) {
    number = CT_GetNextFreeContainer(ctx, 0, 0);
    // Except with osType 10, the new container takes over the lowest source number if that is
    // below the next free one. Sources 5, 2 and 7 with 9 free give number 2, so the result appears
    // where its first source was.
    if (ctx->generalInfo.osType != kCcOsW2K) number = std::min(number, lowest);
  }
  // Must get the numbers collected after the moves, in the caller's order, not the numbers in
  // sources.
  CT_GenerateSecondary(ctx, number, type, members.data(), count, chunk);
  CT_ClearFileSystem(ctx, number, 0);
  if (label) {
    char name[16] = {};
    for (size_t i = 0; i < sizeof name && label[i]; ++i) name[i] = label[i];
    FSA_STATUS s = CT_SetName(ctx, number, name);
    if (s != FSA_STS_SUCCESS) throw s;
  }
  FSA_STATUS s = CT_ExposeCtr(ctx, number, 0);
  if (s != FSA_STS_SUCCESS) throw s;
  if (created) CT_GetStandardID(ctx, created, number);
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" {

FSA_STATUS FsaCreatePrimaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                     const char* label, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces,
                                     uint32_t chunkSize, const tag_FSA_CONTAINER_PARAMS* params) {
  // The raw handle is passed on beside the context because CcFinish calls public functions that
  // take a handle.
  return FsaGuarded("FsaCreatePrimaryContainer", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    return CcPrimary(ctx, handle, created, uint32_t(type), label, count, spaces, chunkSize, params);
  });
}

FSA_STATUS FsaCreateRAID50(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type, const char* label,
                           uint32_t groupSize, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces,
                           uint32_t chunkSize, const tag_FSA_CONTAINER_PARAMS* params) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // A handle with no context ends here, before the entry check and FINISH_OPEN, which both need
  // the context.
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  try {
    FSA_STATUS st = FsaEntryCheck(ctx, START_READ_WRITE_ROUTINE);
    if (st != FSA_STS_SUCCESS) return st;
    // Constructed only after the entry check has succeeded and destroyed when the scope ends, so
    // it outlives the guarded body on normal return and on a throw alike.
    FINISH_OPEN finish(ctx);
    return FsaGuardedBody(ctx, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* c) {
      return CcGrouped(c, handle, created, uint32_t(type), label, groupSize, count, spaces, chunkSize, params);
    });
  } catch (FSA_STATUS s) {
    return s;
  }
}

FSA_STATUS FsaCreateRAID60(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type, const char* label,
                           uint32_t groupSize, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces,
                           uint32_t chunkSize, const tag_FSA_CONTAINER_PARAMS* params) {
  // The type, not the entry point, selects RAID 50 or 60, so both functions accept the same types
  // and behave alike.
  return FsaCreateRAID50(handle, created, type, label, groupSize, count, spaces, chunkSize, params);
}

FSA_STATUS FsaCreateSecondaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                       const char* label, uint32_t count, const tag_FSA_CONTAINER* sources,
                                       uint32_t chunkSize) {
  // Runs on the raw handle before the guarded section opens; a bad source list returns from here
  // directly.
  FSA_STATUS valid = CheckMContainerValidity(handle, sources, count, uint32_t(type));
  if (valid != FSA_STS_SUCCESS) return valid;
  return FsaGuarded("FsaCreateSecondaryContainer", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint32_t chunk = chunkSize;
    PCK_ValidateUserChunkSize(ctx, &chunk);
    if (ctx->connectionKind == 1)
      return NetworkCreateSecondaryContainer(ctx, created, type, label, count, sources, chunk);
    const uint32_t os = ctx->generalInfo.osType;
    if (os == kCcOsNetWare) CcVerifySources(ctx, uint32_t(type), count, sources);
    const uint32_t t = uint32_t(type);
    // These types need sources of exactly equal size, and a single source has nothing to compare.
    // Sizes 100, 100 and 90 fail at the third with status 25. Volume sets (type 3) are left out,
    // so their sources may differ in size.
    if ((t == 2 || t == 4 || t == 34 || t == 45) && count > 1) {
      const unsigned long long first = CT_GetContainerSize(ctx, CT_GetInternalID(&sources[0]));
      for (uint32_t i = 1; i < count; ++i)
        if (CT_GetContainerSize(ctx, CT_GetInternalID(&sources[i])) != first) {
          UtilPrintDebugFormatted("CT_GenerateSecondary: Sizes of primary containers are different\n");
          return FSA_STATUS(25);
        }
    }
    // Usage is checked only on osType 3 and Unix systems, and the refusal depends on which it is.
    // Usage 13 gives 420 on osType 3, where anything but 0 is refused, and 547 on Unix, where only
    // 13 and 16 are refused. A locked source gives 495 on both.
    if (os == kCcOsNetWare || FsaIsUnixOS(os)) {
      for (uint32_t i = 0; i < count; ++i) {
        int usage = 0;
        FSA_STATUS s = FsaGetContainerUsage(handle, &sources[i], &usage);
        if (s != FSA_STS_SUCCESS) return s;
        if (os != kCcOsNetWare && usage == 13) return FSA_STATUS(547);
        if (os != kCcOsNetWare && usage == 16) return FSA_STATUS(421);
        if (os == kCcOsNetWare && usage != 0) return FSA_STATUS(420);
        if (PCK_ContainerIs(ctx, CT_GetInternalID(&sources[i]), CTR_IS_LOCKED, 1)) return FSA_STATUS(495);
      }
    }
    return CcFinishSecondary(ctx, created, t, label, count, sources, chunk);
  });
}

FSA_STATUS FsaGrowPrimaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume, const FSA_STORAGE_DEVICE_SPACE* space,
                                   int extra) {
  return FsaGuarded("FsaGrowPrimaryVolumeSet", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!volume || !space) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, volume)) {
      // The space names a drive by bus address, so it needs mapping to the partner's buses; the
      // volume is passed on as it stands.
      std::vector<FSA_STORAGE_DEVICE_SPACE> copy = CcOnPartner(ctx, 1, space);
      return FsaGrowPrimaryVolumeSet(partner, volume, copy.data(), extra);
    }
    const uint32_t n = CT_GetInternalID(volume);
    PCK_ContainerIs(ctx, n,
                    CTR_IS_LOCKED | CTR_IS_FULL | CTR_IS_NOT_VOLUME_SET | CTR_IS_TASK_RUNNING | CTR_IS_READ_ONLY |
                        CTR_IS_ML_MEMBER | CTR_IS_MULTILEVEL,
                    0);
    PCK_ValidateFreeSpace(ctx, space, 1, 1);
    // The length is in bytes, so the smallest piece accepted is 32 MiB. The test comes before a
    // slice is requested on the drive.
    if (space->length < 33554432ull) return FSA_STATUS(310);
    const int slice = CT_GetSliceFromDriveHandle(ctx, uint32_t(CcDrive(ctx, space->device)), 1, nullptr);
    // The command takes 512-byte sectors: the minimum of 33554432 bytes becomes 65536.
    CT_VolumeAdd(ctx, n, uint32_t(slice), uint32_t(space->length >> 9));
    // The host has no extended-container exposure of its own to run here.
    return FSA_STS_SUCCESS;
  });
}

// Adds an existing container to a multilevel volume set. The added container is first moved to a
// hidden number, and a failure during that move is rolled back before the status is passed on.
FSA_STATUS FsaGrowSecondaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume, const tag_FSA_CONTAINER* added,
                                     int extra) {
  return FsaGuarded("FsaGrowSecondaryVolumeSet", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!volume || !added) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, volume))
      return FsaGrowSecondaryVolumeSet(partner, volume, added, extra);
    const uint32_t v = CT_GetInternalID(volume);
    uint32_t member = CT_GetInternalID(added);
    PCK_ContainerIs(
        ctx, member,
        CTR_IS_LOCKED | CTR_IS_SNAPSHOT | CTR_IS_TASK_RUNNING | CTR_IS_READ_ONLY | CTR_IS_ML_MEMBER | CTR_IS_MULTILEVEL,
        0);
    // The volume must already be multilevel, while the added container must not be; the two masks
    // differ in that point on purpose of the nesting limit of one level.
    PCK_ContainerIs(ctx, v,
                    CTR_IS_LOCKED | CTR_IS_FULL | CTR_IS_NOT_VOLUME_SET | CTR_IS_TASK_RUNNING | CTR_IS_READ_ONLY |
                        CTR_IS_NOT_MULTILEVEL,
                    0);
    const bool shared = CTR_BUS_SHARED(ctx, volume) != 0;
    const uint32_t hiddenNumber = CT_GetNextFreeContainer(ctx, 1, shared ? 0 : 1);
    // A number below maxAccessibleContainers would not be hidden. The call ends with 388 here,
    // before the added container has been changed.
    if (hiddenNumber < ctx->generalInfo.maxAccessibleContainers) return FSA_STATUS(388);
    // Kept because member changes with the move, and the rollback needs the old number.
    const uint32_t original = member;
    void* record = nullptr;
    bool moved = false;
    try {
      FSA_STATUS s = CT_PrepareCtrRemoval(ctx, member, 1, 0, &record);
      if (s != FSA_STS_SUCCESS) throw s;
      if (member < hiddenNumber) {
        CT_MoveContainer(ctx, member, hiddenNumber);
        member = hiddenNumber;
        moved = true;
      }
      if (record) {
        void* done = record;
        // Cleared before the completing call, so that if this call fails the handler below does
        // not close the same record a second time.
        record = nullptr;
        s = CT_CtrRemovalComplete(ctx, member, 0, done);
        if (s != FSA_STS_SUCCESS) throw s;
      }
    } catch (FSA_STATUS failure) {
      // Rollback runs in reverse order: the container goes back to its old number first, then the
      // record is closed as failed under that number. A failed move back is swallowed so that the
      // caller gets the status that started the rollback.
      try {
        if (moved) CT_MoveContainer(ctx, member, original);
      } catch (FSA_STATUS) {
      }
      if (record) CT_CtrRemovalComplete(ctx, original, 1, record);
      throw failure;
    }
    CT_VolumeAdd2(ctx, v, member);
    return FSA_STS_SUCCESS;
  });
}

// Mirrors a volume onto the given drives. A single-level volume needs one partition and one drive;
// a multilevel one needs one drive for each member. All drives are checked before a slice is
// requested on the first.
FSA_STATUS FsaCreateMirrorFromVolume(void* handle, tag_FSA_CONTAINER* container, uint32_t count,
                                     const FSA_STORAGE_DEVICE* devices) {
  return FsaGuarded("FsaCreateMirrorFromVolume", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // A null device list is accepted only with a count of 0.
    if (!container || (!devices && count)) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) {
      std::vector<FSA_STORAGE_DEVICE> copy(devices, devices + count);
      for (FSA_STORAGE_DEVICE& d : copy) d = CcOnPartnerBus(ctx, d);
      return FsaCreateMirrorFromVolume(partner, container, count, copy.data());
    }
    const uint32_t n = CT_GetInternalID(container);
    PCK_ContainerIs(ctx, n, CTR_IS_LOCKED, 0);
    if (!CT_CheckConflicts(ctx, n)) return FSA_STATUS(11);
    if (count) PCK_ValidateChannelMode(ctx, 1, devices, count);
    // This limit also keeps the command buffer below large enough: 32 slices end at byte 132 of
    // 136.
    if (count > 32) return FSA_STATUS(27);
    // Works out to 10, the most partitions a drive may hold once this request is counted.
    const uint32_t most = 30 / 3;
    for (uint32_t i = 0; i < count; ++i) {
      // Counts how often this drive occurs in the request, itself included. A drive listed twice
      // that already has 8 partitions reaches 10 and passes; with 9 it would reach 11 and is
      // refused with 581.
      uint32_t same = 0;
      for (uint32_t j = 0; j < count; ++j)
        same += devices[j].scsi.bus == devices[i].scsi.bus && devices[j].scsi.target == devices[i].scsi.target &&
                devices[j].scsi.lun == devices[i].scsi.lun &&
                devices[j].scsi.adapterSerialNumber == devices[i].scsi.adapterSerialNumber;
      if (uint64_t(same) + CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &devices[i]) > most) return FSA_STATUS(581);
    }
    std::vector<uint32_t> slices;
    for (uint32_t i = 0; i < count; ++i)
      slices.push_back(uint32_t(CT_GetSliceFromDriveHandle(ctx, uint32_t(CcDrive(ctx, devices[i])), 1, nullptr)));
    if (PCK_ContainerIs(ctx, n, CTR_IS_NOT_MULTILEVEL, 1)) {
      cttype rec;
      uint32_t fw = 0;
      if (!CT_GetContainer(ctx, n, &rec, &fw)) return FSA_STATUS(11);
      if (rec.partitionCount > 1) return FSA_STATUS(24);
      if (count != 1) return FSA_STATUS(27);
      CT_GenerateMirror(ctx, n, slices[0]);
    } else {
      cttype rec;
      uint32_t fw = 0;
      if (!CT_GetContainer(ctx, n, &rec, &fw)) return FSA_STATUS(11);
      // The count must match exactly. Three drives for two members give 27, two drives for three
      // members give 154.
      if (rec.partitionCount < count) return FSA_STATUS(27);
      if (rec.partitionCount > count) return FSA_STATUS(154);
      uint8_t command[136] = {};
      // Command layout: container number at byte 0, drive count at byte 2, then one 32-bit slice
      // from byte 4 on, so the third slice sits at byte 12.
      CtSet16(command, 0, uint16_t(n));
      CtSet16(command, 2, uint16_t(count));
      for (uint32_t i = 0; i < count; ++i) CtSet32(command, 4 + 4 * i, slices[i]);
      CT_GenerateMirror2(ctx, command);
    }
    faos_Sleep(1000);
    // The caller's record is also an output and is refreshed with the container's identity as it
    // is after the mirror command.
    CT_GetStandardID(ctx, container, n);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaMirror(void* handle, uint32_t function, tag_FSA_CONTAINER* container, tag_FSA_CONTAINER* other) {
  return FsaGuarded("FsaMirror", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    const FSA_ACCESS m = ctx->accessMode;
    // The guard is entered with the read-only routine, so write access is enforced here, accepting
    // three access modes. It comes before the network branch and so covers remote calls too.
    if (m != FSA_ACC_READ_WRITE && m != FSA_ACC_LL_READ_WRITE && m != FSA_ACC_UTILITY) return FSA_STS_NEED_READ_WRITE;
    if (ctx->connectionKind == 1) return NetworkMirror(ctx, function, container, other);
    if (!container) return FSA_STS_BAD_PARAMETER;
    if (void* partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) return FsaMirror(partner, function, container, other);
    const uint32_t n = CT_GetInternalID(container);
    const unsigned long long dyn = CTR_IS_DYNAMIC_DISK | CTR_IS_DYNAMIC_MULTI_FS | CTR_IS_DYNAMIC_SPANNING;
    switch (function) {
      case 0: {
        PCK_ContainerIs(
            ctx, n, CTR_IS_LOCKED | CTR_IS_FTDISK | CTR_IS_IN_SNAPSHOT | CTR_IS_SNAPSHOT | CTR_IS_NOT_MIRROR | dyn, 0);
        if (PCK_ContainerIs(ctx, n, CTR_IS_NOT_MULTILEVEL, 1)) {
          CT_UnMirror(ctx, n);
        } else {
          // For a multilevel mirror each member is unmirrored separately, using the member numbers
          // in the information block. States 2 and 3 refuse with 95 before the first member is
          // touched.
          std::vector<uint8_t> info(4108);
          FSA_STATUS s = CT_GetContainerInfoOf(ctx, n, info.data(), uint32_t(info.size()));
          if (s != FSA_STS_SUCCESS) throw s;
          const uint32_t state = CtU32(info.data(), 36);
          if (state == 2 || state == 3) return FSA_STATUS(95);
          // Caps the reported member count at what the buffer can hold: (4108 - 496) / 28 is 129
          // entries, the last of which starts at byte 4080.
          const uint32_t members = std::min<uint32_t>(CtU32(info.data(), 260), (4108 - 496) / 28);
          for (uint32_t i = 0; i < members; ++i) CT_UnMirror(ctx, CtU32(info.data(), 496 + 28 * i));
        }
        break;
      }
      case 1: {
        PCK_ContainerIs(ctx, n, CTR_IS_FTDISK | dyn, 0);
        if (!other) return FSA_STS_BAD_PARAMETER;
        PCK_ContainerIs(ctx, n,
                        CTR_IS_LOCKED | CTR_IS_FTDISK | CTR_IS_IN_SNAPSHOT | CTR_IS_SNAPSHOT | CTR_IS_NOT_MIRROR |
                            CTR_IS_ML_MEMBER | dyn | CTR_IS_IN_USE,
                        0);
        const uint32_t fresh = CT_GetNextFreeContainer(ctx, 0, 0);
        // The new identity is written before the split and read again after the container has been
        // exposed, so the caller ends up with the final one. If the split fails, other already
        // names the unused number.
        CT_GetStandardID(ctx, other, fresh);
        // Without a host driver to flush and split, the controller splits.
        if (PCK_ContainerIs(ctx, n, CTR_IS_NOT_MULTILEVEL, 1))
          CT_Split(ctx, n, fresh);
        else
          CT_SplitTwo(ctx, n, fresh);
        FSA_STATUS s = CT_ExposeCtr(ctx, fresh, 1);
        if (s != FSA_STS_SUCCESS) throw s;
        CT_GetStandardID(ctx, other, fresh);
        break;
      }
      // Function 4 scrubs and function 5 only checks; each has a separate command for single-level
      // and multilevel containers.
      case 4:
      case 5: {
        PCK_ContainerIs(ctx, n, CTR_IS_LOCKED | CTR_IS_NOT_REDUNDANT, 0);
        UtilPrintDebugFormatted("QRAAPI : Using obsolete function.  Use FsaContainer");
        const bool single = PCK_ContainerIs(ctx, n, CTR_IS_NOT_MULTILEVEL, 1) != 0;
        if (function == 4)
          single ? CT_ScrubContainer(ctx, n) : CT_Scrub2Container(ctx, n);
        else
          single ? CT_CheckContainer(ctx, n) : CT_Check2Container(ctx, n);
        break;
      }
      default: return FSA_STATUS(30);
    }
    // Reached only by functions that succeeded, since the refusals return or throw earlier; the
    // caller's record is then brought up to date.
    CT_GetStandardID(ctx, container, n);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS SendAifContainerEvent(void* handle, const tag_FSA_CONTAINER* container, uint32_t event) {
  return FsaGuarded("SendAifContainerEvent", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!container) return FSA_STS_BAD_PARAMETER;
    FSA_EVENT_DETAILS details;
    // Zeroed so that the bytes after the container identity go out as zeros rather than stack
    // contents.
    std::memset(&details, 0, sizeof details);
    tag_FSA_CONTAINER id;
    // The identity is rebuilt from the container number, so clients receive the adapter's current
    // record and not whatever the caller's copy holds.
    CT_GetStandardID(ctx, &id, CT_GetInternalID(container));
    std::memcpy(details.bytes, &id, sizeof id);
    AIF_SendEventToAllClients(ctx, event, &details);
    return FSA_STS_SUCCESS;
  });
}

}  // extern "C"
