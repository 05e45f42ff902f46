// The QS9 plug-in's logical-drive slots, loaded as a deliverable (dlopen
// after the simulated driver is in place) and driven through the legacy
// interface against the simulated controller: properties and naming, the
// operations and the rules that allow them, configuration and reshaping.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qs9api/qs9driver.h"
#include "qs9api/raidapi.h"
#include "qs9plugin_library.h"
#include "quor/IQUORAPI.h"
#include "sim/qs9_family.h"
#include "vztest/loader.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;
using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CLogicalDriveInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPhysicalDriveInfo;
using QUORPLUGIN::CPropertyInfo;
using Props = VCWrap::TVector<CPropertyInfo>;
using qs9test::DrainDriverEvents;
using qs9test::Ra;

// Both entry points take the address of the interface pointer: creating fills it in, and releasing
// is handed the same address. Start() binds functions of these two types by name from the loaded
// library.
typedef int CreateFn(QUORPLUGIN::IQUORAPI**);
typedef void ReleaseFn(QUORPLUGIN::IQUORAPI**);

// 100 000 × 2048 sectors of 512 bytes = 204 800 000, a whole number of MiB, so the size properties
// come out as round figures such as 100000.
constexpr uint32_t MB100K = 204800000;  // sectors of 100 000 MB
constexpr int POLICY_FIX = 65536;       // driver words of the inconsistency policy
constexpr int POLICY_SKIP = 1;

// One adapter. `disks`: device ids (channel * 2 + position) with their
// sectors; `arrays`: the scenario's array list. The simulator's own hot
// spare takeover is off, so that only the plug-in starts rebuilds.
json Section(const std::vector<std::pair<int, uint32_t>>& disks, const std::vector<json>& arrays,
             int policy = POLICY_FIX) {
  json list = json::array();
  // A device id splits into channel and position: id 5 gives channel 5 / 2 = 2, position 5 % 2 = 1
  // and serial "SN5".
  for (const auto& d : disks)
    list.push_back({{"channel", d.first / 2},
                    {"position", d.first % 2},
                    {"serial", "SN" + std::to_string(d.first)},
                    {"sectors", d.second}});
  // The tests' clock arithmetic rests on 600 ms per per cent: a whole run takes 100 × 600 = 60 000
  // ms. For the two rebuild settings 0 means on, so the 1 given here starts them switched off.
  return {{"ms_per_percent", 600},
          {"settings", {{"inconsistency_policy", policy}, {"hot_spares", 1}, {"auto_rebuild", 1}}},
          {"adapters", json::array({{{"disks", list}, {"arrays", json(arrays)}}})}};
}

// Member order matters: the position in `disks` is the member index, as in the rebuild request,
// where device 2 of {0, 2} is member 1.
json Array(int index, const char* mode, std::vector<int> disks, const char* name = "", int stripe = 64) {
  return {{"index", index}, {"mode", mode}, {"disks", disks}, {"name", name}, {"stripe", stripe}};
}

// Mirror "System" (array 0) over ports 0 and 1, distributed parity "Data"
// (array 1) over devices 4, 6 and 5, mirror "Logs" (array 2) over 1 and 3.
json Standard(int policy = POLICY_FIX) {
  // The seven disks are all members of some array, so no disk is free as a spare. Tests that need
  // a free disk build their own section.
  return Section({{0, MB100K}, {1, MB100K}, {2, MB100K}, {3, MB100K}, {4, MB100K}, {5, MB100K}, {6, MB100K}},
                 {Array(0, "mirroring", {0, 2}, "System"), Array(1, "distributed-parity", {4, 6, 5}, "Data"),
                  Array(2, "mirroring", {1, 3}, "Logs")},
                 policy);
}

// Returns the first match as a pointer into `props`, valid only while that list lives unchanged,
// so don't call it on a temporary and keep the result. Null means the property is not listed.
const CPropertyInfo* FindProp(const Props& props, int id) {
  for (const CPropertyInfo& p : props)
    if (p.GetID() == id) return &p;
  return nullptr;
}

// Keeps the order of the list, so comparing the result checks the order of the properties as well
// as which ones are there.
std::vector<int> Ids(const Props& props) {
  std::vector<int> ids;
  for (const CPropertyInfo& p : props) ids.push_back(p.GetID());
  return ids;
}

// Gives -1 both for a property that is not listed and for one listed without a number. The
// "parity" case of Levels uses this: its expected 1069 is -1 because the property is there but has
// no value.
long long LongOf(const Props& props, int id) {
  const CPropertyInfo* p = FindProp(props, id);
  if (p == nullptr || p->GetType() != QUORPLUGIN::PT_LONG) return -1;
  return CPropertyInfo(*p).GetLongVal();
}

int ChoiceOf(const Props& props, int id) {
  const CPropertyInfo* p = FindProp(props, id);
  if (p == nullptr || p->GetType() != QUORPLUGIN::PT_CHOICE) return -1;
  return CPropertyInfo(*p).GetChoiceVal();
}

std::string TextOf(const Props& props, int id) {
  const CPropertyInfo* p = FindProp(props, id);
  if (p == nullptr || p->GetType() != QUORPLUGIN::PT_STRING) return "<none>";
  CPropertyInfo copy(*p);
  std::string text(static_cast<size_t>(copy.GetCurrentSize()) + 1, '\0');
  copy.GetValueAsString(&text[0], static_cast<int>(text.size()));
  return text.c_str();
}

// CreateString is given a writable buffer, hence the local copy. With an empty text &copy[0] is
// the terminator, which makes a valid empty name.
CPropertyInfo Name(const std::string& text) {
  CPropertyInfo p(1048, -1, true);
  std::string copy = text;
  p.CreateString(&copy[0]);
  return p;
}

// Reads a field of a recorded request in host byte order. With size 2 the upper half of `v` stays
// 0, which on a little-endian host leaves the plain 16-bit value. `size` must not exceed 4, and a
// field beyond the end of the request reads as 0.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset, size_t size = 4) {
  uint32_t v = 0;
  if (offset + size <= bytes.size()) std::memcpy(&v, bytes.data() + offset, size);
  return v;
}

// Start() boots the simulator, loads the plug-in and creates the interface; Stop() undoes this in
// reverse order. The helpers between them work on that one interface and need a Start() first. A
// test may run several Start()/Stop() pairs to get a fresh controller for each case.
class Qs9LogicalDrive : public vztest::SimTest {
 protected:
  // Returns void because the ASSERT macros leave a function with a plain return. `files` adds
  // simulated files, such as a mount table, to the scenario.
  void Start(const json& section, const json& files = json::object()) {
    json scenario = {{"procdir", "/opt/vzhost/bin"}, {"families", {{"qs9", section}}}, {"files", files}};
    ASSERT_TRUE(m_Sim.Boot(scenario));
    ASSERT_TRUE(m_Lib.Open(vztest::LibDir() + "/libKestrunRaidAPIQS9.so",
                           {vztest::Bind("createInterface", m_Create), vztest::Bind("releaseInterface", m_Release)}));
    ASSERT_EQ(0, m_Create(&m_Plugin));
    ASSERT_NE(nullptr, m_Plugin);
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
    ASSERT_EQ(1, info.AdapterCount);
    // Forgets the requests sent while loading, so that Requests() counts just what the test itself
    // causes.
    m_Sim.System().clear_ioctl_log();
  }
  // The interface is released while its library is still loaded, since the release function lives
  // there. The null check lets a test call Stop() itself and TearDown() call it again.
  void Stop() {
    if (m_Plugin != nullptr) m_Release(&m_Plugin);
    m_Plugin = nullptr;
    m_Lib.Close();
    m_Sim.Shutdown();
  }
  void TearDown() override {
    Stop();
    SimTest::TearDown();
  }
  // Looked up on each call instead of being kept, since a test may shut the simulator down and
  // boot another in between. Tests use it to see the controller's own state, independent of what
  // the plug-in reports.
  simqs9::Qs9Model& Model() { return m_Sim.Family<simqs9::Qs9Family>("qs9")->model(); }

