// The QS9 legacy plug-in loaded as a deliverable (dlopen after the simulated
// driver is in place) and driven through its legacy slots: provider and
// scan, the settings file in the simulated sandbox, the poll's events, change
// detection and the scheduled consistency check.
#include "qs9plugin_fixture.h"
#include "tlx/module.h"

namespace {

using namespace qs9test;

// Start has already called ProviderGetInfo, so m_Info is filled when the checks begin. Version
// 2.3.19 shows up in three places, the info fields, the exported VersionInfo text and the module
// record, so a version change must reach them together.
TEST_F(Qs9Plugin, ProviderReportsItselfAndTheAdapter) {
  Start(Section());
  EXPECT_EQ(2, m_Info.MajorVersion);
  EXPECT_EQ(3, m_Info.MinorVersion);
  EXPECT_EQ(19, m_Info.Build);
  EXPECT_EQ(1, m_Info.AdapterCount);
  EXPECT_STREQ("Kestrun Technology, Inc.", m_Info.VendorText);
  EXPECT_STREQ("", m_Info.VersionText);
  EXPECT_STREQ("$Header: @(#) libKestrunRaidAPIQS9.so P2.3.19 F2.3.19 $", m_Lib.Data<const char>("VersionInfo"));
  TLX::Misc::CModuleInfo* module = TLX::Misc::CModuleInfo::Find("KestrunRaidAPIQS9");
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(264u, module->GetNumber());
  EXPECT_STREQ("P:2.3.19 F:2.3.19", module->GetVersion());
  EXPECT_STREQ("KestrunRaidAPIQS9.nls", module->GetLngFile()->GetFileName());

  // The structure the host's scan walks: four ports, disks at position 0,
  // the two arrays.
  CIdentificationInfo id;
  QUORPLUGIN::CAdapterParameters ap;
  EXPECT_EQ(0, m_Plugin->AdapterGetParameters(id, ap));
  EXPECT_EQ(4, ap.Words[0]);
  EXPECT_EQ(4, ap.Words[2]);
  // The loop runs one past the last port, so channel 4 shows the refusal 9. The section has a disk
  // on channel 1, position 1, yet device 1 is expected to give 10 there as well: the drive slot
  // serves position 0 only.
  for (int channel = 0; channel < 5; ++channel) {
    id.ChannelID = channel;
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
    EXPECT_EQ(channel < 4 ? 0 : 9, m_Plugin->ChannelGetProperties(id, props)) << channel;
    QUORPLUGIN::CPhysicalDriveParameters pp;
    id.DeviceID = 0;
    EXPECT_EQ(channel < 4 ? 0 : 9, m_Plugin->PhysicalDriveGetParameters(id, pp)) << channel;
    id.DeviceID = 1;
    EXPECT_EQ(channel < 4 ? 10 : 9, m_Plugin->PhysicalDriveGetParameters(id, pp)) << channel;
  }
  // The port loop leaves channel 4 and device 1 in the id, so both go back to valid values before
  // logical drives are asked for.
  id.ChannelID = 0;
  id.DeviceID = 0;
  for (int ld = 0; ld < 4; ++ld) {
    id.LogicalDriveID = ld;
    QUORPLUGIN::CLogicalDriveParameters lp;
    EXPECT_EQ(ld < 2 ? 0 : 11, m_Plugin->LogicalDriveGetParameters(id, lp)) << ld;
  }
  id.AdapterID = 1;
  EXPECT_EQ(8, m_Plugin->AdapterGetParameters(id, ap));
}

// The section still describes an adapter; only the two changed keys hide the driver. Provider
// start must succeed regardless and report zero adapters.
TEST_F(Qs9Plugin, NoDriverGivesNoAdapter) {
  json section = Section();
  section["node"] = "missing";
  section["proc_line"] = false;
  Start(section);
  EXPECT_EQ(0, m_Info.AdapterCount);
  // Starting at 7 proves that the poll writes the count itself even when it refuses the adapter
  // with 8.
  unsigned count = 7;
  EXPECT_EQ(8, Poll(count));
  EXPECT_EQ(0u, count);
}

// ---- Settings file ---------------------------------------------------------

TEST_F(Qs9Plugin, MissingFileSendsNoSetterRequest) {
  // The steps of Start are repeated by hand because Start clears the request log after binding the
  // provider, which would wipe out the very requests counted here.
  ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/vzhost/bin"}, {"families", {{"qs9", Section()}}}}));
  ASSERT_TRUE(m_Lib.Open(vztest::LibDir() + "/libKestrunRaidAPIQS9.so",
                         {vztest::Bind("createInterface", m_Create), vztest::Bind("releaseInterface", m_Release)}));
  ASSERT_EQ(0, m_Create(&m_Plugin));
  // Cleared between creation and provider start, so the counts below belong to ProviderGetInfo
  // alone.
  m_Sim.System().clear_ioctl_log();
  ASSERT_EQ(0, m_Plugin->ProviderGetInfo(m_Info));
  for (unsigned long code : {qs9::kReqSmartCheckSet, qs9::kReqHotSparesSet, qs9::kReqHotSwapSet,
                             qs9::kReqAutoRebuildSet, qs9::kReqAlarmSet, qs9::kReqWriteCacheSet, qs9::kReqWriteModeSet,
                             qs9::kReqInconsPolicySet, qs9::kReqMaintPolicySet, qs9::kReqRebuildRateSet})
    EXPECT_EQ(0u, Requests(code)) << std::hex << code;
  // Both values are the ones Section gave the simulator, smart_check 0 and hot_spares 1, so the
  // start left them alone.
  EXPECT_EQ(0u, Model().setting(qs9::kReqSmartCheckGet));
  EXPECT_EQ(1u, Model().setting(qs9::kReqHotSparesGet));
}

TEST_F(Qs9Plugin, DefaultSectionServesAdaptersWithoutOwnSection) {
  // Both keys ask for the opposite of what Section sets (0 and 1), so a changed value can only
  // come from the file.
  Start(Section(), "[DefaultConfig]\nSmart=Enabled\nHotspare=Enabled\n");
  EXPECT_EQ(1u, Model().setting(qs9::kReqSmartCheckGet));
  // The hot-spare flag runs the other way round: 0 switches it on.
  EXPECT_EQ(0u, Model().setting(qs9::kReqHotSparesGet));
}

TEST_F(Qs9Plugin, AdapterSectionWinsOverDefault) {
  // The sections disagree on both keys. Had the default won, SMART would stay 0 and the hot-spare
  // flag would become 0 instead of 1.
  Start(Section(), "[DefaultConfig]\nSmart=Disabled\nHotspare=Enabled\n[Config.0]\nSmart=Enabled\nHotspare=Yes\n");
  EXPECT_EQ(1u, Model().setting(qs9::kReqSmartCheckGet));
  // Any text but "Enabled" reads as disabled (hot-spare flag 1: off).
  EXPECT_EQ(1u, Model().setting(qs9::kReqHotSparesGet));
}

struct IntervalCase {
  const char* text;
  int hoursAgo;
  bool due;
};

// The interval read from the file is held to 4-1016 hours: "abc" (0) must
// not schedule checks back to back.
TEST_F(Qs9Plugin, CheckIntervalIsHeldToItsRange) {
  // Pairs on either side of a limit show which interval was used: "abc" is not due after 1 hour
  // but is after 5, which fits 4 hours, and "5000" is due after 1017 but not after 1015, which
  // fits 1016.
  IntervalCase cases[] = {{"abc", 1, false}, {"abc", 5, true},   {"0", 1, false},      {"24", 23, false},
                          {"24", 25, true},  {"1016", 1, false}, {"5000", 1017, true}, {"5000", 1015, false}};
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.hoursAgo));
    // LastCheck depends on the simulated clock, so the system must be booted before the file text
    // can be built. Start does both in one call and cannot be used here.
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/vzhost/bin"}, {"families", {{"qs9", Section()}}}}));
    // LastCheck is in milliseconds. The LL factor keeps the product in 64 bits: 1017 hours are
    // 3,661,200,000 ms, more than a 32-bit int holds.
    long long last = static_cast<long long>(m_Sim.Clock().now_ms()) - c.hoursAgo * 3600000LL;
    std::string ini = "[Config.0]\nAutoCheck=Enabled\nCheckInterval=" + std::string(c.text) +
                      "\nLastCheck=" + std::to_string(last) + "\n";
    m_Sim.System().write_file(kIni, ini);
    ASSERT_TRUE(m_Lib.Open(vztest::LibDir() + "/libKestrunRaidAPIQS9.so",
                           {vztest::Bind("createInterface", m_Create), vztest::Bind("releaseInterface", m_Release)}));
    ASSERT_EQ(0, m_Create(&m_Plugin));
    ASSERT_EQ(0, m_Plugin->ProviderGetInfo(m_Info));
    m_Sim.System().clear_ioctl_log();
    PollAndFetch();
    EXPECT_EQ(c.due ? 1u : 0u, Requests(qs9::kReqCheckIntegrity));
    // Release comes before unloading, since the release function lives in the library, and the
    // system goes last. Clearing the pointer keeps TearDown from releasing the plug-in a second
    // time.
    m_Release(&m_Plugin);
    m_Plugin = nullptr;
    m_Lib.Close();
    m_Sim.Shutdown();
  }
}

