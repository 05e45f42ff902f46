// Storage devices and SMART records of a simulated controller through the
// exported queries: walks over the channels of each mode, enclosure
// processors, disks without capacity or slice, named devices on the wrong
// channel, and the Informational Exceptions page.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/ct_engine.h"
#include "fsa/queries.h"
#include "fsa/storage.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// Bus 0 (mode 1): a disk with a slice in enclosure slot 2, a disk without
// capacity, a SAF-TE processor, an enclosure manager answering on luns 0
// and 1, a disk without a slice and a disk whose mode page cannot be read.
// Bus 1 runs in mode 2 (options 0x6000) and holds one disk.
json SvAdapter() {
  // Slots are numbered by their place in the list, so target 0, listed third, sits in slot 2.
  // Targets 0 and 6 of bus 0 get slices while target 5 gets none, a difference the walks and the
  // refusal cases depend on.
  return {
      {"platform", 21},
      {"oem", 1},
      {"options", "0x16000"},
      {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
      {"disks", json::array({json{{"bus", 0},
                                  {"target", 0},
                                  {"vendor", "VZSIM"},
                                  {"model", "SAS146"},
                                  {"blocks", 100000},
                                  {"smart_errors", 4},
                                  {"address", "0x5000C500"}},
                             json{{"bus", 0}, {"target", 1}, {"blocks", 0}},
                             json{{"bus", 0}, {"target", 2}, {"type", 3}, {"processor", "SAF-TE"}},
                             json{{"bus", 0}, {"target", 4}, {"type", 14}},
                             json{{"bus", 0}, {"target", 4}, {"lun", 1}, {"type", 14}}, json{{"bus", 0}, {"target", 5}},
                             json{{"bus", 0}, {"target", 6}, {"ie_page", false}},
                             json{{"bus", 1}, {"target", 0}, {"smart_errors", -1}}})},
      {"enclosures",
       json::array({json{{"kind", "SES"},
                         {"target", 15},
                         {"slots", json::array({json{{"target", 3}}, json{{"target", 3}}, json{{"target", 0}}})}}})},
      {"config",
       {{"containers", json::array({json{{"number", 0}, {"blocks", 1000}}})},
        {"slices", json::array({json{{"drive", 0}, {"usable", 90000}, {"max", 95000}, {"mbr", false}},
                                json{{"drive", 6}, {"usable", 2000}, {"max", 2000}, {"type", 3}, {"mbr", false}},
                                json{{"drive", 128}, {"usable", 2000}, {"max", 2000}}})}}},
      {"services", {{"buses", 2}}}};
}

// Kind 0 is a present device. The adapter serial number stays zero; the test that needs one sets
// it on its own copy.
FSA_STORAGE_DEVICE SvDrive(uint8_t bus, uint8_t target, uint8_t lun = 0) { return {0, {bus, target, lun, 0, 0}}; }

// Gives each test a freshly booted controller opened read-write as aac0. Walk runs a query over a
// whole channel and Describe asks about one named device; both go through m_Handle.
class DevicesTest : public vztest::SimTest {
 protected:
  void SetUp() override {
    // The base class goes first on the way in and last on the way out, so the simulation exists
    // for as long as the adapter is open.
    vztest::SimTest::SetUp();
    ASSERT_TRUE(m_Sim.Boot(json{{"families", {{"fsa", {{"adapters", json::array({SvAdapter()})}}}}}}));
    // Drops handle state left from an earlier test before a new handle is made.
    UtilFreeHandleResources();
    ASSERT_EQ(FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_READ_WRITE, 1, nullptr, nullptr, &m_Handle, nullptr),
              FSA_STS_SUCCESS);
  }
  void TearDown() override {
    // The handle is still null when booting or opening failed in SetUp, and there is nothing to
    // close then.
    if (m_Handle) FsaCloseAdapter(m_Handle);
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }
  // Takes the query as a parameter so that the plain and the SCSI variant run through the same
  // loop. It returns the target and lun pairs in the order found and checks that each lies on the
  // given bus.
  template <typename Query>
  std::vector<std::pair<int, int>> Walk(Query query, int bus) {
    std::vector<std::pair<int, int>> seen;
    FSA_STORAGE_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    FSA_STATUS s = query(m_Handle, 1, nullptr, &info);
    // If the guard stops the loop after 32 devices, s is still a success and the check for 10, the
    // end of a walk, fails.
    for (int guard = 0; s == FSA_STS_SUCCESS && guard < 32; ++guard) {
      seen.emplace_back(info.deviceAddress.scsi.target, info.deviceAddress.scsi.lun);
      EXPECT_EQ(info.deviceAddress.scsi.bus, bus);
      // A copy, because info receives the next device while the query reads the previous address.
      const FSA_STORAGE_DEVICE after = info.deviceAddress;
      s = query(m_Handle, 1, &after, &info);
    }
    EXPECT_EQ(uint32_t(s), 10u);
    return seen;
  }
  // Clears the record first, so that no value of a device described earlier can remain in it.
  FSA_STATUS Describe(const FSA_STORAGE_DEVICE& d, FSA_STORAGE_DEVICE_INFO* info) {
    std::memset(info, 0, sizeof *info);
    return FsaGetStorageDeviceInfo(m_Handle, 0, &d, info);
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }

  void* m_Handle = nullptr;
};

