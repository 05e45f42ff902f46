// The QS9 plug-in's adapter, channel and physical-drive slots against the
// simulated controller: properties in their order with the controller's
// values, every setting's driver request, settings-file key and event, the
// refusals, adapter operations, battery readings, logical-drive creation and
// deletion, ports and drives.
#include <string.h>

#include "APIFunction.h"
#include "qs9plugin_fixture.h"
#include "vztest/process.h"

namespace {

using namespace qs9test;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;
typedef VCWrap::TVector<CPropertyInfo> Props;

// Builds the address a slot takes. Omitted parts are 0, so Id(0) also names channel 0, device 0.
// The device is 64 bits wide, which lets a test pass a number that does not fit in 32.
CIdentificationInfo Id(int adapter, int channel = 0, uint64_t device = 0, int operation = 0) {
  CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = channel;
  id.DeviceID = device;
  id.OperationID = operation;
  return id;
}

// Keeps the list's order, so comparing the result checks the order of the properties as well as
// their presence.
std::vector<int> Ids(const Props& list) {
  std::vector<int> out;
  for (const CPropertyInfo& p : list) out.push_back(p.GetID());
  return out;
}

// Gives the first match as a pointer into the list, or null. It stays valid only while the list
// lives and is not refilled, and the non-const reference keeps a temporary list from being passed.
CPropertyInfo* Prop(Props& list, int id) {
  for (CPropertyInfo& p : list)
    if (p.GetID() == id) return &p;
  return nullptr;
}

std::string Text(CPropertyInfo* p) {
  // A missing property becomes a readable mismatch in the test output instead of a null access.
  // The zeroed buffer gives an empty text if nothing is written to it.
  if (p == nullptr) return "<none>";
  char buf[256] = {};
  p->GetValueAsString(buf, sizeof(buf));
  return buf;
}

// The choices of a choice, or the values of a multi-value property.
std::vector<int> List(CPropertyInfo* p) {
  if (p == nullptr) return {-1};
  // Here the size is in bytes, so 24 bytes make six 4-byte values, whereas the choice list further
  // down reports its count in elements. The output vector must be sized before the values are
  // copied in.
  if (p->GetType() == QUORPLUGIN::PT_MULTIVALUE) {
    std::vector<int> out(static_cast<size_t>(p->GetCurrentSize()) / sizeof(int));
    p->GetMultiVal(out.data());
    return out;
  }
  std::vector<int> out(static_cast<size_t>(p->GetTypeSpecificInformationCount()));
  p->GetTypeSpecificInformation(out.data());
  return out;
}

CPropertyInfo Choice(int id, int value) {
  CPropertyInfo p(id, -1, true);
  // The list of choices holds nothing but the value itself, so whether a value is acceptable has
  // to be decided by the plug-in and not by the property handed over.
  int choices[2] = {value, value};
  p.CreateChoice(value, choices, 2);
  return p;
}

CPropertyInfo Range(int id, int value) {
  CPropertyInfo p(id, -1, true);
  // The limits are far wider than the plug-in's own. A test can therefore pass 5000 for property
  // 1186 and see the plug-in hold it to 1016.
  p.CreateRange(value, -100000, 100000);
  return p;
}

std::vector<int> EventIds(const std::vector<CEventInfo>& events) {
  std::vector<int> out;
  for (const CEventInfo& e : events) out.push_back(e.EventID);
  return out;
}

// Disks at every place of channels 0-3 (devices 0-7), no array.
json FreeDisks() {
  // Uses the same numbering as the fixture, channel times two plus position: disk 5 sits on
  // channel 2, position 1.
  json disks = json::array();
  for (int id = 0; id < 8; ++id)
    disks.push_back({{"channel", id / 2}, {"position", id % 2}, {"model", "VZSIM HD080A"}, {"sectors", 78165360}});
  return {{"adapters", json::array({{{"disks", disks}}})}};
}

// The section is taken by value, so the caller's copy stays as it was. Module and pack are
// separate flags because the battery operations depend on both.
json WithBattery(json section, bool module, bool pack) {
  section["adapters"][0]["battery"] = {{"module", module}, {"pack", pack}, {"temperature", 2982}, {"voltage", 12345}};
  return section;
}

// Wraps the slots so that a test reads as one call per step. The helpers build their own id
// because the slots take it by reference. Results that a test needs to judge are returned, and the
// others are checked inside the helper.
class Qs9Slots : public Qs9Plugin {
 protected:
  // The list is returned whatever the result was, since a read that ends in 3 still delivers the
  // properties that could be read. Pass the expected code in `expect`.
  Props AdapterProps(int adapter = 0, int expect = 0) {
    Props list;
    CIdentificationInfo id = Id(adapter);
    EXPECT_EQ(expect, m_Plugin->AdapterGetProperties(id, list));
    return list;
  }
  // Taking the property by value gives the slot a copy of its own, so entries of the case tables
  // are not altered, and temporaries from Choice and Range can be passed.
  int Set(CPropertyInfo p, int adapter = 0) {
    CIdentificationInfo id = Id(adapter);
    return m_Plugin->AdapterSetProperty(id, p);
  }
  // Fetches without polling first, unlike PollAndFetch. It therefore sees only events that a slot
  // queued by itself, which is how the setters deliver theirs.
  std::vector<CEventInfo> Fetch(int adapter = 0) {
    CIdentificationInfo id = Id(adapter);
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(0, m_Plugin->AdapterGetEvents(id, events));
    return std::vector<CEventInfo>(events.begin(), events.end());
  }
  std::vector<COperationInfo> Operations(int adapter = 0) {
    VCWrap::TVector<COperationInfo> ops;
    CIdentificationInfo id = Id(adapter);
    EXPECT_EQ(0, m_Plugin->AdapterGetOperations(id, ops));
    return std::vector<COperationInfo>(ops.begin(), ops.end());
  }
  int Execute(int op, int adapter = 0, int type = QUORPLUGIN::OP_BASIC) {
    COperationInfo o;
    o.OperationID = op;
    o.Type = type;
    // The operation number goes into both the record and the id, so the two agree whichever one
    // the slot reads.
    CIdentificationInfo id = Id(adapter, 0, 0, op);
    return m_Plugin->AdapterExecuteOperation(id, o);
  }
  int Check(int op, int adapter = 0) {
    CIdentificationInfo id = Id(adapter, 0, 0, op);
    return m_Plugin->AdapterCheckOperation(id);
  }
  // Unless persistent, a fault uses itself up on one matching request, so a retry straight
  // afterwards goes through.
  void Fault(unsigned long code, bool persistent = false) {
    sim::IoctlFault f;
    f.code = code;
    f.persistent = persistent;
    m_Sim.System().inject_ioctl_fault(f);
  }
  // Reads the creation requests back from the driver's request log, in the order they were sent
  // since the log was last cleared. Start clears it at its end.
  std::vector<qs9::CreateArrayRequest> CreateRequests() {
    std::vector<qs9::CreateArrayRequest> out;
    for (const sim::IoctlRecord& r : m_Sim.System().ioctl_log())
      if (r.code == qs9::kReqCreateArray && r.request.size() >= sizeof(qs9::CreateArrayRequest)) {
        qs9::CreateArrayRequest c;
        // Copied byte by byte because the logged request is a plain byte buffer with no promised
        // alignment; the size test before it keeps the copy inside the buffer.
        memcpy(&c, r.request.data(), sizeof(c));
        out.push_back(c);
      }
    return out;
  }
};

// ---- Adapter properties ------------------------------------------------------

TEST_F(Qs9Slots, AdapterPropertiesInOrderWithControllerValues) {
  json pci = json::array(
      {{{"bus", 2}, {"dev", 4}, {"fn", 0}, {"vendor", "0x105A"}, {"device", "0x6622"}, {"class", "0x010400"}}});
  Start(WithBattery(Section(), true, true), nullptr, true, {{"pci", pci}});
  // The host numbered this adapter 3 at its PCI place.
  VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo> ids;
  // Start already sent an empty list; this second call names the place. Bus, device and function
  // repeat the inventory entry above, and AdapterNumber 3 must then appear in the display name as
  // "(3)".
  QUORPLUGIN::CAdapterIDInfo r;
  r.Bus = 2;
  r.Device = 4;
  r.Function = 0;
  r.AdapterIndex = 0;
  r.AdapterNumber = 3;
  ids.push_back(r);
  ASSERT_EQ(0, m_Plugin->ProviderSetAdapterIDs(ids));

  Props list = AdapterProps();
  // The order is part of what is checked, so a new property has to be entered at its exact place.
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((std::vector<int>{1001, 1073, 1074, 1197, 1097, 1098, 1204, 1205, 1206, 1207, 1150, 1151, 1044, 1035,
                              1003, 1040, 1041, 1042, 1015, 1016, 1034, 1012, 1023, 1038, 1147, 1143, 1024, 1185,
                              1186, 1190, 1191, 1193, 1025, 1027, 1032, 1056, 1180, 1063, 1014, 1058}),
            Ids(list));
  // Two model names are accepted. The one found is reused for the display name here and after the
  // restart, so the two properties are compared with each other and not with a fixed text.
  const std::string model = Text(Prop(list, 1074));
  EXPECT_TRUE(model == "Harnwick QS9" || model == "Harnwick QS9B") << model;
  EXPECT_EQ("Kestrun " + model + " (3)", Text(Prop(list, 1001)));
  EXPECT_EQ("Kestrun Technology, Inc.", Text(Prop(list, 1073)));
  EXPECT_EQ(5, Prop(list, 1204)->GetLongVal());
  EXPECT_EQ(2, Prop(list, 1205)->GetLongVal());
  EXPECT_EQ("5/4", Text(Prop(list, 1206)));
  EXPECT_EQ(4, Prop(list, 1044)->GetLongVal());
  EXPECT_EQ(11, Prop(list, 1003)->GetLongVal());
  // These three repeat the PCI place given above: bus 2, device 4, function 0.
  EXPECT_EQ(2, Prop(list, 1040)->GetLongVal());
  EXPECT_EQ(4, Prop(list, 1041)->GetLongVal());
  EXPECT_EQ(0, Prop(list, 1042)->GetLongVal());
  EXPECT_EQ("1.30.0.12", Text(Prop(list, 1015)));
  EXPECT_EQ("Jan 10 2006 12:00:00", Text(Prop(list, 1016)));
  EXPECT_EQ(64, Prop(list, 1034)->GetLongVal());
  EXPECT_EQ(2255, Prop(list, 1034)->GetUnits());
  // Simulator settings: SMART off, hot spares flag 1 (off), policy fix.
  EXPECT_EQ(2206, Prop(list, 1024)->GetChoiceVal());
  EXPECT_EQ(2206, Prop(list, 1191)->GetChoiceVal());
  EXPECT_EQ(2139, Prop(list, 1056)->GetChoiceVal());
  EXPECT_EQ(2206, Prop(list, 1185)->GetChoiceVal());
  EXPECT_EQ(4, Prop(list, 1186)->GetRangeVal());
  EXPECT_TRUE(Prop(list, 1186)->GetIsSettable());
  EXPECT_FALSE(Prop(list, 1001)->GetIsSettable());
  EXPECT_EQ(2058, Prop(list, 1014)->GetChoiceVal());
  EXPECT_EQ(2054, Prop(list, 1058)->GetChoiceVal());
  EXPECT_EQ((std::vector<int>{2010, 2012, 2017, 2021, 2024, 2025}), List(Prop(list, 1012)));

  // Without an inventory place the display number is the adapter's own and
  // the PCI words are left out.
  Stop();
  Start(Section());
  list = AdapterProps();
  EXPECT_EQ("Kestrun " + model + " (0)", Text(Prop(list, 1001)));
  EXPECT_EQ(nullptr, Prop(list, 1040));
  EXPECT_EQ(nullptr, Prop(list, 1014));  // no battery module

  // Adapter 1 does not exist; the expected 8 is checked inside AdapterProps and the list is
  // ignored.
  AdapterProps(1, 8);
}

struct StateCase {
  const char* name;
  int smartFailDisk;  // -1: none
  int failedDisk;     // -1: none
  int state;
  std::vector<int> reasons;
};

TEST_F(Qs9Slots, AdapterStateFromDisksAndArrays) {
  // Section puts disk 2 into the mirror and disks 4 and 6 into the stripe. Losing one mirror disk
  // gives 2199 with reason 2008; losing a stripe disk gives 2142, and the failing disk 4 adds its
  // own reason behind 2007. Section leaves smart_check at 0, so a predicted failure counts even
  // with the checks off.
  const StateCase cases[] = {
      {"healthy", -1, -1, 2054, {}},
      {"disk on channel 2 predicts failure", 4, -1, 2199, {2008}},
      {"mirror critical", -1, 2, 2199, {2008}},
      {"stripe offline and a failing disk", 4, 6, 2142, {2007, 2008}},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    json section = Section();
    // The loop variable is a reference because the rows are edited in place, before Start hands
    // the section to the simulator.
    for (json& d : section["adapters"][0]["disks"]) {
      int id = d["channel"].get<int>() * 2 + d["position"].get<int>();
      if (id == c.smartFailDisk) d["smart"] = 2;
      if (id == c.failedDisk) d["failed"] = true;
    }
    Start(section);
    Props list = AdapterProps();
    ASSERT_NE(nullptr, Prop(list, 1058));
    EXPECT_EQ(c.state, Prop(list, 1058)->GetChoiceVal());
    // Without a reason the property is left out altogether; an empty list would be a different
    // answer to the host.
    if (c.reasons.empty())
      EXPECT_EQ(nullptr, Prop(list, 1028));
    else
      EXPECT_EQ(c.reasons, List(Prop(list, 1028)));
    Stop();
  }
}

TEST_F(Qs9Slots, FailingControllerReadLeavesOnlyItsPropertyOut) {
  Start(Section());
  // Property 1034 stands before 1012 in the list, so finding 1012 shows that the walk goes on
  // after the failed read. The slot still reports the failure with 3.
  Fault(qs9::kReqDimmSize);
  Props list = AdapterProps(0, 3);
  EXPECT_EQ(nullptr, Prop(list, 1034));
  EXPECT_NE(nullptr, Prop(list, 1016));
  EXPECT_NE(nullptr, Prop(list, 1012));
}

// ---- Adapter settings ----------------------------------------------------------

struct FlagCase {
  // One row per on/off property. `onFlag` is the driver value that means on; the test derives off
  // as 1 - onFlag, so a row fits only settings whose driver value is 0 or 1.
  int property;
  unsigned long get, set;
  const char* key;
  uint32_t onFlag;
  int eventOn, eventOff;
};

// Hotspare and AutoRebuild run the other way round: turning 1191 on with 2205 must store 0 in the
// driver, turning it off with 2206 stores 1. The file text is not inverted and says Enabled for on
// in both kinds.
const FlagCase kFlags[] = {
    {1024, qs9::kReqSmartCheckGet, qs9::kReqSmartCheckSet, "Smart", 1, 10035, 10036},
    {1025, qs9::kReqAlarmGet, qs9::kReqAlarmSet, "Beeper", 1, 10004, 10005},
    {1027, qs9::kReqWriteCacheGet, qs9::kReqWriteCacheSet, "WriteCache", 1, 10024, 10025},
    {1190, qs9::kReqHotSwapGet, qs9::kReqHotSwapSet, "Hotswap", 1, 10043, 10044},
    {1191, qs9::kReqHotSparesGet, qs9::kReqHotSparesSet, "Hotspare", 0, 10041, 10042},
    {1193, qs9::kReqAutoRebuildGet, qs9::kReqAutoRebuildSet, "AutoRebuild", 0, 10014, 10015},
};

// Each on/off setting: the driver's flag, the key written back in
// "Enabled"/"Disabled" form, the event, and the value read back.
TEST_F(Qs9Slots, OnOffSettingsReachDriverFileAndHost) {
  Start(Section());
  for (const FlagCase& c : kFlags) {
    for (int value : {2205, 2206}) {
      SCOPED_TRACE(std::to_string(c.property) + " " + std::to_string(value));
      // Cleared in each round, so the single request counted below belongs to this one set.
      m_Sim.System().clear_ioctl_log();
      ASSERT_EQ(0, Set(Choice(c.property, value)));
      EXPECT_EQ(1u, Requests(c.set));
      EXPECT_EQ(value == 2205 ? c.onFlag : 1 - c.onFlag, Model().setting(c.get));
      EXPECT_NE(std::string::npos, IniText().find(std::string(c.key) + "=" + (value == 2205 ? "Enabled" : "Disabled")))
          << IniText();
      // No poll comes in between: the setter has queued its event by the time it returns, and
      // exactly one.
      std::vector<CEventInfo> events = Fetch();
      ASSERT_EQ(1u, events.size());
      EXPECT_EQ(value == 2205 ? c.eventOn : c.eventOff, events[0].EventID);
      EXPECT_EQ(1, events[0].Severity);
      EXPECT_EQ(0, events[0].AdapterID);
      Props list = AdapterProps();
      ASSERT_NE(nullptr, Prop(list, c.property));
      EXPECT_EQ(value, Prop(list, c.property)->GetChoiceVal());
      if (c.property == 1027) {
        // The confirmation attached to the write-cache property depends on its current value, so
        // it is read again after each set.
        EXPECT_EQ(value == 2205 ? 1 : 3, Prop(list, 1027)->GetConfirmation());
      }
    }
  }
  // The keys belong under the adapter's own section, the one that wins over DefaultConfig at the
  // next start.
  EXPECT_NE(std::string::npos, IniText().find("[Config.0]")) << IniText();
}

TEST_F(Qs9Slots, SettingsWritersSideBySideKeepEveryKey) {
  // Eight processes set a setting each while the file does not exist yet.
  Start(Section());
  // Two settings with values of their own join the six flags, which makes eight different keys. A
  // process that rewrote the file from a stale copy would drop a key another one had just stored.
  std::vector<CPropertyInfo> sets = {Choice(1032, 2210), Range(1180, 9)};
  std::vector<std::string> keys = {"WriteBackCache=", "MaintenanceLength=9"};
  for (const FlagCase& c : kFlags) {
    sets.push_back(Choice(c.property, 2205));
    keys.push_back(std::string(c.key) + "=Enabled");
  }
  // The process count below is fixed at 8 and indexes this vector, so a row added to kFlags must
  // stop the test here instead of leaving a setting untried.
  ASSERT_EQ(sets.size(), 8u);
  std::vector<int> rc = vztest::RunSideBySide(
      8, [&](int i) { return Set(sets[size_t(i)]); },
      [](int) { return vztest::PauseBeforeLockingAMissingFile(100), true; });
  EXPECT_EQ(rc, std::vector<int>(8, 0));
  for (const std::string& key : keys) EXPECT_NE(std::string::npos, IniText().find(key)) << key << " in\n" << IniText();
}

struct ValueCase {
  const char* name;
  CPropertyInfo property;
  std::vector<int> events;
  std::vector<std::string> keys;  // KEY=VALUE lines the file must hold
  int readId, readValue;          // property read back (0: none)
};

TEST_F(Qs9Slots, OtherSettingsReachDriverFileAndHost) {
  Start(Section());
  // The rows run one after another on the same system, so their order matters: the last one leaves
  // the rebuild rate at 7, which is checked after the loop. Values outside a range are held to it,
  // not refused: 2 becomes 4, 5000 becomes 1016 and 40 becomes 31. The two policy rows give two
  // events and write two keys.
  const ValueCase cases[] = {
      {"write-through", Choice(1032, 2210), {10048}, {"WriteBackCache=WriteThrough"}, 1032, 2210},
      {"write-back", Choice(1032, 2209), {10047}, {"WriteBackCache=WriteBack"}, 1032, 2209},
      {"abort policy", Choice(1056, 2138), {10051, 19998}, {"SyncPolicy=Abort", "ErrorPolicy=Abort"}, 1056, 2138},
      {"skip policy", Choice(1056, 2137), {10050, 19998}, {"SyncPolicy=Skip", "ErrorPolicy=Skip"}, 1056, 2137},
      {"RAID 5 init off", Choice(1142, 2206), {10057}, {"Raid5Init=Disabled"}, 0, 0},
      {"giga boundary off", Choice(1143, 2206), {10055}, {"GigaBoundary=Disabled"}, 1143, 2206},
      {"auto check on", Choice(1185, 2205), {10045}, {"AutoCheck=Enabled"}, 1185, 2205},
      {"interval below range", Range(1186, 2), {10053}, {"CheckInterval=4"}, 1186, 4},
      {"interval above range", Range(1186, 5000), {10053}, {"CheckInterval=1016"}, 1186, 1016},
      {"interval", Range(1186, 48), {10053}, {"CheckInterval=48"}, 1186, 48},
      {"rebuild rate above range", Range(1180, 40), {10061}, {"MaintenanceLength=31"}, 1180, 31},
      {"rebuild rate", Range(1180, 7), {10061}, {"MaintenanceLength=7"}, 1180, 7},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Set(c.property));
    EXPECT_EQ(c.events, EventIds(Fetch()));
    const std::string ini = IniText();
    // The line end belongs to the search text; without it "CheckInterval=4" would also be found in
    // "CheckInterval=48".
    for (const std::string& k : c.keys) EXPECT_NE(std::string::npos, ini.find(k + "\n")) << ini;
    // Property 1142 can be set but is not in the adapter's property list, so its row has nothing
    // to read back.
    if (c.readId != 0) {
      Props list = AdapterProps();
      CPropertyInfo* p = Prop(list, c.readId);
      ASSERT_NE(nullptr, p);
      // Ranges and choices keep their value behind different getters, so the type decides which
      // one is asked.
      EXPECT_EQ(c.readValue, p->GetType() == QUORPLUGIN::PT_RANGE ? p->GetRangeVal() : p->GetChoiceVal());
    }
  }
  EXPECT_EQ(7, Model().disk(0).rate[1]);  // the rebuild rate of the first disk
}

