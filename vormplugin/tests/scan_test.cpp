// The scan, the adapter slots and settings, the poll threads and the merge,
// over the simulated vendor library and spy server of the default system
// (its "vormlib" and "spy" sections), with the plug-in's objects linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "DWYVormLib.h"
#include "sim/spy_family.h"
#include "sim/vormlib_family.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

// The threads of the default system's three adapters that wait on the
// clock: a poll thread each, and the request line that carries its calls.
constexpr size_t kPollAndLineThreads = 6;

using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;
using nlohmann::json;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

// Builds a new document from the two named sections, so the scenario's other families are not
// booted and a test may edit what it gets without touching the next test's.
json VormSections() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json d = json::parse(in);
  return {{"procdir", "/opt/vzhost/bin"},
          {"families", {{"vormlib", d["families"]["vormlib"]}, {"spy", d["families"]["spy"]}}}};
}

// Runs the plug-in's implementation object directly in the test process, against the simulation
// that SimTest owns. The order matters: boot, then create the plug-in, then ProviderGetInfo, which
// scans the adapters and leaves their poll threads running.
class VormScan : public vztest::SimTest {
 protected:
  // Boots the scenario (after `edit` changed it) and starts the plug-in.
  template <typename Edit>
  void Start(Edit edit, int expected = 0) {
    json s = VormSections();
    edit(s);
    // A failed boot leaves this helper but not the test that called it; m_Plugin is then still
    // null, which TearDown allows for.
    ASSERT_TRUE(m_Sim.Boot(s));
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
    // The result is compared with EXPECT, so a test that foresees a partly failed scan can pass
    // its code and go on to look at what was recorded.
    EXPECT_EQ(expected, m_Plugin->ProviderGetInfo(m_Info));
  }
  void Start() {
    Start([](json&) {});
  }
  // The poll threads wait on the simulation's clock, so they are stopped and the plug-in destroyed
  // before the base class takes the simulation down.
  void TearDown() override {
    if (m_Plugin) m_Plugin->StopThreads();
    m_Plugin.reset();
    SimTest::TearDown();
  }
  simvormlib::VormModel& Model() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }
  // Picks from the model's log the calls made through VormLibCommand with this code. These are
  // copies, so they outlive a later clear_log. Tests that look for raw page commands go through
  // the log themselves, by raw_command and sub_command.
  std::vector<simvormlib::VormRequest> Commands(int code) {
    std::vector<simvormlib::VormRequest> out;
    for (const auto& r : Model().log())
      if (r.entry == "VormLibCommand" && r.code == code) out.push_back(r);
    return out;
  }
  // Expects the read to succeed, so it suits adapters that must answer; tests of a refusal call
  // AdapterGetProperties themselves.
  std::vector<CPropertyInfo> Properties(int adapter) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<CPropertyInfo> props;
    EXPECT_EQ(0, m_Plugin->AdapterGetProperties(id, props));
    return std::vector<CPropertyInfo>(props.begin(), props.end());
  }
  // The pointer leads into the caller's vector and holds only as long as that vector is neither
  // resized nor destroyed. Null means the property is not in the list.
  static CPropertyInfo* Find(std::vector<CPropertyInfo>& props, int pid) {
    for (CPropertyInfo& p : props)
      if (p.GetID() == pid) return &p;
    return nullptr;
  }
  // A missing property gives a text of its own, so a comparison fails with a readable message
  // instead of following a null pointer.
  static std::string Text(CPropertyInfo* p) {
    if (p == nullptr) return "<none>";
    char text[256];
    p->GetValueAsString(text, sizeof(text));
    return text;
  }
  // Hands back the plug-in's result unchecked, since several tests expect a refusal code here.
  int Set(int adapter, std::vector<CPropertyInfo> props) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<CPropertyInfo> list(props.begin(), props.end());
    return m_Plugin->AdapterSetProperties(id, list);
  }
  static CPropertyInfo Range(int pid, int value) {
    CPropertyInfo p(pid, -1, true);
    p.CreateRange(value, 0, 1016);
    return p;
  }
  // The value need not be one of the two choices: a test passes 7 to see it refused. 2206 is the
  // choice that switches a setting off.
  static CPropertyInfo Choice(int pid, int value) {
    CPropertyInfo p(pid, -1, true);
    int choices[] = {2205, 2206};
    p.CreateChoice(value, choices, 2);
    return p;
  }

  // Held by pointer because it must be created after the boot, destroyed before the simulation
  // ends, and can be replaced within a test to force a new scan.
  std::unique_ptr<IQUORAPI_IMPL> m_Plugin;
  QUORPLUGIN::CProviderInfo m_Info;
};

