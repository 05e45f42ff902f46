// OS services: polling mutexes and semaphores on the stepped clock, time,
// host name, case conversion, the snapshot step and the fixed stubs.
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "fsa_test_util.h"
#include "hwio/hwio.h"

namespace {

class OsTest : public FsaContextTest {
 protected:
  // Reads the simulation's stepped clock, so a test can measure minutes of polling without waiting
  // for them.
  int64_t Now() { return m_Sim.Clock().steady_ms(); }
};

// Answers on a thread of its own.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  // std::launch::async forces a new thread; the default policy could run the function on the
  // calling thread, which may own the mutex being probed. get() waits for the answer, so the calls
  // stay in sequence.
  return std::async(std::launch::async, fn).get();
}

TEST_F(OsTest, AMutexTakenThreeTimesNeedsThreeReleases) {
  void* m = faos_CreateMutex("test");
  EXPECT_EQ(faux_locked(m), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faos_WaitForAndGetMutex(m), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(faos_ReleaseMutex(m), 1);
    // Asked from another thread, since the thread that holds a mutex can take it again. After each
    // of the two releases one level is still held.
    EXPECT_EQ(OnOtherThread([m] { return faux_locked(m); }), 1);
  }
  // Another thread's release changes nothing.
  EXPECT_EQ(OnOtherThread([m] { return faos_ReleaseMutex(m); }), 0);
  EXPECT_EQ(OnOtherThread([m] { return faux_locked(m); }), 1);
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  EXPECT_EQ(faux_locked(m), 0);
  // Releasing a mutex that nobody holds gives 0, the same as a release by a thread that is not the
  // owner.
  EXPECT_EQ(faos_ReleaseMutex(m), 0);
  EXPECT_EQ(faos_DestroyMutex(m), 1);
  EXPECT_EQ(faos_DestroyMutex(nullptr), 0);
}

TEST_F(OsTest, AMutexAnotherThreadKeepsGives486AfterTwoMinutesOfPolls) {
  void* m = faos_CreateMutex(nullptr);
  // taken tells the test that the holder has the mutex, and done tells the holder to let go.
  // Without the first, the test might get the mutex before the holder does.
  std::promise<void> taken, done;
  std::thread holder([&] {
    faos_WaitForAndGetMutex(m);
    taken.set_value();
    done.get_future().wait();
    faos_ReleaseMutex(m);
  });
  taken.get_future().wait();
  int64_t before = Now();
  EXPECT_EQ(StatusOf([m] { faos_WaitForAndGetMutex(m); }), 486u);
  // 2400 polls of 50 ms each are 120000 ms, two minutes on the stepped clock.
  EXPECT_EQ(Now() - before, 2400 * 50);
  done.set_value();
  holder.join();
  // Free again: taken at once, without a poll.
  before = Now();
  EXPECT_EQ(faos_WaitForAndGetMutex(m), 1);
  EXPECT_EQ(Now(), before);
  faos_ReleaseMutex(m);
  faos_DestroyMutex(m);
}

TEST_F(OsTest, SemaphoresCountTheirPosts) {
  void* s = faos_CreateSemaphore();
  EXPECT_EQ(faos_SetSemaphore(s), 1);
  EXPECT_EQ(faos_SetSemaphore(s), 1);
  int64_t before = Now();
  EXPECT_EQ(faos_WaitForSemaphore(s, 0), 1);
  // Two posts satisfy two waits, whether the timeout argument is 0 or -1, and the clock does not
  // move for either.
  EXPECT_EQ(faos_WaitForSemaphore(s, -1), 1);
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(faos_ResetSemaphore(s), 1);
  // Nothing posted: five seconds of polls, then 490.
  EXPECT_EQ(StatusOf([s] { faos_WaitForSemaphore(s, 0); }), 490u);
  // The earlier waits took no time, so before still marks the start of the failing one.
  EXPECT_EQ(Now() - before, 5000);
  EXPECT_EQ(faos_DestroySemaphore(s), 1);
  EXPECT_EQ(faos_DestroySemaphore(nullptr), 0);
}

