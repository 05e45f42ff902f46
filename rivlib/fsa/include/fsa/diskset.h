// Disk sets and clustering: the ClusterCommand FIB (550) and its readers,
// the enumeration of disk sets and their members, the cluster information
// (partner bus numbering, shared-bus mask), node identity, bus mapping
// between the local and the partner's numbering, host information and the
// claim requests.
#pragma once

#include <cstdint>

#include "fsa/adapter.h"

#pragma pack(push, 4)

// Subcommand 12: request and reply in one buffer.
struct _DsGetDriveParamInfo {
  uint8_t bytes[140];
};

// The list request (subcommand 14). The page address is carried at full
// pointer width, so the request is 288 bytes rather than 284.
struct DS_LIST_REQUEST {
  uint64_t zero;
  uint64_t ids[16];
  uint64_t creatorIds[16];
  uint32_t count;
  uint32_t one1;
  uint32_t one2;
  uint64_t page;
  uint32_t pageBytes;
};
static_assert(sizeof(DS_LIST_REQUEST) == 288, "DS_LIST_REQUEST");

// One local bus's entry of the cluster information.
struct FSA_BUS_PAIR {
  uint32_t partnerBus;
  uint32_t second;
};

// Node record of GetMyConfig.
struct FSA_NODE_CONFIG {
  uint64_t identity;
  uint8_t partnerBus;
};

#pragma pack(pop)

typedef FSA_STATUS (*FSA_DISK_SET_CALLBACK)(FSA_STATUS status, void* user, FSA_DISK_SET_INFO* info);
typedef FSA_STATUS (*FSA_DISK_SET_MEMBER_CALLBACK)(FSA_STATUS status, void* user, FSA_STORAGE_DEVICE* device);

// --- Transport and readers (the caller holds the adapter mutex) ---
FSA_STATUS DS_SendReceiveFIB(FSAAPI_CONTEXT* ctx, unsigned subcommand, const void* request, unsigned requestLength,
                             void* reply, unsigned replyLength);
FSA_STATUS DS_SendReceiveSynchFIB(FSAAPI_CONTEXT* ctx, unsigned subcommand, const void* request, unsigned requestLength,
                                  void* reply, unsigned replyLength);
void bcpy(char* source, char* destination, int count);
uint64_t GenerateDiskSetNumber();
FSA_DISK_SET_CREATION_TIME ConvertDiskSetCreationTimeStampToFsaTime(unsigned long long stamp);
FSA_STATUS DS_GetDiskSetInfo(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISK_SET_INFO* info);
FSA_STATUS DS_GetDriveInfoByDevT(FSAAPI_CONTEXT* ctx, unsigned internalId, _DsGetDriveParamInfo* param);
FSA_STATUS DS_GetDriveInfoByHandle(FSAAPI_CONTEXT* ctx, unsigned deviceHandle, _DsGetDriveParamInfo* param);
FSA_STATUS DS_GetDriveInfo(FSAAPI_CONTEXT* ctx, unsigned internalId, FSA_DISK_SET_INFO* info, unsigned* sharedChannel);
// list has room for 64 entries (or is null); count is the number written,
// never more than 64.
FSA_STATUS DS_GetAllDiskSets(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* list, int* count);
FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set);
FSA_STATUS DS_Rescan(FSAAPI_CONTEXT* ctx, unsigned mode);
// The cluster information of a context; every output may be null, count is
// the pairs' capacity (at most 16) on entry and their number on return.
FSA_STATUS DS_GetClusterInfo(FSAAPI_CONTEXT* ctx, void* text51, void* text16, uint32_t* identity,
                             int32_t* sharedBusMask, uint32_t* count, FSA_BUS_PAIR* pairs);
// The shared-bus mask of the cluster information, 0 when it cannot be read.
uint32_t FsaClusterSharedBusMask(FSAAPI_CONTEXT* ctx);
// A device address in the partner's numbering; the address unchanged when
// its bus has no partner bus.
void FsaClusterMapToPartner(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* in, FSA_STORAGE_DEVICE* out);
FSA_STATUS FsaMapToLocalPerspective(void* handle, FSA_STORAGE_DEVICE* device, FSA_STORAGE_DEVICE* mapped);
int DS_SendHostInfoToAdapter(char* name, unsigned length);
FSA_STATUS FindAdaptersCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* record, void* search);
FSA_STATUS SendHostInfoCallback(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* record, void* hostInfo);

extern "C" {
FSA_API extern uint32_t keepalive_synchfib;

FSA_API FSA_STATUS FsaEnumDiskSets(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_CALLBACK callback, void* user);
FSA_API FSA_STATUS FsaEnumDiskSetMembers(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_MEMBER_CALLBACK callback,
                                         void* user);
FSA_API FSA_STATUS FsaFindDiskSet(void* handle, FSA_DISK_SET* set);
FSA_API FSA_STATUS FsaGetDiskSetInfo(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_INFO* info);
FSA_API FSA_STATUS FsaGetDriveInfo(void* handle, int internalId, FSA_DISK_SET_INFO* info, int* sharedChannel);
FSA_API FSA_STATUS FsaDiskSetRescan(void* handle, int mode);
FSA_API FSA_STATUS FsaGetAdapterNamebyDiskSet(FSA_DISK_SET* set, void** handle, char* name16);
FSA_API FSA_STATUS FsaGetClusterInfo(void* handle, void* text51, void* text16, uint32_t* identity,
                                     int32_t* sharedBusMask, uint32_t* count, FSA_BUS_PAIR* pairs);
FSA_API FSA_STATUS GetMyConfig(void* handle, FSA_NODE_CONFIG* records, unsigned count, void* unused, int* out);
FSA_API uint64_t FsaGetOwnerId(void* handle);
FSA_API uint64_t FsaGetOwnerIdEx(void* handle, int index);
FSA_API int FsaMapToPartnerBus(void* handle, int bus);
FSA_API int FsaMapPartnerToLocalBus(void* handle, int bus);
FSA_API FSA_STATUS FsaMapToPartnersPerspective(void* handle, const void* device, void* mapped);
FSA_API int IsAdapterClustering(void* handle);
FSA_API int FsaSendHostInfoToAdapters(void);
FSA_API FSA_STATUS FsaArbitrate(void* handle, FSA_DISK_SET* set);
FSA_API FSA_STATUS FsaRelease(void* handle, FSA_DISK_SET* set);
FSA_API FSA_STATUS FsaKeepClaimAlive(void* handle, FSA_DISK_SET* set);
}
