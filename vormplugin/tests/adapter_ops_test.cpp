// Adapter operations, logical-drive creation, the adapter poll with its
// change events, and the NVRAM log file, over the simulated vendor library
// and spy server of the default system, with the plug-in's objects linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "sim/mpt_family.h"
#include "sim/spy_family.h"
#include "sim/spy_server.h"
#include "sim/vormlib_family.h"
#include "spy/spyclient.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

// The threads of the default system's three adapters that wait on the
// clock: a poll thread each, and the request line that carries its calls.
constexpr size_t kPollAndLineThreads = 6;

using NAMESPACE_DWYVormLib::CSaveObject;
using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;
using nlohmann::json;
using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Files of the host side (the process folder lies in the sandbox).
std::string HostRead(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void HostWrite(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

json VormSystem() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json d = json::parse(in);
  return {{"procdir", "/opt/vzhost/bin"},
          {"families", {{"vormlib", d["families"]["vormlib"]}, {"spy", d["families"]["spy"]}}}};
}

class VormOps : public vztest::SimTest {
 protected:
  template <typename Edit>
  void Start(Edit edit) {
    json s = VormSystem();
    edit(s["families"]["vormlib"]);
    if (!m_Spy.is_null()) s["families"]["spy"] = m_Spy;
    ASSERT_TRUE(m_Sim.Boot(s));
    if (!m_Ini.empty()) m_Sim.System().write_file("/opt/vzhost/bin/DWYVormLib.ini", m_Ini);
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
  }
  void Start() {
    Start([](json&) {});
  }
  void TearDown() override {
    if (m_Plugin) m_Plugin->StopThreads();
    m_Plugin.reset();
    SimTest::TearDown();
  }
  simvormlib::VormModel& Model() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }
  size_t Sent(int code) {
    size_t n = 0;
    for (const auto& r : Model().log())
      if (r.entry == "VormLibCommand" && r.code == code) ++n;
    return n;
  }
  static CIdentificationInfo Id(int adapter, int operation = 0) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    id.OperationID = operation;
    return id;
  }
  std::vector<int> Offered(int adapter) {
    CIdentificationInfo id = Id(adapter);
    VCWrap::TVector<COperationInfo> ops;
    EXPECT_EQ(0, m_Plugin->AdapterGetOperations(id, ops));
    std::vector<int> ids;
    for (const COperationInfo& o : ops) ids.push_back(o.OperationID);
    return ids;
  }
  int Execute(int adapter, int operation) {
    CIdentificationInfo id = Id(adapter);
    COperationInfo op;
    op.OperationID = operation;
    op.Type = QUORPLUGIN::OP_BASIC;
    return m_Plugin->AdapterExecuteOperation(id, op);
  }
  // One advanced operation: its parameter, executed; the text of the answer.
  int Advanced(int adapter, int operation, std::string& text) {
    CIdentificationInfo id = Id(adapter, operation);
    VCWrap::TVector<CPropertyInfo> params;
    EXPECT_EQ(0, m_Plugin->AdapterGetAdvancedOperationParameters(id, params));
    int r = m_Plugin->AdapterExecuteAdvancedOperation(id, params);
    text.clear();
    if (!params.empty()) {
      CPropertyInfo& p = params[0];
      switch (p.GetType()) {
        case 1: {
          std::vector<char> buffer(65536);
          p.GetValueAsString(buffer.data(), int(buffer.size()));
          text = buffer.data();
          break;
        }
        case 2: text = std::to_string(p.GetChoiceVal()); break;
        case 4: text = std::to_string(p.GetLongVal()); break;
        case 5: text = std::to_string(p.GetRangeVal()); break;
        default: break;
      }
    }
    return r;
  }
  // A poll and the adapter's events.
  std::vector<CEventInfo> Poll(int adapter, unsigned* count = nullptr) {
    CIdentificationInfo id = Id(adapter);
    unsigned n = 0;
    EXPECT_EQ(0, m_Plugin->AdapterPoll(id, n));
    if (count) *count = n;
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(0, m_Plugin->AdapterGetEvents(id, events));
    return std::vector<CEventInfo>(events.begin(), events.end());
  }
  // A poll that passes the throttle (forced; the adapter's first look
  // only starts its record).
  std::vector<CEventInfo> ForcedPoll(int adapter) {
    if (m_Polled.insert(adapter).second) Poll(adapter);
    m_Plugin->ForcePoll(adapter);
    return Poll(adapter);
  }
  static std::vector<int> Ids(const std::vector<CEventInfo>& events) {
    std::vector<int> ids;
    for (const CEventInfo& e : events) ids.push_back(e.EventID);
    return ids;
  }
  static QUORPLUGIN::CLogicalDriveCreationInfoEx Request(int adapter, int level,
                                                         std::vector<std::vector<std::pair<int, int>>> spans) {
    QUORPLUGIN::CLogicalDriveCreationInfoEx r;
    r.RaidLevel = level;
    r.StripeSize = 2097;
    r.Size = 2000000;
    r.ContainerCount = int(spans.size());
    for (const auto& span : spans) {
      QUORPLUGIN::CContainerInfo c;
      c.MaxDrives = int(span.size());
      c.DriveCount = int(span.size());
      for (const auto& m : span) {
        QUORPLUGIN::CPhysicalDriveInfo d;
        d.AdapterID = adapter;
        d.ChannelID = m.first;
        d.DeviceID = m.second;
        c.Drives.push_back(d);
      }
      r.Containers.push_back(c);
    }
    return r;
  }
  int Create(int adapter, QUORPLUGIN::CLogicalDriveCreationInfoEx r) {
    CIdentificationInfo id = Id(adapter);
    return m_Plugin->AdapterCreateLogicalDriveEx(id, r);
  }

  // Properties of an adapter, and one of them (null when not reported).
  std::vector<CPropertyInfo> Properties(int adapter) {
    CIdentificationInfo id = Id(adapter);
    VCWrap::TVector<CPropertyInfo> props;
    EXPECT_EQ(0, m_Plugin->AdapterGetProperties(id, props));
    return std::vector<CPropertyInfo>(props.begin(), props.end());
  }
  // The alarm state 1020 of an adapter: "true", "false" or "none".
  std::string Alarm(int adapter) {
    for (CPropertyInfo& p : Properties(adapter))
      if (p.GetID() == 1020) return p.GetBoolean() ? "true" : "false";
    return "none";
  }
  int SetChoice(int adapter, int pid, int value) {
    CIdentificationInfo id = Id(adapter);
    CPropertyInfo p(pid, -1, true);
    int choices[] = {2205, 2206};
    p.CreateChoice(value, choices, 2);
    return m_Plugin->AdapterSetProperty(id, p);
  }
  int Check(int adapter, int operation) {
    CIdentificationInfo id = Id(adapter, operation);
    return m_Plugin->AdapterCheckOperation(id);
  }
  // Lets every poll thread take one ten-second turn.
  void PollThreadsTurn() {
    sim::Clock& clock = m_Sim.Clock();
    ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
    clock.advance_ms(10000);
    ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  }

  std::unique_ptr<IQUORAPI_IMPL> m_Plugin;
  std::set<int> m_Polled;
  json m_Spy;         // replaces the default "spy" section when set
  std::string m_Ini;  // the settings file at start-up when set
};

