// Strings: UTF-8 checks and copies, searching, editing, formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tlx/strings.h"

using TLX::Strings::CStringRef;
using TLX::Strings::CStringVar;
using TLX::Strings::CSubStringRef;
using TLX::Strings::CSubStringVar;

namespace {

// Checks the string classes, largely by tables of input and expected result. Views are built from
// a pointer and a length where the text may hold NUL bytes; owning strings are converted, edited
// or formatted and then compared as std::string. Where bytes may not be printable, Hex writes them
// out so that a failed check stays readable. Formatting takes two steps: Format opens a pattern,
// and each << that follows fills its next directive or, when none is left, appends.
std::string Hex(const CSubStringRef& s) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < s.Length(); ++i) {
    // Without the cast to unsigned char, a signed char 0x80 would widen to FFFFFF80 and be cut to
    // "FFF" by the 4-byte buffer.
    std::snprintf(buf, sizeof(buf), "%02X", unsigned(static_cast<unsigned char>(s[i])));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

struct Utf8Case {
  std::string bytes;
  // Counted in characters, not bytes; -1 means the bytes are not valid UTF-8.
  long length;
};

TEST(Strings, UTF8LengthTable) {
  const Utf8Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},  // été
      {"\xE2\x82\xAC", 1},       // euro sign
      {"\xF0\x9F\x98\x80", 1},   // U+1F600
      {"\x80", -1},              // lone continuation byte
      {"A\x80"
       "B",
       -1},
      {"\xC3", -1},  // cut sequence
      {"\xE2\x82", -1},
      {"\xC0\xAF", -1},          // overlong '/'
      {"\xE0\x80\xAF", -1},      // overlong
      {"\xED\xA0\x80", -1},      // surrogate
      {"\xF4\x90\x80\x80", -1},  // above U+10FFFF
      {"\xFF", -1},
      {std::string("a\0b", 3), 3},  // NUL is a character
  };
  for (const auto& c : cases) {
    // The size is passed because the last row holds a NUL, which would end a C string after one
    // byte.
    CSubStringRef r(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.UTF8Length(), c.length) << Hex(r);
  }
}

struct CopyCase {
  std::string in;
  std::string out;
};

TEST(Strings, CopyAsUTF8Table) {
  // Input that is not valid UTF-8 as a whole is read as Latin-1, and each byte from 0x80 up
  // becomes two: E9 gives C3 A9. So the cut sequence E2 82 turns into four bytes, C3 A2 C2 82.
  const CopyCase cases[] = {
      {"\x41\x80\x42", "\x41\xC2\x80\x42"},
      {"plain", "plain"},
      {"", ""},
      {"caf\xE9", "caf\xC3\xA9"},      // Latin-1 é
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // already UTF-8: unchanged
      {"\xFF\xFE", "\xC3\xBF\xC3\xBE"},
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},  // cut UTF-8 is not UTF-8
  };
  for (const auto& c : cases) {
    CStringVar v("old content");
    v.CopyAsUTF8(CSubStringRef(c.in.data(), c.in.size()));
    EXPECT_EQ(Hex(v), Hex(CSubStringRef(c.out))) << Hex(CSubStringRef(c.in));
    EXPECT_GE(v.UTF8Length(), 0);
  }
}

TEST(Strings, FindAndFindLast) {
  CStringRef s("a/b/c/d");
  EXPECT_EQ(s.FindLast('/'), 5u);
  EXPECT_EQ(s.FindLast("/c"), 3u);
  EXPECT_EQ(s.FindLast("x"), CSubStringRef::npos);
  EXPECT_EQ(s.Find('/'), 1u);
  EXPECT_EQ(s.Find("/", 2), 3u);
  EXPECT_EQ(s.Find("d/"), CSubStringRef::npos);
  EXPECT_EQ(CStringRef("").FindLast('/'), CSubStringRef::npos);
  EXPECT_EQ(CStringRef("ab").FindLast("abc"), CSubStringRef::npos);
  EXPECT_EQ(s.Find("a", 100), CSubStringRef::npos);
}

