// Temperature sensors of an enclosure device: properties only, read through the device.
#include <stdio.h>

#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

// Answers a property read for one temperature sensor: the legacy plug-in fills the list, the
// wrapper sets the status icons and appends location and name, and the legacy return code goes
// back unchanged.
int IPLUGINAPI_IMPL::GetSensorProperties(CDWYVORMLIBSensor& part, std::vector<PI::CProperty>& list,
                                         PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_SENSOR, "ENTER GetSensorProperties (%d)", part.m_Target);
  list.clear();
  const int rc =
      m_API.GetTemperatureSensorProperties(part.m_Adapter, part.m_Port, part.m_Target, part.m_Index, list, id);
  SetStatusIcons(list, [](int v) { return v == 40095 ? 24046 : v == 40150 ? 24048 : 24047; });
  AddLocation(list, id, part.m_Location);
  // Id 1 asks for the whole set, so it gets the name too; index 0 gives "Temp. Sensor (0)".
  if (int(id) == 1 || int(id) == 30007) {
    char name[48];
    snprintf(name, sizeof name, "Temp. Sensor (%d)", part.m_Index);
    list.push_back(MakeText(30007, name));
  }
  WRAPPER_LEAVE(UNIT_SENSOR, "LEAVE GetSensorProperties () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
