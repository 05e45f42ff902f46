// The array metadata record and its transfers to and from the simulated drives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/WkrMetaData.h"
#include "tevo_fixture.h"

using namespace tevo;

TEST(TevoMetaDataRecord, LayoutFieldsAndMemberSlots) {
  WkrMetaData md(metaDataSize(5), 5);
  // A record is 92 bytes of header, 20 bytes per member and a 36-byte trailer: 92 + 5 * 20 + 36 =
  // 228.
  ASSERT_EQ(md.getSize(), 228);
  md.setSD_ArrayId(0x11223344);
  md.setSD_NumMembers(3);
  md.setSD_DataStripe(128);
  md.setLR_RedundancyType(5);
  md.setLR_Dirty(1);
  md.setSH_SpareFlag(1);
  const unsigned char* b = md.getMD();
  // The fields are checked at fixed byte offsets, low byte first, because these bytes are what
  // goes to the drives. A getter would not notice a moved field.
  EXPECT_EQ(le32(b + 36), 0x11223344u);
  EXPECT_EQ(le16(b + 62), 3);
  EXPECT_EQ(le16(b + 70), 128);
  EXPECT_EQ(le16(b + 86), 5);
  EXPECT_EQ(b[90], 1);
  EXPECT_EQ(b[18], 1);

  auto* m4 = static_cast<WkrBasicStoredMember*>(md.getStoredMember(4));
  ASSERT_TRUE(m4);
  m4->setSM_State(2);
  m4->setPD_Capacity(1000);
  m4->setPD_Start(10);
  // The end block is inclusive: 1000 blocks from block 10 end at 1009.
  m4->setPD_End(1009);
  m4->setPU_SCSIBusIndex(1);
  m4->setPU_Device(7);
  // Slot 4 starts at 92 + 4 * 20 = 172, and the fields follow from there.
  EXPECT_EQ(le16(b + 172), 2);
  EXPECT_EQ(le32(b + 176), 1000u);
  EXPECT_EQ(le32(b + 184), 1009u);
  EXPECT_EQ(le16(b + 188), 1);
  EXPECT_EQ(le16(b + 190), 7);
  // Byte 192 is the first one after slot 4, so it must stay untouched.
  EXPECT_EQ(b[192], 0);

  // A second view of one slot replaces the first; both see the same bytes.
  md.getStoredMember(3);
  auto* again = static_cast<WkrHStoredMember*>(md.getStoredMember(3));
  again->setSM_ArrayID(0xCAFE);
  // Slot 3 starts at 92 + 60 = 152, and the array id lies 4 bytes into it.
  EXPECT_EQ(le32(b + 92 + 60 + 4), 0xCAFEu);

  for (int i : {-1, 16, 100}) EXPECT_EQ(md.getStoredMember(i), nullptr) << i;
  // Slots past the record's members would lie outside its bytes.
  EXPECT_EQ(md.getStoredMember(6), nullptr);
  // Slot 5 covers bytes 192 to 211 and fits into the 228. Slot 6 would end at byte 231, beyond the
  // record.
  EXPECT_TRUE(md.getStoredMember(5));  // the reserved trailer still holds one entry

  WkrMetaData copy(md);
  EXPECT_EQ(memcmp(copy.getMD(), md.getMD(), 228), 0);
  md.clear();
  // The copy has bytes of its own, so clearing the source does not reach it.
  EXPECT_EQ(copy.getSD_ArrayId(), 0x11223344ul);
  EXPECT_EQ(md.getSD_ArrayId(), 0ul);
}

TEST(TevoMetaDataRecord, AliasIsCutToSixteenBytesWithoutTerminator) {
  WkrMetaData md(metaDataSize(5), 5);
  md.setSD_Alias(reinterpret_cast<const unsigned char*>("ABCDEFGHIJKLMNOPQRST"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(md.getSD_Alias()), 16), "ABCDEFGHIJKLMNOP");
  // The alias fills bytes 20 to 35. Byte 36 begins the array id, which a terminator or a
  // seventeenth letter would overwrite.
  EXPECT_EQ(md.getMD()[36], 0);
  // A shorter alias must also clear the letters left by the longer one before it.
  md.setSD_Alias(reinterpret_cast<const unsigned char*>("LD1"));
  std::vector<unsigned char> want(16, 0);
  memcpy(want.data(), "LD1", 3);
  EXPECT_EQ(std::vector<unsigned char>(md.getSD_Alias(), md.getSD_Alias() + 16), want);
}

class TevoMetaData : public TevoSim {};

