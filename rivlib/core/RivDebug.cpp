#include "RivDebug.h"

#include <cstdio>

uint32_t universalDebugFlag = 0;

namespace rivdebug {
void constructing(const char* what) {
  if (universalDebugFlag & 0x10) std::fprintf(stderr, "Constructing %s\n", what);
}
void destructing(const char* what) {
  if (universalDebugFlag & 0x20) std::fprintf(stderr, "Destructing %s\n", what);
}
}  // namespace rivdebug
