// Operations on single storage devices: probe information, task starts, the
// numbered device operations with their partner forwarding, the SCSI
// pass-through and the drive self-test over it, the disk PHY mode page and
// the list of disks containers miss.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "fsa/ct.h"
#include "fsa/ct_engine.h"
#include "fsa/storage.h"

namespace {

const uint32_t kSdoTaskRunning = 1;

uint32_t SdoWord(const uint8_t* p, size_t at) {
  uint32_t w;
  std::memcpy(&w, p + at, 4);
  return w;
}

// The task kind and the device id travel in the record, while the FIB itself is addressed to
// object 0. The last argument makes a failure leave as a thrown status, so the starters built on
// this have no result to check.
void SdoStartTask(FSAAPI_CONTEXT* ctx, uint32_t kind, uint32_t repair, uint32_t id) {
  uint32_t record[5] = {kind, 0, repair, id, 0};
  SCSI_sendfib(ctx, 0, 48, record, sizeof record, 1);
}

bool SdoReadWrite(const FSAAPI_CONTEXT* ctx) {
  FSA_ACCESS m = ctx->accessMode;
  return m == FSA_ACC_READ_WRITE || m == FSA_ACC_LL_READ_WRITE || m == FSA_ACC_UTILITY;
}

// The guard of the pause-tolerant device operations: lookup, mode and
// partner checks, FINISH_OPEN and the adapter mutex; thrown statuses are
// returned.
template <typename Body>
FSA_STATUS SdoGuarded(const char* name, void* handle, Body&& body) {
  return FsaGuarded(name, handle, START_READ_ONLY_PAUSE_OK_ROUTINE, std::forward<Body>(body));
}

// Sends a request word and reads the state from the second word of the same buffer. State 2
// becomes status 12 and anything higher a general failure, whatever the operation.
FSA_STATUS SdoDeviceState(FSAAPI_CONTEXT* ctx, uint32_t id, uint32_t request, uint32_t op, uint32_t* out) {
  uint32_t data[2] = {request, 0};
  FSA_STATUS s = SCSI_sendfib(ctx, id, 96, data, sizeof data, 0);
  if (s == FSA_STATUS(72)) return FSA_STS_NOT_SUPPORTED;
  if (s != FSA_STS_SUCCESS) return s;
  uint32_t state = data[1];
  if (state == 2) return FSA_STATUS(12);
  if (state > 2) return FSA_STS_GENERAL_FAILURE;
  // Operation 102 is a query, so state 0 is a valid answer here and is stored in out. For 100 and
  // 101 the same state 0 ends below as a general failure, because they succeed only with state 1.
  if (op == 102) {
    *out = state != 0 ? 1 : 0;
    return FSA_STS_SUCCESS;
  }
  return state == 1 ? FSA_STS_SUCCESS : FSA_STS_GENERAL_FAILURE;
}

// Runs one operation on a device of this adapter; partner devices have been forwarded before. Some
// failures are returned and others thrown by the called checks, so it has to run inside the guard
// that turns thrown statuses into results.
FSA_STATUS SdoRun(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, uint32_t op,
                  const FSA_STORAGE_DEVICE_ARGS* args, uint32_t* out) {
  int32_t id = SCSI_GetInternalID(ctx, device);
  // The slice stays -1 for the operations that skip the lookup. SCSI_hasDosPartition takes a
  // negative slice as having no DOS partition.
  int slice = -1;
  if (op != 11 && op != 100 && op != 101 && op != 103)
    slice = CT_GetSliceFromDriveHandle(ctx, uint32_t(id), 1, nullptr);
  // Blinking is handled ahead of the access mode check, so it also works on a handle opened
  // without write access.
  if (op == FSA_SDO_BLINK_DRIVE) {
    if (!args) return FSA_STS_BAD_PARAMETER;
    SCSI_BlinkDrive(ctx, device, args->blinkDuration);
    return FSA_STS_SUCCESS;
  }
  if (!SdoReadWrite(ctx)) return FSA_STS_NEED_READ_WRITE;
  if (op == FSA_SDO_REMOVE_DEAD_PARTITIONS) PCK_ValidateChannelMode(ctx, 1, device, 1);
  uint32_t u = uint32_t(id);
  switch (op) {
    case FSA_SDO_VERIFY:
    case FSA_SDO_VERIFY_REPLACE:
      PCK_ThrowIfScsiDeviceIs(ctx, u, kSdoTaskRunning);
      SCSI_StartVerify(ctx, u, op == FSA_SDO_VERIFY_REPLACE);
      return FSA_STS_SUCCESS;
    // The three zero variants share one path by falling through. This one must pass both the DOS
    // partition and the MBR check, the next one the MBR check alone, and the plain ones neither. A
    // failed check returns 20 before anything on the disk is touched.
    case FSA_SDO_ZERO_IF_NO_DOS_PARTITION:
      if (SCSI_hasDosPartition(ctx, slice) == 1) return FSA_STATUS(20);
      [[fallthrough]];
    case FSA_SDO_ZERO_IF_NO_MBR:
      if (CT_MbrExists(ctx, uint32_t(slice)) != 0) return FSA_STATUS(20);
      [[fallthrough]];
    case FSA_SDO_ZERO:
    case FSA_SDO_ZERO_REMOVE_CONTAINERS:
      PCK_ThrowIfScsiDeviceIs(ctx, u, kSdoTaskRunning);
      // The checks come before SCSI_StartZero because zeroing destroys what containers keep on the
      // disk. The flag is 1 for the variant that may remove containers and 0 for the others.
      PCK_CheckAndRemoveActiveCtrs(ctx, u, op == FSA_SDO_ZERO_REMOVE_CONTAINERS, 0);
      SCSI_StartZero(ctx, u);
      return FSA_STS_SUCCESS;
    case FSA_SDO_REMOVE_DEAD_PARTITIONS:
      CT_RemoveDeadPartitions(ctx, u, args ? args->partition : nullptr);
      return FSA_STS_SUCCESS;
    case FSA_SDO_WRITE_CACHE:
      // The controller's option bits are tested before args, so an adapter without this feature
      // answers "not supported" even when args is null.
      if (!(ctx->generalInfo.supportedOptions2 & 0x4)) return FSA_STS_NOT_SUPPORTED;
      if (!args) return FSA_STS_BAD_PARAMETER;
      CT_SetDeviceCachePolicy(ctx, u, args->writeCacheEnable);
      return FSA_STS_SUCCESS;
    case FSA_SDO_DOWN_DEVICE:
    case FSA_SDO_FORCE_DOWN_DEVICE:
    case FSA_SDO_ENABLE_DEVICE: {
      // Plain down runs the container check first. The forced variant skips it, and enabling a
      // device has no need of it.
      if (op == FSA_SDO_DOWN_DEVICE) PCK_CheckAndRemoveActiveCtrs(ctx, u, 0, 0);
      // Both down variants send the same word 6 and differ just in the check above; enable sends
      // 5.
      uint32_t data[2] = {op == FSA_SDO_ENABLE_DEVICE ? 5u : 6u, 0};
      return SCSI_sendfib(ctx, u, 80, data, sizeof data, 0);
    }
    case 100:
    case 101:
    case 102:
      if (op == 102 && !out) return FSA_STS_BAD_PARAMETER;
      // Maps the operation to the request word: 100 sends 1, 101 sends 2 and the query 102 sends
      // 0. Out may be null for the first two, since SdoDeviceState writes it for 102 alone.
      return SdoDeviceState(ctx, u, op == 100 ? 1 : op == 101 ? 2 : 0, op, out);
    case FSA_SDO_DELETE_PPI_BUNDLES: CT_Delete_PPI_Bundles(ctx, u); return FSA_STS_SUCCESS;
    case FSA_SDO_SECURE_ERASE:
      if (!(ctx->generalInfo.supportedOptions2 & 0x40)) return FSA_STS_NOT_SUPPORTED;
      PCK_ThrowIfScsiDeviceIs(ctx, u, kSdoTaskRunning);
      SCSI_StartSecureErase(ctx, u);
      return FSA_STS_SUCCESS;
  }
  return FSA_STATUS(92);
}

// In fixed-format sense data the key is the low half of byte 2; the upper bits are flags and must
// be masked off before comparing.
uint8_t SdoSenseKey(const uint8_t* sense) { return sense[2] & 0x0F; }

}  // namespace

