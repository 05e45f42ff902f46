// SAF-TE enclosures behind a TEVO controller: their scan, the slot lights of
// the housekeeping, drive identification timed by the simulated clock, and
// slot changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/WkrSafteCommand.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoEnclosure.h"
#include "model/TevoLib.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {

// Fans 1, supplies 1, 3 slots, sensors 1; slots hold SCSI ids 0, 1 and 5.
const char kTevoSfConfig[] =
    "0101030001000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000";
// One fan byte and one supply byte come first, so the three slot ids 0, 1 and 5 are bytes 2 to 4.
const char kTevoSfStatus[] = "0000000105000019000000";
// Four bytes per slot. The last of them is 1 for slots 0 and 1 and 0 for slot 2, whose id 5
// belongs to no drive.
const char kTevoSfSlots[] = "000000010000000100000000";

// An enclosure has to be described twice: as a firmware device of type 3, which puts it in the
// scan, and as a disk that answers its commands. The last byte of the disk's path is the device
// id, so id 2 goes with 0102 and id 4 with 0104. Port 2 holds a drive but no enclosure unless the
// flag is set.
json tevoSfScenario(bool secondEnclosureWithoutSafte = false) {
  json devices = {{{"port", 0}, {"id", 0}, {"capacity", 204800}},
                  {{"port", 0}, {"id", 1}, {"capacity", 204800}, {"unit", 7}, {"unique_id", 4294967295u}},
                  {{"port", 0}, {"id", 2}, {"type", 3}},
                  {{"port", 2}, {"id", 3}, {"capacity", 204800}}};
  json disks = {{{"path", "0102"},
                 {"type", 3},
                 {"vendor", "ENCLVEND"},
                 {"model", "SLOTS3"},
                 {"serial", "12345678SAF-TE"},
                 {"safte", {{"config", kTevoSfConfig}, {"status", kTevoSfStatus}, {"slots", kTevoSfSlots}}}}};
  if (secondEnclosureWithoutSafte) {
    devices.push_back({{"port", 2}, {"id", 4}, {"type", 3}});
    // The text from the ninth character of the serial on is what differs: SES-2 here, SAF-TE for
    // the first enclosure.
    disks.push_back({{"path", "0104"}, {"type", 3}, {"serial", "12345678SES-2 "}});
  }
  return {{"controllers",
           {{{"driver", "TVRA"},
             {"host", 5},
             {"disks", disks},
             {"firmware", {{"adapter", {{"interface", 5}}}, {"devices", devices}}}}}}};
}

// The library allocates the text with new[] and the caller must delete it. Some tests drop the
// result but still need the call, because the scan fills the tree they search afterwards.
std::string tevoSfScan(TevoLib& lib) {
  char* text = nullptr;
  lib.getSystemConfig(&text);
  std::string s = text ? text : "";
  delete[] text;
  return s;
}

// Checks the class by name before the cast, so an address that holds an enclosure or nothing gives
// null instead of a wrongly typed pointer.
TevoHardDrive* tevoSfDrive(TevoLib& lib, int channel, int id) {
  Addr a(0, RIV_NOT_SET, RIV_NOT_SET, uint32_t(channel), uint32_t(id));
  RaidObject* o = lib.getSystem()->getObject(a);
  return o && o->isInstanceOf("TevoHardDrive") ? static_cast<TevoHardDrive*>(o) : nullptr;
}

}  // namespace

class TevoSafte : public TevoSim {
 protected:
  // These maps are static and outlive a TevoLib. A slot hash left behind would turn the next
  // test's first sighting into a change, and a leftover timer would keep a slot dark.
  void TearDown() override {
    TevoSafteManager::identifyTimers.clear();
    TevoSafteManager::slotHash.clear();
    TevoAdapter::persistentLogicalDriveIDs.clear();
    TevoAdapter::lastRecoveryTime.clear();
    TevoSim::TearDown();
  }
  // The WRITE BUFFER requests to the enclosure since the log was cleared.
  std::vector<std::vector<uint8_t>> writes() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : requests())
      if (r.path == "0102" && !r.cdb.empty() && r.cdb[0] == 0x3B) out.push_back(r.data_out);
    return out;
  }
  // Byte 0 is the action and each slot takes three bytes after it, so slot 2 is bytes 7 to 9. The
  // write must hold at least 4 + 3 * slot bytes.
  static std::vector<uint8_t> slotBytes(const std::vector<uint8_t>& w, int slot) {
    return {w[size_t(1 + 3 * slot)], w[size_t(2 + 3 * slot)], w[size_t(3 + 3 * slot)]};
  }
};

