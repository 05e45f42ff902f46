// What the core gives every family: the section reader, timed actions,
// command files and the SCSI midlayer with its /dev/sd disks, all seen from
// above the seam where a program would see them.
#include "sim/core.h"

#include "hwio/hwio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

using nlohmann::json;

namespace {

// Checks scenario parsing by comparing the values read and the error texts, which ErrorOf collects
// by running a callable and returning the message of a ScenarioError, or "(no error)" if nothing
// is thrown. The action, command file and SCSI tests work on a live sim::System: they change it
// through hwio calls or its own methods and look for the effect elsewhere, in files, disks or
// logs. Tests that use hwio install their system first. The SCSI tests share a fixture that boots
// a fresh system from kScsiScenario each time, so disks and log entries do not carry over.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    // Other exception types are not turned into text; they leave ErrorOf and fail the calling
    // test.
    f();
  } catch (const sim::ScenarioError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SimSection, ReadsNumbersFlagsListsAndChoices) {
  json j = json::parse(R"({"a": 250, "b": "0x9005", "c": "17", "f": true, "g": 0, "t": "x",
                           "l": [1, "0x10"], "m": "wrong_major", "neg": "-1", "r": 2.5,
                           "o": {"k": 1}, "os": [{"k": 2}, {"k": 3}], "_note": "comments pass"})");
  sim::Section s(j, "families.demo");
  // _note is not listed here and must still pass, while an unlisted plain key is an error, as
  // ErrorsNameTheKeyPath shows.
  s.keys({"a", "b", "c", "f", "g", "t", "l", "m", "neg", "r", "o", "os"});
  EXPECT_EQ(s.number("a", 0), 250u);
  // Numbers may be written as strings, in hex with 0x or in decimal: "0x9005" and "17" both read
  // as numbers.
  EXPECT_EQ(s.number("b", 0), 0x9005u);
  EXPECT_EQ(s.number("c", 0), 17u);
  EXPECT_EQ(s.number("absent", 42), 42u);
  EXPECT_TRUE(s.flag("f", false));
  // The default is the opposite of the expected value, so a reader that ignored the key and
  // returned the default would fail here.
  EXPECT_FALSE(s.flag("g", true));
  EXPECT_EQ(s.text("t", ""), "x");
  EXPECT_EQ(s.numbers("l", 0xff), (std::vector<uint64_t>{1, 16}));
  EXPECT_EQ(s.node_state("m", sim::NodeState::Present), sim::NodeState::WrongMajor);
  // The bounds are inclusive: -1 is the lower limit itself and is accepted, while -9 under the
  // same limits is refused in the next test.
  EXPECT_EQ(s.integer("neg", 0, -1, 5), -1);
  EXPECT_EQ(s.real("r", 0), 2.5);
  EXPECT_EQ(s.object("o").number("k", 0), 1u);
  auto os = s.objects("os");
  ASSERT_EQ(os.size(), 2u);
  EXPECT_EQ(os[1].number("k", 0), 3u);
  // The path carries the list index, which is how a later error can point at one element, such as
  // os[0].k.
  EXPECT_EQ(os[1].path(), "families.demo.os[1]");
  // choice() gives the position in the list, not the text: "x" is the second entry, so 1.
  EXPECT_EQ(s.choice("t", {"y", "x"}, 0), 1u);
  EXPECT_FALSE(sim::Section(json(), "empty").has("a"));  // null reads as an empty section
  EXPECT_EQ(sim::node_state_named("regular_file"), sim::NodeState::RegularFile);
  EXPECT_FALSE(sim::node_state_named("sideways").has_value());
}

