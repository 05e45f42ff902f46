// The target flash image reader over generated files: valid single and
// multi-part images, every way a file can be wrong, and the directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TfiFiles.h"
#include "TfiReader.h"

namespace {

using namespace rivtest;

// Writes generated images into a private temporary directory and opens them by path, so the reader
// is exercised through real files. A test builds bytes with makeTfi, damages or splits them if
// needed, stores them through put, then constructs a TfiReader and queries it. The fixture owns
// the directory and the list of paths to delete. A file must be created through put, because rmdir
// removes only an empty directory.
class TfiTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/rivtfiXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // A name stored twice is listed twice; its second unlink fails and the result is ignored.
    // Unlinking needs write permission on the directory, not the file, so a 0444 file goes too.
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    writeFile(path, bytes);
    files.push_back(path);
    return path;
  }
  std::string dir;
  std::vector<std::string> files;
};

// Ids 5 and 9 differ from positions 0 and 1, so a mix-up of id and index shows. The data is 100 +
// 3 = 103 bytes.
const std::vector<TfiImage> twoImages = {{5, std::vector<uint8_t>(100, 0xAB), 1}, {9, {1, 2, 3}, 0}};

TEST_F(TfiTest, ValidImageAndDirectory) {
  const std::string path = put("fw0.tfi", makeTfi(twoImages));
  chmod(path.c_str(), 0444);  // a read-only file is valid
  TfiReader r(path.c_str());
  ASSERT_TRUE(r.isChecksumValid());
  EXPECT_EQ(r.getHeaderFileLen(), 6292u + 103u);
  EXPECT_EQ(r.getImageCount(), 2u);
  EXPECT_EQ(r.getImageIndex(9), 1u);
  // An id that is not in the directory gives 0x7FFFFFFF rather than a usable index.
  EXPECT_EQ(r.getImageIndex(77), 0x7FFFFFFFu);
  EXPECT_EQ(r.getImageLength(1), 3u);
  EXPECT_EQ(r.getImageRule(0), 1u);
  ASSERT_NE(r.getImage(1), nullptr);
  EXPECT_EQ(r.getImage(1)[2], 3);
  EXPECT_EQ(r.getImage(0)[99], 0xAB);
  // Exactly four bytes are taken, so the vendor ID needs no terminator.
  EXPECT_EQ(std::string(r.getVendorID(), 4), "ZDRX");
  EXPECT_EQ(r.getTfiDirectory().size(), 6024u);
  EXPECT_EQ(r.getHeaderChecksum(), 0x1234u);
}

TEST_F(TfiTest, SumMatchesChecksumOrInvertedAntidote) {
  // The second case passes through the antidote alone: ~0xFFFFEDCB is 0x1234. The third shows that
  // all 32 bits of the field count, not just the low 16.
  struct Case {
    TfiSum sum;
    bool valid;
  } cases[] = {
      {{0x1234, 0, 0x1234}, true},
      {{0x9999, 0xFFFFEDCB, 0x1234}, true},
      {{0xFFFF1234, 0, 0x1234}, false},
      {{0x1235, 0, 0x1234}, false},
  };
  for (const Case& c : cases) {
    const std::string path = put("sum.tfi", makeTfi(twoImages, c.sum));
    TfiReader r(path.c_str());
    EXPECT_EQ(r.isChecksumValid(), c.valid) << std::hex << c.sum.checksumField;
    EXPECT_EQ(r.getImage() != nullptr, c.valid);
  }
}

TEST_F(TfiTest, BadFilesGiveAnInvalidReader) {
  std::vector<uint8_t> good = makeTfi(twoImages);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // One byte less than the 6292-byte header plus a 4-byte word.
  cases.push_back({"6295 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 6295)});
  std::vector<uint8_t> sig = good;
  sig[3] = 'X';
  cases.push_back({"signature", sig});
  std::vector<uint8_t> longer = good;
  // The header claims 6396 bytes while the file holds 6395.
  tfiPut(longer, 84, static_cast<uint32_t>(good.size() + 1));
  cases.push_back({"file shorter than fileLen", longer});
  std::vector<uint8_t> tiny = good;
  tfiPut(tiny, 84, 100);
  cases.push_back({"fileLen below the header", tiny});
  std::vector<uint8_t> many = good;
  tfiPut(many, 272, 33);
  cases.push_back({"more than 32 images", many});
  std::vector<uint8_t> past = good;
  tfiPut(past, 276 + 184 + 140, 1000);
  cases.push_back({"image past the end", past});
  for (const Case& c : cases) {
    const std::string path = put("bad.tfi", c.bytes);
    TfiReader r(path.c_str());
    EXPECT_FALSE(r.isChecksumValid()) << c.what;
    EXPECT_EQ(r.getImage(), nullptr) << c.what;
    EXPECT_EQ(r.getImage(0), nullptr) << c.what;
  }
  TfiReader missing((dir + "/none.tfi").c_str());
  EXPECT_FALSE(missing.isChecksumValid());
  TfiReader none(nullptr);
  EXPECT_FALSE(none.isChecksumValid());
}

// A multi-part image: the opened file's header with totalChunks, and the
// data area split over part files that each carry their own header.
std::vector<std::vector<uint8_t>> splitTfi(const std::vector<uint8_t>& whole, uint32_t parts, long extra) {
  std::vector<uint8_t> head(whole.begin(), whole.begin() + 6292);
  std::vector<std::vector<uint8_t>> files(1, head);
  files[0].resize(6296);  // the opened file must hold a header and a word more
  const size_t data = whole.size() - 6292;
  for (uint32_t k = 0; k < parts; ++k) {
    std::vector<uint8_t> part = head;
    // Each part starts where the previous one ended, so rounding loses or repeats no byte: 2500
    // bytes in 3 parts give 833, 833 and 834.
    const size_t from = 6292 + data * k / parts, to = 6292 + data * (k + 1) / parts;
    part.insert(part.end(), whole.begin() + from, whole.begin() + to);
    if (k + 1 == parts) {
      if (extra > 0) part.insert(part.end(), static_cast<size_t>(extra), 0);
      // A negative extra wraps when converted to unsigned, and the sum wraps back to the shorter
      // size; the part must hold at least that many bytes.
      if (extra < 0) part.resize(part.size() + extra);
    }
    files.push_back(part);
  }
  return files;
}

TEST_F(TfiTest, PartFilesJoinInOrder) {
  TfiSum sum;
  sum.totalChunks = 3;
  const std::vector<uint8_t> whole = makeTfi({{1, std::vector<uint8_t>(2500, 7)}}, sum);
  for (long extra : {0L, -10L, 10L}) {
    const auto parts = splitTfi(whole, 3, extra);
    const std::string path = put("fw0.tfi", parts[0]);
    // splitTfi puts the opened file at index 0, so index k matches the number in the part's name.
    for (uint32_t k = 1; k <= 3; ++k) put("fw" + std::to_string(k) + ".tfi", parts[k]);
    TfiReader r(path.c_str());
    EXPECT_EQ(r.isChecksumValid(), extra == 0) << extra;
  }
  unlink((dir + "/fw2.tfi").c_str());
  TfiReader gap((dir + "/fw0.tfi").c_str());
  EXPECT_FALSE(gap.isChecksumValid());
}

}  // namespace
