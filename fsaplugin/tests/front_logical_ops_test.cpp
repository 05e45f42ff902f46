// The FSA plug-in front's logical-drive creation, deletion, operations,
// checks, progress queries, joining and reshaping over the stand-in of the
// FSA binding, read back from the binding's call log.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Front.h"
#include "FrontReaders.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;
using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CLogicalDriveCreationInfo;
using QUORPLUGIN::CLogicalDriveCreationInfoEx;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

// Adapter 0, channel 0: drive 0 with free extents of 500 blocks at 128, 1200
// at 1628 and 92952 at 5000; drive 1 with one free extent of 900 blocks;
// drive 2 a spare (state 4); drives 3 to 5 empty. Logical drives 3 (RAID 5 on
// drives 0 and 3), 7 (RAID 1, state and OS partition as given) and 5 (RAID 5).
// Adapter 1: one empty drive, no logical drive.
std::string LogicalConfig(int state7 = 2, bool osPartition7 = false) {
  // Writes one drive element. The SCSI id repeats the device id, so the tests can use one number
  // for both the target and the library's device.
  auto drive = [](int id, int state, int blocks, const std::string& chunks = "") {
    const std::string n = std::to_string(id);
    return "<HardDrive deviceID=\"" + n + "\" deviceType=\"0\" deviceState=\"" + std::to_string(state) +
           "\" numBlocks=\"" + std::to_string(blocks) + "\" scsiID=\"" + n + "\" scsiLUN=\"0\">" + chunks +
           "</HardDrive>";
  };
  const std::string head =
      "maxTotalLogicalDrives=\"8\" maxChannels=\"1\" maxTargetID=\"15\" vendor=\"FSA\" model=\"M\">"
      "<Channel typeName=\"ScsiChannel\" channelID=\"0\" channelSpeed=\"6\">";
  // The free extents follow from these chunks. Space starts at block 128 and ends 2048 blocks
  // before the end of the drive. On drive 0 that leaves 128 to 628, 1628 to 2828 and 5000 to
  // 97952, which is 500, 1200 and 92952 blocks; on drive 1 it leaves 3076 - 128 - 2048 = 900.
  return "<Rivlib><System numControllers=\"2\">"
         "<Controller controllerID=\"0\" controllerType=\"1\" controllerStatus=\"0\" " +
         head +
         drive(0, 1, 100000,
               "<Chunk startBlock=\"628\" numBlocks=\"1000\"/><Chunk startBlock=\"2828\" numBlocks=\"2172\"/>") +
         drive(1, 1, 3076) + drive(2, 4, 100000) + drive(3, 1, 100000) + drive(4, 1, 100000) + drive(5, 1, 100000) +
         "</Channel>"
         "<LogicalDrive logicalDriveID=\"3\" state=\"2\" raidLevel=\"5\" stripeSize=\"64\" logicalName=\"Three\">"
         "<Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"628\" numBlocks=\"1000\"/>"
         "<Chunk channelID=\"0\" deviceID=\"3\" startBlock=\"128\" numBlocks=\"1000\"/></LogicalDrive>"
         "<LogicalDrive logicalDriveID=\"7\" state=\"" +
         std::to_string(state7) + "\" raidLevel=\"1\" osPartition=\"" + (osPartition7 ? "1" : "0") +
         "\" logicalName=\"Seven\"/>"
         "<LogicalDrive logicalDriveID=\"5\" state=\"2\" raidLevel=\"5\" logicalName=\"Five\"/>"
         "</Controller>"
         "<Controller controllerID=\"1\" controllerType=\"1\" controllerStatus=\"0\" " +
         head + drive(0, 1, 100000) + "</Channel></Controller></System></Rivlib>";
}

