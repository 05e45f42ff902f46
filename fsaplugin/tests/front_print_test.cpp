// The debug dumps of the front's snapshot records on standard output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FrontRecords.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;

// These tests capture what a record's Print writes to standard output and compare it with literal
// text. The helper is a template, so single records and a whole CRivlib tree go through the same
// capture. For tasks, events and chunks the whole output is compared, which fixes spacing, line
// breaks and the values that unset fields show. The tree test checks only the opening lines, a few
// fields and the relative order of the headings.
template <typename T>
std::string PrintedRecord(const T& record) {
  // The capture has to start before Print runs, and fetching the text ends it. Each call therefore
  // returns one record's output only, and the next call can start a new capture.
  testing::internal::CaptureStdout();
  record.Print();
  return testing::internal::GetCapturedStdout();
}

TEST(FrontPrint, TaskAndEventLines) {
  CTask task;
  task.AdapterID = 1;
  task.ChannelID = 2;
  task.DeviceID = 3;
  task.Type = 5;
  task.State = 6;
  task.Prio = 7;
  task.ID = 8;
  task.Percent = 42;
  // Nothing sets the fourth number of the address, so it prints as 2147483647 (0x7FFFFFFF), the
  // value of an unset id.
  EXPECT_EQ(PrintedRecord(task), "Task: 1/2/3/2147483647 - Type: 5, State: 6, Prio: 7, ID: 8, Percent: 42\n");

  CEvent event;
  event.AdapterID = 0;
  event.ChannelID = 1;
  event.DeviceID = 4;
  event.AuxID1 = 0;
  event.Date = 1700000000000ULL;
  std::strcpy(event.Type, "Drive");
  std::strcpy(event.SubType, "Failed");
  // A full array without its terminator ends at the array's end.
  std::memset(event.SubSubType, 'x', sizeof event.SubSubType);
  // The expected x's are counted with sizeof, so the test follows a change of the array's length.
  // The newline right after them shows that nothing past the array is printed.
  EXPECT_EQ(PrintedRecord(event),
            "Event: 0/1/4/0/2147483647 - Date: 1700000000000, Type: Drive, SubType: Failed, "
            "SubSubType: " +
                std::string(sizeof event.SubSubType, 'x') + "\n");
}

TEST(FrontPrint, ChunkFormsThreePairsALine) {
  CChunk chunk;
  chunk.ChunkID = 1;
  chunk.NumBlocks = 1000;
  chunk.ChannelID = 0;
  chunk.DeviceID = 2;
  EXPECT_EQ(PrintedRecord(chunk),
            "CChunk(NORMAL): IsDataChunk: 0, ChunkID: 1, StartBlock: 0\n"
            "                NumBlocks: 1000, GroupNum: 2147483647, ChunkType: 0\n"
            "                ChunkState: 0, ChannelID: 0, DeviceID: 2\n"
            "                ConsumerLogicalID: 2147483647\n");

  // Setting the flag switches the same record to the DATA form: seven Fsa fields come in after
  // IsDataChunk, so 10 fields become 17, and continuation lines indent by 14 instead of 16 to
  // match the shorter heading.
  chunk.IsDataChunk = 1;
  chunk.FsaPartitionType = 3;
  chunk.FsaPrimaryType = 4;
  chunk.FsaSecondaryType = 5;
  EXPECT_EQ(PrintedRecord(chunk),
            "CChunk(DATA): IsDataChunk: 1, FsaPartitionType: 3, FsaPrimaryType: 4\n"
            "              FsaPrimaryUID: 0, FsaSecondaryType: 5, FsaSecondaryUID: 0\n"
            "              FsaReadOnly: 0, FsaMirrorSlaveSpace: 0, ChunkID: 1\n"
            "              StartBlock: 0, NumBlocks: 1000, GroupNum: 2147483647\n"
            "              ChunkType: 0, ChunkState: 0, ChannelID: 0\n"
            "              DeviceID: 2, ConsumerLogicalID: 2147483647\n");
}

TEST(FrontPrint, RivlibPrintsItsTreeInOrder) {
  CRivlib rivlib;
  auto* controller = new CController();
  controller->ID = 0;
  controller->Vendor = "FSA";
  controller->Model = "M1";
  rivlib.Controllers.push_back(controller);
  auto* channel = new CChannel();
  channel->ChannelID = 0;
  controller->Channels.push_back(channel);
  auto* drive = new CHardDrive();
  drive->DeviceID = 3;
  drive->Vendor = "DISK";
  drive->AssignedToList = {0, 2};
  channel->HardDrives.push_back(drive);
  auto* chunk = new CChunk();
  chunk->ChunkID = 9;
  drive->Chunks.push_back(chunk);

  const std::string out = PrintedRecord(rivlib);
  // rfind with position 0 can only match at the very start, so a result of 0 means the output
  // begins with this text.
  EXPECT_EQ(out.rfind("Rivlib: Version: \nCController: InitMode: 2147483647, TaskRate: 2147483647, CheckMode: "
                      "2147483647\n",
                      0),
            0u)
      << out;
  const size_t pController = out.find("Vendor: FSA, Model: M1");
  const size_t pChannel = out.find("\nCChannel: ");
  const size_t pDrive = out.find("\nCHardDrive: ");
  const size_t pChunk = out.find("\nCChunk(NORMAL): IsDataChunk: 0, ChunkID: 9");
  // A missing heading gives npos, the largest size_t, which would pass as the right-hand side of
  // the order checks below. Presence is therefore asserted first.
  ASSERT_NE(pController, std::string::npos) << out;
  ASSERT_NE(pChannel, std::string::npos) << out;
  ASSERT_NE(pDrive, std::string::npos) << out;
  ASSERT_NE(pChunk, std::string::npos) << out;
  EXPECT_LT(pController, pChannel);
  EXPECT_LT(pChannel, pDrive);
  EXPECT_LT(pDrive, pChunk);
  EXPECT_NE(out.find("Vendor: DISK"), std::string::npos) << out;
  EXPECT_NE(out.find("AssignedToList: 0 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("CEnclosure"), std::string::npos) << out;
}

}  // namespace
