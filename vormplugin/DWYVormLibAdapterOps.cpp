// Adapter operations: which an adapter offers, their checks, the basic and
// advanced operations (patrol read, NVRAM log, bad-block table, battery
// values, IME error log) and the SCSI pass-through.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

#define ATRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, __VA_ARGS__)

namespace {

// Where this bit is set, 5001 and 5002 go to the adapter as commands. It is tested before
// CAP_SYSTEM_BUZZER, so it wins when both are set.
constexpr uint32_t CAP_QUIET_BEEP_BIT = 0x4000u;
// With this bit alone no beep command is sent; 5001 and 5002 just change the adapter's entries in
// m_Buzzers.
constexpr uint32_t CAP_SYSTEM_BUZZER = 0x200000u;
// One count byte plus 40 records of 107 bytes: 1 + 40 * 107 = 4281. The three constants have to
// change together.
constexpr size_t kBadBlockLength = 4281;
constexpr unsigned kBadBlockRecords = 40;
// A record is the drive byte and two more bytes, a 32-bit count at offset 3 and 25 addresses of 4
// bytes from offset 7: 7 + 100 = 107.
constexpr size_t kBadBlockRecordSize = 107;

// The values AdapterGetOperations copies into a COperationInfo; id is the key it matches on.
struct VormOpRow {
  int id, access, job, confirmation, group, action;
};

// Battery reads such as 5018 to 5023 have no row here; AdapterGetOperations gives them one common
// set of values by id range. Any other operation it offers needs a row, or the COperationInfo
// defaults stay.
const VormOpRow kVormOpRows[] = {
    {5000, 1, 1, 10, 1, 1},         {8026, 2, 1, 13, 1, 20106},     {5004, 2, 1, 13, 1, 1},
    {5003, 2, 1, 10, 1, 1},         {5001, 2, 1, 10, 1, 1},         {5002, 2, 1, 10, 1, 1},
    {5012, 1, 1, 10, 1, 1},         {5013, 2, 1, 13, 1, 1},         {5036, 1, 1, 10, 1, 1},
    {5014, 1, 1, 10, 1, 1},         {5006, 2, 2, 10, 20005, 20100}, {5009, 2, 1, 10, 20005, 20101},
    {5010, 1, 1, 10, 20005, 20102}, {5016, 1, 1, 10, 20005, 20107}, {5024, 2, 1, 12, 20013, 20100},
    {5032, 2, 1, 12, 20013, 20100}, {5033, 2, 1, 12, 20013, 20100}, {5034, 2, 1, 12, 20013, 20101},
};

// These ids are the same ones AdapterExecuteOperation has a case for. An id added here without a
// case there would be announced as basic and then answered with PE_INVALID_OPERATION.
bool VormIsBasic(unsigned op) {
  switch (op) {
    case 5000:
    case 5001:
    case 5002:
    case 5003:
    case 5004:
    case 5006:
    case 5009:
    case 5013:
    case 5015:
    case 5024:
    case 5031:
    case 5032:
    case 5033:
    case 5034:
    case 8026: return true;
    default: return false;
  }
}

// Has to accept the same ids as kVormParams: a parameter count of 1 is reported for each of them,
// and that parameter is described from the table. The gap at 5024 is deliberate in effect, since
// that id is basic.
bool VormIsAdvanced(unsigned op) {
  return op == 5010 || op == 5012 || op == 5014 || (op >= 5016 && op <= 5023) || (op >= 5025 && op <= 5030) ||
         op == 5035 || op == 5036;
}

// Parameter of an advanced operation: property id, kind (0 range, 1 string,
// 2 long, 3 battery flag) and units (0 = the default).
struct VormParamRow {
  int op, property, kind, units;
};
// One row per advanced operation. 5022 and 5035 share property and units but read different
// offsets of the same battery record.
const VormParamRow kVormParams[] = {
    {5010, 3012, 0, 0},    {5012, 3013, 1, 0},    {5014, 3015, 1, 0},    {5016, 3008, 2, 0},    {5017, 3012, 0, 2263},
    {5018, 3017, 2, 0},    {5019, 3017, 2, 2249}, {5020, 3017, 2, 2254}, {5021, 3017, 2, 2265}, {5022, 3017, 2, 2257},
    {5023, 3017, 2, 2264}, {5025, 3018, 3, 0},    {5026, 3018, 3, 0},    {5027, 3018, 3, 0},    {5028, 3018, 3, 0},
    {5029, 3018, 3, 0},    {5030, 3018, 3, 0},    {5035, 3017, 2, 2257}, {5036, 3019, 1, 0},
};

// Returns a pointer into the constant table, so there is nothing to free. Null means the operation
// is not an advanced one, which callers turn into PE_INVALID_OPERATION.
const VormParamRow* VormParamOf(unsigned op) {
  for (const VormParamRow& r : kVormParams)
    if (static_cast<unsigned>(r.op) == op) return &r;
  return nullptr;
}

// Gives the property its type and a neutral start value, not a reading: 0, an empty text, or
// choice 2188, which is also what a clear battery flag yields. The real value is set by
// AdapterExecuteAdvancedOperation.
void VormFillParam(QUORPLUGIN::CPropertyInfo& p, const VormParamRow& row) {
  char empty[1] = {'\0'};
  int choices[] = {2187, 2188};
  switch (row.kind) {
    case 0: p.CreateRange(0, 0, 100); break;
    case 1: p.CreateString(empty); break;
    case 2: p.CreateLong(0); break;
    default: p.CreateChoice(2188, choices, 2); break;
  }
  if (row.units != 0) p.SetUnits(row.units);
}

// Escapes a text for an XML attribute value.
std::string VormXmlEscape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // A single quote passes through unchanged, which is enough because callers put the result
    // between double quotes.
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

}  // namespace

// Classifies by operation id alone; the adapter number is only traced. OP_BASIC or OP_ADVANCED
// therefore does not mean that this adapter offers the operation, which is decided in
// AdapterGetOperations.
int IQUORAPI_IMPL::CheckAdapterOperation(unsigned adapter, unsigned operation) {
  ATRACE(2, "ENTER CheckAdapterOperation (%d)", static_cast<int>(adapter));
  if (VormIsBasic(operation)) {
    ATRACE(2, "LEAVE CheckAdapterOperation -> OP_BASIC");
    return QUORPLUGIN::OP_BASIC;
  }
  if (VormIsAdvanced(operation)) {
    ATRACE(2, "LEAVE CheckAdapterOperation -> OP_ADVANCED");
    return QUORPLUGIN::OP_ADVANCED;
  }
  ATRACE(2, "LEAVE CheckAdapterOperation -> OP_NONE");
  return QUORPLUGIN::OP_NONE;
}

