// The container operation entry against the simulated controller: the API
// frame, priority and its event, scrub and check, delete of real and phantom
// containers, move, the snapshot map, and OS preparations completed with
// the failure flag when a command fails.
#include <algorithm>

#include "ct_test_util.h"
#include "fsa/aif.h"
#include "fsa/ct_container.h"

namespace {

using nlohmann::json;

json CtcPart(uint32_t entry, uint32_t slice, uint32_t container, uint32_t type, uint32_t members, uint32_t index,
             json extra = json::object()) {
  json p = {
      {"entry", entry}, {"start", 128 + 1000 * entry}, {"length", 1000}, {"slice", slice}, {"container", container},
      {"type", type},   {"members", members},          {"index", index}};
  p.update(extra);
  return p;
}

json CtcLayout() {
  json slices = json::array();
  for (int d = 0; d < 4; ++d) slices.push_back({{"drive", d}, {"usable", 2000000}});
  return json{
      {"slices", slices},
      {"table",
       {CtcPart(1, 0, 1, 2, 2, 0, {{"mirror_state", 2}}), CtcPart(2, 1, 1, 2, 2, 1, {{"mirror_state", 2}}),  // mirror 1
        CtcPart(3, 0, 2, 4, 3, 0, {{"dead_mask", 2}}), CtcPart(4, 1, 2, 4, 3, 1, {{"dead_mask", 2}}),
        CtcPart(5, 2, 2, 4, 3, 2, {{"dead_mask", 2}}),  // RAID 5 with a dead member
        CtcPart(6, 2, 4, 2, 2, 0, {{"uid", 0x4444}}), CtcPart(7, 3, 4, 2, 2, 1, {{"uid", 0x4444}}),  // phantom 4
        CtcPart(8, 3, 3, 1, 1, 0)}},                                                                 // volume 3
      {"containers",
       {{{"number", 1}, {"type", 2}, {"entries", {1, 2}}},
        {{"number", 2}, {"type", 4}, {"entries", {3, 4, 5}}},
        {{"number", 3}, {"type", 1}, {"entries", {8}}}}}};
}

class CtContainer : public CtEngineTest {
 protected:
  FSAAPI_CONTEXT* OpenReady(FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    FSAAPI_CONTEXT* ctx = Open(0, mode);
    Model()->clear_fib_log();
    return ctx;
  }
  tag_FSA_CONTAINER Id(uint32_t n, uint32_t uid = 0) { return tag_FSA_CONTAINER{n, uid ? uid : 0x1000 + n, kSerial}; }
  FSA_STATUS Op(FSAAPI_CONTEXT* ctx, uint32_t n, uint32_t op, void* arg = nullptr, uint32_t uid = 0) {
    tag_FSA_CONTAINER c = Id(n, uid);
    return FsaContainer(ctx->handle, &c, FSA_CONTAINER_OPERATION(op), arg);
  }
  // Events the controller was asked to pass to every client: the event
  // bits and the first word of the details.
  std::vector<std::pair<uint32_t, uint32_t>> Events() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.command == 700 && r.subcommand == 107) out.emplace_back(r.word(4), r.word(8));
    return out;
  }
};