TEST_F(TevoMetaData, WriteThenReadBackFromTheDriveAndTheArray) {
  start(tevoOneController());
  WkrMetaData md(metaDataSize(16), 16);
  ASSERT_EQ(md.getSize(), 448);
  const unsigned char sig[16] = "ZENDRIX ARRAY";
  md.setSH_Signature(sig);
  md.setSH_Version(1);
  md.setSD_TotalBlocks(123456);
  // Sets a bit at offsets 0, 97, 194, 291 and 388, so a transfer that is cut short or shifted
  // shows up in the comparison.
  for (int i = 0; i < 448; i += 97) md.getMD()[i] |= 0x40;
  WkrWriteMetaData w(0, tevoPath({0, 1}), 448);
  EXPECT_EQ(w.writeToDevice(md).getReturn(), 0);

  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, (std::vector<uint8_t>{0x99, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0}));
  EXPECT_EQ(log[0].direction, 1);
  EXPECT_EQ(log[0].timeout, 60);
  EXPECT_EQ(log[0].segments, 1);
  EXPECT_EQ(log[0].option, 16);
  EXPECT_EQ(log[0].kind, 3);
  EXPECT_EQ(log[0].data_length, 512u);
  std::vector<uint8_t> want(md.getMD(), md.getMD() + 448);
  // The write sends 512 bytes, with the 64 bytes behind the 448-byte record filled with zeros.
  want.resize(512, 0);
  EXPECT_EQ(log[0].data_out, want);

  family().clear_requests();
  WkrMetaData back(448, 16);
  WkrReadMetaData r(0, tevoPath({0, 1}), 448);
  EXPECT_EQ(r.readFromDevice(back).getReturn(), 0);
  EXPECT_EQ(memcmp(back.getMD(), md.getMD(), 448), 0);
  EXPECT_EQ(back.getSD_TotalBlocks(), 123456ul);
  WkrMetaData fromArray(448, 16);
  EXPECT_EQ(r.readFromArray(fromArray).getReturn(), 0);
  EXPECT_EQ(memcmp(fromArray.getMD(), md.getMD(), 448), 0);
  log = requests();
  ASSERT_EQ(log.size(), 2u);
  // Bytes 7 and 8 hold the length, high byte first: 0x01C0 is 448. Reads ask for the exact record
  // size and are not padded like the write.
  EXPECT_EQ(log[0].cdb, (std::vector<uint8_t>{0x98, 0, 1, 0, 0, 0, 0, 0x01, 0xC0, 0}));
  // The read from the array differs from the one above in its opcode only.
  EXPECT_EQ(log[1].cdb, (std::vector<uint8_t>{0x5A, 0, 1, 0, 0, 0, 0, 0x01, 0xC0, 0}));
  for (auto& q : log) {
    EXPECT_EQ(q.direction, 0);
    EXPECT_EQ(q.data_length, 448u);
  }
}

TEST_F(TevoMetaData, FailedOrMismatchedReadsLeaveTheRecord) {
  start(tevoOneController());
  // Answers the drive read with SCSI status 2, a check condition, and sense key 3, a medium error.
  simtevo::TevoFault f;
  f.opcode = 0x98;
  f.status = 2;
  f.sense_key = 3;
  family().add_fault(f);
  WkrMetaData md(228, 5);
  WkrReadMetaData r(0, tevoPath({0, 1}), 228);
  Ret ret = r.readFromDevice(md);
  EXPECT_EQ(ret.getReturn(), -5);
  EXPECT_FALSE(r.isCommandOK());
  // The record began as zeros, so any byte copied from the failed read would show.
  EXPECT_EQ(std::vector<unsigned char>(md.getMD(), md.getMD() + 228), std::vector<unsigned char>(228, 0));
  EXPECT_NE(memcmp(md.getSH_Signature(), "ZENDRIX ARRAY", 13), 0);

  // A unit the controller does not have answers with a check condition.
  WkrReadMetaData none(0, tevoPath({0, 9}), 228);
  EXPECT_EQ(none.readFromArray(md).getReturn(), -5);

  // A record of another size than the request is neither read past nor filled.
  family().with([](auto& cs) { cs[0].units[0].metadata.assign(512, 0xAB); });
  // The record holds 100 bytes while the request is for 228. The command itself succeeds, but the
  // 0xAB filling must not arrive in the record.
  WkrMetaData small(100, 5);
  EXPECT_EQ(r.readFromDevice(small).getReturn(), 0);
  EXPECT_EQ(small.getMD()[0], 0);
}
