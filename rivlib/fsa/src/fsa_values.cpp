// Value translations of the API: adapter types and their texts, firmware
// bus and device types, device handles; the memory dump and small service
// utilities.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>

#include "fsa/channel.h"
#include "fsa/ct.h"
#include "fsa/replace_file.h"
#include "hwio/hwio.h"

namespace {
// Bit of supportedOptions2 that selects the wide handle layout; the functions that split and build
// device handles must agree on it.
const uint32_t kExtendedHandles = 0x200000;
// A null context counts as the narrow layout.
bool Extended(const FSAAPI_CONTEXT* ctx) { return ctx && (ctx->generalInfo.supportedOptions2 & kExtendedHandles); }
// The wide layout keeps the bus in bits 24 to 31 and reads it as signed, so 0xFF becomes -1. The
// narrow one uses bits 7 to 12: handle 0x95 gives bus 1, with lun 1 and target 5 in the bits
// below.
int32_t BusOf(const FSAAPI_CONTEXT* ctx, int32_t h) {
  uint32_t u = uint32_t(h);
  return Extended(ctx) ? int32_t(int8_t(u >> 24)) : int32_t((u >> 7) & 0x3F);
}
}  // namespace

// 0 means no known type. Several platforms count only with a certain oem value, and platform 19
// always finds a type: 10 for oem 2, 11 for oem 3 and 12 for the rest.
FSA_ADAPTER_TYPE TranslatePLATtoAT(uint32_t platform, uint32_t oem) {
  switch (platform) {
    case 1: return 1;
    case 5:
    case 6: return 4;
    case 7: return 3;
    case 8: return 6;
    case 9: return 5;
    case 10: return 7;
    case 12: return 8;
    case 13: return oem == 2 ? 9 : 0;
    case 14: return oem == 2 ? 14 : 0;
    case 15: return oem == 1 ? 15 : 0;
    case 16: return oem == 1 ? 16 : 0;
    case 17: return oem == 1 ? 17 : 0;
    case 18: return oem == 2 ? 13 : 0;
    case 19: return oem == 2 ? 10 : oem == 3 ? 11 : 12;
    case 20: return oem == 1 ? 18 : 0;
    case 21: return oem == 7 ? 21 : 19;
    case 22: return 20;
  }
  return 0;
}

void TranslateAdapterTypeToText(FSA_ADAPTER_TYPE type, uint32_t oem, wchar_t* text) {
  static const wchar_t* const kModels[] = {
      L"No Info",       L"SW Simulator",  L"Hardware",      L"Unknown",       L"Unknown",       L"FSA 2100 PCI",
      L"FSA 2200 PCI",  L"FSA 3200 SCSI", L"FSA 3400 SCSI", L"FSA 4100 ROMB", L"FSA 5100 SCSI", L"FSA 5200 SCSI",
      L"FSA 5300 SCSI", L"FSA 4200 ROMB", L"FSA 4300 ROMB", L"FSA 6100 SATA", L"FSA 6200 SATA", L"FSA 6400 SATA",
      L"FSA 7100 SAS",  L"FSA 7200 SAS",  L"FSA 8100 SAS",  L"FSA 8200 SAS",
  };
  // The bound must follow the table: a type past its end, such as the 22 set by
  // PopulateOSIndependentPartAdapterEnum, reads as "Unknown".
  const wchar_t* t = type < sizeof kModels / sizeof kModels[0] ? kModels[type] : L"Unknown";
  if (oem == 9 && type == 19) t = L"FSA 7200 SAS/R";
  if (oem == 9 && type == 20) t = L"FSA 8100 SAS/R";
  // The caller's buffer must hold 18 characters, because wcsncpy pads to 17 and the terminator
  // follows.
  std::wcsncpy(text, t, 17);
  text[17] = L'\0';
}

uint32_t TranslateFwBusTypeToFsaChannel(uint32_t busType) { return busType >= 1 && busType <= 13 ? busType : 0; }

uint32_t TranslateFwDevTypeToFsaDevType(uint32_t devType) {
  switch (devType) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
  }
  // Type 1 is the catch-all, which is why firmware type 1 has to be mapped to 0 above.
  return 1;
}

uint32_t FsaApiGetBusFromDeviceHandle(FSAAPI_CONTEXT* ctx, int32_t h) {
  if (h == -1) return 255;
  int32_t bus = BusOf(ctx, h);
  // The bus field can hold more than the four buses accepted here, and a wide one can be negative;
  // both end as 255, which the target and lun functions test for.
  return bus > 3 || bus < 0 ? 255 : uint32_t(bus);
}

