// Controllers found under /proc/scsi, numbered over the driver directories.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AnswerGate.h"
#include "commands/WkrDeviceData.h"

#include "model/LinuxTevoConfigBuilder.h"
#include "tevo_fixture.h"

using nlohmann::json;

class TevoDiscovery : public TevoSim {};

TEST_F(TevoDiscovery, NumbersHostsInListingOrderAndUpperCaseDirectoryFirst) {
  json sec = {{"controllers",
               {{{"driver", "tvra"}, {"host", 7}, {"major", 241}},
                {{"driver", "TVRA"}, {"host", 1}, {"major", 240}},
                {{"driver", "TVRA"}, {"host", 3}, {"major", 240}},
                {{"driver", "TVRB"}, {"host", 9}, {"major", 242}}}}};
  start(sec);
  tevoListDirectoriesDescending();
  ASSERT_EQ(LinuxTevoConfigBuilder::findControllers(true), 4);
  auto nodes = LinuxTevoConfigBuilder::nodes();
  ASSERT_EQ(nodes.size(), 4u);
  struct Want {
    const char* driver;
    // The minor number restarts for each driver directory, while the adapter id runs on across
    // them: hosts 3 and 1 take minors 0 and 1 under TVRA, then host 7 starts again at minor 0 but
    // gets id 2.
    const char* path;
    unsigned major, minor, host, id;
  } want[] = {{"TVRA", "/dev/TVRA-0", 240, 0, 3, 0},
              {"TVRA", "/dev/TVRA-1", 240, 1, 1, 1},
              {"tvra", "/dev/tvra-0", 241, 0, 7, 2},
              {"TVRB", "/dev/TVRB-0", 242, 0, 9, 3}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(nodes[i].driverName, want[i].driver);
    EXPECT_STREQ(nodes[i].nodePath, want[i].path);
    EXPECT_EQ(nodes[i].major, want[i].major);
    EXPECT_EQ(nodes[i].minor, want[i].minor);
    EXPECT_EQ(nodes[i].host, want[i].host);
    EXPECT_EQ(nodes[i].adapterID, want[i].id);
  }
  TEVO_NODE n;
  ASSERT_TRUE(LinuxTevoConfigBuilder::getNodeForAdapterID(1, n));
  EXPECT_EQ(n.host, 1);
  // The node still holds adapter 1 from the call before, so the zero major and empty path show
  // that a failed lookup clears it.
  EXPECT_FALSE(LinuxTevoConfigBuilder::getNodeForAdapterID(4, n));
  EXPECT_EQ(n.major, 0);
  EXPECT_EQ(n.nodePath[0], 0);
}

TEST_F(TevoDiscovery, CountingLeavesTheNodeListAlone) {
  start(tevoOneController());
  ASSERT_EQ(LinuxTevoConfigBuilder::nodes().size(), 1u);
  // A controller appears after the node list was built. The count reads the directories again and
  // finds two, but only findControllers puts the second into the list.
  sys->write_file("/proc/scsi/TVRC/4", "Quillar\nMajor:250\n");
  EXPECT_EQ(LinuxTevoConfigBuilder::getControllerCount(), 2);
  EXPECT_EQ(LinuxTevoConfigBuilder::nodes().size(), 1u);
  EXPECT_EQ(LinuxTevoConfigBuilder::findControllers(true), 2);
  EXPECT_EQ(LinuxTevoConfigBuilder::nodes().size(), 2u);
}

TEST_F(TevoDiscovery, HostFilesQualifyOnlyWithTheMarkAndAMajorLineAtTheStart) {
  start(json::object());
  // The mark and the major line may come in either order, and a bad major line after a good one
  // does not undo it. Each pass overwrites the same host file, so the result is either one
  // controller or none.
  struct Case {
    const char* text;
    bool counted;
  } cases[] = {
      {"Quillar RAID\nMajor:254\n", true},
      {"Major:254\nother\nQuillar\n", true},
      {"Quillar RAID\n  Major: 254\n", false},
      {"Quillar RAID\nMajor:-1\n", false},
      {"Quillar RAID\n", false},
      {"Other RAID\nMajor:254\n", false},
      {"Quillar\nMajor:7\nMajor:x\n", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sys->write_file("/proc/scsi/tvrd/2", c.text);
    EXPECT_EQ(LinuxTevoConfigBuilder::findControllers(true), c.counted ? 1 : 0);
  }
  sys->remove("/proc/scsi/tvrd/2");
  // The contents of these two files would qualify, so the count of 0 comes from their names: a
  // host file must be named by a number without a sign.
  sys->write_file("/proc/scsi/tvrd/notanumber", "Quillar\nMajor:1\n");
  sys->write_file("/proc/scsi/tvrd/-4", "Quillar\nMajor:1\n");
  EXPECT_EQ(LinuxTevoConfigBuilder::findControllers(true), 0);
}

TEST_F(TevoDiscovery, ThreadSleepTakesWholeSecondsOfSimulatedTime) {
  start(json::object());
  struct Case {
    unsigned ms;
    // Milliseconds are rounded up to whole seconds, so 1001 sleeps 2000, while 0 does not sleep at
    // all.
    int64_t slept;
  } cases[] = {{1, 1000}, {1000, 1000}, {1001, 2000}, {0, 0}};
  for (const Case& c : cases) {
    int64_t before = sys->clock().steady_ms();
    LinuxTevoConfigBuilder::threadSleep(c.ms);
    EXPECT_EQ(sys->clock().steady_ms() - before, c.slept) << c.ms;
  }
}

TEST(TevoDefaultScenario, ShipsOneTevoControllerBesideTheOtherFamilies) {
  // This test does not use the fixture, so it installs the simulation itself and must also undo
  // the library's static state at its end.
  std::ifstream in(TEVO_DEFAULT_SCENARIO);
  json scenario = json::parse(in);
  // These two need stand-in programs of their own; the others bind nodes and hosts beside ours.
  scenario["families"].erase("vormlib");
  scenario["families"].erase("spy");
  auto sys = sim::System::from_json(scenario);
  // Declared after sys, so it is destroyed first, while the system it refers to still exists.
  sim::Installed inst(*sys);
  ASSERT_EQ(LinuxTevoConfigBuilder::findControllers(true), 1);
  auto nodes = LinuxTevoConfigBuilder::nodes();
  EXPECT_STREQ(nodes[0].nodePath, "/dev/TVRA-0");
  WkrInquiryVPD vpd(0, tevoPath({1, 0}), 0);
  unsigned long low = 0, high = 0;
  EXPECT_TRUE(vpd.getSASAddress(low, high));
  EXPECT_EQ(vpd.getUnitSerialNumber(), "TV000001");
  // The controller's line waits on this simulation's clock.
  rivgate::Reset();
  // The list owns its nodes through plain pointers and outlives this test. Clearing it after the
  // deletes keeps later tests from meeting dangling entries.
  for (TEVO_NODE* n : LinuxTevoConfigBuilder::TevoNodes) delete n;
  LinuxTevoConfigBuilder::TevoNodes.clear();
}
