// Fuzz target: reading the host command buffer's primitives from any bytes.
// The first input byte picks the order of reads, the rest is the buffer.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tlxx/buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t plan = data[0];
  TLXX::CBuffer b(data + 1, size - 1);
  b.StartRead();
  for (int step = 0; step < 64 && b.Good() && !b.AtEnd(); ++step) {
    switch ((plan + step) % 9) {
      case 0: {
        bool v;
        b >> v;
        break;
      }
      case 1: {
        unsigned short v;
        b >> v;
        break;
      }
      case 2: {
        int v;
        b >> v;
        break;
      }
      case 3: {
        unsigned long long v;
        b >> v;
        break;
      }
      case 4: {
        double v;
        b >> v;
        break;
      }
      case 5: {
        std::string v;
        b >> v;
        break;
      }
      case 6: {
        std::vector<uint8_t> v;
        b >> v;
        break;
      }
      case 7: {
        std::vector<std::string> v;
        b >> v;
        break;
      }
      case 8: {
        std::list<std::vector<int>> v;
        b >> v;
        break;
      }
    }
  }
  return 0;
}