// The adapters of the default system with every adapter feature byte set.
void AllFeatures(json& v) {
  v["adapters"][0]["extended_info"] = {{"88", "0x5B"}, {"89", "0x04"}};
  v["adapters"][0]["patrol"]["mode"] = 2;
  v["adapters"][1]["extended_info"] = {{"88", "0x48"}};
}

TEST_F(VormOps, OperationsOfferedByKind) {
  Start(AllFeatures);
  std::vector<int> brevix = Offered(0), mpt = Offered(1);
  EXPECT_THAT(std::vector<int>(brevix.begin(), brevix.begin() + 9),
              ElementsAre(5000, 8026, 5004, 5003, 5001, 5002, 5012, 5013, 5014));
  EXPECT_THAT(mpt, ElementsAre(5000, 5004, 5036));
  // Unknown adapter: refused, list empty.
  CIdentificationInfo id = Id(7);
  VCWrap::TVector<COperationInfo> ops;
  ops.push_back(COperationInfo());
  EXPECT_EQ(8, m_Plugin->AdapterGetOperations(id, ops));
  EXPECT_TRUE(ops.empty());
}

TEST_F(VormOps, PatrolReadStartsOnceAndRuns) {
  Start(AllFeatures);
  EXPECT_EQ(0, Execute(0, 5006));
  const size_t sent = Sent(VORM_PATROL_READ_OPERATION);
  EXPECT_EQ(5, Execute(0, 5006));
  EXPECT_EQ(sent, Sent(VORM_PATROL_READ_OPERATION));
  // A basic operation record of another class is refused before anything.
  CIdentificationInfo id = Id(0);
  COperationInfo op;
  op.OperationID = 5003;
  op.Type = QUORPLUGIN::OP_ADVANCED;
  EXPECT_EQ(5, m_Plugin->AdapterExecuteOperation(id, op));
  // Progress advances with the clock.
  m_Sim.Clock().advance_ms(30000);
  std::string text;
  EXPECT_EQ(0, Advanced(0, 5010, text));
  EXPECT_EQ("50", text.substr(0, 2));
}

TEST_F(VormOps, MptResetNeedsARebootForEverySlot) {
  Start(AllFeatures);
  EXPECT_EQ(39, Execute(1, 5004));
  EXPECT_EQ(1u, Sent(VORM_RESET_CONFIG));
  EXPECT_EQ(39, Execute(0, 5000));
  std::string text;
  CIdentificationInfo id = Id(0);
  unsigned count = 0;
  EXPECT_EQ(39, m_Plugin->AdapterPoll(id, count));
  VCWrap::TVector<COperationInfo> ops;
  EXPECT_EQ(39, m_Plugin->AdapterGetOperations(id, ops));
  EXPECT_EQ(39, Create(0, Request(0, 2010, {{{0, 0}}})));
}

TEST_F(VormOps, PassThroughChecksTheCdbAndReturnsStatus) {
  Start(AllFeatures);
  uint8_t sense[32];
  memset(sense, 0xEE, sizeof(sense));
  QUORPLUGIN::CSRB srb;
  srb.ScsiStatus = 0x77;
  srb.SenseLength = 0x66;
  srb.SenseBuffer = sense;
  srb.CdbLength = 11;
  CIdentificationInfo id = Id(0);
  const size_t before = Sent(VORM_BREVIX_SCSI_PASSTHRU);
  EXPECT_EQ(6, m_Plugin->AdapterExecutePassThroughCommand(id, srb));
  EXPECT_EQ(0x77, srb.ScsiStatus);
  EXPECT_EQ(0x66, srb.SenseLength);
  EXPECT_EQ(0xEE, sense[0]);
  EXPECT_EQ(before, Sent(VORM_BREVIX_SCSI_PASSTHRU));

  // An INQUIRY of a drive into the caller's 36-byte buffer.
  uint8_t data[36];
  memset(data, 0, sizeof(data));
  srb.CdbLength = 6;
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  memcpy(srb.Cdb, inquiry, 6);
  srb.Channel = 0;
  srb.Target = 1;
  srb.DataBuffer = data;
  srb.DataLength = sizeof(data);
  EXPECT_EQ(0, m_Plugin->AdapterExecutePassThroughCommand(id, srb));
  EXPECT_EQ(0, srb.ScsiStatus);
  EXPECT_EQ(0, memcmp(data + 8, "VORMSIM", 7));

  // The MPT adapter has no pass-through: 2, nothing sent, status zeroed.
  CIdentificationInfo mpt = Id(1);
  srb.CdbLength = 10;
  EXPECT_EQ(2, m_Plugin->AdapterExecutePassThroughCommand(mpt, srb));
  EXPECT_EQ(0, srb.ScsiStatus);
  EXPECT_EQ(0, srb.SenseLength);
}

