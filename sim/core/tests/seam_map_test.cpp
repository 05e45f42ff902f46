// What a simulated system maps besides paths: the loopback ports that
// families serve on free ports, System V keys (per system, also across
// processes) and links under the fixed prefixes.
#include "sim/core.h"

#include "child_process.h"
#include "hwio/hwio.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// A listening loopback socket on a free port.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

int dial(uint32_t host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(host);
  if (hwio::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The port the peer of an accepted connection dialled.
uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(SimSeamMap, AMappedLoopbackPortReachesTheSystemsOwnServer) {
  Listener server, other;
  sim::System sys;
  sys.map_port(5554, server.port);
  EXPECT_EQ(sys.mapped_port(5554), server.port);
  EXPECT_FALSE(sys.mapped_port(5555));
  sim::Installed installed(sys);

  int fd = dial(INADDR_LOOPBACK, 5554);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  int peer = ::accept(server.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(local_port(peer), server.port);
  ::close(peer);
  ::close(fd);

  // Other ports go where they point.
  fd = dial(INADDR_LOOPBACK, other.port);
  ASSERT_GE(fd, 0);
  ::close(fd);

  sys.unmap_port(5554);
  EXPECT_FALSE(sys.mapped_port(5554));
  EXPECT_EQ(hwio::call_count("connect"), 2u);
}

TEST(SimSeamMap, SystemVKeysArePerSystem) {
  sim::System a, b;
  EXPECT_EQ(a.ipc_key(IPC_PRIVATE), IPC_PRIVATE);
  EXPECT_EQ(a.ipc_key(0x5A5A), a.ipc_key(0x5A5A));
  EXPECT_NE(a.ipc_key(0x5A5A), b.ipc_key(0x5A5A));
  EXPECT_NE(a.ipc_key(0x5A5A), a.ipc_key(0x5A5B));
  EXPECT_NE(a.ipc_key(0x5A5A), key_t(0x5A5A));
  EXPECT_GT(a.ipc_key(-1), 0);
}

// Two processes, each with its own system, make a segment and a semaphore
// set under one key, exclusively, and hold them at the same time.
TEST(SimSeamMap, ParallelSystemsNeverShareASegmentOrSemaphoreUnderOneKey) {
  std::string key = std::to_string(0x3000000 + (getpid() & 0xffff));
  simtest::ChildProcess one({SIMCORE_IPC_CHILD, key, "111"});
  simtest::ChildProcess two({SIMCORE_IPC_CHILD, key, "222"});
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  std::string line;
  ASSERT_TRUE(one.read_line(line)) << "first child: status " << one.wait();
  EXPECT_EQ(line, "ready");
  ASSERT_TRUE(two.read_line(line)) << "second child: status " << two.wait();
  EXPECT_EQ(line, "ready");
  one.write_line("go");
  two.write_line("go");
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
}

TEST(SimSeamMap, LinksUnderFixedPrefixesAreReadInTheSandbox) {
  sim::System sys;
  sys.make_dir("/sys/class/scsi_host/host0");
  ASSERT_EQ(::symlink("../../devices/pci0000:00/host0", (sys.sandbox() + "/sys/class/scsi_host/host0/device").c_str()),
            0);
  sim::Installed installed(sys);
  char buf[256];
  ssize_t n = hwio::readlink("/sys/class/scsi_host/host0/device", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), "../../devices/pci0000:00/host0");
  EXPECT_EQ(hwio::readlink("/sys/class/scsi_host/host1/device", buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
