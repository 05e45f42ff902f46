// The computations the scan and the poll share: a drive's state, activity
// and size, a logical drive's activity, and the adapter's activity list.
// Counts of the configuration image come from the firmware; they are held
// to what the image's records have room for.
#include <string.h>

#include <algorithm>

#include "DWYVormLib.h"
#include "tlx/trace.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Offsets of the configuration image.
size_t VormRecordAt(unsigned n) { return 4 + static_cast<size_t>(n) * VORM_LD_RECORD_SIZE; }
// A span takes 72 bytes, with its member pairs starting 4 bytes past its block count and two bytes
// per member. Member 2 of span 1 thus sits 12 + 72 + 4 + 4 = 92 bytes into its record.
size_t VormMemberAt(unsigned n, unsigned span, unsigned member) {
  return VormRecordAt(n) + 12 + span * 72 + 4 + 2 * member;
}
constexpr size_t kDeviceStateAt = 23365;

}  // namespace

// The loops over the image take their bounds from these clamped counts. The byte readers below
// check no index themselves, so a caller must keep n, span and member under the limits.
unsigned ConfigLogicalDrives(const vormlib::BrevixArrayNew& c) {
  return std::min<unsigned>(c.bytes[0], VORM_MAX_LOGICAL_DRIVES);
}
unsigned ConfigSpans(const vormlib::BrevixArrayNew& c, unsigned n) {
  return std::min<unsigned>(c.bytes[VormRecordAt(n)], VORM_MAX_SPANS);
}
// One member count serves every span of the logical drive, which is why no span number is asked
// for.
unsigned ConfigMembers(const vormlib::BrevixArrayNew& c, unsigned n) {
  return std::min<unsigned>(c.bytes[VormRecordAt(n) + 7], VORM_MAX_SPAN_MEMBERS);
}
uint8_t ConfigLdByte(const vormlib::BrevixArrayNew& c, unsigned n, unsigned byte) {
  return c.bytes[VormRecordAt(n) + byte];
}
uint32_t ConfigSpanBlocks(const vormlib::BrevixArrayNew& c, unsigned n, unsigned span) {
  return vormlib::U32(c.bytes, VormRecordAt(n) + 12 + span * 72);
}
void ConfigMember(const vormlib::BrevixArrayNew& c, unsigned n, unsigned span, unsigned member, unsigned& channel,
                  unsigned& target) {
  const size_t at = VormMemberAt(n, span, member);
  channel = c.bytes[at];
  target = c.bytes[at + 1];
}

