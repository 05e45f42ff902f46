// Physical-drive operations: which a drive offers, whether one may run now,
// running them through the vendor library, the spy server or the locate
// thread, and the advanced operations with their parameter.
#include <string.h>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Shorthand for traces under this module's id and the physical-drive source; it is undefined again
// at the end of the file, so it exists only for the code between.
#define POTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_PHYSICALDRIVE, __VA_ARGS__)

// One row of presentation data for an operation. PhysicalDriveGetOperations copies the five values
// after id into AccessType, JobType, ConfirmationType, OperationGroup and ActionType, in that
// order.
struct CDriveOperationForm {
  int id, access, job, confirmation, group, action;
};

// An operation without a row keeps the defaults set in PhysicalDriveGetOperations, which is how
// the temperature operations and 7032 to 7034 get theirs. Keep each id to one row: the lookup does
// not stop at a match, so a later duplicate would win.
const CDriveOperationForm kDriveOperationForms[] = {
    {7002, 2, 1, 13, 1, 1},         {7006, 2, 1, 13, 1, 1},         {7007, 2, 1, 13, 1, 1},
    {7020, 2, 1, 13, 1, 1},         {7008, 2, 1, 11, 20003, 20105}, {7013, 2, 1, 11, 20003, 20105},
    {7011, 2, 1, 10, 1, 1},         {7012, 2, 1, 10, 1, 1},         {7014, 2, 1, 12, 20003, 20106},
    {7015, 2, 1, 12, 20003, 20106}, {7035, 2, 1, 12, 1, 1},         {8012, 2, 2, 11, 20012, 20100},
    {8015, 2, 1, 11, 20012, 20101}, {8016, 1, 1, 10, 20012, 20102},
};

// Ten ids, one for each sensor index: 7022 is sensor 0 and 7031 is sensor 9. The sensor loop in
// PhysicalDriveGetOperations and the record offset in PhysicalDriveExecuteAdvancedOperation both
// count from 7022.
bool IsTemperatureOperation(int id) { return id >= 7022 && id <= 7031; }

// The one place that sorts ids into basic and advanced. The parameter count follows from it, so a
// new advanced id added here must also be handled by the two advanced-operation methods, or the
// host is promised a parameter that they refuse.
int DriveOperationKind(int id) {
  switch (id) {
    case 7013:
    case 7032:
    case 7033:
    case 7034:
    case 8016: return QUORPLUGIN::OP_ADVANCED;
    case 7002:
    case 7006:
    case 7007:
    case 7008:
    case 7009:
    case 7010:
    case 7011:
    case 7012:
    case 7014:
    case 7015:
    case 7020:
    case 7035:
    case 8012:
    case 8015: return QUORPLUGIN::OP_BASIC;
    default: return IsTemperatureOperation(id) ? QUORPLUGIN::OP_ADVANCED : QUORPLUGIN::OP_NONE;
  }
}

// The firmware state byte of (channel, target) in the configuration image.
uint8_t FirmwareState(const vormlib::BrevixArrayNew& c, unsigned channel, unsigned target) {
  // Each channel takes 128 bytes, which is 16 targets of 8 bytes. Channel 1, target 3 is at 23365
  // + 128 + 24 = 23517. An address past the image reads as 0, which the callers treat as a drive
  // not in use, since they count only 3 to 6 as used.
  const size_t at = 23365 + static_cast<size_t>(channel) * 128 + static_cast<size_t>(target) * 8;
  return at < sizeof(c.bytes) ? c.bytes[at] : 0;
}

}  // namespace

// The answer depends on the id alone, which is why PhysicalDriveGetOperations can pass zeros for
// the rest of the address. It says what kind of operation this is, not whether it may run now.
int IQUORAPI_IMPL::CheckPhysicalDriveOperation(unsigned, unsigned, unsigned, unsigned, unsigned id) {
  const int kind = DriveOperationKind(static_cast<int>(id));
  POTRACE(2, "LEAVE CheckPhysicalDriveOperation -> %s",
          kind == QUORPLUGIN::OP_BASIC      ? "OP_BASIC"
          : kind == QUORPLUGIN::OP_ADVANCED ? "OP_ADVANCED"
                                            : "OP_NONE");
  return kind;
}

// The adapter is looked up before the id is considered, so an unknown adapter gives an error code
// rather than a count. Otherwise an advanced operation has exactly one parameter and everything
// else has none.
int IQUORAPI_IMPL::GetPhysicalDriveOperationParameterCount(unsigned adapter, unsigned, unsigned, unsigned,
                                                           unsigned id) {
  size_t pos = 0;
  if (FindAdapterListIndex(adapter, m_Adapters, pos) != 0) return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  return DriveOperationKind(static_cast<int>(id)) == QUORPLUGIN::OP_ADVANCED ? 1 : 0;
}

// DeviceID packs two values: the low 32 bits are the device and the high 32 bits the LUN, so
// 0x0000000100000005 is device 5, LUN 1. The result points into m_PhysicalDrives and is good only
// while that list stays unchanged, so callers keep their lock for as long as they use it. An
// unlisted drive gives nullptr.
const PhysicalDriveInfo* IQUORAPI_IMPL::FrameDrive(const QUORPLUGIN::CIdentificationInfo& id) const {
  size_t d = 0;
  if (FindPhysicalDriveListIndex(static_cast<unsigned>(id.AdapterID), static_cast<unsigned>(id.ChannelID),
                                 static_cast<unsigned>(id.DeviceID & 0xFFFFFFFFu),
                                 static_cast<unsigned>(id.DeviceID >> 32), m_PhysicalDrives, d) != 0)
    return nullptr;
  return &m_PhysicalDrives[d];
}

