// Arbitrary texts as the Vorm plug-in's NVRAM log file: the input is the
// file. A text the reader takes must come back whole through the writer:
// what it writes reads again as the same entries with the same attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DWYVormLibNVRAM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vorm = NAMESPACE_DWYVormLib;
  const std::string text(reinterpret_cast<const char*>(data), size);
  vorm::VormNVRAMDoc doc;
  if (!vorm::VormParseNVRAM(text, doc)) return 0;
  const std::string written = vorm::VormNVRAMText(doc);
  vorm::VormNVRAMDoc again;
  if (!vorm::VormParseNVRAM(written, again) || again.entries != doc.entries) std::abort();
  if (vorm::VormNVRAMText(again) != written) std::abort();
  return 0;
}
