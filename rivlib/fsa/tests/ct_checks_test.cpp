// The container parameter checks: the container-state mask in throw and
// yes/no modes, snapshots answered by their related containers, free disk
// space, chunk sizes and channel modes.
#include "ct_test_util.h"

namespace {

using nlohmann::json;

// Start and length are in 512-byte blocks. The entry number is what a container's "entries" list
// refers to, so the two must agree.
json CheckPart(uint32_t entry, uint32_t start, uint32_t length, uint32_t slice, uint32_t container, uint32_t type) {
  return json{{"entry", entry},         {"start", start}, {"length", length}, {"slice", slice},
              {"container", container}, {"type", type},   {"members", 1}};
}

// Container 1 is a mirror across slices 0 and 1, and container 2 a volume on slice 1. Container 3
// reuses entry 3 and differs by its flag, which makes it read as locked. Containers 5 to 7 are
// snapshots. No container 9 exists, so its place in the related lists tests how a missing one is
// passed over.
json CheckLayout() {
  return json{{"slices", {{{"drive", 0}, {"usable", 2000000}}, {{"drive", 1}, {"usable", 2000000}}}},
              {"table",
               {CheckPart(1, 128, 1000, 0, 1, 2), CheckPart(2, 128, 1000, 1, 1, 2), CheckPart(3, 1128, 1000, 1, 2, 1)}},
              {"containers",
               {{{"number", 1}, {"type", 2}, {"entries", {1, 2}}},
                {{"number", 2}, {"type", 1}, {"entries", {3}}},
                {{"number", 3}, {"type", 1}, {"entries", {3}}, {"flags", "0x80000000"}},
                {{"number", 5}, {"type", 5}, {"related", {1, 9, 5}}},
                {{"number", 6}, {"type", 5}, {"related", {2, 9, 6}}},
                {{"number", 7}, {"type", 5}, {"related", {9, 1, 7}}}}}};
}

class CtChecks : public CtEngineTest {
 protected:
  // Sets the limits after opening, so the checks run against known numbers: two buses in mode 1, a
  // 4 MB minimum container, and chunks from 16 KB to 256 KB in steps of 16 KB. The controller must
  // be booted first.
  FSAAPI_CONTEXT* OpenChecked() {
    FSAAPI_CONTEXT* ctx = Open();
    ctx->generalInfo.numBuses = 2;
    ctx->channelModes[0] = ctx->channelModes[1] = 1;
    ctx->generalInfo.minContainerSize = 4 << 20;
    ctx->generalInfo.minChunk = 16384;
    ctx->generalInfo.maxChunk = 262144;
    ctx->generalInfo.chunkGranularity = 16384;
    return ctx;
  }
};

TEST_F(CtChecks, ContainerStateInThrowAndYesNoModes) {
  Boot(CheckLayout(), 0, json{{"exposure", {{"containers", {{{"number", 1}, {"valid", true}, {"locked", -1}}}}}}});
  FSAAPI_CONTEXT* ctx = OpenChecked();
  // Each row holds the status expected in throw mode, where 1 means nothing was thrown, and the
  // answer expected in yes/no mode. They are separate because a throw need not mean yes: missing
  // container 30 throws 11 but answers 0, while 64 throws 41 and answers 1.
  struct {
    uint32_t number;
    unsigned long long mask;
    uint32_t thrown;
    int answer;
  } rows[] = {
      {64, CTR_IS_LOCKED, 41, 1},                    // above the highest number
      {30, CTR_IS_LOCKED, 11, 0},                    // no such container
      {30, CTR_IS_HIDDEN_NUMBER, 173, 0},            // hidden number
      {1, CTR_IS_CONFIGURED | CTR_IS_FULL, 153, 1},  // exists
      {1, CTR_IS_NOT_MIRROR | CTR_IS_LOCKED, 1, 0},  // a mirror, unlocked
      {2, CTR_IS_NOT_MIRROR, 103, 1},                // a volume set
      {2, CTR_IS_NOT_REDUNDANT, 180, 1},
      {1, CTR_IS_NOT_MULTILEVEL, 141, 1},
      {3, CTR_IS_LOCKED, 42, 1},
      {5, CTR_IS_NOT_MIRROR, 1, 0},    // snapshot of the mirror
      {6, CTR_IS_NOT_MIRROR, 103, 1},  // snapshot of the volume set
      {7, CTR_IS_NOT_MIRROR, 1, 0},    // its first related container is gone
      {5, CTR_IS_MULTILEVEL, 107, 1},
  };
  for (const auto& row : rows) {
    // In throw mode a normal return must be 0. When the call throws, the inner check is skipped
    // and the status is compared instead.
    EXPECT_EQ(Thrown([&] { EXPECT_EQ(PCK_ContainerIs(ctx, row.number, row.mask, 0), 0); }), row.thrown)
        << row.number << " " << row.mask;
    EXPECT_EQ(PCK_ContainerIs(ctx, row.number, row.mask, 1), row.thrown == 1 ? 0 : row.answer) << row.number;
  }
  // A clearing task of the controller's, and a host disk held open.
  Model()->start_task(0, 101, 1, 1000000);
  // One task gives two statuses, depending on which state the mask asks for. Container 2 has no
  // task and passes.
  EXPECT_EQ(Thrown([&] { PCK_ThrowIfContainerIs(ctx, 1, CTR_IS_TASK_RUNNING); }), 145u);
  EXPECT_EQ(Thrown([&] { PCK_ThrowIfContainerIs(ctx, 1, CTR_IS_CLEARING); }), 205u);
  EXPECT_EQ(Thrown([&] { PCK_ThrowIfContainerIs(ctx, 2, CTR_IS_TASK_RUNNING); }), 1u);
  // The status comes from the exposure given at boot, where container 1's host disk is locked.
  EXPECT_EQ(Thrown([&] { PCK_ThrowIfContainerIs(ctx, 1, CTR_IS_FS_USED); }), 93u);
  // This host never reports a NetWare volume, nor a foreign volume manager.
  EXPECT_EQ(Thrown([&] { PCK_ThrowIfContainerIs(ctx, 1, CTR_IS_NETWARE); }), 1u);
  EXPECT_EQ(PCK_ContainerIs(ctx, 1, CTR_IS_FTDISK | CTR_IS_DYNAMIC_DISK, 1), 0);
}

TEST_F(CtChecks, FreeSpaceMustLieInsideOneFreeRun) {
  Boot(CheckLayout());
  FSAAPI_CONTEXT* ctx = OpenChecked();
  const uint64_t MB = 1 << 20;
  // Start and length are in bytes here, unlike the layout's blocks. Clearing the rest leaves the
  // device address all zero.
  auto space = [](uint64_t start, uint64_t length) {
    FSA_STORAGE_DEVICE_SPACE s;
    std::memset(&s, 0, sizeof s);
    s.start = start;
    s.length = length;
    return s;
  };
  // The used run covers bytes 65536 to 577536, blocks 128 to 1128, so 2 MB lies in free space. The
  // drive has 2000000 blocks, about 976 MB, so a 1000 MB space cannot fit. Two touching 2 MB
  // spaces pass although each is below 4 MB, so that minimum is not held against each space alone.
  struct {
    std::vector<FSA_STORAGE_DEVICE_SPACE> spaces;
    int skip;
    uint32_t thrown;
  } rows[] = {
      {{space(2 * MB, 4 * MB)}, 0, 1},
      {{space(2 * MB, 2 * MB), space(4 * MB, 2 * MB)}, 0, 1},    // touching
      {{space(2 * MB, 2 * MB), space(3 * MB, 2 * MB)}, 0, 150},  // overlapping
      {{space(65536, 4 * MB)}, 0, 148},                          // inside the used run
      {{space(2 * MB, 1000 * MB)}, 0, 149},                      // past the free run
      {{space(2 * MB + 32768, 4 * MB)}, 0, 147},                 // not 64 KB aligned
      {{space(2 * MB, 1 * MB)}, 0, 146},                         // below the minimum size
      {{space(2 * MB, 1 * MB)}, 1, 1},                           // growing: no minimum
  };
  for (const auto& row : rows)
    EXPECT_EQ(Thrown([&] { PCK_ValidateFreeSpace(ctx, row.spaces.data(), uint32_t(row.spaces.size()), row.skip); }),
              row.thrown)
        << row.spaces[0].start << " " << row.spaces[0].length;
  // Bus 12 is beyond the two buses the context has.
  FSA_STORAGE_DEVICE far = {0, {12, 0, 0, 0, 0}};
  EXPECT_EQ(Thrown([&] { PCK_ValidateChannelMode(ctx, 1, &far, 1); }), 36u);
  // The bus exists now, but its mode is no longer 1, which gives a different status.
  ctx->channelModes[1] = 2;
  FSA_STORAGE_DEVICE second = {0, {1, 0, 0, 0, 0}};
  EXPECT_EQ(Thrown([&] { PCK_ValidateChannelMode(ctx, 1, &second, 1); }), 28u);
  EXPECT_EQ(Thrown([&] { PCK_ValidateChannelMode(ctx, 1, nullptr, 1); }), 7u);
}

TEST_F(CtChecks, ChunkSizes) {
  Boot();
  FSAAPI_CONTEXT* ctx = OpenChecked();
  // A small value is taken as kilobytes and rewritten in place: 16 becomes 16 * 1024 = 16384.
  uint32_t chunk = 16;
  PCK_ValidateUserChunkSize(ctx, &chunk);
  EXPECT_EQ(chunk, 16384u);
  for (uint32_t ok : {0u, 16384u, 32768u, 65536u, 131072u, 262144u}) {
    // The value is set afresh for each call because the check may rewrite it.
    chunk = ok;
    EXPECT_EQ(Thrown([&] { PCK_ValidateUserChunkSize(ctx, &chunk); }), 1u) << ok;
  }
  // 49152 is three steps of 16384 and inside the range, yet refused, since the accepted sizes
  // double from the minimum. The others lie above the maximum and below the minimum.
  for (uint32_t bad : {49152u, 524288u, 8192u}) {
    chunk = bad;
    EXPECT_EQ(Thrown([&] { PCK_ValidateUserChunkSize(ctx, &chunk); }), 26u) << bad;
  }
  // With this adapter type 8192 passes, though it was refused above and the minimum is still
  // 16384.
  ctx->generalInfo.adapterType = 8;
  chunk = 8192;
  EXPECT_EQ(Thrown([&] { PCK_ValidateUserChunkSize(ctx, &chunk); }), 1u);
  EXPECT_EQ(Thrown([&] { PCK_ValidateChunkSize(ctx, 32768, 32768ull * 10); }), 1u);
  // The length must be a whole number of chunks, so ten chunks pass and 512 bytes more do not.
  EXPECT_EQ(Thrown([&] { PCK_ValidateChunkSize(ctx, 32768, 32768ull * 10 + 512); }), 26u);
  // A controller reporting a minimum chunk or granularity of 0: refused, no endless search.
  ctx->generalInfo.minChunk = 0;
  chunk = 65536;
  EXPECT_EQ(Thrown([&] { PCK_ValidateUserChunkSize(ctx, &chunk); }), 26u);
  ctx->generalInfo.chunkGranularity = 0;
  EXPECT_EQ(Thrown([&] { PCK_ValidateChunkSize(ctx, 32768, 32768); }), 26u);
}

}  // namespace
