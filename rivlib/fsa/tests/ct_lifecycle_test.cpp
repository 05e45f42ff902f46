// Containers made, reshaped, snapshotted, verified and cached through the
// API on a read-write context of the simulated controller.
#include <cstring>

#include "ct_test_util.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_container.h"
#include "fsa/ct_create_api.h"
#include "fsa/ct_snapshot.h"

namespace {

using nlohmann::json;

// Two equal partitions on slices 0 and 1 form container 2; the second starts at 1128, right after
// the first one's 128 + 1000. Container 5 reuses entry 1, and container 6, of type 5, is the one
// the statistics test uses as a snapshot. The remaining slices stay free for creations.
json CtlDrives() {
  json slices = json::array();
  for (int d = 0; d < 8; ++d) slices.push_back({{"drive", d}, {"usable", 4000000}});
  json part = {{"entry", 1},     {"start", 128}, {"length", 1000},   {"slice", 0},
               {"container", 2}, {"type", 1},    {"mirror_state", 2}};
  json part2 = part;
  part2["entry"] = 2;
  part2["start"] = 1128;
  part2["slice"] = 1;
  return json{{"slices", slices},
              {"partition_limit", 512},
              {"table", {part, part2}},
              {"containers",
               {{{"number", 2}, {"type", 1}, {"entries", {1, 2}}, {"blocks", 8388608}},
                {{"number", 5}, {"type", 2}, {"entries", {1}}, {"blocks", 2000}},
                {{"number", 6}, {"type", 5}, {"related", {2, 9, 6}}}}}};
}

// Builds one 64 MiB space per member, on targets 2 to 7 so that the partitions on drives 0 and 1
// are left alone. Targets repeat from the seventh space on: index 6 gives 2 + 6 % 6 = 2 again.
std::vector<FSA_STORAGE_DEVICE_SPACE> CtlSpaces(uint32_t count, uint64_t start = 1 << 20) {
  std::vector<FSA_STORAGE_DEVICE_SPACE> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&out[i], 0, sizeof out[i]);
    out[i].device.scsi.target = uint8_t(2 + i % 6);
    out[i].device.scsi.adapterSerialNumber = 0x1000;
    out[i].start = start;
    out[i].length = 64 << 20;
  }
  return out;
}

class CtLifecycle : public CtEngineTest {
 protected:
  // Sets by hand the limits that the creation checks read, so the expected statuses do not depend
  // on what the simulated controller reports. Clearing the log last means that counts start with
  // the test's own commands.
  FSAAPI_CONTEXT* OpenReady(uint32_t options = 0) {
    FSAAPI_CONTEXT* ctx = Open();
    FSA_GENERAL_INFO2& gi = ctx->generalInfo;
    gi.numBuses = 1;
    gi.devsPerBus = 16;
    gi.maxContainerMembers = 16;
    gi.minContainerSize = 1 << 20;
    gi.minChunk = 16384;
    gi.maxChunk = 262144;
    gi.chunkGranularity = 16384;
    gi.supportedOptions = options;
    ctx->channelModes[0] = 1;
    Model()->clear_fib_log();
    return ctx;
  }
  FSA_STATUS Create(FSAAPI_CONTEXT* ctx, uint32_t type, uint32_t count, const char* label = nullptr,
                    tag_FSA_CONTAINER* out = nullptr) {
    // The controller lays each new container on its members' slices, so every
    // creation takes space no earlier one holds.
    auto spaces = CtlSpaces(count, (1 << 20) + m_Made++ * (128ull << 20));
    // Spaces lie 128 MiB apart and are 64 MiB long: the first runs from 1 to 65 MiB, the second
    // starts at 129 MiB. The counter also advances for a refused creation, which just leaves a
    // gap.
    tag_FSA_CONTAINER created{};
    FSA_STATUS s = FsaCreatePrimaryContainer(ctx->handle, out ? out : &created, FSA_CONTAINER_TYPE(type), label, count,
                                             spaces.data(), 0, nullptr);
    return s;
  }
  // Creation may go out as any of three subcommands, so a test that wants none or one has to add
  // them up.
  size_t Creates() { return Count(221) + Count(179) + Count(124); }

