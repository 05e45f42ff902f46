// Byte layouts shared by the TEVO library and its simulated driver: the
// firmware device path and the request block that travels with ioctl 0xAAAA.
// All integers are little-endian; the block carries the data area's address
// as a native pointer, so on a 64-bit build it is 8 bytes wide and every
// field behind it sits 4 bytes later than on a 32-bit build.
#pragma once

#include <cstddef>
#include <cstdint>

// Firmware device path: byte count, two uninterpreted bytes, 48 path bytes.
struct _LDTree {
  uint16_t count;
  uint8_t pad[2];
  uint8_t path[48];
};
static_assert(sizeof(_LDTree) == 52, "device path is 52 bytes");

namespace tevo {

constexpr unsigned long kOmbrelIoctl = 0xAAAA;

// Offsets of the request block (native 64-bit layout).
constexpr size_t kReqPath = 4;
constexpr size_t kReqDirection = 56;
constexpr size_t kReqKind = 57;
constexpr size_t kReqCdb = 60;
constexpr size_t kReqCdbLength = 72;
constexpr size_t kReqTimeout = 74;
constexpr size_t kReqOption = 76;
constexpr size_t kReqStatus = 78;
constexpr size_t kReqSegments = 80;
constexpr size_t kReqDataAddr = 88;
constexpr size_t kReqDataLength = kReqDataAddr + sizeof(void*);
constexpr size_t kReqReserved = kReqDataLength + 4;
constexpr size_t kReqSense = kReqReserved + 512;
constexpr size_t kReqSenseBytes = 48;
constexpr size_t kRequestBlockSize = kReqSense + kReqSenseBytes;
static_assert(sizeof(void*) != 8 || kRequestBlockSize == 660, "native 64-bit request block is 660 bytes");
static_assert(sizeof(void*) != 8 || kReqSense == 612, "sense data sits at 612 on 64-bit builds");
static_assert(sizeof(void*) != 4 || kRequestBlockSize == 656, "32-bit request block is 656 bytes");
static_assert(kReqDataAddr % sizeof(void*) == 0, "data address is naturally aligned");

// Little-endian accessors on raw bytes.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace tevo
