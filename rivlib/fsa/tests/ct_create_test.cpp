// Creation records as the simulated controller receives them: layouts and
// their refusals before anything is sent, the older create command, the
// creation stamp, the RAID 6 capacity rule and the morph request.
#include <cstring>

#include "ct_test_util.h"

namespace {

using nlohmann::json;

// Eight equal drives leave room for every layout here. Container 2, of type 4, exists so that the
// morph test has something to reshape.
json Drives() {
  json slices = json::array();
  for (int d = 0; d < 8; ++d) slices.push_back({{"drive", d}, {"usable", 4000000}});
  return json{
      {"slices", slices},
      {"table", {{{"entry", 1}, {"start", 128}, {"length", 1000}, {"slice", 0}, {"container", 2}, {"type", 4}}}},
      {"containers", {{{"number", 2}, {"type", 4}, {"entries", {1}}}}}};
}

// Each space is 1 GB, or 2097152 blocks, starting at block 128. Targets wrap after eight, so a
// long list names the same drives again; that is enough for the tests that need a large count.
std::vector<FSA_STORAGE_DEVICE_SPACE> Spaces(uint32_t count) {
  std::vector<FSA_STORAGE_DEVICE_SPACE> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&out[i], 0, sizeof out[i]);
    out[i].device.scsi.target = uint8_t(i % 8);
    out[i].start = 65536;
    out[i].length = 1 << 30;
  }
  return out;
}

class CtCreate : public CtEngineTest {
 protected:
  // Keeps the request data of each create command the controller gets.
  void Capture(uint32_t sub) {
    // Takes the place of the controller's own handling of the command: the request is recorded,
    // nothing is created, and the reply status 112 lets the caller go on as after a successful
    // create.
    Model()->register_container(2, sub, [this](unsigned, const simfsa::ContainerRequest& q) {
      m_Requests.push_back({q.subcommand, q.data});
      simfsa::ContainerReply r;
      r.status = 112;
      return r;
    });
  }
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_Requests;
};

TEST_F(CtCreate, RefusedRequestsSendNothing) {
  Boot(Drives());
  FSAAPI_CONTEXT* ctx = Open();
  // Drops what opening the context sent, so the empty list at the end speaks for the refused
  // requests alone.
  Model()->clear_fib_log();
  // The longest request names 129 spaces, so the array must be larger for every count to stay
  // inside it.
  auto spaces = Spaces(200);
  EXPECT_EQ(Thrown([&] { CT_CreateNewContainer(ctx, 4, 1, spaces.data(), 3, 65536, 0); }), 521u);
  EXPECT_EQ(Thrown([&] { CT_CreateNewContainer(ctx, 4, 26, spaces.data(), 7, 65536, 0); }), 543u);
  EXPECT_EQ(Thrown([&] { CT_CreateRAID50(ctx, 4, 3, spaces.data(), 7, 65536, 0); }), 543u);
  EXPECT_EQ(Thrown([&] { CT_CreateRAID60(ctx, 4, 4, spaces.data(), 4, 65536, 0); }), 608u);
  EXPECT_EQ(Thrown([&] { CT_CreateNewContainer(ctx, 4, 13, spaces.data(), 5, 65536, 0); }), 523u);
  EXPECT_EQ(Thrown([&] { CT_CreateNewContainer(ctx, 4, 4, spaces.data(), 129, 65536, 0); }), 24u);
  // 50 is even, so it gets past the pairing rule that stops 5, but it makes 25 pairs and the
  // record has 24 slots for first members.
  EXPECT_EQ(Thrown([&] { CT_CreateNewContainer(ctx, 4, 13, spaces.data(), 50, 65536, 0); }), 24u);
  EXPECT_EQ(Thrown([&] { CT_GenerateMorphContainer(ctx, 4, 4, 0, nullptr, 0, 0, 0, 1); }), 323u);
  EXPECT_TRUE(Subs().empty());
}

