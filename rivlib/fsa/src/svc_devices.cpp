#include "svc_devices.h"

#include "fsa/adapter.h"

void SvcDeviceFromId(FSAAPI_CONTEXT* ctx, int32_t id, FSA_STORAGE_DEVICE* device) {
  SCSI_GetStandardID(ctx, device, uint32_t(id));
}

int32_t SvcIdFromDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  return SCSI_GetInternalID(ctx, device);
}
