// A release while an adapter's poll thread is inside a vendor call that ends
// only with the library's time-out: the release waits a second at most, the
// thread left behind ends on its own in a library that stays loaded, and a
// new object's start waits for it.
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
  ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  ASSERT_EQ(3, PollThreads());

  // From now on adapter 1 answers only with the library's time-out; its poll
  // thread meets that at its next poll, and waits inside the library.
  simvormlib::VormFault dead;
  dead.adapter = 1;
  dead.persistent = true;
  dead.delay_ms = 10000;
  Model().add_fault(dead);
  clock.advance_ms(10000);
  ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  size_t asked = 0;
  for (const simvormlib::VormRequest& r : Model().log()) asked += r.adapter == 1;
  ASSERT_GT(asked, 0u);

  // The host stops the plug-in, as the wrapper does before it releases it:
  // the other poll threads stop waiting for the library.
  auto* stop = reinterpret_cast<void (*)(QUORPLUGIN::IQUORAPI**)>(m_Lib.Symbol("stopInterface"));
  ASSERT_NE(nullptr, stop);
  stop(&m_Plugin);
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
  if (!r.done) vztest::PassTime(clock, 10000);
  pthread_join(release, nullptr);
  EXPECT_LE(r.took, 1000);
  EXPECT_EQ(nullptr, m_Plugin);

  // The host unloads the plug-in; it stays, for the thread left in it.
  m_Lib.Close();
  void* still = dlopen((vztest::LibDir() + "/libDWYVormLib.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, still);
  if (still) dlclose(still);
  for (int i = 0; i < 200 && PollThreads() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, PollThreads()) << "the poll threads are joined; the call left behind is its line's";

  // A new object's start enters the library only once that thread has come
  // back from its call (at 10 s), never beside it.
  Model().clear_faults();
  ASSERT_TRUE(m_Lib.Open(vztest::LibDir() + "/libDWYVormLib.so",
                         {vztest::Bind("createInterface", m_Create), vztest::Bind("releaseInterface", m_Release)}));
  ASSERT_EQ(0, m_Create(&m_Plugin));
  auto inits = [this] {
    size_t n = 0;
    for (const simvormlib::VormRequest& q : Model().log()) n += q.entry == "InitVormLib";
    return n;
  };
  const size_t initsBefore = inits();
  struct Start {
    QUORPLUGIN::IQUORAPI* plugin;
    std::atomic<bool> done{false};
    int result = -1;
  } s{m_Plugin};
  pthread_t start;
  ASSERT_EQ(0, hwio::thread_create(
                   &start, nullptr,
                   [](void* p) -> void* {
                     auto* s = static_cast<Start*>(p);
                     QUORPLUGIN::CProviderInfo info;
                     s->result = s->plugin->ProviderGetInfo(info);
                     s->done = true;
                     return nullptr;
                   },
                   &s));
  vztest::PassTime(clock, 2000);
  EXPECT_FALSE(s.done) << "the start went on beside the call left behind";
  EXPECT_EQ(initsBefore, inits());
  vztest::PassTime(clock, 8000);
  pthread_join(start, nullptr);
  EXPECT_EQ(0, s.result);
  EXPECT_EQ(initsBefore + 1, inits());
  EXPECT_EQ(1, Model().max_concurrent());
  ASSERT_TRUE(clock.wait_blocked(kPollAndLineThreads));
  for (int i = 0; i < 200 && PollThreads() != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(3, PollThreads()) << "the new object's, and the one left behind has ended";

  m_Release(&m_Plugin);
  EXPECT_EQ(0u, clock.blocked());
  EXPECT_EQ(0, PollThreads());
}

}  // namespace
}  // namespace vormtest