// Advanced operations carry exactly one parameter, the one from kVormParams. Basic and unknown ids
// both give 0.
int IQUORAPI_IMPL::GetAdapterOperationParameterCount(unsigned adapter, unsigned operation) {
  ATRACE(2, "ENTER GetAdapterOperationParameterCount (%d)", static_cast<int>(adapter));
  const int n = VormIsAdvanced(operation) ? 1 : 0;
  ATRACE(2, "LEAVE GetAdapterOperationParameterCount -> %d", n);
  return n;
}

// Collects the operation ids this adapter supports from its capability word, byte 88 of the
// extended info, the patrol read mode and the battery state, then fills in one record per id in
// the same order. Whether an operation can run at this moment is a separate question, answered by
// AdapterCheckOperation.
int IQUORAPI_IMPL::AdapterGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  // On a nonzero return the caller gets that code and an empty list, since ops was cleared first.
  // After success pos is the index into m_Adapters.
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetOperations", id, guard, pos, false);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  const uint32_t caps = A.m_Capabilities;
  const uint8_t b88 = A.m_ExtendedInfo.bytes[88];
  // 5000 is offered whatever the capabilities are.
  std::vector<int> list{5000};
  if ((caps & CAP_MPT) == 0) list.push_back(8026);
  if (b88 & 0x40) list.push_back(5004);
  if (b88 & 0x01) list.push_back(5003);
  if (caps & (CAP_QUIET_BEEP_BIT | CAP_SYSTEM_BUZZER)) list.insert(list.end(), {5001, 5002});
  if (caps & 0x1) list.insert(list.end(), {5012, 5013});
  if (caps & CAP_MPT) list.push_back(5036);
  if (caps & 0x2) list.push_back(5014);
  if (caps & 0x400) {
    // Start and stop are both listed in mode 2174 even though only one fits at a time;
    // AdapterCheckOperation refuses the other by looking at m_PatrolReadStarted.
    if (A.m_PatrolReadMode == 2174) list.insert(list.end(), {5006, 5009});
    if (A.m_PatrolReadMode != 0) list.push_back(5010);
    list.push_back(5016);
    // The battery operations sit inside the 0x400 test, so CAP_BREVIX without that bit adds none
    // of them.
    if ((caps & CAP_BREVIX) && A.m_BatteryState != 2003 && A.m_BatteryState != 2004) {
      // A nonzero cycle count selects the values read from battery records 17 and 18. With zero
      // cycles the flags of record 16 are offered instead, together with 5032 to 5034.
      if (A.m_BatteryCycles != 0)
        list.insert(list.end(), {5018, 5019, 5020, 5021, 5022, 5035, 5023, 5024, 5025, 5026});
      else
        list.insert(list.end(), {5025, 5026, 5027, 5028, 5029, 5030, 5024, 5032, 5033, 5034});
    }
  }
  for (int op : list) {
    QUORPLUGIN::COperationInfo o;
    o.OperationID = op;
    // Type and count come from the same two functions that can be called directly, so the list
    // cannot disagree with them.
    o.Type = CheckAdapterOperation(A.m_Index, static_cast<unsigned>(op));
    o.ParameterCount = GetAdapterOperationParameterCount(A.m_Index, static_cast<unsigned>(op));
    for (const VormOpRow& row : kVormOpRows) {
      if (row.id != op) continue;
      o.AccessType = row.access;
      o.JobType = row.job;
      o.ConfirmationType = row.confirmation;
      o.OperationGroup = row.group;
      o.ActionType = row.action;
    }
    // 5024 lies between the two ranges and keeps its table row, because it starts an action while
    // its neighbours only read values.
    if ((op >= 5018 && op <= 5023) || (op >= 5025 && op <= 5030) || op == 5035) {
      o.AccessType = 1;
      o.JobType = 1;
      o.ConfirmationType = 10;
      o.OperationGroup = 20013;
      o.ActionType = 20107;
    }
    ops.push_back(o);
  }
  ATRACE(2, "LEAVE AdapterGetOperations -> PE_SUCCESS");
  return 0;
}

// Appends an event for the adapter. It is called with m_SnapshotLock held, so the order is
// snapshot lock first, event lock second; code that holds m_OperationEventsLock must not wait for
// the snapshot.
void IQUORAPI_IMPL::QueueOperationEvent(int id, unsigned adapter) {
  QUORPLUGIN::CEventInfo e;
  e.EventID = id;
  e.Severity = 1;
  e.AdapterID = static_cast<int32_t>(adapter);
  e.LocationForm = 0;
  e.Time = TLXX::CSystemTime_Lx::Now();
  // The event is completely filled before the lock is taken, which keeps the locked part down to
  // the append.
  TLX::Threading::CSyncGuard lock;
  m_OperationEventsLock.WriteLock(lock, -1);
  m_OperationEvents.push_back(e);
}

