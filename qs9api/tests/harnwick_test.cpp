// The driver class itself over the simulated driver: version validity, the
// nesting count, the major-number reading and the disk descriptions.
#include <cstring>

#include "Harnwick.h"
#include "qs9sim_fixture.h"

namespace qs9test {
namespace {

using qs9::DISKBLOCKINFO;
using qs9::Harnwick;

struct VersionCase {
  int major, minor, beta;
  uint32_t err;
};

class VersionTable : public Qs9Sim, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTable, IsValidChecksTheDriverVersion) {
  json s = standard_section();
  s["version"] = {{"major", GetParam().major}, {"minor", GetParam().minor}, {"beta", GetParam().beta}};
  Boot(s, false);
  Harnwick hw(0);
  char text[256] = "unchanged";
  EXPECT_EQ(hw.IsValid(text), GetParam().err);
  if (GetParam().err == qs9::kErrOldDriver)
    EXPECT_STREQ(text, "This version of HwCheck utility require driver version 1.11 or later.");
  else
    EXPECT_STREQ(text, "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTable,
                         ::testing::Values(VersionCase{1, 11, 0, 0}, VersionCase{1, 11, 7, 0},
                                           VersionCase{1, 10, 0, qs9::kErrOldDriver}, VersionCase{2, 0, 0, 0},
                                           VersionCase{0, 99, 0, qs9::kErrOldDriver}));

TEST_F(Qs9Sim, IsValidWithoutDriver) {
  json s = standard_section();
  s["proc_line"] = false;
  Boot(s, false);
  Harnwick hw(0);
  char text[256] = "";
  EXPECT_EQ(hw.IsValid(text), qs9::kErrNoDriver);
  EXPECT_STREQ(text, "Harnwick controller or driver not found.");
  EXPECT_NE(hw.m_ulFlag & qs9::kFlagDeviceMissing, 0u);
  EXPECT_EQ(hw.GetNumOfController(), 0u);
}

TEST_F(Qs9Sim, NestedOpenAndClose) {
  Boot(standard_section(), false);
  Harnwick hw(0);
  int opens = model().opens();
  int d1 = hw.OpenHarnwick();
  int d2 = hw.OpenHarnwick();
  ASSERT_NE(d1, -1);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(hw.m_hCount, 1);
  EXPECT_EQ(hw.CloseHarnwick(d2), 1);
  EXPECT_EQ(hw.m_hDevice, d1);
  EXPECT_EQ(hw.CloseHarnwick(d1), 0);
  EXPECT_EQ(hw.m_hDevice, -1);
  EXPECT_EQ(model().opens() - opens, 1);
  EXPECT_EQ(sys->open_device_fds(), 0u);
  EXPECT_EQ(hw.HarnwickIoControl(-1, 0x4002, nullptr), -1);
}

TEST_F(Qs9Sim, AdapterIdOutsideZeroAndOneHasNoDevice) {
  Boot(standard_section(), false);
  Harnwick hw(2);
  EXPECT_EQ(hw.OpenHarnwick(), -1);
}

TEST(AscToInt, Digits) {
  EXPECT_EQ(Harnwick::AscToInt("254", 3), 254);
  EXPECT_EQ(Harnwick::AscToInt(" 42", 3), -1);
  EXPECT_EQ(Harnwick::AscToInt("1234", -1), 1234);
  EXPECT_EQ(Harnwick::AscToInt("12a", -1), -1);
}

TEST_F(Qs9Sim, ArrayReplyWithoutServedWordLeavesTheCache) {
  Boot(standard_section(), false);
  sim::IoctlFault f;
  f.code = 0x4004;
  f.kind = sim::IoctlFault::Kind::Short;
  f.keep = 0;
  f.persistent = true;
  sys->inject_ioctl_fault(f);
  Harnwick hw(0);
  EXPECT_EQ(hw.NumOfArray, qs9::kUnknownCount);
  for (auto& a : hw.ArrayDef) EXPECT_EQ(a.blFlag, 0);
}

TEST_F(Qs9Sim, OneControllerLeavesTheSecondObjectWithoutDisks) {
  Boot(standard_section(), false);
  Harnwick hw1(1);
  EXPECT_EQ(hw1.GetNumOfDiskBlock(-1), 0u);
  Harnwick hw0(0);
  EXPECT_EQ(hw0.GetNumOfDiskBlock(-1), 8u);
}

TEST_F(Qs9Sim, DiskDescriptionFromIdentifyData) {
  json s = standard_section();
  s["adapters"][0]["disks"][2]["model"] = "PADDED MODEL";  // device 2: channel 1, position 0
  s["adapters"][0]["disks"][2]["serial"] = "  S123";
  s["adapters"][0]["disks"][2]["sectors"] = 156301488;
  Boot(s, false);
  Harnwick hw(0);
  DISKBLOCKINFO di;
  ASSERT_EQ(hw.GetDiskBlock(1, 0, &di, 0xFFFFFFFF), 1);
  EXPECT_STREQ(di.Name, "PADDED MODEL");
  EXPECT_EQ(std::string(di.SerialNumber, 6), "  S123");
  EXPECT_EQ(di.Status, 2u);
  EXPECT_EQ(di.bArray, 0);
  EXPECT_EQ(di.bStrmFlag, 3);
  EXPECT_EQ(di.NumberOfHeads, 16);
  EXPECT_EQ(di.SectorsPerTrack, 63);
  EXPECT_EQ(di.NumberOfCylinders, 156301488u / 16 / 63);  // above 16382: from the LBA count
  EXPECT_EQ(di.UDMAMode, 5);
  EXPECT_EQ(di.DmaCycleTimingMode, 2);
  EXPECT_STREQ(hw.GetDiskBlockString(2), "PADDED MODEL ( 2, )");
  EXPECT_STREQ(hw.GetDiskBlockString(16), "");
  // Block form and member form reach the same disk.
  DISKBLOCKINFO b;
  ASSERT_EQ(hw.GetDiskBlock(2, &b), 1);
  EXPECT_EQ(std::memcmp(&b, &di, sizeof di), 0);
  ASSERT_EQ(hw.GetDiskBlock(0, 1, &b), 1);
  EXPECT_EQ(b.bCh, 1);
  EXPECT_EQ(b.bID, 0);
  // The free disk.
  ASSERT_EQ(hw.GetDiskBlock(1, 1, &di, 0xFFFFFFFF), 1);
  EXPECT_EQ(di.Status, 4u);
  EXPECT_EQ(di.bArray, 4);
  // Outside the adapter.
  EXPECT_EQ(hw.GetDiskBlock(4, 0, &di, 0xFFFFFFFF), 0);
  EXPECT_EQ(hw.GetDiskBlock(0, 0, &di, 1), 0);
}

TEST_F(Qs9Sim, UnusableMemberIsShownAsUnknown) {
  json s = standard_section();
  s["settings"] = {{"hot_spares", 0}};
  Boot(s, false);
  model().pull_disk(2);
  Harnwick hw(0);
  DISKBLOCKINFO di;
  EXPECT_EQ(hw.GetDiskBlock(0, 1, &di), 0);
  EXPECT_STREQ(di.Name, "???");
  EXPECT_EQ(di.Status, 3u);
  EXPECT_EQ(hw.HasError(), 1);
}

TEST_F(Qs9Sim, SecondControllerDisksComeFromItsDriverChannels) {
  Boot(standard_section(2), false);
  Harnwick hw(1);
  DISKBLOCKINFO di;
  ASSERT_EQ(hw.GetDiskBlock(0, 0, &di, 0xFFFFFFFF), 1);
  EXPECT_EQ(di.bAdapter, 1);
  EXPECT_EQ(hw.blkDisk[8].bCh, 4);
  EXPECT_STREQ(hw.GetDiskBlockString(8), "SIMDISK A40 ( 1, )");
}

}  // namespace
}  // namespace qs9test
