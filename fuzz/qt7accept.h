// A QT7 driver stand-in for the fuzz harnesses: the node is there and every
// request it knows is accepted with a zeroed frame.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "qt7plugin/hw3xx.h"

inline int Qt7AcceptingDriver(const std::string&, unsigned long request, void* arg) {
  const size_t n = qt7drv::frame_size(request);
  if (n == 0) {
    errno = ENOTTY;
    return -1;
  }
  std::memset(arg, 0, n);
  return 0;
}
