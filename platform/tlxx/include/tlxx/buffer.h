// TLXX::CBuffer: the byte buffer that carries a host command's request and
// answer records between the host service and a plug-in.
//
// Byte format (ours; every reader checks it):
//   header   8 bytes: magic "VZHB" (0x56 0x5A 0x48 0x42), u16 version (1),
//            u16 reserved (0). StartWrite() writes it, StartRead() checks it.
//   integers little-endian, fixed width by kind, not by the C type:
//            8-bit: bool (0 or 1 only), char, signed/unsigned char, int8/uint8
//            16-bit: short, unsigned short      32-bit: int, unsigned int
//            64-bit: long, unsigned long, long long, unsigned long long
//   float    IEEE-754 binary32 bits as a u32;  double: binary64 bits as a u64
//   string   u32 byte count, then the bytes (no terminator; may hold NULs)
//   bytes    (std::vector<uint8_t>) u32 count, then the bytes
//   list     u32 element count, then the elements in order
//
// Reading is bounds-checked. A short, truncated or malformed buffer sets the
// error state: the failing read and every later one return without touching
// their target, nothing is read past the end, and a forged count never makes
// a large allocation (ReadCount checks it against the bytes still there).
// The error state is sticky until the next StartRead/StartWrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "tlxx/api.h"

#if __has_include("tlx/strings.h")
#include "tlx/strings.h"
#define TLXX_HAVE_TLX_STRINGS 1
#endif

namespace TLXX {

class TLXX_API CBuffer {
 public:
  static constexpr uint8_t kMagic[4] = {0x56, 0x5A, 0x48, 0x42};  // "VZHB"
  static constexpr uint16_t kVersion = 1;
  static constexpr size_t kHeaderSize = 8;

  enum EError {
    eOK = 0,
    eNotStarted,  // read or write before StartRead / StartWrite
    eWrongMode,   // write while reading, or read while writing
    eNoHeader,    // shorter than the header
    eBadMagic,    // not one of our buffers
    eBadVersion,  // a version (or reserved field) this build does not read
    eTruncated,   // a value runs past the end of the buffer
    eBadValue,    // a byte that no value of the kind may have (bool 2 ...)
    eBadCount,    // a count larger than the bytes left could hold
    eTooLarge,    // a string or list too long for a u32 count
    eRecord       // a record's own operator found it malformed
  };

  CBuffer();
  CBuffer(const void* data, size_t size);
  explicit CBuffer(std::vector<uint8_t> bytes);

  // Empties the buffer and writes the header; writes may follow.
  void StartWrite();
  // Rewinds to the first record after checking the header; false (and the
  // error state) when the header is missing or not ours.
  bool StartRead();

  // Error state.
  bool Fail() const { return m_Error != eOK; }
  bool Good() const { return m_Error == eOK; }
  explicit operator bool() const { return Good(); }
  int Error() const { return m_Error; }
  const char* ErrorText() const;
  // Lets a record's operator mark the buffer malformed (the first error stays).
  void SetError(int error = eRecord);

  // The raw bytes (header included), for the host to hand over or keep.
  const std::vector<uint8_t>& Bytes() const { return m_Data; }
  const uint8_t* Data() const { return m_Data.data(); }
  size_t Size() const { return m_Data.size(); }
  // Replaces the content; the buffer must be started again before use.
  void Assign(const void* data, size_t size);
  void Clear();

  // Read position and what is left behind it (0 when not reading).
  size_t Position() const { return m_Pos; }
  size_t Remaining() const {
    if (m_Mode != eReading || m_Pos > m_Data.size()) return 0;
    return m_Data.size() - m_Pos;
  }
  bool AtEnd() const { return Remaining() == 0; }

  // Raw block of n bytes (no count in front).
  bool ReadRaw(void* out, size_t n);
  void WriteRaw(const void* in, size_t n);

  // Element count of a list. A count is accepted only when `minElementSize`
  // bytes per element are still there, so a forged count fails here
  // instead of driving a huge reserve or a long loop.
  bool ReadCount(uint32_t& count, size_t minElementSize = 1) {
    uint32_t v = 0;
    if (!GetFixed(v, 4)) return false;
    if (minElementSize && v > Remaining() / minElementSize) {
      m_Error = eBadCount;
      return false;
    }
    count = v;
    return true;
  }
  void WriteCount(size_t count);

  // Primitives.
  CBuffer& operator<<(bool v);
  CBuffer& operator<<(char v);
  CBuffer& operator<<(signed char v);
  CBuffer& operator<<(unsigned char v);
  CBuffer& operator<<(short v);
  CBuffer& operator<<(unsigned short v);
  CBuffer& operator<<(int v);
  CBuffer& operator<<(unsigned int v);
  CBuffer& operator<<(long v);
  CBuffer& operator<<(unsigned long v);
  CBuffer& operator<<(long long v);
  CBuffer& operator<<(unsigned long long v);
  CBuffer& operator<<(float v);
  CBuffer& operator<<(double v);
  CBuffer& operator<<(const std::string& v);
  CBuffer& operator<<(const char* v);  // null writes as ""
  CBuffer& operator<<(const std::vector<uint8_t>& v);

