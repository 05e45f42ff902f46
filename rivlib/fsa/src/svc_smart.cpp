// SMART settings of a drive: asking the controller to poll it now, clearing
// the controller's SMART state, and changing the Informational Exceptions
// page (checked against what the drive lets change, written saved and
// current, read back). Every change is announced to all API clients.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct.h"
#include "fsa/diskset.h"
#include "fsa/queries.h"
#include "fsa/settings.h"

namespace {

const FSA_STATUS kSmNoMoreDevices = FSA_STATUS(10);
const FSA_STATUS kSmNotFound = FSA_STATUS(12);
const FSA_STATUS kSmNotSupported = FSA_STATUS(383);
const FSA_STATUS kSmNotVerified = FSA_STATUS(384);
const uint32_t kSmConfigChange = 5;
// More steps than a controller has device addresses: a walk that never
// reaches a drive of the mode ends as the device search does.
const int kSmMostSteps = 4096;

void SmPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void SmPutBig32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The API report every client receives: the drive's address where the
// decoded SMART events carry it, the change code after it, the serial word.
void SmAnnounce(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& device) {
  FSA_EVENT_DETAILS details;
  std::memset(&details, 0, sizeof details);
  std::memcpy(details.bytes + 8, &device, sizeof device);
  SmPut32(details.bytes + 20, kSmConfigChange);
  SmPut32(details.bytes + 24, device.scsi.adapterSerialNumber);
  AIF_SendEventToAllClients(ctx, FSA_EM_SMART, &details);
}

// The current SMART record of a named drive; its failure is thrown.
FSA_SMART_DATA SmQuery(void* handle, const FSA_STORAGE_DEVICE& device) {
  FSA_SMART_DATA data;
  std::memset(&data, 0, sizeof data);
  FSA_STATUS s = FsaApiInternalGetSmartDeviceInfo(handle, 0, &device, &data);
  if (s != FSA_STS_SUCCESS) throw s;
  return data;
}

// The caller's values against what the drive reports and lets change.
void SmCheckWanted(const FSA_SMART_DATA& want, const FSA_SMART_DATA& now) {
  if (!want.smartSupported) throw kSmNotSupported;
  if (want.mrie != now.mrie && !now.mrieChangeable) throw FSA_STATUS(377);
  if (want.mrie > 6 || want.mrie == 1) throw FSA_STATUS(337);
  if (want.dexcpt != now.dexcpt && !now.dexcptChangeable) throw FSA_STATUS(378);
  if (want.logerr != now.logerr && !now.logerrChangeable) throw FSA_STATUS(379);
  if (want.perf != now.perf && !now.perfChangeable) throw FSA_STATUS(380);
  if (want.intervalTimer / 10 != now.intervalTimer / 10 && !now.intervalTimerChangeable) throw FSA_STATUS(381);
  if (want.test != now.test && !now.testChangeable) throw FSA_STATUS(382);
  if (want.reportCount != now.reportCount && !now.reportCountChangeable) throw FSA_STATUS(387);
}

// Reads the page's current values and writes it back with the caller's
// settings, saved first, then current.
void SmWritePage(FSAAPI_CONTEXT* ctx, uint32_t id, const FSA_SMART_DATA& want) {
  uint8_t page[140] = {};
  page[0] = 0x1C;
  page[8] = 12;
  SCSI_sendfib(ctx, id, 17, page, sizeof page, 1);
  uint8_t flags = page[11];
  auto bit = [&flags](uint32_t on, uint8_t mask) { flags = on ? uint8_t(flags | mask) : uint8_t(flags & ~mask); };
  bit(want.logerr, 0x01);
  bit(want.test, 0x04);
  bit(want.dexcpt, 0x08);
  bit(want.perf, 0x80);
  const uint8_t mrie = uint8_t((page[12] & 0xF0) | (want.mrie & 0x0F));
  for (uint8_t control : {uint8_t(3), uint8_t(0)}) {
    uint8_t out[140] = {};
    out[0] = uint8_t(0x1C | control << 6);
    const uint16_t length = 12;
    std::memcpy(out + 8, &length, 2);
    out[10] = 0x1C;
    out[11] = 0x0A;
    out[12] = flags;
    out[13] = mrie;
    SmPutBig32(out + 14, want.intervalTimer);
    SmPutBig32(out + 18, want.reportCount);
    SCSI_sendfib(ctx, id, 18, out, sizeof out, 1);
  }
}

// A flag the drive reports back equals the caller's when the caller gave
// 1 for a set bit and 0 for a clear one.
bool SmFlagHeld(uint32_t want, uint32_t reread) { return want == (reread ? 1u : 0u); }

void SmVerify(const FSA_SMART_DATA& want, const FSA_SMART_DATA& reread) {
  if (want.mrie != reread.mrie || !SmFlagHeld(want.dexcpt, reread.dexcpt) || !SmFlagHeld(want.logerr, reread.logerr) ||
      !SmFlagHeld(want.perf, reread.perf) || want.intervalTimer / 10 != reread.intervalTimer / 10 ||
      want.reportCount != reread.reportCount)
    throw kSmNotVerified;
}

FSA_STATUS SmSetOne(void* handle, int next, const FSA_STORAGE_DEVICE* device, FSA_SMART_DATA* record, uint32_t mode,
                    bool* skipped);

// One step of the setting: the named drive, or with the next flag the one
// after it (the first when none is named). With the next flag a drive on a
// channel of the other mode is only passed over: its address goes into the
// record and *skipped is set.
FSA_STATUS SmSetBody(FSAAPI_CONTEXT* ctx, void* handle, int next, const FSA_STORAGE_DEVICE* device,
                     FSA_SMART_DATA* record, uint32_t mode, bool* skipped) {
  FSA_STORAGE_DEVICE theirs;
  if (void* partner = ScsiAdapterHandle(ctx, device, &theirs)) {
    if (partner != handle) {
      FSA_STATUS s = SmSetOne(partner, next, &theirs, record, mode, skipped);
      record->deviceAddress.scsi.bus = uint8_t(FsaMapPartnerToLocalBus(handle, record->deviceAddress.scsi.bus));
      return s;
    }
  }
  uint32_t search[3] = {0, 0, 1};
  if (device) {
    const int32_t id = SCSI_GetInternalID(ctx, device);
    if (id == -1) return kSmNoMoreDevices;
    search[0] = search[1] = uint32_t(id);
    search[2] = 2;
  } else if (!next) {
    return FSA_STS_BAD_PARAMETER;
  }
  if (next && SCSI_sendfib(ctx, 0, 1, search, sizeof search, 0) != FSA_STS_SUCCESS) return kSmNoMoreDevices;
  const uint32_t id = search[0];
  if (next) {
    FSA_STORAGE_DEVICE found;
    SCSI_GetStandardID(ctx, &found, id);
    const uint32_t bus = found.scsi.bus;
    if (bus >= 10 || ctx->channelModes[bus] != mode) {
      record->deviceAddress = found;
      *skipped = true;
      return FSA_STS_SUCCESS;
    }
  }
  if (CT_GetSliceFromDriveHandle(ctx, id, 1, nullptr) < 0) return kSmNotFound;
  SCSI_GetStandardID(ctx, &record->deviceAddress, id);
  const FSA_STORAGE_DEVICE address = record->deviceAddress;
  const FSA_SMART_DATA now = SmQuery(handle, address);
  record->smartSupported = now.smartSupported;
  const FSA_SMART_DATA want = *record;
  SmCheckWanted(want, now);
  SmWritePage(ctx, id, want);
  SmAnnounce(ctx, address);
  SmVerify(want, SmQuery(handle, address));
  return FSA_STS_SUCCESS;
}

FSA_STATUS SmSetOne(void* handle, int next, const FSA_STORAGE_DEVICE* device, FSA_SMART_DATA* record, uint32_t mode,
                    bool* skipped) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) { return SmSetBody(ctx, handle, next, device, record, mode, skipped); });
}

