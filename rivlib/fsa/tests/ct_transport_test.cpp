// Container commands as the simulated controller sees them: the FIB 500
// block, replies in pieces and their bounds, refused and wrong replies, and
// the map from each command's container status to its result.
#include <cstring>
#include <memory>

#include "ct_test_util.h"

namespace {

using nlohmann::json;

// The term i / 432 steps up by one every 432 bytes, so the pattern does not simply repeat every
// 256 bytes and a misplaced piece shows. Byte 431 is 201 and byte 432 is 209, not 208.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 432);
  return v;
}

class CtTransport : public CtEngineTest {
 protected:
  // Subcommand 250 answers status 77 with n bytes of data.
  void Serve(size_t n) {
    // n is captured by value because the handler runs during later sends, after Serve has
    // returned. A further Serve call replaces the handler, which is how a test changes the reply
    // length.
    Model()->register_container(2, 250, [n](unsigned, const simfsa::ContainerRequest&) {
      simfsa::ContainerReply r;
      r.status = 77;
      r.data = Pattern(n);
      return r;
    });
  }
};

TEST_F(CtTransport, RequestDataPicksTheBlockAndSize) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  // The size is 32 bytes plus the data, rounded up to a multiple of 8 and never below 464. So 432
  // bytes still fit the small block, 433 make 465 and round to 472 with the large ioctl, and 1968
  // make exactly 2000.
  struct {
    uint32_t length, size;
    unsigned long ioctl;
  } rows[] = {{0, 464, aacabi::FSACTL_SENDFIB},
              {432, 464, aacabi::FSACTL_SENDFIB},
              {433, 472, aacabi::FSACTL_SEND_LARGE_FIB},
              {1968, 2000, aacabi::FSACTL_SEND_LARGE_FIB}};
  std::vector<uint8_t> data(1969, 0x5A);
  for (const auto& row : rows) {
    Model()->clear_fib_log();
    uint32_t p1 = 3;
    EXPECT_EQ(CT_SendReceiveFIB(ctx, 131, &p1, nullptr, nullptr, data.data(), row.length, nullptr, 0, 0, 2, nullptr),
              FSA_STS_SUCCESS);
    auto log = Model()->fib_log();
    ASSERT_EQ(log.size(), 1u) << row.length;
    EXPECT_EQ(log[0].size, row.size) << row.length;
    EXPECT_EQ(log[0].ioctl, row.ioctl) << row.length;
    // The first parameter goes both ways: 3 went out with the command, and the container status of
    // the reply came back in its place.
    EXPECT_EQ(p1, 218u);
  }
  Model()->clear_fib_log();
  // One byte over the largest request is refused. The argument before the VM number chooses how: 0
  // returns the status 37, 1 throws it.
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 131, nullptr, nullptr, nullptr, data.data(), 1969, nullptr, 0, 0, 2, nullptr),
            FSA_STATUS(37));
  EXPECT_EQ(Thrown([&] {
              CT_SendReceiveFIB(ctx, 131, nullptr, nullptr, nullptr, data.data(), 1969, nullptr, 0, 1, 2, nullptr);
            }),
            37u);
  // The length is checked before anything is sent, so neither attempt reaches the controller.
  EXPECT_TRUE(Model()->fib_log().empty());
}

TEST_F(CtTransport, ContinuedReplyIsReadInPiecesAndClosed) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  Serve(900);
  std::vector<uint8_t> reply(900);
  uint32_t p1 = 0;
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 250, &p1, nullptr, nullptr, nullptr, 0, reply.data(), 900, 1, 2, nullptr),
            FSA_STS_SUCCESS);
  // The first reply only announces the data; 83 then fetches each piece and 84 closes. Three reads
  // for 900 bytes fit pieces of 432, 432 and 36.
  EXPECT_EQ(Subs(), (std::vector<uint32_t>{250, 83, 83, 83, 84}));
  EXPECT_EQ(reply, Pattern(900));
  EXPECT_EQ(p1, 77u);  // the deferred status of the first reply, not 201 or 198

  // An announced total of 0: no piece, the close still goes out.
  Model()->clear_fib_log();
  // The words are a success status, the echoed subcommand, the 201 that marks a continued reply,
  // and the announced total of 0.
  Script(251, std::nullopt, Words({0, 251, 201, 0, 5, 0x77}));
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 251, nullptr, nullptr, nullptr, nullptr, 0, reply.data(), 900, 0, 2, nullptr),
            FSA_STS_SUCCESS);
  EXPECT_EQ(Subs(), (std::vector<uint32_t>{251, 84}));
}

