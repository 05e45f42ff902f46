// Adapters: what the scan recorded about them, reported to the host, the
// settings (driver, settings file, records and one host event per adapter),
// and the operations: rescan, creation and deletion of logical drives, the
// description of the RAID levels.
#include <tlxx/system.h>

#include <cstdio>
#include <string>

#include "piYQT7.h"

namespace NAMESPACE_piYQT7 {

namespace {

// Builds a read-only text property: the false passed to the constructor is the same argument that
// Qt7AdapterChoice calls settable.
PI::CProperty Qt7RecordText(int id, const TLX::Strings::CStringRef& text) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(text);
  return p;
}

}  // namespace

// ---- Adapters ---------------------------------------------------------------------------

namespace {

// Builds a read-only number. A nameId or help of 0 means none is given, and the property then
// keeps whatever it was constructed with.
PI::CProperty Qt7AdapterNumber(int id, unsigned long long value, int nameId, int help) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(value);
  if (nameId) p.SetNameID(nameId);
  if (help) p.SetHelpID(help);
  return p;
}

// The value goes in together with the list of values to choose from. Callers that only display a
// value pass settable as false.
PI::CProperty Qt7AdapterChoice(int id, bool settable, int value, const std::vector<int>& choices, int help) {
  PI::CProperty p(PI::_PROPERTY_ID(id), settable);
  p.SetValue(value, choices);
  if (help) p.SetHelpID(help);
  return p;
}

// One adapter setting: its file key, events and driver side.
struct Qt7AdapterSetting {
  // Property ID, the key by which SetAdapterProperty finds the row. It also selects the driver
  // call there, so a new ID without a case reaches only the file, the events and the records.
  int id;
  const char* key;
  // Member that takes the new value. SetAdapterProperty writes through this pointer in every
  // adapter record, which spares it a second switch over the IDs.
  int CYQT7Adapter::*field;
  // True for a number that is clamped to minimum and maximum and written to the file as digits;
  // false for a switch written as Enabled or Disabled.
  bool range;
  int minimum, maximum;  // of a range
  // A range setting raises eventOn whatever its value, so its rows carry the same ID twice.
  int eventOn, eventOff;
};

// The bounds 4 to 1016 and 0 to 31 are repeated as literals in GetAdapterProperties, which shows
// them to the host. Change both places together, or the host will offer values that are clamped
// here.
const Qt7AdapterSetting kQt7AdapterSettings[] = {
    {30023, "Smart", &CYQT7Adapter::m_Smart, false, 0, 0, 10129, 10130},
    {30024, "Beeper", &CYQT7Adapter::m_Beeper, false, 0, 0, 10095, 10096},
    {30025, "AutoCheck", &CYQT7Adapter::m_AutoCheck, false, 0, 0, 10097, 10098},
    {30026, "CheckInterval", &CYQT7Adapter::m_CheckInterval, true, 4, 1016, 10099, 10099},
    {30078, "WriteCacheDisk", &CYQT7Adapter::m_WriteCacheDisk, false, 0, 0, 10118, 10119},
    {30086, "GigaBoundary", &CYQT7Adapter::m_GigaBoundary, false, 0, 0, 10160, 10161},
    {30103, "MaintenanceLength", &CYQT7Adapter::m_RebuildRate, true, 0, 31, 10164, 10164},
    {30109, "Hotspare", &CYQT7Adapter::m_Hotspare, false, 0, 0, 10162, 10163},
};

}  // namespace

