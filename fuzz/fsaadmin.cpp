// Feeds arbitrary controller replies to the controller settings, NVRAM,
// logs and dumps: the seam's ioctl answers every FIB with the next 480 bytes
// of the input over its payload, so battery replies (classic and extended),
// the NVRAM state, NVRAM event log data with any count and length, history
// log sizes and pieces, defect list headers and chunks, Informational
// Exceptions pages with their changeable masks, and continued transfers of
// any total come from it.
// Nothing may be written beyond the caller's buffers.
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/channel.h"
#include "fsa/diagnostic.h"
#include "fsa/queries.h"
#include "fsa/settings.h"
#include "hwio/hwio.h"

namespace {

const uint8_t* g_admData;
size_t g_admSize;
size_t g_admAt;
bool g_admFailed;

int AdmIoctl(int, unsigned long code, void* arg) {
  auto* buf = static_cast<uint8_t*>(arg);
  if (code != aacabi::FSACTL_SENDFIB && code != aacabi::FSACTL_SEND_LARGE_FIB) return -1;
  // Past the input every request fails, so no walk goes on for ever: the
  // first ioctl itself, the rest with a failing FIB status (a failed ioctl
  // is formatted into the message table each time, the input's whole cost).
  if (g_admAt >= g_admSize) {
    if (!g_admFailed) {
      g_admFailed = true;
      errno = EIO;
      return -1;
    }
    std::memset(buf + 32, 0xFF, 4);
    return 0;
  }
  std::memset(buf + 32, 0, 480);
  size_t k = g_admSize - g_admAt;
  if (k > 480) k = 480;
  std::memcpy(buf + 32, g_admData + g_admAt, k);
  g_admAt += 480;
  return 0;
}

void AdmText(const char* text, uintptr_t user) {
  if (std::strlen(text) >= 4096) std::abort();
  *reinterpret_cast<size_t*>(user) += 1;
}

// No file here: the entry log the API appends to when an administrator made
// it is absent, without asking the real file system on every call.
int AdmAccess(const char*, int) {
  errno = ENOENT;
  return -1;
}

void AdmSleep(unsigned) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed =
      hwio::set_fn("ioctl", &AdmIoctl) && hwio::set_fn("access", &AdmAccess) && hwio::set_fn("sleep_ms", &AdmSleep);
  (void)installed;
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    return c;
  }();
  g_admData = data;
  g_admSize = size;
  g_admAt = 0;
  g_admFailed = false;
  const uint8_t first = size ? data[0] : 0;
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  std::memset(&g, 0, sizeof g);
  g.supportedOptions = (first & 1) ? 0x10000u : 0;
  g.supportedOptions2 = 0x10;
  g.adapterType = (first & 2) ? 8 : 3;
  ctx->scsiMethod = 1;
  void* h = ctx->handle;

  std::vector<uint8_t> battery(sizeof(FSA_BATTERY_INFO) + 8, 0x5A);
  FsaBattery(h, 1 + (first >> 7), reinterpret_cast<FSA_BATTERY_INFO*>(battery.data()));
  for (size_t i = sizeof(FSA_BATTERY_INFO); i < battery.size(); ++i)
    if (battery[i] != 0x5A) std::abort();
  if (ctx->scsiMethod != 1) std::abort();

  FSA_NVRAM_INFO nv{};
  FsaNvram(h, 0, &nv);
  if (nv.state > 4) std::abort();

  const uint32_t room = 1 + ((first >> 2) & 0xF) * 200;
  std::vector<uint8_t> log(room + 8, 0xA5);
  FsaGetNvramEventLog(h, log.data(), room);
  for (size_t i = room; i < log.size(); ++i)
    if (log[i] != 0xA5) std::abort();

  uint32_t count = 3;
  std::vector<uint8_t> errors(36 + 4, 0x3C);
  FsaGetDriveErrorTable(h, &count, errors.data());
  if (count > 3 || errors[36] != 0x3C) std::abort();

  g.numBuses = 2;
  g.devsPerBus = 16;
  FSA_STORAGE_DEVICE dev = {0, {0, 1, 0, 0, 0}};
  std::vector<FSA_DISK_DEFECT> defects(21, FSA_DISK_DEFECT{0xAB, 0xAB, 0xAB});
  uint32_t defectCount = 0;
  FsaGetDiskDefects(h, &dev, first & 1, &defectCount, defects.data(), 20);
  if (defects[20].cylinder != 0xAB) std::abort();

  // SMART settings over arbitrary pages, changeable masks, device searches
  // and re-read values: the walk ends, the caller's record is all it writes.
  ctx->channelModes[0] = 1;
  ctx->channelModes[1] = 2;
  std::vector<uint8_t> smart(sizeof(FSA_SMART_DATA) + 8, 0x6B);
  auto* record = reinterpret_cast<FSA_SMART_DATA*>(smart.data());
  std::memset(record, 0, sizeof *record);
  record->smartSupported = 1;
  record->mrie = first % 7;
  record->intervalTimer = first;
  FsaSetSmartDeviceInfo(h, first & 1, (first & 8) ? &dev : nullptr, record);
  FsaSetScsiSmartDeviceInfo(h, 1, nullptr, record);
  FsaUpdateSmartDevice(h, &dev);
  FsaClearSmartDevice(h, &dev);
  for (size_t i = sizeof(FSA_SMART_DATA); i < smart.size(); ++i)
    if (smart[i] != 0x6B) std::abort();

  size_t pieces = 0;
  uint32_t mask = FSA_DIAG_HISTORY | FSA_DIAG_LAST_RUN | FSA_DIAG_BATTERY;
  FsaDiagnostic(h, 0, &mask, AdmText, reinterpret_cast<uintptr_t>(&pieces));
  return 0;
}
