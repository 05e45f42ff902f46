// Loading and calling the vendor library.
#include "VormLibInterface.h"

#include <string.h>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

VormLibInterface::VormLibInterface() {}

VormLibInterface::~VormLibInterface() {
  VormLibCommand = nullptr;
  InitVormLib = nullptr;
  PollVormLib = nullptr;
  GetDllVersion = nullptr;
  if (IsLoaded()) Unload();
}

int VormLibInterface::Initialize() {
  if (m_LibLock.Init() != 1) return 13;
  try {
    if (Load("libvormlib.so") != 1) {
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "Initialize: load of libvormlib.so failed: %s",
                 GetErrorLog());
      return 24;
    }
  } catch (...) {
    return 24;
  }
  PFN_InitVormLib init = nullptr;
  PFN_VormLibCommand command = nullptr;
  PFN_PollVormLib poll = nullptr;
  PFN_GetDllVersion version = nullptr;
  try {
    if (GetFunction("InitVormLib", init) != 1 || GetFunction("VormLibCommand", command) != 1 ||
        GetFunction("PollVormLib", poll) != 1 || GetFunction("GetDllVersion", version) != 1) {
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "Initialize: libvormlib.so lacks an entry point");
      Unload();
      return 25;
    }
  } catch (...) {
    if (IsLoaded()) Unload();
    return 25;
  }
  InitVormLib = init;
  VormLibCommand = command;
  PollVormLib = poll;
  GetDllVersion = version;
  return 0;
}

namespace {
thread_local unsigned t_Failures = 0;
}

unsigned VormLibInterface::Failures() { return t_Failures + SpyFailures(); }

unsigned VormLibInterface::VendorFailures() { return t_Failures; }

void VormLibInterface::CountFailure() { ++t_Failures; }

int VormLibInterface::Command(int code, int adapter, int param1, int param2, int length, void* data) {
  if (VormLibCommand == nullptr) return 0xFF;
  TLX::Threading::CSyncGuard guard;
  m_LibLock.WriteLock(guard, -1);
  const int status = VormLibCommand(code, adapter, param1, param2, length, data) & 0xFF;
  guard.Release();
  if (status != 0 && status != VORM_STATUS_NO_DEVICE && status != VORM_STATUS_BUSY) ++t_Failures;
  return status;
}

int VormLibInterface::Ask(int code, int adapter, int param1, int param2, int length, void* data) {
  const unsigned failures = t_Failures;
  const int status = Command(code, adapter, param1, param2, length, data);
  t_Failures = failures;
  return status;
}

int VormLibInterface::Poll(int adapter, VormNotification& notification) {
  memset(&notification, 0, sizeof(notification));
  if (PollVormLib == nullptr) return 0xFF;
  TLX::Threading::CSyncGuard guard;
  m_LibLock.WriteLock(guard, -1);
  const int status = PollVormLib(adapter, &notification);
  guard.Release();
  return status & 0xFF;
}

}  // namespace NAMESPACE_DWYVormLib
