/*
 * Steps through a writable text one piece of markup per call, keeping a position, the event flags
 * and pointers into the text. parseNext() looks at the previous event: after an attribute it goes
 * on inside the same tag, otherwise it searches for the next '<'. outsideTag() hands over to
 * insideTag() when a start tag has attributes, and insideTag() hands back when a '>' closes a tag
 * begun in an earlier call. Names and values point into the caller's buffer, which must outlive
 * their use.
 */
#include "SimpleXmlParser.h"

#include <cstdlib>
#include <cstring>

void SimpleXmlParser::attach(char* text, unsigned long length) {
  begin = position = text;
  end = text ? text + length : nullptr;
  event = 0;
  savedChar = 0;
  elementName = attributeName = attributeValue = nullptr;
}

// begin stays set, so isAttached() still holds, but with the position at the end the next
// parseNext() returns false.
int SimpleXmlParser::invalidate() {
  position = end;
  event = 0;
  savedChar = 0;
  elementName = attributeName = attributeValue = nullptr;
  return 0;
}

unsigned long SimpleXmlParser::getULONG() const {
  if (attributeValue == nullptr) return 0;
  const bool hex = attributeValue[0] == '0' && attributeValue[1] == 'x';
  const unsigned long v = std::strtoul(attributeValue, nullptr, hex ? 16 : 10);
  // 32-bit numbers: a magnitude beyond 32 bits clips as a 32-bit strtoul would.
  if (v > 0xFFFFFFFFul && v <= ~0ul - 0xFFFFFFFFul) return 0xFFFFFFFFul;
  // With a 64-bit long, "4294967296" was clipped above, while "-1" wraps to the top of the 64-bit
  // range and is cut here to 0xFFFFFFFF.
  return static_cast<uint32_t>(v);
}

long SimpleXmlParser::getLONG() const {
  if (attributeValue == nullptr) return 0;
  const bool hex = attributeValue[0] == '0' && attributeValue[1] == 'x';
  const long v = std::strtol(attributeValue, nullptr, hex ? 16 : 10);
  // 32-bit numbers: clip as the C library does for a 32-bit long.
  if (v > 2147483647L) return 2147483647L;
  if (v < -2147483647L - 1) return -2147483647L - 1;
  return v;
}

bool SimpleXmlParser::isAttributeOf(const char* element) const {
  return (event & attribute) && attributeName != nullptr && elementName != nullptr &&
         std::strcmp(elementName, element) == 0;
}

bool SimpleXmlParser::isAttribute(const char* element, const char* name) const {
  return isAttributeOf(element) && std::strcmp(attributeName, name) == 0;
}

bool SimpleXmlParser::parseNext() {
  // Read before event is cleared: the attribute bit records that the last call stopped inside a
  // tag. elementName is kept, so later attributes and an empty end still name their element.
  const bool wasInsideTag = (event & attribute) != 0;
  attributeName = attributeValue = nullptr;
  event = 0;
  if (begin == nullptr) return false;
  if (savedChar != 0) {
    if (position < end) *position = savedChar;
    savedChar = 0;
  }
  if (wasInsideTag) return insideTag(false);
  return outsideTag();
}

bool SimpleXmlParser::outsideTag() {
  while (true) {
    while (position < end && *position != '<') ++position;
    if (position >= end) return false;
    *position++ = 0;
    if (position >= end) return false;
    if (*position == '/') {
      ++position;
      elementName = position;
      while (position < end && *position != '>' && !blank(*position)) ++position;
      if (position >= end) {
        elementName = nullptr;
        return false;
      }
      // Noted before the NUL overwrites it: when a blank ends the name, the '>' is still ahead and
      // has to be skipped.
      const bool wasBlank = blank(*position);
      *position++ = 0;
      if (wasBlank) {
        while (position < end && *position != '>') ++position;
        if (position < end) ++position;
      }
      event = elementEnd;
      return true;
    }
    elementName = position;
    while (position < end && !blank(*position) && *position != '>' && *position != '/') ++position;
    if (position >= end) {
      elementName = nullptr;
      return false;
    }
    event = startTag;
    if (blank(*position)) {
      *position++ = 0;
      while (position < end && blank(*position)) ++position;
      if (position >= end) return true;
    }
    if (*position == '>') {
      *position++ = 0;
      return true;
    }
    if (*position == '/') {
      char* slash = position;
      *position++ = 0;
      if (position >= end) {
        elementName = nullptr;
        return false;
      }
      if (*position != '>') {
        elementName = nullptr;
        throw SimpleXmlException('/', offset(slash));
      }
      *position++ = 0;
      // An empty element without attributes gives 1 + 4 + 8 = 13 in one call; closed after a
      // reported attribute, insideTag() gives 12.
      event |= emptyEnd | elementEnd;
      return true;
    }
    // The first attribute is reported together with its start tag, as 1 + 2 = 3; later ones come
    // alone as 2.
    return insideTag(true);
  }
}

// Attributes and the end of a tag; a tag that closes in a later call than its
// start goes on to the next piece of markup.
bool SimpleXmlParser::insideTag(bool startedHere) {
  while (true) {
    while (position < end && blank(*position)) ++position;
    if (position >= end) return event != 0;
    if (*position == '>') {
      *position++ = 0;
      if (startedHere) return true;
      return outsideTag();
    }
    if (*position == '/') {
      char* slash = position;
      *position++ = 0;
      if (position >= end) {
        elementName = nullptr;
        return false;
      }
      if (*position != '>') {
        elementName = nullptr;
        throw SimpleXmlException('/', offset(slash));
      }
      *position++ = 0;
      event |= emptyEnd | elementEnd;
      return true;
    }
    attributeName = position;
    while (position < end && !blank(*position) && *position != '=' && *position != '/' && *position != '>') ++position;
    if (position >= end) {
      attributeName = nullptr;
      return false;
    }
    // Set before a value is found, so an attribute without one is still reported, with a null
    // value, and the next call goes on inside the tag.
    event |= attribute;
    if (blank(*position)) {
      *position++ = 0;
      while (position < end && blank(*position)) ++position;
      if (position >= end) return true;
    }
    if (*position != '=') {
      // No value: keep the next character aside so the name ends here.
      savedChar = *position;
      *position = 0;
      return true;
    }
    *position++ = 0;
    while (position < end && blank(*position)) ++position;
    if (position >= end) return true;
    const char quote = *position;
    if (quote != '"' && quote != '\'') throw SimpleXmlException(quote, offset(position));
    ++position;
    char* value = position;
    while (position < end && *position != quote) ++position;
    // An unclosed value is reported as null, and the next call returns false because the position
    // is at the end.
    if (position >= end) {
      attributeValue = nullptr;
      return true;
    }
    *position++ = 0;
    attributeValue = value;
    return true;
  }
}