TEST_F(VormScan, DefaultSystemSnapshot) {
  Start();
  EXPECT_EQ(3, m_Info.AdapterCount);
  ASSERT_EQ(3u, m_Plugin->AdapterRecords());
  const auto& a = m_Plugin->Adapters();
  EXPECT_NE(0u, a[0]->m_Capabilities & NAMESPACE_DWYVormLib::CAP_BREVIX);
  EXPECT_NE(0u, a[1]->m_Capabilities & NAMESPACE_DWYVormLib::CAP_MPT);
  EXPECT_NE(0u, a[2]->m_Capabilities & NAMESPACE_DWYVormLib::CAP_IS_SATA_RAID);
  EXPECT_EQ(1, a[0]->m_HasSpecialOem);  // "420U" reaches "420T"
  EXPECT_EQ(4u, a[2]->m_ChannelCount);
  EXPECT_EQ(3u, m_Plugin->PollThreadCount());

  // Drives: five Brevix disks and the enclosure processor, two MPT disks,
  // three SATA disks (one per channel, target 0).
  std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned>> keys;
  // The device type is the fourth part of the key: 0 for a disk, 3 for the enclosure processor.
  for (const auto& d : m_Plugin->PhysicalDrives())
    keys.emplace_back(d.m_Adapter, d.m_Channel, d.m_Target, d.m_DeviceType);
  using T = std::tuple<unsigned, unsigned, unsigned, unsigned>;
  // The match is exact but free of order: a drive too many fails as surely as one missing. The
  // SATA adapter's fourth channel has no disk and so no entry.
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre(T{0, 0, 0, 0}, T{0, 0, 1, 0}, T{0, 0, 2, 0}, T{0, 0, 6, 3},
                                                    T{0, 1, 0, 0}, T{0, 1, 1, 0}, T{1, 0, 0, 0}, T{1, 0, 1, 0},
                                                    T{2, 0, 0, 0}, T{2, 1, 0, 0}, T{2, 2, 0, 0}));
  for (const auto& d : m_Plugin->PhysicalDrives()) {
    if (d.m_DeviceType == 3) {
      EXPECT_NE(nullptr, d.m_Enclosure);
      EXPECT_EQ(2226, d.m_DeviceKind);
    }
    if (d.m_Adapter == 2 && d.m_Channel == 2) {
      EXPECT_EQ("SEAGATE", d.m_Vendor);
      EXPECT_EQ("ST380013AS", d.m_Model);
    }
    if (d.m_Adapter == 2 && d.m_Channel == 0) {
      EXPECT_EQ("VORMSIM", d.m_Vendor);
      EXPECT_EQ("SATA 80", d.m_Model);
      EXPECT_EQ("VS000", d.m_SerialNumber);  // from the spy server
    }
    if (d.m_Adapter == 1) {
      // Sizes are in units of 2048 blocks: 71065600 / 2048 = 34700. Without the rounding down it
      // would be 71686144 / 2048 = 35003.
      EXPECT_EQ(34700u, d.m_Size);  // coerced: 71686144 blocks to a multiple of 71065600
    }
    if (d.m_DeviceType == 0) {
      EXPECT_EQ(2140u, d.m_State) << d.m_Adapter << ":" << d.m_Channel << ":" << d.m_Target;
    }
  }
  const auto& lds = m_Plugin->LogicalDrives();
  ASSERT_EQ(4u, lds.size());
  EXPECT_EQ(2017, lds[0].m_RaidLevel);
  EXPECT_EQ("/dev/sda", lds[0].m_DeviceName);
  EXPECT_EQ(2012, lds[1].m_RaidLevel);
  EXPECT_EQ("/dev/sdb", lds[1].m_DeviceName);
  EXPECT_EQ(2140, lds[3].m_State);
  // Paired SATA: one question per channel (bus c / 2, unit c % 2), none
  // for targets 1 to 15.
  int sataAsked = 0;
  // Channel 3, for example, is asked as bus 1, unit 1. The empty fourth channel is asked too,
  // hence four questions for three disks.
  for (const auto& r : Commands(VORM_GET_DRIVE_TYPE))
    if (r.adapter == 2) ++sataAsked;
  EXPECT_EQ(4, sataAsked);
}

