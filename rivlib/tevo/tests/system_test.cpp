// The TEVO tree root over discovery.
#include <gtest/gtest.h>

#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"
#include "model/TevoSystem.h"
#include "tevo_fixture.h"

using nlohmann::json;

class TevoRoot : public TevoSim {};

TEST_F(TevoRoot, BuildingRunsDiscoveryAndRecordsEachControllersHost) {
  start({{"controllers", {{{"driver", "TVRA"}, {"host", 6}}, {{"driver", "tvrc"}, {"host", 4}}}}});
  // Slot 5 is filled before the build so that the zero read back later shows that stale entries
  // are cleared. No controller has id 5 here.
  TevoAdapter::setAdapterIDtoIOCMap(5, 99);
  TevoSystem system;
  EXPECT_TRUE(system.isInstanceOf("TevoSystem"));
  EXPECT_TRUE(system.isInstanceOf("System"));
  EXPECT_STREQ(system.serializedName(), "System");
  // The count comes from discovery, which start() has run, so it is already 2 before any child
  // exists.
  EXPECT_EQ(system.getControllerCount(), 2);
  system.buildChildren();
  EXPECT_EQ(LinuxTevoConfigBuilder::nodes().size(), 2u);
  EXPECT_EQ(TevoAdapter::getAdapterIDtoIOCMap(0), 6);
  EXPECT_EQ(TevoAdapter::getAdapterIDtoIOCMap(1), 4);
  EXPECT_EQ(TevoAdapter::getAdapterIDtoIOCMap(5), 0);
  // Ids 8 and -1 lie outside the map: storing a 1 there leaves nothing behind, and reading them
  // gives 0.
  TevoAdapter::setAdapterIDtoIOCMap(8, 1);
  TevoAdapter::setAdapterIDtoIOCMap(-1, 1);
  EXPECT_EQ(TevoAdapter::getAdapterIDtoIOCMap(8), 0);
  EXPECT_EQ(TevoAdapter::getAdapterIDtoIOCMap(-1), 0);
  // Neither controller answers the root query: both stay, as placeholders.
  ASSERT_EQ(system.getChildCount(), 2);
  EXPECT_TRUE(system.getChild(0)->isInstanceOf("TevoAdapter"));
  system.deleteAllChildren();
}
