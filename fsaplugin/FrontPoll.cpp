// Pending actions, task changes, polling, change detection and the event
// queue. Polling holds the write side of m_LibLock, so no operation runs
// beside it, and m_Lock's write side only to put its snapshot in; the slots
// that record actions or queue events meanwhile take m_ListLock for the
// lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "AnswerGate.h"
#include "Front.h"
#include "FrontKeyIndex.h"
#include "FrontReaders.h"

namespace RIVFRONT_NAMESPACE {

namespace {

// A poll turns the difference between two snapshots of the controllers into events that the host
// collects afterwards. AdapterPoll decides whether a rescan is due, scans a fresh CRivlib, has
// HandleDataChanges compare it with m_PrevRivlib and HandleTaskChanges compare its tasks with
// m_Tasks, then installs it as m_Rivlib and keeps a copy as the next m_PrevRivlib. Findings go
// into m_Events, which AdapterGetEvents empties one adapter at a time. m_Actions links the host's
// own commands to the poll: a pending entry lets the next rescan report the matching event and is
// then deleted. The comparison needs a base, so the start-up snapshot serves until a first
// complete rescan has taken its place.
const char* const SRC_ADAPTER_POLL = RIVFRONT_SOURCE("Adapter");

using ListGuard = std::lock_guard<std::recursive_mutex>;

// The key fields of an action of the given type; false for another type.
bool actionKeyEquals(uint32_t type, const CAction& a, const CAction& b) {
  // The type decides which fields identify the target: 1 and 2 a logical drive, 3 and 4 a device
  // on a channel, 5 the adapter alone. Fields outside the key are ignored, so a type 5 action
  // matches whatever its ChannelID holds.
  switch (type) {
    case 1:
    case 2: return a.AdapterID == b.AdapterID && a.LogicalDriveID == b.LogicalDriveID;
    case 3:
    case 4: return a.AdapterID == b.AdapterID && a.ChannelID == b.ChannelID && a.DeviceID == b.DeviceID;
    case 5: return a.AdapterID == b.AdapterID;
    default: return false;
  }
}

bool validActionType(uint32_t type) { return type >= 1 && type <= 5; }

// Only the time is set here. The callers fill in the rest and rely on the defaults of CEventInfo
// for whatever they leave alone.
QUORPLUGIN::CEventInfo freshEvent(uint64_t now) {
  QUORPLUGIN::CEventInfo ev;
  ev.Time = now;
  return ev;
}

// AdapterID, LocationForm and Time are left as they are, so a working record can be aimed at
// another place without losing its adapter or its running time.
void clearLocation(QUORPLUGIN::CEventInfo& ev) {
  ev.ChannelID = -1;
  ev.DeviceID = -1;
  ev.LUN = -1;
  ev.LogicalDriveID = -1;
}

// The snapshot holds unsigned ids and the event record signed ones. An id of 0xFFFFFFFF becomes
// -1, the same value clearLocation writes for a place that does not apply.
int32_t asWord(uint32_t v) { return static_cast<int32_t>(v); }

// The index gives positions in the list, not pointers, so it holds only as long as the list is not
// reordered or resized. Callers use the found position to fetch the record from the same list.
template <typename List, typename KeyOf>
KeyIndex indexOf(const List& list, const KeyOf& keyOf) {
  return KeyIndex(list, keyOf);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pending actions.

bool IQUORAPI_IMPL::IsAction(const CAction& action) {
  if (!validActionType(action.Type)) {
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("IsAction: Invalid action %d", action.Type);
    return false;
  }
  // The mutex is recursive because callers in this file may hold it already when they call another
  // method that locks it.
  ListGuard lists(m_ListLock);
  // Both the type and the key must match here, so an offline action (type 3) on a drive does not
  // answer for an online one (type 4) on the same drive.
  for (const CAction& a : m_Actions)
    if (a.Type == action.Type && actionKeyEquals(action.Type, a, action)) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
          .Printf("IsAction: Action %d, AdpID = %d found", action.Type, action.AdapterID);
      return true;
    }
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
      .Printf("IsAction: Action = %d, AdpID = %d not found", action.Type, action.AdapterID);
  return false;
}

// Unknown types are dropped silently. A target that already has a matching entry gets no second
// one, so one DeleteAction is enough to clear what the host asked for.
void IQUORAPI_IMPL::AddAction(const CAction& action) {
  if (!validActionType(action.Type)) return;
  ListGuard lists(m_ListLock);
  for (const CAction& a : m_Actions)
    if (actionKeyEquals(action.Type, a, action)) return;
  m_Actions.push_back(action);
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("AddAction: push_back");
}

bool IQUORAPI_IMPL::DeleteAction(const CAction& action) {
  if (!validActionType(action.Type)) {
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("DeleteAction: Invalid action = %d", action.Type);
    return false;
  }
  ListGuard lists(m_ListLock);
  // Only the first match is removed, and the method returns at once because erase invalidates the
  // iterator. False means that nothing was pending, or that the type is unknown.
  for (auto it = m_Actions.begin(); it != m_Actions.end(); ++it)
    if (actionKeyEquals(action.Type, *it, action)) {
      m_Actions.erase(it);
      return true;
    }
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
      .Printf("DeleteAction: Action = %d, AdpID = %d not found", action.Type, action.AdapterID);
  return false;
}

// Two events count as the same when the id and the place agree; time, severity and text are not
// compared. A condition reported again while the host has not yet collected the first event is
// therefore dropped by the callers that ask here. The lock is taken again inside callers that
// already hold it, which the recursive mutex allows, and those callers must hold it across the
// test and the push so that no other thread can slip the same event in between.
bool IQUORAPI_IMPL::InList(const QUORPLUGIN::CEventInfo& event) {
  ListGuard lists(m_ListLock);
  for (const QUORPLUGIN::CEventInfo& e : m_Events)
    if (e.EventID == event.EventID && e.AdapterID == event.AdapterID && e.ChannelID == event.ChannelID &&
        e.DeviceID == event.DeviceID && e.LogicalDriveID == event.LogicalDriveID)
      return true;
  return false;
}

// ---------------------------------------------------------------------------
// Task changes.

// A controller whose tasks could not be read keeps the ones it had: its
// failure says nothing of the other controllers' tasks, nor that its own
// ended.
int IQUORAPI_IMPL::GatherAllTasks(bool& complete, VCWrap::TVector<CTask>& tasks, CRivlib* snapshot,
                                  std::vector<uint32_t>* read) {
  // A null snapshot stands for the current m_Rivlib. If that is null too, the task list stays as
  // it was passed in and the result is 0.
  if (!snapshot) snapshot = m_Rivlib;
  complete = true;
  int result = 0;
  if (snapshot)
    for (CController* c : snapshot->Controllers) {
      VCWrap::TVector<CTask> own;
      // A controller without logical drives asks nothing and so counts as answered, with an empty
      // list.
      bool answered = true;
      for (CLogicalDrive* l : c->LogicalDrives) {
        VCWrap::TVector<CTask> one;
        if (ScanLogicalTasksProgress(c->ID, l->LogicalDriveID, one) != 0) {
          answered = false;
          // One drive that cannot be read makes the whole controller unanswered. A half list would
          // make the tasks of the remaining drives look ended.
          break;
        }
        own.insert(own.end(), one.begin(), one.end());
      }
      if (!answered) {
        result = QUORPLUGIN::PE_COMMAND_ERROR;
        // Whatever was read before the failure is thrown away and the controller's tasks from
        // m_Tasks take its place. With controllers 0 and 1 where only 1 fails, the list holds 0's
        // new tasks and 1's old ones, read holds just 0, and the result is PE_COMMAND_ERROR.
        own.clear();
        for (const CTask& t : m_Tasks)
          if (t.AdapterID == c->ID) own.push_back(t);
      } else if (read) {
        read->push_back(c->ID);
      }
      tasks.insert(tasks.end(), own.begin(), own.end());
    }
  return result;
}

// What runs when the host reads its first tree is no news; what starts
// after it is, however late the first rescan comes (a controller that does
// not answer may hold that rescan up for long). A controller whose tasks
// could not be read now takes its first list read instead.
void IQUORAPI_IMPL::TakeTaskBaseline(CRivlib* snapshot) {
  VCWrap::TVector<CTask> tasks;
  bool complete = false;
  std::vector<uint32_t> read;
  GatherAllTasks(complete, tasks, snapshot, &read);
  // The three members belong together: m_TaskBaselines names the controllers whose entries in
  // m_Tasks count as a base, so a controller left out here is still treated as unread by
  // EvaluateTaskChanges.
  m_Tasks = tasks;
  m_TaskBaselines = read;
  m_FirstTaskScan = false;
}

namespace {

using TaskKey = std::tuple<uint32_t, uint32_t, uint32_t>;
// ID, state and percent are not part of the key, so a task that moves from 10 to 20 percent is the
// same task and queues neither a start nor an end. Two tasks of one type on one drive share a key.
TaskKey taskKey(const CTask& t) { return TaskKey(t.AdapterID, t.LogicalDriveID, t.Type); }

template <typename R>
void applyTask(R& record, const CTask& t) {
  // The record is written only when the type, state or percent differs; a different ID alone
  // leaves it untouched.
  if (t.Type != record.TaskType || t.State != record.TaskState || t.Percent != record.TaskPercent) {
    record.TaskID = t.ID;
    record.TaskType = t.Type;
    record.TaskState = t.State;
    record.TaskPercent = t.Percent;
  }
}

}  // namespace

int IQUORAPI_IMPL::EvaluateTaskChanges(bool complete, VCWrap::TVector<CTask>& tasks, CRivlib* snapshot,
                                       const std::vector<uint32_t>* read) {
  // The same fallback as in GatherAllTasks, so that both work on one snapshot when the caller
  // passes null.
  if (!snapshot) snapshot = m_Rivlib;
  QUORPLUGIN::CEventInfo ev = freshEvent(CCfgReader::Now());
  ev.LocationForm = 1;
  // Each event is a copy of ev with its own id and place. The time moves on by one only for an
  // event that was really queued, so events of one pass keep an order even though the clock was
  // read once. The lock spans InList and the push.
  auto queue = [&](const CTask& t, int id, int severity) {
    QUORPLUGIN::CEventInfo e = ev;
    e.EventID = id;
    e.Severity = severity;
    e.SourceCode = 256;
    e.AdapterID = asWord(t.AdapterID);
    e.LogicalDriveID = asWord(t.LogicalDriveID);
    ListGuard lists(m_ListLock);
    if (InList(e)) return;
    m_Events.push_back(e);
    ev.Time += 1;
  };
  // A check or scrub the host started through us left a pending action on
  // its drive: the task that action stands for has its start told, once.
  auto tellStart = [&](const CTask& t) {
    if (t.Type != 4 && t.Type != 5) return;
    CAction pending;
    pending.Type = 1;
    pending.AdapterID = t.AdapterID;
    pending.LogicalDriveID = t.LogicalDriveID;
    // Without a pending type 1 action nothing is queued, so a start of type 4 or 5 is told here
    // only for a task the host asked for. The action is deleted after the event is queued, which
    // is what keeps the start from being told twice.
    if (!IsAction(pending)) return;
    queue(t, t.Type == 4 ? 10683 : 10615, 1);
    DeleteAction(pending);
  };
  // A caller that passes no read list says that every controller of the snapshot answered. The
  // pointer then refers to this local vector, which must outlive the loops below.
  std::vector<uint32_t> everyone;
  if (!read) {
    if (snapshot)
      for (const CController* c : snapshot->Controllers) everyone.push_back(c->ID);
    read = &everyone;
  }
  auto listed = [](const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (complete) {
    // The maps serve as sets of task keys; the value 0 means nothing. Building them once avoids
    // searching one list for each task of the other.
    std::map<TaskKey, int> previous, current;
    for (const CTask& t : m_Tasks) previous.emplace(taskKey(t), 0);
    for (const CTask& t : tasks) current.emplace(taskKey(t), 0);
    for (const CTask& t : tasks) {
      // A key known from the last pass is a task still running. The carried-over tasks of a silent
      // controller also end up here, which keeps them from being told as new.
      if (previous.count(taskKey(t))) continue;
      if (!listed(m_TaskBaselines, t.AdapterID)) {
        // The controller's first list read is its baseline: what runs then
        // is no news, save a task the host started before (its first round
        // may come after the host's command), whose start would otherwise
        // never be told, only its end.
        if (listed(*read, t.AdapterID)) tellStart(t);
        continue;
      }
      if (t.Type == 4 || t.Type == 5) {
        tellStart(t);
      } else if (t.Type == 6) {
        // Type 6 is told whether or not an action is pending, unlike types 4 and 5.
        queue(t, 10647, 1);
      }
    }
    // What was in m_Tasks and is missing now has ended. This includes the tasks of a controller no
    // longer in the snapshot, since GatherAllTasks walks only the controllers it finds there.
    // Example: a type 4 task on drive 2 in the old list but not in the new one queues 10684.
    for (const CTask& t : m_Tasks) {
      if (current.count(taskKey(t))) continue;
      if (t.Type == 4 || t.Type == 5)
        queue(t, t.Type == 4 ? 10684 : 10616, 1);
      else if (t.Type == 6)
        queue(t, 10648, 1);
    }
  }
  // The baselines grow only after both loops. Adding the ids earlier would make the first list of
  // a controller look like news.
  for (uint32_t id : *read)
    if (!listed(m_TaskBaselines, id)) m_TaskBaselines.push_back(id);
  // The new list becomes the base for the next pass before the early return, so a null snapshot
  // does not leave the old list in place to report the same ends again.
  m_FirstTaskScan = false;
  m_Tasks = tasks;
  if (!complete || !snapshot) return 0;

  for (CController* c : snapshot->Controllers) {
    const uint32_t a = c->ID;
    for (CChannel* ch : c->Channels) {
      // Ids beyond the controller's own limit are not asked for progress, nor are their pending
      // actions looked up. The same holds for logical drives further down.
      if (ch->ChannelID >= c->MaximumChannels) continue;
      for (CHardDrive* d : ch->HardDrives) {
        // A DeviceIdCount of 0xFFFFFFFF switches this limit off.
        if (c->DeviceIdCount != 0xFFFFFFFFu && d->DeviceID > c->DeviceIdCount) continue;
        CAction offline;
        offline.Type = 3;
        offline.AdapterID = a;
        offline.ChannelID = ch->ChannelID;
        offline.DeviceID = d->DeviceID;
        // Both actions share one target and differ only in the type. The offline one is looked up
        // first, and at most one of the two is turned into an event for a drive in one pass.
        CAction online = offline;
        online.Type = 4;
        int id = 0, severity = 0;
        if (IsAction(offline)) {
          id = 10300;
          severity = 3;
          DeleteAction(offline);
        } else if (IsAction(online)) {
          id = 10302;
          severity = 1;
          DeleteAction(online);
        }
        if (id) {
          QUORPLUGIN::CEventInfo e = ev;
          e.EventID = id;
          e.Severity = severity;
          e.AdapterID = asWord(a);
          e.ChannelID = asWord(d->ChannelID);
          e.DeviceID = asWord(d->DeviceID);
          e.LUN = asWord(d->ScsiLUN);
          // The event names a physical device, so it carries a channel, device and LUN but no
          // logical drive, and LocationForm 0 instead of the 1 that ev holds.
          e.LogicalDriveID = -1;
          e.LocationForm = 0;
          ListGuard lists(m_ListLock);
          if (!InList(e)) {
            m_Events.push_back(e);
            ev.Time += 1;
          }
        }
        VCWrap::TVector<CTask> own;
        // A drive whose progress cannot be read keeps the task fields it got from the scan. The
        // answer is filtered by channel and device before it is applied.
        if (ScanDiskTasksProgress(a, ch->ChannelID, d->DeviceID, own) == 0)
          for (const CTask& t : own)
            if (t.ChannelID == ch->ChannelID && t.DeviceID == d->DeviceID) {
              ListGuard lists(m_ListLock);
              applyTask(*d, t);
            }
      }
    }
    for (CLogicalDrive* l : c->LogicalDrives) {
      if (l->LogicalDriveID >= c->MaximumTotalLogicalDrives) continue;
      VCWrap::TVector<CTask> own;
      // The progress goes straight into the snapshot's records. In AdapterPoll this happens before
      // the snapshot is copied and installed, so both the host's view and the next comparison base
      // hold it.
      if (ScanLogicalTasksProgress(a, l->LogicalDriveID, own) == 0)
        for (const CTask& t : own)
          if (t.LogicalDriveID == l->LogicalDriveID) {
            ListGuard lists(m_ListLock);
            applyTask(*l, t);
          }
    }
  }
  return 0;
}

int IQUORAPI_IMPL::HandleTaskChanges(CRivlib* snapshot) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("ENTER HandleTaskChanges");
  VCWrap::TVector<CTask> tasks;
  bool complete = false;
  std::vector<uint32_t> read;
  // The result is not checked on purpose of the design of GatherAllTasks: on a failure the list is
  // still usable, since the failed controllers keep their old tasks and are left out of read.
  GatherAllTasks(complete, tasks, snapshot, &read);
  EvaluateTaskChanges(complete, tasks, snapshot, &read);
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("LEAVE HandleTaskChanges -> %d", 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Library events.

int IQUORAPI_IMPL::CheckContainerEvent(bool& relevant, CEvent& event) {
  const uint32_t sub = static_cast<uint32_t>(event.SubTypeCode);
  // The check functions only ever raise the flag and never clear it, so one flag can be carried
  // through a run of events. The unsigned cast turns a negative subtype into a large number, which
  // the upper limit then shuts out.
  if (sub <= 16 && sub != 1 && sub != 6 && sub != 10) relevant = true;
  return 0;
}

int IQUORAPI_IMPL::CheckEnclosureEvent(bool& relevant, CEvent& event) {
  const uint32_t sub = static_cast<uint32_t>(event.SubTypeCode);
  if (sub <= 22 && sub != 6 && !(sub >= 12 && sub <= 15)) relevant = true;
  return 0;
}

int IQUORAPI_IMPL::CheckSmartEvent(bool& relevant, CEvent& event) {
  if (static_cast<uint32_t>(event.SubTypeCode) < 5) relevant = true;
  return 0;
}

int IQUORAPI_IMPL::CheckDiskSetEvent(bool& relevant, CEvent& event) {
  const int32_t sub = event.SubTypeCode;
  if ((sub >= 1 && sub <= 15) || sub == 100) relevant = true;
  return 0;
}

int IQUORAPI_IMPL::CheckEvent(bool& relevant, CEvent& event) {
  const bool before = relevant;
  // The types in the first group call for a rescan whatever their subtype. Four types leave the
  // choice to their own check function, and other types leave the flag alone.
  switch (static_cast<uint32_t>(event.TypeCode)) {
    case 4:
    case 8:
    case 32:
    case 64:
    case 128:
    case 4096:
    case 0x4000:
    case 0x20000:
    case 0x40000:
    case 0x80000:
    case 0x200000:
    case 0x2000000:
    case 0x4000000:
    case 0x8000000: relevant = true; break;
    case 256: CheckContainerEvent(relevant, event); break;
    case 8192: CheckEnclosureEvent(relevant, event); break;
    case 0x100000: CheckSmartEvent(relevant, event); break;
    case 0x400000: CheckDiskSetEvent(relevant, event); break;
    default: break;
  }
  // The trace is written only when this event raised the flag, not when it was already set by the
  // caller.
  if (relevant && !before) {
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("CheckEvent LEAVE: Scan System");
  }
  return 0;
}

int IQUORAPI_IMPL::HandleMiscEvents(CEvent& event) {
  // An event without an adapter could not be handed out, since AdapterGetEvents selects by adapter
  // id.
  if (static_cast<uint32_t>(event.AdapterID) == kNotSet) return 1;
  QUORPLUGIN::CEventInfo ev = freshEvent(CCfgReader::Now());
  ev.AdapterID = event.AdapterID;
  // A missing channel or device is not copied, so the record keeps its default there.
  if (static_cast<uint32_t>(event.ChannelID) != kNotSet) ev.ChannelID = event.ChannelID;
  if (static_cast<uint32_t>(event.DeviceID) != kNotSet) ev.DeviceID = event.DeviceID;
  int id = 0, severity = 0, kind = 0;
  const uint32_t type = static_cast<uint32_t>(event.TypeCode);
  const uint32_t sub = static_cast<uint32_t>(event.SubTypeCode);
  if (type == 0x10000000u && sub == 2) {
    kind = 0x10000000;
    switch (event.SubSubTypeCode) {
      case 2: id = 10311, severity = 2; break;
      case 5: id = 10316, severity = 3; break;
      case 6: id = 10325, severity = 2; break;
      case 11:
      case 12:
        id = 10002, severity = 1;
        // The precision limits the copied description to 199 characters, and snprintf ends the
        // text within the size of the buffer.
        std::snprintf(ev.Text, sizeof ev.Text, "%.199s", event.Description);
        break;
      default: break;
    }
  } else if (type == 0x100000u) {
    kind = 0x100000;
    // Subtypes 0 and 1 give 10317 with severity 3, and 2 to 4 give 10318 with severity 2. A higher
    // subtype leaves the id at 0, and then nothing is queued.
    if (sub <= 1)
      id = 10317, severity = 3;
    else if (sub <= 4)
      id = 10318, severity = 2;
  }
  if (!id) return 0;
  ev.EventID = id;
  ev.Severity = severity;
  ev.SourceCode = kind;
  // InList is not asked here: two equal library events are two occurrences, and both are queued.
  ListGuard lists(m_ListLock);
  m_Events.push_back(ev);
  return 0;
}

// No scan runs here. The request is an event in the queue, and a second request for the same
// adapter adds nothing while the first is still waiting.
void IQUORAPI_IMPL::InternalForceScan(unsigned adapter) {
  QUORPLUGIN::CEventInfo ev = freshEvent(CCfgReader::Now());
  ev.AdapterID = static_cast<int32_t>(adapter);
  ev.EventID = 19998;
  ev.Severity = 1;
  ev.LocationForm = 0;
  ListGuard lists(m_ListLock);
  if (!InList(ev)) m_Events.push_back(ev);
}

// ---------------------------------------------------------------------------
// Polling and the hand-out of events.

int IQUORAPI_IMPL::AdapterPoll(QUORPLUGIN::CIdentificationInfo& id, unsigned int& count) {
  // The cast turns a negative id into a large number, so one comparison rejects both ends of the
  // range.
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("ENTER AdapterPoll (%d)", id.AdapterID);
  if (index >= m_AdapterCount) {
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("LEAVE AdapterPoll -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  try {
    // A silent controller is asked again before the library's side is
    // taken, never under it: a retry that is not answered waits the
    // driver's whole time-out, and operations wait for that side.
    rivgate::AskSilentAgain();
    // The poll asks the controllers under the library's side alone, so the
    // host's reads of the snapshot go on meanwhile; the snapshot and what
    // the slots read beside it change only under the write side of m_Lock.
    TLX::Threading::CSyncGuard library;
    m_LibLock.WriteLock(library, -1);
    // Declared after the lock guard, so it is destroyed before the lock is released.
    rivgate::NoRetries noRetries;
    // The number covers the events of all adapters in the queue, not just those of the adapter
    // being polled.
    auto queued = [this] {
      ListGuard lists(m_ListLock);
      return static_cast<unsigned>(m_Events.size());
    };
    CController* controller = nullptr;
    if (FindController(m_Rivlib, controller, index) != 0) {
      // The countdown belongs to the first polled adapter. If the adapter asked for is gone, that
      // role is given up, so the next one that answers takes it over and rescans do not stop.
      m_FirstPolledAdapter = -1;
      // A controller gone from the system leaves its last events (its 10000)
      // queued under its id: the host takes them only after a poll that
      // answers, so they would otherwise wait for ever.
      bool waiting = false;
      {
        ListGuard lists(m_ListLock);
        for (const QUORPLUGIN::CEventInfo& e : m_Events) waiting = waiting || e.AdapterID == id.AdapterID;
      }
      if (waiting) {
        count = queued();
        TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
            .Printf("LEAVE AdapterPoll -> controller gone, events queued");
        return 0;
      }
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("LEAVE AdapterPoll -> PE_INVALID_ADAPTER_ID");
      return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
    }
    VCWrap::TVector<CEvent> events;
    bool relevant = false;
    if (ScanEvents(index, m_LastEvent, events) == 0) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
          .Printf("AdapterPoll: %d new events (lastEvent = %d)", static_cast<int>(events.size()), m_LastEvent);
      // The position moves on by the number of events read: from 40 with three new events to 43,
      // where the next poll starts. A failed read leaves it unchanged, so the same events are
      // asked for again.
      m_LastEvent += static_cast<uint32_t>(events.size());
      for (CEvent& e : events) {
        CheckEvent(relevant, e);
        // One relevant event is enough to call for a rescan. The rest skip this check but still
        // pass through HandleMiscEvents below.
        if (relevant) break;
      }
    } else {
      events.clear();
    }
    for (CEvent& e : events) HandleMiscEvents(e);

    if (m_FirstPolledAdapter == -1) m_FirstPolledAdapter = static_cast<int32_t>(index);
    // Only polls of the first polled adapter count down, so the pace of rescans does not depend on
    // how many adapters the host polls. A relevant event on whichever adapter brings the rescan
    // forward at once.
    if (m_FirstPolledAdapter == static_cast<int32_t>(index)) {
      if (relevant)
        m_RescanCountdown = 0;
      else
        --m_RescanCountdown;
    } else if (relevant) {
      m_RescanCountdown = 0;
    } else {
      count = queued();
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
          .Printf("LEAVE AdapterPoll -> nothing to do (not first adapter)");
      return 0;
    }
    // From 5, the polls of the first adapter bring the count to 4, 3, 2 and 1 and return here; the
    // fifth reaches 0 and goes on to rescan. A forced rescan passes regardless of the count.
    if (m_RescanCountdown > 0 && m_ForcedRescans <= 0) {
      count = queued();
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
          .Printf("AdapterPoll: No relevant event. Wait until %d polls", m_RescanCountdown);
      return 0;
    }

    m_RescanCountdown = 5;
    if (m_ForcedRescans > 0) {
      CAction rescan;
      rescan.Type = 5;
      rescan.AdapterID = index;
      // A pending type 5 action is answered with 10038 and removed. The event is queued before the
      // reread, so it is in the queue even if that fails.
      if (IsAction(rescan)) {
        QUORPLUGIN::CEventInfo ev = freshEvent(CCfgReader::Now());
        ev.EventID = 10038;
        ev.Severity = 1;
        ev.AdapterID = static_cast<int32_t>(index);
        ev.LocationForm = 0;
        {
          ListGuard lists(m_ListLock);
          m_Events.push_back(ev);
        }
        DeleteAction(rescan);
      }
      --m_ForcedRescans;
    }
    if (getRivlibSystem() != 0) {
      // The snapshots stay; the reread is made again at the next poll, not
      // five polls on, so a change that called for it is not held back.
      m_RescanCountdown = 0;
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
          .Printf("LEAVE AdapterPoll (getRivlibSystem()) -> PE_COMMAND_ERROR");
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    // The new snapshot is made whole (tasks, settings, defaults, what
    // changed) while the host's reads still see the last one, then put in.
    std::unique_ptr<CRivlib> fresh;
    {
      // The raw pointer goes into the unique_ptr at once, so an exception in the steps below frees
      // the scan. The pointer may be null, and the code below tests for that before it walks the
      // controllers.
      CRivlib* scanned = nullptr;
      ScanSystem(&scanned);
      fresh.reset(scanned);
    }
    GetAdditionalControllerSettings(fresh.get());
    if (!m_PrevRivlib) SetupDefaults(fresh.get());
    // A single drive with DeviceID 0xFFFFFFFF marks the whole scan as unfinished. Comparing it
    // would match drives by an id that is not there yet and report them as gone or new.
    bool unfinished = false;
    if (fresh)
      for (CController* c : fresh->Controllers)
        for (CChannel* ch : c->Channels)
          for (CHardDrive* d : ch->HardDrives) unfinished = unfinished || d->DeviceID == 0xFFFFFFFFu;
    std::unique_ptr<CRivlib> previous;
    if (!unfinished) {
      // The host read its first tree from the start-up snapshot: what changed
      // since (an operation of its own before this first rescan among it) is
      // told against that, else it would never be told at all.
      if (!m_PrevRivlib && m_StartRivlib && fresh) {
        // The start-up snapshot must take these settings before it is compared. Its ownership then
        // moves to m_PrevRivlib, and clearing m_StartRivlib leaves a single owner.
        BaseOnStartup(fresh.get());
        m_PrevRivlib = m_StartRivlib;
        m_StartRivlib = nullptr;
      }
      // The comparison looks at the records as scanned; HandleTaskChanges then writes task
      // progress into them, and the copy is made last so that it contains that progress. It is an
      // object of its own because m_Rivlib and m_PrevRivlib are deleted separately.
      HandleDataChanges(fresh.get());
      HandleTaskChanges(fresh.get());
      previous.reset(new CRivlib());
      if (fresh) previous->Copy(*fresh);
    }
    // The readings are gathered before m_Lock is taken, so the host's reads wait only for the
    // exchange of pointers and not for this work.
    CTreeReadings readings = ReadTreeReadings(fresh.get());
    {
      TLX::Threading::CSyncGuard snapshot;
      m_Lock.WriteLock(snapshot, -1);
      // Snapshot, seen adapters and readings change under one hold of the write lock, so a reader
      // under m_Lock does not meet a new tree with old readings.
      delete m_Rivlib;
      m_Rivlib = fresh.release();
      MarkSeenAdapters(m_Rivlib);
      m_TreeReadings = std::move(readings);
    }
    // An unfinished scan is shown to the host but does not become the comparison base.
    // m_PrevRivlib stays, so the next finished scan is compared with the last finished one and the
    // changes in between are still told.
    if (unfinished) return 0;
    delete m_PrevRivlib;
    m_PrevRivlib = previous.release();
    count = queued();
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("LEAVE AdapterPoll -> %d", 0);
    return 0;
  } catch (...) {
    TLX_TRACE(16, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("AdapterPoll failed -> %d", 3);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// The controller settings that only a rescan reads (the settings file and
// the alarm) were not known at start-up: the start-up snapshot takes them
// from the first rescan's, so that they do not count as changes.
void IQUORAPI_IMPL::BaseOnStartup(CRivlib* snapshot) {
  // Both pointers must be set, which AdapterPoll checks before the call. Controllers are paired by
  // ID, and one without a partner keeps its values.
  for (CController* start : m_StartRivlib->Controllers)
    for (const CController* now : snapshot->Controllers) {
      if (now->ID != start->ID) continue;
      start->InitMode = now->InitMode;
      start->TaskRate = now->TaskRate;
      start->CheckMode = now->CheckMode;
      start->AlarmEnabled = now->AlarmEnabled;
      start->AlarmState = now->AlarmState;
      break;
    }
}

int IQUORAPI_IMPL::AdapterGetEvents(QUORPLUGIN::CIdentificationInfo& id,
                                    VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("ENTER AdapterGetEvents (%d)", id.AdapterID);
  events.clear();
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  if (index >= m_AdapterCount) {
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL)
        .Printf("LEAVE LEAVE AdapterGetEvents -> PE_INVALID_ADAPTER_ID -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  try {
    TLX::Threading::CSyncGuard guard;
    // m_Lock is taken before m_ListLock. The poll lets go of m_ListLock before it asks for m_Lock,
    // and keeping this order avoids a deadlock between the two.
    m_Lock.WriteLock(guard, -1);
    ListGuard lists(m_ListLock);
    VCWrap::TVector<QUORPLUGIN::CEventInfo> rest;
    // The queue is split in its order: with events for adapters 0, 1 and 0, a call for 0 returns
    // two and leaves one. The swap comes last, so an exception while copying leaves m_Events
    // complete for the next call.
    for (const QUORPLUGIN::CEventInfo& e : m_Events) (e.AdapterID == id.AdapterID ? events : rest).push_back(e);
    m_Events.swap(rest);
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Change detection.

int IQUORAPI_IMPL::HandleDataChanges(CRivlib* current) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("ENTER HandleDataChanges");
  // Without a base there is nothing to compare, so no events are queued and the caller keeps
  // going.
  if (!m_PrevRivlib || !current) return QUORPLUGIN::PE_COMMAND_ERROR;
  QUORPLUGIN::CEventInfo ev = freshEvent(CCfgReader::Now());
  // Controllers are matched by ID, not by position, since one that is gone shifts the rest. The
  // second part of the key is unused and fixed at 0.
  const KeyIndex previous = indexOf(m_PrevRivlib->Controllers, [](const CController* c) { return Key(c->ID, 0); });
  const KeyIndex now = indexOf(current->Controllers, [](const CController* c) { return Key(c->ID, 0); });
  auto queueController = [&](uint32_t adapter, int id, int severity, int kind) {
    QUORPLUGIN::CEventInfo e = ev;
    clearLocation(e);
    e.EventID = id;
    e.Severity = severity;
    e.SourceCode = kind;
    e.AdapterID = asWord(adapter);
    e.LocationForm = 2;
    ListGuard lists(m_ListLock);
    m_Events.push_back(e);
    ev.Time += 1;
  };
  for (CController* c : m_PrevRivlib->Controllers)
    if (!now.count(Key(c->ID, 0))) queueController(c->ID, 10000, 3, 1024);
  for (CController* c : current->Controllers) {
    auto match = previous.find(Key(c->ID, 0));
    if (match == previous.end()) {
      // A new controller gets one event and no comparison of its channels and drives, which would
      // all appear as new as well. The same holds in reverse for one that is gone.
      queueController(c->ID, 10001, 1, 2048);
      continue;
    }
    // The one working record is aimed at each controller in turn. Its time is not reset, because
    // the handlers add to it and so keep the events of the whole comparison in order.
    clearLocation(ev);
    ev.AdapterID = asWord(c->ID);
    ev.LocationForm = 1;
    CController* old = m_PrevRivlib->Controllers[match->second];
    HandleControllerChanges(old, c, ev);
    HandleChannelChanges(old, c, ev);
    HandleLogicalDriveChanges(old, c, ev);
    HandleHotspareChanges(old, c, ev);
  }
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER_POLL).Printf("LEAVE HandleDataChanges -> %d", 0);
  return 0;
}

namespace {

// Queues a copy of the working record with the given id and severity (and
// class word), then advances its time.
struct ChangeQueue {
  // Both members are references, so the queue must not outlive the method that made it. In return,
  // changing ChannelID or LogicalDriveID in the working record is enough to aim the next event.
  IQUORAPI_IMPL& plugin;
  QUORPLUGIN::CEventInfo& ev;
  void operator()(int id, int severity, int kind) {
    QUORPLUGIN::CEventInfo e = ev;
    e.EventID = id;
    e.Severity = severity;
    e.SourceCode = kind;
    {
      ListGuard lists(plugin.m_ListLock);
      plugin.m_Events.push_back(e);
    }
    ev.Time += 1;
  }
};

}  // namespace

int IQUORAPI_IMPL::HandleControllerChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev) {
  // Work is done on a copy, so the place fields set here do not reach the caller. Only the time is
  // handed back at the end, and the other handlers for channels, drives and enclosures do the
  // same.
  QUORPLUGIN::CEventInfo work = ev;
  clearLocation(work);
  work.AdapterID = asWord(cur->ID);
  work.LocationForm = 1;
  ChangeQueue queue{*this, work};
  if (prev->InitMode != cur->InitMode)
    queue(cur->InitMode == 2058 ? 10011 : cur->InitMode == 2184 ? 10060 : 10012, 1, 4);
  if (prev->TaskRate != cur->TaskRate) queue(10061, 1, 4);
  if (prev->CheckMode != cur->CheckMode) queue(cur->CheckMode == 2139 ? 10052 : 10050, 1, 4);
  if (prev->Status != cur->Status) queue(cur->Status == 0 ? 10001 : 10000, 1, 4);
  if (prev->AlarmState != cur->AlarmState) queue(cur->AlarmState == 2 || cur->AlarmState == 3 ? 10005 : 10004, 1, 4);
  if (prev->AlarmEnabled != cur->AlarmEnabled) queue(cur->AlarmEnabled ? 10004 : 10005, 1, 4);
  if (prev->BatteryStatus != cur->BatteryStatus) {
    const uint32_t status = cur->BatteryStatus;
    // One model is watched before its changes are told. With the watch members at 0, a change to
    // status 6 is only noted and sets the count to 1; a following change to 5 is reported once as
    // 10111, and m_BatteryStatus5Seen holds back the next such report. Other models report a
    // change at once as long as m_BatteryWatchDone is 0.
    bool report = false;
    if (m_BatteryWatchDone) {
      report = false;
    } else if (!(prev->Model == "5810QMT")) {
      report = true;
    } else if (m_BatteryStableCount > 30) {
      m_BatteryWatchDone = 1;
      report = true;
    } else if (status == m_BatteryLastStatus) {
      ++m_BatteryStableCount;
    } else if (m_BatteryStableCount == 0) {
      m_BatteryLastStatus = status;
      m_BatteryStableCount = 1;
    } else {
      if (status == 5 && !m_BatteryStatus5Seen) {
        m_BatteryStatus5Seen = 1;
        report = true;
      }
      m_BatteryLastStatus = status;
      m_BatteryStableCount = 1;
    }
    if (report)
      queue(status == 5 ? 10111 : status == 6 ? 10112 : status == 7 ? 10114 : 10109, status == 6 ? 3 : 1, 0x4000);
  }
  if (prev->BatteryTempWarning != cur->BatteryTempWarning)
    queue(cur->BatteryTempWarning ? 10100 : 10110, cur->BatteryTempWarning ? 3 : 1, 0x4000);
  if (prev->DataScrubbingActive != cur->DataScrubbingActive) queue(19999, 1, 4);
  if (prev->CopyBackEnabled != cur->CopyBackEnabled) queue(cur->CopyBackEnabled ? 10058 : 10059, 1, 4);
  ev.Time = work.Time;
  return 0;
}

int IQUORAPI_IMPL::HandleChannelChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev) {
  auto channelKey = [](const CChannel* ch) { return Key(ch->AdapterID, ch->ChannelID); };
  const KeyIndex previous = indexOf(prev->Channels, channelKey);
  const KeyIndex now = indexOf(cur->Channels, channelKey);
  QUORPLUGIN::CEventInfo work = ev;
  clearLocation(work);
  work.AdapterID = asWord(cur->ID);
  work.LocationForm = 1;
  ChangeQueue queue{*this, work};
  // A channel that is gone gets one event, and its disks get none of their own. A new channel
  // below is treated alike.
  for (CChannel* ch : prev->Channels)
    if (!now.count(channelKey(ch))) {
      work.ChannelID = asWord(ch->ChannelID);
      queue(19999, 1, 4);
    }
  for (CChannel* ch : cur->Channels) {
    work.ChannelID = asWord(ch->ChannelID);
    auto match = previous.find(channelKey(ch));
    if (match == previous.end()) {
      queue(19999, 1, 4);
      continue;
    }
    CChannel* old = prev->Channels[match->second];
    if (old->ChannelSpeed != ch->ChannelSpeed) queue(19999, 1, 4);
    if (old->IsPaused != ch->IsPaused) queue(ch->IsPaused ? 10204 : 10203, ch->IsPaused ? 2 : 1, 4);
    if (old->IsClustered != ch->IsClustered) queue(ch->IsClustered ? 10206 : 10205, 1, 4);
    // The two handlers take the working record by reference but change only its time, so events
    // queued after them go on from there.
    HandleHardDriveChanges(old, ch, work);
    HandleEnclosureChanges(old, ch, work);
    work.ChannelID = asWord(ch->ChannelID);
  }
  ev.Time = work.Time;
  return 0;
}

int IQUORAPI_IMPL::HandleHardDriveChanges(CChannel* prev, CChannel* cur, QUORPLUGIN::CEventInfo& ev) {
  // Drives are matched by place. A disk swapped for another in the same channel and device
  // position within one rescan interval therefore does not show as gone or new.
  auto driveKey = [](const CHardDrive* d) { return Key(d->ChannelID, d->DeviceID); };
  const KeyIndex previous = indexOf(prev->HardDrives, driveKey);
  const KeyIndex now = indexOf(cur->HardDrives, driveKey);
  QUORPLUGIN::CEventInfo work = ev;
  work.ChannelID = asWord(cur->ChannelID);
  auto queue = [&](uint32_t device, int id, int severity) {
    work.Time = CCfgReader::Now();
    QUORPLUGIN::CEventInfo e = work;
    e.DeviceID = asWord(device);
    e.EventID = id;
    e.Severity = severity;
    e.SourceCode = 4;
    {
      ListGuard lists(m_ListLock);
      m_Events.push_back(e);
    }
    work.Time += 1;
  };
  int index = 0;
  for (CHardDrive* d : prev->HardDrives) {
    auto match = now.find(driveKey(d));
    if (match == now.end()) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_CHANNEL)
          .Printf("HandleHardDriveChanges: Hard Drive index = %d, DeviceID = %d, ChaID = %d is gone.", index,
                  d->DeviceID, d->ChannelID);
      queue(d->DeviceID, 10305, 2);
    } else if (cur->HardDrives[match->second]->TaskType != d->TaskType) {
      // Only the steps from task type 0 to 3 (10679) and from 3 back to 0 (10680) are told. A
      // change such as 0 to 4 queues nothing here.
      const uint32_t task = cur->HardDrives[match->second]->TaskType;
      if (d->TaskType == 0 && task == 3)
        queue(d->DeviceID, 10679, 2);
      else if (d->TaskType == 3 && task == 0)
        queue(d->DeviceID, 10680, 2);
    }
    ++index;
  }
  index = 0;
  for (CHardDrive* d : cur->HardDrives) {
    auto match = previous.find(driveKey(d));
    if (match == previous.end()) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_CHANNEL)
          .Printf("HandleHardDriveChanges: Hard Drive index = %d, DevID = %d, ChaID = %d is new.", index, d->DeviceID,
                  d->ChannelID);
      queue(d->DeviceID, 10304, 2);
    } else if (prev->HardDrives[match->second]->Identifying != d->Identifying) {
      // A change of the identify flag is told with the general id 19998, in whichever direction it
      // goes.
      queue(d->DeviceID, 19998, 1);
    }
    ++index;
  }
  ev.Time = work.Time;
  return 0;
}

// An enclosure taken away is a device gone like a disk: without its event
// the host side never rereads the channel and keeps a device that no longer
// answers. Enclosures are matched as disks are, by channel and device id.
int IQUORAPI_IMPL::HandleEnclosureChanges(CChannel* prev, CChannel* cur, QUORPLUGIN::CEventInfo& ev) {
  auto enclosureKey = [](const CEnclosure* e) { return Key(e->ChannelID, e->DeviceID); };
  // Only the current enclosures are indexed, since only missing ones are looked for. An added
  // enclosure queues nothing here.
  const KeyIndex now = indexOf(cur->Enclosures, enclosureKey);
  QUORPLUGIN::CEventInfo work = ev;
  work.ChannelID = asWord(cur->ChannelID);
  for (const CEnclosure* e : prev->Enclosures) {
    if (now.count(enclosureKey(e))) continue;
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_CHANNEL)
        .Printf("HandleEnclosureChanges: Enclosure DeviceID = %d, ChaID = %d is gone.", e->DeviceID, e->ChannelID);
    work.Time = CCfgReader::Now();
    QUORPLUGIN::CEventInfo gone = work;
    gone.DeviceID = asWord(e->DeviceID);
    gone.EventID = 10305;
    gone.Severity = 2;
    gone.SourceCode = 4;
    {
      ListGuard lists(m_ListLock);
      m_Events.push_back(gone);
    }
    work.Time += 1;
  }
  ev.Time = work.Time;
  return 0;
}

int IQUORAPI_IMPL::HandleLogicalDriveChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev) {
  auto logicalKey = [](const CLogicalDrive* l) { return Key(l->AdapterID, l->LogicalDriveID); };
  const KeyIndex previous = indexOf(prev->LogicalDrives, logicalKey);
  const KeyIndex now = indexOf(cur->LogicalDrives, logicalKey);
  QUORPLUGIN::CEventInfo work = ev;
  clearLocation(work);
  work.AdapterID = asWord(cur->ID);
  work.LocationForm = 1;
  ChangeQueue queue{*this, work};
  for (CLogicalDrive* l : prev->LogicalDrives)
    if (!now.count(logicalKey(l))) {
      work.LogicalDriveID = asWord(l->LogicalDriveID);
      queue(10601, 2, 256);
    }
  for (CLogicalDrive* l : cur->LogicalDrives) {
    work.LogicalDriveID = asWord(l->LogicalDriveID);
    work.LocationForm = 1;
    auto match = previous.find(logicalKey(l));
    if (match == previous.end()) {
      queue(10600, 1, 256);
      // A drive that first appears already in state 2 with substate 7 gets a second event, because
      // there is no older state from which the change could be noticed later.
      if (l->State == 2 && l->SubState == 7) queue(10615, 1, 256);
      continue;
    }
    const CLogicalDrive* old = prev->LogicalDrives[match->second];
    // The comparison is bounded by the size of the array, so a name that fills it without a
    // terminator is not read past its end.
    if (std::strncmp(old->LogicalName, l->LogicalName, sizeof l->LogicalName) != 0) {
      // The rename alone goes out with LocationForm 0, and the value is put back at once for the
      // events that follow.
      work.LocationForm = 0;
      queue(10681, 1, 256);
      work.LocationForm = 1;
    }
    // Setting and mode are told as one change. When the setting goes from 1 to 3 with mode 2, only
    // 10610 is queued; the mode is compared on its own only if the setting stayed at 3. The write
    // cache below follows the same pattern.
    if (old->ReadCacheSetting != l->ReadCacheSetting) {
      const int id = l->ReadCacheSetting == 1   ? 10609
                     : l->ReadCacheSetting == 2 ? 10608
                     : l->ReadCacheMode == 2    ? 10610
                                                : 10609;
      queue(id, 1, 256);
    } else if (l->ReadCacheSetting == 3 && old->ReadCacheMode != l->ReadCacheMode) {
      queue(10610, l->ReadCacheMode == 2 ? 1 : 2, 256);
    }
    if (old->WriteCacheSetting != l->WriteCacheSetting) {
      queue(l->WriteCacheSetting == 1 ? 10611 : l->WriteCacheSetting == 2 ? 10612 : 10610, 1, 256);
    } else if (l->WriteCacheSetting == 3 && old->WriteCacheMode != l->WriteCacheMode) {
      queue(10610, l->WriteCacheMode == 2 ? 1 : 2, 256);
    }
    // Records whether the state got an event of its own, so that the general one at the end is
    // used only where none fitted.
    bool stateEvent = false;
    if (old->State == l->State && old->SubState != l->SubState) {
      // Going from no substate to 6 or 7 gives 10662, and from 7 back to none gives 10616. A step
      // from 6 to none has no id and falls through to the general event.
      if ((l->SubState == 6 || l->SubState == 7) && old->SubState == kNotSet) {
        queue(10662, 2, 256);
        stateEvent = true;
      } else if (l->SubState == kNotSet && old->SubState == 7) {
        queue(10616, 1, 256);
        stateEvent = true;
      }
    } else if (old->State != l->State) {
      int id = 0, severity = 0;
      switch (l->State) {
        case 1: id = 10602, severity = 3; break;
        case 2:
          // The order of the tests matters: coming from state 4 gives 10634 whatever the substate.
          // From another state, no substate gives 10604 and 7 gives 10603, while a substate such
          // as 6 leaves the id at 0.
          if (old->State == 4)
            id = 10634, severity = 1;
          else if (l->SubState == kNotSet)
            id = 10604, severity = 1;
          else if (l->SubState == 7)
            id = 10603, severity = 3;
          break;
        case 3:
          // Going from state 2 with substate 7 to state 3 with no substate gives 10672 at severity
          // 2. Every other way into state 3 gives 10603 at severity 3.
          if (old->State == 2 && old->SubState == 7 && l->SubState == kNotSet)
            id = 10672, severity = 2;
          else
            id = 10603, severity = 3;
          break;
        case 4: id = 10630, severity = 2; break;
        case 5:
        case 6:
        case 7: id = 10603, severity = 3; break;
        case 8:
        case 9:
        case 10: id = 10682, severity = 2; break;
        default: break;
      }
      if (id) {
        queue(id, severity, 256);
        stateEvent = true;
      }
    }
    const bool stateChanged = old->State != l->State || old->SubState != l->SubState;
    // State changes without an id still reach the host as 19998, so it learns that the drive has
    // to be read again. An identify change in the same pass shares that one event.
    if (old->Identifying != l->Identifying || (stateChanged && !stateEvent)) queue(19998, 1, 256);
  }
  ev.Time = work.Time;
  return 0;
}