TEST_F(CtCreate, MirrorRecordCarriesTheStampAndSlices) {
  Boot(Drives());
  FSAAPI_CONTEXT* ctx = Open();
  Capture(179);
  auto spaces = Spaces(2);
  // Gives the second member a slice that differs from its position, so the check at byte 40 cannot
  // pass on an index.
  spaces[1].device.scsi.target = 5;
  CT_CreateNewContainer(ctx, 4, 1, spaces.data(), 2, 65536, 1);
  ASSERT_EQ(m_Requests.size(), 1u);
  const uint8_t* r = m_Requests[0].second.data();
  EXPECT_EQ(CtU32(r, 0), 2u);
  EXPECT_EQ(CtU32(r, 4), 4u);
  EXPECT_EQ(CtU32(r, 8), (1u << 30) / 512);
  EXPECT_EQ(CtU32(r, 12), 3u);  // fast
  FAOS_TIME_INFO t;
  faos_GetTime(0, &t);
  EXPECT_EQ(r[16], 1);
  EXPECT_EQ(r[18], 2);
  EXPECT_EQ(r[19], uint8_t(t.year - 1900));
  // The low nine bits hold the month in four and the day above it: 5 March gives 3 + 5 * 16 = 83.
  // The mask leaves out the higher bits.
  EXPECT_EQ(CtU32(r, 20) & 0x1FF, uint32_t(t.month | t.day << 4));
  EXPECT_EQ(CtU32(r, 24), 0x44556677u);  // the controller's serial number
  EXPECT_EQ(CtU32(r, 32), 0u);           // slice of the first member
  // The byte offset 65536 is sent as a block number, 65536 / 512 = 128. Members take eight bytes
  // each, so the second one's slice is at byte 40.
  EXPECT_EQ(CtU32(r, 36), 128u);         // its first block
  EXPECT_EQ(CtU32(r, 40), 5u);
}

TEST_F(CtCreate, UnknownCreateCommandFallsBackToTheOlderForm) {
  Boot(Drives());
  FSAAPI_CONTEXT* ctx = Open();
  // This option makes the create go out as command 221; without it, as at the end of the test,
  // command 179 is used.
  ctx->generalInfo.supportedOptions = 0x40000;
  Capture(124);
  Script(221, std::nullopt, Words({1, 221}));  // refused packet
  auto spaces = Spaces(3);
  CT_CreateNewContainer(ctx, 6, 4, spaces.data(), 3, 65536, 0);
  ASSERT_EQ(m_Requests.size(), 1u);
  EXPECT_EQ(m_Requests[0].second.size(), 432u);
  EXPECT_EQ(CtU32(m_Requests[0].second.data(), 0), 4u);
  // Of three RAID 5 members two hold data, so the capacity is 2 * 2097152 blocks.
  EXPECT_EQ(CtU32(m_Requests[0].second.data(), 8), 2 * ((1u << 30) / 512));
  auto log = Model()->fib_log();
  ASSERT_GE(log.size(), 2u);
  // The order matters: the new command goes out first, and the older one follows after its
  // refusal.
  EXPECT_EQ(log[log.size() - 2].subcommand, 221u);
  EXPECT_EQ(log[log.size() - 2].size, 1072u + 32u);  // 1068 bytes rounded up to 8
  EXPECT_EQ(log.back().subcommand, 124u);
  // The older record's 432 bytes plus the 32-byte header.
  EXPECT_EQ(log.back().size, 464u);
  Script(179, 500u);
  ctx->generalInfo.supportedOptions = 0;
  // A create that is understood but fails is not retried in the older form; the status becomes
  // 522.
  EXPECT_EQ(Thrown([&] { CT_CreateNewContainer(ctx, 6, 4, spaces.data(), 3, 65536, 0); }), 522u);
}

TEST_F(CtCreate, Raid10WithoutNewSlotsAndRaid6Capacity) {
  Boot(Drives());
  FSAAPI_CONTEXT* ctx = Open();
  Capture(179);
  auto spaces = Spaces(6);
  CT_CreateNewContainer(ctx, 2, 13, spaces.data(), 6, 65536, 0);
  ASSERT_EQ(m_Requests.size(), 1u);
  const uint8_t* r = m_Requests[0].second.data();
  EXPECT_EQ(CtU32(r, 32), 3u);  // pairs
  // Spaces are paired in the order given, so pair 1 is slices 2 and 3. Its first member is at 40 +
  // 8 = 48 and its second at 40 + 8 * 25 = 240, because the second members have their own run of
  // slots.
  for (uint32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(CtU32(r, 40 + 8 * p), 2 * p) << p;             // first members
    EXPECT_EQ(CtU32(r, 40 + 8 * (24 + p)), 2 * p + 1) << p;  // second members from slot 24
  }

  // The table has four bytes for each drive count, so the values for six drives sit at bytes 93
  // and 94.
  ctx->raid6Options[69 + 4 * 6] = 2;
  CtSet16(ctx->raid6Options, 70 + 4 * 6, 4);
  unsigned long long size = 0;
  // The drive size goes in as bytes and the result comes back in blocks: 2^21 blocks on each of
  // six drives, four of them holding data, gives 2^23.
  EXPECT_EQ(CT_GetRaid6Size(ctx->handle, 6, (1ull << 21) * 512, &size), FSA_STS_SUCCESS);
  EXPECT_EQ(size, 1ull << 23);
  // The extra 100 blocks on each drive do not fill another unit and are rounded away.
  EXPECT_EQ(CT_GetRaid6Size(ctx->handle, 6, ((1ull << 21) + 100) * 512, &size), FSA_STS_SUCCESS);
  EXPECT_EQ(size, 1ull << 23);
  EXPECT_EQ(CT_GetRaid6Size(ctx->handle, 5, 1ull << 30, &size), FSA_STS_GENERAL_FAILURE);
  // A failure also sets the size to 0, so no earlier result is left behind.
  EXPECT_EQ(size, 0u);
  // A count of 1000 would index far past the table and has to be refused before the lookup.
  EXPECT_EQ(CT_GetRaid6Size(ctx->handle, 1000, 1ull << 30, &size), FSA_STS_GENERAL_FAILURE);
}