// Fills the list with the property asked for, or with the full set when the ID is 1. The order of
// the calls below is the order in the list. An ID that matches nothing, or a property left out for
// lack of a value, gives an empty list and still returns 0.
int IPLUGINAPI_IMPL::GetAdapterProperties(CYQT7Adapter& adapter, std::vector<PI::CProperty>& list,
                                          PI::_PROPERTY_ID id) {
  QT7_TRACE(2, SRC_ADAPTER).Format("ENTER AdapterGetProperties (%d)") << adapter.m_Number;
  list.clear();
  const int pid = int(id);
  auto wanted = [pid](int p) { return pid == 1 || pid == p; };
  // In these helpers a help of 0 sets no help ID and a client below 0 sets no client restriction.
  // Client 0 is a real value, which is why -1 stands for none.
  auto text = [&](int pid2, const TLX::Strings::CStringRef& value, int help, int client) {
    if (!wanted(pid2)) return;
    PI::CProperty p = Qt7RecordText(pid2, value);
    if (help) p.SetHelpID(help);
    if (client >= 0) p.SetSupportedClient(client);
    list.push_back(p);
  };
  auto number = [&](int pid2, unsigned long long value, int nameId, int help, int client) {
    if (!wanted(pid2)) return;
    PI::CProperty p = Qt7AdapterNumber(pid2, value, nameId, help);
    if (client >= 0) p.SetSupportedClient(client);
    list.push_back(p);
  };
  // Offers the current value as its own only choice, for facts that are shown as a choice but
  // can't be changed.
  auto fixedChoice = [&](int pid2, int value, int help, int client) {
    if (!wanted(pid2)) return;
    PI::CProperty p = Qt7AdapterChoice(pid2, false, value, {value}, help);
    if (client >= 0) p.SetSupportedClient(client);
    list.push_back(p);
  };
  auto onOff = [&](int pid2, int value, int help) {
    if (wanted(pid2)) list.push_back(Qt7AdapterChoice(pid2, true, value, {VALUE_ON, VALUE_OFF}, help));
  };
  // Both counts are taken afresh from the records on each call, by adapter number, so they follow
  // the last merged scan and not a stored total.
  unsigned long long drives = 0, arrays = 0;
  for (const CYQT7PhysicalDrive& d : m_PhysicalDrives)
    if (d.m_AdapterNumber == adapter.m_Number) ++drives;
  for (const CYQT7LogicalDrive& l : m_LogicalDrives)
    if (l.m_AdapterNumber == adapter.m_Number) ++arrays;
  // Large enough for both texts below: two 64-bit numbers of at most 20 digits, the slash and the
  // terminating zero need 42 bytes.
  char count[64];

  text(30007, adapter.m_DisplayName, 23049, -1);
  text(30003, "Kestrun Technology, Inc.", 23074, -1);
  text(30063, adapter.m_ModelName, 23056, -1);
  text(30056, adapter.m_ModelName, 0, 0);
  fixedChoice(30158, 40207, 0, 0);
  number(30120, static_cast<unsigned long long>(int64_t(adapter.m_Number)), 35004, 23009, -1);
  number(30009, adapter.m_IRQ, 0, 23044, -1);
  fixedChoice(30128, 40198, 0, 0);
  number(30037, adapter.m_PciBus, 35000, 23067, -1);
  number(30038, adapter.m_PciDevice, 35001, 23068, -1);
  number(30039, adapter.m_PciFunction, 35003, 23069, -1);
  text(30137, adapter.m_Location, 0, 0);
  number(30010, adapter.m_BIOSMemStart, 35013, 0, 0);
  number(30011, adapter.m_BIOSMemRange, 35012, 0, 0);
  text(30018, adapter.m_DriverVersion, 23028, -1);
  number(30075, adapter.m_MaxPhysicalDrives, 35008, 23072, 1);
  number(30076, adapter.m_MaxLogicalDrives, 35005, 23070, 1);
  // Client 1 gets the current counts and the maxima as separate numbers, while client 2 gets them
  // joined in one text further down. They share name and help IDs, so a change to one form usually
  // concerns the other.
  number(30272, drives, 35008, 23072, 1);
  number(30273, arrays, 35005, 23070, 1);
  if (wanted(30276)) {
    // With 3 drives on an adapter that takes 8, the text is "3/8".
    std::snprintf(count, sizeof count, "%llu/%llu", drives,
                  static_cast<unsigned long long>(adapter.m_MaxPhysicalDrives));
    PI::CProperty p = Qt7RecordText(30276, count);
    p.SetNameID(35008);
    p.SetHelpID(23072);
    p.SetSupportedClient(2);
    list.push_back(p);
  }
  if (wanted(30277)) {
    std::snprintf(count, sizeof count, "%llu/%llu", arrays,
                  static_cast<unsigned long long>(adapter.m_MaxLogicalDrives));
    PI::CProperty p = Qt7RecordText(30277, count);
    p.SetNameID(35005);
    p.SetHelpID(23070);
    p.SetSupportedClient(2);
    list.push_back(p);
  }
  number(30042, adapter.m_NumberChannels, 35007, 23071, -1);
  fixedChoice(30127, 40072, 23057, -1);
  // A rebuild rate of -1 means there is no value to show. The property is then left out, even when
  // it was asked for by its ID.
  if (wanted(30103) && adapter.m_RebuildRate != -1) {
    PI::CProperty p(PI::_PROPERTY_ID(30103), true);
    p.SetValue(adapter.m_RebuildRate, 0, 31, 1u);
    p.SetHelpID(23065);
    list.push_back(p);
  }
  onOff(30025, adapter.m_AutoCheck, 23016);
  if (wanted(30026)) {
    PI::CProperty p(PI::_PROPERTY_ID(30026), true);
    p.SetValue(adapter.m_CheckInterval, 4, 1016, 1u);
    p.SetHelpID(23017);
    p.SetUnits(21005);
    list.push_back(p);
  }
  onOff(30109, adapter.m_Hotspare, 23040);
  onOff(30024, adapter.m_Beeper, 23010);
  if (wanted(30245)) {
    PI::CProperty p(PI::_PROPERTY_ID(30245), false);
    // True only while the beeper is switched on and m_OfflineAdapter names an adapter, that is,
    // differs from -1.
    p.SetValue(adapter.m_Beeper == VALUE_ON && m_OfflineAdapter != -1);
    p.SetSupportedClient(0);
    list.push_back(p);
  }
  onOff(30023, adapter.m_Smart, 23062);
  onOff(30086, adapter.m_GigaBoundary, 23038);
  if (wanted(30078)) {
    PI::CProperty p = Qt7AdapterChoice(30078, true, adapter.m_WriteCacheDisk, {VALUE_ON, VALUE_OFF}, 23025);
    // The confirmation depends on the present state: type 2 while the cache is off, so when the
    // user is about to switch it on, and type 1 otherwise.
    p.SetConfirmationType(adapter.m_WriteCacheDisk == VALUE_OFF ? 2 : 1);
    p.SetConfirmationID(22012);
    list.push_back(p);
  }
  if (wanted(30017)) {
    PI::CProperty p = Qt7AdapterChoice(30017, false, adapter.m_Status, {40024, 40150, 40095}, 23077);
    // The icon follows the status: 40095 gives 24099, 40150 gives 24098, and any other status
    // falls back to 24000.
    p.SetIconID(adapter.m_Status == 40095 ? 24099 : adapter.m_Status == 40150 ? 24098 : 24000);
    list.push_back(p);
  }
  // The reasons appear only when there are some; the second list names the choices the host may
  // meet.
  if (wanted(30165) && !adapter.m_StatusReasons.empty()) {
    PI::CProperty p(PI::_PROPERTY_ID(30165), false);
    p.SetValue(adapter.m_StatusReasons, {40265, 40267, 40266});
    list.push_back(p);
  }
  QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE AdapterGetProperties -> %d") << 0;
  return 0;
}

