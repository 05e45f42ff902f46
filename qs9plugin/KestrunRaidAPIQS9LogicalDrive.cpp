// Logical-drive slots of the QS9 plug-in. A logical drive is one array of
// the library, numbered by its index on the adapter: its properties and name,
// its operations with the rules that say when each may run, its make-up
// (members and the spares that could replace one) and its reshaping. What
// runs on an array is read from the library on every call; the plug-in keeps
// no operation state beyond the markers it shares with the poll.
#include <limits.h>
#include <string.h>

#include <new>
#include <string>
#include <utility>

#include "KestrunRaidAPIQS9.h"
#include "tlx/exceptions.h"
#include "tlx/strings.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CLogicalDriveInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPhysicalDriveInfo;
using QUORPLUGIN::CPropertyInfo;

#undef TRACE
// Same macro as in the other slot groups but with the logical-drive source tag, so messages from
// here can be told apart in the trace.
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_LOGICALDRIVE, __VA_ARGS__)

namespace {

// Unit code attached to sizes. AppendLong sets it on each value it adds, so its callers must
// convert to MB first.
constexpr int UNIT_MB = 2255;
constexpr int UNIT_PROGRESS = 2263;
// Limit in bytes, not characters: a name with multi-byte UTF-8 characters holds fewer than 63 of
// them.
constexpr size_t NAME_MAX_BYTES = 63;
constexpr int EVENT_RENAMED = 10665;

// State and activity choice values the check rules work with.
constexpr int ST_FUNCTIONAL = 2140;
// StateOf translates the library's status into these values. The same three numbers are the
// choices of property 1058.
constexpr int ST_CRITICAL = 2141;
constexpr int ST_OFFLINE = 2142;
constexpr int ACT_IDLE = 2152;
constexpr int ACT_REBUILD = 2143;
constexpr int ACT_CHECK = 2154;
// The library reports just one kind of synchronizing. Whether it counts as ACT_CHECK or as this
// value follows from the inconsistency policy.
constexpr int ACT_CHECK_FIX = 2268;
constexpr int ACT_EXPAND = 2155;
constexpr int ACT_INIT = 2153;

// Operation numbers as they arrive in OperationID. Being listed here does not mean being offered:
// OP_CANCEL_CHECK, OP_CANCEL_CHECK_FIX and CANCEL_REBUILD have no row in kOperations, yet
// LogicalDriveExecuteOperation carries them out when asked.
enum Operation {
  OP_INIT_START = 8000,
  OP_INIT_PAUSE = 8001,
  OP_INIT_CONTINUE = 8002,
  OP_INIT_CANCEL = 8003,
  OP_INIT_PROGRESS = 8004,
  OP_START_CHECK = 8005,
  OP_CHECK_PROGRESS = 8006,
  OP_CANCEL_CHECK = 8007,
  OP_MORPH_PROGRESS = 8008,
  OP_DELETE = 8009,
  START_REBUILD = 8012,
  PAUSE_REBUILD = 8013,
  CONTINUE_REBUILD = 8014,
  CANCEL_REBUILD = 8015,
  OP_REBUILD_PROGRESS = 8016,
  OP_BUSY_TEST = 8017,
  OP_PAUSE_MORPH = 8018,
  OP_CONTINUE_MORPH = 8019,
  OP_PAUSE_CHECK = 8020,
  OP_CONTINUE_CHECK = 8021,
  OP_START_CHECK_FIX = 8028,
  OP_CANCEL_CHECK_FIX = 8029,
  OP_PAUSE_CHECK_FIX = 8030,
  OP_CONTINUE_CHECK_FIX = 8031,
  OP_CHECK_PROGRESS_FIX = 8032,
};

// Group number carried by all check rows of kOperations; the group check uses it to refuse these
// operations as a whole for an array without redundancy.
constexpr int GROUP_CHECK = 20009;

// The lengths of these three lists are written as plain numbers where AppendChoice is called (6, 4
// and 11), so adding or removing an entry means changing the call as well.
const int kLevelChoices[] = {2010, 2012, 2017, 2021, 2024, 2025};
const int kStripeChoices[] = {2098, 2099, 2100, 2101};
// Holds running and paused forms side by side. The paused ones, 2203, 2202, 2267 and 2204, have no
// ACT_ constant, because the check rules express a pause through ArrayState::paused instead.
const int kActivityChoices[] = {2152, 2143, 2203, 2154, 2268, 2202, 2267, 2155, 2204, 2153, 2201};

// One row of kOperations, filled by position, so the order of the fields matters. The field third
// ends up as ParameterCount; it is 1 exactly on the progress rows, whose single parameter is the
// record chosen by ProgressProperty.
struct OperationRow {
  int id, type, third, access, job, confirmation, group, action;
};

// The operations offered on every logical drive, in the order listed.
const OperationRow kOperations[] = {
    {OP_START_CHECK, 2, 0, 2, 2, 12, 20009, 20100},
    {OP_START_CHECK_FIX, 2, 0, 2, 2, 12, 20009, 20100},
    {OP_PAUSE_CHECK, 2, 0, 2, 1, 12, 20009, 20103},
    {OP_PAUSE_CHECK_FIX, 2, 0, 2, 1, 12, 20009, 20103},
    {OP_CONTINUE_CHECK, 2, 0, 2, 2, 12, 20009, 20104},
    {OP_CONTINUE_CHECK_FIX, 2, 0, 2, 2, 12, 20009, 20104},
    {OP_CHECK_PROGRESS, 3, 1, 1, 1, 10, 20009, 20102},
    {OP_CHECK_PROGRESS_FIX, 3, 1, 1, 1, 10, 20009, 20102},
    {START_REBUILD, 2, 0, 2, 2, 11, 20012, 20100},
    {PAUSE_REBUILD, 2, 0, 2, 1, 12, 20012, 20103},
    {CONTINUE_REBUILD, 2, 0, 2, 2, 12, 20012, 20104},
    {OP_REBUILD_PROGRESS, 3, 1, 1, 1, 10, 20012, 20102},
    {OP_INIT_PROGRESS, 3, 1, 1, 1, 10, 20008, 20102},
    {OP_PAUSE_MORPH, 2, 0, 2, 1, 12, 20010, 20103},
    {OP_CONTINUE_MORPH, 2, 0, 2, 2, 12, 20010, 20104},
    {OP_MORPH_PROGRESS, 3, 1, 1, 1, 10, 20010, 20102},
    {OP_DELETE, 2, 0, 2, 1, 13, 0, 0},
};

// Property of the progress record of an operation; 0 for other operations.
int ProgressProperty(int operation) {
  // Both check variants share property 3001. The 0 of the default case is what the
  // advanced-operation methods test to recognise an operation without a progress record.
  switch (operation) {
    case OP_INIT_PROGRESS: return 3000;
    case OP_CHECK_PROGRESS:
    case OP_CHECK_PROGRESS_FIX: return 3001;
    case OP_MORPH_PROGRESS: return 3002;
    case OP_REBUILD_PROGRESS: return 3005;
    default: return 0;
  }
}

// Used for trace text only, and only after ProgressProperty has accepted the operation, so the
// default case stands for the two check variants.
const char* ProgressName(int operation) {
  switch (operation) {
    case OP_INIT_PROGRESS: return "OP_ID_INITIALIZATION_PROGRESS";
    case OP_MORPH_PROGRESS: return "OP_ID_MORPH_PROGRESS";
    case OP_REBUILD_PROGRESS: return "OP_ID_REBUILD_PROGRESS";
    default: return "OP_ID_CHECK_PROGRESS";
  }
}

// Works by exclusion: a mode not named here counts as redundant. A new mode without redundancy has
// to be added, or checks and rebuilds would be allowed on it.
bool Redundant(raeRaidMode mode) {
  return mode != reRaidModeUnknown && mode != reRaidModeStriping && mode != reRaidModeSpan && mode != reRaidModeJBOD;
}

// State of an array as the check rules see it: a paused activity reads as
// the running one with the paused flag. False for a functional status the
// rules do not know.
struct ArrayState {
  // The defaults describe an idle array that is not paused; StateOf relies on them, as it sets the
  // paused flag only for the paused activities.
  int status = 0;
  int activity = ACT_IDLE;
  bool paused = false;
};

bool StateOf(raeArrayFunctionalStatus functional, raeArrayActivityStatus activity, raeErrorPolicy policy,
             ArrayState& s) {
  // Chosen once for both the running and the paused synchronizing case, so a paused check keeps
  // the same kind as the running one.
  const int check = policy == reFix ? ACT_CHECK_FIX : ACT_CHECK;
  switch (static_cast<int>(activity)) {
    case reArrayEngineRebuilding:
    case reArrayRebuilding: s.activity = ACT_REBUILD; break;
    case reArraySynchronizing: s.activity = check; break;
    case reArrayExpanding: s.activity = ACT_EXPAND; break;
    case reArrayRaid5Initializing: s.activity = ACT_INIT; break;
    case reArrayRebuildPause:
      s.activity = ACT_REBUILD;
      s.paused = true;
      break;
    case reArrayExpanPause:
      s.activity = ACT_EXPAND;
      s.paused = true;
      break;
    case reArraySyncPause:
      s.activity = check;
      s.paused = true;
      break;
    // An activity without a case reads as idle, unlike an unknown functional status below, which
    // makes the whole function fail.
    default: s.activity = ACT_IDLE; break;
  }
  switch (static_cast<int>(functional)) {
    case reArrayFunctional: s.status = ST_FUNCTIONAL; return true;
    case reArrayCritical: s.status = ST_CRITICAL; return true;
    case reArrayOffline: s.status = ST_OFFLINE; return true;
    default: return false;
  }
}

// The inconsistency policy (reFix when it cannot be read); false when it
// could not.
bool Policy(raeErrorPolicy& policy) {
  policy = reFix;
  // The call names no array, so the policy it reads is not particular to one array; callers apply
  // it to whichever array they are looking at.
  return raInconsistencyPolicy(reGET, &policy) == reSOK;
}

// The stored name as UTF-8: a name that is not UTF-8 is taken as Latin-1,
// where the byte 0x80 stands for the euro sign.
std::string DisplayName(const char* field, size_t size) {
  // The length is bounded by the field size because a name that fills the field need not have a
  // terminator.
  std::string raw(field, strnlen(field, size));
  if (TLX::Strings::CSubStringRef(raw).IsValidUTF8()) return raw;
  TLX::Strings::CStringVar copy;
  copy.CopyAsUTF8(raw);
  std::string text(copy.c_str(), copy.Length());
  // In UTF-8 the Latin-1 byte 0x80 becomes C2 80, which is replaced by E2 82 AC, the euro sign.
  // The search can resume at the same position, since the three new bytes do not contain the pair
  // searched for.
  for (size_t at = text.find("\xC2\x80"); at != std::string::npos; at = text.find("\xC2\x80", at))
    text.replace(at, 2, "\xE2\x82\xAC");
  return text;
}

// Cuts a new name to what the controller stores; a UTF-8 text is cut before
// a character that would not fit whole, so the stored name stays readable.
void CutName(std::string& text) {
  // This early return also guarantees that text[63], the first byte to be cut off, exists when the
  // loop below reads it.
  if (text.size() <= NAME_MAX_BYTES) return;
  size_t n = NAME_MAX_BYTES;
  // Bytes of the form 10xxxxxx continue a character. With a two-byte character at positions 62 and
  // 63, text[63] is such a byte, so n drops to 62, where the lead byte ends the loop, and the
  // whole character is left out. A text that is not UTF-8 is cut at 63 bytes flat.
  if (TLX::Strings::CSubStringRef(text).IsValidUTF8())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// Size of a disk in bytes and in whole-MiB blocks; false when the library
// gave no size or no usable block size.
bool DiskSize(int disk, uint64_t& bytes, uint64_t& blocks) {
  int count = -1;
  int blockSize = -1;
  // A block size of zero or less is refused here because it is the divisor further down.
  if (raGetDiskSize(disk, &count, &blockSize) != reSOK || blockSize <= 0) return false;
  // The library hands the driver's 32-bit block count over in an int.
  bytes = static_cast<uint64_t>(static_cast<uint32_t>(count)) * static_cast<uint64_t>(blockSize);
  // Clearing the low 20 bits rounds down to a whole MiB before dividing. With 2051 blocks of 512
  // bytes, bytes is 1050112, which rounds to 1048576 and gives 2048 blocks; bytes itself keeps the
  // exact size.
  blocks = (bytes & ~((uint64_t(1) << 20) - 1)) / static_cast<uint64_t>(blockSize);
  return true;
}

// The choices pointer is not const because it is passed on to CreateChoice as it is; callers with
// a constant table therefore cast the const away.
void AppendChoice(VCWrap::TVector<CPropertyInfo>& props, int id, int value, int* choices, int count) {
  CPropertyInfo p(id, -1, false);
  p.CreateChoice(value, choices, count);
  props.push_back(p);
}

void AppendLong(VCWrap::TVector<CPropertyInfo>& props, int id, long long value) {
  CPropertyInfo p(id, -1, false);
  p.CreateLong(value);
  p.SetUnits(UNIT_MB);
  props.push_back(p);
}

}  // namespace

// Gate of the logical-drive slots: 0 to go on, 8 for a bad adapter, 11 for a bad drive. With
// needArray false only the number range is tested, so a number without an array passes; with true
// the number must also be among the arrays known for the adapter. The adapter is tested first
// because its record is looked up by that number.
int IQUORAPI_IMPL::CheckLogicalDrive(const CIdentificationInfo& id, const char* slot, bool needArray) {
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    TRACE(2, "LEAVE %s -> PE_INVALID_ADAPTER_ID", slot);
    return 8;
  }
  // The unsigned comparison rejects negative numbers too, which matters where the id later goes
  // into an array key.
  bool found = static_cast<uint32_t>(id.LogicalDriveID) < static_cast<uint32_t>(MAX_ARRAYS);
  if (found && needArray) {
    // Without an adapter record the loop does not run and found stays false, so the answer is 11
    // and not a crash.
    AdapterInfo* info = Adapter(id.AdapterID);
    found = false;
    for (int i = 0; info != nullptr && i < info->arrayCount && i < MAX_ARRAYS && !found; ++i)
      found = info->arrayIds[i] == id.LogicalDriveID;
  }
  if (!found) {
    TRACE(2, "LEAVE %s -> PE_INVALID_LOGICALDRIVE_ID", slot);
    return 11;
  }
  // The array calls of the library take no adapter number, so they depend on this selection. Each
  // method must pass this check before its first such call.
  raSelectAdapter(static_cast<ULONG>(id.AdapterID));
  return 0;
}