TEST(VormScanTables, DeviceNamesAndDriveNames) {
  using NAMESPACE_DWYVormLib::DeviceName;
  EXPECT_EQ("/dev/sda", DeviceName(0));
  EXPECT_EQ("/dev/sdz", DeviceName(25));
  // One letter covers 0 to 25, two letters the next 26 * 26 = 676, so 701 is the last index with a
  // name. 702 and negative indexes give an empty string.
  EXPECT_EQ("/dev/sdaa", DeviceName(26));
  EXPECT_EQ("/dev/sdab", DeviceName(27));
  EXPECT_EQ("/dev/sdzz", DeviceName(701));
  EXPECT_EQ("", DeviceName(702));
  EXPECT_EQ("", DeviceName(-1));
  const std::tuple<const char*, const char*, const char*> names[] = {
      {"WDC WD800JD", "WDC", "WD800JD"}, {"ST380013AS", "SEAGATE", "ST380013AS"}, {"MAXTOR6L080", "--", "MAXTOR6L080"}};
  // Three cases: a name with a space is split there, one without a space that starts with ST gets
  // SEAGATE as its vendor, and the other one gets "--".
  for (const auto& [whole, vendor, model] : names) {
    vormlib::PhysicalDriveInfoRecord r;
    memset(&r, 0, sizeof(r));
    // The whole name goes in at byte 13, where the model is expected afterwards; the vendor is
    // expected at byte 4. The zeroed record ends both strings.
    memcpy(r.bytes + 13, whole, strlen(whole));
    // A mark 17 bytes into the name field, beyond these names, shows that the split writes a zero
    // there itself.
    r.bytes[30] = 'X';
    NAMESPACE_DWYVormLib::SplitDriveName(r);
    EXPECT_STREQ(vendor, reinterpret_cast<const char*>(r.bytes + 4)) << whole;
    EXPECT_STREQ(model, reinterpret_cast<const char*>(r.bytes + 13)) << whole;
    EXPECT_EQ(0, r.bytes[30]);
  }
  EXPECT_EQ("3/31/1970", NAMESPACE_DWYVormLib::BatteryDate(0));
  // The value counts days from 3/31/1970: 365 days lead to 3/31/1971 and one more to 4/1/1971.
  // Month and day carry no leading zero.
  EXPECT_EQ("4/1/1971", NAMESPACE_DWYVormLib::BatteryDate(366));
}

TEST_F(VormScan, RaidLevelsAndDeviceNamesFromFixtures) {
  Start([](json& s) {
    json& a = s["families"]["vormlib"]["adapters"][0];
    a["logical_drives"] = {{{"raid", 1}, {"spans", {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}}}, {"disk_index", 27}},
                           {{"raid", 1}, {"spans", {{{0, 0}, {0, 1}, {0, 2}}}}, {"disk_index", -5}},
                           {{"raid", 1}, {"spans", {{{1, 0}, {1, 1}}}}}};
  });
  const auto& lds = m_Plugin->LogicalDrives();
  // The other adapters' logical drives follow in the same list, so the count is a lower bound; the
  // three under test come first.
  ASSERT_GE(lds.size(), 3u);
  // All three are given as raid 1, and the layout decides the level: two spans give 2021, one span
  // of three drives 2013, one span of two 2012.
  EXPECT_EQ(2021, lds[0].m_RaidLevel);
  EXPECT_EQ("/dev/sdab", lds[0].m_DeviceName);
  EXPECT_EQ(2013, lds[1].m_RaidLevel);
  EXPECT_EQ("", lds[1].m_DeviceName);
  EXPECT_EQ(2012, lds[2].m_RaidLevel);
}

