// The sorted partition list and the partition cache over the simulated
// controller's container model: table and disk entries joined, free space,
// disks without a valid metadata record, entries without space, twins, and
// the lookups that rebuild the cache after a change.
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "ct_test_util.h"

namespace {

using nlohmann::json;

json Part(uint32_t entry, uint32_t start, uint32_t length, uint32_t slice, uint32_t container, uint32_t type = 1) {
  return json{{"entry", entry}, {"start", start},         {"length", length},
              {"slice", slice}, {"container", container}, {"type", type}};
}

json Layout() {
  return json{{"slices",
               {{{"drive", 0x10}, {"usable", 2000}, {"partitions", {Part(1, 128, 1000, 0, 1)}}},
                {{"drive", 0x11}, {"usable", 3000}, {"mbr", false}, {"partitions", {Part(9, 128, 77, 1, 5)}}},
                {{"drive", 0x12}, {"usable", 3000}, {"mbr", false}}}},
              {"table",
               {Part(0, 128, 1000, 0, 7), Part(1, 128, 1000, 0, 1), Part(2, 128, 500, 1, 2), Part(3, 0, 0, 2, 3, 8),
                Part(4, 0, 0, 0, 4, 2)}},
              {"containers", {{{"number", 1}, {"blocks", 1000}, {"entries", {1}}}}}};
}

typedef std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> Row;  // kind, drive, start, length

std::vector<Row> Rows(const FSA_PARTITION_CACHE_ELEMENT* list, uint32_t count) {
  std::vector<Row> out;
  for (uint32_t i = 0; i < count; ++i)
    out.emplace_back(list[i].locationKind, CtU32(&list[i], 40), CtU32(&list[i], 24), CtU32(&list[i], 28));
  return out;
}

class CtPartitions : public CtEngineTest {};

TEST_F(CtPartitions, SortedListJoinsTableAndDisksSliceBySlice) {
  Boot(Layout());
  FSAAPI_CONTEXT* ctx = Open();
  uint32_t count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = nullptr;
  ASSERT_EQ(FsaGetSortedPartitionList(ctx->handle, &count, &list), FSA_STS_SUCCESS);
  EXPECT_EQ(Rows(list, count),
            (std::vector<Row>{Row{3, 0x10, 128, 1000}, Row{5, 0x10, 1128, 1000}, Row{7, 0x11, 128, 500},
                              Row{8, 0x11, 628, 2500}, Row{4, 0x12, 0, 0}, Row{4, 0, 0, 0}}));
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_NE(CtU16(&list[i], 52), 7) << "entry 0 listed";
    EXPECT_EQ(CtU32(&list[i], 576), 0xFFFFFFFFu);
  }
  EXPECT_EQ(CtU32(&list[4], 0), 3u);  // the table entry number
  std::free(list);

  EXPECT_EQ(FsaGetSortedPartitionList(reinterpret_cast<void*>(77), &count, &list), FSA_STS_INVALID_HANDLE);
  ctx->accessMode = FSA_ACC_UNKNOWN;
  EXPECT_EQ(FsaGetSortedPartitionList(ctx->handle, &count, &list), FSA_STS_NEED_READ_ONLY);
}

TEST_F(CtPartitions, EqualTableTwinsAreRetriedOnTheClockThenJoined) {
  Boot(json{{"slices", {{{"drive", 0x10}, {"usable", 2000}}}},
            {"table", {Part(1, 128, 1000, 0, 1), Part(2, 128, 1000, 0, 2)}}});
  FSAAPI_CONTEXT* ctx = Open();
  uint32_t count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = CT_GetSortedPartitionList(ctx, &count, 0);
  EXPECT_EQ(Rows(list, count), (std::vector<Row>{Row{3, 0x10, 128, 1000}, Row{5, 0x10, 1128, 1000}}));
  std::free(list);
  std::vector<int64_t> reads;
  for (const simfsa::FibRecord& r : Model()->fib_log())
    if (r.command == 500 && r.subcommand == 11) reads.push_back(r.time_ms);
  ASSERT_EQ(reads.size(), 6u);
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GE(reads[i] - reads[i - 1], 200) << i;
}

TEST_F(CtPartitions, OverlapsAndOldRecordFormsStayInsideTheSlice) {
  // A table entry at the block of the one before it with another length
  // cuts it to the smaller run; the controller knows only 160-byte records.
  Boot(json{{"partition_form", 160},
            {"slices", {{{"drive", 0x10}, {"usable", 2000}}}},
            {"table", {Part(1, 128, 1000, 0, 1), Part(2, 128, 600, 0, 2)}}});
  FSAAPI_CONTEXT* ctx = Open();
  uint32_t count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = CT_GetSortedPartitionList(ctx, &count, 0);
  EXPECT_EQ(Rows(list, count), (std::vector<Row>{Row{1, 0x10, 128, 600}, Row{5, 0x10, 728, 1400}}));
  std::free(list);
  EXPECT_EQ(Count(212), 1u);
  EXPECT_EQ(Count(198), 1u);
  EXPECT_EQ(Count(85), 1u);
}

