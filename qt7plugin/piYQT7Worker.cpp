// The plug-in's two threads. The event-poll thread sleeps on a pipe that the
// driver's SIGIO writes one byte into, and wakes the worker. The worker,
// woken by that, by its period, by a forced rescan or by a request to wake
// the host, turns the new entries of the shared event ring into host events
// pinned to objects of the tree, starts the automatic consistency checks,
// rescans, and wakes the host once it has let go of every lock.
//
// Every wait of both threads is either on the toolkit's events (which take
// their time from the OS seam's clock) or on the pipe without a time-out:
// the stop request writes a byte into the pipe too.
#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <tlx/exceptions.h>
#include <tlxx/system.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "Harnwick.h"
#include "piYQT7.h"

namespace NAMESPACE_piYQT7 {

using TLX::Threading::CSyncGuard;

namespace {

// A cycle waits this long for each controller's reads in all, while it
// holds what host requests wait for; a slow controller's reads come
// together over the next cycles from what it answered.
constexpr int64_t kQt7CycleWaitMs = 300;

}  // namespace

void SetEventFound_wrap(int) {
  IPLUGINAPI_IMPL* self = g_p_IPLUGINAPI_IMPL.load();
  if (self != nullptr) self->SetEventFound(true);
}

void IPLUGINAPI_IMPL::SetEventFound(bool) {
  // Runs in the signal handler: one write to a pipe that exists, nothing else.
  const int saved = errno;
  const int fd = m_EventPipe[1].load();
  if (fd >= 0) {
    const char blank = ' ';
    const ssize_t n = write(fd, &blank, 1);
    (void)n;
  }
  errno = saved;
}

// ---- Event-poll thread ------------------------------------------------------------------

void IPLUGINAPI_IMPL::EventPoll(void*) {
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER EventPoll()");
  try {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) TLX::Exceptions::CException::Throw(0x21140001u, errno);
    // A full pipe must never block the signal handler; the reader is woken
    // by select, so a lost byte beyond the first costs nothing.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    m_EventPipe[0] = fds[0];
    m_EventPipe[1] = fds[1];

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &SetEventFound_wrap;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    QT7_TRACE(2, SRC_PLUGIN).Format("before raSetSignalHandler");
    const int rc = raSetSignalHandler(&action);
    if (rc != 0) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "EventPoll() failed -> ERR_EVENT_INITIALIZATION_FAILED because raSetSignalHandler error=%d", rc);
      TLX::Exceptions::CException::Throw(0x21140001u, text);
    }
    QT7_TRACE(2, SRC_PLUGIN).Format("after raSetSignalHandler");

    while (!m_StopRequest.IsSet()) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fds[0], &readable);
      const int n = select(fds[0] + 1, &readable, nullptr, nullptr, nullptr);
      QT7_TRACE(2, SRC_PLUGIN).Format("after select() %d") << n;
      if (n < 0) {
        if (errno == EINTR) continue;
        TLX::Exceptions::CException::Throw(0x21140001u, errno);
      }
      if (n > 0) {
        char byte;
        const ssize_t got = read(fds[0], &byte, 1);
        (void)got;
        if (!m_StopRequest.IsSet()) m_evRaidWakeup.Set();
      }
    }
  } catch (const TLX::Exceptions::CException& e) {
    QT7_TRACE(16, SRC_PLUGIN).Format("EventPoll()-Thread is crashed!\n\n%S") << e;
  }
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE EventPoll()");
  ThreadEnded();
}

// ---- Worker -------------------------------------------------------------------------------

