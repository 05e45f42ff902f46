// Logical drives between host and legacy plug-in: drive, container and
// configuration conversions, per-drive sizes by level, the start-block
// search, the create and reshape requests, and the create, delete,
// configuration and migrate calls against the scripted plug-in.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "APIFunction.h"
#include "FakeLegacy.h"

using API_TRANSLATION_LAYER::APIFunction;
using API_TRANSLATION_LAYER::CConfArea;
using API_TRANSLATION_LAYER::CConfDrive;
using API_TRANSLATION_LAYER::DataStructure;
using FAKELEGACY::CFakeLegacy;
using QUORPLUGIN::CIdentificationInfo;

namespace {

// A block is therefore 512 bytes. Fixture capacities are given in megabytes while starts, areas
// and search results are in blocks, so expected values are written as a multiple of this constant:
// 500 MB is 1024000 blocks.
const unsigned long long MB = 2048;  // blocks per megabyte

// Adapter 0: two channels, up to 4 logical drives. Drives (channel, target):
// (0,1) 1000 MB, (0,2) 500 MB, (0,3) 1000 MB, (0,4) 1000 MB, (1,0) 10 MB,
// (0,5) reports no capacity. Logical drives come per test.
const char* kBase = R"({
  "adapters": [{"adapter": 0, "params": [2, 16, 4, 8, 16, 0, 0, 0, 0, 0, GAP, 0, 0],
                "properties": [{"id": 1001, "type": "string", "value": "A"}]}],
  "physicalDrives": [
    {"adapter": 0, "channel": 0, "target": 1, "properties": [{"id": 1070, "type": "long", "value": 1000}]},
    {"adapter": 0, "channel": 0, "target": 2, "properties": [{"id": 1070, "type": "long", "value": 7},
                                                              {"id": 1070, "type": "long", "value": 500}]},
    {"adapter": 0, "channel": 0, "target": 3, "properties": [{"id": 1070, "type": "long", "value": 1000}]},
    {"adapter": 0, "channel": 0, "target": 4, "properties": [{"id": 1070, "type": "long", "value": 1000}]},
    {"adapter": 0, "channel": 1, "target": 0, "properties": [{"id": 1070, "type": "long", "value": 10}]},
    {"adapter": 0, "channel": 0, "target": 5, "properties": [{"id": 1070, "type": "string", "value": "1000"}]}
  ],
  "logicalDrives": [LDS]
})";

// Host object ids the tests register.
enum : unsigned long long {
  // ID_D1 to ID_D5 stand for channel 0, targets 1 to 5; ID_D10 is channel 1, target 0. SetUp ties
  // these ids to their addresses, except ID_UNREGISTERED, which must stay out of the registry
  // because the failure cases depend on it.
  ID_ADAPTER = 100,
  ID_D1 = 101,
  ID_D2 = 102,
  ID_D3 = 103,
  ID_D4 = 104,
  ID_D10 = 110,
  ID_D5 = 105,
  ID_LD0 = 200,
  ID_LD1 = 201,
  ID_UNREGISTERED = 999,
};

// Fills the two placeholders in kBase: GAP becomes the adapter parameter that turns gap mode on
// (1) or off (0), LDS the comma-separated logical drive objects. The first match of each is
// replaced, so neither word may appear earlier in the template.
std::string Fixture(const std::string& lds, int gap = 0) {
  std::string s = kBase;
  s.replace(s.find("GAP"), 3, std::to_string(gap));
  s.replace(s.find("LDS"), 3, lds);
  return s;
}

// A logical drive's JSON with one container of the given (target, start, blocks) areas on channel 0.
std::string LogicalDrive(int number, std::vector<std::vector<unsigned long long>> members, int channel = 0) {
  // Builds the drive objects by hand. The address key here is "device", where the physical drive
  // entries of kBase use "target"; both name the same drive number.
  std::string drives;
  for (const auto& m : members) {
    if (!drives.empty()) drives += ",";
    drives += "{\"adapter\": 0, \"channel\": " + std::to_string(channel) + ", \"device\": " + std::to_string(m[0]) +
              ", \"start\": " + std::to_string(m[1]) + ", \"blocks\": " + std::to_string(m[2]) + "}";
  }
  return "{\"adapter\": 0, \"logicalDrive\": " + std::to_string(number) +
         ", \"params\": [1], \"configuration\": {\"containers\": [{\"drives\": [" + drives + "]}]}}";
}

// Builds the host's description of a wanted logical drive. Each inner list of ids becomes one
// container, so {{a, b}} is one container of two drives, {{}} is one empty container and {} is
// none. Member drives carry start 0 and size 0, because the tests expect placement to come from
// the search or the existing configuration. The level and stripe arguments are host codes, which
// the requests translate to legacy ones.
PI::CLogicalDrive HostDrive(int level, unsigned long long size, int units,
                            std::vector<std::vector<unsigned long long>> containers, int stripe = 40053) {
  PI::CLogicalDrive ld;
  ld.SetLevel(level);
  ld.SetStripeSize(stripe);
  ld.SetSize(size);
  ld.SetSizeUnits(units);
  for (const auto& ids : containers) {
    PI::CContainer c;
    for (unsigned long long id : ids) c.AddDrive(PI::CDrive(id, 0, 0));
    ld.AddContainer(c);
  }
  return ld;
}