TEST_F(VormScan, MptEmptyTargetsLeaveNoRecord) {
  Start([](json& s) {
    s["families"]["vormlib"]["adapters"][1]["drives"] = {{{"channel", 0}, {"target", 4}},
                                                         {{"channel", 0}, {"target", 9}}};
    s["families"]["vormlib"]["adapters"][1]["logical_drives"] = json::array();
  });
  std::vector<unsigned> targets;
  for (const auto& d : m_Plugin->PhysicalDrives())
    if (d.m_Adapter == 1) targets.push_back(d.m_Target);
  // ElementsAre also fixes the order, so the records must come in rising target order.
  EXPECT_THAT(targets, ::testing::ElementsAre(4u, 9u));
  // Every target of the channel was asked.
  int asked = 0;
  for (const auto& r : Commands(VORM_GET_DRIVE_TYPE))
    if (r.adapter == 1) ++asked;
  // Sixteen questions for two records: the fourteen empty targets were asked and dropped.
  EXPECT_EQ(16, asked);
}

// The adapter whose identity was not read keeps its record and poll thread
// but gives no answer made of zeros; the others answer; once the controller
// answers, the adapter's next poll reads it in full and it answers too.
TEST_F(VormScan, FailedExtendedInformationLeavesOnlyThatAdapterUnansweredUntilRead) {
  // The start returns 3 for the one adapter that failed, and still counts and records all three.
  Start(
      [](json& s) {
        s["families"]["vormlib"]["faults"] = {{{"code", "0x68"}, {"adapter", 1}, {"status", 5}, {"persistent", true}}};
      },
      3);
  EXPECT_EQ(3, m_Info.AdapterCount);
  EXPECT_EQ(3u, m_Plugin->AdapterRecords());
  EXPECT_EQ(3u, m_Plugin->PollThreadCount());
  CIdentificationInfo id;
  id.AdapterID = 1;
  VCWrap::TVector<CPropertyInfo> props;
  EXPECT_EQ(QUORPLUGIN::PE_COMMAND_ERROR, m_Plugin->AdapterGetProperties(id, props));
  EXPECT_TRUE(props.empty());
  EXPECT_FALSE(Properties(0).empty());
  EXPECT_FALSE(Properties(2).empty());
  unsigned count = 0;
  // The poll returns 0 although the identity still cannot be read, so its result does not tell
  // whether the adapter is ready; the property read after it does.
  EXPECT_EQ(0, m_Plugin->AdapterPoll(id, count));
  EXPECT_EQ(QUORPLUGIN::PE_COMMAND_ERROR, m_Plugin->AdapterGetProperties(id, props)) << "still not read";
  Model().clear_faults();
  EXPECT_EQ(0, m_Plugin->AdapterPoll(id, count));
  EXPECT_FALSE(Properties(1).empty());
}

TEST_F(VormScan, OversizedVendorCountsStayInsideTheirRecords) {
  json s = VormSections();
  // Boot and scan are done by hand here because the forged replies must be in the model after the
  // boot and before ProviderGetInfo reads them.
  ASSERT_TRUE(m_Sim.Boot(s));
  // A configuration image claiming 255 logical drives of 200 spans and 255
  // members, an array table of 1000 rows of 1000 drives, a drive map whose
  // count runs past its row, and a Brevix drive page naming an earlier target.
  std::vector<uint8_t> config(VORM_CONFIG_SIZE, 0xFF);
  config[0] = 255;
  // Logical drive entries start at byte 4 and are 584 bytes apart. The image has forty of them
  // here, far fewer than the 255 claimed in byte 0.
  for (size_t n = 0; n < 40; ++n) {
    config[4 + n * 584] = 200;
    config[4 + n * 584 + 7] = 255;
  }
  std::vector<uint8_t> arrays(VORM_ARRAY_INFO_SIZE, 0);
  vormlib::PutU32(arrays.data(), 0, 1000);
  // Rows are 164 bytes apart, after a four-byte row count, and begin with their drive count. In
  // the drive map below, the rows start at byte 0 and the count lies four bytes into the row.
  for (size_t i = 0; i < 60; ++i) vormlib::PutU32(arrays.data(), 4 + i * 164, 1000);
  std::vector<uint8_t> map(VORM_DRIVE_MAP_SIZE, 0);
  for (size_t a = 0; a < 70; ++a) vormlib::PutU32(map.data(), a * 164 + 4, 500);
  Model().set_reply(0, VORM_READ_CONFIG, config);
  Model().set_reply(0, VORM_GET_ARRAY_INFO, arrays);
  Model().set_reply(0, VORM_GET_DRIVE_MAP_INFO, map);
  std::vector<uint8_t> page(512, 0);
  page[1] = 0;
  page[2] = 0;  // always names target 0 of channel 0
  // A scan that took its next target from this page would go back to 0 again and again, so
  // reaching the checks below also shows that the scan ends.
  Model().set_drive_page(0, 0, 5, page);
  m_Plugin = std::make_unique<IQUORAPI_IMPL>();
  // The result is left unchecked: what counts is that the scan comes back with bounded lists.
  m_Plugin->ProviderGetInfo(m_Info);
  EXPECT_EQ(3u, m_Plugin->AdapterRecords());
  // At most the forty entries of adapter 0's image, not the claimed 255, and two for the other
  // adapters.
  EXPECT_LE(m_Plugin->LogicalDrives().size(), 40u + 2u);
}

