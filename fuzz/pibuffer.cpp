// Fuzz target: host records read from arbitrary bytes. The first byte picks
// the record or list kind; the rest is handed to the buffer as it is. A read
// that succeeds must write back to bytes that read again to the same record.
#include <pi/pi.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

template <typename T>
void Check(const uint8_t* data, size_t size) {
  TLXX::CBuffer in(data, size);
  if (!in.StartRead()) return;
  T record{};
  in >> record;
  if (in.Fail()) return;
  TLXX::CBuffer out;
  out.StartWrite();
  out << record;
  TLXX::CBuffer again(out.Bytes());
  T copy{};
  if (!again.StartRead()) std::abort();
  again >> copy;
  if (again.Fail() || !(copy == record) || !again.AtEnd()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0];
  data += 1;
  size -= 1;
  switch (kind % 16) {
    case 0: Check<PI::CProperty>(data, size); break;
    case 1: Check<PI::COperation>(data, size); break;
    case 2: Check<PI::CObject>(data, size); break;
    case 3: Check<PI::CEvent>(data, size); break;
    case 4: Check<PI::CAdapterID>(data, size); break;
    case 5: Check<PI::CLogicalDrive>(data, size); break;
    case 6: Check<PI::CContainer>(data, size); break;
    case 7: Check<PI::CDrive>(data, size); break;
    case 8: Check<PI::CLevel>(data, size); break;
    case 9: Check<PI::CMigration>(data, size); break;
    case 10: Check<std::vector<PI::CProperty>>(data, size); break;
    case 11: Check<std::vector<PI::COperation>>(data, size); break;
    case 12: Check<std::vector<PI::CObject>>(data, size); break;
    case 13: Check<std::vector<PI::CAdapterID>>(data, size); break;
    case 14: Check<std::vector<PI::CEvent>>(data, size); break;
    default: Check<std::vector<PI::CLevel>>(data, size); break;
  }
  return 0;
}
