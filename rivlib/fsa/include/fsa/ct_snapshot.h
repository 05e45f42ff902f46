// Snapshots, reshaping containers and the background verify of the FSA
// controller API.
#pragma once

#include <cstdint>

#include "fsa/context.h"

// After create: the two snapshot partners' records; after sizing advice:
// u64 minimum and advised backing bytes, u32 advised chunk bytes; after
// statistics: ten words.
struct FSA_SNAPSHOT_INFO {
  uint8_t bytes[40];
};
// Word 0 priority (0: the period of word 1 in days).
struct FSA_BG_VERIFY_PARAMS {
  uint32_t words[33];
};
static_assert(sizeof(FSA_BG_VERIFY_PARAMS) == 132, "FSA_BG_VERIFY_PARAMS");

extern "C" {
// Operations: 0 create, 1 create for backup, 2 remove, 3 sizing advice, 4
// statistics, 5 forced remove, 6 and 7 create with I/O paused, 8 create of
// the second kind.
FSA_API FSA_STATUS FsaSnapshot(void* handle, uint32_t op, const tag_FSA_CONTAINER* container,
                               const tag_FSA_CONTAINER* second, FSA_SNAPSHOT_INFO* info, uint32_t chunkSize);
FSA_API FSA_STATUS FsaMorphContainer(void* handle, const tag_FSA_CONTAINER* container, uint32_t newType, uint32_t count,
                                     const FSA_STORAGE_DEVICE* devices, uint32_t chunkSize, unsigned long long newSize,
                                     int option);
FSA_API FSA_STATUS FsaVerifyContainer(void* handle, int start);
// Actions: 0 start, 1 stop, 2 apply the parameters.
FSA_API FSA_STATUS FsaVerifyContainer2(void* handle, int action, FSA_BG_VERIFY_PARAMS* parameters);
// info: 3 words (a verify task exists, its two progress words).
FSA_API FSA_STATUS FsaVerifyContainerGetInfo(void* handle, uint32_t* info);
FSA_API FSA_STATUS FsaVerifyContainerGetInfo2(void* handle, uint32_t* info, FSA_BG_VERIFY_PARAMS* parameters);
FSA_API void CT_InvalidateServerCache(void* handle);
}