int IQUORAPI_IMPL::HandleHotspareChanges(CController* prev, CController* cur, QUORPLUGIN::CEventInfo& ev) {
  const KeyIndex now = indexOf(cur->Channels, [](const CChannel* ch) { return Key(ch->AdapterID, ch->ChannelID); });
  QUORPLUGIN::CEventInfo work = ev;
  clearLocation(work);
  work.AdapterID = asWord(cur->ID);
  work.LocationForm = 1;
  for (CChannel* pch : prev->Channels) {
    auto channel = now.find(Key(pch->AdapterID, pch->ChannelID));
    // Channels that are gone are left to HandleChannelChanges.
    if (channel == now.end()) continue;
    const pointainer<CHardDrive>& current = cur->Channels[channel->second]->HardDrives;
    const KeyIndex drives(current, [](const CHardDrive* d) { return Key(d->ChannelID, d->DeviceID); });
    for (CHardDrive* p : pch->HardDrives) {
      // Several current drives may share one channel and device key, and each of them is compared
      // with the old one.
      auto range = drives.equal_range(Key(p->ChannelID, p->DeviceID));
      for (auto it = range.first; it != range.second; ++it) {
        const CHardDrive* c = current[it->second];
        int id = 0;
        // The old spare type is tested here because the drive may have lost it on leaving state 4.
        // State 4 with spare type 1 going to state 0 gives 10319, and with type 2 it gives 10321.
        if (p->DeviceState == 4 && p->SpareType == 1 && c->DeviceState == 0)
          id = 10319;
        else if (p->DeviceState == 4 && p->SpareType == 2 && c->DeviceState == 0)
          id = 10321;
        else if (p->DeviceState != 4 && c->SpareType == 1 && c->DeviceState != p->DeviceState)
          id = 10303;
        else if (p->DeviceState != 4 && c->SpareType == 2 && c->DeviceState == p->DeviceState)
          id = 10320;
        if (!id) continue;
        QUORPLUGIN::CEventInfo e = work;
        e.EventID = id;
        e.Severity = 1;
        e.SourceCode = 4096;
        e.ChannelID = asWord(p->ChannelID);
        e.DeviceID = asWord(p->ScsiID);
        e.LUN = asWord(p->ScsiLUN);
        ListGuard lists(m_ListLock);
        // An event still waiting in the queue is not added again. The lock guard ends with each
        // pass of the loop, also on this continue.
        if (InList(e)) continue;
        m_Events.push_back(e);
        work.Time += 1;
      }
    }
  }
  ev.Time = work.Time;
  return 0;
}

}  // namespace RIVFRONT_NAMESPACE
