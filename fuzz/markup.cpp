// Fuzz target: the XML parser of the toolkit, then what a reader does with
// the parsed document (walk, read attributes, write and re-read, indent).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tlxx/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TLXX::CMarkupSTL xml;
  if (!xml.SetDoc(text)) return 0;
  while (xml.FindElem()) {
    while (xml.FindChildElem()) {
      (void)xml.GetChildAttrib("Seq");
      (void)xml.GetChildData();
    }
    if (!xml.IntoElem()) break;
  }
  const std::string out = xml.GetDoc();
  TLXX::CMarkupSTL back;
  if (!back.SetDoc(out)) __builtin_trap();  // what we write must read again
  std::string indented = out;
  if (!TLXX::Beautify(indented)) __builtin_trap();
  return 0;
}
