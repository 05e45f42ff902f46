// The plug-in object's helpers, reached directly (the plug-in's objects are
// linked into this program): settings file, schedule, value conversions,
// model table, snapshot records, and the scan's size and text helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "sim/vormlib_family.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace {

using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;
using nlohmann::json;

// Boot() hands the same folder to the simulation as procdir. The two strings must agree, or the
// tests would write the settings file where the plug-in does not look.
const char* const kIniPath = "/opt/vzhost/bin/DWYVormLib.ini";

// Fixture that owns one plug-in object over a simulated system holding just the vormlib family.
// The object is only constructed here: no provider call is made, so a test that needs the library
// has to initialize it itself.
class VormInternals : public vztest::SimTest {
 protected:
  // Writes the settings file after the system exists and before the plug-in object does. An empty
  // ini writes no file at all, rather than an empty one, and the tests for a missing file depend
  // on that.
  void Boot(const std::string& ini = "", const json& vormlib = json::object()) {
    json scenario = {{"procdir", "/opt/vzhost/bin"}, {"families", {{"vormlib", vormlib}}}};
    ASSERT_TRUE(m_Sim.Boot(scenario));
    if (!ini.empty()) m_Sim.System().write_file(kIniPath, ini);
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
  }
  // A missing file and an empty file both come back as an empty string, so compare with real
  // content when the difference matters.
  std::string Ini() { return m_Sim.System().exists(kIniPath) ? m_Sim.System().read_file(kIniPath) : ""; }
  // The plug-in goes first, while the simulated system it works on still stands. One test also
  // calls this by hand between its rounds, so a repeated call must stay harmless.
  void TearDown() override {
    m_Plugin.reset();
    SimTest::TearDown();
  }
  std::unique_ptr<IQUORAPI_IMPL> m_Plugin;
};

TEST_F(VormInternals, SettingsReadWithFallbackAndDefaults) {
  Boot(
      "[DefaultConfig]\nWriteCache=Enabled\n[Config.1]\nreadahead=DISABLED\nSystemAlarm=enabled\n"
      "[Config.2]\nReadAhead=yes\n");
  // Result 0 comes with a stored value. Result 15 must leave the output alone, which is why those
  // rows expect the starting value of -1.
  struct Row {
    unsigned adapter;
    const char* key;
    int result, value;
  } rows[] = {
      {3, "WriteCache", 0, 2205},                               // no section: DefaultConfig
      {3, "ReadAhead", 0, 2205},                                // nowhere: default
      {3, "SystemAlarm", 0, 2206},                              // nowhere: default
      {1, "ReadAhead", 0, 2206},                                // any case of key and value
      {1, "systemalarm", 0, 2205}, {1, "WriteCache", 0, 2205},  // the section lacks it: DefaultConfig
      {2, "ReadAhead", 15, -1},                                 // not a value word
      {0, "foo", 15, -1},                                       // unknown key
  };
  // The value is reset for each row; otherwise a refused key could show the answer of the row
  // before it.
  for (const Row& r : rows) {
    int value = -1;
    EXPECT_EQ(r.result, m_Plugin->GetConfigValue(r.adapter, r.key, value)) << r.adapter << " " << r.key;
    EXPECT_EQ(r.value, value) << r.adapter << " " << r.key;
  }
}

TEST_F(VormInternals, SettingsWithoutAFile) {
  Boot();
  int value = 0;
  // ReadAhead is the one setting whose default is 2205; the other two default to 2206, so one
  // shared default would fail here.
  for (auto [key, expected] :
       {std::pair<const char*, int>{"ReadAhead", 2205}, {"WriteCache", 2206}, {"SystemAlarm", 2206}}) {
    EXPECT_EQ(0, m_Plugin->GetConfigValue(0, key, value));
    EXPECT_EQ(expected, value) << key;
  }
}

// Every scan reads three settings; with no file, which is how most systems
// run, they are the defaults and nothing is opened for them.
TEST_F(VormInternals, SettingsWithoutAFileOpenNothing) {
  Boot();
  // Booting may already have opened files, so the count is taken now and compared for equality
  // later, not checked against zero.
  const unsigned long opens = hwio::call_count("open");
  int value = 0;
  EXPECT_EQ(0, m_Plugin->GetConfigValue(0, "WriteCache", value));
  EXPECT_EQ(2206, value);
  EXPECT_EQ(opens, hwio::call_count("open"));
}

