// The translation object bound to the fake legacy plug-in loaded with dlopen
// from libFakeLegacy.so, as the wrapper binds a real one: binding, adapter
// ids, the structure queries with the exact address records they send and
// their neutral values on failure, and lists that cross the two libraries.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"
#include "vztest/loader.h"

using API_TRANSLATION_LAYER::APIFunction;
using FAKELEGACY::CFakeLegacy;
using QUORPLUGIN::CIdentificationInfo;

namespace {

// The adapter numbers leave a gap at 1, so a provider count of 2 cannot be mistaken for the
// highest number. The first word of an adapter's params is its port count and the third its
// logical drive limit: adapter 0 answers 4 and 24, adapter 2 answers 2 for its ports. The expected
// values in the tests below are these words, so the two must change together.
const char* kFixture = R"({
  "provider": {"major": 1, "minor": 2, "build": 3, "adapters": 2,
               "version": "fake 1.0", "vendor": "Fake Vendor"},
  "adapters": [
    {"adapter": 0, "params": [4, 64, 24, 8, 16, 0, 0, 0, 0, 1, 1, 0, 1],
     "properties": [{"id": 1001, "type": "string", "value": "Fake Adapter"},
                    {"id": 1147, "type": "multi", "value": [2216, 2089]}],
     "events": [{"id": 10300, "adapter": 0, "text": "first"}]},
    {"adapter": 2, "params": [2, 0, 8]}
  ],
  "channels": [{"adapter": 0, "channel": 1, "params": [16, 1]}],
  "physicalDrives": [{"adapter": 0, "channel": 1, "target": 5, "params": [3]}],
  "logicalDrives": [{"adapter": 2, "logicalDrive": 3, "params": [1]}]
})";

// The fake library, loaded once per test as the wrapper loads a plug-in.
class BoundFake : public ::testing::Test {
 protected:
  // The order matters: the control function takes the created plug-in, and the fixture can only be
  // loaded through the pointer it returns. A failed ASSERT skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    PFN_createInterface createInterface = nullptr;
    CFakeLegacy* (*FakeLegacyControl)(QUORPLUGIN::IQUORAPI*) = nullptr;
    // The member has another name than the exported function, so it is bound by an explicit
    // string.
    ASSERT_TRUE(
        m_Lib.Open(FAKELEGACY_PATH, {VZTEST_EXPORT(createInterface), vztest::Bind("releaseInterface", m_Release),
                                     VZTEST_EXPORT(FakeLegacyControl)}));
    ASSERT_EQ(0, createInterface(&m_Plugin));
    ASSERT_NE(nullptr, m_Plugin);
    m_Fake = FakeLegacyControl(m_Plugin);
    ASSERT_NE(nullptr, m_Fake);
    std::string error;
    ASSERT_TRUE(m_Fake->LoadFixture(kFixture, error)) << error;
  }
  // The test body's translation object is already destroyed here, and m_Lib is destroyed only
  // after TearDown, so the release function still has its code. The check covers a SetUp that
  // stopped before a plug-in was created.
  void TearDown() override {
    if (m_Plugin) m_Release(&m_Plugin);
  }
  // Calls logged since the last mark.
  std::vector<FAKELEGACY::CCall> CallsSince(size_t mark) {
    // The mark is a log size taken earlier and must not exceed the present size. The result is a
    // copy, so calls made later do not change it.
    std::vector<FAKELEGACY::CCall>& all = m_Fake->Calls();
    return std::vector<FAKELEGACY::CCall>(all.begin() + static_cast<long>(mark), all.end());
  }

  // The pointers below lead into this library, so it has to stay open as long as they are used.
  vztest::Library m_Lib;
  PFN_releaseInterface m_Release = nullptr;
  QUORPLUGIN::IQUORAPI* m_Plugin = nullptr;
  // Another view of m_Plugin, obtained from it; it goes away with the plug-in and is not released
  // on its own.
  CFakeLegacy* m_Fake = nullptr;
};

// Words not set here keep the record's defaults. The comparison over the whole record therefore
// also demands that the translation leaves those words at their defaults. The device is 64 bits
// wide so that a case can state its upper half.
CIdentificationInfo Address(int adapter, int channel, uint64_t device, int logicalDrive) {
  CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = channel;
  id.DeviceID = device;
  id.LogicalDriveID = logicalDrive;
  return id;
}

// Exposes the kept adapter ids.
class Inspectable : public APIFunction {
 public:
  const std::vector<PI::CAdapterID>& AdapterIDs() const { return m_vecAdapterIDs; }
};

}  // namespace