TEST(SimSection, ErrorsNameTheKeyPath) {
  json j = json::parse(R"({"a": "many", "b": -3, "c": 300, "f": 2, "t": 5, "l": [1, "x"], "m": "sideways",
                           "os": [{"k": {}}], "o": [], "neg": "-9", "big": [1, 2, 3]})");
  sim::Section s(j, "families.demo");
  const struct {
    std::function<void()> read;
    const char* message;
  } cases[] = {
      {[&] { s.number("a", 0); }, "scenario: families.demo.a: expected a number, got 'many'"},
      {[&] { s.number("b", 0); }, "scenario: families.demo.b: must not be negative"},
      {[&] { s.number("c", 0, 255); }, "scenario: families.demo.c: out of range (at most 255)"},
      {[&] { s.flag("f", false); }, "scenario: families.demo.f: expected true or false"},
      {[&] { s.text("t", ""); }, "scenario: families.demo.t: expected a string"},
      {[&] { s.numbers("l", 9); }, "scenario: families.demo.l[1]: expected a number, got 'x'"},
      {[&] { s.numbers("big", 9, 2); }, "scenario: families.demo.big: at most 2 values"},
      {[&] { s.node_state("m", sim::NodeState::Present); },
       "scenario: families.demo.m: expected one of \"present\", \"missing\", \"wrong_major\", \"regular_file\", "
       "got 'sideways'"},
      {[&] { s.objects("os")[0].number("k", 0); }, "scenario: families.demo.os[0].k: expected a number"},
      {[&] { s.object("o"); }, "scenario: families.demo.o: expected an object"},
      {[&] { s.integer("neg", 0, -1, 5); }, "scenario: families.demo.neg: out of range (-1 to 5)"},
      {[&] {
         // Nine keys of j are unknown here, so the expected text stops before the name and does
         // not depend on which one is reported.
         s.keys({"a", "b"});
       },
       "scenario: families.demo: unknown key "},
      {[&] { s.fail("x", "bad idea"); }, "scenario: families.demo.x: bad idea"},
  };
  for (auto& c : cases) {
    std::string e = ErrorOf(c.read);
    // rfind with position 0 can match only at the start, so a case may give just the beginning of
    // the message.
    EXPECT_EQ(e.rfind(c.message, 0), 0u) << e;
  }
  // The constructor itself throws, before any key is read: 5 is not an object, whereas null passed
  // as an empty section above.
  EXPECT_THROW(sim::Section(json(5), "families.demo"), sim::ScenarioError);
}

TEST(SimActions, RunOnceWhenTheClockPassesThem) {
  sim::System sys;
  std::vector<std::string> ran;
  // The list is deliberately not in time order, so running it as written would put "late" first.
  json j = json::parse(R"({"actions": [{"at_ms": 5000, "do": "say", "word": "late"},
                                       {"at_ms": 1000, "do": "say", "word": "early"},
                                       {"at_ms": 1000, "do": "say", "word": "second"},
                                       {"at_ms": 0, "do": "stop"}]})");
  // Each kind pairs the extra keys it allows with a factory that reads the action's section and
  // returns the closure to run later. at_ms and do need no listing: "stop" allows nothing extra
  // and still loads with both.
  std::vector<std::pair<std::string, sim::ActionKind>> kinds = {
      {"say",
       {{"word"},
        [&](const sim::Section& a) {
          // The word is read while loading and captured by value, because the closure runs after
          // this call and its reference to the section are gone.
          std::string w = a.text("word", "");
          return [&ran, w] { ran.push_back(w); };
        }}},
      {"stop", {{}, [&](const sim::Section&) { return [&ran] { ran.push_back("stop"); }; }}}};
  sim::load_actions(sys, sim::Section(j, "families.demo"), "actions", kinds);
  EXPECT_EQ(sys.pending_actions(), 4u);
  // Even the action at 0 ms waits for the clock to move; loading runs nothing.
  EXPECT_TRUE(ran.empty());
  sys.clock().advance_ms(1000);
  // Due actions run by time, and those with equal times in list order: 0 ms, then the two at 1000
  // ms as written.
  EXPECT_EQ(ran, (std::vector<std::string>{"stop", "early", "second"}));
  // 1000 + 3999 = 4999, one short of the last action; the next millisecond reaches 5000 exactly,
  // and that is enough to run it.
  sys.clock().advance_ms(3999);
  EXPECT_EQ(ran.size(), 3u);
  sys.clock().advance_ms(1);
  EXPECT_EQ(ran.back(), "late");
  sys.clock().advance_ms(100000);
  EXPECT_EQ(ran.size(), 4u);
  EXPECT_EQ(sys.pending_actions(), 0u);

  // Bad actions are refused before any is scheduled, naming the key path.
  const struct {
    const char* text;
    const char* mentions;
  } bad[] = {
      {R"({"actions": [{"at_ms": 1, "do": "say"}, {"at_ms": 1, "do": "dance"}]})",
       "families.demo.actions[1].do: unknown action 'dance' (known: \"say\", \"stop\")"},
      {R"({"actions": [{"do": "say"}]})", "families.demo.actions[0]: missing 'at_ms'"},
      {R"({"actions": [{"at_ms": -5, "do": "say"}]})", "families.demo.actions[0].at_ms: out of range"},
      {R"({"actions": [{"at_ms": 1, "do": "say", "colour": 1}]})", "families.demo.actions[0]: unknown key 'colour'"},
      {R"({"actions": {}})", "families.demo.actions: expected a list"},
  };
  for (auto& b : bad) {
    json bj = json::parse(b.text);
    std::string e = ErrorOf([&] { sim::load_actions(sys, sim::Section(bj, "families.demo"), "actions", kinds); });
    EXPECT_NE(e.find(b.mentions), std::string::npos) << e;
  }
  // The first bad list opens with a valid "say", so scheduling entry by entry would leave 1 here.
  EXPECT_EQ(sys.pending_actions(), 0u);
}