TEST_F(VormOps, AdvancedAnswersOfBatteryAndBadBlocks) {
  Start(AllFeatures);
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) {
    std::vector<uint8_t> b(40, 0);
    vormlib::PutU16(b.data(), 16, 4125);
    a.battery_records[18] = b;
    std::vector<uint8_t> r(4281, 0);
    r[0] = 255;  // more records than the reply holds
    for (int k = 0; k < 40; ++k) {
      uint8_t* rec = r.data() + 1 + 107 * k;
      rec[0] = uint8_t(k % 2);
      vormlib::PutU32(rec, 3, k == 0 ? 30 : 1);
      for (int i = 0; i < 25; ++i) vormlib::PutU32(rec, 7 + 4 * i, 0x1000 + i);
    }
    a.bad_blocks = r;
  });
  std::string text;
  EXPECT_EQ(0, Advanced(0, 5021, text));
  EXPECT_EQ("4130", text);
  EXPECT_EQ(0, Advanced(0, 5014, text));
  size_t entries = 0;
  for (size_t at = text.find("<Entry"); at != std::string::npos; at = text.find("<Entry", at + 1)) ++entries;
  EXPECT_EQ(25u + 39u, entries);
  EXPECT_THAT(text, HasSubstr("<Entry LogicalDrive=\"0\" LBA=\"0x1018\"/>"));
  // A parameter list headed by another property: the answer still comes, 6.
  CIdentificationInfo id = Id(0, 5021);
  VCWrap::TVector<CPropertyInfo> params;
  params.push_back(CPropertyInfo(3000, -1, false));
  EXPECT_EQ(6, m_Plugin->AdapterExecuteAdvancedOperation(id, params));
  VCWrap::TVector<CPropertyInfo> none;
  EXPECT_EQ(6, m_Plugin->AdapterExecuteAdvancedOperation(id, none));
  CIdentificationInfo unknown = Id(0, 4999);
  EXPECT_EQ(5, m_Plugin->AdapterGetAdvancedOperationParameters(unknown, params));
}

TEST_F(VormOps, CreationIsRecordedThenCommittedPerAdapter) {
  Start(AllFeatures);
  // The SATA adapter cannot create: nothing recorded.
  EXPECT_EQ(5, Create(2, Request(2, 2010, {{{0, 0}, {1, 0}}})));
  EXPECT_EQ(0u, m_Plugin->PendingCreations());
  CIdentificationInfo a0 = Id(0), a1 = Id(1);
  EXPECT_EQ(8, m_Plugin->AdapterCommitConfiguration(a0));
  EXPECT_EQ(8, m_Plugin->AdapterCancelConfiguration(a0));

  EXPECT_EQ(0, Create(0, Request(0, 2010, {{{1, 0}}})));
  EXPECT_EQ(0, Create(1, Request(1, 2012, {{{0, 0}, {0, 1}}})));
  EXPECT_EQ(0, Create(0, Request(0, 2012, {{{1, 0}, {1, 1}}})));
  EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(a0));
  std::vector<simvormlib::VormRequest> adds;
  for (const auto& r : Model().log())
    if (r.code == VORM_ADD_LOGICAL_DRIVE) adds.push_back(r);
  ASSERT_EQ(2u, adds.size());
  EXPECT_EQ(0, adds[0].request[1]);  // RAID 0 first
  EXPECT_EQ(1, adds[1].request[1]);
  EXPECT_EQ(1u, m_Plugin->PendingCreations());
  EXPECT_EQ(0, m_Plugin->AdapterCancelConfiguration(a1));
  EXPECT_EQ(0u, m_Plugin->PendingCreations());

  // Refused before anything is sent.
  auto policies = Request(0, 2010, {{{1, 0}}});
  policies.Options.push_back(2133);
  policies.Options.push_back(2134);
  auto nine = Request(0, 2010, {});
  for (int s = 0; s < 9; ++s) nine = Request(0, 2010, std::vector<std::vector<std::pair<int, int>>>(9, {{1, 0}}));
  std::vector<std::pair<int, int>> many;
  for (int k = 0; k < 33; ++k) many.emplace_back(0, k % 16);
  auto big = Request(0, 2010, {{{1, 0}}});
  big.Size = 0x100000000ull;
  for (auto r : {policies, Request(0, 2016, {{{1, 0}, {1, 1}, {0, 0}, {0, 1}}}), nine, Request(0, 2010, {many}), big}) {
    EXPECT_EQ(0, Create(0, r));
    EXPECT_EQ(6, m_Plugin->AdapterCommitConfiguration(a0));
  }
  EXPECT_EQ(2u, Sent(VORM_ADD_LOGICAL_DRIVE));
}

