// Container and partition information of a simulated controller's
// configuration, through the exported queries.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ct_test_util.h"
#include "fsa/queries.h"

namespace {

// Packed 64-bit fields, read by value.
template <typename T>
T V(T v) {
  // EXPECT_EQ takes its arguments by reference, and a packed field need not be aligned for one;
  // the returned copy is an ordinary temporary.
  return v;
}

// One partition table row. Start and length count blocks, so the byte values a query returns are
// these times 512; the slice is an index into the configuration's slice list.
nlohmann::json Part(uint32_t entry, uint32_t start, uint32_t slice, uint32_t container, uint32_t state = 0) {
  return {{"entry", entry},         {"start", start}, {"length", 1000}, {"slice", slice},
          {"container", container}, {"state", state}, {"type", 4}};
}
// A member partition that is itself container `member`.
nlohmann::json Layer(uint32_t entry, uint32_t member, uint32_t container) {
  // The slice column carries the member container's number here, and type 3 instead of 4 tells the
  // two readings apart.
  return {{"entry", entry}, {"start", 0}, {"length", 1000}, {"slice", member}, {"container", container}, {"type", 3}};
}

// Boots one configuration for the whole group of tests: plain containers, stacked ones and ones
// with absent members. Changing a row in SetUp shifts the numbers that several tests expect.
class CtrInfoTest : public CtEngineTest {
 protected:
  void SetUp() override {
    nlohmann::json table = nlohmann::json::array();
    // Three containers of three partitions, one on each of slices 0 to 2. Entry 8 gets start 1024,
    // slice 1 and container 7 / 3 = 2, which is turned into 3. Number 2 thus stays unused and
    // serves as the absent container later.
    for (uint32_t e = 1; e <= 9; ++e)
      table.push_back(Part(e, 128 * e, (e - 1) % 3, (e - 1) / 3 == 2 ? 3 : (e - 1) / 3));
    // State 0x100 on the single partition is what makes container 5 come back as a two-sided
    // mirror with one side missing.
    table.push_back(Part(10, 2000, 0, 5, 0x100));
    // Container 6 stacks containers 0 and 1, both of type 4, while container 7 stacks a type 4 and
    // a type 1. The two mixes must yield different extended types.
    table.push_back(Layer(11, 0, 6));
    table.push_back(Layer(12, 1, 6));
    table.push_back(Layer(13, 0, 7));
    table.push_back(Layer(14, 5, 7));
    for (uint32_t e = 15; e <= 18; ++e) table.push_back(Part(e, 3000 + e, e - 15, 9));
    nlohmann::json slices = nlohmann::json::array();
    // Four slices are needed because entry 18 lies on slice 18 - 15 = 3.
    for (uint32_t s = 0; s < 4; ++s) slices.push_back({{"drive", s}});
    // An entry of 0 is a member that is not there. Container 9 has four real members and one such
    // gap, container 10 nothing but a gap.
    nlohmann::json containers = {
        {{"number", 0}, {"type", 4}, {"entries", {1, 2, 3}}, {"blocks", 2000}},
        {{"number", 1}, {"type", 4}, {"entries", {4, 5, 6}}, {"blocks", 2000}},
        {{"number", 3}, {"type", 4}, {"entries", {7, 8, 9}}, {"blocks", 2000}},
        {{"number", 5}, {"type", 1}, {"entries", {10}}, {"blocks", 1000}},
        {{"number", 6}, {"type", 3}, {"entries", {11, 12}}, {"blocks", 4000}},
        {{"number", 7}, {"type", 3}, {"entries", {13, 14}}, {"blocks", 3000}},
        {{"number", 9}, {"type", 4}, {"entries", {15, 16, 17, 18, 0}}, {"blocks", 8388608}},
        {{"number", 10}, {"type", 4}, {"entries", {0}}, {"blocks", 1000}},
    };
    Boot({{"table", table}, {"slices", slices}, {"containers", containers}});
    m_Ctx = Open();
    // Written into the opened context, so it has to come after Open and before the first query.
    m_Ctx->generalInfo.devsPerBus = 16;
  }
  // With next 1 the query returns the container after id, or the first one when id is null; with
  // next 0 it returns id itself. The 0xAB fill makes a field that the query leaves unwritten fail
  // its check, zeros included.
  FSA_STATUS Info(int next, const tag_FSA_CONTAINER* id, uint32_t length = sizeof(FSA_CONTAINER_INFO_EXTND)) {
    std::memset(m_Info.get(), 0xAB, sizeof *m_Info);
    return FsaGetContainerInfo2(m_Ctx->handle, next, id, m_Info.get(), length);
  }
  // The number need not exist in the configuration; an id for the absent container 2 is built the
  // same way.
  tag_FSA_CONTAINER Id(uint32_t n) {
    tag_FSA_CONTAINER id;
    CT_GetStandardID(m_Ctx, &id, n);
    return id;
  }