void IQUORAPI_IMPL::QueueRefreshEvent(int adapter) {
  QUORPLUGIN::CEventInfo event;
  event.EventID = 19998;
  event.Severity = 1;
  event.AdapterID = adapter;
  event.LocationForm = 1;
  event.Time = TLXX::CSystemTime_Lx::Now();
  // The event is filled in first, so the lock is held just for the append and is given back when
  // the method returns.
  TLX::Threading::CSyncGuard lock;
  m_OperationEventsLock.WriteLock(lock, -1);
  m_OperationEvents.push_back(event);
}

// Builds the list from adapter capabilities and device type, not from the present state of the
// drive. An operation listed here can still be refused by PhysicalDriveCheckOperation. The list is
// emptied first, so a failed call leaves no old entries.
int IQUORAPI_IMPL::PhysicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) {
  ops.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetOperations", id, guard, pos, true);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  // The drive is dereferenced without a test, so EnterFrame has to turn away an unknown drive
  // before this point.
  const PhysicalDriveInfo& P = *FrameDrive(id);
  const uint8_t* x = A.m_ExtendedInfo.bytes;
  const uint32_t C = A.m_Capabilities;
  std::vector<int> offered;
  if (P.m_DeviceType == 0) {
    // This bit works the other way round from the rest: when it is set, the two locate operations
    // are withheld.
    if (!(C & 0x20)) offered.insert(offered.end(), {7011, 7012});
    if (x[102] & 0x02) offered.push_back(7002);
    // Several bits of byte 101 serve two operations: 0x40 offers 7013 and 7015, and 0x20 offers
    // 7008 and 7014. PhysicalDriveExecuteOperation tests these bytes again before it sends most
    // commands, so a change to a bit here needs a look there too.
    if (x[101] & 0x40) offered.push_back(7013);
    if (C & 0x04) offered.push_back(7020);
    if (x[101] & 0x20) offered.push_back(7008);
    if (x[101] & 0x10) offered.push_back(7007);
    if (x[101] & 0x08) offered.push_back(7006);
    if (x[101] & 0x40) offered.push_back(7015);
    if (x[101] & 0x20) offered.push_back(7014);
    if (C & CAP_BREVIX) offered.insert(offered.end(), {7032, 7033});
    if (C & (CAP_BREVIX | CAP_MPT)) offered.push_back(7034);
    if (C & CAP_BREVIX) offered.push_back(7035);
    if (x[101] & 0x04) offered.push_back(8015);
    if ((x[101] & 0x01) || (C & CAP_MPT)) offered.push_back(8012);
    if (x[101] & 0x02) offered.push_back(8016);
  } else if (P.m_DeviceType == 3 && P.m_Enclosure != nullptr) {
    const int32_t sensors = vormlib::I32(P.m_Enclosure->bytes, 8);
    // The cap of 10 keeps the ids inside 7022 to 7031 whatever count the enclosure reports. Three
    // sensors give 7022, 7023 and 7024; a count of zero or less gives none.
    for (int k = 0; k < sensors && k < 10; ++k) offered.push_back(7022 + k);
  }
  for (int op : offered) {
    QUORPLUGIN::COperationInfo o;
    o.OperationID = op;
    o.Type = CheckPhysicalDriveOperation(A.m_Index, 0, 0, 0, static_cast<unsigned>(op));
    o.ParameterCount = GetPhysicalDriveOperationParameterCount(A.m_Index, 0, 0, 0, static_cast<unsigned>(op));
    // The form is settled in three steps, each overwriting the one before: these defaults suit
    // readings, the next block suits actions, and a table row has the last word. Operation 8016,
    // for example, ends with confirmation 10, group 20012 and action 20102.
    o.AccessType = 1;
    o.JobType = 1;
    o.ConfirmationType = 10;
    o.OperationGroup = 1;
    o.ActionType = 20107;  // counters and temperatures
    if (!IsTemperatureOperation(op) && (op < 7032 || op > 7034)) {
      o.ConfirmationType = 12;
      o.ActionType = 1;
    }
    for (const CDriveOperationForm& f : kDriveOperationForms)
      if (f.id == op) {
        o.AccessType = f.access;
        o.JobType = f.job;
        o.ConfirmationType = f.confirmation;
        o.OperationGroup = f.group;
        o.ActionType = f.action;
      }
    ops.push_back(o);
  }
  POTRACE(2, "LEAVE PhysicalDriveGetOperations -> PE_SUCCESS");
  return 0;
}

// Accepts every address without looking it up; the real tests are made for single operations in
// PhysicalDriveCheckOperation.
int IQUORAPI_IMPL::PhysicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) {
  POTRACE(2, "ENTER PhysicalDriveCheckOperationGroup (%d, %d, %d, %d)", id.AdapterID, id.ChannelID,
          static_cast<int>(id.DeviceID & 0xFFFFFFFFu), static_cast<int>(id.DeviceID >> 32));
  POTRACE(2, "LEAVE PhysicalDriveCheckOperationGroup -> PE_SUCCESS");
  return 0;
}

