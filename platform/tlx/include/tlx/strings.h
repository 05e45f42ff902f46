// Text types of the toolkit. A Ref is a view that owns nothing; a Var owns its
// bytes. Texts are byte strings (UTF-8 by convention) and may hold any byte.
//
//   CSubStringRef   view of a byte range (not necessarily NUL-terminated)
//   CStringRef      view of a NUL-terminated text
//   CSubStringVar   owned, editable text (InsertReplace and friends)
//   CStringVar      owned text with printf-like formatting (Format / << )
//
// A view taken from a Var is valid until the Var is changed or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tlx/api.h"

namespace TLX {
namespace Strings {

class TLX_API CSubStringRef {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  CSubStringRef() : m_pData(""), m_Length(0) {}
  CSubStringRef(const char* data, size_t length) : m_pData(data ? data : ""), m_Length(data ? length : 0) {}
  CSubStringRef(const char* text);  // NOLINT: texts convert implicitly
  CSubStringRef(const std::string& text) : m_pData(text.c_str()), m_Length(text.size()) {}  // NOLINT

  const char* Data() const { return m_pData; }
  size_t Length() const { return m_Length; }
  size_t GetLength() const { return m_Length; }
  bool IsEmpty() const { return m_Length == 0; }
  char operator[](size_t i) const { return m_pData[i]; }
  std::string ToStdString() const { return std::string(m_pData, m_Length); }

  // Number of characters when the bytes are valid UTF-8 (no overlong forms,
  // no surrogates, nothing above U+10FFFF, no cut sequence), else -1.
  long UTF8Length() const;
  bool IsValidUTF8() const { return UTF8Length() >= 0; }

  // Byte positions; npos when not found. An empty needle is found at `from`
  // (Find) or at the end (FindLast).
  size_t Find(const CSubStringRef& needle, size_t from = 0) const;
  size_t Find(char c, size_t from = 0) const;
  size_t FindLast(const CSubStringRef& needle) const;
  size_t FindLast(char c) const;

  // Bytes [pos, pos+len) clipped to the text.
  CSubStringRef SubString(size_t pos, size_t len = npos) const;

  int Compare(const CSubStringRef& other) const;        // bytewise, <0 / 0 / >0
  int CompareNoCase(const CSubStringRef& other) const;  // ASCII letters folded
  bool EqualsNoCase(const CSubStringRef& other) const { return CompareNoCase(other) == 0; }
  bool operator==(const CSubStringRef& o) const { return Compare(o) == 0; }
  bool operator!=(const CSubStringRef& o) const { return Compare(o) != 0; }
  bool operator<(const CSubStringRef& o) const { return Compare(o) < 0; }
  // Texts compare by content from either side (never as pointers).
  bool operator==(const char* o) const { return Compare(CSubStringRef(o)) == 0; }
  bool operator!=(const char* o) const { return Compare(CSubStringRef(o)) != 0; }
  bool operator<(const char* o) const { return Compare(CSubStringRef(o)) < 0; }
  bool operator==(const std::string& o) const { return Compare(CSubStringRef(o)) == 0; }
  bool operator!=(const std::string& o) const { return Compare(CSubStringRef(o)) != 0; }
  friend bool operator==(const char* a, const CSubStringRef& b) { return b == a; }
  friend bool operator!=(const char* a, const CSubStringRef& b) { return b != a; }
  friend bool operator==(const std::string& a, const CSubStringRef& b) { return b == a; }
  friend bool operator!=(const std::string& a, const CSubStringRef& b) { return b != a; }

