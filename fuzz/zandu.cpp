// zandu over an arbitrary command line and arbitrary MPT replies. Input: a
// byte giving the argument count (1-8 after the program name), that many
// NUL-ended arguments, then the controller's side: each MPTIOCINFO takes a
// mode byte (high bit: the ioctl fails, ending the IOC walk) and the PCI
// word; each MPTCOMMAND a mode byte (high bit: the ioctl fails), a reply of
// up to 127 bytes, a 16-bit data length with as many data bytes and up to
// 63 sense bytes, each cut to what the request allows. Past the input every
// ioctl fails, so every walk and retry loop ends. /dev/mptctl is made in the
// memory file system.
#include <errno.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memfs.h"
#include "zandu.h"

namespace {

const uint8_t* g_zData;
size_t g_zSize, g_zAt;

size_t ZTake(void* to, size_t n) {
  size_t k = g_zAt < g_zSize ? g_zSize - g_zAt : 0;
  if (k > n) k = n;
  if (k && to) std::memcpy(to, g_zData + g_zAt, k);
  g_zAt += k;
  return k;
}

uint8_t ZByte() {
  uint8_t b = 0;
  ZTake(&b, 1);
  return b;
}

size_t ZCap(int room, size_t want) { return room <= 0 ? 0 : want < size_t(room) ? want : size_t(room); }

int ZIoctl(const std::string&, unsigned long request, void* arg) {
  if (g_zAt >= g_zSize || (ZByte() & 0x80)) {
    errno = EIO;
    return -1;
  }
  if (request == MPTIOCINFO) {
    auto* info = static_cast<mpt_ioctl_iocinfo*>(arg);
    ZTake(&info->pciInfo, sizeof info->pciInfo);
    return 0;
  }
  if (request != MPTCOMMAND) {
    errno = ENOTTY;
    return -1;
  }
  auto* block = static_cast<mpt_ioctl_command*>(arg);
  ZTake(block->replyFrameBufPtr, ZCap(block->maxReplyBytes, ZByte() & 0x7F));
  uint16_t length = 0;
  ZTake(&length, 2);
  ZTake(block->dataInBufPtr, ZCap(block->dataInSize, length));
  ZTake(block->senseDataPtr, ZCap(block->maxSenseBytes, ZByte() & 0x3F));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    memfs::install();
    // Its listings are not what is checked; writing them would be most of the time.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size == 0) return 0;
  memfs::Session session;
  memfs::state().ioctl = &ZIoctl;
  const int argc = 2 + data[0] % 8;
  std::vector<std::string> args{"zandu"};
  size_t at = 1;
  while (int(args.size()) < argc && at < size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
    const size_t n = end ? size_t(end - (data + at)) : size - at;
    args.emplace_back(reinterpret_cast<const char*>(data + at), n);
    at += n + 1;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  g_zData = data;
  g_zSize = size;
  g_zAt = at;
  const int status = ZanduMain(int(args.size()), argv.data());
  if (status < 0 || status > 255) std::abort();
  return 0;
}