TEST(SimCommandFiles, WritesAreCommandsAndReadsTheText) {
  sim::System sys;
  std::vector<std::string> got;
  sys.write_file("/sys/demo/ctl", "state: idle\n");
  // The handler's result becomes the result of the write: a byte count is returned as it is, and a
  // negative errno reaches the caller as -1 with errno set. Rewriting the same file with
  // sys.write_file from inside the handler does not come back as another command, which is why got
  // ends up with two entries and not more.
  sys.add_command_file("/sys/demo/ctl", [&](const std::string& data) -> ssize_t {
    got.push_back(data);
    if (data == "bad") return -EINVAL;
    sys.write_file("/sys/demo/ctl", "state: " + data + "\n");
    return ssize_t(data.size());
  });
  sim::Installed inst(sys);
  // Opening for writing with O_TRUNC truncates nothing; each write is one command.
  int fd = hwio::open("/sys/demo/ctl", O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hwio::write(fd, "run", 3), 3);
  EXPECT_EQ(hwio::write(fd, "bad", 3), -1);
  EXPECT_EQ(errno, EINVAL);
  hwio::close(fd);
  EXPECT_EQ(got, (std::vector<std::string>{"run", "bad"}));
  std::string text;
  ASSERT_TRUE(hwio::read_text_file("/sys/demo/ctl", text));
  // The refused "bad" returned before the handler rewrote the file, so the text is still the one
  // that "run" left.
  EXPECT_EQ(text, "state: run\n");
  auto log = sys.command_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path, "/sys/demo/ctl");
  // Refused commands are logged too, with the handler's own negative value and not the -1 that the
  // program saw.
  EXPECT_EQ(log[1].result, -EINVAL);
  EXPECT_EQ(sys.open_device_fds(), 0u);
  sys.remove_command_file("/sys/demo/ctl");
  ASSERT_TRUE(hwio::write_text_file("/sys/demo/ctl", "plain\n"));
  // With the handler gone the write lands in the file as plain text, so got does not grow.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(sys.read_file("/sys/demo/ctl"), "plain\n");
}

TEST(SimDevices, ASecondBindingOfOneNumberIsRefused) {
  struct Nop : sim::Device {
    int ioctl(unsigned long, void*, sim::DeviceCall&) override { return 0; }
  };
  sim::System sys;
  sys.bind_device(240, 0, std::make_shared<Nop>());
  try {
    sys.add_device("/dev/other", 240, 0, std::make_shared<Nop>());
    ADD_FAILURE() << "second binding accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "character device 240:0 is already bound");
  }
  // The refusal must come without side effects: no node may be left behind for a binding that
  // failed.
  EXPECT_FALSE(sys.exists("/dev/other"));
  sys.bind_device(240, 0, std::make_shared<Nop>(), true);  // a block device of the same numbers is another
  sys.unbind_device(240, 0);
  // Works only because the unbind freed 240:0; if it were still bound, this would throw and fail
  // the test.
  sys.bind_device(240, 0, std::make_shared<Nop>());
}

// --- SCSI ----------------------------------------------------------------------------

