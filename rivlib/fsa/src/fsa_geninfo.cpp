// General information of an open adapter: the refresh of the parts that
// change at run time and the hand-out, the parser of adapter names, and the
// paused-state and OEM queries.
#include <cstring>
#include <cwchar>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/ct.h"

namespace {

void GenInfoFib(_FIB& fib, uint16_t command) {
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = command;
  fib.Header.StructType = 1;
  fib.Header.Size = 4;
}

// Refreshes what changes at run time; a failed 703 or 706 is thrown.
void RefreshGeneralInfo(FSAAPI_CONTEXT* ctx) {
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  _FIB fib;
  if (g.supportedOptions & aacabi::kOptionSupplement) {
    GenInfoFib(fib, aacabi::kCmdSupplementInfo);
    FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
    aacabi::AdapterSupplement supplement;
    std::memcpy(&supplement, fib.data, sizeof supplement);
    // Only the option words, morph options and snapshot count are recomputed.
    // The adapter's event thread reads the option words without the adapter
    // mutex, so they are worked out aside and a word is stored only when it
    // changed: never cleared on the way, and not written at all as a rule.
    FSA_GENERAL_INFO2 fresh = g;
    FsaSupportedOptionsInto(fresh, &supplement);
    if (g.supportedOptions2 != fresh.supportedOptions2) g.supportedOptions2 = fresh.supportedOptions2;
    if (g.morphOptions != fresh.morphOptions) g.morphOptions = fresh.morphOptions;
    if (g.maxSnapshots != fresh.maxSnapshots) g.maxSnapshots = fresh.maxSnapshots;
    if (g.supportedOptions & 0x80000) FsaReadEnvironment(ctx);
  }
  // Tested after the supplement step, so it sees the option word that step may just have changed.
  if (g.supportedOptions2 & 0x2000000) FsaReadLongSerial(ctx);
  // A zero serial counts as not yet known and is taken from the adapter info reply, as two words
  // at offsets 68 and 72. The send comes before the first assignment, so a throw leaves the serial
  // fields as they were.
  if (g.serialNumber == 0) {
    GenInfoFib(fib, aacabi::kCmdAdapterInfo);
    FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
    g.supportedOptions2 &= ~0x2000000u;
    g.serialNumber3 = 0;
    std::memcpy(&g.serialNumber, fib.data + 68, 4);
    std::memcpy(&g.serialNumber2, fib.data + 72, 4);
  }
}

// States of the name parser. B1 to B3 count leading backslashes; A, H and D collect adapter, host
// and domain; AB and HB follow one backslash after adapter or host text, DB1 and DB2 the two after
// a domain; E is failure. The name \\\DOM\\HOST\ARC0 runs through B1 B2 B3, D, DB1 DB2, H, HB, A.
enum ParseState { S0, B1, B2, B3, A, AB, H, HB, D, DB1, DB2, E };

}  // namespace

// Stands in for an adapter's record when a handle has no context: the void getters cannot return a
// status, so the caller recognises the case by the type text.
void FsaFillNoContextGeneralInfo(FSA_GENERAL_INFO2* info) {
  std::memset(info, 0, sizeof *info);
  RevFillApiRevision(&info->apiVersion);
  std::wcscpy(info->adapterTypeText, L"No Information");
  info->oem = faos_GetOEMWithNoContext();
  info->osType = 5;
}

extern "C" void FsaGetGeneralInformation2(void* handle, FSA_GENERAL_INFO2* info) {
  FsaApiEntryExit log("FsaGetGeneralInformation2");
  if (!info) return;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) {
    FsaFillNoContextGeneralInfo(info);
    return;
  }
  // Runs before the copy, so a status thrown here leaves the caller's structure untouched.
  RefreshGeneralInfo(ctx);
  std::memcpy(info, &ctx->generalInfo, sizeof *info);
}

// The shorter structure is cut from the front of the longer one, so its fields must stay an exact
// prefix of FSA_GENERAL_INFO2. A null info still triggers the refresh.
extern "C" void FsaGetGeneralInformation(void* handle, FSA_GENERAL_INFO* info) {
  FSA_GENERAL_INFO2 whole;
  FsaGetGeneralInformation2(handle, &whole);
  if (info) std::memcpy(info, &whole, sizeof *info);
}

