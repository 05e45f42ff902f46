// The storage library's configuration XML of a large tree (16 controllers,
// 8 channels of 16 drives each, logical drives over the drives) written into
// an owned, growing writer and into a caller's borrowed block.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "RivTree.h"
#include "RivlibC.h"

namespace {

// Builds one large object tree and times writeXmlTree on it, once into a default-constructed
// writer and once into a writer over a 16 MiB block. Each benchmark builds its tree before the
// timed loop, so only writer construction and writing are measured, and a new writer per iteration
// makes the output start afresh. The tree grows from parent to child, with physical drives made
// before the logical drives that are assigned to them.
std::unique_ptr<RivlibC> rivBenchTree() {
  std::unique_ptr<RivlibC> root(new RivlibC);
  SystemC* sys = new SystemC(root.get());
  for (unsigned long c = 0; c < 16; ++c) {
    AdapterC* a = new AdapterC(sys, EnumAdapterType(1), c, EnumControllerStatus(0), "BIOS", "FW", "DRV", 1, false);
    a->features.set("maxGlobalSpares", 8);
    ArrayC* array = new ArrayC(a, 0);
    std::vector<HardDriveC*> drives;
    for (unsigned long ch = 0; ch < 8; ++ch) {
      ChannelC* channel = new SasChannelC(a, ch, EnumSpeed(300), false, false);
      for (unsigned long d = 0; d < 16; ++d)
        drives.push_back(new HardDriveC(channel, new SasDeviceInterfaceC(EnumSpeed(300), d, 0, 0), 1u << 30, array,
                                        "VEND", "MODEL", "FW01", EnumSpareType(0), "SERIAL", "FRU",
                                        EnumPhysicalDeviceState(0), EnumClusterState(0)));
    }
    for (unsigned long l = 0; l < 8; ++l) {
      LogicalDriveC* ld =
          new LogicalDriveC(a, array, l, EnumRaidLevel(5), 1u << 30, 1u << 27, EnumLogicalDeviceState(0), false);
      ld->logicalName = "volume";
      // drives was filled channel by channel, 16 at a time, so l * 16 + k walks all drives of
      // channel l: l = 2 takes entries 32 to 47. The 8 logical drives thus cover the 128 drives
      // with one assignment each.
      for (unsigned long k = 0; k < 16; ++k) drives[l * 16 + k]->addAssignment(ld);
    }
  }
  root->activateSystem(sys);
  return root;
}

void BM_ConfigXmlOwnedWriter(benchmark::State& state) {
  std::unique_ptr<RivlibC> root = rivBenchTree();
  for (auto _ : state) {
    XmlWriterC w;
    root->writeXmlTree(&w, 4, 0);
    benchmark::DoNotOptimize(w.getStream().getLength());
    state.counters["bytes"] = w.getStream().getLength();
  }
}
BENCHMARK(BM_ConfigXmlOwnedWriter)->Unit(benchmark::kMillisecond);

void BM_ConfigXmlBorrowedBlock(benchmark::State& state) {
  std::unique_ptr<RivlibC> root = rivBenchTree();
  // Allocated once ahead of the loop, so the cost of getting 16,777,216 bytes stays out of the
  // timing.
  std::vector<char> block(16u << 20);
  for (auto _ : state) {
    XmlWriterC w(block.data(), static_cast<uint32_t>(block.size()));
    root->writeXmlTree(&w, 4, 0);
    benchmark::DoNotOptimize(w.getStream().getLength());
  }
}
BENCHMARK(BM_ConfigXmlBorrowedBlock)->Unit(benchmark::kMillisecond);

}  // namespace
