// Events and tasks against simulated FSA controllers: the event thread of
// an open adapter, AIFs injected into the simulator and read through the
// thread's callbacks and the event poll, the task requests with their
// callbacks and waits, and the pause and resume of the controller's I/O.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "fsa_test_util.h"
#include "sim/fsa.h"

namespace {

using nlohmann::json;

json EventAdapter(json extra = json::object()) {
  json a = {{"platform", 21},
            {"oem", 1},
            {"options", "0x10000"},
            {"serial", {"0x1000", 7}},
            {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
            {"disks", json::array({json{{"bus", 0}, {"target", 1}}})},
            {"config", {{"containers", json::array({json{{"number", 0}, {"blocks", 1000}}})}}}};
  a.update(extra);
  return a;
}

// What the general callback saw (it runs on the event thread).
struct Seen {
  std::mutex mu;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
  int answer = 1;
  void Clear() {
    std::lock_guard<std::mutex> lk(mu);
    events.clear();
    answer = 1;
  }
  size_t Count(uint32_t type) {
    std::lock_guard<std::mutex> lk(mu);
    return size_t(std::count_if(events.begin(), events.end(), [type](const auto& e) { return e.first == type; }));
  }
};
Seen g_Seen;

int RecordEvent(void*, uint32_t type, const FSA_EVENT_DETAILS* details, uint32_t) {
  std::lock_guard<std::mutex> lk(g_Seen.mu);
  std::vector<uint8_t> bytes;
  if (details) bytes.assign(details->bytes, details->bytes + sizeof details->bytes);
  g_Seen.events.emplace_back(type, bytes);
  return g_Seen.answer;
}

// Progress callbacks: {code, task id, progress}.
struct TaskCalls {
  std::mutex mu;
  std::vector<std::vector<uint32_t>> calls;
  size_t Size() {
    std::lock_guard<std::mutex> lk(mu);
    return calls.size();
  }
};
TaskCalls g_Tasks;

void RecordTask(uint32_t code, const FSA_TASK_INFO* info, uint32_t) {
  std::lock_guard<std::mutex> lk(g_Tasks.mu);
  g_Tasks.calls.push_back({code, info->descriptor.taskId, info->progress});
}

uint32_t RecWord(const FSA_EVENT& e, size_t recordOffset) {
  uint32_t w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(&e) + recordOffset, 4);
  return w;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

// A job-progress report: id, code, object, 0, status, final, current, 0, 0.
std::vector<uint8_t> Report(uint32_t id, uint32_t code, uint32_t status, uint32_t current, uint32_t final = 1000) {
  return Words({id, code, 0, 0, status, final, current, 0, 0});
}

class EventTest : public FsaContextTest {
 protected:
  void SetUp() override {
    g_Seen.Clear();
    std::lock_guard<std::mutex> lk(g_Tasks.mu);
    g_Tasks.calls.clear();
  }
  void Boot(json adapter = EventAdapter()) {
    ASSERT_TRUE(m_Sim.Boot(json{{"families", {{"fsa", {{"adapters", json::array({adapter})}}}}}}));
    UtilFreeHandleResources();
    ct_fake().Reset();
  }
  void TearDown() override {
    for (void* h : m_Handles) FsaCloseAdapter(h);
    g_FsaThreadOwnership = 0;
    FsaContextTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  void* Open(FSA_ACCESS mode) {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A("aac0", nullptr, 10467, mode, 1, nullptr, nullptr, &h, nullptr), FSA_STS_SUCCESS);
    if (h) m_Handles.push_back(h);
    return h;
  }
  void Close(void* h) {
    EXPECT_EQ(FsaCloseAdapter(h), FSA_STS_SUCCESS);
    m_Handles.erase(std::remove(m_Handles.begin(), m_Handles.end(), h), m_Handles.end());
  }
  // Lets the other threads run until pred holds: each step waits until they
  // all sleep on the clock again, then moves it 50 ms. One handle's: its
  // event thread and its adapter's request line.
  template <typename Pred>
  bool Pump(Pred pred, size_t threads = 2) {
    for (int i = 0; i < 4000; ++i) {
      if (!m_Sim.Clock().wait_blocked(threads)) return false;
      if (pred()) return true;
      m_Sim.Clock().advance_ms(50);
    }
    return false;
  }
  // AIF event notification: notification type and words 1-5.
  size_t Notify(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> body = Words({0});
    std::vector<uint8_t> w = Words(words);
    body.insert(body.end(), w.begin(), w.end());
    body.resize(4 + 24 + 64, 0);
    return Model()->inject_aif(0, 1, body);
  }
  size_t Progress(std::vector<std::vector<uint8_t>> reports) {
    std::vector<uint8_t> body = Words({0});
    for (auto& r : reports) body.insert(body.end(), r.begin(), r.end());
    return Model()->inject_aif(0, 2, body);
  }
  size_t Requests(uint16_t command, uint32_t vm = 0, uint32_t sub = 0) {
    size_t n = 0;
    for (const auto& r : Model()->fib_log())
      n += r.command == command && (command != 500 || (r.vm == vm && r.subcommand == sub));
    return n;
  }
  std::vector<void*> m_Handles;
};

TEST_F(EventTest, ThreadRunsForWatchingModesOnly) {
  Boot();
  for (FSA_ACCESS mode : {FSA_ACC_READ_ONLY, FSA_ACC_READ_WRITE, FSA_ACC_SNAPSHOT, FSA_AAC_CLUSTER_MANAGER}) {
    void* h = Open(mode);
    ASSERT_NE(h, nullptr) << mode;
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
    EXPECT_EQ(ctx->startedFlag, 1u) << mode;
    EXPECT_EQ(Model()->aif_readers(0), 1u) << mode;  // the thread's channel
    // A second start runs nothing new.
    EXPECT_EQ(AIF_StartThreadProcessing(ctx), 1);
    EXPECT_EQ(Model()->aif_readers(0), 1u) << mode;
    Close(h);
    EXPECT_EQ(Model()->aif_readers(0), 0u) << mode;
    EXPECT_EQ(m_Sim.Clock().blocked(), 0u) << mode;  // no thread sleeps on
  }
  for (FSA_ACCESS mode : {FSA_ACC_LL_READ_ONLY, FSA_ACC_UTILITY}) {
    void* h = Open(mode);
    ASSERT_NE(h, nullptr) << mode;
    EXPECT_EQ(UtilGetContextFromHandle(h)->startedFlag, 0u) << mode;
    EXPECT_EQ(Model()->aif_readers(0), 0u) << mode;
    Close(h);
  }
}

TEST_F(EventTest, ClientRunsTheLoopAfterInitCreateThread) {
  Boot();
  EXPECT_EQ(FsaInitCreateThread(1), 1);
  void* h = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(h, nullptr);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  EXPECT_NE(ctx->wakeSemaphore, nullptr);
  EXPECT_NE(ctx->endedSemaphore, nullptr);
  EXPECT_EQ(ctx->startedSemaphore, nullptr);
  EXPECT_EQ(Model()->aif_readers(0), 0u);  // no thread
  std::atomic<bool> ended{false};
  std::thread client([&] {
    EXPECT_EQ(FsaAIFThreadProcessing(h), FSA_STS_SUCCESS);
    ended = true;
  });
  ASSERT_TRUE(Pump([&] { return Model()->aif_readers(0) == 1; }));
  EXPECT_FALSE(ended);
  EXPECT_EQ(FsaAIFStopThreadProcessing(h), FSA_STS_SUCCESS);
  client.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(FsaAIFThreadProcessing(reinterpret_cast<void*>(9)), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaAIFStopThreadProcessing(reinterpret_cast<void*>(9)), FSA_STS_INVALID_HANDLE);
}

TEST_F(EventTest, RegistrationAcknowledgesAndPauseNotificationsGuardCalls) {
  Boot();
  void* h = Open(FSA_ACC_READ_WRITE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FsaRegisterGeneralCallback(h, 0xFFFFFFFFu, RecordEvent, 5), FSA_STS_SUCCESS);
  EXPECT_EQ(g_Seen.Count(FSA_EM_ACKNOWLEDGE), 1u);
  EXPECT_TRUE(g_Seen.events[0].second.empty());  // no details
  EXPECT_EQ(FsaRegisterGeneralCallback(h, 0xFFFFFFFFu, RecordEvent, 5), FSA_STS_SUCCESS);
  EXPECT_EQ(Requests(500, 2, 155), 1u);  // event reporting enabled once

  ASSERT_EQ(Notify({9}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_ADAPTER_PAUSED) == 1; }));
  uint32_t count = 0;
  EXPECT_EQ(FsaGetTaskList(h, nullptr, nullptr, nullptr, &count, 0), FSA_STS_ADAPTER_PAUSED);
  EXPECT_EQ(FsaRegisterGeneralCallback(h, 1, RecordEvent, 5), FSA_STS_ADAPTER_PAUSED);
  ASSERT_EQ(Notify({10}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_ADAPTER_RESUMED) == 1; }));
  EXPECT_EQ(FsaGetTaskList(h, nullptr, nullptr, nullptr, &count, 0), FSA_STS_SUCCESS);

  // A callback that answers 0 is not called again for that type.
  g_Seen.Clear();
  g_Seen.answer = 0;
  ASSERT_EQ(Notify({3}), 1u);
  ASSERT_EQ(Notify({3}), 1u);
  ASSERT_EQ(Notify({18}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_BATT_RECOND_REQD) == 1; }));
  EXPECT_EQ(g_Seen.Count(FSA_EM_CONFIG_CHANGE), 1u);
  // A configuration change leaves the partition cache to be rebuilt.
  std::vector<std::string> calls = ct_fake().Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CT_InvalidateCache"), 2);
  EXPECT_EQ(FsaRegisterGeneralCallback(reinterpret_cast<void*>(9), 1, RecordEvent, 0), FSA_STS_INVALID_HANDLE);
}