// The two other rates have no key of their own; the file's one rate key
// stays the rebuild rate that the next start applies.
TEST_F(Qs9Slots, SyncAndExpansionRatesAreNotStoredAsTheRebuildRate) {
  Start(Section());
  ASSERT_EQ(0, Set(Range(1181, 12)));
  // 99 is held to 31 just like the rebuild rate. The three rates have their own places in the
  // driver: 1181 goes to rate[0], 1180 to rate[1] and 1183 to rate[2].
  ASSERT_EQ(0, Set(Range(1183, 99)));
  EXPECT_EQ((std::vector<int>{19998, 19998}), EventIds(Fetch()));
  EXPECT_EQ(12, Model().disk(0).rate[0]);
  EXPECT_EQ(31, Model().disk(0).rate[2]);
  // Storing either of these under MaintenanceLength would make the next start apply it as the
  // rebuild rate.
  EXPECT_EQ(std::string::npos, IniText().find("MaintenanceLength")) << IniText();
}

// A set the controller refuses changes nothing else: 3, no key, no event.
TEST_F(Qs9Slots, RefusedControllerSetWritesNoKeyAndQueuesNoEvent) {
  Start(Section());
  struct Refusal {
    CPropertyInfo property;
    unsigned long request;
    const char* key;
  } cases[] = {
      {Choice(1024, 2205), qs9::kReqSmartCheckSet, "Smart"},
      {Choice(1025, 2206), qs9::kReqAlarmSet, "Beeper"},
      {Choice(1027, 2205), qs9::kReqWriteCacheSet, "WriteCache"},
      {Choice(1190, 2205), qs9::kReqHotSwapSet, "Hotswap"},
      {Choice(1191, 2205), qs9::kReqHotSparesSet, "Hotspare"},
      {Choice(1193, 2205), qs9::kReqAutoRebuildSet, "AutoRebuild"},
      {Choice(1032, 2210), qs9::kReqWriteModeSet, "WriteBackCache"},
      {Range(1180, 9), qs9::kReqRebuildRateSet, "MaintenanceLength"},
      {Range(1181, 9), qs9::kReqSyncRateSet, "MaintenanceLength"},
      {Range(1183, 9), qs9::kReqExpanRateSet, "MaintenanceLength"},
  };
  for (Refusal& c : cases) {
    SCOPED_TRACE(c.property.GetID());
    // A fault is used up by the request it hits, so each row sets its own just before the call.
    Fault(c.request);
    EXPECT_EQ(3, Set(c.property));
    // No set succeeds in this test, so a key found here can only come from the refused one.
    EXPECT_EQ(std::string::npos, IniText().find(c.key)) << IniText();
    EXPECT_TRUE(Fetch().empty());
  }
}