// ---- Properties and naming ---------------------------------------------------

int IQUORAPI_IMPL::LogicalDriveGetParameters(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveParameters& out) {
  // As with the channels, the public reader only wraps the work for HostRead; locking, checking
  // and the library calls happen in the matching Now method.
  return HostRead(kSlotLogicalDriveGetParameters, id, out, [&] { return LogicalDriveGetParametersNow(id, out); });
}

int IQUORAPI_IMPL::LogicalDriveGetParametersNow(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveParameters& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  if (int r = CheckLogicalDrive(id, "LogicalDriveGetParameters", true)) return r;
  params.Words[0] = 0;
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotLogicalDriveGetProperties, id, out, [&] { return LogicalDriveGetPropertiesNow(id, out); });
}

// Collects the properties from three separate library reads. When the array information or the
// description fails, result becomes 3 but the rest is still gathered, so a caller can receive 3
// together with a partly filled list. It also keeps the shared marker m_SyncArray in step with the
// activity it sees.
int IQUORAPI_IMPL::LogicalDriveGetPropertiesNow(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  props.clear();
  if (int r = CheckLogicalDrive(id, "LogicalDriveGetProperties", true)) return r;
  const int a = id.LogicalDriveID;
  int result = 0;

  // Stays 0 when the array information cannot be read; the capacity further down is then worked
  // out from 0, with the result already set to 3.
  long long base = 0;
  rasArrayInfo info;
  memset(&info, 0, sizeof(info));
  raeStatus ret = raGetArrayInfo(a, &info);
  if (ret == reSOK) {
    std::string name = DisplayName(info.Name, sizeof(info.Name));
    // The only property here built with true as its last argument, and also the only one
    // InternalLogicalDriveSetProperty accepts.
    CPropertyInfo p(1048, -1, true);
    p.CreateString(&name[0]);
    props.push_back(p);
    // The driver's 32-bit sector count; never a negative size.
    base = static_cast<long long>(static_cast<uint32_t>(info.ulSize) / 2048u);
    AppendLong(props, 1148, base);
  } else {
    TRACE(16, "LogicalDriveGetProperties (raGetArrayInfo) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  raeRaidMode mode = reRaidModeUnknown;
  ULONG size = 0;
  int stripe = 0;
  ret = raGetArrayDescription(a, &mode, &size, &stripe);
  if (ret == reSOK) {
    int members[MAX_DISKS];
    int n = 0;
    // A failed member listing is not an error by itself; it turns into 3 only for the modes that
    // need the count.
    const bool listed = raEnumerateDisksInArray(a, &n, members) == reSOK;
    if (!listed && (mode == reRaidModeSpan || mode == reRaidModeJBOD || mode == reRaidModeParityDistributed)) {
      // Level and capacity of these depend on the member count.
      TRACE(16, "LogicalDriveGetProperties (raEnumerateDisksInArray) failed");
      result = 3;
    }
    // Unlike property 1148, this is the space taken on all members together, redundancy included,
    // so mirrored modes count the usable size twice.
    CPropertyInfo capacity(1069, -1, false);
    capacity.SetUnits(UNIT_MB);
    int level = 0;
    switch (static_cast<int>(mode)) {
      case reRaidModeStriping:
        capacity.CreateLong(base);
        level = 2010;
        break;
      case reRaidModeMirroring:
        capacity.CreateLong(2 * base);
        level = 2012;
        break;
      case reRaidModeStripeMirroring:
        capacity.CreateLong(2 * base);
        level = 2021;
        break;
      case reRaidModeSpan:
      case reRaidModeJBOD:
        capacity.CreateLong(base);
        // A single member gives 2025. Several members, or a count that could not be read, give
        // 2024.
        level = listed && n <= 1 ? 2025 : 2024;
        break;
      // Usable size is the share of n-1 members, so the total is base * n / (n-1): with 4 members
      // and a base of 3000 MB it is 12000 / 3, which is 4000 MB. Multiplying before dividing keeps
      // the integer result from being rounded too early.
      case reRaidModeParityDistributed:
        // One member or an unknown count has no parity share to add.
        if (listed && n >= 2) capacity.CreateLong(base * n / (n - 1));
        level = 2017;
        break;
      default: break;
    }
    props.push_back(capacity);
    // Level 0 means the mode had no case above; the property is then still listed, but without a
    // value.
    if (level != 0) {
      AppendChoice(props, 1050, level, const_cast<int*>(kLevelChoices), 6);
    } else {
      props.push_back(CPropertyInfo(1050, -1, false));
    }
    TRACE(4, "mode=%d, stripeSize=%d", static_cast<int>(mode), stripe);
    if (mode == reRaidModeStriping || mode == reRaidModeParityDistributed || mode == reRaidModeStripeMirroring) {
      // Sizes of 32, 64 and 256 have their own choice; any other number, 128 included, is shown as
      // 2100. LogicalDriveMorph maps these choices back to sizes.
      int value = stripe == 32 ? 2098 : stripe == 64 ? 2099 : stripe == 256 ? 2101 : 2100;
      AppendChoice(props, 1051, value, const_cast<int*>(kStripeChoices), 4);
    }
  } else {
    TRACE(16, "LogicalDriveGetProperties (raGetArrayDescription) failed, ret=%d", static_cast<int>(ret));
    result = 3;
  }

  raeArrayFunctionalStatus functional = reArrayFunctionalStatusUnknown;
  raeArrayActivityStatus activity = reArrayActivityStatusUnknown;
  int progress = 0;
  ret = raGetArrayStatus(a, &functional, &activity, &progress);
  // Without a status neither state nor activity can be shown, so this failure ends the call at
  // once and m_SyncArray is left alone.
  if (ret != reSOK) {
    TRACE(16, "LogicalDriveGetProperties (raGetArrayStatus) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  int states[] = {ST_FUNCTIONAL, ST_CRITICAL, ST_OFFLINE};
  // The library's status is used directly as an index into states, so the range test has to come
  // first and the order of the entries must follow the library's enumeration.
  if (functional >= reArrayFunctional && functional <= reArrayOffline) {
    AppendChoice(props, 1058, states[functional], states, 3);
  } else {
    props.push_back(CPropertyInfo(1058, -1, false));
  }

  raeErrorPolicy policy = reFix;
  // The policy only influences how a running or paused check is shown; for other activities a
  // failed read is ignored.
  if (!Policy(policy) && (activity == reArraySynchronizing || activity == reArraySyncPause)) {
    TRACE(16, "LogicalDriveGetProperties (raInconsistencyPolicy) failed");
    result = 3;
  }
  const bool fix = policy == reFix;
  int value = ACT_IDLE;
  const int key = ArrayKey(static_cast<unsigned>(id.AdapterID), a);
  // compare_exchange_strong writes only if the marker still holds this value. Starting with the
  // array's own key means the release branches can clear only a claim of this very array; the
  // claiming branches change it to -1 first.
  int expected = key;
  switch (static_cast<int>(activity)) {
    case reArrayEngineRebuilding:
    case reArrayRebuilding: value = ACT_REBUILD; break;
    case reArraySynchronizing:
      value = fix ? ACT_CHECK_FIX : ACT_CHECK;
      expected = -1;
      // Claims the marker if it is free. If another array holds it, nothing changes and the older
      // claim stays.
      m_SyncArray.compare_exchange_strong(expected, key);
      break;
    case reArrayExpanding: value = ACT_EXPAND; break;
    case reArrayRaid5Initializing:
      value = ACT_INIT;
      expected = -1;
      m_SyncArray.compare_exchange_strong(expected, key);
      break;
    case reArrayRebuildPause: value = 2203; break;
    case reArrayExpanPause: value = 2204; break;
    case reArraySyncPause:
      value = fix ? 2267 : 2202;
      // A paused check gives the marker back, so another array may start one meanwhile. That is
      // why continuing a check has to test the marker again.
      m_SyncArray.compare_exchange_strong(expected, -1);
      break;
    // Idle or unknown activity releases the marker as well. Rebuilding and expanding, running or
    // paused, do not touch it.
    default: m_SyncArray.compare_exchange_strong(expected, -1); break;
  }
  AppendChoice(props, 1063, value, const_cast<int*>(kActivityChoices), 11);
  return result;
}

// Renames the array. The text is fetched, cut to the stored length, compared with the names of the
// adapter's arrays, and only then sent to the library. Callers must hold the lock and have passed
// CheckLogicalDrive, since neither is done here.
int IQUORAPI_IMPL::InternalLogicalDriveSetProperty(const CIdentificationInfo& id, CPropertyInfo& prop) {
  if (prop.GetID() != 1048) {
    TRACE(2, "LEAVE InternalLogicalDriveSetProperty -> PE_INVALID_PROPERTY");
    return 4;
  }
  std::string text;
  try {
    int size = prop.GetCurrentSize();
    if (size < 0) size = 0;
    // The size plus one must still be a size the record can be asked for.
    char* buffer = size < INT_MAX ? new (std::nothrow) char[static_cast<size_t>(size) + 1] : nullptr;
    if (buffer == nullptr) {
      TRACE(2, "LEAVE InternalLogicalDriveSetProperty (malloc) -> PE_MEMORY_ERROR");
      return 7;
    }
    // Terminated at both ends before the call: the first zero gives an empty name if nothing is
    // written, the last one closes a text that fills the buffer.
    buffer[0] = '\0';
    buffer[size] = '\0';
    try {
      prop.GetValueAsString(buffer, size + 1);
    } catch (...) {
      // Frees the buffer on the way out and passes the exception on to the outer handlers, which
      // turn it into 6 or 7.
      delete[] buffer;
      throw;
    }
    text.assign(buffer, strnlen(buffer, static_cast<size_t>(size) + 1));
    delete[] buffer;
  } catch (const TLX::Exceptions::CException&) {
    // A name that is not a text.
    TRACE(2, "LEAVE InternalLogicalDriveSetProperty -> PE_INVALID_PARAMETER");
    return 6;
  } catch (const std::bad_alloc&) {
    TRACE(2, "LEAVE InternalLogicalDriveSetProperty (malloc) -> PE_MEMORY_ERROR");
    return 7;
  }
  // Has to come before the comparison: two long names that differ only after the cut would be
  // stored alike, so the cut form is the one that must be unique.
  CutName(text);

  const int a = id.LogicalDriveID;
  AdapterInfo* info = Adapter(id.AdapterID);
  // The first array with the same bytes decides. If it is another array the name is refused with
  // 6; if it is this one the call succeeds without a rename or an event. An array whose
  // information cannot be read is skipped and does not block the rename.
  for (int k = 0; info != nullptr && k < info->arrayCount && k < MAX_ARRAYS; ++k) {
    rasArrayInfo other;
    memset(&other, 0, sizeof(other));
    if (raGetArrayInfo(info->arrayIds[k], &other) != reSOK) continue;
    if (std::string(other.Name, strnlen(other.Name, sizeof(other.Name))) != text) continue;
    if (info->arrayIds[k] != a) {
      TRACE(16, "LEAVE InternalLogicalDriveSetProperty -> name (%s) must be unique", text.c_str());
      return 6;
    }
    TRACE(16, "LEAVE InternalLogicalDriveSetProperty -> name (%s) is already set", text.c_str());
    return 0;
  }

  raeStatus ret = raRenameArray(static_cast<ULONG>(a), reinterpret_cast<UCHAR*>(&text[0]));
  if (ret != reSOK) {
    TRACE(16, "InternalLogicalDriveSetProperty (raSetArrayName) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  CEventInfo e;
  e.EventID = EVENT_RENAMED;
  e.Severity = 1;
  e.AdapterID = id.AdapterID;
  e.LogicalDriveID = a;
  e.Time = TLXX::CSystemTime_Lx::Now();
  // The event is sent only after the library has accepted the name, so a 7 from here concerns the
  // event; the array already has its new name.
  if (!PushEvent(e)) return 7;
  m_IdleCount = 0;
  TRACE(16, "raRenameArray was successful");
  return 0;
}

// Renames touch only arrays the adapter has: a number without an array must
// not reach the library's rename.
int IQUORAPI_IMPL::LogicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckLogicalDrive(id, "InternalLogicalDriveSetProperty", true)) return r;
  Refresh(kSlotLogicalDriveGetProperties, id.AdapterID, -1, -1, id.LogicalDriveID);
  return InternalLogicalDriveSetProperty(id, prop);
}

int IQUORAPI_IMPL::LogicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckLogicalDrive(id, "LogicalDriveSetProperties", true)) return r;
  Refresh(kSlotLogicalDriveGetProperties, id.AdapterID, -1, -1, id.LogicalDriveID);
  // Stops at the first property that fails and returns its code. Properties handled before it keep
  // their effect; nothing is rolled back.
  for (CPropertyInfo& p : props)
    if (int r = InternalLogicalDriveSetProperty(id, p)) return r;
  return 0;
}

// ---- Operations -----------------------------------------------------------------

int IQUORAPI_IMPL::LogicalDriveGetOperations(CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  return HostRead(kSlotLogicalDriveGetOperations, id, out, [&] { return LogicalDriveGetOperationsNow(id, out); });
}

// The list is the same for every drive number in range, whether or not an array is there, and says
// nothing about what can run now. That question is answered by LogicalDriveCheckOperationNow.
int IQUORAPI_IMPL::LogicalDriveGetOperationsNow(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  ops.clear();
  if (int r = CheckLogicalDrive(id, "LogicalDriveGetOperations", false)) return r;
  for (const OperationRow& row : kOperations) {
    COperationInfo op;
    op.OperationID = row.id;
    op.Type = row.type;
    // The table's third column: progress operations announce one parameter, the others none.
    op.ParameterCount = row.third;
    op.AccessType = row.access;
    op.JobType = row.job;
    op.ConfirmationType = row.confirmation;
    op.OperationGroup = row.group;
    op.Word11 = 1;
    op.ActionType = row.action;
    TRACE(4, "LogicalDriveGetOperations() id=%d", row.id);
    ops.push_back(op);
  }
  return 0;
}

// Carries out the four rebuild operations in two stages. The first looks for a member whose state
// fits the operation and sends one command for it. Only if no member fitted does the second stage
// let the controller rebuild onto a free disk, and then only for START_REBUILD.
int IQUORAPI_IMPL::ExecuteRebuild(const CIdentificationInfo& id, int operation) {
  const int a = id.LogicalDriveID;
  int result = 0;
  int members[MAX_DISKS];
  int n = 0;
  raeStatus ret = raEnumerateDisksInArray(a, &n, members);
  if (ret != reSOK) {
    TRACE(16, "LogicalDriveExecuteOperation (raEnumerateDisksInArray) failed, ret=%d", static_cast<int>(ret));
    // A scan is forced on this early exit too, so each way out of this method is followed by one.
    InternalForceScan(static_cast<unsigned>(id.AdapterID));
    return 3;
  }
  // The count comes from the library and bounds the reads of members, so it is limited to the
  // array's length.
  if (n > MAX_DISKS) n = MAX_DISKS;

  // Two flags because the ends differ: acted means a command was sent, failed means a member's
  // state could not be read. Either one stops the search and keeps the second stage from running.
  bool acted = false;
  bool failed = false;
  for (int i = 0; i < n && !acted && !failed; ++i) {
    raeDiskFunctionalStatus functional = raeDiskFunctionalStatusUnknown;
    raeDiskAssignmentStatus assignment = raeDiskAssignmentStatusUnknown;
    raeDiskMaintenanceActivity maintenance = raeMaintenanceNone;
    raeDiskSMARTStatus smart = raeSMARTUnknown;
    ret = raGetDiskStatus(members[i], &functional, &assignment, &maintenance, &smart);
    if (ret != reSOK) {
      TRACE(16, "LogicalDriveExecuteOperation (raGetDiskStatus) failed, ret=%d", static_cast<int>(ret));
      result = 3;
      failed = true;
      break;
    }
    const bool needsRebuild = functional == reDiskFunctionalNeedsRebuilding;
    const bool rebuilding = maintenance == raeMaintenanceRebuilding;
    switch (operation) {
      case START_REBUILD:
        // Inside this switch, continue moves on to the next member and so skips the line that sets
        // acted; break leads to it. A new case has to keep that distinction.
        if (!needsRebuild && assignment != reDiskFree) continue;
        TRACE(4, "START_REBUILD, status is reDiskFunctionalNeedsRebuilding for disk %d ID=%d", i, members[i]);
        ret = raArrayRebuildDisk(a, i, raeStart);
        break;
      case PAUSE_REBUILD:
        if (!rebuilding) continue;
        TRACE(4, "PAUSE_REBUILD, status is raeMaintenanceRebuilding for disk %d ID=%d", i, members[i]);
        ret = raArrayRebuildDisk(a, members[i], raePause);
        break;
      case CONTINUE_REBUILD:
        if (!needsRebuild) continue;
        TRACE(4, "CONTINUE_REBUILD, status is reDiskFunctionalNeedsRebuilding for disk %d ID=%d", i, members[i]);
        ret = raArrayRebuildDisk(a, i, raeContinue);
        break;
      // Stands for CANCEL_REBUILD, as the caller passes only the four rebuild operations.
      default:
        if (!rebuilding) continue;
        TRACE(4, "CANCEL_REBUILD, status is raeMaintenanceRebuilding for disk %d ID=%d", i, members[i]);
        ret = raArrayRebuildDisk(a, members[i], raeStop);
        break;
    }
    // Set even if the command failed: a refused rebuild is reported as 3 and not tried on another
    // member or through the automatic rebuild.
    acted = true;
    if (ret != reSOK) {
      TRACE(16, "LogicalDriveExecuteOperation (raArrayRebuildDisk) failed, ret=%d", static_cast<int>(ret));
      result = 3;
    }
  }

  // No member to act on: a critical array may still be rebuilt by the
  // controller itself onto a free disk of the adapter.
  AdapterInfo* info = Adapter(id.AdapterID);
  for (int k = 0; !acted && !failed && info != nullptr && k < info->diskCount && k < MAX_DISKS; ++k) {
    raeDiskFunctionalStatus functional = raeDiskFunctionalStatusUnknown;
    raeDiskAssignmentStatus assignment = raeDiskAssignmentStatusUnknown;
    raeDiskMaintenanceActivity maintenance = raeMaintenanceNone;
    raeDiskSMARTStatus smart = raeSMARTUnknown;
    ret = raGetDiskStatus(info->diskIds[k], &functional, &assignment, &maintenance, &smart);
    if (ret != reSOK) {
      TRACE(16, "LogicalDriveExecuteOperation (raGetDiskStatus) failed, ret=%d", static_cast<int>(ret));
      result = 3;
      break;
    }
    // For the other three operations the loop does nothing but read disk states, though a state
    // that cannot be read still turns the result into 3.
    if (operation != START_REBUILD || assignment != reDiskFree) continue;
    TRACE(4, "START_CRITICAL_REBUILD, status is reDiskFree for disk %d ID=%d", k, info->diskIds[k]);
    BOOL on = 0;  // these two flags run the other way: 0 switches them on
    raHotSparesEnabled(reSET, &on);
    // Set again because the previous call received the address of the flag and may have written to
    // it.
    on = 0;
    ret = raAutoRebuildEnabled(reSET, &on);
    if (ret != reSOK) {
      TRACE(16, "LogicalDriveExecuteOperation (raAutoRebuildEnabled) failed, ret=%d", static_cast<int>(ret));
      result = 3;
      break;
    }
  }
  InternalForceScan(static_cast<unsigned>(id.AdapterID));
  return result;
}

// Maps a basic operation to its library command. The rules on when an operation may run are kept
// in LogicalDriveCheckOperationNow and are not repeated here; what the library refuses comes back
// as 3. The first check tests only the number range, and the deletion adds the stricter one
// itself.
int IQUORAPI_IMPL::LogicalDriveExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  TRACE(2, "ENTER LogicalDriveExecuteOperation()");
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckLogicalDrive(id, "LogicalDriveExecuteOperation", false)) return r;
  if (op.Type != QUORPLUGIN::OP_BASIC) {
    TRACE(2, "LEAVE LogicalDriveExecuteOperation -> PE_INVALID_OPERATION");
    return 5;
  }
  const int a = id.LogicalDriveID;
  const unsigned adapter = static_cast<unsigned>(id.AdapterID);
  int result = 0;
  raeStatus ret = reSOK;
  // One check or reshaping step: on success a force scan, else 3.
  auto step = [&](raeStatus r, const char* done, const char* failure) {
    if (r == reSOK) {
      InternalForceScan(adapter);
      TRACE(16, "%s", done);
    } else {
      // The failure text is itself the format string, so each text passed to step must contain
      // exactly one %d.
      TRACE(16, failure, static_cast<int>(r));
      result = 3;
    }
  };
  switch (op.OperationID) {
    case OP_START_CHECK:
    case OP_START_CHECK_FIX:
      // Both variants send the same command. Whether errors are also fixed depends on the policy,
      // and LogicalDriveCheckOperationNow allows only the variant that matches it.
      step(raArraySynchronize(a, raeStart), "OP_ID_START_CHECK successful",
           "LogicalDriveExecuteOperation (raArraySynchronize - raeStart) failed, ret=%d");
      break;
    case OP_CANCEL_CHECK:
    case OP_CANCEL_CHECK_FIX:
      step(raArraySynchronize(a, raeStop), "OP_ID_CANCEL_CHECK successful",
           "LogicalDriveExecuteOperation (raArraySynchronize - raeStop) failed, ret=%d");
      break;
    case OP_PAUSE_CHECK:
    case OP_PAUSE_CHECK_FIX:
      step(raArraySynchronize(a, raePause), "OP_ID_PAUSE_CHECK successful",
           "LogicalDriveExecuteOperation (raArraySynchronize - raePause) failed, ret=%d");
      break;
    case OP_CONTINUE_CHECK:
    case OP_CONTINUE_CHECK_FIX:
      step(raArraySynchronize(a, raeContinue), "OP_ID_CONTINUE_CHECK successful",
           "LogicalDriveExecuteOperation (raArraySynchronize - raeContinue) failed, ret=%d");
      break;
    case OP_PAUSE_MORPH:
    case OP_CONTINUE_MORPH: {
      // raExpanConv also starts a reshaping and so wants a disk list and a layout. Here it gets
      // zero disks and a stripe size of 0, and the last argument alone tells pause from continue.
      int none[MAX_DISKS] = {};
      const bool pause = op.OperationID == OP_PAUSE_MORPH;
      ret = raExpanConv(a, reRaidModeStriping, 0, none, 0, pause ? raePause : raeContinue);
      step(ret, pause ? "OP_ID_PAUSE_MORPH successful" : "OP_ID_CONTINUE_MORPH successful",
           pause ? "LogicalDriveExecuteOperation (raExpanConv (raePause)) failed, ret=%d"
                 : "LogicalDriveExecuteOperation (raExpanConv (raeContinue)) failed, ret=%d");
      break;
    }
    case OP_DELETE: {
      // Only an array the adapter has is deleted, and only a deletion
      // that happened is handed to the poll as the plug-in's own.
      if (int r = CheckLogicalDrive(id, "LogicalDriveExecuteOperation", true)) return r;
      ret = raDeleteArray(a);
      TRACE(4, "raDeleteArray(%d) returns with %d", a, static_cast<int>(ret));
      if (ret == reSOK) {
        // Set only after success, together with dropping what the plug-in remembers of the array.
        m_DeletedArray = ArrayKey(adapter, a);
        ForgetArray(adapter, a);
      } else {
        result = 3;
      }
      break;
    }
    case START_REBUILD:
    case PAUSE_REBUILD:
    case CONTINUE_REBUILD:
    // ExecuteRebuild forces its scan itself, so its result is taken directly and does not go
    // through step.
    case CANCEL_REBUILD: result = ExecuteRebuild(id, op.OperationID); break;
    default:
      TRACE(2, "LEAVE LogicalDriveExecuteOperation -> PE_INVALID_OPERATION");
      result = 5;
      break;
  }
  TRACE(2, "LEAVE LogicalDriveExecuteOperation()");
  return result;
}

