// Controller flash images: the firmware (flash and, on two-image boards, the
// BIOS) saved to a set of user flash image files, a set read back into one
// buffer with every check, its images written into a controller and
// verified, and the controller's PCI identity. Files go through the OS seam;
// the image state is one per process and flash operations are serialised.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/channel.h"
#include "fsa/flash.h"
#include "fsa/replace_file.h"
#include "hwio/hwio.h"

namespace {

const uint32_t kFlObject = 0x10610299;
const uint32_t kFlSub = 82;
// A pass-through block of 236 bytes is three words and this much data: 12 + 224.
const uint32_t kFlBlock = 224;
const uint32_t kFlIdentity = 17, kFlWrite = 73779, kFlStartFlash = 73818, kFlComplete = 73830, kFlStartBios = 73837,
               kFlReadFlash = 73848, kFlReadBios = 73928;
const uint32_t kFlHeader = 76, kFlEntry = 20, kFlMaxImages = 32;
const uint32_t kFlFirstChunk = 1000000;
const uint32_t kFlChunk = 0x163000;
const uint32_t kFlMaxTotal = 4456448;
// 249 characters, two digits and four of extension make a path of 255.
const size_t kFlMaxBase = 249;
const char kFlTitle[] = "Zendrix User Flash Image";
const char kFlDirSignature[] = "*** ZENDRIX FLASH DIRECTORY *** ";
const uint32_t kFlSupplement = 0x10000;

uint32_t FlU32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
void FlPut32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
// 5 becomes 8, 8 stays 8. createHeader and writeUFIToFile must pad alike, or the offsets in the
// table no longer meet the data.
uint32_t FlRound4(uint32_t n) { return (n + 3) & ~3u; }

struct FlImage {
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

// The image state of the process: the header and table being built or last
// read, the images last read from a controller, the build number.
struct FlState {
  // Held by the exported functions that use the state for the whole of their work; the helpers
  // that get an FlState count on that.
  std::mutex mu;
  // Words after the 32-byte title: sum at 32, its complement at 36, four PCI ids from 40, total
  // size at 56, file number at 60, file count at 64, image count at 68, build at 72.
  uint8_t fileHeader[kFlHeader] = {};
  // An entry is id, offset, size, checksum and directory build, 4 bytes each.
  uint8_t imageHeader[kFlEntry * kFlMaxImages] = {};
  // Filled when a controller is read out, while a set read from files puts its images in the
  // caller's buffer alone. createHeader needs numImages to equal the size of this vector.
  std::vector<FlImage> dataImage;
  uint32_t numImages = 0;
  uint32_t buildNumber = 0;
};
FlState& FlImages() {
  static FlState* s = new FlState;  // outlives every caller, even at exit
  return *s;
}

// One pass-through request with a flash block; the block is rewritten with
// the answer.
FSA_STATUS FlRequest(FSAAPI_CONTEXT* ctx, uint32_t offset, uint32_t count, uint32_t function, uint8_t* block) {
  FlPut32(block, 0, offset);
  FlPut32(block, 4, count);
  FlPut32(block, 8, function);
  return SCSI_sendfib(ctx, kFlObject, kFlSub, block, 236, 0);
}

// The first word holds vendor (low half) and device, the second the subsystem's two ids in the
// same way. A failed request is reported as 589, whatever its own status was.
FSA_STATUS FlIdentity(FSAAPI_CONTEXT* ctx, uint32_t* word0, uint32_t* word1) {
  uint8_t block[236] = {};
  if (FlRequest(ctx, 0, 0, kFlIdentity, block) != FSA_STS_SUCCESS) return FSA_STATUS(589);
  *word0 = FlU32(block, 12);
  *word1 = FlU32(block, 16);
  return FSA_STS_SUCCESS;
}

// readFLASH / readBIOS: the bytes read until a request fails.
uint32_t FlRead(FSAAPI_CONTEXT* ctx, uint32_t function, uint8_t* out, uint32_t bytes) {
  // 65536 bytes take 292 full blocks and a last one of 128. A failed request is no error here: the
  // caller gets the count so far and judges it.
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t n = bytes - done < kFlBlock ? bytes - done : kFlBlock;
    uint8_t block[236] = {};
    if (FlRequest(ctx, done, n, function, block) != FSA_STS_SUCCESS) break;
    std::memcpy(out + done, block + 12, n);
    done += n;
  }
  return done;
}

// A byte sum modulo 65536. The sum parameter lets writeUFIToFile add up header, table and data in
// turn and get the same result as FlReadSet does over one buffer.
uint32_t calcChecksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum & 0xFFFF;
}