// Without a plug-in, counts and flags answer 0 and existence checks answer 20000. The device type
// answers -1, because 0 is a type that a present drive can have, as the last test expects.
TEST(Binding, UnboundObjectAnswersNeutrally) {
  APIFunction api;
  EXPECT_EQ(0, api.GetPluginAdapterCount());
  EXPECT_EQ(0, api.GetAdapterPortCount(0));
  EXPECT_EQ(0, api.GetAdapterMaxLogicalDrive(0));
  EXPECT_EQ(0, api.GetPortMaxPhysicalDrivesPerChannel(0, 0));
  EXPECT_EQ(20000, api.CheckPhysicalDriveExist(0, 0, 0));
  EXPECT_EQ(-1, api.GetPhysicalDriveDeviceType(0, 0, 0));
  EXPECT_EQ(20000, api.CheckLogicalDriveExist(0, 0));
  EXPECT_EQ(0, api.GetLogicalDriveDisplayMultiLevelLD(0, 0));
  std::vector<PI::CAdapterID> none;
  // There is nothing to compare: the call only has to return with no plug-in to pass the list to.
  api.SetAdapterIDs(none);
}

// Forced result 1 lets the slot write its record before it reports failure. The count 3, set here
// in place of the fixture's 2, must arrive all the same, so binding may not drop the record
// because of the result.
TEST_F(BoundFake, BindingReadsTheProviderRecordEvenWhenItFails) {
  APIFunction api;
  m_Fake->Fixture().m_Provider.AdapterCount = 3;
  m_Fake->Fixture().m_ForcedResults[FAKELEGACY::SLOT_ProviderGetInfo] = 1;
  api.SetLegacyPlugin(m_Plugin);
  EXPECT_EQ(3, api.GetPluginAdapterCount());
  EXPECT_EQ(1, m_Fake->CallCount(FAKELEGACY::SLOT_ProviderGetInfo));

  // A null plug-in changes nothing; binding again refills the record.
  api.SetLegacyPlugin(nullptr);
  // Still one call: binding null did not ask for the record again.
  EXPECT_EQ(1, m_Fake->CallCount(FAKELEGACY::SLOT_ProviderGetInfo));
  m_Fake->Fixture().m_Provider.AdapterCount = 1;
  api.SetLegacyPlugin(m_Plugin);
  EXPECT_EQ(1, api.GetPluginAdapterCount());
  // A null argument is accepted, and the port count of adapter 2 read afterwards shows that the
  // plug-in is still bound.
  api.GetLegacyPlugin(nullptr);
  EXPECT_EQ(2, api.GetAdapterPortCount(2));
}

// Only SetLegacyPlugin fetches the provider record. Built this way the object reports 0 adapters,
// yet its queries reach the plug-in, as the 4 ports of adapter 0 show.
TEST_F(BoundFake, ConstructorWithPluginDoesNotAskForTheProviderRecord) {
  APIFunction api(m_Plugin);
  EXPECT_EQ(0, m_Fake->CallCount(FAKELEGACY::SLOT_ProviderGetInfo));
  EXPECT_EQ(0, api.GetPluginAdapterCount());
  EXPECT_EQ(4, api.GetAdapterPortCount(0));
}

// The second id has five different values, so two swapped words would be noticed. The -1 in the
// first must arrive unchanged.
TEST_F(BoundFake, AdapterIdsAreCopiedWordForWordInOrder) {
  Inspectable api;
  api.SetLegacyPlugin(m_Plugin);
  std::vector<PI::CAdapterID> ids = {PI::CAdapterID(1, 2, 3, 0, -1), PI::CAdapterID(4, 5, 6, 1, 7)};
  api.SetAdapterIDs(ids);
  ASSERT_EQ(2u, m_Fake->m_AdapterIDs.size());
  const QUORPLUGIN::CAdapterIDInfo& b = m_Fake->m_AdapterIDs[1];
  EXPECT_EQ(4, b.Bus);
  EXPECT_EQ(5, b.Device);
  EXPECT_EQ(6, b.Function);
  EXPECT_EQ(1, b.AdapterIndex);
  EXPECT_EQ(7, b.AdapterNumber);
  EXPECT_EQ(-1, m_Fake->m_AdapterIDs[0].AdapterNumber);
  EXPECT_TRUE(api.AdapterIDs() == ids);

  std::vector<PI::CAdapterID> none;
  // An empty list is passed on like any other: it empties the plug-in's list and counts as the
  // second call.
  api.SetAdapterIDs(none);
  EXPECT_TRUE(m_Fake->m_AdapterIDs.empty());
  EXPECT_EQ(2, m_Fake->CallCount(FAKELEGACY::SLOT_ProviderSetAdapterIDs));
}

