// The system scan completes the drives its id probes find, and the change
// detection matches records through an index by ids; both answer from the
// records what a first-match search of the lists answers. Random lists with
// repeated ids, enclosures beside drives and odd limits hold them to it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Front.h"
#include "FrontKeyIndex.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;

// The probes as the scan once made them: every id, first match.
std::vector<IQUORAPI_IMPL::ProbedDrive> probeHardDrives(CRivlib& s, const CController& c) {
  std::vector<IQUORAPI_IMPL::ProbedDrive> found;
  for (uint32_t ch = 0; ch < c.MaximumChannels; ++ch) {
    if (c.DeviceIdCount == 0xFFFFFFFFu) break;
    for (uint64_t d64 = 0; d64 <= c.DeviceIdCount; ++d64) {
      const uint32_t d = static_cast<uint32_t>(d64);
      void* record = nullptr;
      unsigned kind = 0;
      if (IQUORAPI_IMPL::FindPhysicalDevice(&s, record, kind, c.ID, ch, d) != 0 || kind != 0 || !record) continue;
      found.push_back({ch, d, static_cast<CHardDrive*>(record)});
    }
  }
  return found;
}

std::vector<CLogicalDrive*> probeLogicalDrives(CRivlib& s, const CController& c) {
  std::vector<CLogicalDrive*> found;
  for (uint32_t l = 0; l < c.MaxLogicalDrives; ++l) {
    CLogicalDrive* drive = nullptr;
    if (IQUORAPI_IMPL::FindLogicalDrive(&s, drive, c.ID, l) == 0) found.push_back(drive);
  }
  return found;
}

TEST(FrontScanProbe, RecordsListedAsTheIdProbesFindThem) {
  std::mt19937 random(20261215);
  auto below = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  size_t drivesSeen = 0, logicalSeen = 0;
  for (int round = 0; round < 400; ++round) {
    CRivlib s;
    auto* c = new CController();
    s.Controllers.push_back(c);
    c->ID = 0;
    c->MaximumChannels = below(6);
    c->DeviceIdCount = below(10) == 0 ? 0xFFFFFFFFu : below(40);
    c->MaxLogicalDrives = below(24);
    for (uint32_t n = below(7); n > 0; --n) {
      auto* ch = new CChannel();
      ch->ChannelID = below(8);
      c->Channels.push_back(ch);
      for (uint32_t k = below(12); k > 0; --k) {
        auto* d = new CHardDrive();
        d->DeviceID = below(45);
        d->ChannelID = ch->ChannelID;
        ch->HardDrives.push_back(d);
      }
      for (uint32_t k = below(3); k > 0; --k) {
        auto* e = new CEnclosure();
        e->DeviceID = below(45);
        ch->Enclosures.push_back(e);
      }
    }
    for (uint32_t n = below(20); n > 0; --n) {
      auto* l = new CLogicalDrive();
      l->LogicalDriveID = below(26);
      c->LogicalDrives.push_back(l);
    }
    const auto expected = probeHardDrives(s, *c);
    const auto listed = IQUORAPI_IMPL::ProbedHardDrives(*c);
    ASSERT_EQ(listed.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(listed[i].channelID, expected[i].channelID) << "round " << round << " drive " << i;
      EXPECT_EQ(listed[i].deviceID, expected[i].deviceID) << "round " << round << " drive " << i;
      EXPECT_EQ(listed[i].drive, expected[i].drive) << "round " << round << " drive " << i;
    }
    EXPECT_EQ(IQUORAPI_IMPL::ProbedLogicalDrives(*c), probeLogicalDrives(s, *c)) << "round " << round;
    drivesSeen += expected.size();
    logicalSeen += c->LogicalDrives.size();
  }
  // The rounds reach drives and logical drives, not only empty lists.
  EXPECT_GT(drivesSeen, 500u);
  EXPECT_GT(logicalSeen, 1000u);
}

}  // namespace