void IPLUGINAPI_IMPL::Worker(void*) {
  QT7_TRACE(2, SRC_PLUGIN).Format("ENTER Worker()");
  TLX::Threading::CWaitInterval interval(int(m_PollInterval.load() * 1000));
  TLX::Threading::CWaiter waiter;
  waiter.Add(m_ForceWorker);
  waiter.Add(m_StopRequest);
  waiter.Add(m_PrivateEvent);
  waiter.Add(m_evRaidWakeup);
  for (bool end = false; !end;) {
    switch (waiter.Wait(interval)) {
      case 1:
        QT7_TRACE(4, SRC_PLUGIN).Format("Worker() m_ForceWorker event received, force scan");
        m_Rescan = true;
        PollCycle(m_Rescan);
        break;
      case 3:
        QT7_TRACE(4, SRC_PLUGIN).Format("Worker() m_PrivateEvent event received, notify KWL");
        m_Wakeup(this);
        break;
      case 4:
        QT7_TRACE(4, SRC_PLUGIN).Format("Worker() m_evRaidWakeup event received, wakeup from Kestrun-API");
        PollCycle(m_Rescan);
        break;
      case TLX::TLX_WAIT_TIMEOUT:
        QT7_TRACE(4, SRC_PLUGIN).Format("Worker() URET_Timeout");
        PollCycle(m_Rescan);
        break;
      default:
        QT7_TRACE(4, SRC_PLUGIN).Format("Worker() something else perhaps m_StopRequest");
        end = true;
        break;
    }
    QT7_TRACE(2, SRC_PLUGIN).Format("Worker() before restart interval");
    interval.Restart(int(m_PollInterval.load() * 1000));
  }
  QT7_TRACE(2, SRC_PLUGIN).Format("LEAVE Worker()");
  ThreadEnded();
}