TEST_F(TevoSafte, EnclosuresAnnouncingSafteKeepTheirConfigurationAndStatus) {
  start(tevoSfScenario(true));
  TevoLib lib;
  // Clears the log before the scan, so that the loop at the end judges the requests of this scan.
  family().clear_requests();
  std::string xml = tevoSfScan(lib);
  size_t first = xml.find("<Enclosure deviceID =\"2\"");
  ASSERT_NE(first, std::string::npos) << xml;
  // The cut stops before '>', so an element closed in its own tag leaves '/' as the last
  // character.
  std::string tag = xml.substr(first, xml.find('>', first) - first);
  EXPECT_NE(tag.find("safteDataValid =\"true\""), std::string::npos) << tag;
  EXPECT_NE(tag.find("serialNumber =\"none\""), std::string::npos) << tag;
  std::string body = xml.substr(first, xml.find("</Enclosure>", first) - first);
  EXPECT_NE(body.find("<SafteConfig "), std::string::npos) << body;
  EXPECT_NE(body.find("<SafteStatus "), std::string::npos) << body;

  size_t second = xml.find("<Enclosure deviceID =\"4\"");
  ASSERT_NE(second, std::string::npos) << xml;
  std::string other = xml.substr(second, xml.find('>', second) - second);
  EXPECT_NE(other.find("safteDataValid =\"false\""), std::string::npos) << other;
  EXPECT_EQ(other.back(), '/');  // no children
  for (const auto& r : requests())
    if (r.path == "0104") {
      EXPECT_NE(r.cdb[0], 0x3C) << "a SAF-TE read of an enclosure that does not announce it";
    }
}

TEST_F(TevoSafte, LightsFollowDriveStatesAndIdentificationEndsAfter900Seconds) {
  start(tevoSfScenario());
  TevoLib lib;
  tevoSfScan(lib);
  Addr a0(0);
  auto* adapter = static_cast<TevoAdapter*>(lib.getSystem()->getObject(a0));
  TevoHardDrive* ready = tevoSfDrive(lib, 0, 0);
  TevoHardDrive* spare = tevoSfDrive(lib, 0, 1);
  ASSERT_TRUE(adapter && ready && spare);

  family().clear_requests();
  // A null drive means that all slots are set in one write. A given drive, as in the loop below,
  // gets its own slot bytes and leaves the others zero.
  EXPECT_EQ(TevoSafteManager::updateSafteLights(adapter, nullptr).getReturn(), 0);
  auto w = writes();
  ASSERT_EQ(w.size(), 1u);
  // One action byte and three bytes for each of the 3 slots.
  ASSERT_EQ(w[0].size(), 10u);
  EXPECT_EQ(w[0][0], 0x10);
  EXPECT_EQ(slotBytes(w[0], 0), (std::vector<uint8_t>{0x81, 0x00, 0x00}));  // ready
  EXPECT_EQ(slotBytes(w[0], 1), (std::vector<uint8_t>{0x01, 0x01, 0x00}));  // hot spare
  EXPECT_EQ(slotBytes(w[0], 2), (std::vector<uint8_t>{0x00, 0x00, 0x00}));  // no drive with id 5

  struct Case {
    int state;
    uint8_t first;
  } cases[] = {{2, 0x02}, {5, 0x05}, {1, 0x01}};
  for (const Case& c : cases) {
    // Sets the state on the scanned object directly, so the lights can be checked for several
    // states without a new scenario.
    ready->updateState(EnumPhysicalDeviceState(c.state));
    family().clear_requests();
    TevoSafteManager::updateSafteLights(adapter, ready);
    w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0][1], c.first) << c.state;
    EXPECT_EQ(slotBytes(w[0], 1), (std::vector<uint8_t>{0, 0, 0}));  // only the given drive's slot
  }
  // Back to ready, since the last lights check expects 0x81 for this slot again.
  ready->updateState(EnumPhysicalDeviceState(0));

  // Identification through the library: SAF-TE Perform Slot Operation.
  family().clear_requests();
  Addr readyAddr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  EXPECT_EQ(lib.identifyDevice(readyAddr, EnumIdentifyOption(0)).getReturn(), 0);
  w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0][0], 0x10);  // lights cleared first
  EXPECT_EQ(slotBytes(w[0], 0), (std::vector<uint8_t>{0x01, 0x00, 0x00}));
  // The slot operation is action 0x12, the slot number and a flag byte: 0x04 turns identification
  // on and 0x00 turns it off.
  EXPECT_EQ((std::vector<uint8_t>(w[1].begin(), w[1].begin() + 3)), (std::vector<uint8_t>{0x12, 0x00, 0x04}));

  // Exactly 900 seconds is still inside the limit. The lights pass goes on for the other slots but
  // writes zeros for the identifying one, so it does not disturb the blinking.
  sys->clock().advance_ms(900 * 1000);
  family().clear_requests();
  TevoSafteManager::updateSafteLights(adapter, nullptr);
  w = writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(slotBytes(w[0], 0), (std::vector<uint8_t>{0, 0, 0}));  // still identifying
  EXPECT_EQ(slotBytes(w[0], 1), (std::vector<uint8_t>{0x01, 0x01, 0x00}));

  // At 901 seconds the pass first sends the slot operation that ends identification and then the
  // normal lights, so the off command is the first write and the lights are the last.
  sys->clock().advance_ms(1000);
  family().clear_requests();
  TevoSafteManager::updateSafteLights(adapter, nullptr);
  w = writes();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ((std::vector<uint8_t>(w[0].begin(), w[0].begin() + 3)), (std::vector<uint8_t>{0x12, 0x00, 0x00}));
  EXPECT_EQ(slotBytes(w.back(), 0), (std::vector<uint8_t>{0x81, 0x00, 0x00}));
  EXPECT_TRUE(TevoSafteManager::identifyTimers.empty());
}

