// SES control pages shaped like an enclosure's kept status page: one 4-byte
// control element at the position of every element status.
#pragma once

#include <cstdint>
#include <vector>

#include "RivValues.h"
#include "Ses2Device.h"

namespace tevoses {

// Zero-filled page: byte 0 the page code, bytes 2 to 7 (page length and
// generation code) from the status page, one overall and one element per
// possible element of each header.
inline std::vector<uint8_t> controlPage(uint8_t code, const Buffer& status,
                                        const std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER>& headers) {
  size_t elements = 0;
  for (const auto& h : headers) elements += 1 + size_t(h.numberOfPossibleElements);
  std::vector<uint8_t> page(8 + 4 * elements, 0);
  page[0] = code;
  for (uint32_t i = 2; i < 8; ++i) page[i] = status.getByte(i);
  return page;
}

// Calls fn(type, offset) for every element (not the overall ones), in page
// order; the offset is the same in the status page and in a control page.
template <typename Fn>
void forEachElement(const std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER>& headers, Fn fn) {
  size_t at = 8;
  for (const auto& h : headers) {
    at += 4;
    for (unsigned n = 0; n < h.numberOfPossibleElements; ++n, at += 4) fn(int(h.elementType), at);
  }
}

inline Buffer toBuffer(const std::vector<uint8_t>& page) { return Buffer(uint32_t(page.size()), page.data()); }

}  // namespace tevoses
