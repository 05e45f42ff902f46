// Operations on single drives against simulated FSA controllers and the
// container engine: the numbered device operations and their access and
// pause rules, the SCSI pass-through, drive self-tests, the disk PHY page,
// the missing-disk list, and drive blinking in stepped time.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "fsa/ct_engine.h"
#include "fsa/storage.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// Drives 0:1 (slice 0) and 1:2 (slice 1); bus 1 also has 1:3 without a slice.
json SdAdapter(json services = json::object(), json extra = json::object()) {
  json s = {{"buses", 2}};
  s.update(services);
  json a = {
      {"platform", 21},
      {"oem", 1},
      {"options", "0x10000"},
      {"serial", {"0x1000", 7}},
      {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
      {"disks", json::array({json{{"bus", 0}, {"target", 1}, {"blocks", 100000}},
                             json{{"bus", 1}, {"target", 2}, {"blocks", 100000}}, json{{"bus", 1}, {"target", 3}}})},
      {"config",
       {{"containers", json::array({json{{"number", 0}, {"blocks", 1000}}})},
        {"slices", json::array({json{{"drive", 1}, {"usable", 2000}, {"max", 2000}, {"mbr", false}},
                                json{{"drive", 130}, {"usable", 2000}, {"max", 2000}, {"mbr", false}}})}}},
      {"services", s}};
  a.update(extra);
  return a;
}

FSA_STORAGE_DEVICE SdDrive(uint8_t bus, uint8_t target) { return {0, {bus, target, 0, 0, 0}}; }

class StorageTest : public vztest::SimTest {
 protected:
  void Boot(json adapters) {
    ASSERT_TRUE(m_Sim.Boot(json{{"hostname", "simhost"}, {"families", {{"fsa", {{"adapters", adapters}}}}}}));
    UtilFreeHandleResources();
  }
  void TearDown() override {
    for (void* h : m_Handles) FsaCloseAdapter(h);
    m_Handles.clear();
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  void* Open(FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A("aac0", nullptr, 10467, mode, 1, nullptr, nullptr, &h, nullptr), FSA_STS_SUCCESS);
    if (h) m_Handles.push_back(h);
    Model()->clear_fib_log();
    m_CheckReads = 0;
    return h;
  }
  void Close(void* h) {
    EXPECT_EQ(FsaCloseAdapter(h), FSA_STS_SUCCESS);
    m_Handles.erase(std::remove(m_Handles.begin(), m_Handles.end(), h), m_Handles.end());
  }
  size_t DeviceRequests(uint32_t sub) {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == 500 && r.vm == 3 && r.subcommand == sub;
    return n;
  }
  // Slice reads (container subcommand 90) of the blink workers: those the
  // drive check of a blink request makes itself are left out.
  size_t SliceReads() {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == 500 && r.vm == 2 && r.subcommand == 90;
    return n;
  }
  size_t Reads() { return SliceReads() - m_CheckReads; }
  // A blink request; the workers sleep on the stopped clock meanwhile.
  FSA_STATUS Blink(void* h, const FSA_STORAGE_DEVICE& d, uint32_t duration) {
    FSA_STORAGE_DEVICE_ARGS args = {};
    args.blinkDuration = duration;
    const size_t before = SliceReads();
    FSA_STATUS s = FsaStorageDevice(h, &d, FSA_SDO_BLINK_DRIVE, &args);
    m_CheckReads += SliceReads() - before;
    return s;
  }
  size_t m_CheckReads = 0;
  bool Blinking(void* h, const FSA_STORAGE_DEVICE& d) {
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
    return ctx && ctx->blinkManager && ctx->blinkManager->IsDriveBlinking(&d);
  }
  // Steps the clock one pause at a time, each once the workers sleep, until
  // done() holds; bounded in steps and in real time.
  template <typename Done>
  bool StepUntil(size_t workers, Done done) {
    // done() is looked at only once the workers sleep (or have ended), so
    // what it sees does not change under it. Each open handle's event thread
    // polls on the clock as well, and so does the adapter's request line:
    // counted with them, so that a step is never taken on their sleep alone
    // while a worker has not yet come back.
    const size_t line = m_Handles.empty() ? 0 : 1;
    for (int step = 0; step < 400; ++step) {
      bool asleep = m_Sim.Clock().wait_blocked(m_Handles.size() + line + workers, 200);
      if (done()) return true;
      if (asleep) m_Sim.Clock().advance_ms(333);
    }
    return false;
  }
  std::vector<void*> m_Handles;
};

TEST_F(StorageTest, DeviceOperationsFollowTheirAccessAndPauseRules) {
  Boot(json::array({SdAdapter({{"device_op_state", 1}})}));
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  FSA_STORAGE_DEVICE d = SdDrive(1, 2);
  FSA_STORAGE_DEVICE_ARGS args = {};
  uint32_t out = 9;
  EXPECT_EQ(uint32_t(FsaStorageDevice(h, &d, 100, &args)), 31u);
  EXPECT_EQ(DeviceRequests(96), 0u);
  EXPECT_EQ(FsaStorageDevice2(h, &d, 100, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaStorageDevice2(h, &d, 102, &args, &out), FSA_STS_SUCCESS);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, 102, &args, nullptr)), 7u);
  EXPECT_EQ(DeviceRequests(96), 2u);
  // A paused context still runs 100 to 103 and refuses the rest.
  ctx->pausedFlag = 1;
  EXPECT_EQ(FsaStorageDevice2(h, &d, 101, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_VERIFY, &args, nullptr)), 129u);
  ctx->pausedFlag = 0;
  struct Case {
    uint32_t state, status;
  };
  for (Case c : {Case{2, 12}, Case{3, 6}, Case{0, 6}}) {
    Model()->update_adapter(0, [&](simfsa::Adapter& a) { a.services.deviceOpState = c.state; });
    EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, 100, &args, nullptr)), c.status) << c.state;
  }
  EXPECT_EQ(FsaStorageDevice2(h, &d, 102, &args, &out), FSA_STS_SUCCESS);
  EXPECT_EQ(out, 0u);

  // Tasks: verify with and without repair, zero after the container check.
  // A started task runs in the controller's task list and refuses the next
  // start on the device until it ends.
  auto endTasks = [&] {
    Model()->update_adapter(0, [](simfsa::Adapter& a) {
      for (simfsa::Task& t : a.tasks.list) t.status = 1;
    });
  };
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_VERIFY, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_VERIFY_REPLACE, &args, nullptr)), 270u);
  endTasks();
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_VERIFY_REPLACE, &args, nullptr), FSA_STS_SUCCESS);
  endTasks();
  // The container engine's check finds no container on the disk.
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_ZERO, &args, nullptr), FSA_STS_SUCCESS);
  endTasks();
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_ZERO, &args, nullptr), FSA_STS_SUCCESS);
  endTasks();
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_ZERO_IF_NO_MBR, &args, nullptr), FSA_STS_SUCCESS);
  endTasks();
  uint32_t id = uint32_t(SCSI_GetInternalID(ctx, &d));
  using Task = std::array<uint32_t, 3>;
  EXPECT_EQ(Model()->adapter(0).services.taskStarts,
            (std::vector<Task>{Task{4, 0, id}, Task{4, 1, id}, Task{6, 0, id}, Task{6, 0, id}, Task{6, 0, id}}));

  // Device states: down (after the container check), forced down, enabled.
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_DOWN_DEVICE, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_FORCE_DOWN_DEVICE, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_ENABLE_DEVICE, &args, nullptr), FSA_STS_SUCCESS);
  using State = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(Model()->adapter(0).services.deviceStates, (std::vector<State>{{id, 6}, {id, 6}, {id, 5}}));

  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_WRITE_CACHE, &args, nullptr)), 31u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_SECURE_ERASE, &args, nullptr)), 31u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, 50, &args, nullptr)), 92u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, nullptr, 0, &args, nullptr)), 7u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(reinterpret_cast<void*>(5), &d, 0, &args, nullptr)), 9u);
  // A drive without a slice; a drive that does not exist.
  FSA_STORAGE_DEVICE bare = SdDrive(1, 3), none = SdDrive(1, 9);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &bare, FSA_SDO_VERIFY, &args, nullptr)), 12u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &none, FSA_SDO_VERIFY, &args, nullptr)), 12u);
}