// Both exported settings: a named drive must sit on a channel of the mode;
// a walk passes over the drives of other channels and sets the first one of
// the mode after the given one.
FSA_STATUS SmSetLoop(void* handle, int next, const FSA_STORAGE_DEVICE* device, FSA_SMART_DATA* record, uint32_t mode) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!record) return FSA_STS_BAD_PARAMETER;
    if (!next) {
      if (!device) return FSA_STS_BAD_PARAMETER;
      PCK_ValidateChannelMode(ctx, mode, device, 1);
    }
    FSA_STORAGE_DEVICE after;
    const FSA_STORAGE_DEVICE* at = device;
    for (int step = 0; step < kSmMostSteps; ++step) {
      bool skipped = false;
      FSA_STATUS s = SmSetOne(handle, next, at, record, mode, &skipped);
      if (!skipped) return s;
      after = record->deviceAddress;
      at = &after;
    }
    return kSmNoMoreDevices;
  });
}

}  // namespace

extern "C" FSA_STATUS FsaUpdateSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!device) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE theirs;
    void* partner = ScsiAdapterHandle(ctx, device, &theirs);
    if (partner && partner != handle) return FsaUpdateSmartDevice(partner, &theirs);
    const FSA_SMART_DATA now = SmQuery(handle, *device);
    if (!now.smartSupported) return kSmNotSupported;
    if (now.mrie != 6) return FSA_STATUS(468);
    const int32_t id = SCSI_GetInternalID(ctx, device);
    if (id == -1) return kSmNoMoreDevices;
    uint32_t poll[2] = {7, 0};
    SCSI_sendfib(ctx, uint32_t(id), 70, poll, sizeof poll, 1);
    SmAnnounce(ctx, now.deviceAddress);
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaClearSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!device) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE theirs;
    void* partner = ScsiAdapterHandle(ctx, device, &theirs);
    if (partner && partner != handle) return FsaClearSmartDevice(partner, &theirs);
    FSA_SMART_DATA now;
    std::memset(&now, 0, sizeof now);
    FSA_STATUS s = FsaApiInternalGetSmartDeviceInfo(handle, 0, device, &now);
    if (s != FSA_STS_SUCCESS) return s;
    const int32_t id = SCSI_GetInternalID(ctx, device);
    if (id == -1) return kSmNoMoreDevices;
    uint32_t clear = 1;
    SCSI_sendfib(ctx, uint32_t(id), 68, &clear, sizeof clear, 1);
    SmAnnounce(ctx, now.deviceAddress);
    return FSA_STS_SUCCESS;
  });
}

extern "C" FSA_STATUS FsaSetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                            FSA_SMART_DATA* record) {
  return SmSetLoop(handle, next, device, record, 1);
}

extern "C" FSA_STATUS FsaSetScsiSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                                FSA_SMART_DATA* record) {
  return SmSetLoop(handle, next, device, record, 2);
}
