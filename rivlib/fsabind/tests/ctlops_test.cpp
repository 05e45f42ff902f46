// The controller, log, snapshot and diagnostic operations of the FSA build
// through the library's entries against the simulated controller: their
// results, the api and badParam elements they leave, what reached the
// controller and that the adapter's lock is free again afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaBindHelpers.h"
#include "FsaControllerOps.h"
#include "FsaLogicalDrive.h"
#include "FsaRivlibC.h"
#include "FsaSes2EnclosureC.h"
#include "fsa/fsaapi.h"
#include "fsa/settings.h"
#include "rivfsax/fsax.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

nlohmann::json CtlScenario(const nlohmann::json& logs) {
  std::ifstream in(FSA_ONE_SCENARIO);
  nlohmann::json scenario = nlohmann::json::parse(in);
  scenario["families"] = nlohmann::json{{"fsa", scenario["families"]["fsa"]}};
  nlohmann::json& adapter = scenario["families"]["fsa"]["adapters"][0];
  adapter["supplement"]["options2"] = 0x11;  // the controller keeps logs and runs diagnostics
  adapter["options"] = "0x10801";            // with snapshots
  adapter["settings"]["logs"] = logs;
  adapter["settings"]["alarm"] = {{"enabled", false}};
  return scenario;
}

class FsaCtlOps : public vztest::SimTest {
 protected:
  void TearDown() override {
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  void Boot(const nlohmann::json& logs = nlohmann::json::object()) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(CtlScenario(logs), o));
    ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
    ASSERT_NE(Controller(), nullptr);
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  FsaAdapterC* Controller() {
    if (gpRivlib == nullptr || gpRivlib->getSystem() == nullptr) return nullptr;
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) return static_cast<FsaAdapterC*>(c);
    return nullptr;
  }
  // The api and badParam elements the last operation left.
  static std::string Errors() { return gpRivlib->getErrorWriter().getStream().text(); }
  // True when a read-write open of the adapter goes (nobody holds its lock).
  static bool LockFree() {
    void* h = nullptr;
    const FSA_STATUS s = FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_READ_WRITE, FSA_CONNECTION_TYPE(1), nullptr,
                                          nullptr, &h, nullptr);
    if (h != nullptr) FsaCloseAdapter(h);
    return s == FSA_STS_SUCCESS;
  }
  size_t Fibs(uint16_t command, int64_t subcommand = -1) {
    size_t n = 0;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.command == command && (subcommand < 0 || r.subcommand == uint32_t(subcommand))) ++n;
    return n;
  }
  std::string Log(EnumLogTypeRequest type, unsigned long size, Ret* ret) {
    std::vector<char> buffer(size + 1, '#');
    unsigned long length = size;
    *ret = fsaxGetControllerLog(Addr(0), type, buffer.data(), length);
    EXPECT_LT(length, size);
    EXPECT_EQ(buffer[length], 0);
    EXPECT_EQ(buffer[size], '#');  // nothing past the caller's size
    return std::string(buffer.data(), length);
  }
};

