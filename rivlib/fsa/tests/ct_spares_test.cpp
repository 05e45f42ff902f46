// Failover spares against the simulated controller's spare lists: global
// and dedicated spares with their undo steps, missing global spares from the
// PPI table, the dedicated-spare size check, failing partitions and the
// automatic failover switch.
#include "ct_test_util.h"
#include "fsa/ct_failover.h"

namespace {

using nlohmann::json;

// One table entry of a two-member container. The slice doubles as the member index, so only slices
// 0 and 1 make a valid pair.
json CtsPart(uint32_t entry, uint32_t slice, uint32_t start, uint32_t length, uint32_t container) {
  return json{{"entry", entry},         {"start", start}, {"length", length}, {"slice", slice},   {"type", 2},
              {"container", container}, {"members", 2},   {"index", slice},   {"mirror_state", 2}};
}

// A mirror (container 1) of members memberBlocks long on drives 0 and 1;
// drives 2 and 3 are free, drive 3 holding spareBlocks.
json CtsLayout(uint32_t memberBlocks = 1000, uint32_t spareBlocks = 2000000) {
  // Each partition is given twice, under its drive and in the table, and both copies come from the
  // same CtsPart arguments so that they agree. Container 1 refers to them by their entry numbers 1
  // and 2.
  return json{{"slices",
               {{{"drive", 0}, {"usable", 2000000}, {"partitions", {CtsPart(1, 0, 128, memberBlocks, 1)}}},
                {{"drive", 1}, {"usable", 2000000}, {"partitions", {CtsPart(2, 1, 128, memberBlocks, 1)}}},
                {{"drive", 2}, {"usable", 2000000}},
                {{"drive", 3}, {"usable", spareBlocks}}}},
              {"table", {CtsPart(1, 0, 128, memberBlocks, 1), CtsPart(2, 1, 128, memberBlocks, 1)}},
              {"containers", {{{"number", 1}, {"type", 2}, {"entries", {1, 2}}}}},
              {"spares", {{{"slices", {2}}}}},
              // A global spare whose drive (target 9) is gone, and drive 2's entry.
              {"ppi",
               {{"entries",
                 {{{"uid", 0x77}, {"cookie", 9}, {"span", 1}, {"flags", 0x83}},
                  {{"uid", 0x78}, {"cookie", 2}, {"span", 1}, {"flags", 0x03}}}}}}};
}

class CtSpares : public CtEngineTest {
 protected:
  // Describes one bus of 16 devices, which takes in the targets 9 and 15 used below. The log is
  // cleared last, so Count and Subs leave out the commands sent by the open.
  FSAAPI_CONTEXT* OpenSpares() {
    FSAAPI_CONTEXT* ctx = Open();
    ctx->generalInfo.numBuses = 1;
    ctx->generalInfo.devsPerBus = 16;
    ctx->channelModes[0] = 1;
    Model()->clear_fib_log();
    return ctx;
  }
  // Kind 0 is what a listed spare that is present carries; a missing one is listed with kind 1.
  static FSA_STORAGE_DEVICE Dev(uint8_t target) { return FSA_STORAGE_DEVICE{0, {0, target, 0, 0, kSerial}}; }
  tag_FSA_CONTAINER Mirror() { return tag_FSA_CONTAINER{1, 0x1001, kSerial}; }
};

// The count goes both ways: in, it is the room in the caller's array; out, it is the number of
// spares found. A null array asks for the number alone.
TEST_F(CtSpares, GlobalSparesCountMissingOnesAndRefuseSmallArrays) {
  Boot(CtsLayout());
  FSAAPI_CONTEXT* ctx = OpenSpares();
  uint32_t count = 0;
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, nullptr, FSA_FF_GET_GLOBAL_SPARE, &count, nullptr), 1);
  EXPECT_EQ(count, 2u);  // drive 2 and the missing one
  FSA_STORAGE_DEVICE one[1] = {Dev(15)};
  count = 1;
  // One slot for two spares gives 5 and the count needed, so a caller can size its array and ask
  // again. Target 15 belongs to neither spare, so it would be overwritten by any copy.
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, nullptr, FSA_FF_GET_GLOBAL_SPARE, &count, one), 5);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(one[0].scsi.target, 15);  // nothing copied
  FSA_STORAGE_DEVICE two[2];
  count = 2;
  ASSERT_EQ(FsaFailoverSpace(ctx->handle, nullptr, FSA_FF_GET_GLOBAL_SPARE, &count, two), 1);
  // The spare that is present comes before the missing one, whose target 9 is the cookie of its
  // PPI entry.
  EXPECT_EQ(two[0].kind, 0u);
  EXPECT_EQ(two[0].scsi.target, 2);
  EXPECT_EQ(two[1].kind, 1u);
  EXPECT_EQ(two[1].scsi.target, 9);
  EXPECT_EQ(two[1].scsi.adapterSerialNumber, kSerial);

  // Removing the missing one clears its PPI entry with container 100.
  FSA_STORAGE_DEVICE gone[1] = {Dev(9)};
  count = 1;
  // Dev(9) has kind 0 although the list gave kind 1, and the spare is still found by its address.
  // The removal goes out as subcommand 197 instead of 42, the one that takes back an assignment.
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, nullptr, FSA_FF_REMOVE_GLOBAL_SPARE, &count, gone), 1);
  EXPECT_EQ(Count(197), 1u);
  EXPECT_EQ(Count(42), 0u);
  count = 0;
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, nullptr, FSA_FF_GET_GLOBAL_SPARE, &count, nullptr), 1);
  EXPECT_EQ(count, 1u);
}

