// Bounded string copies and text-to-number conversions.
#include "tlxx/strutil.h"

#include <cstring>
#include <limits>

namespace TLXX {

// Copies and appends C strings within a given buffer size, and turns text into integers that
// saturate instead of wrapping. Both copy functions return the length the full result would have
// had, so a result of size or more tells the caller that text was cut. The number functions share
// ParseMagnitude, which separates sign from a 64-bit magnitude; the signed and unsigned callers
// then clamp to their own range, and atoui32 narrows what atoui64 gives. Null text counts as empty
// or as zero.
size_t strlcpy(char* dst, const char* src, size_t size) {
  if (!src) src = "";
  size_t len = std::strlen(src);
  if (dst && size > 0) {
    // size is at least 1 here, so size - 1 cannot wrap. With "hello" and size 5, n is 4 and the
    // result is "hell".
    size_t n = len < size - 1 ? len : size - 1;
    std::memmove(dst, src, n);
    dst[n] = '\0';
  }
  return len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  if (!src) src = "";
  size_t srcLen = std::strlen(src);
  if (!dst) return size + srcLen;
  // The search stops after size bytes. A hit means dstLen is below size, so the room computed next
  // cannot wrap.
  const void* nul = std::memchr(dst, '\0', size);
  if (!nul) return size + srcLen;  // not a terminated text: leave it alone
  size_t dstLen = static_cast<size_t>(static_cast<const char*>(nul) - dst);
  size_t room = size - dstLen - 1;
  size_t n = srcLen < room ? srcLen : room;
  std::memmove(dst + dstLen, src, n);
  dst[dstLen + n] = '\0';
  return dstLen + srcLen;
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the largest base, 36, so any other character, the final NUL included, ends the digit
  // loop.
  return 99;
}

// Magnitude of the number in text, saturated at UINT64_MAX; false when the
// base is not supported.
bool ParseMagnitude(const char* text, int base, bool& negative, uint64_t& magnitude, bool& overflow) {
  negative = false;
  overflow = false;
  magnitude = 0;
  if (!text) return true;
  if (base != 0 && (base < 2 || base > 36)) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Without a hex digit behind it the x is no prefix: "0x" in base 16 reads the 0 and stops at the
  // x.
  bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
  if (base == 0) {
    if (hexPrefix) {
      base = 16;
      p += 2;
    } else if (p[0] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && hexPrefix) {
    p += 2;
  }
  for (; DigitValue(*p) < base; ++p) {
    uint64_t d = static_cast<uint64_t>(DigitValue(*p));
    // Tests before multiplying, which could wrap. Once saturated, the magnitude exceeds this
    // quotient for any base from 2 up, so later digits keep it at the maximum.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / static_cast<uint64_t>(base)) {
      overflow = true;
      magnitude = std::numeric_limits<uint64_t>::max();
    } else if (!overflow) {
      magnitude = magnitude * static_cast<uint64_t>(base) + d;
    }
  }
  return true;
}

}  // namespace

int64_t atoi64(const char* text, int base) {
  bool negative, overflow;
  uint64_t m;
  if (!ParseMagnitude(text, base, negative, m, overflow)) return 0;
  const uint64_t maxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // A magnitude of 2^63 is exactly the minimum; larger ones are clamped to it.
    if (m > maxPos) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(m);
  }
  return m > maxPos ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(m);
}

uint64_t atoui64(const char* text, int base) {
  bool negative, overflow;
  uint64_t m;
  if (!ParseMagnitude(text, base, negative, m, overflow)) return 0;
  return negative ? 0 : m;
}

uint32_t atoui32(const char* text, int base) {
  uint64_t v = atoui64(text, base);
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

}  // namespace TLXX
