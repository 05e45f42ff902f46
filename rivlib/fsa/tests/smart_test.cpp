// SMART settings of simulated drives through the API: polls and clears,
// the Informational Exceptions page checked, written and read back, walks
// over the channels of each mode, and the change reaching an event poller.
#include <cstring>
#include <vector>

#include "fsa/aif.h"
#include "fsa/queries.h"
#include "fsa/settings.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

FSA_STORAGE_DEVICE SmDrive(uint8_t bus, uint8_t target) { return {0, {bus, target, 0, 0, 0}}; }

// Bus 0 (mode 1): a drive reporting MRIE 6, one with MRIE 5, one that
// keeps its page whatever is written, one that lets nothing change, one
// without SMART. Bus 1 (mode 2) holds one drive.
class SmartTest : public SvcOpenTest {
 protected:
  void SetUp() override {
    json fixed = {{"changeable", 0},        {"changeable_mrie", 0}, {"changeable_interval", 0},
                  {"changeable_report", 0}, {"interval", 19},       {"report", 4}};
    json slices = json::array();
    for (int drive : {0, 1, 2, 3, 4, 128}) slices.push_back({{"drive", drive}, {"usable", 9000}, {"max", 9000}});
    Boot({{"options", "0x16000"},
          {"disks", json::array({json{{"bus", 0}, {"target", 0}, {"ie_page", {{"mrie", 6}}}},
                                 json{{"bus", 0}, {"target", 1}, {"ie_page", {{"mrie", 5}}}},
                                 json{{"bus", 0}, {"target", 2}, {"ie_page", {{"keeps", true}}}},
                                 json{{"bus", 0}, {"target", 3}, {"ie_page", fixed}},
                                 json{{"bus", 0}, {"target", 4}, {"smart", false}}, json{{"bus", 1}, {"target", 0}}})},
          {"config", {{"containers", json::array({json{{"number", 0}, {"blocks", 1000}}})}, {"slices", slices}}},
          {"services", {{"buses", 2}}}});
    m_H = Open();
  }
  simfsa::Disk Disk(size_t i) { return Model()->adapter(0).disks.at(i); }
  FSA_SMART_DATA Current(const FSA_STORAGE_DEVICE& d) {
    FSA_SMART_DATA s;
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(d.scsi.bus == 0 ? FsaGetSmartDeviceInfo(m_H, 0, &d, &s) : FsaGetScsiSmartDeviceInfo(m_H, 0, &d, &s),
              FSA_STS_SUCCESS);
    return s;
  }
  // SMART reports the poller has received, by their change code.
  std::vector<uint32_t> SmartCodes(size_t wanted) {
    std::vector<uint32_t> codes;
    FSA_EVENT e;
    for (int i = 0; i < 20 && codes.size() < wanted; ++i) {
      if (FsaPollForEvent(m_H, sizeof e, &e, 0) != FSA_STS_SUCCESS || e.type != FSA_EM_SMART) continue;
      uint32_t code = 0;
      std::memcpy(&code, e.details.bytes + 20, 4);
      EXPECT_EQ(e.details.bytes[12], 0) << "bus";
      codes.push_back(code);
    }
    return codes;
  }
  void* m_H = nullptr;
};

TEST_F(SmartTest, PollAndClearReachTheDriveAndEveryClient) {
  FSA_EVENT e;
  EXPECT_EQ(FsaPollForEvent(m_H, sizeof e, &e, 0), FSA_STATUS(336));  // opens the poll channel
  const FSA_STORAGE_DEVICE six = SmDrive(0, 0), five = SmDrive(0, 1);
  ASSERT_EQ(FsaUpdateSmartDevice(m_H, &six), FSA_STS_SUCCESS);
  EXPECT_EQ(Disk(0).smartPolls, 1u);
  ASSERT_EQ(FsaClearSmartDevice(m_H, &five), FSA_STS_SUCCESS);
  EXPECT_EQ(Disk(1).smartClears, 1u);
  EXPECT_EQ(SmartCodes(2), (std::vector<uint32_t>{5, 5}));

  // MRIE 5 and a drive without SMART: nothing is sent.
  Model()->clear_fib_log();
  EXPECT_EQ(uint32_t(FsaUpdateSmartDevice(m_H, &five)), 468u);
  const FSA_STORAGE_DEVICE none = SmDrive(0, 4);
  EXPECT_EQ(uint32_t(FsaUpdateSmartDevice(m_H, &none)), 383u);
  EXPECT_EQ(Sent(70, 3), 0u);
  EXPECT_EQ(Disk(1).smartPolls, 0u);

  // Bad input and failing requests.
  EXPECT_EQ(FsaUpdateSmartDevice(m_H, nullptr), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaClearSmartDevice(m_H, nullptr), FSA_STS_BAD_PARAMETER);
  const FSA_STORAGE_DEVICE gone = SmDrive(0, 9);
  EXPECT_EQ(uint32_t(FsaClearSmartDevice(m_H, &gone)), 12u);
  Script(70, 4u, 3);
  EXPECT_EQ(uint32_t(FsaUpdateSmartDevice(m_H, &six)), 72u);
  void* readOnly = Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(uint32_t(FsaClearSmartDevice(readOnly, &five)), 122u);
  EXPECT_EQ(Disk(1).smartClears, 1u);
}

