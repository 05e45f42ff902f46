// Feeds arbitrary adapter-initiated FIBs (any Size, AIF command,
// notification type and words) to an adapter context's event dispatch, with
// a general callback and task callbacks registered, and to the event poll's
// decoding; and the same blocks as task-list and task-detail replies, whose
// entry counts come from Size. Nothing may be read or written outside the
// 512-byte block, the 328-byte record or the descriptor arrays.
#include <semaphore.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ct_fake.h"
#include "fsa/aif.h"

namespace {

int FuzzGeneral(void*, uint32_t, const FSA_EVENT_DETAILS* details, uint32_t) {
  volatile uint8_t sink = details ? details->bytes[319] : 0;
  (void)sink;
  return 1;
}

void FuzzProgress(uint32_t code, const FSA_TASK_INFO* info, uint32_t) {
  if (code != 1 && code != 99) std::abort();
  if (info->progress > 1000 && info->state == 2) std::abort();
}

FSAAPI_CONTEXT* FuzzContext() {
  auto* ctx = new FSAAPI_CONTEXT;
  ctx->accessMode = FSA_ACC_READ_ONLY;
  ctx->generalInfo.serialNumber = 0x1000;
  ctx->generalInfo.maxContainerNum = 7;
  ctx->generalCallback = FuzzGeneral;
  ctx->generalCallbackMask = 0xFFFFFFFFu;
  TaskAddCallback(&ctx->taskCallbacks, FSA_TASK_CALLBACK_ENTRY{0, FuzzProgress, 0, 0, 0});
  TaskAddCallback(&ctx->taskCallbacks, FSA_TASK_CALLBACK_ENTRY{1, FuzzProgress, 100, 0, 0});
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FSAAPI_CONTEXT* ctx = FuzzContext();
  ct_fake().Reset();
  ctx->generalCallbackMask = 0xFFFFFFFFu;
  ctx->pausedFlag = 0;
  ctx->taskCallbacks.waitedTaskId = 1;
  for (size_t at = 0; at == 0 || at < size; at += sizeof(_FIB)) {
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    size_t n = size - at < sizeof fib ? size - at : sizeof fib;
    if (n) std::memcpy(&fib, data + at, n);
    try {
      AIF_ParseAndProcessFib(ctx, nullptr, &fib);
    } catch (FSA_STATUS) {
    }
    try {
      FSA_EVENT event;
      int made = AifPollFromFib(ctx, &fib, &event);
      while (made) made = AifPollFromJobs(ctx, &event);
    } catch (FSA_STATUS) {
    }
    FSA_TASK_DESCRIPTOR list[29];
    if (AIF_TranslateJDResponseFIB(ctx, &fib, list, 29) > 29) std::abort();
    if (AIF_TranslatePRResponseFIB(ctx, &fib, list, 29) > 13) std::abort();
  }
  // Posts for the waited-for task would pile up otherwise.
  sem_t* finish = static_cast<CSemaHandle*>(ctx->taskCallbacks.semaphore)->getSema();
  while (sem_trywait(finish) == 0) {
  }
  // An ended task 1 removes its registration; put it back.
  TaskRemoveCallback(&ctx->taskCallbacks, 0);
  TaskAddCallback(&ctx->taskCallbacks, FSA_TASK_CALLBACK_ENTRY{0, FuzzProgress, 0, 0, 0});
  TaskAddCallback(&ctx->taskCallbacks, FSA_TASK_CALLBACK_ENTRY{1, FuzzProgress, 100, 0, 0});
  return 0;
}
