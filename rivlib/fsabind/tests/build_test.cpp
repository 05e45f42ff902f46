// The configuration build over the two-controller FSA scenario: channels of
// both kinds, SAF-TE enclosures with their items and slots, serial numbers
// from the drives' vital product data and the drives that fail it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaRivlibC.h"
#include "Ses2Enclosure.h"
#include "rivfsax/fsax.h"
#include "sim/fsa.h"
#include "vztest/process.h"
#include "vztest/simulation.h"
#include "vztest/tempdir.h"

namespace {

nlohmann::json FsaTwoScenario() {
  std::ifstream in(FSA_TWO_SCENARIO);
  return nlohmann::json::parse(in);
}

size_t TwoCount(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The element of the first node whose attributes hold `key`, up to its end.
std::string TwoElement(const std::string& xml, const std::string& key) {
  const size_t at = xml.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = xml.rfind('<', at);
  return xml.substr(start, xml.find('>', at) - start);
}

// The drives of the tree leave the process-wide do-not-query list.
void TwoForgetInquiryFailures() {
  if (gpRivlib == nullptr || gpRivlib->getSystem() == nullptr) return;
  std::vector<StorObjectC*> open{gpRivlib->getSystem()};
  while (!open.empty()) {
    StorObjectC* node = open.back();
    open.pop_back();
    if (node->isInstanceOf("PhysicalDevice")) FsaAdapterC::delInquiryFailure(static_cast<PhysicalDeviceC*>(node));
    for (StorObjectC* child : node->childList()) open.push_back(child);
  }
}

class FsaTwoBuild : public vztest::SimTest {
 protected:
  void TearDown() override {
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  void Boot(const nlohmann::json& scenario) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(scenario, o));
  }
  std::string Config(int expected = 0) {
    std::vector<char> buffer(1 << 20, 0);
    EXPECT_EQ(fsaxGetSystemConfig(buffer.data(), buffer.size()).getReturn(), expected);
    return std::string(buffer.data());
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  uint32_t Inquiries(unsigned adapter, const std::string& serial) {
    for (const simfsa::Disk& d : Model()->adapter(adapter).disks)
      if (d.serial == serial) return d.inquiries;
    return 0;
  }
};

TEST_F(FsaTwoBuild, TwoControllersWithTheirChannelsEnclosuresAndDrives) {
  Boot(FsaTwoScenario());
  const std::string xml = Config();
  EXPECT_EQ(TwoCount(xml, "typeName=\"FsaController\""), 2u) << xml;
  unsigned long count = 0;
  EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"ScsiChannel\""), 1u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SasChannel\""), 2u);

  // The SAF-TE processor is an enclosure with its slots; the drives in
  // them name the enclosure and their slot.
  const std::string enclosure = TwoElement(xml, "typeName=\"SafteEnclosure\"");
  ASSERT_FALSE(enclosure.empty()) << xml;
  EXPECT_NE(enclosure.find("attachmentType=\"FsaEnclosureAttach\""), std::string::npos) << enclosure;
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteSlot\""), 3u);
  for (const char* serial : {"FE0C0001", "FE0C0002", "FE0C0003"}) {
    const std::string drive = TwoElement(xml, std::string("serialNumber=\"") + serial + "\"");
    ASSERT_FALSE(drive.empty()) << serial;
    EXPECT_NE(drive.find("fsaEnclosureId=\"0\""), std::string::npos) << drive;
    EXPECT_EQ(drive.find("fsaSafteSlotNum=\"2147483647\""), std::string::npos) << drive;
  }
  // Drives outside an enclosure keep the unset numbers.
  const std::string outside = TwoElement(xml, "serialNumber=\"FD0D0001\"");
  ASSERT_FALSE(outside.empty());
  EXPECT_NE(outside.find("fsaEnclosureId=\"2147483647\""), std::string::npos) << outside;
}

TEST_F(FsaTwoBuild, SerialNumbersFromVitalProductData) {
  nlohmann::json scenario = FsaTwoScenario();
  nlohmann::json& disks = scenario["families"]["fsa"]["adapters"][1]["disks"];
  disks[4]["vpd"] = "fail";
  disks[5]["vpd"] = "no_serial";
  Boot(scenario);
  std::string xml = Config();
  EXPECT_NE(xml.find("serialNumber=\"FE0C0001\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("serialNumber=\"FD0D0001\""), std::string::npos);
  EXPECT_EQ(xml.find("serialNumber=\"FD0D0002\""), std::string::npos);
  const uint32_t failed = Inquiries(1, "FD0D0001"), unlisted = Inquiries(1, "FD0D0002");
  const uint32_t good = Inquiries(1, "FE0C0001");
  EXPECT_GT(failed, 0u);
  EXPECT_GT(unlisted, 0u);
  // Later builds of the process do not ask the drives that failed again.
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  xml = Config();
  EXPECT_EQ(Inquiries(1, "FD0D0001"), failed);
  EXPECT_EQ(Inquiries(1, "FD0D0002"), unlisted);
  EXPECT_GT(Inquiries(1, "FE0C0001"), good);
  EXPECT_NE(xml.find("serialNumber=\"FE0C0001\""), std::string::npos);
  TwoForgetInquiryFailures();
}