TEST_F(FsaCtlOps, AlarmRescansAndSettings) {
  Boot();
  // Sounding a disabled alarm enables it first.
  Controller()->alarmState = 2;
  Model()->clear_fib_log();
  Ret r = fsaxSetAlarmState(Addr(0), EnumAlarmState(4));
  EXPECT_EQ(r.getReturn(), 0) << Errors();
  std::vector<uint32_t> steps;  // 191 enables, 192 sounds
  for (const simfsa::FibRecord& f : Model()->fib_log())
    if (f.command == 500 && f.vm == 2 && (f.subcommand == 191 || f.subcommand == 192)) {
      steps.push_back(f.subcommand);
      // The alarm record after the request words: flags (0x2 enabled,
      // 0x1 sounding), then the duration, 0xFFFFFFFF until silenced.
      SCOPED_TRACE(f.text);
      ASSERT_GE(f.request.size(), 40u);
      EXPECT_EQ(f.word(32) & 0xFF, f.subcommand == 191 ? 0x2u : 0x1u);
      EXPECT_EQ(f.word(36), f.subcommand == 191 ? 0u : 0xFFFFFFFFu);
    }
  EXPECT_EQ(steps, (std::vector<uint32_t>{191, 192}));
  FSA_ALARM alarm{0, 0, 0};
  ASSERT_EQ(FsaAlarm(Controller()->getFsaHandle(), 3, &alarm, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(alarm.state, 1u);
  EXPECT_EQ(fsaxSetAlarmState(Addr(0), EnumAlarmState(9)).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"Invalid Alarm State\" value=\"0\"/>");

  EXPECT_EQ(fsaxSetControllerDataScrubbing(Addr(0), true).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxSetControllerDataScrubbingRate(Addr(0), EnumPriorityLevel(1)).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxSetControllerDataScrubbingRate2(Addr(0), 2ul).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxSetCopybackEnabled(Addr(0), true).getReturn(), 0) << Errors();
  // Without the controller's feature copyback is refused without a text.
  Controller()->getFeatures().set("featCopyback", 0);
  EXPECT_EQ(fsaxSetCopybackEnabled(Addr(0), true).getReturn(), -1);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(fsaxSyncRescan(Addr(0)).getReturn(), 0) << Errors();
  EXPECT_FALSE(Controller()->asyncRescanActive);
  EXPECT_TRUE(LockFree());
  // An asynchronous rescan pauses the controller for a second.
  EXPECT_EQ(fsaxAsyncRescan(Addr(0)).getReturn(), 0) << Errors();
  EXPECT_TRUE(Controller()->asyncRescanActive);
  EXPECT_EQ(Model()->adapter(0).tasks.lastPause[0], 1u);
}

TEST_F(FsaCtlOps, PauseHoldsTheLockUntilTheResume) {
  Boot();
  bool paused = true;
  ASSERT_EQ(fsaxIsControllerPaused(Addr(0), paused).getReturn(), 0) << Errors();
  EXPECT_FALSE(paused);
  ASSERT_EQ(fsaxPauseResumeIO(Addr(0), 0xFFFFFFFFul).getReturn(), 0) << Errors();
  EXPECT_NE(Controller()->getSavedWriteHandle(), nullptr);
  EXPECT_TRUE(Controller()->asyncRescanActive);
  ASSERT_EQ(fsaxIsControllerPaused(Addr(0), paused).getReturn(), 0) << Errors();
  EXPECT_TRUE(paused);
  EXPECT_EQ(Model()->adapter(0).tasks.lastPause[0], 0x7FFFFFFFu);
  ASSERT_EQ(fsaxPauseResumeIO(Addr(0), 0).getReturn(), 0) << Errors();
  EXPECT_EQ(Controller()->getSavedWriteHandle(), nullptr);
  EXPECT_TRUE(LockFree());

  // A resume without a saved handle has nothing to resume with.
  EXPECT_EQ(fsaxPauseResumeIO(Addr(0), 0).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"No saved FSA API read-write handle available\" value=\"0\"/>");

  // A failing resume still gives the handle, and with it the lock, back.
  ASSERT_EQ(fsaxPauseResumeIO(Addr(0), 2).getReturn(), 0) << Errors();
  simfsa::Script release;
  release.command = 500;
  release.vm = 2;
  release.subcommand = 66;
  release.status = 1;
  Model()->add_script(release);
  const Ret r = fsaxPauseResumeIO(Addr(0), 0);
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(Errors(),
            "<api method=\"FsaPauseResumeIo(x,x)\" returnCode=\"" + std::to_string(r.getAPIReturn()) + "\"/>");
  EXPECT_EQ(Controller()->getSavedWriteHandle(), nullptr);
}

TEST_F(FsaCtlOps, AnotherProcessHoldingTheLockGivesMinus6) {
  Boot();
  const std::string path = m_Sim.System().host_path("/var/lock/.aac0lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0) << path;
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_len = 1;
    char b = ::fcntl(fd, F_SETLK, &lk) == 0 ? 1 : 0;
    if (write(held[1], &b, 1) != 1 || read(done[0], &b, 1) != 1) _exit(2);
    _exit(0);
  }
  char locked = 0;
  ASSERT_EQ(read(held[0], &locked, 1), 1);
  ASSERT_EQ(locked, 1);
  using Op = Ret (*)();
  const Op ops[] = {
      [] { return fsaxSetAlarmState(Addr(0), EnumAlarmState(1)); },
      [] { return fsaxSyncRescan(Addr(0)); },
      [] { return fsaxClearControllerLog(Addr(0), EnumLogTypeRequest(0)); },
      [] { return fsaxStartControllerDiagnostic(Addr(0), EnumAdapterDiagType(0)); },
  };
  for (Op op : ops) {
    const Ret r = op();
    EXPECT_EQ(r.getReturn(), -6);
    EXPECT_EQ(r.getAPIReturn(), 134);
    EXPECT_EQ(Errors(), "<api method=\"FsaOpenAdapter2A(FSA_ACC_READ_WRITE)\" returnCode=\"134\"/>");
  }
  char b = 0;
  ASSERT_EQ(write(done[1], &b, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int f : {held[0], held[1], done[0], done[1], fd}) ::close(f);
  EXPECT_EQ(fsaxSyncRescan(Addr(0)).getReturn(), 0) << Errors();
  EXPECT_TRUE(LockFree());
}

TEST_F(FsaCtlOps, LogRequestsAndTheirRefusals) {
  Boot({{"drive_errors", 2}});
  Ret r;
  const std::string table = Log(EnumLogTypeRequest(0), 4096, &r);
  ASSERT_EQ(r.getReturn(), 0) << Errors();
  EXPECT_EQ(table.rfind("<ControllerLog controllerID=\"0\" type=\"0\" time=\"", 0), 0u) << table;
  EXPECT_NE(table.find("    <driveErrorEntry adapterID=\"0\""), std::string::npos) << table;
  EXPECT_EQ(table.substr(table.size() - 17), "</ControllerLog>\n");

  // The dead-drive log is not offered by this controller's API.
  Log(EnumLogTypeRequest(5), 4096, &r);
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(r.getAPIReturn(), 31);
  EXPECT_EQ(Errors(), "<api method=\"FsaGetDeadDriveLog()\" returnCode=\"31\"/>");

  std::vector<char> small(600, 0);
  unsigned long length = 511;
  EXPECT_EQ(fsaxGetControllerLog(Addr(0), EnumLogTypeRequest(0), small.data(), length).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"Buffer must be at least 512 bytes in size\" value=\"0\"/>");
  length = 600;
  EXPECT_EQ(fsaxGetControllerLog(Addr(0), EnumLogTypeRequest(3), small.data(), length).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"Invalid log type\" value=\"3\"/>");
  EXPECT_EQ(fsaxClearControllerLog(Addr(0), EnumLogTypeRequest(7)).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"Invalid log type\" value=\"7\"/>");
  for (int type : {0, 5, 6})
    EXPECT_EQ(fsaxClearControllerLog(Addr(0), EnumLogTypeRequest(type)).getReturn(), 0) << Errors();
  EXPECT_TRUE(LockFree());
}

TEST_F(FsaCtlOps, DriveErrorTableForms) {
  const std::string head = "<ControllerLog controllerID=\"0\" type=\"0\" time=\"";
  const std::string newLine =
      "    <driveErrorEntry adapterID=\"0\" channelID=\"3\" deviceID=\"131075\" numParityErrors=\"1\" "
      "linkFailures=\"4\" hwErrors=\"2\" slotNum=\"0\" enclIndex=\"1\" abortedCmds=\"5\" mediumErrors=\"6\"/>\n";
  const std::string oldLine =
      "    <driveErrorEntry adapterID=\"0\" channelID=\"3\" deviceID=\"131075\" numParityErrors=\"1\" "
      "linkFailures=\"0\" hwErrors=\"0\"/>\n";
  struct Case {
    const char* what;
    nlohmann::json table;
    unsigned errors;
    unsigned long buffer;
    int result;
    std::string tail;  // what follows the time attribute's value
  } cases[] = {
      // Address 0x1A3 without the wide-address option: channel 3, target 3, LUN 2.
      {"newer form",
       {{"entry_size", 16}, {"version", 2}, {"addresses", {0x1A3}}},
       1,
       4096,
       0,
       "\" version=\"2\">\n" + newLine + "</ControllerLog>\n"},
      {"wider entries",
       {{"entry_size", 24}, {"version", 7}, {"addresses", {0x1A3}}},
       1,
       4096,
       0,
       "\" version=\"7\">\n" + newLine + "</ControllerLog>\n"},
      {"too large for the newer call",
       {{"size", 70000}, {"addresses", {0x1A3}}},
       1,
       4096,
       0,
       "\">\n" + oldLine + "</ControllerLog>\n"},
      {"head cut short", {{"size", 8}}, 3, 4096, 0, "\" version=\"0\">\n</ControllerLog>\n"},
      {"entries shorter than read", {{"entry_size", 4}}, 3, 4096, 0, "\" version=\"2\">\n</ControllerLog>\n"},
      {"more than the buffer holds", {{"entry_size", 16}}, 40, 600, -14, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boot({{"drive_errors", c.errors}, {"error_table", c.table}});
    Ret r;
    const std::string text = Log(EnumLogTypeRequest(0), c.buffer, &r);
    EXPECT_EQ(r.getReturn(), c.result) << Errors();
    if (c.result == 0) {
      ASSERT_EQ(text.rfind(head, 0), 0u) << text;
      const size_t end = text.find('"', head.size());
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(text.substr(end), c.tail);
    } else {
      EXPECT_EQ(text, "");
    }
    fsaFinish();
    m_Sim.Shutdown();
  }
}

TEST_F(FsaCtlOps, TextLogIsCutToTheBufferAndClosed) {
  Boot();
  Ret r;
  const std::string whole = Log(EnumLogTypeRequest(7), 1 << 16, &r);
  ASSERT_EQ(r.getReturn(), 0) << Errors();
  EXPECT_NE(whole.find("><![CDATA["), std::string::npos);
  EXPECT_EQ(whole.substr(whole.size() - 19), "]]></ControllerLog>");
  for (unsigned char c : whole) EXPECT_TRUE(c >= 32 || c == '\t' || c == '\n' || c == '\r') << int(c);
  ASSERT_GT(whole.size(), 700u) << whole;
  const std::string cut = Log(EnumLogTypeRequest(7), 600, &r);
  ASSERT_EQ(r.getReturn(), 0) << Errors();
  EXPECT_EQ(cut.size(), 598u);
  EXPECT_EQ(cut.substr(cut.size() - 19), "]]></ControllerLog>");
}

TEST_F(FsaCtlOps, NvramEventLogIsEventXml) {
  auto entry = [](uint32_t time) { return nlohmann::json{{"time", time}, {"aif", {3}}}; };
  nlohmann::json many = nlohmann::json::array();
  for (uint32_t i = 0; i < 20; ++i) many.push_back(entry(i + 1));
  struct Case {
    const char* what;
    nlohmann::json log;
    unsigned long buffer;
    int result;
    long apiReturn;
    std::string text;
  } cases[] = {
      {"two entries with their logged times",
       {{"entries", {entry(1234), entry(99)}}},
       4096,
       0,
       0,
       "<eventlog>\n"
       "\t<event Date=\"1234\" eventType=\"FSA_EM_CONFIG_CHANGE\" eventCode=\"0x4\"/>\n"
       "\t<event Date=\"99\" eventType=\"FSA_EM_CONFIG_CHANGE\" eventCode=\"0x4\"/>\n"
       "</eventlog>\n"},
      {"empty log", nlohmann::json::object(), 4096, 0, 0, "<eventlog>\n</eventlog>\n"},
      {"more than the buffer holds", {{"entries", many}}, 600, -14, 0, ""},
      {"log longer than the controller transfers", {{"entries", {entry(1)}}, {"length", 5000}}, 4096, -5, 37, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boot({{"event_log", c.log}});
    Ret r;
    const std::string text = Log(EnumLogTypeRequest(6), c.buffer, &r);
    EXPECT_EQ(r.getReturn(), c.result) << Errors();
    EXPECT_EQ(text, c.text);
    if (c.result == -5) {
      EXPECT_EQ(r.getAPIReturn(), c.apiReturn);
      EXPECT_EQ(Errors(), "<api method=\"FsaGetNvsramEventLog(x, x, x)\" returnCode=\"37\"/>");
    }
    fsaFinish();
    m_Sim.Shutdown();
  }
}

// The alarm of a SAF-TE enclosure of the two-controller scenario: mute and
// sound reach its processor as enclosure-management requests; other states
// are refused before anything is sent.
TEST_F(FsaCtlOps, SafteEnclosureAlarm) {
  std::ifstream in(FSA_TWO_SCENARIO);
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Live;
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json::parse(in), o));
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  StorObjectC* enclosure = nullptr;
  for (StorObjectC* c : gpRivlib->getSystem()->childList()) {
    std::vector<StorObjectC*> found;
    c->getChildren(found, "Enclosure", true, true);
    for (StorObjectC* e : found)
      if (!e->isInstanceOf("FSASESEnclosureDevice")) enclosure = e;
  }
  ASSERT_NE(enclosure, nullptr);
  Addr at;
  enclosure->initAddr(at);
  auto requests = [&](uint32_t subCommand) {
    size_t n = 0;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.vm == 12 && r.subcommand == (2u << 16) + subCommand) ++n;
    return n;
  };
  struct Case {
    int state;
    int result;
    uint32_t subCommand;  // the request sent, 0 for none
    const char* errors;
  } cases[] = {
      {4, 0, 256, ""},
      {3, 0, 257, ""},
      {1, -2, 0, "<badParam description=\"Invalid Alarm State\" value=\"0\"/>"},
      {5, -2, 0, "<badParam description=\"Invalid Alarm State\" value=\"0\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const size_t before256 = requests(256), before257 = requests(257);
    EXPECT_EQ(fsaxSetAlarmState(at, EnumAlarmState(c.state)).getReturn(), c.result) << Errors();
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(requests(256) - before256, c.subCommand == 256 ? 1u : 0u);
    EXPECT_EQ(requests(257) - before257, c.subCommand == 257 ? 1u : 0u);
  }
}

// The newer drive error table as the head describes it, bounded by the
// table's own size.
TEST(FsaDriveErrorTable, EntriesLieInsideTheTable) {
  auto table = [](uint16_t entrySize, uint16_t count, size_t size) {
    std::vector<uint8_t> t(size, 0);
    if (size >= 6) {
      t[2] = uint8_t(entrySize), t[3] = uint8_t(entrySize >> 8);
      t[4] = uint8_t(count), t[5] = uint8_t(count >> 8);
    }
    return t;
  };
  struct Case {
    uint16_t entrySize, count;
    size_t size, entries;
  } cases[] = {
      {16, 3, 12 + 48, 3}, {16, 5, 12 + 48, 3}, {16, 2, 12 + 48, 2}, {20, 2, 12 + 40, 2},
      {16, 3, 12 + 47, 2}, {4, 10, 12 + 40, 7}, {0, 9, 12 + 16, 9},  {0, 9, 12 + 15, 0},
      {16, 1, 11, 0},      {16, 1, 6, 0},       {16, 0, 12 + 16, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> t = table(c.entrySize, c.count, c.size);
    EXPECT_EQ(fsaDriveErrorEntries(t.data(), t.size()), c.entries) << c.entrySize << "/" << c.count << "/" << c.size;
  }
  EXPECT_EQ(fsaDriveErrorEntries(nullptr, 100), 0u);
}

// The Enclosure Control page of the enclosure alarm, built only when it fits
// the 2048-byte buffer and the 1968 bytes the API sends.
TEST(FsaSesControlPage, BoundsAndTheAlarmElements) {
  auto edit = [](uint8_t* e, int state) { e[0] = 0x80, e[3] = uint8_t(state); };
  std::vector<uint8_t> page;
  // 252 element bytes: page length 256, 260 bytes sent.
  std::vector<FsaSesTypeHeader> headers = {{0x17, 40}, {0x06, 1}, {0x02, 19}};
  ASSERT_EQ(fsaSesControlPage(headers, 0x01020304, 0x06, edit, 4, page), 0);
  ASSERT_EQ(page.size(), 260u);
  EXPECT_EQ(page[0], 2);
  EXPECT_EQ(page[2], 0x01);
  EXPECT_EQ(page[3], 0x00);
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 4, page.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4}));
  const size_t alarm = 8 + 4 * 41 + 4;  // the first individual element of the alarm header
  EXPECT_EQ(page[alarm], 0x80);
  EXPECT_EQ(page[alarm + 3], 4);
  size_t edited = 0;
  for (uint8_t b : page) edited += b == 0x80;
  EXPECT_EQ(edited, 1u);

  struct Case {
    std::vector<FsaSesTypeHeader> headers;
    int result;
  } cases[] = {
      {{{0x17, 200}, {0x02, 4}}, -12},                // no alarm element
      {{{0x06, 1}, {0x17, 255}, {0x17, 231}}, 0},     // 1960 element bytes: 1968 sent
      {{{0x06, 1}, {0x17, 255}, {0x17, 232}}, -2},    // 1972 sent: over the API's limit
      {{{0x06, 255}, {0x17, 255}, {0x17, 255}}, -2},  // over the 2048-byte buffer
      {{}, -12},
  };
  for (const Case& c : cases) {
    page.assign(3, 9);
    EXPECT_EQ(fsaSesControlPage(c.headers, 0, 0x06, edit, 1, page), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(page.empty());
    }
  }
}

TEST_F(FsaCtlOps, DiagnosticsAndDiskSets) {
  Boot();
  EXPECT_EQ(fsaxDeleteAllArrays(Addr(0)).getReturn(), -1);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(fsaxStartControllerDiagnostic(Addr(0), EnumAdapterDiagType(0)).getReturn(), 0) << Errors();

  const Addr drive(0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0);
  EXPECT_EQ(fsaxStartDiskDiagnostic(drive, EnumDiskDiagType(1)).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxAbortDiskDiagnostic(drive).getReturn(), 0) << Errors();
  DISK_DIAGNOSTIC_STATE state;
  std::memset(&state, 0xEE, sizeof state);
  EXPECT_EQ(fsaxGetDiskDiagnosticProgress(drive, state).getReturn(), 0) << Errors();
  EXPECT_NE(state.state, 0xEEEEEEEEu);  // the controller's answer
  // A failing results query names itself.
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.srbFirmwareStatus = 5; });
  const Ret r = fsaxGetDiskDiagnosticResults(drive, state);
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_NE(Errors().find("<api method=\"FsaOnlineDiskDiagnostic(GET_RESULTS)\" returnCode=\""), std::string::npos)
      << Errors();
  // Not a hard drive.
  EXPECT_EQ(fsaxStartDiskDiagnostic(Addr(0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x7FFFFFFF), EnumDiskDiagType(1)).getReturn(),
            -1);
  EXPECT_TRUE(LockFree());
}