TEST_F(CtTransport, ReplyCopiesStayInsideTheCallersBuffer) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  Serve(900);
  // A heap buffer of exactly the reply length: a copy past it is caught by
  // the address sanitizer.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[500]);
  uint32_t p1 = 0;
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 250, &p1, nullptr, nullptr, nullptr, 0, reply.get(), 500, 0, 2, nullptr),
            FSA_STS_SUCCESS);
  // The controller holds 900 bytes, but reading stops once the caller's 500 are filled, so there
  // are two reads instead of three. The close is still sent.
  EXPECT_EQ(Subs(), (std::vector<uint32_t>{250, 83, 83, 84}));
  EXPECT_EQ(std::memcmp(reply.get(), Pattern(900).data(), 500), 0);

  // A single reply copies no more than the caller asked for.
  Model()->clear_fib_log();
  Serve(400);
  std::unique_ptr<uint8_t[]> small(new uint8_t[16]);
  EXPECT_EQ(CT_SendReceiveFIB(ctx, 250, nullptr, nullptr, nullptr, nullptr, 0, small.get(), 16, 0, 2, nullptr),
            FSA_STS_SUCCESS);
  EXPECT_EQ(std::memcmp(small.get(), Pattern(16).data(), 16), 0);
}

TEST_F(CtTransport, RefusedAndWrongRepliesFail) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  std::vector<uint8_t> reply(900);
  // Asks for returned statuses instead of thrown ones, so each failure below can be compared
  // directly.
  auto send = [&](uint32_t sub) {
    return CT_SendReceiveFIB(ctx, sub, nullptr, nullptr, nullptr, nullptr, 0, reply.data(), 900, 0, 2, nullptr);
  };
  // Each reply breaks one word. An echoed subcommand that is not the one sent gives 38, and a
  // nonzero first word gives 37.
  Script(131, std::nullopt, Words({0, 999, 218}));
  EXPECT_EQ(send(131), FSA_STATUS(38));
  Script(131, std::nullopt, Words({5, 131, 218}));
  EXPECT_EQ(send(131), FSA_STATUS(37));

  Serve(900);
  Model()->clear_fib_log();
  // The same two checks apply to every later exchange of a continued reply, here to a piece and
  // below to the close.
  Script(83, std::nullopt, Words({0, 999}));
  EXPECT_EQ(send(250), FSA_STATUS(38));
  EXPECT_EQ(Subs(), (std::vector<uint32_t>{250, 83}));  // not closed
  Script(83, std::nullopt, Words({4, 83}));
  EXPECT_EQ(send(250), FSA_STATUS(37));
  // All the data has arrived by the time of the close, yet a bad answer to it still fails the
  // whole call.
  Script(84, std::nullopt, Words({0, 999}));
  EXPECT_EQ(send(250), FSA_STATUS(38));
  Script(84, std::nullopt, Words({1, 84}));
  EXPECT_EQ(send(250), FSA_STATUS(37));
  // A failed exchange reaches the caller as the exchange's failure.
  simfsa::Script fail;
  fail.command = 500;
  fail.err = 5;
  Model()->add_script(fail);
  EXPECT_EQ(send(131), FSA_STS_UX_IOCTL_FAILED);
}

TEST_F(CtTransport, NameServerQueryRefusesBadReplies) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  uint8_t object[92];
  // This query goes to VM 1 and reports only 0 or 1. The three bad replies each spoil one word: a
  // nonzero status, a wrong echo (2 for 3), and a last word of 0.
  Script(3, std::nullopt, Words({1, 3, 1}), 1);
  EXPECT_EQ(CT_GetNameSrvObj(ctx, 4, object), 0);
  Script(3, std::nullopt, Words({0, 2, 1}), 1);
  EXPECT_EQ(CT_GetNameSrvObj(ctx, 4, object), 0);
  Script(3, std::nullopt, Words({0, 3, 0}), 1);
  EXPECT_EQ(CT_GetNameSrvObj(ctx, 4, object), 0);
  std::vector<uint8_t> good = Words({0, 3, 1});
  // The object follows the three reply words. Its last byte, 91, shows that all 92 bytes were
  // copied.
  for (int i = 0; i < 92; ++i) good.push_back(uint8_t(i));
  Script(3, std::nullopt, good, 1);
  EXPECT_EQ(CT_GetNameSrvObj(ctx, 4, object), 1);
  EXPECT_EQ(object[91], 91);
  auto log = Model()->fib_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().vm, 1u);
  EXPECT_EQ(log.back().size, 12u);
}

