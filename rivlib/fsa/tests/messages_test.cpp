// The message table and the status texts, including ids and texts far
// outside what the tables hold.
#include <cstring>
#include <string>
#include <vector>

#include "fsa_test_util.h"

namespace {

// Tests here change a message table that the whole process shares. Freeing it before and after
// each test makes the next access build the original texts again, so no test sees another's
// changes.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { FsaFreeStringResources(); }  // every test starts from the built-in texts
  void TearDown() override { FsaFreeStringResources(); }
  // Gives "<missing>" for any failure, a too small buffer included. The 512 bytes hold the long
  // 8031 text, which needs 367.
  static std::string Get(uint32_t id) {
    char buf[512];
    uint32_t len = sizeof buf;
    if (FsaGetStringA(buf, &len, id) != 0) return "<missing>";
    return buf;
  }
};

const char kOk[] = "OK: The operation was successful.";
const char kFallback[] = "ERROR TEXT: Could not translate message to its text description. ";

TEST_F(MessagesTest, ReadsNeedTheStoredLengthPlusOne) {
  char buf[64];
  // The length goes both ways: in, the room in the buffer, and out, the room needed. kOk has 33
  // characters, so 34 with the terminator just fits and 33 does not.
  uint32_t len = 34;
  EXPECT_EQ(FsaGetStringA(buf, &len, 1), 0);
  EXPECT_STREQ(buf, kOk);
  EXPECT_EQ(len, 34u);
  std::memset(buf, '#', sizeof buf);
  len = 33;
  EXPECT_EQ(FsaGetStringA(buf, &len, 1), 1);
  EXPECT_EQ(len, 34u);
  EXPECT_EQ(buf[0], '#');  // nothing copied

  wchar_t wbuf[64];
  len = 34;
  EXPECT_EQ(FsaGetStringW(wbuf, &len, 1), 0);
  EXPECT_EQ(std::wstring(wbuf), L"OK: The operation was successful.");
  // Wide reads count characters, not bytes, so the same 34 is reported.
  len = 10;
  EXPECT_EQ(FsaGetStringW(wbuf, &len, 1), 1);
  EXPECT_EQ(len, 34u);

  len = 0;
  // A length of 0 with no buffer asks for the needed size.
  EXPECT_EQ(FsaGetStringA(nullptr, &len, 8031), 1);
  EXPECT_EQ(len, 367u);
}

