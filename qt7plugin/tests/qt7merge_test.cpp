// The rescan merge on records built by hand: what keeps its id, what is
// rewritten (and counted once), what goes and what comes with its links.
#include <gtest/gtest.h>

#include "piYQT7Merge.h"

namespace {

using namespace NAMESPACE_piYQT7;

// Ids in these tests are this base plus a running number. The base itself is never handed out,
// because m_Next starts at 1.
constexpr unsigned long long kBase = 0x0114000000000000ull;

// One set of records in the order Qt7MergeSystem takes them. It serves both as the kept state and
// as a fresh scan.
struct Lists {
  std::vector<CYQT7Adapter> adapters;
  std::vector<CYQT7Port> ports;
  std::vector<CYQT7PhysicalDrive> drives;
  std::vector<CYQT7LogicalDrive> arrays;
};

// A scan of one adapter: `ports` ports, disks by id, arrays by id; no ids,
// no links (as a rescan builds them).
Lists Scan(int ports, const std::vector<int>& disks, const std::vector<int>& arrays) {
  Lists l;
  CYQT7Adapter a;
  a.m_Number = 0;
  a.m_ModelName = "OstvaneA";
  // The channel count follows the number of ports, so a scan with another port count also changes
  // the adapter's own values, not just its links.
  a.m_NumberChannels = uint64_t(ports);
  a.m_Status = 40024;
  l.adapters.push_back(a);
  for (int p = 0; p < ports; ++p) {
    CYQT7Port port;
    port.m_AdapterNumber = 0;
    port.m_PortNumber = p;
    port.m_Name = "SATA Port (" + std::to_string(p) + ")";
    port.m_MaxPhysicalDrives = 1;
    l.ports.push_back(port);
  }
  for (int d : disks) {
    CYQT7PhysicalDrive drive;
    drive.m_AdapterNumber = 0;
    // Two disk ids share a port: 0 and 1 give port 0, 4 and 5 give port 2, 6 gives port 3. The
    // tests rely on this to know which port a disk is linked to.
    drive.m_PortNumber = (d % 8) / 2;
    drive.m_DiskID = d;
    drive.m_Activity = 40102;
    drive.m_State = 40093;
    l.drives.push_back(drive);
  }
  for (int id : arrays) {
    CYQT7LogicalDrive ld;
    ld.m_AdapterNumber = 0;
    ld.m_ArrayID = id;
    ld.m_Activity = 40102;
    l.arrays.push_back(ld);
  }
  return l;
}

// GoogleTest builds a new fixture for each test, so every test begins with empty kept lists and
// the id count at 1.
class Qt7Merge : public ::testing::Test {
 protected:
  // The plug-in's lists after a first merge into empty ones.
  void Start(const Lists& first) { ASSERT_EQ(0, Merge(first)); }
  // Merges into m_Kept in place. The tests expect 0 when something changed and 20000 when nothing
  // did.
  int Merge(const Lists& fresh) {
    // The callback supplies ids for new records and advances m_Next with each call, so a test can
    // predict the next id from m_Next.
    return Qt7MergeSystem(m_Plugin, m_Kept.adapters, m_Kept.ports, m_Kept.drives, m_Kept.arrays, fresh.adapters,
                          fresh.ports, fresh.drives, fresh.arrays, [this] { return kBase + m_Next++; });
  }
  // Flattens the change counters into one list: plug-in, adapters, ports, drives, arrays. Tests
  // index into it by position, so this order must stay. With one adapter and four ports, the first
  // drive is at index 6 and the second at 7.
  std::vector<unsigned> Counters() const {
    std::vector<unsigned> out{m_Plugin.GetChangeCounter()};
    for (const auto& r : m_Kept.adapters) out.push_back(r.GetChangeCounter());
    for (const auto& r : m_Kept.ports) out.push_back(r.GetChangeCounter());
    for (const auto& r : m_Kept.drives) out.push_back(r.GetChangeCounter());
    for (const auto& r : m_Kept.arrays) out.push_back(r.GetChangeCounter());
    return out;
  }
  PI::CObject m_Plugin;
  Lists m_Kept;
  unsigned long long m_Next = 1;
};

TEST_F(Qt7Merge, AnUnchangedRescanChangesNothing) {
  Start(Scan(4, {0, 2, 5}, {0, 1}));
  const std::vector<unsigned> before = Counters();
  EXPECT_EQ(20000, Merge(Scan(4, {0, 2, 5}, {0, 1})));
  EXPECT_EQ(before, Counters());
}

TEST_F(Qt7Merge, OneChangedValueRewritesOnlyThatRecord) {
  Start(Scan(4, {0, 2, 5}, {0}));
  // Fresh records carry no id or links, so both are copied here to show that the rewrite keeps
  // those of the old record.
  const unsigned long long id = m_Kept.drives[1].GetID();
  const std::vector<unsigned long long> parents = m_Kept.drives[1].m_Parents;
  // Starting from a full snapshot and raising one entry also proves that no other record, such as
  // the disk's port or the adapter, was counted.
  std::vector<unsigned> expected = Counters();
  Lists fresh = Scan(4, {0, 2, 5}, {0});
  fresh.drives[1].m_Activity = 40096;
  EXPECT_EQ(0, Merge(fresh));
  expected[1 + 1 + 4 + 1] += 1;  // plugin, adapter, four ports, then the second drive
  EXPECT_EQ(expected, Counters());
  EXPECT_EQ(id, m_Kept.drives[1].GetID());
  EXPECT_EQ(parents, m_Kept.drives[1].m_Parents);
  EXPECT_EQ(40096, m_Kept.drives[1].m_Activity);
}

TEST_F(Qt7Merge, StatusReasonsCompareAsOrderedLists) {
  Lists first = Scan(1, {}, {});
  first.adapters[0].m_StatusReasons = {40266};
  Start(first);
  Lists same = first;
  EXPECT_EQ(20000, Merge(same));
  Lists changed = first;
  changed.adapters[0].m_StatusReasons = {40267, 40266};
  // Read after the equal merge, so the difference of one below belongs to the changed list alone.
  const unsigned before = m_Kept.adapters[0].GetChangeCounter();
  EXPECT_EQ(0, Merge(changed));
  EXPECT_EQ(before + 1, m_Kept.adapters[0].GetChangeCounter());
  EXPECT_EQ((std::vector<int>{40267, 40266}), m_Kept.adapters[0].m_StatusReasons);
}

TEST_F(Qt7Merge, AVanishedDiskLeavesItsPort) {
  Start(Scan(4, {0, 2, 5}, {}));
  // A copy, not a reference: the merge alters the kept port in place, and the old counter and id
  // are needed afterwards.
  const CYQT7Port port = m_Kept.ports[2];
  const unsigned long long gone = m_Kept.drives[2].GetID();
  // Disk 5 sits on port 2, as (5 % 8) / 2 is 2. Without this link in place first, the empty child
  // list checked later would prove nothing.
  ASSERT_EQ(std::vector<unsigned long long>{gone}, port.m_Children);
  EXPECT_EQ(0, Merge(Scan(4, {0, 2}, {})));
  ASSERT_EQ(2u, m_Kept.drives.size());
  ASSERT_EQ(4u, m_Kept.ports.size());
  EXPECT_TRUE(m_Kept.ports[2].m_Children.empty());
  EXPECT_EQ(port.GetChangeCounter() + 1, m_Kept.ports[2].GetChangeCounter());
  EXPECT_EQ(port.GetID(), m_Kept.ports[2].GetID());
}

TEST_F(Qt7Merge, NewRecordsComeLastWithFreshIdsAndLinks) {
  Start(Scan(2, {0}, {0}));
  // Taken before the second merge, which advances m_Next.
  const unsigned long long next = kBase + m_Next;
  const unsigned adapterCounter = m_Kept.adapters[0].GetChangeCounter();
  // A new port with a new disk on it, and a new array.
  EXPECT_EQ(0, Merge(Scan(3, {0, 4}, {0, 1})));
  ASSERT_EQ(3u, m_Kept.ports.size());
  const CYQT7Port& port = m_Kept.ports[2];
  EXPECT_EQ(next, port.GetID());
  EXPECT_EQ(19008, port.GetType());
  const CYQT7PhysicalDrive& disk = m_Kept.drives.back();
  EXPECT_EQ(4, disk.m_DiskID);
  // Ids are expected in the order port, disk, array, so the new disk follows the port and the
  // array follows the disk.
  EXPECT_EQ(next + 1, disk.GetID());
  EXPECT_EQ(std::vector<unsigned long long>{port.GetID()}, disk.m_Parents);
  EXPECT_EQ(std::vector<unsigned long long>{disk.GetID()}, port.m_Children);
  const CYQT7LogicalDrive& array = m_Kept.arrays.back();
  EXPECT_EQ(1, array.m_ArrayID);
  EXPECT_EQ(next + 2, array.GetID());
  EXPECT_EQ(19014, array.GetType());
  const CYQT7Adapter& adapter = m_Kept.adapters[0];
  // The adapter gains the port and then the array at the end of its children. The disk is linked
  // under its port, so it does not come between them.
  EXPECT_EQ(port.GetID(), adapter.m_Children[adapter.m_Children.size() - 2]);
  EXPECT_EQ(array.GetID(), adapter.m_Children.back());
  // The adapter's own values changed too (its channel count): rewritten once, linked twice.
  EXPECT_EQ(adapterCounter + 3, adapter.GetChangeCounter());
}

TEST_F(Qt7Merge, ARecordWithoutItsParentIsAddedUnlinked) {
  Start(Scan(1, {}, {}));
  Lists fresh = Scan(1, {6}, {});  // disk 6 sits on port 3, which the adapter lacks
  // The result is still 0, since adding a disk counts as a change even when no port can take it.
  EXPECT_EQ(0, Merge(fresh));
  // Stops the test if the disk was dropped, before drives[0] is read.
  ASSERT_EQ(1u, m_Kept.drives.size());
  EXPECT_TRUE(m_Kept.drives[0].m_Parents.empty());
}

}  // namespace
