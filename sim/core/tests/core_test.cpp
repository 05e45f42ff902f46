// The simulator core seen from above the seam: scenario to sandbox, device
// nodes, ioctls and their log, faults, the clock, SIGIO, and clean removal.
#include "sim/core.h"
#include "testdev.h"

#include "hwio/hwio.h"
#include "vztest/simulation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using simtest::EchoBlock;

namespace {

// One scenario serves the fixture's tests, which check its values one by one. IDs come both as hex
// strings and as plain numbers: the decimal 36869 is 0x9005 and is read back in that form. A
// changed value here needs the same change in the expectations below.
const char* kScenario = R"({
  "hostname": "testhost",
  "uname": {"release": "2.6.18-test", "machine": "i686"},
  "clock": {"start_ms": 1136073600000, "start_ticks": 5000, "utc_offset_minutes": 60},
  "pci": [{"bus": 2, "dev": 3, "fn": 1, "vendor": "0x9005", "device": "0x0285",
           "subsystem_vendor": 36869, "subsystem_device": "0x0290", "class": "0x010400",
           "files": {"irq": "11\n"}}],
  "files": {"/proc/scsi/scsi": "Attached devices:\nHost: scsi0 Channel: 00 Id: 00 Lun: 00\n",
            "/etc/hwconsole.conf": "WRITE_CACHE=1\n"},
  "families": {"testdev": {"major": 240, "name": "simtest", "node": "/dev/simtest"}}
})";

// A device built by hand, without a scenario or a family library.
class EchoDevice : public sim::Device {
 public:
  // Request and reply share the caller's block: value is read, reply gets twice that, and each
  // data byte gets 0xA0 plus its index, so data[7] is 0xA7. A failure is returned as a negative
  // errno, which the caller of hwio sees as -1 with errno set.
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    if (code != simtest::kEcho) return -ENOTTY;
    auto* b = static_cast<EchoBlock*>(arg);
    // Only the value field is named as the request, while the reply covers the whole block.
    call.request(&b->value, sizeof b->value);
    b->reply = b->value * 2;
    for (unsigned i = 0; i < sizeof b->data; ++i) b->data[i] = uint8_t(0xA0 + i);
    call.reply(b, sizeof *b);
    return 0;
  }
  // The flag is read at each open, so a test can turn refusal on and off while the system holds
  // the device.
  int open(sim::DeviceCall&) override { return refuse_open ? -EBUSY : 0; }
  bool refuse_open = false;
};

// gtest builds a new fixture for each test, so faults, log limits and clock changes made in one
// test do not reach the next. sys is borrowed from m_Sim and must not be deleted or kept past the
// test.
class SimCore : public vztest::SimTest {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs with sys still null.
    ASSERT_TRUE(m_Sim.BootText(kScenario));
    sys = &m_Sim.System();
  }
  // An unreadable file marks the test as failed with its path and errno, but the test goes on with
  // what was read so far.
  std::string read(const std::string& path) {
    std::string out;
    EXPECT_TRUE(hwio::read_text_file(path, out)) << path << ": " << std::strerror(errno);
    return out;
  }
  // Gives -1 with errno set on failure; otherwise the caller must close the descriptor, as several
  // tests count the open ones.
  int open_node(const char* path = "/dev/simtest") { return hwio::open(path, O_RDWR); }
  sim::System* sys = nullptr;
};

TEST_F(SimCore, ScenarioTextsAreServedFromTheSandbox) {
  std::string devices = read("/proc/devices");
  // rfind with position 0 can match only at the start of the text, so this is a prefix check.
  EXPECT_EQ(devices.rfind("Character devices:\n", 0), 0u);
  // The position is compared as well as the presence: a character driver listed below the "Block
  // devices:" heading would be read as a block driver.
  size_t ours = devices.find("240 simtest\n");
  ASSERT_NE(ours, std::string::npos);
  EXPECT_LT(ours, devices.find("Block devices:"));
  // The scenario does not list this driver, so the system adds it by itself. Numbers are padded to
  // three columns, hence the two spaces before the 1.
  EXPECT_NE(devices.find("  1 mem\n"), std::string::npos);

  // The folder name is built from bus 2, dev 3 and fn 1 of the scenario, with 0000 as the domain.
  EXPECT_EQ(read("/sys/bus/pci/devices/0000:02:03.1/vendor"), "0x9005\n");
  EXPECT_EQ(read("/sys/bus/pci/devices/0000:02:03.1/device"), "0x0285\n");
  // Given as the decimal 36869 in the scenario, served in the hex form sysfs uses.
  EXPECT_EQ(read("/sys/bus/pci/devices/0000:02:03.1/subsystem_vendor"), "0x9005\n");
  EXPECT_EQ(read("/sys/bus/pci/devices/0000:02:03.1/class"), "0x010400\n");
  EXPECT_EQ(read("/sys/bus/pci/devices/0000:02:03.1/irq"), "11\n");
  EXPECT_EQ(read("/etc/hwconsole.conf"), "WRITE_CACHE=1\n");
  EXPECT_NE(read("/proc/scsi/scsi").find("Host: scsi0"), std::string::npos);

  // The files are in the sandbox, not on the machine.
  EXPECT_TRUE(fs::exists(sys->sandbox() + "/etc/hwconsole.conf"));
  EXPECT_EQ(sys->resolve("/proc/devices"), sys->sandbox() + "/proc/devices");

  // Writes land there too.
  ASSERT_TRUE(hwio::write_text_file("/var/lock/.StorLock-1280", "x"));
  EXPECT_TRUE(fs::exists(sys->sandbox() + "/var/lock/.StorLock-1280"));
  EXPECT_EQ(hwio::unlink("/var/lock/.StorLock-1280"), 0);
  EXPECT_FALSE(fs::exists(sys->sandbox() + "/var/lock/.StorLock-1280"));
}

// Resolving works on the text of the path: repeated slashes, "." and ".." are folded first, then
// the prefix is compared by whole components, so /devices does not count as /dev. A path that ends
// up outside the prefixes comes back exactly as given, not in its folded form.
TEST_F(SimCore, PathsResolveOnlyUnderTheFixedPrefixes) {
  const std::string root = sys->sandbox();
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"/dev/simtest", root + "/dev/simtest"},
      {"/dev", root + "/dev"},
      {"/proc//scsi/./scsi", root + "/proc/scsi/scsi"},
      {"/proc/scsi/", root + "/proc/scsi"},
      {"/etc/./x/../mtab", root + "/etc/mtab"},
      {"/dev/a/b/../..", root + "/dev"},
      {"/../dev/./", root + "/dev"},
      {"/var/log/storcfg.txt", root + "/var/log/storcfg.txt"},
      {"/tmp/x", root + "/tmp/x"},
      {"/dev/../home/user", "/dev/../home/user"},        // leaves the prefix: untouched
      {"/proc/../../etc/passwd", root + "/etc/passwd"},  // cannot climb out of the sandbox
      {"/devices/x", "/devices/x"},
      {"/var/lib/x", "/var/lib/x"},
      {"/usr/lib/libc.so", "/usr/lib/libc.so"},
      {"relative/dev", "relative/dev"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(sys->resolve(c.in), c.out) << c.in;
  // Paths already inside the sandbox are not mapped twice.
  EXPECT_EQ(sys->resolve(root + "/dev/simtest"), root + "/dev/simtest");
  // The build tree stays real even when it sits under /tmp.
  EXPECT_EQ(sys->resolve(VZ_TEST_BINARY_DIR "/e2e-tmp/x.ini"), VZ_TEST_BINARY_DIR "/e2e-tmp/x.ini");
}

TEST_F(SimCore, RepeatedPathsResolveAsTheFirstTime) {
  // More paths than a thread keeps at hand, named again and again: each gets
  // the answer it got first, and a later system never gets an earlier one's.
  std::vector<std::string> paths = {"/var/log/fsaapi.txt",
                                    "/proc//scsi/./scsi",
                                    "/dev/../home/user",
                                    "relative/dev",
                                    sys->sandbox() + "/dev/simtest",
                                    VZ_TEST_BINARY_DIR "/e2e-tmp/x.ini"};
  // With the six above this makes 106 different paths, so by the time a round returns to the first
  // one, many others have been resolved in between.
  for (int i = 0; i < 100; ++i) paths.push_back("/dev/n" + std::to_string(i));
  std::vector<std::string> first;
  // The first answers are the reference for the rounds below; whether they are right in themselves
  // is the matter of the test before.
  for (const auto& p : paths) first.push_back(sys->resolve(p));
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < paths.size(); ++i) {
      // Asked twice in a row on purpose: the first call comes after 105 other paths, the second
      // straight after the same path.
      EXPECT_EQ(sys->resolve(paths[i]), first[i]) << paths[i];
      EXPECT_EQ(sys->resolve(paths[i]), first[i]) << paths[i];
    }
  {
    // This system is destroyed at the end of the block, before the next one is built. The next may
    // land at the same address, so an answer remembered by address alone would show up as a wrong
    // sandbox below.
    sim::System other;
    EXPECT_EQ(other.resolve("/var/log/fsaapi.txt"), other.sandbox() + "/var/log/fsaapi.txt");
  }
  sim::System later;
  EXPECT_EQ(later.resolve("/var/log/fsaapi.txt"), later.sandbox() + "/var/log/fsaapi.txt");
  // The fixture's system must still give its own answer after two others have resolved the same
  // path.
  EXPECT_EQ(sys->resolve("/var/log/fsaapi.txt"), sys->sandbox() + "/var/log/fsaapi.txt");

  // A file that appears or goes by any means is seen by the very next call.
  const std::string real = sys->sandbox() + "/var/log/fsaapi.txt";
  // The file is made and removed directly in the sandbox, behind the seam's back, so a remembered
  // "exists" or "missing" would be wrong. The second turn repeats this after the path has been
  // seen in both states.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hwio::access("/var/log/fsaapi.txt", R_OK | W_OK), -1);
    // The temporary stream is destroyed at the end of this statement, so the empty file is there
    // and closed before the next call asks for it.
    std::ofstream(real) << "";
    EXPECT_EQ(hwio::access("/var/log/fsaapi.txt", R_OK | W_OK), 0);
    struct stat st;
    EXPECT_EQ(hwio::stat("/var/log/fsaapi.txt", &st), 0);
    fs::remove(real);
    EXPECT_EQ(hwio::stat("/var/log/fsaapi.txt", &st), -1);
  }
}