TEST_F(SmartTest, SettingWritesSavedThenCurrentAndReadsBack) {
  const FSA_STORAGE_DEVICE d = SmDrive(0, 0);
  FSA_SMART_DATA want = Current(d);
  ASSERT_EQ(want.smartSupported, 1u);
  want.mrie = 4;
  want.dexcpt = 0;
  want.logerr = 1;
  want.perf = 1;
  want.test = 1;
  want.intervalTimer = 300;
  want.reportCount = 5;
  std::memset(&want.deviceAddress, 0xEE, sizeof want.deviceAddress);
  FSA_EVENT e;
  EXPECT_EQ(FsaPollForEvent(m_H, sizeof e, &e, 0), FSA_STATUS(336));
  ASSERT_EQ(FsaSetSmartDeviceInfo(m_H, 0, &d, &want), FSA_STS_SUCCESS);
  EXPECT_EQ(want.deviceAddress.scsi.bus, 0);
  EXPECT_EQ(want.deviceAddress.scsi.target, 0);
  EXPECT_EQ(Disk(0).ieWrites, (std::vector<uint8_t>{3, 0}));
  EXPECT_EQ(Disk(0).ieSaved, (std::array<uint32_t, 4>{0x85, 4, 300, 5}));
  const FSA_SMART_DATA now = Current(d);
  EXPECT_EQ(now.mrie, 4u);
  EXPECT_EQ(now.dexcpt, 0u);
  EXPECT_EQ(now.logerr, 1u);
  EXPECT_EQ(now.perf, 1u);
  EXPECT_EQ(now.test, 1u);
  EXPECT_EQ(now.intervalTimer, 300u);
  EXPECT_EQ(now.reportCount, 5u);
  EXPECT_EQ(SmartCodes(1), std::vector<uint32_t>{5});

  // A drive that keeps its values: written twice, then 384.
  const FSA_STORAGE_DEVICE keeps = SmDrive(0, 2);
  want = Current(keeps);
  want.mrie = 2;
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 0, &keeps, &want)), 384u);
  EXPECT_EQ(Disk(2).ieWrites, (std::vector<uint8_t>{3, 0}));
}

