// The adapter poll: rescans one adapter on working copies, compares old and
// new records, turns every difference into a legacy event and merges the
// copies back; and the builders that turn one drive, logical-drive, patrol
// or enclosure change into events. The found events wait in m_Events
// (guarded by m_EventsMutex) until the host fetches them.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <new>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

#define ETRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, __VA_ARGS__)

namespace {

// A Brevix adapter with nothing requested and nothing waiting is read at most once in this time;
// see the throttle in PollOnce.
constexpr uint64_t kVormThrottleMs = 30000;
// The worker waits for an adapter's poll while no call of the adapter has
// waited this long for its answer, nor its calls all told held the library
// that long meanwhile, nor the poll has waited that long outside the library
// (on a spy server that does not answer), and never longer than the second:
// a poll that has not ended by then gives its events to a later round. A
// controller that answers every call late, or a silent spy server, so holds
// the other adapters' events up no longer than one that does not answer.
constexpr int64_t kAdapterPollWaitMs = 1000, kAdapterPollLongestMs = 10000;
constexpr int kAdapterPollLookMs = 100;
constexpr uint64_t kVormDayMs = 86400000;
// Tells the host to refresh without naming a cause. PollOnce counts these apart, so that they do
// not end a running locate.
constexpr int kVormRefreshEvent = 19998;

// Sets the fields that every event needs. Location fields that are not set here keep the defaults
// of CEventInfo, and callers fill in those that apply.
QUORPLUGIN::CEventInfo VormEvent(int id, int severity, int category, unsigned adapter, uint64_t time) {
  QUORPLUGIN::CEventInfo e;
  e.EventID = id;
  e.Severity = severity;
  e.SourceCode = category;
  e.AdapterID = static_cast<int32_t>(adapter);
  e.Time = time;
  return e;
}

// Owns the working copy of the adapter record.
struct VormWorkCopy {
  std::vector<AdapterInfo*> adapters;
  // The poll's own record, lent to the list: never deleted through it.
  AdapterInfo* lent = nullptr;
  // Takes the lent record off the list without freeing it. A second call finds nothing and does no
  // harm, so the destructor may call it again.
  void Return() { adapters.erase(std::remove(adapters.begin(), adapters.end(), lent), adapters.end()); }
  // The lent record belongs to the poll's buffers and must leave the list before the loop deletes
  // the rest.
  ~VormWorkCopy() {
    Return();
    for (AdapterInfo* a : adapters) delete a;
  }
};

}  // namespace

// Tells whether a matching operation was noted and forgets it in the same step, so a note explains
// one event and a second call returns false. Every field must match exactly; callers pass -1 for
// those that do not apply.
bool IQUORAPI_IMPL::TakeOperationSave(int adapter, int channel, int target, int lun, int logicalDrive, int operation) {
  TLX::Threading::CSyncGuard lock;
  m_SaveLock.WriteLock(lock, -1);
  const size_t before = m_OperationSaves.size();
  m_OperationSaves.erase(std::remove_if(m_OperationSaves.begin(), m_OperationSaves.end(),
                                        [&](const CSaveObject& s) {
                                          return s.m_Adapter == adapter && s.m_Channel == channel &&
                                                 s.m_Target == target && s.m_Lun == lun &&
                                                 s.m_LogicalDrive == logicalDrive && s.m_Id == operation;
                                        }),
                         m_OperationSaves.end());
  return m_OperationSaves.size() != before;
}

// Appends the events for one state change, which may be several, or none for some pairs. Returns 1
// when the states are equal or the new one is not in the switch.
int IQUORAPI_IMPL::CreatePhysicalDriveEvent(std::vector<QUORPLUGIN::CEventInfo>& events, int adapter, int channel,
                                            int target, int lun, int oldState, int newState) {
  ETRACE(2, "ENTER CreatePhysicalDriveEvent");
  if (oldState == newState) {
    ETRACE(2, "LEAVE CreatePhysicalDriveEvent -> PE_ERROR");
    return 1;
  }
  QUORPLUGIN::CEventInfo base = VormEvent(0, 1, 1, static_cast<unsigned>(adapter), TLXX::CSystemTime_Lx::Now());
  base.ChannelID = channel;
  base.DeviceID = target;
  base.LUN = lun;
  base.LocationForm = 0;
  auto add = [&](int id, int severity) {
    QUORPLUGIN::CEventInfo e = base;
    e.EventID = id;
    e.Severity = severity;
    events.push_back(e);
  };
  // Both codes of the rebuilding state count, so a change of the alert flag during the rebuild
  // does not hide its end.
  const bool fromRebuild = oldState == 2143 || oldState == 2228;
  bool rebuildEnded = false;
  switch (newState) {
    case 2053: add(10305, 2); break;
    case 2140:
      add(10302, 1);
      if (fromRebuild) add(10329, 1);
      break;
    case 2142:
      if (fromRebuild) {
        // A noted operation 8015 means the rebuild was ended on request, which lowers the event
        // from severity 3 to 2. Asking uses the note up.
        if (TakeOperationSave(adapter, channel, target, lun, -1, 8015))
          add(10652, 2);
        else
          add(10324, 3);
        rebuildEnded = true;
      }
      // Leaving 2053 adds no 10300, since the drive was not there before and did not fail just
      // now.
      if (oldState != 2053) add(10300, 3);
      break;
    case 2143:
      if (oldState == 2053) add(10304, 1);
      add(10323, 1);
      break;
    case 2144:
      if (oldState != 2053) add(10303, 1);
      break;
    case 2145:
      if (oldState != 2053) add(10320, 1);
      break;
    case 2146:
      if (oldState == 2144)
        add(10319, 1);
      else if (oldState == 2145)
        add(10321, 1);
      else if (oldState != 2053)
        add(10322, 1);
      break;
    case 2227:
      // 2227 is 2140 with the alert flag, so coming from 2140 is no change of condition. The check
      // after the switch reports the flag. The other codes from 2228 to 2232 are treated the same
      // way against their plain partners.
      if (oldState != 2140) {
        add(10302, 1);
        if (fromRebuild) add(10329, 1);
      }
      break;
    case 2228:
      if (oldState != 2143) add(10323, 1);
      break;
    case 2229:
      if (oldState != 2144 && oldState != 2053) add(10303, 1);
      break;
    case 2230:
      if (oldState != 2145 && oldState != 2053) add(10320, 1);
      break;
    case 2231:
      if (oldState == 2144)
        add(10319, 1);
      else if (oldState == 2145)
        add(10321, 1);
      else if (oldState != 2053 && oldState != 2146)
        add(10322, 1);
      break;
    case 2232:
      if (fromRebuild) {
        add(10324, 3);
        rebuildEnded = true;
      }
      if (oldState != 2142 && oldState != 2053) add(10300, 3);
      break;
    default: return 1;
  }
  // After a rebuild that did not complete, the controller's error table adds one event per entry
  // for this drive. Without memory or without an answer the events found so far still stand.
  if (rebuildEnded) {
    std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[2002]);
    if (table) {
      memset(table.get(), 0, 2002);
      if (m_API.Command(VORM_REBUILD_ERROR_TABLE, adapter, 0, 0, 2002, table.get()) == 0) {
        // The count is the firmware's; the reply has room for 200 records.
        const int count = std::min<int>(static_cast<int16_t>(vormlib::U16(table.get(), 0)), 200);
        for (int i = 0; i < count; ++i) {
          const uint8_t* rec = table.get() + 2 + 10 * i;
          // One byte holds the address, with the channel in the low half and the target in the
          // high half: 0x31 is channel 1, target 3.
          if ((rec[1] & 0x0F) != channel || (rec[1] >> 4) != target) continue;
          QUORPLUGIN::CEventInfo e = base;
          e.EventID = 10325;
          e.Severity = 3;
          e.ObjectIndex = static_cast<int32_t>(vormlib::U32(rec, 6));
          events.push_back(e);
        }
      }
    }
  }
  // Raised when a drive goes from a plain state to one with the alert flag, but not between two
  // flagged states.
  if (newState >= 2227 && newState <= 2232 && (oldState == 2140 || (oldState >= 2142 && oldState <= 2146)))
    add(10317, 2);
  ETRACE(2, "LEAVE CreatePhysicalDriveEvent -> PE_SUCCESS");
  return 0;
}

