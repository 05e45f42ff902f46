// Storage devices and their SMART records: one device described from its
// probe record, capacity, slice and disk set, or a walk over all devices by
// the controller's device search; the exported forms keep to the channels
// of one mode. Also where the adapter services and the container engine
// reach these queries and the OS layer through their hooks.
#include "svc_devices.h"

#include <cstring>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct.h"
#include "fsa/ct_engine.h"
#include "fsa/diskset.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

// Answers device and SMART queries in layers. The exported forms check or filter by channel mode
// and call the internal forms, which pick a device by address or by the controller's search, read
// its probe record and fill the caller's record. A walk keeps no state between calls: the address
// in the record just returned is the starting point of the next call. Addresses that belong to a
// partner adapter are passed to the partner's handle, and the bus number in its reply is turned
// back into the local one.
void SvcDeviceFromId(FSAAPI_CONTEXT* ctx, int32_t id, FSA_STORAGE_DEVICE* device) {
  SCSI_GetStandardID(ctx, device, uint32_t(id));
}

// The result is -1 when the address has no internal id; SdChoose checks for that before using the
// value as unsigned.
int32_t SvcIdFromDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  return SCSI_GetInternalID(ctx, device);
}

namespace {

// Status 10 ends a walk, and SdChoose also returns it for an address without an internal id.
// Status 12 is for a direct lookup whose device has an id but cannot be described.
const FSA_STATUS kSdEndOfDevices = FSA_STATUS(10);
const FSA_STATUS kSdNotFound = FSA_STATUS(12);
// More steps than a controller has device addresses: a search that never
// ends is taken as the end of the devices.
const int kSdMostSteps = 4096;

// Reads a word in host order, as the controller's own replies are read here; SdBig32 is for fields
// in big-endian order. The bytes 00 00 01 2C give 300 through SdBig32.
uint32_t SdWord(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
uint32_t SdBig32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The device to describe: its internal id from the address, or the next one
// the controller's search finds. 1, or the status the query returns.
FSA_STATUS SdChoose(FSAAPI_CONTEXT* ctx, int next, const FSA_STORAGE_DEVICE* device, uint32_t* id) {
  // The search words are a start id, given twice, and a mode: 1 without a starting device, 2 to go
  // on after a known one. With id 5 as the start they become 5, 5, 2, and the reply puts the found
  // id in the first word.
  uint32_t search[3] = {0, 0, 1};
  if (device) {
    const int32_t known = SCSI_GetInternalID(ctx, device);
    if (known == -1) return kSdEndOfDevices;
    search[0] = search[1] = uint32_t(known);
    search[2] = 2;
  } else if (!next) {
    return FSA_STS_BAD_PARAMETER;
  }
  // A direct lookup sends no request and keeps the known id. In a walk a failed search means there
  // are no more devices, so its own status is not passed on.
  if (next && SCSI_sendfib(ctx, 0, 1, search, sizeof search, 0) != FSA_STS_SUCCESS) return kSdEndOfDevices;
  *id = search[0];
  return FSA_STS_SUCCESS;
}

// Vendor-specific inquiry bytes 8-13 (probe bytes 68-73).
bool SdProcessorMark(const uint8_t* probe, const char* mark) { return std::memcmp(probe + 68, mark, 6) == 0; }

// What a device without a usable capacity reports.
void SdNoCapacity(FSA_STORAGE_DEVICE_INFO* info) {
  // The caller still returns success with these values, so a walk can go on past a disk that gives
  // no capacity.
  info->storageDeviceUsage = 3;
  info->numBlocks = 0;
  info->isBlinking = 0;
  info->writeCacheState = 0;
  info->blockSize = 0;
  info->transferSpeed = 0;
  info->deviceStatus = 2;
  info->diskSetInfo.id = 0;
  info->diskSetInfo.creatorId = 0;
  info->diskSetInfo.kind = 0;
}

// The probe's texts, kind, address, speed and channel type.
void SdFromProbe(FSAAPI_CONTEXT* ctx, void* handle, uint32_t id, const uint8_t* probe, FSA_STORAGE_DEVICE_INFO* info) {
  // The low five bits of the first inquiry byte are the SCSI peripheral type; 0 is a disk.
  const uint32_t type = probe[36] & 0x1F;
  const uint32_t version = SdWord(probe, 108);
  info->deviceType = type;
  info->removable = probe[44] >> 7 & 1;
  info->probeVersion = uint16_t(version);
  // With version 3 or lower the slot and enclosure fields keep whatever the caller had in them.
  if (version > 3) {
    info->slotNumber = probe[32];
    info->enclosureId = 0xFF;
    if (type == 0) {
      FSA_ENCLOSURE_MGT slot;
      std::memset(&slot, 0, sizeof slot);
      slot.command = 9;
      // Bus, lun and target are packed in that order, not in the usual bus, target, lun: bus 1,
      // target 5, lun 0 gives 0x01000005.
      slot.parameters[0] = uint32_t(probe[92]) << 24 | uint32_t(probe[100]) << 16 | probe[96];
      // If the enclosure request fails, the slot from the probe and enclosure 0xFF stay in place.
      if (FsaEnclosureMgt(handle, &slot) == FSA_STS_SUCCESS) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
        info->enclosureId = bytes[44];
        info->slotNumber = bytes[52];
      }
    }
  }
  info->deviceFlags = version > 4 ? SdWord(probe, 152) : 0;
  // This bit decides later whether SdDescribe goes on to capacity and disk set data or stops with
  // fixed values.
  const uint32_t managed = probe[80] >> 1 & 1;
  info->adapterManaged = managed;
  const uint32_t kind =
      SCSI_GetDeviceProbeInfoIsSupported(probe, 120) ? TranslateFwDevTypeToFsaDevType(SdWord(probe, 120)) : 0;
  info->deviceAddress.kind = kind;
  info->deviceAddress.scsi.bus = probe[92];
  info->deviceAddress.scsi.target = probe[96];
  info->deviceAddress.scsi.lun = probe[100];
  // The texts are copied at fixed length without adding a terminator, so readers must go by the
  // field size.
  std::memcpy(info->vendorId, probe, 8);
  std::memcpy(info->productId, probe + 8, 16);
  std::memcpy(info->productRevision, probe + 24, 4);
  std::memcpy(info->vendorSpecific, probe + 60, 20);
  std::memcpy(info->probeBytes148, probe + 148, 4);

  uint8_t flags = probe[104];
  const bool doubled = probe[105] & 1;
  // A speed reported directly wins; otherwise the older byte is used and doubled when the flag is
  // set, so 80 becomes 160.
  uint32_t speed =
      SCSI_GetDeviceProbeInfoIsSupported(probe, 112) ? SdWord(probe, 112) : uint32_t(probe[106]) * (doubled ? 2 : 1);
  // For kind 0 without flag 0x20, or with a zero in byte 107, the speed is forced to 1. Clearing
  // bits 0x01 and 0x04 as well makes the fallback below end in type 1 or 2.
  if (kind == 0 && (!(flags & 0x20) || probe[107] == 0)) {
    speed = 1;
    flags &= uint8_t(~0x05);
  }
  info->transferSpeed = speed;
  // A bus type from the probe has priority. Otherwise the speed limits are tested from the highest
  // down, since a lower limit tested first would catch the faster devices too: 160 passes the 300
  // test and gives type 9.
  if (SCSI_GetDeviceProbeInfoIsSupported(probe, 116))
    info->channelType = TranslateFwBusTypeToFsaChannel(SdWord(probe, 116));
  else if (speed > 300)
    info->channelType = 10;
  else if (speed > 150)
    info->channelType = 9;
  else if (speed > 60)
    info->channelType = 7;
  else if (flags & 0x01)
    info->channelType = doubled ? 6 : 5;
  else if (flags & 0x04)
    info->channelType = doubled ? 4 : 3;
  else
    info->channelType = doubled ? 2 : 1;

  // Zero stands for no known address and also remains when the request below fails.
  info->deviceAddress64 = 0;
  if (managed) {
    if (kind == 3) {
      // Two big-endian words form the address, the first one being the upper half.
      info->deviceAddress64 = uint64_t(SdBig32(probe + 124)) << 32 | SdBig32(probe + 128);
    } else {
      uint32_t low = 0;
      if (SCSI_sendfib(ctx, id, 88, &low, sizeof low, 0) == FSA_STS_SUCCESS) info->deviceAddress64 = low;
    }
  }
}

// A disk of a disk set this adapter does not own: described by the partner
// that owns it, or reported as owned elsewhere.
void SdForeignDisk(FSAAPI_CONTEXT* ctx, void* handle, uint64_t owner, FSA_STORAGE_DEVICE_INFO* info) {
  // Looks for the first other adapter in the list whose owner id matches the disk set's owner.
  // Entry 0 is not examined, and the search stops before index 16.
  int partner = -1;
  for (uint32_t i = 1; i < ctx->adapterListCount && i < 16 && partner < 0; ++i)
    if (ctx->adapterList[i].handle && ctx->adapterList[i].handle != handle && FsaGetOwnerIdEx(handle, int(i)) == owner)
      partner = int(i);
  // Set before the lookups so that each early return leaves a complete answer; the usage value
  // then tells the cases apart: 4 for no matching partner, 3 for an address that cannot be mapped,
  // 0 for a failed partner query.
  info->taskInProgress = 0;
  info->failoverSpaceUsage = 0;
  info->deviceStatus = 3;
  if (partner < 0) {
    info->storageDeviceUsage = 4;
    return;
  }
  FSA_STORAGE_DEVICE mapped;
  if (FsaMapToPartnersPerspective(handle, &info->deviceAddress, &mapped) != FSA_STS_SUCCESS) {
    info->storageDeviceUsage = 3;
    return;
  }
  // The mapped address must name the partner's serial number, since it is handed to that partner's
  // handle.
  mapped.scsi.adapterSerialNumber = ctx->adapterList[partner].serialNumber;
  FSA_STORAGE_DEVICE_INFO theirs;
  // The partner's answer goes into a copy, so a failed or partial query does not disturb what is
  // already known locally.
  std::memcpy(&theirs, info, sizeof theirs);
  if (FsaApiInternalGetStorageDeviceInfo(ctx->adapterList[partner].handle, 0, &mapped, &theirs) != FSA_STS_SUCCESS) {
    info->storageDeviceUsage = 0;
    return;
  }
  // Just the state that the owner knows is taken over. Bus, target and lun stay as this adapter
  // sees them, while the serial number becomes the one in the owner's answer.
  info->deviceStatus = theirs.deviceStatus;
  info->storageDeviceUsage = theirs.storageDeviceUsage;
  info->failoverSpaceUsage = theirs.failoverSpaceUsage;
  info->taskInProgress = theirs.taskInProgress;
  info->deviceAddress.scsi.adapterSerialNumber = theirs.deviceAddress.scsi.adapterSerialNumber;
  info->diskSetInfo.onlineState = theirs.diskSetInfo.onlineState;
}

// A device the walk passes over sets *skip to the address to go on after.
FSA_STATUS SdDescribe(FSAAPI_CONTEXT* ctx, void* handle, int next, const FSA_STORAGE_DEVICE* device,
                      FSA_STORAGE_DEVICE_INFO* info, FSA_STORAGE_DEVICE* skip, bool* skipped) {
  if (!info) return FSA_STS_BAD_PARAMETER;
  // A walk is not forwarded: its device is a starting point for this adapter's own search.
  if (!next && device) {
    FSA_STORAGE_DEVICE theirs;
    void* partner = ScsiAdapterHandle(ctx, device, &theirs);
    // An adapter list naming this adapter as the partner would recurse.
    if (partner && partner != handle) {
      // The partner replies with its own bus number, which is translated after success so that the
      // caller can use the address on this adapter.
      FSA_STATUS s = FsaApiInternalGetStorageDeviceInfo(partner, 0, &theirs, info);
      if (s == FSA_STS_SUCCESS)
        info->deviceAddress.scsi.bus = uint8_t(FsaMapPartnerToLocalBus(handle, info->deviceAddress.scsi.bus));
      return s;
    }
  }
  // Tested after the partner hand-over, so a device of a partner can still be described through
  // the partner's own connection.
  if (ctx->connectionKind == 1) return FSA_STS_NOT_AVAILABLE_ON_OS;
  info->deviceAddress.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  info->processorKind = 0;
  uint32_t id = 0;
  FSA_STATUS s = SdChoose(ctx, next, device, &id);
  if (s != FSA_STS_SUCCESS) return s;
  uint8_t probe[204];
  s = SCSI_GetDeviceProbeInfo(ctx, id, probe);
  if (s != FSA_STS_SUCCESS) return s;
  SdFromProbe(ctx, handle, id, probe, info);

  // Devices that are not managed disks get fixed values and still count as found; the capacity and
  // slice requests are made for managed disks alone.
  if (!info->adapterManaged || info->deviceType != 0) {
    info->numBlocks = 0;
    info->failoverSpaceUsage = 0;
    info->deviceStatus = 2;
    info->storageDeviceUsage = 0;
    info->taskInProgress = 0;
    info->isBlinking = 0;
    info->writeCacheState = 1;
    info->blockSize = 0;
    info->diskSetInfo.kind = 0;
    const uint32_t type = info->deviceType;
    if (type == 3 || type == 14) {
      // Type 14 counts as a manager whatever its marks; type 3 needs the PPCMGR mark. Both are
      // then reported as type 3, with processorKind telling them apart.
      const bool manager = type == 14 || SdProcessorMark(probe, "PPCMGR");
      info->processorKind = manager ? 3 : SdProcessorMark(probe, "SAF-TE") ? 2 : 1;
      info->deviceType = 3;
      // Every lun of an enclosure manager answers for the same processor:
      // the walk goes on past the target's last lun.
      if (manager && next && info->deviceAddress.scsi.lun != 0) {
        *skip = info->deviceAddress;
        // Lun 0 of a manager is returned. When the walk later finds lun 1 of the same target, this
        // sets the start to lun 7, so the next search leaves the target.
        skip->kind = 0;
        skip->scsi.lun = 7;
        *skipped = true;
      }
    }
    return FSA_STS_SUCCESS;
  }

  uint8_t capacity[24] = {};
  // A successful request with zero blocks is treated like a failed one.
  if (SCSI_sendfib(ctx, id, 6, capacity, sizeof capacity, 0) != FSA_STS_SUCCESS || SdWord(capacity, 0) == 0) {
    SdNoCapacity(info);
    return FSA_STS_SUCCESS;
  }
  // A negative slice means that the drive has none. That is not an error yet, because a disk owned
  // by another adapter is still reported below.
  const int slice = CT_GetSliceFromDriveHandle(ctx, id, 0, nullptr);
  uint32_t sliceType = 0;
  if (slice >= 0) {
    // CT_GetSliceInfo fills six values; the third, drive and fifth are needed for the call and not
    // used afterwards.
    uint32_t usable = 0, maxUsable = 0, third = 0, drive = 0, fifth = 0;
    CT_GetSliceInfo(ctx, uint32_t(slice), &usable, &maxUsable, &third, &drive, &fifth, &sliceType);
    info->numUsableBlocks = usable;
    info->maxUsableBlocks = maxUsable;
  }
  info->numBlocks = SdWord(capacity, 0);
  info->blockSize = SdWord(capacity, 4);
  info->isBlinking = ctx->blinkManager ? uint32_t(ctx->blinkManager->IsDriveBlinking(&info->deviceAddress)) : 0;
  // Write cache states: 2 when the option bit is missing, 3 for on, 4 for off. Devices that are
  // not managed disks got 1 above.
  if (!(ctx->generalInfo.supportedOptions2 & 0x4)) {
    info->writeCacheState = 2;
  } else {
    uint32_t on = 0;
    CT_GetDeviceCachePolicy(ctx, id, &on);
    info->writeCacheState = on ? 3 : 4;
  }
  info->isCandidateSpare =
      (ctx->generalInfo.supportedOptions2 & 0x8) && !ctx->metadataDisabled ? CT_IsCandidateSpare(ctx, id) : 0;

  int shared = 0;
  // If this query fails, the ownership tests are left out and the disk is judged by its slice
  // alone.
  if (FsaGetDriveInfo(handle, int32_t(id), &info->diskSetInfo, &shared) == FSA_STS_SUCCESS) {
    info->sharedBus = uint32_t(shared);
    // Must come before the owner comparison: a type 3 slice without a creator is reported as usage
    // 2 even when the owner ids differ.
    if (slice >= 0 && sliceType == 3 && info->diskSetInfo.creatorId == 0) {
      info->storageDeviceUsage = 2;
      info->deviceStatus = 3;
      return FSA_STS_SUCCESS;
    }
    // A disk of another owner returns here, before the slice and partition tests, which describe
    // this adapter's own view.
    if (info->diskSetInfo.ownerId != FsaGetOwnerId(handle)) {
      SdForeignDisk(ctx, handle, info->diskSetInfo.ownerId, info);
      return FSA_STS_SUCCESS;
    }
  } else {
    info->sharedBus = uint32_t(shared);
  }
  if (slice >= 0 && sliceType == 7) {
    info->storageDeviceUsage = 5;
    info->deviceStatus = 3;
    info->taskInProgress = 0;
    info->failoverSpaceUsage = 0;
    return FSA_STS_SUCCESS;
  }
  // A disk without a slice ends a direct lookup with status 12. In a walk its own address becomes
  // the new start, so the caller never sees it.
  if (slice < 0) {
    if (!next) return kSdNotFound;
    SCSI_GetStandardID(ctx, skip, id);
    *skipped = true;
    return FSA_STS_SUCCESS;
  }
  info->deviceStatus = 0;
  const int mbr = CT_MbrExists(ctx, uint32_t(slice));
  // This result also clears the block counts stored above, so the disk looks the same as one
  // without capacity.
  if (mbr == 2) {
    SdNoCapacity(info);
    return FSA_STS_SUCCESS;
  }
  // The partition result is tested first: a value of 1 gives usage 1 even for a type 3 slice,
  // which otherwise gives 2; the rest are 0.
  info->storageDeviceUsage = mbr == 1 ? 1 : sliceType == 3 ? 2 : 0;
  info->failoverSpaceUsage = CT_GetSliceFailoverCount(ctx, uint32_t(slice));
  FSA_TASK_DESCRIPTOR tasks[29];
  std::memset(tasks, 0, sizeof tasks);
  // The task list is fetched for its count; the descriptors themselves are not used.
  info->taskInProgress = AIF_GetTaskListForScsi(ctx, id, tasks) > 0 ? 1 : 0;
  return FSA_STS_SUCCESS;
}

// The Informational Exceptions page (0x1C), current (control 0) or
// changeable (control 1) values; throws the request's failure.
void SdReadExceptionsPage(FSAAPI_CONTEXT* ctx, uint32_t id, uint32_t control, uint8_t* page140) {
  std::memset(page140, 0, 140);
  // The control value sits in the top two bits: current values give 0x1C, changeable ones 0x5C.
  // The reply comes back in the same buffer, so it is cleared before each request.
  page140[0] = uint8_t(0x1C | control << 6);
  page140[8] = 12;
  SCSI_sendfib(ctx, id, 17, page140, 140, 1);
}

// Fills a SMART record in stages. Once the address is known, a device without usable SMART data
// still returns success, with everything but the address zero; callers must look at
// smartSupported, not at the status.
FSA_STATUS SdSmart(FSAAPI_CONTEXT* ctx, void* handle, int next, const FSA_STORAGE_DEVICE* device,
                   FSA_SMART_DATA* data) {
  if (!data) return FSA_STS_BAD_PARAMETER;
  // Unlike the device query, this one hands a walk over to the partner too, with next passed on
  // unchanged.
  if (device) {
    FSA_STORAGE_DEVICE theirs;
    void* partner = ScsiAdapterHandle(ctx, device, &theirs);
    if (partner && partner != handle) {
      FSA_STATUS s = FsaApiInternalGetSmartDeviceInfo(partner, next, &theirs, data);
      if (s == FSA_STS_SUCCESS)
        data->deviceAddress.scsi.bus = uint8_t(FsaMapPartnerToLocalBus(handle, data->deviceAddress.scsi.bus));
      return s;
    }
  }
  if (ctx->connectionKind == 1) return FSA_STS_NOT_AVAILABLE_ON_OS;
  uint32_t id = 0;
  FSA_STATUS s = SdChoose(ctx, next, device, &id);
  if (s != FSA_STS_SUCCESS) return s;
  uint8_t probe[204];
  s = SCSI_GetDeviceProbeInfo(ctx, id, probe);
  if (s != FSA_STS_SUCCESS) {
    // A walk passes the probe's status on. A direct lookup returns the asked address with status
    // 12; device cannot be null there, because SdChoose refuses a call with neither next nor a
    // device.
    if (next) return s;
    data->deviceAddress = *device;
    return kSdNotFound;
  }
  // Clears the whole record before writing the address, so it serves both as the starting state
  // and as the way back when a later request fails.
  auto address = [&] {
    std::memset(data, 0, sizeof *data);
    data->deviceAddress.kind =
        SCSI_GetDeviceProbeInfoIsSupported(probe, 120) ? TranslateFwDevTypeToFsaDevType(SdWord(probe, 120)) : 0;
    data->deviceAddress.scsi.bus = probe[92];
    data->deviceAddress.scsi.target = probe[96];
    data->deviceAddress.scsi.lun = probe[100];
    data->deviceAddress.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  };
  address();
  if (!(probe[80] & 1)) return FSA_STS_SUCCESS;
  if (CT_GetSliceFromDriveHandle(ctx, id, 0, nullptr) < 0) return FSA_STS_SUCCESS;
  uint8_t page[140];
  // The request reports failure by throwing. It is caught here so that a device without this page
  // gives an address-only record instead of ending the query.
  try {
    SdReadExceptionsPage(ctx, id, 0, page);
  } catch (FSA_STATUS) {
    return FSA_STS_SUCCESS;
  }
  if ((probe[36] & 0x1F) != 0 || !(probe[80] & 2)) return FSA_STS_SUCCESS;
  data->smartSupported = 1;
  // The mode page starts at offset 9 of the buffer, so its flag byte 2 is at 11. A flag byte of
  // 0x88 sets perf and dexcpt and leaves test and logerr at 0.
  const uint8_t flags = page[11];
  data->perf = flags >> 7 & 1;
  data->dexcpt = flags >> 3 & 1;
  data->test = flags >> 2 & 1;
  data->logerr = flags & 1;
  data->mrie = page[12] & 0xF;
  // The timer and the report count are big-endian, as SCSI mode pages define them.
  data->intervalTimer = SdBig32(page + 13);
  data->reportCount = SdBig32(page + 17);
  uint32_t value[2] = {};
  bool failed = SCSI_sendfib(ctx, id, 67, value, sizeof value, 0) != FSA_STS_SUCCESS;
  if (!failed) {
    data->errorCount = value[0];
    try {
      // Overwrites the buffer with the change mask, which is possible because the current values
      // have already been copied out. A set bit in the mask means that the drive lets that bit be
      // changed.
      SdReadExceptionsPage(ctx, id, 1, page);
      const uint8_t can = page[11];
      data->mrieChangeable = (page[12] & 0xF) != 0;
      data->dexcptChangeable = (can & 0x08) != 0;
      data->logerrChangeable = (can & 0x01) != 0;
      data->perfChangeable = (can & 0x80) != 0;
      data->reportCountChangeable = page[17] != 0;
      data->intervalTimerChangeable = page[13] != 0;
      data->testChangeable = (can & 0x04) != 0;
    } catch (FSA_STATUS) {
      failed = true;
    }
  }
  // Either late failure drops the half-filled record, smartSupported included, so the caller does
  // not get current values without the error count and change mask.
  if (failed) address();
  return FSA_STS_SUCCESS;
}

// The exported forms: a named device must sit on a channel of the mode;
// a walk passes over devices of other channels.
template <typename Record, typename Query>
FSA_STATUS SdOnChannels(FSAAPI_CONTEXT* ctx, void* handle, uint32_t mode, int next, const FSA_STORAGE_DEVICE* device,
                        Record* out, Query query) {
  // In a walk the device is merely the starting point and may sit on a channel of the other mode,
  // so it is not checked.
  if (!next && device) PCK_ValidateChannelMode(ctx, mode, device, 1);
  FSA_STATUS s = query(handle, next, device, out);
  // Runs for walks alone; a direct lookup is queried once. With bus 0 in mode 1 and bus 1 in mode
  // 2, a mode 2 walk passes over a device on bus 0 and searches on from its address.
  for (int step = 0; next && s == FSA_STS_SUCCESS && out; ++step) {
    if (step == kSdMostSteps) return kSdEndOfDevices;
    const uint32_t bus = out->deviceAddress.scsi.bus;
    // The bus is compared with 10 first, so a larger number neither indexes the mode table nor
    // matches.
    if (bus < 10 && ctx->channelModes[bus] == mode) break;
    // A copy is needed because the next query writes to out while it still reads its starting
    // address.
    const FSA_STORAGE_DEVICE after = out->deviceAddress;
    s = query(handle, 1, &after, out);
  }
  return s;
}

// The guard of FsaGuarded without the entry/exit log.
template <typename Body>
FSA_STATUS SdGuardedQuietly(void* handle, Body&& body) {
  // Turns a thrown status into a return value, so no FSA_STATUS exception leaves the exported C
  // function.
  try {
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
    if (!ctx) return FSA_STS_INVALID_HANDLE;
    FSA_STATUS st = FsaEntryCheck(ctx, START_READ_ONLY_ROUTINE);
    if (st != FSA_STS_SUCCESS) return st;
    // Created after the entry check has passed and kept until the body is done, also when the body
    // throws.
    FINISH_OPEN finish(ctx);
    return FsaGuardedBody(ctx, START_READ_ONLY_ROUTINE, std::forward<Body>(body));
  } catch (FSA_STATUS s) {
    return s;
  }
}

}  // namespace