// A settings path that holds no readable file gives the defaults.
TEST_F(VormInternals, SettingsFileThatCannotBeRead) {
  // Three ways to be unreadable: 0 puts a folder at the path, EACCES makes the open fail, and EIO
  // lets the open succeed and fails the read.
  for (int fault : {0, EACCES, EIO}) {
    SCOPED_TRACE(fault);
    // The file holds the opposite of each default, so a value that slipped through from it would
    // be noticed. The folder case passes an empty string, which keeps the name free for make_dir.
    Boot(fault != 0 ? "[DefaultConfig]\nReadAhead=Disabled\nWriteCache=Enabled\nSystemAlarm=Enabled\n" : "");
    if (fault == 0)
      m_Sim.System().make_dir(kIniPath);  // a folder under the name
    else
      ASSERT_TRUE(sim::System::inject_hwio_fault(fault == EACCES ? "open" : "read", 0, fault, true));
    for (auto [key, expected] :
         {std::pair<const char*, int>{"ReadAhead", 2205}, {"WriteCache", 2206}, {"SystemAlarm", 2206}}) {
      int value = 0;
      EXPECT_EQ(0, m_Plugin->GetConfigValue(0, key, value));
      EXPECT_EQ(expected, value) << key;
    }
    // With the fault gone, the same plug-in object must see WriteCache=Enabled (2205). Defaults
    // handed out during a failure may therefore not be remembered. The folder is still in place in
    // round 0, so that round keeps 2206.
    hwio::clear_faults();
    int value = 0;
    EXPECT_EQ(0, m_Plugin->GetConfigValue(0, "WriteCache", value));
    EXPECT_EQ(fault != 0 ? 2205 : 2206, value);
    // Each round boots a fresh system, so the current one has to be taken down inside the loop.
    TearDown();
  }
}

TEST_F(VormInternals, SettingsWritten) {
  Boot("[Config.1]\nReadAhead=Enabled\n");
  // The key is matched in any case but written in its fixed spelling, and it joins the existing
  // section behind the key already there.
  EXPECT_EQ(0, m_Plugin->SetConfigValue(1, "systemalarm", 2205));
  EXPECT_THAT(Ini(), ::testing::HasSubstr("[Config.1]\nReadAhead=Enabled\nSystemAlarm=Enabled\n"));
  // Adapter 4 has no section yet, so the write has to create one.
  EXPECT_EQ(0, m_Plugin->SetConfigValue(4, "WRITECACHE", 2206));
  EXPECT_THAT(Ini(), ::testing::HasSubstr("[Config.4]\nWriteCache=Disabled\n"));
  // Neither a value that is no setting word (7) nor an unknown key may touch the file, so its
  // whole text is compared before and after.
  const std::string before = Ini();
  EXPECT_EQ(15, m_Plugin->SetConfigValue(1, "systemalarm", 7));
  EXPECT_EQ(15, m_Plugin->SetConfigValue(1, "foo", 2205));
  EXPECT_EQ(before, Ini());
  EXPECT_FALSE(m_Sim.System().exists(std::string(kIniPath) + ".lck"));
}

TEST_F(VormInternals, SettingsWritersSideBySideKeepEveryKey) {
  // Eight processes set an adapter each while the file does not exist yet.
  Boot();
  // All eight calls write different sections of one file, so each must read what the others stored
  // before it replaces the file. The comma in the last callback makes it return true whatever the
  // pause does.
  std::vector<int> rc = vztest::RunSideBySide(
      8, [&](int i) { return m_Plugin->SetConfigValue(unsigned(i), "ReadAhead", 2206); },
      [](int) { return vztest::PauseBeforeLockingAMissingFile(100), true; });
  EXPECT_EQ(rc, std::vector<int>(8, 0));
  // A lost update cannot hide: ReadAhead defaults to 2205, so an adapter whose section was
  // overwritten would read 2205 and not the 2206 it stored.
  for (unsigned a = 0; a < 8; ++a) {
    int value = 0;
    EXPECT_EQ(0, m_Plugin->GetConfigValue(a, "ReadAhead", value));
    EXPECT_EQ(2206, value) << "adapter " << a << " in\n" << Ini();
  }
}

TEST_F(VormInternals, SettingsFileMadeByTheFirstWrite) {
  Boot();
  // The comparison below covers the entire file, so a first write may add neither a heading nor
  // sections for other adapters.
  EXPECT_EQ(0, m_Plugin->SetConfigValue(0, "ReadAhead", 2206));
  EXPECT_EQ("[Config.0]\nReadAhead=Disabled\n", Ini());
}

