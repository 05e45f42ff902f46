// Phantom containers rebuilt from the simulated controller's partition
// entries: none found, mirror size, the later creation stamp, a record too
// small, a multilevel top and member indexes past the count.
#include "ct_test_util.h"

namespace {

using nlohmann::json;

json PhRun(uint32_t entry, uint32_t slice, uint32_t start, uint32_t length, uint32_t container, uint32_t type,
           uint32_t members, uint32_t index, json extra = json::object()) {
  json p = {{"entry", entry},         {"start", start}, {"length", length},   {"slice", slice},
            {"container", container}, {"type", type},   {"members", members}, {"index", index}};
  p.update(extra);
  return p;
}

json PhLayout() {
  json slices = json::array();
  for (int d = 0; d < 4; ++d) slices.push_back({{"drive", d}, {"usable", 100000}});
  return json{{"slices", slices},
              {"table",
               {PhRun(1, 0, 128, 2000, 3, 2, 2, 0), PhRun(2, 1, 128, 2000, 3, 2, 2, 1),  // mirror 3
                PhRun(3, 2, 128, 1000, 4, 4, 3, 0), PhRun(4, 3, 128, 1000, 4, 4, 3, 1),  // RAID-5 4, one missing
                PhRun(5, 0, 2128, 500, 5, 1, 1, 0, {{"year", 100}, {"created_by", {7, 0}}}),
                PhRun(6, 1, 2128, 500, 5, 1, 1, 0, {{"year", 110}, {"created_by", {9, 0}}}),
                PhRun(7, 2, 1128, 300, 8, 2, 2, 0, {{"levels", {10, 0, 8}}}),
                PhRun(8, 3, 1128, 300, 8, 2, 2, 1, {{"levels", {10, 0, 8}}}),
                PhRun(9, 2, 1428, 100, 6, 2, 2, 7)}}};  // a member index past the count
}

class CtPhantom : public CtEngineTest {};

TEST_F(CtPhantom, RebuiltFromPartitionEntries) {
  Boot(PhLayout());
  FSAAPI_CONTEXT* ctx = Open();
  std::vector<uint8_t> rec(4108, 0xEE);
  auto size = [&] {
    uint64_t v;
    std::memcpy(&v, rec.data() + 68, 8);
    return v;
  };
  EXPECT_EQ(CT_GetPhantomContainer2(ctx, 40, rec.data(), 4108), 0);
  EXPECT_EQ(CtU32(rec.data(), 0), 0xFFFFFFFFu);

  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 3, rec.data(), 4108), 1);
  EXPECT_EQ(CtU32(rec.data(), 28), 1u);  // a mirror
  EXPECT_EQ(size(), 2000ull * 512);
  EXPECT_EQ(CtU32(rec.data(), 260), 2u);
  EXPECT_EQ(CtU32(rec.data(), 496 + 28 + 12), 128u * 512);  // second member's offset

  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 4, rec.data(), 4108), 1);
  EXPECT_EQ(CtU32(rec.data(), 496 + 28 * 2), 1u);  // the missing third member
  EXPECT_EQ(size(), 2ull * 1000 * 512);

  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 5, rec.data(), 4108), 1);
  EXPECT_EQ(CtU16(rec.data(), 90), 2010u);  // the later year's stamp
  EXPECT_EQ(CtU32(rec.data(), 80), 9u);

  EXPECT_EQ(Thrown([&] { CT_GetPhantomContainer2(ctx, 4, rec.data(), 496 + 2 * 28); }), 5u);
  EXPECT_EQ(CT_GetPhantomContainer2(ctx, 4, rec.data(), 4108), 1);  // nothing left held

  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 10, rec.data(), 4108), 1);
  EXPECT_EQ(CtU32(rec.data(), 28), 16u);
  EXPECT_EQ(rec[56], '?');
  EXPECT_EQ(CtU32(rec.data(), 260), 2u);
  EXPECT_EQ(CtU32(rec.data(), 496), 8u);  // the lower level
  EXPECT_EQ(size(), 300ull * 512);        // the lower mirror's size

  ASSERT_EQ(CT_GetPhantomContainer2(ctx, 6, rec.data(), 4108), 1);
  EXPECT_EQ(CtU32(rec.data(), 496), 1u);  // slots 0 and 1 missing, slot 7 never written
  EXPECT_EQ(CtU32(rec.data(), 496 + 28 * 7), 0u);
}

}  // namespace
