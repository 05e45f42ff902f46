// Logical-drive operations: which a drive offers, whether one may run now,
// running them through the vendor library or the spy server, task progress,
// the locate of every member and the reshape of a drive.
#include <string.h>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

#define LOTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_LOGICALDRIVE, __VA_ARGS__)

// The fixed part of an offered operation, copied into COperationInfo by LogicalDriveGetOperations.
// Operation 8009 has no row in the table below, so it is not offered there, although
// LogicalDriveExecuteOperation carries it out.
struct CLogicalOperationForm {
  int id, access, job, confirmation, group, action;
};

// In the order the operation list offers them.
const CLogicalOperationForm kLogicalOperationForms[] = {
    {8000, 2, 2, 13, 20008, 20100}, {8004, 1, 1, 10, 20008, 20102}, {8003, 2, 1, 11, 20008, 20101},
    {8005, 2, 2, 12, 20009, 20100}, {8028, 2, 2, 12, 20009, 20100}, {8006, 1, 1, 10, 20009, 20102},
    {8032, 1, 1, 10, 20009, 20102}, {8007, 2, 1, 11, 20009, 20101}, {8029, 2, 1, 11, 20009, 20101},
    {8008, 1, 1, 10, 20010, 20102}, {8010, 1, 1, 10, 20011, 20102}, {8011, 2, 1, 11, 20011, 20101},
    {8015, 2, 1, 11, 20012, 20101}, {8012, 2, 2, 11, 20012, 20100}, {8016, 1, 1, 10, 20012, 20102},
    {8022, 2, 1, 10, 1, 1},         {8023, 2, 1, 10, 1, 1},
};

// Decides which execute slot serves an operation: basic ones go through
// LogicalDriveExecuteOperation, advanced ones only read a progress value. The advanced ids here
// must match those in ProgressParameter, or an operation would promise a parameter that it cannot
// supply.
int LogicalOperationKind(unsigned id) {
  switch (id) {
    case 8000:
    case 8003:
    case 8005:
    case 8007:
    case 8009:
    case 8011:
    case 8012:
    case 8015:
    case 8022:
    case 8023:
    case 8028:
    case 8029: return QUORPLUGIN::OP_BASIC;
    case 8004:
    case 8006:
    case 8008:
    case 8010:
    case 8016:
    case 8032: return QUORPLUGIN::OP_ADVANCED;
    default: return QUORPLUGIN::OP_NONE;
  }
}

// The progress parameter of an advanced operation; 0 for none.
int ProgressParameter(int id) {
  switch (id) {
    case 8004: return 3000;
    case 8006:
    case 8032: return 3001;
    case 8008: return 3002;
    case 8010: return 3007;
    case 8016: return 3005;
    default: return 0;
  }
}

// The first block of a span, as the image stores it: 8 bytes of drive data come first, then 72
// bytes per span.
uint32_t SpanStart(const vormlib::BrevixArrayNew& c, unsigned n, unsigned span) {
  return vormlib::U32(c.bytes, vormlib::BrevixArrayNew::kRecordAt + VORM_LD_RECORD_SIZE * n + 8 + 72 * span);
}

}  // namespace

// The answer depends on the operation id alone; adapter and drive are ignored. Whether the
// operation may run now is for LogicalDriveCheckOperation to say.
int IQUORAPI_IMPL::CheckLogicalDriveOperation(unsigned, unsigned, unsigned id) {
  const int kind = LogicalOperationKind(id);
  LOTRACE(2, "LEAVE CheckLogicalDriveOperation -> %s",
          kind == QUORPLUGIN::OP_BASIC      ? "OP_BASIC"
          : kind == QUORPLUGIN::OP_ADVANCED ? "OP_ADVANCED"
                                            : "OP_NONE");
  return kind;
}

// Count and error share one return value, so a caller must tell PE_INVALID_ADAPTER_ID from a count
// of 0 or 1. The single parameter is the progress range.
int IQUORAPI_IMPL::GetLogicalDriveOperationParameterCount(unsigned adapter, unsigned, unsigned id) {
  size_t pos = 0;
  if (FindAdapterListIndex(adapter, m_Adapters, pos) != 0) return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  return LogicalOperationKind(id) == QUORPLUGIN::OP_ADVANCED ? 1 : 0;
}