TEST_F(DevicesTest, WalksKeepToTheChannelsOfTheirMode) {
  // The enclosure manager comes once; the disk without a slice is passed over.
  using Seen = std::vector<std::pair<int, int>>;
  // Target 5 is missing for want of a slice and target 4 appears with lun 0 alone. Target 1 has no
  // slice either but stays in, as a disk with capacity 0.
  EXPECT_EQ(Walk(FsaGetStorageDeviceInfo, 0), (Seen{{0, 0}, {1, 0}, {2, 0}, {4, 0}, {6, 0}}));
  EXPECT_EQ(Walk(FsaGetScsiStorageDeviceInfo, 1), (Seen{{0, 0}}));

  FSA_SMART_DATA smart;
  std::memset(&smart, 0, sizeof smart);
  // This disk's error count cannot be read, yet the walk still returns it; only its SMART fields
  // are affected.
  ASSERT_EQ(FsaGetScsiSmartDeviceInfo(m_Handle, 1, nullptr, &smart), FSA_STS_SUCCESS);
  EXPECT_EQ(smart.deviceAddress.scsi.bus, 1);
  const FSA_STORAGE_DEVICE after = smart.deviceAddress;
  EXPECT_EQ(uint32_t(FsaGetScsiSmartDeviceInfo(m_Handle, 1, &after, &smart)), 10u);
}