// The directory's offset in the data, or -1.
long locateFlashDirectory(const uint8_t* p, size_t n) {
  const size_t len = sizeof kFlDirSignature - 1;
  for (size_t i = 0; i + len <= n; ++i)
    if (p[i] == uint8_t(kFlDirSignature[0]) && std::memcmp(p + i, kFlDirSignature, len) == 0) return long(i);
  return -1;
}

// The build is the word 44 bytes into the directory; the test of 48 keeps all of it inside the
// data. Without a directory the result is 0.
uint32_t FlDirectoryBuild(const uint8_t* p, size_t n) {
  const long d = locateFlashDirectory(p, n);
  return d >= 0 && size_t(d) + 48 <= n ? FlU32(p, size_t(d) + 44) : 0;
}

// The OEM id of an image: the low byte of the word at 156 of the OEM
// component its directory names; 255 when there is none (or it lies outside).
uint32_t GetOemId(const uint8_t* p, size_t n) {
  const long d = locateFlashDirectory(p, n);
  if (d < 0 || size_t(d) + 120 > n) return 255;
  const uint32_t mask = FlU32(p, size_t(d) + 116);
  for (uint32_t i = 0; i < 32; ++i) {
    if (!(mask & (1u << i))) continue;
    // Places in this table go by bit number, so clear bits leave gaps: bit 3 is at 144 + 3 * 64 =
    // 336 from the directory.
    const size_t entry = size_t(d) + 144 + 64 * size_t(i);
    if (entry + 8 > n) return 255;
    if ((FlU32(p, entry) & 0xF000) != 0x5000) continue;
    const size_t at = size_t(FlU32(p, entry + 4)) + 156;
    if (at + 2 > n) return 255;
    return p[at];
  }
  return 255;
}

