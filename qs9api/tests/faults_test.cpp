// Failed system calls and driver requests through the real library: a failure
// at the start or in a refresh never reads as controllers, arrays or disks gone,
// the next call tries again, and a walk that fails every seam call of one
// session in turn gets a failure code or the right data from every call.
#include <sys/sysmacros.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "qs9sim_fixture.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace qs9test {
namespace {

bool IsApiStatus(int r) { return r >= -1 && r <= 25; }

class Faults : public Qs9Sim {
 protected:
  void TearDown() override {
    hwio::clear_faults();
    Qs9Sim::TearDown();
  }
  void FailRequest(unsigned long code, bool persistent) {
    sim::IoctlFault f;
    f.code = code;
    f.kind = sim::IoctlFault::Kind::Fail;
    f.persistent = persistent;
    sys->inject_ioctl_fault(f);
  }
  // What the standard adapter shows when nothing failed.
  void ExpectStandardAdapter() {
    int n = -1, ids[8] = {};
    EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{0, 1, 2}));
    rasArrayInfo info;
    ASSERT_EQ(api.raGetArrayInfo(1, &info), reSOK);
    EXPECT_STREQ(info.Name, "Data");
    ASSERT_EQ(api.raEnumerateDisksInArray(1, &n, ids), reSOK);
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{4, 6, 1}));
    ASSERT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
    EXPECT_EQ(n, 8);
    rasControllerInfo ci;
    EXPECT_EQ(api.raGetControllerInfo(0, &ci), reSOK);
  }
};

// ------------------------------------------------ at the library's start ---

struct LoadFault {
  const char* what;
  const char* call;
  unsigned after;  // seam calls of that entry let through first
};

class FailureAtLoad : public Faults, public ::testing::WithParamInterface<LoadFault> {};

// The first object's first read (the first raInitialize) reads /proc/devices
// (open, read, read to the end) and opens the node (the second open); one
// failure there is retried by the next call instead of leaving the device
// missing for good.
TEST_P(FailureAtLoad, IsRetriedByTheNextCall) {
  Boot(standard_section(), false);
  ASSERT_TRUE(hwio::inject_fault(GetParam().call, GetParam().after, EIO, false));
  api.load();
  void* h = nullptr;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  ExpectStandardAdapter();
}

INSTANTIATE_TEST_SUITE_P(Calls, FailureAtLoad,
                         ::testing::Values(LoadFault{"open /proc/devices", "open", 0},
                                           LoadFault{"read /proc/devices", "read", 0},
                                           LoadFault{"open the node", "open", 1}),
                         [](const auto& i) {
                           std::string s = i.param.what;
                           for (char& c : s)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

// Requests that fail at the start, once (the start repeats each read once) or
// twice (the next call reads again).
TEST_F(Faults, ControllerRecordFailingAtLoadIsReadAgain) {
  Boot(standard_section(), false);
  FailRequest(0x4005, false);
  api.load();
  void* h = nullptr;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  ExpectStandardAdapter();
}

struct UnansweredAtLoad {
  unsigned long code;
  bool adapters, arrays, disks;  // which lists stay unread
};

class RequestUnansweredAtLoad : public Faults, public ::testing::WithParamInterface<UnansweredAtLoad> {};

// A list the driver never gave is a failure of every function that reads it,
// not an empty list; the lists it did give are answered; once the request is
// answered again the next call reads everything.
TEST_P(RequestUnansweredAtLoad, FailsWhatNeedsItUntilAnswered) {
  const UnansweredAtLoad& c = GetParam();
  Boot(standard_section(), false);
  FailRequest(c.code, true);
  api.load();
  void* h = nullptr;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  auto expect = [](bool unread) { return unread ? reSGenericError : reSOK; };
  int n = 77, ids[8] = {};
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), expect(c.adapters));
  if (c.adapters) {
    EXPECT_EQ(n, 77);
  }
  EXPECT_EQ(api.raEnumerateAllArrays(&n, ids), expect(c.arrays));
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), expect(c.adapters || c.disks));
  raeChannelType ct;
  EXPECT_EQ(api.raScanChannel(0, 0, &ct, &n), expect(c.adapters));
  EXPECT_EQ(api.raEnumerateDisksInArray(1, &n, ids), reSGenericError);
  BOOL upd = 7;
  EXPECT_EQ(api.raNeedUpdate(&upd), reSGenericError);
  EXPECT_EQ(upd, 7);
  sys->clear_ioctl_faults();
  ExpectStandardAdapter();
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestUnansweredAtLoad,
                         ::testing::Values(UnansweredAtLoad{0x4002, false, true, false},
                                           UnansweredAtLoad{0x4003, true, false, true},
                                           UnansweredAtLoad{0x4004, false, true, false},
                                           UnansweredAtLoad{0x4005, true, false, false},
                                           UnansweredAtLoad{0x4006, false, false, true}));