  static CIdentificationInfo Id(int ld, int operation = 0, int adapter = 0) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    id.LogicalDriveID = ld;
    id.OperationID = operation;
    return id;
  }
  // Hands back the raw result code, for tests of refusals. PropsOf() is the variant for reads that
  // have to succeed.
  int GetProps(int ld, Props& props, int adapter = 0) {
    CIdentificationInfo id = Id(ld, 0, adapter);
    return m_Plugin->LogicalDriveGetProperties(id, props);
  }
  // Uses EXPECT because an ASSERT cannot return from a function with a value. After a failed read
  // the test goes on with whatever the list holds.
  Props PropsOf(int ld) {
    Props props;
    EXPECT_EQ(0, GetProps(ld, props)) << ld;
    return props;
  }
  // The operation travels in `op`, not in the identification. Type 2 is a basic operation; the
  // same call with type 3 is refused with 5.
  int Exec(int ld, int operation, int type = 2) {
    CIdentificationInfo id = Id(ld);
    COperationInfo op;
    op.OperationID = operation;
    op.Type = type;
    return m_Plugin->LogicalDriveExecuteOperation(id, op);
  }
  // Result 0 means the operation is allowed now and 1 that it is not. An array number without an
  // array gives 11 and an unknown adapter 8.
  int Check(int ld, int operation) {
    CIdentificationInfo id = Id(ld, operation);
    return m_Plugin->LogicalDriveCheckOperation(id);
  }
  // The group number goes into the same field that carries an operation number in Check().
  int Group(int ld, int group) {
    CIdentificationInfo id = Id(ld, group);
    return m_Plugin->LogicalDriveCheckOperationGroup(id);
  }
  // The progress an advanced operation writes back; -1 when it fails.
  int Progress(int ld, int operation, int property) {
    CIdentificationInfo id = Id(ld, operation);
    Props params;
    // The property id has to be the one the operation expects, for example 3001 for 8006 and 8032;
    // another id makes the call fail with 6. The range starts at 0 and the plug-in overwrites the
    // value in place.
    CPropertyInfo p(property, -1, false);
    p.CreateRange(0, 0, 100);
    params.push_back(p);
    if (m_Plugin->LogicalDriveExecuteAdvancedOperation(id, params) != 0) return -1;
    return params[0].GetRangeVal();
  }
  int Rename(int ld, const std::string& text) {
    CIdentificationInfo id = Id(ld);
    CPropertyInfo p = Name(text);
    return m_Plugin->LogicalDriveSetProperty(id, p);
  }
  // Queued events of the adapter (the poll is not run).
  std::vector<CEventInfo> Fetch() {
    CIdentificationInfo id;
    VCWrap::TVector<CEventInfo> events;
    // Fetching takes the events off the queue. Tests rely on this when they call Fetch() just to
    // drop what has gathered before counting new events.
    EXPECT_EQ(0, m_Plugin->AdapterGetEvents(id, events));
    return std::vector<CEventInfo>(events.begin(), events.end());
  }
  std::vector<CEventInfo> PollAndFetch() {
    CIdentificationInfo id;
    unsigned count = 0;
    // The poll comes first because it queues what the driver reports, for instance the deletion
    // event 10601, which a plain Fetch() after the deletion does not yet show.
    EXPECT_EQ(0, m_Plugin->AdapterPoll(id, count));
    return Fetch();
  }
  static int Count(const std::vector<CEventInfo>& events, int id) {
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [id](const CEventInfo& e) { return e.EventID == id; }));
  }
  std::vector<sim::IoctlRecord> Requests(unsigned long code) {
    std::vector<sim::IoctlRecord> out;
    for (const sim::IoctlRecord& r : m_Sim.System().ioctl_log())
      if (r.code == code) out.push_back(r);
    return out;
  }
  // Call this after Start(), so that the reads during loading get good answers. Without
  // `persistent` one request fails; with it the failures go on, which a test needs when the
  // plug-in may ask more than once.
  void FailNext(unsigned long code, bool persistent = false, unsigned after = 0) {
    sim::IoctlFault fault;
    fault.code = code;
    fault.persistent = persistent;
    fault.after = after;
    m_Sim.System().inject_ioctl_fault(fault);
  }
  vztest::Library m_Lib;
  // Both pointers lead into the loaded library and must not be called once Stop() has closed it.
  CreateFn* m_Create = nullptr;
  ReleaseFn* m_Release = nullptr;
  QUORPLUGIN::IQUORAPI* m_Plugin = nullptr;
};

// ---- Properties ----------------------------------------------------------------

struct LevelCase {
  const char* name;
  const char* mode;
  std::vector<int> disks;
  int stripe;
  long long size;    // 1148
  // The space taken on the members, not the usable size: a mirror of two 100000 MB disks takes
  // 200000. For distributed parity it is size × n / (n - 1), so three disks give 200000 × 3 / 2 =
  // 300000.
  long long taken;   // 1069; -1: listed without a value
  int level;         // 1050; 0: listed without a value
  // Stripes of 32, 64 and 256 map to 2098, 2099 and 2101, while 128 and 16 both show as 2100.
  // Modes without a stripe do not list the property.
  int stripeChoice;  // 1051; 0: not listed
};

class Levels : public Qs9LogicalDrive, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, CapacityLevelAndStripe) {
  const LevelCase& c = GetParam();
  Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}, {6, MB100K}}, {Array(0, c.mode, c.disks, "Vol", c.stripe)}));
  Props props = PropsOf(0);
  // The list is compared as a whole, so a property that moves, goes missing or is added fails the
  // test. 1051 is the one entry that depends on the mode, and its place is between 1050 and 1058.
  std::vector<int> order = {1048, 1148, 1069, 1050};
  if (c.stripeChoice != 0) order.push_back(1051);
  order.insert(order.end(), {1058, 1063});
  EXPECT_EQ(order, Ids(props));
  EXPECT_EQ("Vol", TextOf(props, 1048));
  EXPECT_TRUE(FindProp(props, 1048)->GetIsSettable());
  EXPECT_EQ(c.size, LongOf(props, 1148));
  EXPECT_EQ(2255, FindProp(props, 1148)->GetUnits());
  EXPECT_EQ(c.taken, LongOf(props, 1069));
  EXPECT_EQ(2255, FindProp(props, 1069)->GetUnits());
  if (c.level != 0) {
    EXPECT_EQ(c.level, ChoiceOf(props, 1050));
    EXPECT_EQ(6, FindProp(props, 1050)->GetTypeSpecificInformationCount());
  } else {
    // Type 0 marks a property that is listed but has no value. A level without an id of its own is
    // shown like this and keeps its place in the list.
    EXPECT_EQ(0, FindProp(props, 1050)->GetType());
  }
  if (c.stripeChoice != 0) {
    EXPECT_EQ(c.stripeChoice, ChoiceOf(props, 1051));
    EXPECT_EQ(4, FindProp(props, 1051)->GetTypeSpecificInformationCount());
  }
  EXPECT_EQ(2140, ChoiceOf(props, 1058));
  EXPECT_EQ(2152, ChoiceOf(props, 1063));
  // For a choice property the count is the number of choices offered, not the current one: 6
  // levels, 4 stripe sizes and 11 activities.
  EXPECT_EQ(11, FindProp(props, 1063)->GetTypeSpecificInformationCount());
}

