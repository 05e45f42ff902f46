// The configuration build over the two-controller FSA scenario: channels of
// both kinds, SAF-TE enclosures with their items and slots, serial numbers
// from the drives' vital product data and the drives that fail it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaArray.h"
#include "FsaBuild.h"
#include "FsaRivlibC.h"
#include "Ses2Enclosure.h"
#include "fsa/channel.h"
#include "fsa/context.h"
#include "fsa/diskset.h"
#include "fsa_two_test.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"
#include "sim/fsa.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"
#include "vztest/tempdir.h"

namespace {

size_t TwoCount(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FsaTwoBuild : public fsatwo::LiveTest {
 protected:
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  uint32_t Inquiries(unsigned adapter, const std::string& serial) {
    for (const simfsa::Disk& d : Model()->adapter(adapter).disks)
      if (d.serial == serial) return d.inquiries;
    return 0;
  }
};

TEST_F(FsaTwoBuild, TwoControllersWithTheirChannelsEnclosuresAndDrives) {
  Boot(fsatwo::Scenario());
  const std::string xml = Config();
  EXPECT_EQ(TwoCount(xml, "typeName=\"FsaController\""), 2u) << xml;
  unsigned long count = 0;
  EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"ScsiChannel\""), 1u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SasChannel\""), 2u);

  // The SAF-TE processor is an enclosure with its slots; the drives in
  // them name the enclosure and their slot.
  const std::string enclosure = fsatwo::Element(xml, "typeName=\"SafteEnclosure\"");
  ASSERT_FALSE(enclosure.empty()) << xml;
  EXPECT_NE(enclosure.find("attachmentType=\"FsaEnclosureAttach\""), std::string::npos) << enclosure;
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteSlot\""), 3u);
  for (const char* serial : {"FE0C0001", "FE0C0002", "FE0C0003"}) {
    const std::string drive = fsatwo::Element(xml, std::string("serialNumber=\"") + serial + "\"");
    ASSERT_FALSE(drive.empty()) << serial;
    EXPECT_NE(drive.find("fsaEnclosureId=\"0\""), std::string::npos) << drive;
    EXPECT_EQ(drive.find("fsaSafteSlotNum=\"2147483647\""), std::string::npos) << drive;
  }
  // Drives outside an enclosure keep the unset numbers.
  const std::string outside = fsatwo::Element(xml, "serialNumber=\"FD0D0001\"");
  ASSERT_FALSE(outside.empty());
  EXPECT_NE(outside.find("fsaEnclosureId=\"2147483647\""), std::string::npos) << outside;
}

// The element of the node whose attributes hold both texts.
std::string TwoElementWith(const std::string& xml, const std::string& key, const std::string& also) {
  for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
    const size_t start = xml.rfind('<', at);
    const std::string element = xml.substr(start, xml.find('>', at) - start);
    if (element.find(also) != std::string::npos) return element;
  }
  return std::string();
}