TEST_F(FsaCtlOps, Snapshots) {
  Boot();
  const Addr source(0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x7FFFFFFF), missing(0, 0x7FFFFFFF, 9, 0x7FFFFFFF, 0x7FFFFFFF);
  auto* drive = static_cast<FsaLogicalDriveC*>(Controller()->getChild(source, true));
  ASSERT_NE(drive, nullptr);
  ASSERT_NE(drive->getApiMethod("snapshot"), nullptr);
  EXPECT_EQ(fsaxCreateSnapshot(source, missing, false).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"invalid target Addr\" value=\"0\"/>");
  EXPECT_EQ(fsaxRemoveSnapshot(source).getReturn(), -2);
  EXPECT_EQ(Errors(),
            "<badParam description=\"specified logical drive is not in a snapshot relationship\" value=\"0\"/>");
  // A snapshot of the drive onto itself reaches the controller.
  Model()->clear_fib_log();
  const Ret r = fsaxCreateSnapshot(source, source, true);
  EXPECT_FALSE(Model()->fib_log().empty());
  if (r.getReturn() != 0) {
    EXPECT_NE(Errors().find("FsaSnapshot(x, FSA_SO_CREATE, x, x, x)"), std::string::npos) << Errors();
  }
  EXPECT_TRUE(LockFree());

  drive->snapshotType = 2;
  EXPECT_EQ(fsaxCreateSnapshot(source, source, false).getReturn(), -2);
  EXPECT_EQ(Errors(),
            "<badParam description=\"target logical drive is already in a snapshot relationship\" value=\"0\"/>");
  drive->snapshotPartnerID = 9;
  EXPECT_EQ(fsaxRemoveSnapshot(source).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"could not find snapshot source logical drive\" value=\"0\"/>");
  // Without the feature nothing else is looked at.
  Controller()->getFeatures().set("featSnapshot", 0);
  EXPECT_EQ(fsaxCreateSnapshot(source, missing, false).getReturn(), -1);
  EXPECT_EQ(Errors(), "");
}