// Four disks in "stripe-mirroring" take 400000 and leave half, 200000. A "jbod" of one disk has
// level 2025, one of two disks shows 2024 like a span. The case names become part of the test
// names, so they must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, Levels,
    ::testing::Values(LevelCase{"striping", "striping", {0, 2}, 64, 200000, 200000, 2010, 2099},
                      LevelCase{"mirroring", "mirroring", {0, 2}, 64, 100000, 200000, 2012, 0},
                      LevelCase{"stripe_mirroring", "stripe-mirroring", {0, 2, 4, 6}, 32, 200000, 400000, 2021, 2098},
                      LevelCase{"span", "span", {0, 2}, 64, 200000, 200000, 2024, 0},
                      LevelCase{"jbod_one", "jbod", {0}, 64, 100000, 100000, 2025, 0},
                      LevelCase{"jbod_two", "jbod", {0, 2}, 64, 200000, 200000, 2024, 0},
                      LevelCase{"distributed_parity", "distributed-parity", {0, 2, 4}, 256, 200000, 300000, 2017, 2101},
                      LevelCase{"parity", "parity", {0, 2, 4}, 64, 200000, -1, 0, 0},
                      LevelCase{"stripe_128", "striping", {0, 2}, 128, 200000, 200000, 2010, 2100},
                      LevelCase{"stripe_16", "striping", {0, 2}, 16, 200000, 200000, 2010, 2100}),
    [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

TEST_F(Qs9LogicalDrive, AddressChecks) {
  Start(Standard());
  // Starts with one entry, so the emptiness check below proves that a refused read clears the list
  // and does not merely leave it alone.
  Props props(1);
  EXPECT_EQ(11, GetProps(3, props));  // no array 3
  EXPECT_TRUE(props.empty());
  EXPECT_EQ(11, GetProps(-1, props));
  EXPECT_EQ(8, GetProps(0, props, 1));
  QUORPLUGIN::CLogicalDriveParameters params;
  // A value the call must overwrite: 0 afterwards shows that the record was filled in and not left
  // as it came.
  params.Words[0] = 5;
  CIdentificationInfo id = Id(2);
  EXPECT_EQ(0, m_Plugin->LogicalDriveGetParameters(id, params));
  EXPECT_EQ(0, params.Words[0]);
  id = Id(7);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetParameters(id, params));
}

// Library failures give 3 with what could still be built. (The library
// answers the array record, description and members from its cache, so of
// the four reads only the status fails when a driver request does.)
TEST_F(Qs9LogicalDrive, StatusFailureKeepsWhatCouldBeBuilt) {
  Start(Standard());
  // Set after loading, when the library already holds its cached records. The properties that need
  // the status, 1058 and 1063, are then missing from the list, while the four before them are
  // still built and returned along with the error 3.
  FailNext(qs9::kReqArrayStatus, true);
  Props props;
  EXPECT_EQ(3, GetProps(0, props));
  EXPECT_EQ((std::vector<int>{1048, 1148, 1069, 1050}), Ids(props));
}

// A distributed-parity array whose driver record lists a single member (the
// other two member entries garbled): its capacity is listed without a value
// instead of dividing by n - 1 = 0.
TEST_F(Qs9LogicalDrive, ParityCapacityWithOneListedMember) {
  Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}}, {Array(0, "distributed-parity", {0, 2, 4})}));
  sim::IoctlFault garble;
  garble.code = qs9::kReqArrays;
  garble.kind = sim::IoctlFault::Kind::Corrupt;
  garble.persistent = true;
  // Member entries are 4 bytes long and begin at 4 + 32 = 36, so entry 1 fills bytes 40 to 43.
  // Five bytes from 40 also hit byte 44, the first of entry 2, and leave entry 0 as the one good
  // member.
  garble.offset = 4 + 32 + 4;  // array 0: member entry 1 and the flags of entry 2
  garble.length = 5;
  m_Sim.System().inject_ioctl_fault(garble);
  Props props = PropsOf(0);
  // The usable size does not depend on the number of members, so it stays correct; just the figure
  // derived from n loses its value.
  EXPECT_EQ(200000, LongOf(props, 1148));
  ASSERT_NE(nullptr, FindProp(props, 1069));
  EXPECT_EQ(0, FindProp(props, 1069)->GetType());
  EXPECT_EQ(2017, ChoiceOf(props, 1050));
  EXPECT_EQ(2099, ChoiceOf(props, 1051));
}

TEST_F(Qs9LogicalDrive, NamesAreShownAsUtf8) {
  // The literal is split after \xA9 because a hex escape takes in every hex digit that follows:
  // the "e" of "es" would otherwise become part of the escape. This name is valid UTF-8 already
  // and has to come back unchanged.
  Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}}, {Array(0, "mirroring", {0, 2},
                                                                "Donn\xC3\xA9"
                                                                "es")}));
  EXPECT_EQ(
      "Donn\xC3\xA9"
      "es",
      TextOf(PropsOf(0), 1048));
  // A Latin-1 name stored by another program; 0x80 is the euro sign.
  auto rename = Ra<decltype(raRenameArray)>("raRenameArray");
  ASSERT_NE(nullptr, rename);
  unsigned char latin[] = "Caf\xE9 \x80 5\x80";
  // Renames through the library and not through the plug-in, so the raw bytes reach the controller
  // as they are. When read back, 0xE9 becomes the two bytes C3 A9 and 0x80 the three bytes E2 82
  // AC.
  ASSERT_EQ(reSOK, rename(0, latin));
  EXPECT_EQ("Caf\xC3\xA9 \xE2\x82\xAC 5\xE2\x82\xAC", TextOf(PropsOf(0), 1048));
}

// ---- Renaming --------------------------------------------------------------------

