// The software metadata sector, the PPI copy and missing-disk list, and the
// background-verify settings against the simulated controller.
#include <cstring>

#include "ct_test_util.h"

namespace {

using nlohmann::json;

json Ppi(uint32_t cookie, uint32_t flags, uint32_t span = 1) {
  return json{{"uid", 0x100 + cookie}, {"cookie", cookie}, {"flags", flags}, {"span", span}};
}

class CtMetadata : public CtEngineTest {};

TEST_F(CtMetadata, WithoutTheMetadataBitNothingIsSent) {
  Boot(json{{"sectors", {{{"drive", 5}, {"candidate", 1}}}}});
  FSAAPI_CONTEXT* ctx = Open(0);
  FSAAPI_SW_METADATA md;
  EXPECT_EQ(Thrown([&] { CT_ReadSWSector(ctx, 5, &md); }), 31u);
  EXPECT_EQ(Thrown([&] { CT_WriteSWSector(ctx, 5, &md); }), 31u);
  EXPECT_EQ(Thrown([&] { CT_SetCandidateSpare(ctx, 5); }), 31u);
  EXPECT_EQ(Thrown([&] { CT_ClrCandidateSpare(ctx, 5); }), 31u);
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 5), 0u);
  EXPECT_TRUE(Subs().empty());
}

TEST_F(CtMetadata, CandidateSpareMarkWritesAWholeRecord) {
  Boot(json{{"sectors", {{{"drive", 5}, {"valid", false}, {"candidate", 1}}, {{"drive", 6}, {"candidate", 2}}}}}, 0x8);
  FSAAPI_CONTEXT* ctx = Open(0x8);
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 5), 0u);  // no signature: not marked
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 6), 2u);
  EXPECT_EQ(CT_SetCandidateSpare(ctx, 5), 218u);
  FSAAPI_SW_METADATA md;
  CT_ReadSWSector(ctx, 5, &md);
  EXPECT_STREQ(md.signature, "FsAaPiFuN:)");
  EXPECT_EQ(md.format, 1u);
  EXPECT_EQ(md.second, 4u);
  EXPECT_EQ(md.candidateSpare, 1u);
  EXPECT_EQ(CT_ClrCandidateSpare(ctx, 7), 218u);  // a drive that never held a record
  CT_ReadSWSector(ctx, 7, &md);
  EXPECT_TRUE(md.IsValidSignature());
  EXPECT_EQ(md.candidateSpare, 0u);
  Script(208, 219u);
  EXPECT_EQ(Thrown([&] { CT_ReadSWSector(ctx, 5, &md); }), 12u);
  Script(208, 351u);
  EXPECT_EQ(CT_IsCandidateSpare(ctx, 5), 0u);
  Script(209, 300u);
  EXPECT_EQ(Thrown([&] { CT_SetCandidateSpare(ctx, 5); }), 37u);
}

TEST_F(CtMetadata, MissingDiskListKeepsMissingDrivesOnceInOrder) {
  for (uint32_t options2 : {0u, 0x200000u}) {
    // Bus 0 target 2 is present: a drive of the controller with its slice.
    Boot(json{{"slices", {{{"drive", 2}}}},
              {"ppi",
               {{"age", 3},
                {"entries",
                 {Ppi(8, 0x81), Ppi(0xFFFF, 0x81), Ppi(3, 0x81), Ppi(8, 0x83), Ppi(1, 0x83), Ppi(7, 0x82, 3),
                  Ppi(9, 0x81), Ppi(10, 0x81), Ppi(4, 0x01), Ppi(6, 0x81, 0), Ppi(2, 0x81), Ppi(11, 0x85)}}}}},
         options2, json{{"disks", {{{"bus", 0}, {"target", 2}}}}});
    FSAAPI_CONTEXT* ctx = Open(options2);
    // What the open takes from the controller for the storage-device query:
    // its buses, all in the container mode, and its SCSI method.
    ctx->generalInfo.numBuses = 2;
    ctx->generalInfo.devsPerBus = 16;
    ctx->channelModes[0] = ctx->channelModes[1] = 1;
    ctx->scsiMethod = CT_GetScsiMethod(ctx);
    EXPECT_EQ(CT_GetPPITable(ctx), FSA_STS_SUCCESS);
    FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 12u);
    EXPECT_EQ(copy->valid, 1u);
    EXPECT_EQ(copy->entries[1].cookie, 0xFFFFu);
    EXPECT_EQ(copy->entries[5].span, 3u);
    EXPECT_EQ(copy->entries[5].flags, 0x82u);
    EXPECT_EQ(CT_GetMissingDiskList(ctx), FSA_STS_SUCCESS);
    FSA_MISSING_DISKS* list = CT_MissingDisksOf(ctx);
    std::vector<uint32_t> cookies;
    for (uint32_t i = 0; i < list->count; ++i) cookies.push_back(list->entries[i].cookie);
    // 0xFFFF, the second 8, the present 2, kind 2 passing over 7, 9 and 10,
    // the kind-1 entry of span 0 and the kind-5 entry drop out.
    EXPECT_EQ(cookies, (std::vector<uint32_t>{1, 3, 8})) << options2;
    EXPECT_EQ(Count(195), 1u);  // the age did not change: no second read
    TearDown();
  }
}