// --- Internal requests -------------------------------------------------------------

FSA_STATUS SCSI_GetDeviceProbeInfo(FSAAPI_CONTEXT* ctx, uint32_t internalId, void* record204) {
  if (!ctx || !record204) return FSA_STS_BAD_PARAMETER;
  // Tries the 204-byte form of the probe record first and falls back to a 108-byte form when the
  // controller refuses it. SCSI_GetDeviceProbeInfoIsSupported tells afterwards which offsets can
  // be used.
  auto* r = static_cast<uint8_t*>(record204);
  std::memset(r, 0, 204);
  FSA_STATUS s = SCSI_sendfib(ctx, internalId, 11, r, 204, 0);
  if (s == FSA_STATUS(72)) {
    // The refused request has already copied its reply into the record, so it is cleared again
    // before the shorter request.
    std::memset(r, 0, 204);
    s = SCSI_sendfib(ctx, internalId, 5, r, 108, 0);
    // The word at 108 is the version that SCSI_GetDeviceProbeInfoIsSupported reads. Zero marks the
    // short form and limits callers to offsets below 108.
    std::memset(r + 108, 0, 4);
    // With both forms refused, the device and not the request is taken as the cause, and callers
    // see 12 instead of 72.
    if (s == FSA_STATUS(72)) s = FSA_STATUS(12);
  }
  return s;
}

