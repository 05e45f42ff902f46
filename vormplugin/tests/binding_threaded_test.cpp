// Commands of two threads reach the vendor library one at a time, a status
// whose low byte is 0 counts as success whatever its higher bits, and an
// adapter that answers only with the library's time-out holds no other
// caller for that time-out once it is known silent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "DWYVormLib.h"
#include "hwio/hwio.h"
#include "sim/vormlib_family.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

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
// caller on another thread (a host read) neither asks the silent adapter nor
// waits more than half a second for the library: a read it made before gets
// that answer again, counted as not answered; any other call fails as one
// without an answer and reaches no controller. Once the retry is out, the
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
  std::thread poll([&] {
    VormLibInterface::Patient own(api, 1);
    hwio::sleep_ms(10000);
    VormNotification n;
    EXPECT_NE(0, api.Poll(1, n));
  });
  ASSERT_TRUE(clock.wait_blocked(1));
  hwio::sleep_ms(10000);
  ASSERT_TRUE(clock.wait_blocked(1));
  const size_t retried = asked(1), healthyAsked = asked(0);
  EXPECT_EQ(2u, retried) << "its poll thread asks it again once the back-off has passed";

  // Host reads, on a thread the clock knows before time moves again.
  int silent = 0, again = -1, other = 0, change = 0;
  unsigned notAnswered = 0;
  int64_t silentMs = -1, healthyMs = -1;
  vormlib::ExtendedAdapterInfo kept;
  std::atomic<bool> read{false};
  std::thread host([&] {
    hwio::sleep_ms(1);
    int64_t t = hwio::steady_ms();
    silent = ask(1, info);
    silentMs = hwio::steady_ms() - t;
    t = hwio::steady_ms();
    const unsigned failures = VormLibInterface::Failures();
    again = ask(0, kept);
    uint8_t pci[19] = {};
    other = api.Command(VORM_GET_PCI_INFORMATION, 0, 0, 0, sizeof(pci), pci);
    change = api.Command(VORM_QUIET_BEEP, 0, 0, 0, 0, nullptr);
    notAnswered = VormLibInterface::Failures() - failures;
    healthyMs = hwio::steady_ms() - t;
    read = true;
  });
  ASSERT_TRUE(clock.wait_blocked(2));
  vztest::PassTime(clock, 2000);
  EXPECT_TRUE(read) << "a host read still waits for the silent adapter's retry";
  vztest::PassTime(clock, 10000);
  host.join();
  EXPECT_NE(0, silent);
  EXPECT_EQ(0, silentMs) << "a call of the silent adapter fails at once";
  EXPECT_EQ(retried, asked(1)) << "only its poll thread asks the silent adapter";
  EXPECT_LE(healthyMs, 600) << "host reads waited for the silent adapter's retry";
  EXPECT_EQ(0, again) << "a read answered before";
  EXPECT_EQ(0, memcmp(&kept, &before, sizeof(kept)));
  EXPECT_EQ(VormLibInterface::kLibraryHeld, other) << "a read never answered";
  EXPECT_EQ(VormLibInterface::kLibraryHeld, change);
  EXPECT_EQ(3u, notAnswered);
  EXPECT_EQ(healthyAsked, asked(0)) << "a call reached the library while the retry was in it";

  poll.join();
  EXPECT_EQ(0, ask(0, info)) << "the retry is out";
  EXPECT_EQ(healthyAsked + 1, asked(0));
  EXPECT_EQ(1, Model().max_concurrent());
}

}  // namespace
