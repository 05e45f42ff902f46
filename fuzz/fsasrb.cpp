// Feeds arbitrary driver reply areas to the raw SCSI request: the seam's
// ioctl writes the input over the 52-byte reply after the request (any
// firmware status, SRB status and sense size). The sense copy must stay
// inside the caller's buffer and the reply area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fsa/channel.h"
#include "hwio/hwio.h"

namespace {
const uint8_t* g_data;
size_t g_size;
int FakeIoctl(int, unsigned long, void* arg) {
  auto* buf = static_cast<uint8_t*>(arg);
  uint32_t count;
  std::memcpy(&count, buf + 24, 4);
  size_t n = g_size < sizeof(aacabi::SrbReply) ? g_size : sizeof(aacabi::SrbReply);
  std::memcpy(buf + count, g_data, n);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = hwio::set_fn("ioctl", &FakeIoctl);
  (void)installed;
  g_data = data;
  g_size = size;
  static FSAAPI_CONTEXT* ctx = new FSAAPI_CONTEXT;
  FSA_STORAGE_DEVICE dev = {0, {0, 1, 0, 0, 0}};
  unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0};
  std::vector<unsigned char> buffer(36), sense(size % 40 + 1);
  unsigned moved = 0, senseLen = 0, srb = 0;
  faos_SendScsiCommand(ctx, &dev, 6, cdb, &moved, buffer.data(), 36, FSA_SCSI_DATA_IN, 1, &senseLen, sense.data(),
                       unsigned(sense.size()), &srb);
  if (senseLen > sense.size() || senseLen > 30) std::abort();
  return 0;
}
