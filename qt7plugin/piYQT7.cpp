// The library face of the QT7 plug-in: the C entry points the host binds,
// the plug-in object's life, the command dispatch of Execute and the routing
// of an object id to its kind's handler.
#include "piYQT7.h"

#include "pi/PIDispatch.h"

#include <signal.h>
#include <unistd.h>

#include <new>
#include <type_traits>

PI_PLUGIN_EXPORT const char VersionInfo[] = "$Header: @(#) libpiYQT7.so P2.3.19 F2.3.19 $";
static_assert(sizeof(VersionInfo) == 45, "the version line is 45 bytes with its terminator");

namespace NAMESPACE_piYQT7 {

using TLX::Threading::CSyncGuard;

const char* const SRC_PLUGIN = "Src/piYQT7Plugin";
const char* const SRC_ADAPTER = "Src/piYQT7Adapter";
const char* const SRC_PHYSICALDRIVE = "Src/piYQT7PhysicalDrive";
const char* const SRC_LOGICALDRIVE = "Src/piYQT7LogicalDrive";

std::atomic<IPLUGINAPI_IMPL*> g_p_IPLUGINAPI_IMPL{nullptr};

CYQT7Plugin::~CYQT7Plugin() = default;

IPLUGINAPI_IMPL::IPLUGINAPI_IMPL() { m_ConfigFile.SetFileName("piYQT7.ini"); }

IPLUGINAPI_IMPL::~IPLUGINAPI_IMPL() {
  // The signal path must no longer find this object, and no thread may
  // outlive it.
  IPLUGINAPI_IMPL* self = this;
  g_p_IPLUGINAPI_IMPL.compare_exchange_strong(self, nullptr);
  StopThreads();
  // A SIGIO after the library is gone must not jump into its code.
  struct sigaction current;
  if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == &SetEventFound_wrap &&
      g_p_IPLUGINAPI_IMPL.load() == nullptr) {
    signal(SIGIO, SIG_IGN);
  }
  for (auto& end : m_EventPipe) {
    const int fd = end.exchange(-1);
    if (fd >= 0) close(fd);
  }
  if (m_APIHandle != nullptr) {
    raTerminate(m_APIHandle);
    m_APIHandle = nullptr;
  }
}

namespace {

template <typename T, typename U>
constexpr bool Qt7Is = std::is_same<T, U>::value;

}  // namespace

int IPLUGINAPI_IMPL::Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) {
  return PI::DispatchCommand(*this, command, id, buffer);
}

// ---- Routing ----------------------------------------------------------------------

namespace {

enum Qt7LockSide { QT7_READ, QT7_WRITE };

// Takes the side of m_DataLock, finds the record with the id (plugin object
// first, then adapters, ports, physical drives, logical drives) and calls
// fn on it; 20008 when none has the id or the plug-in is not initialised.
template <typename Fn>
int Qt7Route(IPLUGINAPI_IMPL& self, Qt7LockSide side, unsigned long long id, Fn fn) {
  CSyncGuard guard;
  const int locked = side == QT7_READ ? self.m_DataLock.ReadLock(guard, -1) : self.m_DataLock.WriteLock(guard, -1);
  if (locked != 1) return PI::ERR_INVALID_OBJECT_ID;
  if (self.m_Plugin.GetID() == id && self.m_Plugin.GetType() == KIND_PLUGIN) return fn(self.m_Plugin);
  for (auto& r : self.m_Adapters)
    if (r.GetID() == id) return fn(r);
  for (auto& r : self.m_Ports)
    if (r.GetID() == id) return fn(r);
  for (auto& r : self.m_PhysicalDrives)
    if (r.GetID() == id) return fn(r);
  for (auto& r : self.m_LogicalDrives)
    if (r.GetID() == id) return fn(r);
  return PI::ERR_INVALID_OBJECT_ID;
}

}  // namespace

#define QT7_DISPATCH(record, plugin, adapter, port, drive, logical) \
  [&](auto& record) -> int {                                        \
    using T = typename std::decay<decltype(record)>::type;          \
    if constexpr (Qt7Is<T, CYQT7Plugin>)                            \
      return plugin;                                                \
    else if constexpr (Qt7Is<T, CYQT7Adapter>)                      \
      return adapter;                                               \
    else if constexpr (Qt7Is<T, CYQT7Port>)                         \
      return port;                                                  \
    else if constexpr (Qt7Is<T, CYQT7PhysicalDrive>)                \
      return drive;                                                 \
    else                                                            \
      return logical;                                               \
  }

#define QT7_READ_PROPERTIES(record, list, pid)                                                          \
  QT7_DISPATCH(record, GetPluginProperties(record, list, pid), GetAdapterProperties(record, list, pid), \
               GetPortProperties(record, list, pid), GetPhysicalDriveProperties(record, list, pid),     \
               GetLogicalDriveProperties(record, list, pid))

#define QT7_SET_PROPERTY(record, property)                                                        \
  QT7_DISPATCH(record, SetPluginProperty(record, property), SetAdapterProperty(record, property), \
               SetPortProperty(record, property), SetPhysicalDriveProperty(record, property),     \
               SetLogicalDriveProperty(record, property))

int IPLUGINAPI_IMPL::GetProperties(unsigned long long& id, std::vector<PI::CProperty>& list) {
  const PI::_PROPERTY_ID all = PI::_PROPERTY_ID(1);
  return Qt7Route(*this, QT7_READ, id, QT7_READ_PROPERTIES(record, list, all));
}