// Tells whether the drive is large enough to stand in for members of the adapter's logical drives,
// leaving out level 2010. The result is 56 if it suits none, 57 if it suits some and 0 if it suits
// all. With no logical drive to compare against, the result is 56 as well. A failed lookup ends
// the comparison with its own code.
int IQUORAPI_IMPL::SpareGuard(const AdapterInfo& A, const PhysicalDriveInfo& P) {
  int i = 0, j = 0;
  for (const LogicalDriveInfo& L : m_LogicalDrives) {
    if (L.m_Adapter != A.m_Index || L.m_RaidLevel == 2010) continue;
    ++i;
    QUORPLUGIN::CIdentificationInfo lid;
    lid.AdapterID = static_cast<int32_t>(A.m_Index);
    lid.LogicalDriveID = static_cast<int32_t>(L.m_Number);
    QUORPLUGIN::CLogicalDriveInfo config;
    int r = LogicalDriveGetConfiguration(lid, config);
    if (r != 0) return r;
    // Starts at the largest value so that the first member replaces it. A logical drive that lists
    // no members keeps this value, so it counts in i but a drive of ordinary size does not count
    // as fitting it.
    uint32_t smallest = 0xFFFFFFFFu;
    for (const QUORPLUGIN::CContainerInfo& c : config.Containers)
      for (int32_t m = 0; m < c.DriveCount && static_cast<size_t>(m) < c.Drives.size(); ++m) {
        size_t at = 0;
        const QUORPLUGIN::CPhysicalDriveInfo& d = c.Drives[static_cast<size_t>(m)];
        r = FindPhysicalDriveListIndex(A.m_Index, static_cast<unsigned>(d.ChannelID), static_cast<unsigned>(d.DeviceID),
                                       static_cast<unsigned>(d.LUN), m_PhysicalDrives, at);
        if (r != 0) return r;
        smallest = std::min(smallest, m_PhysicalDrives[at].m_Size);
      }
    // The smallest member is the measure, and equal size is enough. With smallest members of 1000
    // and 2000, a drive of 1500 gives i = 2 and j = 1, so the result is 57.
    if (P.m_Size >= smallest) ++j;
  }
  return j == 0 ? 56 : j < i ? 57 : 0;
}

// Decides whether 8012 may start: the drive must be in state 2142 and be a member of a logical
// drive in state 2141 whose level is not 2010. If no such logical drive lists it, the result is
// PE_ERROR.
int IQUORAPI_IMPL::RebuildCheck(const AdapterInfo& A, const PhysicalDriveInfo& P, QUORPLUGIN::CIdentificationInfo& id) {
  if (P.m_State != 2142) return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
  const bool sata = (A.m_Capabilities & CAP_IS_SATA_RAID) != 0;
  // Members are matched by m_Channel and m_Target on SATA RAID adapters and by m_Bus and m_Unit on
  // the others. Case 8015 of PhysicalDriveExecuteOperation makes the same choice, and the two must
  // agree.
  const unsigned channel = sata ? P.m_Channel : P.m_Bus;
  const unsigned target = sata ? P.m_Target : P.m_Unit;
  for (const LogicalDriveInfo& L : m_LogicalDrives) {
    if (L.m_Adapter != P.m_Adapter) continue;
    QUORPLUGIN::CIdentificationInfo lid;
    lid.AdapterID = static_cast<int32_t>(A.m_Index);
    lid.LogicalDriveID = static_cast<int32_t>(L.m_Number);
    QUORPLUGIN::CLogicalDriveInfo config;
    // A configuration that can't be read rules out just this logical drive and the search goes on,
    // unlike SpareGuard, which gives up with the error.
    if (LogicalDriveGetConfiguration(lid, config) != 0) continue;
    if (L.m_RaidLevel == 2010 || L.m_State != 2141) continue;
    for (const QUORPLUGIN::CContainerInfo& c : config.Containers)
      for (int32_t m = 0; m < c.DriveCount && static_cast<size_t>(m) < c.Drives.size(); ++m) {
        const QUORPLUGIN::CPhysicalDriveInfo& d = c.Drives[static_cast<size_t>(m)];
        if (static_cast<unsigned>(d.ChannelID) != channel || static_cast<unsigned>(d.DeviceID) != target) continue;
        if (sata) return 0;
        // The caller's id is changed here: it receives the number of the logical drive found, even
        // when the next line refuses the rebuild. The SATA path returns before this and leaves id
        // alone.
        id.LogicalDriveID = static_cast<int32_t>(L.m_Number);
        return ArrayHoldsRaid0(A, L.m_Number) ? QUORPLUGIN::PE_REBUILD_NOT_SUPPORTED_ON_LEVEL : 0;
      }
  }
  return QUORPLUGIN::PE_ERROR;
}

// Tells whether the array holding this logical drive also holds one of level 2010. The table
// starts with a 4-byte row count; each row is a count word followed by logical drive numbers. A
// drive found in no row leaves the row empty, so the answer is false.
bool IQUORAPI_IMPL::ArrayHoldsRaid0(const AdapterInfo& A, unsigned number) {
  // The last row of the array table that lists the drive.
  const uint32_t rows = std::min<uint32_t>(vormlib::U32(A.m_ArrayInfo.bytes, 0), VORM_ARRAY_ROWS);
  std::vector<int32_t> row;
  for (uint32_t i = 0; i < rows; ++i) {
    const size_t at = 4 + static_cast<size_t>(i) * VORM_ARRAY_ROW_WORDS * 4;
    // The count is held between 0 and the words left in the row, so a negative or oversized value
    // can't lead the reading into the next row.
    const int32_t count =
        std::max(0, std::min<int32_t>(vormlib::I32(A.m_ArrayInfo.bytes, at), VORM_ARRAY_ROW_WORDS - 1));
    std::vector<int32_t> numbers;
    for (int32_t k = 1; k <= count; ++k) numbers.push_back(vormlib::I32(A.m_ArrayInfo.bytes, at + 4 * k));
    if (std::find(numbers.begin(), numbers.end(), static_cast<int32_t>(number)) != numbers.end()) row = numbers;
  }
  for (const LogicalDriveInfo& L : m_LogicalDrives)
    if (L.m_Adapter == A.m_Index && L.m_RaidLevel == 2010 &&
        std::find(row.begin(), row.end(), static_cast<int32_t>(L.m_Number)) != row.end())
      return true;
  return false;
}

