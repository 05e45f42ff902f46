// The event thread of an adapter context: it reads the context's AIF
// channel, keeps the context's paused, partner and cache state current,
// reports events to the general callback and drives the task callbacks.
#include <semaphore.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct.h"
#include "fsa/diskset.h"
#include "hwio/hwio.h"

namespace {

const size_t kThreadBody = 40;

uint32_t ThreadWord(const _FIB* fib, size_t off) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(fib) + off, 4);
  return w;
}

uint32_t DetailsWord(const FSA_EVENT_DETAILS* d, size_t recordOffset) {
  uint32_t w;
  std::memcpy(&w, d->bytes + recordOffset - 8, 4);
  return w;
}

// Polls the ended semaphore with timed waits rather than sleeps: on a
// stepped clock a waiting thread lets time move only once every other thread
// waits too, so the thread's last steps do not let the clock run on.
void WaitForThreadEnd(void* sema) {
  sem_t* ended = static_cast<CSemaHandle*>(sema)->getSema();
  std::mutex m;
  std::condition_variable never;
  std::unique_lock<std::mutex> lk(m);
  while (sem_trywait(ended) != 0) hwio::cv_wait(&never, &lk, hwio::steady_ms() + 50);
}

}  // namespace

int AIF_StartThreadProcessing(FSAAPI_CONTEXT* ctx) {
  if (ctx->startedFlag) return 1;
  if (!faux_IsSimulatedAdapter(ctx)) {
    std::lock_guard<std::mutex> lk(ctx->aifThreadMutex);
    ctx->threadChannel = nullptr;
  }
  ctx->startedFlag = 1;
  ctx->wakeSemaphore = faos_CreateSemaphore();
  ctx->endedSemaphore = faos_CreateSemaphore();
  if (ctx->notThreadOwner) return 1;
  ctx->startedSemaphore = faos_CreateSemaphore();
  ctx->threadId = uint32_t(faos_CreateThread(AIF_FibThreadProcessing, ctx));
  // The thread posts once it waits for its first AIF, or when it ends
  // without ever waiting, and needs no time to pass before either: so the
  // start blocks until then, without a time-out and without polling, which
  // would let the clock run on while the thread is being made.
  sem_t* started = static_cast<CSemaHandle*>(ctx->startedSemaphore)->getSema();
  int r;
  do {
    r = sem_wait(started);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    faos_DestroySemaphore(ctx->startedSemaphore);
    ctx->startedSemaphore = nullptr;
    return 0;
  }
  return 1;
}

FSAAPI_CONTEXT* AIF_StopThreadProcessing(FSAAPI_CONTEXT* ctx) {
  void* channel = nullptr;
  {
    std::lock_guard<std::mutex> lk(ctx->aifThreadMutex);
    ctx->stopRequest = 1;
    if (!faux_IsSimulatedAdapter(ctx)) {
      channel = ctx->threadChannel;
      ctx->threadChannel = nullptr;
    }
  }
  // A channel the controller refuses to close has still woken and released
  // the thread: it is waited for all the same, and the refusal told after.
  std::optional<FSA_STATUS> refused;
  if (faux_IsSimulatedAdapter(ctx)) {
    if (ctx->wakeSemaphore) faos_SetSemaphore(ctx->wakeSemaphore);
  } else if (channel) {
    try {
      faos_CloseAIFReceiveChannel(ctx, static_cast<FAUX_AIF_CONTEXT*>(channel));
    } catch (FSA_STATUS s) {
      refused = s;
    }
  }
  if (ctx->endedSemaphore) {
    WaitForThreadEnd(ctx->endedSemaphore);
    if (!ctx->notThreadOwner && ctx->startedSemaphore) {
      faos_DestroySemaphore(ctx->startedSemaphore);
      ctx->startedSemaphore = nullptr;
    }
  }
  faos_DestroySemaphore(ctx->wakeSemaphore);
  ctx->wakeSemaphore = nullptr;
  faos_DestroySemaphore(ctx->endedSemaphore);
  ctx->endedSemaphore = nullptr;
  ctx->startedFlag = 0;
  ctx->stopRequest = 0;
  if (refused) throw *refused;
  return ctx;
}

