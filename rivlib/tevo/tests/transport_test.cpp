// Requests travel to the simulated controller byte for byte and come back as a Ret.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <vector>

#include "commands/WkrArrayCommands.h"
#include "commands/WkrDeviceData.h"
#include "hwio/hwio.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "tevo_fixture.h"

using nlohmann::json;
using namespace tevo;

namespace {

// Describes one controller whose device node starts in the given state. With a null openErrno the
// key is left out altogether, so no open error is requested.
json tevoNodeScenario(const char* state, const char* openErrno = nullptr) {
  json c = {{"driver", "TVRA"}, {"host", 2}, {"major", 240}, {"node", state}, {"disks", {{{"path", "0001"}}}}};
  if (openErrno) c["open_errno"] = openErrno;
  return {{"controllers", {c}}};
}

uint32_t tevoDataLen(const simtevo::TevoRequest& r) { return le32(r.block.data() + kReqDataLength); }

}  // namespace

class TevoTransport : public TevoSim {};

TEST_F(TevoTransport, MissingNodeIsMadeWithMode0600AndTheRecordsNumbers) {
  start(tevoNodeScenario("missing"));
  // Discovery alone does not create the node; it appears once a command is sent.
  EXPECT_FALSE(sys->node("/dev/TVRA-0"));
  WkrInquiry q(0, tevoPath({0, 1}), 36, 0);
  EXPECT_TRUE(q.isCommandOK());
  auto node = sys->node("/dev/TVRA-0");
  ASSERT_TRUE(node);
  EXPECT_EQ(major(node->rdev), 240u);
  EXPECT_EQ(minor(node->rdev), 0u);
  struct stat st;
  // The simulated path is resolved to a real file so that the permission bits can be read with the
  // ordinary stat.
  ASSERT_EQ(::stat(sys->resolve("/dev/TVRA-0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(TevoTransport, NodeWithAWrongMinorIsUnlinkedAndMadeAgain) {
  start(tevoNodeScenario("wrong_minor"));
  ASSERT_EQ(minor(sys->node("/dev/TVRA-0")->rdev), 100u);
  // Call counters are compared as differences, so calls made before this point do not matter.
  unsigned long unlinks = hwio::call_count("unlink");
  WkrInquiry q(0, tevoPath({0, 1}), 36, 0);
  EXPECT_TRUE(q.isCommandOK());
  EXPECT_EQ(hwio::call_count("unlink"), unlinks + 1);
  EXPECT_EQ(minor(sys->node("/dev/TVRA-0")->rdev), 0u);
}

// EACCES ends the attempt after one open, while ENODEV has the node made again and opened a second
// time before -3 is returned. A regular file or a wrong major number also costs one mknod and a
// second open, after which the request gets through. A good node needs one open and no mknod.
TEST_F(TevoTransport, NodeStatesAndOpenErrors) {
  struct Case {
    const char* state;
    const char* err;
    int ret;
    unsigned opens, mknods, requests;
  } cases[] = {{"present", "EACCES", -3, 1, 0, 0},
               {"present", "ENODEV", -3, 2, 1, 0},
               {"regular_file", nullptr, 0, 2, 1, 1},
               {"wrong_major", nullptr, 0, 2, 1, 1},
               {"present", nullptr, 0, 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + (c.err ? c.err : ""));
    start(tevoNodeScenario(c.state, c.err));
    // Taken after start(), so that opens made by discovery are not counted.
    unsigned long opens = hwio::call_count("open"), mknods = hwio::call_count("mknod");
    WkrFailDrive f(0, tevoPath({0, 1}));
    Ret r = f.send();
    EXPECT_EQ(r.getReturn(), c.ret);
    EXPECT_EQ(r.getAPIReturn(), 0);
    EXPECT_EQ(hwio::call_count("open") - opens, c.opens);
    EXPECT_EQ(hwio::call_count("mknod") - mknods, c.mknods);
    EXPECT_EQ(requests().size(), c.requests);
    // Each case needs a simulation of its own. The fixture calls TearDown() once more at the end,
    // when the pointers and lists are already empty.
    TearDown();
  }
}

TEST_F(TevoTransport, AnAdapterWithoutARecordIsNeverOpened) {
  start(tevoOneController());
  unsigned long opens = hwio::call_count("open");
  // Only adapter 0 exists in this scenario. Both commands for adapter 5 must fail with -3 before
  // any open is tried, which the unchanged call count shows.
  WkrTestUnitReady t(5, tevoPath({0, 1}));
  Ret r = t.getPage();
  EXPECT_EQ(r.getReturn(), -3);
  WkrInquiry q(5, tevoPath({}), 36, 0);
  EXPECT_FALSE(q.isCommandOK());
  EXPECT_EQ(q.getRet().getReturn(), -3);
  EXPECT_EQ(hwio::call_count("open"), opens);
}

// Statuses 0 and 12 count as good. Any other status gives -5, even when the ioctl failed too: EIO
// with status 3 returns -5 and still reports both numbers. A failed ioctl with a good status gives
// -4. Sense data is kept only for statuses 2 and 128, and only with a nonzero sense key.
TEST_F(TevoTransport, ReplyStatusAndSenseBecomeTheRet) {
  struct Case {
    const char* name;
    int err;
    uint16_t status;
    uint8_t key, asc, ascq;
    int ret, api, ioctl;
    uint32_t senseError, senseKey, senseCode, qualifier;
  } cases[] = {
      {"status 12 is success", 0, 12, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0},
      {"status 2 without a sense key", 0, 2, 0, 0x11, 0, -5, 2, 0, 0, 0, 0, 0},
      {"status 128 with sense", 0, 128, 5, 0x24, 0, -5, 128, 0, 0x70, 5, 0x24, 0},
      {"status 2 with sense", 0, 2, 3, 0x11, 1, -5, 2, 0, 0x70, 3, 0x11, 1},
      {"status 7 keeps no sense", 0, 7, 5, 0x24, 0, -5, 7, 0, 0, 0, 0, 0},
      {"ioctl fails with EIO", EIO, 0, 0, 0, 0, -4, 0, EIO, 0, 0, 0, 0},
      {"ioctl fails with a firmware status", EIO, 3, 0, 0, 0, -5, 3, EIO, 0, 0, 0, 0},
      {"ioctl fails with status 12", EIO, 12, 0, 0, 0, -4, 12, EIO, 0, 0, 0, 0},
  };
  start(tevoOneController());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simtevo::TevoFault f;
    f.err = c.err;
    f.status = c.status;
    f.sense_key = c.key;
    f.asc = c.asc;
    f.ascq = c.ascq;
    // The fault must be in place before the inquiry is made, because no separate send call
    // follows.
    family().add_fault(f);
    WkrInquiry q(0, tevoPath({0, 1}), 36, 0);
    Ret r = q.getRet();
    EXPECT_EQ(r.getReturn(), c.ret);
    EXPECT_EQ(q.isCommandOK(), c.ret == 0);
    EXPECT_EQ(r.getAPIReturn(), c.api);
    EXPECT_EQ(r.getIOCTLReturn(), c.ioctl);
    EXPECT_EQ(r.getSenseDataError(), c.senseError);
    EXPECT_EQ(r.getSenseKey(), c.senseKey);
    EXPECT_EQ(r.getSenseCode(), c.senseCode);
    EXPECT_EQ(r.getSenseCodeQualifier(), c.qualifier);
  }
}

TEST_F(TevoTransport, InquiryRequestBlockIsByteExact) {
  start(tevoOneController());
  WkrInquiry q(0, tevoPath({0, 1}), 36, 0);
  ASSERT_TRUE(q.isCommandOK());
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  const auto& b = log[0].block;
  ASSERT_EQ(b.size(), kRequestBlockSize);
  // The expected block starts as zeros, so a stray byte anywhere in the request fails the
  // comparison.
  std::vector<uint8_t> want(kRequestBlockSize, 0);
  // The count 2 comes first and the path bytes start four bytes after it, so the 1 of {0, 1} lands
  // at offset 5.
  want[kReqPath] = 2;
  want[kReqPath + 5] = 1;
  want[kReqDirection] = 0;
  want[kReqKind] = 3;
  // An INQUIRY command: 0x24 is the 36 bytes asked for, the same number as the data length set
  // below.
  const uint8_t cdb[] = {0x12, 0, 0, 0, 0x24, 0};
  std::copy(cdb, cdb + 6, want.begin() + kReqCdb);
  put16(&want[kReqCdbLength], 6);
  put16(&want[kReqTimeout], 60);
  put16(&want[kReqOption], 16);
  put16(&want[kReqSegments], 1);
  // The data address changes from run to run, so it is copied from the logged request and checked
  // separately for being non-null.
  std::copy(b.begin() + kReqDataAddr, b.begin() + kReqDataAddr + sizeof(void*), want.begin() + kReqDataAddr);
  put32(&want[kReqDataLength], 36);
  EXPECT_EQ(b, want);
  void* addr;
  memcpy(&addr, b.data() + kReqDataAddr, sizeof addr);
  EXPECT_NE(addr, nullptr);
  // The driver is given a copy of the request: the command's own block
  // still names its own data, which holds the answer.
  void* own;
  memcpy(&own, q.getOmbrelRequest() + kReqDataAddr, sizeof own);
  EXPECT_EQ(own, q.getOmbrelData());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.getProductId()), 6), "DISK A");
}