namespace {

// The change detection matches records of two snapshots through an index by
// ids; it must answer what a search of the list from the front answers.
TEST(FrontScanProbe, KeyIndexAnswersAsTheListSearch) {
  using NAMESPACE_ZendrixRivlibFSA::Key;
  using NAMESPACE_ZendrixRivlibFSA::KeyIndex;
  std::mt19937 random(1576);
  for (int round = 0; round < 300; ++round) {
    const uint32_t spread = 1 + static_cast<uint32_t>(random() % 12);
    std::vector<Key> list(random() % 40);
    for (Key& k : list) k = Key(static_cast<uint32_t>(random() % spread), static_cast<uint32_t>(random() % spread));
    const KeyIndex index(list, [](const Key& k) { return k; });
    for (uint32_t x = 0; x <= spread; ++x)
      for (uint32_t y = 0; y <= spread; ++y) {
        const Key key(x, y);
        std::vector<size_t> all;
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i] == key) all.push_back(i);
        auto found = index.find(key);
        if (all.empty()) {
          EXPECT_TRUE(found == index.end()) << "round " << round;
          EXPECT_EQ(index.count(key), 0u);
        } else {
          ASSERT_TRUE(found != index.end()) << "round " << round;
          EXPECT_EQ(found->second, all.front()) << "round " << round;
          EXPECT_EQ(index.count(key), 1u);
        }
        std::vector<size_t> ranged;
        const auto range = index.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) ranged.push_back(it->second);
        EXPECT_EQ(ranged, all) << "round " << round;
      }
  }
}

}  // namespace

