// Feeds arbitrary bytes to the ini reader: parsing, lookups, edits and the
// rewrite must never crash, and what is written must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlx/exceptions.h"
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
      try {
        key.GetValue(v);
      } catch (const TLX::Exceptions::CException&) {
      }
      (void)s.FindKey(key.GetName());
    }
  }
  // Edits with names taken from the input: refused or applied, never a crash.
  std::string name(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
  try {
    ini.GetSection(name, true).SetValue(name, int64_t(size));
  } catch (const TLX::Exceptions::CException&) {
  }
  try {
    ini.GetSection("Config.0", true).SetValue("k", name);
  } catch (const TLX::Exceptions::CException&) {
  }

  CIniFile again;
  again.ParseText(CSubStringRef(once));
  if (again.GetText().StdString() != once) std::abort();
  std::string edited = ini.GetText().StdString();
  again.ParseText(CSubStringRef(edited));
  if (again.GetText().StdString() != edited) std::abort();
  return 0;
}