int SCSI_GetDeviceProbeInfoIsSupported(const void* record204, uint32_t offset) {
  if (!record204) return 0;
  // The short form covers these offsets, so no version is needed. Beyond them, version 2 supports
  // offset 120 but not 124, and version 1 supports neither.
  if (offset < 108) return 1;
  uint32_t version = SdoWord(static_cast<const uint8_t*>(record204), 108);
  return offset <= 120 && version > 1 ? 1 : 0;
}

int SCSI_hasDosPartition(FSAAPI_CONTEXT* ctx, int slice) {
  if (slice < 0) return 0;
  uint32_t usable = 0, maxUsable = 0, third = 0, deviceId = 0, fifth = 0, type = 0;
  // The call fills six values, of which only the last, the partition type, is used here.
  CT_GetSliceInfo(ctx, uint32_t(slice), &usable, &maxUsable, &third, &deviceId, &fifth, &type);
  return type == 3 ? 1 : 0;
}

void SCSI_StartVerify(FSAAPI_CONTEXT* ctx, uint32_t internalId, int repair) {
  try {
    SdoStartTask(ctx, 4, repair ? 1 : 0, internalId);
  } catch (FSA_STATUS s) {
    // A refusal of the verify task gets its own status, 518; other failures pass through
    // unchanged. The zero and secure erase starters do no such translation, so their callers see
    // 72.
    if (s == FSA_STATUS(72)) throw FSA_STATUS(518);
    throw;
  }
}

void SCSI_StartZero(FSAAPI_CONTEXT* ctx, uint32_t internalId) { SdoStartTask(ctx, 6, 0, internalId); }

void SCSI_StartSecureErase(FSAAPI_CONTEXT* ctx, uint32_t internalId) { SdoStartTask(ctx, 9, 0, internalId); }

// --- Device operations -------------------------------------------------------------

extern "C" FSA_STATUS FsaStorageDevice(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t op,
                                       const FSA_STORAGE_DEVICE_ARGS* args) {
  FsaApiEntryExit log("FsaStorageDevice");
  // Operations from 100 up belong to FsaStorageDevice2, which has the out pointer that 102 needs.
  // This test comes before the handle is looked at, so even a bad handle gets "not supported".
  if (op > 99) return FSA_STS_NOT_SUPPORTED;
  return FsaStorageDevice2(handle, device, op, args, nullptr);
}