// createFilename: the base without ".ufi" (and without a "0d" file number
// before it), the file number in two digits and the extension.
std::string createFilename(const std::string& path, uint32_t number, int lowerCase) {
  // With number 2, disk01.ufi and plain disk both lead to disk02.ufi, so a caller may name the set
  // or its first file.
  std::string base = path;
  const size_t n = path.size();
  if (n > 5 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'u' && (path[n - 2] | 0x20) == 'f' &&
      (path[n - 1] | 0x20) == 'i') {
    base = path.substr(0, n - 4);
    if (base.size() >= 2 && base[base.size() - 2] == '0') base.resize(base.size() - 2);
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02u", number % 100);
  return base + digits + (lowerCase == 1 ? ".ufi" : ".UFI");
}

uint32_t FlTableBytes(uint32_t images) { return kFlHeader + kFlEntry * images; }

// Needs images, numImages and buildNumber in place, and leaves the sum to writeUFIToFile. Offsets
// and total size describe the set as if it were one file with a single table, which is the form
// FlReadSet puts back together.
void createHeader(FlState& st, const uint32_t pci[4], uint32_t chunk) {
  uint8_t* h = st.fileHeader;
  std::memset(h, 0, kFlHeader);
  char title[64];
  std::snprintf(title, sizeof title, "%s B%04d\x1a", kFlTitle, int(st.buildNumber));
  // Title, a build of four digits and the closing 0x1a make 24 + 2 + 4 + 1 = 31 bytes; the cap
  // keeps longer text out of the sum at 32.
  std::memcpy(h, title, std::min<size_t>(std::strlen(title), 31));
  // Zero and its complement hold the place while the sum is taken. A byte and its complement add
  // up to 255, so these eight bytes give 4 * 255 = 1020 with the final values too, and a reader
  // can sum the header as it stands.
  FlPut32(h, 32, 0);
  FlPut32(h, 36, 0xFFFFFFFFu);
  for (int i = 0; i < 4; ++i) FlPut32(h, 40 + 4 * size_t(i), pci[i]);
  uint32_t data = 0;
  for (const FlImage& im : st.dataImage) data += FlRound4(uint32_t(im.data.size()));
  const uint32_t table = FlTableBytes(st.numImages);
  FlPut32(h, 56, table + data);
  FlPut32(h, 60, 1);
  uint32_t files = 1;
  // Rounds up the files after the first. A BIOS of 65536 and a flash of 2097152 bytes make 2162688
  // of data and a table of 116: the first file takes 999884, the remaining 1162804 fit in one of
  // 1453964, so files is 2.
  if (chunk && data > kFlFirstChunk - table)
    files = 1 + (data - (kFlFirstChunk - table) + (chunk - table) - 1) / (chunk - table);
  FlPut32(h, 64, files);
  FlPut32(h, 68, st.numImages);
  FlPut32(h, 72, st.buildNumber);
  uint32_t offset = table;
  for (uint32_t i = 0; i < st.numImages; ++i) {
    const FlImage& im = st.dataImage[i];
    uint8_t* e = st.imageHeader + kFlEntry * i;
    FlPut32(e, 0, im.id);
    FlPut32(e, 4, offset);
    FlPut32(e, 8, uint32_t(im.data.size()));
    FlPut32(e, 12, calcChecksum(im.data.data(), im.data.size()));
    FlPut32(e, 16, FlDirectoryBuild(im.data.data(), im.data.size()));
    offset += FlRound4(uint32_t(im.data.size()));
  }
}

// Goes on after a short write. A write of 0 bytes counts as failure, or the loop might never end.
bool FlWriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t w = hwio::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool FlExists(const std::string& path) {
  struct stat s;
  return hwio::stat(path.c_str(), &s) == 0;
}

// Has to follow createHeader, whose total and table it uses. Images are laid out in one padded
// block, summed, and then cut into files that begin with the same header and table except for the
// file number.
FSA_STATUS writeUFIToFile(FlState& st, const std::string& base, uint32_t chunk, int overwrite) {
  const uint32_t table = FlTableBytes(st.numImages);
  const uint32_t total = FlU32(st.fileHeader, 56);
  std::vector<uint8_t> data;
  try {
    data.assign(total - table, 0);
  } catch (const std::bad_alloc&) {
    std::printf("Failed to allocate %d bytes for output buffer\n", int(total + 4));
    return FSA_STS_OUT_OF_MEMORY;
  }
  size_t at = 0;
  for (const FlImage& im : st.dataImage) {
    if (!im.data.empty()) std::memcpy(data.data() + at, im.data.data(), im.data.size());
    at += FlRound4(uint32_t(im.data.size()));
  }
  uint32_t sum = calcChecksum(st.fileHeader, kFlHeader);
  sum = calcChecksum(st.imageHeader, kFlEntry * st.numImages, sum);
  sum = calcChecksum(data.data(), data.size(), sum);
  FlPut32(st.fileHeader, 32, sum);
  FlPut32(st.fileHeader, 36, ~sum);
  size_t sent = 0;
  // The test for k == 1 writes one file even if there is no data.
  for (uint32_t k = 1; sent < data.size() || k == 1; ++k) {
    const std::string name = createFilename(base, k, 1);
    if (FlExists(name) && !overwrite) return FSA_STATUS(596);
    // Each file is written beside its name and renamed into place whole.
    FaosReplaceFile file(name, 0644);
    const int fd = file.Open();
    if (fd < 0) return FSA_STATUS(586);
    // Must agree with the file count worked out in createHeader; FlReadSet rejects a set whose
    // count is off.
    const size_t capacity = chunk == 0 ? data.size() : (k == 1 ? kFlFirstChunk : chunk) - table;
    const size_t n = std::min(data.size() - sent, capacity);
    // Commit comes last in the chain, so a file with a failed write is not renamed into place.
    const bool ok = FlWriteAll(fd, st.fileHeader, kFlHeader) &&
                    FlWriteAll(fd, st.imageHeader, kFlEntry * st.numImages) &&
                    (n == 0 || FlWriteAll(fd, data.data() + sent, n)) && file.Commit();
    if (!ok) return FSA_STATUS(586);
    sent += n;
    // Changed after the sum was taken: the sum holds for file number 1, and the header of the
    // first file is the one a reader sums.
    FlPut32(st.fileHeader, 60, k + 1);
  }
  return FSA_STS_SUCCESS;
}

struct FlReadPlan {
  uint32_t biosId, flashId, flashBytes;
  bool bios;
};

// False for a type without an entry. The two-image types get 2 MiB of flash, the others 4456448
// bytes; type 14 also needs the subsystem id to choose the image id, with 7 for those not listed.
bool FlPlan(uint32_t type, uint32_t subsystem, FlReadPlan* plan) {
  switch (type) {
    case 7:
    case 8: *plan = {2, 1, 2097152, true}; return true;
    case 10:
    case 11:
    case 12: *plan = {6, 5, 2097152, true}; return true;
    case 9: *plan = {0, 4, kFlMaxTotal, false}; return true;
    case 13: *plan = {0, 11, kFlMaxTotal, false}; return true;
    case 14: {
      const uint32_t id = subsystem == 209 ? 14 : subsystem == 217 ? 15 : subsystem == 262 ? 16 : 7;
      *plan = {0, id, kFlMaxTotal, false};
      return true;
    }
    case 15: *plan = {0, 8, kFlMaxTotal, false}; return true;
    case 16: *plan = {0, 9, kFlMaxTotal, false}; return true;
    case 17: *plan = {0, 10, kFlMaxTotal, false}; return true;
    case 18: *plan = {0, 12, kFlMaxTotal, false}; return true;
    default: return false;
  }
}

// Adds one image and keeps numImages in step with the vector. FlRead stops at the first block that
// fails, so fewer bytes than asked for are accepted and set the image's size; none at all is error
// 585.
FSA_STATUS FlReadImage(FSAAPI_CONTEXT* ctx, uint32_t id, uint32_t function, uint32_t bytes, FlState& st) {
  FlImage im;
  im.id = id;
  try {
    im.data.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
  const uint32_t got = FlRead(ctx, function, im.data.data(), bytes);
  if (got == 0) return FSA_STATUS(585);
  im.data.resize(got);
  st.dataImage.push_back(std::move(im));
  st.numImages = uint32_t(st.dataImage.size());
  return FSA_STS_SUCCESS;
}

// One file of a set, open through the seam, lower-case name first.
class FlFile {
 public:
  FlFile() = default;
  FlFile(const FlFile&) = delete;
  FlFile& operator=(const FlFile&) = delete;
  ~FlFile() { close(); }
  // 1 open; 592 neither name exists; 591 it exists but does not open.
  FSA_STATUS open(const std::string& base, uint32_t number) {
    close();
    std::string name = createFilename(base, number, 1);
    struct stat s;
    if (hwio::stat(name.c_str(), &s) != 0) {
      if (errno != ENOENT) return FSA_STATUS(592);
      name = createFilename(base, number, 0);
      if (hwio::stat(name.c_str(), &s) != 0) return FSA_STATUS(592);
    }
    fd_ = hwio::open(name.c_str(), O_RDONLY);
    return fd_ < 0 ? FSA_STATUS(591) : FSA_STS_SUCCESS;
  }
  // Exactly n bytes, or false.
  bool read(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t r = hwio::read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  // Up to n bytes; -1 on an error.
  ssize_t some(uint8_t* p, size_t n) { return hwio::read(fd_, p, n); }
  void close() {
    if (fd_ >= 0) hwio::close(fd_);
    // Makes a second call do nothing, which the destructor relies on after an explicit close.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Rebuilds the set in buffer as one header, one table and the data of all files in order, so table
// offsets serve as buffer offsets. The same header and table go into st, where FlUpdate takes them
// from.
FSA_STATUS FlReadSet(FSAAPI_CONTEXT* ctx, void* handle, const std::string& base, uint8_t* buffer, FlState& st) {
  FlFile file;
  FSA_STATUS s = file.open(base, 1);
  if (s != FSA_STS_SUCCESS) return s;
  uint8_t header[kFlHeader];
  if (!file.read(header, kFlHeader)) return FSA_STATUS(592);
  const uint32_t total = FlU32(header, 56), files = FlU32(header, 64), images = FlU32(header, 68);
  // Capped before the multiplication, so a huge count can't overflow it; the count itself is
  // refused below.
  const uint32_t table = FlTableBytes(images < kFlMaxImages ? images : kFlMaxImages);
  // The caller's buffer holds at most a whole flash part; the table at most
  // the images the state has room for.
  if (total > kFlMaxTotal || images > kFlMaxImages || total < table) return FSA_STATUS(595);
  std::memcpy(st.fileHeader, header, kFlHeader);
  st.numImages = images;
  st.buildNumber = FlU32(header, 72);
  std::memcpy(buffer, header, kFlHeader);
  for (uint32_t i = 0; i < images; ++i) {
    uint8_t* e = st.imageHeader + kFlEntry * i;
    if (!file.read(e, kFlEntry)) return FSA_STATUS(594);
    std::memcpy(buffer + kFlHeader + kFlEntry * i, e, kFlEntry);
  }
  uint32_t filled = table, read = 0;
  for (uint32_t number = 1;;) {
    for (;;) {
      uint8_t piece[1024];
      const ssize_t r = file.some(piece, sizeof piece);
      if (r < 0) return FSA_STATUS(592);
      if (r == 0) break;
      // Tested before the copy, in 64 bits, so no file can write past the total, itself at most
      // 4456448.
      if (uint64_t(filled) + uint64_t(r) > total) return FSA_STATUS(595);
      std::memcpy(buffer + filled, piece, size_t(r));
      filled += uint32_t(r);
    }
    file.close();
    ++read;
    ++number;
    // Ending on either condition is enough here, as both are required after the loop: a set that
    // is full too early or runs out of data gets 595.
    if (number > files || filled >= total) break;
    s = file.open(base, number);
    if (s != FSA_STS_SUCCESS) return s;
    uint8_t next[kFlHeader];
    if (!file.read(next, kFlHeader)) return FSA_STATUS(592);
    // Later files repeat the table; it is read past, and the copy from the first file counts.
    for (uint32_t i = 0; i < images; ++i) {
      uint8_t skip[kFlEntry];
      if (!file.read(skip, kFlEntry)) return FSA_STATUS(592);
    }
    // Compares the title without its build text. Build and number then show a file from another
    // set (593) or out of order (594).
    if (std::memcmp(next, kFlTitle, 24) != 0) return FSA_STATUS(591);
    if (FlU32(next, 72) != st.buildNumber) return FSA_STATUS(593);
    if (FlU32(next, 60) != number) return FSA_STATUS(594);
  }
  if (read != files || filled != total) return FSA_STATUS(595);
  if (calcChecksum(buffer, total) != FlU32(header, 32)) return FSA_STATUS(595);
  for (uint32_t i = 0; i < images; ++i) {
    const uint8_t* e = st.imageHeader + kFlEntry * i;
    const uint64_t at = FlU32(e, 4), size = FlU32(e, 8);
    if (at < table || at + size > total) return FSA_STATUS(595);
    if (calcChecksum(buffer + at, size_t(size)) != FlU32(e, 12)) return FSA_STATUS(595);
  }
  // The OEM component's offset counts from the start of the image whose
  // directory names it: the first image with a directory decides.
  uint32_t oem = 255;
  for (uint32_t i = 0; i < images && oem == 255; ++i) {
    const uint8_t* e = st.imageHeader + kFlEntry * i;
    oem = GetOemId(buffer + FlU32(e, 4), FlU32(e, 8));
  }
  uint32_t adapterOem = 0;
  // A mismatch needs both ids: a set with none, or an adapter that does not report its own, goes
  // on.
  if (oem != 255 && FsaGetAdapterOemId(handle, &adapterOem) == FSA_STS_SUCCESS && adapterOem != oem)
    return FSA_STATUS(590);
  (void)ctx;
  return FSA_STS_SUCCESS;
}

// The limits are inclusive: for type 12 build 4526 is refused and 4527 accepted. Types not named
// have no limit.
bool FlTooOld(uint32_t type, uint32_t build) {
  if (type == 12) return build <= 4526;
  if (type == 8 || type == 10) return build <= 3060;
  if (type == 9 || type == 13 || type == 14) return build <= 2971;
  return false;
}

// flash_chunks: false when a block or the completion failed.
bool flash_chunks(FSAAPI_CONTEXT* ctx, const uint8_t* data, uint32_t size) {
  uint32_t done = 0;
  bool ok = true;
  while (done < size) {
    const uint32_t n = size - done < kFlBlock ? size - done : kFlBlock;
    uint8_t block[236] = {};
    std::memcpy(block + 12, data + done, n);
    if (FlRequest(ctx, done, n, kFlWrite, block) != FSA_STS_SUCCESS) {
      ok = false;
      break;
    }
    done += n;
  }
  // Sent after a failed block as well; a failure of either makes the result false.
  uint8_t block[236] = {};
  if (FlRequest(ctx, 0, 0, kFlComplete, block) != FSA_STS_SUCCESS) ok = false;
  return ok;
}

// A failed read and a differing byte give the same false; FlUpdate reports both as a mismatch.
bool compare_chunks(FSAAPI_CONTEXT* ctx, uint32_t function, const uint8_t* data, uint32_t size) {
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = size - done < kFlBlock ? size - done : kFlBlock;
    uint8_t block[236] = {};
    if (FlRequest(ctx, done, n, function, block) != FSA_STS_SUCCESS) return false;
    if (std::memcmp(block + 12, data + done, n) != 0) return false;
    done += n;
  }
  return true;
}

void FlRefreshStaged(FSAAPI_CONTEXT* ctx) {
  _FIB fib;
  std::memset(&fib, 0, sizeof fib);
  fib.Header.XferState = 33;
  fib.Header.Command = 706;
  fib.Header.StructType = 1;
  fib.Header.Size = 4;
  if (FsaInternalSendReceiveFib(ctx, &fib, 0, 512) != FSA_STS_SUCCESS) return;
  if (FlU32(fib.data, 32) > 5) std::memcpy(&ctx->generalInfo.stagedFwVersion, fib.data + 104, 8);
}

// Takes header and table from st and image bytes from buffer, so both must stem from the same
// FlReadSet call, with no read-out to files in between. Bit 0 of mode asks for writing. Mode 1
// stops at the first write or verify error, mode 0 compares and stops at a difference, and other
// values go through the images without reporting either.
FSA_STATUS FlUpdate(FSAAPI_CONTEXT* ctx, const uint8_t* buffer, uint32_t mode, FlState& st) {
  uint32_t w0 = 0, w1 = 0;
  FSA_STATUS s = FlIdentity(ctx, &w0, &w1);
  if (s != FSA_STS_SUCCESS) return s;
  const uint8_t* h = st.fileHeader;
  const bool write = (mode & 1) != 0;
  // The header keeps four ids in a word each, the controller packs two: 0x1234 at 40 and 0x5678 at
  // 44 make 0x56781234.
  const bool same =
      ((FlU32(h, 44) << 16) | (FlU32(h, 40) & 0xFFFF)) == w0 && ((FlU32(h, 52) << 16) | (FlU32(h, 48) & 0xFFFF)) == w1;
  if (!same && write) return FSA_STATUS(590);
  if (write && FlTooOld(ctx->generalInfo.adapterType, st.buildNumber)) return FSA_STATUS(603);
  const uint32_t total = FlU32(h, 56);
  for (uint32_t i = 0; i < st.numImages && i < kFlMaxImages; ++i) {
    const uint8_t* e = st.imageHeader + kFlEntry * i;
    const uint32_t id = FlU32(e, 0), at = FlU32(e, 4), size = FlU32(e, 8);
    if (uint64_t(at) + size > total) return FSA_STATUS(595);
    uint32_t start = kFlStartFlash, back = kFlReadFlash;
    // 2 and 6 are the BIOS ids in FlPlan; they need their own start and read functions.
    if (id == 2 || id == 6) {
      start = kFlStartBios;
      back = kFlReadBios;
    } else if (id == 0 || id == 3 || id == 13 || (id >= 17 && id <= 21) || id > 26) {
      // Images with these ids are passed over unless the controller reports the option bit.
      if (!(ctx->generalInfo.supportedOptions & kFlSupplement)) continue;
    }
    const uint8_t* data = buffer + at;
    if (write) {
      uint8_t block[236] = {};
      // A failed transfer in write mode is a write failure, not a skip: the
      // controller's flash may hold part of the image now.
      if (FlRequest(ctx, 0, size, start, block) != FSA_STS_SUCCESS || !flash_chunks(ctx, data, size)) {
        if (mode == 1) return FSA_STATUS(586);
        continue;
      }
    }
    if (!compare_chunks(ctx, back, data, size)) {
      if (mode == 1) return FSA_STATUS(588);
      if (mode == 0) return FSA_STATUS(587);
    }
  }
  if (mode == 1 && (ctx->generalInfo.supportedOptions & kFlSupplement)) FlRefreshStaged(ctx);
  return FSA_STS_SUCCESS;
}

}  // namespace

extern "C" {

FSA_STATUS FsaGetPCIIds(void* handle, FSA_PCI_IDS* ids) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint32_t w0 = 0, w1 = 0;
    FSA_STATUS s = FlIdentity(ctx, &w0, &w1);
    if (s != FSA_STS_SUCCESS) return s;
    // Null ids are allowed: the call then just tells whether the controller answers.
    if (ids) {
      ids->vendor = uint16_t(w0);
      ids->device = uint16_t(w0 >> 16);
      ids->subsystemVendor = uint16_t(w1);
      ids->subsystem = uint16_t(w1 >> 16);
    }
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaReadFlashToFile(void* handle, const char* basePath, int overwrite) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!basePath) return FSA_STS_BAD_PARAMETER;
    if (std::strlen(basePath) > kFlMaxBase) return FSA_STS_BAD_PARAMETER;
    FlState& st = FlImages();
    std::lock_guard<std::mutex> lk(st.mu);
    uint32_t w0 = 0, w1 = 0;
    FSA_STATUS s = FlIdentity(ctx, &w0, &w1);
    if (s != FSA_STS_SUCCESS) return s;
    FlReadPlan plan;
    // Without a read table there is nothing to save: no file, not a success.
    if (!FlPlan(ctx->generalInfo.adapterType, w1 >> 16, &plan)) return FSA_STS_NOT_SUPPORTED;
    st.dataImage.clear();
    st.numImages = 0;
    // BIOS first, so that the flash image is the last one, which back() below picks for its build
    // number.
    if (plan.bios && (s = FlReadImage(ctx, plan.biosId, kFlReadBios, 65536, st)) != FSA_STS_SUCCESS) return s;
    if ((s = FlReadImage(ctx, plan.flashId, kFlReadFlash, plan.flashBytes, st)) != FSA_STS_SUCCESS) return s;
    const FlImage& flash = st.dataImage.back();
    const long d = locateFlashDirectory(flash.data.data(), flash.data.size());
    // 9999 stands for a build that can't be found; createHeader still writes 0 into the table
    // entry of such an image.
    st.buildNumber = d >= 0 && size_t(d) + 48 <= flash.data.size() ? FlU32(flash.data.data(), size_t(d) + 44) : 9999;
    const uint32_t pci[4] = {w0 & 0xFFFF, w0 >> 16, w1 & 0xFFFF, w1 >> 16};
    createHeader(st, pci, kFlChunk);
    return writeUFIToFile(st, basePath, kFlChunk, overwrite);
  });
}

