// Enclosure management through the controller: one request of a command and
// a sub-command to an enclosure processor, its data inline or through the
// caller's buffer, long replies fetched in pieces, and the cluster rules that
// send slot requests to the drive's owner and repeat configuration requests
// on every clustered adapter.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "fsa/queries.h"
#include "svc_devices.h"

namespace {

// The most one block can carry: its data starts at byte 64, so 64 + 1968 = 2032 stays inside the
// 2048 bytes of EmBlock.
const uint32_t kEmMaxSend = 1968;
// Data of a 512-byte exchange: 64 + 432 = 496. Long replies are fetched in steps of this size too.
const uint32_t kEmPiece = 432;
const uint32_t kEmLong = 201;

// Request and reply share this storage: a 32-byte header, 32 bytes of words, then the data at
// payload() + 32. The offsets of word() and set() count from the payload, not from the start of
// the block.
struct EmBlock {
  alignas(8) uint8_t bytes[2048];
  _FIB* fib() { return reinterpret_cast<_FIB*>(bytes); }
  uint8_t* payload() { return bytes + 32; }
  uint32_t word(size_t at) { return CtU32(payload(), at); }
  void set(size_t at, uint32_t v) { CtSet32(payload(), at, v); }
};

// Clears the whole block, so it has to run before any set() or copy of data; words a request does
// not set go out as zero.
void EmHeader(EmBlock& b, uint16_t size) {
  std::memset(b.bytes, 0, sizeof b.bytes);
  _FIB* f = b.fib();
  f->Header.XferState = 33;
  f->Header.Command = 500;
  f->Header.StructType = 1;
  f->Header.Size = size;
}

// One continuation or close request of a long reply.
FSA_STATUS EmPiece(FSAAPI_CONTEXT* ctx, EmBlock& b, uint32_t sub, uint32_t handle, uint32_t index) {
  EmHeader(b, 464);
  b.set(0, 2);
  b.set(4, sub);
  b.set(20, handle);
  b.set(24, index);
  return FsaInternalSendReceiveFib(ctx, b.fib(), 1, 512);
}

// params work both ways: a null pointer is sent as zero and skipped on return. A reply with an
// error word leaves by the throw in ECM_CheckError, other failures by a returned status.
FSA_STATUS EmSend(FSAAPI_CONTEXT* ctx, uint32_t packed, uint32_t** params, const void* send, uint32_t sendLength,
                  void* receive, uint32_t receiveLength) {
  if (sendLength > kEmMaxSend) return FSA_STATUS(37);
  EmBlock b;
  const bool large = sendLength > kEmPiece || receiveLength > kEmPiece;
  EmHeader(b, uint16_t(sendLength > kEmPiece ? ((sendLength + 7) & ~7u) + 32 : 464));
  b.set(0, 12);
  b.set(4, packed);
  for (int i = 0; i < 5; ++i) b.set(8 + 4 * size_t(i), params[i] ? *params[i] : 0);
  b.set(28, sendLength ? sendLength : receiveLength);
  if (send && sendLength) std::memcpy(b.payload() + 32, send, sendLength);
  FsaInternalSendReceiveFib(ctx, b.fib(), 1, large ? 2048 : 512);
  ECM_CheckError(b.word(0), 1);
  if (b.word(4) != packed) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return FSA_STATUS(257);
  }
  // This value in word 8 marks a long reply: its data waits behind a handle, word 12 gives the
  // length and word 16 the value for the first parameter.
  if (b.word(8) == kEmLong) {
    const uint32_t total = b.word(12), final1 = b.word(16), handle = b.word(20);
    auto* out = static_cast<uint8_t*>(receive);
    // Nothing beyond the caller's buffer: a longer reply is refused whole.
    const bool fits = total <= receiveLength && (out || total == 0);
    // With total 1000 the pieces start at 0, 432 and 864, and the last copy takes 136 bytes. The
    // 64-bit product keeps the end test from wrapping.
    for (uint32_t index = 0; fits && uint64_t(index) * kEmPiece < total; ++index) {
      EmBlock piece;
      EmPiece(ctx, piece, 83, handle, index);
      if (piece.word(4) != 83) {
        UtilPrintDebugFormatted("Received wrong response2, aborting command\n");
        return FSA_STATUS(257);
      }
      const uint32_t at = index * kEmPiece;
      std::memcpy(out + at, piece.payload() + 32, std::min(kEmPiece, total - at));
    }
    // The close goes out for a refused reply too, when the loop has fetched nothing, so the handle
    // is not left open before the error is returned.
    EmBlock close;
    EmPiece(ctx, close, 84, handle, 0);
    if (close.word(4) != 84) {
      UtilPrintDebugFormatted("Received wrong response, aborting command\n");
      return FSA_STATUS(257);
    }
    if (!fits) return FSA_STATUS(257);
    if (close.word(8) == 198) {
      if (params[0]) *params[0] = final1;
      return FSA_STS_SUCCESS;
    }
    ECM_CheckError(close.word(0), 1);
    b = close;
  }
  // Tested here and not on entry, because a long reply may exceed one block; this limit is for
  // data lying in the block itself.
  if (receiveLength > kEmMaxSend) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n", int(sendLength),
                            int(receiveLength));
    return FSA_STATUS(257);
  }
  for (int i = 0; i < 5; ++i)
    if (params[i]) *params[i] = b.word(8 + 4 * size_t(i));
  if (receive && receiveLength) std::memcpy(receive, b.payload() + 32, receiveLength);
  return FSA_STS_SUCCESS;
}

