/*
 * Builds text in a memory block, either owned and growing or borrowed and fixed. DynamicBuffer
 * manages the block, and VStream appends at length after GuaranteeBuffer has made room. Characters
 * go through the charset, then the encoding, then a replacement character. Numbers become digit
 * strings that PutDigits or padded lays out by the current format, flags, precisions and field
 * width; the width serves one item and is then reset. PopEOT and PushEOT take a tag's closing
 * characters off the end and put them back, so that more can be written inside the tag.
 */
#include "VStream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace VStream_NS;

DynamicBuffer::DynamicBuffer(uint32_t n) : size(0), data(nullptr), owned(false) {
  if (n != 0) Alloc(n);
}

DynamicBuffer::DynamicBuffer(void* block, uint32_t n) : size(0), data(nullptr), owned(false) {
  if (block != nullptr && n != 0) Attach(block, n);
}

DynamicBuffer::~DynamicBuffer() { Free(); }

// A borrowed block is left to its owner; owned is set just for blocks obtained here from malloc or
// realloc.
void DynamicBuffer::Free() {
  if (owned) std::free(data);
  data = nullptr;
  size = 0;
  owned = false;
}

// The old block goes before the new one is requested, so its contents are lost, and a failed
// allocation leaves the buffer empty.
char* DynamicBuffer::Alloc(uint32_t n) {
  if (n == 0) {
    Free();
    return data;
  }
  Free();
  data = static_cast<char*>(std::malloc(n));
  if (data == nullptr) throw DynamicBufferException(1);
  size = n;
  owned = true;
  return data;
}

// Resizes while keeping the first keep bytes, cut to the present size. Exception 1 means no
// memory, 2 that the new size cannot hold what must be kept. A borrowed block is copied into an
// owned one and stays with its owner.
char* DynamicBuffer::AllocAndPreserve(uint32_t n, uint32_t keep) {
  if (keep > size) keep = size;
  if (n == 0) {
    if (keep == 0 || data == nullptr || size == 0) {
      Free();
      return data;
    }
    throw DynamicBufferException(2);
  }
  if (n < keep) throw DynamicBufferException(2);
  if (owned && data != nullptr) {
    // Growing in place (or by remapping) spares copying a large text again and again.
    char* moved = static_cast<char*>(std::realloc(data, n));
    // data is replaced only after this test: when realloc fails, the old block is still valid and
    // still owned.
    if (moved == nullptr) throw DynamicBufferException(1);
    data = moved;
    size = n;
    return data;
  }
  char* fresh = static_cast<char*>(std::malloc(n));
  if (fresh == nullptr) throw DynamicBufferException(1);
  if (keep != 0) std::memcpy(fresh, data, keep);
  if (owned) std::free(data);
  data = fresh;
  size = n;
  owned = true;
  return data;
}

// The attached block is borrowed: it must outlive its use here and is not freed. A null block or
// zero size empties the buffer instead.
char* DynamicBuffer::Attach(void* block, uint32_t n) {
  if (block != nullptr && n != 0) {
    if (owned) std::free(data);
    data = static_cast<char*>(block);
    size = n;
    owned = false;
  } else {
    Free();
  }
  return data;
}

// Unlike Attach, a null block or zero size leaves the buffer as it was, and throws if there were
// bytes to keep.
char* DynamicBuffer::AttachAndPreserve(void* block, uint32_t n, uint32_t keep) {
  if (block != nullptr && n != 0) {
    if (keep > size) keep = size;
    if (n < keep) throw DynamicBufferException(2);
    // Copied before the old block is freed; memmove, because the new block may overlap the old
    // one.
    if (keep != 0) std::memmove(block, data, keep);
    if (owned) std::free(data);
    data = static_cast<char*>(block);
    size = n;
    owned = false;
    return nullptr;
  }
  if (keep != 0 && data != nullptr && size != 0) throw DynamicBufferException(2);
  return nullptr;
}

