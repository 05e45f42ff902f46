// A host session on one adapter through the translation object and the
// fake legacy plug-in loaded from libFakeLegacy.so, as the wrapper drives
// it: read the RAID levels, create two logical drives in one operation,
// read the configuration of one, migrate it, delete the last one. Every
// step is checked in the plug-in's call log.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"
#include "vztest/loader.h"

using API_TRANSLATION_LAYER::APIFunction;
using FAKELEGACY::CCall;
using FAKELEGACY::CFakeLegacy;

namespace {

// The figures in the tests rest on the 1000 MB that 1070 gives each of the three drives: a 300 MB
// mirror leaves 700 MB on its members. The single stripe size 2100 is the 40053 that Drive() asks
// for.
const char* kFixture = R"({
  "provider": {"major": 1, "adapters": 1},
  "adapters": [{"adapter": 0, "params": [1, 8, 4, 4, 8, 0, 0, 0, 0, 0, 0, 0, 1],
     "properties": [
        {"id": 1012, "type": "multi", "value": [2010, 2012]},
        {"id": 1038, "type": "multi", "value": [2100]},
        {"id": 1197, "type": "choice", "value": 2286, "choices": [2286]},
        {"id": 1150, "type": "long", "value": 1},
        {"id": 1151, "type": "long", "value": 100000},
        {"id": 1023, "type": "multi", "value": [2088]}]}],
  "channels": [{"adapter": 0, "channel": 0, "params": [8, 1]}],
  "physicalDrives": [
    {"adapter": 0, "channel": 0, "target": 0, "properties": [{"id": 1070, "type": "long", "value": 1000}]},
    {"adapter": 0, "channel": 0, "target": 1, "properties": [{"id": 1070, "type": "long", "value": 1000}]},
    {"adapter": 0, "channel": 0, "target": 2, "properties": [{"id": 1070, "type": "long", "value": 1000}]}
  ]
})";

// Blocks in a megabyte: 2048 * 512 bytes. Sizes go in as megabytes and are checked in blocks, so
// 600 MB is 1228800 blocks.
const unsigned long long MB = 2048;

// Both tests' sides meet here: m_Api sees the plug-in just as an interface pointer, while m_Fake
// is the same plug-in seen as the fake, through which a test loads the script and reads the call
// log.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    PFN_createInterface createInterface = nullptr;
    CFakeLegacy* (*FakeLegacyControl)(QUORPLUGIN::IQUORAPI*) = nullptr;
    ASSERT_TRUE(
        m_Lib.Open(FAKELEGACY_PATH, {VZTEST_EXPORT(createInterface), vztest::Bind("releaseInterface", m_Release),
                                     VZTEST_EXPORT(FakeLegacyControl)}));
    ASSERT_EQ(0, createInterface(&m_Plugin));
    m_Fake = FakeLegacyControl(m_Plugin);
    ASSERT_NE(nullptr, m_Fake);
    std::string error;
    ASSERT_TRUE(m_Fake->LoadFixture(kFixture, error)) << error;
    m_Api.reset(new APIFunction());
    m_Api->SetLegacyPlugin(m_Plugin);
    // What the wrapper's scan registers.
    ASSERT_EQ(0, m_Api->RegisterID(1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
    for (int t = 0; t < 3; ++t) {
      // The drives become host ids 10, 11 and 12, the numbers that tests pass to Drive() as
      // members.
      ASSERT_EQ(0, m_Api->RegisterID(10 + t, -1, -1, 0, 0, t, -1, -1, -1, -1, -1, -1));
    }
  }
  void TearDown() override {
    // The translation object has to go before the plug-in it was given is released. GoogleTest
    // runs TearDown even when SetUp failed, so m_Plugin may still be null, and then there is
    // nothing to release.
    m_Api.reset();
    if (m_Plugin) m_Release(&m_Plugin);
  }
  // Slots called since `mark`.
  std::vector<int> SlotsSince(size_t mark) {
    // The mark is an earlier length of the call log, so it holds only as long as the log is not
    // cleared in between.
    std::vector<int> slots;
    const std::vector<CCall>& all = m_Fake->Calls();
    for (size_t i = mark; i < all.size(); ++i) slots.push_back(all[i].m_Slot);
    return slots;
  }
  // Describes a logical drive with one container, as the host would ask for it. Size 0 asks for
  // all the space still free on the members. The members carry start 0 and length 0, since the
  // translation works out where the data goes.
  static PI::CLogicalDrive Drive(int level, unsigned long long megabytes, std::vector<unsigned long long> members,
                                 const std::string& name) {
    PI::CLogicalDrive ld;
    ld.SetLevel(level);
    ld.SetStripeSize(40053);
    ld.SetSize(megabytes);
    ld.SetSizeUnits(21002);
    PI::CContainer c;
    for (unsigned long long id : members) c.AddDrive(PI::CDrive(id, 0, 0));
    ld.AddContainer(c);
    PI::CProperty p(PI::_PROPERTY_ID(30007), true);
    p.SetValue(name);
    ld.AddProperty(p);
    return ld;
  }

  // Declared first and so destroyed last: m_Release, m_Plugin and m_Fake all point into what this
  // library provides.
  vztest::Library m_Lib;
  PFN_releaseInterface m_Release = nullptr;
  QUORPLUGIN::IQUORAPI* m_Plugin = nullptr;
  CFakeLegacy* m_Fake = nullptr;
  std::unique_ptr<APIFunction> m_Api;
};

