// Feeds arbitrary command lines and script files to vzhost's checks. Input
// byte 0, bit 0 set: the rest is a script file's text; clear: the rest is a
// command line, its words separated by NUL bytes. Either is taken or refused
// with a usage error, never a crash; nothing is loaded or run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vzhost/Cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  if (data[0] & 1) {
    if (!vzhost::CheckScriptText(rest, error) && error.empty()) std::abort();
    return 0;
  }
  std::vector<std::string> words{"vzhost"};
  size_t pos = 0;
  while (pos <= rest.size() && words.size() < 64) {
    size_t nul = rest.find('\0', pos);
    if (nul == std::string::npos) nul = rest.size();
    words.push_back(rest.substr(pos, nul - pos));
    pos = nul + 1;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  vzhost::CheckCommandLine(int(words.size()), argv.data(), error);
  return 0;
}