// A controller whose requests fail keeps its number: the one beside it is
// answered under its own, the silent one's record and type are failures
// (not zeros, not "unknown"), and once it answers it is read.
TEST_F(Faults, OneSilentControllerOfTwoCostsOnlyItself) {
  for (int silent : {0, 1}) {
    SCOPED_TRACE("controller " + std::to_string(silent) + " silent");
    json section = standard_section(2);
    section["faults"] = json::array({{{"adapter", silent}, {"errno", "EIO"}, {"persistent", true}}});
    Boot(section, false);
    api.load();
    void* h = nullptr;
    ASSERT_EQ(api.raInitialize(&h), reSOK);
    int n = 0;
    EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
    EXPECT_EQ(n, 2);
    const int healthy = 1 - silent;
    rasControllerInfo ci;
    std::memset(&ci, 0, sizeof ci);
    EXPECT_EQ(api.raGetControllerInfo(healthy, &ci), reSOK);
    EXPECT_EQ(ci.NumberChannels, 4u);
    raeHardwareType type = reUnknownType;
    EXPECT_EQ(api.raGetHardwareType(healthy, &type), reSOK);
    EXPECT_EQ(type, reHarnwickQS9);
    EXPECT_NE(api.raGetControllerInfo(silent, &ci), reSOK);
    type = reUnknownType;
    EXPECT_NE(api.raGetHardwareType(silent, &type), reSOK);
    ULONG dimm = 0;
    EXPECT_NE(api.raGetDimmSize(ULONG(silent), &dimm), reSOK);
    model().clear_faults();
    std::memset(&ci, 0, sizeof ci);
    EXPECT_EQ(api.raGetControllerInfo(silent, &ci), reSOK);
    EXPECT_EQ(ci.NumberChannels, 4u);
    EXPECT_EQ(api.raGetHardwareType(silent, &type), reSOK);
    EXPECT_EQ(type, reHarnwickQS9);
    TearDown();
  }
}

TEST_F(Faults, DeviceThatCannotBeOpenedGivesNoAdapterInsteadOfNone) {
  Boot(standard_section(), false);
  ASSERT_TRUE(hwio::inject_fault("open", 1, EACCES, true));  // /proc/devices once, then never the node
  api.load();
  int n = 77, ids[8];
  uint32_t sel = 0;
  void* h = &sel;
  EXPECT_EQ(api.raInitialize(&h), reSDriverNotFound);
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSInvalidAdapter);
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), reSInvalidAdapter);
  EXPECT_EQ(api.raEnumerateAllArrays(&n, ids), reSInvalidAdapter);
  hwio::clear_faults();
  h = &sel;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  ExpectStandardAdapter();
}

// ------------------------------------------------------- in a refresh ---

class FailureInRefresh : public Faults, public ::testing::WithParamInterface<unsigned long> {};

// A refresh whose disk-block, controller-count or controller-record request
// fails keeps the lists it had; the next refresh reads them again.
TEST_P(FailureInRefresh, KeepsTheCachedLists) {
  BootInit(standard_section());
  for (bool persistent : {false, true}) {
    SCOPED_TRACE(persistent);
    int n = -1, ids[8] = {};
    FailRequest(GetParam(), persistent);
    ASSERT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    FailRequest(GetParam(), persistent);
    rasArrayInfo info;
    ASSERT_EQ(api.raGetArrayInfo(0, &info), reSOK);
    ASSERT_EQ(api.raEnumerateDisksInArray(0, &n, ids), reSOK);
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{0, 2}));
    ASSERT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
    EXPECT_EQ(n, 1);
    char name[64] = "";
    ASSERT_EQ(api.raGetDeviceName(6, name), reSOK);
    EXPECT_STREQ(name, "SIMDISK G40");
    sys->clear_ioctl_faults();
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, FailureInRefresh, ::testing::Values(0x4003ul, 0x4005ul, 0x4006ul));

