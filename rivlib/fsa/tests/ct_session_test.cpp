// A read-write session on the simulated controller with the engine's calls
// into the adapter services connected: operations whose events reach another
// handle's poll, scrubs, checks and clears that run as the controller's tasks
// with progress on the simulated clock, tasks ended and resumed through the
// task calls, the OS side of a removal, and the write-cache state of the
// cache statistics over a stand-in of the NVRAM call.
#include <cstring>

#include "ct_test_util.h"
#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa/ct_cache.h"
#include "fsa/ct_container.h"
#include "fsa/ct_snapshot.h"

namespace {

using nlohmann::json;

json CsnPart(uint32_t entry, uint32_t slice, uint32_t container, uint32_t type, uint32_t members, uint32_t index,
             json extra = json::object()) {
  json p = {
      {"entry", entry}, {"start", 128 + 1000 * entry}, {"length", 1000}, {"slice", slice}, {"container", container},
      {"type", type},   {"members", members},          {"index", index}};
  p.update(extra);
  return p;
}

// Mirror 1, RAID 5 2 with a dead member, volume 3 and snapshot 6 of 2.
json CsnLayout() {
  json slices = json::array();
  for (int d = 0; d < 4; ++d) slices.push_back({{"drive", d}, {"usable", 2000000}});
  return json{{"slices", slices},
              {"table",
               {CsnPart(1, 0, 1, 2, 2, 0, {{"mirror_state", 2}}), CsnPart(2, 1, 1, 2, 2, 1, {{"mirror_state", 2}}),
                CsnPart(3, 0, 2, 4, 3, 0, {{"dead_mask", 2}}), CsnPart(4, 1, 2, 4, 3, 1, {{"dead_mask", 2}}),
                CsnPart(5, 2, 2, 4, 3, 2, {{"dead_mask", 2}}), CsnPart(8, 3, 3, 1, 1, 0)}},
              {"containers",
               {{{"number", 1}, {"type", 2}, {"entries", {1, 2}}},
                {{"number", 2}, {"type", 4}, {"entries", {3, 4, 5}}},
                {{"number", 3}, {"type", 1}, {"entries", {8}}},
                {{"number", 6}, {"type", 5}, {"related", {2, 9, 6}}}}}};
}

class CtSession : public CtEngineTest {
 protected:
  void TearDown() override {
    for (void* h : m_Watchers) FsaCloseAdapter(h);
    m_Watchers.clear();
    CtEngineTest::TearDown();
  }
  // One adapter the open accepts, with the container layout and more keys.
  void BootSession(json config, json extra = json::object()) {
    json adapter = {{"platform", 21},
                    {"oem", 1},
                    {"options", "0x10000"},
                    {"serial", {kSerial, 7}},
                    {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
                    {"config", config}};
    adapter.update(extra);
    ASSERT_TRUE(m_Sim.Boot({{"families", {{"fsa", {{"adapters", json::array({adapter})}}}}}}));
    UtilFreeHandleResources();
  }
  // A second handle that only polls (a mode without an event thread).
  void* Watcher() {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_LL_READ_ONLY, 1, nullptr, nullptr, &h, nullptr),
              FSA_STS_SUCCESS);
    if (!h) return nullptr;
    m_Watchers.push_back(h);
    FSA_EVENT e;
    EXPECT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STATUS(336));  // opens its event channel
    return h;
  }
  // Polls until an event of the type arrives; a bounded number of polls.
  bool NextEvent(void* h, uint32_t type, FSA_EVENT* e) {
    for (int i = 0; i < 64; ++i) {
      std::memset(e, 0, sizeof *e);
      FSA_STATUS s = FsaPollForEvent(h, sizeof *e, e, 0);
      if (s == FSA_STS_SUCCESS && e->type == type) return true;
    }
    return false;
  }
  FSAAPI_CONTEXT* OpenReady() {
    FSAAPI_CONTEXT* ctx = Open();
    Model()->clear_fib_log();
    return ctx;
  }
  FSA_STATUS Op(FSAAPI_CONTEXT* ctx, uint32_t n, uint32_t op, void* arg = nullptr) {
    tag_FSA_CONTAINER c{n, 0, kSerial};
    return FsaContainer(ctx->handle, &c, FSA_CONTAINER_OPERATION(op), arg);
  }
  // The controller's tasks on a container: {id, type}.
  std::vector<std::pair<uint32_t, uint32_t>> Tasks(FSAAPI_CONTEXT* ctx, uint32_t n) {
    FSA_TASK_DESCRIPTOR list[29];
    uint32_t count = 0;
    tag_FSA_CONTAINER c{n, 0, kSerial};
    EXPECT_EQ(FsaGetTaskList(ctx->handle, nullptr, &c, list, &count, sizeof list), FSA_STS_SUCCESS);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < count && i < 29; ++i) out.emplace_back(list[i].taskId, list[i].taskType);
    return out;
  }
  std::vector<simfsa::FibRecord> Sent(uint32_t sub) {
    std::vector<simfsa::FibRecord> out;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.command == 500 && r.vm == 2 && r.subcommand == sub) out.push_back(r);
    return out;
  }

  std::vector<void*> m_Watchers;
};

