// Adapter slots of the QS9 plug-in: parameters, the poll that turns driver
// events into legacy events (by type, and some by the library's long texts),
// the refresh of the disk and array lists, change detection while idle, the
// scheduled consistency check, and the event fetch. Properties and settings
// are in KestrunRaidAPIQS9AdapterProperties.cpp, operations and logical-drive
// creation in KestrunRaidAPIQS9AdapterOperations.cpp.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "KestrunRaidAPIQS9.h"
#include "hwio/hwio.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CIdentificationInfo;

#undef TRACE
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_ADAPTER, __VA_ARGS__)

namespace {

enum Refresh : unsigned { REFRESH_DISKS = 1, REFRESH_ARRAYS = 2 };

constexpr int EVENT_FORCE_SCAN = 19998;
constexpr int EVENT_NONE = 19999;
constexpr uint64_t HOUR_MS = 3600000ull;
constexpr int EVENT_BATCH = 20;
// The back-off of an adapter never read: one poll of the worker, doubled at
// each silent try, up to a minute.
constexpr int64_t RETRY_FIRST_MS = 2000;
constexpr int64_t RETRY_CAP_MS = 60000;

// A legacy event of the poll: id, severity, now, adapter, mode 0.
CEventInfo MakeEvent(unsigned adapter, int id, int severity) {
  CEventInfo e;
  e.EventID = id;
  e.Severity = severity;
  e.Time = TLXX::CSystemTime_Lx::Now();
  e.AdapterID = static_cast<int32_t>(adapter);
  e.LocationForm = 0;
  return e;
}

void SetDisk(CEventInfo& e, int disk) {
  e.ChannelID = disk / 2;
  e.DeviceID = disk % 2;
  e.LUN = 0;
}

// The decimal number that follows `after` in the text; -1 when none.
int NumberAt(const std::string& text, size_t pos) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return -1;
  long v = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    if (v < 100000000) v = v * 10 + (text[pos] - '0');
  return static_cast<int>(v);
}

bool ArrayNumber(int a) { return a >= 0 && a < MAX_ARRAYS; }

// The first entry of `now` that `before` lacks; -1 when there is none.
int FirstNew(const int32_t* now, int nowCount, const int32_t* before, int beforeCount) {
  for (int i = 0; i < nowCount; ++i) {
    bool seen = false;
    for (int j = 0; j < beforeCount && !seen; ++j) seen = before[j] == now[i];
    if (!seen) return now[i];
  }
  return -1;
}

void ClampCount(int32_t& count, int max) {
  if (count < 0) count = 0;
  if (count > max) count = max;
}

// The library empties its outputs when it fails; the record keeps its lists
// then, so a failed refresh loses nothing and a later one compares against
// what was really there.
raeStatus ReadDisks(AdapterInfo& info) {
  int32_t ids[MAX_DISKS];
  int32_t count = 0;
  raeStatus ret = raEnumerateAllDisks(&count, ids);
  if (ret != reSOK) return ret;
  ClampCount(count, MAX_DISKS);
  info.diskCount = count;
  for (int i = 0; i < MAX_DISKS; ++i) info.diskIds[i] = i < count ? ids[i] : -1;
  return ret;
}

raeStatus ReadArrays(AdapterInfo& info) {
  int32_t ids[MAX_ARRAYS];
  int32_t count = 0;
  raeStatus ret = raEnumerateAllArrays(&count, ids);
  if (ret != reSOK) return ret;
  ClampCount(count, MAX_ARRAYS);
  info.arrayCount = count;
  for (int i = 0; i < MAX_ARRAYS; ++i) info.arrayIds[i] = i < count ? ids[i] : -1;
  return ret;
}

}  // namespace

bool IQUORAPI_IMPL::InList(const std::vector<CEventInfo>& list, const CEventInfo& event) const {
  for (const CEventInfo& e : list)
    if (e.EventID == event.EventID && e.AdapterID == event.AdapterID && e.ChannelID == event.ChannelID &&
        e.DeviceID == event.DeviceID && e.LogicalDriveID == event.LogicalDriveID)
      return true;
  return false;
}

void IQUORAPI_IMPL::InternalForceScan(unsigned adapter) { PushEvent(MakeEvent(adapter, EVENT_FORCE_SCAN, 1)); }