// Each case gives a query, its answer and the exact plug-in calls it may make.
TEST_F(BoundFake, StructureQueriesSendExactlyTheirAddressWords) {
  APIFunction api;
  api.SetLegacyPlugin(m_Plugin);
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
    // In calling order; an empty list means that the query must not reach the plug-in at all.
    std::vector<std::pair<int, CIdentificationInfo>> sent;  // slot, address record
  };
  const int PD = FAKELEGACY::SLOT_PhysicalDriveGetParameters;
  const int LD = FAKELEGACY::SLOT_LogicalDriveGetParameters;
  // Device type and multi-level flag first check that the drive exists, then read the value, so a
  // present drive costs two identical calls and an absent one stops after the first. Target -1 is
  // widened as an unsigned 32-bit value and becomes 0xFFFFFFFF, not 64 one bits.
  const std::vector<Case> cases = {
      {"port count",
       [&] { return api.GetAdapterPortCount(2); },
       2,
       {{FAKELEGACY::SLOT_AdapterGetParameters, Address(2, 0, 0, 0)}}},
      {"max logical drives",
       [&] { return api.GetAdapterMaxLogicalDrive(0); },
       24,
       {{FAKELEGACY::SLOT_AdapterGetParameters, Address(0, 0, 0, 0)}}},
      {"drives per channel",
       [&] { return api.GetPortMaxPhysicalDrivesPerChannel(0, 1); },
       16,
       {{FAKELEGACY::SLOT_ChannelGetParameters, Address(0, 1, 0, 0)}}},
      {"drive exists", [&] { return api.CheckPhysicalDriveExist(0, 1, 5); }, 0, {{PD, Address(0, 1, 5, 0)}}},
      {"drive missing", [&] { return api.CheckPhysicalDriveExist(0, 1, 6); }, 20000, {{PD, Address(0, 1, 6, 0)}}},
      {"device type",
       [&] { return api.GetPhysicalDriveDeviceType(0, 1, 5); },
       3,
       {{PD, Address(0, 1, 5, 0)}, {PD, Address(0, 1, 5, 0)}}},
      {"device type of a missing drive",
       [&] { return api.GetPhysicalDriveDeviceType(0, 1, 7); },
       -1,
       {{PD, Address(0, 1, 7, 0)}}},
      {"negative target keeps the upper half 0",
       [&] { return api.CheckPhysicalDriveExist(0, 1, -1); },
       20000,
       {{PD, Address(0, 1, 0xFFFFFFFFull, 0)}}},
      {"logical drive exists", [&] { return api.CheckLogicalDriveExist(2, 3); }, 0, {{LD, Address(2, 0, 0, 3)}}},
      {"logical drive missing", [&] { return api.CheckLogicalDriveExist(2, 4); }, 20000, {{LD, Address(2, 0, 0, 4)}}},
      {"multi-level flag",
       [&] { return api.GetLogicalDriveDisplayMultiLevelLD(2, 3); },
       1,
       {{LD, Address(2, 0, 0, 3)}, {LD, Address(2, 0, 0, 3)}}},
      {"multi-level flag of a missing drive",
       [&] { return api.GetLogicalDriveDisplayMultiLevelLD(0, 0); },
       0,
       {{LD, Address(0, 0, 0, 0)}}},
      {"adapter count", [&] { return api.GetPluginAdapterCount(); }, 2, {}},
      {"pass-through",
       [&] {
         // Adapter 9 is not in the fixture; the call answers 0 all the same and sends nothing.
         PI::COperation op;
         return api.AdapterPassThrough(9, op);
       },
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the call, so that the log of earlier cases stays out of the comparison.
    const size_t mark = m_Fake->Calls().size();
    EXPECT_EQ(c.expected, c.call());
    const std::vector<FAKELEGACY::CCall> calls = CallsSince(mark);
    // The loop indexes both lists by the same counter, so unequal lengths must stop the test here.
    ASSERT_EQ(c.sent.size(), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(c.sent[i].first, calls[i].m_Slot);
      // Every word, the device's upper half and the reserved words included.
      EXPECT_EQ(0, memcmp(&c.sent[i].second, &calls[i].m_Id, sizeof(CIdentificationInfo)));
    }
  }
}