// Applies one setting to all adapters, not just to the one passed in, whose number is only traced.
// The steps are: find the table row, read and clamp the value, call the driver, then write the
// file, queue the events and update the records. IDs outside the table are refused before anything
// is touched.
int IPLUGINAPI_IMPL::SetAdapterProperty(CYQT7Adapter& adapter, PI::CProperty& property) {
  QT7_TRACE(2, SRC_ADAPTER).Format("ENTER SetAdapterProperty (%d)") << adapter.m_Number;
  const Qt7AdapterSetting* setting = nullptr;
  for (const Qt7AdapterSetting& s : kQt7AdapterSettings)
    if (s.id == int(property.GetID())) setting = &s;
  if (setting == nullptr) {
    QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE SetAdapterProperty -> %d") << int(PI::ERR_INVALID_PROPERTY);
    return PI::ERR_INVALID_PROPERTY;
  }
  int value = 0;
  if (property.GetValue(value) != 0) return PI::ERR_INVALID_PARAMETER;
  // Ranges keep to their own bounds, whatever bounds the request carries.
  if (setting->range) {
    // For CheckInterval a request of 2000 becomes 1016 and one of 1 becomes 4. The clamped value
    // is what the driver, the file and the records receive.
    if (value < setting->minimum) value = setting->minimum;
    if (value > setting->maximum) value = setting->maximum;
  }
  // Computed for range settings too, where it has no meaning; the code below therefore tests
  // setting->range before it relies on this flag.
  const bool on = value == VALUE_ON;
  int rc = 0;

  // The driver side first: a refused setting changes no record, file or event.
  int driverRc = 0;
  // Trace format for the shared error branch. It stays null for the rebuild rate, which traces
  // each of its two driver calls itself.
  const char* failure = nullptr;
  switch (setting->id) {
    case 30023: {
      int flag = on ? 1 : 0;
      driverRc = raSmartCheckEnabled(raeWrite, &flag);
      failure = "SetAdapterProperty RAID_CTL_SETSMARTCHECKSTATUS () failed -> PI::ERR_COMMAND_ERROR %d";
      break;
    }
    case 30078: {
      int flag = on ? 1 : 0;
      raWriteCacheEnabled(raeWrite, &flag);
      driverRc = raSetHardDiskWriteCache(on ? 1 : 0);
      failure = "SetAdapterProperty RAID_CTL_SETDISKCACHE () failed -> PI::ERR_COMMAND_ERROR %d";
      // The console entry follows the driver, so it is written only once the driver has accepted
      // the new cache state.
      if (driverRc == 0) SetHwConsoleEntry("WRITE_CACHE", on ? 1 : 0);
      break;
    }
    case 30109: {
      int flag = on ? 0 : 1;
      driverRc = raHotSparesEnabled(raeWrite, &flag);
      failure = "SetAdapterProperty (PROP_HOTSPARE_REBUILD) failed -> PI::ERR_COMMAND_ERROR %d";
      break;
    }
    case 30103: {
      // One value sets both the rebuild and the synchronization rate. The second call is made even
      // if the first fails, and driverRc keeps the first error, so either failure refuses the
      // setting.
      int r = raSetRebuildRate(0, value);
      if (r != 0) {
        QT7_TRACE(16, SRC_ADAPTER).Format("SetAdapterProperty raSetRebuildRate() failed -> %d") << r;
        driverRc = r;
      }
      r = raSetSynchronizationRate(0, value);
      if (r != 0) {
        QT7_TRACE(16, SRC_ADAPTER).Format("SetAdapterProperty raSetSynchronizationRate() failed -> %d") << r;
        if (driverRc == 0) driverRc = r;
      }
      break;
    }
    // Settings without a driver call end up here with driverRc still 0 and go on to the file and
    // the records.
    default: break;
  }
  if (driverRc != 0) {
    if (failure) {
      QT7_TRACE(16, SRC_ADAPTER).Format(failure) << driverRc;
    }
    rc = PI::ERR_COMMAND_ERROR;
  } else {
    // The file is written per adapter index, while records are matched by m_Number, so an index
    // without a record still gets its file entry but no event.
    for (int i = 0; i < m_AdapterCount; ++i) {
      const std::string text = setting->range ? std::to_string(value) : std::string(on ? "Enabled" : "Disabled");
      const int written = m_ConfigFile.WriteValue(setting->key, text, i, -1);
      // A failed file write stops neither the events nor the record update. For 30023, 30103 and
      // 30109 it isn't reported either.
      if (setting->id != 30023 && setting->id != 30103 && setting->id != 30109) rc = written;
      PI::CEvent event;
      event.SetEventID(on || setting->range ? setting->eventOn : setting->eventOff);
      event.SetSeverity(2);
      for (CYQT7Adapter& a : m_Adapters) {
        if (a.m_Number != i) continue;
        a.IncrementChangeCounter();
        event.SetID(a.GetID());
        event.SetTime(TLXX::CSystemTime_Lx::Now());
        event.SetSource(a.m_DisplayName);
        event.SetText(0, a.m_DisplayName);
        // The guard lives for one pass of the loop, so the queue lock is held just for the push
        // and is free again before m_PrivateEvent is set.
        TLX::Threading::CSyncGuard queue;
        m_PrivateEventsLock.WriteLock(queue, -1);
        m_PrivateEvents.push_back(event);
      }
    }
    // The records change last, after the driver has accepted the value. From then on
    // GetAdapterProperties reports it.
    for (CYQT7Adapter& a : m_Adapters) a.*(setting->field) = value;
  }
  m_PrivateEvent.Set();
  QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE SetAdapterProperty -> %d") << rc;
  return rc;
}

