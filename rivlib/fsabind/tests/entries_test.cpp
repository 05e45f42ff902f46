// The library's entries over the simulated FSA controllers: the root made on
// demand, the configuration XML, controller take-over across rebuilds, the
// name table, and fsaexec as people run it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaRivlibC.h"
#include "fsa/adapter.h"
#include "rivfsax/fsax.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"
#include "vztest/tempdir.h"

namespace {

// The quiet one-controller FSA scenario: no tasks and no queued events, so
// the checks below see only what they ask for.
nlohmann::json FsaOnlyScenario() {
  std::ifstream in(FSA_ONE_SCENARIO);
  nlohmann::json scenario = nlohmann::json::parse(in);
  // The right side copies the "fsa" section into a new one-key object before the assignment drops
  // the old "families", so any other family in the scenario file is gone and the rest of the
  // scenario stays as read.
  scenario["families"] = nlohmann::json{{"fsa", scenario["families"]["fsa"]}};
  return scenario;
}

// Compared as an exact prefix at position 0, both for the library's text and for what fsaexec
// prints. A change to the attributes, their order or the version therefore fails both tests.
const char* const kRootLine = "<Rivlib typeName=\"FsaRivlib\" attachmentType=\"none\" version=\"1.95-2\">";

class FsaEntries : public vztest::SimTest {
 protected:
  // The root is a process-wide global, so it has to end here or the next test would start with
  // one. It ends before the base class tears down, while the simulated devices its controllers
  // hold open still exist.
  void TearDown() override {
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  // Live time: closing a controller waits for its event thread's poll.
  static sim::Options Live() {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    return o;
  }
  // A failed ASSERT_TRUE returns only from this helper; the calling test goes on to its next
  // statement.
  void BootQuiet() { ASSERT_TRUE(m_Sim.Boot(FsaOnlyScenario(), Live())); }
  // Returns the text and, if asked, the code. The buffer starts zeroed, so a call that fails
  // without writing yields an empty string rather than stray bytes.
  std::string Config(Ret* out = nullptr) {
    std::vector<char> buffer(1 << 20, 0);
    const Ret r = fsaxGetSystemConfig(buffer.data(), buffer.size());
    if (out != nullptr) *out = r;
    return std::string(buffer.data());
  }
  // Looks only at the direct children of the system node, and the type-name check is what permits
  // the static_cast. The pointer is borrowed from the tree: a rebuild replaces the node, so fetch
  // it again afterwards. Null means no root, no system or no controller.
  FsaAdapterC* FirstController() {
    if (gpRivlib == nullptr || gpRivlib->getSystem() == nullptr) return nullptr;
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) return static_cast<FsaAdapterC*>(c);
    return nullptr;
  }
};

TEST_F(FsaEntries, EntriesBeforeARootAnswerMinus11) {
  BootQuiet();
  ASSERT_EQ(gpRivlib, nullptr);
  EXPECT_EQ(fsaxSyncRescan(Addr(0)).getReturn(), -11);
  EXPECT_EQ(fsaxDeleteArray(Addr(0)).getReturn(), -11);
  EXPECT_EQ(fsaxUpgradeControllerFirmware2(Addr(0), "x").getReturn(), -11);
  char buffer[1000];
  // The length goes in by reference. The refused call must leave it at 1000, as checked below, and
  // must report no API code beside the -11.
  unsigned long length = sizeof buffer;
  const Ret r = fsaxGetEvents(Addr(0), 1, buffer, length);
  EXPECT_EQ(r.getReturn(), -11);
  EXPECT_EQ(r.getAPIReturn(), 0);
  EXPECT_EQ(length, sizeof buffer);
  // 63 bytes is too small, and the answer is -14 although there is no root either: the size check
  // comes before the root check.
  length = 63;
  EXPECT_EQ(fsaxGetTasks(Addr(0), buffer, length).getReturn(), -14);
  EXPECT_EQ(length, 63u);
  EXPECT_EQ(gpRivlib, nullptr);
  fsaFinish();  // nothing to finish
  EXPECT_EQ(gpRivlib, nullptr);
}

TEST_F(FsaEntries, SmallConfigBufferIsRefusedUntouched) {
  BootQuiet();
  char buffer[64];
  std::memset(buffer, 'q', sizeof buffer);
  EXPECT_EQ(fsaxGetSystemConfig(buffer, 63).getReturn(), -14);
  EXPECT_EQ(fsaxGetCachedSystemConfig(nullptr, 4096).getReturn(), -14);
  EXPECT_EQ(buffer[0], 'q');
  // Still no root, so a bad buffer is turned away before the creating entry does any work.
  EXPECT_EQ(gpRivlib, nullptr);
  // 64 bytes pass the check; the text does not fit.
  EXPECT_EQ(fsaxGetSystemConfig(buffer, 64).getReturn(), -14);
  // Both refusals answer -14; only the root tells them apart. With 64 bytes the call got as far as
  // building the tree before the text proved too long.
  EXPECT_NE(gpRivlib, nullptr);
}

TEST_F(FsaEntries, ConfigurationOfTheQuietController) {
  BootQuiet();
  Ret r;
  const std::string xml = Config(&r);
  ASSERT_EQ(r.getReturn(), 0) << xml;
  EXPECT_EQ(xml.compare(0, std::strlen(kRootLine), kRootLine), 0) << xml.substr(0, 200);
  EXPECT_NE(xml.find("<System"), std::string::npos);
  EXPECT_NE(xml.find("typeName=\"FsaController\""), std::string::npos);
  ASSERT_NE(FirstController(), nullptr);
  char serial[32];
  // The XML carries the serial in lower-case hex without padding, so 255 would read "ff". The
  // value comes from the live node, which keeps the test independent of the scenario's number.
  std::snprintf(serial, sizeof serial, "serialNumber=\"%x\"", FirstController()->getSerialNumber());
  EXPECT_NE(xml.find(serial), std::string::npos);
  EXPECT_NE(xml.find("controllerStatus=\"0\""), std::string::npos);
  EXPECT_NE(xml.find("typeName=\"FsaLogicalDrive\""), std::string::npos);
  EXPECT_NE(xml.find("fsaFirmwareBuildNum=\"15583\""), std::string::npos);
  EXPECT_NE(xml.find("</Rivlib>"), std::string::npos);

  // Preset to a wrong value, so the check passes only if the entry really writes the 1.
  unsigned long count = 99;
  EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 1u);

