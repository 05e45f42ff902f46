// Adapter open and close against simulated FSA controllers: the handshake as
// the driver log shows it, every refusal leaving nothing behind, the general
// information and its refresh, and the adapter-name parser.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/adapter.h"
#include "fsa_test_util.h"
#include "hwio/hwio.h"
#include "sim/fsa.h"

namespace {

using nlohmann::json;

// Without a long serial number the open takes both serial words from the
// miscellaneous status at bytes 24 and 28, which the container model fills
// with its byte pattern.
const uint32_t kMiscSerial = 0x1C1B1A19, kMiscSerial2 = 0x201F1E1D;

// Builds the JSON description of one simulated controller that opens cleanly. A test passes in
// extra just the keys it wants different, so a row such as {"cluster_enabled", 1} keeps the disk,
// the container and the supplement from here.
json OpenAdapter(json extra = json::object()) {
  json a = {{"platform", 21},
            {"oem", 1},
            {"options", "0x10000"},
            {"serial", {"0x1000", 7}},
            {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
            {"disks", json::array({json{{"bus", 0}, {"target", 1}}})},
            {"config", {{"containers", json::array({json{{"number", 0}, {"blocks", 1000}}})}}}};
  // The update replaces whole top-level keys and does not merge below them. A test that passes its
  // own "supplement" therefore loses type_text and max_ports, and "config" given as an empty
  // object leaves the controller without containers.
  a.update(extra);
  return a;
}

class OpenTest : public FsaContextTest {
 protected:
  // Empty on purpose for this fixture: the base SetUp does not run, and each test calls Boot with
  // the controllers it needs before it opens anything.
  void SetUp() override {}
  void Boot(json adapters) {
    // A failed ASSERT returns from Boot only, not from the calling test, so the test body still
    // runs on after a boot that did not work.
    ASSERT_TRUE(m_Sim.Boot(json{{"hostname", "simhost"}, {"families", {{"fsa", {{"adapters", adapters}}}}}}));
    UtilFreeHandleResources();
    ct_fake().Reset();
  }
  // Closes whatever a test left open before the base fixture takes the simulation down. Results
  // are ignored here, so a test whose handles were closed by another route clears m_Handles
  // itself.
  void TearDown() override {
    for (void* h : m_Handles) FsaCloseAdapter(h);
    FsaContextTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  // Opens through the library and records a successful handle for TearDown. The handle is set to
  // null before the call, so a null afterwards means the open stored none. The partner pointer
  // starts as 1, which makes its null check prove that the library wrote to it.
  FSA_STATUS Open(const char* name, FSA_ACCESS mode, void** handle, uint32_t build = 10467) {
    *handle = nullptr;
    void* partner = reinterpret_cast<void*>(1);
    FSA_STATUS s = FsaOpenAdapter2A(name, nullptr, build, mode, 1, nullptr, nullptr, handle, &partner);
    EXPECT_EQ(partner, nullptr);
    if (s == FSA_STS_SUCCESS) m_Handles.push_back(*handle);
    return s;
  }
  // For closes that must succeed. The handle is also dropped from m_Handles, otherwise TearDown
  // would close it a second time.
  void Close(void* h) {
    EXPECT_EQ(FsaCloseAdapter(h), FSA_STS_SUCCESS);
    m_Handles.erase(std::remove(m_Handles.begin(), m_Handles.end(), h), m_Handles.end());
  }
  // Gives the command numbers in the order the simulated controllers logged them. The log runs on
  // until clear_fib_log, so a test interested in one call clears it first.
  std::vector<uint16_t> Commands() {
    std::vector<uint16_t> c;
    for (const auto& r : Model()->fib_log()) c.push_back(r.command);
    return c;
  }
  // Nothing of a failed open is left: no handle, no open node, the lock free.
  void ExpectNothingLeft() {
    EXPECT_EQ(UtilHandleTableCount(), 0u);
    EXPECT_EQ(m_Sim.System().open_device_fds(), 0u);
    // The adapter lock works between processes, so it is probed from a forked child: a lock the
    // test process still held would refuse the child. The child leaves with _exit, which skips the
    // exit handlers and stream flushing it inherited from the test program.
    pid_t pid = fork();
    if (pid == 0) {
      CAdapterLockHandler own;
      _exit(own.TakeAdapter("aac0", FSA_ACC_READ_WRITE));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child's exit code is what TakeAdapter returned, and 1 means it got the lock.
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  std::vector<void*> m_Handles;
};

TEST_F(OpenTest, OpenReadWriteThenClose) {
  Boot(json::array({OpenAdapter()}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_WRITE, &h), FSA_STS_SUCCESS);
  // The first handle after a boot has the value 4096, so handles are issued numbers here and not
  // pointers that a caller could follow.
  EXPECT_EQ(h, reinterpret_cast<void*>(4096));
  FSA_GENERAL_INFO2 g;
  FsaGetGeneralInformation2(h, &g);
  EXPECT_EQ(std::wstring(g.adapterName), L"AAC0");
  EXPECT_EQ(std::wstring(g.hostName), L".");
  EXPECT_EQ(std::wstring(g.adapterTypeText), L"SIM FSA ADAPTER");
  EXPECT_EQ(g.serialNumber, kMiscSerial);
  EXPECT_EQ(g.serialNumber2, kMiscSerial2);
  EXPECT_EQ(g.apiVersion.BN, 10467u);
  EXPECT_EQ(g.numBuses, 2u);
  EXPECT_EQ(g.devsPerBus, 16u);
  // The description holds one container, number 0: the highest number is therefore 0 while the
  // count in the next line is 1.
  EXPECT_EQ(g.maxContainerNum, 0u);
  EXPECT_EQ(g.maxAccessibleContainers, 1u);
  EXPECT_EQ(g.maxContainerMembers, 32u);
  EXPECT_EQ(g.minChunk, 32u * 512);
  EXPECT_EQ(g.minContainerSize, 0x00A00000u);
  EXPECT_EQ(g.maxPartsPerDisk, 30u);
  EXPECT_EQ(g.alarmState, 2u);
  EXPECT_EQ(g.pciBusId, 3);
  EXPECT_EQ(g.pciSlotNum, 4);
  EXPECT_EQ(g.osType, 5u);
  EXPECT_EQ(g.accessType, 1u);
  EXPECT_EQ(g.reservedWord4, 0x60000u);
  // The handshake asks the paused state before the revision check.
  std::vector<uint16_t> c = Commands();
  // If 704 was never logged, paused equals c.end(), which is not less than revision, so the
  // comparison below also fails for a missing request and not just for a wrong order.
  auto paused = std::find(c.begin(), c.end(), 704), revision = std::find(c.begin(), c.end(), 701);
  ASSERT_NE(revision, c.end());
  EXPECT_LT(paused, revision);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->channelModes[0], 1u);
  EXPECT_EQ(ctx->channelModes[1], 1u);
  EXPECT_EQ(ctx->scsiMethod, 1u);

  // The adapter-list maps.
  uint32_t count = 99, serials[2] = {};
  // The last argument is the size of the serial buffer in bytes. One serial takes 4, so 3 is
  // refused, and the refusal leaves count at its old 99.
  EXPECT_EQ(FsaGetClusteredAdapters(h, &count, serials, 3), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(FsaGetClusteredAdapters(h, &count, serials, 4), FSA_STS_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(serials[0], kMiscSerial);
  void* other = reinterpret_cast<void*>(1);
  // Just one adapter is open, so index 1 finds nothing. The output is still written: other goes
  // from 1 to null.
  EXPECT_EQ(uint32_t(FsaGetHandleFromIndex(h, 1, &other)), 3u);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(FsaGetHandleFromSerial(h, kMiscSerial, &other), FSA_STS_SUCCESS);
  EXPECT_EQ(other, h);
  uint32_t index = 5;
  // No open adapter has serial 0x2000. The index is reset from 5 to 0 although the lookup failed,
  // and 0 is also a real index, so a caller has to look at the status and not at the index.
  EXPECT_EQ(uint32_t(FsaGetIndexFromSerial(h, 0x2000, &index)), 3u);
  EXPECT_EQ(index, 0u);

  Close(h);
  // A closed handle is treated like one that was never issued: both give 9.
  EXPECT_EQ(uint32_t(FsaCloseAdapter(h)), 9u);
  ExpectNothingLeft();
}

// One way for an open to be refused: the controller to boot, the answers to script into it, the
// client build passed to the open, and the status expected back as a plain number.
struct Refusal {
  const char* what;
  json adapter;
  std::vector<simfsa::Script> scripts;
  uint32_t build;
  uint32_t status;
};

// Scripts the controller's answer to one container request, which is command 500 with vm 2 and the
// given subcommand. The status field can carry a count as well as a result, as in the 257
// containers row. A caller that needs reply data fills the payload itself.
simfsa::Script ContainerAnswer(uint32_t sub, uint32_t status) {
  simfsa::Script s;
  s.command = 500;
  s.vm = 2;
  s.subcommand = sub;
  s.status = status;
  return s;
}

TEST_F(OpenTest, RefusalsLeaveNothingBehind) {
  simfsa::Script refuse;
  refuse.command = 701;
  refuse.status = 0;
  simfsa::Script members = ContainerAnswer(73, 192);
  // The reply has 32 bytes ahead of a 288-byte table. Setting byte 36 with zeros around it makes
  // the little-endian word at table offset 4 read 129. This row ends in 88 and the one answering
  // status 5 ends in 117, so here it is the count that is refused.
  members.payload.assign(32 + 288, 0);
  members.payload[32 + 4] = 129;
  // Each row changes one thing from an open that works. The two build rows use 2119 because 2120
  // is a client build that opens, and cluster_enabled is 1 because a setting of 2 opens;
  // BuildsAndClusterSettingsThatOpen holds the accepted side of both.
  const Refusal rows[] = {
      {"firmware refuses the API", OpenAdapter(), {refuse}, 10467, 88},
      {"firmware build too old", OpenAdapter({{"firmware", {{"build", 2119}}}}), {}, 10467, 85},
      {"client build too old", OpenAdapter(), {}, 2119, 82},
      {"paused", OpenAdapter({{"services", {{"paused", true}}}}), {}, 10467, 301},
      {"no containers", OpenAdapter({{"config", json::object()}}), {}, 10467, 88},
      {"257 containers", OpenAdapter(), {ContainerAnswer(4, 257)}, 10467, 88},
      {"129 members", OpenAdapter(), {members}, 10467, 88},
      {"options refused", OpenAdapter(), {ContainerAnswer(73, 5)}, 10467, 117},
      {"clustering", OpenAdapter({{"cluster_enabled", 1}}), {}, 10467, 575},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row boots its own system, and the scripts follow the boot because Model() is looked up
    // in the booted simulation.
    Boot(json::array({r.adapter}));
    for (const auto& s : r.scripts) Model()->add_script(s);
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(uint32_t(Open("aac0", FSA_ACC_READ_WRITE, &h, r.build)), r.status);
    EXPECT_EQ(h, nullptr);
    ExpectNothingLeft();
    if (std::string(r.what) == "firmware refuses the API") {
      // Only the channel's own request came before the refused revision check.
      std::vector<uint16_t> c = Commands();
      EXPECT_EQ(std::count(c.begin(), c.end(), 703), 1);
      EXPECT_EQ(c.front(), 703);
      // The refused revision check is also the last command logged: after the refusal the open
      // sends the controller nothing more.
      EXPECT_EQ(c.back(), 701);
    }
  }
}

TEST_F(OpenTest, AnotherProcessHoldsTheAdapterForReadWrite) {
  Boot(json::array({OpenAdapter()}));
  // Two pipes keep the processes in step. The child sends its open status through held, then
  // blocks on done, so it stays alive with the lock until the parent has finished its own opens.
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    void* ch = nullptr;
    // The status is narrowed to one byte for the pipe; success is 1, which is what the parent
    // expects to read.
    char b = char(FsaOpenAdapter2A("aac0", nullptr, 10467, FSA_ACC_READ_WRITE, 1, nullptr, nullptr, &ch, nullptr));
    if (write(held[1], &b, 1) != 1 || read(done[0], &b, 1) != 1) _exit(2);
    // The child ends without closing its handle. Its lock must go with the process, which
    // ExpectNothingLeft confirms at the end of the test.
    _exit(0);
  }
  char opened = 0;
  ASSERT_EQ(read(held[0], &opened, 1), 1);
  EXPECT_EQ(opened, 1);
  void* h = reinterpret_cast<void*>(1);
  EXPECT_EQ(uint32_t(Open("aac0", FSA_ACC_READ_WRITE, &h)), 134u);
  EXPECT_EQ(h, nullptr);
  // The handle table belongs to the process, so the child's open adapter does not appear in this
  // count.
  EXPECT_EQ(UtilHandleTableCount(), 0u);
  // Read-only opens still go.
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h), FSA_STS_SUCCESS);
  Close(h);
  char b = 0;
  // Any byte will do: it ends the child's blocked read and lets it exit.
  ASSERT_EQ(write(done[1], &b, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
  ExpectNothingLeft();
}

TEST_F(OpenTest, UnloadClosesOpenAdapters) {
  Boot(json::array({OpenAdapter(), OpenAdapter()}));
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_WRITE, &a), FSA_STS_SUCCESS);
  ASSERT_EQ(Open("aac1", FSA_ACC_READ_ONLY, &b), FSA_STS_SUCCESS);
  // FsaUnloadAPI is about to close both adapters, so TearDown must no longer know their handles.
  m_Handles.clear();
  EXPECT_EQ(FsaUnloadAPI(), FSA_STS_SUCCESS);
  EXPECT_EQ(uint32_t(FsaCloseAdapter(a)), 9u);
  EXPECT_EQ(uint32_t(FsaCloseAdapter(b)), 9u);
  ExpectNothingLeft();
}

// A controller flapping dead and alive: each close while it is dead fails its
// event channel's close, and still gives back the descriptor, the lock and
// the handle, so nothing piles up however often it flaps.
TEST_F(OpenTest, ClosesWhileTheControllerIsDeadLeaveNothingOpen) {
  Boot(json::array({OpenAdapter()}));
  for (int cycle = 0; cycle < 3; ++cycle) {
    void* h = nullptr;
    ASSERT_EQ(Open("aac0", FSA_ACC_READ_WRITE, &h), FSA_STS_SUCCESS) << cycle;
    ASSERT_GT(m_Sim.System().open_device_fds(), 0u);
    // The fault is injected after the open, so it hits the close. Being persistent, it fails the
    // requests to this node until it is removed.
    sim::IoctlFault dead;
    dead.node = "/dev/aac0";
    dead.persistent = true;
    const int fault = m_Sim.System().inject_ioctl_fault(dead);
    EXPECT_NE(FsaCloseAdapter(h), FSA_STS_SUCCESS) << cycle;
    // Removed before the next cycle, whose open needs a controller that answers again.
    m_Sim.System().remove_ioctl_fault(fault);
    m_Handles.clear();
    // The binding forgets a handle it closed: nothing may wait for a second close.
    ExpectNothingLeft();
    // Even after a close that reported failure, the second one finds no handle and gives 9.
    EXPECT_EQ(uint32_t(FsaCloseAdapter(h)), 9u) << cycle;
  }
}

TEST_F(OpenTest, BuildsAndClusterSettingsThatOpen) {
  Boot(json::array({OpenAdapter({{"cluster_enabled", 2}})}));
  // 2120 is one above the refused 2119, and 10468 is one above the build the other tests use, so a
  // client newer than that is accepted too.
  for (uint32_t build : {2120u, 10468u}) {
    void* h = nullptr;
    ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h, build), FSA_STS_SUCCESS) << build;
    Close(h);
  }
  // A mode 10 open is a read-only one.
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACCESS(10), &h), FSA_STS_SUCCESS);
  EXPECT_EQ(UtilGetContextFromHandle(h)->accessMode, FSA_ACC_READ_ONLY);
  Close(h);
}