TEST_F(TevoTransport, HeadersOfArrayAndDriveCommands) {
  start(tevoOneController());
  _LDTree p = tevoPath({0, 1});
  // The name is left empty in the entries below; the first argument of run() labels a failure
  // instead.
  struct Want {
    const char* name;
    int direction, cdbLength, timeout, segments, option;
    uint32_t dataLength;
    std::vector<uint8_t> cdb;
  };
  std::vector<Want> want;
  // Clears the log, sends one command and expects exactly one request with the given header. A
  // failed ASSERT leaves only this lambda, so the later commands are still tried.
  auto run = [&](const char* name, auto sendFn, Want w) {
    family().clear_requests();
    Ret r = sendFn();
    EXPECT_EQ(r.getReturn(), 0) << name;
    auto log = requests();
    ASSERT_EQ(log.size(), 1u) << name;
    const auto& q = log[0];
    SCOPED_TRACE(name);
    EXPECT_EQ(q.direction, w.direction);
    EXPECT_EQ(q.cdb_length, w.cdbLength);
    EXPECT_EQ(q.timeout, w.timeout);
    EXPECT_EQ(q.segments, w.segments);
    EXPECT_EQ(q.option, w.option);
    EXPECT_EQ(q.kind, 3);
    EXPECT_EQ(tevoDataLen(q), w.dataLength);
    // A shorter list stands for a CDB padded with zeros: {0xA8} means 0xA8 followed by eleven zero
    // bytes.
    std::vector<uint8_t> cdb(12, 0);
    std::copy(w.cdb.begin(), w.cdb.end(), cdb.begin());
    EXPECT_EQ(std::vector<uint8_t>(q.block.begin() + kReqCdb, q.block.begin() + kReqCdb + 12), cdb);
  };
  // The rescan goes to an empty path and has the long timeout of 360 instead of 60. It carries no
  // data, hence no segments and a length of 0.
  run("rescan",
      [&] {
        WkrRescan r(0, tevoPath({}), true);
        return r.getRet();
      },
      {"", 1, 12, 360, 0, 16, 0, {0xA2, 0, 0, 0, 0, 1}});
  run("mark bootable",
      [&] {
        WkrMarkArrayBootable c(0, p);
        return c.send(true);
      },
      {"", 1, 10, 60, 0, 16, 0, {0xA8}});
  run("fail drive",
      [&] {
        WkrFailDrive c(0, p);
        return c.send();
      },
      {"", 1, 10, 60, 0, 16, 0, {0xA1}});
  run("delete spare",
      [&] {
        WkrDeleteSpare c(0, p, 200);
        return c.send();
      },
      {"", 1, 12, 60, 0, 16, 0, {0xBD, 0x02}});
  run("abort",
      [&] {
        WkrAbortTask c(0, p);
        return c.send();
      },
      {"", 1, 10, 60, 1, 16, 2048, {0x17}});
  // Levels 0, 1 and 2 have codes of their own, while 7 gets the same code as 2. These requests
  // expect option 8 where the other commands here use 16.
  for (auto [level, code] : {std::pair<int, int>{0, 0x40}, {1, 0x10}, {2, 0x08}, {7, 0x08}})
    run("priority",
        [&, level = level] {
          // The init capture on the lambda is needed because C++17 does not let a lambda capture a
          // structured binding directly.
          WkrSetPriority c(0, p, level);
          return c.send();
        },
        {"", 1, 10, 60, 1, 8, 2048, {0xA4, 0x19, 0, 0, 0, 0, 0, 0, uint8_t(code)}});
  // Mode 2 becomes code 1 and mode 4 becomes code 2; modes 3 and 1 both become 0.
  for (auto [mode, code] : {std::pair<int, int>{2, 1}, {4, 2}, {3, 0}, {1, 0}})
    run("cache",
        [&, mode = mode] {
          WkrDriveCacheSettings c(0, p, mode);
          return c.send();
        },
        {"", 1, 12, 60, 1, 16, 2048, {0x4C, 0, uint8_t(code)}});
  run("verify",
      [&] {
        WkrServiceVerifyDevice c(0, p, true, false);
        return c.send();
      },
      {"", 1, 10, 60, 1, 16, 2048, {0xBB, 0x05, 0x02}});
  run("synchronise",
      [&] {
        // Only the last argument differs from the verify case, and it turns CDB byte 2 from 0x02
        // into 0x03.
        WkrServiceVerifyDevice c(0, p, true, true);
        return c.send();
      },
      {"", 1, 10, 60, 1, 16, 2048, {0xBB, 0x05, 0x03}});
  run("initialise",
      [&] {
        WkrInitializeArray c(0, p, 2);
        return c.send();
      },
      {"", 1, 12, 60, 1, 16, 2048, {0xBF, 0, 1}});
  run("release single",
      [&] {
        WkrConfigureSingleDrive c(0, p);
        return c.send(false);
      },
      {"", 1, 10, 60, 1, 16, 2048, {0x4A, 0, 1}});
  run("read block 258",
      [&] {
        // Block 258 is 0x0102, so the big-endian address in CDB bytes 2 to 5 ends in 1, 2. Bytes 7
        // and 8 ask for one block, which matches the 512 bytes of data.
        WkrReadDevice c(0, p, 258);
        return c.getRet();
      },
      {"", 0, 10, 60, 1, 16, 512, {0x28, 0, 0, 0, 1, 2, 0, 0, 1, 0}});
  run("disk info",
      [&] {
        // The length 32 appears twice, in the request header and as 0x20 in CDB byte 8.
        WkrGetDiskInfo c(0, p);
        return c.getRet();
      },
      {"", 0, 12, 60, 1, 16, 32, {0xEE, 0, 0, 0, 0, 0, 0, 0, 0x20}});
  run("true id",
      [&] {
        // Direction 2 is expected only here. CDB bytes 7 and 8 hold 0x0800, the same 2048 as the
        // data length.
        WkrGetTrueID c(0, p, tevoPath({0, 2}));
        return c.getRet();
      },
      {"", 2, 10, 60, 1, 16, 2048, {0x5A, 0, 0x0B, 0, 0, 0, 0, 0x08, 0}});
}

