// Battery handlers: forwarding through the adapter; batteries have no
// settable property.
#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

// Battery calls reach m_API with nothing but the battery's m_Adapter, so the adapter alone decides
// which battery answers. A property read empties the caller's list, lets m_API fill it, then sets
// the status icons and adds the location. The operation calls hand back m_API's code unchanged,
// while both setters refuse without calling m_API.
int IPLUGINAPI_IMPL::GetBatteryProperties(CDWYVORMLIBBattery& battery, std::vector<PI::CProperty>& list,
                                          PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_BATTERY, "ENTER BatteryGetProperties (%d)", battery.m_Adapter);
  list.clear();
  const int rc = m_API.GetBatteryProperties(battery.m_Adapter, list, id);
  // Three statuses share the icon 24003: 40150, 40035 and 40036. 40095 gives 24001, and a status
  // not named here falls to 24002.
  SetStatusIcons(list, [](int v) {
    return v == 40095 ? 24001 : (v == 40150 || v == 40035 || v == 40036) ? 24003 : 24002;
  });
  AddLocation(list, id, battery.m_Location);
  WRAPPER_LEAVE(UNIT_BATTERY, "LEAVE BatteryGetProperties -> %d", rc);
  return rc;
}

// Nothing of a battery can be set; saying so beats a success that changed nothing.
int IPLUGINAPI_IMPL::SetBatteryProperty(CDWYVORMLIBBattery& battery, PI::CProperty&) {
  WRAPPER_ENTER(UNIT_BATTERY, "ENTER SetBatteryProperty (%d)", battery.m_Adapter);
  WRAPPER_LEAVE(UNIT_BATTERY, "LEAVE SetBatteryProperty -> %d", int(PI::ERR_INVALID_PROPERTY));
  return PI::ERR_INVALID_PROPERTY;
}

// The list is refused as a whole and not looked at, so even an empty one gets
// ERR_INVALID_PROPERTY.
int IPLUGINAPI_IMPL::SetBatteryProperties(CDWYVORMLIBBattery& battery, std::vector<PI::CProperty>&) {
  WRAPPER_ENTER(UNIT_BATTERY, "ENTER SetBatteryProperties (%d)", battery.m_Adapter);
  WRAPPER_LEAVE(UNIT_BATTERY, "LEAVE SetBatteryProperties -> %d", int(PI::ERR_INVALID_PROPERTY));
  return PI::ERR_INVALID_PROPERTY;
}

int IPLUGINAPI_IMPL::GetBatteryOperations(CDWYVORMLIBBattery& battery, std::vector<PI::COperation>& list) {
  WRAPPER_ENTER(UNIT_BATTERY, "ENTER GetBatteryOperation (%d)", battery.m_Adapter);
  // Emptied first, so that entries of an earlier call cannot pass for this battery's when m_API
  // fails.
  list.clear();
  const int rc = m_API.GetBatteryOperations(battery.m_Adapter, list);
  WRAPPER_LEAVE(UNIT_BATTERY, "LEAVE GetBatteryOperations () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::CheckBatteryOperation(CDWYVORMLIBBattery& battery, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_BATTERY, "ENTER CheckBatteryOperation (%d)", battery.m_Adapter);
  const int rc = m_API.CheckBatteryOperation(battery.m_Adapter, operation);
  WRAPPER_LEAVE(UNIT_BATTERY, "LEAVE BatteryCheckOperation () -> %d", rc);
  return rc;
}

// The check is not run first here; a caller that wants it calls CheckBatteryOperation itself.
int IPLUGINAPI_IMPL::ExecuteBatteryOperation(CDWYVORMLIBBattery& battery, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_BATTERY, "ENTER ExecuteBatteryOperation (%d)", battery.m_Adapter);
  const int rc = m_API.ExecuteBatteryOperation(battery.m_Adapter, operation);
  WRAPPER_LEAVE(UNIT_BATTERY, "LEAVE BatteryExecuteOperation () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
