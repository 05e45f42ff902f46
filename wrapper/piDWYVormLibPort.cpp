// Port handlers: forwarding, plus the port number, name and location.
#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

// The port's own properties are appended even when the forwarded read failed, so a non-zero result
// can come with a list that is not empty.
int IPLUGINAPI_IMPL::GetPortProperties(CDWYVORMLIBPort& port, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_PORT, "ENTER GetPortProperties (%d)", port.m_Port);
  const int rc = m_API.GetPortProperties(port.m_Adapter, port.m_Port, list, id);
  // The number's property id depends on the port's kind: a SCSI channel answers to 30121, other
  // ports to 30122. Asking a SATA port for 30121 therefore adds nothing here.
  const int number = port.GetType() == KIND_SCSI_CHANNEL ? 30121 : 30122;
  if (int(id) == 1 || int(id) == number) {
    PI::CProperty p = MakeNumber(number, port.m_Port);
    p.SetSupportedClient(5);
    list.push_back(p);
  }
  if (int(id) == 1 || int(id) == 30007) {
    PI::CProperty p = MakeText(30007, port.m_Name);
    p.SetHelpID(23091);
    list.push_back(p);
  }
  AddLocation(list, id, port.m_Location);
  WRAPPER_LEAVE(UNIT_PORT, "LEAVE GetPortProperties -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetPortProperty(CDWYVORMLIBPort& port, PI::CProperty& property) {
  WRAPPER_ENTER(UNIT_PORT, "ENTER SetPortProperty (%d)", port.m_Port);
  // The legacy plug-in is addressed by adapter and port index, not by object id; Route has already
  // turned the id into this record.
  const int rc = m_API.SetPortProperty(port.m_Adapter, port.m_Port, property);
  WRAPPER_LEAVE(UNIT_PORT, "LEAVE SetPortProperty () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetPortProperties(CDWYVORMLIBPort& port, std::vector<PI::CProperty>& list) {
  WRAPPER_ENTER(UNIT_PORT, "ENTER SetPortProperties (%d)", port.m_Port);
  const int rc = m_API.SetPortProperties(port.m_Adapter, port.m_Port, list);
  WRAPPER_LEAVE(UNIT_PORT, "LEAVE SetPortProperties () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::GetPortOperations(CDWYVORMLIBPort& port, std::vector<PI::COperation>& list) {
  WRAPPER_ENTER(UNIT_PORT, "ENTER GetPortOperations (%d)", port.m_Port);
  // Emptied before the call, so operations left from an earlier query cannot mix with this port's.
  list.clear();
  const int rc = m_API.GetPortOperations(port.m_Adapter, port.m_Port, list);
  WRAPPER_LEAVE(UNIT_PORT, "LEAVE GetPortOperations () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::CheckPortOperation(CDWYVORMLIBPort& port, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_PORT, "ENTER CheckPortOperation (%d)", port.m_Port);
  const int rc = m_API.CheckPortOperation(port.m_Adapter, port.m_Port, operation);
  WRAPPER_LEAVE(UNIT_PORT, "LEAVE CheckPortOperation () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::ExecutePortOperation(CDWYVORMLIBPort& port, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_PORT, "ENTER ExecutePortOperation (%d)", port.m_Port);
  // Reached through Route's write side, so the port's record stays in place while the operation
  // runs. The legacy result goes back to the host unchanged.
  const int rc = m_API.ExecutePortOperation(port.m_Adapter, port.m_Port, operation);
  WRAPPER_LEAVE(UNIT_PORT, "LEAVE ExecutePortOperation () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