TEST_F(OpenTest, NamesThatDoNotOpenLocally) {
  Boot(json::array({OpenAdapter()}));
  void* h = nullptr;
  // The parser accepts a host without an adapter and returns an empty adapter name, as the Forms
  // test shows. The 8 here therefore comes from the open, which needs an adapter.
  EXPECT_EQ(uint32_t(Open("\\\\srv", FSA_ACC_READ_ONLY, &h)), 8u);
  EXPECT_EQ(uint32_t(Open("\\\\srv\\aac0", FSA_ACC_READ_ONLY, &h)), 514u);
  // The parser upper-cases the host, so a lower-case local name is remote.
  EXPECT_EQ(uint32_t(Open("\\\\simhost\\aac0", FSA_ACC_READ_ONLY, &h)), 514u);
  EXPECT_EQ(uint32_t(Open("\\\\\\dom\\\\srv\\aac0", FSA_ACC_READ_ONLY, &h)), 514u);
  // Called directly because Open passes null as the second argument. A domain given there as well
  // as inside the name is refused with 234, even when the two agree.
  EXPECT_EQ(uint32_t(FsaOpenAdapter2A("\\\\\\dom\\\\srv\\aac0", "dom", 10467, FSA_ACC_READ_ONLY, 1, nullptr, nullptr,
                                      &h, nullptr)),
            234u);
  // A well-formed name of an adapter that is not there gives 3, while a name with a different
  // prefix, in the next line, gives 473.
  EXPECT_EQ(uint32_t(Open("aac7", FSA_ACC_READ_ONLY, &h)), 3u);
  EXPECT_EQ(uint32_t(Open("qra0", FSA_ACC_READ_ONLY, &h)), 473u);
  EXPECT_EQ(h, nullptr);
  // None of these names cost a request: all are turned down before a command reaches the
  // controller.
  EXPECT_TRUE(Model()->fib_log().empty());
  ExpectNothingLeft();
}

