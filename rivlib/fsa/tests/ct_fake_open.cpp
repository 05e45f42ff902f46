// Container commands the adapter open sends, as a small stand-in of the
// container engine's transport (single 512-byte blocks, no continuation):
// the simulated controller answers them, so tests see the same replies the
// engine will.
#include <cstring>

#include "ct_fake.h"
#include "fsa/channel.h"

namespace {

// Copies the word out because a byte pointer carries no alignment guarantee for a direct 32-bit
// read.
uint32_t FakeWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

}  // namespace

// Sends one command and waits for its reply in the same buffer. p1 to p3 are both input and
// output: their values go out with the request and are overwritten by the reply, but keep what the
// caller put there if anything fails.
FSA_STATUS CT_SendReceiveFIB(FSAAPI_CONTEXT* ctx, uint32_t subcommand, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                             const void* request, uint32_t requestLength, void* reply, uint32_t replyLength,
                             int throwFlag, uint32_t vmCommand, void*) {
  FSA_STATUS result = FSA_STS_SUCCESS;
  // Eight header words take 32 bytes of the data area, and 32 + 432 gives the 464 set as Size
  // below. Longer payloads are refused with 37 before anything is sent.
  if (requestLength > 432 || replyLength > 432) {
    result = FSA_STATUS(37);
  } else {
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    fib.Header.XferState = 33;
    fib.Header.Command = 500;
    fib.Header.StructType = 1;
    fib.Header.Size = 464;
    uint32_t words[8] = {vmCommand, subcommand, p1 ? *p1 : 0, p2 ? *p2 : 0, p3 ? *p3 : 0, 0, 0, replyLength};
    std::memcpy(fib.data, words, sizeof words);
    if (request && requestLength) std::memcpy(fib.data + 32, request, requestLength);
    result = FsaInternalSendReceiveFib(ctx, &fib, 0, 512);
    if (result == FSA_STS_SUCCESS) {
      // The reply has overwritten the request: word 0 must be 0, and word 1 must echo the
      // subcommand, otherwise the answer belongs to something else.
      if (FakeWord(fib.data) != 0)
        result = FSA_STATUS(37);
      else if (FakeWord(fib.data + 4) != subcommand)
        result = FSA_STATUS(38);
    }
    // Outputs are copied once both checks have passed, so a rejected reply never leaks into the
    // caller's variables.
    if (result == FSA_STS_SUCCESS) {
      if (p1) *p1 = FakeWord(fib.data + 8);
      if (p2) *p2 = FakeWord(fib.data + 12);
      if (p3) *p3 = FakeWord(fib.data + 16);
      if (reply && replyLength) std::memcpy(reply, fib.data + 32, replyLength);
    }
  }
  if (throwFlag && result != FSA_STS_SUCCESS) throw result;
  return result;
}

uint32_t CT_GetScsiMethod(FSAAPI_CONTEXT* ctx) {
  uint32_t method = 0;
  CT_SendReceiveFIB(ctx, 64, &method, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  return method;
}

// Asks for no throw, so that *oemId can be set to 0 before the failure is thrown from here.
void CT_GetOemId(FSAAPI_CONTEXT* ctx, uint32_t* oemId) {
  uint32_t id = 0;
  FSA_STATUS s = CT_SendReceiveFIB(ctx, 193, &id, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 2, nullptr);
  if (oemId) *oemId = s == FSA_STS_SUCCESS ? id : 0;
  if (s != FSA_STS_SUCCESS) throw s;
}

// alarm8 is filled from the reply and is not sent. Status 1 is success, 2 becomes 7, 4 becomes 604
// and any other value, such as 3, becomes 6.
void CT_AlarmCmdOut(FSAAPI_CONTEXT* ctx, uint32_t subcommand, void* alarm8) {
  uint32_t status = 0;
  CT_SendReceiveFIB(ctx, subcommand, &status, nullptr, nullptr, nullptr, 0, alarm8, 8, 1, 2, nullptr);
  if (status == 1) return;
  FsaThrowStatus(status == 2 ? 7 : status == 4 ? 604 : 6);
}

// The record is already filled when the status is checked, so its content counts only if no
// exception follows.
void CT_ContainerParams(FSAAPI_CONTEXT* ctx, void* record288) {
  uint32_t status = 0;
  CT_SendReceiveFIB(ctx, 73, &status, nullptr, nullptr, nullptr, 0, record288, 288, 1, 2, nullptr);
  if (status != 192) FsaThrowStatus(117);
}

void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, void* record48) {
  uint32_t status = 0;
  CT_SendReceiveFIB(ctx, 87, &status, nullptr, nullptr, nullptr, 0, record48, 48, 1, 2, nullptr);
  if (status != 205) FsaThrowStatus(118);
}

uint32_t CT_GetContainerCount(FSAAPI_CONTEXT* ctx, uint32_t* accessible, uint32_t* second) {
  uint32_t status = 0, w2 = 0, w3 = 0;
  CT_SendReceiveFIB(ctx, 4, &status, &w2, &w3, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  if (accessible) *accessible = w2;
  if (second) *second = w3;
  return status;
}

FSA_STATUS CT_GetPPITable(FSAAPI_CONTEXT*) { return FSA_STS_SUCCESS; }
FSA_STATUS CT_GetMissingDiskList(FSAAPI_CONTEXT*) { return FSA_STS_SUCCESS; }

// The flag is set after the command returns. A failed command throws past it, so the next call
// tries again.
FSAAPI_CONTEXT* CT_UpdateEvents(FSAAPI_CONTEXT* ctx) {
  if (!ctx->eventsUpdated && (ctx->accessMode == FSA_ACC_READ_WRITE || ctx->accessMode == FSA_ACC_LL_READ_WRITE)) {
    uint32_t status = 0;
    CT_SendReceiveFIB(ctx, 155, &status, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
    ctx->eventsUpdated = 1;
  }
  return ctx;
}

// p1 carries the seconds out and the controller's status back, hence the local copies.
void CT_PauseIo(FSAAPI_CONTEXT* ctx, uint32_t seconds, uint32_t kind, uint32_t noRescan) {
  uint32_t p1 = seconds, p2 = kind, p3 = noRescan;
  CT_SendReceiveFIB(ctx, 65, &p1, &p2, &p3, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  if (p1 != 173) FsaThrowStatus(115);
}

// Both 174 and 175 are success, but 175 also requires the cached configuration to be dropped.
void CT_ReleaseIo(FSAAPI_CONTEXT* ctx) {
  uint32_t status = 0;
  CT_SendReceiveFIB(ctx, 66, &status, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 2, nullptr);
  if (status == 175) CT_InvalidateCache(ctx);
  if (status != 174 && status != 175) FsaThrowStatus(116);
}
