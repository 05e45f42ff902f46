// The FSA plug-in front's live half over the stand-in of the FSA binding:
// polling and its rhythm, change detection between two polls, pass-through
// and task events, the event and task texts of the two-controller scenario,
// and the adapter slots (properties, settings, operations).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Front.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;
using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

// The settings file of the plug-in in the simulated file system, read by Ini(). AdapterSettings
// creates it empty first and then searches it for the keys written.
const char* const kPollIni = "/opt/suite/bin/ZendrixRivlibFSA.ini";

// What a configuration text of the tests holds.
struct PollShape {
  // When false, the element of controller 1 is left out of the text, which is how a test makes
  // that controller disappear.
  bool second = true;       // controller 1 present
  bool extraDrive = false;  // hard drive 2 on controller 0
  std::string name = "Data";
  int state = 0;
  // This value stands for an unset sub-state. It still goes into the text, as the decimal number
  // 2147483647.
  unsigned subState = 0x7FFFFFFF;
  int alarm = 1;
  int battery = 1;
  // Inserted as it is into the start tag of controller 0, so it must be complete name="value"
  // pairs.
  std::string features;  // extra attributes of controller 0
  bool secondDriveSpare = false;
};

// Builds the configuration text the fake binding answers with. Values are inserted without
// escaping, so name and features must already be valid inside XML. numControllers stays 2 whatever
// second says, so the presence of controller 1 shows in its element alone. Controller 0 has two
// drives, or three with extraDrive, and one logical drive.
std::string pollConfig(const PollShape& s) {
  std::string text =
      "<Rivlib><System numControllers=\"2\">"
      "<Controller controllerID=\"0\" controllerType=\"1\" controllerStatus=\"0\" maxTotalLogicalDrives=\"8\" "
      "maxChannels=\"1\" maxTargetID=\"15\" vendor=\"FSA\" model=\"M\" alarmState=\"" +
      std::to_string(s.alarm) + "\" batStatus=\"" + std::to_string(s.battery) + "\" " + s.features +
      "><Channel typeName=\"ScsiChannel\" channelID=\"0\" channelSpeed=\"6\">"
      "<HardDrive deviceID=\"0\" deviceType=\"0\" deviceState=\"1\" numBlocks=\"71132000\" scsiID=\"0\"/>"
      "<HardDrive deviceID=\"1\" deviceType=\"0\" deviceState=\"" +
      std::string(s.secondDriveSpare ? "4" : "0") + "\" numBlocks=\"71132000\" scsiID=\"1\"/>" +
      (s.extraDrive
           ? "<HardDrive deviceID=\"2\" deviceType=\"0\" deviceState=\"0\" numBlocks=\"71132000\" scsiID=\"2\"/>"
           : "") +
      "</Channel><LogicalDrive logicalDriveID=\"0\" state=\"" + std::to_string(s.state) + "\" subState=\"" +
      std::to_string(s.subState) + "\" raidLevel=\"1\" logicalName=\"" + s.name +
      "\"><Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"0\" numBlocks=\"1000\"/></LogicalDrive>"
      "</Controller>";
  // Controller 1 has a logical drive but no channel and no hard drives. Its logical drive is what
  // lets AdapterOperations prove that deleting on adapter 0 leaves other adapters alone.
  if (s.second)
    text +=
        "<Controller controllerID=\"1\" controllerType=\"1\" controllerStatus=\"0\" maxTotalLogicalDrives=\"8\" "
        "maxChannels=\"1\" maxTargetID=\"15\" vendor=\"FSA\" model=\"N\">"
        "<LogicalDrive logicalDriveID=\"0\" state=\"0\" raidLevel=\"1\" logicalName=\"Other\"/></Controller>";
  return text + "</System></Rivlib>";
}

