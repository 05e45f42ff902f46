// Writing named attributes: the abstract writer interface, its XML form
// (escaped attribute values into a VStream) and the base of every object that
// writes itself as one XML element.
#pragma once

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

class SerializableC {
 public:
  virtual ~SerializableC() = default;
  virtual bool isInstanceOf(const char* className) const = 0;
  virtual const char* typeName() const = 0;
  virtual const char* serializedName() const { return typeName(); }
  virtual void writeTo(WriterC*) const {}
  void writeXml(XmlWriterC* writer) const;
};