TEST_F(Qs9LogicalDrive, RenameRules) {
  const std::string seventy(70, 'n');
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::string stored;  // array 0's name afterwards
    size_t requests;     // rename requests sent
  };
  // 62 letters and a two-byte character: the character does not fit whole.
  const std::string accented = std::string(62, 'a') + "\xC3\xA9";
  // A stored name holds at most 63 bytes. Seventy letters are cut to 63; 62 letters plus a
  // two-byte character make 64, so the whole character goes and 62 remain. The current name
  // succeeds without a request, and a name used by another array is refused with 6 before one is
  // sent.
  Case cases[] = {
      {"new", "Boot", 0, "Boot", 1},
      {"seventy_characters", seventy, 0, seventy.substr(0, 63), 1},
      {"cut_before_a_character", accented, 0, std::string(62, 'a'), 1},
      {"current_name", "System", 0, "System", 0},
      {"name_of_another_array", "Data", 6, "System", 0},
      {"empty", "", 3, "System", 0},  // refused by the library itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case boots a new controller, because a successful rename would change what "current
    // name" means for the next case.
    Start(Standard());
    EXPECT_EQ(c.result, Rename(0, c.text));
    EXPECT_EQ(c.stored, Model().array(0).name);
    EXPECT_EQ(c.requests, Requests(qs9::kReqRenameArray).size());
    std::vector<CEventInfo> events = Fetch();
    // The event follows the request, not the result: setting the current name again also returns 0
    // but sends nothing and must queue nothing.
    if (c.result == 0 && c.requests == 1) {
      ASSERT_EQ(1u, events.size());
      EXPECT_EQ(10665, events[0].EventID);
      EXPECT_EQ(1, events[0].Severity);
      EXPECT_EQ(0, events[0].AdapterID);
      EXPECT_EQ(0, events[0].LogicalDriveID);
      EXPECT_NE(0u, events[0].Time);
    } else {
      EXPECT_TRUE(events.empty());
    }
    Stop();
  }
}

TEST_F(Qs9LogicalDrive, RenameRefusals) {
  Start(Standard());
  // A property other than the name.
  CIdentificationInfo id = Id(0);
  // The property is marked as settable and carries a valid choice, so the refusal with 4 comes
  // from its id alone.
  CPropertyInfo level(1050, -1, true);
  int choices[] = {2010, 2012};
  level.CreateChoice(2012, choices, 2);
  EXPECT_EQ(4, m_Plugin->LogicalDriveSetProperty(id, level));
  // A name that is not a text.
  CPropertyInfo number(1048, -1, true);
  number.CreateLong(5);
  EXPECT_EQ(6, m_Plugin->LogicalDriveSetProperty(id, number));
  // A number without an array, another adapter.
  EXPECT_EQ(11, Rename(7, "Seven"));
  EXPECT_EQ(11, Rename(-1, "Minus"));
  id = Id(0, 0, 1);
  CPropertyInfo name = Name("Other");
  EXPECT_EQ(8, m_Plugin->LogicalDriveSetProperty(id, name));
  // The controller refuses.
  FailNext(qs9::kReqRenameArray);
  // One failed request turns into 3, the old name stays in the controller and no rename event is
  // queued.
  EXPECT_EQ(3, Rename(0, "Refused"));
  EXPECT_EQ("System", Model().array(0).name);
  EXPECT_TRUE(Fetch().empty());
}

TEST_F(Qs9LogicalDrive, SetPropertiesStopsAtTheFirstFailure) {
  Start(Standard());
  CIdentificationInfo id = Id(0);
  Props list;
  list.push_back(Name("Boot"));
  CPropertyInfo level(1050, -1, true);
  int choices[] = {2010, 2012};
  level.CreateChoice(2012, choices, 2);
  list.push_back(level);
  list.push_back(Name("Never"));
  // Entries are applied in order and not rolled back: "Boot" is already stored when the level is
  // refused with 4, and "Never" is not reached. The result is that of the failing entry.
  EXPECT_EQ(4, m_Plugin->LogicalDriveSetProperties(id, list));
  EXPECT_EQ("Boot", Model().array(0).name);
  Props empty;
  EXPECT_EQ(0, m_Plugin->LogicalDriveSetProperties(id, empty));
  id = Id(3);
  // The address is checked before the entries, so the same list now gives 11 for a missing array
  // and, below, 8 for a missing adapter.
  EXPECT_EQ(11, m_Plugin->LogicalDriveSetProperties(id, list));
  id = Id(0, 0, 1);
  EXPECT_EQ(8, m_Plugin->LogicalDriveSetProperties(id, list));
}

// ---- Operations ------------------------------------------------------------------

TEST_F(Qs9LogicalDrive, OperationList) {
  Start(Standard());
  // The columns are in the order of the comparison below: id, type, parameter count, access, job,
  // confirmation, group, action. Type 3 rows are the progress queries with their one parameter.
  // The cancel operations 8007, 8029 and 8015 are not listed, although executing them works.
  const int expected[17][8] = {
      {8005, 2, 0, 2, 2, 12, 20009, 20100}, {8028, 2, 0, 2, 2, 12, 20009, 20100}, {8020, 2, 0, 2, 1, 12, 20009, 20103},
      {8030, 2, 0, 2, 1, 12, 20009, 20103}, {8021, 2, 0, 2, 2, 12, 20009, 20104}, {8031, 2, 0, 2, 2, 12, 20009, 20104},
      {8006, 3, 1, 1, 1, 10, 20009, 20102}, {8032, 3, 1, 1, 1, 10, 20009, 20102}, {8012, 2, 0, 2, 2, 11, 20012, 20100},
      {8013, 2, 0, 2, 1, 12, 20012, 20103}, {8014, 2, 0, 2, 2, 12, 20012, 20104}, {8016, 3, 1, 1, 1, 10, 20012, 20102},
      {8004, 3, 1, 1, 1, 10, 20008, 20102}, {8018, 2, 0, 2, 1, 12, 20010, 20103}, {8019, 2, 0, 2, 2, 12, 20010, 20104},
      {8008, 3, 1, 1, 1, 10, 20010, 20102}, {8009, 2, 0, 2, 1, 13, 0, 0},
  };
  // Number 7 has no array: the list does not depend on the array.
  for (int ld : {0, 7}) {
    CIdentificationInfo id = Id(ld);
    // Begins with two entries, so a size of 17 shows that the list is replaced and not appended
    // to.
    VCWrap::TVector<COperationInfo> ops(2);
    ASSERT_EQ(0, m_Plugin->LogicalDriveGetOperations(id, ops));
    ASSERT_EQ(17u, ops.size());
    for (size_t i = 0; i < 17; ++i) {
      const COperationInfo& o = ops[i];
      const int* e = expected[i];
      EXPECT_EQ(std::vector<int>(e, e + 8),
                (std::vector<int>{o.OperationID, o.Type, o.ParameterCount, o.AccessType, o.JobType, o.ConfirmationType,
                                  o.OperationGroup, o.ActionType}))
          << i;
      // The OR is 0 only when all three words are 0.
      EXPECT_EQ(0, o.Word6 | o.Word7 | o.Word8);
      EXPECT_EQ(1, o.Word11);
    }
  }
  CIdentificationInfo id = Id(8);
  VCWrap::TVector<COperationInfo> ops(1);
  // Numbers 0 and 7 are accepted and 8 is not. This differs from Check(), which gives 11 for
  // number 7 when it has no array.
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetOperations(id, ops));
  EXPECT_TRUE(ops.empty());
  id = Id(0, 0, 1);
  EXPECT_EQ(8, m_Plugin->LogicalDriveGetOperations(id, ops));
}