 private:
  uint64_t m_Made = 0;
};

// Type 4 is refused with 2 members as too few, and with 17 as over the limit of 16 that OpenReady
// sets. An unknown type gives 22, and a missing container or device list gives 7.
TEST_F(CtLifecycle, MemberCountsAreRefusedBeforeAnyCommand) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(Create(ctx, 4, 2), 211);
  EXPECT_EQ(Create(ctx, 34, 3), 90);
  EXPECT_EQ(Create(ctx, 45, 3), 90);
  EXPECT_EQ(Create(ctx, 4, 17), 24);
  EXPECT_EQ(Create(ctx, 99, 3), 22);
  EXPECT_EQ(Creates(), 0u);
  EXPECT_EQ(FsaCreatePrimaryContainer(ctx->handle, nullptr, FSA_CONTAINER_TYPE(4), nullptr, 3, nullptr, 0, nullptr), 7);
}

// Creates three containers whose types differ in what must follow: type 4 sends a scrub (61), type
// 8 zeroes instead (59), and type 30 does neither. The log is cleared in between so that each
// count covers one creation.
TEST_F(CtLifecycle, AfterCreationScrubClearOrNothing) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER made{};
  ASSERT_EQ(Create(ctx, 4, 3, "data", &made), 1);
  EXPECT_EQ(Creates(), 1u);
  EXPECT_EQ(made.internalId, 0u);
  EXPECT_EQ(Count(131), 1u);  // the label
  EXPECT_EQ(Count(61), 1u);   // scrubbed
  Model()->clear_fib_log();
  ASSERT_EQ(Create(ctx, 8, 3), 1);  // clear
  EXPECT_EQ(Count(61), 0u);
  // The vm command is compared too, since a subcommand number alone does not identify a command.
  bool zeroed = false;
  for (const simfsa::FibRecord& r : Model()->fib_log()) zeroed = zeroed || (r.vm == 2 && r.subcommand == 59);
  EXPECT_TRUE(zeroed);
  Model()->clear_fib_log();
  ASSERT_EQ(Create(ctx, 30, 3), 1);  // fast
  const std::vector<uint32_t> subs = Subs();
  ASSERT_FALSE(subs.empty());
  // Finds the creation command and inspects what comes after it; earlier commands are not
  // restricted. Without the assertion on the index, a log with no creation would pass because the
  // last loop would never run.
  size_t at = 0;
  while (at < subs.size() && subs[at] != 221 && subs[at] != 179) ++at;
  ASSERT_LT(at, subs.size());
  for (size_t i = at + 1; i < subs.size(); ++i) EXPECT_TRUE(subs[i] != 61 && subs[i] != 141) << subs[i];
}

TEST_F(CtLifecycle, GroupedAndMirrorFromVolume) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  std::vector<std::vector<uint8_t>> records;
  // Replaces the controller's answer to 179, keeping each request's data and replying with status
  // 112 so that creation goes on. The handler refers to the local vector, so it must not run after
  // this test body ends.
  Model()->register_container(2, 179, [&](unsigned, const simfsa::ContainerRequest& q) {
    records.push_back(q.data);
    simfsa::ContainerReply r;
    r.status = 112;
    return r;
  });
  auto spaces = CtlSpaces(6);
  tag_FSA_CONTAINER made{};
  EXPECT_EQ(FsaCreateRAID50(ctx->handle, &made, FSA_CONTAINER_TYPE(32), nullptr, 3, 6, spaces.data(), 0, nullptr), 1);
  ASSERT_FALSE(records.empty());
  // Type 32 with groups of 3 over 6 devices must reach the controller as 14 in the first word of
  // the last record.
  EXPECT_EQ(CtU32(records.back().data(), 0), 14u);
  EXPECT_EQ(FsaCreateRAID50(ctx->handle, &made, FSA_CONTAINER_TYPE(99), nullptr, 3, 6, spaces.data(), 0, nullptr), 22);

  // Volume set 2 has two members: one device cannot mirror it.
  tag_FSA_CONTAINER volume{2, 0x1002, kSerial};
  FSA_STORAGE_DEVICE device{0, {0, 6, 0, 0, kSerial}};
  EXPECT_EQ(FsaCreateMirrorFromVolume(ctx->handle, &volume, 1, &device), 24);
  EXPECT_EQ(Count(26), 0u);
}

