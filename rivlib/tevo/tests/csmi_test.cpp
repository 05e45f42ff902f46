// CSMI requests on the controller node against the simulated driver.
#include <gtest/gtest.h>

#include <cerrno>

#include "commands/CSMICommands.h"
#include "hwio/hwio.h"
#include "tevo_fixture.h"

using nlohmann::json;
using namespace tevo;

namespace {

// A negative `phyCount` leaves phy_count out of the scenario, and the reply then reports the four
// phys listed. Any other value replaces the reported count without adding phys.
json tevoCsmiScenario(int phyCount = -1) {
  json phys = json::array();
  for (int i = 0; i < 4; ++i)
    phys.push_back({{"sas_address", "500605b00000000" + std::to_string(i)},
                    {"attached_sas_address", "5000c50001a2b3c" + std::to_string(i)},
                    {"attached_device_type", i == 1   ? "0x20"
                                             : i == 2 ? "0x40"
                                                      : "0x10"},
                    {"negotiated_rate", 9},
                    {"min_rate", "0x98"},
                    {"max_rate", "0xA9"},
                    {"change_count", i},
                    {"initiator", 8},
                    {"target", 0},
                    {"attached_initiator", 0},
                    {"attached_target", 8},
                    {"attached_phy", 3 - i}});
  json c = {{"driver", "TVRA"},
            {"phys", phys},
            {"config_words", {1, 2, 300, 4, 5, 6, 7, 8}},
            {"nv_segments", {{"1", "0102030405060708"}}}};
  if (phyCount >= 0) c["phy_count"] = phyCount;
  return {{"controllers", {c}}};
}

}  // namespace

class TevoCsmi : public TevoSim {};

TEST_F(TevoCsmi, PhyInformationRequestAndItsPhys) {
  start(tevoCsmiScenario());
  CSMIGetPhyInfo info(0);
  ASSERT_TRUE(info.isCommandOK());
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, kCsmiGetPhyInfo);
  const uint8_t* h = log[0].block.data();
  EXPECT_EQ(le32(h + 0), 0u);
  // The length covers the 20-byte header, 4 bytes for the phy count and its padding, and 32 phy
  // entries of 64 bytes: 20 + 4 + 2048 = 2072.
  EXPECT_EQ(le32(h + 4), 2072u);
  EXPECT_EQ(le32(h + 8), 0u);
  EXPECT_EQ(le32(h + 12), 60u);
  EXPECT_EQ(le16(h + 16), 0u);
  EXPECT_EQ(info.getPhyCount(), 4);
  auto p0 = info.getPhy(0);
  ASSERT_TRUE(p0);
  // Addresses come back as upper-case hex, although the scenario gives them in lower case.
  EXPECT_EQ(p0->sasAddress, "500605B000000000");
  EXPECT_EQ(p0->attachedSasAddress, "5000C50001A2B3C0");
  // The device type is the high nibble of the raw byte, so 0x10 becomes 1.
  EXPECT_EQ(p0->attachedDeviceType, 1);
  // Each rate byte holds the programmed rate in its high nibble and the hardware rate in its low
  // one: 0x98 splits into 9 and 8, 0xA9 into 0xA and 9.
  EXPECT_EQ(p0->progMinLinkRate, 9);
  EXPECT_EQ(p0->hwMinLinkRate, 8);
  EXPECT_EQ(p0->progMaxLinkRate, 0xA);
  EXPECT_EQ(p0->hwMaxLinkRate, 9);
  EXPECT_EQ(p0->negotiatedLinkRate, 9);
  EXPECT_EQ(p0->attachedPhyID, 3);
  EXPECT_EQ(p0->initiatorProtocols, 8);
  EXPECT_EQ(p0->attachedTargetProtocols, 8);
  EXPECT_EQ(info.getPhy(1)->attachedDeviceType, 2);
  // The raw byte 0x40 has 4 in its high nibble, which is not passed on: a type that is not
  // recognised is reported as 0.
  EXPECT_EQ(info.getPhy(2)->attachedDeviceType, 0);
  EXPECT_EQ(info.getPhy(3)->phyChangeCount, 3);
  EXPECT_EQ(info.getPhy(4), nullptr);
}

TEST_F(TevoCsmi, ClaimedPhyCountBeyondTheBufferYieldsNoPhyPastEntry31) {
  start(tevoCsmiScenario(40));
  CSMIGetPhyInfo info(0);
  ASSERT_TRUE(info.isCommandOK());
  EXPECT_EQ(info.getPhyCount(), 40);
  // Only four phys are described, yet entry 31 is returned because the claimed count covers it and
  // it lies in the buffer. A non-null phy therefore does not prove that a device is attached.
  EXPECT_TRUE(info.getPhy(31));
  EXPECT_EQ(info.getPhy(32), nullptr);
  EXPECT_EQ(info.getPhy(39), nullptr);
  EXPECT_EQ(info.getPhy(255), nullptr);
}