// Four different failure codes are forced, and none of them shows in an answer: the existence
// checks give 20000 whatever the code, the other queries their neutral value.
TEST_F(BoundFake, FailingParameterSlotsGiveNeutralValues) {
  APIFunction api;
  api.SetLegacyPlugin(m_Plugin);
  auto& forced = m_Fake->Fixture().m_ForcedResults;
  forced[FAKELEGACY::SLOT_AdapterGetParameters] = 1;  // writes its words, then fails
  forced[FAKELEGACY::SLOT_ChannelGetParameters] = 9;
  forced[FAKELEGACY::SLOT_PhysicalDriveGetParameters] = 10;
  forced[FAKELEGACY::SLOT_LogicalDriveGetParameters] = 11;
  // The slot has already written 4 ports when it fails, so the 0 shows that words from a failed
  // call are discarded.
  EXPECT_EQ(0, api.GetAdapterPortCount(0));
  EXPECT_EQ(0, api.GetAdapterMaxLogicalDrive(0));
  EXPECT_EQ(0, api.GetPortMaxPhysicalDrivesPerChannel(0, 1));
  EXPECT_EQ(20000, api.CheckPhysicalDriveExist(0, 1, 5));
  EXPECT_EQ(-1, api.GetPhysicalDriveDeviceType(0, 1, 5));
  EXPECT_EQ(20000, api.CheckLogicalDriveExist(2, 3));
  EXPECT_EQ(0, api.GetLogicalDriveDisplayMultiLevelLD(2, 3));

  // The value call failing after a successful existence check.
  forced.clear();
  int calls = 0;
  // Returning false lets the slot do its normal work; returning true ends the call with the result
  // set here.
  m_Fake->SetHook([&](int slot, CIdentificationInfo&, int& result) {
    if (slot != FAKELEGACY::SLOT_PhysicalDriveGetParameters && slot != FAKELEGACY::SLOT_LogicalDriveGetParameters)
      return false;
    // Odd calls pass and even ones fail. The device type query makes calls 1 and 2, the flag query
    // 3 and 4, so each passes its existence check and fails on the value. Other slots must not
    // advance the counter, or the pairs would shift.
    if (++calls % 2 == 1) return false;
    result = 1;
    return true;
  });
  EXPECT_EQ(-1, api.GetPhysicalDriveDeviceType(0, 1, 5));
  EXPECT_EQ(0, api.GetLogicalDriveDisplayMultiLevelLD(2, 3));
}

// The plug-in allocates the entries and the list's destructor in the test binary frees them. Each
// block ends the life of its list while the plug-in still exists.
TEST_F(BoundFake, ListsFilledInThePluginAreFreedByTheCaller) {
  // With its defaults this record addresses adapter 0, whose properties and event are expected
  // below.
  CIdentificationInfo id;
  {
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
    ASSERT_EQ(0, m_Plugin->AdapterGetProperties(id, props));
    ASSERT_EQ(2u, props.size());
    char name[32];
    props[0].GetValueAsString(name, sizeof(name));
    EXPECT_STREQ("Fake Adapter", name);
    // A second fill first empties the list.
    ASSERT_EQ(0, m_Plugin->AdapterGetProperties(id, props));
    EXPECT_EQ(2u, props.size());
  }
  {
    VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
    unsigned count = 0;
    ASSERT_EQ(0, m_Plugin->AdapterPoll(id, count));
    EXPECT_EQ(1u, count);
    ASSERT_EQ(0, m_Plugin->AdapterGetEvents(id, events));
    ASSERT_EQ(1u, events.size());
    EXPECT_STREQ("first", events[0].Text);
  }
  {
    // A failing list slot still leaves the caller owning what it holds.
    m_Fake->Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetProperties] = 1;
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
    EXPECT_EQ(1, m_Plugin->AdapterGetProperties(id, props));
    // Forced result 1 fills the list before failing, so both entries are present and are freed at
    // the end of the block.
    EXPECT_EQ(2u, props.size());
  }
  QUORPLUGIN::IQUORAPI* none = nullptr;
  m_Release(&none);  // no object: nothing happens
}

TEST(FakeLibrary, ReadsItsFixtureFromTheEnvironment) {
  // Set before the library is opened and the plug-in created, since no LoadFixture call follows.
  // The last argument replaces a value that is already set.
  setenv("FAKELEGACY_FIXTURE", FAKELEGACY_FIXTURE_DIR "/default.json", 1);
  vztest::Library lib;
  PFN_createInterface createInterface = nullptr;
  PFN_releaseInterface releaseInterface = nullptr;
  const char* VersionInfo = nullptr;
  ASSERT_TRUE(lib.Open(FAKELEGACY_PATH,
                       {VZTEST_EXPORT(createInterface), VZTEST_EXPORT(releaseInterface), VZTEST_EXPORT(VersionInfo)}));
  EXPECT_STREQ("$Header: @(#) libFakeLegacy.so P2.3.19 F2.3.19 $", VersionInfo);
  QUORPLUGIN::IQUORAPI* plugin = nullptr;
  ASSERT_EQ(0, createInterface(&plugin));
  APIFunction api;
  api.SetLegacyPlugin(plugin);
  EXPECT_EQ(1, api.GetPluginAdapterCount());
  EXPECT_EQ(1, api.GetAdapterPortCount(0));
  // Here 0 is the type of a present drive; an absent one would give -1.
  EXPECT_EQ(0, api.GetPhysicalDriveDeviceType(0, 0, 1));
  EXPECT_EQ(0, api.CheckLogicalDriveExist(0, 0));
  // The plug-in is released while its library is still open, and the variable is removed so that
  // later tests in this process do not inherit it.
  releaseInterface(&plugin);
  unsetenv("FAKELEGACY_FIXTURE");
}