const char* kScsiScenario = R"({
  "scsi": {"hosts": [{"host": 0, "proc_name": "simraid", "proc_text": "Sim RAID driver 1.0\n", "unique_id": 7,
                      "units": [{"target": 0, "vendor": "VZSIM", "model": "BOOT DISK", "serial": "B0001",
                                 "blocks": 131072},
                                {"target": 3, "attached": false, "vendor": "VZSIM", "model": "ARRAY 3",
                                 "revision": "2.10", "serial": "SN-ARRAY-3", "blocks": 409600,
                                 "block_size": 512},
                                {"target": 5, "attached": false, "model": "LATE"}]},
                     {"host": 2, "proc_name": "other", "channels": 2}]}
})";

// The pointers inside h are set in Sg and may not follow the struct when it is copied, so read the
// reply through data and sense, not through h.dxferp or h.sbp.
struct SgResult {
  int rc;
  sg_io_hdr_t h;
  std::vector<uint8_t> data;
  uint8_t sense[32];
};

// Sends one CDB that reads len bytes from the device. The CDB is taken by value so that its buffer
// is writable and stays alive through the ioctl. rc tells only whether the ioctl itself worked; a
// SCSI failure shows in h.status and sense.
SgResult Sg(int fd, std::vector<uint8_t> cdb, size_t len) {
  SgResult r{};
  // A filler other than zero keeps bytes the disk never wrote from passing as zeros in the reply.
  r.data.assign(len, 0xEE);
  std::memset(&r.h, 0, sizeof r.h);
  r.h.interface_id = 'S';
  r.h.dxfer_direction = SG_DXFER_FROM_DEV;
  r.h.cmd_len = uint8_t(cdb.size());
  r.h.cmdp = cdb.data();
  r.h.dxfer_len = unsigned(len);
  r.h.dxferp = r.data.data();
  r.h.mx_sb_len = sizeof r.sense;
  r.h.sbp = r.sense;
  r.rc = hwio::ioctl(fd, SG_IO, &r.h);
  // The CDB buffer dies when this function returns, so its pointer must not leave with the result.
  r.h.cmdp = nullptr;
  return r;
}

// Returns a fixed-width field with its padding spaces. Nothing checks the range, so off + n must
// lie within d.
std::string Text(const std::vector<uint8_t>& d, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(d.data()) + off, n);
}

class SimScsi : public ::testing::Test {
 protected:
  void SetUp() override {
    sys = sim::System::from_text(kScsiScenario);
    sim::install(*sys);
  }
  void TearDown() override {
    // Uninstall comes first, so that hwio is never left pointing at a destroyed system.
    sim::uninstall();
    sys.reset();
  }
  std::string Read(const std::string& path) {
    std::string t;
    EXPECT_TRUE(hwio::read_text_file(path, t)) << path;
    return t;
  }
  // Sends the line in a single write, since each write counts as one command. Returns the byte
  // count, or -errno if the write failed; a failed open gives a value below -1000, so ENOENT (2)
  // from open reads as -1002 and cannot be mistaken for a refused command.
  ssize_t WriteCommand(const char* path, const std::string& line) {
    int fd = hwio::open(path, O_WRONLY);
    if (fd < 0) return -1000 - errno;
    ssize_t n = hwio::write(fd, line.data(), line.size());
    // Saved before close, which may overwrite errno.
    int e = errno;
    hwio::close(fd);
    return n < 0 ? -e : n;
  }
  std::unique_ptr<sim::System> sys;
};

TEST_F(SimScsi, HostsHaveTheirDriverNameAndProcText) {
  EXPECT_EQ(sys->scsi().hosts(), (std::vector<unsigned>{0, 2}));
  EXPECT_EQ(Read("/sys/class/scsi_host/host0/proc_name"), "simraid\n");
  EXPECT_EQ(Read("/sys/class/scsi_host/host2/proc_name"), "other\n");
  EXPECT_EQ(Read("/proc/scsi/simraid/0"), "Sim RAID driver 1.0\n");
  struct stat st;
  EXPECT_NE(hwio::stat("/proc/scsi/other/2", &st), 0);  // no text, no file
  sys->scsi().set_host_text(0, "Sim RAID driver 1.1\n");
  EXPECT_EQ(Read("/proc/scsi/simraid/0"), "Sim RAID driver 1.1\n");
  // The lowest free number goes to a host that names none; a taken one is refused.
  sim::ScsiHost h;
  h.proc_name = "third";
  // Hosts 0 and 2 come from the scenario, so the first gap is 1.
  EXPECT_EQ(sys->scsi().add_host(h), 1u);
  EXPECT_THROW(sys->scsi().add_host(h, 2), std::invalid_argument);
  sys->scsi().remove_host(0);
  EXPECT_NE(hwio::stat("/sys/class/scsi_host/host0/proc_name", &st), 0);
  EXPECT_NE(hwio::stat("/proc/scsi/simraid/0", &st), 0);
  EXPECT_NE(hwio::stat("/dev/sda", &st), 0);  // its disk went with it
  // Target 0 held the only attached disk, so just the heading remains.
  EXPECT_EQ(Read("/proc/scsi/scsi"), "Attached devices:\n");
}

