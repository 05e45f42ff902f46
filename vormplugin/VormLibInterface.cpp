// Loading and calling the vendor library.
#include "VormLibInterface.h"

#include <algorithm>
#include <map>

#include "hwio/hwio.h"

#include <string.h>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {
struct AdapterSilence {
  long long until = 0;  // steady milliseconds
  long long delay = 0;
  int status = 0;  // what its calls fail with meanwhile
};
}  // namespace

struct VormLibInterface::SilenceTable {
  std::map<int, AdapterSilence> adapters;
};

VormLibInterface::VormLibInterface() : m_Silent(new SilenceTable) {}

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

namespace {
// A failure that took this long was the library's time-out, not an answer.
constexpr long long kNoAnswerMs = 1000;
// The poll threads' period, and the longest back-off.
constexpr long long kFirstBackOffMs = 10000, kBackOffCapMs = 60000;

}  // namespace

int VormLibInterface::Silenced(int adapter) {
  std::lock_guard<std::mutex> lock(m_SilenceLock);
  if (m_Stopped) return 0xFF;
  auto it = m_Silent->adapters.find(adapter);
  if (it == m_Silent->adapters.end() || hwio::steady_ms() >= it->second.until) return -1;
  return it->second.status;
}

void VormLibInterface::Answered(int adapter, int status, long long took) {
  std::lock_guard<std::mutex> lock(m_SilenceLock);
  auto it = m_Silent->adapters.find(adapter);
  if (status == 0 || took < kNoAnswerMs) {
    if (it != m_Silent->adapters.end()) m_Silent->adapters.erase(it);
    return;
  }
  AdapterSilence& s = m_Silent->adapters[adapter];
  s.delay = s.delay == 0 ? kFirstBackOffMs : std::min(kBackOffCapMs, 2 * s.delay);
  s.until = hwio::steady_ms() + s.delay;
  s.status = status;
}

int VormLibInterface::Command(int code, int adapter, int param1, int param2, int length, void* data) {
  if (VormLibCommand == nullptr) return 0xFF;
  int status = Silenced(adapter);
  if (status < 0) {
    TLX::Threading::CSyncGuard guard;
    m_LibLock.WriteLock(guard, -1);
    // Another thread's call may have found it silent meanwhile.
    status = Silenced(adapter);
    if (status < 0) {
      const long long start = hwio::steady_ms();
      status = VormLibCommand(code, adapter, param1, param2, length, data) & 0xFF;
      // Before the lock goes: a call waiting for it must find the adapter
      // silent, not ask it again for another time-out.
      Answered(adapter, status, hwio::steady_ms() - start);
      guard.Release();
    }
  }
  if (status != 0 && status != VORM_STATUS_NO_DEVICE && status != VORM_STATUS_BUSY) ++t_Failures;
  return status;
}

int VormLibInterface::Ask(int code, int adapter, int param1, int param2, int length, void* data) {
  const unsigned failures = t_Failures;
  const int status = Command(code, adapter, param1, param2, length, data);
  // A status that is the answer does not count; no answer at all does.
  t_Failures = failures;
  if (status != 0 && Silenced(adapter) >= 0) ++t_Failures;
  return status;
}

int VormLibInterface::Poll(int adapter, VormNotification& notification) {
  memset(&notification, 0, sizeof(notification));
  if (PollVormLib == nullptr) return 0xFF;
  int status = Silenced(adapter);
  if (status >= 0) return status;
  TLX::Threading::CSyncGuard guard;
  m_LibLock.WriteLock(guard, -1);
  status = Silenced(adapter);
  if (status >= 0) return status;
  const long long start = hwio::steady_ms();
  status = PollVormLib(adapter, &notification) & 0xFF;
  Answered(adapter, status, hwio::steady_ms() - start);
  guard.Release();
  return status;
}

}  // namespace NAMESPACE_DWYVormLib
