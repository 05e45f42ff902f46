// The library entry and the adapter scan against simulated controllers whose
// firmware pages a scenario gives.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/TevoAdapter.h"
#include "model/TevoLib.h"
#include "tevo_fixture.h"

using nlohmann::json;
using namespace tevo;

namespace {

std::string tevoHexOf(const std::vector<uint8_t>& b) { return simtevo::to_hex(b.data(), b.size()); }

// Stores the path's length as a 16-bit value at offset 4 and its bytes from offset 8. For example,
// {0x10, 3} gives length 2 and bytes 8 and 9. The buffer must reach past the last path byte, since
// nothing here checks it.
void tevoPutPath(uint8_t* unit, std::initializer_list<uint8_t> bytes) {
  put16(unit + 4, uint16_t(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), unit + 8);
}

// What one simulated controller's firmware answers, page by page.
struct TevoFirmware {
  // Leaves the page for path 00 out of the scenario, so the root query finds no answer. The scan
  // then shows a placeholder controller with status 1.
  bool rootFails = false;
  // Leaves out the code 3 page of path 01. A controller in this state is dropped from the tree but
  // still counted by getControllerCount.
  bool functionFails = false;
  uint32_t raidDefinitions = 0x23;  // RAID 0, 1 and 10
  // Units per reply of the unit list, also reported in byte 73 of the function page. Zero puts all
  // units into one reply.
  int unitsPerPage = 0;
  int extraUnits = 0;  // device units behind the adapter unit
  int physInterface = 5;
  // Goes into byte 64 of the adapter unit. A value of 1 comes back as controllerStatus 1, and no
  // channels are listed.
  int adapterStatus = 0;
  // Port numbers in the order they are reported. They are deliberately not sorted, so a test can
  // see that channels keep this order.
  std::vector<int> sasPorts = {2, 0};

