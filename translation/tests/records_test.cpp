// The plain legacy records and the interface's slot order. The slot order is
// checked through the ABI's pointer-to-virtual-member encoding (vtable
// offset + 1), because a call is bound by slot across libraries.
#include <stddef.h>
#include <string.h>

#include <gtest/gtest.h>

#include "quor/IQUORAPI.h"

using namespace QUORPLUGIN;

namespace {

// Pins the binary side of the legacy interface: vtable positions through SlotOf, and record
// contents, offsets and copy rules through the record tests. The interface test compares SlotOf's
// answers with fixed numbers. The record tests construct a record, change some fields, copy it and
// look at what arrived. In CLogicalDriveInfo and CContainerInfo the counts say how much of a list
// is in use and are separate from the list sizes.
template <typename F>
long SlotOf(F f) {
  // The copy below takes exactly two longs, so a pointer of another size would be cut short or
  // read past its end.
  static_assert(sizeof(f) == 2 * sizeof(long), "Itanium member pointer");
  long words[2];
  memcpy(words, &f, sizeof(words));
  // With 8-byte pointers slot 2 is stored as 2 * 8 + 1 = 17, and (17 - 1) / 8 gives 2 back. The
  // second word holds the this adjustment and is not needed.
  return (words[0] - 1) / static_cast<long>(sizeof(void*));
}

}  // namespace

// The slots are a sample: a method inserted early moves the later ones and fails here, while a
// swap of two unlisted slots goes unnoticed.
TEST(LegacyInterface, SlotsAreInTheFixedOrder) {
  EXPECT_EQ(2, SlotOf(&IQUORAPI::ProviderGetInfo));
  EXPECT_EQ(3, SlotOf(&IQUORAPI::ProviderSetAdapterIDs));
  EXPECT_EQ(4, SlotOf(&IQUORAPI::AdapterGetParameters));
  EXPECT_EQ(8, SlotOf(&IQUORAPI::AdapterCreateLogicalDriveEx));
  EXPECT_EQ(11, SlotOf(&IQUORAPI::AdapterCancelConfiguration));
  EXPECT_EQ(12, SlotOf(&IQUORAPI::AdapterPoll));
  EXPECT_EQ(13, SlotOf(&IQUORAPI::AdapterGetEvents));
  EXPECT_EQ(18, SlotOf(&IQUORAPI::AdapterExecutePassThroughCommand));
  EXPECT_EQ(20, SlotOf(&IQUORAPI::AdapterCheckOperation));
  EXPECT_EQ(21, SlotOf(&IQUORAPI::ChannelGetParameters));
  EXPECT_EQ(30, SlotOf(&IQUORAPI::ChannelCheckOperation));
  EXPECT_EQ(31, SlotOf(&IQUORAPI::PhysicalDriveGetParameters));
  EXPECT_EQ(40, SlotOf(&IQUORAPI::PhysicalDriveCheckOperation));
  EXPECT_EQ(41, SlotOf(&IQUORAPI::LogicalDriveGetParameters));
  EXPECT_EQ(45, SlotOf(&IQUORAPI::LogicalDriveGetConfiguration));
  EXPECT_EQ(50, SlotOf(&IQUORAPI::LogicalDriveMorph));
  EXPECT_EQ(52, SlotOf(&IQUORAPI::LogicalDriveCheckOperation));
}

TEST(LegacyRecords, AddressRecordAndBlocksStartZero) {
  CIdentificationInfo id;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&id);
  // Reading bytes rather than fields covers padding too.
  for (size_t i = 0; i < sizeof(id); ++i) ASSERT_EQ(0, bytes[i]) << i;
  EXPECT_EQ(16u, offsetof(CIdentificationInfo, DeviceID));
  EXPECT_EQ(24u, offsetof(CIdentificationInfo, LogicalDriveID));
  CAdapterParameters a;
  for (int w : a.Words) ASSERT_EQ(0, w);
  // A device word is sign-extended, so -1 fills all 64 bits and not just the lower 32.
  EXPECT_EQ(~0ull, DeviceWord(-1));
  EXPECT_EQ(5ull, DeviceWord(5));
}

