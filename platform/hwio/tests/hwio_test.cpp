#include "hwio/hwio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

class Seam : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so a replaced entry or a pending persistent
  // fault cannot leak into the next test.
  void TearDown() override { hwio::reset(); }
};

TEST_F(Seam, NothingInstalledReadsRealProcFile) {
  std::string text;
  ASSERT_TRUE(hwio::read_text_file("/proc/self/status", text));
  EXPECT_NE(text.find("Pid:"), std::string::npos);
  EXPECT_EQ(hwio::get("open"), hwio::get_default("open"));
}

int g_fake_fd_calls = 0;
// Must keep the exact signature of the open entry: set_fn casts to void*, so the compiler would
// not notice a mismatch. ENODEV is not what opening /proc/self/status would give, which shows who
// answered.
int fake_open(const char*, int, mode_t) {
  ++g_fake_fd_calls;
  errno = ENODEV;
  return -1;
}

TEST_F(Seam, SetReplacesAndResetRestores) {
  ASSERT_TRUE(hwio::set_fn("open", &fake_open));
  EXPECT_EQ(hwio::open("/proc/self/status", O_RDONLY), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(g_fake_fd_calls, 1);
  hwio::reset();
  int fd = hwio::open("/proc/self/status", O_RDONLY);
  EXPECT_GE(fd, 0);
  hwio::close(fd);
  EXPECT_FALSE(hwio::set("no-such-call", nullptr));
  EXPECT_EQ(hwio::get("no-such-call"), nullptr);
}

TEST_F(Seam, InjectedFaultOnceAndPersistent) {
  // With after = 1 the plan lets call one through, fails call two with EACCES and is then used up,
  // so call three succeeds.
  ASSERT_TRUE(hwio::inject_fault("stat", 1, EACCES, false));
  struct stat st;
  EXPECT_EQ(hwio::stat("/", &st), 0);  // one call let through
  EXPECT_EQ(hwio::stat("/", &st), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(hwio::stat("/", &st), 0);  // once only

  ASSERT_TRUE(hwio::inject_fault("opendir", 0, EMFILE, true));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hwio::opendir("/"), nullptr);
    EXPECT_EQ(errno, EMFILE);
  }
  hwio::clear_faults();
  DIR* d = hwio::opendir("/");
  ASSERT_NE(d, nullptr);
  hwio::closedir(d);
  // Three failed calls and one real one make 4: failing calls count too, and clear_faults() leaves
  // the counter alone.
  EXPECT_GE(hwio::call_count("opendir"), 4u);
}

TEST_F(Seam, WriteAndAppendTextFile) {
  std::string path = ::testing::TempDir() + "hwio_text.txt";
  ASSERT_TRUE(hwio::write_text_file(path, "one\n"));
  ASSERT_TRUE(hwio::write_text_file(path, "two\n", true));
  std::string text;
  ASSERT_TRUE(hwio::read_text_file(path, text));
  EXPECT_EQ(text, "one\ntwo\n");
  // With the file gone, the same read has to report false.
  hwio::unlink(path.c_str());
  EXPECT_FALSE(hwio::read_text_file(path, text));
}

TEST_F(Seam, ProcessDirectoryHasNoTrailingSlash) {
  char dir[4096];
  ASSERT_EQ(hwio::procdir(dir, sizeof dir), 0);
  std::string d(dir);
  ASSERT_FALSE(d.empty());
  EXPECT_NE(d.back(), '/');
  // Two bytes hold one character and the terminator, so a path such as /usr does not fit; the call
  // must fail rather than cut it short.
  char tiny[2];
  EXPECT_EQ(hwio::procdir(tiny, sizeof tiny), -1);
}

}  // namespace