TEST_F(StorageTest, ZeroingOrDowningADiskDealsWithItsContainersFirst) {
  // Container 0 lies on drive 1:2.
  json a = SdAdapter();
  json part = {{"entry", 1}, {"start", 128}, {"length", 1000}, {"slice", 1}, {"container", 0}, {"type", 1}};
  a["config"]["slices"][1]["mbr"] = true;
  a["config"]["slices"][1]["partitions"] = json::array({part});
  a["config"]["table"] = json::array({part});
  a["config"]["containers"][0]["entries"] = {1};
  Boot(json::array({a}));
  void* h = Open();
  FSA_STORAGE_DEVICE d = SdDrive(1, 2);
  FSA_STORAGE_DEVICE_ARGS args = {};
  auto deletions = [&] {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == 500 && r.vm == 2 && r.subcommand == 17;
    return n;
  };
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_ZERO, &args, nullptr)), 137u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_DOWN_DEVICE, &args, nullptr)), 137u);
  EXPECT_TRUE(Model()->adapter(0).services.taskStarts.empty());
  EXPECT_TRUE(Model()->adapter(0).services.deviceStates.empty());
  EXPECT_EQ(deletions(), 0u);
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_ZERO_REMOVE_CONTAINERS, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(deletions(), 1u);
  EXPECT_EQ(Model()->adapter(0).services.taskStarts.size(), 1u);
}