// Each refusal needs the earlier obstacle gone: support is missing first (472), then its bit is
// set and a target on another adapter gives 509. Operation 2 on container 2, which is no snapshot,
// gives 185, and an unknown operation gives 92.
TEST_F(CtLifecycle, SnapshotsNeedSupportOneAdapterAndASnapshot) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER source{2, 0x1002, kSerial}, target{5, 0x1005, kSerial}, elsewhere{5, 0x1005, 0x2000};
  EXPECT_EQ(FsaSnapshot(ctx->handle, 0, &source, &target, nullptr, 0), 472);
  ctx->generalInfo.supportedOptions |= 0x1;
  EXPECT_EQ(FsaSnapshot(ctx->handle, 0, &source, &elsewhere, nullptr, 0), 509);
  EXPECT_EQ(FsaSnapshot(ctx->handle, 2, &source, nullptr, nullptr, 0), 185);
  EXPECT_EQ(FsaSnapshot(ctx->handle, 9, &source, nullptr, nullptr, 0), 92);
  EXPECT_EQ(Count(104), 0u);
  EXPECT_EQ(Count(105), 0u);

  FSA_SNAPSHOT_INFO info{};
  EXPECT_EQ(FsaSnapshot(ctx->handle, 3, &source, nullptr, &info, 256), 26);
  // Operation 3 computes sizes for a chunk of 65536, having refused 256. The backing size
  // 4294979584 is 8388608 * 512 + 12288, where 8388608 is the block count CtlDrives gives
  // container 2. The minimum is 10 MiB.
  ASSERT_EQ(FsaSnapshot(ctx->handle, 3, &source, nullptr, &info, 65536), 1);
  uint64_t minimum = 0, backing = 0;
  std::memcpy(&minimum, info.bytes, 8);
  std::memcpy(&backing, info.bytes + 8, 8);
  EXPECT_EQ(minimum, 10485760u);
  EXPECT_EQ(backing, 4294979584ull);
  EXPECT_EQ(CtU32(info.bytes, 16), 8192u);
}

TEST_F(CtLifecycle, SnapshotStatisticsWords) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady(0x1);
  std::vector<uint8_t> reply(32 + 96, 0);
  uint8_t* s = reply.data() + 32;
  // The record starts 32 bytes into the reply. These 17 words end at byte 68, so the 64-bit totals
  // at 72 and 80 do not overlap them.
  const uint32_t words[] = {0, 1, 7, 4, 3, 0, 10, 20, 30, 40, 5, 6, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < sizeof words / 4; ++i) CtSet32(s, 4 * i, words[i]);
  uint64_t total = 4000, used = 1000;
  std::memcpy(s + 72, &total, 8);
  std::memcpy(s + 80, &used, 8);
  Script(110, 262, reply);
  tag_FSA_CONTAINER snapshot{6, 0x1006, kSerial};
  FSA_SNAPSHOT_INFO info{};
  ASSERT_EQ(FsaSnapshot(ctx->handle, 4, &snapshot, nullptr, &info, 0), 1);
  // Some results are derived: 250 is 1000 * 1000 / 4000, the used share in thousandths, and 60 +
  // 40 accounts for 10 + 20 + 30 + 40. The first 11 is 5 + 6, while the second is the word 11
  // itself, copied like those after it.
  const uint32_t expected[10] = {7, 250, 60, 40, 11, 11, 12, 13, 14, 15};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(CtU32(info.bytes, 4 * i), expected[i]) << i;
}

