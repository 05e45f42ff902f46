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

  const int numbered = HostNumber(adapter);
  const int hostNumber = numbered != -1 ? numbered : adapter.m_Adapter;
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

int IPLUGINAPI_IMPL::HostNumber(const CDWYVORMLIBAdapter& adapter) const {
  for (const PI::CAdapterID& a : m_AdapterIDs)
    if (a.m_Bus == adapter.m_PciBus && a.m_Device == adapter.m_PciDevice && a.m_Function == adapter.m_PciFunction &&
        a.m_HostNumber != -1)
      return a.m_HostNumber;
  return -1;
}

// The host numbers the adapters it was given at the start, in their order,
// so an adapter that could not be read then has no number of the host's,
// and its own index may be another's number. It takes its index when no
// other adapter shows that number, else the lowest number none shows, and
// keeps it; the legacy plug-in, which names adapters by these numbers, is
// told the same.
void IPLUGINAPI_IMPL::NumberArrivedAdapters() {
  if (!m_HostNumbered) return;
  auto known = [this](const CDWYVORMLIBAdapter& a) {
    for (const PI::CAdapterID& e : m_AdapterIDs)
      if (e.m_Bus == a.m_PciBus && e.m_Device == a.m_PciDevice && e.m_Function == a.m_PciFunction) return true;
    return false;
  };
  std::vector<PI::CAdapterID> added;
  for (const CDWYVORMLIBAdapter& a : m_Adapters) {
    if (known(a)) continue;
    // Taken: a number an adapter shows, or one the host or an earlier
    // arrival gave to an adapter that is away now.
    auto taken = [&](int n) {
      for (const PI::CAdapterID& e : m_AdapterIDs)
        if (e.m_HostNumber == n) return true;
      for (const CDWYVORMLIBAdapter& o : m_Adapters)
        if (&o != &a && HostNumber(o) == -1 && o.m_Adapter == n) return true;
      return false;
    };
    int number = a.m_Adapter;
    if (number < 0 || taken(number))
      for (number = 0; taken(number);) ++number;
    m_AdapterIDs.push_back(PI::CAdapterID(a.m_PciBus, a.m_PciDevice, a.m_PciFunction, a.m_Adapter, number));
    added.push_back(m_AdapterIDs.back());
  }
  // The legacy plug-ins add what they are given to what they have.
  if (!added.empty()) m_API.SetAdapterIDs(added);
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
