// The container command transport: one FIB 500 per request, replies in
// pieces collected through the continuation subcommands, and the name-server
// query that builds its own block.
#include <algorithm>
#include <cstring>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"

namespace {

// The block layout sets these limits. Data starts at byte 64, after 32 header bytes and 32 bytes
// of command words, so 1968 data bytes end at 2032 of 2048 and 432 end at 496 of 512.
const uint32_t kCtMaxRequest = 1968;
const uint32_t kCtPiece = 432;  // data bytes of a 512-byte block
const uint32_t kCtStatusContinued = 201;
const uint32_t kCtStatusContinuedEnd = 198;
const uint32_t kCtContinueData = 83;
const uint32_t kCtStopData = 84;
const FSA_STATUS kCtBadPacket = FSA_STATUS(37);
const FSA_STATUS kCtWrongResponse = FSA_STATUS(38);
const size_t kCtCmd = 32;  // the container command's offset in the block

// One buffer holds both the request and its reply, so a value needed after the next exchange has
// to be read out first. Word offsets count from the command at byte 32, not from the start of the
// block.
struct CtBlock {
  alignas(8) uint8_t bytes[2048];
  aacabi::FibHeader& Header() { return *reinterpret_cast<aacabi::FibHeader*>(bytes); }
  uint32_t Word(size_t at) { return CtU32(bytes + kCtCmd, at); }
  void SetWord(size_t at, uint32_t v) { CtSet32(bytes + kCtCmd, at, v); }
  uint8_t* Data() { return bytes + kCtCmd + 32; }
  _FIB* Fib() { return reinterpret_cast<_FIB*>(bytes); }
};

// Runs before each send, since the previous reply may have overwritten the header. The size leaves
// out the 32 header bytes: 464 is 32 bytes of command words plus 432 of data.
void CtFinishFields(CtBlock& b, uint16_t size) {
  b.Header().XferState = 33;
  b.Header().Command = aacabi::kCmdContainer;
  b.Header().StructType = 1;
  b.Header().Size = size;
}

// Copies the reply words to the caller's parameters and at most as much
// reply data as the caller, the block and the reply length allow.
void CtHandOut(CtBlock& b, uint32_t* p1, uint32_t* p2, uint32_t* p3, void* reply, uint32_t replyLength,
               uint32_t blockData) {
  if (p1) *p1 = b.Word(8);
  if (p2) *p2 = b.Word(12);
  if (p3) *p3 = b.Word(16);
  if (reply && replyLength) std::memcpy(reply, b.Data(), std::min(replyLength, blockData));
}

// Sends one request and returns its reply, either straight from the first block or, when word 8
// reads 201, by fetching numbered pieces and then closing the transfer. The parameters are read
// before sending and written only on success, while reply data may already be partly stored when a
// later piece fails.
FSA_STATUS CtExchange(FSAAPI_CONTEXT* ctx, uint32_t subcommand, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                      const void* request, uint32_t requestLength, void* reply, uint32_t replyLength,
                      uint32_t vmCommand, const void* suppliedReply) {
  if (requestLength > kCtMaxRequest) return kCtBadPacket;
  CtBlock b;
  std::memset(b.bytes, 0, sizeof b.bytes);
  const bool small = requestLength <= kCtPiece;
  const unsigned blockSize = small ? 512u : 2048u;
  const uint32_t blockData = small ? kCtPiece : kCtMaxRequest;
  b.SetWord(0, vmCommand);
  b.SetWord(4, subcommand);
  // A large request is rounded up to 8 bytes: 433 data bytes become 440, giving a size of 472, and
  // the 2048-byte block is used.
  CtFinishFields(b, uint16_t(small ? 464 : ((requestLength + 7) & ~7u) + 32));
  if (request && requestLength) std::memcpy(b.Data(), request, requestLength);
  b.SetWord(8, p1 ? *p1 : 0);
  b.SetWord(12, p2 ? *p2 : 0);
  b.SetWord(16, p3 ? *p3 : 0);
  b.SetWord(28, replyLength);

  // A supplied reply must have 512 readable bytes. It stands in for the first exchange and skips
  // its status and subcommand checks, but a continuation it announces is still fetched from the
  // adapter.
  if (suppliedReply) {
    std::memcpy(b.bytes, suppliedReply, 512);
  } else {
    FSA_STATUS s = FsaInternalSendReceiveFib(ctx, b.Fib(), 0, blockSize);
    if (s != FSA_STS_SUCCESS) return s;
    if (b.Word(0) != 0) return kCtBadPacket;
    if (b.Word(4) != subcommand) {
      UtilPrintDebugFormatted("Received wrong response, aborting command\n");
      return kCtWrongResponse;
    }
  }
  if (b.Word(8) != kCtStatusContinued) {
    CtHandOut(b, p1, p2, p3, reply, replyLength, blockData);
    return FSA_STS_SUCCESS;
  }

  // These three words must be saved now, because the piece requests reuse the block and their
  // replies replace it.
  const uint32_t deferred = b.Word(16);
  const uint32_t total = b.Word(12);
  const uint32_t handle = b.Word(20);
  // Only the pieces that land inside the caller's buffer are fetched: a
  // total beyond it cannot be stored and would only keep the exchange going.
  const uint32_t wanted = std::min(total, reply ? replyLength : 0u);
  // Rounds up: 1000 wanted bytes give 3 pieces of 432, 432 and 136. With nothing wanted the loop
  // is skipped and the transfer goes straight to the close.
  const uint32_t pieces = (wanted + kCtPiece - 1) / kCtPiece;
  uint32_t remaining = wanted;
  for (uint32_t i = 0; i < pieces; ++i) {
    b.SetWord(4, kCtContinueData);
    b.SetWord(20, handle);
    b.SetWord(24, i);
    b.SetWord(0, 2);
    CtFinishFields(b, 464);
    FsaInternalSendReceiveFib(ctx, b.Fib(), 1, 512);
    if (b.Word(0) != 0) return kCtBadPacket;
    if (b.Word(4) != kCtContinueData) {
      UtilPrintDebugFormatted("Received wrong response2, aborting command\n");
      return kCtWrongResponse;
    }
    uint32_t n = std::min(remaining, kCtPiece);
    std::memcpy(static_cast<uint8_t*>(reply) + size_t(i) * kCtPiece, b.Data(), n);
    remaining -= n;
  }

  b.SetWord(4, kCtStopData);
  b.SetWord(20, handle);
  b.SetWord(0, 2);
  CtFinishFields(b, 464);
  FSA_STATUS s = FsaInternalSendReceiveFib(ctx, b.Fib(), 1, 512);
  if (s != FSA_STS_SUCCESS) return s;
  if (b.Word(0) != 0) return kCtBadPacket;
  if (b.Word(4) != kCtStopData) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return kCtWrongResponse;
  }
  // With 198 the close has no parameters of its own, so the first one comes from the word saved
  // out of the opening reply, and the other two keep the caller's values.
  if (b.Word(8) == kCtStatusContinuedEnd) {
    if (p1) *p1 = deferred;
    return FSA_STS_SUCCESS;
  }
  // The closing reply carries its own data; what the pieces stored stays
  // unless the close overwrites it.
  CtHandOut(b, p1, p2, p3, reply, replyLength, kCtPiece);
  return FSA_STS_SUCCESS;
}

}  // namespace