extern "C" FSA_STATUS FsaGetGeneralInformation2Ex(void* handle, uint32_t index, FSA_GENERAL_INFO2* info) {
  return FsaGuarded("FsaGetGeneralInformation2Ex", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    void* h = nullptr;
    FSA_STATUS s = FsaGetHandleFromIndex(handle, index, &h);
    if (s != FSA_STS_SUCCESS) return s;
    FsaGetGeneralInformation2(h, info);
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaGetGeneralInformationEx(void* handle, uint32_t index, FSA_GENERAL_INFO* info) {
  FSA_GENERAL_INFO2 whole;
  FSA_STATUS s = FsaGetGeneralInformation2Ex(handle, index, &whole);
  if (s == FSA_STS_SUCCESS && info) std::memcpy(info, &whole, sizeof *info);
  return s;
}

// Hands out the partner's record as last stored, without the refresh that
// FsaGetGeneralInformation2 does first.
extern "C" void FsaGetPartnerGeneralInformation2(void* handle, int, FSA_GENERAL_INFO2* info) {
  if (!info) return;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  FSAAPI_CONTEXT* partner = ctx ? UtilGetContextFromHandle(ctx->partnerHandle) : nullptr;
  if (!partner) {
    FsaFillNoContextGeneralInfo(info);
    return;
  }
  std::memcpy(info, &partner->generalInfo, sizeof *info);
}

extern "C" void FsaGetPartnerGeneralInformation(void* handle, int unused, FSA_GENERAL_INFO* info) {
  FSA_GENERAL_INFO2 whole;
  FsaGetPartnerGeneralInformation2(handle, unused, &whole);
  if (info) std::memcpy(info, &whole, sizeof *info);
}

extern "C" FSA_STATUS FsaParseAdapterName(const wchar_t* name, wchar_t* adapter, uint32_t adapterLimit, wchar_t* host,
                                          uint32_t hostLimit, wchar_t* domain, uint32_t domainLimit) {
  if (!name) return FSA_STATUS(8);
  size_t length = std::wcslen(name);
  if (length > 829) return FSA_STATUS(233);
  std::vector<wchar_t> text(name, name + length + 1);
  FA_wcsupr(text.data());
  std::wstring parts[3];  // adapter, host, domain
  const uint32_t limits[3] = {adapterLimit, hostLimit, domainLimit};
  ParseState state = S0;
  auto append = [&](int part, wchar_t c, ParseState next) {
    // The limit applies even if the caller passes no buffer for that part: a host in the name with
    // hostLimit 0 ends in E.
    if (parts[part].size() + 1 > limits[part]) {
      state = E;
      return;
    }
    parts[part] += c;
    state = next;
  };
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = text[i];
    bool bs = c == L'\\';
    switch (state) {
      case S0:
        if (bs)
          state = B1;
        else if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n')
          ;
        else if (i == 0)
          append(0, c, A);
        break;
      case B1:
        if (bs)
          state = B2;
        else
          append(0, c, A);
        break;
      case B2:
        if (bs)
          state = B3;
        else
          append(1, c, H);
        break;
      case B3:
        if (bs)
          state = E;
        else
          append(2, c, D);
        break;
      // A backslash inside the adapter part is kept as text, unlike the one that ends a host: A\B
      // is stored whole, while A\\B fails in AB.
      case A: append(0, c, bs ? AB : A); break;
      case AB:
        if (bs)
          state = E;
        else
          append(0, c, A);
        break;
      case H:
        if (bs)
          state = HB;
        else
          append(1, c, H);
        break;
      case HB:
        if (bs)
          state = E;
        else
          append(0, c, A);
        break;
      case D:
        if (bs)
          state = DB1;
        else
          append(2, c, D);
        break;
      case DB1: state = bs ? DB2 : E; break;
      case DB2:
        if (bs)
          state = E;
        else
          append(1, c, H);
        break;
      case E: break;
    }
  }
  if (state != A && state != H && state != D) return FSA_STATUS(8);
  wchar_t* out[3] = {adapter, host, domain};
  for (int p = 0; p < 3; ++p) {
    if (!out[p]) continue;
    // wcsncpy fills the rest of the buffer with zeros, so each buffer must really have room for
    // its whole limit: ARC0 with a limit of 16 writes 16 characters.
    std::wcsncpy(out[p], parts[p].c_str(), limits[p]);
  }
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaIsAdapterPaused(void* handle, uint32_t* paused) {
  FsaApiEntryExit log("FsaIsAdapterPaused");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // This kind skips the paused check, since the query must also answer while the adapter is
  // paused.
  FSA_STATUS st = FsaEntryCheck(ctx, START_READ_ONLY_PAUSE_OK_ROUTINE);
  if (st != FSA_STS_SUCCESS) return st;
  FINISH_OPEN finish(ctx);
  CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
  int p = FsaIsAdapterPaused(ctx);
  if (paused) *paused = uint32_t(p);
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaIsAdapterPausedEx(void* handle, uint32_t* paused) {
  FsaApiEntryExit log("FsaIsAdapterPausedEx");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  FSA_STATUS st = FsaEntryCheck(ctx, START_READ_ONLY_PAUSE_OK_ROUTINE);
  if (st != FSA_STS_SUCCESS) return st;
  FINISH_OPEN finish(ctx);
  CMutexObject hold(ctx->adapterMutex, &ctx->inUse, FsaEntryTakeFlag(ctx));
  FSA_STATUS last = FSA_STS_SUCCESS;
  uint32_t flag = 0;
  // Each pass enters again through the exported query. If this adapter is in the list and its
  // mutex was taken above, the inner CMutexObject finds inUse set and leaves the lock to the outer
  // one. The loop stops at the first paused adapter because the next pass would overwrite flag; an
  // empty list gives success with 0.
  for (uint32_t i = 0; i < ctx->adapterListCount; ++i) {
    last = FsaIsAdapterPaused(ctx->adapterList[i].handle, &flag);
    if (last != FSA_STS_SUCCESS || flag) break;
  }
  if (last == FSA_STS_SUCCESS && paused) *paused = flag;
  return last;
}

extern "C" FSA_STATUS FsaGetAdapterOemId(void* handle, uint32_t* oemId) {
  return FsaGuarded("FsaGetAdapterOemId", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint32_t id = 0;
    FSA_STATUS s = FsaGetAdapterOemId(ctx, &id);
    // A failed query stores 0 rather than leaving the caller's old value.
    if (oemId) *oemId = s == FSA_STS_SUCCESS ? id : 0;
    return s;
  });
}
