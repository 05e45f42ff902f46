// Operation lists, checks and execution of every object kind against the
// scripted plug-in: the operations the layer adds and carries out itself,
// the confirmations it chooses, the address records it sends, and how
// legacy results and parameters come back.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"

using API_TRANSLATION_LAYER::APIFunction;
using FAKELEGACY::CFakeLegacy;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

namespace {

// Adapter 0 (controller kind 2286): plain operation 5007, battery operations
// 5024 (twice), 5031, advanced 5008 with one parameter, an information
// operation 5000, migrations. Adapter 1: kind 2287, no migrations.
// Adapter 2: kind 2288.
const char* kFixture = R"({
  "adapters": [
    {"adapter": 0, "params": [2, 16, 4],
     "properties": [{"id": 1197, "type": "choice", "value": 2286, "choices": [2285, 2286, 2287, 2288]},
                    {"id": 1023, "type": "multi", "value": [2072]}],
     "operations": [{"id": 5007, "type": 2}, {"id": 5024, "type": 2}, {"id": 5031, "type": 2},
                    {"id": 5024, "type": 2, "access": 2}, {"id": 5008, "type": 3},
                    {"id": 5000, "type": 3, "action": 20102}],
     "advanced": {"5008": [{"id": 1048, "type": "string", "value": "param"}],
                  "5000": [{"id": 1048, "type": "string", "value": "info"}]},
     "checks": {"5011": 46, "-1": 5}},
    {"adapter": 1, "params": [2, 16, 4],
     "properties": [{"id": 1197, "type": "choice", "value": 2287, "choices": [2287]}],
     "operations": [{"id": 5007, "type": 2}]},
    {"adapter": 2, "params": [2, 16, 4],
     "properties": [{"id": 1197, "type": "choice", "value": 2288, "choices": [2288]}]},
    {"adapter": 3, "params": [2, 16, 4],
     "properties": [{"id": 1197, "type": "long", "value": 2287}]}
  ],
  "channels": [
    {"adapter": 0, "channel": 1, "operations": [{"id": 5024, "type": 2}, {"id": 7002, "type": 2}],
     "checks": {"7002": 10}}
  ],
  "physicalDrives": [
    {"adapter": 0, "channel": 1, "target": 5, "operations": [{"id": 7002, "type": 2}, {"id": 7013, "type": 2}]},
    {"adapter": 2, "channel": 0, "target": 1, "operations": [{"id": 7002, "type": 2}]}
  ],
  "logicalDrives": [
    {"adapter": 0, "logicalDrive": 0, "params": [1],
     "operations": [{"id": 8000, "type": 2}, {"id": 8018, "type": 2}, {"id": 8019, "type": 2}],
     "checks": {"8000": 27},
     "configuration": {"containers": [{"drives": [{"adapter": 0, "channel": 1, "device": 5, "start": 0, "blocks": 64}]}]}},
    {"adapter": 1, "logicalDrive": 0, "params": [1],
     "operations": [{"id": 8000, "type": 2}, {"id": 8018, "type": 2}, {"id": 8019, "type": 2}, {"id": 8018, "type": 2}]}
  ]
})";

// The fake, with an advanced execute slot that also hands back an extra
// record and one the host cannot name.
class ReturningFake : public CFakeLegacy {
 public:
  // The base fake runs first, so m_ExecutedAdvanced records what the host sent before the two
  // extra records are appended to the same list.
  int AdapterExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) override {
    const int result = CFakeLegacy::AdapterExecuteAdvancedOperation(id, params);
    if (m_Return) {
      CPropertyInfo extra(1048, -1, false);
      char text[] = "returned";
      extra.CreateString(text);
      params.push_back(extra);
      // 9999 has no host id, so the layer has to drop this record on the way back.
      CPropertyInfo unknown(9999, -1, false);
      unknown.CreateBoolean(true);
      params.push_back(unknown);
    }
    // The scripted result passes through unchanged, which lets a test combine a failure with
    // returned records.
    return result;
  }
  // Off by default, so the list then comes back exactly as the base fake leaves it.
  bool m_Return = false;
};

