// The battery-backed write cache: its NVRAM and battery state through the
// file-system command FIB, the release of orphaned cache buffers, battery
// reconditioning and the announcement of a new battery.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/ct.h"
#include "fsa/settings.h"

namespace {

const uint32_t kNvCommand = 30;
const uint32_t kNvReadState = 1, kNvRecondition = 10;
const uint32_t kNvNoSoftwareBattery = 0x200;
// Just long enough for the word at offset 432, the last one FsaNvram reads.
const size_t kNvReply = 436;

// FsaNvram opens with the read-only routine for every operation, so those that change something
// need this test of the access mode.
bool NvWriteMode(const FSAAPI_CONTEXT* ctx) {
  return ctx->accessMode == 1 || ctx->accessMode == 3 || ctx->accessMode == 6;
}

uint32_t NvU32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}

// One NVRAM sub-command; the reply when both of its statuses are good.
void NvRequest(FSAAPI_CONTEXT* ctx, uint32_t sub, uint8_t* reply) {
  // Word 0 holds the command, word 1 the sub-command, and the remaining 48 bytes stay zero.
  uint8_t request[56] = {};
  std::memcpy(request, &kNvCommand, 4);
  std::memcpy(request + 4, &sub, 4);
  FS_SendReceiveFib(ctx, request, sizeof request, reply, kNvReply);
  // The file-system status is judged before the NVRAM status behind it. Either failure goes to
  // FsaThrowStatus, with 166 or 167, which is why FsaNvram uses the reply without a check of its
  // own.
  if (const uint32_t response = NvU32(reply, 0)) {
    UtilPrintDebugFormatted("FsaNvram: Bad response Status = %d\n", int(response));
    FsaThrowStatus(166);
  }
  if (const uint32_t command = NvU32(reply, 4)) {
    UtilPrintDebugFormatted("FsaNvram: Bad NVRAM Command status = %d\n", int(command));
    FsaThrowStatus(167);
  }
}

// Renumbers the controller's value: 1 becomes 2, 4 becomes 1, 3 stays 3, and everything else, 2
// included, becomes 0.
uint32_t NvBatteryState(uint32_t reported) {
  switch (reported) {
    case 1: return 2;
    case 3: return 3;
    case 4: return 1;
    default: return 0;
  }
}

// 1 orphaned buffers exist, 0 none; any other value is the check's failure.
FSA_STATUS NvOrphans(FSAAPI_CONTEXT* ctx, int release, bool* orphaned) {
  const int r = FsaAreThereOphanRawBuffers(ctx->handle, release);
  if (r != 0 && r != 1) return FSA_STATUS(r);
  *orphaned = r == 1;
  return FSA_STS_SUCCESS;
}

// Sets scsiMethod to 3 for the current scope and restores the old value on every exit, exceptions
// included. Copying is disabled so that one object does one restore.
class NvMethodScope {
 public:
  explicit NvMethodScope(FSAAPI_CONTEXT* ctx) : ctx_(ctx), saved_(ctx->scsiMethod) { ctx->scsiMethod = 3; }
  ~NvMethodScope() { ctx_->scsiMethod = saved_; }
  NvMethodScope(const NvMethodScope&) = delete;
  NvMethodScope& operator=(const NvMethodScope&) = delete;

 private:
  FSAAPI_CONTEXT* ctx_;
  uint32_t saved_;
};

}  // namespace

FSA_STATUS NVRAM_NewBattery(FSAAPI_CONTEXT* ctx, uint32_t parameter) {
  NvMethodScope method(ctx);
  // The low 16 bits alone are sent: 0x12345 goes out as 0x2345. A failed send is reported as 535,
  // whatever its own status was.
  uint16_t low = uint16_t(parameter);
  return SCSI_sendfib(ctx, 0, 0xF0000, &low, sizeof low, 0) == FSA_STS_SUCCESS ? FSA_STS_SUCCESS : FSA_STATUS(535);
}

// Operation 0 reads the state, 1 releases orphaned buffers, 2 starts reconditioning and 3
// announces a new battery. Operation 0 alone works without write access.
extern "C" FSA_STATUS FsaNvram(void* handle, uint32_t operation, FSA_NVRAM_INFO* info) {
  return FsaGuarded("FsaNvram", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (ctx->connectionKind == 1) return FSA_STS_NOT_IMPLEMENTED;
    if (operation > 3) return FSA_STATUS(92);
    if (operation != 0 && !NvWriteMode(ctx)) return FSA_STS_NEED_READ_WRITE;
    // Operations 1 and 2 do not use info, so null is accepted for them.
    if ((operation == 0 || operation == 3) && !info) return FSA_STS_BAD_PARAMETER;
    bool orphaned = false;
    switch (operation) {
      case 0: {
        FSA_STATUS s = NvOrphans(ctx, 0, &orphaned);
        if (s != FSA_STS_SUCCESS) return s;
        uint8_t reply[kNvReply] = {};
        NvRequest(ctx, kNvReadState, reply);
        const uint32_t state = NvU32(reply, 8);
        // Orphaned buffers override the controller's own state with 2. Otherwise the state is
        // capped at 4, so a reported 7 becomes 4.
        info->state = orphaned ? 2 : state > 4 ? 4 : state;
        info->batteryState = NvBatteryState(NvU32(reply, 12));
        info->value432 = NvU32(reply, 432);
        info->value428 = NvU32(reply, 428);
        return FSA_STS_SUCCESS;
      }
      // Succeeds whether or not there was something to release; the orphaned flag is not passed
      // on.
      case 1: return NvOrphans(ctx, 1, &orphaned);
      case 2: {
        // This option bit blocks reconditioning on all adapter types, while the new battery
        // announcement is refused for it on type 18 alone.
        if (ctx->generalInfo.supportedOptions & kNvNoSoftwareBattery) return FSA_STATUS(602);
        uint8_t reply[kNvReply] = {};
        NvRequest(ctx, kNvRecondition, reply);
        return FSA_STS_SUCCESS;
      }
      default:
        if (ctx->generalInfo.adapterType == 18 && (ctx->generalInfo.supportedOptions & kNvNoSoftwareBattery))
          return FSA_STATUS(601);
        return NVRAM_NewBattery(ctx, info->batteryParameter);
    }
  });
}

extern "C" FSA_STATUS FsaNvramEx(void* handle, uint32_t index, uint32_t operation, FSA_NVRAM_INFO* info) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (index != 0 && ctx->connectionKind == 1) return FSA_STS_NOT_IMPLEMENTED;
    void* other = nullptr;
    FSA_STATUS s = FsaGetHandleFromIndex(handle, index, &other);
    // FsaNvram runs its own guard on the handle found, inside this one, and repeats the
    // connectionKind test there. Index 0 therefore passes the test above but can still be refused.
    return s != FSA_STS_SUCCESS ? s : FsaNvram(other, operation, info);
  });
}