extern "C" FSA_STATUS FsaStorageDevice2(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t op,
                                        const FSA_STORAGE_DEVICE_ARGS* args, uint32_t* out) {
  return SdoGuarded("FsaStorageDevice2", handle, [&](FSAAPI_CONTEXT* ctx) {
    // While the adapter is paused, only operations 100 to 103 are let through. The guard admits
    // paused adapters in general, so this line is what stops the rest.
    if (ctx->pausedFlag && !(op >= 100 && op <= 103)) return FSA_STS_ADAPTER_PAUSED;
    if (ctx->connectionKind == 1) return FSA_STS_NOT_IMPLEMENTED;
    if (!device) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE translated;
    // A device behind the partner adapter is handled by calling this function again with the
    // partner's handle and the translated address. The pause, connection and parameter checks then
    // run once more for the partner.
    if (void* partner = ScsiAdapterHandle(ctx, device, &translated))
      return FsaStorageDevice2(partner, &translated, op, args, out);
    return SdoRun(ctx, device, op, args, out);
  });
}

extern "C" FSA_STATUS FsaSendScsiCommand(void* handle, const FSA_STORAGE_DEVICE* device, unsigned cdbLength,
                                         unsigned char* cdb, unsigned* transferred, unsigned char* data,
                                         unsigned dataLength, FSA_SCSI_DATA_DIR direction, int autoSense,
                                         unsigned* senseLength, unsigned char* sense, unsigned senseSize,
                                         unsigned* srbStatus) {
  return SdoGuarded("FsaSendScsiCommand", handle, [&](FSAAPI_CONTEXT* ctx) {
    // A paused adapter still takes pass-through commands when option bit 0x8 is set and metadata
    // is not disabled; both conditions are needed.
    if (ctx->pausedFlag && !((ctx->generalInfo.supportedOptions2 & 0x8) && !ctx->metadataDisabled))
      return FSA_STS_ADAPTER_PAUSED;
    FSA_STORAGE_DEVICE translated;
    // The lookup is skipped for a null device, which the parameter check further down rejects.
    // Forwarding comes before the remaining checks because the bus limit must be that of the
    // adapter that owns the device.
    if (void* partner = device ? ScsiAdapterHandle(ctx, device, &translated) : nullptr)
      return FsaSendScsiCommand(partner, &translated, cdbLength, cdb, transferred, data, dataLength, direction,
                                autoSense, senseLength, sense, senseSize, srbStatus);
    if (ctx->connectionKind == 1) return FSA_STS_NOT_IMPLEMENTED;
    if (!device || device->scsi.bus >= ctx->generalInfo.numBuses) return FSA_STS_BAD_PARAMETER;
    if (cdbLength == 0 || !cdb || !transferred || !srbStatus) return FSA_STS_BAD_PARAMETER;
    FSA_STATUS s = faos_SendScsiCommand(ctx, device, cdbLength, cdb, transferred, data, dataLength, direction,
                                        autoSense, senseLength, sense, senseSize, srbStatus);
    if (s == FSA_STS_SUCCESS) {
      // Bit 0x80 of the SRB status says that sense data came back. It is turned into the sense
      // length, 0 when absent, and then removed so that callers can compare plain codes: 0x84
      // becomes 0x04.
      if (autoSense && !(*srbStatus & 0x80) && senseLength) *senseLength = 0;
      *srbStatus &= ~0x80u;
    }
    return s;
  });
}