namespace {

class SeamEntries : public ::testing::Test {
 protected:
  void TearDown() override { hwio::reset(); }
};

TEST_F(SeamEntries, EveryEntryStartsAtItsDefaultAndCanBeReplacedAndReset) {
  std::set<std::string> seen;
  for (const char* const* n = hwio::names(); *n; ++n) {
    SCOPED_TRACE(*n);
    EXPECT_TRUE(seen.insert(*n).second) << "listed twice";
    ASSERT_NE(hwio::get_default(*n), nullptr);
    EXPECT_EQ(hwio::get(*n), hwio::get_default(*n));
    // fake_open serves only as an address that differs from the default. It has the wrong
    // signature for most entries, so nothing may be called while it is installed.
    EXPECT_TRUE(hwio::set(*n, reinterpret_cast<void*>(&fake_open)));
    EXPECT_EQ(hwio::get(*n), reinterpret_cast<void*>(&fake_open));
    EXPECT_TRUE(hwio::set(*n, nullptr));  // null puts the default back
    EXPECT_EQ(hwio::get(*n), hwio::get_default(*n));
    // Left armed but never triggered; the reset() after the loop drops these faults.
    EXPECT_TRUE(hwio::inject_fault(*n, 0, EIO, false));
  }
  // A minimum list: a missing or renamed entry fails here, while further ones such as steady_ms
  // pass.
  for (const char* name :
       {"open",        "close",  "read",   "write",    "ioctl",  "fcntl",    "flock",   "mknod",    "stat",
        "lstat",       "access", "unlink", "rename",   "mkdir",  "readlink", "opendir", "readdir",  "closedir",
        "connect",     "shmget", "shmat",  "shmdt",    "shmctl", "semget",   "semop",   "semctl",   "uname",
        "gethostname", "now_ms", "times",  "sleep_ms", "rand",   "srand",    "procdir", "localtime"})
    EXPECT_EQ(seen.count(name), 1u) << name;
  hwio::reset();
  EXPECT_EQ(hwio::get_default("no-such-call"), nullptr);
  EXPECT_FALSE(hwio::inject_fault("no-such-call", 0, EIO, false));
  EXPECT_EQ(hwio::call_count("no-such-call"), 0u);
}

TEST_F(SeamEntries, NewEntriesReachTheCLibraryAndTakeFaults) {
  char target[4096];
  ssize_t n = hwio::readlink("/proc/self/exe", target, sizeof target);
  ASSERT_GT(n, 0);
  // readlink writes no terminator, so only the length and the first byte are looked at.
  EXPECT_EQ(target[0], '/');
  ASSERT_TRUE(hwio::inject_fault("readlink", 0, ENOENT, false));
  EXPECT_EQ(hwio::readlink("/proc/self/exe", target, sizeof target), -1);
  EXPECT_EQ(errno, ENOENT);

  int id = hwio::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(id, 0) << std::strerror(errno);
  ASSERT_TRUE(hwio::inject_fault("shmat", 0, ENOMEM, false));
  EXPECT_EQ(hwio::shmat(id, nullptr, 0), HWIO_SHMAT_FAILED);
  EXPECT_EQ(errno, ENOMEM);
  void* at = hwio::shmat(id, nullptr, 0);
  ASSERT_NE(at, HWIO_SHMAT_FAILED);
  static_cast<char*>(at)[0] = 'x';
  EXPECT_EQ(hwio::shmdt(at), 0);
  // A System V segment outlives the process, so it has to be removed explicitly.
  EXPECT_EQ(hwio::shmctl(id, IPC_RMID, nullptr), 0);

  int sem = hwio::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  ASSERT_GE(sem, 0) << std::strerror(errno);
  EXPECT_EQ(hwio::semctl(sem, 0, SETVAL, intptr_t(1)), 0);
  // The semaphore stands at 1: the first down takes it to 0, and the second would block, but
  // IPC_NOWAIT turns that into EAGAIN.
  struct sembuf down = {0, -1, IPC_NOWAIT};
  EXPECT_EQ(hwio::semop(sem, &down, 1), 0);
  EXPECT_EQ(hwio::semop(sem, &down, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(hwio::semctl(sem, 0, GETVAL), 0);
  // `after` counts from the injection, not from the entry's first call: two semctl calls have
  // already been made, yet one more still passes.
  ASSERT_TRUE(hwio::inject_fault("semctl", 1, EIDRM, true));
  EXPECT_EQ(hwio::semctl(sem, 0, GETVAL), 0);
  EXPECT_EQ(hwio::semctl(sem, 0, GETVAL), -1);
  EXPECT_EQ(hwio::semctl(sem, 0, GETVAL), -1);
  EXPECT_EQ(errno, EIDRM);
  // Needed before IPC_RMID: the persistent fault would otherwise fail the removal and leave the
  // semaphore set in the kernel.
  hwio::clear_faults();
  EXPECT_EQ(hwio::semctl(sem, 0, IPC_RMID), 0);
  // SETVAL, three successful GETVALs... counted with the two failed ones and IPC_RMID.
  EXPECT_EQ(hwio::call_count("semctl"), 6u);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(hwio::inject_fault("connect", 0, ECONNREFUSED, false));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(hwio::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(hwio::call_count("connect"), 1u);
  ::close(fd);
}

TEST_F(SeamEntries, InjectedCloseFailureStillReleasesTheDescriptor) {
  int fd = hwio::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(hwio::inject_fault("close", 0, EINTR, false));
  EXPECT_EQ(hwio::close(fd), -1);
  EXPECT_EQ(errno, EINTR);
  // Asks the kernel directly: EBADF proves the descriptor is gone although close reported EINTR. A
  // caller must therefore not close it again, as the number may already belong to another file.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// A socket listening on a free loopback port, closed at scope end.
class Listener {
 public:
  // The port stays 0 in bind, so the kernel picks a free one, which Address() reads back. Nobody
  // calls accept: the kernel completes the handshake for a queued connection, so a client's
  // connect still succeeds.
  Listener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(m_fd, 1), 0);
  }
  ~Listener() { ::close(m_fd); }
  sockaddr_in Address() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    return addr;
  }

 private:
  int m_fd;
};

// A signal is no failure of the device: every call a signal can interrupt
// runs again, whether the interruption came from the kernel or the plan.
int g_interrupts_left = 0;
int g_ioctl_calls = 0;
// Fails with EINTR as often as g_interrupts_left says, then returns 7, a value that cannot be
// mistaken for a plain 0.
int interrupted_ioctl(int, unsigned long, void*) {
  ++g_ioctl_calls;
  if (g_interrupts_left > 0) {
    --g_interrupts_left;
    errno = EINTR;
    return -1;
  }
  return 7;
}

TEST_F(SeamEntries, AnInterruptedCallRunsAgain) {
  ASSERT_TRUE(hwio::set_fn("ioctl", &interrupted_ioctl));
  g_ioctl_calls = 0;
  g_interrupts_left = 3;
  EXPECT_EQ(hwio::ioctl(0, 1, nullptr), 7);
  // Three interrupted runs and the one that succeeds.
  EXPECT_EQ(g_ioctl_calls, 4);

  for (const char* call : {"open", "read", "write", "ioctl", "fcntl", "flock", "semop", "connect"}) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(hwio::inject_fault(call, 0, EINTR, false));
  }
  g_ioctl_calls = 0;
  EXPECT_EQ(hwio::ioctl(0, 1, nullptr), 7);
  // The injected interruption is answered before the installed function is reached, so the fake
  // sees only the rerun.
  EXPECT_EQ(g_ioctl_calls, 1);
  int fd = hwio::open("/proc/self/status", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(hwio::read(fd, buf, sizeof buf), ssize_t(sizeof buf));
  EXPECT_EQ(hwio::fcntl(fd, F_GETFD), ::fcntl(fd, F_GETFD));
  EXPECT_EQ(hwio::flock(fd, LOCK_SH), 0);
  hwio::close(fd);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  EXPECT_EQ(hwio::write(pipefd[1], "x", 1), 1);
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  int sem = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  ASSERT_GE(sem, 0);
  // Raising a semaphore never blocks, so the injected EINTR is the only obstacle here.
  struct sembuf up = {0, 1, 0};
  EXPECT_EQ(hwio::semop(sem, &up, 1), 0);
  ::semctl(sem, 0, IPC_RMID);
  Listener server;
  sockaddr_in addr = server.Address();
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(hwio::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(client);
}

// Reruns are bounded: under an endless EINTR the caller gets the error back instead of hanging.
TEST_F(SeamEntries, InterruptedOnEveryCallGivesUpInTheEnd) {
  ASSERT_TRUE(hwio::inject_fault("open", 0, EINTR, true));
  EXPECT_EQ(hwio::open("/proc/self/status", O_RDONLY), -1);
  EXPECT_EQ(errno, EINTR);
  hwio::clear_faults();
  // Other errors are no interruption: they fail at once.
  ASSERT_TRUE(hwio::inject_fault("read", 0, EIO, false));
  char c;
  EXPECT_EQ(hwio::read(0, &c, 1), -1);
  EXPECT_EQ(errno, EIO);
  // One call shows that EIO was not retried. The fault also answers in place of the real read, so
  // the test does not wait on standard input.
  EXPECT_EQ(hwio::call_count("read"), 1u);
}

// A connect a signal interrupts goes on in the background: the seam waits
// for its end instead of starting it again (which would answer EALREADY).
int connect_then_interrupted(int fd, const struct sockaddr* addr, socklen_t len) {
  // A genuine failure keeps its own errno; only a connection that was really made is reported as
  // interrupted.
  if (::connect(fd, addr, len) != 0) return -1;
  errno = EINTR;
  return -1;
}

TEST_F(SeamEntries, AnInterruptedConnectIsWaitedOut) {
  ASSERT_TRUE(hwio::set_fn("connect", &connect_then_interrupted));
  Listener server;
  sockaddr_in addr = server.Address();
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(hwio::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(hwio::call_count("connect"), 1u);
  // Sending a byte proves that the socket is connected, beyond the 0 that connect returned.
  // MSG_NOSIGNAL makes a broken connection fail the check instead of killing the process with
  // SIGPIPE.
  EXPECT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1);
  ::close(client);
}

}  // namespace
