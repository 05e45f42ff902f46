// The host command buffer: round trips of every primitive, the header, and
// clean failure at every truncation point and on forged counts.
#include <cstring>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tlxx/buffer.h"

using TLXX::CBuffer;

namespace {

// One value of every kind, written and read back in the same order.
struct Sample {
  bool b = true;
  char c = 'x';
  signed char sc = -5;
  unsigned char uc = 250;
  short s = -12345;
  unsigned short us = 65000;
  int i = -2000000000;
  unsigned int ui = 4000000000u;
  // The limits of long need its full width, so a format that dropped high bits would fail the
  // comparison.
  long l = std::numeric_limits<long>::min();
  unsigned long ul = std::numeric_limits<unsigned long>::max();
  long long ll = -1234567890123LL;
  unsigned long long ull = 0xFEDCBA9876543210ULL;
  float f = 1.5f;
  double d = -3.25e100;
  // The explicit length keeps the embedded NUL; built from the bare literal, the string would end
  // after 10 characters.
  std::string str = std::string("text with \0 NUL", 15);
  std::string empty;
  std::vector<uint8_t> bytes = {0, 1, 2, 255};
  std::vector<int> ints = {1, -2, 3};
  std::list<std::string> texts = {"a", "", "ccc"};
  // The empty inner list in the middle checks that a zero count does not shift the list after it.
  std::vector<std::vector<unsigned short>> nested = {{1, 2}, {}, {3}};
};

// The stream carries values without names, so this order must match ReadSample. A new field has to
// be added to both functions, to Zeroed and to the comparisons.
void WriteSample(CBuffer& b, const Sample& s) {
  b << s.b << s.c << s.sc << s.uc << s.s << s.us << s.i << s.ui << s.l << s.ul << s.ll << s.ull << s.f << s.d << s.str
    << s.empty << s.bytes << s.ints << s.texts << s.nested << "literal";
}

// The literal written last comes back as a std::string, since a character array and a string share
// one wire form.
void ReadSample(CBuffer& b, Sample& s, std::string& literal) {
  b >> s.b >> s.c >> s.sc >> s.uc >> s.s >> s.us >> s.i >> s.ui >> s.l >> s.ul >> s.ll >> s.ull >> s.f >> s.d >>
      s.str >> s.empty >> s.bytes >> s.ints >> s.texts >> s.nested >> literal;
}

// A fresh Sample already holds the expected values, so reading into one would pass even if nothing
// were read. Clearing the fields first makes the comparison prove the read; the field empty needs
// no clearing.
Sample Zeroed() {
  Sample z;
  z.b = false;
  z.c = 0;
  z.sc = 0;
  z.uc = 0;
  z.s = 0;
  z.us = 0;
  z.i = 0;
  z.ui = 0;
  z.l = 0;
  z.ul = 0;
  z.ll = 0;
  z.ull = 0;
  z.f = 0;
  z.d = 0;
  z.str.clear();
  z.bytes.clear();
  z.ints.clear();
  z.texts.clear();
  z.nested.clear();
  return z;
}

}  // namespace

TEST(CBuffer, RoundTripOfEveryPrimitive) {
  Sample in;
  CBuffer b;
  b.StartWrite();
  WriteSample(b, in);
  ASSERT_TRUE(b.Good()) << b.ErrorText();

  Sample out = Zeroed();
  std::string literal;
  // StartRead switches the same buffer from writing to reading and goes back to the first value
  // after the header.
  ASSERT_TRUE(b.StartRead());
  ReadSample(b, out, literal);
  ASSERT_TRUE(b.Good()) << b.ErrorText();
  // Reading must use up exactly what was written; leftover bytes would mean that some type is
  // written wider than it is read.
  EXPECT_TRUE(b.AtEnd());
  EXPECT_EQ(out.b, in.b);
  EXPECT_EQ(out.c, in.c);
  EXPECT_EQ(out.sc, in.sc);
  EXPECT_EQ(out.uc, in.uc);
  EXPECT_EQ(out.s, in.s);
  EXPECT_EQ(out.us, in.us);
  EXPECT_EQ(out.i, in.i);
  EXPECT_EQ(out.ui, in.ui);
  EXPECT_EQ(out.l, in.l);
  EXPECT_EQ(out.ul, in.ul);
  EXPECT_EQ(out.ll, in.ll);
  EXPECT_EQ(out.ull, in.ull);
  // Floating values are compared without tolerance, because the same bits should come back.
  EXPECT_EQ(out.f, in.f);
  EXPECT_EQ(out.d, in.d);
  EXPECT_EQ(out.str, in.str);
  EXPECT_EQ(out.empty, in.empty);
  EXPECT_EQ(out.bytes, in.bytes);
  EXPECT_EQ(out.ints, in.ints);
  EXPECT_EQ(out.texts, in.texts);
  EXPECT_EQ(out.nested, in.nested);
  EXPECT_EQ(literal, "literal");
}

