// Shared steps of the FSA classes that read themselves from the
// configuration text.
#pragma once

#include <cstdint>
#include <cstring>

#include "Records.h"
#include "SimpleXmlParser.h"

namespace fsabuild {

inline bool named(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
inline bool startsElement(const SimpleXmlParser& p) { return (p.getEvent() & SimpleXmlParser::startTag) != 0; }
inline bool endsElement(const SimpleXmlParser& p) { return (p.getEvent() & SimpleXmlParser::elementEnd) != 0; }

// Numbers of 32-bit fields clip as the C library's 32-bit conversions do.
inline int32_t readInt(const XmlAttributeList_C& list, const char* name) {
  const long v = list.GetLong(name);
  if (v > 2147483647L) return 2147483647;
  if (v < -2147483647L - 1) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}
inline uint32_t readUInt(const XmlAttributeList_C& list, const char* name) {
  const unsigned long v = list.GetULong(name);
  if (v > 0xFFFFFFFFul && v <= ~0ul - 0xFFFFFFFFul) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Reads the element the parser stands on up to its end event: the
// element's own attributes go to the list; at the start of every other
// element `child` is offered the parser (a child object it builds reads
// its element whole). Ends on the element's end or the end of the text.
template <typename OnChild>
void walkElement(SimpleXmlParser& parser, const char* own, XmlAttributeList_C& attributes, OnChild child) {
  do {
    const char* element = parser.getElementName();
    if (named(element, own)) {
      if (parser.getAttributeName()) attributes.Append(parser.getAttributeName(), parser.getAttributeValue());
      if (endsElement(parser)) return;
    } else if (element && startsElement(parser)) {
      child(element);
    }
  } while (parser.parseNext());
}

}  // namespace fsabuild