int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotLogicalDriveGetAdvancedOperationParameters, id, out,
                  [&] { return LogicalDriveGetAdvancedOperationParametersNow(id, out); });
}

// Describes the one parameter of a progress operation, chosen by id.OperationID: a range from 0 to
// 100 that starts at 0. The caller hands the same record to LogicalDriveExecuteAdvancedOperation,
// which fills in the current value.
int IQUORAPI_IMPL::LogicalDriveGetAdvancedOperationParametersNow(CIdentificationInfo& id,
                                                                 VCWrap::TVector<CPropertyInfo>& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  params.clear();
  if (int r = CheckLogicalDrive(id, "LogicalDriveGetAdvancedOperationParameters", false)) return r;
  const int property = ProgressProperty(id.OperationID);
  if (property == 0) {
    TRACE(2, "LEAVE LogicalDriveGetAdvancedOperationParameters -> PE_INVALID_OPERATION");
    return 5;
  }
  CPropertyInfo p(property, -1, false);
  p.CreateRange(0, 0, 100);
  p.SetUnits(UNIT_PROGRESS);
  params.push_back(p);
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperation(CIdentificationInfo& id,
                                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotLogicalDriveExecuteAdvancedOperation, id, out,
                  [&] { return LogicalDriveExecuteAdvancedOperationNow(id, out); });
}