// ---- Poll and events -------------------------------------------------------

TEST_F(Qs9Plugin, SameDriverEventTwiceGivesOneEvent) {
  Start(Section());
  Model().queue_event(0x80000209, {6}, 2);  // SMART failure, disk 6
  Model().queue_event(0x80000209, {6}, 2);
  // Driver disk 6 turns into channel 6 / 2 = 3 and device 6 % 2 = 0 in the event; -1 stands for no
  // logical drive.
  std::vector<CEventInfo> events = PollAndFetch();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10317, events[0].EventID);
  EXPECT_EQ(2, events[0].Severity);
  EXPECT_EQ(19, events[0].SourceCode);
  EXPECT_EQ(0, events[0].AdapterID);
  EXPECT_EQ(3, events[0].ChannelID);
  EXPECT_EQ(0, events[0].DeviceID);
  EXPECT_EQ(-1, events[0].LogicalDriveID);
  EXPECT_EQ(3, events[0].LocationForm);
  // A second poll shows that the duplicate was dropped and not merely held back for later.
  EXPECT_TRUE(PollAndFetch().empty());
}

TEST_F(Qs9Plugin, EventsByTypeAndText) {
  Start(Section(2));                                      // abort policy: no fix
  Model().queue_event(0x80000215, {1, 3, 37}, 0);         // rebuild paused on array 1 at 37 per cent
  Model().queue_event(0x80000213, {1}, 0);                // array 1 created
  Model().queue_event(0x80000208, {0x100, 0x200, 1}, 2);  // comparison error
  Model().queue_event(0x80000101, {4}, 0);                // disk plugged in
  Model().queue_event(0x80000600, {1, 2, 3}, 2);          // unknown code, unknown text
  // Events are looked up by id, so their order is left open. Five were queued and four arrive,
  // because the unknown code gives none; the final size check guards that.
  std::vector<CEventInfo> events = PollAndFetch();
  const CEventInfo* paused = Find(events, 10651);
  ASSERT_NE(nullptr, paused);
  EXPECT_EQ(1, paused->LogicalDriveID);
  EXPECT_EQ(-1, paused->ChannelID);
  const CEventInfo* created = Find(events, 10600);
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(1, created->LogicalDriveID);
  EXPECT_EQ(-1, created->ChannelID);
  const CEventInfo* compare = Find(events, 10621);
  ASSERT_NE(nullptr, compare);
  EXPECT_EQ(2, compare->Severity);
  const CEventInfo* plugged = Find(events, 10304);
  ASSERT_NE(nullptr, plugged);
  EXPECT_EQ(2, plugged->ChannelID);
  EXPECT_EQ(0, plugged->DeviceID);
  EXPECT_EQ(4u, events.size());
}