// Runs one basic operation. After the adapter, reboot and type checks the snapshot is held for
// reading while the switch works. Command failures all become PE_COMMAND_ERROR, and the adapter's
// own code appears only in the trace.
int IQUORAPI_IMPL::AdapterExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  const char* slot = "AdapterExecuteOperation";
  ATRACE(2, "ENTER %s (%d)", slot, id.AdapterID);
  // The unsigned cast lets one comparison catch negative ids too: -1 becomes 4294967295 and fails
  // the bound check.
  const uint32_t a = static_cast<uint32_t>(id.AdapterID);
  if (a >= m_AdapterCount) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  // Once m_RebootRequired is set, as 5004 does on CAP_MPT adapters, later operations are refused
  // here.
  if (RebootRequired()) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  if (op.Type != QUORPLUGIN::OP_BASIC) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_OPERATION);
    return QUORPLUGIN::PE_INVALID_OPERATION;
  }
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  size_t pos = 0;
  // The number check above says nothing about the list itself. The record is looked up under the
  // lock because its position need not equal the adapter number and it may be absent.
  if (FindAdapterListIndex(a, m_Adapters, pos) != 0) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  const int ai = static_cast<int>(a);
  const int operation = op.OperationID;
  int result = 0;
  // Sends a command without a fourth argument for this adapter. Success leaves result as it was,
  // failure sets it, and the raw code is returned so that a case can stop before its follow-up
  // steps.
  auto command = [&](int code, int p1, int length, void* data, const char* name) {
    const int s = m_API.Command(code, ai, p1, 0, length, data);
    if (s != 0) {
      ATRACE(16, "AdapterExecuteOperation: %s failed, error code = %d", name, s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return s;
  };
  // Members of the adapter record: the slot holds the snapshot's read side;
  // only the patrol flag and status word are written, under the settings lock.
  AdapterInfo* A = m_Adapters[pos];
  const uint32_t caps = A->m_Capabilities;
  const uint8_t b88 = A->m_ExtendedInfo.bytes[88];
  switch (operation) {
    case 5000: {
      std::vector<CSaveDsk> saved;
      if ((caps & 0x1) != 0) {
        std::lock_guard<std::mutex> lk(m_SettingsMutex);
        // The loop works on copies, so setting m_Word4 to -1 does not touch the record that
        // readers can still see.
        for (CSaveDsk d : A->m_SaveDsks) {
          d.m_Word4 = -1;
          saved.push_back(d);
        }
      }
      // The rescan replaces the adapter's records: the read side is given
      // up for the write side, so no reader sees the lists half-built.
      guard.Release();
      {
        TLX::Threading::CSyncGuard write;
        m_SnapshotLock.WriteLock(write, -1);
        // The scan gets its own copy, so saved is still intact for the merge further down.
        std::vector<CSaveDsk> scanSaved = saved;
        // What the optional reads gave before stands where they fail now.
        std::unique_ptr<AdapterInfo> last;
        // Another thread can change the lists between releasing the read side and getting the
        // write side. The adapter is therefore looked up again, and neither pos nor A may be used
        // from here on.
        size_t at = 0;
        // Only a complete record may serve as fallback. If it is missing, incomplete or cannot be
        // copied for lack of memory, the scan runs without one.
        if (FindAdapterListIndex(a, m_Adapters, at) == 0 && !m_Adapters[at]->m_Incomplete) {
          last.reset(new (std::nothrow) AdapterInfo);
          if (last) *last = *m_Adapters[at];
        }
        // The drives have to be copied before EraseAdapter takes them out of m_PhysicalDrives.
        std::vector<PhysicalDriveInfo> known;
        if (last)
          for (const PhysicalDriveInfo& d : m_PhysicalDrives)
            if (d.m_Adapter == a) known.push_back(d);
        EraseAdapter(a, m_Adapters, m_Channels, m_PhysicalDrives, m_LogicalDrives);
        ScanAdapter(a, m_Adapters, m_Channels, m_PhysicalDrives, m_LogicalDrives, scanSaved, true, last.get(),
                    last ? &known : nullptr);
        // The scan may not have put the adapter back. In that case there is no record to merge the
        // saved disks into, and no event is queued.
        size_t again = 0;
        const bool found = FindAdapterListIndex(a, m_Adapters, again) == 0;
        if (found && !saved.empty()) {
          TLX::Threading::CSyncGuard save;
          m_SaveLock.WriteLock(save, -1);
          m_Adapters[again]->m_SaveDsks.insert(m_Adapters[again]->m_SaveDsks.end(), saved.begin(), saved.end());
        }
        // Sorting happens before the write side is given up, so the next reader finds the four
        // lists in order.
        std::sort(m_Adapters.begin(), m_Adapters.end(), predecA);
        std::sort(m_Channels.begin(), m_Channels.end(), predecC);
        std::sort(m_PhysicalDrives.begin(), m_PhysicalDrives.end(), predecP);
        std::sort(m_LogicalDrives.begin(), m_LogicalDrives.end(), predecL);
        if (found) QueueOperationEvent(10038, a);
      }
      LeaveFrame(FRAME_ADAPTER, slot, 0);
      // Returns directly instead of leaving the switch, because the code after it reads through A,
      // and the rescan has replaced that record.
      return 0;
    }
    case 5001:
      if (caps & CAP_QUIET_BEEP_BIT) {
        command(VORM_BEEP_TEST, 0, 0, nullptr, "BEEP_TEST");
      } else if (caps & CAP_SYSTEM_BUZZER) {
        std::lock_guard<std::mutex> lk(m_BuzzerMutex);
        for (CSystemBuzzer& b : m_Buzzers)
          if (b.m_Adapter == a) b.m_Sounding = 1;
      } else {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      }
      break;
    // Silencing also copies the missing disks into m_Reported. Example: with X missing and not yet
    // reported, AdapterCheckOperation allows 5002; afterwards X counts as known and 5001 is the
    // one allowed.
    case 5002:
      if (caps & CAP_QUIET_BEEP_BIT) {
        command(VORM_QUIET_BEEP, 0, 0, nullptr, "QUIET_BEEP");
      } else if (caps & CAP_SYSTEM_BUZZER) {
        std::lock_guard<std::mutex> lk(m_BuzzerMutex);
        for (CSystemBuzzer& b : m_Buzzers)
          if (b.m_Adapter == a) {
            b.m_Sounding = 0;
            b.m_Reported.insert(b.m_Reported.end(), b.m_Missing.begin(), b.m_Missing.end());
          }
      } else {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      }
      break;
    case 5003:
      // The capability is tested again because the id comes from the caller and need not stem from
      // AdapterGetOperations.
      if (b88 & 0x01)
        command(VORM_FLUSH, 0, 0, nullptr, "FLUSH");
      else
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      break;
    case 5004: {
      if ((b88 & 0x40) == 0) {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
        break;
      }
      // These adapters have their configuration overwritten with a zeroed block through
      // spy__save_Config; the others receive a reset command.
      if (caps & CAP_IS_SATA_RAID) {
        uint8_t blank[842];
        memset(blank, 0, sizeof(blank));
        const int s = spy__save_Config(blank, 0);
        if (s != 0) {
          ATRACE(16, "AdapterExecuteOperation: spy__save_Config failed, error code = %d", s);
          result = QUORPLUGIN::PE_COMMAND_ERROR;
          break;
        }
      } else {
        // A failed reset leaves here, before the event is queued and the saved disks are dropped,
        // so both still match the old configuration.
        if (command(VORM_RESET_CONFIG, 0, 0, nullptr, "RESET_CONFIG") != 0) break;
        if (caps & CAP_MPT) {
          TLX::Threading::CSyncGuard reboot;
          m_RebootLock.WriteLock(reboot, -1);
          m_RebootRequired = true;
          // The reset has been done at this point, and the event and the clearing below still
          // follow. The nonzero result does skip the patrol stop record after the switch.
          result = QUORPLUGIN::PE_REBOOT_REQUIRED;
        }
      }
      QueueOperationEvent(10039, a);
      // This guard must end with the case block: AddOperationSave after the switch takes
      // m_SaveLock for writing again.
      TLX::Threading::CSyncGuard save;
      m_SaveLock.WriteLock(save, -1);
      A->m_SaveDsks.clear();
      break;
    }
    case 5006: {
      if (A->m_PatrolReadMode != 2174 || A->m_PatrolReadStarted != 0) {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
        break;
      }
      // The third argument selects the patrol read action: 4 starts, 5 stops, 6 reads the status
      // and 0 reads the mode.
      if (command(VORM_PATROL_READ_OPERATION, 4, 0, nullptr, "PATROL_READ_OPERATION, START_PR") != 0) break;
      uint8_t status[8] = {};
      // A failed status read does not undo the start. The started flag is set either way; only the
      // status word keeps its old value, and no poll is forced.
      const int s = m_API.Command(VORM_PATROL_READ_OPERATION, ai, 6, 0, sizeof(status), status);
      {
        std::lock_guard<std::mutex> lk(m_SettingsMutex);
        A->m_PatrolReadStarted = 1;
        if (s == 0) A->m_PatrolReadStatusWord = vormlib::I32(status, 0);
      }
      if (s == 0) ForcePoll(ai);
      break;
    }
    case 5009: {
      if (A->m_PatrolReadMode != 2174 || A->m_PatrolReadStarted != 1) {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
        break;
      }
      if (command(VORM_PATROL_READ_OPERATION, 5, 0, nullptr, "PATROL_READ_OPERATION, STOP_PR") != 0) break;
      // m_PatrolReadStarted is not cleared here. The stop is recorded under id 5009 in the save
      // list, which OperationSaves hands out.
      CSaveObject stop;
      stop.m_Adapter = ai;
      stop.m_Id = 5009;
      AddOperationSave(stop);
      ForcePoll(ai);
      break;
    }
    case 5013: {
      // Clearing the log passes a whole zeroed log structure along, hence the allocation for an
      // operation that returns no data.
      std::unique_ptr<VormLogData> log(new (std::nothrow) VormLogData);
      if (!log) {
        result = QUORPLUGIN::PE_MEMORY_ERROR;
        break;
      }
      memset(log.get(), 0, sizeof(*log));
      command(VORM_NVRAM_LOG_DATA, 1, sizeof(VormLogData), log.get(), "NVRAM_LOG_DATA, CLEAR_NVRAM_LOG_DATA");
      break;
    }
    // Same command pair as the bad-block read in 5014, told apart by the first parameter: 2 here,
    // 3 there. No data buffer goes with it.
    case 5015: {
      VormRawCommand raw;
      memset(&raw, 0, sizeof(raw));
      raw.command = 164;
      raw.subCommand = 64;
      raw.params[0] = 2;
      raw.direction = 2;
      const int s = m_API.Raw(ai, raw);
      if (s != 0) {
        ATRACE(16, "AdapterExecuteOperation: ISSUE_VORMLIB_PASSTHRU failed, error code = %d", s);
        result = QUORPLUGIN::PE_COMMAND_ERROR;
      }
      break;
    }
    case 5024:
    case 5031:
    case 5032:
    case 5033:
    case 5034: {
      // Index 0 belongs to 5024, and 5031 to 5034 use their distance from 5030. Example: 5033
      // gives index 3 and so code 4.
      static const int kCodes[] = {6, 5, 2, 4, 3};
      const int code = operation == 5024 ? kCodes[0] : kCodes[operation - 5030];
      VormRawCommand raw;
      memset(&raw, 0, sizeof(raw));
      raw.command = 200;
      raw.subCommand = 113;
      raw.params[0] = 18;
      raw.params[1] = static_cast<uint32_t>(code);
      raw.direction = 2;
      const int s = m_API.Raw(ai, raw);
      if (s != 0) {
        ATRACE(16, "AdapterExecuteOperation: ISSUE_VORMLIB_PASSTHRU failed, error code = %d", s);
        result = QUORPLUGIN::PE_COMMAND_ERROR;
      } else {
        ForcePoll(ai);
      }
      break;
    }
    case 8026:
      // The command names no drive, as it takes the last one each time, so it is sent once per
      // logical drive in the snapshot: three drives mean three commands. A failure does not end
      // the loop, but the error stays in result.
      for (const LogicalDriveInfo& l : m_LogicalDrives) {
        if (l.m_Adapter != a) continue;
        const int s = m_API.Command(VORM_DELETE_LAST_LOGICAL_DRIVE, ai, 0, 0, 0, nullptr);
        if (s != 0) {
          ATRACE(16, "AdapterExecuteOperation: DELETE_LAST_LOGICAL_DRIVE failed, error code = %d", s);
          result = QUORPLUGIN::PE_COMMAND_ERROR;
        }
      }
      break;
    default: result = QUORPLUGIN::PE_INVALID_OPERATION; break;
  }
  // Both operations remove the logical drives a running patrol read depended on, so a stop is
  // recorded just as 5009 would record it, but only if they succeeded.
  if (result == 0 && A->m_PatrolReadStarted == 1 && (operation == 5004 || operation == 8026)) {
    CSaveObject stop;
    stop.m_Adapter = ai;
    stop.m_Id = 5009;
    AddOperationSave(stop);
  }
  LeaveFrame(FRAME_ADAPTER, slot, result);
  return result;
}

// Describes the single parameter of an advanced operation without asking the adapter. The host
// passes it on to AdapterExecuteAdvancedOperation, which puts the value in. The snapshot lock is
// not needed because no adapter record is read.
int IQUORAPI_IMPL::AdapterGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  const char* slot = "AdapterGetAdvancedOperationParameters";
  ATRACE(2, "ENTER %s (%d)", slot, id.AdapterID);
  params.clear();
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (RebootRequired()) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  // A negative id becomes a large unsigned number, matches no row and ends as
  // PE_INVALID_OPERATION.
  const VormParamRow* row = VormParamOf(static_cast<unsigned>(id.OperationID));
  int result = QUORPLUGIN::PE_INVALID_OPERATION;
  if (row != nullptr) {
    QUORPLUGIN::CPropertyInfo p(row->property, -1, false);
    VormFillParam(p, *row);
    params.push_back(p);
    result = 0;
  }
  ATRACE(2, "LEAVE AdapterGetAdvancedOperationParameters -> %d", result);
  return result;
}

