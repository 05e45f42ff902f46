// System, event and task scans: the library's state into the front's
// records. The callers hold the plug-in's lock (or, at start-up, need none).
#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Front.h"
#include "FrontReaders.h"

namespace RIVFRONT_NAMESPACE {

namespace {
// Takes a task's type, state, percent and id when one of the first three differs.
template <typename R>
void takeTask(R& record, const CTask& t) {
  // Called once for each matching task, so with several tasks on a drive the last one in the list
  // stays: 10 percent of type 3 followed by 40 percent of type 5 leaves type 5 at 40. A task whose
  // three values equal the record's changes nothing, the id included.
  if (t.Type != record.TaskType || t.State != record.TaskState || t.Percent != record.TaskPercent) {
    record.TaskID = t.ID;
    record.TaskType = t.Type;
    record.TaskState = t.State;
    record.TaskPercent = t.Percent;
  }
}
// Takes the task fields a drive had in the last snapshot.
template <typename R>
void keepTask(R& record, const R& last) {
  record.TaskID = last.TaskID;
  record.TaskType = last.TaskType;
  record.TaskState = last.TaskState;
  record.TaskPercent = last.TaskPercent;
}
}  // namespace

namespace {
// The records of a list whose id passes the limit, the first of equal ids
// only, in ascending id order: what probing every id with a first-match
// search finds, at the cost of a sort.
template <typename T, typename IdOf, typename Within>
std::vector<T*> firstOfEachId(const std::vector<T*>& list, const IdOf& idOf, const Within& within) {
  std::vector<std::pair<uint32_t, T*>> byId;
  byId.reserve(list.size());
  for (T* record : list)
    if (record && within(idOf(*record))) byId.emplace_back(idOf(*record), record);
  // The sort has to be stable: records with equal ids keep their list order, so the one a
  // first-match search would find stays in front. A list with ids 2, 0, 2 becomes 0, 2, 2, and the
  // loop below takes the 0 and the earlier 2.
  std::stable_sort(byId.begin(), byId.end(), [](const std::pair<uint32_t, T*>& x, const std::pair<uint32_t, T*>& y) {
    return x.first < y.first;
  });
  std::vector<T*> first;
  first.reserve(byId.size());
  for (size_t i = 0; i < byId.size(); ++i)
    if (i == 0 || byId[i].first != byId[i - 1].first) first.push_back(byId[i].second);
  return first;
}
}  // namespace

// Gives the drives in ascending channel and then device order. The pointers belong to the
// controller's snapshot and are valid only while it lives; they are not const, which lets
// ScanSystem write into the drives.
std::vector<IQUORAPI_IMPL::ProbedDrive> IQUORAPI_IMPL::ProbedHardDrives(const CController& c) {
  std::vector<ProbedDrive> found;
  // As an inclusive limit this value would let every id pass, so it is taken as no drives at all.
  if (c.DeviceIdCount == 0xFFFFFFFFu) return found;
  // The channel limit is exclusive and the device limit inclusive: 2 channels and a DeviceIdCount
  // of 15 give channels 0 and 1 with devices 0 to 15.
  const uint32_t channels = c.MaximumChannels, lastDevice = c.DeviceIdCount;
  for (CChannel* channel : firstOfEachId(
           c.Channels, [](const CChannel& ch) { return ch.ChannelID; },
           [channels](uint32_t id) { return id < channels; }))
    for (CHardDrive* d : firstOfEachId(
             channel->HardDrives, [](const CHardDrive& h) { return h.DeviceID; },
             [lastDevice](uint32_t id) { return id <= lastDevice; }))
      found.push_back({channel->ChannelID, d->DeviceID, d});
  return found;
}

std::vector<CLogicalDrive*> IQUORAPI_IMPL::ProbedLogicalDrives(const CController& c) {
  const uint32_t limit = c.MaxLogicalDrives;
  return firstOfEachId(
      c.LogicalDrives, [](const CLogicalDrive& l) { return l.LogicalDriveID; },
      [limit](uint32_t id) { return id < limit; });
}

// Marks are only added here, so an adapter missing from a later scan stays marked. ScanSystem
// calls this only when the snapshot goes straight into m_Rivlib.
void IQUORAPI_IMPL::MarkSeenAdapters(const CRivlib* snapshot) {
  if (!snapshot) return;
  // The bound on the id keeps an unset one, kNotSet, from growing the vector to two billion
  // entries.
  for (const CController* c : snapshot->Controllers)
    if (c && c->ID < 4096) {
      if (m_SeenAdapters.size() <= c->ID) m_SeenAdapters.resize(c->ID + 1, false);
      m_SeenAdapters[c->ID] = true;
    }
}

// Reads the whole tree first and then adds the running task and the Identifying flag of each
// probed drive. A failed task query costs a drive its fresh task values only; the method returns 0
// in every case, so its result tells nothing about such failures. A scan straight into m_Rivlib
// has no older snapshot to fall back on.
int IQUORAPI_IMPL::ScanSystem(CRivlib** snapshot) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanSystem() start");
  // The snapshot in use until this one replaces it: a task query that fails
  // keeps what it last told of a drive, rather than telling of no task.
  CRivlib* last = snapshot == &m_Rivlib ? nullptr : m_Rivlib;
  CCfgReader reader(snapshot, m_System);
  reader.Parse(snapshot);
  CRivlib* s = snapshot ? *snapshot : nullptr;
  VCWrap::TVector<CTask> tasks;
  // The list's positions by logical-drive id, up to `indexed`: the logical
  // queries append to the list, and each logical drive walks its own tasks
  // only, in list order.
  std::unordered_map<uint32_t, std::vector<size_t>> byLogical;
  // Tasks below this position are already in byLogical. Both have to be reset together when the
  // list is emptied, or the index would name entries that are gone.
  size_t indexed = 0;
  // The first controller of each id, as FindController answers. A controller
  // that could not be read is left out without giving up its id, so the ids
  // run up to the adapter count rather than the number of controllers.
  uint32_t controllers = s ? static_cast<uint32_t>(s->Controllers.size()) : 0;
  // With adapters 0, 1 and 2 and number 1 unreadable, two records remain with ids 0 and 2; a limit
  // of 2 would lose the last one, the adapter count of 3 keeps it.
  if (controllers != 0 && m_AdapterCount > controllers) controllers = m_AdapterCount;
  std::vector<CController*> byId(controllers, nullptr);
  for (uint32_t i = 0; s && i < s->Controllers.size(); ++i) {
    CController* c = s->Controllers[i];
    if (c && c->ID < controllers && !byId[c->ID]) byId[c->ID] = c;
  }
  // The slots read the seen adapters under the read side: a rescan marks
  // them when it puts its snapshot in.
  if (snapshot == &m_Rivlib) MarkSeenAdapters(s);
  for (uint32_t a = 0; a < controllers; ++a) {
    CController* c = byId[a];
    if (!c) continue;
    for (const ProbedDrive& probed : ProbedHardDrives(*c)) {
      const uint32_t ch = probed.channelID, d = probed.deviceID;
      CHardDrive* drive = probed.drive;
      const int scanned = ScanDiskTasksProgress(a, ch, d, tasks);
      // The query emptied the list. Clearing costs the buckets, not the
      // entries: only when there is something to clear.
      if (indexed != 0) {
        byLogical.clear();
        indexed = 0;
      }
      if (scanned == 0) {
        for (const CTask& t : tasks)
          if (t.DeviceID == d && t.ChannelID == ch) takeTask(*drive, t);
      } else if (last) {
        void* record = nullptr;
        unsigned kind = 0;
        // The record comes back untyped, and the cast below is right only for kind 0; another kind
        // of device at the address gives nothing to keep.
        if (FindPhysicalDevice(last, record, kind, a, ch, d) == 0 && kind == 0 && record)
          keepTask(*drive, *static_cast<CHardDrive*>(record));
      }
      // Only the head of the identify list counts, so a drive further down in it stays at 0.
      const bool first = !m_IdentifyList.empty() && m_IdentifyList[0].adapterID == a &&
                         m_IdentifyList[0].channelID == ch && m_IdentifyList[0].deviceID == d;
      drive->Identifying = first ? 1 : 0;
    }
    for (CLogicalDrive* drive : ProbedLogicalDrives(*c)) {
      const uint32_t l = drive->LogicalDriveID;
      if (ScanLogicalTasksProgress(a, l, tasks) == 0) {
        // Indexes just the entries added since the last drive: if the first query leaves 3 tasks
        // and the next adds 2, the second pass files positions 3 and 4.
        for (; indexed < tasks.size(); ++indexed) byLogical[tasks[indexed].LogicalDriveID].push_back(indexed);
        auto mine = byLogical.find(l);
        if (mine != byLogical.end())
          for (size_t i : mine->second) takeTask(*drive, tasks[i]);
      } else if (CLogicalDrive* was = nullptr; last && FindLogicalDrive(last, was, a, l) == 0) {
        keepTask(*drive, *was);
      }
      const bool first =
          !m_IdentifyList.empty() && m_IdentifyList[0].adapterID == a && m_IdentifyList[0].logicalDriveID == l;
      drive->Identifying = first ? 1 : 0;
    }
  }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanSystem() end");
  return 0;
}

