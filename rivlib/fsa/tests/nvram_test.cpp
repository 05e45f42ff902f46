// The NVRAM and its battery through the API against a simulated controller:
// the state read with and without orphaned cache buffers, their release,
// reconditioning and a new battery, and the reply checks.
#include <cstring>

#include "fsa/settings.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

// The only container is number 1. Container 0 is left out on purpose, since OrphanedBuffers
// assigns cache buffers to it.
json NvConfig() { return {{"containers", json::array({{{"number", 1}, {"blocks", 1000}}})}}; }

// The tests open a simulated controller, then steer FsaNvram by scripting replies or by changing
// the open context's general information directly.
class NvramTest : public SvcOpenTest {
 protected:
  // One cache slot, so that the statistics fit one reply; the slot's
  // buffers belong to container 0, which the configuration has not.
  void OrphanedBuffers() {
    // Works on the first opened handle, so a test must call Open before it.
    UtilGetContextFromHandle(m_Handles.front())->generalInfo.maxContainerNum = 1;
    std::vector<uint8_t> reply(32 + 92 + 264, 0);
    const uint32_t buffers = 4;
    // Puts 4 buffers at offset 32 + 80 + 8 = 120 of the scripted reply. The nonzero count is what
    // makes the container count as orphaned.
    std::memcpy(reply.data() + 32 + 80 + 8, &buffers, 4);
    Script(112, 218u, 2, reply);
  }
};

TEST_F(NvramTest, StateComesFromTheControllerUnlessBuffersAreOrphaned) {
  Boot({{"config", NvConfig()},
        {"settings", {{"nvram", {{"state", 7}, {"battery", 1}, {"word428", 11}, {"word432", 22}}}}}});
  void* h = Open();
  UtilGetContextFromHandle(h)->generalInfo.maxContainerNum = 1;
  FSA_NVRAM_INFO info{};
  ASSERT_EQ(FsaNvram(h, 0, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.state, 4u);  // above 4 reads as 4
  EXPECT_EQ(info.batteryState, 2u);
  EXPECT_EQ(info.value428, 11u);
  EXPECT_EQ(info.value432, 22u);
  OrphanedBuffers();
  // The controller still says 7, but orphaned buffers take precedence and the state becomes 2.
  ASSERT_EQ(FsaNvram(h, 0, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.state, 2u);
  // Operations 0 to 3 are known. The largest 32-bit value is refused like 4, so it is not taken as
  // a negative number below the limit.
  EXPECT_EQ(FsaNvram(h, 4, &info), FSA_STATUS(92));
  EXPECT_EQ(FsaNvram(h, 0xFFFFFFFFu, &info), FSA_STATUS(92));
}

TEST_F(NvramTest, ReleaseNeedsReadWriteAccess) {
  Boot({{"config", NvConfig()}});
  // Opened first so that m_Handles.front() is the handle with write access that the release below
  // needs.
  Open();
  void* ro = Open(FSA_ACC_READ_ONLY);
  FSA_NVRAM_INFO info{};
  EXPECT_EQ(FsaNvram(ro, 1, &info), FSA_STS_NEED_READ_WRITE);
  EXPECT_EQ(FsaNvram(ro, 2, &info), FSA_STS_NEED_READ_WRITE);
  EXPECT_EQ(FsaNvram(ro, 3, &info), FSA_STS_NEED_READ_WRITE);
  // The refusals come before any command, neither the statistics query nor the release.
  EXPECT_EQ(Sent(112) + Sent(132), 0u);
  OrphanedBuffers();
  EXPECT_EQ(FsaNvram(m_Handles.front(), 1, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(132), 1u);  // the orphaned container's cache is released
}

TEST_F(NvramTest, BadReplyStatusesLeaveTheInfo) {
  Boot();
  void* h = Open();
  // The nines mark the fields, so a failed call that wrote to them would be noticed.
  FSA_NVRAM_INFO info{9, 9, 9, 9, 9};
  simfsa::Script s;
  s.command = 300;
  s.status = 0;
  // The reply status is 0, yet the second word of the payload is 5, and that alone gives 167.
  s.payload = {0, 0, 0, 0, 5, 0, 0, 0};
  Model()->add_script(s);
  EXPECT_EQ(FsaNvram(h, 0, &info), FSA_STATUS(167));
  EXPECT_EQ(info.state, 9u);
  EXPECT_EQ(info.batteryState, 9u);
  s.payload.clear();
  // Now the reply status itself is wrong, which gives 166.
  s.status = 3;
  Model()->add_script(s);
  EXPECT_EQ(FsaNvram(h, 2, &info), FSA_STATUS(166));
  // The status stays 3, but a failing ioctl is reported first because then there is no reply to
  // judge.
  s.err = EIO;
  Model()->add_script(s);
  EXPECT_EQ(FsaNvram(h, 0, &info), FSA_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(info.state, 9u);
}

TEST_F(NvramTest, ReconditionAndNewBatteryFollowTheOptions) {
  Boot();
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  // Saved because the battery command must leave the context's method as it found it, after
  // success and after the scripted failure with 535 alike.
  const uint32_t method = ctx->scsiMethod;
  FSA_NVRAM_INFO info{0, 0, 0, 0, 0x12345};
  ASSERT_EQ(FsaNvram(h, FSA_NVO_START_BATT_RECONDITION, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(SentFib(300), 1u);
  ASSERT_EQ(FsaNvram(h, FSA_NVO_NEW_BATTERY, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(0xF0000, 3), 1u);
  EXPECT_EQ(ctx->scsiMethod, method);
  Script(0xF0000, 4u, 3);
  EXPECT_EQ(FsaNvram(h, FSA_NVO_NEW_BATTERY, &info), FSA_STATUS(535));
  EXPECT_EQ(ctx->scsiMethod, method);

  // This option bit blocks reconditioning with 602 but not the new battery.
  ctx->generalInfo.supportedOptions |= 0x200;
  EXPECT_EQ(FsaNvram(h, FSA_NVO_START_BATT_RECONDITION, &info), FSA_STATUS(602));
  EXPECT_EQ(FsaNvram(h, FSA_NVO_NEW_BATTERY, &info), FSA_STS_SUCCESS);
  // The adapter type blocks the new battery with 601, while operation 0 through FsaNvramEx still
  // succeeds.
  ctx->generalInfo.adapterType = FSA_ADAPTER_TYPE(18);
  EXPECT_EQ(FsaNvram(h, FSA_NVO_NEW_BATTERY, &info), FSA_STATUS(601));
  EXPECT_EQ(FsaNvramEx(h, 0, 0, &info), FSA_STS_SUCCESS);
  EXPECT_NE(FsaNvramEx(h, 5, 0, &info), FSA_STS_SUCCESS);
}

}  // namespace
