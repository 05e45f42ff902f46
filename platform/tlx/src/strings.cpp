// Text types and the printf-like formatter.
#include "tlx/strings.h"

#include <cstdio>
#include <cstring>

namespace TLX {
namespace Strings {

namespace {
// Plain ranges instead of the C library's locale-dependent functions: bytes from 0x80 up pass
// unchanged, so multi-byte UTF-8 text survives a change of case.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Writes one to three bytes, which covers code points up to 0xFFFF. For 0xE9 the second branch
// gives 0xC3 0xA9.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string NumberText(unsigned long long v, int base, bool upper) {
  if (base < 2 || base > 36) base = 10;
  const char* digits = upper ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
  // Base 2 needs the most room, 64 digits for a 64-bit value.
  char buf[72];
  size_t n = 0;
  // Digits come out lowest first and are reversed below. The body runs once even for 0, which
  // therefore gives "0" and not an empty text.
  do {
    buf[n++] = digits[v % unsigned(base)];
    v /= unsigned(base);
  } while (v);
  std::string s;
  while (n) s += buf[--n];
  return s;
}
}  // namespace

// ---- CSubStringRef -------------------------------------------------------

CSubStringRef::CSubStringRef(const char* text) : m_pData(text ? text : ""), m_Length(text ? std::strlen(text) : 0) {}

// Counts code points, not bytes, and returns -1 at the first malformed sequence. The lead byte
// sets how many continuation bytes must follow and the smallest value that length may encode.
long CSubStringRef::UTF8Length() const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pData);
  size_t i = 0;
  long count = 0;
  while (i < m_Length) {
    unsigned char c = p[i];
    size_t need;
    unsigned cp, min;
    if (c < 0x80) {
      ++i;
      ++count;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      need = 1;
      cp = c & 0x1F;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2;
      cp = c & 0x0F;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3;
      cp = c & 0x07;
      min = 0x10000;
    } else {
      return -1;
    }
    // A sequence cut off by the end of the view is malformed. Since i < m_Length, the subtraction
    // cannot wrap.
    if (m_Length - i - 1 < need) return -1;
    for (size_t k = 1; k <= need; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. The bytes 0xC0 0x80
    // decode to 0, which is below the minimum of 0x80 for two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += need + 1;
    ++count;
  }
  return count;
}

size_t CSubStringRef::Find(const CSubStringRef& needle, size_t from) const {
  if (from > m_Length) return npos;
  // An empty needle matches where the search starts, even at the very end of the text. A caller
  // that loops must rule it out, as ReplaceAll does.
  if (needle.m_Length == 0) return from;
  if (needle.m_Length > m_Length) return npos;
  for (size_t i = from; i + needle.m_Length <= m_Length; ++i)
    if (std::memcmp(m_pData + i, needle.m_pData, needle.m_Length) == 0) return i;
  return npos;
}

size_t CSubStringRef::Find(char c, size_t from) const {
  for (size_t i = from; i < m_Length; ++i)
    if (m_pData[i] == c) return i;
  return npos;
}

size_t CSubStringRef::FindLast(const CSubStringRef& needle) const {
  if (needle.m_Length > m_Length) return npos;
  if (needle.m_Length == 0) return m_Length;
  // Tests i before lowering it, so that the unsigned index stops after 0 instead of wrapping. With
  // length 5 and a needle of 2, i starts at 4 and the first position tried is 3.
  for (size_t i = m_Length - needle.m_Length + 1; i-- > 0;)
    if (std::memcmp(m_pData + i, needle.m_pData, needle.m_Length) == 0) return i;
  return npos;
}

size_t CSubStringRef::FindLast(char c) const {
  for (size_t i = m_Length; i-- > 0;)
    if (m_pData[i] == c) return i;
  return npos;
}

// Returns a view into the same bytes, valid only as long as they are. A start past the end gives
// an empty view and a length that is too large is cut to what remains.
CSubStringRef CSubStringRef::SubString(size_t pos, size_t len) const {
  if (pos >= m_Length) return CSubStringRef(m_pData + m_Length, 0);
  size_t avail = m_Length - pos;
  return CSubStringRef(m_pData + pos, len < avail ? len : avail);
}

int CSubStringRef::Compare(const CSubStringRef& o) const {
  size_t n = m_Length < o.m_Length ? m_Length : o.m_Length;
  int r = n ? std::memcmp(m_pData, o.m_pData, n) : 0;
  // memcmp promises only a sign, so the result is brought to -1 or 1. When the shared part is
  // equal the shorter text comes first: "ab" before "abc".
  if (r) return r < 0 ? -1 : 1;
  return m_Length < o.m_Length ? -1 : (m_Length > o.m_Length ? 1 : 0);
}

