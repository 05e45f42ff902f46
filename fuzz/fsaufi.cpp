// Reads user flash image sets made of arbitrary bytes: the first input byte
// gives the number of files (1-3), the rest is cut into that many files
// (headers with any counts, sizes, totals and file numbers). The reader must
// stay inside the 4456448-byte buffer it is given; the flash-directory scan
// runs over the input as image data too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/channel.h"
#include "fsa/flash.h"
#include "hwio/hwio.h"
#include "memfs.h"

namespace {

int UfiIoctl(int, unsigned long, void* arg) {
  std::memset(static_cast<uint8_t*>(arg) + 32, 0, 480);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The image files live in the memory file system: writing and reading
  // them on the real one was most of the time.
  static bool installed = [] {
    memfs::install();
    return hwio::set_fn("ioctl", &UfiIoctl);
  }();
  (void)installed;
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    return c;
  }();
  memfs::Session session;
  const std::string base = "/var/fuzz/set.ufi";
  // Guard bytes behind the buffer the reader is allowed to fill.
  static std::vector<uint8_t> buffer(4456448 + 64);
  const size_t guard = 4456448;
  std::memset(buffer.data() + guard, 0x5A, 64);

  FlashImageOemId(data, size);
  FlashImageBuild(data, size);

  const uint32_t files = size ? 1 + data[0] % 3 : 1;
  const size_t rest = size ? size - 1 : 0, part = rest / files;
  for (uint32_t k = 1; k <= files; ++k) {
    const size_t n = k == files ? rest - part * (files - 1) : part;
    // An empty input may come as a null pointer: no offset is taken from it.
    memfs::state().files[FlashFileName(base, k, 1)] =
        n ? std::string(reinterpret_cast<const char*>(data) + 1 + part * (k - 1), n) : std::string();
  }
  FsaCreateUFIfromFile(ctx->handle, base.c_str(), buffer.data());
  for (size_t i = guard; i < buffer.size(); ++i)
    if (buffer[i] != 0x5A) std::abort();
  return 0;
}
