// Feeds arbitrary adapter-information (FIB 703) and supplement (FIB 706)
// replies to the enumeration filler: any options word, platform and OEM
// word, any supplement text with or without its terminator. The record's
// wide texts must stay terminated inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "fsa/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aacabi::AdapterInfo info;
  aacabi::AdapterSupplement supplement;
  std::memset(&info, 0, sizeof info);
  std::memset(&supplement, 0xFF, sizeof supplement);
  size_t n = size < sizeof info ? size : sizeof info;
  std::memcpy(&info, data, n);
  if (size > sizeof info) {
    size_t m = size - sizeof info < sizeof supplement ? size - sizeof info : sizeof supplement;
    std::memcpy(&supplement, data + sizeof info, m);
  }
  _tagFSA_ADAPTER_ENUM_INFO record;
  std::memset(&record, 0, sizeof record);
  PopulateOSIndependentPartAdapterEnum(&record, &info, size > sizeof info ? &supplement : nullptr);
  if (wcsnlen(record.adapterTypeText, 18) >= 18) std::abort();
  PopulateOSIndependentPartAdapterEnum(&record, nullptr, nullptr);
  if (record.adapterType != 0 || record.adapterTypeText[0] != 0) std::abort();
  return 0;
}
