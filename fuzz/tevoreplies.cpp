// TEVO controllers over arbitrary host files and CSMI replies: the input's
// first two NUL-ended texts are the driver's /proc/scsi host files (hosts 0
// and 2), found and turned into nodes; the rest answers the CSMI requests
// (phy information, controller configurations, non-volatile segment reads)
// of every adapter found, each reply filling the request's buffer after its
// length word. Past the input every ioctl fails. The phy entries are read
// for every index; nothing may be read or written outside a buffer.
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "commands/CSMICommands.h"
#include "memfs.h"
#include "model/LinuxTevoConfigBuilder.h"

namespace {

const uint8_t* g_tData;
size_t g_tSize, g_tAt;

int TevoIoctl(const std::string&, unsigned long request, void* arg) {
  auto* buf = static_cast<uint8_t*>(arg);
  if ((request >> 16) != 0xCC77 || g_tAt >= g_tSize) {
    errno = g_tAt >= g_tSize ? EIO : ENOTTY;
    return -1;
  }
  uint32_t length;
  std::memcpy(&length, buf + 4, 4);
  if (length < 8) return 0;
  size_t n = std::min<size_t>(length - 8, g_tSize - g_tAt);
  std::memcpy(buf + 8, g_tData + g_tAt, n);
  g_tAt += n;
  return 0;
}

std::string TevoText(const uint8_t* data, size_t size, size_t& at) {
  if (at >= size) return std::string();
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
  const size_t n = end ? size_t(end - (data + at)) : size - at;
  std::string text(reinterpret_cast<const char*>(data + at), n);
  at += n + 1;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session session;
  memfs::State& fs = memfs::state();
  fs.ioctl = &TevoIoctl;
  size_t at = 0;
  fs.dirs["/proc/scsi/tvra"] = {"0", "2"};
  fs.files["/proc/scsi/tvra/0"] = TevoText(data, size, at);
  fs.files["/proc/scsi/tvra/2"] = TevoText(data, size, at);
  g_tData = data;
  g_tSize = size;
  g_tAt = at;
  const int count = LinuxTevoConfigBuilder::findControllers(true);
  for (int a = 0; a < count; ++a) {
    {
      CSMIGetPhyInfo phy(a);
      for (int i = 0; i < 256; ++i) phy.getPhy(uint8_t(i));
    }
    {
      CSMISASCntlrConfig config(a);
      volatile int sum = config.getDriverMajorRevision() + config.getBIOSReleaseRevision();
      (void)sum;
    }
    CSMIGetZdrxControllerConfig vendor(a);
    CSMIReadNVSegment nv(a, 512);
    nv.send(1, 0, 512);
    if (nv.isCommandOK() && nv.getBytesRead() <= 512) {
      volatile uint8_t last = nv.getBytesRead() ? nv.getData()[nv.getBytesRead() - 1] : 0;
      (void)last;
    }
  }
  // The nodes belong to this input.
  LinuxTevoConfigBuilder::findControllers(true);
  return 0;
}
