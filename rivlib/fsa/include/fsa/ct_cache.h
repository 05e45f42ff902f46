// Container cache parameters of the FSA controller API: global read and
// write cache sizes, per-container settings, statistics, release and flush.
#pragma once

#include <cstdint>

#include "fsa/context.h"

// Per-container settings: bit 0 of read enables the read cache, bits 0 and
// 1 of write the write cache.
struct tag_FSA_CONTAINER_PARAMS {
  uint32_t read;
  uint32_t write;
};
static_assert(sizeof(tag_FSA_CONTAINER_PARAMS) == 8, "tag_FSA_CONTAINER_PARAMS");

// w0 statistics word 19, w1 read size, w2 write size, w3/w4 largest read
// and write, w5/w6 smallest read and write.
struct FSA_GLOBAL_CACHE_PARAMS {
  uint32_t words[7];
};

extern "C" {
FSA_API FSA_STATUS FsaContainerSetGlobalCacheParams(void* handle, const FSA_GLOBAL_CACHE_PARAMS* params);
FSA_API FSA_STATUS FsaContainerGetGlobalCacheParams(void* handle, FSA_GLOBAL_CACHE_PARAMS* params);
FSA_API FSA_STATUS FsaContainerSetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                              const tag_FSA_CONTAINER_PARAMS* params);
FSA_API FSA_STATUS FsaContainerGetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                              tag_FSA_CONTAINER_PARAMS* params);
FSA_API FSA_STATUS FsaGetContainerCacheStats(void* handle, const tag_FSA_CONTAINER* container, int flags,
                                             uint32_t* bytes, void* buffer);
FSA_API FSA_STATUS FsaReleaseContainerCache(void* handle, const tag_FSA_CONTAINER* container, int* released);
FSA_API FSA_STATUS FsaFlushContainerCache(void* handle, const tag_FSA_CONTAINER* container);
// 1 when buffers are held for a container number not in use, 0 when none
// are, or a frame or failure status.
FSA_API int FsaAreThereOphanRawBuffers(void* handle, int release);
}