namespace {

// The fields are all plain ints filled by position from the table below, so a swapped pair in a
// row compiles without complaint. GetAdapterOperations copies each field to its setter; further
// goes to SetExtra.
struct Qt7AdapterOperation {
  int id, type, access, job, action, flag, further, confirmationType, confirmationText;
};
// Each ID here has its case in ExecuteAdapterOperation; one without a case would be offered to the
// host and then refused as ERR_INVALID_OPERATION.
const Qt7AdapterOperation kQt7AdapterOperations[] = {
    {50007, 1, 2, 1, 1, 0, -1, 1, 1},     {50000, 3, 2, 1, 7, 0, 2, 3, 22001}, {50052, 1, 2, 1, 8, 0, -1, 3, 22005},
    {50051, 1, 2, 1, 8, 0, -1, 3, 22003}, {50003, 4, 1, 1, 1, 0, 0, 1, 1},
};

// A synchronization on any array makes every drive count as busy: with syncArray 2, an idle array
// 0 is refused as well. Only when syncArray is -1 does the drive's own activity decide.
bool Qt7AdapterDriveBusy(const CYQT7LogicalDrive& l, int syncArray) {
  return syncArray != -1 || l.m_Activity == 40096 || l.m_Activity == 40104 || l.m_Activity == 40105 ||
         l.m_Activity == 40164;
}

// The most disks one creation request may name (the controller's limit).
constexpr size_t kQt7CreateDisks = 8;

}  // namespace

// The same table is offered for each adapter. Whether an operation is possible at the moment is
// left to CheckAdapterOperation and ExecuteAdapterOperation.
int IPLUGINAPI_IMPL::GetAdapterOperations(CYQT7Adapter&, std::vector<PI::COperation>& list) {
  list.clear();
  for (const Qt7AdapterOperation& o : kQt7AdapterOperations) {
    PI::COperation op;
    op.SetID(o.id);
    op.SetType(o.type);
    op.SetAccessType(o.access);
    op.SetJobType(o.job);
    op.SetActionType(o.action);
    op.SetFlag(static_cast<unsigned char>(o.flag));
    op.SetExtra(o.further);
    op.SetConfirmationType(o.confirmationType);
    op.SetConfirmationID(o.confirmationText);
    list.push_back(op);
  }
  return 0;
}

