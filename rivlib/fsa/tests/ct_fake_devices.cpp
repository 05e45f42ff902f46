// The container engine's drive services as the adapter services' device
// operations reach them: no slice, no boot record, nothing to remove, a
// drive known by its probe alone.
#include "ct_fake.h"
#include "fsa/ct_engine.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

int CT_GetSliceFromDriveHandle(FSAAPI_CONTEXT*, uint32_t, int throwIt, uint32_t* flag) {
  if (flag) *flag = 0;
  if (throwIt) throw FSA_STATUS(12);
  return -1;
}
int CT_MbrExists(FSAAPI_CONTEXT*, uint32_t) { return 0; }
void CT_GetSliceInfo(FSAAPI_CONTEXT*, uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) {}
void CT_RemoveDeadPartitions(FSAAPI_CONTEXT*, uint32_t, const uint32_t*) {}
void CT_SetDeviceCachePolicy(FSAAPI_CONTEXT*, uint32_t, uint32_t) {}
void CT_Delete_PPI_Bundles(FSAAPI_CONTEXT*, uint32_t) {}
void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT*, uint32_t, int) {}
uint32_t PCK_ValidateChannelMode(FSAAPI_CONTEXT*, uint32_t, const FSA_STORAGE_DEVICE*, uint32_t count) { return count; }
FSA_MISSING_DISKS* CT_MissingDisksOf(FSAAPI_CONTEXT*) { return nullptr; }
void PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT*, uint32_t, int, int) {}
// A drive is known when it answers its probe.
extern "C" FSA_STATUS FsaGetStorageDeviceInfo(void* handle, int, const FSA_STORAGE_DEVICE* device,
                                              FSA_STORAGE_DEVICE_INFO*) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  int32_t id = SCSI_GetInternalID(ctx, device);
  if (id == -1) return FSA_STATUS(12);
  uint8_t probe[204];
  return SCSI_GetDeviceProbeInfo(ctx, uint32_t(id), probe);
}
