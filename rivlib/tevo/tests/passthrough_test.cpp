// Device entries of the physical-device page and caller-built SCSI commands
// carried through the firmware to the simulated drives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/WkrDeviceDef.h"
#include "tevo_fixture.h"

using nlohmann::json;
using namespace tevo;

// Decodes physical-device entries from raw bytes in their SCSI and SAS forms, and sends
// caller-built commands through WkrSCSIPassthrough to a simulated drive. The getters are the same
// for both forms, so a field that one form lacks has to answer with a fixed default. In the
// passthrough tests send() issues the SCSICommand given to the constructor, and read data and
// sense are then found in that same command object. The simulator's request log shows what really
// went out.
TEST(TevoDeviceDef, ScsiAndSasFormsAnswerTheirOwnFields) {
  // Numbers wider than a byte are little-endian: 0x10 0x27 is 0x2710 = 10000 for the capacity,
  // 0x40 6 is 0x640 = 1600 and 0x20 3 is 0x320 = 800 for the two speeds.
  const uint8_t scsi[24] = {5, 0, 1, 0, 0x10, 0x27, 0, 0, 0, 0, 0x21, 1, 0x40, 6, 0, 0, 0x20, 3, 0, 0, 15, 16, 4, 9};
  WkrDeviceDef s = WkrDeviceDef::fromSCSIBytes(scsi);
  EXPECT_FALSE(s.isSAS());
  EXPECT_EQ(s.getSD_Channel(), 0);
  EXPECT_EQ(s.getSD_Device(), 5);
  EXPECT_EQ(s.getSD_LUN(), 1);
  EXPECT_EQ(s.getSD_Capacity(), 10000ul);
  EXPECT_EQ(s.getSD_CapacityHigh(), 0ul);
  EXPECT_EQ(s.getSD_Capability(), 0x21);
  EXPECT_EQ(s.getSD_State(), 1);
  EXPECT_EQ(s.getSD_Speed(), 1600ul);
  EXPECT_EQ(s.getSD_CurrentSpeed(), 800ul);
  EXPECT_EQ(s.getSD_SOffset(), 15);
  EXPECT_EQ(s.getSD_BWidth(), 16);
  EXPECT_EQ(s.getSD_ExtendedAttributes(), 4);
  // The SCSI form has no port number or world wide id, so the getters answer 0x7FFFFFFF and 0.
  EXPECT_EQ(s.getSD_PortNumber(), 0x7FFFFFFF);
  EXPECT_EQ(s.getSD_WorldWideID0(), 0ul);
  EXPECT_EQ(s.getSD_WorldWideID1(), 0ul);

  // The capacity sits at byte 16 here, with its high half at byte 20. The ids are little-endian
  // too: 0x50 0 0x0C 0x50 reads as 0x500C0050. The 0xEE filler would show up in a getter that read
  // from a wrong offset.
  const uint8_t sas[32] = {2,    7,    0, 0, 0x31, 1, 9, 8, 0x80, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                           0x00, 0x10, 0, 0, 1,    0, 0, 0, 0x50, 0, 0x0C, 0x50, 0x01, 0x02, 0x03, 0x04};
  WkrDeviceDef a = WkrDeviceDef::fromSASBytes(sas);
  EXPECT_TRUE(a.isSAS());
  EXPECT_EQ(a.getSD_Channel(), 2);
  EXPECT_EQ(a.getSD_Device(), 7);
  EXPECT_EQ(a.getSD_Capacity(), 0x1000ul);
  EXPECT_EQ(a.getSD_CapacityHigh(), 1ul);
  EXPECT_EQ(a.getSD_Speed(), 9ul);
  EXPECT_EQ(a.getSD_CurrentSpeed(), 8ul);
  EXPECT_EQ(a.getSD_SOffset(), 0);
  EXPECT_EQ(a.getSD_BWidth(), 1);
  EXPECT_EQ(a.getSD_ExtendedAttributes(), 0x80);
  EXPECT_EQ(a.getSD_PortNumber(), 3);
  EXPECT_EQ(a.getSD_WorldWideID0(), 0x500C0050ul);
  EXPECT_EQ(a.getSD_WorldWideID1(), 0x04030201ul);
  WkrDeviceDef copy;
  // Assignment has to carry the form along with the fields, or the copy would answer as a SCSI
  // entry.
  copy = a;
  EXPECT_TRUE(copy.isSAS());
  EXPECT_EQ(copy.getSD_PortNumber(), 3);
}