// Joins the scripted plug-in to the API object under test. SetUp starts with no logical drives and
// registers the ids once; a test may then call Load again to swap the plug-in's contents, and the
// registrations still hold because they live in m_Api.
class LogicalDrives : public ::testing::Test {
 protected:
  // Clears the call log after loading, so a test that inspects calls sees just those made by the
  // code it runs. A failed ASSERT here leaves this helper, not the test that called it, though the
  // test is still marked as failed.
  void Load(const std::string& lds, int gap = 0) {
    std::string error;
    ASSERT_TRUE(m_Fake.LoadFixture(Fixture(lds, gap), error)) << error;
    m_Fake.Calls().clear();
  }
  void SetUp() override {
    Load("");
    m_Api.SetLegacyPlugin(&m_Fake);
    // After the object id, the fourth argument is the adapter, the fifth the channel, the sixth
    // the device and the seventh the logical drive; -1 marks a part that does not apply. An
    // adapter id thus has no channel or device, which is why it cannot convert to a drive.
    ASSERT_EQ(0, m_Api.RegisterID(ID_ADAPTER, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_D1, -1, -1, 0, 0, 1, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_D2, -1, -1, 0, 0, 2, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_D3, -1, -1, 0, 0, 3, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_D4, -1, -1, 0, 0, 4, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_D10, -1, -1, 0, 1, 0, -1, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_D5, -1, -1, 0, 0, 5, -1, -1, -1, -1, -1, -1));
    // Logical drives 0 and 1 are registered although the fixture starts without them. That lets a
    // test tell an id missing from the registry from a logical drive the plug-in does not know.
    ASSERT_EQ(0, m_Api.RegisterID(ID_LD0, -1, -1, 0, -1, -1, 0, -1, -1, -1, -1, -1));
    ASSERT_EQ(0, m_Api.RegisterID(ID_LD1, -1, -1, 0, -1, -1, 1, -1, -1, -1, -1, -1));
    m_Fake.Calls().clear();
  }
  // Here size works both ways: 0 asks for the largest room available and gets it back, any other
  // value is a demand in blocks that must fit. A test that searches twice has to set it again, or
  // the first answer becomes the second demand. Taking ld by value lets callers pass a temporary.
  int Search(PI::CLogicalDrive ld, unsigned long long& start, unsigned long long& size) {
    return m_Api.GetNewStartBlock(ld, start, size);
  }

  // Declared before m_Api, so it is destroyed after it; m_Api is given a pointer to this object in
  // SetUp.
  CFakeLegacy m_Fake;
  APIFunction m_Api;
};

// ---- Drives, containers, configurations ---------------------------------------

TEST_F(LogicalDrives, DriveBothWays) {
  PI::CDrive host(ID_D2, 4096, 8192);
  QUORPLUGIN::CPhysicalDriveInfo legacy;
  // A value that differs from the expected 0, so the check below proves the conversion wrote the
  // adapter number.
  legacy.AdapterID = 77;
  ASSERT_EQ(0, m_Api.GetCPhysicalDriveInfo(host, legacy));
  EXPECT_EQ(0, legacy.AdapterID);
  EXPECT_EQ(0, legacy.ChannelID);
  EXPECT_EQ(2, legacy.DeviceID);
  EXPECT_EQ(0, legacy.LUN);
  EXPECT_EQ(4096u, legacy.StartBlock);
  EXPECT_EQ(8192u, legacy.BlockCount);

  // The way back looks the address up in the registry: adapter 0, channel 0, device 2 leads to
  // ID_D2, and start and block count come along unchanged.
  PI::CDrive back;
  ASSERT_EQ(0, m_Api.GetCDrive(back, legacy));
  EXPECT_EQ(host, back);

  // Ids that are not registered, or that name no device, do not convert.
  for (unsigned long long id : {0ull + ID_UNREGISTERED, 0ull + ID_ADAPTER, 0ull + ID_LD0}) {
    QUORPLUGIN::CPhysicalDriveInfo untouched;
    // The marker must survive, since a failed conversion may not leave a half-filled record
    // behind.
    untouched.AdapterID = 77;
    PI::CDrive d(id, 1, 2);
    EXPECT_EQ(20000, m_Api.GetCPhysicalDriveInfo(d, untouched)) << id;
    EXPECT_EQ(77, untouched.AdapterID);
  }
  // No id is registered for device 9, so the reverse lookup fails and the host drive keeps its old
  // contents.
  legacy.DeviceID = 9;
  PI::CDrive kept(5, 6, 7);
  EXPECT_EQ(20000, m_Api.GetCDrive(kept, legacy));
  EXPECT_EQ(PI::CDrive(5, 6, 7), kept);
}

TEST_F(LogicalDrives, DriveListsAndContainers) {
  VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo> legacy;
  std::vector<PI::CDrive> host = {PI::CDrive(ID_D1, 0, 10), PI::CDrive(ID_D3, 0, 10)};
  ASSERT_EQ(0, m_Api.GetCPhysicalDriveInfo(host, legacy));
  ASSERT_EQ(2u, legacy.size());
  // One unregistered member fails the whole list. The checks below go on using the legacy list and
  // still read D1 and D3 from it after this failure.
  host.push_back(PI::CDrive(ID_UNREGISTERED, 0, 10));
  EXPECT_EQ(20000, m_Api.GetCPhysicalDriveInfo(host, legacy));

  // The stale entry shows that the output list is replaced rather than appended to: one drive is
  // converted and one is in the list afterwards.
  std::vector<PI::CDrive> out = {PI::CDrive(1, 1, 1)};
  EXPECT_EQ(0, m_Api.GetCDrive(out, legacy, 1));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(ID_D1, out[0].GetObjectID());
  // A count beyond the list is cut to the list; count 0 converts nothing.
  EXPECT_EQ(0, m_Api.GetCDrive(out, legacy, 50));
  EXPECT_EQ(2u, out.size());
  // A plain drive list with nothing to convert is an error, yet it still empties the output.
  // Containers differ, as the cases below show: there a count of 0 gives an empty container and
  // result 0.
  EXPECT_EQ(20000, m_Api.GetCDrive(out, legacy, 0));
  EXPECT_TRUE(out.empty());

  struct Case {
    int count;
    size_t drives;
    int result;
  } cases[] = {{0, 0, 0}, {-3, 0, 0}, {1, 1, 0}, {2, 2, 0}, {9, 2, 0}};
  // The drive count is clamped to the range from 0 to the list length: -3 reads as 0 and 9 reads
  // as 2. The drive put into the host container beforehand must be gone in all five cases.
  for (const Case& c : cases) {
    QUORPLUGIN::CContainerInfo ci;
    ci.Drives = legacy;
    ci.DriveCount = c.count;
    PI::CContainer hc;
    hc.AddDrive(PI::CDrive(1, 2, 3));
    EXPECT_EQ(c.result, m_Api.GetCContainer(hc, ci)) << c.count;
    EXPECT_EQ(c.drives, hc.m_Drives.size()) << c.count;
  }

  PI::CContainer hc;
  hc.AddDrive(PI::CDrive(ID_D4, 5, 6));
  hc.AddDrive(PI::CDrive(ID_D10, 7, 8));
  QUORPLUGIN::CContainerInfo ci;
  // A leftover value that the conversion has to reset to 0, while DriveCount is set from the host
  // container's two drives.
  ci.MaxDrives = 9;
  ASSERT_EQ(0, m_Api.GetCContainerInfo(hc, ci));
  EXPECT_EQ(0, ci.MaxDrives);
  EXPECT_EQ(2, ci.DriveCount);
  ASSERT_EQ(2u, ci.Drives.size());
  EXPECT_EQ(1, ci.Drives[1].ChannelID);
  hc.AddDrive(PI::CDrive(ID_UNREGISTERED, 0, 0));
  EXPECT_EQ(20000, m_Api.GetCContainerInfo(hc, ci));
}

