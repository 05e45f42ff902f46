// Logical-drive slots that describe and configure a drive: its parameter
// block and properties from the snapshot, the three policies written back
// through the configuration image, and its configuration (members, spares).
#include <errno.h>
#include <string.h>

#include <memory>
#include <new>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

#define LTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_LOGICALDRIVE, __VA_ARGS__)

QUORPLUGIN::CPropertyInfo LdChoice(int pid, bool settable, int value, std::initializer_list<int> choices) {
  QUORPLUGIN::CPropertyInfo p(pid, -1, settable);
  std::vector<int> list(choices);
  p.CreateChoice(value, list.data(), static_cast<int>(list.size()));
  return p;
}

// Builds a property that cannot be set; units of 0 leave the units unset, as for the array number.
QUORPLUGIN::CPropertyInfo LdLong(int pid, long long value, int units) {
  QUORPLUGIN::CPropertyInfo p(pid, -1, false);
  p.CreateLong(value);
  if (units != 0) p.SetUnits(units);
  return p;
}

}  // namespace

int IQUORAPI_IMPL::LogicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                             QUORPLUGIN::CLogicalDriveParameters& params) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetParameters", id, guard, pos, true);
  if (r != 0) return r;
  params.Words[0] = 1;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetParameters", 0);
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0, l = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetProperties", id, guard, pos, true);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  FindLogicalDriveListIndex(A.m_Index, static_cast<unsigned>(id.LogicalDriveID), m_LogicalDrives, l);
  const LogicalDriveInfo& L = m_LogicalDrives[l];
  const bool sata = (A.m_Capabilities & CAP_IS_SATA_RAID) != 0;
  LTRACE(16, "BEFORE PROP_ID_LOGICAL_SIZE for %d", static_cast<int>(l));
  // The spy server names a spy-managed drive; without its answer there is
  // no name to give.
  const int number = sata ? spy__get_LogicalDriveId(L.m_Number) : static_cast<int>(L.m_Number);
  // The list was cleared at the top and nothing has been added yet, so a caller that gets this
  // error sees an empty list, not a partial one.
  if (number < 0 || L.m_SpyLost) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetProperties", QUORPLUGIN::PE_COMMAND_ERROR);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  char name[64];
  snprintf(name, sizeof(name), "LogicalDrive_%d", number);
  QUORPLUGIN::CPropertyInfo display(1048, -1, false);
  display.CreateString(name);
  props.push_back(display);
  props.push_back(LdLong(1148, L.m_Size, 2255));
  props.push_back(LdLong(1069, L.m_SizeMB, 2255));
  props.push_back(LdChoice(1050, false, L.m_RaidLevel, {2010, 2012, 2013, 2015, 2017, 2021}));
  if (!(L.m_RaidLevel == 2012 && (A.m_Capabilities & 0x00000800u)))
    props.push_back(LdChoice(1051, false, L.m_StripeSize, {2093, 2094, 2095, 2096, 2097, 2098, 2099, 2100, 2101}));
  const uint8_t* x = A.m_ExtendedInfo.bytes;
  // One bit of byte 83 gates all three policies; each then needs every bit of its own mask. With
  // that bit set, a byte 94 of 0xF8 offers both 1053 and 1054, while 0xC0 offers neither, as it
  // fills neither mask.
  const bool policies = (x[83] & 0x08) != 0;
  if (policies && (x[94] & 0xE0) == 0xE0) props.push_back(LdChoice(1053, true, L.m_ReadPolicy, {2134, 2133, 2005}));
  // On an active cluster the write policy can be set only while it reads 2209; with 2210 it is
  // shown but locked. Without a cluster it can be set in both cases.
  if (policies && (x[95] & 0x03) == 0x03)
    props.push_back(LdChoice(1032, !(A.m_ClusterActive && L.m_WritePolicy != 2209), L.m_WritePolicy, {2209, 2210}));
  if (policies && (x[94] & 0x18) == 0x18) props.push_back(LdChoice(1054, true, L.m_CachePolicy, {2136, 2135}));
  if (!sata) props.push_back(LdLong(1094, L.m_Array, 0));
  if (A.m_ClusterActive) {
    QUORPLUGIN::CPropertyInfo p(1000, -1, false);
    // The bound is tested before the flag table is indexed; a drive numbered 40 or higher reports
    // false.
    p.CreateBoolean(L.m_Number < 40 && A.m_LogicalDriveFlags[L.m_Number] == 3);
    props.push_back(p);
  }
  props.push_back(LdChoice(1058, false, L.m_State, {2140, 2141, 2142}));
  if (L.m_Degraded != 0) props.push_back(LdChoice(1028, false, L.m_Degraded, {2009}));
  props.push_back(LdChoice(1063, false, static_cast<int>(L.m_Activity), {2152, 2055, 2143, 2153, 2154, 2268, 2155}));
  bool located = false;
  {
    // StartLocate and StopLocate change these fields together under this mutex, so the pair is
    // read under it too. A locate of a single physical drive stores -1 as its logical drive and
    // therefore marks no drive here.
    std::lock_guard<std::mutex> lock(m_LocateMutex);
    located = m_LocateAdapter == static_cast<int32_t>(L.m_Adapter) &&
              m_LocateLogicalDrive == static_cast<int32_t>(L.m_Number);
  }
  QUORPLUGIN::CPropertyInfo mark(1036, -1, false);
  mark.CreateBoolean(located);
  mark.SetDisplay(1);
  props.push_back(mark);
  if (!L.m_DeviceName.empty()) {
    std::vector<char> text(L.m_DeviceName.begin(), L.m_DeviceName.end());
    text.push_back('\0');
    QUORPLUGIN::CPropertyInfo p(1203, -1, false);
    p.CreateString(text.data());
    props.push_back(p);
  }
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetProperties", 0);
  return 0;
}

