// Commands of two threads reach the vendor library one at a time, and a
// status whose low byte is 0 counts as success whatever its higher bits.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "DWYVormLib.h"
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

}  // namespace