// Writes the present progress into the record the caller brought along. The record's property must
// belong to the operation asked for, for example 3005 for OP_REBUILD_PROGRESS; an empty list or
// another property gives 6.
int IQUORAPI_IMPL::LogicalDriveExecuteAdvancedOperationNow(CIdentificationInfo& id,
                                                           VCWrap::TVector<CPropertyInfo>& params) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (int r = CheckLogicalDrive(id, "LogicalDriveExecuteAdvancedOperation", false)) return r;
  const int operation = id.OperationID;
  const int property = ProgressProperty(operation);
  // An operation without a progress record is accepted and leaves params as they are, whereas the
  // parameter query answers 5 for it.
  if (property == 0) return 0;
  if (params.empty() || params[0].GetID() != property) {
    TRACE(2, "LEAVE LogicalDriveExecuteAdvancedOperation (%s) -> PE_INVALID_PARAMETER", ProgressName(operation));
    return 6;
  }
  const int a = id.LogicalDriveID;
  raeArrayFunctionalStatus functional = reArrayFunctionalStatusUnknown;
  raeArrayActivityStatus activity = reArrayActivityStatusUnknown;
  int progress = 0;
  raeStatus ret = raGetArrayStatus(a, &functional, &activity, &progress);
  if (ret != reSOK) {
    if (operation == OP_MORPH_PROGRESS || operation == OP_REBUILD_PROGRESS) {
      TRACE(16, "LogicalDriveExecuteAdvancedOperation (RAID_STATUS_ARRAY) failed, ret=%d", static_cast<int>(ret));
    } else {
      TRACE(16, "LogicalDriveExecuteAdvancedOperation (raGetArrayStatus) failed, ret=%d", static_cast<int>(ret));
    }
    return 3;
  }
  const int pausedAt = m_PausedAt[ArrayKey(static_cast<unsigned>(id.AdapterID), a)];
  // For a paused activity a remembered value takes precedence over the library's. With 42
  // remembered and 0 reported the result is 42; a negative entry means nothing is remembered, and
  // the reported progress is used.
  const int paused = pausedAt >= 0 ? pausedAt : progress;
  const int act = static_cast<int>(activity);
  // Starts at 100 so that an activity no longer running reads as complete: asking for the rebuild
  // progress of an idle array gives 100.
  int value = 100;
  switch (operation) {
    case OP_INIT_PROGRESS:
      if (act == reArrayRaid5Initializing) value = progress;
      break;
    case OP_CHECK_PROGRESS:
    case OP_CHECK_PROGRESS_FIX:
      if (act == reArraySynchronizing) value = progress;
      if (act == reArraySyncPause) value = paused;
      break;
    case OP_MORPH_PROGRESS:
      if (act == reArrayExpanding) value = progress;
      if (act == reArrayExpanPause) value = paused;
      break;
    // The remaining operation is OP_REBUILD_PROGRESS, since operations without a progress property
    // have returned earlier.
    default:
      if (act == reArrayEngineRebuilding || act == reArrayRebuilding) value = progress;
      if (act == reArrayRebuildPause) value = paused;
      break;
  }
  params[0].CreateRange(value, 0, 100);
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperationGroup(CIdentificationInfo& id) {
  // This slot has no output besides its code, so HostRead gets a dummy variable in its place.
  int none = 0;
  return HostRead(kSlotLogicalDriveCheckOperationGroup, id, none,
                  [&] { return LogicalDriveCheckOperationGroupNow(id); });
}