TEST_F(OsTest, AutoReleaseHoldsForItsScope) {
  void* m = faos_CreateMutex(nullptr);
  {
    // The mutex is released when hold goes out of scope, which the check after the inner block
    // depends on.
    FAUX_AUTORELEASE_MUTEX hold(m);
    EXPECT_EQ(OnOtherThread([m] { return faux_locked(m); }), 1);
  }
  EXPECT_EQ(faux_locked(m), 0);
  faos_DestroyMutex(m);
}

TEST_F(OsTest, TimeComesFromTheSeamsClock) {
  m_Sim.Clock().set_now_ms(1078650303250);  // Sunday 7 March 2004, 09:05:03.250
  m_Sim.Clock().set_utc_offset_minutes(60);
  FAOS_TIME_INFO t;
  // 0 asks for local time and 1 for UTC: with an offset of 60 minutes, 09:05 UTC reads as hour 10
  // here and 9 below.
  faos_GetTime(0, &t);
  EXPECT_EQ(t.year, 2004);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.dayOfWeek, 0);
  EXPECT_EQ(t.day, 7);
  EXPECT_EQ(t.hour, 10);  // local: one hour east
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 3);
  EXPECT_EQ(t.millisecond, 250);
  faos_GetTime(1, &t);
  EXPECT_EQ(t.hour, 9);
  int64_t before = Now();
  EXPECT_EQ(faos_Sleep(1500), 0);
  EXPECT_EQ(Now() - before, 1500);
}

// Host names longer than the simulated system takes come from a seam entry of the test's own.
std::string g_hostName;
int TestHostName(char* name, size_t len) {
  // The terminator has to fit too: a name of 70 characters needs 71 bytes, and with less room the
  // call fails and writes nothing.
  if (g_hostName.size() + 1 > len) return -1;
  std::memcpy(name, g_hostName.c_str(), g_hostName.size() + 1);
  return 0;
}

TEST_F(OsTest, HostNamesFitTheCallersFields) {
  ASSERT_TRUE(hwio::set_fn("gethostname", &TestHostName));
  struct Row {
    std::string host;
    unsigned length;
    std::wstring expect;
    unsigned lengthAfter;
  } rows[] = {
      {"node1", 51, L"node1", 51},
      {"node1", 4, L"node1", 5},  // the enumeration's length: the whole name
      {std::string(70, 'h'), 4, std::wstring(51, L'h'), 51},
      {std::string(70, 'h'), 52, std::wstring(51, L'h'), 51},
      {std::string(51, 'k'), 51, std::wstring(51, L'k'), 51},
  };
  for (const auto& r : rows) {
    g_hostName = r.host;
    wchar_t buf[64];
    // The # fill shows which cells were written. The field is 51 characters and a terminator,
    // cells 0 to 51, so everything from 52 on must still be #.
    for (wchar_t& c : buf) c = L'#';
    unsigned len = r.length;
    EXPECT_EQ(faos_GetHostName(buf, &len), 1);
    EXPECT_EQ(std::wstring(buf), r.expect) << r.host.size();
    // The length going out is not always that of the name: node1 keeps the caller's 51 but turns a
    // 4 into 5. Cell len must hold the terminator in both cases.
    EXPECT_EQ(len, r.lengthAfter);
    EXPECT_EQ(buf[len], L'\0');
    for (int i = 52; i < 64; ++i) ASSERT_EQ(buf[i], L'#') << "written past the field at " << i;
  }
}

TEST_F(OsTest, CaseConversionTouchesLettersOnly) {
  // @ and [ stand directly beside A to Z in ASCII, and ` and { beside a to z, so a range check
  // that is off by one would change one of them.
  char a[] = "AAC0@[`z{";
  EXPECT_STREQ(FA_strlwr(a), "aac0@[`z{");
  EXPECT_STREQ(FA_strupr(a), "AAC0@[`Z{");
  EXPECT_EQ(faos_GetOSType(), 5);
  EXPECT_EQ(faos_GetOEMWithNoContext(), 1u);
  EXPECT_EQ(faos_GrantThreadOwnership(0), 1);
}