// Goes through the exported form, so the engine sees mode 1 channels alone. The untyped pointer
// must refer to a full FSA_STORAGE_DEVICE_INFO.
FSA_STATUS SvcEngineDeviceInfo(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, void* info384) {
  return FsaGetStorageDeviceInfo(ctx->handle, 0, device, static_cast<FSA_STORAGE_DEVICE_INFO*>(info384));
}

uint32_t SvcEngineUsage(FSAAPI_CONTEXT* ctx, uint32_t container) { return faos_CtrGetUsage(ctx, int(container)); }

FSA_STATUS FsaApiInternalGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                              FSA_STORAGE_DEVICE_INFO* info) {
  // Repeats SdDescribe until a device is not skipped, within the step limit. The guard's lambda
  // changes next, which is this function's own copy.
  return FsaGuarded("FsaApiInternalGetStorageDeviceInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    FSA_STORAGE_DEVICE after;
    const FSA_STORAGE_DEVICE* at = device;
    for (int step = 0; step < kSdMostSteps; ++step) {
      bool skipped = false;
      FSA_STATUS s = SdDescribe(ctx, handle, next, at, info, &after, &skipped);
      if (!skipped) return s;
      // From the second round on, the same variable is both the start and the skip target. That
      // works because SdDescribe has finished reading the start before it writes a new one.
      at = &after;
      next = 1;
    }
    return kSdEndOfDevices;
  });
}

