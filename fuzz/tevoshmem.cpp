// An arbitrary adapter event file for the TEVO library, read as 520-byte
// records holding stored events. Input: a byte (0xFF: the rest is repeated
// to a file longer than the 99 records kept), then the file. The count must
// be the whole records kept; the first records, the last (and one on either
// side of the list) are fetched, every valid event among them written as the
// event text, which must be one element whatever its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/WkrGetEvents.h"
#include "memfs.h"
#include "model/ShMem.h"

namespace {
volatile unsigned g_sSink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session session;
  const char* path = "/var/lock/StorShMem-512-0";
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] == 0xFF && !bytes.empty()) {
    const size_t tail = bytes.size() % sizeof(GenericRecord);
    while (bytes.size() < ShMem::kCapacity * sizeof(GenericRecord)) bytes += bytes;
    bytes.resize(ShMem::kCapacity * sizeof(GenericRecord) + tail);
  }
  size = bytes.size();
  memfs::state().files[path] = bytes;
  memfs::state().files["/var/lock/.StorLock-512"] = "";
  ShMem file(path);
  const int n = file.getRecordCount();
  const size_t whole = size / sizeof(GenericRecord);
  if (n < 0 || size_t(n) != (whole < ShMem::kCapacity ? whole : ShMem::kCapacity - 1)) std::abort();
  GenericRecord r;
  unsigned sum = 0;
  // Past the first records a long file is the input again: its last one is
  // read, the rest only counted.
  for (int i = -1; i <= n; i = i < 8 ? i + 1 : std::max(i + 1, n - 1)) {
    file.getRecord(&r, i);
    TEVO_EVENT e;
    std::memcpy(&e, r.data, sizeof e);
    if (!WkrGetEvents::isEventValid(e.log)) continue;
    std::string text;
    WkrGetEvents::toXML(&e, text);
    size_t quotes = 0, opens = 0;
    for (char c : text) {
      quotes += c == '"';
      opens += c == '<';
    }
    if (opens != 2 || quotes % 2 != 0) std::abort();
    sum += unsigned(text.size());
  }
  file.getFirstRecord(&r);
  sum += r.size;
  file.getLastRecord(&r);
  sum += r.kind;
  g_sSink = sum;
  return 0;
}
