// Defect lists of a simulated drive through the API: counts, chunks,
// capacity and list kinds.
#include <vector>

#include "fsa/settings.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

class DefectsTest : public SvcOpenTest {
 protected:
  // The primary list holds 17 entries and the grown one 30, so they can be told apart by their
  // counts.
  void SetUp() override {
    Boot({{"disks", json::array({{{"bus", 0}, {"target", 1}}})},
          {"settings", {{"defects", {{"primary", 17}, {"grown", 30}}}}}});
    m_H = Open();
  }
  void* m_H = nullptr;
  FSA_STORAGE_DEVICE m_Drive{0, {0, 1, 0, 0, 0}};
};

TEST_F(DefectsTest, ListsComeInChunksUpToTheCapacity) {
  uint32_t count = 0;
  // The 0xEE filler shows where writing stops: entry 17, the first past the primary list, must
  // still hold it.
  std::vector<FSA_DISK_DEFECT> d(31, FSA_DISK_DEFECT{0xEE, 0xEE, 0xEE});
  ASSERT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 0, &count, d.data(), 31), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 17u);
  EXPECT_EQ(d[16].cylinder, 48u);
  EXPECT_EQ(d[16].head, 0u);
  EXPECT_EQ(d[16].sector, 113u);
  EXPECT_EQ(d[17].cylinder, 0xEEu);
  // Seventeen entries needed two list requests, so one reply does not carry them all.
  EXPECT_EQ(Sent(66, 3), 2u);

  ASSERT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 1, &count, d.data(), 31), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 30u);
  // The cylinder rises by 3 per entry, so entry 29 has 87; the added 0x10000 checks that more than
  // 16 bits survive.
  EXPECT_EQ(d[29].cylinder, 0x10000u + 87);
  EXPECT_EQ(d[29].head, 13u);

  // Capacity 20 of a grown list of 30: 5 once 20 are stored.
  std::vector<FSA_DISK_DEFECT> small(21, FSA_DISK_DEFECT{0xEE, 0xEE, 0xEE});
  EXPECT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 1, &count, small.data(), 20), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[19].cylinder, 0x10000u + 57);
  EXPECT_EQ(small[20].cylinder, 0xEEu);

  Model()->clear_fib_log();
  // A null list with capacity 0 asks for the count alone, so no list request is sent.
  ASSERT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 1, &count, nullptr, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(Sent(66, 3), 0u);
}

TEST_F(DefectsTest, BadKindsDevicesAndReplies) {
  uint32_t count = 0;
  Model()->clear_fib_log();
  EXPECT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 2, &count, nullptr, 0), FSA_STATUS(92));
  EXPECT_EQ(Sent(65, 3), 1u);  // after the header
  EXPECT_EQ(FsaGetDiskDefects(m_H, nullptr, 0, &count, nullptr, 0), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 0, nullptr, nullptr, 0), FSA_STS_BAD_PARAMETER);
  // With a scripted reply to the list request the call ends with status 72.
  Script(66, 4u, 3);
  std::vector<FSA_DISK_DEFECT> d(20);
  EXPECT_EQ(FsaGetDiskDefects(m_H, &m_Drive, 0, &count, d.data(), 20), FSA_STATUS(72));
}

}  // namespace