// Fills only the event's number and severity; the caller has set the rest. On a result of 1 the
// event must not be sent.
int IQUORAPI_IMPL::CreateLogicalDriveEventS(QUORPLUGIN::CEventInfo& event, int oldState, int newState) {
  ETRACE(2, "ENTER CreateLogicalDriveEventS");
  if (oldState == newState) {
    ETRACE(2, "LEAVE CreateLogicalDriveEventS -> PE_ERROR");
    return 1;
  }
  switch (newState) {
    case 2140:
      event.EventID = 10604;
      event.Severity = 1;
      break;
    case 2141:
      event.EventID = 10603;
      event.Severity = 3;
      break;
    case 2142:
      event.EventID = 10602;
      event.Severity = 3;
      break;
    default: return 1;
  }
  ETRACE(2, "LEAVE CreateLogicalDriveEventS -> PE_SUCCESS");
  return 0;
}

// One change can yield two sets of events: first how the old activity ended, then that the new one
// began. The outcome is judged by the drive's state now, so the configuration is read afresh into
// `config`. If that read fails, no event is made and 1 is returned.
int IQUORAPI_IMPL::CreateLogicalDriveEventA(std::vector<QUORPLUGIN::CEventInfo>& events,
                                            vormlib::BrevixArrayNew& config, unsigned long long time, int adapter,
                                            int logicalDrive, int oldActivity, int newActivity, uint8_t& reconstructing,
                                            bool& rescan, unsigned capabilities) {
  ETRACE(2, "ENTER CreateLogicalDriveEventA");
  if (oldActivity == newActivity) {
    ETRACE(2, "LEAVE CreateLogicalDriveEventA -> PE_ERROR");
    return 1;
  }
  QUORPLUGIN::CEventInfo base = VormEvent(0, 1, 1, static_cast<unsigned>(adapter), time);
  base.LogicalDriveID = logicalDrive;
  base.LocationForm = 0;
  memset(&config, 0, sizeof(config));
  if (m_API.Command(VORM_READ_CONFIG, adapter, 0, 0, sizeof(config), &config) != 0) {
    ETRACE(2, "LEAVE CreateLogicalDriveEventA -> PE_ERROR");
    return 1;
  }
  const bool sata = (capabilities & CAP_IS_SATA_RAID) != 0;
  int state = 2140;
  if (!sata) {
    // A number outside the image reads as 2, which is neither 0 nor 1 and so yields 2140.
    const uint8_t b = logicalDrive >= 0 && logicalDrive < VORM_MAX_LOGICAL_DRIVES
                          ? ConfigLdByte(config, static_cast<unsigned>(logicalDrive), 4)
                          : 2;
    state = b == 1 ? 2141 : b == 0 ? 2142 : 2140;
  } else {
    const int s = spy__get_LogicalDriveStatusNum(static_cast<unsigned>(spy__get_LogicalDriveId(logicalDrive)));
    state = s == 1 || s == 2 ? 2141 : s == 3 || s == 15 ? 2142 : 2140;
  }
  auto add = [&](int id, int severity, int category) {
    QUORPLUGIN::CEventInfo e = base;
    e.EventID = id;
    e.Severity = severity;
    e.SourceCode = category;
    events.push_back(e);
  };
  auto aborted = [&](int op) { return TakeOperationSave(adapter, -1, -1, -1, logicalDrive, op); };
  // The spy server's results of a finished check, newest first.
  auto spyWalk = [&](bool otherMode) {
    QUORPLUGIN::CEventInfo pending = base;
    // In the first mode 10616 is sent if the walk finds no counts. In the other mode an ID of 0
    // means there is nothing to send.
    pending.EventID = otherMode ? 0 : 10616;
    const int last = spy_get_event_last_index();
    for (int i = last; i >= 0; --i) {
      SpyEventRecord r;
      memset(&r, 0, sizeof(r));
      if (spy_get_event(static_cast<unsigned>(i), &r) < 0) break;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
      ETRACE(16, "Event ID: %d\n", b[4]);
      ETRACE(16, "PhyDrvID: %d\n", b[5]);
      ETRACE(16, "PhyDrvConnection: %d\n", b[6]);
      ETRACE(16, "PhyDriveStatus: %d\n", b[7]);
      ETRACE(16, "PhyDriveStatusOld: %d\n", b[8]);
      ETRACE(16, "InsRemoveFlag: %d\n", b[9]);
      ETRACE(16, "Reason: %d\n", b[10]);
      // Records of other kinds or other drives are stepped over. For this drive, a 1 in byte 5
      // ends the walk and a 10 carries the counts.
      if (b[4] != 2 || b[6] != static_cast<uint8_t>(logicalDrive)) continue;
      if (b[5] == 1) break;
      if (b[5] != 10) continue;
      const int c1 = static_cast<int16_t>(vormlib::U16(b, 9));
      const int c2 = static_cast<int16_t>(vormlib::U16(b, 11));
      // The walk goes on after a hit, so each older record with a count overwrites the pending
      // event and one event at most comes out in this mode.
      if (otherMode) {
        if (c1 == 0) break;
        pending.EventID = 10697;
        pending.Severity = 3;
        pending.ObjectIndex = c1;
        continue;
      }
      if (c1 == 0 && c2 == 0) break;
      if (c1 != 0) {
        pending.EventID = 10695;
        pending.Severity = 2;
        pending.ObjectIndex = c1;
        // Two counts need two events. A single record with 3 and 2 sends 10695 with 3 at once and
        // leaves 10694 with 2 pending until the walk ends.
        if (c2 != 0) {
          events.push_back(pending);
          pending.EventID = 10694;
          pending.ObjectIndex = c2;
        }
      } else {
        pending.EventID = 10694;
        pending.Severity = 2;
        pending.ObjectIndex = c2;
      }
    }
    if (pending.EventID != 0) events.push_back(pending);
  };
  switch (oldActivity) {
    case 2143:
      // The note is asked for before the state is looked at, here and in the cases below. An
      // activity stopped by the host is thus reported as such whatever state the drive is in, and
      // the note is used up.
      if (aborted(8015))
        add(10650, 2, 1);
      else if (state == 2140)
        add(10648, 1, 1);
      else
        add(10649, 3, 1);
      break;
    case 2153:
      if (aborted(8003))
        add(10672, 2, 1);
      else if (state == 2140)
        add(10670, 1, 1);
      else
        add(10672, 3, 1);
      break;
    case 2154:
      if (aborted(8007)) {
        add(10618, 2, 1);
      } else if (state != 2140) {
        add(10617, 3, 1);
      } else if (capabilities & CAP_BREVIX) {
        std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[4281]);
        // The page has a count byte and room for 40 records of 107 bytes, 4281 in all. The drive
        // being named there raises 10621 to severity 2. An unreadable page gives the same event
        // with severity 1, and a page without the drive gives 10616.
        if (!table || RawPage(adapter, 164, 64, 3, table.get(), 4281, 1) != 0) {
          add(10621, 1, 1);
        } else {
          bool named = false;
          const unsigned n = std::min<unsigned>(table[0], 40);
          for (unsigned k = 0; k < n; ++k)
            if (table[1 + 107 * k] == static_cast<uint8_t>(logicalDrive)) named = true;
          if (named)
            add(10621, 2, 1);
          else
            add(10616, 1, 1);
        }
      } else if (sata) {
        base.Severity = 1;
        spyWalk(false);
      } else {
        add(10616, 1, 1);
      }
      break;
    case 2268:
      if (aborted(8029)) {
        add(10686, 2, 1);
      } else if (state == 2140) {
        add(10684, 1, 1);
        if (sata) spyWalk(true);
      } else {
        add(10685, 3, 1);
      }
      break;
    case 2156: {
      int id = 0, severity = 1;
      if (aborted(8011)) {
        id = 10671;
        severity = 2;
      } else if (state == 2140) {
        id = 10664;
      } else {
        id = 10671;
        severity = 3;
      }
      // This event is sent once until the host fetches it. Both the events of this poll and those
      // already waiting are searched for the same adapter, drive and number.
      bool waiting = false;
      auto same = [&](const QUORPLUGIN::CEventInfo& e) {
        return e.AdapterID == adapter && e.LogicalDriveID == logicalDrive && e.EventID == id;
      };
      for (const QUORPLUGIN::CEventInfo& e : events) waiting = waiting || same(e);
      {
        std::lock_guard<std::mutex> lk(m_EventsMutex);
        for (const QUORPLUGIN::CEventInfo& e : m_Events) waiting = waiting || same(e);
      }
      if (!waiting) add(id, severity, 11);
      break;
    }
    case 2155:
      if (state == 2140 || state == 2141) {
        add(10634, 1, 1);
        // The caller answers this with a full scan of the adapter, so the snapshot takes up the
        // drive's new layout.
        rescan = true;
      } else {
        add(10636, 3, 1);
      }
      // Ends the mark that ComputeAdapterActivity set. It is cleared whether or not the
      // reconstruction went well.
      reconstructing = 0;
      break;
    default: break;
  }
  // A new check starts with no remembered findings. Otherwise PollLogicalDrives would take a value
  // met in an earlier check as already reported.
  auto clearFindings = [&]() {
    TLX::Threading::CSyncGuard lock;
    m_SaveLock.WriteLock(lock, -1);
    m_LogicalDriveSaves.erase(std::remove_if(m_LogicalDriveSaves.begin(), m_LogicalDriveSaves.end(),
                                             [&](const CSaveObject& s) {
                                               return s.m_Adapter == adapter && s.m_LogicalDrive == logicalDrive;
                                             }),
                              m_LogicalDriveSaves.end());
  };
  switch (newActivity) {
    case 2143: add(10647, 1, 1); break;
    case 2153: add(10662, 1, 1); break;
    case 2154:
      add(10615, 1, 1);
      clearFindings();
      break;
    case 2268:
      add(10683, 1, 1);
      clearFindings();
      break;
    case 2155: add(10630, 1, 7); break;
    case 2156: add(10663, 1, 11); break;
    // No start event for any other activity, such as 2152. The end event added above remains in
    // the list.
    default: return 0;
  }
  ETRACE(2, "LEAVE CreateLogicalDriveEventA -> PE_SUCCESS");
  return 0;
}