class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_Fake.LoadFixture(kFixture, error)) << error;
    m_Api.SetLegacyPlugin(&m_Fake);
    // Forgets calls made while attaching the plug-in, since several tests compare the complete
    // call list or use its first entry.
    m_Fake.Calls().clear();
  }
  // Keeps order and duplicates, so comparing the result checks the exact sequence and not just
  // which operations occur.
  std::vector<int> Ids(const std::vector<PI::COperation>& ops) {
    std::vector<int> ids;
    for (const PI::COperation& op : ops) ids.push_back(op.GetID());
    return ids;
  }
  // Returns the first match, or null if there is none. The pointer refers into ops and is no
  // longer valid once that list is refilled.
  const PI::COperation* Find(const std::vector<PI::COperation>& ops, int id) {
    for (const PI::COperation& op : ops) {
      if (op.GetID() == id) return &op;
    }
    return nullptr;
  }
  std::vector<int> Slots() {
    std::vector<int> slots;
    for (const FAKELEGACY::CCall& c : m_Fake.Calls()) slots.push_back(c.m_Slot);
    return slots;
  }

  // Must outlive m_Api, which is given its address; members are destroyed in reverse order of
  // declaration.
  ReturningFake m_Fake;
  APIFunction m_Api;
};

// ---- Lists -------------------------------------------------------------------------

TEST_F(Operations, AdapterListAddsTheLayersOwnOperations) {
  // Three stale entries that must not survive the call.
  std::vector<PI::COperation> ops(3);
  ASSERT_EQ(0, m_Api.GetAdapterOperations(0, ops));
  // Battery operations and the information operation stay out.
  EXPECT_EQ(std::vector<int>({50014, 50015, 50000, 50051, 50003, 50004}), Ids(ops));
  // The order is part of the check: properties come before the operation list. The parameter slot
  // is asked once, for 5008, although 5000 is of the advanced kind too, because its action 20102
  // makes it an information operation.
  EXPECT_EQ(std::vector<int>({FAKELEGACY::SLOT_AdapterGetProperties, FAKELEGACY::SLOT_AdapterGetOperations,
                              FAKELEGACY::SLOT_AdapterGetAdvancedOperationParameters}),
            Slots());
  // Asking for the list concerns no single operation, so the operation word is 0.
  EXPECT_EQ(0, m_Fake.Calls()[1].m_Id.OperationID);

  struct Own {
    int id, kind, access, job, action, extra, confirmationType, confirmationID;
  } own[] = {
      {50000, 3, 2, 1, 7, 2, 3, 22001},
      {50051, 1, 2, 1, 8, -1, 3, 22003},
      {50003, 4, 1, 1, 1, 0, 1, 1},
      {50004, 5, 1, 1, 1, 0, 1, 1},
  };
  for (const Own& o : own) {
    const PI::COperation* op = Find(ops, o.id);
    // ASSERT, because Find returns null for a missing operation and op is dereferenced below.
    ASSERT_NE(nullptr, op) << o.id;
    EXPECT_EQ(o.id, op->GetTextID());
    EXPECT_EQ(o.kind, op->GetType()) << o.id;
    EXPECT_EQ(o.access, op->GetAccessType()) << o.id;
    EXPECT_EQ(o.job, op->GetJobType()) << o.id;
    EXPECT_EQ(o.action, op->GetActionType()) << o.id;
    EXPECT_EQ(o.extra, op->GetExtra()) << o.id;
    EXPECT_EQ(0, op->GetFlag()) << o.id;
    EXPECT_EQ(o.confirmationType, op->GetConfirmationType()) << o.id;
    EXPECT_EQ(o.confirmationID, op->GetConfirmationID()) << o.id;
  }
}

TEST_F(Operations, AdapterConfirmationsFollowTheControllerKind) {
  // Only adapter 1, a choice property with the value 2287, gets the pair 22002 and 22004. Adapter
  // 3 reports the same 2287 as a plain long and is treated like the other kinds, so the property's
  // type matters as well as its value.
  struct Case {
    int adapter, create, remove;
  } cases[] = {{0, 22001, 22003}, {1, 22002, 22004}, {2, 22001, 22003}, {3, 22001, 22003}};
  for (const Case& c : cases) {
    std::vector<PI::COperation> ops;
    m_Api.GetAdapterOperations(c.adapter, ops);
    ASSERT_NE(nullptr, Find(ops, 50000)) << c.adapter;
    EXPECT_EQ(c.create, Find(ops, 50000)->GetConfirmationID()) << c.adapter;
    EXPECT_EQ(c.remove, Find(ops, 50051)->GetConfirmationID()) << c.adapter;
  }
}