TEST_F(LogicalDrives, ConfigurationToHost) {
  QUORPLUGIN::CLogicalDriveInfo info;
  info.ContainerCount = 2;
  QUORPLUGIN::CContainerInfo a, b;
  // The fields run adapter, channel, device, LUN, start, blocks. dx at channel 3, device 9 has no
  // registered id and serves as the unknown drive, both as a container member and as a spare.
  QUORPLUGIN::CPhysicalDriveInfo d1{0, 0, 1, 0, 0, 100}, d2{0, 0, 2, 0, 0, 100}, dx{0, 3, 9, 0, 0, 1};
  a.Drives = {d1, d2};
  a.DriveCount = 5;  // beyond its list: read as 2
  b.Drives = {dx};
  b.DriveCount = 1;  // its only drive is unknown: the container drops out
  info.Containers = {a, b};
  info.GlobalSpares = {QUORPLUGIN::CPhysicalDriveInfo{0, 0, 3, 0, 0, 0}, dx};
  info.DedicatedSpares = {QUORPLUGIN::CPhysicalDriveInfo{0, 0, 4, 0, 0, 0}};

  PI::CLogicalDrive host;
  // Existing contents are treated in two ways. Spares are added to what is there, so 42 stays in
  // front of ID_D3, while the containers are replaced, so the empty one added here disappears. The
  // unknown global spare is skipped without failing the call.
  host.AddGHS(42);
  host.AddContainer(PI::CContainer());
  ASSERT_EQ(0, m_Api.GetCLogicalDrive(host, info));
  ASSERT_EQ(1, host.GetContainerCount());
  ASSERT_EQ(2, host.GetContainer(0).GetDriveCount());
  EXPECT_EQ(ID_D2, host.GetContainer(0).GetDrive(1).GetObjectID());
  EXPECT_EQ(std::vector<unsigned long long>({42, ID_D3}), host.m_GlobalSpares);
  EXPECT_EQ(std::vector<unsigned long long>({ID_D4}), host.m_DedicatedSpares);

  // Losing one container is tolerated as long as another converts. With no container left to hand
  // over, the whole conversion returns 20000.
  QUORPLUGIN::CLogicalDriveInfo unknown;
  unknown.Containers = {b};
  EXPECT_EQ(20000, m_Api.GetCLogicalDrive(host, unknown));
}

// ---- Per-drive sizes --------------------------------------------------------------

TEST(SizePerDrive, ByLevel) {
  // In blocks this is 2048000, which does not divide evenly by 3, so the table also fixes the
  // rounding: level 2015 with 4 drives gives 2048000 / 3 = 682666, rounded down. Level 2013
  // doubles before dividing, giving 4096000 / 3 = 1365333.
  const unsigned long long size = 1000 * MB;
  struct Case {
    int level, drives, containers;
    bool ok;
    unsigned long long expected;
  } cases[] = {
      {2010, 4, 1, true, size / 4},
      {2011, 4, 2, true, size / 4},
      {2024, 2, 1, true, size / 2},
      {2025, 1, 1, true, size},
      {2026, 3, 1, true, size / 3},
      {2012, 2, 1, true, size},
      {2014, 0, 0, true, size},
      {2013, 3, 1, true, (2 * size) / 3},
      {2015, 4, 1, true, size / 3},
      {2016, 3, 1, true, size / 2},
      {2017, 2, 1, true, size},
      {2018, 4, 1, true, size / 2},
      {2019, 3, 1, true, size},
      {2020, 5, 1, true, size / 3},
      {2021, 2, 3, true, size / 3},
      {2022, 4, 3, true, (size / 3) / 3},
      {2023, 4, 2, true, (size / 2) / 2},
      {-1, 0, 0, true, size},
      {2010, 0, 1, false, 0},
      {2013, 0, 1, false, 0},
      {2015, 1, 1, false, 0},
      {2017, 0, 1, false, 0},
      {2018, 2, 1, false, 0},
      {2020, 0, 1, false, 0},
      {2021, 2, 0, false, 0},
      {2022, 1, 2, false, 0},
      {2022, 3, 0, false, 0},
      {2023, 2, 2, false, 0},
      {2010, -4, 1, false, 0},
  };
  // The divisor depends on the level: the drive count for 2010, drives less one for 2015, drives
  // less two for 2020, and the container count for 2021. Levels 2022 and 2023 divide twice, for
  // example 682666 / 3 = 227555. A count that would make the divisor zero or negative is refused,
  // and level -1, which has no rule, returns the size unchanged.
  for (const Case& c : cases) {
    unsigned long long out = 12345;
    EXPECT_EQ(c.ok, DataStructure::SizePerDrive(c.level, size, c.drives, c.containers, out)) << c.level;
    if (c.ok) {
      EXPECT_EQ(c.expected, out) << c.level;
    }
  }
  unsigned long long out = 0;
  // The size is 2 to the power 63, so doubling it for level 2013 would wrap to 0 in 64 bits. The
  // call has to refuse it rather than return a tiny per-drive size.
  EXPECT_FALSE(DataStructure::SizePerDrive(2013, ~0ull / 2 + 1, 3, 1, out));
}