TEST_F(OpenTest, GeneralInformationWithoutSupplement) {
  // The controller still describes a supplement with max_ports 8, but with options 0 the open does
  // not use it, so the port count below is 0.
  Boot(json::array({OpenAdapter({{"options", 0}})}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_LL_READ_ONLY, &h), FSA_STS_SUCCESS);
  FSA_GENERAL_INFO2 g;
  FsaGetGeneralInformation2(h, &g);
  EXPECT_EQ(g.maxNumPorts, 0u);
  EXPECT_EQ(g.supportedOptions2, 0u);
  EXPECT_EQ(g.morphOptions, 987035u);
  // 0xFFFF stands for no known physical slot; SupplementOptionsAndTheEnvironment has the case
  // where the supplement supplies one.
  EXPECT_EQ(g.pciPhysicalSlot, 0xFFFF);
  EXPECT_EQ(g.reservedWord4, 0u);
  Model()->clear_fib_log();
  FsaGetGeneralInformation2(h, &g);
  EXPECT_TRUE(Commands().empty());  // nothing to refresh

  // Unknown handles give the defaults.
  FSA_GENERAL_INFO2 none;
  // The 0xAB fill makes sure that the zeros and defaults checked below were written by the call
  // and were not in the memory already.
  std::memset(&none, 0xAB, sizeof none);
  FsaGetGeneralInformation2(reinterpret_cast<void*>(77), &none);
  EXPECT_EQ(std::wstring(none.adapterTypeText), L"No Information");
  EXPECT_EQ(none.osType, 5u);
  EXPECT_EQ(none.apiVersion.BN, 10467u);
  EXPECT_EQ(none.oem, 1u);
  EXPECT_EQ(none.serialNumber, 0u);
  EXPECT_EQ(none.hostName[0], L'\0');
  FSA_GENERAL_INFO2 ex;
  EXPECT_EQ(uint32_t(FsaGetGeneralInformation2Ex(h, 1, &ex)), 3u);
  EXPECT_EQ(FsaGetGeneralInformation2Ex(h, 0, &ex), FSA_STS_SUCCESS);
  EXPECT_EQ(std::wstring(ex.adapterName), L"AAC0");
}