TEST_F(FsaCtlOps, PassThroughSpareTestAndFirmware) {
  nlohmann::json logs = nlohmann::json::object();
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Live;
  nlohmann::json scenario = CtlScenario(logs);
  scenario["families"]["fsa"]["adapters"][0]["disks"][3]["read_fails"] = true;
  ASSERT_TRUE(m_Sim.Boot(scenario, o));
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  // A read of the good drive and of the failing one.
  for (uint32_t device : {0u, 3u}) {
    SCSICommand read;
    read.initRead(0, 8, false);
    Buffer sense(32);
    read.setSenseData(sense);
    const Ret r = fsaxScsiPassThru(Addr(0, 0x7FFFFFFF, 0x7FFFFFFF, 0, device), read);
    if (device == 0) {
      EXPECT_EQ(r.getReturn(), 0) << Errors();
    } else {
      EXPECT_EQ(r.getReturn(), -4);
      EXPECT_NE(Errors().find("FsaSendScsiCommand(): possible check condition"), std::string::npos) << Errors();
      EXPECT_EQ(read.getSenseData().getByte(2), 0x03);  // medium error, for the caller
    }
  }
  // Three spares, the failing one among them.
  for (uint32_t device : {0u, 1u}) {
    auto* hd = static_cast<HardDriveC*>(Controller()->getChild(Addr(0, 0x7FFFFFFF, 0x7FFFFFFF, 0, device), true));
    ASSERT_NE(hd, nullptr);
    hd->spareType = EnumSpareType(device == 0 ? 1 : 2);
  }
  Ret r = fsaxTestAllSpares(Addr(0));
  EXPECT_EQ(r.getReturn(), 0) << Errors();
  EXPECT_EQ(r.getUnsignedReturn(), 1u);

  r = fsaxUpgradeControllerFirmware(Addr(0), "/no/such/image");
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(r.getAPIReturn(), 592);
  EXPECT_NE(Errors().find("FsaCreateUFIfromFile()"), std::string::npos) << Errors();
  EXPECT_TRUE(LockFree());
}

