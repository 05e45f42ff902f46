// Adapter operations of the QS9 plug-in: rescan, delete all arrays, the two
// battery readings, their checks, and logical-drive creation in two phases
// (requests collected by AdapterCreateLogicalDriveEx, created at the commit).
#include <stdio.h>
#include <string.h>

#include <new>

#include "KestrunRaidAPIQS9.h"
#include "tlx/trace.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

#undef TRACE
// Replaces a TRACE macro that an included header may have defined, so that messages from here
// carry this plug-in's module and the adapter source.
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_ADAPTER, __VA_ARGS__)

namespace {

constexpr int OP_RESCAN = 5000;
constexpr int OP_DELETE_ALL = 8026;
constexpr int OP_DELETE_CHECK = 8025;
constexpr int OP_ID_BATTERY_TEMPERATURE = 5019;
constexpr int OP_ID_BATTERY_VOLTAGE = 5020;
constexpr int OP_PROGRESS = 5010;
constexpr int PARAM_BATTERY = 3017;
constexpr int EVENT_RESCANNED = 10038;
// The driver's disk list of one array holds eight disks.
constexpr size_t MAX_MEMBERS = 8;

// Spreads a twelve-number row over the fields by position. The order of the numbers in the k
// tables below is therefore fixed: moving one changes the meaning of all after it.
COperationInfo Operation(const int32_t (&w)[12]) {
  COperationInfo op;
  op.OperationID = w[0];
  op.Type = w[1];
  op.ParameterCount = w[2];
  op.AccessType = w[3];
  op.JobType = w[4];
  op.Word6 = w[5];
  op.Word7 = w[6];
  op.Word8 = w[7];
  op.ConfirmationType = w[8];
  op.OperationGroup = w[9];
  op.Word11 = w[10];
  op.ActionType = w[11];
  return op;
}

// The first number of a row must equal the matching OP_ constant, because the execute and check
// methods compare the id the host sends back with those constants.
const int32_t kRescan[12] = {5000, 2, 0, 1, 1, 0, 0, 0, 10, 0, 1, 0};
const int32_t kDeleteAll[12] = {8026, 2, 0, 2, 1, 0, 0, 0, 13, 0, 1, 20106};
// The third number, ParameterCount 1, agrees with the single property that
// AdapterGetAdvancedOperationParametersNow returns and AdapterExecuteAdvancedOperationNow expects
// in list[0].
const int32_t kTemperature[12] = {5019, 3, 1, 1, 1, 0, 0, 0, 10, 0, 1, 20107};
const int32_t kVoltage[12] = {5020, 3, 1, 1, 1, 0, 0, 0, 10, 0, 1, 20107};

raeRaidMode ModeOf(int level) {
  switch (level) {
    case 2012: return reRaidModeMirroring;
    case 2017: return reRaidModeParityDistributed;
    case 2021: return reRaidModeStripeMirroring;
    case 2024: return reRaidModeSpan;
    case 2025:
    case 2026: return reRaidModeJBOD;
    // An unlisted level is not refused but becomes striping. That includes 2010, which property
    // 1012 of the adapter offers.
    default: return reRaidModeStriping;
  }
}

int StripeKb(int code) {
  switch (code) {
    case 2098: return 16;
    case 2099: return 32;
    case 2101: return 128;
    // Code 2100, which property 1038 offers, arrives here and gives 64, as does a code that is not
    // known at all.
    default: return 64;
  }
}

// Members in use of a container: no more than its list holds.
size_t Members(const QUORPLUGIN::CContainerInfo& c) {
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size. A
  // count of 3 with a list of two gives 2, so callers can index up to the result.
  size_t n = c.DriveCount > 0 ? static_cast<size_t>(c.DriveCount) : 0;
  return n < c.Drives.size() ? n : c.Drives.size();
}

size_t Containers(const QUORPLUGIN::CLogicalDriveCreationInfoEx& r) {
  size_t n = r.ContainerCount > 0 ? static_cast<size_t>(r.ContainerCount) : 0;
  return n < r.Containers.size() ? n : r.Containers.size();
}

// One member on the adapter is enough to claim the request. Members on a second adapter do not
// matter here; InternalCreateLogicalDrive refuses such a mixture. A request without members
// matches no adapter.
bool OnAdapter(const QUORPLUGIN::CLogicalDriveCreationInfoEx& r, int32_t adapter) {
  for (size_t c = 0; c < Containers(r); ++c)
    for (size_t m = 0; m < Members(r.Containers[c]); ++m)
      if (r.Containers[c].Drives[m].AdapterID == adapter) return true;
  return false;
}

// Relies on the order of the enumerators: each activity between rebuilding and RAID 5 initializing
// counts as busy, so a value inserted between them does too.
bool Busy(raeArrayActivityStatus a) { return a >= reArrayEngineRebuilding && a <= reArrayRaid5Initializing; }

}  // namespace

