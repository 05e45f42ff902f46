// Logical-drive slots: parameters and properties from the snapshot, and the
// name and cache settings, which go to the library.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Front.h"
#include "tlx/exceptions.h"

namespace RIVFRONT_NAMESPACE {

namespace {

const char* const SRC_LOGICAL = RIVFRONT_SOURCE("LogicalDrive");

// The callers of logicalChoice pass the lengths of these lists as literal numbers, so adding or
// removing an entry means changing the count at each use. The lists are not const because
// logicalChoice takes a plain int pointer.
int kLevelChoices[] = {2010, 2012, 2013, 2017, 2019, 2020, 2021, 2022, 2023, 2025, 2024, 2027, 2000};
int kStripeChoices[] = {2094, 2095, 2096, 2097, 2098, 2099, 2100, 2101, 2102, 2103, 2104, 2000};
int kReadCacheChoices[] = {2134, 2133};
int kLogicalStates[] = {2140, 2052, 2141, 2280, 2142};
int kActivities[] = {2152, 2055, 2143, 2153, 2154, 2268, 2155};
int kBadBlocks[] = {2188, 2187};

void leaveLogical(const char* slot, const char* result) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL).Printf("LEAVE %s -> %s", slot, result);
}

// Covers fewer levels than A2MRaidLevel accepts: 3, 4 and 6 have no case here and fall to 2000, as
// does any unknown level. 2000 is itself an entry of kLevelChoices.
int legacyLevel(uint32_t level) {
  switch (level) {
    case 0: return 2010;
    case 1: return 2012;
    case 2: return 2013;
    case 5: return 2017;
    case 7: return 2019;
    case 9: return 2021;
    case 11: return 2022;
    case 13: return 2024;
    case 14: return 2027;
    case 15: return 2025;
    case 16: return 2020;
    case 17: return 2023;
    default: return 2000;
  }
}

// Inverse of A2MStripeSize for powers of two from 2 to 1024: 128 is 1 << 7 and gives 2094 + 7 =
// 2101. Size 1 is not matched, and LogicalDriveGetProperties leaves the stripe property out for
// it. Anything else gives 2000.
int legacyStripe(uint32_t size) {
  for (int k = 1; k <= 10; ++k)
    if (size == (1u << k)) return 2094 + k;
  return 2000;
}

QUORPLUGIN::CPropertyInfo logicalChoice(int id, int value, int* choices, int count, bool settable = false) {
  QUORPLUGIN::CPropertyInfo p(id, -1, settable);
  p.CreateChoice(value, choices, count);
  return p;
}

// A negative units value means the property carries no unit.
QUORPLUGIN::CPropertyInfo logicalLong(int id, long long value, int units = -1) {
  QUORPLUGIN::CPropertyInfo p(id, -1, false);
  p.CreateLong(value);
  if (units >= 0) p.SetUnits(units);
  return p;
}

}  // namespace

