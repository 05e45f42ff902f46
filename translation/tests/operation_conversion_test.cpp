// Operation record conversion both ways, with the parameters of advanced
// operations fetched from the scripted legacy plug-in: kinds, confirmations,
// attributes, information operations kept out of host lists, the slot and
// address words used for the parameters.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"

using API_TRANSLATION_LAYER::APIFunction;
using FAKELEGACY::CFakeLegacy;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

namespace {

// The keys under "advanced" are legacy operation ids. Adapter operation 5018 lists 3017 twice with
// different values and adds 4242, which has no host id, so that one fetch exercises both reasons
// for dropping a record. The physical and logical drives carry parameter ids of their own, so a
// fetch from the wrong object shows in the result.
const char* kFixture = R"({
  "adapters": [
    {"adapter": 0,
     "advanced": {"5018": [{"id": 3017, "type": "long", "value": 12},
                           {"id": 3017, "type": "long", "value": 13},
                           {"id": 4242, "type": "long", "value": 1}],
                  "5012": [{"id": 3013, "type": "long", "value": 5}]}}
  ],
  "channels": [{"adapter": 0, "channel": 2,
                "advanced": {"5018": [{"id": 3017, "type": "long", "value": 12}]}}],
  "physicalDrives": [{"adapter": 0, "channel": 2, "target": 4,
                      "advanced": {"7034": [{"id": 3016, "type": "long", "value": 9}]}}],
  "logicalDrives": [{"adapter": 0, "logicalDrive": 1,
                     "advanced": {"8006": [{"id": 3001, "type": "long", "value": 3}]}}]
})";

class OperationConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // ASSERT ends SetUp on a broken fixture and prints the loader's message, and googletest then
    // skips the test body.
    ASSERT_TRUE(m_Fake.LoadFixture(kFixture, error)) << error;
    m_Api.SetLegacyPlugin(&m_Fake);
    // Drops whatever was recorded while the plug-in was being attached, so the call counts in the
    // tests cover conversion alone.
    m_Fake.Calls().clear();
  }
  // The defaults describe an ordinary operation: confirmation 12 becomes host type 2, and action 1
  // is not one of the information actions 20102 and 20107. Access and job type keep the values of
  // a new record.
  COperationInfo Legacy(int id, int type, int confirmation = 12, int action = 1) {
    COperationInfo op;
    op.OperationID = id;
    op.Type = type;
    op.ConfirmationType = confirmation;
    op.ActionType = action;
    return op;
  }
  // Declared before m_Api, so it is destroyed after it; m_Api is given a pointer to this object.
  CFakeLegacy m_Fake;
  APIFunction m_Api;
};

// Sets the four address words and leaves the rest as constructed. The parameter test relies on
// that when it compares whole records.
CIdentificationInfo Address(int adapter, int channel = 0, uint64_t device = 0, int logicalDrive = 0) {
  CIdentificationInfo id;
  id.AdapterID = adapter;
  id.ChannelID = channel;
  id.DeviceID = device;
  id.LogicalDriveID = logicalDrive;
  return id;
}

