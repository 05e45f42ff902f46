// Handlers of a port's SAS enclosure: forwarding through the port.
#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

// An enclosure is addressed by its adapter and port together, and each handler passes that pair to
// the matching SASZendrix call of m_API and returns its code. Property reads also set the status
// icons and add the location after m_API has answered. No state is kept here between calls.
int IPLUGINAPI_IMPL::GetEnclosureProperties(CDWYVORMLIBEnclosure& enclosure, std::vector<PI::CProperty>& list,
                                            PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_ENCLOSURE, "ENTER GetEnclosureProperties (%d)", enclosure.m_Port);
  const int rc = m_API.GetSASZendrixEnclosureProperties(enclosure.m_Adapter, enclosure.m_Port, list, id);
  // 40095 gives 24032, 40150 gives 24034, and other statuses give 24033.
  // GetPhysicalDriveProperties uses the same three numbers for enclosures listed among the
  // physical drives, so change both together.
  SetStatusIcons(list, [](int v) { return v == 40095 ? 24032 : v == 40150 ? 24034 : 24033; });
  AddLocation(list, id, enclosure.m_Location);
  WRAPPER_LEAVE(UNIT_ENCLOSURE, "LEAVE GetEnclosureProperties -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetEnclosureProperty(CDWYVORMLIBEnclosure& enclosure, PI::CProperty& property) {
  WRAPPER_ENTER(UNIT_ENCLOSURE, "ENTER SetEnclosureProperty (%d)", enclosure.m_Port);
  const int rc = m_API.SetSASZendrixEnclosureProperty(enclosure.m_Adapter, enclosure.m_Port, property);
  WRAPPER_LEAVE(UNIT_ENCLOSURE, "LEAVE SetEnclosureProperty () -> %d", rc);
  return rc;
}

// The whole list goes down in one call and one code comes back for it; that code is passed on as
// it is, with no entry handled separately here.
int IPLUGINAPI_IMPL::SetEnclosureProperties(CDWYVORMLIBEnclosure& enclosure, std::vector<PI::CProperty>& list) {
  WRAPPER_ENTER(UNIT_ENCLOSURE, "ENTER SetEnclosureProperties (%d)", enclosure.m_Port);
  const int rc = m_API.SetSASZendrixEnclosureProperties(enclosure.m_Adapter, enclosure.m_Port, list);
  WRAPPER_LEAVE(UNIT_ENCLOSURE, "LEAVE SetEnclosureProperties () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::GetEnclosureOperations(CDWYVORMLIBEnclosure& enclosure, std::vector<PI::COperation>& list) {
  WRAPPER_ENTER(UNIT_ENCLOSURE, "ENTER GetEnclosureOperations (%d)", enclosure.m_Port);
  // Cleared before the call, so a failure cannot leave another object's operations in the list.
  list.clear();
  const int rc = m_API.GetSASZendrixEnclosureOperations(enclosure.m_Adapter, enclosure.m_Port, list);
  WRAPPER_LEAVE(UNIT_ENCLOSURE, "LEAVE GetEnclosureOperations () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::CheckEnclosureOperation(CDWYVORMLIBEnclosure& enclosure, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_ENCLOSURE, "ENTER CheckEnclosureOperation (%d)", enclosure.m_Port);
  const int rc = m_API.CheckSASZendrixEnclosureOperation(enclosure.m_Adapter, enclosure.m_Port, operation);
  WRAPPER_LEAVE(UNIT_ENCLOSURE, "LEAVE CheckEnclosureOperation () -> %d", rc);
  return rc;
}

// Unlike the adapter and logical-drive versions, this one makes no busy mark around the call.
int IPLUGINAPI_IMPL::ExecuteEnclosureOperation(CDWYVORMLIBEnclosure& enclosure, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_ENCLOSURE, "ENTER ExecuteEnclosureOperation (%d)", enclosure.m_Port);
  const int rc = m_API.ExecuteSASZendrixEnclosureOperation(enclosure.m_Adapter, enclosure.m_Port, operation);
  WRAPPER_LEAVE(UNIT_ENCLOSURE, "LEAVE ExecuteEnclosureOperation () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
