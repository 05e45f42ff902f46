// The plug-in front's TEVO build over the TEVO library and the simulated
// controller: what it reports differently from the FSA build, and which
// library events make its next poll read the configuration again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Front.h"
#include "model/TevoAdapter.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {

using namespace NAMESPACE_ZendrixRivlibTEVO;

class TevoFront : public TevoSim {
 protected:
  void SetUp() override {
    start({{"controllers", {{{"driver", "TVRA"}, {"host", 5}, {"firmware", tevoMirrorFirmware()}}}}});
    plugin = std::make_unique<IQUORAPI_IMPL>();
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  void TearDown() override {
    plugin.reset();
    TevoAdapter::lastRecoveryTime.clear();
    TevoAdapter::persistentLogicalDriveIDs.clear();
    TevoSim::TearDown();
  }
  // Whether a poll of adapter 0 read the configuration again (the adapter
  // scan asks the controller's CSMI configuration; nothing else does).
  bool PollRescans() {
    family().clear_requests();
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = 0;
    unsigned count = 0;
    EXPECT_EQ(plugin->AdapterPoll(id, count), 0);
    for (const auto& r : requests())
      if (r.code != tevo::kOmbrelIoctl) return true;
    return false;
  }
  QUORPLUGIN::CProviderInfo info;
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

TEST_F(TevoFront, ReportsWhatTheTevoBuildSays) {
  EXPECT_STREQ(info.VersionText, "4.30.2");
  EXPECT_EQ(info.AdapterCount, 1);
  QUORPLUGIN::CIdentificationInfo id;
  QUORPLUGIN::CAdapterParameters params;
  ASSERT_EQ(plugin->AdapterGetParameters(id, params), 0);
  EXPECT_EQ(params.Words[2], 2);
  EXPECT_EQ(params.Words[3], 2);
  EXPECT_EQ(params.Words[4], 4);
  EXPECT_EQ(params.Words[10], 0);
  EXPECT_EQ(params.Words[12], 0);

  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
  ASSERT_EQ(plugin->AdapterGetProperties(id, props), 0);
  std::set<int> ids;
  for (QUORPLUGIN::CPropertyInfo& p : props) {
    ids.insert(p.GetID());
    if (p.GetID() == 1197) {
      EXPECT_EQ(p.GetChoiceVal(), 2293);
    }
  }
  EXPECT_EQ(ids.count(1197), 1u);
  for (int absent : {1014, 1160, 1129, 1198, 1199, 1200, 1021}) EXPECT_EQ(ids.count(absent), 0u) << absent;

  QUORPLUGIN::CIdentificationInfo disk;
  disk.ChannelID = 2;
  disk.DeviceID = 2;
  VCWrap::TVector<QUORPLUGIN::COperationInfo> ops;
  ASSERT_EQ(plugin->PhysicalDriveGetOperations(disk, ops), 0);
  std::vector<int> opIds;
  for (const auto& op : ops) opIds.push_back(op.OperationID);
  EXPECT_EQ(opIds, (std::vector<int>{7011, 7012, 7008, 7014}));
}

TEST_F(TevoFront, ContainerEventsRescanOnTheNextPollProgressEventsDoNot) {
  EXPECT_TRUE(PollRescans()) << "the first poll reads the configuration";
  // A single disk without a hot spare to take over: event code 32.
  family().raise_event(0, simtevo::tevo_event("02", 2, 2));
  EXPECT_TRUE(PollRescans());
  // A verify's end: event code 0x8000.
  family().raise_event(0, simtevo::tevo_event("20", 6, 20));
  EXPECT_FALSE(PollRescans());
  EXPECT_FALSE(PollRescans());
}

// Two controllers, each with a mirror of two of its three disks, and the
// front over them.
class TevoFrontTwo : public TevoSim {
 protected:
  void SetUp() override {
    const json fw = tevoMirrorFirmware();
    json second = fw;
    second["adapter"]["bus"] = 4;
    start({{"controllers",
            {{{"driver", "TVRA"}, {"host", 5}, {"firmware", fw}},
             {{"driver", "TVRB"}, {"host", 6}, {"firmware", second}}}}});
  }
  void TearDown() override {
    plugin.reset();
    TevoSim::TearDown();
  }
  void Load() {
    plugin = std::make_unique<IQUORAPI_IMPL>();
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  // What the host side reads of one adapter: its parameters and properties
  // and those of its logical drives, with each result.
  struct Answers {
    std::vector<int> results;
    std::vector<QUORPLUGIN::CPropertyInfo> props;
    bool operator==(const Answers& o) const { return results == o.results && props == o.props; }
  };
  Answers Read(int adapter) {
    Answers a;
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = adapter;
    QUORPLUGIN::CAdapterParameters params;
    a.results.push_back(plugin->AdapterGetParameters(id, params));
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
    a.results.push_back(plugin->AdapterGetProperties(id, props));
    for (QUORPLUGIN::CPropertyInfo& p : props) a.props.push_back(p);
    for (int ld = 0; ld < 3; ++ld) {
      id.LogicalDriveID = ld;
      props.clear();
      a.results.push_back(plugin->LogicalDriveGetProperties(id, props));
      for (QUORPLUGIN::CPropertyInfo& p : props) a.props.push_back(p);
    }
    return a;
  }
  // Polls every adapter once; the events handed out, by adapter.
  std::vector<std::vector<int>> Poll() {
    std::vector<std::vector<int>> events(info.AdapterCount);
    for (int a = 0; a < info.AdapterCount; ++a) {
      QUORPLUGIN::CIdentificationInfo id;
      id.AdapterID = a;
      unsigned count = 0;
      plugin->AdapterPoll(id, count);
      VCWrap::TVector<QUORPLUGIN::CEventInfo> out;
      plugin->AdapterGetEvents(id, out);
      for (const QUORPLUGIN::CEventInfo& e : out) events[a].push_back(e.EventID);
    }
    return events;
  }
  QUORPLUGIN::CProviderInfo info;
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

// One controller dead from the start costs only itself: the start succeeds,
// counting both, and the other answers exactly as without the fault. When
// the dead one answers, a rescan brings it with the arrival event.
TEST_F(TevoFrontTwo, AControllerDeadFromTheStartIsLeftOutAndArrivesWhenItAnswers) {
  Load();
  const Answers good[2] = {Read(0), Read(1)};
  ASSERT_EQ(good[0].results[1], 0);
  ASSERT_EQ(good[1].results[1], 0);
  for (int dead : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(dead) + " dead");
    const int healthy = 1 - dead;
    plugin.reset();
    TevoAdapter::persistentLogicalDriveIDs.clear();
    family().add_fault(simtevo::tevo_dead_controller(dead, EIO));
    Load();
    EXPECT_EQ(info.AdapterCount, 2);
    EXPECT_EQ(Read(healthy), good[healthy]);
    EXPECT_NE(Read(dead).results[1], 0) << "no answer for the dead one";
    // The first poll rescans; still dead, nothing changes.
    std::vector<std::vector<int>> events = Poll();
    EXPECT_TRUE(events[healthy].empty());
    EXPECT_TRUE(events[dead].empty());
    EXPECT_EQ(Read(healthy), good[healthy]);
    family().clear_faults();
    bool arrived = false;
    for (int round = 0; round < 6 && !arrived; ++round) {
      events = Poll();
      EXPECT_TRUE(events[healthy].empty());
      for (int e : events[dead]) arrived = arrived || e == 10001;
    }
    EXPECT_TRUE(arrived) << "the arrival event";
    EXPECT_EQ(Read(dead), good[dead]);
    EXPECT_EQ(Read(healthy), good[healthy]);
  }
}

// A controller that dies after a good read keeps its last answers, and the
// other answers exactly as before; no event tells of a change that was not.
TEST_F(TevoFrontTwo, AControllerDyingAfterAGoodReadKeepsItsLastAnswers) {
  Load();
  const Answers good[2] = {Read(0), Read(1)};
  Poll();
  for (int dying : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(dying) + " dying");
    family().add_fault(simtevo::tevo_dead_controller(dying, EIO));
    for (int round = 0; round < 6; ++round) {
      std::vector<std::vector<int>> events = Poll();
      EXPECT_TRUE(events[0].empty());
      EXPECT_TRUE(events[1].empty());
    }
    EXPECT_EQ(Read(0), good[0]);
    EXPECT_EQ(Read(1), good[1]);
    family().clear_faults();
  }
}

// A logical drive deleted through the front leaves it at the next rescan even
// when that rescan cannot read its controller.
TEST_F(TevoFrontTwo, ALogicalDriveWeDeletedLeavesWhenTheRescanCannotReadItsController) {
  Load();
  const Answers other = Read(0);
  Poll();
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = 1;
  ASSERT_EQ(plugin->AdapterDeleteLogicalDrive(id), 0);
  family().add_fault(simtevo::tevo_dead_controller(1, EIO));
  bool told = false;
  for (int round = 0; round < 6 && !told; ++round) {
    const std::vector<std::vector<int>> events = Poll();
    for (int e : events[1]) told = told || e == 10601;
  }
  EXPECT_TRUE(told) << "the deletion event";
  for (int ld = 0; ld < 3; ++ld) {
    id.LogicalDriveID = ld;
    VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props;
    EXPECT_NE(plugin->LogicalDriveGetProperties(id, props), 0) << ld;
  }
  EXPECT_EQ(Read(0), other);
  family().clear_faults();
}

}  // namespace
