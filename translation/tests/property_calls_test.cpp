// Property calls of the translation object against the scripted legacy
// plug-in: the slots called and the address words sent, properties made
// from adapter words and from information operations, failure codes mapped
// through the result-code table, and the Set calls.
#include <functional>
#include <string>
#include <vector>

#include "bound_fake.h"

using namespace FAKELEGACY;
using QUORPLUGIN::CIdentificationInfo;

namespace {

// One adapter, one channel, two physical drives and one logical drive, shared by the bound tests,
// whose expected ids follow from these entries. Some entries are there to be dropped: property
// 9999 and advanced parameter 4242 produce nothing in the adapter list, and 5018 has a parameter
// that is not asked for. The four words of 1147 repeat 2089 on purpose, because the expected list
// keeps both 30161 entries. Changing an id, a type or the order here changes the exact id and slot
// sequences asserted below.
const char* kFixture = R"({
  "provider": {"adapters": 2, "version": "fake 2.3", "vendor": "Fake Vendor"},
  "adapters": [
    {"adapter": 1, "params": [4, 16, 8, 4, 8, 0, 0, 0, 0, 1, 1, 0, 0],
     "properties": [{"id": 1001, "type": "string", "value": "Fake Adapter"},
                    {"id": 1073, "type": "string", "value": "Fake Storage"},
                    {"id": 1147, "type": "multi", "value": [2216, 2089, 2089, 4]},
                    {"id": 9999, "type": "long", "value": 1},
                    {"id": 1155, "type": "choice", "value": 2205, "choices": [2205, 2206], "settable": true}],
     "operations": [{"id": 5012, "type": 3, "action": 20107},
                    {"id": 5018, "type": 3, "action": 20102},
                    {"id": 5004, "type": 2, "action": 20102},
                    {"id": 5000, "type": 2}],
     "advanced": {"5012": [{"id": 3013, "type": "long", "value": 5, "display": 2},
                           {"id": 4242, "type": "long", "value": 1}],
                  "5018": [{"id": 3017, "type": "long", "value": 12}]}}
  ],
  "channels": [
    {"adapter": 1, "channel": 0,
     "properties": [{"id": 1169, "type": "string", "value": "Enclosure A"},
                    {"id": 1062, "type": "long", "value": 3}],
     "operations": [{"id": 7034, "type": 2, "action": 20102}],
     "advanced": {"7034": [{"id": 3016, "type": "long", "value": 9}]}}
  ],
  "physicalDrives": [
    {"adapter": 1, "channel": 0, "target": 5, "params": [0],
     "properties": [{"id": 1017, "type": "long", "value": 1953525168, "units": 2249}],
     "operations": [{"id": 7022, "type": 3, "action": 20107}],
     "advanced": {"7022": [{"id": 3009, "type": "long", "value": 41}]}},
    {"adapter": 1, "channel": 0, "target": 6, "params": [3],
     "properties": [{"id": 1048, "type": "string", "value": "SES device"}],
     "operations": [{"id": 7022, "type": 3, "action": 20107}],
     "advanced": {"7022": [{"id": 3009, "type": "long", "value": 41}]}}
  ],
  "logicalDrives": [
    {"adapter": 1, "logicalDrive": 2,
     "properties": [{"id": 1048, "type": "string", "value": "data"}],
     "operations": [{"id": 8006, "type": 3, "action": 20107}, {"id": 8004, "type": 2}],
     "advanced": {"8006": [{"id": 3001, "type": "long", "value": 3}]}}
  ]
})";

// Binds the translation object to the fake loaded with the fixture above. GoogleTest builds a new
// instance for each test, and SetUp loads the JSON again, so a test may edit the fake's adapters,
// results or provider without restoring them.
class PropertyCalls : public BoundFakeTest {
 protected:
  void SetUp() override { Load(kFixture); }
};