TEST_F(EventTest, ThreadDropsFailoverOfUnknownContainersAndReportsJobEntries) {
  Boot();
  void* h = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FsaRegisterGeneralCallback(h, FSA_EM_FAILOVER_CHANGE | FSA_EM_JOB_PROGRESS, RecordEvent, 0),
            FSA_STS_SUCCESS);
  uint32_t max = UtilGetContextFromHandle(h)->generalInfo.maxContainerNum;
  ASSERT_EQ(Notify({11, max + 1}), 1u);
  ASSERT_EQ(Notify({11, max}), 1u);
  ASSERT_EQ(Progress({Report(1, 106, 102, 100), Report(2, 107, 102, 200), Report(3, 3, 102, 300)}), 1u);
  // Size 40: no entry at all.
  std::array<uint8_t, 512> empty{};
  aacabi::FibHeader hdr{};
  hdr.Command = 700;
  hdr.Size = 40;
  std::memcpy(empty.data(), &hdr, sizeof hdr);
  empty[32] = 2;
  ASSERT_EQ(Model()->inject_aif_block(0, empty), 1u);
  ASSERT_EQ(Notify({11, 0}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_FAILOVER_CHANGE) == 2; }));
  std::lock_guard<std::mutex> lk(g_Seen.mu);
  ASSERT_EQ(g_Seen.events.size(), 5u);
  uint32_t container;
  std::memcpy(&container, g_Seen.events[0].second.data(), 4);
  EXPECT_EQ(container, max);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_Seen.events[1 + i].first, FSA_EM_JOB_PROGRESS);
    uint32_t id, progress;
    std::memcpy(&id, g_Seen.events[1 + i].second.data(), 4);
    std::memcpy(&progress, g_Seen.events[1 + i].second.data() + 40, 4);
    EXPECT_EQ(id, uint32_t(i + 1));
    EXPECT_EQ(progress, uint32_t(100 * (i + 1)));
  }
}

