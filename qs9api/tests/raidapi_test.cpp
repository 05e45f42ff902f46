// The ra API end to end over the simulated QS9 driver.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <thread>

#include "hwio/hwio.h"
#include "qs9sim_fixture.h"

namespace qs9test {
namespace {

// ------------------------------------------------------------------ node ---

struct NodeCase {
  const char* state;
  unsigned major;
};

class NodeTest : public Qs9Sim, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeTest, StaleOrMissingNodeIsRecreatedWithTheDriversNumbers) {
  json s = standard_section();
  s["node"] = GetParam().state;
  s["major"] = GetParam().major;
  Boot(s);
  void* h = nullptr;
  EXPECT_EQ(api.raInitialize(&h), reSOK);
  EXPECT_NE(h, nullptr);
  auto n = sys->node("/dev/zvkdev");
  ASSERT_TRUE(n.has_value());
  EXPECT_FALSE(n->block);
  EXPECT_EQ(major(n->rdev), GetParam().major);
  EXPECT_EQ(minor(n->rdev), 0u);
  int count = -1;
  EXPECT_EQ(api.raGetNumberOfAdapters(&count), reSOK);
  EXPECT_EQ(count, 1);
}

// Majors below 100 appear with leading blanks in /proc/devices.
INSTANTIATE_TEST_SUITE_P(States, NodeTest,
                         ::testing::Values(NodeCase{"present", 254}, NodeCase{"missing", 254},
                                           NodeCase{"wrong_major", 254}, NodeCase{"regular_file", 254},
                                           NodeCase{"missing", 42}, NodeCase{"wrong_major", 7},
                                           NodeCase{"present", 1000}));

TEST_F(Qs9Sim, NoDriverLineGivesDriverNotFoundAndLeavesTheNodeAlone) {
  json s = standard_section();
  s["proc_line"] = false;
  s["node"] = "regular_file";
  Boot(s);
  uint32_t sel = 0;
  void* h = &sel;
  EXPECT_EQ(api.raInitialize(&h), reSDriverNotFound);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(sys->node("/dev/zvkdev").has_value());
  EXPECT_TRUE(sys->exists("/dev/zvkdev"));
  EXPECT_TRUE(sys->ioctl_log().empty());
  int n = -1;
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
  EXPECT_EQ(n, 0);
}

// A driver line whose number cannot be read names no driver: the node is left
// as it is and nothing is sent.
class UnreadableMajor : public Qs9Sim, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableMajor, GivesDriverNotFoundAndLeavesTheNodeAlone) {
  json s = standard_section();
  s["proc_line"] = false;
  s["node"] = "regular_file";
  Boot(s, true, {{"/proc/devices", std::string("Character devices:\n  1 mem\n") + GetParam() + "\n"}});
  void* h = nullptr;
  EXPECT_EQ(api.raInitialize(&h), reSDriverNotFound);
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(sys->node("/dev/zvkdev").has_value());
  EXPECT_TRUE(sys->exists("/dev/zvkdev"));
  EXPECT_TRUE(sys->ioctl_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, UnreadableMajor,
                         ::testing::Values("zvk_st", "abc zvk_st", "12x zvk_st", "  0 zvk_st", "-5 zvk_st",
                                           "99999999999 zvk_st", "5000 zvk_st"));

// The object was built without the driver: with none there it has no
// controller; once the driver is there the next call reads it.
TEST_F(Qs9Sim, DriverMissingAtLoadIsFoundByTheNextCall) {
  json s = standard_section();
  s["proc_line"] = false;
  Boot(s);
  void* h = nullptr;
  EXPECT_EQ(api.raInitialize(&h), reSDriverNotFound);
  int n = -1, ids[8];
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  EXPECT_EQ(n, 0);
  fam->restore_proc_line();
  EXPECT_EQ(api.raInitialize(&h), reSOK);
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  EXPECT_EQ(n, 8);
}

TEST_F(Qs9Sim, OldDriverGivesVersionMismatch) {
  json s = standard_section();
  s["version"] = {{"major", 1}, {"minor", 10}};
  Boot(s);
  void* h = nullptr;
  EXPECT_EQ(api.raInitialize(&h), reSVersionMismatch);
  EXPECT_EQ(h, nullptr);
}

// ----------------------------------------------------------------- frame ---

TEST_F(Qs9Sim, NotInitialisedFunctionsReturnOneAndTouchNothing) {
  Boot(standard_section());
  int n = 77;
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSApiNotInitialized);
  EXPECT_EQ(n, 77);
  rasArrayInfo info;
  EXPECT_EQ(api.raGetArrayInfo(0, &info), reSApiNotInitialized);
  EXPECT_EQ(api.raDeleteArray(0), reSApiNotInitialized);
  EXPECT_TRUE(Requests(0x401A).empty());
  EXPECT_STREQ(api.raErrorDescription(reSOK), "OK");
}

// The library carries no version line and no module information of its own.
TEST_F(Qs9Sim, ExportsNoVersionInfo) {
  Boot(standard_section());
  EXPECT_EQ(dlsym(api.lib, "VersionInfo"), nullptr);
  EXPECT_EQ(dlsym(api.lib, "TLX_MODULE_INFO_hwqs9raidapi"), nullptr);
  EXPECT_NE(dlsym(api.lib, "IDS_E_UNKNOWN"), nullptr);
}

TEST_F(Qs9Sim, ErrorDescriptions) {
  Boot(standard_section());
  struct {
    int code;
    const char* text;
  } cases[] = {{-1, "Not Implemented for this platform"},
               {0, "OK"},
               {10, "Cannot create Mailslot, max=4"},
               {19, "Cannot DeleteArray:Array Busy"},
               {25, "This utility must be run by root"},
               {26, "Unknown Status"},
               {-2, "Unknown Status"},
               {1000, "Unknown Status"}};
  for (auto& c : cases) EXPECT_STREQ(api.raErrorDescription(raeStatus(c.code)), c.text) << c.code;
}

