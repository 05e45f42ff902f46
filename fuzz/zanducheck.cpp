// Feeds arbitrary text to zandu.check as its report, in both reading modes
// and under a command line taken from the input's first line:
// every run must end in a status of 0-255 and write at most one verdict line
// that begins "ZNDC: ".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "zandu_check.h"

namespace {

// One run over the report text with the arguments given; the status and
// the verdict line are checked.
void ZcRun(std::vector<std::string> args, const uint8_t* data, size_t size) {
  FILE* in = fmemopen(const_cast<uint8_t*>(size ? data : reinterpret_cast<const uint8_t*>("")), size ? size : 1, "r");
  if (!in) return;
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  if (!out) {
    fclose(in);
    return;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int status = ZndcRun(int(args.size()), argv.data(), in, out);
  fclose(in);
  fclose(out);
  if (status < 0 || status > 255) std::abort();
  if (len != 0 && (std::strncmp(text, "ZNDC: ", 6) != 0 || std::strchr(text, '\n') != text + len - 1)) std::abort();
  free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* mode : {"0", "1"}) ZcRun({"zandu.check", mode}, data, size);
  // The command line from the input too: its first line, cut at spaces,
  // with the rest as the report.
  const uint8_t* eol = static_cast<const uint8_t*>(std::memchr(data, '\n', size < 64 ? size : 64));
  if (eol != nullptr) {
    std::vector<std::string> args{"zandu.check"};
    std::string line(reinterpret_cast<const char*>(data), size_t(eol - data));
    for (size_t at = 0; at <= line.size() && args.size() < 6;) {
      size_t space = line.find(' ', at);
      if (space == std::string::npos) space = line.size();
      args.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    ZcRun(args, eol + 1, size - size_t(eol + 1 - data));
  }
  return 0;
}