// Follows a patrol read through two flags kept in the adapter record: started, then announced. The
// first poll that sees it sends 10500, later ones stay silent while it runs, and its end sends
// 10501 or 10503 and clears both flags.
int IQUORAPI_IMPL::CreateAdapterEventA(std::vector<QUORPLUGIN::CEventInfo>& events, int adapter, AdapterInfo& info) {
  if ((info.m_Capabilities & 0x400) == 0) return 0;
  uint8_t status[8] = {};
  if (m_API.Command(VORM_PATROL_READ_OPERATION, adapter, 6, 0, sizeof(status), status) != 0) {
    ETRACE(2, "LEAVE CreateAdapterEventA -> PE_ERROR");
    return 1;
  }
  const int32_t word = vormlib::I32(status, 0);
  const uint8_t code = status[4], progress = status[5], state = status[6];
  if (info.m_PatrolReadStarted == 0) {
    // A patrol not known to run is taken up in state 2 and in no other.
    if (state != 2) return 0;
    info.m_PatrolReadStarted = 1;
  }
  QUORPLUGIN::CEventInfo e = VormEvent(0, 1, 13, static_cast<unsigned>(adapter), TLXX::CSystemTime_Lx::Now());
  e.LocationForm = 0;
  if (info.m_PatrolReadAnnounced == 0) {
    info.m_PatrolReadStatusWord = word;
    info.m_PatrolReadAnnounced = 1;
    e.EventID = 10500;
  } else if (TakeOperationSave(adapter, -1, -1, -1, -1, 5009)) {
    e.EventID = 10503;
    e.Severity = 2;
    info.m_PatrolReadStarted = 0;
    info.m_PatrolReadAnnounced = 0;
  } else {
    const int32_t previous = info.m_PatrolReadStatusWord;
    // All four signs must say "still running". A changed word alone, or a progress of 100 alone,
    // is enough to end the patrol.
    if (word == previous && state != 255 && progress != 100 && code <= 79) {
      ETRACE(2, "LEAVE CreateAdapterEventA -> PE_SUCCESS");
      return 0;
    }
    info.m_PatrolReadStatusWord = word;
    info.m_PatrolReadStarted = 0;
    info.m_PatrolReadAnnounced = 0;
    // A word that has grown counts as a completed run whatever the code says: 7 followed by 8
    // gives 10501. If it has not grown, state 255 or a code above 79 makes it 10503.
    if (word > previous)
      e.EventID = 10501;
    else
      e.EventID = state == 255 || code > 79 ? 10503 : 10501;
  }
  events.push_back(e);
  ETRACE(2, "LEAVE CreateAdapterEventA -> PE_SUCCESS");
  return 0;
}

// Compares two status records word by word. Words 0 to 2 are the counts, fans start at word 3,
// supplies at 33 and sensors at 63. Changes for the worse name the part; other changes ask for a
// refresh.
int IQUORAPI_IMPL::CreateEnclosureEvent(std::vector<QUORPLUGIN::CEventInfo>& events, int adapter, int channel,
                                        int target, int lun, const vormlib::BrevixSafteChannelInfo* oldRecord,
                                        const vormlib::BrevixSafteChannelInfo* newRecord) {
  if (oldRecord == nullptr || newRecord == nullptr) return 0;
  QUORPLUGIN::CEventInfo base = VormEvent(0, 3, 3, static_cast<unsigned>(adapter), TLXX::CSystemTime_Lx::Now());
  base.ChannelID = channel;
  base.DeviceID = target;
  base.LUN = lun;
  base.LocationForm = 1;
  // Counts are the firmware's; each group has room for 30 words.
  auto word = [](const vormlib::BrevixSafteChannelInfo* r, unsigned i) { return vormlib::I32(r->bytes, 4 * i); };
  // Clamped on both sides: -1 becomes 0 and 200 becomes 30, so a group cannot run into the words
  // of the next.
  const unsigned fans = static_cast<unsigned>(std::min<int32_t>(std::max<int32_t>(word(oldRecord, 0), 0), 30));
  const unsigned supplies = static_cast<unsigned>(std::min<int32_t>(std::max<int32_t>(word(oldRecord, 1), 0), 30));
  const unsigned sensors = static_cast<unsigned>(std::min<int32_t>(std::max<int32_t>(word(oldRecord, 2), 0), 30));
  bool other = false;
  auto raise = [&](int id, unsigned index) {
    QUORPLUGIN::CEventInfo e = base;
    e.EventID = id;
    e.ObjectIndex = static_cast<int32_t>(index);
    events.push_back(e);
  };
  for (unsigned i = 0; i < fans; ++i) {
    const int32_t o = word(oldRecord, 3 + i), n = word(newRecord, 3 + i);
    if (o == n) continue;
    if (n == 1 || n == 2)
      raise(10403, i);
    else
      other = true;
  }
  for (unsigned i = 0; i < supplies; ++i) {
    const int32_t o = word(oldRecord, 33 + i), n = word(newRecord, 33 + i);
    if (o == n) continue;
    if (n == 2 || n == 3 || n == 4)
      raise(10405, i);
    else
      other = true;
  }
  // The second condition stops at the end of the record, since the sensor group is the last one
  // and may be cut short by the record's size.
  for (unsigned i = 0; i < sensors && 63 + i < VORM_SAFTE_SIZE / 4; ++i) {
    const int32_t o = word(oldRecord, 63 + i), n = word(newRecord, 63 + i);
    if (o == n) continue;
    // Only crossing the limit counts. 41 to 42 raises 10404, 42 to 41 asks for a refresh, and 43
    // to 45 does nothing.
    if (o <= 41 && n > 41)
      raise(10404, i);
    else if (o > 41 && n <= 41)
      other = true;
  }
  // However many parts changed this way, one refresh event is enough.
  if (other) {
    QUORPLUGIN::CEventInfo e = base;
    e.EventID = kVormRefreshEvent;
    e.Severity = 1;
    events.push_back(e);
  }
  return 0;
}

// Replays the spy server's log from the position kept in the adapter record. The first poll just
// moves to the end of the log, so records from before it are not reported as new.
void IQUORAPI_IMPL::PollSpyEvents(unsigned a, AdapterInfo& A, bool first, std::vector<QUORPLUGIN::CEventInfo>& events) {
  const int last = spy_get_event_last_index();
  // A failed or negative index replays nothing and keeps the position.
  if (last < 0) return;
  int position = A.m_NVRAMLogPosition;
  if (!first) {
    for (int i = A.m_NVRAMLogPosition + 1; i <= last; ++i) {
      SpyEventRecord r;
      memset(&r, 0, sizeof(r));
      // The position stays at the last record that was read, so the next poll begins with the one
      // that failed.
      if (spy_get_event(static_cast<unsigned>(i), &r) < 0) break;
      position = i;
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
      // Other records still move the position on but make no event.
      if (b[4] != 5) continue;
      QUORPLUGIN::CEventInfo e;
      e.EventID = 10332;
      e.Severity = 0;
      e.AdapterID = static_cast<int32_t>(a);
      e.ChannelID = 0;
      e.DeviceID = b[5];
      e.LUN = 0;
      e.ObjectIndex = b[10];
      e.Time = TLXX::CSystemTime_Lx::Now();
      events.push_back(e);
    }
  } else {
    position = last;
  }
  A.m_NVRAMLogPosition = position;
}