// ---- Start-block search ----------------------------------------------------------------

TEST_F(LogicalDrives, EmptyDrivesTakeTheSmallerSize) {
  // The 7 shows that start is written even when the answer is block 0.
  unsigned long long start = 7, size = 0;
  ASSERT_EQ(0, Search(HostDrive(40009, 0, 21002, {{ID_D1, ID_D2}}), start, size));
  EXPECT_EQ(0u, start);
  // The members hold 1000 MB and 500 MB, and the same stretch must exist on both. The second drive
  // lists its capacity property twice, 7 and then 500, and the later value counts.
  EXPECT_EQ(500 * MB, size);
  // The drives were measured, then the adapter and its logical drives asked.
  std::vector<int> slots;
  for (const auto& c : m_Fake.Calls()) slots.push_back(c.m_Slot);
  std::vector<int> expected = {FAKELEGACY::SLOT_PhysicalDriveGetProperties, FAKELEGACY::SLOT_PhysicalDriveGetProperties,
                               FAKELEGACY::SLOT_AdapterGetProperties, FAKELEGACY::SLOT_AdapterGetParameters};
  // All four possible logical drive numbers are asked for, 0 to 3, although none exists here. A
  // number without a logical drive must therefore not fail the search.
  for (int k = 0; k < 4; ++k) expected.push_back(FAKELEGACY::SLOT_LogicalDriveGetConfiguration);
  EXPECT_EQ(expected, slots);
  EXPECT_EQ(2u, m_Fake.Calls()[1].m_Id.DeviceID);
  EXPECT_EQ(3, m_Fake.Calls().back().m_Id.LogicalDriveID);
}

TEST_F(LogicalDrives, StartsAfterExistingLogicalDrives) {
  // Logical drive 1 lies after logical drive 0 on the members, but is
  // collected first: the areas are taken by their start.
  Load(LogicalDrive(1, {{1, 300 * MB, 50 * MB}, {2, 300 * MB, 50 * MB}}) + "," +
       LogicalDrive(0, {{1, 0, 200 * MB}, {2, 0, 200 * MB}}));
  unsigned long long start = 0, size = 0;
  ASSERT_EQ(0, Search(HostDrive(40009, 0, 21002, {{ID_D1, ID_D2}}), start, size));
  // The new area begins behind the highest end found on the members, 300 + 50 = 350 MB. The room
  // is what remains on the smaller drive, 500 - 350 = 150 MB. The hole between 200 and 300 MB
  // stays unused because gap mode is off.
  EXPECT_EQ(350 * MB, start);
  EXPECT_EQ(150 * MB, size);

  // A caller's size is kept when it fits, refused when it does not.
  size = 100 * MB;
  // 100 MB would also fit the hole at 200 MB, but without gap mode the start remains at 350 MB.
  ASSERT_EQ(0, Search(HostDrive(40009, 0, 21002, {{ID_D1, ID_D2}}), start, size));
  EXPECT_EQ(350 * MB, start);
  EXPECT_EQ(100 * MB, size);
  size = 151 * MB;
  EXPECT_EQ(20000, Search(HostDrive(40009, 0, 21002, {{ID_D1, ID_D2}}), start, size));
}

TEST_F(LogicalDrives, NeverOverAnotherLogicalDriveOnAnyMember) {
  // Only the second member carries a logical drive; the first container is
  // empty and the members sit in the second one.
  Load(LogicalDrive(0, {{3, 0, 300 * MB}}));
  unsigned long long start = 0, size = 0;
  // D1 is free from block 0, yet the start follows D3, since one start block applies to all
  // members: 1000 - 300 leaves 700 MB on both.
  ASSERT_EQ(0, Search(HostDrive(40007, 0, 21002, {{}, {ID_D1, ID_D3}}), start, size));
  EXPECT_EQ(300 * MB, start);
  EXPECT_EQ(700 * MB, size);
}

TEST_F(LogicalDrives, NoRoomIsRefused) {
  Load(LogicalDrive(0, {{1, 0, 1000 * MB}}));
  unsigned long long start = 0, size = 0;
  EXPECT_EQ(20000, Search(HostDrive(40007, 0, 21002, {{ID_D1}}), start, size));
  // An area reaching past the drive's end does not wrap the room around.
  Load(LogicalDrive(0, {{1, 900 * MB, 5000 * MB}}));
  // The area ends at 5900 MB on a 1000 MB drive. An unsigned 1000 - 5900 would turn into a huge
  // free size, so the end has to be compared before subtracting.
  EXPECT_EQ(20000, Search(HostDrive(40007, 0, 21002, {{ID_D1}}), start, size));
  // Start plus length wraps past 64 bits here and would come out as block 94. This load also
  // switches gap mode on; the area lies wholly beyond the drive, so it takes no room, but as an
  // area is present the free stretch starts at block 128 instead of 0.
  Load(LogicalDrive(0, {{1, ~0ull - 5, 100}}), 1);
  size = 0;
  ASSERT_EQ(0, Search(HostDrive(40007, 0, 21002, {{ID_D1}}), start, size));
  EXPECT_EQ(128u, start);
  EXPECT_EQ(1000 * MB - 128, size);
}

