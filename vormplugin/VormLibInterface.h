// Binding of the vendor library libvormlib.so: loads it by plain name, binds
// its four entry points and carries every call to an adapter on that
// adapter's request line. The library is entered by one call at a time, in
// the order the calls came (m_LibLock's write side held around each).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "reqline/line.h"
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

  // One vendor command on the adapter's line. Returns the library's status
  // byte (0 = success); 0xFF when nothing is bound or the plug-in stops.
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
  // PollVormLib on the adapter's line; the record is zeroed first.
  int Poll(int adapter, VormNotification& notification);
  // Calls that must follow one another with no other call between them (a
  // read of the configuration, changed and written back): `steps` runs in
  // one turn of the library, on the line's thread, calling it through the
  // function it is given. Its result, or kLibraryHeld / 0xFF as Command's.
  // What the steps work on must be their own (held by the function).
  using Call = std::function<int(int code, int param1, int param2, int length, void* data)>;
  int Steps(int adapter, std::function<int(const Call&)> steps);

  // What a call gets when its caller may not wait for the answer any longer
  // (a thread under a reqline::Patience: the start, a host read). Counted
  // as a request without answer; the call goes on, and its answer is kept.
  // A read that was answered before gets that answer instead (status 0,
  // still counted as not answered).
  static constexpr int kLibraryHeld = 0xFE;
  // The thread that asks a silent adapter again once its back-off has
  // passed: the adapter's poll thread, which holds nothing a host read
  // waits for. Any other caller fails at once while the adapter is silent,
  // unless no thread is its prober (then the first call after the back-off
  // asks). Without an adapter the thread only asks as before.
  class Patient {
   public:
    explicit Patient(VormLibInterface& api, int adapter = -1);
    ~Patient();
    Patient(const Patient&) = delete;
    Patient& operator=(const Patient&) = delete;

   private:
    VormLibInterface& m_API;
    bool m_Counted;
    int m_WasProber;
  };
  // The start: an adapter's calls of the scope wait at most `budgetMs` for
  // their answers together, and once one of them was not answered in that
  // time, or would wait behind a call that has held the library that long,
  // its later calls fail at once (kLibraryHeld): the adapter arrives later,
  // read by its poll.
  class Hurry {
   public:
    explicit Hurry(int64_t budgetMs);
    ~Hurry();
    Hurry(const Hurry&) = delete;
    Hurry& operator=(const Hurry&) = delete;
  };
  // Whether the calling thread's Hurry gave up on the adapter's calls.
  static bool GaveUpOn(int adapter);
  // Waits until every call that a released object left with the library
  // has come back.
  static void WaitForLeftCalls();
  // The host is stopping the plug-in: the lines close (a call with the
  // library is left behind, and the library stays loaded for it), and every
  // later call fails at once.
  void Stop();

  // How long the adapter's oldest call still without its answer has waited
  // for it, by the seam's clock and in real time, whichever is less; 0 when
  // none waits.
  int64_t WaitingMs(int adapter);
  // How long the adapter's poll thread has been out of the library since
  // its last call came back or since the given time (the seam's clock and
  // real time), whichever is later, and no call of the adapter waits: what a
  // poll waiting on anything but the library (the spy server) costs. By
  // either clock, whichever is less.
  int64_t PollOutsideMs(int adapter, int64_t sinceMs, int64_t sinceRealMs);
  // How long the adapter's calls have been inside the library, all told (by
  // the seam's clock; a call's wait for its turn is not counted): what a
  // controller that answers every call late has cost so far.
  int64_t HeldMs(int adapter) const;

  // The entry points and the library's turn, shared with every call in
  // flight; the source file's own type.
  struct Gate;

 private:
  std::shared_ptr<Gate> m_Gate;

 public:
  // The library's lock (the gate's: a call left with the library after the
  // plug-in stopped still takes and leaves it).
  TLX::Threading::Native_OS::CRdWrtLock& m_LibLock;
  PFN_VormLibCommand VormLibCommand = nullptr;
  PFN_InitVormLib InitVormLib = nullptr;
  PFN_PollVormLib PollVormLib = nullptr;
  PFN_GetDllVersion GetDllVersion = nullptr;

 private:
  reqline::Line& LineOf(int adapter);
  // The status a silent adapter's calls fail with, or -1 to ask it.
  int Silenced(int adapter, reqline::Line& line);
  int Carry(int adapter, const std::shared_ptr<reqline::Request>& call, bool& answered);

  std::mutex m_LinesLock;
  std::map<int, std::unique_ptr<reqline::Line>> m_Lines;
  // The status of each adapter's last call that got no answer.
  std::map<int, int> m_SilentStatus;
  // When each call still waiting for its answer was asked (on the seam's
  // clock and in real time), by adapter.
  std::map<int, std::multiset<std::pair<int64_t, int64_t>>> m_Asked;
  // When each adapter's poll thread last asked a call or got one back.
  std::map<int, std::pair<int64_t, int64_t>> m_ProberCalled;
  std::atomic<bool> m_Stopped{false};
  // The adapters (bit per index) whose poll thread asks them again once
  // silent.
  std::atomic<uint64_t> m_Probers{0};
};

}  // namespace NAMESPACE_DWYVormLib