TEST_F(OpenTest, SupplementOptionsAndTheEnvironment) {
  // 0x90800 includes 0x10000, which the other tests with a supplement also set, and 0x80000, the
  // bit that governs the environment request 803 further down.
  Boot(json::array({OpenAdapter({{"options", "0x90800"},
                                 {"supplement", {{"revision", 7}, {"options2", "0x11"}, {"pci_slot", 7}}},
                                 {"services", {{"temperature", {41, 5, 70}}, {"alarm", true}}}})}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h), FSA_STS_SUCCESS);
  FSA_GENERAL_INFO2 g;
  FsaGetGeneralInformation2(h, &g);
  // The configured 0x11 comes back with the five top bits set as well: 0x11 | 0xF8000000 =
  // 0xF8000011.
  EXPECT_EQ(g.supportedOptions2, 0xF8000011u);
  EXPECT_EQ(g.maxSnapshots, 4);
  EXPECT_EQ(g.pciPhysicalSlot, 7);
  EXPECT_EQ(g.temperature, 41);
  EXPECT_EQ(g.temperatureThresholdLo, 5);
  EXPECT_EQ(g.temperatureThresholdHi, 70);
  EXPECT_EQ(g.alarmState, 1u);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  uint32_t entries;
  // The options are kept as raw bytes, so the entry count at offset 12 is copied out with memcpy
  // and not read through a cast pointer.
  std::memcpy(&entries, ctx->raid6Options + 12, 4);
  EXPECT_EQ(entries, 13u);

  // A failed environment request clears the bit for good.
  simfsa::Script fail;
  fail.command = 803;
  fail.err = EIO;
  Model()->add_script(fail);
  FsaGetGeneralInformation2(h, &g);
  EXPECT_EQ(g.supportedOptions & 0x80000, 0u);
  Model()->clear_fib_log();
  FsaGetGeneralInformation2(h, &g);
  std::vector<uint16_t> c = Commands();
  // With bit 0x80000 gone the refresh no longer sends 803, but it still sends 706, so one failed
  // request does not stop the rest of the refresh.
  EXPECT_EQ(std::count(c.begin(), c.end(), 803), 0);
  EXPECT_EQ(std::count(c.begin(), c.end(), 706), 1);
}