// Derives the battery state from the info word, refines it with a page read, and sends an event if
// it differs from the last poll's. The new state is stored even on the first poll, which sends
// nothing and only sets the point of comparison.
void IQUORAPI_IMPL::PollBattery(unsigned a, AdapterInfo& A, bool first, std::vector<QUORPLUGIN::CEventInfo>& events) {
  const int ai = static_cast<int>(a);
  const int old = A.m_BatteryState;
  int state = old;
  uint8_t info[8] = {};
  // A refused read is no news of the battery: the state the scan found (no
  // battery, when the controller never had one to read) stands.
  const int s = m_API.Ask(VORM_GET_BATTERY_INFO, ai, 0, 0, sizeof(info), info);
  if (s != 0) {
    ETRACE(16, "AdapterPoll: GET_BATTERY_INFO failed, error code = %d", s);
    return;
  } else {
    // The order of the tests is a ranking. A word of 0x0A has bits 0x8 and 0x2 set and gives 2004,
    // because 0x8 is tested first. If bit 0x40 alone is set, the old state stands.
    const uint32_t w = vormlib::U32(info, 0);
    if (w & 0x1)
      state = 2003;
    else if (w & 0x8)
      state = 2004;
    else if (w & 0x2)
      state = 2066;
    else if (w & 0x4)
      state = 2065;
    else if ((w & 0x40) == 0)
      state = 2058;
  }
  // 2003 and 2004 are final and must not be overwritten by the finer readings. Which page is read
  // depends on whether the adapter has a cycle count.
  if (state != 2003 && state != 2004) {
    if (A.m_BatteryCycles != 0) {
      uint8_t r[28] = {};
      if (RawPage(ai, 200, 112, 17, r, sizeof(r), 1) == 0) {
        // The value is signed. Anything from -10 to 10 leaves the state as the info word gave it.
        const int v = static_cast<int16_t>(vormlib::U16(r, 20));
        if (v > 10)
          state = 2275;
        else if (v < -10)
          state = 2063;
      }
    } else {
      uint8_t r[12] = {};
      if (RawPage(ai, 200, 112, 16, r, sizeof(r), 1) == 0) {
        if (r[10] & 0x40)
          state = 2067;
        else if (r[10] & 0x20)
          state = 2063;
      }
    }
  }
  A.m_BatteryState = state;
  if (state == old || first) return;
  QUORPLUGIN::CEventInfo e = VormEvent(0, 1, -1, a, TLXX::CSystemTime_Lx::Now());
  e.LocationForm = 0;
  switch (state) {
    case 2066:
      e.EventID = 10673;
      e.Severity = 2;
      break;
    case 2065:
      e.EventID = 10674;
      e.Severity = 2;
      break;
    case 2067:
      e.EventID = 10675;
      e.Severity = 1;
      break;
    case 2003:
    case 2004:
    case 2142:
      e.EventID = 10676;
      e.Severity = 3;
      break;
    case 2063:
      e.EventID = 10678;
      e.Severity = 1;
      break;
    default:
      // Any other state is news only when it follows one of these five; between the remaining
      // states the change is stored silently.
      if (old != 2067 && old != 2063 && old != 2003 && old != 2004 && old != 2142) return;
      e.EventID = 10677;
      e.Severity = 1;
  }
  events.push_back(e);
}

// Works in two passes on the poll's copies. The first looks for drives that came or went, the
// second compares the state, activity or enclosure status of those listed. `rescan` is set when a
// change calls for a full scan of the adapter.
void IQUORAPI_IMPL::PollPhysicalDrives(unsigned a, AdapterInfo& A, const vormlib::BrevixArrayNew& config,
                                       const vormlib::ControllerActivityInfo& activity, int kind,
                                       std::vector<PhysicalDriveInfo>& drives,
                                       std::vector<QUORPLUGIN::CEventInfo>& events, bool& rescan) {
  const int ai = static_cast<int>(a);
  const uint32_t caps = A.m_Capabilities;
  const uint64_t now = TLXX::CSystemTime_Lx::Now();
  auto driveEvent = [&](int id, int severity, int category, unsigned c, unsigned t) {
    QUORPLUGIN::CEventInfo e = VormEvent(id, severity, category, a, now);
    e.ChannelID = static_cast<int32_t>(c);
    e.DeviceID = static_cast<int32_t>(t);
    e.LUN = 0;
    e.LocationForm = 0;
    events.push_back(e);
  };
  // Presence sweep.
  if ((caps & (CAP_MPT | CAP_IS_SATA_RAID)) != 0 || kind == 0) {
    const bool pairs = (caps & 0x10) != 0;
    const unsigned channels = std::min<uint32_t>(A.m_ChannelCount, 16);
    for (unsigned c = 0; c < channels; ++c) {
      for (unsigned t = 0; t < (pairs ? 1u : 16u); ++t) {
        size_t pos = 0;
        const bool found = FindPhysicalDriveListIndex(a, c, t, 0, drives, pos) == 0;
        uint8_t type = 0;
        // Only "no device there" tells of a drive gone; a query of the drive
        // that gets no answer is no news, of it or of its adapter.
        if (found && drives[pos].m_State != 2053) {
          if (m_API.Ask(VORM_GET_DRIVE_TYPE, ai, static_cast<int>(drives[pos].m_Bus),
                        static_cast<int>(drives[pos].m_Unit), 1, &type) == VORM_STATUS_NO_DEVICE) {
            driveEvent(10305, 2, 10, c, t);
            drives.erase(drives.begin() + static_cast<long>(pos));
          }
          // A listed drive is finished for this sweep, whether it answered or was just removed. A
          // replacement in the same place is noticed by a later poll.
          continue;
        }
        unsigned bus = c, unit = t;
        // Here two channels share a bus: channel 5 is bus 2, unit 1. With bit 0x8000 set the
        // channel number is used as the bus directly.
        if (pairs && (caps & 0x8000) == 0) {
          bus = c / 2;
          unit = c % 2;
        }
        // A drive the adapter's scan left out was there all along: the
        // rescan this poll makes reads it, and tells of its arrival.
        if (std::find(A.m_LeftOutDrives.begin(), A.m_LeftOutDrives.end(), std::make_pair(c, t)) !=
            A.m_LeftOutDrives.end())
          continue;
        // The type query is the presence test; only a place that answers is worth a scan.
        if (m_API.Ask(VORM_GET_DRIVE_TYPE, ai, static_cast<int>(bus), static_cast<int>(unit), 1, &type) != 0) continue;
        // A placeholder is replaced by the drive's new record.
        if (found) drives.erase(drives.begin() + static_cast<long>(pos));
        unsigned cc = c, tt = t;
        std::vector<CSaveDsk> saved;
        if (ScanPhysicalDrive(a, cc, tt, 0, caps, A.m_CCState, config, drives, saved, true, false, A.m_Activity != 0,
                              A.m_NVRAMLogPosition) == 0) {
          driveEvent(10304, 1, 10, c, t);
          // A drive that has just arrived is brought in line with the write cache and read-ahead
          // settings recorded for its adapter.
          SetPhysicalWriteCache(ai, static_cast<int>(c), static_cast<int>(t), 0, A.m_WriteCache == VAL_ENABLED);
          SetPhysicalReadAhead(ai, static_cast<int>(c), static_cast<int>(t), 0, A.m_ReadAhead == VAL_ENABLED);
          rescan = true;
        }
      }
    }
  }
  // Goes by index because ScanPhysicalDrive works on this same list during the loop, and an
  // iterator might not survive that.
  for (size_t i = 0; i < drives.size(); ++i) {
    PhysicalDriveInfo& d = drives[i];
    if (d.m_Adapter != a) continue;
    if (d.m_DeviceType == 0) {
      vormlib::PhysicalDriveInfoRecord info;
      memset(&info, 0, sizeof(info));
      // The state's alert flag comes from here: without it the drive keeps
      // its last known state.
      unsigned state = d.m_State;
      if (m_API.Ask(VORM_PHY_DRIVE_INFO, ai, static_cast<int>(d.m_Bus), static_cast<int>(d.m_Unit), sizeof(info),
                    &info) == 0)
        ComputeStatus(a, caps, d.m_Channel, d.m_Bus, d.m_Target, d.m_Unit, config, info, state, A.m_Activity != 0);
      ComputeActivity(a, d.m_Bus, d.m_Unit, activity, d.m_Activity, A.m_CCState);
      if (state != d.m_State) {
        const unsigned old = d.m_State;
        CreatePhysicalDriveEvent(events, ai, static_cast<int>(d.m_Channel), static_cast<int>(d.m_Target), 0,
                                 static_cast<int>(old), static_cast<int>(state));
        d.m_State = state;
        // A drive that vanished or came back changes more than its own record, so the whole
        // adapter is scanned. For other changes reading this one drive again is enough.
        if (old == 2053 || state == 2053) {
          rescan = true;
        } else {
          unsigned c = d.m_Channel, t = d.m_Target;
          std::vector<CSaveDsk> saved;
          ScanPhysicalDrive(a, c, t, 0, caps, A.m_CCState, config, drives, saved, false, false, A.m_Activity != 0,
                            A.m_NVRAMLogPosition);
        }
      }
      // Looked up again by index, because the scan above may have moved the list's storage and `d`
      // must not be used after it.
      PhysicalDriveInfo& again = drives[i];
      if (again.m_SpeedChanged == 1) {
        driveEvent(10331, 2, 4, again.m_Channel, again.m_Target);
        // Cleared once reported, so that one speed change gives one event.
        again.m_SpeedChanged = 0;
      }
    } else if (d.m_DeviceType == 3 && d.m_Enclosure != nullptr) {
      std::unique_ptr<vormlib::BrevixSafteChannelInfo> fresh(new (std::nothrow) vormlib::BrevixSafteChannelInfo);
      if (!fresh) continue;
      memset(fresh.get(), 0, sizeof(*fresh));
      // A status that gets no answer keeps the last one: no news of the
      // enclosure, and none of the adapter.
      if (m_API.Ask(VORM_ENCLOSURE_STATUS, ai, static_cast<int>(d.m_Channel), static_cast<int>(d.m_Target),
                    VORM_SAFTE_SIZE, fresh.get()) == 0 &&
          memcmp(fresh->bytes, d.m_Enclosure->bytes, VORM_SAFTE_SIZE) != 0) {
        // The events need both records, so the old one is freed afterwards. The drive record then
        // owns the fresh one.
        CreateEnclosureEvent(events, ai, static_cast<int>(d.m_Channel), static_cast<int>(d.m_Target), 0, d.m_Enclosure,
                             fresh.get());
        delete d.m_Enclosure;
        d.m_Enclosure = fresh.release();
      }
    }
  }
}