// The steps build on one another: the migration needs the logical drive made by the creation, and
// the deletion at the end takes the second one.
TEST_F(Session, CreateReadMigrateDelete) {
  using namespace FAKELEGACY;

  // The adapter offers creation and tells what it can make.
  std::vector<PI::COperation> adapterOps;
  ASSERT_EQ(0, m_Api->GetAdapterOperations(0, adapterOps));
  ASSERT_GE(adapterOps.size(), 4u);
  PI::COperation levels(PI::_OPERATION_ID(50003));
  ASSERT_EQ(0, m_Api->ExecuteAdapterOperation(0, levels));
  ASSERT_EQ(2, levels.GetLevelCount());
  EXPECT_EQ(40007, levels.GetLevel(0).GetLevel());
  EXPECT_EQ(40009, levels.GetLevel(1).GetLevel());

  // Create a mirror over drives 0 and 1 (600 MB) and a simple volume on drive 2.
  PI::COperation create(PI::_OPERATION_ID(50000));
  create.AddLogicalDrive(Drive(40009, 600, {10, 11}, "mirror"));
  create.AddLogicalDrive(Drive(40007, 0, {12}, "whole"));
  size_t mark = m_Fake->Calls().size();
  ASSERT_EQ(0, m_Api->CheckAdapterOperation(0, create));
  EXPECT_EQ(5011, m_Fake->Calls().back().m_Id.OperationID);
  // The mark is taken again after the check, so that the slots counted below belong to the
  // execution alone.
  mark = m_Fake->Calls().size();
  ASSERT_EQ(0, m_Api->ExecuteAdapterOperation(0, create));
  std::vector<int> slots = SlotsSince(mark);
  EXPECT_EQ(2, std::count(slots.begin(), slots.end(), int(SLOT_AdapterCreateLogicalDriveEx)));
  // The creations stay pending in the plug-in until the commit, so the commit has to follow both
  // of them. Creation has a slot of its own and must not also go through the general execute slot.
  EXPECT_EQ(SLOT_AdapterCommitConfiguration, slots.back());
  EXPECT_EQ(0, std::count(slots.begin(), slots.end(), int(SLOT_AdapterExecuteOperation)));
  EXPECT_EQ(0, std::count(slots.begin(), slots.end(), int(SLOT_AdapterCancelConfiguration)));
  // The key is adapter and logical drive number. The two new drives take 0 and 1, the numbers
  // registered next.
  ASSERT_EQ(1u, m_Fake->Fixture().m_LogicalDrives.count({0, 0}));
  ASSERT_EQ(1u, m_Fake->Fixture().m_LogicalDrives.count({0, 1}));

  // The wrapper's rescan registers the new logical drives.
  ASSERT_EQ(0, m_Api->RegisterID(20, -1, -1, 0, -1, -1, 0, -1, -1, -1, -1, -1));
  ASSERT_EQ(0, m_Api->RegisterID(21, -1, -1, 0, -1, -1, 1, -1, -1, -1, -1, -1));

  // Read the mirror's configuration.
  std::vector<PI::COperation> ldOps;
  ASSERT_EQ(0, m_Api->GetLogicalDriveOperations(0, 0, ldOps));
  bool offersMigration = false;
  for (const PI::COperation& op : ldOps) offersMigration = offersMigration || op.GetID() == 50001;
  EXPECT_TRUE(offersMigration);
  PI::COperation config(PI::_OPERATION_ID(50005));
  mark = m_Fake->Calls().size();
  ASSERT_EQ(0, m_Api->ExecuteLogicalDriveOperation(0, 0, config));
  EXPECT_EQ(std::vector<int>({SLOT_LogicalDriveGetParameters, SLOT_LogicalDriveGetConfiguration}), SlotsSince(mark));
  ASSERT_EQ(1, config.GetLogicalDriveCount());
  const PI::CLogicalDrive& mirror = config.GetLogicalDrive(0);
  ASSERT_EQ(1, mirror.GetContainerCount());
  ASSERT_EQ(2, mirror.GetContainer(0).GetDriveCount());
  // The plug-in knows drives by channel and target; the translation turns them back into the host
  // ids registered in SetUp.
  EXPECT_EQ(10u, mirror.GetContainer(0).GetDrive(0).GetObjectID());
  EXPECT_EQ(11u, mirror.GetContainer(0).GetDrive(1).GetObjectID());
  EXPECT_EQ(0u, mirror.GetContainer(0).GetDrive(0).GetStartBlock());
  // Each member of a mirror holds the full size, so both have 600 MB and not half of it.
  EXPECT_EQ(600 * MB, mirror.GetContainer(0).GetDrive(0).GetBlockCount());

  // Migrate the mirror into a simple volume over all three drives.
  PI::COperation migrate(PI::_OPERATION_ID(50001));
  // The level and size are translated on the way: 40007 must arrive as 2010, and 1800 MB as 1800 *
  // 2048 = 3686400 blocks. That is 600 MB on each of the three drives.
  migrate.AddLogicalDrive(Drive(40007, 1800, {10, 11, 12}, "wider"));
  mark = m_Fake->Calls().size();
  ASSERT_EQ(0, m_Api->CheckLogicalDriveOperation(0, 0, migrate));
  EXPECT_EQ(8017, m_Fake->Calls().back().m_Id.OperationID);
  ASSERT_EQ(0, m_Api->ExecuteLogicalDriveOperation(0, 0, migrate));
  EXPECT_EQ(SLOT_LogicalDriveMorph, m_Fake->Calls().back().m_Slot);
  EXPECT_EQ(0, m_Fake->Calls().back().m_Id.LogicalDriveID);
  // The mark was set before the check, so this covers check and execution: neither may use the
  // general execute slot.
  slots = SlotsSince(mark);
  EXPECT_EQ(0, std::count(slots.begin(), slots.end(), int(SLOT_LogicalDriveExecuteOperation)));
  ASSERT_EQ(1u, m_Fake->m_Morphs.size());
  EXPECT_EQ(2010, m_Fake->m_Morphs[0].RaidLevel);
  EXPECT_EQ(1800 * MB, m_Fake->m_Morphs[0].Size);
  EXPECT_EQ(3, m_Fake->m_Morphs[0].DriveCount);
  EXPECT_STREQ("wider", m_Fake->m_Morphs[0].Name);

  // Delete the last logical drive.
  PI::COperation removeLast(PI::_OPERATION_ID(50051));
  mark = m_Fake->Calls().size();
  ASSERT_EQ(0, m_Api->CheckAdapterOperation(0, removeLast));
  EXPECT_EQ(8025, m_Fake->Calls().back().m_Id.OperationID);
  ASSERT_EQ(0, m_Api->ExecuteAdapterOperation(0, removeLast));
  // Execution asks the plug-in's check slot again before it deletes, even though the host has just
  // made the same check.
  EXPECT_EQ(std::vector<int>({SLOT_AdapterCheckOperation, SLOT_AdapterDeleteLogicalDrive}), SlotsSince(mark));
  EXPECT_EQ(1u, m_Fake->Fixture().m_LogicalDrives.count({0, 0}));
  EXPECT_EQ(0u, m_Fake->Fixture().m_LogicalDrives.count({0, 1}));
}

