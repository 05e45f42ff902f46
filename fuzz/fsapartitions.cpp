// Feeds arbitrary controller replies to the sorted partition list and the
// partition cache rebuild: every container reply takes its status, result
// words, continuation handle and data from the input (partition records,
// slice infos, metadata records, pieces of any announced total). The list
// must stay inside its records, the walk must end, and the cache must hold
// what the list gave; the disk-scope search must keep its lists in their
// room, and phantom rebuilds must stay inside their records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fsa/ct_engine.h"
#include "hwio/hwio.h"

namespace {

const uint8_t* g_data;
size_t g_size;
size_t g_at;
unsigned g_exchanges;

uint32_t Take(size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && g_at < g_size; ++i) v |= uint32_t(g_data[g_at++]) << (8 * i);
  return v;
}

// The status a well-behaved controller gives each subcommand of the build.
uint32_t Expected(uint32_t sub, uint32_t raw) {
  switch (sub) {
    case 2: return raw % 24;  // table size
    case 1: return raw % 6;   // slice count
    case 15: return 132;
    case 212:
    case 198:
    case 85: return 202;
    case 214:
    case 200:
    case 86: return 204;
    default: return raw;
  }
}

int FakeIoctl(int, unsigned long code, void* arg) {
  auto* block = static_cast<uint8_t*>(arg);
  size_t bytes = code == aacabi::FSACTL_SENDFIB ? 512 : 2048;
  uint32_t sub;
  std::memcpy(&sub, block + 36, 4);
  // Every reply ends the exchange when the input runs out, so a build ends.
  if (++g_exchanges > 4000 || g_at >= g_size) {
    std::memset(block + 32, 0, bytes - 32);
    CtSet32(block + 32, 0, 1);
    return 0;
  }
  uint8_t mode = uint8_t(Take(1));
  uint32_t status = Take(4);
  uint32_t words[3] = {Take(2), Take(4), Take(4)};
  std::memset(block + 32, 0, bytes - 32);
  CtSet32(block + 32, 0, (mode & 0x40) ? 1 : 0);
  CtSet32(block + 32, 4, (mode & 0x20) ? sub ^ 1 : sub);
  CtSet32(block + 32, 8, (mode & 0x80) ? status : Expected(sub, status));
  CtSet32(block + 32, 12, words[0]);
  CtSet32(block + 32, 16, words[1]);
  CtSet32(block + 32, 20, words[2]);
  size_t n = g_size - g_at < bytes - 64 ? g_size - g_at : bytes - 64;
  if (n) std::memcpy(block + 64, g_data + g_at, n);
  g_at += n;
  return 0;
}

void NoSleep(unsigned) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = hwio::set_fn("ioctl", &FakeIoctl) && hwio::set_fn("sleep_ms", &NoSleep);
  (void)installed;
  g_data = data;
  g_size = size;
  g_at = 0;
  g_exchanges = 0;
  FSAAPI_CONTEXT ctx;
  ctx.adapterMutex = CreateWrapperMutex(L"aac0");
  ctx.generalInfo.serialNumber = uint32_t(size);
  uint32_t count = 0;
  try {
    FSA_PARTITION_CACHE_ELEMENT* list = CT_GetSortedPartitionList(&ctx, &count, 0);
    for (uint32_t i = 0; i < count; ++i)
      if (list[i].locationKind < 1 || list[i].locationKind > 8 || list[i].locationKind == 6) std::abort();
    std::free(list);
  } catch (FSA_STATUS) {
  }
  g_at = 0;
  g_exchanges = 0;
  try {
    CT_InvalidateCache(&ctx);
    CT_UpdateCache(&ctx);
    FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(&ctx);
    if (cache && cache->count && !cache->elements) std::abort();
    CT_GetScsiPCE(&ctx, 0);
    CT_GetNextFreeContainer(&ctx, 0, 1);
    // The disk-scope search over whatever the cache holds, into lists of
    // little room.
    FSA_STORAGE_DEVICE devices[3] = {{0, {0, 0, 0, 0, uint32_t(size)}}, {0, {0, 1, 0, 0, 0}}, {0, {1, 2, 0, 0, 0}}};
    tag_FSA_CONTAINER lost[2], kept[3];
    uint32_t nLost = 0, nKept = 0;
    CT_FindContainersToDeleteByDisk(&ctx, devices, 3, lost, &nLost, sizeof lost, kept, &nKept, sizeof kept);
    if (nLost > 2 || nKept > 3) std::abort();
    // Phantom rebuilds into records of little room.
    for (uint32_t n = 0; n < 4; ++n) {
      std::vector<uint8_t> record(496 + 28 * ((size + n) % 4));
      try {
        CT_GetPhantomContainer2(&ctx, n, record.data(), uint32_t(record.size()));
      } catch (FSA_STATUS) {
      }
    }
  } catch (FSA_STATUS) {
  }
  return 0;
}