void IPLUGINAPI_IMPL::PollCycle(bool& rescan) {
  CSyncGuard data;
  if (m_DataLock.WriteLock(data, 0) != 1) return;  // a host request runs: the ring keeps the events
  CSyncGuard events;
  if (m_PrivateEventsLock.WriteLock(events, 0) != 1) return;
  ControllerWait wait(kQt7CycleWaitMs);
  // A disk or array the last scan (at the start or the host's) could not
  // read is asked again.
  if (m_ScanIncomplete) rescan = true;
  // A controller whose record did not come in time for the start arrives
  // once it has, with the scan that reads it whole.
  {
    std::lock_guard<std::recursive_mutex> api(RaApiMutex());
    if (theHarnwick != nullptr && m_APIHandle != nullptr) {
      theHarnwick->ReadMissingControllers();
      if (theHarnwick->GetNumOfAdapter() > m_AdapterCount) {
        m_AdapterCount = theHarnwick->GetNumOfAdapter();
        rescan = true;
      }
    }
  }

  for (int i = 0; i < m_AdapterCount; ++i) {
    bool modeFlag = false;
    for (const CYQT7Adapter& a : m_Adapters)
      if (a.m_Number == i && a.m_ModeSetting == 40092) modeFlag = true;
    std::vector<rasEvent> entries;
    NewRingEntries(entries);
    if (!entries.empty()) {
      QT7_TRACE(4, SRC_PLUGIN).Format("Worker() Found numEvents=%d at timenow=%d")
          << int(entries.size()) << int(TLXX::CSystemTime_Lx::Now() / 1000);
    }
    for (const rasEvent& e : entries) ConvertEntry(e, i, modeFlag, rescan);
    QT7_TRACE(2, SRC_PLUGIN).Format("Worker() Before automatic check");
    if (size_t(i) < m_Adapters.size() && m_Adapters[size_t(i)].m_AutoCheck == VALUE_ON)
      AutomaticCheck(m_Adapters[size_t(i)]);
  }

  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() before bscan=%d") << int(rescan);
  int result = PI::ERR_GENERAL_ERROR;
  if (rescan) {
    result = Rescan();
    // A scan the controller did not answer is tried again in the next cycle.
    rescan = m_ScanFailed;
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() after bscan=%d") << int(rescan);
  const bool wake = !m_PrivateEvents.empty() || result == 0;
  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() eventCount=%d ret=%d") << int(m_PrivateEvents.size()) << result;
  events.Release();
  if (!wake) return;
  UnlockObjects();
  data.Release();
  // The host may fetch from inside the wake-up: no lock of ours is held.
  m_Wakeup(this);
}

int IPLUGINAPI_IMPL::NewRingEntries(std::vector<rasEvent>& entries) {
  rasEvent buffer[kRingEntries];
  std::memset(buffer, 0, sizeof buffer);
  for (rasEvent& e : buffer) e.ArrayId = e.DiskId = -1;
  int count = 0;
  // One second back: an entry stamped in the second of the newest one taken
  // is new unless it is one of those taken.
  const int since = m_LastEventTime > INT32_MIN ? m_LastEventTime - 1 : m_LastEventTime;
  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() Before raGetEvents() timeStamp=%d") << since;
  const int rc = raGetEvents(buffer, &count, since, m_APIHandle);
  if (rc != 0) {
    QT7_TRACE(16, SRC_PLUGIN).Format("Worker() raGetEvents error=%d") << rc;
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() After raGetEvents() timeStamp=%d, numEvents=%d") << since << count;
  if (count < 0) count = 0;
  if (count > kRingEntries) count = kRingEntries;

  std::vector<CTakenEvent> taken = m_TakenAtLastTime;
  int newest = m_LastEventTime;
  std::vector<CTakenEvent> atNewest;
  for (int k = 0; k < count; ++k) {
    const rasEvent& e = buffer[k];
    if (e.Stamp < m_LastEventTime) continue;
    if (e.Stamp == m_LastEventTime) {
      bool seen = false;
      for (auto it = taken.begin(); it != taken.end(); ++it)
        if (it->m_Type == e.Type && std::memcmp(&it->m_Raw, &e.Raw, sizeof e.Raw) == 0) {
          taken.erase(it);
          seen = true;
          break;
        }
      if (seen) continue;
    }
    entries.push_back(e);
    if (e.Stamp > newest) {
      newest = e.Stamp;
      atNewest.clear();
    }
    if (e.Stamp == newest) atNewest.push_back(CTakenEvent{e.Type, e.Raw});
  }
  if (newest != m_LastEventTime) {
    m_LastEventTime = newest;
    m_TakenAtLastTime = atNewest;
  } else {
    m_TakenAtLastTime.insert(m_TakenAtLastTime.end(), atNewest.begin(), atNewest.end());
  }
  return rc;
}

namespace {

// The decimal number right after `key` in text, when digits follow it.
bool Qt7NumberAfter(const std::string& text, const char* key, int& value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t p = at + std::strlen(key);
  if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
  long v = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    v = v * 10 + (text[p] - '0');
    if (v > 100000) return false;
  }
  value = int(v);
  return true;
}

bool Qt7Has(const std::string& text, const char* key) { return text.find(key) != std::string::npos; }

struct Qt7EventRow {
  int type;
  int id;
  int alternative;  // with the polled adapter's mode flag; 0: none
  int severity;
  int progress;  // 0 none, 1 set to 0, 2 from the array's status
};

const Qt7EventRow kQt7EventRows[] = {
    {0, 10022, 0, 3, 0},      {1, 10032, 0, 2, 0},      {2, 10043, 0, 4, 0},      {3, 10045, 0, 4, 0},
    {4, 10040, 0, 3, 0},      {5, 10041, 0, 4, 0},      {7, 10036, 0, 2, 0},      {8, 10083, 0, 4, 0},
    {9, 10079, 0, 4, 0},      {10, 10078, 0, 4, 0},     {11, 10080, 0, 2, 0},     {12, 10081, 0, 3, 0},
    {13, 10055, 0, 2, 1},     {14, 10055, 0, 2, 1},     {15, 10058, 0, 2, 1},     {16, 10059, 0, 2, 2},
    {17, 10055, 0, 2, 1},     {18, 10056, 0, 2, 1},     {19, 10057, 0, 4, 0},     {20, 10060, 10406, 2, 1},
    {21, 10063, 10409, 2, 0}, {22, 10064, 10410, 2, 2}, {23, 10060, 10406, 2, 1}, {24, 10061, 10407, 2, 1},
    {25, 10062, 10408, 4, 0}, {26, 10066, 0, 4, 0},     {27, 10068, 0, 2, 1},     {29, 10069, 0, 2, 1},
    {33, 10070, 0, 4, 0},
};

}  // namespace

void IPLUGINAPI_IMPL::ConvertEntry(const rasEvent& entry, int position, bool modeFlag, bool& rescan) {
  std::string desc(entry.Text, strnlen(entry.Text, sizeof entry.Text));
  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() Event values are: timestamp=%d type=%x desc=%s dID=%d aID=%d")
      << entry.Stamp << entry.Type << desc.c_str() << entry.DiskId << entry.ArrayId;

  const Qt7EventRow* row = nullptr;
  for (const Qt7EventRow& r : kQt7EventRows)
    if (r.type == entry.Type) row = &r;
  if (row == nullptr) {
    QT7_TRACE(16, SRC_PLUGIN).Format("Worker() Unknown event -> do nothing!");
    return;
  }

  PI::CEvent event;
  const uint64_t now = TLXX::CSystemTime_Lx::Now();
  const uint64_t t = uint64_t(int64_t(entry.Stamp)) * 1000u;
  event.SetTime(entry.Stamp <= 0 || t >= now ? now : t);

  // Ids of the ring: -1 none; 0 is array 0 or disk 0.
  int array = entry.ArrayId < 0 ? -1 : entry.ArrayId;
  int disk = entry.DiskId < 0 ? -1 : entry.DiskId;
  int number = 0;
  if (Qt7NumberAfter(desc, "rray ", number)) {
    array = number - 1;
    QT7_TRACE(4, SRC_PLUGIN).Format("Worker() Event for Array %d. Desc was=%s") << array << desc.c_str();
  }
  // Every disk text names the disk as "<model> (Channel N, Master|Slave)".
  if ((Qt7Has(desc, "Disk ") || Qt7Has(desc, "disk ")) && Qt7NumberAfter(desc, "hannel ", number) && number > 0) {
    // "Channel N, Master" is the channel's first device, "Slave" its second.
    const size_t at = desc.find("hannel ");
    const size_t slave = desc.find("Slave", at);
    const size_t master = desc.find("Master", at);
    const bool second = slave != std::string::npos && (master == std::string::npos || slave < master);
    disk = 2 * number - 2 + (second ? 1 : 0);
    QT7_TRACE(4, SRC_PLUGIN).Format("Worker() Event for Disk %d. Desc was=%s") << disk << desc.c_str();
  }
  if (entry.Type == 11 || entry.Type == 12) {
    disk = -1;
    QT7_TRACE(4, SRC_PLUGIN).Format("Worker() Array %d created/deleted. Desc was=%s") << array << desc.c_str();
  }
  // An array id names its adapter (four places each) whichever position's
  // poll took the entry: the automatic check of one adapter starts between
  // the polls, and the next position takes its start.
  const int adapterNumber = array >= 0 ? array / 4 : disk > 7 ? disk / 8 : position;
  char text[320];
  std::snprintf(text, sizeof text, "%d", adapterNumber);
  event.SetText(0, text);
  const int arrayPos = array < 0 ? -1 : array % 4;
  const int diskPos = disk < 0 ? -1 : disk % 8;
  if (arrayPos != -1 && diskPos != -1) {
    std::snprintf(text, sizeof text, "(%d)", arrayPos);
    event.SetText(1, text);
    std::snprintf(text, sizeof text, "(%d)", diskPos);
    event.SetText(2, text);
  } else if (arrayPos != -1 || diskPos != -1) {
    std::snprintf(text, sizeof text, "(%d)", arrayPos != -1 ? arrayPos : diskPos);
    event.SetText(1, text);
  }

  for (CYQT7Adapter& a : m_Adapters) {
    if (a.m_Number != adapterNumber) continue;
    event.SetText(0, a.m_DisplayName);
    event.SetID(a.GetID());
    event.SetSource(a.m_DisplayName);
    a.IncrementChangeCounter();
    // Disk and array ids name one adapter's drive or array; their positions
    // (the texts) repeat on every adapter.
    if (disk >= 0) event.SetID(static_cast<unsigned long long>(disk));
    if (array >= 0) event.SetID(static_cast<unsigned long long>(array));
    for (CYQT7PhysicalDrive& d : m_PhysicalDrives)
      if (d.m_AdapterNumber == adapterNumber && d.m_DiskID == disk && disk >= 0) {
        event.SetID(d.GetID());
        event.SetSource(d.m_Name);
        d.IncrementChangeCounter();
      }
    for (CYQT7LogicalDrive& l : m_LogicalDrives)
      if (l.m_AdapterNumber == adapterNumber && l.m_ArrayID == array && array >= 0) {
        event.SetID(l.GetID());
        std::snprintf(text, sizeof text, "%s (%d)", l.m_Name.c_str(), l.m_ArrayID);
        event.SetSource(text);
        l.IncrementChangeCounter();
      }
  }

  int id = modeFlag && row->alternative != 0 ? row->alternative : row->id;
  if (entry.Type == 8) {
    // The texts the driver writes: "... has read/write error (LBA=..., ...)".
    const size_t lba = desc.find("(LBA=");
    if (lba != std::string::npos && (Qt7Has(desc, "Media Error;") || Qt7Has(desc, "read/write error"))) {
      id = 10512;
      event.SetText(3, desc.substr(lba));
    }
  } else if (entry.Type == 26) {
    if (!desc.empty() && desc.back() == '.') desc.pop_back();
    const size_t lba = desc.find("LBA");
    const bool comparison = Qt7Has(desc, "Comparison Error;") || Qt7Has(desc, "comparison error");
    const bool firstMode = size_t(position) < m_Adapters.size() && m_Adapters[size_t(position)].m_ModeSetting == 40091;
    if (firstMode) {
      if (comparison && lba != std::string::npos) {
        if (lba + 3 < desc.size()) desc[lba + 3] = '=';
        event.SetText(2, desc.substr(lba));
        id = 10514;
      } else {
        id = 10066;
      }
    } else if (comparison && lba != std::string::npos) {
      event.SetText(2, lba + 4 < desc.size() ? desc.substr(lba + 4) : std::string());
      id = 10084;
    } else {
      id = 10515;
    }
  }
  event.SetEventID(id);
  event.SetSeverity(row->severity);

  // A task's progress belongs to the array id, as the drive's reader takes
  // it: positions repeat on every adapter.
  if (array >= 0 && array < int(std::size(m_ArrayProgress))) {
    if (row->progress == 1) {
      m_ArrayProgress[array] = 0;
    } else if (row->progress == 2) {
      int functional = 0, activity = 0, done = 0;
      if (raGetArrayStatus(array, &functional, &activity, &done) == 0) m_ArrayProgress[array] = done;
    }
  }
  if (entry.Type == 15) {
    QT7_TRACE(4, SRC_PLUGIN).Format("Worker() QT7_EVENT_LOGICALDRIVE_REBUILD_STOP");
  }
  if (entry.Type == 18) {
    QT7_TRACE(4, SRC_PLUGIN).Format("Worker() QT7_EVENT_LOGICALDRIVE_REBUILD_FINISHED");
  }
  if (entry.Type == 19) {
    QT7_TRACE(4, SRC_PLUGIN).Format("Worker() QT7_EVENT_LOGICALDRIVE_REBUILD_FAILED");
  }
  if (entry.Type == 24 && arrayPos != -1) {
    // Under the array id, where the scan reads it back.
    m_ConfigFile.WriteValue("LastCheck", std::to_string(now), adapterNumber, array);
  }
  QT7_TRACE(4, SRC_PLUGIN).Format("Worker() After switch");
  m_PrivateEvents.push_back(event);
  rescan = true;
}

void IPLUGINAPI_IMPL::AutomaticCheck(const CYQT7Adapter& adapter) {
  const uint64_t interval = uint64_t(int64_t(adapter.m_CheckInterval)) * 3600000u;
  const uint64_t now = TLXX::CSystemTime_Lx::Now();
  for (CYQT7LogicalDrive& l : m_LogicalDrives) {
    if (m_SyncArray != -1 && l.m_ArrayID != m_SyncArray) continue;
    if (l.m_Activity != 40102 || l.m_State != 40093) continue;
    if (l.m_RaidLevel != 40009 && l.m_RaidLevel != 40014 && l.m_RaidLevel != 40018) continue;
    if (!(l.m_LastCheck + interval < now)) continue;
    QT7_TRACE(2, SRC_PLUGIN).Format("Worker() Before ArraySynchronize");
    const int rc = raArraySynchronize(l.m_ArrayID, 0);
    if (rc == 0) {
      l.m_LastCheck = now;
      QT7_TRACE(16, SRC_PLUGIN).Format("Worker() raArraySynchronize - Start was successful");
    } else {
      QT7_TRACE(16, SRC_PLUGIN).Format("Worker() raArraySynchronize - Start error %d") << rc;
    }
  }
}

namespace {

// An event still pinned to a number (adapter, array or disk position), not
// yet to an object: object ids carry the module in their high bits.
bool Qt7PinnedToNumber(const PI::CEvent& e) { return (e.GetID() >> 32) == 0; }

}  // namespace

int IPLUGINAPI_IMPL::Rescan() {
  for (PI::CEvent& e : m_PrivateEvents) {
    if (int(e.GetEventID()) != 10081 || !Qt7PinnedToNumber(e)) continue;
    // The number is the deleted array's id: it stands for an adapter only
    // where it is that adapter's own array too (array 0 of adapter 0), never
    // for the adapter that happens to bear the same number.
    const uint32_t number = uint32_t(e.GetID());
    for (const CYQT7Adapter& a : m_Adapters)
      if (number == uint32_t(a.m_Number) && number / 4 == uint32_t(a.m_Number)) {
        e.SetID(a.GetID());
        break;
      }
    // An id just taken from an adapter is no array position any more.
    if (!Qt7PinnedToNumber(e)) continue;
    for (const CYQT7LogicalDrive& l : m_LogicalDrives)
      if (uint32_t(e.GetID()) == uint32_t(l.m_ArrayID)) {
        e.SetID(l.GetID());
        break;
      }
  }
  std::vector<CYQT7Adapter> adapters;
  std::vector<CYQT7Port> ports;
  std::vector<CYQT7PhysicalDrive> drives;
  std::vector<CYQT7LogicalDrive> logicalDrives;
  const int scanned = ScanSystem(adapters, ports, drives, logicalDrives, false);
  int rc = scanned;
  // A failed scan leaves the tree, the plugin's links included, as it was,
  // but for the arrays deleted meanwhile.
  if (scanned == 0) {
    m_Plugin.ClearParents();
    m_Plugin.ClearChildren();
    rc = UpdateSystem(adapters, ports, drives, logicalDrives);
    for (CYQT7Adapter& a : m_Adapters) {
      a.ClearParents();
      a.AddParent(m_Plugin.GetID());
      m_Plugin.AddChild(a.GetID());
      a.IncrementChangeCounter();
    }
  }
  if (AfterScan(scanned)) rc = 0;
  m_Plugin.IncrementChangeCounter();
  for (PI::CEvent& e : m_PrivateEvents) {
    if (!Qt7PinnedToNumber(e)) continue;
    if (int(e.GetEventID()) == 10080) {
      for (const CYQT7LogicalDrive& l : m_LogicalDrives)
        if (uint32_t(e.GetID()) == uint32_t(l.m_ArrayID)) {
          e.SetID(l.GetID());
          QT7_TRACE(4, SRC_PLUGIN).Format("Worker() EVT_LOGICALDRIVE_CREATED Event.SetID=%d") << int(e.GetID());
          break;
        }
    } else if (int(e.GetEventID()) == 10032) {
      for (const CYQT7PhysicalDrive& d : m_PhysicalDrives)
        if (uint32_t(e.GetID()) == uint32_t(d.m_DiskID)) {
          e.SetID(d.GetID());
          QT7_TRACE(4, SRC_PLUGIN).Format("Worker() EVT_PNPADD Event.SetID=%d") << int(e.GetID());
          break;
        }
    }
  }
  // An event about a drive or array that no record stands for (gone, or
  // never listed) belongs to its adapter: the host knows no object by a
  // bare number.
  for (PI::CEvent& e : m_PrivateEvents) {
    if (!Qt7PinnedToNumber(e) || m_Adapters.empty()) continue;
    e.SetID(m_Adapters.front().GetID());
    for (const CYQT7Adapter& a : m_Adapters)
      if (a.m_DisplayName == e.GetText(0)) {
        e.SetID(a.GetID());
        break;
      }
  }
  return rc;
}

}  // namespace NAMESPACE_piYQT7