// Answers 0 when the operation in id may run now and otherwise the reason it may not. The general
// tests come first and decide which reason is reported when several apply. It sends no changing
// command, but case 8012 can write to id.
int IQUORAPI_IMPL::PhysicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  // Reads for the host, which waits for no slow adapter: a read that
  // takes longer gets the answer it had before.
  const reqline::Patience hostRead(kHostReadWaitMs);
  const int target = static_cast<int>(id.DeviceID & 0xFFFFFFFFu);
  POTRACE(2, "ENTER PhysicalDriveCheckOperation (%d, %d, %d, %d)", id.AdapterID, id.ChannelID, target,
          static_cast<int>(id.DeviceID >> 32));
  auto leave = [&](int r) {
    LeaveFrame(FRAME_DRIVE, "PhysicalDriveCheckOperation", r);
    return r;
  };
  if (RebootRequired()) return leave(QUORPLUGIN::PE_REBOOT_REQUIRED);
  // The guard lives until the method returns, because A and P below refer straight into the lists.
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  size_t pos = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0)
    return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  const PhysicalDriveInfo* found = FrameDrive(id);
  if (found == nullptr) return leave(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  const AdapterInfo& A = *m_Adapters[pos];
  const PhysicalDriveInfo& P = *found;
  const int op = id.OperationID;
  // The state byte comes from the configuration image and is separate from m_State, which comes
  // from the drive list; several cases test both. Operation 7006 needs 4, 7007 needs 3 or 5, and
  // 7014 and 7015 need 6. Values 3 to 6 all count as used, which bars 7008, 7009 and 7013.
  const uint8_t S = FirmwareState(A.m_Config, static_cast<unsigned>(id.ChannelID), static_cast<unsigned>(target));
  const bool disk = P.m_DeviceType == 0;
  const bool used = S >= 3 && S <= 6;
  if (P.m_State == 2053 && op != 7014 && op != 7015) return leave(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  auto busy = [&]() {
    for (int32_t a : A.m_ActivityList)
      if (a == 2143 || a == 2153 || a == 2154 || a == 2155 || a == 2268) return true;
    return false;
  };
  // Tested before the switch, so a busy adapter is reported even where the drive would also fail
  // with 36 or 37.
  if ((op == 7008 || op == 7013 || op == 7014 || op == 7015) && busy()) return leave(QUORPLUGIN::PE_ADAPTER_BUSY);
  // These need at least one logical drive on the adapter that is not of level 2010; without one
  // the answer is 46, before the drive itself is judged.
  if (op == 7013 || (op == 7008 && (A.m_Capabilities & CAP_MPT))) {
    bool any = false;
    for (const LogicalDriveInfo& L : m_LogicalDrives)
      if (L.m_Adapter == static_cast<uint32_t>(id.AdapterID) && L.m_RaidLevel != 2010) any = true;
    if (!any) return leave(46);
  }
  // Only the status of the query counts: 0 means yes and the five answer bytes are ignored. Any
  // failure therefore reads as "not dedicated", which lets 7014 pass and makes 7015 answer 37.
  auto dedicated = [&]() {
    uint8_t answer[5] = {0, 0, 0, 0, 0};
    return m_API.Command(VORM_DEDICATED_SPARE_QUERY, static_cast<int>(A.m_Index), static_cast<int>(P.m_Bus),
                         static_cast<int>(P.m_Unit), 5, answer) == 0;
  };
  int r = 0;
  switch (op) {
    case 7006: r = disk && S == 4 ? 0 : 1; break;
    case 7007:
      r = 1;
      if (disk && S == 3) {
        // Looks for the drive among the members in the configuration image. One logical drive in
        // state 2140 that holds it is enough: if the drive belongs to logical drives 0 and 1 and
        // only 1 is in that state, r still becomes 0. The break leaves the member loop only; the
        // outer loops stop once r is 0.
        const unsigned count = ConfigLogicalDrives(A.m_Config);
        for (unsigned n = 0; n < count && r != 0; ++n)
          for (unsigned s = 0; s < ConfigSpans(A.m_Config, n) && r != 0; ++s)
            for (unsigned m = 0; m < ConfigMembers(A.m_Config, n); ++m) {
              unsigned c = 0, t = 0;
              ConfigMember(A.m_Config, n, s, m, c, t);
              if (c != static_cast<unsigned>(id.ChannelID) || t != static_cast<unsigned>(target)) continue;
              size_t l = 0;
              if (FindLogicalDriveListIndex(A.m_Index, n, m_LogicalDrives, l) == 0 &&
                  m_LogicalDrives[l].m_State == 2140)
                r = 0;
              break;
            }
      } else if (disk && S == 5) {
        r = (A.m_Capabilities & CAP_IS_SATA_RAID) ? 1 : 0;
      }
      break;
    // An unsuitable drive gives 36. Only a suitable one goes on to the size comparison, whose 56
    // or 57 then becomes the answer.
    case 7008: r = disk && P.m_State != 2142 && P.m_State != 2305 && !used ? SpareGuard(A, P) : 36; break;
    case 7009: r = disk && !used ? 0 : 1; break;
    case 7011: r = LocateRunning() ? QUORPLUGIN::PE_LOCATE_IN_PROGRESS : 0; break;
    case 7012: {
      if (!LocateRunning()) {
        r = QUORPLUGIN::PE_LOCATE_NOT_STARTED;
        break;
      }
      // The three locate fields are compared under the mutex so that they belong to the same
      // locate run. They are matched with m_Bus and m_Unit because those are what
      // PhysicalDriveExecuteOperation hands to StartLocate.
      std::lock_guard<std::mutex> lock(m_LocateMutex);
      r = static_cast<int32_t>(P.m_Adapter) == m_LocateAdapter && static_cast<int32_t>(P.m_Bus) == m_LocateChannel &&
                  static_cast<int32_t>(P.m_Unit) == m_LocateTarget
              ? 0
              : 1;
      break;
    }
    case 7013:
      r = disk && P.m_State != 2142 && P.m_State != 2305 && !used && ConfigLogicalDrives(A.m_Config) != 0 ? 0 : 36;
      break;
    // This and 7015 are opposites: for a disk in state 6, exactly one of them is allowed,
    // depending on the query. The query goes to the adapter only after the cheap state test has
    // passed.
    case 7014: r = !(disk && S == 6) ? 37 : dedicated() ? 37 : 0; break;
    case 7015: r = !(disk && S == 6) ? 37 : !dedicated() ? 37 : 0; break;
    case 7020: r = P.m_State == 2142 ? 38 : 0; break;
    case 7035:
      // The state is tested before the activity, so a drive in any other state gets 1 even while
      // the adapter is busy.
      if (P.m_State == 2144 || P.m_State == 2145 || P.m_State == 2229 || P.m_State == 2230 || P.m_State == 2305)
        r = busy() ? QUORPLUGIN::PE_ADAPTER_BUSY : 0;
      else
        r = 1;
      break;
    case 8012: r = RebuildCheck(A, P, id); break;
    case 8015: r = P.m_Activity == 2143 ? 0 : QUORPLUGIN::PE_NO_REBUILD_STARTED; break;
    case 8016: r = P.m_Activity == 2143 ? 0 : 1; break;
    // Temperature operations need device type 3. Any other id without a case passes with 0, which
    // includes 7002, 7010 and 7032 to 7034, so a new operation with conditions needs its own case.
    default: r = IsTemperatureOperation(op) ? (P.m_DeviceType == 3 ? 0 : 1) : 0;
  }
  return leave(r);
}

// Runs a basic operation. It does not call PhysicalDriveCheckOperation, so the state rules hold
// only if the caller asked that first; what is tested again here is mainly the capability bits.
// The operation is taken from op, whereas the check reads it from id.
int IQUORAPI_IMPL::PhysicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveExecuteOperation", id, guard, pos, false);
  if (r != 0) return r;
  auto leave = [&](int result) {
    LeaveFrame(FRAME_DRIVE, "PhysicalDriveExecuteOperation", result);
    return result;
  };
  if (op.Type != QUORPLUGIN::OP_BASIC) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
  const PhysicalDriveInfo* found = FrameDrive(id);
  if (found == nullptr || found->m_State == 2053) return leave(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  const AdapterInfo& A = *m_Adapters[pos];
  const PhysicalDriveInfo& P = *found;
  const int ai = id.AdapterID;
  const uint8_t* x = A.m_ExtendedInfo.bytes;
  const bool sata = (A.m_Capabilities & CAP_IS_SATA_RAID) != 0;
  int status = 0;
  // Sends one library command to this drive, addressed by bus and unit, and answers true on
  // success. The code stays in status for the trace; the callers turn a failure into
  // PE_COMMAND_ERROR.
  auto command = [&](const char* name, int code, int length, void* data) {
    status = m_API.Command(code, ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit), length, data);
    if (status != 0) {
      POTRACE(16, "PhysicalDriveExecuteOperation: %s failed, error code = %d", name, status);
    }
    return status == 0;
  };
  // The second step for 7014, 7015 and 7035, sent as a raw command after any needed MAKE_OFFLINE.
  // The structure is zeroed first because only the fields named here are set, and no data buffer
  // goes with it.
  auto release = [&]() {
    VormRawCommand raw;
    memset(&raw, 0, sizeof(raw));
    raw.command = 200;
    raw.subCommand = 130;
    raw.params[0] = P.m_Bus;
    raw.params[1] = P.m_Unit;
    raw.params[2] = 1;
    raw.direction = 2;
    status = m_API.Raw(ai, raw);
    if (status != 0) {
      POTRACE(16, "PhysicalDriveExecuteOperation: ISSUE_VORMLIB_PASSTHRU failed, error code = %d", status);
    }
    return status == 0;
  };
  const int E = QUORPLUGIN::PE_COMMAND_ERROR;
  switch (op.OperationID) {
    case 7002:
      if (!(x[102] & 0x02)) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      return leave(command("FORMAT_DRIVE", VORM_FORMAT_DRIVE, 0, nullptr) ? 0 : E);
    case 7006:
    case 7007:
    case 7008: {
      static const uint8_t kBit[] = {0x08, 0x10, 0x20};
      static const int kCode[] = {VORM_MAKE_ONLINE, VORM_MAKE_OFFLINE, VORM_MAKE_HOTSPARE};
      static const char* const kName[] = {"MAKE_ONLINE", "MAKE_OFFLINE", "MAKE_HOTSPARE"};
      // k picks the bit, code and name together, so the three arrays must keep the order of the
      // ids: 7008 gives k = 2, hence 0x20 and MAKE_HOTSPARE. That is also the one case that passes
      // data, four bytes of 0xFF from the value -1.
      const int k = op.OperationID - 7006;
      if (!(x[101] & kBit[k])) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      int32_t any = -1;
      if (!command(kName[k], kCode[k], k == 2 ? 4 : 0, k == 2 ? &any : nullptr)) return leave(E);
      ForcePoll(ai);
      return leave(0);
    }
    case 7009:
      if (!(x[101] & 0x80)) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      return leave(command("DRIVE_SPINUP", VORM_DRIVE_SPINUP, 0, nullptr) ? 0 : E);
    case 7010:
      if (!(x[102] & 0x01)) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      return leave(command("DRIVE_SPINDOWN", VORM_DRIVE_SPINDOWN, 0, nullptr) ? 0 : E);
    case 7011:
      StartLocate(ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit), 0, -1);
      QueueRefreshEvent(ai);
      return leave(0);
    case 7012:
      // StopLocate takes no address, so it is case 7012 of PhysicalDriveCheckOperation that ties
      // the stop to this drive. The result is 0 whether or not something was stopped, but an event
      // is queued only if it was.
      if (StopLocate()) QueueRefreshEvent(ai);
      return leave(0);
    case 7014:
    case 7015: {
      // Both bits are needed: 0x70 passes, while 0x20 alone gives PE_INVALID_OPERATION before any
      // command is sent.
      if ((x[101] & 0x30) != 0x30) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
      if (!command("MAKE_OFFLINE", VORM_MAKE_OFFLINE, 0, nullptr)) return leave(E);
      // Once MAKE_OFFLINE has succeeded the drive has already changed, so a failed release is
      // remembered and ForcePoll still runs before the error is returned.
      int result = 0;
      if ((A.m_Capabilities & CAP_BREVIX) && !release()) result = E;
      ForcePoll(ai);
      return leave(result);
    }
    case 7020: {
      // The event below is queued only after the counters were really reset; a failure returns
      // here without one.
      if (!command("RESET_ERRCOUNTERS", VORM_RESET_ERRCOUNTERS, 0, nullptr)) return leave(E);
      QUORPLUGIN::CEventInfo event;
      event.EventID = 10333;
      event.Severity = 1;
      event.AdapterID = ai;
      event.ChannelID = static_cast<int32_t>(P.m_Bus);
      event.DeviceID = static_cast<int32_t>(P.m_Unit);
      event.LUN = 0;
      event.LocationForm = 1;
      event.Time = TLXX::CSystemTime_Lx::Now();
      TLX::Threading::CSyncGuard lock;
      m_OperationEventsLock.WriteLock(lock, -1);
      m_OperationEvents.push_back(event);
      return leave(0);
    }
    case 7035:
      // The release command follows in every case, but these four states need MAKE_OFFLINE before
      // it. A drive in state 2305, which the check also allows, goes straight to the release.
      if (P.m_State == 2144 || P.m_State == 2145 || P.m_State == 2229 || P.m_State == 2230) {
        if (!command("MAKE_OFFLINE", VORM_MAKE_OFFLINE, 0, nullptr)) return leave(E);
      }
      if (!release()) return leave(E);
      ForcePoll(ai);
      return leave(0);
    case 8012: {
      int result = 0;
      if (sata) {
        // The spy server knows drives by its own id, so that is looked up first. If the lookup
        // fails, its code is kept as the result and no rebuild is started.
        int driveId = -1;
        result = SpyGetPhysicalDriveID(ai, static_cast<int>(P.m_Channel), driveId);
        if (result == 0 && spy__start_Rebuild(static_cast<unsigned>(driveId)) != 0) {
          POTRACE(16, "PhysicalDriveExecuteOperation: REBUILD failed, error code = %d", -1);
          result = E;
        }
      } else if (!command("REBUILD", VORM_REBUILD, 0, nullptr)) {
        return leave(E);
      }
      ForcePoll(ai);
      return leave(result);
    }
    case 8015: {
      const unsigned channel = sata ? P.m_Channel : P.m_Bus;
      const unsigned target = sata ? P.m_Target : P.m_Unit;
      // The marks are gathered before the abort but stored only after it succeeds. There is one
      // for the drive and one for each logical drive membership found: a drive in logical drives 0
      // and 2 gives three marks.
      std::vector<CSaveObject> marks;
      CSaveObject own;
      own.m_Adapter = ai;
      own.m_Channel = static_cast<int32_t>(channel);
      own.m_Target = static_cast<int32_t>(target);
      own.m_Lun = 0;
      own.m_Id = 8015;
      marks.push_back(own);
      for (const LogicalDriveInfo& L : m_LogicalDrives) {
        if (L.m_Adapter != static_cast<uint32_t>(ai) || L.m_RaidLevel == 2010) continue;
        QUORPLUGIN::CIdentificationInfo lid;
        lid.AdapterID = ai;
        lid.LogicalDriveID = static_cast<int32_t>(L.m_Number);
        QUORPLUGIN::CLogicalDriveInfo config;
        // A configuration that can't be read costs only that logical drive's mark; the abort still
        // goes ahead.
        if (LogicalDriveGetConfiguration(lid, config) != 0) continue;
        for (const QUORPLUGIN::CContainerInfo& c : config.Containers)
          for (int32_t m = 0; m < c.DriveCount && static_cast<size_t>(m) < c.Drives.size(); ++m) {
            const QUORPLUGIN::CPhysicalDriveInfo& d = c.Drives[static_cast<size_t>(m)];
            if (static_cast<unsigned>(d.ChannelID) != channel || static_cast<unsigned>(d.DeviceID) != target) continue;
            CSaveObject mark;
            mark.m_Adapter = ai;
            mark.m_LogicalDrive = static_cast<int32_t>(L.m_Number);
            mark.m_Id = 8015;
            marks.push_back(mark);
          }
      }
      if (sata) {
        int driveId = -1;
        const int found = SpyGetPhysicalDriveID(ai, static_cast<int>(P.m_Channel), driveId);
        // Without the drive's spy id nothing was aborted: no marks.
        if (found != 0) return leave(found);
        if (spy__stop_Rebuild(static_cast<unsigned>(driveId)) != 0) {
          POTRACE(16, "PhysicalDriveExecuteOperation: ABORT_REBUILD failed, error code = %d", -1);
          return leave(E);
        }
      } else if (!command("ABORT_REBUILD", VORM_ABORT_REBUILD, 0, nullptr)) {
        return leave(E);
      }
      {
        // The block ends the write lock before ForcePoll is called, so the lock is not held during
        // that call.
        TLX::Threading::CSyncGuard save;
        m_SaveLock.WriteLock(save, -1);
        m_OperationSaves.insert(m_OperationSaves.end(), marks.begin(), marks.end());
      }
      ForcePoll(ai);
      return leave(0);
    }
    default: return leave(QUORPLUGIN::PE_INVALID_OPERATION);
  }
}