TEST_F(Operations, AdapterListFailures) {
  std::vector<PI::COperation> ops;
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetOperations] = QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  // A failing operation slot is reported in mapped form, but the records it delivered and the
  // layer's own operations are still listed.
  EXPECT_EQ(20008, m_Api.GetAdapterOperations(0, ops));
  EXPECT_EQ(std::vector<int>({50014, 50015, 50000, 50051, 50003, 50004}), Ids(ops));

  m_Fake.Fixture().m_ForcedResults.clear();
  // A failure of the properties slot, which is asked first, ends the call early: the list is
  // emptied and the operations slot is never reached.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetProperties] = QUORPLUGIN::PE_MEMORY_ERROR;
  m_Fake.Calls().clear();
  EXPECT_EQ(20007, m_Api.GetAdapterOperations(0, ops));
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(0, m_Fake.CallCount(FAKELEGACY::SLOT_AdapterGetOperations));
}

TEST_F(Operations, PortAndPhysicalDriveListsDoNotReportTheSlot) {
  std::vector<PI::COperation> ops(2);
  EXPECT_EQ(0, m_Api.GetPortOperations(0, 1, ops));
  // The channel also reports 5024, which has no host row for a port and is left out without an
  // error.
  EXPECT_EQ(std::vector<int>({50026}), Ids(ops));
  EXPECT_EQ(1, m_Fake.Calls().back().m_Id.ChannelID);
  EXPECT_EQ(0, m_Api.GetPhysicalDriveOperations(0, 1, 5, ops));
  EXPECT_EQ(std::vector<int>({50026, 50036}), Ids(ops));
  EXPECT_EQ(5u, m_Fake.Calls().back().m_Id.DeviceID);
  // Channel 7 is not in the fixture. The answer is still 0, and the entries left from the previous
  // call are cleared, so an empty list is all the caller sees.
  EXPECT_EQ(0, m_Api.GetPortOperations(0, 7, ops));
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(0, m_Api.GetPhysicalDriveOperations(0, 1, 9, ops));
  EXPECT_TRUE(ops.empty());
}

TEST_F(Operations, LogicalDriveListAndMigration) {
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, m_Api.GetLogicalDriveOperations(0, 0, ops));
  // The three legacy operations come first in the plug-in's order, then 50005, and 50001 last
  // because adapter 0 offers migrations.
  EXPECT_EQ(std::vector<int>({50044, 50058, 50059, 50005, 50001}), Ids(ops));
  const PI::COperation* config = Find(ops, 50005);
  EXPECT_EQ(3, config->GetType());
  EXPECT_EQ(1, config->GetAccessType());
  EXPECT_EQ(1, config->GetConfirmationType());
  const PI::COperation* migrate = Find(ops, 50001);
  EXPECT_EQ(3, migrate->GetType());
  EXPECT_EQ(2, migrate->GetAccessType());
  EXPECT_EQ(2, migrate->GetExtra());
  EXPECT_EQ(3, migrate->GetConfirmationType());
  EXPECT_EQ(22053, migrate->GetConfirmationID());

  // No migrations on adapter 1: every 50058 and 50059 goes, no 50001.
  ASSERT_EQ(0, m_Api.GetLogicalDriveOperations(1, 0, ops));
  // The fixture lists 8018 twice for this drive, so removing only the first match would leave one
  // 50058 behind.
  EXPECT_EQ(std::vector<int>({50044, 50005}), Ids(ops));

  // A failing migration query is the list's result; the list is otherwise complete.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetProperties] = QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  // The error comes from the adapter's properties, not from the drive's own slot. No migrations
  // are known then, so 50058 and 50059 are removed and 50001 is not added, just as for adapter 1.
  EXPECT_EQ(20008, m_Api.GetLogicalDriveOperations(0, 0, ops));
  EXPECT_EQ(std::vector<int>({50044, 50005}), Ids(ops));
}

TEST_F(Operations, BatteryTakesItsOperationsFromTheAdapter) {
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, m_Api.GetBatteryOperations(0, ops));
  // The first 5024 only; nothing outside the five rows.
  EXPECT_EQ(std::vector<int>({50019, 50020}), Ids(ops));
  // Tells the two 5024 records apart: the second carries access 2 in the fixture, so 1 shows that
  // the first was kept.
  EXPECT_EQ(1, Find(ops, 50019)->GetAccessType());

  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetOperations] = QUORPLUGIN::PE_ERROR;
  ops.resize(2);
  // Unlike the adapter list, the battery list hides a failing slot: the result is 0 and the two
  // prepared entries are cleared.
  EXPECT_EQ(0, m_Api.GetBatteryOperations(0, ops));
  EXPECT_TRUE(ops.empty());
}