  // The controller's operations are registered under their names.
  std::vector<char> out(1 << 16, 0), err(4096, 0);
  // Both lengths are passed by address and start as the capacities of their buffers.
  unsigned long outLength = out.size(), errLength = err.size();
  char command[] = "<exec method=\"enumMethods\" adapterID=\"0\"/>";
  fsaExecute(command, std::strlen(command), nullptr, 0, out.data(), &outLength, err.data(), &errLength);
  for (const char* name : {"buildConfig", "getEvents", "syncRescan", "pauseResumeIO"})
    EXPECT_NE(std::string(out.data()).find(name), std::string::npos) << name << ": " << out.data();
  // A registered operation that the FSA build does not carry out answers
  // "not supported".
  EXPECT_EQ(fsaxDeleteAllArrays(Addr(0)).getReturn(), -1);
  // With a root present, an address that matches no controller gives -12, distinct from the -11
  // for a missing root.
  EXPECT_EQ(fsaxSyncRescan(Addr(7)).getReturn(), -12);
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa", at 0 and 1.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(FsaEntries, DrivesChunksAndSparesOfTheQuietController) {
  BootQuiet();
  Ret r;
  const std::string xml = Config(&r);
  ASSERT_EQ(r.getReturn(), 0);
  EXPECT_EQ(CountOf(xml, "<HardDrive typeName=\"HardDrive\" attachmentType=\"FsaPhysicalDeviceAttach\""), 4u) << xml;
  EXPECT_EQ(CountOf(xml, "vendor=\"VZSIM\""), 6u);  // the controller, its four drives and its enclosure
  EXPECT_EQ(CountOf(xml, "model=\"SAS300FSA\""), 2u);
  // The RAID-5 over three drives and the mirror over two: one data chunk on
  // each member (listed under its drive and under the logical drive), the
  // RAID-5's parity one chunk's worth.
  EXPECT_EQ(CountOf(xml, "HardDriveDataChunk"), 10u);
  EXPECT_NE(xml.find("paritySpace=\"1000000\""), std::string::npos);
  EXPECT_NE(xml.find("raidLevel=\"5\""), std::string::npos);
  // Searches the whole text, so no element at all may print a zero parity space, the mirror
  // included.
  EXPECT_EQ(xml.find("paritySpace=\"0\""), std::string::npos);
  // The fourth drive is the global spare.
  EXPECT_EQ(CountOf(xml, "spareType=\"1\""), 1u);
  // Every drive has its reserved chunk at 0.
  EXPECT_GE(CountOf(xml, "startBlock=\"0\" numBlocks=\"128\""), 4u);
}