TEST_F(StorageTest, RunningTaskAndReadOnlyAccessRefuse) {
  Boot(json::array({SdAdapter()}));
  void* h = Open(FSA_ACC_READ_ONLY);
  FSA_STORAGE_DEVICE d = SdDrive(0, 1);
  FSA_STORAGE_DEVICE_ARGS args = {};
  EXPECT_EQ(uint32_t(FsaStorageDevice(h, &d, FSA_SDO_ZERO, &args)), 122u);
  args.blinkDuration = 0;
  EXPECT_EQ(FsaStorageDevice(h, &d, FSA_SDO_BLINK_DRIVE, &args), FSA_STS_SUCCESS);  // blink in any mode
  EXPECT_FALSE(Blinking(h, d));  // duration 0 on an idle drive starts nothing
  EXPECT_EQ(uint32_t(FsaStorageDevice(h, &d, FSA_SDO_BLINK_DRIVE, nullptr)), 7u);
  Close(h);

  h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  Model()->start_task(0, 3, uint32_t(SCSI_GetInternalID(ctx, &d)), 1000000);  // a verify of the controller's
  EXPECT_EQ(uint32_t(FsaStorageDevice(h, &d, FSA_SDO_VERIFY, &args)), 270u);
  EXPECT_TRUE(Model()->adapter(0).services.taskStarts.empty());
}

TEST_F(StorageTest, ClassicControllersRefuseDeviceStates) {
  Boot(json::array({SdAdapter({{"classic_scsi", true}})}));
  void* h = Open();
  FSA_STORAGE_DEVICE d = SdDrive(0, 1);
  FSA_STORAGE_DEVICE_ARGS args = {};
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, 101, &args, nullptr)), 31u);
  // The probe falls back to its classic form.
  uint8_t probe[204];
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  ASSERT_EQ(SCSI_GetDeviceProbeInfo(ctx, uint32_t(SCSI_GetInternalID(ctx, &d)), probe), FSA_STS_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(probe), 5), "VZSIM");
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(probe, 107), 1);
  EXPECT_EQ(SCSI_GetDeviceProbeInfoIsSupported(probe, 108), 0);
  EXPECT_EQ(uint32_t(SCSI_GetDeviceProbeInfo(ctx, 999, probe)), 12u);
  EXPECT_EQ(uint32_t(SCSI_GetDeviceProbeInfo(ctx, 1, nullptr)), 7u);
}

