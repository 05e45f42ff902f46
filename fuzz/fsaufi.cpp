// Reads user flash image sets made of arbitrary bytes: the first input byte
// gives the number of files (1-3), the rest is cut into that many files
// (headers with any counts, sizes, totals and file numbers). The reader must
// stay inside the 4456448-byte buffer it is given; the flash-directory scan
// runs over the input as image data too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/channel.h"
#include "fsa/flash.h"
#include "hwio/hwio.h"

namespace {

int UfiIoctl(int, unsigned long, void* arg) {
  std::memset(static_cast<uint8_t*>(arg) + 32, 0, 480);
  return 0;
}

// The scratch folder of this process, removed at exit.
struct UfiDir {
  std::string path;
  UfiDir() {
    char templ[] = "/tmp/fuzz_fsaufi.XXXXXX";
    const char* d = mkdtemp(templ);
    if (!d) std::abort();
    path = d;
  }
  ~UfiDir() {
    for (uint32_t k = 1; k <= 3; ++k) unlink(FlashFileName(path + "/set.ufi", k, 1).c_str());
    rmdir(path.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = hwio::set_fn("ioctl", &UfiIoctl);
  (void)installed;
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    return c;
  }();
  static UfiDir scratch;
  const std::string& dir = scratch.path;
  // Guard bytes behind the buffer the reader is allowed to fill.
  static std::vector<uint8_t> buffer(4456448 + 64);
  const size_t guard = 4456448;
  std::memset(buffer.data() + guard, 0x5A, 64);

  FlashImageOemId(data, size);
  FlashImageBuild(data, size);

  const uint32_t files = size ? 1 + data[0] % 3 : 1;
  const size_t rest = size ? size - 1 : 0, part = rest / files;
  for (uint32_t k = 1; k <= 3; ++k) {
    const std::string name = FlashFileName(dir + "/set.ufi", k, 1);
    if (k > files) {
      unlink(name.c_str());
      continue;
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    const size_t n = k == files ? rest - part * (files - 1) : part;
    if (n) std::fwrite(data + 1 + part * (k - 1), 1, n, f);
    std::fclose(f);
  }
  FsaCreateUFIfromFile(ctx->handle, (dir + "/set.ufi").c_str(), buffer.data());
  for (size_t i = guard; i < buffer.size(); ++i)
    if (buffer[i] != 0x5A) std::abort();
  return 0;
}
