// The library face of the wrapper: the two C entry points the host binds,
// the plug-in object's life and the command dispatch of Execute.
#include "piDWYVormLib.h"

#include <new>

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

namespace {

// Reads one request record; false for a missing, short or malformed buffer.
template <typename T>
bool ReadRequest(TLXX::CBuffer& buffer, T& record) {
  if (!buffer.StartRead()) return false;
  buffer >> record;
  return buffer.Good();
}

template <typename T>
void WriteAnswer(TLXX::CBuffer& buffer, const T& record) {
  buffer.StartWrite();
  buffer << record;
}

}  // namespace

int IPLUGINAPI_IMPL::Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) {
  switch (int(command)) {
    case 1: {
      std::vector<PI::CAdapterID> ids;
      const int rc = Initialize(ids);
      if (rc == 0) WriteAnswer(buffer, ids);
      return rc;
    }
    case 2: {
      std::vector<PI::CAdapterID> ids;
      if (!ReadRequest(buffer, ids)) return PI::ERR_INVALID_PARAMETER;
      return SetAdapterIDs(ids);
    }
    case 3: return DeInitialize();
    case 4: {
      std::vector<PI::CObject> objects;
      const int rc = GetTopology(objects);
      if (rc == 0) WriteAnswer(buffer, objects);
      return rc;
    }
    case 5: {
      std::vector<PI::CProperty> list;
      const int rc = GetProperties(id, list);
      if (rc == 0) WriteAnswer(buffer, list);
      return rc;
    }
    case 6: {
      PI::CProperty property;
      if (!ReadRequest(buffer, property)) return PI::ERR_INVALID_PARAMETER;
      const int rc = GetProperty(id, property);
      if (rc == 0) WriteAnswer(buffer, property);
      return rc;
    }
    case 7: {
      PI::CProperty property;
      if (!ReadRequest(buffer, property)) return PI::ERR_INVALID_PARAMETER;
      const int rc = SetProperty(id, property);
      if (rc == 0) m_ForceWorker.Set();
      return rc;
    }
    case 8: {
      std::vector<PI::CProperty> list;
      if (!ReadRequest(buffer, list)) return PI::ERR_INVALID_PARAMETER;
      const int rc = SetProperties(id, list);
      if (rc == 0) m_ForceWorker.Set();
      return rc;
    }
    case 9: {
      std::vector<PI::COperation> list;
      const int rc = GetOperations(id, list);
      if (rc == 0) WriteAnswer(buffer, list);
      return rc;
    }
    case 10: {
      PI::COperation operation;
      if (!ReadRequest(buffer, operation)) return PI::ERR_INVALID_PARAMETER;
      const int rc = CheckOperation(id, operation);
      if (rc == 0) WriteAnswer(buffer, operation);
      return rc;
    }
    case 11: {
      PI::COperation operation;
      if (!ReadRequest(buffer, operation)) return PI::ERR_INVALID_PARAMETER;
      const int rc = ExecuteOperation(id, operation);
      if (rc == 0) {
        WriteAnswer(buffer, operation);
        if (operation.GetAccessType() == 2) m_ForceWorker.Set();
      }
      return rc;
    }
    default: return PI::ERR_INVALID_COMMAND;
  }
}

}  // namespace NAMESPACE_piDWYVormLib

using NAMESPACE_piDWYVormLib::IPLUGINAPI_IMPL;

PI_PLUGIN_EXPORT int createIf(IPLUGINAPI** out) {
  if (out == nullptr) return PI::ERR_OUT_OF_MEMORY;
  IPLUGINAPI_IMPL* object = nullptr;
  try {
    object = new (std::nothrow) IPLUGINAPI_IMPL();
  } catch (...) {  // a member that could not get its memory
    object = nullptr;
  }
  if (object == nullptr) {
    *out = nullptr;
    return PI::ERR_OUT_OF_MEMORY;
  }
  object->m_ModuleNumber = int(NAMESPACE_piDWYVormLib::Module().GetNumber());
  *out = object;
  return 0;
}

PI_PLUGIN_EXPORT void releaseIf(IPLUGINAPI** p) {
  if (p == nullptr || *p == nullptr) return;
  delete *p;
  *p = nullptr;
}