TEST_F(Qs9Sim, SelectorChoosesTheAdapterObject) {
  json s = standard_section(2);
  s["adapters"][1]["arrays"] =
      json::array({{{"index", 3}, {"name", "Second"}, {"mode", "mirroring"}, {"disks", {0, 1}}}});
  Boot(s);
  struct {
    bool null_selector;
    uint32_t selector;
    std::vector<int> ids;
  } cases[] = {{true, 0, {0, 1, 2}}, {false, 1, {3}}, {false, 2, {0, 1, 2}}, {false, 0, {0, 1, 2}}};
  for (auto& c : cases) {
    uint32_t sel = c.selector;
    void* h = c.null_selector ? nullptr : &sel;
    ASSERT_EQ(api.raInitialize(&h), reSOK);
    EXPECT_NE(h, nullptr);
    int n = 0, ids[4] = {-1, -1, -1, -1};
    EXPECT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
    EXPECT_EQ(std::vector<int>(ids, ids + c.ids.size()), c.ids) << c.selector;
  }
  int adapters = 0;
  EXPECT_EQ(api.raGetNumberOfAdapters(&adapters), reSOK);
  EXPECT_EQ(adapters, 2);
}

// raSelectAdapter chooses the calling thread's object without a request; a
// thread that chose none works on raInitialize's choice. The requests of the
// second adapter's object name its own arrays and ports, and its deletions
// look for its own arrays among the mounted disks.
TEST_F(Qs9Sim, AThreadsSelectionIsItsOwnAndNamesThatAdaptersArraysAndPorts) {
  json s = standard_section(2);
  s["adapters"][1]["arrays"][0]["name"] = "Second";
  Boot(s, true, {{"/proc/mounts", "/dev/sda1 / ext3 rw 0 0\n/dev/sdf1 /data ext3 rw 0 0\n"}});
  EXPECT_EQ(api.raSelectAdapter(1), reSApiNotInitialized);
  uint32_t first = 0;
  void* h = &first;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  const int opens = model().opens();
  ASSERT_EQ(api.raSelectAdapter(1), reSOK);
  EXPECT_EQ(model().opens(), opens);
  EXPECT_EQ(api.raSelectAdapter(2), reSInvalidAdapter);  // the choice stays
  char name[64] = "";
  ASSERT_EQ(api.raGetArrayName(0, name), reSOK);
  EXPECT_STREQ(name, "Second");
  std::thread([&] {
    char other[64] = "";
    EXPECT_EQ(api.raGetArrayName(0, other), reSOK);
    EXPECT_STREQ(other, "System");
  }).join();

  ASSERT_EQ(api.raZOTIdentifyDrive(1, 1), reSOK);
  EXPECT_EQ(model().identify(4 + 1), 1) << "the second controller's port 1";
  EXPECT_EQ(model().identify(1), -1);
  ASSERT_EQ(api.raDeleteArray(0), reSOK);
  EXPECT_FALSE(model().array(4).exists);
  EXPECT_TRUE(model().array(0).exists);
  EXPECT_EQ(api.raDeleteArray(1), reSArrayBusy);
  EXPECT_TRUE(model().array(5).exists);
}

TEST_F(Qs9Sim, HandleIsTheSameForEveryInitialisation) {
  Boot(standard_section());
  void* h1 = nullptr;
  void* h2 = nullptr;
  ASSERT_EQ(api.raInitialize(&h1), reSOK);
  ASSERT_EQ(api.raInitialize(&h2), reSOK);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(api.raTerminate(h1), reSOK);
}

TEST_F(Qs9Sim, NestedOpensReachTheDriverAsOneOpenAndOneClose) {
  BootInit(standard_section());
  int opens = model().opens(), closes = model().closes();
  rasArrayInfo info;
  ASSERT_EQ(api.raGetArrayInfo(0, &info), reSOK);  // refresh with nested opens inside
  EXPECT_EQ(model().opens() - opens, 1);
  EXPECT_EQ(model().closes() - closes, 1);
  EXPECT_EQ(sys->open_device_fds(), 0u);
}

