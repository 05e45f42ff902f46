// In-place pull parser for the library's small XML texts: each parseNext()
// moves to the next piece of markup, ends names and values with NULs written
// into the text and leaves pointers to them. No entity decoding, no nesting
// check; callers pick the elements and attributes they know.
#pragma once

#include <cstdint>

class SimpleXmlException {
 public:
  SimpleXmlException(char c, uint32_t pos) : character(c), position(pos) {}
  char character;
  uint32_t position;
};

class SimpleXmlParser {
 public:
  enum Event : uint32_t { startTag = 0x1, attribute = 0x2, emptyEnd = 0x4, elementEnd = 0x8 };

  SimpleXmlParser() = default;
  SimpleXmlParser(char* text, unsigned long length) { attach(text, length); }

  void attach(char* text, unsigned long length);
  int invalidate();
  bool parseNext();
  bool isAttached() const { return begin != nullptr; }

  uint32_t getEvent() const { return event; }
  const char* getElementName() const { return elementName; }
  const char* getAttributeName() const { return attributeName; }
  const char* getAttributeValue() const { return attributeValue; }
  unsigned long getULONG() const;
  long getLONG() const;

  // True when the last call read an attribute of an element of that name.
  bool isAttributeOf(const char* element) const;
  bool isAttribute(const char* element, const char* name) const;

 private:
  static bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  bool insideTag(bool startedHere);
  bool outsideTag();
  uint32_t offset(const char* p) const { return static_cast<uint32_t>(p - begin); }

  char* begin = nullptr;
  char* end = nullptr;
  char* position = nullptr;
  uint32_t event = 0;
  char savedChar = 0;
  char* elementName = nullptr;
  char* attributeName = nullptr;
  char* attributeValue = nullptr;
};
