// Controller logs and diagnostics: the drive error table in both forms, the
// dead-drive log, the PPI table clear, the online self-diagnostic and the
// NVRAM event log (FIB 900, its data fetched as a continued transfer).
#include <cstring>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/channel.h"
#include "fsa/ct.h"
#include "fsa/settings.h"

namespace {

const uint32_t kLgLogsOption2 = 0x10;
// This bit gates the self-diagnostic alone; the drive error table, dead-drive log and event log
// calls test kLgLogsOption2 instead.
const uint32_t kLgDiagOption2 = 0x1;
const uint32_t kLgVmLogs = 21;
const uint32_t kLgPiece = 432;
const uint32_t kLgFetch = 4096;
const uint32_t kLgEmpty = 366, kLgData = 201;
// An event log entry is 144 bytes: an 8-byte head and a 136-byte notification. It becomes a
// 332-byte slot in the caller's buffer, so input and output offsets advance by different steps.
const size_t kLgSlot = 332, kLgEntry = 144, kLgNotify = 136, kLgAifBody = 472;

bool LgHasLogs(const FSAAPI_CONTEXT* ctx) { return (ctx->generalInfo.supportedOptions2 & kLgLogsOption2) != 0; }

// A zeroed 512-byte FIB of the given command and Size.
void LgFib(_FIB& fib, uint16_t command, uint16_t size) {
  // Cleared first, so payload words a caller does not set go out as 0 instead of leftover stack
  // content.
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = command;
  fib.Header.StructType = 1;
  fib.Header.Size = size;
}

// The offset counts bytes from the start of the payload, not words; memcpy keeps the read valid at
// an unaligned offset.
uint32_t LgWord(const _FIB& fib, size_t payloadAt) {
  uint32_t v;
  std::memcpy(&v, fib.data + payloadAt, 4);
  return v;
}

// Callers that leave throwFlag at 1 ignore the returned status, while those that pass 0 hand it
// on. Pass p1 to read the first parameter word back after the call; otherwise a local zero takes
// its place.
FSA_STATUS LgCommand(FSAAPI_CONTEXT* ctx, uint32_t vm, uint32_t sub, void* reply = nullptr, uint32_t length = 0,
                     int throwFlag = 1, uint32_t* p1 = nullptr) {
  uint32_t a = 0, b = 0, c = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, sub, p1 ? p1 : &a, &b, &c, nullptr, 0, reply, length, throwFlag, vm, nullptr);
  return s;
}

// Ends a transfer the controller opened without fetching its data.
void LgCloseTransfer(FSAAPI_CONTEXT* ctx, _FIB& opened) {
  uint32_t a = 0, b = 0, c = 0;
  // The same continuation call as the fetch in LgEventLog, but without a reply buffer and with
  // throwFlag 0. Its status is dropped, so the caller's own error is the one returned.
  CT_SendReceiveFIB(ctx, 0, &a, &b, &c, nullptr, 0, nullptr, 0, 0, 2, &opened);
}

// Opens the transfer with FIB 900, checks the announced length against both buffers, fetches the
// data, then converts entry by entry. In the result, byte 0 is the count; slot i starts at 332 *
// i, with a word copied from the entry at offset 4 and the parsed event at offset 8. The rest of a
// slot is left as the caller had it.
FSA_STATUS LgEventLog(FSAAPI_CONTEXT* ctx, uint8_t* result, uint32_t size) {
  _FIB fib;
  LgFib(fib, 900, 464);
  FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
  if (LgWord(fib, 0) != 0) return FSA_STATUS(37);
  const uint32_t response = LgWord(fib, 8);
  // An empty log is a success, but it still needs one byte of room for the count of 0. No transfer
  // is closed on this path.
  if (response == kLgEmpty) {
    if (size < 1) return FSA_STS_BUFFER_TOO_SMALL;
    result[0] = 0;
    return FSA_STS_SUCCESS;
  }
  if (response != kLgData) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return FSA_STATUS(38);
  }
  const uint32_t length = LgWord(fib, 12);
  // More than the fetch buffer holds cannot be read whole; the transfer is
  // closed either way so the controller does not keep it open.
  if (length > kLgFetch) {
    LgCloseTransfer(ctx, fib);
    return FSA_STATUS(37);
  }
  // Rounded up: a length of 433 makes (433 + 431) / 432 = 2 pieces, so the caller must offer at
  // least 332 * 2 + 1 = 665 bytes. This early test runs before the fetch; the loop below still
  // checks the room for each slot.
  const uint64_t pieces = (uint64_t(length) + kLgPiece - 1) / kLgPiece;
  if (uint64_t(size) < kLgSlot * pieces + 1) {
    LgCloseTransfer(ctx, fib);
    return FSA_STS_BUFFER_TOO_SMALL;
  }
  // Zero-filled, so the count byte reads as 0 if the fetch delivers nothing.
  std::vector<uint8_t> data(kLgFetch, 0);
  uint32_t a = 0, b = 0, c = 0;
  // Passing the opened FIB ties this call to the transfer that the 900 command started.
  CT_SendReceiveFIB(ctx, 0, &a, &b, &c, nullptr, 0, data.data(), kLgFetch, 1, 2, &fib);
  const uint32_t count = data[0];
  result[0] = uint8_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 1 + kLgEntry * i;
    // Entries follow the count byte, so entry 1 starts at 145 and needs a length of at least 289.
    // As length is at most 4096 here, this also keeps the reads inside data. The count is already
    // in result[0] when this fails, so the result may be used on success only.
    if (at + kLgEntry > length || uint64_t(kLgSlot) * i + 8 + sizeof(FSA_EVENT) > size) return FSA_STS_BUFFER_TOO_SMALL;
    // The parser reads a whole AIF body; the entry's notification is shorter.
    uint8_t body[kLgAifBody] = {};
    std::memcpy(body, data.data() + at + 8, kLgNotify);
    FSA_EVENT event;
    std::memset(&event, 0, sizeof event);
    ParseAifEventNotifyFib(ctx, nullptr, body, &event.type, &event.details);
    uint8_t* slot = result + kLgSlot * i;
    std::memcpy(slot + 4, data.data() + at + 4, 4);
    std::memcpy(slot + 8, &event, sizeof event);
  }
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" {

