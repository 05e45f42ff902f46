// Adapter lock files between two processes of the same simulated system:
// the second is a forked child that asks and tries to take the adapter.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "fsa_test_util.h"
#include "hwio/hwio.h"

namespace {

class LockTest : public FsaContextTest {
 protected:
  // Runs fn in a forked process; its exit status (or -1 when it crashed).
  int InChild(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
      int r = 99;
      try {
        r = fn();
      } catch (...) {
        r = 98;
      }
      _exit(r);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (::stat(m_Sim.System().resolve(path).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  CAdapterLockHandler& Locks() { return faux_AdapterLockHandler(); }
};

// What a second process sees: its query * 10 + its read-write take. A forked
// child inherits a copy of this process's list, which a process of its own
// would not have: it asks through a handler of its own.
int OtherProcessView() {
  CAdapterLockHandler own;
  int q = own.QuerryAdapter("aac0");
  int t = own.TakeAdapter("aac0", FSA_ACC_READ_WRITE);
  return q * 10 + t;
}

TEST_F(LockTest, OneProcessAtATimeHoldsAnAdapterForReadWrite) {
  if (m_Sim.System().exists("/var/lock")) m_Sim.System().remove("/var/lock");
  EXPECT_EQ(Locks().TakeAdapter("aac0", FSA_ACC_READ_WRITE), 1);
  EXPECT_EQ(ModeOf("/var/lock"), mode_t(0775));
  EXPECT_EQ(ModeOf("/var/lock/.aac0lock"), mode_t(0600));
  EXPECT_EQ(Locks().QuerryAdapter("aac0"), FSA_AVL_READ_WRITE);  // this process holds it

  EXPECT_EQ(InChild(OtherProcessView), 20);  // read-only for the other, its take fails

  // A second take in this process shares the hold; one release ends it.
  EXPECT_EQ(Locks().TakeAdapter("aac0", FSA_ACC_READ_WRITE), 1);
  Locks().ReleaseAdapter("aac0");
  EXPECT_EQ(InChild(OtherProcessView), 31);
  Locks().ReleaseAdapter("aac0");  // not held: nothing happens
  // Read only now: closing any descriptor of the file would end this process's lock.
  EXPECT_EQ(m_Sim.System().read_file("/var/lock/.aac0lock"), "/var/lock/.aac0lock");
}

TEST_F(LockTest, OtherModesTakeNoLock) {
  for (FSA_ACCESS mode : {FSA_ACC_READ_ONLY, FSA_ACC_LL_READ_WRITE, FSA_ACC_UTILITY, FSA_AAC_CLUSTER_MANAGER}) {
    EXPECT_EQ(Locks().TakeAdapter("aac5", mode), 1);
    EXPECT_FALSE(m_Sim.System().exists("/var/lock/.aac5lock"));
  }
  // A query may still create the file, and finds nobody holding it.
  EXPECT_EQ(Locks().QuerryAdapter("aac5"), FSA_AVL_READ_WRITE);
  EXPECT_TRUE(m_Sim.System().exists("/var/lock/.aac5lock"));
  EXPECT_EQ(InChild([] { return int(CAdapterLockHandler().QuerryAdapter("aac5")); }), 3);
}

TEST_F(LockTest, PermissionDeniedGives484WithTheDetailedText) {
  hwio::inject_fault("open", 0, EACCES, true);
  unsigned long opens = hwio::call_count("open");
  EXPECT_EQ(StatusOf([this] { Locks().TakeAdapter("aac1", FSA_ACC_READ_WRITE); }), 484u);
  EXPECT_EQ(hwio::call_count("open") - opens, 1u);  // no retries
  hwio::clear_faults();
  char text[128];
  uint32_t len = sizeof text;
  ASSERT_EQ(FsaGetStringA(text, &len, 1185), 0);
  EXPECT_STREQ(text, "Failed to open adapter lock file,  13=Permission denied.");
  EXPECT_EQ(Locks().TakeAdapter("aac1", FSA_ACC_READ_WRITE), 1);  // nothing left behind
  Locks().ReleaseAdapter("aac1");
}

TEST_F(LockTest, OtherOpenFailuresAreRetriedForTwoMinutes) {
  hwio::inject_fault("open", 0, EIO, true);
  int64_t before = m_Sim.Clock().steady_ms();
  EXPECT_EQ(StatusOf([this] { Locks().QuerryAdapter("aac2"); }), 475u);
  EXPECT_EQ(m_Sim.Clock().steady_ms() - before, 2400 * 50);
  hwio::clear_faults();
  char text[128];
  uint32_t len = sizeof text;
  ASSERT_EQ(FsaGetStringA(text, &len, 1185), 0);
  EXPECT_STREQ(text, "Failed to open adapter lock file,   5=Input/output error.");
}

TEST_F(LockTest, AFailingCreateGives477AndAFailingLockCall478) {
  hwio::inject_fault("open", 1, ENOSPC, false);  // the plain open says ENOENT, the create fails
  EXPECT_EQ(StatusOf([this] { Locks().QuerryAdapter("aac3"); }), 477u);
  char text[128];
  uint32_t len = sizeof text;
  ASSERT_EQ(FsaGetStringA(text, &len, 1191), 0);
  EXPECT_STREQ(text, "Failed to create adapter lock file,  28=No space left on device.");
  hwio::clear_faults();

  hwio::inject_fault("fcntl", 0, EBADF, false);
  EXPECT_EQ(StatusOf([this] { Locks().TakeAdapter("aac3", FSA_ACC_READ_WRITE); }), 478u);
  EXPECT_EQ(Locks().QuerryAdapter("aac3"), FSA_AVL_READ_WRITE);  // the list stayed empty
}

TEST_F(LockTest, LockIdsWrapAfter9999) {
  nGlobalLockCount = 9999;
  CLock a("aac0");
  CLock b("aac0");
  EXPECT_EQ(a.getLockID(), 9999);
  EXPECT_EQ(b.getLockID(), 0);
  EXPECT_STREQ(a.getLockName(), "/var/lock/.aac0lock");
  EXPECT_EQ(a.getLockNameLen(), 19u);
  EXPECT_EQ(a.fcntlLock(F_GETLK, F_WRLCK), FSA_AVL_UNKNOWN);  // not open
}

}  // namespace