  // Builds the controller as a list of pages keyed by path, code and index. A query is made to
  // fail by leaving its page out, not by storing an error.
  json controller() const {
    json pages = json::array();
    if (!rootFails) {
      // A 4-byte header holding the count, then two entries of 108 bytes. The first entry stays
      // zero; the second carries path 01, under which the following pages are filed.
      std::vector<uint8_t> root(4 + 2 * 108, 0);
      put16(root.data(), 2);
      tevoPutPath(root.data() + 4 + 108, {0x01});
      pages.push_back({{"path", "00"}, {"code", 0}, {"index", 0}, {"data", tevoHexOf(root)}});
    }
    if (!functionFails) {
      std::vector<uint8_t> cf(132, 0);
      put32(cf.data() + 4, raidDefinitions);
      cf[8] = 8;  // arrays
      cf[11] = 1;
      cf[22] = 1;  // quick init
      cf[29] = 2;  // spares per array
      cf[30] = 4;  // spares in pool
      cf[31] = 8;  // RAID 0 members
      cf[33] = 2;
      cf[41] = 8;
      cf[46] = 8;  // buses
      cf[53] = 4;  // RAID 10 arrays
      cf[58] = 1;  // auto rebuild
      cf[63] = 1;  // single drives
      cf[64] = 1;  // write cache
      cf[73] = uint8_t(unitsPerPage);
      pages.push_back({{"path", "01"}, {"code", 3}, {"index", 0}, {"data", tevoHexOf(cf)}});
    }
    // Units: 0 the controller, 1 the adapter, then device units of access
    // type 0 (nothing to build), split into replies of unitsPerPage.
    int total = 2 + extraUnits;
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> u(108, 0);
    // 0x5EED is 24301 in decimal, the UniqueID the first test expects.
    put32(u.data() + 56, 0x5EED);
    put32(u.data() + 80, 64);
    units.push_back(u);
    std::fill(u.begin(), u.end(), 0);
    put16(u.data(), 2);
    // The adapter's own path byte is 02. Behind the controller's 01 it makes the path 0102, where
    // the port page below is filed.
    tevoPutPath(u.data(), {0x02});
    u[64] = uint8_t(adapterStatus);
    put16(u.data() + 72, 0x1DE5);
    put16(u.data() + 74, 0x0201);
    u[78] = 3;
    u[79] = 9;
    u[76] = 1;
    u[81] = 4;
    put16(u.data() + 86, uint16_t(physInterface));
    put32(u.data() + 100, 1);
    units.push_back(u);
    for (int i = 0; i < extraUnits; ++i) {
      std::fill(u.begin(), u.end(), 0);
      put16(u.data(), 1);
      tevoPutPath(u.data(), {0x10, uint8_t(i)});
      units.push_back(u);
    }
    // Without this fallback a unitsPerPage of zero would give a step of zero, and the loop below
    // would never advance.
    int per = unitsPerPage ? unitsPerPage : total;
    // Cuts the unit list into replies with rising index. With 25 units and 10 per page, first runs
    // 0, 10, 20 and the replies hold 10, 10 and 5 units.
    for (int page = 0, first = 0; first < total; ++page, first += per) {
      int n = std::min(per, total - first);
      std::vector<uint8_t> reply(4 + 108 * size_t(n), 0);
      // Each reply's header carries the total of all units, not the n units in this reply: 25 in
      // all three replies of the example.
      put16(reply.data(), uint16_t(total));
      for (int k = 0; k < n; ++k)
        std::copy(units[first + k].begin(), units[first + k].end(), reply.begin() + 4 + 108 * k);
      pages.push_back({{"path", "01"}, {"code", 0}, {"index", page}, {"data", tevoHexOf(reply)}});
    }
    std::vector<uint8_t> pd(4 + 32 * sasPorts.size(), 0);
    put16(pd.data(), uint16_t(sasPorts.size()));
    // One 32-byte record per port: byte 0 is the port number, byte 1 its position in the list.
    // With {2, 0} the records start with 2, 0 and 0, 1.
    for (size_t i = 0; i < sasPorts.size(); ++i) {
      pd[4 + 32 * i] = uint8_t(sasPorts[i]);
      pd[4 + 32 * i + 1] = uint8_t(i);
    }
    pages.push_back({{"path", "0102"}, {"code", 1}, {"index", 0}, {"data", tevoHexOf(pd)}});
    json phys = json::array();
    for (int i = 0; i < 2; ++i)
      phys.push_back({{"sas_address", "500605b00000000" + std::to_string(i)},
                      {"attached_sas_address", "5000c50001a2b3c" + std::to_string(i)},
                      {"attached_device_type", "0x10"},
                      {"negotiated_rate", 9}});
    // The driver and host given here are defaults that tevoScenarioOf overwrites. The third and
    // fourth config words are not in ascending order in the first half, so a reader that mixes up
    // the two positions shows a wrong version text.
    return {{"driver", "TVRA"}, {"host", 5},    {"disks", {{{"path", "01"}}}},
            {"pages", pages},   {"phys", phys}, {"config_words", {1, 2, 4, 3, 5, 6, 7, 8}}};
  }
};

// Joins the controllers into one scenario, giving the controller at position i the host number 5 +
// i. A test may therefore use the position in its list as the adapter id.
json tevoScenarioOf(std::initializer_list<TevoFirmware> fw) {
  // One driver directory each, so that adapter ids follow the list.
  static const char* const drivers[] = {"TVRA", "TVRB", "TVRC", "TVRD"};
  json cs = json::array();
  for (const auto& f : fw) {
    json c = f.controller();
    // The size is read before the push, so the first controller gets index 0. The names repeat
    // from the fifth on, so the rule of one directory each holds for up to four controllers.
    c["driver"] = drivers[cs.size() % 4];
    c["host"] = 5 + cs.size();
    cs.push_back(c);
  }
  return {{"controllers", cs}};
}

// Scans and returns the text, freeing the array that getSystemConfig hands to the caller. It
// expects result 0, so tests of failing scans call getSystemConfig themselves.
std::string tevoConfigText(TevoLib& lib) {
  char* text = nullptr;
  EXPECT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  std::string s = text ? text : "";
  delete[] text;
  return s;
}

// The attribute value of name in the first element that starts at or after from.
std::string tevoAttr(const std::string& xml, const std::string& element, const std::string& name, size_t from = 0) {
  // The blank after the element name makes it match as a whole word, so a longer name that begins
  // the same way is passed over.
  size_t e = xml.find("<" + element + " ", from);
  if (e == std::string::npos) return "<no element>";
  // The end of the opening tag bounds the search. An attribute found beyond it belongs to a later
  // element and counts as missing.
  size_t end = xml.find('>', e);
  // The writer puts a blank before each '='.
  size_t a = xml.find(" " + name + " =\"", e);
  if (a == std::string::npos || a > end) return "<no attribute>";
  // Skips the blank, the name, and the three characters blank, equals sign and quote. For LDPath
  // that is 6 + 4 = 10 characters, which lands on the first character of the value.
  a += name.size() + 4;
  return xml.substr(a, xml.find('"', a) - a);
}

}  // namespace