// Returns 1 when the library refuses the query or is absent and 0 otherwise; an adapter with no
// events counts as success and leaves the list as it is.
int IQUORAPI_IMPL::ScanEvents(unsigned adapterID, unsigned lastEvent, VCWrap::TVector<CEvent>& events) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanEvents() Adp: %d start %d", adapterID, lastEvent);
  Addr at(adapterID);
  StorEventCollection collection(0, 8, 0);
  collection.text.Alloc(100000);
  Ret r = m_Lib ? m_Lib->getEvents(at, collection) : Ret(-2);
  int result = 0;
  if (r.getReturn() != 0) {
    TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
        .Printf("ScanEvents (getEvents) Ret: %d APIRet: %d", r.getReturn(), r.getAPIReturn());
    TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("number of Events %d", 0);
    result = 1;
  } else if (collection.NumEntries() > 0) {
    TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
        .Printf("ScanEvents() size: %d", static_cast<int>(collection.NumEntries()));
    CEventsReader reader(&events);
    for (unsigned long i = 0; i < collection.NumEntries(); ++i) {
      const StorEvent& e = collection[i];
      TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
          .Printf("ScanEvents Type: %d subType: %d evtTime: %s", e.eventCode, e.classCode,
                  [&e] {
                    char text[32] = {};
                    const time_t t = static_cast<time_t>(e.date);
                    ctime_r(&t, text);
                    // Returned by value: the temporary lives until the Printf call is over, so the
                    // pointer taken from it holds for the trace, while the local buffer is gone
                    // when the lambda ends.
                    return std::string(text);
                  }()
                      .c_str());
      reader.Parse(e);
    }
  }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanEvents() end %d", result);
  return result;
}