TEST_F(Qs9Slots, SettingRefusals) {
  Start(Section());
  // 4 covers both a property that exists but cannot be set and a number that is unknown.
  EXPECT_EQ(4, Set(Choice(1001, 2205)));  // not settable
  EXPECT_EQ(4, Set(Choice(9999, 2205)));
  CPropertyInfo text(1024, -1, true);
  char on[] = "on";
  text.CreateString(on);
  EXPECT_EQ(6, Set(text));  // a value of the wrong type
  // 1186 is a range, so a choice is the wrong type for it even though 48 would be a valid
  // interval.
  EXPECT_EQ(6, Set(Choice(1186, 48)));
  EXPECT_EQ(8, Set(Choice(1191, 2205), 1));
  EXPECT_TRUE(Fetch().empty());
  // IniText gives an empty text when the file cannot be read, so this also holds if the refusals
  // never created the file.
  EXPECT_EQ("", IniText());

  // The list form stops at the first refusal; what came before stays applied.
  Props list;
  // A good setting, an unknown one and another good one. The first reaches the driver and queues
  // 10041, the second ends the walk with 4, and the third leaves no trace in the file.
  list.push_back(Choice(1191, 2205));
  list.push_back(Choice(9999, 2205));
  list.push_back(Choice(1025, 2206));
  CIdentificationInfo id = Id(0);
  EXPECT_EQ(4, m_Plugin->AdapterSetProperties(id, list));
  EXPECT_EQ(0u, Model().setting(qs9::kReqHotSparesGet));
  EXPECT_EQ(std::string::npos, IniText().find("Beeper"));
  EXPECT_EQ((std::vector<int>{10041}), EventIds(Fetch()));
  id.AdapterID = 1;
  EXPECT_EQ(8, m_Plugin->AdapterSetProperties(id, list));
}

