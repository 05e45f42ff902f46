// Binding of the vendor library libvormlib.so: loads it by plain name, binds
// its four entry points and owns m_LibLock, whose write side is held around
// every single call so that no two threads are ever inside the library.
#pragma once

#include "tlx/misc.h"
#include "tlx/threading.h"
#include "vormlib/vormlib.h"

namespace NAMESPACE_DWYVormLib {

class VormLibInterface : public TLX::Misc::CDynamicLib_Lx {
 public:
  VormLibInterface();
  ~VormLibInterface() override;

  // 0; 13 lock initialisation failed; 24 library not loaded; 25 an entry
  // point is missing (the library is unloaded again).
  int Initialize();
  bool IsBound() const { return VormLibCommand != nullptr; }

  // One vendor command under the write side of m_LibLock. Returns the
  // library's status byte (0 = success); 0xFF when nothing is bound.
  int Command(int code, int adapter, int param1, int param2, int length, void* data);
  // One raw firmware command (0x7D) with the record filled by the caller.
  int Raw(int adapter, VormRawCommand& record) {
    return Command(VORM_ISSUE_VORMLIB_PASSTHRU, adapter, 0, 0, 0, &record);
  }
  // Requests of this thread that got no answer since it started: vendor
  // commands with any status but success, no device and busy, and spy
  // exchanges that failed. A scan or poll compares the count before and
  // after to know whether all it read came.
  static unsigned Failures();
  // A command whose status is itself the answer (yes or no), so that a
  // status other than success is not counted as a failed request.
  int Ask(int code, int adapter, int param1, int param2, int length, void* data);
  // PollVormLib under the lock; the record is zeroed first.
  int Poll(int adapter, VormNotification& notification);

  TLX::Threading::Native_OS::CRdWrtLock m_LibLock;
  PFN_VormLibCommand VormLibCommand = nullptr;
  PFN_InitVormLib InitVormLib = nullptr;
  PFN_PollVormLib PollVormLib = nullptr;
  PFN_GetDllVersion GetDllVersion = nullptr;
};

}  // namespace NAMESPACE_DWYVormLib