TEST_F(Qs9LogicalDrive, ProgressParameters) {
  Start(Standard());
  struct Case {
    int operation, property;
  } cases[] = {{8004, 3000}, {8006, 3001}, {8032, 3001}, {8008, 3002}, {8016, 3005}};
  for (const Case& c : cases) {
    CIdentificationInfo id = Id(0, c.operation);
    Props params;
    ASSERT_EQ(0, m_Plugin->LogicalDriveGetAdvancedOperationParameters(id, params)) << c.operation;
    ASSERT_EQ(1u, params.size());
    EXPECT_EQ(c.property, params[0].GetID());
    EXPECT_EQ(QUORPLUGIN::PT_RANGE, params[0].GetType());
    EXPECT_EQ(0, params[0].GetRangeVal());
    EXPECT_EQ(2263, params[0].GetUnits());
    // Neither bound may start with its expected value; a lower bound of 0 would otherwise pass
    // without having been written.
    int bounds[2] = {-1, -1};
    params[0].GetTypeSpecificInformation(bounds);
    EXPECT_EQ(0, bounds[0]);
    EXPECT_EQ(100, bounds[1]);
  }
  CIdentificationInfo id = Id(0, 8009);
  Props params;
  EXPECT_EQ(5, m_Plugin->LogicalDriveGetAdvancedOperationParameters(id, params));
  EXPECT_TRUE(params.empty());
}

// The controller's inconsistency policy decides which of two sets of operation ids is valid. Each
// case names its own set and the start, pause and continue ids of the other, which must be refused
// with 1.
struct PolicyCase {
  const char* name;
  int policy;
  int start, pause, resume, progress, cancel;  // the ids of this policy
  int otherStart, otherPause, otherResume;     // the other policy's ids
  int running;                                 // 1063 while the check runs
};

class Checks : public Qs9LogicalDrive, public ::testing::WithParamInterface<PolicyCase> {};

// A consistency check through its steps; only the ids of the controller's
// policy are allowed, and the progress follows the simulated clock.
TEST_P(Checks, StartPauseContinueCancel) {
  const PolicyCase& c = GetParam();
  Start(Standard(c.policy));
  EXPECT_EQ(0, Check(0, c.start));
  EXPECT_EQ(1, Check(0, c.otherStart));
  // An idle array reports 100, not 0, so 100 alone does not tell a finished check from one that
  // was never started.
  EXPECT_EQ(100, Progress(0, c.progress, 3001));  // idle
  ASSERT_EQ(0, Exec(0, c.start));
  EXPECT_EQ(simqs9::kCheck, Model().array(0).activity);
  EXPECT_EQ(1, Count(Fetch(), 19998));  // force scan
  EXPECT_EQ(c.running, ChoiceOf(PropsOf(0), 1063));
  EXPECT_EQ(0, Check(0, c.pause));
  EXPECT_EQ(1, Check(0, c.otherPause));
  EXPECT_EQ(1, Check(0, c.resume));
  EXPECT_EQ(1, Check(0, c.start));  // busy

  // 37 × 600 ms = 22 200 ms gives 37 per cent. The further 3 × 600 ms bring it to 40, where the
  // check is paused.
  m_Sim.Clock().advance_ms(37 * 600);
  EXPECT_EQ(37, Progress(0, c.progress, 3001));
  m_Sim.Clock().advance_ms(3 * 600);
  ASSERT_EQ(0, Exec(0, c.pause));
  EXPECT_EQ(simqs9::kCheckPaused, Model().array(0).activity);
  PollAndFetch();  // the driver's pause event names the per cent
  // Time for ten more per cent goes by while the check is paused, and the progress must stay at
  // 40.
  m_Sim.Clock().advance_ms(10 * 600);
  EXPECT_EQ(40, Progress(0, c.progress, 3001));
  EXPECT_EQ(1, Check(0, c.pause));
  EXPECT_EQ(0, Check(0, c.resume));
  EXPECT_EQ(1, Check(0, c.otherResume));
  ASSERT_EQ(0, Exec(0, c.resume));
  EXPECT_EQ(simqs9::kCheck, Model().array(0).activity);
  ASSERT_EQ(0, Exec(0, c.cancel));
  EXPECT_EQ(simqs9::kIdle, Model().array(0).activity);
  EXPECT_EQ(100, Progress(0, c.progress, 3001));
}

// The two rows mirror each other: the start, pause and continue ids of one are the "other" ids of
// the second. The activity shown differs as well, 2268 for a fixing check and 2154 for a skipping
// one.
INSTANTIATE_TEST_SUITE_P(
    Policies, Checks,
    ::testing::Values(PolicyCase{"fix", POLICY_FIX, 8028, 8030, 8031, 8032, 8029, 8005, 8020, 8021, 2268},
                      PolicyCase{"skip", POLICY_SKIP, 8005, 8020, 8021, 8006, 8007, 8028, 8030, 8031, 2154}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.name); });

TEST_F(Qs9LogicalDrive, CheckOnlyOnRedundantArrays) {
  Start(
      Section({{0, MB100K}, {1, MB100K}, {2, MB100K}, {3, MB100K}, {4, MB100K}, {5, MB100K}, {6, MB100K}, {7, MB100K}},
              {Array(0, "striping", {0, 2}), Array(1, "span", {1, 3}), Array(2, "jbod", {4}),
               Array(3, "distributed-parity", {5, 6, 7})}));
  // Stripe, span and a single disk have no redundancy, so group 20009 and its check 8028 are
  // refused while group 20012 stays open.
  for (int ld : {0, 1, 2}) {
    EXPECT_EQ(1, Group(ld, 20009)) << ld;
    EXPECT_EQ(0, Group(ld, 20012)) << ld;
    EXPECT_EQ(1, Check(ld, 8028)) << ld;
  }
  EXPECT_EQ(0, Group(3, 20009));
  EXPECT_EQ(0, Check(3, 8028));
  // Critical is allowed too.
  Model().fail_disk(6);
  EXPECT_EQ(0, Check(3, 8028));
  EXPECT_EQ(11, Group(7, 20009));
  EXPECT_EQ(11, Check(7, 8028));
  CIdentificationInfo id = Id(0, 20009, 1);
  EXPECT_EQ(8, m_Plugin->LogicalDriveCheckOperationGroup(id));
  EXPECT_EQ(8, m_Plugin->LogicalDriveCheckOperation(id));
}

TEST_F(Qs9LogicalDrive, OneArraySynchronisesAtATime) {
  Start(Standard());
  ASSERT_EQ(0, Exec(2, 8028));
  // Reading the synchronising array marks it; other arrays may not start.
  EXPECT_EQ(2268, ChoiceOf(PropsOf(2), 1063));
  EXPECT_EQ(1, Check(1, 8028));
  EXPECT_EQ(1, Check(0, 8009));  // no deletion while a check runs
  // Another idle array read: the mark stays.
  PropsOf(0);
  EXPECT_EQ(1, Check(1, 8028));
  // One per cent more than a whole run: 101 × 600 = 60 600 ms, so the check has surely ended in
  // the controller. The mark is still set, because just reading array 2 itself clears it, not the
  // passing of time or a read of another array.
  m_Sim.Clock().advance_ms(101 * 600);
  EXPECT_EQ(simqs9::kIdle, Model().array(2).activity);
  EXPECT_EQ(1, Check(1, 8028));  // not read idle yet
  EXPECT_EQ(2152, ChoiceOf(PropsOf(2), 1063));
  EXPECT_EQ(0, Check(1, 8028));
  EXPECT_EQ(0, Check(0, 8009));
}