int IPLUGINAPI_IMPL::GetProperty(unsigned long long& id, PI::CProperty& property) {
  const PI::_PROPERTY_ID pid = property.GetID();
  std::vector<PI::CProperty> list;
  auto reader = QT7_READ_PROPERTIES(record, list, pid);
  return Qt7Route(*this, QT7_READ, id, [&](auto& record) -> int {
    const int rc = reader(record);
    {
      std::lock_guard<std::mutex> state(m_ReaderStateLock);
      record.IncrementChangeCounter();
    }
    if (rc != 0) return rc;
    if (list.empty()) return PI::ERR_GENERAL_ERROR;
    property = list.front();
    return 0;
  });
}

int IPLUGINAPI_IMPL::SetProperty(unsigned long long& id, PI::CProperty& property) {
  return Qt7Route(*this, QT7_WRITE, id, QT7_SET_PROPERTY(record, property));
}

int IPLUGINAPI_IMPL::SetProperties(unsigned long long& id, std::vector<PI::CProperty>& list) {
  return Qt7Route(*this, QT7_WRITE, id, [&](auto& record) -> int {
    for (PI::CProperty& property : list) {
      const int rc = QT7_SET_PROPERTY(record, property)(record);
      if (rc != 0) return rc;
    }
    return 0;
  });
}

int IPLUGINAPI_IMPL::GetOperations(unsigned long long& id, std::vector<PI::COperation>& list) {
  return Qt7Route(
      *this, QT7_READ, id,
      QT7_DISPATCH(r, GetPluginOperations(r, list), GetAdapterOperations(r, list), GetPortOperations(r, list),
                   GetPhysicalDriveOperations(r, list), GetLogicalDriveOperations(r, list)));
}

int IPLUGINAPI_IMPL::CheckOperation(unsigned long long& id, PI::COperation& operation) {
  return Qt7Route(*this, QT7_READ, id,
                  QT7_DISPATCH(r, CheckPluginOperation(r, operation), CheckAdapterOperation(r, operation),
                               CheckPortOperation(r, operation), CheckPhysicalDriveOperation(r, operation),
                               CheckLogicalDriveOperation(r, operation)));
}

int IPLUGINAPI_IMPL::ExecuteOperation(unsigned long long& id, PI::COperation& operation) {
  return Qt7Route(*this, QT7_WRITE, id,
                  QT7_DISPATCH(r, ExecutePluginOperation(r, operation), ExecuteAdapterOperation(r, operation),
                               ExecutePortOperation(r, operation), ExecutePhysicalDriveOperation(r, operation),
                               ExecuteLogicalDriveOperation(r, operation)));
}

// ---- Ids and busy marks ---------------------------------------------------------

unsigned long long IPLUGINAPI_IMPL::NewID() {
  const unsigned long long id = m_IDCounter | (0x0114ULL << 48);
  ++m_IDCounter;
  return id;
}

void IPLUGINAPI_IMPL::LockObjects(int adapter, int port, int device, int logicalDrive) {
  if (adapter < 0) {
    m_Plugin.SetBusy(1);
    for (auto& r : m_Adapters) r.SetBusy(1);
    for (auto& r : m_Ports) r.SetBusy(1);
    for (auto& r : m_PhysicalDrives) r.SetBusy(1);
    for (auto& r : m_LogicalDrives) r.SetBusy(1);
    return;
  }
  auto markFirst = [](auto& list, auto match) {
    for (auto& r : list)
      if (match(r)) {
        r.SetBusy(1);
        return;
      }
  };
  if (port == -1 && logicalDrive == -1) {
    markFirst(m_Adapters, [&](const CYQT7Adapter& r) { return r.m_Number == adapter; });
  } else if (port == -1) {
    markFirst(m_LogicalDrives,
              [&](const CYQT7LogicalDrive& r) { return r.m_AdapterNumber == adapter && r.m_ArrayID == logicalDrive; });
  } else if (device == -1) {
    markFirst(m_Ports, [&](const CYQT7Port& r) { return r.m_AdapterNumber == adapter && r.m_PortNumber == port; });
  } else {
    markFirst(m_PhysicalDrives, [&](const CYQT7PhysicalDrive& r) {
      return r.m_AdapterNumber == adapter && r.m_PortNumber == port && r.m_DiskID == device;
    });
  }
}

void IPLUGINAPI_IMPL::UnlockObjects() {
  m_Plugin.SetBusy(0);
  for (auto& r : m_Adapters) r.SetBusy(0);
  for (auto& r : m_Ports) r.SetBusy(0);
  for (auto& r : m_PhysicalDrives) r.SetBusy(0);
  for (auto& r : m_LogicalDrives) r.SetBusy(0);
}

}  // namespace NAMESPACE_piYQT7

using NAMESPACE_piYQT7::IPLUGINAPI_IMPL;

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
  object->m_ModuleNumber = int(NAMESPACE_piYQT7::TLX_MODULE_INFO_piYQT7.GetNumber());
  NAMESPACE_piYQT7::g_p_IPLUGINAPI_IMPL = object;
  *out = object;
  return 0;
}

PI_PLUGIN_EXPORT void releaseIf(IPLUGINAPI** p) {
  if (p == nullptr || *p == nullptr) return;
  delete *p;  // the destructor clears the signal path's pointer first
  *p = nullptr;
}
