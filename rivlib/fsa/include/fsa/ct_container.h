// The container operation entry of the FSA controller API and its helpers.
#pragma once

#include <cstdint>
#include <vector>

#include "fsa/context.h"

enum FSA_CONTAINER_OPERATION : uint32_t {
  FSA_CO_LOCK = 0,
  FSA_CO_UNLOCK = 1,
  FSA_CO_MAKE_READ_ONLY = 2,
  FSA_CO_MAKE_READ_WRITE = 3,
  FSA_CO_SET_PRIORITY = 4,  // argument: u32 delay, 0 to 100
  FSA_CO_CLEAR_NO_FS = 5,
  FSA_CO_CLEAR = 6,
  FSA_CO_CLEAR_INIT = 7,
  FSA_CO_CLEAR_NEW = 8,
  FSA_CO_PROMOTE = 9,
  FSA_CO_DELETE = 10,
  FSA_CO_DELETE_NO_FS = 11,
  FSA_CO_DELETE_ANY_FS = 12,
  FSA_CO_DELETE_FORCE = 13,
  FSA_CO_MOVE = 14,  // argument: the destination tag_FSA_CONTAINER
  FSA_CO_ADD_LEVEL = 18,
  FSA_CO_SET_USER_FLAGS = 19,    // argument: u16 flag bits
  FSA_CO_CLEAR_USER_FLAGS = 20,  // argument: u16 flag bits
  FSA_CO_SCRUB = 21,
  FSA_CO_SET_NAME = 22,  // argument: label, at most 16 bytes sent
  FSA_CO_CHECK = 23,
  FSA_CO_RESTART_MORPH = 25,
  FSA_CO_ENABLE_RAID5 = 26,
  FSA_CO_CLEAR_NO_HOST_CHECK = 29,
  FSA_CO_GET_SNAPSHOT_MAP = 30,  // argument: container number word, 12 bytes, then the u64 slot mask
};

// Appends the container's first-level sub-containers, then the container;
// how many were appended.
uint32_t GetContainerTree(FSAAPI_CONTEXT* ctx, uint32_t container, std::vector<uint32_t>& list);
// Stops the file-system and snapshot-update tasks of the container's tree
// (really 0: only reads its information). 1, or throws.
FSA_STATUS EndAllApiTasksOnContainer(FSAAPI_CONTEXT* ctx, uint32_t container, int really);
int FsaIsUnixOS(uint32_t type);
// The containers of a multilevel request must share the first one's type
// (421); a mirror of more than 48 members in all gives 24.
FSA_STATUS CheckMContainerValidity(void* handle, const tag_FSA_CONTAINER* containers, uint32_t count, uint32_t type);

extern "C" {
FSA_API FSA_STATUS FsaContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_OPERATION operation,
                                void* argument);
// 1 when a dead partition of the container was cleared, else 11.
FSA_API FSA_STATUS ClearDeadPartitionsOfContainer(void* handle, uint32_t number);
}
