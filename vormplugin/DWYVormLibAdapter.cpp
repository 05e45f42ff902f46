// The common frame of the slots, the adapter parameter block and property
// list, and the adapter settings. The snapshot is read under the read side
// of m_SnapshotLock; the few snapshot members a setting writes directly, the
// buzzer lists and the read-change-write firmware pages each have a lock of
// their own.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// The lists are plain, non-const arrays since the property rows pass them on as int*. Order
// matters where a row falls back to a placeholder: spyChoice shows element 0, so 2205 here, 2086
// for kNewDevice and 2139 for kCheckModes.
int kOnOff[] = {2205, 2206};
int kModelKinds[] = {2272, 2273, 2274};
int kAdapterKinds[] = {2286, 2287, 2288};
int kManagement[] = {2119, 2124};
int kMemoryKinds[] = {2187, 2188};
int kNewDevice[] = {2086, 2087};
int kCheckModes[] = {2139, 2137};
int kFastInit[] = {2185, 2183};
int kPatrolModes[] = {2206, 2173, 2174};
int kBatteryStates[] = {2058, 2063, 2067, 2275, 2066, 2065, 2003, 2004};
int kBatteryTypes[] = {2242, 2243, 2244, 2245, 2246};
int kFaultSummary[] = {2054, 2199, 2142};

// Taking the array by reference lets the compiler deduce N, so the count passed with a list
// follows its length. A pointer argument would not compile.
template <size_t N>
int VormCount(int (&)[N]) {
  return static_cast<int>(N);
}

// Indexed by result code. The empty strings only keep codes 8 to 11 at their own positions, and
// LeaveFrame looks up no others: result 9 gives PE_INVALID_CHANNEL_ID.
const char* const kFrameNames[] = {"PE_SUCCESS",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   "PE_INVALID_ADAPTER_ID",
                                   "PE_INVALID_CHANNEL_ID",
                                   "PE_INVALID_PHYSICALDRIVE_ID",
                                   "PE_INVALID_LOGICALDRIVE_ID"};

// Picks the trace source for a frame's object kind; whatever is not a channel, drive or logical
// drive is traced as the adapter.
const char* VormSource(int object) {
  switch (object) {
    case IQUORAPI_IMPL::FRAME_CHANNEL: return SRC_CHANNEL;
    case IQUORAPI_IMPL::FRAME_DRIVE: return SRC_PHYSICALDRIVE;
    case IQUORAPI_IMPL::FRAME_LOGICAL: return SRC_LOGICALDRIVE;
    default: return SRC_ADAPTER;
  }
}

}  // namespace

// Only writes the LEAVE trace; it releases nothing, as the snapshot lock belongs to the caller's
// guard. Result 39 and results 8 to 11 print as names, and others, 0 among them, as numbers.
void IQUORAPI_IMPL::LeaveFrame(int object, const char* slot, int result) {
  const char* name = result == 39 ? "PE_REBOOT_REQUIRED" : result >= 8 && result <= 11 ? kFrameNames[result] : nullptr;
  if (name != nullptr) {
    TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, VormSource(object), "LEAVE %s -> %s", slot, name);
  } else {
    TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, VormSource(object), "LEAVE %s -> %d", slot, result);
  }
}