TEST_F(Qs9Sim, DriverVersionTextsAndFixedAnswers) {
  json s = standard_section();
  s["version_text"] = "1.2";
  s["timestamp"] = "Mar 3 2006";
  BootInit(s);
  char v[256] = "x", t[256] = "y";
  EXPECT_EQ(api.raGetDriverVersion(v, t), reSOK);
  EXPECT_STREQ(v, "1.2");
  EXPECT_STREQ(t, "Mar 3 2006");
  char dll[32];
  EXPECT_EQ(api.raGetDLLVersion(dll), reSOK);
  EXPECT_STREQ(dll, "1.30.0.55");
  int n = 0;
  EXPECT_EQ(api.raGetMaxChannelsPerAdapter(&n), reSOK);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(api.raGetMaxDeviceInChannel(3, &n), reSOK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(api.raGetMaxDeviceInChannel(4, &n), reSOK);
  EXPECT_EQ(n, 0);
}

// ---------------------------------------------------------------- arrays ---

TEST_F(Qs9Sim, ArraysAreListedAndDescribed) {
  BootInit(standard_section());
  int n = 0, ids[4] = {};
  ASSERT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{0, 1, 2}));
  struct {
    int id;
    const char* name;
    raeRaidMode mode;
    std::vector<int> disks;
  } cases[] = {{0, "System", reRaidModeMirroring, {0, 2}},
               {1, "Data", reRaidModeParityDistributed, {4, 6, 1}},
               {2, "Scratch", reRaidModeStriping, {5, 7}}};
  for (auto& c : cases) {
    rasArrayInfo info;
    ASSERT_EQ(api.raGetArrayInfo(c.id, &info), reSOK);
    EXPECT_STREQ(info.Name, c.name);
    EXPECT_EQ(info.RAID, RAIDTYPE(c.mode));
    EXPECT_EQ(info.Status, 0u);
    char name[64];
    EXPECT_EQ(api.raGetArrayName(c.id, name), reSOK);
    EXPECT_STREQ(name, c.name);
    raeRaidMode mode;
    ULONG size = 0;
    int stripe = 0;
    EXPECT_EQ(api.raGetArrayDescription(c.id, &mode, &size, &stripe), reSOK);
    EXPECT_EQ(mode, c.mode);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(stripe, 64);
    int nd = 0, disks[8] = {};
    EXPECT_EQ(api.raEnumerateDisksInArray(c.id, &nd, disks), reSOK);
    EXPECT_EQ(std::vector<int>(disks, disks + nd), c.disks) << c.name;
    raeArrayFunctionalStatus f;
    raeArrayActivityStatus a;
    int pct = -1;
    EXPECT_EQ(api.raGetArrayStatus(c.id, &f, &a, &pct), reSOK);
    EXPECT_EQ(f, reArrayFunctional);
    EXPECT_EQ(a, reArrayIdle);
    EXPECT_EQ(pct, 0);
  }
  rasArrayInfo info;
  EXPECT_EQ(api.raGetArrayInfo(4, &info), -1);
  EXPECT_EQ(api.raGetArrayInfo(-1, &info), -1);
  char name[64];
  EXPECT_EQ(api.raGetArrayName(9, name), -1);
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  EXPECT_EQ(api.raGetArrayStatus(4, &f, &a, &pct), reSArrayStatusError);
  int phys = 0;
  EXPECT_EQ(api.raMapLogicalToPhysicalArray(2, &phys), reSOK);
  EXPECT_EQ(phys, 2);
  EXPECT_EQ(api.raMapLogicalToPhysicalArray(4, &phys), reSNoSuchArray);
  EXPECT_EQ(phys, -1);
}

TEST_F(Qs9Sim, ArrayCountNeverExceedsTheIdsListed) {
  json s = standard_section(2);
  s["adapters"][1]["arrays"] = json::array({{{"index", 2}, {"name", "Other"}, {"mode", "striping"}, {"disks", {3}}}});
  Boot(s);
  struct {
    uint32_t selector;
    std::vector<int> ids;
  } cases[] = {{0, {0, 1, 2}}, {1, {2}}};
  for (auto& c : cases) {
    uint32_t sel = c.selector;
    void* h = &sel;
    ASSERT_EQ(api.raInitialize(&h), reSOK);
    // The driver counts the arrays of both adapters; the caller gets its own.
    int n = -1, ids[4] = {-1, -1, -1, -1};
    ASSERT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
    ASSERT_EQ(n, int(c.ids.size())) << c.selector;
    EXPECT_EQ(std::vector<int>(ids, ids + n), c.ids);
  }
  // A garbled or failed count reply does not change what the caller may read.
  sim::IoctlFault f;
  f.code = 0x4002;
  f.kind = sim::IoctlFault::Kind::Corrupt;
  f.persistent = true;
  sys->inject_ioctl_fault(f);
  int n = -1, ids[4] = {-1, -1, -1, -1};
  ASSERT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ids[0], 2);
  sys->clear_ioctl_faults();
  f.kind = sim::IoctlFault::Kind::Fail;
  f.err = EIO;
  sys->inject_ioctl_fault(f);
  ASSERT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
  EXPECT_EQ(n, 1);
}

TEST_F(Qs9Sim, SecondAdapterDescribesItsDisksFromItsOwnChannels) {
  BootInit(standard_section(2), 1);
  int nd = 0, disks[8] = {};
  ASSERT_EQ(api.raEnumerateDisksInArray(1, &nd, disks), reSOK);
  EXPECT_EQ(std::vector<int>(disks, disks + nd), (std::vector<int>{4, 6, 1}));
}

struct RefusedCreate {
  const char* what;
  raeRaidMode mode;
  std::vector<UCHAR> disks;
};

class CreateRefused : public Qs9Sim, public ::testing::WithParamInterface<RefusedCreate> {};

TEST_P(CreateRefused, SendsNothing) {
  BootInit(standard_section());
  std::vector<UCHAR> d = GetParam().disks;
  d.resize(9, 3);
  EXPECT_EQ(api.raCreateArray((UCHAR*)"X", GetParam().mode, UCHAR(GetParam().disks.size()), d.data(), 64, reFlagNone),
            reSInvalidArrayConfiguration);
  EXPECT_TRUE(Requests(0x4019).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateRefused,
    ::testing::Values(RefusedCreate{"mirror of 3", reRaidModeMirroring, {3, 5, 7}},
                      RefusedCreate{"mirror of 1", reRaidModeMirroring, {3}},
                      RefusedCreate{"parity of 2", reRaidModeParity, {3, 5}},
                      RefusedCreate{"distributed parity of 2", reRaidModeParityDistributed, {3, 5}},
                      RefusedCreate{"no disk", reRaidModeStriping, {}},
                      RefusedCreate{"nine disks", reRaidModeStriping, {0, 1, 2, 3, 4, 5, 6, 7, 3}}));

TEST_F(Qs9Sim, CreateSendsGlobalIdsAndAddsTheScsiDevice) {
  json s = standard_section(2);
  s["adapters"][1]["arrays"] = json::array();
  s["adapters"][1]["scsi_target_base"] = 8;  // targets 12 and up for adapter 1
  s["adapters"][0]["arrays"] = json::array();
  BootInit(s, 1);
  UCHAR disks[] = {0, 2, 4, 6};
  ASSERT_EQ(api.raCreateArray((UCHAR*)"Fresh", reRaidModeMirroring, 4, disks, 64, reFlagGigaBoundary), reSOK);
  auto reqs = Requests(0x4019);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& b = reqs[0].request;
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(Word(b, 4), 0x80000001u);  // mirroring + giga boundary
  EXPECT_EQ(b[8], 4);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 9, b.begin() + 13), (std::vector<uint8_t>{8, 10, 12, 14}));
  EXPECT_EQ(b[17], 64);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 18), "Fresh");
  std::string line("scsi add-single-device 0 0 12 0", 32);  // with its zero byte
  auto writes = sys->command_log();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, "/proc/scsi/scsi");
  EXPECT_EQ(writes[0].data, line);
  EXPECT_EQ(writes[0].result, ssize_t(line.size()));
  // The midlayer took it: the new array is a disk of the driver's host.
  auto disk = sys->scsi().disk(sim::ScsiAddress{0, 0, 12, 0});
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->unit.model, "Fresh");
  std::string scsi = sys->read_file("/proc/scsi/scsi");
  EXPECT_NE(scsi.find("Host: scsi0 Channel: 00 Id: 12 Lun: 00\n  Vendor: QS9      Model: Fresh"), std::string::npos)
      << scsi;
  rasArrayInfo info;
  ASSERT_EQ(api.raGetArrayInfo(0, &info), reSOK);
  EXPECT_EQ(info.RAID, RAID_STRIPMIRROR_ARRAY);
  EXPECT_STREQ(info.Name, "Fresh");
}