TEST_F(VormOps, SpyCreationOfAnUnknownLevelSavesNothing) {
  Start([](json& v) { v["adapters"][2]["extended_info"] = {{"88", "0x08"}}; });
  spysim::SpyServer& spy = m_Sim.Family<spysim::SpyFamily>("spy")->server();
  spy.clearLog();
  EXPECT_EQ(0, Create(2, Request(2, 2017, {{{2, 0}}})));
  CIdentificationInfo a2 = Id(2);
  EXPECT_EQ(6, m_Plugin->AdapterCommitConfiguration(a2));
  EXPECT_EQ(1u, spy.frameCount(160));
  EXPECT_EQ(1u, spy.frameCount(161));
  EXPECT_EQ(0u, spy.frameCount(162));
  // The same drive as RAID 0 is saved.
  EXPECT_EQ(0, Create(2, Request(2, 2010, {{{2, 0}}})));
  EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(a2));
  EXPECT_EQ(1u, spy.frameCount(162));
  // Five members do not fit the request image: refused before any request.
  spy.clearLog();
  EXPECT_EQ(0, Create(2, Request(2, 2010, {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}})));
  EXPECT_EQ(6, m_Plugin->AdapterCommitConfiguration(a2));
  EXPECT_EQ(0u, spy.frameCount(160));
}

TEST_F(VormOps, SpyEventsComeOnceFromTheSecondPoll) {
  Start();
  spysim::SpyServer& spy = m_Sim.Family<spysim::SpyFamily>("spy")->server();
  auto push = [&](uint8_t code, uint8_t drive) {
    spy.withModel([&](spysim::SpyModel& m) {
      std::array<uint8_t, 15> r{};
      r[4] = code;
      r[5] = drive;
      m.pushEvent(r);
      return 0;
    });
  };
  auto added = [&]() {
    std::vector<int> drives;
    for (const CEventInfo& e : Poll(2)) {
      if (e.EventID != 10332) continue;
      drives.push_back(e.DeviceID);
      EXPECT_EQ(3, e.LocationForm);
    }
    return drives;
  };
  push(5, 1);
  EXPECT_TRUE(added().empty());  // older than the first poll
  push(5, 2);
  push(3, 0);
  push(5, 3);
  EXPECT_THAT(added(), ElementsAre(2, 3));
  EXPECT_TRUE(added().empty());
  // A failing index read replays nothing and loses nothing.
  spysim::Fault f;
  f.opcode = 702;  // the last event index
  f.times = 1;
  spy.addFault(f);
  push(5, 0);
  EXPECT_TRUE(added().empty());
  EXPECT_THAT(added(), ElementsAre(0));
}

TEST_F(VormOps, CreatedDriveAppearsAtTheNextPoll) {
  Start(AllFeatures);
  CIdentificationInfo a0 = Id(0);
  EXPECT_EQ(0, Create(0, Request(0, 2012, {{{0, 1}, {0, 2}}})));
  EXPECT_EQ(0, m_Plugin->AdapterCommitConfiguration(a0));
  EXPECT_THAT(Ids(ForcedPoll(0)), ::testing::Contains(10600));
  size_t lds = 0;
  for (const auto& l : m_Plugin->LogicalDrives())
    if (l.m_Adapter == 0) ++lds;
  EXPECT_EQ(3u, lds);
}

TEST_F(VormOps, PollFindsLogicalDriveAndDriveChanges) {
  Start([](json& v) {
    AllFeatures(v);
    json ld = v["adapters"][0]["logical_drives"][1];
    v["adapters"][0]["logical_drives"].push_back(ld);
  });
  // Within 30 s of the first look a Brevix poll does nothing.
  unsigned count = 9;
  Poll(0, &count);
  EXPECT_EQ(0u, count);
  m_Sim.Clock().advance_ms(29999);
  Poll(0, &count);
  EXPECT_EQ(0u, count);
  m_Polled.insert(0);

  // Three logical drives become one.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.logical_drives.resize(1); });
  std::vector<CEventInfo> events = ForcedPoll(0);
  std::vector<int> gone;
  for (const CEventInfo& e : events)
    if (e.EventID == 10601) gone.push_back(e.LogicalDriveID);
  EXPECT_THAT(gone, ElementsAre(2, 1));

  // A failing configuration read keeps the drives and says nothing of them.
  simvormlib::VormFault f;
  f.code = VORM_READ_CONFIG;
  f.status = 3;
  f.persistent = true;
  Model().add_fault(f);
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.logical_drives.clear(); });
  for (int id : Ids(ForcedPoll(0))) {
    EXPECT_NE(10600, id);
    EXPECT_NE(10601, id);
  }
  EXPECT_EQ(1, std::count_if(m_Plugin->LogicalDrives().begin(), m_Plugin->LogicalDrives().end(),
                             [](const NAMESPACE_DWYVormLib::LogicalDriveInfo& l) { return l.m_Adapter == 0; }));
  Model().clear_faults();

  // A drive fails; later another one rebuilds and comes back online.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.drives[1].state = 4; });
  events = ForcedPoll(0);
  EXPECT_THAT(Ids(events), ::testing::Contains(10300));
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.drives[4].state = 5; });
  ForcedPoll(0);
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.drives[4].state = 3; });
  std::vector<int> online;
  for (const CEventInfo& e : ForcedPoll(0))
    if (e.ChannelID == 1 && e.DeviceID == 0) online.push_back(e.EventID);
  EXPECT_THAT(online, ElementsAre(10302, 10329));
}

