// A user flash image file and its checks, for the controller firmware upgrade.
#pragma once

#include <cstdint>
#include <vector>

// Holds a firmware image read from the file at a given path and answers questions about its header
// and contents. The header is a 76-byte copy, and its numbers are read on demand through field()
// at fixed byte offsets. Both flags start false, and copying is ruled out, so one object stands
// for one opened file.
class UfiReader {
 public:
  explicit UfiReader(const char* path);
  UfiReader(const UfiReader&) = delete;
  UfiReader& operator=(const UfiReader&) = delete;
  ~UfiReader();

  bool isChecksumValid() const { return checksumValid; }
  // False when the file could not be opened at all.
  bool wasOpened() const { return opened; }
  const unsigned char* getHeaderSignature() const { return header; }
  uint32_t getHeaderChecksum() const { return field(32); }
  uint32_t getHeaderAntidote() const { return field(36); }
  uint32_t getVendor() const { return field(40); }
  uint32_t getDevice() const { return field(44); }
  uint32_t getSubVendor() const { return field(48); }
  uint32_t getSubDevice() const { return field(52); }
  uint32_t getHeaderFileLen() const { return field(56); }
  uint32_t getHeaderChunkNum() const { return field(60); }
  uint32_t getHeaderTotalChunks() const { return field(64); }
  uint32_t getHeaderNumOfImgs() const { return field(68); }
  uint32_t getHeaderBuild() const { return field(72); }
  const unsigned char* getImage() const;
  uint32_t getImageLength() const;
  unsigned char getCompatibilityID() const;

 private:
  uint32_t field(int offset) const;
  // Eleven 32-bit words at offsets 32 to 72 follow the first 32 bytes: 32 + 11 * 4 = 76, so the
  // last accessor ends exactly at the array's end.
  unsigned char header[76] = {};
  std::vector<unsigned char> file;
  bool checksumValid = false;
  bool opened = false;
};