// A round trip also passes when writer and reader share the same wrong byte order, so this test
// pins the bytes themselves: 8 of header, then 4, 2, 6 and 1, or 21 in all.
TEST(CBuffer, ByteFormatIsLittleEndianAfterTheHeader) {
  CBuffer b;
  b.StartWrite();
  b << 0x01020304u << static_cast<short>(-2) << std::string("ab") << true;
  const std::vector<uint8_t> expected = {'V',  'Z',  'H', 'B', 1,   0,   0, 0,  // header: magic, version 1, reserved
                                         4,    3,    2,   1,                    // u32
                                         0xFE, 0xFF,                            // i16 -2
                                         2,    0,    0,   0,   'a', 'b',        // string: u32 length, bytes
                                         1};                                    // bool
  EXPECT_EQ(b.Bytes(), expected);
}

// Cuts a valid buffer at each length from 0 to one byte short of the whole. Since at least one
// byte is missing, reading the full sample has to fail somewhere.
TEST(CBuffer, EveryTruncationPointFailsCleanly) {
  Sample in;
  CBuffer full;
  full.StartWrite();
  WriteSample(full, in);
  const std::vector<uint8_t> bytes = full.Bytes();
  for (size_t len = 0; len < bytes.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    // Copied into an exact-size heap block, so a read past the end shows
    // up under the address sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[len ? len : 1]);
    // For length 0 the block still has one byte, but the buffer is told that it has none.
    if (len) std::memcpy(exact.get(), bytes.data(), len);
    CBuffer b(exact.get(), len);
    Sample out = Zeroed();
    std::string literal;
    bool started = b.StartRead();
    // From 8 bytes on the header is whole and StartRead succeeds, so the failure must then come
    // from one of the reads.
    EXPECT_EQ(started, len >= CBuffer::kHeaderSize);
    // Runs even when StartRead failed: the reads must then leave the error in place and the
    // position within the data.
    ReadSample(b, out, literal);
    EXPECT_TRUE(b.Fail());
    EXPECT_NE(b.Error(), CBuffer::eOK);
    EXPECT_LE(b.Position(), len);
  }
}

// Each case names the exact error expected, so a wrong kind of failure is caught as well as a
// wrong success.
TEST(CBuffer, MalformedBuffersAreRejected) {
  // Puts a valid header before the body, so the error can only come from the value being read.
  auto header = [](std::vector<uint8_t> body) {
    std::vector<uint8_t> v = {'V', 'Z', 'H', 'B', 1, 0, 0, 0};
    for (uint8_t x : body) v.push_back(x);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Cases with a bad header read nothing here; for them StartRead alone must set the error.
    std::function<void(CBuffer&)> read;
    int error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, [](CBuffer&) {}, CBuffer::eNoHeader},
      {"short header", {'V', 'Z', 'H'}, [](CBuffer&) {}, CBuffer::eNoHeader},
      {"bad magic", {'X', 'Z', 'H', 'B', 1, 0, 0, 0}, [](CBuffer&) {}, CBuffer::eBadMagic},
      {"future version", {'V', 'Z', 'H', 'B', 2, 0, 0, 0}, [](CBuffer&) {}, CBuffer::eBadVersion},
      {"reserved set", {'V', 'Z', 'H', 'B', 1, 0, 1, 0}, [](CBuffer&) {}, CBuffer::eBadVersion},
      {"bool 2", header({2}),
       [](CBuffer& b) {
         bool v;
         b >> v;
       },
       CBuffer::eBadValue},
      {"string longer than buffer", header({10, 0, 0, 0, 'a'}),
       [](CBuffer& b) {
         // Ten bytes are claimed and one is left. The length is refused as a count, so the error
         // is eBadCount and not eTruncated.
         std::string s;
         b >> s;
       },
       CBuffer::eBadCount},
      {"forged string length", header({0xFF, 0xFF, 0xFF, 0xFF}),
       [](CBuffer& b) {
         std::string s;
         b >> s;
       },
       CBuffer::eBadCount},
      {"forged list count", header({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}),
       [](CBuffer& b) {
         // The count is 4294967295 with 4 bytes behind it, too many even at one byte per element.
         std::vector<int> v;
         b >> v;
       },
       CBuffer::eBadCount},
      {"list count beyond elements", header({3, 0, 0, 0, 1, 0, 0, 0}),
       [](CBuffer& b) {
         // A count of 3 passes against the 4 bytes left; the first int takes all of them and the
         // second finds none, hence eTruncated.
         std::vector<int> v;
         b >> v;
       },
       CBuffer::eTruncated},
      {"forged byte block", header({0, 0, 0, 0x80}),
       [](CBuffer& b) {
         // Little-endian 0x80000000, a length of 2147483648 that would turn negative in a signed
         // 32-bit integer.
         std::vector<uint8_t> v;
         b >> v;
       },
       CBuffer::eBadCount},
      {"u64 cut", header({1, 2, 3}),
       [](CBuffer& b) {
         unsigned long long v;
         b >> v;
       },
       CBuffer::eTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBuffer b(c.bytes.data(), c.bytes.size());
    // The result is ignored because header cases fail here while the others must get past it; the
    // checks below cover both.
    b.StartRead();
    c.read(b);
    EXPECT_TRUE(b.Fail());
    EXPECT_EQ(b.Error(), c.error) << b.ErrorText();
  }
}