TEST_F(CtSession, APriorityChangeReachesAnotherHandlesPoll) {
  BootSession(CsnLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  void* watcher = Watcher();
  ASSERT_NE(watcher, nullptr);
  uint32_t delay = 100;
  ASSERT_EQ(Op(ctx, 1, FSA_CO_SET_PRIORITY, &delay), FSA_STS_SUCCESS);
  FSA_EVENT e;
  ASSERT_TRUE(NextEvent(watcher, FSA_EM_PRIORITY_CHANGE, &e));
  EXPECT_EQ(CtU32(e.details.bytes, 0), 1u);  // the container
}

TEST_F(CtSession, ScrubCheckAndClearRunAsTasksThatProgressWithTheClock) {
  BootSession(CsnLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  void* watcher = Watcher();
  ASSERT_NE(watcher, nullptr);

  ASSERT_EQ(Op(ctx, 1, FSA_CO_SCRUB), FSA_STS_SUCCESS);
  auto tasks = Tasks(ctx, 1);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].second, 7u);  // a mirror's scrub
  const uint32_t scrub = tasks[0].first;
  ASSERT_EQ(Op(ctx, 2, FSA_CO_CHECK), FSA_STS_SUCCESS);  // a dead member does not stop a check
  tasks = Tasks(ctx, 2);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].second, 9u);  // a parity container's

  m_Sim.Clock().advance_ms(2000);
  FSA_EVENT e;
  ASSERT_TRUE(NextEvent(watcher, FSA_EM_JOB_PROGRESS, &e));
  FSA_TASK_INFO info;
  ASSERT_EQ(FsaGetTaskDetails(ctx->handle, scrub, &info), FSA_STS_SUCCESS);
  EXPECT_GT(info.progress, 0u);

  // The clear zeroes the whole container (word 0xFFFFFFFF) as a task of its own.
  ASSERT_EQ(Op(ctx, 3, FSA_CO_CLEAR_NEW), FSA_STS_SUCCESS);
  const auto zero = Sent(59);
  ASSERT_FALSE(zero.empty());
  EXPECT_EQ(zero.back().params[0], 3u);
  EXPECT_EQ(zero.back().params[1], 0xFFFFFFFFu);
  tasks = Tasks(ctx, 3);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].second, 3u);

  // Every task ends once its ticks are done.
  m_Sim.Clock().advance_ms(200000);
  EXPECT_EQ(FsaGetTaskDetails(ctx->handle, scrub, &info), FSA_STATUS(111));
  EXPECT_TRUE(Tasks(ctx, 1).empty());
  EXPECT_TRUE(Tasks(ctx, 3).empty());
}