TEST_F(TevoSafte, IdentificationWithoutOrWithFailingEnclosuresAndSlotChanges) {
  start(tevoSfScenario());
  TevoLib lib;
  tevoSfScan(lib);
  Addr a0(0);
  auto* adapter = static_cast<TevoAdapter*>(lib.getSystem()->getObject(a0));
  ASSERT_TRUE(adapter);
  // Port 2 has no enclosure.
  EXPECT_EQ(lib.identifyDevice(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 2, 3), EnumIdentifyOption(0)).getReturn(), -2);

  // The first call has nothing to compare with: it stores the slot hash and reports no event.
  EXPECT_FALSE(TevoSafteManager::detectSlotEvents(adapter));  // first sighting
  EXPECT_FALSE(TevoSafteManager::detectSlotEvents(adapter));
  // Index 4 * 1 + 3 = 7 is the last byte of slot 1. No scan follows, so the manager has to read
  // the slots from the enclosure itself to notice the change.
  family().with([](std::vector<simtevo::TevoController>& cs) {
    for (auto& u : cs[0].units)
      if (u.path == "0102") u.safte_slots[4 * 1 + 3] = 0;  // the spare's slot emptied
  });
  EXPECT_TRUE(TevoSafteManager::detectSlotEvents(adapter));
  // A change is reported once, because the new hash has replaced the old one.
  EXPECT_FALSE(TevoSafteManager::detectSlotEvents(adapter));

  simtevo::TevoFault reads;
  reads.path = "0102";
  reads.opcode = 0x3C;
  reads.status = 2;
  reads.persistent = true;
  family().add_fault(reads);
  // Here an enclosure exists but fails, which gives -9 instead of the -2 for no enclosure. No
  // timer may remain, or later lights passes would treat the slot as identifying.
  EXPECT_EQ(lib.identifyDevice(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0), EnumIdentifyOption(0)).getReturn(), -9);
  EXPECT_TRUE(TevoSafteManager::identifyTimers.empty());
}

TEST_F(TevoSafte, AnOutsideProcessorIsAskedOneByteLess) {
  start(tevoSfScenario());
  family().clear_requests();
  // No scan is needed: constructing the command already reads the configuration and the status.
  WkrSafteCommand c(0, tevoPath({1, 2}), 2048, true, "SUPER   GEM12341.00");
  std::vector<int> lengths;
  for (const auto& r : requests())
    if (r.cdb[0] == 0x3C) lengths.push_back(int(r.data_length));
  // One less than the 64 configuration bytes and the 11 status bytes of the scenario.
  EXPECT_EQ(lengths, (std::vector<int>{63, 10}));
  ASSERT_TRUE(c.getSafteStatus());
  // A slot-status write of an enclosure without slots is the action byte alone.
  family().clear_requests();
  char action = 0x10;
  c.writeSlotStatus(&action, 1);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].data_out, (std::vector<uint8_t>{0x10}));
}