namespace {

using NAMESPACE_ZendrixRivlibFSA::CLogicalDrive;
using NAMESPACE_ZendrixRivlibFSA::CRivlib;
using NAMESPACE_ZendrixRivlibFSA::IQUORAPI_IMPL;

class FrontScanTasks : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    fsaxfake::reset();
    fsaxfake::state().controllerCount = 1;
    fsaxfake::state().config =
        "<Rivlib><System numControllers=\"1\">"
        "<Controller controllerID=\"0\" controllerType=\"1\" maxTotalLogicalDrives=\"4\" maxChannels=\"1\" "
        "maxTargetID=\"15\" vendor=\"FSA\" model=\"M\">"
        "<Channel typeName=\"ScsiChannel\" channelID=\"0\">"
        "<HardDrive deviceID=\"0\" deviceType=\"0\" deviceState=\"1\" numBlocks=\"71132000\" scsiID=\"0\"/>"
        "</Channel>"
        "<LogicalDrive logicalDriveID=\"0\" state=\"2\" raidLevel=\"1\" logicalName=\"A\"/>"
        "<LogicalDrive logicalDriveID=\"1\" state=\"2\" raidLevel=\"1\" logicalName=\"B\"/>"
        "</Controller></System></Rivlib>";
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  void TearDown() override {
    plugin.reset();
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  static std::string task(int logical, int type, int id) {
    return "<task adapterID=\"0\" logicalDriveID=\"" + std::to_string(logical) + "\" taskType=\"" +
           std::to_string(type) + "\" taskState=\"1\" taskID=\"" + std::to_string(id) + "\" percentComplete=\"5\"/>";
  }
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

// Logical-drive task queries append to one list for the whole scan, and each
// logical drive takes every task of the list that names it, in list order:
// also one that an earlier drive's query reported.
TEST_F(FrontScanTasks, LogicalDrivesTakeTheirTasksFromTheWholeList) {
  const uint32_t unset = 0x7FFFFFFF;
  fsaxfake::setTasks(Addr(0, unset, 0, unset, unset), task(0, 4, 7) + task(1, 5, 8));
  // Equal in type, state and percent to the task the list already holds for
  // drive 1: the id stays the earlier one's.
  fsaxfake::setTasks(Addr(0, unset, 1, unset, unset), task(1, 5, 10));
  CRivlib* scanned = nullptr;
  ASSERT_EQ(plugin->ScanSystem(&scanned), 0);
  std::unique_ptr<CRivlib> owned(scanned);
  ASSERT_EQ(scanned->Controllers.size(), 1u);
  const auto& logical = scanned->Controllers[0]->LogicalDrives;
  ASSERT_EQ(logical.size(), 2u);
  EXPECT_EQ(logical[0]->TaskType, 4u);
  EXPECT_EQ(logical[0]->TaskID, 7u);
  EXPECT_EQ(logical[1]->TaskType, 5u);
  EXPECT_EQ(logical[1]->TaskID, 8u);
  EXPECT_EQ(logical[1]->TaskPercent, 5u);
}

// A task query that fails in a reread keeps what the last snapshot told of
// the drive's task, rather than telling of none: the drive is as busy as it
// was until a query answers.
TEST_F(FrontScanTasks, AFailedTaskQueryKeepsTheLastKnownTask) {
  const uint32_t unset = 0x7FFFFFFF;
  fsaxfake::setTasks(Addr(0, unset, 0, unset, unset), task(0, 4, 7));
  plugin = std::make_unique<IQUORAPI_IMPL>();
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  for (int i = 0; i < 8; ++i) fsaxfake::queueResult("fsaxGetTasks", -5, 479);
  CRivlib* scanned = nullptr;
  ASSERT_EQ(plugin->ScanSystem(&scanned), 0);
  std::unique_ptr<CRivlib> owned(scanned);
  const auto& logical = scanned->Controllers[0]->LogicalDrives;
  ASSERT_EQ(logical.size(), 2u);
  EXPECT_EQ(logical[0]->TaskType, 4u);
  EXPECT_EQ(logical[0]->TaskID, 7u);
  EXPECT_EQ(logical[0]->TaskPercent, 5u);
  EXPECT_EQ(logical[1]->TaskType, 0u);
}

// A counted controller that the library left out because it did not answer
// keeps its id free: the controller after it is completed under its own id,
// the missing one answers a command error (not yet read, not gone), and it
// arrives with its event when a reread finds it. Once it has been seen, its
// absence is its removal.
TEST_F(FrontScanTasks, ACountedControllerNotReadYetIsNotGone) {
  const uint32_t unset = 0x7FFFFFFF;
  auto controller = [](int id) {
    return "<Controller controllerID=\"" + std::to_string(id) +
           "\" controllerType=\"1\" maxTotalLogicalDrives=\"4\" maxChannels=\"1\" maxTargetID=\"15\" "
           "vendor=\"FSA\" model=\"M\"><LogicalDrive logicalDriveID=\"0\" state=\"2\" raidLevel=\"1\" "
           "logicalName=\"A\"/></Controller>";
  };
  auto system = [&](const std::vector<int>& ids) {
    std::string text = "<Rivlib><System numControllers=\"" + std::to_string(ids.size()) + "\">";
    for (int id : ids) text += controller(id);
    return text + "</System></Rivlib>";
  };
  fsaxfake::state().controllerCount = 2;
  fsaxfake::state().config = system({1});
  fsaxfake::setTasks(Addr(1, unset, 0, unset, unset),
                     "<task adapterID=\"1\" logicalDriveID=\"0\" taskType=\"4\" taskState=\"1\" taskID=\"9\" "
                     "percentComplete=\"5\"/>");
  plugin = std::make_unique<IQUORAPI_IMPL>();
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  EXPECT_EQ(info.AdapterCount, 2);
  CRivlib* scanned = nullptr;
  ASSERT_EQ(plugin->ScanSystem(&scanned), 0);
  std::unique_ptr<CRivlib> owned(scanned);
  ASSERT_EQ(scanned->Controllers.size(), 1u);
  EXPECT_EQ(scanned->Controllers[0]->LogicalDrives[0]->TaskID, 9u);

  auto properties = [&](int adapter) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> out;
    return plugin->AdapterGetProperties(id, out);
  };
  auto poll = [&](int adapter) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    unsigned n = 0;
    plugin->AdapterPoll(id, n);
  };
  auto events = [&](int adapter) {
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<QUORPLUGIN::CEventInfo> list;
    plugin->AdapterGetEvents(id, list);
    std::vector<int> ids;
    for (const QUORPLUGIN::CEventInfo& e : list) ids.push_back(e.EventID);
    return ids;
  };
  EXPECT_EQ(properties(0), QUORPLUGIN::PE_COMMAND_ERROR);
  EXPECT_EQ(properties(1), 0);
  poll(1);  // the first reread: nothing to compare yet
  fsaxfake::state().config = system({0, 1});
  for (int round = 0; round < 5; ++round) {
    poll(0);
    poll(1);
  }
  EXPECT_EQ(properties(0), 0);
  EXPECT_EQ(events(0), std::vector<int>({10001}));
  EXPECT_EQ(events(1), std::vector<int>());
  fsaxfake::state().config = system({1});
  for (int round = 0; round < 5; ++round) {
    poll(0);
    poll(1);
  }
  EXPECT_EQ(properties(0), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  EXPECT_EQ(events(0), std::vector<int>({10000}));
}

}  // namespace
