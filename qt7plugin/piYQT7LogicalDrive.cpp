// Logical drives: their properties (with the running task's progress and
// estimated time), the rename, the checks, rebuilds and deletion, and the
// configuration record with members and spares.
#include <tlxx/system.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "piYQT7.h"

namespace NAMESPACE_piYQT7 {

namespace {

// These four codes are the running column of kQt7Progress. A code added here without a row there
// would claim the reported array and offer an estimate, yet no CETR entry would ever be computed
// for it.
bool Qt7Running(int activity) {
  return activity == 40096 || activity == 40104 || activity == 40105 || activity == 40164;
}
// Matches the paused column of kQt7Progress. A paused task gives up the reported array and takes
// its progress from m_ArrayProgress instead of the driver's answer.
bool Qt7Paused(int activity) {
  return activity == 40153 || activity == 40154 || activity == 40155 || activity == 40260;
}
// At these levels CheckLogicalDriveOperation refuses both the start of a check and the start of a
// rebuild, before it looks at activity or state.
bool Qt7NoRedundancy(int level) { return level == 40007 || level == 40021 || level == 40022; }

// The name as UTF-8: kept when it is UTF-8 already, else read as Latin-1
// with U+0080 shown as the euro sign.
std::string Qt7NameText(const TLX::Strings::CStringRef& name) {
  if (name.IsValidUTF8()) return name.ToStdString();
  std::string out;
  for (size_t i = 0; i < name.Length(); ++i) {
    // The cast matters where char is signed: 0xE4 would be negative there, pass the test below
    // 0x80 and go out as a lone byte that is not valid UTF-8.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += char(c);
    } else if (c == 0x80) {
      out += "\xE2\x82\xAC";
    } else {
      // Two-byte UTF-8 form for 0x81 to 0xFF: the top two bits go into the lead byte, the low six
      // into the next. 0xE4 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x24 = 0xA4.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Ties one progress property to the activity code of its task while running and while paused.
// GetLogicalDriveProperties walks the rows to feed the estimate and to decide which progress
// property is current.
struct Qt7Progress {
  int property;
  int running;
  int paused;
};
const Qt7Progress kQt7Progress[] = {
    {30133, 40104, 40153}, {30234, 40164, 40260}, {30136, 40096, 40154}, {30134, 40105, 40155}};

// One operation as the host sees it. The rows are filled by position, so the order of these fields
// must match the table, and GetLogicalDriveOperations copies them one to one into a COperation.
struct Qt7DriveOperation {
  int id, type, access, job, action, flag, further, confirmationType, confirmationText;
};
// The offer is the same for any drive in any state; CheckLogicalDriveOperation decides whether an
// entry can run now. Execute also accepts 50049, 50078 and 50057, which have no row here.
const Qt7DriveOperation kQt7DriveOperations[] = {
    {50048, 1, 2, 1, 2, 1, -1, 2, 22014}, {50076, 1, 2, 1, 2, 1, -1, 2, 22063}, {50060, 1, 2, 1, 5, 0, -1, 2, 22042},
    {50079, 1, 2, 1, 5, 0, -1, 2, 22065}, {50061, 1, 2, 1, 6, 0, -1, 2, 22043}, {50080, 1, 2, 1, 6, 0, -1, 2, 22066},
    {50054, 1, 2, 1, 2, 0, -1, 1, 1},     {50055, 1, 2, 1, 5, 0, -1, 2, 22044}, {50056, 1, 2, 1, 6, 0, -1, 2, 22045},
    {50050, 2, 2, 1, 8, 0, -1, 3, 22000}, {50005, 3, 1, 1, 1, 0, 0, 1, 1},
};

// Room for every member the driver can report for an array.
constexpr int kQt7MemberRoom = 16;

}  // namespace

// ---- Properties and rename ----------------------------------------------------------------

int IPLUGINAPI_IMPL::GetLogicalDriveProperties(CYQT7LogicalDrive& drive, std::vector<PI::CProperty>& list,
                                               PI::_PROPERTY_ID id) {
  // Builds the list from the cached record, then asks the driver for live progress. The id 1 asks
  // for the whole set, another id for that property alone. A property that does not apply is left
  // out of the list and the result is still 0.
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER GetLogicalDriveProperties(%d)") << drive.m_ArrayID;
  list.clear();
  const int pid = int(id);
  auto wanted = [pid](int p) { return pid == 1 || pid == p; };
  if (wanted(30007)) {
    // The one property built with true here, and the one that SetLogicalDriveProperty accepts.
    PI::CProperty p(PI::_PROPERTY_ID(30007), true);
    p.SetValue(Qt7NameText(drive.m_Name));
    p.SetHelpID(23131);
    // The upper limit of 63 belongs to the 64-byte field that the rename hands to the driver,
    // which keeps one byte for the terminator. Change both together.
    p.SetSizeLimits(1, 63);
    list.push_back(p);
  }
  if (wanted(30126)) {
    PI::CProperty p(PI::_PROPERTY_ID(30126), false);
    // Shows the array's number within a group of four, so array 6 appears as 2. The rename event
    // uses the same remainder in its second text.
    p.SetValue(static_cast<unsigned long long>(int64_t(drive.m_ArrayID % 4)));
    p.SetNameID(35002);
    p.SetHelpID(23129);
    list.push_back(p);
  }
  if (wanted(30137)) {
    PI::CProperty p(PI::_PROPERTY_ID(30137), false);
    p.SetValue(drive.m_Location);
    p.SetSupportedClient(0);
    list.push_back(p);
  }
  if (wanted(30045)) {
    PI::CProperty p(PI::_PROPERTY_ID(30045), false);
    p.SetValue(drive.m_RaidLevel, {40007, 40009, 40018, 40021, 40022});
    p.SetNameID(35014);
    p.SetHelpID(23138);
    list.push_back(p);
  }
  // Levels other than these two get no stripe size, even when it is asked for by id.
  if (wanted(30046) && (drive.m_RaidLevel == 40007 || drive.m_RaidLevel == 40018)) {
    PI::CProperty p(PI::_PROPERTY_ID(30046), false);
    p.SetValue(drive.m_StripeSize, {40051, 40052, 40053, 40054});
    p.SetHelpID(23137);
    list.push_back(p);
  }
  if (wanted(30090)) {
    PI::CProperty p(PI::_PROPERTY_ID(30090), false);
    p.SetValue(static_cast<unsigned long long>(drive.m_Size));
    p.SetHelpID(23130);
    p.SetUnits(21002);
    list.push_back(p);
  }
  if (wanted(30059)) {
    PI::CProperty p(PI::_PROPERTY_ID(30059), false);
    p.SetValue(static_cast<unsigned long long>(drive.m_RawSize));
    p.SetHelpID(23132);
    p.SetUnits(21002);
    list.push_back(p);
  }
  if (wanted(30054)) {
    PI::CProperty p(PI::_PROPERTY_ID(30054), false);
    p.SetValue(drive.m_Activity, {40102, 40096, 40154, 40104, 40153, 40164, 40260, 40105, 40155, 40025});
    p.SetHelpID(23121);
    list.push_back(p);
  }
  if (wanted(30017)) {
    PI::CProperty p(PI::_PROPERTY_ID(30017), false);
    p.SetValue(drive.m_State, {40093, 40094, 40095});
    p.SetHelpID(23136);
    p.SetIconID(drive.m_State == 40094 ? 24037 : drive.m_State == 40095 ? 24039 : 24035);
    list.push_back(p);
  }

  // Progress and estimate. Readers share the data lock: the estimates and
  // the reported array have a guard of their own.
  int functional = 0, activity = 0, done = 0;
  // If the driver does not answer, the progress properties and the estimate are left out, while
  // the properties gathered above are still returned.
  const bool answered = raGetArrayStatus(drive.m_ArrayID, &functional, &activity, &done) == 0;
  int progress = done;
  const bool running = Qt7Running(drive.m_Activity);
  // Taken after the driver call, so a slow status query does not hold up other readers. It stays
  // held until the return, because the code below keeps pointers into m_ETRList.
  std::lock_guard<std::mutex> state(m_ReaderStateLock);
  auto dropEstimates = [&] {
    // erase returns the element after the removed one, so the iterator moves on only when nothing
    // was erased.
    for (auto it = m_ETRList.begin(); it != m_ETRList.end();)
      it = it->m_ObjectID == drive.GetID() ? m_ETRList.erase(it) : it + 1;
  };
  if (running) {
    // The exchange succeeds only while no array is reported (-1), so the first running array keeps
    // the claim. While it stands, CheckLogicalDriveOperation refuses to start or continue a check
    // on other arrays.
    int none = -1;
    m_ReportedArray.compare_exchange_strong(none, drive.m_ArrayID);
  } else {
    dropEstimates();
  }
  if (drive.m_Activity == 40102 || Qt7Paused(drive.m_Activity)) {
    // Releases the claim only if this drive holds it. With array 2 reported, a query for idle
    // array 5 compares 5 with 2 and changes nothing.
    int self = drive.m_ArrayID;
    m_ReportedArray.compare_exchange_strong(self, -1);
    // An idle or paused drive shows the progress stored for its array. The range test guards the
    // index; an array number outside 0 to 7 keeps the driver's figure.
    if (drive.m_ArrayID >= 0 && drive.m_ArrayID < 8) progress = m_ArrayProgress[drive.m_ArrayID];
  }
  if (answered) {
    const uint64_t now = TLXX::CSystemTime_Lx::Now();
    // The estimate is fed before the property filter is applied, so a query for 30239 alone, or
    // even for the name, still adds a sample for a running task.
    for (const Qt7Progress& g : kQt7Progress) {
      if (drive.m_Activity == g.running) {
        PI::CETR* etr = nullptr;
        for (PI::CETR& e : m_ETRList)
          if (e.m_ObjectID == drive.GetID()) etr = &e;
        if (etr == nullptr) {
          // The pointer is taken again from back() after the insertion, since push_back may move
          // the elements. A first sighting starts the estimate at the present time.
          m_ETRList.push_back(PI::CETR(drive.GetID(), now));
          etr = &m_ETRList.back();
        }
        etr->Compute(progress, now);
      }
      if (!wanted(g.property)) continue;
      PI::CProperty p(PI::_PROPERTY_ID(g.property), false);
      p.SetValue(progress, 0, 100, 1u);
      p.SetNameID(35011);
      p.SetUnits(21010);
      p.SetFlag(0);
      // The four progress properties are listed whatever the drive is doing, and this value sets
      // the current one apart. At activity 40153 only 30133 gets -1; the other three get 0.
      p.SetSupportedClient(drive.m_Activity == g.running || drive.m_Activity == g.paused ? -1 : 0);
      list.push_back(p);
    }
    // Must follow the loop above, which creates or updates the entry read here. When no task runs
    // the text stays empty.
    if (wanted(30239)) {
      PI::CProperty p(PI::_PROPERTY_ID(30239), false);
      std::string estimate;
      if (running) {
        for (const PI::CETR& e : m_ETRList)
          if (e.m_ObjectID == drive.GetID()) e.GetETR(estimate);
        p.SetSupportedClient(-1);
      } else {
        p.SetSupportedClient(0);
        dropEstimates();
      }
      p.SetValue(estimate);
      p.SetHelpID(23135);
      p.SetUnits(21016);
      p.SetFlag(0);
      list.push_back(p);
    }
  }
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE GetLogicalDriveProperties() -> %d") << 0;
  return 0;
}

// Renames in a fixed order: check the name, let the driver store it, then change the record and
// queue an event. A refusal or a driver error leaves the record as it was.
int IPLUGINAPI_IMPL::SetLogicalDriveProperty(CYQT7LogicalDrive& drive, PI::CProperty& property) {
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER SetLogicalDriveProperty(%d)") << drive.m_ArrayID;
  if (int(property.GetID()) != 30007) return PI::ERR_INVALID_PROPERTY;
  std::string name;
  if (property.GetValue(name) != 0) return PI::ERR_INVALID_PARAMETER;
  // Cut before the comparison, so uniqueness is judged on the name as it would be stored. Two
  // names that differ only after byte 63 count as equal.
  if (name.size() > 63) name.resize(63);
  // Compares with the drives of every adapter, not just this drive's own. The first drive bearing
  // the name decides the result.
  for (const CYQT7LogicalDrive& l : m_LogicalDrives) {
    if (l.m_Name != name) continue;
    // The drive already has this name: report success without a driver call, a counter change or
    // an event.
    if (l.m_ArrayID == drive.m_ArrayID) {
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE SetLogicalDriveProperty() -> name (%s) is already set")
          << name.c_str();
      return 0;
    }
    QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE SetLogicalDriveProperty() -> name (%s) must be unique")
        << name.c_str();
    return PI::ERR_INVALID_PARAMETER;
  }
  // Zeroed first and filled with at most 63 bytes, so the name handed over is terminated.
  char field[64];
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), name.size());
  const int r = raRenameArray(drive.m_ArrayID, field);
  if (r != 0) {
    QT7_TRACE(16, SRC_LOGICALDRIVE).Format("SetLogicalDriveProperty (PROP_NAME) error=%d") << r;
    QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE SetLogicalDriveProperty() -> %d") << int(PI::ERR_COMMAND_ERROR);
    return PI::ERR_COMMAND_ERROR;
  }
  drive.m_Name = name;
  // The event needs the adapter's display name, so it is built inside this search. Without a
  // matching adapter the rename still succeeds, but nothing is queued and the change counter
  // stays.
  for (const CYQT7Adapter& a : m_Adapters) {
    if (a.m_Number != drive.m_AdapterNumber) continue;
    drive.IncrementChangeCounter();
    PI::CEvent event;
    event.SetEventID(10168);
    event.SetSeverity(2);
    event.SetTime(TLXX::CSystemTime_Lx::Now());
    event.SetID(drive.GetID());
    char text[128];
    // The 128 bytes are enough: 63 for the name, up to 11 for the number, plus the space, brackets
    // and terminator.
    std::snprintf(text, sizeof text, "%s (%d)", name.c_str(), drive.m_ArrayID);
    event.SetSource(text);
    event.SetText(0, a.m_DisplayName);
    std::snprintf(text, sizeof text, "(%d)", drive.m_ArrayID % 4);
    event.SetText(1, text);
    {
      // The block ends the guard's life before m_PrivateEvent is set, so a thread woken by it does
      // not run straight into this write lock.
      TLX::Threading::CSyncGuard queue;
      m_PrivateEventsLock.WriteLock(queue, -1);
      m_PrivateEvents.push_back(event);
    }
    m_PrivateEvent.Set();
    break;
  }
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE SetLogicalDriveProperty() -> %d") << 0;
  return 0;
}

// ---- Operations ------------------------------------------------------------------------

int IPLUGINAPI_IMPL::GetLogicalDriveOperations(CYQT7LogicalDrive&, std::vector<PI::COperation>& list) {
  list.clear();
  for (const Qt7DriveOperation& o : kQt7DriveOperations) {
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

// Selects which of two sets of check operations applies to the adapter: true goes with 50076,
// false with 50048. An adapter number that is not in the list gives false.
bool IPLUGINAPI_IMPL::SecondCheckMode(int adapterNumber) const {
  for (const CYQT7Adapter& a : m_Adapters)
    if (a.m_Number == adapterNumber && a.m_ModeSetting == 40092) return true;
  return false;
}

// Decides from the cached record and the shared markers, without asking the driver. A result of 0
// means the operation may run; other values tell the host why not. The order of the tests settles
// which reason is given when several apply.
int IPLUGINAPI_IMPL::CheckLogicalDriveOperation(CYQT7LogicalDrive& drive, PI::COperation& operation) {
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER CheckLogicalDriveOperation(%d)") << drive.m_ArrayID;
  const int reported = m_ReportedArray.load();
  // In both markers -1 stands for no array. This drive's own number does not count as another one,
  // so the array that holds the marker is not blocked by itself.
  const bool otherReported = reported != -1 && reported != drive.m_ArrayID;
  const bool otherSync = m_SyncArray != -1 && m_SyncArray != drive.m_ArrayID;
  const int activity = drive.m_Activity;
  int rc = 0;
  switch (int(operation.GetID())) {
    case 50048:
    case 50076: {
      // The mode picks the refusal code for levels without redundancy and decides which start id
      // is valid. The id is compared last: on an idle drive in state 40093 with second true, 50076
      // gives 0 and 50048 gives ERR_GENERAL_ERROR.
      const bool second = SecondCheckMode(drive.m_AdapterNumber);
      if (Qt7NoRedundancy(drive.m_RaidLevel))
        rc = second ? 20110 : 20019;
      else if (otherReported || otherSync || activity != 40102 || drive.m_State != 40093)
        rc = PI::ERR_LOGICALDRIVE_BUSY;
      else
        rc = int(operation.GetID()) == (second ? 50076 : 50048) ? 0 : PI::ERR_GENERAL_ERROR;
      break;
    }
    // A pause needs its own kind of check to be running: 40104 here, 40164 for 50079.
    case 50060: rc = activity != 40104 ? 20022 : 0; break;
    case 50079: rc = activity != 40164 ? 20111 : 0; break;
    // To continue, the check must be paused on this array and no other array may be reported or
    // synchronizing.
    case 50061: rc = otherReported || otherSync || activity != 40153 ? 20021 : 0; break;
    case 50080: rc = otherReported || otherSync || activity != 40260 ? 20112 : 0; break;
    // A rebuild can start only on an idle drive in state 40094 or 40095. An unsuitable level is
    // reported first, then a busy drive, then a state that does not call for a rebuild.
    case 50054:
      if (Qt7NoRedundancy(drive.m_RaidLevel))
        rc = 20023;
      else if (activity != 40102)
        rc = PI::ERR_LOGICALDRIVE_BUSY;
      else if (drive.m_State != 40094 && drive.m_State != 40095)
        rc = 20024;
      if (rc == 0) {
        operation.SetConfirmationType(1);
        operation.SetConfirmationID(1);
      }
      break;
    case 50055: rc = activity != 40096 ? 20025 : 0; break;
    case 50056: rc = activity != 40154 ? 20026 : 0; break;
    // Cancelling applies to a rebuild that runs as well as to one that is paused.
    case 50057: rc = activity != 40096 && activity != 40154 ? 20025 : 0; break;
    case 50050:
      // Any synchronizing array blocks the deletion, this one included, unlike the otherSync test
      // used above. Execute tests for a busy drive again before it deletes.
      rc = m_SyncArray != -1 || activity == 40096 || activity == 40104 || activity == 40105 ? PI::ERR_LOGICALDRIVE_BUSY
                                                                                            : 0;
      break;
    // Ids without a case, such as 50005, pass with 0.
    default: break;
  }
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE CheckLogicalDriveOperation() -> %d") << rc;
  return rc;
}

// Polls until the driver reports an activity for the array. It makes up to 30 attempts with 29
// pauses of 100 between them. It returns nothing, so a caller goes on with its command even when
// the attempts run out.
void IPLUGINAPI_IMPL::StatusWait(int array) {
  for (int attempt = 1; attempt <= 30; ++attempt) {
    // Reset to -1 in each round, so a call that leaves the value alone counts as no answer yet.
    int functional = 0, activity = -1, done = 0;
    const int r = raGetArrayStatus(array, &functional, &activity, &done);
    if (r != 0) {
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format("ScanSystem raGetArrayStatus() failed -> %d") << r;
    }
    if (activity != -1) return;
    QT7_TRACE(16, SRC_LOGICALDRIVE).Format("raGetArrayStatus() %d; Status is %d") << attempt << activity;
    if (attempt < 30) PI::Sleep(100);
  }
}

// Maps the operation id to one driver command. The helpers below leave their outcome in rc, which
// is returned at the end. After a successful command the worker is woken, while the activity and
// state in the drive record are not touched here.
int IPLUGINAPI_IMPL::ExecuteLogicalDriveOperation(CYQT7LogicalDrive& drive, PI::COperation& operation) {
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER ExecuteLogicalDriveOperation(%d)") << drive.m_ArrayID;
  const int id = int(operation.GetID());
  const int array = drive.m_ArrayID;
  const int activity = drive.m_Activity;
  int rc = 0;
  // Sets rc as a side effect when the condition holds; the true result tells the case to break
  // before any command is sent.
  auto busy = [&](bool isBusy) {
    if (!isBusy) return false;
    QT7_TRACE(16, SRC_LOGICALDRIVE).Format("ExecuteLogicalDriveOperation() array (%s) is busy") << drive.m_Name.c_str();
    rc = PI::ERR_LOGICALDRIVE_BUSY;
    return true;
  };
  // Shared by start (0), pause (3), cancel (4) and continue (5) of a check. It first waits for the
  // array to report a status, then sends the action and turns any driver error into
  // ERR_COMMAND_ERROR.
  auto synchronize = [&](int action, const char* failure, const char* success) {
    StatusWait(array);
    const int r = raArraySynchronize(array, action);
    if (r != 0) {
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format(failure) << r;
      rc = PI::ERR_COMMAND_ERROR;
    } else {
      m_ForceWorker.Set();
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format(success);
    }
  };
  // With find set, the disk comes from FindPhysicalDriveForRebuild, which may add a free disk to
  // the array. Otherwise the member already under rebuild is used. The failure text takes the disk
  // first and the error second.
  auto rebuild = [&](bool find, int action, const char* none, const char* failure, const char* success) {
    int disk = -1;
    const int found = find ? FindPhysicalDriveForRebuild(drive.m_AdapterNumber, array, disk)
                           : FindRebuildingPhysicalDrive(drive.m_AdapterNumber, array, disk);
    // The search's own code is passed on, so the host can tell a missing disk from a failed driver
    // call. No rebuild command has been sent at this point.
    if (found != 0) {
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format(none);
      rc = found;
      return;
    }
    const int r = raArrayRebuildDisk(array, disk, action);
    if (r != 0) {
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format(failure) << disk << r;
      rc = PI::ERR_COMMAND_ERROR;
    } else {
      m_ForceWorker.Set();
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format(success) << disk;
    }
  };
  switch (id) {
    case 50048:
    case 50076:
      // Repeats the busy test at the moment of execution. Any synchronizing array refuses the
      // start, whichever drive it belongs to.
      if (busy(m_SyncArray != -1 || activity == 40025 || activity == 40096 || activity == 40104 || activity == 40105))
        break;
      synchronize(0, "ExecuteLogicalDriveOperation() OP_START_CHECK - Start error %d",
                  "ExecuteLogicalDriveOperation() OP_START_CHECK was successful");
      break;
    case 50049:
    case 50078:
      synchronize(4, "ExecuteLogicalDriveOperation() OP_CANCEL_CHECK - Stop error %d",
                  "ExecuteLogicalDriveOperation() OP_CANCEL_CHECK was successful");
      break;
    case 50060:
    case 50079:
      synchronize(3, "ExecuteLogicalDriveOperation() OP_PAUSE_CHECK - Pause error %d",
                  "ExecuteLogicalDriveOperation() OP_PAUSE_CHECK was successful");
      break;
    case 50061:
    case 50080:
      synchronize(5, "ExecuteLogicalDriveOperation() OP_CONTINUE_CHECK - Continue error %d",
                  "ExecuteLogicalDriveOperation() OP_CONTINUE_CHECK was successful");
      break;
    case 50054:
      rebuild(true, 0, "ExecuteLogicalDriveOperation() No device for OP_ID_START_REBUILD found",
              "ExecuteLogicalDriveOperation() OP_START_REBUILD - Start with disk %d error=%d",
              "ExecuteLogicalDriveOperation() OP_START_REBUILD with disk %d was successful");
      break;
    case 50055:
      // Pause and cancel act on the disk being rebuilt, hence the search that does not alter the
      // array.
      rebuild(false, 3, "ExecuteLogicalDriveOperation() No device for OP_PAUSE_REBUILD found",
              "ExecuteLogicalDriveOperation() OP_PAUSE_REBUILD - Pause with disk %d error=%d",
              "ExecuteLogicalDriveOperation() OP_PAUSE_REBUILD was successful");
      break;
    case 50056:
      // Continue looks for its disk in the same way as start: first a member with functional
      // status 2, then a free disk.
      rebuild(true, 5, "ExecuteLogicalDriveOperation() No device for OP_CONTINUE_REBUILD found",
              "ExecuteLogicalDriveOperation() OP_CONTINUE_REBUILD - Continue with disk %d error=%d",
              "ExecuteLogicalDriveOperation() OP_CONTINUE_REBUILD was successful");
      break;
    case 50057:
      rebuild(false, 4, "ExecuteLogicalDriveOperation() No device for OP_CANCEL_REBUILD found",
              "ExecuteLogicalDriveOperation() OP_CANCEL_REBUILD - Stop with disk %d error=%d",
              "ExecuteLogicalDriveOperation() OP_CANCEL_REBUILD was successful");
      break;
    case 50050: {
      if (busy(m_SyncArray != -1 || activity == 40096 || activity == 40104 || activity == 40105 || activity == 40164))
        break;
      // The driver deletes first. If it fails, the configuration file and the plug-in's own
      // bookkeeping are left untouched, so they still describe the existing array.
      const int r = raDeleteArray(array);
      if (r != 0) {
        QT7_TRACE(16, SRC_LOGICALDRIVE).Format("ExecuteLogicalDriveOperation() OP_DELETE error=%d") << r;
        rc = PI::ERR_COMMAND_ERROR;
        break;
      }
      m_ConfigFile.WriteValue("", "", drive.m_AdapterNumber, array);
      ArrayDeleted(drive.m_AdapterNumber, array);
      m_ForceWorker.Set();
      QT7_TRACE(16, SRC_LOGICALDRIVE).Format("ExecuteLogicalDriveOperation() OP_DELETE was successful");
      break;
    }
    case 50005: rc = GetLogicalDriveConfiguration(drive, operation); break;
    default: rc = PI::ERR_INVALID_OPERATION; break;
  }
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE ExecuteLogicalDriveOperation() -> %d") << rc;
  return rc;
}

// ---- Rebuild disks ------------------------------------------------------------------------

int IPLUGINAPI_IMPL::FindRebuildingPhysicalDrive(int adapter, int array, int& disk) {
  // Returns the first member whose maintenance status is 1. The adapter number serves the trace
  // only, since the array number alone selects the members. disk is written only on success.
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER FindRebuildingPhysicalDrive(%d %d)") << adapter << array;
  int members[kQt7MemberRoom];
  int count = 0;
  raEnumerateDisksInArray(array, &count, members);
  if (count > kQt7MemberRoom) count = kQt7MemberRoom;
  for (int i = 0; i < count; ++i) {
    int functional = 0, assignment = 0, maintenance = 0, smart = 0;
    // One member that cannot be queried ends the search, even if a later member would have
    // matched.
    const int r = raGetDiskStatus(members[i], &functional, &assignment, &maintenance, &smart);
    if (r != 0) {
      QT7_TRACE(2, SRC_LOGICALDRIVE)
              .Format("LEAVE FindRebuildingPhysicalDrive() failed -> COMMAND_ERROR because raGetDiskStatus error=%d")
          << r;
      return PI::ERR_COMMAND_ERROR;
    }
    if (maintenance == 1) {
      disk = members[i];
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindRebuildingPhysicalDrive() successful");
      return 0;
    }
  }
  QT7_TRACE(2, SRC_LOGICALDRIVE)
      .Format("LEAVE FindRebuildingPhysicalDrive() failed -> INVALID_OBJECT_ID because no proper drive found");
  return PI::ERR_INVALID_OBJECT_ID;
}

// Works in two stages: a member that needs rebuilding is preferred, and failing that, a free disk
// of the same adapter is joined to the array. Success by the second way means the array has
// already been changed, so do not call this as a mere query. disk is written only on success.
int IPLUGINAPI_IMPL::FindPhysicalDriveForRebuild(int adapter, int array, int& disk) {
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER FindPhysicalDriveForRebuild(%d %d)") << adapter << array;
  int members[kQt7MemberRoom];
  int count = 0;
  int r = raEnumerateDisksInArray(array, &count, members);
  if (r != 0) {
    QT7_TRACE(2, SRC_LOGICALDRIVE)
            .Format(
                "LEAVE FindPhysicalDriveForRebuild() failed -> COMMAND_ERROR because raEnumerateDisksInArray error %d")
        << r;
    return PI::ERR_COMMAND_ERROR;
  }
  // An array without members is given up here, before the second stage could add a disk to it.
  if (count <= 0) {
    QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindPhysicalDriveForRebuild() no drives found for array %d") << array;
    return PI::ERR_INVALID_OBJECT_ID;
  }
  if (count > kQt7MemberRoom) count = kQt7MemberRoom;
  for (int i = 0; i < count; ++i) {
    int functional = 0, assignment = 0, maintenance = 0, smart = 0;
    if (raGetDiskStatus(members[i], &functional, &assignment, &maintenance, &smart) != 0) {
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindPhysicalDriveForRebuild (raGetDiskStatus)");
      return PI::ERR_COMMAND_ERROR;
    }
    if (functional == 2) {
      disk = members[i];
      QT7_TRACE(2, SRC_LOGICALDRIVE)
              .Format(
                  "LEAVE FindPhysicalDriveForRebuild() successful with (reDiskFunctionalNeedsRebuilding) for disk %d")
          << disk;
      return 0;
    }
  }
  for (const CYQT7PhysicalDrive& d : m_PhysicalDrives) {
    if (d.m_AdapterNumber != adapter) continue;
    int functional = 0, assignment = 0, maintenance = 0, smart = 0;
    if (raGetDiskStatus(d.m_DiskID, &functional, &assignment, &maintenance, &smart) != 0) {
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindPhysicalDriveForRebuild (raGetDiskStatus)");
      return PI::ERR_COMMAND_ERROR;
    }
    // Only a disk with assignment 0 is taken; others are passed over.
    if (assignment != 0) continue;
    int mode = 0, sectors = 0, stripe = 0;
    // The array's present mode and stripe are read so that the expansion below can hand them back
    // unchanged while adding one disk.
    if (raGetArrayDescription(array, &mode, &sectors, &stripe) != 0) {
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindPhysicalDriveForRebuild (raGetArrayDescription)");
      return PI::ERR_COMMAND_ERROR;
    }
    const int added[1] = {d.m_DiskID};
    // A failed expansion ends the search; further free disks are not tried.
    if (raExpanConv(array, mode, 1, added, stripe, 0) != 0) {
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindPhysicalDriveForRebuild (raExpanConv)");
      return PI::ERR_COMMAND_ERROR;
    }
    disk = d.m_DiskID;
    QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE FindPhysicalDriveForRebuild() successful with new expanded disk %d")
        << disk;
    return 0;
  }
  QT7_TRACE(2, SRC_LOGICALDRIVE)
      .Format("LEAVE FindPhysicalDriveForRebuild() failed -> INVALID_OBJECT_ID because no proper drive found");
  return PI::ERR_INVALID_OBJECT_ID;
}

// ---- Configuration -----------------------------------------------------------------------

int IPLUGINAPI_IMPL::GetLogicalDriveConfiguration(CYQT7LogicalDrive& drive, PI::COperation& operation) {
  // Describes the array as one container of member drives plus the spares that could serve it, and
  // stores that in the operation for the caller to read.
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("ENTER GetLogicalDriveConfiguration(%d)") << drive.m_ArrayID;
  PI::CLogicalDrive config;
  // Cleared before anything can fail, so an error return does not leave the result of an earlier
  // call in the operation.
  operation.ClearLogicalDrives();
  int members[kQt7MemberRoom];
  int count = 0;
  const int r = raEnumerateDisksInArray(drive.m_ArrayID, &count, members);
  if (r != 0) {
    QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE LogicalDriveGetConfiguration() failed get disk for array error=%d")
        << r;
    return PI::ERR_COMMAND_ERROR;
  }
  if (count > kQt7MemberRoom) count = kQt7MemberRoom;
  const int level = drive.m_RaidLevel;
  // At any other level the operation receives a record without container or spares, and the call
  // still succeeds.
  const bool described = level == 40007 || level == 40009 || level == 40018 || level == 40021 || level == 40022;
  if (described) {
    PI::CContainer container;
    // Starts at the largest value so that the first matching member replaces it.
    uint64_t smallest = UINT64_MAX;
    // The outer loop runs over the members, so the container keeps the driver's order rather than
    // that of m_PhysicalDrives. A member without a record on this adapter is skipped.
    for (int i = 0; i < count; ++i)
      for (const CYQT7PhysicalDrive& d : m_PhysicalDrives)
        if (d.m_AdapterNumber == drive.m_AdapterNumber && d.m_DiskID == members[i]) {
          container.AddDrive(PI::CDrive(d.GetID(), 0, 0));
          if (d.m_RawSize < smallest) smallest = d.m_RawSize;
          break;
        }
    if (container.GetDriveCount() == 0) {
      QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE LogicalDriveGetConfiguration() no disk found for array!");
      return PI::ERR_INVALID_OBJECT_ID;
    }
    config.AddContainer(container);
    // Spares are listed for these two levels only. A spare must be at least as large as the
    // smallest member found: with raw sizes 500 and 400, a disk of 400 qualifies and one of 399
    // does not.
    if (level == 40009 || level == 40018)
      for (const CYQT7PhysicalDrive& d : m_PhysicalDrives)
        if (d.m_AdapterNumber == drive.m_AdapterNumber && (d.m_State == 40097 || d.m_State == 40178) &&
            d.m_RawSize >= smallest)
          config.AddGHS(d.GetID());
  }
  operation.AddLogicalDrive(config);
  QT7_TRACE(2, SRC_LOGICALDRIVE).Format("LEAVE GetLogicalDriveConfiguration() -> %d") << 0;
  return 0;
}

}  // namespace NAMESPACE_piYQT7
