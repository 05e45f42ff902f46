// Bounded string copies and text-to-number conversions of the toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tlxx/api.h"

namespace TLXX {

// Copies src into dst of `size` bytes, truncating; dst is always terminated
// when size > 0. Returns strlen(src), the length it tried to create, so
// a result >= size means the text was cut. A null src counts as "".
TLXX_API size_t strlcpy(char* dst, const char* src, size_t size);

// Appends src to the terminated text in dst (`size` bytes in all),
// truncating; dst stays terminated. Returns the length it tried to create,
// strlen(dst) + strlen(src). When dst holds no terminator within size,
// nothing is written and size + strlen(src) is returned.
TLXX_API size_t strlcat(char* dst, const char* src, size_t size);

// Text to number, in the manner of strtoll: leading blanks, an optional sign,
// then digits of the base up to the first other character. No digits give 0;
// a value out of range is clamped to the type's limits. Base 0 reads "0x.."
// as hexadecimal and "0.." as octal, otherwise decimal; base 16 also takes a
// "0x" prefix; a base outside 0 and 2..36 gives 0. The unsigned forms give 0
// for a negative number rather than wrapping it. A null text gives 0.
TLXX_API int64_t atoi64(const char* text, int base = 10);
TLXX_API uint64_t atoui64(const char* text, int base = 10);
TLXX_API uint32_t atoui32(const char* text, int base = 10);

inline int64_t atoi64(const std::string& text, int base = 10) { return atoi64(text.c_str(), base); }
inline uint64_t atoui64(const std::string& text, int base = 10) { return atoui64(text.c_str(), base); }
inline uint32_t atoui32(const std::string& text, int base = 10) { return atoui32(text.c_str(), base); }

}  // namespace TLXX