// Tells whether a group of operations applies to the array: 0 if it does, 1 if not. The answer
// depends on the RAID mode alone, not on what the array is doing.
int IQUORAPI_IMPL::LogicalDriveCheckOperationGroupNow(CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) return 8;
  if (int r = CheckLogicalDrive(id, "LogicalDriveCheckOperation", true)) return r;
  raeRaidMode mode = reRaidModeUnknown;
  ULONG size = 0;
  int stripe = 0;
  raeStatus ret = raGetArrayDescription(id.LogicalDriveID, &mode, &size, &stripe);
  if (ret != reSOK) {
    TRACE(16, "LogicalDriveCheckOperation (raGetArrayDescription) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  // In this slot id.OperationID carries the group number, not an operation. Groups other than the
  // check group pass for any array whose description can be read.
  if (id.OperationID == GROUP_CHECK) return Redundant(mode) ? 0 : 1;
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveCheckOperation(CIdentificationInfo& id) {
  int none = 0;
  return HostRead(kSlotLogicalDriveCheckOperation, id, none, [&] { return LogicalDriveCheckOperationNow(id); });
}

// Decides whether one operation may run now: 0 for yes, 1 for no, 3 if the library could not be
// asked. It first reads mode, status and policy, reduces them to an ArrayState and then applies
// one rule per operation. All three reads must succeed, even for operations whose rule uses only
// one of them.
int IQUORAPI_IMPL::LogicalDriveCheckOperationNow(CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) return 8;
  if (int r = CheckLogicalDrive(id, "LogicalDriveCheckOperation", true)) return r;
  const int a = id.LogicalDriveID;
  raeRaidMode mode = reRaidModeUnknown;
  ULONG size = 0;
  int stripe = 0;
  raeStatus ret = raGetArrayDescription(a, &mode, &size, &stripe);
  if (ret != reSOK) {
    TRACE(16, "LogicalDriveCheckOperation (raGetArrayDescription) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  raeArrayFunctionalStatus functional = reArrayFunctionalStatusUnknown;
  raeArrayActivityStatus activity = reArrayActivityStatusUnknown;
  int progress = 0;
  ret = raGetArrayStatus(a, &functional, &activity, &progress);
  if (ret != reSOK) {
    TRACE(16, "LogicalDriveCheckOperation (raGetArrayStatus) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  raeErrorPolicy policy = reFix;
  if (!Policy(policy)) {
    TRACE(16, "LogicalDriveCheckOperation (raInconsistencyPolicy) failed");
    return 3;
  }
  ArrayState s;
  // A functional status StateOf does not know refuses every operation, including the busy test.
  if (!StateOf(functional, activity, policy, s)) return 1;
  const int sync = m_SyncArray;
  // The marker is free or already belongs to this array. It covers all arrays sharing m_SyncArray,
  // so a check on one array keeps a check on another from being started or continued.
  const bool syncFree = sync == -1 || sync == ArrayKey(static_cast<unsigned>(id.AdapterID), a);
  const int A = s.activity;
  const bool P = s.paused;
  // Operation numbers without a case are therefore answered with 0; a new operation with
  // conditions needs its own case.
  bool allowed = true;
  switch (id.OperationID) {
    case OP_INIT_START: allowed = A == ACT_IDLE && s.status == ST_FUNCTIONAL; break;
    case OP_INIT_PAUSE: allowed = A == ACT_INIT && !P; break;
    case OP_INIT_CONTINUE: allowed = A == ACT_INIT && P; break;
    case OP_INIT_CANCEL:
    case OP_INIT_PROGRESS: allowed = A == ACT_INIT; break;
    case OP_START_CHECK:
    case OP_START_CHECK_FIX: {
      // Needs a redundant and idle array that is functional or critical; an offline one is
      // refused.
      allowed = Redundant(mode) && syncFree && A == ACT_IDLE && (s.status == ST_FUNCTIONAL || s.status == ST_CRITICAL);
      raeErrorPolicy policy = reFix;
      allowed = allowed && raInconsistencyPolicy(reGET, &policy) == reSOK;
      // Both sides must agree. Under reFix only OP_START_CHECK_FIX passes, under any other policy
      // only OP_START_CHECK: with reFix and OP_START_CHECK the comparison is true == false, so it
      // is refused.
      if (allowed) allowed = (policy == reFix) == (id.OperationID == OP_START_CHECK_FIX);
      break;
    }
    case OP_CHECK_PROGRESS:
    case OP_CANCEL_CHECK: allowed = A == ACT_CHECK; break;
    case OP_MORPH_PROGRESS: allowed = A == ACT_EXPAND; break;
    // Stricter than syncFree: the marker must be free altogether, so even this array's own claim
    // prevents deletion. A paused activity does not.
    case OP_DELETE: allowed = sync == -1 && (A == ACT_IDLE || P); break;
    case START_REBUILD:
      // An offline array may be asked to rebuild whatever its activity, a critical one only while
      // idle.
      allowed = Redundant(mode) && (s.status == ST_OFFLINE || (s.status == ST_CRITICAL && A == ACT_IDLE));
      break;
    case PAUSE_REBUILD: allowed = A == ACT_REBUILD && !P; break;
    case CONTINUE_REBUILD: allowed = A == ACT_REBUILD && P; break;
    case CANCEL_REBUILD:
    case OP_REBUILD_PROGRESS: allowed = A == ACT_REBUILD; break;
    // The one rule with its own refusal code: a busy array gives 27 where the others give 1.
    case OP_BUSY_TEST: return A == ACT_IDLE ? 0 : 27;
    case OP_PAUSE_MORPH: allowed = A == ACT_EXPAND && !P; break;
    case OP_CONTINUE_MORPH: allowed = A == ACT_EXPAND && P; break;
    case OP_PAUSE_CHECK: allowed = A == ACT_CHECK && !P; break;
    // The marker is tested again because it was given back when the check was paused and another
    // array may hold it now.
    case OP_CONTINUE_CHECK: allowed = syncFree && A == ACT_CHECK && P; break;
    case OP_CANCEL_CHECK_FIX:
    case OP_CHECK_PROGRESS_FIX: allowed = A == ACT_CHECK_FIX; break;
    case OP_PAUSE_CHECK_FIX: allowed = A == ACT_CHECK_FIX && !P; break;
    case OP_CONTINUE_CHECK_FIX: allowed = syncFree && A == ACT_CHECK_FIX && P; break;
    default: break;
  }
  return allowed ? 0 : 1;
}

// ---- Configuration and reshaping ---------------------------------------------------

int IQUORAPI_IMPL::LogicalDriveGetConfiguration(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveInfo& out) {
  return HostRead(kSlotLogicalDriveGetConfiguration, id, out, [&] { return LogicalDriveGetConfigurationNow(id, out); });
}

// Builds the array's make-up in a local record: one container with its members, plus the disks
// that could serve as spares. The caller's record is changed only once everything has been put
// together, so the error returns leave it as it was.
int IQUORAPI_IMPL::LogicalDriveGetConfigurationNow(CIdentificationInfo& id, CLogicalDriveInfo& info) {
  TRACE(2, "ENTER LogicalDriveGetConfiguration()");
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, false);
  if (int r = CheckLogicalDrive(id, "LogicalDriveGetConfiguration", true)) return r;
  const int a = id.LogicalDriveID;
  int members[MAX_DISKS];
  int n = 0;
  if (raEnumerateDisksInArray(a, &n, members) != reSOK) {
    TRACE(2, "LEAVE LogicalDriveGetConfiguration (raEnumerateDisksInArray) -> PE_COMMAND_ERROR");
    return 3;
  }
  // Limited on both sides, because n sizes the container and bounds the reads of members.
  if (n < 0) n = 0;
  if (n > MAX_DISKS) n = MAX_DISKS;
  raeRaidMode mode = reRaidModeUnknown;
  ULONG size = 0;
  int stripe = 0;
  if (raGetArrayDescription(a, &mode, &size, &stripe) != reSOK) {
    TRACE(2, "LEAVE LogicalDriveGetConfiguration (raGetArrayDescription) -> PE_COMMAND_ERROR");
    return 3;
  }
  try {
    CLogicalDriveInfo record(1, n);
    // Smallest member size in bytes so far. If no member size is known it keeps this maximum,
    // which no disk reaches, so no spare is listed.
    uint64_t smallest = UINT64_MAX;
    const int m = static_cast<int>(mode);
    // For a mode outside this list the container is not filled in, and the record is still
    // returned with 0.
    if (m == 0 || m == 1 || m == 2 || m == 3 || m == 5 || m == 6) {
      record.ContainerCount = 1;
      record.Valid = 1;
      record.Containers[0].DriveCount = n;
      for (int i = 0; i < n; ++i) {
        CPhysicalDriveInfo& d = record.Containers[0].Drives[static_cast<size_t>(i)];
        d.AdapterID = id.AdapterID;
        // A disk number packs port and position as 2 * port + position: disk 5 is port 2, position
        // 1. LogicalDriveMorph does the reverse.
        d.ChannelID = members[i] / 2;
        d.DeviceID = members[i] % 2;
        d.LUN = 0;
        d.StartBlock = 0;
        // A member whose size is unknown keeps size 0 and does not
        // set the bar for the spares.
        uint64_t bytes = 0, blocks = 0;
        if (DiskSize(members[i], bytes, blocks)) {
          d.BlockCount = blocks;
          if (bytes < smallest) smallest = bytes;
        }
      }
    }
    // A narrower set of modes than above; for the others the spare list stays empty.
    if (m == 1 || m == 5 || m == 2) {
      for (int j = 0; j < 4; ++j) {
        // Looks at position 0 of each of the four ports, so disks 0, 2, 4 and 6.
        const int disk = 2 * j;
        raeDiskFunctionalStatus functional = raeDiskFunctionalStatusUnknown;
        raeDiskAssignmentStatus assignment = raeDiskAssignmentStatusUnknown;
        raeDiskMaintenanceActivity maintenance = raeMaintenanceNone;
        raeDiskSMARTStatus smart = raeSMARTUnknown;
        // A disk whose state cannot be read is left out of the spares; it does not make the call
        // fail.
        if (raGetDiskStatus(disk, &functional, &assignment, &maintenance, &smart) != reSOK) continue;
        // The controller takes its hot spares from the free disks.
        if (assignment != reDiskSpare && assignment != reDiskFree) continue;
        uint64_t bytes = 0, blocks = 0;
        // A spare must be at least as large as the smallest member of known size. The comparison
        // uses exact bytes, while the size reported for it is rounded to whole MiB.
        if (!DiskSize(disk, bytes, blocks) || bytes < smallest) continue;
        CPhysicalDriveInfo spare;
        spare.AdapterID = id.AdapterID;
        spare.ChannelID = j;
        spare.DeviceID = 0;
        spare.LUN = 0;
        spare.StartBlock = 0;
        spare.BlockCount = blocks;
        record.GlobalSpares.push_back(spare);
      }
    }
    // Built whole before the caller's record changes.
    CLogicalDriveInfo shaped;
    shaped = record;
    // Swapping field by field hands over the finished values without another copy. Fields of the
    // caller's record not named here keep their content.
    std::swap(info.MaxDrives, shaped.MaxDrives);
    std::swap(info.ContainerCount, shaped.ContainerCount);
    std::swap(info.Valid, shaped.Valid);
    info.Containers.swap(shaped.Containers);
    info.GlobalSpares.swap(shaped.GlobalSpares);
    info.DedicatedSpares.swap(shaped.DedicatedSpares);
  } catch (const std::bad_alloc&) {
    TRACE(2, "LEAVE LogicalDriveGetConfiguration (new) -> PE_MEMORY_ERROR");
    return 7;
  }
  TRACE(2, "LEAVE LogicalDriveGetConfiguration()");
  return 0;
}

// Works out the wanted layout from the request and starts one reshaping for stripe size, level and
// added disks together. A level or stripe code it does not know keeps the present setting. If
// nothing differs it returns 0 without calling raExpanConv.
int IQUORAPI_IMPL::LogicalDriveMorph(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo& request) {
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  // Reshaping touches only an array the adapter has.
  if (int r = CheckLogicalDrive(id, "LogicalDriveMorph", true)) return r;
  const int a = id.LogicalDriveID;
  raeRaidMode mode = reRaidModeUnknown;
  ULONG size = 0;
  int stripe = 0;
  if (raGetArrayDescription(a, &mode, &size, &stripe) != reSOK) {
    TRACE(2, "LEAVE LogicalDriveMorph (raGetArrayDescription) -> PE_COMMAND_ERROR");
    return 3;
  }
  bool changed = false;
  int newStripe = stripe;
  switch (request.StripeSize) {
    case 2098:
      newStripe = 32;
      changed = true;
      break;
    case 2099: newStripe = 64; break;
    case 2100: newStripe = 128; break;
    case 2101: newStripe = 256; break;
    default: break;
  }
  if (newStripe != stripe) changed = true;
  raeRaidMode newMode = mode;
  // Only these four levels can be a target; the choices 2024 and 2025 keep the current mode.
  switch (request.RaidLevel) {
    case 2010: newMode = reRaidModeStriping; break;
    case 2012: newMode = reRaidModeMirroring; break;
    case 2017: newMode = reRaidModeParityDistributed; break;
    case 2021: newMode = reRaidModeStripeMirroring; break;
    default: break;
  }
  if (newMode != mode) changed = true;

  int added[MAX_DISKS] = {};
  int k = 0;
  if (request.DriveCount > 0) {
    int members[MAX_DISKS];
    int n = 0;
    if (raEnumerateDisksInArray(a, &n, members) != reSOK) {
      TRACE(2, "LEAVE LogicalDriveMorph (raEnumerateDisksInArray) -> PE_COMMAND_ERROR");
      return 3;
    }
    if (n > MAX_DISKS) n = MAX_DISKS;
    // DriveCount is the total wanted, existing members included, so a number that is not larger
    // than the present one adds nothing. Disks are only added here; none are removed.
    if (request.DriveCount > n) {
      // Takes the smaller of the announced count and the length of the list, so the loop does not
      // read beyond the drives supplied.
      const size_t count = static_cast<size_t>(request.DriveCount) < request.Drives.size()
                               ? static_cast<size_t>(request.DriveCount)
                               : request.Drives.size();
      for (size_t i = 0; i < count; ++i) {
        const CPhysicalDriveInfo& d = request.Drives[i];
        // Four ports of two positions each, on the drive's own adapter: the
        // library names disks of one adapter, by their device ids on it.
        if (d.ChannelID < 0 || d.ChannelID > 3 || d.DeviceID < 0 || d.DeviceID > 1 || d.AdapterID != id.AdapterID) {
          TRACE(2, "LEAVE LogicalDriveMorph (drive) -> PE_INVALID_PARAMETER");
          return 6;
        }
        const int disk = 2 * d.ChannelID + d.DeviceID;
        bool member = false;
        for (int m = 0; m < n && !member; ++m) member = members[m] == disk;
        // The request may repeat the present members. With members 0 and 2 and a request for disks
        // 0, 2 and 4, only disk 4 reaches added, and k is 1.
        if (member) continue;
        // The controller's list holds eight disks.
        if (k == MAX_DISKS) {
          TRACE(2, "LEAVE LogicalDriveMorph (too many disks) -> PE_INVALID_PARAMETER");
          return 6;
        }
        added[k++] = disk;
        changed = true;
      }
    }
  }
  if (!changed) return 0;
  // Passes the complete target: values the request did not change go in as read from the array,
  // and k counts only the new disks.
  raeStatus ret = raExpanConv(a, newMode, k, added, newStripe, raeStart);
  if (ret != reSOK) {
    TRACE(16, "LogicalDriveMorph (raExpanConv) failed, ret=%d", static_cast<int>(ret));
    return 3;
  }
  return 0;
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
