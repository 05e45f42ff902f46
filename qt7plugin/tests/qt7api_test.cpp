// The QT7 build of the ra API against the simulated driver: discovery, the
// decoding of the driver's tables, array changes and settings.
#include <gmock/gmock.h>

#include <sys/sysmacros.h>

#include "hwio/hwio.h"
#include "qt7_fixture.h"

#include <chrono>
#include <thread>

namespace qt7test {
namespace {

using ::testing::ElementsAreArray;

// Each case runs in a process of its own: a sanitizer build keeps a library's
// statics across dlclose, so a second load in one process would not start afresh.
class Qt7Discovery : public Qt7Test, public ::testing::WithParamInterface<int> {};

TEST_P(Qt7Discovery, DecidesFromTheProcLineAndTheNode) {
  struct Case {
    const char* name;
    json section;
    // Null means that no fault is armed for the case.
    json hwioFault;  // armed before the library loads
    int result;
    const char* printed;
    unsigned long mknods;
    // False covers both a node that is absent and one with another major than the driver's.
    bool nodeIsRight;
  } cases[] = {
      {"no driver line", {{"proc_line", false}, {"node", "missing"}}, nullptr, 5, "", 0, false},
      {"wrong major", {{"node", "wrong_major"}}, nullptr, 0, "", 1, true},
      {"node missing", {{"node", "missing"}}, nullptr, 0, "", 1, true},
      {"node cannot be made",
       {{"node", "missing"}},
       {{"call", "mknod"}, {"after", 0}, {"errno", "EPERM"}, {"persistent", true}},
       5,
       "Fail to open Harnwick card!!!",
       1,
       false},
      // A major below 100 is printed with a leading blank: it does not read as
      // a number, and the node is then used as it is, never remade.
      {"two-digit major", {{"major", 42}}, nullptr, 0, "", 0, true},
  };
  // Guards the table against an index past its end. A new row also needs a larger range in the
  // instantiation below, or it never runs.
  ASSERT_LT(size_t(GetParam()), sizeof cases / sizeof cases[0]);
  {
    const Case& c = cases[GetParam()];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Boot(c.section, "i686", false));
    // The fault has to be in place before Load, because loading the library already opens the
    // driver and may call mknod.
    if (!c.hwioFault.is_null()) {
      ASSERT_TRUE(sim::System::inject_hwio_fault(
          c.hwioFault["call"].get<std::string>(), c.hwioFault["after"].get<unsigned>(),
          sim::errno_from_name(c.hwioFault["errno"].get<std::string>()), c.hwioFault["persistent"].get<bool>()));
    }
    // Calls are counted as a difference, so those made while the system was set up do not matter.
    unsigned long before = hwio::call_count("mknod");
    // The capture spans both the load and raInitialize, as the message may be printed by either.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Load());
    api::RAHANDLE h = nullptr;
    int r = m_Api.raInitialize(&h);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(hwio::call_count("mknod") - before, c.mknods);
    auto node = m_Sim.System().node("/dev/hw3xx");
    EXPECT_EQ(node.has_value() && major(node->rdev) == m_Fam->major_number(), c.nodeIsRight);
    if (r == 0) {
      EXPECT_NE(h, nullptr);
      // Called directly and with m_Initialised left false, so TearDown does not terminate a second
      // time.
      m_Api.raTerminate(h);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_STREQ(m_Api.raErrorDescription(r), "Driver Not Found");
      // Every query answers its no-device value, and nothing reaches a driver.
      int n = -1, type = -1, dimm = -1;
      // These calls succeed with placeholder values after a failed raInitialize. Without any
      // raInitialize the answer is 1 instead, as the next test shows.
      EXPECT_EQ(m_Api.raGetNumberOfAdapters(&n), 0);
      EXPECT_EQ(n, 0);
      EXPECT_EQ(m_Api.raGetHardwareType(&type), 0);
      EXPECT_EQ(type, 255);
      EXPECT_EQ(m_Api.raGetDimmSize(0, &dimm), 0);
      EXPECT_EQ(dimm, 255);
      EXPECT_TRUE(m_Sim.System().ioctl_log().empty());
    }
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Qt7Discovery, ::testing::Range(0, 5));

// The library is loaded here but raInitialize is never called. The refusal comes before the
// arguments matter: even raGetEvents with null pointers answers 1.
TEST_F(Qt7Test, CallsBeforeInitialiseAreRefused) {
  ASSERT_TRUE(Boot(Section()));
  int n = 0;
  EXPECT_EQ(m_Api.raGetNumberOfAdapters(&n), 1);
  EXPECT_EQ(m_Api.raRenameArray(0, "x"), 1);
  int count = 0;
  EXPECT_EQ(m_Api.raGetEvents(nullptr, &count, 0, nullptr), 1);
}

TEST_F(Qt7Test, ErrorDescriptions) {
  ASSERT_TRUE(Boot(Section()));
  // The rows probe the edges of the table: 19 still has a text and 20 is the first code past it.
  // Of the negative codes, -1 has its own text and -2 is unknown.
  const std::pair<int, const char*> rows[] = {{0, "OK"},
                                              {5, "Driver Not Found"},
                                              {8, "Invalid Array Id"},
                                              {19, "Cannot DeleteArray:Array Busy"},
                                              {20, "Unknown Status"},
                                              {-2, "Unknown Status"},
                                              {-1, "Not Implemented for this platform"}};
  for (auto& r : rows) EXPECT_STREQ(m_Api.raErrorDescription(r.first), r.second) << r.first;
  char v[32];
  EXPECT_EQ(m_Api.raGetDLLVersion(v), 0);
  EXPECT_STREQ(v, "1.01.0.9");
}

// Arrays and disks whose driver records exercise the decoding rules.
json DecodingSection() {
  json disks = json::array();
  // Disks 0 and 1 lie on either side of the 0x200000-sector limit between the two array
  // geometries. Disk 2 is large enough to overflow a 16-bit cylinder count.
  const uint64_t sizes[] = {0x200000, 0x200001, 2000000000, 156301488, 156301488, 156301488, 156301488, 0x100000};
  // A disk id is channel times two plus position, so disk 5 sits on channel 2 at position 1. Tests
  // here rely on that numbering.
  for (int id = 0; id < 8; ++id)
    disks.push_back({{"channel", id / 2},
                     {"position", id % 2},
                     {"model", "DISK" + std::to_string(id)},
                     {"serial", "SN" + std::to_string(id)},
                     {"firmware", "F" + std::to_string(id)},
                     {"sectors", sizes[id]},
                     {"udma", id == 3 ? -1 : 6 - id % 3},
                     {"mdma", 1}});
  disks[7]["identify"] = {{"1", 16383}};
  return {{"controllers",
           {{{"disks", disks},
             {"arrays",
              {{{"index", 0}, {"mode", "striping"}, {"disks", {0}}, {"name", "Small"}},
               {{"index", 1}, {"mode", "spanning"}, {"disks", {1}}},
               {{"index", 2}, {"mode", "striping"}, {"disks", {2}}},
               {{"index", 3}, {"mode", "mirroring"}, {"disks", {3, 4, 5, 6}}}}}}}}};
}

TEST_F(Qt7Test, ArrayRecordsDecodeModesAndGeometry) {
  ASSERT_TRUE(Init(DecodingSection()));
  struct Row {
    int array, mode;
    uint32_t cyl, heads, spt;
  } rows[] = {
      {0, 0, 1024, 64, 32},               // 0x200000 sectors: still the small geometry
      {1, 3, 0x200001 / 16065, 255, 63},  // one sector more
      {2, 0, 0xFFFF, 255, 2000000000 / 16711425},
      {3, 2, 156301488 * 2 / 16065, 255, 63},  // mirroring of four: striping + mirroring
  };
  for (const Row& r : rows) {
    api::tagARRAYINFO info;
    ASSERT_EQ(m_Api.raGetArrayInfo(r.array, &info), 0);
    EXPECT_EQ(info.Mode, r.mode) << r.array;
    EXPECT_EQ(info.Cylinders, r.cyl) << r.array;
    EXPECT_EQ(info.Heads, r.heads) << r.array;
    EXPECT_EQ(info.SectorsPerTrack, r.spt) << r.array;
  }
  char name[64];
  ASSERT_EQ(m_Api.raGetArrayName(0, name), 0);
  EXPECT_STREQ(name, "Small");
  api::tagARRAYINFO info;
  // An index outside the table is answered differently by each call: -1 from raGetArrayInfo, 8
  // from raGetArrayDescription and raEnumerateDisksInArray.
  EXPECT_EQ(m_Api.raGetArrayInfo(8, &info), -1);
  int mode, sectors, block;
  EXPECT_EQ(m_Api.raGetArrayDescription(9, &mode, &sectors, &block), 8);
  // Index 5 is inside the table but holds no array, and gets the same answer as index 9 outside
  // it.
  EXPECT_EQ(m_Api.raGetArrayDescription(5, &mode, &sectors, &block), 8);
  ASSERT_EQ(m_Api.raGetArrayDescription(0, &mode, &sectors, &block), 0);
  // The size matches the product of the geometry, 2097152 sectors.
  EXPECT_EQ(sectors, 1024 * 64 * 32);
  EXPECT_EQ(block, 64);
  int count = 0, ids[8];
  ASSERT_EQ(m_Api.raEnumerateAllArrays(&count, ids), 0);
  EXPECT_THAT(std::vector<int>(ids, ids + count), ElementsAreArray({0, 1, 2, 3}));
  ASSERT_EQ(m_Api.raEnumerateDisksInArray(3, &count, ids), 0);
  EXPECT_THAT(std::vector<int>(ids, ids + count), ElementsAreArray({3, 4, 5, 6}));
  EXPECT_EQ(m_Api.raEnumerateDisksInArray(8, &count, ids), 8);
}

TEST_F(Qt7Test, DiskRecordsDecodeIdentifyData) {
  ASSERT_TRUE(Init(DecodingSection()));
  struct Row {
    int disk;
    // The timing codes do not follow the speed: Ultra DMA 6 and 5 read as 9 and 8, but Ultra DMA 4
    // reads as 0. Starting timing at -1 below keeps that 0 from passing by accident.
    int timing;
    uint32_t cylinders;
  } rows[] = {
      {0, 9, 0x200000 / (16 * 63)},  // Ultra DMA 6
      {1, 8, 0x200001 / (16 * 63)},  // Ultra DMA 5
      {2, 0, 2000000000 / 16 / 63},  // Ultra DMA 4; word 1 at its top: cylinders from the capacity
      {3, 6, 156301488 / 16 / 63},   // no Ultra DMA: multiword mode 1
      {7, 8, 0x100000 / 16 / 63},    // word 1 set to 16383 on a small disk
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.disk);
    int timing = -1, sectors, cyl, heads, spt;
    ASSERT_EQ(m_Api.raGetDiskTiming(r.disk, &timing), 0);
    EXPECT_EQ(timing, r.timing);
    ASSERT_EQ(m_Api.raGetDiskDescription(r.disk, &sectors, &cyl, &heads, &spt), 0);
    EXPECT_EQ(uint32_t(cyl), r.cylinders);
    EXPECT_EQ(heads, 16);
    EXPECT_EQ(spt, 63);
  }
  api::rasDiskInfo d;
  ASSERT_EQ(m_Api.raGetDiskInfo(2, &d), 0);
  EXPECT_STREQ(d.Model, "DISK2");
  EXPECT_STREQ(d.Firmware, "F2");
  EXPECT_STREQ(d.Serial, "SN2");
  EXPECT_EQ(d.Capacity, 2000000000u);
  // Disk 2 is the first device of channel 1, by the numbering used in DecodingSection.
  EXPECT_EQ(d.Channel, 1);
  EXPECT_EQ(d.Device, 0);
  EXPECT_EQ(d.Array, 2);
  EXPECT_EQ(m_Api.raGetDiskInfo(12, &d), 7);  // no disk there
  EXPECT_EQ(m_Api.raGetDiskInfo(99, &d), 7);
  // A null output pointer is refused with 2, which sets it apart from the 7 for a disk that is not
  // there.
  EXPECT_EQ(m_Api.raGetDiskInfo(0, nullptr), 2);
  int count, ids[16];
  ASSERT_EQ(m_Api.raEnumerateAllDisks(&count, ids), 0);
  EXPECT_EQ(count, 8);
}

TEST_F(Qt7Test, ArrayStatusAndProgress) {
  ASSERT_TRUE(Init());
  struct Row {
    int array, task;
    double progress;
    int state, activity, percent, result;
  } rows[] = {
      {0, 0, 0, 0, 0, 0, 0},                             // functional and idle
      {1, 0, 0, 1, 0, 0, 0},                             // critical
      {0, 1, 40, 0, 2, 40, 0},                           // driver 1 reads as activity 2
      {0, 2, 55, 0, 1, 55, 0},                           // driver 2 reads as activity 1
      {0, 3, 150, 0, 3, 0, 0},                           // a progress above 100 reads 0
      {0, 2, 40, 0, 1, 40, 0}, {0, 7, 50, 0, 7, 50, 0},  // status 7 is kept with its progress
      {8, 0, 0, -1, -1, 0, 9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.array << "/" << r.task);
    Model().set_task(r.array, r.task, r.progress);
    // Each output starts at 7, so one that the call left alone would show up in the rows that
    // expect another value.
    int state = 7, activity = 7, percent = 7;
    EXPECT_EQ(m_Api.raGetArrayStatus(r.array, &state, &activity, &percent), r.result);
    EXPECT_EQ(state, r.state);
    EXPECT_EQ(activity, r.activity);
    EXPECT_EQ(percent, r.percent);
  }
  // The last rows left a task on array 0. It is cleared so that the ability is that of an idle
  // array.
  Model().set_task(0, 0, 0);
  int ability = -1;
  ASSERT_EQ(m_Api.raeGetArrayAbility(0, &ability), 0);
  // Taken as bits, 10 is 8 + 2 and 6 is 4 + 2: the two states differ only in the bits 8 and 4, for
  // check and rebuild.
  EXPECT_EQ(ability, 10);  // functional: no rebuild
  ASSERT_EQ(m_Api.raeGetArrayAbility(1, &ability), 0);
  EXPECT_EQ(ability, 6);  // critical: no check
  EXPECT_EQ(m_Api.raeGetArrayAbility(9, &ability), -1);
}

TEST_F(Qt7Test, DiskStatusReportsPresenceAssignmentAndSmart) {
  ASSERT_TRUE(Init());
  struct Row {
    int disk, presence, assigned, smart, result;
  } rows[] = {
      {0, 0, 1, 1, 0},     // array member, SMART fine
      {5, 0, 1, 2, 0},     // driver SMART 2: failing
      {6, 1, 1, 0, 7},     // failed disk
      {7, 0, 0, 1, 0},     // free
      {3, -1, -1, -1, 7},  // nothing there
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.disk);
    // The value returned in state is not compared; it is passed because the call takes it.
    int presence = 9, assigned = 9, state = 9, smart = 9;
    EXPECT_EQ(m_Api.raGetDiskStatus(r.disk, &presence, &assigned, &state, &smart), r.result);
    EXPECT_EQ(presence, r.presence);
    EXPECT_EQ(assigned, r.assigned);
    EXPECT_EQ(smart, r.smart);
  }
}