TEST(LegacyRecords, OperationRecordDefaultsAndCopyKeepReservedZero) {
  COperationInfo d;
  const int expected[16] = {0, 1, 0, 1, 1, 0, 0, 0, 12, 1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(expected, &d, sizeof(expected)));
  COperationInfo src;
  src.OperationID = 8004;
  src.Type = OP_ADVANCED;
  src.ActionType = 20102;
  // Neither the copy constructor nor the assignment may carry this 99 over.
  src.Reserved[2] = 99;
  COperationInfo copy(src);
  COperationInfo assigned;
  assigned = src;
  for (const COperationInfo* o : {&copy, &assigned}) {
    EXPECT_EQ(8004, o->OperationID);
    EXPECT_EQ(3, o->Type);
    EXPECT_EQ(20102, o->ActionType);
    EXPECT_EQ(0, o->Reserved[2]);
  }
}

TEST(LegacyRecords, LogicalDriveInfoConstructorShapesContainers) {
  CLogicalDriveInfo info(2, 3);
  EXPECT_EQ(3, info.MaxDrives);
  // Two containers are allocated, but none is in use yet.
  EXPECT_EQ(0, info.ContainerCount);
  EXPECT_EQ(0, info.Valid);
  ASSERT_EQ(2u, info.Containers.size());
  for (const CContainerInfo& c : info.Containers) {
    EXPECT_EQ(3, c.MaxDrives);
    EXPECT_EQ(0, c.DriveCount);
    EXPECT_EQ(3u, c.Drives.size());
  }
  EXPECT_TRUE(info.GlobalSpares.empty());
  CLogicalDriveInfo none(-1, -4);
  EXPECT_TRUE(none.Containers.empty());
}

TEST(LegacyRecords, LogicalDriveInfoAssignmentCopiesWhatIsInUse) {
  CLogicalDriveInfo src(2, 2);
  src.ContainerCount = 2;
  src.Valid = 1;
  src.Containers[0].DriveCount = 2;
  src.Containers[0].Drives[0].DeviceID = 4;
  src.Containers[0].Drives[1].DeviceID = 5;
  src.Containers[1].DriveCount = 1;
  src.Containers[1].Drives[0].DeviceID = 6;
  src.Containers[1].Drives[1].DeviceID = 7;  // beyond the count: not copied
  CPhysicalDriveInfo spare;
  spare.DeviceID = 9;
  src.GlobalSpares.push_back(spare);

  // The target starts with five containers of one drive, so the assignment has to replace its
  // shape as well as its values.
  CLogicalDriveInfo dst(5, 1);
  dst = src;
  EXPECT_EQ(2, dst.MaxDrives);
  EXPECT_EQ(1, dst.Valid);
  ASSERT_EQ(2u, dst.Containers.size());
  EXPECT_EQ(5, dst.Containers[0].Drives[1].DeviceID);
  EXPECT_EQ(1, dst.Containers[1].DriveCount);
  EXPECT_EQ(6, dst.Containers[1].Drives[0].DeviceID);
  EXPECT_EQ(0, dst.Containers[1].Drives[1].DeviceID);
  ASSERT_EQ(1u, dst.GlobalSpares.size());
  EXPECT_EQ(9, dst.GlobalSpares[0].DeviceID);
  EXPECT_TRUE(dst.DedicatedSpares.empty());
}

TEST(LegacyRecords, LogicalDriveInfoAssignmentClampsCarelessCounts) {
  CLogicalDriveInfo src(1, 2);
  src.ContainerCount = 3;            // more than the list holds
  src.Containers[0].DriveCount = 9;  // more than the drives
  src.Containers[0].Drives[1].DeviceID = 3;
  CLogicalDriveInfo dst;
  dst = src;
  // The target follows the count of 3 and not the single container present; the extra ones are
  // blank with two drives each.
  ASSERT_EQ(3u, dst.Containers.size());
  EXPECT_EQ(2, dst.Containers[0].DriveCount);
  EXPECT_EQ(3, dst.Containers[0].Drives[1].DeviceID);
  EXPECT_EQ(0, dst.Containers[2].DriveCount);
  EXPECT_EQ(2u, dst.Containers[2].Drives.size());
}