// Decides before execution whether an operation may go ahead and which confirmation text it gets.
// Only the two deletions can be refused here; other IDs return 0, unknown ones included, which
// ExecuteAdapterOperation then rejects.
int IPLUGINAPI_IMPL::CheckAdapterOperation(CYQT7Adapter& adapter, PI::COperation& operation) {
  const int id = int(operation.GetID());
  if (id == 50000) {
    operation.SetConfirmationID(22001);
    return 0;
  }
  if (id != 50051 && id != 50052) return 0;
  if (m_LogicalDrives.empty()) {
    QT7_TRACE(16, SRC_ADAPTER).Format("LEAVE CheckAdapterOperation -> ERR_NO_LOGICALDRIVE_FOUND");
    return PI::ERR_NO_LOGICALDRIVE_FOUND;
  }
  // One busy drive on this adapter refuses either deletion. For 50051 this is stricter than the
  // execution, which looks only at the drive it is going to delete.
  for (const CYQT7LogicalDrive& l : m_LogicalDrives)
    if (l.m_AdapterNumber == adapter.m_Number && Qt7AdapterDriveBusy(l, m_SyncArray)) {
      QT7_TRACE(16, SRC_ADAPTER).Format("CheckAdapterOperation array (%s) is busy") << l.m_Name.c_str();
      return PI::ERR_LOGICALDRIVE_BUSY;
    }
  operation.SetConfirmationID(id == 50051 ? 22003 : 22005);
  return 0;
}

// Queues one event per adapter, with the adapter as its source and first text. It only fills the
// queue and doesn't set m_PrivateEvent itself.
void IPLUGINAPI_IMPL::QueueAdapterEvents(int eventId) {
  for (CYQT7Adapter& a : m_Adapters) {
    PI::CEvent event;
    event.SetEventID(eventId);
    event.SetSeverity(2);
    event.SetID(a.GetID());
    event.SetTime(TLXX::CSystemTime_Lx::Now());
    event.SetSource(a.m_DisplayName);
    event.SetText(0, a.m_DisplayName);
    TLX::Threading::CSyncGuard queue;
    // Taken anew for each event and released at the end of the pass, so other users of the queue
    // wait for one push at most.
    m_PrivateEventsLock.WriteLock(queue, -1);
    m_PrivateEvents.push_back(event);
  }
}

