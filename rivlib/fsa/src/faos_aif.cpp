// AIF receive slots: each opens a driver AIF channel, reads the next AIF
// (polling every 50 ms, waiting or not) and closes it, also while another
// thread reads it.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "fsa/channel.h"
#include "hwio/hwio.h"
#include "reqline/line.h"

int nGlobalAIFCount = 0;

namespace {
std::mutex g_aifIdMutex;
int NextAifId() {
  std::lock_guard<std::mutex> lk(g_aifIdMutex);
  int id = nGlobalAIFCount++;
  if (nGlobalAIFCount > 9999) nGlobalAIFCount = 0;
  return id;
}
void RecordAifFailure(const char* name, int err) {
  faux_FmtString(1194, 1195, name, err, err ? std::strerror(err) : "");
}
const unsigned kAifPollMs = 50;
const int64_t kAifSlowPollFactor = 3;
const int64_t kAifSlowPollMaxMs = 1000;
// A driver answers a look at its event queue at once, however busy its
// controller. One it has not answered in this long is left with it: the
// event thread of a dead controller is then stopped without waiting out the
// driver's time-out, and the controller's line asks nothing new of it until
// that request comes back.
const int64_t kAifAnswerMs = rivgate::kNoAnswerMs;
}  // namespace

FAUX_AIF_CONTEXT::FAUX_AIF_CONTEXT() : aifId(NextAifId()), reader(pthread_t(-1)) {
  wakeSemaphore = faos_CreateSemaphore();
  try {
    doneSemaphore = faos_CreateSemaphore();
  } catch (FSA_STATUS) {
    faos_DestroySemaphore(wakeSemaphore);
    throw;
  }
}

FAUX_AIF_CONTEXT::~FAUX_AIF_CONTEXT() {
  try {
    faos_DestroySemaphore(wakeSemaphore);
    faos_DestroySemaphore(doneSemaphore);
  } catch (FSA_STATUS) {
  }
}

FAUX_COMM_CONTEXT::FAUX_COMM_CONTEXT() { aifMutex = faos_CreateMutex("aif"); }

FAUX_COMM_CONTEXT::~FAUX_COMM_CONTEXT() {
  try {
    faos_DestroyMutex(aifMutex);
  } catch (FSA_STATUS) {
  }
}

FAUX_AIF_CONTEXT* faos_OpenAIFReceiveChannel(FSAAPI_CONTEXT* ctx) {
  if (faux_IsSimulatedAdapter(ctx)) FsaThrowStatus(FSA_STS_NOT_IMPLEMENTED);
  FAUX_COMM_CONTEXT* comm = ctx->deviceChannel;
  if (!comm) FsaThrowStatus(FSA_STS_INVALID_HANDLE);
  FAUX_AIF_CONTEXT* slot = nullptr;
  {
    FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
    for (FAUX_AIF_CONTEXT& s : comm->slots)
      if (!s.inUse) {
        slot = &s;
        s.inUse = 1;
        break;
      }
  }
  if (!slot) return nullptr;
  uint32_t handle = 0;
  if (faos_Ioctl(comm, aacabi::FSACTL_OPEN_GET_ADAPTER_FIB, rivgate::Arg(&handle, sizeof handle)) < 0) {
    int err = errno;
    {
      FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
      slot->inUse = 0;
    }
    RecordAifFailure("OPEN_GET_ADAPTER_FIB", err);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
  {
    FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
    slot->channelHandle = handle;
    slot->setAifThread();
  }
  return slot;
}

int faos_GetAIF(FSAAPI_CONTEXT* ctx, FAUX_AIF_CONTEXT* slot, int wait, _FIB* fib) {
  if (!slot || !ctx || !ctx->deviceChannel) return 3;
  FAUX_COMM_CONTEXT* comm = ctx->deviceChannel;
  aacabi::AifNextRequest req;
  {
    FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
    if (!slot->inUse) return 3;
    if (slot->closing) return 2;
    slot->busy = 1;
    slot->setWaitOnIoctl(wait);
    slot->setAifThread();
    req.handle = slot->channelHandle;
  }
  req.wait = 0;
  req.fib = uint64_t(reinterpret_cast<uintptr_t>(fib));
  int result = 1;
  for (;;) {
    // The request names the FIB the driver writes the next AIF into.
    const rivgate::Arg arg =
        rivgate::Arg(&req, sizeof req).Points(offsetof(aacabi::AifNextRequest, fib), sizeof *fib, sizeof req.fib);
    const int64_t asked = hwio::steady_ms();
    int got;
    {
      reqline::Patience patience(kAifAnswerMs);
      got = faos_Ioctl(comm, aacabi::FSACTL_GET_NEXT_ADAPTER_FIB, arg);
    }
    if (got == 0) {
      result = 0;
      break;
    }
    int err = errno;
    bool closing;
    {
      FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
      closing = slot->closing != 0;
    }
    if (closing) {
      faos_WaitForSemaphore(slot->wakeSemaphore, -1);
      result = err == EAGAIN ? 1 : 0;
      break;
    }
    if (err != EAGAIN) hwio::sleep_ms(kAifPollMs);
    if (!wait) {
      // One pause for the empty poll and one for leaving with nothing.
      result = 1;
      hwio::sleep_ms(kAifPollMs);
      hwio::sleep_ms(kAifPollMs);
      break;
    }
    // A controller that answers slowly is polled as much slower, so that its
    // line is left to the reads and changes waiting behind the poll; a
    // failure is no answer to pace by.
    const int64_t took = err == EAGAIN ? hwio::steady_ms() - asked : 0;
    hwio::sleep_ms(unsigned(std::clamp<int64_t>(kAifSlowPollFactor * took, kAifPollMs, kAifSlowPollMaxMs)));
  }
  {
    FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
    if (slot->closing) {
      faos_SetSemaphore(slot->doneSemaphore);
      result = 2;
    }
    slot->setWaitOnIoctl(0);
    slot->busy = 0;
  }
  hwio::sleep_ms(kAifPollMs);
  return result;
}

void faos_CloseAIFReceiveChannel(FSAAPI_CONTEXT* ctx, FAUX_AIF_CONTEXT* slot) {
  if (!slot || !ctx || !ctx->deviceChannel) return;
  FAUX_COMM_CONTEXT* comm = ctx->deviceChannel;
  bool busy;
  uint32_t handle;
  {
    FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
    slot->closing = 1;
    busy = slot->busy != 0;
    handle = slot->channelHandle;
  }
  if (busy) {
    faos_SetSemaphore(slot->wakeSemaphore);
    faos_WaitForSemaphore(slot->doneSemaphore, -1);
  }
  int r = faos_Ioctl(comm, aacabi::FSACTL_CLOSE_GET_ADAPTER_FIB, rivgate::Arg::Word(handle));
  int err = errno;
  {
    FAUX_AUTORELEASE_MUTEX hold(comm->aifMutex);
    slot->channelHandle = 0;
    slot->closing = 0;
    slot->inUse = 0;
  }
  if (r < 0) {
    RecordAifFailure("CLOSE_GET_ADAPTER_FIB", err);
    FsaThrowStatus(FSA_STS_UX_IOCTL_FAILED);
  }
}
