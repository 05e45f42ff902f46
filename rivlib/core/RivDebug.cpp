/*
 * Defines the trace mask and prints trace lines; the mask is tested by the callers.
 */
#include "RivDebug.h"

#include <cstdio>

uint32_t universalDebugFlag = 0;

namespace rivdebug {
void printConstructing(const char* what) { std::fprintf(stderr, "Constructing %s\n", what); }
void printDestructing(const char* what) { std::fprintf(stderr, "Destructing %s\n", what); }
}  // namespace rivdebug