 protected:
  const char* m_pData;
  size_t m_Length;
};

// A view whose byte after the end is a NUL, so c_str() may be handed to C.
class TLX_API CStringRef : public CSubStringRef {
 public:
  CStringRef() = default;
  CStringRef(const char* text) : CSubStringRef(text) {}         // NOLINT
  CStringRef(const std::string& text) : CSubStringRef(text) {}  // NOLINT
  const char* c_str() const { return m_pData; }
  operator const char*() const { return m_pData; }  // NOLINT
};

// Owned, editable text. Keeps the view members of its bases pointing at its
// own buffer.
class TLX_API CSubStringVar : public CStringRef {
 public:
  CSubStringVar() { Sync(); }
  CSubStringVar(const CSubStringRef& text) : m_Buf(text.Data(), text.Length()) { Sync(); }  // NOLINT
  CSubStringVar(const char* text) : m_Buf(text ? text : "") { Sync(); }                     // NOLINT
  CSubStringVar(const char* data, size_t length) : m_Buf(data ? data : "", data ? length : 0) { Sync(); }
  CSubStringVar(const std::string& text) : m_Buf(text) { Sync(); }  // NOLINT
  CSubStringVar(const CSubStringVar& o) : CStringRef(), m_Buf(o.m_Buf) { Sync(); }
  CSubStringVar(CSubStringVar&& o) noexcept : CStringRef(), m_Buf(std::move(o.m_Buf)) {
    Sync();
    o.Sync();
  }
  CSubStringVar& operator=(const CSubStringVar& o) {
    if (this != &o) {
      m_Buf = o.m_Buf;
      Sync();
    }
    return *this;
  }
  CSubStringVar& operator=(CSubStringVar&& o) noexcept {
    if (this != &o) {
      m_Buf.swap(o.m_Buf);
      Sync();
      o.Sync();
    }
    return *this;
  }
  CSubStringVar& operator=(const CSubStringRef& text) { return Assign(text); }
  CSubStringVar& operator=(const char* text) { return Assign(CSubStringRef(text)); }
  CSubStringVar& operator=(const std::string& text) { return Assign(CSubStringRef(text)); }

  CSubStringVar& Assign(const CSubStringRef& text);
  CSubStringVar& Append(const CSubStringRef& text);
  CSubStringVar& Append(char c);
  CSubStringVar& Append(const char* data, size_t length) { return Append(CSubStringRef(data, length)); }
  void Empty() {
    m_Buf.clear();
    Sync();
  }
  void Clear() { Empty(); }
  void Truncate(size_t length);

  // Removes `removeCount` bytes at `pos` (clipped to the text) and inserts
  // `text` there. Returns the position just after the inserted text, so a
  // search-and-replace loop can go on from there. pos beyond the end appends.
  size_t InsertReplace(size_t pos, size_t removeCount, const CSubStringRef& text);
  size_t Insert(size_t pos, const CSubStringRef& text) { return InsertReplace(pos, 0, text); }
  void Remove(size_t pos, size_t count) { InsertReplace(pos, count, CSubStringRef()); }
  // Replaces every occurrence of `from` (not empty) by `to`, scanning on
  // after each replacement; returns the number of replacements.
  size_t ReplaceAll(const CSubStringRef& from, const CSubStringRef& to);

  void ToLower();  // ASCII letters only
  void ToUpper();
  void Trim();  // spaces, tabs, CR and LF at both ends

  const std::string& StdString() const { return m_Buf; }

 protected:
  void Sync() {
    m_pData = m_Buf.c_str();
    m_Length = m_Buf.size();
  }
  std::string m_Buf;
};

class CStringVar;

namespace Internals {
// One printf-like formatting run: literal text of the format is copied out up
// to the next directive, each argument fills one directive. Arguments of the
// wrong kind for their directive are written in their own natural form, never
// reinterpreted; arguments beyond the last directive are appended plainly.
class TLX_API CFormatter {
 public:
  void Start(std::string* out, const char* format);
  void Finish();  // copies the rest of the format (further directives emptied)
  bool Active() const { return m_pOut != nullptr; }
  void PutText(const char* data, size_t length);
  // `size`: bytes of the argument's type, for %u / %x of a negative value.
  void PutSigned(long long value, int size = 8);
  void PutUnsigned(unsigned long long value);
  void PutDouble(double value);
  void PutChar(char c);
  void PutPointer(const void* p);

