// The FIB transport (routing by connection and simulator kind), the
// exported pass-through operations, the service wait, the adapter
// enumeration and the unload of the API.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/channel.h"
#include "fsa/ct.h"
#include "hwio/hwio.h"

namespace {
// Answer of FsaInternalSendReceiveFib and FsaInternalDeviceDriverCall when the connection kind is
// 0 but the simulator kind is neither 0 nor 1.
const FSA_STATUS kStsInvalidControllerType = FSA_STATUS(59);
// Answer of the routing functions when the connection kind itself is neither 0 nor 1.
const FSA_STATUS kStsInvalidComm = FSA_STATUS(60);
// Used when a local walk read no adapter at any index, and when a lookup by index came back with a
// different index.
const FSA_STATUS kStsNoController = FSA_STATUS(3);
// The service wait's answer whenever it has no FIB to hand over, be it after a stop request or
// after a wait that returned 0.
const FSA_STATUS kStsClientCancelled = FSA_STATUS(194);
}  // namespace

// Routes in two steps: the connection kind first, and the simulator kind only for connection kind
// 0. A context that fits no route puts its status in s like a failed transfer does, so throwFlag
// governs both.
FSA_STATUS FsaInternalSendReceiveFib(FSAAPI_CONTEXT* ctx, _FIB* fib, int throwFlag, unsigned size) {
  FSA_STATUS s;
  if (ctx->connectionKind == 0) {
    if (ctx->comm.simulatorKind == 0)
      s = faos_SendReceiveFIB(ctx, fib, size);
    else if (ctx->comm.simulatorKind == 1)
      s = SimulatorSendReceiveFib(ctx, fib, size);
    else
      s = kStsInvalidControllerType;
  } else if (ctx->connectionKind == 1) {
    s = NetworkSendReceiveFib(ctx, fib, size);
  } else {
    s = kStsInvalidComm;
  }
  // A caller passing a non-zero throwFlag must be ready to catch FSA_STATUS; its normal return is
  // then FSA_STS_SUCCESS and nothing else. With 0, the same failures come back as the return
  // value.
  if (throwFlag && s != FSA_STS_SUCCESS) throw s;
  return s;
}

FSA_STATUS FsaInternalSendReceiveSynchFib(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  FSA_STATUS s;
  if (ctx->connectionKind == 0) {
    if (ctx->comm.simulatorKind == 0) faos_SendReceiveSynchFIB(ctx, fib);
    if (ctx->comm.simulatorKind != 1) throw kStsInvalidControllerType;
    s = SimulatorSendReceiveFib(ctx, fib, 512u);
  } else if (ctx->connectionKind == 1) {
    s = NetworkSendReceiveFib(ctx, fib, 512u);
  } else {
    throw kStsInvalidComm;
  }
  // There is no throwFlag here: a failure leaves as an exception, so a normal return carries
  // FSA_STS_SUCCESS.
  if (s != FSA_STS_SUCCESS) throw s;
  return s;
}

// Routing failures are returned and not thrown, unlike in FsaInternalSendReceiveSynchFib, so the
// caller has to look at the result.
FSA_STATUS FsaInternalDeviceDriverCall(FSAAPI_CONTEXT* ctx, uint32_t code, void* in, uint32_t inLength, void* out,
                                       uint32_t outLength, uint32_t* returned) {
  if (ctx->connectionKind == 0) {
    // Tested before the general check below, so that simulator kind 1 reads as an unsupported call
    // and not as an invalid controller type.
    if (ctx->comm.simulatorKind == 1) return FSA_STS_NOT_SUPPORTED;
    if (ctx->comm.simulatorKind != 0) return kStsInvalidControllerType;
    return fant_DeviceDriverCall(ctx, code, in, inLength, out, outLength, returned);
  }
  if (ctx->connectionKind == 1) return NetworkDeviceDriverCall(ctx, code, in, inLength, out, outLength, returned);
  return kStsInvalidComm;
}

