// The worker: one thread per plug-in object, started through the host's
// callback by command 2 and ended by command 3. It polls every adapter for
// events, queues them for the host's fetch, rescans when events came, when
// the host changed something or when a reconfiguration is due, and wakes the
// host. Its last act releases the legacy plug-in.
//
// Lock order: m_PrivateEventsLock, then m_DataLock, then m_ReaderStateLock.
// The host's wake-up callback is only ever called with none of them held,
// so the host may fetch from inside it.
#include <hwio/hwio.h>
#include <tlxx/system.h>

#include <algorithm>

#include "piDWYVormLib.h"

namespace NAMESPACE_piDWYVormLib {

using TLX::Threading::CSyncGuard;

void IPLUGINAPI_IMPL::Wakeup() { m_Wakeup(this); }

void IPLUGINAPI_IMPL::Worker(void*) {
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("ENTER Worker ()");
  TLX::Threading::CWaitInterval interval(int(m_PollInterval.load() * 1000));
  TLX::Threading::CWaiter waiter;
  waiter.Add(m_ForceWorker);
  waiter.Add(m_PrivateEvent);
  waiter.Add(m_StopRequest);
  m_WorkerStopped = false;

  // A rescan the host asked for (a change, a reconfiguration) reads every
  // adapter at once, whatever back-off a missing part is in.
  bool rescanRequest = false, forced = false;
  for (bool end = false; !end;) {
    switch (waiter.Wait(interval)) {
      case 2:
        WRAPPER_TRACE(16, UNIT_PLUGIN).Format("Worker () %s call wakeup") << g_Build.m_ModuleName;
        rescanRequest = true;
        forced = true;
        Wakeup();
        break;
      case 1:
        WRAPPER_TRACE(16, UNIT_PLUGIN).Format("Worker () %s scan system") << g_Build.m_ModuleName;
        rescanRequest = true;
        forced = true;
        PollCycle(rescanRequest, forced);
        break;
      case TLX::TLX_WAIT_TIMEOUT: PollCycle(rescanRequest, forced); break;
      default:
        WRAPPER_TRACE(16, UNIT_PLUGIN).Format("Worker () %s TERMINATOR") << g_Build.m_ModuleName;
        end = true;
        break;
    }
    interval.Restart(int(m_PollInterval.load() * 1000));
  }

  WRAPPER_TRACE(16, UNIT_PLUGIN).Format("Worker () unloadLegacyPlugin");
  unloadLegacyPlugin();
  m_WorkerStopped = true;
  WRAPPER_TRACE(2, UNIT_PLUGIN).Format("LEAVE Worker ()");
}

// Names the event by its object's 30007 and queues it. The caller holds
// m_PrivateEventsLock.
void IPLUGINAPI_IMPL::QueueEvent(PI::CEvent& event) {
  PI::CProperty name(PI::_PROPERTY_ID(30007), false);
  unsigned long long id = event.GetID();
  if (GetProperty(id, name) == 0) {
    std::string text;
    if (name.GetValue(text) == 0) event.SetSource(text);
  }
  m_PrivateEvents.push_back(event);
}

void IPLUGINAPI_IMPL::PollCycle(bool& rescanRequest, bool& forced) {
  // No lock around the polls: only this thread ever releases the legacy
  // plug-in, and neither a fetch nor a host read may wait for a poll, which
  // can wait on a controller or a peer. The events are queued afterwards.
  // Each event with whether it is named by its object's 30007.
  std::vector<std::pair<PI::CEvent, bool>> polled;
  // An adapter with news may be one answering again: its missing part is
  // read at once.
  std::vector<char> news(size_t(std::max(m_AdapterCount, 0)), 0);
  for (int a = 0; a < m_AdapterCount; ++a) {
    std::vector<PI::CEvent> list;
    const int rc = m_API.GetResolvedAdapterEvents(a, list);
    if (rc == PI::ERR_REBOOT_REQUIRED) {
      PI::CEvent reboot;
      unsigned long long id = 0;
      m_API.GetRegisteredObjectID(id, -1, -1, a, -1, -1, -1, -1, -1, -1, -1, -1);
      reboot.SetID(id);
      reboot.SetEventID(10170);
      reboot.SetTime(TLXX::CSystemTime_Lx::Now());
      std::string host;
      TLXX::hostname(host);
      reboot.SetSource(host);
      polled.emplace_back(reboot, false);
    }
    if (rc == PI::ERR_REBOOT_REQUIRED || !list.empty()) news[size_t(a)] = 1;
    for (PI::CEvent& e : list) polled.emplace_back(e, true);
  }

  CSyncGuard events;
  m_PrivateEventsLock.WriteLock(events, -1);
  for (auto& e : polled) {
    if (e.second)
      QueueEvent(e.first);
    else
      m_PrivateEvents.push_back(e.first);
  }

  // An event whose object is not known yet may come from any of them.
  if (m_API.HasUnresolvedEvents()) std::fill(news.begin(), news.end(), 1);
  if (!m_PrivateEvents.empty() || m_API.HasUnresolvedEvents()) rescanRequest = true;

  // What the last scan could not read is asked again once its back-off has
  // passed, and only that; such a rescan wakes the host only when an object
  // came or went.
  bool askAgain = false;
  std::vector<char> read;
  {
    CSyncGuard data;
    m_DataLock.WriteLock(data, -1);
    ReconfigurationCheck(rescanRequest, forced);
    const bool missing = AdaptersToRead(forced, rescanRequest, news, read);
    askAgain = !rescanRequest && missing;
  }

  int result = PI::ERR_GENERAL_ERROR;
  if (rescanRequest || askAgain) {
    CSyncGuard data;
    m_DataLock.WriteLock(data, -1);
    if (Bound()) {
      m_ConfigChangePending = false;
      m_RescanArmed = false;
      bool retry = false, changed = false;
      result = RescanSystem(retry, changed, askAgain, &read);
      if (askAgain && !changed && result == 0) result = PI::ERR_GENERAL_ERROR;
    }
  }
  rescanRequest = false;
  forced = false;

  if (m_API.HasUnresolvedEvents()) {
    std::vector<PI::CEvent> list;
    m_API.GetUnresolvedAdapterEvents(list);
    for (PI::CEvent& e : list) QueueEvent(e);
  }

  if (!m_PrivateEvents.empty() || result == 0) {
    {
      // Host readers copy the busy marks under the read side.
      CSyncGuard data;
      m_DataLock.WriteLock(data, -1);
      UnlockObjects();
    }
    events.Release();
    Wakeup();
  }
}

int IPLUGINAPI_IMPL::RescanSystem(bool& retry, bool& changed, bool quiet, const std::vector<char>* read) {
  const int children = m_Plugin.GetChildCount();
  m_Plugin.ClearChildren();
  m_Plugin.ClearParents();
  retry = false;
  changed = false;
  int result = ScanSystem(m_Scratch, false, read);
  if (result == 0) result = MergeRescan(m_Scratch, changed, quiet);
  m_Incomplete = std::any_of(m_Retries.begin(), m_Retries.end(), [](const CRetry& r) { return r.m_Missing; });
  retry = m_Incomplete;
  // The adapters kept by a scan that was not merged stay the plugin's.
  RelinkAdapters();
  if (m_Plugin.GetChildCount() != children) m_Plugin.IncrementChangeCounter();
  NumberArrivedAdapters();
  return result;
}

bool IPLUGINAPI_IMPL::AdaptersToRead(bool all, bool healthy, const std::vector<char>& news, std::vector<char>& read) {
  const long long now = hwio::steady_ms();
  const size_t adapters = size_t(std::max(m_AdapterCount, 0));
  read.assign(adapters, 0);
  bool missing = false;
  for (size_t a = 0; a < adapters; ++a) {
    const CRetry r = a < m_Retries.size() ? m_Retries[a] : CRetry();
    if (!r.m_Missing) {
      read[a] = all || healthy;
      continue;
    }
    const bool due = all || now - r.m_ReadAt >= r.m_Delay || (a < news.size() && news[a]);
    read[a] = due;
    missing = missing || due;
  }
  return missing;
}

void IPLUGINAPI_IMPL::ReconfigurationCheck(bool& rescanRequest, bool& forced) {
  const unsigned int elapsed = unsigned(PlgGetTickCount()) - m_ConfigChangeTick;
  if (m_ConfigChangePending && elapsed >= unsigned(TICKS_RECONFIGURATION) && !m_RescanArmed) {
    m_ConfigChangePending = false;
    m_RescanArmed = true;
    if (!Bound()) return;
    for (size_t i = 0; i < m_Adapters.size(); ++i) {
      PI::COperation scan;
      scan.SetID(50007);
      if (CheckAdapterOperation(m_Adapters[i], scan) == 0) ExecuteAdapterOperation(m_Adapters[i], scan);
    }
  } else if (elapsed >= unsigned(TICKS_RECONFIGURATION) && m_RescanArmed) {
    rescanRequest = true;
    forced = true;
  }
}

}  // namespace NAMESPACE_piDWYVormLib