class TevoLibrary : public TevoSim {};

TEST_F(TevoLibrary, SasControllerWithChannelsFeaturesVersionsAndPhys) {
  start(tevoScenarioOf({TevoFirmware{}}));
  TevoLib lib;
  std::string xml = tevoConfigText(lib);
  ASSERT_EQ(xml.rfind("<System", 0), 0u) << xml;
  EXPECT_EQ(tevoAttr(xml, "Controller", "controllerType"), "512");
  EXPECT_EQ(tevoAttr(xml, "Controller", "controllerStatus"), "0");
  EXPECT_EQ(tevoAttr(xml, "Controller", "UniqueID"), "24301");
  EXPECT_EQ(tevoAttr(xml, "Controller", "maxLogicalDrives"), "8");
  EXPECT_EQ(tevoAttr(xml, "Controller", "maxID"), "15");
  EXPECT_EQ(tevoAttr(xml, "Controller", "maxConfiguredDrives"), "12");
  EXPECT_EQ(tevoAttr(xml, "Controller", "physicalSlot"), "9");
  EXPECT_EQ(tevoAttr(xml, "Controller", "deviceName"), "TEVO RAID Model 02");
  EXPECT_EQ(tevoAttr(xml, "Controller", "driverName"), "TVRA");
  // Both version texts show the third word in brackets and the fourth after the dash: words 1, 2,
  // 4, 3 give 1.2-3 (4), and words 5, 6, 7, 8 give 5.6-8 (7).
  EXPECT_EQ(tevoAttr(xml, "Controller", "driverVersion"), "1.2-3 (4)");
  EXPECT_EQ(tevoAttr(xml, "Controller", "biosVersion"), "5.6-8 (7)");
  EXPECT_EQ(tevoAttr(xml, "Controller", "LDPath"), "1");
  EXPECT_EQ(tevoAttr(xml, "AdapterFeatures", "featRaid1"), "1");
  EXPECT_EQ(tevoAttr(xml, "AdapterFeatures", "featMixedArrays"), "1");
  EXPECT_EQ(tevoAttr(xml, "AdapterFeatures", "featUltra160Scsi"), "0");
  EXPECT_EQ(tevoAttr(xml, "AdapterFeatures", "featAutoRebuild"), "1");
  // The two positions are compared below: port 2 was reported first, so its channel must also come
  // first in the text.
  size_t port2 = xml.find("<Channel channelID =\"2\""), port0 = xml.find("<Channel channelID =\"0\"");
  ASSERT_NE(port2, std::string::npos) << xml;
  ASSERT_NE(port0, std::string::npos);
  EXPECT_LT(port2, port0);
  EXPECT_EQ(tevoAttr(xml, "Channel", "transferSpeed"), "401");
  EXPECT_EQ(tevoAttr(xml, "Config", "configID"), "0");
  EXPECT_EQ(tevoAttr(xml, "SASPhy", "phyID"), "0");
  // Starting one character past the first phy's tag finds the second one, so both simulated phys
  // must be in the text.
  size_t phy1 = xml.find("<SASPhy ", xml.find("<SASPhy ") + 1);
  EXPECT_NE(phy1, std::string::npos) << xml;

  // Only the adapter path and the controller's own addresses are known so far.
  _LDTree t{};
  Addr a0(0);
  EXPECT_EQ(lib.getPath(a0, t).getReturn(), 0);
  // The path is the single byte 01 that the root page gave for its second entry.
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.path[0], 1);
  unsigned long count = 0;
  EXPECT_EQ(lib.getControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 1ul);
}