// Whether a verify is running is decided by the controller's task list, not by an earlier start
// call. That is why the test adds the task itself before expecting the second start to fail with
// 505.
TEST_F(CtLifecycle, VerifyStartsOnceAndStopsOnlyWhenRunning) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(FsaVerifyContainer(ctx->handle, 0), 506);  // nothing to stop
  EXPECT_EQ(FsaVerifyContainer(ctx->handle, 1), 1);
  EXPECT_EQ(Count(173), 1u);
  Model()->start_task(0, 400, 0, 1000000);  // the controller now reports the verify task
  EXPECT_EQ(FsaVerifyContainer(ctx->handle, 1), 505);
  uint32_t info[3] = {9, 9, 9};
  EXPECT_EQ(FsaVerifyContainerGetInfo(ctx->handle, info), 1);
  EXPECT_EQ(info[0], 1u);
  EXPECT_EQ(FsaVerifyContainer2(ctx->handle, 3, nullptr), 7);
  EXPECT_EQ(FsaVerifyContainer2(ctx->handle, 2, nullptr), 7);
}

// Types 3 and 1 are refused with 577 because a chunk size is given, and the empty log shows that
// this is decided before any command.
TEST_F(CtLifecycle, MorphToAVolumeSetTakesNoChunk) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER c{5, 0x1005, kSerial};
  EXPECT_EQ(FsaMorphContainer(ctx->handle, &c, 3, 0, nullptr, 65536, 0, 0), 577);
  EXPECT_EQ(FsaMorphContainer(ctx->handle, &c, 1, 0, nullptr, 65536, 0, 0), 577);
  EXPECT_TRUE(Subs().empty());
}

TEST_F(CtLifecycle, CacheSettingsNeedTheirOptionAndAVisibleContainer) {
  Boot(CtlDrives());
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER c{5, 0x1005, kSerial};
  tag_FSA_CONTAINER_PARAMS params{1, 2};
  EXPECT_EQ(FsaContainerSetCacheParams(ctx->handle, &c, &params), 31);
  // Sets the option bit by its byte offset in the general info. Container 5 then still fails with
  // 401, since it is not below the limit of 4, and passes once the limit is 24.
  CtSet32(&ctx->generalInfo, 848, 0x40000);
  ctx->generalInfo.maxAccessibleContainers = 4;
  EXPECT_EQ(FsaContainerSetCacheParams(ctx->handle, &c, &params), 401);
  ctx->generalInfo.maxAccessibleContainers = 24;
  std::vector<uint8_t> sent;
  Model()->register_container(2, 111, [&](unsigned, const simfsa::ContainerRequest& q) {
    sent = q.data;
    simfsa::ContainerReply r;
    r.status = 264;
    return r;
  });
  params = tag_FSA_CONTAINER_PARAMS{2, 2};
  EXPECT_EQ(FsaContainerSetCacheParams(ctx->handle, &c, &params), 1);
  // Guards the three word reads below, and also fails if the handler was never called and the
  // vector stayed empty.
  ASSERT_GE(sent.size(), 12u);
  EXPECT_EQ(CtU32(sent.data(), 0), 5u);
  EXPECT_EQ(CtU32(sent.data(), 4), 0u);  // read setting without bit 0
  EXPECT_EQ(CtU32(sent.data(), 8), 2u);

  // A phantom (entries of container 9 only) answers with both settings 0.
  Boot(json{{"slices", {{{"drive", 0}, {"usable", 4000000}}}},
            {"table",
             {{{"entry", 1},
               {"start", 128},
               {"length", 1000},
               {"slice", 0},
               {"container", 9},
               {"type", 2},
               {"members", 2}}}}});
  // The new layout needs a new context, and the option bit set by hand above was on the old one.
  // The outputs start at 7 to prove that the zeros are written.
  ctx = OpenReady();
  tag_FSA_CONTAINER phantom{9, 0, kSerial};
  tag_FSA_CONTAINER_PARAMS got{7, 7};
  EXPECT_EQ(FsaContainerGetCacheParams(ctx->handle, &phantom, &got), 1);
  EXPECT_EQ(got.read, 0u);
  EXPECT_EQ(got.write, 0u);
  // Container 30 has no table entry at all, so unlike the phantom it is reported as not found.
  tag_FSA_CONTAINER none{30, 0, kSerial};
  EXPECT_EQ(FsaContainerGetCacheParams(ctx->handle, &none, &got), 11);
}

}  // namespace