// Compares the configuration just read with the image in the adapter record: first the count, then
// every listed drive's state, policies and activity. It must be called only with a configuration
// that was read successfully, or missing data would look like deleted drives.
void IQUORAPI_IMPL::PollLogicalDrives(unsigned a, AdapterInfo& A, const vormlib::BrevixArrayNew& config,
                                      const vormlib::ArrayInfo& arrays,
                                      const vormlib::ControllerActivityInfo& /*activity*/,
                                      std::vector<ChannelInfo>& /*channels*/, std::vector<PhysicalDriveInfo>& drives,
                                      std::vector<LogicalDriveInfo>& lds, std::vector<QUORPLUGIN::CEventInfo>& events,
                                      bool& rescan, uint64_t now) {
  const int ai = static_cast<int>(a);
  const uint32_t caps = A.m_Capabilities;
  const bool sata = (caps & CAP_IS_SATA_RAID) != 0;
  // The activity events read the configuration afresh into a buffer of
  // their own, taken only when a poll has such an event.
  std::unique_ptr<vormlib::BrevixArrayNew> scratch;
  // Returns null when there is no memory. Callers then skip the activity event, and the drive's
  // record is updated all the same.
  auto fresh = [&]() -> vormlib::BrevixArrayNew* {
    if (!scratch) scratch.reset(new (std::nothrow) vormlib::BrevixArrayNew);
    return scratch.get();
  };
  auto ldEvent = [&](int id, int severity, int category, unsigned n, int mode) {
    QUORPLUGIN::CEventInfo e = VormEvent(id, severity, category, a, now);
    e.LogicalDriveID = static_cast<int32_t>(n);
    e.LocationForm = mode;
    events.push_back(e);
  };
  const unsigned oldCount = ConfigLogicalDrives(A.m_Config), newCount = ConfigLogicalDrives(config);
  // Numbers run from 0 to count - 1, so a smaller count means the highest ones are gone. From 3
  // drives to 1, the events name number 2 and then number 1.
  for (unsigned n = oldCount; n > newCount; --n) {
    ldEvent(10601, 2, 1, n - 1, 0);
    size_t pos = 0;
    if (FindLogicalDriveListIndex(a, n - 1, lds, pos) == 0) lds.erase(lds.begin() + static_cast<long>(pos));
  }
  for (unsigned n = oldCount; n < newCount; ++n) {
    ldEvent(10600, 1, 1, n, 0);
    ScanLogicalDrive(a, n, config, arrays, A.m_DriveMap, lds, drives, sata, A.m_CCState, true);
    size_t pos = 0;
    if (FindLogicalDriveListIndex(a, n, lds, pos) != 0) continue;
    // A new drive may already be busy, for instance being initialized. Comparing with the idle
    // code 2152 yields the start event.
    if (lds[pos].m_Activity != 2152 && fresh() != nullptr)
      CreateLogicalDriveEventA(events, *scratch, now, ai, static_cast<int>(n), 2152,
                               static_cast<int>(lds[pos].m_Activity), A.m_Activity, rescan, caps);
  }
  for (size_t i = 0; i < lds.size(); ++i) {
    if (lds[i].m_Adapter != a) continue;
    // A copy, not a reference: ScanLogicalDrive overwrites the entry, and the old values are
    // needed for the comparison.
    const LogicalDriveInfo before = lds[i];
    const unsigned n = before.m_Number;
    ScanLogicalDrive(a, n, config, arrays, A.m_DriveMap, lds, drives, sata, A.m_CCState, false);
    const LogicalDriveInfo& L = lds[i];
    // A state of 0 is treated as not known and makes no event. A zero activity is handled the same
    // way below.
    if (L.m_State != before.m_State && L.m_State != 0) {
      QUORPLUGIN::CEventInfo e = VormEvent(0, 2, 1, a, now);
      e.LogicalDriveID = static_cast<int32_t>(n);
      e.LocationForm = 0;
      if (CreateLogicalDriveEventS(e, before.m_State, L.m_State) == 0) events.push_back(e);
    }
    if (L.m_ReadPolicy != before.m_ReadPolicy)
      ldEvent(L.m_ReadPolicy == 2133 ? 10608 : L.m_ReadPolicy == 2134 ? 10609 : 10610, 1, -1, n, 1);
    if (L.m_WritePolicy != before.m_WritePolicy) ldEvent(L.m_WritePolicy == 2209 ? 10612 : 10611, 1, -1, n, 1);
    if (L.m_CachePolicy != before.m_CachePolicy) ldEvent(L.m_CachePolicy == 2135 ? 10613 : 10614, 1, -1, n, 1);
    const unsigned activity = L.m_Activity;
    if (activity != before.m_Activity && activity != 0 && fresh() != nullptr)
      CreateLogicalDriveEventA(events, *scratch, now, ai, static_cast<int>(n), static_cast<int>(before.m_Activity),
                               static_cast<int>(activity), A.m_Activity, rescan, caps);
    // While the check runs, its findings are reported as they appear. The table is read at each
    // poll and returns earlier values too, so m_LogicalDriveSaves remembers which were sent.
    if (activity == 2154 && (caps & CAP_BREVIX) != 0) {
      std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[4281]);
      if (!table) continue;
      memset(table.get(), 0, 4281);
      if (RawPage(ai, 164, 64, 3, table.get(), 4281, 1) != 0) continue;
      const unsigned records = std::min<unsigned>(table[0], 40);
      for (unsigned k = 0; k < records; ++k) {
        const uint8_t* rec = table.get() + 1 + 107 * k;
        if (rec[0] != n) continue;
        // A record has room for 25 values: 7 bytes of head and 25 * 4 make its 107 bytes. The
        // count is cut to that.
        const uint32_t values = std::min<uint32_t>(vormlib::U32(rec, 3), 25);
        for (uint32_t v = 0; v < values; ++v) {
          const int32_t value = static_cast<int32_t>(vormlib::U32(rec, 7 + 4 * v));
          bool known = false;
          {
            // Searching and adding happen under one hold of the lock, so the same value cannot be
            // added by someone else in between.
            TLX::Threading::CSyncGuard lock;
            m_SaveLock.WriteLock(lock, -1);
            for (const CSaveObject& s : m_LogicalDriveSaves)
              if (s.m_Adapter == ai && s.m_LogicalDrive == static_cast<int32_t>(n) && s.m_Id == value) known = true;
            if (!known) {
              CSaveObject s;
              s.m_Adapter = ai;
              s.m_LogicalDrive = static_cast<int32_t>(n);
              s.m_Id = value;
              m_LogicalDriveSaves.push_back(s);
            }
          }
          if (known) continue;
          QUORPLUGIN::CEventInfo e = VormEvent(10623, 2, 1, a, now);
          e.LogicalDriveID = static_cast<int32_t>(n);
          e.ObjectIndex = value;
          e.LocationForm = 0;
          events.push_back(e);
        }
      }
    }
  }
}

