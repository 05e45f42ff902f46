// The adapter poll threads: one per adapter record, waking every ten
// seconds on the seam's clock to drain the library's notifications and queue
// at most one poll request per wake-up (full every 361st time-out or after a
// slot state change, else partial when anything was reported). The threads
// never touch the snapshot; the adapter poll takes their requests.
#include <stdio.h>

#include <thread>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

constexpr int kPollIntervalMs = 10000;
constexpr int kFullPollCountdown = 360;
// A wake-up reads at most this many notifications, so a library that never
// runs dry cannot hold the thread (or the stop) forever.
constexpr int kMaxNotifications = 64;
constexpr uint32_t kSlotStateChanged = 10;

const char* const kNotificationNames[] = {"",
                                          "STATE_CHANGED",
                                          "ASYNC_CMD_COMPLETED",
                                          "ENCLOSURE_ALERT",
                                          "PREDICTIVE_FAILURE",
                                          "SCSI_SENSE_ALERT",
                                          "BATTERY_ALERT",
                                          "RECONSTRUCT_STARTED",
                                          "FC_LOOPID_CHANGED",
                                          "PHYDRIVE_NEW_STATE_CHANGED",
                                          "SLOT_STATE_CHANGED",
                                          "BGI STATUS CHANGED",
                                          "NVRAM EVENTLOG ALERT",
                                          "PATROL READ ALERT",
                                          "PATROL READ STATUS CHANGE",
                                          "WRITE CONFIG ALERT",
                                          "INITIALIZATION_STARTED",
                                          "INITIALIZATION_FAILED",
                                          "INITIALIZATION_ABORTED",
                                          "INITIALIZATION_COMPLETED",
                                          "CHECK_CONSISTENCY_STARTED",
                                          "CHECK_CONSISTENCY_FAILED",
                                          "CHECK_CONSISTENCY_ABORTED",
                                          "CHECK_CONSISTENCY_COMPLETED",
                                          "CC_COMPLETED_WITH_INCONSISTENCIES_CORRECTED",
                                          "LD_STATE_CHANGED",
                                          "RECONSTRUCT_FAILED",
                                          "RECONSTRUCT_COMPLETED"};

const char* VormNotificationName(uint32_t n) {
  return n < sizeof(kNotificationNames) / sizeof(kNotificationNames[0]) && n > 0 ? kNotificationNames[n] : "UNKNOWN";
}

}  // namespace

int IQUORAPI_IMPL::PollAdapter(int adapter) {
  char name[40];
  snprintf(name, sizeof(name), "DWYVormLib::PollAdapter (x%lx)", TLX::Internals::Linux::CThreadCB_::CurrentThreadId());
  TLX::Internals::Linux::CThreadCB_::SetName(name);
  // This thread alone asks its adapter again once it fell silent, and waits
  // for the library as long as the call inside it takes.
  VormLibInterface::Patient patient(m_API, adapter);
  TLX::Threading::CWaitInterval interval(kPollIntervalMs);
  int countdown = kFullPollCountdown;
  PollWork* work = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_PollEndLock);
    if (static_cast<size_t>(adapter) < m_PollWork.size()) work = m_PollWork[static_cast<size_t>(adapter)].get();
  }
  TLX::Threading::CWaiter waiter;
  waiter.Add(m_PollStop);
  if (work != nullptr) waiter.Add(work->wake);
  for (;;) {
    int kind = 2;
    const int woken = waiter.Wait(interval.Remaining());
    if (woken == 2 && work != nullptr) {
      // The adapter poll the worker asked for.
      unsigned count = 0;
      const int result = PollOnce(static_cast<unsigned>(adapter), count);
      {
        std::lock_guard<std::mutex> lock(work->mu);
        work->result = result;
        work->running = false;
      }
      work->ended.notify_all();
      continue;
    }
    if (woken != TLX::TLX_WAIT_TIMEOUT) break;
    if (countdown != 0) {
      --countdown;
    } else {
      countdown = kFullPollCountdown;
      kind = 0;
    }
    for (int read = 0; read < kMaxNotifications && !m_PollStop.IsSet(); ++read) {
      VormNotification n;
      const int status = m_API.Poll(adapter, n);
      if (status != 0 || n.number == 0) break;
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "PollAdapter (%d): notification (%d) %s\n", adapter,
                 static_cast<int>(n.number), VormNotificationName(n.number));
      if (n.number == kSlotStateChanged)
        kind = 0;
      else if (kind != 0)
        kind = 1;
    }
    if (kind != 2) {
      QUORPLUGIN::CEventInfo request;
      request.AdapterID = adapter;
      request.LocationForm = kind;
      TLX::Threading::CSyncGuard guard;
      m_PollRequestLock.WriteLock(guard, -1);
      m_PollRequests.push_back(request);
    }
    interval.Restart(kPollIntervalMs);
  }
  return 1;
}

void IQUORAPI_IMPL::ForcePoll(int adapter) {
  TLX::Threading::CSyncGuard guard;
  m_OperationEventsLock.WriteLock(guard, -1);
  for (CPolledAdapter& p : m_PolledAdapters) {
    if (p.m_Adapter == static_cast<uint32_t>(adapter)) {
      p.m_Force = 1;
      break;
    }
  }
}

void IQUORAPI_IMPL::StartPollThreads() {
  // Plain threads, joined at release: a joined thread has left this library's
  // code entirely, so the library can be unloaded right after. One still in
  // a vendor call then is left behind, and the library with it.
  {
    std::lock_guard<std::mutex> lock(m_PollEndLock);
    m_PollDone.assign(m_Adapters.size(), 0);
    m_PollWork.clear();
    for (size_t i = 0; i < m_Adapters.size(); ++i) {
      std::unique_ptr<PollWork> w(new (std::nothrow) PollWork);
      if (w && w->wake.Init(false, false) != 1) w.reset();
      m_PollWork.push_back(std::move(w));
    }
  }
  m_PollSlots.reserve(m_Adapters.size());
  for (size_t i = 0; i < m_Adapters.size(); ++i) {
    try {
      m_PollThreads.emplace_back([this, i] {
        PollAdapter(static_cast<int>(i));
        std::lock_guard<std::mutex> lock(m_PollEndLock);
        if (m_PollDone[i] == 2) CountLeftThread(-1);
        m_PollDone[i] = 1;
        hwio::cv_notify(&m_PollEnded);
      });
      m_PollSlots.push_back(i);
    } catch (...) {
      TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, "StartPollThreads: thread %d failed", static_cast<int>(i));
    }
  }
}

std::vector<QUORPLUGIN::CEventInfo> IQUORAPI_IMPL::PollRequests() {
  TLX::Threading::CSyncGuard guard;
  m_PollRequestLock.ReadLock(guard, -1);
  return m_PollRequests;
}

}  // namespace NAMESPACE_DWYVormLib
