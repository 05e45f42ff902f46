// The host partition and file-system calls: the API's read-write and
// read-only entry checks, the partner adapter of a container, and the fixed
// answers of the OS layer's local and network forms.
#include "fsa/ct_host.h"

#include <cstdlib>
#include <cstring>

#include "fsa/context.h"
#include "fsa/ct.h"

namespace {

// Returned by the two benchmark calls when the context is remote, since they call no network form.
const FSA_STATUS kHcInvalidOperation = FSA_STATUS(92);

// Both cluster manager modes count here. They are exempt from the partner check below, and they
// may assign a drive letter although HcReadWrite refuses them for its other callers.
bool HcClusterManager(const FSAAPI_CONTEXT* ctx) {
  return ctx->accessMode == FSA_AAC_CLUSTER_MANAGER || ctx->accessMode == FSA_AAC_LL_CLUSTER_MANAGER;
}
// True when another adapter is listed and the partner is online, unless the caller is a cluster
// manager. The entry checks then end with FSA_STS_PARTNER_ONLINE before a lock is taken.
bool HcPartnerCameOnline(const FSAAPI_CONTEXT* ctx) {
  return !HcClusterManager(ctx) && ctx->adapterListCount > 1 && ctx->partnerOnline;
}
bool HcRemote(const FSAAPI_CONTEXT* ctx) { return ctx->connectionKind == 1; }

// Runs work inside the scope guards; a status thrown inside (by the OS
// layer's form or the adapter mutex) is the result.
template <typename Work>
FSA_STATUS HcScope(FSAAPI_CONTEXT* ctx, bool pausedCheck, Work&& work) {
  try {
    // Declared before the mutex object, so it is destroyed after it: the adapter mutex is given up
    // first and the finish step runs last, also when work throws.
    FINISH_OPEN finish(ctx);
    CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
    // Tested with the mutex held, so the flag is read after any wait for the adapter. HcReadOnly
    // passes false because it has tested the flag already; drive letter assignment passes false
    // and so is not stopped by a paused adapter.
    if (pausedCheck && ctx->pausedFlag) return FSA_STS_ADAPTER_PAUSED;
    return FSA_STATUS(work(ctx));
  } catch (FSA_STATUS s) {
    return s;
  }
}

// Entry check of the changing calls. The order decides which status wins: a bad handle, then the
// access mode, then the partner, and last the pause test inside HcScope. The assign flag does two
// things: it lets cluster managers in and it turns the pause test off.
template <typename Work>
FSA_STATUS HcReadWrite(const char* name, void* handle, bool assign, Work&& work) {
  FsaApiEntryExit log(name);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  FSA_ACCESS m = ctx->accessMode;
  bool writable = m == FSA_ACC_READ_WRITE || m == FSA_ACC_LL_READ_WRITE || m == FSA_ACC_UTILITY ||
                  (assign && HcClusterManager(ctx));
  if (!writable) return FSA_STS_NEED_READ_WRITE;
  if (HcPartnerCameOnline(ctx)) return FSA_STS_PARTNER_ONLINE;
  return HcScope(ctx, !assign, work);
}

// Entry check of the reading calls. Here the pause test comes before the partner test and runs
// without the mutex, so a paused adapter answers FSA_STS_ADAPTER_PAUSED even when its partner is
// online.
template <typename Work>
FSA_STATUS HcReadOnly(const char* name, void* handle, Work&& work) {
  FsaApiEntryExit log(name);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // A range test that leans on the order of the FSA_ACCESS values: unknown and anything above the
  // last cluster manager mode are refused, and what lies between may read.
  if (ctx->accessMode == FSA_ACC_UNKNOWN || ctx->accessMode > FSA_AAC_LL_CLUSTER_MANAGER) return FSA_STS_NEED_READ_ONLY;
  if (ctx->pausedFlag) return FSA_STS_ADAPTER_PAUSED;
  if (HcPartnerCameOnline(ctx)) return FSA_STS_PARTNER_ONLINE;
  return HcScope(ctx, false, work);
}

// The partner adapter that owns the container, or null for this one.
void* HcPartnerOf(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  return CTR_GET_RELEVANT_HANDLE(ctx, container);
}

// A null container becomes id 0, so the local queries get a number in either case.
uint32_t HcId(const tag_FSA_CONTAINER* container) { return container ? CT_GetInternalID(container) : 0; }

}  // namespace

