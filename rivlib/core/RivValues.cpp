/*
 * Implements shared value types: it works out what an address points at, compares and dumps
 * records, and manages the memory of a byte block. An address stores no kind; the kind is derived
 * on demand from which ids differ from RIV_NOT_SET. The Buffer code keeps ptr null exactly when
 * size is 0, and copying, comparing and printing all lean on that pairing.
 */
#include "RivValues.h"

#include <algorithm>
#include <cstring>
#include <string>

Addr::Addr() { clear(); }

Addr::Addr(uint32_t adapter) {
  clear();
  adapterID = adapter;
}

Addr::Addr(uint32_t adapter, uint32_t array, uint32_t logical, uint32_t channel, uint32_t device)
    : adapterID(adapter),
      arrayID(array),
      logicalDriveID(logical),
      channelID(channel),
      deviceID(device),
      chunkID(RIV_NOT_SET) {}

// The plain record carries no chunk id, so the delegated constructor leaves chunkID at
// RIV_NOT_SET.
Addr::Addr(const address& p) : Addr(p.adapterID, p.arrayID, p.logicalDriveID, p.channelID, p.deviceID) {}

// Unset is RIV_NOT_SET and not 0, because 0 counts as a real id in getType().
void Addr::clear() { adapterID = arrayID = logicalDriveID = channelID = deviceID = chunkID = RIV_NOT_SET; }

bool Addr::operator==(const Addr& o) const {
  return adapterID == o.adapterID && arrayID == o.arrayID && logicalDriveID == o.logicalDriveID &&
         channelID == o.channelID && deviceID == o.deviceID && chunkID == o.chunkID;
}

// Derives the kind from which ids are set, never from their values. Adapter 0 with channel 1 and
// device 5 gives 3, and adding a chunk id makes it 5. Adapter 0 with array 2 and channel 1 gives
// 6, since an array id tolerates no id besides the adapter.
int Addr::getType() const {
  const bool a = adapterID != RIV_NOT_SET, r = arrayID != RIV_NOT_SET, l = logicalDriveID != RIV_NOT_SET;
  const bool c = channelID != RIV_NOT_SET, d = deviceID != RIV_NOT_SET, k = chunkID != RIV_NOT_SET;
  // Every kind hangs below a controller, so an address without an adapter id is invalid whatever
  // else is set. A freshly cleared Addr therefore has type 6.
  if (!a) return 6;
  if (r) return (l || c || d || k) ? 6 : 1;
  if (l) return (c || d) ? 6 : (k ? 5 : 2);
  if (c && d) return k ? 5 : 3;
  if (c) return 4;
  // A device needs its channel, and a chunk needs either a logical drive or a channel and device
  // pair.
  if (d || k) return 6;
  return 0;
}

void Addr::debug(FILE* out) const {
  static const char dashes[] = "-------------------------------------------------";
  const char* kind = "???";
  switch (getType()) {
    case 0: kind = "ADAPTER"; break;
    case 2: kind = "LOGICAL"; break;
    case 3: kind = "DEVICE"; break;
    case 4: kind = "CHANNEL"; break;
    case 6: kind = "INVALID"; break;
    default: break;
  }
  std::fprintf(out, "%s\n", dashes);
  std::fprintf(out, "Type                =%s\n", kind);
  // Ids are printed as signed decimals, so an unset one shows up as 2147483647.
  std::fprintf(out, "getAdapterID()      =%d\n", static_cast<int>(adapterID));
  std::fprintf(out, "getArrayID()        =%d\n", static_cast<int>(arrayID));
  std::fprintf(out, "getLogicalDriveID() =%d\n", static_cast<int>(logicalDriveID));
  std::fprintf(out, "getChannelID()      =%d\n", static_cast<int>(channelID));
  std::fprintf(out, "getDeviceID()       =%d\n", static_cast<int>(deviceID));
  std::fprintf(out, "%s\n", dashes);
}

// Zero in returnCode means success to the callers in RivlibC, so a cleared record reads as a
// success until a code is stored.
void Ret::clear() {
  returnCode = APIReturn = IOCTLReturn = retryNumber = signedReturn = 0;
  unsignedReturn = IOCStatus = IOCLogInfo = SCSIState = SCSIStatus = 0;
  senseDataError = senseKey = senseCode = senseCodeQualifier = 0;
}

bool Ret::operator==(const Ret& o) const {
  return returnCode == o.returnCode && APIReturn == o.APIReturn && IOCTLReturn == o.IOCTLReturn &&
         retryNumber == o.retryNumber && unsignedReturn == o.unsignedReturn && signedReturn == o.signedReturn &&
         IOCStatus == o.IOCStatus && IOCLogInfo == o.IOCLogInfo && SCSIState == o.SCSIState &&
         SCSIStatus == o.SCSIStatus && senseDataError == o.senseDataError && senseKey == o.senseKey &&
         senseCode == o.senseCode && senseCodeQualifier == o.senseCodeQualifier;
}

