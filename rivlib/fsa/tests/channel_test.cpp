// The OS layer and transport against simulated FSA controllers: device
// nodes, enumeration, the driver revision check, FIBs and raw SCSI requests
// as the simulated driver logs them, AIF channels and the unload.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fsa/channel.h"
#include "fsa/trace.h"
#include "fsa_test_util.h"
#include "hwio/hwio.h"
#include "sim/fsa.h"

namespace {

using nlohmann::json;

// Configuration of one simulated adapter with a single disk at bus 0, target 1. Later tests assert
// these values: platform 21 with oem 1 must come back as adapter type 19, and the serial as
// 0x1000. The flags text decides the 64-bit LBA answer, which is success with SAI_READ_CAPACITY_16
// and 31 without it.
json Adapter(const std::string& flags = "") {
  return json{{"platform", 21},
              {"oem", 1},
              {"options", "0x10000"},
              {"serial", {"0x1000", 0}},
              {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}}},
              {"flags", flags},
              {"disks", json::array({json{{"bus", 0}, {"target", 1}, {"vendor", "VZSIM"}, {"model", "SAS146"}}})}};
}

// Fixture for tests that talk to simulated adapters. A test calls Boot first, since SetUp boots
// nothing, then Open for each context it needs. TearDown walks m_Contexts, so a test whose
// contexts are deleted some other way has to empty that list itself.
class ChannelTest : public FsaContextTest {
 protected:
  void SetUp() override {}  // each test boots its own system
  // The keys of extra are merged over the fsa section, so an "adapters" key in it would replace
  // the first argument. The handle, fake and string state is reset after the boot so that nothing
  // carries over from an earlier test. A failed ASSERT here leaves Boot alone, not the calling
  // test.
  void Boot(json adapters, json extra = json::object()) {
    json fsa = {{"adapters", adapters}};
    fsa.update(extra);
    ASSERT_TRUE(m_Sim.Boot(json{{"hostname", "simhost"}, {"families", {{"fsa", fsa}}}}));
    UtilFreeHandleResources();
    ct_fake().Reset();
    FsaFreeStringResources();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  // A context with its device channel open, registered in the handle table.
  FSAAPI_CONTEXT* Open(const wchar_t* name, FSA_ACCESS mode) {
    FSAAPI_CONTEXT* c = NewContext(mode, name);
    // The check is not fatal: a context whose channel did not open is still returned, and the test
    // goes on with it.
    EXPECT_EQ(faos_OpenChannelToAdapter(c, name), 1);
    return c;
  }
  // The AIF channels are closed before the device channel of their context, and both before the
  // base class tears down. Just the two channel fields of the context are looked at, so a test
  // that keeps AIF channels in its own variables must close them itself.
  void TearDown() override {
    for (FSAAPI_CONTEXT* c : m_Contexts) {
      for (void** ch : {&c->pollChannel, &c->threadChannel})
        if (*ch) faos_CloseAIFReceiveChannel(c, static_cast<FAUX_AIF_CONTEXT*>(*ch));
      faos_CloseChannelToAdapter(c);
    }
    FsaContextTest::TearDown();
  }
  // A failed lookup gives an empty string, so a search for text in the result fails the test
  // instead of reading an unfilled buffer.
  std::string Message(uint32_t id) {
    char buf[256];
    uint32_t len = sizeof buf;
    return FsaGetStringA(buf, &len, id) == 0 ? buf : "";
  }
};

TEST_F(ChannelTest, TheNodeCheckFollowsTheDriversHosts) {
  Boot(json::array({Adapter(), json{{"node", "wrong_major"}}}));
  // A node for an index that has no adapter. The loop over 2 to 15 below expects it to be gone.
  m_Sim.System().make_node("/dev/aac5", 250, 5);
  _tagFSA_ADAPTER_ENUM_INFO rec;
  EXPECT_EQ(faos_GetAdapterInfo(1, &rec), 1);
  // The second adapter was set up with a node of the wrong major number. After the query the node
  // must be a character device 250:1, so it was corrected and not merely reported.
  auto node = m_Sim.System().node("/dev/aac1");
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->block);
  EXPECT_EQ(major(node->rdev), 250u);
  EXPECT_EQ(minor(node->rdev), 1u);
  EXPECT_EQ(faos_GetAdapterInfo(2, &rec), -1);
  for (int i = 2; i < 16; ++i) EXPECT_FALSE(m_Sim.System().exists("/dev/aac" + std::to_string(i))) << i;
  // Valid indexes are 0 to 15. Index 16 must be refused before the file system is touched, which
  // the unchanged stat count proves.
  unsigned long stats = hwio::call_count("stat");
  EXPECT_EQ(faos_GetAdapterInfo(16, &rec), -1);
  EXPECT_EQ(hwio::call_count("stat"), stats);  // at once
}

