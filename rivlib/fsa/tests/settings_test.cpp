// Controller settings of a simulated controller through the API: boot
// parameters and NV slots, the alarm, the battery, copyback, the serial
// number, the panic switch and the host OS checks.
#include <cstring>

#include "fsa/ct_container.h"
#include "fsa/settings.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

// Each test boots a simulated controller from a JSON description, opens a handle and calls the
// settings API, then compares the returned status and record with the requests the model logged.
// Boot must come before Open, since the handle is opened on the booted controller. Some tests
// change option bits in the context behind the handle to get past a support check, or script a
// reply to force a failure or a special layout. State carries over from step to step inside a
// test, so the order of calls matters. The parameter set built here has three known parameters but
// two NV slots, so one parameter can be left without a slot.
json StParams() {
  return {{"common", json::array({{{"name", "BootDelay"}, {"id", 11}, {"value", 5}},
                                  {{"name", "ScanLuns"}, {"id", 12}, {"value", 1}}})},
          {"platform", json::array({{{"name", "FanSpeed"}, {"id", 40}, {"value", 3}}})},
          {"nv_slots", 2}};
}

class SettingsTest : public SvcOpenTest {};

TEST_F(SettingsTest, NvSlotsHoldOverridesOfKnownParameters) {
  Boot({{"settings", StParams()}});
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  unsigned value = 99, index = 0;
  ASSERT_EQ(FsaGetNormalBootParam(ctx, "FanSpeed", &value, &index), 1);
  EXPECT_EQ(value, 3u);
  // FanSpeed is first in the platform list, yet its index is 0x80, which is neither its position 0
  // nor its id 40.
  EXPECT_EQ(index, 0x80u);

  // An unknown name writes no slot.
  EXPECT_EQ(FsaSetNvParam(ctx, "NoSuchParam", 1), FSA_STATUS(312));
  EXPECT_EQ(Sent(79), 0u);
  EXPECT_EQ(FsaGetNvParam(ctx, "NoSuchParam", &value), FSA_STATUS(312));
  // The variable still held 3 from the read above, so a failed lookup clears the output.
  EXPECT_EQ(value, 0u);

  // Without a slot the current value; the same parameter twice keeps its slot.
  ASSERT_EQ(FsaGetNvParam(ctx, "BootDelay", &value), FSA_STS_SUCCESS);
  EXPECT_EQ(value, 5u);
  ASSERT_EQ(FsaSetNvParam(ctx, "BootDelay", 7), FSA_STS_SUCCESS);
  // Had this second write taken a new slot, both would be used up and the FanSpeed write below
  // would fail with 313.
  ASSERT_EQ(FsaSetNvParam(ctx, "BootDelay", 8), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaGetNvParam(ctx, "BootDelay", &value), FSA_STS_SUCCESS);
  EXPECT_EQ(value, 8u);
  ASSERT_EQ(FsaSetNvParam(ctx, "FanSpeed", 2), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaGetNvParam(ctx, "FanSpeed", &value), FSA_STS_SUCCESS);
  EXPECT_EQ(value, 2u);

  // Both slots hold other parameters now.
  const size_t writes = Sent(79);
  // BootDelay and FanSpeed occupy the two slots, so a third parameter is refused before any
  // request goes out.
  EXPECT_EQ(FsaSetNvParam(ctx, "ScanLuns", 0), FSA_STATUS(313));
  EXPECT_EQ(Sent(79), writes);

  // Clearing drops the override of 8, so BootDelay reads as its boot value 5 again. It also frees
  // the slots: without it the last write would stop at 313 and never meet the scripted refusal.
  ASSERT_EQ(FsaClearAllBootParams(ctx), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaGetNvParam(ctx, "BootDelay", &value), FSA_STS_SUCCESS);
  EXPECT_EQ(value, 5u);

  // A refused slot write is thrown as 161.
  Script(79, 0u);
  EXPECT_EQ(SvcThrown([&] { FsaSetNvParam(ctx, "ScanLuns", 0); }), 161u);
}

