// The command line, controller selection and dispatch, in-process.
#include <elf.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>

#include "hwio/hwio.h"
#include "zandu_fixture.h"

namespace zandutest {
namespace {

// Runs the tool against simulated controllers and checks its exit status and both output streams.
// Each simulator test describes the hardware in a JSON scenario, boots m_Sim with it, calls Run
// and examines the Outcome; tables of cases drive the parameterised fixtures. The expected
// statuses follow one pattern: 2 when no controller could be reached or selected, 1 for bad
// arguments and for failures after that point. The final test leaves the simulator aside, reads
// the ELF headers of the built program and starts it as a process of its own.
const char kUsageHead[] = ZANDU_BANNER "\n  zandu <controller #> <command> <parameters> ...\n";
const char kUsageTail[] = "      to get command specific help\n\n";
const char kNoDevice[] =
    "zandu: couldn't open /dev/mptctl!\nzandu: make sure "
    "the mptctl driver is loaded!\n"
    "zandu: couldn't get controller information!\n";

// Compares just the head and the tail, so the command list between them can change without
// breaking the tests. The argument from skips a message printed before the usage text and must not
// exceed the length of s. Each "sizeof - 1" drops the terminating zero.
bool IsUsage(const std::string& s, size_t from) {
  return s.compare(from, sizeof kUsageHead - 1, kUsageHead) == 0 && s.size() >= sizeof kUsageTail &&
         s.compare(s.size() - (sizeof kUsageTail - 1), std::string::npos, kUsageTail) == 0;
}

// One row of the command line table. An empty err_prefix matches whatever standard error holds, so
// the usage flag and the exit status decide what else is checked.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* err_prefix;  // what standard error starts with
  bool usage;              // the general usage text follows
  const char* out_has;     // standard output contains (empty: standard output is empty)
};

class CommandLine : public ZanduTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLine, ExitStatusAndMessages) {
  const LineCase& c = GetParam();
  // Two controllers make number 1 valid and number 2 the first one past the end. Their output
  // differs in the bus, 2 for the first and 3 for the second, which shows which one was selected.
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({PlainController(0), PlainController(1)}))));
  Outcome o = Run(c.args);
  EXPECT_EQ(o.exit, c.exit) << o;
  EXPECT_EQ(o.err.compare(0, std::strlen(c.err_prefix), c.err_prefix), 0) << o;
  if (c.usage) {
    // The usage text has to begin directly after the prefix, with nothing in between.
    EXPECT_TRUE(IsUsage(o.err, std::strlen(c.err_prefix))) << o;
  } else if (c.exit == 0) {
    // A successful run must leave standard error empty. For a failure without usage text only the
    // prefix is compared.
    EXPECT_EQ(o.err, "") << o;
  }
  if (*c.out_has) {
    EXPECT_NE(o.out.find(c.out_has), std::string::npos) << o;
  } else {
    EXPECT_EQ(o.out, "") << o;
  }
}