// Starts one check on every logical drive of the adapter. The numbers are collected first, so the
// snapshot lock is no longer held when the operations are called.
void IQUORAPI_IMPL::RunDailyCheck(unsigned a) {
  std::vector<unsigned> numbers;
  {
    TLX::Threading::CSyncGuard guard;
    m_SnapshotLock.ReadLock(guard, -1);
    for (const LogicalDriveInfo& l : m_LogicalDrives)
      if (l.m_Adapter == a) numbers.push_back(l.m_Number);
  }
  for (unsigned n : numbers) {
    // 8005 is preferred, and 8028 is tried when the drive does not allow it. The break keeps a
    // drive from getting both; a drive that allows neither is left alone.
    for (int op : {8005, 8028}) {
      QUORPLUGIN::CIdentificationInfo id;
      id.OperationID = op;
      id.AdapterID = static_cast<int32_t>(a);
      id.ChannelID = 0;
      id.DeviceID = 0;
      id.LogicalDriveID = static_cast<int32_t>(n);
      QUORPLUGIN::COperationInfo info;
      info.OperationID = op;
      info.Type = QUORPLUGIN::OP_BASIC;
      if (LogicalDriveCheckOperation(id) != 0) continue;
      LogicalDriveExecuteOperation(id, info);
      break;
    }
  }
}

// Has the adapter polled and returns how many events wait. With a poll thread it wakes that thread
// and waits within limits; without one it polls on the caller's thread through PollOnce.
int IQUORAPI_IMPL::AdapterPoll(QUORPLUGIN::CIdentificationInfo& id, unsigned int& count) {
  const unsigned a = static_cast<unsigned>(id.AdapterID);
  const int ai = static_cast<int>(a);
  ETRACE(2, "ENTER AdapterPoll (%d)", ai);
  count = 0;
  if (a >= m_AdapterCount) {
    ETRACE(2, "LEAVE AdapterPoll -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (RebootRequired()) {
    ETRACE(2, "LEAVE AdapterPoll -> PE_REBOOT_REQUIRED");
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  // Made on the adapter's poll thread when it has one: the worker waits for
  // it only a while, and a poll of a slow adapter that outlasts the wait
  // hands its events to a later one.
  PollWork* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_PollEndLock);
    if (a < m_PollWork.size() && a < m_PollDone.size() && m_PollDone[a] == 0) w = m_PollWork[a].get();
  }
  if (w == nullptr) return PollOnce(a, count);
  std::unique_lock<std::mutex> lock(w->mu);
  // A poll still running from an earlier round is not started a second time; this call just joins
  // the wait for it.
  const bool start = !w->running;
  if (start) {
    // Set under the mutex and before the wake, so another caller cannot start the same poll and
    // the wait loop below does not end before the thread has begun.
    w->running = true;
    lock.unlock();
    w->wake.Set();
    lock.lock();
  }
  // As long as the adapter answers: a poll under a busy processor takes its
  // time, a call that the controller holds does not. In real time: a
  // simulated clock that moves on by itself while the poll works is no
  // adapter that keeps it waiting.
  const int64_t seam = hwio::steady_ms();
  const auto real = std::chrono::steady_clock::now();
  const int64_t realMs = std::chrono::duration_cast<std::chrono::milliseconds>(real.time_since_epoch()).count();
  // The library's total covers the time before this wait too, so only the growth from here on is
  // measured.
  const int64_t heldBefore = m_API.HeldMs(ai);
  while (w->running) {
    w->ended.wait_for(lock, std::chrono::milliseconds(kAdapterPollLookMs));
    if (!w->running) break;
    // Released while the library is asked, so the poll thread can take the mutex and report its
    // end. Whether it is still running is looked at again afterwards.
    lock.unlock();
    const bool held = m_API.WaitingMs(ai) >= kAdapterPollWaitMs ||
                      m_API.HeldMs(ai) - heldBefore >= kAdapterPollWaitMs ||
                      m_API.PollOutsideMs(ai, seam, realMs) >= kAdapterPollWaitMs;
    lock.lock();
    if (held) break;
    if (hwio::steady_ms() - seam >= kAdapterPollLongestMs &&
        std::chrono::steady_clock::now() - real >= std::chrono::milliseconds(kAdapterPollLongestMs))
      break;
  }
  // A poll that is still running counts as success here. Its events are delivered by a later
  // round.
  const int result = w->running ? 0 : w->result;
  lock.unlock();
  {
    std::lock_guard<std::mutex> lk(m_EventsMutex);
    // Counts the waiting events of all adapters, not just this one.
    count = static_cast<unsigned>(m_Events.size());
  }
  ETRACE(2, "LEAVE AdapterPoll -> %d", result);
  return result;
}

