// Arbitrary user flash image files for the TEVO firmware upgrade: the input
// is the file. Its header's length, checksum and ids are whatever the input
// says; the image, its length and the flash directory's compatibility id
// must come from inside the file as read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memfs.h"
#include "model/TevoFirmwareUpgrade.h"

namespace {
volatile unsigned g_uSink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session session;
  const char* path = "/opt/fuzz/image.ufi";
  memfs::state().files[path] = std::string(reinterpret_cast<const char*>(data), size);
  UfiReader ufi(path);
  if (!ufi.wasOpened()) std::abort();
  const uint32_t length = ufi.getImageLength();
  // The header's length bounds what is kept, never the other way round.
  if (length && (length + 96 > size || length + 96 != ufi.getHeaderFileLen())) std::abort();
  unsigned sum = ufi.getHeaderSignature()[75] + ufi.getHeaderBuild() + ufi.getVendor() + ufi.getSubDevice() +
                 ufi.getCompatibilityID();
  if (const unsigned char* image = ufi.getImage()) {
    if (!ufi.isChecksumValid()) std::abort();
    if (length) sum += image[0] + image[length - 1];
  }
  g_uSink = sum;
  UfiReader missing("/opt/fuzz/none.ufi");
  if (missing.wasOpened() || missing.getImage() || missing.getImageLength()) std::abort();
  return 0;
}
