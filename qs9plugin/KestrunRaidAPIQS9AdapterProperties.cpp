// Adapter properties and settings of the QS9 plug-in: the property list the
// host reads (fixed values, controller state, the scan's record, battery and
// adapter state), and the setters, each of which changes the controller (or
// the adapter's record), stores the value in the settings file and queues an
// event that tells the host the setting changed.
#include <stdio.h>

#include <string>

#include "KestrunRaidAPIQS9.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_KestrunRaidAPIQS9 {

using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

#undef TRACE
#define TRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_KestrunRaidAPIQS9, SRC_ADAPTER, __VA_ARGS__)

namespace {

constexpr int RATE_MIN = 0;
constexpr int RATE_MAX = 31;

// Expects lo not to exceed hi. With the rate limits, 40 becomes 31 and -5 becomes 0.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// In these helpers a display or units value of 0 means that the property's own default is left
// alone.
void AddString(VCWrap::TVector<CPropertyInfo>& list, int id, const char* text, int display = 0) {
  CPropertyInfo p(id, -1, false);
  // CreateString wants a writable pointer, which a literal cannot give. The copy lives until the
  // end of the function, and &copy[0] is terminated even for an empty text.
  std::string copy(text);
  p.CreateString(&copy[0]);
  if (display != 0) p.SetDisplay(display);
  list.push_back(p);
}

// The wide type is needed: 4294967296, passed for property 1151, does not fit in 32 bits.
void AddLong(VCWrap::TVector<CPropertyInfo>& list, int id, long long value, int display = 0, int units = 0) {
  CPropertyInfo p(id, -1, false);
  p.CreateLong(value);
  if (display != 0) p.SetDisplay(display);
  if (units != 0) p.SetUnits(units);
  list.push_back(p);
}

void AddChoice(VCWrap::TVector<CPropertyInfo>& list, int id, int value, std::initializer_list<int> choices,
               bool settable = false, int display = 0) {
  CPropertyInfo p(id, -1, settable);
  // An initializer list is constant, while CreateChoice is handed a plain pointer, so the choices
  // are copied into a vector first.
  std::vector<int> c(choices);
  p.CreateChoice(value, c.data(), static_cast<int>(c.size()));
  if (display != 0) p.SetDisplay(display);
  list.push_back(p);
}

void AddMulti(VCWrap::TVector<CPropertyInfo>& list, int id, std::initializer_list<int> values, int display = 0) {
  CPropertyInfo p(id, -1, false);
  std::vector<int> v(values);
  p.CreateMultiValue(v.data(), static_cast<int>(v.size()));
  if (display != 0) p.SetDisplay(display);
  list.push_back(p);
}

// Ranges are made settable without a switch for it, so a property added through here also needs a
// case in InternalAdapterSetProperty.
void AddRange(VCWrap::TVector<CPropertyInfo>& list, int id, int value, int lo, int hi, int units) {
  CPropertyInfo p(id, -1, true);
  p.CreateRange(value, lo, hi);
  p.SetUnits(units);
  list.push_back(p);
}

// The texts stored in the settings file. Whatever is not VAL_ENABLED counts as disabled, which
// matches how the setters treat the choice.
const char* OnOff(int choice) { return choice == VAL_ENABLED ? "Enabled" : "Disabled"; }

// These controller calls share one signature, and the action decides between reading and writing.
// That is what lets a table row stand for a whole setting.
typedef raeStatus (*FlagFn)(raeAction, BOOL*);

// The on/off settings that the controller keeps: its call, the flag that
// switches the function on, key and events.
struct FlagSetting {
  int property;
  FlagFn call;
  const char* name;
  // The flag to send for enabled; the opposite is sent for disabled.
  BOOL onFlag;
  const char* key;
  int eventOn, eventOff;
};

// Only the setter uses this table. AdapterGetPropertiesNow spells out the same properties with its
// own comparison against 0 or 1, so a change of polarity or a new row has to be made there too.
const FlagSetting kFlagSettings[] = {
    {1024, raSmartCheckEnabled, "raSmartCheckEnabled", 1, "Smart", 10035, 10036},
    {1025, raAlarmBuzzerEnabled, "raAlarmBuzzerEnabled", 1, "Beeper", 10004, 10005},
    {1027, raWriteCacheEnabled, "raWriteCacheEnabled", 1, "WriteCache", 10024, 10025},
    {1190, raHotSwapEnabled, "raHotSwapEnabled", 1, "Hotswap", 10043, 10044},
    // These two run the other way round: 0 switches the function on.
    {1191, raHotSparesEnabled, "raHotSparesEnabled", 0, "Hotspare", 10041, 10042},
    {1193, raAutoRebuildEnabled, "raAutoRebuildEnabled", 0, "AutoRebuild", 10014, 10015},
};

// The result points into a constant table, so it stays valid. A null pointer tells the setter to
// look for the property in its switch.
const FlagSetting* FindFlag(int property) {
  for (const FlagSetting& f : kFlagSettings)
    if (f.property == property) return &f;
  return nullptr;
}

struct PolicyChoice {
  int choice;
  raeErrorPolicy policy;
  const char* text;
  int event;
};

// Used in both directions: the property read turns the driver's policy into a choice, the setter
// turns the choice into policy, file text and event.
const PolicyChoice kPolicies[] = {
    {2137, reSkip, "Skip", 10050}, {2138, reAbort, "Abort", 10051}, {2139, reFix, "Fix", 10052}};

const PolicyChoice* FindPolicy(int choice) {
  for (const PolicyChoice& p : kPolicies)
    if (p.choice == choice) return &p;
  return nullptr;
}

}  // namespace