TEST_F(SmartTest, ValuesTheDriveCannotTakeWriteNothing) {
  struct Case {
    uint8_t target;
    void (*change)(FSA_SMART_DATA&);
    uint32_t status;
  };
  const Case cases[] = {
      {0, [](FSA_SMART_DATA& s) { s.mrie = 1; }, 337},           {0, [](FSA_SMART_DATA& s) { s.mrie = 7; }, 337},
      {3, [](FSA_SMART_DATA& s) { s.mrie = 4; }, 377},           {3, [](FSA_SMART_DATA& s) { s.dexcpt ^= 1; }, 378},
      {3, [](FSA_SMART_DATA& s) { s.logerr ^= 1; }, 379},        {3, [](FSA_SMART_DATA& s) { s.perf ^= 1; }, 380},
      {3, [](FSA_SMART_DATA& s) { s.intervalTimer = 29; }, 381}, {3, [](FSA_SMART_DATA& s) { s.test ^= 1; }, 382},
      {3, [](FSA_SMART_DATA& s) { s.reportCount = 9; }, 387},    {4, [](FSA_SMART_DATA&) {}, 383},
  };
  for (const Case& c : cases) {
    const FSA_STORAGE_DEVICE d = SmDrive(0, c.target);
    FSA_SMART_DATA want = Current(d);
    want.smartSupported = 1;
    c.change(want);
    EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 0, &d, &want)), c.status) << int(c.target);
    EXPECT_TRUE(Disk(c.target).ieWrites.empty()) << int(c.target);
  }
  // Unchanged values pass the checks; 15 on a fixed 19 is the same tens.
  const FSA_STORAGE_DEVICE fixed = SmDrive(0, 3);
  FSA_SMART_DATA want = Current(fixed);
  want.intervalTimer = 15;
  EXPECT_EQ(FsaSetSmartDeviceInfo(m_H, 0, &fixed, &want), FSA_STS_SUCCESS);
  EXPECT_EQ(Current(fixed).intervalTimer, 19u);

  // Channels of the other mode or none, unknown drives, missing arguments,
  // a read-only handle.
  const FSA_STORAGE_DEVICE scsi = SmDrive(1, 0), nowhere = SmDrive(5, 0), gone = SmDrive(0, 9);
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 0, &scsi, &want)), 28u);
  EXPECT_EQ(uint32_t(FsaSetScsiSmartDeviceInfo(m_H, 0, &fixed, &want)), 28u);
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 0, &nowhere, &want)), 36u);
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 0, &gone, &want)), 12u);
  EXPECT_EQ(FsaSetSmartDeviceInfo(m_H, 0, nullptr, &want), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaSetSmartDeviceInfo(m_H, 1, nullptr, nullptr), FSA_STS_BAD_PARAMETER);
  void* readOnly = Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(readOnly, 0, &fixed, &want)), 122u);
  Script(18, 4u, 3);
  want = Current(SmDrive(0, 0));
  want.mrie = 2;
  const FSA_STORAGE_DEVICE first = SmDrive(0, 0);
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 0, &first, &want)), 72u);
}

TEST_F(SmartTest, WalksSetOnlyDrivesOfTheirChannelMode) {
  // The Scsi form from the start passes over every drive of bus 0 and sets
  // the one on bus 1.
  FSA_SMART_DATA want = Current(SmDrive(1, 0));
  want.reportCount = 7;
  ASSERT_EQ(FsaSetScsiSmartDeviceInfo(m_H, 1, nullptr, &want), FSA_STS_SUCCESS);
  EXPECT_EQ(want.deviceAddress.scsi.bus, 1);
  EXPECT_EQ(want.deviceAddress.scsi.target, 0);
  EXPECT_EQ(Disk(5).ieWrites.size(), 2u);
  EXPECT_EQ(Current(SmDrive(1, 0)).reportCount, 7u);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(Disk(i).ieWrites.empty()) << i;
  EXPECT_EQ(uint32_t(FsaSetScsiSmartDeviceInfo(m_H, 1, &want.deviceAddress, &want)), 10u);

  // The plain form walks bus 0 drive by drive; after the last one of its
  // mode the drive on bus 1 is passed over and the walk ends with 10.
  want = Current(SmDrive(0, 0));
  want.reportCount = 3;
  ASSERT_EQ(FsaSetSmartDeviceInfo(m_H, 1, nullptr, &want), FSA_STS_SUCCESS);
  EXPECT_EQ(want.deviceAddress.scsi.target, 0);
  EXPECT_EQ(Disk(0).ieWrites.size(), 2u);
  EXPECT_EQ(Disk(1).ieWrites.size(), 0u);
  ASSERT_EQ(FsaSetSmartDeviceInfo(m_H, 1, &want.deviceAddress, &want), FSA_STS_SUCCESS);
  EXPECT_EQ(want.deviceAddress.scsi.target, 1);
  EXPECT_EQ(Disk(1).ieWrites.size(), 2u);
  FSA_SMART_DATA last = Current(SmDrive(0, 3));
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 1, &last.deviceAddress, &last)), 383u);  // the drive without SMART
  EXPECT_EQ(last.deviceAddress.scsi.target, 4);
  EXPECT_EQ(uint32_t(FsaSetSmartDeviceInfo(m_H, 1, &last.deviceAddress, &last)), 10u);
  EXPECT_EQ(Disk(5).ieWrites.size(), 2u);
}

}  // namespace