TEST_F(CtSpares, DedicatedSparesUndoAndRefuseUnassigned) {
  Boot(CtsLayout());
  FSAAPI_CONTEXT* ctx = OpenSpares();
  tag_FSA_CONTAINER mirror = Mirror();
  FSA_STORAGE_DEVICE devices[2] = {Dev(2), Dev(3)};
  uint32_t count = 1;
  // Drive 3 is not assigned to the mirror, so the removal ends with 553 before any subcommand 42
  // is sent.
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_REMOVEFAILOVER, &count, &devices[1]), 553);
  EXPECT_EQ(Count(42), 0u);

  Model()->clear_fib_log();
  // The scripted replies are used in order: 82 accepts the first assignment, so there is something
  // to undo when the second is refused.
  Script(41, 82);
  Script(41, 389);  // the second assignment fails
  count = 2;
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_ADDFAILOVER, &count, devices), 610);
  std::vector<uint32_t> failover;
  for (uint32_t s : Subs())
    if (s >= 41 && s <= 43) failover.push_back(s);
  // The single 42 after the two 41s takes back the first drive, so a request that fails halfway
  // does not leave one of its two spares assigned. Subcommands outside 41 to 43 are filtered out
  // because they do not matter here.
  EXPECT_EQ(failover, (std::vector<uint32_t>{41, 41, 42}));

  count = 2;
  // Both scripts are used up, so the same request now gets the controller's own answers.
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_ADDFAILOVER, &count, devices), 1);
  FSA_STORAGE_DEVICE listed[4];
  count = 4;
  ASSERT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_GETFAILOVER, &count, listed), 1);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(listed[1].scsi.target, 3);
  count = 1;
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_REMOVEFAILOVER, &count, &devices[0]), 1);
  count = 4;
  ASSERT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_GETFAILOVER, &count, listed), 1);
  EXPECT_EQ(count, 1u);
}

TEST_F(CtSpares, OnlyTheFirst64DevicesAreHandled) {
  Boot(CtsLayout());
  FSAAPI_CONTEXT* ctx = OpenSpares();
  std::vector<FSA_STORAGE_DEVICE> many(70, Dev(3));
  uint32_t count = 70;
  EXPECT_EQ(FsaFailoverSpace(ctx->handle, nullptr, FSA_FF_ADD_GLOBAL_SPARE, &count, many.data()), 1);
  // The same drive 70 times is not folded into one: 64 assignments go out, the last 6 entries are
  // dropped, and the call still returns 1.
  EXPECT_EQ(Count(41), 64u);
}

TEST_F(CtSpares, ValidatedSpareNeedsRoomForTheLargestMember) {
  Boot(CtsLayout());
  FSAAPI_CONTEXT* ctx = OpenSpares();
  // The free run the controller reports for drive 3.
  ASSERT_EQ(CT_UpdateCache(ctx), 1);
  uint32_t freeBlocks = 0;
  FSA_PARTITION_CACHE* cache = CT_PartitionCacheOf(ctx);
  ASSERT_NE(cache, nullptr);
  // Takes the longest free run on drive 3, skipping elements whose word at byte 24 is 0. Measuring
  // it keeps the limit below tied to what the controller reports instead of to the usable size in
  // the layout.
  for (uint32_t i = 0; i < cache->count; ++i)
    if (CtU32(&cache->elements[i], 40) == 3 && cache->elements[i].locationKind == CT_PCE_FREE &&
        CtU32(&cache->elements[i], 24))
      freeBlocks = std::max(freeBlocks, CtU32(&cache->elements[i], 28));
  ASSERT_GT(freeBlocks, 1u);
  // The two sides of the limit: a member one block longer than the free run gives 607, and one of
  // exactly that length fits.
  for (uint32_t member : {freeBlocks + 1, freeBlocks}) {
    // The member length is part of the layout, so each case needs a fresh boot and a new context.
    // Drive 3 keeps its default size, so the run measured above still applies.
    Boot(CtsLayout(member));
    ctx = OpenSpares();
    tag_FSA_CONTAINER mirror = Mirror();
    FSA_STORAGE_DEVICE spare[1] = {Dev(3)};
    uint32_t count = 1;
    EXPECT_EQ(FsaFailoverSpace(ctx->handle, &mirror, FSA_FF_ADDFAILOVER_VALIDATED, &count, spare),
              member > freeBlocks ? 607 : 1)
        << member;
  }
}

TEST_F(CtSpares, FailPartitionsAndAutomaticFailover) {
  Boot(CtsLayout());
  FSAAPI_CONTEXT* ctx = OpenSpares();
  FSA_STORAGE_DEVICE_SPACE space{Dev(0), 0, 0};
  // A start and length of 0 are accepted although the partition on drive 0 begins at block 128.
  EXPECT_EQ(FsaFailPartition(ctx->handle, 1, &space), 1);
  EXPECT_EQ(Count(72), 1u);
  // Counted in 512-byte blocks this is block 999 for 1000 blocks, while the member lies at block
  // 128 for 1000. The length agrees but the start does not, hence 14.
  space.start = 999 * 512;
  space.length = 1000 * 512;
  EXPECT_EQ(FsaFailPartition(ctx->handle, 1, &space), 14);
  EXPECT_EQ(FsaFailPartition(ctx->handle, 1, nullptr), 7);
  // The Ex calls take only 0 as their second argument here; 1 on the set and 5 on the get both
  // give 3.
  EXPECT_EQ(FsaSetAutomaticFailoverEx(ctx->handle, 1, 1), 3);
  uint32_t on = 9;
  EXPECT_EQ(FsaGetAutomaticFailoverEx(ctx->handle, 5, &on), 3);
  EXPECT_EQ(FsaSetAutomaticFailoverEx(ctx->handle, 0, 1), 1);
  EXPECT_EQ(FsaGetAutomaticFailover(ctx->handle, &on), 1);
}

}  // namespace