TEST_F(LogicalDrives, GapModeUsesAFreeStretchCommonToAllMembers) {
  // 10 MB drive = 20480 blocks; areas 128+1000 and 5128+14000 leave gaps of
  // 4000 blocks at 1128 and 1352 at 19128.
  Load(LogicalDrive(0, {{0, 128, 1000}}, 1) + "," + LogicalDrive(1, {{0, 5128, 14000}}, 1), 1);
  unsigned long long start = 0, size = 0;
  ASSERT_EQ(0, Search(HostDrive(40007, 0, 21002, {{ID_D10}}), start, size));
  EXPECT_EQ(1128u, start);
  EXPECT_EQ(4000u, size);

  struct Case {
    unsigned long long size;
    int result;
    unsigned long long start;
  } cases[] = {{1000, 0, 1128}, {4000, 0, 1128}, {1352, 0, 1128}, {4001, 20000, 0}};
  // A demand of 1352 blocks matches the tail gap at 19128 exactly and is still placed at 1128, so
  // the search does not look for the tightest fit. 4001 is one block more than the larger gap and
  // is refused, as separate gaps cannot be added together.
  for (const Case& c : cases) {
    start = 0;
    size = c.size;
    EXPECT_EQ(c.result, Search(HostDrive(40007, 0, 21002, {{ID_D10}}), start, size)) << c.size;
    if (c.result == 0) {
      EXPECT_EQ(c.start, start);
      EXPECT_EQ(c.size, size);
    }
  }

  // Without any area the whole smallest drive is free, from block 0.
  Load("", 1);
  // The loop left its last demand of 4001 in size; it has to be 0 again to ask for the largest
  // room.
  size = 0;
  ASSERT_EQ(0, Search(HostDrive(40009, 0, 21002, {{ID_D1, ID_D2}}), start, size));
  EXPECT_EQ(0u, start);
  EXPECT_EQ(500 * MB, size);
}

TEST_F(LogicalDrives, MembersThatCannotBeMeasured) {
  unsigned long long start = 0, size = 0;
  struct Case {
    const char* what;
    std::vector<std::vector<unsigned long long>> containers;
  } cases[] = {
      {"unregistered", {{ID_D1, ID_UNREGISTERED}}},
      {"not a device", {{ID_D1, ID_LD0}}},
      {"no capacity", {{ID_D1, ID_D5}}},
      {"listed twice", {{ID_D1}, {ID_D1}}},
      {"no members", {}},
      {"empty containers", {{}, {}}},
  };
  // A single bad member spoils the search even when the others are good. A drive named in two
  // containers is refused as well, because members are compared across the whole logical drive and
  // not per container.
  for (const Case& c : cases) {
    EXPECT_EQ(20000, Search(HostDrive(40007, 0, 21002, c.containers), start, size)) << c.what;
  }
  m_Fake.Calls().clear();
  // With the unregistered id in front, the search ends before the plug-in is asked to measure D1.
  EXPECT_EQ(20000, Search(HostDrive(40007, 0, 21002, {{ID_UNREGISTERED, ID_D1}}), start, size));
  EXPECT_TRUE(m_Fake.Calls().empty());

  // The adapter's layout must be readable.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_AdapterGetParameters] = 1;
  // D1 itself can be measured, but without the adapter parameters the search returns an error
  // instead of assuming a layout.
  EXPECT_EQ(20000, Search(HostDrive(40007, 0, 21002, {{ID_D1}}), start, size));
}

TEST_F(LogicalDrives, AreasAcceptedEarlierInTheRequestAreKeptClearOf) {
  // Both placement modes must respect areas that were promised to earlier logical drives of the
  // same operation and that the plug-in does not report yet.
  for (int gap : {0, 1}) {
    SCOPED_TRACE(gap);
    Load("", gap);
    std::vector<CConfDrive> accepted(2);
    accepted[0].m_ObjectID = ID_D1;
    // D1 is taken up to 300 MB, so the common stretch starts there and D2's 500 MB end limits it
    // to 200 MB. If the 900 MB area on D3 counted, no room would be left.
    accepted[0].m_Areas = {CConfArea{0, 300 * MB}};
    accepted[1].m_ObjectID = ID_D3;  // not a member: no effect
    accepted[1].m_Areas = {CConfArea{0, 900 * MB}};
    unsigned long long start = 0, size = 0;
    PI::CLogicalDrive ld = HostDrive(40009, 0, 21002, {{ID_D1, ID_D2}});
    ASSERT_EQ(0, m_Api.GetNewStartBlock(ld, start, size, accepted));
    EXPECT_EQ(300 * MB, start);
    EXPECT_EQ(200 * MB, size);
    size = 201 * MB;
    EXPECT_EQ(20000, m_Api.GetNewStartBlock(ld, start, size, accepted));

    QUORPLUGIN::CLogicalDriveCreationInfoEx req;
    // The creation request runs the same search with its own per-drive size. At this level each
    // member holds the full 100 MB, which fits the 200 MB found above.
    ld = HostDrive(40009, 100, 21002, {{ID_D1, ID_D2}});
    ASSERT_EQ(0, m_Api.GetCLogicalDriveCreationInfoEx(ld, req, accepted));
    EXPECT_EQ(300 * MB, req.StartBlock);
    EXPECT_EQ(100 * MB, req.Size);
  }
}

TEST(FindODUTotalBlocks, LargestGapPerDrive) {
  struct Case {
    const char* what;
    unsigned long long total;
    std::vector<CConfArea> areas;
    unsigned long long gap;
  } cases[] = {
      {"no areas", 10000, {}, 10000},
      {"two areas", 10000, {{128, 1000}, {5128, 1000}}, 4000},
      {"out of order", 10000, {{5128, 1000}, {128, 1000}}, 4000},
      {"full", 10000, {{0, 10000}}, 0},
      {"below the reserved blocks", 10000, {{10, 100}}, 9872},
      {"overlapping", 10000, {{128, 5000}, {1000, 1000}}, 4872},
      {"past the end", 10000, {{128, 50000}}, 0},
      {"leading gap", 10000, {{8000, 2000}}, 7872},
  };
  // Once a drive has an area, its first 128 blocks count as reserved: a lone area from 10 to 110
  // leaves 10000 - 128 = 9872. Without any area the whole drive counts. For overlapping areas the
  // furthest end matters, so 128 + 5000 = 5128 leaves 4872, not the space after the shorter second
  // area.
  for (const Case& c : cases) {
    std::vector<CConfDrive> drives(1);
    drives[0].m_TotalBlocks = c.total;
    drives[0].m_Areas = c.areas;
    unsigned long long out = 0;
    // The calculation works on the passed drives alone, so this object needs neither a plug-in nor
    // registered ids.
    APIFunction api;
    EXPECT_EQ(0, api.FindODUTotalBlocks(drives, out));
    EXPECT_EQ(c.gap, out) << c.what;
    EXPECT_EQ(c.gap, drives[0].m_LargestGap) << c.what;
  }
  std::vector<CConfDrive> two(2);
  two[0].m_TotalBlocks = 500;
  two[1].m_TotalBlocks = 300;
  unsigned long long out = 0;
  APIFunction api;
  // Across drives the result is the smallest of the per-drive gaps, as every member has to offer
  // the room.
  api.FindODUTotalBlocks(two, out);
  EXPECT_EQ(300u, out);
  two.clear();
  api.FindODUTotalBlocks(two, out);
  // The minimum over an empty list is the largest 64-bit value, not 0, so the result is meaningful
  // as a size only when at least one drive was passed.
  EXPECT_EQ(~0ull, out);
}

