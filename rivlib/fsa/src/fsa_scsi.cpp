// The device-level request channel: a container-command FIB (VM command 3)
// addressed to the controller's drive object with a numbered sub-command,
// and the bus-information request built on it.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/diskset.h"

namespace {

const uint32_t kScsiMaxData = 456;
// The payload starts 32 bytes into the FIB, so FIB offset 52 is payload offset 20, right behind
// the five request words at 0 to 16.
const size_t kScsiDataAt = 52 - 32;  // payload offset of the request data

void PutScsiWord(_FIB& fib, size_t payloadOffset, uint32_t w) { std::memcpy(fib.data + payloadOffset, &w, 4); }

}  // namespace

// Sends length bytes from buffer and overwrites them with as many reply bytes. A request that is
// too long gives 71 and a nonzero reply status gives 72; with throwFlag set, a failure is thrown
// instead of returned.
FSA_STATUS SCSI_sendfib(FSAAPI_CONTEXT* ctx, uint32_t objectId, uint32_t subcommand, void* buffer, uint32_t length,
                        int throwFlag) {
  FSA_STATUS result;
  if (length > kScsiMaxData) {
    UtilPrintDebugFormatted("Unable to send scsi command, command is too large\n");
    result = FSA_STATUS(71);
  } else {
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    fib.Header.XferState = 33;
    fib.Header.Command = aacabi::kCmdContainer;
    fib.Header.StructType = 1;
    fib.Header.Size = uint16_t(length + 20);
    fib.Header.SenderData = objectId;
    PutScsiWord(fib, 0, 3);
    PutScsiWord(fib, 4, 9);
    PutScsiWord(fib, 8, ctx->scsiMethod);
    PutScsiWord(fib, 12, objectId);
    PutScsiWord(fib, 16, subcommand);
    if (length && buffer) std::memcpy(fib.data + kScsiDataAt, buffer, length);
    // The send puts the reply into the same FIB, so the single retry needs this untouched copy of
    // the request.
    _FIB sent = fib;
    result = FsaInternalSendReceiveFib(ctx, &fib, 0, 512);
    if (result != FSA_STS_SUCCESS) {
      fib = sent;
      result = FsaInternalSendReceiveFib(ctx, &fib, 0, 512);
    }
    if (result == FSA_STS_SUCCESS) {
      // The data is copied back before the status word is looked at, so buffer is overwritten on
      // status 72 as well. Callers with a fallback clear it again.
      if (length && buffer) std::memcpy(buffer, fib.data + kScsiDataAt, length);
      uint32_t status;
      std::memcpy(&status, fib.data, 4);
      if (status != 0) result = FSA_STATUS(72);
    }
  }
  if (throwFlag && result != FSA_STS_SUCCESS) throw result;
  return result;
}

FSA_STATUS SCSI_GetBusInfo(FSAAPI_CONTEXT* ctx, void* record156) {
  if (!ctx || !record156) return FSA_STS_BAD_PARAMETER;
  auto* r = static_cast<uint8_t*>(record156);
  std::memset(r, 0, 156);
  FSA_STATUS s = SCSI_sendfib(ctx, 0, 12, r, 156, 0);
  // Sub-command 12 was refused, so the shorter sub-command 9 fills the first 32 bytes. The zero
  // word at 32 then tells SCSI_GetBusInfoIsSupported that nothing beyond them is valid.
  if (s == FSA_STATUS(72)) {
    std::memset(r, 0, 156);
    s = SCSI_sendfib(ctx, 0, 9, r, 32, 0);
    std::memset(r + 32, 0, 4);
  }
  return s;
}

int SCSI_GetBusInfoIsSupported(const void* record156, uint32_t offset) {
  if (!record156) return 0;
  uint32_t version;
  std::memcpy(&version, static_cast<const uint8_t*>(record156) + 32, 4);
  // With version 2, offset 36 is supported and 40 is not; version 3 reaches up to 76.
  if (offset < 32) return 1;
  if (offset <= 36 && version >= 2) return 1;
  if (offset <= 76 && version > 2) return 1;
  return 0;
}

int32_t SCSI_GetInternalID(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  if (!ctx || !device) return -1;
  uint32_t kind = device->kind;
  if (kind != 0 && kind != 2 && kind != 3 && kind != 4) return -1;
  if (device->scsi.target > ctx->generalInfo.devsPerBus) return -1;
  int32_t id = FsaApiGetDevtFromBLT(ctx, device->scsi.bus, device->scsi.target, device->scsi.lun);
  // Turning the handle back into an address catches a bus or lun that did not survive the packing.
  if (FsaApiGetLunFromDeviceHandle(ctx, id) != device->scsi.lun ||
      FsaApiGetBusFromDeviceHandle(ctx, id) != device->scsi.bus)
    return -1;
  return id;
}

void SCSI_GetStandardID(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* device, uint32_t internalId) {
  std::memset(device, 0, sizeof *device);
  device->kind = 0;
  device->scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, int32_t(internalId)));
  device->scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, int32_t(internalId)));
  device->scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, int32_t(internalId)));
  FSA_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof info);
  int shared = 0;
  FsaGetDriveInfo(ctx->handle, int32_t(internalId), &info, &shared);
  // Owner id 0 means no owner is recorded, so the disk is given this adapter's own serial number.
  if (info.ownerId != 0)
    device->scsi.adapterSerialNumber = FsaGetSerialFromDSOwner(uint32_t(info.ownerId), uint32_t(info.ownerId >> 32));
  else
    device->scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
}