// Changes one policy by reading the adapter's configuration image, replacing one byte in the
// drive's record and writing the whole image back. It looks the adapter up in the snapshot without
// locking, so the caller must hold the read side, as LogicalDriveSetList does. The snapshot is not
// updated here.
int IQUORAPI_IMPL::InternalLogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id,
                                                   QUORPLUGIN::CPropertyInfo& prop) {
  LTRACE(2, "ENTER InternalLogicalDriveSetProperty (%d, %d)", id.AdapterID, id.LogicalDriveID);
  auto leave = [&](int r) {
    LTRACE(2, "LEAVE InternalLogicalDriveSetProperty -> %d", r);
    return r;
  };
  size_t pos = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0)
    return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  const int ai = static_cast<int>(m_Adapters[pos]->m_Index);
  const unsigned n = static_cast<unsigned>(id.LogicalDriveID);
  size_t at = 0;
  // The property chooses the byte's offset within the drive's record; the same offset then selects
  // which value table applies below.
  switch (prop.GetID()) {
    case 1032: at = 5; break;
    case 1053: at = 2; break;
    case 1054: at = 6; break;
    default: return leave(QUORPLUGIN::PE_INVALID_PROPERTY);
  }
  // A property that is not a choice, or a value foreign to its policy, leaves byte at -1 and is
  // refused later. For example, 1053 with 2005 gives byte 2 at offset 2, while 1032 with 2133
  // gives -1.
  const int v = prop.GetType() == 2 ? prop.GetChoiceVal() : -1;
  int byte = -1;
  if (at == 5) byte = v == 2209 ? 1 : v == 2210 ? 0 : -1;
  if (at == 2) byte = v == 2133 ? 1 : v == 2134 ? 0 : v == 2005 ? 2 : -1;
  if (at == 6) byte = v == 2135 ? 1 : v == 2136 ? 0 : -1;
  // The read and the write back form one step: no other change of the
  // configuration may fall between them. The image is the steps' own.
  std::shared_ptr<vormlib::BrevixArrayNew> image(new (std::nothrow) vormlib::BrevixArrayNew);
  if (!image) return leave(QUORPLUGIN::PE_MEMORY_ERROR);
  memset(image->bytes, 0, sizeof(image->bytes));
  // What stopped the steps: 0, the read, a value or number refused, or the write.
  enum Stop { kDone, kRead, kValue, kNumber, kWrite };
  // Held through a shared pointer and copied into the callback, like the image, so that the
  // callback refers to nothing on this function's stack. The value is read back once Steps has
  // returned.
  auto stop = std::make_shared<int>(kDone);
  const int status = m_API.Steps(ai, [image, stop, n, at, byte](const VormLibInterface::Call& call) {
    int s = call(VORM_READ_CONFIG, 0, 0, VORM_CONFIG_SIZE, image->bytes);
    if (s != 0) {
      *stop = kRead;
      return s;
    }
    // Tested only after the read, so an adapter that cannot be read gives a command error even
    // when the value was bad as well. Returning 0 here means that no vendor call failed; the
    // reason for the refusal travels in stop.
    if (byte < 0) {
      *stop = kValue;
      return 0;
    }
    // A number the image does not hold would write outside its records.
    if (n >= image->bytes[0] || n >= VORM_MAX_LOGICAL_DRIVES) {
      *stop = kNumber;
      return 0;
    }
    // Records lie one after another from kRecordAt. For drive 2 and the write policy, this is two
    // record sizes plus 5 bytes past that point.
    image->bytes[vormlib::BrevixArrayNew::kRecordAt + VORM_LD_RECORD_SIZE * n + at] = static_cast<uint8_t>(byte);
    s = call(VORM_CHANGE_POLICY, static_cast<int>(n), 7, VORM_CONFIG_SIZE, image->bytes);
    if (s != 0) *stop = kWrite;
    return s;
  });
  // A nonzero status is a failed command. The refusals made by the callback itself come back with
  // status 0 and are told apart by stop just after this.
  if (status != 0) {
    LTRACE(16, "InternalLogicalDriveSetProperty: %s failed, error code = %d",
           *stop == kWrite ? "CHANGE_POLICY" : "READ_CONFIG", status);
    return leave(QUORPLUGIN::PE_COMMAND_ERROR);
  }
  if (*stop == kValue) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  if (*stop == kNumber) return leave(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  return leave(0);
}

