// The text stream and the XML attribute writer: borrowed blocks that run
// full, owned blocks that grow, the number forms and the escaping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VStream.h"
#include "XmlWriterC.h"

namespace {

using namespace VStream_NS;

std::string out(const std::function<void(VStream&)>& fill) {
  VStream s;
  fill(s);
  return s.text();
}

TEST(VStreamTest, BorrowedBlockRestartsAndKeepsOnlyTheLatestText) {
  char block[64];
  VStream s(block, sizeof block);
  std::string all;
  for (int i = 0; i < 100; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    s.Put(c);
    all += c;
  }
  EXPECT_TRUE(s.getState() & VStream::overflow);
  // Each restart happens when length + 1 + 4 spare bytes no longer fit: 60 bytes a round.
  EXPECT_EQ(s.text(), all.substr(60));
  s.Discard();
  EXPECT_FALSE(s.overflowed());
  EXPECT_EQ(s.getLength(), 0u);
}

TEST(VStreamTest, WriteLargerThanBorrowedBlockThrowsAndWritesNothing) {
  char block[16];
  std::memset(block, '#', sizeof block);
  VStream s(block, sizeof block);
  const std::string big(13, 'x');
  try {
    s.PutBytes(big.data(), big.size());
    FAIL() << "no exception";
  } catch (const VStreamException& e) {
    EXPECT_EQ(e.code, 2);
  }
  EXPECT_EQ(std::string(block, sizeof block), std::string(16, '#'));
  s.Discard();
  s.PutBytes(big.data(), 12);  // 12 + 4 spare bytes fit exactly
  EXPECT_EQ(s.text(), std::string(12, 'x'));
}

TEST(VStreamTest, OwnedBlockGrowsByDoublingThenByPages) {
  VStream s(0);
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 9000; ++i) {
    s.PutByte('z');
    if (sizes.empty() || sizes.back() != s.getSize()) sizes.push_back(s.getSize());
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 12288}));
  EXPECT_FALSE(s.overflowed());
  EXPECT_EQ(s.getLength(), 9000u);
}

TEST(VStreamTest, FieldWidthPlacesTextInFourWays) {
  struct Case {
    int justification;
    const char* text;
  } cases[] = {
      {leftjustify, "ab   "}, {rightjustify, "   ab"}, {centerleftjustify, " ab  "}, {centerrightjustify, "  ab "}};
  for (const Case& c : cases) {
    EXPECT_EQ(out([&](VStream& s) {
                s.justification = c.justification;
                s.fieldwidth = 5;
                s.Put("ab");
                s.Put("cd");  // the next item has no width
              }),
              std::string(c.text) + "cd");
  }
}