extern "C" FSA_STATUS FsaOnlineDiskDiagnostic(void* handle, const FSA_STORAGE_DEVICE* device, uint32_t test,
                                              FSA_DISK_DIAGNOSTIC* record) {
  try {
    // Entry is spelled out here instead of using FsaGuarded: handle lookup, entry check,
    // FINISH_OPEN, then the guarded body. The outer try catches statuses thrown before the body
    // takes over.
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
    if (!ctx) return FSA_STS_INVALID_HANDLE;
    FSA_STATUS st = FsaEntryCheck(ctx, START_READ_WRITE_ROUTINE);
    if (st != FSA_STS_SUCCESS) return st;
    FINISH_OPEN finish(ctx);
    return FsaGuardedBody(ctx, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT*) {
      if (!record || !device) return FSA_STS_BAD_PARAMETER;
      if (ctx->connectionKind == 1) return FSA_STS_NOT_IMPLEMENTED;
      std::memset(record, 0, sizeof *record);
      unsigned char cdb[10] = {};
      unsigned cdbLength = 6, dataLength = 0;
      FSA_SCSI_DATA_DIR direction = FSA_SCSI_DATA_NONE;
      const char* what = nullptr;
      switch (test) {
        // 0x1D is SEND DIAGNOSTIC, with the self-test code in the top three bits of byte 1: 0x80
        // is code 4, 0x20 code 1 and 0x40 code 2. Codes 1 and 2 run in the background, so the
        // command returns while the test is still going.
        case 1: cdb[0] = 0x1D, cdb[1] = 0x80, what = "Abort DST"; break;
        case 2: cdb[0] = 0x1D, cdb[1] = 0x20, what = "Short DST"; break;
        case 3: cdb[0] = 0x1D, cdb[1] = 0x40, what = "Extended DST"; break;
        // REQUEST SENSE returns its sense bytes as ordinary data, so the progress is later read
        // from data and not from the sense buffer.
        case 4: cdb[0] = 0x03, cdb[4] = 32, dataLength = 32, direction = FSA_SCSI_DATA_IN, what = "DST progress"; break;
        case 5:
          // LOG SENSE: 0x50 asks for the current values of page 0x10, the self-test results, and
          // bytes 7 and 8 give the length 0x0100, which is the 256 bytes of the data buffer.
          cdb[0] = 0x4D, cdb[2] = 0x50, cdb[7] = 0x01, cdb[8] = 0x00, cdbLength = 10, dataLength = 256;
          direction = FSA_SCSI_DATA_IN, what = "DST results";
          break;
        case 6: cdb[0] = 0x1D, cdb[1] = 0x04, what = "Default DST"; break;
        default: return FSA_STS_BAD_PARAMETER;
      }
      uint8_t data[256] = {}, sense[32] = {};
      unsigned transferred = 0, senseLength = 32, srb = 0;
      FSA_STATUS s = FsaSendScsiCommand(handle, device, cdbLength, cdb, &transferred, dataLength ? data : nullptr,
                                        dataLength, direction, 1, &senseLength, sense, sizeof sense, &srb);
      UtilPrintDebugFormatted("FsaOnlineDiskDiagnostic - %s returns status %d, scsi status 0x%02X\n", what, int(s),
                              srb);
      if (s != FSA_STS_SUCCESS) return s;
      // Besides plain success, 0x12 counts as an answer, because it reports a data length mismatch
      // and a drive may return less than was asked for. The tests that read data accept it; those
      // that start or abort one insist on 1.
      bool srbOk = srb == 1 || srb == 0x12;
      bool senseBack = senseLength != 0;
      // State 2 is the starting value and remains when no branch below recognizes the outcome.
      record->state = 2;
      // Whether the test's own success branch filled the record.
      bool applied = false;
      switch (test) {
        case 1:
          if (srb == 1) record->state = 7, applied = true;
          break;
        case 2:
        case 3:
          if (srb == 1) record->state = 1, applied = true;
          break;
        case 6:
          if (srb == 1) {
            // The default self-test runs in the foreground, so success means it has finished and
            // passed, while the short and extended tests have merely been started and get state 1.
            record->state = 5, applied = true;
          } else if (senseBack && SdoSenseKey(sense) == 4) {
            // Sense key 4 is a hardware error, taken as a failed test. Applied stays false so that
            // the sense bytes are still copied into the record below.
            record->state = 6;
          }
          break;
        case 4:
          if (srbOk) {
            applied = true;
            record->senseKey = data[2] & 0x0F;
            record->asc = data[12];
            record->ascq = data[13];
            record->state = 4;
            // Key 2 with 0x04/0x09 is the drive's report of a self-test in progress.
            if (record->senseKey == 2 && record->asc == 0x04 && record->ascq == 0x09) record->state = 3;
            if (record->senseKey == 0x0B && record->asc == 0x3E && record->ascq == 0x03) record->state = 7;
            if (data[15] == 0x80) {
              // The drive gives progress as a fraction of 65536, scaled here to thousandths:
              // 0x8000 gives 32768 * 1000 >> 16 = 500. Even 0xFFFF gives 999, so 1000 is not
              // reached this way.
              uint32_t indicator = (uint32_t(data[16]) << 8) | data[17];
              record->progress = (indicator * 1000) >> 16;
            }
          }
          break;
        case 5:
          // Byte 0 must name the page that was asked for. The first log entry is skipped when
          // bytes 10 and 11, its power-on hours, are both zero, and the state then stays 2.
          if (srbOk && data[0] == 0x10 && (data[10] || data[11])) {
            applied = true;
            // The low half of byte 8 is the result of the newest test: 0 passed, 1 and 2 aborted,
            // 4 to 7 failed, 15 still running. Unlisted values leave state 2.
            switch (data[8] & 0x0F) {
              case 0: record->state = 5; break;
              case 1:
              case 2: record->state = 7; break;
              case 3: record->state = 8; break;
              case 4:
              case 5:
              case 6:
              case 7: record->state = 6; break;
              case 15: record->state = 3; break;
              default: break;
            }
            record->senseKey = data[20] & 0x0F;
            record->asc = data[21];
            record->ascq = data[22];
          }
          break;
      }
      // The sense buffer is used just when the branch above took nothing from the data; otherwise
      // it would replace the values read from the drive's answer.
      if (!applied && senseBack) {
        record->senseKey = SdoSenseKey(sense);
        record->asc = sense[12];
        record->ascq = sense[13];
      }
      // Sense key 5 is an illegal request, meaning the drive does not know the command. The record
      // keeps its sense values although the call reports a failure.
      if (senseBack && record->senseKey == 5) return FSA_STS_NOT_SUPPORTED;
      return FSA_STS_SUCCESS;
    });
  } catch (FSA_STATUS s) {
    return s;
  }
}

