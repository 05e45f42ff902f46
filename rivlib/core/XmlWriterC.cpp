#include "XmlWriterC.h"

#include <cstdint>
#include <cstring>
#include <typeinfo>

bool SerializableC::isInstanceOf(const char* className) const {
  return className != nullptr && std::strcmp(className, "Serializable") == 0;
}

const char* SerializableC::typeName() const { return "Serializable"; }

void SerializableC::writeXml(XmlWriterC* writer) const {
  VStream& s = writer->getStream();
  s.Put("<");
  s.Put(serializedName());
  writeTo(writer);
  s.Put("/>");
}

void XmlWriterC::beginAttribute(const char* name) {
  stream.PutByte(' ');
  stream.Put(name);
  stream.PutBytes("=\"", 2);
}

namespace {
// Bytes an attribute value takes as they are: TAB, LF, CR and 0x20 to 0x7F
// but the five that XML escapes.
struct PlainBytes {
  bool is[256];
};
constexpr PlainBytes makePlainBytes() {
  PlainBytes t{};
  for (int c = 0x20; c <= 0x7F; ++c) t.is[c] = true;
  t.is[int('\t')] = t.is[int('\n')] = t.is[int('\r')] = true;
  t.is[int('"')] = t.is[int('&')] = t.is[int('\'')] = t.is[int('<')] = t.is[int('>')] = false;
  return t;
}
constexpr PlainBytes plainBytes = makePlainBytes();
}  // namespace

void XmlWriterC::escaped(const char* text, unsigned long maxLength) {
  if (text == nullptr) return;
  unsigned long i = 0;
  while (i < maxLength && text[i] != 0) {
    unsigned long end = i;
    while (end < maxLength && plainBytes.is[static_cast<unsigned char>(text[end])]) ++end;
    stream.PutByteRun(text + i, end - i);
    if (end == maxLength || text[end] == 0) return;
    switch (text[end]) {
      case '"': stream.PutBytes("&quot;", 6); break;
      case '&': stream.PutBytes("&amp;", 5); break;
      case '\'': stream.PutBytes("&apos;", 6); break;
      case '<': stream.PutBytes("&lt;", 4); break;
      case '>': stream.PutBytes("&gt;", 4); break;
      default: stream.PutByte(' ');
    }
    i = end + 1;
  }
}

bool XmlWriterC::attributeInPlace(const char* name, const char* value, size_t valueLength) {
  // The name's Put would take up a field width; only the plain form is done here.
  if (stream.fieldwidth != 0) return false;
  const size_t nameLength = name ? std::strlen(name) : 0;
  char* at = stream.RoomFor(nameLength + valueLength + 4);
  if (at == nullptr) return false;
  *at++ = ' ';
  if (nameLength != 0) std::memcpy(at, name, nameLength);
  at += nameLength;
  *at++ = '=';
  *at++ = '"';
  if (valueLength != 0) std::memcpy(at, value, valueLength);
  at[valueLength] = '"';
  stream.Advance(nameLength + valueLength + 4);
  return true;
}

bool XmlWriterC::numberInPlace(const char* name, unsigned long long magnitude, bool negative) {
  if (!stream.PlainDecimal()) return false;
  char text[24];
  const char* at = VStream::PlainDigits(text + sizeof text, magnitude, negative);
  if (!attributeInPlace(name, at, size_t(text + sizeof text - at))) return false;
  stream.exponent = 0;  // as the stream's own decimal output leaves it
  return true;
}

namespace {
// Whether a word holds a byte below 0x20 or from 0x80 up, or one of the five
// that XML escapes. TAB, LF and CR count too: such a text takes the slower
// way, which writes it the same.
uint64_t notPlainIn(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zeroIn = [](uint64_t x) { return (x - ones) & ~x & highs; };
  return (w & highs) | ((w - 0x20 * ones) & ~w & highs) | zeroIn(w ^ ('"' * ones)) | zeroIn(w ^ ('&' * ones)) |
         zeroIn(w ^ ('\'' * ones)) | zeroIn(w ^ ('<' * ones)) | zeroIn(w ^ ('>' * ones));
}

// Whether the n bytes all go out as they are. Eight at a time: a byte loop
// costs several checks a byte in the sanitized and fuzzing builds, and
// every element of an enclosure's tens of thousands writes its texts.
bool allPlain(const char* text, size_t n) {
  uint64_t found = 0;
  size_t at = 0;
  for (; n - at >= 8; at += 8) {
    uint64_t w;
    std::memcpy(&w, text + at, 8);
    found |= notPlainIn(w);
  }
  if (at != n) {
    uint64_t w = 0x2020202020202020ull;  // blanks after the last bytes
    std::memcpy(&w, text + at, n - at);
    found |= notPlainIn(w);
  }
  return found == 0;
}

// The length a text of at most maxLength bytes takes up to its NUL (~0ul: no
// bound), when all of it goes out as it is.
bool plainLength(const char* text, unsigned long maxLength, size_t& n) {
  n = text == nullptr ? 0 : maxLength == ~0ul ? std::strlen(text) : strnlen(text, maxLength);
  return allPlain(text, n);
}
}  // namespace