TEST_F(StorageTest, PassThroughAndSelfTests) {
  Boot(json::array({SdAdapter({{"diagnostic", {{"progress", 0x8000}, {"result", 0}}}}),
                    SdAdapter({{"diagnostic", {{"sense_key", 5}, {"result", 3}, {"phys", 1}}}})}));
  void* h = Open();
  FSA_STORAGE_DEVICE d = SdDrive(0, 1);
  unsigned char inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  unsigned char data[36] = {}, sense[32] = {};
  unsigned moved = 0, senseLength = 32, srb = 0;
  ASSERT_EQ(FsaSendScsiCommand(h, &d, 6, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 1, &senseLength, sense, 32, &srb),
            FSA_STS_SUCCESS);
  EXPECT_EQ(srb, 1u);
  EXPECT_EQ(senseLength, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 8, 5), "VZSIM");
  FSA_STORAGE_DEVICE far = SdDrive(2, 1);
  EXPECT_EQ(uint32_t(FsaSendScsiCommand(h, &far, 6, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 1, &senseLength, sense,
                                        32, &srb)),
            7u);
  EXPECT_EQ(uint32_t(FsaSendScsiCommand(h, &d, 0, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 1, &senseLength, sense,
                                        32, &srb)),
            7u);
  EXPECT_EQ(uint32_t(FsaSendScsiCommand(h, &d, 6, inquiry, nullptr, data, 36, FSA_SCSI_DATA_IN, 1, &senseLength, sense,
                                        32, &srb)),
            7u);

  FSA_DISK_DIAGNOSTIC r;
  std::memset(&r, 0xEE, sizeof r);
  EXPECT_EQ(uint32_t(FsaOnlineDiskDiagnostic(h, &d, 0, &r)), 7u);
  EXPECT_EQ(r.state, 0u);
  EXPECT_EQ(r.rest[120], 0u);
  EXPECT_EQ(uint32_t(FsaOnlineDiskDiagnostic(h, &d, 7, &r)), 7u);
  EXPECT_EQ(uint32_t(FsaOnlineDiskDiagnostic(h, &d, 2, nullptr)), 7u);
  struct Case {
    uint32_t test, status, state, progress;
  };
  for (Case c :
       {Case{1, 1, 7, 0}, Case{2, 1, 1, 0}, Case{3, 1, 1, 0}, Case{4, 1, 3, 500}, Case{5, 1, 5, 0}, Case{6, 1, 5, 0}}) {
    EXPECT_EQ(uint32_t(FsaOnlineDiskDiagnostic(h, &d, c.test, &r)), c.status) << c.test;
    EXPECT_EQ(r.state, c.state) << c.test;
    EXPECT_EQ(r.progress, c.progress) << c.test;
  }
  // Two SAS phys in the mode page, each with the drive's address for it at
  // bytes 8-15, most significant byte first.
  auto sasOf = [](const uint8_t* phy) {
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v = v << 8 | phy[8 + b];
    return v;
  };
  uint8_t first[48], second[48];
  ASSERT_EQ(FsaGetDiskSasPhyInfo(h, &d, first, second), FSA_STS_SUCCESS);
  EXPECT_EQ(sasOf(first), Model()->adapter(0).disks[0].sasAddress(0));
  EXPECT_EQ(sasOf(second), Model()->adapter(0).disks[0].sasAddress(1));
  EXPECT_NE(sasOf(first), sasOf(second));
  EXPECT_EQ(second[1], 1u);

  // A drive that refuses self-tests: illegal request gives 31 with the
  // sense in the record; a failed self-test in the log; one phy only.
  void* h1 = nullptr;
  ASSERT_EQ(FsaOpenAdapter2A("aac1", nullptr, 10467, FSA_ACC_READ_WRITE, 1, nullptr, nullptr, &h1, nullptr),
            FSA_STS_SUCCESS);
  m_Handles.push_back(h1);
  EXPECT_EQ(uint32_t(FsaOnlineDiskDiagnostic(h1, &d, 2, &r)), 31u);
  EXPECT_EQ(r.state, 2u);
  EXPECT_EQ(r.senseKey, 5u);
  EXPECT_EQ(r.asc, 0x24u);
  EXPECT_EQ(FsaOnlineDiskDiagnostic(h1, &d, 5, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(r.state, 8u);
  EXPECT_EQ(r.senseKey, 4u);
  EXPECT_EQ(FsaOnlineDiskDiagnostic(h1, &d, 4, &r), FSA_STS_SUCCESS);
  EXPECT_EQ(r.state, 4u);
  std::memset(second, 0xEE, sizeof second);
  ASSERT_EQ(FsaGetDiskSasPhyInfo(h1, &d, first, second), FSA_STS_SUCCESS);
  EXPECT_NE(sasOf(first), 0u);
  EXPECT_EQ(sasOf(second), 0u);
  EXPECT_EQ(second[0], 0u);
  FSA_STORAGE_DEVICE absent = SdDrive(1, 9);
  EXPECT_EQ(uint32_t(FsaGetDiskSasPhyInfo(h1, &absent, first, second)), 58u);
  // A read-only handle may not run self-tests.
  void* ro = nullptr;
  ASSERT_EQ(FsaOpenAdapter2A("aac1", nullptr, 10467, FSA_ACC_READ_ONLY, 1, nullptr, nullptr, &ro, nullptr),
            FSA_STS_SUCCESS);
  m_Handles.push_back(ro);
  EXPECT_EQ(uint32_t(FsaOnlineDiskDiagnostic(ro, &d, 2, &r)), 122u);
}

TEST_F(StorageTest, MissingDisksFillTheCallersArrayOnlyWhenItFits) {
  json a = SdAdapter();
  a["config"]["ppi"] = {{"age", 1},
                        {"entries", json::array({json{{"uid", 1}, {"cookie", 1}, {"span", 1}, {"flags", "0x81"}},
                                                 json{{"uid", 2}, {"cookie", 133}, {"span", 1}, {"flags", "0x81"}},
                                                 json{{"uid", 3}, {"cookie", 135}, {"span", 1}, {"flags", "0x81"}}})}};
  Boot(json::array({a}));
  void* h = Open();
  // Drives 1:5 and 1:7 are gone; 0:1 answers.
  EXPECT_EQ(FsaGetMissingDiskCount(h), 2u);
  std::vector<FSA_STORAGE_DEVICE_INFO> list(2);
  std::memset(list.data(), 0xEE, sizeof(FSA_STORAGE_DEVICE_INFO) * 2);
  uint32_t count = 9;
  EXPECT_EQ(uint32_t(FsaGetMissingDiskList(h, list.data(), 1, &count)), 6u);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(list[0].deviceStatus, 0xEEEEEEEEu);
  ASSERT_EQ(FsaGetMissingDiskList(h, list.data(), 2, &count), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list[0].deviceAddress.kind, 1u);
  EXPECT_EQ(list[0].deviceAddress.scsi.bus, 1u);
  EXPECT_EQ(list[0].deviceAddress.scsi.target, 5u);
  EXPECT_EQ(list[1].deviceAddress.scsi.target, 7u);
  EXPECT_EQ(std::string(list[0].vendorId), "UNKNOWN");
  EXPECT_EQ(std::string(list[0].productId), "XXXXXXXXXXXXXXX");
  EXPECT_EQ(std::string(list[0].productRevision, 3), "XXX");
  EXPECT_EQ(list[0].deviceStatus, 2u);
  EXPECT_EQ(list[0].numBlocks, 0u);
  EXPECT_EQ(list[0].diskSetInfo.kind, 0u);
  EXPECT_EQ(list[0].reserved[0], 0xEEu);  // fields the list does not name keep their bytes
  EXPECT_EQ(FsaGetMissingDiskCount(reinterpret_cast<void*>(5)), 9u);
}

TEST_F(StorageTest, BlinkRunsItsCyclesThenEnds) {
  Boot(json::array({SdAdapter()}));
  void* h = Open(FSA_ACC_READ_ONLY);
  FSA_STORAGE_DEVICE d = SdDrive(0, 1);
  int64_t start = m_Sim.Clock().now_ms();
  ASSERT_EQ(Blink(h, d, 2), FSA_STS_SUCCESS);
  EXPECT_TRUE(Blinking(h, d));
  // A second request only replaces the remaining count: still one worker.
  ASSERT_EQ(Blink(h, d, 2), FSA_STS_SUCCESS);
  ASSERT_TRUE(StepUntil(1, [&] { return !Blinking(h, d); }));
  EXPECT_EQ(Reads(), 9u);
  EXPECT_GE(m_Sim.Clock().now_ms() - start, 2997);

  // Without a limit, then stopped: the running cycle ends it.
  ASSERT_EQ(Blink(h, d, 0xFFFFFFFF), FSA_STS_SUCCESS);
  ASSERT_TRUE(StepUntil(1, [&] { return Reads() >= 9 + 7; }));
  ASSERT_EQ(Blink(h, d, 0), FSA_STS_SUCCESS);
  ASSERT_TRUE(StepUntil(1, [&] { return !Blinking(h, d); }));
  EXPECT_EQ(Reads(), 9u + 9u);

  // A drive without capacity is still described: its worker ends before
  // the first cycle.
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.disks[0].blocks = 0; });
  ASSERT_EQ(Blink(h, d, 5), FSA_STS_SUCCESS);
  ASSERT_TRUE(StepUntil(1, [&] { return !Blinking(h, d); }));
  EXPECT_EQ(Reads(), 9u + 9u);

  // A drive that does not exist is refused and gets no entry.
  FSA_STORAGE_DEVICE none = SdDrive(1, 9);
  EXPECT_EQ(uint32_t(Blink(h, none, 5)), 12u);
  EXPECT_FALSE(Blinking(h, none));
}

