/*
 * Loads a target flash image into memory and gives out its contents once it has passed the checks.
 * The constructor runs load(), which reads and tests the header, gathers the data from one file or
 * from numbered part files, then checks length, directory bounds and byte sum. checksumValid is
 * set last, and getImage() depends on it. A failed load drops the image but keeps the header bytes
 * that were read.
 */
#include "TfiReader.h"

#include <fcntl.h>

#include <cstring>
#include <string>

#include "hwio/hwio.h"

namespace {

// Reads up to len bytes; the count read, or -1 on a read error.
long tfiReadFull(int fd, uint8_t* buf, size_t len) {
  // A read may deliver less than was asked, so the loop goes on until len bytes are in or the file
  // ends; a short count therefore means end of file.
  size_t done = 0;
  while (done < len) {
    const ssize_t n = hwio::read(fd, buf + done, len - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

class TfiFile {
 public:
  // Read-only: a read-only firmware file is a valid one.
  explicit TfiFile(const std::string& path) : fd(hwio::open(path.c_str(), O_RDONLY)) {}
  ~TfiFile() {
    if (fd >= 0) hwio::close(fd);
  }
  // A copy would close the same descriptor a second time.
  TfiFile(const TfiFile&) = delete;
  TfiFile& operator=(const TfiFile&) = delete;
  int fd;
};

const char tfiSignature[] = "Zendrix Target Flash Image";

}  // namespace

TfiReader::TfiReader(const char* path) {
  if (path == nullptr || !load(path)) {
    image.clear();
    image.shrink_to_fit();
    checksumValid = false;
  }
}

bool TfiReader::load(const char* path) {
  TfiFile file(path);
  if (file.fd < 0) return false;
  uint8_t first[headerSize + 4];
  const long got = tfiReadFull(file.fd, first, sizeof first);
  // What was read stays readable as the header (an S-record file is told by it).
  if (got > 0)
    std::memcpy(header, first, static_cast<size_t>(got) < headerSize ? static_cast<size_t>(got) : headerSize);
  if (got != static_cast<long>(sizeof first)) return false;
  // The terminating zero is compared too, so a longer text that starts alike is refused.
  if (std::memcmp(header, tfiSignature, sizeof tfiSignature) != 0) return false;
  const uint32_t fileLen = getHeaderFileLen();
  // A length that cannot hold the header, or a directory that overruns
  // itself, makes every later access unsafe: refuse the file.
  if (fileLen < headerSize || fileLen > maxFileLen || getImageCount() > maxImages) return false;
  image.assign(fileLen, 0);
  uint64_t loaded = 0;
  const uint32_t parts = getHeaderTotalChunks();
  if (parts < 2) {
    TfiFile again(path);
    if (again.fd < 0) return false;
    const long n = tfiReadFull(again.fd, image.data(), fileLen);
    if (n < 0) return false;
    loaded = static_cast<uint64_t>(n);
  } else {
    std::memcpy(image.data(), header, headerSize);
    loaded = headerSize;
    const std::string base = path;
    const size_t dot = base.rfind('.');
    // Part names are formed in a 44-byte buffer: longer paths have none.
    if (dot == std::string::npos || base.size() > 43 || dot < (parts >= 10 ? 2u : 1u)) return false;
    // A part's name is the given path with the digits before the last dot replaced: from fw01.tfi,
    // part 3 is fw03.tfi and part 12 is fw12.tfi.
    for (uint32_t k = 1; k <= parts; ++k) {
      std::string name = base;
      if (k < 10) {
        name[dot - 1] = static_cast<char>('0' + k);
      } else {
        if (dot < 2 || k > 99) return false;
        name[dot - 2] = static_cast<char>('0' + k / 10);
        name[dot - 1] = static_cast<char>('0' + k % 10);
      }
      TfiFile part(name);
      if (part.fd < 0) return false;
      uint8_t skip[headerSize];
      // image already has the header, so that many bytes are skipped in each part; a part too
      // short for them ends the joining, and the length check below refuses an incomplete image.
      if (tfiReadFull(part.fd, skip, headerSize) != static_cast<long>(headerSize)) break;
      uint8_t block[1000];
      while (true) {
        const long n = tfiReadFull(part.fd, block, sizeof block);
        if (n <= 0) break;
        const uint64_t room = loaded < fileLen ? fileLen - loaded : 0;
        // Bytes beyond fileLen are counted but not stored, so an oversized set fails the length
        // check instead of overrunning image.
        const uint64_t keep = static_cast<uint64_t>(n) < room ? static_cast<uint64_t>(n) : room;
        if (keep != 0) std::memcpy(image.data() + loaded, block, keep);
        loaded += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < sizeof block) break;
      }
    }
  }
  if (loaded != fileLen) return false;
  // Every image must lie inside the data area.
  for (uint32_t i = 0; i < getImageCount(); ++i) {
    // Summed in 64 bits: an offset near 4 GiB would wrap in 32 and pass the test.
    const uint64_t end = uint64_t(headerSize) + getImageOffset(i) + getImageLength(i);
    if (end > fileLen) return false;
  }
  uint16_t sum = 0;
  for (uint8_t b : image) sum = static_cast<uint16_t>(sum + b);
  checksumValid = uint32_t(sum) == getHeaderChecksum() || uint32_t(sum) == ~getHeaderAntidote();
  return checksumValid;
}

const uint8_t* TfiReader::getImage(uint32_t i) const {
  if (!checksumValid || i >= getImageCount()) return nullptr;
  return image.data() + headerSize + getImageOffset(i);
}

std::vector<uint8_t> TfiReader::getTfiDirectory() const {
  return std::vector<uint8_t>(header + 268, header + 268 + directorySize);
}

uint32_t TfiReader::getImageIndex(uint32_t type) const {
  // The header of a refused file stays readable and may claim more entries than the directory has
  // room for, hence the clamp. The value for no match is an index that getImage() answers with
  // null.
  const uint32_t count = getImageCount() < maxImages ? getImageCount() : maxImages;
  for (uint32_t i = 0; i < count; ++i)
    if (getImageType(i) == type) return i;
  return 0x7FFFFFFF;
}