TEST_F(VormOps, EventBuildersTable) {
  Start();
  struct Row {
    int from, to;
    bool abortMark;
    std::vector<int> ids;
  };
  const Row rows[] = {{2053, 2143, false, {10304, 10323}}, {2143, 2142, true, {10652, 10300}},
                      {2143, 2142, false, {10324, 10300}}, {2143, 2140, false, {10302, 10329}},
                      {2140, 2227, false, {10317}},        {2140, 2140, false, {}}};
  for (const Row& r : rows) {
    if (r.abortMark) {
      CSaveObject s;
      s.m_Adapter = 0;
      s.m_Channel = 0;
      s.m_Target = 1;
      s.m_Lun = 0;
      s.m_Id = 8015;
      m_Plugin->AddOperationSave(s);
    }
    std::vector<CEventInfo> events;
    m_Plugin->CreatePhysicalDriveEvent(events, 0, 0, 1, 0, r.from, r.to);
    EXPECT_EQ(r.ids, Ids(events)) << r.from << " -> " << r.to;
    EXPECT_TRUE(m_Plugin->OperationSaves().empty());
  }
}

TEST_F(VormOps, NVRAMLogFileKeepsEveryEntryOnce) {
  Start([](json& v) {
    v["adapters"][0]["nvram"] = {{{"code", 443}}, {{"code", 12}, {"channel", 1}, {"target", 1}}, {{"code", 28}}};
  });
  const std::string path = m_Plugin->NVRAMLogFile();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_THAT(Ids(ForcedPoll(0)), ::testing::Contains(10115));
  const std::string text = HostRead(path);
  EXPECT_THAT(text, HasSubstr("<NVRAM>"));
  EXPECT_THAT(text, HasSubstr("<Entry Adapter=\"0\" Seq=\"1\" Address=\"chn 1, tgt 1\" "
                              "Message=\"A physical disk has failed.\" SenseData=\"N/A\" Time=\"2007/01/05  13:04:"));
  EXPECT_THAT(text, HasSubstr("SenseData=\"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\""));
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  // Nothing new: the file stays as it is.
  HostWrite(path, text + " ");
  ForcedPoll(0);
  EXPECT_EQ(text + " ", HostRead(path));
}

TEST_F(VormOps, UnreadableNVRAMFileIsKeptAside) {
  Start([](json& v) { v["adapters"][0]["nvram"] = {{{"code", 1}}}; });
  const std::string path = m_Plugin->NVRAMLogFile();
  HostWrite(path, "<not xml");
  ForcedPoll(0);
  EXPECT_EQ("<not xml", HostRead(path + ".bad"));
  EXPECT_THAT(HostRead(path), HasSubstr("Seq=\"0\""));
  // The whole log read failing: no garbage in the answer.
  simvormlib::VormFault f;
  f.code = VORM_NVRAM_LOG_DATA;
  f.kind = simvormlib::VormFault::Kind::Status;
  Model().add_fault(f);
  std::string text = "x";
  EXPECT_EQ(0, Advanced(0, 5012, text));
  EXPECT_EQ("", text);
  EXPECT_EQ(0, Advanced(0, 5012, text));
  EXPECT_THAT(text, HasSubstr("Message=\"A physical disk has been placed online.\""));
}

// Reads of the NVRAM log file fail with EIO while g_FailLogReads is set; the
// seam's other calls go to the simulator.
std::atomic<bool> g_FailLogReads{false};
std::atomic<int> g_LogFd{-1};
void* g_SimOpen = nullptr;
void* g_SimRead = nullptr;
int LogOpen(const char* path, int flags, mode_t mode) {
  int fd = reinterpret_cast<int (*)(const char*, int, mode_t)>(g_SimOpen)(path, flags, mode);
  const std::string p = path ? path : "";
  if (fd >= 0 && p.size() >= 9 && p.compare(p.size() - 9, 9, "NVRAM.xml") == 0) g_LogFd = fd;
  return fd;
}
ssize_t LogRead(int fd, void* buf, size_t len) {
  if (g_FailLogReads && fd == g_LogFd) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, void*, size_t)>(g_SimRead)(fd, buf, len);
}

TEST_F(VormOps, NVRAMLogFileThatCannotBeReadIsLeftWhole) {
  Start([](json& v) { v["adapters"][0]["nvram"] = {{{"code", 443}}}; });
  const std::string path = m_Plugin->NVRAMLogFile();
  const std::string earlier =
      "<NVRAM>\n  <Entry Adapter=\"3\" Seq=\"7\" Message=\"kept from an earlier run\" SenseData=\"N/A\"/>\n</NVRAM>\n";
  HostWrite(path, earlier);
  g_SimOpen = hwio::get("open");
  g_SimRead = hwio::get("read");
  hwio::set_fn("open", &LogOpen);
  hwio::set_fn("read", &LogRead);
  g_FailLogReads = true;
  const std::vector<int> failed = Ids(ForcedPoll(0));
  EXPECT_EQ(earlier, HostRead(path));  // not rewritten with only the new entry
  EXPECT_THAT(failed, ::testing::Not(::testing::Contains(10115)));
  // Readable again: the entry the failed poll held back is added to the old ones.
  g_FailLogReads = false;
  EXPECT_THAT(Ids(ForcedPoll(0)), ::testing::Contains(10115));
  hwio::set("open", g_SimOpen);
  hwio::set("read", g_SimRead);
  const std::string text = HostRead(path);
  EXPECT_THAT(text, HasSubstr("kept from an earlier run"));
  EXPECT_THAT(text, HasSubstr("Message=\"Controller entered 'Write Through' cache mode.\""));
}