TEST_F(PropertyCalls, AdapterListSlotsAndAddressWords) {
  // The list starts with two default entries to show that the call replaces its contents: exactly
  // the eight translated ids may remain afterwards.
  std::vector<PI::CProperty> list(2);
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list));
  EXPECT_EQ((std::vector<int>{30007, 30003, 30095, 30114, 30160, 30161, 30161, 30115}), Ids(list));

  // The order matters as well as the set: parameters, properties and operations are read first,
  // then one operation is asked for its parameters, checked and executed. A single parameters call
  // means that 5018, 5004 and 5000 are listed by the adapter but not followed up.
  EXPECT_EQ((std::vector<int>{SLOT_AdapterGetParameters, SLOT_AdapterGetProperties, SLOT_AdapterGetOperations,
                              SLOT_AdapterGetAdvancedOperationParameters, SLOT_AdapterCheckOperation,
                              SLOT_AdapterExecuteAdvancedOperation}),
            Slots());
  // The first three calls address the adapter alone. The last three also carry the operation id,
  // 5012, in the fifth address word, which tells the plug-in which operation is meant.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameAddress(Address(1), Call(i).m_Id)) << i;
  for (size_t i = 3; i < 6; ++i) EXPECT_TRUE(SameAddress(Address(1, 0, 0, 0, 5012), Call(i).m_Id)) << i;

  // Own properties: both ids set, supported client 0.
  for (size_t i = 3; i < 7; ++i) {
    // Indexes 3 to 6 are 30114, 30160 and the two 30161 entries, so this loop depends on the list
    // order asserted above.
    EXPECT_EQ(list[i].GetID(), list[i].GetNameID());
    EXPECT_EQ(0, list[i].GetSupportedClient());
  }
  bool flag = false;
  ASSERT_EQ(0, list[3].GetValue(flag));
  EXPECT_TRUE(flag);
  unsigned long long one = 0;
  ASSERT_EQ(0, list[4].GetValue(one));
  EXPECT_EQ(1u, one);

  // The information operation's parameter: read-only, the conversion's
  // supported client because the operation could run.
  const PI::CProperty& info = list[7];
  EXPECT_FALSE(info.IsSettable());
  EXPECT_EQ(0, info.GetFlag());
  EXPECT_EQ(1, info.GetSupportedClient());
  unsigned long long v = 0;
  // The 5 is the value of advanced parameter 3013 under operation 5012, carried through to 30115.
  ASSERT_EQ(0, info.GetValue(v));
  EXPECT_EQ(5u, v);
}

// Walks the information operation through its three failure points in call order: check, execute,
// then the parameter call. The first two keep 30115 in the list with supported client 0, while the
// third removes it. The overall result stays 0 in each case.
TEST_F(PropertyCalls, InformationOperationThatCannotRun) {
  m_Fake.Fixture().m_Adapters[1].m_CheckResults[5012] = 17;
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list));
  ASSERT_EQ(30115, list.back().GetID());
  EXPECT_EQ(0, list.back().GetSupportedClient());
  EXPECT_FALSE(list.back().IsSettable());
  // A refused check ends the sequence, so the operation must not be executed after it.
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_AdapterExecuteAdvancedOperation));

  // Check passes, execute fails: still shown, still client 0.
  m_Fake.Fixture().m_Adapters[1].m_CheckResults.clear();
  m_Fake.Fixture().m_Adapters[1].m_ExecuteResults[5012] = 3;
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list));
  EXPECT_EQ(0, list.back().GetSupportedClient());

  // Its parameter call fails: nothing from it, the result is the
  // operations call's.
  m_Fake.Fixture().m_Adapters[1].m_Advanced.erase(5012);
  // Without the advanced entry there is nothing to build 30115 from, so the list ends with the
  // second 30161.
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list));
  EXPECT_EQ((std::vector<int>{30007, 30003, 30095, 30114, 30160, 30161, 30161}), Ids(list));
}

TEST_F(PropertyCalls, AdapterFailuresAreMappedAndDoNotStopTheCall) {
  std::vector<PI::CProperty> list;
  // A failed property list is the result, though the rest is still read.
  FailSlot(SLOT_AdapterGetProperties, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  // 30114 comes from the parameter block and 30115 from the operation, so both survive a failed
  // property read. The ids made from the adapter's property records, 30160 and 30161 included, are
  // gone.
  EXPECT_EQ(20008, m_Api.GetAdapterProperties(1, list));
  EXPECT_EQ((std::vector<int>{30114, 30115}), Ids(list));

  // This replaces the earlier forced failure: the property records are back in the list, and the
  // code returned now belongs to the operations call. With no operations to follow, 30115 is
  // missing.
  FailSlot(SLOT_AdapterGetOperations, QUORPLUGIN::PE_ADAPTER_BUSY);
  EXPECT_EQ(20029, m_Api.GetAdapterProperties(1, list));
  EXPECT_EQ((std::vector<int>{30007, 30003, 30095, 30114, 30160, 30161, 30161}), Ids(list));

  // A failed parameter block adds no 30114.
  FailSlot(SLOT_AdapterGetParameters, QUORPLUGIN::PE_ERROR);
  // Unlike the two failures above, a failed parameter block does not reach the caller as an error;
  // the missing 30114 is its one visible effect.
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list));
  EXPECT_EQ((std::vector<int>{30007, 30003, 30095, 30160, 30161, 30161, 30115}), Ids(list));

  // An unknown adapter: the plug-in's code, mapped.
  m_Fake.SetHook(nullptr);
  // Adapter 7 is not in the fixture. The list still holds seven entries from the previous call, so
  // the empty check also proves that old results are cleared on failure.
  EXPECT_EQ(20008, m_Api.GetAdapterProperties(7, list));
  EXPECT_TRUE(list.empty());
}