// Reads one value and stores it in params[0], which serves as input and output: its property id
// has to match the operation's row, and its content is replaced. Data comes from a patrol status
// command, a battery record, the NVRAM log, the bad-block table or the IME error text.
int IQUORAPI_IMPL::AdapterExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  // Reads for the host, which waits for no slow adapter: a read that
  // takes longer gets the answer it had before.
  const reqline::Patience hostRead(kHostReadWaitMs);
  const char* slot = "AdapterExecuteAdvancedOperation";
  ATRACE(2, "ENTER %s (%d)", slot, id.AdapterID);
  const uint32_t a = static_cast<uint32_t>(id.AdapterID);
  if (a >= m_AdapterCount) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (RebootRequired()) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  // The snapshot's read side keeps the adapter record in place while the
  // slot reads it.
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  size_t pos = 0;
  if (FindAdapterListIndex(a, m_Adapters, pos) != 0) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  const AdapterInfo& A = *m_Adapters[pos];
  const int ai = static_cast<int>(a);
  const unsigned operation = static_cast<unsigned>(id.OperationID);
  const VormParamRow* row = VormParamOf(operation);
  if (row == nullptr) {
    ATRACE(2, "LEAVE AdapterExecuteAdvancedOperation -> %d", QUORPLUGIN::PE_INVALID_OPERATION);
    return QUORPLUGIN::PE_INVALID_OPERATION;
  }
  // Has to come before the first use of params[0].
  if (params.empty()) {
    ATRACE(2, "LEAVE AdapterExecuteAdvancedOperation -> %d", QUORPLUGIN::PE_INVALID_PARAMETER);
    return QUORPLUGIN::PE_INVALID_PARAMETER;
  }
  int result = params[0].GetID() == row->property ? 0 : QUORPLUGIN::PE_INVALID_PARAMETER;
  QUORPLUGIN::CPropertyInfo& out = params[0];
  auto failed = [&](const char* name, int s) {
    ATRACE(16, "AdapterExecuteAdvancedOperation: %s failed, error code = %d", name, s);
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  };
  // Reads battery record 16, 17 or 18 into data. The buffer must hold length bytes; the callers
  // ask for 12, 28 and 40 bytes respectively. A failure is already traced and stored in result, so
  // a case only has to break.
  auto battery = [&](uint32_t which, uint8_t* data, uint32_t length) {
    const int s = RawPage(ai, 200, 112, which, data, length, 1);
    if (s != 0) failed("ISSUE_VORMLIB_PASSTHRU", s);
    return s;
  };
  char empty[1] = {'\0'};
  switch (operation) {
    case 5010:
    case 5016:
    case 5017: {
      uint8_t status[8] = {};
      const int s = m_API.Command(VORM_PATROL_READ_OPERATION, ai, 6, 0, sizeof(status), status);
      if (operation == 5010) {
        if (s != 0) {
          failed("PATROL_READ_OPERATION, GET_STATUS", s);
          break;
        }
        out.CreateRange(status[5], 0, 100);
      } else if (operation == 5016) {
        // A failed status read gives the refusal 5010 gives.
        if (s != 0) {
          failed("PATROL_READ_OPERATION, GET_STATUS", s);
          break;
        }
        out.CreateLong(vormlib::I32(status, 0));
      } else {
        // A status that was not read is no progress of 0.
        if (s != 0) {
          failed("PATROL_READ_OPERATION, GET_STATUS", s);
          break;
        }
        // Progress counts only while byte 6 is neither 0 nor 255. With byte 5 at 40, a byte 6 of 3
        // gives 40 and a byte 6 of 255 gives 0. AdapterCheckOperation uses the same test to see a
        // running patrol read.
        const int v = status[6] != 0 && status[6] != 255 ? status[5] : 0;
        out.CreateRange(v, 0, 100);
        out.SetUnits(2263);
      }
      break;
    }
    case 5018:
    case 5019:
    case 5020:
    case 5021:
    case 5022:
    case 5023:
    case 5035: {
      // Picks record 18 with 40 bytes or record 17 with 28 bytes. The offsets below belong to the
      // chosen record, so an operation moved to the other one needs a new offset as well.
      const bool recordB = operation == 5018 || operation == 5021 || operation == 5022 || operation == 5035;
      uint8_t data[40] = {};
      if (battery(recordB ? 18 : 17, data, recordB ? 40 : 28) != 0) break;
      long long v = 0;
      switch (operation) {
        case 5018: v = vormlib::U16(data, 26); break;
        // The cast makes the subtraction signed: a raw 2980 gives 250, and a raw value under 2730
        // gives a negative number.
        case 5019: v = static_cast<long long>(vormlib::U16(data, 16)) - 2730; break;
        case 5020: v = vormlib::U16(data, 18); break;
        // Rounds to the nearest ten with integer division: 1234 becomes 1230 and 1235 becomes
        // 1240.
        case 5021: v = (vormlib::U16(data, 16) + 5) / 10 * 10; break;
        case 5022: v = vormlib::U16(data, 22); break;
        // The field is signed, so 0xFF38 has to come out as -200 and not as 65336.
        case 5023: v = static_cast<int16_t>(vormlib::U16(data, 20)); break;
        default: v = vormlib::U16(data, 24); break;
      }
      // For this operation 0 is taken as no reading and refused, although the command itself
      // succeeded; that is why the trace shows code 0. The other battery values may be 0.
      if (operation == 5023 && v == 0) {
        failed("ISSUE_VORMLIB_PASSTHRU", 0);
        break;
      }
      out.CreateLong(v);
      if (row->units != 0) out.SetUnits(row->units);
      break;
    }
    case 5025:
    case 5026:
    case 5027:
    case 5028:
    case 5029:
    case 5030: {
      // Only 5025 and 5026 have a counterpart in record 17, used when the cycle count is nonzero.
      // 5027 to 5030 come from record 16 in either case.
      const bool recordA = (operation == 5025 || operation == 5026) && A.m_BatteryCycles != 0;
      uint8_t data[28] = {};
      if (battery(recordA ? 17 : 16, data, recordA ? 28 : 12) != 0) break;
      bool flag = false;
      if (recordA) {
        flag = (data[12] & (operation == 5025 ? 0x08 : 0x40)) != 0;
      } else {
        // Indexed by the distance from 5025: 5027 gives index 2 and tests bit 0x01 of byte 10.
        static const uint8_t kBits[] = {0x02, 0x10, 0x01, 0x20, 0x40, 0x80};
        flag = (data[10] & kBits[operation - 5025]) != 0;
      }
      int choices[] = {2187, 2188};
      out.CreateChoice(flag ? 2187 : 2188, choices, 2);
      break;
    }
    case 5012: {
      // Set before anything can go wrong, so a log that is empty or cannot be read gives an empty
      // text and not what the caller passed in.
      out.CreateString(empty);
      std::unique_ptr<VormLogData> log(new (std::nothrow) VormLogData);
      if (!log) {
        result = QUORPLUGIN::PE_MEMORY_ERROR;
        break;
      }
      memset(log.get(), 0, sizeof(*log));
      int last = -1;
      if (GetNVRAMLog(a, *log, last, false) != 0) {
        ATRACE(16, "AdapterExecuteAdvancedOperation: NVRAM_LOG_DATA, GET_NVRAM_LOG_DATA failed, error code = %d", 3);
        break;
      }
      // The count comes from the adapter's data and is used to index entries, so it is capped at
      // the number of slots.
      const uint32_t count = std::min<uint32_t>(log->count, VORM_LOG_SLOTS);
      if (count == 0) break;
      std::string xml = "<NVRAM>\n";
      for (uint32_t i = 0; i < count; ++i) xml += "  <Entry" + NVRAMEntryAttributes(log->entries[i], false) + "/>\n";
      xml += "</NVRAM>\n";
      out.CreateString(&xml[0]);
      break;
    }
    case 5014: {
      out.CreateString(empty);
      std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[kBadBlockLength]);
      if (!table) {
        result = QUORPLUGIN::PE_MEMORY_ERROR;
        break;
      }
      memset(table.get(), 0, kBadBlockLength);
      VormRawCommand raw;
      memset(&raw, 0, sizeof(raw));
      raw.command = 164;
      raw.subCommand = 64;
      raw.params[0] = 3;
      raw.dataLength = kBadBlockLength;
      raw.direction = 1;
      raw.data = table.get();
      const int s = m_API.Raw(ai, raw);
      if (s != 0) {
        ATRACE(16, "AdapterExecuteAdvancedOperation: ISSUE_VORMLIB_PASSTHRU failed, error code = %d", s);
        break;
      }
      // The count byte is the firmware's; the reply has room for 40 records.
      const unsigned records = std::min<unsigned>(table[0], kBadBlockRecords);
      if (records == 0) break;
      std::string xml = "<BadBlocks>\n";
      for (unsigned k = 0; k < records; ++k) {
        // Skips the count byte, so record 2 starts at 1 + 2 * 107 = 215. The last one, 39, starts
        // at 4174 and ends exactly at 4281.
        const uint8_t* rec = table.get() + 1 + k * kBadBlockRecordSize;
        // More than 25 addresses would run past the record: address 24 starts at 7 + 96 = 103 and
        // fills bytes 103 to 106, the last ones.
        const uint32_t n = std::min<uint32_t>(vormlib::U32(rec, 3), 25);
        for (uint32_t i = 0; i < n; ++i) {
          char line[96];
          snprintf(line, sizeof(line), "  <Entry LogicalDrive=\"%u\" LBA=\"0x%X\"/>\n", rec[0],
                   vormlib::U32(rec, 7 + 4 * i));
          xml += line;
        }
      }
      xml += "</BadBlocks>\n";
      out.CreateString(&xml[0]);
      break;
    }
    case 5036: {
      out.CreateString(empty);
      std::string xml;
      if (ImeErrorText(a, xml) != 0) {
        result = QUORPLUGIN::PE_ERROR;
        break;
      }
      out.CreateString(&xml[0]);
      break;
    }
    default: result = QUORPLUGIN::PE_INVALID_OPERATION; break;
  }
  ATRACE(2, "LEAVE AdapterExecuteAdvancedOperation -> %d", result);
  return result;
}

