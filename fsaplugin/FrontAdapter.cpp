// Adapter slots: parameters, the 43 properties, the six settings, the
// operations with their checks, deleting all logical drives and spares, the
// library-tree searches and the task tests.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "Enclosure.h"
#include "Front.h"
#include "LogicalDrive.h"
#include "tlx/exceptions.h"

namespace RIVFRONT_NAMESPACE {

namespace {

// Answers the host's adapter calls: limits, properties, settings and operations. A slot turns the
// adapter index into a CController of the snapshot, reads it under m_Lock, and goes to the library
// through m_Lib only where a fresh answer or a change is needed. Slots that wait for both locks
// take m_LibLock before m_Lock; m_ListLock is held briefly inside them for snapshot fields that
// readers also write, such as AlarmState. Deletions and task checks work on the library's own
// object tree under m_System, which the recursive searches near the end walk. Exceptions caught in
// the slots turn into PE_COMMAND_ERROR.
const char* const SRC_ADAPTER = RIVFRONT_SOURCE("Adapter");

using AdapterListGuard = std::lock_guard<std::recursive_mutex>;

// The first entry means on and the second off: a setter treats 2205 as on and any other choice as
// off. The lengths of these tables are repeated as literal counts in the addChoice calls, so a new
// entry needs its count changed there too.
int kOnOff[] = {2205, 2206};
// AdapterGetProperties picks its value from the first five entries; the last two are only offered
// as possible choices.
int kBatteryStates[] = {2058, 2066, 2065, 2067, 2142, 2003, 2004};
int kCheckModes[] = {2139, 2137};
int kTaskRates[] = {2282, 2283, 2281};
int k1197[] = {2292, 2293};
int kAdapterChannelSpeeds[] = {2124, 2223};
// 2054 is reported when nothing is wrong, 2199 for a problem alone, and 2142 as soon as a logical
// drive is degraded.
int kStatusSummary[] = {2054, 2199, 2142};

// Only writes the trace line. The caller still has to return the matching code itself, so the text
// and the returned constant must be kept in step by hand.
void leaveAdapter(const char* slot, const char* result) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("LEAVE %s -> %s", slot, result);
}

// A negative display or units means "do not set", which leaves whatever the CPropertyInfo
// constructor chose. That is why callers pass -1 for display when they only want to give units.
QUORPLUGIN::CPropertyInfo adapterProperty(int id, bool settable = false, int display = -1, int units = -1) {
  QUORPLUGIN::CPropertyInfo p(id, -1, settable);
  if (display >= 0) p.SetDisplay(display);
  if (units >= 0) p.SetUnits(units);
  return p;
}

// The text is copied with its terminator into a writable buffer, so four characters make five
// bytes. The text must not be null, as strlen reads it.
void addText(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, const char* text, int display = -1) {
  QUORPLUGIN::CPropertyInfo p = adapterProperty(id, false, display);
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  p.CreateString(copy.data());
  out.push_back(p);
}

void addLong(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, long long value, int display = -1,
             int units = -1) {
  QUORPLUGIN::CPropertyInfo p = adapterProperty(id, false, display, units);
  p.CreateLong(value);
  out.push_back(p);
}

// The values are taken by copy so that data() gives a writable pointer. An empty list still
// produces a property, with a count of 0 and a data pointer that may be null.
void addMulti(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, std::vector<int> values, int display = -1) {
  QUORPLUGIN::CPropertyInfo p = adapterProperty(id, false, display);
  p.CreateMultiValue(values.data(), static_cast<int>(values.size()));
  out.push_back(p);
}

// The value is passed on without being compared with the choices, and count must not exceed the
// length of the array behind the pointer.
void addChoice(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, int value, int* choices, int count,
               bool settable = false, int display = -1) {
  QUORPLUGIN::CPropertyInfo p = adapterProperty(id, settable, display);
  p.CreateChoice(value, choices, count);
  out.push_back(p);
}

void addBool(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, bool value, int display = -1) {
  QUORPLUGIN::CPropertyInfo p = adapterProperty(id, false, display);
  p.CreateBoolean(value);
  out.push_back(p);
}

// Addresses the adapter as a whole. Elsewhere in this code the third field carries a logical drive
// ID, and the fourth and fifth carry channel and device.
Addr adapterAddr(uint32_t index) { return Addr(index, kNotSet, kNotSet, kNotSet, kNotSet); }

// Rows are filled by position, so the order of the fields matters. Two names do not follow their
// target: word9 ends up in OperationGroup and word10 in Word11.
struct OperationRow {
  int id, type, parameters, access, job, confirmation, word9, word10, action;
};
// The order here is the order the host sees. Rows of type 2 are run by AdapterExecuteOperation,
// which refuses other types; the two rows of type 3 take one parameter and are run by
// AdapterExecuteAdvancedOperation.
const OperationRow kAdapterOperations[] = {
    {5000, 2, 0, 1, 1, 10, 0, 1, 0},         {5004, 2, 0, 2, 1, 13, 0, 1, 0},
    {5001, 2, 0, 2, 1, 10, 0, 1, 0},         {5002, 2, 0, 2, 1, 10, 0, 1, 0},
    {5021, 3, 1, 1, 1, 10, 20013, 1, 20107}, {5022, 3, 1, 1, 1, 10, 20013, 1, 20107},
    {8026, 2, 0, 2, 1, 13, 0, 1, 20106},
};

QUORPLUGIN::COperationInfo operationOf(const OperationRow& row) {
  QUORPLUGIN::COperationInfo op;
  op.OperationID = row.id;
  op.Type = row.type;
  op.ParameterCount = row.parameters;
  op.AccessType = row.access;
  op.JobType = row.job;
  op.Word6 = op.Word7 = op.Word8 = 0;
  op.ConfirmationType = row.confirmation;
  op.OperationGroup = row.word9;
  op.Word11 = row.word10;
  op.ActionType = row.action;
  return op;
}

// The walk of the tree searches: a copy of the child list, depth first.
template <typename Match>
void searchTree(RaidObject* node, const char* className, const Match& match, bool firstOnly, RaidObject*& found) {
  // The node passed in is not tested itself, only what lies below it. A null node ends the walk
  // and leaves found as it was, so a search from a null root answers null.
  if (!node) return;
  const std::vector<RaidObject*> children = node->getChildren();
  for (RaidObject* child : children) {
    // The class test has to come before match, because the match functions cast the object to that
    // class without a check of their own.
    if (child && child->isInstanceOf(className) && match(child)) {
      found = child;
      if (firstOnly) return;
    }
    // The walk goes on below a child even if that child matched. Without firstOnly each later
    // match replaces the earlier one: if A matches and then its later sibling B does too, the
    // answer is B.
    searchTree(child, className, match, firstOnly, found);
    if (firstOnly && found) return;
  }
}

// An object without an adapter gets kNotSet, so it compares unequal to a real adapter index and no
// caller has to test for null first.
uint32_t adapterIdOf(Adapter* a) { return a ? static_cast<uint32_t>(a->getAdapterID()) : kNotSet; }

}  // namespace