// The throttle holds a quiet Brevix adapter for 30 s; a request that the
// poll thread queued for a controller notification lets the poll through.
TEST_F(VormOps, BrevixThrottleGivesWayToARequest) {
  Start(AllFeatures);
  unsigned count = 9;
  Poll(0, &count);
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.drives[1].state = 4; });
  EXPECT_TRUE(Poll(0, &count).empty());
  EXPECT_EQ(0u, count);
  Model().queue_notification(0, 9);
  PollThreadsTurn();
  ASSERT_EQ(1u, m_Plugin->PollRequests().size());
  std::vector<CEventInfo> events = Poll(0, &count);
  EXPECT_NE(0u, count);
  EXPECT_THAT(Ids(events), ::testing::Contains(10300));
  EXPECT_TRUE(m_Plugin->PollRequests().empty());
  // The request was used up: the next quiet poll within 30 s is held again.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) { a.drives[2].state = 4; });
  EXPECT_TRUE(Poll(0, &count).empty());
  EXPECT_EQ(0u, count);
}

// Enclosure and battery changes the controller makes at a scripted time:
// the poll thread's request for their notifications brings their events.
TEST_F(VormOps, ScriptedEnclosureAndBatteryChangesMakeEvents) {
  Start([](json& v) {
    v["actions"] = json::array({{{"at_ms", 1000},
                                 {"do", "enclosure"},
                                 {"adapter", 0},
                                 {"channel", 0},
                                 {"target", 6},
                                 {"group", "fan"},
                                 {"index", 1},
                                 {"value", 2}},
                                {{"at_ms", 1000},
                                 {"do", "enclosure"},
                                 {"adapter", 0},
                                 {"channel", 0},
                                 {"target", 6},
                                 {"group", "temperature"},
                                 {"index", 0},
                                 {"value", 45}},
                                {{"at_ms", 1000}, {"do", "battery"}, {"adapter", 0}, {"status", "0x02"}}});
  });
  Poll(0);  // the first look: battery changes before it raise nothing
  PollThreadsTurn();
  std::vector<CEventInfo> events = Poll(0);
  std::vector<std::pair<int, int>> enclosure;
  for (const CEventInfo& e : events)
    if (e.EventID == 10403 || e.EventID == 10404) {
      EXPECT_EQ(0, e.ChannelID);
      EXPECT_EQ(6, e.DeviceID);
      enclosure.emplace_back(e.EventID, e.ObjectIndex);
    }
  EXPECT_THAT(enclosure, ElementsAre(std::make_pair(10403, 1), std::make_pair(10404, 0)));
  const std::vector<int> ids = Ids(events);
  EXPECT_EQ(1, std::count(ids.begin(), ids.end(), 10673));
  // Nothing changed since: the next poll says nothing of either.
  m_Plugin->ForcePoll(0);
  for (int id : Ids(Poll(0))) {
    EXPECT_NE(10403, id);
    EXPECT_NE(10673, id);
  }
}

// A scripted change the scenario refuses: a clear error at boot.
TEST_F(VormOps, BadScriptedChangesAreRefused) {
  for (const json& action : {json{{"at_ms", 1}, {"do", "enclosure"}, {"adapter", 0}, {"group", "door"}},
                             json{{"at_ms", 1}, {"do", "enclosure"}, {"adapter", 0}, {"index", 30}},
                             json{{"at_ms", 1}, {"do", "battery"}, {"adapter", 9}, {"status", 1}},
                             json{{"at_ms", 1}, {"do", "battery"}, {"adapter", 0}, {"charge", 1}}}) {
    json s = VormSystem();
    s["families"]["vormlib"]["actions"] = json::array({action});
    EXPECT_THROW(sim::System::from_json(s), sim::ScenarioError) << action.dump();
  }
}

// The daily check of a SATA adapter starts a check on each of its logical
// drives once and moves the schedule on by exactly one day.
TEST_F(VormOps, DailyCheckRunsOnEverySataLogicalDrive) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  m_Spy = json::parse(in)["families"]["spy"];
  m_Spy["physical_drives"][2]["status"] = 0;
  m_Spy["physical_drives"].push_back(
      {{"id", 3}, {"connection", 6}, {"capacity_mb", 76319}, {"model", "VORMSIM SATA 80"}, {"status", 0}});
  m_Spy["logical_drives"].push_back(
      {{"id", 1}, {"name", "Data"}, {"mode", 2}, {"capacity_mb", 76319}, {"drives", {2, 3}}});
  m_Ini = "[DefaultConfig]\nCCMDCSchedule=0:0\n";
  Start([](json& v) {
    json& sata = v["adapters"][2];
    sata["drives"].push_back({{"channel", 3}, {"target", 0}, {"model", "SATA 80"}, {"size_mb", 76319}});
    sata["logical_drives"].push_back(
        {{"raid", 1}, {"spans", {{{2, 0}, {3, 0}}}}, {"span_blocks", 156301488}, {"disk_index", 4}});
  });
  spysim::SpyServer& spy = m_Sim.Family<spysim::SpyFamily>("spy")->server();
  const uint64_t due = m_Plugin->NextCheckTime();
  ASSERT_NE(0u, due);
  Poll(2);
  EXPECT_EQ(0u, spy.frameCount(SPY_START_CC));  // not yet due
  m_Sim.Clock().advance_ms(int64_t(due) - m_Sim.Clock().now_ms() + 1);
  Poll(2);
  EXPECT_EQ(2u, spy.frameCount(SPY_START_CC));
  EXPECT_EQ(due + 86400000u, m_Plugin->NextCheckTime());
  Poll(2);
  EXPECT_EQ(2u, spy.frameCount(SPY_START_CC));
}