// Appends the members whose state byte in the configuration image equals state. The list is not
// cleared, so success is judged by whether it grew: a valid drive without such a member also
// returns PE_INVALID_LOGICALDRIVE_ID. Only channel, target and LUN are filled in; callers that
// save the entries add the adapter and operation. The caller must hold the snapshot's read side.
int IQUORAPI_IMPL::MemberDrives(unsigned adapter, unsigned n, uint8_t state, std::vector<CSaveObject>& list) {
  size_t pos = 0;
  if (FindAdapterListIndex(adapter, m_Adapters, pos) != 0) return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  const vormlib::BrevixArrayNew& c = m_Adapters[pos]->m_Config;
  const size_t before = list.size();
  if (n < VORM_MAX_LOGICAL_DRIVES)
    for (unsigned s = 0; s < ConfigSpans(c, n); ++s)
      for (unsigned m = 0; m < ConfigMembers(c, n); ++m) {
        unsigned channel = 0, target = 0;
        ConfigMember(c, n, s, m, channel, target);
        // The drive table has 16 targets per channel, so a higher number would land on another
        // drive's entry or beyond the table.
        if (channel > 15 || target > 15) continue;
        // The drive table follows the 40 logical-drive records, with 8 bytes per drive and the
        // state in the second. Channel 1, target 3 is entry 19, so its state lies 153 bytes into
        // the table.
        if (c.bytes[4 + 40 * VORM_LD_RECORD_SIZE + 8 * (16 * channel + target) + 1] != state) continue;
        CSaveObject o;
        o.m_Channel = static_cast<int32_t>(channel);
        o.m_Target = static_cast<int32_t>(target);
        o.m_Lun = 0;
        list.push_back(o);
      }
  return list.size() == before ? QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID : 0;
}

// State 4 picks the members that operation 8012 rebuilds; state 5, below, picks those whose
// rebuild 8015 aborts and 8016 measures.
int IQUORAPI_IMPL::FindFailedPhysicalDrives(unsigned adapter, unsigned n, std::vector<CSaveObject>& list) {
  return MemberDrives(adapter, n, 4, list);
}

int IQUORAPI_IMPL::FindRebuildingPhysicalDrives(unsigned adapter, unsigned n, std::vector<CSaveObject>& list) {
  return MemberDrives(adapter, n, 5, list);
}

// The whole batch goes in under one hold of the write side, so a reader that takes the lock never
// finds only part of one stop.
void IQUORAPI_IMPL::SaveStops(const std::vector<CSaveObject>& marks) {
  TLX::Threading::CSyncGuard save;
  m_SaveLock.WriteLock(save, -1);
  m_OperationSaves.insert(m_OperationSaves.end(), marks.begin(), marks.end());
}

// Lists what the adapter supports for the drive, not what could start at this moment. Feature bits
// from the extended info and the capability flags decide, row by row in table order.
int IQUORAPI_IMPL::LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetOperations", id, guard, pos, false);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  const uint8_t* x = A.m_ExtendedInfo.bytes;
  const uint32_t C = A.m_Capabilities;
  const bool sata = (C & CAP_IS_SATA_RAID) != 0;
  const bool locate = (C & CAP_BREVIX) && !(C & 0x20);
  for (const CLogicalOperationForm& f : kLogicalOperationForms) {
    bool offered = false;
    switch (f.id) {
      // Each test is a single bit turned into a bool. A byte 93 of 0x0B, for instance, offers
      // 8000, 8004, 8005 and 8028, but not 8003 or 8006.
      case 8000: offered = x[93] & 0x01; break;
      case 8004: offered = x[93] & 0x02; break;
      case 8003: offered = x[93] & 0x04; break;
      case 8005:
      case 8028: offered = x[93] & 0x08; break;
      case 8006:
      case 8032: offered = x[93] & 0x10; break;
      case 8007:
      case 8029: offered = (x[93] & 0x20) && !sata; break;
      case 8008: offered = x[94] & 0x02; break;
      case 8010: offered = C & (CAP_BREVIX | CAP_MPT); break;
      case 8011: offered = C & CAP_BREVIX; break;
      case 8015: offered = x[101] & 0x04; break;
      case 8012: offered = (x[101] & 0x01) || (C & CAP_MPT); break;
      case 8016: offered = x[101] & 0x02; break;
      // Of the table's rows only 8022 and 8023 reach this branch. A new row without its own case
      // would silently be offered on the locate condition.
      default: offered = locate; break;
    }
    if (!offered) continue;
    QUORPLUGIN::COperationInfo o;
    o.OperationID = f.id;
    o.Type =
        CheckLogicalDriveOperation(A.m_Index, static_cast<unsigned>(id.LogicalDriveID), static_cast<unsigned>(f.id));
    o.ParameterCount = GetLogicalDriveOperationParameterCount(A.m_Index, static_cast<unsigned>(id.LogicalDriveID),
                                                              static_cast<unsigned>(f.id));
    o.AccessType = f.access;
    o.JobType = f.job;
    o.ConfirmationType = f.confirmation;
    o.OperationGroup = f.group;
    o.ActionType = f.action;
    ops.push_back(o);
  }
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetOperations", 0);
  return 0;
}

