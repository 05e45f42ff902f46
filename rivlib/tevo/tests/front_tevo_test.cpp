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
    json devices = {{{"port", 0}, {"id", 0}, {"capacity", 204800}},
                    {{"port", 1}, {"id", 1}, {"capacity", 204800}},
                    {{"port", 2}, {"id", 2}, {"capacity", 204800}}};
    json fw = {
        {"adapter", {{"interface", 5}}},
        {"devices", devices},
        {"logical_drives", {{{"access", 3}, {"name", "Mirror"}, {"members", {{{"device", 0}}, {{"device", 1}}}}}}}};
    start({{"controllers", {{{"driver", "TVRA"}, {"host", 5}, {"firmware", fw}}}}});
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

}  // namespace
