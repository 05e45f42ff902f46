// The driver class itself over the simulated driver: version validity, the
// nesting count, the major-number reading, the disk descriptions, and the
// table-like pieces: event types, message-text checks, splitting and texts.
#include <sys/sysmacros.h>

#include <cstring>

#include "Harnwick.h"
#include "hwio/hwio.h"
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

// The node takes the object's adapter id as its minor number.
TEST_F(Qs9Sim, SecondObjectMakesTheNodeWithMinorOne) {
  for (const char* state : {"missing", "regular_file", "wrong_major"}) {
    json s = standard_section(2);
    s["node"] = state;
    s["major"] = 77;
    Boot(s, false);
    {
      Harnwick hw(1);
      auto n = sys->node("/dev/zvkdev");
      ASSERT_TRUE(n.has_value()) << state;
      EXPECT_FALSE(n->block);
      EXPECT_EQ(major(n->rdev), 77u) << state;
      EXPECT_EQ(minor(n->rdev), 1u) << state;
      EXPECT_EQ(hw.GetNumOfController(), 2u) << state;
    }
    TearDown();  // the next state boots a fresh system
  }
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
  s["settings"] = {{"hot_spares", 1}};  // off: the lost member stays lost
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

TEST(MessageTexts, ReplacementsMustTakeTheSameArguments) {
  struct Case {
    const char* current;
    const char* builtin;
    bool kept;
  };
  const Case cases[] = {
      {"Array %d, offline", "Array %d, Status Offline", true},
      {"Array %x, offline", "Array %d, Status Offline", true},  // same width of argument
      {"%-5d%%!", "Array %d, Status Offline", true},
      {"Array %s", "Array %d, Status Offline", false},
      {"Array %d %d", "Array %d, Status Offline", false},
      {"Array", "Array %d, Status Offline", false},
      {"Array %ld", "Array %d, Status Offline", false},
      {"Array %*d", "Array %d, Status Offline", false},
      {"Array %d%n", "Array %d, Status Offline", false},
      {"C%d %s.%f", "Channel %d, %s.%f", true},
      {"C%d %s.%d", "Channel %d, %s.%f", false},
      {"Trailing %", "Crc Error!", false},
      {"Array %1 d", "Array %d, Status Offline", false},  // a flag after the width
      {"Array %1$d", "Array %d, Status Offline", false},
      {"Array %08.3d", "Array %d, Status Offline", true},
      {nullptr, "Crc Error!", false},
  };
  for (const Case& c : cases) {
    const char* got = qs9::CheckedText(c.current, c.builtin);
    EXPECT_EQ(got, c.kept ? c.current : c.builtin) << (c.current ? c.current : "(null)");
  }
}

TEST(EventTypes, FromTheDriverCode) {
  struct Case {
    uint32_t code;
    int16_t migration;
    int type;
  };
  const Case cases[] = {
      {0x80000004, 0, 0},  {0x80000100, 0, 1},  {0x80000103, 0, 1},  {0x80000101, 0, 2},  {0x80000104, 0, 3},
      {0x40000001, 0, 4},  {0x50000001, 0, 5},  {0x80000105, 0, 7},  {0x80000204, 0, 7},  {0x80000206, 0, 8},
      {0x80000205, 0, 9},  {0x80000200, 0, 10}, {0x80000201, 0, 11}, {0x80000207, 0, 13}, {0x80000102, 0, 14},
      {0x80000202, 0, 15}, {0x80000203, 0, 16}, {0x80000401, 0, 17}, {0x80000401, 2, 17}, {0x80000401, 1, 32},
      {0x80000208, 0, 18}, {0x80000209, 0, 19}, {0x8000020B, 0, 20}, {0x8000020C, 0, 21}, {0x8000020D, 0, 22},
      {0x8000020E, 0, 23}, {0x8000020F, 0, 24}, {0x80000210, 0, 25}, {0x80000211, 0, 26}, {0x80000213, 0, 27},
      {0x80000214, 0, 28}, {0x80000400, 0, 31}, {0x80000500, 0, 33}, {0x80000215, 0, -1}, {0x80000216, 0, -1},
      {0x40000002, 0, -1}, {0x50000002, 0, -1}, {0x8000020A, 0, -1}, {0x80000303, 0, -1}, {0x80000001, 0, -1},
      {0, 0, -1},          {0xFFFFFFFF, 0, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(Harnwick::RaidTypeToApiTypeEvent(c.code, c.migration, 0), c.type) << std::hex << c.code;
}

TEST(SeperateString, SplitsIntoEntriesAndKeepsTheRest) {
  char text[64] = "alpha,beta,,gamma";
  char dest[4][256] = {};
  EXPECT_EQ(Harnwick::SeperateString(text, ',', dest, 4), 3);
  EXPECT_STREQ(dest[0], "alpha");
  EXPECT_STREQ(dest[1], "beta");
  EXPECT_STREQ(dest[2], "");
  EXPECT_STREQ(text, "gamma");
  // Never more pieces than the caller has room for.
  char many[64] = "a=b=c=d";
  char two[2][256] = {};
  EXPECT_EQ(Harnwick::SeperateString(many, '=', two, 2), 2);
  EXPECT_STREQ(two[1], "b");
  EXPECT_STREQ(many, "c=d");
  // A piece longer than an entry is cut to the entry.
  std::string longer(300, 'x');
  longer += ";rest";
  std::vector<char> buf(longer.begin(), longer.end());
  buf.push_back(0);
  char one[1][256] = {};
  EXPECT_EQ(Harnwick::SeperateString(buf.data(), ';', one, 1), 1);
  EXPECT_EQ(std::string(one[0], 256), std::string(256, 'x'));
  EXPECT_STREQ(buf.data(), "rest");
  EXPECT_EQ(Harnwick::SeperateString(nullptr, ';', one, 1), 0);
}

TEST(EnclosureTexts, TypeFanAndTemperature) {
  EXPECT_EQ(Harnwick::EnclosureTypeStr(0), "Universal");
  EXPECT_EQ(Harnwick::EnclosureTypeStr(1), "Corvix 66");
  EXPECT_EQ(Harnwick::EnclosureTypeStr(16), "Veltron OEM");
  EXPECT_EQ(Harnwick::EnclosureTypeStr(17), "Maxibay");
  EXPECT_EQ(Harnwick::EnclosureTypeStr(2), "None");
  EXPECT_EQ(Harnwick::FanStatusStr(-2), "No H/W Present");
  EXPECT_EQ(Harnwick::FanStatusStr(1), "Wroking");
  EXPECT_EQ(Harnwick::FanStatusStr(3000), "Wroking (Rpm = 3000)");
  EXPECT_EQ(Harnwick::FanStatusStr(0), "Error");
  EXPECT_EQ(Harnwick::FanStatusStr(-1), "Error");
  EXPECT_EQ(Harnwick::TemperatureStr(-2), "No H/W Present");
  EXPECT_EQ(Harnwick::TemperatureStr(101), "F:{123.4},C:{50.5}");
  EXPECT_EQ(Harnwick::TemperatureStr(0), "F:{32.5},C:{0.0}");
  EXPECT_EQ(Harnwick::TemperatureStr(-5), "");
}

TEST_F(Qs9Sim, PlainDriverCommands) {
  Boot(standard_section(), false);
  Harnwick hw(0);
  EXPECT_EQ(hw.TestIoctl(), 1u);
  auto r = Requests(0x4052);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(Word(r[0].request, 0), 0x80000001u);
  EXPECT_EQ(Word(r[0].request, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hw.ResetHDInfo(), 1u);
  EXPECT_EQ(Word(Requests(0x4045).at(0).request, 0), 0xFFFFFFFFu);
  EXPECT_EQ(hw.GetHardwareType(0), 0x150u);
  EXPECT_EQ(hw.SwapBoxPowerOnOff(0, 0, false), -1);  // no box on channel 0 of this adapter
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  EXPECT_EQ(hw.TestIoctl(), 255u);
  EXPECT_EQ(hw.ClearLog(), 255u);
  EXPECT_EQ(hw.CheckBusy(), 255u);
  EXPECT_EQ(hw.GetHardwareType(0), 255u);
  EXPECT_EQ(hw.GetEnclosureType(0, 0), 0);
  EXPECT_EQ(hw.ZOTIdentifyDrive(0, 0), 0);
  bool failed = false;
  EXPECT_EQ(hw.GetDimmSize(0, &failed), 255u);
  EXPECT_TRUE(failed);
  uint32_t n = 5;
  EXPECT_EQ(hw.GetEventCount(&n), 0);
  EXPECT_EQ(n, 0u);
  hwio::clear_faults();
}

TEST_F(Qs9Sim, ErrorStringWithoutOutputs) {
  Boot(standard_section(), false);
  Harnwick hw(0);
  qs9::LOGEVENT ev{};
  ev.id = 0x80000207;
  ev.ParamList[1] = 3;
  EXPECT_EQ(hw.GetErrorString(&ev, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  char text[qs9::kEventTextSize] = "x";
  EXPECT_EQ(hw.GetErrorString(nullptr, nullptr, text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace qs9test