// The two-controller scenario, changed for one test.
nlohmann::json TwoScenario(const std::function<void(nlohmann::json& adapter0)>& change) {
  std::ifstream in(FSA_TWO_SCENARIO);
  nlohmann::json scenario = nlohmann::json::parse(in);
  if (change) change(scenario["families"]["fsa"]["adapters"][0]);
  return scenario;
}

// The first SES-2 enclosure node of the first controller.
FsaSes2EnclosureC* SesEnclosure() {
  for (StorObjectC* c : gpRivlib->getSystem()->childList()) {
    std::vector<StorObjectC*> found;
    c->getChildren(found, "FSASESEnclosureDevice", true, true);
    if (!found.empty()) return static_cast<FsaSes2EnclosureC*>(found.front());
  }
  return nullptr;
}

Addr AddrOfNode(StorObjectC* node) {
  Addr a;
  node->initAddr(a);
  return a;
}

class FsaSesOps : public FsaCtlOps {
 protected:
  void BootTwo(const std::function<void(nlohmann::json& adapter0)>& change = nullptr) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(TwoScenario(change), o));
    ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
    ASSERT_NE(SesEnclosure(), nullptr);
  }
  void Reboot(const std::function<void(nlohmann::json& adapter0)>& change) {
    fsaFinish();
    m_Sim.Shutdown();
    BootTwo(change);
  }
  // A drive in a slot of the SES-2 enclosure and its element's offset in
  // the enclosure's status page.
  static HardDriveC* SlotDrive(size_t& offset) {
    FsaSes2EnclosureC* enclosure = SesEnclosure();
    std::vector<StorObjectC*> drives;
    fsaControllerOf(enclosure)->getChildren(drives, "HardDrive", true, true);
    for (StorObjectC* d : drives) {
      auto* attach = static_cast<FsaPhysicalDeviceAttach*>(d->getAttachment());
      if (attach == nullptr || attach->sesElement == nullptr) continue;
      const auto* element = static_cast<const Ses2ElementC*>(attach->sesElement);
      offset = size_t(element->element->status.at - enclosure->statusPage().data());
      return static_cast<HardDriveC*>(d);
    }
    return nullptr;
  }
  std::vector<std::vector<uint8_t>> Sent() { return Model()->ses_pages_sent(0); }
};

