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
  for (auto& method : *methods) {
    std::vector<char> params(data + 2, data + size);
    params.push_back(0);
    // Guard bytes after each block catch a write past its end.
    std::vector<char> result(resultSize + 8, '\x5a'), error(errorSize + 8, '\x5a');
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
