// Container queries, soft errors and the configuration commit against the
// simulated controller.
#include "fsa/ct_queries.h"
#include "ct_test_util.h"

namespace {

using nlohmann::json;

struct CtqDisk {
  int bus, target, lun, bit0, bit1;
};
// The callback is given the caller's pointer back as user, here the vector being filled. It must
// not be null once a disk is reported; the test that passes nullptr expects a refusal before that.
void CtqCollect(int bus, int target, int lun, int bit0, int bit1, void* user) {
  static_cast<std::vector<CtqDisk>*>(user)->push_back(CtqDisk{bus, target, lun, bit0, bit1});
}

class CtQueries : public CtEngineTest {
 protected:
  // The option bit is set by hand in the opened context, so one scenario serves both the supported
  // and the refused case. The log is cleared last, which leaves only the requests of the calls
  // under test to be counted.
  FSAAPI_CONTEXT* OpenSoft(uint32_t disks, bool supported = true) {
    Boot(json{{"soft_errors", {{"state", 1}, {"disks", disks}}}});
    FSAAPI_CONTEXT* ctx = Open();
    if (supported) ctx->generalInfo.supportedOptions |= 0x100;
    Model()->clear_fib_log();
    return ctx;
  }
  size_t SoftErrorRequests() {
    size_t n = 0;
    for (const simfsa::FibRecord& r : Model()->fib_log()) n += r.vm == 3 && r.subcommand == 85;
    return n;
  }
};

TEST_F(CtQueries, SoftErrorDisksComeInPagesOf28) {
  FSAAPI_CONTEXT* ctx = OpenSoft(30);
  std::vector<CtqDisk> disks;
  EXPECT_EQ(FsaShowSoftErrorDisks(ctx->handle, CtqCollect, &disks), 1);
  ASSERT_EQ(disks.size(), 30u);        // 28, then the 2 after the last index returned
  EXPECT_EQ(SoftErrorRequests(), 3u);  // the total, then two pages
  // Sixteen targets make a bus here: index 17 is bus 1 target 1, and index 29 is target 13.
  EXPECT_EQ(disks[17].bus, 1);
  EXPECT_EQ(disks[17].target, 1);
  EXPECT_EQ(disks[3].bit0, 1);
  EXPECT_EQ(disks[3].bit1, 2);
  EXPECT_EQ(disks[29].target, 13);

  int state = -1;
  EXPECT_EQ(FsaShowSoftError(ctx->handle, &state), 1);
  EXPECT_EQ(state, 1);
  // State 3 is refused with 92, while 1 is the answer for success. The later read shows 2, the
  // accepted state.
  EXPECT_EQ(FsaSetSoftErrorState(ctx->handle, 3), 92);
  EXPECT_EQ(FsaSetSoftErrorState(ctx->handle, 2), 1);
  EXPECT_EQ(FsaShowSoftError(ctx->handle, &state), 1);
  EXPECT_EQ(state, 2);
}

TEST_F(CtQueries, SoftErrorsNeedTheirOption) {
  FSAAPI_CONTEXT* ctx = OpenSoft(3, false);
  int state = 0;
  EXPECT_EQ(FsaShowSoftError(ctx->handle, &state), 599);
  EXPECT_EQ(FsaSetSoftErrorState(ctx->handle, 1), 599);
  EXPECT_EQ(FsaShowSoftErrorDisks(ctx->handle, CtqCollect, nullptr), 599);
  // The refusal comes from the context's option bits alone, before any request goes out.
  EXPECT_TRUE(Model()->fib_log().empty());
}

// The SCSI method and the OEM id are the first reply parameter, which the
// transport gives back through the status word; the word after it is not theirs.
TEST_F(CtQueries, TheScsiMethodAndTheOemIdAreTheStatusWord) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  for (const uint32_t sub : {64u, 193u}) {
    simfsa::Script s;
    s.command = 500;
    s.vm = 2;
    s.subcommand = sub;
    s.status = sub == 64 ? 3 : 7;
    s.payload.assign(16, 0);
    // A decoy in the word after the status: a read one word too far would give 5 instead of 3 or
    // 7.
    s.payload[12] = 5;
    Model()->add_script(s);
  }
  EXPECT_EQ(CT_GetScsiMethod(ctx), 3u);
  uint32_t id = 0;
  CT_GetOemId(ctx, &id);
  EXPECT_EQ(id, 7u);
}

TEST_F(CtQueries, PartitionSizeAndCommit) {
  Boot();
  FSAAPI_CONTEXT* ctx = Open();
  // The expected size below depends on this chunk limit.
  ctx->generalInfo.maxChunk = 65536;
  tag_FSA_CONTAINER c{5, 0, kSerial};
  unsigned long long size = 0;
  EXPECT_EQ(FsaGetPartitionSize(ctx->handle, &size, &c, 4, 0, 3, 1000000000ull), 1);
  // Half of 1000000000 is 500000000, or 7629.39 chunks of 65536; rounded up, 7630 * 65536 =
  // 500039680.
  EXPECT_EQ(size, 500039680ull);
  EXPECT_EQ(FsaGetPartitionSize(ctx->handle, &size, &c, 4, 0, 1, 1000000000ull), 497);
  EXPECT_EQ(FsaGetPartitionSize(ctx->handle, nullptr, &c, 4, 0, 3, 1), 7);
  int most = 0;
  EXPECT_EQ(FsaFindMaxNumberOfPartitionsPerDisk(ctx->handle, &most), 1);
  EXPECT_EQ(FsaFindNumberOfCtrPartitionsonDisk(ctx->handle, nullptr, &most), 7);
  Model()->clear_fib_log();
  EXPECT_EQ(FsaCommitDriveConfiguration(ctx->handle), 1);
  // The commit is exactly one request, with nothing read before or after it.
  EXPECT_EQ(Subs(), (std::vector<uint32_t>{152}));
  // A pointer that no open returned is answered with status 9, not an exception.
  EXPECT_EQ(FsaCommitDriveConfiguration(reinterpret_cast<void*>(0x55)), 9);
}

}  // namespace
