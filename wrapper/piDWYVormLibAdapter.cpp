// Adapter handlers: forwarding to the translation layer, the adapter
// properties only the wrapper knows (host adapter number, location), and the
// busy marks of adapter-level reconfigurations.
#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

int IPLUGINAPI_IMPL::GetAdapterProperties(CDWYVORMLIBAdapter& adapter, std::vector<PI::CProperty>& list,
                                          PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_ADAPTER, "ENTER AdapterGetProperties (%d)", adapter.m_Adapter);
  list.clear();
  const PI::_PROPERTY_ID asked = int(id) == 30042 ? PI::_PROPERTY_ID(30041) : id;
  const int rc = m_API.GetAdapterProperties(adapter.m_Adapter, list, asked);

  int hostNumber = adapter.m_Adapter;
  for (const PI::CAdapterID& a : m_AdapterIDs) {
    if (a.m_Bus == adapter.m_PciBus && a.m_Device == adapter.m_PciDevice && a.m_Function == adapter.m_PciFunction &&
        a.m_HostNumber != -1) {
      hostNumber = a.m_HostNumber;
      break;
    }
  }
  for (PI::CProperty& p : list) {
    int value = 0;
    switch (int(p.GetID())) {
      case 30017:
        p.SetHelpID(23077);
        ChoiceValue(p, value);
        p.SetIconID(value == 40095 ? 24099 : value == 40150 ? 24098 : 24000);
        break;
      case 30033:
        ChoiceValue(p, value);
        if (value == 40158 || value == 40161 || value == 40243) {
          p.SetConfirmationType(1);
          p.SetConfirmationID(1);
        } else {
          p.SetConfirmationType(2);
          p.SetConfirmationID(22067);
        }
        break;
      case 30041:
        if (adapter.GetType() != KIND_ADAPTER_SCSI) {
          p.SetID(30042);
          p.SetNameID(35007);
        }
        break;
      default: break;
    }
  }
  if (int(id) == 1 || int(id) == 30120) {
    PI::CProperty p = MakeNumber(30120, hostNumber);
    p.SetNameID(35004);
    p.SetHelpID(23009);
    list.push_back(p);
  }
  AddLocation(list, id, adapter.m_Location);
  WRAPPER_LEAVE(UNIT_ADAPTER, "LEAVE AdapterGetProperties -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetAdapterProperty(CDWYVORMLIBAdapter& adapter, PI::CProperty& property) {
  WRAPPER_ENTER(UNIT_ADAPTER, "ENTER SetAdapterProperty (%d)", adapter.m_Adapter);
  const int rc = m_API.SetAdapterProperty(adapter.m_Adapter, property);
  WRAPPER_LEAVE(UNIT_ADAPTER, "LEAVE SetAdapterProperty -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetAdapterProperties(CDWYVORMLIBAdapter& adapter, std::vector<PI::CProperty>& list) {
  WRAPPER_ENTER(UNIT_ADAPTER, "ENTER SetAdapterProperties (%d)", adapter.m_Adapter);
  const int rc = m_API.SetAdapterProperties(adapter.m_Adapter, list);
  WRAPPER_LEAVE(UNIT_ADAPTER, "LEAVE SetAdapterProperties -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::GetAdapterOperations(CDWYVORMLIBAdapter& adapter, std::vector<PI::COperation>& list) {
  WRAPPER_ENTER(UNIT_ADAPTER, "ENTER GetAdapterOperation (%d)", adapter.m_Adapter);
  list.clear();
  const int rc = m_API.GetAdapterOperations(adapter.m_Adapter, list);
  WRAPPER_LEAVE(UNIT_ADAPTER, "LEAVE GetAdapterOperations () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::CheckAdapterOperation(CDWYVORMLIBAdapter& adapter, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_ADAPTER, "ENTER CheckAdapterOperation (%d)", adapter.m_Adapter);
  const int rc = m_API.CheckAdapterOperation(adapter.m_Adapter, operation);
  WRAPPER_LEAVE(UNIT_ADAPTER, "LEAVE AdapterCheckOperation () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::ExecuteAdapterOperation(CDWYVORMLIBAdapter& adapter, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_ADAPTER, "ENTER ExecuteAdapterOperation (%d)", adapter.m_Adapter);
  const int op = int(operation.GetID());
  if (op == 50000 || op == 50007 || op == 50011 || op == 50051) BeginReconfiguration();
  const int rc = m_API.ExecuteAdapterOperation(adapter.m_Adapter, operation);
  if (rc != 0) AbortReconfiguration();
  WRAPPER_LEAVE(UNIT_ADAPTER, "LEAVE AdapterExecuteOperation () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