TEST_F(VormInternals, AFailedWriteIsReported) {
  Boot("[Config.0]\nReadAhead=Enabled\n");
  // The folder refuses every new file (read-only file system).
  ASSERT_TRUE(sim::System::inject_hwio_fault("open", 0, EROFS, true));
  EXPECT_EQ(15, m_Plugin->SetConfigValue(0, "ReadAhead", 2206));
  hwio::clear_faults();
  EXPECT_EQ("[Config.0]\nReadAhead=Enabled\n", Ini());
  EXPECT_FALSE(m_Sim.System().exists(std::string(kIniPath) + ".lck"));
}

TEST_F(VormInternals, AFailedReplaceLeavesTheFileAndNoLock) {
  Boot("[Config.0]\nReadAhead=Enabled\n");
  // The new text reaches the settings file through a rename, so failing that call stops the update
  // at its last step. The old content must survive, and the lock must be released on this path
  // too.
  ASSERT_TRUE(sim::System::inject_hwio_fault("rename", 0, EIO, true));
  EXPECT_EQ(15, m_Plugin->SetConfigValue(0, "ReadAhead", 2206));
  hwio::clear_faults();
  EXPECT_EQ("[Config.0]\nReadAhead=Enabled\n", Ini());
  EXPECT_FALSE(m_Sim.System().exists(std::string(kIniPath) + ".lck"));
}

TEST(VormSchedule, DailyCheckTimes) {
  // 2006-01-01 10:00:00.250 UTC; the simulated system's zone is UTC here.
  const uint64_t now = 1136109600250ull;
  // The moment now lies 36000250 ms after this midnight, which is 10 hours and 250 ms.
  const uint64_t midnight = 1136073600000ull;
  // A due time of 0 means that the text is no valid time of day. For 7:30 the offset is 7 *
  // 3600000 + 30 * 60000 = 27000000 ms; that is before 10:00, so one day of 86400000 ms is added.
  struct Row {
    const char* text;
    uint64_t due;
  } rows[] = {
      {"--", 0},
      {"24:00", 0},
      {"7:60", 0},
      {"-1:30", 0},
      {"0730", 0},
      {"7:", 0},
      {"a:30", 0},
      {"", 0},
      {"0:0", midnight + 86400000ull},  // midnight has passed: tomorrow
      {"7:30", midnight + 86400000ull + 27000000ull},
      {"23:59", midnight + 86340000ull},  // later today
  };
  vztest::Simulation sim;
  ASSERT_TRUE(sim.Boot({{"clock", {{"utc_offset_minutes", 0}}}}));
  for (const Row& r : rows) EXPECT_EQ(r.due, NAMESPACE_DWYVormLib::ScheduleTime(r.text, now)) << r.text;
  // A moment equal to now stays today.
  EXPECT_EQ(midnight + 36000000ull, NAMESPACE_DWYVormLib::ScheduleTime("10:00", midnight + 36000000ull));
}

TEST_F(VormInternals, NVRAMLogFileAndSchedulePaths) {
  // An ending of xml is kept and anything else gets .xml appended. The match is case-sensitive, so
  // a.XML becomes a.XML.xml, and the bare name xml counts as having the ending.
  struct Row {
    const char* name;
    const char* path;
  } rows[] = {
      {"NVRAM.xml", "/web/public/NVRAM.xml"}, {"log", "/web/public/log.xml"}, {"a.XML", "/web/public/a.XML.xml"},
      {"/var/log/nv", "/var/log/nv.xml"},     {"xml", "/web/public/xml"},
  };
  Boot();
  // The process folder as the seam reports it: <sandbox>/opt/vzhost/bin.
  std::string base = m_Sim.System().procdir();
  // Cuts the last folder, bin, because relative names resolve beside it: /opt/vzhost/web/public
  // and not /opt/vzhost/bin/web.
  base.erase(base.rfind('/'));
  for (const Row& r : rows) {
    std::string path;
    EXPECT_EQ(0, m_Plugin->GetAbsolutePath(NAMESPACE_DWYVormLib::NVRAMLogName(r.name), path));
    // A second letter of v marks the /var row, whose path is absolute and must come back without
    // the base in front.
    EXPECT_EQ(r.path[0] == '/' && r.path[1] == 'v' ? std::string(r.path) : base + r.path, path) << r.name;
  }
}

