// Disks, other devices and logical drives of the TEVO adapter scan, the
// operations the library hands to them, and the adapter's registries and
// housekeeping, against simulated controllers described by their firmware.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RivDebug.h"
#include "commands/WkrDeviceData.h"
#include "hwio/hwio.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLib.h"
#include "model/TevoLogicalDrive.h"
#include "model/TevoSystem.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {

// Values in extra replace the defaults. The default capacity of 204800 blocks of 512 bytes makes
// 100 MB, the figure that the size checks expect.
json tevoDrvDevice(int port, int id, json extra = json::object()) {
  json d = {{"port", port}, {"id", id}, {"capacity", 204800}};
  d.update(extra);
  return d;
}

// The device is an index into the firmware's device list and not a device id. State 2 makes the
// member count as missing.
json tevoDrvMember(int device, int state = 0) { return {{"device", device}, {"state", state}}; }

json tevoDrvController(json firmware, json disks = json::array(), json extra = json::object()) {
  json c = {{"driver", "TVRA"}, {"host", 5}, {"disks", disks}, {"firmware", firmware}};
  c.update(extra);
  return {{"controllers", {c}}};
}

// A SAS controller with devices on ports 0 and 2: a RAID 1 of two disks, a
// hot spare, a drive configured single, a RAID 10 of four, a RAID 0 with a
// missing member, and a tape drive.
json tevoDrvSasFirmware() {
  // The order matters, because the logical drives name their members by position in this list.
  // Unit 7 marks the hot spare and ext 1 the drive configured single.
  json devices = {tevoDrvDevice(0, 0),
                  tevoDrvDevice(2, 1),
                  tevoDrvDevice(0, 2, {{"unit", 7}, {"unique_id", 4294967295u}}),
                  tevoDrvDevice(2, 3, {{"ext", 1}}),
                  tevoDrvDevice(0, 4),
                  tevoDrvDevice(2, 5),
                  tevoDrvDevice(0, 6),
                  tevoDrvDevice(2, 7),
                  tevoDrvDevice(0, 8),
                  tevoDrvDevice(2, 9, {{"type", 1}, {"vendor", "TAPEVEND"}, {"model", "TAPE 0123456789AB"}})};
  // The number of members decides the level along with the access value: 3 with two members is
  // read back as RAID 1, 4 with four as RAID 10 and 2 as RAID 0. The last array names device 8
  // twice, the second time as missing.
  json lds = {{{"access", 3},
               {"name", "Mirror"},
               {"blocks", 409600},
               {"unique_id", 77},
               {"members", {tevoDrvMember(0), tevoDrvMember(1)}}},
              {{"access", 4}, {"members", {tevoDrvMember(4), tevoDrvMember(5), tevoDrvMember(6), tevoDrvMember(7)}}},
              {{"access", 2}, {"members", {tevoDrvMember(8), tevoDrvMember(8, 2)}}}};
  return {{"adapter", {{"interface", 5}}}, {"devices", devices}, {"logical_drives", lds}};
}

// The library hands over the text in an array that the caller must free with delete[]. The check
// is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
std::string tevoDrvConfig(TevoLib& lib) {
  char* text = nullptr;
  EXPECT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  std::string s = text ? text : "";
  delete[] text;
  return s;
}

// The element (its opening tag up to '>') of kind whose attribute key has value.
std::string tevoDrvElement(const std::string& xml, const std::string& kind, const std::string& key,
                           const std::string& value) {
  // The blank after the kind keeps Config from matching a longer element name, and the one before
  // the key does the same for attributes. The returned tag lacks its closing bracket, so an
  // element without children ends in a slash.
  for (size_t at = xml.find("<" + kind + " "); at != std::string::npos; at = xml.find("<" + kind + " ", at + 1)) {
    std::string tag = xml.substr(at, xml.find('>', at) - at);
    if (tag.find(" " + key + " =\"" + value + "\"") != std::string::npos) return tag;
  }
  return "";
}

std::string tevoDrvAttr(const std::string& tag, const std::string& name) {
  size_t a = tag.find(" " + name + " =\"");
  if (a == std::string::npos) return "<none>";
  a += name.size() + 4;
  return tag.substr(a, tag.find('"', a) - a);
}

// The text between an element of kind (chosen by key = value) and its end.
std::string tevoDrvBody(const std::string& xml, const std::string& kind, const std::string& key,
                        const std::string& value) {
  std::string tag = tevoDrvElement(xml, kind, key, value);
  if (tag.empty() || tag.back() == '/') return tag;  // no children
  size_t at = xml.find(tag);
  // The text ends at the first closing tag of the kind, so this suits only elements that do not
  // contain another of their own kind.
  return xml.substr(at, xml.find("</" + kind + ">", at) - at);
}

