// Configuration changes of a TEVO controller through the library against the
// simulated firmware: logical-drive creation and operations, hot spares and
// their activation, and the adapter configuration image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ObjectTree.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoLib.h"
#include "model/TevoLogicalDrive.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {
// Marks a part of an address that is not given. Unused address slots of a configuration image hold
// the same value.
constexpr uint32_t kUnset = 0x7FFFFFFF;
// That is 448 bytes. Member entry i begins at 92 + 20 * i, so the sixteen entries end at 412;
// within an entry the tests read the state at 0, the end block at 12 and the device at 18.
constexpr size_t kMd = 128 + 20 * 16;  // the record of the simulated controllers

// Keys in extra replace the defaults of the same name, so a test can change the capacity or add
// "unit" and "unique_id" to make the disk a spare.
json tevoChgDevice(int port, int id, json extra = json::object()) {
  json d = {{"port", port}, {"id", id}, {"capacity", 204800}};
  d.update(extra);
  return d;
}

json tevoChgMember(int device, int state = 0) { return {{"device", device}, {"state", state}}; }

// Here extra is merged beside the firmware section, not into it; this is where "tasks" belongs,
// while changes to disks or arrays go into the firmware argument.
json tevoChgController(json firmware, json extra = json::object()) {
  json c = {{"driver", "TVRA"}, {"host", 5}, {"firmware", firmware}};
  c.update(extra);
  return {{"controllers", {c}}};
}

// A boot sector with the signature 55 AA in its last two bytes and one used partition: the table
// starts at 446, and the type is the fifth byte of its first entry, at 450.
std::string tevoChgMbr() {
  std::vector<uint8_t> mbr(512, 0);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  mbr[450] = 0x83;
  return simtevo::to_hex(mbr.data(), mbr.size());
}

// A SAS controller: a mirror of devices 0 and 1 (logical drive 0120, members
// 012000 and 012001), free disks 2 to 4 (0102 to 0104), a tape (0105) and a
// disk with an operating-system partition (0106).
json tevoChgSas(json extra = json::object(), json mirrorMembers = {tevoChgMember(0), tevoChgMember(1)},
                int mirrorStatus = 0) {
  json devices = {tevoChgDevice(0, 0),
                  tevoChgDevice(2, 1),
                  tevoChgDevice(0, 2),
                  tevoChgDevice(2, 3),
                  tevoChgDevice(0, 4),
                  tevoChgDevice(2, 5, {{"type", 1}}),
                  tevoChgDevice(0, 6, {{"block0", tevoChgMbr()}})};
  json fw = {{"adapter", {{"interface", 5}}},
             {"devices", devices},
             {"logical_drives",
              {{{"access", 3},
                {"name", "Mirror"},
                {"status", mirrorStatus},
                {"unique_id", 77},
                {"array_id", 77},
                {"members", mirrorMembers}}}}};
  // A `{}` argument arrives as a null value, which update() would reject with an exception. The
  // merge is shallow: a test that gives "devices" replaces the whole list of seven.
  if (extra.is_object()) fw.update(extra);
  return fw;
}

// Runs the library against one simulated controller. Tests change the configuration through lib or
// the model, then compare the simulator's log of actions and its metadata; family() gives access
// to the simulator's state.
class TevoChanges : public TevoSim {
 protected:
  // These lists are static members of the adapter class and would carry ids and failures over into
  // the next case. Tests that loop over cases call this by hand after lib.reset(), so it runs more
  // than once in a test.
  void TearDown() override {
    TevoAdapter::persistentLogicalDriveIDs.clear();
    TevoAdapter::inquiryVPDFailures.clear();
    TevoAdapter::lastRecoveryTime.clear();
    TevoSim::TearDown();
  }

  // Starts the controller and scans it.
  void scan(const json& section) {
    start(section);
    lib = std::make_unique<TevoLib>();
    // Asking for the configuration is what makes the library discover the controller; adapter(),
    // disk() and drive() need the tree this leaves behind.
    xml = config();
  }
  // The library allocates the text with new[], so it is copied and released here. A later call
  // shows what has changed on the controller since.
  std::string config() {
    char* text = nullptr;
    EXPECT_EQ(lib->getSystemConfig(&text).getReturn(), 0);
    std::string s = text ? text : "";
    delete[] text;
    return s;
  }
  // Looked up again on each call, so that a test does not keep a pointer across a new scan.
  TevoAdapter* adapter() {
    Addr a(0);
    return static_cast<TevoAdapter*>(lib->getSystem()->getObject(a));
  }
  // The object at a channel and device need not be a disk, as the tape at channel 2, device 5
  // shows, so its type is checked before the cast.
  TevoHardDrive* disk(int channel, int device) {
    RaidObject* o = adapter()->getObject(0, kUnset, kUnset, uint32_t(channel), uint32_t(device));
    return o && o->isInstanceOf("TevoHardDrive") ? static_cast<TevoHardDrive*>(o) : nullptr;
  }
  // Compares printed paths, in which each byte is hex without a leading zero: 01 20 prints as
  // "120", 01 02 as "12" and 01 10 00 as "1100". The simulator's paths keep the zeros.
  TevoBasicLogicalDrive* drive(const std::string& pathText) {
    FilterCollection all(adapter());
    all.apply("TevoBasicLogicalDrive", false);
    for (int i = 0; i < all.size(); ++i) {
      auto* ld = static_cast<TevoBasicLogicalDrive*>(all.elementAt(i));
      char text[128];
      if (LDPathUtils::sPrintPath(ld->getPath(), text, int(sizeof text)) == pathText) return ld;
    }
    return nullptr;
  }
  // A logical drive is named by the third part alone; disks use the fourth and fifth, channel and
  // device, and leave this one unset.
  Addr ldAddr(TevoBasicLogicalDrive* ld) { return Addr(0, kUnset, uint32_t(ld->getLogicalDriveID()), kUnset, kUnset); }
  // A copy of the simulator's log of changes, each a verb and a path in the order they arrived.
  // Reads do not appear here but do in requests().
  std::vector<std::string> actions() {
    return family().with([](std::vector<simtevo::TevoController>& cs) { return cs[0].actions; });
  }
  // Empties both logs. Tests call it after the scan, so that discovery's own requests do not
  // count.
  void clearLog() {
    family().clear_requests();
    family().with([](std::vector<simtevo::TevoController>& cs) {
      cs[0].actions.clear();
      return 0;
    });
  }
  // Empty when no unit has the path or the unit has no metadata, so tests check the size before
  // they index. A disk that joins an array is found under its member path from then on.
  std::vector<uint8_t> metadata(const std::string& path) {
    return family().with([&](std::vector<simtevo::TevoController>& cs) {
      for (auto& u : cs[0].units)
        if (u.path == path) return u.metadata;
      return std::vector<uint8_t>();
    });
  }
  // Does nothing when the path is unknown or the metadata too short. Setting a byte of 0120
  // changes what a read from the array returns.
  void setMetadataByte(const std::string& path, size_t at, uint8_t value) {
    family().with([&](std::vector<simtevo::TevoController>& cs) {
      for (auto& u : cs[0].units)
        if (u.path == path && u.metadata.size() > at) u.metadata[at] = value;
      return 0;
    });
  }
  // Lowest byte first, the order of the metadata: 204801 is stored as 01 20 03 00.
  void setMetadata32(const std::string& path, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) setMetadataByte(path, at + size_t(i), uint8_t(value >> (8 * i)));
  }
  // Makes a command with this opcode fail on one path. With the defaults the failure is used up by
  // one command, so a test can repeat the call and see it succeed.
  void fail(const std::string& pathHex, int opcode, unsigned after = 0, bool persistent = false) {
    simtevo::TevoFault f;
    f.path = pathHex;
    f.opcode = opcode;
    f.status = 2;
    f.after = after;
    f.persistent = persistent;
    family().add_fault(f);
  }
  // The actions whose text starts with what.
  std::vector<std::string> only(const std::string& what) {
    std::vector<std::string> out;
    for (const auto& a : actions())
      if (a.compare(0, what.size(), what) == 0) out.push_back(a);
    return out;
  }
  // True once a disk has been blocked, written with metadata or used in a definition. The match is
  // on the start of the text, so "unblock" does not count as "block".
  bool changed() { return !only("block").empty() || !only("write_metadata").empty() || !only("define").empty(); }

  // Owns the tree that adapter(), disk() and drive() point into; resetting it ends the life of
  // those pointers.
  std::unique_ptr<TevoLib> lib;
  std::string xml;
};

