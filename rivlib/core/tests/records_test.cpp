// Requests and status values: logical-drive requests, SCSI command blocks,
// events, tasks, battery and SMART status, and the construction trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ApiParameter.h"
#include "RivDebug.h"
#include "RivRequests.h"
#include "RivStatus.h"

namespace {

// Gives the bytes as two-digit upper-case hex with single blanks between them, so command blocks
// can be compared with readable strings.
std::string hex(const Buffer& b) {
  std::string s;
  // Holds a blank, two digits and the terminating zero.
  char two[4];
  for (uint32_t i = 0; i < b.getSize(); ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", b.getByte(i));
    s += two;
  }
  return s;
}

// Beyond the defaults, the name rules matter: 40 characters are cut to 31, and a null name becomes
// an empty one. reset() restores the defaults and also empties the chunk list, so an object can be
// used for another request.
TEST(LogicalDriveSpecTest, NameDefaultsAndReset) {
  LogicalDriveSpec s;
  EXPECT_EQ(s.raidLevel, static_cast<int32_t>(RIV_NOT_SET));
  EXPECT_EQ(s.stripeSize, 1);
  EXPECT_EQ(s.readCache, 2);
  EXPECT_EQ(s.writeCache, 2);
  EXPECT_EQ(s.initMethod, 0);
  EXPECT_EQ(s.taskPriority, 2);
  EXPECT_TRUE(s.chunks.empty());
  s.setName(std::string(40, 'n').c_str());
  EXPECT_EQ(std::string(s.getName()), std::string(31, 'n'));
  s.setName(nullptr);
  EXPECT_STREQ(s.getName(), "");
  s.addChunk(0, 1, 0, 100, 0, EnumChunkType(1));
  s.readCache = 0;
  s.reset();
  EXPECT_TRUE(s.chunks.empty());
  EXPECT_EQ(s.readCache, 2);
  LogicalDriveSpec named(EnumRaidLevel(5), EnumStripeSize(64), "vol");
  EXPECT_STREQ(named.getName(), "vol");
  EXPECT_EQ(named.raidLevel, 5);
}

// A chunk refers to a logical drive or to a hard drive, not both, and the setters keep it that
// way: setting logical drive 3 clears channel and device, and setting a hard drive clears the
// logical drive. Passing RIV_NOT_SET as the logical drive leaves the hard drive ids alone.
TEST(ChunkSpecTest, MemberIsEitherLogicalDriveOrHardDrive) {
  ChunkSpec c(0, 1, 10, 20, 0, EnumChunkType(1));
  EXPECT_EQ(c.getChannelID(), 0u);
  EXPECT_EQ(c.getStartBlock(), 10u);
  c.setLogicalID(RIV_NOT_SET);
  EXPECT_EQ(c.getDeviceID(), 1u);
  c.setLogicalID(3);
  EXPECT_EQ(c.getChannelID(), RIV_NOT_SET);
  EXPECT_EQ(c.getDeviceID(), RIV_NOT_SET);
  c.setHardDriveID(2, 4);
  EXPECT_EQ(c.logicalDriveID, RIV_NOT_SET);
  // The start block of 4000000000 is above the signed 32-bit maximum of 2147483647, so a
  // conversion that went through a signed type would not give the same 64-bit value.
  const chunkspec plain{RIV_NOT_SET, 1, 2, 4000000000u, 5, 6, 7};
  ChunkSpec widened(plain);
  EXPECT_EQ(widened.getNumBlocks(), 5u);
  EXPECT_EQ(widened.getStartBlock(), 4000000000ull);
  c.reset();
  EXPECT_EQ(c.getChannelID(), RIV_NOT_SET);
  EXPECT_EQ(c.getNumBlocks(), 0u);
}

// One object is reused for all commands, so every init call must replace the block, the buffers
// and the transfer length left by the one before.
TEST(ScsiCommandTest, Builders) {
  SCSICommand c;
  // Block address and count are stored high byte first, so 0x01020304 appears as 01 02 03 04.
  // Eight blocks of 512 bytes make the 4096 bytes of read data, and the true argument shows up as
  // 08 in the second byte.
  c.initRead(0x01020304, 8, true);
  EXPECT_EQ(hex(c.getScsiCmd()), "28 08 01 02 03 04 00 00 08 00");
  EXPECT_EQ(c.getReadData().getSize(), 4096u);
  EXPECT_EQ(c.getMaxTransferLength(), 4096u);
  EXPECT_EQ(c.getSenseData().getSize(), 255u);
  // A page other than 0 sets the low bit of the second byte, which asks for a vital product data
  // page; page 0 without the third argument asks for the standard inquiry.
  c.initInquiry(0x80);
  EXPECT_EQ(hex(c.getScsiCmd()), "12 01 80 00 FF 00");
  c.initInquiry(0);
  EXPECT_EQ(hex(c.getScsiCmd()), "12 00 00 00 FF 00");
  // A length above 255 needs both length bytes, so 0x120 becomes 01 20.
  c.initInquiry(0x83, 0x120, true);
  EXPECT_EQ(hex(c.getScsiCmd()), "12 01 83 01 20 00");
  // No data moves for this command, so the length left by the inquiry must drop to 0.
  c.initTestUnitReady();
  EXPECT_EQ(c.getMaxTransferLength(), 0u);
  EXPECT_EQ(c.getScsiCmdSize(), 6u);
  const uint8_t page[4] = {1, 2, 3, 4};
  c.initModeSelect(4, page);
  EXPECT_EQ(hex(c.getScsiCmd()), "15 11 00 00 04 00");
  EXPECT_EQ(hex(c.getWriteData()), "01 02 03 04");
  c.initReadSES(2, 0x400);
  EXPECT_EQ(hex(c.getScsiCmd()), "1C 01 02 04 00 00");
  EXPECT_EQ(c.getMaxTransferLength(), 0x400u);
  // A write without data still gets a full block of 512 bytes, and the last one, at index 511, is
  // zero.
  c.initWrite(1, 1, nullptr, false);
  EXPECT_EQ(hex(c.getScsiCmd()), "2A 00 00 00 00 01 00 00 01 00");
  EXPECT_EQ(c.getWriteData().getByte(511), 0);
  // The copy must carry the contents of the write buffer and the direction, not just the command
  // bytes.
  SCSICommand copy(c);
  EXPECT_EQ(copy.getWriteData(), c.getWriteData());
  EXPECT_EQ(copy.getDirection(), 3);
}

// Takes a std::function because the callers capture the object they write out.
std::string xml(const std::function<void(XmlWriterC&)>& fill) {
  XmlWriterC w;
  fill(w);
  return w.getStream().text();
}

// The battery status decides how much is written: with 3 the status stands alone, with 2 the
// warnings, capacities and current draw follow. The attributes start with a blank, as they are
// meant to be added to an element that is already open.
TEST(StatusValuesTest, BatteryAndSmartAttributes) {
  BatteryInfoC b;
  b.status = 3;
  EXPECT_EQ(xml([&](XmlWriterC& w) { b.writeTo(&w); }), " batStatus=\"3\"");
  b.status = 2;
  b.fullCapacity = 100;
  EXPECT_EQ(xml([&](XmlWriterC& w) { b.writeTo(&w); }),
            " batStatus=\"2\" batTempWarning=\"false\" batReconditionRequired=\"true\" batFullCapacity=\"100\""
            " batRemainingCapacity=\"0\" batCurrentDraw=\"0\"");
  SmartInfoC s(true, false, true);
  EXPECT_EQ(xml([&](XmlWriterC& w) { s.writeTo(&w); }),
            " smartSupported=\"true\" smartEnabled=\"false\" smartError=\"true\"");
}

// An empty collection still writes its opening and closing tags. Unset ids are left out of a task,
// and the priority of 2 comes from the default since the test does not set it.
TEST(StatusValuesTest, TaskXml) {
  TaskCollection none;
  EXPECT_EQ(xml([&](XmlWriterC& w) { none.writeXml(&w); }), "<TaskCollection>\n</TaskCollection>\n");
  TaskCollection one;
  TaskDescriptor t;
  t.addr = Addr(0, RIV_NOT_SET, 1, RIV_NOT_SET, RIV_NOT_SET);
  t.taskType = 3;
  t.taskState = 1;
  t.taskID = 7;
  t.percentComplete = 40;
  one.addTask(t);
  EXPECT_EQ(xml([&](XmlWriterC& w) { one.writeXml(&w); }),
            "<TaskCollection>\n    <task adapterID=\"0\" logicalDriveID=\"1\" taskType=\"3\" taskState=\"1\" "
            "taskID=\"7\" taskPriority=\"2\" percentComplete=\"40\" furtherInformation=\"0\"/>\n</TaskCollection>\n");
  std::vector<TaskDescriptor> found;
  one.getTasks(found, Addr(0, RIV_NOT_SET, 1, RIV_NOT_SET, RIV_NOT_SET));
  // Addresses must match exactly: adapter 0 alone does not find the task on its logical drive 1.
  // Results are added to the vector, so the earlier match is still the single entry.
  one.getTasks(found, Addr(0));
  EXPECT_EQ(found.size(), 1u);
}

TEST(StatusValuesTest, EventsByAddressTypeAndDate) {
  // Months count from 0 and years from 1900, so these are 1 and 6 January 2005 only if the first
  // argument were a day; read in order they are month 0 and month 5, day 1, year 2005.
  DateC early(0, 1, 105, 0, 0, 0), late(5, 1, 105, 0, 0, 0);
  EventDescriptor drive(EnumEventType(2), EnumEventCode(9), 4, late);
  drive.addr = Addr(0, RIV_NOT_SET, RIV_NOT_SET, 1, 2);
  // A copy that differs in chunk id, date and FRU text, so type searches find both events while an
  // address search can tell them apart.
  EventDescriptor chunk = drive;
  chunk.addr.setChunkID(0);
  chunk.date = early;
  chunk.eventFRU = "fan&1";
  EventCollection c;
  c.addEvent(drive);
  c.mergeEvents({chunk});
  std::vector<EventDescriptor> byAddr, byType;
  c.getEvents(byAddr, drive.addr);
  ASSERT_EQ(byAddr.size(), 1u);
  EXPECT_EQ(byAddr[0].addr.getChunkID(), RIV_NOT_SET);
  c.getEvents(byType, EnumEventType(2));
  EXPECT_EQ(byType.size(), 2u);
  // Sorting is by date, so the chunk event of January moves ahead of the drive event of June
  // although it was added later.
  c.sortEvents();
  EXPECT_LE(c.events[0].date.when, c.events[1].date.when);
  EXPECT_EQ(c.events[0].eventFRU, "fan&1");
  const std::string text = xml([&](XmlWriterC& w) { c.writeXml(&w); });
  // The FRU text is kept raw in the event and escaped on writing. The comparison stops at cTime
  // because its value depends on the local time zone.
  EXPECT_EQ(text.find("<EventCollection>\n    <event eventType=\"2\" eventCode=\"9\" errorCode=\"4\" eventNum=\"0\" "
                      "adapterID=\"0\" channelID=\"1\" deviceID=\"2\" chunkID=\"0\" enclosureItemNum=\"0\" "
                      "eventFRU=\"fan&amp;1\" cTime=\""),
            0u);
  EventDescriptor plain;
  EXPECT_EQ(plain.eventType, 1);
  EXPECT_EQ(plain.eventCode, 1);
}

// Out-of-range fields do not carry over as they would in mktime: month 12, day 0, year 50 at
// 24:60:60 must give midnight on 31 December 1969, not a moment in 1951.
TEST(StatusValuesTest, DatesInLocalStandardTime) {
  struct Case {
    int month, day, year, hour, minute, second;
    int wantYear, wantMonth, wantDay;
  } cases[] = {{12, 0, 50, 24, 60, 60, 69, 11, 31}, {0, 1, 105, 0, 0, 0, 105, 0, 1}};
  for (const Case& c : cases) {
    DateC d(c.month, c.day, c.year, c.hour, c.minute, c.second);
    std::tm want{};
    want.tm_year = c.wantYear;
    want.tm_mon = c.wantMonth;
    want.tm_mday = c.wantDay;
    // Zero forces standard time, so a zone with daylight saving does not shift the expected value
    // by an hour.
    want.tm_isdst = 0;
    EXPECT_EQ(d.when, static_cast<int32_t>(std::mktime(&want)));
  }
  XmlWriterC w;
  // A raw time is written as a signed number, negative values included.
  DateC(int32_t(-5)).writeTo(&w);
  EXPECT_EQ(w.getStream().text(), " cTime=\"-5\"");
}

// The objects live in an inner block so that their destructors run, in reverse order, while the
// mask is still set. The ChunkSpec made after the mask is cleared must add nothing to the captured
// text.
TEST(TraceTest, ConstructionAndDestructionLinesFollowTheMask) {
  universalDebugFlag = 0x30;
  testing::internal::CaptureStderr();
  {
    ChunkSpec a;
    ChunkSpec b(0, 1, 0, 0, 0, EnumChunkType(0));
    ApiParameterReader r;
  }
  // The flag is global, so leaving it set would make later tests print their traces too.
  universalDebugFlag = 0;
  { ChunkSpec quiet; }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Constructing ChunkSpec (default constructor)\nConstructing ChunkSpec\n"
            "Constructing ApiParameterReader (default constructor)\nDestructing ApiParameterReader\n"
            "Destructing ChunkSpec\nDestructing ChunkSpec\n");
}

}  // namespace
