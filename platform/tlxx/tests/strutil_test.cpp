// Bounded copies and number conversions.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tlxx/strutil.h"

// Checks the bounded string functions and number conversions against tables of inputs and exact
// results. For the copies, the buffer is first filled with X, so one look at the byte just past
// the given size shows an overrun. Returned lengths are compared as well, since callers detect
// truncation by them. In the number table each text runs through all three conversions, which
// shows how one input is clamped differently by each type.
TEST(StrUtil, StrlcpyTruncatesAndTerminates) {
  struct Case {
    const char* src;
    size_t size;
    const char* expected;
    size_t result;
  };
  // Size 6 just holds "hello" with its NUL. Size 5 drops the last letter but still returns 5, and
  // a result not below size signals the cut.
  const std::vector<Case> cases = {
      {"hello", 10, "hello", 5}, {"hello", 6, "hello", 5}, {"hello", 5, "hell", 5},
      {"hello", 1, "", 5},       {"", 4, "", 0},           {nullptr, 4, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(TLXX::strlcpy(buf, c.src, c.size), c.result);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.size], 'X');  // nothing written past size
  }
  char untouched = 'X';
  // With size 0 not even a NUL may be written; only the source length comes back.
  EXPECT_EQ(TLXX::strlcpy(&untouched, "abc", 0), 3u);
  EXPECT_EQ(untouched, 'X');
}

TEST(StrUtil, StrlcatAppendsWithTruncation) {
  struct Case {
    const char* start;
    const char* src;
    size_t size;
    const char* expected;
    size_t result;
  };
  // In each row the terminator of start lies within size. With "ab", "cd" and size 4 there is room
  // for one character, giving "abc" and the untruncated length 4; size 3 leaves no room.
  const std::vector<Case> cases = {
      {"ab", "cd", 10, "abcd", 4}, {"ab", "cd", 5, "abcd", 4}, {"ab", "cd", 4, "abc", 4},
      {"ab", "cd", 3, "ab", 4},    {"", "xyz", 3, "xy", 3},    {"ab", nullptr, 8, "ab", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "+" + (c.src ? c.src : "null"));
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    // Leaves the X bytes behind the terminator in place, so the check past size still means
    // something.
    std::strcpy(buf, c.start);
    EXPECT_EQ(TLXX::strlcat(buf, c.src, c.size), c.result);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.size], 'X');
  }
  // A host name field of 100 bytes takes at most 99 characters.
  char field[100] = {};
  std::string longName(150, 'n');
  EXPECT_EQ(TLXX::strlcat(field, longName.c_str(), sizeof field), 150u);
  EXPECT_EQ(std::strlen(field), 99u);
  // No terminator within size: nothing written.
  char full[4] = {'a', 'b', 'c', 'd'};
  // Without a terminator the whole size counts as used: 4 + 2 gives 6.
  EXPECT_EQ(TLXX::strlcat(full, "xy", sizeof full), 6u);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

TEST(StrUtil, NumberConversions) {
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  const int64_t i64min = std::numeric_limits<int64_t>::min();
  const uint64_t u64max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* text;
    int base;
    int64_t i64;
    uint64_t u64;
    uint32_t u32;
  };
  // The rows sit on the edges of each type: 4294967296 is one too many for 32 bits, and a negative
  // number is 0 in both unsigned forms. In base 0 a leading 0 means octal, so "017" is 8 + 7 = 15.
  // "zz" in base 36 is 35 * 36 + 35 = 1295, and bases 1 and 37 give 0.
  const std::vector<Case> cases = {
      {"0", 10, 0, 0, 0},
      {"42", 10, 42, 42, 42},
      {"  +17xyz", 10, 17, 17, 17},
      {"-5", 10, -5, 0, 0},
      {"abc", 10, 0, 0, 0},
      {"", 10, 0, 0, 0},
      {nullptr, 10, 0, 0, 0},
      {"4294967295", 10, 4294967295LL, 4294967295ULL, 4294967295u},
      {"4294967296", 10, 4294967296LL, 4294967296ULL, 4294967295u},
      {"9223372036854775807", 10, i64max, 9223372036854775807ULL, 4294967295u},
      {"9223372036854775808", 10, i64max, 9223372036854775808ULL, 4294967295u},
      {"-9223372036854775808", 10, i64min, 0, 0},
      {"-99999999999999999999", 10, i64min, 0, 0},
      {"18446744073709551615", 10, i64max, u64max, 4294967295u},
      {"99999999999999999999", 10, i64max, u64max, 4294967295u},
      {"ff", 16, 255, 255, 255},
      {"0x1A", 16, 26, 26, 26},
      {"0x1A", 0, 26, 26, 26},
      {"017", 0, 15, 15, 15},
      {"0x", 16, 0, 0, 0},
      {"101", 2, 5, 5, 5},
      {"zz", 36, 1295, 1295, 1295},
      {"12", 1, 0, 0, 0},
      {"12", 37, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Null is replaced for the trace only, as std::string cannot be built from it.
    SCOPED_TRACE(std::string(c.text ? c.text : "null") + " base " + std::to_string(c.base));
    EXPECT_EQ(TLXX::atoi64(c.text, c.base), c.i64);
    EXPECT_EQ(TLXX::atoui64(c.text, c.base), c.u64);
    EXPECT_EQ(TLXX::atoui32(c.text, c.base), c.u32);
  }
  EXPECT_EQ(TLXX::atoui32(std::string("123"), 10), 123u);
  // Without a base argument the text is read as decimal.
  EXPECT_EQ(TLXX::atoi64(std::string("-123")), -123);
}
