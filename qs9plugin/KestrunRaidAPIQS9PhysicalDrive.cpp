// Physical-drive slots of the QS9 plug-in. A QS9 port carries one disk, at
// position 0; the plug-in addresses it by its device id on its adapter,
// 2 * channel, and a drive exists when that number is among the adapter's
// present disks. Drives report name, size, speed, status, activity and SMART
// state, and offer identify on and off and the clearing of the controller's
// event log; they take no setting.
#include <stdio.h>
#include <string.h>

#include "KestrunRaidAPIQS9.h"
#include "tlx/trace.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

#undef TRACE
// The macro is redefined here so that each trace line below carries this module's info and the
// SRC_PHYSICALDRIVE source tag.
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_PHYSICALDRIVE, __VA_ARGS__)

namespace {

// These ids are offered by PhysicalDriveGetOperationsNow and come back in op.OperationID or
// id.OperationID, so offering, running and checking must share the same constants.
constexpr int OP_IDENTIFY_ON = 7011;
constexpr int OP_IDENTIFY_OFF = 7012;
constexpr int OP_CLEAR_LOG = 7001;
// Room for a vendor or model text of the library's device names (at most
// 39 characters).
constexpr unsigned NAME_PART = 48;

// The disk's device id on its adapter, whose controller object the slot has
// selected: the library adds the adapter's place in the driver's numbering.
int DiskNumber(const CIdentificationInfo& id) { return static_cast<uint8_t>(2 * id.ChannelID); }

// The driver's number of the drive's port, which tells the drives of the two
// adapters apart.
int32_t DriverChannel(const CIdentificationInfo& id) { return 4 * id.AdapterID + id.ChannelID; }

// Copies at most size - 1 characters and always terminates (size > 0).
void BoundedCopy(char* dst, const char* src, size_t length, unsigned size) {
  // With size 0 there is no room even for the terminator, and the unsigned size - 1 would wrap and
  // defeat the limit below. Otherwise a text of 60 characters with size 48 is cut to 47, with the
  // terminator at dst[47].
  if (size == 0) return;
  if (length > size - 1) length = size - 1;
  memcpy(dst, src, length);
  dst[length] = '\0';
}

// Maps the timing mode to a rate number. A mode without a case of its own, reDiskTimingUnknown
// included, falls to the default and reports 150.
int TransferRate(raeDiskTiming timing) {
  switch (timing) {
    case reDiskTimingUDMA4: return 66;
    case reDiskTimingUDMA3: return 45;
    case reDiskTimingUDMA2: return 33;
    case reDiskTimingUDMA1: return 24;
    case reDiskTimingUDMA0: return 16;
    case reDiskTimingDMA2: return 16;
    case reDiskTimingDMA1: return 11;
    case reDiskTimingDMA0: return 5;
    case reDiskTimingUDMA5: return 100;
    default: return 150;
  }
}

// The assignment decides first; functional state counts only for an assigned disk, and maintenance
// only for one that needs rebuilding. In each pair the first code is for a failing SMART state,
// the second for the rest: assigned, needing a rebuild and rebuilding gives 2143, or 2228 with
// smartFail. A code added here must also go into kStatusChoices.
int DriveStatus(raeDiskFunctionalStatus functional, raeDiskAssignmentStatus assignment,
                raeDiskMaintenanceActivity maintenance, bool smartFail) {
  switch (assignment) {
    case reDiskFree: return smartFail ? 2231 : 2146;
    case reDiskSpare: return smartFail ? 2229 : 2144;
    case reDiskAssigned:
      if (functional == reDiskFunctional) return smartFail ? 2227 : 2140;
      if (functional == reDiskFunctionalNeedsRebuilding) {
        if (maintenance == raeMaintenanceRebuilding) return smartFail ? 2228 : 2143;
        return smartFail ? 2233 : 2068;
      }
      // An assigned disk in any other functional state, the unknown one included, ends here.
      return smartFail ? 2232 : 2142;
    // An unrecognised assignment gives 2000 whatever smartFail says.
    default: return 2000;
  }
}

// Builds a parameterless basic operation; the entries differ only in id and confirmation type.
// OP_BASIC is also the one type that PhysicalDriveExecuteOperation accepts.
COperationInfo DriveOperation(int id, int confirmation) {
  COperationInfo op;
  op.OperationID = id;
  op.Type = QUORPLUGIN::OP_BASIC;
  op.ParameterCount = 0;
  op.AccessType = 2;
  op.JobType = 1;
  op.ConfirmationType = confirmation;
  op.OperationGroup = 0;
  op.Word11 = 1;
  op.ActionType = 0;
  return op;
}

}  // namespace