TEST_F(CtMetadata, EmptyTableAnswersFailureAndKeepsTheValidFlag) {
  Boot(json{{"ppi", {{"entries", {Ppi(3, 0x81)}}}}});
  FSAAPI_CONTEXT* ctx = Open();
  EXPECT_EQ(CT_GetPPITable(ctx), FSA_STS_SUCCESS);
  CT_Delete_PPI_Bundles(ctx, 3);
  EXPECT_EQ(CT_GetPPITable(ctx), FSA_STS_GENERAL_FAILURE);
  FSA_PPI_COPY* copy = CT_PPICopyOf(ctx);
  EXPECT_EQ(copy->count, 0u);
  EXPECT_EQ(copy->valid, 1u);
  EXPECT_EQ(Count(195), 1u);
  EXPECT_EQ(CT_GetMissingDiskList(ctx), FSA_STS_SUCCESS);
  EXPECT_EQ(CT_MissingDisksOf(ctx)->count, 1u);  // the entries last read stay the copy's
  Script(207, 219u);
  EXPECT_EQ(Thrown([&] { CT_Delete_PPI_Bundles(ctx, 3); }), 31u);

  // A partner that came online after the open: nothing is read.
  ctx->adapterListCount = 2;
  ctx->partnerOnline = 1;
  EXPECT_EQ(CT_GetPPITable(ctx), FSA_STS_PARTNER_ONLINE);
}

TEST_F(CtMetadata, VerifyPriorityAndPeriod) {
  for (uint32_t options2 : {0u, 0x4000000u}) {
    Boot(json::object(), options2);
    FSAAPI_CONTEXT* ctx = Open(options2);
    const bool days = options2 != 0;
    uint32_t v = 0;
    CT_VerifySetPriority(ctx, 2);
    CT_VerifyGetPriority(ctx, &v);
    EXPECT_EQ(v, 2u);
    CT_VerifyGetPriorityDays(ctx, &v);
    EXPECT_EQ(v, days ? 20u : 2u);
    EXPECT_EQ(Thrown([&] { CT_VerifySetPriority(ctx, 4); }), 6u);
    EXPECT_EQ(Thrown([&] { CT_VerifySetPriorityDays(ctx, 9); }), 6u);
    EXPECT_EQ(Thrown([&] { CT_VerifySetPriorityDays(ctx, 366); }), 6u);
    EXPECT_EQ(Thrown([&] { CT_VerifySetPriorityDays(ctx, 10); }), days ? 1u : 6u);
    CT_VerifySetPriorityDays(ctx, 1);
    Script(206, 152u, {}, 2);
    CT_VerifyGetPriority(ctx, &v);  // value word 0 of the script
    EXPECT_EQ(v, 0u);
    CT_VerifySetPriorityDays(ctx, days ? 45 : 3);
    CT_VerifyGetPriorityDays(ctx, &v);
    EXPECT_EQ(v, days ? 45u : 3u);
    Script(206, std::nullopt, Words({0, 206, 152, 45}));
    CT_VerifyGetPriorityDays(ctx, &v);
    EXPECT_EQ(v, days ? 45u : 0u);
    // A refused packet: the setting returns quietly, the reading gives 0.
    Script(205, std::nullopt, Words({1, 205}));
    CT_VerifySetPriority(ctx, 1);
    Script(206, std::nullopt, Words({1, 206}));
    CT_VerifyGetPriority(ctx, &v);
    EXPECT_EQ(v, 0u);
    Script(206, 151u);
    EXPECT_EQ(Thrown([&] { CT_VerifyGetPriority(ctx, &v); }), 520u);
    Script(205, 5u);
    EXPECT_EQ(Thrown([&] { CT_VerifySetPriority(ctx, 1); }), 6u);
    TearDown();
  }
}