// The bus, target and lun of an enclosure as an adapter reports it.
bool EmEnclosureAddress(void* handle, uint32_t enclosure, uint8_t* btl, int throwFlag) {
  uint8_t info[132] = {};
  uint32_t p1 = enclosure;
  FSA_STATUS s = ECM_SendReceiveFIB(handle, (2u << 16) | 576, &p1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, info,
                                    132, throwFlag);
  if (s != FSA_STS_SUCCESS) return false;
  std::memcpy(btl, info + 32, 3);
  return true;
}

// Decides which requests EmManage lets through without write access. Sub-commands 1025 (0x401) and
// 279 (0x117) have none of the 0x40E0 bits, so with commands 3 and 2 they count as writes.
bool EmReadOnly(uint32_t command, uint32_t sub) {
  return command == 1 || command == 7 || command == 9 || command == 100 || (sub & 0x40E0) != 0;
}

FSA_STATUS EmManage(FSAAPI_CONTEXT* ctx, void* handle, FSA_ENCLOSURE_MGT* r) {
  if (int32_t(r->command) > 101) {
    UtilPrintDebugFormatted("Error: invalid enclosure management command: %d\n", int(r->command));
    return FSA_STATUS(264);
  }
  if (int32_t(r->subCommand) >= 32771) {
    UtilPrintDebugFormatted("Error: invalid enclosure management sub-command: %d\n", int(r->subCommand));
    return FSA_STATUS(265);
  }
  const uint32_t s = r->subCommand;
  const void* send = nullptr;
  void* receive = nullptr;
  uint32_t sendLength = 0, receiveLength = 0;
  // The four bits choose direction and place of the data: 1155 is 0x483, masks to 0x80 and gets
  // 332 inline bytes.
  switch (s & 0xC0C0) {
    case 0x80:
      receive = r->inlineData;
      receiveLength = 332;
      r->dataKind = 128;
      break;
    case 0x40:
      receive = r->inlineData;
      receiveLength = 132;
      r->dataKind = 64;
      break;
    case 0x4000:
      receive = r->buffer;
      receiveLength = r->dataLength;
      r->dataKind = 0x4000;
      break;
    case 0x8000:
      send = r->buffer;
      sendLength = r->dataLength;
      r->dataKind = 0x8000;
      break;
    case 0:
      // 8194 and 8192 carry none of the four bits, so they are known by value; other sub-commands
      // of this group answer with four inline bytes.
      if (s == 8194) {
        receive = r->buffer;
        receiveLength = r->dataLength;
        r->dataKind = 0x4000;
      } else if (s == 8192) {
        if (r->dataLength > kEmMaxSend) return FSA_STS_BAD_PARAMETER;
        send = r->buffer;
        sendLength = r->dataLength;
        r->dataKind = 0x8000;
      } else {
        receive = r->inlineData;
        receiveLength = 4;
        r->dataKind = 0;
      }
      break;
    // Two or more of the bits together mean no data, and dataKind keeps the caller's value.
    default: break;
  }
  if ((send == nullptr && sendLength) || (receive == nullptr && receiveLength)) return FSA_STS_BAD_PARAMETER;
  // A slot request goes to the adapter that owns the drive. Enclosure numbers differ between
  // adapters, so the number is translated, on a copy that leaves the caller's record as it was.
  if (r->command == 3 && s == 1025) {
    void* owner = ECM_GetOwnerAdapterHandle(ctx, r->parameters[0], r->parameters[1]);
    if (owner && owner != handle) {
      const int index = ECM_FindEnclId(ctx, owner, r->parameters[0]);
      if (index < 0) return FSA_STATUS(262);
      FSA_ENCLOSURE_MGT copy = *r;
      copy.parameters[0] = uint32_t(index);
      return FsaEnclosureMgt(owner, &copy);
    }
  }
  if (!EmReadOnly(r->command, s)) {
    const FSA_ACCESS m = ctx->accessMode;
    if (m != FSA_ACC_READ_WRITE && m != FSA_ACC_LL_READ_WRITE && m != FSA_ACC_UTILITY) return FSA_STS_NEED_READ_WRITE;
  }
  // The reply overwrites these words. Working on a copy keeps parameters[0] as the enclosure
  // number that the cluster loop below still needs.
  uint32_t words[5];
  std::memcpy(words, r->parameters, sizeof words);
  ECM_SendReceiveFIB(handle, (r->command << 16) + s, &words[0], &words[1], &words[2], &words[3], &words[4], send,
                     sendLength, receive, receiveLength, 1);
  if (r->dataKind == 64 && (s & 0xC0C0) == 0x40) CtSet32(r, 72, ctx->generalInfo.serialNumber);
  if ((r->command == 6 && s == 4096) || (r->command == 2 && s == 279)) {
    for (uint32_t i = 1; i < ctx->adapterListCount && i < 16; ++i) {
      void* other = ctx->adapterList[i].handle;
      if (!other || other == handle) continue;
      const int index = ECM_FindEnclId(ctx, other, r->parameters[0]);
      if (index < 0) continue;
      FSA_ENCLOSURE_MGT copy = *r;
      copy.parameters[0] = uint32_t(index);
      FSA_STATUS st = FsaEnclosureMgt(other, &copy);
      // The first failure ends the loop; by then this adapter has already carried out the request.
      if (st != FSA_STS_SUCCESS) return st;
    }
  }
  // Only these two commands hand the returned words to the caller, 7 in place and 9 in the first
  // 20 inline bytes.
  if (r->command == 7) std::memcpy(r->parameters, words, sizeof words);
  if (r->command == 9) std::memcpy(r->inlineData, words, sizeof words);
  return FSA_STS_SUCCESS;
}

}  // namespace

