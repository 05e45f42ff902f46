// Pause and resume of the controller's I/O, the paused status of a context,
// the reset of one SCSI bus, and the container-link and drive-letter
// operations, which keep their checks but have no link step on this system.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct.h"

namespace {

const uint32_t kPauseForResume = 150;
// The budget is spent in steps of 2500 ms, which allows at most 48 polls over 120 seconds.
const uint32_t kResumeBudgetMs = 120000;
const uint32_t kResumePollMs = 2500;
const FSA_STATUS kStsNotPaused = FSA_STATUS(299);
const FSA_STATUS kStsNoChannel = FSA_STATUS(36);
const FSA_STATUS kStsW2k = FSA_STATUS(533);

// A refused pause puts the flag back, so the guards do not refuse every
// call while the controller runs on.
void PauseWithFlag(FSAAPI_CONTEXT* ctx, uint32_t seconds, uint32_t kind, uint32_t noRescan) {
  uint32_t before = ctx->pausedFlag;
  ctx->pausedFlag = 1;
  try {
    CT_PauseIo(ctx, seconds, kind, noRescan);
  } catch (FSA_STATUS) {
    ctx->pausedFlag = before;
    throw;
  }
}

bool ModeOneOf(FSA_ACCESS m, std::initializer_list<uint32_t> modes) {
  for (uint32_t x : modes)
    if (m == x) return true;
  return false;
}

}  // namespace

// Pauses one adapter for a non-zero number of seconds and resumes it for 0. The paused state is
// asked from the controller, so a stale flag in the context does not decide it.
FSA_STATUS internalPauseResumeIo(void* handle, uint32_t seconds, uint32_t noRescan) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_PAUSE_OK_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    int paused = FsaIsAdapterPaused(ctx);
    if (seconds != 0) {
      if (paused) return FSA_STS_ADAPTER_PAUSED;
      // A value with the top bit set, such as 0xFFFFFFFF, is cut to 0x7FFFFFFF, the longest pause
      // a signed count can hold.
      PauseWithFlag(ctx, int32_t(seconds) < 0 ? 0x7FFFFFFFu : seconds, 0, noRescan);
      return FSA_STS_SUCCESS;
    }
    // A resume of a running controller first pauses it briefly with kind 1, so the release below
    // always has a pause to end. This also raises the flag the loop waits on.
    if (!paused) PauseWithFlag(ctx, kPauseForResume, 1, noRescan);
    CT_ReleaseIo(ctx);
    // The release may take effect later, so the flag is refreshed from the controller after each
    // sleep until it clears or the budget is used up. Success is returned either way; the flag
    // tells which it was.
    for (uint32_t budget = kResumeBudgetMs; ctx->pausedFlag && budget > 0; budget -= kResumePollMs) {
      faos_Sleep(kResumePollMs);
      ctx->pausedFlag = uint32_t(FsaIsAdapterPaused(ctx));
    }
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaPauseResumeIo(void* handle, uint32_t seconds) {
  return FsaGuarded("FsaPauseResumeIo", handle, START_RW_PAUSE_OK_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // Applies the change to every adapter in the context's list and stops at the first refusal.
    // Adapters handled before it keep their new state.
    for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i) {
      FSA_STATUS s = internalPauseResumeIo(ctx->adapterList[i].handle, seconds, 0);
      if (s != FSA_STS_SUCCESS) return s;
    }
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaPauseResumeIoStatus(void* handle, uint32_t* status) {
  FsaApiEntryExit log("FsaPauseResumeIoStatus");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  // The paused state goes into the output as a status code, while the return value only says
  // whether the handle was valid. The controller is not asked, so the answer is as fresh as the
  // context's flag.
  if (status) *status = ctx->pausedFlag ? uint32_t(FSA_STS_ADAPTER_PAUSED) : uint32_t(kStsNotPaused);
  return FSA_STS_SUCCESS;
}

// The index is looked up in the list of the given handle, and the query then runs on the handle
// found there. The other Ex calls here that take an index resolve it in the same list.
extern "C" FSA_STATUS FsaPauseResumeIoStatusEx(void* handle, uint32_t index, uint32_t* status) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    void* other = nullptr;
    FSA_STATUS s = FsaGetHandleFromIndex(ctx->handle, index, &other);
    return s != FSA_STS_SUCCESS ? s : FsaPauseResumeIoStatus(other, status);
  });
}