TEST_F(OperationConversion, BasicOperationsAndConfirmations) {
  struct Case {
    int legacyId;
    int legacyType;
    int confirmation;
    const char* context;
    int result;
    int hostId;
    int confirmationType;
    int confirmationId;
  } cases[] = {
      {7006, QUORPLUGIN::OP_BASIC, 12, "PHYSICALDRIVE", 0, 50029, 2, 22030},
      {8024, QUORPLUGIN::OP_BASIC, 12, "LOGICALDRIVE", 0, 50029, 2, 22050},
      {5004, QUORPLUGIN::OP_NONE, 12, "ADAPTER", 0, 50011, 2, 22017},
      {5000, QUORPLUGIN::OP_BASIC, 12, "ADAPTER", 0, 50007, 2, 1},  // no confirmation id
      {5004, QUORPLUGIN::OP_BASIC, 10, "ADAPTER", 0, 50011, 1, 1},  // type 1: no lookup
      {5004, QUORPLUGIN::OP_BASIC, 11, "ADAPTER", 0, 50011, 2, 22017},
      {5004, QUORPLUGIN::OP_BASIC, 13, "ADAPTER", 0, 50011, 3, 22017},
      {5004, QUORPLUGIN::OP_BASIC, 99, "ADAPTER", 0, 50011, -1, 22017},  // -1 is not 1
      {7006, QUORPLUGIN::OP_BASIC, 12, "LOGICALDRIVE", 20000, -1, 2, 1},
      {5024, QUORPLUGIN::OP_BASIC, 12, "BATTERY", 0, 50019, 2, 22019},
      {5024, QUORPLUGIN::OP_BASIC, 12, "ADAPTER", 20000, -1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.legacyId) + " " + c.context);
    COperationInfo in = Legacy(c.legacyId, c.legacyType, c.confirmation);
    in.AccessType = 2;
    in.JobType = 2;
    PI::COperation out;
    // Without a host row for the id in this context the result is 20000 and the host id becomes
    // -1, yet the remaining fields are still filled in. 7006 shows it: it converts for
    // PHYSICALDRIVE but not for LOGICALDRIVE.
    EXPECT_EQ(c.result, m_Api.GetCOperation(out, in, c.context, Address(0)));
    EXPECT_EQ(c.hostId, out.GetID());
    EXPECT_EQ(c.hostId, out.GetTextID());
    // OP_NONE and OP_BASIC both arrive as host type 1, so the two cannot be told apart afterwards.
    EXPECT_EQ(1, out.GetType());
    EXPECT_EQ(c.confirmationType, out.GetConfirmationType());
    // The id stays at 1 when the operation has no confirmation row or when the host type is 1.
    // 5004 yields 22017 for legacy confirmations 11, 12, 13 and even the unmapped 99, but 1 for
    // confirmation 10.
    EXPECT_EQ(c.confirmationId, out.GetConfirmationID());
    EXPECT_EQ(2, out.GetAccessType());
    EXPECT_EQ(2, out.GetJobType());
    EXPECT_EQ(1, out.GetActionType());
    EXPECT_EQ(-1, out.GetExtra());
    EXPECT_EQ(0, out.GetFlag());
  }
  EXPECT_TRUE(m_Fake.Calls().empty());  // basic operations fetch nothing
}

TEST_F(OperationConversion, UnknownAttributesBecomeMinusOne) {
  COperationInfo in = Legacy(5004, QUORPLUGIN::OP_BASIC, 12, 20999);
  in.AccessType = 7;
  in.JobType = 9;
  PI::COperation out;
  // Attribute values without a host counterpart do not make the call fail; only the operation id
  // decides the result.
  EXPECT_EQ(0, m_Api.GetCOperation(out, in, "ADAPTER", Address(0)));
  EXPECT_EQ(-1, out.GetAccessType());
  EXPECT_EQ(-1, out.GetJobType());
  EXPECT_EQ(-1, out.GetActionType());
}