// Yields 0 when the bytes are not there, so short metadata fails a comparison and is not read past
// its end. The top byte is widened before the shift, since as an int it could overflow into the
// sign.
uint32_t tevoChgLe32(const std::vector<uint8_t>& v, size_t at) {
  return at + 4 <= v.size() ? uint32_t(v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24) : 0;
}
uint16_t tevoChgLe16(const std::vector<uint8_t>& v, size_t at) {
  return at + 2 <= v.size() ? uint16_t(v[at] | v[at + 1] << 8) : 0;
}

// A request the library accepts unless a test spoils it. Each pair in disks is a channel and a
// device, and every disk gives the same number of blocks from block 0.
LogicalDriveSpec tevoChgSpec(int level, int stripe, std::vector<std::pair<int, int>> disks, uint32_t blocks,
                             const char* name = "NewArray") {
  LogicalDriveSpec s;
  s.chunks.clear();
  memset(s.logicalName, 0, sizeof s.logicalName);
  // One byte less than the field is copied, so the zeroed last byte stays as terminator for a long
  // name.
  strncpy(s.logicalName, name, sizeof s.logicalName - 1);
  s.raidLevel = EnumRaidLevel(level);
  s.stripeSize = EnumStripeSize(stripe);
  s.readCache = 2;
  s.writeCache = 1;
  s.initMethod = 0;
  s.taskPriority = 1;
  for (auto& d : disks) s.addChunk(uint32_t(d.first), uint32_t(d.second), 0, blocks, 0, EnumChunkType(0));
  return s;
}

}  // namespace