std::vector<std::string> tevoDrvAll(const std::string& text, const std::string& kind, const std::string& name) {
  std::vector<std::string> out;
  // Values come in document order, which lets the callers check the order of members as well as
  // their number.
  for (size_t at = text.find("<" + kind + " "); at != std::string::npos; at = text.find("<" + kind + " ", at + 1))
    out.push_back(tevoDrvAttr(text.substr(at, text.find('>', at) - at), name));
  return out;
}

// Each caller runs a scan through tevoDrvConfig first and then tests the pointer before using it.
TevoAdapter* tevoDrvAdapter(TevoLib& lib) {
  Addr a(0);
  return static_cast<TevoAdapter*>(lib.getSystem()->getObject(a));
}

}  // namespace

class TevoDrives : public TevoSim {
 protected:
  // These registries are static and survive the library object. The tests reuse the same paths, so
  // entries left behind would change the ids and VPD requests of the next test.
  void TearDown() override {
    TevoAdapter::persistentLogicalDriveIDs.clear();
    TevoAdapter::inquiryVPDFailures.clear();
    TevoAdapter::lastRecoveryTime.clear();
    TevoSim::TearDown();
  }
};

TEST_F(TevoDrives, SasControllerWithArraysSparesAndASingleDrive) {
  start(tevoDrvController(tevoDrvSasFirmware()));
  TevoLib lib;
  std::string xml = tevoDrvConfig(lib);
  ASSERT_EQ(xml.rfind("<System", 0), 0u) << xml;

  // LDPath joins the path bytes in hex without padding: 01 20 reads 120, its second member 01 20
  // 01 reads 1201, and the spare at 01 02 reads 12.
  std::string mirror = tevoDrvElement(xml, "LogicalDrive", "LDPath", "120");
  ASSERT_FALSE(mirror.empty()) << xml;
  EXPECT_EQ(tevoDrvAttr(mirror, "raidLevel"), "1");
  // The 409600 blocks of the array make 200 MB of data, and the mirror copy counts as the same
  // amount of parity space.
  EXPECT_EQ(tevoDrvAttr(mirror, "dataSpace"), "200");
  EXPECT_EQ(tevoDrvAttr(mirror, "paritySpace"), "200");
  EXPECT_EQ(tevoDrvAttr(mirror, "uniqueID"), "77");
  EXPECT_EQ(tevoDrvAttr(mirror, "name"), "Mirror");
  EXPECT_EQ(tevoDrvAttr(mirror, "hasMissingMembers"), "false");
  EXPECT_EQ(tevoDrvAll(tevoDrvBody(xml, "LogicalDrive", "LDPath", "120"), "Chunk", "deviceID"),
            (std::vector<std::string>{"0", "1"}));
  // The "Config" element holds the logical drives.
  size_t config = xml.find("<Config configID =\"0\"");
  ASSERT_NE(config, std::string::npos);
  EXPECT_GT(xml.find(mirror), config);

  std::string raid10 = tevoDrvBody(xml, "LogicalDrive", "LDPath", "121");
  EXPECT_EQ(tevoDrvAttr(raid10, "raidLevel"), "9");
  // Members are grouped in mirror pairs in the order the firmware lists them: the first two form
  // group 0 and the next two group 1.
  EXPECT_EQ(tevoDrvAll(raid10, "Chunk", "group"), (std::vector<std::string>{"0", "0", "1", "1"}));

  std::string striped = tevoDrvElement(xml, "LogicalDrive", "LDPath", "122");
  EXPECT_EQ(tevoDrvAttr(striped, "raidLevel"), "0");
  EXPECT_EQ(tevoDrvAttr(striped, "paritySpace"), "0");
  EXPECT_EQ(tevoDrvAttr(striped, "hasMissingMembers"), "true");
  EXPECT_EQ(tevoDrvAttr(striped, "numMissingMembers"), "1");

  // Members are online disks of their channels, carrying their array's id.
  std::string member = tevoDrvElement(xml, "HardDrive", "LDPath", "1201");
  EXPECT_EQ(tevoDrvAttr(member, "state"), "1");
  EXPECT_EQ(tevoDrvAttr(member, "arrayUniqueID"), "77");
  EXPECT_EQ(tevoDrvAttr(member, "deviceID"), "1");
  std::string spare = tevoDrvElement(xml, "HardDrive", "LDPath", "12");
  EXPECT_EQ(tevoDrvAttr(spare, "state"), "4");
  EXPECT_EQ(tevoDrvAttr(spare, "arrayUniqueID"), "-1");  // 0xFFFFFFFF, written as a 32-bit integer
  std::string single = tevoDrvElement(xml, "HardDrive", "LDPath", "13");
  EXPECT_EQ(tevoDrvAttr(single, "state"), "1");
  EXPECT_EQ(tevoDrvAttr(single, "configuredSingle"), "true");
  // A drive configured single appears twice under the same path, as a hard drive and as a logical
  // drive of level 15.
  std::string simple = tevoDrvElement(xml, "LogicalDrive", "LDPath", "13");
  EXPECT_EQ(tevoDrvAttr(simple, "raidLevel"), "15");
  EXPECT_EQ(tevoDrvAttr(simple, "dataSpace"), "100");  // 204800 blocks of the disk

  std::string tape = tevoDrvElement(xml, "TapeDrive", "deviceID", "9");
  EXPECT_EQ(tevoDrvAttr(tape, "vendor"), "TAPEVEND");
  // Only 14 of the 17 characters given for the model come back.
  EXPECT_EQ(tevoDrvAttr(tape, "model"), "TAPE 012345678");
  EXPECT_EQ(tevoDrvAttr(tape, "serialNumber"), "none");

  // Logical-drive ids stay with their paths across scans.
  std::map<std::string, std::string> ids;
  for (const char* path : {"13", "120", "121", "122"})
    ids[path] = tevoDrvAttr(tevoDrvElement(xml, "LogicalDrive", "LDPath", path), "logicalDriveID");
  // The single drive takes id 0 ahead of the arrays, so the mirror gets 1. Later tests address the
  // mirror by that id.
  EXPECT_EQ(ids["13"], "0");
  EXPECT_EQ(ids["120"], "1");
  // The second scan must find the ids in the adapter's registry instead of numbering the drives
  // anew.
  std::string again = tevoDrvConfig(lib);
  for (const auto& e : ids)
    EXPECT_EQ(tevoDrvAttr(tevoDrvElement(again, "LogicalDrive", "LDPath", e.first), "logicalDriveID"), e.second);
}

