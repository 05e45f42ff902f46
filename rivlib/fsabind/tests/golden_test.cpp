// The event and task texts the C layer writes for the two-controller
// scenario's first controller, in stepped time so that their dates and
// progress are the same every run, against their golden texts (which the
// object-model and front tests read); VZ_UPDATE_GOLDEN=1 writes them instead.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaRivlibC.h"
#include "rivfsax/fsax.h"
#include "vztest/simulation.h"

namespace {

class FsaTwoTexts : public vztest::SimTest {
 protected:
  void TearDown() override {
    if (m_Booted) Library([] { fsaFinish(); });
    vztest::SimTest::TearDown();
  }
  void Boot() {
    std::ifstream in(FSA_TWO_SCENARIO);
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::parse(in)));
    m_Sim.Clock().drive_from_this_thread();
    m_Booted = true;
  }
  // Calls into the library on a thread of its own while this one drives the
  // clock: time moves only once every thread (the library's event threads
  // too) waits on it, so the library's short polling pauses take the same
  // simulated time every run.
  void Library(const std::function<void()>& calls) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread caller([&] {
      m_Sim.Clock().sleep_ms(1);  // the clock knows the thread from here on
      calls();
      std::lock_guard<std::mutex> g(mu);
      done = true;
      m_Sim.Clock().notify(cv);
    });
    {
      std::unique_lock<std::mutex> lk(mu);
      while (!done) m_Sim.Clock().wait_until(cv, lk, -1);
    }
    caller.join();
  }
  // The text against its golden file, or written to it when asked.
  static void Golden(const std::string& file, const std::string& text) {
    if (std::getenv("VZ_UPDATE_GOLDEN") != nullptr) std::ofstream(file) << text;
    std::ifstream in(file);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expected) << file;
  }
  bool m_Booted = false;
};

TEST_F(FsaTwoTexts, GoldenEventAndTaskTexts) {
  Boot();
  std::string events, tasks;
  int eventsRc = -1, tasksRc = -1;
  Library([&] {
    std::vector<char> buffer(1 << 20, 0);
    unsigned long length = buffer.size();
    if (fsaxGetSystemConfig(buffer.data(), length).getReturn() != 0) return;
    // The first read waits for the controller's queued events.
    length = buffer.size();
    eventsRc = fsaxGetEvents(Addr(0), 0, buffer.data(), length).getReturn();
    events.assign(buffer.data(), length);
    length = buffer.size();
    tasksRc = fsaxGetTasks(Addr(0), buffer.data(), length).getReturn();
    tasks.assign(buffer.data(), length);
  });
  ASSERT_EQ(eventsRc, 0);
  ASSERT_EQ(tasksRc, 0);
  Golden(FSA_TWO_EVENTS, events);
  Golden(FSA_TWO_TASKS, tasks);
}

}  // namespace