TEST_F(TevoLibrary, FailingQueriesGiveAPlaceholderOrLeaveTheControllerOut) {
  TevoFirmware rootless;
  rootless.rootFails = true;
  TevoFirmware noFunctions;
  noFunctions.functionFails = true;
  TevoFirmware sasDown;
  sasDown.adapterStatus = 1;
  // The order fixes the ids used below: 0 has no root page, 1 has no function page, 2 has adapter
  // status 1.
  start(tevoScenarioOf({rootless, noFunctions, sasDown}));
  TevoLib lib;
  std::string xml = tevoConfigText(lib);
  size_t first = xml.find("<Controller ");
  EXPECT_EQ(tevoAttr(xml, "Controller", "controllerID", first), "0");
  EXPECT_EQ(tevoAttr(xml, "Controller", "controllerStatus", first), "1");
  EXPECT_EQ(tevoAttr(xml, "Controller", "UniqueID", first), "0");
  // 2147483647 is 0x7FFFFFFF, the largest signed 32-bit value. Unlike the limits below, the slot
  // of a placeholder is not zero, since zero could be read as a slot number.
  EXPECT_EQ(tevoAttr(xml, "Controller", "physicalSlot", first), "2147483647");
  for (const char* limit :
       {"maxLogicalDrives", "maxArrays", "maxSpannedArrays", "maxChannels", "maxID", "maxDevicesPerArray",
        "maxControllers", "maxConfiguredDrives", "maxGlobalSpares", "maxAssignedSparesPerArray"})
    EXPECT_EQ(tevoAttr(xml, "Controller", limit, first), "0") << limit;
  size_t features = xml.find("<AdapterFeatures ", first);
  // Cut down to the opening tag, so counting equals signs counts the attributes. The placeholder
  // must still write all 18 of them, with none set to 1.
  std::string featureText = xml.substr(features, xml.find('>', features) - features);
  EXPECT_EQ(std::count(featureText.begin(), featureText.end(), '='), 18) << featureText;
  EXPECT_EQ(featureText.find("\"1\""), std::string::npos) << featureText;

  // Adapter 1 is left out; adapter 2 is there with status 1 and no channel.
  EXPECT_EQ(xml.find("controllerID =\"1\""), std::string::npos);
  size_t third = xml.find("controllerID =\"2\"");
  ASSERT_NE(third, std::string::npos) << xml;
  // The position points at the attribute, 12 characters behind the start of its tag. Going back 20
  // lands 8 characters before the tag, so tevoAttr finds this controller and not a later one.
  EXPECT_EQ(tevoAttr(xml, "Controller", "controllerStatus", third - 20), "1");
  EXPECT_EQ(xml.find("<Channel", third), std::string::npos);
  unsigned long count = 0;
  lib.getControllerCount(count);
  // The count includes the controller that was left out of the tree, so it can be higher than the
  // number of Controller elements.
  EXPECT_EQ(count, 3ul);
}

// A /proc folder or host file that cannot be read fails the scan with -3 and
// leaves the last whole tree (and the node records its objects use). A
// request no driver answered costs only its controller: it keeps its last
// tree, moved whole into the new one, and the scan succeeds. The next scan
// reads again.
TEST_F(TevoLibrary, AScanThatCouldNotReadKeepsTheLastTreeOfWhatItCouldNotRead) {
  start(tevoScenarioOf({TevoFirmware{}}));
  TevoLib lib;
  const std::string whole = tevoConfigText(lib);
  // One failing call per case, with the result the scan must give. Failing ioctl calls cost only
  // the controller and expect 0; failing file and folder calls expect -3.
  struct Case {
    const char* call;
    unsigned after;
    int result;
  } cases[] = {{"ioctl", 0, 0}, {"ioctl", 5, 0}, {"open", 0, -3}, {"opendir", 0, -3}, {"readdir", 0, -3}};
  // No scan in this loop runs without a fault, so the same tree has to survive all five cases in a
  // row.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.after));
    // The pointers are taken before the scan. Equal text alone would not show whether the objects
    // were kept or built again.
    System* kept = lib.getSystem();
    Addr a0(0);
    RaidObject* adapter = kept->getObject(a0);
    ASSERT_NE(adapter, nullptr);
    ASSERT_TRUE(hwio::inject_fault(c.call, c.after, EIO, false));
    char* text = nullptr;
    EXPECT_EQ(lib.getSystemConfig(&text).getReturn(), c.result);
    // The text is handed out even when the result is negative, and it is that of the kept tree. It
    // must be freed in either case.
    EXPECT_EQ(text ? std::string(text) : "", whole) << "the text of the tree kept";
    delete[] text;
    hwio::clear_faults();
    // Compared for failed scans only: a scan that succeeds builds a new System and moves the kept
    // adapter into it, so there just the adapter pointer stays the same.
    if (c.result != 0) EXPECT_EQ(lib.getSystem(), kept);
    EXPECT_EQ(lib.getSystem()->getObject(a0), adapter) << "the adapter kept";
    _LDTree t{};
    EXPECT_EQ(lib.getPath(a0, t).getReturn(), 0);
    // Any value other than the true count of 1 would do. Finding 7 again proves that the failed
    // call left the argument alone.
    unsigned long count = 7;
    ASSERT_TRUE(hwio::inject_fault("opendir", 0, EIO, false));
    EXPECT_EQ(lib.getControllerCount(count).getReturn(), -3);
    EXPECT_EQ(count, 7ul) << "no count from a walk that could not read";
    hwio::clear_faults();
  }
  System* kept = lib.getSystem();
  Addr a0(0);
  RaidObject* adapter = kept->getObject(a0);
  // With the faults cleared the text is the same again, so only the changed pointers below tell a
  // real read from a kept tree.
  EXPECT_EQ(tevoConfigText(lib), whole);
  EXPECT_NE(lib.getSystem(), kept);
  EXPECT_NE(lib.getSystem()->getObject(a0), adapter) << "read again";
  // Before any whole tree there is only the failure.
  TevoLib fresh;
  System* empty = fresh.getSystem();
  ASSERT_TRUE(hwio::inject_fault("ioctl", 0, EIO, false));
  char* text = nullptr;
  // The same ioctl fault gave 0 in the loop above, because there was a last tree to fall back on.
  // Here there is none, so the result is -4 and the empty System stays in place.
  EXPECT_EQ(fresh.getSystemConfig(&text).getReturn(), -4);
  delete[] text;
  EXPECT_EQ(fresh.getSystem(), empty);
  EXPECT_EQ(fresh.getSystem()->getObject(a0), nullptr);
}