TEST_F(ChannelTest, AdapterNamesAreThePrefixAndAnIndexOnly) {
  Boot(json::array({Adapter()}));
  // The counts are taken before the bad names are tried, so that the checks after the loop show no
  // node was made or removed for any of them.
  unsigned long mknods = hwio::call_count("mknod"), unlinks = hwio::call_count("unlink");
  // In turn: text after the index, a path, another prefix, an index above 15, no index, a leading
  // zero and a trailing blank. The refusal is thrown, hence StatusOf, and the context keeps a null
  // channel.
  for (const wchar_t* bad : {L"aac0;x", L"aac0/../x", L"qra0", L"aac16", L"aac", L"aac01", L"aac0 "}) {
    FSAAPI_CONTEXT c;
    EXPECT_EQ(StatusOf([&] { faos_OpenChannelToAdapter(&c, bad); }), 473u);
    EXPECT_EQ(c.deviceChannel, nullptr);
  }
  EXPECT_EQ(hwio::call_count("mknod"), mknods);
  EXPECT_EQ(hwio::call_count("unlink"), unlinks);
  EXPECT_EQ(faux_IsAdapterNameValid("AAC3"), 1);
  EXPECT_EQ(faux_IsAdapterNameValid("aac15"), 1);
  char buf[40];
  // The buffer size has to be at least 23, although "/dev/aac0" with its terminator takes only 10
  // bytes. One less gives an empty string, not a shortened path.
  EXPECT_STREQ(faux_mbFullAdapterName("AAC0", buf, 22), "");
  EXPECT_STREQ(faux_mbFullAdapterName("AAC0", buf, 23), "/dev/aac0");
}

// One callback, copied into strings of its own so that it can be checked after the enumeration has
// returned. A null record becomes empty strings and availability 0.
struct EnumCall {
  uint32_t status;
  std::wstring adapter, host;
  uint32_t availability;
};
// The calls in order, plus the value Collect hands back to the enumerator. FSA_STS_SUCCESS asks
// for the next adapter and FSA_STATUS(0) stops the walk.
struct EnumLog {
  std::vector<EnumCall> calls;
  FSA_STATUS answer = FSA_STS_SUCCESS;
};
FSA_STATUS Collect(FSA_STATUS status, const _tagFSA_ADAPTER_ENUM_INFO* r, void* user) {
  auto* log = static_cast<EnumLog*>(user);
  log->calls.push_back({status, r ? r->adapterName : L"", r ? r->hostName : L"", r ? r->availability : 0});
  return log->answer;
}

TEST_F(ChannelTest, EnumerationReportsEachAdapterThenTheEnd) {
  Boot(json::array({Adapter(), Adapter()}));
  EnumLog log;
  EXPECT_EQ(FsaEnumAdaptersA(nullptr, nullptr, &log, Collect), FSA_STS_SUCCESS);
  ASSERT_EQ(log.calls.size(), 3u);
  // The callback status is 1 for an adapter and 4 for the closing call, so two adapters give three
  // calls.
  EXPECT_EQ(log.calls[0].status, 1u);
  EXPECT_EQ(log.calls[0].adapter, L"aac0");
  EXPECT_EQ(log.calls[0].host, L"simhost");
  EXPECT_EQ(log.calls[0].availability, 3u);
  EXPECT_EQ(log.calls[1].adapter, L"aac1");
  EXPECT_EQ(log.calls[2].status, 4u);

  EnumLog first;
  // Stopping from the callback is not an error: the walk ends after one call, without the closing
  // call, and still returns success. The host name "." is accepted like a null one.
  first.answer = FSA_STATUS(0);
  EXPECT_EQ(FsaEnumAdaptersW(L".", nullptr, &first, Collect), FSA_STS_SUCCESS);
  EXPECT_EQ(first.calls.size(), 1u);

  EnumLog remote;
  // A host name other than the local one is refused with 514 before the callback is ever run.
  EXPECT_EQ(uint32_t(FsaEnumAdaptersA("OTHER", nullptr, &remote, Collect)), 514u);
  EXPECT_TRUE(remote.calls.empty());

  // A failing adapter-information request skips that adapter.
  simfsa::Script fail;
  fail.command = 703;
  fail.err = EIO;
  Model()->add_script(fail);
  EnumLog skipped;
  EXPECT_EQ(FsaLocalEnumAdapters(&skipped, Collect), FSA_STS_SUCCESS);
  // The failure hits aac0, so what remains is aac1 and the closing call. The walk itself still
  // succeeds, and the cause can be read from message 1195.
  ASSERT_EQ(skipped.calls.size(), 2u);
  EXPECT_EQ(skipped.calls[0].adapter, L"aac1");
  EXPECT_NE(Message(1195).find("SENDFIB"), std::string::npos) << Message(1195);

  _tagFSA_ADAPTER_ENUM_INFO rec;
  EXPECT_EQ(FsaGetLocalAdapterInfo(1, &rec), FSA_STS_SUCCESS);
  EXPECT_EQ(std::wstring(rec.adapterTypeText), L"SIM FSA ADAPTER");
  EXPECT_EQ(rec.adapterType, 19u);
  EXPECT_EQ(rec.serialNumber, 0x1000u);
  EXPECT_EQ(rec.maxPorts, 8u);
  EXPECT_EQ(uint32_t(FsaGetLocalAdapterInfo(2, &rec)), 3u);
}