TEST_F(CtMetadata, VerifyTaskSearchRunsFivePassesOverTheControllersTasks) {
  Boot(json{{"verify", {{"on", true}}}});
  FSAAPI_CONTEXT* ctx = Open();
  Model()->start_task(0, 106, 0, 1000000);
  const uint32_t verify = Model()->start_task(0, 400, 0, 1000000);
  Model()->clear_fib_log();
  auto lists = [&] {
    size_t n = 0;
    for (const simfsa::FibRecord& r : Model()->fib_log()) n += r.command == 700 && r.subcommand == 100;
    return n;
  };
  FSA_TASK_INFO task;
  const int64_t before = m_Sim.Clock().now_ms();
  EXPECT_EQ(CtFindVerifyTask(ctx, &task), 1);
  EXPECT_EQ(lists(), 5u);
  EXPECT_EQ(task.descriptor.taskId, verify);
  EXPECT_EQ(task.descriptor.taskType, 19u);
  EXPECT_GE(m_Sim.Clock().now_ms() - before, 1000);
  CT_StartContainerVerify(ctx, 0);
  Model()->clear_fib_log();
  EXPECT_EQ(CtFindVerifyTask(ctx, &task), 0);
  EXPECT_EQ(lists(), 0u);
}

// The controller's tasks change while the search runs: a verify listed first
// has ended when its details are asked, the verify found in the first passes
// ends, the list then holds more tasks than one reply carries, and another
// verify starts. The last pass's find is the answer.
TEST_F(CtMetadata, VerifyTaskSearchRunsFivePassesAndTheLastFindWins) {
  json tasks = json::array({{{"code", 400}, {"ends_when_listed", true}},
                            {{"code", 106}},
                            {{"code", 400}, {"start_ms", 500}},
                            {{"code", 400}, {"final", 3}}});
  for (int i = 0; i < 30; ++i) tasks.push_back({{"code", 104}});
  Boot(json{{"verify", {{"on", true}}}}, 0, json{{"tasks", {{"rate", 10}, {"list", tasks}}}});
  const uint32_t later = 3, first = 4;  // ids follow the scenario's order from 1
  FSAAPI_CONTEXT* ctx = Open();
  Model()->clear_fib_log();
  FSA_TASK_INFO task;
  EXPECT_EQ(CtFindVerifyTask(ctx, &task), 1);
  // Details asked in each pass: the ended verify, the rebuild and the first
  // verify; the rebuild and that verify; the 29 tasks the list carries of the
  // 31 running; the rebuild and the later verify, twice.
  std::vector<size_t> details;
  std::vector<uint32_t> found;
  for (const simfsa::FibRecord& r : Model()->fib_log()) {
    if (r.command != 700) continue;
    if (r.subcommand == 100) details.push_back(0);
    if (r.subcommand == 103 && !details.empty()) ++details.back();
  }
  EXPECT_EQ(details, (std::vector<size_t>{3, 2, 29, 2, 2}));
  EXPECT_EQ(task.descriptor.taskId, later) << "not the first find " << first;
  EXPECT_EQ(task.descriptor.taskType, 19u);
  EXPECT_EQ(task.state, 0u);
}

}  // namespace