// Returns how many codes were written before the first one the charset refuses, so that PutCharRun
// can give that one to the fallbacks.
unsigned long VStreamCharset_C::PutRun(VStream* stream, const unsigned char* codes, unsigned long count) {
  unsigned long i = 0;
  while (i < count && PutChar(stream, codes[i])) ++i;
  return i;
}

// False for a code of 256 or more makes VStream::PutChar turn to the encoding and then to the
// replacement character.
bool VStreamIso8859_1_C::PutChar(VStream* stream, unsigned long code) {
  if (code >= 256) return false;
  stream->PutByte(static_cast<char>(code));
  return true;
}

unsigned long VStreamIso8859_1_C::PutRun(VStream* stream, const unsigned char* codes, unsigned long count) {
  // Every byte is below 256: each is written as it is.
  stream->PutByteRun(reinterpret_cast<const char*>(codes), count);
  return count;
}

// Removes a closing ">" or "/>" from the end, records in the state what was removed, and returns
// the new length. "<a/>" of length 4 becomes "<a" of length 2 with both flags set; a text that
// does not end in ">" is left alone.
unsigned long VStreamIso8859_1_C::PopEOT(VStream* stream, unsigned long position) {
  char* d = stream->getData();
  if (d == nullptr || position == 0 || d[position - 1] != '>') return position;
  d[--position] = 0;
  uint32_t st = stream->getState() | VStream::popGreater;
  if (position > 0 && d[position - 1] == '/') {
    d[--position] = 0;
    st |= VStream::popSlash;
  }
  stream->setState(st);
  return position;
}

VStream::VStream(uint32_t n) : DynamicBuffer(n), charset(nullptr), encoding(nullptr), length(0), state(0) {
  SetDefaults();
}

VStream::VStream(void* block, uint32_t n)
    : DynamicBuffer(block, n), charset(nullptr), encoding(nullptr), length(0), state(0) {
  SetDefaults();
}

VStream::~VStream() {
  delete charset;
  delete encoding;
}

// Also called by the constructors, which set charset and encoding to null first so that the
// deletes here are harmless. Each replacement is created before the old object is deleted, so a
// failed allocation does not leave a dangling pointer.
void VStream::SetDefaults() {
  format = base10;
  numprecision = decprecision = expprecision = 0;
  exponent = 0;
  flags = no1000sep;
  hexPrefix[0] = '0';
  hexPrefix[1] = 'x';
  hexPrefix[2] = hexPrefix[3] = 0;
  justification = leftjustify;
  fieldwidth = 0;
  fillChar = ' ';
  replacementChar = '?';
  decimalPoint = '.';
  thousandsSeparator = ',';
  VStreamCharset_C* cs = new VStreamIso8859_1_C;
  delete charset;
  charset = cs;
  VStreamEncoding_C* en = new VStreamNopEncoding_C;
  delete encoding;
  encoding = en;
}

// Makes room for n bytes plus 4 spare ones. On a borrowed block that is full, AllocMore sets
// length back to 0, so callers must read data and length after this call, not before. If n and the
// spare bytes exceed even the emptied block, it throws.
void VStream::GuaranteeBuffer(uint32_t n) {
  const uint64_t need = uint64_t(length) + n + 4;
  if (need <= size) return;
  if (data != nullptr && !owned) {
    AllocMore(static_cast<uint32_t>(need - size));
    if (uint64_t(n) + 4 > size) throw VStreamException(2);
    return;
  }
  AllocMore(static_cast<uint32_t>(need - size));
  if (need > size) AllocMore(static_cast<uint32_t>(need - size));
}

void VStream::AllocMore(uint32_t missing) {
  if (data != nullptr && !owned) {
    // A borrowed block never grows: give up what was written and start again.
    state |= overflow;
    length = 0;
    return;
  }
  const uint64_t total = uint64_t(size) + missing;
  // Small blocks double, larger ones grow to a multiple of 4096. A block of 16 that needs 34 goes
  // to 32, then 64; one of 4096 that needs 5000 goes to 8192. An empty buffer starts at 32, as the
  // doubling comes before the test.
  uint64_t s = size ? size : 16;
  while (s <= 4095) {
    s *= 2;
    if (s >= total) {
      AllocAndPreserve(static_cast<uint32_t>(s), length);
      return;
    }
  }
  const uint64_t grown = (total + 4096) & ~uint64_t(4095);
  if (grown > 0xFFFFFFFFu) throw DynamicBufferException(1);
  AllocAndPreserve(static_cast<uint32_t>(grown), length);
}