// Combines the ready test, the drive's raw reply and the image's state table into one state code.
// Returns 0 with `state` set, or PE_COMMAND_ERROR when the ready test gave no usable answer and
// the outcome depends on it. On entry `state` must hold the last known state, or 0 for a drive
// never read.
int IQUORAPI_IMPL::ComputeStatus(unsigned adapter, unsigned capabilities, unsigned channel, unsigned bus,
                                 unsigned target, unsigned unit, const vormlib::BrevixArrayNew& config,
                                 const vormlib::PhysicalDriveInfoRecord& info, unsigned& state, bool busy) {
  const bool brevix = (capabilities & CAP_BREVIX) != 0;
  int T = -1, f = -1;
  uint8_t F = 0, K = 0;
  if (brevix) {
    T = UnitReadyStatus(static_cast<int>(adapter), static_cast<int>(bus), static_cast<int>(unit), 0);
    uint8_t answer[512];
    memset(answer, 0, sizeof(answer));
    VormRawCommand raw;
    memset(&raw, 0, sizeof(raw));
    raw.command = 200;
    raw.subCommand = 5;
    raw.params[0] = bus;
    raw.params[1] = unit;
    raw.dataLength = sizeof(answer);
    raw.direction = 1;
    raw.data = answer;
    f = m_API.Raw(static_cast<int>(adapter), raw);
    F = answer[4];
    K = answer[6];
  }
  // The per-device state table of the image: 16 channels of 16 targets.
  const uint8_t S = channel < 16 && target < 16 ? config.bytes[kDeviceStateAt + channel * 128 + target * 8] : 0;
  const bool A = info.bytes[46] != 0;
  int spare = -1;  // the dedicated-spare query's status, asked once
  // The first test that decides wins: no sign of the drive, then a drive outside the
  // configuration, then the image's table, then the reply's flag bits. `A` does not change the
  // decision, it picks the second code of a pair, such as 2227 for 2140.
  auto stateFor = [&](bool ready) -> unsigned {
    if (brevix) {
      if (!ready || busy) {
        if (f == 0 && (F & 0x02) == 0) return 2053;
      } else if (K == 8 && (F & 0x03) == 0x03) {
        // The reply marks the drive as configured, so it is looked up among the members of the
        // image's logical drives. One that no span names gets 2305.
        bool found = false;
        const unsigned lds = ConfigLogicalDrives(config);
        for (unsigned n = 0; n < lds && !found; ++n)
          for (unsigned s = 0; s < ConfigSpans(config, n) && !found; ++s)
            for (unsigned m = 0; m < ConfigMembers(config, n) && !found; ++m) {
              unsigned c = 0, t = 0;
              ConfigMember(config, n, s, m, c, t);
              found = c == bus && t == unit;
            }
        if (!found) return 2305;
      }
    }
    switch (S) {
      case 3: return A ? 2227 : 2140;
      case 4: return A ? 2232 : 2142;
      case 5: return A ? 2228 : 2143;
      case 6: {
        // stateFor may run twice for one drive, once per assumed test result, so the query's
        // status is kept and the controller is asked at most once.
        if (spare < 0) {
          uint8_t answer[5] = {0, 0, 0, 0, 0};
          spare = m_API.Ask(VORM_DEDICATED_SPARE_QUERY, static_cast<int>(adapter), static_cast<int>(bus),
                            static_cast<int>(unit), 5, answer);
        }
        return spare == 0 ? (A ? 2230 : 2145) : (A ? 2229 : 2144);
      }
      default: break;
    }
    if (!brevix || f != 0 || (F & 0x01) == 0) return A ? 2231 : 2146;
    if (ready) return A ? 2227 : 2140;
    if (F & 0x02) return A ? 2232 : 2142;
    return 2053;
  };
  // Not ready (a check condition, or no device there) is the drive's answer;
  // any other status is none. Without it the state stands only where the
  // test does not decide it; elsewhere the last known state is kept, and a
  // drive never read takes the state of one that did not answer.
  const bool answered = T == 0 || T == VORM_STATUS_BUSY || T == VORM_STATUS_NO_DEVICE;
  if (!brevix || answered) {
    state = stateFor(T == 0);
    return 0;
  }
  // With table value 3 and bit 0x02 set in the reply, for instance, both assumptions usually end
  // in the same code, so the missing answer does not matter and the state is settled.
  const unsigned ready = stateFor(true), notReady = stateFor(false);
  if (ready == notReady) {
    state = ready;
    return 0;
  }
  if (state == 0) state = notReady;
  return QUORPLUGIN::PE_COMMAND_ERROR;
}

// Activity bytes of drives start at offset 41, 16 to a bus: bus 1, unit 3 is byte 41 + 16 + 3 =
// 60. An idle adapter (byte 0 is zero), a position past the record and an unlisted byte value
// leave 2152.
int IQUORAPI_IMPL::ComputeActivity(unsigned /*adapter*/, unsigned bus, unsigned unit,
                                   const vormlib::ControllerActivityInfo& activity, unsigned& value, int checkSetting) {
  value = 2152;
  if (activity.bytes[0] == 0) return 0;
  const size_t at = 41 + static_cast<size_t>(bus) * 16 + unit;
  if (at >= sizeof(activity.bytes)) return 0;
  switch (activity.bytes[at]) {
    case 1: value = 2143; break;
    case 2: value = 2153; break;
    case 4: value = checkSetting == 2137 ? 2154 : 2268; break;
    case 8: value = 2155; break;
    case 16: value = 2156; break;
    default: break;
  }
  return 0;
}