TEST_F(Qs9Sim, CreateOfBusyDisksIsRefusedByTheDriver) {
  BootInit(standard_section());
  const std::string table = sys->read_file("/proc/scsi/scsi");
  UCHAR disks[] = {0, 3};  // 0 belongs to array 0
  EXPECT_EQ(api.raCreateArray((UCHAR*)"X", reRaidModeMirroring, 2, disks, 64, reFlagNone), reSErrorCreatingArray);
  EXPECT_EQ(Requests(0x4019).size(), 1u);
  EXPECT_TRUE(sys->command_log().empty());
  EXPECT_EQ(sys->read_file("/proc/scsi/scsi"), table);
}

TEST_F(Qs9Sim, CreateWithoutDriverIsAFailure) {
  BootInit(standard_section());
  fam->remove_proc_line();
  UCHAR disks[] = {3};
  EXPECT_EQ(api.raCreateArray((UCHAR*)"X", reRaidModeJBOD, 1, disks, 64, reFlagNone), reSInvalidAdapter);
}

TEST_F(Qs9Sim, Raid5InitialisationFlagIsSentForDistributedParityOnly) {
  json s = standard_section();
  s["adapters"][0]["arrays"] = json::array();
  BootInit(s);
  UCHAR disks[] = {0, 1, 2};
  ASSERT_EQ(api.raCreateArray((UCHAR*)"P", reRaidModeParityDistributed, 3, disks, 32, reFlagRAID5Init), reSOK);
  UCHAR disks2[] = {4, 5, 6};
  ASSERT_EQ(api.raCreateArray((UCHAR*)"Q", reRaidModeParity, 3, disks2, 32, reFlagRAID5Init), reSOK);
  auto reqs = Requests(0x4019);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Word(reqs[0].request, 4), 0x40000004u);
  EXPECT_EQ(Word(reqs[1].request, 4), 2u);
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  ASSERT_EQ(api.raGetArrayStatus(0, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArrayRaid5Initializing);
}

TEST_F(Qs9Sim, DeleteRefusedWhileMounted) {
  std::string mounts(1200, ' ');  // beyond the first 1000 bytes
  mounts += "\n/dev/sda1 / ext3 rw 0 0\n";
  Boot(standard_section(), true, {{"/proc/mounts", mounts}});
  void* h = nullptr;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  EXPECT_EQ(api.raDeleteArray(0), reSArrayBusy);
  EXPECT_TRUE(Requests(0x401A).empty());
  EXPECT_EQ(api.raDeleteArray(1), reSOK);  // /dev/sdb is not mounted
  EXPECT_EQ(Requests(0x401A).size(), 1u);
}

TEST_F(Qs9Sim, DeleteWritesTheRemoveLineWithTheGlobalArrayId) {
  BootInit(standard_section(2), 1);
  ASSERT_EQ(api.raDeleteArray(1), reSOK);
  auto reqs = Requests(0x401A);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(Word(reqs[0].request, 4), 5u);
  std::string line("scsi remove-single-device 0 0 5 0", 34);
  auto writes = sys->command_log();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, line);
  EXPECT_EQ(writes[0].result, ssize_t(line.size()));
  // The array's disk left the midlayer; the others stay.
  EXPECT_FALSE(sys->scsi().disk(sim::ScsiAddress{0, 0, 5, 0}).has_value());
  EXPECT_TRUE(sys->scsi().disk(sim::ScsiAddress{0, 0, 4, 0}).has_value());
  EXPECT_EQ(sys->read_file("/proc/scsi/scsi").find("Id: 05"), std::string::npos);
  EXPECT_FALSE(model().array(5).exists);
  EXPECT_TRUE(model().array(1).exists);
  EXPECT_EQ(api.raDeleteArray(1), reSNoSuchArray);  // refused by the driver now
}

TEST_F(Qs9Sim, DeleteAndRenameRefuseIdsOutsideTheAdapter) {
  BootInit(standard_section(2));
  for (int id : {4, 5, 7, 8, -1}) {
    EXPECT_EQ(api.raDeleteArray(id), reSNoSuchArray) << id;
    EXPECT_EQ(api.raRenameArray(ULONG(id), (UCHAR*)"Name"), -1) << id;
  }
  EXPECT_TRUE(Requests(0x401A).empty());
  EXPECT_TRUE(Requests(0x4035).empty());
  EXPECT_TRUE(model().array(4).exists);
}

