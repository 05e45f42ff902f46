// The text stream and the XML attribute writer: borrowed blocks that run
// full, owned blocks that grow, the number forms and the escaping.
#include <gtest/gtest.h>

#include <cstring>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VStream.h"
#include "XmlWriterC.h"

namespace {

using namespace VStream_NS;

// Runs the given steps on a fresh stream with default settings that owns its block, so nothing set
// in one case reaches the next.
std::string out(const std::function<void(VStream&)>& fill) {
  VStream s;
  fill(s);
  return s.text();
}

// The block takes 60 characters, because 60 + 1 + 4 exceeds 64. The 61st restarts it, and of the
// 100 characters written the last 40 remain, which is the reference text from position 60 on.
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
  // Discard drops the text and also clears the overflow flag, which a restart alone leaves set.
  s.Discard();
  EXPECT_FALSE(s.overflowed());
  EXPECT_EQ(s.getLength(), 0u);
}

// 13 bytes and the 4 spare ones need 17, more than an empty block of 16 can give, so restarting
// would not help and the write throws. The fill of '#' shows that no part of the text was copied
// first.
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
    // A size is noted only when it differs from the last one, so the list is the sequence of
    // growth steps.
    if (sizes.empty() || sizes.back() != s.getSize()) sizes.push_back(s.getSize());
  }
  // Doubling leads from 32 to 4096; the last step, from 8192 to 12288, adds 4096 where doubling
  // would have given 16384.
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
  // Width 5 leaves three blanks around "ab". When centered they cannot be split evenly: the left
  // form puts one before and two after, the right form two before and one after.
  for (const Case& c : cases) {
    EXPECT_EQ(out([&](VStream& s) {
                s.justification = c.justification;
                s.fieldwidth = 5;
                s.Put("ab");
                // The width is used up by one item, so this text follows directly without padding.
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
         // The second argument of Put is the size of the value in bytes and decides how many
         // digits a negative number has: -1 gives sixteen at size 8 and eight at size 4.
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
         // 1536 / 1024 is 1.5, shown with four significant digits and the power of 1024 after the
         // k. In the next case 999 is below 1024 and stays at power 0.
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
         // With this flag the value moves up a power before it reaches 1024: 1000 / 1024 is 0.977
         // at power 1.
         s.flags |= power1024stepup;
         s.Put(1000ull, 8);
       },
       "0.977k1"},
      {"thousands",
       [](VStream& s) {
         // Separators are off by default, so the flag has to be cleared to get them.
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
         // The exponent is kept a multiple of three, so 12345 becomes 12.35e3 where power10 gives
         // 1.235e4.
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
         // An integer put in the binary format adds no text at all.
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
  // Taking the closing "/>" off lets an attribute be added to a finished tag; PushEOT puts it
  // back.
  s.PopEOT();
  EXPECT_EQ(s.text(), "<a x=\"1\"");
  s.Put(" y=\"2\"");
  s.PushEOT();
  EXPECT_EQ(s.text(), "<a x=\"1\" y=\"2\"/>");
}

// Random texts of the bytes the writer treats apart: the five it escapes, the
// controls it keeps or blanks, high bytes, and now and then a NUL.
std::string randomText(std::mt19937& rng) {
  // A hex escape takes in all hex digits that follow it, so a digit or a letter from a to f added
  // right behind one would change the byte. New plain characters belong at the front.
  static const char pool[] = "abcXYZ09 =/\"&'<>\t\n\r\x01\x07\x1F\x7F\x80\xA0\xE9\xFF";
  // Lengths run from 0 to 47. A NUL inside the text ends it early for callers that pass c_str().
  const size_t length = rng() % 48;
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += rng() % 50 == 0 ? '\0' : pool[rng() % (sizeof pool - 1)];
  return text;
}

// What a stream holds: its text, its whole block and its state bits.
struct Held {
  // The block is kept as well as the text, because two streams can hold equal text and still have
  // left different bytes behind it.
  std::string text, block;
  uint32_t state;
  bool threw;
  bool operator==(const Held& o) const {
    return text == o.text && block == o.block && state == o.state && threw == o.threw;
  }
};

// Writes into a fresh stream (owned for size 0, else a borrowed block of that size).
Held hold(uint32_t blockSize, const std::function<void(VStream&)>& fill) {
  std::vector<char> block(blockSize, '#');
  Held h{};
  // Text and state are read after the exception is caught too, so a write that throws halfway must
  // leave the same remains in both forms.
  auto run = [&](VStream& s) {
    try {
      fill(s);
    } catch (const VStreamException&) {
      h.threw = true;
    }
    h.text = s.text();
    h.state = s.getState();
  };
  if (blockSize == 0) {
    VStream s;
    run(s);
  } else {
    VStream s(block.data(), blockSize);
    run(s);
  }
  // The block is copied after the stream has gone out of scope. For size 0 it is empty, and the
  // comparison rests on text, state and exception.
  h.block.assign(block.begin(), block.end());
  return h;
}

// Attribute escaping one character at a time, as the writer once wrote it.
void escapedByCharacter(VStream& s, const char* name, const char* text, unsigned long maxLength) {
  s.PutByte(' ');
  for (const char* n = name; *n != 0; ++n) s.PutChar(static_cast<unsigned char>(*n));
  s.PutBytes("=\"", 2);
  // The limit is tested before the byte is read, so a text without a terminator is not read beyond
  // maxLength.
  for (unsigned long i = 0; i < maxLength && text[i] != 0; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the range test below, so
    // they are compared as unsigned.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // An entity is put as one piece, so a block that runs full restarts before it and does not
      // split it.
      case '"': s.PutBytes("&quot;", 6); break;
      case '&': s.PutBytes("&amp;", 5); break;
      case '\'': s.PutBytes("&apos;", 6); break;
      case '<': s.PutBytes("&lt;", 4); break;
      case '>': s.PutBytes("&gt;", 4); break;
      default:
        // Tab, newline, carriage return and 0x20 to 0x7F are kept; other bytes become a blank. So
        // 0x7F stays, while 0x1F and 0xE9 do not.
        if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7F))
          s.PutByte(static_cast<char>(c));
        else
          s.PutByte(' ');
    }
  }
  s.PutByte('"');
}

