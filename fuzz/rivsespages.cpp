// Fuzz target: SES-2 diagnostic pages 0, 1, 2, 7 and 10 of arbitrary bytes
// indexed by an enclosure, its elements added and the tree written. Input:
// five pages, each preceded by a 2-byte length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Ses2Enclosure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No page is longer than the buffer the enclosure reads it into (pages 0,
  // 1, 2, 7 and 10); that bounds the elements a configuration page declares.
  static const size_t pageBuffer[5] = {512, 2048, 2048, 8192, 2048};
  std::vector<std::vector<unsigned char>> pages;
  pages.reserve(5);
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    size_t length = 0;
    if (at + 2 <= size) {
      length = size_t(data[at]) << 8 | data[at + 1];
      at += 2;
    }
    if (length > size - at) length = size - at;
    if (length > pageBuffer[i]) length = pageBuffer[i];
    // Exactly the page's bytes: any read past them is caught.
    pages.emplace_back(data + at, data + at + length);
    at += length;
  }
  ChannelC channel(nullptr, 0, EnumSpeed(0), false, false);
  Ses2EnclosureC* enclosure = new Ses2EnclosureC(&channel, nullptr, "V", "M", "F", "S", "");
  auto page = [&](int i) { return pages[i].empty() ? nullptr : pages[i].data(); };
  enclosure->InitPage0(page(0), pages[0].size());
  enclosure->InitPage1(page(1), pages[1].size());
  enclosure->InitPage2(page(2), pages[2].size());
  enclosure->InitPage7(page(3), pages[3].size());
  enclosure->InitPage10(page(4), pages[4].size());
  enclosure->AddSesChildren();
  for (int code = 0; code < 40; ++code) (void)enclosure->supportsDiagnosticPage(code);
  // The tree is written into one block kept for the run, large enough for
  // any: a text growing by 4 KiB steps is copied whole at each under the
  // sanitizers' realloc, and a large fresh one is mapped and poisoned, either
  // most of the run.
  static std::vector<char> block(8u << 20);
  XmlWriterC writer(block.data(), uint32_t(block.size()));
  channel.writeXmlTree(&writer, 4, 0);
  return 0;
}