TEST_F(Session, LaterCreationsGoAfterEarlierOnes) {
  PI::COperation first(PI::_OPERATION_ID(50000));
  first.AddLogicalDrive(Drive(40009, 300, {10, 11}, "a"));
  ASSERT_EQ(0, m_Api->ExecuteAdapterOperation(0, first));
  PI::COperation second(PI::_OPERATION_ID(50000));
  // Size 0 takes what the first mirror left: 1000 - 300 = 700 MB, starting at block 300 * 2048 =
  // 614400. The first mirror has no host id yet at this point, so the free space must be found
  // without one.
  second.AddLogicalDrive(Drive(40009, 0, {10, 11}, "b"));
  ASSERT_EQ(0, m_Api->ExecuteAdapterOperation(0, second));
  ASSERT_EQ(0, m_Api->RegisterID(20, -1, -1, 0, -1, -1, 0, -1, -1, -1, -1, -1));
  ASSERT_EQ(0, m_Api->RegisterID(21, -1, -1, 0, -1, -1, 1, -1, -1, -1, -1, -1));

  struct Expect {
    int logicalDrive;
    unsigned long long start, blocks;
  } expected[] = {{0, 0, 300 * MB}, {1, 300 * MB, 700 * MB}};
  for (const Expect& e : expected) {
    PI::COperation config(PI::_OPERATION_ID(50005));
    ASSERT_EQ(0, m_Api->ExecuteLogicalDriveOperation(0, e.logicalDrive, config));
    const PI::CContainer& c = config.GetLogicalDrive(0).GetContainer(0);
    ASSERT_EQ(2, c.GetDriveCount());
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(e.start, c.GetDrive(d).GetStartBlock()) << e.logicalDrive;
      EXPECT_EQ(e.blocks, c.GetDrive(d).GetBlockCount()) << e.logicalDrive;
    }
  }

  // The members are full now: a third creation is refused before any
  // request reaches the plug-in.
  PI::COperation third(PI::_OPERATION_ID(50000));
  third.AddLogicalDrive(Drive(40009, 0, {10, 11}, "c"));
  // The count is compared before and after, because the two earlier creations are already in the
  // log.
  const int creates = m_Fake->CallCount(FAKELEGACY::SLOT_AdapterCreateLogicalDriveEx);
  EXPECT_EQ(20000, m_Api->ExecuteAdapterOperation(0, third));
  EXPECT_EQ(creates, m_Fake->CallCount(FAKELEGACY::SLOT_AdapterCreateLogicalDriveEx));
}