// Bus numbers start at 0, so the controller's bus count is the first invalid one: with two buses,
// 0 and 1 are accepted and 2 is refused with 36.
extern "C" FSA_STATUS FsaResetScsiBus(void* handle, uint32_t bus) {
  return FsaGuarded("FsaResetScsiBus", handle, START_RW_PAUSE_OK_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint8_t info[156];
    FSA_STATUS s = SCSI_GetBusInfo(ctx, info);
    if (s != FSA_STS_SUCCESS) return s;
    uint32_t buses;
    std::memcpy(&buses, info + 4, 4);
    if (bus >= buses) return kStsNoChannel;
    uint32_t word = bus;
    SCSI_sendfib(ctx, 0, 22, &word, sizeof word, 1);
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaResetScsiBusEx(void* handle, uint32_t index, uint32_t bus) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    void* other = nullptr;
    FSA_STATUS s = FsaGetHandleFromIndex(ctx->handle, index, &other);
    return s != FSA_STS_SUCCESS ? s : FsaResetScsiBus(other, bus);
  });
}

extern "C" FSA_STATUS FsaNTLinkForContainer(void* handle, uint32_t operation, uint32_t container, const wchar_t* text) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    FSA_ACCESS m = ctx->accessMode;
    bool linkable;
    // Operation 1 needs one of the listed access modes and is also refused on the system
    // IsTopMostOsW2K detects. Operations 5 and 6 pass in every mode, and the rest accept only
    // modes 1, 3 and 6.
    if (operation == 1) {
      if (!ModeOneOf(m, {1, 3, 4, 5, 6})) return FSA_STS_NEED_READ_WRITE;
      if (IsTopMostOsW2K(ctx)) return kStsW2k;
      linkable = true;
    } else if (operation == 5 || operation == 6) {
      linkable = true;
    } else {
      linkable = ModeOneOf(m, {1, 3, 6});
    }
    if (!linkable) return FSA_STS_NEED_READ_WRITE;
    faos_NTLinkForContainer(ctx, operation, container, 1, text, 0, 0);
  });
}

// Finds the adapter by serial in the list of the given handle. The access mode that counts is then
// that of the adapter found, because the link call checks its own context.
extern "C" FSA_STATUS FsaLinkForContainerExInternal(void* handle, uint32_t serial, uint32_t operation,
                                                    uint32_t container, const wchar_t* text) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    void* other = nullptr;
    FSA_STATUS s = FsaGetHandleFromSerial(ctx->handle, serial, &other);
    return s != FSA_STS_SUCCESS ? s : FsaNTLinkForContainer(other, operation, container, text);
  });
}

// Turns the index into a serial first, because the internal call finds its adapter by serial.
extern "C" FSA_STATUS FsaNTLinkForContainerEx(void* handle, uint32_t index, uint32_t operation, uint32_t container,
                                              const wchar_t* text) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint32_t serial = 0;
    FSA_STATUS s = FsaGetSerialNumFromIndex(ctx->handle, index, &serial);
    return s != FSA_STS_SUCCESS ? s : FsaLinkForContainerExInternal(ctx->handle, serial, operation, container, text);
  });
}

extern "C" FSA_STATUS FsaGetDriveLetterUsage(void* handle, uint32_t* usage) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return fant_GetDriveLetterUsage(ctx, usage); });
}

// The guard runs twice, once for the handle given and once for the adapter the index names, so
// both must pass the read-only checks.
extern "C" FSA_STATUS FsaGetDriveLetterUsageEx(void* handle, uint32_t index, uint32_t* usage) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    void* other = nullptr;
    FSA_STATUS s = FsaGetHandleFromIndex(ctx->handle, index, &other);
    return s != FSA_STS_SUCCESS ? s : FsaGetDriveLetterUsage(other, usage);
  });
}