// Each case gets a fresh controller and one bad request. Besides the three result values, the test
// checks that no disk was blocked, written or defined, so a refusal leaves nothing to undo.
TEST_F(TevoChanges, CreationRefusalsSendNothingToTheDisks) {
  struct Case {
    const char* what;
    json extra;
    int level, stripe;
    std::vector<std::pair<int, int>> disks;
    uint32_t blocks, blocks2;
    int ret, api;
    uint32_t unsignedReturn;
    bool asksNothing = false;  // refused on the request alone
  };
  std::vector<std::pair<int, int>> seventeen;
  // Seventeen free disks with ids 10 to 26. The case that uses them sets "raid0_members" to 32 and
  // still expects a refusal, as the metadata has sixteen member entries.
  json many = json::array();
  for (int i = 0; i < 17; ++i) {
    many.push_back(tevoChgDevice(0, 10 + i));
    seventeen.push_back({0, 10 + i});
  }
  // The last values of a case are the return, the API code and the unsigned return. For the stripe
  // of 128 the refused value itself comes back as the unsigned return.
  const std::vector<Case> cases = {
      {"no chunks", {}, 0, 64, {}, 1000, 1000, -2, 1, 0, true},
      {"chunks of unequal size", {}, 1, 1, {{0, 2}, {2, 3}}, 1000, 1001, -2, 12, 0},
      {"stripe 128", {}, 0, 128, {{0, 2}, {2, 3}}, 1000, 1000, -2, 11, 128},
      {"simple volumes at the limit",
       {{"function_bytes", {{"74", 1}}},
        {"logical_drives", json::array()},
        {"devices", {tevoChgDevice(0, 2), tevoChgDevice(0, 3, {{"ext", 1}})}}},
       15,
       1,
       {{0, 2}},
       1000,
       1000,
       -2,
       4,
       0},
      {"a tape", {}, 0, 64, {{2, 5}, {0, 2}}, 1000, 1000, -2, 5, 0},
      {"no such disk", {}, 0, 64, {{0, 99}}, 1000, 1000, -2, 5, 0},
      {"a member of an array", {}, 15, 1, {{0, 0}}, 1000, 1000, -2, 6, 0},
      {"a hot spare",
       {{"devices",
         {tevoChgDevice(0, 0), tevoChgDevice(2, 1), tevoChgDevice(0, 2, {{"unit", 7}, {"unique_id", 4294967295u}})}}},
       15,
       1,
       {{0, 2}},
       1000,
       1000,
       -2,
       6,
       0},
      {"a disk larger than its drive", {}, 15, 1, {{0, 2}}, 300000, 300000, -2, 7, 0},
      {"the same disk twice", {}, 0, 64, {{0, 2}, {0, 2}}, 1000, 1000, -2, 6, 0, true},
      {"seventeen chunks",
       {{"devices", many}, {"logical_drives", json::array()}, {"raid0_members", 32}},
       0,
       64,
       seventeen,
       1000,
       1000,
       -2,
       3,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scan(tevoChgController(tevoChgSas(c.extra)));
    LogicalDriveSpec spec = tevoChgSpec(c.level, c.stripe, c.disks, c.blocks);
    // Gives the second chunk its own size; it differs in a single case, 1000 against 1001 blocks,
    // where the mirror is refused with 12.
    if (spec.chunks.size() > 1) spec.chunks[1].numBlocks = c.blocks2;
    clearLog();
    Ret r = lib->createLogicalDrive(Addr(0), spec);
    EXPECT_EQ(r.getReturn(), c.ret);
    EXPECT_EQ(r.getAPIReturn(), c.api);
    EXPECT_EQ(r.getUnsignedReturn(), c.unsignedReturn);
    EXPECT_FALSE(changed()) << ::testing::PrintToString(actions());
    // These requests are wrong whatever the disks hold, so not even a read may go out.
    if (c.asksNothing) EXPECT_TRUE(requests().empty());
    lib.reset();
    // Ends the simulation so that the next case can start its own controller; the library has to
    // be gone by then.
    TearDown();
  }
}

TEST_F(TevoChanges, ADiskWithAnOperatingSystemRefusesCreationAndSpares) {
  scan(tevoChgController(tevoChgSas()));
  TevoHardDrive* d = disk(0, 6);
  ASSERT_TRUE(d);
  d->updateState(EnumPhysicalDeviceState(0));  // the scan marks such disks; the check stands alone
  clearLog();
  LogicalDriveSpec spec = tevoChgSpec(15, 1, {{0, 6}}, 1000);
  Ret r = TevoBasicLogicalDrive::createLogicalDrive(adapter(), Addr(), spec);
  EXPECT_EQ(r.getReturn(), -2);
  EXPECT_EQ(r.getAPIReturn(), 8);
  // The same code 8 is expected from both operations. createGlobalHotSpare tests the partition
  // before it blocks the disk, which is why the log must stay free of changes.
  r = d->createGlobalHotSpare();
  EXPECT_EQ(r.getReturn(), -2);
  EXPECT_EQ(r.getAPIReturn(), 8);
  EXPECT_FALSE(changed()) << ::testing::PrintToString(actions());
}

// Follows a creation from the request to the bytes on each disk, the order of firmware requests
// and the configuration read afterwards.
TEST_F(TevoChanges, ARaid0OfThreeWritesItsMetadataDefinesItAndTheNextScanShowsIt) {
  scan(tevoChgController(tevoChgSas()));
  clearLog();
  LogicalDriveSpec spec = tevoChgSpec(0, 64, {{0, 2}, {2, 3}, {0, 4}}, 100000);
  Ret r = lib->createLogicalDrive(Addr(0), spec);
  ASSERT_EQ(r.getReturn(), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The members now answer under the new array 011000.
    std::vector<uint8_t> md = metadata("011000" + std::string("0") + char('0' + i));
    ASSERT_GE(md.size(), kMd);
    EXPECT_EQ(std::string(md.begin(), md.begin() + 16), std::string("ZENDRIX ARRAY\0\0\0", 16));
    EXPECT_EQ(std::string(md.begin() + 20, md.begin() + 28), "NewArray");
    // The requested stripe of 64 is stored as 128, and for RAID 0 the redundancy stripe gets the
    // same value.
    EXPECT_EQ(tevoChgLe16(md, 70), 128);                                     // data stripe
    EXPECT_EQ(tevoChgLe16(md, 84), 128);                                     // redundancy stripe
    // Three chunks of 100000 blocks each.
    EXPECT_EQ(tevoChgLe32(md, 44), 300000u);                                 // total blocks
    EXPECT_EQ(tevoChgLe16(md, 60), i);                                       // member index
    EXPECT_EQ(tevoChgLe16(md, 62), 3);                                       // members
    EXPECT_EQ(tevoChgLe32(md, 40), uint32_t(sys->clock().now_ms() / 1000));  // timestamp
    EXPECT_EQ(md[75], 0x10);                                                 // priority 1
    // The end block of this disk's own entry: 100000 blocks from 0 end at 99999. For i = 2 the
    // offset is 92 + 40 + 12 = 144.
    EXPECT_EQ(tevoChgLe32(md, 92 + 20 * i + 12), 99999u);
  }
  // Every disk is blocked, but the definition is sent once, through the first disk, and the array
  // then answers as 011000.
  EXPECT_EQ(only("block"), (std::vector<std::string>{"block 0102", "block 0103", "block 0104"}));
  EXPECT_EQ(only("define"), (std::vector<std::string>{"define_ld 0102", "define_array 011000"}));
  EXPECT_EQ(only("cache"), (std::vector<std::string>{"cache 011000"}));
  // Initialisation method 0 asks for none, and a successful creation sends no unblock; unblocking
  // belongs to the failure path.
  EXPECT_TRUE(only("initialize").empty());
  EXPECT_TRUE(only("priority").empty());
  EXPECT_TRUE(only("unblock").empty());

  // Reads the configuration anew, so the array must be found from what the controller now reports.
  std::string again = config();
  EXPECT_NE(again.find("LDPath =\"1100\""), std::string::npos) << again;
  EXPECT_NE(again.find("name =\"NewArray\""), std::string::npos);
}

// A cache request depends on both sides: write cache 3 sends none, and neither does an adapter
// whose function byte 64 is 0, even though the request asks for mode 2.
TEST_F(TevoChanges, CacheAndInitialisationFollowTheRequestAndTheAdapter) {
  struct Case {
    const char* what;
    json extra;
    int writeCache, initMethod;
    std::vector<std::string> cache, init;
  };
  const std::vector<Case> cases = {
      {"write cache 3", {}, 3, 0, {}, {}},
      {"no cache feature", {{"function_bytes", {{"64", 0}}}}, 2, 0, {}, {}},
      {"write cache 4 and a quick init", {}, 4, 1, {"cache 011000"}, {"initialize 011000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scan(tevoChgController(tevoChgSas(c.extra)));
    clearLog();
    LogicalDriveSpec spec = tevoChgSpec(1, 64, {{0, 2}, {2, 3}}, 100000);
    spec.writeCache = c.writeCache;
    spec.initMethod = c.initMethod;
    Ret r = lib->createLogicalDrive(Addr(0), spec);
    EXPECT_EQ(r.getReturn(), 0);
    // The metadata below holds 0 and 2 for the stripes although 64 was asked for, so the
    // adjustment for a mirror must be made without touching the caller's specification.
    EXPECT_EQ(int(spec.stripeSize), 64);  // the caller's request is left alone
    EXPECT_EQ(only("cache"), c.cache);
    EXPECT_EQ(only("initialize"), c.init);
    std::vector<uint8_t> md = metadata("01100000");
    EXPECT_EQ(tevoChgLe16(md, 70), 0);  // a mirror keeps no data stripe
    EXPECT_EQ(tevoChgLe16(md, 84), 2);
    lib.reset();
    TearDown();
  }
}

// A creation stopped halfway must lift every block it set, whether or not the disk was written.
// Metadata already written is not taken back: the first two disks keep theirs and the third has
// none.
TEST_F(TevoChanges, AFailedMetadataWriteUnblocksEveryMemberAndKeepsTheEarlierCopies) {
  scan(tevoChgController(tevoChgSas()));
  // The third disk in order, so that two writes succeed before this one fails; the step number 20
  // then marks the metadata stage.
  fail("0104", 0x99);
  clearLog();
  LogicalDriveSpec spec = tevoChgSpec(0, 32, {{0, 2}, {2, 3}, {0, 4}}, 100000);
  Ret r = lib->createLogicalDrive(Addr(0), spec);
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(r.getUnsignedReturn(), 20u);
  EXPECT_EQ(only("unblock"), (std::vector<std::string>{"unblock 0102", "unblock 0103", "unblock 0104"}));
  EXPECT_TRUE(only("define").empty());
  for (const char* p : {"0102", "0103"}) {
    std::vector<uint8_t> md = metadata(p);
    ASSERT_GE(md.size(), 16u) << p;
    EXPECT_EQ(std::string(md.begin(), md.begin() + 13), "ZENDRIX ARRAY") << p;
  }
  EXPECT_EQ(metadata("0104"), std::vector<uint8_t>());

  // A failing define and a failing cache request undo the blocks as well.
  for (int op : {0x55, 0x4C}) {
    SCOPED_TRACE(op);
    // The two requests go to different places: the definition to the first member, the cache
    // request to the new array, which exists by then. A failed definition reports step 30, a
    // failed cache request 0.
    fail(op == 0x55 ? "0102" : "011000", op);
    clearLog();
    spec = tevoChgSpec(1, 1, {{0, 2}, {2, 3}}, 100000);
    r = lib->createLogicalDrive(Addr(0), spec);
    EXPECT_EQ(r.getReturn(), -5);
    EXPECT_EQ(r.getUnsignedReturn(), op == 0x55 ? 30u : 0u);
    EXPECT_EQ(only("unblock"), (std::vector<std::string>{"unblock 0102", "unblock 0103"}));
  }
}

TEST_F(TevoChanges, RandomArrayIdsAreDrawnAgainUntilUnusedAndNeitherZeroNorAllOnes) {
  scan(tevoChgController(tevoChgSas()));
  // Static because the replacement for rand is a plain function pointer, and a lambda that
  // captures could not be converted to one.
  static std::vector<int> draws;
  // 7 x 11 = 77 is the mirror's id, then 0, then all ones, then 6 x 7.
  draws = {7, 11, 0, 5, 65535, 65537, 6, 7};
  // The seam is shared by the whole process, so the earlier function is kept and put back before
  // the checks.
  void* previous = hwio::get("rand");
  hwio::set_fn(
      "rand", +[]() -> int {
        // Two draws are multiplied into one id, and 65535 x 65537 is 4294967295. Once the list is
        // used up every draw is 1, so a further attempt would give id 1 and fail the check for 42.
        if (draws.empty()) return 1;
        int v = draws.front();
        draws.erase(draws.begin());
        return v;
      });
  LogicalDriveSpec spec = tevoChgSpec(15, 1, {{0, 2}}, 1000);
  EXPECT_EQ(lib->createLogicalDrive(Addr(0), spec).getReturn(), 0);
  hwio::set("rand", previous);
  EXPECT_EQ(tevoChgLe32(metadata("0102"), 36), 42u);
  EXPECT_EQ(only("single"), (std::vector<std::string>{"single 0102"}));
}

// Checks how a function code, a flag and two counters become a task type, a state and a
// percentage.
TEST_F(TevoChanges, ProgressFromTheFunctionPage) {
  struct Case {
    const char* what;
    int function;
    uint32_t end, current;
    uint8_t flags;
    int state, type, percent;
  };
  // The percentage is current * 100 / end, rounded down: 1 of 3 gives 33. An end of 0 gives 0, not
  // a division by zero. An unknown function has state and type 0, but its percentage is still
  // worked out.
  const std::vector<Case> cases = {
      {"a quarter", 2, 200, 50, 0, 2, 6, 25},     {"a third", 3, 3, 1, 0, 2, 1, 33},
      {"no end", 4, 0, 50, 0, 2, 2, 0},           {"check with flag", 1, 100, 10, 1, 2, 4, 10},
      {"check without", 1, 100, 10, 0, 2, 5, 10}, {"unknown function", 7, 100, 10, 0, 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json task = {
        {"path", "0120"}, {"function", c.function}, {"end", c.end}, {"current", c.current}, {"priority", 0x40}};
    scan(tevoChgController(tevoChgSas(), {{"tasks", {task}}}));
    // Function 1 stands for two task types, and this metadata byte decides: with 1 the type is 4,
    // with 0 it is 5.
    setMetadataByte("0120", 19, c.flags);
    Progress p;
    EXPECT_EQ(drive("120")->getProgress(p).getReturn(), 0);
    EXPECT_EQ(int(p.getStatus()), c.state);
    EXPECT_EQ(int(p.getType()), c.type);
    EXPECT_EQ(int(p.getPercent()), c.percent);
    EXPECT_EQ(int(p.getPriority()), 0);
    lib.reset();
    TearDown();
  }
}

// A sticky task survives the abort request, so the library polls until it gives up. The clock is
// simulated, and the test takes no real time for it.
TEST_F(TevoChanges, AbortPollsOnTheSimulatedClock) {
  json sticky = {{"path", "0120"}, {"function", 2}, {"end", 100}, {"sticky", true}};
  scan(tevoChgController(tevoChgSas(), {{"tasks", {sticky}}}));
  TevoBasicLogicalDrive* ld = drive("120");
  ASSERT_TRUE(ld);
  int64_t before = sys->clock().now_ms();
  unsigned long sleeps = hwio::call_count("sleep_ms");
  // Thirty waits of one second make up the 30000 ms, after which the call returns -7.
  EXPECT_EQ(lib->abortTask(ldAddr(ld), 1).getReturn(), -7);
  EXPECT_EQ(hwio::call_count("sleep_ms") - sleeps, 30u);
  EXPECT_EQ(sys->clock().now_ms() - before, 30000);
  // A task the abort ends: no wait at all.
  family().with([](std::vector<simtevo::TevoController>& cs) { return cs[0].tasks["0120"].sticky = false; });
  sleeps = hwio::call_count("sleep_ms");
  // The task number 99 belongs to nothing set up here; the abort goes by the drive's address and
  // succeeds.
  EXPECT_EQ(lib->abortTask(ldAddr(ld), 99).getReturn(), 0);
  EXPECT_EQ(hwio::call_count("sleep_ms") - sleeps, 0u);
  // A poll that fails.
  family().with([](std::vector<simtevo::TevoController>& cs) {
    // The first task has ended, so a new sticky one is needed for the abort to have something to
    // poll.
    simtevo::TevoTask t;
    t.function = 2;
    t.sticky = true;
    cs[0].tasks["0120"] = t;
    return 0;
  });
  // Fails the query for the task's progress, not the abort: the call ends with -9, while a refused
  // abort request gives -5.
  fail("0120", 0x5A);
  EXPECT_EQ(lib->abortTask(ldAddr(ld), 0).getReturn(), -9);
  // A refused abort request.
  fail("0120", 0x17);
  EXPECT_EQ(lib->abortTask(ldAddr(ld), 0).getReturn(), -5);
}

// A rename rewrites the members' metadata, so it is refused while a rebuild runs. With
// "per_second" at 0 the task makes no progress and cannot end during the test.
TEST_F(TevoChanges, RenamingDuringARebuildIsRefusedAndOtherwiseReachesMembersAndModel) {
  json rebuild = {{"path", "0120"}, {"function", 2}, {"end", 100}, {"per_second", 0}};
  scan(tevoChgController(tevoChgSas(), {{"tasks", {rebuild}}}));
  TevoBasicLogicalDrive* ld = drive("120");
  ASSERT_TRUE(ld);
  clearLog();
  Ret r = lib->setLogicalDriveName(ldAddr(ld), "Renamed");
  EXPECT_EQ(r.getReturn(), -2);
  EXPECT_EQ(r.getAPIReturn(), 10);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);  // the function page and the array metadata
  EXPECT_TRUE(actions().empty());

  // Removes the task on the simulator's side; the library has to ask again to notice.
  family().with([](std::vector<simtevo::TevoController>& cs) { return cs[0].tasks.erase("0120"); });
  clearLog();
  // Twenty letters are cut to the sixteen the metadata has room for, bytes 20 to 35, with no
  // terminator stored. The model's name is cut in the same way.
  r = lib->setLogicalDriveName(ldAddr(ld), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.getReturn(), 0);
  EXPECT_STREQ(ld->getName(), "ABCDEFGHIJKLMNOP");
  for (const char* p : {"012000", "012001"}) {
    std::vector<uint8_t> md = metadata(p);
    ASSERT_GE(md.size(), 36u);
    EXPECT_EQ(std::string(md.begin() + 20, md.begin() + 36), "ABCDEFGHIJKLMNOP") << p;
  }
  // The block and unblock go to the array, the writes to each member between them.
  EXPECT_EQ(actions(),
            (std::vector<std::string>{"block 0120", "write_metadata 012000", "write_metadata 012001", "unblock 0120"}));
}

// Runs the smaller operations one after the other on the same mirror, whose status 2 shows in the
// model as state 3. The action list in the middle checks their order as a whole.
TEST_F(TevoChanges, StateBootableCachePriorityVerifyAndInitialise) {
  scan(tevoChgController(tevoChgSas({}, {tevoChgMember(0), tevoChgMember(1)}, 2)));
  TevoBasicLogicalDrive* ld = drive("120");
  ASSERT_TRUE(ld);
  ASSERT_EQ(int(ld->getState()), 3);
  Addr a = ldAddr(ld);
  clearLog();
  // Neither state change may reach the controller: the list below starts with the bootable
  // request.
  EXPECT_EQ(lib->setLogicalDriveState(a, EnumLogicalDeviceState(2)).getReturn(), -2);
  EXPECT_EQ(lib->setLogicalDriveState(a, EnumLogicalDeviceState(1)).getReturn(), -1);
  EXPECT_EQ(lib->setLogicalDriveBootable(a, true).getReturn(), 0);
  EXPECT_EQ(lib->setLogicalDriveCache(a, EnumLogicalDriveCacheMode(0), EnumLogicalDriveCacheMode(2)).getReturn(), 0);
  EXPECT_EQ(lib->synchronizeLogicalDrive(a, false).getReturn(), 0);
  // No task with the number 12345 was ever handed out; the priority is still set for the task
  // running on the drive.
  EXPECT_EQ(lib->setTaskPriority(a, 12345, EnumPriorityLevel(0)).getReturn(), 0);
  Progress p;
  EXPECT_EQ(ld->getProgress(p).getReturn(), 0);
  EXPECT_EQ(int(p.getType()), 5);  // the verification runs
  EXPECT_EQ(int(p.getPriority()), 0);
  // Starts while the verification is still running. The expected list shows a block before it, no
  // unblock on success, and its own priority request afterwards.
  EXPECT_EQ(lib->initializeLogicalDrive(a, EnumInitMethod(1), EnumPriorityLevel(2)).getReturn(), 0);
  EXPECT_EQ(actions(), (std::vector<std::string>{"bootable 0120", "cache 0120", "verify 0120", "priority 0120",
                                                 "block 0120", "initialize 0120", "priority 0120"}));
  // The initialisation moves with the clock: 100 points a second of 1000.
  sys->clock().advance_ms(3000);
  EXPECT_EQ(ld->getProgress(p).getReturn(), 0);
  EXPECT_EQ(int(p.getType()), 1);
  EXPECT_EQ(p.getPercent(), 30u);
  // A refused initialisation lifts its block again.
  fail("0120", 0xBF);
  clearLog();
  EXPECT_EQ(lib->initializeLogicalDrive(a, EnumInitMethod(1), EnumPriorityLevel(2)).getReturn(), -5);
  EXPECT_EQ(actions(), (std::vector<std::string>{"block 0120", "unblock 0120"}));
}

// Deletes a simple volume and then a mirror with a running task, which fails at first and succeeds
// on the second try. The "ext" flag is what makes the disk at channel 0, device 2 a simple volume.
TEST_F(TevoChanges, DeletionWipesMembersAndForgetsTheId) {
  json fw = tevoChgSas({{"devices", {tevoChgDevice(0, 0), tevoChgDevice(2, 1), tevoChgDevice(0, 2, {{"ext", 1}})}}});
  json busy = {{"path", "0120"}, {"function", 1}, {"end", 100}, {"per_second", 0}};
  scan(tevoChgController(fw, {{"tasks", {busy}}}));
  TevoBasicLogicalDrive* single = drive("12");
  ASSERT_TRUE(single);
  ASSERT_EQ(int(single->getRaidLevel()), 15);
  clearLog();
  EXPECT_EQ(lib->deleteLogicalDrive(ldAddr(single)).getReturn(), 0);
  EXPECT_EQ(actions(), (std::vector<std::string>{"block 0102", "write_metadata 0102", "write 0102", "release 0102"}));
  // A simple volume has no background task to stop, so its deletion must not ask for progress.
  for (const auto& r : requests()) EXPECT_NE(r.cdb[0], 0x5A) << "no progress query";

  TevoBasicLogicalDrive* mirror = drive("120");
  ASSERT_TRUE(mirror);
  // Looks in the adapter's static list, where paths are in printed form. The id must stay there as
  // long as the deletion has not gone through.
  auto registered = [&](const char* path) {
    for (const auto& e : TevoAdapter::persistentLogicalDriveIDs)
      if (e.path == path) return true;
    return false;
  };
  ASSERT_TRUE(registered("120"));
  fail("0120", 0xBB);
  clearLog();
  // The failed attempt has already aborted the task, but it lifts the block and keeps the
  // registered id, so the drive remains usable and the call can be repeated.
  EXPECT_EQ(lib->deleteLogicalDrive(ldAddr(mirror)).getReturn(), -5);
  EXPECT_TRUE(registered("120"));
  EXPECT_EQ(only("abort"), (std::vector<std::string>{"abort 0120"}));
  EXPECT_EQ(only("unblock"), (std::vector<std::string>{"unblock 0120"}));
  clearLog();
  EXPECT_EQ(lib->deleteLogicalDrive(ldAddr(mirror)).getReturn(), 0);
  EXPECT_FALSE(registered("120"));
  // No abort this time, as the task ended in the first attempt. Each member loses its metadata and
  // is written once more before the array itself is deleted.
  EXPECT_EQ(actions(), (std::vector<std::string>{"block 0120", "cache 0120", "write_metadata 012000", "write 012000",
                                                 "write_metadata 012001", "write 012001", "delete 0120"}));
  // Wiped means filled with zeros at the same length, not removed.
  EXPECT_EQ(metadata("012000"), std::vector<uint8_t>(metadata("012000").size(), 0));
  EXPECT_EQ(config().find("LDPath =\"120\""), std::string::npos);
}

// Three disks carry the all-ones id and fill the limit of 3. The disk at device 6 is also a spare,
// but of array 77, and does not count.
TEST_F(TevoChanges, GlobalSparesStopAtTheLimit) {
  json spare = {{"unit", 7}, {"unique_id", 4294967295u}};
  json fw = tevoChgSas(
      {{"spares_in_pool", 3},
       {"devices",
        {tevoChgDevice(0, 0), tevoChgDevice(2, 1), tevoChgDevice(0, 2, spare), tevoChgDevice(0, 3, spare),
         tevoChgDevice(0, 4, spare), tevoChgDevice(0, 5), tevoChgDevice(0, 6, {{"unit", 7}, {"unique_id", 77}})}}});
  scan(tevoChgController(fw));
  clearLog();
  EXPECT_EQ(lib->createGlobalSpare(Addr(0, kUnset, kUnset, 0, 5)).getReturn(), -8);
  // The limit is checked on the model alone, before any request.
  EXPECT_TRUE(requests().empty());
  // One fewer and the spare is made: its metadata first, then the request.
  TevoHardDrive* d = disk(0, 4);
  ASSERT_TRUE(d);
  // Changes the model and not the controller: the count looks at the model's state, so it falls
  // from three to two.
  d->updateState(EnumPhysicalDeviceState(0));
  EXPECT_EQ(lib->createGlobalSpare(Addr(0, kUnset, kUnset, 0, 5)).getReturn(), 0);
  EXPECT_EQ(actions(), (std::vector<std::string>{"block 0105", "write_metadata 0105", "create_spare 0105"}));
  std::vector<uint8_t> md = metadata("0105");
  EXPECT_EQ(std::string(md.begin(), md.begin() + 16), std::string("ZENDRIX ARRAY\0\0\0", 16));
  EXPECT_EQ(std::string(md.begin() + 20, md.begin() + 36), std::string("GlobalSpare\0\0\0\0\0", 16));
  // The spare flag, followed by the all-ones array id that marks a spare as global and the end
  // block of entry 0, which for a spare is the disk's full size.
  EXPECT_EQ(md[18], 1);
  EXPECT_EQ(tevoChgLe32(md, 36), 0xFFFFFFFFu);
  EXPECT_EQ(tevoChgLe32(md, 92 + 12), 204800u);
}

// The zeroed metadata goes through the logical path for some channel types and the physical path
// for others, while the delete request takes the logical path for all four.
TEST_F(TevoChanges, DeletedGlobalSparesAreClearedThroughTheChannelsPath) {
  struct Case {
    int interface;
    bool logical;
  };
  for (const Case& c : {Case{5, true}, Case{8, true}, Case{1, false}, Case{7, false}}) {
    SCOPED_TRACE(c.interface);
    json fw = {{"adapter", {{"interface", c.interface}}},
               {"devices", {tevoChgDevice(0, 3, {{"unit", 7}, {"unique_id", 4294967295u}})}}};
    scan(tevoChgController(fw));
    FilterCollection all(adapter());
    all.apply("TevoHardDrive", false);
    ASSERT_EQ(all.size(), 1);
    auto* d = static_cast<TevoHardDrive*>(all.elementAt(0));
    // Gives the disk a logical path unlike its physical one, so that the log shows which of the
    // two was used.
    d->setLogicalPath(tevoPath({0x01, 0x77}));
    // The simulator needs a unit that answers at the invented path, or the requests sent there
    // would have no target.
    family().with([](std::vector<simtevo::TevoController>& cs) {
      simtevo::TevoUnit u;
      u.path = "0177";
      cs[0].units.push_back(u);
      return 0;
    });
    std::string physical = simtevo::to_hex(d->getPhysicalPath().path, d->getPhysicalPath().count);
    clearLog();
    // Setting a global spare to state 0 is how its deletion is asked for here.
    EXPECT_EQ(d->setState(EnumPhysicalDeviceState(0)).getReturn(), 0);
    EXPECT_EQ(actions(), (std::vector<std::string>{"write_metadata " + (c.logical ? std::string("0177") : physical),
                                                   "delete_spare 0177"}));
    lib.reset();
    TearDown();
  }
}

// Entry 1 has failed already, so its disk is skipped: one member and the spare are written. The
// second half covers two refusals that depend on the array's metadata.
TEST_F(TevoChanges, AnAssignedSpareRewritesTheArrayMetadata) {
  scan(tevoChgController(tevoChgSas({}, {tevoChgMember(0), tevoChgMember(1, 1)}, 2)));
  TevoBasicLogicalDrive* ld = drive("120");
  ASSERT_TRUE(ld);
  clearLog();
  AddrCollection lds;
  lds.addAddr(ldAddr(ld));
  ASSERT_EQ(lib->createDedicatedSpare(Addr(0, kUnset, kUnset, 0, 2), lds).getReturn(), 0);
  EXPECT_EQ(actions(), (std::vector<std::string>{"block 0102", "write_metadata 012000", "write_metadata 0102",
                                                 "create_spare 0102"}));
  std::vector<uint8_t> member = metadata("012000"), spare = metadata("0102");
  EXPECT_EQ(tevoChgLe16(member, 60), 0);
  EXPECT_EQ(member[74], 1);                         // spare count
  EXPECT_EQ(tevoChgLe16(member, 92 + 20), 1);       // entry 1: failed
  // Entry 2 starts at 92 + 40 and its device is 18 bytes further on; with two members it is the
  // first entry after them.
  EXPECT_EQ(tevoChgLe16(member, 92 + 40 + 18), 2);  // entry 2: the spare's device
  // The spare's own copy has the index after the last member and the spare flag; apart from that
  // it is the members' record.
  EXPECT_EQ(tevoChgLe16(spare, 60), 2);
  EXPECT_EQ(spare[18], 1);
  auto reqs = requests();
  ASSERT_FALSE(reqs.empty());
  // The create request is the last one sent, and the record in it must match the spare's metadata
  // byte for byte.
  const std::vector<uint8_t>& sent = reqs.back().data_out;
  ASSERT_GE(sent.size(), kMd);
  ASSERT_GE(spare.size(), kMd);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + long(kMd), spare.begin()));

  // An array whose metadata already has the spare flag.
  setMetadataByte("0120", 18, 1);
  clearLog();
  Ret r = lib->createDedicatedSpare(Addr(0, kUnset, kUnset, 2, 3), lds);
  EXPECT_EQ(r.getReturn(), -2);
  EXPECT_EQ(r.getAPIReturn(), 15);
  EXPECT_TRUE(actions().empty());
  // Metadata claiming sixteen members leaves no entry for a spare.
  setMetadataByte("0120", 18, 0);
  // With a count of 16 the spare would need entry 16, but the last one is 15.
  setMetadataByte("0120", 62, 16);
  r = lib->createDedicatedSpare(Addr(0, kUnset, kUnset, 2, 3), lds);
  EXPECT_EQ(r.getReturn(), -2);
  EXPECT_EQ(r.getAPIReturn(), 5);
  EXPECT_TRUE(actions().empty());
}

// The disk reports array 77, so the mirror is found, but its own metadata names another array. The
// call has to believe the metadata and stop before sending anything that changes the spare.
TEST_F(TevoChanges, AnAssignedSpareOfAnotherArrayIsNotDeleted) {
  json fw = tevoChgSas(
      {{"devices", {tevoChgDevice(0, 0), tevoChgDevice(2, 1), tevoChgDevice(0, 2, {{"unit", 7}, {"unique_id", 77}})}}});
  scan(tevoChgController(fw));
  // A spare count of 1 gets the call past the first check, and the flag set at byte 18 of the
  // disk's metadata past the second; id 78 against 77 then fails the third, hence the unsigned
  // return 3.
  setMetadataByte("0120", 74, 1);
  family().with([](std::vector<simtevo::TevoController>& cs) {
    for (auto& u : cs[0].units)
      if (u.path == "0102") {
        u.metadata.assign(kMd, 0);
        u.metadata[18] = 1;
        u.metadata[36] = 78;
      }
    return 0;
  });
  clearLog();
  Ret r = lib->deleteSpare(Addr(0, kUnset, kUnset, 0, 2));
  EXPECT_EQ(r.getReturn(), -2);
  EXPECT_EQ(r.getAPIReturn(), 16);
  EXPECT_EQ(r.getUnsignedReturn(), 3u);
  EXPECT_EQ(requests().size(), 2u);  // the two metadata reads
}

namespace {
// A three-member array 0120 of devices 0 to 2 whose entry 1 has stored state
// 2, an assigned spare (device 3) and a global one (device 4).
json tevoChgDegraded(json extra = json::object(),
                     json members = {tevoChgMember(0), tevoChgMember(1, 2), tevoChgMember(2)}) {
  json fw = {
      {"adapter", {{"interface", 5}}},
      {"devices",
       {tevoChgDevice(0, 0), tevoChgDevice(2, 1), tevoChgDevice(0, 2),
        tevoChgDevice(2, 3, {{"unit", 7}, {"unique_id", 77}}),
        tevoChgDevice(0, 4, {{"unit", 7}, {"unique_id", 4294967295u}})}},
      {"logical_drives", {{{"access", 2}, {"status", 2}, {"unique_id", 77}, {"array_id", 77}, {"members", members}}}}};
  if (extra.is_object()) fw.update(extra);
  return fw;
}
}  // namespace

// Follows an activation through the adapter, which has an assigned and a global spare to choose
// from and must take the assigned one, 0103.
TEST_F(TevoChanges, ActivationPutsTheAssignedSpareInTheFailedPlaceAndRebuilds) {
  // Function byte 58 at 0 means the controller does not rebuild by itself, so the library has to
  // act.
  scan(tevoChgController(tevoChgDegraded({{"function_bytes", {{"58", 0}}}})));
  clearLog();
  ASSERT_EQ(adapter()->activateSpares().getReturn(), 0);
  // The failed entry 1 is the member path 012001. The spare is written under its own path 0103,
  // between the members before and after it, because the writes follow the order of the entries.
  EXPECT_EQ(actions(), (std::vector<std::string>{"change_drive 012001", "write_metadata 012000", "write_metadata 0103",
                                                 "write_metadata 012002", "recreate 012001"}));
  auto reqs = requests();
  auto change = std::find_if(reqs.begin(), reqs.end(), [](const simtevo::TevoRequest& r) {
    return !r.cdb.empty() && r.cdb[0] == 0xBD && r.cdb[1] == 0;
  });
  ASSERT_NE(change, reqs.end());
  ASSERT_GE(change->data_out.size(), 60u);
  // The path of the new disk follows a 4-byte start, and the last block is at 56: the healthy
  // entry runs from 0 to 204799, and the difference is sent.
  EXPECT_EQ(simtevo::to_hex(change->data_out.data() + 4, 2), "0103");
  EXPECT_EQ(tevoChgLe32(change->data_out, 56), 204799u);
  std::vector<uint8_t> spare = metadata("0103");
  // The spare now has the failed member's index 1, and entry 1 names device 3 while its state
  // stays 1 until the rebuild is done.
  EXPECT_EQ(tevoChgLe16(spare, 60), 1);
  EXPECT_EQ(tevoChgLe16(spare, 92 + 20), 1);
  EXPECT_EQ(tevoChgLe16(spare, 92 + 20 + 18), 3);
  // The rebuild runs on the simulated clock.
  Progress p;
  ASSERT_EQ(drive("120")->getProgress(p).getReturn(), 0);
  EXPECT_EQ(int(p.getType()), 6);
  EXPECT_EQ(p.getPercent(), 0u);
  // Five seconds bring the rebuild to half: the simulator moves it by a tenth each second.
  sys->clock().advance_ms(5000);
  ASSERT_EQ(drive("120")->getProgress(p).getReturn(), 0);
  EXPECT_EQ(p.getPercent(), 50u);
}

// Calls the spare directly, so the checks inside activateHotSpare are what is tested. No refusal
// may leave an action behind.
TEST_F(TevoChanges, ActivationRefusals) {
  struct Case {
    const char* what;
    json members;
    uint32_t endBlock;
    int api;
  };
  // In the case without a healthy entry exactly one member has failed, so the count alone would
  // pass; it is refused because no extent is left to compare the spare with.
  const std::vector<Case> cases = {
      {"two failed", json::array({tevoChgMember(0), tevoChgMember(1, 2), tevoChgMember(2, 1)}), 0, 17},
      {"none failed", json::array({tevoChgMember(0), tevoChgMember(1), tevoChgMember(2)}), 0, 17},
      {"no healthy entry", json::array({tevoChgMember(1, 2)}), 0, 17},
      {"one block short", json::array({tevoChgMember(0), tevoChgMember(1, 2), tevoChgMember(2)}), 204801, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scan(tevoChgController(tevoChgDegraded({}, c.members)));
    TevoHardDrive* spare = disk(2, 3);
    // Offset 92 + 40 + 12 is the end block of entry 2. That is the entry to change, since the last
    // healthy one sets the length.
    ASSERT_TRUE(spare);
    // The healthy entry's extent: the spare's 204800 blocks fit 204800, not 204801.
    if (c.endBlock) setMetadata32("0120", 92 + 40 + 12, c.endBlock);
    clearLog();
    Ret r = spare->activateHotSpare(drive("120"));
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), c.api);
    EXPECT_TRUE(actions().empty());
    lib.reset();
    TearDown();
  }
  // Exactly the spare's size is accepted.
  scan(tevoChgController(tevoChgDegraded()));
  setMetadata32("0120", 92 + 40 + 12, 204800);
  EXPECT_EQ(disk(2, 3)->activateHotSpare(drive("120")).getReturn(), 0);
}