TEST_F(EventTest, PollDecodesInjectedEvents) {
  Boot();
  void* h = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(h, nullptr);
  FSA_EVENT e;
  std::memset(&e, 0xAB, sizeof e);
  EXPECT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STATUS(336));  // opens the poll channel
  int64_t before = m_Sim.Clock().steady_ms();
  EXPECT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STATUS(336));
  EXPECT_EQ(m_Sim.Clock().steady_ms() - before, 150);
  EXPECT_EQ(e.type, 0xABABABABu);  // untouched
  EXPECT_EQ(Model()->aif_readers(0), 2u);

  struct Case {
    std::vector<uint32_t> words;
    uint32_t type;
    std::vector<std::pair<size_t, uint32_t>> fields;  // record offset, word
  };
  const uint32_t serial = UtilGetContextFromHandle(h)->generalInfo.serialNumber;
  const std::vector<Case> cases = {
      {{7, 0, 9}, 0x80000000u, {{8, 2}, {12, 7}, {16, 9}}},  // unmapped container event
      {{7, 0, 12}, FSA_EM_CONTAINER_EVENT, {{8, 0}, {16, serial}, {20, 9}}},
      {{13, 3, 1, 22}, FSA_EM_SMART, {{8, 0}, {12, 0x0100}, {16, serial}, {20, 1}}},  // bus 0, target 1
      {{13, 3, 5, 1}, FSA_EM_ENCLOSURE_MANAGEMENT, {{8, 3}, {12, 5}, {16, 1}, {20, serial}}},
      {{13, 3, 5, 27}, 0x80000000u, {{8, 2}, {12, 13}, {16, 27}}},
      {{14, 0, 1, 4}, FSA_EM_BATTERY_CHANGE, {{8, 1}, {12, 2}, {16, 7}, {20, serial}}},
      {{14, 0, 0, 3}, FSA_EM_BATTERY_CHANGE, {{8, 3}, {12, 0}, {16, 1}}},
      {{23, 0x10006, 2}, FSA_EM_EXPANDED_EVENT, {{8, 2}, {12, 2}, {16, 0}}},
      {{23, 0x20002, 9, 77}, FSA_EM_EXPANDED_EVENT, {{8, 0}, {12, 3}, {16, 3}, {20, 77}}},
      {{23, 0x50000, 1}, FSA_EM_EXPANDED_EVENT, {{8, 1}, {12, 0}, {16, 0}}},
      {{19, 1}, FSA_EM_CLUSTER, {{8, 2}}},
      {{20, 13, 1, 2, 3, 4}, FSA_EM_DISK_SET, {{8, 2}, {12, 1}, {16, 4}, {20, 3}, {40, 15}, {44, serial}}},
      {{21, 0, 40}, 0x80000000u, {{8, 2}, {12, 21}, {16, 40}}},
      {{22, 0, 0x21, 0, 0, 0, 0x10}, FSA_EM_ENHANCED_BATTERY_CHANGE, {{8, 1}, {16, 0x801}, {20, 0}}},
      {{11, 9999}, FSA_EM_FAILOVER_CHANGE, {{8, 9999}}},  // the poll keeps what the thread drops
      {{2}, 0x80000000u, {{8, 1}, {12, 2}}},
      {{40}, 0x80000000u, {{8, 1}, {12, 40}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body = Words({0});
    for (uint32_t w : c.words) {
      std::vector<uint8_t> b = Words({w});
      body.insert(body.end(), b.begin(), b.end());
    }
    body.resize(200, 0);
    ASSERT_EQ(Model()->inject_aif(0, 1, body), 2u);
    FSA_EVENT got;
    ASSERT_EQ(FsaPollForEvent(h, sizeof got, &got, 0), FSA_STS_SUCCESS) << c.words[0];
    EXPECT_EQ(got.type, c.type) << c.words[0];
    for (auto& f : c.fields) EXPECT_EQ(RecWord(got, f.first), f.second) << c.words[0] << " at " << f.first;
  }
  EXPECT_EQ(FsaPollForEvent(reinterpret_cast<void*>(9), sizeof e, &e, 0), FSA_STS_INVALID_HANDLE);
}

TEST_F(EventTest, PollHandsOutEveryJobEntryAndKeepsWhatMeetsAShortBuffer) {
  Boot();
  void* h = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(h, nullptr);
  FSA_EVENT e;
  EXPECT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STATUS(336));
  ASSERT_EQ(Progress({Report(7, 106, 102, 100), Report(8, 106, 1, 1000), Report(9, 3, 3, 50)}), 2u);
  ASSERT_EQ(Model()->inject_aif(0, 4, Words({0, 1})), 2u);  // a driver event: skipped
  ASSERT_EQ(Notify({3}), 2u);
  for (uint32_t id : {7u, 8u, 9u}) {
    ASSERT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STS_SUCCESS);
    EXPECT_EQ(e.type, FSA_EM_JOB_PROGRESS);
    EXPECT_EQ(RecWord(e, 8), id);
  }
  EXPECT_EQ(RecWord(e, 44), 4u);  // aborted
  // A buffer one byte short keeps the record for the next call.
  EXPECT_EQ(FsaPollForEvent(h, sizeof e - 1, &e, 0), FSA_STS_BUFFER_TOO_SMALL);
  std::memset(&e, 0, sizeof e);
  ASSERT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(e.type, FSA_EM_CONFIG_CHANGE);
  EXPECT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STATUS(336));
  // An event sent to every client comes back as an API report.
  FSA_EVENT_DETAILS details{};
  details.bytes[0] = 0x5A;
  EXPECT_EQ(FsaSendAifEvent(h, FSA_EM_SMART, &details), FSA_STS_SUCCESS);
  ASSERT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(e.type, FSA_EM_SMART);
  EXPECT_EQ(e.details.bytes[0], 0x5A);
}

