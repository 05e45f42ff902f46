// Logical-drive operations: the operation list, the checks, the plain
// operations, the progress queries, joining two drives into a volume and
// reshaping a drive.
#include <cstring>
#include <initializer_list>

#include "Adapter.h"
#include "Front.h"
#include "LogicalDrive.h"

namespace RIVFRONT_NAMESPACE {

namespace {

const char* const SRC_LOGICAL_OPS = RIVFRONT_SOURCE("LogicalDrive");

using OpsListGuard = std::lock_guard<std::recursive_mutex>;

void opsTrace(int level, const char* slot, const char* result) {
  TLX_TRACE(level, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS).Printf("LEAVE %s -> %s", slot, result);
}

// A plain linear search, meant for the short literal sets of states, levels and task types below.
// An empty set gives false.
bool opsOneOf(uint32_t value, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == value) return true;
  return false;
}

// States 4, 6 and 9 make nearly all the checks answer busy before they look at the drive's task.
bool busyState(uint32_t state) { return state == 4 || state == 6 || state == 9; }
// Works by exclusion, so a level that is not in the list counts as redundant: 5 gives true, while
// 0, 14 and an unset level give false. Consistency checks are allowed only on drives that pass
// this test.
bool redundantLevel(uint32_t level) { return !opsOneOf(level, {0, 13, 14, 15, kNotSet}); }

// The rows below fill these fields by position and all of them are ints, so a changed field order
// would still compile and would shift values into the wrong columns.
struct LogicalOperationRow {
  int id, type, parameters, access, job, confirmation, word10, action;
};
// Rows of type 2 take no parameter and run through LogicalDriveExecuteOperation, which refuses
// other types. Rows of type 3 take one parameter and run through
// LogicalDriveExecuteAdvancedOperation. The host receives the rows in this order.
const LogicalOperationRow kLogicalOperations[] = {
    {8022, 2, 0, 2, 1, 10, 20006, 0},     {8023, 2, 0, 2, 1, 10, 20006, 0},     {8005, 2, 0, 2, 2, 12, 20009, 20100},
    {8028, 2, 0, 2, 2, 12, 20009, 20100}, {8007, 2, 0, 2, 1, 12, 20009, 20101}, {8006, 3, 1, 1, 1, 10, 20009, 20102},
    {8000, 2, 0, 2, 2, 13, 20008, 20100}, {8003, 2, 0, 2, 1, 12, 20008, 20101}, {8004, 3, 1, 1, 1, 10, 20008, 20102},
    {8016, 3, 1, 1, 1, 10, 20012, 20102}, {8008, 3, 1, 1, 1, 10, 20010, 20102}, {8032, 3, 1, 1, 1, 10, 20009, 20102},
    {8009, 2, 0, 2, 1, 13, 0, 0},         {8027, 3, 1, 2, 1, 11, 0, 20105},
};

// The progress queries: parameter id, the task types the drive must show
// (and that match a fresh task), and the name in traces.
struct ProgressRow {
  int op, parameter;
  // A query with only one fitting task type repeats it in both fields, so the callers can compare
  // against both without a special case.
  uint32_t typeA, typeB;
  const char* name;
};
// 8006 and 8032 share a parameter and task types, so the progress read treats them alike. Only
// LogicalDriveCheckOperation tells them apart, by the controller's check mode.
const ProgressRow kProgressQueries[] = {
    {8004, 3000, 1, 1, "OP_ID_INITIALIZATION_PROGRESS"}, {8006, 3001, 4, 5, "OP_ID_CHECK_PROGRESS"},
    {8032, 3001, 4, 5, "OP_ID_CHECK_PROGRESS"},          {8008, 3002, 7, 7, "OP_ID_MORPH_PROGRESS"},
    {8016, 3005, 6, 6, "OP_ID_REBUILD_PROGRESS"},
};

// A null result means the operation is not a progress query. Both callers then go on to test for
// 8027, the other operation with a parameter.
const ProgressRow* progressRow(int op) {
  for (const ProgressRow& r : kProgressQueries)
    if (r.op == op) return &r;
  return nullptr;
}

// All five fields must agree, unset ones included. An entry that carries a channel or device
// therefore does not match the address of a whole logical drive.
bool sameAddress(const ::address& a, const ::address& b) {
  return a.adapterID == b.adapterID && a.arrayID == b.arrayID && a.logicalDriveID == b.logicalDriveID &&
         a.channelID == b.channelID && a.deviceID == b.deviceID;
}

// The snapshot words that slots under the read side change.
struct DriveWords {
  uint32_t task = 0, taskID = 0, checkMode = kNotSet, taskRate = kNotSet;
};

}  // namespace