// Most cases follow one pattern: send the request, record a mark if it was a stop, force a poll so
// that the snapshot catches up, and leave. A result of 0 means that the request was accepted, not
// that the work is finished.
int IQUORAPI_IMPL::LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveExecuteOperation", id, guard, pos, false);
  if (r != 0) return r;
  auto leave = [&](int result) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveExecuteOperation", result);
    return result;
  };
  if (op.Type != QUORPLUGIN::OP_BASIC) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
  const AdapterInfo& A = *m_Adapters[pos];
  const int ai = id.AdapterID;
  const int n = id.LogicalDriveID;
  const bool sata = (A.m_Capabilities & CAP_IS_SATA_RAID) != 0;
  const int E = QUORPLUGIN::PE_COMMAND_ERROR;
  // Records that an operation on this drive was stopped on request. It is called only after the
  // stop was accepted, so a failed abort leaves no mark.
  auto stop = [&](int opId) {
    CSaveObject mark;
    mark.m_Adapter = ai;
    mark.m_LogicalDrive = n;
    mark.m_Id = opId;
    SaveStops({mark});
  };
  // One request: the spy server's on a SATA adapter, else the vendor command.
  auto request = [&](const char* name, int code, int (*spyRequest)(unsigned)) {
    int status = 0;
    // The spy server numbers drives its own way, so the id is translated first; if that fails,
    // status is -1 and nothing is sent. A null spyRequest sends the vendor command even on a SATA
    // adapter, as ABORT_BGI does.
    if (sata && spyRequest != nullptr) {
      const int spyId = spy__get_LogicalDriveId(static_cast<unsigned>(n));
      status = spyId < 0 ? -1 : spyRequest(static_cast<unsigned>(spyId));
    } else {
      status = m_API.Command(code, ai, n, 0, 0, nullptr);
    }
    if (status != 0) {
      LOTRACE(16, "LogicalDriveExecuteOperation: %s failed, error code = %d", name, status);
    }
    return status == 0;
  };
  switch (op.OperationID) {
    case 8000:
      if (!request("INITIALIZE_DRIVE", VORM_INITIALIZE_DRIVE, spy__start_Initialize)) return leave(E);
      ForcePoll(ai);
      return leave(0);
    case 8003:
      if (!request("ABORT_INIT_PROG", VORM_ABORT_INIT_PROG, spy__stop_Initialize)) return leave(E);
      stop(8003);
      ForcePoll(ai);
      return leave(0);
    case 8005:
    case 8028:
      if (!request("CHECK_CONSISTANCY", VORM_CHECK_CONSISTANCY, spy__start_LogicalDriveConsistencyCheck))
        return leave(E);
      ForcePoll(ai);
      return leave(0);
    case 8007:
    case 8029:
      if (!request("ABORT_CONSISTANCY", VORM_ABORT_CONSISTANCY, spy__stop_LogicalDriveConsistencyCheck))
        return leave(E);
      // Both ids send the same abort, but the mark keeps the one that the host used.
      stop(op.OperationID);
      ForcePoll(ai);
      return leave(0);
    case 8009:
      if (!request("DELETE_ANY_LD", VORM_DELETE_ANY_LD, spy__delete_LogicalDrive)) return leave(E);
      {
        // The deletion is noted only once the adapter has accepted it, under a mutex of its own,
        // because this method does not change the snapshot's drive list.
        std::lock_guard<std::mutex> lock(m_DeletedMutex);
        m_DeletedPending.emplace_back(static_cast<unsigned>(ai), static_cast<unsigned>(n));
      }
      ForcePoll(ai);
      return leave(0);
    case 8011:
      if (!request("ABORT_BGI", VORM_ABORT_BGI, nullptr)) return leave(E);
      stop(8011);
      ForcePoll(ai);
      return leave(0);
    case 8012:
    case 8015: {
      // Starting works on the failed members and stopping on the rebuilding ones. If there is no
      // such member, the operation is refused before anything is sent.
      const bool rebuild = op.OperationID == 8012;
      std::vector<CSaveObject> members;
      if ((rebuild ? FindFailedPhysicalDrives(A.m_Index, static_cast<unsigned>(n), members)
                   : FindRebuildingPhysicalDrives(A.m_Index, static_cast<unsigned>(n), members)) != 0)
        return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      std::vector<CSaveObject> marks;
      // An abort touches more than this drive, so marks are gathered for the drive, for each
      // rebuilding member and for the other drives on the same array, except those of level 2010.
      // With two rebuilding members and one such neighbour that makes four marks. They are saved
      // only once an abort has been accepted.
      if (!rebuild) {
        CSaveObject own;
        own.m_Adapter = ai;
        own.m_LogicalDrive = n;
        own.m_Id = 8015;
        marks.push_back(own);
        for (const CSaveObject& m : members) {
          CSaveObject mark = m;
          mark.m_Adapter = ai;
          mark.m_Id = 8015;
          marks.push_back(mark);
        }
        size_t l = 0;
        if (FindLogicalDriveListIndex(A.m_Index, static_cast<unsigned>(n), m_LogicalDrives, l) == 0) {
          const uint32_t array = m_LogicalDrives[l].m_Array;
          for (const LogicalDriveInfo& L : m_LogicalDrives) {
            if (L.m_Adapter != A.m_Index || L.m_Array != array || L.m_Number == static_cast<uint32_t>(n) ||
                L.m_RaidLevel == 2010)
              continue;
            QUORPLUGIN::CIdentificationInfo lid;
            lid.AdapterID = ai;
            lid.LogicalDriveID = static_cast<int32_t>(L.m_Number);
            QUORPLUGIN::CLogicalDriveInfo config;
            // The configuration itself is not used; the call only serves to leave out a neighbour
            // that cannot be described.
            if (LogicalDriveGetConfiguration(lid, config) != 0) continue;
            CSaveObject other;
            other.m_Adapter = ai;
            other.m_LogicalDrive = static_cast<int32_t>(L.m_Number);
            other.m_Id = 8015;
            marks.push_back(other);
          }
        }
      }
      // One member's failure does not stop the others, and a later success does not clear it. If
      // the second of three fails, the first and third are still started and the caller gets the
      // error; with several failures the last one counts.
      int result = 0;
      bool saved = false;
      for (const CSaveObject& m : members) {
        size_t d = 0;
        if (FindPhysicalDriveListIndex(A.m_Index, static_cast<unsigned>(m.m_Channel), static_cast<unsigned>(m.m_Target),
                                       0, m_PhysicalDrives, d) != 0) {
          result = QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
          continue;
        }
        const PhysicalDriveInfo& P = m_PhysicalDrives[d];
        int status = 0;
        if (sata) {
          int driveId = -1;
          // The spy server finds the drive by its channel alone, while the vendor command below
          // needs bus and unit.
          const int found = SpyGetPhysicalDriveID(ai, static_cast<int>(P.m_Channel), driveId);
          if (found != 0) {
            result = found;
            continue;
          }
          status = rebuild ? spy__start_Rebuild(static_cast<unsigned>(driveId))
                           : spy__stop_Rebuild(static_cast<unsigned>(driveId));
        } else {
          status = m_API.Command(rebuild ? VORM_REBUILD : VORM_ABORT_REBUILD, ai, static_cast<int>(P.m_Bus),
                                 static_cast<int>(P.m_Unit), 0, nullptr);
        }
        if (status != 0) {
          LOTRACE(16, "LogicalDriveExecuteOperation: %s failed, error code = %d", rebuild ? "REBUILD" : "ABORT_REBUILD",
                  status);
          result = E;
          continue;
        }
        // The stops are kept once, at the first abort sent.
        if (!rebuild && !saved) SaveStops(marks);
        saved = true;
        ForcePoll(ai);
      }
      return leave(result);
    }
    case 8022:
      // The lun of -1 makes LocateTargets expand the drive into its members, and the last argument
      // records the logical drive for the property list. The targets are read from the snapshot,
      // so this must run before the frame's guard is released. A thread that cannot start is not
      // reported here.
      StartLocate(ai, n, 0, -1, n);
      QueueRefreshEvent(ai);
      return leave(0);
    case 8023:
      // Stops whichever locate is running, even one on another drive; LogicalDriveCheckOperation
      // is where the drive is compared. A refresh is queued only if there was a worker to join,
      // and 0 is returned either way.
      if (StopLocate()) QueueRefreshEvent(ai);
      return leave(0);
    default: return leave(QUORPLUGIN::PE_INVALID_OPERATION);
  }
}