TEST_F(TevoCsmi, DirectionByControlCode) {
  start(tevoCsmiScenario());
  // The whole control code decides the direction: 0xCC770004 gives 1, while 0xCC778004, with the
  // same low byte, gives 0.
  struct Case {
    uint32_t code;
    uint16_t direction;
  } cases[] = {{0xCC770004, 1}, {0xCC770015, 1}, {0xCC770023, 1}, {0xCC770014, 0},
               {0xCC770002, 0}, {0xCC778003, 0}, {0xCC778004, 0}};
  for (const Case& c : cases) {
    LinuxCSMICommand cmd(0, c.code, 64);
    // Filling the buffer needs no send, so the header can be checked without issuing an ioctl.
    cmd.setupBuffer();
    EXPECT_EQ(le16(cmd.getInputBuffer() + 16), c.direction) << std::hex << c.code;
    EXPECT_EQ(le32(cmd.getInputBuffer() + 4), 64u);
  }
}

TEST_F(TevoCsmi, HeaderReturnCodeAndIoctlFailures) {
  start(tevoCsmiScenario());
  // A failed ioctl takes precedence over the header. The second case has both, and the result is
  // -4 with the errno while the header's 3 is dropped. The header code is reported, with -5, only
  // when the ioctl itself succeeded.
  struct Case {
    const char* name;
    int err;
    uint32_t headerCode;
    int ret, api, ioctl;
  } cases[] = {{"header code 3", 0, 3, -5, 3, 0},
               {"ioctl fails with a header code", EIO, 3, -4, 0, EIO},
               {"ioctl fails", ENOTTY, 0, -4, 0, ENOTTY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simtevo::TevoFault f;
    f.csmi_code = kCsmiGetCntlrConfig;
    f.err = c.err;
    f.csmi_return = c.headerCode;
    // The fault must be queued before the object is built, since the constructor sends the
    // request. It is used up by that one request, which is why the configuration read after the
    // loop succeeds.
    family().add_fault(f);
    CSMISASCntlrConfig cfg(0);
    EXPECT_EQ(cfg.getRet().getReturn(), c.ret);
    EXPECT_EQ(cfg.getRet().getAPIReturn(), c.api);
    EXPECT_EQ(cfg.getRet().getIOCTLReturn(), c.ioctl);
    EXPECT_FALSE(cfg.isCommandOK());
  }
  CSMISASCntlrConfig cfg(0);
  ASSERT_TRUE(cfg.isCommandOK());
  // The getters pick from config_words in order: the first word is the driver's major revision,
  // the third its build (300) and the eighth the BIOS release.
  EXPECT_EQ(cfg.getDriverMajorRevision(), 1);
  EXPECT_EQ(cfg.getDriverBuildVersion(), 300);
  EXPECT_EQ(cfg.getBIOSReleaseRevision(), 8);
  CSMIGetZdrxControllerConfig vendor(0);
  EXPECT_TRUE(vendor.isCommandOK());
  EXPECT_EQ(vendor.getBuffer()[20], 0x10);
  // The scenario has only controller 0, so opening number 3 fails with -3.
  CSMIGetPhyInfo none(3);
  EXPECT_EQ(none.getRet().getReturn(), -3);
}

TEST_F(TevoCsmi, NonVolatileSegments) {
  start(tevoCsmiScenario());
  // The ioctl counter is compared with this snapshot to show that an oversized read is refused
  // with -2 before the driver is reached.
  unsigned long ioctls = hwio::call_count("ioctl");
  CSMIReadNVSegment big(0, 0x10000);
  EXPECT_EQ(big.send(1, 0, 0x10001).getReturn(), -2);
  EXPECT_EQ(hwio::call_count("ioctl"), ioctls);
  EXPECT_TRUE(requests().empty());

  CSMIReadNVSegment rd(0, 0x10000);
  ASSERT_EQ(rd.send(1, 2, 0x18).getReturn(), 0);
  EXPECT_TRUE(rd.isCommandOK());
  // Segment 1 holds 8 bytes, so reading 0x18 from offset 2 returns the remaining 6, starting with
  // value 3. A short read still counts as success, so callers must use getBytesRead rather than
  // the length they asked for.
  EXPECT_EQ(rd.getBytesRead(), 6u);
  EXPECT_EQ(rd.getData()[0], 3);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  // The transfer size follows the capacity given to the constructor, not the 0x18 bytes requested.
  // The requested length travels separately at offset 32.
  EXPECT_EQ(log[0].data_length, 0x10000u + 43);
  EXPECT_EQ(le32(log[0].block.data() + 32), 0x18u);

  CSMIWriteNVSegment wr(0, 16);
  const unsigned char data[] = {0xAA, 0xBB};
  // 48 bytes exceed the capacity of 16, so the write is refused before the two-byte source is
  // read.
  EXPECT_EQ(wr.send(7, 1, 3 * 16, data).getReturn(), -2);
  ASSERT_EQ(wr.send(7, 1, 2, data).getReturn(), 0);
  EXPECT_TRUE(wr.isCommandOK());
  EXPECT_EQ(requests().back().data_length, 16u + 39);
  CSMIReadNVSegment back(0, 16);
  // The write went to offset 1, so reading from offset 0 finds its bytes at positions 1 and 2.
  ASSERT_EQ(back.send(7, 0, 3).getReturn(), 0);
  EXPECT_EQ(back.getData()[1], 0xAA);
  EXPECT_EQ(back.getData()[2], 0xBB);

  CSMIReadNVSegment missing(0, 16);
  // A missing segment is no transport error: send returns 0 and the failure shows only in the
  // status. Callers need isCommandOK as well as the return code.
  EXPECT_EQ(missing.send(99, 0, 4).getReturn(), 0);
  EXPECT_NE(missing.getStatus(), 0u);
  EXPECT_FALSE(missing.isCommandOK());
}