  FSAAPI_CONTEXT* m_Ctx = nullptr;
  // One record shared by all calls of Info, which overwrites it, so anything needed later must be
  // copied out first.
  std::unique_ptr<FSA_CONTAINER_INFO_EXTND> m_Info{new FSA_CONTAINER_INFO_EXTND};
};

TEST_F(CtrInfoTest, AWalkReturnsEveryContainerThenTheEnd) {
  std::vector<uint32_t> seen;
  ASSERT_EQ(Info(1, nullptr), FSA_STS_SUCCESS);
  seen.push_back(m_Info->container.internalId);
  // Bounds the walk: if it never ended, seen would hold 21 numbers and the final comparison would
  // fail instead of the test hanging.
  for (int guard = 0; guard < 20; ++guard) {
    // The copy is required, since Info fills m_Info with 0xAB before the query reads the id.
    tag_FSA_CONTAINER id = m_Info->container;
    FSA_STATUS s = Info(1, &id);
    if (s != FSA_STS_SUCCESS) {
      // Status 17 is the end of the walk, as opposed to 11 for a named container that does not
      // exist.
      EXPECT_EQ(s, FSA_STATUS(17));
      break;
    }
    seen.push_back(m_Info->container.internalId);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 3, 5, 6, 7, 9, 10}));
}

TEST_F(CtrInfoTest, ARaid5DescribesItsDiskMembers) {
  tag_FSA_CONTAINER id = Id(1);
  ASSERT_EQ(Info(0, &id), FSA_STS_SUCCESS);
  EXPECT_EQ(m_Info->containerType, 4u);
  EXPECT_EQ(m_Info->extendedContainerType, 4u);
  EXPECT_EQ(V(m_Info->capacity), 2000ull * 512);
  EXPECT_EQ(m_Info->chunkSize, 128u * 512);
  EXPECT_EQ(m_Info->memberCount, 3u);
  EXPECT_EQ(m_Info->membersAreDevices, 1u);
  EXPECT_EQ(m_Info->stateFlags, 0u);
  EXPECT_EQ(m_Info->parentContainer.internalId, 0xFFFFFFFFu);
  // Container 1 owns entries 4 to 6 on slices 0 to 2, hence target i. The first member starts at
  // block 128 * 4 = 512, which is byte 262144.
  for (uint32_t i = 0; i < 3; ++i) {
    FSA_STORAGE_DEVICE d;
    // The address is 12 raw bytes holding a device or a container id; membersAreDevices says
    // which, and here it is 1.
    std::memcpy(&d, m_Info->members[i].address, 12);
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.scsi.target, i);
    EXPECT_EQ(d.scsi.adapterSerialNumber, kSerial);
    EXPECT_EQ(V(m_Info->members[i].start), 128ull * (4 + i) * 512);
    EXPECT_EQ(V(m_Info->members[i].size), 1000ull * 512);
  }
  // The older record carries the same header and members.
  std::unique_ptr<FSA_CONTAINER_INFO> old(new FSA_CONTAINER_INFO);
  ASSERT_EQ(FsaGetContainerInfo(m_Ctx->handle, 0, &id, old.get(), sizeof *old), FSA_STS_SUCCESS);
  EXPECT_EQ(old->memberCount, 3u);
  EXPECT_EQ(V(old->members[2].start), V(m_Info->members[2].start));
  EXPECT_EQ(FsaGetContainerInfo(m_Ctx->handle, 0, &id, old.get(), 503), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(FsaGetContainerInfo(m_Ctx->handle, 0, &id, old.get(), 504), FSA_STS_BUFFER_TOO_SMALL);
}