// ---------------------------------------------------------------------------
// Parameters and properties.

int IQUORAPI_IMPL::AdapterGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& out) {
  const char* slot = "AdapterGetParameters";
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  // A nonzero result is already the code for the host and is returned unchanged, here before any
  // lock is taken.
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, slot, index)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    // The pointer leads into the snapshot, so it may be used only while guard holds m_Lock.
    if (int leave = FindSlotTarget(SRC_ADAPTER, slot, index, &c)) return leave;
    const uint32_t channels = static_cast<uint32_t>(c->Channels.size());
    int32_t* w = out.Words;
    w[0] = static_cast<int32_t>(channels);
    // The upper bound of device places, not the number of drives present: 2 channels with 15
    // device IDs each give 30. Property 1097 is worked out the same way.
    w[1] = static_cast<int32_t>(channels * c->DeviceIdCount);
    w[2] = static_cast<int32_t>(c->MaximumTotalLogicalDrives);
    w[3] = static_cast<int32_t>(c->MaximumSpannedVolumeMembers);
    // For one vendor string the member limit is the number of device IDs; the others report the
    // controller's own limit.
    w[4] = static_cast<int32_t>(c->Vendor == "QZR" ? c->DeviceIdCount : c->MaximumLogicalDriveMembers);
    w[5] = w[6] = w[7] = w[8] = 0;
    w[9] = w[10] = 1;
    w[11] = c->FeatureClustering ? 1 : 0;
    w[12] = 1;
    // This has to stay after the general filling, because it overwrites words 2 to 4, 10 and 12.
    // Word 9 keeps its 1 in both cases.
    if (RIVFRONT_TEVO) {
      w[2] = 2;
      w[3] = 2;
      w[4] = 4;
      w[10] = w[12] = 0;
    }
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Builds the list from the snapshot in a fixed order and leaves out properties the controller does
// not have. Only the alarm state is asked from the library, and three settings come from
// GetConfigValue. The list is empty on every failing exit: it is cleared at the start and again
// when an exception interrupts the filling.
int IQUORAPI_IMPL::AdapterGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  const char* slot = "AdapterGetProperties";
  out.clear();
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, slot, index)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_ADAPTER, slot, index, &c)) return leave;
    const uint32_t channels = static_cast<uint32_t>(c->Channels.size());
    // The index is the fallback number. An entry at the same PCI bus, device and function replaces
    // it unless its AdapterNumber is -1: index 0 with a matching entry numbered 2 is shown as
    // "(2)". The loop does not stop at a match, so the last one counts.
    int number = static_cast<int>(index);
    for (const QUORPLUGIN::CAdapterIDInfo& a : m_AdapterIDs)
      if (static_cast<uint32_t>(a.Bus) == c->PciBus && static_cast<uint32_t>(a.Device) == c->PciDevice &&
          static_cast<uint32_t>(a.Function) == c->PciFunction && a.AdapterNumber != -1)
        number = a.AdapterNumber;
    // One buffer serves all the composed texts, so each must be handed to addText before the next
    // is written. snprintf cuts longer texts to 511 characters plus the terminator.
    char text[512];
    std::snprintf(text, sizeof text, "%s %s (%d)", c->Vendor.c_str(), c->Model.c_str(), number);
    addText(out, 1001, text);
    addText(out, 1073, c->Vendor.c_str());
    addText(out, 1074, c->Model.c_str());
    if (c->FeatureCacheSupport) addMulti(out, 1013, {2134, 2133, 2211, 2209, 2210}, 1);
    addChoice(out, 1197, RIVFRONT_TEVO ? 2293 : 2292, k1197, 2, false, 1);
    if (!RIVFRONT_TEVO) {
      if (c->Vendor == "QZR") addBool(out, 1129, true, 1);
      addLong(out, 1198, 10, 1);
      addLong(out, 1199, c->ReservedInBeginning, 1, 2259);
      addLong(out, 1200, c->ReservedInEnd, 1, 2259);
    }
    // Each feature flag is paired with the value the host knows it by, and the reported order is
    // the order of the rows. A controller with no flag set still gets property 1012, with an empty
    // list.
    std::vector<int> levels;
    const struct {
      bool on;
      int value;
    } levelBits[] = {
        {c->FeatureRaid0 != 0, 2010},         {c->FeatureRaid1 != 0, 2012},        {c->FeatureRaid1E != 0, 2013},
        {c->FeatureRaid5 != 0, 2017},         {c->FeatureRaid5EE != 0, 2019},      {c->FeatureRaid6 != 0, 2020},
        {c->FeatureRaid10 != 0, 2021},        {c->FeatureRaid50 != 0, 2022},       {c->FeatureRaid60 != 0, 2023},
        {c->FeatureSpannedVolume != 0, 2024}, {c->FeatureSimpleVolume != 0, 2025}, {c->FeatureRaidVolume != 0, 2000}};
    for (const auto& b : levelBits)
      if (b.on) levels.push_back(b.value);
    addMulti(out, 1012, levels, 1);
    addMulti(out, 1147, {2217}, 1);
    addLong(out, 1044, channels);
    // A size of zero is left out instead of being shown as 0.
    if (c->InstalledMem != 0) addLong(out, 1034, c->InstalledMem, -1, 2255);
    if (!RIVFRONT_TEVO) addLong(out, 1021, c->ControllerSerial);
    std::vector<int> stripes;
    // Tests the powers of two from 1 to 512 against the controller's limits, both ends included. A
    // minimum of 16 and a maximum of 128 accept k = 4 to 7, which gives 2098 to 2101.
    for (uint32_t k = 0; k <= 9; ++k)
      if (c->MinimumStripeSize <= (1u << k) && c->MaximumStripeSize >= (1u << k)) stripes.push_back(2094 + int(k));
    addMulti(out, 1038, stripes, 1);
    // The values are not one unbroken run (2071 to 2079, then 2294 to 2298), so they are listed in
    // pairs and not computed from a position.
    std::vector<int> morphs;
    const struct {
      bool on;
      int value;
    } morphBits[] = {{c->FeatureMorphRaid0ToRaid0 != 0, 2071},  {c->FeatureMorphRaid0ToRaid10 != 0, 2072},
                     {c->FeatureMorphRaid0ToRaid5 != 0, 2073},  {c->FeatureMorphRaid1ToRaid0 != 0, 2074},
                     {c->FeatureMorphRaid1ToRaid10 != 0, 2075}, {c->FeatureMorphRaid1ToRaid5 != 0, 2076},
                     {c->FeatureMorphRaid5ToRaid0 != 0, 2077},  {c->FeatureMorphRaid5ToRaid10 != 0, 2078},
                     {c->FeatureMorphRaid5ToRaid5 != 0, 2079},  {c->FeatureMorphRaid10ToRaid0 != 0, 2294},
                     {c->FeatureMorphRaid10ToRaid5 != 0, 2295}, {c->FeatureMorphRaid50ToRaid0 != 0, 2296},
                     {c->FeatureMorphRaid50ToRaid1 != 0, 2297}, {c->FeatureMorphRaid50ToRaid10 != 0, 2298}};
    for (const auto& b : morphBits)
      if (b.on) morphs.push_back(b.value);
    addMulti(out, 1023, morphs, 1);
    // Version and build are joined, so version "4.1" with build 902 reads "4.1 (902)". With an
    // empty version the property is dropped, even if a build number is there. The two blocks below
    // follow the same rule.
    if (!c->FW.IsEmpty()) {
      std::snprintf(text, sizeof text, "%s (%d)", c->FW.c_str(), static_cast<int>(c->FirmwareBuild));
      addText(out, 1017, text);
    }
    if (!c->BIOS.IsEmpty()) {
      std::snprintf(text, sizeof text, "%s (%d)", c->BIOS.c_str(), static_cast<int>(c->BiosBuild));
      addText(out, 1018, text);
    }
    if (!c->Drive.IsEmpty()) {
      std::snprintf(text, sizeof text, "%s (%d)", c->Drive.c_str(), static_cast<int>(c->DriverBuild));
      addText(out, 1015, text);
    }
    addLong(out, 1040, c->PciBus);
    addLong(out, 1041, c->PciDevice);
    addLong(out, 1042, c->PciFunction);
    addLong(out, 1098, c->MaximumTotalLogicalDrives, 2);
    const int logical = static_cast<int>(c->LogicalDrives.size());
    addLong(out, 1205, logical, 2);
    // Used against possible, as one text: 3 logical drives with a limit of 24 read "3/24".
    // Property 1206 below does the same for hard drives.
    std::snprintf(text, sizeof text, "%d/%d", logical, static_cast<int>(c->MaximumTotalLogicalDrives));
    addText(out, 1207, text, 4);
    const uint32_t slots = channels * c->DeviceIdCount;
    addLong(out, 1097, slots, 2);
    // Hard drives are held per channel, so the total has to be summed over all of them.
    int drives = 0;
    for (const CChannel* ch : c->Channels) drives += static_cast<int>(ch->HardDrives.size());
    addLong(out, 1204, drives, 2);
    std::snprintf(text, sizeof text, "%d/%d", drives, static_cast<int>(slots));
    addText(out, 1206, text, 4);
    addLong(out, 1150, 2048, 1, 2259);
    // This is 2 to the power of 32, one more than 32 bits can hold, so it needs the LL suffix and
    // the long long parameter of addLong.
    addLong(out, 1151, 4294967296LL, 1, 2259);
    addBool(out, 1024, true);

    // The alarm state is asked afresh; the library's answer lands in the
    // snapshot under the list lock, as other readers may look at it. While
    // the poll has the library (and its tree may be rebuilt) the read does
    // not wait for it: the state the last rescan read stands.
    EnumAlarmState alarm = EnumAlarmState(0);
    {
      AdapterListGuard lists(m_ListLock);
      alarm = EnumAlarmState(c->AlarmState);
    }
    TLX::Threading::CSyncGuard library;
    // The timeout of 0 also matters for lock order. m_Lock is already held here, while the setting
    // and executing slots take m_LibLock first and m_Lock second; waiting at this point would take
    // the two the other way round and could deadlock.
    const bool asked = m_Lib && m_LibLock.ReadLock(library, 0);
    // Ret(-2) stands for "not asked". Being nonzero, it keeps the stored alarm state from being
    // overwritten below, and since asked is false it is not traced as a library error.
    Ret r = asked ? m_Lib->getAlarmState(adapterAddr(index), alarm) : Ret(-2);
    library.Release();
    if (asked && r.getReturn() != 0) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
          .Printf("AdapterGetProperties (getAlarmState) Ret: %d APIRet: %d", r.getReturn(), r.getAPIReturn());
    }
    // These are the defaults, and each stays in force when GetConfigValue returns nonzero for its
    // key. Both arrays go by the same position: check mode, init mode, task rate.
    int settings[3] = {2139, 2058, 2282};
    const char* keys[3] = {"CheckMode", "InitMode", "TaskRate"};
    for (int k = 0; k < 3; ++k) {
      int value = 0;
      if (GetConfigValue(index, keys[k], value) == 0) settings[k] = value;
    }
    uint32_t alarmState = 0;
    {
      AdapterListGuard lists(m_ListLock);
      // m_Lock is held only for reading here, so other readers may be in the same place;
      // m_ListLock is what makes these writes exclusive. The alarm state is copied out so that the
      // code below can use it without the lock.
      if (r.getReturn() == 0) c->AlarmState = static_cast<uint32_t>(alarm);
      alarmState = c->AlarmState;
      c->CheckMode = static_cast<uint32_t>(settings[0]);
      c->InitMode = static_cast<uint32_t>(settings[1]);
      c->TaskRate = static_cast<uint32_t>(settings[2]);
    }
    // State 0 means there is no alarm to show, so the property is left out. State 2 is off and
    // every other state is on, including the 3 and 4 that the alarm operations set.
    if (alarmState != 0) addChoice(out, 1025, alarmState == 2 ? 2206 : 2205, kOnOff, 2, true);
    if (c->OemQzr) addChoice(out, 1076, c->DataScrubbingActive ? 2205 : 2206, kOnOff, 2, true);
    if (c->FeatureCopyBack) addChoice(out, 1195, c->CopyBackEnabled ? 2205 : 2206, kOnOff, 2, true);
    addChoice(out, 1056, settings[0], kCheckModes, 2, true);
    // 2058 is always offered. The host may change the setting only if the controller adds at least
    // one more mode, since a single choice leaves nothing to select.
    std::vector<int> initModes{2058};
    if (c->FeatureBuildQuick) initModes.push_back(2183);
    if (c->FeatureBuildClear) initModes.push_back(2184);
    addChoice(out, 1141, settings[1], initModes.data(), static_cast<int>(initModes.size()), initModes.size() > 1);
    addChoice(out, 1180, settings[2], kTaskRates, 3, true);
    addMulti(out, 1063, {2152});
    // Status 4 drops both battery properties. AdapterGetOperations hides the battery operations on
    // the same test, so the two should be changed together.
    if (c->BatteryStatus != 4) {
      int battery = 2058;
      // The order sets the priority: a needed recondition hides a temperature warning, which hides
      // the plain status. Status 7 with a temperature warning is therefore reported as 2065, not
      // 2067.
      if (c->BatteryReconditionRequired)
        battery = 2066;
      else if (c->BatteryTempWarning)
        battery = 2065;
      else if (c->BatteryStatus == 7)
        battery = 2067;
      else if (c->BatteryStatus == 6 && m_BatteryStableCount != 0)
        battery = 2142;
      addChoice(out, 1014, battery, kBatteryStates, 7);
      addLong(out, 1160, c->BatteryFullCapacity, -1, 2265);
    }
    CChannel* first = nullptr;
    // Channel 0 speaks for the whole adapter. Speeds 3 to 7 give 2124 and anything else gives
    // 2223; without that channel the property is left out.
    if (FindChannel(m_Rivlib, first, index, 0) == 0 && first)
      addChoice(out, 1035, first->ChannelSpeed >= 3 && first->ChannelSpeed <= 7 ? 2124 : 2223, kAdapterChannelSpeeds,
                2);
    bool degraded = false, problem = false;
    if (m_Rivlib)
      for (const CController* k : m_Rivlib->Controllers) {
        // Controllers are matched by their ID, not by their position in the list.
        if (k->ID != index) continue;
        for (const CChannel* ch : k->Channels)
          for (const CHardDrive* d : ch->HardDrives)
            if (d->SmartError) problem = true;
        // State 1 counts as degraded and state 2 as normal; every other state counts as a problem,
        // as does a hard drive with SmartError.
        for (const CLogicalDrive* l : k->LogicalDrives) {
          if (l->State == 1)
            degraded = true;
          else if (l->State != 2)
            problem = true;
        }
      }
    std::vector<int> details;
    int summary = 2054;
    // Degraded decides the summary even when there is also a problem, but the details name both. A
    // logical drive in state 1 plus a drive with SmartError gives 2142 with details 2007 and 2008.
    // With neither, property 1028 is not reported.
    if (degraded) {
      summary = 2142;
      details.push_back(2007);
      if (problem) details.push_back(2008);
    } else if (problem) {
      summary = 2199;
      details.push_back(2008);
    }
    addChoice(out, 1058, summary, kStatusSummary, 3);
    if (!details.empty()) addMulti(out, 1028, details);
    return 0;
  } catch (...) {
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Settings.

int IQUORAPI_IMPL::InternalAdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id,
                                              QUORPLUGIN::CPropertyInfo& property) {
  // Takes neither m_LibLock nor m_Lock itself: the caller must hold both, as the two slots below
  // do. The controller is looked up on each call, so an unknown index ends here with
  // PE_INVALID_ADAPTER_ID.
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  CController* c = nullptr;
  if (FindController(m_Rivlib, c, index) != 0) return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  const Addr at = adapterAddr(index);
  // The text must hold exactly two %d, for the library's return and the API's return, in that
  // order.
  auto failed = [](const char* text, const Ret& r) {
    TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf(text, r.getReturn(), r.getAPIReturn());
    return QUORPLUGIN::PE_COMMAND_ERROR;
  };
  const int id_ = property.GetID();
  switch (id_) {
    case 1025: {
      const bool on = property.GetChoiceVal() == 2205;
      TLX_TRACE(4, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
          .Printf(on ? "AdapterSetProperty() setAlarmState Adp: %d to ENABLED"
                     : "AdapterSetProperty() setAlarmState Adp: %d to DISABLED",
                  index);
      // 1 enables the alarm and 2 disables it. Without a library, Ret(-2) leads into the failure
      // path like a refused call.
      Ret r = m_Lib ? m_Lib->setAlarmState(at, EnumAlarmState(on ? 1 : 2)) : Ret(-2);
      if (r.getReturn() != 0)
        return failed(on ? "AdapterSetProperty() (setAlarmState - ENABLED) Ret: %d APIRet: %d"
                         : "AdapterSetProperty (setAlarmState - DISABLED) Ret: %d APIRet: %d",
                      r);
      // Reached only after the library has accepted the change. Switching off also calls SetAlarm
      // with false; switching on does not call it.
      if (!on) SetAlarm(index, false);
      return 0;
    }
    case 1056: {
      // The check mode cannot be changed while a logical drive of this adapter has TaskState 2.
      // The loop runs before the value is stored, so a refusal changes nothing.
      for (const CLogicalDrive* l : c->LogicalDrives) {
        AdapterListGuard lists(m_ListLock);
        if (l->TaskState == 2) return QUORPLUGIN::PE_ADAPTER_BUSY;
      }
      return SetConfigValue(index, "CheckMode", property.GetChoiceVal());
    }
    // The two properties share one path, and scrub selects the library call and the trace texts. A
    // new property added to this path would be handled as copy-back, because everything other than
    // 1076 is.
    case 1076:
    case 1195: {
      const bool on = property.GetChoiceVal() == 2205;
      const bool scrub = id_ == 1076;
      TLX_TRACE(4, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
          .Printf(scrub ? (on ? "AdapterSetProperty() setDataScrubActive Adp: %d to ENABLED"
                              : "AdapterSetProperty() setDataScrubActive Adp: %d to DISABLED")
                        : (on ? "AdapterSetProperty() setCopyBack Adp: %d to ENABLED"
                              : "AdapterSetProperty() setCopyBack Adp: %d to DISABLED"),
                  index);
      Ret r = !m_Lib ? Ret(-2) : scrub ? m_Lib->setDataScrubActive(at, on) : m_Lib->setCopyBack(at, on);
      if (r.getReturn() != 0)
        return failed(scrub ? (on ? "AdapterSetProperty() (setDataScrubActive - ENABLED) Ret: %d APIRet: %d"
                                  : "AdapterSetProperty (setDataScrubActive - DISABLED) Ret: %d APIRet: %d")
                            : (on ? "AdapterSetProperty() (setCopyBack - ENABLED) Ret: %d APIRet: %d"
                                  : "AdapterSetProperty (setCopyBack - DISABLED) Ret: %d APIRet: %d"),
                      r);
      return 0;
    }
    case 1141: return SetConfigValue(index, "InitMode", property.GetChoiceVal());
    case 1180: return SetConfigValue(index, "TaskRate", property.GetChoiceVal());
    default: leaveAdapter("AdapterSetProperty", "PE_INVALID_PROPERTY"); return QUORPLUGIN::PE_INVALID_PROPERTY;
  }
}

// Takes the library's lock before the snapshot's and holds both for the whole change.
// InternalAdapterSetProperty relies on this, and the order must stay the same as in the other
// slots that wait for both.
int IQUORAPI_IMPL::AdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& property) {
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, "AdapterSetProperty", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    return InternalAdapterSetProperty(id, property);
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Applies the properties in the order given, under one hold of the locks, and stops at the first
// failure. Nothing is rolled back: if the second of three fails, the first stays applied and the
// third is not tried. An empty list succeeds.
int IQUORAPI_IMPL::AdapterSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& properties) {
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, "AdapterSetProperties", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    for (QUORPLUGIN::CPropertyInfo& p : properties) {
      const int result = InternalAdapterSetProperty(id, p);
      if (result != 0) return result;
    }
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Operations.

int IQUORAPI_IMPL::AdapterGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  out.clear();
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, "AdapterGetOperations", index)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_ADAPTER, "AdapterGetOperations", index, &c)) return leave;
    uint32_t alarm = 0;
    {
      AdapterListGuard lists(m_ListLock);
      alarm = c->AlarmState;
    }
    for (const OperationRow& row : kAdapterOperations) {
      // Alarm operations disappear only when the state is 0. In state 2 they are still listed, but
      // AdapterCheckOperation and AdapterExecuteOperation turn them down.
      if ((row.id == 5001 || row.id == 5002) && alarm == 0) continue;
      // With battery status 4 and alarm state 0 together, 5000, 5004 and 8026 are what remains of
      // the list.
      if ((row.id == 5021 || row.id == 5022) && c->BatteryStatus == 4) continue;
      out.push_back(operationOf(row));
    }
    return 0;
  } catch (...) {
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

int IQUORAPI_IMPL::AdapterExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  const char* slot = "AdapterExecuteOperation";
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, slot, index)) return leave;
  // The battery operations are of type 3 and are turned away here, before any lock is taken.
  if (op.Type != 2) {
    leaveAdapter(slot, "PE_INVALID_OPERATION");
    return QUORPLUGIN::PE_INVALID_OPERATION;
  }
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_ADAPTER, slot, index, &c)) return leave;
    const Addr at = adapterAddr(index);
    switch (op.OperationID) {
      case 5000: {
        if (m_Lib) m_Lib->syncRescan(at);
        // The library tree is rebuilt under the write side of the library's
        // lock: no other slot is inside the old tree when it goes. The read
        // holds are given back first (a writer cannot start while other
        // readers hold the lock), and the snapshot is not touched after that.
        guard.Release();
        library.Release();
        TLX::Threading::CSyncGuard writer;
        // Waits without limit for every reader to leave. From here on c must not be used, since
        // the hold on m_Lock that covered it is gone.
        m_LibLock.WriteLock(writer, -1);
        if (getRivlibSystem() != 0) {
          leaveAdapter("AdapterExecuteOperation (ScanConfiguration)", "PE_COMMAND_ERROR");
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        // Reached only when the tree was read successfully; after a failure no rescan is requested
        // and the host gets the error instead.
        m_ForcedRescans = 1;
        CAction rescan;
        rescan.Type = 5;
        rescan.AdapterID = index;
        AddAction(rescan);
        return 0;
      }
      case 5001:
      case 5002: {
        uint32_t alarm = 0;
        {
          AdapterListGuard lists(m_ListLock);
          alarm = c->AlarmState;
        }
        // The same test as in AdapterCheckOperation, repeated because the state may have changed
        // since that check or the check may not have been called. The code differs: here it is
        // PE_INVALID_OPERATION, there PE_ALARM_DISABLED.
        if (alarm == 0 || alarm == 2) {
          leaveAdapter(slot, "PE_INVALID_OPERATION");
          return QUORPLUGIN::PE_INVALID_OPERATION;
        }
        const bool sound = op.OperationID == 5001;
        TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
            .Printf(sound ? "AdapterSetProperty sAS Adp: %d SOUND_ON" : "AdapterSetProperty sAS Adp: %d SOUND_OFF",
                    index);
        // 4 sounds the alarm and 3 silences it, unlike the 1 and 2 with which the setter for
        // property 1025 enables and disables it.
        Ret r = m_Lib ? m_Lib->setAlarmState(at, EnumAlarmState(sound ? 4 : 3)) : Ret(-2);
        if (r.getReturn() != 0) {
          TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
              .Printf("AdapterExecuteOperation (setAlarmState) Ret: %d APIRet: %d", r.getReturn(), r.getAPIReturn());
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        // Called only after the library has accepted the state, and for both directions.
        SetAlarm(index, sound);
        return 0;
      }
      case 5004:
      case 8026: {
        ::address whole{index, kNotSet, kNotSet, kNotSet, kNotSet};
        const int result = DeleteAllArrays(whole);
        // Two failures are told apart here. PE_ERROR means there was no tree, so nothing was tried
        // and no reread is needed; PE_COMMAND_ERROR means at least one deletion failed while
        // others may have succeeded. The host gets PE_COMMAND_ERROR for both.
        if (result != 0) {
          TLX_TRACE(16, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
              .Printf("AdapterExecuteOperation (DeleteAllArrays) failed -> %d", result);
          // Some deletions may have gone through: the host rereads the adapter.
          if (result == QUORPLUGIN::PE_COMMAND_ERROR) InternalForceScan(index);
          return QUORPLUGIN::PE_COMMAND_ERROR;
        }
        InternalForceScan(index);
        return 0;
      }
      default: leaveAdapter(slot, "PE_INVALID_OPERATION"); return QUORPLUGIN::PE_INVALID_OPERATION;
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

int IQUORAPI_IMPL::AdapterGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  out.clear();
  if (int leave =
          CheckSlotAdapter(SRC_ADAPTER, "AdapterGetAdvancedOperationParameters", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  // The answer depends on the operation ID alone, so neither the snapshot nor a lock is needed.
  if (id.OperationID != 5021 && id.OperationID != 5022) return QUORPLUGIN::PE_INVALID_OPERATION;
  try {
    // The 0 is a placeholder. The host passes this property back as the first parameter, and
    // AdapterExecuteAdvancedOperation writes the result into it. The unit differs: 2265 for the
    // capacity, 2257 for the time.
    QUORPLUGIN::CPropertyInfo p(3017, -1, false);
    p.CreateLong(0);
    p.SetUnits(id.OperationID == 5021 ? 2265 : 2257);
    out.push_back(p);
    return 0;
  } catch (...) {
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Copies values out of the library tree into a plain structure, which is the form
// AdapterExecuteAdvancedOperation reads from m_TreeReadings without touching the tree. It takes no
// lock, so the caller must keep both the tree and the snapshot from changing meanwhile. Without a
// tree or a snapshot the result is empty.
IQUORAPI_IMPL::CTreeReadings IQUORAPI_IMPL::ReadTreeReadings(const CRivlib* snapshot) {
  CTreeReadings read;
  if (!m_System || !snapshot) return read;
  for (uint32_t index = 0; index < m_AdapterCount; ++index) {
    RaidObject* found = findAdapter(m_System, adapterAddr(index));
    if (!found || !found->isInstanceOf("Adapter")) continue;
    auto* a = static_cast<Adapter*>(found);
    CBatteryInfo b;
    b.AdapterID = index;
    // Both the battery status and the device name must fit. The flag makes the battery operations
    // answer with fixed figures instead of the two readings copied below.
    b.Qmt = a->batStatus == 6 && std::strcmp(a->deviceName, "5810QMT") == 0;
    b.RemainingCapacity = a->batRemainingCapacity;
    b.CurrentDraw = a->batCurrentDraw;
    read.Batteries.push_back(b);
  }
  for (const CController* c : snapshot->Controllers)
    for (const CChannel* ch : c->Channels)
      for (const CEnclosure* e : ch->Enclosures) {
        if (!e->SAFTE) continue;
        CSafteInfo info;
        info.AdapterID = c->ID;
        info.ChannelID = ch->ChannelID;
        info.ScsiID = e->ScsiID;
        // The enclosure's SCSI ID goes into the device field, because findEnclosure compares that
        // field with getDeviceID.
        RaidObject* found = findEnclosure(m_System, Addr(c->ID, kNotSet, kNotSet, ch->ChannelID, e->ScsiID));
        const SafteStatus* status = found ? static_cast<Enclosure*>(found)->getSafteStatus() : nullptr;
        // An enclosure missing from the tree is left out of the result. One that is found but has
        // no status is still added, without temperatures.
        if (status) {
          info.Status = true;
          // The length comes from the destination, so the library's temperature array must be at
          // least that long.
          std::memcpy(info.Temperature, status->temperature, sizeof info.Temperature);
        }
        if (found) read.Enclosures.push_back(info);
      }
  return read;
}

int IQUORAPI_IMPL::AdapterExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                   VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  const char* slot = "AdapterExecuteAdvancedOperation";
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_ADAPTER, slot, index)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    // The answer comes from the stored readings under m_Lock alone, so this slot does not wait for
    // the library.
    const CBatteryInfo* a = nullptr;
    for (const CBatteryInfo& b : m_TreeReadings.Batteries)
      if (b.AdapterID == index) a = &b;
    // This comes before the operation ID is looked at: an adapter without a reading gets
    // PE_COMMAND_ERROR even for an operation that does not exist.
    if (!a) {
      leaveAdapter(slot, "PE_COMMAND_ERROR");
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    const bool qmt = a->Qmt;
    int result = 0;
    if (id.OperationID == 5021 || id.OperationID == 5022) {
      // Only the first parameter is checked and used. It must be property 3017, and its value is
      // replaced in place by the answer.
      if (params.empty() || params[0].GetID() != 3017) {
        leaveAdapter(id.OperationID == 5021 ? "AdapterExecuteAdvancedOperation (OP_ID_BATTERY_REMAIN_CAPACITY)"
                                            : "AdapterExecuteAdvancedOperation (OP_ID_BATTERY_TIME_TO_EMPTY)",
                     "PE_INVALID_PARAMETER");
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
      } else if (id.OperationID == 5021) {
        params[0].CreateLong(qmt ? 1038 : static_cast<long long>(a->RemainingCapacity));
      } else {
        // 750 is the fixed answer when Qmt is set. Otherwise the time is capacity times 60 divided
        // by the draw, rounded down: 1000 at a draw of 700 gives 60000 / 700 = 85 minutes. A draw
        // of zero or less gives 0, which also avoids dividing by zero.
        long long minutes = 750;
        if (!qmt) {
          if (a->CurrentDraw <= 0)
            minutes = 0;
          else  // 64-bit product: a large capacity cannot overflow
            minutes = static_cast<long long>(a->RemainingCapacity) * 60 / a->CurrentDraw;
        }
        params[0].CreateLong(minutes);
      }
    } else {
      result = QUORPLUGIN::PE_INVALID_OPERATION;
    }
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("LEAVE AdapterExecuteAdvancedOperation -> %d", result);
    return result;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Every command is refused without looking at the adapter or the request.
int IQUORAPI_IMPL::AdapterExecutePassThroughCommand(QUORPLUGIN::CIdentificationInfo&, QUORPLUGIN::CSRB&) {
  leaveAdapter("AdapterExecutePassThroughCommand", "PE_INVALID_COMMAND");
  return QUORPLUGIN::PE_INVALID_COMMAND;
}

// Every group is allowed; the decision is left to the check of the single operation.
int IQUORAPI_IMPL::AdapterCheckOperationGroup(QUORPLUGIN::CIdentificationInfo&) { return 0; }

// Answers whether an operation may run now, without starting it; 0 means yes. CheckSlotAdapter is
// not called here, so FindSlotTarget is what rejects a bad index. Operation IDs without a case of
// their own pass, among them 5000 and 5004.
int IQUORAPI_IMPL::AdapterCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  const uint32_t index = static_cast<uint32_t>(id.AdapterID);
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("ENTER AdapterCheckOperation (%d)", id.AdapterID);
  try {
    TLX::Threading::CSyncGuard library;
    // Only the check of the drives' tasks asks the library; the others
    // read the snapshot and do not wait for a poll.
    if (id.OperationID == 5011) m_LibLock.ReadLock(library, -1);
    // Taken after the library's lock, in the same order as in the executing slots.
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_ADAPTER, "AdapterCheckOperation", index, &c)) return leave;
    switch (id.OperationID) {
      case 5001:
      case 5002: {
        uint32_t alarm = 0;
        {
          AdapterListGuard lists(m_ListLock);
          alarm = c->AlarmState;
        }
        if (alarm == 0 || alarm == 2) {
          leaveAdapter("AdapterCheckOperation", "PE_ALARM_DISABLED");
          return QUORPLUGIN::PE_ALARM_DISABLED;
        }
        leaveAdapter("AdapterCheckOperation", "PE_SUCCESS");
        return 0;
      }
      case 5011: {
        // Goes through every controller of the snapshot, not only the one asked for, so a busy
        // drive on another adapter also gives PE_ADAPTER_BUSY.
        for (const CController* k : m_Rivlib->Controllers) {
          // A controller whose DeviceIdCount is 0xFFFFFFFF is passed over, and so are channels and
          // drives with numbers beyond the controller's limits. They cannot make the answer busy.
          if (k->DeviceIdCount == 0xFFFFFFFFu) continue;
          for (const CChannel* ch : k->Channels) {
            if (ch->ChannelID >= k->MaximumChannels) continue;
            for (const CHardDrive* d : ch->HardDrives) {
              if (d->DeviceID > k->DeviceIdCount) continue;
              if (!m_System || !m_System->isInstanceOf("System")) return QUORPLUGIN::PE_ERROR;
              RaidObject* object = m_System->getObject(k->ID, kNotSet, kNotSet, ch->ChannelID, d->DeviceID);
              // A drive that is in the snapshot but not in the tree counts as busy, since its
              // tasks cannot be asked for. The class test also covers the cast to HardDrive below.
              if (!object || !object->isInstanceOf("HardDrive")) {
                TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("AdapterCheckOperation: no HD found");
                return QUORPLUGIN::PE_ADAPTER_BUSY;
              }
              // A failed task query mostly counts as having tasks too, so PE_ADAPTER_BUSY can also
              // mean that the library did not answer.
              if (hardDriveHasTasks(m_System, static_cast<HardDrive*>(object))) {
                TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("AdapterCheckOperation: HD has Tasks");
                return QUORPLUGIN::PE_ADAPTER_BUSY;
              }
            }
          }
        }
        return 0;
      }
      case 8025: {
        if (c->LogicalDrives.empty()) return QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND;
        // Finds the logical drive with the highest ID, whatever the order of the list: IDs 0, 2, 1
        // select 2. Testing last first lets a drive with ID 0 be taken, which a comparison with
        // highest = 0 alone would miss. Only this drive's state decides.
        const CLogicalDrive* last = nullptr;
        uint32_t highest = 0;
        for (const CLogicalDrive* l : c->LogicalDrives)
          if (!last || l->LogicalDriveID > highest) {
            last = l;
            highest = l->LogicalDriveID;
          }
        return last->State == 4 || last->State == 6 || last->State == 9 ? QUORPLUGIN::PE_LOGICALDRIVE_BUSY : 0;
      }
      case 8026: return c->LogicalDrives.empty() ? QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND : 0;
      default: return 0;
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Deleting all logical drives and spares of an adapter.

int IQUORAPI_IMPL::DeleteAllArrays(::address at) {
  // Returns 0 when every deletion succeeded or there was nothing to delete, PE_ERROR when there is
  // no tree, and PE_COMMAND_ERROR when at least one deletion failed.
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("DeleteAllArrays() start");
  TLX::Threading::CSyncGuard library;
  m_LibLock.ReadLock(library, -1);
  TLX::Threading::CSyncGuard guard;
  m_Lock.ReadLock(guard, -1);
  int result = QUORPLUGIN::PE_ERROR;
  if (m_System && m_System->isInstanceOf("System"))
    // Every deletion is tried; one that fails makes the whole answer a failure.
    result = findChildren(m_System, "DeleteAllArrays", at) ? 0 : QUORPLUGIN::PE_COMMAND_ERROR;
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf("DeleteAllArrays() end %d", result);
  return result;
}

// Walks everything below node and deletes what belongs to the adapter in at. Only the purpose
// "DeleteAllArrays", in any letter case, triggers an action; with another purpose, or null, the
// walk changes nothing and returns true. The loop runs over a copy of the child list, so changes
// to the node's own list do not disturb it.
bool IQUORAPI_IMPL::findChildren(RaidObject* node, const char* purpose, ::address& at) {
  bool ok = true;
  if (!node) return ok;
  const std::vector<RaidObject*> children = node->getChildren();
  for (RaidObject* child : children) {
    if (!child) continue;
    if (purpose && strcasecmp(purpose, "DeleteAllArrays") == 0) {
      const char* name = child->serializedName();
      // The name and class tests protect the casts that follow. Drives are checked as
      // PhysicalDevice, so the name "HardDrive" is what keeps other kinds of physical device out.
      if (name && strcasecmp(name, "LogicalDrive") == 0 && child->isInstanceOf("LogicalDrive") &&
          adapterIdOf(static_cast<LogicalDrive*>(child)->getAdapter()) == at.adapterID)
        ok = deleteLogicalDrives(child) && ok;
      else if (name && strcasecmp(name, "HardDrive") == 0 && child->isInstanceOf("PhysicalDevice") &&
               adapterIdOf(static_cast<PhysicalDevice*>(child)->getAdapter()) == at.adapterID)
        ok = deleteSpares(child) && ok;
    }
    // The call stands to the left of "&& ok" on purpose, here and in the deletions above. With ok
    // first, one failure would short-circuit all later calls; this way, if the first of three
    // deletions fails, the other two are still tried and the result is false.
    ok = findChildren(child, purpose, at) && ok;
  }
  return ok;
}

// Called for every hard drive of the adapter, although only state 4 leads to a deletion. Any other
// state returns true, because a drive that is no spare is not a failure. Without a library, a
// drive in state 4 returns false.
bool IQUORAPI_IMPL::deleteSpares(RaidObject* object) {
  auto* drive = static_cast<PhysicalDevice*>(object);
  Channel* channel = drive->getChannel();
  const uint32_t adapter = adapterIdOf(drive->getAdapter());
  const uint32_t channelID = channel ? static_cast<uint32_t>(channel->getChannelID()) : kNotSet;
  const uint32_t device = static_cast<uint32_t>(drive->getDeviceID());
  const int state = static_cast<int>(drive->getState());
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
      .Printf("Adapter: %d Channel: %d Device: %d State: %d", adapter, channelID, device, state);
  if (state != 4) return true;
  Ret r = m_Lib ? m_Lib->deleteSpare(Addr(adapter, kNotSet, kNotSet, channelID, device)) : Ret(-2);
  if (r.getReturn() != 0) {
    TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
        .Printf("DeleteSpare returned: %d API returned: %d", r.getReturn(), r.getAPIReturn());
    return false;
  }
  return true;
}

// Unlike deleteSpares, this does not filter by state: the state goes into the trace only, and
// every logical drive passed in is deleted. A missing library counts as a failed deletion.
bool IQUORAPI_IMPL::deleteLogicalDrives(RaidObject* object) {
  auto* drive = static_cast<LogicalDrive*>(object);
  const uint32_t adapter = adapterIdOf(drive->getAdapter());
  const uint32_t id = static_cast<uint32_t>(drive->getLogicalDriveID());
  TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
      .Printf("Adapter: %d Logical drive: %d State: %d", adapter, id, static_cast<int>(drive->getState()));
  Ret r = m_Lib ? m_Lib->deleteLogicalDrive(Addr(adapter, kNotSet, id, kNotSet, kNotSet)) : Ret(-2);
  if (r.getReturn() != 0) {
    TLX_TRACE(1, RIVFRONT_MODULE_INFO, SRC_ADAPTER)
        .Printf("DeleteLogicalDrive returned: %d API returned: %d", r.getReturn(), r.getAPIReturn());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Library-tree searches and task tests.

RaidObject* IQUORAPI_IMPL::findAdapter(RaidObject* node, const Addr& at) {
  // Stops at the first match. The result is null when no adapter has the number or when node is
  // null.
  RaidObject* found = nullptr;
  const uint32_t adapter = static_cast<uint32_t>(at.getAdapterID());
  searchTree(
      node, "Adapter", [&](RaidObject* o) { return adapterIdOf(static_cast<Adapter*>(o)) == adapter; }, true, found);
  return found;
}

// Searches the whole tree and returns the last match in depth-first order, or null. Both the
// adapter and the logical drive ID must fit, as the same drive ID can occur on several adapters.
RaidObject* IQUORAPI_IMPL::findLogicalDrive(RaidObject* node, const Addr& at) {
  RaidObject* found = nullptr;
  const uint32_t adapter = static_cast<uint32_t>(at.getAdapterID());
  const uint32_t id = static_cast<uint32_t>(at.getLogicalDriveID());
  searchTree(
      node, "LogicalDrive",
      [&](RaidObject* o) {
        auto* l = static_cast<LogicalDrive*>(o);
        return adapterIdOf(l->getAdapter()) == adapter && static_cast<uint32_t>(l->getLogicalDriveID()) == id;
      },
      false, found);
  return found;
}

namespace {

// Finds a device by adapter, channel and device ID. className must name a class derived from
// PhysicalDevice, because every object of that class is cast to it. A device without a channel
// does not match, whatever the address says.
RaidObject* findDeviceOf(RaidObject* node, const Addr& at, const char* className) {
  RaidObject* found = nullptr;
  const uint32_t adapter = static_cast<uint32_t>(at.getAdapterID());
  const uint32_t channel = static_cast<uint32_t>(at.getChannelID());
  const uint32_t device = static_cast<uint32_t>(at.getDeviceID());
  searchTree(
      node, className,
      [&](RaidObject* o) {
        auto* d = static_cast<PhysicalDevice*>(o);
        const Channel* ch = d->getChannel();
        return adapterIdOf(d->getAdapter()) == adapter && ch && static_cast<uint32_t>(ch->getChannelID()) == channel &&
               static_cast<uint32_t>(d->getDeviceID()) == device;
      },
      false, found);
  return found;
}

}  // namespace

RaidObject* IQUORAPI_IMPL::findPhysicalDrive(RaidObject* node, const Addr& at) {
  return findDeviceOf(node, at, "HardDrive");
}

RaidObject* IQUORAPI_IMPL::findEnclosure(RaidObject* node, const Addr& at) {
  return findDeviceOf(node, at, "Enclosure");
}

namespace {

// Leans towards "busy": a failed query answers true, so callers do not go ahead on an unknown
// state. The exception is API return 9, where the count in the collection decides, and an empty
// one means no tasks. The trace texts must fit their arguments: two %d in failed, up to three in
// busyTrace.
bool hasTasks(Rivlib* lib, const Addr& at, const char* failed, const char* busyTrace, uint32_t a, uint32_t b,
              uint32_t c) {
  ProgressCollection tasks;
  Ret r = lib ? lib->getTasks(at, tasks) : Ret(-2);
  if (r.getReturn() != 0) {
    TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf(failed, r.getReturn(), r.getAPIReturn());
    if (r.getAPIReturn() != 9) return true;
    TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_ADAPTER).Printf(busyTrace, a, b, c);
  }
  return tasks.getProgressCount() > 0;
}

}  // namespace

// Answers false without asking the library when there is no drive or RIVFRONT_TEVO is set. The
// trace text names only two numbers, so the last argument is a filler 0.
bool IQUORAPI_IMPL::logDriveHasTasks(System*, LogicalDrive* drive) {
  if (!drive || RIVFRONT_TEVO) return false;
  const uint32_t adapter = adapterIdOf(drive->getAdapter());
  const uint32_t id = static_cast<uint32_t>(drive->getLogicalDriveID());
  return hasTasks(m_Lib, Addr(adapter, kNotSet, id, kNotSet, kNotSet),
                  "InternalCreateLogicalDrive (logDriveHasTasks) Ret: %d APIRet: %d",
                  "InternalCreateLogicalDrive (logDriveHasTasks) AdapterID: %d LogDriveID: %d", adapter, id, 0);
}

// Follows the same rules as logDriveHasTasks but addresses the drive by channel and device. A
// drive without a channel is asked for with kNotSet in the channel field.
bool IQUORAPI_IMPL::hardDriveHasTasks(System*, HardDrive* drive) {
  if (!drive || RIVFRONT_TEVO) return false;
  PhysicalDevice* device = drive;
  const uint32_t adapter = adapterIdOf(device->getAdapter());
  const Channel* ch = device->getChannel();
  const uint32_t channel = ch ? static_cast<uint32_t>(ch->getChannelID()) : kNotSet;
  const uint32_t id = static_cast<uint32_t>(device->getDeviceID());
  return hasTasks(m_Lib, Addr(adapter, kNotSet, kNotSet, channel, id),
                  "InternalCreateLogicalDrive (hardDriveHasTasks) Ret: %d APIRet: %d",
                  "InternalCreateLogicalDrive (hardDriveHasTasks) AdapterID: %d ChannelID: %d DeviceID: %d", adapter,
                  channel, id);
}

}  // namespace RIVFRONT_NAMESPACE
