// Feeds arbitrary command and parameter texts to fsaExecute over the two
// simulated FSA controllers: the input up to its first NUL is the command,
// the rest the parameters. Answers must stay inside the buffers given,
// small or large.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rivfsax/fsax.h"
#include "sim/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The system stays installed for the whole run; at exit the root and its
  // controller threads end before the simulator goes.
  static sim::System* system = [] {
    sim::Options options;
    // Stepped time, this thread driving it: the library's sleeps (up to half
    // a minute) end at once instead of taking real time as on the live
    // clock, and the controllers' threads wait without spinning meanwhile.
    options.clock_mode = sim::Clock::Mode::Stepped;
    sim::System* s = sim::System::from_file(FSA_TWO_SCENARIO, options).release();
    // Nothing here reads the request logs; filling them up to their limit
    // made each input keep what it allocated, and libFuzzer then searched
    // the whole heap for a leak after each one.
    s->set_log_limit(0);
    sim::install(*s);
    std::vector<char> config(1 << 20, 0);
    fsaxGetSystemConfig(config.data(), config.size());
    std::atexit([] {
      fsaFinish();
      sim::uninstall();
    });
    return s;
  }();
  (void)system;
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t commandLength = split != nullptr ? size_t(split - data) : size;
  std::vector<char> command(data, data + commandLength);
  command.push_back(0);
  std::vector<char> params;
  if (split != nullptr) {
    params.assign(split + 1, data + size);
    params.push_back(0);
  }
  // Small and large answer buffers alike.
  const unsigned long resultSize = size % 2 ? 64 : 1 << 18, errorSize = size % 3 ? 64 : 4096;
  // The large blocks are kept for the run (exactly their size, so a write
  // past them is still caught): a fresh quarter megabyte per input was
  // mapped and zeroed each time.
  static std::vector<char> largeResult(1 << 18), largeError(4096);
  std::vector<char> smallResult(64), smallError(64);
  std::vector<char>& result = resultSize == 64 ? smallResult : largeResult;
  std::vector<char>& error = errorSize == 64 ? smallError : largeError;
  unsigned long resultLength = resultSize, errorLength = errorSize;
  fsaExecute(command.data(), commandLength, params.empty() ? nullptr : params.data(),
             params.empty() ? 0 : params.size() - 1, result.data(), &resultLength, error.data(), &errorLength);
  return 0;
}