TEST_F(SimCore, PathsBelowTheRootAndBesideItReachTheirFiles) {
  // Paths below the sandbox are walked from its root; everything else, a
  // folder whose name merely begins like the root's included, goes whole.
  const std::string root = sys->sandbox();
  // The link's target is relative, so it is looked up beside the link inside the sandbox. An
  // absolute /dev/simtest would lead the kernel to the machine's own /dev.
  fs::create_symlink("simtest", root + "/dev/link");
  struct stat st;
  ASSERT_EQ(hwio::lstat("/dev/link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // stat follows the link and lstat does not; the pair shows that the seam keeps the two apart.
  ASSERT_EQ(hwio::stat("/dev/link", &st), 0);
  EXPECT_FALSE(S_ISLNK(st.st_mode));
  // The same node named by its full sandbox path must also be seen as a device, not as the file
  // that stands for it.
  ASSERT_EQ(hwio::stat((root + "/dev/simtest").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // The name has the root's text as its beginning but no slash after it, so a plain comparison of
  // the first characters would wrongly take it as inside the sandbox.
  const std::string beside = root + "side";
  // A sandbox under /tmp (no TMPDIR) puts its neighbour under a fixed
  // prefix too: that one lives inside the sandbox like any /tmp path.
  const std::string host = beside.rfind("/tmp/", 0) == 0 ? root + beside : beside;
  // The files are made at the place where the seam should look, while the calls below use the name
  // a program would give.
  fs::create_directories(host);
  std::ofstream(host + "/f") << "abc";
  ASSERT_EQ(hwio::stat((beside + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(hwio::access((beside + "/f").c_str(), R_OK), 0);
  int fd = hwio::open((beside + "/f").c_str(), O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  hwio::close(fd);
  fs::remove_all(host);
  EXPECT_EQ(hwio::access((beside + "/f").c_str(), R_OK), -1);

  // O_EXCL makes the outcome depend on the file's existence: the first open creates it, and the
  // same call again must fail with EEXIST. That holds only if flags and mode pass through the seam
  // unchanged.
  fd = hwio::open("/var/log/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  hwio::close(fd);
  EXPECT_TRUE(fs::exists(root + "/var/log/new.txt"));
  EXPECT_EQ(hwio::open("/var/log/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(hwio::access("/var/log/new.txt", W_OK), 0);
}

TEST_F(SimCore, UnloggedIoctlsAnswerAsLoggedOnes) {
  // A system that keeps no records takes a shorter way to the device; the
  // caller sees the same results, errors and replies either way.
  struct Answer {
    int result, err;
    EchoBlock block;
    uint32_t progress;
  };
  // Runs one fixed series of requests under the given log limit and gathers what the caller can
  // see. Both runs must start alike, so the fault plan is cleared and set again each time.
  auto run = [&](size_t limit) {
    sys->set_log_limit(limit);
    // Without this the second run would begin with the plan already used up by the first, and the
    // answers could differ for that reason alone.
    sys->clear_ioctl_faults();
    sim::IoctlFault fail;
    fail.code = simtest::kEcho;
    // Two matching requests pass before the failure. The progress request and the unknown code do
    // not match the plan's code, so in the series below the third echo, at index 4, is the one
    // that fails.
    fail.after = 2;
    fail.err = EBUSY;
    sys->inject_ioctl_fault(fail);
    std::vector<Answer> answers;
    int fd = open_node();
    EXPECT_GE(fd, 0);
    for (unsigned long code : {simtest::kEcho, simtest::kProgress, 0x7777ul, simtest::kEcho, simtest::kEcho}) {
      Answer a{};
      a.block.value = 7;
      // A value the device does not give at this time, so an untouched variable can be told from
      // an answer.
      a.progress = 99;
      errno = 0;
      a.result = hwio::ioctl(fd, code, code == simtest::kProgress ? static_cast<void*>(&a.progress) : &a.block);
      // errno means something only after a failure, so a success is recorded as 0.
      a.err = a.result < 0 ? errno : 0;
      answers.push_back(a);
    }
    hwio::close(fd);
    return answers;
  };
  // The two runs happen in the order they are written, so the limit is 0 afterwards, which the
  // last check of this test relies on.
  const auto logged = run(100), unlogged = run(0);
  ASSERT_EQ(logged.size(), unlogged.size());
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(unlogged[i].result, logged[i].result);
    EXPECT_EQ(unlogged[i].err, logged[i].err);
    // The whole block is compared, for failed requests too, so bytes written on one way and not on
    // the other would be found.
    EXPECT_EQ(std::memcmp(&unlogged[i].block, &logged[i].block, sizeof(EchoBlock)), 0);
    EXPECT_EQ(unlogged[i].progress, logged[i].progress);
  }
  EXPECT_EQ(logged[2].err, ENOTTY);
  EXPECT_EQ(logged[4].err, EBUSY);
  EXPECT_TRUE(sys->ioctl_log().empty());
}

TEST_F(SimCore, IdentityComesFromTheScenario) {
  char name[64];
  ASSERT_EQ(hwio::gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, "testhost");
  // "testhost" needs nine bytes with its ending zero. A buffer that is too short gives an error
  // instead of a silently cut name.
  char tiny[4];
  EXPECT_EQ(hwio::gethostname(tiny, sizeof tiny), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  struct utsname u;
  ASSERT_EQ(hwio::uname(&u), 0);
  // The scenario's uname section has no node name; it is taken from the hostname. The system name
  // is not given either and comes out as Linux.
  EXPECT_STREQ(u.nodename, "testhost");
  EXPECT_STREQ(u.release, "2.6.18-test");
  EXPECT_STREQ(u.machine, "i686");
  EXPECT_STREQ(u.sysname, "Linux");

  char dir[4096];
  ASSERT_EQ(hwio::procdir(dir, sizeof dir), 0);
  // The program's folder is a path in the sandbox and exists there as a real folder, so files
  // beside the program can be made without touching the machine.
  EXPECT_EQ(std::string(dir), sys->sandbox() + "/opt/vzhost/bin");
  EXPECT_TRUE(fs::is_directory(dir));
  // Three bytes cannot hold the path, and the call reports ERANGE rather than a part of it.
  EXPECT_EQ(hwio::procdir(dir, 3), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST_F(SimCore, NodeStatGivesTypeAndNumbers) {
  struct stat st;
  ASSERT_EQ(hwio::stat("/dev/simtest", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The major number is the family's from the scenario; the minor number is not given there and is
  // 0.
  EXPECT_EQ(major(st.st_rdev), 240u);
  EXPECT_EQ(minor(st.st_rdev), 0u);
  ASSERT_EQ(hwio::lstat("/dev/simtest", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(hwio::access("/dev/simtest", F_OK), 0);

  // The node shows in a listing of /dev.
  DIR* d = hwio::opendir("/dev");
  ASSERT_NE(d, nullptr);
  // A set keeps the names independent of the order in which the folder is read, which is not
  // fixed.
  std::set<std::string> names;
  while (struct dirent* e = hwio::readdir(d)) names.insert(e->d_name);
  hwio::closedir(d);
  EXPECT_EQ(names.count("simtest"), 1u);
}

TEST_F(SimCore, PathsOfEveryLengthReachTheSandbox) {
  // Up and down inside the node's folder, and a path longer than the room
  // resolved in place: each names the same node or file of the sandbox.
  struct stat st;
  // Programs may write a path in such roundabout forms; the node must be found as a device and not
  // merely as a file.
  ASSERT_EQ(hwio::stat("/dev/../dev/./simtest", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(hwio::access("/../dev//simtest", F_OK), 0);
  std::string longPath = "/var/log";
  // Each turn adds five characters that cancel out, giving 1517 in all with the file name. No
  // folder x exists, so the kernel would fail on the raw path; it works only if the text is folded
  // first.
  for (int i = 0; i < 300; ++i) longPath += "/x/..";
  longPath += "/long.txt";
  sys->write_file("/var/log/long.txt", "text");
  EXPECT_EQ(hwio::access(longPath.c_str(), R_OK), 0);
  ASSERT_EQ(hwio::stat(longPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  int fd = hwio::open(longPath.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // The buffer is larger than the file and zeroed, so the four bytes read are followed by a zero
  // and can be compared as a string.
  char text[8] = {};
  EXPECT_EQ(hwio::read(fd, text, sizeof text), 4);
  EXPECT_STREQ(text, "text");
  hwio::close(fd);
  std::string longNode = "/dev";
  // Here each turn adds two "." steps, for a node path of 1212 characters. Nodes are tried apart
  // from files because they must also be recognised as devices.
  for (int i = 0; i < 300; ++i) longNode += "/./.";
  longNode += "/simtest";
  ASSERT_EQ(hwio::stat(longNode.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // long.txt is a file, so nothing can lie below it. The long way round must report this failure
  // like the short one.
  EXPECT_EQ(hwio::access((longPath + "/missing").c_str(), F_OK), -1);
}

// Two answered requests and one refused one are made, then each record is checked against what the
// caller saw. The family's own counters confirm that the device saw one open and one close.
TEST_F(SimCore, IoctlIsAnsweredAndLogged) {
  int fd = open_node();
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EchoBlock b{};
  b.value = 21;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(b.reply, 42u);
  EXPECT_EQ(b.data[7], 0xA7);

  // Starts at 99 so that the 0 below must have come from the device, which has made no progress
  // while the simulated clock stands still.
  uint32_t progress = 99;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kProgress, &progress), 0);
  EXPECT_EQ(progress, 0u);

  // A code the device does not know fails for the caller but still leaves a record, checked below
  // as the third one.
  EXPECT_EQ(hwio::ioctl(fd, 0x7777, &b), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(hwio::close(fd), 0);

  // This is a copy, so it stays whole when the system's log is cleared further down.
  auto log = sys->ioctl_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/dev/simtest");
  EXPECT_EQ(log[0].code, simtest::kEcho);
  // Only the four bytes of value count as the request, though the caller passes the whole block;
  // the reply counts in full.
  EXPECT_EQ(log[0].request_bytes, 4u);
  EXPECT_EQ(log[0].reply_bytes, sizeof(EchoBlock));
  EXPECT_EQ(log[0].result, 0);
  EXPECT_EQ(log[0].err, 0);
  ASSERT_EQ(log[0].request.size(), 4u);
  // The record keeps raw memory, so the 21 stands in the first byte on a little-endian machine.
  EXPECT_EQ(log[0].request[0], 21);
  EXPECT_EQ(log[0].reply.size(), sizeof(EchoBlock));
  // Records carry simulated time. Nothing has waited since the start, so this is still the
  // scenario's start_ms.
  EXPECT_EQ(log[0].time_ms, 1136073600000);
  EXPECT_EQ(log[1].reply_bytes, 4u);
  EXPECT_EQ(log[2].code, 0x7777u);
  EXPECT_EQ(log[2].result, -1);
  EXPECT_EQ(log[2].err, ENOTTY);

  sys->clear_ioctl_log();
  EXPECT_TRUE(sys->ioctl_log().empty());

  auto fam = sys->family_as<simtest::TestFamilyApi>("testdev");
  ASSERT_NE(fam, nullptr);
  EXPECT_EQ(fam->opens(), 1);
  EXPECT_EQ(fam->closes(), 1);
  EXPECT_EQ(sys->open_device_fds(), 0u);
}

// Each case arms one plan and sends as many echo requests as it has expected results. A plan
// without a code matches any request, one with another code or node lets these through, and a
// one-shot plan is gone after its failure.
TEST_F(SimCore, InjectedIoctlFailuresGiveTheChosenErrno) {
  struct Case {
    const char* name;
    sim::IoctlFault fault;
    std::vector<int> expect;  // errno per call, 0 = success
  };
  auto fault = [](std::optional<unsigned long> code, unsigned after, int err, bool persistent,
                  std::string node = "/dev/simtest") {
    sim::IoctlFault f;
    f.node = node;
    f.code = code;
    // The number of matching requests let through first. With 2, calls 0 and 1 succeed, call 2
    // fails and, when not persistent, call 3 succeeds again.
    f.after = after;
    f.err = err;
    f.persistent = persistent;
    return f;
  };
  std::vector<Case> cases = {
      {"once", fault(simtest::kEcho, 0, EIO, false), {EIO, 0, 0}},
      {"after two", fault(simtest::kEcho, 2, EBUSY, false), {0, 0, EBUSY, 0}},
      {"persistent", fault(simtest::kEcho, 1, ENODEV, true), {0, ENODEV, ENODEV, ENODEV}},
      {"any code", fault(std::nullopt, 0, EAGAIN, false), {EAGAIN, 0}},
      {"other code untouched", fault(simtest::kProgress, 0, EIO, true), {0, 0}},
      {"other node untouched", fault(simtest::kEcho, 0, EIO, true, "/dev/other"), {0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A persistent plan does not use itself up, so without this it would reach into the following
    // cases.
    sys->clear_ioctl_faults();
    sys->clear_ioctl_log();
    sys->inject_ioctl_fault(c.fault);
    int fd = open_node();
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < c.expect.size(); ++i) {
      EchoBlock b{};
      b.value = 5;
      // Cleared so that the errno checked after a failure cannot be left over from an earlier
      // call.
      errno = 0;
      int r = hwio::ioctl(fd, simtest::kEcho, &b);
      if (c.expect[i]) {
        EXPECT_EQ(r, -1) << "call " << i;
        EXPECT_EQ(errno, c.expect[i]) << "call " << i;
        EXPECT_EQ(b.reply, 0u) << "a failed call never reaches the device";
      } else {
        EXPECT_EQ(r, 0) << "call " << i;
        EXPECT_EQ(b.reply, 10u);
      }
    }
    auto log = sys->ioctl_log();
    ASSERT_EQ(log.size(), c.expect.size());
    // An injected failure is recorded with the errno the caller got, although the device was not
    // asked.
    for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].err, c.expect[i]);
    hwio::close(fd);
  }
}

TEST_F(SimCore, ShortAndCorruptReplies) {
  int fd = open_node();
  ASSERT_GE(fd, 0);
  sim::IoctlFault shortf;
  shortf.code = simtest::kEcho;
  shortf.kind = sim::IoctlFault::Kind::Short;
  // Eight bytes are value and reply, four each, so the answer 6 arrives and the data bytes keep
  // the caller's zeros. The call itself still succeeds, as a driver's short transfer may.
  shortf.keep = 8;
  sys->inject_ioctl_fault(shortf);
  EchoBlock b{};
  b.value = 3;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(b.reply, 6u);  // within the kept bytes
  for (uint8_t x : b.data) EXPECT_EQ(x, 0);
  // The log tells how much reached the caller, not how much the device produced.
  EXPECT_EQ(sys->ioctl_log().back().reply_bytes, 8u);

  sim::IoctlFault corrupt;
  corrupt.code = simtest::kEcho;
  corrupt.kind = sim::IoctlFault::Kind::Corrupt;
  // Offset 8 is the first data byte. Two bytes are inverted, so 0xA0 becomes 0x5F and 0xA1 becomes
  // 0x5E, while data[2] stays as it was.
  corrupt.offset = 8;
  corrupt.length = 2;
  sys->inject_ioctl_fault(corrupt);
  b = EchoBlock{};
  b.value = 3;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(b.reply, 6u);
  // The cast is needed because ~ works on an int: without it the expected value would be negative
  // and could not equal a byte.
  EXPECT_EQ(b.data[0], uint8_t(~0xA0));
  EXPECT_EQ(b.data[1], uint8_t(~0xA1));
  EXPECT_EQ(b.data[2], 0xA2);
  // The record holds the damaged reply, so the log and the caller's memory agree.
  EXPECT_EQ(sys->ioctl_log().back().reply[8], uint8_t(~0xA0));

  // A region past the reply is clipped, not written.
  corrupt.offset = 100;
  sys->inject_ioctl_fault(corrupt);
  b = EchoBlock{};
  ASSERT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  // With the region wholly beyond the block, the reply must arrive undamaged.
  EXPECT_EQ(b.data[0], 0xA0);

  // Both plans were one-shot.
  b = EchoBlock{};
  // The short and corrupt plans from above must not act again; a full block with data[7] set shows
  // that neither did.
  b.value = 1;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(b.data[7], 0xA7);

  // A system that keeps no records still damages the reply it is told to.
  sys->set_log_limit(0);
  // Moved back from 100 into the data bytes, so that there is again something to damage.
  corrupt.offset = 8;
  sys->inject_ioctl_fault(corrupt);
  b = EchoBlock{};
  b.value = 3;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(b.reply, 6u);
  EXPECT_EQ(b.data[0], uint8_t(~0xA0));
  EXPECT_TRUE(sys->ioctl_log().empty());
  hwio::close(fd);
}

// These faults sit at the hwio call itself rather than at a device's request. The first open
// passes, the second fails with EACCES and the third works again, as the plan is not persistent.
TEST_F(SimCore, SeamFaultsStillWorkUnderTheSimulator) {
  ASSERT_TRUE(sim::System::inject_hwio_fault("open", 1, EACCES, false));
  int fd = open_node();
  ASSERT_GE(fd, 0);
  hwio::close(fd);
  EXPECT_EQ(open_node(), -1);
  EXPECT_EQ(errno, EACCES);
  fd = open_node();
  EXPECT_GE(fd, 0);
  hwio::close(fd);
}

// One state a node can be in and what the calls give for it. type and right_major count only when
// stat_errno is 0, and right_major only for a character device.
struct NodeCase {
  const char* state;
  int stat_errno;  // 0: stat works
  mode_t type;     // S_IFCHR / S_IFREG when stat works
  bool right_major;
  int open_errno;  // 0: open works
};

// gtest uses this to print the case's name in a failure message instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const NodeCase& c) { return os << c.state; }

class NodeStates : public ::testing::TestWithParam<NodeCase> {};

// Each state is first seen as a program finds it, then repaired and used. A present node needs no
// repair, a missing one only mknod, and the other two must be unlinked first.
TEST_P(NodeStates, StatOpenAndMknod) {
  const NodeCase& c = GetParam();
  auto sys = sim::System::from_json(
      nlohmann::json{{"families", {{"testdev", {{"major", 240}, {"node", "/dev/simtest"}, {"state", c.state}}}}}});
  // Declared after sys, so it is destroyed first, while the system it refers to still exists.
  sim::Installed inst(*sys);
  struct stat st;
  errno = 0;
  int r = hwio::stat("/dev/simtest", &st);
  if (c.stat_errno) {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, c.stat_errno);
  } else {
    ASSERT_EQ(r, 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    if (c.type == S_IFCHR) {
      // A node with the wrong number still passes as a character device, so a program must compare
      // the major number to notice. Opening it gives ENXIO because no driver answers for that
      // number.
      EXPECT_EQ(major(st.st_rdev) == 240, c.right_major);
    }
  }
  int fd = hwio::open("/dev/simtest", O_RDWR);
  if (c.open_errno) {
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, c.open_errno);
  } else {
    ASSERT_GE(fd, 0);
    EchoBlock b{};
    int ir = hwio::ioctl(fd, simtest::kEcho, &b);
    if (c.type == S_IFREG) {
      EXPECT_EQ(ir, -1);  // a plain file answers no driver request
      EXPECT_EQ(errno, ENOTTY);
    } else {
      EXPECT_EQ(ir, 0);
    }
    hwio::close(fd);
  }

  // The repair a plug-in makes: remove what is wrong, mknod from /proc/devices.
  if (c.stat_errno == 0 && !(c.type == S_IFCHR && c.right_major)) {
    // mknod does not replace what is already at the path, which is why the unlink below is a
    // needed step.
    EXPECT_EQ(hwio::mknod("/dev/simtest", S_IFCHR | 0600, makedev(240, 0)), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(hwio::unlink("/dev/simtest"), 0);
  }
  // After the unlink, the wrong_major and regular_file cases stand where the missing one began, so
  // the three share this path.
  if (!(c.type == S_IFCHR && c.right_major)) {
    ASSERT_EQ(hwio::mknod("/dev/simtest", S_IFCHR | 0600, makedev(240, 0)), 0) << std::strerror(errno);
    ASSERT_EQ(hwio::stat("/dev/simtest", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 240u);
    fd = hwio::open("/dev/simtest", O_RDWR);
    ASSERT_GE(fd, 0);
    EchoBlock b{};
    // The request must reach the device through the new node: mknod has to connect it by its
    // numbers to the driver already there.
    b.value = 4;
    EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
    EXPECT_EQ(b.reply, 8u);
    hwio::close(fd);
  }
  // mknod into a folder that does not exist fails as it would.
  EXPECT_EQ(hwio::mknod("/dev/nosuch/node", S_IFCHR | 0600, makedev(240, 0)), -1);
  // The parent folder is missing, which is a different error from the EEXIST above.
  EXPECT_EQ(errno, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(All, NodeStates,
                         ::testing::Values(NodeCase{"present", 0, S_IFCHR, true, 0},
                                           NodeCase{"missing", ENOENT, 0, false, ENOENT},
                                           NodeCase{"wrong_major", 0, S_IFCHR, false, ENXIO},
                                           NodeCase{"regular_file", 0, S_IFREG, false, 0}),
                         [](const auto& info) { return std::string(info.param.state); });

// A node is a file in the sandbox plus what the system knows about it, and both must move and go
// together.
TEST_F(SimCore, NodesFollowRenameAndUnlink) {
  ASSERT_EQ(hwio::rename("/dev/simtest", "/dev/simtest2"), 0);
  struct stat st;
  EXPECT_EQ(hwio::stat("/dev/simtest", &st), -1);
  ASSERT_EQ(hwio::stat("/dev/simtest2", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  int fd = hwio::open("/dev/simtest2", O_RDWR);
  ASSERT_GE(fd, 0);
  hwio::close(fd);
  ASSERT_EQ(hwio::unlink("/dev/simtest2"), 0);
  // If this knowledge outlived the file, the regular file created below would be taken for a
  // character device.
  EXPECT_FALSE(sys->node("/dev/simtest2").has_value());
  // A regular file later created there is just a file.
  ASSERT_TRUE(hwio::write_text_file("/dev/simtest2", ""));
  ASSERT_EQ(hwio::stat("/dev/simtest2", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Takes a driver through its whole life without a scenario: it is listed, bound to a node, opened,
// made to refuse, and at last removed while its node stays.
TEST_F(SimCore, HandBuiltDevicesAndRefusedOpens) {
  // The test keeps its own share of the device, so it can change refuse_open after the system has
  // taken the device.
  auto dev = std::make_shared<EchoDevice>();
  // The listing in /proc/devices and the binding to a node are separate steps, and both are undone
  // separately below.
  sys->add_proc_device(241, "echo");
  sys->add_device("/dev/echo0", 241, 3, dev);
  EXPECT_NE(read("/proc/devices").find("241 echo\n"), std::string::npos);
  auto n = sys->node("/dev/echo0");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(minor(n->rdev), 3u);

  int fd = hwio::open("/dev/echo0", O_RDONLY);
  ASSERT_GE(fd, 0);
  EchoBlock b{};
  b.value = 100;
  EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(b.reply, 200u);
  char buf[4];
  EXPECT_EQ(hwio::read(fd, buf, sizeof buf), -1);  // the device has no read
  EXPECT_EQ(errno, EINVAL);
  hwio::close(fd);

  dev->refuse_open = true;
  EXPECT_EQ(hwio::open("/dev/echo0", O_RDONLY), -1);
  EXPECT_EQ(errno, EBUSY);
  // A refused open must not be left in the count of open descriptors, although the device was
  // asked.
  EXPECT_EQ(sys->open_device_fds(), 0u);

  // Driver gone: the node stays, opening it finds no device.
  dev->refuse_open = false;
  // The binding goes by major and minor, not by path, so the file in /dev is left as it is.
  sys->unbind_device(241, 3);
  sys->remove_proc_device(241, "echo");
  EXPECT_EQ(hwio::open("/dev/echo0", O_RDONLY), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(read("/proc/devices").find("echo"), std::string::npos);
}

TEST_F(SimCore, ManyOpensLeakNothing) {
  auto fam = sys->family_as<simtest::TestFamilyApi>("testdev");
  ASSERT_NE(fam, nullptr);
  // The system hands out the lowest free descriptor, so as long as each open is closed again, the
  // later ones must get this same number.
  int first = open_node();
  ASSERT_GE(first, 0);
  hwio::close(first);
  for (int i = 0; i < 2000; ++i) {
    int fd = open_node();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, first);  // the same descriptor number comes back: nothing leaked
    // An injected close failure still closes.
    if (i == 10) sim::System::inject_hwio_fault("close", 0, EIO, false);
    hwio::close(fd);
  }
  EXPECT_EQ(sys->open_device_fds(), 0u);
  // The close at turn 10 reports EIO but must still reach the device, otherwise the counts would
  // differ by one.
  EXPECT_EQ(fam->opens(), fam->closes());
}

TEST_F(SimCore, ClockJumpsWithoutSleeping) {
  struct tms t;
  clock_t before = hwio::times(&t);
  EXPECT_EQ(before, 5000);
  int64_t ms = hwio::now_ms();
  EXPECT_EQ(ms, 1136073600000);

  // 3000 simulated seconds pass at once: 300000 ticks at 100 per second.
  hwio::sleep_ms(3000u * 1000u);
  // Ticks are checked as a difference, since they start from the scenario's 5000 and not from 0.
  EXPECT_EQ(hwio::times(nullptr) - before, 3000 * sim::Clock::ticks_per_second());
  EXPECT_EQ(hwio::now_ms(), ms + 3000000);

  // Activities moved with it, and so does local time (UTC+1 in the scenario).
  auto fam = sys->family_as<simtest::TestFamilyApi>("testdev");
  // Progress moves by one a second, and after 3000 seconds it stands at 100 and not at 3000.
  EXPECT_EQ(fam->progress(), 100);
  time_t now = time_t(hwio::now_ms() / 1000);
  struct tm lt;
  ASSERT_NE(hwio::localtime(&now, &lt), nullptr);
  // The scenario starts at midnight UTC on 1 January 2006, and tm_year counts from 1900. With the
  // offset of 60 minutes and 3000 seconds passed, the local time is 01:50.
  EXPECT_EQ(lt.tm_year, 106);
  EXPECT_EQ(lt.tm_hour, 1 + 3000 / 3600);
  EXPECT_EQ(lt.tm_min, (3000 % 3600) / 60);
  ASSERT_NE(hwio::localtime(nullptr, &lt), nullptr);  // the seam's own clock
  EXPECT_EQ(lt.tm_hour, 1);

  // Setting the wall time is not time passing.
  sys->clock().set_now_ms(0);
  // Only the wall time changes. The tick count stays where the sleep left it, so code that
  // measures durations by ticks is not misled.
  EXPECT_EQ(hwio::now_ms(), 0);
  EXPECT_EQ(hwio::times(nullptr) - before, 3000 * sim::Clock::ticks_per_second());
}

// Setting the time causes no call; advancing and sleeping do. From 1000, 250 ms give the call
// (1250, 250) and 50 ms more give (1300, 50): the time handed over is the one after the step.
TEST(SimClock, TickCallbacksSeeElapsedTime) {
  sim::Clock c;
  std::vector<std::pair<int64_t, int64_t>> seen;
  int id = c.on_tick([&](int64_t now, int64_t delta) { seen.emplace_back(now, delta); });
  c.set_now_ms(1000);
  c.advance_ms(250);
  c.sleep_ms(50);
  c.advance_ms(0);  // nothing passed: no call
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(int64_t(1250), int64_t(250)));
  EXPECT_EQ(seen[1], std::make_pair(int64_t(1300), int64_t(50)));
  c.remove_tick(id);
  c.advance_ms(10);
  // The 10 ms after the removal did pass, but left no third entry.
  EXPECT_EQ(seen.size(), 2u);
  c.set_start_ticks(77);
  // Setting the start fixes what ticks() reads now; the 310 ms that have already passed are not
  // added on top.
  EXPECT_EQ(c.ticks(), 77);
}

// A round calls the callbacks there were when it began: one a callback adds
// waits for the next round, one it removes still has its call in this one.
TEST(SimClock, TickCallbacksChangedDuringARound) {
  sim::Clock c;
  std::vector<std::string> calls;
  // -1 stands for "none yet": the first callback uses it to add its extra callback only once and
  // to remove the second only after that is registered.
  int second = -1, added = -1;
  c.on_tick([&](int64_t, int64_t) {
    calls.push_back("first");
    if (added < 0) added = c.on_tick([&](int64_t, int64_t) { calls.push_back("added"); });
    // second keeps its number after the first round, so the next round removes the same one again.
    // An id that is already gone must do no harm.
    if (second >= 0) c.remove_tick(second);
  });
  second = c.on_tick([&](int64_t, int64_t) { calls.push_back("second"); });
  c.advance_ms(10);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  c.advance_ms(10);
  // The second round shows both changes at work: the removed callback is gone and the added one
  // has its first call.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
  c.clear_ticks();
  calls.clear();
  c.advance_ms(10);
  EXPECT_TRUE(calls.empty());
}

// A thread on the stepped clock that takes real time between its waits: it
// sleeps 50 simulated ms, works 5 real ms, counts a round, and again.
struct SlowWorker {
  // The thread's state lives in the test's frame, so the test must join the thread before this
  // object goes away.
  sim::Clock* clock;
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  pthread_t thread{};
  static void* run(void* p) {
    auto* w = static_cast<SlowWorker*>(p);
    for (;;) {
      // Real time, outside the simulated clock. It makes the worker slow enough that a driver
      // which did not wait for it would read an old count.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++w->rounds;
      // Checked after the count, so the round in which stop is seen still counts; the test's last
      // expectation of 6 depends on this order.
      if (w->stop) return nullptr;
      w->clock->sleep_ms(50);
    }
  }
};

// Whatever the driver does, another thread runs up to its next wait before
// the driver goes on, however slowly it is scheduled: its count is exact
// after a thread start, each sleep and each timed wait that times out, and
// its waits begin at the time it would have reached them.
TEST(SimClock, TheDriverGoesOnOnceTheOthersWait) {
  sim::Clock c;
  SlowWorker w{&c};
  // The thread is started through the clock and not by pthread_create, so the clock knows of it
  // and returns only once it has reached its first wait.
  ASSERT_EQ(c.start_thread(&w.thread, nullptr, &SlowWorker::run, &w), 0);
  EXPECT_EQ(w.rounds.load(), 1);  // started: its first round ran
  const int64_t t0 = c.steady_ms();
  for (int i = 2; i <= 4; ++i) {
    // Both wait for the same moment. The sleep returns only after the worker has woken, spent its
    // 5 real ms, counted and gone to wait again, so the count needs no tolerance.
    c.sleep_ms(50);
    EXPECT_EQ(w.rounds.load(), i);
  }
  std::mutex m;
  std::condition_variable never;
  {
    std::unique_lock<std::mutex> lk(m);
    // Nobody notifies this condition, so the wait can end only by its time-out. The clock moves 50
    // ms for it just as for a sleep, and the worker gets its fifth round.
    EXPECT_EQ(c.wait_until(never, lk, c.steady_ms() + 50), ETIMEDOUT);
  }
  EXPECT_EQ(w.rounds.load(), 5);
  // Three sleeps and one timed wait of 50 ms each: the worker's real work has added nothing to the
  // simulated time.
  EXPECT_EQ(c.steady_ms(), t0 + 200);
  w.stop = true;
  // The worker wakes, counts its sixth round and ends instead of waiting again. The driver must go
  // on then too, not only when the other thread waits.
  c.sleep_ms(50);
  EXPECT_EQ(w.rounds.load(), 6);
  pthread_join(w.thread, nullptr);
}

// Live time goes on from the value set before the switch. The checks are lower bounds only, since
// a busy machine may sleep longer than asked.
TEST(SimClock, LiveModeFollowsTheWallClock) {
  sim::Clock c;
  c.set_now_ms(5000);
  std::atomic<int> calls{0};
  c.on_tick([&](int64_t, int64_t) { ++calls; });
  c.set_mode(sim::Clock::Mode::Live);
  EXPECT_EQ(c.mode(), sim::Clock::Mode::Live);
  int64_t a = c.now_ms();
  c.sleep_ms(20);  // really sleeps
  int64_t b = c.now_ms();
  EXPECT_GE(a, 5000);
  EXPECT_GE(b, a + 20);
  EXPECT_GE(calls.load(), 1);  // sleep ran the callbacks for the time passed
  c.set_mode(sim::Clock::Mode::Stepped);
  // Back in stepped mode the time stands still, so two readings in a row must be equal.
  int64_t frozen = c.now_ms();
  EXPECT_EQ(c.now_ms(), frozen);
}

// Atomic because it is changed in a signal handler, which may interrupt the code that reads it.
std::atomic<int> g_sigio{0};
void on_sigio(int) { ++g_sigio; }

TEST_F(SimCore, SigioReachesTheOwnerOfAnAsyncDescriptor) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = on_sigio;
  sigemptyset(&sa.sa_mask);
  // The handler holds for the whole process, so the old one is kept and put back at the end for
  // the tests that follow.
  ASSERT_EQ(sigaction(SIGIO, &sa, &old), 0);
  g_sigio = 0;

  int fd = open_node();
  ASSERT_GE(fd, 0);
  // Not asked for yet: nothing is sent.
  EXPECT_EQ(sys->raise_sigio("/dev/simtest"), 0);
  // An owner alone is not enough: SIGIO also needs O_ASYNC, set below. raise_sigio returns how
  // many it notified, hence 0 before and 1 after.
  ASSERT_EQ(hwio::fcntl(fd, F_SETOWN, intptr_t(getpid())), 0);
  EXPECT_EQ(hwio::fcntl(fd, F_GETOWN), getpid());
  int fl = hwio::fcntl(fd, F_GETFL);
  ASSERT_GE(fl, 0);
  ASSERT_EQ(hwio::fcntl(fd, F_SETFL, intptr_t(fl | O_ASYNC)), 0);
  EXPECT_TRUE(hwio::fcntl(fd, F_GETFL) & O_ASYNC);

  EXPECT_EQ(sys->raise_sigio("/dev/simtest"), 1);
  // The count is read at once, so the signal must have been handled by the time raise_sigio
  // returns.
  EXPECT_EQ(g_sigio.load(), 1);

  // The family raises it itself when its activity completes.
  hwio::sleep_ms(100000);
  // At one step a second, 100 simulated seconds bring the progress to its end, and the completion
  // sends exactly one more signal.
  EXPECT_EQ(g_sigio.load(), 2);

  // Putting back the flags read earlier clears O_ASYNC while the owner stays set, and that alone
  // must stop the signals.
  ASSERT_EQ(hwio::fcntl(fd, F_SETFL, intptr_t(fl)), 0);
  EXPECT_EQ(sys->raise_sigio("/dev/simtest"), 0);
  hwio::close(fd);
  sigaction(SIGIO, &old, nullptr);
}

TEST(SimInstall, UninstallRestoresTheCLibrary) {
  // Read past the seam, so that it is the machine's real name to compare with after the uninstall.
  char real_host[256] = {};
  ASSERT_EQ(::gethostname(real_host, sizeof real_host), 0);
  std::string sandbox;
  {
    auto sys = sim::System::from_text(R"({"hostname": "not-the-real-one"})");
    // Copied, as the path is needed after the system that owns it is gone.
    sandbox = sys->sandbox();
    // Installed by hand and without an Installed guard, so that the system's own destructor has to
    // take the functions back.
    sim::install(*sys);
    EXPECT_EQ(sim::installed(), sys.get());
    EXPECT_TRUE(sys->installed());
    for (const char* name : {"open", "ioctl", "stat", "now_ms", "times"})
      EXPECT_NE(hwio::get(name), hwio::get_default(name)) << name;
    // A second system cannot be installed over the first.
    sim::System other;
    // The refusal must leave the first system in place: calls already go to it, and two cannot
    // answer at once.
    EXPECT_THROW(sim::install(other), std::logic_error);
  }  // destroying the installed system uninstalls it
  EXPECT_EQ(sim::installed(), nullptr);
  // The list of names ends with a null pointer. All of them are checked here, not just the five
  // above, so a replaced function that was forgotten is found.
  for (const char* const* n = hwio::names(); *n; ++n) EXPECT_EQ(hwio::get(*n), hwio::get_default(*n)) << *n;
  EXPECT_FALSE(fs::exists(sandbox));
  char host[256] = {};
  ASSERT_EQ(hwio::gethostname(host, sizeof host), 0);
  EXPECT_STREQ(host, real_host);
  std::string self;
  // While a system is installed, /proc leads into the sandbox; reading the process's real status
  // shows that paths go to the machine again.
  EXPECT_TRUE(hwio::read_text_file("/proc/self/status", self));
  EXPECT_NE(self.find("Pid:"), std::string::npos);
  sim::uninstall();  // harmless when nothing is installed
}

TEST(SimInstall, TwoSystemsInSequence) {
  std::string first_root;
  for (int round = 0; round < 2; ++round) {
    auto sys = sim::System::from_text(kScenario);
    // The second system must get a folder of its own, and the check after the loop shows that the
    // first one's was removed.
    EXPECT_NE(sys->sandbox(), first_root);
    if (round == 0) first_root = sys->sandbox();
    sim::Installed inst(*sys);
    int fd = hwio::open("/dev/simtest", O_RDWR);
    ASSERT_GE(fd, 0);
    EchoBlock b{};
    b.value = 7;
    EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
    EXPECT_EQ(b.reply, 14u);
    hwio::close(fd);
    EXPECT_EQ(sys->ioctl_log().size(), 1u);  // each system has its own log
  }
  EXPECT_FALSE(fs::exists(first_root));
}

TEST(SimInstall, KeptSandboxSurvives) {
  sim::Options o;
  o.keep_sandbox = true;
  std::string root;
  {
    // The inner block ends the system's life, which is the moment a sandbox is normally removed.
    sim::System sys(o);
    root = sys.sandbox();
    sys.write_file("/var/log/note.txt", "kept");
  }
  EXPECT_TRUE(fs::exists(root + "/var/log/note.txt"));
  // Nobody else removes a kept sandbox, so the test has to.
  fs::remove_all(root);
}

TEST(SimInstall, ScenarioSeamFaultsAreArmedAtInstall) {
  auto sys = sim::System::from_text(R"({"hwio_faults": [{"call": "stat", "after": 0, "errno": "EPERM"}]})");
  struct stat st;
  // The loaded plan has no effect yet, and this call must not use it up either: the first stat
  // after the install is still the one that fails.
  EXPECT_EQ(hwio::stat("/", &st), 0);  // not yet installed
  sim::Installed inst(*sys);
  EXPECT_EQ(hwio::stat("/dev", &st), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(hwio::stat("/dev", &st), 0);  // once
}

TEST(SimScenario, ScenarioFaultsAreArmed) {
  // The second fault names no node and gives its code in decimal: 16386 is 0x4002, the progress
  // request. The first lets one echo pass and then fails each one after it.
  auto sys = sim::System::from_text(R"({
    "families": {"testdev": {}},
    "faults": [{"node": "/dev/simtest", "code": "0x4001", "errno": "ETIMEDOUT", "after": 1, "persistent": true},
               {"code": 16386, "kind": "corrupt", "offset": 0, "length": 1}]})");
  sim::Installed inst(*sys);
  int fd = hwio::open("/dev/simtest", O_RDWR);
  ASSERT_GE(fd, 0);
  EchoBlock b{};
  EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
  EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  uint32_t p = 0;
  EXPECT_EQ(hwio::ioctl(fd, simtest::kProgress, &p), 0);
  // The device answers 0, and the plan inverts one byte at offset 0, which is the low byte of the
  // number on a little-endian machine.
  EXPECT_EQ(p, 0xFFu);
  hwio::close(fd);
}

// A dead device: from a time on, every request waits the driver's time-out
// on the simulated clock, then fails; so does a seam call planned to.
TEST(SimScenario, DelayedFaultsWaitOnTheClockAndTimedOnesArmLater) {
  // at_ms counts from the system's start and delay_ms from the request. The fault on the node
  // names no code, so it meets all of its requests.
  auto sys = sim::System::from_text(R"({
    "families": {"testdev": {}},
    "faults": [{"node": "/dev/simtest", "errno": "EIO", "persistent": true, "delay_ms": 10000, "at_ms": 3000}],
    "hwio_faults": [{"call": "stat", "errno": "EPERM", "delay_ms": 2500}]})");
  sim::Installed inst(*sys);
  auto& clock = sys->clock();
  const int64_t start = clock.steady_ms();
  struct stat st;
  EXPECT_EQ(hwio::stat("/dev", &st), -1);
  EXPECT_EQ(errno, EPERM);
  // The planned failure took its 2500 ms on the simulated clock, so the next request is made at
  // that time, still 500 ms before the device dies.
  EXPECT_EQ(clock.steady_ms() - start, 2500);
  int fd = hwio::open("/dev/simtest", O_RDWR);
  ASSERT_GE(fd, 0);
  EchoBlock b{};
  EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);  // alive until 3 s
  EXPECT_EQ(clock.steady_ms() - start, 2500);
  clock.advance_ms(500);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), -1);
    EXPECT_EQ(errno, EIO);
    // Requests follow one another, each with its full wait: the first fails at 13000 ms and the
    // second at 23000 ms.
    EXPECT_EQ(clock.steady_ms() - start, 3000 + 10000 * i);
  }
  hwio::close(fd);
  // A short reply is an answer, not a time-out, so a delay on it is refused when the scenario is
  // loaded.
  EXPECT_THROW(sim::System::from_text(R"({"faults": [{"kind": "short", "delay_ms": 5}]})"), sim::ScenarioError);
}

// The forms of "slow" and "until_ms": what is taken, and what is refused
// with the key it is about.
TEST(SimScenario, SlowAndEndingFaultForms) {
  const char* good[] = {
      R"({"node": "/dev/simtest", "kind": "slow", "delay_ms": 1500, "persistent": true})",
      R"({"code": "0x4001", "kind": "slow", "delay_ms": 1, "after": 2, "at_ms": 100, "until_ms": 200})",
      R"({"node": "/dev/simtest", "kind": "fail", "errno": 5, "persistent": true, "delay_ms": 10000,
          "until_ms": 60000})",
      R"({"kind": "corrupt", "offset": 0, "until_ms": 1})",
  };
  // Loading is all that is tested here; what the plans do is shown by the tests that follow.
  for (const char* f : good)
    EXPECT_NO_THROW(sim::System::from_text(std::string(R"({"families": {"testdev": {}}, "faults": [)") + f + "]}"))
        << f;
  // The whole beginning of the message is compared, so the key and its place in the list are part
  // of what is promised. A missing at_ms counts as 0, which is why an until_ms of 0 is refused.
  const struct {
    const char* fault;
    const char* error;
  } bad[] = {
      {R"({"kind": "slow"})", "scenario: faults[0].delay_ms: a slow request waits at least 1 ms"},
      {R"({"kind": "slow", "delay_ms": 0})", "scenario: faults[0].delay_ms: a slow request waits at least 1 ms"},
      {R"({"kind": "slow", "delay_ms": 5, "errno": "EIO"})", "scenario: faults[0].errno: a slow request does not fail"},
      {R"({"kind": "short", "delay_ms": 5})", "scenario: faults[0].delay_ms: only a failing or slow request waits"},
      {R"({"kind": "fail", "at_ms": 3000, "until_ms": 3000})",
       "scenario: faults[0].until_ms: must be later than at_ms (3000)"},
      {R"({"kind": "fail", "until_ms": 0})", "scenario: faults[0].until_ms: must be later than at_ms (0)"},
      {R"({"kind": "fail", "until_ms": "soon"})", "scenario: faults[0].until_ms: expected a number"},
  };
  for (auto& c : bad) {
    try {
      sim::System::from_text(std::string(R"({"faults": [)") + c.fault + "]}");
      ADD_FAILURE() << "accepted: " << c.fault;
    } catch (const sim::ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

// A slow device answers every request as it would without the fault, each
// after its wait, from its state then (progress moves one per second);
// "until_ms" ends a fault for the requests made from then on, while one
// made just before ends as the fault says.
TEST(SimScenario, SlowRequestsAreAnsweredAfterTheirWaitAndFaultsEndAtUntil) {
  // The first plan covers echo until 5 s, the second one single progress request, the third the
  // reset request from 20 s to 60 s. The requests below are timed to fall just inside or on these
  // limits.
  auto sys = sim::System::from_text(R"({
    "families": {"testdev": {}},
    "faults": [{"node": "/dev/simtest", "code": "0x4001", "kind": "slow", "delay_ms": 1500, "persistent": true,
                "until_ms": 5000},
               {"node": "/dev/simtest", "code": "0x4002", "kind": "slow", "delay_ms": 3000},
               {"node": "/dev/simtest", "code": "0x4003", "errno": 5, "persistent": true, "delay_ms": 10000,
                "at_ms": 20000, "until_ms": 60000}]})");
  sim::Installed inst(*sys);
  auto& clock = sys->clock();
  const int64_t start = clock.steady_ms();
  const int fd = hwio::open("/dev/simtest", O_RDWR);
  ASSERT_GE(fd, 0);
  // Checks the answer and returns a copy of the newest log record, so that a slow and a normal
  // request can be compared field by field.
  auto echo = [&](uint32_t value) {
    EchoBlock b{};
    b.value = value;
    EXPECT_EQ(hwio::ioctl(fd, simtest::kEcho, &b), 0);
    EXPECT_EQ(b.reply, value * 2);
    return sys->ioctl_log().back();
  };
  const sim::IoctlRecord slow = echo(7);
  EXPECT_EQ(clock.steady_ms() - start, 1500);
  uint32_t progress = 99;
  ASSERT_EQ(hwio::ioctl(fd, simtest::kProgress, &progress), 0);
  // The progress request began at 1500 ms and waited 3000 ms. At 4.5 s the device has moved four
  // whole steps.
  EXPECT_EQ(clock.steady_ms() - start, 4500);
  EXPECT_EQ(progress, 4u) << "answered at its end, not at its start";
  clock.advance_ms(500);  // 5 s: the slow plan is over
  const sim::IoctlRecord normal = echo(7);
  // until_ms is the first moment without the fault: a request made at exactly 5000 ms does not
  // wait at all.
  EXPECT_EQ(clock.steady_ms() - start, 5000);
  EXPECT_EQ(slow.result, normal.result);
  EXPECT_EQ(slow.err, 0);
  EXPECT_EQ(slow.request, normal.request);
  EXPECT_EQ(slow.reply, normal.reply);
  EXPECT_EQ(slow.reply_bytes, normal.reply_bytes);

  // A dead device from 20 s to 60 s: a request at 55 s still fails at 65 s.
  auto reset = [&] { return hwio::ioctl(fd, simtest::kReset, nullptr); };
  EXPECT_EQ(reset(), 0);
  clock.advance_ms(15000);
  EXPECT_EQ(reset(), -1);
  // The request was made at exactly 20000 ms, so at_ms itself already belongs to the fault; its
  // 10000 ms wait ends here.
  EXPECT_EQ(clock.steady_ms() - start, 30000);
  clock.advance_ms(25000);
  EXPECT_EQ(reset(), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(clock.steady_ms() - start, 65000);
  // Made at 65 s, after the fault's end, so it succeeds without any wait.
  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(clock.steady_ms() - start, 65000);
  hwio::close(fd);
}

// While one device's request waits out its slowness, the other device's
// requests are answered and the clock stands still.
TEST(SimScenario, ASlowDeviceHoldsNoOtherUp) {
  auto sys = sim::System::from_text(R"({
    "families": {"testdev": {}},
    "faults": [{"node": "/dev/simtest", "kind": "slow", "delay_ms": 1500, "persistent": true}]})");
  sys->add_device("/dev/echo0", 241, 0, std::make_shared<EchoDevice>());
  sim::Installed inst(*sys);
  auto& clock = sys->clock();
  const int slow_fd = hwio::open("/dev/simtest", O_RDWR), other_fd = hwio::open("/dev/echo0", O_RDWR);
  ASSERT_GE(slow_fd, 0);
  ASSERT_GE(other_fd, 0);
  const int64_t start = clock.steady_ms();
  // Set by the other thread only after its request has returned, so a false value shows that it is
  // still waiting.
  std::atomic<bool> answered{false};
  EchoBlock slow{};
  slow.value = 3;
  std::thread waiting([&] {
    EXPECT_EQ(hwio::ioctl(slow_fd, simtest::kEcho, &slow), 0);
    answered = true;
  });
  // Returns once one thread waits on the clock. Without it, the requests below might run before
  // the slow one had even begun, and the test would prove nothing.
  ASSERT_TRUE(clock.wait_blocked(1));
  for (uint32_t i = 1; i <= 3; ++i) {
    EchoBlock b{};
    b.value = i;
    EXPECT_EQ(hwio::ioctl(other_fd, simtest::kEcho, &b), 0);
    EXPECT_EQ(b.reply, 2 * i);
  }
  EXPECT_FALSE(answered.load());
  // The other device's requests neither waited nor moved the time on; only the advance below lets
  // the slow one finish.
  EXPECT_EQ(clock.steady_ms(), start);
  clock.advance_ms(1500);
  waiting.join();
  EXPECT_TRUE(answered.load());
  // Read after the join, so the other thread is done with the block.
  EXPECT_EQ(slow.reply, 6u);
  hwio::close(slow_fd);
  hwio::close(other_fd);
}

TEST(SimScenario, DefaultScenarioLoads) {
  // A bare name is looked up in the scenario folder with .json added, while a path to a file is
  // taken as it is.
  EXPECT_EQ(sim::scenario_path("default"), sim::scenario_dir() + "/default.json");
  EXPECT_EQ(sim::scenario_path("./x.json"), "./x.json");
  // The families' sections are their own libraries' business (and tests);
  // here the shared keys of the shipped scenario must hold.
  std::ifstream in(sim::scenario_path("default"));
  ASSERT_TRUE(in.good());
  // The last two arguments make a parse error throw and let the file contain comments.
  nlohmann::json scenario = nlohmann::json::parse(in, nullptr, true, true);
  ASSERT_TRUE(scenario.contains("families"));
  // Without its families the scenario loads with no family library present.
  scenario.erase("families");
  auto sys = sim::System::from_json(scenario);
  EXPECT_FALSE(sys->hostname().empty());
  EXPECT_TRUE(sys->exists("/proc/devices"));
  sim::Installed inst(*sys);
  std::string v;
  EXPECT_TRUE(hwio::read_text_file("/sys/bus/pci/devices/0000:00:00.0/vendor", v));
}

TEST(SimScenario, MalformedScenariosGiveClearErrors) {
  const struct {
    // A std::string rather than a plain pointer, because one case has a zero byte in front and is
    // given with its length of 4.
    std::string text;
    const char* mentions;
  } cases[] = {
      {"{", "malformed JSON"},
      {"", "malformed JSON"},
      {std::string("\x00\xff\xfe{", 4), "malformed JSON"},
      {"[]", "expected an object"},
      {R"({"hostname": 5})", "hostname"},
      {R"({"hostname": "a/b"})", "invalid hostname"},
      {R"({"colour": "blue"})", "unknown key 'colour'"},
      {R"({"families": {"nosuch": {}}})", "nosuch"},
      {R"({"families": {"../evil": {}}})", "invalid family name"},
      {R"({"families": {"testdev": {"state": "sideways"}}})", "sideways"},
      {R"({"families": []})", "families"},
      {R"({"pci": [{"bus": 300, "dev": 0, "vendor": 1, "device": 2}]})", "pci[0].bus"},
      {R"({"pci": [{"bus": 1, "dev": 0, "vendor": "0xzz", "device": 2}]})", "pci[0].vendor"},
      {R"({"pci": [{"dev": 0, "vendor": 1, "device": 2}]})", "missing 'bus'"},
      {R"({"pci": [{"bus": 1, "dev": 0, "vendor": 1, "device": 2, "files": {"../x": ""}}]})", "invalid file name"},
      {R"({"proc_devices": [{"major": -1, "name": "x"}]})", "negative"},
      {R"({"proc_devices": [{"major": 10, "name": "two words"}]})", "invalid driver name"},
      {R"({"files": {"relative": "x"}})", "not absolute"},
      {R"({"files": {"/etc/x": 1}})", "files./etc/x"},
      {R"({"files": {"/proc/scsi": "x", "/proc/scsi/scsi": "y"}})", "files./proc/scsi: is a folder"},
      {R"({"files": {"/etc/a": "x", "/etc/a/b": "y"}})", "files./etc/a/b: '/etc/a' is a file"},
      {R"({"files": {"/": "x"}})", "files./: not a file path"},
      {R"({"families": {"testdev": 5}})", "families.testdev: expected an object"},
      {R"({"families": {"testdev": null}})", "families.testdev: expected an object"},
      {R"({"faults": [{"code": 1, "errno": "EWHAT"}]})", "EWHAT"},
      {R"({"faults": [{"code": 1, "kind": "sleepy"}]})", "faults[0].kind"},
      {R"({"faults": [{"node": "dev/x"}]})", "absolute"},
      {R"({"hwio_faults": [{"call": "teleport"}]})", "teleport"},
      {R"({"clock": {"mode": "fast"}})", "clock.mode"},
      {R"({"clock": {"utc_offset_minutes": 100000}})", "utc_offset_minutes"},
      {R"({"uname": {"release": 2}})", "uname.release"},
  };
  for (auto& c : cases) {
    try {
      sim::System::from_text(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const sim::ScenarioError& e) {
      // Only a part of the message is compared, enough to show that it names the faulty key or
      // value.
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      // The message should speak of the paths as the scenario gives them, not of the temporary
      // folder they are mapped into.
      EXPECT_EQ(std::string(e.what()).find("vzsim."), std::string::npos) << "names the sandbox: " << e.what();
    }
  }
  EXPECT_THROW(sim::System::from_file("/nonexistent/scenario.json"), sim::ScenarioError);
  // None of the failed loads may leave a system behind in the seam.
  EXPECT_EQ(sim::installed(), nullptr);
}

TEST(SimScenario, ErrnoNames) {
  EXPECT_EQ(sim::errno_from_name("EIO"), EIO);
  EXPECT_EQ(sim::errno_from_name("ENXIO"), ENXIO);
  // A number in text form is taken as the errno itself. 0 is refused, since it means no error, and
  // a name must match as a whole, so EIOX does not pass as EIO.
  EXPECT_EQ(sim::errno_from_name("16"), 16);
  EXPECT_THROW(sim::errno_from_name("0"), sim::ScenarioError);
  EXPECT_THROW(sim::errno_from_name("EIOX"), sim::ScenarioError);
}

TEST(SimScenario, FamiliesBuiltByHand) {
  // A family can be any type derived from sim::Family; family_as gives it back under that type.
  // The 41 set here differs from the 7 loaded below, so the two models cannot be confused.
  struct Model : sim::Family {
    int value = 41;
  };
  sim::System sys;
  auto m = std::make_shared<Model>();
  sys.add_family("mine", m);
  EXPECT_EQ(sys.family_as<Model>("mine")->value, 41);
  EXPECT_EQ(sys.family("absent"), nullptr);
  EXPECT_EQ(sys.family_names(), std::vector<std::string>{"mine"});
  // Registering a factory in the test itself works as a library's registrar does.
  sim::register_family("inline_test", [](sim::System&, const nlohmann::json& sec) {
    auto model = std::make_shared<Model>();
    // A section without the key gives 0, not the 41 of the type's own default.
    model->value = sec.value("value", 0);
    return model;
  });
  sys.load_family("inline_test", nlohmann::json{{"value", 7}});
  EXPECT_EQ(sys.family_as<Model>("inline_test")->value, 7);
}

TEST(SimScenario, ConcurrentCallersLoseNothing) {
  auto sys = sim::System::from_text(R"({"families": {"testdev": {}}})");
  // Nobody drives the clock here: each caller's pause moves it.
  sys->clock().set_auto_advance(true);
  sim::Installed inst(*sys);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      int fd = hwio::open("/dev/simtest", O_RDWR);
      if (fd < 0) {
        // Counted instead of asserted, and checked by the main thread after the joins, so each
        // thread can end in an orderly way.
        ++wrong;
        return;
      }
      for (uint32_t i = 0; i < 300; ++i) {
        EchoBlock b{};
        // Thread t uses the values from t * 1000 to t * 1000 + 299, so no two threads share one
        // and a reply that reached the wrong caller would be noticed.
        b.value = uint32_t(t * 1000) + i;
        if (hwio::ioctl(fd, simtest::kEcho, &b) != 0 || b.reply != b.value * 2) ++wrong;
        if (i % 50 == 0) hwio::sleep_ms(10);
      }
      hwio::close(fd);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each of the 1200 requests must have its record, so the default log limit has to be at least
  // that large.
  EXPECT_EQ(sys->ioctl_log().size(), 4u * 300u);
  EXPECT_EQ(sys->open_device_fds(), 0u);
}

TEST(SimScenario, LiveSystemStartsAtTheMachineTime) {
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Live;
  sim::System sys(o);
  // Takes the default function directly, so the real time is read whether or not a system is
  // installed. The pointer comes untyped and needs the cast.
  int64_t wall = reinterpret_cast<hwio::now_ms_fn>(hwio::get_default("now_ms"))();
  // A minute of slack, so that a slow run or a small clock correction does not fail the test.
  EXPECT_GE(sys.clock().now_ms(), wall - 60000);
  auto fixed = sim::System::from_text(R"({"clock": {"mode": "live", "start_ms": 1000}})");
  // A start given in the scenario wins in live mode too: 1000 ms lies one second after the start
  // of 1970, far before the machine's time.
  EXPECT_LT(fixed->clock().now_ms(), wall - 60000);
}

TEST(SimScenario, IoctlLogIsBounded) {
  auto sys = sim::System::from_text(R"({"families": {"testdev": {}}})");
  sys->set_log_limit(3);
  sim::Installed inst(*sys);
  int fd = hwio::open("/dev/simtest", O_RDWR);
  ASSERT_GE(fd, 0);
  for (uint32_t i = 0; i < 10; ++i) {
    EchoBlock b{};
    b.value = i;
    hwio::ioctl(fd, simtest::kEcho, &b);
  }
  hwio::close(fd);
  auto log = sys->ioctl_log();
  ASSERT_EQ(log.size(), 3u);
  // Ten requests with values 0 to 9 and room for three leave 7, 8 and 9, the oldest in front.
  EXPECT_EQ(log.front().request[0], 7);
}

// The scenario's limit holds for the ioctl and command logs alike: the
// latest records stay.
TEST(SimScenario, ScenarioLogLimitKeepsTheLatestRecords) {
  auto sys = sim::System::from_text(R"({"log_limit": 3, "families": {"testdev": {}}})");
  EXPECT_EQ(sys->log_limit(), 3u);
  // The handler gets the written text and returns the number of bytes it took, as write would.
  sys->add_command_file("/sys/demo/ctl", [](const std::string& data) { return ssize_t(data.size()); });
  sim::Installed inst(*sys);
  int fd = hwio::open("/dev/simtest", O_RDWR);
  ASSERT_GE(fd, 0);
  int ctl = hwio::open("/sys/demo/ctl", O_WRONLY);
  ASSERT_GE(ctl, 0);
  // Each turn makes one record of either kind. The limit counts per log, so three of each remain,
  // not three together.
  for (uint32_t i = 0; i < 10; ++i) {
    EchoBlock b{};
    b.value = i;
    hwio::ioctl(fd, simtest::kEcho, &b);
    std::string text = std::to_string(i);
    hwio::write(ctl, text.data(), text.size());
  }
  hwio::close(fd);
  hwio::close(ctl);
  auto log = sys->ioctl_log();
  ASSERT_EQ(log.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(log[i].request[0], 7 + i);
  auto commands = sys->command_log();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].data, "7");
  EXPECT_EQ(commands[2].data, "9");
  // A program's own default gives way to the scenario's.
  sim::Options o;
  o.log_limit = 5;
  // The option holds only when the scenario gives no limit of its own; the 7 in the next line wins
  // over it.
  EXPECT_EQ(sim::System::from_text("{}", o)->log_limit(), 5u);
  EXPECT_EQ(sim::System::from_text(R"({"log_limit": 7})", o)->log_limit(), 7u);
  // Lowering the limit also drops the records already kept, in both logs, and not just the ones
  // still to come.
  sys->set_log_limit(0);
  EXPECT_TRUE(sys->ioctl_log().empty());
  EXPECT_TRUE(sys->command_log().empty());
  // Text, a negative number and one that is too large are all refused at load, and the error names
  // the key.
  for (const char* bad : {R"({"log_limit": "many"})", R"({"log_limit": -1})", R"({"log_limit": 1e12})"}) {
    try {
      sim::System::from_text(bad);
      ADD_FAILURE() << bad;
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find("log_limit"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