TEST(VStreamTest, NumberForms) {
  struct Case {
    const char* name;
    std::function<void(VStream&)> fill;
    const char* expected;
  } cases[] = {
      {"signed", [](VStream& s) { s.Put(-12ll, 8); }, "-12"},
      {"unsigned", [](VStream& s) { s.Put(4096ull, 8); }, "4096"},
      {"hex -1",
       [](VStream& s) {
         s.format = base16;
         s.Put(-1ll, 8);
       },
       "0xffffffffffffffff"},
      {"hex -1 int",
       [](VStream& s) {
         s.format = base16;
         s.Put(-1ll, 4);
       },
       "0xffffffff"},
      {"hex 255 caps",
       [](VStream& s) {
         s.format = base16;
         s.flags |= capitals;
         s.Put(255ull, 4);
       },
       "0xFF"},
      {"hex 0",
       [](VStream& s) {
         s.format = base16;
         s.Put(0ull, 4);
       },
       "0x0"},
      {"double 0.1", [](VStream& s) { s.Put(0.1); }, "0.1"},
      {"double -2.5", [](VStream& s) { s.Put(-2.5); }, "-2.5"},
      {"double 3", [](VStream& s) { s.Put(3.0); }, "3"},
      {"double 1/3", [](VStream& s) { s.Put(1.0 / 3); }, "0.333333333333333"},
      {"1024 1536",
       [](VStream& s) {
         s.format = power1024;
         s.Put(1536ull, 8);
       },
       "1.500k1"},
      {"1024 999",
       [](VStream& s) {
         s.format = power1024;
         s.Put(999ull, 8);
       },
       "999.0k0"},
      {"1024 stepup",
       [](VStream& s) {
         s.format = power1024;
         s.flags |= power1024stepup;
         s.Put(1000ull, 8);
       },
       "0.977k1"},
      {"thousands",
       [](VStream& s) {
         s.flags &= ~uint32_t(no1000sep);
         s.Put(1234567ull, 8);
       },
       "1,234,567"},
      {"power10",
       [](VStream& s) {
         s.format = power10;
         s.Put(12345ull, 8);
       },
       "1.235e4"},
      {"engineering",
       [](VStream& s) {
         s.format = engineering;
         s.Put(12345ull, 8);
       },
       "12.35e3"},
      {"show positive",
       [](VStream& s) {
         s.flags |= showpositive;
         s.Put(7ull, 8);
       },
       "+7"},
      {"right width",
       [](VStream& s) {
         s.justification = rightjustify;
         s.fieldwidth = 4;
         s.Put(-5ll, 8);
       },
       "  -5"},
      {"binary",
       [](VStream& s) {
         s.format = binary;
         s.Put(5ull, 8);
       },
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(out(c.fill), c.expected) << c.name;
}

TEST(VStreamTest, PopAndPushTheEndOfATag) {
  VStream s;
  s.Put("<a x=\"1\"/>");
  s.PopEOT();
  EXPECT_EQ(s.text(), "<a x=\"1\"");
  s.Put(" y=\"2\"");
  s.PushEOT();
  EXPECT_EQ(s.text(), "<a x=\"1\" y=\"2\"/>");
}

TEST(XmlWriterTest, AttributeValues) {
  struct Case {
    const char* name;
    std::function<void(XmlWriterC&)> fill;
    const char* expected;
  } cases[] = {
      {"escapes", [](XmlWriterC& w) { w.write("t", "a<b & 'c'"); }, " t=\"a&lt;b &amp; &apos;c&apos;\""},
      {"quote and gt", [](XmlWriterC& w) { w.write("t", "\"x>\""); }, " t=\"&quot;x&gt;&quot;\""},
      {"odd bytes", [](XmlWriterC& w) { w.write("t", "a\x07z\xE9\t\x7F"); }, " t=\"a z \t\x7F\""},
      {"null text", [](XmlWriterC& w) { w.write("t", static_cast<const char*>(nullptr)); }, " t=\"\""},
      {"bounded", [](XmlWriterC& w) { w.write("t", 3ul, "abcdef"); }, " t=\"abc\""},
      {"int", [](XmlWriterC& w) { w.write("n", -5); }, " n=\"-5\""},
      {"unsigned", [](XmlWriterC& w) { w.write("n", 4000000000u); }, " n=\"4000000000\""},
      {"bool", [](XmlWriterC& w) { w.write("b", true); }, " b=\"true\""},
      {"char", [](XmlWriterC& w) { w.write("c", '&'); }, " c=\"&amp;\""},
      {"double", [](XmlWriterC& w) { w.write("d", 2.5); }, " d=\"2.5\""},
      {"bytes", [](XmlWriterC& w) { w.write("h", "\x00\x7f\xa0", 3ul); }, " h=\"00 7f a0\""},
      {"no bytes", [](XmlWriterC& w) { w.write("h", "", 0ul); }, " h=\"\""},
      {"adapter 0", [](XmlWriterC& w) { w.write(Addr(0)); }, " adapterID=\"0\""},
      {"device", [](XmlWriterC& w) { w.write(Addr(1, RIV_NOT_SET, RIV_NOT_SET, 2, 3)); },
       " adapterID=\"1\" channelID=\"2\" deviceID=\"3\""},
  };
  for (const Case& c : cases) {
    XmlWriterC w;
    c.fill(w);
    EXPECT_EQ(w.getStream().text(), c.expected) << c.name;
  }
}

TEST(XmlWriterTest, ByteWriterLeavesDefaultSettings) {
  XmlWriterC w;
  w.getStream().format = base16;
  w.write("h", "\x01\x02", 2ul);
  EXPECT_EQ(w.getStream().format, base10);
  EXPECT_EQ(w.getStream().numprecision, 0u);
  EXPECT_EQ(w.getStream().GetHexPrefixChar(1), 'x');
  w.write("n", 10);
  EXPECT_EQ(w.getStream().text(), " h=\"01 02\" n=\"10\"");
}

class Probe : public SerializableC {
 public:
  bool isInstanceOf(const char* n) const override {
    return std::strcmp(n, "Probe") == 0 || SerializableC::isInstanceOf(n);
  }
  const char* typeName() const override { return "Probe"; }
  void writeTo(WriterC* w) const override { w->write("v", static_cast<long long>(1)); }
};

TEST(XmlWriterTest, SerializableWritesOneElement) {
  Probe p;
  XmlWriterC w;
  p.writeXml(&w);
  EXPECT_EQ(w.getStream().text(), "<Probe v=\"1\"/>");
  EXPECT_TRUE(p.isInstanceOf("Serializable"));
  EXPECT_FALSE(p.isInstanceOf("Prob"));
}

}  // namespace