TEST_F(CtContainer, FrameRefusesBeforeAnyCommand) {
  Boot(CtcLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER c = Id(1);
  EXPECT_EQ(FsaContainer(reinterpret_cast<void*>(0x77), &c, FSA_CO_LOCK, nullptr), 9);
  for (uint32_t op : {24u, 31u, 1000u}) EXPECT_EQ(Op(ctx, 1, op), 92) << op;
  for (uint32_t op : {17u, 27u, 28u}) EXPECT_EQ(Op(ctx, 1, op), 66) << op;
  EXPECT_EQ(FsaContainer(ctx->handle, nullptr, FSA_CO_LOCK, nullptr), 7);
  EXPECT_EQ(Op(ctx, 1, FSA_CO_SET_NAME), 7);  // the label is missing
  ctx->pausedFlag = 1;
  EXPECT_EQ(Op(ctx, 1, FSA_CO_LOCK), 129);
  ctx->pausedFlag = 0;
  ctx->adapterListCount = 2;
  ctx->partnerOnline = 1;
  EXPECT_EQ(Op(ctx, 1, FSA_CO_LOCK), 512);
  ctx->adapterListCount = 1;
  ctx->connectionKind = 1;
  EXPECT_EQ(Op(ctx, 1, FSA_CO_LOCK), 514);
  EXPECT_EQ(Op(ctx, 1, 28), 66);
  ctx->connectionKind = 0;
  FSAAPI_CONTEXT* ro = Open(0, FSA_ACC_READ_ONLY);
  EXPECT_EQ(Op(ro, 1, FSA_CO_LOCK), 122);
  EXPECT_TRUE(Subs().empty());
}

TEST_F(CtContainer, PriorityReachesClients) {
  Boot(CtcLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  uint32_t delay = 101;
  EXPECT_EQ(Op(ctx, 1, FSA_CO_SET_PRIORITY, &delay), 226);
  EXPECT_TRUE(Events().empty());
  delay = 100;
  EXPECT_EQ(Op(ctx, 1, FSA_CO_SET_PRIORITY, &delay), 1);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0], std::make_pair(uint32_t(FSA_EM_PRIORITY_CHANGE), 1u));
  EXPECT_EQ(Count(25), 1u);
  EXPECT_EQ(Op(ctx, 9, FSA_CO_SET_PRIORITY, &delay), 11);  // no such container
}