// A drive whose size the controller reports busy is asked again every
// 500 ms, at most 600 times; one busy for ever is left out, the scan goes on.
TEST_F(VormScan, BusyDriveSizeIsAskedAgain) {
  Start([](json& s) {
    json& d = s["families"]["vormlib"]["adapters"][0]["drives"];
    // Drive 0 is channel 0, target 0 and answers after three busy replies; drive 4 is channel 1,
    // target 0 and stays busy longer than the 600 attempts.
    d[0]["size_busy"] = 3;
    d[4]["size_busy"] = 1000;
  });
  EXPECT_EQ(3, m_Info.AdapterCount);
  size_t first = 0, stuck = 0;
  for (const auto& r : Commands(VORM_GET_DRIVE_SIZE)) {
    if (r.adapter != 0) continue;
    if (r.param1 == 0 && r.param2 == 0) ++first;
    if (r.param1 == 1 && r.param2 == 0) ++stuck;
  }
  // Three busy replies and the one that gives the size.
  EXPECT_EQ(4u, first);
  EXPECT_EQ(600u, stuck);
  bool sized = false;
  for (const auto& d : m_Plugin->PhysicalDrives()) {
    if (d.m_Adapter != 0) continue;
    // 35003 is the full size in units of 2048 blocks, so the busy replies before it left no trace
    // in the record.
    if (d.m_Channel == 0 && d.m_Target == 0) sized = d.m_Size == 35003;
    if (d.m_Channel == 1 && d.m_Target == 0) {
      EXPECT_NE(2140u, d.m_State);
    }
  }
  EXPECT_TRUE(sized);
  // The waits ran on the seam's clock.
  EXPECT_GE(m_Sim.Clock().steady_ms(), (3 + 599) * 500);
}

TEST_F(VormScan, FrameRefusesUnknownAdapters) {
  Start();
  // The indexes just outside the valid 0 to 2. The lists go in with entries already in them, so
  // finding them empty shows that a refusal clears them.
  for (int adapter : {-1, 3}) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<CPropertyInfo> props(3);
    EXPECT_EQ(8, m_Plugin->AdapterGetProperties(id, props)) << adapter;
    EXPECT_TRUE(props.empty());
    VCWrap::TVector<QUORPLUGIN::COperationInfo> ops(2);
    EXPECT_EQ(8, m_Plugin->AdapterGetOperations(id, ops));
    EXPECT_TRUE(ops.empty());
  }
}

