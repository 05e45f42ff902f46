// Feeds arbitrary text to zandu.check as its report, in both reading modes:
// every run must end in a status of 0-255 and write at most one verdict line
// that begins "ZNDC: ".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "zandu_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* mode : {"0", "1"}) {
    FILE* in = fmemopen(const_cast<uint8_t*>(size ? data : reinterpret_cast<const uint8_t*>("")), size ? size : 1, "r");
    if (!in) return 0;
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    if (!out) {
      fclose(in);
      return 0;
    }
    char arg0[] = "zandu.check";
    char arg1[2] = {mode[0], 0};
    char* argv[] = {arg0, arg1, nullptr};
    int status = ZndcRun(2, argv, in, out);
    fclose(in);
    fclose(out);
    if (status < 0 || status > 255) std::abort();
    if (len != 0 && (std::strncmp(text, "ZNDC: ", 6) != 0 || std::strchr(text, '\n') != text + len - 1)) std::abort();
    free(text);
  }
  return 0;
}