void Ret::debug(FILE* out) const {
  std::fprintf(out, " %s\n", std::string(61, '-').c_str());
  std::fprintf(out, "(DEBUG) Return structure details:\n");
  // Negative codes are dumped as their 32-bit pattern: -12 appears as 0xfffffff4.
  std::fprintf(out, "   GetReturnCode()=0x%x\n", static_cast<unsigned>(returnCode));
  std::fprintf(out, "   GetAPIReturnCode()=0x%x\n", static_cast<unsigned>(APIReturn));
  std::fprintf(out, "   GetIOCTLReturnCode()=0x%x\n", static_cast<unsigned>(IOCTLReturn));
  std::fprintf(out, "   GetRetryNumber()=Ox%x\n", static_cast<unsigned>(retryNumber));
  std::fprintf(out, "   GetUnsignedReturnValue()=0x%x\n", unsignedReturn);
  std::fprintf(out, "   GetSignedReturnValue()=0x%x\n", static_cast<unsigned>(signedReturn));
  std::fprintf(out, "   getSenseDataError()=0x%x\n", senseDataError);
  std::fprintf(out, "   getSenseKey()=0x%x\n", senseKey);
  std::fprintf(out, "   getSenseCode()=0x%x\n", senseCode);
  std::fprintf(out, "   getSenseCodeQualifier()=0x%x\n", senseCodeQualifier);
  std::fprintf(out, " %s\n", std::string(62, '-').c_str());
}

// The bytes of a new block are not initialised; call Clear() when zeros are needed.
Buffer::Buffer(uint32_t n) : ptr(nullptr), size(0) {
  if (n != 0) {
    ptr = new uint8_t[n];
    size = n;
  }
}

// A null source yields an empty buffer even when n is not 0, so check the size afterwards.
Buffer::Buffer(uint32_t n, const void* bytes) : ptr(nullptr), size(0) {
  if (n != 0 && bytes != nullptr) {
    ptr = new uint8_t[n];
    size = n;
    std::memcpy(ptr, bytes, n);
  }
}

Buffer::Buffer(const Buffer& o) : ptr(nullptr), size(0) {
  if (o.ptr != nullptr && o.size > 0) {
    ptr = new uint8_t[o.size];
    size = o.size;
    std::memcpy(ptr, o.ptr, size);
  }
}

Buffer::~Buffer() { delete[] ptr; }

// Reuses the existing block when both sizes match and reallocates otherwise. The self check comes
// first to skip a pointless copy of the block onto itself.
Buffer& Buffer::operator=(const Buffer& o) {
  if (this == &o) return *this;
  if (ptr != nullptr && size != o.size) {
    delete[] ptr;
    // An empty source leaves the target empty rather than pointing at freed memory.
    ptr = nullptr;
    size = 0;
  }
  if (o.ptr == nullptr || o.size == 0) return *this;
  // ptr was reset before this allocation, so if new throws the target is left as a valid empty
  // buffer.
  if (ptr == nullptr) {
    ptr = new uint8_t[o.size];
    size = o.size;
  }
  std::memcpy(ptr, o.ptr, o.size);
  return *this;
}

bool Buffer::operator==(const Buffer& o) const {
  if (size != o.size) return false;
  // Two empty buffers are equal; the size test keeps memcmp away from their null pointers.
  return size == 0 || std::memcmp(ptr, o.ptr, size) == 0;
}

// Resizes the block, keeping the old contents only if preserve is set. From 8 bytes, Alloc(4,
// true) keeps the first 4, while Alloc(16, true) keeps all 8 and leaves the other 8 uninitialised.
// A size of 0 frees the block in both modes and returns null.
uint8_t* Buffer::Alloc(uint32_t n, bool preserve) {
  if (!preserve || n == 0) {
    delete[] ptr;
    ptr = nullptr;
    size = 0;
    if (n == 0) return nullptr;
  }
  // With preserve, the old block is still held here, so a throwing new leaves the buffer
  // unchanged.
  uint8_t* fresh = new uint8_t[n];
  if (ptr != nullptr) {
    std::memcpy(fresh, ptr, std::min(n, size));
    delete[] ptr;
  }
  ptr = fresh;
  size = n;
  return ptr;
}

void Buffer::Clear() {
  if (ptr != nullptr) std::memset(ptr, 0, size);
}

void Buffer::Print(FILE* out) const {
  uint32_t i = 0;
  // The loop body runs once even for an empty buffer, which prints a single row of dashes.
  do {
    std::fprintf(out, "%04x: ", i);
    // Each row shows four bytes with the highest offset first, so the bytes 01 02 03 04 print as
    // 04030201. Offsets past the end print as dashes: the second row of a 5-byte buffer has three
    // such pairs before its one byte.
    for (int j = 3; j >= 0; --j) {
      if (i + j < size)
        std::fprintf(out, "%02x", ptr[i + j]);
      else
        std::fprintf(out, "--");
    }
    std::fprintf(out, " : ");
    for (int j = 3; j >= 0; --j) {
      const bool in = i + j < size;
      const uint8_t b = in ? ptr[i + j] : 0;
      std::fprintf(out, "%c", in && b >= 0x20 && b <= 0x7E ? b : ' ');
    }
    std::fprintf(out, "\n");
    i += 4;
  } while (i < size);
}