TEST_F(TevoLibrary, ContinuationRepliesAndAControllerWithoutRaid) {
  TevoFirmware paged;
  paged.unitsPerPage = 10;
  paged.extraUnits = 23;  // 25 units in all
  // The function page still carries limits such as 8 arrays and 4 pool spares. With no RAID level
  // defined they must be shown as 0 all the same.
  paged.raidDefinitions = 0;
  start(tevoScenarioOf({paged}));
  TevoLib lib;
  family().clear_requests();
  std::string xml = tevoConfigText(lib);
  std::vector<int> continuations;
  // Picks the requests for the unit list: opcode 0x5A with code 0 in byte 2. Byte 3 is the index
  // of the reply asked for.
  for (const auto& r : requests())
    if (r.path == "01" && r.cdb.size() > 3 && r.cdb[0] == 0x5A && r.cdb[2] == 0) continuations.push_back(r.cdb[3]);
  // 25 units at 10 per reply need exactly three requests. A fourth would mean reading past the
  // end, a missing one would lose units.
  EXPECT_EQ(continuations, (std::vector<int>{0, 1, 2}));
  for (const char* limit : {"maxLogicalDrives", "maxArrays", "maxSpannedArrays", "maxDevicesPerArray",
                            "maxConfiguredDrives", "maxGlobalSpares", "maxAssignedSparesPerArray",
                            "maxTotalRAIDMembers", "maxRaid0Members", "maxRaid1Members", "maxRaid10Members"})
    EXPECT_EQ(tevoAttr(xml, "Controller", limit), "0") << limit;
  for (const char* f : {"featSimpleVolume", "featQuickInit", "featEnableHDDCache", "featAutoRebuild"})
    EXPECT_EQ(tevoAttr(xml, "AdapterFeatures", f), "0") << f;
  // This limit is not cleared along with the RAID limits.
  EXPECT_EQ(tevoAttr(xml, "Controller", "maxSimpleVolumes"), "7");
}

