// Fuzz target: every command object of the storage library run through
// Execute over arbitrary parameter text, with small borrowed result and error
// blocks. The first two bytes choose the block sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ApiRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t resultSize = data[0] % 80, errorSize = data[1] % 80;
  // The commands are made once: they keep nothing from a run but the log.
  static rivtest::CallLog log;
  static auto* methods = new std::vector<std::unique_ptr<ApiMethod>>(rivtest::makeAllRecorders(log));
  // One copy of the text and one pair of blocks per input, refilled before
  // each command (the parser writes into its text): a fresh allocation per
  // command was most of the run under the sanitizers.
  std::vector<char> params(size - 1);
  std::vector<char> result(resultSize + 8), error(errorSize + 8);
  for (auto& method : *methods) {
    std::memcpy(params.data(), data + 2, size - 2);
    params.back() = 0;
    // Guard bytes after each block catch a write past its end.
    std::memset(result.data(), '\x5a', result.size());
    std::memset(error.data(), '\x5a', error.size());
    ApiParameterReader reader(params.data(), size - 2);
    ApiParameterWriter resultWriter(resultSize ? result.data() : nullptr, resultSize);
    ApiParameterWriter errorWriter(errorSize ? error.data() : nullptr, errorSize);
    try {
      const int rc = method->Execute(reader, resultWriter, errorWriter);
      if (rc > 0 || rc < -16) __builtin_trap();
      if (resultWriter.getStream().getLength() > resultSize || errorWriter.getStream().getLength() > errorSize)
        __builtin_trap();
    } catch (const SimpleXmlException&) {
    } catch (const VStreamException&) {
    }
    for (size_t i = resultSize; i < result.size(); ++i)
      if (result[i] != '\x5a') __builtin_trap();
    for (size_t i = errorSize; i < error.size(); ++i)
      if (error[i] != '\x5a') __builtin_trap();
  }
  return 0;
}