FSA_STATUS FsaClearPPITable(void* handle) {
  // No option bit is tested here, unlike the calls for the drive error table. The command's status
  // is dropped.
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    LgCommand(ctx, 2, 202);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaOnlineControllerDiagnostic(void* handle) {
  return FsaGuarded(nullptr, handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!(ctx->generalInfo.supportedOptions2 & kLgDiagOption2)) return FSA_STS_NOT_SUPPORTED;
    _FIB fib;
    LgFib(fib, 800, 4);
    FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
    UtilPrintDebugFormatted("FsaOnlineControllerDiagnostic: got %d\n", int(fib.data[0]));
    // A nonzero first payload byte in the reply means that the diagnostic failed; the value itself
    // goes to the debug output alone.
    return fib.data[0] ? FSA_STS_GENERAL_FAILURE : FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaClearDriveErrorTable(void* handle) {
  return FsaGuarded("FsaClearDriveErrorTable", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    LgCommand(ctx, kLgVmLogs, 1);
    return FSA_STS_SUCCESS;
  });
}

// On entry count is the room in entries, on return the number delivered. With null entries or a
// count of 0 it returns the total instead, so a caller can ask for the size first.
FSA_STATUS FsaGetDriveErrorTable(void* handle, uint32_t* count, void* entries) {
  return FsaGuarded("FsaGetDriveErrorTable", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    if (!count) return FSA_STS_BAD_PARAMETER;
    const uint32_t capacity = *count;
    uint32_t total = 0;
    LgCommand(ctx, kLgVmLogs, 2, &total, sizeof total);
    *count = total;
    if (entries && capacity && total) {
      // With room for 10 and a total of 25, n is 10 and 120 bytes are fetched at 12 bytes an
      // entry. The count is set to 0 before the fetch, so an exception from it does not leave a
      // number that claims valid entries.
      const uint32_t n = total < capacity ? total : capacity;
      *count = 0;
      LgCommand(ctx, kLgVmLogs, 3, entries, n * 12);
      *count = n;
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaGetDriveErrorTableSize(void* handle, uint32_t* size) {
  return FsaGuarded("FsaGetDriveErrorTableSize", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    if (!size) return FSA_STS_BAD_PARAMETER;
    *size = 0;
    uint32_t p1 = 0;
    // The size comes back in the first parameter word, not in a reply buffer. The caller's size
    // stays 0 unless the command succeeds.
    FSA_STATUS s = LgCommand(ctx, kLgVmLogs, 14, nullptr, 0, 0, &p1);
    if (s == FSA_STS_SUCCESS) *size = p1;
    return s;
  });
}

FSA_STATUS FsaGetDriveErrorTable2(void* handle, uint32_t length, void* table) {
  // An empty buffer is refused before the guard runs, so this answer does not depend on the
  // handle. The length is in bytes, unlike the entry count of FsaGetDriveErrorTable.
  if (length == 0) return FSA_STS_BAD_PARAMETER;
  return FsaGuarded("FsaGetDriveErrorTable2", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    if (!table) return FSA_STS_BAD_PARAMETER;
    return LgCommand(ctx, kLgVmLogs, 12, table, length, 0);
  });
}

FSA_STATUS FsaClearDeadDriveLog(void* handle) {
  return FsaGuarded("FsaClearDeadDriveLog", handle, START_READ_WRITE_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    LgCommand(ctx, kLgVmLogs, 5);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaGetDeadDriveLog(void* handle, void*, void*) {
  // Past the guard the answer is the same for every controller, and neither pointer argument is
  // touched.
  return FsaGuarded("FsaGetDeadDriveLog", handle, START_READ_ONLY_ROUTINE,
                    [&](FSAAPI_CONTEXT*) { return FSA_STS_NOT_SUPPORTED; });
}

FSA_STATUS FsaGetNvramEventLog(void* handle, void* result, uint32_t size) {
  return FsaGuarded("FsaGetNvramEventLog", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!UtilGetContextFromHandle(handle)) return FSA_STS_INVALID_HANDLE;
    // Support is tested before the pointer, so a null result on a controller without logs gives
    // FSA_STS_NOT_SUPPORTED.
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    if (!result) return FSA_STS_BAD_PARAMETER;
    return LgEventLog(ctx, static_cast<uint8_t*>(result), size);
  });
}

FSA_STATUS FsaResetNvramEventLog(void* handle) {
  return FsaGuarded("FsaResetNvramEventLog", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!UtilGetContextFromHandle(handle)) return FSA_STS_INVALID_HANDLE;
    if (!LgHasLogs(ctx)) return FSA_STS_NOT_SUPPORTED;
    _FIB fib;
    LgFib(fib, 901, 464);
    // The reply is not examined; success means that the exchange came back.
    FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
    return FSA_STS_SUCCESS;
  });
}

}  // extern "C"
