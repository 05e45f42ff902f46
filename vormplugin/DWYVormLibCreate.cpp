// Logical-drive creation in two phases (requests kept until a commit or a
// cancel) through the vendor library's add record or the spy server's
// configuration image, and deletion of an adapter's last logical drive.
// A request the records have no room for, or whose level, start or size
// they cannot carry, is refused before anything is sent.
#include <errno.h>
#include <string.h>

#include <memory>
#include <new>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

#define CTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, __VA_ARGS__)

namespace {

// An image is a 4-byte head, with the array count in byte 3, followed by records of 101 bytes.
// Eight records end at 4 + 8 * 101 = 812, inside the 842 bytes.
constexpr size_t kSpyImageSize = 842;
constexpr size_t kSpyRequestSize = 884;
constexpr size_t kSpyRecordSize = 101;
constexpr unsigned kSpyRecords = 8;

// A negative count is taken as none, which both create paths then refuse.
unsigned VormSpanCount(const QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  return static_cast<unsigned>(info.ContainerCount < 0 ? 0 : info.ContainerCount);
}

// Members in use of span s (the count is held to the entries present).
unsigned VormMembers(const QUORPLUGIN::CLogicalDriveCreationInfoEx& info, unsigned s) {
  if (s >= info.Containers.size()) return 0;
  const QUORPLUGIN::CContainerInfo& c = info.Containers[s];
  // The count and the list come from the caller and may disagree. The smaller one is used, so
  // indexing Drives below the result stays inside the list.
  const size_t n = c.DriveCount < 0 ? 0 : static_cast<size_t>(c.DriveCount);
  return static_cast<unsigned>(std::min(n, c.Drives.size()));
}

// The first member of the request on `adapter`, if any.
bool VormOnAdapter(const QUORPLUGIN::CLogicalDriveCreationInfoEx& info, int32_t adapter) {
  if (info.ContainerCount == 0) return false;
  for (unsigned s = 0; s < info.Containers.size(); ++s)
    for (unsigned k = 0; k < VormMembers(info, s); ++k)
      if (info.Containers[s].Drives[k].AdapterID == adapter) return true;
  return false;
}

}  // namespace

// Nothing reaches the controller here. The request is copied into the pending list, and
// AdapterCommitConfiguration or AdapterCancelConfiguration takes it out again. Adapters without
// bit 0x08 in byte 88 refuse the call.
int IQUORAPI_IMPL::AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo& id,
                                               QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterCreateLogicalDriveEx", id, guard, pos, false);
  if (r != 0) return r;
  if (m_Adapters[pos]->m_ExtendedInfo.bytes[88] & 0x08) {
    std::lock_guard<std::mutex> lk(m_PendingMutex);
    m_PendingCreations.push_back(info);
    r = 0;
  } else {
    r = QUORPLUGIN::PE_INVALID_OPERATION;
  }
  CTRACE(2, "LEAVE AdapterCreateLogicalDriveEx -> %d", r);
  return r;
}

// Bit 0x10 of byte 88 selects the delete command. An MPT adapter without that bit gets a
// configuration reset instead, and any other adapter answers PE_INVALID_OPERATION.
int IQUORAPI_IMPL::AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo& id) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterDeleteLogicalDrive", id, guard, pos, false);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  const bool mpt = (A.m_Capabilities & CAP_MPT) != 0;
  const uint8_t b88 = A.m_ExtendedInfo.bytes[88];
  if (b88 & 0x10) {
    const int s = m_API.Command(VORM_DELETE_LAST_LOGICAL_DRIVE, id.AdapterID, 0, 0, 0, nullptr);
    if (s != 0) {
      CTRACE(16, "AdapterDeleteLogicalDrive: DELETE_LAST_LOGICAL_DRIVE failed, error code = %d", s);
      r = QUORPLUGIN::PE_COMMAND_ERROR;
    } else {
      r = 0;
    }
  } else if (mpt) {
    const int s = m_API.Command(VORM_RESET_CONFIG, id.AdapterID, 0, 0, 0, nullptr);
    if (s != 0) {
      CTRACE(16, "AdapterDeleteLogicalDrive: RESET_CONFIG failed, error code = %d", s);
      r = QUORPLUGIN::PE_COMMAND_ERROR;
    } else {
      r = 0;
    }
  } else {
    r = QUORPLUGIN::PE_INVALID_OPERATION;
  }
  // On an MPT adapter even a successful deletion ends in PE_REBOOT_REQUIRED. The flag also makes
  // later commits and polls return early with that code.
  if (r == 0 && mpt) {
    TLX::Threading::CSyncGuard reboot;
    m_RebootLock.WriteLock(reboot, -1);
    m_RebootRequired = true;
    r = QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  CTRACE(2, "LEAVE AdapterDeleteLogicalDrive -> %d", r);
  return r;
}