TEST_F(CtCreate, MorphAndSecondaryRequests) {
  Boot(Drives());
  FSAAPI_CONTEXT* ctx = Open();
  // One bus in mode 1 lets both devices, on bus 0, pass the channel check.
  ctx->generalInfo.numBuses = 1;
  ctx->channelModes[0] = 1;
  FSA_STORAGE_DEVICE devices[2] = {{0, {0, 3, 0, 0, 0}}, {0, {0, 4, 0, 0, 0}}};
  EXPECT_EQ(CT_GenerateMorphContainer(ctx, 2, 4, 2, devices, 0, 0, 0, 1), FSA_STS_SUCCESS);
  // The scripted failure serves one request, so the whole morph further down can succeed with the
  // same command.
  Script(109, 331u);
  EXPECT_EQ(Thrown([&] { CT_GenerateMorphContainer(ctx, 2, 4, 2, devices, 0, 0, 0, 1); }), 496u);
  EXPECT_EQ(Thrown([&] { CT_GenerateMorphContainer(ctx, 2, 99, 2, devices, 0, 0, 0, 1); }), 22u);
  uint32_t members[2] = {1, 2};
  CT_GenerateSecondary(ctx, 8, 2, members, 2, 65536);
  EXPECT_EQ(Thrown([&] { CT_GenerateSecondary(ctx, 8, 4, members, 2, 65536); }), 210u);
  Script(171, 8u);
  EXPECT_EQ(Thrown([&] { CT_GenerateSecondary(ctx, 8, 3, members, 2, 65536); }), 210u);
  // The first morph and the one scripted to fail were sent; type 99 was refused before sending.
  EXPECT_EQ(Count(109), 2u);
  EXPECT_EQ(Count(172), 1u);

  // The whole morph: member limit and container state first.
  ctx->generalInfo.maxContainerMembers = 1;
  ctx->generalInfo.maxContainerNum = 63;
  tag_FSA_CONTAINER id = {2, 0, kSerial};
  // Clears the count so that the zero below covers just the two refused morphs.
  Model()->clear_fib_log();
  EXPECT_EQ(Thrown([&] { CT_MorphContainer(ctx, &id, 4, 2, devices, 0, 0, 0, 1); }), 24u);
  ctx->generalInfo.maxContainerMembers = 32;
  EXPECT_EQ(Thrown([&] { CT_MorphContainer(ctx, &id, 7, 2, devices, 0, 0, 0, 1); }), 22u);
  EXPECT_EQ(Count(109), 0u);
  EXPECT_EQ(CT_MorphContainer(ctx, &id, 4, 2, devices, 0, 0, 0, 1), FSA_STS_SUCCESS);
  EXPECT_EQ(Count(109), 1u);

  // The simulated RAID 6 geometry as the controller reports it.
  uint8_t geometry[340] = {};
  uint32_t p1 = 0;
  CT_SendReceiveFIB(ctx, 219, &p1, nullptr, nullptr, nullptr, 0, geometry, sizeof geometry, 1, 2, nullptr);
  // Replaces the context's table with the reported one, so the size below rests on the
  // controller's numbers and not on values written by hand.
  std::memcpy(ctx->raid6Options, geometry, sizeof geometry);
  unsigned long long size = 0;
  EXPECT_EQ(CT_GetRaid6Size(ctx->handle, 6, 2048ull * 512 * 10, &size), FSA_STS_SUCCESS);
  // Each drive offers 20480 blocks, a whole multiple of 2048, so nothing is rounded away and four
  // data drives give 81920.
  EXPECT_EQ(size, 2048ull * 10 * 4);
}

}  // namespace