// The walk looks at the driver's hosts once and checks each node by what it
// saw: nodes made for the adapters there and stale ones removed, as a check
// per node would leave them.
TEST_F(ChannelTest, AWalkLooksAtTheHostsOnce) {
  Boot(json::array({Adapter(), Adapter()}));
  m_Sim.System().make_node("/dev/aac5", 250, 5);
  // The right name and minor but major 7 instead of 250, so the walk has to replace this node,
  // while aac5 above has no adapter and has to be removed.
  m_Sim.System().make_node("/dev/aac1", 7, 1);
  const unsigned long dirs = hwio::call_count("opendir");
  EnumLog log;
  EXPECT_EQ(FsaLocalEnumAdapters(&log, Collect), FSA_STS_SUCCESS);
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[1].adapter, L"aac1");
  // The difference from the count taken before the walk is one directory read for all 16 possible
  // indexes, not one for each.
  EXPECT_EQ(hwio::call_count("opendir") - dirs, 1u);
  for (int i = 0; i < 2; ++i) {
    auto node = m_Sim.System().node("/dev/aac" + std::to_string(i));
    ASSERT_TRUE(node) << i;
    EXPECT_EQ(major(node->rdev), 250u) << i;
    EXPECT_EQ(minor(node->rdev), unsigned(i));
  }
  for (int i = 2; i < 16; ++i) EXPECT_FALSE(m_Sim.System().exists("/dev/aac" + std::to_string(i))) << i;
}

TEST_F(ChannelTest, NoAdapterGivesOneEndCall) {
  Boot(json::array());
  EnumLog log;
  // The closing call is made even when nothing was found, but the return value is then 3, not
  // success.
  EXPECT_EQ(uint32_t(FsaEnumAdaptersA(nullptr, nullptr, &log, Collect)), 3u);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].status, 4u);
}

TEST_F(ChannelTest, TheDriverRevisionDecides) {
  Boot(json::array({Adapter()}));
  FSAAPI_CONTEXT* c = Open(L"aac0", FSA_ACC_READ_ONLY);
  // The compatible flag is judged before the build: a driver that fails both, as in the last row,
  // gives 87 and not 84. With the flag set, build 2120 is the lowest accepted and 2119 gives 84.
  const struct {
    bool compatible;
    uint32_t build;
    uint32_t expect;
  } rows[] = {{true, 10468, 1}, {true, 2120, 1}, {true, 2119, 84}, {false, 10468, 87}, {false, 2119, 87}};
  for (const auto& r : rows) {
    Model()->update_adapter(0, [&](simfsa::Adapter& a) {
      a.driver.componentOrCompatible = r.compatible;
      a.driver.build = r.build;
    });
    EXPECT_EQ(uint32_t(faos_CheckDriverCompatibility(c)), r.expect) << r.build;
  }
  // The second row, with build 2120, was the last one accepted. The three refused rows after it
  // have not changed the stored version.
  EXPECT_EQ(c->generalInfo.miniportDriverVersion.BN, 2120u);
  EXPECT_EQ(c->generalInfo.miniportDriverVersion.major, 5);
  sim::IoctlFault f;
  f.code = aacabi::FSACTL_MINIPORT_REV_CHECK;
  f.err = EIO;
  m_Sim.System().inject_ioctl_fault(f);
  // An unsuitable driver is reported by the return value, but a failing ioctl is thrown as 479, so
  // the caller has to handle both ways.
  EXPECT_EQ(StatusOf([&] { faos_CheckDriverCompatibility(c); }), 479u);
  EXPECT_NE(Message(1195).find("FSACTL_MINIPORT_REV_CHECK"), std::string::npos);
  short bus = 0, slot = 0;
  faos_GetPCIBusAndSlotInfo(c, &bus, &slot);
  EXPECT_EQ(bus, 3);
  EXPECT_EQ(slot, 4);
}

