// Enclosure management through a simulated controller's enclosure
// processors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ct_test_util.h"
#include "fsa/queries.h"

namespace {

// Boots a controller with two enclosures and leaves opening it to the tests, which choose their
// own access mode. Request builds a cleared command block, and Sent shows which enclosure commands
// reached the controller.
class EnclosureTest : public CtEngineTest {
 protected:
  void SetUp() override {
    // The list order gives the enclosure index: SES is 0 and SAF-TE is 1. The 900 reply bytes of
    // the second are more than one transfer brings back.
    nlohmann::json enclosures = {
        {{"kind", "SES"}, {"target", 15}, {"slots", {{{"target", 0}}, {{"target", 1}}}}, {"statuses", {{"5", 23}}}},
        {{"kind", "SAF-TE"}, {"bus", 1}, {"target", 14}, {"reply_bytes", 900}},
    };
    nlohmann::json adapter = {{"serial", {kSerial, 0}}, {"enclosures", enclosures}};
    ASSERT_TRUE(m_Sim.Boot({{"families", {{"fsa", {{"adapters", nlohmann::json::array({adapter})}}}}}}));
    UtilFreeHandleResources();
  }
  FSA_ENCLOSURE_MGT Request(uint32_t command, uint32_t sub, uint32_t enclosure = 0) {
    FSA_ENCLOSURE_MGT r;
    std::memset(&r, 0, sizeof r);
    r.command = command;
    r.subCommand = sub;
    // Holds the enclosure index for most commands; command 9 takes a device address in the same
    // place.
    r.parameters[0] = enclosure;
    return r;
  }
  // Subcommands of the logged commands numbered 500, in sending order. Tests that use it clear the
  // log after Open, so that it covers their own calls alone.
  std::vector<uint32_t> Sent() {
    std::vector<uint32_t> out;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.command == 500) out.push_back(r.subcommand);
    return out;
  }
};

TEST_F(EnclosureTest, InvalidCommandsSendNothing) {
  FSAAPI_CONTEXT* ctx = Open();
  Model()->clear_fib_log();
  FSA_ENCLOSURE_MGT r = Request(102, 0);
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STATUS(264));
  r = Request(1, 32771);
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STATUS(265));
  r = Request(4, 8192);
  r.dataLength = 1969;
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_BAD_PARAMETER);
  // Refusal must come before anything is sent, so all three bad requests leave the log empty.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, nullptr), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaEnclosureMgt(reinterpret_cast<void*>(uintptr_t(0x7777)), &r), FSA_STS_INVALID_HANDLE);
}

TEST_F(EnclosureTest, CountInformationAndSlotTable) {
  FSAAPI_CONTEXT* ctx = Open(0, FSA_ACC_READ_ONLY);
  // Differs from the serial number the controller was booted with, so finding 0xCAFE in the reply
  // shows that it was taken from the context.
  ctx->generalInfo.serialNumber = 0xCAFE;
  FSA_ENCLOSURE_MGT r = Request(1, 0);
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(CtU32(r.inlineData, 0), 2u);
  EXPECT_EQ(r.dataKind, 0u);

  r = Request(2, 576, 1);
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(r.dataKind, 64u);
  // The bus and target of the second enclosure as configured, 1 and 14.
  EXPECT_EQ(r.inlineData[32], 1);
  EXPECT_EQ(r.inlineData[33], 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.inlineData + 40), 6), "SAF-TE");
  EXPECT_EQ(CtU32(&r, 72), 0xCAFEu);

  r = Request(3, 1155, 0);
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(r.dataKind, 128u);
  EXPECT_EQ(r.inlineData[108 + 9], 1);  // slot 1: target 1

  r = Request(7, 3, 0);
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  // The reply overwrites parameters, including the enclosure index, which is why a new request is
  // built for the next command.
  EXPECT_EQ(r.parameters[0], 7001u);
  EXPECT_EQ(r.parameters[4], 7005u);

  r = Request(9, 0, 0);
  r.parameters[0] = 1;  // bus 0, lun 0, target 1
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(CtU32(r.inlineData, 8), 0u);
  // Target 1 is listed second in the first enclosure and so sits in slot 1.
  EXPECT_EQ(CtU32(r.inlineData, 16), 1u);
}

TEST_F(EnclosureTest, EnclosureStatusesAndAccess) {
  FSAAPI_CONTEXT* ctx = Open(0, FSA_ACC_READ_ONLY);
  FSA_ENCLOSURE_MGT r = Request(5, 0x40, 0);
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STATUS(515));  // offline
  r = Request(2, 576, 9);
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STATUS(262));  // no such enclosure
  Model()->clear_fib_log();
  r = Request(4, 0, 0);  // changes the enclosure
  // The read-only handle is refused before anything is sent. The same request then goes through a
  // read-write handle unchanged.
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_NEED_READ_WRITE);
  EXPECT_TRUE(Sent().empty());
  FSAAPI_CONTEXT* rw = Open(0, FSA_ACC_READ_WRITE);
  EXPECT_EQ(FsaEnclosureMgt(rw->handle, &r), FSA_STS_SUCCESS);
}

TEST_F(EnclosureTest, ALongReplyIsFetchedInPiecesWithinTheBuffer) {
  FSAAPI_CONTEXT* ctx = Open();
  std::vector<uint8_t> buffer(900, 0);
  FSA_ENCLOSURE_MGT r = Request(4, 0x4000, 1);
  r.buffer = buffer.data();
  r.dataLength = 900;
  Model()->clear_fib_log();
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  // The first value packs command and subcommand as 4 << 16 | 0x4000 = 0x44000. Three fetches with
  // 83 follow for the 900 bytes, and a single 84 ends the exchange.
  EXPECT_EQ(Sent(), (std::vector<uint32_t>{(4u << 16) | 0x4000, 83, 83, 83, 84}));
  // The expected byte wraps at 256: index 36 gives 253 and index 37 gives 260 - 256 = 4. A piece
  // copied to a wrong place would break the sequence.
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], uint8_t(i * 7 + 1)) << i;
  EXPECT_EQ(r.dataKind, 0x4000u);

  // A buffer smaller than the reply: refused, nothing written past it.
  std::vector<uint8_t> small(500, 0xEE);
  r = Request(4, 0x4000, 1);
  r.buffer = small.data();
  r.dataLength = 500;
  // The reply has 900 bytes and the buffer 500, so the call fails with 257 instead of returning a
  // shortened reply.
  EXPECT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STATUS(257));
}

}  // namespace

namespace {

// Kept apart from EnclosureTest, whose SetUp would boot its own two enclosures instead of the
// scenario file.
class QuietEnclosureTest : public CtEngineTest {};

TEST_F(QuietEnclosureTest, TheQuietControllerHasAnEnclosureWithItsDrivesInSlots) {
  ASSERT_TRUE(m_Sim.BootFile(FSA_ONE_SCENARIO));
  UtilFreeHandleResources();
  FSAAPI_CONTEXT* ctx = Open();
  FSA_ENCLOSURE_MGT r;
  std::memset(&r, 0, sizeof r);
  r.command = 1;
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(CtU32(r.inlineData, 0), 1u);
  std::memset(&r, 0, sizeof r);
  r.command = 9;
  r.parameters[0] = 3;  // the fourth disk
  ASSERT_EQ(FsaEnclosureMgt(ctx->handle, &r), FSA_STS_SUCCESS);
  // Disks and slots both count from 0, so the fourth disk is target 3 in slot 3.
  EXPECT_EQ(CtU32(r.inlineData, 16), 3u);
}

}  // namespace