TEST_F(PropertyCalls, AdapterSingleProperty) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list, PI::_PROPERTY_ID(30003)));
  EXPECT_EQ((std::vector<int>{30003}), Ids(list));
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_AdapterGetOperations));  // found before the operations

  // 30115 is built from operation 5012, so a filtered request for it has to go past the property
  // records and on to the operations.
  EXPECT_EQ(0, m_Api.GetAdapterProperties(1, list, PI::_PROPERTY_ID(30115)));
  EXPECT_EQ((std::vector<int>{30115}), Ids(list));

  // The id 31000 is a marker that differs from the ids requested here, so an untouched record can
  // be told from an answered one. For an adapter, a missing property returns 0 and leaves the
  // record as it was; callers must compare the record, not just the result. The port, physical
  // drive and plug-in getters return 20004 instead.
  PI::CProperty property(PI::_PROPERTY_ID(31000), true);
  const PI::CProperty before = property;
  EXPECT_EQ(0, m_Api.GetAdapterProperty(1, property, PI::_PROPERTY_ID(30999)));
  EXPECT_TRUE(property == before);
  EXPECT_EQ(0, m_Api.GetAdapterProperty(1, property, PI::_PROPERTY_ID(30114)));
  EXPECT_EQ(30114, property.GetID());
}

TEST_F(PropertyCalls, PortListLeavesEnclosureItemsOut) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetPortProperties(1, 0, list));
  // 30043 comes from property 1062 and 30155 from parameter 3016 of operation 7034. That operation
  // has type 2 and action 20102, the same pair as the adapter's 5004, which is not followed up, so
  // type and action alone do not decide which operation is used.
  EXPECT_EQ((std::vector<int>{30043, 30155}), Ids(list));  // 1169 is the enclosure's
  EXPECT_EQ((std::vector<int>{SLOT_ChannelGetProperties, SLOT_ChannelGetOperations,
                              SLOT_ChannelGetAdvancedOperationParameters, SLOT_ChannelCheckOperation,
                              SLOT_ChannelExecuteAdvancedOperation}),
            Slots());
  EXPECT_TRUE(SameAddress(Address(1, 0), Call(0).m_Id));
  EXPECT_TRUE(SameAddress(Address(1, 0, 0, 0, 7034), Call(2).m_Id));

  // Asked for by its id, it is answered.
  EXPECT_EQ(0, m_Api.GetPortProperties(1, 0, list, PI::_PROPERTY_ID(30007)));
  EXPECT_EQ((std::vector<int>{30007}), Ids(list));
}

// Ports differ from adapters here: the first failed call ends the work, and its mapped code is the
// result. Entries gathered before the failure stay in the list, so a nonzero result does not imply
// an empty list.
TEST_F(PropertyCalls, PortFailuresReturnAtOnce) {
  std::vector<PI::CProperty> list;
  FailSlot(SLOT_ChannelGetProperties, QUORPLUGIN::PE_INVALID_CHANNEL_ID);
  EXPECT_EQ(20008, m_Api.GetPortProperties(1, 0, list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_ChannelGetOperations));

  FailSlot(SLOT_ChannelGetOperations, QUORPLUGIN::PE_COMMAND_ERROR);
  // The properties call has already succeeded, so 30043 is kept, and the operation's parameters
  // are not requested.
  EXPECT_EQ(20003, m_Api.GetPortProperties(1, 0, list));
  EXPECT_EQ((std::vector<int>{30043}), Ids(list));
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_ChannelGetAdvancedOperationParameters));
}