// A failed extraction must not touch its target, and the error must block later reads until
// StartRead is called again.
TEST(CBuffer, FailedReadLeavesTargetAndStaysFailed) {
  CBuffer b;
  b.StartWrite();
  b << 7 << std::string("abc");
  std::vector<uint8_t> cut = b.Bytes();
  // The length field still says 3 but only 2 characters follow, so the string fails on its count.
  cut.resize(cut.size() - 1);  // last byte of the string missing
  CBuffer r(cut.data(), cut.size());
  ASSERT_TRUE(r.StartRead());
  int i = 0;
  std::string s = "keep";
  std::vector<int> list = {9};
  // The int comes before the damage and is delivered; only the string is refused.
  r >> i >> s;
  EXPECT_EQ(i, 7);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(r.Error(), CBuffer::eBadCount);
  r >> list;  // sticky: nothing more is read
  EXPECT_EQ(list, std::vector<int>{9});
  EXPECT_EQ(r.Error(), CBuffer::eBadCount);
  // StartRead clears the error state and rewinds.
  ASSERT_TRUE(r.StartRead());
  r >> i;
  EXPECT_TRUE(r.Good());
}

// A new buffer is in neither mode, so reading and writing both fail until a Start call. After one,
// the opposite operation gives eWrongMode instead.
TEST(CBuffer, UseOutsideItsModeIsAnError) {
  CBuffer b;
  int v = 0;
  b >> v;
  EXPECT_EQ(b.Error(), CBuffer::eNotStarted);

  CBuffer w;
  w << 1;
  EXPECT_EQ(w.Error(), CBuffer::eNotStarted);

  CBuffer rw;
  rw.StartWrite();
  rw << 1;
  rw >> v;
  EXPECT_EQ(rw.Error(), CBuffer::eWrongMode);

  // StartRead also recovers from the wrong-mode error, so the error checked next comes from the
  // write alone.
  ASSERT_TRUE(rw.StartRead());
  rw << 2;
  EXPECT_EQ(rw.Error(), CBuffer::eWrongMode);
}

// The second argument of ReadCount is the least size of one record, which lets a count be refused
// before any record is read.
TEST(CBuffer, ReadCountChecksTheBytesLeft) {
  CBuffer b;
  b.StartWrite();
  b.WriteCount(3);
  b << 1 << 2 << 3;
  ASSERT_TRUE(b.StartRead());
  uint32_t n = 0;
  EXPECT_FALSE(b.ReadCount(n, 5));  // 3 records of 5 bytes cannot fit in 12
  EXPECT_EQ(b.Error(), CBuffer::eBadCount);
  ASSERT_TRUE(b.StartRead());
  // Three records of 4 bytes need exactly the 12 that are left, so the limit itself is accepted.
  EXPECT_TRUE(b.ReadCount(n, 4));
  EXPECT_EQ(n, 3u);
}

// Without an argument SetError records eRecord. The later eBadValue must not replace it, so the
// error shown stays the one that came first.
TEST(CBuffer, SetErrorKeepsTheFirstError) {
  CBuffer b;
  b.StartWrite();
  b.SetError();
  EXPECT_EQ(b.Error(), CBuffer::eRecord);
  b.SetError(CBuffer::eBadValue);
  EXPECT_EQ(b.Error(), CBuffer::eRecord);
  EXPECT_STRNE(b.ErrorText(), "");
}

#ifdef TLXX_HAVE_TLX_STRINGS
// A toolkit string is written once and read back both as std::string and as its own type, which
// shows that the two are interchangeable in the stream.
TEST(CBuffer, ToolkitTextsTravelAsStrings) {
  CBuffer b;
  b.StartWrite();
  TLX::Strings::CStringVar in("toolkit text");
  b << in;
  ASSERT_TRUE(b.StartRead());
  std::string plain;
  b >> plain;
  EXPECT_EQ(plain, "toolkit text");
  ASSERT_TRUE(b.StartRead());
  TLX::Strings::CStringVar out;
  b >> out;
  EXPECT_EQ(out.StdString(), "toolkit text");
}
#endif