TEST_F(ChannelTest, FibsGoOutAsTheDriverExpects) {
  Boot(json::array({Adapter(), Adapter("SAI_READ_CAPACITY_16")}));
  FSAAPI_CONTEXT* c = Open(L"aac0", FSA_ACC_READ_WRITE);
  // Drops whatever was logged so far, so that the log below holds exactly the two FIBs sent here.
  Model()->clear_fib_log();
  std::vector<uint8_t> big(2048, 0);
  auto* fib = reinterpret_cast<_FIB*>(big.data());
  // 33 is 0x21. The log below shows 0x100001, so on the way out bit 0x20 was cleared, bit 0x100000
  // was set and bit 0x01 was kept.
  fib->Header.XferState = 33;
  fib->Header.Command = 701;
  fib->Header.Size = 4;
  EXPECT_EQ(faos_SendReceiveFIB(c, fib, 2048), FSA_STS_SUCCESS);
  _FIB small;
  std::memset(&small, 0, sizeof small);
  small.Header.XferState = 33;
  small.Header.Command = 703;
  small.Header.Size = 4;
  EXPECT_EQ(FsaSendReceiveFib(c->handle, &small), FSA_STS_SUCCESS);
  auto log = Model()->fib_log();
  ASSERT_EQ(log.size(), 2u);
  // The ioctl code depends on the size of the FIB: 0x42168 for the 2048-byte one and 0x42008 for
  // the 512-byte one. The sender size is likewise that of the whole buffer, not the 4 given in
  // Header.Size.
  EXPECT_EQ(log[0].ioctl, 0x42168u);
  EXPECT_EQ(log[0].senderSize, 2048);
  EXPECT_EQ(log[0].xferState, 0x100001u);
  EXPECT_EQ(log[1].ioctl, 0x42008u);
  EXPECT_EQ(log[1].senderSize, 512);
  EXPECT_EQ(log[1].xferState, 0x100001u);
  EXPECT_EQ(log[1].command, 703);
  // The reply overwrites the request in the same FIB, so the adapter information is read from the
  // data area of small.
  aacabi::AdapterInfo info;
  std::memcpy(&info, small.data, sizeof info);
  EXPECT_EQ(info.serial[0], 0x1000u);

  // A failing large FIB names SENDFIB too, and is returned, not thrown.
  simfsa::Script fail;
  fail.command = 701;
  fail.err = EINVAL;
  Model()->add_script(fail);
  EXPECT_EQ(uint32_t(faos_SendReceiveFIB(c, fib, 2048)), 479u);
  EXPECT_EQ(Message(1195), "The driver could not execute the requested IOCTL SENDFIB,  22=Invalid argument.");

  // The 64-bit test reads the host of the adapter's own number.
  EXPECT_EQ(uint32_t(faos_OsAndDriverSupport64BitLBA(c)), 31u);
  FSAAPI_CONTEXT* c1 = Open(L"aac1", FSA_ACC_READ_ONLY);
  EXPECT_EQ(faos_OsAndDriverSupport64BitLBA(c1), FSA_STS_SUCCESS);
  FSA_CODE_VERSION_STATUS vs;
  EXPECT_EQ(faos_GetVersionStatus(c1, &vs), FSA_STS_SUCCESS);
  EXPECT_EQ(vs.result, 0u);
}