TEST_F(SettingsTest, AlarmFollowsOptionModeAndRecordRules) {
  // The options include bit 0x800, which alarm calls require; the next test boots without it.
  Boot({{"options", "0x10800"}, {"settings", {{"alarm", {{"enabled", false}}}}}});
  void* h = Open();
  FSA_ALARM a{0, 0, 0};
  ASSERT_EQ(FsaAlarm(h, 3, &a, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(a.state, 2u);  // disabled

  a = {1, 0, 0};
  // Operation 1 stores the enabled setting and 0 reads it back, while 2 controls the sound and 3
  // reads the sound state.
  ASSERT_EQ(FsaAlarm(h, 1, &a, nullptr), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaAlarm(h, 0, &a, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(a.state, 1u);

  Model()->clear_fib_log();
  a = {1, 5, 0};
  EXPECT_EQ(FsaAlarm(h, 2, &a, nullptr), FSA_STS_BAD_PARAMETER);
  a = {2, 2, 0};
  EXPECT_EQ(FsaAlarm(h, 2, &a, nullptr), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaAlarm(h, 4, &a, nullptr), FSA_STS_BAD_PARAMETER);
  // The log was cleared just before the three bad calls, so zero shows they were rejected without
  // reaching the controller.
  EXPECT_EQ(Sent(192), 0u);
  a = {1, 3, 30};
  ASSERT_EQ(FsaAlarm(h, 2, &a, nullptr), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaAlarm(h, 3, &a, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(a.state, 1u);  // sounding

  // A disabled alarm refuses sound control with 605.
  a = {0, 0, 0};
  ASSERT_EQ(FsaAlarm(h, 1, &a, nullptr), FSA_STS_SUCCESS);
  a = {1, 2, 0};
  EXPECT_EQ(FsaAlarm(h, 2, &a, nullptr), FSA_STATUS(605));

  void* ro = Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaAlarm(ro, 1, &a, nullptr), FSA_STS_NEED_READ_WRITE);
  // Access depends on the operation: reading works on a read-only handle, storing does not.
  EXPECT_EQ(FsaAlarm(ro, 0, &a, nullptr), FSA_STS_SUCCESS);
}

TEST_F(SettingsTest, AlarmNeedsTheOptionAndAnAlarm) {
  Boot({{"settings", {{"alarm", {{"present", false}}}}}});
  void* h = Open();
  FSA_ALARM a{0, 0, 0};
  EXPECT_EQ(FsaAlarm(h, 0, &a, nullptr), FSA_STATUS(604));
  EXPECT_EQ(Sent(190), 0u);
  // With the option bit forced on, the library's own check passes and the same 604 now has a
  // different cause.
  UtilGetContextFromHandle(h)->generalInfo.supportedOptions |= 0x800;
  EXPECT_EQ(FsaAlarm(h, 0, &a, nullptr), FSA_STATUS(604));  // the controller has none
  EXPECT_EQ(FsaAlarm(nullptr, 0, &a, nullptr), FSA_STS_INVALID_HANDLE);
}

TEST_F(SettingsTest, ClassicBatteryReplyFillsTheRecordByItsValidBits) {
  json bat = {{"valid", "0x1FFF"},   {"flags", {1, 1, 0}}, {"last", 1000},   {"next", 2000},
              {"temperature", 2980}, {"voltage", 4100},    {"current", -20}, {"design", 1000},
              {"full", 950},         {"remaining", 900},   {"pair1", {7, 8}}};
  Boot({{"settings", {{"battery", bat}}}});
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  const uint32_t method = ctx->scsiMethod;
  ASSERT_EQ(method, 1u);  // the controller's own, read at the open

  FSA_BATTERY_INFO b;
  // The 0xEE fill makes untouched fields recognisable, as the voltage check below uses.
  std::memset(&b, 0xEE, sizeof b);
  ASSERT_EQ(FsaBattery(h, 1, &b), FSA_STS_SUCCESS);
  // The record has its own bit layout: the reply's 0x1FFF becomes 0x8000093F here. Bit 0x8000,
  // which goes with the voltage, is absent until operation 2 asks for the long form.
  EXPECT_EQ(b.valid, 0x1u | 0x20 | 0x80000000u | 0x800 | 0x10 | 0x8 | 0x4 | 0x2 | 0x100);
  // The reply's flags 1, 1, 0 turn into status 0x9.
  EXPECT_EQ(b.status, 0x1u | 0x8);
  EXPECT_EQ(b.nextRecondition, 2000u);
  EXPECT_EQ(b.lastRecondition, 1000u);
  EXPECT_EQ(b.temperature, 2980);
  EXPECT_EQ(b.current, -20);
  EXPECT_EQ(b.remainingCapacity, 900);
  EXPECT_EQ(b.pair1[0], 7);
  EXPECT_EQ(b.pair1[1], 8);
  EXPECT_EQ(b.voltage, 0xEEEE);  // the short form leaves the long fields alone
  EXPECT_EQ(ctx->scsiMethod, method);

  ASSERT_EQ(FsaBattery(h, 2, &b), FSA_STS_SUCCESS);
  EXPECT_TRUE(b.valid & 0x8000);
  EXPECT_EQ(b.voltage, 4100);

  // A failing request: its status, and the method is back.
  Script(0x30000, 5u, 3);
  EXPECT_EQ(FsaBattery(h, 2, &b), FSA_STATUS(72));
  EXPECT_EQ(ctx->scsiMethod, method);
  EXPECT_EQ(FsaBattery(h, 3, &b), FSA_STS_BAD_PARAMETER);
  // The method must also survive a call rejected for its operation number, not just a success or a
  // failed request.
  EXPECT_EQ(ctx->scsiMethod, method);
}

TEST_F(SettingsTest, ExtendedBatteryReplyAndItsGauge) {
  json bat = {{"extended", true},        {"valid", "0x3FBBF"},  {"status", "0xC5"},
              {"remaining", 800},        {"full", 900},         {"design", 1000},
              {"voltage", 4000},         {"word_a", 9},         {"group_c", {1, 2, 3, 4}},
              {"group_d", {5, 6, 7, 8}}, {"extended_value", 77}};
  Boot({{"settings", {{"battery", bat}}}});
  void* h = Open();
  FSA_BATTERY_INFO b;
  ASSERT_EQ(FsaBattery(h, 2, &b), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(0x700000, 3), 1u);
  EXPECT_EQ(b.status & 0xF, 0x5u);
  EXPECT_TRUE(b.status & 0x80);
  EXPECT_TRUE(b.status & 0x40);
  EXPECT_EQ(b.remainingCapacity, 800);
  EXPECT_EQ(b.extendedValue, 77);
  EXPECT_EQ(b.voltage, 4000);
  EXPECT_EQ(b.wordA, 9);
  EXPECT_EQ(b.groupC[3], 4);
  EXPECT_EQ(b.groupD[0], 5);
  EXPECT_EQ(b.valid & (0x400 | 0x4000 | 0x8000 | 0x10000 | 0x20000), 0x400u | 0x4000 | 0x8000 | 0x10000 | 0x20000);

  // A gauge that is not calibrated withdraws the capacities and the long fields.
  Model()->clear_fib_log();
  // The scripted reply is 108 bytes, zero except for the valid word at offset 20 and the status
  // word at offset 48.
  std::vector<uint8_t> reply(32 + 20 + 56, 0);
  // The valid word is the same as in the first reply, so the lost bits must come from the status:
  // 0x45 is the earlier 0xC5 without 0x80.
  const uint32_t valid = 0x3FBBF, status = 0x45;
  std::memcpy(reply.data() + 20, &valid, 4);
  std::memcpy(reply.data() + 20 + 28, &status, 4);
  Script(0x700000, 0u, 3, reply);
  ASSERT_EQ(FsaBattery(h, 2, &b), FSA_STS_SUCCESS);
  // Bit 0x20000 is not in this mask, so the test says nothing about it.
  EXPECT_EQ(b.valid & (0x2 | 0x4 | 0x8 | 0x400 | 0x4000 | 0x8000 | 0x10000), 0u);
  // The reply still has 0x40 set, but without 0x80 neither bit reaches the record.
  EXPECT_EQ(b.status & (0x40 | 0x80), 0u);
}

TEST_F(SettingsTest, CopybackSerialAndPanic) {
  Boot({{"settings", {{"reset_serial", "0x0000000200000001"}}}});
  void* h = Open();
  uint32_t state = 9;
  EXPECT_EQ(FsaSetCopyback(h, 1), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(FsaGetCopyback(h, &state), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(Sent(216), 0u);
  // Copyback depends on bit 0x10 of the second option word; until it is set, both calls end
  // without a request.
  UtilGetContextFromHandle(h)->generalInfo.supportedOptions2 |= 0x10;
  ASSERT_EQ(FsaSetCopyback(h, 1), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaGetCopyback(h, &state), FSA_STS_SUCCESS);
  EXPECT_EQ(state, 1u);

  uint32_t w1 = 0xAAAA, w2 = 0xBBBB;
  EXPECT_EQ(FsaControllerSerialNumber(h, 0, &w1, &w2), FSA_STS_NOT_IMPLEMENTED);
  // Operation 0 leaves the caller's words alone, and the next call relies on that to write them as
  // the serial number.
  EXPECT_EQ(w1, 0xAAAAu);
  EXPECT_EQ(w2, 0xBBBBu);
  ASSERT_EQ(FsaControllerSerialNumber(h, 1, &w1, &w2), FSA_STS_SUCCESS);
  // Each word is stored least significant byte first, w1 before w2, so 0xAAAA becomes AA AA 00 00.
  uint8_t expect[8] = {0xAA, 0xAA, 0, 0, 0xBB, 0xBB, 0, 0};
  EXPECT_EQ(std::memcmp(Model()->adapter(0).serial8, expect, 8), 0);
  ASSERT_EQ(FsaControllerSerialNumber(h, 2, &w1, &w2), FSA_STS_SUCCESS);
  // Operation 2 restores the configured reset serial and returns it low half first:
  // 0x0000000200000001 gives 1, then 2.
  EXPECT_EQ(w1, 1u);
  EXPECT_EQ(w2, 2u);

  ASSERT_EQ(FsaSetPanicOnTakeABreak(h, 3), FSA_STS_SUCCESS);
  EXPECT_EQ(SentFib(124), 1u);
  // The argument selects the request: 3 went out as 124, while 5 goes out as 126.
  ASSERT_EQ(FsaSetPanicOnTakeABreak(h, 5), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(126), 1u);

  void* ro = Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaSetCopyback(ro, 0), FSA_STS_NEED_READ_WRITE);
}

TEST_F(SettingsTest, HostChecksVersionStatusAndCallbackWords) {
  Boot({{"version_status", 2}});
  EXPECT_EQ(FsaValidHostOs(), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaIsUnixOS(5), 1);
  EXPECT_EQ(FsaIsNTOS(5), 0);
  EXPECT_EQ(FsaIsNTOS(10), 1);
  EXPECT_EQ(FsaGetOSType(), 5u);
  void* h = Open();
  FSA_CODE_VERSION_STATUS vs{9};
  ASSERT_EQ(FsaGetVersionStatus(h, &vs), FSA_STS_SUCCESS);
  // The controller's version status 2 is translated to 1 rather than copied; the initial 9 shows
  // the field was written.
  EXPECT_EQ(vs.result, 1u);
  ASSERT_EQ(FsaSetUiThreadCallBack(h, 1, 2, 3), FSA_STS_SUCCESS);
  const uint32_t* w = UtilGetContextFromHandle(h)->uiThreadCallback;
  // The first two arguments are stored swapped: 1, 2, 3 is kept as 2, 1, 3.
  EXPECT_EQ(w[0], 2u);
  EXPECT_EQ(w[1], 1u);
  EXPECT_EQ(w[2], 3u);
  tag_FSA_CONTAINER c{};
  EXPECT_EQ(FsaExposeNewPhysicalSpace(h, &c), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaExposeNewPhysicalSpace(h, nullptr), FSA_STS_BAD_PARAMETER);
}

}  // namespace