// Formats one log entry as XML attributes, each with a leading blank, so a caller can append the
// result directly after an element name. The entry holds the sequence number at offset 0, the
// packed time at 4, the type at 8 and sense bytes from 24.
std::string IQUORAPI_IMPL::NVRAMEntryAttributes(const VormLogEntry& entry, bool withAddress) {
  char address[128], message[128];
  ConvertNVRAMAddressToString(entry, -1, address);
  ConvertNVRAMMessageToString(entry, message);
  std::string out;
  char word[32];
  snprintf(word, sizeof(word), " Seq=\"%u\"", vormlib::U32(entry.bytes, 0));
  out += word;
  // With withAddress false the attribute is written even if the address is empty. With true it is
  // left out when there is no address text.
  if (!withAddress || address[0] != '\0') out += " Address=\"" + VormXmlEscape(address) + "\"";
  out += " Message=\"" + VormXmlEscape(message) + "\"";
  // Only entries of type 28 have their sense bytes printed. The others get N/A, so the attribute
  // is present either way.
  if (vormlib::U32(entry.bytes, 8) == 28) {
    // 18 bytes need 36 digits, 17 blanks and a terminator, 54 characters in all, so the 55
    // reserved are enough.
    char sense[18 * 3 + 1];
    size_t at = 0;
    for (int i = 0; i < 18; ++i)
      at +=
          static_cast<size_t>(snprintf(sense + at, sizeof(sense) - at, i == 0 ? "%02X" : " %02X", entry.bytes[24 + i]));
    out += std::string(" SenseData=\"") + sense + "\"";
  } else {
    out += " SenseData=\"N/A\"";
  }
  // The time is packed from the top as 6 bits of years since 2000, 4 of month, 5 of day, 5 of
  // hour, 6 of minute and 6 of second. A top field of 10 prints as 2010.
  const uint32_t t = vormlib::U32(entry.bytes, 4);
  char when[48];
  // The blank flag in the hour format puts a space before the number, so two blanks separate day
  // and hour for 7 as well as for 14.
  snprintf(when, sizeof(when), "%4d/%02d/%02d % 2d:%02d:%02d", static_cast<int>((t >> 26) + 2000),
           static_cast<int>((t >> 22) & 0xF), static_cast<int>((t >> 17) & 0x1F), static_cast<int>((t >> 12) & 0x1F),
           static_cast<int>((t >> 6) & 0x3F), static_cast<int>(t & 0x3F));
  out += std::string(" Time=\"") + when + "\"";
  return out;
}