TEST_F(ChannelTest, RawScsiRequests) {
  Boot(json::array({Adapter()}));
  FSAAPI_CONTEXT* c = Open(L"aac0", FSA_ACC_READ_WRITE);
  FSA_STORAGE_DEVICE dev = {0, {0, 1, 0, 0, 0}};
  // A SCSI INQUIRY: opcode 0x12, with the allocation length of 36 in byte 4 matching the size of
  // the data buffer. The reply carries the vendor name from byte 8 on, which is where the check
  // below looks.
  unsigned char inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  unsigned char data[36] = {};
  unsigned moved = 0, senseLen = 0, srb = 0;
  unsigned char sense[32] = {};
  EXPECT_EQ(
      faos_SendScsiCommand(c, &dev, 6, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 1, &senseLen, sense, 32, &srb),
      FSA_STS_SUCCESS);
  EXPECT_EQ(moved, 36u);
  EXPECT_EQ(srb, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 8, 5), "VZSIM");

  // An unknown command answers with sense data, cut to the caller's buffer.
  unsigned char bogus[6] = {0xEE};
  EXPECT_EQ(
      faos_SendScsiCommand(c, &dev, 6, bogus, &moved, nullptr, 0, FSA_SCSI_DATA_NONE, 1, &senseLen, sense, 8, &srb),
      FSA_STS_SUCCESS);
  EXPECT_EQ(senseLen, 8u);
  // 5 in the sense key byte is the SCSI code for an illegal request. The array has 32 bytes but 8
  // was passed as its size, so senseLen must stop at 8.
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(srb & 0x80, 0x80u);

  // Three calls with bad arguments follow: a 17-byte command block, a read without a data buffer,
  // and sense data asked for without a buffer. All give 7, and the equal log size afterwards shows
  // that none reached the driver.
  size_t ioctls = m_Sim.System().ioctl_log().size();
  unsigned char cdb17[17] = {};
  EXPECT_EQ(uint32_t(faos_SendScsiCommand(c, &dev, 17, cdb17, &moved, nullptr, 0, FSA_SCSI_DATA_NONE, 0, nullptr,
                                          nullptr, 0, &srb)),
            7u);
  EXPECT_EQ(uint32_t(faos_SendScsiCommand(c, &dev, 6, inquiry, &moved, nullptr, 0, FSA_SCSI_DATA_IN, 0, nullptr,
                                          nullptr, 0, &srb)),
            7u);
  EXPECT_EQ(uint32_t(faos_SendScsiCommand(c, &dev, 6, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 1, &senseLen,
                                          nullptr, 0, &srb)),
            7u);
  EXPECT_EQ(m_Sim.System().ioctl_log().size(), ioctls);

  sim::IoctlFault f;
  f.code = aacabi::FSACTL_SEND_RAW_SRB;
  f.err = ENOTTY;
  int id = m_Sim.System().inject_ioctl_fault(f);
  EXPECT_EQ(uint32_t(faos_SendScsiCommand(c, &dev, 6, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 0, nullptr, nullptr,
                                          0, &srb)),
            66u);
  // The fault has to go before the next request, which must get as far as the adapter to meet the
  // firmware status set there.
  m_Sim.System().remove_ioctl_fault(id);

  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.srbFirmwareStatus = 1; });
  // Marker values: when the firmware reports a failure, the call returns 6 and must leave both
  // outputs as they were.
  moved = 77;
  srb = 78;
  EXPECT_EQ(uint32_t(faos_SendScsiCommand(c, &dev, 6, inquiry, &moved, data, 36, FSA_SCSI_DATA_IN, 0, nullptr, nullptr,
                                          0, &srb)),
            6u);
  EXPECT_EQ(moved, 77u);
  EXPECT_EQ(srb, 78u);
}

