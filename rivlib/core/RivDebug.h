// The storage library's process-wide trace mask and the construction and
// destruction lines every class of the C layer prints under it.
#pragma once

#include <cstdint>

// 0 when the library is loaded; the object model's library interface sets it.
extern "C" __attribute__((visibility("default"))) uint32_t universalDebugFlag;

namespace rivdebug {
void printConstructing(const char* what);
void printDestructing(const char* what);
// The mask is tested in place: nodes are made and destroyed by the ten
// thousand, nearly always with the mask clear.
// "Constructing <what>\n" on stderr when bit 0x10 is set.
inline void constructing(const char* what) {
  if (universalDebugFlag & 0x10) printConstructing(what);
}
// "Destructing <what>\n" on stderr when bit 0x20 is set.
inline void destructing(const char* what) {
  if (universalDebugFlag & 0x20) printDestructing(what);
}
}  // namespace rivdebug