TEST_F(CtPartitions, SliceWalkEndsWhenNothingMoves) {
  // An entry of length 0 at the end of a slice without room, and one past
  // it: the walk would stand at the same block for ever.
  Boot(
      json{{"slices", {{{"drive", 0x10}, {"usable", 0}}}}, {"table", {Part(1, 128, 0, 0, 1), Part(2, 500, 10, 0, 2)}}});
  FSAAPI_CONTEXT* ctx = Open();
  uint32_t count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = CT_GetSortedPartitionList(ctx, &count, 0);
  EXPECT_EQ(Rows(list, count), (std::vector<Row>{Row{1, 0x10, 128, 0}}));
  std::free(list);
}

TEST_F(CtPartitions, FullTableAndDiskRecordsKeepOnlyOwnedEntries) {
  // A table as large as the controller offers, owned entries far apart and
  // unowned ones among them, on the disk as in the table.
  json unowned = Part(3000, 128, 1000, 0, 9);
  unowned["owner"] = 0;
  json unownedDisk = Part(0, 1628, 100, 0, 9);
  unownedDisk["owner"] = 0;
  json late = Part(0, 1628, 300, 0, 3);
  late["age"] = 50;  // newer than the configuration
  Boot(json{{"table_size", 4096},
            {"slices",
             {{{"drive", 0x10},
               {"usable", 4000},
               {"partitions", {unownedDisk, Part(0, 1628, 200, 0, 3), late, Part(0, 0, 0, 0, 6)}}}}},
            {"table",
             {Part(1, 128, 1000, 0, 1), Part(2000, 1128, 500, 0, 2), unowned, Part(4095, 0, 0, 0, 4, 2)}}});
  FSAAPI_CONTEXT* ctx = Open();
  uint32_t count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = CT_GetSortedPartitionList(ctx, &count, 0);
  EXPECT_EQ(Rows(list, count), (std::vector<Row>{Row{1, 0x10, 128, 1000}, Row{1, 0x10, 1128, 500},
                                                 Row{2, 0x10, 1628, 200}, Row{5, 0x10, 1828, 2300}, Row{4, 0, 0, 0}}));
  std::vector<std::pair<uint32_t, uint32_t>> ids;  // entry, container
  for (uint32_t i = 0; i < count; ++i) ids.emplace_back(CtU32(&list[i], 0), CtU16(&list[i], 52));
  EXPECT_EQ(ids, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {2000, 2}, {0, 3}, {0, 0}, {4095, 4}}));
  std::free(list);
}

TEST_F(CtPartitions, LookupsUseTheCacheUntilAChangeInvalidatesIt) {
  // The drives (handles 0x10 to 0x12: bus 0, LUN 1) form a shared disk set:
  // containers are looked up only there.
  json members = json::array();
  for (int t = 0; t < 3; ++t) members.push_back(json{{"bus", 0}, {"target", t}, {"lun", 1}});
  Boot(
      Layout(), 0,
      json{
          {"disks", members},
          {"services",
           {{"disk_sets", {{{"id", 1}, {"creator", 0x101}, {"flags", "0x24"}, {"owner", 1}, {"members", members}}}}}}});
  FSAAPI_CONTEXT* a = Open();
  FSAAPI_CONTEXT* b = Open();
  FSA_PARTITION_CACHE_ELEMENT* e = CT_GetScsiPCE(a, 0x10);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->locationKind, 3u);
  EXPECT_NE(CT_GetScsiPCE(a, 0x11), nullptr);
  EXPECT_EQ(CT_GetScsiPCE(a, 0x99), nullptr);
  EXPECT_EQ(Count(2), 1u);  // one build for three lookups
  EXPECT_EQ(CT_DoesCtrExistLocally(a, 1), 1);
  EXPECT_EQ(CT_GetCtrSerialNumber(a, 1), kSerial);
  EXPECT_EQ(CT_DoesCtrExistLocally(a, 5), 0);  // only on a disk without a valid metadata record
  // The unique-id cache names the configured-in containers.
  tag_FSA_CONTAINER id;
  CT_GetStandardID(a, &id, 1);
  EXPECT_EQ(id.uniqueId, 0x1001u);

  // A change through another context reaches this one once it is told.
  CT_PartitionEntryZero(b, 1);
  CT_ReConfig(b, 0);
  EXPECT_EQ(CT_GetScsiPCE(a, 0x10)->locationKind, 3u);
  EXPECT_EQ(Count(2), 1u);
  UtilInvalidServerCache(a->handle);
  e = CT_GetScsiPCE(a, 0x10);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->locationKind, 2u);  // only the disk's entry is left
  EXPECT_EQ(Count(2), 2u);
}