TEST_F(TevoLibrary, AddressedOperationsFindTheirObjectBeforeTakingTheLock) {
  start(tevoScenarioOf({TevoFirmware{}}));
  TevoLib lib;
  char setTaskPriority[] = "setTaskPriority", getPath[] = "getPath", setAlarmState[] = "setAlarmState",
       cached[] = "getCachedSystemConfig";
  EXPECT_TRUE(lib.supportsMethod(setTaskPriority));
  EXPECT_TRUE(lib.supportsMethod(getPath));
  EXPECT_FALSE(lib.supportsMethod(setAlarmState));
  EXPECT_FALSE(lib.supportsMethod(cached));
  EXPECT_FALSE(lib.supportsMethod(nullptr));

  // The lock is watched through the number of flock calls. Before the first scan the tree is
  // empty, so address 0 finds no object and both calls return -2 with the number unchanged.
  unsigned long flocks = hwio::call_count("flock");
  EXPECT_EQ(lib.abortTask(Addr(0), 1).getReturn(), -2);
  EXPECT_EQ(lib.syncRescan(Addr(0)).getReturn(), -2);
  EXPECT_EQ(hwio::call_count("flock"), flocks);
  unsigned long count = 0;
  EXPECT_EQ(lib.getControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 1ul);

  // This scan puts adapter 0 into the tree, so the same address now finds its object.
  tevoConfigText(lib);
  family().clear_requests();
  flocks = hwio::call_count("flock");
  EXPECT_EQ(lib.asyncRescan(Addr(0)).getReturn(), 0);
  EXPECT_EQ(hwio::call_count("flock"), flocks + 2);  // taken and released
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "01");
  EXPECT_EQ(log[0].cdb[0], 0xA2);
  // A task operation on the adapter is refused without a lock.
  flocks = hwio::call_count("flock");
  EXPECT_EQ(lib.abortTask(Addr(0), 1).getReturn(), -2);
  EXPECT_EQ(lib.setControllerConfiguration(Addr(0), EnumConfigurationSource(1), Buffer()).getReturn(), -2);
  // No adapter 7 exists, so the lookup fails here even with a filled tree.
  EXPECT_EQ(lib.syncRescan(Addr(7)).getReturn(), -2);
  EXPECT_EQ(hwio::call_count("flock"), flocks);
}