TEST_F(TevoDrives, DiskIdentitySpeedsPartitionsAndVpdFailures) {
  // A boot sector needs the bytes 55 aa at its end. Offset 450 is the type byte of the first
  // partition entry, which starts at 446, and a type of 0x83 there makes the disk report an OS
  // partition.
  std::vector<uint8_t> mbr(512, 0);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  mbr[450] = 0x83;
  std::string mbrHex = simtevo::to_hex(mbr.data(), mbr.size());
  json scsi = {{"adapter", {{"interface", 1}}},
               {"coercion", 1},
               {"devices",
                {{{"id", 0}, {"capacity", 156301488}, {"speed", 1600}, {"width", 16}, {"block0", mbrHex}},
                 {{"id", 1}, {"capacity", 156301488}, {"speed", 1600}, {"width", 8}, {"block0", mbrHex}, {"ext", 1}},
                 {{"id", 2}, {"capacity", 156301488}, {"vendor", "SEAGATE"}, {"serial", "ABCDEFGHIJKLMNOPQRST"}},
                 {{"id", 3}, {"capacity", 195313}}}}};
  start(tevoDrvController(scsi));
  // The fault is bound to disk 3 by its five-byte slot path. Status 2 is an answer from the disk
  // itself, in contrast to an ioctl that fails, and it is this kind of failure that gets
  // remembered.
  simtevo::TevoFault vpdFails;
  vpdFails.path = "0000000003";
  vpdFails.opcode = 0x12;
  vpdFails.after = 1;  // the standard INQUIRY passes, the VPD one fails
  vpdFails.status = 2;
  family().add_fault(vpdFails);
  TevoLib lib;
  std::string xml = tevoDrvConfig(lib);
  std::string d0 = tevoDrvElement(xml, "HardDrive", "deviceID", "0");
  EXPECT_EQ(tevoDrvAttr(d0, "state"), "6") << xml;
  EXPECT_EQ(tevoDrvAttr(d0, "OSPartition"), "true");
  EXPECT_EQ(tevoDrvAttr(d0, "size"), "156301488");  // state 6 keeps its size
  auto* a = tevoDrvAdapter(lib);
  ASSERT_TRUE(a);
  FilterCollection drives(a);
  // After this only TevoHardDrive objects are left in the collection, which the static_cast in the
  // loop relies on.
  drives.apply("TevoHardDrive", false);
  std::map<int, TevoHardDrive*> byId;
  for (int i = 0; i < drives.size(); ++i) {
    auto* d = static_cast<TevoHardDrive*>(drives.elementAt(i));
    byId[d->getDeviceID()] = d;
  }
  ASSERT_EQ(byId.size(), 4u);
  // The firmware's speed is in tenths and the width in bits: 1600 is 160 transfers, times two
  // bytes for width 16 gives 320, and times one byte for width 8 gives 160.
  EXPECT_EQ(byId[0]->getSetSpeed(), 320);
  EXPECT_EQ(byId[0]->getEnumeratedSetSpeed(), 7);
  EXPECT_EQ(byId[1]->getSetSpeed(), 160);
  EXPECT_EQ(byId[1]->getEnumeratedSetSpeed(), 6);
  EXPECT_EQ(int(byId[1]->getState()), 1);  // configured single
  // Coercion rounds down. In blocks of 512 bytes, 156250000 is exactly 800 times 100,000,000
  // bytes; one such unit is 195312.5 blocks, which is why disk 3 drops from 195313 to 195312.
  EXPECT_EQ(byId[1]->getSize(), 156250000);
  EXPECT_EQ(byId[1]->getNonCoercedSize(), 156301488);
  // The serial number of 20 characters given for this SEAGATE disk is cut to its first eight.
  EXPECT_STREQ(byId[2]->getSerialNumber(), "ABCDEFGH");
  EXPECT_EQ(byId[3]->getSize(), 195312);
  // Parallel-SCSI disks answer on their slot path.
  EXPECT_EQ(byId[3]->getPhysicalPath().count, 5);
  EXPECT_EQ(byId[3]->getPhysicalPath().path[4], 3);
  // The vendor keeps the blanks that pad it to eight characters; code that compares it must trim
  // them first.
  EXPECT_STREQ(byId[3]->getVendor(), "TVSIM   ");
  EXPECT_STREQ(byId[3]->getSerialNumber(), "none");

  // The failed VPD inquiry is remembered: the next scan asks the disk no VPD.
  family().clear_requests();
  tevoDrvConfig(lib);
  int vpd = 0, inquiries = 0;
  for (const auto& r : requests())
    if (r.path == "0000000003" && !r.cdb.empty() && r.cdb[0] == 0x12) {
      ++inquiries;
      // Bit 0 of the second CDB byte marks an inquiry for a VPD page. Counting the plain inquiries
      // too proves that the scan did visit the disk, so the zero below means something.
      if (r.cdb[1] & 1) ++vpd;
    }
  EXPECT_GT(inquiries, 0);
  EXPECT_EQ(vpd, 0);
}

