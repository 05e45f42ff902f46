// A controller whose requests fail only after the driver's time-out, through
// the real library in stepped time. A program of its own: the library stays
// loaded once a request was left with the driver, so no later case could
// load it afresh.
#include <cstring>

#include "hwio/hwio.h"
#include "qs9sim_fixture.h"

namespace qs9test {
namespace {

using Silence = Qs9Sim;

// A controller whose requests fail only after the driver's time-out: its
// caller has the failure without waiting that long, the controller's later
// requests fail at once without reaching the driver until its back-off has
// passed, the other controller is answered all along without a request to
// the silent one, and once the silent one answers again it is read.
TEST_F(Silence, ControllerFailingOnlyAfterItsTimeOutIsLeftAloneForItsBackOff) {
  Boot(standard_section(2));
  uint32_t selector = 0;
  void* h = &selector;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  simqs9::Qs9Model::AdapterFault dead;
  dead.adapter = 1;
  dead.persistent = true;
  dead.delay_ms = 30000;
  model().add_fault(dead);
  ASSERT_EQ(api.raSelectAdapter(1), reSOK);
  raeHardwareType type = reUnknownType;
  EXPECT_NE(api.raGetHardwareType(1, &type), reSOK);
  const unsigned long asked = model().adapter_requests(1);
  ULONG dimm = 0;
  rasControllerInfo ci;
  BOOL present = 0;
  EXPECT_NE(api.raGetDimmSize(1, &dimm), reSOK);
  EXPECT_NE(api.raCheckBatteryPack(1, &present), reSOK);
  // What was read before is kept.
  EXPECT_EQ(api.raGetControllerInfo(1, &ci), reSOK);
  EXPECT_EQ(ci.NumberChannels, 4u);
  EXPECT_NE(api.raGetHardwareType(1, &type), reSOK);
  EXPECT_EQ(model().adapter_requests(1), asked) << "the silent controller was asked again";

  ASSERT_EQ(api.raSelectAdapter(0), reSOK);
  int n = 0, ids[8] = {};
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(api.raGetControllerInfo(0, &ci), reSOK);
  EXPECT_EQ(api.raGetHardwareType(0, &type), reSOK);
  EXPECT_EQ(model().adapter_requests(1), asked) << "the other controller's calls asked the silent one";

  // The request left with the driver fails at its time-out, which silences
  // the controller from then on; then the back-off passes.
  model().clear_faults();
  hwio::sleep_ms(31000);
  hwio::sleep_ms(29000);
  ASSERT_EQ(api.raSelectAdapter(1), reSOK);
  type = reUnknownType;
  EXPECT_EQ(api.raGetHardwareType(1, &type), reSOK);
  EXPECT_EQ(type, reHarnwickQS9);
  EXPECT_EQ(api.raGetDimmSize(1, &dimm), reSOK);
}

// A controller dead from the start: the library's start (loading it, then
// the plug-in's first calls) waits for it no longer than for any silent
// controller, the healthy one is read in full, and the dead one is asked
// once. Once it answers again it is read.
TEST_F(Silence, StartWithOneControllerDeadDoesNotWaitItsTimeOut) {
  constexpr int64_t kTimeOutMs = 10000;
  json section = standard_section(2);
  section["faults"] = json::array({{{"adapter", 1}, {"errno", "EIO"}, {"persistent", true}, {"delay_ms", kTimeOutMs}}});
  Boot(section, false);
  const int64_t t0 = hwio::steady_ms();
  api.load();
  ASSERT_EQ(api.raStartReads(1), reSOK);
  void* h = nullptr;
  ASSERT_EQ(api.raInitialize(&h), reSOK);
  int n = 0, ids[8] = {};
  EXPECT_EQ(api.raGetNumberOfAdapters(&n), reSOK);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(api.raEnumerateAllArrays(&n, ids), reSOK);
  EXPECT_EQ(n, 3);
  rasControllerInfo ci;
  EXPECT_EQ(api.raGetControllerInfo(0, &ci), reSOK);
  raeHardwareType type = reUnknownType;
  EXPECT_EQ(api.raGetHardwareType(0, &type), reSOK);
  ASSERT_EQ(api.raSelectAdapter(1), reSOK);
  EXPECT_NE(api.raGetHardwareType(1, &type), reSOK);
  EXPECT_NE(api.raGetControllerInfo(1, &ci), reSOK);
  ASSERT_EQ(api.raStartReads(0), reSOK);
  EXPECT_LT(hwio::steady_ms() - t0, 1000) << "the start waited for the dead controller";
  EXPECT_EQ(model().adapter_requests(1), 1u) << "the dead controller was asked again";

  // The request left with the driver fails at its time-out; then the
  // back-off passes.
  model().clear_faults();
  hwio::sleep_ms(kTimeOutMs + 1000);
  hwio::sleep_ms(60000 - kTimeOutMs - 1000);
  std::memset(&ci, 0, sizeof ci);
  EXPECT_EQ(api.raGetControllerInfo(1, &ci), reSOK);
  EXPECT_EQ(ci.NumberChannels, 4u);
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  EXPECT_EQ(n, 8);
}

}  // namespace
}  // namespace qs9test