TEST_F(OpenTest, LongSerialNumbers) {
  Boot(json::array({OpenAdapter({{"supplement", {{"revision", 3}, {"options2", "0x2000000"}}},
                                 {"services", {{"long_serial", {11, 22, 33}}}}}),
                    OpenAdapter({{"supplement", {{"revision", 3}, {"options2", "0x2000000"}}}})}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h), FSA_STS_SUCCESS);
  FSA_GENERAL_INFO2 g;
  FsaGetGeneralInformation2(h, &g);
  EXPECT_EQ(g.serialNumber, 11u);
  EXPECT_EQ(g.serialNumber3, 33u);
  // A controller that answers the long-serial request without words: the
  // open takes the miscellaneous status; a refresh, finding the serial word
  // zero after the request, asks the adapter information.
  void* h1 = nullptr;
  ASSERT_EQ(Open("aac1", FSA_ACC_READ_ONLY, &h1), FSA_STS_SUCCESS);
  FSAAPI_CONTEXT* c1 = UtilGetContextFromHandle(h1);
  EXPECT_EQ(c1->generalInfo.serialNumber, kMiscSerial);
  // The open drops the long-serial bit once the request has brought no words, so later readers of
  // the options do not count on a long serial.
  EXPECT_EQ(c1->generalInfo.supportedOptions2 & 0x2000000, 0u);
  FsaGetGeneralInformation2(h1, &g);
  // 0x1000 and 7 are the "serial" pair from OpenAdapter. The refresh thus reports other serial
  // words than the open stored.
  EXPECT_EQ(g.serialNumber, 0x1000u);
  EXPECT_EQ(g.serialNumber2, 7u);
  EXPECT_EQ(g.serialNumber3, 0u);
}

