// The byte block and text stream that all of the library's text is written
// through. A stream either owns a growable block or borrows a caller's block;
// a borrowed block that runs full restarts at its beginning and sets the
// overflow bit (0x8), which callers turn into "buffer too small".
#pragma once

#include <cstdint>
#include <string>

class DynamicBufferException {
 public:
  explicit DynamicBufferException(int32_t c) : code(c) {}
  int32_t code;  // 1 no memory; 2 size below the content kept, or block too small for one write
};

class VStreamException : public DynamicBufferException {
 public:
  explicit VStreamException(int32_t c = 2) : DynamicBufferException(c) {}
};

class DynamicBuffer {
 public:
  explicit DynamicBuffer(uint32_t size = 0);
  DynamicBuffer(void* block, uint32_t size);
  ~DynamicBuffer();
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;

  char* Alloc(uint32_t size);
  char* AllocAndPreserve(uint32_t size, uint32_t keep);
  char* Attach(void* block, uint32_t size);
  char* AttachAndPreserve(void* block, uint32_t size, uint32_t keep);
  void Free();

  uint32_t getSize() const { return size; }
  char* getData() const { return data; }
  bool isOwned() const { return owned; }

 protected:
  uint32_t size;
  char* data;
  bool owned;
};

class VStream;

class VStreamCharset_C {
 public:
  virtual ~VStreamCharset_C() = default;
  virtual bool PutChar(VStream* stream, unsigned long code) = 0;
  virtual unsigned long PopEOT(VStream* stream, unsigned long position) = 0;
  virtual const char* Charset() const = 0;
  // Writes the leading codes it can and returns how many; the stream sends
  // the first refused one through PutChar's fallbacks and goes on after it.
  virtual unsigned long PutRun(VStream* stream, const unsigned char* codes, unsigned long count);
};

class VStreamIso8859_1_C : public VStreamCharset_C {
 public:
  bool PutChar(VStream* stream, unsigned long code) override;
  unsigned long PutRun(VStream* stream, const unsigned char* codes, unsigned long count) override;
  unsigned long PopEOT(VStream* stream, unsigned long position) override;
  const char* Charset() const override { return "iso-8859-1"; }
};

class VStreamEncoding_C {
 public:
  virtual ~VStreamEncoding_C() = default;
  virtual bool PutOutOfRangeChar(VStream* stream, unsigned long code) = 0;
  virtual const char* Encoding() const = 0;
};

class VStreamNopEncoding_C : public VStreamEncoding_C {
 public:
  bool PutOutOfRangeChar(VStream*, unsigned long) override { return false; }
  const char* Encoding() const override { return "nop"; }
};

namespace VStream_NS {
enum Format { base10 = 0, engineering = 1, power10 = 2, base16 = 3, power1024 = 4, binary = 5 };
enum Justification {
  leftjustify = 0,
  rightjustify = 1,
  centerleftjustify = 2,
  centerrightjustify = 3,
  decimaljustify = 4
};
enum Flag : uint32_t {
  no1000sep = 0x1,
  noleadzero = 0x2,
  showpositive = 0x4,
  showpositiveexponent = 0x8,
  nonegative = 0x10,
  showdecimalpoint = 0x20,
  power1024stepup = 0x40,
  capitals = 0x80,
  noexponent = 0x100,
  truncate = 0x200
};
constexpr uint32_t defaults = 0;
}  // namespace VStream_NS

// Not a base class: with no virtual member, a checked build tests no
// dynamic type at each of the many small writes into it.
class VStream final : public DynamicBuffer {
 public:
  enum State : uint32_t { popGreater = 0x2, popSlash = 0x4, overflow = 0x8 };

  explicit VStream(uint32_t size = 0);
  VStream(void* block, uint32_t size);
  ~VStream();

  void SetDefaults();
  void Discard() {
    length = 0;
    state &= ~uint32_t(overflow);
  }
  void Flush() { length = 0; }

  void PutByte(char c) {
    if (data != nullptr && uint64_t(length) + 5 <= size)
      data[length++] = c;
    else
      putByteSlow(c);
  }
  void PutByte(char c, unsigned long count);
  void PutBytes(const char* bytes, unsigned long count);
  // The same bytes as PutByte one by one, a borrowed block that runs full
  // included (it restarts where single bytes would), in a few copies.
  void PutByteRun(const char* bytes, unsigned long count);
  void PutChar(unsigned long code);
  // The same as PutChar for each byte of the text, in runs.
  void PutCharRun(const char* text, unsigned long count);
  void Put(const char* text);
  void Put(char c);
  void Put(long long value, unsigned byteCount = 8);
  void Put(unsigned long long value, unsigned byteCount = 8);
  void Put(double value);

  void PutBase10(unsigned long long value, bool negative);
  void PutBase16(unsigned long long value, bool negative, unsigned byteCount);
  void PutPower1024(unsigned long long value, bool negative);
  // Digits most significant first; the first integerCount are the integer part.
  void PutDigits(const std::string& digits, unsigned integerCount, unsigned fractionCount, bool negative);

  char GetHexPrefixChar(unsigned i) const { return i <= 3 ? hexPrefix[i] : 0; }
  void SetHexPrefixChar(unsigned i, char c) {
    if (i <= 3) hexPrefix[i] = c;
  }

  void GuaranteeBuffer(uint32_t n);
  void AllocMore(uint32_t missing);
  void PopEOT();
  void PushEOT();

  // Where n more bytes can be written in place and taken with Advance, or
  // null when they must go through the Put members (a block to grow or to
  // restart): the bytes end the same either way.
  char* RoomFor(unsigned long n) {
    return data != nullptr && uint64_t(length) + n + 4 <= size ? data + length : nullptr;
  }
  void Advance(unsigned long n) { length += static_cast<uint32_t>(n); }
  // The sign and digits of a whole number, written backwards from end (at
  // most 21 bytes); answers where they begin.
  static char* PlainDigits(char* end, unsigned long long value, bool negative);
  // Whether a whole number goes out as its plain decimal digits and sign.
  bool PlainDecimal() const {
    // One test, not five: every number attribute asks.
    return (uint32_t(format) | numprecision | decprecision | fieldwidth | (flags ^ VStream_NS::no1000sep)) == 0;
  }

  // A NUL at the given position when it lies in the block (not counted in length).
  void TerminateAt(uint32_t position) {
    if (data != nullptr && position < size) data[position] = 0;
  }

  uint32_t getLength() const { return length; }
  void setLength(uint32_t l) { length = l; }
  uint32_t getState() const { return state; }
  void setState(uint32_t s) { state = s; }
  bool overflowed() const { return (state & overflow) != 0; }
  std::string text() const { return data ? std::string(data, length) : std::string(); }

  // Number settings; callers set them directly.
  int32_t format;
  uint32_t numprecision;
  uint32_t decprecision;
  uint32_t expprecision;
  int32_t exponent;
  uint32_t flags;
  char hexPrefix[4];
  int32_t justification;
  uint32_t fieldwidth;
  char fillChar;
  char replacementChar;
  char decimalPoint;
  char thousandsSeparator;

 private:
  void putByteSlow(char c);
  void padded(const char* item, size_t count, uint32_t width);

  VStreamCharset_C* charset;
  VStreamEncoding_C* encoding;
  uint32_t length;
  uint32_t state;
};