TEST_F(Faults, ChangeMissedByAFailedRefreshIsSeenByTheNext) {
  BootInit(standard_section());
  BOOL upd = 1;
  ASSERT_EQ(api.raNeedUpdate(&upd), reSOK);
  model().pull_disk(3);
  FailRequest(0x4006, false);
  ASSERT_EQ(api.raNeedUpdate(&upd), reSOK);
  EXPECT_EQ(upd, 0);  // nothing read, nothing changed
  ASSERT_EQ(api.raNeedUpdate(&upd), reSOK);
  EXPECT_EQ(upd, 1);
  int n = 0, ids[8];
  ASSERT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  EXPECT_EQ(n, 7);
}

// Activities never read would show every array idle.
TEST_F(Faults, ArrayActivityThatWasNeverReadIsAFailure) {
  json s = standard_section();
  s["adapters"][0]["disks"][2]["failed"] = true;             // the mirror rebuilds onto device 3
  s["settings"] = {{"hot_spares", 0}, {"auto_rebuild", 0}};  // 0 is on for these two
  BootInit(s);
  FailRequest(0x400A, false);
  raeArrayFunctionalStatus f;
  raeArrayActivityStatus a;
  int pct;
  EXPECT_EQ(api.raGetArrayStatus(0, &f, &a, &pct), reSGenericError);
  EXPECT_EQ(a, reArrayActivityStatusUnknown);
  FailRequest(0x400A, false);
  raeDiskFunctionalStatus df;
  raeDiskAssignmentStatus da;
  raeDiskMaintenanceActivity dm;
  raeDiskSMARTStatus ds;
  EXPECT_EQ(api.raGetDiskStatus(3, &df, &da, &dm, &ds), reSGenericError);
  EXPECT_EQ(dm, raeMaintenanceNone);  // the preset
  ASSERT_EQ(api.raGetArrayStatus(0, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArrayRebuilding);
  FailRequest(0x400A, false);  // read once now: the last activity stays
  ASSERT_EQ(api.raGetArrayStatus(0, &f, &a, &pct), reSOK);
  EXPECT_EQ(a, reArrayRebuilding);
  FailRequest(0x4014, false);
  EXPECT_EQ(api.raGetDiskStatus(3, &df, &da, &dm, &ds), reSGenericError);  // no SMART answer
  ASSERT_EQ(api.raGetDiskStatus(3, &df, &da, &dm, &ds), reSOK);
  EXPECT_EQ(dm, raeMaintenanceRebuilding);
  EXPECT_EQ(ds, raeSMARTOK);
}

// ------------------------------------------------- node and SCSI table ---

struct NodeFault {
  const char* node;  // the node's state at the start
  const char* call;  // the seam entry that fails once when the node is made right
};

class NodeRepairFault : public Faults, public ::testing::WithParamInterface<NodeFault> {};

// A node that cannot be made right fails that one open; the next call's node
// check makes it and reads the driver.
TEST_P(NodeRepairFault, FailsThatOpenAndIsRepairedByTheNextCall) {
  json s = standard_section();
  s["node"] = GetParam().node;
  Boot(s, false);
  ASSERT_TRUE(hwio::inject_fault(GetParam().call, 0, EIO, false));
  const unsigned long mknods = hwio::call_count("mknod");
  api.load();
  EXPECT_EQ(hwio::call_count("mknod"), mknods) << "the load touched the node";
  void* h = nullptr;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  EXPECT_EQ(hwio::call_count("mknod") - mknods, 2u);  // the second object made the node
  ExpectStandardAdapter();
  auto n = sys->node("/dev/zvkdev");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(major(n->rdev), 254u);
}

INSTANTIATE_TEST_SUITE_P(Calls, NodeRepairFault,
                         ::testing::Values(NodeFault{"missing", "mknod"}, NodeFault{"regular_file", "unlink"},
                                           NodeFault{"wrong_major", "unlink"}),
                         [](const auto& i) { return std::string(i.param.node) + "_" + i.param.call; });

TEST_F(Faults, NodeThatCanNeverBeMadeGivesDriverNotFound) {
  json s = standard_section();
  s["node"] = "missing";
  Boot(s, false);
  ASSERT_TRUE(hwio::inject_fault("mknod", 0, EPERM, true));
  api.load();
  void* h = nullptr;
  EXPECT_EQ(api.raInitialize(&h), reSDriverNotFound);
  int n = 77;
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSInvalidAdapter);
  EXPECT_EQ(n, 77);
  EXPECT_FALSE(sys->exists("/dev/zvkdev"));
  EXPECT_TRUE(sys->ioctl_log().empty());
}

