// Binding of the vendor library libvormlib.so: loads it by plain name, binds
// its four entry points and owns m_LibLock, whose write side is held around
// every single call so that no two threads are ever inside the library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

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
  // The vendor commands of Failures() alone: a spy server that is not there
  // costs only the spy-managed values, never the adapter's own reads.
  static unsigned VendorFailures();
  // Counts a request of this thread as failed: an optional read whose
  // default would replace a value read before.
  static void CountFailure();
  // A command whose failure the caller gives a meaning of its own: a status
  // that is the answer (yes or no), or hardware or firmware that lacks what
  // is asked (no battery, a command it does not know). It is not counted as
  // a failed request; the caller keeps what it knew or takes the default.
  int Ask(int code, int adapter, int param1, int param2, int length, void* data);
  int AskRaw(int adapter, VormRawCommand& record) {
    return Ask(VORM_ISSUE_VORMLIB_PASSTHRU, adapter, 0, 0, 0, &record);
  }
  // An optional read: asked again once when refused, so that a request
  // that got lost is not taken for the controller's answer; the second
  // status stands and, like Ask's, is not counted.
  int Optional(int code, int adapter, int param1, int param2, int length, void* data) {
    const int status = Ask(code, adapter, param1, param2, length, data);
    return status == 0 ? 0 : Ask(code, adapter, param1, param2, length, data);
  }
  int OptionalRaw(int adapter, VormRawCommand& record) {
    return Optional(VORM_ISSUE_VORMLIB_PASSTHRU, adapter, 0, 0, 0, &record);
  }
  // PollVormLib under the lock; the record is zeroed first.
  int Poll(int adapter, VormNotification& notification);
  // The host is stopping the plug-in: every later call fails at once, so
  // that a poll or scan in progress ends after the call in flight.
  void Stop() { m_Stopped = true; }

  TLX::Threading::Native_OS::CRdWrtLock m_LibLock;
  // An adapter whose call failed only after the library's time-out does not
  // answer: it is not asked again (its calls fail at once, while the library
  // lock it would hold stays free for the others) until its back-off has
  // passed; the back-off starts at one poll period, doubles while it stays
  // silent, up to a minute, and ends when a call of it gets an answer.
  // Per adapter; its entry type is the source file's own, so that no
  // instantiation over it is exported.
  struct SilenceTable;
  // The status to fail with at once, or -1 to call the library.
  int Silenced(int adapter);
  // Notes how a call of the adapter that took `took` milliseconds ended.
  void Answered(int adapter, int status, long long took);
  std::mutex m_SilenceLock;
  std::unique_ptr<SilenceTable> m_Silent;
  std::atomic<bool> m_Stopped{false};
  PFN_VormLibCommand VormLibCommand = nullptr;
  PFN_InitVormLib InitVormLib = nullptr;
  PFN_PollVormLib PollVormLib = nullptr;
  PFN_GetDllVersion GetDllVersion = nullptr;
};

}  // namespace NAMESPACE_DWYVormLib
