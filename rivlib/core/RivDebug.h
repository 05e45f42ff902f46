// The storage library's process-wide trace mask and the construction and
// destruction lines every class of the C layer prints under it.
#pragma once

#include <cstdint>

// 0 when the library is loaded; the object model's library interface sets it.
extern "C" __attribute__((visibility("default"))) uint32_t universalDebugFlag;

namespace rivdebug {
// "Constructing <what>\n" on stderr when bit 0x10 is set.
void constructing(const char* what);
// "Destructing <what>\n" on stderr when bit 0x20 is set.
void destructing(const char* what);
}  // namespace rivdebug