// The stored status page goes back with the drive's slot element selected,
// its identify request set to start and clear to stop, everything after the
// page's first element bytes cleared, through a read-write handle.
TEST_F(FsaSesOps, SesBlinkOfADrive) {
  BootTwo();
  size_t offset = 0;
  HardDriveC* drive = SlotDrive(offset);
  ASSERT_NE(drive, nullptr);
  const std::vector<unsigned char>& stored = SesEnclosure()->statusPage();
  const size_t length = 4 + (size_t(stored[2]) << 8 | stored[3]);
  ASSERT_LT(offset + 4, length);
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    const size_t before = Sent().size();
    EXPECT_EQ(fsaxIdentifyDevice(AddrOfNode(drive), EnumIdentifyOption(option)).getReturn(), 0) << Errors();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), before + 1);
    const std::vector<uint8_t>& page = sent.back();
    ASSERT_EQ(page.size(), length);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 9, stored.begin()));
    EXPECT_EQ(page[offset], 0x80);
    EXPECT_EQ(page[offset + 2], option == 0 ? 0x02 : 0x00);
    size_t set = 0;
    for (size_t i = 9; i < page.size(); ++i) set += page[i] != 0;
    EXPECT_EQ(set, option == 0 ? 2u : 1u);
    EXPECT_TRUE(LockFree());
  }
}