TEST_F(FsaEntries, RebuildTakesTheOpenControllerOver) {
  BootQuiet();
  Ret r;
  Config(&r);
  ASSERT_EQ(r.getReturn(), 0);
  FsaAdapterC* first = FirstController();
  ASSERT_NE(first, nullptr);
  void* handle = first->getFsaHandle();
  ASSERT_NE(handle, nullptr);
  // Asking also clears the flag: the true answer here uses it up, which is why the node made by
  // the rebuild must answer false.
  EXPECT_TRUE(first->takeFirstPoll());
  // The rebuild opens nothing more and the old node closes nothing.
  const size_t open = m_Sim.System().open_device_fds();
  ASSERT_GT(open, 0u);
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_EQ(m_Sim.System().open_device_fds(), open);
  FsaAdapterC* second = FirstController();
  ASSERT_NE(second, nullptr);
  // The old pointer is only compared, not followed, because the rebuild has replaced its node.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->getFsaHandle(), handle);
  EXPECT_FALSE(second->takeFirstPoll());  // the flag moved with the handles
  const std::string again = Config(&r);
  EXPECT_EQ(r.getReturn(), 0);
  // The controller is looked up afresh, so the check holds whether or not reading the
  // configuration replaced the node again.
  EXPECT_EQ(FirstController()->getFsaHandle(), handle);
}

TEST_F(FsaEntries, NoControllerGivesAnEmptySystem) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object(), Live()));
  Ret r;
  const std::string xml = Config(&r);
  ASSERT_EQ(r.getReturn(), 0) << xml;
  EXPECT_EQ(xml.find("Controller"), std::string::npos);
  EXPECT_NE(xml.find("<System"), std::string::npos);
  // The enumeration itself fails when there is no controller at all.
  unsigned long count = 5;
  // Unlike the configuration call, which succeeds with an empty system, the count fails here, and
  // it still overwrites the 5 with 0.
  EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), -5);
  EXPECT_EQ(count, 0u);
}

TEST_F(FsaEntries, FinishEndsTheRootOnce) {
  BootQuiet();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  ASSERT_NE(gpRivlib, nullptr);
  fsaFinish();
  EXPECT_EQ(gpRivlib, nullptr);
  EXPECT_EQ(m_Sim.System().open_device_fds(), 0u);  // the API unloaded with the root
  // A second finish unloads nothing: a handle opened since stays open.
  void* handle = nullptr;
  void* partner = nullptr;
  // This handle is opened directly through the adapter API, outside any root, so no root owns it
  // and the test has to close it itself.
  const FSA_STATUS opened =
      FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_READ_ONLY, 1, nullptr, nullptr, &handle, &partner);
  // Either status is accepted as an open; the descriptor count below confirms that a device is
  // held.
  ASSERT_TRUE(opened == 1 || opened == 418) << opened;
  const size_t open = m_Sim.System().open_device_fds();
  EXPECT_GT(open, 0u);
  fsaFinish();
  EXPECT_EQ(gpRivlib, nullptr);
  EXPECT_EQ(m_Sim.System().open_device_fds(), open);
  EXPECT_EQ(FsaCloseAdapter(handle), 1);
  // After a finish the entries answer as they did before the first root.
  EXPECT_EQ(fsaxSyncRescan(Addr(0)).getReturn(), -11);
  // A later creating entry starts a new root.
  unsigned long count = 0;
  EXPECT_EQ(fsaxGetControllerCount(count).getReturn(), 0);
  EXPECT_EQ(count, 1u);
}