json TaskAdapter(json list, uint32_t rate = 10) { return EventAdapter({{"tasks", {{"rate", rate}, {"list", list}}}}); }

TEST_F(EventTest, TaskListsDetailsAndOperations) {
  // 1 a rebuild of container 0, 2 a verify of device handle 1 (bus 0,
  // target 1), 3 a scrub of container 0, 4 a FAT format.
  Boot(TaskAdapter(
      json::array({json{{"code", 106}}, json{{"code", 3}, {"object", 1}}, json{{"code", 107}}, json{{"code", 301}}}),
      0));
  void* h = Open(FSA_ACC_READ_WRITE);
  ASSERT_NE(h, nullptr);
  FSA_TASK_DESCRIPTOR list[4];
  uint32_t count = 0;
  EXPECT_EQ(FsaGetTaskList(h, nullptr, nullptr, list, &count, 36), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(list[0].taskId, 1u);
  EXPECT_EQ(list[0].taskType, 8u);
  EXPECT_EQ(list[0].container.internalId, 0u);
  EXPECT_EQ(FsaGetTaskList(h, nullptr, nullptr, list, &count, sizeof list), FSA_STS_SUCCESS);
  EXPECT_EQ(list[1].taskType, 1u);
  EXPECT_EQ(list[1].device.kind, 0u);
  EXPECT_EQ(list[1].device.scsi.target, 1u);
  EXPECT_EQ(list[1].serialNumber, UtilGetContextFromHandle(h)->generalInfo.serialNumber);
  tag_FSA_CONTAINER c0{0, 0, 0};
  EXPECT_EQ(FsaGetTaskList(h, nullptr, &c0, list, &count, sizeof list), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 3u);  // the rebuild, the scrub and the format name container 0
  FSA_STORAGE_DEVICE dev{};
  dev.scsi.target = 1;
  dev.scsi.adapterSerialNumber = UtilGetContextFromHandle(h)->generalInfo.serialNumber;
  EXPECT_EQ(FsaGetTaskList(h, &dev, nullptr, list, &count, sizeof list), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 1u);

  Model()->clear_fib_log();
  EXPECT_EQ(FsaGetTaskList(h, &dev, &c0, list, &count, sizeof list), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(Requests(700), 0u);
  EXPECT_EQ(FsaTask(h, 2, 0), FSA_STATUS(155));  // a device verify
  EXPECT_EQ(FsaTask(h, 1, 2), FSA_STATUS(176));  // a rebuild
  EXPECT_EQ(FsaTask(h, 4, 1), FSA_STATUS(367));  // a format
  EXPECT_EQ(FsaTask(h, 1, 3), FSA_STATUS(92));
  EXPECT_EQ(Requests(700), 3u);  // one detail read each, no operation
  EXPECT_EQ(FsaTask(h, 3, 0), FSA_STS_SUCCESS);
  FSA_TASK_INFO info;
  ASSERT_EQ(FsaGetTaskDetails(h, 3, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.state, 1u);
  EXPECT_EQ(FsaTask(h, 3, 0), FSA_STATUS(112));
  EXPECT_EQ(FsaTask(h, 3, 1), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaTask(h, 3, 1), FSA_STATUS(113));
  EXPECT_EQ(FsaTask(h, 3, 2), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaGetTaskDetails(h, 3, &info), FSA_STATUS(111));
  EXPECT_EQ(FsaGetTaskDetails(h, 99, &info), FSA_STATUS(100));
  // Aborting a host job finishes it instead.
  EXPECT_EQ(FsaTask(h, 4, 2), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaGetTaskDetails(h, 4, &info), FSA_STATUS(111));
  // Host jobs.
  uint32_t job = FtaStartJob(h, 300, 0);
  EXPECT_NE(job, 0u);
  EXPECT_EQ(FtaUpdateJob(h, job, 500), 1u);
  EXPECT_EQ(FtaFinishJob(h, job, 1), 1u);
  EXPECT_EQ(FtaFinishJob(h, job, 1), 3u);
  EXPECT_EQ(FsaTaskEx(h, 12345, 3, 3), FSA_STATUS(92));
}

TEST_F(EventTest, ProgressCallbacksFollowTheirStep) {
  Boot();
  void* h = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FsaRegisterGeneralCallback(h, FSA_EM_JOB_PROGRESS, RecordEvent, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaGetTaskProgress(h, 7, 100, RecordTask, 0), FSA_STS_SUCCESS);
  for (uint32_t p : {0u, 120u, 150u, 230u}) ASSERT_EQ(Progress({Report(7, 106, 102, p)}), 1u);
  ASSERT_EQ(Progress({Report(7, 106, 1, 400)}), 1u);
  ASSERT_EQ(Progress({Report(7, 106, 102, 900)}), 1u);  // removed at its end
  ASSERT_EQ(Progress({Report(8, 106, 102, 900)}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_JOB_PROGRESS) == 7; }));
  EXPECT_EQ(FsaGetTaskProgress(h, 0, 0, RecordTask, 0), FSA_STS_SUCCESS);  // every task
  ASSERT_EQ(Progress({Report(9, 106, 1, 10)}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_JOB_PROGRESS) == 8; }));
  {
    std::lock_guard<std::mutex> lk(g_Tasks.mu);
    const std::vector<std::vector<uint32_t>> want = {{1, 7, 120}, {1, 7, 230}, {99, 7, 1000}, {1, 9, 1000}};
    EXPECT_EQ(g_Tasks.calls, want);
  }
  // Without a callback: every registration goes.
  EXPECT_EQ(FsaGetTaskProgress(h, 0, 0, nullptr, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(UtilGetContextFromHandle(h)->taskCallbacks.count, 0u);
}

TEST_F(EventTest, WaitsEndOnTheTaskEndWhileOtherCallsProceed) {
  Boot(TaskAdapter(json::array({json{{"code", 107}, {"final", 100}}}), 1));
  void* h = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FsaRegisterGeneralCallback(h, FSA_EM_JOB_PROGRESS, RecordEvent, 0), FSA_STS_SUCCESS);
  // Runs a wait for the task on another thread; true when it did not end
  // before the clock moved, and ended once the task did (100 s).
  auto waitOn = [&](uint32_t task) {
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      EXPECT_EQ(FsaWaitForTaskComplete(h, task, nullptr, nullptr), FSA_STS_SUCCESS);
      done = true;
    });
    // The event thread, the adapter's request line and the waiter.
    bool waited = m_Sim.Clock().wait_blocked(3) && !done;
    // The wait gives the adapter up: another call on it goes through.
    FSA_TASK_INFO info;
    EXPECT_EQ(FsaGetTaskDetails(h, task, &info), FSA_STS_SUCCESS);
    waited = waited && !done;
    for (int i = 0; i < 400 && !done; ++i) {
      m_Sim.Clock().wait_blocked(2);
      m_Sim.Clock().advance_ms(500);
    }
    waiter.join();
    return waited && done;
  };
  EXPECT_TRUE(waitOn(1));
  // The end report of task 1 again: a post for a wait that is over.
  size_t before = g_Seen.Count(FSA_EM_JOB_PROGRESS);
  ASSERT_EQ(Progress({Report(1, 107, 1, 100, 100)}), 1u);
  ASSERT_TRUE(Pump([&] { return g_Seen.Count(FSA_EM_JOB_PROGRESS) > before; }));
  // It does not end the wait for the next task early.
  uint32_t next = Model()->start_task(0, 107, 0, 100);
  EXPECT_TRUE(waitOn(next));
  FSA_TASK_INFO info;
  EXPECT_EQ(FsaGetTaskDetails(h, next, &info), FSA_STATUS(111));
  // Every task of an object: none left.
  tag_FSA_CONTAINER c0{0, 0, 0};
  EXPECT_EQ(FsaWaitForTaskComplete(h, 0, &c0, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaWaitForTaskComplete(h, 0, nullptr, nullptr), FSA_STS_BAD_PARAMETER);
}