// What the scenario holds besides the basics: every RAID kind, the pairs,
// the spares, the odd drives and the enclosure items, each as its node.
TEST_F(FsaTwoBuild, EveryKindOfTheScenarioBecomesItsNode) {
  Boot(fsatwo::Scenario());
  const std::string xml = Config();
  EXPECT_EQ(TwoCount(xml, "typeName=\"SataChannel\""), 1u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteFan\""), 3u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SaftePowerSupply\""), 2u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteTempSensor\""), 2u);
  const struct {
    const char* what;
    const char* key;
    const char* also;
    std::vector<const char*> attributes;
  } cases[] = {
      {"RAID 0", "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"2\"", "", {"raidLevel=\"0\""}},
      {"RAID 10", "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"5\"", "", {"raidLevel=\"9\""}},
      {"RAID volume", "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"8\"", "", {"raidLevel=\"14\""}},
      {"snapshot source",
       "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"9\"",
       "",
       {"snapshotType=\"1\"", "raidLevel=\"1\""}},
      {"snapshot", "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"10\"", "", {"snapshotType=\"2\""}},
      {"reconfigured drive", "logicalDriveID=\"11\"", "morphType", {"morphType=\"2\"", "morphPartnerID=\"24\""}},
      {"reconfiguration target", "logicalDriveID=\"24\"", "morphType", {"morphType=\"1\"", "morphPartnerID=\"11\""}},
      {"RAID 5 missing a member",
       "adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"1\"",
       "",
       {"raidLevel=\"5\"", "state=\"3\""}},
      {"dedicated spare", "serialNumber=\"FS0E000A\"", "", {"spareType=\"2\"", "deviceState=\"4\""}},
      {"global spare", "serialNumber=\"FD0B0004\"", "", {"spareType=\"1\""}},
      {"removable drive", "serialNumber=\"FR0F0001\"", "", {"typeName=\"HardDrive\"", "<RemovableDrive"}},
      {"unsupported drive", "serialNumber=\"FU0F0002\"", "", {"deviceState=\"8\"", "unsupportedDeviceReason=\"2\""}},
      {"SMART errors", "serialNumber=\"FS0E0001\"", "", {"fsaSmartErrorCount=\"2\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string element = TwoElementWith(xml, c.key, c.also);
    ASSERT_FALSE(element.empty()) << xml;
    for (const char* a : c.attributes) EXPECT_NE(element.find(a), std::string::npos) << element;
  }
  // The member that is gone stands as a placeholder drive in state 2.
  const std::string placeholder = TwoElementWith(xml, "channelID=\"1\" deviceID=\"2\"", "serialNumber=\"\"");
  EXPECT_NE(placeholder.find("deviceState=\"2\""), std::string::npos) << xml;
}

TEST_F(FsaTwoBuild, SerialNumbersFromVitalProductData) {
  nlohmann::json scenario = fsatwo::Scenario();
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
  fsatwo::ForgetInquiryFailures();
}

TEST_F(FsaTwoBuild, EnclosureManagerFailuresLeaveGenericDevices) {
  nlohmann::json scenario = fsatwo::Scenario();
  // The SAF-TE status read fails: the processor is a generic device.
  scenario["families"]["fsa"]["adapters"][1]["enclosures"][0]["statuses"] = {{"2", 23}};
  Boot(scenario);
  const std::string xml = Config();
  EXPECT_EQ(xml.find("SafteEnclosure"), std::string::npos);
  const std::string processor = fsatwo::Element(xml, "model=\"SAFTE BP\"");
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

// An enclosure without the additional element status page (10) gives no SAS
// addresses: its slots are matched to drives by position.
TEST_F(FsaTwoBuild, Ses2EnclosureElementsAndSlotsByPosition) {
  nlohmann::json scenario = fsatwo::Scenario();
  scenario["families"]["fsa"]["adapters"][0]["enclosures"][0]["pages"] = {0, 1, 2, 7, 14};
  Boot(scenario);
  const std::string xml = Config();
  const std::string enclosure = fsatwo::Element(xml, "typeName=\"FSASESEnclosureDevice\"");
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
    const std::string drive = fsatwo::Element(xml, std::string("serialNumber=\"") + serials[slot] + "\"");
    EXPECT_NE(drive.find("fsaEnclosureId=\"0\""), std::string::npos) << drive;
    EXPECT_NE(drive.find("fsaSlotNum=\"" + std::to_string(slot) + "\""), std::string::npos) << drive;
  }
}

// The whole element of the first node whose attributes hold `key`, up to
// its closing tag.
std::string TwoSubtree(const std::string& xml, const std::string& key) {
  const size_t at = xml.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = xml.rfind('<', at);
  const size_t nameEnd = xml.find(' ', start);
  const std::string name = xml.substr(start + 1, nameEnd - start - 1);
  const std::string open = "<" + name + " ", close = "</" + name + ">";
  // Elements of the same name may nest (the parts of a RAID volume).
  size_t depth = 0, end = std::string::npos;
  for (size_t pos = start; pos != std::string::npos;) {
    const size_t o = xml.find(open, pos), c = xml.find(close, pos);
    if (c == std::string::npos) break;
    if (o != std::string::npos && o < c) {
      const size_t gt = xml.find('>', o);
      if (gt != std::string::npos && xml[gt - 1] != '/') ++depth;
      pos = o + 1;
    } else {
      if (--depth == 0) {
        end = c;
        break;
      }
      pos = c + 1;
    }
  }
  return end == std::string::npos ? xml.substr(start) : xml.substr(start, end + close.size() - start);
}

// With the additional element status page, slot elements find their drives by
// SAS address: the slots list the drives in the reverse of their position, so
// position matching would pair them the other way round. A drive whose second
// phy has SAS address 0 has one phy node and is still found by its first.
TEST_F(FsaTwoBuild, Ses2ElementsFindDrivesBySasAddress) {
  nlohmann::json scenario = fsatwo::Scenario();
  nlohmann::json& adapter = scenario["families"]["fsa"]["adapters"][0];
  adapter["enclosures"][0]["pages"] = {0, 1, 2, 7, 10, 14};
  adapter["enclosures"][0]["slots"] = {{{"target", 3}}, {{"target", 2}}, {{"target", 1}}, {{"target", 0}}};
  adapter["disks"][3]["sas_addresses"] = {"0x5000C500AA000001", 0};
  Boot(scenario);
  const std::string xml = Config();
  const std::string enclosure = TwoSubtree(xml, "typeName=\"FSASESEnclosureDevice\"");
  ASSERT_FALSE(enclosure.empty()) << xml;
  // Element i (a slot, in page order) holds the drive at target 3 - i.
  size_t at = 0;
  for (int slot = 0; slot < 4; ++slot) {
    at = enclosure.find("<SESElement", at);
    ASSERT_NE(at, std::string::npos) << slot;
    const std::string element = enclosure.substr(at, enclosure.find('>', at) - at);
    EXPECT_NE(element.find("protocolIdentifier=\"6\""), std::string::npos) << element;
    EXPECT_NE(element.find("eip=\"true\""), std::string::npos) << element;
    EXPECT_NE(element.find("bayNumber=\"" + std::to_string(slot) + "\""), std::string::npos) << element;
    EXPECT_NE(element.find("deviceID=\"" + std::to_string(3 - slot) + "\" channelID=\"0\""), std::string::npos)
        << element;
    ++at;
  }
  for (const char* serial : {"FD0A0001", "FD0A0002", "FD0B0003", "FD0B0004"})
    EXPECT_NE(fsatwo::Element(xml, std::string("serialNumber=\"") + serial + "\"").find("fsaEnclosureId=\"0\""),
              std::string::npos)
        << serial;
  // Each drive's phys carry its own addresses.
  const std::string first = TwoSubtree(xml, "serialNumber=\"FD0A0001\"");
  const std::string fourth = TwoSubtree(xml, "serialNumber=\"FD0B0004\"");
  EXPECT_EQ(TwoCount(first, "<SASPhy"), 2u) << first;
  EXPECT_EQ(TwoCount(fourth, "<SASPhy"), 1u) << fourth;
  EXPECT_NE(fourth.find("SASaddress=\"5000C500AA000001\""), std::string::npos) << fourth;
  EXPECT_EQ(TwoCount(xml, "SASaddress=\"5000C500AA000001\""), 2u);  // the drive's phy and the element's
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
    nlohmann::json scenario = fsatwo::Scenario();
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
  Boot(fsatwo::Scenario());
  const std::string xml = Config();
  // The second controller's mirror is exposed as /dev/sda (its first sector
  // reads as zeros) and mounted; the first controller's drives are not
  // exposed, so their OS partition cannot be told.
  const std::string mirror = fsatwo::Element(xml, "unixMountPoint=\"/srv/mirror\"");
  ASSERT_FALSE(mirror.empty()) << xml;
  EXPECT_NE(mirror.find("osPartition=\"false\""), std::string::npos) << mirror;
  EXPECT_NE(mirror.find("fsaDriveLetter=\"/dev/sda\""), std::string::npos) << mirror;
  const std::string raid5 = fsatwo::Element(xml, "raidLevel=\"5\"");
  ASSERT_FALSE(raid5.empty());
  EXPECT_NE(raid5.find("osPartition=\"unknown\""), std::string::npos) << raid5;
  EXPECT_NE(raid5.find("unixMountPoint=\"none\""), std::string::npos) << raid5;
}

// The first controller's alarm, battery, PCI identity and copy-back state as
// its controller queries report them, and the battery calibration offered
// only for a battery that is there and wants it.
TEST_F(FsaTwoBuild, ControllerAlarmBatteryPciAndCopyback) {
  struct Case {
    const char* name;
    nlohmann::json adapter;  // merged into the first adapter
    std::vector<std::string> has, lacks;
    bool calibration;
  } cases[] = {
      {"battery without a valid word, alarm on",
       {{"settings", {{"battery", {{"valid", 0}}}, {"alarm", {{"enabled", true}}}}}},
       {"batStatus=\"3\"", "alarmState=\"1\"", "copyBackEnabled=\"false\""},
       {},
       false},
      {"battery not present wants calibration, alarm off",
       {{"settings", {{"battery", {{"flags", {0, 0, 0}}}}, {"alarm", {{"enabled", false}}}}}},
       {"batStatus=\"4\"", "alarmState=\"2\""},
       {},
       true},
      {"charged battery, no alarm option",
       {{"options", "0x10000"}, {"settings", {{"battery", {{"flags", {1, 1, 0}}}}}}},
       {"batStatus=\"5\"", "batReconditionRequired=\"false\"", "batFullCapacity=\"950\"", "alarmState=\"0\""},
       {},
       false},
      {"PCI identity and copy-back on",
       {{"supplement", {{"options2", "0x10"}}},
        {"settings",
         {{"copyback", 1},
          {"battery", {{"flags", {1, 0, 0}}}},
          {"flash",
           {{"vendor", "0x9005"}, {"device", "0x0285"}, {"subsystem_vendor", "0x1028"}, {"subsystem", "0x0290"}}}}}},
       {"pciVendor=\"36869\"", "pciDevice=\"645\"", "pciSubVendor=\"4136\"", "pciSubDevice=\"656\"",
        "copyBackEnabled=\"true\""},
       {"pciVendor=\"0\""},
       true},
      // A battery that is there but not charging still wants calibration.
      {"copy-back option without copy-back, battery not charging",
       {{"supplement", {{"options2", "0x10"}}}, {"settings", {{"battery", {{"flags", {1, 0, 0}}}}}}},
       {"copyBackEnabled=\"false\"", "batStatus=\"6\"", "batReconditionRequired=\"true\""},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = fsatwo::Scenario();
    scenario["families"]["fsa"]["adapters"][0].merge_patch(c.adapter);
    Boot(scenario);
    const std::string xml = Config();
    const std::string controller = fsatwo::Element(xml, "typeName=\"FsaController\"");
    ASSERT_FALSE(controller.empty()) << xml;
    for (const std::string& text : c.has) EXPECT_NE(controller.find(text), std::string::npos) << text << controller;
    for (const std::string& text : c.lacks) EXPECT_EQ(controller.find(text), std::string::npos) << text;
    char command[] = "<exec method=\"enumMethods\" adapterID=\"0\"/>";
    std::vector<char> out(1 << 16, 0), err(4096, 0);
    unsigned long outLength = out.size(), errLength = err.size();
    ASSERT_EQ(fsaExecute(command, std::strlen(command), nullptr, 0, out.data(), &outLength, err.data(), &errLength), 0);
    EXPECT_NE(std::string(out.data()).find("getEvents"), std::string::npos) << out.data();
    EXPECT_EQ(std::string(out.data()).find("startBatteryCalibration") != std::string::npos, c.calibration)
        << out.data();
    fsaFinish();
  }
}

// Each controller reports the serial number and the battery its scenario
// gives it: the first a charged battery at 96 % of its full charge, the
// second none at all (no valid word, so no calibration either).
TEST_F(FsaTwoBuild, ControllersReportTheirOwnSerialAndBattery) {
  Boot(fsatwo::Scenario());
  const std::string xml = Config();
  const std::string first = fsatwo::Element(xml, "controllerID=\"0\"");
  const std::string second = fsatwo::Element(xml, "controllerID=\"1\"");
  ASSERT_FALSE(first.empty()) << xml;
  ASSERT_FALSE(second.empty()) << xml;
  for (const char* text :
       {" serialNumber=\"1a2b3c4d\"", " serialNum=\"439041101\"", " fsaSerialNum2=\"1\"", " batStatus=\"5\"",
        " batReconditionRequired=\"false\"", " batFullCapacity=\"950\"", " batRemainingCapacity=\"912\""})
    EXPECT_NE(first.find(text), std::string::npos) << text << "\n" << first;
  for (const char* text :
       {" serialNumber=\"1a2b3c5e\"", " serialNum=\"439041118\"", " fsaSerialNum2=\"2\"", " batStatus=\"3\" "})
    EXPECT_NE(second.find(text), std::string::npos) << text << "\n" << second;
  EXPECT_EQ(second.find("batFullCapacity"), std::string::npos) << second;
}

// A controller that cannot be opened in a rebuild keeps the subtree it last
// reported, with status 5; the other controller is built anew.
TEST_F(FsaTwoBuild, ControllerThatFailsToOpenKeepsItsLastTree) {
  // The enumeration's serial number is the one the controller's information
  // reports, so the enumeration alone names the controller.
  Boot(fsatwo::Scenario());
  const std::string before = Config();
  auto controllers = [] {
    std::vector<FsaAdapterC*> out;
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) out.push_back(static_cast<FsaAdapterC*>(c));
    return out;
  };
  ASSERT_EQ(controllers().size(), 2u);
  FsaAdapterC* lost = controllers()[0];
  const size_t children = lost->childList().size();
  ASSERT_GT(children, 3u);
  // The controller lost its handle (as after a failed information read) and
  // the driver now refuses every open of it; the enumeration still lists it.
  lost->fsaClose();
  sim::IoctlFault fault;
  fault.node = "/dev/aac0";
  fault.code = 0x420EC;  // the driver revision check of an open
  fault.persistent = true;
  m_Sim.System().inject_ioctl_fault(fault);
  const std::string after = Config();
  ASSERT_EQ(controllers().size(), 2u) << after;
  EXPECT_EQ(controllers()[0], lost);
  EXPECT_EQ(lost->controllerStatus, 5);
  EXPECT_EQ(lost->childList().size(), children);
  EXPECT_EQ(lost->getSystem(), gpRivlib->getSystem());
  EXPECT_NE(controllers()[1]->getFsaHandle(), nullptr);
  EXPECT_EQ(TwoCount(after, "controllerStatus=\"5\""), 1u);
  EXPECT_EQ(TwoCount(after, "serialNumber=\"FD0A0001\""), 1u);  // a drive of the kept tree
  EXPECT_EQ(TwoCount(after, "<HardDrive "), TwoCount(before, "<HardDrive "));
  // Once the controller opens again it is built anew.
  m_Sim.System().clear_ioctl_faults();
  Config();
  EXPECT_EQ(controllers()[0]->controllerStatus, 0);
  EXPECT_NE(controllers()[0]->getFsaHandle(), nullptr);
}

// The adapter-supplement request (FIB 706) fails from a controller's own
// information read of a rebuild on, on its open handle (the enumeration has
// read both controllers before): a failed read, not a controller that
// cannot be opened, so the controller keeps its last tree as it was
// (status 0, not 5, which shows its channels paused), and the next rebuild
// reads it again.
TEST_F(FsaTwoBuild, AFailedInformationReadKeepsTheControllersAsTheyWere) {
  Boot(fsatwo::Scenario());
  Config();
  std::shared_ptr<simfsa::FsaModel> model = Model();
  model->clear_fib_log();
  const std::string before = Config();
  // The controllers' own reads: the first request for an adapter after the
  // enumeration's of the other one.
  std::vector<unsigned> own;
  std::vector<unsigned> adapters;
  for (const simfsa::FibRecord& r : model->fib_log()) {
    if (r.command != 706) continue;
    if (own.size() < 2 && !adapters.empty() && adapters.back() != r.adapter &&
        std::count(adapters.begin(), adapters.end(), r.adapter) > 0)
      own.push_back(unsigned(adapters.size()));
    adapters.push_back(r.adapter);
  }
  ASSERT_EQ(own.size(), 2u);
  auto statuses = [] {
    std::vector<int> out;
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) out.push_back(static_cast<FsaAdapterC*>(c)->controllerStatus);
    return out;
  };
  for (unsigned after : own) {
    SCOPED_TRACE("from request " + std::to_string(after) + " on");
    simfsa::Script fail;
    fail.command = 706;
    fail.err = EIO;
    fail.persistent = true;
    fail.after = after;
    model->add_script(fail);
    const std::string xml = Config();
    model->clear_scripts();
    EXPECT_EQ(statuses(), std::vector<int>({0, 0}));
    EXPECT_EQ(TwoCount(xml, "controllerStatus=\"5\""), 0u);
    EXPECT_EQ(TwoCount(xml, "<HardDrive "), TwoCount(before, "<HardDrive "));
    Config();
    EXPECT_EQ(statuses(), std::vector<int>({0, 0}));
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) EXPECT_NE(static_cast<FsaAdapterC*>(c)->getFsaHandle(), nullptr);
  }
}