// Every update asks the controller again for each id and lists each
// container once, in list order: repeated updates give the same list.
TEST_F(CtPartitions, UniqueIdCacheIsRebuiltWholeOnEachUpdate) {
  json layout = Layout();
  layout["containers"] = json::array();
  for (uint32_t n : {1u, 2u, 3u, 7u}) layout["containers"].push_back(json{{"number", n}, {"blocks", 500}, {"entries", {n}}});
  Boot(layout);
  FSAAPI_CONTEXT* a = Open();
  FSAAPI_CONTEXT* b = Open();
  auto ids = [&] {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < a->containerCache.count; ++i) {
      const tag_FSA_CONTAINER& c = a->containerCache.items[i];
      out.emplace_back(c.internalId, c.uniqueId, c.adapterSerialNumber);
    }
    return out;
  };
  ASSERT_EQ(CT_UpdateCache(a), FSA_STS_SUCCESS);
  const auto first = ids();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(std::get<1>(first[0]), 0x1000u + std::get<0>(first[0]));
  const uint32_t uidRequests = Count(167);
  ASSERT_EQ(CT_UpdateCache(a), FSA_STS_SUCCESS);
  EXPECT_EQ(ids(), first);
  EXPECT_EQ(Count(167), 2 * uidRequests);

  CT_PartitionEntryZero(b, 1);
  CT_ReConfig(b, 0);
  UtilInvalidServerCache(a->handle);
  ASSERT_EQ(CT_UpdateCache(a), FSA_STS_SUCCESS);
  auto after = ids();
  EXPECT_EQ(after, first);  // the container lives on in its disk's entry
  std::sort(after.begin(), after.end());
  EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end());
}

TEST_F(CtPartitions, FreeNumbersAndPartitionLimit) {
  Boot(json{{"partition_limit", 4},
            {"slices", {{{"drive", 0x10}, {"usable", 2000}}}},
            {"table", {Part(1, 128, 100, 0, 1), Part(2, 228, 100, 0, 2)}},
            {"containers", {{{"number", 1}, {"entries", {1}}}, {{"number", 2}, {"entries", {2}}}}}});
  FSAAPI_CONTEXT* ctx = Open();
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 0, 0), 0u);
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 1, 0), 63u);
  EXPECT_EQ(CT_PhantomOrRealExists(ctx, 2, 1), 1);
  // Two owned entries and one free run use 3 of 4.
  EXPECT_EQ(CT_CheckMaxNumberOfPartitions(ctx, 1), 4u);
  Model()->clear_fib_log();
  EXPECT_EQ(Thrown([&] { CT_MakeSnapshot(ctx, 1, 2, 0, 0, 0, 0, 0); }), 528u);
  EXPECT_EQ(Count(104), 0u);  // nothing sent past the limit
  EXPECT_EQ(CT_GetContainerSize(ctx, 1), 0ull);
  EXPECT_EQ(Thrown([&] { CT_GetContainerSize(ctx, 9); }), 11u);
  Partition p;
  EXPECT_EQ(CT_GetPartitionForContainer(ctx, 2, 0, &p, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(CtU32(&p, 24), 228u);
  EXPECT_EQ(CT_GetPartitionForContainer(ctx, 9, 0, &p, 1), FSA_STATUS(11));
}

TEST_F(CtPartitions, OldContainerRecordIsConverted) {
  Boot(json{{"container_form", 708},
            {"containers", {{{"number", 3}, {"blocks", 4096}, {"entries", {5, 6}}, {"chunk", 64}}}}});
  FSAAPI_CONTEXT* ctx = Open();
  cttype record;
  uint32_t status = 9;
  EXPECT_EQ(CT_GetContainer(ctx, 3, &record, &status), 1);
  EXPECT_EQ(record.partitionCount, 2u);
  const uint64_t blocks = record.size;  // a packed field: no reference to it
  EXPECT_EQ(blocks, 4096u);
  EXPECT_EQ(record.members[1], 6u);
  EXPECT_EQ(record.members[2], 0u);
  EXPECT_EQ(record.chunkSize, 64u);
  EXPECT_EQ(CT_GetContainer(ctx, 4, &record, &status), 0);
  EXPECT_EQ(Count(178), 2u);
  EXPECT_EQ(Count(5), 2u);
}

TEST_F(CtPartitions, QuietControllerHoldsARaid5AMirrorAndASpare) {
  ASSERT_TRUE(m_Sim.BootFile(FSA_ONE_SCENARIO));
  UtilFreeHandleResources();
  FSAAPI_CONTEXT* ctx = Open();
  uint32_t count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = CT_GetSortedPartitionList(ctx, &count, 0);
  EXPECT_EQ(Rows(list, count),
            (std::vector<Row>{Row{3, 0, 128, 1000000}, Row{3, 0, 1000128, 500000}, Row{5, 0, 1500128, 285249360},
                              Row{3, 1, 128, 1000000}, Row{3, 1, 1000128, 500000}, Row{5, 1, 1500128, 285249360},
                              Row{3, 2, 128, 1000000}, Row{5, 2, 1000128, 584937372}, Row{5, 3, 128, 585937372}}));
  std::free(list);
  EXPECT_EQ(CT_GetContainerSize(ctx, 0), 2000000ull * 512);
  EXPECT_EQ(CT_GetContainerSize(ctx, 1), 500000ull * 512);
  ctx->generalInfo.supportedOptions2 = 0x8;
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 3), 0u);  // the controller lacks the metadata sector
}

}  // namespace
