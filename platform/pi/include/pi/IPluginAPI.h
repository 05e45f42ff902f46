// The host's plug-in interface, shared by the host and every plug-in of it.
//
// The host binds createIf, releaseIf and VersionInfo by name, stores its two
// callbacks in the object's base after createIf and reaches the plug-in
// object only through Execute(command, object id, buffer).
#pragma once

#include <utility>

#include "pi/PIDefs.h"
#include "pi/PIEnums.h"

class IPLUGINAPI;

namespace TLX {
namespace Threading {
class CThreadDelegate;
}  // namespace Threading
}  // namespace TLX

// The host object as the plug-in sees it: a class whose member functions the
// callbacks point to. A host derives from it.
class IPLUGINHOST {
 public:
  virtual ~IPLUGINHOST() {}
};

// Starts a thread that runs the toolkit delegate (a plug-in member bound to
// its object); returns at once. The host keeps a Clone() of the delegate,
// so the plug-in may pass the address of a local one.
typedef int (IPLUGINHOST::*PI_StartThreadMember)(IPLUGINAPI* plugin, TLX::Threading::CThreadDelegate* delegate);
// Tells the host that events are queued or the topology changed.
typedef int (IPLUGINHOST::*PI_WakeupMember)(IPLUGINAPI* plugin);

// A callback: the host object and a member function of it.
template <typename Member>
struct PI_HostCallback {
  IPLUGINHOST* m_Host = nullptr;
  Member m_Function = nullptr;

  bool IsSet() const { return m_Host != nullptr && m_Function != nullptr; }
  void Clear() {
    m_Host = nullptr;
    m_Function = nullptr;
  }
  template <typename... Args>
  int operator()(Args&&... args) const {
    return IsSet() ? (m_Host->*m_Function)(std::forward<Args>(args)...) : -1;
  }
};

class IPLUGINAPI {
 public:
  IPLUGINAPI() = default;
  IPLUGINAPI(const IPLUGINAPI&) = delete;
  IPLUGINAPI& operator=(const IPLUGINAPI&) = delete;
  virtual int Execute(PI::_COMMAND command, unsigned long long& id, TLXX::CBuffer& buffer) = 0;
  virtual ~IPLUGINAPI() {}

  // Set to 1 at construction; the plug-in never changes it.
  int m_InterfaceWord = 1;
  // Module number, stored by createIf from the module information.
  int m_ModuleNumber = 0;
  PI_HostCallback<PI_StartThreadMember> m_StartThread;
  PI_HostCallback<PI_WakeupMember> m_Wakeup;
};

// Exports of every plug-in of the host's interface (C linkage):
//   int createIf(IPLUGINAPI** out);    0, or 20007 with *out null
//   void releaseIf(IPLUGINAPI** p);    destroys *p (if any), stores null
//   const char VersionInfo[];          "$Header: @(#) lib<name>.so P... $"
typedef int (*PI_createIf_fn)(IPLUGINAPI** out);
typedef void (*PI_releaseIf_fn)(IPLUGINAPI** p);

#define PI_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