TEST_F(CtrInfoTest, ASingleFlaggedVolumeIsAMirrorMissingItsSecondSide) {
  tag_FSA_CONTAINER id = Id(5);
  ASSERT_EQ(Info(0, &id), FSA_STS_SUCCESS);
  EXPECT_EQ(m_Info->containerType, 1u);
  EXPECT_EQ(m_Info->mirrorStatus, 5u);
  // The configuration lists one entry, but the mirror is reported with both sides. The second is a
  // placeholder of kind 1 on bus 0xFF that takes the size of the side present.
  ASSERT_EQ(m_Info->memberCount, 2u);
  FSA_STORAGE_DEVICE first, second;
  std::memcpy(&first, m_Info->members[0].address, 12);
  std::memcpy(&second, m_Info->members[1].address, 12);
  EXPECT_EQ(first.kind, 0u);
  EXPECT_EQ(second.kind, 1u);
  EXPECT_EQ(second.scsi.bus, 0xFF);
  EXPECT_EQ(V(m_Info->members[1].size), 1000ull * 512);
}

TEST_F(CtrInfoTest, StripesOfContainersTellTheirExtendedType) {
  tag_FSA_CONTAINER id = Id(6);
  ASSERT_EQ(Info(0, &id), FSA_STS_SUCCESS);
  // The configured type 3 is reported as container type 2; the extended type depends on the
  // members as well.
  EXPECT_EQ(m_Info->containerType, 2u);
  EXPECT_EQ(m_Info->extendedContainerType, 26u);
  EXPECT_EQ(m_Info->membersAreDevices, 0u);
  tag_FSA_CONTAINER member;
  std::memcpy(&member, m_Info->members[1].address, 12);
  EXPECT_EQ(member.internalId, 1u);
  id = Id(7);
  ASSERT_EQ(Info(0, &id), FSA_STS_SUCCESS);
  EXPECT_EQ(m_Info->extendedContainerType, 22u);
}

TEST_F(CtrInfoTest, MissingMembersAreSizedFromTheCapacity) {
  tag_FSA_CONTAINER id = Id(9);
  ASSERT_EQ(Info(0, &id), FSA_STS_SUCCESS);
  ASSERT_EQ(m_Info->memberCount, 5u);
  FSA_STORAGE_DEVICE missing;
  std::memcpy(&missing, m_Info->members[4].address, 12);
  EXPECT_EQ(missing.kind, 1u);
  // The capacity is shared by one member fewer than there are: 8388608 / 4 = 2097152 blocks, times
  // 512 gives 2^30 bytes.
  EXPECT_EQ(V(m_Info->members[4].size), 1ull << 30);
  // One member, none present: nothing to divide by.
  id = Id(10);
  ASSERT_EQ(Info(0, &id), FSA_STS_SUCCESS);
  ASSERT_EQ(m_Info->memberCount, 1u);
  EXPECT_EQ(V(m_Info->members[0].size), 0u);
}