int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetAdvancedOperationParameters", id, guard, pos, false);
  if (r != 0) return r;
  // The host hands this property back to LogicalDriveExecuteAdvancedOperation, which checks its id
  // before writing the progress into it. The range starts at 0 and runs to 100.
  const int pid = ProgressParameter(id.OperationID);
  if (pid == 0) {
    r = QUORPLUGIN::PE_INVALID_OPERATION;
  } else {
    QUORPLUGIN::CPropertyInfo p(pid, -1, false);
    p.CreateRange(0, 0, 100);
    p.SetUnits(2263);
    params.push_back(p);
  }
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetAdvancedOperationParameters", r);
  return r;
}

int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  // Reads for the host, which waits for no slow adapter: a read that
  // takes longer gets the answer it had before.
  const reqline::Patience hostRead(kHostReadWaitMs);
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveExecuteAdvancedOperation", id, guard, pos, false);
  if (r != 0) return r;
  auto leave = [&](int result) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveExecuteAdvancedOperation", result);
    return result;
  };
  const AdapterInfo& A = *m_Adapters[pos];
  const uint8_t* x = A.m_ExtendedInfo.bytes;
  const int ai = id.AdapterID;
  const unsigned n = static_cast<unsigned>(id.LogicalDriveID);
  const int op = id.OperationID;
  const int pid = ProgressParameter(op);
  if (pid == 0) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
  // Guards the later writes to params[0]: without it an empty list would be indexed, or a property
  // of another kind overwritten.
  auto parameterOk = [&]() { return !params.empty() && params[0].GetID() == pid; };
  // Reads a four-byte progress value for the whole logical drive. On failure, out keeps its old
  // value and the caller turns false into a command error.
  auto vendor = [&](const char* name, int code, int& out) {
    uint8_t value[4] = {0, 0, 0, 0};
    const int status = m_API.Command(code, ai, static_cast<int>(n), 0, 4, value);
    if (status != 0) {
      LOTRACE(16, "LogicalDriveExecuteAdvancedOperation: %s failed, error code = %d", name, status);
      return false;
    }
    out = static_cast<int>(vormlib::U32(value, 0));
    return true;
  };
  int progress = 0;
  size_t l = 0;
  switch (op) {
    case 8004:
    case 8006:
    case 8032:
    case 8008: {
      // These are the same bits that LogicalDriveGetOperations tests, repeated here because a host
      // may ask for an operation that it was never offered.
      const bool feature = op == 8004 ? (x[93] & 0x02) : op == 8008 ? (x[94] & 0x02) : (x[93] & 0x10);
      if (!feature) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      if (!parameterOk()) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
      const bool ok = op == 8004   ? vendor("GET_INIT_PROG", VORM_GET_INIT_PROG, progress)
                      : op == 8008 ? vendor("GET_RECONST_PROG", VORM_GET_RECONST_PROG, progress)
                                   : vendor("GET_CONSISTANCY_PROG", VORM_GET_CONSISTANCY_PROG, progress);
      if (!ok) return leave(QUORPLUGIN::PE_COMMAND_ERROR);
      break;
    }
    case 8010:
      if (FindLogicalDriveListIndex(A.m_Index, n, m_LogicalDrives, l) != 0)
        return leave(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
      if (!parameterOk()) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
      if (!vendor("GET_BGI_PROGRESS", VORM_GET_BGI_PROGRESS, progress)) return leave(QUORPLUGIN::PE_COMMAND_ERROR);
      break;
    default: {  // 8016: the average over the rebuilding members
      std::vector<CSaveObject> members;
      // With no member rebuilding there is nothing to report: this returns 0 before the parameter
      // check and leaves params as it came.
      if (FindRebuildingPhysicalDrives(A.m_Index, n, members) != 0) return leave(0);
      if (!parameterOk()) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
      int result = 0;
      // Members that cannot be read set an error but stay out of the average. With 40 and 60 read
      // and a third member failing, the progress is written as 50 and the error is still returned.
      uint64_t sum = 0, count = 0;
      for (const CSaveObject& m : members) {
        size_t d = 0;
        if (FindPhysicalDriveListIndex(A.m_Index, static_cast<unsigned>(m.m_Channel), static_cast<unsigned>(m.m_Target),
                                       0, m_PhysicalDrives, d) != 0 ||
            FindLogicalDriveListIndex(A.m_Index, n, m_LogicalDrives, l) != 0) {
          result = QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
          continue;
        }
        const PhysicalDriveInfo& P = m_PhysicalDrives[d];
        unsigned value = 0;
        if (A.m_Capabilities & CAP_MPT) {
          uint8_t out[4] = {0, 0, 0, 0};
          const int status =
              m_API.Command(VORM_GET_REBUILD_PROG, ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit), 4, out);
          if (status != 0) {
            LOTRACE(16, "LogicalDriveExecuteAdvancedOperation: GET_REBUILD_PROG failed, error code = %d", status);
            result = QUORPLUGIN::PE_COMMAND_ERROR;
            continue;
          }
          value = vormlib::U32(out, 0);
        } else if (A.m_Capabilities & CAP_IS_SATA_RAID) {
          // The spy server gives one percentage for the logical drive, but several logical drives
          // may share the member. The steps below turn it into a block position on the member and
          // then into a share of this drive's own range.
          const int spyId = spy__get_LogicalDriveId(n);
          const int P100 = spyId < 0 ? -1 : spy__get_PercantageComplete(static_cast<unsigned>(spyId));
          if (P100 < 0) {
            LOTRACE(16, "LogicalDriveExecuteAdvancedOperation: spy__get_PercantageComplete failed, error code = %d",
                    P100);
            result = QUORPLUGIN::PE_COMMAND_ERROR;
            continue;
          }
          // Adds up the blocks that the image places on this member over all logical drives. The
          // 64-bit total also keeps the multiplication by the percentage from overflowing.
          uint64_t T = 0;
          const vormlib::BrevixArrayNew& c = A.m_Config;
          for (unsigned k = 0; k < ConfigLogicalDrives(c); ++k)
            for (unsigned s = 0; s < ConfigSpans(c, k); ++s)
              for (unsigned r2 = 0; r2 < ConfigMembers(c, k); ++r2) {
                unsigned ch = 0, t = 0;
                ConfigMember(c, k, s, r2, ch, t);
                if (ch == static_cast<unsigned>(m.m_Channel) && t == static_cast<unsigned>(m.m_Target))
                  T += ConfigSpanBlocks(c, k, s);
              }
          // Treats the percentage as one pass over those blocks. Take two drives of 1000 blocks
          // each and 75 percent: V is 1500. The drive starting at 0 is past its end and gives 100;
          // the one starting at 1000 gives 501 * 100 / 1000, which is 50.
          const uint64_t V = T * static_cast<uint64_t>(P100) / 100;
          const uint64_t D = SpanStart(c, n, 0), C = ConfigSpanBlocks(c, n, 0);
          // The order of the tests matters: V below D must be caught before the unsigned
          // subtraction could wrap, and a C of 0 before the division.
          value = V < D ? 0 : V > D + C ? 100 : C == 0 ? 100 : static_cast<unsigned>((V - D + 1) * 100 / C);
        } else if (ProgressVormLib(ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit), 0,
                                   SpanStart(A.m_Config, n, 0), ConfigSpanBlocks(A.m_Config, n, 0), 2143, value) != 0) {
          result = QUORPLUGIN::PE_COMMAND_ERROR;
          continue;
        }
        sum += value;
        ++count;
      }
      // If every member failed, count is 0; the test avoids the division and reports 0 with the
      // error.
      progress = count == 0 ? 0 : static_cast<int>(sum / count);
      params[0].CreateRange(progress, 0, 100);
      return leave(result);
    }
  }
  params[0].CreateRange(progress, 0, 100);
  return leave(0);
}