// One complete poll. It copies the adapter out of the snapshot, decides whether a read is due,
// compares the controller with the copy, scans again if needed, queues the events and merges the
// copy back. The snapshot lock is released during the controller reads, so other calls are not
// held up by them.
int IQUORAPI_IMPL::PollOnce(unsigned a, unsigned int& count) {
  const int ai = static_cast<int>(a);
  count = 0;
  // The adapter's own buffers: the poll of another adapter runs meanwhile.
  PollBuffers* pb = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_PollBuffersMutex);
    std::unique_ptr<PollBuffers>& mine = m_PollBuffers[a];
    if (!mine) mine.reset(new (std::nothrow) PollBuffers);
    // The buffers are owned through a pointer, so their address stays good after the mutex is
    // released.
    pb = mine.get();
  }
  if (pb == nullptr) {
    ETRACE(2, "LEAVE AdapterPoll -> %d", QUORPLUGIN::PE_MEMORY_ERROR);
    return QUORPLUGIN::PE_MEMORY_ERROR;
  }
  // The buffers are the poll's until its working copy is merged.
  std::unique_lock<std::mutex> buffers(pb->use);
  VormWorkCopy work;
  work.lent = &pb->work;
  std::vector<ChannelInfo>& channels = pb->channels;
  std::vector<PhysicalDriveInfo>& drives = pb->drives;
  std::vector<LogicalDriveInfo>& lds = pb->lds;
  channels.clear();
  drives.clear();
  lds.clear();
  {
    TLX::Threading::CSyncGuard guard;
    m_SnapshotLock.ReadLock(guard, -1);
    const int r = SelectAdapter(ai, work.adapters, channels, drives, lds, work.lent);
    if (r != 0) {
      ETRACE(2, "LEAVE AdapterPoll -> %d", r);
      return r;
    }
  }
  // Refers to the copy. Changes made to it reach the snapshot only in the locked section near the
  // end.
  AdapterInfo& A = *work.adapters.front();
  const uint32_t caps = A.m_Capabilities;
  const uint64_t now = TLXX::CSystemTime_Lx::Now();
  bool first = false;
  uint64_t lastPoll = now;
  uint8_t force = 0;
  {
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    auto it = std::find_if(m_PolledAdapters.begin(), m_PolledAdapters.end(),
                           [a](const CPolledAdapter& p) { return p.m_Adapter == a; });
    if (it == m_PolledAdapters.end()) {
      CPolledAdapter p;
      p.m_Adapter = a;
      p.m_LastPoll = now;
      m_PolledAdapters.push_back(p);
      first = true;
    } else {
      lastPoll = it->m_LastPoll;
      force = it->m_Force;
    }
  }
  std::vector<QUORPLUGIN::CEventInfo>& events = pb->events;
  events.clear();
  bool rescan = false;
  if (caps & CAP_MPT) {
    ImeErrorLog(A, &events);
    if (!events.empty()) rescan = true;
  }
  // A request with LocationForm 0 outranks the others and makes PollPhysicalDrives look for drives
  // that came or went. Requests 1 and 0 together give 0 in either order.
  int kind = 2;
  {
    TLX::Threading::CSyncGuard lock;
    m_PollRequestLock.WriteLock(lock, -1);
    for (auto it = m_PollRequests.begin(); it != m_PollRequests.end();) {
      if (static_cast<unsigned>(it->AdapterID) != a) {
        ++it;
        continue;
      }
      if (it->LocationForm == 0)
        kind = 0;
      else if (kind != 0)
        kind = it->LocationForm;
      it = m_PollRequests.erase(it);
    }
  }
  // The host's deletions that this poll's reads come after: it tells of
  // them when it reads the controller; when it cannot, or does not read at
  // all, they are gone for the slots from its end on.
  std::vector<std::pair<unsigned, unsigned>> deletedBefore;
  {
    std::lock_guard<std::mutex> lock(m_DeletedMutex);
    auto mine = [a](const std::pair<unsigned, unsigned>& d) { return d.first == a; };
    std::copy_if(m_DeletedPending.begin(), m_DeletedPending.end(), std::back_inserter(deletedBefore), mine);
    m_DeletedPending.erase(std::remove_if(m_DeletedPending.begin(), m_DeletedPending.end(), mine),
                           m_DeletedPending.end());
  }
  struct HideDeleted {
    IQUORAPI_IMPL& plugin;
    std::vector<std::pair<unsigned, unsigned>>& deleted;
    // Runs on every way out, the early returns included. The list is emptied after a good read,
    // and then nothing is added.
    ~HideDeleted() {
      if (deleted.empty()) return;
      std::lock_guard<std::mutex> lock(plugin.m_DeletedMutex);
      plugin.m_Deleted.insert(plugin.m_Deleted.end(), deleted.begin(), deleted.end());
    }
  } hideDeleted{*this, deletedBefore};
  // An adapter not yet read whole (one that arrives late) is read at once.
  if ((caps & CAP_BREVIX) && kind == 2 && force == 0 && !A.m_Incomplete && !A.m_Partial) {
    bool quiet = false;
    {
      TLX::Threading::CSyncGuard lock;
      m_OperationEventsLock.ReadLock(lock, -1);
      quiet = m_OperationEvents.empty();
    }
    // With the last full poll 12 seconds ago this returns at once with a count of 0. Any waiting
    // operation event, of whatever adapter, lifts the throttle.
    if (quiet && now - lastPoll < kVormThrottleMs) return 0;
  }
  {
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    for (CPolledAdapter& p : m_PolledAdapters)
      if (p.m_Adapter == a) {
        // Stamped only once the poll goes ahead. If skipped polls were stamped as well, frequent
        // calls could put the read off for ever.
        p.m_LastPoll = now;
        p.m_Force = 0;
      }
  }
  if (caps & 0x1) WriteNVRAMLogFile(a, A.m_NVRAMLogPosition, A.m_SaveDsks, events);
  if (caps & CAP_IS_SATA_RAID) {
    ReconnectSpy();
    PollSpyEvents(a, A, first, events);
  }
  // What follows compares the controller with the snapshot. When one of its
  // reads fails, what it found is dropped and the snapshot kept, and the next
  // poll compares again: a failed read is no news of a drive or an array.
  // An adapter whose full scan lost a read is scanned again in full.
  const size_t logged = events.size();
  // Failures are recognized by this count growing. Steps in between need not pass their errors
  // back for the poll to notice.
  const unsigned failures = VormLibInterface::Failures();
  // So is one whose spy-managed values the spy server did not answer for.
  bool spyLost = A.m_SpyLost != 0;
  for (const PhysicalDriveInfo& p : drives) spyLost = spyLost || p.m_SpyLost;
  for (const LogicalDriveInfo& l : lds) spyLost = spyLost || l.m_SpyLost;
  // And so is one whose scan left a drive or a logical drive out, or a
  // drive's value unread.
  const bool repair = A.m_Incomplete || A.m_Partial || spyLost;
  if (repair) rescan = true;
  // An adapter never read whole (one that arrives late) has nothing to be
  // compared with: what its first whole read finds is what it holds, no news
  // of drives or logical drives made or plugged in.
  const bool never = A.m_Incomplete;

  ETRACE(1, "AdapterPoll: read config / activity / ...");
  vormlib::BrevixArrayNew* const config = &pb->config;
  vormlib::ArrayInfo* const arrays = &pb->arrays;
  vormlib::ControllerActivityInfo* const activity = &pb->activity;
  memset(config, 0, sizeof(*config));
  memset(arrays, 0, sizeof(*arrays));
  memset(activity, 0, sizeof(*activity));
  // A failed read is no news about the logical drives: they are compared
  // only when all three records came, and the old images are kept otherwise.
  const bool readOk =
      m_API.Command(VORM_READ_CONFIG, ai, 0, 0, VORM_CONFIG_SIZE, config) == 0 &&
      m_API.Command(VORM_GET_ARRAY_INFO, ai, 0, 0, VORM_ARRAY_INFO_SIZE, arrays) == 0 &&
      m_API.Command(VORM_GET_CONTROLLER_ACTIVITY_INFO, ai, 0, 0, VORM_ACTIVITY_INFO_SIZE, activity) == 0;
  if (!readOk) {
    ETRACE(16, "AdapterPoll: configuration not read, logical drives kept");
  }
  // Without a fresh configuration the drives are judged by the last good one.
  const vormlib::BrevixArrayNew& driveConfig = readOk ? *config : A.m_Config;
  if (!never) {
    PollPhysicalDrives(a, A, driveConfig, *activity, kind, drives, events, rescan);
    if (caps & CAP_BREVIX) PollBattery(a, A, first, events);
    if (readOk) PollLogicalDrives(a, A, *config, *arrays, *activity, channels, drives, lds, events, rescan, now);
  }

  // Events of operations and settings, each after a rescan of what it names;
  // they wait for the next poll when this one could not read the controller.
  std::vector<QUORPLUGIN::CEventInfo> done;
  if (VormLibInterface::Failures() == failures) {
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    for (auto it = m_OperationEvents.begin(); it != m_OperationEvents.end();) {
      if (static_cast<unsigned>(it->AdapterID) != a) {
        ++it;
        continue;
      }
      // This event names nothing to be read again and is passed on as it is.
      if (it->EventID != 10038) {
        std::vector<CSaveDsk> saved;
        const vormlib::BrevixArrayNew& c = readOk ? *config : A.m_Config;
        const vormlib::ArrayInfo& arr = readOk ? *arrays : A.m_ArrayInfo;
        // The most specific target decides what is refreshed: a logical drive, then a drive, then
        // a channel, and the whole adapter when all three are -1.
        if (it->LogicalDriveID != -1) {
          ScanLogicalDrive(a, static_cast<unsigned>(it->LogicalDriveID), c, arr, A.m_DriveMap, lds, drives,
                           (caps & CAP_IS_SATA_RAID) != 0, A.m_CCState, false);
        } else if (it->DeviceID != -1) {
          unsigned ch = static_cast<unsigned>(it->ChannelID), t = static_cast<unsigned>(it->DeviceID);
          std::vector<CSaveDsk> none;
          ScanPhysicalDrive(a, ch, t, 0, caps, A.m_CCState, c, drives, none, false, false, A.m_Activity != 0,
                            A.m_NVRAMLogPosition);
        } else if (it->ChannelID != -1) {
          std::unique_ptr<vormlib::ChanPropNew> props;
          if ((caps & CAP_IS_SATA_RAID) == 0) {
            props.reset(new (std::nothrow) vormlib::ChanPropNew);
            if (props &&
                m_API.Command(VORM_MPT_CHANNEL_PROPERTIES, ai, it->ChannelID, 0, VORM_CHANPROP_SIZE, props.get()) != 0)
              props.reset();
          }
          ScanChannel(a, static_cast<unsigned>(it->ChannelID), A.m_ExtendedInfo, c, props.get(), channels, drives,
                      A.m_CCState, A.m_Activity != 0, saved, A.m_NVRAMLogPosition, false);
        } else {
          ScanAdapter(a, work.adapters, channels, drives, lds, saved, false);
        }
      }
      // Moved to `done` instead of straight to the result, so the events can go back to the queue
      // if a refresh fails.
      done.push_back(*it);
      it = m_OperationEvents.erase(it);
    }
  }
  vormlib::ControllerActivityInfo again;
  memset(&again, 0, sizeof(again));
  // Read a second time, because the steps above can take a while or start work, and the adapter's
  // list should show the present activity.
  if (m_API.Command(VORM_GET_CONTROLLER_ACTIVITY_INFO, ai, 0, 0, sizeof(again), &again) == 0) {
    const size_t before = events.size();
    if (!never) CreateAdapterEventA(events, ai, A);
    if (events.size() > before) {
      QUORPLUGIN::CEventInfo e = VormEvent(kVormRefreshEvent, 1, -1, a, now);
      e.LocationForm = 0;
      events.push_back(e);
    }
    std::vector<int32_t> list;
    ComputeAdapterActivity(a, again, list, A.m_CCState, A.m_PatrolReadStarted != 0, A.m_Activity);
    A.m_ActivityList = list;
  }
  if (rescan) {
    std::vector<CSaveDsk> saved;
    if (caps & 0x1)
      for (CSaveDsk d : A.m_SaveDsks) {
        d.m_Word4 = -1;
        saved.push_back(d);
      }
    // The scan builds a new adapter record, so the log position is carried over. Without it, log
    // entries already reported could be handed out again.
    const int position = A.m_NVRAMLogPosition;
    // Must come before EraseAdapter, which clears the adapter from the working lists. The lent
    // record is still needed as the source of values the scan cannot read.
    work.Return();
    // The drives as they were: the values a query of a drive gets no answer
    // for now, and a drive left out so, keep what they were.
    std::vector<PhysicalDriveInfo> known;
    std::vector<unsigned> knownLds;
    for (const PhysicalDriveInfo& d : drives)
      if (d.m_Adapter == a) known.push_back(d);
    for (const LogicalDriveInfo& l : lds)
      if (l.m_Adapter == a) knownLds.push_back(l.m_Number);
    EraseAdapter(a, work.adapters, channels, drives, lds);
    std::vector<CSaveDsk> scanSaved = saved;
    // The poll's own record still holds what the adapter was: the optional
    // reads that fail now keep it. An adapter never read has nothing to keep.
    ScanAdapter(a, work.adapters, channels, drives, lds, scanSaved, true, never ? nullptr : work.lent,
                never ? nullptr : &known);
    if (work.adapters.empty()) {
      ETRACE(2, "LEAVE AdapterPoll -> %d", 0);
      return 0;
    }
    // What a scan left out and that answers now is news for the host's tree.
    if (repair && !never) {
      bool arrived = false;
      for (const PhysicalDriveInfo& d : drives) {
        if (d.m_Adapter != a || arrived) continue;
        arrived = std::none_of(known.begin(), known.end(), [&](const PhysicalDriveInfo& k) {
          return k.m_Channel == d.m_Channel && k.m_Target == d.m_Target && k.m_Lun == d.m_Lun;
        });
      }
      for (const LogicalDriveInfo& l : lds)
        if (l.m_Adapter == a && std::find(knownLds.begin(), knownLds.end(), l.m_Number) == knownLds.end())
          arrived = true;
      if (arrived) {
        QUORPLUGIN::CEventInfo e = VormEvent(kVormRefreshEvent, 1, -1, a, now);
        e.LocationForm = 0;
        events.push_back(e);
      }
    }
    work.adapters.front()->m_NVRAMLogPosition = position;
    TLX::Threading::CSyncGuard lock;
    m_SaveLock.WriteLock(lock, -1);
    work.adapters.front()->m_SaveDsks.insert(work.adapters.front()->m_SaveDsks.end(), saved.begin(), saved.end());
  }
  const bool failed = VormLibInterface::Failures() != failures;
  if (failed) {
    ETRACE(16, "AdapterPoll: adapter %d not read completely, snapshot kept", ai);
    // Drops whatever came from comparing with incomplete data and keeps the log events found
    // before it.
    events.resize(logged);
  }
  if (failed && !done.empty()) {
    // The refresh that follows a change the controller made went unanswered:
    // the snapshot still holds the value from before the change, and no later
    // poll would read it again. The events wait, oldest first, for the next
    // poll to refresh what they name and hand them over.
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    m_OperationEvents.insert(m_OperationEvents.begin(), done.begin(), done.end());
  } else {
    events.insert(events.end(), done.begin(), done.end());
  }
  // After a rescan this is the newly built record, and otherwise the working copy, so `A` must not
  // be used in its place from here on.
  AdapterInfo& R = *work.adapters.front();
  // The next poll compares against these images. After a rescan the new record is left as the scan
  // filled it.
  if (readOk && !rescan) {
    memcpy(&R.m_Config, config, sizeof(R.m_Config));
    memcpy(&R.m_ArrayInfo, arrays, sizeof(R.m_ArrayInfo));
  }
  size_t refreshes = 0;
  {
    std::lock_guard<std::mutex> lk(m_EventsMutex);
    m_Events.insert(m_Events.end(), events.begin(), events.end());
    count = static_cast<unsigned>(m_Events.size());
    // Refresh events are counted over the whole queue, just like `count`, so the two can be
    // compared below.
    for (const QUORPLUGIN::CEventInfo& e : m_Events)
      if (e.EventID == kVormRefreshEvent) ++refreshes;
  }
  {
    TLX::Threading::CSyncGuard guard;
    m_SnapshotLock.WriteLock(guard, -1);
    if (!failed) {
      // The controller was read: what it holds now stands for the drives a
      // host operation deleted, too.
      std::lock_guard<std::mutex> lock(m_DeletedMutex);
      m_Deleted.erase(std::remove_if(m_Deleted.begin(), m_Deleted.end(),
                                     [a](const std::pair<unsigned, unsigned>& d) { return d.first == a; }),
                      m_Deleted.end());
      deletedBefore.clear();
    }
    // With no event waiting and nothing to repair, the lists are left alone. The log position and
    // the saved records are carried over even then, and after a failed poll too, as the log was
    // read in any case.
    if (!failed && (count != 0 || repair)) {
      MergeAdapter(ai, m_Adapters, m_Channels, m_PhysicalDrives, m_LogicalDrives, work.adapters, channels, drives, lds);
    } else {
      size_t pos = 0;
      if (FindAdapterListIndex(a, m_Adapters, pos) == 0) {
        m_Adapters[pos]->m_NVRAMLogPosition = R.m_NVRAMLogPosition;
        TLX::Threading::CSyncGuard lock;
        m_SaveLock.WriteLock(lock, -1);
        m_Adapters[pos]->m_SaveDsks = R.m_SaveDsks;
      }
    }
  }
  buffers.unlock();
  // A locate on this adapter ends when anything but a refresh came; the
  // snapshot lock is not held while the thread is waited for.
  int locateAdapter = -1;
  {
    std::lock_guard<std::mutex> lock(m_LocateMutex);
    locateAdapter = m_LocateAdapter;
  }
  // The count exceeds the refreshes when at least one real event is waiting.
  if (locateAdapter == ai && count > refreshes) StopLocate();
  if ((caps & CAP_IS_SATA_RAID) && m_NextCheckTime != 0 && now > m_NextCheckTime) {
    RunDailyCheck(a);
    // Moved on by a whole day from the planned time and not from now, so the hour of the check
    // does not drift.
    m_NextCheckTime += kVormDayMs;
  }
  ETRACE(2, "LEAVE AdapterPoll -> %d", 0);
  return 0;
}