TEST_F(Qs9Sim, RenameSendsTheNameAndKeepsIt) {
  BootInit(standard_section(2), 1);
  ASSERT_EQ(api.raRenameArray(2, (UCHAR*)"Renamed"), reSOK);
  auto reqs = Requests(0x4035);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(Word(reqs[0].request, 4), 6u);
  EXPECT_EQ(model().array(6).name, "Renamed");
  char name[64];
  EXPECT_EQ(api.raGetArrayName(2, name), reSOK);
  EXPECT_STREQ(name, "Renamed");
  EXPECT_EQ(api.raRenameArray(2, (UCHAR*)""), reSGenericError);
  EXPECT_EQ(api.raRenameArray(2, nullptr), reSGenericError);
  EXPECT_EQ(api.raRenameArray(3, (UCHAR*)"Nothing"), -1);  // no array in that slot
}

// ------------------------------------------------------------- utilities ---

struct FlagCase {
  const char* fn;
  raeIgnoreFix action;
  unsigned long request;
  uint32_t flag;
};

class UtilityFlags : public Qs9Sim, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(UtilityFlags, AreSentAsTheDriverExpects) {
  BootInit(standard_section());
  const FlagCase& c = GetParam();
  std::string fn = c.fn;
  int dummy[1] = {0};
  if (fn == "sync") api.raArraySynchronize(1, c.action);
  if (fn == "check") api.raCheckIntegrity(1, c.action);
  if (fn == "rebuild") api.raArrayRebuildDisk(1, 0, c.action);
  if (fn == "expan") api.raExpanConv(1, reRaidModeParityDistributed, 0, dummy, 64, c.action);
  auto reqs = Requests(c.request);
  ASSERT_EQ(reqs.size(), 1u);
  size_t off = c.request == 0x401F ? 12 : 8;
  EXPECT_EQ(Word(reqs[0].request, off), c.flag);
  EXPECT_EQ(reqs[0].request[0], 1);  // global array id
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtilityFlags,
    ::testing::Values(FlagCase{"sync", raeStart, 0x4008, 0}, FlagCase{"sync", raeFix, 0x4008, 0x60001001},
                      FlagCase{"sync", raeIgnore, 0x4008, 0x70001001}, FlagCase{"sync", raePause, 0x4008, 3},
                      FlagCase{"sync", raeStop, 0x4008, 0}, FlagCase{"sync", raeContinue, 0x4008, 0},
                      FlagCase{"check", raeFix, 0x4008, 0}, FlagCase{"check", raeIgnore, 0x4008, 0x70001001},
                      FlagCase{"check", raePause, 0x4008, 3}, FlagCase{"rebuild", raeStart, 0x4009, 0},
                      FlagCase{"rebuild", raePause, 0x4009, 3}, FlagCase{"rebuild", raeStop, 0x4009, 4},
                      FlagCase{"rebuild", raeContinue, 0x4009, 5}, FlagCase{"expan", raeStart, 0x401F, 0},
                      FlagCase{"expan", raePause, 0x401F, 3}, FlagCase{"expan", raeContinue, 0x401F, 5}));

TEST_F(Qs9Sim, UtilitiesRefuseStripingWithoutARequest) {
  BootInit(standard_section());
  EXPECT_EQ(api.raArraySynchronize(2, raeStart), reSSyncInvalid);
  EXPECT_EQ(api.raCheckIntegrity(2, raeStart), reSSyncInvalid);
  EXPECT_EQ(api.raArrayRebuildDisk(2, 0, raeStart), reSRebuildInvalid);
  EXPECT_EQ(api.raArraySynchronize(5, raeStart), reSInvalidArrayId);
  EXPECT_EQ(api.raCheckIntegrity(4, raeStart), reSInvalidArrayId);
  EXPECT_EQ(api.raCheckIntegrity(5, raeStart), -1);
  EXPECT_EQ(api.raArrayRebuildDisk(-1, 0, raeStart), reSInvalidArrayId);
  EXPECT_TRUE(Requests(0x4008).empty());
  EXPECT_TRUE(Requests(0x4009).empty());
}

// Steps the simulated clock until the array's activity ends; returns the
// percentages seen on the way.
std::vector<int> RunToEnd(Qs9Sim& t, sim::System& sys, Api& api, int id, raeArrayActivityStatus expect) {
  (void)t;
  std::vector<int> seen;
  for (int step = 0; step < 100; ++step) {
    raeArrayFunctionalStatus f;
    raeArrayActivityStatus a;
    int pct = -1;
    EXPECT_EQ(api.raGetArrayStatus(id, &f, &a, &pct), reSOK);
    if (a == reArrayIdle) break;
    EXPECT_EQ(a, expect);
    seen.push_back(pct);
    sys.clock().advance_ms(2000);
  }
  return seen;
}

TEST_F(Qs9Sim, CheckProgressAdvancesWithTheClock) {
  BootInit(standard_section());
  ASSERT_EQ(api.raArraySynchronize(0, raeStart), reSOK);
  auto seen = RunToEnd(*this, *sys, api, 0, reArraySynchronizing);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.back(), seen.front());
  EXPECT_FALSE(api.raArraySynchronize(0, raeStart) != reSOK);  // can run again once idle
}