 private:
  struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1, precision = -1;
    char conv = 0;  // 0: no directive left
  };
  Spec Next();
  void Advance();
  void PutUnsignedBody(unsigned long long magnitude, bool negative);
  void Pad(const std::string& body, const Spec& s, bool numeric);
  std::string* m_pOut = nullptr;
  std::string m_Format;
  Spec m_Spec;
  size_t m_Pos = 0;
};
}  // namespace Internals

// Owned text with formatting. Format(fmt) appends the format's text to the
// current content, each following << fills the next directive (%d %i %u %x
// %X %o %c %s %S %p %f %g %e and %%, with flags, width, precision and the
// length modifiers h l ll z j t q I64). Empty() first to replace the content.
class TLX_API CStringVar : public CSubStringVar {
 public:
  using CSubStringVar::CSubStringVar;
  CStringVar() = default;
  CStringVar(const CStringVar& o) : CSubStringVar(o) {}
  CStringVar(CStringVar&& o) noexcept : CSubStringVar(std::move(o)) {}
  CStringVar& operator=(const CStringVar& o) {
    CSubStringVar::operator=(o);
    return *this;
  }
  CStringVar& operator=(CStringVar&& o) noexcept {
    CSubStringVar::operator=(std::move(o));
    return *this;
  }
  CStringVar& operator=(const CSubStringRef& t) {
    Assign(t);
    return *this;
  }
  CStringVar& operator=(const char* t) {
    Assign(CSubStringRef(t));
    return *this;
  }
  CStringVar& operator=(const std::string& t) {
    Assign(CSubStringRef(t));
    return *this;
  }

  CStringVar& Format(const char* format);
  // Ends a pending Format: its remaining literal text is appended, directives
  // left unfilled stay empty. Format and the text readers of a trace line do
  // this themselves.
  CStringVar& EndFormat();
  // Appends a number: base 2..36 (others give 10), zero- or blank-padded to
  // `width`; negative numbers get a leading '-'.
  CStringVar& FormatInt(long long value, int base = 10, int width = 0, char fill = ' ');
  CStringVar& FormatUInt(unsigned long long value, int base = 10, int width = 0, char fill = ' ');

  CStringVar& operator<<(const CSubStringRef& text);
  CStringVar& operator<<(const char* text);
  CStringVar& operator<<(const std::string& text) { return *this << CSubStringRef(text); }
  CStringVar& operator<<(char c);
  CStringVar& operator<<(bool v) { return *this << static_cast<int>(v); }
  CStringVar& operator<<(int v) { return PutSigned(v, int(sizeof v)); }
  CStringVar& operator<<(long v) { return PutSigned(v, int(sizeof v)); }
  CStringVar& operator<<(long long v) { return PutSigned(v, int(sizeof v)); }
  CStringVar& operator<<(short v) { return PutSigned(v, int(sizeof v)); }
  CStringVar& operator<<(unsigned v) { return PutUnsigned(v); }
  CStringVar& operator<<(unsigned long v) { return PutUnsigned(v); }
  CStringVar& operator<<(unsigned long long v) { return PutUnsigned(v); }
  CStringVar& operator<<(unsigned short v) { return PutUnsigned(v); }
  CStringVar& operator<<(unsigned char v) { return PutUnsigned(v); }
  CStringVar& operator<<(signed char v) { return PutSigned(v, int(sizeof v)); }
  CStringVar& operator<<(double v);
  CStringVar& operator<<(const void* p);

  // Hands out a heap copy of the text, NUL-terminated, allocated with
  // new char[]: the caller frees it with delete[].
  const CStringVar& operator>>(char*& out) const;

  // Copies `bytes` into this text as UTF-8: valid UTF-8 is copied unchanged;
  // anything else is read as Latin-1, each byte one character (so 41 80 42
  // becomes 41 C2 80 42). Replaces the current content.
  CStringVar& CopyAsUTF8(const CSubStringRef& bytes);

 private:
  CStringVar& PutSigned(long long v, int size);
  CStringVar& PutUnsigned(unsigned long long v);
  bool Formatting() const { return m_Fmt && m_Fmt->Active(); }
  // Made by the first Format: most texts are never formatted, and records
  // that hold several texts stay small.
  std::unique_ptr<Internals::CFormatter> m_Fmt;
};

}  // namespace Strings
}  // namespace TLX