// The time is taken when the event is queued, so setters call this after the change has been made.
void IQUORAPI_IMPL::QueueEvent(unsigned adapter, int eventId, int severity) {
  CEventInfo e;
  e.EventID = eventId;
  e.Severity = severity;
  e.Time = TLXX::CSystemTime_Lx::Now();
  e.AdapterID = static_cast<int32_t>(adapter);
  e.LocationForm = 0;
  PushEvent(e);
}

int IQUORAPI_IMPL::AdapterGetProperties(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  return HostRead(kSlotAdapterGetProperties, id, out, [&] { return AdapterGetPropertiesNow(id, out); });
}

// Builds the whole property list from fixed values, the adapter's record and fresh controller
// reads. A failed read is replaced by that property's previous value where there is one, so the
// method can return 0 although some calls failed.
int IQUORAPI_IMPL::AdapterGetPropertiesNow(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& list) {
  TRACE(2, "ENTER AdapterGetProperties (%d)", id.AdapterID);
  TLX::Threading::CSyncGuard guard;
  // The write side: the read keeps the adapter's battery-present flag
  // current, which two readers at once would both write.
  SlotLock(guard, id.AdapterID, true);
  list.clear();
  AdapterInfo* info = Adapter(id.AdapterID);
  // The sign is tested before the cast, so a negative id falls through to the invalid-adapter
  // answer below.
  if (info == nullptr && id.AdapterID >= 0 && static_cast<uint32_t>(id.AdapterID) < m_AdapterCount) {
    // Counted but not read yet: a failed read, not an adapter that is gone.
    TRACE(2, "LEAVE AdapterGetProperties -> PE_COMMAND_ERROR");
    return 3;
  }
  if (info == nullptr) {
    TRACE(2, "LEAVE AdapterGetProperties -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  const unsigned adapter = static_cast<unsigned>(id.AdapterID);
  // Several calls below, such as raWriteMode and raGetDiskStatus, take no adapter number and work
  // on the selected one.
  raSelectAdapter(adapter);
  int result = 0;
  // A value whose read failed keeps what the last read of it gave: one
  // unanswered request does not cost the adapter its other values (its name
  // among them). Before any good read there is nothing to keep, and the
  // read fails.
  auto keep = [&](int pid) {
    // The code 3 is set only while no complete read has been saved. Later the old value is copied
    // silently, and a property that was absent from the saved list stays absent.
    if (!info->readProperties) result = 3;
    for (const CPropertyInfo& p : info->lastProperties)
      if (p.GetID() == pid) list.push_back(p);
  };
  // Pairs the trace of a failed call with the fallback, so that a failing read needs a single
  // statement.
  auto failed = [&](const char* call, raeStatus ret, int pid) {
    TRACE(16, "AdapterGetProperties (%s) failed, ret=%d", call, static_cast<int>(ret));
    keep(pid);
  };

  // The number shown in the name comes from the entry with the same PCI bus, device and function.
  // Without such an entry, or with -1 in it, the plug-in's own id is shown.
  int display = id.AdapterID;
  for (const QUORPLUGIN::CAdapterIDInfo& r : m_AdapterIDs)
    if (r.Bus == info->pciBus && r.Device == info->pciDevice && r.Function == info->pciFunction &&
        r.AdapterNumber != -1)
      display = r.AdapterNumber;

  const char* model = GetControllerName(info->hardwareType);
  char name[128];
  snprintf(name, sizeof(name), "Kestrun %s (%d)", model, display);
  AddString(list, 1001, name);
  AddString(list, 1073, "Kestrun Technology, Inc.");
  AddString(list, 1074, model);
  AddChoice(list, 1197, 2285, {2285}, false, 1);
  AddLong(list, 1097, 4, 2);
  AddLong(list, 1098, 4, 2);
  AddLong(list, 1204, info->diskCount, 2);
  AddLong(list, 1205, info->arrayCount, 2);
  char count[32];
  // Gives a text such as "2/4" for two disks.
  snprintf(count, sizeof(count), "%d/%d", info->diskCount, 4);
  AddString(list, 1206, count, 4);
  snprintf(count, sizeof(count), "%d/%d", info->arrayCount, 4);
  AddString(list, 1207, count, 4);
  AddLong(list, 1150, 2048, 1, 2259);
  AddLong(list, 1151, 4294967296LL, 1, 2259);
  AddLong(list, 1044, info->controllerInfo.NumberChannels);
  AddChoice(list, 1035, 2119, {2119});
  AddLong(list, 1003, info->controllerInfo.IRQ);
  // A negative bus means that the PCI place is not known; the three properties are then left out
  // rather than shown as -1.
  if (info->pciBus >= 0) {
    AddLong(list, 1040, info->pciBus);
    AddLong(list, 1041, info->pciDevice);
    AddLong(list, 1042, info->pciFunction);
  }
  // A version once read is kept in the record and not asked for again. After a failure the next
  // property read tries anew.
  if (!info->versionRead) ReadDriverVersion(*info);
  if (info->versionRead) {
    AddString(list, 1015, info->driverVersion);
    AddString(list, 1016, info->driverDate);
  } else {
    keep(1015);
    keep(1016);
  }
  // The size is divided by 1048576, so 134217728 is shown as 128.
  ULONG dimm = 0;
  raeStatus ret = raGetDimmSize(adapter, &dimm);
  if (ret == reSOK)
    AddLong(list, 1034, static_cast<long long>(dimm) / 1048576, 0, 2255);
  else
    failed("raGetDimmSize", ret, 1034);
  AddMulti(list, 1012, {2010, 2012, 2017, 2021, 2024, 2025}, 1);
  AddMulti(list, 1023, {2080, 2073, 2072, 2074, 2076, 2075, 2077, 2071, 2079}, 1);
  AddMulti(list, 1038, {2098, 2099, 2100}, 1);
  AddMulti(list, 1147, {2217}, 1);
  AddChoice(list, 1143, info->gigaBoundary, {VAL_ENABLED, VAL_DISABLED}, true);

  // One variable serves all the on/off reads in turn. Each value is used only after its own call
  // has succeeded, so a leftover from the previous setting cannot be reported.
  BOOL flag = 0;
  if ((ret = GetOnOffSetting(raSmartCheckEnabled, flag)) == reSOK)
    AddChoice(list, 1024, flag == 1 ? VAL_ENABLED : VAL_DISABLED, {VAL_ENABLED, VAL_DISABLED}, true);
  else
    failed("raSmartCheckEnabled", ret, 1024);
  AddChoice(list, 1185, info->autoCheck, {VAL_ENABLED, VAL_DISABLED}, true);
  AddRange(list, 1186, info->checkInterval, CHECK_INTERVAL_MIN, CHECK_INTERVAL_MAX, 2258);
  if ((ret = GetOnOffSetting(raHotSwapEnabled, flag)) == reSOK)
    AddChoice(list, 1190, flag == 1 ? VAL_ENABLED : VAL_DISABLED, {VAL_ENABLED, VAL_DISABLED}, true);
  else
    failed("raHotSwapEnabled", ret, 1190);
  // Hot spares and automatic rebuild compare with 0 because their flag is inverted, as in
  // kFlagSettings.
  if ((ret = GetOnOffSetting(raHotSparesEnabled, flag)) == reSOK)
    AddChoice(list, 1191, flag == 0 ? VAL_ENABLED : VAL_DISABLED, {VAL_ENABLED, VAL_DISABLED}, true);
  else
    failed("raHotSparesEnabled", ret, 1191);
  if ((ret = GetOnOffSetting(raAutoRebuildEnabled, flag)) == reSOK)
    AddChoice(list, 1193, flag == 0 ? VAL_ENABLED : VAL_DISABLED, {VAL_ENABLED, VAL_DISABLED}, true);
  else
    failed("raAutoRebuildEnabled", ret, 1193);
  if ((ret = GetOnOffSetting(raAlarmBuzzerEnabled, flag)) == reSOK)
    AddChoice(list, 1025, flag == 1 ? VAL_ENABLED : VAL_DISABLED, {VAL_ENABLED, VAL_DISABLED}, true);
  else
    failed("raAlarmBuzzerEnabled", ret, 1025);
  if ((ret = GetOnOffSetting(raWriteCacheEnabled, flag)) == reSOK) {
    // Built by hand because AddChoice cannot set a confirmation. The code depends on the present
    // state: 1 while the cache is on, 3 while it is off.
    CPropertyInfo p(1027, -1, true);
    int choices[2] = {VAL_ENABLED, VAL_DISABLED};
    p.CreateChoice(flag == 1 ? VAL_ENABLED : VAL_DISABLED, choices, 2);
    p.SetConfirmation(flag == 1 ? 1 : 3);
    list.push_back(p);
  } else {
    failed("raWriteCacheEnabled", ret, 1027);
  }
  // Untouched by a read the driver did not answer.
  const raeWriteMode unread = static_cast<raeWriteMode>(0x5A5A);
  raeWriteMode mode = unread;
  // A call can report success without having written a mode. The start value is then still there,
  // and the read is treated as failed.
  if ((ret = raWriteMode(reGET, &mode)) == reSOK && mode == unread) ret = reSGenericError;
  if (ret == reSOK) {
    if (mode == reWriteBack || mode == reWriteThrough)
      AddChoice(list, 1032, mode == reWriteBack ? 2209 : 2210, {2210, 2209}, true);
    else
      AddChoice(list, 1032, VAL_DISABLED, {VAL_DISABLED}, true);
  } else {
    failed("raWriteMode", ret, 1032);
  }
  raeErrorPolicy policy = reFix;
  if ((ret = raInconsistencyPolicy(reGET, &policy)) == reSOK) {
    // Translates the driver's policy back through the table; a policy without a row adds no
    // property.
    for (const PolicyChoice& c : kPolicies)
      if (c.policy == policy) AddChoice(list, 1056, c.choice, {2137, 2138, 2139}, true);
  } else {
    failed("raInconsistencyPolicy", ret, 1056);
  }
  int rate = 0;
  ret = raGetRebuildRate(0, &rate);
  TRACE(4, "AdapterGetProperties (raGetRebuildRate=%d)", rate);
  if (ret == reSOK && rate == 255) ret = reSGenericError;  // the library's rate of an unanswered read
  if (ret == reSOK)
    AddRange(list, 1180, rate, RATE_MIN, RATE_MAX, 2263);
  else
    failed("raGetRebuildRate", ret, 1180);
  AddMulti(list, 1063, {2152});

  // A battery that could not be asked about stays as last found.
  BOOL module = 0;
  // Three outcomes: no module gives no battery property, a module without a pack gives 2004, and a
  // module with a pack gives 2058.
  ret = raCheckBatteryBackModule(adapter, &module);
  if (ret != reSOK) {
    failed("raCheckBatteryBackModule", ret, 1014);
  } else if (module) {
    BOOL pack = 0;
    ret = raCheckBatteryPack(adapter, &pack);
    if (ret != reSOK) {
      failed("raCheckBatteryPack", ret, 1014);
    } else {
      AddChoice(list, 1014, pack ? 2058 : 2004, {2003, 2004, 2058, 2065, 2066, 2000});
      // AdapterGetOperationsNow and AdapterCheckOperationNow decide from this flag whether the
      // battery readings are on offer, so it follows the pack and not the module.
      info->batteryPresent = pack ? 1 : 0;
    }
  } else {
    info->batteryPresent = 0;
  }

  bool degraded = false, offline = false, statusUnread = false;
  // Looks at ids 0, 2, 4 and 6, which in the numbering of InternalCreateLogicalDrive are device 0
  // of the four channels. One failing disk settles the degraded state, so the loop then ends.
  for (int c = 0; c < 4 && !degraded; ++c) {
    const int d = c * 2;
    bool present = false;
    // Only ids found by the scan are asked about. An empty port would otherwise count as an unread
    // status.
    for (int i = 0; i < info->diskCount && i < MAX_DISKS && !present; ++i) present = info->diskIds[i] == d;
    if (!present) continue;
    raeDiskFunctionalStatus functional;
    raeDiskAssignmentStatus assignment;
    raeDiskMaintenanceActivity maintenance;
    raeDiskSMARTStatus smart = raeSMARTUnknown;
    ret = raGetDiskStatus(d, &functional, &assignment, &maintenance, &smart);
    if (ret != reSOK) {
      TRACE(16, "AdapterGetProperties (%s) failed, ret=%d", "raGetDiskStatus", static_cast<int>(ret));
      statusUnread = true;
    } else if (smart == raeSMARTFail)
      degraded = true;
  }
  // Does not stop at the first bad array: critical and offline set separate flags, and both are
  // needed for property 1028.
  for (int a = 0; a < MAX_ARRAYS; ++a) {
    bool exists = false;
    for (int i = 0; i < info->arrayCount && i < MAX_ARRAYS && !exists; ++i) exists = info->arrayIds[i] == a;
    if (!exists) continue;
    raeArrayFunctionalStatus functional = reArrayFunctionalStatusUnknown;
    raeArrayActivityStatus activity;
    int progress = 0;
    ret = raGetArrayStatus(a, &functional, &activity, &progress);
    if (ret != reSOK) {
      TRACE(16, "AdapterGetProperties (%s) failed, ret=%d", "raGetArrayStatus", static_cast<int>(ret));
      statusUnread = true;
      // The remaining arrays are still asked, so that their failures reach the trace as well.
      continue;
    }
    if (functional == reArrayCritical) degraded = true;
    if (functional == reArrayOffline) offline = true;
  }
  // With one status missing, a verdict could call an adapter healthy that is not. Both properties
  // therefore come from the last saved read.
  if (statusUnread) {
    keep(1058);
    keep(1028);
  } else {
    // Offline outranks degraded: with one array offline and another critical this shows 2142,
    // while property 1028 lists both conditions.
    AddChoice(list, 1058, offline ? 2142 : (degraded ? 2199 : 2054), {2054, 2199, 2142});
    if (offline && degraded)
      AddMulti(list, 1028, {2007, 2008});
    else if (offline)
      AddMulti(list, 1028, {2007});
    else if (degraded)
      AddMulti(list, 1028, {2008});
  }
  // Saved only when complete. The list includes values that were themselves carried over, so a
  // property whose read fails several times in a row keeps its last good value.
  if (result == 0) {
    info->lastProperties.assign(list.begin(), list.end());
    info->readProperties = true;
  }

  TRACE(2, "LEAVE AdapterGetProperties -> %d", result);
  return result;
}

// Holds the write lock across lookup and change, so no scan can replace the record in between.
int IQUORAPI_IMPL::AdapterSetProperty(CIdentificationInfo& id, CPropertyInfo& property) {
  TRACE(2, "ENTER AdapterSetProperty (%d)", id.AdapterID);
  // The adapter list is rebuilt by scans under the lock: it is read under it too.
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (Adapter(id.AdapterID) == nullptr) {
    TRACE(2, "LEAVE SetAdapterProperty -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  int result = InternalAdapterSetProperty(id, property);
  // After a change the remembered property answer is out of date. A failed setting skips this
  // step.
  if (result == 0) Refresh(kSlotAdapterGetProperties, id.AdapterID, -1, -1, -1);
  TRACE(2, "LEAVE SetAdapterProperty -> %d", result);
  return result;
}

// Applies the properties in list order and stops at the first failure. What was set before it
// stays set; nothing is rolled back.
int IQUORAPI_IMPL::AdapterSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& list) {
  TRACE(2, "ENTER AdapterSetProperties (%d)", id.AdapterID);
  TLX::Threading::CSyncGuard guard;
  SlotLock(guard, id.AdapterID, true);
  if (Adapter(id.AdapterID) == nullptr) {
    TRACE(2, "LEAVE AdapterSetProperties -> PE_INVALID_ADAPTER_ID");
    return 8;
  }
  int result = 0;
  for (CPropertyInfo& p : list) {
    result = InternalAdapterSetProperty(id, p);
    if (result != 0) break;
  }
  // Runs even after a failure, because properties earlier in the list may already have changed. An
  // empty list also gets here and returns 0.
  Refresh(kSlotAdapterGetProperties, id.AdapterID, -1, -1, -1);
  TRACE(2, "LEAVE AdapterSetProperties -> %d", result);
  return result;
}

// Does the work for both setters, which must hold the adapter's write lock. Settings kept by the
// controller go there first and then to the file; settings kept only in the file are stored before
// the record changes.
int IQUORAPI_IMPL::InternalAdapterSetProperty(CIdentificationInfo& id, CPropertyInfo& property) {
  TRACE(2, "ENTER InternalAdapterSetProperty (%d)", id.AdapterID);
  // The adapter's record can have gone with a failed rescan since the
  // caller looked.
  AdapterInfo* info = Adapter(id.AdapterID);
  if (info == nullptr) {
    TRACE(2, "LEAVE InternalAdapterSetProperty -> %d", 8);
    return 8;
  }
  const unsigned adapter = static_cast<unsigned>(id.AdapterID);
  raSelectAdapter(adapter);
  const int pid = property.GetID();
  const int type = property.GetType();
  int result = 0;

  // A value of another type than the property's is refused before anything
  // is changed (the record would otherwise be read as the wrong type).
  auto choice = [&](int& out) {
    if (type != QUORPLUGIN::PT_CHOICE) return false;
    out = property.GetChoiceVal();
    return true;
  };
  auto number = [&](int& out) {
    if (type == QUORPLUGIN::PT_RANGE) {
      out = property.GetRangeVal();
      return true;
    }
    if (type == QUORPLUGIN::PT_LONG) {
      long long v = property.GetLongVal();
      // Values beyond 32 bits are limited before the cast: 5000000000 becomes 2147483647, which
      // the caller then clamps to the property's range. A plain cast could turn it into an
      // unrelated number.
      out = v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int>(v));
      return true;
    }
    return false;
  };
  // A key that could not be stored is reported: the change would not
  // survive the next start.
  auto store = [&](const char* key, const char* value) {
    // Records the failure but does not stop the setter: the controller has already taken the
    // value, so the event is still queued.
    if (SetConfigValue(adapter, -1, key, value) != 0) result = 3;
  };
  auto done = [&](int r) {
    TRACE(2, "LEAVE InternalAdapterSetProperty -> %d", r);
    return r;
  };

  // The table settings all follow the same path; properties not in the table go on to the switch.
  if (const FlagSetting* f = FindFlag(pid)) {
    int value = 0;
    if (!choice(value)) return done(6);
    // For write cache (on flag 1) enabled sends 1 and disabled 0. For hot spares (on flag 0)
    // enabled sends 0 and disabled 1.
    BOOL flag = value == VAL_ENABLED ? f->onFlag : !f->onFlag;
    // The controller comes first. If it refuses, neither the file nor the event queue mentions a
    // setting that is not in force.
    raeStatus ret = f->call(reSET, &flag);
    if (ret != reSOK) {
      TRACE(16, "SetAdapterProperty (%s) failed, ret=%d", f->name, static_cast<int>(ret));
      return done(3);
    }
    store(f->key, OnOff(value));
    QueueEvent(adapter, value == VAL_ENABLED ? f->eventOn : f->eventOff);
    m_IdleCount = 0;
    return done(result);
  }

  switch (pid) {
    case 1032: {
      int value = 0;
      if (!choice(value)) return done(6);
      raeWriteMode mode = reWriteBack;
      // The current mode is read first so that the write below has something to send when the
      // choice is neither 2209 nor 2210; the mode then stays as it was.
      raeStatus ret = raWriteMode(reGET, &mode);
      if (ret != reSOK) {
        TRACE(16, "SetAdapterProperty (raWriteMode(GET)) failed, ret=%d", static_cast<int>(ret));
        return done(3);
      }
      const char* text = nullptr;
      int event = 0;
      if (value == 2209) {
        mode = reWriteBack;
        text = "WriteBack";
        event = 10047;
      } else if (value == 2210) {
        mode = reWriteThrough;
        text = "WriteThrough";
        event = 10048;
      }
      ret = raWriteMode(reSET, &mode);
      if (ret != reSOK) {
        TRACE(16, "SetAdapterProperty (raWriteMode(SET)) failed, ret=%d", static_cast<int>(ret));
        return done(3);
      }
      // Another choice keeps the mode: nothing to store or announce.
      if (text != nullptr) {
        store("WriteBackCache", text);
        QueueEvent(adapter, event);
        m_IdleCount = 0;
      }
      return done(result);
    }
    case 1056: {
      int value = 0;
      if (!choice(value)) return done(6);
      // Null for an unknown choice. The steps below then write back the policy just read and
      // neither store nor announce anything.
      const PolicyChoice* c = FindPolicy(value);
      raeErrorPolicy policy = reFix;
      raeStatus ret = raInconsistencyPolicy(reGET, &policy);
      if (ret != reSOK) {
        TRACE(16, "SetAdapterProperty (raInconsistencyPolicy(GET) failed, ret=%d", static_cast<int>(ret));
        // Unlike the other settings this one goes on after a failure, since the maintenance policy
        // further down is a separate driver setting. The 3 stays in result through to the end.
        result = 3;
      } else {
        if (c != nullptr) policy = c->policy;
        ret = raInconsistencyPolicy(reSET, &policy);
        if (ret != reSOK) {
          TRACE(16, "SetAdapterProperty (raInconsistencyPolicy(SET) failed, ret=%d", static_cast<int>(ret));
          result = 3;
        } else if (c != nullptr) {
          store("SyncPolicy", c->text);
          QueueEvent(adapter, c->event);
          m_IdleCount = 0;
        }
      }
      BOOL fix = 0;
      // The second of the two policies. The call also overwrites the policy variable, which is why
      // the wanted value is assigned again before writing.
      ret = raMaintenancePolicy(reGET, &fix, &policy);
      if (ret != reSOK) {
        TRACE(16, "SetAdapterProperty (raMaintenancePolicy(GET)) failed, ret=%d", static_cast<int>(ret));
        result = 3;
      } else {
        // The fix flag is 1 for a choice found in the table and 0 for one that is not.
        fix = c != nullptr ? 1 : 0;
        if (c != nullptr) policy = c->policy;
        ret = raMaintenancePolicy(reSET, &fix, &policy);
        if (ret != reSOK) {
          TRACE(16, "SetAdapterProperty (raMaintenancePolicy(SET)) failed, ret=%d", static_cast<int>(ret));
          result = 3;
        } else if (c != nullptr) {
          store("ErrorPolicy", c->text);
        }
      }
      // Runs after failures too, since one of the two policies may have changed. The scan can
      // remove the record, so info must not be used past this point.
      InternalForceScan(adapter);
      return done(result);
    }
    case 1142:
    case 1143:
    case 1185: {
      int value = 0;
      if (!choice(value)) return done(6);
      const char* key = pid == 1142 ? "Raid5Init" : (pid == 1143 ? "GigaBoundary" : "AutoCheck");
      // Only the file keeps these: a value it did not take is not applied.
      if (SetConfigValue(adapter, -1, key, OnOff(value)) != 0) return done(3);
      // A reference to the field chosen by the property id, so that one assignment serves all
      // three settings.
      int32_t& field = pid == 1142 ? info->raid5Init : (pid == 1143 ? info->gigaBoundary : info->autoCheck);
      // Stores one of the two known values even when the host sent something else, which keeps the
      // record in step with the text written by OnOff.
      field = value == VAL_ENABLED ? VAL_ENABLED : VAL_DISABLED;
      const bool on = value == VAL_ENABLED;
      QueueEvent(adapter,
                 pid == 1142 ? (on ? 10056 : 10057) : (pid == 1143 ? (on ? 10054 : 10055) : (on ? 10045 : 10046)));
      m_IdleCount = 0;
      return done(0);
    }
    case 1186: {
      int hours = 0;
      if (!number(hours)) return done(6);
      // Hours out of range are moved to the nearest limit and not refused, so the stored value can
      // differ from the one sent.
      hours = Clamp(hours, CHECK_INTERVAL_MIN, CHECK_INTERVAL_MAX);
      // Sixteen bytes hold the longest int, eleven characters with its sign, and the terminator.
      char text[16];
      snprintf(text, sizeof(text), "%d", hours);
      if (SetConfigValue(adapter, -1, "CheckInterval", text) != 0) return done(3);
      // Reached only once the file has accepted the value, so the record does not run ahead of
      // what the next start will read.
      info->checkInterval = hours;
      QueueEvent(adapter, 10053);
      m_IdleCount = 0;
      return done(0);
    }
    case 1180:
    case 1181:
    case 1183: {
      int rate = 0;
      if (!number(rate)) return done(6);
      // The file text and the driver call both use the clamped rate: 40 is stored and sent as 31.
      rate = Clamp(rate, RATE_MIN, RATE_MAX);
      char text[16];
      snprintf(text, sizeof(text), "%d", rate);
      const char* name =
          pid == 1180 ? "raSetRebuildRate" : (pid == 1181 ? "raSetSynchronizationRate" : "raSetExpanConvRate");
      TRACE(4, "InternalAdapterSetProperty (%s=%s)", name, text);
      // Three properties share this path and differ in the call: 1180 rebuild, 1181
      // synchronization, 1183 expansion and conversion.
      raeStatus ret = pid == 1180   ? raSetRebuildRate(0, rate)
                      : pid == 1181 ? raSetSynchronizationRate(0, rate)
                                    : raSetExpanConvRate(0, rate);
      // A refused rate is reported and leaves file and events alone.
      if (ret != reSOK) {
        TRACE(16, "SetAdapterProperty (%s) failed, ret=%d", name, static_cast<int>(ret));
        return done(3);
      }
      if (pid == 1180) {
        store("MaintenanceLength", text);
        QueueEvent(adapter, 10061);
        m_IdleCount = 0;
      } else {
        // The file's one rate key is the rebuild rate the scan applies;
        // these two rates are not stored, so a restart cannot put them
        // in the rebuild rate's place.
        InternalForceScan(adapter);
      }
      return done(result);
    }
    // Read-only properties such as 1001 end here too, with code 4 and nothing changed.
    default: TRACE(2, "LEAVE GetAdapterProperty -> PE_INVALID_PROPERTY"); return done(4);
  }
}

}  // namespace NAMESPACE_KestrunRaidAPIQS9