TEST_F(Operations, SASEnclosureListsNothingButIsChecked) {
  std::vector<PI::COperation> ops(1);
  // Channel 1 does have operations, and the channel slot is asked, yet none of them is passed on
  // for the enclosure.
  EXPECT_EQ(0, m_Api.GetSASZendrixEnclosureOperations(0, 1, ops));
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(FAKELEGACY::SLOT_ChannelGetOperations, m_Fake.Calls().back().m_Slot);
  PI::COperation op(PI::_OPERATION_ID(50026));
  // The enclosure is checked as a channel: 50026 goes out as 7002, for which the fixture answers
  // 10, mapped to 20008.
  EXPECT_EQ(20008, m_Api.CheckSASZendrixEnclosureOperation(0, 1, op));
  EXPECT_EQ(FAKELEGACY::SLOT_ChannelCheckOperation, m_Fake.Calls().back().m_Slot);
  EXPECT_EQ(7002, m_Fake.Calls().back().m_Id.OperationID);
  EXPECT_EQ(1, m_Fake.Calls().back().m_Id.ChannelID);
}

// ---- Checks --------------------------------------------------------------------------

TEST_F(Operations, ChecksTheLayerAnswersItself) {
  // Makes any plug-in call fail, so a result of 0 can only come from the layer itself.
  m_Fake.SetHook([](int, CIdentificationInfo&, int& result) {
    result = QUORPLUGIN::PE_ERROR;
    return true;
  });
  for (int id : {50003, 50004}) {
    PI::COperation op{PI::_OPERATION_ID(id)};
    // 3 and 77 are markers. The layer resets them to 1 and 1, meaning no confirmation, for
    // operations that only fetch information.
    op.SetConfirmationType(3);
    op.SetConfirmationID(77);
    EXPECT_EQ(0, m_Api.CheckAdapterOperation(0, op));
    EXPECT_EQ(1, op.GetConfirmationType());
    EXPECT_EQ(1, op.GetConfirmationID());
  }
  PI::COperation config(PI::_OPERATION_ID(50005));
  config.SetConfirmationType(3);
  // The configuration operation gets the same treatment on a logical drive, and the empty call
  // list at the end covers all three checks.
  EXPECT_EQ(0, m_Api.CheckLogicalDriveOperation(0, 0, config));
  EXPECT_EQ(1, config.GetConfirmationType());
  EXPECT_TRUE(m_Fake.Calls().empty());
}

TEST_F(Operations, ChecksGoToThePlugin) {
  // Each case carries a lambda without captures, which converts to a plain function pointer, so
  // one loop can drive members with different address arguments.
  struct Case {
    const char* what;
    int (*call)(APIFunction&, PI::COperation&);
    int hostOperation, slot, legacyOperation, result;
  } cases[] = {
      {"create", [](APIFunction& a, PI::COperation& o) { return a.CheckAdapterOperation(0, o); }, 50000,
       FAKELEGACY::SLOT_AdapterCheckOperation, 5011, 20052},
      {"delete last", [](APIFunction& a, PI::COperation& o) { return a.CheckAdapterOperation(0, o); }, 50051,
       FAKELEGACY::SLOT_AdapterCheckOperation, 8025, 0},
      {"no legacy row", [](APIFunction& a, PI::COperation& o) { return a.CheckAdapterOperation(0, o); }, 59999,
       FAKELEGACY::SLOT_AdapterCheckOperation, -1, 20005},
      {"battery", [](APIFunction& a, PI::COperation& o) { return a.CheckBatteryOperation(0, o); }, 50019,
       FAKELEGACY::SLOT_AdapterCheckOperation, 5024, 0},
      {"port", [](APIFunction& a, PI::COperation& o) { return a.CheckPortOperation(0, 1, o); }, 50026,
       FAKELEGACY::SLOT_ChannelCheckOperation, 7002, 20008},
      {"logical drive", [](APIFunction& a, PI::COperation& o) { return a.CheckLogicalDriveOperation(0, 0, o); }, 50044,
       FAKELEGACY::SLOT_LogicalDriveCheckOperation, 8000, m_Api.GetPIErrorCode(27, "LOGICALDRIVE")},
      {"migrate", [](APIFunction& a, PI::COperation& o) { return a.CheckLogicalDriveOperation(0, 0, o); }, 50001,
       FAKELEGACY::SLOT_LogicalDriveCheckOperation, 8017, 0},
  };
  // The expected value is taken from the layer's own error mapping for 46, the fixture's answer to
  // 5011, and replaces the number in the table. The check is thus that the answer is passed
  // through that mapping.
  cases[0].result = m_Api.GetPIErrorCode(46, "ADAPTER");
  for (const Case& c : cases) {
    m_Fake.Calls().clear();
    PI::COperation op(PI::_OPERATION_ID(c.hostOperation));
    // Markers again; this time they must survive, because these checks leave the confirmation to
    // the host.
    op.SetConfirmationType(3);
    op.SetConfirmationID(77);
    EXPECT_EQ(c.result, c.call(m_Api, op)) << c.what;
    ASSERT_EQ(1u, m_Fake.Calls().size()) << c.what;
    EXPECT_EQ(c.slot, m_Fake.Calls()[0].m_Slot) << c.what;
    // An operation without a legacy row is still sent, with -1 as its id. The fixture answers 5
    // for "-1", which explains the 20005 of host operation 59999. 50051 goes out as 8025 through
    // the adapter's slot.
    EXPECT_EQ(c.legacyOperation, m_Fake.Calls()[0].m_Id.OperationID) << c.what;
    EXPECT_EQ(0, m_Fake.Calls()[0].m_Id.PropertyID) << c.what;
    EXPECT_EQ(3, op.GetConfirmationType()) << c.what;
    EXPECT_EQ(77, op.GetConfirmationID()) << c.what;
  }
}

