// The SAS port mode page of a simulated drive: loss time and phys.
#include <gtest/gtest.h>

#include "commands/WkrProtocolSpecificPort.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {

// Composes the mode pages of a simulated SAS drive as hex text and checks what
// WkrProtocolSpecificPort reads from them and writes back. tevoPage0 and tevoPage1 put these 12
// header bytes in front of a page, so byte n of a page lies at offset 12 + n of the reply.
// tevoPortScenario gives the texts to the drive at path 0001. Constructing the port object issues
// the reads, so a test has to start its scenario first.
const char* const kTevoHead = "000000000000000000000000";  // mode header and block descriptor

std::string tevoPage0(const char* page) { return std::string(kTevoHead) + page; }

// Subpage 1 with n phys (claims `claimed`); phy i has address 5000...0i and rate `rate`.
std::string tevoPage1(int n, int claimed, int rate) {
  // 0x59 is page 0x19 with the subpage bit 0x40 set. The claimed count is the eighth byte, and the
  // mask keeps it to two digits.
  char head[32];
  snprintf(head, sizeof head, "59010000000000%02x", claimed & 0xFF);
  std::string s = std::string(kTevoHead) + head;
  for (int i = 0; i < n; ++i) {
    char d[200];
    // One descriptor is 96 digits, or 48 bytes. Bytes 32 and 33 (98 a9) pack two link rates each,
    // which is where the programmed minimum of 9 and the hardware maximum of 9 come from.
    snprintf(d, sizeof d,
             "00%02x0000%02x%02x0808"
             "50000000000000%02x"
             "5100000000000000"
             "%02x0000000000000098a90000000000000000000000000000",
             i, 0x10, rate, i, i);
    s += d;
  }
  return s;
}

json tevoPortScenario(const std::string& cur0, const std::string& chg0, const std::string& cur1) {
  return {
      {"controllers",
       {{{"driver", "TVRA"},
         {"disks", {{{"path", "0001"}, {"mode", {{"current0", cur0}, {"changeable0", chg0}, {"current1", cur1}}}}}}}}}};
}

}  // namespace

class TevoPortPage : public TevoSim {};

