// The fuzz target's corpus, run as a test: every seed and every truncation
// of it goes through the target's entry, which aborts on any inconsistency.
// With PI_WRITE_SEEDS=DIR set it first (re)writes the seed files there.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pi_samples.h"

// Feeds serialised host records to the fuzz target's entry, declared here with C linkage so that
// the name matches its definition. Seeds() builds one input for each record kind, a kind byte
// followed by the record's bytes. One test runs these inputs, the other runs the files of a seed
// folder, both cut at every length. Results of the entry are not looked at: a failure shows as an
// abort of the whole test process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

template <typename T>
std::vector<uint8_t> Seed(uint8_t kind, const T& record) {
  TLXX::CBuffer b;
  b.StartWrite();
  b << record;
  std::vector<uint8_t> bytes{kind};
  bytes.insert(bytes.end(), b.Bytes().begin(), b.Bytes().end());
  return bytes;
}

// Position and kind byte are the same number, so the file seed7 written below holds kind 7. Keep
// both in step when adding a record.
std::vector<std::vector<uint8_t>> Seeds() {
  using namespace pisamples;
  return {Seed(0, TextProperty()),
          Seed(1, FullOperation()),
          Seed(2, SampleObject()),
          Seed(3, SampleEvent(1)),
          Seed(4, PI::CAdapterID(1, 2, 3, 0, 0)),
          Seed(5, SampleLogicalDrive()),
          Seed(6, SampleLogicalDrive().GetContainer(0)),
          Seed(7, PI::CDrive(1, 2, 3)),
          Seed(8, SampleLevel()),
          Seed(9, PI::CMigration(1, 2)),
          Seed(10, EveryPropertyForm()),
          Seed(11, std::vector<PI::COperation>{FullOperation()}),
          Seed(12, std::vector<PI::CObject>{SampleObject(), SampleObject()}),
          Seed(13, std::vector<PI::CAdapterID>{PI::CAdapterID(1, 2, 3, 0, 0)}),
          Seed(14, std::vector<PI::CEvent>{SampleEvent(1), SampleEvent(2)}),
          Seed(15, std::vector<PI::CLevel>{SampleLevel()})};
}

TEST(PIFuzzCorpus, SeedsAndEveryTruncationGoThroughCleanly) {
  const std::vector<std::vector<uint8_t>> seeds = Seeds();
  // The folder has to exist already, as ofstream creates files but no directories.
  if (const char* dir = std::getenv("PI_WRITE_SEEDS")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream f(std::string(dir) + "/seed" + std::to_string(i), std::ios::binary);
      f.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
  }
  // Both ends count: a seed of 3 bytes is passed with lengths 0, 1, 2 and 3.
  for (const std::vector<uint8_t>& s : seeds)
    for (size_t len = 0; len <= s.size(); ++len) LLVMFuzzerTestOneInput(s.data(), len);
}

TEST(PIFuzzCorpus, ShippedSeedFilesGoThroughCleanly) {
  const std::string dir = VZ_PIBUFFER_SEEDS;
  DIR* d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no seed folder " << dir;
  int files = 0;
  while (dirent* e = readdir(d)) {
    // Leaves out the entries . and .. along with hidden files.
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t len = 0; len <= bytes.size(); ++len) LLVMFuzzerTestOneInput(bytes.data(), len);
    ++files;
  }
  closedir(d);
  // A missing folder skips the test, but a folder without seeds fails it.
  EXPECT_GT(files, 0);
}

}  // namespace
