// Logical-drive handlers: forwarding, the estimate of a running activity's
// remaining time (property 30239), the status icon, number and location.
// Estimates are kept per drive id in m_ETRList and shared with the physical
// drives; property readers run side by side under the read side of the data
// lock, so the estimates and the drive's activity and progress are changed
// under m_ReaderStateLock.
#include <tlxx/system.h>

#include <algorithm>

#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

// Logical-drive calls go to m_API by adapter and drive number, and property reads are completed on
// the way back. RefreshEstimate finds or creates the record of an object id, EstimateProperty
// turns it into a property, and DropEstimate removes it. These three take no lock themselves, so
// callers hold m_ReaderStateLock around them. Executing an operation also keeps the
// reconfiguration marks and the list of deleted drives.
void IPLUGINAPI_IMPL::RefreshEstimate(unsigned long long id, int progress) {
  const unsigned long long now = TLXX::CSystemTime_Lx::Now();
  for (PI::CETR& e : m_ETRList) {
    if (e.m_ObjectID == id) {
      e.Compute(progress, now);
      return;
    }
  }
  // Reached only when no record has this id, which keeps the list at one record per id.
  PI::CETR record(id, now);
  record.Compute(progress, now);
  m_ETRList.push_back(record);
}

void IPLUGINAPI_IMPL::DropEstimate(unsigned long long id) {
  m_ETRList.erase(
      std::remove_if(m_ETRList.begin(), m_ETRList.end(), [id](const PI::CETR& e) { return e.m_ObjectID == id; }),
      m_ETRList.end());
}

// Gives a property even when the id has no record: the text is then empty and the supported client
// stays 0. A found record replaces the text and sets the client to -1.
PI::CProperty IPLUGINAPI_IMPL::EstimateProperty(unsigned long long id, int help) {
  PI::CProperty p(PI::_PROPERTY_ID(30239), false);
  p.SetHelpID(help);
  p.SetUnits(21016);
  p.SetFlag(0);
  p.SetValue(std::string());
  p.SetSupportedClient(0);
  for (const PI::CETR& e : m_ETRList) {
    if (e.m_ObjectID != id) continue;
    std::string text;
    e.GetETR(text);
    p.SetValue(text);
    p.SetSupportedClient(-1);
    break;
  }
  return p;
}

int IPLUGINAPI_IMPL::GetLogicalDriveProperties(CDWYVORMLIBLogicalDrive& drive, std::vector<PI::CProperty>& list,
                                               PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_LOGICALDRIVE, "ENTER GetLogicalDriveProperties (%d)", drive.m_LogicalDrive);
  list.clear();
  const int rc = m_API.GetLogicalDriveProperties(drive.m_Adapter, drive.m_LogicalDrive, list, id);

  int status = -1, statusAt = -1;
  bool flag = false;
  {
    // Taken only after m_API has answered, so other readers do not wait for that call while this
    // one holds the lock.
    std::lock_guard<std::mutex> state(m_ReaderStateLock);
    for (size_t i = 0; i < list.size(); ++i) {
      PI::CProperty& p = list[i];
      const int pid = int(p.GetID());
      if (pid == 30017) {
        ChoiceValue(p, status);
        // The index is kept rather than a pointer, because the push_back of the estimate below may
        // move the list's elements.
        statusAt = int(i);
      } else if (pid == 30054) {
        int activity = 0;
        if (ChoiceValue(p, activity)) drive.m_Activity = activity;
        // An activity that cannot be read drops the estimate just as a finished one does. The -1
        // stands in for the progress, which this property does not carry.
        if (ChoiceValue(p, activity) && RunningActivity(activity))
          RefreshEstimate(drive.GetID(), -1);
        else
          DropEstimate(drive.GetID());
      } else if (pid == 30132 || pid == 30133 || pid == 30134 || pid == 30135 || pid == 30136 || pid == 30234) {
        int value = 0, minimum = 0, maximum = 0;
        unsigned step = 0;
        // Progress is taken only from a property with a nonzero supported client and a successful
        // read; otherwise m_Progress keeps its last value. If several of these ids qualify, the
        // last in the list wins.
        if (p.GetSupportedClient() != 0 && p.GetValue(value, minimum, maximum, step) == 0) drive.m_Progress = value;
      } else if (pid == 30230) {
        p.GetValue(flag);
      } else if (pid == 30007 && g_Build.m_NameBounds) {
        p.SetSizeLimits(1, 15);
      }
    }
    // This waits for the end of the loop, so activity and progress count wherever they stand in
    // the list. If the list carries neither, the values kept in the drive from an earlier read are
    // used.
    if (int(id) == 1 || int(id) == 30239) {
      if (RunningActivity(drive.m_Activity)) RefreshEstimate(drive.GetID(), drive.m_Progress);
      list.push_back(EstimateProperty(drive.GetID(), 23135));
    }
  }
  // The icon is chosen after the loop because 30230, which picks between the two icons of a pair,
  // may come after the status. Status 40095 gives 24040 with the flag set and 24039 without it.
  if (statusAt >= 0) {
    int icon;
    if (status == 40095)
      icon = flag ? 24040 : 24039;
    else if (status == 40094 || status == 40242)
      icon = flag ? 24038 : 24037;
    else
      icon = flag ? 24036 : 24035;
    list[size_t(statusAt)].SetIconID(icon);
  }
  if (int(id) == 1 || int(id) == 30126) {
    PI::CProperty p = MakeNumber(30126, drive.m_LogicalDrive);
    p.SetNameID(35002);
    p.SetHelpID(23129);
    list.push_back(p);
  }
  AddLocation(list, id, drive.m_Location);
  WRAPPER_TRACE(2, UNIT_LOGICALDRIVE).Format("LEAVE GetLogicalDriveProperties ()");
  return rc;
}