// The single getters the wrapper's scan reads never leave a record it
// would take for an answer.
TEST_F(PropertyCalls, SingleGettersReportMissingProperties) {
  PI::CProperty property(PI::_PROPERTY_ID(31000), true);
  const PI::CProperty before = property;
  EXPECT_EQ(20004, m_Api.GetPortProperty(1, 0, property, PI::_PROPERTY_ID(30999)));
  EXPECT_TRUE(property == before);
  EXPECT_EQ(20004, m_Api.GetPhysicalDriveProperty(1, 0, 5, property, PI::_PROPERTY_ID(30999)));
  EXPECT_EQ(20004, m_Api.GetPluginProperty(property, PI::_PROPERTY_ID(30005)));
  EXPECT_TRUE(property == before);

  // Channel 9 does not exist, so the plug-in's own failure is returned as 20008. That keeps a
  // missing object distinct from a missing property, which gives 20004, and the record is left
  // alone in both cases.
  EXPECT_EQ(20008, m_Api.GetPortProperty(1, 9, property, PI::_PROPERTY_ID(30043)));
  EXPECT_TRUE(property == before);

  EXPECT_EQ(0, m_Api.GetPortProperty(1, 0, property, PI::_PROPERTY_ID(30043)));
  EXPECT_EQ(30043, property.GetID());
  EXPECT_EQ(0, m_Api.GetPhysicalDriveProperty(1, 0, 5, property, PI::_PROPERTY_ID(30020)));
  EXPECT_EQ(30020, property.GetID());
  EXPECT_EQ(0, m_Api.GetPluginProperty(property, PI::_PROPERTY_ID(30004)));
  EXPECT_EQ(30004, property.GetID());
}

TEST_F(PropertyCalls, PhysicalDriveAndEnclosureDevice) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetPhysicalDriveProperties(1, 0, 5, list));
  // 30020 is made from property 1017 and 30069 from parameter 3009 of operation 7022. The fixture
  // gives 1017 as a long with a units code, yet the translated property is a float.
  EXPECT_EQ((std::vector<int>{30020, 30069}), Ids(list));
  EXPECT_EQ(PI::PROPTYPE_FLOAT, list[0].GetType());
  EXPECT_TRUE(SameAddress(Address(1, 0, 5), Call(0).m_Id));

  // Device type 3: "PROCESSOR" rows, no operation-derived properties.
  m_Fake.Calls().clear();
  EXPECT_EQ(0, m_Api.GetPhysicalDriveProperties(1, 0, 6, list));
  EXPECT_EQ((std::vector<int>{30007}), Ids(list));
  // The same legacy id, 1048, becomes 30007 for this device and for the logical drive, but with
  // help id 23141 here and 23131 there. The help text therefore depends on the kind of object, not
  // on the property id alone.
  EXPECT_EQ(23141, list[0].GetHelpID());
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_PhysicalDriveGetAdvancedOperationParameters));
  // The operations are still read once for this device. They are simply not turned into
  // properties, although the fixture gives it the same operation 7022 as the drive at target 5.
  EXPECT_EQ(1, m_Fake.CallCount(SLOT_PhysicalDriveGetOperations));
}

TEST_F(PropertyCalls, LogicalDrive) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetLogicalDriveProperties(1, 2, list));
  EXPECT_EQ((std::vector<int>{30007, 30133}), Ids(list));
  EXPECT_EQ(23131, list[0].GetHelpID());
  // The logical drive number travels in the fourth address word, with channel and target left at
  // 0.
  EXPECT_TRUE(SameAddress(Address(1, 0, 0, 2), Call(0).m_Id));
  EXPECT_TRUE(SameAddress(Address(1, 0, 0, 2, 8006), Call(2).m_Id));
  // The parameters request is the third call, so two calls come before it, as for a port, where an
  // adapter makes three.
  EXPECT_EQ(SLOT_LogicalDriveGetAdvancedOperationParameters, Call(2).m_Slot);

  PI::CProperty property;
  EXPECT_EQ(20008, m_Api.GetLogicalDriveProperty(1, 7, property, PI::_PROPERTY_ID(30007)));
}