// Turns a controller status into the library's: 16 becomes 262, and an unlisted one such as 21
// becomes 257. With throwFlag set it returns for status 0 alone.
FSA_STATUS ECM_CheckError(uint32_t status, int throwFlag) {
  FSA_STATUS s;
  switch (status) {
    case 0: return FSA_STS_SUCCESS;
    case 16: s = FSA_STATUS(262); break;
    case 17: s = FSA_STATUS(263); break;
    case 18: s = FSA_STATUS(264); break;
    case 19: s = FSA_STATUS(265); break;
    case 20: s = FSA_STATUS(266); break;
    case 22: s = FSA_STATUS(369); break;
    case 23: s = FSA_STATUS(515); break;
    default: s = FSA_STATUS(257);
  }
  if (throwFlag) throw s;
  return s;
}

// packed holds the command in the upper 16 bits and the sub-command below. The throw comes after
// FsaGuarded has returned, so it reaches the caller of this function.
FSA_STATUS ECM_SendReceiveFIB(void* handle, uint32_t packed, uint32_t* p1, uint32_t* p2, uint32_t* p3, uint32_t* p4,
                              uint32_t* p5, const void* send, uint32_t sendLength, void* receive,
                              uint32_t receiveLength, int throwFlag) {
  FSA_STATUS s = FsaGuarded("ECM_SendReceiveFIB", handle, START_READ_ONLY_PAUSE_OK_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint32_t* params[5] = {p1, p2, p3, p4, p5};
    return EmSend(ctx, packed, params, send, sendLength, receive, receiveLength);
  });
  if (throwFlag && s != FSA_STS_SUCCESS) throw s;
  return s;
}