TEST_F(OpenTest, ServiceContextsNotStampedForThreeMinutesAreClosed) {
  Boot(json::array({OpenAdapter(), OpenAdapter()}));
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &a), FSA_STS_SUCCESS);
  ASSERT_EQ(Open("aac1", FSA_ACC_READ_ONLY, &b), FSA_STS_SUCCESS);
  EXPECT_EQ(UtilCheckClientPings(), -1);  // no service contexts
  FSA_REVISION version = {1, 2, 3, 4, 5};
  EXPECT_EQ(FsaSetServiceContext(a, 1, &version, 41, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaSetServiceContext(b, 1, &version, 42, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(uint32_t(FsaSetServiceContext(reinterpret_cast<void*>(9), 1, &version, 1, 0)), 9u);
  // The stamps run like this: a is set at 0 s, b is stamped again at 170 s, and the check comes at
  // 181 s. By then a is 181 s old and past the 180, while b is only 11 s old and stays.
  m_Sim.Clock().advance_ms(170 * 1000);
  EXPECT_EQ(UtilTimeStampAdapter(b), FSA_STS_SUCCESS);
  m_Sim.Clock().advance_ms(11 * 1000);
  EXPECT_EQ(UtilCheckClientPings(), 41);  // one per call
  EXPECT_EQ(UtilGetContextFromHandle(a), nullptr);
  // The remaining context b is still young, and -1 is also the answer when nothing is due.
  EXPECT_EQ(UtilCheckClientPings(), -1);
  m_Sim.Clock().advance_ms(180 * 1000);
  // Another 180 s make b 191 s old. The value returned is the fourth argument given to
  // FsaSetServiceContext.
  EXPECT_EQ(UtilCheckClientPings(), 42);
  m_Handles.clear();
  ExpectNothingLeft();
}

TEST_F(OpenTest, PausedAndOemQueries) {
  Boot(json::array({OpenAdapter({{"services", {{"oem_id", 9}}}})}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h), FSA_STS_SUCCESS);
  uint32_t paused = 7, oem = 0;
  EXPECT_EQ(FsaIsAdapterPaused(h, &paused), FSA_STS_SUCCESS);
  EXPECT_EQ(paused, 0u);
  // The controller is paused after the open. A paused controller refuses new opens with 301, but
  // the existing handle goes on working and reports the new state, so the answer is not one
  // remembered from the open.
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.services.paused = true; });
  EXPECT_EQ(FsaIsAdapterPausedEx(h, &paused), FSA_STS_SUCCESS);
  EXPECT_EQ(paused, 1u);
  EXPECT_EQ(FsaGetAdapterOemId(h, &oem), FSA_STS_SUCCESS);
  EXPECT_EQ(oem, 9u);
  EXPECT_EQ(uint32_t(FsaIsAdapterPaused(reinterpret_cast<void*>(5), &paused)), 9u);
}

TEST_F(OpenTest, DeviceLevelRequests) {
  Boot(json::array({OpenAdapter(), OpenAdapter({{"services", {{"classic_scsi", true}, {"buses", 3}}}})}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h), FSA_STS_SUCCESS);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  Model()->clear_fib_log();
  // One byte longer than the largest request accepted, so the 457-byte calls below name a length
  // the buffer really has.
  std::vector<uint8_t> buf(457, 0);
  EXPECT_EQ(SCSI_sendfib(ctx, 0, 9, buf.data(), 456, 0), FSA_STS_SUCCESS);
  auto log = Model()->fib_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].vm, 3u);
  EXPECT_EQ(log[0].subcommand, 9u);
  // 456 data bytes plus 20 bytes in front make 476.
  EXPECT_EQ(log[0].size, 476);
  EXPECT_EQ(uint32_t(SCSI_sendfib(ctx, 0, 9, buf.data(), 457, 0)), 71u);
  // The lambda drops the return value, so with 1 as the last argument the failure itself has to
  // leave the call for StatusOf to see 71. With 0 it is simply returned.
  EXPECT_EQ(StatusOf([&] { SCSI_sendfib(ctx, 0, 9, buf.data(), 457, 1); }), 71u);
  // Still the one entry from the first call: both oversized requests were refused before anything
  // was sent.
  EXPECT_EQ(Model()->fib_log().size(), 1u);
  // One failed send is sent again.
  simfsa::Script once;
  once.command = 500;
  once.vm = 3;
  once.subcommand = 9;
  once.err = EIO;
  Model()->add_script(once);
  EXPECT_EQ(SCSI_sendfib(ctx, 0, 9, buf.data(), 32, 0), FSA_STS_SUCCESS);
  // One entry from before, the failed send and its repeat make three.
  EXPECT_EQ(Model()->fib_log().size(), 3u);
  // A request the controller refuses gives 72.
  EXPECT_EQ(uint32_t(SCSI_sendfib(ctx, 0, 200, buf.data(), 4, 0)), 72u);
  uint8_t bus[156];
  EXPECT_EQ(SCSI_GetBusInfo(ctx, bus), FSA_STS_SUCCESS);
  // The second argument behaves like a byte offset into the answer. The enhanced form covers 36
  // but not 40; the classic form, further down, covers 31 but not 32.
  EXPECT_EQ(SCSI_GetBusInfoIsSupported(bus, 36), 1);
  EXPECT_EQ(SCSI_GetBusInfoIsSupported(bus, 40), 0);
  EXPECT_EQ(uint32_t(SCSI_GetBusInfo(nullptr, bus)), 7u);

  // A controller with only the classic form answers 72 to the enhanced one.
  void* h1 = nullptr;
  ASSERT_EQ(Open("aac1", FSA_ACC_READ_ONLY, &h1), FSA_STS_SUCCESS);
  Model()->clear_fib_log();
  EXPECT_EQ(SCSI_GetBusInfo(UtilGetContextFromHandle(h1), bus), FSA_STS_SUCCESS);
  log = Model()->fib_log();
  ASSERT_EQ(log.size(), 2u);
  // The enhanced request, 12, is tried first, and the classic one, 9, follows after its refusal.
  // The caller sees success either way.
  EXPECT_EQ(log[0].subcommand, 12u);
  EXPECT_EQ(log[1].subcommand, 9u);
  uint32_t buses = 0, version = 7;
  std::memcpy(&buses, bus + 4, 4);
  std::memcpy(&version, bus + 32, 4);
  EXPECT_EQ(buses, 3u);
  // The word at offset 32 lies beyond what the classic form covers and reads 0.
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(SCSI_GetBusInfoIsSupported(bus, 31), 1);
  EXPECT_EQ(SCSI_GetBusInfoIsSupported(bus, 32), 0);
  EXPECT_EQ(SCSI_GetBusInfoIsSupported(nullptr, 0), 0);
}

