// Logical drives between host and legacy plug-in: member drives, containers
// and whole configurations both ways, the create and reshape requests, and
// the search for where a new logical drive goes on its member drives.
//
// Host drives are named by registered object ids. Nothing here builds a
// request on a drive it cannot name, divides by a drive count the request
// does not have, or places a logical drive over an area that an existing
// logical drive of the adapter holds.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "DataStructure.h"

namespace API_TRANSLATION_LAYER {

namespace {

const int kFailure = 20000;

const int kUnitsMegabytes = 21002;
const int kUnitsKilobytes = 21003;
const unsigned long long kBlocksPerMegabyte = 2048;
const unsigned long long kBlocksPerKilobyte = 2;

// Legacy property: capacity of a physical drive in megabytes.
const int kLegacyDriveCapacity = 1070;

// Host properties a logical-drive request carries.
const int kHostName = 30007;
const int kHostCreateOptions[] = {30033, 30047, 30048, 30086};
const int kHostReshapeOptions[] = {30033, 30047, 30048};

// The first blocks of a drive hold the controller's metadata; gap mode never
// places a logical drive there once the drive carries any.
const unsigned long long kReservedLeadingBlocks = 128;

// Upper bound on the logical-drive numbers asked for when collecting areas,
// so that a plug-in reporting an absurd maximum cannot stall the caller.
const int kMaxLogicalDrivesScanned = 4096;

const unsigned long long kAllOnes = ~0ull;

CIdentification DeviceLocation(const QUORPLUGIN::CPhysicalDriveInfo& drive) {
  CIdentification loc;  // every word -1
  loc.AdapterID = drive.AdapterID;
  loc.PortID = drive.ChannelID;
  loc.TargetID = QUORPLUGIN::DeviceWord(drive.DeviceID);
  return loc;
}

// A registered location that names a device (physical drive, tape, enclosure
// device), not an adapter, port, logical drive or sub-object.
bool IsDeviceLocation(const CIdentification& loc) {
  return loc.AdapterID >= 0 && loc.PortID >= 0 && loc.TargetID != kAllOnes && loc.LogicalDriveID == -1 &&
         loc.FanID == -1 && loc.TempSensorID == -1 && loc.PowerSupplyID == -1 && loc.BatteryID == -1 &&
         loc.EnclosureID == -1;
}

bool IsLogicalDriveLocation(const CIdentification& loc) {
  return loc.AdapterID >= 0 && loc.LogicalDriveID >= 0 && loc.PortID == -1 && loc.TargetID == kAllOnes;
}

// Entries in use of a legacy list: the count, never negative, never more
// than the list holds.
size_t UsedCount(long long count, size_t listSize) {
  if (count <= 0) return 0;
  return static_cast<unsigned long long>(count) < listSize ? static_cast<size_t>(count) : listSize;
}

// Host size in blocks by its units; false when it does not fit 64 bits.
bool SizeInBlocks(const PI::CLogicalDrive& drive, unsigned long long& blocks) {
  unsigned long long factor = 1;
  if (drive.GetSizeUnits() == kUnitsMegabytes) factor = kBlocksPerMegabyte;
  if (drive.GetSizeUnits() == kUnitsKilobytes) factor = kBlocksPerKilobyte;
  const unsigned long long size = drive.GetSize();
  if (size > kAllOnes / factor) return false;
  blocks = size * factor;
  return true;
}

// The name property's text, or false when the property holds no text.
bool NameOf(const PI::CProperty& property, std::string& name) { return property.GetValue(name) == 0; }

// Every host drive of every container names a registered device.
bool AllDrivesRegistered(DataStructure& ds, PI::CLogicalDrive& drive) {
  for (PI::CContainer& c : drive.m_Containers) {
    for (PI::CDrive& d : c.m_Drives) {
      CIdentification loc;
      if (ds.GetIdentInfo(d.GetObjectID(), loc) != 0 || !IsDeviceLocation(loc)) return false;
    }
  }
  return true;
}

}  // namespace

bool CompareConfArea(const CConfArea& a, const CConfArea& b) { return a.m_StartBlock < b.m_StartBlock; }

void DataStructure::GetCIdentificationInfo(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPhysicalDriveInfo& drive) {
  id.OperationID = -1;
  id.PropertyID = -1;
  id.AdapterID = drive.AdapterID;
  id.ChannelID = drive.ChannelID;
  id.DeviceID = QUORPLUGIN::DeviceWord(drive.DeviceID);
  id.LogicalDriveID = -1;
}

// ---- Drives ---------------------------------------------------------------

int DataStructure::GetCDrive(PI::CDrive& drive, QUORPLUGIN::CPhysicalDriveInfo& info) {
  CIdentification loc = DeviceLocation(info);
  unsigned long long id = 0;
  if (GetObjectID(id, loc) != 0) return kFailure;
  drive.SetObjectID(id);
  drive.SetStartBlock(info.StartBlock);
  drive.SetBlockCount(info.BlockCount);
  return 0;
}

int DataStructure::GetCDrive(std::vector<PI::CDrive>& drives, VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo>& infos,
                             unsigned int count) {
  drives.clear();
  const size_t used = UsedCount(count, infos.size());
  for (size_t i = 0; i < used; ++i) {
    PI::CDrive d;
    if (GetCDrive(d, infos[i]) == 0) drives.push_back(d);
  }
  return drives.empty() ? kFailure : 0;
}

int DataStructure::GetCPhysicalDriveInfo(PI::CDrive& drive, QUORPLUGIN::CPhysicalDriveInfo& info) {
  CIdentification loc;
  if (GetIdentInfo(drive.GetObjectID(), loc) != 0 || !IsDeviceLocation(loc)) return kFailure;
  info.AdapterID = loc.AdapterID;
  info.ChannelID = loc.PortID;
  info.DeviceID = static_cast<int32_t>(static_cast<uint32_t>(loc.TargetID));
  info.LUN = static_cast<int32_t>(static_cast<uint32_t>(loc.TargetID >> 32));
  info.StartBlock = drive.GetStartBlock();
  info.BlockCount = drive.GetBlockCount();
  return 0;
}

int DataStructure::GetCPhysicalDriveInfo(std::vector<PI::CDrive>& drives,
                                         VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo>& infos) {
  infos.clear();
  for (PI::CDrive& d : drives) {
    QUORPLUGIN::CPhysicalDriveInfo info;
    // A drive the registry cannot name would reach the plug-in as an
    // undefined address: the whole list fails instead.
    if (GetCPhysicalDriveInfo(d, info) != 0) return kFailure;
    infos.push_back(info);
  }
  return 0;
}

// ---- Containers -------------------------------------------------------------

int DataStructure::GetCContainer(PI::CContainer& container, QUORPLUGIN::CContainerInfo& info) {
  const size_t used = UsedCount(info.DriveCount, info.Drives.size());
  if (used == 0) {
    container.ClearDrives();
    return 0;
  }
  return GetCDrive(container.m_Drives, info.Drives, static_cast<unsigned int>(used));
}

int DataStructure::GetCContainer(std::vector<PI::CContainer>& containers,
                                 VCWrap::TVector<QUORPLUGIN::CContainerInfo>& infos) {
  containers.clear();
  for (QUORPLUGIN::CContainerInfo& info : infos) {
    PI::CContainer c;
    if (GetCContainer(c, info) == 0) containers.push_back(c);
  }
  return containers.empty() ? kFailure : 0;
}

int DataStructure::GetCContainerInfo(PI::CContainer& container, QUORPLUGIN::CContainerInfo& info) {
  info.MaxDrives = 0;
  info.DriveCount = container.GetDriveCount();
  return GetCPhysicalDriveInfo(container.m_Drives, info.Drives);
}

int DataStructure::GetCContainerInfo(std::vector<PI::CContainer>& containers,
                                     VCWrap::TVector<QUORPLUGIN::CContainerInfo>& infos) {
  infos.clear();
  int result = 0;
  for (PI::CContainer& c : containers) {
    QUORPLUGIN::CContainerInfo info;
    if (GetCContainerInfo(c, info) != 0) result = kFailure;
    infos.push_back(info);
  }
  return result;
}

// ---- Whole configuration, legacy to host ------------------------------------

int DataStructure::GetCLogicalDrive(PI::CLogicalDrive& drive, QUORPLUGIN::CLogicalDriveInfo& info) {
  const int result = GetCContainer(drive.m_Containers, info.Containers);
  std::vector<PI::CDrive> spares;
  if (!info.GlobalSpares.empty() &&
      GetCDrive(spares, info.GlobalSpares, static_cast<unsigned int>(info.GlobalSpares.size())) == 0) {
    for (const PI::CDrive& d : spares) drive.AddGHS(d.GetObjectID());
  }
  if (!info.DedicatedSpares.empty() &&
      GetCDrive(spares, info.DedicatedSpares, static_cast<unsigned int>(info.DedicatedSpares.size())) == 0) {
    for (const PI::CDrive& d : spares) drive.AddDHS(d.GetObjectID());
  }
  return result;
}

// ---- Requests -----------------------------------------------------------------

bool DataStructure::SizePerDrive(int legacyLevel, unsigned long long size, int drives, int containers,
                                 unsigned long long& perDrive) {
  const unsigned long long n = drives > 0 ? static_cast<unsigned long long>(drives) : 0;
  const unsigned long long c = containers > 0 ? static_cast<unsigned long long>(containers) : 0;
  switch (legacyLevel) {
    case 2010:
    case 2011:
    case 2024:
    case 2025:
    case 2026:
      if (n < 1) return false;
      perDrive = size / n;
      return true;
    case 2013:
      if (n < 1 || size > kAllOnes / 2) return false;
      perDrive = (2 * size) / n;
      return true;
    case 2015:
    case 2016:
    case 2017:
      if (n < 2) return false;
      perDrive = size / (n - 1);
      return true;
    case 2018:
    case 2019:
    case 2020:
      if (n < 3) return false;
      perDrive = size / (n - 2);
      return true;
    case 2021:
      if (c < 1) return false;
      perDrive = size / c;
      return true;
    case 2022:
      if (c < 1 || n < 2) return false;
      perDrive = (size / c) / (n - 1);
      return true;
    case 2023:
      if (c < 1 || n < 3) return false;
      perDrive = (size / c) / (n - 2);
      return true;
    default:  // 2012, 2014 and levels without a rule: every drive holds it all
      perDrive = size;
      return true;
  }
}

namespace {

// Appends the legacy values of the option properties `ids` of a host
// logical drive: a choice its selection, a multi-value its values and, when
// `withLong`, a long its low 32 bits.
template <size_t N>
void AddOptions(DataStructure& ds, PI::CLogicalDrive& drive, const int (&ids)[N], const std::string& context,
                bool withLong, VCWrap::TVector<int32_t>& options) {
  for (PI::CProperty& p : drive.m_Properties) {
    if (std::find(ids, ids + N, static_cast<int>(p.GetID())) == ids + N) continue;
    QUORPLUGIN::CPropertyInfo legacy;
    if (ds.GetCPropertyInfo(p, legacy, context) != 0) continue;
    switch (legacy.GetType()) {
      case QUORPLUGIN::PT_CHOICE: options.push_back(legacy.GetChoiceVal()); break;
      case QUORPLUGIN::PT_MULTIVALUE: {
        const int bytes = legacy.GetCurrentSize();
        if (bytes < 4) break;
        std::vector<int> values(static_cast<size_t>(bytes) / 4 + 1);
        legacy.GetMultiVal(values.data());
        options.insert(options.end(), values.begin(), values.begin() + bytes / 4);
        break;
      }
      case QUORPLUGIN::PT_LONG:
        if (withLong) options.push_back(static_cast<int32_t>(static_cast<uint32_t>(legacy.GetLongVal())));
        break;
      default: break;
    }
  }
}

}  // namespace

int DataStructure::CheckLogicalDriveRequest(PI::CLogicalDrive& drive, bool perDrive) {
  if (!AllDrivesRegistered(*this, drive)) return kFailure;
  unsigned long long size = 0;
  if (!SizeInBlocks(drive, size)) return kFailure;
  if (!perDrive) return 0;
  const int level = GetQUORPropertyValue(PI::_PROPERTY_VALUE(drive.GetLevel()));
  const int drives = drive.GetContainerCount() > 0 ? drive.GetContainer(0).GetDriveCount() : 0;
  unsigned long long each = 0;
  if (!SizePerDrive(level, size, drives, drive.GetContainerCount(), each)) return kFailure;
  // A size too small to give each drive a block would read as "all the
  // room there is" in the start-block search.
  return size != 0 && each == 0 ? kFailure : 0;
}

int DataStructure::GetCLogicalDriveCreationInfoEx(PI::CLogicalDrive& drive,
                                                  QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  return GetCLogicalDriveCreationInfoEx(drive, info, std::vector<CConfDrive>());
}

int DataStructure::GetCLogicalDriveCreationInfoEx(PI::CLogicalDrive& drive,
                                                  QUORPLUGIN::CLogicalDriveCreationInfoEx& info,
                                                  const std::vector<CConfDrive>& accepted) {
  if (CheckLogicalDriveRequest(drive, true) != 0) return kFailure;
  info.RaidLevel = GetQUORPropertyValue(PI::_PROPERTY_VALUE(drive.GetLevel()));
  info.StripeSize = GetQUORPropertyValue(PI::_PROPERTY_VALUE(drive.GetStripeSize()));
  unsigned long long size = 0;
  SizeInBlocks(drive, size);
  const int drives = drive.GetContainerCount() > 0 ? drive.GetContainer(0).GetDriveCount() : 0;
  unsigned long long perDrive = 0;
  SizePerDrive(info.RaidLevel, size, drives, drive.GetContainerCount(), perDrive);

  // The members are checked before the plug-in is asked anything about them.
  if (drive.GetContainerCount() > 0) {
    if (GetCContainerInfo(drive.m_Containers, info.Containers) != 0) return kFailure;
    info.ContainerCount = drive.GetContainerCount();
    info.DriveCount = 0;
  }

  unsigned long long start = 0;
  const int result = GetNewStartBlock(drive, start, perDrive, accepted);
  if (result == 0) info.StartBlock = start;
  info.Size = perDrive;

  for (PI::CProperty& p : drive.m_Properties) {
    std::string name;
    if (p.GetID() != kHostName || !NameOf(p, name)) continue;
    // Appends with truncation: the field always ends in a zero.
    const size_t used = strnlen(info.Name, sizeof(info.Name) - 1);
    const size_t room = sizeof(info.Name) - 1 - used;
    const size_t n = std::min(room, strnlen(name.c_str(), name.size()));
    memcpy(info.Name + used, name.data(), n);
    info.Name[used + n] = '\0';
  }
  AddOptions(*this, drive, kHostCreateOptions, "LOGICALDRIVE", false, info.Options);
  return result;
}

int DataStructure::GetCLogicalDriveCreationInfo(unsigned long long objectId, PI::CLogicalDrive& drive,
                                                QUORPLUGIN::CLogicalDriveCreationInfo& info) {
  if (CheckLogicalDriveRequest(drive, false) != 0) return kFailure;
  unsigned long long size = 0;
  SizeInBlocks(drive, size);
  CIdentification loc;
  if (GetIdentInfo(objectId, loc) != 0 || !IsLogicalDriveLocation(loc) || m_pLegacyPlugin == nullptr) {
    return kFailure;
  }

  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = loc.AdapterID;
  id.LogicalDriveID = loc.LogicalDriveID;
  QUORPLUGIN::CLogicalDriveParameters params;
  if (m_pLegacyPlugin->LogicalDriveGetParameters(id, params) != 0) return kFailure;
  QUORPLUGIN::CLogicalDriveInfo current;
  if (m_pLegacyPlugin->LogicalDriveGetConfiguration(id, current) != 0) return kFailure;

  info.StartBlock = 0;
  if (!current.Containers.empty()) {
    QUORPLUGIN::CContainerInfo& first = current.Containers[0];
    if (UsedCount(first.DriveCount, first.Drives.size()) > 0) info.StartBlock = first.Drives[0].StartBlock;
  }
  info.RaidLevel = GetQUORPropertyValue(PI::_PROPERTY_VALUE(drive.GetLevel()));
  info.StripeSize = GetQUORPropertyValue(PI::_PROPERTY_VALUE(drive.GetStripeSize()));
  info.Size = size;

  for (PI::CProperty& p : drive.m_Properties) {
    std::string name;
    if (p.GetID() != kHostName || !NameOf(p, name)) continue;
    memset(info.Name, 0, sizeof(info.Name));
    memcpy(info.Name, name.data(), std::min(sizeof(info.Name) - 1, strnlen(name.c_str(), name.size())));
  }
  AddOptions(*this, drive, kHostReshapeOptions, std::string(), true, info.Options);

  info.Drives.clear();
  for (PI::CContainer& c : drive.m_Containers) {
    VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo> members;
    if (GetCPhysicalDriveInfo(c.m_Drives, members) != 0) return kFailure;
    info.Drives.insert(info.Drives.end(), members.begin(), members.end());
  }
  info.DriveCount = static_cast<int32_t>(info.Drives.size());
  return 0;
}

// ---- Start-block search -----------------------------------------------------------

int DataStructure::FindODUTotalBlocks(std::vector<CConfDrive>& drives, unsigned long long& out) {
  out = kAllOnes;
  for (CConfDrive& d : drives) {
    std::vector<CConfArea> areas = d.m_Areas;
    std::sort(areas.begin(), areas.end(), CompareConfArea);
    unsigned long long largest = 0;
    if (areas.empty()) {
      largest = d.m_TotalBlocks;
    } else {
      unsigned long long cursor = kReservedLeadingBlocks;
      for (const CConfArea& a : areas) {
        if (a.m_StartBlock > cursor) largest = std::max(largest, a.m_StartBlock - cursor);
        const unsigned long long end =
            a.m_BlockCount > kAllOnes - a.m_StartBlock ? kAllOnes : a.m_StartBlock + a.m_BlockCount;
        cursor = std::max(cursor, end);
      }
      if (d.m_TotalBlocks > cursor) largest = std::max(largest, d.m_TotalBlocks - cursor);
    }
    d.m_LargestGap = largest;
    out = std::min(out, largest);
  }
  return 0;
}

int DataStructure::GetNewStartBlock(PI::CLogicalDrive& drive, unsigned long long& start, unsigned long long& size) {
  return GetNewStartBlock(drive, start, size, std::vector<CConfDrive>());
}

int DataStructure::GetNewStartBlock(PI::CLogicalDrive& drive, unsigned long long& start, unsigned long long& size,
                                    const std::vector<CConfDrive>& accepted) {
  start = 0;
  if (m_pLegacyPlugin == nullptr) return kFailure;

  // Measure every member drive.
  std::vector<CConfDrive> members;
  int adapter = -1;
  for (PI::CContainer& c : drive.m_Containers) {
    for (PI::CDrive& d : c.m_Drives) {
      CIdentification loc;
      if (GetIdentInfo(d.GetObjectID(), loc) != 0 || !IsDeviceLocation(loc)) return kFailure;
      // One logical drive lives on one adapter, and on each drive once.
      if (adapter != -1 && loc.AdapterID != adapter) return kFailure;
      adapter = loc.AdapterID;
      for (const CConfDrive& m : members) {
        if (m.m_ObjectID == d.GetObjectID()) return kFailure;
      }
      QUORPLUGIN::CIdentificationInfo id;
      id.AdapterID = loc.AdapterID;
      id.ChannelID = loc.PortID;
      id.DeviceID = loc.TargetID;
      VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
      m_pLegacyPlugin->PhysicalDriveGetProperties(id, props);
      long long megabytes = 0;
      for (QUORPLUGIN::CPropertyInfo& p : props) {
        if (p.GetID() == kLegacyDriveCapacity && p.GetType() == QUORPLUGIN::PT_LONG) megabytes = p.GetLongVal();
      }
      if (megabytes <= 0 || static_cast<unsigned long long>(megabytes) > kAllOnes / kBlocksPerMegabyte) {
        return kFailure;
      }
      CConfDrive m;
      m.m_ObjectID = d.GetObjectID();
      m.m_TotalBlocks = static_cast<unsigned long long>(megabytes) * kBlocksPerMegabyte;
      members.push_back(m);
    }
  }
  if (members.empty()) return kFailure;

  // Collect the areas the adapter's logical drives hold on the members. A
  // layout that cannot be read cannot be placed into safely.
  QUORPLUGIN::CIdentificationInfo adapterId;
  adapterId.AdapterID = adapter;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> adapterProps;
  m_pLegacyPlugin->AdapterGetProperties(adapterId, adapterProps);
  QUORPLUGIN::CAdapterParameters params;
  if (m_pLegacyPlugin->AdapterGetParameters(adapterId, params) != 0) return kFailure;
  const bool gapMode = params.Words[QUORPLUGIN::CAdapterParameters::GapSearch] != 0;
  const int maxLogical =
      std::min(params.Words[QUORPLUGIN::CAdapterParameters::MaxLogicalDrives], kMaxLogicalDrivesScanned);
  for (int k = 0; k < maxLogical; ++k) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    id.LogicalDriveID = k;
    QUORPLUGIN::CLogicalDriveInfo conf;
    if (m_pLegacyPlugin->LogicalDriveGetConfiguration(id, conf) != 0) continue;
    for (QUORPLUGIN::CContainerInfo& c : conf.Containers) {
      const size_t used = UsedCount(c.DriveCount, c.Drives.size());
      for (size_t i = 0; i < used; ++i) {
        CIdentification loc = DeviceLocation(c.Drives[i]);
        unsigned long long objectId = 0;
        if (GetObjectID(objectId, loc) != 0) continue;
        for (CConfDrive& m : members) {
          if (m.m_ObjectID != objectId) continue;
          m.m_Areas.push_back(CConfArea{c.Drives[i].StartBlock, c.Drives[i].BlockCount});
          break;
        }
      }
    }
  }

