// Fans of an enclosure device: properties only, read through the device.
#include <stdio.h>

#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

// Reads a fan's properties through m_API by adapter, port, target and index, then adds status
// icons, the location and a name made from the index.
int IPLUGINAPI_IMPL::GetFanProperties(CDWYVORMLIBFan& part, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_FAN, "ENTER GetFanProperties (%d)", part.m_Target);
  list.clear();
  const int rc = m_API.GetFanProperties(part.m_Adapter, part.m_Port, part.m_Target, part.m_Index, list, id);
  SetStatusIcons(list, [](int v) { return (v == 40095 || v == 40163) ? 24018 : 24019; });
  AddLocation(list, id, part.m_Location);
  if (int(id) == 1 || int(id) == 30007) {
    char name[48];
    // Index 2 gives "Fan (2)", the index as stored; 48 bytes hold the longest int.
    snprintf(name, sizeof name, "Fan (%d)", part.m_Index);
    list.push_back(MakeText(30007, name));
  }
  WRAPPER_LEAVE(UNIT_FAN, "LEAVE GetFanProperties () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