TEST_F(CtTransport, ContainerStatusesMapPerCommand) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  struct {
    uint32_t status, thrown;
  } scrub[] = {{163, 1}, {166, 96}, {168, 41}, {176, 97}, {170, 98}};
  // Scrub and check get the same container statuses but map them to results of their own: 166
  // becomes 96 for a scrub and 364 for a check. Only 163, the success, and 168, which gives 41,
  // come out alike.
  for (const auto& row : scrub) {
    Script(61, row.status);
    EXPECT_EQ(Thrown([&] { CT_ScrubContainer(ctx, 2); }), row.thrown) << row.status;
    Script(141, row.status);
    uint32_t check = row.thrown == 1    ? 1
                     : row.thrown == 96 ? 364
                     : row.thrown == 97 ? 365
                     : row.thrown == 98 ? 366
                                        : 41;
    EXPECT_EQ(Thrown([&] { CT_CheckContainer(ctx, 2); }), check) << row.status;
  }
  Script(54, 147u);
  EXPECT_EQ(CT_AbortMirror(ctx, 1), 1u);
  Script(54, 145u);
  EXPECT_EQ(Thrown([&] { CT_AbortMirror(ctx, 1); }), 55u);
  Script(123, 0x00012345u);
  EXPECT_EQ(CT_GetDumpSize(ctx), 256u);
  Script(15, 133u);
  EXPECT_EQ(CT_MbrExists(ctx, 0), 2);
  // The wrappers differ in how they report a refusal: CT_GetName returns its status, while the
  // destroy and cache policy calls below throw theirs. A caller has to handle the right form for
  // each.
  Script(130, 219u);
  char name[16];
  EXPECT_EQ(CT_GetName(ctx, 1, name), FSA_STATUS(349));
  Script(17, 3u);
  EXPECT_EQ(Thrown([&] { CT_DestroyContainer(ctx, 1, 0, 0); }), 42u);
  Script(203, 226u);
  EXPECT_EQ(Thrown([&] { CT_SetDeviceCachePolicy(ctx, 1, 1); }), 31u);
  EXPECT_EQ(CT_GetFsaCtrType(8), 21u);
  EXPECT_EQ(CT_GetFsaCtrType(9), 22u);
}

TEST_F(CtTransport, CommandsSendTheirParameters) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  std::vector<std::vector<uint32_t>> seen;
  // Records the parameters as the controller receives them. Subcommand 59 ignores the given
  // status, because clearing a file system and zeroing a container share it and are answered
  // differently: 153 when the second parameter is 64, otherwise 159.
  auto capture = [&](uint32_t sub, uint32_t status) {
    Model()->register_container(2, sub, [&seen, status](unsigned, const simfsa::ContainerRequest& q) {
      seen.push_back({q.subcommand, q.params[0], q.params[1], q.params[2]});
      simfsa::ContainerReply r;
      r.status = q.subcommand == 59 ? (q.params[1] == 64 ? 153 : 159) : status;
      return r;
    });
  };
  capture(41, 82);
  capture(59, 0);
  // The container word 0x80000000 goes out as 99 while option bit 0x10 is off, and unchanged once
  // it is set. A real container number such as 3 is sent as it is, with 2 as the third parameter.
  CT_AssignFailover(ctx, 0x80000000, 7);
  CT_AssignFailover(ctx, 3, 7);
  ctx->generalInfo.supportedOptions2 = 0x10;
  CT_AssignFailover(ctx, 0x80000000, 7);
  CT_ClearFileSystem(ctx, 4, 0);
  CT_Zero(ctx, 4);
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{
                      {41, 99, 7, 0}, {41, 3, 7, 2}, {41, 0x80000000, 7, 0}, {59, 4, 64, 0}, {59, 4, 0xFFFFFFFF, 0}}));
}

TEST_F(CtTransport, MiscStatusOldFormLeavesTheNewWordsZero) {
  Boot(json::object(), 0);
  FSAAPI_CONTEXT* ctx = Open();
  uint8_t status[48];
  // The fill makes sure that the zeros expected below were written by the call and were not there
  // before.
  std::memset(status, 0xEE, sizeof status);
  CT_GetMiscStatus(ctx, status);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(status[i], i + 1);
  // The old reply is 8 bytes shorter, so bytes 12 to 19 are zeroed and everything after them comes
  // from 8 bytes earlier in the reply: status[20] is 13 and status[47] is 40. Bytes 24 to 31 hold
  // the serial words and are checked apart.
  for (int i = 12; i < 20; ++i) EXPECT_EQ(status[i], 0);
  // The controller's serial words land where the open reads them.
  for (int i = 20; i < 48; ++i)
    if (i < 24 || i >= 32) EXPECT_EQ(status[i], i - 8 + 1) << i;
  EXPECT_EQ(CtU32(status, 24), kSerial);
  EXPECT_EQ(CtU32(status, 28), 0u);
  Script(87, 206u);
  EXPECT_EQ(Thrown([&] { CT_GetMiscStatus(ctx, status); }), 118u);
}

}  // namespace