  // The fixed-width reads are inline: a host decodes a dozen of them per
  // property, thousands per answer, and a call each would cost more than
  // the read.
  CBuffer& operator>>(bool& v) {
    uint8_t raw = 0;
    if (GetFixed(raw, 1)) {
      if (raw > 1)
        m_Error = eBadValue;
      else
        v = raw != 0;
    }
    return *this;
  }
  CBuffer& operator>>(char& v) { return Get(v, 1); }
  CBuffer& operator>>(signed char& v) { return Get(v, 1); }
  CBuffer& operator>>(unsigned char& v) { return Get(v, 1); }
  CBuffer& operator>>(short& v) { return Get(v, 2); }
  CBuffer& operator>>(unsigned short& v) { return Get(v, 2); }
  CBuffer& operator>>(int& v) { return Get(v, 4); }
  CBuffer& operator>>(unsigned int& v) { return Get(v, 4); }
  CBuffer& operator>>(long& v);
  CBuffer& operator>>(unsigned long& v);
  CBuffer& operator>>(long long& v) { return Get(v, 8); }
  CBuffer& operator>>(unsigned long long& v) { return Get(v, 8); }
  CBuffer& operator>>(float& v) {
    static_assert(sizeof(float) == 4, "binary32 float expected");
    uint32_t bits = 0;
    if (GetFixed(bits, 4)) std::memcpy(&v, &bits, 4);
    return *this;
  }
  CBuffer& operator>>(double& v);
  CBuffer& operator>>(std::string& v) {
    uint32_t n = 0;
    if (ReadCount(n, 1)) {
      v.assign(reinterpret_cast<const char*>(m_Data.data() + m_Pos), n);
      m_Pos += n;
    }
    return *this;
  }
  CBuffer& operator>>(std::vector<uint8_t>& v);

 private:
  enum EMode { eIdle, eReading, eWriting };
  bool CanRead(size_t n);
  bool CanWrite();
  void PutLE(uint64_t v, size_t width);
  bool GetLE(uint64_t& v, size_t width);

  // `width` little-endian bytes into `v` (sign-extended for a signed T);
  // false, with the error CanRead sets, when they are not there.
  template <class T>
  bool GetFixed(T& v, size_t width) {
    if (m_Error != eOK || m_Mode != eReading || m_Pos > m_Data.size() || width > m_Data.size() - m_Pos)
      return CanRead(width);
    const uint8_t* in = m_Data.data() + m_Pos;
    uint64_t bits = 0;
    for (size_t i = 0; i < width; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
    if (std::is_signed<T>::value && width < 8 && (bits >> (8 * width - 1)) & 1) bits |= ~uint64_t(0) << (8 * width);
    m_Pos += width;
    v = static_cast<T>(bits);
    return true;
  }
  template <class T>
  CBuffer& Get(T& v, size_t width) {
    GetFixed(v, width);
    return *this;
  }

  std::vector<uint8_t> m_Data;
  size_t m_Pos = 0;
  int m_Error = eOK;
  EMode m_Mode = eIdle;
};

// Lists of any element type that has CBuffer operators: u32 count, then the
// elements. The element operators must be reachable from here (declared
// before use or found by argument-dependent lookup in the element's
// namespace). A read replaces the list only when every element was read.
template <class T, class A>
CBuffer& operator<<(CBuffer& b, const std::vector<T, A>& list) {
  b.WriteCount(list.size());
  for (const T& e : list) b << e;
  return b;
}

template <class T, class A>
CBuffer& operator<<(CBuffer& b, const std::list<T, A>& list) {
  b.WriteCount(list.size());
  for (const T& e : list) b << e;
  return b;
}

template <class T, class A>
CBuffer& operator>>(CBuffer& b, std::vector<T, A>& list) {
  uint32_t n = 0;
  if (!b.ReadCount(n)) return b;
  std::vector<T, A> tmp;
  for (uint32_t i = 0; i < n && b.Good(); ++i) {
    T e{};
    b >> e;
    if (b.Good()) tmp.push_back(std::move(e));
  }
  if (b.Good()) list.swap(tmp);
  return b;
}

template <class T, class A>
CBuffer& operator>>(CBuffer& b, std::list<T, A>& list) {
  uint32_t n = 0;
  if (!b.ReadCount(n)) return b;
  std::list<T, A> tmp;
  for (uint32_t i = 0; i < n && b.Good(); ++i) {
    T e{};
    b >> e;
    if (b.Good()) tmp.push_back(std::move(e));
  }
  if (b.Good()) list.swap(tmp);
  return b;
}

#ifdef TLXX_HAVE_TLX_STRINGS
// Toolkit texts travel as strings (u32 byte count, then the bytes).
inline CBuffer& operator<<(CBuffer& b, const TLX::Strings::CSubStringRef& v) {
  b.WriteCount(v.Length());
  b.WriteRaw(v.Data(), v.Length());
  return b;
}

inline CBuffer& operator>>(CBuffer& b, TLX::Strings::CSubStringVar& v) {
  std::string s;
  b >> s;
  if (b.Good()) v = s;
  return b;
}
#endif

}  // namespace TLXX