uint32_t FsaApiGetTargetFromDeviceHandle(FSAAPI_CONTEXT* ctx, int32_t h) {
  // The marker is 0xFFFF and not 255, because a wide handle has 16 bits for the target and 255 is
  // an ordinary value there.
  if (h == -1 || FsaApiGetBusFromDeviceHandle(ctx, h) == 255) return 0xFFFF;
  return Extended(ctx) ? uint32_t(h) & 0xFFFF : uint32_t(h) & 0xF;
}

uint32_t FsaApiGetLunFromDeviceHandle(FSAAPI_CONTEXT* ctx, int32_t h) {
  if (h == -1 || FsaApiGetBusFromDeviceHandle(ctx, h) == 255) return 255;
  return Extended(ctx) ? (uint32_t(h) >> 16) & 0xFF : (uint32_t(h) >> 4) & 0x7;
}

// Inverse of the three functions above: their three markers together give -1 again. Narrow
// example: bus 1, lun 1, target 5 give 0x80 + 0x10 + 5 = 0x95. Values are masked and not checked,
// so target 17 would be stored as 1.
int32_t FsaApiGetDevtFromBLT(FSAAPI_CONTEXT* ctx, uint32_t bus, uint32_t target, uint32_t lun) {
  if (bus == 255 && target == 0xFFFF && lun == 255) return -1;
  if (Extended(ctx)) return int32_t(((bus & 0xFF) << 24) | ((lun & 0xFF) << 16) | (target & 0xFFFF));
  return int32_t(((bus & 0x3F) << 7) | ((lun & 7) << 4) | (target & 0xF));
}

// Changes only a to z, whatever the locale, and hands a null pointer back unchanged.
wchar_t* FA_wcsupr(wchar_t* text) {
  for (wchar_t* p = text; p && *p; ++p)
    if (*p >= L'a' && *p <= L'z') *p = wchar_t(*p - 32);
  return text;
}

extern "C" FSA_STATUS FsaReadAdapterMemory(void* handle, uint32_t address, uint32_t length, int overwrite,
                                           const char* path) {
  return FsaGuarded("FsaReadAdapterMemory", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!path) return FSA_STS_BAD_PARAMETER;
    if (!overwrite) {
      // Without overwrite, a file that can be opened ends the call before any adapter memory is
      // read.
      int probe = hwio::open(path, O_RDONLY, 0);
      if (probe >= 0) {
        hwio::close(probe);
        return FSA_STATUS(414);
      }
    }
    // Written beside the path and renamed over it. A dump that ends early
    // still takes the name when there was no file (what was read is kept),
    // never over an earlier dump.
    const bool existed = hwio::access(path, F_OK) == 0;
    FaosReplaceFile file(path, 0600);
    int fd = file.Open();
    if (fd < 0) return FSA_STATUS(415);
    FSA_STATUS s = FSA_STS_SUCCESS;
    uint8_t piece[512];
    // Reads in pieces of at most 512 bytes: a length of 1300 takes 512, 512 and 276. A length of 0
    // skips the loop and still commits an empty file.
    while (length > 0) {
      uint32_t n = length < 512 ? length : 512;
      s = CT_GetMemory(ctx, address, n, piece);
      if (s != FSA_STS_SUCCESS) break;
      // A short write counts as a failure just like -1 does.
      if (hwio::write(fd, piece, n) != ssize_t(n)) {
        s = FSA_STATUS(416);
        break;
      }
      address += n;
      length -= n;
    }
    // Commit is tried after a full dump, or after a partial one if no file was there. Its own
    // failure becomes 416 only when the dump had succeeded, so an earlier read or write error
    // keeps its status.
    if ((s == FSA_STS_SUCCESS || !existed) && !file.Commit() && s == FSA_STS_SUCCESS) s = FSA_STATUS(416);
    return s;
  });
}

extern "C" uint32_t UtilTimeStampAdapter(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (!ctx) return FSA_STS_INVALID_HANDLE;
  ctx->serviceTime = uint32_t(hwio::now_ms() / 1000);
  return FSA_STS_SUCCESS;
}

extern "C" uint32_t UtilGetServerRegHandle(void* handle, uint32_t* value) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // The output is set to 0 for an unknown handle, and a null pointer is accepted, which leaves a
  // mere check of the handle.
  if (value) *value = ctx ? ctx->serviceRegistration : 0;
  return ctx ? FSA_STS_SUCCESS : FSA_STS_INVALID_HANDLE;
}
