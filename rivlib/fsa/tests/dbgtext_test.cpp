// Trace names of values and record printers; the optional signal set-up,
// exercised in child processes so the test program keeps its own actions.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fsa/dbgtext.h"
#include "fsa/signals.h"
#include "fsa/trace.h"
#include "fsa_test_util.h"

namespace {

class DbgTextTest : public vztest::SimTest {
 protected:
  void SetUp() override {
    // The zero UTC offset fixes the local time of the simulated host, so time 0 prints as 00:00:00
    // on 1 January 1970.
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json{{"clock", {{"utc_offset_minutes", 0}}}}));
    // Level and module mask are set through free functions, not through the simulation object, so
    // they are put back both here and in TearDown. A switch left on would let one test's settings
    // reach the next.
    FsaUxDbgFileSetLevel(0);
    FsaUxDbgFileClrModule(~0ull);
  }
  void TearDown() override {
    FsaUxDbgFileSetLevel(0);
    FsaUxDbgFileClrModule(~0ull);
    vztest::SimTest::TearDown();
  }
  // A missing trace file reads as an empty string, so "nothing was traced" can be checked by
  // comparing with "".
  std::string Trace() { return m_Sim.System().exists("/tmp/dbg.api") ? m_Sim.System().read_file("/tmp/dbg.api") : ""; }
  // Runs fn in a child process and gives its wait status.
  template <typename Fn>
  int InChild(Fn fn) {
    // The child works on a copy of the process, so the handlers and counters it changes do not
    // reach the parent. Its findings come back as an exit code or as the signal that ended it.
    pid_t pid = fork();
    if (pid == 0) {
      fn();
      // _exit keeps the child from returning into the test runner and from running the parent's
      // exit handlers.
      _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  }
};

// Fills the header fields and the first two 32-bit words of the data, vm and then sub, and leaves
// the rest zero. Command 500 is traced as ContainerCommand, 700 as AifRequest.
_FIB ContainerFib(uint16_t size, uint32_t vm, uint32_t sub, uint16_t command = 500) {
  _FIB fib;
  std::memset(&fib, 0, sizeof fib);
  fib.Header.StructType = 1;
  fib.Header.Command = command;
  fib.Header.Size = size;
  std::memcpy(fib.data, &vm, 4);
  std::memcpy(fib.data + 4, &sub, 4);
  return fib;
}

// The numbers sit at the edges and gaps of the name tables: access 9 has a name and 10 has none,
// usage 16 has one and 15 has none. The fallback text differs from helper to helper.
TEST_F(DbgTextTest, ValueNames) {
  EXPECT_STREQ(fauxAscii_FSA_Access(7), "FSA_ACC_UNKNOWN");
  EXPECT_STREQ(fauxAscii_FSA_Access(9), "FSA_AAC_LL_CLUSTER_MANAGER");
  EXPECT_STREQ(fauxAscii_FSA_Access(10), "unknown");
  EXPECT_STREQ(fauxAscii_FSA_Avail(3), "FSA_AVL_READ_WRITE");
  EXPECT_STREQ(fauxAscii_FSA_Avail(0), "unknown");
  EXPECT_STREQ(fauxAscii_FSA_Usage(16), "FSA_CU_UX_UNMAPPED");
  EXPECT_STREQ(fauxAscii_FSA_Usage(15), "unknown");
  EXPECT_STREQ(fauxAscii_FSA_FIBStructType(3), "TCtPerf");
  EXPECT_STREQ(fauxAscii_FSA_FIBStructType(4), "unknown STRUCT_TYPES");
  EXPECT_STREQ(fauxAscii_FSA_FIBCommand(106), "unknown FIB_COMMAND");
  EXPECT_STREQ(fauxAscii_FSA_FIBCommand(704), "IsAdapterPaused");
  EXPECT_STREQ(fauxAscii_OS_Cmd(F_GETLK), "F_GETLK");
  EXPECT_STREQ(fauxAscii_OS_Cmd(F_SETLKW), "unknown");
  EXPECT_STREQ(fauxAscii_OS_Type(F_UNLCK), "F_UNLCK");
  EXPECT_STREQ(fauxAscii_OS_Whence(3), "unknown");
  char buf[32];
  EXPECT_STREQ(fauxAscii_OS_dki_ctype(buf, 4), "unknown");

  // Which field gives the name depends on the others. Size 464 names sub, so 65 gives PAUSE_IO;
  // size 12 names vm, so 1 gives VM_NameServe; size 465 is reported itself; command 700 gives an
  // empty text.
  const struct {
    uint16_t size, command;
    uint32_t vm, sub;
    const char* text;
  } fibs[] = {{464, 500, 2, 65, "PAUSE_IO"},
              {464, 500, 2, 0, "Null"},
              {464, 500, 2, 237, "LAST_COMMAND"},
              {464, 500, 2, 200, "[unknown CTCOMMAND:200]"},
              {464, 500, 2, 5, "[unknown CTCOMMAND:5]"},
              {464, 500, 2, 4000, "[unknown CTCOMMAND:4000]"},
              {12, 500, 1, 0, "VM_NameServe"},
              {12, 500, 3, 0, "[unknown MNTINFO:VMCOMMAND:3]"},
              {465, 500, 2, 65, "[unknown TFib, Header.Size:465]"},
              {464, 700, 2, 65, ""}};
  for (const auto& f : fibs) {
    _FIB fib = ContainerFib(f.size, f.vm, f.sub, f.command);
    EXPECT_STREQ(fauxAscii_FSA_TFibCommand(&fib), f.text) << f.sub;
  }
}