TEST_F(ChannelTest, PassThroughNeedsTheRightMode) {
  Boot(json::array({Adapter()}));
  FSAAPI_CONTEXT* ro = Open(L"aac0", FSA_ACC_READ_ONLY);
  FSAAPI_CONTEXT* ll = Open(L"aac0", FSA_ACC_LL_READ_ONLY);
  Model()->clear_fib_log();
  _FIB fib;
  std::memset(&fib, 0, sizeof fib);
  fib.Header.Command = 703;
  // A plain read-only context may not pass FIBs through, even one that just asks for information.
  // The refusal comes before sending, so the log stays empty, while the LL read-only context gets
  // the same FIB through.
  EXPECT_EQ(uint32_t(FsaSendReceiveFib(ro->handle, &fib)), 124u);
  EXPECT_TRUE(Model()->fib_log().empty());
  EXPECT_EQ(FsaSendReceiveFib(ll->handle, &fib), FSA_STS_SUCCESS);
  EXPECT_EQ(Model()->fib_log().size(), 1u);
  uint32_t returned = 0;
  EXPECT_EQ(uint32_t(FsaDeviceDriverCall(ll->handle, 1, nullptr, 0, nullptr, 0, &returned)), 514u);
  // The same call gives 514 in the permitted mode and 124 here, so the access mode is checked
  // first.
  EXPECT_EQ(uint32_t(FsaDeviceDriverCall(ro->handle, 1, nullptr, 0, nullptr, 0, &returned)), 124u);
  // Preset to a value other than 0 to show that the count is cleared even though the call fails
  // with 194.
  uint32_t got = 7;
  EXPECT_EQ(uint32_t(FsaSrvWaitAndGetAsyncFib(ll->handle, &got, &fib)), 194u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(uint32_t(FsaSrvWaitAndGetAsyncFib(nullptr, &got, &fib)), 9u);
}

TEST_F(ChannelTest, AifChannels) {
  Boot(json::array({Adapter()}));
  FSAAPI_CONTEXT* c = Open(L"aac0", FSA_ACC_READ_ONLY);
  // A context has room for three AIF channels, and a fourth open gives null. They are kept in this
  // array and not in the context, so the test closes them itself at the end.
  FAUX_AIF_CONTEXT* slots[3];
  for (auto& s : slots) ASSERT_NE(s = faos_OpenAIFReceiveChannel(c), nullptr);
  EXPECT_EQ(faos_OpenAIFReceiveChannel(c), nullptr);
  EXPECT_EQ(Model()->aif_readers(0), 3u);

  _FIB fib;
  int64_t before = m_Sim.Clock().steady_ms();
  // With 0 as the wait argument the call still spends 150 ms of simulated time before it returns 1
  // for nothing received.
  EXPECT_EQ(faos_GetAIF(c, slots[0], 0, &fib), 1);
  EXPECT_EQ(m_Sim.Clock().steady_ms() - before, 150);
  // The return value is the number of readers that got the event, here all three. In the FIB, the
  // type 1 stands at data[0] and the payload follows from data[4].
  EXPECT_EQ(Model()->inject_aif(0, 1, {3, 0, 0, 0}), 3u);
  EXPECT_EQ(faos_GetAIF(c, slots[0], 0, &fib), 0);
  EXPECT_EQ(fib.Header.Command, 700);
  EXPECT_EQ(fib.data[0], 1);
  EXPECT_EQ(fib.data[4], 3);
  EXPECT_EQ(faos_GetAIF(c, nullptr, 0, &fib), 3);

  // Each reader got its own copy.
  EXPECT_EQ(faos_GetAIF(c, slots[1], 0, &fib), 0);
  EXPECT_EQ(fib.data[4], 3);
  // A close from another thread ends a waiting read with 2.
  auto reader = std::async(std::launch::async, [&] { return faos_GetAIF(c, slots[1], 1, &fib); });
  // The reader, and the adapter's request line waiting for work.
  ASSERT_TRUE(m_Sim.Clock().wait_blocked(2));
  auto closer = std::async(std::launch::async, [&] { faos_CloseAIFReceiveChannel(c, slots[1]); });
  // Simulated time moves only when the test advances it, so this thread keeps stepping the clock
  // until both the read and the close are done. The 1 ms waits are real time and just poll the two
  // results.
  while (reader.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
         closer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    m_Sim.Clock().advance_ms(50);
  EXPECT_EQ(reader.get(), 2);
  closer.get();
  EXPECT_EQ(Model()->aif_readers(0), 2u);
  EXPECT_EQ(faos_GetAIF(c, slots[1], 0, &fib), 3);  // free now
  faos_CloseAIFReceiveChannel(c, slots[0]);
  faos_CloseAIFReceiveChannel(c, slots[2]);
  EXPECT_EQ(Model()->aif_readers(0), 0u);
}

TEST_F(ChannelTest, SmallUtilities) {
  Boot(json::array({Adapter()}));
  FSAAPI_CONTEXT* c = NewContext(FSA_ACC_READ_ONLY);
  // The bus starts at bit 7: 2 << 7 is 0x100, and the remaining 0x15 holds target 5 and lun 1. Bus
  // 4 does not fit this form and reads back as 255.
  EXPECT_EQ(FsaApiGetDevtFromBLT(c, 2, 5, 1), 0x115);
  EXPECT_EQ(FsaApiGetBusFromDeviceHandle(c, 0x115), 2u);
  EXPECT_EQ(FsaApiGetTargetFromDeviceHandle(c, 0x115), 5u);
  EXPECT_EQ(FsaApiGetLunFromDeviceHandle(c, 0x115), 1u);
  EXPECT_EQ(FsaApiGetBusFromDeviceHandle(c, 4 << 7), 255u);
  EXPECT_EQ(FsaApiGetDevtFromBLT(c, 255, 0xFFFF, 255), -1);
  // This option bit switches to a wider handle with the bus in the top byte, which leaves room for
  // targets such as 300.
  c->generalInfo.supportedOptions2 = 0x200000;
  int32_t h = FsaApiGetDevtFromBLT(c, 1, 300, 0);
  EXPECT_EQ(uint32_t(h) >> 24, 1u);
  EXPECT_EQ(FsaApiGetTargetFromDeviceHandle(c, h), 300u);
  EXPECT_EQ(TranslatePLATtoAT(21, 1), 19u);
  EXPECT_EQ(TranslatePLATtoAT(19, 3), 11u);
  EXPECT_EQ(TranslatePLATtoAT(11, 1), 0u);
  wchar_t text[18];
  TranslateAdapterTypeToText(3, 1, text);
  EXPECT_EQ(std::wstring(text), L"Unknown");
  TranslateAdapterTypeToText(1, 1, text);
  EXPECT_EQ(std::wstring(text), L"SW Simulator");
  // The backquote and the brace are the characters just before a and just after z, so they catch a
  // range check that is off by one.
  wchar_t up[] = L"az`{";
  EXPECT_EQ(std::wstring(FA_wcsupr(up)), L"AZ`{");

  // 1200 bytes are read in blocks of at most 512, so 512 + 512 + 176, and the address moves on by
  // 512 each time. The fourth argument permits overwriting: with 0, the second dump to the same
  // name is refused with 414.
  EXPECT_EQ(FsaReadAdapterMemory(c->handle, 0x1000, 1200, 0, "/tmp/fsa_memory.bin"), FSA_STS_SUCCESS);
  EXPECT_EQ(ct_fake().Calls(),
            (std::vector<std::string>{"CT_GetMemory 4096 512", "CT_GetMemory 4608 512", "CT_GetMemory 5120 176"}));
  EXPECT_EQ(m_Sim.System().read_file("/tmp/fsa_memory.bin").size(), 1200u);
  EXPECT_EQ(uint32_t(FsaReadAdapterMemory(c->handle, 0x1000, 16, 0, "/tmp/fsa_memory.bin")), 414u);
  // Overwriting: a dump that fails part-way leaves the earlier one whole.
  const std::string earlier = m_Sim.System().read_file("/tmp/fsa_memory.bin");
  // The first write succeeds and the second fails, as the 512 bytes left in the partial dump below
  // show.
  hwio::inject_fault("write", 1, ENOSPC, false);
  EXPECT_EQ(uint32_t(FsaReadAdapterMemory(c->handle, 0x1000, 1200, 1, "/tmp/fsa_memory.bin")), 416u);
  hwio::clear_faults();
  EXPECT_EQ(m_Sim.System().read_file("/tmp/fsa_memory.bin"), earlier);
  // With no earlier dump, what was read before the failure is kept.
  hwio::inject_fault("write", 1, ENOSPC, false);
  EXPECT_EQ(uint32_t(FsaReadAdapterMemory(c->handle, 0x1000, 1200, 0, "/tmp/fsa_part.bin")), 416u);
  hwio::clear_faults();
  EXPECT_EQ(m_Sim.System().read_file("/tmp/fsa_part.bin").size(), 512u);
}

TEST_F(ChannelTest, UnloadClosesEveryContext) {
  Boot(json::array({Adapter(), Adapter()}));
  FSAAPI_CONTEXT* a = NewContext(FSA_ACC_READ_WRITE, L"aac0");
  FSAAPI_CONTEXT* b = NewContext(FSA_ACC_READ_WRITE, L"aac1");
  ASSERT_EQ(faos_OpenChannelToAdapter(a, L"aac0"), 1);
  ASSERT_EQ(faos_OpenChannelToAdapter(b, L"aac1"), 1);
  // Gives the unload an AIF channel to close as well; the reader count of 0 below checks that it
  // did.
  a->pollChannel = faos_OpenAIFReceiveChannel(a);
  // The handles are saved now because the contexts no longer exist once the unload has run.
  void* ha = a->handle;
  void* hb = b->handle;
  // Without this, TearDown would go through pointers to deleted contexts.
  m_Contexts.clear();  // the unload deletes them
  EXPECT_EQ(FsaUnloadAPI(), FSA_STS_SUCCESS);
  EXPECT_EQ(UtilGetContextFromHandle(ha), nullptr);
  EXPECT_EQ(UtilGetContextFromHandle(hb), nullptr);
  EXPECT_EQ(Model()->aif_readers(0), 0u);
  EXPECT_EQ(m_Sim.System().open_device_fds(), 0u);
  // A separate process checks that the unload gave up the adapter locks. Its exit code carries
  // both results, 1 * 10 + 1 = 11 when both locks were granted, and _exit ends the child without
  // running the parent's exit handlers.
  pid_t pid = fork();
  if (pid == 0) {
    CAdapterLockHandler own;
    _exit(own.TakeAdapter("aac0", FSA_ACC_READ_WRITE) * 10 + own.TakeAdapter("aac1", FSA_ACC_READ_WRITE));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 11);
  FSAAPI_CONTEXT* next = NewContext(FSA_ACC_READ_ONLY);
  // Handle numbering starts again at 4096 after an unload.
  EXPECT_EQ(next->handle, reinterpret_cast<void*>(4096));
}

}  // namespace

namespace {

// The trace level and module mask outlive a test, so they are cleared both before and after each
// one. The trace file name is not reset here, so a test that changes it must put it back.
class TraceTest : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    FsaUxDbgFileSetLevel(0);
    FsaUxDbgFileClrModule(~0ull);
  }
  void TearDown() override {
    FsaUxDbgFileSetLevel(0);
    FsaUxDbgFileClrModule(~0ull);
    vztest::SimTest::TearDown();
  }
  // A missing file and an empty one both read as an empty string; a test that needs to tell them
  // apart asks exists directly.
  std::string Trace() { return m_Sim.System().exists("/tmp/dbg.api") ? m_Sim.System().read_file("/tmp/dbg.api") : ""; }
};