class Qt7Frames : public Qt7Test, public ::testing::WithParamInterface<const char*> {};

// One machine per process, for the reason given above.
TEST_P(Qt7Frames, ControllerFramesInBothLayoutsAreCountedComplete) {
  {
    const char* machine = GetParam();
    SCOPED_TRACE(machine);
    ASSERT_TRUE(Init(Section(), machine));
    int n = 0;
    ASSERT_EQ(m_Api.raGetNumberOfAdapters(&n), 0);
    EXPECT_EQ(n, 1);
    api::rasControllerInfo info;
    ASSERT_EQ(m_Api.raGetControllerInfo(0, &info), 0);
    // The values expected from here on come from the default scenario and must be the same for
    // both machines, whatever the frame layout.
    EXPECT_EQ(info.IRQ, 5u);
    EXPECT_EQ(info.BusMasterBase, 0xD800u);
    EXPECT_EQ(info.BIOSMemStart, 0xCC000u);
    EXPECT_EQ(info.NumberChannels, 4u);
    // There is one controller, so index 1 is already past the end.
    EXPECT_EQ(m_Api.raGetControllerInfo(1, &info), -1);
    auto reqs = Requests(qt7drv::kReqController);
    ASSERT_FALSE(reqs.empty());
    bool wide = std::string(machine) == "x86_64";
    // The machine name decides which layout the library asks for. The reply size of the latest
    // request shows that the whole frame was filled in, not just a part of it.
    EXPECT_EQ(reqs.back().reply_bytes, wide ? sizeof(qt7drv::ControllerFrame64) : sizeof(qt7drv::ControllerFrame));
    // The error-log page comes back in the 32-bit form either way.
    qt7drv::ErrorLogPage page;
    ASSERT_EQ(m_Api.raReadErrorLogPage(0, &page), 0);
    EXPECT_EQ(page.entry[0].w0, 1136070000u);
    EXPECT_EQ(page.entry[0].w1, 4660u);
    EXPECT_EQ(page.entry[0].h, 3);
    EXPECT_EQ(page.entry[0].b0, 1);
    // The driver's frame does differ in size by machine, although the page handed to the caller
    // does not.
    EXPECT_EQ(Requests(qt7drv::kReqErrorLogPage).back().reply_bytes,
              wide ? sizeof(qt7drv::ErrorLogFrame64) : sizeof(qt7drv::ErrorLogFrame));
    api::tagCHANNELINFO ch;
    ASSERT_EQ(m_Api.raGetChannelInfo(2, &ch), 0);
    EXPECT_EQ(ch.NumberDevices, 2u);
    EXPECT_EQ(ch.Status, 1u);
    EXPECT_EQ(m_Api.raGetChannelInfo(9, &ch), -1);
    TearDown();
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, Qt7Frames, ::testing::Values("i686", "x86_64"));

// A second controller that stopped answering: the driver fails each of its
// requests only after its time-out of ten seconds. The start waits half a
// second for its record and goes on with the first controller alone. While
// that request is with the driver, and through the back-off after it, the
// controller is not asked again: its reads fail at once. Then it is asked
// once more. The first controller answers at once all along.
TEST_F(Qt7Test, AControllerThatStopsAnsweringCostsOnlyItself) {
  json section = Section();
  // The copy has the same disks, and its ids follow the eight of the first controller, so disk 8
  // belongs to the second. Its arrays are dropped.
  json second = section["controllers"][0];
  second["arrays"] = json::array();
  section["controllers"].push_back(second);
  section["faults"] = {{{"controller", 1}, {"delay_ms", 10000}, {"persistent", true}}};
  ASSERT_TRUE(Boot(section));
  sim::Clock& clock = m_Sim.Clock();
  clock.drive_from_this_thread();
  // Requests of the code naming controller 1 (at the byte that names it)
  // that have ended: the log has a request once the driver is done with it.
  auto ended = [&](unsigned long code, size_t at) {
    size_t n = 0;
    // The length is tested first, since a request may be too short to have a byte at that offset.
    // Each match adds one.
    for (const sim::IoctlRecord& r : Requests(code)) n += r.request.size() > at && r.request[at] == 1;
    return n;
  };
  // The one with the driver ends: it gave up after the time-out.
  auto timeOut = [&](unsigned long code, size_t at) {
    const size_t before = ended(code, at);
    // This moves simulated time only. The request then ends on another thread, so the loop polls
    // the log in real time, for about five seconds at most.
    clock.advance_ms(10000);
    for (int i = 0; i < 5000 && ended(code, at) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one more shows that a single request was outstanding, not several queued behind each
    // other.
    EXPECT_EQ(ended(code, at), before + 1);
  };
  int64_t t = clock.steady_ms();
  api::RAHANDLE h = nullptr;
  ASSERT_EQ(m_Api.raInitialize(&h), 0);
  m_Initialised = true;
  // The times are read from the simulated clock, so they can be compared exactly: the start costs
  // the half second and no more.
  EXPECT_EQ(clock.steady_ms() - t, 500);
  int n = 0;
  ASSERT_EQ(m_Api.raGetNumberOfAdapters(&n), 0);
  EXPECT_EQ(n, 1);
  // None has ended yet, so the start returned while the request was still with the driver.
  EXPECT_EQ(ended(qt7drv::kReqController, 0), 0u);

  int f, a, m, smart;
  // Checks that the healthy controller answers without any simulated time passing. It is repeated
  // at each stage below.
  auto first = [&] {
    const int64_t at = clock.steady_ms();
    EXPECT_EQ(m_Api.raGetDiskStatus(0, &f, &a, &m, &smart), 0);
    EXPECT_EQ(smart, 1);
    EXPECT_EQ(clock.steady_ms(), at);
  };
  // Checks that a read of disk 8 fails without waiting. The SMART request names its controller at
  // byte 4, and none for controller 1 may have ended.
  auto silent = [&] {
    const int64_t at = clock.steady_ms();
    EXPECT_NE(m_Api.raGetDiskStatus(8, &f, &a, &m, &smart), 0);
    EXPECT_EQ(clock.steady_ms(), at);
    EXPECT_EQ(ended(qt7drv::kReqSmartStatus, 4), 0u);
  };
  first();
  silent();  // its record is still with the driver
  timeOut(qt7drv::kReqController, 0);
  first();
  silent();  // the back-off
  // 9000 ms into the back-off the controller is still left alone. The further 1000 ms below bring
  // the total to 10000, and the next read asks again.
  clock.advance_ms(9000);
  silent();
  first();
  clock.advance_ms(1000);
  t = clock.steady_ms();
  EXPECT_NE(m_Api.raGetDiskStatus(8, &f, &a, &m, &smart), 0);
  // This read waits for the record as the start did, so it costs half a second before it fails.
  EXPECT_EQ(clock.steady_ms() - t, 500);
  first();
  // Asked once more (for its record, which the refresh misses), and nothing
  // left with the driver when the library goes.
  timeOut(qt7drv::kReqController, 0);
  // The two are the request made at the start and the one made after the back-off.
  EXPECT_EQ(ended(qt7drv::kReqController, 0), 2u);
}

TEST_F(Qt7Test, ChannelScan) {
  ASSERT_TRUE(Init());
  int found = 9, index = 9;
  // A channel number out of range is an error and sets both outputs to -1. The absent controller
  // in the next call is no error: it gives 0 with nothing found.
  EXPECT_EQ(m_Api.raScanChannel(0, 5, &found, &index), -1);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(m_Api.raScanChannel(1, 0, &found, &index), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(m_Api.raScanChannel(0, 3, &found, &index), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(index, 3);
  int disk = -1;
  // Channel 3 at position 1 is disk 7. Channel 1 at position 1 would be disk 3, which does not
  // exist, hence the 7 returned by the last call, an error code and not an id.
  EXPECT_EQ(m_Api.raScanDevice(3, 1, &found, &disk), 0);
  EXPECT_EQ(disk, 7);
  EXPECT_EQ(m_Api.raScanDevice(1, 1, &found, &disk), 7);
}

TEST_F(Qt7Test, CreationRefusalsNeverReachTheDriver) {
  ASSERT_TRUE(Init());
  // Disks 0 and 2 must be free, so that the cases below fail for the reason each one names and not
  // because a disk is in use.
  ASSERT_EQ(m_Api.raDeleteArray(0), 0);  // frees disks 0 and 2
  struct Case {
    const char* what;
    int mode;
    std::vector<int> disks;
  } refused[] = {
      {"mirroring of three", 1, {0, 2, 7}},
      {"master and slave of one channel", 1, {6, 7}},
      {"two controllers", 0, {0, 8}},
      {"no disk", 0, {}},
      {"more than the frame holds", 0, {0, 1, 2, 3, 4, 5, 6, 7, 0}},
      {"disk id outside the table", 0, {0, 20}},
      {"no disk at that place", 0, {0, 3}},
  };
  for (const Case& c : refused) {
    // The log is cleared for each case, so a request found afterwards can only come from that
    // case.
    m_Sim.System().clear_ioctl_log();
    EXPECT_EQ(m_Api.raCreateArray("x", c.mode, int(c.disks.size()), c.disks.data(), 64, 0), 15) << c.what;
    EXPECT_TRUE(Requests(qt7drv::kReqCreateArray).empty()) << c.what;
  }
  m_Sim.System().clear_ioctl_log();
  int disks[] = {0, 2};
  EXPECT_EQ(m_Api.raCreateArray("Again", 1, 2, disks, 64, 0), 0);
  ASSERT_EQ(Requests(qt7drv::kReqCreateArray).size(), 1u);
  // The new array takes the index that the deletion freed.
  EXPECT_EQ(Model().array(0).name, "Again");
  // Unlike the refusals above, this request does go out, and 13 is the driver's refusal passed on.
  EXPECT_EQ(m_Api.raCreateArray("Busy", 0, 2, disks, 64, 0), 13);  // the driver refuses disks in use
}

TEST_F(Qt7Test, DeletionChecksTheIndexAndTheMounts) {
  // Init cannot supply a mount table, so the steps are done by hand and m_Initialised is set for
  // TearDown.
  ASSERT_TRUE(
      Boot(Section(), "i686", true, {{"/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/sdb1 /data ext3 rw 0 0\n"}}));
  api::RAHANDLE h = nullptr;
  ASSERT_EQ(m_Api.raInitialize(&h), 0);
  m_Initialised = true;
  // Array 1 is the second disk of the system, sdb, and its partition is mounted. That is found in
  // the mount table, before any request is sent.
  EXPECT_EQ(m_Api.raDeleteArray(1), 19);
  EXPECT_EQ(m_Api.raDeleteArray(8), 8);
  EXPECT_EQ(m_Api.raDeleteArray(-1), 8);
  // This stands before the next call on purpose: index 5 is in range but unused, and its answer 11
  // is not covered by the claim that no request went out.
  EXPECT_TRUE(Requests(qt7drv::kReqDeleteArray).empty());
  EXPECT_EQ(m_Api.raDeleteArray(5), 11);
  EXPECT_EQ(m_Api.raDeleteArray(0), 0);
  EXPECT_FALSE(Model().array(0).exists);
}

TEST_F(Qt7Test, ReshapeModesAndResults) {
  json s = Section();
  // The added disks are ids 1 and 3 and form the two-disk striped array 2, which the default
  // section lacks.
  s["controllers"][0]["disks"].push_back({{"channel", 0}, {"position", 1}});
  s["controllers"][0]["disks"].push_back({{"channel", 1}, {"position", 1}});
  s["controllers"][0]["arrays"].push_back({{"index", 2}, {"mode", "striping"}, {"disks", {1, 3}}});
  ASSERT_TRUE(Init(s));
  struct Row {
    int array, added;
    std::vector<int> modes;
  } rows[] = {
      {0, 2, {4, 5, 2}}, {0, 1, {4, 5}}, {0, 0, {}}, {1, 3, {5}}, {2, 1, {0, 4, 5}}, {2, 2, {0, 1, 2, 4, 5}},
  };
  for (const Row& r : rows) {
    int count = -1, modes[8];
    // Only the first count entries of modes are meaningful. The row that expects an empty list
    // passes only if count comes back as 0.
    ASSERT_EQ(m_Api.raExpanConvMode(r.array, r.added, 0, &count, modes), 0);
    EXPECT_THAT(std::vector<int>(modes, modes + count), ElementsAreArray(r.modes)) << r.array << "+" << r.added;
  }
  int count, modes[8];
  EXPECT_EQ(m_Api.raExpanConvMode(8, 1, 0, &count, modes), 8);

  // A C++ array cannot have zero length, so none holds one entry that a count of 0 leaves out.
  // Disk 0 in member already belongs to array 0.
  int none[1] = {0}, member[] = {0}, many[17] = {};
  struct Result {
    const char* what;
    int array, mode, count;
    const int* disks;
    int result;
  } results[] = {
      {"no such array", 5, 4, 0, none, 8},
      {"same array", 2, 0, 0, none, 17},
      {"target too small", 2, 1, 0, none, 16},
      {"disk in use", 2, 0, 1, member, 18},
      {"more disks than the frame holds", 2, 0, 17, many, 18},
      {"accepted", 2, 3, 0, none, 0},
  };
  for (const Result& r : results)
    EXPECT_EQ(m_Api.raExpanConv(r.array, r.mode, r.count, r.disks, 64, 0), r.result) << r.what;
  EXPECT_EQ(Model().array(2).task, simqt7::kExpansion);
}

TEST_F(Qt7Test, RebuildAndCheckRunOnTheCallersThread) {
  ASSERT_TRUE(Init());
  EXPECT_EQ(m_Api.raArrayRebuildDisk(1, 7, 0), 0);
  // The task is already running when the call returns, with no wait in between.
  EXPECT_EQ(Model().array(1).task, simqt7::kRebuild);
  EXPECT_EQ(m_Api.raArrayRebuildDisk(9, 7, 0), 8);
  EXPECT_EQ(m_Api.raCheckIntegrity(0, 2), 0);
  auto checks = Requests(qt7drv::kReqCheckIntegrity);
  ASSERT_EQ(checks.size(), 1u);
  uint32_t options;
  // The options are copied out of the byte buffer from offset 8, which avoids reading it through a
  // possibly misaligned pointer.
  std::memcpy(&options, checks[0].request.data() + 8, 4);
  EXPECT_EQ(options, 0x70001001u);
  EXPECT_EQ(m_Api.raCheckIntegrity(9, 2), -1);
  // This moves the clock 60600 ms, enough for the rebuild to finish. Disk 7 then has to be a
  // member of array 1.
  m_Sim.Clock().advance_ms(600 * 101);
  int update = 0;
  ASSERT_EQ(m_Api.raNeedUpdate(&update), 0);
  EXPECT_EQ(update, 1);
  EXPECT_EQ(Model().array(1).members, (std::vector<int>{4, 5, 7}));
}

TEST_F(Qt7Test, SettingsBatteryAndRates) {
  ASSERT_TRUE(Init());
  // The start value is one the library would not return, so the 1 below must have been written by
  // the call. With raeWrite the same variable is the input.
  int v = -5;
  EXPECT_EQ(m_Api.raHotSparesEnabled(api::raeRead, &v), 0);
  EXPECT_EQ(v, 1);
  v = 0;
  EXPECT_EQ(m_Api.raWriteCacheEnabled(api::raeWrite, &v), 0);
  // The model files a setting under the code of its read request, also after a write.
  EXPECT_EQ(Model().setting(qt7drv::kReqWriteCacheGet), 0u);
  // An action that is neither read nor write is refused with 2.
  EXPECT_EQ(m_Api.raHotSwapEnabled(api::_raeAction(7), &v), 2);
  v = 1;
  EXPECT_EQ(m_Api.raWriteMode(api::raeWrite, &v), 0);
  v = 5;
  EXPECT_EQ(m_Api.raWriteMode(api::raeWrite, &v), -1);  // the driver refuses
  unsigned long t = 0;
  EXPECT_EQ(m_Api.raReadThreshold(api::raeRead, &t), 0);
  EXPECT_EQ(t, 8u);
  t = 0x1234;
  EXPECT_EQ(m_Api.raChannelThreshold(api::raeWrite, &t), 0);
  // Only the low byte of 0x1234 is kept, which is 0x34.
  EXPECT_EQ(Model().setting(qt7drv::kReqChannelThresholdGet), 0x34u);
  int charge = -1;
  EXPECT_EQ(m_Api.raGetChargeStatus(&charge), 0);
  EXPECT_EQ(charge, 9);  // driver 32
  short volts = 0;
  EXPECT_EQ(m_Api.raGetBatteryVoltage(&volts), 0);
  EXPECT_EQ(volts, 4120);
  int rate = 0;
  EXPECT_EQ(m_Api.raGetRebuildRate(2, &rate), 0);
  EXPECT_LE(rate, 31);                             // in the range hosts are offered
  // 0x11D loses its high bits and becomes 0x1D, or 29, which is within the limit of 31.
  EXPECT_EQ(m_Api.raSetRebuildRate(2, 0x11D), 0);  // the low byte goes
  EXPECT_EQ(m_Api.raGetRebuildRate(2, &rate), 0);
  EXPECT_EQ(rate, 0x1D);
  // The low byte of 0x180 is 128, above the limit, so it reads back as 31.
  EXPECT_EQ(m_Api.raSetRebuildRate(2, 0x180), 0);  // the driver keeps 31
  EXPECT_EQ(m_Api.raGetRebuildRate(2, &rate), 0);
  EXPECT_EQ(rate, 31);
  EXPECT_EQ(m_Api.raSetRebuildRate(3, 10), 2);  // no disk there
  // The driver's answer that there is no such disk is not an unanswered request.
  rate = 77;
  EXPECT_EQ(m_Api.raGetRebuildRate(3, &rate), 7);
  EXPECT_EQ(rate, 77);
  // The fault hits the next ioctl once. A request that fails this way gives 2, while the driver's
  // own answer above gives 7; both leave rate untouched.
  ASSERT_TRUE(hwio::inject_fault("ioctl", 0, EIO, false));
  EXPECT_EQ(m_Api.raGetRebuildRate(2, &rate), 2);
  EXPECT_EQ(rate, 77);
  EXPECT_EQ(m_Api.raSetHardDiskWriteCache(0), 0);
  EXPECT_FALSE(Model().disk_write_cache());
  EXPECT_EQ(m_Api.raeIdentifyLEDStatus(7, 1), 0);
  EXPECT_TRUE(Model().disk(7).led);
  EXPECT_EQ(m_Api.raeIdentifyLEDStatus(3, 1), 2);
  EXPECT_EQ(m_Api.raRenameArray(0, "Renamed"), 0);
  EXPECT_EQ(Model().array(0).name, "Renamed");
  // Three refusals with different codes: 2 for an empty name, 11 for an index in range without an
  // array, and 8 for an index out of range.
  EXPECT_EQ(m_Api.raRenameArray(0, ""), 2);
  EXPECT_EQ(m_Api.raRenameArray(4, "x"), 11);
  EXPECT_EQ(m_Api.raRenameArray(8, "x"), 8);
}

TEST_F(Qt7Test, Enclosures) {
  json s = Section();
  s["enclosures"].push_back({{"number", 3}, {"type", 18}, {"valid", 1}, {"readings", {1, 2, 3, 4, 5, 6, 7, 8, 9}}});
  // This one has no valid flag and no readings: it is still listed and has a type, but its status
  // is refused below.
  s["enclosures"].push_back({{"number", 4}, {"type", 30}});
  ASSERT_TRUE(Init(s));
  int count = 0, ids[8];
  ASSERT_EQ(m_Api.raEnumerateAllEnclosures(&count, ids), 0);
  EXPECT_THAT(std::vector<int>(ids, ids + count), ElementsAreArray({0, 3, 4}));
  int type = 0;
  EXPECT_EQ(m_Api.raGetEnclosureType(3, &type), 0);
  EXPECT_EQ(type, 5);
  EXPECT_EQ(m_Api.raGetEnclosureType(4, &type), 0);
  EXPECT_EQ(type, 11);
  EXPECT_EQ(m_Api.raGetEnclosureType(8, &type), 2);
  int kind, size;
  short r[8] = {};
  ASSERT_EQ(m_Api.raGetEnclosureStatus(0, &kind, &size, r), 0);  // type 20, both groups valid
  EXPECT_EQ(kind, 7);
  // The size is in bytes: eight readings of two bytes each.
  EXPECT_EQ(size, 16);
  EXPECT_THAT(std::vector<short>(r, r + 8), ElementsAreArray<short>({3150, 0, 0, 88, 0, 0, 5010, 12040}));
  ASSERT_EQ(m_Api.raGetEnclosureStatus(3, &kind, &size, r), 0);  // only the group of bytes 14-18
  EXPECT_EQ(kind, 5);
  // r still held the first enclosure's values, 88 at index 3 among them, so the zeros show that
  // absent readings are overwritten.
  EXPECT_THAT(std::vector<short>(r, r + 4), ElementsAreArray<short>({4, 0, 0, 0}));
  EXPECT_EQ(m_Api.raGetEnclosureStatus(4, &kind, &size, r), 2);
  EXPECT_EQ(m_Api.raGetEnclosureStatus(9, &kind, &size, r), 2);
  // kind was 5 from enclosure 3, so the failed calls clear it.
  EXPECT_EQ(kind, 0);
}

}  // namespace
}  // namespace qt7test