// Collects trace texts through the context pointer of the sink. The refusal tests need it because
// several different failures share one result code and differ just in their trace.
struct OpsTraces {
  std::vector<std::string> lines;
  static void Sink(const TLX::Internals::CTraceRecord& r, void* context) {
    static_cast<OpsTraces*>(context)->lines.push_back(r.m_Text);
  }
  // Looks for the text anywhere in a line, so a row may name a fragment without the function name
  // before it.
  bool has(const std::string& text) const {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// One drive of a creation request. The target ends up in the DeviceID of the request's drive
// entry.
struct Member {
  int adapter, channel, target;
};

// Fixture for the logical-drive slots: tests send requests through the short helpers below and
// then read what reached the library from the fake's call log. They also change the scanned drives
// directly to set up states and tasks.
class FrontLogicalOps : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    // Registered before Start builds the plug-in, so that its start is traced as well.
    TLX::Internals::SetTraceSink(&OpsTraces::Sink, &traces);
    Start(LogicalConfig());
  }
  void TearDown() override {
    // The sink is removed before the plug-in is destroyed, so nothing is written to the collector
    // during destruction. The fake is reset after that, once no plug-in is using it.
    TLX::Internals::SetTraceSink(nullptr, nullptr);
    RIVFRONT_MODULE_INFO.SetFlags(0);
    plugin.reset();
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  // Replaces the plug-in by a new one over another configuration, also in the middle of a test.
  // The old plug-in goes before the fake is reset, and pointers obtained from Logical or
  // Controller0 are invalid afterwards. A failed assertion here ends this helper, not the test
  // that called it.
  void Start(const std::string& config) {
    plugin.reset();
    fsaxfake::reset();
    fsaxfake::state().controllerCount = 2;
    fsaxfake::state().config = config;
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
    ASSERT_EQ(info.AdapterCount, 2);
  }
  // The logical drive defaults to -1 for slots that address the adapter alone. The operation
  // number matters just to the check and advanced slots.
  static QUORPLUGIN::CIdentificationInfo At(int adapter, int logical = -1, int op = 0) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    id.LogicalDriveID = logical;
    id.OperationID = op;
    return id;
  }
  // A creation request: one container per list of members.
  static CLogicalDriveCreationInfoEx Request(const std::vector<std::vector<Member>>& containers,
                                             unsigned long long size = 1000, int level = 2017, int stripe = 2100,
                                             const std::string& name = "New", std::vector<int32_t> options = {}) {
    // The counts are set together with the lists, so a request from here is consistent. Tests for
    // wrong counts change them afterwards. The defaults 2017 and 2100 reach the library as RAID
    // level 5 and stripe size 64.
    CLogicalDriveCreationInfoEx r;
    r.RaidLevel = level;
    r.StripeSize = stripe;
    r.Size = size;
    r.Options.assign(options.begin(), options.end());
    // snprintf cuts a name that is too long and still ends it with a zero, so the test with 40
    // characters does not run over the field.
    std::snprintf(r.Name, sizeof r.Name, "%s", name.c_str());
    r.ContainerCount = static_cast<int32_t>(containers.size());
    for (const std::vector<Member>& members : containers) {
      QUORPLUGIN::CContainerInfo c;
      c.MaxDrives = c.DriveCount = static_cast<int32_t>(members.size());
      for (const Member& m : members) {
        QUORPLUGIN::CPhysicalDriveInfo e;
        e.AdapterID = m.adapter;
        e.ChannelID = m.channel;
        e.DeviceID = m.target;
        c.Drives.push_back(e);
      }
      r.Containers.push_back(c);
    }
    return r;
  }
  // Queues a request; nothing reaches the library until Commit. The identification names adapter 0
  // even for requests meant for adapter 1, as the drives inside the request decide which adapter
  // it belongs to. Even requests that cannot be carried out are accepted here and fail at the
  // commit. The copy lets callers pass temporaries.
  void Add(CLogicalDriveCreationInfoEx r) {
    QUORPLUGIN::CIdentificationInfo id = At(0);
    ASSERT_EQ(plugin->AdapterCreateLogicalDriveEx(id, r), 0);
  }
  // Carries out the queued requests of one adapter and returns the first failure. When nothing is
  // queued for that adapter the answer is PE_INVALID_ADAPTER_ID, which tests use to see whether
  // the queue is empty.
  int Commit(int adapter) {
    QUORPLUGIN::CIdentificationInfo id = At(adapter);
    return plugin->AdapterCommitConfiguration(id);
  }
  int Cancel(int adapter) {
    QUORPLUGIN::CIdentificationInfo id = At(adapter);
    return plugin->AdapterCancelConfiguration(id);
  }
  // Asks whether an operation would be allowed, without running it. Check and Run do not agree in
  // every case, so a passing check is no proof that Run succeeds.
  int Check(int logical, int op) {
    QUORPLUGIN::CIdentificationInfo id = At(0, logical, op);
    return plugin->LogicalDriveCheckOperation(id);
  }
  // Here the operation number goes into the record and not into the identification. Type 2 is the
  // plain kind; the tests use 3 to provoke a refusal.
  int Run(int logical, int op, int type = 2, int adapter = 0) {
    QUORPLUGIN::CIdentificationInfo id = At(adapter, logical);
    COperationInfo record;
    record.OperationID = op;
    record.Type = type;
    return plugin->LogicalDriveExecuteOperation(id, record);
  }
  // The parameter list works in both directions: joining reads its second drive from it, and the
  // progress queries write their percentage into it.
  int Advanced(int logical, int op, VCWrap::TVector<CPropertyInfo>& params) {
    QUORPLUGIN::CIdentificationInfo id = At(0, logical, op);
    return plugin->LogicalDriveExecuteAdvancedOperation(id, params);
  }
  // Asks for a new level over the given drives, in this order. The block count is the same for
  // each entry but takes effect just for drives that are new to the logical drive.
  int Morph(int logical, int level, const std::vector<int>& targets, unsigned long long blocks = 2048) {
    QUORPLUGIN::CIdentificationInfo id = At(0, logical);
    CLogicalDriveCreationInfo info;
    info.RaidLevel = level;
    for (int t : targets) {
      QUORPLUGIN::CPhysicalDriveInfo e;
      e.DeviceID = t;
      e.BlockCount = blocks;
      info.Drives.push_back(e);
    }
    info.DriveCount = static_cast<int32_t>(targets.size());
    return plugin->LogicalDriveMorph(id, info);
  }
  // Returns the plug-in's own scanned object, so a change to it is what the next call sees. An
  // unknown id is recorded as a failure but still returns null, so callers must ask for drives
  // that exist.
  CLogicalDrive* Logical(uint32_t id) {
    CLogicalDrive* l = nullptr;
    EXPECT_EQ(IQUORAPI_IMPL::FindLogicalDrive(plugin->m_Rivlib, l, 0, id), 0);
    return l;
  }
  CController* Controller0() {
    CController* c = nullptr;
    EXPECT_EQ(IQUORAPI_IMPL::FindController(plugin->m_Rivlib, c, 0), 0);
    return c;
  }
  // The address as the library expects it for a logical drive: adapter and logical drive given,
  // the other parts explicitly unset. Zero would not do for these, as it is a valid channel and
  // device.
  static Addr DriveAddr(uint32_t logical) { return Addr(0, kNotSet, logical, kNotSet, kNotSet); }
  // Polls with a relevant library event: the poll rescans and evaluates the
  // tasks and actions; returns the ids of the events queued for adapter 0.
  std::vector<int> Evaluate() {
    // The event makes the poll rescan, so it is queued anew for each evaluation, and the events
    // are fetched after the poll.
    fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
    QUORPLUGIN::CIdentificationInfo id = At(0);
    unsigned count = 0;
    EXPECT_EQ(plugin->AdapterPoll(id, count), 0);
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(plugin->AdapterGetEvents(id, events), 0);
    std::vector<int> ids;
    // Event 19998 is left out, so that a test can compare the remaining ids with an exact list.
    for (const CEventInfo& e : events)
      if (e.EventID != 19998) ids.push_back(e.EventID);
    return ids;
  }
  OpsTraces traces;
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

// Calls of an entry since the log was last cleared.
int Calls(const std::string& entry) { return static_cast<int>(fsaxfake::callsOf(entry).size()); }

// Checks a chunk placed on a physical drive: channel and device are given and the logical drive is
// unset. Chunks of a joined volume are the reverse and are checked in their own test.
void ExpectChunk(const ChunkSpec& c, uint32_t device, unsigned long long start, unsigned long long blocks,
                 uint32_t group) {
  EXPECT_EQ(c.logicalDriveID, kNotSet);
  EXPECT_EQ(c.channelID, 0u);
  EXPECT_EQ(c.deviceID, device);
  EXPECT_EQ(c.startBlock, start);
  EXPECT_EQ(c.numBlocks, blocks);
  EXPECT_EQ(c.groupNum, group);
  EXPECT_EQ(static_cast<int>(c.chunkType), 0);
}

// ---------------------------------------------------------------------------
// Creation and deletion.

TEST_F(FrontLogicalOps, CreationBuildsTheLibraryRequest) {
  RIVFRONT_MODULE_INFO.SetFlags(0xFF);
  CController* c = Controller0();
  // The initialisation mode and the priority do not come from the request but from the
  // controller's settings. 2183 becomes method 2 and 2281 becomes priority 0.
  c->InitMode = 2183;
  c->TaskRate = 2281;
  // Two containers: drive 0 takes the smallest extent that holds 1000 blocks
  // (1200 at 1628, not 500 at 128), rounded down to 896; drive 3 its start.
  Add(Request({{{0, 0, 0}}, {{0, 0, 3}}}, 1000, 2017, 2100, std::string(40, 'n'), {2133, 2134}));
  ASSERT_EQ(Commit(0), 0);
  const std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxCreateLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].addrs[0], Addr(0, kNotSet, kNotSet, kNotSet, kNotSet));
  const LogicalDriveSpec& spec = calls[0].spec;
  // The 40 characters of the request arrive as 31, which leaves room for the closing zero.
  EXPECT_EQ(std::string(spec.logicalName), std::string(31, 'n'));
  EXPECT_EQ(static_cast<int>(spec.raidLevel), 5);
  EXPECT_EQ(static_cast<int>(spec.stripeSize), 64);
  // The options 2133 and 2134 both concern the read cache. The later one decides, so the value is
  // 1; with 2133 last, as in the third row below, it is 2.
  EXPECT_EQ(spec.readCache, 1);
  EXPECT_EQ(spec.writeCache, 2);
  EXPECT_EQ(spec.initMethod, 2);
  EXPECT_EQ(spec.taskPriority, 0);
  ASSERT_EQ(spec.chunks.size(), 2u);
  // 896 is 7 times 128, the requested 1000 rounded down. The search for space still uses the full
  // 1000.
  ExpectChunk(spec.chunks[0], 0, 1628, 896, 0);
  // Each container becomes a group of its own, hence group 1. Drive 3 lists no chunk inside its
  // drive element, so its free space begins at 128, although logical drive 3 has a chunk there.
  ExpectChunk(spec.chunks[1], 3, 128, 896, 1);

  // Options and settings: the last cache option wins, others are ignored.
  const struct {
    // The first row gives the defaults: without options and with unset controller settings both
    // caches are 2, the method is 0 and the priority 2. In the second row, option 7 is unknown and
    // changes nothing.
    std::vector<int32_t> options;
    uint32_t initMode, taskRate;
    int read, write, init, priority;
  } rows[] = {
      {{}, kNotSet, kNotSet, 2, 2, 0, 2},
      {{2134, 2210, 7}, 2184, 2283, 1, 1, 1, 1},
      {{2134, 2133, 2211}, 2185, 2282, 2, 3, 0, 2},
      {{2209}, 2183, 2281, 2, 2, 2, 0},
  };
  for (const auto& row : rows) {
    // The log is cleared per row so that one call is expected each time. The fake's configuration
    // does not change through a creation, so each row finds drive 4 empty and is placed at block
    // 128 again.
    fsaxfake::state().calls.clear();
    c->InitMode = row.initMode;
    c->TaskRate = row.taskRate;
    Add(Request({{{0, 0, 4}}}, 128, 2010, 2094, "R", row.options));
    ASSERT_EQ(Commit(0), 0);
    const std::vector<fsaxfake::Call> made = fsaxfake::callsOf("fsaxCreateLogicalDrive");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].spec.readCache, row.read);
    EXPECT_EQ(made[0].spec.writeCache, row.write);
    EXPECT_EQ(made[0].spec.initMethod, row.init);
    EXPECT_EQ(made[0].spec.taskPriority, row.priority);
    ASSERT_EQ(made[0].spec.chunks.size(), 1u);
    ExpectChunk(made[0].spec.chunks[0], 4, 128, 128, 0);
  }
}