// A disk set's node: owned by the controller, by no one, or named by an
// owner ID of 0 that no open controller has; a label filling its field.
// The build itself makes no disk-set node: the second controller's set is
// known to the controller API, yet the configuration text holds no array.
TEST_F(FsaTwoBuild, DiskSetNodesAndTheirOwners) {
  Boot(fsatwo::Scenario());
  EXPECT_EQ(TwoCount(Config(), "<Array "), 0u);
  FsaAdapterC* controller = nullptr;
  for (StorObjectC* c : gpRivlib->getSystem()->childList())
    if (c->isInstanceOf("FsaController")) controller = static_cast<FsaAdapterC*>(c);
  ASSERT_NE(controller, nullptr);
  FSA_DISK_SET_INFO member{};
  int shared = -1;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(controller->getFsaHandle());
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(FsaGetDriveInfo(controller->getFsaHandle(), FsaApiGetDevtFromBLT(ctx, 1, 0, 0), &member, &shared),
            FSA_STS_SUCCESS);
  EXPECT_EQ(std::string(member.label, strnlen(member.label, sizeof member.label)), "vzset1");
  ASSERT_NE(controller->getOwnerId(), 0u);
  struct Case {
    uint64_t owner;
    int32_t state;
    std::string name;
  } cases[] = {{controller->getOwnerId(), 1, controller->getOwnerName()},
               {controller->getOwnerId() + 1, 0, "Unowned"},
               {0, 0, "Unowned"}};
  unsigned long id = 0;
  for (const Case& c : cases) {
    FSA_DISK_SET_INFO record{};
    record.id = 0x1122334455667788ull;
    record.creatorId = 7;
    std::memcpy(record.label, "SET-ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 32);  // no end inside the field
    record.ownerId = c.owner;
    record.memberCount = 3;
    record.sparePool = 1;
    record.onlineState = 1;
    auto* set = new FsaArrayC(&record, controller, id++);
    EXPECT_EQ(set->clusterState, c.state);
    EXPECT_EQ(set->ownerName, c.name);
    EXPECT_STREQ(set->serializedName(), "Array");
    EXPECT_TRUE(set->isInstanceOf("Array"));
    for (const char* method : {"addDrivesToDiskSet", "removeDrivesFromDiskSet", "setDiskSetOwnership", "setDiskSetName",
                               "setDiskSetSpareEnabled", "deleteDiskSet"})
      EXPECT_NE(set->getApiMethod(method), nullptr) << method;
  }
  std::vector<char> buffer(1 << 20, 0);
  ASSERT_EQ(fsaxGetCachedSystemConfig(buffer.data(), buffer.size()).getReturn(), 0);
  const std::string xml(buffer.data());
  const std::string owned = fsatwo::Element(xml, "typeName=\"FsaArray\"");
  ASSERT_FALSE(owned.empty()) << xml;
  EXPECT_EQ(owned.compare(0, 6, "<Array"), 0) << owned;
  for (const std::string text :
       {"clusterState=\"1\"", "fsaDiskSetId=\"1234605616436508552\"", "fsaDiskSetCreatorId=\"7\"",
        "fsaDiskSetLabel=\"SET-ABCDEFGHIJKLMNOPQRSTUVWXYZ01\"", "fsaDiskSetMemberCount=\"3\"",
        "fsaDiskSetSparePool=\"1\"", "fsaDiskSetOnline=\"1\"", "fsaDiskSetOsManaged=\"0\""})
    EXPECT_NE(owned.find(text), std::string::npos) << text << owned;
  EXPECT_EQ(TwoCount(xml, "fsaDiskSetOwner=\"Unowned\""), 2u);
  // The sets are addressed by controller and array; their operations refuse.
  const uint32_t unset = 0x7FFFFFFF;
  EXPECT_EQ(fsaxDeleteArray(Addr(1, 0, unset, unset, unset)).getReturn(), -1);
  EXPECT_EQ(fsaxSetDiskSetName(Addr(1, 2, unset, unset, unset), "x").getReturn(), -1);
  EXPECT_EQ(fsaxDeleteArray(Addr(1, 9, unset, unset, unset)).getReturn(), -12);
}

// The fixed simulated tree replaces the root's system without a controller
// being asked.
TEST_F(FsaTwoBuild, SimulatedConfiguration) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
  unsigned long count = 0;
  fsaxGetControllerCount(count);  // makes the root
  ASSERT_NE(gpRivlib, nullptr);
  auto* build = dynamic_cast<FsaBuildConfig*>(gpRivlib->getApiMethod("buildConfig"));
  ASSERT_NE(build, nullptr);
  ApiParameterWriter writer(4096);
  EXPECT_EQ(build->buildSimConfig(writer), 0);
  std::vector<char> buffer(1 << 20, 0);
  ASSERT_EQ(fsaxGetCachedSystemConfig(buffer.data(), buffer.size()).getReturn(), 0);
  const std::string xml(buffer.data());
  EXPECT_EQ(TwoCount(xml, "<Controller "), 2u) << xml;
  EXPECT_EQ(TwoCount(xml, "featRAID50=\"1\""), 2u);
  EXPECT_EQ(TwoCount(xml, "<Channel "), 4u);
  EXPECT_EQ(TwoCount(xml, "vendor=\"SEAGATE\" model=\"BARRACUDA320\" firmwareLevel=\"1.20\""), 20u);
  const std::string enclosure = fsatwo::Element(xml, "typeName=\"SafteEnclosure\"");
  EXPECT_NE(enclosure.find("vendor=\"ZENDRIX\" model=\"Vorsak\" firmwareLevel=\"0.07\""), std::string::npos)
      << enclosure;
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteFan\""), 2u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SaftePowerSupply\""), 2u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteTempSensor\""), 2u);
  EXPECT_EQ(TwoCount(xml, "typeName=\"SafteSlot\""), 12u);
  const std::string drive = fsatwo::Element(xml, "<LogicalDrive ");
  EXPECT_NE(drive.find("raidLevel=\"9\""), std::string::npos) << drive;
  EXPECT_NE(drive.find("dataSpace=\"503316480\" paritySpace=\"503316480\""), std::string::npos) << drive;
  EXPECT_EQ(TwoCount(xml, "startBlock=\"128\" numBlocks=\"251656064\""), 8u);
  EXPECT_EQ(TwoCount(xml, "startBlock=\"251656064\" numBlocks=\"2048\""), 4u);
}

