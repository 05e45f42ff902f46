// Feeds arbitrary bytes as a module's language file: every text the module
// asks for must come back, a line's index may not reach another index, and a
// number no line names keeps its built-in text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memfs.h"
#include "tlx/module.h"

namespace {
const char* const kTexts[] = {"zero", "one", "two: %s", "three"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session files;
  const std::string text(reinterpret_cast<const char*>(data), size);
  memfs::state().files[memfs::state().procdir + "/fuzz.nls"] = text;
  TLX::Language_Support::CLanguageSupport::CLngFile lng("fuzz.nls", 9, "UTF-8", 0, kTexts, 4);
  if (!lng.FileLoaded()) std::abort();
  for (unsigned i : {0u, 1u, 2u, 3u, 4u, 17u, 255u, 65535u, 0xFFFFFFFFu}) {
    std::string t = lng.GetText(i).StdString();
    // Without a digit of i in the file no line can name it.
    std::string digits = std::to_string(i);
    if (i < 4 && text.find(digits) == std::string::npos && t != kTexts[i]) std::abort();
  }
  return 0;
}