extern "C" {

FSA_STATUS FsaNTCreatePartition(void* handle, const tag_FSA_CONTAINER* c, int kind, unsigned long long start,
                                unsigned long long length, unsigned int* number) {
  return HcReadWrite("FsaNTCreatePartition", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    // The remote test comes first: a remote context hands the request over whole, and the partner
    // lookup is left to contexts that are worked locally.
    if (HcRemote(ctx)) return NetworkNTCreatePartition(ctx, c, kind, start, length, number);
    // The call is made again with the partner's handle, so the handle, access and pause checks are
    // repeated against the partner's own context. This adapter's mutex stays held until that call
    // returns.
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTCreatePartition(partner, c, kind, start, length, number);
    // Nothing follows this call in a lambda that has to yield a status, so it must leave by
    // throwing one. HcScope catches that status and returns it.
    NTC_lcl_CreatePartition(ctx, c, kind, start, length, number);
  });
}

FSA_STATUS FsaNTCreateFileSystem(void* handle, const tag_FSA_CONTAINER* c, unsigned int partition,
                                 FSA_FILESYSTEM_TYPE type) {
  return HcReadWrite("FsaNTCreateFileSystem", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTCreateFileSystem(ctx, c, partition, type);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTCreateFileSystem(partner, c, partition, type);
    NTC_lcl_CreateFileSystem(ctx, c, partition, type);
  });
}

FSA_STATUS FsaNTRemovePartition(void* handle, const tag_FSA_CONTAINER* c, unsigned int partition) {
  return HcReadWrite("FsaNTRemovePartition", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTRemovePartition(ctx, c, partition);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTRemovePartition(partner, c, partition);
    NTC_lcl_RemovePartition(ctx, c, partition);
  });
}

FSA_STATUS FsaNTAssignDriveLetter(void* handle, char letter, const tag_FSA_CONTAINER* c, unsigned int partition) {
  // Passing true admits cluster managers and skips the pause test, unlike the other partition and
  // drive letter changes here.
  return HcReadWrite("FsaNTAssignDriveLetter", handle, true, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTAssignDriveLetter(ctx, letter, c, partition);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTAssignDriveLetter(partner, letter, c, partition);
    NTC_lcl_AssignDriveLetter(ctx, letter, c, partition);
  });
}

// Takes a letter and no container, so there is nothing to look up a partner by; the request stays
// with this adapter.
FSA_STATUS FsaNTRemoveDriveLetter(void* handle, char letter) {
  return HcReadWrite("FsaNTRemoveDriveLetter", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTRemoveDriveLetter(ctx, letter);
    NTC_lcl_RemoveDriveLetter(ctx, letter);
  });
}

FSA_STATUS FsaNTRemoveDriveLetters(void* handle, const tag_FSA_CONTAINER* c, unsigned int partition) {
  return HcReadWrite("FsaNTRemoveDriveLetters", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTRemoveDriveLetters(ctx, c, partition);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTRemoveDriveLetters(partner, c, partition);
    NTC_lcl_RemoveDriveLetters(ctx, c, partition);
  });
}

FSA_STATUS FsaNTGetByContainer(void* handle, const tag_FSA_CONTAINER* c, unsigned int size,
                               FSA_NT_PARTITION_INFO* info) {
  return HcReadOnly("FsaNTGetByContainer", handle, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTGetByContainer(ctx, c, size, info);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTGetByContainer(partner, c, size, info);
    NTC_lcl_GetByContainer(ctx, c, size, info);
  });
}

// Does its own checks instead of using HcReadOnly: it wants a read-write, utility or cluster
// manager mode although it reads, and it takes no adapter mutex and makes no pause or partner
// test. The try block stands in for the one in HcScope, so a thrown status still becomes the
// result.
FSA_STATUS FsaNTGetByDriveLetter(void* handle, char letter, unsigned int size, FSA_DRIVE_LETTER_INFO* info) {
  FsaApiEntryExit log("FsaNTGetByDriveLetter");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  FSA_ACCESS m = ctx->accessMode;
  if (m != FSA_ACC_READ_WRITE && m != FSA_ACC_LL_READ_WRITE && m != FSA_ACC_UTILITY && !HcClusterManager(ctx))
    return FSA_STS_NEED_READ_WRITE;
  try {
    if (HcRemote(ctx)) return NetworkNTGetByDriveLetter(ctx, letter, size, info);
    NTC_lcl_GetByDriveLetter(ctx, letter, size, info);
  } catch (FSA_STATUS s) {
    return s;
  }
}

