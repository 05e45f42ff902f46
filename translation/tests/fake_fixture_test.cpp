// The scripted fake itself: its fixture format, refusals of malformed
// fixtures, and the behaviour later tests rely on.
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "FakeLegacy.h"

using FAKELEGACY::CFakeLegacy;
using QUORPLUGIN::CIdentificationInfo;

// A good fixture goes in first and leaves AdapterCount at 1. Each bad text must then return false,
// fill in error and leave that count as it was, so a load that fails halfway may not have touched
// the script.
TEST(FakeFixture, MalformedFixturesAreRefusedAndLeaveTheScriptAlone) {
  // The rows break JSON syntax, value types, slot names, list length or number range. The range
  // rows sit just past a limit: 2147483648 is one above the largest 32-bit int and -2147483649 one
  // below the smallest. Cut to 32 bits, 4294967297 would become 1, the very count loaded before,
  // so there it is the refusal itself that tells.
  const char* bad[] = {
      "",
      "{",
      "[]",
      R"({"provider": {"adapters": "two"}})",
      R"({"adapters": {"adapter": 0}})",
      R"({"adapters": [{"params": [1, "x"]}]})",
      R"({"adapters": [{"params": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}]})",
      R"({"adapters": [{"properties": [{"id": 1, "type": "colour"}]}]})",
      R"({"adapters": [{"properties": [{"id": 1, "type": "multi", "value": "abc"}]}]})",
      R"({"results": {"NoSuchSlot": 1}})",
      R"({"results": {"AdapterPoll": "one"}})",
      R"({"logicalDrives": [{"configuration": {"containers": [{"drives": [{"start": "x"}]}]}}]})",
      // numbers that their fields cannot hold, and keys that are no numbers
      R"({"provider": {"adapters": 4294967297}})",
      R"({"channels": [{"channel": -2147483649}]})",
      R"({"adapters": [{"params": [1, 18446744073709551615]}]})",
      R"({"adapters": [{"properties": [{"id": 1, "type": 4294967296}]}]})",
      R"({"adapters": [{"properties": [{"id": 1, "type": "long", "value": 18446744073709551615}]}]})",
      R"({"logicalDrives": [{"configuration": {"globalSpares": [{"blocks": -1}]}}]})",
      R"({"adapters": [{"checks": {"5000x": 0}}]})",
      R"({"adapters": [{"checks": {"99999999999": 0}}]})",
      R"({"adapters": [{"advanced": {"": []}}]})",
      R"({"results": {"AdapterPoll": 2147483648}})",
  };
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(R"({"provider": {"adapters": 1}})", error)) << error;
  for (const char* text : bad) {
    // Without the clear, a message left by the previous row would satisfy the check that this row
    // gave one.
    error.clear();
    EXPECT_FALSE(fake.LoadFixture(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(1, fake.Fixture().m_Provider.AdapterCount);
  }
  EXPECT_FALSE(fake.LoadFixtureFile("/nonexistent/fixture.json", error));
}

TEST(FakeFixture, ObjectsAnswerFromTheScriptAndUnknownAddressesAreRefused) {
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(R"({
      "adapters": [{"adapter": 0,
        "operations": [{"id": 5003, "type": 3, "parameters": 1, "action": 20102}],
        "advanced": {"5003": [{"id": 3000, "type": "range", "value": 5, "min": 1, "max": 9}]},
        "checks": {"5003": 27}, "executeResults": {"5004": 6},
        "events": [{"id": 10403, "index": 2, "text": "fan"}], "pollCount": 5}],
      "logicalDrives": [{"adapter": 0, "logicalDrive": 1,
        "configuration": {"containers": [{"drives": [{"device": 1, "blocks": 100},
                                                      {"device": 2, "blocks": 100}]}],
                          "globalSpares": [{"device": 4}]}}]
    })",
                               error))
      << error;

  // A default id already addresses adapter 0, the one adapter in the script, so the adapter calls
  // below set no AdapterID.
  CIdentificationInfo id;
  VCWrap::TVector<QUORPLUGIN::COperationInfo> ops;
  ASSERT_EQ(0, fake.AdapterGetOperations(id, ops));
  ASSERT_EQ(1u, ops.size());
  EXPECT_EQ(20102, ops[0].ActionType);

  // "advanced" and "checks" are keyed by operation number written as a string, and id.OperationID
  // chooses the entry. Operation 1 has no entry under "advanced" and is refused further down.
  id.OperationID = 5003;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> params;
  ASSERT_EQ(0, fake.AdapterGetAdvancedOperationParameters(id, params));
  ASSERT_EQ(1u, params.size());
  EXPECT_EQ(5, params[0].GetRangeVal());
  EXPECT_EQ(27, fake.AdapterCheckOperation(id));
  id.OperationID = 1;
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_OPERATION, fake.AdapterGetAdvancedOperationParameters(id, params));

  QUORPLUGIN::COperationInfo op;
  // The result is found by the number in op, not the one in id: id.OperationID is 1 here, yet the
  // answer is the 6 scripted for 5004. The call is recorded although its result is not 0.
  op.OperationID = 5004;
  EXPECT_EQ(6, fake.AdapterExecuteOperation(id, op));
  ASSERT_EQ(1u, fake.m_ExecutedOperations.size());

  unsigned count = 0;
  // The count is the scripted pollCount, not the length of the event list: it says 5 while one
  // event is scripted. After this poll and the fetch of the events, the next poll reports 0.
  ASSERT_EQ(0, fake.AdapterPoll(id, count));
  EXPECT_EQ(5u, count);
  VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
  ASSERT_EQ(0, fake.AdapterGetEvents(id, events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(2, events[0].ObjectIndex);
  ASSERT_EQ(0, fake.AdapterPoll(id, count));
  EXPECT_EQ(0u, count);

  id.LogicalDriveID = 1;
  QUORPLUGIN::CLogicalDriveInfo info;
  ASSERT_EQ(0, fake.LogicalDriveGetConfiguration(id, info));
  ASSERT_EQ(1u, info.Containers.size());
  // The fixture gives no drive count; 2 follows from the two entries under "drives".
  EXPECT_EQ(2, info.Containers[0].DriveCount);
  EXPECT_EQ(1u, info.GlobalSpares.size());

  // One address part is wrong at a time. AdapterID goes back to 0 after the first refusal, because
  // otherwise the adapter would still be the thing refused. With channel 9 left in place, the
  // physical drive slot reports the drive and the logical drive slot the logical drive, not the
  // channel.
  CIdentificationInfo other;
  other.AdapterID = 3;
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_ADAPTER_ID, fake.AdapterGetOperations(other, ops));
  other.AdapterID = 0;
  other.ChannelID = 9;
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_CHANNEL_ID, fake.ChannelGetOperations(other, ops));
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID, fake.PhysicalDriveGetOperations(other, ops));
  other.LogicalDriveID = 7;
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID, fake.LogicalDriveGetOperations(other, ops));
}