TEST_F(CtSession, ASnapshotIsNotScrubbed) {
  BootSession(CsnLayout());
  FSAAPI_CONTEXT* ctx = OpenReady();
  EXPECT_EQ(Op(ctx, 6, FSA_CO_SCRUB), FSA_STATUS(145));
  EXPECT_EQ(Op(ctx, 2, FSA_CO_SCRUB), FSA_STATUS(526));
  EXPECT_TRUE(Sent(61).empty());
  EXPECT_TRUE(Tasks(ctx, 6).empty());
}

TEST_F(CtSession, ADeleteEndsTheFormatTaskAndVerifyResumesItsTask) {
  json layout = CsnLayout();
  layout["verify"] = {{"on", true}};
  BootSession(
      layout,
      {{"tasks",
        {{"list",
          {{{"code", 300}, {"object", 1}, {"status", 102}}, {{"code", 400}, {"object", 0}, {"status", 101}}}}}}});
  FSAAPI_CONTEXT* ctx = OpenReady();
  // The suspended verify is resumed, not started again.
  ASSERT_EQ(FsaVerifyContainer(ctx->handle, 1), FSA_STS_SUCCESS);
  EXPECT_TRUE(Sent(173).empty());
  FSA_TASK_INFO info;
  ASSERT_EQ(FsaGetTaskDetails(ctx->handle, 2, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.state, 0u);
  EXPECT_EQ(FsaVerifyContainer(ctx->handle, 1), FSA_STATUS(505));  // now running

  // A forced delete finishes the host job formatting the container first.
  ASSERT_EQ(FsaGetTaskDetails(ctx->handle, 1, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.descriptor.taskType, 15u);
  ASSERT_EQ(Op(ctx, 1, FSA_CO_DELETE_FORCE), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaGetTaskDetails(ctx->handle, 1, &info), FSA_STATUS(111));
  EXPECT_EQ(Sent(17).size(), 1u);
}

TEST_F(CtSession, RemovalWaitsForTheHostToLetGoOfTheDisk) {
  BootSession(CsnLayout(),
              {{"exposure",
                {{"containers", {{{"number", 3}, {"target", 3}, {"locked", -1}}, {{"number", 1}, {"target", 1}}}}}}});
  FSAAPI_CONTEXT* ctx = OpenReady();
  const unsigned host = Model()->adapter(0).scsiHost;
  const sim::ScsiAddress disk{host, 0, 3, 0}, mounted{host, 0, 1, 0};
  ASSERT_TRUE(m_Sim.System().scsi().disk(disk).has_value());
  ASSERT_TRUE(m_Sim.System().scsi().disk(mounted).has_value());
  // The host has the disk open: an unforced delete is refused before any command.
  EXPECT_EQ(Op(ctx, 3, FSA_CO_DELETE_ANY_FS), FSA_STS_UX_DISK_OPEN);
  EXPECT_TRUE(Sent(17).empty());
  EXPECT_TRUE(m_Sim.System().scsi().disk(disk).has_value());
  // Forced, the container goes and the host drops its disk.
  ASSERT_EQ(Op(ctx, 3, FSA_CO_DELETE_FORCE), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(17).size(), 1u);
  EXPECT_FALSE(m_Sim.System().scsi().disk(disk).has_value());
  // A container whose disk is mounted goes, and the host keeps the disk.
  const std::string name = m_Sim.System().scsi().disk(mounted)->name;
  ASSERT_FALSE(name.empty());
  m_Sim.System().write_file("/etc/mtab", "/dev/" + name + " /data ext4 rw 0 0\n");
  ASSERT_EQ(Op(ctx, 1, FSA_CO_DELETE_FORCE), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(17).size(), 2u);
  EXPECT_TRUE(m_Sim.System().scsi().disk(mounted).has_value());
}

TEST_F(CtSession, WriteCacheStateFollowsTheBatteryAndTheSlotFlags) {
  tag_FSA_CONTAINER one{1, 0, kSerial};
  FSAAPI_CONTEXT* ctx = nullptr;
  // The statistics record with container 1's slot flags (slot word 5); the
  // NVRAM service's check for orphaned buffers reads it too.
  auto stats = [&](uint32_t flags) {
    std::vector<uint8_t> reply = Words({0, 112, 218, 0, 0, 0, 0, 0});
    std::vector<uint8_t> record(80 + 92 * 2, 0);
    CtSet32(record.data(), 80 + 92 + 8, 0x55);  // a statistics word of the slot
    CtSet32(record.data(), 80 + 92 + 20, flags);
    reply.insert(reply.end(), record.begin(), record.end());
    Model()->clear_scripts();
    Script(112, std::nullopt, reply, 2, true);
  };
  auto state = [&](uint32_t flags) {
    stats(flags);
    uint8_t out[76 + 92];
    std::memset(out, 0xEE, sizeof out);
    uint32_t bytes = sizeof out;
    EXPECT_EQ(FsaGetContainerCacheStats(ctx->handle, &one, 0, &bytes, out), FSA_STS_SUCCESS);
    EXPECT_EQ(bytes, 76u + 92u);
    EXPECT_EQ(CtU32(out, 76), 1u);
    EXPECT_EQ(CtU32(out, 76 + 12), 0x55u);
    return CtU32(out, 76 + 88);
  };
  // The controller's battery word.
  auto boot = [&](uint32_t word) {
    BootSession(CsnLayout(), {{"settings", {{"nvram", {{"state", 1}, {"battery", word}}}}}});
    ctx = OpenReady();
    ctx->generalInfo.supportedOptions = 0x4;
  };
  boot(3);
  ctx->generalInfo.supportedOptions = 0;
  EXPECT_EQ(state(2), 11u);  // no write cache on this controller
  struct Case {
    uint32_t flags, battery, state;
  };
  const Case cases[] = {// Write cache on (flag 2), or on while the battery is good (flag 1).
                        {2, 3, 1},
                        {2, 1, 3},
                        {2, 2, 2},
                        {2, 0, 4},
                        {1, 3, 1},
                        {3, 0, 4},
                        // Off, or asked for without a good battery.
                        {1, 1, 9},
                        {0, 1, 9},
                        {0, 0, 10},
                        {0, 2, 8},
                        {0, 3, 6}};
  // The battery state the NVRAM service reports (0 to 3) for each word of the
  // controller; a word it does not know (9) is state 0.
  const std::pair<uint32_t, uint32_t> batteries[] = {{0, 0}, {4, 1}, {1, 2}, {3, 3}, {9, 0}};
  for (const auto& [word, battery] : batteries) {
    boot(word);
    for (const Case& c : cases)
      if (c.battery == battery) EXPECT_EQ(state(c.flags), c.state) << c.flags << " " << word;
    bool asked = false;
    for (const simfsa::FibRecord& r : Model()->fib_log()) asked = asked || r.command == 300;
    EXPECT_TRUE(asked);
  }
  // A short buffer learns the size; a failing battery read is the answer.
  uint8_t out[76 + 92];
  uint32_t bytes = 76;
  stats(0);
  EXPECT_EQ(FsaGetContainerCacheStats(ctx->handle, &one, 0, &bytes, out), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, 76u + 92u);
  simfsa::Script refused;
  refused.command = 300;
  refused.status = 5;
  Model()->add_script(refused);
  bytes = sizeof out;
  EXPECT_EQ(FsaGetContainerCacheStats(ctx->handle, &one, 0, &bytes, out), FSA_STATUS(166));
  EXPECT_EQ(FsaGetContainerCacheStats(ctx->handle, &one, 0, nullptr, out), FSA_STS_BAD_PARAMETER);
  Model()->clear_scripts();
}

}  // namespace
