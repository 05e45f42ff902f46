// Generated target flash images for the reader's tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace rivtest {

struct TfiImage {
  uint32_t type;
  std::vector<uint8_t> bytes;
  uint32_t rule = 0;
};

inline void tfiPut(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a file's byte sum comes out: the checksum field, or the antidote.
struct TfiSum {
  uint32_t checksumField = 0x1234;
  uint32_t antidoteField = 0;
  uint16_t target = 0x1234;  // the byte sum the file is given
  uint32_t totalChunks = 0;
};

// A whole image (header and data); bytes the reader never looks at are
// filled so that the byte sum comes out at the target.
inline std::vector<uint8_t> makeTfi(const std::vector<TfiImage>& images, const TfiSum& sum = TfiSum(),
                                    const char* vendor = "ZDRX", const char* device = "JBOD-12",
                                    const char* version = "0102") {
  std::vector<uint8_t> data;
  std::vector<uint8_t> file(6292, 0);
  std::memcpy(file.data(), "Zendrix Target Flash Image", 27);
  std::memcpy(file.data() + 100, vendor, std::strlen(vendor));
  std::memcpy(file.data() + 108, device, std::strlen(device));
  std::memcpy(file.data() + 124, version, std::strlen(version));
  std::memcpy(file.data() + 132, "0001", 4);
  tfiPut(file, 268, 1);
  tfiPut(file, 272, static_cast<uint32_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const size_t entry = 276 + i * 184;
    tfiPut(file, entry + 128, 1);
    tfiPut(file, entry + 132, images[i].type);
    tfiPut(file, entry + 136, static_cast<uint32_t>(data.size()));
    tfiPut(file, entry + 140, static_cast<uint32_t>(images[i].bytes.size()));
    tfiPut(file, entry + 180, images[i].rule);
    data.insert(data.end(), images[i].bytes.begin(), images[i].bytes.end());
  }
  file.insert(file.end(), data.begin(), data.end());
  tfiPut(file, 84, static_cast<uint32_t>(file.size()));
  tfiPut(file, 76, sum.checksumField);
  tfiPut(file, 80, sum.antidoteField);
  tfiPut(file, 92, sum.totalChunks);
  uint16_t now = 0;
  for (uint8_t b : file) now = static_cast<uint16_t>(now + b);
  uint32_t missing = static_cast<uint16_t>(sum.target - now);
  std::vector<size_t> filler;
  for (size_t i = 27; i < 72; ++i) filler.push_back(i);
  for (size_t i = 6164; i < 6292; ++i) filler.push_back(i);
  for (size_t e = 0; e < 32; ++e)
    for (size_t i = 0; i < 128; ++i) filler.push_back(276 + e * 184 + i);
  for (size_t at : filler) {
    if (missing == 0) break;
    const uint32_t add = missing < 255 ? missing : 255;
    file[at] = static_cast<uint8_t>(add);
    missing -= add;
  }
  return file;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace rivtest