// --- Disk PHY page and missing disks -----------------------------------------------

extern "C" FSA_STATUS FsaGetDiskSasPhyInfo(void* handle, const FSA_STORAGE_DEVICE* device, uint8_t* first48,
                                           uint8_t* second48) {
  return FsaGuarded("FsaGetDiskSasPhyInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    if (!first48 || !second48) return FSA_STS_BAD_PARAMETER;
    std::memset(first48, 0, 48);
    std::memset(second48, 0, 48);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[255]());
    std::unique_ptr<uint8_t[]> sense(new (std::nothrow) uint8_t[255]());
    if (!data || !sense) return FSA_STS_OUT_OF_MEMORY;
    // MODE SENSE(6) for page 0x19, subpage 1, with 255 bytes, the largest length its single length
    // byte can hold.
    unsigned char cdb[6] = {0x1A, 0x00, 0x19, 0x01, 0xFF, 0x00};
    unsigned transferred = 0, senseLength = 0, srb = 0;
    FSA_STATUS s = FsaSendScsiCommand(handle, device, 6, cdb, &transferred, data.get(), 255, FSA_SCSI_DATA_IN, 1,
                                      &senseLength, sense.get(), 255, &srb);
    if (s != FSA_STS_SUCCESS) return s;
    if (srb != 1 && srb != 0x12 && srb != 0x23) return FSA_STATUS(58);
    uint8_t* d = data.get();
    // The page starts at 12, behind a 4-byte header and an 8-byte block descriptor. The top two
    // bits of its code are flags, so 0x59 must be masked to 0x19 before the comparison.
    d[12] &= 0x3F;
    if (d[12] != 0x19 || d[13] != 1) return FSA_STS_GENERAL_FAILURE;
    // Byte 19 is the number of PHYs, whose 48-byte descriptors start at 20 and 68. Both outputs
    // were cleared before, so a PHY that is absent reads as zeros, and any beyond the second are
    // left out.
    if (d[19] != 0) {
      std::memcpy(first48, d + 20, 48);
      if (d[19] > 1) std::memcpy(second48, d + 68, 48);
    }
    return s;
  });
}

