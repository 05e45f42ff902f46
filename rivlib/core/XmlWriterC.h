// Writing named attributes: the abstract writer interface, its XML form
// (escaped attribute values into a VStream) and the base of every object that
// writes itself as one XML element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RivValues.h"
#include "VStream.h"

class WriterC {
 public:
  virtual ~WriterC() = default;
  virtual void write(const char* name, long long value) = 0;
  virtual void write(const char* name, unsigned long long value) = 0;
  virtual void write(const char* name, double value) = 0;
  virtual void write(const char* name, char value) = 0;
  virtual void write(const char* name, bool value) = 0;
  virtual void write(const char* name, const char* text) = 0;
  virtual void write(const char* name, unsigned long maxLength, const char* text) = 0;
  virtual void write(const Addr& addr) = 0;
};

class XmlWriterC : public WriterC {
 public:
  explicit XmlWriterC(uint32_t size = 0) : stream(size) {}
  XmlWriterC(void* block, uint32_t size) : stream(block, size) {}
  ~XmlWriterC() override = default;

  void write(const char* name, long long value) override;
  void write(const char* name, unsigned long long value) override;
  void write(const char* name, double value) override;
  void write(const char* name, char value) override;
  void write(const char* name, bool value) override;
  void write(const char* name, const char* text) override;
  void write(const char* name, unsigned long maxLength, const char* text) override;
  void write(const Addr& addr) override;
  virtual void write(const char* name, int value);
  virtual void write(const char* name, unsigned int value);
  virtual void write(const char* name, const char* bytes, unsigned long count);

  // Longs are 64-bit here; without these a long would be ambiguous.
  void write(const char* name, long value) { write(name, static_cast<long long>(value)); }
  void write(const char* name, unsigned long value) { write(name, static_cast<unsigned long long>(value)); }

  VStream& getStream() { return stream; }
  const VStream& getStream() const { return stream; }

 protected:
  void beginAttribute(const char* name);
  void escaped(const char* text, unsigned long maxLength);
  VStream stream;

 private:
  // The attribute with a value that needs no escaping, written in one step
  // when the block has room for it; false when it must go piece by piece.
  bool attributeInPlace(const char* name, const char* value, size_t valueLength);
  bool numberInPlace(const char* name, unsigned long long magnitude, bool negative);
  bool textInPlace(const char* name, const char* text, unsigned long maxLength);
};

// A node's attributes written straight into a plain XmlWriterC's block: the
// same bytes as a write() for each, without a virtual call, a settings test
// and a room test per attribute, for nodes written by the ten thousand (the
// elements of an enclosure). The block is taken with room for the most its
// caller will write, so each attribute goes in unchecked. Nothing reaches
// the stream before done(): a writer of another class or in other
// settings, a block without that room or a text that needs escaping makes
// done() false, and the caller then writes the same attributes through the
// WriterC.
class XmlAttributeBlock {
 public:
  // "0" to "255", each with its length in its last byte.
  struct ByteDigits {
    char text[256][4];
  };
  // Room for at most `most` bytes: the caller's bound for all it writes.
  XmlAttributeBlock(WriterC* writer, size_t most);
  bool ok() const { return writer != nullptr; }
  template <size_t N>
  void number(const char (&name)[N], unsigned long long value) {
    // Most numbers of an enclosure's elements are small: no digit loop for them.
    if (value < 256) return byteNumber(name, static_cast<unsigned char>(value));
    char digits[24];
    const char* first = VStream::PlainDigits(digits + sizeof digits, value, false);
    attribute(name, first, size_t(digits + sizeof digits - first));
    wroteNumber = true;
  }
  template <size_t N>
  void flag(const char (&name)[N], bool value) {
    attribute(name, value ? "true" : "false", value ? 4 : 5);
  }
  // Attributes of the caller's own, written out whole (" name=\"value\"...").
  template <size_t N>
  void words(const char (&attributes)[N]) {
    std::memcpy(at, attributes, N - 1);
    at += N - 1;
  }
  // A text of at most maxLength bytes up to its NUL, as write(name, maxLength, text) takes it.
  template <size_t N>
  void text(const char (&name)[N], const char* text, unsigned long maxLength) {
    // Most elements of a large enclosure have no text: nothing to look over.
    if (maxLength == 0) return attribute(name, "", 0);
    size_t n;
    if (!plainText(name, text, maxLength, n)) return fail();
    attribute(name, text, n);
  }
  // The stream takes the attributes; false when they must be written again another way.
  bool done();

 private:
  template <size_t N>
  void attribute(const char (&name)[N], const char* value, size_t valueLength) {
    char* p = at;
    p[0] = ' ';
    std::memcpy(p + 1, name, N - 1);
    p[N] = '=';
    p[N + 1] = '"';
    std::memcpy(p + N + 2, value, valueLength);
    p += valueLength;
    p[N + 2] = '"';
    at = p + N + 3;
  }
  // A number below 256, from a table rather than digit by digit.
  template <size_t N>
  void byteNumber(const char (&name)[N], unsigned char value) {
    const char* digits = byteDigits.text[value];
    attribute(name, digits, size_t(digits[3]));
    wroteNumber = true;
  }
  // Whether the text goes out as it is, and its length then; a text that
  // would not fit in the room left counts as one that does not.
  template <size_t N>
  bool plainText(const char (&)[N], const char* text, unsigned long maxLength, size_t& length) const {
    return plainText(text, maxLength, length) && length + N + 3 <= size_t(start + most - at);
  }
  bool plainText(const char* text, unsigned long maxLength, size_t& length) const;
  void fail() { writer = nullptr; }
  static const ByteDigits byteDigits;
  XmlWriterC* writer = nullptr;
  VStream* stream = nullptr;
  char* start = nullptr;
  char* at = nullptr;
  size_t most = 0;
  bool wroteNumber = false;
};

class SerializableC {
 public:
  virtual ~SerializableC() = default;
  virtual bool isInstanceOf(const char* className) const = 0;
  virtual const char* typeName() const = 0;
  virtual const char* serializedName() const { return typeName(); }
  virtual void writeTo(WriterC*) const {}
  void writeXml(XmlWriterC* writer) const;
};