// The same request is made twice, once cancelled and once committed. Cancelling empties the
// pending list, and committing turns the request into a logical drive that the read slots can
// find.
TEST(FakeFixture, CreationsWaitForCommitOrCancel) {
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(R"({"adapters": [{"adapter": 0}]})", error)) << error;
  CIdentificationInfo id;
  QUORPLUGIN::CLogicalDriveCreationInfoEx create;
  strcpy(create.Name, "data");
  // The counts and the vectors are separate fields, so both are set here: DriveCount 2 goes with
  // two elements in Drives.
  create.Containers.resize(1);
  create.Containers[0].MaxDrives = 2;
  create.Containers[0].DriveCount = 2;
  create.Containers[0].Drives.resize(2);
  ASSERT_EQ(0, fake.AdapterCreateLogicalDriveEx(id, create));
  ASSERT_EQ(0, fake.AdapterCancelConfiguration(id));
  EXPECT_EQ(1, fake.m_CancelCount);
  EXPECT_TRUE(fake.m_PendingCreations.empty());

  ASSERT_EQ(0, fake.AdapterCreateLogicalDriveEx(id, create));
  ASSERT_EQ(0, fake.AdapterCommitConfiguration(id));
  EXPECT_EQ(1, fake.m_CommitCount);
  // The script began without logical drives and the cancelled request left none behind, so the
  // committed one is found under number 0. Its first property carries the name from the request.
  id.LogicalDriveID = 0;
  QUORPLUGIN::CLogicalDriveParameters params;
  EXPECT_EQ(0, fake.LogicalDriveGetParameters(id, params));
  EXPECT_EQ(1, params.Words[0]);
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
  ASSERT_EQ(0, fake.LogicalDriveGetProperties(id, props));
  char name[16];
  props[0].GetValueAsString(name, sizeof(name));
  EXPECT_STREQ("data", name);

  ASSERT_EQ(0, fake.AdapterDeleteLogicalDrive(id));
  // With no logical drive left, deleting and reading fail differently: the delete says that none
  // was found, the read that the number is invalid.
  EXPECT_EQ(QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND, fake.AdapterDeleteLogicalDrive(id));
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID, fake.LogicalDriveGetParameters(id, params));
}