TEST_F(MessagesTest, IdsWithoutARowGive4AndTouchNothing) {
  // The values sit at the edges of the table: 1255 follows the last id of the low block, and 7999
  // and 8032 enclose the block from 8000 to 8031.
  for (uint32_t id : {0u, 1255u, 5000u, 7999u, 8032u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    uint32_t len = sizeof buf;
    EXPECT_EQ(FsaGetStringA(buf, &len, id), 4) << id;
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(FsaPutStringA("x", &len, id), 4) << id;
    EXPECT_EQ(FsaPutStringW(L"x", &len, id), 4) << id;
  }
  EXPECT_EQ(Get(1254),
            "The peer partner came online after you opened the controlling partner. Please close the "
            "controlling partner and re-open it.");
  EXPECT_EQ(Get(4), "The requested controller is of the wrong type.");
  EXPECT_EQ(Get(8000), "Resource Error : Cluster Resource Error.  Controller Error String: %1!s! : %2!s!");
}

TEST_F(MessagesTest, EveryIdOfTheWholeRangeStaysInsideTheTable) {
  // Ids walked across the whole 32-bit range with small buffers and long texts.
  const std::string longText(10000, 'L');
  uint32_t rows = 0;
  // The counter has 64 bits because a 32-bit one would wrap and never pass the end. Above 9000 the
  // step 0x10001 moves the low and high 16 bits together, so an id cut to 16 bits would show up as
  // an unexpected row.
  for (uint64_t id = 0; id <= 0xFFFFFFFFull; id += (id < 9000 ? 1 : 0x10001)) {
    char buf[8];
    uint32_t len = sizeof buf;
    int r = FsaGetStringA(buf, &len, uint32_t(id));
    if (r == 4) continue;
    ++rows;
    // The failed read leaves the needed size in len, which the put below is compared with.
    ASSERT_EQ(r, 1) << id;  // every row is longer than 7 bytes
    uint32_t putLen = 10000;
    ASSERT_EQ(FsaPutStringA(longText.c_str(), &putLen, uint32_t(id)), 0);
    ASSERT_EQ(putLen, len - 1);  // lowered to the stored length
  }
  // This equals the 1254 ids from 1 to 1254 plus the 32 from 8000 to 8031.
  EXPECT_EQ(rows, 1286u);
  // Each row holds exactly its own stored length of the long text.
  std::string r1203 = Get(1203);
  // The built-in text "failed to create mutex" has 22 characters, and that stays the row's limit.
  // A put that ran over it would also have spoilt neighbouring rows.
  EXPECT_EQ(r1203, std::string(22, 'L'));
  EXPECT_EQ(Get(8031), std::string(366, 'L'));
}

TEST_F(MessagesTest, PutKeepsTheStoredLength) {
  uint32_t len = 30;
  EXPECT_EQ(FsaPutStringA("abcdefghijklmnopqrstuvwxyz0123", &len, 1203), 0);
  // The put succeeds although 30 characters were offered: it cuts the text and lowers len to the
  // 22 it stored.
  EXPECT_EQ(len, 22u);
  EXPECT_EQ(Get(1203), "abcdefghijklmnopqrstuv");
  len = 10;
  EXPECT_EQ(FsaPutStringA("0123456789", &len, 1203), 0);
  EXPECT_EQ(Get(1203), "0123456789");
  char buf[8];
  len = sizeof buf;
  EXPECT_EQ(FsaGetStringA(buf, &len, 1203), 1);
  // The size reported is the row's fixed 22 plus 1, even though the text now in it has 10
  // characters.
  EXPECT_EQ(len, 23u);
  // The rows on both sides are unchanged by the cut and the short text.
  EXPECT_EQ(Get(1202), "Users must have supervisor rights on the specified server to open the controller.");
  EXPECT_EQ(Get(1204), "failed to get/lock mutex");

  len = 0;
  // Unlike the narrow put with a longer length, a wide put with length 0 fails and reports the
  // row's size plus one.
  EXPECT_EQ(FsaPutStringW(std::wstring(23, L'w').c_str(), &len, 1203), 1);
  EXPECT_EQ(len, 23u);
  len = 22;
  // The length may exceed the text: the copy ends at the terminator and "wide" is stored alone.
  EXPECT_EQ(FsaPutStringW(L"wide", &len, 1203), 0);
  EXPECT_EQ(Get(1203), "wide");

  // Freed and built again: the built-in text is back.
  EXPECT_EQ(FsaFreeStringResources(), 0);
  // Freeing twice in a row is allowed and also gives 0.
  EXPECT_EQ(FsaFreeStringResources(), 0);
  EXPECT_EQ(Get(1203), "failed to create mutex");
}

TEST_F(MessagesTest, FormattedSlotsCarryTheDetail) {
  // The first id is the template and the second the slot that receives the result, so 1184 keeps
  // its placeholders. The %3d pads 13 to three places, which gives the second space after the
  // comma.
  faux_FmtString(1184, 1185, 13, "Permission denied");
  EXPECT_EQ(Get(1185), "Failed to open adapter lock file,  13=Permission denied.");
  EXPECT_EQ(Get(1184), "Failed to open adapter lock file, %3d=%.30s.");
  faux_FmtString(1194, 1195, "SENDFIB", 22, "Invalid argument");
  EXPECT_EQ(Get(1195), "The driver could not execute the requested IOCTL SENDFIB,  22=Invalid argument.");
  char buf[8];
  uint32_t len = sizeof buf;
  EXPECT_EQ(FsaGetStringA(buf, &len, 1195), 1);
  // The slot is sized for the longest result, 111 characters plus the terminator, and reports that
  // size whatever it holds now.
  EXPECT_EQ(len, 112u);
  // Strings are cut at their precision.
  faux_FmtString(1194, 1195, "A_VERY_LONG_IOCTL_NAME_THAT_GOES_ON", 5, std::string(60, 'e').c_str());
  // The name is cut to 25 characters and the error text to 30.
  EXPECT_EQ(Get(1195), "The driver could not execute the requested IOCTL A_VERY_LONG_IOCTL_NAME_TH,   5=" +
                           std::string(30, 'e') + ".");
  // A missing template or slot writes nothing.
  faux_FmtString(1255, 1185, 1, "x");
  // Either id missing is enough: 1255 has no template and 9999 no slot.
  faux_FmtString(1184, 9999, 1, "x");
  EXPECT_EQ(Get(1185), "Failed to open adapter lock file,  13=Permission denied.");
}

TEST_F(MessagesTest, StatusTexts) {
  // The result and the text are independent: 550 and 52 give 1 yet show the fallback, while 0 and
  // the codes from 611 on give 0 with it. Status 479 shows its raw placeholders because nothing
  // has been formatted into its slot since SetUp.
  const struct {
    uint32_t code;
    int result;
    const char* text;  // nullptr: any text of its own
  } rows[] = {
      {1, 1, kOk},
      {9, 1, "The handle used in the call is not valid for this process."},
      {479, 1,
       "The driver could not execute the requested IOCTL sssssssssssssssssssssssss, "
       "nnn=ssssssssssssssssssssssssssssss."},
      {550, 1, kFallback},
      {52, 1, kFallback},
      {15, 1, nullptr},
      {610, 1, nullptr},
      {0, 0, kFallback},
      {611, 0, kFallback},
      {1000, 0, kFallback},
      {0xFFFFFFFF, 0, kFallback},
  };
  for (const auto& r : rows) {
    char text[267];
    wchar_t wide[267];
    EXPECT_EQ(FsaGetErrorTextA(FSA_STATUS(r.code), text), r.result) << r.code;
    if (r.text)
      EXPECT_STREQ(text, r.text) << r.code;
    else
      EXPECT_STRNE(text, kFallback) << r.code;
    EXPECT_EQ(FsaGetErrorTextW(FSA_STATUS(r.code), wide), r.result) << r.code;
    // Widens the narrow text character by character, so both variants must agree.
    std::wstring expect(text, text + std::strlen(text));
    EXPECT_EQ(std::wstring(wide), expect) << r.code;
  }
  // Every text fits the caller's 267 bytes.
  for (uint32_t c = 0; c < 700; ++c) {
    char text[267];
    FsaGetErrorTextA(FSA_STATUS(c), text);
    ASSERT_LT(std::strlen(text), 267u) << c;
  }
}

}  // namespace