  for (const CConfDrive& a : accepted) {
    for (CConfDrive& m : members) {
      if (m.m_ObjectID == a.m_ObjectID) m.m_Areas.insert(m.m_Areas.end(), a.m_Areas.begin(), a.m_Areas.end());
    }
  }

  unsigned long long smallest = kAllOnes;
  std::vector<CConfArea> all;
  for (CConfDrive& m : members) {
    std::sort(m.m_Areas.begin(), m.m_Areas.end(), CompareConfArea);
    smallest = std::min(smallest, m.m_TotalBlocks);
    all.insert(all.end(), m.m_Areas.begin(), m.m_Areas.end());
  }
  std::sort(all.begin(), all.end(), CompareConfArea);
  auto endOf = [](const CConfArea& a) {
    return a.m_BlockCount > kAllOnes - a.m_StartBlock ? kAllOnes : a.m_StartBlock + a.m_BlockCount;
  };

  if (!gapMode) {
    // After the last area on any member drive.
    unsigned long long first = 0;
    for (const CConfArea& a : all) first = std::max(first, endOf(a));
    if (first >= smallest) return kFailure;
    const unsigned long long room = smallest - first;
    if (size == 0) size = room;
    if (size > room) return kFailure;
    start = first;
    return 0;
  }

  // Gap mode: a free stretch common to all member drives, the largest one
  // for size 0, else the first one the size fits in.
  std::vector<CConfArea> gaps;
  if (all.empty()) {
    gaps.push_back(CConfArea{0, smallest});
  } else {
    unsigned long long cursor = kReservedLeadingBlocks;
    for (const CConfArea& a : all) {
      if (a.m_StartBlock > cursor) gaps.push_back(CConfArea{cursor, std::min(a.m_StartBlock, smallest) - cursor});
      cursor = std::max(cursor, endOf(a));
      if (cursor >= smallest) break;
    }
    if (smallest > cursor) gaps.push_back(CConfArea{cursor, smallest - cursor});
  }
  const CConfArea* chosen = nullptr;
  for (const CConfArea& g : gaps) {
    if (g.m_BlockCount == 0) continue;
    if (size == 0 ? (chosen == nullptr || g.m_BlockCount > chosen->m_BlockCount) : g.m_BlockCount >= size) {
      chosen = &g;
      if (size != 0) break;
    }
  }
  if (chosen == nullptr) return kFailure;
  start = chosen->m_StartBlock;
  if (size == 0) size = chosen->m_BlockCount;
  return 0;
}

}  // namespace API_TRANSLATION_LAYER