TEST_F(CtContainer, ScrubRefusesADeadMemberCheckDoesNot) {
  Boot(CtcLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(Op(ctx, 2, FSA_CO_SCRUB), 526);
  EXPECT_EQ(Count(61), 0u);
  EXPECT_EQ(Op(ctx, 2, FSA_CO_CHECK), 1);
  EXPECT_EQ(Count(141), 1u);
  EXPECT_EQ(Op(ctx, 1, FSA_CO_SCRUB), 1);
  EXPECT_EQ(Count(61), 1u);
  EXPECT_EQ(Op(ctx, 3, FSA_CO_CHECK), 180);  // a volume is not redundant
}

TEST_F(CtContainer, DeleteRefusesDataUnlessAnyFileSystem) {
  // The host holds volume 3's disk open: only the deletion that takes any
  // file system goes on, and the host still refuses to let the disk go.
  Boot(CtcLayout(), 0, json{{"exposure", {{"containers", {{{"number", 3}, {"locked", -1}}}}}}});
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(Op(ctx, 3, FSA_CO_DELETE), 93);
  EXPECT_EQ(Op(ctx, 3, FSA_CO_DELETE_NO_FS), 93);
  EXPECT_EQ(Op(ctx, 3, FSA_CO_DELETE_ANY_FS), int(FSA_STS_UX_DISK_OPEN));
  EXPECT_EQ(Count(17), 0u);
  // Without a host disk it goes.
  Boot(CtcLayout());
  ctx = OpenReady();
  EXPECT_EQ(Op(ctx, 3, FSA_CO_DELETE_ANY_FS), 1);
  EXPECT_EQ(Count(17), 1u);
  EXPECT_EQ(Count(59), 1u);  // the file system cleared first
}

TEST_F(CtContainer, PhantomWithConfiguredEntriesIsZeroedNotDestroyed) {
  Boot(CtcLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(Op(ctx, 4, FSA_CO_DELETE, nullptr, 0x4444), 1);
  EXPECT_EQ(Count(14), 2u);
  EXPECT_EQ(Count(34), 1u);
  EXPECT_EQ(Count(17), 0u);
  ASSERT_FALSE(Events().empty());
  EXPECT_EQ(Events().back(), std::make_pair(uint32_t(FSA_EM_CONTAINER_DELETE), 4u));
  EXPECT_EQ(Op(ctx, 40, FSA_CO_DELETE), 11);  // neither real nor phantom
}

TEST_F(CtContainer, MoveToAUsedNumberAndFailedClearCompletesPreparation) {
  Boot(CtcLayout(), 0, json{{"exposure", {{"containers", {{{"number", 3}}}}}}});
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER to = Id(1);
  EXPECT_EQ(Op(ctx, 3, FSA_CO_MOVE, &to), 23);
  to = Id(4);  // a phantom holds the number
  EXPECT_EQ(Op(ctx, 3, FSA_CO_MOVE, &to), 23);
  to = Id(12);
  EXPECT_EQ(Op(ctx, 3, FSA_CO_MOVE, &to), 1);
  EXPECT_EQ(Count(21), 1u);

  // Each clear takes the volume's host disk away and completes that, even
  // when the clear fails.
  auto deletes = [&] {
    size_t n = 0;
    for (const sim::IoctlRecord& r : m_Sim.System().ioctl_log()) n += r.code == aacabi::FSACTL_DELETE_DISK;
    return n;
  };
  m_Sim.System().clear_ioctl_log();
  EXPECT_EQ(Op(ctx, 3, FSA_CO_CLEAR_NEW), 1);
  EXPECT_EQ(deletes(), 1u);
  m_Sim.Clock().advance_ms(200000);  // the first clear's zeroing task ends
  Script(59, 160);                   // the zeroing fails
  EXPECT_EQ(Op(ctx, 3, FSA_CO_CLEAR_NEW), 106);
  EXPECT_EQ(deletes(), 2u);
}

TEST_F(CtContainer, UserFlagsLabelAndSnapshotMap) {
  Boot(CtcLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  uint16_t bits = 0x30;
  EXPECT_EQ(Op(ctx, 1, FSA_CO_SET_USER_FLAGS, &bits), 1);
  char label[] = "data";
  EXPECT_EQ(Op(ctx, 1, FSA_CO_SET_NAME, label), 1);
  EXPECT_EQ(Count(107), 1u);
  EXPECT_EQ(Count(106), 1u);
  EXPECT_EQ(Count(131), 1u);
  std::vector<uint8_t> map(32 + 384, 0);  // the map follows the reply's status words
  CtSet32(map.data(), 32 + 16 * 0 + 4, 1);
  CtSet32(map.data(), 32 + 16 * 5 + 4, 7);
  Script(220, 0, map);
  uint8_t record[20] = {};
  CtSet32(record, 0, 1);
  std::memset(record + 12, 0xFF, 8);
  EXPECT_EQ(Op(ctx, 1, FSA_CO_GET_SNAPSHOT_MAP, record), 1);
  uint64_t bitsOut = 0;
  std::memcpy(&bitsOut, record + 12, 8);
  EXPECT_EQ(bitsOut, (1ull << 0) | (1ull << 5));
}

TEST_F(CtContainer, ActiveContainersOnADriveAreDeletedOnlyWhenAsked) {
  json layout = CtcLayout();
  // Volume 3 also lives on disk 3.
  layout["slices"][3]["partitions"] = nlohmann::json::array({CtcPart(8, 3, 3, 1, 1, 0)});
  Boot(layout);
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(Thrown([&] { PCK_CheckAndRemoveActiveCtrs(ctx, 3, 0, 0); }), 137u);
  EXPECT_EQ(Count(17), 0u);
  EXPECT_EQ(Thrown([&] { PCK_CheckAndRemoveActiveCtrs(ctx, 3, 1, 0); }), 1u);
  EXPECT_EQ(Count(17), 1u);
  EXPECT_EQ(Op(ctx, 3, FSA_CO_LOCK), 11);  // gone
}

TEST_F(CtContainer, MultilevelMembersShareOneType) {
  Boot(CtcLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  tag_FSA_CONTAINER two[2] = {Id(1), Id(3)};
  EXPECT_EQ(CheckMContainerValidity(ctx->handle, two, 2, 0), 421);  // a mirror and a volume
  two[1] = Id(1);
  EXPECT_EQ(CheckMContainerValidity(ctx->handle, two, 2, 0), 1);
  tag_FSA_CONTAINER missing[1] = {Id(40)};
  EXPECT_EQ(CheckMContainerValidity(ctx->handle, missing, 1, 0), 11);
}

}  // namespace