class TevoPassthrough : public TevoSim {};

TEST_F(TevoPassthrough, TestUnitReadySendsNoDataAndReturnsNoSense) {
  start(tevoOneController());
  SCSICommand c;
  c.initTestUnitReady();
  // Taken before the send, because the check is that a command without data leaves the sense
  // buffer as it was, whatever its size.
  uint32_t senseBefore = c.getSenseData().getSize();
  WkrSCSIPassthrough p(0, tevoPath({0, 1}), c);
  EXPECT_EQ(p.send().getReturn(), 0);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].direction, 0);
  EXPECT_EQ(log[0].data_length, 0u);
  EXPECT_EQ(log[0].timeout, 5);
  EXPECT_EQ(log[0].cdb_length, 6);
  EXPECT_EQ(log[0].cdb, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(c.getSenseData().getSize(), senseBefore);
}

TEST_F(TevoPassthrough, ReadReturnsDataAndSenseAndAFailureKeepsTheSense) {
  json s = tevoOneController();
  // Two hex digits make a byte, so 1024 digits fill one 512-byte block and the eight replaced ones
  // become bytes 0 to 3.
  std::string block0(1024, '0');
  block0.replace(0, 8, "a1b2c3d4");
  s["controllers"][0]["disks"][0]["block0"] = block0;
  start(s);
  SCSICommand c;
  c.initRead(0, 1, false);
  WkrSCSIPassthrough p(0, tevoPath({0, 1}), c);
  EXPECT_EQ(p.send().getReturn(), 0);
  EXPECT_EQ(c.getReadData().getSize(), 512u);
  EXPECT_EQ(c.getReadData().getByte(0), 0xA1);
  EXPECT_EQ(c.getReadData().getByte(3), 0xD4);
  EXPECT_EQ(c.getSenseData().getSize(), 32u);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].direction, 0);
  EXPECT_EQ(log[0].data_length, 512u);
  EXPECT_EQ(log[0].cdb[0], 0x28);
  EXPECT_EQ(log[0].cdb_length, 10);

  simtevo::TevoFault f;
  f.opcode = 0x28;
  f.status = 2;
  f.sense_key = 3;
  f.asc = 0x11;
  family().add_fault(f);
  // The same passthrough object is sent a second time, now into the fault. The sense has to reach
  // both the Ret and the command.
  Ret r = p.send();
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(r.getSenseKey(), 3);
  EXPECT_EQ(r.getSenseCode(), 0x11);
  ASSERT_EQ(c.getSenseData().getSize(), 32u);
  // Fixed-format sense keeps the key in byte 2 and the additional code in byte 12.
  EXPECT_EQ(c.getSenseData().getByte(2), 3);
  EXPECT_EQ(c.getSenseData().getByte(12), 0x11);
}

TEST_F(TevoPassthrough, WriteCarriesTheCommandsData) {
  start(tevoOneController());
  std::vector<uint8_t> data(512, 0x5C);
  SCSICommand c;
  c.initWrite(0, 1, data.data(), false);
  WkrSCSIPassthrough p(0, tevoPath({0, 1}), c);
  EXPECT_EQ(p.send().getReturn(), 0);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].direction, 1);
  EXPECT_EQ(log[0].data_out, data);
  EXPECT_EQ(c.getSenseData().getSize(), 32u);
  // The log proves that the data was sent; the drive's own block proves that it was stored.
  family().with([&](auto& cs) { EXPECT_EQ(cs[0].units[0].block0, data); });
}