// Carries out one operation from the table. It doesn't rely on CheckAdapterOperation having been
// called: the deletions test again for busy drives, and creation validates its whole request.
int IPLUGINAPI_IMPL::ExecuteAdapterOperation(CYQT7Adapter& adapter, PI::COperation& operation) {
  QT7_TRACE(2, SRC_ADAPTER).Format("ENTER ExecuteAdapterOperation (%d)") << adapter.m_Number;
  int rc = 0;
  switch (int(operation.GetID())) {
    case 50007: {
      // The scan fills these local lists, and UpdateSystem merges them into the plugin's records
      // only after it succeeded.
      std::vector<CYQT7Adapter> adapters;
      std::vector<CYQT7Port> ports;
      std::vector<CYQT7PhysicalDrive> drives;
      std::vector<CYQT7LogicalDrive> logicalDrives;
      rc = ScanSystem(adapters, ports, drives, logicalDrives, false);
      if (rc != 0) {
        // The tree, the plugin's links included, stays as the last good scan
        // left it, but for the arrays deleted meanwhile.
        if (AfterScan(rc)) m_PrivateEvent.Set();
        m_Plugin.IncrementChangeCounter();
      } else {
        // The links between plugin and adapters are dropped before the merge and rebuilt from
        // m_Adapters after it. Both directions are set, parent on the adapter and child on the
        // plugin, and must stay in step.
        m_Plugin.ClearChildren();
        m_Plugin.ClearParents();
        const int merged = UpdateSystem(adapters, ports, drives, logicalDrives);
        AfterScan(rc);
        for (CYQT7Adapter& a : m_Adapters) {
          a.ClearParents();
          a.AddParent(m_Plugin.GetID());
          m_Plugin.AddChild(a.GetID());
          a.IncrementChangeCounter();
        }
        m_Plugin.IncrementChangeCounter();
        // The worker wakes the host: never while this request holds the data lock.
        if (merged == 0) {
          QT7_TRACE(16, SRC_ADAPTER).Format("ExecuteAdapterOperation() OP_SCAN_CONFIGURATION before m_Wakeup");
          m_PrivateEvent.Set();
        }
      }
      // Queued after a failed scan as well as after a good one.
      QueueAdapterEvents(10132);
      break;
    }
    case 50000: {
      // Must come before GetLogicalDrive(0), which needs at least one entry. Further logical
      // drives in the request are ignored.
      if (operation.GetLogicalDriveCount() < 1) {
        rc = PI::ERR_INVALID_PARAMETER;
        break;
      }
      rc = CreateLogicalDrive(adapter, operation.GetLogicalDrive(0));
      if (rc == 0) {
        LockObjects(-1, -1, -1, -1);
        m_PrivateEvent.Set();
      }
      break;
    }
    case 50003: rc = GetRaidLevelInformation(adapter, operation); break;
    case 50051: {
      // The last drive is the one with the highest array ID on this adapter, not the last in the
      // list: of the IDs 0, 3 and 1 it is 3. Without any drive nothing is deleted and the result
      // is 0.
      CYQT7LogicalDrive* last = nullptr;
      for (CYQT7LogicalDrive& l : m_LogicalDrives)
        if (l.m_AdapterNumber == adapter.m_Number && (last == nullptr || l.m_ArrayID > last->m_ArrayID)) last = &l;
      if (last != nullptr) {
        if (Qt7AdapterDriveBusy(*last, m_SyncArray)) {
          QT7_TRACE(16, SRC_ADAPTER).Format("ExecuteAdapterOperation() OP_DELETE_ALL_LOGICAL_DRIVES array (%s) is busy")
              << last->m_Name.c_str();
          rc = PI::ERR_LOGICALDRIVE_BUSY;
        } else {
          const int r = raDeleteArray(last->m_ArrayID);
          if (r != 0) {
            QT7_TRACE(16, SRC_ADAPTER)
                    .Format(
                        "ExecuteAdapterOperation() OP_DELETE_LAST_LOGICAL_DRIVE (%d) failed -> PI::ERR_COMMAND_ERROR "
                        "%d")
                << last->m_ArrayID << r;
            rc = PI::ERR_COMMAND_ERROR;
          } else {
            // The file entry and the record follow only after the driver has deleted the array, so
            // a refused deletion leaves both as they were.
            m_ConfigFile.WriteValue("", "", adapter.m_Number, last->m_ArrayID);
            ArrayDeleted(adapter.m_Number, last->m_ArrayID);
            m_ForceWorker.Set();
            QT7_TRACE(16, SRC_ADAPTER).Format("ExecuteAdapterOperation() OP_DELETE_LAST_LOGICAL_DRIVE was successful");
            LockObjects(-1, -1, -1, -1);
          }
        }
      }
      m_PrivateEvent.Set();
      break;
    }
    case 50052: {
      // Remembers whether at least one deletion worked, so that LockObjects is called once after
      // the loop instead of once per array.
      bool deleted = false;
      for (const CYQT7LogicalDrive& l : m_LogicalDrives) {
        if (l.m_AdapterNumber != adapter.m_Number) continue;
        if (Qt7AdapterDriveBusy(l, m_SyncArray)) {
          QT7_TRACE(16, SRC_ADAPTER).Format("ExecuteAdapterOperation() OP_DELETE_ALL_LOGICAL_DRIVES array (%s) is busy")
              << l.m_Name.c_str();
          rc = PI::ERR_LOGICALDRIVE_BUSY;
          // A busy or failing array doesn't stop the loop. The result is the last error met: if
          // array 0 is busy and array 1 is deleted, the call returns ERR_LOGICALDRIVE_BUSY
          // although array 1 is gone.
          continue;
        }
        const int r = raDeleteArray(l.m_ArrayID);
        if (r != 0) {
          QT7_TRACE(16, SRC_ADAPTER)
                  .Format(
                      "ExecuteAdapterOperation() OP_DELETE_ALL_LOGICAL_DRIVES (%d) failed -> PI::ERR_COMMAND_ERROR %d")
              << l.m_ArrayID << r;
          rc = PI::ERR_COMMAND_ERROR;
          continue;
        }
        m_ConfigFile.WriteValue("", "", adapter.m_Number, l.m_ArrayID);
        // Called while the loop walks m_LogicalDrives, so ArrayDeleted must not add or remove
        // elements of that list; doing so would break the iteration.
        ArrayDeleted(adapter.m_Number, l.m_ArrayID);
        m_ForceWorker.Set();
        QT7_TRACE(16, SRC_ADAPTER).Format("ExecuteAdapterOperation() OP_DELETE_ALL_LOGICAL_DRIVES was successful");
        deleted = true;
      }
      if (deleted) LockObjects(-1, -1, -1, -1);
      m_PrivateEvent.Set();
      break;
    }
    default: rc = PI::ERR_INVALID_OPERATION; break;
  }
  QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE AdapterExecuteOperation () -> %d") << rc;
  return rc;
}

