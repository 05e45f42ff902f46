// Vital product data, readiness and disk information from the simulated drives.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/WkrDeviceData.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {

// An NAA designator of 8 bytes with the given association and protocol.
std::string tevoNaa(int assoc, int proto, bool piv, const char* id) {
  char head[16];
  // The first byte packs the protocol over code set 1, the second the PIV bit, the association and
  // designator type 3, and the last two the length 8. So tevoNaa(2, 6, true, id) begins 61a30008.
  // The id must be 16 hex digits to match that length; nothing here checks it.
  snprintf(head, sizeof head, "%02x%02x0008", (proto << 4) | 1, (piv ? 0x80 : 0) | (assoc << 4) | 3);
  return std::string(head) + id;
}

json tevoDiskWithVpd(const json& vpd) {
  return {{"controllers", {{{"driver", "TVRA"}, {"disks", {{{"path", "0001"}, {"vpd", vpd}}}}}}}};
}

std::string tevoPage83(const std::string& descriptors) {
  char head[16];
  // Two hex digits make one byte, so two descriptors of 24 digits each give the length 0018. The
  // mask keeps the field at four digits however long the text is.
  snprintf(head, sizeof head, "0083%04x", unsigned(descriptors.size() / 2 & 0xFFFF));
  return head + descriptors;
}

}  // namespace

class TevoDeviceData : public TevoSim {};

TEST_F(TevoDeviceData, SasAddressComesFromTheTargetDescriptorInEitherOrder) {
  std::string lu = tevoNaa(0, 0, false, "5000aaaa00000001");
  std::string target = tevoNaa(2, 6, true, "5000bbbb00000002");
  for (const std::string& body : {lu + target, target + lu}) {
    start(tevoDiskWithVpd({{"0x83", tevoPage83(body)}}));
    WkrInquiryVPD v(0, tevoPath({0, 1}), 0);
    unsigned long low = 0, high = 0;
    ASSERT_TRUE(v.getSASAddress(low, high));
    // The address comes back as two little-endian halves: bytes 50 00 bb bb read as 0xbbbb0050 in
    // high, and 00 00 00 02 as 0x02000000 in low.
    EXPECT_EQ(high, 0xbbbb0050ul);
    EXPECT_EQ(low, 0x02000000ul);
    TearDown();
  }
  // With no target descriptor on the page, the logical unit's own address is taken instead.
  start(tevoDiskWithVpd({{"0x83", tevoPage83(lu)}}));
  WkrInquiryVPD v(0, tevoPath({0, 1}), 0);
  unsigned long low = 1, high = 1;
  EXPECT_TRUE(v.getSASAddress(low, high));
  EXPECT_EQ(high, 0xaaaa0050ul);
}

// The first page holds a good target descriptor under page code 0x80; the second has the right
// code but only an association 1 descriptor without the PIV bit. Both outputs start at 9, so the
// zeros show that a failure clears them.
TEST_F(TevoDeviceData, PageWithAWrongCodeOrNoDescriptorGivesNoAddress) {
  for (const std::string& page : {std::string("0080000c") + tevoNaa(2, 6, true, "5000bbbb00000002"),
                                  tevoPage83(tevoNaa(1, 0, false, "5000bbbb00000002"))}) {
    start(tevoDiskWithVpd({{"0x83", page}}));
    WkrInquiryVPD v(0, tevoPath({0, 1}), 0);
    unsigned long low = 9, high = 9;
    EXPECT_FALSE(v.getSASAddress(low, high));
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
    TearDown();
  }
}

TEST_F(TevoDeviceData, SerialOnlyFromAListedPage) {
  start(tevoDiskWithVpd({{"0x83", tevoPage83("")}}));
  {
    WkrInquiryVPD v(0, tevoPath({0, 1}), 0);
    // Emptying the log after construction means that any request for the unlisted serial page
    // would show up below.
    family().clear_requests();
    EXPECT_EQ(v.getUnitSerialNumber(), "");
    EXPECT_TRUE(requests().empty());
  }
  TearDown();
  start(tevoDiskWithVpd({{"0x80", "0080000a5345524931010a2020"}}));
  WkrInquiryVPD v(0, tevoPath({0, 1}), 0);
  EXPECT_EQ(v.supportedPages(), std::vector<unsigned char>{0x80});
  // The control bytes 01 and 0a become question marks, and the trailing blanks are dropped.
  EXPECT_EQ(v.getUnitSerialNumber(), "SERI1??");
}