TEST_F(StorageTest, CloseWaitsForEveryBlinkWorker) {
  Boot(json::array({SdAdapter()}));
  void* h = Open();
  FSA_STORAGE_DEVICE a = SdDrive(0, 1), b = SdDrive(1, 2);
  ASSERT_EQ(Blink(h, a, 0xFFFFFFFF), FSA_STS_SUCCESS);
  ASSERT_EQ(Blink(h, b, 0xFFFFFFFF), FSA_STS_SUCCESS);
  ASSERT_TRUE(StepUntil(2, [&] { return Reads() >= 6; }));
  Close(h);
  size_t reads = Reads();
  EXPECT_EQ(reads % 3, 0u);
  // Nothing runs any more: time moves on without a read.
  m_Sim.Clock().advance_ms(5000);
  EXPECT_EQ(Reads(), reads);
  EXPECT_EQ(m_Sim.Clock().blocked(), 0u);
}

// Zeroing a disk and taking it down go through the container engine's
// check: a disk that holds a container is refused (137) unless the
// operation removes the containers first.
TEST_F(StorageTest, ZeroAndDownDealWithTheContainersOnTheDisk) {
  // The adapter's serial number (from its misc status) owns the partition.
  json part = {{"entry", 1}, {"start", 128}, {"length", 1000}, {"slice", 0},       {"container", 3},
               {"type", 1},  {"members", 1}, {"index", 0},     {"owner", "0x1000"}};
  json a = SdAdapter();
  a["config"]["table"] = json::array({part});
  a["config"]["slices"][0]["partitions"] = json::array({part});
  a["config"]["containers"] = json::array({json{{"number", 3}, {"type", 1}, {"entries", {1}}, {"blocks", 1000}}});
  Boot(json::array({a}));
  void* h = Open();
  FSA_STORAGE_DEVICE d = SdDrive(0, 1);
  FSA_STORAGE_DEVICE_ARGS args = {};
  auto deletes = [&] {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == 500 && r.vm == 2 && r.subcommand == 17;
    return n;
  };
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_DOWN_DEVICE, &args, nullptr)), 137u);
  EXPECT_EQ(uint32_t(FsaStorageDevice2(h, &d, FSA_SDO_ZERO, &args, nullptr)), 137u);
  EXPECT_EQ(DeviceRequests(80), 0u);
  EXPECT_TRUE(Model()->adapter(0).services.taskStarts.empty());
  EXPECT_EQ(deletes(), 0u);

  ASSERT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_ZERO_REMOVE_CONTAINERS, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(deletes(), 1u);
  ASSERT_EQ(Model()->adapter(0).services.taskStarts.size(), 1u);
  EXPECT_EQ(Model()->adapter(0).services.taskStarts[0][0], 6u);
  Model()->update_adapter(0, [](simfsa::Adapter& m) {
    for (simfsa::Task& t : m.tasks.list) t.status = 1;
  });
  // The disk is free now: it goes down.
  EXPECT_EQ(FsaStorageDevice2(h, &d, FSA_SDO_DOWN_DEVICE, &args, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(DeviceRequests(80), 1u);
}

}  // namespace