// Borrowed blocks of these sizes restart at every offset a run can cross;
// 11 bytes is the least that takes the longest entity with its spare bytes.
const uint32_t kBlockSizes[] = {0, 11, 12, 13, 17, 29, 64, 257};

TEST(VStreamTest, TextsInRunsAreWrittenAsCharacterByCharacter) {
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> texts;
    std::vector<uint32_t> widths;
    for (int i = 0; i < 6; ++i) {
      texts.push_back(randomText(rng));
      // About a third of the texts get a width of up to 59, which can be shorter than the text;
      // the others have none.
      widths.push_back(rng() % 3 == 0 ? rng() % 60 : 0);
    }
    for (uint32_t size : kBlockSizes) {
      const Held bulk = hold(size, [&](VStream& s) {
        for (size_t i = 0; i < texts.size(); ++i) {
          s.fieldwidth = widths[i];
          s.Put(texts[i].c_str());
        }
      });
      const Held single = hold(size, [&](VStream& s) {
        for (size_t i = 0; i < texts.size(); ++i) {
          // The length up to the first NUL is used, since Put receives a C string and stops there
          // as well.
          const size_t length = std::strlen(texts[i].c_str());
          for (size_t k = 0; k < length; ++k) s.PutChar(static_cast<unsigned char>(texts[i][k]));
          // The default justification pads behind the text. The comparison keeps the unsigned
          // subtraction from wrapping when the text is longer than the width.
          if (widths[i] > length) s.PutByte(' ', widths[i] - length);
        }
      });
      ASSERT_TRUE(bulk == single) << "round " << round << " block " << size << "\n" << bulk.text << "\n"
                                  << single.text;
    }
  }
}

// One byte and the 4 spare ones already exceed this block, so a run has to fail as a single byte
// does, leaving the length at 0.
TEST(VStreamTest, RunThatCannotFitABorrowedBlockThrowsAsOneByteWould) {
  char block[4];
  VStream s(block, sizeof block);
  EXPECT_THROW(s.PutByteRun("ab", 2), VStreamException);
  EXPECT_THROW(s.PutByte('a'), VStreamException);
  EXPECT_EQ(s.getLength(), 0u);
}

TEST(VStreamTest, IntegersWithDefaultSettingsAreTheirDecimals) {
  std::mt19937_64 rng(11);
  // The fixed values sit where the number of digits changes and at the limits of the types;
  // LLONG_MIN is among them because its magnitude does not fit a long long.
  std::vector<long long> values = {0, 1, -1, 9, 10, -10, 99, 100, -100, 101, 999, 1000, LLONG_MAX, LLONG_MIN, INT_MIN, UINT_MAX};
  // The random shift spreads the values over all magnitudes; unshifted 64-bit numbers would nearly
  // all have 18 to 20 digits.
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<long long>(rng() >> (rng() % 64)) * (i % 2 ? -1 : 1));
  for (long long v : values) {
    EXPECT_EQ(out([&](VStream& s) { s.Put(v, 8); }), std::to_string(v));
    // The same bits are also read as unsigned, so -1 is checked as 18446744073709551615.
    const auto u = static_cast<unsigned long long>(v);
    EXPECT_EQ(out([&](VStream& s) { s.Put(u, 8); }), std::to_string(u));
  }
  // Any setting that shapes a number still does.
  EXPECT_EQ(out([](VStream& s) {
              // Clearing the flags switches the separators on, so writing plain decimals directly
              // must not apply here.
              s.flags = 0;
              s.Put(1234567ll, 8);
            }),
            "1,234,567");
  EXPECT_EQ(out([](VStream& s) {
              s.fieldwidth = 4;
              s.justification = rightjustify;
              s.Put(-7ll, 8);
            }),
            "  -7");
  EXPECT_EQ(out([](VStream& s) {
              s.decprecision = 2;
              s.Put(5ull, 8);
            }),
            "5.00");
}

