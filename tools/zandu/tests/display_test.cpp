// DISPLAY: byte-exact reports of named scenarios (fixtures made by
// make_golden.sh), the copy file, and the reads that end a report.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "vztest/tempdir.h"
#include "zandu_fixture.h"

namespace zandutest {
namespace {

// This is a macro and not a constant because the smart case below pastes it between neighbouring
// string literals, and the compiler joins those only when each piece is itself a literal.
#define FRAME_LINE "------------------------------------------------------------------------\n"

// Returns an empty string for a file that cannot be opened, just as for an empty one, so a caller
// that needs the file must test for emptiness itself. Binary mode keeps the bytes as they are,
// which the exact comparisons rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Golden : public ::testing::TestWithParam<const char*> {};

// The parameter names both the scenario to run and its fixture under golden/, so a name added to
// the list below needs both.
TEST_P(Golden, ReportMatchesFixture) {
  vztest::RunResult r = RunSim(ScenarioFile(GetParam()), {"0", "display"});
  EXPECT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(r.err, "");
  std::string want = ReadFile(std::string(ZANDU_TEST_DIR) + "/golden/" + GetParam() + ".txt");
  // ASSERT stops here with the hint on how to make the fixture; otherwise a missing one would show
  // up as a mismatch of the whole report.
  ASSERT_FALSE(want.empty()) << "no fixture; run tools/zandu/tests/make_golden.sh";
  EXPECT_EQ(r.out, want);
  // Layout: every line is at most 72 characters, item values start at 44.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 72u) << line;
    // Offsets count from 0: a label is padded to 42 characters, then come the colon and a space,
    // so the value starts at 44. The size test has to come first because compare() throws when its
    // start lies beyond the end of a short line. The inner check fails if the label holds an
    // earlier colon.
    if (line.size() > 42 && line.compare(42, 2, ": ") == 0) {
      EXPECT_EQ(line.find(':'), 42u) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Golden,
                         ::testing::Values("im_optimal", "im_degraded", "smart", "sas_enclosures", "cdrom",
                                           "blocks1024", "inactive"));

TEST(DisplayReport, SpecificLines) {
  struct Case {
    const char* scenario;
    // Fragments to be found anywhere in the report. One that spans several lines also fixes their
    // order and that nothing stands between them. In the blocks1024 row 976 follows from 1024-byte
    // sectors: 1000000 * 1024 / 1048576 = 976.56, cut to 976. The question marks are escaped
    // because two of them before a slash form a trigraph.
    std::vector<const char*> lines;
  } cases[] = {
      {"im_optimal",
       {"  Physical hard disks (SCSI ID)           : 0 1\n", "  Status of volume                        : Okay (OKY)\n",
        "  RAID level                              : 1\n"}},
      {"im_degraded",
       {"  State                                   : Out of Sync (OSY)\n",
        "  Drive Type                              : SATA\n"}},
      {"cdrom",
       {"Target on ID #5\n  Device is a CD-ROM\n  SCSI ID                      "
        "           : 5\n"
        "  State                                   : Standby (SBY)\n  "
        "Manufacturer"}},
      {"blocks1024",
       {"  Size (in MB)/(in sectors)               : 976/1000000\n",
        "  Size (in MB)/(in sectors)               : \?\?\?/\?\?\?\n",
        "  SCSI ID                                 : 3\n  State                "
        "                   : Available (AVL)\n"
        "  Manufacturer"}},
      {"inactive",
       {"  Status of volume                        : Inactive, Okay (OKY)\n  "
        "RAID level                              : 1\n"
        "  Size (in MB)                            : 35003\nIR volume 2\n",
        "  Physical hard disks (SCSI ID)           : 2 3\n"}},
      {"smart",
       {"  SMART Error Count                       : 3\n  SMART ASC            "
        "                   : 5dh\n"
        "  SMART ASCQ                              : 10h\n",
        "\nEnclosure Not Present\n" FRAME_LINE "\n"}},
      {"sas_enclosures",
       {"  State                                   : Hot Spare (HSP)\n",
        "  Enclosure #                             : 1\n",
        "Enclosure#                                : 1\n  Logical ID           "
        "                   : 500605b0:00bd2a20\n"}},
  };
  for (const Case& c : cases) {
    vztest::RunResult r = RunSim(ScenarioFile(c.scenario), {"0", "display"});
    // A miss does not end the loop, so one run shows the missing fragments of all scenarios, each
    // with the full output.
    for (const char* l : c.lines) EXPECT_NE(r.out.find(l), std::string::npos) << c.scenario << ": " << l << "\n" << r;
  }
}

TEST(DisplayReport, CopyFileHasTheBannerButNotTheStartLine) {
  vztest::TempDir dir;
  std::string copy = dir.Path() + "/dispData.txt";
  vztest::RunResult r = RunSim(ScenarioFile("im_optimal"), {"0", "display", copy});
  ASSERT_TRUE(r.Exited(0)) << r;
  std::string start = "Read configuration has been initiated for controller 0\n";
  size_t at = r.out.find(start);
  // Needed before the erase() below, which would throw on npos. Standard output serves as the
  // reference: with the start line cut out, it must equal the copy byte for byte.
  ASSERT_NE(at, std::string::npos);
  std::string expected = r.out;
  expected.erase(at, start.size());
  EXPECT_EQ(ReadFile(copy), expected);
}

TEST(DisplayReport, UnopenableCopyFileOnlyLosesTheCopy) {
  vztest::TempDir dir;
  vztest::RunResult r = RunSim(ScenarioFile("im_optimal"), {"0", "display", dir.Path() + "/no/such/dir/x.txt"});
  EXPECT_TRUE(r.Exited(0)) << r;
  // Finding the text at position 0 also fixes the order: banner, warning, start line, and nothing
  // before them.
  EXPECT_EQ(r.out.find(ZANDU_BANNER "\nWARNING : Unable to open the specified file for logging\n"
                                    "Read configuration has been initiated for controller 0\n"),
            0u)
      << r;
  // 72 dashes and two newlines make the 74 bytes, so the report ran to its closing frame line
  // without the copy.
  EXPECT_EQ(r.out.substr(r.out.size() - 74), std::string(72, '-') + "\n\n");
}

TEST(DisplayReport, CopyFileWriteErrorsAreReportedPerLine) {
  struct stat st;
  // On Linux /dev/full opens normally but fails writes with ENOSPC, which produces the write error
  // without filling a disk.
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  vztest::RunResult r = RunSim(ScenarioFile("cdrom"), {"0", "display", "/dev/full"});
  EXPECT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(r.err.find("Error when writing in file: No space left on device\n"), 0u) << r;
  // The console report carries on although the copy fails, and the exit status above stays 0.
  EXPECT_NE(r.out.find("  Device is a CD-ROM\n"), std::string::npos);
}

// A page shorter than what it claims to hold, or a read that fails, ends
// the report where it stands.
struct FailCase {
  const char* name;
  // Becomes the sole entry in the controller's fault list, so a row tests one failure at a time.
  json fault;
  const char* last_line;  // the report's last line
};

class DisplayFailure : public ZanduTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(DisplayFailure, EndsTheReport) {
  // A mirror over 0 and 1, a spare on 2, a plain disk on 3 and one enclosure give the pages and
  // reads named in the table something to report.
  json c = {{"ioc", 0},
            {"device_id", "0x0054"},
            {"max_devices", 8},
            {"targets", json::array({{{"id", 0}}, {{"id", 1}}, {{"id", 2}}, {{"id", 3}}})},
            {"volumes", json::array({{{"id", 0}, {"members", {0, 1}}}})},
            {"hot_spares", json::array({{{"target", 2}}})},
            {"enclosures", json::array({{{"handle", 1}}})},
            {"faults", json::array({GetParam().fault})}};
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({c}))));
  Outcome o = Run({"0", "display"});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.err, "zandu: command failed; program status = 0x1!\n") << o;
  ASSERT_GT(o.out.size(), 1u);
  // Searching from the last character but one steps over the closing newline, hence the size check
  // above. With lines A and B the text has size 4: the search from index 2 finds the newline at 1,
  // and substr(2) is B with its newline. For a single line npos + 1 is 0, which takes the whole
  // text.
  size_t start = o.out.rfind('\n', o.out.size() - 2);
  EXPECT_EQ(o.out.substr(start + 1), GetParam().last_line) << o;
}