// Common entry of a slot: traces ENTER, validates the ids and takes the snapshot read lock into
// the caller's guard. On 0 adapterPos is the position in m_Adapters, valid while that guard holds
// the lock. With lookUp false, channel, drive and logical drive numbers are checked for range but
// need not be in the snapshot. On a refusal LEAVE has already been traced, so the caller just
// returns the code.
int IQUORAPI_IMPL::EnterFrame(int object, const char* slot, const QUORPLUGIN::CIdentificationInfo& id,
                              TLX::Threading::CSyncGuard& guard, size_t& adapterPos, bool lookUp) {
  // The unsigned casts turn a negative id into a huge one, so a single upper-bound check refuses
  // both: -1 becomes 4294967295.
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  const uint32_t channel = static_cast<uint32_t>(id.ChannelID);
  // DeviceID packs two numbers, the target in the low 32 bits and the lun in the high 32.
  // 0x0000000100000005 is target 5, lun 1.
  const uint32_t target = static_cast<uint32_t>(id.DeviceID & 0xFFFFFFFFu);
  const uint32_t lun = static_cast<uint32_t>(id.DeviceID >> 32);
  const uint32_t ld = static_cast<uint32_t>(id.LogicalDriveID);
  const char* src = VormSource(object);
  switch (object) {
    case FRAME_CHANNEL:
      TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, src, "ENTER %s (%d, %d)", slot, id.AdapterID, id.ChannelID);
      break;
    case FRAME_DRIVE:
      TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, src, "ENTER %s (%d, %d, %d, %d)", slot, id.AdapterID, id.ChannelID,
                 static_cast<int>(target), static_cast<int>(lun));
      break;
    case FRAME_LOGICAL:
      TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, src, "ENTER %s (%d, %d)", slot, id.AdapterID, id.LogicalDriveID);
      break;
    default: TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, src, "ENTER %s (%d)", slot, id.AdapterID);
  }
  // Every refusal goes through here so that the ENTER trace gets its matching LEAVE with the same
  // code.
  auto refuse = [&](int code) {
    LeaveFrame(object, slot, code);
    return code;
  };
  // The count and reboot checks come before the lock, so these two refusals never wait for it.
  if (adapter >= m_AdapterCount) return refuse(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  if (RebootRequired()) return refuse(QUORPLUGIN::PE_REBOOT_REQUIRED);
  // The lock must be held before the lookup below, since the position it yields means something
  // only while m_Adapters cannot be replaced.
  m_SnapshotLock.ReadLock(guard, -1);
  if (FindAdapterListIndex(adapter, m_Adapters, adapterPos) != 0) return refuse(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  // An adapter with an incomplete record is not served: a late one answers busy, another one a
  // command error.
  if (m_Adapters[adapterPos]->m_Incomplete)
    return refuse(m_Adapters[adapterPos]->m_Late ? QUORPLUGIN::PE_ADAPTER_BUSY : QUORPLUGIN::PE_COMMAND_ERROR);
  size_t pos = 0;
  switch (object) {
    case FRAME_CHANNEL:
      // The range check applies even when lookUp is false; the list search comes only after it.
      if (channel > 15) return refuse(QUORPLUGIN::PE_INVALID_CHANNEL_ID);
      if (lookUp && FindChannelListIndex(adapter, channel, m_Channels, pos) != 0)
        return refuse(QUORPLUGIN::PE_INVALID_CHANNEL_ID);
      break;
    case FRAME_DRIVE:
      // Computed in 64 bits because the channel is still unchecked here: in 32 bits channel
      // 0x10000000 times 16 would wrap to 0 and pass. Channel 2, target 3 gives 35 and goes on to
      // the lookup.
      if (static_cast<uint64_t>(channel) * 16 + target > 256) return refuse(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
      if (lookUp && FindPhysicalDriveListIndex(adapter, channel, target, lun, m_PhysicalDrives, pos) != 0)
        return refuse(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
      break;
    case FRAME_LOGICAL:
      if (ld > 39) return refuse(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
      if (lookUp && FindLogicalDriveListIndex(adapter, ld, m_LogicalDrives, pos) != 0)
        return refuse(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
      // A deleted logical drive can still be in the snapshot, so the lookup alone does not rule it
      // out. This check also runs when lookUp is false.
      if (Deleted(adapter, ld)) return refuse(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
      break;
    default: break;
  }
  return 0;
}

// Searches the (adapter, logical drive) pairs under their own mutex. EnterFrame calls it with the
// snapshot lock held, so code holding m_DeletedMutex must not then wait for the snapshot lock.
bool IQUORAPI_IMPL::Deleted(unsigned adapter, unsigned logicalDrive) {
  std::lock_guard<std::mutex> lock(m_DeletedMutex);
  return std::find(m_Deleted.begin(), m_Deleted.end(), std::make_pair(adapter, logicalDrive)) != m_Deleted.end();
}

// Fills Words 0 to 12 from the snapshot alone; no command goes to the controller. On a refusal
// params is left untouched.
int IQUORAPI_IMPL::AdapterGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& params) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetParameters", id, guard, pos, false);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  const vormlib::ExtendedAdapterInfo& x = A.m_ExtendedInfo;
  int32_t* w = params.Words;
  w[0] = static_cast<int32_t>(A.m_ChannelCount);
  w[1] = static_cast<int32_t>(x.maxDrives());
  w[2] = x.bytes[80];
  w[3] = x.bytes[82];
  w[4] = 32;
  w[5] = w[6] = w[7] = w[8] = 0;
  w[9] = 1;
  w[10] = 0;
  // Two flags share byte 89: bit 0 goes to word 11 and bit 1 to word 12, which SATA RAID adapters
  // force to 1. A byte of 2 gives 0 and 1.
  w[11] = x.bytes[89] & 1;
  w[12] = (A.m_Capabilities & CAP_IS_SATA_RAID) ? 1 : (x.bytes[89] >> 1) & 1;
  LeaveFrame(FRAME_ADAPTER, "AdapterGetParameters", 0);
  return 0;
}

// Tells whether the system alarm sounds: either the buzzer record says so, or a faulty drive or
// logical drive has not been reported yet. The caller must hold the snapshot lock, as both drive
// lists are walked. It is not a pure query: it rebuilds m_Missing and prunes m_Reported. With the
// alarm not enabled, or no buzzer record for the adapter, it returns false and changes neither
// list.
bool IQUORAPI_IMPL::AlarmSounding(const AdapterInfo& A, int systemAlarm) {
  if (systemAlarm != VAL_ENABLED) return false;
  // Held to the end, because b points into m_Buzzers and its two lists are rewritten below.
  std::lock_guard<std::mutex> lock(m_BuzzerMutex);
  CSystemBuzzer* b = nullptr;
  for (CSystemBuzzer& x : m_Buzzers)
    if (x.m_Adapter == A.m_Index) {
      b = &x;
      break;
    }
  if (b == nullptr) return false;
  bool result = b->m_Sounding != 0;
  b->m_Missing.clear();
  std::vector<CSaveDsk> local;
  // When the buzzer already sounds the walk is skipped, so m_Missing stays empty and the pruning
  // below empties m_Reported too.
  if (!result) {
    for (const PhysicalDriveInfo& p : m_PhysicalDrives) {
      if (p.m_Adapter != A.m_Index) continue;
      if (p.m_State == 2142 || p.m_State == 2232 || p.m_State == 2053) {
        // A physical drive entry has -1 as its logical drive number, and a logical drive entry
        // below has -1 in the three address fields, so the two kinds can share one list.
        CSaveDsk d{static_cast<int32_t>(p.m_Channel), static_cast<int32_t>(p.m_Target), static_cast<int32_t>(p.m_Lun),
                   -1};
        b->m_Missing.push_back(d);
        local.push_back(d);
      }
    }
    for (const LogicalDriveInfo& l : m_LogicalDrives) {
      if (l.m_Adapter != A.m_Index) continue;
      // State 2142 counts regardless of activity, while state 2141 counts only if activity 2143 is
      // not under way.
      if (l.m_State == 2142 || (l.m_State == 2141 && l.m_Activity != 2143)) {
        CSaveDsk d{-1, -1, -1, static_cast<int32_t>(l.m_Number)};
        b->m_Missing.push_back(d);
        local.push_back(d);
      }
    }
  }
  auto in = [](const std::vector<CSaveDsk>& v, const CSaveDsk& d) {
    return std::find(v.begin(), v.end(), d) != v.end();
  };
  // Forgets reported entries that are no longer missing, so the same drive counts as new if it
  // fails again later.
  b->m_Reported.erase(std::remove_if(b->m_Reported.begin(), b->m_Reported.end(),
                                     [&](const CSaveDsk& d) { return !in(b->m_Missing, d); }),
                      b->m_Reported.end());
  // What remains is missing and unreported. With A and B missing and A and C reported, C is
  // dropped from m_Reported, local keeps B, and the result is true.
  local.erase(std::remove_if(local.begin(), local.end(), [&](const CSaveDsk& d) { return in(b->m_Reported, d); }),
              local.end());
  return result || !local.empty();
}

// Builds the whole property list from the snapshot, one row per property, leaving out rows the
// adapter does not support or has no value for. It holds the snapshot read lock throughout. The
// numbers used as ids here are the ones InternalAdapterSetProperty switches on, so a row marked
// settable needs a case there.
int IQUORAPI_IMPL::AdapterGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  // Cleared before the checks, so a refused call leaves an empty list and not the rows of an
  // earlier one.
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterFrame(FRAME_ADAPTER, "AdapterGetProperties", id, guard, pos, false);
  if (r != 0) return r;
  const AdapterInfo& A = *m_Adapters[pos];
  const vormlib::ExtendedAdapterInfo& x = A.m_ExtendedInfo;
  const uint32_t caps = A.m_Capabilities;
  const bool sata = (caps & CAP_IS_SATA_RAID) != 0, brevix = (caps & CAP_BREVIX) != 0, mpt = (caps & CAP_MPT) != 0;
  TLX_TRACEF(4, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "controller %d type = %d", id.AdapterID,
             static_cast<int>(x.controllerType()));
  // The settings a setter writes directly are read under their own lock.
  int systemAlarm, writeCache, readAhead;
  {
    // Setters hold only the read side of the snapshot lock and so can run alongside this method;
    // the snapshot lock alone would not keep these three values still. They are copied out so the
    // mutex is released before the rows are built.
    std::lock_guard<std::mutex> lock(m_SettingsMutex);
    systemAlarm = A.m_SystemAlarm;
    writeCache = A.m_WriteCache;
    readAhead = A.m_ReadAhead;
  }
  auto add = [&](QUORPLUGIN::CPropertyInfo& p) { props.push_back(p); };
  // Copies the string into a writable buffer with its own terminating zero, as CreateString is
  // handed a char*. A display of 0 means that SetDisplay is not called.
  auto text = [&](int pid, const std::string& value, int display = 0) {
    QUORPLUGIN::CPropertyInfo p(pid, -1, false);
    std::vector<char> copy(value.begin(), value.end());
    copy.push_back('\0');
    p.CreateString(copy.data());
    if (display) p.SetDisplay(display);
    add(p);
  };
  auto number = [&](int pid, long long value, int display = 0, int units = 0) {
    QUORPLUGIN::CPropertyInfo p(pid, -1, false);
    p.CreateLong(value);
    if (display) p.SetDisplay(display);
    if (units) p.SetUnits(units);
    add(p);
  };
  auto choice = [&](int pid, bool settable, int value, int* list, int count, int display = 0) {
    QUORPLUGIN::CPropertyInfo p(pid, -1, settable);
    p.CreateChoice(value, list, count);
    if (display) p.SetDisplay(display);
    add(p);
  };
  auto range = [&](int pid, bool settable, int value, int lo, int hi, int units = 0) {
    QUORPLUGIN::CPropertyInfo p(pid, -1, settable);
    p.CreateRange(value, lo, hi);
    if (units) p.SetUnits(units);
    add(p);
  };
  // An empty list still yields a row, passed as a null pointer with count 0. These rows are
  // read-only and have display 1.
  auto multi = [&](int pid, std::vector<int> values) {
    QUORPLUGIN::CPropertyInfo p(pid, -1, false);
    p.CreateMultiValue(values.empty() ? nullptr : values.data(), static_cast<int>(values.size()));
    p.SetDisplay(1);
    add(p);
  };

  const char* model = GetControllerName(x.controllerType());
  // Starts from the adapter id and is replaced by the number recorded for the same PCI bus, device
  // and function, unless that is -1. The loop does not stop at a match, so the last one wins.
  int number1001 = id.AdapterID;
  for (const QUORPLUGIN::CAdapterIDInfo& e : m_AdapterIDs)
    if (e.Bus == A.m_PciBus && e.Device == A.m_PciDevice && e.Function == A.m_PciFunction && e.AdapterNumber != -1)
      number1001 = e.AdapterNumber;
  char name[96];
  // The prefix is added only when the model name does not already begin with it, and snprintf cuts
  // the text to 95 characters.
  snprintf(name, sizeof(name), strncmp(model, "DWY", 3) == 0 ? "%s (%d)" : "DWY %s (%d)", model, number1001);
  text(1001, name);
  text(1073, "Orvane Corporation");
  text(1074, model);
  number(1044, A.m_ChannelCount);
  choice(1168, false, A.m_ModelKind, kModelKinds, VormCount(kModelKinds));
  // CAP_BREVIX is tested before CAP_MPT, so an adapter with both bits is shown as 2286.
  choice(1197, false, brevix ? 2286 : mpt ? 2287 : 2288, kAdapterKinds, VormCount(kAdapterKinds), 1);
  if (sata) text(1019, std::string("Intel ") + model);
  // Bus -1 means there is no PCI location, and then all four rows are left out together.
  if (A.m_PciBus != -1) {
    number(1040, A.m_PciBus);
    number(1041, A.m_PciDevice);
    number(1042, A.m_PciFunction);
    number(1003, A.m_PciSlot);
  }
  // Reads a version text out of the info block. strnlen stops at the end of the block, so a text
  // without a terminating zero cannot run past it. MPT adapters have the text translated first.
  auto versionText = [&](size_t at) {
    std::string v(reinterpret_cast<const char*>(x.bytes + at),
                  strnlen(reinterpret_cast<const char*>(x.bytes + at), VORM_EXTENDED_INFO_SIZE - at));
    if (mpt) TranslateVersion(v);
    return v;
  };
  if (caps & 0x8) text(1017, versionText(4));
  text(1018, versionText(36));
  // A driver is listed only when both its name and version are known; the same holds for the
  // second and third driver.
  if (!A.m_DriverName.empty() && !A.m_DriverVersion.empty()) {
    text(1037, A.m_DriverName);
    text(1015, A.m_DriverVersion);
  }
  if (!A.m_Driver2Name.empty() && !A.m_Driver2Version.empty()) {
    text(1055, A.m_Driver2Name);
    text(1057, A.m_Driver2Version);
  }
  if (!A.m_Driver3Name.empty() && !A.m_Driver3Version.empty()) {
    text(1060, A.m_Driver3Name);
    text(1075, A.m_Driver3Version);
  }
  choice(1035, false, sata ? 2119 : 2124, kManagement, VormCount(kManagement));
  const int32_t w68 = vormlib::I32(x.bytes, 68);
  if (w68 > 0) number(1034, w68, 0, 2255);
  if (brevix && A.m_MemorySize > 0) {
    number(1165, static_cast<long long>(A.m_MemorySize), 0, 2256);
    choice(1167, false, A.m_MemoryKind, kMemoryKinds, VormCount(kMemoryKinds));
    if (!A.m_FirmwareText.empty()) text(1021, A.m_FirmwareText);
  }
  // RAID levels, spans, stripes, cache policies, features.
  const uint8_t b83 = x.bytes[83], b85 = x.bytes[85], b93 = x.bytes[93], b94 = x.bytes[94], b95 = x.bytes[95];
  std::vector<int> levels;
  // Remembers the basic levels found so the spanned list can be derived from them: bit 1 is 2010,
  // bit 2 is 2012 and bit 8 is 2017.
  unsigned mask = 0;
  if (b83 & 1) {
    if (b85 & 0x01) levels.push_back(2010), mask |= 1;
    if (b85 & 0x02) levels.push_back(2012), mask |= 2;
    if (caps & 0x200) levels.push_back(2013), mask |= 4;
    if (b85 & 0x08) levels.push_back(2015);
    if (b85 & 0x10) levels.push_back(2016);
    if (b85 & 0x20) levels.push_back(2017), mask |= 8;
    if (b85 & 0x40) levels.push_back(2020);
    if (caps & 0x80) levels.push_back(2021), mask |= 16;
    if (caps & 0x100) levels.push_back(2022), mask |= 32;
  }
  multi(1012, levels);
  std::vector<int> spanned;
  // Spanned levels need both feature bits as well as the basic levels they build on. With mask 3
  // (2010 and 2012) the list is 2071, 2088, 2074; mask 8 alone gives 2079.
  if ((b83 & 0x08) && (b93 & 0x40)) {
    if (mask & 1) {
      spanned.push_back(2071);
      if ((mask & 1) && (mask & 2)) spanned.push_back(2088);
    }
    if ((mask & 1) && (mask & 8)) spanned.push_back(2073);
    if ((mask & 2) && (mask & 1)) spanned.push_back(2074);
    if ((mask & 2) && (mask & 8)) spanned.push_back(2076);
    if ((mask & 8) && (mask & 1)) spanned.push_back(2077);
    if (mask & 8) spanned.push_back(2079);
  }
  multi(1023, spanned);
  std::vector<int> stripes;
  // The codes run on across two bytes: bits 4 to 7 of byte 97 give 2097 to 2100, and bits 0 to 7
  // of byte 98 give 2101 to 2108. Bit 7 of byte 97 is 2097 + 7 - 4 = 2100.
  if (b83 & 0x10) {
    for (int bit = 4; bit < 8; ++bit)
      if (x.bytes[97] & (1 << bit)) stripes.push_back(2097 + bit - 4);
    for (int bit = 0; bit < 8; ++bit)
      if (x.bytes[98] & (1 << bit)) stripes.push_back(2101 + bit);
  }
  multi(1038, stripes);
  std::vector<int> cache;
  if (b83 & 0x08) {
    if (b94 & 0x20) cache.push_back(2134);
    if (b94 & 0x40) cache.push_back(2133);
    if (b94 & 0x80) cache.push_back(2005);
    if (b95 & 0x02) cache.push_back(2210);
    // This policy is offered only while no cluster is active, even if the controller reports it.
    if ((b95 & 0x01) && A.m_ClusterActive == 0) cache.push_back(2209);
    if (b94 & 0x08) cache.push_back(2135);
    if (b94 & 0x10) cache.push_back(2136);
  }
  multi(1013, cache);
  std::vector<int> features;
  if (caps & 0x40) features.push_back(2216);
  if (caps & 0x800) features.push_back(2217);
  if (caps & 0x1000) features.push_back(2218);
  if (caps & 0x10000) features.push_back(2247);
  // Added without a condition, so the feature list is never empty.
  features.push_back(2219);
  if (!brevix) features.push_back(2089);
  multi(1147, features);
  // Only Brevix adapters can change this; for others the row is fixed at 2205 and read-only.
  choice(1024, brevix, brevix ? A.m_Raw56Enabled : 2205, kOnOff, VormCount(kOnOff));
  // Shown only while 1024 is enabled. The upper limit of 254 keeps the setter's v * 60 within 16
  // bits: 254 * 60 = 15240.
  if (brevix && A.m_Raw56Enabled == 2205) range(1166, true, A.m_Raw56Minutes, 1, 254, 2257);
  if ((caps & (0x4000 | 0x200000)) && systemAlarm != 0) choice(1025, true, systemAlarm, kOnOff, VormCount(kOnOff));
  // The same rebuild rate appears under one of two ids. The setter sends the same command for both
  // and only the event differs.
  if (!mpt) range(A.m_HasSpecialOem ? 1180 : 1182, true, x.rebuildRate(), 0, 100, 2263);
  if ((caps & 0x400) && A.m_PatrolReadMode != 0) {
    choice(1076, true, A.m_PatrolReadMode, kPatrolModes, VormCount(kPatrolModes));
    // The limits match the setter, which sends the delay in steps of 4 as one byte: 1016 / 4 =
    // 254.
    if (A.m_PatrolReadDelay >= 0) range(1077, true, A.m_PatrolReadDelay, 4, 1016, 2258);
  }
  if (!A.m_ActivityList.empty()) multi(1063, std::vector<int>(A.m_ActivityList.begin(), A.m_ActivityList.end()));
  if (A.m_FastInit != 0) choice(1141, true, A.m_FastInit, kFastInit, VormCount(kFastInit));
  // Id 255 means there is nothing to show. Capability bit 0x80000 makes the row read-only, and
  // confirmation is asked for only when it can be set.
  if (brevix && A.m_InitiatorId != 255) {
    QUORPLUGIN::CPropertyInfo p(1039, -1, (caps & 0x80000) == 0);
    p.CreateRange(A.m_InitiatorId, 0, 15);
    if ((caps & 0x80000) == 0) p.SetConfirmation(4);
    add(p);
  }
  // SATA adapters take one drive per channel, or 2 in all with capability 0x8000; others take 16
  // per channel, so 4 channels give 64.
  long long maxDrives = sata ? ((caps & 0x8000) ? 2 : A.m_ChannelCount) : static_cast<long long>(A.m_ChannelCount) * 16;
  number(1097, maxDrives, 2);
  long long disks = 0, lds = 0;
  // Only devices of type 0 count as disks, and one in state 2053 is left out.
  for (const PhysicalDriveInfo& p : m_PhysicalDrives)
    if (p.m_Adapter == A.m_Index && p.m_DeviceType == 0 && p.m_State != 2053) ++disks;
  for (const LogicalDriveInfo& l : m_LogicalDrives)
    if (l.m_Adapter == A.m_Index) ++lds;
  // A count that misses what a scan left out is not available until the
  // poll has read it.
  const bool drivesOut = (A.m_LeftOut & kLeftOutDrives) != 0, ldsOut = (A.m_LeftOut & kLeftOutLogicalDrives) != 0;
  number(1204, disks, drivesOut ? 1 : 2);
  number(1098, x.bytes[80], 2);
  number(1205, lds, ldsOut ? 1 : 2);
  char ratio[48];
  // Used against possible, such as 3/64 for 3 disks on 4 channels of 16.
  snprintf(ratio, sizeof(ratio), "%lld/%lld", disks, maxDrives);
  text(1206, ratio, drivesOut ? 1 : 4);
  snprintf(ratio, sizeof(ratio), "%lld/%d", lds, x.bytes[80]);
  text(1207, ratio, ldsOut ? 1 : 4);
  // A spy-managed setting the spy server gave no answer for is not
  // available now: its row says so, with the first choice as placeholder.
  auto spyChoice = [&](int pid, unsigned bit, int value, int* list, int count) {
    // A lost answer makes the row read-only, so the placeholder cannot be mistaken for a value to
    // edit. With the answer present, a value of 0 gives no row at all.
    if (A.m_SpyLost & bit) {
      QUORPLUGIN::CPropertyInfo p(pid, -1, false);
      p.CreateChoice(list[0], list, count);
      p.SetDisplay(1);
      add(p);
    } else if (value != 0) {
      choice(pid, true, value, list, count);
    }
  };
  // A negative value drops the row before spyChoice is asked, so a lost answer shows no
  // placeholder in that case. The next row works the same way.
  if (A.m_AutoRebuild >= 0) spyChoice(1193, kUnreadAutoRebuild, A.m_AutoRebuild, kOnOff, VormCount(kOnOff));
  if (A.m_NewDeviceConfiguration >= 0)
    spyChoice(1071, kUnreadNewDevice, A.m_NewDeviceConfiguration, kNewDevice, VormCount(kNewDevice));
  spyChoice(1056, kUnreadCCState, A.m_CCState, kCheckModes, VormCount(kCheckModes));
  spyChoice(1144, kUnreadBios, A.m_BiosState, kOnOff, VormCount(kOnOff));
  spyChoice(1145, kUnreadStopOnError, A.m_StopOnError, kOnOff, VormCount(kOnOff));
  if (sata) {
    QUORPLUGIN::CPropertyInfo p(1027, -1, true);
    p.CreateChoice(writeCache, kOnOff, VormCount(kOnOff));
    // The confirmation depends on the current state: 1 when the cache is enabled, 3 otherwise.
    p.SetConfirmation(writeCache == 2205 ? 1 : 3);
    add(p);
    choice(1146, true, readAhead, kOnOff, VormCount(kOnOff));
  }
  number(1150, 2048, 1, 2259);
  number(1151, 4294967296LL, 1, 2259);
  if (caps & 0x200000) {
    QUORPLUGIN::CPropertyInfo p(1020, -1, false);
    // Called after m_SettingsMutex has been released, with the copied alarm value, and while the
    // snapshot lock still covers the drive lists. Reading this property therefore also refreshes
    // the buzzer's lists.
    p.CreateBoolean(AlarmSounding(A, systemAlarm));
    p.SetDisplay(1);
    add(p);
  }
  // States 2003 and 2004 hide every battery row. The name, capacity, date and cycle rows also need
  // a cycle count other than 0.
  if (brevix && A.m_BatteryState != 2003 && A.m_BatteryState != 2004) {
    choice(1014, false, A.m_BatteryState, kBatteryStates, VormCount(kBatteryStates));
    choice(1084, false, A.m_BatteryType, kBatteryTypes, VormCount(kBatteryTypes));
    number(1163, A.m_BatteryValue1);
    if (A.m_BatteryCycles != 0) {
      text(1157, A.m_BatteryName);
      number(1158, A.m_BatteryCapacity);
      text(1159, A.m_BatteryDate);
      number(1160, A.m_BatteryCycles, 0, 2265);
    }
  }
  // One check hides or shows both rows, since the setter reads and writes the two values as one
  // page.
  if (A.m_Raw50A >= 0) {
    range(1152, true, A.m_Raw50A, 1, 6);
    range(1153, true, A.m_Raw50B, 1, 6, 2260);
  }
  // One stored value appears under the id that fits the current mode: 1181 in mode 2137, 1184 in
  // mode 2139.
  if (A.m_CCState == 2137 && A.m_Raw164x209 >= 0) range(1181, true, A.m_Raw164x209, 0, 100, 2263);
  if (A.m_CCState == 2139 && A.m_Raw164x209 >= 0) range(1184, true, A.m_Raw164x209, 0, 100, 2263);
  if (A.m_Raw164x65 != 0) choice(1154, true, A.m_Raw164x65, kOnOff, VormCount(kOnOff));
  bool degraded = false, failed = false, unknown = false;
  // Each state from 2227 to 2232 marks the adapter degraded, both ends included.
  for (const PhysicalDriveInfo& p : m_PhysicalDrives)
    if (p.m_Adapter == A.m_Index && p.m_State >= 2227 && p.m_State <= 2232) degraded = true;
  for (const LogicalDriveInfo& l : m_LogicalDrives) {
    if (l.m_Adapter != A.m_Index) continue;
    if (l.m_State == 2141) degraded = true;
    if (l.m_State == 2142) failed = true;
    unknown = unknown || l.m_SpyLost;
  }
  // A logical drive whose state the spy server did not give leaves the
  // summary unknown: not available now, and no list of faults.
  if (unknown) {
    choice(1058, false, 2054, kFaultSummary, VormCount(kFaultSummary), 1);
  } else {
    // A failure outranks degradation in the single summary value, while the list below can name
    // both.
    choice(1058, false, failed ? 2142 : degraded ? 2199 : 2054, kFaultSummary, VormCount(kFaultSummary));
  }
  // With no fault the 1028 row is missing altogether. When failed and degraded are both set it
  // holds 2007 and 2008.
  if (unknown) {
  } else if (failed)
    multi(1028, degraded ? std::vector<int>{2007, 2008} : std::vector<int>{2007});
  else if (degraded)
    multi(1028, {2008});
  LeaveFrame(FRAME_ADAPTER, "AdapterGetProperties", 0);
  return 0;
}

// Holds only the read side of the snapshot lock although it changes settings, so setters can
// overlap each other and readers. Whatever is written directly must therefore have a lock of its
// own.
int IQUORAPI_IMPL::AdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0;
  int r = EnterSetFrame("AdapterSetProperty", id, guard);
  if (r != 0) return r;
  (void)pos;
  r = InternalAdapterSetProperty(id, prop);
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE AdapterSetProperty -> %d", r);
  return r;
}

// Applies the properties in list order and stops at the first failure. Those before it stay
// applied with their events queued, and nothing is rolled back. An empty list returns 0.
int IQUORAPI_IMPL::AdapterSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  TLX::Threading::CSyncGuard guard;
  int r = EnterSetFrame("AdapterSetProperties", id, guard);
  if (r != 0) return r;
  for (QUORPLUGIN::CPropertyInfo& p : props) {
    r = InternalAdapterSetProperty(id, p);
    if (r != 0) break;
  }
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE AdapterSetProperties -> %d", r);
  return r;
}

// Entry of the two setters. It checks the adapter number and the reboot state and takes the read
// lock, but leaves the list lookup to InternalAdapterSetProperty. On a refusal the LEAVE trace is
// done and the lock has not been taken.
int IQUORAPI_IMPL::EnterSetFrame(const char* slot, const QUORPLUGIN::CIdentificationInfo& id,
                                 TLX::Threading::CSyncGuard& guard) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "ENTER %s (%d, %d)", slot, id.AdapterID, id.PropertyID);
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  if (RebootRequired()) {
    LeaveFrame(FRAME_ADAPTER, slot, QUORPLUGIN::PE_REBOOT_REQUIRED);
    return QUORPLUGIN::PE_REBOOT_REQUIRED;
  }
  m_SnapshotLock.ReadLock(guard, -1);
  return 0;
}