TEST_F(FrontLogicalOps, CommitAndCancelWorkPerAdapter) {
  // A request naming adapter 1 waits through a commit for adapter 0.
  Add(Request({{{1, 0, 0}}}, 2048, 2012, 2098, "One"));
  // The queue is not empty, but it holds nothing for adapter 0. The request must survive this
  // commit, as the next one for adapter 1 carries it out.
  EXPECT_EQ(Commit(0), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_EQ(Calls("fsaxCreateLogicalDrive"), 0);
  EXPECT_EQ(Commit(1), 0);
  std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxCreateLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].addrs[0].getAdapterID(), 1u);
  EXPECT_STREQ(calls[0].spec.logicalName, "One");
  // A commit removes the requests it has carried out, so a second one finds nothing and creates no
  // duplicate.
  EXPECT_EQ(Commit(1), QUORPLUGIN::PE_INVALID_ADAPTER_ID);  // gone

  // Two requests: created in arrival order.
  fsaxfake::state().calls.clear();
  Add(Request({{{0, 0, 3}}}, 2048, 2010, 2098, "First"));
  Add(Request({{{0, 0, 4}}}, 2048, 2010, 2098, "Second"));
  EXPECT_EQ(Commit(0), 0);
  calls = fsaxfake::callsOf("fsaxCreateLogicalDrive");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[0].spec.logicalName, "First");
  EXPECT_STREQ(calls[1].spec.logicalName, "Second");

  // Cancel drops the adapter's requests only.
  Add(Request({{{0, 0, 3}}}));
  Add(Request({{{1, 0, 0}}}));
  EXPECT_EQ(Cancel(0), 0);
  // The second cancel shows that adapter 0 has nothing left. The cancel for adapter 1 then
  // succeeds once, so its request was not dropped with the others.
  EXPECT_EQ(Cancel(0), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_EQ(Cancel(1), 0);
  EXPECT_EQ(Cancel(1), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

TEST_F(FrontLogicalOps, RefusedCreationsReportTheFirstFailure) {
  RIVFRONT_MODULE_INFO.SetFlags(0xFF);
  // Each row is a request that must fail before the library is called. A null trace means that the
  // row checks the result code alone.
  const struct {
    CLogicalDriveCreationInfoEx request;
    int result;
    const char* trace;
  } rows[] = {
      // Largest extent 900: 1000 does not fit, though 896 would.
      {Request({{{0, 0, 1}}}, 1000), QUORPLUGIN::PE_ERROR,
       "InternalCreateLogicalDrive (addChunk) Not enough free space"},
      {Request({{{0, 0, 1}}}, 100000), QUORPLUGIN::PE_ERROR, "Not enough free space"},
      {Request({{{0, 0, 2}}}), QUORPLUGIN::PE_ERROR, "InternalCreateLogicalDrive (addChunk) wrong DevState"},
      {Request({{{0, 0, 3}, {0, 0, 9}}}), QUORPLUGIN::PE_ERROR, nullptr},  // no such drive
      {Request({{{0, 0, 3}}}, 1000, 2011), QUORPLUGIN::PE_INVALID_PARAMETER, nullptr},
      {Request({{{0, 0, 3}}}, 1000, 2017, 2093), QUORPLUGIN::PE_INVALID_PARAMETER, nullptr},
  };
  for (const auto& row : rows) {
    // Traces and calls are cleared for each row, since a text left over from the previous row
    // would satisfy the check without the current one failing in the right place.
    traces.lines.clear();
    fsaxfake::state().calls.clear();
    Add(row.request);
    EXPECT_EQ(Commit(0), row.result);
    EXPECT_EQ(Calls("fsaxCreateLogicalDrive"), 0);
    if (row.trace) {
      EXPECT_TRUE(traces.has(row.trace)) << row.trace;
    }
    // An empty queue after the failed commit shows that a refused request is not kept. Otherwise
    // it would fail again with each later commit.
    EXPECT_EQ(Cancel(0), QUORPLUGIN::PE_INVALID_ADAPTER_ID);  // removed all the same
  }

  // An earlier failure is the answer; the later request is still created.
  fsaxfake::state().calls.clear();
  Add(Request({{{0, 0, 2}}}, 2048, 2010, 2098, "Bad"));
  Add(Request({{{0, 0, 3}}}, 2048, 2010, 2098, "Good"));
  // The commit goes through the whole queue and keeps the first error. A failure therefore does
  // not mean that nothing was created: the call log holds the good request.
  EXPECT_EQ(Commit(0), QUORPLUGIN::PE_ERROR);
  std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxCreateLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_STREQ(calls[0].spec.logicalName, "Good");

  // The library refuses: 3.
  fsaxfake::queueResult("fsaxCreateLogicalDrive", -5, 7);
  Add(Request({{{0, 0, 3}}}));
  EXPECT_EQ(Commit(0), QUORPLUGIN::PE_COMMAND_ERROR);

  // Counts beyond the lists: only what the lists hold is read.
  CLogicalDriveCreationInfoEx broken = Request({{{0, 0, 3}}}, 2048);
  // The counts claim five containers with 40 drives, the lists hold one of each. Reading by count
  // alone would run past the end of both lists.
  broken.ContainerCount = 5;
  broken.Containers[0].DriveCount = 40;
  Add(broken);
  fsaxfake::state().calls.clear();
  EXPECT_EQ(Commit(0), 0);
  calls = fsaxfake::callsOf("fsaxCreateLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  // One chunk for the one drive that is really there; the excess counts do not make the request
  // fail.
  EXPECT_EQ(calls[0].spec.chunks.size(), 1u);
  // The opposite case: the list has a container but the count stays 0. As the adapter is found
  // through counted containers, no adapter claims this request and the commit finds nothing to do.
  CLogicalDriveCreationInfoEx empty = Request({});
  empty.Containers.push_back(QUORPLUGIN::CContainerInfo());
  empty.Containers[0].Drives.push_back(QUORPLUGIN::CPhysicalDriveInfo());
  empty.Containers[0].DriveCount = 1;  // names adapter 0, but no container counted
  Add(empty);
  EXPECT_EQ(Commit(0), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

TEST_F(FrontLogicalOps, DeleteTakesTheHighestDrive) {
  // The configuration lists the logical drives as 3, 7, 5. Picking 7 therefore shows that the
  // highest number is chosen and not the last entry.
  QUORPLUGIN::CIdentificationInfo id = At(0);
  EXPECT_EQ(plugin->AdapterDeleteLogicalDrive(id), 0);
  std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxDeleteLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].addrs[0], DriveAddr(7));

  // Adapter 1 exists but has no logical drive, adapter 2 does not exist. Both give the same
  // answer, so a caller cannot tell the two cases apart by it.
  id = At(1);
  EXPECT_EQ(plugin->AdapterDeleteLogicalDrive(id), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  id = At(2);
  EXPECT_EQ(plugin->AdapterDeleteLogicalDrive(id), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  fsaxfake::queueResult("fsaxDeleteLogicalDrive", -5, 3);
  id = At(0);
  EXPECT_EQ(plugin->AdapterDeleteLogicalDrive(id), QUORPLUGIN::PE_COMMAND_ERROR);

  // Busy drives, and a drive with an OS partition on newer drivers, stay.
  const struct {
    // The states 4, 6 and 9 block the deletion by themselves. The last two rows have an idle drive
    // with an OS partition and differ just in the build number: 2407 refuses, 2406 still deletes.
    int state;
    bool os;
    uint32_t build;
    int result;
  } rows[] = {
      {4, false, 0, 3}, {6, false, 0, 3}, {9, false, 0, 3}, {2, true, 2407, 3}, {2, true, 2406, 0},
  };
  for (const auto& row : rows) {
    // A new start per row gives the required state of drive 7 and an empty call log, so the count
    // below belongs to this row alone.
    Start(LogicalConfig(row.state, row.os));
    gDriverBuildNumber = row.build;
    id = At(0);
    EXPECT_EQ(plugin->AdapterDeleteLogicalDrive(id), row.result) << row.state << " " << row.build;
    // A refused deletion must not reach the library at all, so the log has one call for a success
    // and none otherwise.
    EXPECT_EQ(Calls("fsaxDeleteLogicalDrive"), row.result == 0 ? 1 : 0);
  }
  // The build number is a global and not part of the plug-in, so neither Start nor TearDown here
  // would put it back for later tests.
  gDriverBuildNumber = 0;
}

// ---------------------------------------------------------------------------
// Checks and plain operations.

TEST_F(FrontLogicalOps, CheckOperationTable) {
  // One case per row: the operation, the state the drive is put into, and the expected answer as a
  // plain number. A result of 0 means that the check lets the operation pass.
  struct Row {
    int op;
    uint32_t state, subState, task, level, checkMode;
    bool identifying;
    uint32_t memberState;
    int result;
  };
  // A short name for an unset value, to keep the table readable. It stands for no sub-state and,
  // in one row of 8028, for an unknown RAID level, which is refused with 27.
  const uint32_t N = kNotSet;
  // 8005 and 8028 exclude each other by check mode: on an idle RAID 5 drive, mode 2137 allows 8005
  // and mode 2139 allows 8028, the other one answering 1. A level without redundancy gives 27 even
  // when the mode fits. 8009, 8012 and the unknown 9999 pass in the states tried here, so a 0 does
  // not mean that Run will accept them.
  const Row rows[] = {
      {8000, 2, N, 0, 5, 2139, false, 1, 0},   {8000, 9, N, 0, 5, 2139, false, 1, 27},
      {8000, 2, 6, 0, 5, 2139, false, 1, 27},  {8000, 2, N, 5, 5, 2139, false, 1, 27},
      {8003, 2, N, 0, 5, 2139, false, 1, 28},  {8003, 2, 6, 0, 5, 2139, false, 1, 0},
      {8004, 2, N, 1, 5, 2139, false, 1, 0},   {8004, 4, N, 1, 5, 2139, false, 1, 27},
      {8028, 2, N, 0, 5, 2139, false, 1, 0},   {8005, 2, N, 0, 5, 2139, false, 1, 1},
      {8028, 2, N, 0, 5, 2137, false, 1, 1},   {8005, 2, N, 0, 5, 2137, false, 1, 0},
      {8005, 2, N, 0, 5, 2000, false, 1, 1},   {8005, 2, N, 0, 0, 2137, false, 1, 27},
      {8028, 2, N, 0, N, 2139, false, 1, 27},  {8005, 2, N, 4, 5, 2137, false, 1, 27},
      {8006, 2, N, 4, 5, 2137, false, 1, 0},   {8007, 2, N, 5, 5, 2137, false, 1, 0},
      {8006, 2, N, 4, 5, 2139, false, 1, 30},  {8007, 2, N, 0, 5, 2137, false, 1, 30},
      {8006, 2, N, 4, 13, 2137, false, 1, 30}, {8007, 6, N, 4, 5, 2137, false, 1, 27},
      {8029, 2, N, 5, 5, 2139, false, 1, 0},   {8032, 2, N, 4, 5, 2139, false, 1, 0},
      {8032, 2, N, 4, 5, 2137, false, 1, 59},  {8029, 2, N, 0, 5, 2139, false, 1, 59},
      {8029, 2, 6, 4, 5, 2139, false, 1, 59},  {8008, 2, N, 7, 5, 2139, false, 1, 0},
      {8008, 2, N, 0, 5, 2139, false, 1, 50},  {8016, 2, N, 6, 5, 2139, false, 1, 0},
      {8016, 2, N, 0, 5, 2139, false, 1, 33},  {8016, 9, N, 6, 5, 2139, false, 1, 27},
      {8017, 2, N, 0, 5, 2139, false, 1, 0},   {8017, 1, N, 0, 5, 2139, false, 1, 27},
      {8022, 2, N, 0, 5, 2139, false, 1, 0},   {8022, 2, N, 0, 5, 2139, true, 1, 34},
      {8023, 2, N, 0, 5, 2139, false, 1, 35},  {8024, 1, N, 0, 5, 2139, false, 1, 0},
      {8024, 1, N, 0, 5, 2139, false, 2, 47},  {8024, 2, N, 0, 5, 2139, false, 1, 49},
      {8024, 6, N, 0, 5, 2139, false, 1, 27},  {8027, 2, N, 0, 5, 2139, false, 1, 0},
      {8027, 2, N, 0, 9, 2139, false, 1, 27},  {8027, 2, N, 1, 1, 2139, false, 1, 27},
      {8027, 1, N, 0, 0, 2139, false, 1, 27},  {8009, 9, 6, 4, 5, 2139, true, 2, 0},
      {8012, 9, 6, 4, 5, 2139, true, 2, 0},    {9999, 2, N, 0, 5, 2139, false, 1, 0},
  };
  CLogicalDrive* l = Logical(3);
  CController* c = Controller0();
  void* record = nullptr;
  unsigned kind = 9;
  ASSERT_EQ(IQUORAPI_IMPL::FindPhysicalDevice(plugin->m_Rivlib, record, kind, 0, 0, 3), 0);
  // Drive 3 is one of the two members of logical drive 3. Setting its state to 2 is enough to turn
  // the answer for 8024 from 0 into 47, although the other member is unchanged.
  CHardDrive* member = static_cast<CHardDrive*>(record);
  for (const Row& row : rows) {
    // Each row sets all the fields that the checks read, so no row depends on the one before it
    // and rows can be added or moved freely.
    l->State = row.state;
    l->SubState = row.subState;
    l->TaskType = row.task;
    l->RaidLevel = row.level;
    c->CheckMode = row.checkMode;
    member->DeviceState = row.memberState;
    plugin->m_IdentifyList.clear();
    // The entry names logical drive 5 while the check asks about 3. Starting to identify is
    // refused with 34 all the same, as one identification on the adapter blocks the next.
    if (row.identifying) plugin->m_IdentifyList.push_back(::address{0, kNotSet, 5, kNotSet, kNotSet});
    EXPECT_EQ(Check(3, row.op), row.result) << row.op << " state " << row.state << " task " << row.task;
  }
  // 8023 answers for the drive in the list only.
  plugin->m_IdentifyList.push_back(::address{0, kNotSet, 3, kNotSet, kNotSet});
  // The list now holds just drive 3, the one asked about, and stopping is allowed. With an empty
  // list the table expects 35.
  EXPECT_EQ(Check(3, 8023), 0);
  EXPECT_EQ(Check(42, 8000), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);

  // A plug-in that never started has no drives.
  IQUORAPI_IMPL idle;
  QUORPLUGIN::CIdentificationInfo id = At(0, 3, 8005);
  // Without a start there is no scanned library to search. The check has to report an unknown
  // drive here, while the group check answers 0.
  EXPECT_EQ(idle.LogicalDriveCheckOperation(id), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  EXPECT_EQ(idle.LogicalDriveCheckOperationGroup(id), 0);
}

TEST_F(FrontLogicalOps, OperationListHasFourteenRows) {
  // Logical drive 42 does not exist, yet the list is returned. The rows do not depend on the
  // drive; what is possible for a given drive is left to the check slot.
  QUORPLUGIN::CIdentificationInfo id = At(0, 42);
  // Starts with one blank entry, which must be gone for the fourteen ids to match exactly.
  VCWrap::TVector<COperationInfo> ops(1);
  ASSERT_EQ(plugin->LogicalDriveGetOperations(id, ops), 0);
  std::vector<int> ids;
  for (const COperationInfo& op : ops) ids.push_back(op.OperationID);
  EXPECT_EQ(ids,
            (std::vector<int>{8022, 8023, 8005, 8028, 8007, 8006, 8000, 8003, 8004, 8016, 8008, 8032, 8009, 8027}));
  // Index 13 is operation 8027, the last row. It is the one that takes a parameter, and its type
  // is 3 where plain operations use 2.
  const COperationInfo& join = ops[13];
  EXPECT_EQ(join.Type, 3);
  EXPECT_EQ(join.ParameterCount, 1);
  EXPECT_EQ(join.AccessType, 2);
  EXPECT_EQ(join.ConfirmationType, 11);
  EXPECT_EQ(join.OperationGroup, 0);
  EXPECT_EQ(join.Word11, 1);
  EXPECT_EQ(join.ActionType, 20105);
  EXPECT_EQ(ops[6].JobType, 2);
  EXPECT_EQ(ops[6].ConfirmationType, 13);
  EXPECT_EQ(ops[6].OperationGroup, 20008);
  id = At(2);
  EXPECT_EQ(plugin->LogicalDriveGetOperations(id, ops), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  // The list was full from the first call, so this shows that a bad adapter empties it and does
  // not leave old rows behind.
  EXPECT_TRUE(ops.empty());
}

TEST_F(FrontLogicalOps, OperationsReachTheLibrary) {
  CLogicalDrive* l = Logical(3);
  CController* c = Controller0();
  c->CheckMode = 2139;
  // A repairing check on an idle redundant drive, recorded as started.
  EXPECT_EQ(Run(3, 8028), 0);
  std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxSynchronizeLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].addrs[0], DriveAddr(3));
  // The number is the repair flag handed to the library: 8028 checks with repair.
  EXPECT_EQ(calls[0].numbers, std::vector<long long>{1});
  CAction started;
  started.Type = 1;
  started.AdapterID = 0;
  started.LogicalDriveID = 3;
  // The started check is remembered with its type, adapter and drive. A later evaluation uses such
  // a record when it meets the task.
  EXPECT_TRUE(plugin->IsAction(started));

  // The library drive runs a task: refused before any call.
  fsaxfake::state().calls.clear();
  // The task is set in the fake and not in the scanned drive, whose TaskType still shows none. A
  // refusal thus proves that the library is asked for current tasks before a check starts.
  fsaxfake::setTasks(DriveAddr(5),
                     "<task adapterID=\"0\" logicalDriveID=\"5\" taskType=\"7\" taskState=\"1\" "
                     "taskID=\"2\" percentComplete=\"10\"/>");
  EXPECT_EQ(Run(5, 8028), QUORPLUGIN::PE_COMMAND_ERROR);
  EXPECT_EQ(Calls("fsaxSynchronizeLogicalDrive"), 0);
  // A failing library call: 3, nothing recorded.
  fsaxfake::queueResult("fsaxSynchronizeLogicalDrive", -5, 4);
  EXPECT_EQ(Run(7, 8005), QUORPLUGIN::PE_COMMAND_ERROR);
  started.LogicalDriveID = 7;
  // The action may be recorded just after the library has accepted the call. Otherwise the plug-in
  // would wait for a check that does not run.
  EXPECT_FALSE(plugin->IsAction(started));

  // Rebuild: the drives of this library have none.
  EXPECT_EQ(Run(3, 8012), QUORPLUGIN::PE_COMMAND_ERROR);

  // Initialisation: one call for the drive; refused while initialising.
  fsaxfake::state().calls.clear();
  EXPECT_EQ(Run(3, 8000), 0);
  calls = fsaxfake::callsOf("fsaxInitializeLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].addrs[0], DriveAddr(3));
  // Sub-state 6 marks a running initialisation. It blocks a second start, so the count below stays
  // at one, and it is also what the stop operation 8003 requires.
  l->SubState = 6;
  EXPECT_EQ(Run(3, 8000), QUORPLUGIN::PE_COMMAND_ERROR);
  EXPECT_EQ(Calls("fsaxInitializeLogicalDrive"), 1);
  // ... and stopped through the adapter with the drive's task id.
  l->TaskID = 11;
  EXPECT_EQ(Run(3, 8003), 0);
  calls = fsaxfake::callsOf("fsaxAbortTask");
  ASSERT_EQ(calls.size(), 1u);
  // A task is aborted by its number on the adapter, so the logical drive is unset in this address
  // and the number 11 is what selects the task.
  EXPECT_EQ(calls[0].addrs[0], Addr(0, kNotSet, kNotSet, kNotSet, kNotSet));
  EXPECT_EQ(calls[0].numbers, std::vector<long long>{11});
  l->SubState = kNotSet;
  // With the sub-state gone there is nothing to stop, although the old task number is still in the
  // drive.
  EXPECT_EQ(Run(3, 8003), QUORPLUGIN::PE_COMMAND_ERROR);

  // Identify twice, then stop: both entries go.
  EXPECT_EQ(Run(3, 8022), 0);
  EXPECT_EQ(Run(3, 8022), 0);
  EXPECT_EQ(plugin->m_IdentifyList.size(), 2u);
  // The check refuses a second identification, but Run has just accepted one. The list can
  // therefore hold duplicates, and stopping has to remove both.
  EXPECT_EQ(Check(3, 8022), QUORPLUGIN::PE_LOCATE_IN_PROGRESS);
  EXPECT_EQ(Run(3, 8023), 0);
  EXPECT_TRUE(plugin->m_IdentifyList.empty());
  calls = fsaxfake::callsOf("fsaxIdentifyDevice");
  // Two starts and one stop. Removing two list entries needs a single library call, and the 1 in
  // the last call marks the stop.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].numbers, std::vector<long long>{1});

  // Set online, delete.
  EXPECT_EQ(Run(3, 8024), 0);
  calls = fsaxfake::callsOf("fsaxSetLogicalDriveState");
  ASSERT_EQ(calls.size(), 1u);
  // The drive's state is 2, for which the check table answers 49. Run sends the request
  // regardless, so a caller who wants that refusal has to ask the check first.
  EXPECT_EQ(calls[0].numbers, std::vector<long long>{2});
  EXPECT_EQ(Run(5, 8009), 0);
  ASSERT_EQ(fsaxfake::callsOf("fsaxDeleteLogicalDrive").size(), 1u);
  EXPECT_EQ(fsaxfake::callsOf("fsaxDeleteLogicalDrive")[0].addrs[0], DriveAddr(5));

  // Bad requests.
  const size_t before = fsaxfake::state().calls.size();
  // The operation is known and the drive exists; just the record type 3 is wrong.
  EXPECT_EQ(Run(3, 8028, 3), QUORPLUGIN::PE_INVALID_OPERATION);
  EXPECT_EQ(Run(3, 8099), QUORPLUGIN::PE_INVALID_OPERATION);
  EXPECT_EQ(Run(42, 8000), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  EXPECT_EQ(Run(3, 8000, 2, 2), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_EQ(Run(3, 8007), QUORPLUGIN::PE_COMMAND_ERROR);  // no check runs
  // None of the five refusals above may have touched the library. The size of the whole log is
  // compared, so any kind of call would show up.
  EXPECT_EQ(fsaxfake::state().calls.size(), before);
}

TEST_F(FrontLogicalOps, CancelledCheckKeepsTheNextStartEvent) {
  // The first evaluation has nothing to compare with and reports no events. Without it, the last
  // evaluation would be the recording one and could not report the start.
  EXPECT_EQ(Evaluate(), std::vector<int>{});  // first evaluation: records only
  Controller0()->CheckMode = 2139;
  CLogicalDrive* l = Logical(3);
  // Makes the scanned drive look as if check task 9 were running, since stopping is refused when
  // no check is known.
  l->TaskType = 4;
  l->TaskID = 9;
  EXPECT_EQ(Run(3, 8007), 0);
  EXPECT_EQ(Calls("fsaxAbortTask"), 1);
  // The scanned drive must look idle again before the next start, as nothing has rescanned it
  // since the abort.
  l->TaskType = 0;
  EXPECT_EQ(Run(3, 8028), 0);
  fsaxfake::setTasks(DriveAddr(3),
                     "<task adapterID=\"0\" logicalDriveID=\"3\" taskType=\"4\" taskState=\"1\" "
                     "taskID=\"9\" percentComplete=\"5\"/>");
  // The new check runs under the same task number 9 as the cancelled one. Its start event must
  // still appear, so the note of the cancellation must not swallow it.
  EXPECT_EQ(Evaluate(), std::vector<int>{10683});
}

// ---------------------------------------------------------------------------
// Progress queries, joining, reshaping.

TEST_F(FrontLogicalOps, ProgressQueries) {
  // The stale entry has to be replaced, not joined: the list must hold one parameter after the
  // call.
  VCWrap::TVector<CPropertyInfo> params(1, CPropertyInfo(1, -1, false));
  QUORPLUGIN::CIdentificationInfo id = At(0, 3, 8032);
  ASSERT_EQ(plugin->LogicalDriveGetAdvancedOperationParameters(id, params), 0);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].GetID(), 3001);
  EXPECT_EQ(params[0].GetType(), 5);
  EXPECT_EQ(params[0].GetUnits(), 2263);
  EXPECT_FALSE(params[0].GetIsSettable());
  // A range parameter describes itself by two integers, the lower and the upper bound, so the
  // buffer needs room for both.
  std::vector<int> range(2);
  params[0].GetTypeSpecificInformation(range.data());
  EXPECT_EQ(range, (std::vector<int>{0, 100}));
  VCWrap::TVector<CPropertyInfo> join;
  id = At(0, 3, 8027);
  ASSERT_EQ(plugin->LogicalDriveGetAdvancedOperationParameters(id, join), 0);
  EXPECT_EQ(join[0].GetID(), 3004);
  // For joining, -1 is the value before a drive is chosen. Unlike the percentage, this parameter
  // can be set, as the caller supplies it.
  EXPECT_EQ(join[0].GetLongVal(), -1);
  EXPECT_TRUE(join[0].GetIsSettable());
  id = At(0, 3, 8000);
  EXPECT_EQ(plugin->LogicalDriveGetAdvancedOperationParameters(id, join), QUORPLUGIN::PE_INVALID_OPERATION);
  id = At(2, 3, 8032);
  EXPECT_EQ(plugin->LogicalDriveGetAdvancedOperationParameters(id, join), QUORPLUGIN::PE_INVALID_ADAPTER_ID);

  // The fresh percentage of the library's task.
  CLogicalDrive* l = Logical(3);
  l->TaskType = 4;
  // The scanned drive says 3 percent and the library's task below says 42, so the value returned
  // tells which of the two was used.
  l->TaskPercent = 3;
  fsaxfake::setTasks(DriveAddr(3),
                     "<task adapterID=\"0\" logicalDriveID=\"3\" taskType=\"4\" taskState=\"1\" "
                     "taskID=\"9\" percentComplete=\"42\"/>");
  EXPECT_EQ(Advanced(3, 8006, params), 0);
  EXPECT_EQ(params[0].GetRangeVal(), 42);
  // The fresh value is also stored in the scanned drive, so a later query that has to fall back
  // starts from the newer figure.
  EXPECT_EQ(l->TaskPercent, 42u);
  // No matching fresh task: the last scan's value.
  l->TaskType = 7;
  // The fake still reports the task of type 4, but the drive is now said to run type 7. The types
  // do not match, so the 42 must not be used and the scanned 17 is the answer.
  l->TaskPercent = 17;
  VCWrap::TVector<CPropertyInfo> morph(1, CPropertyInfo(3002, -1, false));
  EXPECT_EQ(Advanced(3, 8008, morph), 0);
  EXPECT_EQ(morph[0].GetRangeVal(), 17);

  VCWrap::TVector<CPropertyInfo> none;
  EXPECT_EQ(Advanced(3, 8008, none), QUORPLUGIN::PE_INVALID_PARAMETER);
  // Each query accepts just its own parameter id: 3002 belongs to 8008, whereas 8016 expects 3005.
  // The id is looked at before the running task.
  EXPECT_EQ(Advanced(3, 8016, morph), QUORPLUGIN::PE_INVALID_PARAMETER);  // another query's id
  VCWrap::TVector<CPropertyInfo> rebuild(1, CPropertyInfo(3005, -1, false));
  EXPECT_EQ(Advanced(3, 8016, rebuild), QUORPLUGIN::PE_COMMAND_ERROR);  // task 7, not 6
  EXPECT_EQ(Advanced(3, 8099, rebuild), QUORPLUGIN::PE_INVALID_OPERATION);
  EXPECT_EQ(Advanced(42, 8016, rebuild), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
}

TEST_F(FrontLogicalOps, JoiningTwoDrivesIntoAVolume) {
  // Builds the parameter list that names the second drive of the join; the first one is the drive
  // that the operation is addressed to.
  auto second = [](long long id) {
    VCWrap::TVector<CPropertyInfo> p(1, CPropertyInfo(3004, -1, true));
    p[0].CreateLong(id);
    return p;
  };
  VCWrap::TVector<CPropertyInfo> p = second(3);
  EXPECT_EQ(Advanced(3, 8027, p), QUORPLUGIN::PE_COMMAND_ERROR);  // itself
  p = second(7);
  EXPECT_EQ(Advanced(3, 8027, p), QUORPLUGIN::PE_COMMAND_ERROR);  // RAID 1 beside RAID 5
  p = second(40);
  EXPECT_EQ(Advanced(3, 8027, p), QUORPLUGIN::PE_COMMAND_ERROR);  // missing
  VCWrap::TVector<CPropertyInfo> wrong(1, CPropertyInfo(3001, -1, false));
  EXPECT_EQ(Advanced(3, 8027, wrong), QUORPLUGIN::PE_INVALID_PARAMETER);
  // A join is carried out as a creation, so an empty log for that entry shows that all four
  // refusals came before the library.
  EXPECT_EQ(Calls("fsaxCreateLogicalDrive"), 0);

  p = second(5);
  EXPECT_EQ(Advanced(3, 8027, p), 0);
  const std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxCreateLogicalDrive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].addrs[0], Addr(0, kNotSet, kNotSet, kNotSet, kNotSet));
  const LogicalDriveSpec& spec = calls[0].spec;
  EXPECT_EQ(static_cast<int>(spec.raidLevel), 14);
  // The volume takes its name from the addressed drive, not from the one in the parameter.
  EXPECT_STREQ(spec.logicalName, "Three");
  ASSERT_EQ(spec.chunks.size(), 2u);
  // The chunks of a volume name whole logical drives, the addressed one first. Channel and device
  // are unset, which tells them apart from chunks on physical drives.
  EXPECT_EQ(spec.chunks[0].logicalDriveID, 3u);
  EXPECT_EQ(spec.chunks[1].logicalDriveID, 5u);
  for (const ChunkSpec& c : spec.chunks) {
    EXPECT_EQ(c.channelID, kNotSet);
    EXPECT_EQ(c.deviceID, kNotSet);
  }
  // A drive with a task does not join.
  Logical(3)->TaskType = 1;
  // The parameter list is unchanged from the successful join, so the running task on drive 3 is
  // the one reason for this refusal.
  EXPECT_EQ(Advanced(3, 8027, p), QUORPLUGIN::PE_COMMAND_ERROR);
}

TEST_F(FrontLogicalOps, ReshapingKeepsMembersAndPlacesNewDrives) {
  // Logical drive 3 lies on drives 0 and 3, so the other targets are new. In the first row, code
  // 2021 becomes library level 9 and its four drives are split into two groups of two. An empty
  // group list means that the request goes out without chunks.
  const struct {
    int level;
    std::vector<int> targets;
    int result;
    int libraryLevel;
    std::vector<uint32_t> groups;
  } rows[] = {
      {2021, {0, 3, 4, 5}, 0, 9, {0, 0, 1, 1}},
      {2017, {0, 3, 4}, 0, 5, {0, 0, 0}},
      {1234, {0, 3, 4}, 0, 5, {0, 0, 0}},              // unknown level: the drive's own
      {2017, {0}, 0, 5, {}},                           // fewer drives than chunks: none sent
      {2017, {0, 3, 2}, QUORPLUGIN::PE_ERROR, 0, {}},  // a spare cannot join
  };
  for (const auto& row : rows) {
    fsaxfake::state().calls.clear();
    EXPECT_EQ(Morph(3, row.level, row.targets), row.result) << row.level;
    const std::vector<fsaxfake::Call> calls = fsaxfake::callsOf("fsaxModifyLogicalDrive");
    if (row.result != 0) {
      EXPECT_TRUE(calls.empty());
      // A refused row has no call to look into, so the checks on the request below must be
      // skipped.
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].addrs[0], DriveAddr(3));
    const LogicalDriveSpec& spec = calls[0].spec;
    EXPECT_EQ(static_cast<int>(spec.raidLevel), row.libraryLevel);
    // The request names neither stripe size nor name; both are taken over from the existing drive,
    // 64 and Three.
    EXPECT_EQ(static_cast<int>(spec.stripeSize), 64);
    EXPECT_STREQ(spec.logicalName, "Three");
    ASSERT_EQ(spec.chunks.size(), row.groups.size());
    for (size_t k = 0; k < spec.chunks.size(); ++k) {
      const uint32_t device = static_cast<uint32_t>(row.targets[k]);
      // Members keep their stretch; a new drive gets the requested size.
      const unsigned long long start = device == 0 ? 628 : 128;
      // The old members 0 and 3 keep their 1000 blocks although 2048 were asked for. Drives 4 and
      // 5 get the 2048 and start at 128, where their free space begins.
      const unsigned long long blocks = device == 0 || device == 3 ? 1000 : 2048;
      ExpectChunk(spec.chunks[k], device, start, blocks, row.groups[k]);
    }
  }
  // The adapter has the logical drives 3, 5 and 7. Id 10 lies beyond them and id 4 falls into a
  // gap, so the lookup has to compare ids and not positions or ranges.
  EXPECT_EQ(Morph(10, 2017, {0, 3}), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  EXPECT_EQ(Morph(4, 2017, {0, 3}), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  QUORPLUGIN::CIdentificationInfo id = At(2, 3);
  CLogicalDriveCreationInfo info;
  // The empty creation record does not matter here, as the missing adapter is what gets reported.
  EXPECT_EQ(plugin->LogicalDriveMorph(id, info), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  // The library refuses: 3.
  fsaxfake::queueResult("fsaxModifyLogicalDrive", -5, 1);
  EXPECT_EQ(Morph(3, 2017, {0, 3}), QUORPLUGIN::PE_COMMAND_ERROR);
}

}  // namespace
