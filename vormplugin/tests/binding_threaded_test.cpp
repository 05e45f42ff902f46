// Commands of two threads reach the vendor library one at a time, a status
// whose low byte is 0 counts as success whatever its higher bits, and an
// adapter that answers only with the library's time-out holds no other
// caller for that time-out once it is known silent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "sim/vormlib_family.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// A thread started through the seam: the stepped clock counts it as running
// from its start until it first waits, so time never moves under a call it
// is about to make.
class ClockThread {
 public:
  explicit ClockThread(std::function<void()> body) : m_Body(std::move(body)) {
    m_Started = hwio::thread_create(&m_Thread, nullptr, &Run, this) == 0;
    EXPECT_TRUE(m_Started);
  }
  ~ClockThread() { join(); }
  void join() {
    if (m_Started) pthread_join(m_Thread, nullptr);
    m_Started = false;
  }

 private:
  static void* Run(void* self) {
    static_cast<ClockThread*>(self)->m_Body();
    return nullptr;
  }
  std::function<void()> m_Body;
  pthread_t m_Thread{};
  bool m_Started = false;
};

class VormBinding : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"families", {{"vormlib", {{"adapters", {json::object(), json::object()}}}}}}}));
    m_Plugin = std::make_unique<NAMESPACE_DWYVormLib::IQUORAPI_IMPL>();
    ASSERT_EQ(0, m_Plugin->Library().Initialize());
  }
  void TearDown() override {
    m_Plugin.reset();
    SimTest::TearDown();
  }
  simvormlib::VormModel& Model() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }
  std::unique_ptr<NAMESPACE_DWYVormLib::IQUORAPI_IMPL> m_Plugin;
};

TEST_F(VormBinding, TwoThreadsOneAtATime) {
  Model().set_slow(true);
  auto work = [this](int adapter) {
    for (int i = 0; i < 50; ++i) {
      vormlib::ExtendedAdapterInfo info;
      EXPECT_EQ(0, m_Plugin->Library().Command(VORM_GET_EXTENDED_ADAPTER_INFO, adapter, 0, 0, sizeof(info), &info));
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(100u, Model().log().size());
  EXPECT_EQ(1, Model().max_concurrent());
}

TEST_F(VormBinding, StatusIsTheLowByte) {
  simvormlib::VormFault f;
  f.code = VORM_GET_EXTENDED_ADAPTER_INFO;
  f.status = 0x1200;
  f.persistent = true;
  Model().add_fault(f);
  vormlib::ExtendedAdapterInfo info;
  EXPECT_EQ(0, m_Plugin->Library().Command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
  f.status = 0x1207;
  Model().clear_faults();
  Model().add_fault(f);
  EXPECT_EQ(7, m_Plugin->Library().Command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
}

// In stepped time. Adapter 1 fails every call only after the library's
// time-out of ten seconds; once a call met it, its own poll thread alone asks
// it again after the back-off. While that retry is inside the library, a
// caller on another thread neither asks the silent adapter nor enters the
// library beside the retry: a host read waits no longer than its patience,
// and gets the answer it had before (counted as not answered) or none; a
// change waits for the library and is answered. Once the retry is out, the
// other adapter answers.
TEST_F(VormBinding, ASilentAdaptersRetryHoldsNoOtherCaller) {
  using NAMESPACE_DWYVormLib::VormLibInterface;
  simvormlib::VormFault dead;
  dead.adapter = 1;
  dead.persistent = true;
  dead.delay_ms = 10000;
  Model().add_fault(dead);
  VormLibInterface& api = m_Plugin->Library();
  sim::Clock& clock = m_Sim.Clock();
  auto asked = [this](int adapter) {
    size_t n = 0;
    for (const simvormlib::VormRequest& r : Model().log()) n += r.adapter == adapter;
    return n;
  };
  auto ask = [&api](int adapter, vormlib::ExtendedAdapterInfo& info) {
    memset(&info, 0, sizeof(info));
    return api.Command(VORM_GET_EXTENDED_ADAPTER_INFO, adapter, 0, 0, sizeof(info), &info);
  };

  vormlib::ExtendedAdapterInfo before, info;
  ASSERT_EQ(0, ask(0, before));
  EXPECT_NE(0, ask(1, info)) << "the first call meets the time-out";
  // Adapter 1's poll thread: asleep until the back-off has passed.
  std::atomic<bool> retrying{false};
  ClockThread poll([&] {
    VormLibInterface::Patient own(api, 1);
    hwio::sleep_ms(10000);
    retrying = true;
    VormNotification n;
    EXPECT_NE(0, api.Poll(1, n));
  });
  // Time moves to the back-off's end, and the retry goes in.
  while (!retrying) {
    vztest::PassTime(clock, 1000);
  }
  for (int i = 0; i < 1000 && asked(1) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const size_t retried = asked(1), healthyAsked = asked(0);
  EXPECT_EQ(2u, retried) << "its poll thread asks it again once the back-off has passed";

  // Host reads, on threads the clock knows.
  int silent = 0, again = -1, other = 0, change = -1;
  unsigned notAnswered = 0;
  int64_t silentMs = -1, healthyMs = -1;
  vormlib::ExtendedAdapterInfo kept;
  std::atomic<bool> read{false}, changed{false};
  ClockThread host([&] {
    const reqline::Patience hostRead(NAMESPACE_DWYVormLib::kHostReadWaitMs);
    int64_t t = hwio::steady_ms();
    silent = ask(1, info);
    silentMs = hwio::steady_ms() - t;
    t = hwio::steady_ms();
    const unsigned failures = VormLibInterface::Failures();
    again = ask(0, kept);
    uint8_t pci[19] = {};
    other = api.Command(VORM_GET_PCI_INFORMATION, 0, 0, 0, sizeof(pci), pci);
    notAnswered = VormLibInterface::Failures() - failures;
    healthyMs = hwio::steady_ms() - t;
    read = true;
  });
  ClockThread host2([&] {
    change = api.Command(VORM_QUIET_BEEP, 0, 0, 0, 0, nullptr);
    changed = true;
  });
  for (int i = 0; i < 4 && !read; ++i) vztest::PassTime(clock, 500);
  EXPECT_TRUE(read) << "a host read still waits for the silent adapter's retry";
  EXPECT_FALSE(changed) << "a change went into the library beside the retry";
  EXPECT_EQ(healthyAsked, asked(0)) << "a call reached the library while the retry was in it";
  for (int i = 0; i < 20 && !changed; ++i) vztest::PassTime(clock, 1000);
  host.join();
  host2.join();
  EXPECT_NE(0, silent);
  EXPECT_EQ(0, silentMs) << "a call of the silent adapter fails at once";
  EXPECT_EQ(retried, asked(1)) << "only its poll thread asks the silent adapter";
  EXPECT_LE(healthyMs, 2 * NAMESPACE_DWYVormLib::kHostReadWaitMs) << "host reads waited for the retry";
  EXPECT_EQ(0, again) << "a read answered before";
  EXPECT_EQ(0, memcmp(&kept, &before, sizeof(kept)));
  EXPECT_EQ(VormLibInterface::kLibraryHeld, other) << "a read never answered";
  EXPECT_EQ(2u, notAnswered);
  EXPECT_EQ(0, change) << "a change is answered once the library is free";

  poll.join();
  EXPECT_EQ(0, ask(0, info)) << "the retry is out";
  EXPECT_EQ(1, Model().max_concurrent());
}

}  // namespace
