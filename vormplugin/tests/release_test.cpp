// A release while an adapter's poll thread is inside a vendor call that ends
// only with the library's time-out: the release waits a second at most, and
// the thread left behind ends on its own in a library that stays loaded.
// A program of its own: the plug-in stays loaded in it for good.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "hwio/hwio.h"
#include "vormplugin_fixture.h"

namespace vormtest {
namespace {

// Threads of this process that carry a poll thread's name.
int PollThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name.rfind("DWYVormLib::Pol", 0) == 0;
    }
    closedir(d);
  }
  return n;
}

TEST_F(VormPlugin, AReleaseDoesNotWaitForAPollThreadInADeadAdaptersCall) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  Start(json::parse(in)["families"]["vormlib"]);
  sim::Clock& clock = m_Sim.Clock();
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
  ASSERT_EQ(3, info.AdapterCount);
  ASSERT_TRUE(clock.wait_blocked(3));
  ASSERT_EQ(3, PollThreads());

  // From now on adapter 1 answers only with the library's time-out; its poll
  // thread meets that at its next poll, and waits inside the library.
  simvormlib::VormFault dead;
  dead.adapter = 1;
  dead.persistent = true;
  dead.delay_ms = 10000;
  Model().add_fault(dead);
  clock.advance_ms(10000);
  ASSERT_TRUE(clock.wait_blocked(3));
  size_t asked = 0;
  for (const simvormlib::VormRequest& r : Model().log()) asked += r.adapter == 1;
  ASSERT_GT(asked, 0u);

  // The host's thread, started through the seam so that time waits for it.
  struct Release {
    ReleaseFn* release;
    QUORPLUGIN::IQUORAPI** plugin;
    std::atomic<bool> done{false};
    int64_t took = -1;
  } r{m_Release, &m_Plugin};
  pthread_t release;
  ASSERT_EQ(0, hwio::thread_create(
                   &release, nullptr,
                   [](void* p) -> void* {
                     auto* r = static_cast<Release*>(p);
                     const int64_t start = hwio::steady_ms();
                     r->release(r->plugin);
                     r->took = hwio::steady_ms() - start;
                     r->done = true;
                     return nullptr;
                   },
                   &r));
  vztest::PassTime(clock, 2000);
  EXPECT_TRUE(r.done) << "the release waits for the dead adapter's call";
  vztest::PassTime(clock, 10000);
  pthread_join(release, nullptr);
  EXPECT_LE(r.took, 1000);
  EXPECT_EQ(nullptr, m_Plugin);

  // The host unloads the plug-in; it stays, for the thread left in it, which
  // then comes back and ends.
  m_Lib.Close();
  void* still = dlopen((vztest::LibDir() + "/libDWYVormLib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, still);
  if (still) dlclose(still);
  vztest::PassTime(clock, 20000);
  EXPECT_EQ(0u, clock.blocked());
  for (int i = 0; i < 200 && PollThreads() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, PollThreads()) << "the poll thread left behind has not ended";
}

}  // namespace
}  // namespace vormtest