// Sends the caller's SCSI command through a pass-through block and copies status and sense data
// back into srb. The copy back also happens after a failed command or when none was sent.
int IQUORAPI_IMPL::AdapterExecutePassThroughCommand(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CSRB& srb) {
  const char* slot = "AdapterExecutePassthruCommand";
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, slot, id, guard, pos, false);
  if (r != 0) return r;
  // Must precede the memcpy of the CDB, which relies on this limit.
  if (srb.CdbLength > 10) {
    ATRACE(2, "LEAVE AdapterExecutePassthruCommand -> %d", QUORPLUGIN::PE_INVALID_PARAMETER);
    return QUORPLUGIN::PE_INVALID_PARAMETER;
  }
  std::unique_ptr<VormScsiPassThru> block(new (std::nothrow) VormScsiPassThru);
  if (!block) {
    ATRACE(2, "LEAVE AdapterExecutePassthruCommand -> %d", QUORPLUGIN::PE_MEMORY_ERROR);
    return QUORPLUGIN::PE_MEMORY_ERROR;
  }
  memset(block.get(), 0, sizeof(*block));
  // The addressing fields are written by byte offset, 1 to 5. This has to follow the memset, which
  // also leaves byte 0 at zero.
  uint8_t* b = reinterpret_cast<uint8_t*>(block.get());
  b[1] = srb.LogicalDrive;
  b[2] = srb.Channel;
  b[3] = srb.Target;
  b[4] = srb.QueueTag;
  b[5] = srb.QueueAction;
  memcpy(block->cdb, srb.Cdb, srb.CdbLength);
  block->cdbLength = srb.CdbLength;
  // The caller's buffer takes the transfer; without one nothing moves.
  block->data = srb.DataBuffer;
  block->dataLength = srb.DataBuffer != nullptr ? srb.DataLength : 0;
  const AdapterInfo& A = *m_Adapters[pos];
  // Stays 2 when bit 0x04 of byte 89 is clear. Nothing is sent then, and the status and sense data
  // copied below are the zeros of the cleared block.
  int result = 2;
  if (A.m_ExtendedInfo.bytes[89] & 0x04) {
    const int s = m_API.Command(VORM_BREVIX_SCSI_PASSTHRU, static_cast<int>(A.m_Index), 0, 0,
                                static_cast<int>(sizeof(*block)), block.get());
    if (s != 0) {
      ATRACE(16, "AdapterExecutePassthruCommand: BREVIX_SCSI_PASSTHRU failed, error code = %d", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    } else {
      result = 0;
    }
  }
  srb.ScsiStatus = block->marker51;
  srb.SenseLength = std::min<uint8_t>(block->senseLength, 32);
  // Copies 32 bytes whatever the sense length is, so a caller that passes a sense buffer must
  // provide at least that much room.
  if (srb.SenseBuffer != nullptr) memcpy(srb.SenseBuffer, block->sense, 32);
  ATRACE(2, "LEAVE AdapterExecutePassthruCommand -> %d", result);
  return result;
}

