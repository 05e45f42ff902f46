// Fuzz target: the storage library's in-place XML pull parser over arbitrary
// text; every name and value it hands out must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SimpleXmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  const char* begin = text.data();
  const char* end = begin + size;
  auto inside = [&](const char* p) {
    if (p == nullptr) return;
    if (p < begin || p >= end) __builtin_trap();
    (void)std::strlen(p);  // ends inside the text: the parser wrote the NUL
  };
  SimpleXmlParser parser(text.data(), size);
  try {
    for (int guard = 0; parser.parseNext() && guard < 100000; ++guard) {
      if (parser.getEvent() == 0) __builtin_trap();
      inside(parser.getElementName());
      inside(parser.getAttributeName());
      (void)parser.getULONG();
      (void)parser.getLONG();
    }
  } catch (const SimpleXmlException& e) {
    if (e.position >= size) __builtin_trap();
  }
  return 0;
}