TEST(VormConversions, RaidLevelsAndStripeSizes) {
  IQUORAPI_IMPL p;
  struct Row {
    unsigned legacy;
    int vormlib, spy;  // -1: refused
  };
  // Several legacy levels share one library value (2012, 2013 and 2021 all give 1), so the
  // conversion cannot be reversed. The spy server tells 2012 and 2021 apart and refuses most of
  // the others.
  const Row levels[] = {{2010, 0, 1}, {2012, 1, 2},  {2013, 1, -1},  {2015, 3, -1}, {2017, 5, -1},
                        {2021, 1, 3}, {2022, 5, -1}, {2011, -1, -1}, {0, -1, -1}};
  // The library counts steps while the spy value doubles with each: step n gives 2 to the power n
  // - 2, so step 5 gives 8 and step 9 gives 128. Step 1 would be a half, and is refused.
  const Row stripes[] = {{2093, 1, -1}, {2094, 2, 1},  {2095, 3, 2},  {2096, 4, 4},   {2097, 5, 8},
                         {2098, 6, 16}, {2099, 7, 32}, {2100, 8, 64}, {2101, 9, 128}, {2102, -1, -1}};
  // Takes a member function pointer so that one check serves four converters. The 777 proves that
  // a refusal (6) leaves the caller's variable untouched.
  auto check = [](const Row& r, int (IQUORAPI_IMPL::*fn)(unsigned, unsigned&), IQUORAPI_IMPL& obj, int expected) {
    unsigned out = 777;
    EXPECT_EQ(expected < 0 ? 6 : 0, (obj.*fn)(r.legacy, out)) << r.legacy;
    EXPECT_EQ(expected < 0 ? 777u : unsigned(expected), out) << r.legacy;
  };
  for (const Row& r : levels) {
    check(r, &IQUORAPI_IMPL::A2MRaidLevelVormLib, p, r.vormlib);
    check(r, &IQUORAPI_IMPL::A2MRaidLevelTalk2Spy, p, r.spy);
  }
  for (const Row& r : stripes) {
    check(r, &IQUORAPI_IMPL::A2MStripeSizeVormLib, p, r.vormlib);
    check(r, &IQUORAPI_IMPL::A2MStripeSizeTalk2Spy, p, r.spy);
  }
}

TEST(VormConversions, TranslateVersion) {
  IQUORAPI_IMPL p;
  // The text is read as hex pairs from the right and padded with zeros on the left; 0A0B gives 10
  // and 11 in decimal. A pair with a character that is not hex counts as 0, so G1 turns into 00.
  const std::pair<std::string, std::string> rows[] = {
      {"1020304", "01.02.03.04"},      {"0A0B", "00.00.10.11"},
      {"010203G1", "01.02.03.00"},     {"", "00.00.00.00"},
      {"FFFFFFFF", "255.255.255.255"}, {"ABCDEF0102030405", "02.03.04.05"},  // longer: the last eight count
      {"xx1020304", "00.02.03.04"}};
  for (const auto& r : rows) {
    std::string text = r.first;
    EXPECT_EQ(0, p.TranslateVersion(text));
    EXPECT_EQ(r.second, text) << r.first;
  }
}

