// The worker: one thread per plug-in object, started through the host's
// callback by command 2 and ended by command 3. It polls every adapter for
// events, queues them for the host's fetch, rescans when events came, when
// the host changed something or when a reconfiguration is due, and wakes the
// host. Its last act releases the legacy plug-in.
//
// Lock order: m_PrivateEventsLock, then m_DataLock, then m_ReaderStateLock.
// The host's wake-up callback is only ever called with none of them held,
// so the host may fetch from inside it. A rescan reads the legacy plug-in
// holding none of them (the translation layer lets reads run beside host
// reads and changes; only the registry's writes need m_DataLock's write
// side, and they wait for the merge), so a controller that answers late
// holds up no host read, change or fetch.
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

// Names the event by its object's 30007.
void IPLUGINAPI_IMPL::NameEvent(PI::CEvent& event) {
  PI::CProperty name(PI::_PROPERTY_ID(30007), false);
  unsigned long long id = event.GetID();
  if (GetProperty(id, name) == 0) {
    std::string text;
    if (name.GetValue(text) == 0) event.SetSource(text);
  }
}

void IPLUGINAPI_IMPL::PollAdapters(int skip, std::vector<char>& news, std::vector<PI::CEvent>& events) {
  news.assign(size_t(std::max(m_AdapterCount, 0)), 0);
  for (int a = 0; a < m_AdapterCount; ++a) {
    if (a == skip) continue;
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
      events.push_back(reboot);
    }
    if (rc == PI::ERR_REBOOT_REQUIRED || !list.empty()) news[size_t(a)] = 1;
    for (PI::CEvent& e : list) {
      NameEvent(e);
      events.push_back(e);
    }
  }
  m_PolledAt = hwio::steady_ms();
}

bool IPLUGINAPI_IMPL::BetweenReads(int adapter) {
  if (!m_ReadingForRescan) return true;
  if (m_StopRequest.IsSet()) m_ReadStopped = true;
  if (m_ReadStopped) return false;
  if (hwio::steady_ms() - m_PolledAt < (long long)m_PollInterval.load() * 1000) return true;
  // The events of the others go to the host at once: their objects are
  // there, and a rescan of their adapters follows this one.
  std::vector<char> news;
  std::vector<PI::CEvent> events;
  PollAdapters(adapter, news, events);
  m_PolledNews.resize(news.size(), 0);
  for (size_t a = 0; a < news.size(); ++a) m_PolledNews[a] = char(m_PolledNews[a] | news[a]);
  if (!events.empty()) {
    CSyncGuard queue;
    m_PrivateEventsLock.WriteLock(queue, -1);
    m_PrivateEvents.insert(m_PrivateEvents.end(), events.begin(), events.end());
    queue.Release();
    Wakeup();
  }
  return true;
}

