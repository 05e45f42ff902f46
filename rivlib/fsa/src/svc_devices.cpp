#include "svc_devices.h"

#include <cstring>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct_engine.h"

void SvcDeviceFromId(FSAAPI_CONTEXT* ctx, int32_t id, FSA_STORAGE_DEVICE* device) {
  std::memset(device, 0, sizeof *device);
  device->scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, id));
  device->scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, id));
  device->scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, id));
  FSA_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof info);
  g_CtLaterHooks.driveInfo(ctx, uint32_t(id), &info);
  device->scsi.adapterSerialNumber = info.ownerId
                                         ? FsaGetSerialFromDSOwner(uint32_t(info.ownerId), uint32_t(info.ownerId >> 32))
                                         : ctx->generalInfo.serialNumber;
}

int32_t SvcIdFromDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  if (!device) return -1;
  const uint32_t kind = device->kind;
  if (kind != 0 && kind != 2 && kind != 3 && kind != 4) return -1;
  if (device->scsi.target > ctx->generalInfo.devsPerBus) return -1;
  const int32_t id = FsaApiGetDevtFromBLT(ctx, device->scsi.bus, device->scsi.target, device->scsi.lun);
  if (FsaApiGetLunFromDeviceHandle(ctx, id) != device->scsi.lun ||
      FsaApiGetBusFromDeviceHandle(ctx, id) != device->scsi.bus)
    return -1;
  return id;
}
