// Physical-drive handlers (disks, tapes and enclosure devices): forwarding,
// the estimate of a running activity, the status icon by state and use, the
// drive's number and location.
#include "piHandlers.h"

namespace NAMESPACE_piDWYVormLib {

namespace {

// Calls for disks, tapes and enclosure devices go to m_API by adapter, port and target.
// GetPhysicalDriveProperties walks the returned list under m_ReaderStateLock to collect status,
// activity, progress and flag, adds the estimate, and chooses the icon once the lock is released.
// For a disk, DiskIcon maps the status to an icon, and DiskUsedByLogicalDrive supplies the
// membership it needs for two of the states. The estimates share one list with the logical drives,
// told apart by object id.
int DiskIcon(int status, bool used, bool flag) {
  auto pick = [flag](int off, int on) { return flag ? on : off; };
  switch (status) {
    case 40095:
    case 40181: return used ? pick(24050, 24051) : pick(24015, 24016);
    case 40038:
    case 40182: return pick(24050, 24051);
    case 40259: return pick(24015, 24016);
    case 40023: return 24017;
    case 40093: return pick(24052, 24053);
    case 40096:
    case 40177: return pick(24056, 24057);
    case 40097: return pick(24021, 24022);
    case 40098: return pick(24005, 24006);
    case 40176: return pick(24054, 24055);
    case 40178: return pick(24023, 24024);
    case 40179: return pick(24007, 24008);
    case 40180: return pick(24013, 24014);
    default: return pick(24011, 24012);
  }
}

}  // namespace

// Whether a logical drive of the disk's adapter has the disk among its
// members; a configuration that cannot be read only skips that drive.
bool IPLUGINAPI_IMPL::DiskUsedByLogicalDrive(const CDWYVORMLIBPhysicalDrive& disk) {
  for (const CDWYVORMLIBLogicalDrive& l : m_LogicalDrives) {
    if (l.m_Adapter != disk.m_Adapter) continue;
    PI::COperation config;
    // Operation 50005 hands the drive's configuration back in the operation object. It goes
    // straight to m_API, past the wrapper's own ExecuteLogicalDriveOperation, so no
    // reconfiguration mark is touched by a mere read.
    config.SetID(50005);
    if (m_API.ExecuteLogicalDriveOperation(l.m_Adapter, l.m_LogicalDrive, config) != 0 ||
        config.GetLogicalDriveCount() < 1)
      continue;
    // The count check above makes index 0 valid.
    const PI::CLogicalDrive& drive = config.GetLogicalDrive(0);
    for (int c = 0; c < drive.GetContainerCount(); ++c) {
      // Members sit inside containers, so each container is searched; the disk is matched by
      // object id, not by port and target.
      const PI::CContainer& container = drive.GetContainer(c);
      for (int d = 0; d < container.GetDriveCount(); ++d)
        if (container.GetDrive(d).GetObjectID() == disk.GetID()) return true;
    }
  }
  return false;
}

int IPLUGINAPI_IMPL::GetPhysicalDriveProperties(CDWYVORMLIBPhysicalDrive& drive, std::vector<PI::CProperty>& list,
                                                PI::_PROPERTY_ID id) {
  WRAPPER_ENTER(UNIT_PHYSICALDRIVE, "ENTER GetPhysicalDriveProperties (%d)", drive.m_Target);
  list.clear();
  const int rc = m_API.GetPhysicalDriveProperties(drive.m_Adapter, drive.m_Port, drive.m_Target, list, id);

  int status = -1, statusAt = -1;
  bool flag = false;
  {
    // The m_API call above is outside this lock, and so is the membership search below, which may
    // make many calls of its own.
    std::lock_guard<std::mutex> state(m_ReaderStateLock);
    for (size_t i = 0; i < list.size(); ++i) {
      PI::CProperty& p = list[i];
      const int pid = int(p.GetID());
      if (pid == 30017) {
        ChoiceValue(p, status);
        statusAt = int(i);
      } else if (pid == 30054) {
        int activity = 0;
        const bool read = ChoiceValue(p, activity);
        if (read) drive.m_Activity = activity;
        // The record is started without a progress here; the step after the loop supplies the real
        // one or drops the record again.
        if (read && RunningActivity(activity))
          RefreshEstimate(drive.GetID(), -1);
        else
          DropEstimate(drive.GetID());
      } else if (pid == 30130 || pid == 30131 || pid == 30136) {
        int value = 0, minimum = 0, maximum = 0;
        unsigned step = 0;
        if (p.GetSupportedClient() != 0 && p.GetValue(value, minimum, maximum, step) == 0) drive.m_Progress = value;
      } else if (pid == 30230) {
        p.GetValue(flag);
      }
    }
    if (int(id) == 1 || int(id) == 30239) {
      if (RunningActivity(drive.m_Activity)) {
        // A running activity with negative progress has nothing to estimate from. The record begun
        // in the loop is removed, and EstimateProperty then gives an empty text with supported
        // client 0. With a progress of 40 the record is refreshed and its text shown.
        if (drive.m_Progress < 0)
          DropEstimate(drive.GetID());
        else
          RefreshEstimate(drive.GetID(), drive.m_Progress);
      }
      list.push_back(EstimateProperty(drive.GetID(), 23109));
    }
  }
  if (statusAt >= 0) {
    // Stays -1 for a drive that is neither disk nor enclosure, such as a tape, and the icon that
    // came from m_API is then left alone.
    int icon = -1;
    if (drive.GetType() == KIND_PHYSICAL_DISK) {
      // The search runs one configuration read for each logical drive on the adapter, so it is
      // made only for the two states where DiskIcon looks at the result. With the flag clear,
      // 40095 gives 24050 for a member disk and 24015 for a free one.
      const bool used = (status == 40095 || status == 40181) && DiskUsedByLogicalDrive(drive);
      icon = DiskIcon(status, used, flag);
    } else if (drive.GetType() == KIND_ENCLOSURE) {
      icon = status == 40095 ? 24032 : status == 40150 ? 24034 : 24033;
    }
    if (icon >= 0) list[size_t(statusAt)].SetIconID(icon);
  }
  // On a SCSI channel the drive's number is its target, given as 30123; elsewhere it is its port,
  // given as 30125. Target 3 on a channel thus shows as 30123 with value 3, and 30125 is not
  // added.
  if (drive.m_PortKind == KIND_SCSI_CHANNEL) {
    if (int(id) == 1 || int(id) == 30123) {
      PI::CProperty p = MakeNumber(30123, drive.m_Target);
      p.SetHelpID(drive.GetType() == KIND_ENCLOSURE ? 23144 : 23115);
      list.push_back(p);
    }
  } else if (int(id) == 1 || int(id) == 30125) {
    PI::CProperty p = MakeNumber(30125, drive.m_Port);
    p.SetHelpID(23099);
    list.push_back(p);
  }
  AddLocation(list, id, drive.m_Location);
  WRAPPER_LEAVE(UNIT_PHYSICALDRIVE, "LEAVE GetPhysicalDriveProperties () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::SetPhysicalDriveProperty(CDWYVORMLIBPhysicalDrive& drive, PI::CProperty& property) {
  WRAPPER_ENTER(UNIT_PHYSICALDRIVE, "ENTER SetPhysicalDriveProperty (%d)", drive.m_Target);
  const int rc = m_API.SetPhysicalDriveProperty(drive.m_Adapter, drive.m_Port, drive.m_Target, property);
  WRAPPER_LEAVE(UNIT_PHYSICALDRIVE, "LEAVE SetPhysicalDriveProperty () -> %d", rc);
  return rc;
}

// One call carries the whole list, and its single code is returned unchanged.
int IPLUGINAPI_IMPL::SetPhysicalDriveProperties(CDWYVORMLIBPhysicalDrive& drive, std::vector<PI::CProperty>& list) {
  WRAPPER_ENTER(UNIT_PHYSICALDRIVE, "ENTER SetPhysicalDriveProperties (%d)", drive.m_Target);
  const int rc = m_API.SetPhysicalDriveProperties(drive.m_Adapter, drive.m_Port, drive.m_Target, list);
  WRAPPER_LEAVE(UNIT_PHYSICALDRIVE, "LEAVE SetPhysicalDriveProperties () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::GetPhysicalDriveOperations(CDWYVORMLIBPhysicalDrive& drive, std::vector<PI::COperation>& list) {
  WRAPPER_ENTER(UNIT_PHYSICALDRIVE, "ENTER GetPhysicalDriveOperations (%d)", drive.m_Target);
  list.clear();
  const int rc = m_API.GetPhysicalDriveOperations(drive.m_Adapter, drive.m_Port, drive.m_Target, list);
  WRAPPER_LEAVE(UNIT_PHYSICALDRIVE, "LEAVE GetPhysicalDriveOperations () -> %d", rc);
  return rc;
}

int IPLUGINAPI_IMPL::CheckPhysicalDriveOperation(CDWYVORMLIBPhysicalDrive& drive, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_PHYSICALDRIVE, "ENTER CheckPhysicalDriveOperation (%d)", drive.m_Target);
  const int rc = m_API.CheckPhysicalDriveOperation(drive.m_Adapter, drive.m_Port, drive.m_Target, operation);
  WRAPPER_LEAVE(UNIT_PHYSICALDRIVE, "LEAVE CheckPhysicalDriveOperation () -> %d", rc);
  return rc;
}

// No busy mark and no record of the change is made here, unlike the logical-drive version; the
// result is m_API's alone.
int IPLUGINAPI_IMPL::ExecutePhysicalDriveOperation(CDWYVORMLIBPhysicalDrive& drive, PI::COperation& operation) {
  WRAPPER_ENTER(UNIT_PHYSICALDRIVE, "ENTER ExecutePhysicalDriveOperation (%d)", drive.m_Target);
  const int rc = m_API.ExecutePhysicalDriveOperation(drive.m_Adapter, drive.m_Port, drive.m_Target, operation);
  WRAPPER_LEAVE(UNIT_PHYSICALDRIVE, "LEAVE ExecutePhysicalDriveOperation () -> %d", rc);
  return rc;
}

}  // namespace NAMESPACE_piDWYVormLib