// Splits at the first blank, so "ABC X100 Y" gives vendor "ABC" and model "X100 Y". The result is
// 0 on every path; callers tell a missing part by its empty text.
int IQUORAPI_IMPL::SplitName(const char* name, char* vendor, char* model, unsigned size) {
  // The caller's buffers are cleared first: an empty name leaves no stale text.
  if (size > 0) {
    // Each pointer is tested on its own because the null check comes later: if one buffer is null,
    // the other is still cleared.
    if (vendor != nullptr) vendor[0] = '\0';
    if (model != nullptr) model[0] = '\0';
  }
  if (name == nullptr || vendor == nullptr || model == nullptr || size == 0) return 0;
  const size_t length = strlen(name);
  if (length == 0) return 0;
  const char* blank = strchr(name, ' ');
  if (blank != nullptr) {
    BoundedCopy(vendor, name, static_cast<size_t>(blank - name), size);
    BoundedCopy(model, blank + 1, strlen(blank + 1), size);
  } else {
    // Without a blank the whole name, prefix included, becomes the model, and the vendor is either
    // derived from the "ST" prefix or set to "--". The vendor is therefore never empty on this
    // path.
    const char* v = strncmp(name, "ST", 2) == 0 ? "SEAGATE" : "--";
    BoundedCopy(vendor, v, strlen(v), size);
    BoundedCopy(model, name, length, size);
  }
  return 0;
}

// Gate for the slots that address a drive: returns 8, 9 or 10 for a bad adapter, channel or drive,
// else 0 with the adapter selected. Library calls that follow rely on that selection, so they must
// come after this check and under the same slot lock.
int IQUORAPI_IMPL::CheckPhysicalDrive(const CIdentificationInfo& id, const char* slot, bool needDisk) {
  // The unsigned cast covers negative ids too: -1 becomes 4294967295 and fails the comparison. The
  // channel test below works the same way and lets 0 to 3 through.
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    TRACE(2, "LEAVE %s -> PE_INVALID_ADAPTER_ID", slot);
    return 8;
  }
  if (static_cast<uint32_t>(id.ChannelID) > 3) {
    TRACE(2, "LEAVE %s -> PE_INVALID_CHANNEL_ID", slot);
    return 9;
  }
  if (id.DeviceID != 0) {
    TRACE(2, "LEAVE %s -> PE_INVALID_PHYSICALDRIVE_ID", slot);
    return 10;
  }
  // Callers that refuse every request anyway pass false, so an empty port gets their own error
  // code instead of 10.
  if (needDisk) {
    AdapterInfo* info = Adapter(id.AdapterID);
    const int32_t disk = DiskNumber(id);
    bool present = false;
    // A null adapter record leaves present false and so ends in 10. The scan is held to both
    // diskCount and MAX_DISKS; channel 3, for example, looks for disk 6.
    for (int i = 0; info != nullptr && i < info->diskCount && i < MAX_DISKS && !present; ++i)
      present = info->diskIds[i] == disk;
    if (!present) {
      TRACE(2, "LEAVE %s -> PE_INVALID_PHYSICALDRIVE_ID", slot);
      return 10;
    }
  }
  // Selection comes last, so an id refused above does not reach raSelectAdapter.
  raSelectAdapter(static_cast<ULONG>(id.AdapterID));
  return 0;
}

int IQUORAPI_IMPL::PhysicalDriveGetParameters(CIdentificationInfo& id, QUORPLUGIN::CPhysicalDriveParameters& out) {
  // The lambda holds id and out by reference, so it may run only while this call is active. The
  // same holds for the other HostRead wrappers below.
  return HostRead(kSlotPhysicalDriveGetParameters, id, out, [&] { return PhysicalDriveGetParametersNow(id, out); });
}

int IQUORAPI_IMPL::PhysicalDriveGetParametersNow(CIdentificationInfo& id,
                                                 QUORPLUGIN::CPhysicalDriveParameters& params) {
  TLX::Threading::CSyncGuard guard;
  // The lock is taken before the check because the check changes the selected adapter. The readers
  // pass false as the last argument; the slots that set, execute or check pass true.
  SlotLock(guard, id.AdapterID, false);
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveGetParameters", true)) return r;
  params.Words[0] = 0;
  return 0;
}

