// Driver events: their texts, titles and ids, and the event ring that every
// process loading the plug-in shares (System V memory and semaphore).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "hwio/hwio.h"
#include "qt7_fixture.h"

namespace qt7test {
namespace {

// Disks 0-2 before the named one, so that "XYZ", the master on absolute
// channel 1, is disk block 2; array 0 is named "Data", array 1 has no name.
json TextSection(const std::string& longModel = "M", const std::string& longName = "Data") {
  // Array members are numbered by place, channel * 2 + position, not by disk block: the 4 in array
  // 1 is channel 2, position 0, which is model "C" and disk block 3.
  return {{"controllers",
           {{{"disks",
              {{{"channel", 0}, {"position", 0}, {"model", longModel}},
               {{"channel", 0}, {"position", 1}, {"model", "B"}},
               {{"channel", 1}, {"position", 0}, {"model", "XYZ"}},
               {{"channel", 2}, {"position", 0}, {"model", "C"}}}},
             {"arrays",
              {{{"index", 0}, {"name", longName}, {"mode", "striping"}, {"disks", {0}}},
               {{"index", 1}, {"mode", "striping"}, {"disks", {4}}}}}}}}};
}

// Parameters not given stay zero, since the record is cleared first. The list must not be longer
// than the record's param array.
api::logevent Event(uint32_t code, std::vector<uint32_t> p, uint32_t level = 2) {
  api::logevent e{};
  e.code = code;
  e.level = level;
  for (size_t i = 0; i < p.size(); ++i) e.param[i] = p[i];
  return e;
}

TEST_F(Qt7Test, EventTextsTitlesAndIds) {
  ASSERT_TRUE(Init(TextSection()));
  // Texts count channels, arrays and enclosures from 1, while the ids handed back count from 0. An
  // id outside the configuration reads "Unknown" in the text but is still returned, as with array
  // 9 and disk 17; -1 means that the event names none.
  struct Row {
    uint32_t code;
    std::vector<uint32_t> params;  // P5 ...
    const char* text;
    const char* title;  // "-": left as it was
    unsigned titleCode;
    int array, disk;
  } rows[] = {
      {0x100, {2}, "Disk XYZ (Channel 2, Master) marked offline", "Disk Offline", 0, -1, 2},
      {0x101, {1}, "Disk B (Channel 1, Slave) has been attached", "Disk PLUGIN", 1, -1, 1},
      {0x104, {0, 2}, "Retry access at disk XYZ (Channel 2, Master)", "Disk Access Retry", 4, -1, 2},
      {0x200,
       {0, 2, 0x1000, 0, 0x25, 0x51},
       "Disk XYZ (Channel 2, Master) in array 1 (Data) has read/write error (LBA=0x1000, Command=0x25, Status=0x51)",
       "Ary. Media Error",
       7,
       0,
       2},
      {0x201, {0}, "Array 1 (Data) offline", "Array Offline", 8, 0, -1},
      {0x201, {1}, "Array 2 offline", "Array Offline", 8, 1, -1},
      {0x204, {9}, "Array Unknown has been deleted", "Delete Array", 11, 9, -1},
      {0x210,
       {0, 2},
       "Rebuilding started on disk XYZ (Channel 2, Master) of array 1 (Data)",
       "Array Rebuild Start",
       12,
       0,
       2},
      {0x212, {0, 3, 40}, "Rebuilding aborted on array 1 (Data) at 40 percent completed", "Rebuild Abort", 14, 0, 3},
      {0x216, {1, 70}, "Rebuilding failed on array 2 at 70 percent completed", "Rebuild Failed", 18, 1, -1},
      {0x226,
       {0, 0xBEEF},
       "Synchronization comparison error on array 1 (Data) at LBA=0xbeef",
       "Sync. Comparison Error",
       25,
       0,
       -1},
      {0x300,
       {0, 0, 45},
       "Temperature is too high for enclosure #1. The temperature is 45 C (113 F)",
       "Temperture Error",
       33,
       -1,
       -1},
      {0x302,
       {1, 0, 5400},
       "Voltage(5V) over/under threshold for enclosure #2. The voltage is 5.400V out of safe range(4.75V - 5.25V)",
       "Voltage Error",
       35,
       -1,
       -1},
      {0x305, {0}, "Enclosure #1 power on", "-", 0, -1, -1},
      {0x999, {}, "Unknown Error, Code = 0x999", "-", 0, -1, -1},
      {0x100, {17}, "Disk Unknown marked offline", "Disk Offline", 0, -1, 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.code);
    api::logevent e = Event(r.code, r.params);
    // The starting values are ones no row expects from the call, so an output left unwritten shows
    // up. Only the rows with title "-" expect their title and the 77 to survive.
    unsigned level = 9, array = 99, disk = 99, code = 77;
    long stamp = 0;
    char text[256], title[64] = "-";
    ASSERT_EQ(m_Api.raGetErrorString(&e, &level, text, &stamp, &array, &disk, title, &code), 0);
    EXPECT_STREQ(text, r.text);
    EXPECT_STREQ(title, r.title);
    EXPECT_EQ(code, std::string(r.title) == "-" ? 77u : r.titleCode);
    EXPECT_EQ(int(array), r.array);
    EXPECT_EQ(int(disk), r.disk);
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(stamp, long(hwio::now_ms() / 1000));  // the simulated clock, in seconds
  }
  // Null id pointers are skipped.
  api::logevent e = Event(0x100, {2});
  char text[256];
  EXPECT_EQ(m_Api.raGetErrorString(&e, nullptr, text, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(text, "Disk XYZ (Channel 2, Master) marked offline");
}

TEST_F(Qt7Test, LongNamesStayWithinTheirFields) {
  std::string model(40, 'M'), name(63, 'N');
  ASSERT_TRUE(Init(TextSection(model, name)));
  // The widest values for LBA, command and status, with the longest names. In the wording the
  // table above has for 0x200 this comes to 219 characters, so both names must appear uncut.
  api::logevent e = Event(0x200, {0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF});
  // The 16 bytes beyond each field hold a pattern; a terminator written one place too far would
  // change text[256] or title[64].
  char text[256 + 16];
  std::memset(text, 0x5A, sizeof text);
  char title[64 + 16];
  std::memset(title, 0x5A, sizeof title);
  unsigned level, array, disk, code;
  long stamp;
  ASSERT_EQ(m_Api.raGetErrorString(&e, &level, text, &stamp, &array, &disk, title, &code), 0);
  EXPECT_LT(std::strlen(text), 256u);
  EXPECT_EQ(text[256], 0x5A);
  EXPECT_EQ(title[64], 0x5A);
  EXPECT_NE(std::string(text).find(model + " (Channel 1, Master)"), std::string::npos);
  EXPECT_NE(std::string(text).find("1 (" + name + ")"), std::string::npos);
}

// These types are not the title codes of the table above: from 0x200 on they are one higher, as
// 0x204 has title code 11 but type 12. Codes outside the known ones give -1, even right after a
// valid range, as 0x107 does.
TEST_F(Qt7Test, DriverCodesMapToEventTypes) {
  ASSERT_TRUE(Boot(Section()));
  const std::pair<unsigned, int> rows[] = {{0, -1},     {0x100, 0},  {0x102, 2},  {0x106, 6},  {0x200, 8},
                                           {0x204, 12}, {0x210, 13}, {0x216, 19}, {0x220, 20}, {0x226, 26},
                                           {0x300, 34}, {0x307, 41}, {0x107, -1}, {0x999, -1}};
  for (auto& r : rows) EXPECT_EQ(m_Api.RaidTypeToApiTypeEvent(r.first), r.second) << std::hex << r.first;
}

class Qt7Ring : public Qt7Test {
 protected:
  // Laid over the shared memory as it is, so the order and sizes of the fields must match the
  // library's own ring.
  struct RingView {
    int32_t start, count;
    api::rasEvent entry[20];
  };
  // Follows the library's pointer anew at each call; the ring must have been set up by
  // raInitialize before.
  RingView& Ring() { return *static_cast<RingView*>(*m_Api.gLogEvent); }
  // Asking also moves waiting driver events into the shared ring, so a call made only for its
  // effect, with the result dropped, empties the scenario's events out of the way. The buffer
  // holds a full ring of 20; a count left at -1 gives an empty list.
  int Fetch(int since, std::vector<api::rasEvent>* out = nullptr) {
    api::rasEvent buf[20];
    int n = -1;
    EXPECT_EQ(m_Api.raGetEvents(buf, &n, since, nullptr), 0);
    if (out) out->assign(buf, buf + std::max(n, 0));
    return n;
  }
};

TEST_F(Qt7Ring, KeepsTheLastTwentyInArrivalOrder) {
  json s = Section();
  ASSERT_TRUE(Init(s));
  Fetch(0);  // the scenario's own events
  // Arrays 0 and 1 alternate, so that the order of the entries can be told from their array ids.
  for (uint32_t i = 0; i < 25; ++i) m_Fam->raise_event(0x220, {i % 2}, 0);
  std::vector<api::rasEvent> got;
  // The driver hands out at most 20 per request; the rest come next time.
  EXPECT_EQ(Fetch(0, &got), 20);
  EXPECT_EQ(Fetch(0, &got), 20);
  EXPECT_EQ(Ring().count, 20);
  // The start index wraps with the ring: 27 % 20 = 7, the slot that the next event would
  // overwrite.
  EXPECT_EQ(Ring().start, 7);  // 27 events so far: the oldest kept is the 8th
  EXPECT_EQ(Model().queued_events(), 0u);
  // The newest 20 of the 25: the last five are the second request's.
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(got[k].Raw.code, 0x220u);
    EXPECT_EQ(got[k].Type, 20);
    EXPECT_EQ(got[k].Level, 0);
    // Entry k is the event raised with i = k + 5, so got[0] is i = 5 on array 1 and got[19] is i =
    // 24 on array 0, which the text calls array 1.
    EXPECT_EQ(got[k].ArrayId, int((k + 5) % 2));
    EXPECT_EQ(got[k].DiskId, -1);
  }
  EXPECT_STREQ(got[19].Text, "Synchronization started on array 1 (Boot)");
  // Asking since the newest stamp copies nothing; a later event comes alone.
  int newest = got.back().Stamp;
  EXPECT_EQ(Fetch(newest), 0);
  // Stamps are whole seconds and entries with the stamp asked for are left out; without this step
  // the new event would share the newest stamp and not be returned.
  m_Sim.Clock().advance_ms(1000);
  m_Fam->raise_event(0x102, {0}, 7);
  ASSERT_EQ(Fetch(newest, &got), 1);
  EXPECT_EQ(got[0].Type, 2);
  EXPECT_EQ(got[0].Level, 2);  // any level above 1 is an error
  EXPECT_EQ(got[0].DiskId, 0);
  EXPECT_EQ(got[0].Stamp, newest + 1);
}

TEST_F(Qt7Ring, TwoProcessesSeeWhatTheOtherFetched) {
  ASSERT_TRUE(Init());
  Fetch(0);
  m_Fam->raise_event(0x203, {0}, 0);  // fetched by this process
  ASSERT_EQ(Fetch(0), Ring().count);
  // The child gets its own copy of the simulated driver, so the event it raises can reach the
  // parent only through the shared ring.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child sees the parent's entry and fetches one of its own.
    m_Fam->raise_event(0x204, {1}, 0);
    api::rasEvent buf[20];
    int n = 0;
    // A failed expectation in the child would not be counted by the parent, so the outcome travels
    // in the exit status. The check of n comes first, as it guards the indexes n - 2 and n - 1.
    bool ok = m_Api.raGetEvents(buf, &n, 0, nullptr) == 0 && n >= 2 && buf[n - 2].Raw.code == 0x203 &&
              buf[n - 1].Raw.code == 0x204;
    // Leaves without running the fixture's teardown or exit handlers, which are the parent's to
    // run.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<api::rasEvent> got;
  int n = Fetch(0, &got);
  ASSERT_GE(n, 2);
  EXPECT_EQ(got[n - 2].Raw.code, 0x203u);
  EXPECT_EQ(got[n - 1].Raw.code, 0x204u);  // fetched by the child from its driver
}

TEST_F(Qt7Ring, AProcessKilledHoldingTheSemaphoreBlocksNoOne) {
  ASSERT_TRUE(Init());
  int sem = *m_Api.sem_id;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipefd[0]);
    // The byte is written only after the semaphore is held, so the parent's read is the proof that
    // it may look at the value and kill.
    m_Api.semrequest(sem);
    char c = 1;
    (void)!write(pipefd[1], &c, 1);
    pause();  // killed while holding it
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // waiting for ever.
  close(pipefd[1]);
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  close(pipefd[0]);
  EXPECT_EQ(hwio::semctl(sem, 0, GETVAL), 0);  // taken by the child
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The kernel reverts a semaphore operation at process end only if it was made with SEM_UNDO. By
  // the time waitpid returns this has happened, and the fetch below would otherwise block.
  EXPECT_EQ(hwio::semctl(sem, 0, GETVAL), 1);  // given back by the kernel
  EXPECT_GE(Fetch(0), 0);
}

TEST_F(Qt7Ring, SetUpAndSemaphoreFailuresAreErrorsNotExits) {
  ASSERT_TRUE(Boot(Section()));
  // The fault hits the next call once, so the second raInitialize below succeeds in the same
  // process.
  ASSERT_TRUE(sim::System::inject_hwio_fault("shmget", 0, ENOSPC, false));
  api::RAHANDLE h = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_Api.raInitialize(&h), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shmget error:No space left on device\n");
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(m_Api.raInitialize(&h), 0);
  // Set by hand because this test calls raInitialize directly instead of through Init.
  m_Initialised = true;
  ASSERT_TRUE(sim::System::inject_hwio_fault("semop", 0, EIDRM, false));
  m_Fam->raise_event(0x101, {0}, 0);
  // The 7 shows that a failed request really sets the count to zero.
  int before = Ring().count, n = 7;
  size_t queued = Model().queued_events();
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_Api.raGetEvents(nullptr, &n, 0, nullptr), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("request sem failed:"), std::string::npos);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Ring().count, before);  // untouched without the semaphore
  EXPECT_EQ(Model().queued_events(), queued);
  // The failed request lost nothing: the events still queued in the driver now join those in the
  // ring. The sum holds while it stays within the ring's 20 entries.
  EXPECT_EQ(Fetch(0), before + int(queued));
}

TEST_F(Qt7Ring, SignalHandlerHearsNewDriverEvents) {
  ASSERT_TRUE(Init());
  // Static, because a handler must be a plain function and its lambda can capture nothing; this
  // type is one a signal handler may write.
  static volatile sig_atomic_t heard = 0;
  struct sigaction sa {
  }, old{};
  sa.sa_handler = [](int) { heard = heard + 1; };
  // The previous action is saved before the library replaces it and put back at the end, so later
  // tests in this process do not run this handler.
  sigaction(SIGIO, nullptr, &old);
  ASSERT_EQ(m_Api.raSetSignalHandler(&sa), 0);
  // Signals that arrived while the handler was being installed are not counted; the single event
  // below must give exactly one.
  heard = 0;
  m_Fam->raise_event(0x101, {0}, 0);
  EXPECT_EQ(heard, 1);
  sigaction(SIGIO, &old, nullptr);
}

}  // namespace
}  // namespace qt7test