FSA_STATUS FsaNTCheckFTDiskOnContainer(void* handle, const tag_FSA_CONTAINER* c, int* result) {
  return HcReadOnly("FsaNTCheckFTDiskOnContainer", handle, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTCheckFTDiskOnContainer(ctx, c, result);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTCheckFTDiskOnContainer(partner, c, result);
    // This local form gives back a value, not a status, so the value goes out through result and
    // success is returned separately. A null result is allowed.
    int found = NTC_lcl_CheckFTDiskOnContainer(ctx, HcId(c));
    if (result) *result = found;
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaNTCheckDynamicDiskOnContainer(void* handle, const tag_FSA_CONTAINER* c, unsigned int* partitions,
                                            int* isDynamic, int* spansContainers, int* hasFileSystem) {
  // Cleared before the handle is checked, so a caller that ignores a refusal reads zeros and not
  // what was there before. Each output may be null.
  if (partitions) *partitions = 0;
  if (isDynamic) *isDynamic = 0;
  if (spansContainers) *spansContainers = 0;
  if (hasFileSystem) *hasFileSystem = 0;
  return HcReadOnly("FsaNTCheckDynamicDiskOnContainer", handle, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx))
      return NetworkNTCheckDynamicDiskOnContainer(ctx, c, partitions, isDynamic, spansContainers, hasFileSystem);
    int dynamic = NTV_IsDynamicDiskContainer(ctx, HcId(c));
    if (isDynamic) *isDynamic = dynamic;
    // The three further queries are made just for a dynamic disk; for any other container their
    // outputs keep the zeros set at entry.
    if (dynamic) {
      if (spansContainers) *spansContainers = NTV_DoesCtrDynamicDiskSpanCtrs(ctx, HcId(c));
      if (hasFileSystem) *hasFileSystem = NTV_DoesCtrDynamicDiskHaveFs(ctx, HcId(c));
      if (partitions) *partitions = unsigned(NTV_GetDynamicDiskPartitionCountCtr(ctx, HcId(c)));
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaNTFormatW(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const wchar_t* label, unsigned int a,
                        unsigned int b) {
  return HcReadWrite("FsaNTFormatW", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTFormatW(ctx, letter, type, label, a, b);
    return NTC_lcl_FormatW(ctx, letter, type, label, a, b);
  });
}

// Widens the label and passes on to FsaNTFormatW, which makes the access checks. The label is
// judged first, so a bad label is reported even when the handle is bad too.
FSA_STATUS FsaNTFormatA(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const char* label, unsigned int a,
                        unsigned int b) {
  if (!label) return FsaNTFormatW(handle, letter, type, nullptr, a, b);
  // The limit counts bytes, and a multibyte text never widens to more characters than it has
  // bytes. A label of 256 bytes thus needs at most 256 wide characters plus the end mark, which is
  // what wide holds.
  if (std::strlen(label) > 256) return FSA_STS_BUFFER_TOO_SMALL;
  wchar_t wide[257];
  // A label the locale cannot read is refused rather than passed on unended.
  if (std::mbstowcs(wide, label, 257) == size_t(-1)) return FSA_STS_BAD_PARAMETER;
  wide[256] = L'\0';
  return FsaNTFormatW(handle, letter, type, wide, a, b);
}

FSA_STATUS FsaNTUpdateSnapshotW(void* handle, tag_FSA_CONTAINER* snapshot, tag_FSA_CONTAINER* source,
                                unsigned int flags) {
  return HcReadWrite("FsaNTUpdateSnapshotW", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTUpdateSnapshotW(ctx, snapshot, source, flags);
    return NTC_lcl_UpdateSnapshotW(ctx, snapshot, source, flags);
  });
}

// No argument carries text, so there is nothing to convert, and the log entry shows the name of
// the W form.
FSA_STATUS FsaNTUpdateSnapshotA(void* handle, tag_FSA_CONTAINER* snapshot, tag_FSA_CONTAINER* source,
                                unsigned int flags) {
  return FsaNTUpdateSnapshotW(handle, snapshot, source, flags);
}

FSA_STATUS FsaNTExtendNativeFileSystem(void* handle, const tag_FSA_CONTAINER* c) {
  return HcReadWrite("FsaNTExtendNativeFileSystem", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return NetworkNTExtendNativeFileSystem(ctx, c);
    if (void* partner = HcPartnerOf(ctx, c)) return FsaNTExtendNativeFileSystem(partner, c);
    return NTC_lcl_ExtendNativeFileSystem(ctx, c);
  });
}

FSA_STATUS FsaSetBenchmarkState(void* handle, int state) {
  return HcReadWrite("FsaSetBenchmarkState", handle, false, [&](FSAAPI_CONTEXT* ctx) {
    // Refused here because the benchmark state is handled by a local form alone.
    if (HcRemote(ctx)) return kHcInvalidOperation;
    return NTV_lcl_SetBenchmarkState(ctx, state);
  });
}

FSA_STATUS FsaGetBenchmarkState(void* handle, int* state) {
  return HcReadOnly("FsaGetBenchmarkState", handle, [&](FSAAPI_CONTEXT* ctx) {
    if (HcRemote(ctx)) return kHcInvalidOperation;
    // Set after the checks, so a refused call leaves the caller's value as it was, unlike
    // FsaNTCheckDynamicDiskOnContainer.
    if (state) *state = 0;
    return NTV_lcl_GetBenchmarkState(ctx, state);
  });
}

}  // extern "C"