// Housekeeping may act when the controller leaves rebuilds to the library and the array is idle.
// Each of the two conditions is broken once.
TEST_F(TevoChanges, HousekeepingActivatesOnlyWithoutAutomaticRebuildAndWithoutARunningTask) {
  struct Case {
    const char* what;
    json extra, controllerExtra;
    bool activates;
  };
  // A task that makes no progress, so it is still running when the clock has moved on by 20
  // seconds.
  json running = {{"path", "0120"}, {"function", 1}, {"end", 100}, {"per_second", 0}};
  const std::vector<Case> cases = {
      {"no automatic rebuild", {{"function_bytes", {{"58", 0}}}}, json::object(), true},
      {"the controller rebuilds itself", json::object(), json::object(), false},
      {"a task runs", {{"function_bytes", {{"58", 0}}}}, {{"tasks", {running}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scan(tevoChgController(tevoChgDegraded(c.extra), c.controllerExtra));
    sys->clock().advance_ms(20000);
    clearLog();
    adapter()->doHousekeepingActions();
    // The exchange request is the first step of an activation, so its presence or absence tells
    // whether one was started.
    EXPECT_EQ(only("change_drive").size(), c.activates ? 1u : 0u);
    lib.reset();
    TearDown();
  }
}

namespace {
// The 1024-byte header of an image: the signature, the value 0x0400 at 4, equal to the header's
// own length, and the record count at 12. Just the low byte of the count is set, enough for up to
// 255 records.
std::vector<uint8_t> tevoChgImage(uint32_t count) {
  std::vector<uint8_t> image(1024, 0);
  memcpy(image.data(), "TEVO", 4);
  image[4] = 0x00, image[5] = 0x04, image[8] = 1, image[12] = uint8_t(count);
  return image;
}

// Appends one record: kind at 0, metadata length at 8, twenty address slots from 12, path length
// at 96, the path from 100 and the metadata from 148. The path thus has room for 48 bytes.
void tevoChgRecord(std::vector<uint8_t>& image, uint32_t kind, uint32_t slot0, std::vector<uint8_t> path,
                   std::vector<uint8_t> md) {
  // Positions are kept as offsets from the old end, because the resize may move the bytes. With
  // 448 bytes of metadata a record takes 596.
  size_t at = image.size();
  image.resize(at + 148 + md.size(), 0);
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + off + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, kind);
  put(4, 52);
  put(8, uint32_t(md.size()));
  // Slot 0 takes the given value and the other nineteen are marked as not given.
  for (int i = 0; i < 20; ++i) put(12 + 4 * size_t(i), i == 0 ? slot0 : 0x7FFFFFFF);
  image[at + 96] = uint8_t(path.size());
  std::copy(path.begin(), path.end(), image.begin() + long(at + 100));
  std::copy(md.begin(), md.end(), image.begin() + long(at + 148));
}
}  // namespace

// Saves a configuration into a buffer with room to spare and then into one a single byte too
// short.
TEST_F(TevoChanges, TheImageOfASasControllerAndItsBuffer) {
  scan(tevoChgController(tevoChgSas()));
  Buffer big(8192);
  ASSERT_EQ(lib->getControllerConfiguration(Addr(0), big).getReturn(), 0);
  std::vector<uint8_t> image(big.getAddr(), big.getAddr() + 1024 + 596);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "TEVO");
  EXPECT_EQ(tevoChgLe32(image, 12), 1u);            // the mirror
  EXPECT_EQ(tevoChgLe32(image, 16), 1024u + 596u);  // 148 + 448
  EXPECT_EQ(tevoChgLe32(image, 1024), 1u);
  EXPECT_EQ(tevoChgLe32(image, 1024 + 12), 4u);  // member 0 is a SAS disk
  // Offset 20 is address slot 2, one of those left unset.
  EXPECT_EQ(tevoChgLe32(image, 1024 + 20), 0x7FFFFFFFu);
  EXPECT_EQ(std::string(image.begin() + 1024 + 148, image.begin() + 1024 + 161), "ZENDRIX ARRAY");

  // The 0xAB filling shows whether a refused call wrote anything: all 1619 bytes must still hold
  // it.
  Buffer shorter(1024 + 595);
  memset(shorter.getAddr(), 0xAB, shorter.getSize());
  EXPECT_EQ(lib->getControllerConfiguration(Addr(0), shorter).getReturn(), -3);
  EXPECT_EQ(std::count(shorter.getAddr(), shorter.getAddr() + shorter.getSize(), 0xAB), 1024 + 595);
}

TEST_F(TevoChanges, RestoringImages) {
  // Parallel SCSI: disks at 00000000<id>.
  json scsi = {{"adapter", {{"interface", 1}}}, {"devices", {tevoChgDevice(0, 0), tevoChgDevice(0, 1)}}};
  scan(tevoChgController(scsi));
  std::vector<uint8_t> md(kMd, 0x5C);
  std::vector<uint8_t> image = tevoChgImage(2);
  // No disk answers at this path. The record is passed over without an error, so the call returns
  // 0 and the log shows one write, that of the second record.
  tevoChgRecord(image, 0, 0x7FFFFFFF, {0, 0, 0, 0, 9}, md);
  FilterCollection all(adapter());
  all.apply("TevoHardDrive", false);
  ASSERT_EQ(all.size(), 2);
  _LDTree p = static_cast<TevoHardDrive*>(all.elementAt(1))->getPhysicalPath();
  tevoChgRecord(image, 0, 0x7FFFFFFF, std::vector<uint8_t>(p.path, p.path + p.count), md);
  clearLog();
  EXPECT_EQ(
      lib->setControllerConfiguration(Addr(0), EnumConfigurationSource(2), Buffer(uint32_t(image.size()), image.data()))
          .getReturn(),
      0);
  std::vector<uint8_t> written = metadata(simtevo::to_hex(p.path, p.count));
  ASSERT_GE(written.size(), kMd);
  EXPECT_TRUE(std::equal(md.begin(), md.end(), written.begin()));
  EXPECT_EQ(only("write_metadata").size(), 1u);

  // Bad images: nothing applied.
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
    int ret, api;
  };
  std::vector<uint8_t> past = image;
  // One byte less than the last record claims.
  past.resize(past.size() - 1);
  std::vector<uint8_t> wrongLength = image;
  // The true length 448 is 0x1C0; with the low byte changed to 0x10 the record claims 272, which
  // is not the adapter's metadata length.
  wrongLength[1024 + 8] = 0x10;
  std::vector<uint8_t> empty = tevoChgImage(0);
  // A count of 0 in 1028 bytes is valid and has nothing to apply, while 1027 bytes are refused
  // even with the signature.
  empty.resize(1028);
  std::vector<uint8_t> unsigned1027(1027, 0);
  memcpy(unsigned1027.data(), "TEVO", 4);
  std::vector<uint8_t> notTevo = image;
  notTevo[0] = 'X';
  const std::vector<Bad> bad = {{"a record past the end", past, -2, 21},
                                {"another metadata length", wrongLength, -2, 21},
                                {"1027 bytes", unsigned1027, -2, 21},
                                {"no signature", notTevo, -2, 21},
                                {"no records", empty, 0, 0}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    clearLog();
    Ret r = lib->setControllerConfiguration(Addr(0), EnumConfigurationSource(2),
                                            Buffer(uint32_t(b.bytes.size()), b.bytes.data()));
    EXPECT_EQ(r.getReturn(), b.ret);
    EXPECT_EQ(r.getAPIReturn(), b.api);
    // An image is checked as a whole before the first request, so a bad later record cannot leave
    // it half applied.
    EXPECT_TRUE(requests().empty());
  }
}

