// Changing disk sets: the one exported dispatcher (create, grow, shrink,
// ownership, attributes, online and offline, delete), its workers, the label
// rules, the parameter setter, bringing a disk set to a wanted state with
// its start and finish events, the task terminators, and the preparation of
// a disk for containers (a fresh FSA partition table).
#pragma once

#include <cstdint>

#include "fsa/diskset.h"

#pragma pack(push, 4)

enum _FSA_DISKSET_OPERATION_ : int {
  FSA_DISKSET_CREATE = 0,
  FSA_DISKSET_DELETE = 1,
  FSA_DISKSET_ADD_DRIVES = 2,
  FSA_DISKSET_REMOVE_DRIVES = 3,
  FSA_DISKSET_NONE = 4,
  FSA_DISKSET_TAKE_OWNERSHIP = 5,
  FSA_DISKSET_FORCE_OWNERSHIP = 6,
  FSA_DISKSET_RELEASE_OWNERSHIP = 7,
  FSA_DISKSET_CHANGE_LABEL = 8,
  FSA_DISKSET_CHANGE_SPARE_POOL = 9,
  FSA_DISKSET_RESOURCE_ONLINE = 10,
  FSA_DISKSET_RESOURCE_OFFLINE = 11,
  FSA_DISKSET_CHANGE_OS_MANAGED = 12,
  FSA_DISKSET_ONLINE = 13,
  FSA_DISKSET_OFFLINE = 14,
};

struct FSA_DISKSET_CREATE_ARGS {
  uint32_t sparePool;
  uint32_t init;
  uint32_t onPeerPartner;
  uint32_t resultFlags;  // out: bit 0, a drive could not be added or initialised
  uint32_t driveCount;   // at most 64
  FSA_STORAGE_DEVICE drives[64];
  char label[32];
};

struct FSA_DISKSET_ADD_ARGS {
  uint32_t init;
  uint32_t resultFlags;  // out: 2, a drive could not be added or initialised
  uint32_t driveCount;
  FSA_STORAGE_DEVICE drives[64];
};

struct FSA_DISKSET_DELETE_ARGS {
  uint32_t unconditional;
  uint32_t initDrives;
};

struct FSA_DISKSET_REMOVE_ARGS {
  uint32_t resultFlags;  // out: 4, a drive failed while the last one succeeded
  uint32_t unconditional;
  uint32_t initDrives;
  uint32_t driveCount;
  FSA_STORAGE_DEVICE drives[64];
};

struct FSA_DISKSET_OWNERSHIP_ARGS {
  uint32_t unused;
  uint32_t unconditional;
  uint32_t onPeerPartner;
};

struct FSA_DISKSET_CHANGE_LABEL_ARGS {
  uint32_t unconditional;
  char label[32];
};

struct FSA_DISKSET_CHANGE_SPARE_POOL_ARGS {
  uint32_t unused;
  uint32_t sparePool;
};

struct FSA_DISKSET_CHANGE_OS_MANAGED_ARGS {
  uint32_t osManaged;
};

struct FSA_DISKSET_ONLINE_OFFLINE_ARGS {
  uint32_t unconditional;
};

#pragma pack(pop)

// --- Workers (the caller holds the adapter mutex; failures may be thrown) ---
FSA_STATUS DS_DiskSetCreate(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CREATE_ARGS* args);
FSA_STATUS DS_DiskSetAdd(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ADD_ARGS* args);
FSA_STATUS DS_DiskSetDelete(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_DELETE_ARGS* args);
FSA_STATUS DS_DiskSetRemove(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_REMOVE_ARGS* args);
FSA_STATUS DS_DiskSetTakeOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* args);
FSA_STATUS DS_DiskSetForceOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* args);
FSA_STATUS DS_DiskSetReleaseOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* args);
FSA_STATUS DS_DiskSetChangeLabel(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CHANGE_LABEL_ARGS* args);
FSA_STATUS DS_DiskSetChangeSparePool(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CHANGE_SPARE_POOL_ARGS* args);
FSA_STATUS DS_ChangeOsManaged(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CHANGE_OS_MANAGED_ARGS* args);
FSA_STATUS DS_Online(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set);
FSA_STATUS DS_Offline(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set);
FSA_STATUS DS_ResourceOnline(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ONLINE_OFFLINE_ARGS* args);
FSA_STATUS DS_ResourceOffline(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ONLINE_OFFLINE_ARGS* args);
FSA_STATUS DS_TerminateScsiTasks(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set);
FSA_STATUS DS_StopScsiTasksCallback(FSA_STATUS status, void* record, FSA_STORAGE_DEVICE* device);
FSA_STATUS DS_LinkToHost(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int osManaged);
FSA_STATUS DS_BringContainersOnline(FSAAPI_CONTEXT* ctx, int count, FSA_DISK_SET* sets);
FSA_STATUS DS_AdapterRescan(FSAAPI_CONTEXT* ctx);
// list has room for 256 entries; hidden non-zero adds the hidden containers.
FSA_STATUS DS_GetContainersByDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, unsigned* count,
                                     tag_FSA_CONTAINER* list, int hidden);
FSA_STATUS DS_CheckDiskSetName(FSAAPI_CONTEXT* ctx, const char* label);
FSA_STATUS CheckNameCallback(FSA_STATUS status, void* search, FSA_DISK_SET_INFO* info);
FSA_STATUS DS_InitDrives(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int unused);
FSA_STATUS doDeviceInitCallback(FSA_STATUS status, void* record, FSA_STORAGE_DEVICE* device);
FSA_STATUS FsaTerminateTasksForDelete(FSAAPI_CONTEXT* ctx, int container);
FSA_STATUS DS_TerminateTasksForDriveRemoval(FSAAPI_CONTEXT* ctx, int drive);

extern "C" {
FSA_API FSA_STATUS FsaDiskSet(void* handle, FSA_DISK_SET* set, int operation, void* args);
FSA_API FSA_STATUS FsaGetNextDiskSetName(void* handle, int* length, char* label);
FSA_API FSA_STATUS FsaCheckDupDiskSetName(void* handle, const char* label);
FSA_API FSA_STATUS FsaSetDiskSetParameters(void* handle, FSA_DISK_SET* set, char* label, int flags);
// wanted->ownerId's low word selects the owner (0 this node, 1 the peer
// partner, 2 nobody) and receives the resolved owner id.
FSA_API FSA_STATUS FsaDiskSetSetAttributes(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_INFO* wanted, int force);
FSA_API FSA_STATUS FsaSendAifDSStartEvent(void* handle);
FSA_API FSA_STATUS FsaSendAifDSFinishEvent(void* handle);
FSA_API FSA_STATUS FsaInitStorageDeviceForFsa(void* handle, int override, const FSA_STORAGE_DEVICE* device, int force);
}
