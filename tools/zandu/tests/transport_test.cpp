// The request layer against the simulated controller: retries, reply and
// status rules, SCSI classification and command forms, as the driver saw them.
#include <cstdlib>
#include <cstring>

#include "zandu_fixture.h"

namespace zandutest {
namespace {

// Each test boots a simulated controller through Transport::Open, which also sets it up and
// empties the ioctl log. The test then issues one or more requests and checks both the return code
// and the raw MPTCOMMAND records that reached the driver. Faults handed to Open or injected later
// shape the replies, so the tests can count retries. The Classify cases need no controller and
// feed hand-built replies straight to MptScsiStatus. The constant below is where the request frame
// starts inside the ioctl block, and Frame adds it to reach frame bytes.
constexpr size_t kFrame = offsetof(mpt_ioctl_command, MF);

class Transport : public ZanduTest {
 protected:
  // The controller is released before the base class takes down its own part, so the order of
  // these calls matters.
  void TearDown() override {
    FreeControllerInfo(m_Ctl);
    m_Ctl = nullptr;
    ZanduTest::TearDown();
  }
  // Boots one controller (with these faults) and sets it up.
  void Open(json faults = json::array(), json targets = json()) {
    // By default disks 0 and 1 are members of volume 0, disk 2 stands alone and disk 4 is not
    // ready. A caller that passes its own targets gets no volume at all.
    json c = {{"ioc", 0},
              {"device_id", "0x0030"},
              {"targets", targets.is_null() ? json::array({{{"id", 0}, {"serial", "DISK0"}},
                                                           {{"id", 1}, {"serial", "DISK1"}},
                                                           {{"id", 2}, {"serial", "DISK2"}},
                                                           {{"id", 4}, {"not_ready", true}}})
                                            : targets},
              {"volumes", targets.is_null() ? json::array({{{"id", 0}, {"members", {0, 1}}}}) : json::array()},
              {"faults", faults}};
    ASSERT_TRUE(m_Sim.Boot(Scenario(json::array({c}))));
    ASSERT_EQ(OpenController(0, &m_Ctl), 1);
    ASSERT_EQ(MptSetupIoc(m_Ctl), 1);
    // The tests count records from zero, so whatever was logged during open and setup has to go
    // first.
    m_Sim.System().clear_ioctl_log();
  }
  std::vector<sim::IoctlRecord> Commands() {
    std::vector<sim::IoctlRecord> r;
    for (auto& rec : m_Sim.System().ioctl_log())
      if (rec.code == MPTCOMMAND) r.push_back(rec);
    return r;
  }
  // The pointer reaches into the record's own request bytes, so callers keep the vector from
  // Commands in a local while they use it.
  static const uint8_t* Frame(const sim::IoctlRecord& r) { return r.request.data() + kFrame; }
  // The page is checked only on success, against the device_id that Open configured. The caller
  // owns the returned page, and freeing it is a no-op if it stayed null.
  int ReadIoc0() {
    uint8_t* page = nullptr;
    uint32_t bytes = 0;
    int ok = MptConfigReadPage(m_Ctl, MPI_CONFIG_ACTION_PAGE_READ_CURRENT, 1, 0, 0, &page, &bytes);
    if (ok) {
      EXPECT_EQ(mpt_get16(page, 14), 0x0030);
    }
    std::free(page);
    return ok;
  }
  ControllerInfo* m_Ctl = nullptr;
};

TEST_F(Transport, RequestRecordCarriesTheFrameAndBuffers) {
  Open();
  ASSERT_EQ(ReadIoc0(), 1);
  auto log = Commands();
  ASSERT_EQ(log.size(), 2u);  // header, then read
  for (auto& r : log) {
    auto* cmd = reinterpret_cast<const mpt_ioctl_command*>(r.request.data());
    EXPECT_EQ(r.request.size(), MPT_COMMAND_BLOCK_BYTES);
    EXPECT_EQ(cmd->hdr.iocnum, 0u);
    EXPECT_EQ(cmd->hdr.maxDataSize, int(MPT_COMMAND_BLOCK_BYTES));
    EXPECT_EQ(cmd->timeout, 10);
    EXPECT_EQ(cmd->maxReplyBytes, 128);
    EXPECT_EQ(cmd->maxSenseBytes, 64);
    // The driver counts this offset in 32-bit words, so 7 puts the scatter-gather element 28 bytes
    // into the frame.
    EXPECT_EQ(cmd->dataSgeOffset, 7);
    EXPECT_EQ(Frame(r)[MPI_FRAME_FUNCTION], MPI_FUNCTION_CONFIG);
    EXPECT_EQ(mpt_get32(Frame(r), 8), 0x0111BEEFu);
  }
  EXPECT_EQ(Frame(log[0])[0], MPI_CONFIG_ACTION_PAGE_HEADER);
  EXPECT_EQ(Frame(log[1])[0], MPI_CONFIG_ACTION_PAGE_READ_CURRENT);
  auto* read = reinterpret_cast<const mpt_ioctl_command*>(log[1].request.data());
  // A read moves data one way only: the 28 bytes of this page come in and nothing goes out.
  EXPECT_EQ(read->dataInSize, 28);
  EXPECT_EQ(read->dataOutSize, 0);
}

// An ioctl that fails once is tried again; two failures fail the request.
TEST_F(Transport, IoctlRetriedOnce) {
  Open();
  sim::IoctlFault f;
  f.node = "/dev/mptctl";
  f.code = MPTCOMMAND;
  f.err = EIO;
  int id = m_Sim.System().inject_ioctl_fault(f);
  EXPECT_EQ(ReadIoc0(), 1);
  auto log = Commands();
  // The three records are the failed header request, its repeat, and the page read that follows.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].result, -1);
  EXPECT_EQ(log[1].result, 0);
  m_Sim.System().remove_ioctl_fault(id);

  // Commands returns the whole log, so the first half's records must be cleared before counting
  // again.
  m_Sim.System().clear_ioctl_log();
  f.persistent = true;
  m_Sim.System().inject_ioctl_fault(f);
  EXPECT_EQ(ReadIoc0(), 0);
  log = Commands();
  // Both records are header attempts. The page read is not sent once the header has failed.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].result, -1);
  EXPECT_EQ(log[1].result, -1);
}

// No reply frame from the driver counts as success with status 0.
TEST_F(Transport, UntouchedReplyIsSuccess) {
  Open(json::array({{{"do", "no_reply"}, {"function", "raid_action"}, {"times", 0}}}));
  EXPECT_EQ(MptRaidAction(m_Ctl, MPI_RAID_ACTION_INDICATOR_STRUCT, 0, 0, 7, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(MptReplyIocStatus(m_Ctl), 0);
  auto log = Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].reply_bytes, 0u);
}

// The fault is the only one given to Open, and which selects the call that has to meet it.
struct StatusCase {
  const char* name;
  json fault;
  int expect;  // 1 success, 0 failure
  int which;   // 0 config read, 1 RAID action, 2 INQUIRY, 3 FORMAT UNIT
};

// Transport is already a test fixture, so only the parameter interface is added. The table can
// then reuse Open and ReadIoc0.
class StatusRules : public Transport, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusRules, PerFunction) {
  Open(json::array({GetParam().fault}));
  // The start value is none of the expected results, so a row whose which matches no case fails
  // the comparison.
  int r = -9;
  uint8_t buf[52];
  switch (GetParam().which) {
    case 0: r = ReadIoc0(); break;
    case 1: r = MptRaidAction(m_Ctl, MPI_RAID_ACTION_INDICATOR_STRUCT, 0, 0, 0, 0, nullptr, 0, 0); break;
    case 2: r = MptScsiInquiry(m_Ctl, ZANDU_KIND_SCSI, 2, 0, buf, sizeof buf, 1); break;
    case 3: r = MptScsiFormatUnit(m_Ctl, 2, 0, 1); break;
  }
  EXPECT_EQ(r, GetParam().expect);
}

// The same status is judged differently by function. 0x8000 passes for a config read and a RAID
// action but fails a SCSI request, and 0x0045 passes for INQUIRY but fails FORMAT UNIT.
// ConfigInvalidPage limits its fault to action 1, the page read, so the header request before it
// still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusRules,
    ::testing::Values(
        StatusCase{"ConfigLogInfoIsSuccess",
                   {{"do", "ioc_status"}, {"page", "ioc0"}, {"ioc_status", "0x8000"}, {"times", 0}},
                   1,
                   0},
        StatusCase{"ConfigInvalidPage",
                   {{"do", "ioc_status"}, {"page", "ioc0"}, {"action", 1}, {"ioc_status", "0x0022"}},
                   0,
                   0},
        StatusCase{
            "ActionInProgress", {{"do", "action_status"}, {"function", "raid_action"}, {"action_status", 3}}, 1, 1},
        StatusCase{"ActionFailure", {{"do", "action_status"}, {"function", "raid_action"}, {"action_status", 2}}, 0, 1},
        StatusCase{
            "ActionLogInfo", {{"do", "ioc_status"}, {"function", "raid_action"}, {"ioc_status", "0x8000"}}, 1, 1},
        StatusCase{
            "ScsiLogInfoIsFailure", {{"do", "ioc_status"}, {"function", "scsi_io"}, {"ioc_status", "0x8000"}}, 0, 2},
        StatusCase{"InquiryUnderrun", {{"do", "ioc_status"}, {"function", "scsi_io"}, {"ioc_status", "0x0045"}}, 1, 2},
        StatusCase{"InquiryRecovered", {{"do", "ioc_status"}, {"function", "scsi_io"}, {"ioc_status", "0x0040"}}, 1, 2},
        StatusCase{"FormatUnderrun", {{"do", "ioc_status"}, {"function", "scsi_io"}, {"ioc_status", "0x0045"}}, 0, 3},
        StatusCase{"FormatOk", {{"do", "ioc_status"}, {"function", "scsi_io"}, {"ioc_status", 0}}, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit attention repeats the whole command once.
TEST_F(Transport, UnitAttentionRepeatsOnce) {
  // Without a times entry the fault strikes once, so the second INQUIRY returns real data.
  Open(json::array({{{"do", "unit_attention"}, {"function", "scsi_io"}, {"opcode", "0x12"}}}));
  uint8_t buf[52];
  EXPECT_EQ(MptScsiInquiry(m_Ctl, ZANDU_KIND_SCSI, 2, 0, buf, sizeof buf, 1), 1);
  EXPECT_EQ(Commands().size(), 2u);
  // The simulated disk's serial starts at byte 36 of the INQUIRY data, which shows that the right
  // disk answered.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 36, 5), "DISK2");
}

TEST_F(Transport, UnitAttentionTwiceFails) {
  // With times 0 the fault also hits the repeat. The result is then 0, and no third command is
  // sent.
  Open(json::array({{{"do", "unit_attention"}, {"function", "scsi_io"}, {"times", 0}}}));
  uint8_t buf[52];
  EXPECT_EQ(MptScsiInquiry(m_Ctl, ZANDU_KIND_SCSI, 2, 0, buf, sizeof buf, 1), 0);
  EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(Transport, NotThereAndNotReady) {
  Open();
  uint8_t buf[52];
  uint32_t blocks = 0, size = 0;
  EXPECT_EQ(MptScsiInquiry(m_Ctl, ZANDU_KIND_SCSI, 9, 0, buf, sizeof buf, 1), -2);
  // Disk 1 exists but belongs to volume 0, so ordinary SCSI addressing gives the same -2 as the
  // absent target 9.
  EXPECT_EQ(MptScsiInquiry(m_Ctl, ZANDU_KIND_SCSI, 1, 0, buf, sizeof buf, 1),
            -2);  // a hidden member
  EXPECT_EQ(MptScsiReadCapacity(m_Ctl, ZANDU_KIND_SCSI, 4, 0, &blocks, &size, 1), -3);
  EXPECT_EQ(MptScsiInquiry(m_Ctl, ZANDU_KIND_SAS, 1, 0, buf, sizeof buf, 1),
            1);  // pass-through to disk 1
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 36, 5), "DISK1");
  auto log = Commands();
  EXPECT_EQ(Frame(log.back())[MPI_FRAME_FUNCTION], MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH);
  // The first frame byte carries the number of the disk that was asked for.
  EXPECT_EQ(Frame(log.back())[0], 1);
}

struct RwCase {
  uint32_t lba, count;
  uint8_t opcode;
};

class ReadForm : public Transport, public ::testing::WithParamInterface<RwCase> {};

TEST_P(ReadForm, ShortFormUpTo0x1FFFFFAnd256Blocks) {
  // 4194304 blocks is 0x400000, so the row that reads at 0x200000 stays within the disk.
  json targets = json::array({{{"id", 2}, {"blocks", 4194304}}});
  Open(json::array(), targets);
  const RwCase& c = GetParam();
  std::vector<uint8_t> buf(size_t(c.count) * 512);
  EXPECT_EQ(MptScsiReadWrite(m_Ctl, ZANDU_KIND_SCSI, 0, 2, 0, c.lba, c.count, buf.data(), uint32_t(buf.size()), 1), 1);
  auto log = Commands();
  ASSERT_EQ(log.size(), 1u);
  const uint8_t* f = Frame(log[0]);
  EXPECT_EQ(f[MPI_SCSIIO_CDB], c.opcode);
  EXPECT_EQ(f[MPI_SCSIIO_CDB_LENGTH], c.opcode == 0x08 ? 6 : 10);
  EXPECT_EQ(mpt_get32(f, MPI_SCSIIO_CONTROL), 0x02000500u);
  EXPECT_EQ(mpt_get32(f, MPI_SCSIIO_DATA_LENGTH), buf.size());
  if (c.opcode == 0x08) {
    // The six-byte form has one byte for the count. 256 wraps to 0 there, which READ(6) defines as
    // 256 blocks.
    EXPECT_EQ(f[MPI_SCSIIO_CDB + 4], uint8_t(c.count));
  }
}

// The rows sit on both sides of each limit. 0x1FFFFF is the highest address that fits in the 21
// bits of READ(6), and 0x200000 needs READ(10). A count of 256 still fits the short form, while
// 257 does not.
INSTANTIATE_TEST_SUITE_P(Table, ReadForm,
                         ::testing::Values(RwCase{0, 300, 0x28}, RwCase{0x1FFFFF, 1, 0x08}, RwCase{0x200000, 1, 0x28},
                                           RwCase{0, 256, 0x08}, RwCase{0, 257, 0x28}, RwCase{7, 1, 0x08}));

TEST_F(Transport, WriteThenReadThroughPassThrough) {
  Open();
  uint8_t out[512], in[512];
  for (int i = 0; i < 512; ++i) out[i] = uint8_t(i * 7);
  // The third argument picks the direction, 1 to write and 0 to read. Disk 1 is a volume member,
  // so the pass-through kind is used to reach it.
  EXPECT_EQ(MptScsiReadWrite(m_Ctl, ZANDU_KIND_SAS, 1, 1, 0, 0, 1, out, 512, 1), 1);
  EXPECT_EQ(MptScsiReadWrite(m_Ctl, ZANDU_KIND_SAS, 0, 1, 0, 0, 1, in, 512, 1), 1);
  EXPECT_EQ(std::memcmp(in, out, 512), 0);
  auto log = Commands();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Frame(log[0])[MPI_SCSIIO_CDB], 0x0A);
  EXPECT_EQ(mpt_get32(Frame(log[0]), MPI_SCSIIO_CONTROL), 0x00000500u);
  auto* w = reinterpret_cast<const mpt_ioctl_command*>(log[0].request.data());
  EXPECT_EQ(w->dataOutSize, 512);
  EXPECT_EQ(w->dataInSize, 0);
}

// Classification of a SCSI reply, on crafted replies.
struct ClassCase {
  const char* name;
  int request_class;
  uint16_t ioc_status;
  uint8_t scsi_status, scsi_state, sense_key;
  uint32_t response_info;
  int expect;
};

// No fixture is needed, because the classifier works on the reply and sense buffers alone.
class Classify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classify, Result) {
  const ClassCase& c = GetParam();
  // Everything not set below stays zero, so each row shows the effect of its own fields.
  uint8_t reply[128] = {}, sense[64] = {};
  mpt_put16(reply, 14, c.ioc_status);
  reply[12] = c.scsi_status;
  reply[13] = c.scsi_state;
  mpt_put32(reply, 28, c.response_info);
  sense[2] = c.sense_key;
  EXPECT_EQ(MptScsiStatus(c.request_class, reply, sense), c.expect);
}