// The second controller's mirror made 1,000 blocks a member, and a volume
// numbered 24 beside it: the mirror's parity is one member; container 24 is
// read but gives no logical drive.
TEST_F(FsaTwoBuild, MirrorParityAndContainersAbove23) {
  nlohmann::json scenario = fsatwo::Scenario();
  nlohmann::json& config = scenario["families"]["fsa"]["adapters"][1]["config"];
  for (int member = 0; member < 2; ++member) {
    config["slices"][member]["partitions"][0]["length"] = 1000;
    config["table"][member]["length"] = 1000;
  }
  config["containers"][0]["blocks"] = 1000;
  // On the slice of the removable drive (0:3), which holds nothing else.
  const nlohmann::json volume = {{"entry", 5},      {"start", 128}, {"length", 1000}, {"slice", 5},         {"type", 1},
                                 {"container", 24}, {"members", 1}, {"index", 0},     {"uid", "0x5B000024"}};
  config["slices"][5]["partitions"] = nlohmann::json::array({volume});
  config["table"].push_back(volume);
  config["containers"].push_back(
      {{"number", 24}, {"blocks", 1000}, {"uid", "0x5B000024"}, {"type", 1}, {"entries", {5}}});
  Boot(scenario);
  const std::string xml = Config();
  const std::string mirror = fsatwo::Element(xml, "fsaUID=\"1526726657\"");  // 0x5B000001
  ASSERT_FALSE(mirror.empty()) << xml;
  EXPECT_NE(mirror.find("raidLevel=\"1\" dataSpace=\"1000\" paritySpace=\"1000\""), std::string::npos) << mirror;
  FsaAdapterC* second = nullptr;
  for (StorObjectC* c : gpRivlib->getSystem()->childList())
    if (c->isInstanceOf("FsaController")) second = static_cast<FsaAdapterC*>(c);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->getLogicalInfoByContainerNum(24), nullptr);
  EXPECT_EQ(second->getLogicalInfoByContainerNum(24)->drive, nullptr);
  // The second controller keeps its mirror and RAID-5, and no drive of 24.
  const std::string secondXml = xml.substr(xml.find("controllerID=\"1\""));
  EXPECT_EQ(secondXml.find("fsaContainerNum=\"24\""), std::string::npos);
  EXPECT_EQ(TwoCount(secondXml, "<LogicalDrive "), 2u);
}

