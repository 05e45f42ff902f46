// System, event and task scans: the library's state into the front's
// records. The callers hold the plug-in's lock (or, at start-up, need none).
#include <ctime>

#include "Front.h"
#include "FrontReaders.h"

namespace RIVFRONT_NAMESPACE {

namespace {
// Takes a task's type, state, percent and id when one of the first three differs.
template <typename R>
void takeTask(R& record, const CTask& t) {
  if (t.Type != record.TaskType || t.State != record.TaskState || t.Percent != record.TaskPercent) {
    record.TaskID = t.ID;
    record.TaskType = t.Type;
    record.TaskState = t.State;
    record.TaskPercent = t.Percent;
  }
}
}  // namespace

int IQUORAPI_IMPL::ScanSystem(CRivlib** snapshot) {
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanSystem() start");
  CCfgReader reader(snapshot, m_System);
  reader.Parse(snapshot);
  CRivlib* s = snapshot ? *snapshot : nullptr;
  VCWrap::TVector<CTask> tasks;
  const uint32_t controllers = s ? static_cast<uint32_t>(s->Controllers.size()) : 0;
  for (uint32_t a = 0; a < controllers; ++a) {
    CController* c = nullptr;
    if (FindController(s, c, a) != 0) continue;
    for (uint32_t ch = 0; ch < c->MaximumChannels; ++ch) {
      if (c->DeviceIdCount == 0xFFFFFFFFu) break;
      for (uint64_t d64 = 0; d64 <= c->DeviceIdCount; ++d64) {
        const uint32_t d = static_cast<uint32_t>(d64);
        void* record = nullptr;
        unsigned kind = 0;
        if (FindPhysicalDevice(s, record, kind, a, ch, d) != 0 || kind != 0 || !record) continue;
        auto* drive = static_cast<CHardDrive*>(record);
        if (ScanDiskTasksProgress(a, ch, d, tasks) == 0)
          for (const CTask& t : tasks)
            if (t.DeviceID == d && t.ChannelID == ch) takeTask(*drive, t);
        const bool first = !m_IdentifyList.empty() && m_IdentifyList[0].adapterID == a &&
                           m_IdentifyList[0].channelID == ch && m_IdentifyList[0].deviceID == d;
        drive->Identifying = first ? 1 : 0;
      }
    }
    for (uint32_t l = 0; l < c->MaxLogicalDrives; ++l) {
      CLogicalDrive* drive = nullptr;
      if (FindLogicalDrive(s, drive, a, l) != 0) continue;
      if (ScanLogicalTasksProgress(a, l, tasks) == 0)
        for (const CTask& t : tasks)
          if (t.LogicalDriveID == l) takeTask(*drive, t);
      const bool first =
          !m_IdentifyList.empty() && m_IdentifyList[0].adapterID == a && m_IdentifyList[0].logicalDriveID == l;
      drive->Identifying = first ? 1 : 0;
    }
  }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanSystem() end");
  return 0;
}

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
  tasks.clear();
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
  const int result = scanTasksAt(m_Lib, Addr(adapterID, kNotSet, logicalDriveID, kNotSet, kNotSet), tasks,
                                 "ScanLogicalTasksProgress (getTasks) Ret: %d APIRet: %d");
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ScanLogicalTasksProgress() end");
  return result;
}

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
