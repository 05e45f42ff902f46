// The configuration build over controllers that report what they should not:
// containers whose members name themselves or their ancestors, and a build
// that must not take a read-write handle of any controller.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaRivlibC.h"
#include "Ses2Enclosure.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"
#include "vztest/simulation.h"
#include "fsa_two_test.h"

namespace {

class FsaBuildGuards : public fsatwo::LiveTest {};

// The first controller's RAID 10 (container 5) is made of the mirrors 3 and
// 4; its second member's entry is pointed elsewhere. A member naming the
// drive itself, or a container whose own member names the drive again (5 ->
// 8 -> 5, the RAID volume's first part replaced), is passed over: the build
// ends, and the drive lists each container once and never itself.
TEST_F(FsaBuildGuards, MembersNamingThemselvesOrAnAncestorEndTheWalk) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> entries;  // table entry -> member container
    std::set<std::string> members;               // among the drive's containers
  } cases[] = {
      {"member naming its own drive", {{13, 5}}, {"3"}},
      {"member whose member names the drive", {{13, 8}, {18, 5}}, {"3", "8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = fsatwo::Scenario();
    for (nlohmann::json& entry : scenario["families"]["fsa"]["adapters"][0]["config"]["table"])
      for (const auto& change : c.entries)
        if (entry["entry"] == change.first) entry["slice"] = change.second;
    Boot(scenario);
    const std::string xml = Config();
    const std::string drive = fsatwo::Element(xml, "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"5\"");
    ASSERT_FALSE(drive.empty()) << xml;
    const std::string key = "fsaSecContainers=\"";
    const size_t at = drive.find(key);
    ASSERT_NE(at, std::string::npos) << drive;
    std::vector<std::string> listed;
    std::istringstream list(drive.substr(at + key.size(), drive.find('"', at + key.size()) - at - key.size()));
    for (std::string number; std::getline(list, number, ',');) listed.push_back(number);
    const std::set<std::string> once(listed.begin(), listed.end());
    EXPECT_EQ(once.size(), listed.size()) << drive;
    EXPECT_EQ(once.count("5"), 0u) << drive;
    for (const std::string& member : c.members) EXPECT_EQ(once.count(member), 1u) << member << drive;
    EXPECT_NE(xml.find("</Rivlib>"), std::string::npos);
    fsaFinish();
  }
}

// A build reads every controller on the read-only handle it keeps: no
// controller lock is taken, and the snapshot map, which the controller gives
// only to a read-write handle, is left out of the snapshot pair's drives.
TEST_F(FsaBuildGuards, BuildsTakeNoReadWriteHandle) {
  Boot(fsatwo::Scenario());
  const unsigned long locks = hwio::call_count("flock");
  std::string xml = Config();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  xml = Config();
  EXPECT_EQ(hwio::call_count("flock"), locks);
  for (const char* id : {"logicalDriveID=\"9\"", "logicalDriveID=\"10\""}) {
    const std::string drive = fsatwo::Element(xml, std::string("adapterID=\"0\" arrayID=\"2147483647\" ") + id);
    ASSERT_FALSE(drive.empty()) << id << xml;
    EXPECT_NE(drive.find("snapshotType=\""), std::string::npos) << drive;
    EXPECT_EQ(drive.find("snapshotType=\"0\""), std::string::npos) << drive;
    EXPECT_EQ(drive.find("snapshotTargets"), std::string::npos) << drive;
  }
}

// The first controller's SES-2 enclosure with its configuration page stating
// fewer bytes than it sends: the type headers past the stated length are not
// the page's. Only the slots' header lies within 48 bytes, so the counters
// hold the slots alone, as the element nodes do.
TEST_F(FsaBuildGuards, EnclosureCountersStayWithinTheStatedPage) {
  const struct {
    const char* name;
    nlohmann::json lengths;
    unsigned long slots, supplies, fans, sensors;
    size_t elements;
  } cases[] = {
      {"whole page", nlohmann::json::object(), 4, 2, 2, 1, 9},
      {"slots' header only", {{"1", 48}}, 4, 0, 0, 0, 4},
      {"no header", {{"1", 44}}, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = fsatwo::Scenario();
    scenario["families"]["fsa"]["adapters"][0]["enclosures"][0]["page_lengths"] = c.lengths;
    Boot(scenario);
    const std::string xml = Config();
    Ses2EnclosureC* enclosure = nullptr;
    std::vector<StorObjectC*> open{gpRivlib->getSystem()};
    while (!open.empty() && enclosure == nullptr) {
      StorObjectC* node = open.back();
      open.pop_back();
      if (node->isInstanceOf("FSASESEnclosureDevice")) enclosure = static_cast<Ses2EnclosureC*>(node);
      for (StorObjectC* child : node->childList()) open.push_back(child);
    }
    ASSERT_NE(enclosure, nullptr) << xml;
    EXPECT_EQ(enclosure->numSlots, c.slots);
    EXPECT_EQ(enclosure->numPowerSupplies, c.supplies);
    EXPECT_EQ(enclosure->numFans, c.fans);
    EXPECT_EQ(enclosure->numTempSensors, c.sensors);
    size_t elements = 0;
    for (size_t at = xml.find("<SESElement"); at != std::string::npos; at = xml.find("<SESElement", at + 1)) ++elements;
    EXPECT_EQ(elements, c.elements);
    fsaFinish();
  }
}

}  // namespace