int IQUORAPI_IMPL::LogicalDriveSetList(const char* slot, QUORPLUGIN::CIdentificationInfo& id,
                                       VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  LTRACE(2, "ENTER %s (%d, %d)", slot, id.AdapterID, id.LogicalDriveID);
  auto leave = [&](int r) {
    LeaveFrame(FRAME_LOGICAL, slot, r);
    return r;
  };
  // The casts to unsigned make negative ids fail these range tests as well, before any lock is
  // taken.
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  if (static_cast<uint32_t>(id.LogicalDriveID) > 39) return leave(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  if (RebootRequired()) return leave(QUORPLUGIN::PE_REBOOT_REQUIRED);
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  int r = 0;
  // Stops at the first failure without undoing anything: if the second of three properties is
  // refused, the first is already written to the adapter and the third is never tried. An empty
  // list returns 0.
  for (QUORPLUGIN::CPropertyInfo& p : props) {
    r = InternalLogicalDriveSetProperty(id, p);
    if (r != 0) break;
  }
  return leave(r);
}

// Wraps the property in a list of one, so that both setters go through the same range, reboot and
// locking steps.
int IQUORAPI_IMPL::LogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) {
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> one;
  one.push_back(prop);
  return LogicalDriveSetList("LogicalDriveSetProperty", id, one);
}

int IQUORAPI_IMPL::LogicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  return LogicalDriveSetList("LogicalDriveSetProperties", id, props);
}