TEST_F(TraceTest, OffAtLoadThenByLevelAndModule) {
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 1, "-- nothing\n");
  EXPECT_FALSE(m_Sim.System().exists("/tmp/dbg.api"));
  EXPECT_STREQ(FsaUxDbgFileGetName(), "/tmp/dbg.api");
  EXPECT_EQ(uint32_t(FsaUxDbgFileInUse()), 6u);

  FsaUxDbgFileSetLevel(3);
  // Turns on a set of modules that contains IOCTL but not LOCK, which is why the LOCK line below
  // is dropped at the same level.
  FsaUxDbgFileSetAdapter();
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 3, "-- written %d\n", 1);
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 4, "-- too detailed\n");
  FsaUxDbgFilePrintf(FSA_DBG_LOCK, 3, "-- other group\n");
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 0, "-- level 0\n");
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL | FSA_DBG_LOCK, 2, "-- two bits\n");
  std::string t = Trace();
  EXPECT_NE(t.find(" IOCTL -- written 1\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" ????  -- two bits\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("too detailed"), std::string::npos);
  EXPECT_EQ(t.find("other group"), std::string::npos);
  EXPECT_EQ(t.find("level 0"), std::string::npos);
  EXPECT_EQ(FsaUxDbgFileOpenEmptyClose(), FSA_STS_SUCCESS);
  EXPECT_EQ(Trace(), "");

  // The file is never followed through a link.
  m_Sim.System().remove("/tmp/dbg.api");
  ASSERT_EQ(symlink(m_Sim.System().resolve("/tmp/target").c_str(), m_Sim.System().resolve("/tmp/dbg.api").c_str()), 0);
  FsaUxDbgFilePrintf(FSA_DBG_IOCTL, 3, "-- through a link\n");
  EXPECT_FALSE(m_Sim.System().exists("/tmp/target"));
  // With a link in place of the file the answer is 502, unlike the 6 given above when there was no
  // file.
  EXPECT_EQ(uint32_t(FsaUxDbgFileInUse()), 502u);
}