TEST(Strings, InsertReplaceLoopReplacesEveryOccurrence) {
  // The replacement contains the pattern's second byte: searching on after
  // each replacement must not loop or re-match inside what was inserted.
  CStringVar v;
  v.CopyAsUTF8(CSubStringRef("\x80x\x80\x80"));
  size_t pos = 0;
  int n = 0;
  while ((pos = v.Find(CSubStringRef("\xC2\x80"), pos)) != CSubStringRef::npos) {
    // The result is the position just behind the inserted text. The 7 bytes C2 80 x C2 80 C2 80
    // are hit at 0, 4 and 7 as the text grows, with pos going to 3, 7 and 10, the new end.
    pos = v.InsertReplace(pos, 2, CSubStringRef("\xE2\x82\xAC"));
    ++n;
  }
  EXPECT_EQ(n, 3);
  EXPECT_EQ(v.StdString(), "\xE2\x82\xACx\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(Strings, InsertReplaceClipsToTheText) {
  CSubStringVar v("hello");
  EXPECT_EQ(v.InsertReplace(100, 3, "!"), 6u);  // beyond the end: appended
  EXPECT_EQ(v.StdString(), "hello!");
  EXPECT_EQ(v.InsertReplace(1, 100, "ey"), 3u);  // removal clipped
  EXPECT_EQ(v.StdString(), "hey");
  // Source and target are the same bytes here, so the inserted text must survive the change of the
  // buffer it is read from.
  v.InsertReplace(0, 0, v);  // a view into itself
  EXPECT_EQ(v.StdString(), "heyhey");
  EXPECT_EQ(v.ReplaceAll("ey", "i"), 2u);
  EXPECT_EQ(v.StdString(), "hihi");
}

struct FormatCase {
  std::string expect;
  CStringVar text;
};

TEST(Strings, FormatTable) {
  // The returned string still has open directives, which the << in the table fill in order.
  auto f = [](const char* fmt) {
    CStringVar v;
    v.Format(fmt);
    return v;
  };
  // The smallest long long is written as a subtraction because 9223372036854775808 does not fit
  // the type as a literal.
  const FormatCase cases[] = {
      {"ENTER ExecuteAdapterOperation (7)", f("ENTER ExecuteAdapterOperation (%d)") << 7},
      {"LEAVE X () -> -20008", f("LEAVE X () -> %d") << -20008},
      {"id=42 name=abc", f("id=%u name=%s") << 42u << "abc"},
      {"0x0000002A", f("0x%08X") << 42},
      {"[  7][7  ][007]", f("[%3d][%-3d][%03d]") << 7 << 7 << 7},
      {"18446744073709551615", f("%llu") << 18446744073709551615ULL},
      {"-9223372036854775808", f("%lld") << (-9223372036854775807LL - 1)},
      {"100%", f("%d%%") << 100},
      {"ab", f("%.2s") << "abc"},
      {"x=12", f("x=%s") << 12},  // wrong kind: written plainly
      {"n=abc", f("n=%d") << "abc"},
      {"a1 2", f("a%d") << 1 << ' ' << 2},  // beyond the directives: appended
      {"c=Z", f("c=%c") << 'Z'},
      {"1.50", f("%.2f") << 1.5},
      {"(null)", f("%s") << static_cast<const char*>(nullptr)},
      {"ffffffff", f("%x") << -1},
      {"%", f("%")},  // cut directive kept as text
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.StdString(), c.expect);
}

TEST(Strings, FormatAppendsAndEndFormatFinishesLiteralText) {
  CStringVar v("pre:");
  v.Format("[%d|%d]") << 1;
  // Writes the text left after the unfilled %d, here "]", and drops the directive itself.
  v.EndFormat();
  EXPECT_EQ(v.StdString(), "pre:[1|]");
  v.Empty();
  v.Format("no directives");
  EXPECT_EQ(v.StdString(), "no directives");
}

TEST(Strings, FormatIntTable) {
  // The width counts the sign, and a '0' fill goes between sign and digits: -42 in 5 places is
  // -0042. A base of 99 is no error; 7 is still written as a plain 7.
  struct C {
    long long v;
    int base, width;
    char fill;
    const char* expect;
  } cases[] = {
      {42, 10, 0, ' ', "42"}, {-42, 10, 5, '0', "-0042"}, {255, 16, 4, '0', "00FF"},
      {5, 2, 0, ' ', "101"},  {7, 99, 3, ' ', "  7"},     {0, 10, 0, ' ', "0"},
  };
  for (const auto& c : cases) {
    CStringVar v;
    v.FormatInt(c.v, c.base, c.width, c.fill);
    EXPECT_EQ(v.StdString(), c.expect);
  }
  CStringVar v;
  v.Format("n=%s!").FormatInt(12);
  EXPECT_EQ(v.StdString(), "n=12!");
}

TEST(Strings, HeapCopyIsIndependentAndFreedWithDeleteArray) {
  CStringVar v("text");
  char* copy = nullptr;
  v >> copy;
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  v = "other";
  EXPECT_STREQ(copy, "text");
  // The caller owns the array, and copy is about to be overwritten, so it has to be freed before
  // the next >>.
  delete[] copy;
  CStringVar empty;
  // Even an empty string gives a real array holding just the terminator, to be freed like the
  // first.
  empty >> copy;
  EXPECT_STREQ(copy, "");
  delete[] copy;
}

TEST(Strings, CopiesOwnTheirBytesAndCompare) {
  CStringVar a("Hello");
  CStringVar b = a;
  a.Append(" world");
  EXPECT_EQ(b.StdString(), "Hello");
  EXPECT_STREQ(a.c_str(), "Hello world");
  EXPECT_TRUE(CStringRef("ABC").EqualsNoCase("abc"));
  EXPECT_TRUE(CStringRef("abc") == CStringRef("abc"));
  EXPECT_TRUE(CStringRef("abc") < CStringRef("abd"));
  // Content comparison from either side, never pointer comparison.
  std::string copyText = "Hello";
  // Same text at another address, so a comparison of pointers would fail here.
  const char* other = copyText.c_str();
  EXPECT_TRUE(b == "Hello");
  EXPECT_TRUE("Hello" == b);
  EXPECT_TRUE(other == b);
  EXPECT_TRUE(b == copyText);
  EXPECT_TRUE(b != "hello");
  CStringVar moved(std::move(a));
  EXPECT_STREQ(moved.c_str(), "Hello world");
  EXPECT_EQ(moved.Length(), 11u);
  CStringVar t("  x y \r\n");
  t.Trim();
  EXPECT_EQ(t.StdString(), "x y");
  t.ToUpper();
  EXPECT_EQ(t.StdString(), "X Y");
}

}  // namespace