// The answer comes from the fixed table alone. The adapter is checked but does not change the
// list, and the state of a drive is left to LogicalDriveCheckOperation.
int IQUORAPI_IMPL::LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  out.clear();
  if (int leave = CheckSlotAdapter(SRC_LOGICAL_OPS, "LogicalDriveGetOperations", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  try {
    for (const LogicalOperationRow& row : kLogicalOperations) {
      QUORPLUGIN::COperationInfo op;
      op.OperationID = row.id;
      op.Type = row.type;
      op.ParameterCount = row.parameters;
      op.AccessType = row.access;
      op.JobType = row.job;
      // The table has no columns for these three words, so they are set to zero here.
      op.Word6 = op.Word7 = op.Word8 = 0;
      op.ConfirmationType = row.confirmation;
      op.OperationGroup = row.word10;
      op.ActionType = row.action;
      out.push_back(op);
    }
  } catch (...) {
    // push_back can throw halfway through the table. Clearing keeps the host from taking a partial
    // list for the full one.
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  return 0;
}

// Accepts whatever group it is given without reading the ID; the real decision is made per
// operation in LogicalDriveCheckOperation.
int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo&) { return 0; }

// Tells the host whether an operation may run now, and starts nothing. It judges by the snapshot
// and the identify list without calling m_Lib, so unlike the execute slots it does not take
// m_LibLock. The state may change before the host executes, which is why the execute slots repeat
// some of these tests.
int IQUORAPI_IMPL::LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  const char* slot = "LogicalDriveCheckOperation";
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t logical = static_cast<uint32_t>(id.LogicalDriveID);
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
      .Printf("ENTER LogicalDriveCheckOperation (%d, %d)", adapter, logical);
  try {
    TLX::Threading::CSyncGuard guard;
    // Held until the slot returns, because l, c and the chunks used below belong to the snapshot.
    m_Lock.ReadLock(guard, -1);
    CLogicalDrive* l = nullptr;
    if (int leave = FindSlotTarget(SRC_LOGICAL_OPS, slot, adapter, nullptr, logical, &l)) return leave;
    CController* c = nullptr;
    // The result is not tested here: c stays null when there is no such controller, and the cases
    // that depend on the check mode answer PE_INVALID_ADAPTER_ID themselves.
    FindController(m_Rivlib, c, adapter);
    DriveWords w;
    {
      // The read lock alone is not enough for these words, since other slots that also hold only
      // the read side may change them.
      OpsListGuard lists(m_ListLock);
      w.task = l->TaskType;
      if (c) w.checkMode = c->CheckMode;
    }
    auto answer = [&](int code, const char* name) {
      opsTrace(1, slot, name);
      return code;
    };
    // Differs from answer only in the trace level, 2 instead of 1; the code goes back to the host
    // unchanged.
    auto quiet = [&](int code, const char* name) {
      opsTrace(2, slot, name);
      return code;
    };
    const bool busy = busyState(l->State);
    const bool redundant = redundantLevel(l->RaidLevel);
    // Initialisation shows in two ways, by this sub-state or by task type 1, and the cases below
    // accept either sign.
    const bool initialising = l->SubState == 6;
    switch (id.OperationID) {
      case 8000:
        if (busy || initialising || opsOneOf(w.task, {1, 4, 5, 6}))
          return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        return answer(0, "PE_SUCCESS");
      // Reading and cancelling an initialisation both need one that is running, so they share a
      // rule. A drive with sub-state 6 passes even if its task word is 0.
      case 8003:
      case 8004:
        if (busy) return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (initialising || w.task == 1) return answer(0, "PE_SUCCESS");
        return answer(QUORPLUGIN::PE_NO_INIT_STARTED, "PE_NO_INIT_STARTED");
      // The controller's check mode decides which of the two may start: 2137 admits 8005 and 2139
      // admits 8028. For example, 8028 on an idle redundant drive in mode 2137 gets PE_ERROR. A
      // drive without redundancy is answered as busy.
      case 8005:
      case 8028:
        if (busy || !redundant || initialising || opsOneOf(w.task, {1, 4, 5, 6}))
          return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (adapter >= m_AdapterCount || !c) return quiet(QUORPLUGIN::PE_INVALID_ADAPTER_ID, "PE_INVALID_ADAPTER_ID");
        if ((id.OperationID == 8028 && w.checkMode == 2139) || (id.OperationID == 8005 && w.checkMode == 2137))
          return answer(0, "PE_SUCCESS");
        return answer(QUORPLUGIN::PE_ERROR, "PE_ERROR");
      // Mirror image of 8029 and 8032 below. With task 4 and check mode 2139, 8006 answers
      // PE_NO_CHECK_STARTED while 8032 succeeds; in another mode the answers swap. A change to one
      // group must be matched in the other, or one running task would be reported as both kinds or
      // as neither.
      case 8006:
      case 8007:
        if (busy) return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (!redundant || initialising || !opsOneOf(w.task, {4, 5}))
          return answer(QUORPLUGIN::PE_NO_CHECK_STARTED, "PE_NO_CHECK_STARTED");
        if (!c) return quiet(QUORPLUGIN::PE_INVALID_ADAPTER_ID, "PE_INVALID_ADAPTER_ID");
        if (w.checkMode == 2139) return QUORPLUGIN::PE_NO_CHECK_STARTED;
        return answer(0, "PE_SUCCESS");
      case 8029:
      case 8032:
        if (busy) return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (!redundant || initialising || !opsOneOf(w.task, {4, 5}))
          return answer(QUORPLUGIN::PE_NO_MDC_STARTED, "PE_NO_MDC_STARTED");
        if (!c) return quiet(QUORPLUGIN::PE_INVALID_ADAPTER_ID, "PE_INVALID_ADAPTER_ID");
        if (w.checkMode == 2139) return answer(0, "PE_SUCCESS");
        return QUORPLUGIN::PE_NO_MDC_STARTED;
      case 8008:
        if (busy) return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (w.task == 7) return answer(0, "PE_SUCCESS");
        return answer(QUORPLUGIN::PE_NO_MORPH_STARTED, "PE_NO_MORPH_STARTED");
      case 8016:
        if (busy) return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (w.task == 6) return answer(0, "PE_SUCCESS");
        return answer(QUORPLUGIN::PE_NO_REBUILD_STARTED, "PE_NO_REBUILD_STARTED");
      case 8017:
        if (w.task == 0 && l->State == 2) return answer(0, "PE_SUCCESS");
        return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
      // Looks at the whole list, so an identify running on another drive or another adapter also
      // blocks a new one.
      case 8022: {
        OpsListGuard lists(m_ListLock);
        if (!m_IdentifyList.empty()) return quiet(QUORPLUGIN::PE_LOCATE_IN_PROGRESS, "PE_LOCATE_IN_PROGRESS");
        return quiet(0, "PE_SUCCESS");
      }
      case 8023: {
        // Must have the same shape as the address that LogicalDriveExecuteOperation puts on the
        // list, with array, channel and device unset, or sameAddress would not find it.
        const ::address own{adapter, kNotSet, logical, kNotSet, kNotSet};
        OpsListGuard lists(m_ListLock);
        for (const ::address& a : m_IdentifyList)
          if (sameAddress(a, own)) return quiet(0, "PE_SUCCESS");
        return quiet(QUORPLUGIN::PE_LOCATE_NOT_STARTED, "PE_LOCATE_NOT_STARTED");
      }
      // Needs a drive in state 1 whose member drives are all in device state 1. The first chunk
      // that fails decides the answer, and a drive without chunks passes.
      case 8024:
        if (busy) return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        if (l->State != 1) return answer(QUORPLUGIN::PE_LOGICALDRIVE_NOT_OFFLINE, "PE_LOGICALDRIVE_NOT_OFFLINE");
        for (const CChunk* k : l->Chunks) {
          void* record = nullptr;
          unsigned kind = 0;
          // A chunk on anything but a hard drive names no member drive.
          if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, k->ChannelID, k->DeviceID, 0) != 0 || kind != 0)
            return answer(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID, "PE_INVALID_PHYSICALDRIVE_ID");
          // The cast relies on the test above: only kind 0 says that the record is a CHardDrive.
          if (static_cast<CHardDrive*>(record)->DeviceState != 1)
            return answer(QUORPLUGIN::PE_PHYSICALDRIVE_NOT_ONLINE, "PE_PHYSICALDRIVE_NOT_ONLINE");
        }
        return answer(0, "PE_SUCCESS");
      // Joining takes an idle drive in state 2 of level 0, 1 or 5. A level 14 volume is thus
      // refused as the first partner of another join.
      case 8027:
        if (busy || !opsOneOf(l->RaidLevel, {0, 1, 5}) || w.task != 0 || l->State != 2)
          return answer(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "PE_LOGICALDRIVE_BUSY");
        return answer(0, "PE_SUCCESS");
      // Operations with no rule of their own, such as deletion (8009), are allowed.
      default: return quiet(0, "PE_SUCCESS");
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Runs the operations that take no parameters. It repeats the tests on tasks where a case needs
// them, but answers a refusal with PE_COMMAND_ERROR, so the precise reason is available only from
// LogicalDriveCheckOperation.
int IQUORAPI_IMPL::LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  const char* slot = "LogicalDriveExecuteOperation";
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t logical = static_cast<uint32_t>(id.LogicalDriveID);
  if (int leave = CheckSlotAdapter(SRC_LOGICAL_OPS, slot, adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard library;
    // The library lock comes first, then m_Lock, then m_ListLock for short stretches. The other
    // execute slots use the same order; taking them in another order could deadlock.
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    CLogicalDrive* l = nullptr;
    if (int leave = FindSlotTarget(SRC_LOGICAL_OPS, slot, adapter, &c, logical, &l)) return leave;
    if (op.Type != 2) {
      opsTrace(2, slot, "PE_INVALID_OPERATION");
      return QUORPLUGIN::PE_INVALID_OPERATION;
    }
    // The task ID is copied together with the task type, so that a cancel aborts the very task
    // whose type was tested.
    DriveWords w;
    {
      OpsListGuard lists(m_ListLock);
      w.task = l->TaskType;
      w.taskID = l->TaskID;
      w.checkMode = c->CheckMode;
      w.taskRate = c->TaskRate;
    }
    // Serves both as the library address and as the entry in the identify list, which keeps start
    // and stop in agreement.
    const ::address plain{adapter, kNotSet, logical, kNotSet, kNotSet};
    const Addr at(plain);
    // abortTask is given the adapter and a task ID, not the drive's address.
    const Addr adapterAt(adapter, kNotSet, kNotSet, kNotSet, kNotSet);
    const bool initialising = l->SubState == 6;
    // Both return codes go to the trace, since the host sees nothing but PE_COMMAND_ERROR.
    auto failed = [&](const char* call, const Ret& r) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
          .Printf("LogicalDriveExecuteOperation (%s) Ret: %d APIRet: %d", call, r.getReturn(), r.getAPIReturn());
      return QUORPLUGIN::PE_COMMAND_ERROR;
    };
    // One test for all the cases below, which use m_Lib without asking again.
    if (!m_Lib) return QUORPLUGIN::PE_COMMAND_ERROR;
    switch (op.OperationID) {
      case 8000: {
        if (initialising || opsOneOf(w.task, {1, 4, 5, 6})) return QUORPLUGIN::PE_COMMAND_ERROR;
        // Maps the controller's task rate to a priority: 2283 gives 1, 2281 gives 0, and anything
        // else, an unset rate included, gives 2.
        const int priority = w.taskRate == 2283 ? 1 : w.taskRate == 2281 ? 0 : 2;
        Ret r = m_Lib->initializeLogicalDrive(at, EnumInitMethod(1), EnumPriorityLevel(priority));
        return r.getReturn() != 0 ? failed("initializeLogicalDrive", r) : 0;
      }
      case 8003:
      case 8007:
      case 8029: {
        const bool stopInit = op.OperationID == 8003;
        // Cancelling must match the kind of task. With task 5 and no initialisation, 8003 is
        // refused while 8007 and 8029 go on to abort it. The check mode plays no part here.
        if (stopInit ? !(initialising || w.task == 1) : !opsOneOf(w.task, {4, 5})) return QUORPLUGIN::PE_COMMAND_ERROR;
        Ret r = m_Lib->abortTask(adapterAt, w.taskID);
        // A cancelled check records no action: an action of the drive's key
        // would keep the next check's start from being recorded.
        return r.getReturn() != 0 ? failed("abortTask", r) : 0;
      }
      case 8005:
      case 8028: {
        if (!redundantLevel(l->RaidLevel) || initialising) return QUORPLUGIN::PE_COMMAND_ERROR;
        Addr lookup = at;
        RaidObject* found = m_System ? m_System->getObject(lookup) : nullptr;
        // getObject returns a general RaidObject, so its class is tested before the casts below.
        if (!found || !found->isInstanceOf("LogicalDrive")) {
          TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
              .Printf("LogicalDriveExecuteOperation (synchronizeLogicalDrive) logicalDrive not found");
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        // Asks the library's own objects instead of the snapshot, whose task word may lag behind a
        // task that has just started.
        if (logDriveHasTasks(m_System, static_cast<LogicalDrive*>(found))) {
          TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
              .Printf("LogicalDriveExecuteOperation (synchronizeLogicalDrive) LogDrive has Tasks");
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        // The flag follows the controller's check mode, not the operation ID. The two agree when
        // the host asked first, since the check admits 8028 only in mode 2139 and 8005 only in
        // 2137.
        Ret r = m_Lib->synchronizeLogicalDrive(at, w.checkMode == 2139);
        if (r.getReturn() != 0) return failed("synchronizeLogicalDrive", r);
        // Recorded only after the library has accepted the start, so a failed call leaves no
        // action behind.
        CAction started;
        started.Type = 1;
        started.AdapterID = adapter;
        started.LogicalDriveID = logical;
        AddAction(started);
        return 0;
      }
      case 8009: {
        const int result = InternalDeleteLogicalDrive(at);
        if (result != 0) {
          TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
              .Printf("LogicalDriveExecuteOperation (InternalDeleteLogicalDrive): %d", result);
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        return 0;
      }
      case 8012: {
        if (initialising || opsOneOf(w.task, {1, 4, 5, 6})) return QUORPLUGIN::PE_COMMAND_ERROR;
        if (!m_System || !m_System->isInstanceOf("System")) return QUORPLUGIN::PE_COMMAND_ERROR;
        // The search result is this call's own.
        RaidObject* found = findLogicalDrive(m_System, at);
        if (!found || !found->isInstanceOf("LogicalDrive")) return QUORPLUGIN::PE_COMMAND_ERROR;
        Ret r = static_cast<LogicalDrive*>(found)->rebuild();
        return r.getReturn() != 0 ? failed("rebuild", r) : 0;
      }
      case 8022: {
        Ret r = m_Lib->identifyDevice(at, EnumIdentifyOption(0));
        if (r.getReturn() != 0) return failed("identifyDevice(IDENTIFY_START)", r);
        {
          // The entry is added only once the identify has started. From then on the check refuses
          // a second 8022 and allows 8023 for this drive. The list lock is released before the
          // scan.
          OpsListGuard lists(m_ListLock);
          m_IdentifyList.push_back(plain);
        }
        InternalForceScan(adapter);
        return 0;
      }
      case 8023: {
        Ret r = m_Lib->identifyDevice(at, EnumIdentifyOption(1));
        if (r.getReturn() != 0) return failed("identifyDevice(IDENTIFY_STOP)", r);
        int removed = 0;
        {
          OpsListGuard lists(m_ListLock);
          // Removes all the entries of this drive, not just the first, since nothing here stops a
          // repeated start from adding a duplicate. erase returns the next entry, so the iterator
          // is advanced only when nothing was removed.
          for (auto it = m_IdentifyList.begin(); it != m_IdentifyList.end();) {
            if (sameAddress(*it, plain)) {
              it = m_IdentifyList.erase(it);
              ++removed;
            } else {
              ++it;
            }
          }
        }
        // Scans once per removed entry, outside the list lock: two entries give two scans. With no
        // entry there is no scan, and the stop still succeeds.
        for (int i = 0; i < removed; ++i) InternalForceScan(adapter);
        return 0;
      }
      case 8024: {
        Ret r = m_Lib->setLogicalDriveState(at, EnumLogicalDeviceState(2));
        if (r != Ret(0)) {
          TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
              .Printf("LogicalDriveExecuteOperation (setLogicalDriveState): %d", r.getReturn());
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        return 0;
      }
      default: opsTrace(2, slot, "PE_INVALID_OPERATION"); return QUORPLUGIN::PE_INVALID_OPERATION;
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Operations with parameters.

int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  const char* slot = "LogicalDriveGetAdvancedOperationParameters";
  out.clear();
  if (int leave = CheckSlotAdapter(SRC_LOGICAL_OPS, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  try {
    if (const ProgressRow* row = progressRow(id.OperationID)) {
      QUORPLUGIN::CPropertyInfo p(row->parameter, -1, false);
      p.CreateRange(0, 0, 100);
      p.SetUnits(2263);
      out.push_back(p);
      return 0;
    }
    if (id.OperationID == 8027) {
      QUORPLUGIN::CPropertyInfo p(3004, -1, true);
      p.CreateLong(-1);
      out.push_back(p);
      return 0;
    }
  } catch (...) {
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  opsTrace(2, slot, "PE_INVALID_OPERATION");
  return QUORPLUGIN::PE_INVALID_OPERATION;
}

// Serves two unlike jobs: progress queries, which write the percent back into params[0], and
// joining, which reads the second drive's ID from it. The former may run without the library lock,
// the latter may not.
int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  const char* slot = "LogicalDriveExecuteAdvancedOperation";
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t logical = static_cast<uint32_t>(id.LogicalDriveID);
  if (int leave = CheckSlotAdapter(SRC_LOGICAL_OPS, slot, adapter)) return leave;
  try {
    // A progress read asks the library afresh only when no poll has it: a
    // host's read waits for no poll, and the percent the last rescan read
    // stands meanwhile. Joining drives waits for the library.
    TLX::Threading::CSyncGuard library;
    const bool joining = id.OperationID == 8027;
    // A zero result means the lock was not free at once. The scan below is then skipped, tasks
    // stays empty and the stored percent is returned.
    const bool asks = m_LibLock.ReadLock(library, joining ? -1 : 0) != 0;
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CLogicalDrive* l = nullptr;
    if (int leave = FindSlotTarget(SRC_LOGICAL_OPS, slot, adapter, nullptr, logical, &l)) return leave;
    VCWrap::TVector<CTask> tasks;
    if (asks) ScanLogicalTasksProgress(adapter, logical, tasks);
    uint32_t task = 0;
    {
      OpsListGuard lists(m_ListLock);
      task = l->TaskType;
    }
    if (const ProgressRow* row = progressRow(id.OperationID)) {
      if (params.empty() || params[0].GetID() != row->parameter) {
        TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
            .Printf("LEAVE LogicalDriveExecuteAdvancedOperation (%s) -> PE_INVALID_PARAMETER", row->name);
        return QUORPLUGIN::PE_INVALID_PARAMETER;
      }
      // The snapshot must show a task of the right kind. Asking for rebuild progress (8016) while
      // the task is 4 fails instead of returning the percent of a check.
      if (task != row->typeA && task != row->typeB) return QUORPLUGIN::PE_COMMAND_ERROR;
      uint32_t percent = 0;
      {
        OpsListGuard lists(m_ListLock);
        // The first fresh task that fits is stored in the snapshot, so that a later read which
        // cannot get the library still sees it. If none fits, the earlier percent stands.
        for (const CTask& t : tasks)
          if (t.LogicalDriveID == logical && (t.Type == row->typeA || t.Type == row->typeB)) {
            l->TaskPercent = t.Percent;
            break;
          }
        percent = l->TaskPercent;
      }
      // Keeps the value within its own range: 40 stays 40, and a larger number such as 250 becomes
      // 100.
      params[0].CreateRange(static_cast<int>(percent <= 100 ? percent : 100), 0, 100);
      return 0;
    }
    if (id.OperationID != 8027) {
      opsTrace(2, slot, "PE_INVALID_OPERATION");
      return QUORPLUGIN::PE_INVALID_OPERATION;
    }

    // Joining the drive and a second one into a volume.
    if (params.empty() || params[0].GetID() != 3004 || params[0].GetType() != 4) {
      opsTrace(2, "LogicalDriveExecuteAdvancedOperation (OP_ID_CREATE_VOLUME)", "PE_INVALID_PARAMETER");
      return QUORPLUGIN::PE_INVALID_PARAMETER;
    }
    if (task != 0) return QUORPLUGIN::PE_COMMAND_ERROR;
    // Only the low 32 bits are kept, so a parameter still at its default of -1 becomes 4294967295.
    const uint32_t second = static_cast<uint32_t>(static_cast<unsigned long long>(params[0].GetLongVal()));
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
        .Printf("CALL LogicalDriveExecuteAdvancedOperation (OP_ID_CREATE_VOLUME) %d->%d", logical, second);
    // A drive cannot be joined with itself. The error is held in answer so that it leaves through
    // joinFailed and its trace.
    int answer = second == logical ? QUORPLUGIN::PE_COMMAND_ERROR : 0;
    if (answer == 0) {
      System* system = m_Lib ? m_Lib->getSystem() : nullptr;
      Addr other(l->AdapterID, kNotSet, second, kNotSet, kNotSet);
      // The second drive must exist on the same adapter and have the level of the first: a level 5
      // drive does not join a level 1 drive.
      RaidObject* found = system ? system->getObject(other) : nullptr;
      if (!found || !found->isInstanceOf("LogicalDrive") ||
          static_cast<uint32_t>(static_cast<LogicalDrive*>(found)->getRaidLevel()) != l->RaidLevel)
        answer = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    // The buffer is zeroed and one byte longer than the stored name, so the copy ends in a null
    // even when the name fills its field.
    char name[sizeof l->LogicalName + 1] = {};
    std::memcpy(name, l->LogicalName, sizeof l->LogicalName);
    // The volume has level 14 and takes its stripe size and name from the first drive; the second
    // contributes neither.
    LogicalDriveSpec spec(EnumRaidLevel(14), EnumStripeSize(l->StripeSize), name);
    auto joinFailed = [&](int code) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
          .Printf("LEAVE LogicalDriveExecuteAdvancedOperation (OP_ID_CREATE_VOLUME) failed %d", code);
      return code;
    };
    if (answer != 0) return joinFailed(answer);
    Addr first(l->AdapterID, kNotSet, logical, kNotSet, kNotSet);
    // Both calls work on the same spec, the drive itself first and its partner second. If either
    // fails, the slot leaves before createLogicalDrive is called.
    answer = createRaidVolume(m_System, &first, &spec);
    if (answer != 0) return joinFailed(answer);
    Addr partner(l->AdapterID, kNotSet, second, kNotSet, kNotSet);
    answer = createRaidVolume(m_System, &partner, &spec);
    if (answer != 0) return joinFailed(answer);
    // m_Lib needs no test here: without it the lookup above finds no second drive and the slot has
    // already left.
    Ret r = m_Lib->createLogicalDrive(Addr(adapter, kNotSet, kNotSet, kNotSet, kNotSet), spec);
    if (r.getReturn() != 0) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
          .Printf("LEAVE LogicalDriveExecuteAdvancedOperation (OP_ID_CREATE_VOLUME) Ret: %d APIRet: %d", r.getReturn(),
                  r.getAPIReturn());
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Reshaping.

int IQUORAPI_IMPL::LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo& info) {
  const char* slot = "LogicalDriveMorph";
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS).Printf("LogicalDriveMorph entered");
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t logical = static_cast<uint32_t>(id.LogicalDriveID);
  if (int leave = CheckSlotAdapter(SRC_LOGICAL_OPS, slot, adapter)) return leave;
  // Accepts IDs 0 to 9. The value is unsigned, so a negative ID from the host turns into a large
  // number and is refused too.
  if (logical > 9) {
    opsTrace(2, slot, "PE_INVALID_LOGICALDRIVE_ID");
    return QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
  }
  int answer = 0;
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CLogicalDrive* l = nullptr;
    if (int leave = FindSlotTarget(SRC_LOGICAL_OPS, slot, adapter, nullptr, logical, &l)) return leave;
    // Starts as the present level, which stands if the conversion writes no other.
    EnumRaidLevel target = EnumRaidLevel(l->RaidLevel);
    A2MRaidLevel(static_cast<unsigned>(info.RaidLevel), target);
    char name[sizeof l->LogicalName + 1] = {};
    std::memcpy(name, l->LogicalName, sizeof l->LogicalName);
    LogicalDriveSpec spec(target, EnumStripeSize(l->StripeSize), name);
    // The search result is this call's own.
    RaidObject* found = m_System ? findAdapter(m_System, Addr(adapter, kNotSet, kNotSet, kNotSet, kNotSet)) : nullptr;
    if (!found || !found->isInstanceOf("Adapter")) {
      opsTrace(2, slot, "PE_COMMAND_ERROR");
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    // m_System is not null at this point, because a null one leaves found null and the slot has
    // returned above.
    if (!m_System->isInstanceOf("System")) answer = QUORPLUGIN::PE_ERROR;
    auto* adapterObject = static_cast<Adapter*>(found);
    // Entries in use: the count, cut to what the list holds.
    size_t count = info.DriveCount > 0 ? static_cast<size_t>(info.DriveCount) : 0;
    if (count > info.Drives.size()) count = info.Drives.size();
    // Chunks are given only when the list has at least as many entries as the drive has chunks.
    // With 2 entries for a drive of 3 chunks the loop is skipped, and the spec goes on with its
    // level, stripe size and name.
    if (count >= l->Chunks.size()) {
      const VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo> drives(info.Drives.begin(),
                                                                   info.Drives.begin() + static_cast<long>(count));
      for (size_t k = 0; k < drives.size(); ++k) {
        const QUORPLUGIN::CPhysicalDriveInfo& e = drives[k];
        TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
            .Printf("LogicalDriveMorph (addChunk) Ch: %d DevID: %d size: %d", e.ChannelID, e.DeviceID,
                    static_cast<int>(e.BlockCount));
        // Levels 9 and 17 are built from pairs in list order: entries 0 and 1 form group 0,
        // entries 2 and 3 form group 1. The order of the host's list therefore decides the pairs.
        // Other levels use group 0 throughout.
        const unsigned long group = (target == 9 || target == 17) ? static_cast<unsigned long>(k / 2) : 0;
        const CChunk* member = nullptr;
        // A device that already holds a chunk of this drive is added with that chunk's start and
        // length, so the host's block count is ignored for it. A new device is added with the
        // host's block count.
        for (const CChunk* ch : l->Chunks)
          if (ch->ChannelID == static_cast<uint32_t>(e.ChannelID) &&
              ch->DeviceID == static_cast<uint32_t>(e.DeviceID)) {
            member = ch;
            break;
          }
        const int added = member
                              ? addChunk4Morph(m_System, adapterObject, e.ChannelID, e.DeviceID, member->StartBlock,
                                               member->NumBlocks, group, &spec)
                              : addChunk(m_System, adapterObject, e.ChannelID, e.DeviceID, e.BlockCount, group, &spec);
        if (added != 0) {
          // Stops at the first chunk that cannot be added. The non-zero answer then keeps
          // modifyLogicalDrive from being called with an incomplete spec.
          answer = QUORPLUGIN::PE_ERROR;
          break;
        }
      }
    }
    if (answer == 0) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
          .Printf("LogicalDriveMorph (modifyLogicalDrive) Adp: %d logDrv: %d", adapter, logical);
      // A missing library is turned into a failed Ret, so it takes the same trace and error path
      // as a refused call.
      Ret r = m_Lib ? m_Lib->modifyLogicalDrive(Addr(adapter, kNotSet, logical, kNotSet, kNotSet), spec) : Ret(-2);
      if (r.getReturn() != 0) {
        TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS)
            .Printf("LogicalDriveMorph (modifyLogicalDrive) Ret: %d APIRet: %d", r.getReturn(), r.getAPIReturn());
        answer = QUORPLUGIN::PE_COMMAND_ERROR;
      }
    }
  } catch (...) {
    // Sets answer instead of returning, so that the closing trace is written after an exception as
    // well.
    answer = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_LOGICAL_OPS).Printf("LogicalDriveMorph %d", answer);
  return answer;
}

}  // namespace RIVFRONT_NAMESPACE