TEST_F(SimScsi, AddSingleDeviceLineAttachesTheUnitAndRemoveTakesItAway) {
  // Attached at boot: the unit at target 0 is sda.
  ASSERT_EQ(sys->scsi().disks().size(), 1u);
  EXPECT_EQ(sys->scsi().disks()[0].name, "sda");
  // The scenario describes a unit at target 3 but with attached false, so it has no disk until
  // something adds it.
  EXPECT_EQ(sys->scsi().disk(sim::ScsiAddress{0, 0, 3, 0}), std::nullopt);

  // As a program writes it: the line with its terminating zero byte.
  std::string line("scsi add-single-device 0 0 3 0", 31);
  // 30 characters plus the zero byte make 31, and the full length must come back for the command
  // to count as written.
  EXPECT_EQ(WriteCommand("/proc/scsi/scsi", line), 31);
  auto disk = sys->scsi().disk(sim::ScsiAddress{0, 0, 3, 0});
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->name, "sdb");
  EXPECT_EQ(disk->unit.model, "ARRAY 3");
  EXPECT_EQ(Read("/proc/scsi/scsi"),
            "Attached devices:\n"
            "Host: scsi0 Channel: 00 Id: 00 Lun: 00\n"
            "  Vendor: VZSIM    Model: BOOT DISK        Rev: 1.00\n"
            "  Type:   Direct-Access                    ANSI  SCSI revision: 05\n"
            "Host: scsi0 Channel: 00 Id: 03 Lun: 00\n"
            "  Vendor: VZSIM    Model: ARRAY 3          Rev: 2.10\n"
            "  Type:   Direct-Access                    ANSI  SCSI revision: 05\n");
  struct stat st;
  ASSERT_EQ(hwio::stat("/dev/sdb", &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
  EXPECT_EQ(major(st.st_rdev), 8u);
  // Each sd disk owns 16 minor numbers for itself and its partitions, so the second disk, sdb,
  // starts at 16.
  EXPECT_EQ(minor(st.st_rdev), 16u);
  auto log = sys->command_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].data, line);

  // Adding it again changes nothing; an address where nothing answers adds nothing.
  EXPECT_EQ(WriteCommand("/proc/scsi/scsi", "scsi add-single-device 0 0 3 0\n"), 31);
  EXPECT_EQ(WriteCommand("/proc/scsi/scsi", "scsi add-single-device 0 0 9 0\n"), 31);
  EXPECT_EQ(sys->scsi().disks().size(), 2u);

  EXPECT_EQ(WriteCommand("/proc/scsi/scsi", std::string("scsi remove-single-device 0 0 0 0", 34)), 34);
  EXPECT_EQ(hwio::stat("/dev/sda", &st), -1);
  EXPECT_EQ(Read("/proc/scsi/scsi").find("Id: 00"), std::string::npos);
  // The next unit takes the lowest free name.
  EXPECT_EQ(WriteCommand("/proc/scsi/scsi", "scsi add-single-device 0 0 5 0"), 30);
  // Removing target 0 freed sda while target 3 keeps sdb, so a name says nothing about the order
  // of addresses.
  EXPECT_EQ(sys->scsi().disk(sim::ScsiAddress{0, 0, 5, 0})->name, "sda");

  // What the kernel refuses.
  const struct {
    const char* line;
    ssize_t result;
  } refused[] = {
      {"scsi remove-single-device 0 0 9 0", -ENXIO},  // nothing there
      {"scsi add-single-device 4 0 0 0", -ENXIO},     // no such host
      {"scsi add-single-device 0 1 0 0", -EINVAL},    // beyond the host's channels
      {"scsi add-single-device 0 0 x 0", -EINVAL},
      {"scsi add-single-device 0 0 3", -EINVAL},
      {"scsi dance 0 0 3 0", -EINVAL},
      {"", -EINVAL},
  };
  for (auto& r : refused) EXPECT_EQ(WriteCommand("/proc/scsi/scsi", r.line), r.result) << r.line;
  // Still target 3 and target 5; none of the refused lines changed the disks.
  EXPECT_EQ(sys->scsi().disks().size(), 2u);
}

