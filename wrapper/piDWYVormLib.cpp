// The library face of the wrapper: the two C entry points the host binds,
// the plug-in object's life and the command dispatch of Execute.
#include "piDWYVormLib.h"

#include "pi/PIDispatch.h"
#include "pi/PIPlugin.h"

namespace NAMESPACE_piDWYVormLib {

void CObjectLists::Clear() {
  m_Adapters.clear();
  m_Batteries.clear();
  m_Ports.clear();
  m_Enclosures.clear();
  m_PhysicalDrives.clear();
  m_LogicalDrives.clear();
  m_Fans.clear();
  m_Sensors.clear();
  m_PowerSupplies.clear();
}

bool CObjectLists::Empty() const {
  return m_Adapters.empty() && m_Batteries.empty() && m_Ports.empty() && m_Enclosures.empty() &&
         m_PhysicalDrives.empty() && m_LogicalDrives.empty() && m_Fans.empty() && m_Sensors.empty() &&
         m_PowerSupplies.empty();
}

IPLUGINAPI_IMPL::IPLUGINAPI_IMPL()
    : m_Adapters(m_Lists.m_Adapters),
      m_Batteries(m_Lists.m_Batteries),
      m_Ports(m_Lists.m_Ports),
      m_Enclosures(m_Lists.m_Enclosures),
      m_PhysicalDrives(m_Lists.m_PhysicalDrives),
      m_LogicalDrives(m_Lists.m_LogicalDrives),
      m_Fans(m_Lists.m_Fans),
      m_Sensors(m_Lists.m_Sensors),
      m_PowerSupplies(m_Lists.m_PowerSupplies) {
  m_ConfigFile.SetFileName(std::string(g_Build.m_ModuleName) + ".ini");
}

IPLUGINAPI_IMPL::~IPLUGINAPI_IMPL() {
  // A host that skipped command 3 must not leave a worker running on freed
  // members or the legacy library loaded behind the object.
  if (!isWorkerStopped()) {
    stopWorker();
    while (!isWorkerStopped()) PI::Sleep(10);
  } else if (m_legacyLib.IsLoaded()) {
    unloadLegacyPlugin();
  }
}

int IPLUGINAPI_IMPL::Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) {
  // A setting or an operation that changes the controller wakes the worker at once.
  return PI::DispatchCommand(*this, command, id, buffer, [this](PI::_COMMAND, const PI::COperation* operation) {
    if (!operation || operation->GetAccessType() == 2) m_ForceWorker.Set();
  });
}

}  // namespace NAMESPACE_piDWYVormLib

using NAMESPACE_piDWYVormLib::IPLUGINAPI_IMPL;

PI_PLUGIN_EXPORT int createIf(IPLUGINAPI** out) {
  return PI::CreatePluginObject<IPLUGINAPI_IMPL>(out, int(NAMESPACE_piDWYVormLib::Module().GetNumber()));
}

PI_PLUGIN_EXPORT void releaseIf(IPLUGINAPI** p) { PI::ReleasePluginObject(p); }