bool IQUORAPI_IMPL::PushEvent(const CEventInfo& event, bool once) {
  std::lock_guard<std::mutex> shared(m_Shared);
  if (once && InList(m_Events, event)) return true;
  try {
    m_Events.push_back(event);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void IQUORAPI_IMPL::ToldDisk(unsigned adapter, int disk, bool came) {
  std::lock_guard<std::mutex> shared(m_Shared);
  // A disk back before its leaving was read (or gone before its coming was)
  // has nothing of the other pending.
  m_ToldDisks.erase(std::remove_if(m_ToldDisks.begin(), m_ToldDisks.end(),
                                   [&](const CToldDisk& t) { return t.adapter == adapter && t.disk == disk; }),
                    m_ToldDisks.end());
  m_ToldDisks.push_back({adapter, disk, came});
}

bool IQUORAPI_IMPL::TakeToldDisk(unsigned adapter, int disk, bool came) {
  std::lock_guard<std::mutex> shared(m_Shared);
  for (auto it = m_ToldDisks.begin(); it != m_ToldDisks.end(); ++it)
    if (it->adapter == adapter && it->disk == disk && it->came == came) {
      m_ToldDisks.erase(it);
      return true;
    }
  return false;
}

void IQUORAPI_IMPL::SettleToldDisks(unsigned adapter, const AdapterInfo& info) {
  std::lock_guard<std::mutex> shared(m_Shared);
  m_ToldDisks.erase(std::remove_if(m_ToldDisks.begin(), m_ToldDisks.end(),
                                   [&](const CToldDisk& t) {
                                     if (t.adapter != adapter) return false;
                                     bool listed = false;
                                     for (int i = 0; i < info.diskCount && i < MAX_DISKS; ++i)
                                       listed = listed || info.diskIds[i] == t.disk;
                                     return listed == t.came;
                                   }),
                    m_ToldDisks.end());
}

size_t IQUORAPI_IMPL::EventCount() {
  std::lock_guard<std::mutex> shared(m_Shared);
  return m_Events.size();
}

int IQUORAPI_IMPL::AdapterGetParameters(CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& out) {
  return HostRead(kSlotAdapterGetParameters, id, out, [&] { return AdapterGetParametersNow(id, out); });
}

int IQUORAPI_IMPL::AdapterGetParametersNow(CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    TRACE(2, "LEAVE AdapterGetParameters -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  static const int32_t kWords[13] = {4, 4, 4, 8, 8, 0, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 13; ++i) params.Words[i] = kWords[i];
  return 0;
}

int IQUORAPI_IMPL::TranslateEvent(unsigned polled, const rasEvent& r, int policy, std::vector<unsigned>& refresh) {
  const bool fix = policy == reFix;
  std::string desc(r.desc, strnlen(r.desc, sizeof(r.desc)));
  TRACE(4, "e[i].type=%x e[i].desc=%s e[i].dID=%d e[i].aID=%d", static_cast<int>(r.eType), desc.c_str(), r.dID, r.aID);
  CEventInfo e;
  e.Time = TLXX::CSystemTime_Lx::Now();
  e.SourceCode = static_cast<int32_t>(r.eType);
  e.LocationForm = 0;

  // The driver's numbers, which run across both controllers: an array is
  // adapter * 4 + index, a disk adapter * 8 + device id.
  int aID = r.aID;
  int dID = r.dID;
  bool resetPause = false;
  bool lastCheck = false;
  unsigned lists = 0;
  AdapterInfo* first = m_Adapters.empty() ? nullptr : m_Adapters[0];
  auto set = [&e](int id, int severity) {
    e.EventID = id;
    e.Severity = severity;
  };
  auto key = [](int array) { return ArrayKey(static_cast<unsigned>(array / 4), array % 4); };
  // Pause markers: the per-cent that follows ", at " in the text.
  auto pausedAt = [&]() {
    size_t at = desc.find(", at ");
    if (ArrayNumber(aID) && at != std::string::npos) {
      int pct = NumberAt(desc, at + 5);
      m_PausedAt[key(aID)] = pct < 0 ? 0 : pct;
    }
  };

  switch (static_cast<int>(r.eType)) {
    case reEventECCError: set(10312, 2); break;
    case reEventDiskDown:
      set(10300, 3);
      lists = REFRESH_DISKS | REFRESH_ARRAYS;
      break;
    case reEventDiskPlugin:
      set(10304, 1);
      lists = REFRESH_DISKS | REFRESH_ARRAYS;
      break;
    case reEventBadSector: set(10308, 3); break;
    case reEventRebuildStart:
      set(10647, 1);
      dID = -1;
      resetPause = true;
      break;
    case reEventSyncStart:
      set(fix ? 10683 : 10615, 1);
      resetPause = true;
      break;
    case reEventExpanConvStart:
      set(10630, 1);
      resetPause = true;
      break;
    case reEventDiskRetry: set(10315, 1); break;
    case reEventArrayCritical: set(10603, 3); break;
    case reEventArrayOffline: set(10602, 3); break;
    case reEventRebuildCompleted:
      set(10648, 1);
      dID = -1;
      resetPause = true;
      break;
    case reEventSyncCompleted:
      set(fix ? 10684 : 10616, 1);
      resetPause = true;
      lastCheck = true;
      break;
    case reEventExpanConvCompleted:
      set(10634, 1);
      resetPause = true;
      break;
    case reEventDiskMediaError: set(10316, 2); break;
    case reEventReservedSectorError: set(10309, 3); break;
    case reEventRebuildAborted:
      set(10650, 2);
      dID = -1;
      break;
    case reEventSyncAborted: set(fix ? 10686 : 10618, 1); break;
    case reEventExpanConvAborted: set(10635, 3); break;
    case reEventSyncComparisonError:
      if (fix)
        set(EVENT_NONE, 0);
      else
        set(10621, 2);
      break;
    case reEventSMARTError:
      set(10317, 2);
      if (dID != -1 && first != nullptr) first->lastErrorDisk = dID;
      break;
    case reEventSwapPowerDown: set(10401, 1); break;
    case reEventSwapPowerUp: set(10402, 1); break;
    case reEventSwapBadSwap: set(10400, 3); break;
    case reEventSwapOverTemp: set(10404, 2); break;
    case reEventSwapFanStop: set(10403, 2); break;
    case reEventSwap12VOutOfRange: set(10408, 2); break;
    case reEventSwap5VOutOfRange: set(10407, 2); break;
    case reEventArrayCreate:
      set(10600, 1);
      lists = REFRESH_ARRAYS;
      break;
    case reEventArrayDelete:
      set(10601, 2);
      lists = REFRESH_ARRAYS;
      break;
    case reEventDiskTimeOut: set(10301, 2); break;
    case reEventTaskError:
      set(10310, 3);
      if (dID != -1 && first != nullptr) first->lastErrorDisk = dID;
      break;
    case reEventMigrationStart:
      set(10668, 1);
      resetPause = true;
      break;
    case reEventMigrationComplete:
      set(10669, 1);
      resetPause = true;
      break;
    case reEventResetChannel:
      set(10311, 1);
      if (dID == -1 && first != nullptr && first->lastErrorDisk != -1) dID = first->lastErrorDisk;
      break;
    default:
      // Types the table does not name: recognised by the library's long texts.
      if (desc.find("Rebuild paused ") != std::string::npos) {
        set(10651, 1);
        dID = -1;
        pausedAt();
      } else if (desc.find("Synchronization paused ") != std::string::npos) {
        set(fix ? 10687 : 10619, 1);
        dID = -1;
        pausedAt();
      } else if (desc.find("Synchronization resumed ") != std::string::npos) {
        set(fix ? 10683 : 10615, 1);
        dID = -1;
      } else {
        set(EVENT_NONE, 0);
        TRACE(4, "Unknown event -> do nothing!");
      }
      break;
  }
  if (resetPause && ArrayNumber(aID)) m_PausedAt[key(aID)] = 0;
  if (e.EventID == 10600 || e.EventID == 10601) {
    // The driver names a created or deleted array only in its text.
    size_t eq = desc.rfind('=');
    aID = eq == std::string::npos ? -1 : NumberAt(desc, eq + 2);
    dID = -1;
  }

  // One queue holds the events of both controllers: an event that names an
  // array or a disk is its adapter's, told with the numbers on that adapter.
  auto ours = [this](int adapter) { return adapter >= 0 && static_cast<uint32_t>(adapter) < m_AdapterCount; };
  const int arrayAdapter = ArrayNumber(aID) ? aID / 4 : -1;
  const int diskAdapter = dID >= 0 && dID <= 15 ? dID / 8 : -1;
  const unsigned adapter = static_cast<unsigned>(ours(arrayAdapter)  ? arrayAdapter
                                                 : ours(diskAdapter) ? diskAdapter
                                                                     : static_cast<int>(polled));
  e.AdapterID = static_cast<int32_t>(adapter);
  if (arrayAdapter == e.AdapterID) e.LogicalDriveID = aID % 4;
  if (diskAdapter == e.AdapterID) SetDisk(e, dID % 8);
  // The adapter's list may not be read again at once (the adapter busy or
  // silent): its own poll must not tell the same disk again when it is.
  if (diskAdapter == e.AdapterID && (e.EventID == 10300 || e.EventID == 10304))
    ToldDisk(adapter, dID % 8, e.EventID == 10304);
  if (e.EventID == 10600 || e.EventID == 10601) {
    TRACE(4, "Array %d created/deleted. Desc was=%s", e.LogicalDriveID, desc.c_str());
    // The array the plug-in deleted itself is matched by that number.
    int32_t deleted = ArrayKey(adapter, e.LogicalDriveID);
    if (e.LogicalDriveID != -1) m_DeletedArray.compare_exchange_strong(deleted, -1);
  }
  if (adapter < refresh.size()) refresh[adapter] |= lists;
  if (lastCheck) {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "%llu", static_cast<unsigned long long>(e.Time));
    if (SetConfigValue(adapter, -1, "LastCheck", stamp) != 0) {
      TRACE(16, "AdapterPoll: LastCheck not written for adapter %d", static_cast<int>(adapter));
    }
  }

  if (e.EventID == EVENT_NONE) return 0;
  TRACE(4, "New event %d push to stack!", e.EventID);
  return PushEvent(e, true) ? 0 : 7;
}

int IQUORAPI_IMPL::ScheduledCheck(unsigned adapter, AdapterInfo& info) {
  const uint64_t interval = static_cast<uint64_t>(info.checkInterval) * HOUR_MS;
  const uint64_t now = TLXX::CSystemTime_Lx::Now();
  for (int k = 0; k < info.arrayCount && k < MAX_ARRAYS; ++k) {
    const int a = info.arrayIds[k];
    if (m_SyncArray != -1 && m_SyncArray != ArrayKey(adapter, a)) continue;
    raeRaidMode mode = reRaidModeUnknown;
    ULONG size = 0;
    int stripe = 0;
    raeStatus ret = raGetArrayDescription(a, &mode, &size, &stripe);
    if (ret != reSOK) {
      TRACE(16, "LogicalDriveCheckOperation (raGetArrayDescription) failed, ret=%d", static_cast<int>(ret));
      return 3;
    }
    raeArrayFunctionalStatus functional = reArrayFunctionalStatusUnknown;
    raeArrayActivityStatus activity = reArrayActivityStatusUnknown;
    int progress = 0;
    ret = raGetArrayStatus(a, &functional, &activity, &progress);
    if (ret != reSOK) {
      TRACE(16, "LogicalDriveCheckOperation (raGetArrayStatus) failed, ret=%d", static_cast<int>(ret));
      return 3;
    }
    const bool redundant =
        mode == reRaidModeMirroring || mode == reRaidModeStripeMirroring || mode == reRaidModeParityDistributed;
    const bool usable = functional == reArrayFunctional || functional == reArrayCritical;
    if (!redundant || !usable || activity != reArrayIdle || info.lastCheck[k] + interval >= now) continue;
    ret = raArraySynchronize(a, raeStart);
    if (ret == reSOK) {
      info.lastCheck[k] = now;
      TRACE(16, "Worker() raArraySynchronize Start was successful");
    } else {
      TRACE(16, "Worker() raArraySynchronize - Start error %d", static_cast<int>(ret));
    }
  }
  return 0;
}

int IQUORAPI_IMPL::DetectChanges(unsigned adapter, AdapterInfo& info) {
  AdapterInfo before = info;
  raeStatus ret = ReadDisks(info);
  if (ret != reSOK) {
    TRACE(16, "AdapterPoll (raEnumerateAllDisks) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  ret = ReadArrays(info);
  if (ret != reSOK) {
    info = before;
    TRACE(16, "AdapterPoll (raEnumerateAllArrays) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  if (info.diskCount == before.diskCount && info.arrayCount == before.arrayCount) {
    SettleToldDisks(adapter, info);
    return 0;
  }

  CEventInfo e;
  if (info.arrayCount > before.arrayCount) {
    e = MakeEvent(adapter, 10600, 1);
    int a = FirstNew(info.arrayIds, info.arrayCount, before.arrayIds, before.arrayCount);
    e.LogicalDriveID = a != -1 ? a : info.arrayIds[info.arrayCount - 1];
  } else if (info.arrayCount < before.arrayCount) {
    e = MakeEvent(adapter, 10601, 2);
    // Only this adapter's own deletion is named here.
    int32_t deleted = m_DeletedArray;
    if (deleted != -1 && deleted / MAX_ARRAYS == static_cast<int>(adapter) &&
        m_DeletedArray.compare_exchange_strong(deleted, -1))
      e.LogicalDriveID = deleted % MAX_ARRAYS;
  } else if (info.diskCount > before.diskCount) {
    // Named by comparing the lists: the disk that appeared, wherever the
    // driver listed it.
    e = MakeEvent(adapter, 10304, 1);
    int d = FirstNew(info.diskIds, info.diskCount, before.diskIds, before.diskCount);
    if (d >= 0 && d <= 15) SetDisk(e, d);
    if (d >= 0 && TakeToldDisk(adapter, d, true)) e = MakeEvent(adapter, EVENT_FORCE_SCAN, 1);
  } else {
    e = MakeEvent(adapter, 10300, 2);
    int d = FirstNew(before.diskIds, before.diskCount, info.diskIds, info.diskCount);
    if (d >= 0 && d <= 15) SetDisk(e, d);
    if (d >= 0 && TakeToldDisk(adapter, d, false)) e = MakeEvent(adapter, EVENT_FORCE_SCAN, 1);
  }
  // A change a driver event told already (the rescan it asked for read the
  // lists before they showed it) only asks for the rescan that shows it.
  SettleToldDisks(adapter, info);
  PushEvent(e);
  m_IdleCount = 0;
  return 0;
}

int IQUORAPI_IMPL::AdapterPoll(CIdentificationInfo& id, unsigned int& count) {
  count = 0;
  TRACE(2, "ENTER AdapterPoll()");
  // The thread that polls reads for its rescans: it waits for a slow
  // controller, where host reads do not (HostRead).
  m_PollThread = pthread_self();
  m_Polled = true;
  // Its reads wait a poll's while at most: a controller that stopped
  // answering must not hold up the other's events for its time-out.
  raPollReads(1);
  TLX::Threading::CSyncGuard guard;
  if (LockOf(id.AdapterID).WriteLock(guard, 0) != 1) {
    // The adapter is busy: what other polls took for it is still handed out.
    count = static_cast<unsigned>(EventCount());
    TRACE(2, "LEAVE AdapterPoll() -> %d", 0);
    return 0;
  }
  if (id.AdapterID >= 0 && static_cast<uint32_t>(id.AdapterID) < m_AdapterCount && Adapter(id.AdapterID) == nullptr) {
    // An adapter that could not be read yet is asked again, at first at the
    // next poll and then twice as late each time it stays silent, up to a
    // minute: on hardware every try costs a dead controller's time-outs.
    // Once it answers, the rescan its event asks for brings it in.
    if (m_Retries.size() < m_AdapterCount) m_Retries.resize(m_AdapterCount);
    CRetry& retry = m_Retries[static_cast<size_t>(id.AdapterID)];
    const int64_t now = hwio::steady_ms();
    if (retry.m_Delay != 0 && now - retry.m_ReadAt < retry.m_Delay) {
      TRACE(2, "LEAVE AdapterPoll() -> %d", 3);
      return 3;
    }
    const int read = ScanAdapter(static_cast<uint32_t>(id.AdapterID), TLXX::CConfigManager::Enumerate());
    if (read != 0) {
      retry.m_ReadAt = now;
      retry.m_Delay = retry.m_Delay == 0 ? RETRY_FIRST_MS : std::min(RETRY_CAP_MS, 2 * retry.m_Delay);
      TRACE(2, "LEAVE AdapterPoll() -> %d", 3);
      return 3;
    }
    retry = CRetry();
    InternalForceScan(static_cast<unsigned>(id.AdapterID));
    m_IdleCount = 0;
    count = static_cast<unsigned>(EventCount());
    TRACE(2, "LEAVE AdapterPoll() with %d events", static_cast<int>(count));
    return 0;
  }
  AdapterInfo* info = Adapter(id.AdapterID);
  if (info == nullptr) {
    TRACE(2, "LEAVE AdapterPoll() with PE_INVALID_ADAPTER_ID");
    return 8;
  }
  const unsigned adapter = static_cast<unsigned>(id.AdapterID);
  raSelectAdapter(adapter);

  raeErrorPolicy policy = reFix;
  if (raInconsistencyPolicy(reGET, &policy) != reSOK) policy = reFix;

  std::vector<unsigned> refresh(m_AdapterCount, 0);
  for (;;) {
    rasEvent batch[EVENT_BATCH];
    memset(batch, 0, sizeof(batch));
    for (rasEvent& r : batch) {
      r.aID = -1;
      r.dID = -1;
    }
    int n = 0;
    raGetEvents(batch, &n);
    if (n <= 0) break;
    if (n > EVENT_BATCH) n = EVENT_BATCH;
    TRACE(4, "found numEvents=%d at timenow=%d", n, static_cast<long long>(TLXX::CSystemTime_Lx::Now()));
    for (int i = 0; i < n; ++i) {
      if (TranslateEvent(adapter, batch[i], static_cast<int>(policy), refresh) != 0) {
        TRACE(2, "LEAVE AdapterPoll() with PE_MEMORY_ERROR");
        return 7;
      }
    }
  }

  // Another adapter's events taken here refresh that adapter's lists; a
  // failure there, or that adapter busy, is left to its own polls, which
  // read the lists again.
  for (unsigned other = 0; other < refresh.size(); ++other) {
    if (other == adapter || refresh[other] == 0) continue;
    TLX::Threading::CSyncGuard otherGuard;
    if (LockOf(static_cast<int32_t>(other)).WriteLock(otherGuard, 0) != 1) continue;
    AdapterInfo* record = Adapter(static_cast<int32_t>(other));
    if (record == nullptr) continue;
    raSelectAdapter(other);
    if ((refresh[other] & REFRESH_DISKS) && ReadDisks(*record) != reSOK) continue;
    if (refresh[other] & REFRESH_DISKS) SettleToldDisks(other, *record);
    if (refresh[other] & REFRESH_ARRAYS) ReadArrays(*record);
  }
  raSelectAdapter(adapter);
  if (refresh[adapter] & REFRESH_DISKS) {
    raeStatus ret = ReadDisks(*info);
    if (ret != reSOK) {
      TRACE(2, "raEnumerateAllDisks() error=%d", static_cast<int>(ret));
      return 3;
    }
    SettleToldDisks(adapter, *info);
  }
  if (refresh[adapter] & REFRESH_ARRAYS) {
    raeStatus ret = ReadArrays(*info);
    if (ret != reSOK) {
      TRACE(2, "raEnumerateAllArrays() error=%d", static_cast<int>(ret));
      return 3;
    }
  }
  if (info->autoCheck == VAL_ENABLED && ScheduledCheck(adapter, *info) != 0) return 3;

  if (EventCount() != 0) {
    m_IdleCount = 0;
  } else if (m_IdleCount % 4 == 3) {
    if (DetectChanges(adapter, *info) != 0) return 3;
  } else {
    m_IdleCount += 1;
  }
  count = static_cast<unsigned>(EventCount());
  TRACE(2, "LEAVE AdapterPoll() with %d events", static_cast<int>(count));
  return 0;
}

int IQUORAPI_IMPL::AdapterGetEvents(CIdentificationInfo& id, VCWrap::TVector<CEventInfo>& events) {
  TRACE(2, "ENTER AdapterGetEvents (%d)", id.AdapterID);
  events.clear();
  TLX::Threading::CSyncGuard guard;
  if (LockOf(id.AdapterID).WriteLock(guard, 0) != 1) {
    TRACE(2, "LEAVE AdapterGetEvents -> %d", PE_LOCK_BUSY);
    return PE_LOCK_BUSY;
  }
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    TRACE(2, "LEAVE AdapterGetEvents -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  std::lock_guard<std::mutex> shared(m_Shared);
  std::vector<CEventInfo> kept;
  for (CEventInfo& e : m_Events) {
    if (e.AdapterID == id.AdapterID) {
      TRACE(4, "Put new event to interface");
      e.LocationForm = 3;
      events.push_back(e);
    } else {
      kept.push_back(e);
    }
  }
  m_Events.swap(kept);
  TRACE(2, "LEAVE AdapterGetEvents -> %d", 0);
  return 0;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
