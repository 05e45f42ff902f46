// Controller replies from a fuzz input for the FSA queries' targets: every
// FIB is answered from the input (a mode byte, the first six payload words,
// then as many data bytes as the mode asks for), the driver's QUERY_DISK
// and the SCSI layer's GET_IDLUN take their records from it, and block
// links read as its bytes, without a terminator. Files live in the memory
// file system; nothing reaches the real system. Once the input runs out
// every FIB fails, so that every walk ends. Header only, so that each
// target stays one source file.
#pragma once

#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fsa/aacabi.h"
#include "memfs.h"

namespace fsafeed {

struct Input {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
  unsigned exchanges = 0;
};

inline Input& input() {
  static Input in;
  return in;
}

inline size_t Take(uint8_t* to, size_t n) {
  Input& in = input();
  size_t k = in.at < in.size ? in.size - in.at : 0;
  if (k > n) k = n;
  if (k) std::memcpy(to, in.data + in.at, k);
  in.at += k;
  return k;
}

inline uint8_t Byte() {
  uint8_t b = 0;
  Take(&b, 1);
  return b;
}

inline int Ioctl(int, unsigned long code, void* arg) {
  auto* buf = static_cast<uint8_t*>(arg);
  Input& in = input();
  if (code == aacabi::FSACTL_SENDFIB || code == aacabi::FSACTL_SEND_LARGE_FIB) {
    const size_t bytes = code == aacabi::FSACTL_SENDFIB ? 512 : 2048;
    uint8_t* payload = buf + 32;
    uint32_t echo;
    std::memcpy(&echo, payload + 4, 4);
    std::memset(payload, 0, bytes - 32);
    if (++in.exchanges > 2000 || in.at >= in.size) {
      std::memset(payload, 0xFF, 4);
      return 0;
    }
    const uint8_t mode = Byte();
    Take(payload, 24);
    if (mode & 1) std::memcpy(payload + 4, &echo, 4);
    if (mode & 2) std::memset(payload, 0, 4);
    Take(payload + 32, std::min<size_t>(size_t(mode >> 2) * 16, bytes - 64));
    return 0;
  }
  if (code == aacabi::FSACTL_QUERY_DISK) {
    Take(buf, 48);
    return in.at > in.size ? -1 : 0;
  }
  if (code == 0x5382) {  // SCSI_IOCTL_GET_IDLUN
    Take(buf, 8);
    return 0;
  }
  if (code == 0x125F) return 0;  // BLKRRPART
  errno = ENOTTY;
  return -1;
}

inline ssize_t Readlink(const char*, char* buf, size_t len) {
  size_t n = Byte() % 40;
  if (n > len) n = len;
  n = Take(reinterpret_cast<uint8_t*>(buf), n);
  if (n == 0) {
    errno = EINVAL;
    return -1;
  }
  return ssize_t(n);
}

// Puts the feed behind the seam (once per process) and starts an input.
inline void Start(const uint8_t* data, size_t size) {
  static bool installed = [] {
    memfs::install();
    hwio::set_fn("ioctl", &Ioctl);
    hwio::set_fn("readlink", &Readlink);
    return true;
  }();
  (void)installed;
  Input& in = input();
  in.data = data;
  in.size = size;
  in.at = 0;
  in.exchanges = 0;
}

}  // namespace fsafeed
