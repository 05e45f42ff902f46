// A simulated system's sandbox goes however its program ends: exit() from
// inside a tool with the system still alive, or a signal (swept by the next
// system made under the same folder), while a live or kept one stays.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hwio/hwio.h"
#include "sim/core.h"
#include "vztest/tempdir.h"

namespace {

std::vector<std::string> Sandboxes(const vztest::TempDir& parent) {
  std::vector<std::string> out;
  for (const std::string& name : parent.List())
    if (name.rfind("vzsim.", 0) == 0) out.push_back(name);
  return out;
}

sim::Options Under(const vztest::TempDir& parent) {
  sim::Options o;
  o.sandbox_parent = parent.Path();
  return o;
}

// A child process that boots a system under parent, says so on ready, waits
// for a byte on go (if given), then ends by how().
template <typename End>
pid_t Child(const vztest::TempDir& parent, int ready, int go, End how) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  auto* sys = new sim::System(Under(parent));  // never destroyed: the program ends with it alive
  sys->write_file("/var/log/note.txt", "child");
  char c = 1;
  if (write(ready, &c, 1) != 1) _exit(90);
  if (go >= 0 && read(go, &c, 1) < 0) _exit(91);
  how();
  _exit(92);
}

int Reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void WaitReady(int fd) {
  char c = 0;
  ASSERT_EQ(read(fd, &c, 1), 1);
}

TEST(SandboxLife, ExitInsideAProgramLeavesNoSandbox) {
  vztest::TempDir parent("sandboxlife");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = Child(parent, p[1], -1, [] { std::exit(3); });
  WaitReady(p[0]);
  int status = Reap(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(Sandboxes(parent), std::vector<std::string>());
  close(p[0]);
  close(p[1]);
}

TEST(SandboxLife, SandboxOfAKilledProgramIsSweptAtTheNextBoot) {
  vztest::TempDir parent("sandboxlife");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  for (int sig : {SIGKILL, SIGTERM}) {
    pid_t pid = Child(parent, p[1], -1, [sig] { raise(sig); });
    WaitReady(p[0]);
    int status = Reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // Nothing ran in it to clean up; the second child's boot swept the first's.
    EXPECT_EQ(Sandboxes(parent).size(), 1u);
  }
  std::string mine;
  {
    sim::System sys(Under(parent));
    mine = sys.sandbox();
    std::vector<std::string> left = Sandboxes(parent);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(parent.File(left[0]), mine);
  }
  EXPECT_EQ(Sandboxes(parent), std::vector<std::string>());
  close(p[0]);
  close(p[1]);
}

// Whether a System V object lives under the key.
bool ShmUnder(key_t key) { return shmget(key, 0, 0) >= 0; }
bool SemUnder(key_t key) { return semget(key, 0, 0) >= 0; }

// A child whose system made a shared-memory segment and a semaphore set
// through the seam (as the QT7 event ring does), then ended by how(); the
// host keys they got.
template <typename End>
std::pair<key_t, key_t> ChildWithIpc(const vztest::TempDir& parent, End how, int& status) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    auto* sys = new sim::System(Under(parent));  // never destroyed: the program ends with it alive
    sim::install(*sys);
    key_t keys[2] = {sys->ipc_key(0x5154), sys->ipc_key(0x5155)};
    if (hwio::shmget(0x5154, 4096, IPC_CREAT | 0600) < 0 || hwio::semget(0x5155, 1, IPC_CREAT | 0600) < 0) _exit(93);
    if (write(p[1], keys, sizeof keys) != ssize_t(sizeof keys)) _exit(90);
    how();
    _exit(92);
  }
  close(p[1]);
  key_t keys[2] = {0, 0};
  ssize_t n = read(p[0], keys, sizeof keys);
  close(p[0]);
  status = Reap(pid);
  if (n != ssize_t(sizeof keys)) return {};
  return {keys[0], keys[1]};
}

TEST(SandboxLife, SystemVObjectsOfAKilledProgramAreSweptWithItsSandbox) {
  vztest::TempDir parent("sandboxlife");
  int status = 0;
  auto [shm, sem] = ChildWithIpc(
      parent, [] { raise(SIGKILL); }, status);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_NE(shm, 0);
  EXPECT_TRUE(ShmUnder(shm));
  EXPECT_TRUE(SemUnder(sem));
  { sim::System sys(Under(parent)); }
  EXPECT_FALSE(ShmUnder(shm));
  EXPECT_FALSE(SemUnder(sem));
  EXPECT_EQ(Sandboxes(parent), std::vector<std::string>());
}

TEST(SandboxLife, ExitInsideAProgramLeavesNoSystemVObject) {
  vztest::TempDir parent("sandboxlife");
  int status = 0;
  auto [shm, sem] = ChildWithIpc(
      parent, [] { std::exit(3); }, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  ASSERT_NE(shm, 0);
  EXPECT_FALSE(ShmUnder(shm));
  EXPECT_FALSE(SemUnder(sem));
}

TEST(SandboxLife, LiveAndKeptSandboxesAreNotSwept) {
  vztest::TempDir parent("sandboxlife");
  std::string kept;
  {
    sim::Options o = Under(parent);
    o.keep_sandbox = true;
    sim::System sys(o);
    kept = sys.sandbox();
  }
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = Child(parent, ready[1], go[0], [] { std::exit(0); });
  WaitReady(ready[0]);
  std::vector<std::string> before = Sandboxes(parent);
  ASSERT_EQ(before.size(), 2u);
  {
    sim::System sys(Under(parent));
    std::vector<std::string> during = Sandboxes(parent);
    EXPECT_EQ(during.size(), 3u);
    for (const std::string& name : before) EXPECT_TRUE(vztest::Exists(parent.File(name))) << name;
  }
  char c = 1;
  ASSERT_EQ(write(go[1], &c, 1), 1);
  Reap(pid);
  std::vector<std::string> after = Sandboxes(parent);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(parent.File(after[0]), kept);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

}  // namespace