// Builds a 40-byte request for the adapter: byte 0 the kind of change, 1 the drive, 2 the number
// of drive bytes, 3 to 34 those bytes, 35 a value carried over from the current record and 36 the
// RAID level.
int IQUORAPI_IMPL::LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo& info) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveMorph", id, guard, pos, false);
  if (r != 0) return r;
  auto leave = [&](int result) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveMorph", result);
    return result;
  };
  AdapterInfo& A = *m_Adapters[pos];
  const unsigned n = static_cast<unsigned>(id.LogicalDriveID);
  uint8_t request[40];
  memset(request, 0, sizeof(request));
  request[1] = static_cast<uint8_t>(n);
  unsigned level = 0;
  // A level that cannot be translated is replaced by the one in the drive's record, so the drive
  // keeps its level.
  request[36] = A2MRaidLevelVormLib(static_cast<unsigned>(info.RaidLevel), level) == 0 ? static_cast<uint8_t>(level)
                                                                                       : ConfigLdByte(A.m_Config, n, 1);
  request[35] = ConfigLdByte(A.m_Config, n, 3);
  std::vector<std::pair<unsigned, unsigned>> current, wanted;
  for (unsigned s = 0; s < ConfigSpans(A.m_Config, n); ++s)
    for (unsigned m = 0; m < ConfigMembers(A.m_Config, n); ++m) {
      unsigned c = 0, t = 0;
      ConfigMember(A.m_Config, n, s, m, c, t);
      current.emplace_back(c, t);
    }
  for (const QUORPLUGIN::CPhysicalDriveInfo& d : info.Drives)
    wanted.emplace_back(static_cast<unsigned>(d.ChannelID), static_cast<unsigned>(d.DeviceID));
  std::vector<std::pair<unsigned, unsigned>> differ;
  auto missingFrom = [](const std::vector<std::pair<unsigned, unsigned>>& from,
                        const std::vector<std::pair<unsigned, unsigned>>& in,
                        std::vector<std::pair<unsigned, unsigned>>& out) {
    for (const auto& d : from)
      if (std::find(in.begin(), in.end(), d) == in.end()) out.push_back(d);
  };
  // Only the two counts decide the direction. Equal counts leave byte 0 at 0 and list no drives,
  // even if the drives differ, so such a request carries just the level.
  if (current.size() < wanted.size()) {
    request[0] = 1;
    missingFrom(wanted, current, differ);
  } else if (wanted.size() < current.size()) {
    request[0] = 2;
    missingFrom(current, wanted, differ);
  }
  // The request has room for 32 drive bytes.
  if (differ.size() > 32) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  // Byte 2 serves as both write index and final count. Growing from (0,1) and (0,2) by (1,3) makes
  // byte 0 a 1, byte 2 a 1 and byte 3 a 19, that is 1 * 16 + 3.
  for (const auto& d : differ) request[3 + request[2]++] = static_cast<uint8_t>(d.first * 16 + d.second);
  const int status = m_API.Command(VORM_RECONSTRUCT_DRIVE, id.AdapterID, static_cast<int>(n), 0, 40, request);
  if (status != 0) {
    LOTRACE(16, "LogicalDriveMorph: RECONSTRUCT_DRIVE failed, error code = %d", status);
    return leave(QUORPLUGIN::PE_COMMAND_ERROR);
  }
  {
    // Marks the adapter as reshaping once the command is accepted; operation 8017 in
    // LogicalDriveCheckOperation reads the mark under the same mutex and refuses with 17.
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    A.m_Activity = 1;
  }
  return leave(0);
}