TEST_F(FsaTwoBuild, EnclosureManagerFailuresLeaveGenericDevices) {
  nlohmann::json scenario = FsaTwoScenario();
  // The SAF-TE status read fails: the processor is a generic device.
  scenario["families"]["fsa"]["adapters"][1]["enclosures"][0]["statuses"] = {{"2", 23}};
  Boot(scenario);
  const std::string xml = Config();
  EXPECT_EQ(xml.find("SafteEnclosure"), std::string::npos);
  const std::string processor = TwoElement(xml, "model=\"SAFTE BP\"");
  ASSERT_FALSE(processor.empty()) << xml;
  EXPECT_NE(processor.find("deviceType=\"10\""), std::string::npos) << processor;
  EXPECT_NE(processor.find("attachmentType=\"FsaPhysicalDeviceAttach\""), std::string::npos) << processor;
}

// The SES-2 enclosure node of the first controller, found in the tree.
Ses2EnclosureC* TwoSesNode() {
  if (gpRivlib == nullptr || gpRivlib->getSystem() == nullptr) return nullptr;
  std::vector<StorObjectC*> open{gpRivlib->getSystem()};
  while (!open.empty()) {
    StorObjectC* node = open.back();
    open.pop_back();
    if (node->isInstanceOf("FSASESEnclosureDevice")) return static_cast<Ses2EnclosureC*>(node);
    for (StorObjectC* child : node->childList()) open.push_back(child);
  }
  return nullptr;
}

TEST_F(FsaTwoBuild, Ses2EnclosureElementsAndSlotsByPosition) {
  Boot(FsaTwoScenario());
  const std::string xml = Config();
  const std::string enclosure = TwoElement(xml, "typeName=\"FSASESEnclosureDevice\"");
  ASSERT_FALSE(enclosure.empty()) << xml;
  EXPECT_EQ(enclosure.compare(0, 19, "<SESEnclosureDevice"), 0) << enclosure;
  EXPECT_NE(enclosure.find("attachmentType=\"FsaEnclosureAttach\""), std::string::npos) << enclosure;
  // Four slots, two supplies, two fans and a sensor.
  EXPECT_EQ(TwoCount(xml, "<SESElement"), 9u);
  ASSERT_NE(TwoSesNode(), nullptr);
  EXPECT_EQ(TwoSesNode()->numSlots, 4u);
  EXPECT_EQ(TwoSesNode()->numFans, 2u);
  const char* const serials[4] = {"FD0A0001", "FD0A0002", "FD0B0003", "FD0B0004"};
  for (int slot = 0; slot < 4; ++slot) {
    const std::string drive = TwoElement(xml, std::string("serialNumber=\"") + serials[slot] + "\"");
    EXPECT_NE(drive.find("fsaEnclosureId=\"0\""), std::string::npos) << drive;
    EXPECT_NE(drive.find("fsaSlotNum=\"" + std::to_string(slot) + "\""), std::string::npos) << drive;
  }
}

TEST_F(FsaTwoBuild, Ses2PagesNotReadyOrFailing) {
  struct Case {
    const char* name;
    nlohmann::json enclosure;
    size_t elements;
    unsigned long slots;
  } cases[] = {
      {"ready on the sixth call", {{"not_ready", 5}}, 9, 4},
      {"never ready", {{"not_ready", 6}}, 0, 0},
      // Without the status page no elements are made; the counters of the
      // configuration page stand.
      {"status page failing", {{"page_statuses", {{"2", 23}}}}, 0, 4},
      {"no status page listed", {{"pages", {0, 1, 7}}}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = FsaTwoScenario();
    scenario["families"]["fsa"]["adapters"][0]["enclosures"][0].update(c.enclosure);
    Boot(scenario);
    const std::string xml = Config();
    EXPECT_EQ(TwoCount(xml, "<SESElement"), c.elements);
    ASSERT_NE(TwoSesNode(), nullptr);
    EXPECT_EQ(TwoSesNode()->numSlots, c.slots);
    fsaFinish();
  }
}

TEST_F(FsaTwoBuild, LogicalDrivesOsDeviceAndMountPoint) {
  Boot(FsaTwoScenario());
  const std::string xml = Config();
  // The second controller's mirror is exposed as /dev/sda (its first sector
  // reads as zeros) and mounted; the first controller's drives are not
  // exposed, so their OS partition cannot be told.
  const std::string mirror = TwoElement(xml, "unixMountPoint=\"/srv/mirror\"");
  ASSERT_FALSE(mirror.empty()) << xml;
  EXPECT_NE(mirror.find("osPartition=\"false\""), std::string::npos) << mirror;
  EXPECT_NE(mirror.find("fsaDriveLetter=\"/dev/sda\""), std::string::npos) << mirror;
  const std::string raid5 = TwoElement(xml, "raidLevel=\"5\"");
  ASSERT_FALSE(raid5.empty());
  EXPECT_NE(raid5.find("osPartition=\"unknown\""), std::string::npos) << raid5;
  EXPECT_NE(raid5.find("unixMountPoint=\"none\""), std::string::npos) << raid5;
}

// The whole configuration of fsa-two against its golden text; VZ_UPDATE_GOLDEN=1
// writes the golden text instead. The text is well-formed XML.
TEST_F(FsaTwoBuild, GoldenConfiguration) {
  Boot(FsaTwoScenario());
  const std::string xml = Config();
  const std::string golden = FSA_TWO_GOLDEN;
  if (std::getenv("VZ_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << xml << "\n";
  std::ifstream in(golden);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(xml + "\n", expected);
  vztest::TempDir dir("fsaconfig");
  const std::string file = dir.Write("config.xml", xml);
  const vztest::RunResult r = vztest::Run("/usr/bin/xmllint", {"--noout", file});
  EXPECT_TRUE(r.Exited(0)) << r;
}

}  // namespace
