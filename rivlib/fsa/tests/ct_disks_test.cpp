// Disk-scope operations over the simulated controller's partitions: which
// containers removing disks would destroy, and dead partitions removed,
// failed and cleared.
#include <algorithm>

#include "ct_test_util.h"

namespace {

using nlohmann::json;

json Run(uint32_t entry, uint32_t slice, uint32_t start, uint32_t container, uint32_t type, uint32_t members,
         uint32_t index, json extra = json::object()) {
  json p = {{"entry", entry},         {"start", start}, {"length", 100},      {"slice", slice},
            {"container", container}, {"type", type},   {"members", members}, {"index", index}};
  p.update(extra);
  return p;
}

json DiskLayout() {
  json slices = json::array();
  for (int d = 0; d < 8; ++d) slices.push_back({{"drive", d}, {"usable", 100000}});
  return json{{"slices", slices},
              {"table",
               {Run(1, 0, 128, 1, 2, 2, 0), Run(6, 1, 128, 1, 2, 2, 1),  // mirror 1 on drives 0 and 1
                Run(2, 0, 228, 2, 1, 1, 0),                              // volume 2
                Run(3, 0, 328, 3, 4, 3, 0, {{"dead_mask", 2}}),          // RAID-5 3, another member dead
                Run(4, 0, 428, 5, 4, 3, 0, {{"flags", 0}}),              // RAID-5 5, not configured in
                Run(7, 5, 128, 7, 4, 3, 0), Run(8, 6, 128, 7, 4, 3, 1), Run(9, 7, 128, 7, 4, 3, 2),
                Run(10, 2, 128, 8, 2, 2, 0, {{"levels", {10}}}), Run(11, 4, 128, 8, 2, 2, 1, {{"levels", {10}}}),
                Run(12, 3, 128, 9, 2, 2, 0, {{"levels", {10}}}), Run(13, 4, 228, 9, 2, 2, 1, {{"levels", {10}}}),
                Run(14, 0, 528, 11, 4, 3, 0, {{"dead_mask", 1}}),
                Run(15, 0, 628, 12, 4, 3, 0, {{"dead_mask", 1}, {"flags", "0x80000001"}})}}};
}

class CtDisks : public CtEngineTest {
 protected:
  // Container numbers lost and kept when the drives (targets of bus 0) go.
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> Find(FSAAPI_CONTEXT* ctx, std::vector<uint8_t> targets,
                                                               uint32_t room = 16) {
    std::vector<FSA_STORAGE_DEVICE> devices;
    for (uint8_t t : targets) devices.push_back(FSA_STORAGE_DEVICE{0, {0, t, 0, 0, kSerial}});
    std::vector<tag_FSA_CONTAINER> lost(room), kept(room);
    uint32_t nLost = 99, nKept = 99;
    CT_FindContainersToDeleteByDisk(ctx, devices.data(), uint32_t(devices.size()), lost.data(), &nLost, room * 12,
                                    kept.data(), &nKept, room * 12);
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> out;
    for (uint32_t i = 0; i < nLost; ++i) out.first.push_back(lost[i].internalId);
    for (uint32_t i = 0; i < nKept; ++i) out.second.push_back(kept[i].internalId);
    std::sort(out.first.begin(), out.first.end());
    std::sort(out.second.begin(), out.second.end());
    return out;
  }
};

TEST_F(CtDisks, ContainersLostAndKeptWhenDisksGo) {
  Boot(DiskLayout());
  FSAAPI_CONTEXT* ctx = Open();
  typedef std::vector<uint32_t> V;
  auto one = Find(ctx, {0});
  EXPECT_EQ(one.first, (V{2, 3, 5}));     // volume, RAID-5 with another member dead, not configured in
  EXPECT_EQ(one.second, (V{1, 11, 12}));  // the mirror keeps its other half; a run's own dead bit is one loss
  EXPECT_EQ(Find(ctx, {0, 1}).first, (V{1, 2, 3, 5}));
  auto raid = Find(ctx, {5, 6, 7});
  EXPECT_EQ(raid.first, (V{7}));  // three runs, one record
  EXPECT_TRUE(raid.second.empty());
  auto top = Find(ctx, {2, 3});
  EXPECT_TRUE(top.first.empty());
  EXPECT_EQ(top.second, (V{10}));  // both lower mirrors trace up to the top, reported once
  EXPECT_EQ(Find(ctx, {4, 2}).first, (V{10}));
  // Lists take what their room holds.
  auto small = Find(ctx, {0}, 2);
  EXPECT_EQ(small.first.size(), 2u);
}

TEST_F(CtDisks, DeadPartitionsRemovedFailedAndCleared) {
  Boot(DiskLayout());
  FSAAPI_CONTEXT* ctx = Open();
  Model()->clear_fib_log();
  EXPECT_EQ(Thrown([&] { CT_RemoveDeadPartitions(ctx, 0, nullptr); }), 285u);
  std::vector<uint32_t> changes;
  for (uint32_t s : Subs())
    if (s == 14 || s == 34) changes.push_back(s);
  EXPECT_EQ(changes, (std::vector<uint32_t>{14, 34}));  // the unlocked dead entry, then the reconfiguration

  int64_t before = m_Sim.Clock().now_ms();
  EXPECT_EQ(Thrown([&] { CT_SetDeadPartition(ctx, 0, 999, 100); }), 14u);
  EXPECT_EQ(m_Sim.Clock().now_ms(), before);  // no sleep
  EXPECT_EQ(Thrown([&] { CT_SetDeadPartition(ctx, 0, 628, 100); }), 350u);
  Model()->clear_fib_log();
  CT_SetDeadPartitions(ctx, 1);  // table entries only: nothing of kind 3
  EXPECT_EQ(Count(72), 0u);
  EXPECT_GE(m_Sim.Clock().now_ms() - before, 5000);
  CT_SetDeadPartition(ctx, 0, 128, 100);
  EXPECT_EQ(Count(72), 1u);
  CT_ClearDeadPartition(ctx, 0, 228, 100);
  EXPECT_EQ(Count(34), 1u);
  EXPECT_EQ(Thrown([&] { CT_ClearDeadPartition(ctx, 0, 1, 1); }), 14u);
}

}  // namespace