// Controller numbers follow C notation: "0x1" selects the second controller and "00" the first.
// "256" and "-1" are refused, as are an empty string and trailing characters. Command words are
// matched in lower case, which is why "FrobNicate" comes back as "frobnicate" in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        LineCase{"NoArguments", {}, 1, "", true, ""},
        LineCase{"OnlyController", {"0"}, 1, "zandu: too few command line parameters!\n", true, ""},
        LineCase{"Above255", {"256", "display"}, 1, "zandu: bad controller number \"256\"!\n", false, ""},
        LineCase{"TrailingCharacters", {"1x", "display"}, 1, "zandu: bad controller number \"1x\"!\n", false, ""},
        LineCase{"Empty", {"", "display"}, 1, "zandu: bad controller number \"\"!\n", false, ""},
        LineCase{"Negative", {"-1", "display"}, 1, "zandu: bad controller number \"-1\"!\n", false, ""},
        LineCase{"HexSelectsSecond",
                 {"0x1", "display"},
                 0,
                 "",
                 false,
                 "Read configuration has been initiated for controller 0x1\n"},
        LineCase{"OctalZero", {"00", "display"}, 0, "", false, "  Bus                                     : 2\n"},
        LineCase{"UpperCaseWord", {"1", "DISPLAY"}, 0, "", false, "  Bus                                     : 3\n"},
        LineCase{"UnknownWord", {"0", "frobnicate"}, 1, "zandu: unknown command \"frobnicate\"!\n", true, ""},
        LineCase{"UnknownWordLowerCased", {"0", "FrobNicate"}, 1, "zandu: unknown command \"frobnicate\"!\n", true, ""},
        LineCase{"BeyondControllers",
                 {"2", "display"},
                 2,
                 "zandu: controller not found!\nzandu: couldn't get controller "
                 "information!\n",
                 false,
                 ""},
        LineCase{"DisplayUsage",
                 {"0", "display", "a", "b"},
                 1,
                 ZANDU_BANNER "\n  zandu <controller #> DISPLAY [filename]\n",
                 false,
                 ZANDU_BANNER "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table checks only how this message begins. Here the full text is fixed, including the status
// line that follows the usage text.
TEST_F(ZanduTest, DisplayUsageEndsWithTheFailedCommandLine) {
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({PlainController()}))));
  Outcome o = Run({"0", "display", "a", "b"});
  EXPECT_EQ(o.err, ZANDU_BANNER
            "\n  zandu <controller #> DISPLAY [filename]\n    where <controller #> "
            "is:\n      Number between 0 and "
            "255\n    and optional argument [filename] is any valid filename\n      "
            "to store output of DISPLAY cmd. "
            "Eg.dispData.txt\n\nzandu: command failed; program status = 0x1!\n");
}

TEST_F(ZanduTest, NoControllersIsExit2EvenForAnUnknownWord) {
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array())));
  // Both words give the same message, so the search for controllers comes before the check of the
  // command word.
  for (const char* word : {"display", "frobnicate"}) {
    Outcome o = Run({"0", word});
    EXPECT_EQ(o.exit, 2) << o;
    EXPECT_EQ(o.err,
              "zandu: no controllers found!\nzandu: couldn't get "
              "controller information!\n")
        << o;
    EXPECT_EQ(o.out, "");
  }
}

// ioc numbers 0 and 2 answer, 1 does not: discovery stops at the gap.
TEST_F(ZanduTest, DiscoveryStopsAtTheFirstMissingIocNumber) {
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({PlainController(0), PlainController(2)}))));
  EXPECT_EQ(Run({"0", "display"}).exit, 0);
  // With the gap at 1, the controller at ioc number 2 is not moved up to fill it: asking for 1
  // fails as not found.
  Outcome o = Run({"1", "display"});
  EXPECT_EQ(o.exit, 2) << o;
  EXPECT_EQ(o.err,
            "zandu: controller not found!\nzandu: couldn't get "
            "controller information!\n");
}

TEST_F(ZanduTest, MissingNodeIsMadeAsCharacter10_220) {
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({PlainController()}), {{"node", "missing"}})));
  Outcome o = Run({"0", "display"});
  EXPECT_EQ(o.exit, 0) << o;
  auto node = m_Sim.System().node("/dev/mptctl");
  // A fatal check, because the lines below dereference the optional.
  ASSERT_TRUE(node.has_value());
  EXPECT_FALSE(node->block);
  EXPECT_EQ(major(node->rdev), 10u);
  EXPECT_EQ(minor(node->rdev), 220u);
}

// One way in which the device node cannot be used: node is the state it has at boot, and
// fault_call with err adds a failing system call.
struct NodeCase {
  const char* name;
  const char* node;
  const char* fault_call;  // a seam call that fails from the start, or ""
  int err;
};

