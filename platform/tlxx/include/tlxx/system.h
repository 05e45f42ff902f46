// What the toolkit reports of the running machine: the clock, the host name
// and the version of a loaded kernel module. Everything goes through the OS
// seam, so a simulated clock or sandbox applies.
#pragma once

#include <cstdint>
#include <string>

#include "tlxx/api.h"

#if __has_include("tlx/strings.h")
#include "tlx/strings.h"
#define TLXX_HAVE_TLX_STRINGS 1
#endif

namespace TLXX {

class TLXX_API CSystemTime_Lx {
 public:
  // Wall clock in milliseconds since the epoch.
  static uint64_t Now();
};

// The machine's host name; false (and an empty text) when it cannot be read.
TLXX_API bool hostname(std::string& name);

// Version text of a loaded kernel module, read from
// "/sys/module/<name>/version" (first line, blanks at the ends trimmed).
// A '-' in the name is also tried as '_', as the kernel names modules so.
// False and an empty text when the module or its version is unknown, and for
// a name that is empty, too long, or holds '/' or "..".
TLXX_API bool GetModuleVersion(const std::string& name, std::string& version);

#ifdef TLXX_HAVE_TLX_STRINGS
inline bool hostname(TLX::Strings::CSubStringVar& name) {
  std::string s;
  bool ok = hostname(s);
  name = s;
  return ok;
}

inline bool GetModuleVersion(const TLX::Strings::CSubStringRef& name, TLX::Strings::CSubStringVar& version) {
  std::string s;
  bool ok = GetModuleVersion(name.ToStdString(), s);
  version = s;
  return ok;
}
#endif

}  // namespace TLXX