TEST(XmlWriterTest, AttributeValues) {
  struct Case {
    const char* name;
    // The order of the arguments selects the overload: a length before the pointer bounds a text,
    // while a length after it writes that many bytes in hexadecimal, zeros included.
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
  // Each case gets a fresh writer. In the address cases, ids that are not set are left out, while
  // adapter 0 is a real value and is written.
  for (const Case& c : cases) {
    XmlWriterC w;
    c.fill(w);
    EXPECT_EQ(w.getStream().text(), c.expected) << c.name;
  }
}

// Five attributes are written by the writer and by the character-by-character reference into
// streams of equal size. Text, block, state and exception must agree, wherever a small block
// restarts.
TEST(XmlWriterTest, ValuesInRunsAreWrittenAsCharacterByCharacter) {
  std::mt19937 rng(5);
  for (int round = 0; round < 150; ++round) {
    struct Value {
      std::string name, text;
      unsigned long maxLength;
    };
    std::vector<Value> values;
    for (int i = 0; i < 5; ++i)
      values.push_back({std::string(1 + rng() % 6, char('a' + rng() % 26)), randomText(rng),
                        rng() % 2 ? ~0ul : static_cast<unsigned long>(rng() % 50)});
    for (uint32_t size : kBlockSizes) {
      std::vector<char> block(size, '#');
      Held bulk{};
      {
        XmlWriterC w = size == 0 ? XmlWriterC() : XmlWriterC(block.data(), size);
        // The first exception ends the whole list of values, just as it does for the reference
        // inside hold.
        try {
          for (const Value& v : values) w.write(v.name.c_str(), v.maxLength, v.text.c_str());
        } catch (const VStreamException&) {
          bulk.threw = true;
        }
        bulk.text = w.getStream().text();
        bulk.state = w.getStream().getState();
      }
      bulk.block.assign(block.begin(), block.end());
      const Held single = hold(size, [&](VStream& s) {
        for (const Value& v : values) escapedByCharacter(s, v.name.c_str(), v.text.c_str(), v.maxLength);
      });
      ASSERT_TRUE(bulk == single) << "round " << round << " block " << size << "\n" << bulk.text << "\n"
                                  << single.text;
    }
  }
}

// The writer takes a text as it is after looking at eight bytes at a time:
// each byte it treats apart, at every place of two words and a rest, with
// the length cut before it, at it and after it, against the byte-by-byte form.
TEST(XmlWriterTest, EveryByteAtEveryPlaceOfAWordIsTreatedAsAlone) {
  // The list has both sides of each border: 0x1F is blanked and 0x20 kept, 0x7F is kept and 0x80
  // blanked.
  const unsigned char odd[] = {'"', '&', '\'', '<', '>', '\t', '\n', '\r', 0x01, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xE9, 0xFF};
  // Up to 19 bytes make two words of eight and a rest of three, so the odd byte visits each
  // position of both words and of the rest.
  for (unsigned char c : odd)
    for (size_t length = 1; length <= 19; ++length)
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(c);
        // The limits are no limit, a cut just before the odd byte, a cut just after it, and one
        // beyond the end, where the terminating NUL must stop the reading first.
        for (unsigned long maxLength : {~0ul, static_cast<unsigned long>(at), static_cast<unsigned long>(at + 1),
                                        static_cast<unsigned long>(length + 3)}) {
          XmlWriterC w(64);  // room for the text at once
          w.write("t", maxLength, text.c_str());
          VStream single;
          escapedByCharacter(single, "t", text.c_str(), maxLength);
          ASSERT_EQ(w.getStream().text(), single.text()) << int(c) << " at " << at << " of " << length;
        }
        // The overload without a length is checked against the same reference with an unlimited
        // length.
        XmlWriterC w(64);
        w.write("t", text.c_str());
        VStream single;
        escapedByCharacter(single, "t", text.c_str(), ~0ul);
        ASSERT_EQ(w.getStream().text(), single.text()) << int(c) << " at " << at << " of " << length;
      }
}

TEST(XmlWriterTest, ByteWriterLeavesDefaultSettings) {
  XmlWriterC w;
  w.getStream().format = base16;
  // The byte writer changes the number settings for its two-digit values and ends with the
  // defaults, not with the base16 set above. The number written afterwards is therefore decimal
  // again.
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
    // A class answers to its own name and passes other names on to its base, which is how
    // "Serializable" is recognized below.
    return std::strcmp(n, "Probe") == 0 || SerializableC::isInstanceOf(n);
  }
  const char* typeName() const override { return "Probe"; }
  void writeTo(WriterC* w) const override { w->write("v", static_cast<long long>(1)); }
};

TEST(XmlWriterTest, SerializableWritesOneElement) {
  Probe p;
  XmlWriterC w;
  // writeXml puts the type name and the closing around the attributes that writeTo supplies, so
  // writeTo itself writes no tag.
  p.writeXml(&w);
  EXPECT_EQ(w.getStream().text(), "<Probe v=\"1\"/>");
  EXPECT_TRUE(p.isInstanceOf("Serializable"));
  // Names are compared whole, so a mere prefix does not match.
  EXPECT_FALSE(p.isInstanceOf("Prob"));
}

}  // namespace
