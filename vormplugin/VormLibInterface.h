// Binding of the vendor library libvormlib.so: loads it by plain name, binds
// its four entry points and owns m_LibLock, whose write side is held around
// every single call so that no two threads are ever inside the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // What a call gets when another call has held the library for longer than
  // an answer takes (a controller's time-out running out in it) and its own
  // caller may not wait that long. Counted as a request without answer; its
  // adapter is not taken for silent. A read that was answered before gets
  // that answer again instead (status 0, still counted as not answered).
  static constexpr int kLibraryHeld = 0xFE;
  // The thread that may wait for the library however long the call inside
  // takes: an adapter's poll thread, or the adapter poll, which hold nothing
  // a host read waits for. Every other caller waits at most half a second
  // for a call that has been inside that long. With an adapter, the thread
  // is that adapter's poll thread: the one that asks it again once its
  // silence's back-off has passed, so that no other caller ever waits for
  // that retry's time-out.
  class Patient {
   public:
    explicit Patient(VormLibInterface& api, int adapter = -1);
    ~Patient();
    Patient(const Patient&) = delete;
    Patient& operator=(const Patient&) = delete;

   private:
    VormLibInterface& m_API;
    bool m_WasPatient, m_Counted;
    int m_WasProber;
  };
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
  // A read's key and reply area when the command only reads (its reply
  // may stand in for a later one); false for everything else.
  static bool Rereadable(int code, int adapter, int param1, int param2, int length, void* data, std::string& key,
                         uint8_t*& reply, size_t& bytes);
  // After a read that succeeded: its reply is kept. When the library is held:
  // the kept reply, true when there is one.
  void KeepReply(const std::string& key, const uint8_t* reply, size_t bytes);
  bool KeptReply(const std::string& key, uint8_t* reply, size_t bytes);
  // Takes the write side of m_LibLock; false when the caller may not wait
  // for the call inside any longer (see Patient).
  bool Enter(TLX::Threading::CSyncGuard& guard);
  void Leave(TLX::Threading::CSyncGuard& guard);
  // Notes how a call of the adapter that took `took` milliseconds ended.
  void Answered(int adapter, int status, long long took);
  std::mutex m_SilenceLock;
  // The latest reply of every read that succeeded (see Rereadable), for a
  // read the library's time-out keeps out.
  std::mutex m_ReplyLock;
  std::map<std::string, std::vector<uint8_t>> m_Replies;
  std::unique_ptr<SilenceTable> m_Silent;
  std::atomic<bool> m_Stopped{false};
  // The adapters (bit per index) whose poll thread asks them again once
  // silent; for any other, the first call after the back-off does.
  std::atomic<uint64_t> m_Probers{0};
  // Steady milliseconds at which the call inside the library went in; 0
  // when none is.
  std::atomic<long long> m_InsideSince{0};
  PFN_VormLibCommand VormLibCommand = nullptr;
  PFN_InitVormLib InitVormLib = nullptr;
  PFN_PollVormLib PollVormLib = nullptr;
  PFN_GetDllVersion GetDllVersion = nullptr;
};

}  // namespace NAMESPACE_DWYVormLib