// A VPD inquiry whose ioctl failed never reached the disk: it costs only the
// serial number, which a disk never read before shows as not read, nothing is
// remembered of the disk, and the next scan reads its serial number.
TEST_F(TevoDrives, AVpdInquiryThatNoDriverAnsweredCostsOnlyTheSerialNumberAndIsAskedAgain) {
  json scsi = {{"adapter", {{"interface", 1}}},
               {"devices", {{{"id", 2}, {"capacity", 156301488}, {"vendor", "SEAGATE"}, {"serial", "ABCDEFGHIJ"}}}}};
  start(tevoDrvController(scsi));
  simtevo::TevoFault vpdFails;
  vpdFails.path = "0000000002";
  vpdFails.opcode = 0x12;
  vpdFails.vpd_page = 0x00;  // the standard INQUIRY passes, the VPD ones fail
  // The error is set in place of a SCSI status, so the ioctl itself fails and the disk gives no
  // verdict on the page.
  vpdFails.err = EIO;
  // For the whole first read: a failure once is asked again at once.
  vpdFails.persistent = true;
  family().add_fault(vpdFails);
  TevoLib lib;
  char* text = nullptr;
  Ret r = lib.getSystemConfig(&text);
  const std::string first = text ? text : "";
  delete[] text;
  EXPECT_EQ(r.getReturn(), 0);
  EXPECT_EQ(tevoDrvAttr(tevoDrvElement(first, "HardDrive", "deviceID", "2"), "serialNumber"), "none") << first;
  EXPECT_TRUE(TevoAdapter::inquiryVPDFailures.empty());
  // Without the fault the same library object scans again. The serial number can appear only if
  // the first failure left no entry that stops the question.
  family().clear_faults();
  std::string xml = tevoDrvConfig(lib);
  EXPECT_EQ(tevoDrvAttr(tevoDrvElement(xml, "HardDrive", "deviceID", "2"), "serialNumber"), "ABCDEFGH") << xml;
}

