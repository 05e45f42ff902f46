// Feeds arbitrary adapter-initiated FIBs to an adapter context's AIF queue:
// any Size, AIF command and event type. Splitting job-progress reports,
// merging and dropping duplicates and handing blocks out must stay inside
// the 512-byte blocks; at most 13 blocks come out of one push.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fsa/context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FSA_ASYNC_FIB_CACHE* queue = new FSA_ASYNC_FIB_CACHE;
  // The input is one block or more; the queue keeps what one push leaves
  // behind, so duplicates meet earlier blocks of the same input.
  for (size_t at = 0; at == 0 || at < size; at += sizeof(_FIB)) {
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    size_t n = size - at < sizeof fib ? size - at : sizeof fib;
    if (n) std::memcpy(&fib, data + at, n);
    queue->PushOnList(&fib);
  }
  size_t out = 0;
  _FIB got;
  while (queue->GetFirstAsyncFib(&got)) ++out;
  if (out > 13 * (size / sizeof(_FIB) + 1)) std::abort();
  return 0;
}
