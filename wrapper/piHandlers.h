// Small helpers the per-kind handlers share.
#pragma once

#include <string>
#include <vector>

#include "piDWYVormLib.h"

namespace NAMESPACE_piDWYVormLib {

// A property the wrapper adds itself (not settable).
inline PI::CProperty MakeText(int id, const std::string& text) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(text);
  return p;
}
inline PI::CProperty MakeNumber(int id, long long value) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(static_cast<unsigned long long>(value));
  return p;
}

// Location property of every kind.
inline void AddLocation(std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id, const std::string& location) {
  if (int(id) != 1 && int(id) != 30137) return;
  PI::CProperty p = MakeText(30137, location);
  p.SetSupportedClient(0);
  list.push_back(p);
}

// Activities whose remaining time is estimated.
inline bool RunningActivity(int activity) {
  switch (activity) {
    case 40096:
    case 40103:
    case 40104:
    case 40105:
    case 40106:
    case 40164:
    case 40217: return true;
    default: return false;
  }
}

// Current value of a choice or range property; false when it has none.
inline bool ChoiceValue(const PI::CProperty& p, int& value) { return p.GetValue(value) == 0; }

// Sets the icon of every status property 30017 by its value.
template <typename IconOf>
void SetStatusIcons(std::vector<PI::CProperty>& list, IconOf iconOf) {
  for (PI::CProperty& p : list) {
    if (int(p.GetID()) != 30017) continue;
    int value = 0;
    ChoiceValue(p, value);
    p.SetIconID(iconOf(value));
  }
}

}  // namespace NAMESPACE_piDWYVormLib

#define WRAPPER_ENTER(unit, text, index) WRAPPER_TRACE(2, unit).Format(text) << (index)
#define WRAPPER_LEAVE(unit, text, rc) WRAPPER_TRACE(2, unit).Format(text) << (rc)