int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  LOTRACE(2, "ENTER LogicalDriveCheckOperationGroup (%d, %d)", id.AdapterID, id.LogicalDriveID);
  auto leave = [&](int r) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveCheckOperationGroup", r);
    return r;
  };
  if (RebootRequired()) return leave(QUORPLUGIN::PE_REBOOT_REQUIRED);
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  size_t l = 0;
  if (FindLogicalDriveListIndex(static_cast<unsigned>(id.AdapterID), static_cast<unsigned>(id.LogicalDriveID),
                                m_LogicalDrives, l) != 0)
    return leave(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  // Here OperationID carries a group number. Only group 20009 on a level 2010 drive is refused,
  // with the same 26 that operation 8005 gives; other groups pass.
  return leave(id.OperationID == 20009 && m_LogicalDrives[l].m_RaidLevel == 2010 ? 26 : 0);
}

// Returns 0 if the operation may run now, otherwise a code for the reason. The order of the tests
// in a case decides which reason the host sees when several apply. The progress operations give 1
// when their activity is not the drive's current one.
int IQUORAPI_IMPL::LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  // Reads for the host, which waits for no slow adapter: a read that
  // takes longer gets the answer it had before.
  const reqline::Patience hostRead(kHostReadWaitMs);
  LOTRACE(2, "ENTER LogicalDriveCheckOperation (%d, %d)", id.AdapterID, id.LogicalDriveID);
  auto leave = [&](int r) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveCheckOperation", r);
    return r;
  };
  if (RebootRequired()) return leave(QUORPLUGIN::PE_REBOOT_REQUIRED);
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  size_t pos = 0, l = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0)
    return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  const AdapterInfo& A = *m_Adapters[pos];
  if (FindLogicalDriveListIndex(A.m_Index, static_cast<unsigned>(id.LogicalDriveID), m_LogicalDrives, l) != 0)
    return leave(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  const LogicalDriveInfo& L = m_LogicalDrives[l];
  const bool idle = L.m_Activity == 2152;
  const bool optimal = L.m_State == 2140, degraded = L.m_State == 2141;
  // This looks at the whole adapter: 2155 anywhere in its activity list blocks 8000, 8005 and 8028
  // on every one of its drives, including idle ones.
  const bool reconstructing =
      std::find(A.m_ActivityList.begin(), A.m_ActivityList.end(), 2155) != A.m_ActivityList.end();
  // Kept as a lambda because it may ask the spy server or the adapter; it runs only after the
  // tests on the snapshot have passed. A failed page read counts as false, as does an adapter with
  // neither capability.
  auto modeFlag = [&]() {
    if (A.m_Capabilities & CAP_IS_SATA_RAID) return spy__get_CCState(0) == 0;
    if (A.m_Capabilities & CAP_BREVIX) {
      uint8_t b = 0xFF;
      return RawPage(static_cast<int>(A.m_Index), 164, 64, 0, &b, 1, 1) == 0 && b == 0;
    }
    return false;
  };
  const unsigned a = L.m_Activity;
  switch (id.OperationID) {
    case 8000: return leave(reconstructing ? 17 : idle && optimal ? 0 : 27);
    case 8003: return leave(a == 2153 ? 0 : 28);
    case 8004: return leave(a == 2153 ? 0 : 1);
    case 8005:
      if (L.m_RaidLevel == 2010) return leave(26);
      if (reconstructing) return leave(17);
      if (!(idle && optimal)) return leave(29);
      // Operations 8005 and 8028 send the same request, and this flag decides which of the two is
      // open. On an idle, optimal drive one returns 0 where the other returns 1.
      return leave(modeFlag() ? 1 : 0);
    case 8028:
      if (L.m_RaidLevel == 2010) return leave(58);
      if (reconstructing) return leave(17);
      if (!(idle && optimal)) return leave(29);
      return leave(modeFlag() ? 0 : 1);
    case 8006: return leave(a == 2154 ? 0 : 1);
    case 8007: return leave(a == 2154 ? 0 : 30);
    case 8008: return leave(a == 2155 ? 0 : 1);
    case 8010: return leave(a == 2156 ? 0 : 1);
    case 8011: return leave(a == 2156 ? 0 : 31);
    case 8012: {
      if (L.m_RaidLevel == 2010) return leave(32);
      if (!(idle && degraded)) return leave(53);
      std::vector<CSaveObject> failed;
      // The failed state comes from the configuration image here, while the walk further down
      // looks up each member's state in the snapshot's drive list. A member missing from that list
      // cannot cause the 54.
      if (FindFailedPhysicalDrives(A.m_Index, L.m_Number, failed) != 0) return leave(11);
      if (ArrayHoldsRaid0(A, L.m_Number)) return leave(32);
      for (unsigned s = 0; s < ConfigSpans(A.m_Config, L.m_Number); ++s)
        for (unsigned m = 0; m < ConfigMembers(A.m_Config, L.m_Number); ++m) {
          unsigned c = 0, t = 0;
          ConfigMember(A.m_Config, L.m_Number, s, m, c, t);
          for (const PhysicalDriveInfo& P : m_PhysicalDrives)
            if (P.m_Adapter == A.m_Index && P.m_Bus == c && P.m_Unit == t && P.m_State == 2053) return leave(54);
        }
      return leave(0);
    }
    case 8015: return leave(a == 2143 ? 0 : 33);
    case 8016: return leave(a == 2143 ? 0 : 1);
    case 8017: {
      uint8_t reshaping = 0;
      {
        // LogicalDriveMorph writes this field while holding only the snapshot's read side, so the
        // mutex is what orders the two. The value is copied out to keep the hold short.
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        reshaping = A.m_Activity;
      }
      if (reshaping == 1) return leave(17);
      // An adapter whose activity was never read counts as idle.
      return leave(A.m_ActivityList.empty() || A.m_ActivityList.front() == 2152 ? 0 : 27);
    }
    // Refused while a locate runs on any drive, although StartLocate itself would replace the
    // running one.
    case 8022: return leave(LocateRunning() ? 34 : 0);
    case 8023: {
      // LocateRunning takes m_LocateMutex itself, so it must be called before the lock below; a
      // std::mutex cannot be taken twice by one thread. The codes differ: 35 when nothing is
      // blinking, 1 when another drive is.
      if (!LocateRunning()) return leave(35);
      std::lock_guard<std::mutex> lock(m_LocateMutex);
      return leave(m_LocateAdapter == static_cast<int32_t>(L.m_Adapter) &&
                           m_LocateLogicalDrive == static_cast<int32_t>(L.m_Number)
                       ? 0
                       : 1);
    }
    // The same abort serves 8007 and 8029, so the drive's activity, 2154 or 2268, decides which of
    // the two may run.
    case 8029: return leave(a == 2268 ? 0 : 59);
    case 8032: return leave(a == 2268 ? 0 : 1);
    // Ids without a case, such as 8009, pass this check; an id that is unknown altogether is
    // turned down only when it is executed.
    default: return leave(0);
  }
}

#undef LOTRACE

}  // namespace NAMESPACE_DWYVormLib
