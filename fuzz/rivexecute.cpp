// Fuzz target: the command objects of the storage library run through
// Execute over arbitrary parameter text, with small borrowed result and error
// blocks. The first byte chooses the command (one per input: running every
// command over each input held the run to a few hundred inputs a second as
// the texts grew), the next two the block sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ApiRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The commands are made once: they keep nothing from a run but the log.
  static rivtest::CallLog log;
  static auto* methods = new std::vector<std::unique_ptr<ApiMethod>>(rivtest::makeAllRecorders(log));
  ApiMethod& method = *(*methods)[data[0] % methods->size()];
  const uint32_t resultSize = data[1] % 80, errorSize = data[2] % 80;
  std::vector<char> params(data + 3, data + size);
  params.push_back(0);
  // Guard bytes after each block catch a write past its end.
  std::vector<char> result(resultSize + 8, '\x5a'), error(errorSize + 8, '\x5a');
  ApiParameterReader reader(params.data(), size - 3);
  ApiParameterWriter resultWriter(resultSize ? result.data() : nullptr, resultSize);
  ApiParameterWriter errorWriter(errorSize ? error.data() : nullptr, errorSize);
  try {
    const int rc = method.Execute(reader, resultWriter, errorWriter);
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
  return 0;
}