TEST_F(TevoDeviceData, AVpdPageLongerThanTheAreaIsReadWithinIt) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += tevoNaa(1, 6, true, "5000cccc00000003");  // 7200 bytes
  char head[16];
  // Both pages claim 4000 bytes (0fa0), more than the 2048 that a request may ask for.
  snprintf(head, sizeof head, "0083%04x", 4000);
  start(tevoDiskWithVpd({{"0x83", head + body},
                         {"0x80",
                          "0080"
                          "0fa0"
                          "41"}}));
  WkrInquiryVPD v(0, tevoPath({0, 1}), 0);
  family().clear_requests();
  unsigned long low = 0, high = 0;
  EXPECT_TRUE(v.getSASAddress(low, high));
  EXPECT_EQ(high, 0xcccc0050ul);
  EXPECT_EQ(v.getUnitSerialNumber().substr(0, 1), "A");
  // A request carries its length twice, little-endian in the controller's block and high byte
  // first in the CDB, and both must stay within the limit.
  for (const auto& r : requests()) {
    EXPECT_LE(tevo::le32(r.block.data() + tevo::kReqDataLength), 2048u);
    EXPECT_LE(r.cdb[3] * 256 + r.cdb[4], 2048);
  }
}

TEST_F(TevoDeviceData, ConstructedTestUnitReadyIsReadyWithoutARequest) {
  start(tevoOneController());
  WkrTestUnitReady t(0, tevoPath({0, 1}));
  EXPECT_TRUE(t.isCommandOK());
  EXPECT_TRUE(t.isUnitReady());
  EXPECT_TRUE(requests().empty());
  // The unit fails only after the object was built, so the readiness changes when getPage sends
  // the one request, which carries no data segment.
  family().with([](auto& cs) { return cs[0].units[0].failed = true; });
  EXPECT_EQ(t.getPage().getReturn(), -5);
  EXPECT_FALSE(t.isUnitReady());
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].segments, 0);
}

TEST_F(TevoDeviceData, SafeAsciiCopy) {
  struct Case {
    std::vector<uint8_t> src;
    int n;
    std::vector<uint8_t> want;  // the n destination bytes (0xEE: not written)
  } cases[] = {
      {{'A', 'B', 1, 'C', ' ', ' ', 0, 0}, 8, {'A', 'B', '?', 'C', 0, 0, 0, 0xEE}},
      {{'S', 'E', 'R', 'I', 'A', 'L', ' ', ' '}, 8, {'S', 'E', 'R', 'I', 'A', 'L', 0, 0}},
      {{'x', 0x80, 0xFF}, 3, {'x', '?', '?'}},
      {{' ', ' '}, 2, {0, 0}},
      {{'Q'}, 0, {0}},
  };
  for (const Case& c : cases) {
    // The buffer is sized by want and not by n, because a copy of zero bytes still writes one
    // terminator.
    std::vector<uint8_t> dst(c.want.size(), 0xEE);
    StringUtils::safeASCIICopy(dst.data(), c.src.data(), c.n);
    EXPECT_EQ(dst, c.want);
  }
  uint8_t one = 0xEE;
  // A null source ends the text at once and writes a single byte, whatever n says.
  StringUtils::safeASCIICopy(&one, nullptr, 5);
  EXPECT_EQ(one, 0);
  StringUtils::safeASCIICopy(nullptr, "abc", 3);
}

TEST_F(TevoDeviceData, BlockZeroDiskNameAndTrueId) {
  json sec = {{"controllers",
               {{{"driver", "TVRA"},
                 {"disks", {{{"path", "0001"}, {"block0", "eb3c90"}, {"disk_name", "sdb"}, {"true_id", 9}}}}}}}};
  start(sec);
  _LDTree p = tevoPath({0, 1});
  WkrReadDevice r(0, p, 0);
  ASSERT_TRUE(r.isCommandOK());
  EXPECT_EQ(r.getOmbrelData()[0], 0xEB);
  WkrWriteDevice w(0, p);
  // A null page writes zeros, which a fresh read below confirms; r still holds the block as it was
  // before.
  w.setPage(nullptr, 0);
  EXPECT_TRUE(w.isCommandOK());
  WkrReadDevice again(0, p, 0);
  EXPECT_EQ(again.getOmbrelData()[0], 0);
  EXPECT_EQ(LinuxTevoConfigBuilder::getLogicalDriveDescriptor(0, p), "/dev/sdb");
  EXPECT_EQ(LinuxTevoConfigBuilder::getLogicalDriveDescriptor(0, tevoPath({0, 7})), "");
  WkrGetTrueID t(0, p, tevoPath({0, 2}));
  ASSERT_TRUE(t.isCommandOK());
  EXPECT_EQ(t.getTrueID(), 9);
}