namespace {
// Carries out the query behind all three task scans. The address takes logical drive, channel and
// device in its third, fourth and fifth place, with kNotSet where the caller names none. A failed
// query returns 1 before the list is touched. The failure text must hold exactly two integer
// formats, for the two return codes.
int scanTasksAt(Rivlib* lib, const Addr& at, VCWrap::TVector<CTask>& tasks, const char* failure) {
  ProgressCollection collection;
  Ret r = lib ? lib->getTasks(at, collection) : Ret(-2);
  if (r.getReturn() != 0) {
    TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf(failure, r.getReturn(), r.getAPIReturn());
    return 1;
  }
  CTasksReader reader(&tasks);
  for (const Progress& p : collection.getCollection()) reader.Parse(p);
  return 0;
}
}  // namespace

int IQUORAPI_IMPL::ScanTasks(unsigned adapterID, VCWrap::TVector<CTask>& tasks) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanTasks() Adp: %d ", adapterID);
  const int result = scanTasksAt(m_Lib, Addr(adapterID, kNotSet, kNotSet, kNotSet, kNotSet), tasks,
                                 "ScanTasks (getTasks) Ret: %d APIRet: %d");
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanTasks() end");
  return result;
}

int IQUORAPI_IMPL::ScanDiskTasksProgress(unsigned adapterID, unsigned channelID, unsigned deviceID,
                                         VCWrap::TVector<CTask>& tasks) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
      .Printf("ScanDiskTasksProgress() Adp: %d Channel: %d Disk: %d start", adapterID, channelID, deviceID);
  // Emptied before the query, so a failure can't leave the previous drive's tasks behind;
  // ScanSystem resets its index on the strength of this.
  tasks.clear();
  // Counts as a success with no tasks, so ScanSystem doesn't fall back on the last snapshot.
  if (RIVFRONT_TEVO) return 0;
  const int result = scanTasksAt(m_Lib, Addr(adapterID, kNotSet, kNotSet, channelID, deviceID), tasks,
                                 "ScanDiskTasksProgress (getTasks) Ret: %d APIRet: %d");
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanDiskTasksProgress() end");
  return result;
}