TEST_F(TevoTransport, ChangeDriveCarriesExactlySixtyBytes) {
  start(tevoOneController());
  _ChangeDriveBlock blk;
  // Zeroing the whole block gives the unset fields known values, so all 60 bytes can be compared
  // with what was sent.
  memset(&blk, 0, sizeof blk);
  blk.path = tevoPath({0, 2});
  blk.lastBlock = 0x12345;
  WkrChangeDrive c(0, tevoPath({1, 0, 0}));
  EXPECT_EQ(c.send(&blk).getReturn(), 0);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(tevoDataLen(log[0]), 60u);
  ASSERT_EQ(log[0].data_out.size(), 60u);
  EXPECT_EQ(memcmp(log[0].data_out.data(), &blk, 60), 0);
  // 0x3C in byte 8 is the length 60. The command is addressed to path 01 00 00, while the drive
  // path 00 02 travels inside the data.
  std::vector<uint8_t> cdb = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0};
  EXPECT_EQ(log[0].cdb, cdb);
  EXPECT_EQ(log[0].path, "010000");
}

TEST_F(TevoTransport, BlockAndUnblockDifferOnlyInCdbByteFour) {
  start(tevoOneController());
  WkrBlockUnblockIO io(0, tevoPath({0, 1}));
  EXPECT_EQ(io.block().getReturn(), 0);
  EXPECT_EQ(io.unblock().getReturn(), 0);
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  // The data address is that of the copy each request hands the driver.
  std::vector<size_t> differ;
  // Bytes from the data address up to the data length field are left out, since the address may
  // differ between the two requests. Everything else must match except the one CDB byte.
  for (size_t i = 0; i < kRequestBlockSize; ++i)
    if (log[0].block[i] != log[1].block[i] && (i < kReqDataAddr || i >= kReqDataLength))
      differ.push_back(i);
  EXPECT_EQ(differ, std::vector<size_t>{kReqCdb + 4});
  EXPECT_EQ(log[1].block[kReqCdb + 4], 1);
  EXPECT_EQ(family().with([](auto& cs) { return cs[0].actions; }),
            (std::vector<std::string>{"block 0001", "unblock 0001"}));
}

TEST_F(TevoTransport, DefineLogicalDeviceReturnsTheNewPath) {
  start(tevoOneController());
  // The record is 128 + 320 = 448 bytes, or 0x01C0, so CDB bytes 7 and 8 must be 0x01 and 0xC0.
  // The nonzero filling makes a dropped or cleared byte visible.
  std::vector<unsigned char> record(128 + 20 * 16, 0xA5);
  WkrDefineLogicalDevice d(0, tevoPath({0, 1}), int(record.size()));
  ASSERT_EQ(d.send(record.data()).getReturn(), 0);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].data_out, std::vector<uint8_t>(record.begin(), record.end()));
  EXPECT_EQ(log[0].cdb[7], record.size() >> 8);
  EXPECT_EQ(log[0].cdb[8], record.size() & 0xFF);
  // Read only after a successful send. The first byte 0x10 tells the new path from the 00 01 that
  // the command was addressed to.
  _LDTree np = d.getNewPath();
  EXPECT_EQ(np.count, 2);
  EXPECT_EQ(np.path[0], 0x10);
}