void AifReleaseThreadChannel(FSAAPI_CONTEXT* ctx) {
  void* channel;
  {
    std::lock_guard<std::mutex> lk(ctx->aifThreadMutex);
    channel = ctx->threadChannel;
    ctx->threadChannel = nullptr;
  }
  if (channel) faos_CloseAIFReceiveChannel(ctx, static_cast<FAUX_AIF_CONTEXT*>(channel));
}

int AdapterWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  FAUX_AIF_CONTEXT* channel;
  {
    std::lock_guard<std::mutex> lk(ctx->aifThreadMutex);
    if (ctx->stopRequest || !ctx->startedFlag) return 0;
    ctx->waitingFlag = 1;
    // A channel that fails to open ends the thread before it ever waited:
    // its end must still let the start go on.
    try {
      if (!ctx->threadChannel) ctx->threadChannel = faos_OpenAIFReceiveChannel(ctx);
    } catch (FSA_STATUS) {
      ctx->waitingFlag = 0;
      throw;
    }
    channel = static_cast<FAUX_AIF_CONTEXT*>(ctx->threadChannel);
  }
  if (!ctx->serviceContextFlag && !ctx->notThreadOwner && ctx->startedSemaphore)
    faos_SetSemaphore(ctx->startedSemaphore);
  if (ctx->asyncFibCache.GetFirstAsyncFib(fib)) return 1;
  int r = channel ? faos_GetAIF(ctx, channel, 1, fib) : 3;
  ctx->waitingFlag = 0;
  return r == 0 ? 1 : 0;
}

void* AIF_FibThreadProcessing(void* arg) {
  auto* ctx = static_cast<FSAAPI_CONTEXT*>(arg);
  for (;;) {
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    int got = 0;
    try {
      got = InternalWaitAndGetAsyncFib(ctx, &fib);
    } catch (FSA_STATUS) {
      got = 0;
    }
    if (!got) break;
    // A bad record or a failing lookup while decoding skips this AIF only.
    try {
      if (ctx->partnerFlag && ctx->partnerOwner) AIF_ParseAndProcessFib(ctx->partnerOwner, ctx, &fib);
    } catch (FSA_STATUS) {
    }
    try {
      AIF_ParseAndProcessFib(ctx, nullptr, &fib);
    } catch (FSA_STATUS) {
    }
  }
  // A thread that never waited still lets its start go on.
  if (!ctx->notThreadOwner && !ctx->serviceContextFlag && ctx->startedSemaphore && !ctx->waitingFlag) {
    try {
      faos_SetSemaphore(ctx->startedSemaphore);
    } catch (FSA_STATUS) {
    }
  }
  // The context may go once this is posted: nothing of it is touched after.
  void* ended = ctx->endedSemaphore;
  if (ended) {
    try {
      faos_SetSemaphore(ended);
    } catch (FSA_STATUS) {
    }
  }
  return nullptr;
}

void AIF_ParseAndProcessFib(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const _FIB* fib) {
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(fib);
  switch (ThreadWord(fib, 32)) {
    case 1: AIF_ProcessEventNotify(receiving, producing, raw + kThreadBody); break;
    case 2: {
      uint32_t n = AifJobEntries(fib);
      for (uint32_t i = 0; i < n; ++i) {
        AifJobProgressReport rep;
        std::memcpy(&rep, raw + kThreadBody + 36 * i, sizeof rep);
        uint32_t type = 0;
        FSA_EVENT_DETAILS details;
        ParseAifJobProgress(producing ? producing : receiving, &rep, &type, &details);
        AIF_FilterAndProcessEvent(receiving, producing, type, &details);
        TaskDoCallback(receiving, producing, &rep, nullptr);
      }
      break;
    }
    case 3: {
      FSA_EVENT_DETAILS details;
      std::memcpy(&details, raw + 44, sizeof details);
      AIF_FilterAndProcessEvent(receiving, producing, ThreadWord(fib, 40), &details);
      break;
    }
    case 4: UtilPrintDebugFormatted("AIF_FibThreadProcessing: API received driver event, ignoring\n"); break;
    default: break;
  }
}

void AIF_ProcessEventNotify(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, const uint8_t* body) {
  uint32_t type = 0;
  FSA_EVENT_DETAILS details;
  if (ParseAifEventNotifyFib(receiving, producing, body, &type, &details))
    AIF_FilterAndProcessEvent(receiving, producing, type, &details);
}