// What the setters write is what the next start applies.
TEST_F(Qs9Slots, StoredSettingsAreAppliedAtTheNextStart) {
  Start(Section());
  ASSERT_EQ(0, Set(Choice(1191, 2205)));
  ASSERT_EQ(0, Set(Choice(1024, 2205)));
  ASSERT_EQ(0, Set(Range(1180, 5)));
  // Changed behind the plug-in's back, as after a power cycle.
  Model().set_setting(qs9::kReqHotSparesGet, 1);
  Model().set_setting(qs9::kReqSmartCheckGet, 0);
  // Only the plug-in object is replaced; the library stays loaded and the simulated system keeps
  // running. ProviderGetInfo on the new object is the step that applies the file.
  m_Release(&m_Plugin);
  ASSERT_EQ(0, m_Create(&m_Plugin));
  ASSERT_EQ(0, m_Plugin->ProviderGetInfo(m_Info));
  EXPECT_EQ(0u, Model().setting(qs9::kReqHotSparesGet));
  EXPECT_EQ(1u, Model().setting(qs9::kReqSmartCheckGet));
  EXPECT_EQ(5, Model().disk(0).rate[1]);
}

// A settings file that cannot be written: the setter says so and leaves no
// lock file behind.
TEST_F(Qs9Slots, UnwritableSettingsFileIsReported) {
  Start(Section());
  // A folder under the file's name makes the write fail while everything else keeps working.
  m_Sim.System().make_dir(kIni);  // a folder where the file should be
  EXPECT_EQ(3, Set(Choice(1185, 2205)));
  EXPECT_FALSE(m_Sim.System().exists(std::string(kIni) + ".lck"));
  Props list = AdapterProps();
  // The value in memory must not run ahead of the file: the property still reads as off after the
  // failed set.
  EXPECT_EQ(2206, Prop(list, 1185)->GetChoiceVal());  // not applied
  EXPECT_TRUE(Fetch().empty());
}

// ---- Adapter operations ----------------------------------------------------------

TEST_F(Qs9Slots, OperationListFollowsTheBattery) {
  struct Case {
    bool module, pack;
    std::vector<int> ops;
    int check;
  } cases[] = {
      {true, true, {5000, 8026, 5019, 5020}, 0}, {true, false, {5000, 8026}, 1}, {false, false, {5000, 8026}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.module) + std::to_string(c.pack));
    // A module without its pack counts as no battery here: operations 5019 and 5020 are listed,
    // and pass their check with 0, only when both are present.
    Start(WithBattery(Section(), c.module, c.pack));
    AdapterProps();  // the property read finds the battery
    std::vector<COperationInfo> ops = Operations();
    std::vector<int> got;
    for (const COperationInfo& o : ops) got.push_back(o.OperationID);
    EXPECT_EQ(c.ops, got);
    EXPECT_EQ(c.check, Check(5019));
    EXPECT_EQ(c.check, Check(5020));
    Stop();
  }
  Start(WithBattery(Section(), true, true));
  AdapterProps();
  std::vector<COperationInfo> ops = Operations();
  ASSERT_EQ(4u, ops.size());
  // Reads twelve consecutive 32-bit words starting at OperationID. This pins the record's layout
  // together with its values, so inserting or moving a field in COperationInfo fails here. Index 1
  // is operation 8026 and index 2 is 5019.
  const int32_t* w = &ops[1].OperationID;
  EXPECT_EQ((std::vector<int32_t>{8026, 2, 0, 2, 1, 0, 0, 0, 13, 0, 1, 20106}), std::vector<int32_t>(w, w + 12));
  w = &ops[2].OperationID;
  EXPECT_EQ((std::vector<int32_t>{5019, 3, 1, 1, 1, 0, 0, 0, 10, 0, 1, 20107}), std::vector<int32_t>(w, w + 12));
  VCWrap::TVector<COperationInfo> none;
  CIdentificationInfo id = Id(1);
  EXPECT_EQ(8, m_Plugin->AdapterGetOperations(id, none));
}

TEST_F(Qs9Slots, BatteryReadingsAreConverted) {
  Start(WithBattery(Section(), true, true));
  // The temperature rows follow raw minus 2732: 2982 gives 250 and 2700 gives -32, so negative
  // results must survive. The voltage is divided by ten and rounded: 12345 gives 1235 and 8240
  // gives 824. The raw value 0xFFFF yields 0 for both and is not converted.
  struct Case {
    int op;
    uint32_t raw;
    long long value;
  } cases[] = {{5019, 2982, 250},   {5019, 2700, -32}, {5019, 0xFFFF, 0},
               {5020, 12345, 1235}, {5020, 0xFFFF, 0}, {5020, 8240, 824}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.raw));
    if (c.op == 5019)
      Model().adapter(0).battery.temperature = c.raw;
    else
      Model().adapter(0).battery.voltage = c.raw;
    // The operation number in the id selects the reading. The parameter list from the first call
    // is handed back to the second, which puts the converted value into it.
    CIdentificationInfo id = Id(0, 0, 0, c.op);
    Props params;
    ASSERT_EQ(0, m_Plugin->AdapterGetAdvancedOperationParameters(id, params));
    ASSERT_EQ(1u, params.size());
    EXPECT_EQ(3017, params[0].GetID());
    EXPECT_EQ(c.op == 5019 ? 2249 : 2252, params[0].GetUnits());
    ASSERT_EQ(0, m_Plugin->AdapterExecuteAdvancedOperation(id, params));
    EXPECT_EQ(c.value, params[0].GetLongVal());
  }
  // Missing or wrong parameter, unknown operation, failing controller.
  CIdentificationInfo id = Id(0, 0, 0, 5019);
  Props empty;
  EXPECT_EQ(6, m_Plugin->AdapterExecuteAdvancedOperation(id, empty));
  Props wrong;
  // Operation 5020 expects parameter 3017; a list holding a different one is refused with 6, the
  // same as an empty list.
  wrong.push_back(Range(3012, 0));
  id.OperationID = 5020;
  EXPECT_EQ(6, m_Plugin->AdapterExecuteAdvancedOperation(id, wrong));
  Props params;
  ASSERT_EQ(0, m_Plugin->AdapterGetAdvancedOperationParameters(id, params));
  // Set after the parameters were fetched, so that only the execute call can run into it.
  Fault(qs9::kReqBatteryVoltage);
  EXPECT_EQ(3, m_Plugin->AdapterExecuteAdvancedOperation(id, params));
  id.OperationID = 5010;
  EXPECT_EQ(0, m_Plugin->AdapterGetAdvancedOperationParameters(id, params));
  // The list still held 3017 from operation 5020, so finding 3012 in front shows that the slot
  // replaces the old contents. The adapter slot describes the parameters of 5010 but refuses to
  // run it with 5.
  EXPECT_EQ(3012, params[0].GetID());
  EXPECT_EQ(5, m_Plugin->AdapterExecuteAdvancedOperation(id, params));
  id.OperationID = 8026;
  EXPECT_EQ(5, m_Plugin->AdapterGetAdvancedOperationParameters(id, params));
  id.AdapterID = 1;
  EXPECT_EQ(8, m_Plugin->AdapterExecuteAdvancedOperation(id, params));
}

TEST_F(Qs9Slots, RescanPassThroughAndRefusedOperations) {
  Start(Section());
  EXPECT_EQ(0, Execute(5000));
  EXPECT_EQ((std::vector<int>{10038}), EventIds(Fetch()));
  // The operation number alone is not enough: 5000 runs as a basic operation and is refused as an
  // advanced one. 7011, which a drive offers, is refused by the adapter slot.
  EXPECT_EQ(5, Execute(5000, 0, QUORPLUGIN::OP_ADVANCED));
  EXPECT_EQ(5, Execute(7011));
  EXPECT_EQ(8, Execute(5000, 1));
  QUORPLUGIN::CSRB srb;
  CIdentificationInfo id = Id(0);
  EXPECT_EQ(2, m_Plugin->AdapterExecutePassThroughCommand(id, srb));
  id.AdapterID = 1;
  EXPECT_EQ(8, m_Plugin->AdapterExecutePassThroughCommand(id, srb));
  // The id still names adapter 1 here. The group check answers 0 without regard to the address,
  // whereas the single check refuses the same adapter with 8.
  EXPECT_EQ(0, m_Plugin->AdapterCheckOperationGroup(id));
  EXPECT_EQ(8, Check(5000, 1));
  EXPECT_EQ(0, Check(5000));
}