TEST(FakeFixture, HooksAndForcedResultsAndTheCallLog) {
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(R"({"adapters": [{"adapter": 0, "params": [3]}],
                                     "results": {"AdapterGetParameters": 39}})",
                               error))
      << error;
  CIdentificationInfo id;
  id.PropertyID = 77;
  QUORPLUGIN::CAdapterParameters p;
  EXPECT_EQ(39, fake.AdapterGetParameters(id, p));
  EXPECT_EQ(3, p.Words[0]);  // written before the forced failure
  // A hook that returns true decides the result of the call. It also sees the caller's id: the
  // answer is the slot number plus the 77 in PropertyID, which no script entry could give.
  fake.SetHook([](int slot, CIdentificationInfo& seen, int& result) {
    result = slot + seen.PropertyID;
    return true;
  });
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterCheckOperation + 77, fake.AdapterCheckOperation(id));
  // Calls with a forced result and calls answered by a hook are both logged, in call order and
  // with the id they carried.
  ASSERT_EQ(2u, fake.Calls().size());
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterGetParameters, fake.Calls()[0].m_Slot);
  EXPECT_EQ(77, fake.Calls()[1].m_Id.PropertyID);
  EXPECT_STREQ("AdapterCheckOperation", FAKELEGACY::SlotName(FAKELEGACY::SLOT_AdapterCheckOperation));
  EXPECT_EQ(-1, FAKELEGACY::SlotByName("nothing"));
}

TEST(FakeFixture, ShippedDefaultFixtureLoads) {
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixtureFile(FAKELEGACY_FIXTURE_DIR "/default.json", error)) << error;
  // These counts pin the contents of default.json, so adding an adapter or a physical drive there
  // means changing them here.
  EXPECT_EQ(1, fake.Fixture().m_Provider.AdapterCount);
  EXPECT_EQ(2u, fake.Fixture().m_PhysicalDrives.size());
}

// The slots find drives through a cursor that follows the order of the
// look-ups. Drives that a test adds, removes or re-scripts between and
// within walks in address order, with look-ups that skip, repeat, go back
// and ask for drives that are not there: every answer is the script's.
TEST(FakeFixture, LookupsFollowTheScriptAsItChanges) {
  CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(R"({"adapters": [{"adapter": 0}, {"adapter": 1}]})", error)) << error;
  // The fixed seed makes a failure repeatable with the same build. pick(n) gives 0 to n-1, so n
  // must not be 0.
  std::mt19937 random(20261218);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  using Where = std::tuple<int, int, int>;
  std::map<Where, int> model;  // drive -> its parameter word 0
  auto& drives = fake.Fixture().m_PhysicalDrives;
  // Makes one random edit to the model and to the fake's own map alike; the comparison below holds
  // only while the two stay in step. There are 2 * 3 * 8 = 48 possible addresses, and erasing one
  // that is not there does nothing.
  auto change = [&] {
    const Where w(pick(2), pick(3), pick(8));
    switch (pick(3)) {
      case 0:
        model.erase(w);
        drives.erase(w);
        break;
      case 1: {
        const int value = pick(1000);
        model[w] = value;
        // operator[] edits an existing drive in place, so its map node stays, or adds the drive if
        // it was absent.
        drives[w].m_ParamCount = 1;
        drives[w].m_Params[0] = value;
        break;
      }
      default: {
        // Replaced whole, the map's node with it.
        FAKELEGACY::CObjectScript script;
        script.m_ParamCount = 1;
        script.m_Params[0] = model[w] = pick(1000);
        drives.erase(w);
        drives[w] = script;
        break;
      }
    }
  };
  for (int n = 0; n < 30; ++n) change();
  for (int walk = 0; walk < 200; ++walk) {
    for (int a = 0; a < 2; ++a)
      for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 8; ++t) {
          if (pick(6) == 0) continue;
          // An edit inside the walk can remove or replace the drive that was just found or the one
          // about to be asked for.
          if (pick(10) == 0) change();
          int at = t;
          if (pick(12) == 0) at = pick(8);
          for (int times = pick(5) == 0 ? 2 : 1; times > 0; --times) {
            CIdentificationInfo id;
            id.AdapterID = a;
            id.ChannelID = c;
            id.DeviceID = unsigned(at);
            QUORPLUGIN::CPhysicalDriveParameters params;
            const int rc = fake.PhysicalDriveGetParameters(id, params);
            const auto it = model.find(Where(a, c, at));
            if (it == model.end()) {
              ASSERT_EQ(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID, rc) << walk;
            } else {
              ASSERT_EQ(0, rc) << walk;
              ASSERT_EQ(it->second, params.Words[0]) << walk;
            }
          }
        }
    if (pick(3) == 0) {
      // A copy of the fixture, and the fixture loaded again, start afresh.
      FAKELEGACY::CFixture copy = fake.Fixture();
      // The assignment replaces the contents of the map, so a position kept inside it from before
      // can no longer be relied on. The reference `drives` stays valid, as the map object itself
      // remains.
      fake.Fixture() = copy;
    }
    // Each look-up is logged, about 48 in a walk, and the log would otherwise grow through all 200
    // walks.
    fake.Calls().clear();
  }
}