TEST_F(Operations, PhysicalDriveChecksSetTheirConfirmation) {
  // Each of the two operations has one raw code that means success with a different question: 45
  // for 50036 and 57 for 50031. The same code on the other operation is an ordinary failure that
  // maps to -1 and keeps the usual confirmation.
  struct Case {
    int hostOperation, raw, result, confirmationID;
  } cases[] = {
      {50036, 45, 0, 22054}, {50036, 0, 0, 22025}, {50036, 8, 20008, 22025}, {50036, 57, -1, 22025},
      {50031, 57, 0, 22061}, {50031, 0, 0, 22027}, {50031, 45, -1, 22027},   {50031, 6, 20006, 22027},
  };
  for (const Case& c : cases) {
    m_Fake.SetHook([&c](int slot, CIdentificationInfo&, int& result) {
      // Returning false leaves every other slot to the fake's normal answer.
      if (slot != FAKELEGACY::SLOT_PhysicalDriveCheckOperation) return false;
      result = c.raw;
      return true;
    });
    PI::COperation op(PI::_OPERATION_ID(c.hostOperation));
    EXPECT_EQ(c.result, m_Api.CheckPhysicalDriveOperation(0, 1, 5, op)) << c.hostOperation << "/" << c.raw;
    // Type 2 is set even when the check fails, so the confirmation fields do not depend on the
    // result.
    EXPECT_EQ(2, op.GetConfirmationType());
    EXPECT_EQ(c.confirmationID, op.GetConfirmationID()) << c.hostOperation << "/" << c.raw;
    EXPECT_EQ(5u, m_Fake.Calls().back().m_Id.DeviceID);
  }
  // Other operations keep their confirmation.
  PI::COperation other(PI::_OPERATION_ID(50026));
  // The hook of the last case is still installed and answers 6, hence 20006. It refers to an
  // element of cases, which lives until the end of the test.
  EXPECT_EQ(20006, m_Api.CheckPhysicalDriveOperation(0, 1, 5, other));
  EXPECT_EQ(1, other.GetConfirmationType());
  EXPECT_EQ(1, other.GetConfirmationID());
}

// ---- Execution -----------------------------------------------------------------------------

TEST_F(Operations, TheLayersOwnOperationsNeverReachTheExecuteSlots) {
  PI::COperation levels(PI::_OPERATION_ID(50003));
  // A stale level that must be gone afterwards, even though adapter 0 has none to put in its
  // place.
  levels.AddLevel(PI::CLevel());
  EXPECT_EQ(0, m_Api.ExecuteAdapterOperation(0, levels));  // adapter 0 offers no level
  EXPECT_EQ(0, levels.GetLevelCount());
  PI::COperation migrations(PI::_OPERATION_ID(50004));
  EXPECT_EQ(0, m_Api.ExecuteAdapterOperation(0, migrations));
  EXPECT_EQ(1, migrations.GetMigrationCount());
  PI::COperation create(PI::_OPERATION_ID(50000));
  // Without a logical drive in the operation there is nothing to create, so the layer answers
  // 20000 by itself.
  EXPECT_EQ(20000, m_Api.ExecuteAdapterOperation(0, create));
  PI::COperation removeLast(PI::_OPERATION_ID(50051));
  // Deleting goes through a dedicated delete slot, counted at the end of the test, and not through
  // an execute slot under the legacy id 8025.
  EXPECT_EQ(0, m_Api.ExecuteAdapterOperation(0, removeLast));
  PI::COperation migrate(PI::_OPERATION_ID(50001));
  EXPECT_EQ(20000, m_Api.ExecuteLogicalDriveOperation(0, 0, migrate));
  for (int slot : {FAKELEGACY::SLOT_AdapterExecuteOperation, FAKELEGACY::SLOT_AdapterExecuteAdvancedOperation,
                   FAKELEGACY::SLOT_LogicalDriveExecuteOperation, FAKELEGACY::SLOT_LogicalDriveExecuteAdvancedOperation,
                   FAKELEGACY::SLOT_AdapterCheckOperation}) {
    // The check slot is in this list too: executing does not trigger a check first.
    EXPECT_EQ(0, m_Fake.CallCount(slot)) << slot;
  }
  EXPECT_EQ(1, m_Fake.CallCount(FAKELEGACY::SLOT_AdapterDeleteLogicalDrive));
}