// Collects the trace lines of one test. The fixture owns it and hands its address to the trace
// sink as context.
struct PollTraces {
  std::vector<std::string> lines;
  // Static because the sink is a plain function pointer; the object to write to comes back through
  // context, which must be the PollTraces given to SetTraceSink.
  static void Sink(const TLX::Internals::CTraceRecord& r, void* context) {
    static_cast<PollTraces*>(context)->lines.push_back(r.m_Text);
  }
  // Compares whole lines, not parts of them, so an expected trace must be spelled exactly,
  // including its ENTER or LEAVE prefix and the numbers in it.
  bool has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

// SetUp prepares the simulated system and the fake binding but creates no plug-in: plugin is null
// until a test calls Start or builds it itself, so Poll and Take may be used only after that.
class FrontPoll : public vztest::SimTest {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs on a
    // system that did not boot.
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    // The fake keeps its state outside the fixture, so it would carry over from one test to the
    // next. The controller count has to be set after the reset, not before it.
    fsaxfake::reset();
    fsaxfake::state().controllerCount = 2;
    TLX::Internals::SetTraceSink(&PollTraces::Sink, &traces);
  }
  void TearDown() override {
    // The sink points into traces, a member of this fixture, so it is detached before the fixture
    // dies. Lines traced while the plug-in is destroyed below are therefore not collected.
    TLX::Internals::SetTraceSink(nullptr, nullptr);
    // The flags are global too; RhythmOfRescans sets them to 2, and without this line later tests
    // in the same process would inherit that.
    RIVFRONT_MODULE_INFO.SetFlags(0);
    // The plug-in goes before the fake is reset and the simulation is torn down, so whatever its
    // destructor still uses is in place.
    plugin.reset();
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  // The configuration must be in the fake before ProviderGetInfo, the start-up call. A failed
  // ASSERT in here leaves Start only; the calling test goes on.
  void Start(const PollShape& shape) {
    fsaxfake::state().config = pollConfig(shape);
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  // Hands the caller's count to AdapterPoll and copies the result back, so a test can preset a
  // value such as 77 and see whether the poll wrote to it. Without count, the poll starts from 0
  // and the number is dropped.
  int Poll(int adapter, unsigned* count = nullptr) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    unsigned n = count ? *count : 0;
    const int r = plugin->AdapterPoll(id, n);
    if (count) *count = n;
    return r;
  }
  // Removes and returns the queued events of one adapter; those of other adapters stay queued. It
  // uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::vector<CEventInfo> Take(int adapter) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(plugin->AdapterGetEvents(id, events), 0);
    return std::vector<CEventInfo>(events.begin(), events.end());
  }
  static std::vector<int> Ids(const std::vector<CEventInfo>& events) {
    std::vector<int> ids;
    for (const CEventInfo& e : events) ids.push_back(e.EventID);
    return ids;
  }
  // Counts reads of the configuration so far, the tests' measure of a rescan. The number is
  // cumulative, so it means something only as a difference between two moments.
  int Fetches() { return fsaxfake::count("fsaxGetSystemConfig"); }
  // A missing file and an empty one both give an empty string, so this cannot tell them apart.
  std::string Ini() { return m_Sim.System().exists(kPollIni) ? m_Sim.System().read_file(kPollIni) : ""; }
  PollTraces traces;
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

TEST_F(FrontPoll, RhythmOfRescans) {
  PollShape shape;
  Start(shape);
  RIVFRONT_MODULE_INFO.SetFlags(2);
  std::vector<int> rescans;
  for (int poll = 1; poll <= 11; ++poll) {
    // The count is taken before each poll; a higher one afterwards marks the poll as a rescan.
    const int before = Fetches();
    ASSERT_EQ(Poll(0), 0);
    if (Fetches() > before) rescans.push_back(poll);
  }
  EXPECT_EQ(rescans, (std::vector<int>{1, 6, 11}));
  // Polls 2 to 5 are the four quiet ones between the rescans at 1 and 6, which matches the
  // countdown values 4, 3, 2 and 1.
  for (int left = 4; left >= 1; --left)
    EXPECT_TRUE(traces.has("AdapterPoll: No relevant event. Wait until " + std::to_string(left) + " polls"));

  // The second adapter only reports the queue.
  const int before = Fetches();
  // Preset to 77 so that the 0 below proves the poll wrote the count, even though it did nothing
  // else.
  unsigned count = 77;
  ASSERT_EQ(Poll(1, &count), 0);
  EXPECT_EQ(Fetches(), before);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(traces.has("LEAVE AdapterPoll -> nothing to do (not first adapter)"));

  // A bad index: 8, count untouched.
  count = 77;
  EXPECT_EQ(Poll(2, &count), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_EQ(Poll(-1, &count), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_EQ(count, 77u);
  EXPECT_TRUE(traces.has("LEAVE AdapterPoll -> PE_INVALID_ADAPTER_ID"));

  // Library events that call for a rescan do so on the poll that reads them,
  // for either adapter; a container event of sub-type 6 does not.
  const struct {
    const char* event;
    bool rescans;
  } rows[] = {
      {"<event eventType=\"x\" eventCode=\"4096\" adapterID=\"1\"/>", true},
      {"<event eventType=\"x\" eventCode=\"256\" containerEventCode=\"2\" adapterID=\"1\"/>", true},
      {"<event eventType=\"x\" eventCode=\"256\" containerEventCode=\"6\" adapterID=\"1\"/>", false},
      {"<event eventType=\"x\" eventCode=\"8192\" enclosureEventCode=\"13\" adapterID=\"1\"/>", false},
      {"<event eventType=\"x\" eventCode=\"0x400000\" diskSetEventCode=\"100\" adapterID=\"1\"/>", true},
  };
  // Polling adapter 1 is what makes this conclusive: as shown above, without an event that poll
  // does not fetch, so a fetch here must come from the row's event and not from the rhythm of the
  // first adapter.
  for (const auto& row : rows) {
    fsaxfake::queueEvents(1, std::string("<eventlog>") + row.event + "</eventlog>");
    const int at = Fetches();
    ASSERT_EQ(Poll(1), 0);
    EXPECT_EQ(Fetches() > at, row.rescans) << row.event;
  }
}

TEST_F(FrontPoll, ChangesBetweenTwoPollsBecomeEvents) {
  PollShape shape;
  shape.state = 2;
  shape.subState = 7;
  Start(shape);
  unsigned count = 0;
  ASSERT_EQ(Poll(0, &count), 0);  // the first rescan compares nothing
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Take(0).empty());

  // Controller 1 gone, a drive added, the logical drive renamed and its
  // state from 2/7 to 3/unset.
  shape.second = false;
  shape.extraDrive = true;
  shape.name = "Renamed";
  shape.state = 3;
  shape.subState = 0x7FFFFFFF;
  fsaxfake::state().config = pollConfig(shape);
  // By the rhythm alone this second poll would be a quiet one. The 4096 event forces the rescan
  // that picks up the new configuration.
  fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
  ASSERT_EQ(Poll(0, &count), 0);
  // Controller 1's removal is queued for adapter 1.
  std::vector<CEventInfo> gone = Take(1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].EventID, 10000);
  EXPECT_EQ(gone[0].Severity, 3);
  EXPECT_EQ(gone[0].SourceCode, 1024);
  std::vector<CEventInfo> events = Take(0);
  // The count covers all adapters: three events for adapter 0 plus the one already taken for
  // adapter 1 make 4.
  EXPECT_EQ(count, events.size() + 1);  // the whole queue was counted
  // The order is checked as well: the added drive comes first, as its DeviceID of 2 below
  // confirms, then the two events of the logical drive.
  EXPECT_EQ(Ids(events), (std::vector<int>{10304, 10681, 10672}));
  EXPECT_EQ(events[0].DeviceID, 2);
  EXPECT_EQ(events[0].Severity, 2);
  EXPECT_EQ(events[1].LocationForm, 0);
  EXPECT_EQ(events[1].LogicalDriveID, 0);
  EXPECT_EQ(events[2].LocationForm, 1);
  EXPECT_EQ(events[2].Severity, 2);
  // Times must rise strictly, so that events found in the same rescan still sort in the order they
  // were queued.
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].Time, events[i - 1].Time);

  // Controller 1 back, the drive gone again.
  shape.second = true;
  shape.extraDrive = false;
  fsaxfake::state().config = pollConfig(shape);
  fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
  ASSERT_EQ(Poll(0), 0);
  EXPECT_EQ(Ids(Take(1)), (std::vector<int>{10001}));
  events = Take(0);
  // Fatal, because the next lines index events[0]. The logical drive did not change this time, so
  // the removed drive is the only news for adapter 0.
  ASSERT_EQ(Ids(events), (std::vector<int>{10305}));
  EXPECT_EQ(events[0].Severity, 2);
  EXPECT_EQ(events[0].DeviceID, 2);

  // A failed reread: 3, both snapshots kept.
  CRivlib* current = plugin->m_Rivlib;
  CRivlib* previous = plugin->m_PrevRivlib;
  fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
  fsaxfake::queueResult("fsaxGetSystemConfig", -5, 3);
  EXPECT_EQ(Poll(0), QUORPLUGIN::PE_COMMAND_ERROR);
  EXPECT_EQ(plugin->m_Rivlib, current);
  EXPECT_EQ(plugin->m_PrevRivlib, previous);
  // Nothing was reported gone, then or at the next reread of the same system.
  EXPECT_TRUE(Take(0).empty());
  EXPECT_TRUE(Take(1).empty());
  fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
  // This successful reread compares against the snapshot kept above. Had the failure replaced it
  // with an empty one, controllers and drives would now be reported as new.
  ASSERT_EQ(Poll(0), 0);
  EXPECT_TRUE(Take(0).empty());
  EXPECT_TRUE(Take(1).empty());
}

