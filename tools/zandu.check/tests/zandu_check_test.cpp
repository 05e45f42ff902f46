// zandu.check run as a process: every mode over the DISPLAY fixtures and
// hand-made reports, and `zandu 0 display | zandu.check 1` through a pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "vztest/process.h"

namespace {

// Reads a golden report byte for byte; binary mode keeps the line ends as stored. A name that does
// not open gives an empty string, which the checker judges as a report with no volume.
std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(ZANDU_TEST_DIR) + "/golden/" + name + ".txt", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

vztest::RunResult Check(const std::vector<std::string>& args, const std::string& input) {
  vztest::RunOptions o;
  o.input = input;
  return vztest::Run(ZANDU_CHECK, args, o);
}

// Pads the indented label to 42 characters, so the colon is byte 42, the blank byte 43 and the
// value starts at byte 44, where the checker reads numbers. A label over 40 characters would be
// cut.
std::string Item(const std::string& label, const std::string& value) {
  std::string line = "  " + label;
  line.resize(42, ' ');
  return line + ": " + value + "\n";
}

// A one-volume report with the given devices: {scsi id, slot, state, smart
// count}.
struct Dev {
  // A smart count of 0 leaves the SMART line out of the report rather than printing a zero.
  int id, slot;
  const char* state;
  int smart;
};
// The order matters to the checker: a Target line moves its device index, and the slot, id, state
// and SMART lines that follow are stored under that index. The members text brings its own leading
// blank, as in " 0 1", which puts the first id at byte 44.
std::string Report(const char* status, const std::string& members, const std::vector<Dev>& devs, int volume = 3) {
  std::string r = "IR volume 1\n" + Item("Volume ID", std::to_string(volume)) + Item("Status of volume", status) +
                  Item("RAID level", "1") + Item("Size (in MB)", "70007");
  r += "  Physical hard disks (SCSI ID)           :" + members + "\n";
  for (const Dev& d : devs) {
    r += "Target on ID #" + std::to_string(d.id) + "\n  Device is a Hard disk\n";
    r += Item("Slot #", std::to_string(d.slot)) + Item("SCSI ID", std::to_string(d.id)) + Item("State", d.state);
    if (d.smart) r += Item("SMART Error Count", std::to_string(d.smart));
  }
  return r;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int exit;
  const char* out;
};

class Modes : public ::testing::TestWithParam<Case> {};

TEST_P(Modes, VerdictAndStatus) {
  const Case& c = GetParam();
  vztest::RunResult r = Check(c.args, c.input);
  EXPECT_TRUE(r.Exited(c.exit)) << r;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
}

// Dev holds a bare pointer, so the text must outlive the call to Report; this constant does.
const std::string kOnline = "Online (ONL)";
const std::vector<Dev> kTwo = {{0, 2, "Online (ONL)", 0}, {1, 5, "Out of Sync (OSY)", 3}};
// Six devices wrap the checker's index, which starts at 3 and steps modulo 4: 0, 1, 2, 3, 0, 1. It
// ends at 1 just as with two devices, and ids 4 and 5 have overwritten entries 0 and 1.
const std::vector<Dev> kSix = {{0, 2, "Online (ONL)", 0}, {1, 5, "Online (ONL)", 0}, {2, 6, "Ready (RDY)", 0},
                               {3, 7, "Ready (RDY)", 0},  {4, 8, "Ready (RDY)", 0},  {5, 9, "Ready (RDY)", 0}};

// On success mode 1 exits with the volume's id and mode 0 with the SCSI id of the disk that has
// errors, while its text names the slot: SmartOnSecond exits with 1 but prints 5. The two verdicts
// on multiple volumes differ in their closing full stop.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Modes,
    ::testing::Values(
        Case{"DegradedIncluded", {"1"}, Fixture("im_degraded"), 0, "ZNDC: All HDDs are included in Volume.\n"},
        Case{"OptimalIsNotDegraded", {"1"}, Fixture("im_optimal"), 255, "ZNDC: Volume is not Degraded\n"},
        Case{"SmartOnSecond", {"0"}, Fixture("smart"), 1, "ZNDC: HDD#5 is SMART status.\n"},
        Case{"ThreeDevices", {"0"}, Fixture("im_optimal"), 255, "ZNDC: Number of HDDs is wrong. It must be 2.\n"},
        Case{"DegradedIsNotOptimal", {"0"}, Fixture("im_degraded"), 255, "ZNDC: Volume is not Optimal.\n"},
        Case{"TwoVolumesMode0", {"0"}, Fixture("inactive"), 255, "ZNDC: Multiple Volumes are found.\n"},
        Case{"TwoVolumesMode1", {"1"}, Fixture("inactive"), 255, "ZNDC: Multiple Volumes are found\n"},
        Case{"NoVolumeMode0", {"0"}, Fixture("cdrom"), 255, "ZNDC: No Volume is found\n"},
        Case{"NoVolumeMode1", {"1"}, Fixture("blocks1024"), 255, "ZNDC: No Volume is found\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cuts each slot line from its label through the line end, searching again from the start until
// none is left. It counts on such lines ending in a newline, as Item builds them.
std::string WithoutSlots(std::string r) {
  size_t at;
  while ((at = r.find("  Slot #")) != std::string::npos) r.erase(at, r.find('\n', at) - at + 1);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, Modes,
    ::testing::Values(
        Case{"BothSmart",
             {"0"},
             Report("Okay (OKY)", " 0 1", {{0, 2, "Online (ONL)", 4}, {1, 5, "Online (ONL)", 3}}),
             10,
             "ZNDC: All HDDs are SMART status.\n"},
        Case{"SmartOnFirst",
             {"0"},
             Report("Okay (OKY)", " 4 6", {{4, 2, "Online (ONL)", 4}, {6, 5, "Online (ONL)", 0}}),
             4,
             "ZNDC: HDD#2 is SMART status.\n"},
        Case{"NoSmartErrors",
             {"0"},
             Report("Okay (OKY)", " 0 1", {{0, 2, kOnline.c_str(), 0}, {1, 5, "Online (ONL)", 0}}),
             255,
             "ZNDC: Number of HDDs is wrong. It must be 2.\n"},
        Case{"SixDevicesCountAsTwo",
             {"1"},
             Report("Degraded (DGD)", " 4 5", kSix),
             3,
             "ZNDC: All HDDs are included in Volume.\n"},
        Case{"OneIdMemberList",
             {"1"},
             Report("Degraded (DGD)", " 0", kTwo),
             255,
             "ZNDC: Number of HDDs on Volume is wrong.\n"},
        Case{"EmptyMemberList",
             {"0"},
             Report("Okay (OKY)", "", kTwo),
             255,
             "ZNDC: Number of HDDs on Volume is wrong.\n"},
        Case{"MemberWithoutSlot",
             {"1"},
             Report("Degraded (DGD)", " 0 7", kTwo),
             255,
             "ZNDC: Slot number of a HDD is not found.\n"},
        Case{"NoSlotLines",
             {"1"},
             WithoutSlots(Report("Degraded (DGD)", " 0 1", kTwo)),
             255,
             "ZNDC: Slot number of a HDD is not found.\n"},
        Case{"SecondDiskFailed",
             {"1"},
             Report("Degraded (DGD)", " 0 1", {{0, 2, "Online (ONL)", 0}, {1, 5, "Failed (FLD)", 0}}),
             255,
             "ZNDC: Number of HDDs is wrong. It must be 2.\n"},
        Case{"OfflineRequestedCounts",
             {"1"},
             Report("Degraded (DGD)", " 0 1", {{0, 2, "Online (ONL)", 0}, {1, 5, "Offline Requested (OFLR)", 0}}),
             3,
             "ZNDC: All HDDs are included in Volume.\n"},
        Case{"EndsEarly",
             {"1"},
             Report("Degraded (DGD)", " 0 1", kTwo).substr(0, 60),
             255,
             "ZNDC: Volume is not Degraded\n"},
        Case{"EmptyInput", {"0"}, "", 255, "ZNDC: No Volume is found\n"},
        // A long line is read in pieces; the label in its second piece still
        // counts.
        Case{"LongLines",
             {"1"},
             std::string(100, 'x') + "\n" + std::string(79, 'y') + "  Volume ID" + std::string(60, ' ') + "\n" +
                 Report("Degraded (DGD)", " 0 1", kTwo),
             255,
             "ZNDC: Multiple Volumes are found\n"},
        Case{"ShortValueLine",
             {"1"},
             "  Volume ID\n  Status of volume : Degraded (DGD)\n",
             255,
             "ZNDC: Number of HDDs is wrong. It must be 2.\n"},
        Case{"BinaryJunk", {"0"}, std::string("\0\xff\n\x01  Volume ID", 15), 255, "ZNDC: Volume is not Optimal.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 11 exits with the low byte of the number less 10: 12 gives 2, 5 gives -5 and so 251, and
// 266 gives 256 and so 0. strtol holds the huge number at the largest long, whose low byte 255
// less 10 is 245. Text such as abc parses as 0 and selects mode 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Modes,
    ::testing::Values(
        Case{"NoMode", {}, "", 255, ""}, Case{"UnknownMode", {"7"}, "", 255, ""},
        Case{"TextIsMode0", {"abc"}, "", 255, "ZNDC: No Volume is found\n"},
        Case{"Mode0ExtraArgument", {"0", "x"}, Fixture("smart"), 255, "ZNDC: Number of arguments is wrong.\n"},
        Case{"Mode1ExtraArgument", {"1", "2"}, "", 255, "ZNDC: Number of arguments is wrong.\n"},
        Case{"AnswerY", {"10"}, "Yes", 0, ""}, Case{"AnswerLowerY", {"10"}, "y", 1, ""},
        Case{"AnswerNone", {"10"}, "", 1, ""}, Case{"Number12", {"11", "12"}, "", 2, ""},
        Case{"Number5", {"11", "5"}, "", 251, ""}, Case{"Number266", {"11", "266"}, "", 0, ""},
        Case{"NumberHuge", {"11", "99999999999999999999999"}, "", 245, ""}, Case{"NumberMissing", {"11"}, "", 255, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// zandu's whole program against the degraded scenario, its standard output
// piped into the checker.
TEST(Pipeline, DisplayIntoDegradedCheck) {
  int pipefd[2], outfd[2];
  // Close-on-exec keeps the original descriptors out of both children; they get just the copies
  // made by dup2, which do not carry the flag. A checker that inherited the pipe's write end would
  // wait for an end of input that never comes.
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(outfd, O_CLOEXEC), 0);
  std::string scenario = std::string(ZANDU_TEST_DIR) + "/scenarios/im_degraded.json";
  char* zargv[] = {const_cast<char*>(ZANDU_SIM), scenario.data(), const_cast<char*>("0"), const_cast<char*>("display"),
                   nullptr};
  char* cargv[] = {const_cast<char*>(ZANDU_CHECK), const_cast<char*>("1"), nullptr};
  posix_spawn_file_actions_t za, ca;
  posix_spawn_file_actions_init(&za);
  posix_spawn_file_actions_adddup2(&za, pipefd[1], 1);
  posix_spawn_file_actions_init(&ca);
  posix_spawn_file_actions_adddup2(&ca, pipefd[0], 0);
  posix_spawn_file_actions_adddup2(&ca, outfd[1], 1);
  pid_t zp = -1, cp = -1;
  ASSERT_EQ(posix_spawn(&zp, ZANDU_SIM, &za, nullptr, zargv, environ), 0);
  ASSERT_EQ(posix_spawn(&cp, ZANDU_CHECK, &ca, nullptr, cargv, environ), 0);
  posix_spawn_file_actions_destroy(&za);
  posix_spawn_file_actions_destroy(&ca);
  // The parent drops its own ends too: while it holds a write end, neither the checker nor the
  // read loop below can see end of file.
  close(pipefd[0]);
  close(pipefd[1]);
  close(outfd[1]);
  std::string out;
  char buf[256];
  // Drains the output before waiting for the children, so a full pipe cannot leave checker and
  // parent waiting on each other.
  for (ssize_t n; (n = read(outfd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(outfd[0]);
  int zs = 0, cs = 0;
  ASSERT_EQ(waitpid(zp, &zs, 0), zp);
  ASSERT_EQ(waitpid(cp, &cs, 0), cp);
  EXPECT_TRUE(WIFEXITED(zs) && WEXITSTATUS(zs) == 0);
  ASSERT_TRUE(WIFEXITED(cs));
  EXPECT_EQ(WEXITSTATUS(cs), 0);  // the volume's id
  EXPECT_EQ(out, "ZNDC: All HDDs are included in Volume.\n");
}

}  // namespace
