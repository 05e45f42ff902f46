// Draining 1000 queued controller events into one Event XML text: the
// records of a mixed queue (container, job-progress, SMART, expanded SCSI
// and container events, unrecognised firmware events with parameters)
// decoded and written one line each, as the collection does per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "FsaEvents.h"

namespace {

std::vector<tag_FSA_EVENT> BenchQueue(size_t count) {
  std::vector<tag_FSA_EVENT> queue(count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t raw[sizeof(tag_FSA_EVENT)] = {};
    auto put = [&raw](size_t at, uint32_t v) { std::memcpy(raw + at, &v, 4); };
    switch (i % 6) {
      case 0: put(0, 0x100), put(8, uint32_t(i % 32)), put(20, 10); break;
      case 1: put(0, 0x8000), put(8, uint32_t(i)), put(12, 8), put(16, 1), put(28, 2), put(48, uint32_t(i)); break;
      case 2: put(0, 0x100000), put(20, 2); break;
      case 3: put(0, 0x10000000), put(12, 2), put(16, 12); break;
      case 4: put(0, 0x10000000), put(12, 3), put(16, 4), put(20, 1), put(32, 1); break;
      default: put(0, 0x80000000u), put(8, 8); break;
    }
    std::memcpy(&queue[i], raw, sizeof raw);
  }
  return queue;
}

void BM_DrainThousandEvents(benchmark::State& state) {
  const std::vector<tag_FSA_EVENT> queue = BenchQueue(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    ApiParameterWriter out(0), err(0);
    out.getStream().Put("<eventlog>\n");
    for (const tag_FSA_EVENT& e : queue) FsaGetEvents::fsaEventToXML(0u, e, out, err, 0);
    out.getStream().Put("</eventlog>\n");
    bytes = out.getStream().getLength();
    benchmark::DoNotOptimize(out.getStream().getData());
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(queue.size()));
}
BENCHMARK(BM_DrainThousandEvents)->Unit(benchmark::kMillisecond);

}  // namespace
