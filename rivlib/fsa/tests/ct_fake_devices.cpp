// The container engine's drive services as the adapter services' device
// operations reach them: no slice, no boot record, nothing to remove.
#include "ct_fake.h"
#include "fsa/ct_engine.h"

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