// Deleting: the last array goes first; a mounted or busy array and a driver
// refusal are reported, not passed off as success.
TEST_F(Qs9Slots, DeletingArraysReportsWhatTheDriverKept) {
  Start(Section());
  CIdentificationInfo id = Id(0);
  // The mount table decides whether an array is in use. /dev/sdb corresponds to array 1, the last
  // one and so the first candidate for deletion; the id does not name an array.
  m_Sim.System().write_file("/proc/mounts", "/dev/sdb /data ext3 rw 0 0\n");
  EXPECT_EQ(27, m_Plugin->AdapterDeleteLogicalDrive(id));
  EXPECT_TRUE(Model().array(1).exists);
  m_Sim.System().write_file("/proc/mounts", "");
  EXPECT_EQ(0, m_Plugin->AdapterDeleteLogicalDrive(id));
  EXPECT_FALSE(Model().array(1).exists);
  // The deletion event arrives through a poll. It names drive 1, unlike a deletion found by the
  // plug-in's own comparison, which reports -1.
  const std::vector<CEventInfo> events = PollAndFetch();
  const CEventInfo* deleted = Find(events, 10601);
  ASSERT_NE(nullptr, deleted);
  EXPECT_EQ(1, deleted->LogicalDriveID);

  // The mirror that is left, while it is being checked.
  auto sync = Ra<decltype(raArraySynchronize)>("raArraySynchronize");
  ASSERT_EQ(reSOK, sync(0, raeStart));
  // The two checks, the delete slot and the delete-all operation must agree on 27, and none of
  // them may touch the array.
  EXPECT_EQ(27, Check(8026));
  EXPECT_EQ(27, Check(8025));
  EXPECT_EQ(27, m_Plugin->AdapterDeleteLogicalDrive(id));
  EXPECT_EQ(27, Execute(8026));
  EXPECT_TRUE(Model().array(0).exists);
  m_Sim.Clock().advance_ms(200000);  // the check ends
  EXPECT_EQ(0, Check(8026));

  // The fault hits the first deletion, which reports 3 and keeps the array. The next call finds it
  // still there and succeeds.
  Fault(qs9::kReqDeleteArray);
  EXPECT_EQ(3, m_Plugin->AdapterDeleteLogicalDrive(id));
  EXPECT_EQ(0, Execute(8026));
  EXPECT_FALSE(Model().array(0).exists);
  PollAndFetch();
  // With no array left, the check and the delete slot answer 46 and not 0, so a host can tell an
  // empty adapter from a successful deletion.
  EXPECT_EQ(46, Check(8026));
  EXPECT_EQ(46, m_Plugin->AdapterDeleteLogicalDrive(id));
  id.AdapterID = 1;
  EXPECT_EQ(8, m_Plugin->AdapterDeleteLogicalDrive(id));
}

TEST_F(Qs9Slots, DeleteAllRemovesEveryArrayLastFirst) {
  Start(Section());
  m_Sim.System().write_file("/proc/mounts", "/dev/sda / ext3 rw 0 0\n");
  // The result is 27 although one array was deleted, so a caller must not take an error from this
  // operation to mean that nothing changed.
  EXPECT_EQ(27, Execute(8026));  // array 1 goes, the mounted array 0 stays
  EXPECT_FALSE(Model().array(1).exists);
  EXPECT_TRUE(Model().array(0).exists);
  m_Sim.System().write_file("/proc/mounts", "");
  PollAndFetch();
  EXPECT_EQ(0, Execute(8026));
  EXPECT_FALSE(Model().array(0).exists);
}

// ---- Logical-drive creation ------------------------------------------------------

struct Member {
  int adapter, channel, device;
};

// Builds the host's creation record with one inner list per container. The counts are derived from
// the lists, so they agree: containers of 5 and 4 drives give a DriveCount of 9. A test that wants
// counts that disagree changes them afterwards.
QUORPLUGIN::CLogicalDriveCreationInfoEx Request(int level, int stripe, const char* name,
                                                std::vector<std::vector<Member>> containers) {
  QUORPLUGIN::CLogicalDriveCreationInfoEx r;
  r.RaidLevel = level;
  r.StripeSize = stripe;
  // Bounded by the size of the name field, so a longer name is cut and still ends in a zero.
  snprintf(r.Name, sizeof(r.Name), "%s", name);
  r.ContainerCount = static_cast<int32_t>(containers.size());
  for (const std::vector<Member>& c : containers) {
    QUORPLUGIN::CContainerInfo ci;
    ci.MaxDrives = ci.DriveCount = static_cast<int32_t>(c.size());
    for (const Member& m : c) {
      QUORPLUGIN::CPhysicalDriveInfo d;
      d.AdapterID = m.adapter;
      d.ChannelID = m.channel;
      d.DeviceID = m.device;
      ci.Drives.push_back(d);
    }
    r.DriveCount += ci.DriveCount;
    r.Containers.push_back(ci);
  }
  return r;
}

TEST_F(Qs9Slots, CommitCreatesPendingRequestsInOrder) {
  Start(FreeDisks());
  CIdentificationInfo id = Id(0);
  // The record is taken by value, which lets the calls below pass temporaries while the slot still
  // gets an object it can refer to.
  auto add = [&](QUORPLUGIN::CLogicalDriveCreationInfoEx r) { return m_Plugin->AdapterCreateLogicalDriveEx(id, r); };
  EXPECT_EQ(8, m_Plugin->AdapterCommitConfiguration(id));  // nothing pending

  ASSERT_EQ(0, add(Request(2025, 2100, "Single", {{{0, 0, 0}}})));
  ASSERT_EQ(0, add(Request(2012, 2100, "Mirror", {{{0, 1, 0}, {0, 2, 0}}})));
  // Sent through adapter 0's id, but its members name adapter 1. The members decide which adapter
  // a request belongs to, so the commit of adapter 0 passes over it.
  ASSERT_EQ(0, add(Request(2012, 2100, "Elsewhere", {{{1, 0, 0}, {1, 1, 0}}})));
  EXPECT_TRUE(CreateRequests().empty());  // nothing before the commit
  EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(id));
  std::vector<qs9::CreateArrayRequest> made = CreateRequests();
  ASSERT_EQ(2u, made.size());
  EXPECT_STREQ("Single", made[0].f.Arrayname);
  EXPECT_STREQ("Mirror", made[1].f.Arrayname);
  // Member numbers are channel times two plus device: the mirror on channels 1 and 2 becomes disks
  // 2 and 4.
  EXPECT_EQ((std::vector<int>{0}), Model().array(0).members);
  EXPECT_EQ((std::vector<int>{2, 4}), Model().array(1).members);

  // The request on the other adapter stayed pending: a second commit finds
  // nothing of adapter 0, the cancel of adapter 1 removes it.
  EXPECT_EQ(8, m_Plugin->AdapterCommitConfiguration(id));
  CIdentificationInfo other = Id(1);
  EXPECT_EQ(0, m_Plugin->AdapterCancelConfiguration(other));
  EXPECT_EQ(8, m_Plugin->AdapterCancelConfiguration(other));

  // The result is the last creation's; a failed one does not stop the walk.
  ASSERT_EQ(0, add(Request(2010, 2100, "Stripe", {{{0, 3, 0}, {0, 3, 1}}})));
  ASSERT_EQ(0, add(Request(2012, 2100, "Half", {{{0, 0, 1}}})));  // a mirror of one disk
  EXPECT_EQ(3, m_Plugin->AdapterCommitConfiguration(id));
  EXPECT_TRUE(Model().array(2).exists);
  ASSERT_EQ(0, add(Request(2012, 2100, "Half", {{{0, 0, 1}}})));
  // Disks 3 and 5 are still free at this point, and the refused mirror left disk 1 free for the
  // request that is cancelled below.
  ASSERT_EQ(0, add(Request(2010, 2100, "Stripe2", {{{0, 1, 1}, {0, 2, 1}}})));
  EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(id));
  EXPECT_TRUE(Model().array(3).exists);

  // A cancelled request is gone for good: the commit after it finds nothing pending and answers 8.
  ASSERT_EQ(0, add(Request(2010, 2100, "Cancelled", {{{0, 0, 1}}})));
  EXPECT_EQ(0, m_Plugin->AdapterCancelConfiguration(id));
  EXPECT_EQ(8, m_Plugin->AdapterCommitConfiguration(id));
}

struct CreateCase {
  const char* name;
  int level, stripe;
  std::vector<Member> members;
  uint32_t kind;
  uint8_t stripeBlocks;
  std::vector<uint8_t> disks;
};

// Level, stripe and members as the driver receives them (the giga boundary
// flag is on by default).
TEST_F(Qs9Slots, RequestReachesTheDriverAsMapped) {
  // Stripe 2098 reaches the driver as 32 blocks, 2099 as 64 and 2100 as 128. Values without a
  // mapping are not refused: stripe 7 falls back to 128 blocks and level 4711 to kind 0. Disks are
  // channel times two plus device, so channel 2, device 1 arrives as 5.
  const CreateCase cases[] = {
      {"RAID 5", 2017, 2099, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, qs9::kCreateGigaBoundary | 4, 64, {0, 2, 4}},
      {"RAID 0", 2010, 2098, {{0, 0, 0}, {0, 0, 1}}, qs9::kCreateGigaBoundary | 0, 32, {0, 1}},
      {"RAID 1", 2012, 2100, {{0, 2, 1}, {0, 3, 1}}, qs9::kCreateGigaBoundary | 1, 128, {5, 7}},
      {"span", 2024, 7, {{0, 1, 0}, {0, 1, 1}}, qs9::kCreateGigaBoundary | 8, 128, {2, 3}},
      {"unknown level", 4711, 2100, {{0, 3, 0}}, qs9::kCreateGigaBoundary | 0, 128, {6}},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh system per row, because disks used by one row's array would no longer be free for
    // the next.
    Start(FreeDisks());
    CIdentificationInfo id = Id(0);
    QUORPLUGIN::CLogicalDriveCreationInfoEx r = Request(c.level, c.stripe, "New", {c.members});
    ASSERT_EQ(0, m_Plugin->AdapterCreateLogicalDriveEx(id, r));
    EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(id));
    std::vector<qs9::CreateArrayRequest> made = CreateRequests();
    ASSERT_EQ(1u, made.size());
    // The mask keeps the two top bits and the low 16 bits of the word; the bits between them are
    // not part of this comparison.
    EXPECT_EQ(c.kind, made[0].f.blRAID & 0xC000FFFFu);
    EXPECT_EQ(c.stripeBlocks, made[0].f.nStripeBlockSize);
    // An assertion, because the next check copies nDisk entries out of the array and relies on
    // this count being right.
    ASSERT_EQ(c.disks.size(), made[0].f.nDisk);
    EXPECT_EQ(c.disks, std::vector<uint8_t>(made[0].f.DiskID, made[0].f.DiskID + made[0].f.nDisk));
    Stop();
  }
  // With the giga boundary switched off the flag is not sent.
  Start(FreeDisks(), "[Config.0]\nGigaBoundary=Disabled\n");
  CIdentificationInfo id = Id(0);
  QUORPLUGIN::CLogicalDriveCreationInfoEx r = Request(2012, 2100, "New", {{{0, 0, 0}, {0, 1, 0}}});
  ASSERT_EQ(0, m_Plugin->AdapterCreateLogicalDriveEx(id, r));
  EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(id));
  ASSERT_EQ(1u, CreateRequests().size());
  // Compared without the mask this time: a mirror is kind 1 and no other bit may be set.
  EXPECT_EQ(1u, CreateRequests()[0].f.blRAID);
}