FSA_STATUS FsaApiInternalGetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                            FSA_SMART_DATA* data) {
  // Needs no loop of its own: SdSmart skips no devices and returns a record with just the address
  // for those without SMART data.
  return FsaGuarded("FsaApiInternalGetSmartDeviceInfo", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return SdSmart(ctx, handle, next, device, data); });
}

extern "C" FSA_STATUS FsaGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                              FSA_STORAGE_DEVICE_INFO* info) {
  return FsaGuarded("FsaGetStorageDeviceInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // Mode 1 selects the channels. The inner query enters the guard a second time with the same
    // handle.
    return SdOnChannels(ctx, handle, 1, next, device, info, FsaApiInternalGetStorageDeviceInfo);
  });
}

extern "C" FSA_STATUS FsaGetScsiStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                                  FSA_STORAGE_DEVICE_INFO* info) {
  return FsaGuarded("FsaGetScsiStorageDeviceInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    // Same query as the form above, for channels of mode 2; a walk must stay with one form, since
    // each passes over the other's devices.
    return SdOnChannels(ctx, handle, 2, next, device, info, FsaApiInternalGetStorageDeviceInfo);
  });
}

extern "C" FSA_STATUS FsaGetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                            FSA_SMART_DATA* data) {
  return FsaGuarded("FsaGetSmartDeviceInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    return SdOnChannels(ctx, handle, 1, next, device, data, FsaApiInternalGetSmartDeviceInfo);
  });
}

extern "C" FSA_STATUS FsaGetScsiSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                                FSA_SMART_DATA* data) {
  // Uses the guard without the log, though the internal query it calls is still guarded under its
  // own name.
  return SdGuardedQuietly(handle, [&](FSAAPI_CONTEXT* ctx) {
    return SdOnChannels(ctx, handle, 2, next, device, data, FsaApiInternalGetSmartDeviceInfo);
  });
}