class NodeFailure : public ZanduTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeFailure, TwoMessagesAndExit2) {
  const NodeCase& c = GetParam();
  json s = Scenario(json::array({PlainController()}), {{"node", c.node}});
  // For "open" the fault skips one call. The first open fails anyway because the node is missing,
  // so the fault hits the second open, after the node was made. For "mknod" it strikes at once.
  if (*c.fault_call)
    s["hwio_faults"] = {{{"call", c.fault_call},
                         {"errno", c.err == EPERM ? "EPERM" : "EACCES"},
                         {"after", std::string(c.fault_call) == "open" ? 1 : 0},
                         {"persistent", true}}};
  ASSERT_TRUE(m_Sim.Boot(s));
  Outcome o = Run({"0", "display"});
  EXPECT_EQ(o.exit, 2) << o;
  EXPECT_EQ(o.err, kNoDevice) << o;
  EXPECT_EQ(o.out, "");
  // An empty log proves that the tool gave up before sending the driver a single request.
  EXPECT_TRUE(m_Sim.System().ioctl_log().empty());
}

// WrongMajor needs no injected fault, since the node itself is what is wrong with it.
INSTANTIATE_TEST_SUITE_P(Table, NodeFailure,
                         ::testing::Values(NodeCase{"MknodRefused", "missing", "mknod", EPERM},
                                           NodeCase{"WrongMajor", "wrong_major", "", 0},
                                           NodeCase{"ReopenRefused", "missing", "open", EACCES}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second open failing removes the node it made.
TEST_F(ZanduTest, NodeMadeButNotOpenableIsRemoved) {
  json s = Scenario(json::array({PlainController()}), {{"node", "missing"}});
  // The first open finds no node and the second is refused, so the node exists for a moment
  // between them. It has to be gone when the tool exits.
  s["hwio_faults"] = {{{"call", "open"}, {"errno", "EACCES"}, {"after", 1}}};
  ASSERT_TRUE(m_Sim.Boot(s));
  EXPECT_EQ(Run({"0", "display"}).exit, 2);
  EXPECT_FALSE(m_Sim.System().exists("/dev/mptctl"));
}

// Pairs a PCI device ID with the text expected on the controller type line.
struct KindCase {
  const char* device_id;
  const char* type_line;
};

class ControllerKind : public ZanduTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ControllerKind, SasIdsByTheSixteenBitDeviceId) {
  json c = PlainController();
  c["device_id"] = GetParam().device_id;
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({c}))));
  Outcome o = Run({"0", "display"});
  EXPECT_NE(o.out.find(std::string("  Controller type                         : ") + GetParam().type_line + "\n"),
            std::string::npos)
      << o;
}

// 0x0062 and 0x0162 share the low byte 0x62 but belong to different families. A lookup by the low
// byte alone would report both as SAS.
INSTANTIATE_TEST_SUITE_P(Table, ControllerKind,
                         ::testing::Values(KindCase{"0x0062", "VZ-MPT 1078 (SAS)"},
                                           KindCase{"0x0050", "VZ-MPT 1064 (SAS)"},
                                           KindCase{"0x0030", "VZ-MPT 1020/1030"},
                                           KindCase{"0x0162", "VZ-MPT 1020/1030"}));

TEST(ZanduModel, UnknownIdsAreUnknown) {
  EXPECT_STREQ(ZanduModelName(0x99), "UNKNOWN");
  EXPECT_STRNE(ZanduModelName(0x58), "UNKNOWN");
}

// A fault that strikes while the tool is still learning about the controller, before the command
// itself runs.
struct SetupCase {
  const char* name;
  json fault;
};

class SetupFailure : public ZanduTest, public ::testing::WithParamInterface<SetupCase> {};