TEST_F(TevoDrives, SasDiskTakesItsAddressFromVpdAndItsPhysFromTheModePage) {
  json fw = {{"adapter", {{"interface", 5}}}, {"devices", {tevoDrvDevice(0, 0)}}};
  // Twelve zero bytes stand for the mode header and block descriptor that precede the page in a
  // reply.
  const std::string head = "000000000000000000000000";
  // The last byte of this page header counts the phys, so it must agree with the number of
  // descriptors that the loop appends.
  std::string page1 = head + "5901000000000002";
  for (int i = 0; i < 2; ++i) {
    char d[200];
    snprintf(d, sizeof d,
             "00%02x000010090808"
             "50000000000000%02x"
             "5100000000000000"
             "%02x0000000000000098a90000000000000000000000000000",
             i, i, i);
    page1 += d;
  }
  // In page 0x19 the loss time sits in bytes 4 and 5: 0007 in the current values gives 7, and ffff
  // in the changeable values marks the field as one that may be set.
  json disks = {
      {{"path", "0100"},
       {"vpd", {{"0x80", "008000045345524e"}, {"0x83", "0083000c61a300085000c50001a2b3c4"}}},
       {"mode",
        {{"current0", head + "1906060000070000"}, {"changeable0", head + "19060000ffff0000"}, {"current1", page1}}}}};
  start(tevoDrvController(fw, disks));
  TevoLib lib;
  std::string xml = tevoDrvConfig(lib);
  std::string d0 = tevoDrvElement(xml, "HardDrive", "deviceID", "0");
  EXPECT_EQ(tevoDrvAttr(d0, "wwn"), "5000C50001A2B3C4") << xml;
  EXPECT_EQ(tevoDrvAttr(d0, "serialNumber"), "SERN");
  EXPECT_EQ(tevoDrvAttr(d0, "I_T_nexusLossTime"), "7");
  EXPECT_EQ(tevoDrvAttr(d0, "I_T_nexusLossTimeChangeable"), "true");
  std::string body = tevoDrvBody(xml, "HardDrive", "deviceID", "0");
  EXPECT_EQ(tevoDrvAll(body, "SASPhy", "phyID").size(), 2u) << body;

  // The adapter passes a new loss time to its changeable SAS disks.
  family().clear_requests();
  EXPECT_EQ(lib.setITNexusLossTime(Addr(0), 9).getReturn(), 0);
  bool selected = false;
  // Opcode 0x15 is MODE SELECT(6). The path is compared first, so the CDB is looked at only for
  // requests to this disk.
  for (const auto& r : requests()) selected = selected || (r.path == "0100" && r.cdb[0] == 0x15);
  EXPECT_TRUE(selected);
}

TEST_F(TevoDrives, LibraryOperationsReachTheirObjectsOnly) {
  json fw = tevoDrvSasFirmware();
  start(tevoDrvController(fw));
  TevoLib lib;
  tevoDrvConfig(lib);
  auto* a = tevoDrvAdapter(lib);
  ASSERT_TRUE(a);
  Addr drive(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);  // a member of the mirror
  Addr spare(0, RIV_NOT_SET, RIV_NOT_SET, 0, 2);  // the hot spare
  // The third value is the logical drive id. The mirror has 1 because the single drive took 0 in
  // the scan above.
  Addr mirror(0, RIV_NOT_SET, 1, RIV_NOT_SET, RIV_NOT_SET);
  ASSERT_TRUE(lib.getSystem()->getObject(drive));
  ASSERT_TRUE(lib.getSystem()->getObject(mirror));

  // An operation sent to the wrong kind of object is refused with -2 before the lock is taken, so
  // the flock count must not move.
  unsigned long flocks = hwio::call_count("flock");
  EXPECT_EQ(lib.setLogicalDriveName(drive, "x").getReturn(), -2);
  EXPECT_EQ(lib.abortTask(drive, 1).getReturn(), -2);
  EXPECT_EQ(lib.setDeviceState(mirror, EnumPhysicalDeviceState(2)).getReturn(), -2);
  EXPECT_EQ(lib.setPhysicalDriveCache(Addr(0), EnumHardDriveCacheMode(0)).getReturn(), -2);
  EXPECT_EQ(hwio::call_count("flock"), flocks);

  // Refusals of the drive itself, without a request.
  family().clear_requests();
  EXPECT_EQ(lib.downHardDrive(drive, false).getReturn(), -1);  // state 1 is not a target
  EXPECT_EQ(lib.downHardDrive(drive, true).getReturn(), -1);   // no down-drive feature
  EXPECT_EQ(lib.deleteSpare(drive).getReturn(), -2);           // not a spare
  EXPECT_EQ(lib.createGlobalSpare(spare).getReturn(), -2);     // already in an array's pool
  EXPECT_EQ(lib.setDeviceState(drive, EnumPhysicalDeviceState(5)).getReturn(), -2);
  EXPECT_EQ(lib.identifyDevice(drive, EnumIdentifyOption(0)).getReturn(), -2);
  EXPECT_TRUE(requests().empty());
  // These six calls did reach the drive, so each took the lock and released it again, two flock
  // calls apiece, even though no request went out.
  EXPECT_EQ(hwio::call_count("flock"), flocks + 12);

  // The drive's cache goes to its logical path.
  EXPECT_EQ(lib.setPhysicalDriveCache(drive, EnumHardDriveCacheMode(0)).getReturn(), 0);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  // The path is that of the mirror, 01 20, followed by the member's position 00.
  EXPECT_EQ(log[0].path, "012000");
  EXPECT_EQ(log[0].cdb[0], 0x4C);

  _LDTree t{};
  EXPECT_EQ(lib.getPath(mirror, t).getReturn(), 0);
  EXPECT_EQ(t.count, 2);
  // The first array has 0x20 as its second path byte; the member's path below is one byte longer.
  EXPECT_EQ(t.path[1], 0x20);
  EXPECT_EQ(lib.getPath(drive, t).getReturn(), 0);
  EXPECT_EQ(t.count, 3);
  char* text = nullptr;
  lib.getTasks(mirror, &text);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text).rfind("<ProgressCollection> ", 0), 0u) << text;
  delete[] text;
  EXPECT_EQ(lib.testAllSpares(Addr(0)).getReturn(), 0);
}