TEST_F(Qs9Sim, CheckPauseAndContinue) {
  BootInit(standard_section());
  ASSERT_EQ(api.raArraySynchronize(1, raeStart), reSOK);
  sys->clock().advance_ms(1000);
  ASSERT_EQ(api.raArraySynchronize(1, raePause), reSOK);
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  ASSERT_EQ(api.raGetArrayStatus(1, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArraySyncPause);
  EXPECT_EQ(pct, 10);
  sys->clock().advance_ms(5000);
  ASSERT_EQ(api.raGetArrayStatus(1, &f, &a, &pct), reSOK);
  EXPECT_EQ(pct, 10);
  ASSERT_EQ(api.raArraySynchronize(1, raeContinue), reSOK);
  ASSERT_EQ(api.raGetArrayStatus(1, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArraySynchronizing);
  EXPECT_EQ(api.raArraySynchronize(1, raePause), reSOK);
  EXPECT_EQ(api.raArraySynchronize(1, raePause), reSGenericError);  // nothing running to pause
}

TEST_F(Qs9Sim, FailedMemberIsRebuiltOntoTheSpare) {
  json s = standard_section();
  s["settings"] = {{"hot_spares", 0}, {"auto_rebuild", 0}};  // 0 is on for these two
  BootInit(s);
  model().fail_disk(2);  // member of the mirror; device 3 is free
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  ASSERT_EQ(api.raGetArrayStatus(0, &f, &a, &pct), reSOK);
  EXPECT_EQ(f, reArrayCritical);
  EXPECT_EQ(a, reArrayRebuilding);
  auto seen = RunToEnd(*this, *sys, api, 0, reArrayRebuilding);
  EXPECT_GE(seen.size(), 3u);
  ASSERT_EQ(api.raGetArrayStatus(0, &f, &a, &pct), reSOK);
  EXPECT_EQ(f, reArrayFunctional);
  int nd = 0, disks[8];
  ASSERT_EQ(api.raEnumerateDisksInArray(0, &nd, disks), reSOK);
  EXPECT_EQ(std::vector<int>(disks, disks + nd), (std::vector<int>{0, 3}));
}

TEST_F(Qs9Sim, ManualRebuildWithPauseAndStop) {
  json s = standard_section();
  s["settings"] = {{"auto_rebuild", 1}};  // off: only the manual rebuild runs
  BootInit(s);
  model().fail_disk(4);  // member 0 of array 1
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  ASSERT_EQ(api.raGetArrayStatus(1, &f, &a, &pct), reSOK);
  EXPECT_EQ(f, reArrayCritical);
  EXPECT_EQ(a, reArrayIdle);
  ASSERT_EQ(api.raArrayRebuildDisk(1, 0, raeStart), reSOK);
  auto req = Requests(0x4009).back().request;
  EXPECT_EQ(Word(req, 60), 0u);  // member index
  sys->clock().advance_ms(500);
  ASSERT_EQ(api.raArrayRebuildDisk(1, 3, raePause), reSOK);
  ASSERT_EQ(api.raGetArrayStatus(1, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArrayRebuildPause);
  ASSERT_EQ(api.raArrayRebuildDisk(1, 3, raeStop), reSOK);
  ASSERT_EQ(api.raGetArrayStatus(1, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArrayIdle);
  EXPECT_EQ(f, reArrayCritical);
}

TEST_F(Qs9Sim, ExpansionAddsTheDiskWhenDone) {
  BootInit(standard_section());
  int add[] = {3};
  ASSERT_EQ(api.raExpanConv(2, reRaidModeStriping, 1, add, 64, raeStart), reSOK);
  auto req = Requests(0x401F).back().request;
  EXPECT_EQ(req[18], 3);  // old count plus added
  EXPECT_EQ(req[20], 3);  // global id of the added disk
  auto seen = RunToEnd(*this, *sys, api, 2, reArrayExpanding);
  EXPECT_GE(seen.size(), 2u);
  int nd = 0, disks[8];
  ASSERT_EQ(api.raEnumerateDisksInArray(2, &nd, disks), reSOK);
  EXPECT_EQ(std::vector<int>(disks, disks + nd), (std::vector<int>{5, 7, 3}));
}

// The new mode reaches the driver as its array kind (stripe-mirroring as 257),
// with the stripe size and the added disks' global ids, whatever the driver
// then answers.
TEST_F(Qs9Sim, ExpansionFrameCarriesTheKindOfTheNewMode) {
  BootInit(standard_section(2), 1);
  struct {
    int mode;
    uint16_t kind;
  } cases[] = {{-1, 0xFFFF}, {0, 0}, {1, 1}, {2, 257}, {3, 8}, {4, 2}, {5, 4}, {6, 16}, {9, 0xFFFF}};
  int add[] = {3};
  for (auto& c : cases) {
    api.raExpanConv(2, raeRaidMode(c.mode), 1, add, 32, raeStart);
    auto req = Requests(0x401F).back().request;
    ASSERT_EQ(req.size(), 56u);
    uint16_t kind, disks, stripe, id;
    std::memcpy(&kind, req.data() + 16, 2);
    std::memcpy(&disks, req.data() + 18, 2);
    std::memcpy(&id, req.data() + 20, 2);
    std::memcpy(&stripe, req.data() + 52, 2);
    EXPECT_EQ(kind, c.kind) << c.mode;
    EXPECT_EQ(req[0], 6);  // adapter 1, array 2
    EXPECT_EQ(disks, 3);   // two members and one added
    EXPECT_EQ(id, 8 + 3);  // the added disk on adapter 1
    EXPECT_EQ(stripe, 32);
  }
}

TEST_F(Qs9Sim, ExpansionRefusalsCarryTheDriversReason) {
  BootInit(standard_section());
  int busy[] = {0};
  int none[1] = {0};
  EXPECT_EQ(api.raExpanConv(2, reRaidModeStriping, 1, busy, 64, raeStart), reSInvalidDisk);
  EXPECT_EQ(api.raExpanConv(2, reRaidModeStriping, 0, none, 64, raeStart), reSSameArrayError);
  EXPECT_EQ(api.raExpanConv(2, reRaidModeMirroring, 0, none, 64, raeStart), reSTargetSizeToosmall);
  EXPECT_EQ(api.raExpanConv(2, reRaidModeStriping, 1, nullptr, 64, raeStart), reSInvalidDisk);
  EXPECT_EQ(api.raExpanConv(6, reRaidModeStriping, 0, none, 64, raeStart), reSInvalidArrayId);
}

TEST_F(Qs9Sim, ExpanConvModeLists) {
  json s = standard_section();
  s["adapters"][0]["arrays"].push_back({{"index", 3}, {"mode", "span"}, {"disks", {3}}});
  BootInit(s);
  struct {
    int id, added;
    std::vector<int> modes;
  } cases[] = {{0, 2, {4, 5, 2}},       {0, 1, {4, 5}},    {1, 1, {5}},         {2, 1, {0, 4, 5}},
               {2, 2, {0, 1, 2, 4, 5}}, {3, 1, {0, 1, 3}}, {3, 2, {0, 3, 4, 5}}};
  for (auto& c : cases) {
    int n = -1;
    raeRaidMode modes[6];
    ASSERT_EQ(api.raExpanConvMode(c.id, c.added, nullptr, &n, modes), reSOK);
    ASSERT_EQ(n, int(c.modes.size())) << c.id << "+" << c.added;
    for (int i = 0; i < n; ++i) EXPECT_EQ(modes[i], c.modes[size_t(i)]) << c.id << "+" << c.added;
  }
  int n = 9;
  raeRaidMode modes[6];
  ASSERT_EQ(api.raExpanConvMode(0, 0, nullptr, &n, modes), reSOK);
  EXPECT_EQ(n, 9);
}

TEST_F(Qs9Sim, NeedUpdateSeesADiskPulled) {
  BootInit(standard_section());
  BOOL update = 5;
  ASSERT_EQ(api.raNeedUpdate(&update), reSOK);
  ASSERT_EQ(api.raNeedUpdate(&update), reSOK);
  EXPECT_EQ(update, 0);
  model().pull_disk(7);
  ASSERT_EQ(api.raNeedUpdate(&update), reSOK);
  EXPECT_EQ(update, 1);
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  ASSERT_EQ(api.raGetArrayStatus(2, &f, &a, &pct), reSOK);
  EXPECT_EQ(f, reArrayOffline);
}

// ----------------------------------------------------------- bad replies ---

struct FaultCase {
  unsigned long code;
  sim::IoctlFault::Kind kind;
  size_t keep;
};

class FaultTable : public Qs9Sim, public ::testing::WithParamInterface<FaultCase> {};

bool IsStatus(int r) { return r >= -1 && r <= 25; }

// The disk, event and settings functions, each once, with every output given.
void TourDisksEventsSettings(Api& api) {
  int n = 0, ids[8] = {}, a = 0, b = 0, c = 0;
  char name[64], serial[32], fw[16], str[128], ts[8], idstr[32];
  raeChannelType ct;
  raeDeviceType dt;
  rasChannelInfo chi;
  rasControllerInfo coi;
  raeDiskFunctionalStatus f;
  raeDiskAssignmentStatus as;
  raeDiskMaintenanceActivity m;
  raeDiskSMARTStatus sm;
  raeDiskTiming tm;
  ULONG u = 0, lba = 0;
  rasEvent ev[20];
  rasLogEvent raw[20];
  UINT lvl, code, aid, did;
  DWORD eid;
  BOOL bo = 1;
  raeWriteMode wm = reWriteBack;
  raeErrorPolicy pol = reSkip;
  raeBatteryStatus bs;
  USHORT us;
  raeEnclosureType et;
  uint32_t enc[8];
  raeHardwareType ht;
  std::vector<int> results = {api.raScanChannel(0, 1, &ct, &n),
                              api.raGetChannelInfo(1, &chi),
                              api.raScanDevice(1, 1, &dt, &n),
                              api.raEnumerateAllDisks(&n, ids),
                              api.raGetDeviceName(3, name),
                              api.raGetDiskStatus(4, &f, &as, &m, &sm),
                              api.raGetDiskInformation(4, serial, fw),
                              api.raGetDiskTiming(4, &tm),
                              api.raGetDiskSize(4, &a, &b),
                              api.raGetDiskDescription(4, &lba, &a, &b, &c),
                              api.raGetControllerInfo(0, &coi),
                              api.raGetDimmSize(0, &u),
                              api.raZOTIdentifyDrive(1, 0xEC),
                              api.raGetEvents(ev, &n),
                              api.raHasNewEvents(raw, &u),
                              api.raGetErrorString(&raw[0], &lvl, str, ts, &code, &aid, &did, idstr, &eid),
                              api.raGetSynchronizationRate(3, &a),
                              api.raSetSynchronizationRate(3, 20),
                              api.raGetRebuildRate(3, &a),
                              api.raSetRebuildRate(3, 20),
                              api.raGetExpanConvRate(3, &a),
                              api.raSetExpanConvRate(3, 20),
                              api.raOriginalChannelCount(reGET, &a),
                              api.raOriginalChannelCount(reSET, &a),
                              api.raChannelThreshold(reGET, &a),
                              api.raChannelThreshold(reSET, &a),
                              api.raMaintenanceLength(reGET, &u),
                              api.raMaintenanceLength(reSET, &u),
                              api.raSmartCheckEnabled(reGET, &bo),
                              api.raSmartCheckEnabled(reSET, &bo),
                              api.raWriteCacheEnabled(reGET, &bo),
                              api.raWriteCacheEnabled(reSET, &bo),
                              api.raHotSparesEnabled(reGET, &bo),
                              api.raHotSparesEnabled(reSET, &bo),
                              api.raHotSwapEnabled(reGET, &bo),
                              api.raHotSwapEnabled(reSET, &bo),
                              api.raAlarmBuzzerEnabled(reGET, &bo),
                              api.raAlarmBuzzerEnabled(reSET, &bo),
                              api.raAutoRebuildEnabled(reGET, &bo),
                              api.raAutoRebuildEnabled(reSET, &bo),
                              api.raReadThreshold(reGET, &u),
                              api.raReadThreshold(reSET, &u),
                              api.raWriteThreshold(reGET, &u),
                              api.raWriteThreshold(reSET, &u),
                              api.raSubmitChannelThreshold(reGET, &u),
                              api.raSubmitChannelThreshold(reSET, &u),
                              api.raWriteMode(reGET, &wm),
                              api.raWriteMode(reSET, &wm),
                              api.raSetErrorPolicy(&u),
                              api.raGetErrorPolicy(&u),
                              api.raSetInconsistencyPolicy(&u),
                              api.raGetInconsistencyPolicy(&u),
                              api.raMaintenancePolicy(reGET, &bo, &pol),
                              api.raMaintenancePolicy(reSET, &bo, &pol),
                              api.raInconsistencyPolicy(reGET, &pol),
                              api.raInconsistencyPolicy(reSET, &pol),
                              api.raCheckBatteryBackModule(0, &bo),
                              api.raCheckBatteryPack(0, &bo),
                              api.raGetChargeStatus(0, &bs),
                              api.raGetChargeCycle(0, &us),
                              api.raGetBatteryTemperature(0, &us),
                              api.raGetBatteryVoltage(0, &us),
                              api.raEnclosureType(0, &et),
                              api.raGetEnclosureStatus(0, &et, &a, enc),
                              api.raClearLog(),
                              api.raCheckBusy(&bo),
                              api.raCleararrayinfo(&u),
                              api.raGetHardwareType(0, &ht)};
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_TRUE(IsStatus(results[i])) << "disk/event/setting call " << i << " -> " << results[i];
}

// Every ra function of the library, each once; all results must be status codes.
void Tour(Api& api) {
  int n = 0, ids[8] = {}, pct = 0, stripe = 0;
  rasArrayInfo info;
  char name[256], t[256];
  raeRaidMode mode, modes[6];
  ULONG size;
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  BOOL upd;
  UCHAR disks[] = {3, 5};
  int add[] = {3};
  std::vector<int> results = {api.raGetNumberOfAdapters(&n),
                              api.raGetDriverVersion(name, t),
                              api.raEnumerateAllArrays(&n, ids),
                              api.raGetArrayInfo(0, &info),
                              api.raGetArrayName(1, name),
                              api.raGetArrayDescription(1, &mode, &size, &stripe),
                              api.raGetArrayStatus(0, &f, &a, &pct),
                              api.raEnumerateDisksInArray(1, &n, ids),
                              api.raNeedUpdate(&upd),
                              api.raRenameArray(0, (UCHAR*)"R"),
                              api.raCreateArray((UCHAR*)"C", reRaidModeMirroring, 2, disks, 64, reFlagNone),
                              api.raDeleteArray(3),
                              api.raArraySynchronize(0, raeStart),
                              api.raCheckIntegrity(1, raeIgnore),
                              api.raArrayRebuildDisk(1, 0, raeStart),
                              api.raExpanConv(2, reRaidModeStriping, 1, add, 64, raeStart),
                              api.raExpanConvMode(0, 2, nullptr, &n, modes)};
  for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(IsStatus(results[i])) << "call " << i << " -> " << results[i];
  TourDisksEventsSettings(api);
}

TEST_P(FaultTable, EveryReplyFaultGivesAStatus) {
  Boot(standard_section(), false);
  sim::IoctlFault fault;
  fault.code = GetParam().code;
  fault.kind = GetParam().kind;
  fault.persistent = true;
  fault.keep = GetParam().keep;
  fault.err = EIO;
  sys->inject_ioctl_fault(fault);
  api.load();  // the objects are built under the fault
  void* h = nullptr;
  int r = api.raInitialize(&h);
  EXPECT_TRUE(r == reSOK || r == reSDriverNotFound || r == reSVersionMismatch) << r;
  if (r != reSOK) {
    uint32_t sel = 0;  // an initialised object, whatever the validity check said
    h = &sel;
    sys->clear_ioctl_faults();
    api.raInitialize(&h);
    sys->inject_ioctl_fault(fault);
  }
  Tour(api);
  sys->clock().advance_ms(20000);
  Tour(api);
  EXPECT_EQ(sys->open_device_fds(), 0u);
}

std::vector<FaultCase> AllFaults() {
  const unsigned long codes[] = {
      0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4008, 0x4009, 0x400A, 0x4019, 0x401A, 0x401F, 0x4035,
      // disks, events and settings
      0x400C, 0x400D, 0x400E, 0x400F, 0x4010, 0x4011, 0x4012, 0x4013, 0x4014, 0x4015, 0x4016, 0x4017, 0x4018, 0x401B,
      0x401C, 0x401D, 0x401E, 0x4020, 0x4021, 0x4023, 0x4024, 0x4025, 0x4026, 0x4027, 0x4028, 0x402B, 0x402C, 0x402D,
      0x402E, 0x402F, 0x4030, 0x4031, 0x4032, 0x4033, 0x4034, 0x4036, 0x4037, 0x4038, 0x4039, 0x4040, 0x4041, 0x4042,
      0x4043, 0x4044, 0x4060, 0x4061, 0x4062, 0x4063, 0x4064, 0x4065, 0x4100, 0x4102};
  std::vector<FaultCase> v;
  for (unsigned long c : codes) {
    v.push_back({c, sim::IoctlFault::Kind::Fail, 0});
    v.push_back({c, sim::IoctlFault::Kind::Short, 0});
    v.push_back({c, sim::IoctlFault::Kind::Short, 6});
    v.push_back({c, sim::IoctlFault::Kind::Corrupt, 0});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllRequests, FaultTable, ::testing::ValuesIn(AllFaults()));

TEST_F(Qs9Sim, OpenFailuresGiveNoDeviceResults) {
  BootInit(standard_section());
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  rasArrayInfo info;
  EXPECT_EQ(api.raGetArrayInfo(0, &info), reSOK);  // cached definitions still answer
  EXPECT_EQ(api.raArraySynchronize(0, raeStart), reSInvalidAdapter);
  EXPECT_EQ(api.raDeleteArray(2), reSNoSuchArray);
  EXPECT_EQ(api.raRenameArray(0, (UCHAR*)"X"), -1);
  UCHAR d[] = {3};
  EXPECT_EQ(api.raCreateArray((UCHAR*)"X", reRaidModeJBOD, 1, d, 64, reFlagNone), reSInvalidAdapter);
  hwio::clear_faults();
}

}  // namespace
}  // namespace qs9test