// Drives accepted earlier in one operation are not reported by the plug-in
// before the commit; a later one still goes after them.
TEST_F(Session, TwoCreationsInOneOperationDoNotOverlap) {
  PI::COperation create(PI::_OPERATION_ID(50000));
  create.AddLogicalDrive(Drive(40009, 300, {10, 11}, "a"));
  // Gives the same layout as two separate operations would: "b" starts at 300 MB and gets 700 MB.
  // If the space promised to "a" were not counted while it is still pending, both would start at
  // block 0.
  create.AddLogicalDrive(Drive(40009, 0, {10, 11}, "b"));
  ASSERT_EQ(0, m_Api->ExecuteAdapterOperation(0, create));
  ASSERT_EQ(0, m_Api->RegisterID(20, -1, -1, 0, -1, -1, 0, -1, -1, -1, -1, -1));
  ASSERT_EQ(0, m_Api->RegisterID(21, -1, -1, 0, -1, -1, 1, -1, -1, -1, -1, -1));
  struct Expect {
    int logicalDrive;
    unsigned long long start, blocks;
  } expected[] = {{0, 0, 300 * MB}, {1, 300 * MB, 700 * MB}};
  // The layout is read back after the commit through the configuration operation, and both members
  // of each mirror must have the same start and length.
  for (const Expect& e : expected) {
    PI::COperation config(PI::_OPERATION_ID(50005));
    ASSERT_EQ(0, m_Api->ExecuteLogicalDriveOperation(0, e.logicalDrive, config));
    const PI::CContainer& c = config.GetLogicalDrive(0).GetContainer(0);
    ASSERT_EQ(2, c.GetDriveCount());
    for (int d = 0; d < 2; ++d) {
      EXPECT_EQ(e.start, c.GetDrive(d).GetStartBlock()) << e.logicalDrive;
      EXPECT_EQ(e.blocks, c.GetDrive(d).GetBlockCount()) << e.logicalDrive;
    }
  }
}
}  // namespace