TEST_F(VormScan, AdapterPropertiesByKind) {
  Start();
  auto brevix = Properties(0), mpt = Properties(1), sata = Properties(2);
  ASSERT_NE(nullptr, Find(brevix, 1073));
  EXPECT_EQ("Orvane Corporation", Text(Find(brevix, 1073)));
  for (int pid : {1165, 1167, 1039, 1180}) EXPECT_NE(nullptr, Find(brevix, pid)) << pid;
  // 1180 and 1182 exclude each other here, by firmware level; the MPT adapter offers neither.
  EXPECT_EQ(nullptr, Find(brevix, 1182));  // the firmware reaches the reference: 1180
  EXPECT_EQ(nullptr, Find(mpt, 1180));
  EXPECT_EQ(nullptr, Find(mpt, 1182));
  ASSERT_NE(nullptr, Find(sata, 1035));
  EXPECT_EQ(2119, Find(sata, 1035)->GetChoiceVal());
  for (int pid : {1019, 1027, 1146}) EXPECT_NE(nullptr, Find(sata, pid)) << pid;
  EXPECT_EQ("DWY Brevix 320 (0)", Text(Find(brevix, 1001)));
}

TEST_F(VormScan, SettingsListStopsAtTheFirstFailure) {
  Start([](json& s) { s["families"]["vormlib"]["adapters"][0]["firmware"] = "420U"; });
  Model().clear_log();
  // 1180 is applied, the unknown 9999 ends the list with 4, and 1182 is never reached. What was
  // applied before the failure stays applied and keeps its event.
  EXPECT_EQ(4, Set(0, {Range(1180, 50), Range(9999, 1), Range(1182, 60)}));
  auto rates = Commands(VORM_SET_REBUILD_RATE);
  ASSERT_EQ(1u, rates.size());
  ASSERT_EQ(1u, rates[0].request.size());
  EXPECT_EQ(50, rates[0].request[0]);
  auto events = m_Plugin->OperationEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10061, events[0].EventID);
  EXPECT_EQ(1, events[0].Severity);
}

TEST_F(VormScan, ReadChangeWritePages) {
  Start();
  // Timer page: 10 minutes go out as 600 seconds; the third byte stays.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.raw_pages[56 << 16 | 2] = {1, 2, 0x77}; });
  // Page keys hold the command in the upper 16 bits and the sub-command in the lower: for command
  // 56, 2 is the page that is read and 3 the one that is written.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.raw_pages[56 << 16 | 3] = {0, 0, 0}; });
  Model().clear_log();
  EXPECT_EQ(0, Set(0, {Range(1166, 10)}));
  std::vector<uint8_t> written;
  // The page is the tail of the request, so the last three bytes are taken, whatever precedes
  // them.
  for (const auto& r : Model().log())
    if (r.raw_command == 56 && r.sub_command == 3) written.assign(r.request.end() - 3, r.request.end());
  // 10 * 60 = 600 = 0x0258, low byte first: 0x58, 0x02. The 0x77 must come from the page read
  // before, or the write would wipe it.
  EXPECT_THAT(written, ::testing::ElementsAre(0x58, 0x02, 0x77));

  // Settings page: off clears only mask 0x400000 of the first word.
  std::vector<uint8_t> page(128);
  // Every byte gets a different value, so a byte lost, moved or zeroed on the way shows in the
  // comparison.
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(0xA5 ^ i);
  // In the little-endian first word, mask 0x400000 is bit 0x40 of byte 2. The pattern gives 0xA7
  // there, with that bit clear, so it is set to 0xE7 first; otherwise switching off would change
  // nothing.
  page[2] |= 0x40;
  Model().edit_adapter(0, [&](simvormlib::VormAdapter& a) {
    a.raw_pages[200 << 16 | 208] = page;
    a.raw_pages[200 << 16 | 209] = std::vector<uint8_t>(128, 0);
  });
  Model().clear_log();
  EXPECT_EQ(0, Set(0, {Choice(1024, 2206)}));
  for (const auto& r : Model().log())
    if (r.raw_command == 200 && r.sub_command == 209) written.assign(r.request.end() - 128, r.request.end());
  std::vector<uint8_t> expected = page;
  expected[2] &= uint8_t(~0x40);
  // Had no settings page been written, the three timer bytes would still be in here and the
  // comparison would fail.
  EXPECT_EQ(expected, written);
}

