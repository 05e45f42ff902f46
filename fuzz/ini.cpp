// Feeds arbitrary bytes to the ini reader: parsing, lookups, edits and the
// rewrite must never crash, and what is written must read back the same.
// Numbers and names are checked with the forms that do not throw, as most
// values are not numbers and most names not usable; where both number forms
// read a value they agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlx/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using TLX::INI_Files::CIniFile;
  using TLX::Strings::CSubStringRef;
  CIniFile ini;
  ini.ParseText(CSubStringRef(reinterpret_cast<const char*>(data), size));
  std::string once = ini.GetText().StdString();

  // Walk everything that was read.
  for (size_t i = 0; i < ini.GetSectionCount(); ++i) {
    auto& s = ini.GetSectionAt(i);
    for (size_t k = 0; k < s.GetKeyCount(); ++k) {
      auto& key = s.GetKeyAt(k);
      int64_t v;
      uint64_t u;
      const bool signedOk = key.TryGetValue(v), unsignedOk = key.TryGetValue(u);
      if (signedOk && v > 0 && (!unsignedOk || u != uint64_t(v))) std::abort();
      (void)s.FindKey(key.GetName());
    }
  }
  // Edits with names taken from the input: what the checks let through is
  // applied without an exception (one escaping would end the run).
  const CSubStringRef name(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
  if (CIniFile::IsSectionName(name) && CIniFile::IsKeyName(name))
    ini.GetSection(name, true).SetValue(name, int64_t(size));
  if (CIniFile::IsValueText(name)) ini.GetSection("Config.0", true).SetValue("k", name);

  CIniFile again;
  again.ParseText(CSubStringRef(once));
  if (again.GetText().StdString() != once) std::abort();
  std::string edited = ini.GetText().StdString();
  again.ParseText(CSubStringRef(edited));
  if (again.GetText().StdString() != edited) std::abort();
  return 0;
}