int IPLUGINAPI_IMPL::SetLogicalDriveProperty(CDWYVORMLIBLogicalDrive& drive, PI::CProperty& property) {
  WRAPPER_ENTER(UNIT_LOGICALDRIVE, "ENTER SetLogicalDriveProperty (%d)", drive.m_LogicalDrive);
  const int rc = m_API.SetLogicalDriveProperty(drive.m_Adapter, drive.m_LogicalDrive, property);
  WRAPPER_LEAVE(UNIT_LOGICALDRIVE, "LEAVE SetLogicalDriveProperty () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetLogicalDriveProperties(CDWYVORMLIBLogicalDrive& drive, std::vector<PI::CProperty>& list) {
  WRAPPER_ENTER(UNIT_LOGICALDRIVE, "ENTER SetLogicalDriveProperties (%d)", drive.m_LogicalDrive);
  const int rc = m_API.SetLogicalDriveProperties(drive.m_Adapter, drive.m_LogicalDrive, list);
  WRAPPER_LEAVE(UNIT_LOGICALDRIVE, "LEAVE SetLogicalDriveProperties () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::GetLogicalDriveOperations(CDWYVORMLIBLogicalDrive& drive, std::vector<PI::COperation>& list) {
  WRAPPER_ENTER(UNIT_LOGICALDRIVE, "ENTER GetLogicalDriveOperations (%d)", drive.m_LogicalDrive);
  list.clear();
  const int rc = m_API.GetLogicalDriveOperations(drive.m_Adapter, drive.m_LogicalDrive, list);
  WRAPPER_LEAVE(UNIT_LOGICALDRIVE, "LEAVE GetLogicalDriveOperations () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::CheckLogicalDriveOperation(CDWYVORMLIBLogicalDrive& drive, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_LOGICALDRIVE, "ENTER CheckLogicalDriveOperation (%d)", drive.m_LogicalDrive);
  const int rc = m_API.CheckLogicalDriveOperation(drive.m_Adapter, drive.m_LogicalDrive, operation);
  WRAPPER_LEAVE(UNIT_LOGICALDRIVE, "LEAVE CheckLogicalDriveOperation () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::ExecuteLogicalDriveOperation(CDWYVORMLIBLogicalDrive& drive, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_LOGICALDRIVE, "ENTER ExecuteLogicalDriveOperation (%d)", drive.m_LogicalDrive);
  const int op = int(operation.GetID());
  // Marked before the call, so the mark already stands while m_API works on the change.
  if (op == 50001 || op == 50050) BeginReconfiguration();
  const int rc = m_API.ExecuteLogicalDriveOperation(drive.m_Adapter, drive.m_LogicalDrive, operation);
  if (rc != 0) AbortReconfiguration();
  // Deleted: it leaves the tree at the next rescan even when its adapter
  // cannot be read then and keeps its last known objects.
  if (rc == 0 && op == 50050 && !DeletedByHost(drive.m_Adapter, drive.m_LogicalDrive))
    m_DeletedDrives.push_back({drive.m_Adapter, drive.m_LogicalDrive, m_HostChanges});
  WRAPPER_LEAVE(UNIT_LOGICALDRIVE, "LEAVE ExecuteLogicalDriveOperation () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