TEST_F(Qs9Slots, MalformedCreationRequestsAreRefused) {
  Start(FreeDisks());
  std::vector<Member> nine;
  // Only eight places exist, so the ninth entry (i = 8) comes round to channel 0, device 0 again.
  // Without the limit on the number of members the list would still look well formed.
  for (int i = 0; i < 9; ++i) nine.push_back({0, i % 4, (i / 4) % 2});
  QUORPLUGIN::CLogicalDriveCreationInfoEx counted = Request(2010, 2100, "Counted", {{{0, 0, 0}, {0, 1, 0}}});
  // The list holds two drives while the counts claim 40 drives and three containers. The expected
  // 0 shows that the plug-in goes by the lists themselves and does not read past their ends.
  counted.Containers[0].DriveCount = 40;  // more than the list holds
  counted.ContainerCount = 3;
  struct Case {
    const char* name;
    QUORPLUGIN::CLogicalDriveCreationInfoEx request;
    int result;
  } cases[] = {
      {"nine members", Request(2010, 2100, "Nine", {nine}), 6},
      {"nine members in two containers",
       Request(2010, 2100, "Nine", {{nine.begin(), nine.begin() + 5}, {nine.begin() + 5, nine.end()}}), 6},
      {"no container", Request(2010, 2100, "None", {}), 6},
      {"channel past the ports", Request(2010, 2100, "Bad", {{{0, 4, 0}}}), 6},
      {"device past the port", Request(2010, 2100, "Bad", {{{0, 0, 2}}}), 6},
      {"negative channel", Request(2010, 2100, "Bad", {{{0, -1, 0}}}), 6},
      {"counts past the lists", counted, 0},
  };
  CIdentificationInfo id = Id(0);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Sim.System().clear_ioctl_log();
    // Queuing accepts even a malformed request; the refusal with 6 comes at the commit, when the
    // request is examined.
    ASSERT_EQ(0, m_Plugin->AdapterCreateLogicalDriveEx(id, c.request));
    if (c.request.Containers.empty()) {
      // Tied to no adapter: it stays pending until the plug-in goes.
      EXPECT_EQ(8, m_Plugin->AdapterCommitConfiguration(id));
      continue;
    }
    EXPECT_EQ(c.result, m_Plugin->AdapterCommitConfiguration(id));
    // A refused request must not reach the driver at all, so the log is checked as well as the
    // result.
    EXPECT_EQ(c.result == 0 ? 1u : 0u, CreateRequests().size());
  }
  // The array comes from the last row, the only one that was carried out. Being array 0, it also
  // shows that the refused rows created nothing.
  EXPECT_EQ((std::vector<int>{0, 2}), Model().array(0).members);
}

// ---- Channels ----------------------------------------------------------------------

TEST_F(Qs9Slots, ChannelSlotsByAddress) {
  Start(Section());
  // The adapter is judged before the channel: adapter 1 with channel 9 gives 8, not 9. A negative
  // adapter number counts as unknown too.
  struct Case {
    int adapter, channel, result;
  } cases[] = {{0, 3, 0}, {0, 4, 9}, {1, 0, 8}, {1, 9, 8}, {-1, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.adapter) + "/" + std::to_string(c.channel));
    CIdentificationInfo id = Id(c.adapter, c.channel);
    QUORPLUGIN::CChannelParameters params;
    Props props;
    CPropertyInfo p = Choice(1048, 1);
    // One element beforehand, so the check for an empty list proves that the slot clears it, for
    // refused addresses as well.
    VCWrap::TVector<COperationInfo> ops(1);
    COperationInfo op;
    op.Type = QUORPLUGIN::OP_BASIC;
    const int ok = c.result;
    EXPECT_EQ(ok, m_Plugin->ChannelGetParameters(id, params));
    EXPECT_EQ(ok, m_Plugin->ChannelGetProperties(id, props));
    // An address error takes precedence over the slot's own refusal. On a valid port setting gives
    // 4 and operations give 5; elsewhere the address code comes through.
    EXPECT_EQ(ok ? ok : 4, m_Plugin->ChannelSetProperty(id, p));
    EXPECT_EQ(ok ? ok : 4, m_Plugin->ChannelSetProperties(id, props));
    EXPECT_EQ(ok, m_Plugin->ChannelGetOperations(id, ops));
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(ok ? ok : 5, m_Plugin->ChannelExecuteOperation(id, op));
    EXPECT_EQ(ok ? ok : 5, m_Plugin->ChannelGetAdvancedOperationParameters(id, props));
    EXPECT_EQ(ok ? ok : 5, m_Plugin->ChannelExecuteAdvancedOperation(id, props));
    // The two check slots do not look at the address and answer 0 even for a missing adapter or
    // port.
    EXPECT_EQ(0, m_Plugin->ChannelCheckOperationGroup(id));
    EXPECT_EQ(0, m_Plugin->ChannelCheckOperation(id));
    if (ok == 0) {
      EXPECT_EQ(1, params.Words[0]);
      EXPECT_EQ(1, params.Words[1]);
    }
  }
}

TEST_F(Qs9Slots, PortNamesAndProperties) {
  Start(Section());
  for (int channel = 0; channel < 4; ++channel) {
    CIdentificationInfo id = Id(0, channel);
    Props list;
    ASSERT_EQ(0, m_Plugin->ChannelGetProperties(id, list));
    // A port has the same five properties in the same order on all four channels; only the name
    // carries the channel number.
    EXPECT_EQ((std::vector<int>{1048, 1066, 1045, 1061, 1097}), Ids(list));
    EXPECT_EQ("SATA Port (" + std::to_string(channel) + ")", Text(Prop(list, 1048)));
    EXPECT_EQ(2001, Prop(list, 1066)->GetChoiceVal());
    EXPECT_EQ((std::vector<int>{2001, 2160, 2161, 2162}), List(Prop(list, 1066)));
    EXPECT_EQ(150, Prop(list, 1045)->GetLongVal());
    EXPECT_EQ(2266, Prop(list, 1045)->GetUnits());
    EXPECT_EQ(2149, Prop(list, 1061)->GetChoiceVal());
    EXPECT_EQ(1, Prop(list, 1097)->GetLongVal());
    EXPECT_FALSE(Prop(list, 1048)->GetIsSettable());
  }
}

// ---- Physical drives -------------------------------------------------------------------

TEST_F(Qs9Slots, DrivePropertiesInOrder) {
  Start(Section());
  // Channel 2 with device 0 left at its default is driver disk 2 * 2 + 0 = 4.
  CIdentificationInfo id = Id(0, 2);  // disk 4: member of the stripe
  Props list;
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(id, list));
  EXPECT_EQ((std::vector<int>{1073, 1074, 1048, 1201, 1202, 1070, 1069, 1062, 1058, 1063, 1036}), Ids(list));
  // The simulated model text "SIMDISK 4" is split at the space into vendor and model; the display
  // name joins them again and adds the channel.
  EXPECT_EQ("SIMDISK", Text(Prop(list, 1073)));
  EXPECT_EQ("4", Text(Prop(list, 1074)));
  EXPECT_EQ("SIMDISK 4 (2)", Text(Prop(list, 1048)));
  EXPECT_EQ(2301, Prop(list, 1201)->GetChoiceVal());
  EXPECT_EQ(7200, Prop(list, 1202)->GetLongVal());
  EXPECT_EQ(2269, Prop(list, 1202)->GetUnits());
  // Multiplication binds tighter than the shift, and the LL constant keeps it in 64 bits: 78165360
  // sectors are 40,020,664,320 bytes, which gives 38166 whole MB, rounded down.
  EXPECT_EQ(78165360LL * 512 >> 20, Prop(list, 1070)->GetLongVal());
  EXPECT_EQ(Prop(list, 1070)->GetLongVal(), Prop(list, 1069)->GetLongVal());
  EXPECT_EQ(2255, Prop(list, 1069)->GetUnits());
  EXPECT_EQ(100, Prop(list, 1062)->GetLongVal());  // UDMA 5
  EXPECT_EQ(2266, Prop(list, 1062)->GetUnits());
  EXPECT_EQ(2140, Prop(list, 1058)->GetChoiceVal());
  EXPECT_EQ(13, Prop(list, 1058)->GetTypeSpecificInformationCount());
  EXPECT_EQ(2152, Prop(list, 1063)->GetChoiceVal());
  EXPECT_EQ(11, Prop(list, 1063)->GetTypeSpecificInformationCount());
  EXPECT_FALSE(Prop(list, 1036)->GetBoolean());
  EXPECT_EQ(1, Prop(list, 1036)->GetDisplay());
}