// Runs the adapter's pending requests in the order they were queued and returns the result of the
// last one run. With none pending the answer is PE_INVALID_ADAPTER_ID.
int IQUORAPI_IMPL::AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo& id) {
  CTRACE(2, "ENTER AdapterCommitConfiguration (%d)", id.AdapterID);
  if (RebootRequired()) {
    CTRACE(2, "LEAVE AdapterCommitConfiguration -> PE_REBOOT_REQUIRED");
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  int result = QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  for (;;) {
    QUORPLUGIN::CLogicalDriveCreationInfoEx request;
    {
      // The request is copied and removed under the mutex, and the creation runs after it is
      // released, so new requests can be queued meanwhile. As it is removed first, a failed
      // request is not tried again and the loop comes to an end.
      std::lock_guard<std::mutex> lk(m_PendingMutex);
      auto it = std::find_if(
          m_PendingCreations.begin(), m_PendingCreations.end(),
          [&](const QUORPLUGIN::CLogicalDriveCreationInfoEx& r) { return VormOnAdapter(r, id.AdapterID); });
      if (it == m_PendingCreations.end()) break;
      request = *it;
      m_PendingCreations.erase(it);
    }
    result = InternalCreateLogicalDrive(static_cast<unsigned>(id.AdapterID), request);
  }
  CTRACE(2, "LEAVE AdapterCommitConfiguration -> %d", result);
  return result;
}

// Drops each pending request with a member on the adapter, including one that also names drives of
// other adapters. If nothing was dropped, the answer is PE_INVALID_ADAPTER_ID.
int IQUORAPI_IMPL::AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo& id) {
  CTRACE(2, "ENTER AdapterCancelConfiguration (%d)", id.AdapterID);
  std::lock_guard<std::mutex> lk(m_PendingMutex);
  const size_t before = m_PendingCreations.size();
  m_PendingCreations.erase(
      std::remove_if(m_PendingCreations.begin(), m_PendingCreations.end(),
                     [&](const QUORPLUGIN::CLogicalDriveCreationInfoEx& r) { return VormOnAdapter(r, id.AdapterID); }),
      m_PendingCreations.end());
  const int result = m_PendingCreations.size() != before ? 0 : QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  CTRACE(2, "LEAVE AdapterCancelConfiguration -> %d", result);
  return result;
}

