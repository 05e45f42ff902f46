// Container queries, snapshot buffers, soft errors and the configuration
// commit of the FSA controller API.
#pragma once

#include <cstdint>

#include "fsa/context.h"

// Called per disk: bus, target, LUN, flag bit 0 (0 or 1), flag bit 1 (0 or
// 2), the caller's data.
typedef void (*FSA_SOFT_ERROR_CALLBACK)(int bus, int target, int lun, int bit0, int bit1, void* user);

extern "C" {
// Like the other functions of this block it returns an FSA_STATUS, where 1 is success: compare
// with FSA_STS_SUCCESS, since a plain truth test would also accept failures such as 7. The answer
// comes back through the pointer.
FSA_API FSA_STATUS FsaGetContainerUsage(void* handle, const tag_FSA_CONTAINER* container, int* usage);
FSA_API FSA_STATUS FsaGetPartitionSize(void* handle, unsigned long long* size, const tag_FSA_CONTAINER* container,
                                       uint32_t type, int addExisting, uint32_t count, unsigned long long total);
FSA_API FSA_STATUS FsaHasUnconfigSnapshotBuffers(void* handle, int* present);
FSA_API FSA_STATUS FsaHasUnconfigSnapshotBuffersEx(void* handle, int* present);
FSA_API FSA_STATUS FsaFreeUnconfigSnapshotBuffers(void* handle);
FSA_API FSA_STATUS FsaFreeUnconfigSnapshotBuffersEx(void* handle);
// Two lists come back, each with its own count and its own limit. The limits are in bytes, not
// entries: a tag_FSA_CONTAINER takes 12, so room for 10 records is 120.
FSA_API FSA_STATUS FsaFindContainersToDeleteByDisk(void* handle, FSA_STORAGE_DEVICE* devices, uint32_t count,
                                                   tag_FSA_CONTAINER* lost, uint32_t* lostCount, uint32_t lostBytes,
                                                   tag_FSA_CONTAINER* kept, uint32_t* keptCount, uint32_t keptBytes);
FSA_API FSA_STATUS FsaFindMaxNumberOfPartitionsPerDisk(void* handle, int* most);
FSA_API FSA_STATUS FsaFindNumberOfCtrPartitionsonDisk(void* handle, FSA_SCSI_DEVICE* device, int* count);
FSA_API FSA_STATUS FsaSetSoftErrorState(void* handle, int state);
FSA_API FSA_STATUS FsaShowSoftError(void* handle, int* state);
// The callback returns nothing, so it cannot end the walk. Its last flag is 2 when set; test it
// for non-zero.
FSA_API FSA_STATUS FsaShowSoftErrorDisks(void* handle, FSA_SOFT_ERROR_CALLBACK callback, void* user);
FSA_API FSA_STATUS FsaCommitDriveConfiguration(void* handle);
}