// Parameters come from the object's own parameter slot, addressed with the
// caller's words and the legacy operation id.
TEST_F(OperationConversion, AdvancedParametersFromEachObjectKind) {
  struct Case {
    const char* context;
    int legacyId;
    CIdentificationInfo address;
    int slot;
    int hostParameter;
  } cases[] = {
      {"ADAPTER", 5012, Address(0), FAKELEGACY::SLOT_AdapterGetAdvancedOperationParameters, 30115},
      {"BATTERY", 5018, Address(0), FAKELEGACY::SLOT_AdapterGetAdvancedOperationParameters, 30141},
      {"PORT", 5018, Address(0, 2), FAKELEGACY::SLOT_ChannelGetAdvancedOperationParameters, 30141},
      {"PHYSICALDRIVE", 7034, Address(0, 2, 4), FAKELEGACY::SLOT_PhysicalDriveGetAdvancedOperationParameters, 30155},
      {"LOGICALDRIVE", 8006, Address(0, 0, 0, 1), FAKELEGACY::SLOT_LogicalDriveGetAdvancedOperationParameters, 30133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    m_Fake.Calls().clear();
    // Action 20100 marks an advanced operation that really takes parameters. With 20102 or 20107
    // it would count as an information operation and fetch nothing.
    COperationInfo in = Legacy(c.legacyId, QUORPLUGIN::OP_ADVANCED, 12, 20100);
    PI::COperation out;
    m_Api.GetCOperation(out, in, c.context, c.address);
    EXPECT_EQ(2, out.GetType());
    // Exactly one plug-in call is allowed, and the reference into Calls() just below needs it to
    // exist.
    ASSERT_EQ(1u, m_Fake.Calls().size());
    const FAKELEGACY::CCall& call = m_Fake.Calls()[0];
    EXPECT_EQ(c.slot, call.m_Slot);
    CIdentificationInfo expected = c.address;
    expected.OperationID = c.legacyId;
    // Comparing the whole record also catches a word the case does not name being changed on the
    // way. The only permitted difference from the caller's address is the operation id.
    EXPECT_EQ(0, memcmp(&expected, &call.m_Id, sizeof(expected)));
    ASSERT_GE(out.GetPropertyCount(), 1);
    // For BATTERY the adapter's own list for 5018 is read, where 3017 comes first and becomes
    // 30141.
    EXPECT_EQ(c.hostParameter, out.GetProperty(0).GetID());
  }
}

TEST_F(OperationConversion, DuplicateAndUnmappedParametersAreDropped) {
  COperationInfo in = Legacy(5018, QUORPLUGIN::OP_ADVANCED, 12, 20100);
  PI::COperation out;
  // Put in beforehand to show that conversion appends to the record's properties and does not
  // clear them.
  PI::CProperty held(PI::_PROPERTY_ID(30001), false);
  out.AddProperty(held);
  m_Api.GetCOperation(out, in, "BATTERY", Address(0));
  // One property held before plus one fetched. Of the three fetched records the second 3017 is a
  // duplicate and 4242 has no host id.
  ASSERT_EQ(2, out.GetPropertyCount());
  EXPECT_EQ(30001, out.GetProperty(0).GetID());  // what the record held stays
  EXPECT_EQ(30141, out.GetProperty(1).GetID());
  unsigned long long v = 0;
  ASSERT_EQ(0, out.GetProperty(1).GetValue(v));
  EXPECT_EQ(12u, v);  // the first of the two, not the second
}

TEST_F(OperationConversion, AdvancedWithOtherContextFetchesNothing) {
  COperationInfo in = Legacy(5004, QUORPLUGIN::OP_ADVANCED);
  PI::COperation out;
  // FAN has no parameter slot, so the kind is still set to advanced but the plug-in is not asked.
  m_Api.GetCOperation(out, in, "FAN", Address(0));
  EXPECT_EQ(2, out.GetType());
  EXPECT_EQ(0, out.GetPropertyCount());
  EXPECT_TRUE(m_Fake.Calls().empty());
}

TEST_F(OperationConversion, InformationOperationsNeverReachHostLists) {
  VCWrap::TVector<COperationInfo> in;
  // The same legacy id 5012 appears below with action 20102 and with 20100. Only the second
  // survives, so it is the action and not the id that marks an information operation.
  in.push_back(Legacy(5018, QUORPLUGIN::OP_ADVANCED, 12, 20107));
  in.push_back(Legacy(5012, QUORPLUGIN::OP_ADVANCED, 12, 20102));
  in.push_back(Legacy(5012, QUORPLUGIN::OP_ADVANCED, 12, 20100));
  in.push_back(Legacy(5999, QUORPLUGIN::OP_BASIC));  // no host row
  in.push_back(Legacy(5004, QUORPLUGIN::OP_BASIC));
  // Four stale entries, to show that the list form replaces the output and does not append to it.
  std::vector<PI::COperation> out(4);
  // Dropped entries do not turn the result of the list form into an error: three of the five
  // inputs vanish and the answer is still 0.
  EXPECT_EQ(0, m_Api.GetCOperation(out, in, "ADAPTER", Address(0)));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(50017, out[0].GetID());
  EXPECT_EQ(2, out[0].GetType());
  EXPECT_EQ(1, out[0].GetPropertyCount());
  EXPECT_EQ(50011, out[1].GetID());
  // Only the listed advanced operation asked for its parameters.
  EXPECT_EQ(1, m_Fake.CallCount(FAKELEGACY::SLOT_AdapterGetAdvancedOperationParameters));

  // The single form reports the information operation as 20000 and
  // leaves its kind alone.
  PI::COperation single;
  // 4 is a marker that a conversion of this record would have overwritten with 2.
  single.SetType(4);
  EXPECT_EQ(20000, m_Api.GetCOperation(single, in[0], "ADAPTER", Address(0)));
  EXPECT_EQ(4, single.GetType());
  EXPECT_EQ(0, single.GetPropertyCount());
}

TEST_F(OperationConversion, HostToLegacy) {
  PI::COperation basic(PI::_OPERATION_ID(50011));
  basic.SetType(1);
  basic.SetAccessType(2);
  basic.SetJobType(1);
  basic.SetConfirmationType(2);
  basic.SetActionType(4);
  COperationInfo out;
  // Marker for a word the conversion does not own; it must survive the call.
  out.Word6 = 66;
  VCWrap::TVector<CPropertyInfo> params;
  // One old entry, so that a cleared list can be told from an untouched one.
  params.push_back(CPropertyInfo(1, -1, false));
  EXPECT_EQ(0, m_Api.GetCOperationInfo(basic, out, params, "ADAPTER"));
  EXPECT_EQ(5004, out.OperationID);
  EXPECT_EQ(QUORPLUGIN::OP_BASIC, out.Type);
  EXPECT_EQ(0, out.ParameterCount);
  EXPECT_EQ(2, out.AccessType);
  EXPECT_EQ(12, out.ConfirmationType);  // host 2 finds 12 before 11
  // Action types are mapped by value like the ids: host 4 becomes legacy 20102.
  EXPECT_EQ(20102, out.ActionType);
  EXPECT_EQ(66, out.Word6);      // untouched
  EXPECT_EQ(1u, params.size());  // untouched for a basic operation

  PI::COperation advanced(PI::_OPERATION_ID(50017));
  advanced.SetType(2);
  PI::CProperty p(PI::_PROPERTY_ID(30115), false);
  p.SetValue(5ull);
  advanced.AddProperty(p);
  advanced.AddProperty(PI::CProperty(PI::_PROPERTY_ID(30120), false));  // no legacy id
  EXPECT_EQ(0, m_Api.GetCOperationInfo(advanced, out, params, "ADAPTER"));
  EXPECT_EQ(5012, out.OperationID);
  EXPECT_EQ(QUORPLUGIN::OP_ADVANCED, out.Type);
  // Counts the converted parameters, not the host's properties: two were added, but 30120 has no
  // legacy id.
  EXPECT_EQ(1, out.ParameterCount);
  // For an advanced operation the list is replaced. The entry with id 1 left from the basic case
  // is gone.
  ASSERT_EQ(1u, params.size());
  EXPECT_EQ(3013, params[0].GetID());
  EXPECT_EQ(5, params[0].GetLongVal());

  PI::COperation empty(PI::_OPERATION_ID(50017));
  empty.SetType(2);
  // An advanced operation without properties keeps its kind and clears the list that still held
  // 3013.
  EXPECT_EQ(0, m_Api.GetCOperationInfo(empty, out, params, "ADAPTER"));
  EXPECT_EQ(QUORPLUGIN::OP_ADVANCED, out.Type);
  EXPECT_EQ(0, out.ParameterCount);
  EXPECT_TRUE(params.empty());

  // An id without a legacy row writes nothing.
  PI::COperation unknown(PI::_OPERATION_ID(50002));
  COperationInfo untouched;
  untouched.OperationID = 4711;
  // The lookup of the id comes before any write, so the caller's 4711 and the initial OP_NONE are
  // still there after the failure.
  EXPECT_EQ(20000, m_Api.GetCOperationInfo(unknown, untouched, params, "ADAPTER"));
  EXPECT_EQ(4711, untouched.OperationID);
  EXPECT_EQ(QUORPLUGIN::OP_NONE, untouched.Type);
}

TEST_F(OperationConversion, KindsAndConfirmationsRoundTrip) {
  // The way back is not exact where two legacy values share one host value. Confirmation 11
  // becomes host 2 and returns as 12, and OP_NONE becomes host 1 and returns as OP_BASIC.
  struct Case {
    int legacyType;
    int confirmation;
    int backType;
    int backConfirmation;
  } cases[] = {
      {QUORPLUGIN::OP_NONE, 12, QUORPLUGIN::OP_BASIC, 12},
      {QUORPLUGIN::OP_BASIC, 11, QUORPLUGIN::OP_BASIC, 12},
      {QUORPLUGIN::OP_BASIC, 10, QUORPLUGIN::OP_BASIC, 10},
      {QUORPLUGIN::OP_BASIC, 13, QUORPLUGIN::OP_BASIC, 13},
  };
  for (const Case& c : cases) {
    COperationInfo in = Legacy(5004, c.legacyType, c.confirmation);
    PI::COperation host;
    // ASSERT, because a failed first leg would leave nothing useful to convert back.
    ASSERT_EQ(0, m_Api.GetCOperation(host, in, "ADAPTER", Address(0)));
    COperationInfo back;
    VCWrap::TVector<CPropertyInfo> params;
    ASSERT_EQ(0, m_Api.GetCOperationInfo(host, back, params, "ADAPTER"));
    EXPECT_EQ(c.backType, back.Type);
    EXPECT_EQ(c.backConfirmation, back.ConfirmationType);
    EXPECT_EQ(5004, back.OperationID);
  }
}

TEST_F(OperationConversion, HostListFormKeepsParameterListsAligned) {
  std::vector<PI::COperation> hosts;
  PI::COperation a(PI::_OPERATION_ID(50017));
  a.SetType(2);
  PI::CProperty p(PI::_PROPERTY_ID(30115), false);
  p.SetValue(5ull);
  a.AddProperty(p);
  hosts.push_back(a);
  // Placed between two convertible operations, so that a list dropping it on one side only would
  // shift the entry behind it.
  hosts.push_back(PI::COperation(PI::_OPERATION_ID(50002)));  // dropped
  PI::COperation b(PI::_OPERATION_ID(50011));
  b.SetType(1);
  hosts.push_back(b);
  // Starts with three stale records; they must be replaced by the two converted ones.
  VCWrap::TVector<COperationInfo> infos(3);
  VCWrap::TVector<VCWrap::TVector<CPropertyInfo>> lists;
  EXPECT_EQ(0, m_Api.GetCOperationInfo(hosts, infos, lists, "ADAPTER"));
  ASSERT_EQ(2u, infos.size());
  ASSERT_EQ(2u, lists.size());
  EXPECT_EQ(5012, infos[0].OperationID);
  EXPECT_EQ(1u, lists[0].size());
  EXPECT_EQ(5004, infos[1].OperationID);
  // A basic operation still gets an entry of its own, an empty one, so that lists[i] belongs to
  // infos[i].
  EXPECT_TRUE(lists[1].empty());
}

TEST_F(OperationConversion, IdentificationFromOperation) {
  CIdentificationInfo id;
  // Marker in a part of the record the call must leave alone.
  id.Reserved[0] = 5;
  COperationInfo op = Legacy(8006, QUORPLUGIN::OP_BASIC);
  m_Api.GetCIdentificationInfo(id, op);
  EXPECT_EQ(8006, id.OperationID);
  EXPECT_EQ(-1, id.PropertyID);
  EXPECT_EQ(-1, id.AdapterID);
  EXPECT_EQ(-1, id.ChannelID);
  // DeviceID is an unsigned 64-bit word, so the "not set" value has all bits set where the other
  // words hold -1.
  EXPECT_EQ(~0ull, id.DeviceID);
  EXPECT_EQ(-1, id.LogicalDriveID);
  EXPECT_EQ(5, id.Reserved[0]);
}

// Unbound, an advanced operation still converts, with no parameters.
TEST(OperationConversionUnbound, NoPluginNoParameters) {
  APIFunction api;
  COperationInfo in;
  in.OperationID = 5012;
  in.Type = QUORPLUGIN::OP_ADVANCED;
  PI::COperation out;
  // A missing plug-in is no error for the conversion itself: the id and kind come from the tables,
  // and only the parameter fetch is left out.
  EXPECT_EQ(0, api.GetCOperation(out, in, "ADAPTER", CIdentificationInfo()));
  EXPECT_EQ(2, out.GetType());
  EXPECT_EQ(0, out.GetPropertyCount());
}

}  // namespace