TEST_F(Qs9Plugin, ComparisonErrorUnderFixGivesNothing) {
  // The same driver event gives 10621 under policy 2 in the test above; only the policy differs
  // here.
  Start(Section(65536));
  Model().queue_event(0x80000208, {0x100, 0x200, 1}, 2);
  EXPECT_TRUE(PollAndFetch().empty());
}

TEST_F(Qs9Plugin, BusyLockGivesCountZeroAndThirteen) {
  // Not yet bound: the lock cannot be taken, as when another slot holds it.
  Start(Section(), nullptr, false);
  Model().queue_event(0x80000209, {6}, 2);
  // A value other than 0 beforehand shows that the poll resets the count although it returns 0.
  unsigned count = 5;
  EXPECT_EQ(0, Poll(count));
  EXPECT_EQ(0u, count);
  CIdentificationInfo id;
  // The list starts with one element, so finding it empty proves that the slot clears it even
  // while answering 13.
  VCWrap::TVector<CEventInfo> events(1);
  EXPECT_EQ(13, m_Plugin->AdapterGetEvents(id, events));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(1u, Model().queued_events());  // nothing taken from the driver
}

TEST_F(Qs9Plugin, EventFetchKeepsOtherAdaptersEvents) {
  Start(Section());
  CIdentificationInfo id;
  id.AdapterID = 1;
  VCWrap::TVector<CEventInfo> events;
  EXPECT_EQ(8, m_Plugin->AdapterGetEvents(id, events));
}

struct PolicyCase {
  const char* name;
  int policy;
  int started, completed;
};

class ScheduledCheck : public Qs9Plugin, public ::testing::WithParamInterface<PolicyCase> {};

