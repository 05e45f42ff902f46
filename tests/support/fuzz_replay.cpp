// Replays a fuzz target's seeds as a regular test: linked with the target's
// source instead of libFuzzer, it feeds the entry each file of the folders
// (or the files) named on its command line. The target aborts on what it
// finds wrong; a folder without seeds is a failure, so a target never goes
// untested for lack of them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::string> Files(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {path};
  std::vector<std::string> out;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string p = path + "/" + e->d_name;
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(p);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::vector<std::string> files = Files(argv[i]);
    if (files.empty()) {
      std::fprintf(stderr, "no seeds in %s\n", argv[i]);
      status = 1;
      continue;
    }
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::printf("seed %s (%zu bytes)\n", f.c_str(), bytes.size());
      std::fflush(stdout);  // the last line names the seed when the target aborts
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu seed(s) of %s replayed\n", files.size(), argv[i]);
  }
  return status;
}