XmlAttributeBlock::XmlAttributeBlock(WriterC* w, size_t mostBytes) {
  // Only the class's own writes are known to be these bytes; a type_info of
  // another copy of the class only costs the faster way.
  if (w == nullptr || &typeid(*w) != &typeid(XmlWriterC)) return;
  XmlWriterC* x = static_cast<XmlWriterC*>(w);
  VStream& s = x->getStream();
  // Both the names (a field width) and the numbers (their form) follow the settings.
  if (!s.PlainDecimal()) return;
  start = at = s.RoomFor(mostBytes);
  if (at == nullptr) return;
  most = mostBytes;
  writer = x;
  stream = &s;
}

namespace {
constexpr XmlAttributeBlock::ByteDigits makeByteDigits() {
  XmlAttributeBlock::ByteDigits t{};
  for (int v = 0; v < 256; ++v) {
    int n = 0;
    if (v >= 100) t.text[v][n++] = char('0' + v / 100);
    if (v >= 10) t.text[v][n++] = char('0' + v / 10 % 10);
    t.text[v][n++] = char('0' + v % 10);
    t.text[v][3] = char(n);
  }
  return t;
}
}  // namespace

const XmlAttributeBlock::ByteDigits XmlAttributeBlock::byteDigits = makeByteDigits();

bool XmlAttributeBlock::plainText(const char* text, unsigned long maxLength, size_t& n) const {
  if (writer == nullptr) return false;
  if (text == nullptr) {
    n = 0;
    return true;
  }
  return plainLength(text, maxLength, n);
}

bool XmlAttributeBlock::done() {
  if (writer == nullptr) return false;
  stream->Advance(size_t(at - start));
  if (wroteNumber) stream->exponent = 0;  // as the stream's own decimal output leaves it
  return true;
}

bool XmlWriterC::textInPlace(const char* name, const char* text, unsigned long maxLength) {
  size_t n;
  return plainLength(text, maxLength, n) && attributeInPlace(name, text, n);
}

void XmlWriterC::write(const char* name, long long value) {
  if (value < 0 ? numberInPlace(name, 0ull - static_cast<unsigned long long>(value), true)
                : numberInPlace(name, static_cast<unsigned long long>(value), false))
    return;
  beginAttribute(name);
  stream.Put(value, 8);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, unsigned long long value) {
  if (numberInPlace(name, value, false)) return;
  beginAttribute(name);
  stream.Put(value, 8);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, int value) {
  if (value < 0 ? numberInPlace(name, 0ull - static_cast<unsigned long long>(static_cast<long long>(value)), true)
                : numberInPlace(name, static_cast<unsigned long long>(value), false))
    return;
  beginAttribute(name);
  stream.Put(static_cast<long long>(value), 4);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, unsigned int value) {
  if (numberInPlace(name, value, false)) return;
  beginAttribute(name);
  stream.Put(static_cast<unsigned long long>(value), 4);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, double value) {
  beginAttribute(name);
  stream.Put(value);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, char value) {
  const char text[2] = {value, 0};
  beginAttribute(name);
  escaped(text, 1);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, bool value) {
  if (value ? attributeInPlace(name, "true", 4) : attributeInPlace(name, "false", 5)) return;
  beginAttribute(name);
  stream.Put(value ? "true" : "false");
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, const char* text) {
  if (textInPlace(name, text, ~0ul)) return;
  beginAttribute(name);
  escaped(text, ~0ul);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, unsigned long maxLength, const char* text) {
  if (textInPlace(name, text, maxLength)) return;
  beginAttribute(name);
  escaped(text, maxLength);
  stream.PutByte('"');
}

void XmlWriterC::write(const char* name, const char* bytes, unsigned long count) {
  beginAttribute(name);
  stream.format = VStream_NS::base16;
  stream.numprecision = 2;
  stream.SetHexPrefixChar(0, 0);
  for (unsigned long i = 0; i < count && bytes != nullptr; ++i) {
    if (i != 0) stream.PutByte(' ');
    stream.Put(static_cast<unsigned long long>(static_cast<unsigned char>(bytes[i])), 1);
  }
  stream.SetDefaults();
  stream.PutByte('"');
}

void XmlWriterC::write(const Addr& a) {
  const uint32_t ids[6] = {a.adapterID, a.arrayID, a.logicalDriveID, a.channelID, a.deviceID, a.chunkID};
  static const char* const names[6] = {"adapterID", "arrayID", "logicalDriveID", "channelID", "deviceID", "chunkID"};
  for (int i = 0; i < 6; ++i)
    if (ids[i] != RIV_NOT_SET) write(names[i], static_cast<unsigned long long>(ids[i]));
}