int IQUORAPI_IMPL::InternalCreateLogicalDrive(unsigned adapter, QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  CTRACE(2, "ENTER InternalCreateLogicalDrive (%d)", static_cast<int>(adapter));
  TLX::Threading::CSyncGuard guard;
  // Held until the back end returns: `pos` and the adapter record it leads to are valid only while
  // the snapshot's lists do not change.
  m_SnapshotLock.ReadLock(guard, -1);
  size_t pos = 0;
  if (FindAdapterListIndex(adapter, m_Adapters, pos) != 0) {
    CTRACE(2, "LEAVE InternalCreateLogicalDrive -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  const int r = (m_Adapters[pos]->m_Capabilities & CAP_IS_SATA_RAID)
                    ? InternalCreateLogicalDriveTalk2Spy(static_cast<unsigned>(pos), info)
                    : InternalCreateLogicalDriveVormLib(static_cast<unsigned>(pos), info);
  CTRACE(2, "LEAVE InternalCreateLogicalDrive -> %d", r);
  return r;
}

// Fills one logical-drive record step by step and sends it with a single command at the end. A
// refusal on the way therefore leaves the controller as it was.
int IQUORAPI_IMPL::InternalCreateLogicalDriveVormLib(unsigned index, QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  const AdapterInfo& A = *m_Adapters[index];
  CTRACE(2, "ENTER InternalCreateLogicalDriveVormLib (%d)", static_cast<int>(A.m_Index));
  auto refuse = [&]() {
    CTRACE(2, "LEAVE InternalCreateLogicalDriveVormLib -> PE_INVALID_PARAMETER");
    return QUORPLUGIN::PE_INVALID_PARAMETER;
  };
  std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[VORM_LD_RECORD_SIZE]);
  if (!rec) {
    CTRACE(2, "LEAVE InternalCreateLogicalDriveVormLib -> PE_MEMORY_ERROR, %d", errno);
    return QUORPLUGIN::PE_MEMORY_ERROR;
  }
  memset(rec.get(), 0, VORM_LD_RECORD_SIZE);
  const unsigned spans = VormSpanCount(info);
  // The record has room for 8 spans of 32 members and 32-bit blocks.
  if (spans == 0 || spans > VORM_MAX_SPANS || spans > info.Containers.size()) return refuse();
  // The raw count is checked as well, because VormMembers cuts it to the entries present: a count
  // of 40 with 10 entries would pass the first test.
  for (unsigned s = 0; s < spans; ++s)
    if (VormMembers(info, s) > VORM_MAX_SPAN_MEMBERS || info.Containers[s].DriveCount > VORM_MAX_SPAN_MEMBERS)
      return refuse();
  if (info.StartBlock > 0xFFFFFFFFull || info.Size > 0xFFFFFFFFull) return refuse();
  uint8_t* r = rec.get();
  r[0] = static_cast<uint8_t>(spans);
  r[4] = 2;
  // 255 means "not chosen yet" for the three option bytes. It lets the loop below detect two
  // options for the same byte, and the defaults fill what is left.
  r[2] = r[5] = r[6] = 255;
  for (int32_t p : info.Options) {
    int at = -1, value = 0;
    switch (p) {
      case 2005:
        at = 2;
        value = 2;
        break;
      case 2133:
        at = 2;
        value = 1;
        break;
      case 2134:
        at = 2;
        value = 0;
        break;
      case 2135:
        at = 6;
        value = 1;
        break;
      case 2136:
        at = 6;
        value = 0;
        break;
      case 2209:
        at = 5;
        value = 1;
        break;
      case 2210:
        at = 5;
        value = 0;
        break;
      default: break;
    }
    // Options that are not in the switch are skipped, not refused.
    if (at < 0) continue;
    // A second option for the same byte is a contradiction or a repeat: 2133 followed by 2134 is
    // refused, and so is 2133 given twice.
    if (r[at] != 255) return refuse();
    if (p == 2209 && A.m_ClusterActive) return refuse();
    r[at] = static_cast<uint8_t>(value);
  }
  // The defaults equal options 2134, 2210 and 2135. No 255 may remain, since that is a marker and
  // not a value meant for the controller.
  if (r[2] == 255) r[2] = 0;
  if (r[5] == 255) r[5] = 0;
  if (r[6] == 255) r[6] = 1;
  unsigned stripe = 0;
  // An unknown stripe size is not refused, unlike an unknown level: it falls back to 8, the number
  // of legacy size 2100.
  r[3] = static_cast<uint8_t>(A2MStripeSizeVormLib(static_cast<unsigned>(info.StripeSize), stripe) == 0 ? stripe : 8);
  unsigned level = 0;
  // A level the library's conversion does not know is refused before the
  // command: a drive of a guessed level would be made.
  if (A2MRaidLevelVormLib(static_cast<unsigned>(info.RaidLevel), level) != 0) return refuse();
  r[1] = static_cast<uint8_t>(level);
  // Every span gets the same start and size. The span reordering further down relies on this, as
  // it moves members only.
  for (unsigned s = 0; s < spans; ++s) {
    vormlib::PutU32(r, 8 + 72 * s, static_cast<uint32_t>(info.StartBlock));
    vormlib::PutU32(r, 12 + 72 * s, static_cast<uint32_t>(info.Size));
    const unsigned members = VormMembers(info, s);
    r[7] = static_cast<uint8_t>(members);
    for (unsigned k = 0; k < members; ++k) {
      r[16 + 72 * s + 2 * k] = static_cast<uint8_t>(info.Containers[s].Drives[k].ChannelID);
      r[17 + 72 * s + 2 * k] = static_cast<uint8_t>(info.Containers[s].Drives[k].DeviceID);
    }
  }
  // The smallest member first: the controller sizes the drive by it.
  auto sizeOf = [&](unsigned s, unsigned k, uint32_t& size) {
    // A member without a drive record reports false and takes no part in the comparison.
    size_t at = 0;
    if (FindPhysicalDriveListIndex(A.m_Index, r[16 + 72 * s + 2 * k], r[17 + 72 * s + 2 * k], 0, m_PhysicalDrives,
                                   at) != 0)
      return false;
    size = m_PhysicalDrives[at].m_Size;
    return true;
  };
  // Channel and target form one address and must move together, or the record would name drives
  // that were not asked for.
  auto swapMembers = [&](unsigned s1, unsigned k1, unsigned s2, unsigned k2) {
    std::swap(r[16 + 72 * s1 + 2 * k1], r[16 + 72 * s2 + 2 * k2]);
    std::swap(r[17 + 72 * s1 + 2 * k1], r[17 + 72 * s2 + 2 * k2]);
  };
  if (A.m_Capabilities & CAP_MPT) {
    int chosen = -1;
    uint32_t best = 0;
    for (unsigned k = 0; k < VormMembers(info, 0); ++k) {
      uint32_t size = 0;
      if (!sizeOf(0, k, size)) continue;
      // A best of 0 counts as no size yet and gives way to the next one found. Sizes 0, 500, 300
      // choose index 0, then 1, then 2, and member 2 changes places with member 0.
      if (chosen < 0 || best == 0 || size < best) {
        chosen = static_cast<int>(k);
        best = size;
      }
    }
    if (chosen > 0) swapMembers(0, 0, 0, static_cast<unsigned>(chosen));
  }
  if (spans > 1 && (A.m_Capabilities & 0x10000)) {
    const unsigned width = std::min<unsigned>(r[7], VORM_MAX_SPAN_MEMBERS);
    int chosenSpan = -1;
    uint32_t best = 0;
    for (unsigned s = 0; s < spans; ++s)
      for (unsigned k = 0; k < width; ++k) {
        uint32_t size = 0;
        if (!sizeOf(s, k, size)) continue;
        if (chosenSpan < 0 || best == 0 || size < best) {
          chosenSpan = static_cast<int>(s);
          best = size;
        }
      }
    // The whole span moves to the front, member by member, so that each span keeps its own set of
    // drives.
    if (chosenSpan > 0)
      for (unsigned k = 0; k < width; ++k) swapMembers(0, k, static_cast<unsigned>(chosenSpan), k);
  }
  const int s = m_API.Command(VORM_ADD_LOGICAL_DRIVE, static_cast<int>(A.m_Index), 0, 0, VORM_LD_RECORD_SIZE, r);
  int result = 0;
  if (s != 0) {
    CTRACE(16, "InternalCreateLogicalDriveVormLib: ADD_LOGICAL_DRIVE failed, error code = %d", s);
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  } else if (A.m_Capabilities & CAP_MPT) {
    // The drive was made, but the MPT adapter needs a restart, so success is reported as
    // PE_REBOOT_REQUIRED and the flag is set for later calls.
    TLX::Threading::CSyncGuard reboot;
    m_RebootLock.WriteLock(reboot, -1);
    m_RebootRequired = true;
    result = QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  CTRACE(2, "LEAVE InternalCreateLogicalDriveVormLib -> %d", result);
  return result;
}

// Lets the spy server propose arrays for the chosen members, takes the first proposal of the
// wanted level, adjusts it and appends it to the current configuration. The server's configuration
// is changed by the final save alone, so any earlier exit leaves it as it was.
int IQUORAPI_IMPL::InternalCreateLogicalDriveTalk2Spy(unsigned /*index*/,
                                                      QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  auto leave = [](int r) {
    if (r == QUORPLUGIN::PE_INVALID_PARAMETER)
      CTRACE(2, "LEAVE InternalCreateLogicalDriveTalk2Spy -> PE_INVALID_PARAMETER");
    else
      CTRACE(2, "LEAVE InternalCreateLogicalDriveTalk2Spy -> %d", r);
    return r;
  };
  const unsigned spans = VormSpanCount(info);
  if (spans == 0 || spans > info.Containers.size()) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  // The request image has room for 4 members in each of its two span areas.
  for (unsigned s = 0; s < spans; ++s)
    if (VormMembers(info, s) > 4) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  if (info.StartBlock > 0xFFFFFFFFull || info.Size > 0xFFFFFFFFull) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  std::unique_ptr<uint8_t[]> current(new (std::nothrow) uint8_t[kSpyImageSize]);
  std::unique_ptr<uint8_t[]> proposal(new (std::nothrow) uint8_t[kSpyImageSize]);
  std::unique_ptr<uint8_t[]> request(new (std::nothrow) uint8_t[kSpyRequestSize]);
  if (!current || !proposal || !request) return leave(QUORPLUGIN::PE_MEMORY_ERROR);
  memset(current.get(), 0, kSpyImageSize);
  memset(proposal.get(), 0, kSpyImageSize);
  memset(request.get(), 0, kSpyRequestSize);
  int s = spy__get_Config(current.get());
  if (s != 0) {
    CTRACE(2, "LEAVE InternalCreateLogicalDriveTalk2Spy: spy__get_Config failed, error code = %d", s);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  uint8_t* q = request.get();
  q[845] = static_cast<uint8_t>(spans);
  // 255 marks an unused member slot. Slots 846 to 849 belong to the first span and 850 to 853 to
  // the second area.
  memset(q + 846, 255, 8);
  for (unsigned k = 0; k < VormMembers(info, 0); ++k)
    q[846 + k] = static_cast<uint8_t>(2 * info.Containers[0].Drives[k].ChannelID);
  for (unsigned sp = 1; sp < spans; ++sp)
    for (unsigned k = 0; k < VormMembers(info, sp); ++k)
      q[850 + k] = static_cast<uint8_t>(2 * info.Containers[sp].Drives[k].ChannelID);
  s = spy__get_next_Config(request.get(), proposal.get(), 1);
  if (s != 0) {
    CTRACE(2, "LEAVE InternalCreateLogicalDriveTalk2Spy: spy__get_next_Config failed, error code = %d", s);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  unsigned level = 0;
  if (A2MRaidLevelTalk2Spy(static_cast<unsigned>(info.RaidLevel), level) != 0)
    return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  const unsigned proposed = proposal[3];
  const unsigned have = current[3];
  // Both images have room for 8 array records.
  if (proposed > kSpyRecords || have >= kSpyRecords) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  int j = -1;
  // The level is compared as the spy server's number, found 7 bytes into a record. The first match
  // is used.
  for (unsigned i = 0; i < proposed && j < 0; ++i)
    if (vormlib::U32(proposal.get(), 4 + kSpyRecordSize * i + 7) == level) j = static_cast<int>(i);
  if (j < 0) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  unsigned stripe = 0;
  if (A2MStripeSizeTalk2Spy(static_cast<unsigned>(info.StripeSize), stripe) != 0)
    return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
  uint8_t* rec = proposal.get() + 4 + kSpyRecordSize * static_cast<unsigned>(j);
  vormlib::PutU32(rec, 23, stripe);
  // The new array's number is the current count, because it is appended behind the existing ones.
  vormlib::PutU32(rec, 3, have);
  vormlib::PutU32(rec, 15, static_cast<uint32_t>(info.StartBlock));
  // Odd sizes are rounded down to an even number or halved, depending on the level. With Size
  // 1001, level 1 and two members give 500 * 2 = 1000, level 2 gives 500, and any other level
  // 1000.
  uint64_t size = 0;
  if (level == 1) {
    if (static_cast<unsigned>(j) >= spans) return leave(QUORPLUGIN::PE_INVALID_PARAMETER);
    size = (info.Size >> 1) * VormMembers(info, static_cast<unsigned>(j));
  } else if (level == 2) {
    size = info.Size >> 1;
  } else {
    size = info.Size & ~1ull;
  }
  vormlib::PutU32(rec, 19, static_cast<uint32_t>(size));
  // With two arrays present the record goes to 4 + 2 * 101 = 206, and the count becomes 3. Record
  // and count must both be in place before the image is saved.
  memcpy(current.get() + 4 + kSpyRecordSize * have, rec, kSpyRecordSize);
  current[3] = static_cast<uint8_t>(have + 1);
  s = spy__save_Config(current.get(), 1);
  if (s != 0) {
    CTRACE(16, "InternalCreateLogicalDriveTalk2Spy: spy__save_Config failed, error code = %d", s);
    return leave(QUORPLUGIN::PE_COMMAND_ERROR);
  }
  return leave(0);
}

}  // namespace NAMESPACE_DWYVormLib