TEST_F(VormScan, RefusedSettingsSendNothing) {
  Start();
  // A check running: the check mode cannot change.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) {
    a.activity_flags = 0x04;
    a.logical_drives[0].activity = 4;
  });
  // The first plug-in scanned before the check was running. A new one is made so that its scan
  // finds the activity; the old threads are stopped first.
  m_Plugin->StopThreads();
  m_Plugin = std::make_unique<IQUORAPI_IMPL>();
  ASSERT_EQ(0, m_Plugin->ProviderGetInfo(m_Info));
  Model().clear_log();
  CPropertyInfo mode(1056, -1, true);
  int modes[] = {2139, 2137};
  mode.CreateChoice(2139, modes, 2);
  // 2139 is among the choices offered, so this refusal comes from the running check and not from
  // the value.
  EXPECT_EQ(17, Set(0, {mode}));
  EXPECT_TRUE(Model().log().empty());
  // An alarm value outside its choices.
  EXPECT_EQ(6, Set(0, {Choice(1025, 7)}));
  EXPECT_TRUE(Model().log().empty());
  EXPECT_TRUE(m_Plugin->OperationEvents().empty());
}

TEST_F(VormScan, SpyRefusalIsACommandError) {
  Start();
  // Stopped after the start, so the scan had its answers and just the setting that follows meets
  // the missing server.
  m_Sim.Family<spysim::SpyFamily>("spy")->server().stop();
  CPropertyInfo p(1071, -1, true);
  int kinds[] = {2086, 2087};
  p.CreateChoice(2086, kinds, 2);
  // The request finds no server.
  EXPECT_EQ(3, Set(2, {p}));
  EXPECT_TRUE(m_Plugin->OperationEvents().empty());
}

TEST_F(VormScan, PollThreadsQueueRequests) {
  Start([](json& s) {
    json& a = s["families"]["vormlib"]["adapters"];
    a[0]["notifications"] = {3, 10};
  });
  sim::Clock& clock = m_Sim.Clock();
  // Time may move only once all six threads are in their waits; a thread not yet waiting would
  // miss the step and the count of time-outs would be off.
  ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  clock.advance_ms(10000);
  ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  auto requests = m_Plugin->PollRequests();
  // Adapter 0's two notifications are merged into one request.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0, requests[0].AdapterID);
  EXPECT_EQ(0, requests[0].LocationForm);  // 10 makes it full
  // No notifications: nothing until the 361st time-out, which asks a full poll.
  for (int i = 0; i < 359; ++i) {
    // With the step above this makes 360 steps of 10 s, one short of the full poll.
    clock.advance_ms(10000);
    ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  }
  EXPECT_EQ(1u, m_Plugin->PollRequests().size());
  clock.advance_ms(10000);
  ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  requests = m_Plugin->PollRequests();
  // Reading the requests does not remove them: the first is still there, and the three adapters
  // have added one each.
  ASSERT_EQ(4u, requests.size());
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(0, requests[i].LocationForm);
}