TEST_F(DevicesTest, ADiskIsDescribedFromItsProbeCapacityAndSlice) {
  FSA_STORAGE_DEVICE_INFO info;
  ASSERT_EQ(Describe(SvDrive(0, 0), &info), FSA_STS_SUCCESS);
  EXPECT_EQ(std::string(info.vendorId, 5), "VZSIM");
  EXPECT_EQ(std::string(info.productId, 6), "SAS146");
  EXPECT_EQ(info.deviceStatus, 0u);
  EXPECT_EQ(info.storageDeviceUsage, 0u);
  EXPECT_EQ(info.adapterManaged, 1u);
  EXPECT_EQ(info.deviceType, 0u);
  EXPECT_EQ(info.processorKind, 0u);
  // The block count is the disk's own capacity, whereas the usable and maximum counts come from
  // its slice: 100000 against 90000 and 95000.
  EXPECT_EQ(info.numBlocks, 100000u);
  EXPECT_EQ(info.blockSize, 512u);
  EXPECT_EQ(info.numUsableBlocks, 90000u);
  EXPECT_EQ(info.maxUsableBlocks, 95000u);
  EXPECT_EQ(info.transferSpeed, 300u);
  EXPECT_EQ(info.channelType, 10u);
  EXPECT_EQ(info.writeCacheState, 2u);
  EXPECT_EQ(uint64_t(info.deviceAddress64), 0x5000C500u);
  EXPECT_EQ(info.probeVersion, 4u);
  EXPECT_EQ(info.enclosureId, 0u);
  // Found by looking the disk's target up among the enclosure's slots.
  EXPECT_EQ(info.slotNumber, 2u);
  EXPECT_EQ(info.isBlinking, 0u);
  EXPECT_EQ(info.taskInProgress, 0u);
  // The request carried serial number 0; the query fills in that of the adapter that answered.
  EXPECT_EQ(info.deviceAddress.scsi.adapterSerialNumber, UtilGetContextFromHandle(m_Handle)->generalInfo.serialNumber);

  // A disk of a container partition (slice type 3).
  ASSERT_EQ(Describe(SvDrive(0, 6), &info), FSA_STS_SUCCESS);
  // The slice type decides the usage: 2 here for type 3, against 0 for the first disk, whose slice
  // names no type.
  EXPECT_EQ(info.storageDeviceUsage, 2u);
  EXPECT_EQ(info.deviceStatus, 0u);

  // Capacity 0: status 1, the disk cannot be used.
  std::memset(&info.diskSetInfo, 0x5A, sizeof info.diskSetInfo);
  ASSERT_EQ(Describe(SvDrive(0, 1), &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.storageDeviceUsage, 3u);
  EXPECT_EQ(info.deviceStatus, 2u);
  EXPECT_EQ(info.numBlocks, 0u);
  EXPECT_EQ(info.diskSetInfo.kind, 0u);
}

TEST_F(DevicesTest, ProcessorsAndEnclosuresAreNotDisks) {
  FSA_STORAGE_DEVICE_INFO info;
  ASSERT_EQ(Describe(SvDrive(0, 2), &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.processorKind, 2u);
  EXPECT_EQ(info.deviceType, 3u);
  // A processor has the same device status 2 as the disk without capacity, so processorKind is
  // what tells them apart.
  EXPECT_EQ(info.deviceStatus, 2u);
  EXPECT_EQ(info.writeCacheState, 1u);
  EXPECT_EQ(info.numBlocks, 0u);

  ASSERT_EQ(Describe(SvDrive(0, 4), &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.processorKind, 3u);
  // The enclosure manager was configured as type 14 but is reported as type 3, like the SAF-TE
  // processor. The processor kind, 3 against 2, keeps the difference.
  EXPECT_EQ(info.deviceType, 3u);
  // Named, its second lun answers as well.
  ASSERT_EQ(Describe(SvDrive(0, 4, 1), &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.deviceAddress.scsi.lun, 1);
}

TEST_F(DevicesTest, NamedDevicesOfMissingOrForeignChannelsAreRefused) {
  FSA_STORAGE_DEVICE_INFO info;
  FSA_SMART_DATA smart;
  struct Case {
    FSA_STORAGE_DEVICE device;
    // Expected status of the plain query and of the SCSI query for the same device; 1 is success.
    uint32_t plain, scsi;
  };
  // The cases fix the order of the checks. A missing channel gives 36 from both queries, and a
  // channel of the other mode gives 28 before the target is looked at: target 9 is 12 for the
  // plain query but 28 for the SCSI one, and target 200 is 10 and 28.
  const Case cases[] = {
      {SvDrive(5, 0), 36, 36},                             // no such channel
      {SvDrive(1, 0), 28, 1},                              // the mode-2 channel
      {SvDrive(0, 0), 1, 28},    {SvDrive(0, 9), 12, 28},  // nothing answers there
      {SvDrive(0, 5), 12, 28},                             // a disk without a slice
      {SvDrive(0, 200), 10, 28},                           // no internal id
  };
  for (const Case& c : cases) {
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(uint32_t(FsaGetStorageDeviceInfo(m_Handle, 0, &c.device, &info)), c.plain) << int(c.device.scsi.target);
    EXPECT_EQ(uint32_t(FsaGetScsiStorageDeviceInfo(m_Handle, 0, &c.device, &info)), c.scsi)
        << int(c.device.scsi.target);
  }
  EXPECT_EQ(uint32_t(FsaGetStorageDeviceInfo(m_Handle, 0, nullptr, &info)), 7u);
  EXPECT_EQ(uint32_t(FsaGetStorageDeviceInfo(m_Handle, 0, nullptr, nullptr)), 7u);
  // A null device is fine with next 1, so the handle is the one thing wrong with this call.
  EXPECT_EQ(uint32_t(FsaGetStorageDeviceInfo(reinterpret_cast<void*>(77), 1, nullptr, &info)), 9u);

  // An adapter list that names this adapter as the device's partner: the
  // queries stay local instead of asking themselves again.
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(m_Handle);
  const uint32_t listed = ctx->adapterListCount;
  ctx->adapterList[listed].handle = m_Handle;
  ctx->adapterList[listed].serialNumber = 0x77;
  // The count is raised after the entry is filled, which makes the new last entry visible to the
  // queries.
  ctx->adapterListCount = listed + 1;
  FSA_STORAGE_DEVICE self = SvDrive(0, 0);
  self.scsi.adapterSerialNumber = 0x77;
  EXPECT_EQ(FsaGetStorageDeviceInfo(m_Handle, 0, &self, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaGetSmartDeviceInfo(m_Handle, 0, &self, &smart), FSA_STS_SUCCESS);
  // Takes the made-up entry out again, so that later calls and the closing in TearDown see the
  // list as it was.
  ctx->adapterListCount = listed;

  // A SMART query of a device that does not answer names it and gives 12.
  const FSA_STORAGE_DEVICE gone = SvDrive(0, 9);
  std::memset(&smart, 0, sizeof smart);
  EXPECT_EQ(uint32_t(FsaGetSmartDeviceInfo(m_Handle, 0, &gone, &smart)), 12u);
  // The record was zeroed before the call, so target 9 can only have been written by the query,
  // even though it failed.
  EXPECT_EQ(smart.deviceAddress.scsi.target, 9);
  EXPECT_EQ(uint32_t(FsaGetSmartDeviceInfo(m_Handle, 0, nullptr, &smart)), 7u);
}

TEST_F(DevicesTest, SmartRecordsComeFromTheInformationalExceptionsPage) {
  FSA_SMART_DATA smart;
  // The fill is nonzero so that the fields expected to be 0, such as logerr and perf, prove that
  // the query wrote them.
  std::memset(&smart, 0xEE, sizeof smart);
  const FSA_STORAGE_DEVICE disk = SvDrive(0, 0);
  ASSERT_EQ(FsaGetSmartDeviceInfo(m_Handle, 0, &disk, &smart), FSA_STS_SUCCESS);
  EXPECT_EQ(smart.smartSupported, 1u);
  EXPECT_EQ(smart.mrie, 3u);
  EXPECT_EQ(smart.dexcpt, 1u);
  EXPECT_EQ(smart.logerr, 0u);
  EXPECT_EQ(smart.perf, 0u);
  EXPECT_EQ(smart.test, 0u);
  EXPECT_EQ(smart.intervalTimer, 600u);
  EXPECT_EQ(smart.reportCount, 0u);
  // The error count is the smart_errors value of the simulated disk.
  EXPECT_EQ(smart.errorCount, 4u);
  EXPECT_EQ(smart.mrieChangeable, 1u);
  EXPECT_EQ(smart.dexcptChangeable, 1u);
  EXPECT_EQ(smart.logerrChangeable, 1u);
  EXPECT_EQ(smart.perfChangeable, 1u);
  EXPECT_EQ(smart.testChangeable, 1u);
  EXPECT_EQ(smart.reportCountChangeable, 1u);
  EXPECT_EQ(smart.intervalTimerChangeable, 1u);

  // An unreadable page, a failing error count, a processor and a disk
  // without a slice: status 1, no SMART, the address kept.
  struct Case {
    FSA_STORAGE_DEVICE device;
    // Selects the query that fits the channel; the disk on bus 1 would be refused by the plain
    // one.
    bool scsi;
  };
  for (const Case& c : {Case{SvDrive(0, 6), false}, Case{SvDrive(1, 0), true}, Case{SvDrive(0, 2), false},
                        Case{SvDrive(0, 5), false}}) {
    std::memset(&smart, 0xEE, sizeof smart);
    const FSA_STATUS s = c.scsi ? FsaGetScsiSmartDeviceInfo(m_Handle, 0, &c.device, &smart)
                                : FsaGetSmartDeviceInfo(m_Handle, 0, &c.device, &smart);
    // Lack of SMART is not an error, so a caller has to look at smartSupported and not at the
    // status. The disk without a slice succeeds here too, although the device query refuses it
    // with 12.
    ASSERT_EQ(s, FSA_STS_SUCCESS) << int(c.device.scsi.target);
    EXPECT_EQ(smart.smartSupported, 0u);
    EXPECT_EQ(smart.errorCount, 0u);
    EXPECT_EQ(smart.mrieChangeable, 0u);
    EXPECT_EQ(smart.deviceAddress.scsi.bus, c.device.scsi.bus);
    EXPECT_EQ(smart.deviceAddress.scsi.target, c.device.scsi.target);
  }
}

}  // namespace