// ---- Requests ------------------------------------------------------------------------------

TEST_F(LogicalDrives, CreateRequest) {
  PI::CLogicalDrive ld = HostDrive(40012, 600, 21002, {{ID_D1, ID_D3, ID_D4}});
  PI::CProperty name(PI::_PROPERTY_ID(30007), true);
  // Longer than the legacy name field takes: the request keeps 99 characters and the terminator.
  name.SetValue(std::string(120, 'n'));
  ld.AddProperty(name);
  PI::CProperty option(PI::_PROPERTY_ID(30047), true);
  option.SetValue(40087, std::vector<int>({40086, 40087}));
  ld.AddProperty(option);
  // This property has no counterpart among the request's options, so the option list below holds
  // just the one entry made from property 30047.
  PI::CProperty ignored(PI::_PROPERTY_ID(30158), true);
  ignored.SetValue(40210, std::vector<int>({40210}));
  ld.AddProperty(ignored);

  QUORPLUGIN::CLogicalDriveCreationInfoEx req;
  ASSERT_EQ(0, m_Api.GetCLogicalDriveCreationInfoEx(ld, req));
  EXPECT_EQ(2015, req.RaidLevel);
  EXPECT_EQ(2100, req.StripeSize);
  // The request carries the size per drive, not the total: level 2015 over three drives divides by
  // two, so 600 MB becomes 300 MB or 614400 blocks.
  EXPECT_EQ(600 * MB / 2, req.Size);
  EXPECT_EQ(0u, req.StartBlock);
  EXPECT_EQ(99u, strlen(req.Name));
  EXPECT_EQ(std::vector<int32_t>({2134}), std::vector<int32_t>(req.Options.begin(), req.Options.end()));
  // The members travel inside Containers in this form of the request, so the top-level drive count
  // stays 0.
  EXPECT_EQ(0, req.DriveCount);
  EXPECT_EQ(1, req.ContainerCount);
  ASSERT_EQ(1u, req.Containers.size());
  EXPECT_EQ(3, req.Containers[0].DriveCount);
  EXPECT_EQ(4, req.Containers[0].Drives[2].DeviceID);

  // Size units: kilobytes count two blocks each, other units are blocks.
  ld = HostDrive(40007, 3000, 21003, {{ID_D1, ID_D3}});
  req = QUORPLUGIN::CLogicalDriveCreationInfoEx();
  ASSERT_EQ(0, m_Api.GetCLogicalDriveCreationInfoEx(ld, req));
  // 3000 KB are 6000 blocks, split over two drives.
  EXPECT_EQ(3000u, req.Size);
  ld.SetSizeUnits(21006);
  req = QUORPLUGIN::CLogicalDriveCreationInfoEx();
  ASSERT_EQ(0, m_Api.GetCLogicalDriveCreationInfoEx(ld, req));
  // Unit code 21006 is not converted, so 3000 is read as blocks and each of the two drives gets
  // 1500.
  EXPECT_EQ(1500u, req.Size);
}

TEST_F(LogicalDrives, BadCreateRequestsAskThePluginNothing) {
  struct Case {
    const char* what;
    PI::CLogicalDrive ld;
  } cases[] = {
      {"no drives", HostDrive(40007, 100, 21002, {{}})},
      {"no containers", HostDrive(40018, 100, 21002, {})},
      {"one drive for parity", HostDrive(40012, 100, 21002, {{ID_D1}})},
      {"two drives for double parity", HostDrive(40015, 100, 21002, {{ID_D1, ID_D3}})},
      {"unregistered drive", HostDrive(40007, 100, 21002, {{ID_D1, ID_UNREGISTERED}})},
      {"size beyond 64 bits", HostDrive(40007, ~0ull / 1024, 21002, {{ID_D1}})},
      {"size below one block per drive", HostDrive(40007, 1, 1, {{ID_D1, ID_D3}})},
  };
  // The last two cases concern arithmetic. ~0ull / 1024 megabytes times 2048 blocks is about twice
  // what 64 bits can hold, and one block over two drives rounds down to 0.
  for (Case& c : cases) {
    m_Fake.Calls().clear();
    QUORPLUGIN::CLogicalDriveCreationInfoEx req;
    EXPECT_EQ(20000, m_Api.GetCLogicalDriveCreationInfoEx(c.ld, req)) << c.what;
    EXPECT_TRUE(m_Fake.Calls().empty()) << c.what;

    // The first logical drive is valid and the second is not. No call may reach the plug-in even
    // for the first, so the whole operation has to be checked before anything is created.
    PI::COperation op(PI::_OPERATION_ID(50000));
    op.AddLogicalDrive(HostDrive(40007, 100, 21002, {{ID_D1}}));
    op.AddLogicalDrive(c.ld);
    EXPECT_EQ(20000, m_Api.AdapterCreateLogicalDrive(0, op)) << c.what;
    EXPECT_TRUE(m_Fake.Calls().empty()) << c.what;
  }
}