// Path 0109 in the record matches no disk, so the spare is placed by size and interface type. All
// three disks are large enough for the empty member entry, and the smallest, 80000 blocks at 0101,
// is taken.
TEST_F(TevoChanges, ASasImageMakesAGlobalSpareOnTheSmallestFitFreeDisk) {
  json fw = {{"adapter", {{"interface", 5}}},
             {"devices",
              {tevoChgDevice(0, 0, {{"capacity", 100000}}), tevoChgDevice(0, 1, {{"capacity", 80000}}),
               tevoChgDevice(0, 2, {{"capacity", 90000}})}}};
  scan(tevoChgController(fw));
  std::vector<uint8_t> md(kMd, 0);
  // One member and an array id of all ones make the record describe a global spare.
  md[62] = 1;
  md[36] = md[37] = md[38] = md[39] = 0xFF;
  std::vector<uint8_t> image = tevoChgImage(1);
  tevoChgRecord(image, 1, 4, {1, 9}, md);
  clearLog();
  EXPECT_EQ(
      lib->setControllerConfiguration(Addr(0), EnumConfigurationSource(2), Buffer(uint32_t(image.size()), image.data()))
          .getReturn(),
      0);
  EXPECT_EQ(only("create_spare"), (std::vector<std::string>{"create_spare 0101"}));
  // An interface type no disk has: a failure.
  image = tevoChgImage(1);
  tevoChgRecord(image, 1, 1, {1, 9}, md);
  EXPECT_EQ(
      lib->setControllerConfiguration(Addr(0), EnumConfigurationSource(2), Buffer(uint32_t(image.size()), image.data()))
          .getReturn(),
      -9);
}