TEST_F(TevoPortPage, LossTimeFromAValidSasPage) {
  struct Case {
    const char* current;
    const char* changeable;
    int lossTime;
    // Byte 2 is the protocol, 6 for SAS, and bytes 4 and 5 are the time. The second row has
    // protocol 5 and a mask of 00ff instead of ffff. The third has the subpage bit set, so its
    // time is refused while its changeable flag still counts: the two pages are judged separately.
    bool changeableFlag;
  } cases[] = {{"1906060000070000", "19060000ffff0000", 7, true},
               {"1906050000070000", "1906000000ff0000", 0, false},
               {"5906060000070000", "19060000ffff0000", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    start(tevoPortScenario(tevoPage0(c.current), tevoPage0(c.changeable), tevoPage1(2, 2, 9)));
    WkrProtocolSpecificPort port(0, tevoPath({0, 1}), "5000000000000001");
    EXPECT_EQ(port.getITNexusLossTime(), c.lossTime);
    EXPECT_EQ(port.getITNexusLossTimeChangeable(), c.changeableFlag);
    // The next round starts a new simulator, so this one must be ended first. The test framework
    // calls TearDown once more after the last round.
    TearDown();
  }
}

TEST_F(TevoPortPage, SetLossTimeWritesTheSavedPage) {
  start(tevoPortScenario(tevoPage0("9906060000070000"), tevoPage0("19060000ffff0000"), tevoPage1(2, 2, 9)));
  WkrProtocolSpecificPort port(0, tevoPath({0, 1}), "5000000000000001");
  // Drops the constructor's reads, so that the log holds just the two requests of the setter, with
  // the write second.
  family().clear_requests();
  ASSERT_TRUE(port.setITNexusLossTime(2000));
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  // MODE SELECT(6) with the page format and save bits set, and a length of 0x14 = 20 bytes: the 12
  // header bytes and the 8-byte page.
  EXPECT_EQ(log[1].cdb, (std::vector<uint8_t>{0x15, 0x11, 0, 0, 0x14, 0}));
  ASSERT_EQ(log[1].data_out.size(), 20u);
  // 2000 is 0x07D0, stored big-endian at page bytes 4 and 5.
  EXPECT_EQ(log[1].data_out[16], 0x07);
  EXPECT_EQ(log[1].data_out[17], 0xD0);
  // The drive reported 0x99. Its top bit must be cleared before the page is written back.
  EXPECT_EQ(log[1].data_out[12], 0x19);
  EXPECT_EQ(log[1].timeout, 5);
}

TEST_F(TevoPortPage, PhysAndSpeedFromSubpageOne) {
  start(tevoPortScenario(tevoPage0("1906060000070000"), tevoPage0("19060000ffff0000"), tevoPage1(2, 2, 9)));
  WkrProtocolSpecificPort port(0, tevoPath({0, 1}), "5000000000000001");
  auto log = requests();
  ASSERT_EQ(log.size(), 4u);
  // The third read takes 12 + 8 = 20 bytes to learn the phy count; the fourth asks for 20 + 48 * 2
  // = 116.
  EXPECT_EQ(log[2].cdb[4], 20);
  EXPECT_EQ(log[3].cdb[4], 116);
  EXPECT_EQ(log[3].data_length, 116u);
  EXPECT_EQ(port.getPhyCount(), 2);
  auto p1 = port.getPhy(1);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->sasAddress, "5000000000000001");
  EXPECT_EQ(p1->attachedDeviceType, 1);
  EXPECT_EQ(p1->attachedInitiatorProtocols, 8);
  EXPECT_EQ(p1->progMinLinkRate, 9);
  EXPECT_EQ(p1->hwMaxLinkRate, 9);
  EXPECT_EQ(port.getPhy(2), nullptr);
  // Link rate 9 translates to 401. Rate 10, tried below, gives the same 0x7FFFFFFF as a port whose
  // pages could not be read.
  EXPECT_EQ(port.getCurrentSpeed(), 401);
  TearDown();
  start(tevoPortScenario(tevoPage0("1906060000070000"), tevoPage0("19060000ffff0000"), tevoPage1(2, 2, 10)));
  WkrProtocolSpecificPort slow(0, tevoPath({0, 1}), "5000000000000001");
  EXPECT_EQ(slow.getCurrentSpeed(), 0x7FFFFFFF);
}

TEST_F(TevoPortPage, ADriveClaimingFiftyPhysIsAskedForFortyTwo) {
  start(tevoPortScenario(tevoPage0("1906060000070000"), tevoPage0("19060000ffff0000"), tevoPage1(50, 50, 9)));
  WkrProtocolSpecificPort port(0, tevoPath({0, 1}), "5000000000000001");
  auto log = requests();
  ASSERT_EQ(log.size(), 4u);
  // The reply must fit in 2048 bytes: (2048 - 20) / 48 gives 42 whole descriptors, 2036 bytes in
  // total, and a 43rd would need 2084.
  EXPECT_EQ(log[3].data_length, 20u + 48 * 42);
  EXPECT_LE(log[3].data_length, 2048u);
  EXPECT_EQ(port.getPhyCount(), 42);
  EXPECT_TRUE(port.getPhy(41));
  EXPECT_EQ(port.getPhy(42), nullptr);
}

TEST_F(TevoPortPage, FailedReadsLeaveNothing) {
  start(tevoOneController());
  WkrProtocolSpecificPort port(0, tevoPath({0, 1}), "5000000000000001");
  EXPECT_EQ(port.getITNexusLossTime(), 0);
  EXPECT_FALSE(port.getITNexusLossTimeChangeable());
  EXPECT_EQ(port.getPhyCount(), 0);
  EXPECT_EQ(port.getPhy(0), nullptr);
  EXPECT_EQ(port.getCurrentSpeed(), 0x7FFFFFFF);
  // With no page read there is nothing to modify and send back, so the setter refuses.
  EXPECT_FALSE(port.setITNexusLossTime(5));
}