// A stored page whose stated length runs past its buffer is copied only up
// to the buffer (the API then refuses a page over 1968 bytes); one too short
// to hold the drive's element gives -2. Nothing reaches the enclosure.
TEST_F(FsaSesOps, SesBlinkKeepsToTheStoredPage) {
  BootTwo();
  size_t offset = 0;
  HardDriveC* drive = SlotDrive(offset);
  ASSERT_NE(drive, nullptr);
  auto& stored = const_cast<std::vector<unsigned char>&>(SesEnclosure()->statusPage());
  const size_t before = Sent().size();
  stored[2] = 0xFF, stored[3] = 0xFF;
  Ret r = fsaxIdentifyDevice(AddrOfNode(drive), EnumIdentifyOption(0));
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(Errors(), "<api method=\"FsaEnclosureMgt()\" returnCode=\"7\"/>");
  stored[2] = 0, stored[3] = uint8_t(offset - 4);
  EXPECT_EQ(fsaxIdentifyDevice(AddrOfNode(drive), EnumIdentifyOption(0)).getReturn(), -2);
  EXPECT_EQ(Sent().size(), before);
  EXPECT_TRUE(LockFree());
}

// The enclosure's own identify: its Enclosure element selected in a control
// page built from the configuration; without such an element -12 and
// nothing sent.
TEST_F(FsaSesOps, Ses2EnclosureBlink) {
  BootTwo();
  EXPECT_EQ(fsaxIdentifyDevice(AddrOfNode(SesEnclosure()), EnumIdentifyOption(0)).getReturn(), -12);
  EXPECT_TRUE(Sent().empty());
  Reboot([](nlohmann::json& adapter) {
    for (nlohmann::json& e : adapter["enclosures"])
      if (e.value("kind", "SES") == "SES") e["enclosure_element"] = true;
  });
  size_t elementBytes = 0, enclosureElement = 0;
  for (const Ses2TypeInfoC* t : SesEnclosure()->types()) {
    if (t->elementType() == 0x0E) enclosureElement = 8 + elementBytes + 4;
    elementBytes += 4 * (1 + t->possibleElements());
  }
  ASSERT_NE(enclosureElement, 0u);
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(fsaxIdentifyDevice(AddrOfNode(SesEnclosure()), EnumIdentifyOption(option)).getReturn(), 0) << Errors();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), size_t(option + 1));
    const std::vector<uint8_t>& page = sent.back();
    ASSERT_EQ(page.size(), elementBytes + 8);
    EXPECT_EQ(page[0], 2);
    EXPECT_EQ(size_t(page[2]) << 8 | page[3], elementBytes + 4);
    EXPECT_EQ(page[enclosureElement], 0x80);
    EXPECT_EQ(page[enclosureElement + 1], option == 0 ? 0x80 : 0x00);
    EXPECT_TRUE(LockFree());
  }
}

// An enclosure with so many slots that its control page outgrows what one
// request sends (1968 bytes): -2 and nothing sent; one slot fewer and the
// page of exactly 1968 bytes goes.
TEST_F(FsaSesOps, Ses2EnclosureBlinkTooLargeForOneRequest) {
  struct Case {
    size_t slots;  // in headers of at most 255: 4 x (2 headers + slots + 10 other elements) + 8 bytes
    int result;
  } cases[] = {{478, 0}, {479, -2}, {600, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    Reboot([&c](nlohmann::json& adapter) {
      for (nlohmann::json& e : adapter["enclosures"]) {
        if (e.value("kind", "SES") != "SES") continue;
        e["enclosure_element"] = true;
        // Empty slots beyond the enclosure's drives.
        for (size_t i = e["slots"].size(); i < c.slots; ++i)
          e["slots"].push_back({{"bus", 2}, {"target", i % 256}, {"lun", i / 256}});
      }
    });
    EXPECT_EQ(fsaxIdentifyDevice(AddrOfNode(SesEnclosure()), EnumIdentifyOption(0)).getReturn(), c.result)
        << Errors();
    const auto sent = Sent();
    if (c.result == 0) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].size(), 1968u);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_TRUE(LockFree());
  }
}

// upgradeControllerFirmware on an SES-2 enclosure downloads the image in
// Download Microcode control pages (SEND DIAGNOSTIC through the enclosure's
// pass-through), reading the enclosure's download status after each.
TEST_F(FsaSesOps, Ses2FirmwareUpgradeSendsItsControlPages) {
  struct Case {
    std::vector<int> statuses;  // one per status page read
    int result;
    size_t pages;
  } cases[] = {
      {{0, 0, 1, 1, 1, 2, 0x10}, 0, 3},  // in progress, then complete
      {{0, 0, 0x80}, -10, 1},            // the first packet fails
      {{0, 1}, -6, 0},                   // a download already under way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    Reboot([&c](nlohmann::json& adapter) {
      for (nlohmann::json& e : adapter["enclosures"])
        if (e.value("kind", "SES") == "SES") e["microcode_statuses"] = c.statuses;
      for (nlohmann::json& d : adapter["disks"])
        if (d.value("type", 0) == 13) d["model"] = "472 SAS BP";
    });
    const std::string image = m_Sim.System().sandbox() + "/enclosure.srec";
    std::ofstream(image) << "S0" << std::string(998, 'A');
    FsaSes2EnclosureC* enclosure = SesEnclosure();
    const uint32_t target = uint32_t(enclosure->getDeviceID());
    const Ret r = fsaxUpgradeControllerFirmware(AddrOfNode(enclosure), image.c_str());
    EXPECT_EQ(r.getReturn(), c.result) << Errors();
    std::vector<uint8_t> pages;
    for (const simfsa::Disk& d : Model()->adapter(0).disks)
      if (d.target == target && d.type == 13) pages = d.diagnosticPages;
    EXPECT_EQ(pages, std::vector<uint8_t>(c.pages, 0x0E));
  }
}