TEST_F(SimScsi, HostScanFileAttachesWhatAnswers) {
  // The fields are channel, target and LUN; the host is given by the path.
  EXPECT_EQ(WriteCommand("/sys/class/scsi_host/host0/scan", "0 3 0\n"), 6);
  EXPECT_TRUE(sys->scsi().disk(sim::ScsiAddress{0, 0, 3, 0}).has_value());
  EXPECT_EQ(WriteCommand("/sys/class/scsi_host/host0/scan", "- - -\n"), 6);
  // Dashes are wildcards: the boot disk and target 3 were there already, and target 5 is the one
  // this scan adds.
  EXPECT_EQ(sys->scsi().disks().size(), 3u);
  EXPECT_EQ(sys->scsi().scan(2), 0);  // nothing behind host 2
  EXPECT_EQ(WriteCommand("/sys/class/scsi_host/host0/scan", "0 99 0\n"), -EINVAL);
  EXPECT_EQ(WriteCommand("/sys/class/scsi_host/host0/scan", "0 0\n"), -EINVAL);
}

TEST_F(SimScsi, DiskAnswersInquiryCapacityAddressAndReread) {
  // The boot disk already has sda, so this unit becomes sdb.
  ASSERT_EQ(sys->scsi().add_device(sim::ScsiAddress{0, 0, 3, 0}), 0);
  int fd = hwio::open("/dev/sdb", O_RDONLY);
  ASSERT_GE(fd, 0);

  // INQUIRY with an allocation length of 0x60, which is 96 bytes.
  SgResult inq = Sg(fd, {0x12, 0, 0, 0, 0x60, 0}, 96);
  ASSERT_EQ(inq.rc, 0);
  EXPECT_EQ(inq.h.status, 0);
  EXPECT_EQ(inq.data[0], 0);  // direct access
  EXPECT_EQ(Text(inq.data, 8, 8), "VZSIM   ");
  EXPECT_EQ(Text(inq.data, 16, 16), "ARRAY 3         ");
  EXPECT_EQ(Text(inq.data, 32, 4), "2.10");
  // The standard reply has 36 bytes, so 60 of the 96 requested are left over.
  EXPECT_EQ(inq.h.resid, 96 - 36);

  // The 1 in the second byte asks for a vital product data page; page 0 lists the supported ones,
  // here two: 0x00 and 0x80.
  SgResult pages = Sg(fd, {0x12, 1, 0x00, 0, 0xFF, 0}, 255);
  ASSERT_EQ(pages.rc, 0);
  EXPECT_EQ(std::vector<uint8_t>(pages.data.begin(), pages.data.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0, 2, 0x00, 0x80}));

  SgResult serial = Sg(fd, {0x12, 1, 0x80, 0, 0xFF, 0}, 255);
  ASSERT_EQ(serial.rc, 0);
  EXPECT_EQ(serial.data[1], 0x80);
  ASSERT_EQ(serial.data[3], 10);
  EXPECT_EQ(Text(serial.data, 4, 10), "SN-ARRAY-3");

  // READ CAPACITY(10) answers with the last block address, not the count: 409600 blocks give
  // 409599, or 0x00063FFF, followed by the block size 0x200, both big-endian.
  SgResult cap = Sg(fd, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_EQ(cap.rc, 0);
  EXPECT_EQ(std::vector<uint8_t>(cap.data.begin(), cap.data.end()),
            (std::vector<uint8_t>{0x00, 0x06, 0x3F, 0xFF, 0x00, 0x00, 0x02, 0x00}));  // 409599, 512

  // The 16-byte form has an 8-byte address, so the low bytes of 0x63FFF sit at 6 and 7, and the
  // block size follows in bytes 8 to 11.
  SgResult cap16 = Sg(fd, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
  ASSERT_EQ(cap16.rc, 0);
  EXPECT_EQ(cap16.data[7], 0xFF);
  EXPECT_EQ(cap16.data[6], 0x3F);
  EXPECT_EQ(cap16.data[10], 0x02);

  // Commands the unit does not know: CHECK CONDITION with ILLEGAL REQUEST sense.
  for (auto cdb :
       {std::vector<uint8_t>{0x12, 1, 0x83, 0, 0xFF, 0}, std::vector<uint8_t>{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}}) {
    SgResult r = Sg(fd, cdb, 64);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.h.status, 0x02);
    ASSERT_GE(r.h.sb_len_wr, 14);
    EXPECT_EQ(r.sense[2], 0x05);
    // 0x24 means an invalid field in the CDB, as INQUIRY is known but page 0x83 is not; 0x20 means
    // an unknown operation code.
    EXPECT_EQ(r.sense[12], cdb[0] == 0x12 ? 0x24 : 0x20);
  }
  // A malformed request block is refused by the driver.
  sg_io_hdr_t h{};
  h.interface_id = 'Q';
  EXPECT_EQ(hwio::ioctl(fd, SG_IO, &h), -1);
  EXPECT_EQ(errno, ENOSYS);

  int32_t idlun[2] = {-1, -1};
  ASSERT_EQ(hwio::ioctl(fd, 0x5382, idlun), 0);  // SCSI_IOCTL_GET_IDLUN
  EXPECT_EQ(idlun[0], 3);                        // host 0, channel 0, LUN 0, target 3
  // This is the unique_id that the scenario gives host 0.
  EXPECT_EQ(idlun[1], 7);

  EXPECT_EQ(hwio::ioctl(fd, 0x125F, nullptr), 0);  // BLKRRPART
  EXPECT_EQ(hwio::ioctl(fd, 0x125F, nullptr), 0);
  EXPECT_EQ(sys->scsi().disk("sdb")->rereads, 2u);
  EXPECT_EQ(hwio::ioctl(fd, 0x1234, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  hwio::close(fd);

  // The request log has the CDBs and the data the caller got.
  auto log = sys->ioctl_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].path, "/dev/sdb");
  EXPECT_EQ(log[0].request, (std::vector<uint8_t>{0x12, 0, 0, 0, 0x60, 0}));
  // The log counts the 36 bytes actually returned, not the 96 requested.
  EXPECT_EQ(log[0].reply_bytes, 36u);
}

