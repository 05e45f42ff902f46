// Feeds arbitrary controller replies to the adapter services' readers: the
// seam's ioctl answers every FIB with the next 480 bytes of the input over
// its payload (general information 703/706/803/906, bus and probe records of
// any version, disk-set lists, member lists and cluster information with any
// counts, the adapter PHY page 612) and every raw SCSI request with the next
// reply and data bytes (the SAS phy MODE SENSE page). Every copy must stay
// inside its record, whatever the counts say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fsa/channel.h"
#include "fsa/diskset.h"
#include "fsa/storage.h"
#include "hwio/hwio.h"

namespace {

const uint8_t* g_svcData;
size_t g_svcSize;
size_t g_svcAt;

void SvcTake(uint8_t* to, size_t n) {
  std::memset(to, 0, n);
  size_t k = g_svcAt < g_svcSize ? g_svcSize - g_svcAt : 0;
  if (k > n) k = n;
  if (k) std::memcpy(to, g_svcData + g_svcAt, k);
  g_svcAt += n;
}

int SvcIoctl(int, unsigned long code, void* arg) {
  auto* buf = static_cast<uint8_t*>(arg);
  if (code == aacabi::FSACTL_SENDFIB || code == aacabi::FSACTL_SEND_LARGE_FIB) {
    SvcTake(buf + 32, 480);
    return 0;
  }
  if (code == aacabi::FSACTL_SEND_RAW_SRB) {
    aacabi::SrbRequest req;
    uint32_t count;
    std::memcpy(&count, buf + 24, 4);
    if (count > sizeof req) return -1;
    std::memset(&req, 0, sizeof req);
    std::memcpy(&req, buf, count);
    SvcTake(buf + count, sizeof(aacabi::SrbReply));
    if (req.scatterCount && req.dataAddress && req.dataLength)
      SvcTake(reinterpret_cast<uint8_t*>(uintptr_t(req.dataAddress)), req.dataLength);
    return 0;
  }
  return -1;
}

void SvcChannel(uint32_t, const _tagFSA_CHANNEL_ENUM_INFO* r, void*) {
  if (r->channelIndex >= 10) std::abort();
}
FSA_STATUS SvcSet(FSA_STATUS, void*, FSA_DISK_SET_INFO*) { return FSA_STS_SUCCESS; }
FSA_STATUS SvcMember(FSA_STATUS, void* user, FSA_STORAGE_DEVICE*) {
  if (++*static_cast<int*>(user) > 65) std::abort();
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = hwio::set_fn("ioctl", &SvcIoctl);
  (void)installed;
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    return c;
  }();
  g_svcData = data;
  g_svcSize = size;
  g_svcAt = 0;
  uint8_t first = size ? data[0] : 0;
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  std::memset(&g, 0, sizeof g);
  g.numBuses = first & 0x1F;
  g.devsPerBus = 16;
  g.serialNumber = first & 1;
  g.supportedOptions = (first & 2) ? aacabi::kOptionSupplement | 0x80000 : 0;
  g.supportedOptions2 = (first & 4) ? 0x2000000u | 0x10 : 0;
  for (uint32_t& m : ctx->channelModes) m = 1 + (first >> 7);
  void* h = ctx->handle;

  FSA_GENERAL_INFO2 info;
  try {
    FsaGetGeneralInformation2(h, &info);
  } catch (FSA_STATUS) {
  }
  FsaEnumChannels(h, nullptr, SvcChannel);
  uint8_t bus[156], probe[204];
  SCSI_GetBusInfo(ctx, bus);
  for (uint32_t offset : {0u, 36u, 76u, 120u}) SCSI_GetBusInfoIsSupported(bus, offset);
  SCSI_GetDeviceProbeInfo(ctx, 1, probe);
  for (uint32_t offset : {0u, 108u, 120u}) SCSI_GetDeviceProbeInfoIsSupported(probe, offset);

  std::vector<FSA_DISK_SET> sets(64);
  int count = -1;
  DS_GetAllDiskSets(ctx, sets.data(), &count);
  if (count < 0 || count > 64) std::abort();
  FsaEnumDiskSets(h, nullptr, SvcSet, nullptr);
  FSA_DISK_SET one = {1, 2, {}};
  int members = 0;
  FsaEnumDiskSetMembers(h, &one, SvcMember, &members);
  FSA_BUS_PAIR pairs[17];
  uint32_t pairCount = 16;
  pairs[16] = {0xABCD, 0xABCD};
  char text51[51], text16[16];
  uint32_t identity[2];
  int32_t mask;
  FsaGetClusterInfo(h, text51, text16, identity, &mask, &pairCount, pairs);
  if (pairCount > 16 || pairs[16].partnerBus != 0xABCD) std::abort();
  FsaMapToPartnerBus(h, first);
  FsaMapPartnerToLocalBus(h, first);

  uint8_t phy[65];
  phy[64] = 0x5A;
  FsaGetAdapterSasPhyInfo(h, first, phy, nullptr);
  if (phy[64] != 0x5A) std::abort();
  FSA_STORAGE_DEVICE d = {0, {0, 1, 0, 0, 0}};
  g.numBuses = 1;
  uint8_t a[49], b[49];
  a[48] = b[48] = 0x5A;
  FsaGetDiskSasPhyInfo(h, &d, a, b);
  if (a[48] != 0x5A || b[48] != 0x5A) std::abort();
  return 0;
}