// The request statuses of a pass-through: 1, 18 and 35 are done, 2 is a
// check condition whose sense the caller gets.
TEST_F(FsaCtlOps, PassThroughRequestStatuses) {
  const int statuses[] = {1, 18, 35, 2};
  nlohmann::json scenario = CtlScenario(nlohmann::json::object());
  for (uint32_t device = 0; device < 4; ++device)
    scenario["families"]["fsa"]["adapters"][0]["disks"][device]["read_status"] = statuses[device];
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Live;
  ASSERT_TRUE(m_Sim.Boot(scenario, o));
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  for (uint32_t device = 0; device < 4; ++device) {
    SCOPED_TRACE(statuses[device]);
    SCSICommand read;
    read.initRead(0, 8, false);
    Buffer sense(32);
    sense.Clear();
    read.setSenseData(sense);
    const Ret r = fsaxScsiPassThru(Addr(0, 0x7FFFFFFF, 0x7FFFFFFF, 0, device), read);
    if (statuses[device] != 2) {
      EXPECT_EQ(r.getReturn(), 0) << Errors();
      EXPECT_EQ(Errors(), "");
    } else {
      EXPECT_EQ(r.getReturn(), -4);
      EXPECT_EQ(Errors(), "<api method=\"FsaSendScsiCommand(): possible check condition\" returnCode=\"2\"/>");
      EXPECT_EQ(read.getSenseData().getByte(2), 0x06);  // unit attention, for the caller
    }
  }
}

}  // namespace

namespace {

class FsaTwoOps : public FsaCtlOps {
 protected:
  void BootTwo(const std::function<void(nlohmann::json& adapter0)>& change) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(TwoScenario(change), o));
    ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  }
  FsaLogicalDriveC* Logical(unsigned id) {
    std::vector<StorObjectC*> drives;
    Controller()->getChildren(drives, "FsaLogicalDrive", true, true);
    for (StorObjectC* d : drives)
      if (static_cast<FsaLogicalDriveC*>(d)->getLogicalDriveID() == id) return static_cast<FsaLogicalDriveC*>(d);
    return nullptr;
  }
};

// Marks the partition entries of the given containers dead and scripts the
// controller's answer to re-enabling each.
void DeadMembers(nlohmann::json& adapter, const std::map<unsigned, unsigned>& answers) {
  nlohmann::json& config = adapter["config"];
  auto mark = [&](nlohmann::json& partition) {
    if (answers.count(partition.value("container", 0u))) partition["dead_mask"] = 1;
  };
  for (nlohmann::json& p : config["table"]) mark(p);
  for (nlohmann::json& slice : config["slices"])
    if (slice.contains("partitions"))
      for (nlohmann::json& p : slice["partitions"]) mark(p);
  for (const auto& a : answers) config["enable_statuses"][std::to_string(a.first)] = a.second;
}

// Forcing the RAID 10 (container 5, over the mirrors 3 and 4) OKAY restores
// each member in turn: a healthy member's 405 counts as done, the first
// failure gives -5 and the only api element, and every member is tried.
TEST_F(FsaTwoOps, ForceOkayOfATwoLevelDrive) {
  struct Case {
    std::map<unsigned, unsigned> refused;  // member container -> controller's answer
    std::vector<uint32_t> enabled;         // members the controller was asked to re-enable
  } cases[] = {
      {{{4, 0}}, {4}},          // 3 has no dead partition (405), 4 is refused
      {{{3, 0}, {4, 0}}, {3, 4}},  // both refused: one api element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled.size());
    fsaFinish();
    m_Sim.Shutdown();
    BootTwo([&](nlohmann::json& adapter) { DeadMembers(adapter, c.refused); });
    FsaLogicalDriveC* raid10 = Logical(5);
    ASSERT_NE(raid10, nullptr);
    ASSERT_EQ(raid10->secondaryRecords().size(), 2u);
    Addr addr;
    raid10->initAddr(addr);
    Model()->clear_fib_log();
    EXPECT_EQ(fsaxSetLogicalDriveState(addr, EnumLogicalDeviceState(2)).getReturn(), -5);
    EXPECT_EQ(Errors(), "<api method=\"FsaContainer(x, x, FSA_CO_RESTORE_CONTAINER, NULL)\" returnCode=\"404\"/>");
    std::vector<uint32_t> enabled;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.command == 500 && r.vm == 2 && r.subcommand == 120) enabled.push_back(r.params[0]);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_TRUE(LockFree());
  }
}

}  // namespace
