// Container creation and membership changes of the FSA controller API.
#pragma once

#include <cstdint>

#include "fsa/context.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_engine.h"

// A RAID layout combined with an initialisation method (normal, clear,
// fast, method 3); see the creation table.
enum FSA_CONTAINER_TYPE : uint32_t {};

extern "C" {
// Each of the count elements of spaces is one run on one device, given as first byte and length in
// bytes. The type value carries the initialisation method together with the layout, so no separate
// argument selects it.
FSA_API FSA_STATUS FsaCreatePrimaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                             const char* label, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces,
                                             uint32_t chunkSize, const tag_FSA_CONTAINER_PARAMS* params);
// Here count is the number of elements in spaces over all groups together, not per group. A RAID 5
// group needs at least three members, so two groups take six runs or more.
FSA_API FSA_STATUS FsaCreateRAID50(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type, const char* label,
                                   uint32_t groupSize, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces,
                                   uint32_t chunkSize, const tag_FSA_CONTAINER_PARAMS* params);
// Takes the same arguments as the RAID 50 call, but a RAID 6 group gives up two members' worth of
// space to parity and needs at least four members.
FSA_API FSA_STATUS FsaCreateRAID60(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type, const char* label,
                                   uint32_t groupSize, uint32_t count, const FSA_STORAGE_DEVICE_SPACE* spaces,
                                   uint32_t chunkSize, const tag_FSA_CONTAINER_PARAMS* params);
// The members are existing containers, not disk runs. There is no cache parameter here, so
// per-container cache settings go through FsaContainerSetCacheParams.
FSA_API FSA_STATUS FsaCreateSecondaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                               const char* label, uint32_t count, const tag_FSA_CONTAINER* sources,
                                               uint32_t chunkSize);
// Takes a single run and no count, so adding several runs needs one call for each.
FSA_API FSA_STATUS FsaGrowPrimaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume,
                                           const FSA_STORAGE_DEVICE_SPACE* space, int extra);
// The counterpart for a volume set whose members are containers: added names a container, not a
// disk run.
FSA_API FSA_STATUS FsaGrowSecondaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume,
                                             const tag_FSA_CONTAINER* added, int extra);
// Takes devices without a start or length, so the caller can't choose where on them the mirror
// data goes.
FSA_API FSA_STATUS FsaCreateMirrorFromVolume(void* handle, tag_FSA_CONTAINER* container, uint32_t count,
                                             const FSA_STORAGE_DEVICE* devices);
// Functions: 0 unmirror, 1 split (other receives the new container), 4
// scrub, 5 check; any other 30.
FSA_API FSA_STATUS FsaMirror(void* handle, uint32_t function, tag_FSA_CONTAINER* container, tag_FSA_CONTAINER* other);
// The event is a plain number, so the compiler accepts any value.
FSA_API FSA_STATUS SendAifContainerEvent(void* handle, const tag_FSA_CONTAINER* container, uint32_t event);
}