// Hands the adapter's waiting events to the host and removes them from the queue, so each is
// delivered once. If the frame cannot be entered, the list comes back empty and the queue is
// untouched.
int IQUORAPI_IMPL::AdapterGetEvents(QUORPLUGIN::CIdentificationInfo& id,
                                    VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) {
  events.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetEvents", id, guard, pos, false);
  if (r != 0) return r;
  const unsigned a = static_cast<unsigned>(id.AdapterID);
  const bool sata = (m_Adapters[pos]->m_Capabilities & CAP_IS_SATA_RAID) != 0;
  {
    std::lock_guard<std::mutex> lk(m_EventsMutex);
    // One pass, not one erase per event: a poll can leave hundreds. The
    // events of other adapters keep their order.
    events.reserve(
        static_cast<size_t>(std::count_if(m_Events.begin(), m_Events.end(), [a](const QUORPLUGIN::CEventInfo& e) {
          return static_cast<unsigned>(e.AdapterID) == a && e.EventID > 0;
        })));
    auto kept = m_Events.begin();
    for (auto it = m_Events.begin(); it != m_Events.end(); ++it) {
      // Events of other adapters, and any without a positive number, stay in the queue.
      if (static_cast<unsigned>(it->AdapterID) == a && it->EventID > 0) {
        QUORPLUGIN::CEventInfo e = *it;
        if (sata) e.LocationForm = 3;
        events.push_back(e);
      } else {
        // Kept entries slide forward over the removed ones. The test avoids copying an entry onto
        // itself while nothing has been removed yet.
        if (kept != it) *kept = *it;
        ++kept;
      }
    }
    m_Events.erase(kept, m_Events.end());
  }
  LeaveFrame(FRAME_ADAPTER, "AdapterGetEvents", 0);
  return 0;
}

// Returns a copy made under the mutex. The queue is not changed, so the host can still fetch the
// events.
std::vector<QUORPLUGIN::CEventInfo> IQUORAPI_IMPL::FoundEvents() {
  std::lock_guard<std::mutex> lk(m_EventsMutex);
  return m_Events;
}

}  // namespace NAMESPACE_DWYVormLib