// Only group 20005 has a condition, which is read from the adapter itself and not from the
// snapshot. Any other group gives 0 unless a reboot is pending.
int IQUORAPI_IMPL::AdapterCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  // Reads for the host, which waits for no slow adapter: a read that
  // takes longer gets the answer it had before.
  const reqline::Patience hostRead(kHostReadWaitMs);
  const char* slot = "AdapterCheckOperationGroup";
  ATRACE(2, "ENTER %s (%d)", slot, id.AdapterID);
  if (RebootRequired()) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  int result = 0;
  if (id.OperationID == 20005) {
    uint8_t mode = 0;
    const int s = m_API.Command(VORM_PATROL_READ_OPERATION, id.AdapterID, 0, 0, 1, &mode);
    if (s != 0) {
      ATRACE(16, "AdapterCheckOperationGroup: PATROL_READ_OPERATION, GET_MODE failed, error code = %d", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    } else if (mode != 0) {
      // The same code AdapterCheckOperation returns for 5006 when the patrol read mode does not
      // fit.
      result = 16;
    }
  }
  ATRACE(2, "LEAVE AdapterCheckOperationGroup -> %d", result);
  return result;
}

// Tells whether an operation can run now: 0 for yes, otherwise the reason. Most answers come from
// the snapshot, while alarm state, patrol status and battery records are read from the adapter. An
// id without a case gives 0, so this does not replace the test of what the adapter offers.
int IQUORAPI_IMPL::AdapterCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  // Reads for the host, which waits for no slow adapter: a read that
  // takes longer gets the answer it had before.
  const reqline::Patience hostRead(kHostReadWaitMs);
  const char* slot = "AdapterCheckOperation";
  ATRACE(2, "ENTER %s (%d)", slot, id.AdapterID);
  const uint32_t a = static_cast<uint32_t>(id.AdapterID);
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  size_t pos = 0;
  if (FindAdapterListIndex(a, m_Adapters, pos) != 0) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (RebootRequired()) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  const AdapterInfo& A = *m_Adapters[pos];
  const int ai = static_cast<int>(a);
  const uint32_t caps = A.m_Capabilities;
  // True as soon as one current activity of the adapter is among the given values; an empty
  // activity list is never busy.
  auto busy = [&](std::initializer_list<int> values) {
    for (int v : A.m_ActivityList)
      if (std::find(values.begin(), values.end(), v) != values.end()) return true;
    return false;
  };
  size_t lds = 0;
  for (const LogicalDriveInfo& l : m_LogicalDrives)
    if (l.m_Adapter == a) ++lds;
  // Fills 12 bytes of battery record 16, so the buffer passed in must be at least that long.
  auto recordC = [&](uint8_t* data) { return RawPage(ai, 200, 112, 16, data, 12, 1); };
  int result = 0;
  switch (id.OperationID) {
    case 5011: result = busy({2143, 2154, 2155, 2268}) ? QUORPLUGIN::PE_ADAPTER_BUSY : 0; break;
    case 5004: {
      // Clearing is refused with 55 when there is nothing to clear: no logical drive and no
      // physical drive in one of these four states.
      size_t spares = 0;
      for (const PhysicalDriveInfo& d : m_PhysicalDrives)
        if (d.m_Adapter == a && (d.m_State == 2144 || d.m_State == 2145 || d.m_State == 2229 || d.m_State == 2230))
          ++spares;
      if (lds == 0 && spares == 0)
        result = 55;
      else
        result = busy({2143, 2153, 2154, 2155, 2268}) ? QUORPLUGIN::PE_ADAPTER_BUSY : 0;
      break;
    }
    case 5001:
    case 5002:
      if (caps & CAP_QUIET_BEEP_BIT) {
        uint8_t state = 0;
        const int s = m_API.Command(VORM_GET_ALARM_STATE, ai, 0, 0, 1, &state);
        // A failed read and an alarm state of 0 give the same answer, 21.
        result = s != 0 || state == 0 ? 21 : 0;
      } else if (caps & CAP_SYSTEM_BUZZER) {
        int alarm = 0;
        {
          // The value is copied out and the settings mutex released before the buzzer mutex is
          // taken, so this path never holds both.
          std::lock_guard<std::mutex> lk(m_SettingsMutex);
          alarm = A.m_SystemAlarm;
        }
        if (alarm != VAL_ENABLED) {
          result = 21;
          break;
        }
        std::lock_guard<std::mutex> lk(m_BuzzerMutex);
        // Remains the answer if no buzzer entry belongs to this adapter.
        result = 21;
        for (const CSystemBuzzer& b : m_Buzzers) {
          if (b.m_Adapter != a) continue;
          // A missing disk that is not in m_Reported counts like a sounding buzzer. Operation 5002
          // moves such disks into m_Reported and so ends this state.
          bool unknown = false;
          for (const CSaveDsk& d : b.m_Missing)
            if (std::find(b.m_Reported.begin(), b.m_Reported.end(), d) == b.m_Reported.end()) unknown = true;
          // The two answers are opposites: a sounding buzzer can only be silenced and a silent one
          // only started.
          if (id.OperationID == 5001)
            result = b.m_Sounding || unknown ? QUORPLUGIN::PE_INVALID_OPERATION : 0;
          else
            result = b.m_Sounding || unknown ? 0 : QUORPLUGIN::PE_INVALID_OPERATION;
          break;
        }
      } else {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      }
      break;
    case 5009: result = A.m_PatrolReadStarted != 1 ? 20 : 0; break;
    case 5010:
      result = std::find(A.m_ActivityList.begin(), A.m_ActivityList.end(), 2194) != A.m_ActivityList.end()
                   ? 0
                   : QUORPLUGIN::PE_ERROR;
      break;
    case 5006: {
      // The order of the tests decides which reason is given: 16 for mode or already started, 18
      // for no disk, 46 for no logical drive, then busy, and 19 for a patrol read the adapter
      // itself reports.
      if (A.m_PatrolReadMode != 2174 || A.m_PatrolReadStarted == 1) {
        result = 16;
        break;
      }
      bool disk = false;
      for (const PhysicalDriveInfo& d : m_PhysicalDrives)
        if (d.m_Adapter == a && d.m_DeviceType == 0) disk = true;
      if (!disk) {
        result = 18;
        break;
      }
      if (lds == 0) {
        result = 46;
        break;
      }
      // Looks at the first activity only. An empty list, or 2152 in front, does not block the
      // start.
      if (!A.m_ActivityList.empty() && A.m_ActivityList.front() != 2152) {
        result = QUORPLUGIN::PE_ADAPTER_BUSY;
        break;
      }
      uint8_t status[8] = {};
      // The adapter is asked last, after the snapshot tests have passed. If the status cannot be
      // read, the operation is not refused for it.
      if (m_API.Command(VORM_PATROL_READ_OPERATION, ai, 6, 0, sizeof(status), status) == 0 && status[6] != 0 &&
          status[6] != 255)
        result = 19;
      break;
    }
    // Counterpart of 5035 below: state 2067 allows that one and refuses this one, and any other
    // state does the reverse.
    case 5022: return A.m_BatteryState == 2067 ? 1 : 0;
    case 5035: return A.m_BatteryState != 2067 ? 1 : 0;
    case 5024: {
      if ((caps & CAP_BREVIX) == 0) break;
      uint8_t data[28] = {};
      // In record 17 bit 0x08 must be set and 0x40 clear: 0x08 passes, while 0x48 and 0x00 both
      // give 22.
      if (A.m_BatteryCycles != 0) {
        if (RawPage(ai, 200, 112, 17, data, 28, 1) != 0)
          result = QUORPLUGIN::PE_COMMAND_ERROR;
        else if ((vormlib::U32(data, 12) & 0x48) != 0x08)
          result = 22;
      } else {
        // In record 16 at least one of bits 0x01 and 0x02 must be set and 0x10 clear. These are
        // the flags that 5027, 5025 and 5026 show.
        if (recordC(data) != 0)
          result = QUORPLUGIN::PE_COMMAND_ERROR;
        else if ((data[10] & 0x03) == 0 || (data[10] & 0x10) != 0)
          result = 22;
      }
      break;
    }
    case 5031:
    case 5032:
    case 5033:
    case 5034: {
      if ((caps & CAP_BREVIX) == 0) break;
      uint8_t data[12] = {};
      if (recordC(data) != 0) {
        result = QUORPLUGIN::PE_COMMAND_ERROR;
        break;
      }
      const bool B = (caps & 0x80000) != 0, G = (caps & 0x40000) != 0;
      // True when bits 0x10, 0x20 and 0x40 are all clear, the flags 5026, 5028 and 5029 show for
      // this record.
      const bool quiet = (data[10] & 0x70) == 0;
      switch (id.OperationID) {
        case 5031: result = G || B ? 0 : 1; break;
        case 5032: result = B ? (quiet ? 0 : 1) : 1; break;
        case 5033: result = G || B ? (quiet ? 0 : 1) : 1; break;
        // Needs bit 0x10 set, while 5032 and 5033 need it clear through quiet, so 5034 is never
        // allowed together with either of them.
        default: result = (data[10] & 0x10) ? 0 : 23; break;
      }
      break;
    }
    case 8025:
    case 8026:
      // With logical drives present, deleting is refused during the same activities as clearing
      // the configuration in 5004.
      if (lds == 0)
        result = 46;
      else
        result = busy({2143, 2153, 2154, 2155, 2268}) ? QUORPLUGIN::PE_ADAPTER_BUSY : 0;
      break;
    default: break;
  }
  ATRACE(2, "LEAVE AdapterCheckOperation -> %d", result);
  return result;
}

// Takes m_SaveLock for writing itself, so the caller must not hold that lock.
// AdapterExecuteOperation calls it with the snapshot's read side held.
void IQUORAPI_IMPL::AddOperationSave(const CSaveObject& save) {
  TLX::Threading::CSyncGuard lock;
  m_SaveLock.WriteLock(lock, -1);
  m_OperationSaves.push_back(save);
}

// Returns a copy made under the read side, so the caller can walk it without a lock. The list
// itself is not emptied by this.
std::vector<CSaveObject> IQUORAPI_IMPL::OperationSaves() {
  TLX::Threading::CSyncGuard lock;
  m_SaveLock.ReadLock(lock, -1);
  return m_OperationSaves;
}

}  // namespace NAMESPACE_DWYVormLib
