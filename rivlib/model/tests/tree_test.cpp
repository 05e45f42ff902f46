/*
 * Builds a small tree of two adapters, four channels, a logical drive and a device, then checks
 * lookup by address, filtering by class name, sorting by channel id, insertion and deletion. The
 * local node classes supply the address match and, for drives and channels, the class-name test
 * that these paths go through. The fixture builds a fresh tree for each tree test and resets the
 * shared sort readers afterwards, so one test does not disturb the next. The array test at the end
 * uses no tree.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Adapter.h"
#include "ObjectTree.h"

namespace {

// Logical drives and channels of the later classes, as far as lookups and
// sorting need them.
class TreeDrive : public RaidObject {
 public:
  TreeDrive(uint32_t adapter, uint32_t id) : adapterId(adapter), driveId(id) {}
  bool operator==(const Addr& a) const override {
    return a.getAdapterID() == adapterId && a.getLogicalDriveID() == driveId;
  }
  bool isInstanceOf(const char* n) const override {
    return std::strcmp(n, "LogicalDrive") == 0 || RaidObject::isInstanceOf(n);
  }
  uint32_t adapterId, driveId;
};

class TreeChannel : public RaidObject {
 public:
  TreeChannel(const char* kind, int32_t id) : kindName(kind), channelId(id) {}
  bool operator==(const Addr& a) const override {
    // The device id must be unset, or a search for device 5 on channel 2 would stop at the
    // channel, which lies above the device in the tree.
    return a.getChannelID() == static_cast<uint32_t>(channelId) && a.getDeviceID() == RIV_NOT_SET &&
           a.getAdapterID() != RIV_NOT_SET;
  }
  bool isInstanceOf(const char* n) const override {
    return std::strcmp(n, kindName) == 0 || std::strcmp(n, "Channel") == 0 || RaidObject::isInstanceOf(n);
  }
  const char* kindName;
  int32_t channelId;
};

class TreeDevice : public RaidObject {
 public:
  TreeDevice(uint32_t adapter, uint32_t channel, uint32_t device) : a(adapter), c(channel), d(device) {}
  bool operator==(const Addr& x) const override {
    return x.getAdapterID() == a && x.getChannelID() == c && x.getDeviceID() == d;
  }
  uint32_t a, c, d;
};

Adapter* newAdapter(int id) {
  return new Adapter(0, id, EnumControllerStatus(0), "", "", "", 0, false, 0, 0, 0, 0, 0, 0, 0);
}

class ObjectTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The readers are shared state, not part of the tree. The cast holds only for TreeChannel
    // nodes, so a sort by channel id must not meet other classes here.
    rivsort::readers().channelID = [](const RaidObject* o) { return static_cast<const TreeChannel*>(o)->channelId; };
    a0 = newAdapter(0);
    a1 = newAdapter(1);
    root.addChild(a0);
    root.addChild(a1);
    // Breadth-first: SAS 3 (a0), SCSI 2 (a0), SCSI 1 (a1), SAS 0 (a1).
    a0->addChild(sas3 = new TreeChannel("SASChannel", 3));
    a0->addChild(scsi2 = new TreeChannel("SCSIChannel", 2));
    a1->addChild(scsi1 = new TreeChannel("SCSIChannel", 1));
    a1->addChild(sas0 = new TreeChannel("SASChannel", 0));
    a1->addChild(drive = new TreeDrive(1, 4));
    // The device hangs one level below the channels, so it comes last in breadth-first order.
    scsi2->addChild(dev = new TreeDevice(0, 2, 5));
  }
  void TearDown() override {
    root.deleteAllChildren();
    // Puts back default readers, as the lambda set in SetUp would otherwise stay in force for
    // later tests.
    rivsort::readers() = rivsort::Readers();
  }
  System root;
  Adapter *a0, *a1;
  TreeChannel *sas3, *scsi2, *scsi1, *sas0;
  TreeDrive* drive;
  TreeDevice* dev;
};

TEST_F(ObjectTree, LookupByAddress) {
  Addr ld(1, RIV_NOT_SET, 4, RIV_NOT_SET, RIV_NOT_SET);
  // A logical-drive address searches from the root, also from another adapter's subtree.
  EXPECT_EQ(dev->getObject(ld), drive);
  EXPECT_EQ(a0->getObject(ld), drive);
  // A device address searches below the node only.
  Addr device(0, RIV_NOT_SET, RIV_NOT_SET, 2, 5);
  EXPECT_EQ(a0->getObject(device), dev);
  EXPECT_EQ(root.getObject(device), dev);
  // The device sits under a0, so a search that starts at a1 must not find it.
  EXPECT_EQ(a1->getObject(device), nullptr);
  EXPECT_EQ(sas3->getObject(device), nullptr);
  // The adapter: chunk id set, all else unset.
  Addr adapter(1);
  adapter.setChunkID(7);
  EXPECT_EQ(root.getObject(adapter), a1);
  EXPECT_EQ(root.getObject(9, RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET), nullptr);
  EXPECT_EQ(dev->getRoot(), &root);
  EXPECT_TRUE(dev->hasAncestor(a0));
  EXPECT_FALSE(dev->hasAncestor(a1));
  EXPECT_TRUE(root.isAncestorOf(dev));
  EXPECT_FALSE(root.isAncestorOf(nullptr));
}

TEST_F(ObjectTree, FilterAndSort) {
  struct Case {
    const char* name;
    bool sorted;
    std::vector<RaidObject*> expected;
  } cases[] = {
      {"SASChannel", true, {sas3, sas0}},     // no predicate: breadth-first order
      {"SCSIChannel", true, {scsi1, scsi2}},  // sorted by channel id
      {"SCSIChannel", false, {scsi2, scsi1}}, {"Channel", true, {sas0, scsi1, scsi2, sas3}}, {"NoSuchClass", true, {}},
  };
  for (const Case& c : cases) {
    FilterCollection f(&root);
    f.apply(c.name, c.sorted);
    // Stops on a wrong size, since the loop below compares position by position.
    ASSERT_EQ(f.size(), static_cast<int>(c.expected.size())) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(f.elementAt(static_cast<int>(i)), c.expected[i]) << c.name;
    // One past the end and -1 both give null instead of an element.
    EXPECT_EQ(f.elementAt(f.size()), nullptr);
    EXPECT_EQ(f.elementAt(-1), nullptr);
  }
  FilterCollection all(&root);
  EXPECT_EQ(all.elementAt(0), &root);
  // An unfiltered collection holds the root too: 1 root + 2 adapters + 4 channels + 1 drive + 1
  // device = 9.
  EXPECT_EQ(all.size(), 9);
}

TEST_F(ObjectTree, ChildrenAndDeletion) {
  auto* extra = new TreeDevice(0, 2, 6);
  scsi2->addChild(extra, 0);
  EXPECT_EQ(scsi2->getChild(0), extra);
  auto* last = new TreeDevice(0, 2, 7);
  // An index past the end appends: with extra at 0 and dev at 1, the new child lands at 2.
  scsi2->addChild(last, 99);
  EXPECT_EQ(scsi2->getChild(2), last);
  EXPECT_EQ(last->getParent(), scsi2);
  dev->deleteAllChildren();  // a leaf: nothing happens
  EXPECT_EQ(scsi2->getChildCount(), 3);
  // The caller owns the returned vector, hence the unique_ptr. It is empty, not null, when the
  // adapter has no phys.
  std::unique_ptr<std::vector<RaidObject*>> phys(a0->getSASPhys());
  EXPECT_TRUE(phys->empty());
  // TearDown deletes the children again, so the call must also work on an empty root.
  root.deleteAllChildren();
  EXPECT_EQ(root.getChildCount(), 0);
}

struct Wide {
  char bytes[76];
};

TEST(ByRefArray, GrowthStepAndInsert) {
  ByRefArray_TC<Wide> a(0, 0);
  // The step is rounded up to whole 76-byte elements: 0 gives one element, 76, and 100 gives two,
  // 152.
  EXPECT_EQ(a.SetGrowBy(0), 76u);
  EXPECT_EQ(a.SetGrowBy(100), 152u);
  ByRefArray_TC<int> ints(0, 8);
  // Index -1 appends, 0 puts the entry in front and 100, past the end, appends again. So 0 to 4
  // become 9, 0, 1, 2, 3, 4, 7.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ints.Insert(-1, i));
  ASSERT_TRUE(ints.Insert(0, 9));
  ASSERT_TRUE(ints.Insert(100, 7));
  ASSERT_EQ(ints.NumEntries(), 7u);
  const int expected[] = {9, 0, 1, 2, 3, 4, 7};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ints[i], expected[i]);
  EXPECT_EQ(ints.Allocated() % 8, 0u);
}

}  // namespace