// ---- Deletion ----------------------------------------------------------------------

TEST_F(Qs9LogicalDrive, DeleteAnArray) {
  Start(Standard());
  EXPECT_EQ(0, Check(2, 8009));
  ASSERT_EQ(0, Exec(2, 8009));
  EXPECT_FALSE(Model().array(2).exists);
  EXPECT_EQ(0, Count(Fetch(), 19998));
  std::vector<CEventInfo> events = PollAndFetch();
  ASSERT_EQ(1, Count(events, 10601));
  // The event names array 2 because the plug-in deleted it itself. An array that vanished by other
  // means is reported with -1, as the next test shows.
  EXPECT_EQ(2, std::find_if(events.begin(), events.end(), [](const CEventInfo& e) {
                 return e.EventID == 10601;
               })->LogicalDriveID);
  // The array is gone from the adapter's list now.
  EXPECT_EQ(11, Exec(2, 8009));
  EXPECT_EQ(11, Exec(3, 8009));
  // The two later attempts were refused with 11 before anything was sent, so one request remains
  // in the log.
  EXPECT_EQ(1u, Requests(qs9::kReqDeleteArray).size());
}

// A refused deletion is reported, and the poll does not take a later
// disappearance for the plug-in's own doing.
TEST_F(Qs9LogicalDrive, RefusedDeleteIsReported) {
  Start(Standard(), {{"/proc/mounts", "/dev/sda /data ext3 rw 0 0\n"}});
  EXPECT_EQ(3, Exec(0, 8009));  // mounted
  EXPECT_TRUE(Model().array(0).exists);
  // Array 1 is put to work first, so that its deletion is refused by the controller, a different
  // path from the mounted array 0.
  ASSERT_EQ(0, Exec(1, 8028));
  EXPECT_EQ(3, Exec(1, 8009));  // busy in the controller
  EXPECT_TRUE(Model().array(1).exists);

  auto del = Ra<decltype(raDeleteArray)>("raDeleteArray");
  ASSERT_NE(nullptr, del);
  // Deletes array 2 behind the plug-in's back, through the library. Its event must carry -1: had
  // the refused deletions left a trace, the loss could be taken for one of them.
  ASSERT_EQ(reSOK, del(2));
  DrainDriverEvents();
  Fetch();
  std::vector<CEventInfo> events;
  // The loss need not show at the first poll, so up to four are run, ending with the first that
  // brings the event.
  for (int i = 0; i < 4 && Count(events, 10601) == 0; ++i) events = PollAndFetch();
  ASSERT_EQ(1, Count(events, 10601));
  for (const CEventInfo& e : events)
    if (e.EventID == 10601) {
      EXPECT_EQ(-1, e.LogicalDriveID);
    }
}

// ---- Rebuild -----------------------------------------------------------------------

TEST_F(Qs9LogicalDrive, RebuildOfAReplacedMember) {
  Start(Standard());
  Model().fail_disk(2);  // member 1 of the mirror
  EXPECT_EQ(2141, ChoiceOf(PropsOf(0), 1058));
  EXPECT_EQ(0, Check(0, 8012));
  // Pausing is refused while no rebuild runs; the same check gives 0 once the rebuild has started.
  EXPECT_EQ(1, Check(0, 8013));
  Model().add_disk(2, simqs9::DiskSpec());  // replaced: needs rebuilding
  ASSERT_EQ(0, Exec(0, 8012));
  std::vector<sim::IoctlRecord> sent = Requests(qs9::kReqRebuild);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(0u, Word(sent[0].request, 0, 2));  // array
  EXPECT_EQ(0u, Word(sent[0].request, 8));     // start
  EXPECT_EQ(1u, Word(sent[0].request, 60));    // the member's index
  EXPECT_EQ(simqs9::kRebuild, Model().array(0).activity);
  EXPECT_EQ(1, Count(Fetch(), 19998));
  EXPECT_EQ(2143, ChoiceOf(PropsOf(0), 1063));
  // Check() answers 27 for 8017 where a refusal is usually 1, and executing 8017 is refused with
  // 5.
  EXPECT_EQ(27, Check(0, 8017));
  EXPECT_EQ(0, Check(0, 8010));
  EXPECT_EQ(0, Check(0, 8013));

  m_Sim.Clock().advance_ms(20 * 600);
  EXPECT_EQ(20, Progress(0, 8016, 3005));
  ASSERT_EQ(0, Exec(0, 8013));
  EXPECT_EQ(simqs9::kRebuildPaused, Model().array(0).activity);
  EXPECT_EQ(2203, ChoiceOf(PropsOf(0), 1063));
  EXPECT_EQ(0, Check(0, 8014));
  ASSERT_EQ(0, Exec(0, 8014));
  EXPECT_EQ(simqs9::kRebuild, Model().array(0).activity);
  ASSERT_EQ(0, Exec(0, 8015));
  EXPECT_EQ(simqs9::kIdle, Model().array(0).activity);
}

TEST_F(Qs9LogicalDrive, RebuildOntoAFreeDisk) {
  // Device 4 (port 2) is free.
  Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}}, {Array(0, "mirroring", {0, 2})}));
  Model().fail_disk(2);
  // Drops the events of the failed disk, so that the force scan counted later can come only from
  // the rebuild.
  Fetch();
  ASSERT_EQ(0, Exec(0, 8012));
  // No replaced member is there to rebuild, so no rebuild request is sent. The plug-in switches
  // the two settings on instead, and free device 4 takes the place of failed device 2 as member 1.
  EXPECT_TRUE(Requests(qs9::kReqRebuild).empty());
  // Hot spares and automatic rebuild switched on (0 is on for these two).
  for (unsigned long code : {qs9::kReqHotSparesSet, qs9::kReqAutoRebuildSet}) {
    std::vector<sim::IoctlRecord> sent = Requests(code);
    ASSERT_EQ(1u, sent.size()) << std::hex << code;
    EXPECT_EQ(0u, Word(sent[0].request, 4)) << std::hex << code;
  }
  // The controller rebuilds onto the free disk by itself.
  EXPECT_EQ(simqs9::kRebuild, Model().array(0).activity);
  EXPECT_EQ(4, Model().array(0).members[1]);
  EXPECT_EQ(1, Count(Fetch(), 19998));

  // Nothing to pause: nothing happens, and still a force scan.
  ASSERT_EQ(0, Exec(0, 8013));
  EXPECT_TRUE(Requests(qs9::kReqRebuild).empty());
  EXPECT_EQ(1, Count(Fetch(), 19998));
}

TEST_F(Qs9LogicalDrive, RefusedRebuildIsReported) {
  Start(Standard());
  Model().fail_disk(2);
  Model().add_disk(2, simqs9::DiskSpec());
  FailNext(qs9::kReqRebuild);
  EXPECT_EQ(3, Exec(0, 8012));
  // The force scan is queued even though the rebuild failed. Operations outside this family queue
  // none after a failure, as ExecuteRefusals checks.
  EXPECT_EQ(1, Count(Fetch(), 19998));  // the rebuild family always rescans
  EXPECT_EQ(simqs9::kIdle, Model().array(0).activity);
}