int IQUORAPI_IMPL::AdapterGetOperations(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  return HostRead(kSlotAdapterGetOperations, id, out, [&] { return AdapterGetOperationsNow(id, out); });
}

int IQUORAPI_IMPL::AdapterGetOperationsNow(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& list) {
  TLX::Threading::CSyncGuard guard;
  // Taken before Adapter() is called, since scans rebuild the adapter records under this lock.
  // False asks for the read side, true for the write side.
  SlotLock(guard, id.AdapterID, false);
  list.clear();
  AdapterInfo* info = Adapter(id.AdapterID);
  if (info == nullptr) {
    TRACE(2, "LEAVE GetAdapterOperations -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  list.push_back(Operation(kRescan));
  list.push_back(Operation(kDeleteAll));
  // AdapterGetPropertiesNow updates this flag from the controller, so the two readings appear or
  // vanish in step with the battery it last found.
  if (info->batteryPresent) {
    list.push_back(Operation(kTemperature));
    list.push_back(Operation(kVoltage));
  }
  return 0;
}

int IQUORAPI_IMPL::AdapterExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  TLX::Threading::CSyncGuard guard;
  // Both operations change the adapter's record, so the write side is needed. DeleteArray and
  // ForgetArray take no slot lock themselves and depend on this one.
  SlotLock(guard, id.AdapterID, true);
  AdapterInfo* info = Adapter(id.AdapterID);
  if (info == nullptr) {
    TRACE(2, "LEAVE AdapterExecuteOperation -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  if (op.Type != QUORPLUGIN::OP_BASIC) {
    TRACE(2, "LEAVE AdapterExecuteOperation -> PE_INVALID_OPERATION");
    return 5;
  }
  const unsigned adapter = static_cast<unsigned>(id.AdapterID);
  // The delete and status calls name an array but no adapter. The selection made here decides
  // which controller DeleteArray reaches.
  raSelectAdapter(adapter);
  // The info pointer must not be used after the scan, because a failed scan can remove the record
  // it points to.
  if (op.OperationID == OP_RESCAN) {
    // Its own adapter only: another's record is read under that one's lock.
    ScanAdapter(adapter, TLXX::CConfigManager::Enumerate());
    QueueEvent(adapter, EVENT_RESCANNED);
    m_IdleCount = 0;
    return 0;
  }
  if (op.OperationID == OP_DELETE_ALL) {
    // Stops at the first array the driver keeps, so that a mounted or
    // busy array is reported rather than silently left behind.
    for (int k = info->arrayCount - 1; k >= 0; --k) {
      // Positions past the table hold no id, so a count larger than the table is stepped over
      // until k is inside it.
      if (k >= MAX_ARRAYS) continue;
      // A success makes ForgetArray close the gap in arrayIds. Counting down keeps the positions
      // still to come in place: with ids 0, 1, 2 the loop deletes 2, then 1, then 0. Counting up
      // would delete 0, find 2 at position 1 and miss array 1.
      int r = DeleteArray(adapter, info->arrayIds[k]);
      // Arrays deleted before the failure stay deleted and are already gone from the record.
      if (r != 0) return r;
    }
    return 0;
  }
  TRACE(2, "LEAVE ExecuteAdapterOperation -> PE_INVALID_OPERATION");
  return 5;
}

// Brings the plug-in's memory in line after the driver has dropped an array: first the remembered
// answers, then the adapter's record. The caller must hold the adapter's write lock, since the
// record's tables are shifted in place.
void IQUORAPI_IMPL::ForgetArray(unsigned adapter, int array) {
  {
    // Nothing of it is answered from what was read before.
    std::lock_guard<std::mutex> shared(m_Shared);
    // erase returns the element after the removed one, so the iterator advances in exactly one way
    // per pass. Stepping on from an erased iterator would be undefined.
    for (auto it = m_LastAnswers.begin(); it != m_LastAnswers.end();)
      it = it->first.adapter == static_cast<int>(adapter) && it->first.logicalDrive == array ? m_LastAnswers.erase(it)
                                                                                             : std::next(it);
  }
  AdapterInfo* info = Adapter(static_cast<int32_t>(adapter));
  if (info == nullptr) return;
  int kept = 0;
  // Closes the gap in place: kept trails k once the array has been passed. Ids 0, 1, 2 without
  // array 1 become 0, 2. lastCheck moves with its id, otherwise an array would inherit the check
  // time of another.
  for (int k = 0; k < info->arrayCount && k < MAX_ARRAYS; ++k) {
    if (info->arrayIds[k] == array) continue;
    info->arrayIds[kept] = info->arrayIds[k];
    info->lastCheck[kept] = info->lastCheck[k];
    ++kept;
  }
  // Freed places get -1 and not 0, because 0 is a valid array number.
  for (int k = kept; k < MAX_ARRAYS; ++k) {
    info->arrayIds[k] = -1;
    info->lastCheck[k] = 0;
  }
  info->arrayCount = kept;
}

// Expects the adapter to be selected and its write lock held. Returns 0 when the array is gone, 27
// when it is busy and 3 for other refusals. The record changes only after the driver has agreed.
int IQUORAPI_IMPL::DeleteArray(unsigned adapter, int array) {
  raeStatus ret = raDeleteArray(array);
  TRACE(4, "raDeleteArray(%d) returns with %d", array, static_cast<int>(ret));
  if (ret == reSOK) {
    m_DeletedArray = ArrayKey(adapter, array);
    ForgetArray(adapter, array);
    return 0;
  }
  if (ret == reSArrayBusy || ret == reSDriverBusy) return 27;
  // The driver refuses an array with a running activity without saying why.
  raeArrayFunctionalStatus functional;
  raeArrayActivityStatus activity = reArrayActivityStatusUnknown;
  int progress = 0;
  // Only the activity matters here; the other outputs are there because the call demands them. If
  // this question fails too, the cause stays unknown and the general code 3 is returned.
  if (raGetArrayStatus(array, &functional, &activity, &progress) == reSOK && Busy(activity)) return 27;
  return 3;
}

int IQUORAPI_IMPL::AdapterGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotAdapterGetAdvancedOperationParameters, id, out,
                  [&] { return AdapterGetAdvancedOperationParametersNow(id, out); });
}