// Checks the request completely, then hands it to the driver in one call, so a refusal leaves the
// controller untouched. No logical drive record is added here; after a success only m_ForceWorker
// is set.
int IPLUGINAPI_IMPL::CreateLogicalDrive(CYQT7Adapter& adapter, const PI::CLogicalDrive& request) {
  QT7_TRACE(2, SRC_ADAPTER).Format("ENTER CreateLogicalDrive (%d)") << adapter.m_Number;
  // Traces the reason and yields ERR_INVALID_PARAMETER, so a check can refuse in one statement.
  // The text is used as the format itself and takes no arguments.
  auto refuse = [](const char* text) {
    QT7_TRACE(2, SRC_ADAPTER).Format(text);
    return int(PI::ERR_INVALID_PARAMETER);
  };
  const int containers = request.GetContainerCount();
  if (containers < 1) return refuse("LEAVE CreateLogicalDrive () -> to create at least 1 container necessary");
  // Driver mode for the requested level: 40007 gives 0, 40009 gives 1, 40018 gives 2, and both
  // 40021 and 40022 give 3. The drive counts are checked per level, before any drive is looked up.
  int mode = -1;
  switch (request.GetLevel()) {
    case 40007:
      mode = 0;
      if (containers != 1) return refuse("LEAVE CreateLogicalDrive () -> wrong number of containers specified");
      if (request.GetContainer(0).GetDriveCount() < 1)
        return refuse("LEAVE CreateLogicalDrive () -> at least 1 drive has to be specified");
      break;
    case 40009:
      mode = 1;
      if (containers != 1) return refuse("LEAVE CreateLogicalDrive () -> wrong number of containers specified");
      if (request.GetContainer(0).GetDriveCount() != 2)
        return refuse("LEAVE CreateLogicalDrive () -> excactly 2 drives have to be specified");
      break;
    case 40018:
      mode = 2;
      // Each container must hold exactly four drives. Two containers give eight disks and pass; a
      // third is stopped later by the kQt7CreateDisks limit.
      for (int c = 0; c < containers; ++c)
        if (request.GetContainer(c).GetDriveCount() != 4)
          return refuse("LEAVE CreateLogicalDrive () -> excactly 4 drives have to be specified");
      break;
    case 40021:
    case 40022: mode = 3; break;
    default: return refuse("LEAVE CreateLogicalDrive () -> unsupported RAID level");
  }
  // An absent or unknown stripe size isn't refused but falls back to 128, the size behind the
  // default 40053 in GetRaidLevelInformation.
  int stripe = 128;
  switch (request.GetStripeSize()) {
    case 40051: stripe = 32; break;
    case 40052: stripe = 64; break;
    case 40053: stripe = 128; break;
    case 40054: stripe = 256; break;
    default: break;
  }
  // The adapter number serves as an index here, which relies on m_Adapters being ordered by
  // number. A number out of range leaves the flag at 0.
  int flag = 0;
  if (adapter.m_Number >= 0 && size_t(adapter.m_Number) < m_Adapters.size() &&
      m_Adapters[size_t(adapter.m_Number)].m_GigaBoundary == VALUE_ON)
    flag = 1;

  // The name: a request without one is refused, the controller needs a text.
  const PI::CProperty* nameProperty = nullptr;
  // The first property with ID 30007 counts; later ones are ignored.
  for (int i = 0; i < request.GetPropertyCount() && nameProperty == nullptr; ++i)
    if (int(request.GetProperty(i).GetID()) == 30007) nameProperty = &request.GetProperty(i);
  std::string name;
  if (nameProperty == nullptr || nameProperty->GetValue(name) != 0)
    return refuse("LEAVE CreateLogicalDrive () -> a name has to be specified");
  // Cut before the comparison below, so two names that differ only after the 63rd byte count as
  // equal. The limit matches the one GetRaidLevelInformation gives the host.
  if (name.size() > 63) name.resize(63);
  // Names must be unique across all adapters, not just on this one.
  for (const CYQT7LogicalDrive& l : m_LogicalDrives)
    if (l.m_Name == name) {
      QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE CreateLogicalDrive () -> name (%s) must be unique") << name.c_str();
      return PI::ERR_INVALID_PARAMETER;
    }

  // Disk IDs in the order of the request, container after container. The driver gets this flat
  // list without the container borders, so the order carries the grouping.
  std::vector<int> disks;
  for (int c = 0; c < containers; ++c) {
    const PI::CContainer& container = request.GetContainer(c);
    for (int k = 0; k < container.GetDriveCount(); ++k) {
      const CYQT7PhysicalDrive* found = nullptr;
      // The request names drives by object ID, while the driver wants the disk ID, hence the
      // lookup in the records.
      for (const CYQT7PhysicalDrive& d : m_PhysicalDrives)
        if (d.GetID() == container.GetDrive(k).GetObjectID()) {
          found = &d;
          break;
        }
      if (found == nullptr) {
        QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE CreateLogicalDrive () -> %d") << int(PI::ERR_INVALID_OBJECT_ID);
        return PI::ERR_INVALID_OBJECT_ID;
      }
      // Only drives in state 40099 or 40180 count as free.
      if (found->m_State != 40099 && found->m_State != 40180) {
        QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE CreateLogicalDrive () -> disk ID (%d) is not free") << found->m_DiskID;
        return PI::ERR_INVALID_PARAMETER;
      }
      // Catches a disk named twice, also when the two mentions are in different containers.
      for (int d : disks)
        if (d == found->m_DiskID) {
          QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE CreateLogicalDrive () -> disk ID (%d) must be unique")
              << found->m_DiskID;
          return PI::ERR_INVALID_PARAMETER;
        }
      // Tested before the push, so the eighth disk is still accepted and the ninth refused.
      if (disks.size() == kQt7CreateDisks) return refuse("LEAVE CreateLogicalDrive () -> too many drives specified");
      disks.push_back(found->m_DiskID);
    }
  }

  const int r = raCreateArray(name.c_str(), mode, int(disks.size()), disks.data(), stripe, flag);
  // Fewer than two disks can get this far, for instance a single one at level 40007, so -1 stands
  // in for a missing entry instead of an index past the end.
  QT7_TRACE(4, SRC_ADAPTER).Format("CreateLogicalDrive () name=%s mode=%x num=%d stripe=%d d1=%d d2=%d")
      << name.c_str() << flag << int(disks.size()) << stripe << (disks.empty() ? -1 : disks[0])
      << (disks.size() < 2 ? -1 : disks[1]);
  int rc = 0;
  if (r != 0) {
    QT7_TRACE(16, SRC_ADAPTER).Format("CreateLogicalDrive () failed -> PI::ERR_COMMAND_ERROR %d") << r;
    rc = PI::ERR_COMMAND_ERROR;
  } else {
    m_ForceWorker.Set();
  }
  QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE CreateLogicalDrive () -> %d") << rc;
  return rc;
}

