// Fuzz target: the storage library's XML command format, the command text
// (name and target address) and a logical-drive specification.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ApiParameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> command(data, data + size), params(data, data + size);
  try {
    ApiParameterReader reader(command.data(), size);
    Addr target;
    const char* name = reader.parseCommand(&target);
    if (name != nullptr && (name < command.data() || name >= command.data() + size)) __builtin_trap();
    (void)target.getType();
    // What is read back writes again and reads to the same name and address.
    if (name != nullptr && std::strchr(name, '"') == nullptr) {
      ApiParameterWriter writer(0);
      writer.writeCommand(name, &target);
      std::vector<char> again(writer.getStream().getData(),
                              writer.getStream().getData() + writer.getStream().getLength());
      ApiParameterReader back(again.data(), again.size());
      Addr backTarget;
      const char* backName = back.parseCommand(&backTarget);
      if (backName == nullptr || std::strcmp(backName, name) != 0 || backTarget != target) __builtin_trap();
    }
  } catch (const SimpleXmlException&) {
  }
  try {
    LogicalDriveSpec spec;
    ApiParameterReader reader(params.data(), size);
    reader.parseLogicalDriveSpec(spec);
    if (std::strlen(spec.logicalName) > 31) __builtin_trap();
  } catch (const SimpleXmlException&) {
  }
  return 0;
}
