// Feeds arbitrary controller replies (see fsafeed.h) to the container
// information builder and to the OS side of containers: container,
// partition and RAID-6 records of any content, the driver's query-disk
// record with a name that need not end, GET_IDLUN answers and block links of
// any bytes. Walks must end, records keep to the length their caller gives,
// and the special file name stays a bounded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fsa/queries.h"
#include "fsafeed.h"

namespace {

FSAAPI_CONTEXT* CiContext() {
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    c->adapterListCount = 1;
    c->adapterList[0].handle = c->handle;
    c->adapterList[0].serialNumber = 0x1000;
    return c;
  }();
  return ctx;
}

void CiContainers(FSAAPI_CONTEXT* ctx, uint8_t first) {
  void* h = ctx->handle;
  CT_InvalidateCache(ctx);
  std::unique_ptr<FSA_CONTAINER_INFO_EXTND> info(new FSA_CONTAINER_INFO_EXTND);
  FSA_STATUS s = FsaGetContainerInfo2(h, 1, nullptr, info.get(), sizeof *info);
  for (int i = 0; i < 4 && s == FSA_STS_SUCCESS; ++i) {
    if (!std::memchr(info->specialFileName, 0, sizeof info->specialFileName)) std::abort();
    const tag_FSA_CONTAINER after = info->container;
    s = FsaGetContainerInfo2(h, 1, &after, info.get(), sizeof *info);
  }
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, first % 8);
  FsaGetContainerInfo2(h, 0, &id, info.get(), 524 + 28 * (first % 4));
  // The older record, at each length a caller passes; exact allocations so
  // that a write past the length is seen.
  for (uint32_t length : {4060u, 4088u, 4096u, 600u}) {
    std::unique_ptr<uint8_t[]> old(new uint8_t[length]);
    FsaGetContainerInfo(h, 0, &id, reinterpret_cast<FSA_CONTAINER_INFO*>(old.get()), length);
  }
}

void CiOsSide(FSAAPI_CONTEXT* ctx, uint8_t first) {
  memfs::State& fs = memfs::state();
  for (const char* disk : {"/dev/sda", "/dev/sdb", "/dev/sdc"}) fs.files[disk] = std::string(1, char(first));
  fs.files["/sys/class/scsi_host/host0/scan"] = "";
  const int container = first % 4;
  try {
    faos_CtrGetUsage(ctx, container);
  } catch (FSA_STATUS) {
  }
  int instance = 0, bus = 0, target = 0, lun = 0;
  char name[11];
  name[10] = 0x5A;
  try {
    faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(ctx, container, &instance, &bus, &target, &lun, name);
  } catch (FSA_STATUS) {
  }
  if (name[10] != 0x5A) std::abort();
  char special[64];
  std::memset(special, 0, sizeof special);
  try {
    faos_ContainerSpecialFile(ctx->handle, nullptr, special, container);
  } catch (FSA_STATUS) {
  }
  if (special[sizeof special - 1] != 0) std::abort();
  try {
    faos_ReReadPartitionTable(ctx->handle, unsigned(container));
  } catch (FSA_STATUS) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::Session files;
  fsafeed::Start(data, size);
  FSAAPI_CONTEXT* ctx = CiContext();
  const uint8_t first = fsafeed::Byte();
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  std::memset(&g, 0, sizeof g);
  g.numBuses = 2;
  g.devsPerBus = 16;
  g.serialNumber = 0x1000;
  g.maxContainerNum = 63;
  g.maxAccessibleContainers = 24;
  g.supportedOptions2 = first & 0x10 ? 0x10u : 0;
  std::memset(ctx->raid6Options, first, sizeof ctx->raid6Options);
  try {
    if (first & 0x80)
      CiOsSide(ctx, first);
    else
      CiContainers(ctx, first);
  } catch (FSA_STATUS) {
  }
  return 0;
}