TEST_F(Qs9LogicalDrive, ExecuteRefusals) {
  Start(Standard());
  // Advanced operations have their own call with parameters; through the basic one even a known id
  // such as 8006 is refused with 5.
  EXPECT_EQ(5, Exec(0, 8006, 3));  // advanced
  EXPECT_EQ(5, Exec(0, 8099));
  EXPECT_EQ(5, Exec(0, 8017));
  EXPECT_EQ(11, Exec(8, 8005));
  CIdentificationInfo id = Id(0, 0, 1);
  COperationInfo op;
  op.OperationID = 8005;
  op.Type = 2;
  EXPECT_EQ(8, m_Plugin->LogicalDriveExecuteOperation(id, op));
  Stop();
  // Library refusals: a check on a stripe, pausing what does not run.
  Start(Section({{0, MB100K}, {2, MB100K}}, {Array(0, "striping", {0, 2})}));
  // These ids are known, so the refusal is 3 from the library, not 5 from the plug-in's own check
  // of the id.
  EXPECT_EQ(3, Exec(0, 8005));
  EXPECT_EQ(3, Exec(0, 8020));
  EXPECT_EQ(3, Exec(0, 8018));
  EXPECT_EQ(3, Exec(0, 8019));
  EXPECT_TRUE(Fetch().empty());  // no force scan after a failure
}

TEST_F(Qs9LogicalDrive, ProgressRefusals) {
  Start(Standard());
  CIdentificationInfo id = Id(0, 8006);
  Props empty;
  EXPECT_EQ(6, m_Plugin->LogicalDriveExecuteAdvancedOperation(id, empty));
  EXPECT_TRUE(empty.empty());
  Props wrong;
  CPropertyInfo other(3002, -1, false);
  other.CreateRange(7, 0, 100);
  wrong.push_back(other);
  EXPECT_EQ(6, m_Plugin->LogicalDriveExecuteAdvancedOperation(id, wrong));
  // The 7 put in above is still there: a refused call does not write to the caller's parameters.
  EXPECT_EQ(7, wrong[0].GetRangeVal());
  id = Id(0, 8009);
  // 8009 has no progress to report. The call succeeds without looking at the parameters, so the
  // property that was wrong for 8006 is neither refused nor changed.
  EXPECT_EQ(0, m_Plugin->LogicalDriveExecuteAdvancedOperation(id, wrong));
  EXPECT_EQ(7, wrong[0].GetRangeVal());
  FailNext(qs9::kReqArrayStatus, true);
  EXPECT_EQ(-1, Progress(0, 8032, 3001));
  id = Id(0, 8032, 1);
  EXPECT_EQ(8, m_Plugin->LogicalDriveExecuteAdvancedOperation(id, wrong));
}

// ---- Configuration -----------------------------------------------------------------

TEST_F(Qs9LogicalDrive, MirrorMembersAndSpares) {
  // Members on ports 0 and 1; a smaller free disk on port 2, a larger one on 3.
  Start(Section({{0, 80000000}, {2, 80000000}, {4, 70000000}, {6, 90000000}}, {Array(0, "mirroring", {0, 2})}));
  CIdentificationInfo id = Id(0);
  CLogicalDriveInfo info;
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(id, info));
  EXPECT_EQ(2, info.MaxDrives);
  EXPECT_EQ(1, info.ContainerCount);
  EXPECT_EQ(1, info.Valid);
  ASSERT_EQ(1u, info.Containers.size());
  ASSERT_EQ(2, info.Containers[0].DriveCount);
  for (int i = 0; i < 2; ++i) {
    const CPhysicalDriveInfo& d = info.Containers[0].Drives[static_cast<size_t>(i)];
    EXPECT_EQ(0, d.AdapterID);
    EXPECT_EQ(i, d.ChannelID);
    EXPECT_EQ(0, d.DeviceID);
    EXPECT_EQ(0u, d.StartBlock);
    // 80 000 000 / 2048 = 39 062.5, cut to 39 062 MiB, and 39 062 × 2048 = 79 998 976 sectors.
    EXPECT_EQ(79998976u, d.BlockCount);  // whole MiB
  }
  // The disk on port 2 is smaller than the members and cannot replace one, so only port 3 counts
  // as a spare. Its size is cut twice: 90 000 000 to whole cylinders, 89 999 280, then to 43 944
  // MiB × 2048 = 89 997 312.
  ASSERT_EQ(1u, info.GlobalSpares.size());
  EXPECT_EQ(3, info.GlobalSpares[0].ChannelID);
  EXPECT_EQ(0, info.GlobalSpares[0].DeviceID);
  EXPECT_EQ(0u, info.GlobalSpares[0].StartBlock);
  // The driver counts whole cylinders of 16 x 63 sectors: 89 999 280.
  EXPECT_EQ(89997312u, info.GlobalSpares[0].BlockCount);
  EXPECT_TRUE(info.DedicatedSpares.empty());
}

TEST_F(Qs9LogicalDrive, ConfigurationByLevel) {
  struct Case {
    const char* mode;
    std::vector<int> disks;
    // The expected spares depend on the level, not just on free disks: the stripe leaves two disks
    // free but has no use for a spare, while distributed parity over three disks counts the
    // fourth. Plain parity is given no containers at all.
    int containers, drives, spares;
  } cases[] = {
      {"striping", {0, 2}, 1, 2, 0},
      {"distributed-parity", {0, 2, 4}, 1, 3, 1},
      {"parity", {0, 2, 4}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}, {6, MB100K}}, {Array(0, c.mode, c.disks)}));
    CIdentificationInfo id = Id(0);
    CLogicalDriveInfo info;
    ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(id, info));
    EXPECT_EQ(c.containers, info.ContainerCount);
    // The "parity" case has no container, so the first one may be read only after this test.
    int drives = info.Containers.empty() ? 0 : info.Containers[0].DriveCount;
    EXPECT_EQ(c.drives, drives);
    EXPECT_EQ(static_cast<size_t>(c.spares), info.GlobalSpares.size());
    Stop();
  }
}

TEST_F(Qs9LogicalDrive, ConfigurationRefusalsLeaveTheRecord) {
  Start(Standard());
  // Begins with one container and a MaxDrives of 99, which a successful call would replace. Both
  // must survive the two refusals.
  CLogicalDriveInfo info(1, 1);
  info.MaxDrives = 99;
  CIdentificationInfo id = Id(3);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetConfiguration(id, info));
  id = Id(0, 0, 1);
  EXPECT_EQ(8, m_Plugin->LogicalDriveGetConfiguration(id, info));
  EXPECT_EQ(99, info.MaxDrives);
  EXPECT_EQ(1u, info.Containers.size());
}

// ---- Reshaping ---------------------------------------------------------------------

QUORPLUGIN::CLogicalDriveCreationInfo Reshape(int level, int stripe, std::vector<std::pair<int, int>> drives) {
  QUORPLUGIN::CLogicalDriveCreationInfo r;
  r.RaidLevel = level;
  r.StripeSize = stripe;
  // DriveCount is taken from the list so that the two agree. Each pair is channel and position, so
  // {2, 0} means device 4.
  r.DriveCount = static_cast<int32_t>(drives.size());
  for (const auto& d : drives) {
    CPhysicalDriveInfo p;
    p.ChannelID = d.first;
    p.DeviceID = d.second;
    r.Drives.push_back(p);
  }
  return r;
}