TEST_F(VormInternals, ProgressFromTheDrivePage) {
  Boot("", {{"adapters", {json::object()}}});
  ASSERT_EQ(0, m_Plugin->Library().Initialize());
  // Percent is (position - start) * 100 / length: (1250 - 1000) * 100 / 500 = 50. Each kind reads
  // its position at its own offset. Outside the range, 2143 stops at 100 while 2155 leaves the
  // value alone. The UINT64_MAX row would wrap if the product were formed in 64 bits.
  struct Row {
    int kind;
    size_t offset;
    uint64_t position;
    uint64_t start, length;
    unsigned expected;  // 999: the caller's value stays
  } rows[] = {{2143, 216, 999, 1000, 500, 0},
              {2143, 216, 1250, 1000, 500, 50},
              {2143, 216, 1500, 1000, 500, 100},
              {2143, 216, 1501, 1000, 500, 100},
              {2153, 232, 1100, 1000, 500, 20},
              {2154, 208, 1400, 1000, 500, 80},
              {2156, 208, 1000, 1000, 500, 0},
              {2155, 240, 1600, 1000, 500, 999},
              {2155, 240, 900, 1000, 500, 999},
              {2143, 216, 1000, 1000, 0, 0},
              {2143, 216, 1001, 1000, 0, 100},
              {2154, 208, 7, 0, 0, 999},
              {2143, 216, UINT64_MAX, 0, UINT64_MAX, 100},
              {4711, 0, 0, 0, 500, 0}};
  for (const Row& r : rows) {
    // A new zeroed page for each row keeps a position stored at another kind's offset from
    // lingering.
    std::vector<uint8_t> page(512, 0);
    vormlib::PutU64(page.data(), r.offset, r.position);
    m_Sim.Family<simvormlib::VormFamily>("vormlib")->model().set_drive_page(0, 1, 3, page);
    unsigned percent = 999;
    EXPECT_EQ(0, m_Plugin->ProgressVormLib(0, 1, 3, 0, r.start, r.length, r.kind, percent));
    EXPECT_EQ(r.expected, percent) << r.kind << " at " << r.position;
  }
  // The firmware command fails: 3, the value stays.
  simvormlib::VormFault f;
  f.raw_command = 200;
  f.sub_command = 5;
  f.status = 0x21;
  m_Sim.Family<simvormlib::VormFamily>("vormlib")->model().add_fault(f);
  unsigned percent = 42;
  EXPECT_EQ(3, m_Plugin->ProgressVormLib(0, 1, 3, 0, 1000, 500, 2143, percent));
  EXPECT_EQ(42u, percent);
  // The failed command is logged as well, so the last entry shows what was sent: channel 1 and
  // target 3 in the first two parameters, and a 512-byte page.
  std::vector<simvormlib::VormRequest> log = m_Sim.Family<simvormlib::VormFamily>("vormlib")->model().log();
  ASSERT_FALSE(log.empty());
  const VormRawCommand* raw = reinterpret_cast<const VormRawCommand*>(log.back().request.data());
  EXPECT_EQ(1u, raw->params[0]);
  EXPECT_EQ(3u, raw->params[1]);
  EXPECT_EQ(512u, raw->dataLength);
  EXPECT_EQ(1u, raw->direction);
}

TEST(VormModels, NamesAndCapabilities) {
  using NAMESPACE_DWYVormLib::GetCapabilities;
  using NAMESPACE_DWYVormLib::GetControllerName;
  for (unsigned t : {0x1034u, 0x1040u, 0x1073u}) {
    EXPECT_STREQ("ICH5R", GetControllerName(t));
    EXPECT_EQ(0x10208020u, GetCapabilities(t));
  }
  EXPECT_STREQ("ICH7R", GetControllerName(0x1085));
  EXPECT_EQ(0x102000B0u, GetCapabilities(0x1085));
  // An unlisted controller still yields printable text and an empty capability word, not a null
  // pointer.
  EXPECT_STREQ("Unknown", GetControllerName(0xDEAD));
  EXPECT_EQ(0u, GetCapabilities(0xDEAD));
  for (unsigned t : {1304u, 1312u, 1328u, 1329u, 1330u, 4197u})
    EXPECT_NE(0u, GetCapabilities(t) & NAMESPACE_DWYVormLib::CAP_BREVIX) << t;
  // Exactly one kind per listed controller.
  for (unsigned t : {1296u, 1304u, 4198u, 0x2110u, 0x2131u, 0x105Cu}) {
    // The mask covers three bits, and only a word with exactly one of them set equals one of the
    // three values; 0x60000000, for example, would fail.
    uint32_t kind = GetCapabilities(t) & 0x70000000u;
    EXPECT_TRUE(kind == 0x40000000u || kind == 0x20000000u || kind == 0x10000000u) << t;
  }
}

TEST(VormScanHelpers, CoerceSize) {
  IQUORAPI_IMPL p;
  // Sizes round down in steps that grow with the size: 4194303 becomes 20 * 204800 = 4096000, and
  // 4294967295 becomes 7 * 585728000 = 4100096000. Anything under the first step gives 0.
  const std::pair<unsigned, unsigned> rows[] = {{0, 0},
                                                {204799, 0},
                                                {204800, 204800},
                                                {4194303, 4096000},
                                                {4194304, 4194304},
                                                {8386559, 4194304},
                                                {585728000, 585728000},
                                                {1171455999, 585728000},
                                                {4294967295u, 4100096000u}};
  for (const auto& r : rows) EXPECT_EQ(r.second, p.IME_CoerceSize(r.first)) << r.first;
}