// The expected last line shows how far the report got: a short ioc2 page stops it after the
// controller's items, before a volume is printed. Row names become gtest names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayFailure,
    ::testing::Values(
        FailCase{"Ioc2ShorterThanItsVolumes",
                 {{"do", "short_page"}, {"page", "ioc2"}, {"words", 3}},
                 "  Function                                : 0\n"},
        FailCase{"Volume0ShorterThanItsMembers",
                 {{"do", "short_page"}, {"page", "raid_volume0"}, {"words", 11}},
                 "IR volume 1\n"},
        FailCase{"Ioc3ShorterThanItsDisks", {{"do", "short_page"}, {"page", "ioc3"}, {"words", 3}}, FRAME_LINE},
        FailCase{"Ioc5ShorterThanItsSpares",
                 {{"do", "short_page"}, {"page", "ioc5"}, {"words", 3}},
                 "  Drive Type                              : SAS\n"},
        FailCase{"PhysDiskPageShort",
                 {{"do", "short_page"}, {"page", "raid_physdisk0"}, {"words", 20}},
                 "Initiator at SCSI ID 7\n"},
        FailCase{"EnclosureWalkEndsOnAnotherStatus",
                 {{"do", "ioc_status"},
                  {"page", "enclosure0"},
                  {"action", 1},
                  {"after", 2},
                  {"times", 0},
                  {"ioc_status", "0x0007"}},
                 FRAME_LINE},
        FailCase{"DeviceInquiryFails",
                 {{"do", "ioc_status"}, {"function", "scsi_io"}, {"target", 3}, {"times", 0}, {"ioc_status", "0x0004"}},
                 "  Drive Type                              : SAS\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zandutest