TEST(SimScsiScenario, BadSectionsNameTheKey) {
  const struct {
    const char* text;
    const char* mentions;
  } cases[] = {
      {R"({"scsi": {"hosts": [{"host": 0}]}})", "scsi.hosts[0]: missing 'proc_name'"},
      {R"({"scsi": {"hosts": [{"proc_name": "a b"}]}})", "scsi.hosts[0].proc_name: invalid SCSI driver name"},
      {R"({"scsi": {"hosts": [{"host": 1, "proc_name": "a"}, {"host": 1, "proc_name": "b"}]}})",
       "scsi.hosts[1].host: SCSI host 1 is already registered"},
      {R"({"scsi": {"hosts": [{"proc_name": "a", "units": [{"target": 16}]}]}})",
       "scsi.hosts[0].units[0].target: out of range (at most 15)"},
      {R"({"scsi": {"hosts": [{"proc_name": "a", "units": [{"target": 1}, {"target": 1}]}]}})",
       "scsi.hosts[0].units[1]: a second unit at one address"},
      {R"({"scsi": {"hosts": [{"proc_name": "a", "units": [{"size": 1}]}]}})",
       "scsi.hosts[0].units[0]: unknown key 'size'"},
      {R"({"scsi": {"adapters": []}})", "scsi: unknown key 'adapters'"},
  };
  for (auto& c : cases) {
    std::string e = ErrorOf([&] { sim::System::from_text(c.text); });
    // A substring search, because messages start with a "scenario: " prefix that the cases leave
    // out.
    EXPECT_NE(e.find(c.mentions), std::string::npos) << e;
  }
}

}  // namespace