void IPLUGINAPI_IMPL::PollCycle(bool& rescanRequest, bool& forced) {
  // No lock around the polls: only this thread ever releases the legacy
  // plug-in, and neither a fetch nor a host read may wait for a poll, which
  // can wait on a controller or a peer. The events go to the host with the
  // rescan they ask for, once it is merged.
  std::vector<PI::CEvent> polled;
  // An adapter with news may be one answering again: its missing part is
  // read at once.
  std::vector<char> news;
  PollAdapters(-1, news, polled);
  for (size_t a = 0; a < news.size() && a < m_PolledNews.size(); ++a) news[a] = char(news[a] | m_PolledNews[a]);
  const bool polledBefore = std::find(m_PolledNews.begin(), m_PolledNews.end(), 1) != m_PolledNews.end();
  m_PolledNews.clear();

  // An event whose object is not known yet may come from any of them.
  if (m_API.HasUnresolvedEvents()) std::fill(news.begin(), news.end(), 1);
  bool queued = false;
  {
    CSyncGuard queue;
    m_PrivateEventsLock.WriteLock(queue, -1);
    queued = !m_PrivateEvents.empty();
  }
  if (!polled.empty() || polledBefore || queued || m_API.HasUnresolvedEvents()) rescanRequest = true;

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
    if ((rescanRequest || askAgain) && Bound()) {
      m_ConfigChangePending = false;
      m_RescanArmed = false;
    }
    m_ReadFrom = m_HostChanges;
  }

  // The rescan reads with none of the host's locks held: a legacy plug-in
  // may wait long on a slow controller, and host reads, changes and the
  // event fetch go on meanwhile. Only the merge takes the write side.
  int result = PI::ERR_GENERAL_ERROR;
  bool overlapped = false;
  if ((rescanRequest || askAgain) && Bound()) {
    m_ReadingForRescan = true;
    m_ReadStopped = false;
    const int scanned = ScanSystem(m_Scratch, false, &read);
    m_ReadingForRescan = false;
    bool changedMeanwhile = false;
    if (!m_ReadStopped) {
      CSyncGuard data;
      m_DataLock.ReadLock(data, -1);
      changedMeanwhile = m_HostChanges != m_ReadFrom;
    }
    if (changedMeanwhile) {
      // The events of a change made while the read ran (a deletion's, say)
      // are taken before the merge, while what they name is still known.
      std::vector<char> more;
      PollAdapters(-1, more, polled);
      m_PolledNews.resize(more.size(), 0);
      for (size_t a = 0; a < more.size(); ++a) m_PolledNews[a] = char(m_PolledNews[a] | more[a]);
    }
    if (m_ReadStopped) {
      // The worker is to end: nothing of the read is merged.
      m_PendingIDs.clear();
    } else {
      CSyncGuard data;
      m_DataLock.WriteLock(data, -1);
      // A change the host made meanwhile may not show in what was read:
      // what it marked busy stays so until the rescan it asked for.
      overlapped = m_HostChanges != m_ReadFrom;
      bool retry = false, changed = false;
      result = MergeScratch(scanned, retry, changed, askAgain);
      if (askAgain && !changed && result == 0) result = PI::ERR_GENERAL_ERROR;
    }
  }
  rescanRequest = false;
  forced = false;

  if (m_API.HasUnresolvedEvents()) {
    std::vector<PI::CEvent> list;
    m_API.GetUnresolvedAdapterEvents(list);
    for (PI::CEvent& e : list) {
      NameEvent(e);
      polled.push_back(e);
    }
  }

  CSyncGuard events;
  m_PrivateEventsLock.WriteLock(events, -1);
  m_PrivateEvents.insert(m_PrivateEvents.end(), polled.begin(), polled.end());
  if (!m_PrivateEvents.empty() || result == 0) {
    {
      // Host readers copy the busy marks under the read side.
      CSyncGuard data;
      m_DataLock.WriteLock(data, -1);
      if (!overlapped) UnlockObjects();
    }
    events.Release();
    Wakeup();
  }
}

int IPLUGINAPI_IMPL::RescanSystem(bool& retry, bool& changed, bool quiet, const std::vector<char>* read) {
  m_ReadFrom = m_HostChanges;
  return MergeScratch(ScanSystem(m_Scratch, false, read), retry, changed, quiet);
}

int IPLUGINAPI_IMPL::MergeScratch(int scanned, bool& retry, bool& changed, bool quiet) {
  const int children = m_Plugin.GetChildCount();
  m_Plugin.ClearChildren();
  m_Plugin.ClearParents();
  RegisterPendingIDs();
  retry = false;
  changed = false;
  int result = scanned;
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
  // Events ask for a rescan of their own adapters: a slow adapter is not
  // read again for another's news.
  const bool someNews = std::find(news.begin(), news.end(), 1) != news.end();
  for (size_t a = 0; a < adapters; ++a) {
    const CRetry r = a < m_Retries.size() ? m_Retries[a] : CRetry();
    if (!r.m_Missing) {
      read[a] = all || (healthy && (!someNews || (a < news.size() && news[a])));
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