// A reconfiguration pair (container 2) of a target (24) and a source (25):
// two drives naming each other, the source under the pair's number in role 2,
// the target under its own in role 1.
TEST_F(FsaTwoBuild, ReconfigurationPairGivesTwoPartnerDrives) {
  nlohmann::json scenario = fsatwo::Scenario();
  nlohmann::json& config = scenario["families"]["fsa"]["adapters"][1]["config"];
  for (int member = 0; member < 2; ++member) {
    const uint32_t number = 24 + member, entry = 3 + member, blocks = 1000 * (member + 1);
    const nlohmann::json volume = {{"entry", entry},      {"start", 128}, {"length", blocks},
                                   {"slice", 3 + member}, {"type", 1},    {"container", number},
                                   {"members", 1},        {"index", 0},   {"uid", 0x5B000018 + member}};
    config["slices"][3 + member]["partitions"] = nlohmann::json::array({volume});
    config["table"].push_back(volume);
    config["containers"].push_back(
        {{"number", number}, {"blocks", blocks}, {"uid", 0x5B000018 + member}, {"type", 1}, {"entries", {entry}}});
  }
  // The pair's own entry holds no space.
  config["table"].push_back({{"entry", 5},
                             {"start", 0},
                             {"length", 0},
                             {"slice", 25},
                             {"type", 3},
                             {"container", 2},
                             {"members", 1},
                             {"index", 0},
                             {"uid", "0x5B000002"}});
  config["containers"].push_back(
      {{"number", 2}, {"blocks", 1000}, {"uid", "0x5B000002"}, {"type", 7}, {"entries", {5}}, {"related", {24, 25}}});
  Boot(scenario);
  const std::string xml = Config();
  const std::string source = fsatwo::Element(xml, "adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"2\"");
  const std::string target = fsatwo::Element(xml, "adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"24\"");
  ASSERT_FALSE(source.empty()) << xml;
  ASSERT_FALSE(target.empty()) << xml;
  EXPECT_NE(source.find("morphType=\"2\" morphPartnerID=\"24\""), std::string::npos) << source;
  EXPECT_NE(source.find("dataSpace=\"2000\""), std::string::npos) << source;
  EXPECT_NE(target.find("morphType=\"1\" morphPartnerID=\"2\""), std::string::npos) << target;
  EXPECT_NE(target.find("dataSpace=\"1000\""), std::string::npos) << target;
  EXPECT_EQ(xml.find("logicalDriveID=\"25\""), std::string::npos);
}

