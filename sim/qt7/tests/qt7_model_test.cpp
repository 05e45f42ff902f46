// The simulated QT7 driver: scenario section, frames in both layouts, tasks
// on the simulated clock, SIGIO for new log entries. The plug-in's own tests
// drive it end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vztest/simulation.h>
#include <atomic>
#include <functional>
#include <thread>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "hwio/hwio.h"
#include "sim/qt7.h"

namespace {

using nlohmann::json;
using namespace qt7drv;
using simqt7::Qt7Family;
using simqt7::Qt7Model;

// Each call reads the scenario file anew and returns a separate copy, so a test can change its
// section freely. A missing file or key throws.
json DefaultSection() {
  std::ifstream in(QT7_DEFAULT_SCENARIO);
  return json::parse(in).at("families").at("qt7");
}

// fam_ shares ownership of the booted family, so the plain pointer that Boot returns stays good
// while a test uses it.
class Qt7SimTest : public vztest::SimTest {
 protected:
  // Wraps the section in a small scenario and boots it. The machine name becomes the simulated
  // uname, which decides between the 32-bit and the 64-bit frame layout. A failed boot gives null,
  // so callers assert on the result first.
  Qt7Family* Boot(const json& section, const std::string& machine = "i686") {
    json scenario = {{"uname", {{"machine", machine}}}, {"families", {{"qt7", section}}}};
    if (!m_Sim.Boot(scenario)) return nullptr;
    fam_ = m_Sim.Family<Qt7Family>("qt7");
    return fam_.get();
  }
  int Open() { return hwio::open("/dev/hw3xx", O_RDWR); }
  std::shared_ptr<Qt7Family> fam_;
};

TEST_F(Qt7SimTest, DefaultSectionGivesTheProcLineNodeArraysAndStates) {
  ASSERT_TRUE(Boot(DefaultSection()));
  EXPECT_NE(m_Sim.System().read_file("/proc/devices").find("253 hw3xx"), std::string::npos);
  int fd = Open();
  ASSERT_GE(fd, 0);
  ArraysFrame a;
  std::memset(&a, 0, sizeof a);
  ASSERT_EQ(hwio::ioctl(fd, kReqArrays, &a), 0);
  EXPECT_EQ(a.status, kAccepted);
  EXPECT_EQ(a.array[0].status, 0x0F);  // functional mirror
  EXPECT_EQ(a.array[1].status, 0x1F);  // critical: one member failed
  EXPECT_EQ(a.array[1].raid, 4);
  // The name is padded with blanks and has no NUL after its text, so exactly four characters are
  // taken.
  EXPECT_EQ(std::string(a.array[0].name, 4), "Boot");
  EXPECT_EQ(a.array[0].name[4], ' ');
  DiskBlocksFrame b;
  ASSERT_EQ(hwio::ioctl(fd, kReqDiskBlocks, &b), 0);
  EXPECT_EQ(b.size, kDiskBlocksSize);
  // The values build on each other: a failed disk has bit 0 alone, a free one adds bit 1 and a
  // member adds bit 2, giving 0x01, 0x03 and 0x07.
  EXPECT_EQ(b.block[0].flags, 0x07);  // member
  EXPECT_EQ(b.block[4].flags, 0x01);  // failed: present only
  EXPECT_EQ(b.block[5].flags, 0x03);  // free
  EXPECT_EQ(b.block[5].channel, 3);
  EXPECT_EQ(b.block[5].device, 1);
  hwio::close(fd);
}

TEST_F(Qt7SimTest, ControllerFrameFollowsTheKernelsLayout) {
  for (const char* machine : {"i686", "x86_64"}) {
    SCOPED_TRACE(machine);
    ASSERT_TRUE(Boot(DefaultSection(), machine));
    int fd = Open();
    ASSERT_GE(fd, 0);
    // Sized for the larger layout, so the reply of either machine fits; the zero bytes ask for
    // controller 0.
    std::vector<uint8_t> buf(sizeof(ControllerFrame64), 0);
    ASSERT_EQ(hwio::ioctl(fd, kReqController, buf.data()), 0);
    uint32_t size;
    std::memcpy(&size, buf.data() + 4, 4);
    auto log = m_Sim.System().ioctl_log();
    ASSERT_FALSE(log.empty());
    if (std::string(machine) == "x86_64") {
      EXPECT_EQ(size, 4224u);
      EXPECT_EQ(log.back().reply_bytes, sizeof(ControllerFrame64));
      uint64_t irq;
      // Here the irq is 8 bytes wide at offset 16, while the i686 branch finds 4 bytes at offset
      // 12.
      std::memcpy(&irq, buf.data() + 8 + 8, 8);
      EXPECT_EQ(irq, 5u);
    } else {
      EXPECT_EQ(size, 4204u);
      EXPECT_EQ(log.back().reply_bytes, sizeof(ControllerFrame));
      uint32_t irq;
      std::memcpy(&irq, buf.data() + 8 + 4, 4);
      EXPECT_EQ(irq, 5u);
    }
    hwio::close(fd);
    m_Sim.Shutdown();
  }
}

TEST_F(Qt7SimTest, RebuildAdvancesWithTheClockAndLogsEvents) {
  Qt7Family* f = Boot(DefaultSection());
  ASSERT_TRUE(f);
  int fd = Open();
  TaskFrame t;
  std::memset(&t, 0, sizeof t);
  t.array = 1;
  t.target = 7;  // the free disk, channel 3 slave
  ASSERT_EQ(hwio::ioctl(fd, kReqRebuild, &t), 0);
  EXPECT_EQ(t.result, 1);
  ArrayStatusFrame s;
  ASSERT_EQ(hwio::ioctl(fd, kReqArrayStatus, &s), 0);
  EXPECT_EQ(s.entry[1].status, 2u);
  EXPECT_EQ(s.entry[2].status, kUnset);
  // One percent takes 600 ms, so 18 s gives progress 30. The later step of 71 units makes 101 in
  // all, just past the end, so the rebuild has finished by then.
  m_Sim.Clock().advance_ms(600 * 30);
  ASSERT_EQ(hwio::ioctl(fd, kReqArrayStatus, &s), 0);
  EXPECT_EQ(s.entry[1].progress, 30u);
  m_Sim.Clock().advance_ms(600 * 71);
  ASSERT_EQ(hwio::ioctl(fd, kReqArrayStatus, &s), 0);
  EXPECT_EQ(s.entry[1].status, 0u);
  EXPECT_EQ(f->model().array(1).members, (std::vector<int>{4, 5, 7}));
  PairFrame c{kUnset, 0};
  ASSERT_EQ(hwio::ioctl(fd, kReqEventCount, &c), 0);
  EventsFrame e;
  std::memset(&e, 0, sizeof e);
  e.count = c.value;
  ASSERT_EQ(hwio::ioctl(fd, kReqEvents, &e), 0);
  // Guards the indexes below, as count - 2 would fall outside the array on a smaller count.
  ASSERT_GE(e.count, 2u);
  EXPECT_EQ(e.event[e.count - 2].code, 0x210u);
  EXPECT_EQ(e.event[e.count - 1].code, 0x215u);
  EXPECT_EQ(f->model().queued_events(), 0u);
  hwio::close(fd);
}

std::atomic<int> g_sigio{0};
void OnSigio(int) { ++g_sigio; }

TEST_F(Qt7SimTest, NewLogEntriesSignalAnAsyncOwnerOnly) {
  Qt7Family* f = Boot(DefaultSection());
  ASSERT_TRUE(f);
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnSigio;
  // The handler must be in place before a signal can come, since SIGIO's default action ends the
  // process. The former action is put back at the end.
  ASSERT_EQ(sigaction(SIGIO, &sa, &old), 0);
  int fd = Open();
  g_sigio = 0;
  f->raise_event(0x101, {0});
  EXPECT_EQ(g_sigio, 0);  // no owner yet
  ASSERT_EQ(hwio::fcntl(fd, F_SETOWN, intptr_t(getpid())), 0);
  // O_ASYNC is added to the flags read back, so the others stay. The signal must have been handled
  // when raise_event returns, as the test does not wait.
  ASSERT_EQ(hwio::fcntl(fd, F_SETFL, intptr_t(hwio::fcntl(fd, F_GETFL) | O_ASYNC)), 0);
  f->raise_event(0x101, {0});
  EXPECT_EQ(g_sigio, 1);
  hwio::close(fd);
  sigaction(SIGIO, &old, nullptr);
}

// The cases run in order on one system. Block 5 is in each list, so the last case also shows that
// the refused ones took neither the disk nor a slot. The result is the slot number plus one, and 0
// means refused.
TEST_F(Qt7SimTest, CreateRefusesBusyDisksAndTakesTheFirstFreeSlot) {
  ASSERT_TRUE(Boot(DefaultSection()));
  int fd = Open();
  struct Case {
    std::vector<uint8_t> disks;
    uint32_t result;
  } cases[] = {
      {{0, 5}, 0},  // disk-block 0 is a member already
      {{5, 9}, 0},  // no disk-block 9
      {{4, 5}, 0},  // block 4 has failed
      {{5}, 3},     // slot 2 is the first free one: result 3
  };
  for (const Case& c : cases) {
    CreateFrame f;
    std::memset(&f, 0, sizeof f);
    // Set to kUnset so that kAccepted below must have come from the driver.
    f.status = kUnset;
    f.raid = 0;
    f.count = uint8_t(c.disks.size());
    std::memset(f.disks, 0xFF, sizeof f.disks);
    for (size_t i = 0; i < c.disks.size(); ++i) f.disks[i] = c.disks[i];
    std::strcpy(f.name, "New");
    ASSERT_EQ(hwio::ioctl(fd, kReqCreateArray, &f), 0);
    // A refusal is not an ioctl error: the call returns 0 with kAccepted, and the result field
    // alone tells the two apart.
    EXPECT_EQ(f.status, kAccepted);
    EXPECT_EQ(f.result, c.result);
  }
  hwio::close(fd);
}

// A second controller that dies at 3 s: from then on each request naming it
// (its record, its disks, its arrays, a creation on its disk blocks) fails
// with EIO only after the driver's time-out of 10 s, while the driver's own
// tables and the first controller answer at once, also while a request of
// the dead one waits.
TEST_F(Qt7SimTest, ADeadControllersRequestsFailAfterTheTimeOutAndTheOtherGoesOn) {
  json section = DefaultSection();
  json second = section["controllers"][0];
  second["arrays"] = json::array({{{"index", 4}, {"name", "Far"}, {"mode", "mirroring"}, {"disks", {0, 2}}}});
  section["controllers"].push_back(second);
  section["faults"] = json::array({{{"controller", 1}, {"delay_ms", 10000}, {"persistent", true}, {"at_ms", 3000}}});
  ASSERT_TRUE(Boot(section));
  sim::Clock& clock = m_Sim.Clock();
  const int fd = Open();
  ASSERT_GE(fd, 0);
  auto record = [&](uint32_t index) {
    ControllerFrame f;
    std::memset(&f, 0, sizeof f);
    f.index = index;
    return hwio::ioctl(fd, kReqController, &f);
  };
  auto smart = [&](uint8_t controller) {
    DiskByteFrame f{kUnset, controller, 0, 0, 255};
    return hwio::ioctl(fd, kReqSmartStatus, &f);
  };
  ASSERT_EQ(record(1), 0);  // alive until 3 s
  // The span includes its at_ms, so a request made at exactly 3000 ms already fails.
  clock.advance_ms(3000);
  int64_t start = clock.steady_ms();

  struct Dead {
    const char* what;
    std::function<int()> ask;
  } dead[] = {
      {"record", [&] { return record(1); }},
      {"smart", [&] { return smart(1); }},
      {"rebuild rate", [&] {
         DiskByteFrame f{kUnset, 1, 1, 0, 255};
         return hwio::ioctl(fd, kReqRebuildRateGet, &f);
       }},
      {"check", [&] {
         TaskFrame t;
         std::memset(&t, 0, sizeof t);
         t.array = 4;
         return hwio::ioctl(fd, kReqCheckIntegrity, &t);
       }},
      {"rename", [&] {
         RenameFrame r;
         std::memset(&r, 0, sizeof r);
         r.array = 4;
         std::strcpy(r.name, "Other");
         return hwio::ioctl(fd, kReqRenameArray, &r);
       }},
      {"create", [&] {
         DiskBlocksFrame b;
         // Returning 0 when the table cannot be read makes the check for -1 below fail visibly.
         if (hwio::ioctl(fd, kReqDiskBlocks, &b) != 0) return 0;
         int block = -1;
         // The second controller's channels come after the first one's four, so its channel 3 is 4
         // + 3 = 7.
         for (int i = 0; i < kMaxDiskBlocks && block < 0; ++i)
           if (b.block[i].channel == 4 + 3 && b.block[i].device == 1) block = i;
         CreateFrame f;
         std::memset(&f, 0, sizeof f);
         f.status = kUnset;
         f.count = 1;
         std::memset(f.disks, 0xFF, sizeof f.disks);
         f.disks[0] = uint8_t(block);
         return hwio::ioctl(fd, kReqCreateArray, &f);
       }},
  };
  // Nothing here advances the clock by hand: a request from the test's own thread carries it
  // forward by its wait. Taking start anew measures each entry alone, so the six add 60 s in all.
  for (const Dead& d : dead) {
    SCOPED_TRACE(d.what);
    errno = 0;
    EXPECT_EQ(d.ask(), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(clock.steady_ms() - start, 10000);
    start = clock.steady_ms();
  }
  EXPECT_EQ(fam_->model().array(4).name, "Far");

  // The first controller and the driver's tables answer at once.
  EXPECT_EQ(record(0), 0);
  EXPECT_EQ(smart(0), 0);
  ArraysFrame a;
  EXPECT_EQ(hwio::ioctl(fd, kReqArrays, &a), 0);
  EXPECT_EQ(clock.steady_ms(), start);

  // And so they do while a request of the dead one waits.
  std::thread waiting([&] { EXPECT_EQ(record(1), -1); });
  // Returns once a thread waits on the clock. Without this the calls below could run before the
  // dead controller's request had begun.
  ASSERT_TRUE(clock.wait_blocked(1));
  EXPECT_EQ(record(0), 0);
  EXPECT_EQ(smart(0), 0);
  EXPECT_EQ(clock.steady_ms(), start);
  // This ends the thread's wait; the join must precede the close, since the request uses fd.
  clock.advance_ms(10000);
  waiting.join();
  hwio::close(fd);
}

TEST_F(Qt7SimTest, BadSectionsAreRefusedNamingTheKey) {
  // The time pairs show that until_ms must be strictly later: 500 against 500 is refused, and so
  // is 0 when at_ms is left out and counts as 0.
  struct Case {
    json section;
    const char* where;
  } cases[] = {
      {{{"bogus", 1}}, "families.qt7"},
      {{{"major", 0}}, "families.qt7.major"},
      {{{"controllers", json::array()}}, "families.qt7.controllers"},
      {{{"controllers", {{{"arrays", {{{"disks", {0, 1}}}}}}}}}, "families.qt7.controllers[0].arrays[0]"},
      {{{"controllers", {{{"disks", {{{"model", std::string(41, 'M')}}}}}}}}, "model"},
      {{{"events", {{{"code", 0}}}}}, "families.qt7.events[0].code"},
      {{{"faults", {{{"controller", 1}}}}}, "families.qt7.faults[0].controller"},
      {{{"faults", {{{"delay_ms", 5}}}}}, "families.qt7.faults[0]"},
      {{{"faults", {{{"controller", 0}, {"errno", "EWHAT"}}}}}, "families.qt7.faults[0].errno"},
      {{{"faults", {{{"controller", 0}, {"kind", "late"}}}}}, "families.qt7.faults[0].kind: expected one of"},
      {{{"faults", {{{"controller", 0}, {"kind", "slow"}}}}},
       "families.qt7.faults[0].delay_ms: a slow request waits at least 1 ms"},
      {{{"faults", {{{"controller", 0}, {"kind", "slow"}, {"delay_ms", 5}, {"errno", 5}}}}},
       "families.qt7.faults[0].errno: a slow request does not fail"},
      {{{"faults", {{{"controller", 0}, {"at_ms", 3000}, {"until_ms", 2000}}}}},
       "families.qt7.faults[0].until_ms: must be later than at_ms (3000)"},
      {{{"faults", {{{"controller", 0}, {"until_ms", 0}}}}},
       "families.qt7.faults[0].until_ms: must be later than at_ms (0)"},
      {{{"actions", {{{"at_ms", 500}, {"do", "fault"}, {"controller", 0}, {"until_ms", 500}}}}},
       "families.qt7.actions[0].until_ms: must be later than at_ms (500)"},
  };
  for (const Case& c : cases) {
    try {
      // Built without the fixture's Boot, which reports a failure as a null pointer, while this
      // test needs the text of the error.
      sim::Options o;
      o.clock_mode = sim::Clock::Mode::Stepped;
      sim::System::from_json({{"families", {{"qt7", c.section}}}}, o);
      ADD_FAILURE() << c.section.dump();
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

// Adds a copy of the first controller with array 4 as its only array, then sets the given faults.
// A fault on controller 1 needs that second controller to exist.
json TwoControllers(const json& faults) {
  json section = DefaultSection();
  json second = section["controllers"][0];
  second["arrays"] = json::array({{{"index", 4}, {"name", "Far"}, {"mode", "mirroring"}, {"disks", {0, 2}}}});
  section["controllers"].push_back(second);
  section["faults"] = faults;
  return section;
}

TEST_F(Qt7SimTest, SlowAndEndingFaultFormsAreTaken) {
  // The last form sits on the limits: 1 ms is the shortest slow wait taken, and 100 to 101 is the
  // shortest span with until_ms later than at_ms.
  const json good[] = {
      {{"controller", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}},
      {{"controller", 1}, {"errno", 5}, {"persistent", true}, {"delay_ms", 10000}, {"until_ms", 30000}},
      {{"controller", 0}, {"kind", "slow"}, {"delay_ms", 1}, {"at_ms", 100}, {"until_ms", 101}},
  };
  for (const json& f : good) EXPECT_TRUE(Boot(TwoControllers(json::array({f})))) << f.dump();
}

// A slow controller answers what it answers without the fault, each
// request after its wait; a dead one fails until "until_ms", where a request
// made just before still fails after its wait, and one made then answers.
TEST_F(Qt7SimTest, ASlowControllerAnswersAsUsualAfterItsWaitAndFaultsEndAtUntil) {
  ASSERT_TRUE(Boot(TwoControllers(
      json::array({{{"controller", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}, {"until_ms", 5000}},
                   {{"controller", 0},
                    {"errno", 5},
                    {"persistent", true},
                    {"delay_ms", 10000},
                    {"at_ms", 10000},
                    {"until_ms", 30000}}}))));
  sim::Clock& clock = m_Sim.Clock();
  const int64_t start = clock.steady_ms();
  const int fd = Open();
  ASSERT_GE(fd, 0);
  auto record = [&](uint32_t index, ControllerFrame& f) {
    // Both frames start zeroed so that the memcmp below does not trip over bytes the driver leaves
    // alone.
    std::memset(&f, 0, sizeof f);
    f.index = index;
    return hwio::ioctl(fd, kReqController, &f);
  };
  ControllerFrame slow, later;
  ASSERT_EQ(record(1, slow), 0);
  EXPECT_EQ(clock.steady_ms() - start, 1500);
  // 1500 + 3500 = 5000, which is until_ms and no longer in the span, so the next request answers
  // without a wait.
  clock.advance_ms(3500);
  ASSERT_EQ(record(1, later), 0);
  EXPECT_EQ(clock.steady_ms() - start, 5000);
  EXPECT_EQ(std::memcmp(&slow, &later, sizeof slow), 0);

  clock.advance_ms(5000);  // 10 s: the first controller is dead
  EXPECT_EQ(record(0, later), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(clock.steady_ms() - start, 20000);
  // 20000 + 9000 = 29000, still before 30000. The fault is settled when the request is made, so
  // this one fails at 39000 although the span ends during its wait; the next finds no fault.
  clock.advance_ms(9000);
  EXPECT_EQ(record(0, later), -1);
  EXPECT_EQ(clock.steady_ms() - start, 39000);
  EXPECT_EQ(record(0, later), 0);
  EXPECT_EQ(clock.steady_ms() - start, 39000);
  hwio::close(fd);
}

// While a request of the slow controller waits, the first controller and
// the driver's tables answer and the clock stands still.
TEST_F(Qt7SimTest, ASlowControllerDoesNotHoldTheOtherUp) {
  ASSERT_TRUE(Boot(TwoControllers(json::array({{{"controller", 1}, {"kind", "slow"}, {"delay_ms", 1500}}}))));
  sim::Clock& clock = m_Sim.Clock();
  const int64_t start = clock.steady_ms();
  const int fd = Open();
  ASSERT_GE(fd, 0);
  std::atomic<bool> answered{false};
  std::thread waiting([&] {
    ControllerFrame f;
    std::memset(&f, 0, sizeof f);
    f.index = 1;
    EXPECT_EQ(hwio::ioctl(fd, kReqController, &f), 0);
    answered = true;
  });
  ASSERT_TRUE(clock.wait_blocked(1));
  ControllerFrame f;
  std::memset(&f, 0, sizeof f);
  EXPECT_EQ(hwio::ioctl(fd, kReqController, &f), 0);
  ArraysFrame a;
  EXPECT_EQ(hwio::ioctl(fd, kReqArrays, &a), 0);
  // Both calls above have returned while the other thread still waits, so neither was held behind
  // the slow request.
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(clock.steady_ms(), start);
  clock.advance_ms(1500);
  waiting.join();
  EXPECT_TRUE(answered.load());
  hwio::close(fd);
}

}  // namespace