TEST_F(TevoDrives, RegistriesKeepIdsPerAdapterKeyAndClosestDriveChoice) {
  // The two controllers differ in driver, host and bus. The bus is part of the adapter key, so
  // their registries stay apart; slot 14 appears in the key as the hex digit e.
  json one = tevoDrvController({{"adapter", {{"interface", 5}, {"bus", 2}, {"slot", 14}}}})["controllers"][0];
  json two = one;
  two["driver"] = "TVRB";
  two["host"] = 6;
  two["firmware"]["adapter"]["bus"] = 3;
  start({{"controllers", {one, two}}});
  TevoLib lib;
  tevoDrvConfig(lib);
  Addr a0(0), a1(1);
  auto* first = static_cast<TevoAdapter*>(lib.getSystem()->getObject(a0));
  auto* second = static_cast<TevoAdapter*>(lib.getSystem()->getObject(a1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->getAdapterKey(), "Adapter_2_e_0");
  _LDTree p = tevoPath({1, 0x20}), q = tevoPath({1, 0x21}), r = tevoPath({1, 0x22});
  EXPECT_EQ(first->registerLogicalDrive(p), 0);
  EXPECT_EQ(first->registerLogicalDrive(q), 1);
  EXPECT_EQ(first->registerLogicalDrive(p), 0);
  EXPECT_EQ(TevoAdapter::persistentLogicalDriveIDs.size(), 2u);
  EXPECT_EQ(second->registerLogicalDrive(q), 0);  // a key of its own
  // The result is the number of entries removed, so a second call for the same path gives 0.
  EXPECT_EQ(first->unregisterLogicalDrive(p), 1);
  EXPECT_EQ(first->unregisterLogicalDrive(p), 0);
  // The id freed by p is handed out again, since the lowest unused one is taken while q still
  // holds 1.
  EXPECT_EQ(first->registerLogicalDrive(r), 0);
  first->registerInquiryVPDFailure(p);
  // Registering the same failure twice keeps one entry, so a single unregister is enough to forget
  // it.
  first->registerInquiryVPDFailure(p);
  EXPECT_EQ(TevoAdapter::inquiryVPDFailures.size(), 1u);
  EXPECT_TRUE(first->hadInquiryVPDFailure(p));
  EXPECT_FALSE(second->hadInquiryVPDFailure(p));
  EXPECT_EQ(first->unregisterInquiryVPDFailure(p), 1);
  EXPECT_FALSE(first->hadInquiryVPDFailure(p));

  struct Disk {
    int size;
    int interfaceType;
  };
  // The owned vector keeps the drives alive while the adapter works on plain pointers. The result
  // is an index into the list, or -1 when no drive fits.
  auto choose = [&](std::vector<Disk> disks, uint32_t minimum, uint32_t type) {
    std::vector<std::unique_ptr<HardDrive>> owned;
    std::vector<HardDrive*> list;
    for (const Disk& d : disks) {
      owned.emplace_back(new HardDrive(nullptr, nullptr, 0, d.size, EnumPhysicalDeviceState(0), "", "", "", "", false,
                                       EnumHardDriveCacheMode(4), false, false, false, "", false));
      owned.back()->setInterfaceType(EnumChannelType(d.interfaceType));
      list.push_back(owned.back().get());
    }
    return first->getIndexOfClosestReadyDrive(list, minimum, type);
  };
  // Both drives reach the minimum of 85, and 90 lies closer than 100. On a tie the first one wins,
  // while a drive that is too small or of another interface type is passed over.
  EXPECT_EQ(choose({{100, 4}, {90, 4}}, 85, 4), 1);
  EXPECT_EQ(choose({{90, 4}, {90, 4}}, 85, 4), 0);
  EXPECT_EQ(choose({{80, 4}, {100, 1}}, 85, 4), -1);
  EXPECT_EQ(choose({{100, 1}, {90, 1}}, 85, 4), -1);
}

TEST_F(TevoDrives, HousekeepingRunsOncePerFifteenSecondsAndCleansOnlyItsOwnRegistry) {
  json fw = {{"adapter", {{"interface", 5}}},
             {"devices", {tevoDrvDevice(0, 0), tevoDrvDevice(0, 1)}},
             {"logical_drives", {{{"access", 3}, {"members", {tevoDrvMember(0), tevoDrvMember(1)}}}}}};
  start(tevoDrvController(fw));
  TevoLib lib;
  tevoDrvConfig(lib);
  auto* a = tevoDrvAdapter(lib);
  ASSERT_TRUE(a);
  std::string key = a->getAdapterKey();
  auto& reg = TevoAdapter::persistentLogicalDriveIDs;
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].path, "120");
  auto paths = [&]() {
    std::vector<std::string> out;
    for (const auto& e : reg) out.push_back(e.adapterKey + ":" + e.path);
    return out;
  };
  // Two stale entries side by side check that removing one does not skip the next. The entry under
  // a foreign key shares the path aa and must stay, because an adapter cleans only under its own
  // key.
  reg.insert(reg.begin(), {key, "aa", 5});
  reg.insert(reg.begin() + 1, {key, "bb", 6});
  reg.push_back({"Adapter_9_9_9", "aa", 0});
  a->doHousekeepingActions();
  EXPECT_EQ(paths(), (std::vector<std::string>{key + ":120", "Adapter_9_9_9:aa"}));

  reg.push_back({key, "cc", 7});
  sys->clock().advance_ms(10000);
  a->doHousekeepingActions();  // 10 s after the pass: none
  EXPECT_EQ(reg.size(), 3u);
  // This makes 15 seconds since the last pass that did any work; the call at 10 seconds must not
  // have restarted the interval.
  sys->clock().advance_ms(5000);
  a->doHousekeepingActions();  // 15 s after it: the next
  EXPECT_EQ(paths(), (std::vector<std::string>{key + ":120", "Adapter_9_9_9:aa"}));

  // The spares: every hot spare answers ready; none is removed.
  Ret r = lib.testAllSpares(Addr(0));
  EXPECT_EQ(r.getReturn(), 0);
  EXPECT_EQ(r.getUnsignedReturn(), 0u);
}

