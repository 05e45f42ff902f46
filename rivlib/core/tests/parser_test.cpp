// The in-place XML pull parser: event sequences, malformed text, numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimpleXmlParser.h"

namespace {

// One line per call: event, element, attribute=value ("-" for null).
std::vector<std::string> events(std::string text) {
  // Copied into a vector without a terminating zero, so the parser has to rely on the length
  // alone.
  std::vector<char> buf(text.begin(), text.end());
  SimpleXmlParser p(buf.data(), buf.size());
  std::vector<std::string> lines;
  while (p.parseNext()) {
    // The event is a set of bits that can arrive together: 1 opens an element, 2 carries an
    // attribute and 8 closes the element, with 4 added when the close is "/>". So 3 is an opening
    // with its first attribute, 12 the "/>" after attributes and 13 an element like <a/> in one
    // event.
    std::string line = std::to_string(p.getEvent()) + " " + (p.getElementName() ? p.getElementName() : "-");
    if (p.getEvent() & SimpleXmlParser::attribute)
      line += std::string(" ") + (p.getAttributeName() ? p.getAttributeName() : "-") + "=" +
              (p.getAttributeValue() ? p.getAttributeValue() : "-");
    lines.push_back(line);
  }
  return lines;
}

using Lines = std::vector<std::string>;

// Shows what is passed on and what is dropped. Text between tags gives no event, entities stay
// encoded, and an attribute without a complete value arrives with a null one. A tag cut off before
// its name has ended gives nothing, and the input simply ends without an exception.
TEST(SimpleXmlParserTest, EventSequences) {
  struct Case {
    const char* text;
    Lines expected;
  } cases[] = {
      {"<exec method=\"x\"/>", {"3 exec method=x", "12 exec"}},
      {"<a>", {"1 a"}},
      {"<a/>", {"13 a"}},
      {"<a x=\"1\" y='2'>text</a>", {"3 a x=1", "2 a y=2", "8 a"}},
      {"<a b c=\"1\">", {"3 a b=-", "2 a c=1"}},
      {"<a b>", {"3 a b=-"}},
      {"<p v=\"a&amp;b\"/>", {"3 p v=a&amp;b", "12 p"}},
      {"<?xml version=\"1.0\"?><exec/>", {"3 ?xml version=1.0", "2 ?xml ?=-", "13 exec"}},
      {"no markup at all", {}},
      {"<a x=\"unterminated", {"3 a x=-"}},
      {"<a x=", {"3 a x=-"}},
      {"<abc", {}},
      {"</ab", {}},
      {"<", {}},
      {"<a /", {}},
      {"</param>  trailing", {"8 param"}},
      {"<a\n\tx = \"1\"\r/>", {"3 a x=1", "12 a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(events(c.text), c.expected) << c.text;
}

// Positions count from zero: in <a x=1> the unquoted 1 is the sixth character and is reported as
// 5. For a stray slash the slash itself is reported, not the character after it.
TEST(SimpleXmlParserTest, MalformedTagsThrowWithCharacterAndPosition) {
  struct Case {
    const char* text;
    char character;
    uint32_t position;
  } cases[] = {{"<a x=1>", '1', 5}, {"<a / >", '/', 3}, {"<a x=\"1\" /b>", '/', 9}};
  for (const Case& c : cases) {
    std::string text = c.text;
    SimpleXmlParser p(&text[0], text.size());
    try {
      // Valid events may come before the failure, as x="1" does in the third text, so the loop
      // runs until the exception.
      while (p.parseNext()) {
      }
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const SimpleXmlException& e) {
      EXPECT_EQ(e.character, c.character) << c.text;
      EXPECT_EQ(e.position, c.position) << c.text;
    }
  }
}

// Results are held to 32 bits even where long is wider: 99999999999 stops at 4294967295 or
// 2147483647, and -1 read as unsigned gives 4294967295. Leading blanks are skipped, reading stops
// at the first character that does not fit, and only a lower-case 0x starts a hexadecimal number,
// so 0X1F gives 0.
TEST(SimpleXmlParserTest, NumbersFromValues) {
  struct Case {
    const char* value;
    unsigned long u;
    long s;
  } cases[] = {{"0x1F", 31, 31},   {"0X1F", 0, 0}, {"-1", 4294967295ul, -1},
               {" 12abc", 12, 12}, {"abc", 0, 0},  {"99999999999", 4294967295ul, 2147483647}};
  for (const Case& c : cases) {
    std::string text = std::string("<p v=\"") + c.value + "\"/>";
    SimpleXmlParser p(&text[0], text.size());
    // The first event already carries the attribute v, and the number functions work on the value
    // of the current event.
    ASSERT_TRUE(p.parseNext());
    EXPECT_EQ(p.getULONG(), c.u) << c.value;
    EXPECT_EQ(p.getLONG(), c.s) << c.value;
  }
  // An attribute without a value has a null value string, and both number functions must turn that
  // into 0.
  std::string text = "<p v w=\"1\"/>";
  SimpleXmlParser p(&text[0], text.size());
  ASSERT_TRUE(p.parseNext());
  EXPECT_EQ(p.getAttributeValue(), nullptr);
  EXPECT_EQ(p.getULONG(), 0u);
  EXPECT_EQ(p.getLONG(), 0);
}

// The element name stays readable after parseNext has returned false, so a caller can still ask
// which element came last. After invalidate, and on a parser made without text, parseNext simply
// returns false.
TEST(SimpleXmlParserTest, ElementNameSurvivesTheEnd) {
  std::string text = "</param>";
  SimpleXmlParser p(&text[0], text.size());
  ASSERT_TRUE(p.parseNext());
  EXPECT_FALSE(p.parseNext());
  EXPECT_STREQ(p.getElementName(), "param");
  EXPECT_EQ(p.invalidate(), 0);
  EXPECT_FALSE(p.parseNext());
  SimpleXmlParser none;
  EXPECT_FALSE(none.parseNext());
}

TEST(SimpleXmlParserTest, NoReadPastTheGivenLength) {
  // The parser is given only the first bytes; the rest must stay untouched.
  std::string text = "<a x=\"12\"/>";
  const std::string original = text;
  // Tries every cut of the text, from nothing to all 11 characters. The parser works inside the
  // buffer, so a terminator written beyond the cut would show up in the comparison: with n = 8 the
  // text ends after 12, and the closing quote at index 8 must survive.
  for (size_t n = 0; n <= text.size(); ++n) {
    std::string copy = original;
    SimpleXmlParser p(&copy[0], n);
    // A cut may leave a malformed tag, and an exception is as acceptable here as a normal end.
    try {
      while (p.parseNext()) {
      }
    } catch (const SimpleXmlException&) {
    }
    EXPECT_EQ(copy.substr(n), original.substr(n)) << n;
  }
}

}  // namespace