TEST_F(TraceTest, CommandLineOptions) {
  const struct {
    const char* arg;
    int result;
  } rows[] = {{"-L6", 0},   {"-L-1", 0}, {"-L", 0},      {"-Lx", 0},       {"-L5", 1},  {"-l3", 1},
              {"-Mfoo", 0}, {"-m", 0},   {"-mother", 1}, {"-Madapter", 1}, {"-x12", 0}, {"-f/tmp/Trace.Log", 1}};
  for (const auto& r : rows) {
    // The parser takes a writable string, so every argument is copied out of its literal first.
    std::string a = r.arg;
    EXPECT_EQ(FsaUxParseCmdLineArg(&a[0]), r.result) << r.arg;
  }
  // The path was given as /tmp/Trace.Log, so the parser puts file names into lower case.
  EXPECT_STREQ(FsaUxDbgFileGetName(), "/tmp/trace.log");
  EXPECT_EQ(FsaUxDbgFileTstModule(FSA_DBG_TEXT), 1);
  EXPECT_EQ(FsaUxDbgFileTstModule(FSA_DBG_IOCTL), 1);
  EXPECT_EQ(FsaUxDbgFileTstModule(FSA_DBG_LOCK), 0);
  EXPECT_STREQ(fauxDbgFileModuleName(FSA_DBG_DRIVER), "DRIVER");
  // Restores the default name for the tests that run later in the same process.
  char dflt[] = "/tmp/dbg.api";
  FsaUxDbgFileSetName(dflt);
}

}  // namespace

namespace {

// The driver's hosts count in the order of their sorted sysfs paths, so
// host10 comes before host2.
TEST_F(ChannelTest, TheLbaTestCountsHostsInSortedPathOrder) {
  Boot(json::array({Adapter(), Adapter(), Adapter()}));
  // The host names matter here. In sorted order they are host0, host1, host10, host2, so aac2, the
  // third adapter, is matched with host10 and its flag.
  ASSERT_EQ(Model()->adapter(2).scsiHost, 2u);
  m_Sim.System().write_file("/sys/class/scsi_host/host10/proc_name", "aacraid\n");
  m_Sim.System().write_file("/sys/class/scsi_host/host10/flags", "SAI_READ_CAPACITY_16\n");
  FSAAPI_CONTEXT* c = Open(L"aac2", FSA_ACC_READ_ONLY);
  EXPECT_EQ(faos_OsAndDriverSupport64BitLBA(c), FSA_STS_SUCCESS);
  // A host of another driver is not counted, so the third one is host2 again, which lacks the
  // flag, and the answer turns to 31.
  m_Sim.System().write_file("/sys/class/scsi_host/host10/proc_name", "other\n");
  EXPECT_EQ(uint32_t(faos_OsAndDriverSupport64BitLBA(c)), 31u);
}

}  // namespace