struct MorphCase {
  const char* name;
  const char* mode;  // array 0 over devices 0 and 2, stripe 64 (32 for "striping32")
  int stripe;
  QUORPLUGIN::CLogicalDriveCreationInfo request;
  int result;
  int requests;                  // raExpanConv requests sent
  // These fields count only when a request is expected. An `added` of -1 means that no disk joins
  // and the field is not compared.
  int newKind, newCount, added;  // the request: driver kind, old + added members, first added device
  int newStripe;
};

class Morph : public Qs9LogicalDrive, public ::testing::WithParamInterface<MorphCase> {};

TEST_P(Morph, SendsWhatChanged) {
  const MorphCase& c = GetParam();
  Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}, {6, MB100K}}, {Array(0, c.mode, {0, 2}, "", c.stripe)}));
  CIdentificationInfo id = Id(0);
  // The call gets its own copy, because the parameter of the test is const.
  QUORPLUGIN::CLogicalDriveCreationInfo request = c.request;
  EXPECT_EQ(c.result, m_Plugin->LogicalDriveMorph(id, request));
  std::vector<sim::IoctlRecord> sent = Requests(qs9::kReqExpanConv);
  ASSERT_EQ(static_cast<size_t>(c.requests), sent.size());
  // Without a request there is nothing to decode, and sent[0] below would not exist.
  if (c.requests == 0) return;
  const std::vector<uint8_t>& f = sent[0].request;
  EXPECT_EQ(0u, Word(f, 0, 2));  // array
  EXPECT_EQ(0u, Word(f, 12));    // start
  EXPECT_EQ(static_cast<uint32_t>(c.newKind), Word(f, 16, 2));
  EXPECT_EQ(static_cast<uint32_t>(c.newCount), Word(f, 18, 2));
  if (c.added >= 0) {
    EXPECT_EQ(static_cast<uint32_t>(c.added), Word(f, 20, 2));
  }
  EXPECT_EQ(static_cast<uint32_t>(c.newStripe), Word(f, 52, 2));
  EXPECT_TRUE(Fetch().empty());  // no event, no rescan of its own
}

// Result 6 is a refusal before anything is sent, 3 one by the controller after the request. In
// "add_disk" devices 0 and 2 are members already, so device 4 is the one addition and the count is
// 2 + 1 = 3. Unknown level or stripe choices, such as 0, 1 or 7, keep what the array has. With a
// stripe of 32 a request goes out even though nothing differs.
INSTANTIATE_TEST_SUITE_P(
    Reshaping, Morph,
    ::testing::Values(
        // Level 2012 with the same two drives: mode 1, no new disk, the stripe kept.
        // (The controller refuses a smaller array: 3.)
        MorphCase{"to_mirror", "striping", 64, Reshape(2012, 0, {{0, 0}, {1, 0}}), 3, 1, 1, 2, -1, 64},
        // Three drives, two of them members: one new disk.
        MorphCase{"add_disk", "striping", 64, Reshape(2010, 2099, {{0, 0}, {1, 0}, {2, 0}}), 0, 1, 0, 3, 4, 64},
        MorphCase{"mirror_to_parity", "mirroring", 64, Reshape(2017, 2099, {{0, 0}, {1, 0}, {3, 0}}), 0, 1, 4, 3, 6,
                  64},
        MorphCase{"nothing_changed", "striping", 64, Reshape(2010, 2099, {}), 0, 0, 0, 0, 0, 0},
        MorphCase{"unknown_choices_keep", "striping", 64, Reshape(1, 7, {{0, 0}}), 0, 0, 0, 0, 0, 0},
        MorphCase{"stripe_32_always", "striping", 32, Reshape(2010, 2098, {}), 3, 1, 0, 2, -1, 32},
        MorphCase{"new_stripe", "striping", 64, Reshape(0, 2101, {}), 0, 1, 0, 2, -1, 256},
        MorphCase{"fewer_drives_add_none", "striping", 64, Reshape(2010, 2099, {{2, 0}}), 0, 0, 0, 0, 0, 0},
        MorphCase{"nine_new_disks", "striping", 64,
                  Reshape(2010, 0, {{2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}}), 6, 0, 0,
                  0, 0, 0},
        MorphCase{"bad_channel", "striping", 64, Reshape(2010, 0, {{0, 0}, {1, 0}, {9, 0}}), 6, 0, 0, 0, 0, 0},
        MorphCase{"bad_position", "striping", 64, Reshape(2010, 0, {{0, 0}, {1, 0}, {2, -1}}), 6, 0, 0, 0, 0, 0},
        // A member of no use to the controller (device 1 is not there): refused, 3.
        MorphCase{"refused_disk", "striping", 64, Reshape(2010, 0, {{0, 0}, {1, 0}, {0, 1}}), 3, 1, 0, 3, 1, 64}),
    [](const ::testing::TestParamInfo<MorphCase>& i) { return std::string(i.param.name); });

TEST_F(Qs9LogicalDrive, MorphRunsToTheEnd) {
  Start(Section({{0, MB100K}, {2, MB100K}, {4, MB100K}}, {Array(0, "mirroring", {0, 2}, "M")}));
  CIdentificationInfo id = Id(0);
  QUORPLUGIN::CLogicalDriveCreationInfo request = Reshape(2017, 2099, {{0, 0}, {1, 0}, {2, 0}});
  ASSERT_EQ(0, m_Plugin->LogicalDriveMorph(id, request));
  EXPECT_EQ(2155, ChoiceOf(PropsOf(0), 1063));
  EXPECT_EQ(0, Check(0, 8018));
  // 30 × 600 ms reach 30 per cent before the pause. After it 70 remain, and the 71 × 600 ms
  // further down finish them with one to spare.
  m_Sim.Clock().advance_ms(30 * 600);
  EXPECT_EQ(30, Progress(0, 8008, 3002));
  ASSERT_EQ(0, Exec(0, 8018));
  EXPECT_EQ(2204, ChoiceOf(PropsOf(0), 1063));
  EXPECT_EQ(0, Check(0, 8019));
  ASSERT_EQ(0, Exec(0, 8019));
  m_Sim.Clock().advance_ms(71 * 600);
  Props props = PropsOf(0);
  EXPECT_EQ(2017, ChoiceOf(props, 1050));
  // The mirror took 200000 on two disks. As distributed parity over three it takes 200000 × 3 / 2
  // = 300000, which shows that both the new level and the new member count are used.
  EXPECT_EQ(300000, LongOf(props, 1069));
  CLogicalDriveInfo info;
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(id, info));
  EXPECT_EQ(3, info.Containers[0].DriveCount);
  // Other adapters and numbers without an array are refused.
  id = Id(5);
  EXPECT_EQ(11, m_Plugin->LogicalDriveMorph(id, request));
  id = Id(0, 0, 1);
  EXPECT_EQ(8, m_Plugin->LogicalDriveMorph(id, request));
}

}  // namespace
