// Controller logs and diagnostics of a simulated controller through the
// API: the drive error table, the dead-drive and PPI clears, the online
// diagnostic and the NVRAM event log with its size checks.
#include <cstring>
#include <vector>

#include "fsa/settings.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

// Each test boots a simulated controller whose log contents come from its settings, calls the API
// on an opened handle, and checks both the returned data and, through Sent and SentFib, which
// commands went out.
class LogsTest : public SvcOpenTest {
 protected:
  // The default options2 value 0x10 is enough for the drive error table and the event log. Tests
  // of the online diagnostic pass 0x11, and passing 0 makes the log calls answer
  // FSA_STS_NOT_SUPPORTED.
  void* OpenWithLogs(const json& logs, uint32_t options2 = 0x10) {
    Boot({{"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"options2", options2}}}, {"settings", {{"logs", logs}}}});
    return Open();
  }
};

TEST_F(LogsTest, DriveErrorTableFillsAtMostTheCapacity) {
  void* h = OpenWithLogs({{"drive_errors", 8}});
  // Room for six 12-byte entries while count announces five. The 0xEE fill shows whether anything
  // is written from byte 60 on.
  std::vector<uint8_t> entries(12 * 6, 0xEE);
  uint32_t count = 5;
  ASSERT_EQ(FsaGetDriveErrorTable(h, &count, entries.data()), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 5u);
  uint32_t w;
  // The second word of the fifth entry, at offset 12 * 4 + 4 = 52, which proves that the last
  // entry allowed by the capacity was filled.
  std::memcpy(&w, entries.data() + 12 * 4 + 4, 4);
  EXPECT_EQ(w, 13u);
  EXPECT_EQ(entries[60], 0xEE);  // 60 bytes, no more
  count = 5;
  // Without a buffer the call reports how many entries the controller has, 8, and the 5 passed in
  // does not limit it.
  ASSERT_EQ(FsaGetDriveErrorTable(h, &count, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(FsaGetDriveErrorTable(h, nullptr, entries.data()), FSA_STS_BAD_PARAMETER);

  uint32_t size = 1;
  ASSERT_EQ(FsaGetDriveErrorTableSize(h, &size), FSA_STS_SUCCESS);
  // Eight entries of 12 bytes make 96, and the table takes 12 bytes more. Its word at offset 4
  // holds the entry count.
  EXPECT_EQ(size, 108u);
  std::vector<uint8_t> table(size, 0);
  ASSERT_EQ(FsaGetDriveErrorTable2(h, size, table.data()), FSA_STS_SUCCESS);
  std::memcpy(&w, table.data() + 4, 4);
  EXPECT_EQ(w, 8u);
  // The size is checked before the handle: with a null handle, size 0 gives the parameter error
  // and size 4 gets as far as the handle error.
  EXPECT_EQ(FsaGetDriveErrorTable2(nullptr, 0, table.data()), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaGetDriveErrorTable2(nullptr, 4, table.data()), FSA_STS_INVALID_HANDLE);

  ASSERT_EQ(FsaClearDriveErrorTable(h), FSA_STS_SUCCESS);
  count = 5;
  ASSERT_EQ(FsaGetDriveErrorTable(h, &count, entries.data()), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(LogsTest, LogsNeedTheOptionAndTheDeadDriveLogIsNotReadable) {
  void* h = OpenWithLogs({{"drive_errors", 2}}, 0);
  uint32_t count = 1;
  EXPECT_EQ(FsaGetDriveErrorTable(h, &count, nullptr), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(FsaClearDeadDriveLog(h), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(FsaResetNvramEventLog(h), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(FsaOnlineControllerDiagnostic(h), FSA_STS_NOT_SUPPORTED);
  // The refusals come from the options alone, before this clear command is sent.
  EXPECT_EQ(Sent(2, 21), 0u);
  EXPECT_EQ(FsaGetDeadDriveLog(h, nullptr, nullptr), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(FsaGetDeadDriveLog(nullptr, nullptr, nullptr), FSA_STS_INVALID_HANDLE);
  // Clearing the PPI table does not depend on the option: it succeeds while options2 is still 0.
  ASSERT_EQ(FsaClearPPITable(h), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(202), 1u);
  // The options are read from the context at each call, so changing them here turns the refused
  // calls into accepted ones on the same open handle.
  UtilGetContextFromHandle(h)->generalInfo.supportedOptions2 = 0x11;
  ASSERT_EQ(FsaClearDeadDriveLog(h), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(5, 21), 1u);
  EXPECT_EQ(FsaOnlineControllerDiagnostic(h), FSA_STS_SUCCESS);
  EXPECT_EQ(SentFib(800), 1u);
}

TEST_F(LogsTest, FailingDiagnosticGivesAGeneralFailure) {
  void* h = OpenWithLogs({{"diagnostic", 3}}, 0x11);
  EXPECT_EQ(FsaOnlineControllerDiagnostic(h), FSA_STS_GENERAL_FAILURE);
  // The option is on for this controller, so the refusal here comes from the handle's access mode.
  void* ro = Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaOnlineControllerDiagnostic(ro), FSA_STS_NEED_READ_WRITE);
}

TEST_F(LogsTest, EventLogEntriesBecomeEventRecords) {
  json log = {{"entries", json::array({{{"time", 1234}, {"aif", {3}}}, {{"time", 99}, {"aif", {3}}}})}};
  void* h = OpenWithLogs({{"event_log", log}});
  // The result is a 4-byte head with the entry count in its first byte, then records of 332 bytes.
  // Two entries need exactly 4 + 2 * 332 = 668 bytes.
  std::vector<uint8_t> result(332 * 2 + 4, 0xEE);
  ASSERT_EQ(FsaGetNvramEventLog(h, result.data(), uint32_t(result.size())), FSA_STS_SUCCESS);
  EXPECT_EQ(result[0], 2);
  uint32_t w;
  std::memcpy(&w, result.data() + 4, 4);
  EXPECT_EQ(w, 1234u);
  // The second record starts at 4 + 332 = 336 with its time. The event type follows at 340.
  std::memcpy(&w, result.data() + 332 + 4, 4);
  EXPECT_EQ(w, 99u);
  std::memcpy(&w, result.data() + 332 + 8, 4);
  EXPECT_EQ(w, uint32_t(FSA_EM_CONFIG_CHANGE));
  EXPECT_EQ(Sent(84), 1u);  // the transfer is closed

  // The second entry's record would end past a buffer that passes the
  // piece check.
  EXPECT_EQ(FsaGetNvramEventLog(h, result.data(), 665), FSA_STS_BUFFER_TOO_SMALL);

  // Reset works on a read-only handle; an empty log then has no entries.
  void* ro = Open(FSA_ACC_READ_ONLY);
  ASSERT_EQ(FsaResetNvramEventLog(ro), FSA_STS_SUCCESS);
  // With no entries there is no record to fit, so even a one-byte buffer is accepted.
  ASSERT_EQ(FsaGetNvramEventLog(h, result.data(), 1), FSA_STS_SUCCESS);
  EXPECT_EQ(result[0], 0);
}

// The needed buffer depends on the log's length, not on its single entry: 500 bytes need more than
// 2 * 332 = 664, and 4096 need more than 10 * 332 = 3320. A length above 4096 gives 37 however
// large the buffer is.
TEST_F(LogsTest, EventLogSizeChecks) {
  struct Case {
    uint32_t length, size;
    FSA_STATUS result;
  } cases[] = {
      {500, 664, FSA_STS_BUFFER_TOO_SMALL}, {500, 665, FSA_STS_SUCCESS},   {4096, 3320, FSA_STS_BUFFER_TOO_SMALL},
      {4096, 3321, FSA_STS_SUCCESS},        {4097, 10000, FSA_STATUS(37)}, {10000, 100000, FSA_STATUS(37)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    json log = {{"entries", json::array({{{"time", 7}, {"aif", {3}}}})}, {"length", c.length}};
    void* h = OpenWithLogs({{"event_log", log}});
    std::vector<uint8_t> result(c.size, 0);
    EXPECT_EQ(FsaGetNvramEventLog(h, result.data(), c.size), c.result);
    EXPECT_EQ(Sent(84), 1u);  // closed on every path
    // The next round boots another controller, so the handle is closed now and dropped from the
    // list rather than left there stale.
    FsaCloseAdapter(h);
    m_Handles.clear();
  }
}

TEST_F(LogsTest, EventLogCountBeyondTheDataIsRefused) {
  json log = {{"entries", json::array({{{"time", 7}, {"aif", {3}}}})}, {"count", 200}};
  void* h = OpenWithLogs({{"event_log", log}});
  // Large enough for all 200 claimed records, so the refusal comes from the count running past the
  // log data and not from the caller's buffer.
  std::vector<uint8_t> result(332 * 200 + 4, 0);
  EXPECT_EQ(FsaGetNvramEventLog(h, result.data(), uint32_t(result.size())), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(FsaGetNvramEventLog(h, nullptr, 100), FSA_STS_BAD_PARAMETER);
}

}  // namespace