void VStream::putByteSlow(char c) {
  GuaranteeBuffer(1);
  data[length++] = c;
}

void VStream::PutByte(char c, unsigned long count) {
  if (count == 0) return;
  // Keeps the count within 32 bits, since GuaranteeBuffer and length would otherwise get a
  // truncated value.
  if (count > 0xFFFFFFF0ul) throw VStreamException(2);
  GuaranteeBuffer(static_cast<uint32_t>(count));
  std::memset(data + length, static_cast<unsigned char>(c), count);
  length += static_cast<uint32_t>(count);
}

// The bytes go in as one piece: on a borrowed block they must fit together, or GuaranteeBuffer
// throws. PutByteRun splits them instead.
void VStream::PutBytes(const char* bytes, unsigned long count) {
  if (count == 0 || bytes == nullptr) return;
  if (count > 0xFFFFFFF0ul) throw VStreamException(2);
  GuaranteeBuffer(static_cast<uint32_t>(count));
  std::memcpy(data + length, bytes, count);
  length += static_cast<uint32_t>(count);
}

void VStream::PutByteRun(const char* bytes, unsigned long count) {
  if (count == 0 || bytes == nullptr) return;
  if (data == nullptr || owned) {
    // A block that grows takes the run at once.
    if (count > 0xFFFFFFF0ul) throw VStreamException(2);
    GuaranteeBuffer(static_cast<uint32_t>(count));
    std::memcpy(data + length, bytes, count);
    length += static_cast<uint32_t>(count);
    return;
  }
  while (count != 0) {
    // Room for one byte, restarting the block or throwing just as a single byte would.
    GuaranteeBuffer(1);
    // At least 1 after the call above. With a borrowed block of 20 bytes and length 10, a run of
    // 30 is written as 6, then 16 after a restart, then 8 after another; the block ends up holding
    // the last 8 bytes, with overflow set.
    const uint64_t room = uint64_t(size) - 4 - length;
    const unsigned long n = room < count ? static_cast<unsigned long>(room) : count;
    std::memcpy(data + length, bytes, n);
    length += static_cast<uint32_t>(n);
    bytes += n;
    count -= n;
  }
}

void VStream::PutChar(unsigned long code) {
  if (charset->PutChar(this, code)) return;
  if (encoding->PutOutOfRangeChar(this, code)) return;
  // A replacement character of 0 drops the code without a trace.
  if (replacementChar != 0) charset->PutChar(this, static_cast<unsigned char>(replacementChar));
}

void VStream::PutCharRun(const char* text, unsigned long count) {
  if (text == nullptr) return;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (count != 0) {
    // PutRun stops at a code the charset refuses; that one goes through PutChar with its
    // fallbacks, and the run resumes behind it.
    const unsigned long done = charset->PutRun(this, p, count);
    p += done;
    count -= done;
    if (count != 0) {
      PutChar(*p++);
      --count;
    }
  }
}

// Pads with spaces to width, counted in bytes of item; a longer item is written whole. When
// centring 5 spare columns, centerleftjustify puts 2 before and 3 after, centerrightjustify 3
// before and 2 after. Without a point to align, decimaljustify works as rightjustify.
void VStream::padded(const char* item, size_t count, uint32_t width) {
  const uint32_t w = static_cast<uint32_t>(count);
  uint32_t before = 0, after = 0;
  if (width > w) {
    const uint32_t pad = width - w;
    switch (justification) {
      case rightjustify:
      case decimaljustify: before = pad; break;
      case centerleftjustify:
        before = pad / 2;
        after = pad - before;
        break;
      case centerrightjustify:
        after = pad / 2;
        before = pad - after;
        break;
      default: after = pad; break;
    }
  }
  PutByte(' ', before);
  PutCharRun(item, count);
  PutByte(' ', after);
}