struct NameCase {
  std::string model;
  const char* vendor;
  const char* product;  // nullptr: no property
};

TEST_F(Qs9Slots, DeviceNameSplitsIntoVendorAndModel) {
  // A text with a space is split at the first one, so the rest keeps its own spaces. Without a
  // space the whole text stays the model, and the vendor is "--" unless the model itself reveals
  // it, as ST380011A does. The single letter and the 39-character text cover very short and long
  // names; neither may be cut.
  const NameCase cases[] = {
      {"MAXTOR 6Y080L0 REV 2", "MAXTOR", "6Y080L0 REV 2"},
      {"ST380011A", "SEAGATE", "ST380011A"},
      {"WDC", "--", "WDC"},
      {"S", "--", "S"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC", "--", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.model);
    json section = Section();
    section["adapters"][0]["disks"][0]["model"] = c.model;  // channel 0
    Start(section);
    CIdentificationInfo id = Id(0, 0);
    Props list;
    ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(id, list));
    EXPECT_EQ(c.vendor, Text(Prop(list, 1073)));
    EXPECT_EQ(c.product, Text(Prop(list, 1074)));
    // The display name is built from the split parts, so an unknown vendor shows up in it too, as
    // in "-- WDC (0)".
    EXPECT_EQ(std::string(c.vendor) + " " + c.product + " (0)", Text(Prop(list, 1048)));
    Stop();
  }
}

struct StatusCase {
  const char* name;
  int disk;  // device id of the free disk 3 or a member
  bool smartCheck;
  int smart;  // driver SMART state
  bool needsRebuild;
  int status;
  int smartProperty;  // -1 none, 0 false, 1 true
};

TEST_F(Qs9Slots, DriveStatusAndSmart) {
  // A predicted failure gives a different status for a member (2227), a free disk (2231) and a
  // member waiting for its rebuild (2233). Switching the SMART checks off removes property 1067
  // but leaves the status as it is.
  const StatusCase cases[] = {
      {"member", 0, true, 1, false, 2140, 0},
      {"member predicting failure", 0, true, 2, false, 2227, 1},
      {"member predicting failure, checks off", 0, false, 2, false, 2227, -1},
      {"free disk predicting failure", 6, true, 2, false, 2231, 1},
      {"member waiting for its rebuild", 0, true, 1, true, 2068, 0},
      {"member waiting for its rebuild, predicting failure", 0, true, 2, true, 2233, 1},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    json section = Section();
    section["settings"]["smart_check"] = c.smartCheck ? 1 : 0;
    // Replaces Section's arrays and drops the stripe, so disk 6 is free in every row.
    section["adapters"][0]["arrays"] = json::array({{{"index", 0}, {"mode", "mirroring"}, {"disks", {0, 2}}}});
    for (json& d : section["adapters"][0]["disks"])
      if (d["channel"].get<int>() * 2 + d["position"].get<int>() == c.disk) {
        d["smart"] = c.smart;
        d["needs_rebuild"] = c.needsRebuild;
      }
    Start(section);
    // Only the channel is passed on, which is right because the disks in the table have even
    // numbers and therefore sit at position 0.
    CIdentificationInfo id = Id(0, c.disk / 2);
    Props list;
    ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(id, list));
    ASSERT_NE(nullptr, Prop(list, 1058));
    EXPECT_EQ(c.status, Prop(list, 1058)->GetChoiceVal());
    if (c.smartProperty < 0) {
      EXPECT_EQ(nullptr, Prop(list, 1067));
    } else {
      ASSERT_NE(nullptr, Prop(list, 1067));
      EXPECT_EQ(c.smartProperty == 1, Prop(list, 1067)->GetBoolean());
    }
    Stop();
  }
}

// A disk that left after the scan: only what needs no query is reported.
TEST_F(Qs9Slots, DriveQueriesThatFailLeaveTheirPropertiesOut) {
  Start(Section());
  // Pulled after the start, so the plug-in still knows the drive while the driver can no longer
  // answer for it. The slot returns 3 together with the three properties that need no query.
  Model().pull_disk(6);
  CIdentificationInfo id = Id(0, 3);
  Props list;
  EXPECT_EQ(3, m_Plugin->PhysicalDriveGetProperties(id, list));
  EXPECT_EQ((std::vector<int>{1201, 1202, 1036}), Ids(list));
}

TEST_F(Qs9Slots, DriveSlotsByAddress) {
  json section = Section();  // no disk on channel 1
  section["adapters"][0]["disks"] = json::array(
      {{{"channel", 0}, {"position", 0}}, {{"channel", 0}, {"position", 1}}, {{"channel", 2}, {"position", 0}}});
  // Section's arrays refer to disks that are no longer listed, so they have to go as well.
  section["adapters"][0].erase("arrays");
  Start(section);
  // The set slots check the port and the device number but not whether a disk is present: the
  // empty port 1 gives them 4 where the other slots give 10. Device 1 on channel 0 is refused
  // although a disk is there. Cut to 32 bits, 0x100000000 would become 0 and wrongly pass as the
  // first drive.
  struct Case {
    int adapter, channel;
    uint64_t device;
    int result;     // of the slots that need the disk
    int setResult;  // of the two set slots
  } cases[] = {{0, 0, 0, 0, 4}, {0, 0, 1, 10, 10}, {0, 1, 0, 10, 4},
               {0, 4, 0, 9, 9}, {1, 0, 0, 8, 8},   {0, 0, 0x100000000ull, 10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.adapter) + "/" + std::to_string(c.channel) + "/" + std::to_string(c.device));
    CIdentificationInfo id = Id(c.adapter, c.channel, c.device, 5010);
    QUORPLUGIN::CPhysicalDriveParameters params;
    Props props;
    CPropertyInfo p = Choice(1036, 1);
    VCWrap::TVector<COperationInfo> ops;
    COperationInfo op;
    op.Type = QUORPLUGIN::OP_BASIC;
    // The record carries an operation no drive offers, so a valid address must lead to 5, while
    // the 5010 in the id serves the parameter and check slots.
    op.OperationID = 9999;
    const int ok = c.result;
    EXPECT_EQ(ok, m_Plugin->PhysicalDriveGetParameters(id, params));
    EXPECT_EQ(ok, m_Plugin->PhysicalDriveGetProperties(id, props));
    EXPECT_EQ(c.setResult, m_Plugin->PhysicalDriveSetProperty(id, p));
    EXPECT_EQ(c.setResult, m_Plugin->PhysicalDriveSetProperties(id, props));
    EXPECT_EQ(ok, m_Plugin->PhysicalDriveGetOperations(id, ops));
    EXPECT_EQ(ok ? ok : 5, m_Plugin->PhysicalDriveExecuteOperation(id, op));
    EXPECT_EQ(ok, m_Plugin->PhysicalDriveGetAdvancedOperationParameters(id, props));
    EXPECT_EQ(ok ? ok : 5, m_Plugin->PhysicalDriveExecuteAdvancedOperation(id, props));
    EXPECT_EQ(ok, m_Plugin->PhysicalDriveCheckOperation(id));
    EXPECT_EQ(0, m_Plugin->PhysicalDriveCheckOperationGroup(id));
    if (ok == 0) {
      EXPECT_EQ(3u, ops.size());
    }
  }
}