TEST_F(FrontPoll, EventsOfOneAdapterAreHandedOutInOrder) {
  Start(PollShape());
  plugin->InternalForceScan(0);
  plugin->InternalForceScan(1);
  // The duplicate check is per adapter: the request for adapter 1 was accepted after the one for
  // adapter 0, while this second one for adapter 0 adds nothing.
  plugin->InternalForceScan(0);  // one is queued already
  CEvent pass;
  pass.TypeCode = 0x100000;
  pass.SubTypeCode = 3;
  pass.AdapterID = 0;
  // Called directly, without a poll, so the event lands in the queue behind the scan requests.
  plugin->HandleMiscEvents(pass);
  unsigned count = 0;
  ASSERT_EQ(Poll(1, &count), 0);
  // Four calls leave three events: 19998 for each adapter and 10318 for adapter 0. Polling adapter
  // 1 reports all of them, not just its own.
  EXPECT_EQ(count, 3u);
  std::vector<CEventInfo> one = Take(1);
  EXPECT_EQ(Ids(one), (std::vector<int>{19998}));
  std::vector<CEventInfo> zero = Take(0);
  EXPECT_EQ(Ids(zero), (std::vector<int>{19998, 10318}));
  EXPECT_EQ(zero[0].LocationForm, 0);
  EXPECT_TRUE(Take(0).empty());
  QUORPLUGIN::CIdentificationInfo bad;
  bad.AdapterID = 2;
  // Starts with one element, so the check for empty proves that a refused call clears the list.
  VCWrap::TVector<CEventInfo> out(1);
  EXPECT_EQ(plugin->AdapterGetEvents(bad, out), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_TRUE(out.empty());
}

TEST_F(FrontPoll, PassThroughAndTaskEvents) {
  Start(PollShape());
  ASSERT_EQ(Poll(0), 0);  // first evaluation: records, queues nothing
  // A pass-through event with its description; one without an adapter id
  // queues nothing.
  fsaxfake::queueEvents(0,
                        "<eventlog><event eventType=\"x\" eventCode=\"0x10000000\" groupCode=\"2\" subTypeCode=\"11\" "
                        "adapterID=\"0\" channelID=\"0\" deviceID=\"1\" key=\"3\" asc=\"17\"/>"
                        "<event eventType=\"x\" eventCode=\"0x10000000\" groupCode=\"2\" subTypeCode=\"11\"/>"
                        "</eventlog>");
  ASSERT_EQ(Poll(0), 0);
  std::vector<CEventInfo> events = Take(0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventID, 10002);
  EXPECT_EQ(events[0].Severity, 1);
  EXPECT_EQ(events[0].SourceCode, 0x10000000);
  EXPECT_EQ(events[0].DeviceID, 1);
  // The attributes are decimal and the text is hexadecimal: key 3 becomes 0x03 and asc 17 becomes
  // 0x11. The trailing blank is part of the text.
  EXPECT_STREQ(events[0].Text, "Key=0x03 ASC=0x11 ");

  // Tasks of the logical drive, each rescan forced by a relevant event.
  const Addr drive(0, kNotSet, 0, kNotSet, kNotSet);
  // Only the type varies; the task number, state and percentage are the same in each text.
  auto task = [](int type) {
    return "<task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"" + std::to_string(type) +
           "\" taskState=\"1\" taskID=\"9\" percentComplete=\"5\"/>";
  };
  // Sets the task list of logical drive 0, then forces a rescan so that the list is evaluated in
  // this very poll, and returns the event numbers for adapter 0. An empty string means that no
  // task is running.
  auto pollWithTasks = [&](const std::string& tasks) {
    fsaxfake::setTasks(drive, tasks);
    fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
    EXPECT_EQ(Poll(0), 0);
    return Ids(Take(0));
  };
  CAction check;
  check.Type = 1;
  check.AdapterID = 0;
  check.LogicalDriveID = 0;
  // The rows with type 4 differ only in the recorded action: without it the start is not reported,
  // but the end still is. Type 6 reports its start without any action.
  const struct {
    int type;
    bool started;  // recorded as started through the front
    std::vector<int> start, end;
  } rows[] = {
      {4, true, {10683}, {10684}},
      {5, true, {10615}, {10616}},
      {4, false, {}, {10684}},
      {6, false, {10647}, {10648}},
  };
  // Each row takes a task through three polls: it appears, runs on and vanishes. For the first row
  // that gives 10683, nothing, then 10684. The row must end with no task and no recorded action,
  // or the third row would wrongly see the action of an earlier one.
  for (const auto& row : rows) {
    if (row.started) plugin->AddAction(check);
    EXPECT_EQ(pollWithTasks(task(row.type)), row.start) << row.type;
    EXPECT_EQ(pollWithTasks(task(row.type)), std::vector<int>{}) << row.type;  // runs on: once only
    EXPECT_EQ(pollWithTasks(""), row.end) << row.type;
    EXPECT_FALSE(plugin->IsAction(check));
  }
  // A drive's pending offline action: 10300 severity 3 at the next
  // evaluation, the action consumed.
  CAction offline;
  offline.Type = 3;
  offline.AdapterID = 0;
  offline.ChannelID = 0;
  offline.DeviceID = 1;
  plugin->AddAction(offline);
  CAction online = offline;
  online.Type = 4;
  // The key leaves out the type, since only Type differs between the two actions. The first one
  // stays, so the poll reports a single 10300.
  plugin->AddAction(online);  // same key: not added
  EXPECT_EQ(pollWithTasks(""), std::vector<int>{10300});
  EXPECT_FALSE(plugin->IsAction(offline));
  EXPECT_FALSE(plugin->IsAction(online));
}

// A file that cannot be opened gives an empty string and no error, so callers have to check the
// content or what was parsed from it.
std::string pollGolden(const char* file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The texts the real C layer writes for the two-controller scenario (the
// binding's golden texts, regenerated by scripts/regen-fsa-two-golden.sh):
// the first poll reads the queued events, passes the SMART warning of the
// drive at 1:0 on as 10318 and rescans for the battery's change; the
// controller's tasks are found by object and type.
TEST_F(FrontPoll, TheRealEventAndTaskTextsOfTheTwoControllerScenario) {
  fsaxfake::state().config = pollGolden(FSA_TWO_CONFIG);
  // Catches a missing golden file here, with its path in the message, before the start-up fails
  // for a less obvious reason.
  ASSERT_FALSE(fsaxfake::state().config.empty()) << FSA_TWO_CONFIG;
  plugin = std::make_unique<IQUORAPI_IMPL>();
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(plugin->ProviderGetInfo(info), 0);

  const std::string events = pollGolden(FSA_TWO_EVENTS);
  fsaxfake::queueEvents(0, events);
  VCWrap::TVector<CEvent> read;
  // Reads the events directly to check the parsed fields. The same text is queued again further
  // down for the poll.
  ASSERT_EQ(plugin->ScanEvents(0, 0, read), 0);
  ASSERT_EQ(read.size(), 4u);
  const struct { uint32_t kind, sub; } kinds[] = {{0x100, 10}, {0x100000, 2}, {0x2000, 23}, {0x4000, 4}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<uint32_t>(read[i].TypeCode), kinds[i].kind) << i;
    EXPECT_EQ(static_cast<uint32_t>(read[i].SubTypeCode), kinds[i].sub) << i;
    EXPECT_EQ(read[i].Date, 1136073600000u) << i;  // the text's seconds, in milliseconds
    EXPECT_EQ(read[i].AdapterID, 0) << i;
  }
  EXPECT_EQ(read[0].LogicalDriveID, 5);
  EXPECT_EQ(read[1].ChannelID, 1);
  EXPECT_EQ(read[1].DeviceID, 0);

  ASSERT_EQ(Poll(0), 0);  // the first poll rescans in any case
  Take(0);
  fsaxfake::queueEvents(0, events);
  // Taken after the first poll, whose rescan happens in any case, so that the one extra fetch can
  // be credited to the events.
  const int rescans = Fetches();
  ASSERT_EQ(Poll(0), 0);
  EXPECT_EQ(Fetches(), rescans + 1) << "the battery event is one to rescan for";
  const std::vector<CEventInfo> queued = Take(0);
  // One of the four events is passed on. The rescan adds nothing, because it reads the same
  // configuration as before.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].EventID, 10318);
  EXPECT_EQ(queued[0].ChannelID, 1);
  EXPECT_EQ(queued[0].DeviceID, 0);

  // The tasks are filed under the controller's own address, with everything but the adapter unset,
  // unlike the per-drive list in PassThroughAndTaskEvents.
  fsaxfake::setTasks(Addr(0, kNotSet, kNotSet, kNotSet, kNotSet), pollGolden(FSA_TWO_TASKS));
  VCWrap::TVector<CTask> tasks;
  ASSERT_EQ(plugin->ScanTasks(0, tasks), 0);
  ASSERT_EQ(tasks.size(), 4u);
  unsigned id = 0, percent = 0;
  ASSERT_EQ(plugin->FindTaskID(0, 3, EnumTaskType(4), id), 0);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(plugin->FindTaskID(0, 1, 8, EnumTaskType(5), id), 0);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(plugin->FindTaskID(0, 5, EnumTaskType(6), id), 0);
  EXPECT_EQ(id, 4u);
  // Object 3 does have a task, of type 4, but both object and type must match, so asking for type
  // 1 is an error.
  EXPECT_EQ(plugin->FindTaskID(0, 3, EnumTaskType(1), id), QUORPLUGIN::PE_INVALID_PARAMETER);
  // percent stays 0 if no task belongs to logical drive 2, so the check below also fails when the
  // task is missing.
  for (const CTask& t : tasks)
    if (t.LogicalDriveID == 2) percent = t.Percent;
  EXPECT_EQ(percent, 20u);
}

TEST_F(FrontPoll, AdapterPropertiesTable) {
  PollShape shape;
  shape.battery = 4;
  shape.state = 2;
  Start(shape);
  QUORPLUGIN::CIdentificationInfo id;
  // Holds one dummy entry with ID 1; the exact list below shows that the call replaces the old
  // content instead of appending to it.
  VCWrap::TVector<CPropertyInfo> props(1, CPropertyInfo(1, -1, false));
  ASSERT_EQ(plugin->AdapterGetProperties(id, props), 0);
  std::vector<int> ids;
  for (CPropertyInfo& p : props) ids.push_back(p.GetID());
  EXPECT_EQ(ids, (std::vector<int>{1001, 1073, 1074, 1197, 1198, 1199, 1200, 1012, 1147, 1044, 1021,
                                   1038, 1023, 1040, 1041, 1042, 1098, 1205, 1207, 1097, 1204, 1206,
                                   1150, 1151, 1024, 1025, 1056, 1141, 1180, 1063, 1035, 1058}));
  // Returns a reference into props, which the next AdapterGetProperties call may invalidate, so
  // results are used at once. A missing property yields the static entry with ID 0.
  auto find = [&](int which) -> CPropertyInfo& {
    for (CPropertyInfo& p : props)
      if (p.GetID() == which) return p;
    static CPropertyInfo none(0, -1, false);
    return none;
  };
  EXPECT_EQ(find(1012).GetCurrentSize(), 0);  // no feature bits: empty lists
  EXPECT_EQ(find(1023).GetCurrentSize(), 0);
  // This is 2 to the power of 32, one more than 32 bits can hold, so the property must carry a
  // 64-bit value.
  EXPECT_EQ(find(1151).GetLongVal(), 4294967296LL);
  EXPECT_FALSE(find(1141).GetIsSettable());
  EXPECT_EQ(find(1058).GetChoiceVal(), 2054);
  char text[64];
  find(1001).GetValueAsString(text, sizeof text);
  EXPECT_STREQ(text, "FSA M (0)");

  // A degraded logical drive and a drive with a SMART error; the host's
  // adapter number; all features.
  plugin->m_Rivlib->Controllers[0]->LogicalDrives[0]->State = 1;
  plugin->m_Rivlib->Controllers[0]->Channels[0]->HardDrives[0]->SmartError = 1;
  plugin->m_Rivlib->Controllers[0]->BatteryStatus = 6;
  plugin->m_Rivlib->Controllers[0]->BatteryReconditionRequired = 0;
  plugin->m_Rivlib->Controllers[0]->FeatureRaid5 = 1;
  plugin->m_Rivlib->Controllers[0]->FeatureBuildQuick = 1;
  VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo> hosts(2);
  // The list is indexed by the plug-in's adapter number. The name read below changes from "FSA M
  // (0)" to "FSA M (7)", so the host's number replaces the plug-in's own.
  hosts[0].AdapterNumber = 7;
  hosts[1].AdapterNumber = -1;
  plugin->ProviderSetAdapterIDs(hosts);
  ASSERT_EQ(plugin->AdapterGetProperties(id, props), 0);
  EXPECT_EQ(find(1058).GetChoiceVal(), 2142);
  std::vector<int> details(2);
  // The size is in bytes: 8 is two ints of 4 bytes. It is a fatal check because GetMultiVal writes
  // into a buffer of just two ints.
  ASSERT_EQ(find(1028).GetCurrentSize(), 8);
  find(1028).GetMultiVal(details.data());
  EXPECT_EQ(details, (std::vector<int>{2007, 2008}));
  EXPECT_EQ(find(1014).GetChoiceVal(), 2058);
  // Looks trivial but tests presence: for a missing property find would return an entry with ID 0.
  EXPECT_EQ(find(1160).GetID(), 1160);
  EXPECT_TRUE(find(1141).GetIsSettable());
  find(1001).GetValueAsString(text, sizeof text);
  EXPECT_STREQ(text, "FSA M (7)");
  int raid = 0;
  // A single int is enough room, as RAID 5 is the only level feature switched on above.
  find(1012).GetMultiVal(&raid);
  EXPECT_EQ(raid, 2017);

  id.AdapterID = 2;
  EXPECT_EQ(plugin->AdapterGetProperties(id, props), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_TRUE(props.empty());
  QUORPLUGIN::CAdapterParameters params;
  EXPECT_EQ(plugin->AdapterGetParameters(id, params), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

TEST_F(FrontPoll, AdapterSettings) {
  Start(PollShape());
  m_Sim.System().write_file(kPollIni, "");
  QUORPLUGIN::CIdentificationInfo id;
  int onOff[] = {2205, 2206};
  CPropertyInfo alarm(1025, -1, true);
  alarm.CreateChoice(2206, onOff, 2);
  // Switches the flag on first, so that the false read back below can come only from setting the
  // property.
  plugin->SetAlarm(0, true);
  ASSERT_EQ(plugin->AdapterSetProperty(id, alarm), 0);
  auto calls = fsaxfake::callsOf("fsaxSetAlarmState");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers.at(0), 2);
  bool enabled = true;
  // enabled is preset to true, so the call has to write false for the check to pass.
  plugin->GetAlarm(0, enabled);
  EXPECT_FALSE(enabled);

  // A logical drive with a running task blocks the check mode.
  plugin->m_Rivlib->Controllers[0]->LogicalDrives[0]->TaskState = 2;
  int modes[] = {2139, 2137};
  CPropertyInfo check(1056, -1, true);
  check.CreateChoice(2137, modes, 2);
  EXPECT_EQ(plugin->AdapterSetProperty(id, check), QUORPLUGIN::PE_ADAPTER_BUSY);
  // The refusal comes before anything is saved: the file is still empty.
  EXPECT_EQ(Ini(), "");
  plugin->m_Rivlib->Controllers[0]->LogicalDrives[0]->TaskState = 1;
  EXPECT_EQ(plugin->AdapterSetProperty(id, check), 0);
  EXPECT_NE(Ini().find("CheckMode=Skip"), std::string::npos);

  // The list stops at the first failure.
  int inits[] = {2058, 2183};
  int rates[] = {2282, 2283, 2281};
  VCWrap::TVector<CPropertyInfo> list;
  list.push_back(CPropertyInfo(1141, -1, true));
  list.back().CreateChoice(2183, inits, 2);
  list.push_back(CPropertyInfo(9999, -1, true));
  list.push_back(CPropertyInfo(1180, -1, true));
  list.back().CreateChoice(2281, rates, 3);
  // 1141 is applied, 9999 is unknown and ends the call, and 1180 is never reached. What was set
  // before the failure is kept, so InitMode is in the file and TaskRate is not.
  EXPECT_EQ(plugin->AdapterSetProperties(id, list), QUORPLUGIN::PE_INVALID_PROPERTY);
  EXPECT_NE(Ini().find("InitMode=Fast"), std::string::npos);
  EXPECT_EQ(Ini().find("TaskRate"), std::string::npos);
  VCWrap::TVector<CPropertyInfo> none;
  EXPECT_EQ(plugin->AdapterSetProperties(id, none), 0);

  // A library failure: 3, the flag kept.
  plugin->SetAlarm(0, true);
  fsaxfake::queueResult("fsaxSetAlarmState", -5, 4);
  // The flag must follow the library's answer: changing it before a failed call would leave it out
  // of step with the controller.
  EXPECT_EQ(plugin->AdapterSetProperty(id, alarm), QUORPLUGIN::PE_COMMAND_ERROR);
  plugin->GetAlarm(0, enabled);
  EXPECT_TRUE(enabled);
  id.AdapterID = 5;
  EXPECT_EQ(plugin->AdapterSetProperty(id, alarm), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

TEST_F(FrontPoll, AdapterOperations) {
  PollShape shape;
  shape.alarm = 0;
  shape.battery = 4;
  shape.secondDriveSpare = true;
  Start(shape);
  QUORPLUGIN::CIdentificationInfo id;
  VCWrap::TVector<COperationInfo> ops;
  ASSERT_EQ(plugin->AdapterGetOperations(id, ops), 0);
  std::vector<int> ids;
  for (const COperationInfo& op : ops) ids.push_back(op.OperationID);
  EXPECT_EQ(ids, (std::vector<int>{5000, 5004, 8026}));
  EXPECT_EQ(ops[2].ActionType, 20106);

  COperationInfo op;
  op.Type = 2;
  op.OperationID = 5001;
  plugin->m_Rivlib->Controllers[0]->AlarmState = 2;
  EXPECT_EQ(plugin->AdapterExecuteOperation(id, op), QUORPLUGIN::PE_INVALID_OPERATION);
  // AdapterCheckOperation gets the operation from the identification, whereas
  // AdapterExecuteOperation gets it from op, so both have to be set.
  id.OperationID = 5001;
  EXPECT_EQ(plugin->AdapterCheckOperation(id), QUORPLUGIN::PE_ALARM_DISABLED);
  op.OperationID = 5003;
  EXPECT_EQ(plugin->AdapterExecuteOperation(id, op), QUORPLUGIN::PE_INVALID_OPERATION);
  op.OperationID = 5000;
  // 5000 is in the list above, so the refusal is due to the type; the same operation succeeds
  // below with type 2.
  op.Type = 3;
  EXPECT_EQ(plugin->AdapterExecuteOperation(id, op), QUORPLUGIN::PE_INVALID_OPERATION);
  QUORPLUGIN::CSRB srb;
  EXPECT_EQ(plugin->AdapterExecutePassThroughCommand(id, srb), QUORPLUGIN::PE_INVALID_COMMAND);

  // Rescan: the next poll queues 10038 once.
  ASSERT_EQ(Poll(0), 0);
  Take(0);
  op.Type = 2;
  ASSERT_EQ(plugin->AdapterExecuteOperation(id, op), 0);
  ASSERT_EQ(Poll(0), 0);
  // Other events may accompany the rescan, so the test counts 10038 rather than comparing the
  // whole list.
  std::vector<int> rescanned = Ids(Take(0));
  EXPECT_EQ(std::count(rescanned.begin(), rescanned.end(), 10038), 1);
  ASSERT_EQ(Poll(0), 0);
  rescanned = Ids(Take(0));
  EXPECT_EQ(std::count(rescanned.begin(), rescanned.end(), 10038), 0);

  // Delete all: only this adapter's logical drives and its spares in state 4.
  op.OperationID = 5004;
  // Drops the calls recorded so far, so that the counts below cover this operation alone.
  fsaxfake::state().calls.clear();
  ASSERT_EQ(plugin->AdapterExecuteOperation(id, op), 0);
  auto deleted = fsaxfake::callsOf("fsaxDeleteLogicalDrive");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].addrs[0].getAdapterID(), 0u);
  auto spares = fsaxfake::callsOf("fsaxDeleteSpare");
  ASSERT_EQ(spares.size(), 1u);
  EXPECT_EQ(spares[0].addrs[0].getDeviceID(), 1u);
  // Run a second time before the queue is emptied: the scan request is still queued once, as one
  // for this adapter is already waiting.
  ASSERT_EQ(plugin->AdapterExecuteOperation(id, op), 0);
  EXPECT_EQ(Ids(Take(0)), std::vector<int>{19998});  // once

  // A failing deletion: every deletion is still tried, the answer is 3.
  fsaxfake::state().calls.clear();
  // The logical drive's deletion fails, yet the spare's is still attempted and a rescan is still
  // requested, since part of the work may have changed the system.
  fsaxfake::queueResult("fsaxDeleteLogicalDrive", -5, 2);
  op.OperationID = 8026;
  EXPECT_EQ(plugin->AdapterExecuteOperation(id, op), QUORPLUGIN::PE_COMMAND_ERROR);
  EXPECT_EQ(fsaxfake::callsOf("fsaxDeleteSpare").size(), 1u);
  EXPECT_EQ(Ids(Take(0)), std::vector<int>{19998});

  // Checks before the start-up ran.
  IQUORAPI_IMPL fresh;
  EXPECT_EQ(fresh.AdapterCheckOperation(id), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

}  // namespace