// Describes the one parameter of an operation, so that the host can hand it back to
// AdapterExecuteAdvancedOperationNow. For an unknown adapter or operation the list stays empty.
int IQUORAPI_IMPL::AdapterGetAdvancedOperationParametersNow(CIdentificationInfo& id,
                                                            VCWrap::TVector<CPropertyInfo>& list) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  list.clear();
  if (Adapter(id.AdapterID) == nullptr) {
    TRACE(2, "LEAVE AdapterGetAdvancedOperationParameters -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  CPropertyInfo p;
  switch (id.OperationID) {
    case OP_PROGRESS:
      p = CPropertyInfo(3012, -1, false);
      p.CreateRange(0, 0, 100);
      break;
    case OP_ID_BATTERY_TEMPERATURE:
    case OP_ID_BATTERY_VOLTAGE:
      p = CPropertyInfo(PARAM_BATTERY, -1, false);
      // The 0 only gives the property its type. The reading replaces it when the operation is
      // executed.
      p.CreateLong(0);
      // One parameter id serves both readings, so the unit is what tells them apart: 2249 for the
      // temperature, 2252 for the voltage.
      p.SetUnits(id.OperationID == OP_ID_BATTERY_TEMPERATURE ? 2249 : 2252);
      break;
    default: TRACE(2, "LEAVE AdapterGetAdvancedOperationParameters -> PE_INVALID_OPERATION"); return 5;
  }
  list.push_back(p);
  return 0;
}

int IQUORAPI_IMPL::AdapterExecuteAdvancedOperation(CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotAdapterExecuteAdvancedOperation, id, out,
                  [&] { return AdapterExecuteAdvancedOperationNow(id, out); });
}