extern "C" FSA_STATUS FsaSendReceiveFib(void* handle, _FIB* fib) {
  return FsaGuarded("FsaSendReceiveFib", handle, START_PASS_THROUGH_ROUTINE, [fib](FSAAPI_CONTEXT* ctx) {
    if (!fib) return FSA_STS_BAD_PARAMETER;
    // The 1 makes a failed transfer leave this callback as a thrown FSA_STATUS, while the null
    // test above returns its status.
    return FsaInternalSendReceiveFib(ctx, fib, 1, 512);
  });
}

extern "C" FSA_STATUS FsaDeviceDriverCall(void* handle, uint32_t code, void* in, uint32_t inLength, void* out,
                                          uint32_t outLength, uint32_t* returned) {
  // The arguments are captured by reference, which holds only as long as the callback runs before
  // this function returns.
  return FsaGuarded("FsaDeviceDriverCall", handle, START_PASS_THROUGH_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    return FsaInternalDeviceDriverCall(ctx, code, in, inLength, out, outLength, returned);
  });
}

int InternalWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  if (ctx->connectionKind == 1) {
    // Checked before the network wait is entered, so a context that is being stopped does not
    // start another one.
    if (ctx->stopRequest) return 0;
    NetworkWaitAndGetAsyncFib(ctx, fib);
  }
  if (ctx->connectionKind != 0) return 0;
  if (ctx->comm.simulatorKind == 1) SimulatorWaitAndGetAsyncFib(ctx, fib);
  if (ctx->comm.simulatorKind != 0) return 0;
  return AdapterWaitAndGetAsyncFib(ctx, fib);
}

// A status thrown by the wait is returned like every other failure.
extern "C" FSA_STATUS FsaSrvWaitAndGetAsyncFib(void* handle, uint32_t* got, _FIB* fib) {
  // Cleared before the handle is even looked up, so every failing path leaves the caller with 0
  // and only a delivered FIB sets 1.
  if (got) *got = 0;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  try {
    // The order matters: once a stop is requested, the short circuit keeps the wait from being
    // entered at all.
    if (!ctx->stopRequest && InternalWaitAndGetAsyncFib(ctx, fib)) {
      if (got) *got = 1;
      return FSA_STS_SUCCESS;
    }
  } catch (FSA_STATUS s) {
    return s;
  }
  // A stop request and a wait that came back empty both end here; the status alone does not tell
  // them apart.
  return kStsClientCancelled;
}

extern "C" uint32_t FsaGetScsiMethod(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // An unknown handle gives 0, the same value as a context whose scsiMethod is 0.
  return ctx ? ctx->scsiMethod : 0;
}

extern "C" void FsaGetNodeInfo(void* handle, FSA_NODE_INFO* record) {
  if (!record) return;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // Both names are emptied before the context is checked. The function returns nothing, so two
  // empty strings are all a caller sees for an unknown handle.
  record->hostName[0] = L'\0';
  record->adapterName[0] = L'\0';
  if (!ctx) return;
  // wcsncpy writes no terminator when the source has 51 or more characters, hence the explicit one
  // at index 51. The adapter name is handled the same way with a limit of 15.
  std::wcsncpy(record->hostName, ctx->generalInfo.hostName, 51);
  record->hostName[51] = L'\0';
  std::wcsncpy(record->adapterName, ctx->generalInfo.adapterName, 15);
  record->adapterName[15] = L'\0';
}

// --- Enumeration ---------------------------------------------------------------