TEST_F(PropertyCalls, PluginProperties) {
  std::vector<PI::CProperty> list;
  EXPECT_EQ(0, m_Api.GetPluginProperties(list));
  ASSERT_EQ((std::vector<int>{30003, 30004}), Ids(list));
  std::string text;
  ASSERT_EQ(0, list[0].GetValue(text));
  EXPECT_EQ("Fake Vendor", text);
  EXPECT_EQ(23159, list[0].GetHelpID());
  ASSERT_EQ(0, list[1].GetValue(text));
  EXPECT_EQ("fake 2.3", text);
  EXPECT_EQ(35016, list[1].GetNameID());
  EXPECT_EQ(23160, list[1].GetHelpID());
  // The provider texts are answered without a recorded slot call.
  EXPECT_TRUE(m_Fake.Calls().empty());

  // The list form treats an unknown id as an empty success, while GetPluginProperty returns 20004
  // for the same 30005.
  EXPECT_EQ(0, m_Api.GetPluginProperties(list, PI::_PROPERTY_ID(30005)));
  EXPECT_TRUE(list.empty());

  // A vendor text that fills its field to the last byte is cut, not overrun.
  QUORPLUGIN::CProviderInfo& p = m_Fake.Fixture().m_Provider;
  // Filling the whole field leaves no terminating zero, so the end of the text has to come from a
  // length limit. The expected results are 127 and 63 characters.
  memset(p.VendorText, 'v', sizeof(p.VendorText));
  memset(p.VersionText, 'x', sizeof(p.VersionText));
  // The plug-in is bound again after the provider record is edited, so the checks below do not
  // depend on when the texts are read.
  m_Api.SetLegacyPlugin(&m_Fake);
  EXPECT_EQ(0, m_Api.GetPluginProperties(list));
  ASSERT_EQ(0, list[0].GetValue(text));
  EXPECT_EQ(std::string(127, 'v'), text);
  ASSERT_EQ(0, list[1].GetValue(text));
  EXPECT_EQ(std::string(63, 'x'), text);
}

