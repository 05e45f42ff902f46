// Containers as SCSI disks: locating, exposing and removing them through the
// sandbox's SCSI layer, their usage, and the exposure entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ct_test_util.h"
#include "fsa/queries.h"

namespace {

// Boots one simulated adapter per test, then checks both the API results and the raw text written
// to the kernel's SCSI files. The adapter's disks sit on host 2, so a container with target 3 is
// expected at address 2:0:3:0.
class ExposureTest : public CtEngineTest {
 protected:
  // Adapter 0 on SCSI host 2 (hosts 0 and 1 belong to another driver) with
  // the given exposed containers.
  void BootExposed(const nlohmann::json& containers) {
    nlohmann::json adapter = {{"serial", {kSerial, 0}},
                              {"supplement", {{"type_text", "SIM FSA"}}},
                              {"exposure", {{"containers", containers}}}};
    nlohmann::json scsi = {{"hosts", {{{"host", 0}, {"proc_name", "other"}}, {{"host", 1}, {"proc_name", "other"}}}}};
    ASSERT_TRUE(
        m_Sim.Boot({{"scsi", scsi}, {"families", {{"fsa", {{"adapters", nlohmann::json::array({adapter})}}}}}}));
    UtilFreeHandleResources();
  }
  // Filters the command log by exact path and keeps the order of the writes. The log keeps growing
  // until it is cleared, so a test that cares about one call clears it just before that call.
  std::vector<std::string> Commands(const std::string& path) {
    std::vector<std::string> out;
    for (const sim::CommandRecord& r : m_Sim.System().command_log())
      if (r.path == path) out.push_back(r.data);
    return out;
  }
  // The length goes in as the capacity of the buffer. The tests read this text right after a
  // failing call to see which driver request the failure names.
  static std::string Message1195() {
    char text[512] = {};
    uint32_t length = sizeof text;
    FsaGetStringA(text, &length, 1195);
    return text;
  }
};

// Exposure has two routes: the host's sysfs scan file is used while it exists, and the proc file
// is the fallback. Container 3 starts detached, so its disk can only appear through the write
// checked here.
TEST_F(ExposureTest, ExposingWritesTheHostScanLineOrTheProcLine) {
  BootExposed({{{"number", 3}, {"target", 3}, {"attached", false}}, {{"number", 24}, {"target", 5}}});
  FSAAPI_CONTEXT* ctx = Open();
  ASSERT_EQ(FsaExposeCtrToOs(ctx->handle, 3, 0), FSA_STS_SUCCESS);
  // The scan line holds channel, target and lun; the host number is already in the path. The proc
  // line further down has to carry the host itself, hence its leading 2.
  EXPECT_EQ(Commands("/sys/class/scsi_host/host2/scan"), std::vector<std::string>{"0 3 0\n"});
  EXPECT_TRUE(Commands("/proc/scsi/scsi").empty());
  EXPECT_TRUE(m_Sim.System().scsi().disk(sim::ScsiAddress{2, 0, 3, 0}).has_value());

  // Container 24 is never exposed and has no special file.
  m_Sim.System().clear_command_log();
  // Success without any write is the expected result here, although container 24 is in the
  // scenario with target 5. The log was cleared first, so the scan of container 3 cannot hide a
  // stray command.
  EXPECT_EQ(FsaExposeCtrToOs(ctx->handle, 24, 0), FSA_STS_SUCCESS);
  EXPECT_TRUE(m_Sim.System().command_log().empty());
  char file[64] = "x";
  EXPECT_STREQ(faos_ContainerSpecialFile(ctx->handle, nullptr, file, 24), "");

  // Without sysfs the proc file takes an add line (channel always 0).
  m_Sim.System().remove_command_file("/sys/class/scsi_host/host2/scan");
  // Both the command hook and the file itself have to go, otherwise the scan route would still be
  // found and the proc route would not be tried.
  m_Sim.System().remove("/sys/class/scsi_host/host2/scan");
  EXPECT_EQ(FsaExposeCtrToOs(ctx->handle, 3, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(Commands("/proc/scsi/scsi"), std::vector<std::string>{"scsi add-single-device 2 0 3 0\n"});
}

TEST_F(ExposureTest, TheDiskIsFoundByItsAddressOrItsSysfsEntry) {
  // sda and sdb belong to containers 0 and 1; container 2 is sdc, which the
  // driver does not name for container 2's second listing.
  BootExposed({{{"number", 0}, {"target", 0}},
               {{"number", 1}, {"target", 1}},
               {{"number", 2}, {"target", 2}},
               {{"number", 4}, {"target", 4}, {"unmapped", true}}});
  FSAAPI_CONTEXT* ctx = Open();
  char file[64] = {};
  EXPECT_STREQ(faos_ContainerSpecialFile(ctx->handle, nullptr, file, 2), "/dev/sdc");
  EXPECT_STREQ(faos_ContainerSpecialFile(ctx->handle, nullptr, file, 4), "/dev/sdd");
  int instance = 0, bus = 0, target = 0, lun = 0;
  char name[10] = {};
  // A return of 1 means the disk was found. Container 4 is marked unmapped yet still resolves: it
  // is the fourth disk, so it is sdd, at target 4 on host 2.
  EXPECT_EQ(faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(ctx, 4, &instance, &bus, &target, &lun, name), 1);
  EXPECT_EQ(instance, 2);
  EXPECT_EQ(target, 4);
  EXPECT_STREQ(name, "sdd");

  // Container 2 is already attached, so exposing it makes the kernel reread the existing disk. The
  // zero count on sda shows that the reread went to the right disk and not to the first one.
  ASSERT_EQ(FsaExposeCtrToOs(ctx->handle, 2, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(m_Sim.System().scsi().disk("sdc")->rereads, 1u);
  EXPECT_EQ(m_Sim.System().scsi().disk("sda")->rereads, 0u);
}

// Each container puts the driver's record in a different state, and container 64 is absent from
// the scenario, which gives the NONE answer. Waiting is measured on the simulated clock, so the
// exact millisecond counts hold on a slow machine too.
TEST_F(ExposureTest, UsageFollowsTheDriversRecord) {
  BootExposed({{{"number", 0}, {"target", 0}},
               {{"number", 1}, {"target", 1}, {"locked", -1}},
               {{"number", 2}, {"target", 2}, {"deleted", true}},
               {{"number", 3}, {"target", 3}, {"attached", false}},
               {{"number", 4}, {"target", 4}, {"valid", false}},
               {{"number", 5}, {"target", 5}, {"locked", 2}}});
  FSAAPI_CONTEXT* ctx = Open();
  EXPECT_EQ(faos_CtrGetUsage(ctx, 0), FSA_CU_UX_VALID);
  EXPECT_EQ(faos_CtrGetUsage(ctx, 2), FSA_CU_UX_DELETED);
  EXPECT_EQ(faos_CtrGetUsage(ctx, 3), FSA_CU_UX_UNMAPPED);
  EXPECT_EQ(faos_CtrGetUsage(ctx, 4), FSA_CU_UX_UNKNOWN);
  EXPECT_EQ(faos_CtrGetUsage(ctx, 64), FSA_CU_NONE);

  // Open twice, then free: two seconds of waiting.
  int64_t start = m_Sim.Clock().now_ms();
  // Container 5 reports open for two queries and is free on the third. One second passes after
  // each open answer, which gives 2 x 1000 ms.
  EXPECT_EQ(faos_CtrGetUsage(ctx, 5), FSA_CU_UX_VALID);
  EXPECT_EQ(m_Sim.Clock().now_ms() - start, 2000);
  // Open on every query: five more queries a second apart.
  start = m_Sim.Clock().now_ms();
  // Container 1 never becomes free, so the query gives up after its retries and returns OPEN
  // instead of throwing.
  EXPECT_EQ(faos_CtrGetUsage(ctx, 1), FSA_CU_UX_OPEN);
  EXPECT_EQ(m_Sim.Clock().now_ms() - start, 5000);
}

// The internal usage query throws its status, while the exported entry points return the same
// status to the caller. Both forms are checked against one failing driver query.
TEST_F(ExposureTest, AFailingQueryIsReportedAsAnIoctlFailure) {
  BootExposed({{{"number", 0}, {"target", 0}, {"query_errno", 5}}});
  FSAAPI_CONTEXT* ctx = Open();
  EXPECT_EQ(Thrown([&] { faos_CtrGetUsage(ctx, 0); }), FSA_STS_UX_IOCTL_FAILED);
  EXPECT_NE(Message1195().find("QUERY_DISK"), std::string::npos) << Message1195();
  EXPECT_EQ(FsaExposeCtrToOs(ctx->handle, 0, 0), FSA_STS_UX_IOCTL_FAILED);
  // The pointer starts as a non-null dummy, so the null check below proves that the failing call
  // cleared it.
  FAOS_CTR_REMOVE_BASE* record = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(1);
  EXPECT_EQ(FsaPrepareCtrForRemoval(ctx->handle, 0, 1, 0, &record), FSA_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(record, nullptr);
}

TEST_F(ExposureTest, RemovalOfAnOpenDiskNeedsForceAndCompletesThroughTheDeleteFile) {
  BootExposed({{{"number", 3}, {"target", 3}, {"locked", -1}, {"busy", 2}}});
  FSAAPI_CONTEXT* ctx = Open();
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  // The fourth argument is the force flag: with 0 the open disk is refused and no record is handed
  // out, with 1 the same disk is accepted.
  EXPECT_EQ(FsaPrepareCtrForRemoval(ctx->handle, 3, 1, 0, &record), FSA_STS_UX_DISK_OPEN);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(FsaPrepareCtrForRemoval(ctx->handle, 3, 1, 1, &record), FSA_STS_SUCCESS);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->words[1], 3u);
  EXPECT_EQ(record->words[5], 1u);

  // Start from an empty log, so the checks on the delete and scan files see only what the
  // completion step writes.
  m_Sim.System().clear_command_log();
  const int64_t start = m_Sim.Clock().now_ms();
  EXPECT_EQ(FsaCtrRemovalComplete(ctx->handle, 3, 0, record), FSA_STS_SUCCESS);
  // The scenario's busy count of 2 costs two waits of one second before the delete goes through.
  EXPECT_EQ(m_Sim.Clock().now_ms() - start, 2000);
  EXPECT_EQ(Commands("/sys/class/scsi_host/host2/device/2:0:3:0/delete"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Commands("/sys/class/scsi_host/host2/scan").empty());
  EXPECT_FALSE(m_Sim.System().scsi().disk(sim::ScsiAddress{2, 0, 3, 0}).has_value());
  EXPECT_EQ(faos_CtrGetUsage(ctx, 3), FSA_CU_UX_OPEN);  // the driver still says open
}

TEST_F(ExposureTest, ADeleteTheDriverRefusesIsReported) {
  BootExposed({{{"number", 1}, {"target", 1}, {"busy", 9}}, {{"number", 2}, {"target", 2}, {"delete_errno", 22}}});
  FSAAPI_CONTEXT* ctx = Open();
  const int64_t start = m_Sim.Clock().now_ms();
  // A busy count of 9 outlasts the retries, so completion fails after four seconds. It is also
  // called with a null record here, which is accepted as far as the delete attempt.
  EXPECT_EQ(FsaCtrRemovalComplete(ctx->handle, 1, 0, nullptr), FSA_STS_UX_IOCTL_FAILED);
  EXPECT_EQ(m_Sim.Clock().now_ms() - start, 4000);
  EXPECT_NE(Message1195().find("DELETE_DISK"), std::string::npos);
  EXPECT_EQ(FsaCtrRemovalComplete(ctx->handle, 2, 0, new FAOS_CTR_REMOVE), FSA_STS_UX_IOCTL_FAILED);
  // A refused delete must leave the disk in place, so container 1 is still found at target 1.
  EXPECT_TRUE(m_Sim.System().scsi().disk(sim::ScsiAddress{2, 0, 1, 0}).has_value());
}

TEST_F(ExposureTest, EntryPointsOfAClosedHandleOrANetworkContext) {
  BootExposed({{{"number", 0}, {"target", 0}}});
  FSAAPI_CONTEXT* ctx = Open();
  int answer = 7;
  EXPECT_EQ(FsaCtrIsSystemBootDevice(ctx->handle, 0, &answer), FSA_STS_SUCCESS);
  EXPECT_EQ(answer, 0);
  FAOS_CTR_CHANGE_BASE* change = nullptr;
  EXPECT_EQ(FsaPrepareCtrForChange(ctx->handle, 0u, &change), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaCtrChangeComplete(ctx->handle, 0, 1, change), FSA_STS_SUCCESS);
  EXPECT_EQ(m_Sim.System().scsi().disk("sda")->rereads, 1u);

  // This value was not returned by an open call, so each entry point has to reject it by lookup
  // before using it as a context.
  void* closed = reinterpret_cast<void*>(uintptr_t(0x7777));
  FAOS_CTR_REMOVE_BASE* record = nullptr;
  EXPECT_EQ(FsaPrepareCtrForRemoval(closed, 0, 0, 0, &record), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaCtrRemovalComplete(closed, 0, 0, nullptr), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaExposeCtrToOs(closed, 0, 0), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaPrepareCtrForChange(closed, 0u, &change), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaCtrChangeComplete(closed, 0, 0, nullptr), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaCtrIsSystemBootDevice(closed, 0, &answer), FSA_STS_INVALID_HANDLE);

  // Turn the open local context into a network one by hand; the handle stays valid, so the calls
  // get past the handle check and fail on the connection kind.
  ctx->connectionKind = 1;
  ctx->generalInfo.remoteOsType = 2;
  record = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(1);
  EXPECT_EQ(FsaPrepareCtrForRemoval(ctx->handle, 0, 0, 0, &record), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(FsaPrepareCtrForChange(ctx->handle, 0u, &change), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(change, nullptr);
  // Make the context local again, so the fixture's cleanup sees it as it was opened.
  ctx->connectionKind = 0;
}

}  // namespace