TEST(VormScanHelpers, Trim) {
  IQUORAPI_IMPL p;
  const struct {
    const char* in;
    unsigned length;
    const char* out;
  } rows[] = {{"  ab  ", 10, "ab"}, {"abcdef", 3, "abc"}, {"    ", 10, ""}, {"", 5, ""}, {" a b ", 4, "a b"}};
  for (const auto& r : rows) {
    // Trim works in place, so the literal is copied to a writable buffer. The length cuts before
    // the blanks go: four characters of " a b " leave "a b".
    char text[32];
    snprintf(text, sizeof(text), "%s", r.in);
    EXPECT_EQ(0, p.Trim(text, r.length));
    EXPECT_STREQ(r.out, text) << '"' << r.in << '"';
  }
}

TEST(VormRecords, DriveCopiesWithAndWithoutEnclosure) {
  using NAMESPACE_DWYVormLib::PhysicalDriveInfo;
  PhysicalDriveInfo with;
  with.m_Target = 6;
  with.m_Vendor = "VORMSIM";
  with.m_Enclosure = new vormlib::BrevixSafteChannelInfo;
  // A fill pattern lets the later checks of byte 371 and byte 0 prove that the content was copied,
  // not just a record allocated.
  memset(with.m_Enclosure, 0x5C, sizeof(*with.m_Enclosure));
  PhysicalDriveInfo without;
  without.m_Target = 2;

  PhysicalDriveInfo a(with);  // copy construction allocates its own record
  ASSERT_NE(nullptr, a.m_Enclosure);
  EXPECT_NE(with.m_Enclosure, a.m_Enclosure);
  EXPECT_EQ(0x5C, a.m_Enclosure->bytes[371]);
  a = without;  // none in the source: none in the target
  EXPECT_EQ(nullptr, a.m_Enclosure);
  EXPECT_EQ(2u, a.m_Target);
  a = with;  // and back
  ASSERT_NE(nullptr, a.m_Enclosure);
  EXPECT_EQ(0x5C, a.m_Enclosure->bytes[0]);
  EXPECT_EQ("VORMSIM", a.m_Vendor);
  const PhysicalDriveInfo& same = a;
  // An assignment that released the old enclosure before copying would lose it here, since source
  // and target are the same object.
  a = same;  // self-assignment keeps it
  ASSERT_NE(nullptr, a.m_Enclosure);
  // Vectors copy their elements, also when push_back needs more room, so each element must keep
  // its own enclosure.
  std::vector<PhysicalDriveInfo> list(3, with);
  list.push_back(without);
  std::vector<PhysicalDriveInfo> copy = list;
  EXPECT_NE(nullptr, copy[2].m_Enclosure);
  EXPECT_EQ(nullptr, copy[3].m_Enclosure);
}

TEST(VormRecords, NewAdapterAndSortOrders) {
  using namespace NAMESPACE_DWYVormLib;
  std::unique_ptr<AdapterInfo> a(new AdapterInfo);
  EXPECT_EQ(255, a->m_InitiatorId);
  EXPECT_EQ(-1, a->m_PciBus);
  EXPECT_EQ(2272, a->m_ModelKind);
  EXPECT_EQ(2188, a->m_MemoryKind);
  EXPECT_EQ(2206, a->m_Raw56Enabled);
  std::unique_ptr<AdapterInfo> b(new AdapterInfo);
  b->m_Index = 3;
  b->m_DriverName = "vormdrv";
  b->m_Config.bytes[100] = 9;
  *a = *b;
  EXPECT_EQ(3u, a->m_Index);
  EXPECT_EQ("vormdrv", a->m_DriverName);
  EXPECT_EQ(9, a->m_Config.bytes[100]);
  // Both adapters now have index 3. A sort predicate has to answer false both ways for equal
  // items, or std::sort would have undefined behaviour.
  EXPECT_FALSE(predecA(a.get(), b.get()));
  EXPECT_FALSE(predecA(b.get(), a.get()));

  std::vector<PhysicalDriveInfo> drives(3);
  drives[0].m_Lun = 2;
  drives[1].m_Channel = 1;
  drives[2].m_Lun = 1;
  // Channel outranks lun: the pairs (0,2), (1,0) and (0,1) sort to (0,1), (0,2) and (1,0).
  std::sort(drives.begin(), drives.end(), predecP);
  EXPECT_EQ(1u, drives[0].m_Lun);
  EXPECT_EQ(2u, drives[1].m_Lun);
  EXPECT_EQ(1u, drives[2].m_Channel);
}

}  // namespace