int IQUORAPI_IMPL::PhysicalDriveGetProperties(CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotPhysicalDriveGetProperties, id, out, [&] { return PhysicalDriveGetPropertiesNow(id, out); });
}

// Each library read stands alone: a failure sets the result to 3 and skips the properties that
// depend on it, but the rest are still gathered. A return of 3 can therefore come with a partly
// filled list.
int IQUORAPI_IMPL::PhysicalDriveGetPropertiesNow(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& list) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  // Cleared before the check, so a refused id leaves an empty list and not the caller's old
  // entries.
  list.clear();
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveGetProperties", true)) return r;
  const int disk = DiskNumber(id);
  int result = 0;

  char name[64] = {};
  raeStatus ret = raGetDeviceName(disk, name);
  if (ret == reSOK) {
    // Forces an end to the text, since SplitName runs strlen and strchr on it.
    name[sizeof(name) - 1] = '\0';
    char vendor[NAME_PART], model[NAME_PART];
    SplitName(name, vendor, model, NAME_PART);
    if (vendor[0] != '\0') {
      CPropertyInfo p(1073, -1, false);
      p.CreateString(vendor);
      list.push_back(p);
    }
    if (model[0] != '\0') {
      CPropertyInfo p(1074, -1, false);
      p.CreateString(model);
      list.push_back(p);
    }
    // Two parts of at most 47 characters, the separators, a one-digit channel and the terminator
    // need 100 bytes, so the 112 here suffice. Vendor "ABC", model "X100" and channel 2 give "ABC
    // X100 (2)".
    char full[2 * NAME_PART + 16];
    snprintf(full, sizeof(full), "%s %s (%d)", vendor, model, id.ChannelID);
    CPropertyInfo p(1048, -1, false);
    p.CreateString(full);
    list.push_back(p);
  } else {
    TRACE(16, "PhysicalDriveGetProperties (raGetDeviceName) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  // 1201 and 1202 carry fixed values that are not read from the disk, so they are listed even when
  // library reads fail.
  int only = 2301;
  CPropertyInfo p1201(1201, -1, false);
  p1201.CreateChoice(2301, &only, 1);
  list.push_back(p1201);
  CPropertyInfo p1202(1202, -1, false);
  p1202.CreateLong(7200);
  p1202.SetUnits(2269);
  list.push_back(p1202);

  int blocks = 0, blockSize = 0;
  ret = raGetDiskSize(disk, &blocks, &blockSize);
  if (ret == reSOK) {
    // Both factors are widened before multiplying, as an int product would overflow from 4194304
    // blocks of 512 bytes on. The shift divides by 1048576 and rounds down: 156250000 blocks of
    // 512 bytes give 76293.
    const long long mb = (static_cast<long long>(blocks) * static_cast<long long>(blockSize)) >> 20;
    // The same size is reported under both property ids.
    for (int pid : {1070, 1069}) {
      CPropertyInfo p(pid, -1, false);
      p.CreateLong(mb);
      p.SetUnits(2255);
      list.push_back(p);
    }
  } else {
    TRACE(16, "PhysicalDriveGetProperties (raGetDiskSizeEx) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  raeDiskTiming timing = reDiskTimingUnknown;
  ret = raGetDiskTiming(disk, &timing);
  if (ret == reSOK) {
    CPropertyInfo p(1062, -1, false);
    p.CreateLong(TransferRate(timing));
    p.SetUnits(2266);
    list.push_back(p);
  } else {
    TRACE(16, "PhysicalDriveGetProperties (RAID_GETINFO_DISKTIMING) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  // Both settings shape the status below; one that was not read leaves the
  // read failed rather than shaped by a default.
  BOOL smartOn = 0;
  // smartOn only decides whether 1067 is listed; a failing SMART state changes the 1058 status
  // even when the setting is off.
  ret = GetOnOffSetting(raSmartCheckEnabled, smartOn);
  if (ret != reSOK) {
    TRACE(16, "PhysicalDriveGetProperties (raSmartCheckEnabled) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }
  // The policy matters only for a synchronizing disk, where it picks between two activity codes.
  raeErrorPolicy policy = reFix;
  ret = raInconsistencyPolicy(reGET, &policy);
  if (ret != reSOK) {
    TRACE(16, "PhysicalDriveGetProperties (raInconsistencyPolicy) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  raeDiskFunctionalStatus functional = raeDiskFunctionalStatusUnknown;
  raeDiskAssignmentStatus assignment = raeDiskAssignmentStatusUnknown;
  raeDiskMaintenanceActivity maintenance = raeMaintenanceNone;
  raeDiskSMARTStatus smart = raeSMARTUnknown;
  ret = raGetDiskStatus(disk, &functional, &assignment, &maintenance, &smart);
  if (ret == reSOK) {
    // Holds each code DriveStatus can return, so the current value is always among the choices.
    // The count of 13 passed below must follow the array's length.
    static int kStatusChoices[] = {2146, 2231, 2140, 2227, 2142, 2232, 2143, 2228, 2068, 2233, 2144, 2229, 2000};
    CPropertyInfo status(1058, -1, false);
    status.CreateChoice(DriveStatus(functional, assignment, maintenance, smart == raeSMARTFail), kStatusChoices, 13);
    list.push_back(status);

    // 2000 must stay last: the count passed below is 11, which hides it, unless the activity
    // itself is 2000, when all 12 are offered.
    int activityChoices[12] = {2152, 2143, 2203, 2154, 2268, 2202, 2267, 2155, 2204, 2153, 2201, 2000};
    int activity = 2000;
    switch (static_cast<int>(maintenance)) {
      case raeMaintenanceNone: activity = 2152; break;
      case raeMaintenanceRebuilding: activity = 2143; break;
      // Synchronizing reports 2268 when the policy is to fix inconsistencies and 2154 otherwise.
      case raeMaintenanceSynchronizing: activity = policy == reFix ? 2268 : 2154; break;
      case raeMaintenanceConverting: activity = 2155; break;
      case raeMaintenanceRaid5Initializing: activity = 2153; break;
      default: break;
    }
    CPropertyInfo p1063(1063, -1, false);
    p1063.CreateChoice(activity, activityChoices, activity == 2000 ? 12 : 11);
    list.push_back(p1063);

    // With the check off or the SMART state unknown the property is left out, so that false means
    // a state read as OK. True means failing.
    if (smartOn && (smart == raeSMARTFail || smart == raeSMARTOK)) {
      CPropertyInfo p1067(1067, -1, false);
      p1067.CreateBoolean(smart == raeSMARTFail);
      list.push_back(p1067);
    }
  } else {
    TRACE(16, "PhysicalDriveGetProperties (raGetDiskStatus) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  CPropertyInfo p1036(1036, -1, false);
  // One member serves all adapters, so at most one drive shows as identifying. Adapter 1, channel
  // 2 compares as 6; the idle value -1 matches no drive, since a checked id gives 0 or more.
  p1036.CreateBoolean(m_IdentifyChannel == DriverChannel(id));
  p1036.SetDisplay(1);
  list.push_back(p1036);
  return result;
}

// A bad id is reported first as 8, 9 or 10; any property on a valid slot is then refused with 4.
int IQUORAPI_IMPL::PhysicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo&) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveSetProperty", false)) return r;
  TRACE(2, "LEAVE PhysicalDriveSetProperty -> PE_INVALID_PROPERTY");
  return 4;
}

// The list is not looked at, so even an empty one is refused with 4.
int IQUORAPI_IMPL::PhysicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveSetProperties", false)) return r;
  TRACE(2, "LEAVE PhysicalDriveSetProperties -> PE_INVALID_PROPERTY");
  return 4;
}

int IQUORAPI_IMPL::PhysicalDriveGetOperations(CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  return HostRead(kSlotPhysicalDriveGetOperations, id, out, [&] { return PhysicalDriveGetOperationsNow(id, out); });
}

int IQUORAPI_IMPL::PhysicalDriveGetOperationsNow(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  ops.clear();
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveGetOperations", true)) return r;
  // The operations are listed whatever the identify state; whether one fits at the moment is
  // answered by PhysicalDriveCheckOperation.
  ops.push_back(DriveOperation(OP_IDENTIFY_ON, 10));
  ops.push_back(DriveOperation(OP_IDENTIFY_OFF, 10));
  ops.push_back(DriveOperation(OP_CLEAR_LOG, 13));
  return 0;
}

// Returns 5 for an operation of the wrong type or id, 3 when the library call fails, and the
// check's own code for a bad drive.
int IQUORAPI_IMPL::PhysicalDriveExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  TRACE(2, "ENTER PhysicalDriveExecuteOperation()");
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveExecuteOperation", true)) return r;
  if (op.Type != QUORPLUGIN::OP_BASIC) {
    TRACE(2, "LEAVE PhysicalDriveExecuteOperation -> PE_INVALID_OPERATION");
    return 5;
  }
  int result = 0;
  const ULONG channel = static_cast<ULONG>(id.ChannelID);
  switch (op.OperationID) {
    case OP_IDENTIFY_ON:
    case OP_IDENTIFY_OFF: {
      const UCHAR on = op.OperationID == OP_IDENTIFY_ON ? 1 : 0;
      // This call takes the plain channel on the selected adapter, not the doubled disk number the
      // other reads use.
      raeStatus ret = raZOTIdentifyDrive(channel, on);
      if (ret != reSOK) {
        TRACE(16, "PhysicalDriveExecuteOperation (raZOTIdentifyDrive) failed, ret=%d", static_cast<int>(ret));
        result = 3;
      } else if (on) {
        // The state changes only after the library reports success, so a failed start or stop
        // leaves the earlier value for property 1036 and PhysicalDriveCheckOperation.
        m_IdentifyChannel = DriverChannel(id);
        TRACE(4, "start (%d) identify on channel %d", 1, id.ChannelID);
      } else {
        m_IdentifyChannel = -1;
        TRACE(4, "stop (%d) identify  on channel %d", 0, id.ChannelID);
      }
      break;
    }
    case OP_CLEAR_LOG: {
      // No disk is passed, so the request is the same whichever drive of the adapter it comes
      // through.
      raeStatus ret = raClearLog();
      if (ret != reSOK) {
        TRACE(2, "PhysicalDriveExecuteOperation raClearLog () error %d", static_cast<int>(ret));
        result = 3;
      }
      break;
    }
    default:
      TRACE(2, "LEAVE PhysicalDriveExecuteOperation -> PE_INVALID_OPERATION");
      result = 5;
      break;
  }
  TRACE(2, "LEAVE PhysicalDriveExecuteOperation()");
  return result;
}

int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotPhysicalDriveGetAdvancedOperationParameters, id, out,
                  [&] { return PhysicalDriveGetAdvancedOperationParametersNow(id, out); });
}

// Chooses the parameter by id.OperationID, which the caller must set beforehand. Any id other than
// the two handled here returns 5 with an empty list.
int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParametersNow(CIdentificationInfo& id,
                                                                  VCWrap::TVector<CPropertyInfo>& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  params.clear();
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveGetAdvancedOperationParameters", true)) return r;
  if (id.OperationID == 5010) {
    CPropertyInfo p(3012, -1, false);
    p.CreateRange(0, 0, 100);
    params.push_back(p);
    return 0;
  }
  if (id.OperationID == 7000) {
    CPropertyInfo p(3015, -1, false);
    char empty[1] = "";
    p.CreateString(empty);
    params.push_back(p);
    return 0;
  }
  TRACE(2, "LEAVE PhysicalDriveGetAdvancedOperationParameters -> PE_INVALID_OPERATION");
  return 5;
}

// The parameters are ignored: once the drive is found present, every advanced operation is refused
// with 5.
int IQUORAPI_IMPL::PhysicalDriveExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>&) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveExecuteAdvancedOperation", true)) return r;
  TRACE(2, "LEAVE PhysicalDriveExecuteAdvancedOperation -> PE_INVALID_OPERATION");
  return 5;
}

// Answers 0 without checking the id, taking the lock or selecting an adapter.
int IQUORAPI_IMPL::PhysicalDriveCheckOperationGroup(CIdentificationInfo&) { return 0; }

// Returns 1 when the operation does not fit the identify state and 0 when it does; ids other than
// the two identify ones pass for any present drive.
int IQUORAPI_IMPL::PhysicalDriveCheckOperation(CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckPhysicalDrive(id, "PhysicalDriveCheckOperation", true)) return r;
  // A running identify blocks a start on every drive, its own included. With m_IdentifyChannel at
  // 1, only adapter 0, channel 1 passes the stop test below.
  if (id.OperationID == OP_IDENTIFY_ON && m_IdentifyChannel != -1) return 1;
  if (id.OperationID == OP_IDENTIFY_OFF && m_IdentifyChannel != DriverChannel(id)) return 1;
  return 0;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