FSA_STATUS CT_SendReceiveFIB(FSAAPI_CONTEXT* ctx, uint32_t subcommand, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                             const void* request, uint32_t requestLength, void* reply, uint32_t replyLength,
                             int throwFlag, uint32_t vmCommand, void* openReply) {
  FSA_STATUS s =
      CtExchange(ctx, subcommand, p1, p2, p3, request, requestLength, reply, replyLength, vmCommand, openReply);
  // The status is thrown by value, so callers that set throwFlag need a handler for FSA_STATUS.
  if (throwFlag && s != FSA_STS_SUCCESS) throw s;
  return s;
}

// Word 8 has two roles: it carries the wanted number out and comes back as zero when there is no
// such object. The size of 12 covers just the three words filled in.
int CT_GetNameSrvObj(FSAAPI_CONTEXT* ctx, uint32_t number, void* object92) {
  CtBlock b;
  std::memset(b.bytes, 0, 512);
  b.SetWord(0, 1);  // VM_NameServe
  b.SetWord(4, 3);
  b.SetWord(8, number);
  CtFinishFields(b, 12);
  FsaInternalSendReceiveFib(ctx, b.Fib(), 1, 512);
  if (b.Word(0) != 0) {
    UtilPrintDebugFormatted("CT_GetNameSrvObj: Bad status in response packet\n");
    return 0;
  }
  if (b.Word(4) != 3) {
    UtilPrintDebugFormatted("CT_GetNameSrvObj: Requested type = %d, Received type = %d\n", 3, int(b.Word(4)));
    return 0;
  }
  if (b.Word(8) == 0) {
    UtilPrintDebugFormatted("CT_GetNameSrvObj: No objects of type %d returned from adapter\n", 3);
    return 0;
  }
  // The object follows the three reply words, at byte 44 of the block. A null object92 turns the
  // call into a plain existence test.
  if (object92) std::memcpy(object92, b.bytes + kCtCmd + 12, 92);
  return 1;
}

int CT_DoBreak(FSAAPI_CONTEXT* ctx) {
  UtilPrintDebugFormatted("Break Time!\n");
  CtBlock b;
  std::memset(b.bytes, 0, 512);
  CtFinishFields(b, 0);
  // Has to follow CtFinishFields, which stores the container command in this field.
  b.Header().Command = 124;
  FsaInternalSendReceiveFib(ctx, b.Fib(), 1, 512);
  return 1;
}