// A line the kernel's SCSI table did not take leaves the driver's change
// done and reported: the array exists (or is gone) whatever the table says.
TEST_F(Faults, ScsiTableWriteFailureLeavesTheArrayChangeDone) {
  json s = standard_section();
  s["adapters"][0]["arrays"] = json::array({s["adapters"][0]["arrays"][0]});
  BootInit(s);
  int fds = vztest::OpenDescriptorCount();
  const std::string before = sys->read_file("/proc/scsi/scsi");
  UCHAR disks[] = {4, 5};
  const unsigned long writes = hwio::call_count("write");
  ASSERT_TRUE(hwio::inject_fault("write", 0, EIO, false));
  EXPECT_EQ(api.raCreateArray((UCHAR*)"New", reRaidModeStriping, 2, disks, 64, reFlagNone), reSOK);
  EXPECT_EQ(hwio::call_count("write") - writes, 1u);
  EXPECT_EQ(sys->read_file("/proc/scsi/scsi"), before);
  int n = 0, ids[4];
  ASSERT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
  EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{0, 1}));
  ASSERT_TRUE(hwio::inject_fault("write", 0, EIO, false));
  EXPECT_EQ(api.raDeleteArray(1), reSOK);
  EXPECT_EQ(sys->read_file("/proc/scsi/scsi"), before);
  EXPECT_FALSE(model().array(1).exists);
  EXPECT_EQ(vztest::OpenDescriptorCount(), fds);
  EXPECT_EQ(sys->open_device_fds(), 0u);
}

// ---------------------------------------------------------- fault walk ---

struct Call {
  std::string name;
  int result;
  std::string out;  // the outputs' bytes
};
using Trace = std::vector<Call>;

// One session: load, initialise, enumerate, ask for information, terminate
// and unload. A mirror member has failed, so an array rebuilds onto the spare.
Trace Session(Api& api) {
  Trace t;
  auto rec = [&](const char* name, int r, std::initializer_list<std::pair<const void*, size_t>> outs) {
    std::string bytes;
    for (auto& o : outs) bytes.append(static_cast<const char*>(o.first), o.second);
    t.push_back({name, r, bytes});
  };
  api.load();
  if (!api.lib) return t;
  void* h = nullptr;
  int r = api.raInitialize(&h);
  bool handed = h != nullptr;
  rec("raInitialize", r, {{&handed, sizeof handed}});
  int n = 0, ids[8] = {};
  r = api.raGetNumberOfAdapters(&n);
  rec("raGetNumberOfAdapters", r, {{&n, sizeof n}});
  BOOL upd = 0;
  rec("raNeedUpdate", api.raNeedUpdate(&upd), {});  // a change may be seen now or at the next call
  std::memset(ids, 0, sizeof ids);
  r = api.raEnumerateAllArrays(&n, ids);
  rec("raEnumerateAllArrays", r, {{&n, sizeof n}, {ids, sizeof ids}});
  std::memset(ids, 0, sizeof ids);
  r = api.raEnumerateAllDisks(&n, ids);
  rec("raEnumerateAllDisks", r, {{&n, sizeof n}, {ids, sizeof ids}});
  for (int a = 0; a < 4; ++a) {
    std::memset(ids, 0, sizeof ids);
    r = api.raEnumerateDisksInArray(a, &n, ids);
    rec("raEnumerateDisksInArray", r, {{&n, sizeof n}, {ids, sizeof ids}});
  }
  for (int a = 0; a < 4; ++a) {
    rasArrayInfo info;
    std::memset(&info, 0, sizeof info);
    r = api.raGetArrayInfo(a, &info);
    rec("raGetArrayInfo", r, {{&info, sizeof info}});
    raeRaidMode mode = reRaidModeUnknown;
    ULONG size = 0;
    int stripe = 0;
    r = api.raGetArrayDescription(a, &mode, &size, &stripe);
    rec("raGetArrayDescription", r, {{&mode, sizeof mode}, {&size, sizeof size}, {&stripe, sizeof stripe}});
  }
  raeArrayFunctionalStatus f = reArrayFunctionalStatusUnknown;
  raeArrayActivityStatus a = reArrayActivityStatusUnknown;
  int pct = 0;
  r = api.raGetArrayStatus(0, &f, &a, &pct);
  rec("raGetArrayStatus", r, {{&f, sizeof f}, {&a, sizeof a}, {&pct, sizeof pct}});
  rasControllerInfo ci;
  std::memset(&ci, 0, sizeof ci);
  r = api.raGetControllerInfo(0, &ci);
  rec("raGetControllerInfo", r, {{&ci, sizeof ci}});
  rasChannelInfo chi;
  std::memset(&chi, 0, sizeof chi);
  r = api.raGetChannelInfo(1, &chi);
  rec("raGetChannelInfo", r, {{&chi, sizeof chi}});
  char name[64] = "";
  r = api.raGetDeviceName(6, name);
  rec("raGetDeviceName", r, {{name, sizeof name}});
  raeDiskFunctionalStatus df = raeDiskFunctionalStatusUnknown;
  raeDiskAssignmentStatus da = raeDiskAssignmentStatusUnknown;
  raeDiskMaintenanceActivity dm = raeMaintenanceNone;
  raeDiskSMARTStatus ds = raeSMARTUnknown;
  r = api.raGetDiskStatus(3, &df, &da, &dm, &ds);
  rec("raGetDiskStatus", r, {{&df, sizeof df}, {&da, sizeof da}, {&dm, sizeof dm}, {&ds, sizeof ds}});
  for (int d = 0; d < 8; ++d) {
    int blocks = 0, bs = 0;
    r = api.raGetDiskSize(d, &blocks, &bs);
    rec("raGetDiskSize", r, {{&blocks, sizeof blocks}, {&bs, sizeof bs}});
  }
  char v[256] = "", ts[256] = "";
  r = api.raGetDriverVersion(v, ts);
  rec("raGetDriverVersion", r, {{v, sizeof v}, {ts, sizeof ts}});
  rec("raTerminate", api.raTerminate(h), {});
  api.unload();
  return t;
}

