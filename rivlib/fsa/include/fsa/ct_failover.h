// Failover spares, the automatic failover switch, failing partitions and
// the container file-system calls of the FSA controller API.
#pragma once

#include <cstdint>

#include "fsa/context.h"
#include "fsa/ct_engine.h"

enum FSA_FAILOVER_FUNCTION : uint32_t {
  FSA_FF_ADDFAILOVER = 0,
  FSA_FF_REMOVEFAILOVER = 1,
  FSA_FF_GETFAILOVER = 2,
  FSA_FF_ADD_GLOBAL_SPARE = 3,
  FSA_FF_REMOVE_GLOBAL_SPARE = 4,
  FSA_FF_GET_GLOBAL_SPARE = 5,
  FSA_FF_ADDFAILOVER_VALIDATED = 6,
  FSA_FF_ADD_CANDIDATE_SPARE = 7,
  FSA_FF_REMOVE_CANDIDATE_SPARE = 8,
};

// The largest member length in bytes over the container's whole tree.
void PCK_LargestTreeMemberSize(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, unsigned long long* size);
// Each drive must have a free run as long as the container's largest
// member (607 otherwise); throws.
void PCK_ValidateContainerDedicatedHotSpares(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, uint32_t count,
                                             const FSA_STORAGE_DEVICE* devices);
FSA_STATUS PCK_ValidateNoFSTaskIsRunning(FSAAPI_CONTEXT* ctx);

extern "C" {
FSA_API FSA_STATUS FsaFailoverSpace(void* handle, const tag_FSA_CONTAINER* container, FSA_FAILOVER_FUNCTION op,
                                    uint32_t* count, FSA_STORAGE_DEVICE* devices);
FSA_API FSA_STATUS FsaFailoverSpaceByUniqueCtrID(void* handle, uint32_t serial, FSA_FAILOVER_FUNCTION op,
                                                 uint32_t* count, FSA_STORAGE_DEVICE* devices);
FSA_API FSA_STATUS FsaSetAutomaticFailover(void* handle, int on);
FSA_API FSA_STATUS FsaSetAutomaticFailoverEx(void* handle, uint32_t index, int on);
FSA_API FSA_STATUS FsaGetAutomaticFailover(void* handle, uint32_t* on);
FSA_API FSA_STATUS FsaGetAutomaticFailoverEx(void* handle, uint32_t index, uint32_t* on);
// The second argument is not read.
FSA_API FSA_STATUS FsaFailPartition(void* handle, int unused, const FSA_STORAGE_DEVICE_SPACE* space);
FSA_API FSA_STATUS FsaRemoveFileSystem(void* handle, const tag_FSA_CONTAINER* container);
FSA_API FSA_STATUS FsaUpdateFileSystem(void* handle, const tag_FSA_CONTAINER* container, const void* params);
}