// Looks for work on drive n in a fixed order: a member being rebuilt, then the drive's own
// activity byte, then a reconstruction. The first hit is returned, and 2152 stands when there is
// none.
int IQUORAPI_IMPL::ComputeLogicalDriveActivity(unsigned adapter, unsigned n, const vormlib::BrevixArrayNew& config,
                                               const vormlib::ControllerActivityInfo& activity, unsigned& value,
                                               int mode, const std::vector<PhysicalDriveInfo>& drives) {
  value = 2152;
  if (activity.bytes[0] == 0 || n >= VORM_MAX_LOGICAL_DRIVES) return 0;
  if (ConfigLdByte(config, n, 4) != 0) {
    for (unsigned s = 0; s < ConfigSpans(config, n); ++s)
      for (unsigned m = 0; m < ConfigMembers(config, n); ++m) {
        unsigned c = 0, t = 0;
        ConfigMember(config, n, s, m, c, t);
        for (const PhysicalDriveInfo& d : drives) {
          // The image names members by channel and target while the activity record is indexed by
          // bus and unit, so the drive's record is needed to translate. A member without a record
          // is passed over.
          if (d.m_Adapter != adapter || d.m_Channel != c || d.m_Target != t || d.m_Lun != 0) continue;
          const size_t at = 41 + static_cast<size_t>(d.m_Bus) * 16 + d.m_Unit;
          if (at < sizeof(activity.bytes) && activity.bytes[at] == 1) {
            value = 2143;
            return 0;
          }
          break;
        }
      }
  }
  switch (activity.bytes[1 + n]) {
    case 2: value = 2153; return 0;
    case 16: value = 2156; return 0;
    case 4: value = mode == 2137 ? 2154 : 2268; return 0;
    default: break;
  }
  // The flag in byte 0 speaks for the whole adapter. The command therefore has to name the drive,
  // and 2155 is set only when byte 1 of its answer equals n.
  if (activity.bytes[0] & 0x08) {
    uint8_t buffer[40];
    memset(buffer, 0, sizeof(buffer));
    buffer[0] = 3;
    const int status = m_API.Command(VORM_RECONSTRUCT_DRIVE, static_cast<int>(adapter), static_cast<int>(n), 0,
                                     sizeof(buffer), buffer);
    if (status == 0 && buffer[1] == n) value = 2155;
  }
  return 0;
}

// Turns the flag bits of byte 0 into a list that is never empty on return. Flags 0x09 with a
// patrol running give 2194, 2143, 2155. `reconstructing` is set here but not cleared;
// CreateLogicalDriveEventA clears it when the reconstruction ends.
int IQUORAPI_IMPL::ComputeAdapterActivity(unsigned adapter, const vormlib::ControllerActivityInfo& info,
                                          std::vector<int32_t>& activities, int ccState, bool patrolRunning,
                                          uint8_t& reconstructing) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "ENTER ComputeActivity (%d)", static_cast<int>(adapter));
  activities.clear();
  const uint8_t f = info.bytes[0];
  if (patrolRunning) activities.push_back(2194);
  if (activities.empty() && f == 0) {
    activities.push_back(2152);
    TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE ComputeActivity -> PE_SUCCESS");
    return 0;
  }
  if (f & 0x1) activities.push_back(2143);
  if (f & 0x2) activities.push_back(2153);
  if (f & 0x10) {
    activities.push_back(2156);
  } else if (f & 0x4) {
    // The flag alone is not enough: one of the 40 logical-drive bytes must hold 4 as well. The
    // break keeps the code from being listed once per drive.
    for (int i = 1; i <= 40; ++i)
      if (info.bytes[i] == 4) {
        activities.push_back(ccState == 2137 ? 2154 : 2268);
        break;
      }
  }
  if (f & 0x8) {
    activities.push_back(2155);
    reconstructing = 1;
  }
  // Reached with flags set that produced no entry, for example 0x4 without a drive byte of 4.
  if (activities.empty()) activities.push_back(2055);
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE ComputeActivity -> PE_SUCCESS");
  return 0;
}

// Sends READ CAPACITY (10), whose reply is the last block address and the block length, both
// big-endian. `sizeMB` is left alone when the command fails.
int IQUORAPI_IMPL::Capacity(int adapter, int channel, int target, int lun, unsigned& sizeMB) {
  const uint8_t cdb[10] = {0x25, static_cast<uint8_t>(lun << 5), 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t data[VORM_PASSTHRU_DATA];
  if (PassThrough(adapter, channel, target, cdb, 10, data) != 0) return QUORPLUGIN::PE_ERROR;
  const uint64_t last = (uint64_t(data[0]) << 24) | (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
  const uint64_t block = (uint64_t(data[4]) << 24) | (uint64_t(data[5]) << 16) | (uint64_t(data[6]) << 8) | data[7];
  // One is added because the reply gives the last address, not the count. The 64-bit product
  // avoids a wrap: last = 4194303 with 512-byte blocks is 2^31 bytes, and the shift by 20 makes it
  // 2048.
  sizeMB = static_cast<unsigned>(((last + 1) * block) >> 20);
  return 0;
}

}  // namespace NAMESPACE_DWYVormLib