class FaultWalk : public Qs9Sim {
 protected:
  // One session on a freshly loaded library; the fault (when a call is named)
  // is armed just before the load. The session changes nothing in the
  // simulated system, so every session meets the same driver.
  Trace Run(const char* call, unsigned after, bool persistent, std::map<std::string, unsigned long>* calls) {
    int fds = vztest::OpenDescriptorCount();
    const vztest::SeamCalls seam;
    if (call) hwio::inject_fault(call, after, EIO, persistent);
    Trace t = Session(api);
    hwio::clear_faults();
    if (calls) *calls = seam.Since();
    EXPECT_EQ(sys->open_device_fds(), 0u);
    EXPECT_EQ(vztest::OpenDescriptorCount(), fds);
    return t;
  }
};

TEST_F(FaultWalk, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  json s = standard_section();
  s["adapters"][0]["disks"][2]["failed"] = true;  // array 0 rebuilds onto device 3
  Boot(s, false);
  std::map<std::string, unsigned long> calls;
  const Trace good = Run(nullptr, 0, false, &calls);
  ASSERT_GT(good.size(), 2u);
  ASSERT_EQ(good[1].name, "raGetNumberOfAdapters");
  ASSERT_EQ(good[1].result, reSOK);
  unsigned long walked = 0;
  for (auto& [call, count] : calls) {
    for (unsigned long k = 0; k < count; ++k) {
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(call + " #" + std::to_string(k) + (persistent ? " from then on" : " once"));
        const Trace t = Run(call.c_str(), unsigned(k), persistent, nullptr);
        ASSERT_EQ(t.size(), good.size());
        for (size_t i = 0; i < t.size(); ++i) {
          ASSERT_EQ(t[i].name, good[i].name);
          EXPECT_TRUE(IsApiStatus(t[i].result)) << t[i].name << " -> " << t[i].result;
          if (t[i].result != reSOK) continue;  // a failure code
          EXPECT_EQ(good[i].result, reSOK)
              << "call " << i << " " << t[i].name << " succeeded where it failed without faults";
          EXPECT_EQ(t[i].out, good[i].out) << "call " << i << " " << t[i].name << " succeeded with other data";
        }
        if (HasFailure()) return;
        ++walked;
      }
    }
  }
  EXPECT_GT(walked, 100u);
}

}  // namespace
}  // namespace qs9test