void* ECM_GetOwnerAdapterHandle(FSAAPI_CONTEXT* ctx, uint32_t enclosure, uint32_t slot) {
  uint8_t btl[3];
  // Called for its throw: a failed enclosure query ends the request before the fallback to this
  // adapter below.
  EmEnclosureAddress(ctx->handle, enclosure, btl, 1);
  // Without a cluster partner every drive is this adapter's.
  if (ctx->adapterListCount < 2 || slot >= 28) return ctx->handle;
  uint8_t table[332] = {};
  uint32_t p1 = enclosure;
  if (ECM_SendReceiveFIB(ctx->handle, (3u << 16) | 1155, &p1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, table,
                         332, 0) != FSA_STS_SUCCESS)
    return ctx->handle;
  // Entries are 8 bytes from 108 on; slot 27, the highest let through, ends at 108 + 8 * 28 = 332,
  // the size of the table.
  const uint8_t* e = table + 108 + 8 * slot;
  FSA_STORAGE_DEVICE d;
  std::memset(&d, 0, sizeof d);
  d.scsi.bus = e[0];
  d.scsi.target = e[1];
  d.scsi.lun = e[2];
  const int32_t id = SvcIdFromDevice(ctx, &d);
  if (id == -1) return ctx->handle;
  FSA_DISK_SET_INFO info;
  // Zeroed so that ownerId reads as none if the call below fills nothing in.
  std::memset(&info, 0, sizeof info);
  CT_GetDriveDiskSetInfo(ctx, uint32_t(id), &info);
  if (!info.ownerId) return ctx->handle;
  const uint32_t serial = FsaGetSerialFromDSOwner(uint32_t(info.ownerId), uint32_t(info.ownerId >> 32));
  for (uint32_t i = 0; i < ctx->adapterListCount && i < 16; ++i)
    if (ctx->adapterList[i].serialNumber == serial && ctx->adapterList[i].handle) return ctx->adapterList[i].handle;
  return ctx->handle;
}

// Matches by bus, target and lun, since the same enclosure can have another number on the other
// adapter. It costs one request per enclosure tried; a failed request is thrown, and -1 means no
// match.
int ECM_FindEnclId(FSAAPI_CONTEXT* ctx, void* other, uint32_t enclosure) {
  uint8_t mine[3];
  EmEnclosureAddress(ctx->handle, enclosure, mine, 1);
  uint8_t count[4] = {};
  ECM_SendReceiveFIB(other, 1u << 16, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, count, 4, 1);
  const uint32_t n = std::min<uint32_t>(CtU32(count, 0), 256);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t theirs[3];
    EmEnclosureAddress(other, i, theirs, 1);
    if (std::memcmp(mine, theirs, 3) == 0) return int(i);
  }
  return -1;
}

// EmManage calls this again with another adapter's handle, so it has to stay usable from inside a
// guarded call.
extern "C" FSA_STATUS FsaEnclosureMgt(void* handle, FSA_ENCLOSURE_MGT* record) {
  return FsaGuarded("FsaEnclosureMgt", handle, START_READ_ONLY_PAUSE_OK_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!record) return FSA_STS_BAD_PARAMETER;
    return EmManage(ctx, handle, record);
  });
}