int IQUORAPI_IMPL::LogicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                             QUORPLUGIN::CLogicalDriveParameters& params) {
  const char* slot = "LogicalDriveGetParameters";
  if (int leave = CheckSlotAdapter(SRC_LOGICAL, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CLogicalDrive* l = nullptr;
    // The lookup only proves that the drive exists in the snapshot; the answer does not depend on
    // the record found.
    if (int leave = FindSlotTarget(SRC_LOGICAL, slot, static_cast<uint32_t>(id.AdapterID), nullptr,
                                   static_cast<uint32_t>(id.LogicalDriveID), &l))
      return leave;
    params.Words[0] = 1;
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

int IQUORAPI_IMPL::LogicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  const char* slot = "LogicalDriveGetProperties";
  // Cleared before any check, so a refused id does not leave the caller with the properties of an
  // earlier call.
  out.clear();
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_LOGICAL, slot, adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CLogicalDrive* l = nullptr;
    if (int leave = FindSlotTarget(SRC_LOGICAL, slot, adapter, nullptr, static_cast<uint32_t>(id.LogicalDriveID), &l))
      return leave;
    {
      // One byte longer than the stored field and zero-filled, so the text is terminated even when
      // the name fills LogicalName completely.
      char name[sizeof l->LogicalName + 1] = {};
      std::memcpy(name, l->LogicalName, sizeof l->LogicalName);
      QUORPLUGIN::CPropertyInfo p(1048, -1, true);
      p.CreateString(name);
      out.push_back(p);
    }
    out.push_back(logicalLong(1094, static_cast<long long>(static_cast<uint32_t>(id.LogicalDriveID))));
    uint64_t blocks = 0;
    for (const CChunk* c : l->Chunks) blocks += c->NumBlocks;
    long long computed = 0, unused = 0;
    if (RIVFRONT_TEVO) ComputeSize(l, computed, unused);
    // Both forms divide by 2048, since a shift by 11 is the same division: 4194304 becomes 2048.
    // RIVFRONT_TEVO decides whether the figure comes from ComputeSize or from the record's
    // DataSpace.
    out.push_back(
        logicalLong(1148, RIVFRONT_TEVO ? computed / 2048 : static_cast<long long>(l->DataSpace >> 11), 2255));
    out.push_back(logicalLong(1069, RIVFRONT_TEVO ? computed / 2048 : static_cast<long long>(blocks / 2048), 2255));
    out.push_back(logicalChoice(1050, legacyLevel(l->RaidLevel), kLevelChoices, 13));
    // Level 14 also reports the level of its members, taken from the first one. Members[0] is read
    // only after the emptiness test. Member level 1 gives 2012, 5 gives 2017 and everything else
    // 2010.
    if (l->RaidLevel == 14 && !l->Members.empty()) {
      const uint32_t member = l->Members[0]->RaidLevel;
      out.push_back(logicalChoice(1130, member == 1 ? 2012 : member == 5 ? 2017 : 2010, kLevelChoices, 13));
    }
    if (l->StripeSize != 1) {
      const int stripe = legacyStripe(l->StripeSize);
      out.push_back(logicalChoice(1051, stripe, kStripeChoices, stripe == 2000 ? 10 : 12));
    }
    // Any other setting leaves the property out instead of reporting a guessed value. The codes
    // mirror the setter, where 2134 becomes mode 1 and 2133 mode 2.
    if (l->ReadCacheSetting == 1 || l->ReadCacheSetting == 2)
      out.push_back(logicalChoice(1053, l->ReadCacheSetting == 1 ? 2134 : 2133, kReadCacheChoices, 2, true));
    if (l->WriteCacheSetting >= 1 && l->WriteCacheSetting <= 3) {
      int value = l->WriteCacheSetting == 1 ? 2210 : 2209;
      int choices[3] = {2210, 2209, 2005};
      // Setting 3 is shown as the mode in effect, 2212 or 2213 depending on WriteCacheMode. That
      // value replaces 2005 as the third choice, so the current value is always one of the choices
      // offered.
      if (l->WriteCacheSetting == 3) {
        value = l->WriteCacheMode == 2 ? 2212 : 2213;
        choices[2] = value;
      }
      out.push_back(logicalChoice(1032, value, choices, 3, true));
    }
    // State 2 splits on SubState: 7 gives 2280, anything else 2140. States 8, 9 and 10 share 2052,
    // and a state not named here falls to 2141.
    const int state = l->State == 1                                      ? 2142
                      : l->State == 2                                    ? (l->SubState == 7 ? 2280 : 2140)
                      : l->State == 8 || l->State == 9 || l->State == 10 ? 2052
                                                                         : 2141;
    out.push_back(logicalChoice(1058, state, kLogicalStates, 5));
    uint32_t task = 0;
    {
      // TaskType is read under m_ListLock on top of the read lock on the snapshot. The copy lets
      // the branches below work on one value even if the field changes meanwhile.
      std::lock_guard<std::recursive_mutex> lists(m_ListLock);
      task = l->TaskType;
    }
    int activity = 2152;
    // The order sets the priority. Tasks 1, 4 and 5 win over the drive's state, and the state wins
    // over task 6: a drive in state 9 with task 1 reports 2153, but with task 6 it reports 2155.
    if (task == 1) {
      activity = 2153;
    } else if (task == 4 || task == 5) {
      CController* c = nullptr;
      if (int leave = FindSlotTarget(SRC_LOGICAL, slot, adapter, &c)) return leave;
      std::lock_guard<std::recursive_mutex> lists(m_ListLock);
      // CheckMode is filled by GetAdditionalControllerSettings, whose default is 2139, so a
      // controller without a configured mode reports 2268 here.
      activity = c->CheckMode == 2139 ? 2268 : 2154;
    } else if (l->State == 4 || l->State == 6 || l->State == 9 || task == 7) {
      activity = 2155;
    } else if (task == 6) {
      activity = 2143;
    }
    out.push_back(logicalChoice(1063, activity, kActivities, 7));
    out.push_back(logicalChoice(1196, l->BadBlockCount != 0 ? 2187 : 2188, kBadBlocks, 2));
    QUORPLUGIN::CPropertyInfo locating(1036, -1, true);
    locating.CreateBoolean(l->Identifying != 0);
    locating.SetDisplay(1);
    out.push_back(locating);
    return 0;
  } catch (...) {
    // Properties may already have been added when something throws, so the list is emptied and no
    // partial answer goes out with the error.
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Does the work for both setters and takes no lock itself: the caller must hold m_LibLock and
// m_Lock for reading, as m_Lib and the snapshot are both used. Each case checks its value before
// it calls the library, and all cases share the failure handling after the switch.
int IQUORAPI_IMPL::InternalLogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id,
                                                   QUORPLUGIN::CPropertyInfo& property) {
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t logical = static_cast<uint32_t>(id.LogicalDriveID);
  CLogicalDrive* l = nullptr;
  if (int leave = FindSlotTarget(SRC_LOGICAL, "LogicalDriveSetProperty", adapter, nullptr, logical, &l)) return leave;
  // Only adapter and logical drive are filled in; the other parts stay kNotSet, so the address
  // names the drive and no physical device.
  const Addr at(::address{adapter, kNotSet, logical, kNotSet, kNotSet});
  Ret r;
  const char* call = "setLogicalDriveCache";
  switch (property.GetID()) {
    case 1048: {
      if (property.GetType() != 1) {
        // Not a text: nothing to name the drive with.
        leaveLogical("LogicalDriveSetProperty (PROP_ID_NAME)", "PE_INVALID_PARAMETER");
        return QUORPLUGIN::PE_INVALID_PARAMETER;
      }
      const int size = property.GetCurrentSize();
      std::vector<char> name;
      try {
        // The extra zero byte keeps the text terminated, and a negative size counts as empty,
        // giving a buffer of one byte. Both this allocation and the copy sit in the try so that
        // running out of memory is told apart from a value that cannot be read.
        name.assign(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
        property.GetValueAsString(name.data(), static_cast<int>(name.size()));
      } catch (const std::bad_alloc&) {
        leaveLogical("LogicalDriveSetProperty (malloc)", "PE_MEMORY_ERROR");
        return QUORPLUGIN::PE_MEMORY_ERROR;
      } catch (...) {
        leaveLogical("LogicalDriveSetProperty (PROP_ID_NAME)", "PE_INVALID_PARAMETER");
        return QUORPLUGIN::PE_INVALID_PARAMETER;
      }
      // Cuts the name to 31 characters. The size test guarantees that index 31 exists; a shorter
      // name already ends in the zero byte from the fill.
      if (name.size() > 31) name[31] = '\0';
      call = "setLogicalDriveName";
      r = m_Lib ? m_Lib->setLogicalDriveName(at, name.data()) : Ret(-2);
      break;
    }
    case 1053: {
      const int choice = property.GetChoiceVal();
      if (choice != 2133 && choice != 2134) {
        leaveLogical("LogicalDriveSetProperty (PROP_ID_READ_MODE)", "PE_INVALID_PARAMETER");
        return QUORPLUGIN::PE_INVALID_PARAMETER;
      }
      // The library call takes the read and the write mode together, so the write mode is passed
      // along as the snapshot holds it. The write case below does the same with the read mode.
      r = m_Lib ? m_Lib->setLogicalDriveCache(at, EnumLogicalDriveCacheMode(choice == 2133 ? 2 : 1),
                                              EnumLogicalDriveCacheMode(l->WriteCacheSetting))
                : Ret(-2);
      break;
    }
    case 1032: {
      const int choice = property.GetChoiceVal();
      // Inverse of the codes that LogicalDriveGetProperties reports for settings 1 and 2, with
      // 2005 standing for mode 3. Zero is no valid mode and marks a choice that is refused.
      const int mode = choice == 2210 ? 1 : choice == 2209 ? 2 : choice == 2005 ? 3 : 0;
      if (!mode) {
        leaveLogical("LogicalDriveSetProperty (PROP_ID_WRITE_MODE)", "PE_INVALID_PARAMETER");
        return QUORPLUGIN::PE_INVALID_PARAMETER;
      }
      r = m_Lib ? m_Lib->setLogicalDriveCache(at, EnumLogicalDriveCacheMode(l->ReadCacheSetting),
                                              EnumLogicalDriveCacheMode(mode))
                : Ret(-2);
      break;
    }
    default: leaveLogical("LogicalDriveSetProperty", "PE_INVALID_PROPERTY"); return QUORPLUGIN::PE_INVALID_PROPERTY;
  }
  // Reached by all three library calls; call holds the name of the one made, so the trace can tell
  // them apart. The library's own codes go only to the trace, and the caller gets
  // PE_COMMAND_ERROR.
  if (r.getReturn() != 0) {
    TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_LOGICAL)
        .Printf("LogicalDriveSetProperty (%s) Ret: %d APIRet: %d", call, r.getReturn(), r.getAPIReturn());
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& property) {
  if (int leave = CheckSlotAdapter(SRC_LOGICAL, "LogicalDriveSetProperty", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  int result = QUORPLUGIN::PE_COMMAND_ERROR;
  try {
    // Both setters take m_LibLock first and m_Lock second. Keep that order in new code that needs
    // both, since opposite orders can deadlock. The guards release in reverse when the try block
    // ends, before the trace is written.
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    result = InternalLogicalDriveSetProperty(id, property);
  } catch (...) {
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL).Printf("LEAVE LogicalDriveSetProperty -> %d", result);
  return result;
}

int IQUORAPI_IMPL::LogicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                             VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& properties) {
  if (int leave = CheckSlotAdapter(SRC_LOGICAL, "LogicalDriveSetProperties", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  int result = 0;
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    for (QUORPLUGIN::CPropertyInfo& p : properties) {
      // Properties are applied one by one and the first failure ends the loop. Those set before it
      // stay set, as nothing is rolled back; with A, B, C and a failure at B, A is applied and C
      // is never tried. An empty list returns 0.
      result = InternalLogicalDriveSetProperty(id, p);
      if (result != 0) break;
    }
  } catch (...) {
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_LOGICAL).Printf("LEAVE LogicalDriveSetProperties -> %d", result);
  return result;
}

}  // namespace RIVFRONT_NAMESPACE

namespace RIVFRONT_NAMESPACE {

namespace {

const uint32_t kMemberLimitCap = 1024;

// Places an entry at the container's fill mark. A container that is full
// grows, and with it every container and the record's width, so that the
// record stays consistent (every container as wide as MaxDrives).
void placeEntry(QUORPLUGIN::CLogicalDriveInfo& info, QUORPLUGIN::CContainerInfo& container,
                const QUORPLUGIN::CPhysicalDriveInfo& entry) {
  // DriveCount is both the number of entries and the next free position; a negative count is taken
  // as 0.
  const size_t n = container.DriveCount > 0 ? static_cast<size_t>(container.DriveCount) : 0;
  if (n >= container.Drives.size()) {
    const size_t width = n + 1;
    info.MaxDrives = static_cast<int32_t>(width);
    // Only the Drives lists are resized, not info.Containers, so the container reference stays
    // valid. If four-wide containers meet a fifth entry, all of them become five wide and
    // MaxDrives is 5 in each.
    for (QUORPLUGIN::CContainerInfo& c : info.Containers) {
      c.Drives.resize(width);
      c.MaxDrives = info.MaxDrives;
    }
  }
  container.Drives[n] = entry;
  container.DriveCount = static_cast<int32_t>(n + 1);
}

}  // namespace

int IQUORAPI_IMPL::ComputeSize(CLogicalDrive* drive, long long& a, long long& b) {
  a = 0;
  b = 0;
  if (!drive) return 0;
  uint32_t groups = 0, count = 0;
  // 64 bits: a drive of 2 TiB and more must not wrap.
  uint64_t size = 0;
  for (const CChunk* c : drive->Chunks) {
    // Group numbers start at 0, so the highest one plus 1 is the number of groups: a highest
    // GroupNum of 2 gives 3. This comes before the skip below, so chunks of type 3 still count
    // towards groups but not towards count or size.
    if (c->GroupNum + 1u > groups) groups = c->GroupNum + 1u;
    if (c->ChunkType == 3) continue;
    ++count;
    if (c->NumBlocks != 0) size = c->NumBlocks;
  }
  // For level 0 the chunk size is multiplied by the number of counted chunks: four chunks of 1000
  // blocks give 4000. Level 1 keeps the size of one chunk, so two chunks of 1000 blocks give 1000.
  if (drive->RaidLevel == 0)
    size *= count;
  else if (drive->RaidLevel != 1)
    size *= groups;
  a += static_cast<long long>(size);
  b += static_cast<long long>(size);
  return 0;
}

int IQUORAPI_IMPL::LogicalDriveGetConfiguration(QUORPLUGIN::CIdentificationInfo& id,
                                                QUORPLUGIN::CLogicalDriveInfo& out) {
  const char* slot = "LogicalDriveGetConfiguration";
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t logical = static_cast<uint32_t>(id.LogicalDriveID);
  if (int leave = CheckSlotAdapter(SRC_LOGICAL, slot, adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    CLogicalDrive* l = nullptr;
    if (int leave = FindSlotTarget(SRC_LOGICAL, slot, adapter, &c, logical, &l)) return leave;
    // The controller's member limit sizes the record; a limit read from a
    // broken configuration must not ask for gigabytes.
    const uint32_t limit =
        c->MaximumLogicalDriveMembers < kMemberLimitCap ? c->MaximumLogicalDriveMembers : kMemberLimitCap;
    size_t count = 0;
    if (l->Members.empty()) {
      for (const CChunk* k : l->Chunks) {
        // A group number beyond what the controller can hold is not a
        // configuration; it must not size the record.
        if (k->GroupNum > limit) return QUORPLUGIN::PE_ERROR;
        // Takes every chunk into account, type 3 included, so that each GroupNum is a valid index
        // into the containers created below. Groups 0 and 1 give a count of 2.
        if (k->GroupNum + size_t(1) > count) count = k->GroupNum + size_t(1);
      }
    } else {
      count = l->Members.size();
    }
    // The record is built aside and owned here, so each early return frees it and leaves the
    // caller's out as it was.
    std::unique_ptr<QUORPLUGIN::CLogicalDriveInfo> work;
    try {
      work.reset(new QUORPLUGIN::CLogicalDriveInfo(static_cast<int>(count), static_cast<int>(limit)));
    } catch (const std::bad_alloc&) {
      leaveLogical("LogicalDriveGetConfiguration (new)", "PE_MEMORY_ERROR");
      return QUORPLUGIN::PE_MEMORY_ERROR;
    }
    work->Valid = 1;
    work->ContainerCount = static_cast<int32_t>(count);
    uint32_t smallest = 0xFFFFFFFFu;
    auto weigh = [&](uint32_t channel, uint32_t scsiID) {
      void* record = nullptr;
      unsigned kind = 0;
      if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, channel, scsiID) == 0 && kind == 0) {
        const uint32_t blocks = static_cast<CHardDrive*>(record)->NumBlocks;
        if (blocks != 0 && blocks < smallest) smallest = blocks;
      }
    };
    auto entryOf = [&](const CChunk* k, const CHardDrive* d) {
      QUORPLUGIN::CPhysicalDriveInfo e;
      e.AdapterID = static_cast<int32_t>(adapter);
      e.ChannelID = static_cast<int32_t>(k->ChannelID);
      // The entry's DeviceID carries the disk's SCSI id, not the DeviceID of the snapshot record.
      // The duplicate check below compares against ScsiID and ScsiLUN for that reason.
      e.DeviceID = static_cast<int32_t>(d->ScsiID);
      e.LUN = static_cast<int32_t>(d->ScsiLUN);
      e.StartBlock = k->StartBlock;
      e.BlockCount = k->NumBlocks;
      return e;
    };
    if (l->Members.empty()) {
      for (const CChunk* k : l->Chunks) {
        if (k->ChunkType == 3) continue;
        QUORPLUGIN::CContainerInfo& container = work->Containers[k->GroupNum];
        void* record = nullptr;
        unsigned kind = 0;
        // Without members a chunk whose disk is missing, or is no hard drive, fails the whole
        // request. The branch for drives with members skips such a chunk and goes on.
        if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, k->ChannelID, k->DeviceID) != 0 || kind != 0)
          return QUORPLUGIN::PE_ERROR;
        const CHardDrive* d = static_cast<CHardDrive*>(record);
        bool listed = false;
        for (int32_t i = 0; i < container.DriveCount; ++i) {
          const QUORPLUGIN::CPhysicalDriveInfo& e = container.Drives[static_cast<size_t>(i)];
          if (static_cast<uint32_t>(e.ChannelID) == k->ChannelID && static_cast<uint32_t>(e.DeviceID) == d->ScsiID &&
              static_cast<uint32_t>(e.LUN) == d->ScsiLUN)
            listed = true;
        }
        // Several chunks of one disk in the same group yield a single entry. Disks with SpareType
        // 2 are exempt and get an entry for each chunk.
        if (listed && d->SpareType != 2) continue;
        placeEntry(*work, container, entryOf(k, d));
        weigh(k->ChannelID, d->ScsiID);
      }
    } else {
      // Here a container stands for a member drive and is indexed by its position in Members, not
      // by GroupNum; count was set to the number of members above, so the index fits.
      for (size_t m = 0; m < l->Members.size(); ++m)
        for (const CChunk* k : l->Members[m]->Chunks) {
          if (k->ChunkType == 3) continue;
          void* record = nullptr;
          unsigned kind = 0;
          if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, k->ChannelID, k->DeviceID) != 0 || kind != 0)
            continue;
          const CHardDrive* d = static_cast<CHardDrive*>(record);
          placeEntry(*work, work->Containers[m], entryOf(k, d));
          weigh(k->ChannelID, d->ScsiID);
        }
    }
    // Levels 0, 13 and 15 report no spares at all. The scan covers every hard drive of the
    // controller, not just those the logical drive uses, since a spare need not hold any of its
    // chunks.
    if (l->RaidLevel != 0 && l->RaidLevel != 13 && l->RaidLevel != 15)
      for (const CChannel* ch : c->Channels)
        for (const CHardDrive* d : ch->HardDrives) {
          QUORPLUGIN::CPhysicalDriveInfo spare;
          spare.AdapterID = static_cast<int32_t>(adapter);
          spare.ChannelID = static_cast<int32_t>(d->ChannelID);
          spare.DeviceID = static_cast<int32_t>(d->DeviceID);
          if (d->SpareType == 1 && d->NumBlocks >= smallest) work->GlobalSpares.push_back(spare);
          // AssignedTo is used as the number of entries in AssignedToList, with 0 and kNotSet both
          // meaning none. The loop is also bounded by the list's real size, so a count larger than
          // the list cannot read past its end.
          if (d->SpareType == 2 && d->AssignedTo > 0 && d->AssignedTo != kNotSet)
            for (size_t i = 0; i < d->AssignedTo && i < d->AssignedToList.size(); ++i)
              if (d->AssignedToList[i] == logical) work->DedicatedSpares.push_back(spare);
        }
    out = *work;
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

}  // namespace RIVFRONT_NAMESPACE