TEST_F(TevoLibrary, ShippedScenarioMatchesItsGoldenText) {
  std::ifstream in(TEVO_DEFAULT_SCENARIO);
  json scenario = json::parse(in);
  start(scenario["families"]["tevo"]);
  TevoLib lib;
  std::string xml = tevoConfigText(lib);
  std::ifstream g(std::string(TEVO_GOLDEN_DIR) + "/default_tevo.xml");
  std::string golden((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  // The whole text is compared, so a change in spacing or attribute order fails this test as well
  // as a change in a value.
  EXPECT_EQ(xml, golden);
}

namespace {

// Two controllers of one kind, each with a mirror of two of its three disks.
json tevoTwoMirrors() {
  // Both controllers get the same firmware and differ only in driver and host, so the tests tell
  // them apart by adapter id.
  const json fw = tevoMirrorFirmware();
  return {{"controllers",
           {{{"driver", "TVRA"}, {"host", 5}, {"firmware", fw}}, {{"driver", "TVRB"}, {"host", 6}, {"firmware", fw}}}}};
}

// The element of one controller, with everything under it.
std::string tevoControllerText(const std::string& xml, int id) {
  // The closing quote is part of the search text, so id 1 does not match an id such as 10.
  const std::string open = "<Controller controllerID =\"" + std::to_string(id) + "\"";
  size_t from = xml.find(open);
  if (from == std::string::npos) return "<no controller>";
  size_t to = xml.find("</Controller>", from);
  return xml.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace

// A controller whose requests get no answer costs only itself: never read,
// it is left out and read at the next scan that reaches it; read before, it
// keeps its last tree. The other controller is shown exactly as it is, and
// the scan succeeds.
TEST_F(TevoLibrary, AControllerThatCannotBeReadCostsOnlyItself) {
  start(tevoTwoMirrors());
  std::string whole;
  {
    // The reference comes from a library that is destroyed before any fault is set, so its tree
    // cannot serve the libraries tested below.
    TevoLib good;
    whole = tevoConfigText(good);
  }
  ASSERT_NE(tevoControllerText(whole, 0), "<no controller>");
  ASSERT_NE(tevoControllerText(whole, 1), "<no controller>");
  for (int dead : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(dead) + " dead from the start");
    const int healthy = 1 - dead;
    // The fault is set before the library exists, so no earlier tree of this controller can be
    // kept.
    family().add_fault(simtevo::tevo_dead_controller(dead, EIO));
    TevoLib lib;
    std::string xml = tevoConfigText(lib);
    EXPECT_EQ(tevoControllerText(xml, healthy), tevoControllerText(whole, healthy));
    EXPECT_EQ(tevoControllerText(xml, dead), "<no controller>");
    EXPECT_EQ(LinuxTevoConfigBuilder::nodes().size(), 2u) << "its node stays known";
    unsigned long count = 0;
    EXPECT_EQ(lib.getControllerCount(count).getReturn(), 0);
    EXPECT_EQ(count, 2ul);
    family().clear_faults();
    // The same library object scans again, so this shows that a controller left out once is not
    // left out for good.
    EXPECT_EQ(tevoConfigText(lib), whole) << "it answers again";
  }
  for (int dying : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(dying) + " dying after a good read");
    // A fresh library for each pass, whose first scan supplies the last tree that the failing scan
    // must fall back on.
    TevoLib lib;
    EXPECT_EQ(tevoConfigText(lib), whole);
    Addr at{uint32_t(dying)};
    RaidObject* before = lib.getSystem()->getObject(at);
    family().add_fault(simtevo::tevo_dead_controller(dying, EIO));
    EXPECT_EQ(tevoConfigText(lib), whole);
    EXPECT_EQ(lib.getSystem()->getObject(at), before) << "its last tree kept";
    family().clear_faults();
  }
  // Every controller dead from the start: nothing to show, the scan fails.
  family().add_fault(simtevo::tevo_dead_controller(-1, EIO));
  TevoLib none;
  char* text = nullptr;
  EXPECT_EQ(none.getSystemConfig(&text).getReturn(), -4);
  delete[] text;
  // With no controller read and none kept, the tree has no children at all.
  EXPECT_EQ(none.getSystem()->getChildCount(), 0);
  family().clear_faults();
}

// A logical drive our own request deleted leaves the tree, its members free,
// even when its controller cannot be read at the next scan, which keeps the
// rest of that controller's last tree.
TEST_F(TevoLibrary, ALogicalDriveWeDeletedLeavesTheTreeWhenTheNextScanCannotReadItsController) {
  start(tevoTwoMirrors());
  TevoLib lib;
  const std::string whole = tevoConfigText(lib);
  // Stops the test here if there is no logical drive; std::stoul below would throw on the
  // placeholder text.
  ASSERT_NE(tevoAttr(tevoControllerText(whole, 1), "LogicalDrive", "logicalDriveID"), "<no element>");
  const std::string ld = tevoAttr(tevoControllerText(whole, 1), "LogicalDrive", "logicalDriveID");
  // Names only adapter 1 and the logical drive. The levels that play no part hold 0x7FFFFFFF.
  Addr at(1, 0x7FFFFFFF, uint32_t(std::stoul(ld)), 0x7FFFFFFF, 0x7FFFFFFF);
  ASSERT_EQ(lib.deleteLogicalDrive(at).getReturn(), 0);
  // Set after the deletion, so the delete request itself still reaches the controller and only the
  // next scan fails.
  family().add_fault(simtevo::tevo_dead_controller(1, EIO));
  std::string xml = tevoConfigText(lib);
  EXPECT_EQ(lib.getSystem()->getObject(at), nullptr);
  EXPECT_EQ(tevoControllerText(xml, 1).find("<LogicalDrive "), std::string::npos) << tevoControllerText(xml, 1);
  EXPECT_NE(tevoControllerText(xml, 1).find("<HardDrive "), std::string::npos) << "the rest kept";
  EXPECT_EQ(tevoControllerText(xml, 0), tevoControllerText(whole, 0));
  const std::string kept = tevoControllerText(xml, 1);
  for (const char* member : {"0", "1"}) {
    // Finds the disk by its deviceID, then goes back to the start of its tag, because tevoAttr
    // only finds elements that start at or after the given position.
    const size_t at = kept.rfind("<HardDrive ", kept.find(std::string("deviceID =\"") + member + "\""));
    EXPECT_EQ(tevoAttr(kept, "HardDrive", "state", at), "0") << "member " << member << " free";
    EXPECT_EQ(tevoAttr(kept, "HardDrive", "arrayUniqueID", at), "0") << "member " << member;
  }
  family().clear_faults();
  // With the controller answering again, the drive must still be gone, now according to the
  // controller and not just the kept tree.
  xml = tevoConfigText(lib);
  EXPECT_EQ(tevoControllerText(xml, 1).find("<LogicalDrive "), std::string::npos) << "read again";
}