TEST_F(Qs9Slots, DriveOperationsAndTheirParameters) {
  Start(Section());
  CIdentificationInfo id = Id(0, 0);
  VCWrap::TVector<COperationInfo> ops;
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetOperations(id, ops));
  ASSERT_EQ(3u, ops.size());
  const int ids[] = {7011, 7012, 7001}, confirm[] = {10, 10, 13};
  for (size_t i = 0; i < 3; ++i) {
    const int32_t* w = &ops[i].OperationID;
    EXPECT_EQ((std::vector<int32_t>{ids[i], 2, 0, 2, 1, 0, 0, 0, confirm[i], 0, 1, 0}),
              std::vector<int32_t>(w, w + 12));
  }
  Props params;
  struct Case {
    // A property of 0 means that no parameters are expected. The list is reused between rows, so
    // the row for 7011 also shows that a refusal empties what 7000 left in it.
    int op, result, property;
  } cases[] = {{5010, 0, 3012}, {7000, 0, 3015}, {7011, 5, 0}, {7001, 5, 0}};
  for (const Case& c : cases) {
    id.OperationID = c.op;
    EXPECT_EQ(c.result, m_Plugin->PhysicalDriveGetAdvancedOperationParameters(id, params)) << c.op;
    EXPECT_EQ(c.property ? 1u : 0u, params.size()) << c.op;
    if (c.property) {
      EXPECT_EQ(c.property, params[0].GetID());
    }
  }
  COperationInfo op;
  op.OperationID = 7001;
  op.Type = QUORPLUGIN::OP_BASIC;
  // Cleared first, so the one clear-log request can only come from operation 7001. The same
  // operation sent as an advanced one is refused with 5.
  m_Sim.System().clear_ioctl_log();
  EXPECT_EQ(0, m_Plugin->PhysicalDriveExecuteOperation(id, op));
  EXPECT_EQ(1u, Requests(qs9::kReqClearLog));
  op.Type = QUORPLUGIN::OP_ADVANCED;
  EXPECT_EQ(5, m_Plugin->PhysicalDriveExecuteOperation(id, op));
}

// One drive identifies at a time; identify off only on the drive that does.
TEST_F(Qs9Slots, IdentifyOnAndOff) {
  Start(Section());
  // The check slot takes the operation from the id, whereas the execute slot in `run` takes it
  // from the record, so each helper fills a different place.
  auto check = [&](int channel, int op) {
    CIdentificationInfo id = Id(0, channel, 0, op);
    return m_Plugin->PhysicalDriveCheckOperation(id);
  };
  auto run = [&](int channel, int op) {
    CIdentificationInfo id = Id(0, channel);
    COperationInfo o;
    o.OperationID = op;
    o.Type = QUORPLUGIN::OP_BASIC;
    return m_Plugin->PhysicalDriveExecuteOperation(id, o);
  };
  auto identifying = [&](int channel) {
    CIdentificationInfo id = Id(0, channel);
    Props list;
    m_Plugin->PhysicalDriveGetProperties(id, list);
    return Prop(list, 1036) != nullptr && Prop(list, 1036)->GetBoolean();
  };
  // Taken before the first step, so the final comparison counts only the requests made here.
  const int before = Model().identify_requests();
  EXPECT_EQ(0, check(0, 7011));
  EXPECT_EQ(1, check(0, 7012));
  ASSERT_EQ(0, run(0, 7011));
  EXPECT_TRUE(identifying(0));
  EXPECT_FALSE(identifying(1));
  // While drive 0 identifies, drive 1 is refused both ways: it cannot start because another one is
  // active, and it cannot stop what it did not start.
  EXPECT_EQ(1, check(1, 7011));
  EXPECT_EQ(1, check(1, 7012));
  EXPECT_EQ(0, check(0, 7012));
  ASSERT_EQ(0, run(0, 7012));
  EXPECT_FALSE(identifying(0));
  EXPECT_EQ(0, check(1, 7011));
  // Exactly two more requests, one for on and one for off: the checks and property reads in
  // between must not send one.
  EXPECT_EQ(before + 2, Model().identify_requests());
}

}  // namespace

// ---- Through the translation layer -----------------------------------------------------

// The wrapper's entry: one translation object bound to the plug-in, asked
// with host records and answering with host codes.
TEST_F(Qs9Slots, TranslationLayerDrivesTheSlots) {
  // Started without binding, because SetLegacyPlugin is to do that itself. The translation object
  // is local and ends with the test body, before TearDown releases the plug-in it refers to.
  Start(Section(), nullptr, false);
  API_TRANSLATION_LAYER::APIFunction api;
  api.SetLegacyPlugin(m_Plugin);
  EXPECT_EQ(1, api.GetPluginAdapterCount());
  EXPECT_EQ(4, api.GetAdapterPortCount(0));
  EXPECT_EQ(0, api.CheckPhysicalDriveExist(0, 1, 0));  // 0: the drive is there
  EXPECT_NE(0, api.CheckPhysicalDriveExist(0, 1, 1));

  // The check interval: the one range of 4 to 1016 hours.
  std::vector<PI::CProperty> list;
  ASSERT_EQ(0, api.GetAdapterProperties(0, list));
  // The host record is recognised by its limits 4 and 1016 instead of an id, and a property whose
  // value is not a range fails GetValue and is passed over.
  PI::CProperty* interval = nullptr;
  for (PI::CProperty& p : list) {
    int value = 0, lo = 0, hi = 0;
    unsigned step = 0;
    if (p.GetValue(value, lo, hi, step) == 0 && lo == 4 && hi == 1016) interval = &p;
  }
  ASSERT_NE(nullptr, interval);
  EXPECT_TRUE(interval->IsSettable());
  // A copy, because `interval` points into the list, and the list is filled again further down.
  PI::CProperty set = *interval;
  set.SetValue(48, 4, 1016, 1);
  EXPECT_EQ(0, api.SetAdapterProperty(0, set));
  EXPECT_NE(std::string::npos, IniText().find("CheckInterval=48"));
  // The layer works on the same plug-in object, so the event queued by its set can be fetched
  // directly, and it is the one a direct set gives.
  EXPECT_EQ((std::vector<int>{10053}), EventIds(Fetch()));
  ASSERT_EQ(0, api.GetAdapterProperties(0, list));
  bool found = false;
  for (PI::CProperty& p : list) {
    int value = 0, lo = 0, hi = 0;
    unsigned step = 0;
    if (p.GetValue(value, lo, hi, step) == 0 && lo == 4 && hi == 1016) found = value == 48;
  }
  EXPECT_TRUE(found);
  // The plug-in's own 8 for an unknown adapter reaches the host as 20008.
  EXPECT_EQ(20008, api.SetAdapterProperty(1, set));

  // The last array, deleted through the layer; the mounted one is refused.
  m_Sim.System().write_file("/proc/mounts", "/dev/sdb /data ext3 rw 0 0\n");
  EXPECT_NE(0, api.AdapterDeleteLastLogicalDrive(0));
  EXPECT_TRUE(Model().array(1).exists);
  m_Sim.System().write_file("/proc/mounts", "");
  EXPECT_EQ(0, api.AdapterDeleteLastLogicalDrive(0));
  EXPECT_FALSE(Model().array(1).exists);
}

// Creation as the host asks for it: two drives in one operation, created in
// order at the commit the layer sends after them.
TEST_F(Qs9Slots, TranslationLayerCreatesLogicalDrives) {
  Start(FreeDisks(), nullptr, false);
  API_TRANSLATION_LAYER::APIFunction api;
  api.SetLegacyPlugin(m_Plugin);
  const unsigned long long kDisk[4] = {0x100, 0x101, 0x102, 0x103};  // the disks at position 0 of channels 0-3
  // The host names drives by its own ids, so these must be registered with their places before a
  // creation request can refer to them. The third id, on channel 3, later comes out as driver disk
  // 6 for this reason.
  for (int c = 0; c < 4; ++c) ASSERT_EQ(0, api.RegisterID(kDisk[c], -1, -1, 0, c, 0, -1, -1, -1, -1, -1, -1));
  auto drive = [](int level, std::vector<unsigned long long> members) {
    PI::CLogicalDrive ld;
    ld.SetLevel(level);
    ld.SetStripeSize(40052);  // 32 KB
    ld.SetSize(1000);
    ld.SetSizeUnits(21002);
    PI::CContainer c;
    for (unsigned long long id : members) c.AddDrive(PI::CDrive(id, 0, 0));
    ld.AddContainer(c);
    return ld;
  };
  PI::COperation op(PI::_OPERATION_ID(50000));
  op.AddLogicalDrive(drive(40007, {kDisk[0], kDisk[3]}));  // RAID 0
  op.AddLogicalDrive(drive(40009, {kDisk[1], kDisk[2]}));  // RAID 1
  // The test sends no commit of its own; the requests found in the log afterwards show that the
  // layer did.
  ASSERT_EQ(0, api.AdapterCreateLogicalDrive(0, op));
  std::vector<qs9::CreateArrayRequest> made = CreateRequests();
  ASSERT_EQ(2u, made.size());
  EXPECT_EQ(0u, made[0].f.blRAID & 0xFFFF);
  EXPECT_EQ((std::vector<uint8_t>{0, 6}), std::vector<uint8_t>(made[0].f.DiskID, made[0].f.DiskID + made[0].f.nDisk));
  EXPECT_EQ(1u, made[1].f.blRAID & 0xFFFF);
  EXPECT_EQ((std::vector<uint8_t>{2, 4}), std::vector<uint8_t>(made[1].f.DiskID, made[1].f.DiskID + made[1].f.nDisk));
  // 64 blocks of 512 bytes are the 32 KB asked for in the host's record.
  EXPECT_EQ(64, made[1].f.nStripeBlockSize);
  EXPECT_TRUE(Model().array(0).exists);
  EXPECT_TRUE(Model().array(1).exists);
}