TEST_F(OsTest, SnapshotTypesReachTheContainerEngine) {
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_WRITE);
  FAOS_COW_INFO cow = {11, 22, 33, 0};
  // The counter keeps running, so the test compares against its value before the call.
  unsigned long syncs = hwio::call_count("sync");
  faos_TakeContainerSnapshot(c, FA_SPLIT_PRIMARY, nullptr, 1, 2);
  EXPECT_EQ(hwio::call_count("sync") - syncs, 2u);
  faos_TakeContainerSnapshot(c, FA_SPLIT_SECONDARY, nullptr, 3, 4);
  faos_TakeContainerSnapshot(c, FA_SNAPSHOT_COW, &cow, 5, 6);
  faos_TakeContainerSnapshot(c, FA_SNAPSHOT_COW_LAST, &cow, 7, 8);
  // The three numbers of cow reach the engine in reverse order, 33 22 11, and the closing 1 marks
  // the COW_LAST call.
  EXPECT_EQ(ct_fake().Calls(),
            (std::vector<std::string>{"CT_Split 1 2", "CT_SplitTwo 3 4", "CT_MakeSnapshot 5 6 33 22 11 0 0",
                                      "CT_MakeSnapshot 7 8 33 22 11 0 1"}));
  ct_fake().Reset();
  syncs = hwio::call_count("sync");
  for (uint32_t type : {0u, 1u, 6u, 0xFFFFFFFFu})
    EXPECT_EQ(StatusOf([&] { faos_TakeContainerSnapshot(c, FAOS_SNAPSHOT_TYPE(type), &cow, 1, 2); }), 31u);
  EXPECT_TRUE(ct_fake().Calls().empty());
  // An unknown type is refused with 31 before the sync step, so it causes neither a flush nor an
  // engine call.
  EXPECT_EQ(hwio::call_count("sync"), syncs);
}

TEST_F(OsTest, ThreadsStartDetached) {
  std::promise<int> ran;
  auto fn = [](void* p) -> void* {
    static_cast<std::promise<int>*>(p)->set_value(42);
    return nullptr;
  };
  faos_CreateThread(fn, &ran);
  // The thread is detached and cannot be joined, so waiting on the future is how the test learns
  // that it ran.
  EXPECT_EQ(ran.get_future().get(), 42);
}

TEST_F(OsTest, StubsAnswerTheirFixedValues) {
  // Stubs report in two ways: some return their fixed number whatever the arguments, and others
  // fail out of the call, which is why those are wrapped in StatusOf.
  EXPECT_EQ(FsaMailSendTestMessageA(), 514u);
  EXPECT_EQ(FsaMailSendTestMessageA(nullptr, -1, "x"), 514u);
  EXPECT_EQ(FsaMailSendTestMessageW(reinterpret_cast<void*>(4096)), 514u);
  EXPECT_EQ(FsaEnumHostsA(), 514u);
  EXPECT_EQ(FsaCreateDumpContainer(reinterpret_cast<void*>(4096), 0), 514u);
  EXPECT_EQ(FsaSetFibTimeoutEnable(), 514u);
  EXPECT_EQ(FsaEnableContainerByDiskSet(reinterpret_cast<void*>(4096)), 1u);
  EXPECT_EQ(FsaNTPreOpenClusterPartnerUpW(), 0);
  EXPECT_EQ(FsaExposeCtrToOsREM(), 66u);
  EXPECT_EQ(NetworkNTPreOpenClusterPartnerUp(), 1u);
  EXPECT_EQ(NetworkNvram(), 66u);
  EXPECT_EQ(NetworkSendReceiveFib(), 514u);
  EXPECT_EQ(FaclExposeContainers(), 1u);
  EXPECT_EQ(FaclCtrOffline(), 66u);
  EXPECT_EQ(NTV_IsDynamicDisk(7), 0);
  EXPECT_EQ(fant_GetDiskNumber(), -1);
  EXPECT_EQ(GetSimulatorInfo(0), 0);
  EXPECT_EQ(NetworkRegisterOpenWithService(), 0);
  EXPECT_EQ(StatusOf([] { NetworkInvalidateCache(); }), 514u);
  EXPECT_EQ(StatusOf([] { fant_InitForRemote(); }), 514u);
  EXPECT_EQ(StatusOf([] { faos_SendReceiveSynchFIB(); }), 66u);
  // Both calls return normally, and StatusOf gives 1 for that; a failure in either would show its
  // own status instead.
  EXPECT_EQ(StatusOf([] {
              NetworkDeregisterWithService();
              SignalWatchDog();
            }),
            1u);
  FSA_RECONNECTOR r;
  EXPECT_EQ(r.Reconnect(nullptr), 1);
}

}  // namespace