void VStream::Put(const char* text) {
  // Taken and cleared before writing, as the width holds for one item. A null text counts as empty
  // and still fills its width.
  const uint32_t width = fieldwidth;
  fieldwidth = 0;
  const size_t count = text ? std::strlen(text) : 0;
  if (width == 0)
    PutCharRun(text, count);
  else
    padded(text, count, width);
}

void VStream::Put(char c) {
  fieldwidth = 0;
  // The cast keeps a negative char from becoming a huge code that the charset would refuse.
  PutChar(static_cast<unsigned char>(c));
}

void VStream::Put(long long value, unsigned byteCount) {
  if (value < 0 && format != base16) {
    // Subtracting in unsigned arithmetic also works for the smallest value, whose magnitude does
    // not fit in long long.
    const unsigned long long magnitude = 0ull - static_cast<unsigned long long>(value);
    switch (format) {
      case base10:
      case engineering:
      case power10: PutBase10(magnitude, true); break;
      case power1024: PutPower1024(magnitude, true); break;
      default: break;
    }
    fieldwidth = 0;
    return;
  }
  if (format == base16) {
    // Hexadecimal shows the two's complement bits rather than a sign, so the value passes through
    // unchanged.
    PutBase16(static_cast<unsigned long long>(value), value < 0, byteCount);
    fieldwidth = 0;
    return;
  }
  Put(static_cast<unsigned long long>(value), byteCount);
}

void VStream::Put(unsigned long long value, unsigned byteCount) {
  switch (format) {
    case base10:
    case engineering:
    case power10: PutBase10(value, false); break;
    case base16: PutBase16(value, false, byteCount); break;
    case power1024: PutPower1024(value, false); break;
    default: break;
  }
  fieldwidth = 0;
}

// Fills the text backwards from end and returns its first character; no terminating zero is
// written. For -12345 it places 45, 23, 1 and then the sign. The caller must leave room for 21
// characters before end: 20 digits and a sign.
char* VStream::PlainDigits(char* end, unsigned long long value, bool negative) {
  // Two digits a step: every number attribute of every node comes here.
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* at = end;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, pairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, pairs + 2 * value, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  if (negative) *--at = '-';
  return at;
}

void VStream::PutBase10(unsigned long long value, bool negative) {
  // PutDigits adds to exponent, so a value left from the previous number would shift this one.
  exponent = 0;
  if (PlainDecimal()) {
    // The default settings, the form of nearly every attribute: sign and digits, nothing to round or place.
    char text[24];
    char* at = PlainDigits(text + sizeof text, value, negative);
    PutCharRun(at, static_cast<unsigned long>(text + sizeof text - at));
    return;
  }
  const std::string digits = std::to_string(value);
  PutDigits(digits, static_cast<unsigned>(digits.size()), 0, negative);
}

void VStream::PutBase16(unsigned long long value, bool negative, unsigned byteCount) {
  const char* set = (flags & capitals) ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  bool leading = true;
  for (int shift = 60; shift >= 0; shift -= 4) {
    const unsigned nibble = (value >> shift) & 0xF;
    // Leading digits that merely extend the sign are dropped: zeros, or F for a negative value.
    if (leading && nibble == (negative ? 0xFu : 0u)) continue;
    leading = false;
    digits += set[nibble];
  }
  uint32_t minimum = numprecision;
  // A negative value is filled up to its own size: -2 of 4 bytes leaves the digit e and becomes
  // 0xfffffffe. Zero has no digits left and gets one filler, 0x0.
  if (minimum == 0) minimum = negative ? 2 * byteCount : 0;
  if (minimum > 64) minimum = 64;
  const char filler = negative ? set[15] : '0';
  std::string item;
  for (int i = 0; i < 4 && hexPrefix[i] != 0; ++i) item += hexPrefix[i];
  if (digits.size() < minimum)
    item.append(minimum - digits.size(), filler);
  else if (digits.empty())
    item += filler;
  item += digits;
  const uint32_t width = fieldwidth;
  fieldwidth = 0;
  padded(item.data(), item.size(), width);
}