void PopulateOSIndependentPartAdapterEnum(_tagFSA_ADAPTER_ENUM_INFO* record, const aacabi::AdapterInfo* info,
                                          aacabi::AdapterSupplement* supplement) {
  if (!record) return;
  // Without adapter information the fields are zeroed one by one, so that nothing left in the
  // caller's record passes for a value of this adapter.
  if (!info) {
    record->adapterType = 0;
    std::memset(record->adapterTypeText, 0, sizeof record->adapterTypeText);
    record->clustering = 0;
    record->serialNumber = record->serialNumber2 = 0;
    record->firmwareMajor = record->firmwareMinor = 0;
    record->oemWord = 0;
    record->maxPorts = 0;
    return;
  }
  // The supplement counts only if the option bit is set and the pointer is given. This one flag
  // decides the fallback type, the text and the port count below.
  bool counts = (info->options & aacabi::kOptionSupplement) && supplement;
  record->adapterType = TranslatePLATtoAT(info->platform, info->oem);
  // Type 22 lies just past the 22 entries (0 to 21) of the text table, so it becomes "Unknown"
  // unless the supplement brings its own text.
  if (counts && record->adapterType == 0) record->adapterType = 22;
  if (counts && supplement->typeText[0]) {
    // Writes into the caller's supplement, which is why that parameter is not const. The
    // terminator at index 17 bounds the text even if the field was filled to the end.
    supplement->typeText[17] = '\0';
    size_t i = 0;
    // The bytes go through unsigned char so that one above 0x7F does not turn into a negative
    // character value.
    for (; i < 17 && supplement->typeText[i]; ++i)
      record->adapterTypeText[i] = wchar_t(static_cast<unsigned char>(supplement->typeText[i]));
    record->adapterTypeText[i] = L'\0';
  } else {
    TranslateAdapterTypeToText(record->adapterType, info->oem, record->adapterTypeText);
  }
  record->serialNumber = info->serial[0];
  record->serialNumber2 = info->serial[1];
  // The conditional applies to the whole expression: clusterEnabled 1 is enough alone, 2 also
  // needs a channel in the mask, and other values give 0.
  record->clustering =
      info->clusterEnabled == 1 || (info->clusterEnabled == 2 && info->clusterChannelMask != 0) ? 1 : 0;
  record->firmwareMajor = info->kernelRevision[3];
  record->firmwareMinor = info->kernelRevision[2];
  record->oemWord = info->oem;
  record->maxPorts = counts ? supplement->maxPorts : 0;
}

FSA_STATUS LocalEnumAdapters(int, void* user, FSA_ENUM_CALLBACK callback) {
  bool found = false, stop = false;
  for (int i = 0; i <= 10; ++i) GetSimulatorInfo(i);  // no simulated adapters here
  // One look at the driver's hosts serves every node of the walk; the walk
  // itself tries each index as before, so an adapter that failed once is
  // asked again.
  FauxNodeSurvey survey;
  int i = 0;
  while (!stop) {
    _tagFSA_ADAPTER_ENUM_INFO record;
    int d = faos_GetAdapterInfo(unsigned(i), &record, survey);
    if (d >= 0) {
      found = true;
      // An answer other than FSA_STS_SUCCESS from the callback ends the walk and also suppresses
      // the closing FSA_STS_END_OF_ADAPTERS call.
      if (callback && callback(FSA_STS_SUCCESS, &record, user) != FSA_STS_SUCCESS) stop = true;
      // The lookup may answer with a later index than the one asked. If i is 2 and d is 4, the
      // walk goes on at 5, so adapter 4 is not reported twice.
      i = d + 1;
      continue;
    }
    // Gaps are stepped over up to index 15; a failure at 16 or above ends the walk. With no
    // adapter at all, the indexes 0 to 16 are tried, which makes 17 lookups.
    if (i <= 15) {
      ++i;
      continue;
    }
    break;
  }
  // Stored whether the walk ran out or the callback stopped it, and before the closing callback is
  // made.
  FauxWalkMisses misses;
  misses.unread = survey.unread;
  misses.uncertain = survey.unreliable;
  faux_SetLastWalkMisses(misses);
  // The record is null in this call, so a callback must look at the status before it touches the
  // record.
  if (!stop && callback) callback(FSA_STS_END_OF_ADAPTERS, nullptr, user);
  // A walk stopped by the callback still succeeds, because found was set before the callback ran.
  return found ? FSA_STS_SUCCESS : kStsNoController;
}