TEST_F(LogicalDrives, ReshapeRequest) {
  Load(LogicalDrive(0, {{1, 4096, 100 * MB}, {3, 4096, 100 * MB}}));
  PI::CLogicalDrive ld = HostDrive(40014, 300, 21002, {{ID_D1, ID_D3}, {ID_D4}});
  PI::CProperty name(PI::_PROPERTY_ID(30007), true);
  name.SetValue(std::string("first"));
  ld.AddProperty(name);
  // The name property is given twice; the later one wins and is cut from 150 to 99 characters.
  name.SetValue(std::string(150, 'x'));
  ld.AddProperty(name);
  QUORPLUGIN::CLogicalDriveCreationInfo req;
  ASSERT_EQ(0, m_Api.GetCLogicalDriveCreationInfo(ID_LD0, ld, req));
  // The start block comes from the existing logical drive's configuration, not from a new search,
  // because reshaping keeps the data where it begins.
  EXPECT_EQ(4096u, req.StartBlock);
  EXPECT_EQ(2017, req.RaidLevel);
  EXPECT_EQ(300 * MB, req.Size);
  EXPECT_EQ(std::string(99, 'x'), std::string(req.Name));
  // Unlike the create request, this one has a single flat drive list: the containers are joined in
  // order, 2 + 1 = 3, which puts D4 last.
  EXPECT_EQ(3, req.DriveCount);
  ASSERT_EQ(3u, req.Drives.size());
  EXPECT_EQ(4, req.Drives[2].DeviceID);
  ASSERT_EQ(2u, m_Fake.Calls().size());
  EXPECT_EQ(FAKELEGACY::SLOT_LogicalDriveGetParameters, m_Fake.Calls()[0].m_Slot);
  EXPECT_EQ(FAKELEGACY::SLOT_LogicalDriveGetConfiguration, m_Fake.Calls()[1].m_Slot);
  EXPECT_EQ(0, m_Fake.Calls()[1].m_Id.LogicalDriveID);

  // An object id that names no logical drive, a logical drive the plug-in
  // does not know, an unregistered member: 20000.
  EXPECT_EQ(20000, m_Api.GetCLogicalDriveCreationInfo(ID_D1, ld, req));
  EXPECT_EQ(20000, m_Api.GetCLogicalDriveCreationInfo(ID_LD1, ld, req));
  m_Fake.Calls().clear();
  PI::CLogicalDrive bad = HostDrive(40014, 300, 21002, {{ID_D1, ID_UNREGISTERED}});
  // Members are resolved before the existing configuration is read, so an unknown one costs no
  // plug-in call.
  EXPECT_EQ(20000, m_Api.GetCLogicalDriveCreationInfo(ID_LD0, bad, req));
  EXPECT_TRUE(m_Fake.Calls().empty());
}

// ---- Calls ------------------------------------------------------------------------------------

TEST_F(LogicalDrives, CreateCommitsAfterEveryDrive) {
  PI::COperation op(PI::_OPERATION_ID(50000));
  op.AddLogicalDrive(HostDrive(40009, 100, 21002, {{ID_D1, ID_D3}}));
  op.AddLogicalDrive(HostDrive(40007, 200, 21002, {{ID_D4}}));
  ASSERT_EQ(0, m_Api.AdapterCreateLogicalDrive(0, op));
  // Creations stay pending in the plug-in until a commit. The two drives share a single commit,
  // sent last, so they take effect together.
  EXPECT_EQ(1, m_Fake.m_CommitCount);
  EXPECT_EQ(0, m_Fake.m_CancelCount);
  EXPECT_EQ(2, m_Fake.CallCount(FAKELEGACY::SLOT_AdapterCreateLogicalDriveEx));
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterCommitConfiguration, m_Fake.Calls().back().m_Slot);
  EXPECT_EQ(0, m_Fake.Calls().back().m_Id.OperationID);
  EXPECT_TRUE(m_Fake.m_PendingCreations.empty());
  ASSERT_EQ(1u, m_Fake.Fixture().m_LogicalDrives.count({0, 1}));

  // An operation without logical drives is an error, not a successful call with nothing to do, and
  // it must not trigger a commit.
  PI::COperation none(PI::_OPERATION_ID(50000));
  m_Fake.Calls().clear();
  EXPECT_EQ(20000, m_Api.AdapterCreateLogicalDrive(0, none));
  EXPECT_TRUE(m_Fake.Calls().empty());
}

TEST_F(LogicalDrives, RefusedSecondDriveCancelsTheFirst) {
  int creates = 0;
  // Returning false lets the fake handle the call, returning true puts result in its place. The
  // counter advances on create calls alone, because the slot test comes first in the condition:
  // the first create passes and the second is refused.
  m_Fake.SetHook([&creates](int slot, CIdentificationInfo&, int& result) {
    if (slot != FAKELEGACY::SLOT_AdapterCreateLogicalDriveEx || ++creates < 2) return false;
    result = QUORPLUGIN::PE_INVALID_PARAMETER;
    return true;
  });
  PI::COperation op(PI::_OPERATION_ID(50000));
  op.AddLogicalDrive(HostDrive(40009, 100, 21002, {{ID_D1, ID_D3}}));
  op.AddLogicalDrive(HostDrive(40007, 200, 21002, {{ID_D4}}));
  // The caller gets the code mapped from the refused create, not the outcome of the cancel that
  // follows it.
  EXPECT_EQ(20006, m_Api.AdapterCreateLogicalDrive(0, op));
  EXPECT_EQ(1, m_Fake.m_CancelCount);
  EXPECT_EQ(0, m_Fake.m_CommitCount);
  EXPECT_TRUE(m_Fake.m_PendingCreations.empty());
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterCancelConfiguration, m_Fake.Calls().back().m_Slot);

  // A first drive refused leaves nothing pending to cancel.
  creates = 1;
  // With the counter set to 1, the next create brings it to 2 and is refused at once. The log is
  // cleared because it still holds the cancel of the first run.
  m_Fake.Calls().clear();
  EXPECT_EQ(20006, m_Api.AdapterCreateLogicalDrive(0, op));
  EXPECT_EQ(0, m_Fake.CallCount(FAKELEGACY::SLOT_AdapterCancelConfiguration));
  EXPECT_EQ(0, m_Fake.CallCount(FAKELEGACY::SLOT_AdapterCommitConfiguration));
}