// Sends one passthrough page and returns the API's status, with 0 as success. sub2 travels in
// params[0]. The callers here pass direction 1 to read into data and 2 to write from it.
int IQUORAPI_IMPL::RawPage(int adapter, uint32_t command, uint32_t sub1, uint32_t sub2, void* data, uint32_t length,
                           uint32_t direction) {
  VormRawCommand raw;
  // Clears the fields that are not set below, such as the remaining params, so no stack contents
  // reach the controller.
  memset(&raw, 0, sizeof(raw));
  raw.command = command;
  raw.subCommand = sub1;
  raw.params[0] = sub2;
  raw.dataLength = length;
  raw.direction = direction;
  raw.data = data;
  return m_API.Raw(adapter, raw);
}

// Carries out one setting; the caller must already hold the snapshot read lock. Each case sends
// its change and picks an event id. The helpers record a failure in result, failed and status, and
// a break then leads to the common end, which queues the event only if result is still 0.
int IQUORAPI_IMPL::InternalAdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) {
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "ENTER InternalAdapterSetProperty (%d, %d)", id.AdapterID,
             prop.GetID());
  size_t pos = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0) {
    TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE InternalAdapterSetProperty -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  // Not const, because the alarm, write cache and read-ahead cases update the snapshot directly.
  AdapterInfo& A = *m_Adapters[pos];
  const int ai = static_cast<int>(A.m_Index);
  const uint32_t caps = A.m_Capabilities;
  QUORPLUGIN::CEventInfo event;
  event.Severity = 1;
  event.AdapterID = ai;
  event.LocationForm = 0;
  int result = 0;
  const char* failed = nullptr;
  int status = 0;
  // Type 5 is a range and type 2 a choice; another type gives -1, which the cases that check their
  // choices refuse.
  auto value = [&]() -> int {
    return prop.GetType() == 5 ? prop.GetRangeVal() : prop.GetType() == 2 ? prop.GetChoiceVal() : -1;
  };
  auto onOff = [&](int v) { return v == VAL_ENABLED || v == VAL_DISABLED; };
  const int pid = prop.GetID();
  const int v = value();
  auto command = [&](const char* name, int code, int p1, int p2, int length, void* data) {
    status = m_API.Command(code, ai, p1, p2, length, data);
    if (status != 0) {
      failed = name;
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return status == 0;
  };
  auto page = [&](const char* name, uint32_t c, uint32_t s1, uint32_t s2, void* data, uint32_t length,
                  uint32_t direction) {
    status = RawPage(ai, c, s1, s2, data, length, direction);
    if (status != 0) {
      failed = name;
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return status == 0;
  };
  // Spy calls fail on a negative answer, unlike the two helpers above, where a status other than 0
  // is a failure.
  auto spy = [&](const char* name, int answer) {
    if (answer < 0) {
      failed = name;
      status = answer;
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    return answer >= 0;
  };
  switch (pid) {
    case 1024: {
      // Held from the read to the write, and shared with 1193, which changes another bit of the
      // same 128-byte page. Without it two setters could read the same page and the later write
      // would undo the earlier change.
      std::lock_guard<std::mutex> lock(m_PageMutex);
      uint8_t buf[128];
      memset(buf, 0, sizeof(buf));
      if (!page("ISSUE_VORMLIB_PASSTHRU", 200, 208, 0, buf, 128, 1)) break;
      uint32_t w = vormlib::U32(buf, 0);
      // Only bit 0x400000 of the first word changes; the rest of the page goes back as it was
      // read.
      w = v == VAL_DISABLED ? (w & ~0x400000u) : (w | 0x400000u);
      vormlib::PutU32(buf, 0, w);
      if (!page("ISSUE_VORMLIB_PASSTHRU", 200, 209, 0, buf, 128, 2)) break;
      event.EventID = v == VAL_DISABLED ? 10036 : 10035;
      break;
    }
    case 1025:
      // A value outside the choices sends nothing and queues nothing.
      if (!onOff(v)) {
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
        break;
      }
      // With capability 0x4000 the controller has its own beeper and gets a command. Otherwise the
      // alarm is a stored setting, kept in the configuration, the snapshot and the buzzer record.
      if (caps & 0x4000) {
        if (v == VAL_ENABLED ? !command("SET_BEEP_ON", VORM_SET_BEEP_ON, 0, 0, 0, nullptr)
                             : !command("SET_BEEP_OFF", VORM_SET_BEEP_OFF, 0, 0, 0, nullptr))
          break;
      } else {
        // Stored first, so a failed save leaves the snapshot and the buzzer as they were.
        if (SetConfigValue(A.m_Index, "SystemAlarm", v) != 0) {
          result = QUORPLUGIN::PE_ERROR;
          break;
        }
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        A.m_SystemAlarm = v;
        // Taken while m_SettingsMutex is held, which fixes the order as settings, then buzzer.
        // Taking them the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> buzzer(m_BuzzerMutex);
        for (CSystemBuzzer& b : m_Buzzers)
          if (b.m_Adapter == A.m_Index) {
            b.m_AlarmState = v;
            break;
          }
      }
      event.EventID = v == VAL_ENABLED ? 10004 : 10005;
      break;
    case 1027:
    case 1146: {
      if (!onOff(v)) {
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
        break;
      }
      const bool cache = pid == 1027;
      if (SetConfigValue(A.m_Index, cache ? "WriteCache" : "ReadAhead", v) != 0) {
        result = QUORPLUGIN::PE_ERROR;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(m_SettingsMutex);
        (cache ? A.m_WriteCache : A.m_ReadAhead) = v;
      }
      // Passes the new setting on to the drives of this adapter. The write cache goes only to
      // devices of type 0, read-ahead to all device types.
      for (const PhysicalDriveInfo& p : m_PhysicalDrives) {
        if (p.m_Adapter != A.m_Index) continue;
        if (cache && p.m_DeviceType != 0) continue;
        if (cache)
          SetPhysicalWriteCache(ai, static_cast<int>(p.m_Channel), static_cast<int>(p.m_Target),
                                static_cast<int>(p.m_Lun), v == VAL_ENABLED);
        else
          SetPhysicalReadAhead(ai, static_cast<int>(p.m_Channel), static_cast<int>(p.m_Target),
                               static_cast<int>(p.m_Lun), v == VAL_ENABLED);
      }
      event.EventID = cache ? (v == VAL_ENABLED ? 10024 : 10025) : (v == VAL_ENABLED ? 10026 : 10027);
      break;
    }
    case 1039: {
      uint8_t b = static_cast<uint8_t>(v);
      if (!command("GETSET_INITIATOR_ID, SET_INITIATOR_ID", VORM_GETSET_INITIATOR_ID, 1, 0, 1, &b)) break;
      event.EventID = 10013;
      break;
    }
    case 1056: {
      // Refused while activity 2154 or 2268 is running. The direct return comes before anything is
      // sent and queues no event.
      if (std::find(A.m_ActivityList.begin(), A.m_ActivityList.end(), 2154) != A.m_ActivityList.end() ||
          std::find(A.m_ActivityList.begin(), A.m_ActivityList.end(), 2268) != A.m_ActivityList.end())
        return QUORPLUGIN::PE_ADAPTER_BUSY;
      if (caps & CAP_IS_SATA_RAID) {
        // Both paths use the same coding, 0 for 2139 and 1 for the other mode, but SATA adapters
        // go through the spy server and Brevix ones through a page.
        if (!spy("spy__set_CCState", spy__set_CCState(0, v == 2139 ? 0 : 1))) break;
      } else if (caps & CAP_BREVIX) {
        uint8_t b = v == 2139 ? 0 : 1;
        if (!page("ISSUE_VORMLIB_PASSTHRU", 164, 64, 1, &b, 1, 2)) break;
      }
      event.EventID = v == 2139 ? 10052 : 10050;
      break;
    }
    case 1071:
      if (!spy("spy__set_NewDeviceConfiguration", spy__set_NewDeviceConfiguration(0, v == 2086 ? 0 : 1))) break;
      event.EventID = v == 2086 ? 10016 : 10017;
      break;
    case 1076: {
      // Maps the mode to its byte: 2173 is sent as 1, 2206 as 0xFF and 2174 as 0.
      uint8_t b = v == 2173 ? 1 : v == 2206 ? 0xFF : 0;
      if (!command("PATROL_READ_OPERATION, SET_MODE", VORM_PATROL_READ_OPERATION, 1, 0, 1, &b)) break;
      event.EventID = v == 2173 ? 10008 : v == 2206 ? 10007 : 10009;
      break;
    }
    case 1077: {
      uint8_t b = 0;
      if (v != 0) {
        // The delay is sent in steps of 4, rounded down: 30 gives 7, and 5000 is first cut to 1016
        // and gives 254. A small value such as 3 becomes 1, because 0 is kept for a requested
        // delay of 0.
        int d = std::min(v, 1016) / 4;
        b = static_cast<uint8_t>(d == 0 ? 1 : d);
      }
      if (!command("PATROL_READ_OPERATION, SET_DELAY", VORM_PATROL_READ_OPERATION, 3, 0, 1, &b)) break;
      event.EventID = 10010;
      break;
    }
    case 1141: {
      // A value outside the two choices sends nothing and queues nothing.
      if (v != 2183 && v != 2185) {
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
        break;
      }
      uint8_t b = v == 2183 ? 1 : 0;
      if (!command("GETSET_FAST_INIT, SET_FAST_INIT", VORM_GETSET_FAST_INIT, 1, 0, 1, &b)) break;
      event.EventID = v == 2183 ? 10012 : 10011;
      break;
    }
    case 1144:
      // Enabled is sent as 0 here, as it is for 1145 and for 1193 over the spy server, while 1149
      // sends enabled as 1. The coding cannot be copied from one case to another.
      if (!spy("spy__set_BiosState", spy__set_BiosState(0, v == VAL_ENABLED ? 0 : 1))) break;
      event.EventID = v == VAL_ENABLED ? 10020 : 10021;
      break;
    case 1145:
      if (!spy("spy__set_StopOnError", spy__set_StopOnError(0, v == VAL_ENABLED ? 0 : 1))) break;
      event.EventID = v == VAL_ENABLED ? 10022 : 10023;
      break;
    case 1149:
      if (!spy("spy__Set_AutoResume", spy__set_AutoResume(0, v == VAL_ENABLED ? 1 : 0))) break;
      event.EventID = v == VAL_ENABLED ? 10028 : 10029;
      break;
    case 1152:
    case 1153: {
      // Both bytes are read and written together, so the lock keeps a change of 1152 from being
      // undone by one of 1153 at the same time.
      std::lock_guard<std::mutex> lock(m_PairPageMutex);
      uint8_t buf[2] = {0, 0};
      if (!page("ISSUE_VORMLIB_PASSTHRU", 50, 0, 0, buf, 2, 1)) break;
      // 1152 is byte 0 and 1153 is byte 1; the other byte goes back as read.
      buf[pid == 1152 ? 0 : 1] = static_cast<uint8_t>(v);
      if (!page("ISSUE_VORMLIB_PASSTHRU", 51, 0, 0, buf, 2, 2)) break;
      event.EventID = pid == 1152 ? 10030 : 10031;
      break;
    }
    case 1154: {
      uint8_t b = v == VAL_ENABLED ? 1 : 0;
      if (!page("ISSUE_VORMLIB_PASSTHRU", 164, 65, 1, &b, 1, 2)) break;
      event.EventID = v == VAL_ENABLED ? 10033 : 10034;
      break;
    }
    case 1166: {
      uint8_t buf[3] = {0, 0, 0};
      if (!page("ISSUE_VORMLIB_PASSTHRU", 56, 2, 0, buf, 3, 1)) break;
      // The first two bytes take the value times 60, so 30 is sent as 1800. The page is read first
      // so that the third byte keeps its value.
      vormlib::PutU16(buf, 0, static_cast<uint16_t>(v * 60));
      if (!page("ISSUE_VORMLIB_PASSTHRU", 56, 3, 0, buf, 3, 2)) break;
      event.EventID = 10037;
      break;
    }
    case 1180:
    case 1182: {
      uint8_t b = static_cast<uint8_t>(v);
      if (!command("SET_REBUILD_RATE", VORM_SET_REBUILD_RATE, 0, 0, 1, &b)) break;
      event.EventID = pid == 1180 ? 10061 : 10006;
      break;
    }
    case 1181:
    case 1184: {
      uint8_t b = static_cast<uint8_t>(v);
      // Both ids write the same byte on the controller; the id only decides which event is queued.
      if (!page("ISSUE_VORMLIB_PASSTHRU", 164, 210, 0, &b, 1, 2)) break;
      event.EventID = pid == 1181 ? 10032 : 10690;
      break;
    }
    case 1193:
      if (caps & CAP_IS_SATA_RAID) {
        if (!spy("spy__set_AutoRebuild", spy__set_AutoRebuild(0, v == VAL_ENABLED ? 0 : 1))) break;
        event.EventID = v == VAL_ENABLED ? 10014 : 10015;
      } else if (caps & CAP_BREVIX) {
        // The same lock as for 1024, since this changes bit 0x20 of byte 4 in the page that case
        // also rewrites.
        std::lock_guard<std::mutex> lock(m_PageMutex);
        uint8_t buf[128];
        memset(buf, 0, sizeof(buf));
        if (!page("ISSUE_VORMLIB_PASSTHRU", 200, 208, 0, buf, 128, 1)) break;
        if (v == VAL_DISABLED)
          buf[4] &= static_cast<uint8_t>(~0x20);
        else
          buf[4] |= 0x20;
        if (!page("ISSUE_VORMLIB_PASSTHRU", 200, 209, 0, buf, 128, 2)) break;
        event.EventID = v == VAL_DISABLED ? 10015 : 10014;
      }
      break;
    default: result = QUORPLUGIN::PE_INVALID_PROPERTY;
  }
  // failed is set only by the command, page and spy helpers, so refused values and failed
  // configuration saves do not show up in this trace.
  if (failed != nullptr) {
    TLX_TRACEF(16, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "InternalAdapterSetProperty: %s failed, error code = %d",
               failed, status);
  }
  if (result == 0) {
    // Stamped after the setting has gone through. The events lock is taken last, inside the
    // snapshot lock, and held just for the append.
    event.Time = TLXX::CSystemTime_Lx::Now();
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    m_OperationEvents.push_back(event);
  }
  TLX_TRACEF(2, TLX_MODULE_INFO_DWYVormLib, SRC_ADAPTER, "LEAVE InternalAdapterSetProperty -> %d", result);
  return result;
}

// Returns a copy made under the read lock, so the caller can use it without a lock. The queue is
// not emptied, and a second call returns the same events again.
std::vector<QUORPLUGIN::CEventInfo> IQUORAPI_IMPL::OperationEvents() {
  TLX::Threading::CSyncGuard guard;
  m_OperationEventsLock.ReadLock(guard, -1);
  return m_OperationEvents;
}

}  // namespace NAMESPACE_DWYVormLib