extern "C" FSA_STATUS FsaEnumAdaptersW(const wchar_t* host, const wchar_t* domain, void* user,
                                       FSA_ENUM_CALLBACK callback) {
  FsaApiEntryExit log("FsaEnumAdaptersW");
  try {
    // A null host, an empty one and one that starts with a dot all mean the local machine.
    if (host && host[0] && host[0] != L'.') {
      // The arrays are zeroed and at most 51 characters are copied, so the last element stays a
      // terminator; longer names are cut.
      wchar_t h[52] = {}, d[52] = {};
      std::wcsncpy(h, host, 51);
      if (domain) std::wcsncpy(d, domain, 51);
      FA_wcsupr(h);
      FA_wcsupr(d);
      return NetworkEnumAdapters(h, d, user, callback);
    }
    return LocalEnumAdapters(0, user, callback);
  } catch (FSA_STATUS s) {
    return s;
  }
}

extern "C" FSA_STATUS FsaEnumAdaptersA(const char* host, const char* domain, void* user, FSA_ENUM_CALLBACK callback) {
  // Widens byte by byte without any code page: 0xE9 becomes character 0xE9. A null pointer gives
  // an empty string.
  auto widen = [](const char* t) {
    std::wstring w;
    for (; t && *t; ++t) w.push_back(wchar_t(static_cast<unsigned char>(*t)));
    return w;
  };
  try {
    std::wstring h = widen(host), d = widen(domain);
    // Null stays null here and is not replaced by the empty string that widen made of it.
    return FsaEnumAdaptersW(host ? h.c_str() : nullptr, domain ? d.c_str() : nullptr, user, callback);
  } catch (FSA_STATUS s) {
    return s;
  }
}

extern "C" FSA_STATUS FsaLocalEnumAdapters(void* user, FSA_ENUM_CALLBACK callback) {
  try {
    return LocalEnumAdapters(1, user, callback);
  } catch (FSA_STATUS s) {
    return s;
  }
}

extern "C" FSA_STATUS FsaGetLocalAdapterInfo(unsigned index, _tagFSA_ADAPTER_ENUM_INFO* record) {
  try {
    _tagFSA_ADAPTER_ENUM_INFO local;
    // With a null record the adapter is read into a local one, so the call can serve as a plain
    // test for existence.
    _tagFSA_ADAPTER_ENUM_INFO* r = record ? record : &local;
    // Since the lookup may answer with another index, only an exact match counts as success.
    return faos_GetAdapterInfo(index, r) == int(index) ? FSA_STS_SUCCESS : kStsNoController;
  } catch (FSA_STATUS s) {
    return s;
  }
}

// --- Release and unload --------------------------------------------------------------

void FsaReleaseContext(FSAAPI_CONTEXT* ctx) {
  if (!ctx) return;
  try {
    // The thread is stopped before anything it could be using is closed. A context marked
    // notThreadOwner skips this, and a thrown status is swallowed so that the release goes on.
    if (!ctx->notThreadOwner) AIF_StopThreadProcessing(ctx);
  } catch (FSA_STATUS) {
  }
  // Each channel has its own try block, so a failure on the first does not keep the second open;
  // the pointer is nulled either way.
  for (void** channel : {&ctx->threadChannel, &ctx->pollChannel}) {
    try {
      faos_CloseAIFReceiveChannel(ctx, static_cast<FAUX_AIF_CONTEXT*>(*channel));
    } catch (FSA_STATUS) {
    }
    *channel = nullptr;
  }
  FsaDeleteBlinkManager(ctx->blinkManager);
  ctx->blinkManager = nullptr;
  faos_CloseChannelToAdapter(ctx);
  // The context ends here, so the caller must not use any pointer to it after this call.
  delete ctx;
}

// Every context still in the table is closed before the table goes: its
// thread, channels and lock file would otherwise outlive their handles.
extern "C" FSA_STATUS FsaUnloadAPI(void) {
  // The loop ends only when the table has no first handle left, so it depends on
  // UtilGetContextFromHandleForClose taking the handle out of the table.
  try {
    while (void* handle = UtilFirstHandle()) FsaReleaseContext(UtilGetContextFromHandleForClose(handle));
    return FSA_STATUS(UtilFreeHandleResources());
  } catch (FSA_STATUS s) {
    return s;
  }
}