int CSubStringRef::CompareNoCase(const CSubStringRef& o) const {
  size_t n = m_Length < o.m_Length ? m_Length : o.m_Length;
  for (size_t i = 0; i < n; ++i) {
    // Folding to lower case affects the order as well as equality: '_' (0x5F) sorts before 'A'
    // here, because 'A' is compared as 0x61, but after it in Compare. Unsigned bytes put non-ASCII
    // text after ASCII.
    unsigned char a = static_cast<unsigned char>(LowerAscii(m_pData[i]));
    unsigned char b = static_cast<unsigned char>(LowerAscii(o.m_pData[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return m_Length < o.m_Length ? -1 : (m_Length > o.m_Length ? 1 : 0);
}

// ---- CSubStringVar -------------------------------------------------------

CSubStringVar& CSubStringVar::Assign(const CSubStringRef& text) {
  // The source may be a view into this very buffer.
  std::string copy(text.Data(), text.Length());
  m_Buf.swap(copy);
  Sync();
  return *this;
}

CSubStringVar& CSubStringVar::Append(const CSubStringRef& text) {
  // Copied first because text may be a view into m_Buf, which can move when it grows.
  std::string copy(text.Data(), text.Length());
  m_Buf += copy;
  Sync();
  return *this;
}

CSubStringVar& CSubStringVar::Append(char c) {
  m_Buf += c;
  Sync();
  return *this;
}

void CSubStringVar::Truncate(size_t length) {
  if (length < m_Buf.size()) m_Buf.resize(length);
  Sync();
}

// Position and count are clamped to the text, so on "abcdef" position 2 with count 10 replaces the
// last four characters. Returns the position just after the inserted text, from which ReplaceAll
// goes on.
size_t CSubStringVar::InsertReplace(size_t pos, size_t removeCount, const CSubStringRef& text) {
  std::string copy(text.Data(), text.Length());
  if (pos > m_Buf.size()) pos = m_Buf.size();
  if (removeCount > m_Buf.size() - pos) removeCount = m_Buf.size() - pos;
  m_Buf.replace(pos, removeCount, copy);
  Sync();
  return pos + copy.size();
}

size_t CSubStringVar::ReplaceAll(const CSubStringRef& from, const CSubStringRef& to) {
  // An empty pattern would match at every position and the loop below would not end.
  if (from.IsEmpty()) return 0;
  // Both texts are copied before the first edit, since either may be a view into the buffer being
  // changed.
  std::string f(from.Data(), from.Length());
  std::string t(to.Data(), to.Length());
  size_t n = 0;
  size_t pos = 0;
  while ((pos = Find(CSubStringRef(f), pos)) != npos) {
    // The search resumes behind the replacement, so new text is not searched again: "a" to "aa"
    // turns "aaa" into "aaaaaa" with a count of 3.
    pos = InsertReplace(pos, f.size(), CSubStringRef(t));
    ++n;
  }
  return n;
}

void CSubStringVar::ToLower() {
  for (auto& c : m_Buf) c = LowerAscii(c);
  Sync();
}

void CSubStringVar::ToUpper() {
  for (auto& c : m_Buf) c = UpperAscii(c);
  Sync();
}

void CSubStringVar::Trim() {
  const char* ws = " \t\r\n";
  size_t b = m_Buf.find_first_not_of(ws);
  if (b == std::string::npos) {
    m_Buf.clear();
  } else {
    size_t e = m_Buf.find_last_not_of(ws);
    m_Buf = m_Buf.substr(b, e - b + 1);
  }
  Sync();
}

// ---- Formatter -------------------------------------------------------------

namespace Internals {

void CFormatter::Start(std::string* out, const char* format) {
  // A run still open is completed into its own output before m_pOut changes. The format is then
  // copied, so the caller's text need not outlive this call.
  if (m_pOut) Finish();
  m_pOut = out;
  m_Format = format ? format : "";
  m_Pos = 0;
  // Copy the literal text up to the first directive; nothing to fill ends the run.
  if (Next().conv == 0) m_pOut = nullptr;
}

// Copies literal text to the output up to the next directive, consumes it and
// keeps it in m_Spec for the argument that fills it; conv 0 when used up.
CFormatter::Spec CFormatter::Next() {
  Spec s;
  while (m_Pos < m_Format.size()) {
    char c = m_Format[m_Pos];
    if (c != '%') {
      *m_pOut += c;
      ++m_Pos;
      continue;
    }
    if (m_Pos + 1 < m_Format.size() && m_Format[m_Pos + 1] == '%') {
      *m_pOut += '%';
      m_Pos += 2;
      continue;
    }
    size_t p = m_Pos + 1;
    // Flags may come in any order and may repeat.
    for (;; ++p) {
      if (p >= m_Format.size()) break;
      char f = m_Format[p];
      if (f == '-')
        s.left = true;
      else if (f == '+')
        s.plus = true;
      else if (f == ' ')
        s.space = true;
      else if (f == '0')
        s.zero = true;
      else if (f == '#')
        s.alt = true;
      else
        break;
    }
    auto readNum = [&](int& v) {
      // Stays -1 when no digit follows, which tells a missing number from a 0. Capping at each
      // step also keeps the multiplication from overflowing on a long row of digits.
      long n = -1;
      while (p < m_Format.size() && m_Format[p] >= '0' && m_Format[p] <= '9') {
        n = (n < 0 ? 0 : n) * 10 + (m_Format[p] - '0');
        if (n > 4096) n = 4096;  // widths beyond this are a format error, not a request
        ++p;
      }
      v = int(n);
    };
    if (p < m_Format.size() && m_Format[p] == '*') {
      ++p;
    }  // no argument widths: ignored
    else
      readNum(s.width);
    if (p < m_Format.size() && m_Format[p] == '.') {
      ++p;
      readNum(s.precision);
      // A point without digits means precision 0, as in printf.
      if (s.precision < 0) s.precision = 0;
    }
    // Length modifiers carry no meaning here: the argument's own type decides.
    while (p < m_Format.size() && std::strchr("hlLqjztI", m_Format[p])) {
      if (m_Format[p] == 'I' && m_Format.compare(p, 3, "I64") == 0)
        p += 3;
      else
        ++p;
    }
    if (p >= m_Format.size()) {  // cut directive: copy it as text
      m_pOut->append(m_Format, m_Pos, std::string::npos);
      m_Pos = m_Format.size();
      break;
    }
    // The letter is not checked here; the Put methods choose what to do with it by the type of the
    // argument.
    s.conv = m_Format[p];
    m_Pos = p + 1;  // the directive is consumed by the caller's argument
    m_Spec = s;
    return s;
  }
  s.conv = 0;
  m_Spec = s;
  return s;
}

void CFormatter::Finish() {
  // A null m_pOut means no run is open, so a repeated call does nothing. "a%db%sc" given only the
  // number 1 ends as "a1bc".
  if (!m_pOut) return;
  // Unfilled directives leave nothing; the literal text around them stays.
  while (Next().conv != 0) {
  }
  m_pOut = nullptr;
}

// Width is a minimum: a longer body is not cut. Left alignment beats zero fill, and zero fill
// applies only to numbers.
void CFormatter::Pad(const std::string& body, const Spec& s, bool numeric) {
  std::string out = body;
  if (s.width > 0 && out.size() < size_t(s.width)) {
    size_t fill = size_t(s.width) - out.size();
    if (s.left) {
      out.append(fill, ' ');
    } else if (s.zero && numeric) {
      // Zeros go between the sign or hex prefix and the digits: "-5" at width 5 becomes "-0005",
      // and "0x1f" at width 8 becomes "0x00001f".
      size_t at = (!out.empty() && (out[0] == '-' || out[0] == '+' || out[0] == ' ')) ? 1 : 0;
      if (out.compare(at, 2, "0x") == 0 || out.compare(at, 2, "0X") == 0) at += 2;
      out.insert(at, fill, '0');
    } else {
      out.insert(0, fill, ' ');
    }
  }
  *m_pOut += out;
}

void CFormatter::Advance() {
  // After an argument: copy literal text up to the next directive.
  if (Next().conv == 0) m_pOut = nullptr;
}

void CFormatter::PutText(const char* data, size_t length) {
  const Spec s = m_Spec;
  std::string body(data, length);
  if (s.conv == 's' || s.conv == 'S') {
    // Precision is an upper limit in bytes, so "%.3s" prints "abcdef" as "abc". Under other
    // conversions it does not shorten the text.
    if (s.precision >= 0 && body.size() > size_t(s.precision)) body.resize(size_t(s.precision));
  }
  Pad(body, s, false);
  Advance();
}

// Takes the magnitude and the sign apart, so that the full unsigned range and the lowest signed
// value share one path.
void CFormatter::PutUnsignedBody(unsigned long long v, bool negative) {
  const Spec s = m_Spec;
  std::string digits;
  std::string prefix;
  switch (s.conv) {
    case 'x':
      digits = NumberText(v, 16, false);
      if (s.alt && v) prefix = "0x";
      break;
    case 'X':
      digits = NumberText(v, 16, true);
      if (s.alt && v) prefix = "0X";
      break;
    case 'o':
      digits = NumberText(v, 8, false);
      if (s.alt) prefix = "0";
      break;
    default: digits = NumberText(v, 10, false); break;
  }
  if (s.precision >= 0 && digits.size() < size_t(s.precision))
    digits.insert(0, size_t(s.precision) - digits.size(), '0');
  // As in printf, a zero printed with precision 0 has no digits.
  if (s.precision == 0 && v == 0) digits.clear();
  std::string sign;
  if (negative)
    sign = "-";
  else if (s.conv == 'd' || s.conv == 'i')
    sign = s.plus ? "+" : (s.space ? " " : "");
  Spec ps = s;
  // An explicit precision switches zero fill off: 5 under "%08.3d" gives five blanks and "005".
  if (s.precision >= 0) ps.zero = false;
  Pad(sign + prefix + digits, ps, true);
  Advance();
}

void CFormatter::PutSigned(long long v, int size) {
  switch (m_Spec.conv) {
    case 'c': {
      char c = char(v);
      PutText(&c, 1);
      return;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': PutDouble(double(v)); return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      // As printf would: the bits of the value read as unsigned.
      if (size > 0 && size < 8) {
        // Cuts off the sign extension above the argument's own size: -1 of 4 bytes under "%x"
        // prints ffffffff. Size 8 takes the other branch, because shifting by 64 bits is
        // undefined.
        PutUnsignedBody(static_cast<unsigned long long>(v) & ((1ULL << (size * 8)) - 1), false);
      } else {
        PutUnsignedBody(static_cast<unsigned long long>(v), false);
      }
      return;
    default: break;
  }
  bool neg = v < 0;
  // Negated as unsigned, because the lowest long long has no positive counterpart and negating it
  // directly would overflow.
  unsigned long long mag = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  PutUnsignedBody(mag, neg);
}

void CFormatter::PutUnsigned(unsigned long long v) {
  switch (m_Spec.conv) {
    case 'c': {
      char c = char(v);
      PutText(&c, 1);
      return;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': PutDouble(double(v)); return;
    default: break;
  }
  PutUnsignedBody(v, false);
}

void CFormatter::PutDouble(double v) {
  Spec s = m_Spec;
  char conv = s.conv;
  // A double under a directive of another kind, such as "%d" or "%s", is printed as "%g" instead
  // of having its bits misread.
  if (!std::strchr("fFeEgGaA", conv)) conv = 'g';
  // Only the alternate form and the precision go to snprintf. The signs are added below, and width
  // and fill are left to Pad, as for integers.
  std::string fmt = "%";
  if (s.alt) fmt += '#';
  if (s.precision >= 0) fmt += "." + std::to_string(s.precision);
  fmt += conv;
  char buf[512];
  std::snprintf(buf, sizeof(buf), fmt.c_str(), v);
  std::string body(buf);
  if (!body.empty() && body[0] != '-') {
    if (s.plus)
      body.insert(0, "+");
    else if (s.space)
      body.insert(0, " ");
  }
  Pad(body, s, true);
  Advance();
}

void CFormatter::PutChar(char c) {
  switch (m_Spec.conv) {
    case 'c':
    case 's':
    case 'S': PutText(&c, 1); return;
    // Under a numeric directive the character prints as its code. The unsigned cast keeps it from
    // 0 to 255, so byte 0xE9 under "%d" gives 233.
    default: PutSigned(static_cast<unsigned char>(c)); return;
  }
}

void CFormatter::PutPointer(const void* p) {
  Spec s = m_Spec;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  // Passed as not numeric, so a zero flag still pads with blanks.
  Pad(buf, s, false);
  Advance();
}

}  // namespace Internals

// ---- CStringVar ------------------------------------------------------------

CStringVar& CStringVar::Format(const char* format) {
  // Created on first use and kept for later runs. It writes straight into m_Buf through a pointer,
  // and Start does not clear it, so formatted text is added to what is already there.
  if (!m_Fmt) m_Fmt.reset(new Internals::CFormatter);
  m_Fmt->Start(&m_Buf, format);
  Sync();
  return *this;
}

CStringVar& CStringVar::EndFormat() {
  if (m_Fmt) m_Fmt->Finish();
  Sync();
  return *this;
}

CStringVar& CStringVar::FormatInt(long long value, int base, int width, char fill) {
  bool neg = value < 0;
  unsigned long long mag = neg ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  std::string digits = NumberText(mag, base, true);
  if (width > 4096) width = 4096;
  // Zeros belong after the sign, other fill characters before it: -42 at width 6 gives "-00042"
  // with '0' and three blanks before "-42" with a blank.
  if (fill == '0') {
    size_t total = digits.size() + (neg ? 1 : 0);
    if (width > 0 && total < size_t(width)) digits.insert(0, size_t(width) - total, '0');
    if (neg) digits.insert(0, "-");
  } else {
    if (neg) digits.insert(0, "-");
    if (width > 0 && digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), fill);
  }
  if (Formatting()) {
    // The finished digits fill the directive as text, so the directive's own width is applied on
    // top of the one given here.
    m_Fmt->PutText(digits.data(), digits.size());
  } else {
    m_Buf += digits;
  }
  Sync();
  return *this;
}

CStringVar& CStringVar::FormatUInt(unsigned long long value, int base, int width, char fill) {
  std::string digits = NumberText(value, base, true);
  if (width > 4096) width = 4096;
  // Without a sign, the fill can go in front whatever the character is.
  if (width > 0 && digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), fill);
  if (Formatting()) {
    m_Fmt->PutText(digits.data(), digits.size());
  } else {
    m_Buf += digits;
  }
  Sync();
  return *this;
}

CStringVar& CStringVar::operator<<(const CSubStringRef& text) {
  // The text may be a view into m_Buf, which grows while the formatter writes.
  std::string copy(text.Data(), text.Length());
  if (Formatting())
    m_Fmt->PutText(copy.data(), copy.size());
  else
    m_Buf += copy;
  Sync();
  return *this;
}

CStringVar& CStringVar::operator<<(const char* text) { return *this << CSubStringRef(text ? text : "(null)"); }

CStringVar& CStringVar::operator<<(char c) {
  if (Formatting())
    m_Fmt->PutChar(c);
  else
    m_Buf += c;
  Sync();
  return *this;
}

// The size in bytes matters only inside a run, where an unsigned directive needs it for masking.
// Outside one the value is appended in decimal.
CStringVar& CStringVar::PutSigned(long long v, int size) {
  if (Formatting())
    m_Fmt->PutSigned(v, size);
  else
    m_Buf += std::to_string(v);
  Sync();
  return *this;
}

CStringVar& CStringVar::PutUnsigned(unsigned long long v) {
  if (Formatting())
    m_Fmt->PutUnsigned(v);
  else
    m_Buf += std::to_string(v);
  Sync();
  return *this;
}

CStringVar& CStringVar::operator<<(double v) {
  if (Formatting()) {
    m_Fmt->PutDouble(v);
  } else {
    char buf[64];
    // Six significant digits at most: 1234567.0 is appended as 1.23457e+06.
    std::snprintf(buf, sizeof(buf), "%g", v);
    m_Buf += buf;
  }
  Sync();
  return *this;
}

CStringVar& CStringVar::operator<<(const void* p) {
  if (Formatting()) {
    m_Fmt->PutPointer(p);
  } else {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", p);
    m_Buf += buf;
  }
  Sync();
  return *this;
}

// Hands out a new terminated copy that the caller must free with delete[]. The old value of out is
// overwritten without being freed.
const CStringVar& CStringVar::operator>>(char*& out) const {
  char* copy = new char[m_Buf.size() + 1];
  std::memcpy(copy, m_Buf.data(), m_Buf.size());
  copy[m_Buf.size()] = 0;
  out = copy;
  return *this;
}

// Valid UTF-8 is taken as it is. Otherwise the whole input is read as one code point per byte,
// even where parts of it were well formed: byte 0xE9 becomes 0xC3 0xA9.
CStringVar& CStringVar::CopyAsUTF8(const CSubStringRef& bytes) {
  std::string out;
  if (bytes.IsValidUTF8()) {
    out.assign(bytes.Data(), bytes.Length());
  } else {
    // Code points below 0x100 need two bytes at most, so this is enough for the worst case.
    out.reserve(bytes.Length() * 2);
    for (size_t i = 0; i < bytes.Length(); ++i) AppendUtf8(out, static_cast<unsigned char>(bytes[i]));
  }
  // Replaces the old text only after the input has been read in full, so bytes may be a view into
  // this object.
  m_Buf.swap(out);
  Sync();
  return *this;
}

}  // namespace Strings
}  // namespace TLX