TEST_F(TevoDrives, OverlongPathsAndTooManyMembersReadNothingPastTheirBuffers) {
  // Two hex digits make a byte, so these are 48 and 47 bytes. One more byte goes in front of each:
  // the first path then needs 49 and is too long, while the second fills 48 exactly.
  std::string path48(96, 'a');
  std::string path47(94, 'b');
  json fw = {{"adapter", {{"interface", 5}}},
             {"devices", {tevoDrvDevice(0, 0, {{"rel_path", path48}}), tevoDrvDevice(0, 1), tevoDrvDevice(0, 2)}},
             {"logical_drives",
              {{{"access", 3}, {"rel_path", path47}, {"members", {tevoDrvMember(1), tevoDrvMember(2)}}},
               {{"access", 2}, {"num_members", 40}, {"members", {tevoDrvMember(1), tevoDrvMember(2)}}}}}};
  start(tevoDrvController(fw));
  TevoLib lib;
  std::string xml = tevoDrvConfig(lib);
  // The disk whose path would take 49 bytes is left out.
  EXPECT_TRUE(tevoDrvElement(xml, "HardDrive", "deviceID", "0").empty()) << xml;
  // The array at 48 bytes has no room for member paths: no members.
  std::string any = tevoDrvBody(xml, "LogicalDrive", "raidLevel", "1");
  ASSERT_FALSE(any.empty()) << xml;
  EXPECT_TRUE(tevoDrvAll(any, "Chunk", "deviceID").empty());
  // A record claiming 40 members is read for the 16 it holds at most.
  std::string striped = tevoDrvBody(xml, "LogicalDrive", "LDPath", "121");
  ASSERT_FALSE(striped.empty()) << xml;
  EXPECT_EQ(tevoDrvAll(striped, "Chunk", "deviceID"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(TevoDrives, AnAddressedOperationWaitsForTheLockOfAnotherProcess) {
  start(tevoDrvController(tevoDrvSasFirmware()));
  TevoLib lib;
  tevoDrvConfig(lib);
  Addr drive(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  ASSERT_TRUE(lib.getSystem()->getObject(drive));
  LinuxLocker other(EnumAdapterType(512), nullptr);  // its own descriptor, as another process has
  other.getLock();
  // The child works on its own copy of the library and the simulation, so the parent learns the
  // outcome only through the exit code.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Blocks in the flock until the parent lets go.
    int r = lib.setPhysicalDriveCache(drive, EnumHardDriveCacheMode(0)).getReturn();
    // Leaves without running the test framework's cleanup or exit handlers a second time in the
    // copied process.
    _exit(r == 0 ? 0 : 1);
  }
  // Wait (bounded) until the kernel lists the child as waiting for the lock.
  bool waiting = false;
  // The limit keeps a child that never reaches the lock from hanging the test run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!waiting && std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
      if (line.find("->") != std::string::npos && line.find(" " + std::to_string(child) + " ") != std::string::npos)
        waiting = true;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int status = 0;
    // A result of 0 means that the child is still running. If it had finished while the parent
    // holds the lock, the operation would not have waited.
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ran without the lock";
  }
  // This check does not end the test, so the lock is released and the child collected even when
  // the wait was never seen.
  EXPECT_TRUE(waiting);
  other.releaseLock();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

namespace {

std::string tevoTrimmed(const char* text) {
  std::string s(text ? text : "");
  // For a text of blanks only, the search gives npos, and adding 1 wraps to 0, so the whole text
  // is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

// The shipped scenarios' TEVO sections, read back through the library: every
// disk and serial, every firmware device and logical drive they name is what
// the simulated firmware answers, so the scenarios cannot drift from it.
TEST_F(TevoDrives, ShippedScenariosAreWhatTheFirmwareAnswers) {
  const std::string dir = std::string(TEVO_DEFAULT_SCENARIO).substr(0, std::string(TEVO_DEFAULT_SCENARIO).rfind('/'));
  // Each scenario runs through the full cycle of start, scan, compare and TearDown, so the second
  // begins with empty registries and its own simulation.
  for (const std::string& file : {std::string(TEVO_DEFAULT_SCENARIO), dir + "/tevo.json"}) {
    SCOPED_TRACE(file);
    std::ifstream in(file);
    const json section = json::parse(in)["families"]["tevo"];
    ASSERT_EQ(section["controllers"].size(), 1u);
    const json& c = section["controllers"][0];
    start(section);
    TevoLib lib;
    tevoDrvConfig(lib);
    auto* a = tevoDrvAdapter(lib);
    ASSERT_TRUE(a);
    FilterCollection drives(a);
    drives.apply("TevoHardDrive", false);
    // The scenario names disks by path and firmware devices by id, so the scanned drives are
    // indexed both ways.
    std::map<std::string, TevoHardDrive*> byPath;
    std::map<int, TevoHardDrive*> byId;
    for (int i = 0; i < drives.size(); ++i) {
      auto* d = static_cast<TevoHardDrive*>(drives.elementAt(i));
      _LDTree p = d->getPhysicalPath();
      byPath[simtevo::to_hex(p.path, p.count)] = d;
      byId[d->getDeviceID()] = d;
    }
    for (const json& d : c["disks"]) {
      // A missing type counts as 0, a disk. Other devices are not TevoHardDrive objects and would
      // not be found in the maps.
      if (d.value("type", 0) != 0) continue;
      const std::string path = d["path"];
      SCOPED_TRACE(path);
      ASSERT_EQ(byPath.count(path), 1u);
      EXPECT_EQ(tevoTrimmed(byPath[path]->getVendor()), d["vendor"].get<std::string>());
      EXPECT_EQ(tevoTrimmed(byPath[path]->getModel()), d["model"].get<std::string>());
      EXPECT_EQ(tevoTrimmed(byPath[path]->getSerialNumber()), d["serial"].get<std::string>());
    }
    const json& fw = c["firmware"];
    for (const json& d : fw["devices"]) {
      if (d.value("type", 0) != 0) continue;
      const int id = d["id"];
      SCOPED_TRACE(id);
      ASSERT_EQ(byId.count(id), 1u);
      // The capacity is compared with the size before coercion, which may be larger than the size
      // the drive reports for use.
      EXPECT_EQ(byId[id]->getNonCoercedSize(), d["capacity"].get<int>());
      if (d.value("unit", 0) == 7) EXPECT_EQ(int(byId[id]->getState()), 4) << "a hot spare";
    }
    FilterCollection lds(a);
    lds.apply("TevoBasicLogicalDrive", false);
    std::vector<std::string> names;
    for (int i = 0; i < lds.size(); ++i)
      names.push_back(static_cast<TevoBasicLogicalDrive*>(lds.elementAt(i))->getName());
    std::vector<std::string> want;
    for (const json& l : fw.value("logical_drives", json::array())) want.push_back(l.value("name", ""));
    // Comparing whole lists checks the number and the order of the logical drives too. A drive
    // without a name in the scenario must come back with an empty one.
    EXPECT_EQ(names, want);
    TearDown();
  }
}