void AIF_FilterAndProcessEvent(FSAAPI_CONTEXT* receiving, FSAAPI_CONTEXT* producing, uint32_t type,
                               FSA_EVENT_DETAILS* details) {
  bool report = true;
  switch (type) {
    case FSA_EM_ADAPTER_PAUSED:
      if (!producing) receiving->pausedFlag = 1;
      break;
    case FSA_EM_ADAPTER_RESUMED:
      if (!producing) receiving->pausedFlag = 0;
      break;
    case FSA_EM_CONFIG_CHANGE:
    case FSA_EM_CONTAINER_CHANGE:
    case FSA_EM_CONTAINER_ADD:
    case FSA_EM_CONTAINER_DELETE: CT_InvalidateCache(receiving); break;
    case FSA_EM_CONTAINER_EVENT:
      switch (DetailsWord(details, 20)) {
        case 0:
        case 4:
        case 9:
        case 10:
        case 11:
        case 12:
        case 19:
        case 29: CT_InvalidateCache(receiving); break;
      }
      break;
    case FSA_EM_DISK_SET: {
      uint32_t sub = DetailsWord(details, 40);
      if (sub == 3 || sub == 4 || sub == 15) CT_InvalidateCache(receiving);
      break;
    }
    case FSA_EM_CLUSTER:
      report = false;
      if (DetailsWord(details, 8) == 2 && !receiving->partnerHandle && !receiving->partnerFlag) {
        receiving->partnerOnline = 1;
        report = true;
      }
      break;
  }
  if (producing) {
    switch (type) {
      case FSA_EM_CONTAINER_CHANGE:
      case FSA_EM_DRIVE_LETTER_CHANGE:
      case FSA_EM_FILE_SYSTEM_CHANGE:
      case FSA_EM_CONTAINER_EVENT:
      case FSA_EM_CONTAINER_ADD:
      case FSA_EM_CONTAINER_DELETE:
      case FSA_EM_SS_NO_BACKUP_PRIVILEGE: {
        uint32_t container = DetailsWord(details, 8);
        if (!CT_DoesCtrExistLocally(producing, container))
          report = false;
        else
          std::memcpy(details->bytes + 8, &producing->generalInfo.serialNumber, 4);
        break;
      }
      case FSA_EM_DISK_FAILURE: {
        FSA_STORAGE_DEVICE in, out;
        std::memcpy(&in, details->bytes, sizeof in);
        if (FsaMapToLocalPerspective(receiving->handle, &in, &out) == FSA_STS_SUCCESS)
          std::memcpy(details->bytes, &out, sizeof out);
        else
          report = false;
        break;
      }
      case FSA_EM_ACKNOWLEDGE:
      case FSA_EM_CLOSE_HANDLE:
      case FSA_EM_ADAPTER_TEXT:
      case FSA_EM_ENCLOSURE_MANAGEMENT:
      case FSA_EM_SMART:
      case FSA_EM_CLUSTER: report = false; break;
    }
  }
  if (report) FsaGeneralCallbackShell(receiving, type, details);
}

extern "C" FSA_STATUS FsaRegisterGeneralCallback(void* handle, uint32_t mask, FSA_GENERAL_CALLBACK callback,
                                                 uint32_t user) {
  return FsaGuarded("FsaRegisterGeneralCallback", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    ctx->generalCallbackMask = mask;
    ctx->generalCallback = callback;
    ctx->generalCallbackUser = user;
    FsaGeneralCallbackShell(ctx, FSA_EM_ACKNOWLEDGE, nullptr);
    CT_UpdateEvents(ctx);
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaAIFThreadProcessing(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  AIF_FibThreadProcessing(ctx);
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS FsaAIFStopThreadProcessing(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  try {
    AIF_StopThreadProcessing(ctx);
  } catch (FSA_STATUS s) {
    return s;
  }
  return FSA_STS_SUCCESS;
}

extern "C" FSA_STATUS AIF_StopServerThreadProcessing(void* handle) {
  return FsaGuarded("AIF_StopServerThreadProcessing", handle, START_PASS_THROUGH_ROUTINE, [](FSAAPI_CONTEXT* ctx) {
    void* channel;
    {
      std::lock_guard<std::mutex> lk(ctx->aifThreadMutex);
      ctx->stopRequest = 1;
      channel = ctx->threadChannel;
      ctx->threadChannel = nullptr;
    }
    if (channel) faos_CloseAIFReceiveChannel(ctx, static_cast<FAUX_AIF_CONTEXT*>(channel));
    return FSA_STS_SUCCESS;
  });
}