TEST_F(CtrInfoTest, BadLengthsIdentifiersAndTheFileSystemQuery) {
  tag_FSA_CONTAINER id = Id(0);
  EXPECT_EQ(Info(0, &id, 523), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Info(0, &id, 524 + 28), FSA_STS_BUFFER_TOO_SMALL);  // three members need more
  // A null id is allowed only for starting a walk with next 1.
  EXPECT_EQ(Info(0, nullptr), FSA_STS_BAD_PARAMETER);
  tag_FSA_CONTAINER absent = Id(2);
  EXPECT_EQ(Info(0, &absent), FSA_STATUS(11));
  EXPECT_EQ(FsaGetContainerInfo2(reinterpret_cast<void*>(uintptr_t(0x7777)), 1, nullptr, m_Info.get(), 4108),
            FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaGetFileSystemData(m_Ctx->handle, &id, nullptr, nullptr), FSA_STS_NOT_AVAILABLE_ON_OS);
}

// Derives from CtEngineTest directly because its test boots a configuration of its own.
class PartitionInfoTest : public CtEngineTest {};

TEST_F(PartitionInfoTest, AWalkSkipsPartitionsOfOtherAdapters) {
  // The second partition has slice 0xFFFFFFFF, so it lies on no drive of this adapter, and its
  // container 1 is not listed either. The walk must pass from the first to the third.
  nlohmann::json table = {Part(1, 128, 0, 0), Part(2, 2000, 0xFFFFFFFF, 1), Part(3, 4000, 0, 2)};
  nlohmann::json containers = {{{"number", 0}, {"type", 4}, {"entries", {1}}},
                               {{"number", 2}, {"type", 4}, {"entries", {3}}}};
  Boot({{"table", table}, {"slices", {{{"drive", 0}}}}, {"containers", containers}});
  FSAAPI_CONTEXT* ctx = Open();
  ctx->generalInfo.devsPerBus = 16;
  FSA_PARTITION_INFO info;
  std::vector<uint64_t> starts;  // of the used partitions
  FSA_STATUS s = FsaGetFsaPartitionInfo(ctx->handle, 1, nullptr, &info);
  size_t free = 0;
  // The bound of 10 ends a runaway walk; s would then still be a success and fail the check for
  // 13.
  while (s == FSA_STS_SUCCESS && starts.size() + free < 10) {
    if (info.partitionType == 0) {
      EXPECT_EQ(info.owner.internalId, 0xFFFFFFFFu);
      ++free;
    } else {
      starts.push_back(V(info.partition.start));
    }
    // Copied out because info is also where the next call writes its result.
    FSA_PARTITION at = info.partition;
    s = FsaGetFsaPartitionInfo(ctx->handle, 1, &at, &info);
  }
  EXPECT_EQ(s, FSA_STATUS(13));
  EXPECT_EQ(starts, (std::vector<uint64_t>{128ull * 512, 4000ull * 512}));
  EXPECT_EQ(free, 2u);  // the space after each

  // A named partition, and a device's first one by start 0.
  FSA_PARTITION at;
  // Zeroing selects the device at bus 0, target 0, so that start and size are all that is left to
  // fill in.
  std::memset(&at, 0, sizeof at);
  at.start = 4000ull * 512;
  at.size = 1000ull * 512;
  ASSERT_EQ(FsaGetFsaPartitionInfo(ctx->handle, 0, &at, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.partitionType, 1u);  // configured
  EXPECT_EQ(info.ownerType, 4u);
  EXPECT_EQ(info.owner.internalId, 2u);
  EXPECT_EQ(info.owner.adapterSerialNumber, kSerial);
  at.start = 0;
  ASSERT_EQ(FsaGetFsaPartitionInfo(ctx->handle, 1, &at, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(V(info.partition.start), 128ull * 512);
  // No partition starts at byte 999. A named partition that is not found gives the same 13 as the
  // end of a walk.
  at.start = 999;
  EXPECT_EQ(FsaGetFsaPartitionInfo(ctx->handle, 0, &at, &info), FSA_STATUS(13));
  EXPECT_EQ(FsaGetFsaPartitionInfo(ctx->handle, 0, nullptr, &info), FSA_STS_BAD_PARAMETER);
}

}  // namespace