TEST_F(FsaEntries, XmlCommandsBuildAndReadTheTree) {
  BootQuiet();
  auto run = [](const char* command, std::string& result) {
    // Copies the command into writable memory with its terminator, while the length passed on
    // leaves the terminator out: "<a/>" takes 5 bytes and is passed as 4.
    std::vector<char> cmd(command, command + std::strlen(command) + 1);
    std::vector<char> out(1 << 20, 0), err(4096, 0);
    unsigned long outLength = out.size(), errLength = err.size();
    const int rc =
        fsaExecute(cmd.data(), std::strlen(command), nullptr, 0, out.data(), &outLength, err.data(), &errLength);
    result.assign(out.data());
    return rc;
  };
  std::string result;
  EXPECT_EQ(run("<exec method=\"buildConfig\"/>", result), 0);
  EXPECT_EQ(run("<exec method=\"getObjectTree\"/>", result), 0);
  EXPECT_NE(result.find("FsaController"), std::string::npos) << result.substr(0, 300);
  // Two different failures: well-formed XML naming an unknown method, then XML that breaks off in
  // the middle of a tag.
  EXPECT_NE(run("<exec method=\"noSuchMethod\"/>", result), 0);
  EXPECT_NE(run("<exec method=", result), 0);
}

TEST_F(FsaEntries, NameTable) {
  EXPECT_EQ(fsaxGetFnAddr("fsaxSyncRescan"), reinterpret_cast<void*>(&fsaxSyncRescan));
  EXPECT_EQ(fsaxGetFnAddr("fsaxBuildSystemConfig"), reinterpret_cast<void*>(&fsaxBuildSystemConfig));
  EXPECT_EQ(fsaxGetFnAddr("fsaxStartControllerDiagnostic"), reinterpret_cast<void*>(&fsaxStartControllerDiagnostic));
  // The lookup is exact. Wrong case, a trailing space and an empty name all miss, and so does
  // fsaExecute, a real function that the table does not list.
  for (const char* bad : {"fsaxsyncrescan", "fsaxSyncRescan ", "", "fsaExecute"})
    EXPECT_EQ(fsaxGetFnAddr(bad), nullptr);
  EXPECT_EQ(fsaxGetFnAddr(nullptr), nullptr);
}

TEST_F(FsaEntries, EntriesOnThreadsDuringRebuilds) {
  BootQuiet();
  // The threads count failures here instead of using test assertions, and the main thread checks
  // the total once they are done.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // No root exists yet, so the three threads also compete to create it. Each makes 5 calls: thread
  // 0 rebuilds, thread 1 reads the XML and thread 2 counts. The index is captured by value because
  // the loop changes it.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 5; ++i) {
        if (t == 0) {
          if (fsaxBuildSystemConfig().getReturn() != 0) ++failures;
        } else if (t == 1) {
          std::vector<char> buffer(1 << 18, 0);
          if (fsaxGetSystemConfig(buffer.data(), buffer.size()).getReturn() != 0) ++failures;
        } else {
          unsigned long count = 0;
          // The count must be 1 on every call, so a rebuild in progress may not show through as an
          // empty or half-made system.
          if (fsaxGetControllerCount(count).getReturn() != 0 || count != 1) ++failures;
        }
      }
    });
  // Joining comes before the total is read and before TearDown ends the root under the threads.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Uses no fixture: each run is a separate process that loads the scenario itself, so the file in
// the temporary directory has to outlast the runs.
TEST(FsaExec, RunsCommandsAndPrintsTheConfiguration) {
  const std::string program = vztest::TestsDir() + "/fsaexec";
  vztest::TempDir dir("fsaexec");
  const std::string scenario = dir.Write("fsa.json", FsaOnlyScenario().dump());
  vztest::RunResult r = vztest::Run(program, {"--simulate", scenario, "--config"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_EQ(r.out.compare(0, std::strlen(kRootLine), kRootLine), 0) << r.out.substr(0, 200);
  // Both commands run in one process, so the second can read the tree that the first built.
  r = vztest::Run(program, {"--simulate", scenario, "<exec method=\"buildConfig\"/>", "--then",
                            "<exec method=\"getObjectTree\"/>"});
  ASSERT_TRUE(r.Exited(0)) << r;
  EXPECT_NE(r.out.find("code: 0"), std::string::npos) << r;
  EXPECT_NE(r.out.find("FsaController"), std::string::npos) << r;
  // Running without arguments exits with 2 and an unreadable scenario with 3, so a caller can tell
  // the two apart.
  r = vztest::Run(program, {});
  EXPECT_TRUE(r.Exited(2)) << r;
  r = vztest::Run(program, {"--simulate", "/no/such/scenario.json", "--config"});
  EXPECT_TRUE(r.Exited(3)) << r;
}

}  // namespace
