// The host command buffer; the byte format is described in tlxx/buffer.h.
#include "tlxx/buffer.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace TLXX {

// Serialises values into one byte vector and reads them back, steered by a mode and a single error
// code. StartWrite or StartRead has to come first, because a new or reassigned buffer is idle and
// refuses both directions. The write operators funnel into WriteCount and WriteRaw, which ask
// CanWrite, while the reads are gated by CanRead. The first failure is kept and turns later
// operations into no-ops, so a caller can chain many operators and test the state once at the end.
constexpr uint8_t CBuffer::kMagic[4];

CBuffer::CBuffer() = default;

CBuffer::CBuffer(const void* data, size_t size) { Assign(data, size); }

// Takes over the bytes without looking at them; the mode stays idle, so StartRead still has to
// check the header before a value can be read.
CBuffer::CBuffer(std::vector<uint8_t> bytes) : m_Data(std::move(bytes)) {}

void CBuffer::Assign(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p && size)
    m_Data.assign(p, p + size);
  else
    m_Data.clear();
  m_Pos = 0;
  m_Error = eOK;
  m_Mode = eIdle;
}

void CBuffer::Clear() { Assign(nullptr, 0); }

void CBuffer::StartWrite() {
  m_Data.clear();
  m_Pos = 0;
  m_Error = eOK;
  m_Mode = eWriting;
  m_Data.insert(m_Data.end(), kMagic, kMagic + 4);
  PutLE(kVersion, 2);
  PutLE(0, 2);
}

bool CBuffer::StartRead() {
  m_Pos = 0;
  m_Error = eOK;
  // The mode must be set before the GetLE calls below, since CanRead refuses while it is not
  // eReading. Nothing here depends on the earlier mode, so a buffer just written can be read back,
  // or read again from the top.
  m_Mode = eReading;
  if (m_Data.size() < kHeaderSize) {
    m_Error = eNoHeader;
    return false;
  }
  if (std::memcmp(m_Data.data(), kMagic, 4) != 0) {
    m_Error = eBadMagic;
    return false;
  }
  m_Pos = 4;
  uint64_t version = 0, reserved = 0;
  // The results need no check: the size test above guarantees that these four bytes exist.
  GetLE(version, 2);
  GetLE(reserved, 2);
  if (version != kVersion || reserved != 0) {
    m_Error = eBadVersion;
    return false;
  }
  return true;
}

const char* CBuffer::ErrorText() const {
  switch (m_Error) {
    case eOK: return "no error";
    case eNotStarted: return "buffer used before StartRead or StartWrite";
    case eWrongMode: return "buffer read while writing or written while reading";
    case eNoHeader: return "buffer shorter than its header";
    case eBadMagic: return "buffer does not start with the expected magic";
    case eBadVersion: return "buffer format version not supported";
    case eTruncated: return "buffer ends inside a value";
    case eBadValue: return "buffer holds an invalid value";
    case eBadCount: return "buffer count exceeds the bytes remaining";
    case eTooLarge: return "value too large for the buffer format";
    case eRecord: return "buffer holds a malformed record";
    default: return "buffer error";
  }
}

void CBuffer::SetError(int error) {
  // Passing eOK cannot mark a buffer as good; on a buffer without an error it records eRecord
  // instead.
  if (m_Error == eOK) m_Error = error == eOK ? eRecord : error;
}

bool CBuffer::CanRead(size_t n) {
  if (m_Error != eOK) return false;
  if (m_Mode != eReading) {
    m_Error = m_Mode == eIdle ? eNotStarted : eWrongMode;
    return false;
  }
  // Comparing with Remaining() avoids the sum m_Pos + n, which could wrap for a huge n. The mode
  // test comes first because Remaining() is 0 outside reading and would report the wrong error.
  if (n > Remaining()) {
    m_Error = eTruncated;
    return false;
  }
  return true;
}

bool CBuffer::CanWrite() {
  if (m_Error != eOK) return false;
  if (m_Mode != eWriting) {
    m_Error = m_Mode == eIdle ? eNotStarted : eWrongMode;
    return false;
  }
  return true;
}

// Appends without consulting CanWrite, so callers must have set or checked the mode. For example,
// 0x1234 with width 2 becomes 34 12.
void CBuffer::PutLE(uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) m_Data.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool CBuffer::GetLE(uint64_t& v, size_t width) {
  if (!CanRead(width)) return false;
  uint64_t r = 0;
  for (size_t i = 0; i < width; ++i) r |= static_cast<uint64_t>(m_Data[m_Pos + i]) << (8 * i);
  m_Pos += width;
  v = r;
  return true;
}

bool CBuffer::ReadRaw(void* out, size_t n) {
  if (!CanRead(n)) return false;
  if (n) std::memcpy(out, m_Data.data() + m_Pos, n);
  m_Pos += n;
  return true;
}

void CBuffer::WriteRaw(const void* in, size_t n) {
  if (!CanWrite()) return;
  if (n) {
    const uint8_t* p = static_cast<const uint8_t*>(in);
    m_Data.insert(m_Data.end(), p, p + n);
  }
}

void CBuffer::WriteCount(size_t count) {
  if (!CanWrite()) return;
  // Refusing here also stops the payload: the WriteRaw that follows in the string operators sees
  // the error and appends nothing.
  if (count > std::numeric_limits<uint32_t>::max()) {
    m_Error = eTooLarge;
    return;
  }
  PutLE(count, 4);
}