std::vector<_tagFSA_CHANNEL_ENUM_INFO> g_channels;
// Enumeration callback that copies each record, so the tests can read the records after the
// enumeration has returned. It also checks that the caller pointer arrives unchanged. The list is
// global, so it has to be cleared before each enumeration.
void CollectChannel(uint32_t, const _tagFSA_CHANNEL_ENUM_INFO* r, void* caller) {
  EXPECT_EQ(caller, &g_channels);
  g_channels.push_back(*r);
}

TEST_F(OpenTest, ChannelsAndOptions) {
  // Options 0x6000: the second bus runs in mode 2.
  Boot(json::array({OpenAdapter({{"options", "0x16000"},
                                 {"supplement", {{"revision", 3}, {"options2", "0x10"}}},
                                 {"services", {{"buses", 3}}}}),
                    OpenAdapter({{"services", {{"classic_scsi", true}}}})}));
  void* h = nullptr;
  ASSERT_EQ(Open("aac0", FSA_ACC_READ_ONLY, &h), FSA_STS_SUCCESS);
  g_channels.clear();
  EXPECT_EQ(FsaEnumChannels(h, &g_channels, CollectChannel), FSA_STS_SUCCESS);
  // Of the three buses the one in mode 2 is left out here and turns up in FsaEnumScsiChannels.
  // Indexes stay those of the buses, 0 and 2, and are not renumbered.
  ASSERT_EQ(g_channels.size(), 2u);
  EXPECT_EQ(g_channels[0].channelIndex, 0u);
  EXPECT_EQ(g_channels[1].channelIndex, 2u);
  EXPECT_EQ(g_channels[0].hostId, 7);
  EXPECT_EQ(g_channels[0].devsPerBus, 16u);
  EXPECT_EQ(g_channels[0].channelType, 10u);
  EXPECT_EQ(g_channels[0].speed, 320u);
  EXPECT_EQ(g_channels[0].busState, 0u);
  EXPECT_EQ(g_channels[0].clusterWord0, 0xFFFFFFFFu);
  EXPECT_EQ(g_channels[0].zero[9], 0u);
  g_channels.clear();
  EXPECT_EQ(FsaEnumScsiChannels(h, &g_channels, CollectChannel), FSA_STS_SUCCESS);
  ASSERT_EQ(g_channels.size(), 1u);
  EXPECT_EQ(g_channels[0].channelIndex, 1u);
  EXPECT_EQ(uint32_t(FsaEnumChannels(reinterpret_cast<void*>(3), &g_channels, CollectChannel)), 9u);

  // Without the enhanced bus form the type follows the adapter type.
  void* h1 = nullptr;
  ASSERT_EQ(Open("aac1", FSA_ACC_READ_ONLY, &h1), FSA_STS_SUCCESS);
  g_channels.clear();
  EXPECT_EQ(FsaEnumChannels(h1, &g_channels, CollectChannel), FSA_STS_SUCCESS);
  ASSERT_EQ(g_channels.size(), 2u);
  EXPECT_EQ(g_channels[1].channelType, 10u);  // adapter type 19
  EXPECT_EQ(g_channels[1].speed, 320u);
  EXPECT_EQ(g_channels[1].numPorts, 0u);

  uint8_t phy[64];
  // Filled with 0xEE so that the zero in the last byte shows the call wrote to the end of the
  // 64-byte record.
  std::memset(phy, 0xEE, sizeof phy);
  EXPECT_EQ(FsaGetAdapterSasPhyInfo(h, 3, phy, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(phy[0], 3);
  EXPECT_EQ(phy[36], 9);
  EXPECT_EQ(phy[63], 0);

  FSA_CONTAINER_OPTIONS opt;
  std::memset(&opt, 0xCD, sizeof opt);
  EXPECT_EQ(FsaGetContainerOptions(h, &opt), FSA_STS_SUCCESS);
  EXPECT_EQ(opt.tableA[0][1], 32u);
  EXPECT_EQ(opt.tableA[4][1], 16u);  // the RAID-6 limit
  EXPECT_EQ(opt.tableB[6][1], 21u);
  EXPECT_EQ(opt.tableA[7][1], 0xCDCDCDCDu);  // not written
  std::memset(&opt, 0xCD, sizeof opt);
  EXPECT_EQ(FsaGetContainerOptions(h1, &opt), FSA_STS_SUCCESS);
  // This controller has no options2 bit 0x10, so the RAID-6 row keeps the fill. A caller cannot
  // tell an absent row by a zero; it sees whatever was in its memory before.
  EXPECT_EQ(opt.tableA[4][1], 0xCDCDCDCDu);

  // A RAID-6 table counting more entries than the reply holds is cut to 64.
  simfsa::Script many = ContainerAnswer(219, 0);
  many.payload.assign(32 + 340, 0);
  // Offset 12 of the table behind the 32 leading bytes is the entry count, the same place it is
  // read back from below.
  many.payload[32 + 12] = 200;
  Model()->add_script(many);
  uint8_t r6[340];
  EXPECT_EQ(FsaGetRaid6Options(h, r6), FSA_STS_SUCCESS);
  uint32_t entries = 0;
  std::memcpy(&entries, r6 + 12, 4);
  EXPECT_EQ(entries, 64u);
}

// Runs the parser over local, host and domain forms. Accepted parts come back in upper case and
// absent parts empty. One backslash inside an adapter name is kept, but a doubled or trailing one
// makes the name invalid.
TEST(AdapterNameParser, Forms) {
  const struct {
    const wchar_t* name;
    uint32_t status;
    const wchar_t *adapter, *host, *domain;
  } rows[] = {
      {L"aac0", 1, L"AAC0", L"", L""},
      {L"\\aac0", 1, L"AAC0", L"", L""},
      {L"\\\\srv\\aac0", 1, L"AAC0", L"SRV", L""},
      {L"\\\\\\dom\\\\srv\\aac0", 1, L"AAC0", L"SRV", L"DOM"},
      {L"\\\\\\dom", 1, L"", L"", L"DOM"},
      {L"\\\\srv", 1, L"", L"SRV", L""},
      {L" aac0", 8, nullptr, nullptr, nullptr},
      {L"\\\\srv\\", 8, nullptr, nullptr, nullptr},
      {L"a\\b", 1, L"A\\B", L"", L""},
      {L"a\\\\b", 8, nullptr, nullptr, nullptr},
      {L"a\\", 8, nullptr, nullptr, nullptr},
      {L"\\\\\\\\x", 8, nullptr, nullptr, nullptr},
      {L"", 8, nullptr, nullptr, nullptr},
      {L"12345", 8, nullptr, nullptr, nullptr},  // one over the adapter limit of 4
  };
  for (const auto& r : rows) {
    wchar_t a[8] = {}, h[8] = {}, d[8] = {};
    // The limits count characters without the terminator, 4 for the adapter and 7 for host and
    // domain, so the zeroed arrays of 8 have room for both.
    EXPECT_EQ(uint32_t(FsaParseAdapterName(r.name, a, 4, h, 7, d, 7)), r.status) << r.name;
    // Refused rows hold null as expected strings, and building a std::wstring from null is
    // undefined, so they must stop here.
    if (r.status != 1) continue;
    EXPECT_EQ(std::wstring(a), r.adapter) << r.name;
    EXPECT_EQ(std::wstring(h), r.host) << r.name;
    EXPECT_EQ(std::wstring(d), r.domain) << r.name;
  }
  std::wstring longName(830, L'a');
  wchar_t untouched[4] = {L'x', 0, 0, 0};
  // An overlong name has its own status, 233 and not 8, and the output buffer is left as it was.
  EXPECT_EQ(uint32_t(FsaParseAdapterName(longName.c_str(), untouched, 3, nullptr, 0, nullptr, 0)), 233u);
  EXPECT_EQ(untouched[0], L'x');
}

}  // namespace