// Tells the host which RAID levels it may request, each with its drive counts, stripe sizes and
// the name property. CreateLogicalDrive has its own checks and doesn't read these limits, so keep
// the two in line.
int IPLUGINAPI_IMPL::GetRaidLevelInformation(CYQT7Adapter& adapter, PI::COperation& operation) {
  QT7_TRACE(2, SRC_ADAPTER).Format("ENTER GetRaidLevelInformation (%d)") << adapter.m_Number;
  // Drops levels from an earlier call, since the same operation object may be filled again.
  operation.ClearLevels();
  // One settable name property serves as the template added to each level.
  PI::CProperty name(PI::_PROPERTY_ID(30007), true);
  name.SetValue("");
  name.SetSizeLimits(1, 63);
  const int maximum = int(uint32_t(adapter.m_MaxPhysicalDrives));
  // stripes tells whether stripe sizes are offered at all; spans is used as both the minimum and
  // the maximum.
  struct Row {
    int level, minimum, maximum;
    bool stripes;
    int spans;
  };
  const Row rows[] = {{40007, 1, maximum, true, 0},
                      {40009, 2, 2, false, 0},
                      {40018, 4, 4, true, 1},
                      {40021, 2, maximum, false, 0},
                      {40022, 1, 1, false, 0}};
  for (const Row& row : rows) {
    // Level 40018 needs four drives, so an adapter that takes at most three doesn't offer it,
    // while one that takes four does.
    if (row.level == 40018 && maximum <= 3) continue;
    PI::CLevel level;
    level.SetLevel(row.level);
    level.m_MinDrives = row.minimum;
    level.m_MaxDrives = row.maximum;
    if (row.stripes) {
      // These are the four IDs that CreateLogicalDrive translates to 32, 64, 128 and 256; a new
      // size has to be added in both places, or it would silently become 128.
      for (int s : {40051, 40052, 40053, 40054}) level.AddStripeSize(s);
      level.m_DefaultStripeSize = 40053;
    }
    level.m_MinSpans = row.spans;
    level.m_MaxSpans = row.spans;
    level.m_SizeUnits = 21006;
    level.m_MinSize = 0;
    level.m_MaxSize = 0;
    level.AddProperty(name);
    operation.AddLevel(level);
  }
  QT7_TRACE(2, SRC_ADAPTER).Format("LEAVE GetRaidLevelInformation ()");
  return 0;
}

}  // namespace NAMESPACE_piYQT7