namespace {

template <class T>
void PutInt(CBuffer& b, T v, size_t width) {
  // Two's complement bits of the value, widened to 64 and cut to width.
  uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(v));
  if (std::is_unsigned<T>::value) bits = static_cast<uint64_t>(v);
  uint8_t out[8];
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  b.WriteRaw(out, width);
}

template <class T>
void GetInt(CBuffer& b, T& v, size_t width) {
  uint8_t in[8];
  if (!b.ReadRaw(in, width)) return;
  uint64_t bits = 0;
  for (size_t i = 0; i < width; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
  // The width test keeps the shift below 64, where it would be undefined. With width 2, bits
  // 0xFFFE has bit 15 set, gains the upper 48 ones and becomes -2.
  if (std::is_signed<T>::value && width < 8 && (bits >> (8 * width - 1)) & 1)
    bits |= ~uint64_t(0) << (8 * width);  // sign-extend
  v = static_cast<T>(bits);
}

}  // namespace

CBuffer& CBuffer::operator<<(bool v) {
  PutInt(*this, static_cast<uint8_t>(v ? 1 : 0), 1);
  return *this;
}
CBuffer& CBuffer::operator<<(char v) {
  PutInt(*this, static_cast<uint8_t>(v), 1);
  return *this;
}
CBuffer& CBuffer::operator<<(signed char v) {
  PutInt(*this, v, 1);
  return *this;
}
CBuffer& CBuffer::operator<<(unsigned char v) {
  PutInt(*this, v, 1);
  return *this;
}
CBuffer& CBuffer::operator<<(short v) {
  PutInt(*this, v, 2);
  return *this;
}
CBuffer& CBuffer::operator<<(unsigned short v) {
  PutInt(*this, v, 2);
  return *this;
}
CBuffer& CBuffer::operator<<(int v) {
  PutInt(*this, v, 4);
  return *this;
}
CBuffer& CBuffer::operator<<(unsigned int v) {
  PutInt(*this, v, 4);
  return *this;
}
CBuffer& CBuffer::operator<<(long v) {
  // Widened to eight bytes even where long has four, so both kinds of platform produce the same
  // layout.
  PutInt(*this, static_cast<int64_t>(v), 8);
  return *this;
}
CBuffer& CBuffer::operator<<(unsigned long v) {
  PutInt(*this, static_cast<uint64_t>(v), 8);
  return *this;
}
CBuffer& CBuffer::operator<<(long long v) {
  PutInt(*this, static_cast<int64_t>(v), 8);
  return *this;
}
CBuffer& CBuffer::operator<<(unsigned long long v) {
  PutInt(*this, static_cast<uint64_t>(v), 8);
  return *this;
}

CBuffer& CBuffer::operator<<(float v) {
  static_assert(sizeof(float) == 4, "binary32 float expected");
  uint32_t bits;
  // Copies the bit pattern rather than converting the number, so 1.0f is stored as 0x3F800000.
  std::memcpy(&bits, &v, 4);
  PutInt(*this, bits, 4);
  return *this;
}

CBuffer& CBuffer::operator<<(double v) {
  static_assert(sizeof(double) == 8, "binary64 double expected");
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutInt(*this, bits, 8);
  return *this;
}

CBuffer& CBuffer::operator<<(const std::string& v) {
  // "abc" gives 03 00 00 00 61 62 63.
  WriteCount(v.size());
  WriteRaw(v.data(), v.size());
  return *this;
}

CBuffer& CBuffer::operator<<(const char* v) {
  size_t n = v ? std::strlen(v) : 0;
  WriteCount(n);
  WriteRaw(v, n);
  return *this;
}

CBuffer& CBuffer::operator<<(const std::vector<uint8_t>& v) {
  WriteCount(v.size());
  WriteRaw(v.data(), v.size());
  return *this;
}

CBuffer& CBuffer::operator>>(long& v) {
  int64_t r = 0;
  GetInt(*this, r, 8);
  if (Good()) {
    // Matters where long has 32 bits: a stored 2147483648 then sets eBadValue and leaves v alone,
    // although the eight bytes are already consumed.
    if (r < std::numeric_limits<long>::min() || r > std::numeric_limits<long>::max())
      m_Error = eBadValue;
    else
      v = static_cast<long>(r);
  }
  return *this;
}

CBuffer& CBuffer::operator>>(unsigned long& v) {
  uint64_t r = 0;
  GetInt(*this, r, 8);
  if (Good()) {
    if (r > std::numeric_limits<unsigned long>::max())
      m_Error = eBadValue;
    else
      v = static_cast<unsigned long>(r);
  }
  return *this;
}

CBuffer& CBuffer::operator>>(double& v) {
  uint64_t bits = 0;
  GetInt(*this, bits, 8);
  if (Good()) std::memcpy(&v, &bits, 8);
  return *this;
}

CBuffer& CBuffer::operator>>(std::vector<uint8_t>& v) {
  uint32_t n = 0;
  // Bounds the allocation below by the bytes present. A count of 5 with 3 bytes left sets
  // eBadCount and v keeps its content.
  if (!ReadCount(n, 1)) return *this;
  if (!CanRead(n)) return *this;
  v.assign(m_Data.begin() + static_cast<std::ptrdiff_t>(m_Pos),
           m_Data.begin() + static_cast<std::ptrdiff_t>(m_Pos + n));
  m_Pos += n;
  return *this;
}

}  // namespace TLXX