// A mirror member or a global spare that the device walk does not report
// stands in the tree as a placeholder drive in state 2 at its address.
TEST_F(FsaTwoBuild, MissingMemberAndSpareBecomePlaceholders) {
  struct Case {
    const char* name;
    const char* serial;  // the disk taken away
    const char* address;
    std::vector<std::string> placeholder;
  } cases[] = {
      {"mirror member", "FE0C0002", "channelID=\"0\" deviceID=\"1\"", {"deviceState=\"2\"", "spareType=\"0\""}},
      {"global spare", "FE0C0003", "channelID=\"0\" deviceID=\"2\"", {"deviceState=\"2\"", "spareType=\"1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = fsatwo::Scenario();
    nlohmann::json& disks = scenario["families"]["fsa"]["adapters"][1]["disks"];
    for (size_t i = 0; i < disks.size(); ++i)
      if (disks[i]["serial"] == c.serial) disks.erase(i);
    Boot(scenario);
    const std::string xml = Config();
    EXPECT_EQ(xml.find(c.serial), std::string::npos);
    const std::string drive = fsatwo::Element(xml, std::string("attachmentType=\"none\" ") + c.address);
    ASSERT_FALSE(drive.empty()) << xml;
    EXPECT_EQ(drive.compare(0, 10, "<HardDrive"), 0) << drive;
    for (const std::string& text : c.placeholder) EXPECT_NE(drive.find(text), std::string::npos) << text << drive;
    fsaFinish();
  }
}

// A RAID volume (level 14) over two stripes holds them as its child drives,
// each consumed whole through a logical-drive chunk; the stripes are no drives
// of the controller. A stripe missing a member fails, and the volume with it.
TEST_F(FsaTwoBuild, RaidVolumeHoldsItsStripesAsChildDrives) {
  struct Case {
    const char* name;
    const char* serial;  // the disk taken away, or none
    const char* volumeState;
    const char* stripeAState;
  } cases[] = {{"whole", "", "state=\"2\"", "state=\"2\""},
               {"a stripe's disk gone", "FS0E0001", "state=\"1\"", "state=\"1\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = fsatwo::Scenario();
    nlohmann::json& disks = scenario["families"]["fsa"]["adapters"][0]["disks"];
    for (size_t i = 0; i < disks.size(); ++i)
      if (disks[i]["serial"] == c.serial) disks.erase(i);
    Boot(scenario);
    const std::string xml = Config();
    const std::string volume = TwoSubtree(xml, "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"8\"");
    ASSERT_FALSE(volume.empty()) << xml;
    const std::string head = volume.substr(0, volume.find('>'));
    EXPECT_NE(head.find("raidLevel=\"14\" dataSpace=\"800000\" paritySpace=\"0\""), std::string::npos) << head;
    EXPECT_NE(head.find(c.volumeState), std::string::npos) << head;
    EXPECT_EQ(TwoCount(volume, "<LogicalDrive "), 3u) << volume;
    const struct {
      const char* id;
      const char* name;
      std::vector<const char*> disks;
    } parts[] = {{"26", "Stripe A", {"channelID=\"1\" deviceID=\"0\"", "channelID=\"1\" deviceID=\"1\""}},
                 {"27", "Stripe B", {"channelID=\"1\" deviceID=\"2\"", "channelID=\"1\" deviceID=\"3\""}}};
    for (const auto& p : parts) {
      const std::string part =
          TwoSubtree(volume, std::string("arrayID=\"2147483647\" logicalDriveID=\"") + p.id + "\"");
      ASSERT_FALSE(part.empty()) << volume;
      const std::string partHead = part.substr(0, part.find('>'));
      EXPECT_NE(partHead.find(std::string("logicalName=\"") + p.name + "\""), std::string::npos) << partHead;
      EXPECT_NE(partHead.find("raidLevel=\"0\" dataSpace=\"400000\""), std::string::npos) << partHead;
      if (std::string(p.id) == "26") EXPECT_NE(partHead.find(c.stripeAState), std::string::npos) << partHead;
      for (const char* disk : p.disks)
        EXPECT_NE(part.find(std::string(disk) + " consumerLogicalID=\"" + p.id + "\""), std::string::npos) << disk;
      // The part's blocks, listed by the part that holds them and by the volume.
      EXPECT_EQ(TwoCount(volume, std::string("numBlocks=\"400000\" groupNum=\"0\" chunkType=\"0\" chunkState=\"0\" "
                                             "logicalDriveID=\"") +
                                     p.id + "\" consumerLogicalID=\"8\""),
                2u)
          << volume;
    }
    // Outside the volume the stripes appear only as consumers of disk chunks.
    const std::string rest = xml.substr(0, xml.find(volume)) + xml.substr(xml.find(volume) + volume.size());
    EXPECT_EQ(rest.find("logicalDriveID=\"26\""), std::string::npos);
    EXPECT_EQ(rest.find("logicalDriveID=\"27\""), std::string::npos);
    fsaFinish();
  }
}

// Logical drives carry the labels the controller keeps for their containers;
// a snapshot drive the label of the container it is built on.
TEST_F(FsaTwoBuild, LogicalDrivesAreNamedByTheirContainersLabels) {
  Boot(fsatwo::Scenario());
  const std::string xml = Config();
  const struct {
    const char* key;
    const char* name;
  } cases[] = {
      {"adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"0\"", "Archive"},
      {"adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"5\"", "Mirrored stripes"},  // the whole field
      {"adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"10\"", "Boot"},             // snapshot of 1
      {"adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"24\"", "Reshape target"},
      {"adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"1\"", "Degraded"},
  };
  for (const auto& c : cases) {
    const std::string element = fsatwo::Element(xml, c.key);
    ASSERT_FALSE(element.empty()) << c.key;
    EXPECT_NE(element.find(std::string("logicalName=\"") + c.name + "\""), std::string::npos) << element;
  }
}

// A rename reaches the controller, which keeps the label: the next build
// shows it, in process and through fsaexec; a name too long changes nothing.
TEST_F(FsaTwoBuild, ARenameShowsInTheNextBuild) {
  Boot(fsatwo::Scenario());
  Config();
  const uint32_t unset = 0x7FFFFFFF;
  const Addr scratch(0, unset, 2, unset, unset);
  EXPECT_EQ(fsaxSetLogicalDriveName(scratch, "Renamed").getReturn(), 0);
  EXPECT_EQ(fsaxSetLogicalDriveName(Addr(1, unset, 0, unset, unset), "Sixteen letters!").getReturn(), 0);
  EXPECT_EQ(fsaxSetLogicalDriveName(Addr(1, unset, 1, unset, unset), "Seventeen letters").getReturn(), -8);
  const std::string xml = Config();
  EXPECT_NE(fsatwo::Element(xml, "adapterID=\"0\" arrayID=\"2147483647\" logicalDriveID=\"2\"")
                .find("logicalName=\"Renamed\""),
            std::string::npos)
      << xml;
  EXPECT_NE(fsatwo::Element(xml, "adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"0\"")
                .find("logicalName=\"Sixteen letters!\""),
            std::string::npos);
  EXPECT_NE(fsatwo::Element(xml, "adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"1\"")
                .find("logicalName=\"Degraded\""),
            std::string::npos);

  const vztest::RunResult r = vztest::Run(
      vztest::TestsDir() + "/fsaexec",
      {"--simulate", FSA_TWO_SCENARIO, "<exec method=\"buildConfig\"/>", "--then",
       "<exec method=\"setLogicalDriveName\" adapterID=\"1\" logicalDriveID=\"1\"/>", "<param name=\"Spare room\"/>",
       "--then", "<exec method=\"buildConfig\"/>", "--then", "<exec method=\"getObjectTree\"/>"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(TwoCount(r.out, "code: 0\n"), 4u) << r;
  const std::string tree = r.out.substr(r.out.rfind("code: "));
  EXPECT_NE(fsatwo::Element(tree, "adapterID=\"1\" arrayID=\"2147483647\" logicalDriveID=\"1\"")
                .find("logicalName=\"Spare room\""),
            std::string::npos)
      << tree;
  EXPECT_EQ(tree.find("logicalName=\"Degraded\""), std::string::npos);
}

// The whole configuration of fsa-two against its golden text; VZ_UPDATE_GOLDEN=1
// writes the golden text instead. The text is well-formed XML.
TEST_F(FsaTwoBuild, GoldenConfiguration) {
  Boot(fsatwo::Scenario());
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

namespace {

// The controllers of the library's current tree, by id.
std::vector<unsigned long> TwoControllerIds() {
  std::vector<unsigned long> ids;
  if (gpRivlib == nullptr || gpRivlib->getSystem() == nullptr) return ids;
  for (StorObjectC* c : gpRivlib->getSystem()->childList())
    if (c->isInstanceOf("FsaController")) ids.push_back(static_cast<FsaAdapterC*>(c)->getControllerID());
  return ids;
}

}  // namespace

// Every request on one controller's node fails from the start: the count
// still holds its place, the build shows the other controller exactly as
// without the fault and under its own id, and once the driver answers again
// the next build adds the controller as it is. Then it fails again after a
// good read: it keeps the tree it last reported.
TEST_F(FsaTwoBuild, AControllerThatDoesNotAnswerCostsOnlyItself) {
  for (unsigned dead : {0u, 1u}) {
    SCOPED_TRACE("aac" + std::to_string(dead) + " dead");
    Boot(fsatwo::Scenario());
    const std::string good = Config();
    const unsigned healthy = 1 - dead;
    const std::string healthyTree = TwoSubtree(good, "controllerID=\"" + std::to_string(healthy) + "\"");
    const std::string deadTree = TwoSubtree(good, "controllerID=\"" + std::to_string(dead) + "\"");
    ASSERT_FALSE(healthyTree.empty());
    ASSERT_FALSE(deadTree.empty());
    fsaFinish();  // the next call starts the library afresh

    sim::IoctlFault fault;
    fault.node = "/dev/aac" + std::to_string(dead);
    fault.persistent = true;
    const int id = m_Sim.System().inject_ioctl_fault(fault);
    unsigned long count = 0;
    EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), 0);
    EXPECT_EQ(count, 2u);
    const std::string without = Config();
    EXPECT_EQ(TwoControllerIds(), std::vector<unsigned long>({healthy}));
    EXPECT_EQ(TwoSubtree(without, "controllerID=\"" + std::to_string(healthy) + "\""), healthyTree);
    Config();  // asked again, still silent
    EXPECT_EQ(TwoControllerIds(), std::vector<unsigned long>({healthy}));

    m_Sim.System().remove_ioctl_fault(id);
    const std::string back = Config();
    EXPECT_EQ(TwoSubtree(back, "controllerID=\"" + std::to_string(dead) + "\""), deadTree);
    EXPECT_EQ(TwoSubtree(back, "controllerID=\"" + std::to_string(healthy) + "\""), healthyTree);

    // Dying after a good read: its last tree stays; the other is read anew.
    m_Sim.System().inject_ioctl_fault(fault);
    const std::string kept = Config();
    EXPECT_EQ(TwoControllerIds(), std::vector<unsigned long>({0, 1}));
    EXPECT_EQ(TwoSubtree(kept, "controllerID=\"" + std::to_string(dead) + "\""), deadTree);
    EXPECT_EQ(TwoSubtree(kept, "controllerID=\"" + std::to_string(healthy) + "\""), healthyTree);
    m_Sim.System().clear_ioctl_faults();
    fsaFinish();
    m_Sim.Shutdown();
  }
}

// Both controllers silent from the start: no count and no tree, rather than
// a system without controllers.
TEST_F(FsaTwoBuild, NoControllerAnsweringIsNoCountAndNoTree) {
  Boot(fsatwo::Scenario());
  sim::IoctlFault fault;
  fault.persistent = true;
  m_Sim.System().inject_ioctl_fault(fault);
  unsigned long count = 0;
  EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), -5);
  std::vector<char> buffer(1 << 20, 0);
  EXPECT_NE(fsaxGetSystemConfig(buffer.data(), buffer.size()).getReturn(), 0);
}

// A logical drive this library deleted leaves the tree even when the
// controller's next read fails and its last tree stands in for it.
TEST_F(FsaTwoBuild, ALogicalDriveWeDeletedLeavesTheKeptTree) {
  Boot(fsatwo::Scenario());
  const std::string before = Config();
  ASSERT_EQ(TwoCount(before, "logicalName=\"Scratch\""), 1u);
  EXPECT_EQ(fsaxDeleteLogicalDrive(Addr(0, 0x7FFFFFFF, 2, 0x7FFFFFFF, 0x7FFFFFFF)).getReturn(), 0);
  sim::IoctlFault fault;
  fault.node = "/dev/aac0";
  fault.persistent = true;
  m_Sim.System().inject_ioctl_fault(fault);
  const std::string after = Config();
  EXPECT_EQ(TwoControllerIds(), std::vector<unsigned long>({0, 1}));
  EXPECT_EQ(TwoCount(after, "logicalName=\"Scratch\""), 0u);
  EXPECT_EQ(TwoCount(after, "<LogicalDrive "), TwoCount(before, "<LogicalDrive ") - 1);
  EXPECT_EQ(TwoCount(after, "<HardDrive "), TwoCount(before, "<HardDrive "));
  m_Sim.System().clear_ioctl_faults();
  EXPECT_EQ(TwoCount(Config(), "logicalName=\"Scratch\""), 0u);
}

// The host name only labels the records: a failure to read it, for good,
// fails no build, not even the first, which opens every controller, and
// the builds still see what changed.
TEST_F(FsaTwoBuild, AHostNameThatCannotBeReadFailsNoBuild) {
  Boot(fsatwo::Scenario());
  const std::string before = Config();
  fsaFinish();  // the next build opens every controller afresh
  ASSERT_TRUE(hwio::inject_fault("gethostname", 0, EIO, true));
  EXPECT_EQ(TwoControllerIds(), std::vector<unsigned long>());
  const std::string fresh = Config();
  EXPECT_EQ(TwoControllerIds(), std::vector<unsigned long>({0, 1}));
  EXPECT_EQ(TwoCount(fresh, "<LogicalDrive "), TwoCount(before, "<LogicalDrive "));
  EXPECT_EQ(fsaxDeleteLogicalDrive(Addr(0, 0x7FFFFFFF, 2, 0x7FFFFFFF, 0x7FFFFFFF)).getReturn(), 0);
  EXPECT_EQ(fsaxSetLogicalDriveName(Addr(0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x7FFFFFFF), "Renamed").getReturn(), 0);
  const std::string after = Config();
  EXPECT_EQ(TwoCount(after, "logicalName=\"Scratch\""), 0u);
  EXPECT_EQ(TwoCount(after, "logicalName=\"Renamed\""), 1u);
  hwio::clear_faults();
}