TEST_F(VormScan, SelectAndMerge) {
  Start();
  std::vector<NAMESPACE_DWYVormLib::AdapterInfo*> a;
  std::vector<NAMESPACE_DWYVormLib::ChannelInfo> c;
  std::vector<NAMESPACE_DWYVormLib::PhysicalDriveInfo> d;
  std::vector<NAMESPACE_DWYVormLib::LogicalDriveInfo> l;
  // An unknown adapter gives 8 and leaves the four lists empty.
  EXPECT_EQ(8, m_Plugin->SelectAdapter(7, a, c, d, l));
  EXPECT_TRUE(a.empty() && c.empty() && d.empty() && l.empty());
  ASSERT_EQ(0, m_Plugin->SelectAdapter(0, a, c, d, l));
  ASSERT_EQ(1u, a.size());
  for (const auto& x : d) EXPECT_EQ(0u, x.m_Adapter);
  {
    // The poll's own record takes the copy when it is given.
    auto mine = std::make_unique<NAMESPACE_DWYVormLib::AdapterInfo>();
    std::vector<NAMESPACE_DWYVormLib::AdapterInfo*> a2;
    std::vector<NAMESPACE_DWYVormLib::ChannelInfo> c2;
    std::vector<NAMESPACE_DWYVormLib::PhysicalDriveInfo> d2;
    std::vector<NAMESPACE_DWYVormLib::LogicalDriveInfo> l2;
    ASSERT_EQ(0, m_Plugin->SelectAdapter(0, a2, c2, d2, l2, mine.get()));
    ASSERT_EQ(1u, a2.size());
    // The selection points at the caller's record instead of a new one, so this one is freed by
    // its unique_ptr and must not be deleted through a2, unlike the record in a.
    EXPECT_EQ(mine.get(), a2.front());
    EXPECT_EQ(a.front()->m_Capabilities, mine->m_Capabilities);
    EXPECT_EQ(0, memcmp(&a.front()->m_Config, &mine->m_Config, sizeof(mine->m_Config)));
    EXPECT_EQ(d.size(), d2.size());
    EXPECT_EQ(l.size(), l2.size());
  }
  // The working copy loses drive (0, 1, 0) and gains (1, 5, 0).
  d.erase(std::remove_if(d.begin(), d.end(), [](const auto& x) { return x.m_Channel == 1 && x.m_Target == 0; }),
          d.end());
  // The adapter is not set here, yet the merged entry must be found under adapter 0 below.
  NAMESPACE_DWYVormLib::PhysicalDriveInfo gained;
  gained.m_Channel = 1;
  gained.m_Target = 5;
  d.push_back(gained);
  std::vector<NAMESPACE_DWYVormLib::AdapterInfo*> sa(m_Plugin->Adapters().begin(), m_Plugin->Adapters().end());
  // Merge into copies of the snapshot lists (their adapter records are the plug-in's; copy them).
  std::vector<NAMESPACE_DWYVormLib::AdapterInfo*> snapshot;
  // The merge writes into the records the snapshot points to, and this test deletes them at the
  // end, so both need copies and not the plug-in's own records.
  for (auto* x : sa) {
    auto* y = new NAMESPACE_DWYVormLib::AdapterInfo;
    *y = *x;
    snapshot.push_back(y);
  }
  auto channels = m_Plugin->Channels();
  auto drives = m_Plugin->PhysicalDrives();
  auto lds = m_Plugin->LogicalDrives();
  // Two marks, one in a plain field and one in the configuration, show that the merge carries over
  // the record's contents.
  a.front()->m_BatteryState = 2066;
  a.front()->m_Config.bytes[0] = 9;
  ASSERT_EQ(0, m_Plugin->MergeAdapter(0, snapshot, channels, drives, lds, a, c, d, l));
  // Adapter 0 was in the snapshot already, so its record is updated, not added a second time.
  ASSERT_EQ(1, std::count_if(snapshot.begin(), snapshot.end(), [](const auto* x) { return x->m_Index == 0; }));
  EXPECT_EQ(2066, snapshot.front()->m_BatteryState);
  EXPECT_EQ(9, snapshot.front()->m_Config.bytes[0]);
  // A merge must leave the lists sorted, though the gained drive was simply appended to the
  // working copy.
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end(), NAMESPACE_DWYVormLib::predecP));
  EXPECT_TRUE(std::is_sorted(snapshot.begin(), snapshot.end(), NAMESPACE_DWYVormLib::predecA));
  bool lost = false, found = false;
  for (const auto& x : drives) {
    if (x.m_Adapter == 0 && x.m_Channel == 1 && x.m_Target == 0) lost = true;
    if (x.m_Adapter == 0 && x.m_Channel == 1 && x.m_Target == 5) found = true;
  }
  EXPECT_FALSE(lost);
  EXPECT_TRUE(found);
  EXPECT_EQ(3u, snapshot.size());
  // A snapshot that lost the adapter gets it back, in its sorted place.
  delete snapshot.front();
  snapshot.erase(snapshot.begin());
  a.front()->m_BatteryState = 2065;
  ASSERT_EQ(0, m_Plugin->MergeAdapter(0, snapshot, channels, drives, lds, a, c, d, l));
  ASSERT_EQ(3u, snapshot.size());
  EXPECT_EQ(0u, snapshot.front()->m_Index);
  EXPECT_EQ(2065, snapshot.front()->m_BatteryState);
  // The record put back must be a copy: if both lists held the same pointer, the two loops below
  // would delete it twice.
  EXPECT_NE(a.front(), snapshot.front());
  for (auto* x : snapshot) delete x;
  for (auto* x : a) delete x;
}

}  // namespace