TEST_F(DbgTextTest, ModeAndTimeTexts) {
  char buf[32];
  // Octal 040755 is 0x41ed: 0x4000 for the directory type and 0x1ed for the permissions 0755.
  EXPECT_STREQ(fauxAscii_OS_mode(buf, 040755), " 0x000041ed --- -d rwxr-xr-x");
  EXPECT_STREQ(fauxAscii_OS_mode(buf, 0100644), " 0x000081a4 --- -- rw-r--r--");
  // The sticky, set-group and set-user bits appear as "tgu" in a column of their own, so the
  // execute places keep their x, unlike in the output of ls.
  EXPECT_STREQ(fauxAscii_OS_mode(buf, 0120777 | 07000), " 0x0000afff tgu l- rwxrwxrwx");
  EXPECT_STREQ(fauxAscii_OS_time_t(buf, 0), "Thu Jan  1 00:00:00 1970");
}

TEST_F(DbgTextTest, PrintersFollowTheTraceSwitches) {
  _FIB aif = ContainerFib(464, 2, 65, 700);
  fauxPrint_FIB(FSA_DBG_FIB, 3, "sent", &aif);
  EXPECT_EQ(Trace(), "");
  FsaUxDbgFileSetLevel(3);
  FsaUxDbgFileSetAdapter();
  fauxPrint_FIB(FSA_DBG_FIB, 3, "sent", &aif);
  _FIB pause = ContainerFib(464, 2, 65);
  fauxPrint_FIB(FSA_DBG_FIB, 3, "sent", &pause);
  // The fields stand in the order dash, type, minor, major, build, which is why the last value,
  // 10468, is printed first as BN.
  FSA_REVISION rev = {1, 2, 3, 4, 10468};
  fauxPrint_REVISION(FSA_DBG_DRIVER, 2, "driver", &rev);
  aacabi::QueryDisk q{};
  q.container = 3;
  q.bus = 1;
  q.valid = 1;
  fauxPrint_UnixQueryDisk(FSA_DBG_IOCTL, 3, "query", &q);
  fauxPrint_OS_FileLock(FSA_DBG_LOCK, 3, "lock", F_SETLK, {F_WRLCK, SEEK_SET, 0, 1, 0});  // module off
  // The query printed just above uses the same module and level, yet this printer leaves no text
  // in the trace.
  fauxPrint_OS_dk_cfio(FSA_DBG_IOCTL, 3, "cfio", "text");
  // 12345 is no open descriptor, so the status call fails; the printer returns -1 and writes no
  // "closed" line.
  EXPECT_EQ(fauxPrint_OS_FStatStruct(FSA_DBG_IOCTL, 3, "closed", 12345), -1);
  std::string t = Trace();
  EXPECT_NE(t.find("-- sent: Size=464, StructType=TFib, Command=AifRequest:\n"), std::string::npos) << t;
  EXPECT_NE(t.find("-- sent: Size=464, StructType=TFib, Command=ContainerCommand:PAUSE_IO\n"), std::string::npos);
  EXPECT_NE(t.find("-- driver: BN=10468, dash=1, type=2, minor=3, major=4\n"), std::string::npos);
  EXPECT_NE(t.find("query: ctr=3, Instance=0, Bus=1, Target=0, Lun=0, Valid=TRUE, Locked=FALSE, Deleted=FALSE\n"),
            std::string::npos);
  EXPECT_EQ(t.find("lock"), std::string::npos);
  EXPECT_EQ(t.find("cfio"), std::string::npos);
  EXPECT_EQ(t.find("closed"), std::string::npos);

  // The infra switch brings in the lock module, so the same lock call that left no text before now
  // prints.
  FsaUxDbgFileSetInfra();
  FsaUxDbgFileOpenEmptyClose();
  fauxPrint_OS_FileLock(FSA_DBG_LOCK, 3, "lock", F_SETLK, {F_WRLCK, SEEK_SET, 0, 1, 0});
  struct stat st {};
  st.st_mode = 040755;
  st.st_size = 4096;
  fauxPrint_OS_StatStruct(FSA_DBG_LOCK, 3, "st", &st);
  t = Trace();
  EXPECT_NE(t.find("-- lock: psd=" + std::to_string(getpid()) +
                   ", cmd=F_SETLK, l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=1, l_pid=0\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("st_mode= 0x000041ed --- -d rwxr-xr-x, st_nlink=0"), std::string::npos) << t;
  EXPECT_NE(t.find("       st_rdev=0, st_size=4096,"), std::string::npos) << t;
  EXPECT_NE(t.find("       st_atim=Thu Jan  1 00:00:00 1970, st_mtim="), std::string::npos) << t;
}

// The handlers change these in the child's copy. The parent's stay 0, so each new child starts
// counting from 0.
int g_resized = 0, g_cleaned = 0;
void CountResize() { ++g_resized; }
void CountCleanUp() { ++g_cleaned; }

TEST_F(DbgTextTest, SignalTable) {
  EXPECT_STREQ(faux_mbSignalName(30), "SIGPWR");
  EXPECT_EQ(faux_mbSignalName(3), nullptr);
  int n = 0;
  // An entry with number 0 ends the table and is not counted.
  for (const FAUX_SIGNAL_ENTRY* e = faux_clsSignals; e->number; ++e) ++n;
  EXPECT_EQ(n, 12);
}

TEST_F(DbgTextTest, SignalsInAChildProcess) {
  // SIGWINCH calls the resize callback once and stays handled; SIGXCPU is
  // absorbed; SIGINT cleans up once and then ends the process by SIGINT.
  int status = InChild([] {
    FsaUxInitSignal(CountCleanUp, CountResize);
    raise(SIGWINCH);
    // Exit codes 10 to 13 name the check that failed; the parent prints the wait status with its
    // own failure.
    if (g_resized != 1 || g_cleaned != 0) _exit(10);
    raise(SIGWINCH);
    // The default action of SIGXCPU ends the process, so reaching the next line shows that the
    // signal was absorbed.
    raise(SIGXCPU);
    if (g_resized != 2 || g_cleaned != 0) _exit(11);
    struct sigaction sa {};
    sigaction(SIGWINCH, nullptr, &sa);
    if (sa.sa_handler != faux_generalHandler) _exit(12);
    raise(SIGINT);
    _exit(13);
  });
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGINT);
  }

  // The clean-up callback runs before the default action.
  status = InChild([] {
    // The callback leaves with 20 plus the clean-up count, here 0. Had the default action come
    // first, the child would have ended by a signal; had the signal been dropped, it would have
    // left with 30.
    FsaUxInitSignal([] { _exit(20 + g_cleaned); }, nullptr);
    raise(SIGTERM);
    _exit(30);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 20);

  // The resize set-up alone leaves SIGINT with the process's own action.
  status = InChild([] {
    // An ignored SIGINT lets raise return. A handler put over it by the set-up would keep the
    // child from its normal exit 0.
    signal(SIGINT, SIG_IGN);
    FsaUxInitWindowResizeSignal();
    raise(SIGINT);
    struct sigaction sa {};
    sigaction(SIGWINCH, nullptr, &sa);
    _exit(sa.sa_handler == faux_generalHandler ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DbgTextTest, SignalSetUpTraceLines) {
  FsaUxDbgFileSetLevel(4);
  FsaUxDbgFileSetModule(FSA_DBG_SIGNAL);
  // The child inherits the level and module set before the fork, and the parent reads back the
  // lines it writes.
  int status = InChild([] { faux_InitSignal(); });
  ASSERT_TRUE(WIFEXITED(status));
  std::string t = Trace();
  EXPECT_NE(t.find("-> faux_InitSignal\n"), std::string::npos) << t;
  EXPECT_NE(t.find("<- faux_InitSignal\n"), std::string::npos);
  size_t lines = 0;
  // Moving p one past each match keeps the search from finding the same line again.
  for (size_t p = 0; (p = t.find("-- faux_InitSignal[", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 12u);
  EXPECT_NE(t.find("-- faux_InitSignal[ 1:  SIGHUP: GENERAL:0x"), std::string::npos) << t;
  EXPECT_NE(t.find("-- faux_InitSignal[24: SIGXCPU:NO_CHANG:0x00000000]\n"), std::string::npos) << t;
}

}  // namespace