TEST_F(LogicalDrives, DeleteCalls) {
  Load(LogicalDrive(0, {{1, 0, 100}}) + "," + LogicalDrive(1, {{3, 0, 100}}));
  ASSERT_EQ(0, m_Api.AdapterDeleteLastLogicalDrive(0));
  ASSERT_EQ(1u, m_Fake.Calls().size());
  EXPECT_EQ(FAKELEGACY::SLOT_AdapterDeleteLogicalDrive, m_Fake.Calls()[0].m_Slot);
  // The call carries logical drive number 0 although drive 1 is the one that goes: the plug-in
  // picks the last drive itself.
  EXPECT_EQ(0, m_Fake.Calls()[0].m_Id.LogicalDriveID);
  EXPECT_EQ(0u, m_Fake.Fixture().m_LogicalDrives.count({0, 1}));
  EXPECT_EQ(20008, m_Api.AdapterDeleteLastLogicalDrive(3));

  m_Fake.Calls().clear();
  // Deleting one particular drive is an operation, 8009, that the plug-in is asked to check before
  // it is executed. A failed check has to stop the call before the execute step.
  m_Fake.Fixture().m_LogicalDrives[{0, 0}].m_CheckResults[8009] = QUORPLUGIN::PE_LOGICALDRIVE_BUSY;
  EXPECT_NE(0, m_Api.DeleteLogicalDrive(0, 0));
  EXPECT_EQ(0, m_Fake.CallCount(FAKELEGACY::SLOT_LogicalDriveExecuteOperation));
  m_Fake.Fixture().m_LogicalDrives[{0, 0}].m_CheckResults.clear();
  ASSERT_EQ(0, m_Api.DeleteLogicalDrive(0, 0));
  ASSERT_EQ(1u, m_Fake.m_ExecutedOperations.size());
  EXPECT_EQ(8009, m_Fake.m_ExecutedOperations[0].second.OperationID);
  EXPECT_EQ(8009, m_Fake.Calls().back().m_Id.OperationID);
  EXPECT_EQ(0, m_Fake.Calls().back().m_Id.AdapterID);
}

TEST_F(LogicalDrives, ConfigurationRead) {
  Load(LogicalDrive(0, {{1, 0, 100}, {3, 0, 100}}));
  PI::CLogicalDrive ld;
  ASSERT_EQ(0, m_Api.GetLogicalDriveConfiguration(0, 0, ld));
  ASSERT_EQ(1, ld.GetContainerCount());
  EXPECT_EQ(2, ld.GetContainer(0).GetDriveCount());

  // Every legacy failure reads 20000 and leaves the record alone.
  PI::CLogicalDrive untouched;
  // The level serves as a marker that must still be there after the three failed reads.
  untouched.SetLevel(5);
  EXPECT_EQ(20000, m_Api.GetLogicalDriveConfiguration(0, 3, untouched));
  EXPECT_EQ(20000, m_Api.GetLogicalDriveConfiguration(9, 0, untouched));
  // The specific legacy code is not passed on: this read returns 20000 just as for an unknown
  // logical drive or adapter.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_LogicalDriveGetConfiguration] = QUORPLUGIN::PE_REBOOT_REQUIRED;
  EXPECT_EQ(20000, m_Api.GetLogicalDriveConfiguration(0, 0, untouched));
  EXPECT_EQ(5, untouched.GetLevel());
  EXPECT_EQ(0, untouched.GetContainerCount());
}

TEST_F(LogicalDrives, Migrate) {
  Load(LogicalDrive(0, {{1, 2048, 100 * MB}}));
  PI::COperation op(PI::_OPERATION_ID(50001));
  op.AddLogicalDrive(HostDrive(40009, 100, 21002, {{ID_D1, ID_D3}}));
  ASSERT_EQ(0, m_Api.MigrateLogicalDrive(0, 0, op));
  ASSERT_EQ(1u, m_Fake.m_Morphs.size());
  EXPECT_EQ(2012, m_Fake.m_Morphs[0].RaidLevel);
  // As in the reshape request, the start comes from the existing logical drive, here block 2048.
  EXPECT_EQ(2048u, m_Fake.m_Morphs[0].StartBlock);
  EXPECT_EQ(2, m_Fake.m_Morphs[0].DriveCount);
  EXPECT_EQ(FAKELEGACY::SLOT_LogicalDriveMorph, m_Fake.Calls().back().m_Slot);
  EXPECT_EQ(0, m_Fake.Calls().back().m_Id.LogicalDriveID);
  EXPECT_EQ(0, m_Fake.Calls().back().m_Id.OperationID);
  // A morph is a single direct call, so it needs no commit, unlike a create.
  EXPECT_EQ(0, m_Fake.m_CommitCount);

  // Unregistered logical drive, no drives in the operation, an unknown
  // member: 20000, and the plug-in is not asked.
  m_Fake.Calls().clear();
  // Logical drive 2 has no registered id, so the request cannot be built.
  EXPECT_EQ(20000, m_Api.MigrateLogicalDrive(0, 2, op));
  PI::COperation empty(PI::_OPERATION_ID(50001));
  EXPECT_EQ(20000, m_Api.MigrateLogicalDrive(0, 0, empty));
  PI::COperation bad(PI::_OPERATION_ID(50001));
  bad.AddLogicalDrive(HostDrive(40009, 100, 21002, {{ID_D1}}));
  // The unknown member sits in the second logical drive behind a valid one, so the operation's
  // drives have to be checked beyond the first.
  bad.AddLogicalDrive(HostDrive(40009, 100, 21002, {{ID_UNREGISTERED}}));
  EXPECT_EQ(20000, m_Api.MigrateLogicalDrive(0, 0, bad));
  EXPECT_TRUE(m_Fake.Calls().empty());

  // A refused morph returns its mapped code.
  m_Fake.Fixture().m_ForcedResults[FAKELEGACY::SLOT_LogicalDriveMorph] = QUORPLUGIN::PE_LOGICALDRIVE_BUSY;
  // The expected value is taken from the mapping itself, with the same code and object kind, so
  // this checks that the morph result goes through it and is not flattened to 20000.
  EXPECT_EQ(m_Api.GetPIErrorCode(QUORPLUGIN::PE_LOGICALDRIVE_BUSY, "LOGICALDRIVE"),
            m_Api.MigrateLogicalDrive(0, 0, op));
}

}  // namespace