TEST_F(Operations, LogicalDriveConfigurationOperation) {
  // Registers object 15 for the drive at channel 1, device 5, the one the fixture's configuration
  // names. The object id found in the container below proves that the legacy address was resolved.
  ASSERT_EQ(0, m_Api.RegisterID(15, -1, -1, 0, 1, 5, -1, -1, -1, -1, -1, -1));
  PI::COperation op(PI::_OPERATION_ID(50005));
  // Two empty entries, so that a count of 1 shows replacement and not an added third.
  op.AddLogicalDrive(PI::CLogicalDrive());
  op.AddLogicalDrive(PI::CLogicalDrive());
  ASSERT_EQ(0, m_Api.ExecuteLogicalDriveOperation(0, 0, op));
  ASSERT_EQ(1, op.GetLogicalDriveCount());
  ASSERT_EQ(1, op.GetLogicalDrive(0).GetContainerCount());
  EXPECT_EQ(15u, op.GetLogicalDrive(0).GetContainer(0).GetDrive(0).GetObjectID());

  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_LogicalDriveGetConfiguration] =
      QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
  // On failure the drive read by the earlier call is removed as well, so the caller cannot mistake
  // it for a current configuration.
  EXPECT_EQ(20000, m_Api.ExecuteLogicalDriveOperation(0, 0, op));
  EXPECT_EQ(0, op.GetLogicalDriveCount());
  EXPECT_EQ(0, m_Fake.CallCount(FAKELEGACY::SLOT_LogicalDriveExecuteOperation));
}

TEST_F(Operations, PlainExecutionConvertsAndRefreshes) {
  PI::COperation op(PI::_OPERATION_ID(50014));
  // Not a mapped access type. It must not stop the execution, which depends on the operation id
  // alone.
  op.SetAccessType(7);
  ASSERT_EQ(0, m_Api.ExecuteAdapterOperation(0, op));
  ASSERT_EQ(1u, m_Fake.m_ExecutedOperations.size());
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterExecuteOperation, m_Fake.m_ExecutedOperations[0].first);
  EXPECT_EQ(5007, m_Fake.m_ExecutedOperations[0].second.OperationID);
  EXPECT_EQ(QUORPLUGIN::OP_BASIC, m_Fake.m_ExecutedOperations[0].second.Type);
  // Refers to an element of the recorded calls, so it is used only before the next execution adds
  // another one.
  const CIdentificationInfo& id = m_Fake.Calls().back().m_Id;
  EXPECT_EQ(5007, id.OperationID);
  EXPECT_EQ(0, id.AdapterID);
  EXPECT_EQ(0, id.ChannelID);
  EXPECT_EQ(0, id.LogicalDriveID);
  // Refreshed from the legacy record.
  EXPECT_EQ(50014, op.GetID());
  EXPECT_EQ(1, op.GetType());
  EXPECT_EQ(-1, op.GetExtra());

  // A legacy failure is mapped; the record is still refreshed.
  m_Fake.Fixture().m_Adapters[0].m_ExecuteResults[5007] = QUORPLUGIN::PE_REBOOT_REQUIRED;
  // A marker: the refresh from the legacy record sets it back to -1, which shows that it also runs
  // after a failure.
  op.SetExtra(5);
  EXPECT_EQ(20043, m_Api.ExecuteAdapterOperation(0, op));
  EXPECT_EQ(-1, op.GetExtra());
}

