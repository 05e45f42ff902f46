// The library face of the QT7 plug-in: the C entry points the host binds,
// the plug-in object's life, the command dispatch of Execute and the routing
// of an object id to its kind's handler.
#include "piYQT7.h"

#include "Harnwick.h"
#include "pi/PIDispatch.h"
#include "pi/PIPlugin.h"

#include <signal.h>
#include <unistd.h>

#include <type_traits>

PI_PLUGIN_EXPORT const char VersionInfo[] = "$Header: @(#) libpiYQT7.so P2.3.19 F2.3.19 $";
static_assert(sizeof(VersionInfo) == 45, "the version line is 45 bytes with its terminator");

namespace NAMESPACE_piYQT7 {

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

constexpr PI::ELockSide QT7_READ = PI::SIDE_READ;
constexpr PI::ELockSide QT7_WRITE = PI::SIDE_WRITE;

// A host read waits this long for each controller's reads in all, then
// answers from what the plug-in last read of it.
constexpr int64_t kQt7HostReadWaitMs = 200;

// Takes the side of m_DataLock, finds the record with the id (plugin object
// first, then adapters, ports, physical drives, logical drives) and calls
// fn on it; 20008 when none has the id or the plug-in is not initialised.
template <typename Fn>
int Qt7Route(IPLUGINAPI_IMPL& self, PI::ELockSide side, unsigned long long id, Fn fn) {
  ControllerWait wait(side == QT7_READ ? kQt7HostReadWaitMs : -1);
  return PI::UnderDataLock(self.m_DataLock, side, PI::ERR_INVALID_OBJECT_ID, [&]() -> int {
    if (self.m_Plugin.GetID() == id && self.m_Plugin.GetType() == KIND_PLUGIN) return fn(self.m_Plugin);
    return PI::HandRecord(id, fn, self.m_Adapters, self.m_Ports, self.m_PhysicalDrives, self.m_LogicalDrives);
  });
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
    return PI::AnswerOneProperty(record, list, property, m_ReaderStateLock, reader);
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

// The module number is the plug-in's constant, not the base part's word.
unsigned long long IPLUGINAPI_IMPL::NewID() { return PI::NewObjectID(0x0114u, m_IDCounter); }

void IPLUGINAPI_IMPL::LockObjects(int adapter, int port, int device, int logicalDrive) {
  if (adapter < 0) {
    PI::SetBusyAll(1, m_Plugin, m_Adapters, m_Ports, m_PhysicalDrives, m_LogicalDrives);
  } else if (port == -1 && logicalDrive == -1) {
    PI::MarkFirstBusy(m_Adapters, [&](const CYQT7Adapter& r) { return r.m_Number == adapter; });
  } else if (port == -1) {
    PI::MarkFirstBusy(m_LogicalDrives, [&](const CYQT7LogicalDrive& r) {
      return r.m_AdapterNumber == adapter && r.m_ArrayID == logicalDrive;
    });
  } else if (device == -1) {
    PI::MarkFirstBusy(m_Ports,
                      [&](const CYQT7Port& r) { return r.m_AdapterNumber == adapter && r.m_PortNumber == port; });
  } else {
    PI::MarkFirstBusy(m_PhysicalDrives, [&](const CYQT7PhysicalDrive& r) {
      return r.m_AdapterNumber == adapter && r.m_PortNumber == port && r.m_DiskID == device;
    });
  }
}

void IPLUGINAPI_IMPL::UnlockObjects() {
  PI::SetBusyAll(0, m_Plugin, m_Adapters, m_Ports, m_PhysicalDrives, m_LogicalDrives);
}

}  // namespace NAMESPACE_piYQT7

using NAMESPACE_piYQT7::IPLUGINAPI_IMPL;

PI_PLUGIN_EXPORT int createIf(IPLUGINAPI** out) {
  // The signal path reaches the newest object.
  return PI::CreatePluginObject<IPLUGINAPI_IMPL>(
      out, int(NAMESPACE_piYQT7::TLX_MODULE_INFO_piYQT7.GetNumber()),
      [](IPLUGINAPI_IMPL* made) { NAMESPACE_piYQT7::g_p_IPLUGINAPI_IMPL = made; });
}

// The destructor clears the signal path's pointer first.
PI_PLUGIN_EXPORT void releaseIf(IPLUGINAPI** p) { PI::ReleasePluginObject(p); }