extern "C" FSA_STATUS FsaGetMissingDiskList(void* handle, FSA_STORAGE_DEVICE_INFO* list, uint32_t capacity,
                                            uint32_t* count) {
  return FsaGuarded("FsaGetMissingDiskList", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // This call rebuilds the adapter's list, so it must come before CT_MissingDisksOf reads it.
    FSA_STATUS s = CT_GetMissingDiskList(ctx);
    if (s != FSA_STS_SUCCESS) return s;
    FSA_MISSING_DISKS* missing = CT_MissingDisksOf(ctx);
    uint32_t n = missing ? missing->count : 0;
    // Nothing is written unless the whole list fits, and count is not set on this path;
    // FsaGetMissingDiskCount gives the size needed. With no missing disks, a null list is
    // accepted.
    if (capacity < n || (n && !list)) return FSA_STS_GENERAL_FAILURE;
    for (uint32_t i = 0; i < n; ++i) {
      FSA_STORAGE_DEVICE_INFO& r = list[i];
      // The cookie is a device handle and unpacks into bus, target and lun like that of a present
      // disk.
      int32_t h = int32_t(missing->entries[i].cookie);
      r.deviceAddress.kind = 1;
      r.deviceAddress.scsi.bus = uint8_t(FsaApiGetBusFromDeviceHandle(ctx, h));
      r.deviceAddress.scsi.target = uint8_t(FsaApiGetTargetFromDeviceHandle(ctx, h));
      r.deviceAddress.scsi.lun = uint8_t(FsaApiGetLunFromDeviceHandle(ctx, h));
      // The disk cannot be asked for its identity, so fixed texts stand in. Each copy includes the
      // terminating zero: seven letters and the zero make 8 bytes.
      std::memcpy(r.vendorId, "UNKNOWN", 8);
      std::memcpy(r.productId, "XXXXXXXXXXXXXXX", 16);
      std::memcpy(r.productRevision, "XXX", 4);
      std::memcpy(r.probeBytes148, "   ", 4);
      std::memset(r.vendorSpecific, 0, sizeof r.vendorSpecific);
      r.deviceStatus = 2;
      r.numBlocks = r.blockSize = r.isBlinking = r.writeCacheState = r.transferSpeed = 0;
      r.deviceAddress64 = 0;
      r.failoverSpaceUsage = r.taskInProgress = 0;
      r.diskSetInfo.id = r.diskSetInfo.creatorId = 0;
      r.diskSetInfo.kind = 0;
    }
    if (count) *count = n;
    return FSA_STS_SUCCESS;
  });
}

// One word carries either the count or a failure status, so callers have to tell the two apart by
// value.
extern "C" uint32_t FsaGetMissingDiskCount(void* handle) {
  FsaApiEntryExit log("FsaGetMissingDiskCount");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  FSA_STATUS st = FsaEntryCheck(ctx, START_READ_ONLY_ROUTINE);
  if (st != FSA_STS_SUCCESS) return st;
  FINISH_OPEN finish(ctx);
  return FsaGuardedBody(ctx, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT*) {
    FSA_STATUS s = CT_GetMissingDiskList(ctx);
    if (s != FSA_STS_SUCCESS) throw s;
    FSA_MISSING_DISKS* missing = CT_MissingDisksOf(ctx);
    // The guarded body returns a status, so the count is cast to that type on its way out.
    return FSA_STATUS(missing ? missing->count : 0);
  });
}