TEST_F(Operations, OperationsWithoutALegacyIdInTheContext) {
  PI::COperation op(PI::_OPERATION_ID(50019));
  op.SetExtra(5);
  // 50019 has a legacy id only in the battery context. As an adapter operation it fails before the
  // plug-in is asked and before the record is changed, so the marker 5 stays.
  EXPECT_EQ(20000, m_Api.ExecuteAdapterOperation(0, op));
  EXPECT_EQ(5, op.GetExtra());
  EXPECT_TRUE(m_Fake.Calls().empty());

  // The battery member runs it through the adapter's slots, adapter word only.
  ASSERT_EQ(0, m_Api.ExecuteBatteryOperation(0, op));
  ASSERT_EQ(1u, m_Fake.m_ExecutedOperations.size());
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterExecuteOperation, m_Fake.m_ExecutedOperations[0].first);
  EXPECT_EQ(5024, m_Fake.m_ExecutedOperations[0].second.OperationID);
  CIdentificationInfo expected;
  expected.OperationID = 5024;
  const CIdentificationInfo& id = m_Fake.Calls().back().m_Id;
  // The record sent equals a new one with only the operation id set, so no other word was filled
  // in. The adapter word matches as well, because the adapter is number 0.
  EXPECT_EQ(0, memcmp(&expected, &id, sizeof(id)));
}

TEST_F(Operations, AdvancedExecutionReturnsParametersAsProperties) {
  PI::COperation op(PI::_OPERATION_ID(50015));
  // Type 2 selects the slot for advanced operations; a new operation would take the plain one.
  op.SetType(2);
  ASSERT_EQ(0, m_Api.ExecuteAdapterOperation(0, op));
  ASSERT_EQ(1u, m_Fake.m_ExecutedAdvanced.size());
  EXPECT_TRUE(m_Fake.m_ExecutedAdvanced[0].second.empty());
  EXPECT_EQ(5008, m_Fake.Calls()[0].m_Id.OperationID);
  // The list came back empty: the refresh adds what the parameter slot reports.
  ASSERT_EQ(1, op.GetPropertyCount());
  EXPECT_EQ(30007, op.GetProperty(0).GetID());
  std::string text;
  op.GetProperty(0).GetValue(text);
  EXPECT_EQ("param", text);
  EXPECT_EQ(2, op.GetType());

  // The plug-in adds records: they replace the host's properties; one
  // without a host id is dropped; a failure still brings them back.
  m_Fake.m_Return = true;
  // A failure is scripted together with returned records, to show that the parameters come back
  // whatever the result is.
  m_Fake.Fixture().m_Adapters[0].m_ExecuteResults[5008] = QUORPLUGIN::PE_INVALID_PARAMETER;
  PI::COperation withParameters(PI::_OPERATION_ID(50015));
  withParameters.SetType(2);
  PI::CProperty given(PI::_PROPERTY_ID(30007), true);
  given.SetValue(std::string("given"));
  withParameters.AddProperty(given);
  EXPECT_EQ(20006, m_Api.ExecuteAdapterOperation(0, withParameters));
  ASSERT_EQ(2u, m_Fake.m_ExecutedAdvanced.size());
  // Only the host's own parameter, translated from 30007 to 1048, reaches the plug-in; the extra
  // records are appended after this was noted.
  ASSERT_EQ(1u, m_Fake.m_ExecutedAdvanced[1].second.size());
  EXPECT_EQ(1048, m_Fake.m_ExecutedAdvanced[1].second[0].GetID());
  // Two, not one: "given" and "returned" both have id 1048 and both are kept, while 9999 is
  // dropped. The text "param" from the parameter slot does not appear, as the returned list was
  // not empty.
  ASSERT_EQ(2, withParameters.GetPropertyCount());
  withParameters.GetProperty(0).GetValue(text);
  EXPECT_EQ("given", text);
  withParameters.GetProperty(1).GetValue(text);
  EXPECT_EQ("returned", text);
  EXPECT_EQ(2, withParameters.GetType());
}

