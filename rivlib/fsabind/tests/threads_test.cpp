// The entries called from several threads at once over the two-controller
// scenario: rebuilds, configuration texts, XML commands, events, tasks and
// finishes take turns under the binding's lock. The debug log exists and one
// drive fails its serial-number query, so the log and the process-wide
// do-not-query list are shared between the threads too.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaRivlibC.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"
#include "vztest/simulation.h"
#include "fsa_two_test.h"

namespace {

const char* const kThreadsRootLine = "<Rivlib typeName=\"FsaRivlib\"";

class FsaEntryThreads : public vztest::SimTest {
 protected:
  void TearDown() override {
    fsaFinish();
    vztest::SimTest::TearDown();
  }
};

TEST_F(FsaEntryThreads, EveryEntryKindOnThreadsOverTwoControllers) {
  std::ifstream in(FSA_TWO_SCENARIO);
  nlohmann::json scenario = nlohmann::json::parse(in);
  scenario["families"]["fsa"]["adapters"][1]["disks"][4]["vpd"] = "fail";
  sim::Options live;
  live.clock_mode = sim::Clock::Mode::Live;  // closing a controller waits for its event thread's poll
  ASSERT_TRUE(m_Sim.Boot(scenario, live));
  const int log = hwio::open("/var/log/stordbg.txt", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(log, 0);
  hwio::close(log);

  constexpr int kRounds = 3;
  std::atomic<int> failures{0};
  std::vector<std::string> unexpected[5];
  auto expect = [&](int thread, bool good, const std::string& what) {
    if (good) return;
    ++failures;
    unexpected[thread].push_back(what);
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const int r = fsaxBuildSystemConfig().getReturn();
      expect(0, r == 0, "build " + std::to_string(r));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::vector<char> buffer(1 << 20, 0);
      const int r = fsaxGetSystemConfig(buffer.data(), buffer.size()).getReturn();
      const std::string text(buffer.data());
      expect(1, r == 0 && text.compare(0, std::strlen(kThreadsRootLine), kThreadsRootLine) == 0 &&
                    text.find("</Rivlib>") != std::string::npos,
             "config " + std::to_string(r) + " " + text.substr(0, 80));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      char command[] = "<exec method=\"buildConfig\"/>";
      std::vector<char> out(1 << 16, 0), err(4096, 0);
      unsigned long outLength = out.size(), errLength = err.size();
      const int r =
          fsaExecute(command, std::strlen(command), nullptr, 0, out.data(), &outLength, err.data(), &errLength);
      expect(2, r == 0, "execute " + std::to_string(r));
    }
  });
  threads.emplace_back([&] {
    // Events and tasks need a root and a tree: before either (after a
    // finish) they answer -11 or -12. Events whose text outgrows the buffer
    // answer -14 and stay pending for the next call.
    const std::set<int> allowed{0, -11, -12, -14};
    for (int i = 0; i < 2 * kRounds; ++i) {
      std::vector<char> buffer(1 << 20, 0);
      unsigned long length = buffer.size();
      int r = fsaxGetEvents(Addr(i % 2), 1, buffer.data(), length).getReturn();
      expect(3, allowed.count(r) == 1, "events " + std::to_string(r));
      length = buffer.size();
      r = fsaxGetTasks(Addr(i % 2), buffer.data(), length).getReturn();
      expect(3, allowed.count(r) == 1, "tasks " + std::to_string(r));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2; ++i) {
      unsigned long count = 0;
      const int r = fsaxGetControllerCount(count).getReturn();
      expect(4, r == 0 && count == 2, "count " + std::to_string(r) + " " + std::to_string(count));
      fsaFinish();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::vector<std::string>& list : unexpected)
    for (const std::string& what : list) ADD_FAILURE() << what;

  // The threads' builds wrote the log, and the failing drive is still not
  // asked again by a build of its own.
  struct stat st {};
  ASSERT_EQ(hwio::stat("/var/log/stordbg.txt", &st), 0);
  EXPECT_GT(st.st_size, 0);
  std::vector<char> buffer(1 << 20, 0);
  ASSERT_EQ(fsaxGetSystemConfig(buffer.data(), buffer.size()).getReturn(), 0);
  const std::string xml(buffer.data());
  EXPECT_EQ(xml.find("serialNumber=\"FD0D0001\""), std::string::npos);
  EXPECT_NE(xml.find("serialNumber=\"FD0D0002\""), std::string::npos);
  fsatwo::ForgetInquiryFailures();
}

}  // namespace