// The alarm state of an adapter that keeps its alarm in the settings file
// (the SATA adapter): off unless enabled; a fault sounds it until silenced,
// a new fault sounds it again; the buzzer test sounds it at will.
TEST_F(VormOps, AlarmFollowsFaultsUntilSilenced) {
  Start();
  EXPECT_EQ("false", Alarm(2));
  EXPECT_EQ("none", Alarm(0));
  EXPECT_EQ(21, Check(2, 5002));  // alarm disabled
  ASSERT_EQ(0, SetChoice(2, 1025, 2205));
  EXPECT_EQ("false", Alarm(2));
  EXPECT_EQ(0, Check(2, 5001));
  EXPECT_EQ(5, Check(2, 5002));
  // The buzzer test sounds it, silencing stops it.
  EXPECT_EQ(0, Execute(2, 5001));
  EXPECT_EQ("true", Alarm(2));
  EXPECT_EQ(0, Check(2, 5002));
  EXPECT_EQ(0, Execute(2, 5002));
  EXPECT_EQ("false", Alarm(2));

  auto fail = [&](unsigned channel) {
    Model().edit_adapter(2, [channel](simvormlib::VormAdapter& a) {
      for (auto& d : a.drives)
        if (d.channel == channel) d.state = 4;
    });
    Poll(2);
  };
  fail(0);
  EXPECT_EQ("true", Alarm(2));
  EXPECT_EQ(5, Check(2, 5001));
  EXPECT_EQ(0, Check(2, 5002));
  EXPECT_EQ(0, Execute(2, 5002));  // silenced: the fault is known now
  EXPECT_EQ("false", Alarm(2));
  EXPECT_EQ(5, Check(2, 5002));
  fail(1);  // a new fault
  EXPECT_EQ("true", Alarm(2));
  EXPECT_EQ(0, Execute(2, 5002));
  EXPECT_EQ("false", Alarm(2));

  // Alarm off: never sounding, both operations refused.
  ASSERT_EQ(0, SetChoice(2, 1025, 2206));
  EXPECT_EQ("false", Alarm(2));
  EXPECT_EQ(21, Check(2, 5001));
  EXPECT_EQ(21, Check(2, 5002));
}

// Adapter operation checks by the adapter's configuration and activity.
TEST_F(VormOps, AdapterChecksByConfigurationAndActivity) {
  Start([](json& v) {
    AllFeatures(v);
    v["adapters"][1]["logical_drives"] = json::array();
  });
  struct Row {
    int adapter, operation, result;
  };
  const Row idle[] = {{7, 5011, 8},  {0, 5011, 0},  {0, 5004, 0},  {0, 8026, 0}, {1, 5004, 55},
                      {1, 8026, 46}, {1, 8025, 46}, {0, 5009, 20}, {0, 5010, 1}, {0, 4999, 0}};
  for (const Row& r : idle) EXPECT_EQ(r.result, Check(r.adapter, r.operation)) << r.adapter << " " << r.operation;

  // A rebuild runs on the Brevix adapter: creating, resetting and stopping
  // patrol reads wait for it.
  Model().edit_adapter(0, [](simvormlib::VormAdapter& a) {
    a.drives[4].state = 5;
    a.drives[4].activity = 1;
    a.activity_flags = 0x01;
  });
  ForcedPoll(0);
  for (int op : {5011, 5004, 8026, 8025}) EXPECT_EQ(17, Check(0, op)) << op;
}

// The MPT control device with the Vorm MPT adapter's controller (index 1).
json ImeController(int media) {
  return {{"controllers",
           {{{"ioc", 1},
             {"targets",
              {{{"id", 0}, {"media_count", media}, {"last_key", 3}, {"media_asc", "0x11"}},
               {{"id", 1}, {"media_count", 2}},
               {{"id", 2}}}},
             {"volumes", {{{"id", 0}, {"type", "IM"}, {"members", {0, 1}}}}},
             {"hot_spares", {{{"target", 2}, {"pool", 1}}}}}}}};
}

class VormIme : public VormOps {
 protected:
  void StartIme(const json& mpt) {
    json s = VormSystem();
    s["families"]["mpt"] = mpt;
    ASSERT_TRUE(m_Sim.Boot(s));
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
  }
  simmpt::PhysDisk& Disk(unsigned number) {
    return m_Sim.Family<simmpt::MptFamily>("mpt")->model().ioc(1)->phys_disks[uint8_t(number)];
  }
};

TEST_F(VormIme, GrowthAfterStartUpMakesEvents) {
  StartIme(ImeController(5));
  // Start-up: entries for both counting disks, no event.
  EXPECT_EQ(2u, m_Plugin->ImeEntries(1));
  std::vector<int> ids = Ids(Poll(1));
  EXPECT_EQ(0, std::count(ids.begin(), ids.end(), 10002));
  {
    std::lock_guard<std::mutex> lk(m_Sim.Family<simmpt::MptFamily>("mpt")->model().mutex());
    Disk(0).media_count = 6;
  }
  std::vector<CEventInfo> events = Poll(1);
  std::vector<const CEventInfo*> media;
  for (const CEventInfo& e : events)
    if (e.EventID == 10002) media.push_back(&e);
  ASSERT_EQ(1u, media.size());
  EXPECT_EQ(0, media[0]->DeviceID);
  EXPECT_STREQ("Key=0x03 ASC=0x11 ASCQ=0x00 CDB=0x00", media[0]->Text);
  EXPECT_EQ(3u, m_Plugin->ImeEntries(1));
  std::string text;
  EXPECT_EQ(0, Advanced(1, 5036, text));
  EXPECT_THAT(text, HasSubstr("<Entry Seq=\"0\" Target=\"0\" Count=\"5\" ASC=\"0x11\""));
  EXPECT_THAT(text, HasSubstr("<Entry Seq=\"2\" Target=\"0\" Count=\"6\""));

  // Disk 0 goes missing: its entries go, disk 1's stays first.
  {
    std::lock_guard<std::mutex> lk(m_Sim.Family<simmpt::MptFamily>("mpt")->model().mutex());
    Disk(0).state = 1;
    Disk(0).media_count = 0;
  }
  Poll(1);
  EXPECT_EQ(1u, m_Plugin->ImeEntries(1));
  EXPECT_EQ(0, Advanced(1, 5036, text));
  EXPECT_THAT(text, HasSubstr("<Entry Seq=\"1\" Target=\"1\" Count=\"2\""));
}