TEST_F(Operations, CommandErrorCountsAsSuccessOnlyWhereItApplies) {
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_PhysicalDriveExecuteOperation] = QUORPLUGIN::PE_COMMAND_ERROR;
  PI::COperation op(PI::_OPERATION_ID(50026));
  // Adapter 2 is of kind 2288, the case in which a command error from the plain execute slot
  // counts as success. The layer has to read the adapter's properties to find that out.
  EXPECT_EQ(0, m_Api.ExecutePhysicalDriveOperation(2, 0, 1, op));
  // The adapter was asked with its own word only.
  bool asked = false;
  for (const FAKELEGACY::CCall& c : m_Fake.Calls()) {
    if (c.m_Slot != FAKELEGACY::SLOT_AdapterGetProperties) continue;
    asked = true;
    EXPECT_EQ(2, c.m_Id.AdapterID);
    // The drive's own channel and device words must not leak into the question about the adapter,
    // so a fresh address record is expected.
    EXPECT_EQ(0, c.m_Id.ChannelID);
    EXPECT_EQ(0u, c.m_Id.DeviceID);
    EXPECT_EQ(0, c.m_Id.OperationID);
  }
  EXPECT_TRUE(asked);
  // The same error on adapter 0, of kind 2286, stays an error and is mapped to 20003.
  EXPECT_EQ(20003, m_Api.ExecutePhysicalDriveOperation(0, 1, 5, op));
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetProperties] = QUORPLUGIN::PE_ERROR;
  // If the adapter's kind cannot be read, the error is kept: success is assumed only on a positive
  // answer.
  EXPECT_EQ(20003, m_Api.ExecutePhysicalDriveOperation(2, 0, 1, op));
  m_Fake.Fixture().m_ForcedResults.erase(FAKELEGACY::SLOT_AdapterGetProperties);

  // Only the plain slot, and only on a physical drive.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_PhysicalDriveExecuteAdvancedOperation] =
      QUORPLUGIN::PE_COMMAND_ERROR;
  PI::COperation advanced(PI::_OPERATION_ID(50026));
  // Sends the operation to the advanced slot, where the exception does not apply even on adapter
  // 2.
  advanced.SetType(2);
  EXPECT_EQ(20003, m_Api.ExecutePhysicalDriveOperation(2, 0, 1, advanced));
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_ChannelExecuteOperation] = QUORPLUGIN::PE_COMMAND_ERROR;
  PI::COperation port(PI::_OPERATION_ID(50026));
  EXPECT_EQ(20003, m_Api.ExecutePortOperation(0, 1, port));
}

TEST_F(Operations, AddressWordsOfEveryMember) {
  struct Case {
    const char* what;
    int (*call)(APIFunction&, PI::COperation&);
    int slot, channel;
    uint64_t device;
    int logicalDrive;
  } cases[] = {
      {"port", [](APIFunction& a, PI::COperation& o) { return a.ExecutePortOperation(0, 1, o); },
       FAKELEGACY::SLOT_ChannelExecuteOperation, 1, 0, 0},
      {"enclosure", [](APIFunction& a, PI::COperation& o) { return a.ExecuteSASZendrixEnclosureOperation(0, 1, o); },
       FAKELEGACY::SLOT_ChannelExecuteOperation, 1, 0, 0},
      {"physical drive", [](APIFunction& a, PI::COperation& o) { return a.ExecutePhysicalDriveOperation(0, 1, 5, o); },
       FAKELEGACY::SLOT_PhysicalDriveExecuteOperation, 1, 5, 0},
      {"logical drive", [](APIFunction& a, PI::COperation& o) { return a.ExecuteLogicalDriveOperation(0, 0, o); },
       FAKELEGACY::SLOT_LogicalDriveExecuteOperation, 0, 0, 0},
  };
  for (const Case& c : cases) {
    m_Fake.Calls().clear();
    // Each operation needs a legacy row in the context of its object, or it would fail before the
    // plug-in is called: 50044 for the logical drive, 50026 for the others.
    PI::COperation op(PI::_OPERATION_ID(c.slot == FAKELEGACY::SLOT_LogicalDriveExecuteOperation ? 50044 : 50026));
    EXPECT_EQ(0, c.call(m_Api, op)) << c.what;
    ASSERT_FALSE(m_Fake.Calls().empty()) << c.what;
    // Only the first call is compared. The enclosure and the port must produce the same one, since
    // both are addressed as a channel.
    const FAKELEGACY::CCall& call = m_Fake.Calls()[0];
    EXPECT_EQ(c.slot, call.m_Slot) << c.what;
    EXPECT_EQ(0, call.m_Id.AdapterID);
    EXPECT_EQ(c.channel, call.m_Id.ChannelID) << c.what;
    EXPECT_EQ(c.device, call.m_Id.DeviceID) << c.what;
    EXPECT_EQ(c.logicalDrive, call.m_Id.LogicalDriveID) << c.what;
    // The property word is 0 for an execution, not the -1 that GetCIdentificationInfo writes for
    // "not set".
    EXPECT_EQ(0, call.m_Id.PropertyID) << c.what;
  }
}

}  // namespace