int IQUORAPI_IMPL::ScanLogicalTasksProgress(unsigned adapterID, unsigned logicalDriveID,
                                            VCWrap::TVector<CTask>& tasks) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
      .Printf("ScanLogicalTasksProgress() Adp: %d LD: %d start", adapterID, logicalDriveID);
  // The list isn't cleared first, so it may still hold tasks of other drives, and callers have to
  // compare LogicalDriveID.
  const int result = scanTasksAt(m_Lib, Addr(adapterID, kNotSet, logicalDriveID, kNotSet, kNotSet), tasks,
                                 "ScanLogicalTasksProgress (getTasks) Ret: %d APIRet: %d");
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanLogicalTasksProgress() end");
  return result;
}

// Queries the adapter afresh and takes the first task with the same place and type. A failed query
// and a missing task give the same error code, and id is then left unchanged, so callers must test
// the result before using it.
int IQUORAPI_IMPL::FindTaskID(unsigned adapterID, unsigned channelID, unsigned deviceID, EnumTaskType type,
                              unsigned& id) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
      .Printf("FindTaskID() Chn: %d Dev: %d Type: %d start", channelID, deviceID, static_cast<int>(type));
  VCWrap::TVector<CTask> tasks;
  if (ScanTasks(adapterID, tasks) == 0)
    for (const CTask& t : tasks)
      if (t.ChannelID == channelID && t.DeviceID == deviceID && t.Type == static_cast<uint32_t>(type)) {
        id = t.ID;
        return 0;
      }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("FindTaskID() end");
  return QUORPLUGIN::PE_INVALID_PARAMETER;
}

int IQUORAPI_IMPL::FindTaskID(unsigned adapterID, unsigned logicalDriveID, EnumTaskType type, unsigned& id) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
      .Printf("FindTaskID() LD: %d Type: %d start", logicalDriveID, static_cast<int>(type));
  VCWrap::TVector<CTask> tasks;
  if (ScanTasks(adapterID, tasks) == 0)
    for (const CTask& t : tasks)
      if (t.LogicalDriveID == logicalDriveID && t.Type == static_cast<uint32_t>(type)) {
        id = t.ID;
        return 0;
      }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("FindTaskID() end");
  return QUORPLUGIN::PE_INVALID_PARAMETER;
}

int IQUORAPI_IMPL::FindTaskProgress(unsigned adapterID, unsigned channelID, unsigned deviceID, EnumTaskType type,
                                    unsigned& percent) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
      .Printf("FindTaskProgress() Ch: %d Dev: %d Type: %d start", channelID, deviceID, static_cast<int>(type));
  VCWrap::TVector<CTask> tasks;
  if (ScanTasks(adapterID, tasks) == 0)
    for (const CTask& t : tasks)
      if (t.ChannelID == channelID && t.DeviceID == deviceID && t.Type == static_cast<uint32_t>(type)) {
        percent = t.Percent;
        return 0;
      }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("FindTaskProgress() end");
  return QUORPLUGIN::PE_INVALID_PARAMETER;
}

int IQUORAPI_IMPL::FindTaskProgress(unsigned adapterID, unsigned logicalDriveID, EnumTaskType type, unsigned& percent) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE)
      .Printf("FindTaskProgress() LD: %d Type: %d start", logicalDriveID, static_cast<int>(type));
  VCWrap::TVector<CTask> tasks;
  // Asks for this one logical drive, not the whole adapter as the disk overload does; percent is
  // set only on a match.
  if (ScanLogicalTasksProgress(adapterID, logicalDriveID, tasks) == 0)
    for (const CTask& t : tasks)
      if (t.LogicalDriveID == logicalDriveID && t.Type == static_cast<uint32_t>(type)) {
        percent = t.Percent;
        return 0;
      }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("FindTaskProgress() end");
  return QUORPLUGIN::PE_INVALID_PARAMETER;
}

}  // namespace RIVFRONT_NAMESPACE