// Describes the single parameter of an advanced operation. The one for 7013 is settable and is
// input from the host; the others are read-only and get their value from
// PhysicalDriveExecuteAdvancedOperation. On an error the list stays empty.
int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  params.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetAdvancedOperationParameters", id, guard, pos, false);
  if (r != 0) return r;
  const int op = id.OperationID;
  auto add = [&](int pid, bool settable, long long value, int units) {
    QUORPLUGIN::CPropertyInfo p(pid, -1, settable);
    p.CreateLong(value);
    if (units != 0) p.SetUnits(units);
    params.push_back(p);
  };
  // Without the capability bit, 7013 matches none of the later branches either and so ends as
  // PE_INVALID_OPERATION.
  if (op == 7013 && (m_Adapters[pos]->m_ExtendedInfo.bytes[101] & 0x40)) {
    // The starting value lies outside the 0 to 39 accepted on execution, so the host has to put in
    // a real logical drive number.
    add(3004, true, 4294967295ll, 0);
  } else if (IsTemperatureOperation(op)) {
    add(3009, false, -1, 2249);
  } else if (op >= 7032 && op <= 7034) {
    add(3016, false, -1, 0);
  } else if (op == 8016) {
    QUORPLUGIN::CPropertyInfo p(3005, -1, false);
    p.CreateRange(0, 0, 100);
    p.SetUnits(2263);
    params.push_back(p);
  } else {
    r = QUORPLUGIN::PE_INVALID_OPERATION;
  }
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetAdvancedOperationParameters", r);
  return r;
}

