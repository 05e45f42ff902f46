// Writing named attributes: the abstract writer interface, its XML form
// (escaped attribute values into a VStream) and the base of every object that
// writes itself as one XML element.
#pragma once

#include <cstddef>
#include <cstdint>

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
// and a length scan per attribute, for nodes written by the ten thousand
// (the elements of an enclosure). Nothing reaches the stream before done():
// a writer of another class or in other settings, a text that needs
// escaping or a block without room makes done() false, and the caller
// then writes the same attributes through the WriterC.
class XmlAttributeBlock {
 public:
  explicit XmlAttributeBlock(WriterC* writer);
  bool ok() const { return writer != nullptr; }
  template <size_t N>
  void number(const char (&name)[N], unsigned long long value) {
    char digits[24];
    const char* first = VStream::PlainDigits(digits + sizeof digits, value, false);
    attribute(name, N - 1, first, size_t(digits + sizeof digits - first));
    wroteNumber = true;
  }
  template <size_t N>
  void flag(const char (&name)[N], bool value) {
    attribute(name, N - 1, value ? "true" : "false", value ? 4 : 5);
  }
  // A value of the caller's own that needs no escaping.
  template <size_t N, size_t M>
  void word(const char (&name)[N], const char (&value)[M]) {
    attribute(name, N - 1, value, M - 1);
  }
  // Attributes of the caller's own, written out whole (" name=\"value\"...").
  template <size_t N>
  void words(const char (&attributes)[N]) {
    append(attributes, N - 1);
  }
  // A text of at most maxLength bytes up to its NUL, as write(name, maxLength, text) takes it.
  template <size_t N>
  void text(const char (&name)[N], const char* text, unsigned long maxLength = ~0ul) {
    plainText(name, N - 1, text, maxLength);
  }
  void fail() {
    writer = nullptr;
    limit = at;
  }
  // The stream takes the attributes; false when they must be written again another way.
  bool done();

 private:
  void attribute(const char* name, size_t nameLength, const char* value, size_t valueLength);
  void append(const char* bytes, size_t count);
  void plainText(const char* name, size_t nameLength, const char* text, unsigned long maxLength);
  XmlWriterC* writer;
  VStream* stream = nullptr;
  char* start = nullptr;
  char* at = nullptr;
  char* limit = nullptr;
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