// Such a failure is silent: exit status 1 with both streams empty, so not even the banner or the
// status line appears.
TEST_P(SetupFailure, Exit1WithoutAWord) {
  json c = PlainController();
  c["faults"] = json::array({GetParam().fault});
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({c}))));
  Outcome o = Run({"0", "display"});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.err, "") << o;
  EXPECT_EQ(o.out, "") << o;
}

// The first three cases have the controller answer with an error status; the last has it deliver a
// page of 3 words, 12 bytes, which is too short to use.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupFailure,
    ::testing::Values(SetupCase{"IocFacts", {{"do", "ioc_status"}, {"function", "ioc_facts"}, {"ioc_status", 1}}},
                      SetupCase{"PortFacts", {{"do", "ioc_status"}, {"function", "port_facts"}, {"ioc_status", 2}}},
                      SetupCase{"IocPage0", {{"do", "ioc_status"}, {"page", "ioc0"}, {"ioc_status", "0x22"}}},
                      SetupCase{"IocPage0Short", {{"do", "short_page"}, {"page", "ioc0"}, {"words", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

// In contrast to the setup failures, this fault hits a page read by the command handler, so the
// status line is expected.
TEST_F(ZanduTest, FailedHandlerAddsTheStatusLine) {
  json c = PlainController();
  c["faults"] = json::array({{{"do", "ioc_status"}, {"page", "ioc2"}, {"ioc_status", "0x22"}, {"times", 0}}});
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({c}))));
  Outcome o = Run({"0", "display"});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.err, "zandu: command failed; program status = 0x1!\n") << o;
  // The line is 46 characters long: 42 up to the colon, then the colon, a blank, the digit and the
  // newline. Finding it at size - 46 means that the output stops right there.
  EXPECT_EQ(o.out.rfind("  Function                                : 0\n"), o.out.size() - 46) << o;
}

// The tool's calls reach the very table the simulator is installed into:
// every ioctl the seam counted is one the simulated driver logged.
TEST_F(ZanduTest, OneSeamTable) {
  ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({PlainController()}))));
  // Only the difference counts, as the counter may already hold calls made before this run.
  unsigned long before = hwio::call_count("ioctl");
  EXPECT_EQ(Run({"0", "display"}).exit, 0);
  size_t logged = m_Sim.System().ioctl_log().size();
  // Without a lower bound, the comparison below would also pass if neither side had seen a call.
  EXPECT_GT(logged, 10u);
  EXPECT_EQ(hwio::call_count("ioctl") - before, logged);
  EXPECT_EQ(hwio::get("ioctl") == hwio::get_default("ioctl"), false);
}

// The deliverable carries its own seam: a static program with no loader.
TEST(ZanduProgram, StaticallyLinkedAndPrintsUsage) {
  std::ifstream f(ZANDU_PROGRAM, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The size is checked first so that copying the header cannot read past the end of the file.
  ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  bool interp = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    // Program headers lie e_phentsize bytes apart: with an offset of 64 and a size of 56, header 2
    // starts at 64 + 2 * 56 = 176. The product is computed as size_t, and the next line checks the
    // end against the file size.
    size_t off = eh.e_phoff + size_t(i) * eh.e_phentsize;
    ASSERT_LE(off + sizeof(Elf64_Phdr), bytes.size());
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + off, sizeof ph);
    // A PT_INTERP header names the program loader. One such header among all of them is enough to
    // mark the program as dynamically loaded.
    interp = interp || ph.p_type == PT_INTERP;
  }
  // The finding matters only if the build asked for a static program; otherwise a loader is
  // acceptable.
  if (ZANDU_STATIC) {
    EXPECT_FALSE(interp) << "zandu needs a program loader";
  }
  // No arguments never reaches a device.
  vztest::RunResult r = vztest::Run(ZANDU_PROGRAM, {});
  EXPECT_TRUE(r.Exited(1)) << r;
  // No message comes before the usage text here, hence offset 0.
  EXPECT_TRUE(IsUsage(r.err, 0)) << r;
}

}  // namespace
}  // namespace zandutest