int IQUORAPI_IMPL::LogicalDriveGetConfiguration(QUORPLUGIN::CIdentificationInfo& id,
                                                QUORPLUGIN::CLogicalDriveInfo& info) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0, l = 0;
  int r = EnterFrame(FRAME_LOGICAL, "LogicalDriveGetConfiguration", id, guard, pos, false);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  const unsigned n = static_cast<unsigned>(id.LogicalDriveID);
  // Both tests are needed, since the image supplies spans and members while the list supplies the
  // RAID level and array number. A drive known to only one of them cannot be described.
  if (n >= ConfigLogicalDrives(A.m_Config) || FindLogicalDriveListIndex(A.m_Index, n, m_LogicalDrives, l) != 0) {
    LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetConfiguration", QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
    return QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
  }
  const LogicalDriveInfo& L = m_LogicalDrives[l];
  const unsigned spans = ConfigSpans(A.m_Config, n);
  const unsigned width = ConfigMembers(A.m_Config, n);
  // The answer is built apart and copied to info only at the end, so a failure on the way leaves
  // the caller's object untouched.
  std::unique_ptr<QUORPLUGIN::CLogicalDriveInfo> made;
  try {
    made.reset(new QUORPLUGIN::CLogicalDriveInfo(static_cast<int>(spans), static_cast<int>(width)));
  } catch (const std::bad_alloc&) {
    LTRACE(2, "LEAVE LogicalDriveGetConfiguration -> PE_MEMORY_ERROR, %d", ENOMEM);
    return QUORPLUGIN::PE_MEMORY_ERROR;
  }
  QUORPLUGIN::CLogicalDriveInfo& out = *made;
  out.MaxDrives = static_cast<int32_t>(width);
  out.ContainerCount = static_cast<int32_t>(spans);
  out.Valid = 1;
  const bool sata = (A.m_Capabilities & CAP_IS_SATA_RAID) != 0;
  std::vector<int> spyMembers;
  int listed = -1;
  // On a SATA adapter the spy server's member list filters the image's. With no answer or an empty
  // list, listed is not above 0 and the image's members are all taken.
  if (sata) {
    int list[SPY_DRIVE_LIST_MAX];
    const int spyId = spy__get_LogicalDriveId(n);
    listed = spyId < 0 ? -1 : spy__get_PhysicalDrives_n(static_cast<unsigned>(spyId), list, SPY_DRIVE_LIST_MAX);
    // The count may exceed the array that was passed in, so it is cut to the array's size before
    // the copy reads from it.
    if (listed > SPY_DRIVE_LIST_MAX) listed = SPY_DRIVE_LIST_MAX;
    if (listed > 0) spyMembers.assign(list, list + listed);
  }
  // Starts at the highest value so that the first known member replaces it. If no member is found
  // in the snapshot it stays there, and a global spare would need that very size to qualify.
  uint32_t smallest = 0xFFFFFFFFu;
  for (unsigned s = 0; s < spans; ++s) {
    QUORPLUGIN::CContainerInfo& c = out.Containers[s];
    c.MaxDrives = static_cast<int32_t>(width);
    // Each span has 72 bytes, beginning 8 bytes into the drive's record, so span 2 starts at byte
    // 152 of it. Start and length belong to the span, and its members all get the same two values.
    const uint32_t start =
        vormlib::U32(A.m_Config.bytes, vormlib::BrevixArrayNew::kRecordAt + VORM_LD_RECORD_SIZE * n + 8 + 72 * s);
    const uint32_t blocks = ConfigSpanBlocks(A.m_Config, n, s);
    for (unsigned m = 0; m < width; ++m) {
      unsigned channel = 0, target = 0;
      ConfigMember(A.m_Config, n, s, m, channel, target);
      if (sata && listed > 0) {
        int driveId = -1;
        if (SpyGetPhysicalDriveID(static_cast<int>(A.m_Index), static_cast<int>(channel), driveId) != 0) continue;
        if (std::find(spyMembers.begin(), spyMembers.end(), driveId) == spyMembers.end()) continue;
      }
      // Indexed by DriveCount rather than m, so members skipped above leave no gap. With a width
      // of 3 and member 1 skipped, members 0 and 2 fill slots 0 and 1; DriveCount is 2 and
      // MaxDrives stays 3.
      QUORPLUGIN::CPhysicalDriveInfo& d = c.Drives[static_cast<size_t>(c.DriveCount)];
      d.AdapterID = static_cast<int32_t>(A.m_Index);
      d.ChannelID = static_cast<int32_t>(channel);
      d.DeviceID = static_cast<int32_t>(target);
      d.LUN = 0;
      d.StartBlock = start;
      d.BlockCount = blocks;
      ++c.DriveCount;
      size_t p = 0;
      if (FindPhysicalDriveListIndex(A.m_Index, channel, target, 0, m_PhysicalDrives, p) == 0)
        smallest = std::min(smallest, m_PhysicalDrives[p].m_Size);
    }
  }
  // A drive of level 2010 gets no spares: both lists stay empty and no spare query is sent.
  if (L.m_RaidLevel != 2010) {
    for (const PhysicalDriveInfo& P : m_PhysicalDrives) {
      if (P.m_Adapter != A.m_Index) continue;
      QUORPLUGIN::CPhysicalDriveInfo spare;
      spare.AdapterID = static_cast<int32_t>(A.m_Index);
      spare.ChannelID = static_cast<int32_t>(P.m_Bus);
      spare.DeviceID = static_cast<int32_t>(P.m_Unit);
      // A global spare counts only if it is at least as big as the smallest member: with members
      // of 1000 and 800, a spare of 900 is listed and one of 700 is not. Dedicated spares are
      // matched by array instead, without a size test.
      if ((P.m_State == 2144 || P.m_State == 2229) && P.m_Size >= smallest) {
        out.GlobalSpares.push_back(spare);
      } else if (P.m_State == 2145 || P.m_State == 2230) {
        uint8_t answer[5] = {0, 0, 0, 0, 0};
        // A host read waits for no slow adapter: the last answer stands in.
        const reqline::Patience hostRead(kHostReadWaitMs);
        // Asks the adapter which array the spare serves; only the first of the five answer bytes
        // is compared. If the query fails, the drive is left out and the configuration still
        // succeeds.
        if (m_API.Command(VORM_DEDICATED_SPARE_QUERY, static_cast<int>(A.m_Index), static_cast<int>(P.m_Bus),
                          static_cast<int>(P.m_Unit), 5, answer) == 0 &&
            answer[0] == L.m_Array)
          out.DedicatedSpares.push_back(spare);
      }
    }
  }
  info = out;
  LeaveFrame(FRAME_LOGICAL, "LogicalDriveGetConfiguration", 0);
  return 0;
}

#undef LTRACE

}  // namespace NAMESPACE_DWYVormLib