// Here the list is input and output at once: the caller brings the battery parameter and the
// reading is written into it. That is why it is not cleared, unlike in the other read methods.
int IQUORAPI_IMPL::AdapterExecuteAdvancedOperationNow(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& list) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  if (Adapter(id.AdapterID) == nullptr) {
    TRACE(2, "LEAVE AdapterExecuteAdvancedOperation -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  const ULONG adapter = static_cast<ULONG>(id.AdapterID);
  raSelectAdapter(adapter);
  int result = 0;
  if (id.OperationID == OP_ID_BATTERY_TEMPERATURE) {
    // The empty test must come first, as it guards the access to list[0].
    if (list.empty() || list[0].GetID() != PARAM_BATTERY) {
      TRACE(2, "LEAVE AdapterExecuteAdvancedOperation (OP_ID_BATTERY_TEMPERATURE) -> PE_INVALID_PARAMETER");
      return 6;
    }
    USHORT t = 0;
    // A reading of 0xFFFF is passed on as 0. Others are shifted: 2982 gives 250, which is 25.0
    // degrees. The subtraction is done in a signed wide type, so 2632 gives -100 and does not
    // wrap.
    raeStatus ret = raGetBatteryTemperature(adapter, &t);
    TRACE(4, "AdapterExecuteAdvancedOperation (raGetBatteryTemperature(=%d)", static_cast<int>(t));
    if (ret == reSOK) {
      // Tenths of a kelvin to tenths of a degree Celsius.
      list[0].CreateLong(t == 0xFFFF ? 0 : static_cast<long long>(t) - 2732);
    } else {
      // On failure list[0] keeps what the caller put in, so the result code has to be looked at
      // before the value.
      TRACE(16, "AdapterExecuteAdvancedOperation (raGetBatteryTemperature() failed, ret=%d", static_cast<int>(ret));
      result = 3;
    }
  } else if (id.OperationID == OP_ID_BATTERY_VOLTAGE) {
    if (list.empty() || list[0].GetID() != PARAM_BATTERY) {
      TRACE(2, "LEAVE AdapterExecuteAdvancedOperation (OP_ID_BATTERY_VOLTAGE) -> PE_INVALID_PARAMETER");
      return 6;
    }
    USHORT v = 0;
    raeStatus ret = raGetBatteryVoltage(adapter, &v);
    TRACE(4, "AdapterExecuteAdvancedOperation (raGetBatteryVoltage(=%d)", static_cast<int>(v));
    if (ret == reSOK) {
      // Adding 5 before dividing rounds to the nearest tenth part: 12344 gives 1234 and 12345
      // gives 1235. As above, 0xFFFF becomes 0.
      list[0].CreateLong(v == 0xFFFF ? 0 : (static_cast<long long>(v) + 5) / 10);
    } else {
      TRACE(16, "AdapterExecuteAdvancedOperation (raGetBatteryVoltage() failed, ret=%d", static_cast<int>(ret));
      result = 3;
    }
  } else {
    TRACE(2, "LEAVE AdapterExecuteAdvancedOperation -> PE_INVALID_OPERATION");
    result = 5;
  }
  TRACE(2, "LEAVE AdapterExecuteAdvancedOperation()");
  return result;
}

// No command is sent to the controller: a known adapter gets code 2, an unknown one code 8.
int IQUORAPI_IMPL::AdapterExecutePassThroughCommand(CIdentificationInfo& id, QUORPLUGIN::CSRB&) {
  // The cast folds two tests into one: -1 becomes 4294967295 and fails the comparison with the
  // count just like an id that is too large.
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    TRACE(2, "LEAVE AdapterExecutePassthruCommand -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  return 2;
}

// Groups are not judged; the conditions are tested per operation in AdapterCheckOperationNow.
int IQUORAPI_IMPL::AdapterCheckOperationGroup(CIdentificationInfo&) { return 0; }

int IQUORAPI_IMPL::AdapterCheckOperation(CIdentificationInfo& id) {
  // The return code is the whole answer, so this number merely fills the place where HostRead
  // expects an output.
  int none = 0;
  return HostRead(kSlotAdapterCheckOperation, id, none, [&] { return AdapterCheckOperationNow(id); });
}

// Tells whether an operation could run now, without changing anything. The state can change once
// the lock is released, so DeleteArray asks about a busy array again.
int IQUORAPI_IMPL::AdapterCheckOperationNow(CIdentificationInfo& id) {
  TRACE(2, "ENTER AdapterCheckOperation (%d) action=%d", id.AdapterID, id.OperationID);
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  AdapterInfo* info = Adapter(id.AdapterID);
  if (info == nullptr) {
    TRACE(2, "LEAVE AdapterCheckOperation -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  raSelectAdapter(static_cast<ULONG>(id.AdapterID));
  if (id.OperationID == OP_DELETE_CHECK || id.OperationID == OP_DELETE_ALL) {
    // With no arrays the loop below would find nothing wrong and report success, so this case gets
    // its own code, 46.
    if (info->arrayCount < 1) {
      TRACE(2, "LEAVE AdapterCheckOperation -> PE_NO_LOGICALDRIVE_FOUND");
      return 46;
    }
    for (int k = 0; k < info->arrayCount && k < MAX_ARRAYS; ++k) {
      raeArrayFunctionalStatus functional;
      raeArrayActivityStatus activity = reArrayActivityStatusUnknown;
      int progress = 0;
      raeStatus ret = raGetArrayStatus(info->arrayIds[k], &functional, &activity, &progress);
      // An array whose state cannot be read is not taken for idle; the check fails with 3.
      if (ret != reSOK) {
        TRACE(16, "AdapterCheckOperation (raGetArrayStatus) failed, ret=%d", static_cast<int>(ret));
        return 3;
      }
      if (Busy(activity)) {
        TRACE(2, "LEAVE AdapterCheckOperation -> PE_LOGICALDRIVE_BUSY");
        return 27;
      }
    }
  }
  if ((id.OperationID == OP_ID_BATTERY_TEMPERATURE || id.OperationID == OP_ID_BATTERY_VOLTAGE) &&
      !info->batteryPresent) {
    TRACE(2, "LEAVE AdapterCheckOperation -> PE_ERROR");
    return 1;
  }
  // Operation ids without a condition above, such as the rescan, end here as well.
  TRACE(2, "LEAVE AdapterCheckOperation -> PE_SUCCESS");
  return 0;
}

// First phase: the request is only collected, and neither its contents nor the identification are
// examined. The adapter is found later from the AdapterID of the member disks.
int IQUORAPI_IMPL::AdapterCreateLogicalDriveEx(CIdentificationInfo&, QUORPLUGIN::CLogicalDriveCreationInfoEx& request) {
  TRACE(2, "ENTER AdapterCreateLogicalDriveEx()");
  std::lock_guard<std::mutex> shared(m_Shared);
  try {
    m_PendingDrives.push_back(request);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a return code here, so that this exception does not travel
    // into the host.
    return 7;
  }
  TRACE(2, "LEAVE AdapterCreateLogicalDriveEx()");
  return 0;
}

// Second phase: takes this adapter's requests out of the shared list and creates them one after
// another. Requests for other adapters stay queued for their own commit.
int IQUORAPI_IMPL::AdapterCommitConfiguration(CIdentificationInfo& id) {
  TRACE(2, "ENTER AdapterCommitConfiguration()");
  TLX::Threading::CSyncGuard guard;
  // The slot lock comes before m_Shared, here and in AdapterCancelConfiguration. Taking them in
  // the opposite order somewhere could deadlock.
  SlotLock(guard, id.AdapterID, true);
  int result = 0;
  bool found = false;
  // Only a known adapter's requests are created: its record holds the
  // settings the creation reads.
  if (Adapter(id.AdapterID) != nullptr) {
    std::vector<QUORPLUGIN::CLogicalDriveCreationInfoEx> mine;
    {
      std::lock_guard<std::mutex> shared(m_Shared);
      // The index moves on only when a request is kept. After an erase the next request has slid
      // into position i and would otherwise be skipped.
      for (size_t i = 0; i < m_PendingDrives.size();) {
        if (!OnAdapter(m_PendingDrives[i], id.AdapterID)) {
          ++i;
          continue;
        }
        mine.push_back(m_PendingDrives[i]);
        m_PendingDrives.erase(m_PendingDrives.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    // m_Shared is already released, so other threads can queue requests while the driver works.
    // The requests have also left the list, so one that fails is not tried again by the next
    // commit.
    for (QUORPLUGIN::CLogicalDriveCreationInfoEx& request : mine) {
      result = InternalCreateLogicalDrive(static_cast<unsigned>(id.AdapterID), request);
      found = true;
    }
  }
  // An unknown adapter and an adapter without collected requests give the same code.
  if (!found) {
    TRACE(2, "LEAVE AdapterCommitConfiguration -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  TRACE(2, "LEAVE AdapterCommitConfiguration()");
  return result;
}

// Drops the collected requests that name a disk of this adapter. Nothing has been created for them
// yet, so the controller is not involved.
int IQUORAPI_IMPL::AdapterCancelConfiguration(CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  std::lock_guard<std::mutex> shared(m_Shared);
  bool found = false;
  for (size_t i = 0; i < m_PendingDrives.size();) {
    if (OnAdapter(m_PendingDrives[i], id.AdapterID)) {
      m_PendingDrives.erase(m_PendingDrives.begin() + static_cast<std::ptrdiff_t>(i));
      found = true;
    } else {
      ++i;
    }
  }
  if (!found) {
    TRACE(2, "LEAVE AdapterCancelConfiguration -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  return 0;
}

// Translates one request into the driver's terms and creates the array. The caller holds the
// adapter's write lock. The whole member list is checked before raCreateArray is called, so a
// refused request leaves the controller untouched.
int IQUORAPI_IMPL::InternalCreateLogicalDrive(unsigned adapter, QUORPLUGIN::CLogicalDriveCreationInfoEx& request) {
  TRACE(2, "ENTER InternalCreateLogicalDrive()");
  if (Containers(request) == 0) {
    TRACE(2, "LEAVE InternalCreateLogicalDrive -> PE_INVALID_PARAMETER");
    return 6;
  }
  AdapterInfo* info = Adapter(static_cast<int32_t>(adapter));
  raSelectAdapter(adapter);
  const raeRaidMode mode = ModeOf(request.RaidLevel);
  const int stripe = StripeKb(request.StripeSize);
  // The boundary setting comes from the adapter's record, where property 1143 puts it. It applies
  // to arrays created from then on.
  const raeCreateAryFlag flag = info != nullptr && info->gigaBoundary == VAL_ENABLED ? reFlagGigaBoundary : reFlagNone;

  // Cleared because the trace below prints three entries even when the array has only one or two
  // members.
  UCHAR disks[MAX_MEMBERS] = {};
  size_t count = 0;
  for (size_t c = 0; c < Containers(request); ++c) {
    const QUORPLUGIN::CContainerInfo& container = request.Containers[c];
    for (size_t m = 0; m < Members(container); ++m) {
      const QUORPLUGIN::CPhysicalDriveInfo& d = container.Drives[m];
      // More members than the driver's list holds, a place that is no QS9
      // port, or a disk of another adapter would name other disks than the
      // caller meant: the library names disks of one adapter, by their
      // device ids on it.
      if (count == MAX_MEMBERS || d.ChannelID < 0 || d.ChannelID > 3 || d.DeviceID < 0 || d.DeviceID > 1 ||
          d.AdapterID != static_cast<int32_t>(adapter)) {
        TRACE(2, "LEAVE InternalCreateLogicalDrive -> PE_INVALID_PARAMETER");
        return 6;
      }
      // Two device numbers per channel: channel 2, device 1 gives 5. The limits tested above keep
      // the result between 0 and 7.
      disks[count++] = static_cast<UCHAR>(static_cast<unsigned>(d.ChannelID) * 2 + static_cast<unsigned>(d.DeviceID));
    }
  }
  // Containers can be present and still hold no members, which the first test does not notice.
  if (count == 0) {
    TRACE(2, "LEAVE InternalCreateLogicalDrive -> PE_INVALID_PARAMETER");
    return 6;
  }
  // One byte longer than the request's field, so that a name filling the field completely is still
  // terminated.
  char name[sizeof(request.Name) + 1];
  memcpy(name, request.Name, sizeof(request.Name));
  name[sizeof(request.Name)] = '\0';
  TRACE(4, "InternalCreateLogicalDrive()name=%s mode=%x num=%d stripe=%d flag=%x d1=%d d2=%d d3=%d", name,
        static_cast<int>(mode), static_cast<int>(count), stripe, static_cast<int>(flag), disks[0], disks[1], disks[2]);
  // The driver is given twice the KB figure: 64 becomes 128, and 128 becomes 256, which no longer
  // fits in a byte, hence the wider type.
  raeStatus ret = raCreateArray(reinterpret_cast<UCHAR*>(name), mode, static_cast<UCHAR>(count), disks,
                                static_cast<USHORT>(stripe * 2), flag);
  int result = 0;
  if (ret != reSOK) {
    TRACE(1, "InternalCreateLogicalDrive() Fehler=%d name=%s mode=%x num=%d stripe=%d flag=%x", static_cast<int>(ret),
          name, static_cast<int>(mode), static_cast<int>(count), stripe, static_cast<int>(flag));
    TRACE(16, "InternalCreateLogicalDrive (raCreateArray) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  } else {
    TRACE(16, "raCreateArrayEx was successful");
  }
  TRACE(2, "LEAVE InternalCreateLogicalDrive()");
  return result;
}

// Takes only the adapter from the identification and deletes the array in the last place of its
// record.
int IQUORAPI_IMPL::AdapterDeleteLogicalDrive(CIdentificationInfo& id) {
  TRACE(2, "ENTER AdapterDeleteLogicalDrive()");
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  AdapterInfo* info = Adapter(id.AdapterID);
  if (info == nullptr) {
    TRACE(2, "LEAVE AdapterDeleteLogicalDrive -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  if (info->arrayCount < 1) {
    TRACE(2, "LEAVE AdapterDeleteLogicalDrive -> PE_NO_LOGICALDRIVE_FOUND");
    return 46;
  }
  // Limits the index to the table: a count of 3 gives place 2, and a count above MAX_ARRAYS gives
  // the last place there is.
  const int last = info->arrayCount <= MAX_ARRAYS ? info->arrayCount - 1 : MAX_ARRAYS - 1;
  raSelectAdapter(static_cast<ULONG>(id.AdapterID));
  int result = DeleteArray(static_cast<unsigned>(id.AdapterID), info->arrayIds[last]);
  TRACE(2, "LEAVE AdapterDeleteLogicalDrive()");
  return result;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