// buffer must have room for the whole set, up to 4456448 bytes, as no size is passed in. On
// success the state is ready for FsaUpdateFlashImages.
FSA_STATUS FsaCreateUFIfromFile(void* handle, const char* basePath, void* buffer) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!basePath || !buffer || std::strlen(basePath) > kFlMaxBase) return FSA_STS_BAD_PARAMETER;
    FlState& st = FlImages();
    std::lock_guard<std::mutex> lk(st.mu);
    return FlReadSet(ctx, handle, basePath, static_cast<uint8_t*>(buffer), st);
  });
}

// Expects the buffer last filled by FsaCreateUFIfromFile in this process. The lock is free between
// the two calls, so the caller has to keep other flash calls from replacing the state.
FSA_STATUS FsaUpdateFlashImages(const void* buffer, uint32_t mode, void* handle, void*) {
  return FsaGuarded(nullptr, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
    if (!buffer) return FSA_STS_BAD_PARAMETER;
    FlState& st = FlImages();
    std::lock_guard<std::mutex> lk(st.mu);
    return FlUpdate(ctx, static_cast<const uint8_t*>(buffer), mode, st);
  });
}

}  // extern "C"

std::string FlashFileName(const std::string& base, uint32_t number, int lowerCase) {
  return createFilename(base, number, lowerCase);
}

uint32_t FlashImageOemId(const uint8_t* data, size_t length) { return GetOemId(data, length); }
// 0 means that no directory with a complete build word was found.
uint32_t FlashImageBuild(const uint8_t* data, size_t length) { return FlDirectoryBuild(data, length); }