TEST_F(EventTest, PauseAndResume) {
  Boot(EventAdapter({{"tasks", {{"resume_ms", 5000}}}}));
  void* ro = Open(FSA_ACC_READ_ONLY);
  ASSERT_NE(ro, nullptr);
  Model()->clear_fib_log();
  EXPECT_EQ(FsaPauseResumeIo(ro, 30), FSA_STS_NEED_READ_WRITE);
  EXPECT_EQ(Model()->fib_log().size(), 0u);
  EXPECT_EQ(FsaNTLinkForContainer(ro, 1, 0, L"x"), FSA_STS_NEED_READ_WRITE);
  uint32_t usage = 77;
  EXPECT_EQ(FsaGetDriveLetterUsage(ro, &usage), FSA_STS_NOT_AVAILABLE_ON_OS);
  EXPECT_EQ(usage, 77u);
  Close(ro);

  void* h = Open(FSA_ACC_READ_WRITE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FsaNTLinkForContainer(h, 1, 0, L"x"), FSA_STS_NOT_AVAILABLE_ON_OS);
  uint32_t status = 0;
  EXPECT_EQ(FsaPauseResumeIoStatus(h, &status), FSA_STS_SUCCESS);
  EXPECT_EQ(status, 299u);
  EXPECT_EQ(FsaPauseResumeIo(h, 30), FSA_STS_SUCCESS);
  simfsa::AdapterTasks t = Model()->adapter(0).tasks;
  EXPECT_EQ(std::vector<uint32_t>(t.lastPause, t.lastPause + 3), (std::vector<uint32_t>{30, 0, 0}));
  EXPECT_EQ(FsaPauseResumeIoStatus(h, &status), FSA_STS_SUCCESS);
  EXPECT_EQ(status, 129u);
  EXPECT_EQ(FsaPauseResumeIo(h, 30), FSA_STS_ADAPTER_PAUSED);
  uint32_t count = 0;
  EXPECT_EQ(FsaGetTaskList(h, nullptr, nullptr, nullptr, &count, 0), FSA_STS_ADAPTER_PAUSED);
  // The pause runs out on the controller's clock.
  m_Sim.Clock().advance_ms(31000);
  ASSERT_FALSE(Model()->adapter(0).services.paused);
  // Its end notification clears the context's flag.
  ASSERT_TRUE(Pump([&] {
    FsaPauseResumeIoStatus(h, &status);
    return status == 299;
  }));

  // Resume of a running controller: the short pause, the release, then the
  // paused state every 2500 ms until it runs.
  Model()->clear_fib_log();
  EXPECT_EQ(FsaPauseResumeIo(h, 0), FSA_STS_SUCCESS);
  t = Model()->adapter(0).tasks;
  EXPECT_EQ(std::vector<uint32_t>(t.lastPause, t.lastPause + 3), (std::vector<uint32_t>{150, 1, 0}));
  std::vector<std::string> seq;
  std::vector<int64_t> at;
  for (const auto& r : Model()->fib_log()) {
    seq.push_back(std::to_string(r.command) + (r.command == 500 ? "/" + std::to_string(r.subcommand) : ""));
    at.push_back(r.time_ms);
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"704", "500/65", "500/66", "704", "704"}));
  ASSERT_EQ(at.size(), 5u);
  EXPECT_EQ(at[3] - at[2], 2500);
  EXPECT_EQ(at[4] - at[3], 2500);
  // The short pause's and the release's notifications reach the context's
  // flag through the event thread at a moment of real time (it pauses after
  // reading each): once neither waits and the flag is clear, both were seen.
  EXPECT_TRUE(Pump([&] {
    FsaPauseResumeIoStatus(h, &status);
    return Model()->aif_pending(0) == 0 && status == 299;
  }));

  // A refused pause leaves the context running.
  simfsa::Script refuse;
  refuse.command = 500;
  refuse.vm = 2;
  refuse.subcommand = 65;
  refuse.status = 99;
  Model()->add_script(refuse);
  EXPECT_EQ(FsaPauseResumeIo(h, 30), FSA_STATUS(115));
  EXPECT_EQ(FsaPauseResumeIoStatus(h, &status), FSA_STS_SUCCESS);
  EXPECT_EQ(status, 299u);
  EXPECT_EQ(FsaGetTaskList(h, nullptr, nullptr, nullptr, &count, 0), FSA_STS_SUCCESS);

  // Bus reset: the bus count is no bus.
  EXPECT_EQ(FsaResetScsiBus(h, 2), FSA_STATUS(36));
  EXPECT_EQ(Model()->adapter(0).tasks.busResets, 0u);
  EXPECT_EQ(FsaResetScsiBus(h, 1), FSA_STS_SUCCESS);
  EXPECT_EQ(Model()->adapter(0).tasks.busResets, 1u);
  EXPECT_EQ(Model()->adapter(0).tasks.lastBusReset, 1u);
  EXPECT_EQ(FsaResetScsiBusEx(h, 1, 0), FSA_STATUS(3));  // no adapter at index 1
  EXPECT_EQ(FsaPauseResumeIoStatus(reinterpret_cast<void*>(9), &status), FSA_STS_INVALID_HANDLE);
}

}  // namespace