TEST_F(VormIme, NoControlDeviceOrShortPagesStayQuiet) {
  StartIme(json{{"node", "missing"}, {"controllers", ImeController(5)["controllers"]}});
  EXPECT_EQ(0u, m_Plugin->ImeEntries(1));
  std::vector<int> ids = Ids(Poll(1));
  EXPECT_EQ(0, std::count(ids.begin(), ids.end(), 10002));
}

TEST_F(VormIme, ShortPagesAreSkipped) {
  StartIme(ImeController(5));
  simmpt::Fault f;
  f.kind = simmpt::Fault::Kind::ShortPage;
  f.words = 29;  // 116 bytes: no SMART ASC and ASCQ
  f.times = 0;
  {
    std::lock_guard<std::mutex> lk(m_Sim.Family<simmpt::MptFamily>("mpt")->model().mutex());
    m_Sim.Family<simmpt::MptFamily>("mpt")->model().ioc(1)->faults.push_back(f);
    Disk(0).media_count = 9;
  }
  std::vector<int> ids = Ids(Poll(1));
  EXPECT_EQ(0, std::count(ids.begin(), ids.end(), 10002));
  EXPECT_EQ(2u, m_Plugin->ImeEntries(1));
}

}  // namespace

// The default scenario's Vorm sections (vendor library, spy server and the
// MPT control device), read back through what the plug-in asks of them: every
// drive, serial and logical drive they name is in the snapshot, and the MPT
// controller answers the error-log pages for the MPT adapter's own index.
TEST_F(VormIme, DefaultScenarioIsWhatTheLibraryAndServersAnswer) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  const json families = json::parse(in)["families"];
  StartIme(families["mpt"]);
  const json& adapters = families["vormlib"]["adapters"];
  ASSERT_EQ(adapters.size(), m_Plugin->AdapterRecords());

  // Drives by adapter, channel and target; disks of the SATA adapter carry
  // the spy server's serials, by channel order.
  const json& spyDrives = families["spy"]["physical_drives"];
  for (size_t a = 0; a < adapters.size(); ++a) {
    for (const json& d : adapters[a]["drives"]) {
      const unsigned channel = d["channel"], target = d["target"];
      SCOPED_TRACE(std::to_string(a) + ":" + std::to_string(channel) + ":" + std::to_string(target));
      const NAMESPACE_DWYVormLib::PhysicalDriveInfo* found = nullptr;
      for (const auto& p : m_Plugin->PhysicalDrives())
        if (p.m_Adapter == a && p.m_Channel == channel && p.m_Target == target) found = &p;
      ASSERT_NE(found, nullptr);
      const std::string model = d["model"];
      if (!model.empty()) EXPECT_EQ(found->m_Model, model);
      // Serial numbers are read from Brevix drives only (and the spy server).
      const bool brevix = m_Plugin->Adapters()[a]->m_Capabilities & NAMESPACE_DWYVormLib::CAP_BREVIX;
      if (brevix && d.contains("serial")) EXPECT_EQ(found->m_SerialNumber, d["serial"].get<std::string>());
      if (adapters[a].value("sata", false))
        EXPECT_EQ(found->m_SerialNumber, spyDrives[channel]["serial"].get<std::string>());
    }
    size_t drives = 0, lds = 0;
    for (const auto& p : m_Plugin->PhysicalDrives()) drives += p.m_Adapter == a;
    for (const auto& l : m_Plugin->LogicalDrives()) lds += l.m_Adapter == a;
    EXPECT_EQ(drives, adapters[a]["drives"].size()) << a;
    EXPECT_EQ(lds, adapters[a]["logical_drives"].size()) << a;
  }

  // The MPT adapter's index is its controller number on the control device:
  // its error-log pages were read at start-up and a later growth is told.
  const auto& records = m_Plugin->Adapters();
  int mpt = -1;
  for (size_t a = 0; a < records.size(); ++a)
    if (records[a]->m_Capabilities & NAMESPACE_DWYVormLib::CAP_MPT) mpt = int(a);
  ASSERT_GE(mpt, 0);
  ASSERT_EQ(families["mpt"]["controllers"].size(), 1u);
  EXPECT_EQ(families["mpt"]["controllers"][0]["ioc"].get<int>(), mpt);
  {
    auto& model = m_Sim.Family<simmpt::MptFamily>("mpt")->model();
    std::lock_guard<std::mutex> lk(model.mutex());
    ASSERT_NE(model.ioc(unsigned(mpt)), nullptr);
    model.ioc(unsigned(mpt))->phys_disks[0].media_count = 1;
  }
  EXPECT_THAT(Ids(Poll(mpt)), ::testing::Contains(10002));
}
