// Fuzz target: the target flash image reader over an arbitrary file; a
// valid reader's images must lie inside its image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TfiReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/rivtfi_fuzz_" + std::to_string(getpid()) + "_0.tfi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  TfiReader reader(path.c_str());
  if (reader.isChecksumValid()) {
    const uint8_t* whole = reader.getImage();
    const uint32_t length = reader.getHeaderFileLen();
    for (uint32_t i = 0; i < reader.getImageCount(); ++i) {
      const uint8_t* image = reader.getImage(i);
      if (image < whole || image + reader.getImageLength(i) > whole + length) __builtin_trap();
      volatile uint8_t sink = reader.getImageLength(i) ? image[reader.getImageLength(i) - 1] : 0;
      (void)sink;
    }
    (void)reader.getImageIndex(data[0]);
  }
  unlink(path.c_str());
  return 0;
}