void VStream::PutPower1024(unsigned long long value, bool negative) {
  exponent = 0;
  const unsigned long long limit = (flags & power1024stepup) ? 1000 : 1024;
  uint64_t fraction = 0;  // binary point above bit 63
  while (value >= limit) {
    // The ten bits shifted out of value enter at the top of the fraction. 1536 leaves value 1,
    // exponent 1 and a fraction of one half, shown by default as 1.500k1. At most six steps are
    // needed for 64 bits, so no bit of the fraction is lost.
    fraction = (fraction >> 10) | ((value & 1023) << 54);
    value >>= 10;
    ++exponent;
  }
  std::string digits = std::to_string(value);
  const unsigned integerCount = static_cast<unsigned>(digits.size());
  for (int i = 0; i < 16 && fraction != 0; ++i) {
    // Times ten, the part above bit 63 is the next decimal digit and the rest remains the
    // fraction.
    const unsigned __int128 t = static_cast<unsigned __int128>(fraction) * 10;
    digits += static_cast<char>('0' + static_cast<unsigned>(t >> 64));
    fraction = static_cast<uint64_t>(t);
  }
  PutDigits(digits, integerCount, static_cast<unsigned>(digits.size()) - integerCount, negative);
}

void VStream::Put(double x) {
  const bool negative = x < 0;
  if (format == power1024) {
    const double m = std::fabs(x);
    // Drops the decimals and caps at the largest 64-bit value, because converting a double beyond
    // that range is undefined.
    PutPower1024(m >= 18446744073709551615.0 ? ~0ull : static_cast<unsigned long long>(m), negative);
    fieldwidth = 0;
    return;
  }
  if (format == base16) {
    unsigned long long bits;
    // Hexadecimal shows the double's bit pattern, not its numeric value.
    std::memcpy(&bits, &x, sizeof bits);
    PutBase16(bits, false, 8);
    fieldwidth = 0;
    return;
  }
  if (!std::isfinite(x)) {
    Put(std::isnan(x) ? "nan" : (negative ? "-inf" : "inf"));
    return;
  }
  // The exact decimal expansion: the C library prints every digit of a double.
  char text[400];
  // The buffer suffices for the largest double: 309 digits, the point and 25 decimals.
  std::snprintf(text, sizeof text, "%.25f", std::fabs(x));
  const char* point = std::strchr(text, '.');
  std::string integer(text, point ? static_cast<size_t>(point - text) : std::strlen(text));
  std::string fraction = point ? std::string(point + 1).substr(0, 20) : std::string();
  size_t firstNonZero = integer.find_first_not_of('0');
  if (firstNonZero == std::string::npos)
    integer = "0";
  else
    integer.erase(0, firstNonZero);
  // Round half up to 15 significant digits; dropped digits become zeros.
  std::string all = integer + fraction;
  size_t start = (integer == "0") ? 1 : 0;
  size_t sig = all.find_first_not_of('0', start);
  // Hides the noise of binary fractions. 0.7 arrives as 0.69999999999999995559; the sixteenth
  // significant digit is 9, so the carry runs back through the nines and leaves 0.7 once trailing
  // zeros are cut.
  if (sig != std::string::npos && all.size() - sig > 15) {
    const size_t cut = sig + 15;
    const bool up = all[cut] >= '5';
    for (size_t i = cut; i < all.size(); ++i) all[i] = '0';
    if (up) {
      size_t i = cut;
      bool carry = true;
      while (carry && i > 0) {
        --i;
        if (all[i] == '9') {
          all[i] = '0';
        } else {
          ++all[i];
          carry = false;
        }
      }
      if (carry) {
        // The carry left the top, as when 999999999999999.9 becomes 1000000000000000. integer
        // grows along with all because its size marks where the decimals begin.
        all.insert(all.begin(), '1');
        integer.insert(integer.begin(), '1');
      }
    }
    integer = all.substr(0, integer.size());
    fraction = all.substr(integer.size());
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  exponent = 0;
  PutDigits(integer + fraction, static_cast<unsigned>(integer.size()), static_cast<unsigned>(fraction.size()),
            negative);
  fieldwidth = 0;
}

namespace {
// Rounds the digit string up at its last digit; true when a carry left the top.
bool vstreamRoundUp(std::string& digits) {
  // Works in place and keeps the length: "199" becomes "200", while "99" becomes "00" and returns
  // true, so the caller must put a 1 in front.
  for (size_t i = digits.size(); i > 0; --i) {
    if (digits[i - 1] == '9') {
      digits[i - 1] = '0';
    } else {
      ++digits[i - 1];
      return false;
    }
  }
  return true;
}
}  // namespace

// Lays out a number whose digits come as one string, integerCount of them before the point and
// fractionCount after it. exponent must be set beforehand: 0, or the count of 1024 steps. Rounding
// comes before separators, sign and width, since it can add a digit.
void VStream::PutDigits(const std::string& digitsIn, unsigned integerCount, unsigned fractionCount, bool negative) {
  std::string integer = digitsIn.substr(0, integerCount);
  std::string fraction = digitsIn.substr(integerCount, fractionCount);
  size_t nz = integer.find_first_not_of('0');
  integer = nz == std::string::npos ? std::string("0") : integer.substr(nz);

  // 1. Scientific and engineering forms move the decimal point.
  if (format == power10 || format == engineering) {
    if (integer != "0") {
      const int shift = static_cast<int>(integer.size()) - 1;
      fraction = integer.substr(1) + fraction;
      integer = integer.substr(0, 1);
      exponent += shift;
    } else {
      // For 0.00123 two zeros are skipped, which gives 1.23 with exponent -3.
      const size_t k = fraction.find_first_not_of('0');
      if (k != std::string::npos) {
        integer = fraction.substr(k, 1);
        fraction = fraction.substr(k + 1);
        exponent -= static_cast<int>(k) + 1;
      }
    }
    if (format == engineering) {
      // Lowers the exponent to a multiple of three by moving digits before the point: 12345 is
      // 1.2345 with exponent 4, then 12.345 with 3, shown as 12.35e3. The remainder of a negative
      // exponent is negative in C++, so -4 gives 2 here and the exponent becomes -6.
      int r = exponent % 3;
      if (r < 0) r += 3;
      for (int i = 0; i < r; ++i) {
        integer += fraction.empty() ? '0' : fraction[0];
        if (!fraction.empty()) fraction.erase(0, 1);
      }
      exponent -= r;
      nz = integer.find_first_not_of('0');
      integer = nz == std::string::npos ? std::string("0") : integer.substr(nz);
    }
  }

  for (int pass = 0; pass < 2; ++pass) {
    // 2. How many digits to show.
    uint32_t significant = numprecision > 20 ? 20 : numprecision;
    if (significant == 0) {
      if (format == engineering || format == power10 || format == power1024)
        significant = 4;
      else
        significant = static_cast<uint32_t>(integer.size() + fraction.size());
    }
    // Integer digits are not dropped for a small precision, which also keeps the unsigned
    // subtraction below from wrapping.
    if (significant < integer.size()) significant = static_cast<uint32_t>(integer.size());
    uint32_t decimals;
    // A set decprecision wins over the significant digits, limited so that integer and decimals
    // together stay within 20 where the integer allows it.
    if (decprecision != 0) {
      decimals = decprecision;
      if (integer.size() + decimals > 20)
        decimals = integer.size() >= 20 ? 0 : 20 - static_cast<uint32_t>(integer.size());
    } else {
      decimals = significant - static_cast<uint32_t>(integer.size());
    }
    // 3. Rounding of the dropped digits.
    if (fraction.size() > decimals) {
      const bool up = !(flags & truncate) && fraction[decimals] >= '5';
      fraction.resize(decimals);
      if (up) {
        std::string kept = integer + fraction;
        if (vstreamRoundUp(kept)) kept.insert(kept.begin(), '1');
        // Split from the right, so a new leading digit falls to the integer: 9.96 with one decimal
        // becomes 10.0.
        integer = kept.substr(0, kept.size() - fraction.size());
        fraction = kept.substr(integer.size());
      }
    }
    fraction.resize(decimals, '0');
    // Rounding may have reached the next unit: 1048575 is 1023.999 with exponent 1, rounds to 1024
    // and becomes 1k2. With power1024stepup, 1000 turns into 1000/1024 = 0.9765625 of the next
    // unit, and the second pass rounds that to 0.977.
    if (format == power1024 && pass == 0) {
      if (integer == "1024") {
        integer = "1";
        fraction.assign(fraction.size(), '0');
        ++exponent;
      } else if ((flags & power1024stepup) && integer == "1000") {
        integer = "0";
        fraction = "9765625";
        ++exponent;
        continue;
      }
    }
    break;
  }

  // 4. Thousands separators.
  std::string intText;
  const bool separate = integer.size() > 3 && !(flags & no1000sep);
  for (size_t i = 0; i < integer.size(); ++i) {
    // A separator goes where the digits left are a multiple of three: 1234567 becomes 1,234,567.
    if (separate && i > 0 && (integer.size() - i) % 3 == 0) intText += thousandsSeparator;
    intText += integer[i];
  }
  // 7. No lone zero before the decimals.
  if ((flags & noleadzero) && !fraction.empty() && integer == "0") intText.clear();

  // 5. Exponent.
  std::string expText;
  if ((format == engineering || format == power10 || format == power1024) && !(flags & noexponent)) {
    if (format == power1024)
      expText += (flags & capitals) ? 'K' : 'k';
    else
      expText += (flags & capitals) ? 'E' : 'e';
    if (exponent < 0)
      expText += '-';
    else if (exponent > 0 && (flags & showpositiveexponent))
      expText += '+';
    std::string e = std::to_string(exponent < 0 ? -static_cast<long long>(exponent) : exponent);
    const uint32_t ep = expprecision > 6 ? 6 : expprecision;
    if (e.size() < ep) e.insert(0, ep - e.size(), '0');
    expText += e;
  }

  // 6. Sign.
  std::string sign;
  if (negative && !(flags & nonegative))
    sign = "-";
  else if (!negative && (flags & showpositive))
    sign = "+";

  std::string tail;
  if (!fraction.empty()) {
    tail += decimalPoint;
    tail += fraction;
  } else if (flags & showdecimalpoint) {
    tail += '.';
  }
  tail += expText;

  // 8 and 9. Width and output.
  const uint32_t width = fieldwidth;
  fieldwidth = 0;
  // The width covers just the sign and integer part, so the points of a column line up: 12.5 with
  // width 5 gets three spaces in front.
  if (justification == decimaljustify) {
    const std::string head = sign + intText;
    if (width > head.size()) PutByte(' ', width - head.size());
    const std::string item = head + tail;
    PutCharRun(item.data(), item.size());
    return;
  }
  const std::string item = sign + intText + tail;
  padded(item.data(), item.size(), width);
}

void VStream::PopEOT() {
  // Cleared first, so that when there is no ">" to remove, a later PushEOT adds nothing.
  state &= ~uint32_t(popGreater | popSlash);
  length = static_cast<uint32_t>(charset->PopEOT(this, length));
}

// Restores in reverse order of removal, the slash before ">". Each flag is cleared as it is used,
// so a second call writes nothing. After PopEOT on "<a/>", appending an attribute and calling this
// gives the tag with the attribute inside.
void VStream::PushEOT() {
  if (state & popSlash) {
    state &= ~uint32_t(popSlash);
    PutByte('/');
  }
  if (state & popGreater) {
    state &= ~uint32_t(popGreater);
    PutByte('>');
  }
}
