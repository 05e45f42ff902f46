// Reader of enclosure firmware files (target flash images): loads the whole
// image, joining numbered part files, checks signature, length and byte sum,
// and gives access to the header and to the images of its directory.
#pragma once

#include <cstdint>
#include <vector>

class TfiReader {
 public:
  static constexpr uint32_t headerSize = 6292;
  static constexpr uint32_t directorySize = 6024;
  static constexpr uint32_t maxImages = 32;
  // A header's length word is outside input: no flash image comes near this,
  // and the whole image is held in memory.
  static constexpr uint32_t maxFileLen = 256u << 20;

  explicit TfiReader(const char* path);
  ~TfiReader() = default;

  bool isChecksumValid() const { return checksumValid; }
  const uint8_t* getImage() const { return checksumValid ? image.data() : nullptr; }
  const uint8_t* getImage(uint32_t i) const;
  uint32_t getImageCount() const { return word(272); }
  uint32_t getDirectoryHeaderRevision() const { return word(268); }
  std::vector<uint8_t> getTfiDirectory() const;
  uint32_t getImageRevision(uint32_t i) const { return entryWord(i, 128); }
  uint32_t getImageType(uint32_t i) const { return entryWord(i, 132); }
  uint32_t getImageOffset(uint32_t i) const { return entryWord(i, 136); }
  uint32_t getImageLength(uint32_t i) const { return entryWord(i, 140); }
  uint32_t getImageRule(uint32_t i) const { return entryWord(i, 180); }
  uint32_t getImageIndex(uint32_t type) const;

  const uint8_t* getHeaderSignature() const { return header; }
  uint32_t getHeaderBuild() const { return word(72); }
  uint32_t getHeaderChecksum() const { return word(76); }
  uint32_t getHeaderAntidote() const { return word(80); }
  uint32_t getHeaderFileLen() const { return word(84); }
  uint32_t getHeaderChunkNum() const { return word(88); }
  uint32_t getHeaderTotalChunks() const { return word(92); }
  uint32_t getHeaderRevision() const { return word(96); }
  const char* getVendorID() const { return reinterpret_cast<const char*>(header + 100); }
  const char* getDeviceID() const { return reinterpret_cast<const char*>(header + 108); }
  const char* getDeviceVersion() const { return reinterpret_cast<const char*>(header + 124); }
  const char* getMinDeviceVersionToUpgradeFrom() const { return reinterpret_cast<const char*>(header + 132); }

 private:
  uint32_t word(uint32_t offset) const {
    return uint32_t(header[offset]) | uint32_t(header[offset + 1]) << 8 | uint32_t(header[offset + 2]) << 16 |
           uint32_t(header[offset + 3]) << 24;
  }
  uint32_t entryWord(uint32_t i, uint32_t field) const { return i < maxImages ? word(276 + i * 184 + field) : 0; }
  bool load(const char* path);

  uint8_t header[headerSize] = {};
  std::vector<uint8_t> image;
  bool checksumValid = false;
};