// A due check starts in the first poll; its completion gives the policy's
// events and writes LastCheck.
TEST_P(ScheduledCheck, StartsAndCompletes) {
  const PolicyCase& c = GetParam();
  // A last check at 1000 ms after the epoch is far more than 24 hours ago on the simulated clock,
  // so the first poll finds the check due.
  Start(Section(c.policy), "[Config.0]\nAutoCheck=Enabled\nCheckInterval=24\nLastCheck=1000\n");
  std::vector<CEventInfo> first = PollAndFetch();
  EXPECT_EQ(simqs9::kCheck, Model().array(0).activity);  // the mirror
  EXPECT_EQ(simqs9::kIdle, Model().array(1).activity);   // a stripe is never checked
  // Long enough for the simulated check to finish, so the next poll meets its completion.
  m_Sim.Clock().advance_ms(200000);
  std::vector<CEventInfo> events = PollAndFetch();
  // Events of both polls are searched as one list, with the first poll's in front to keep them in
  // time order.
  events.insert(events.begin(), first.begin(), first.end());
  const CEventInfo* done = Find(events, c.completed, 0);
  ASSERT_NE(nullptr, done);
  EXPECT_EQ(1, done->Severity);
  // The other policy's completion event must be missing: the fix case looks for 10616, the skip
  // case for 10684.
  EXPECT_EQ(nullptr, Find(events, c.completed == 10684 ? 10616 : 10684));
  std::string ini = IniText();
  // The stored time must equal the completion event's own time, and the rewrite must keep the keys
  // that were already there.
  EXPECT_NE(std::string::npos, ini.find("LastCheck=" + std::to_string(done->Time))) << ini;
  EXPECT_NE(std::string::npos, ini.find("AutoCheck=Enabled")) << ini;
  // Checked just now: the next poll starts nothing.
  m_Sim.System().clear_ioctl_log();
  PollAndFetch();
  EXPECT_EQ(0u, Requests(qs9::kReqCheckIntegrity));
}

INSTANTIATE_TEST_SUITE_P(Policies, ScheduledCheck,
                         ::testing::Values(PolicyCase{"fix", 65536, 10683, 10684}, PolicyCase{"skip", 1, 10615, 10616}),
                         [](const ::testing::TestParamInfo<PolicyCase>& i) { return std::string(i.param.name); });

TEST_F(Qs9Plugin, RefusedCheckStartIsRetriedInTheNextPoll) {
  // With no LastCheck in the file the check counts as due at once.
  Start(Section(), "[Config.0]\nAutoCheck=Enabled\n");
  sim::IoctlFault fault;
  fault.code = qs9::kReqCheckIntegrity;
  // The fault hits one request. The log counts the refused request as well, hence two in total
  // after the second poll.
  m_Sim.System().inject_ioctl_fault(fault);
  PollAndFetch();
  EXPECT_EQ(simqs9::kIdle, Model().array(0).activity);
  PollAndFetch();
  EXPECT_EQ(simqs9::kCheck, Model().array(0).activity);
  EXPECT_EQ(2u, Requests(qs9::kReqCheckIntegrity));
}

TEST_F(Qs9Plugin, NoCheckWithoutAutoCheck) {
  // This LastCheck would be long overdue; the missing AutoCheck key alone holds the check back.
  Start(Section(), "[Config.0]\nLastCheck=1000\n");
  PollAndFetch();
  EXPECT_EQ(0u, Requests(qs9::kReqCheckIntegrity));
}

// ---- Change detection --------------------------------------------------------

TEST_F(Qs9Plugin, IdleChangeDetectionNamesTheDiskAndArray) {
  Start(Section());
  // Disk 3 (channel 1, position 1) leaves; the driver's own events are
  // taken away so that only the plug-in's comparison can see it.
  Model().pull_disk(3);
  DrainDriverEvents();
  // The comparison does not run in each poll: three polls stay silent and the fourth reports. The
  // same rhythm is expected after the two later changes, so a different interval in the plug-in
  // means changing the three loops.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(PollAndFetch().empty()) << i;
  std::vector<CEventInfo> events = PollAndFetch();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10300, events[0].EventID);
  EXPECT_EQ(2, events[0].Severity);
  EXPECT_EQ(1, events[0].ChannelID);
  EXPECT_EQ(1, events[0].DeviceID);

  Model().add_disk(3, simqs9::DiskSpec());
  DrainDriverEvents();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(PollAndFetch().empty()) << i;
  events = PollAndFetch();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10304, events[0].EventID);
  EXPECT_EQ(1, events[0].ChannelID);
  EXPECT_EQ(1, events[0].DeviceID);

  // An array deleted behind the plug-in's back: 10601 with no drive named.
  auto del = Ra<decltype(raDeleteArray)>("raDeleteArray");
  ASSERT_NE(nullptr, del);
  ASSERT_EQ(reSOK, del(1));
  DrainDriverEvents();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(PollAndFetch().empty()) << i;
  events = PollAndFetch();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10601, events[0].EventID);
  EXPECT_EQ(-1, events[0].LogicalDriveID);
}

}  // namespace
