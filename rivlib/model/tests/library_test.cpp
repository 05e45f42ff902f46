/*
 * Checks the defaults of the library interface, the debug mask, the counted holder of a System and
 * the lock file it uses. The tests run on a booted simulation, with the lock directory created
 * inside its sandbox. A global counter shows when a holder runs its deleter, and captured stderr
 * shows debug lines and lock errors. Counter, debug mask and injected faults outlive a test body,
 * so the fixture resets them around each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "RivDebug.h"
#include "Rivlib.h"
#include "hwio/hwio.h"
#include "vztest/simulation.h"

namespace fs = std::filesystem;

namespace {

class PlainLib final : public Rivlib {
 public:
  System* getSystem() const override { return nullptr; }
};

// The deleter is a plain function with no state of its own, so its count lives here; SetUp sets it
// back to 0.
int gDeleterRuns = 0;
void countingDeleter(System* s) {
  ++gDeleterRuns;
  delete s;
}

class LibraryInterface : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    lockDir = m_Sim.System().sandbox() + "/var/lock";
    fs::create_directories(lockDir);
    // The name holds 1280 and "system_refdata", the pair PlantedLinkIsNotFollowed passes to
    // LinuxLocker. If they differ, the link is planted at a path the locker never opens.
    lockFile = lockDir + "/.StorLock-1280system_refdata";
    gDeleterRuns = 0;
  }
  void TearDown() override {
    // Cleared first, so the base teardown does not run with open and mkdir still failing.
    hwio::clear_faults();
    universalDebugFlag = 0;
    vztest::SimTest::TearDown();
  }
  std::string lockDir, lockFile;
};

TEST_F(LibraryInterface, DefaultsAnswerNotSupported) {
  PlainLib lib;
  Addr a(0);
  EXPECT_EQ(lib.getSystemConfig(nullptr).getReturn(), -1);
  EXPECT_EQ(lib.getCachedSystemConfig(nullptr).getReturn(), -1);
  // Starts at 7 so that the 0 below proves the call writes the count even though it returns -1.
  unsigned long count = 7;
  EXPECT_EQ(lib.getControllerCount(count).getReturn(), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(lib.supportsMethod(const_cast<char*>("startTask")));
  EnumAlarmState alarm{};
  EXPECT_EQ(lib.getAlarmState(a, alarm).getReturn(), -1);
  EXPECT_EQ(lib.setCopyBack(a, true).getReturn(), -1);
  EXPECT_EQ(lib.deleteLogicalDrive(a).getReturn(), -1);
  ProgressCollection tasks;
  EXPECT_EQ(lib.getTasks(a, tasks).getReturn(), -1);
  StorEventCollection events;
  EXPECT_EQ(lib.getEvents(a, events).getReturn(), -1);
  EXPECT_EQ(lib.startTask(a, EnumTaskType(13)).getReturn(), -1);
  EXPECT_EQ(lib.freeBuffer(::operator new(8)).getReturn(), 0);
}

TEST_F(LibraryInterface, DebugMaskSwitchesLinesAndANewLibraryClearsIt) {
  universalDebugFlag = 0x30;
  {
    PlainLib lib;  // clears the mask
    EXPECT_EQ(universalDebugFlag, 0u);
    lib.setDebugMask(0x30);
    testing::internal::CaptureStderr();
    { System s; }
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("Constructing RaidObject\nConstructing System\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Destructing System\nDestructing RaidObject\n"), std::string::npos) << lines;
    // Constructing another library clears the mask set through the first, so the same System now
    // prints nothing.
    PlainLib second;
    testing::internal::CaptureStderr();
    { System s; }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(LibraryInterface, SharedTreeCountsItsHolders) {
  refcount_ptr<System> first;
  first.init(new System, countingDeleter, true);
  EXPECT_TRUE(fs::exists(lockFile));
  {
    refcount_ptr<System> second(first);
    EXPECT_EQ(first.count(), 2);
    // The count goes from 2 to 1: this holder becomes empty, but the object lives on until second
    // brings it to 0.
    first.decrement();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(gDeleterRuns, 0);
    second.decrement();
    EXPECT_EQ(gDeleterRuns, 1);
    second.decrement();  // empty holder: nothing
  }
  EXPECT_EQ(gDeleterRuns, 1);

  // Without a lock the count still moves; without a deleter the object goes.
  refcount_ptr<System> plain;
  plain.init(new System, nullptr, false);
  refcount_ptr<System> copy = plain;
  EXPECT_EQ(plain.count(), 2);
  copy.decrement();
  plain.decrement();

  PlainLib lib;
  // getSystem() gives null here, yet the holder still has a record with a count of 1, which has to
  // be released.
  refcount_ptr<System> ref = lib.getRefSystem();
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(ref.count(), 1);
  ref.decrement();  // frees the record and its lock only (ASan checks)
}

TEST_F(LibraryInterface, UnwritableLockDirectoryStillRuns) {
  // With both calls failing, the lock file can be neither opened nor given a directory. Locking
  // and unlocking then only report errors, while the count still reaches 0 and the deleter runs
  // once.
  ASSERT_TRUE(hwio::inject_fault("open", 0, EACCES, true));
  ASSERT_TRUE(hwio::inject_fault("mkdir", 0, EACCES, true));
  testing::internal::CaptureStderr();
  {
    refcount_ptr<System> holder;
    holder.init(new System, countingDeleter, true);
    refcount_ptr<System> other(holder);
    other.decrement();
    holder.decrement();
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ll/open:"), std::string::npos) << err;
  EXPECT_NE(err.find("flock:LOCK_EX:"), std::string::npos) << err;
  EXPECT_NE(err.find("flock:LOCK_UN:"), std::string::npos) << err;
  EXPECT_EQ(gDeleterRuns, 1);
}

TEST_F(LibraryInterface, PlantedLinkIsNotFollowed) {
  const std::string target = m_Sim.System().sandbox() + "/victim";
  { std::ofstream(target) << "keep"; }
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, lockFile);
  testing::internal::CaptureStderr();
  {
    LinuxLocker locker(EnumAdapterType(1280), "system_refdata");
    EXPECT_LT(locker.descriptor(), 0);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ll/open:"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(lockFile));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Unchanged mode and content show that neither a chmod nor a truncation went through the link to
  // its target.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(target);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

}  // namespace
