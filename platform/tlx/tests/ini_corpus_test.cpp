// The ini fuzz target's corpus, run as a test: every seed, every cut of it,
// and the malformed files people meet go through the target's entry, which
// aborts on a crash or on text that does not read back the same.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Feed(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(IniFuzzCorpus, MalformedFilesGoThroughCleanly) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += char((i * 167 + 13) & 0xFF);
  const std::string cases[] = {
      binary,
      "[Big]\nkey=" + std::string(1 << 20, 'x') + "\nafter=1\n",  // a line of 1 MB
      "[S]\nk=v",                                                 // no newline at the end
      "[S]\na=1\n[T]\nb=2\n[S]\na=3\n[s]\nc=4\n",                 // duplicate sections
      std::string("[S\0]\nk\0=v\0\n\xEF\xBB\xBF", 15),
      "\r\r\n\n[=]\n==\n[\n]\n",
  };
  for (const std::string& c : cases) Feed(c);
}

TEST(IniFuzzCorpus, ShippedSeedsAndEveryCutOfThemGoThroughCleanly) {
  const std::string dir = VZ_INI_SEEDS;
  DIR* d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no seed folder " << dir;
  int files = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t len = 0; len <= bytes.size(); ++len) Feed(bytes.substr(0, len));
    ++files;
  }
  closedir(d);
  EXPECT_GT(files, 0);
}

}  // namespace