// Results are 1 for success, 0 for failure, -2 for not there, -3 for not ready, and -1 for
// conditions such as busy or unit attention. The status is compared whole: 0x43 gives -2, but
// 0x8043 gives 0. Sense data counts only with SCSI status 2, so sense key 2 gives -3 there but 0
// with status 8.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        ClassCase{"Success", 18, 0, 0, 0, 0, 0, 1}, ClassCase{"NotThere", 18, 0x43, 0, 0, 0, 0, -2},
        ClassCase{"Busy", 18, 0x02, 0, 0, 0, 0, -1}, ClassCase{"DataError", 18, 0x46, 0, 0, 0, 0, -1},
        ClassCase{"ProtocolError", 18, 0x47, 0, 0, 0, 0, -1}, ClassCase{"InvalidTarget", 18, 0x42, 0, 0, 0, 0, 0},
        ClassCase{"NotThereWithLogInfo", 18, 0x8043, 0, 0, 0, 0, 0}, ClassCase{"Terminated", 18, 0, 0, 0x08, 0, 0, -1},
        ClassCase{"AutosenseFailed", 18, 0, 0, 0x02, 0, 0, -1},
        ClassCase{"SenseWithoutCheckCondition", 18, 0, 0x08, 0x01, 2, 0, 0},
        ClassCase{"RecoveredSense", 18, 0, 2, 0x01, 1, 0, 1}, ClassCase{"NotReady", 18, 0, 2, 0x01, 2, 0, -3},
        ClassCase{"MediumError", 18, 0, 2, 0x01, 3, 0, -1}, ClassCase{"HardwareError", 18, 0, 2, 0x01, 4, 0, -1},
        ClassCase{"UnitAttention", 18, 0, 2, 0x01, 6, 0, -1}, ClassCase{"Aborted", 18, 0, 2, 0x01, 0x0B, 0, -1},
        ClassCase{"IllegalRequest", 18, 0, 2, 0x01, 5, 0, 0}, ClassCase{"ResponseOk", 4, 0, 0, 0x10, 0, 0, 1},
        ClassCase{"ResponseRetry", 4, 0, 0, 0x10, 0, 0x01000000, -1},
        ClassCase{"ResponseRetry3", 4, 0, 0, 0x10, 0, 0x03000000, -1},
        ClassCase{"ResponseOther", 4, 0, 0, 0x10, 0, 0x02000000, 0},
        ClassCase{"UnderrunNoData", 4, 0x45, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

using TransportDeath = Transport;

// EXPECT_DEATH runs its statement in a child process, so the controller here is still usable for
// the next check. The patterns match the text of the failed condition with its macros expanded, so
// rewording a condition or its constants breaks this test. 0x13 is the first action past the
// allowed 0x12.
TEST_F(TransportDeath, ActionOutsideItsSetStops) {
  Open();
  uint8_t* page = nullptr;
  EXPECT_DEATH(MptConfigReadPage(m_Ctl, MPI_CONFIG_ACTION_PAGE_WRITE_NVRAM, 1, 0, 0, &page, nullptr),
               "Action == \\(0x01\\) \\|\\| Action == \\(0x05\\) \\|\\| Action "
               "== \\(0x06\\)");
  EXPECT_DEATH(MptRaidAction(m_Ctl, 0x13, 0, 0, 0, 0, nullptr, 0, 0), "Action <= \\(0x12\\)");
  EXPECT_DEATH(MptSetupIoc(nullptr), "PtrControllerInfo != \\(\\(void \\*\\)0\\)");
}

}  // namespace
}  // namespace zandutest