// Runs the four single setters through the same checks. Each must make one call, to its own slot,
// with the legacy property id in the sixth address word: 30095 is sent as 1155.
TEST_F(PropertyCalls, SetCallsSendTheConvertedRecord) {
  struct Case {
    const char* kind;
    int slot;
    CIdentificationInfo address;
    std::function<int(PI::CProperty&)> call;
  } cases[] = {
      {"adapter", SLOT_AdapterSetProperty, Address(1, 0, 0, 0, 0, 1155),
       [&](PI::CProperty& p) { return m_Api.SetAdapterProperty(1, p); }},
      {"port", SLOT_ChannelSetProperty, Address(1, 0, 0, 0, 0, 1155),
       [&](PI::CProperty& p) { return m_Api.SetPortProperty(1, 0, p); }},
      {"physical drive", SLOT_PhysicalDriveSetProperty, Address(1, 0, 5, 0, 0, 1155),
       [&](PI::CProperty& p) { return m_Api.SetPhysicalDriveProperty(1, 0, 5, p); }},
      {"logical drive", SLOT_LogicalDriveSetProperty, Address(1, 0, 0, 2, 0, 1155),
       [&](PI::CProperty& p) { return m_Api.SetLogicalDriveProperty(1, 2, p); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Both logs are emptied on each pass so that the counts of one and the index 0 entries belong
    // to the setter under test.
    m_Fake.Calls().clear();
    m_Fake.m_SetProperties.clear();
    PI::CProperty p(PI::_PROPERTY_ID(30095), true);
    p.SetValue(40001, std::vector<int>{40000, 40001});
    EXPECT_EQ(0, c.call(p));
    ASSERT_EQ(1u, m_Fake.Calls().size());
    EXPECT_EQ(c.slot, Call(0).m_Slot);
    EXPECT_TRUE(SameAddress(c.address, Call(0).m_Id));
    ASSERT_EQ(1u, m_Fake.m_SetProperties.size());
    // The choice value is translated along with the id: 40001 goes in and the plug-in receives
    // 2206, one of the two choices the fixture lists for 1155.
    EXPECT_EQ(2206, m_Fake.m_SetProperties[0].second.GetChoiceVal());
  }
  // A failure comes back mapped.
  m_Fake.Fixture().m_ForcedResults[SLOT_AdapterSetProperty] = QUORPLUGIN::PE_INVALID_PARAMETER;
  PI::CProperty p(PI::_PROPERTY_ID(30095), true);
  p.SetValue(40001, std::vector<int>{40000, 40001});
  EXPECT_EQ(20006, m_Api.SetAdapterProperty(1, p));

  // A property without a legacy id still goes; the plug-in judges it.
  m_Fake.Calls().clear();
  PI::CProperty unknown(PI::_PROPERTY_ID(30120), true);
  unknown.SetValue(5ull);
  // The return value is left unchecked because the point is what was sent: 30120 has no legacy id,
  // so the address carries -1 in its property word.
  m_Api.SetPortProperty(1, 0, unknown);
  ASSERT_EQ(1u, m_Fake.Calls().size());
  EXPECT_EQ(-1, Call(0).m_Id.PropertyID);
}

// Each list setter hands over the whole list in one plug-in call. An empty list is no exception:
// the call is still made, and its address names the adapter without a property.
TEST_F(PropertyCalls, SetListsMakeOneCall) {
  std::vector<PI::CProperty> none;
  EXPECT_EQ(0, m_Api.SetAdapterProperties(1, none));
  ASSERT_EQ(1u, m_Fake.Calls().size());
  EXPECT_EQ(SLOT_AdapterSetProperties, Call(0).m_Slot);
  EXPECT_TRUE(SameAddress(Address(1), Call(0).m_Id));

  std::vector<PI::CProperty> two;
  PI::CProperty a(PI::_PROPERTY_ID(30095), true);
  a.SetValue(40000, std::vector<int>{40000, 40001});
  PI::CProperty b(PI::_PROPERTY_ID(30043), true);
  b.SetValue(3ull);
  two.push_back(a);
  two.push_back(b);
  // The property word comes from the last element, 30043, so swapping the two push_back calls
  // would change the expected addresses. Its legacy id depends on the object: 1062 for adapter,
  // physical drive and logical drive, but 1045 for a port, even though a port's 1062 is read back
  // as 30043.
  struct Case {
    int slot;
    CIdentificationInfo address;
    std::function<int()> call;
  } cases[] = {
      {SLOT_AdapterSetProperties, Address(1, 0, 0, 0, 0, 1062), [&] { return m_Api.SetAdapterProperties(1, two); }},
      {SLOT_ChannelSetProperties, Address(1, 0, 0, 0, 0, 1045), [&] { return m_Api.SetPortProperties(1, 0, two); }},
      {SLOT_PhysicalDriveSetProperties, Address(1, 0, 5, 0, 0, 1062),
       [&] { return m_Api.SetPhysicalDriveProperties(1, 0, 5, two); }},
      {SLOT_LogicalDriveSetProperties, Address(1, 0, 0, 2, 0, 1062),
       [&] { return m_Api.SetLogicalDriveProperties(1, 2, two); }},
  };
  for (Case& c : cases) {
    m_Fake.Calls().clear();
    m_Fake.m_SetProperties.clear();
    EXPECT_EQ(0, c.call());
    ASSERT_EQ(1u, m_Fake.Calls().size());
    EXPECT_EQ(c.slot, Call(0).m_Slot);
    EXPECT_TRUE(SameAddress(c.address, Call(0).m_Id));  // the last property's id
    // The address names one property, but both records must arrive with the call.
    EXPECT_EQ(2u, m_Fake.m_SetProperties.size());
  }
}

// With no plug-in bound, the calls that need one return 20000 rather than going through a missing
// plug-in.
TEST(PropertyCallsUnbound, EveryCallFailsCleanly) {
  API_TRANSLATION_LAYER::APIFunction api;
  std::vector<PI::CProperty> list;
  PI::CProperty p;
  EXPECT_EQ(20000, api.GetAdapterProperties(0, list));
  EXPECT_EQ(20000, api.GetPortProperties(0, 0, list));
  EXPECT_EQ(20000, api.GetPhysicalDriveProperties(0, 0, 0, list));
  EXPECT_EQ(20000, api.GetLogicalDriveProperties(0, 0, list));
  EXPECT_EQ(20000, api.SetAdapterProperty(0, p));
  EXPECT_EQ(20000, api.SetLogicalDriveProperties(0, 0, list));
  EXPECT_EQ(20000, api.GetBatteryProperties(0, list));
  // The plug-in properties are the exception: both entries are still produced with result 0, so
  // success here does not show that a plug-in is bound.
  EXPECT_EQ(0, api.GetPluginProperties(list));
  EXPECT_EQ(2u, list.size());
}

}  // namespace