// Runs an advanced operation: 7013 reads its parameter and changes the drive, while the others put
// a reading into params[0]. The counter refresh comes first and happens for any operation, even
// before the id is found to be known.
int IQUORAPI_IMPL::PhysicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveExecuteAdvancedOperation", id, guard, pos, true);
  if (r != 0) return r;
  auto leave = [&](int result) {
    POTRACE(2, "LEAVE PhysicalDriveExecuteAdvancedOperation -> %d", result);
    return result;
  };
  const AdapterInfo& A = *m_Adapters[pos];
  size_t d = 0;
  FindPhysicalDriveListIndex(A.m_Index, static_cast<unsigned>(id.ChannelID),
                             static_cast<unsigned>(id.DeviceID & 0xFFFFFFFFu), static_cast<unsigned>(id.DeviceID >> 32),
                             m_PhysicalDrives, d);
  // Not const, because the counters and the time of their last refresh are cached in the list
  // entry itself.
  PhysicalDriveInfo& P = m_PhysicalDrives[d];
  if (P.m_State == 2053) return leave(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  const int ai = id.AdapterID;
  uint32_t counters[3];
  bool countersRead = true;
  {
    // The counters of a drive are refreshed at most once a minute.
    std::lock_guard<std::mutex> lock(m_CountersMutex);
    const uint64_t now = TLXX::CSystemTime_Lx::Now();
    // A time of 0 means the counters were never read. If they were read at 100000, a call at
    // 160000 still uses the cache and one at 160001 reads again.
    if (P.m_CountersRefreshTime == 0 || P.m_CountersRefreshTime + 60000 < now) {
      if (A.m_Capabilities & CAP_BREVIX) {
        uint8_t answer[512];
        memset(answer, 0, sizeof(answer));
        VormRawCommand raw;
        memset(&raw, 0, sizeof(raw));
        raw.command = 200;
        raw.subCommand = 5;
        raw.params[0] = P.m_Bus;
        raw.params[1] = P.m_Unit;
        raw.dataLength = sizeof(answer);
        raw.direction = 1;
        raw.data = answer;
        const reqline::Patience hostRead(kHostReadWaitMs);
        const bool ok = m_API.Raw(ai, raw) == 0;
        // A failed read keeps the counters it had and is tried again next time.
        if (ok) {
          // The order of these three is fixed by the operations: 7032 returns the first, 7033 the
          // second and 7034 the third. The MPT branch below fills the same places from its own
          // answer.
          P.m_AdvancedData[0] = answer[38];
          P.m_AdvancedData[1] = answer[39];
          P.m_AdvancedData[2] = answer[43];
        }
        countersRead = countersRead && ok;
      }
      // Not an else branch: with both capability bits set, both reads are made, the later answer
      // overwrites the first, and both must succeed for the refresh to count.
      if (A.m_Capabilities & CAP_MPT) {
        uint8_t answer[VORM_PHYSICAL_DRIVE_INFO_SIZE];
        memset(answer, 0, sizeof(answer));
        const reqline::Patience hostRead(kHostReadWaitMs);
        const bool ok = m_API.Command(VORM_PHY_DRIVE_INFO, ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit),
                                      sizeof(answer), answer) == 0;
        if (ok) {
          P.m_AdvancedData[0] = answer[44];
          P.m_AdvancedData[1] = answer[45];
          P.m_AdvancedData[2] = answer[46];
        }
        countersRead = countersRead && ok;
      }
      // The time moves forward only on full success, so a failure is retried on the next call.
      // Counters from an earlier success still count as read. If there never was one, countersRead
      // stays false and 7032 to 7034 report PE_COMMAND_ERROR, while other operations go on.
      if (countersRead)
        P.m_CountersRefreshTime = now;
      else if (P.m_CountersRefreshTime != 0)
        countersRead = true;  // the last counters stand
    }
    // Copied while the mutex is held, so the value returned further down can't be changed by
    // another call's refresh.
    memcpy(counters, P.m_AdvancedData, sizeof(counters));
  }
  const int op = id.OperationID;
  const bool known = op == 7013 || IsTemperatureOperation(op) || (op >= 7032 && op <= 7034) || op == 8016;
  if (!known) return leave(QUORPLUGIN::PE_INVALID_OPERATION);
  if (params.empty()) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  QUORPLUGIN::CPropertyInfo& first = params[0];
  if (op == 7013) {
    if (params.size() != 1 || first.GetID() != 3004 || first.GetType() != QUORPLUGIN::PT_LONG)
      return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
    const long long number = first.GetLongVal();
    size_t l = 0;
    // The range is tested on the signed 64-bit value before it is narrowed, so neither a negative
    // number nor 4294967295 can turn into a valid drive number.
    if (number < 0 || number > 39 ||
        FindLogicalDriveListIndex(A.m_Index, static_cast<unsigned>(number), m_LogicalDrives, l) != 0)
      return leave(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
    // The host names a logical drive, but the command takes an array: the first byte is the array
    // of the chosen logical drive and the other four are 0xFF.
    uint8_t buffer[5] = {static_cast<uint8_t>(m_LogicalDrives[l].m_Array), 0xFF, 0xFF, 0xFF, 0xFF};
    const int status = m_API.Command(VORM_MAKE_DEDICATED_HOTSPARE, ai, static_cast<int>(P.m_Bus),
                                     static_cast<int>(P.m_Unit), 5, buffer);
    if (status != 0) {
      POTRACE(16, "PhysicalDriveExecuteAdvancedOperation: MAKE_DEDICATED_HOTSPARE failed, error code = %d", status);
      return leave(QUORPLUGIN::PE_COMMAND_ERROR);
    }
    ForcePoll(ai);
    return leave(0);
  }
  if (IsTemperatureOperation(op)) {
    // Reads for the host, which waits for no slow adapter: a read that
    // takes longer gets the answer it had before.
    const reqline::Patience hostRead(kHostReadWaitMs);
    vormlib::BrevixSafteChannelInfo record;
    memset(&record, 0, sizeof(record));
    if (m_API.Command(VORM_ENCLOSURE_STATUS, ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit), VORM_SAFTE_SIZE,
                      record.bytes) != 0)
      return leave(QUORPLUGIN::PE_INVALID_OPERATION);
    // The readings are 4-byte words starting at word 63, and the result is ten times the stored
    // value. Operation 7025 reads at (63 + 3) * 4 = 264, and a stored 37 becomes 370.
    first.CreateLong(static_cast<long long>(vormlib::I32(record.bytes, static_cast<size_t>(63 + op - 7022) * 4)) * 10);
    return leave(0);
  }
  if (op >= 7032 && op <= 7034) {
    if (!countersRead) return leave(QUORPLUGIN::PE_COMMAND_ERROR);
    // The id gives the index directly: 7033 returns counters[1].
    first.CreateLong(counters[op - 7032]);
    return leave(0);
  }
  // Only 8016 gets this far, since unknown ids were refused and the other known ones have
  // returned.
  const reqline::Patience hostRead(kHostReadWaitMs);
  uint8_t value[4] = {0, 0, 0, 0};
  const int status =
      m_API.Command(VORM_GET_REBUILD_PROG, ai, static_cast<int>(P.m_Bus), static_cast<int>(P.m_Unit), 4, value);
  if (status != 0) {
    POTRACE(16, "PhysicalDriveExecuteAdvancedOperation: GET_REBUILD_PROG failed, error code = %d", status);
    return leave(QUORPLUGIN::PE_COMMAND_ERROR);
  }
  // The parameter is rebuilt as a range from 0 to 100, the same form
  // PhysicalDriveGetAdvancedOperationParameters announced, with the adapter's answer as the
  // current value.
  first.CreateRange(static_cast<int>(vormlib::U32(value, 0)), 0, 100);
  return leave(0);
}

#undef POTRACE

}  // namespace NAMESPACE_DWYVormLib
