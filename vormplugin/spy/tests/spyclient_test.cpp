// The spy client end to end against the in-process spy server on a free
// loopback port: every request function, the answer forms, the malformed
// peer cases, time-outs, threads and the exit and interrupt handling.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "spytest.h"

using spysim::Fault;
using spysim::Misbehaviour;
using spytest::address;
using spytest::runChild;
using spytest::startServer;

namespace {

// Gives each test its own server and a client that is already connected and registered. The client
// side is the process-wide Communication, so a reply bound, silence rule or carry mode that a test
// switches on outlasts the fixture and must be put back by that test. Nothing disconnects the
// client afterwards; the next connect replaces the old connection.
class SpyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // model() is called here and not in a constructor, because a virtual call reaches the override
    // of a derived fixture such as SpyDriveList only once the whole object exists.
    server = startServer(model());
    ASSERT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0) << Communication.error;
    // Drops the registration frame that init_Talk2Spy has just caused, so that counts and last()
    // see only what the test itself sends. The 200 frames of the two-thread test would otherwise
    // be 201.
    server->clearLog();
  }
  // Override point for tests that need other drives or controllers. The expected values in this
  // file, such as 3 logical drives, 6 drives and 1 controller, hold for the default model only.
  virtual spysim::SpyModel model() { return spysim::defaultModel(); }

  // Returns a copy of the newest frame in the server's log. An empty log is recorded as a failure
  // that does not stop the test, and a default frame comes back so that back() is not called on an
  // empty vector.
  spysim::ReceivedFrame last() {
    auto frames = server->frames();
    EXPECT_FALSE(frames.empty());
    return frames.empty() ? spysim::ReceivedFrame{} : frames.back();
  }

  std::unique_ptr<spysim::SpyServer> server;
};

// --- request forms -----------------------------------------------------------------

struct SentForm {
  // One row: the call to make and what the server must then have logged. The words are the whole
  // expected payload, so an empty vector demands a length of 0, and the marker is the expected
  // textAnswer field of the header.
  const char* name;
  std::function<void()> call;
  uint32_t opcode;
  std::vector<uint32_t> words;
  uint32_t marker;
};

// Checks what goes out on the wire, not what comes back. Arguments are adjusted on the client side
// before sending: a rebuild rate of 150 leaves as 100, and a buzzer value of 7 leaves as 1, while
// a boot drive of 7 is passed on unchanged.
TEST_F(SpyClient, EachRequestSendsItsOpcodeArgumentsAndMarker) {
  // The flag rows use values that a careless conversion would get wrong. The write cache flag
  // 0x100 must be sent as 1, although its low byte is 0, so the test for non-zero has to look at
  // the full int.
  const SentForm forms[] = {
      {"set_RebuildRate above 100 is sent as 100", [] { spy__set_RebuildRate(0, 150); }, 223, {0, 100}, 0},
      {"set_RebuildRate 100", [] { spy__set_RebuildRate(0, 100); }, 223, {0, 100}, 0},
      {"set_RebuildRate 30", [] { spy__set_RebuildRate(0, 30); }, 223, {0, 30}, 0},
      {"set_Buzzer reduces 7 to 1", [] { spy__set_Buzzer(0, 7); }, 221, {0, 1}, 0},
      {"set_Buzzer 0", [] { spy__set_Buzzer(0, 0); }, 221, {0, 0}, 0},
      {"set_BootLogicalDrive keeps 7", [] { spy__set_BootLogicalDrive(0, 7); }, 237, {0, 7}, 0},
      {"set_WriteCache flag", [] { spy__set_WriteCache(3, 0x100); }, 334, {3, 1}, 0},
      {"set_ReadAhead flag", [] { spy__set_ReadAhead(2, 0); }, 336, {2, 0}, 0},
      {"set_SMARTStatus flag", [] { spy__set_SMARTStatus(1, 5); }, 343, {1, 1}, 0},
      {"set_Beep flag", [] { spy__set_Beep(0, 2); }, 243, {0, 1}, 0},
      {"set_ConnectionTransferMode value", [] { spy__set_ConnectionTransferMode(1, 5); }, 332, {1, 5}, 0},
      {"start check", [] { spy__start_LogicalDriveConsistencyCheck(1); }, 150, {1}, 0},
      {"text getter marks a text answer", [] { free(spy__get_LogicalDriveName(1, nullptr)); }, 105, {1}, 1},
      {"channel text getter", [] { free(spy__get_ChannelBaseAddress(0, 2, nullptr)); }, 203, {0, 2}, 1},
      {"driver version: text, no payload", [] { free(spy__get_DriverVersion(nullptr)); }, 209, {}, 1},
      {"revision: text without the marker", [] { free(spy__get_Revision(nullptr)); }, 212, {}, 0},
      {"number without payload", [] { spy__get_ControllersNumber(); }, 207, {}, 0},
      {"state word", [] { spy__IsRebuildingGoingOn(1); }, 114, {1}, 0},
      {"drive list",
       [] {
         // The function takes no list length, so the array must have room for SPY_DRIVE_LIST_MAX
         // entries. Its row expects marker 1, as the text getters do, because the list is answered
         // as text such as "3;5;9".
         int l[SPY_DRIVE_LIST_MAX];
         spy__get_PhysicalDrives(0, l);
       },
       111,
       {0},
       1},
      {"drive error record", [] { spy__get_DriveErrorRecord(4, 2); }, 305, {4, 2}, 0},
      {"max targets", [] { spy__get_MaxTargetPerChannel(0, 3, nullptr); }, 251, {0, 3}, 0},
      {"event",
       [] {
         SpyEventRecord r;
         spy_get_event(6, &r);
       },
       703,
       {6},
       0},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    // Without this a call that sends nothing would be judged by the frame of the row before it.
    // With an empty log, last() reports the failure.
    server->clearLog();
    f.call();
    auto frame = last();
    EXPECT_EQ(frame.opcode, f.opcode);
    // The length is compared exactly, so an extra argument fails as well as a missing one: {0,
    // 100} must be 8 bytes, and a request without arguments 0 bytes.
    EXPECT_EQ(frame.length, 4 * f.words.size());
    for (size_t i = 0; i < f.words.size(); ++i) EXPECT_EQ(frame.word(i), f.words[i]) << "word " << i;
    EXPECT_EQ(frame.textAnswer, f.marker);
    // Value 1 and status 0 are the same for each row here; only the opcode, the payload and the
    // marker vary between these requests.
    EXPECT_EQ(frame.value, 1u);
    EXPECT_EQ(frame.status, 0u);
    EXPECT_EQ(frame.processId, static_cast<uint32_t>(getpid()));
  }
}

// Every request function reaches the server with its own opcode and, against
// the default model, succeeds.
TEST_F(SpyClient, EveryRequestFunctionSucceedsWithItsOpcode) {
  // The buffers and out-values are shared by the rows, which look only at success or failure. What
  // the answers contain is checked in AnswersAreDecoded.
  char out[SPY_TEXT_MAX];
  int n = 0;
  unsigned short major = 0, minor = 0;
  unsigned build = 0;
  uint8_t image[SPY_CONFIG_SIZE];
  uint8_t request[SPY_CONFIG_REQUEST_SIZE] = {};
  SpyEventRecord ev;
  struct Row {
    uint32_t opcode;
    std::function<bool()> call;
  };
  // The call forms report failure differently: numbers give -1, texts give a null pointer and
  // commands give something other than 0. The two lambdas cover the first two, and command rows
  // compare with 0 themselves.
  auto num = [](int v) { return v != -1; };
  auto txt = [](const char* s) { return s != nullptr; };
  // The rows run from top to bottom against one model, and the later ones change it. Drive 0 has
  // to fail before the rebuild on drive 1 is started and stopped, and logical drive 2 has to be
  // deleted before its drive 4 can become a spare. Read-only rows therefore belong above these.
  const Row rows[] = {
      {101, [&] { return txt(spy__get_LogicalDriveCapacity(0, out)); }},
      {102, [&] { return num(spy__get_LogicalDriveId(0)); }},
      {103, [&] { return txt(spy__get_LogicalDriveLetters(0, out)); }},
      {104, [&] { return txt(spy__get_LogicalDriveMode(0, out)); }},
      {105, [&] { return txt(spy__get_LogicalDriveName(0, out)); }},
      {106, [&] { return num(spy__get_LogicalDrivesNumber()); }},
      {107, [&] { return txt(spy__get_LogicalDriveStatus(0, out)); }},
      {109, [&] { return num(spy__IsMenuAllowed(0)); }},
      {110, [&] { return num(spy__get_LogicalDriveModeNum(0)); }},
      {111,
       [&] {
         int l[SPY_DRIVE_LIST_MAX];
         return spy__get_PhysicalDrives(0, l) > 0;
       }},
      {112, [&] { return txt(spy__get_StripeSize(0, out)); }},
      {113, [&] { return num(spy__get_StripeSizeNum(0)); }},
      {114, [&] { return num(spy__get_LogicalDriveStatusNum(0)); }},
      {114, [&] { return num(spy__IsRebuildingGoingOn(0)); }},
      {114, [&] { return num(spy__IsConsistencyCheckGoingOn(0)); }},
      {114, [&] { return num(spy__IsInitializationGoingOn(0)); }},
      {114, [&] { return num(spy__get_PercantageComplete(0)); }},
      {115, [&] { return num(spy__get_LogicalDriveCapacityNum(0)); }},
      {150, [&] { return spy__start_LogicalDriveConsistencyCheck(0) == 0; }},
      {151, [&] { return spy__stop_LogicalDriveConsistencyCheck(0) == 0; }},
      {154, [&] { return spy__fast_Initialize(0) == 0; }},
      {155, [&] { return spy__get_LastOperationStatus(0, &n, &n, &n) == 0; }},
      {156, [&] { return num(spy__get_StripeCount(0)); }},
      {157, [&] { return num(spy__get_SpanCount(0)); }},
      {160, [&] { return spy__get_Config(image) == 0; }},
      {164, [&] { return spy__get_Config_SpaceLeft(image) == 0; }},
      {169, [&] { return spy__get_best_Config(nullptr, image) == 0; }},
      {165, [&] { return spy__start_Initialize(0) == 0; }},
      {166, [&] { return spy__stop_Initialize(0) == 0; }},
      {167, [&] { return num(spy__get_OSDriveId(0)); }},
      {168, [&] { return num(spy__get_LogicalDriveStartLBA(0)); }},
      {201, [&] { return txt(spy__get_BaseAddress(0, out)); }},
      {202, [&] { return txt(spy__get_BusId(0, out)); }},
      {203, [&] { return txt(spy__get_ChannelBaseAddress(0, 1, out)); }},
      {204, [&] { return txt(spy__get_ChannelControllAddress(0, 1, out)); }},
      {205, [&] { return num(spy__get_ChannelsNumber(0)); }},
      {206, [&] { return txt(spy__get_ControllerName(0, out)); }},
      {207, [&] { return num(spy__get_ControllersNumber()); }},
      {208, [&] { return txt(spy__get_PciDeviceId(0, out)); }},
      {209, [&] { return txt(spy__get_DriverVersion(out)); }},
      {210, [&] { return txt(spy__get_Interupt(0, out)); }},
      {211, [&] { return txt(spy__get_Model(0, out)); }},
      {212, [&] { return txt(spy__get_Revision(out)); }},
      {213, [&] { return txt(spy__get_RomVersion(0, out)); }},
      {214, [&] { return spy__get_RomVersionNum(0, &major, &minor, &build) == 0; }},
      {216, [&] { return txt(spy__get_FunctionId(0, out)); }},
      {217, [&] { return txt(spy__get_VendorId(0, out)); }},
      {220, [&] { return num(spy__get_Buzzer(0)); }},
      {221, [&] { return spy__set_Buzzer(0, 1) == 0; }},
      {222, [&] { return num(spy__get_RebuildRate(0)); }},
      {223, [&] { return spy__set_RebuildRate(0, 80) == 0; }},
      {224, [&] { return num(spy__get_BiosState(0)); }},
      {225, [&] { return spy__set_BiosState(0, 1) == 0; }},
      {226, [&] { return num(spy__get_StopOnError(0)); }},
      {227, [&] { return spy__set_StopOnError(0, 1) == 0; }},
      {228, [&] { return num(spy__get_NewDeviceConfiguration(0)); }},
      {229, [&] { return spy__set_NewDeviceConfiguration(0, 1) == 0; }},
      {230, [&] { return num(spy__get_FastInit(0)); }},
      {231, [&] { return spy__set_FastInit(0, 0) == 0; }},
      {232, [&] { return num(spy__get_CCState(0)); }},
      {233, [&] { return spy__set_CCState(0, 1) == 0; }},
      {234, [&] { return num(spy__get_AutoRebuild(0)); }},
      {235, [&] { return spy__set_AutoRebuild(0, 1) == 0; }},
      {236, [&] { return num(spy__get_BootLogicalDrive(0)); }},
      {237, [&] { return spy__set_BootLogicalDrive(0, 1) == 0; }},
      {238, [&] { return num(spy__get_ModelNum(0, &n)); }},
      {239,
       [&] {
         // The array must be writable and hold the full announced size, because the flashed image
         // is copied back into it from the answer.
         uint8_t d[16] = {1, 2, 3};
         return spy__BiosFlash(0, sizeof d, d) == 0;
       }},
      {240, [&] { return num(spy__get_PciDeviceIdNum(0, &n)); }},
      {241, [&] { return num(spy__get_VendorIdNum(0, &n)); }},
      {243, [&] { return spy__set_Beep(0, 1) == 0; }},
      {244, [&] { return txt(spy__get_AdapterSpeed(0, out)); }},
      {245, [&] { return num(spy__get_AdapterSpeedNum(0)); }},
      {246, [&] { return txt(spy__get_ControllerType(0, out)); }},
      {247, [&] { return num(spy__get_SBBMSupport(0)); }},
      {248, [&] { return txt(spy__get_SBBMVersion(out)); }},
      {249, [&] { return num(spy__get_SubSystemDeviceId(0, &n)); }},
      {250, [&] { return num(spy__get_SubSystemVendorId(0, &n)); }},
      {251, [&] { return spy__get_MaxTargetPerChannel(0, 0, &n) == 1; }},
      {252, [&] { return num(spy__get_AutoResume(0)); }},
      {253, [&] { return spy__set_AutoResume(0, 0) == 0; }},
      {254, [&] { return num(spy__get_DiskCoercion(0)); }},
      {302, [&] { return num(spy__get_InLogicalDriveId(0)); }},
      {303, [&] { return txt(spy__get_DriveCapacity(0, out)); }},
      {304, [&] { return num(spy__get_DriveErrorCount(0)); }},
      {306, [&] { return txt(spy__get_DriveName(0, out)); }},
      {307, [&] { return txt(spy__get_DriveConnection(0, out)); }},
      {308, [&] { return num(spy__get_DrivesNumber()); }},
      {309, [&] { return txt(spy__get_DriveStatus(0, out)); }},
      {310, [&] { return txt(spy__get_Firmware(0, out)); }},
      {312, [&] { return txt(spy__get_DriveModel(0, out)); }},
      {313, [&] { return txt(spy__get_SerialNumber(0, out)); }},
      {314, [&] { return txt(spy__get_SMARTStatus(0, out)); }},
      {315, [&] { return txt(spy__get_TransferMode(0, out)); }},
      {316, [&] { return num(spy__get_DriveId(0)); }},
      {318, [&] { return num(spy__get_TransferModeNum(0)); }},
      {319, [&] { return num(spy__get_DriveCapacityNum(0)); }},
      {320, [&] { return num(spy__get_InControllerNumber(0)); }},
      {321, [&] { return num(spy__get_DriveConnectionNum(0)); }},
      {326, [&] { return num(spy__get_OperationsForDrive(0)); }},
      {330, [&] { return num(spy__get_InArrayId(0)); }},
      {331, [&] { return num(spy__get_PossitionInArray(0)); }},
      {332, [&] { return spy__set_ConnectionTransferMode(0, 5) == 0; }},
      {333, [&] { return num(spy__get_WriteCache(0)); }},
      {334, [&] { return spy__set_WriteCache(0, 0) == 0; }},
      {335, [&] { return num(spy__get_ReadAhead(0)); }},
      {336, [&] { return spy__set_ReadAhead(0, 0) == 0; }},
      {337, [&] { return num(spy__get_DriveStatusNum(0)); }},
      {338, [&] { return num(spy__get_ConnectionTransferMode(0)); }},
      {339, [&] { return spy__identify_Drive(0) == 0; }},
      {340, [&] { return spy__prepare_for_Removal(0) == 0; }},
      {341, [&] { return txt(spy__get_DriveConnectionString(0, out)); }},
      {342, [&] { return num(spy__get_SMARTStatusNum(0)); }},
      {343, [&] { return spy__set_SMARTStatus(0, 1) == 0; }},
      {344, [&] { return num(spy__get_SBBMErrorCount(0)); }},
      // Drive 0 fails, the spare takes over by rebuild, then the drive comes back.
      {322, [&] { return spy__set_DriveStatusFail(0) == 0; }},
      {327, [&] { return spy__start_Rebuild(1) == 0; }},
      {328, [&] { return spy__stop_Rebuild(1) == 0; }},
      {325, [&] { return spy__set_DriveStatusOnLine(0) == 0; }},
      {701, [&] { return spy_get_event_q_len() > 0; }},
      {702, [&] { return num(spy_get_event_last_index()); }},
      {703, [&] { return spy_get_event(0, &ev) == 0; }},
      {163, [&] { return spy__delete_LogicalDrive(2) == 0; }},
      {324, [&] { return spy__set_DriveStatusHotSpare(4) == 0; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("opcode " + std::to_string(row.opcode));
    // Clearing per row ties last() to this row's call, so a function that succeeds without sending
    // anything is caught too.
    server->clearLog();
    EXPECT_TRUE(row.call()) << Communication.error;
    EXPECT_EQ(last().opcode, row.opcode);
  }
  // The configuration image round: propose for the freed drive, save it back.
  server->clearLog();
  // The proposal has a buffer of its own, apart from the request, so the bytes prepared below are
  // not overwritten by the answer.
  uint8_t proposal[SPY_CONFIG_SIZE];
  // Drive 4 (connection 8) was freed with logical drive 2, then made a
  // spare; back to ready, it can take a new array.
  ASSERT_EQ(spy__set_DriveStatusOnLine(4), 0);
  // Asks for an array on a single connection: the list of eight bytes from 846 on is first filled
  // with 255, then its first byte is set to 8, the connection of drive 4. The other seven stay
  // 255.
  request[845] = 1;
  memset(request + 846, 255, 8);
  request[846] = 8;
  EXPECT_EQ(spy__get_next_Config(request, proposal, 1), 0) << Communication.error;
  auto frame = last();
  EXPECT_EQ(frame.opcode, 161u);
  // The third argument travels as one more word after the request bytes: 884 + 4 = 888. Since 884
  // / 4 = 221, that word has index 221 when counted from 0.
  EXPECT_EQ(frame.length, 888u);
  EXPECT_EQ(frame.word(221), 1u);  // the value word behind the 884 bytes
  EXPECT_EQ(spy__save_Config(image, 0), 0);
  frame = last();
  // Saving sends the image alone, without a controller number or value word in front or behind, so
  // the payload must equal the caller's buffer byte for byte.
  EXPECT_EQ(frame.opcode, 162u);
  EXPECT_EQ(frame.length, 846u);
  EXPECT_EQ(0, memcmp(frame.payload.data(), image, SPY_CONFIG_SIZE));
}

// Sets values in the server's model that a wrong width, sign or byte order would distort, then
// reads them back through the client. Negative numbers (-2, -5) test sign extension, and 123456
// does not fit in 16 bits.
TEST_F(SpyClient, AnswersAreDecoded) {
  server->withModel([](spysim::SpyModel& m) {
    auto* ld = m.findLogicalDrive(1);
    ld->status = 1;
    ld->activity = spysim::kCheck;
    ld->percent = 37;
    ld->menuAllowed = -2;
    ld->lastOperation = {{4, -5, 77}};
    m.controllers[0].romMajor = 7;
    m.controllers[0].romMinor = 12;
    m.controllers[0].romBuild = 123456;
    m.physicalDrives[0].errors.push_back({{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3}});
  });
  EXPECT_EQ(spy__get_ControllersNumber(), 1);
  EXPECT_EQ(spy__get_LogicalDrivesNumber(), 3);
  EXPECT_EQ(spy__get_LogicalDriveId(2), 2);
  EXPECT_EQ(spy__get_LogicalDriveModeNum(2), 1);
  EXPECT_EQ(spy__get_LogicalDriveStatusNum(1), 1);
  EXPECT_EQ(spy__IsConsistencyCheckGoingOn(1), 1);
  EXPECT_EQ(spy__IsRebuildingGoingOn(1), 0);
  EXPECT_EQ(spy__IsInitializationGoingOn(1), 0);
  EXPECT_EQ(spy__get_PercantageComplete(1), 37);
  EXPECT_EQ(spy__IsMenuAllowed(1), -2);
  EXPECT_EQ(spy__get_OSDriveId(1), 129);
  int a = 0, b = 0, c = 0;
  // Each out-pointer may be null on its own. The first call skips the middle value and the second
  // asks for only that one, which shows that a skipped value does not shift the others.
  EXPECT_EQ(spy__get_LastOperationStatus(1, &a, nullptr, &c), 0);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(c, 77);
  EXPECT_EQ(spy__get_LastOperationStatus(1, nullptr, &b, nullptr), 0);
  EXPECT_EQ(b, -5);
  unsigned short major = 0, minor = 0;
  unsigned build = 0;
  EXPECT_EQ(spy__get_RomVersionNum(0, &major, &minor, &build), 0);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 12);
  EXPECT_EQ(build, 123456u);
  int model = 0;
  // The number is both returned and stored through the pointer. The stored copy matters when the
  // number itself is -1, which the return value alone cannot tell from a failure.
  EXPECT_EQ(spy__get_ModelNum(0, &model), 4);
  EXPECT_EQ(model, 4);
  int targets = -1;
  EXPECT_EQ(spy__get_MaxTargetPerChannel(0, 1, &targets), 1);
  EXPECT_EQ(targets, 1);
  SpyDriveErrorRecord rec = spy__get_DriveErrorRecord(0, 0);
  EXPECT_EQ(rec.bytes[0], 9);
  EXPECT_EQ(rec.bytes[12], 3);

  char name[SPY_TEXT_MAX];
  // With a buffer, the return value is that same buffer. With a null buffer the function returns a
  // heap copy that belongs to the caller, who must free() it as done below.
  EXPECT_EQ(spy__get_LogicalDriveName(0, name), name);
  EXPECT_STREQ(name, "System");
  char* copy = spy__get_LogicalDriveName(1, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Data");
  free(copy);

  uint8_t image[SPY_CONFIG_SIZE];
  ASSERT_EQ(spy__get_Config(image), 0);
  // Compares with the image the server builds from its current model, so the changes made at the
  // top of this test are taken into account on both sides.
  auto expected = server->withModel([](spysim::SpyModel& m) { return m.configImage(); });
  EXPECT_EQ(0, memcmp(image, expected.data(), SPY_CONFIG_SIZE));
  EXPECT_EQ(image[3], 3);  // three array records
}

// A state word taken apart byte by byte.
TEST_F(SpyClient, StateWordBytes) {
  // The first three fields go into the model; the other five are what the client must take out of
  // the word. Activity 3 means rebuilding, 4 checking and 5 initialising, and another value such
  // as 7 sets none of the three answers but still reports its percentage.
  struct Row {
    uint8_t status, activity;
    double percent;
    int statusNum, rebuilding, checking, initialising, pct;
  };
  const Row rows[] = {
      {0, 0, 0, 0, 0, 0, 0, 0},       {2, 3, 55, 2, 1, 0, 0, 55}, {0, 4, 99, 0, 0, 1, 0, 99},
      {15, 5, 100, 15, 0, 0, 1, 100}, {1, 7, 12, 1, 0, 0, 0, 12},
  };
  for (const auto& r : rows) {
    // One model change is followed by five questions, each of which fetches the state word anew.
    // The row {2, 3, 55} must give status 2, rebuilding 1, checking 0, initialising 0 and 55
    // percent.
    server->withModel([&](spysim::SpyModel& m) {
      auto* ld = m.findLogicalDrive(0);
      ld->status = r.status;
      ld->activity = r.activity;
      ld->percent = r.percent;
    });
    EXPECT_EQ(spy__get_LogicalDriveStatusNum(0), r.statusNum);
    EXPECT_EQ(spy__IsRebuildingGoingOn(0), r.rebuilding);
    EXPECT_EQ(spy__IsConsistencyCheckGoingOn(0), r.checking);
    EXPECT_EQ(spy__IsInitializationGoingOn(0), r.initialising);
    EXPECT_EQ(spy__get_PercantageComplete(0), r.pct);
  }
}

// A bare peer that answers the i-th request with the i-th payload given, so
// that each form meets answer bytes the model would never produce.
class ScriptedPeer {
 public:
  // The port field is left 0, so the kernel picks a free port, which getsockname() then reads
  // back. The thread starts last, when the socket is already listening and the members that
  // serve() uses are set.
  explicit ScriptedPeer(std::vector<std::vector<uint8_t>> answers) : m_answers(std::move(answers)) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(m_listen, 1), 0);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    // Joins before closing, because serve() uses the listening socket. The join returns only after
    // a client has connected and then either fetched every answer or ended its connection, so a
    // test must bring about both.
    m_thread.join();
    close(m_listen);
  }
  uint16_t port = 0;

 private:
  void serve() {
    int fd = accept(m_listen, nullptr, nullptr);
    if (fd < 0) return;
    // Answers go out by position alone, whatever the request asks for. The test's calls must
    // therefore come in the order of the answers, with one request each.
    for (const auto& answer : m_answers) {
      SpyMessage m;
      // The request is read into the same message that becomes the reply, so the reply keeps the
      // request's header fields except for length and status. Status 0 marks it as a success.
      if (RecvSpyMessage(fd, &m, nullptr) < 0) break;
      m.length = static_cast<uint32_t>(answer.size());
      m.status = 0;
      // Each scripted answer has to fit into the payload of a SpyMessage; nothing here checks its
      // size.
      memcpy(m.payload, answer.data(), answer.size());
      // Header and payload lie next to each other in the message, so one write sends both, cut to
      // the actual size of the answer.
      if (write(fd, &m, SPY_HEADER_SIZE + answer.size()) < 0) break;
    }
    close(fd);
  }
  std::vector<std::vector<uint8_t>> m_answers;
  int m_listen = -1;
  std::thread m_thread;
};

// Least significant byte first: 0x12345678 becomes 78 56 34 12, the order in which the client must
// put the number together again.
std::vector<uint8_t> bytesOf(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }
// The caller gives the length, so a terminating NUL is sent only if it is counted. bytesOf("abc",
// 3) sends three bytes and leaves the client to end the string.
std::vector<uint8_t> bytesOf(const char* text, size_t n) { return std::vector<uint8_t>(text, text + n); }

TEST(SpyAnswerForms, RawAnswerBytesAreDecodedByForm) {
  int list[SPY_DRIVE_LIST_MAX] = {};
  // The values a, b and c start at 7, so the zeros expected from the short last-operation answer
  // prove that the client wrote them instead of leaving them alone.
  int out = 0, a = 7, b = 7, c = 7;
  char text[SPY_TEXT_MAX];
  struct Row {
    const char* name;
    std::vector<uint8_t> answer;
    std::function<long long()> call;
    long long expected;
  };
  // Rows with several results pack them into one decimal number. The drive list "3;5;9" expects
  // 3359: a count of 3, then 3, 5 and 9. "12;4" expects 212, a count of 2 and a first entry of 12.
  // Single bytes are read signed or unsigned by field: 0xF0 as a percentage is -16, 0xFF as an OS
  // drive id is 255.
  const Row rows[] = {
      {"number", bytesOf(0x12345678), [] { return spy__get_Buzzer(0); }, 0x12345678},
      {"number shorter than a word", {5}, [] { return spy__get_DrivesNumber(); }, 5},
      {"drive status: low byte", bytesOf(0x1FF), [] { return spy__get_DriveStatusNum(0); }, 255},
      {"drive status: all ones is 255, not failure", bytesOf(0xFFFFFFFF), [] { return spy__get_DriveStatusNum(0); },
       255},
      {"state word: status byte", {0xFE, 3, 50, 9}, [] { return spy__get_LogicalDriveStatusNum(0); }, 254},
      {"state word: rebuilding", {0, 3, 50, 0}, [] { return spy__IsRebuildingGoingOn(0); }, 1},
      {"state word: checking", {0, 4, 50, 0}, [] { return spy__IsConsistencyCheckGoingOn(0); }, 1},
      {"state word: initialising", {0, 5, 50, 0}, [] { return spy__IsInitializationGoingOn(0); }, 1},
      {"state word: other activity", {0, 6, 50, 0}, [] { return spy__IsInitializationGoingOn(0); }, 0},
      {"state word: percent is signed", {0, 3, 0xF0, 0}, [] { return spy__get_PercantageComplete(0); }, -16},
      {"menu allowed: signed 16 bits", {0x00, 0x80, 1, 1}, [] { return spy__IsMenuAllowed(0); }, -32768},
      {"OS drive id: unsigned byte", {0xFF, 1, 1, 1}, [] { return spy__get_OSDriveId(0); }, 255},
      {"number with out-pointer: -1 is an answer", bytesOf(0xFFFFFFFF),
       [&] {
         // Reset first because out is shared with the row after this one. The expected -11 stands
         // for a return value of -1 together with a stored -1.
         out = 0;
         return spy__get_ModelNum(0, &out) * 10LL + out;
       },
       -11},
      {"max targets", bytesOf(3), [&] { return spy__get_MaxTargetPerChannel(0, 0, &out) * 10LL + out; }, 33},
      {"drive list", bytesOf("3;5;9", 6),
       [&] { return spy__get_PhysicalDrives(0, list) * 1000LL + list[0] * 100 + list[1] * 10 + list[2]; }, 3359},
      {"drive list without NUL", bytesOf("12;4", 4), [&] { return spy__get_PhysicalDrives(0, list) * 100LL + list[0]; },
       212},
      {"empty drive list", {0}, [&] { return spy__get_PhysicalDrives(0, list); }, 0},
      {"text without NUL", bytesOf("abc", 3), [&] { return spy__get_Model(0, text) ? strlen(text) : 99; }, 3},
      {"last operation: short answer reads zeros", bytesOf(4),
       [&] { return spy__get_LastOperationStatus(0, &a, &b, &c) * 1000LL + a * 100 + b * 10 + c; }, 400},
  };
  std::vector<std::vector<uint8_t>> answers;
  // Answers and calls come from the same table, which keeps the peer's order and the client's
  // order equal when a row is added or moved.
  for (const auto& r : rows) answers.push_back(r.answer);
  ScriptedPeer peer(answers);
  // Connects without registering. The registration of init_Talk2Spy would use up the first
  // scripted answer and shift all the others by one.
  CommunicateStartup(&Communication, SPY_CLIENT_KIND, address(peer.port).c_str());
  ASSERT_STREQ(Communication.error, "");
  for (const auto& r : rows) EXPECT_EQ(r.call(), r.expected) << r.name;
  shutdown(Communication.socket, SHUT_RDWR);  // the peer ends even if a row sent nothing
}

// --- drive lists and controllers ------------------------------------------------

spysim::SpyModel tenDrives(std::vector<uint32_t> members, std::vector<uint32_t> controllers) {
  // Builds ten drives with ids 20 to 29 on connections 0, 2 and so on to 18. The members are given
  // as drive indexes and turned into ids, so index 5 becomes id 25. A controllers list shorter
  // than ten leaves the remaining drives on controller 0. Logical drive 7 gets the members, and
  // logical drive 8 gets none.
  nlohmann::json pds = nlohmann::json::array();
  for (uint32_t i = 0; i < 10; ++i)
    pds.push_back({{"id", 20 + i}, {"connection", 2 * i}, {"controller", controllers.size() > i ? controllers[i] : 0}});
  nlohmann::json ids = nlohmann::json::array();
  for (uint32_t m : members) ids.push_back(20 + m);
  nlohmann::json j = {{"controllers", nlohmann::json::array({nlohmann::json::object(), nlohmann::json::object()})},
                      {"physical_drives", pds},
                      {"logical_drives", {{{"id", 7}, {"mode", 2}, {"drives", ids}}, {{"id", 8}, {"mode", 1}}}}};
  return spysim::modelFromJson(j);
}

// Places the drives at indexes 3 and 5 on controller 1 and the others, among them index 9, on
// controller 0. That gives logical drive 7 a repeated controller, and one that is not in ascending
// order.
class SpyDriveList : public SpyClient {
  spysim::SpyModel model() override { return tenDrives({3, 5, 9}, {0, 0, 0, 1, 0, 1, 0, 0, 0, 0}); }
};

TEST_F(SpyDriveList, DriveListIsSplitIntoIndexes) {
  // One entry more than the maximum, all preset to -7, so that an entry written past the three
  // expected ones shows at list[3].
  int list[SPY_DRIVE_LIST_MAX + 1];
  std::fill(std::begin(list), std::end(list), -7);
  EXPECT_EQ(spy__get_PhysicalDrives(7, list), 3);
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(list[1], 5);
  EXPECT_EQ(list[2], 9);
  EXPECT_EQ(list[3], -7);
  // The list holds positions in the server's drive table, not drive ids. Entry 5 has to go through
  // spy__get_DriveId, which gives 25 here.
  EXPECT_EQ(spy__get_DriveId(static_cast<unsigned>(list[1])), 25);
  // A logical drive without members answers an empty list.
  EXPECT_EQ(spy__get_PhysicalDrives(8, list), 0);
  // A short list takes what fits.
  int two[2];
  // The variant with a length returns how many entries it stored, 2, and not the 3 members the
  // logical drive has.
  EXPECT_EQ(spy__get_PhysicalDrives_n(7, two, 2), 2);
}

TEST_F(SpyDriveList, ControllersAreDistinctInFirstSeenOrder) {
  // Members at indexes 3, 5, 9 sit on controllers 1, 1, 0.
  int controllers[SPY_DRIVE_LIST_MAX];
  // Follows the members in list order: index 3 gives controller 1, index 5 gives 1 again and is
  // skipped, index 9 gives 0. The result is therefore 1, 0 and not sorted.
  EXPECT_EQ(spy__get_Controllers(7, controllers), 2);
  EXPECT_EQ(controllers[0], 1);
  EXPECT_EQ(controllers[1], 0);
  EXPECT_EQ(spy__get_Controllers(8, controllers), 0);
  // An unknown logical drive gives 0, the same as one without members; this function does not
  // report the refusal separately.
  EXPECT_EQ(spy__get_Controllers(99, controllers), 0);
  int one[1];
  EXPECT_EQ(spy__get_Controllers_n(7, one, 1), 1);
}

// --- local helpers -------------------------------------------------------------------

TEST(SpyLocal, ValidateLogicalDriveCapacity) {
  struct Row {
    int mode;
    unsigned char members;
    unsigned capacity;
    long long expected;
  };
  // Capacity is rounded down to a multiple of 4096 per share, then multiplied again. For mode 1
  // with 3 members, 1000000 / 3 = 333333, rounded to 331776, times 3 is 995328. Mode 2 rounds the
  // whole to 999424. Modes 3 and 0 round each half, which for 1000000 gives 499712 twice. The pair
  // 65535 and 65536 marks the smallest accepted capacity in mode 1.
  const Row rows[] = {
      {1, 3, 1000000, 3LL * ((1000000 / 3) / 4096 * 4096)},
      {1, 3, 65535, -1},
      {1, 3, 65536, 3LL * ((65536 / 3) / 4096 * 4096)},
      {2, 3, 1000000, 1000000 / 4096 * 4096},
      {3, 3, 1000000, 2LL * ((1000000 / 2) / 4096 * 4096)},
      {0, 0, 0xFFFFFFFFu, 2LL * ((0xFFFFFFFFull / 2) / 4096 * 4096)},
      {1, 0, 1000000, -1},  // no members: no division by zero
      {1, 255, 0xFFFFFFFFu, 255LL * ((0xFFFFFFFFull / 255) / 4096 * 4096)},
  };
  // The results are compared as long long because the largest ones do not fit in an int: two
  // halves of 0xFFFFFFFF round to 4294959104.
  for (const auto& r : rows)
    EXPECT_EQ(spy__validate_LogicalDriveCapacity(r.mode, r.members, r.capacity), r.expected)
        << "mode " << r.mode << " members " << int(r.members) << " capacity " << r.capacity;
  EXPECT_EQ(spy__get_ControllerNumber(5), 5);
  EXPECT_EQ(spy__get_ControllerNumber(-1), -1);
}

TEST(SpyLocal, HostAndPortSplit) {
  struct Row {
    const char* in;
    const char* host;
    int port;
  };
  // The text is split at the first colon, and the port is read up to the first character that is
  // not part of a number, so "h:1:2" gives host "h" and port 1. A missing part, a null pointer or
  // letters in place of digits give an empty host or port 0 rather than an error. The range of the
  // port is not judged here but when connecting.
  const Row rows[] = {
      {"127.0.0.1:5554", "127.0.0.1", 5554},
      {":5554", "", 5554},
      {"127.0.0.1:", "127.0.0.1", 0},
      {":", "", 0},
      {"", "", 0},
      {nullptr, "", 0},
      {"10.1.2.3:abc", "10.1.2.3", 0},
      {"10.1.2.3", "10.1.2.3", 0},
      {"h:1:2", "h", 1},
      // read as atoi reads, but held to int instead of overflowing
      {"h: +42x", "h", 42},
      {"h:-5", "h", -5},
      {"h:99999999999999999999", "h", INT_MAX},
      {"h:-99999999999999999999", "h", INT_MIN},
  };
  for (const auto& r : rows) {
    // Host and port start with wrong contents, so the rows that expect "" and 0 prove that the
    // function writes both outputs even for null or empty input.
    char host[SPY_HOST_MAX] = "junk";
    int port = -1;
    GetSpyHostNameAndPort(r.in, host, &port);
    EXPECT_STREQ(host, r.host) << (r.in ? r.in : "(null)");
    EXPECT_EQ(port, r.port) << (r.in ? r.in : "(null)");
  }
  // A host of 500 characters must be cut to SPY_HOST_MAX - 1 plus the NUL. The eight extra bytes
  // hold 'Z', and the first of them must still do so afterwards.
  std::string longHost(500, 'x');
  char host[SPY_HOST_MAX + 8];
  memset(host, 'Z', sizeof host);
  int port = 0;
  GetSpyHostNameAndPort((longHost + ":1").c_str(), host, &port);
  EXPECT_EQ(strlen(host), static_cast<size_t>(SPY_HOST_MAX - 1));
  EXPECT_EQ(host[SPY_HOST_MAX], 'Z');
}

TEST(SpyLocal, Helpers) {
  EXPECT_EQ(IsFileExists("/proc/self/status"), 1);
  EXPECT_EQ(IsFileExists("/nonexistent/spy"), 0);
  EXPECT_EQ(IsFileExists(nullptr), 0);
  // The expected value follows the effective user id, so the test holds whether or not it is run
  // as root.
  EXPECT_EQ(CheckIfRoot(), geteuid() == 0 ? 1 : 0);
  Spy_Signal();
}

// --- BIOS flash ------------------------------------------------------------------------

TEST_F(SpyClient, BiosFlashLimits) {
  // The largest image is 2040 bytes: two words for controller and size take 8 bytes, which makes a
  // payload of 2048. The extra byte at the end of this buffer lets the call with 2041 be made on
  // real memory.
  std::vector<uint8_t> data(2041);
  // The factor 7 runs through all 256 byte values before it repeats, so bytes that are shifted or
  // dropped show up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // Kept as a separate copy because the call overwrites data with the answer; comparing data with
  // itself would prove nothing.
  std::vector<uint8_t> sent(data.begin(), data.begin() + 2040);
  EXPECT_EQ(spy__BiosFlash(0, 2040, data.data()), 0) << Communication.error;
  auto frame = last();
  EXPECT_EQ(frame.opcode, 239u);
  EXPECT_EQ(frame.length, 2048u);
  EXPECT_EQ(frame.word(0), 0u);
  EXPECT_EQ(frame.word(1), 2040u);
  EXPECT_EQ(0, memcmp(frame.payload.data() + 8, sent.data(), 2040));
  // The answer (the image as flashed) comes back into the caller's data.
  EXPECT_EQ(0, memcmp(data.data(), sent.data(), 2040));

  server->clearLog();
  // Bad sizes return -1 and a missing image returns -2, and none of these calls may send a frame.
  // The size 0x7FFFFFFF is the case where adding the 8 bytes of the two words would overflow an
  // int, so a limit check made after the addition could let it through.
  EXPECT_EQ(spy__BiosFlash(0, 2041, data.data()), -1);
  EXPECT_EQ(spy__BiosFlash(0, -1, data.data()), -1);
  EXPECT_EQ(spy__BiosFlash(0, 0x7FFFFFFF, data.data()), -1);
  EXPECT_EQ(spy__BiosFlash(0, 16, nullptr), -2);
  EXPECT_TRUE(server->frames().empty());
}

// --- refusals and malformed replies ------------------------------------------------

TEST_F(SpyClient, RefusalGivesEachFormItsFailure) {
  // The 0 in the opcode place makes the fault apply to every request of this test, and the -1 at
  // the end keeps it active until clearFaults().
  server->addFault({Misbehaviour::Refuse, 0, 9, 0, -1});
  // Every output starts with a recognisable value, because a refused request must leave the
  // caller's data as it was and not half filled or zeroed.
  char out[SPY_TEXT_MAX] = "untouched";
  int list[SPY_DRIVE_LIST_MAX] = {42};
  int a = 11, v = 13;
  SpyEventRecord ev;
  memset(&ev, 0x5A, sizeof ev);
  uint8_t image[SPY_CONFIG_SIZE];
  memset(image, 0x5A, sizeof image);

  EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);
  EXPECT_EQ(spy__get_LogicalDriveName(0, out), nullptr);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(spy__get_LogicalDriveName(0, nullptr), nullptr);
  // A refused list reads as 0 entries, just like an empty one. A caller that must tell the two
  // apart cannot do so by the return value.
  EXPECT_EQ(spy__get_PhysicalDrives(0, list), 0);
  EXPECT_EQ(list[0], 42);
  EXPECT_EQ(spy__get_Controllers(0, list), 0);
  // This function reports 1 for success and 0 for failure, unlike its neighbours, which use -1.
  // Testing it against -1 would take a refusal for an answer.
  EXPECT_EQ(spy__get_MaxTargetPerChannel(0, 0, &v), 0);
  EXPECT_EQ(v, 13);
  EXPECT_EQ(spy__get_ModelNum(0, &v), -1);
  EXPECT_EQ(v, 13);
  EXPECT_EQ(spy__get_LastOperationStatus(0, &a, &a, &a), -1);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(spy__start_LogicalDriveConsistencyCheck(0), -1);
  EXPECT_EQ(spy__set_Buzzer(0, 1), -1);
  EXPECT_EQ(spy__set_BootLogicalDrive(0, 1), -1);
  EXPECT_EQ(spy__IsRebuildingGoingOn(0), -1);
  EXPECT_EQ(spy__IsConsistencyCheckGoingOn(0), -1);
  EXPECT_EQ(spy__IsInitializationGoingOn(0), -1);
  EXPECT_EQ(spy__get_PercantageComplete(0), -1);
  EXPECT_EQ(spy__get_LogicalDriveStatusNum(0), -1);
  // A refusal is -1 here, while an answer of all ones is cut to its low byte and gives 255, so the
  // two stay distinct.
  EXPECT_EQ(spy__get_DriveStatusNum(0), -1);
  EXPECT_EQ(spy__IsMenuAllowed(0), -1);
  EXPECT_EQ(spy__get_OSDriveId(0), -1);
  EXPECT_EQ(spy_get_event(0, &ev), -1);
  EXPECT_EQ(ev.eventCode, 0x5A);
  EXPECT_EQ(spy__get_Config(image), -1);
  EXPECT_EQ(image[0], 0x5A);
  // The record is returned by value and has no separate failure result, so a refusal shows as 13
  // zero bytes, which an all-zero record would look like too.
  SpyDriveErrorRecord rec = spy__get_DriveErrorRecord(0, 0);
  for (uint8_t byte : rec.bytes) EXPECT_EQ(byte, 0);
  uint8_t data[8] = {1};
  EXPECT_EQ(spy__BiosFlash(0, 8, data), -1);
  // A refusal leaves the connection usable.
  server->clearFaults();
  EXPECT_EQ(spy__get_LogicalDrivesNumber(), 3);
}

TEST_F(SpyClient, UnknownObjectsAreRefused) {
  char out[SPY_TEXT_MAX];
  EXPECT_EQ(spy__get_LogicalDriveId(99), -1);
  EXPECT_EQ(spy__get_LogicalDriveName(99, out), nullptr);
  EXPECT_EQ(spy__get_DriveStatusNum(99), -1);
  EXPECT_EQ(spy__get_ChannelsNumber(5), -1);
  EXPECT_EQ(spy__get_MaxTargetPerChannel(0, 99, nullptr), 0);
  EXPECT_EQ(spy__start_LogicalDriveConsistencyCheck(2), -1);  // striped: no check
  // Asked last to show that the series of refusals has left the connection in step: the next
  // question still gets its own answer.
  EXPECT_EQ(spy__get_LogicalDrivesNumber(), 3);
}

struct BrokenReply {
  const char* name;
  Fault fault;
};

// A reply cut short fails the request at once; the connection is then gone.
TEST_F(SpyClient, ServerClosingMidReplyFailsTheRequest) {
  const BrokenReply cases[] = {
      {"mid header", {Misbehaviour::CloseMidHeader, 0, 0, 20, 1}},
      {"after one header byte", {Misbehaviour::CloseMidHeader, 0, 0, 1, 1}},
      {"mid payload", {Misbehaviour::CloseMidPayload, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a new connection, because the round before has lost its own. The fault is
    // added only afterwards; it matches any opcode and is meant for one request, so otherwise it
    // would hit the registration.
    ASSERT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0);
    server->addFault(c.fault);
    char out[SPY_TEXT_MAX] = "untouched";
    EXPECT_EQ(spy__get_LogicalDriveName(0, out), nullptr);
    EXPECT_STREQ(out, "untouched");
    EXPECT_STREQ(Communication.error, "Spy communication failure");
    // The client does not connect again by itself after the server has closed on it. This differs
    // from an overdue reply, after which the next request opens a new connection.
    EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);
    server->clearFaults();
  }
}

// Connecting again (each start of the plug-in in one process does) closes
// the connection it replaces: none is left open behind the new one.
TEST_F(SpyClient, ConnectingAgainClosesTheEarlierConnection) {
  // Returns 0 if the descriptor is closed, since getsockname() then fails. A connected client end
  // has a port other than 0, so 0 can stand for "gone".
  auto localPort = [](int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
  };
  for (int i = 0; i < 3; ++i) {
    const int earlier = Communication.socket;
    const uint16_t earlierPort = localPort(earlier);
    ASSERT_NE(earlierPort, 0);
    ASSERT_EQ(init_Talk2Spy_process(address(server->port()).c_str()), 0) << Communication.error;
    // Both descriptors must have existed at the same time for the numbers to differ here: the
    // kernel hands out the lowest free number, so the new socket is opened before the old one is
    // closed.
    ASSERT_NE(Communication.socket, earlier);
    // The number may since name a socket the server accepted, never the old client end.
    EXPECT_NE(localPort(earlier), earlierPort);
    EXPECT_GE(spy__get_LogicalDrivesNumber(), 0);
  }
}

TEST_F(SpyClient, SplitPayloadIsAssembled) {
  // A stream may deliver a payload in several pieces, so one read can return less than the header
  // announced. The client has to go on reading until the full length is there, for a short text as
  // well as for a whole image.
  server->addFault({Misbehaviour::SplitPayload, SPY_GET_LD_NAME, 0, 1, -1});
  server->addFault({Misbehaviour::SplitPayload, SPY_GET_CONFIG, 0, 97, -1});
  char out[SPY_TEXT_MAX];
  EXPECT_STREQ(spy__get_LogicalDriveName(1, out), "Data");
  uint8_t image[SPY_CONFIG_SIZE];
  ASSERT_EQ(spy__get_Config(image), 0);
  auto expected = server->withModel([](spysim::SpyModel& m) { return m.configImage(); });
  EXPECT_EQ(0, memcmp(image, expected.data(), SPY_CONFIG_SIZE));
}

// A frame with guard bytes behind it, to see that nothing lands there.
struct GuardedFrame {
  // The frame must stay the first member, so that bytes written past its end land in the guard.
  SpyMessage frame;
  uint8_t guard[256];
};

TEST_F(SpyClient, OversizePayloadIsRefusedWithoutOverrun) {
  // 2049 is one more than the largest payload, and 65536 is a length whose low 16 bits are 0,
  // which would look harmless to a check done in 16 bits.
  for (int announced : {2049, 4096, 65536}) {
    SCOPED_TRACE(announced);
    ASSERT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0);
    server->addFault({Misbehaviour::OversizePayload, SPY_GET_LD_NUMBER, 0, announced, 1});
    // The request is built by hand and sent through SendReceive, because the request functions do
    // not let the caller supply the reply buffer whose surroundings are watched here.
    SpyMessage request;
    memset(&request, 0, sizeof request);
    PrepareMsgForSpy(&request, SPY_GET_LD_NUMBER, 1, nullptr, 0);
    auto reply = std::make_unique<GuardedFrame>();
    memset(reply->guard, 0xEE, sizeof reply->guard);
    EXPECT_EQ(SendReceive(&Communication, &request, &reply->frame), -1);
    for (uint8_t g : reply->guard) ASSERT_EQ(g, 0xEE);
    EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);  // the stream is out of step: dropped
  }
}

TEST_F(SpyClient, OverlongTextIsCutToTheBuffer) {
  server->addFault({Misbehaviour::LongText, 0, 0, 0, -1});
  // The guard directly follows the text, so a terminator written at index SPY_TEXT_MAX instead of
  // SPY_TEXT_MAX - 1 would change guard[0].
  struct {
    char text[SPY_TEXT_MAX];
    char guard[64];
  } out;
  memset(out.guard, 'G', sizeof out.guard);
  ASSERT_EQ(spy__get_LogicalDriveName(0, out.text), out.text);
  EXPECT_EQ(strlen(out.text), static_cast<size_t>(SPY_TEXT_MAX - 1));
  EXPECT_EQ(out.guard[0], 'G');

  // The capacity text has its own limit, SPY_CAPACITY_TEXT_MAX, and is checked separately. A
  // buffer of that size is enough for this function only, not for the other text getters.
  struct {
    char text[SPY_CAPACITY_TEXT_MAX];
    char guard[64];
  } capacity;
  memset(capacity.guard, 'G', sizeof capacity.guard);
  ASSERT_EQ(spy__get_LogicalDriveCapacity(0, capacity.text), capacity.text);
  EXPECT_EQ(strlen(capacity.text), static_cast<size_t>(SPY_CAPACITY_TEXT_MAX - 1));
  EXPECT_EQ(capacity.guard[0], 'G');

  // The heap copy is cut to the same length as a caller's buffer, so a getter does not return more
  // text just because it was given a null pointer.
  char* copy = spy__get_SerialNumber(0, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(strlen(copy), static_cast<size_t>(SPY_TEXT_MAX - 1));
  free(copy);
}

TEST_F(SpyClient, OverlongDriveListIsCutToTheList) {
  server->addFault({Misbehaviour::LongDriveList, 0, 0, 0, -1});
  int list[SPY_DRIVE_LIST_MAX + 4];
  std::fill(std::begin(list), std::end(list), -7);
  EXPECT_EQ(spy__get_PhysicalDrives(0, list), SPY_DRIVE_LIST_MAX);
  for (int i = SPY_DRIVE_LIST_MAX; i < SPY_DRIVE_LIST_MAX + 4; ++i) EXPECT_EQ(list[i], -7);
  int three[3];
  EXPECT_EQ(spy__get_PhysicalDrives_n(0, three, 3), 3);
  EXPECT_EQ(three[0], 1);
  int controllers[SPY_DRIVE_LIST_MAX + 4];
  std::fill(std::begin(controllers), std::end(controllers), -7);
  // Only the entries behind the list matter here. The result is ignored, since the invented drive
  // numbers of the long list need not exist on the server.
  spy__get_Controllers(0, controllers);
  for (int i = SPY_DRIVE_LIST_MAX; i < SPY_DRIVE_LIST_MAX + 4; ++i) EXPECT_EQ(controllers[i], -7);
}

// --- connect ---------------------------------------------------------------------------

TEST(SpyConnect, HostNamesAreNotLookedUp) {
  struct Row {
    const char* arg;
    const char* error;
  };
  const Row rows[] = {
      {"localhost:5554", "Invalid host name 'localhost'"},
      {"255.255.255.255:5554", "Invalid host name '255.255.255."},  // cut to the field
      {"spy.example:1", "Invalid host name 'spy.example'"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(init_Talk2Spy(r.arg), -1) << r.arg;
    EXPECT_STREQ(Communication.error, r.error) << r.arg;
    EXPECT_EQ(init_Talk2Spy_process(r.arg), -1) << r.arg;
  }
  // A port that does not fit 16 bits is refused, not cut to another port.
  const Row ports[] = {{"127.0.0.1:70000", "Invalid port '70000'"},
                       {"127.0.0.1:-1", "Invalid port '-1'"},
                       {":99999999999", "Invalid port '2147483647'"}};
  for (const auto& r : ports) {
    // The value -7 is a marker: a refused port must be noticed before the client touches its
    // socket field. The third row also shows the port already held to the int range, since
    // 99999999999 is reported as 2147483647.
    Communication.socket = -7;
    EXPECT_EQ(init_Talk2Spy(r.arg), -1) << r.arg;
    EXPECT_STREQ(Communication.error, r.error) << r.arg;
    EXPECT_EQ(Communication.socket, -7) << r.arg;
  }
  // Takes the marker away again, so that later code finds the value for "no connection" and not a
  // made-up descriptor.
  Communication.socket = -1;
  std::string longHost(300, 'h');
  EXPECT_EQ(init_Talk2Spy((longHost + ":1").c_str()), -1);
  EXPECT_LT(strlen(Communication.error), static_cast<size_t>(SPY_ERROR_TEXT));
  // Compares 22 characters: the 19 of the fixed text and the first three of the host name. Where
  // the rest is cut depends on SPY_ERROR_TEXT.
  EXPECT_EQ(strncmp(Communication.error, "Invalid host name 'hhh", 22), 0);
}

TEST(SpyConnect, NoServerFails) {
  // A port that was just free: nothing listens there.
  uint16_t port;
  {
    // The probe server lives only in this block. Its destructor gives the port back, which leaves
    // a number that was valid a moment ago and now refuses connections.
    spysim::SpyServer probe;
    ASSERT_TRUE(probe.start(0));
    port = probe.port();
  }
  EXPECT_EQ(init_Talk2Spy(address(port).c_str()), -1);
  EXPECT_STREQ(Communication.error, "Spy communication failure");
  EXPECT_EQ(Communication.socket, -1);
  EXPECT_EQ(init_Talk2Spy_process(address(port).c_str()), -1);
  // Without a connection each form still fails in its own way, with -1, 0 or a null pointer, and
  // the error text stays that of the failed connect.
  EXPECT_EQ(spy__get_ControllersNumber(), -1);
  EXPECT_EQ(spy__get_MaxTargetPerChannel(0, 0, nullptr), 0);
  EXPECT_EQ(spy__get_LogicalDriveName(0, nullptr), nullptr);
  EXPECT_STREQ(Communication.error, "Spy communication failure");
}

TEST(SpyConnect, RegistrationRefused) {
  auto server = startServer();
  server->addFault({Misbehaviour::Refuse, SPY_REGISTER, 5, 0, -1});
  // The two entry points treat a refused registration differently: init_Talk2Spy still returns 0,
  // while init_Talk2Spy_process returns -1. Callers of the first have to look at IsRegistered if
  // they need to know. The register type, 2 or 1, is set in both cases, even though the
  // registration failed.
  EXPECT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0);
  EXPECT_EQ(giRegisterType, 2);
  EXPECT_EQ(init_Talk2Spy_process(address(server->port()).c_str()), -1);
  EXPECT_EQ(giRegisterType, 1);
  server->clearFaults();
  EXPECT_EQ(init_Talk2Spy_process(address(server->port()).c_str()), 0);
  EXPECT_EQ(IsRegistered, 1);
  EXPECT_EQ(giRegisterType, 1);
  EXPECT_EQ(server->registered().count(static_cast<uint32_t>(getpid())), 1u);
  EXPECT_EQ(UnRegisterClient(), 1);
  EXPECT_EQ(IsRegistered, 0);
  EXPECT_EQ(giRegisterType, 0);
  EXPECT_TRUE(server->registered().empty());
  // Unregistered: nothing is sent.
  server->clearLog();
  // Unregistering returns 1 when there is nothing to undo as well, so that return value does not
  // prove that a frame was sent.
  EXPECT_EQ(UnRegisterClient(), 1);
  EXPECT_EQ(EndOfSpy_C_Client(0), 1);
  EXPECT_TRUE(server->frames().empty());
}

// --- sequence numbers and threads ---------------------------------------------------

TEST(SpySequence, FailedExchangesStillCount) {
  auto server = startServer();
  server->addFault({Misbehaviour::Refuse, SPY_GET_LD_NUMBER, 3, 0, 1});
  // Needs a fresh process, because the counter is process-wide and earlier tests have already
  // moved it. The child sends a registration (1), a refused question (2) and an answered one (3).
  EXPECT_EQ(runChild("sequence", address(server->port())), 0);
  auto frames = server->frames();
  ASSERT_EQ(frames.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].sequence, i + 1);
}

TEST_F(SpyClient, TwoThreadsGetConsecutiveSequencesAndTheirOwnReplies) {
  std::atomic<int> wrong{0};
  // The two threads ask questions whose answers follow from the argument: logical drive i has id
  // i, and drive i sits on connection 2 * i. A reply handed to the wrong thread therefore mostly
  // gives a wrong number, and replies themselves carry no sender to check.
  auto work = [&](bool logical) {
    for (int i = 0; i < 100; ++i) {
      if (logical) {
        if (spy__get_LogicalDriveId(static_cast<unsigned>(i % 3)) != i % 3) ++wrong;
      } else {
        if (spy__get_DriveConnectionNum(static_cast<unsigned>(i % 6)) != 2 * (i % 6)) ++wrong;
      }
    }
  };
  std::thread a(work, true), b(work, false);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  auto frames = server->frames();
  ASSERT_EQ(frames.size(), 200u);
  std::vector<uint32_t> seq;
  for (const auto& f : frames) seq.push_back(f.sequence);
  // Sorted first, so the test does not depend on the order of the log. Neighbours must then differ
  // by exactly 1, which rules out both repeated and skipped numbers. The first number is left
  // open, as it depends on earlier tests in this process.
  std::sort(seq.begin(), seq.end());
  for (size_t i = 1; i < seq.size(); ++i) EXPECT_EQ(seq[i], seq[i - 1] + 1);
}

// --- the first reply's time limit -----------------------------------------------------

TEST(SpyTiming, LateFirstReplyFailsAndTheStreamStaysInStep) {
  auto server = startServer();
  // The registration is the first request; its reply comes after 6 s.
  server->addFault({Misbehaviour::Delay, SPY_REGISTER, 0, 6000, 1});
  // The second delay is as long as the first but is waited out, because by then the child has
  // received one timely reply. The short limit thus applies only up to the first reply.
  server->addFault({Misbehaviour::Delay, SPY_GET_DRIVES_NUMBER, 0, 6000, 1});
  EXPECT_EQ(runChild("late-first-reply", address(server->port())), 0);
}

// The limit lies between the two delays: 2 s is waited out, 6 s is not (wide
// margins: a loaded machine must not turn either into the other).
TEST(SpyTiming, FirstReplyWithinTheLimitIsWaitedFor) {
  auto server = startServer();
  server->addFault({Misbehaviour::Delay, SPY_REGISTER, 0, 2000, 1});
  EXPECT_EQ(runChild("first-reply-in-time", address(server->port())), 0);
}

TEST(SpyTiming, UnansweredFirstRequestsEachFailThenAnAnswerIsTaken) {
  auto server = startServer();
  // Both unanswered requests fail on their own time limit, so the fault must last for two
  // requests. The third request then reaches a server that answers.
  server->addFault({Misbehaviour::NoReply, SPY_GET_LD_NUMBER, 0, 0, 2});
  EXPECT_EQ(runChild("unanswered-first", address(server->port())), 0);
}

// Under the silence rule the first overdue reply makes the server silent:
// the next request fails at once, and a probe brings it back; a command is
// still awaited past the limit of a question.
TEST(SpyTiming, UnderTheSilenceRuleALateFirstReplyMakesTheServerSilentUntilAProbe) {
  auto server = startServer();
  // The fault is used up by the first registration, so the one that the child's probe sends is
  // answered without delay.
  server->addFault({Misbehaviour::Delay, SPY_REGISTER, 0, 6000, 1});
  server->addFault({Misbehaviour::Delay, SPY_SET_BUZZER, 0, 6000, 1});
  EXPECT_EQ(runChild("late-first-reply-silent", address(server->port())), 0);
}

TEST(SpyTiming, UnderTheSilenceRuleAnUnansweredFirstRequestFailsTheNextAtOnce) {
  auto server = startServer();
  // One lost reply is enough here, against two in the test without the silence rule: the second
  // request fails in the client and does not reach the server.
  server->addFault({Misbehaviour::NoReply, SPY_GET_LD_NUMBER, 0, 0, 1});
  EXPECT_EQ(runChild("unanswered-first-silent", address(server->port())), 0);
}

// --- every later reply's time limit ---------------------------------------------------

struct OverdueReply {
  const char* name;
  Fault fault;
};

// A reply that does not come in time fails its request; the request after
// it goes over a new connection and gets its own reply, never the overdue
// one (replies carry nothing the client could tell them apart by).
TEST_F(SpyClient, AnOverdueReplyFailsItsRequestAndIsNeverTakenForTheNext) {
  const OverdueReply cases[] = {
      {"never answered", {Misbehaviour::NoReply, SPY_GET_LD_NUMBER, 0, 0, 1}},
      {"answered after the bound", {Misbehaviour::Delay, SPY_GET_LD_NUMBER, 0, 1500, 1}},
  };
  // The number of a descriptor may come back; the local port of a new
  // connection does not.
  auto localPort = [] {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(Communication.socket, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
  };
  // The setter returns the earlier bound, which is put back at the end because it applies to the
  // whole process. With 300 ms, the 1500 ms delay of the second case is clearly overdue.
  const int bound = SpySetReplyTimeout(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0) << Communication.error;
    // Added after the connect and tied to one opcode, so that it meets the question below and not
    // the registration.
    server->addFault(c.fault);
    const uint16_t before = localPort();
    EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);
    EXPECT_STREQ(Communication.error, "Spy communication failure");
    // The questions after the failure have different answers, 1, 6 and 3. In the delayed case the
    // late 3 would show up as a wrong controller count if it were still read from the old
    // connection.
    EXPECT_EQ(spy__get_ControllersNumber(), 1);
    EXPECT_EQ(spy__get_DrivesNumber(), 6);
    EXPECT_EQ(spy__get_LogicalDrivesNumber(), 3);
    EXPECT_NE(localPort(), before);
    server->clearFaults();
  }
  SpySetReplyTimeout(bound);
}

// Under the silence rule a reply that does not come in time fails its
// request, and the server is silent: the requests after it fail at once, until a probe over a new
// connection is answered; then requests go over that connection and get
// their own replies, never the overdue one (replies carry nothing the
// client could tell them apart by).
TEST_F(SpyClient, UnderTheSilenceRuleAnOverdueReplyFailsEveryRequestUntilAProbeIsAnswered) {
  const OverdueReply cases[] = {
      {"never answered", {Misbehaviour::NoReply, SPY_GET_LD_NUMBER, 0, 0, 1}},
      {"answered after the bound", {Misbehaviour::Delay, SPY_GET_LD_NUMBER, 0, 1500, 1}},
  };
  // The number of a descriptor may come back; the local port of a new
  // connection does not.
  auto localPort = [] {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(Communication.socket, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
  };
  const int bound = SpySetReplyTimeout(300);
  SpySetSilenceRule(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0) << Communication.error;
    server->addFault(c.fault);
    const uint16_t before = localPort();
    EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);
    EXPECT_STREQ(Communication.error, "Spy communication failure");
    EXPECT_EQ(SpySilent(), 1);
    // Measures the failure of the next request. The limit of 200 ms lies below the reply bound of
    // 300 ms, so a client that waited out the bound again would be noticed.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(spy__get_ControllersNumber(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200)) << "waited on a silent server";
    // Taken after the request that failed at once. The comparison below therefore shows that
    // however many probes the loop needed, exactly one registration frame was sent.
    const size_t sent = server->frames().size();
    int probes = 0;
    while (!SpyProbe() && probes++ < 500) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(SpySilent(), 0);
    ASSERT_EQ(server->frames().size(), sent + 1) << "one registration asks again";
    EXPECT_EQ(server->frames().back().opcode, uint32_t(SPY_REGISTER));
    EXPECT_EQ(spy__get_ControllersNumber(), 1);
    EXPECT_EQ(spy__get_DrivesNumber(), 6);
    EXPECT_EQ(spy__get_LogicalDrivesNumber(), 3);
    EXPECT_NE(localPort(), before);
    server->clearFaults();
  }
  // The silence rule is process-wide like the bound. Left on, it would change what the tests after
  // this one see when a reply is late.
  SpySetSilenceRule(0);
  SpySetReplyTimeout(bound);
}

// A connect to a listener that never takes it (its backlog is full) is
// given up after its deadline, and under the silence rule the server counts
// as silent.
TEST(SpyConnect, PendingConnectEndsAtItsDeadline) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The smallest backlog, so that a few connections which nobody accepts are enough to fill it.
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);
  // Fill the backlog with connections nobody accepts.
  std::vector<int> filler;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, because these connects would otherwise hang in the very way the test wants to
    // see in the client. Their results are ignored on purpose, since some stay pending.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    filler.push_back(fd);
  }
  SpySetSilenceRule(1);
  const auto t0 = std::chrono::steady_clock::now();
  CommunicateStartup(&Communication, SPY_CLIENT_KIND, address(ntohs(a.sin_port)).c_str());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_STREQ(Communication.error, "Spy communication failure");
  EXPECT_EQ(Communication.socket, -1);
  EXPECT_EQ(SpySilent(), 1);
  // The kernel's own retries would keep a pending connect going for much longer than 8 seconds, so
  // finishing earlier shows that the client sets a deadline itself.
  EXPECT_LT(took, std::chrono::seconds(8)) << "the connect had no deadline";
  EXPECT_EQ(spy__get_ControllersNumber(), -1);
  SpySetSilenceRule(0);
  // The filler sockets stay open until all checks are done, so that the backlog remains full for
  // as long as the client might try.
  for (int fd : filler) close(fd);
  close(listener);
}

// A stop cuts the wait for a reply in flight, also a command's long one,
// and every later wait, until the next connect.
TEST_F(SpyClient, CutEndsTheWaitInFlight) {
  server->addFault({Misbehaviour::NoReply, SPY_SET_BUZZER, 0, 0, 1});
  std::thread stopper([] {
    // The pause gives the main thread time to send its request and begin waiting, so that the cut
    // meets a wait that is already running.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SpyCutWaits(1);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(spy__set_Buzzer(0, 1), -1);
  const auto took = std::chrono::steady_clock::now() - t0;
  stopper.join();
  EXPECT_LT(took, std::chrono::seconds(2));
  // Cut short is not silent: nothing is known of the server.
  EXPECT_EQ(SpySilent(), 0);
  // Lifts the cut before connecting again, since it applies to later waits as well as to the one
  // it ended.
  SpyCutWaits(0);
  ASSERT_EQ(init_Talk2Spy(address(server->port()).c_str()), 0) << Communication.error;
  EXPECT_EQ(spy__get_ControllersNumber(), 1);
}

// A connect while another thread's exchange waits for its reply: the
// exchange keeps its connection to the end of its wait (and closes it, the
// reply being overdue); only then does the new connection take its place,
// and it is the one requests use.
TEST_F(SpyClient, ConnectDuringAnExchangeReplacesTheConnectionAfterIt) {
  // Long enough for the connect below to begin while the exchange is still waiting, and short
  // enough to keep the test brief.
  const int bound = SpySetReplyTimeout(3000);
  server->addFault({Misbehaviour::NoReply, SPY_SET_BUZZER, 0, 0, 1});
  std::thread exchange([] { EXPECT_EQ(spy__set_Buzzer(0, 1), -1); });
  while (server->frameCount(SPY_SET_BUZZER) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Called only once the server has logged the request, which proves that the other thread is
  // inside its exchange. This connects without registering, and questions are answered all the
  // same.
  CommunicateStartup(&Communication, SPY_CLIENT_KIND, address(server->port()).c_str());
  exchange.join();
  EXPECT_STREQ(Communication.error, "");
  EXPECT_NE(Communication.socket, -1) << "the exchange closed the new connection";
  EXPECT_EQ(spy__get_ControllersNumber(), 1);
  SpySetReplyTimeout(bound);
}

// --- carried requests ----------------------------------------------------------------

// The plug-in's way: requests carried by the client's own threads, callers
// waiting for a question only a moment.
class SpyCarried : public SpyClient {
 protected:
  void SetUp() override {
    // The base part comes first, so the connect and registration are done before the carrying
    // threads take over requests.
    SpyClient::SetUp();
    SpyCarryRequests(1);
  }
  // Runs before the fixture's members are destroyed, so carrying ends while the server still
  // exists, and later tests go back to direct requests.
  void TearDown() override { SpyCarryRequests(0); }
};

// Asks until the answer is `want` (the late answer on its way has come),
// a bounded number of times; the last answer.
template <typename Ask>
int AskUntil(Ask ask, int want) {
  // Asks once at once and then up to 400 times, 50 ms apart, which allows at least 20 seconds. The
  // last answer is returned even if it is wrong, so that the caller's EXPECT_EQ prints it.
  int got = ask();
  for (int i = 0; i < 400 && got != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = ask();
  }
  return got;
}

// A question answered later than its caller waits fails when nothing was
// answered to it before; its answer, when it comes, is the next caller's.
// Meanwhile the other questions are carried beside it and get their own
// answers, never the late one (while the server keeps a request waiting,
// their callers wait for nothing, so a first asking may come back empty).
TEST_F(SpyCarried, ALateAnswerIsKeptForTheNextCallerAndTakenForNoOtherQuestion) {
  server->addFault({Misbehaviour::Delay, SPY_GET_LD_NUMBER, 0, 1500, 1});
  // The caller gives up long before the 1500 ms are over and gets -1, because no earlier answer to
  // this question exists that could stand in.
  EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);
  EXPECT_EQ(SpySilent(), 0) << "a late answer is not silence";
  EXPECT_EQ(AskUntil([] { return spy__get_ControllersNumber(); }, 1), 1);
  EXPECT_EQ(AskUntil([] { return spy__get_DrivesNumber(); }, 6), 6);
  EXPECT_EQ(AskUntil([] { return spy__get_LogicalDrivesNumber(); }, 3), 3);
  EXPECT_EQ(spy__get_ControllersNumber(), 1);
}

// A question answered before and late now is answered with its last answer
// at once; the new answer replaces it when it comes.
TEST_F(SpyCarried, ALateQuestionIsAnsweredWithItsLastAnswerUntilTheNewOneComes) {
  const int before = spy__get_RebuildRate(0);
  ASSERT_GE(before, 0);
  // The new rate must differ from the old one, or the kept answer could not be told from the fresh
  // one: 77 normally, 78 if it already was 77. Both stay below 100 and are sent unchanged.
  const int after = before == 77 ? 78 : 77;
  ASSERT_EQ(spy__set_RebuildRate(0, static_cast<unsigned>(after)), 0);
  server->addFault({Misbehaviour::Delay, SPY_GET_REBUILD_RATE, 0, 1500, 1});
  // The first question of this test left its answer behind, and that is what comes back here. The
  // successful change in between does not replace it; only a new answer to the same question does.
  EXPECT_EQ(spy__get_RebuildRate(0), before);
  EXPECT_EQ(AskUntil([] { return spy__get_RebuildRate(0); }, after), after);
}

// A change is awaited: its late answer is its caller's, and it is made.
TEST_F(SpyCarried, AChangeAnsweredLateIsReportedAsTheServerAnswersIt) {
  const int buzzer = spy__get_Buzzer(0);
  ASSERT_GE(buzzer, 0);
  server->addFault({Misbehaviour::Delay, SPY_SET_BUZZER, 0, 1500, 1});
  // Takes the opposite of the current state, so the question that follows proves that the change
  // reached the server and that the returned 0 was not invented.
  EXPECT_EQ(spy__set_Buzzer(0, buzzer == 0 ? 1 : 0), 0);
  EXPECT_EQ(spy__get_Buzzer(0), buzzer == 0 ? 1 : 0);
  server->addFault({Misbehaviour::Delay, SPY_SET_BUZZER, 0, 1500, 1});
  server->addFault({Misbehaviour::Refuse, SPY_SET_BUZZER, 4, 0, 1});
  // The delay takes the first; the refusal the second, answered at once.
  EXPECT_EQ(spy__set_Buzzer(0, buzzer), 0);
  EXPECT_EQ(spy__set_Buzzer(0, buzzer), -1);
}

// Callers asking the same question while it is on its way share it.
TEST_F(SpyCarried, TheSameQuestionOnItsWayIsAskedOnce) {
  server->addFault({Misbehaviour::Delay, SPY_GET_CONTROLLERS_NUMBER, 0, 1500, 1});
  std::vector<std::thread> callers;
  // The callers' results are not checked, because each may stop waiting before the delayed answer
  // arrives. What counts is that four callers cause one frame.
  for (int i = 0; i < 4; ++i) callers.emplace_back([] { spy__get_ControllersNumber(); });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(server->frameCount(SPY_GET_CONTROLLERS_NUMBER), 1u);
  EXPECT_EQ(AskUntil([] { return spy__get_ControllersNumber(); }, 1), 1);
}

// A reply overdue past the bound makes the server silent: questions get
// their last answers, the rest fails at once; after the back-off one
// request asks again, and its answer ends the silence.
TEST_F(SpyCarried, AnOverdueReplyIsSilenceUntilTheServerAnswersAgain) {
  const int bound = SpySetReplyTimeout(300);
  // Leaves a last answer for this question behind. The drive count is deliberately not asked yet,
  // so that the silent phase shows both cases: a kept answer and none.
  ASSERT_EQ(spy__get_ControllersNumber(), 1);
  server->addFault({Misbehaviour::NoReply, 0, 0, 0, -1});
  EXPECT_EQ(spy__get_DrivesNumber(), -1);
  // The caller returns before the overdue reply is established, so silence sets in a little later.
  // The loop waits for it for about 5 seconds at most.
  for (int i = 0; i < 100 && !SpySilent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(SpySilent(), 1);
  const size_t sent = server->frames().size();
  EXPECT_EQ(spy__get_ControllersNumber(), 1) << "the last answer";
  // A change has no last answer to fall back on, so it fails with an error text of its own, which
  // sets a silent server apart from a broken connection.
  EXPECT_EQ(spy__set_Buzzer(0, 1), -1);
  EXPECT_STREQ(Communication.error, "Spy server not answering");
  EXPECT_EQ(spy__get_DrivesNumber(), -1);
  EXPECT_EQ(server->frames().size(), sent) << "a silent server is not asked before its back-off";
  server->clearFaults();
  EXPECT_EQ(AskUntil([] { return spy__get_DrivesNumber(); }, 6), 6);
  EXPECT_EQ(SpySilent(), 0);
  SpySetReplyTimeout(bound);
}

// A request the server lost (it answers a new connection at once but never
// this) is given up once kept long, so that the question is asked anew.
TEST_F(SpyCarried, ARequestTheServerLostIsGivenUpOnceItAnswersANewConnection) {
  server->addFault({Misbehaviour::NoReply, SPY_GET_LD_NUMBER, 0, 0, 1});
  EXPECT_EQ(spy__get_LogicalDrivesNumber(), -1);
  int got = -1;
  // Allows at least 30 seconds, since the client first has to keep the lost request for a while
  // and try a new connection before it asks again.
  for (int i = 0; i < 600 && got != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = spy__get_LogicalDrivesNumber();
  }
  EXPECT_EQ(got, 3);
  EXPECT_EQ(SpySilent(), 0);
  EXPECT_EQ(server->frameCount(SPY_REGISTER), 1u) << "one registration asked the server again";
}

// --- exit and interrupt ---------------------------------------------------------------

TEST(SpySignals, InterruptUnregistersOnceAndExitsWithTwo) {
  auto server = startServer();
  // Exit status 2 comes from the interrupt handler. Had raise() returned to the child's case, the
  // status would have been 12.
  EXPECT_EQ(runChild("interrupt", address(server->port())), 2);
  auto frames = server->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 10u);
  EXPECT_EQ(frames[1].opcode, 11u);
  EXPECT_EQ(frames[1].processId, frames[0].processId);
  EXPECT_NE(frames[1].processId, static_cast<uint32_t>(getpid()));
  // The registration was number 1, so 2 shows that the handler goes on counting and that nothing
  // else was sent in between.
  EXPECT_EQ(frames[1].sequence, 2u);
  EXPECT_EQ(frames[1].length, 0u);
  EXPECT_EQ(frames[1].value, 1u);
  EXPECT_EQ(0, memcmp(frames[1].header + 8, frames[0].header + 8, 16));  // the server address
  EXPECT_TRUE(server->registered().empty());
}

TEST(SpySignals, ExitUnregisters) {
  auto server = startServer();
  // The child calls exit() itself, so its exit handlers run. A case that merely returned would end
  // through _exit() and leave the process registered.
  EXPECT_EQ(runChild("exit", address(server->port())), 0);
  EXPECT_EQ(server->frameCount(SPY_UNREGISTER), 1u);
  EXPECT_TRUE(server->registered().empty());
}

// The interrupt lands while the only thread waits for a reply that never
// comes, holding the request lock: the handler sends nothing and ends the
// process at once.
TEST(SpySignals, InterruptWhileARequestHoldsTheLockDoesNotHang) {
  auto server = startServer();
  server->addFault({Misbehaviour::NoReply, SPY_GET_LD_NUMBER, 0, 0, 1});
  simtest::ChildProcess child({SPYCLIENT_CHILD, "interrupt-while-waiting", address(server->port())});
  ASSERT_TRUE(child.started());
  // Waits until the server holds the request (bounded: a lost child fails
  // the test instead of hanging it).
  for (int i = 0; i < 3000 && server->frameCount(SPY_GET_LD_NUMBER) == 0; ++i) usleep(10000);
  ASSERT_EQ(server->frameCount(SPY_GET_LD_NUMBER), 1u);
  // Sent only when the server has logged the request, so the child is past the sending and the
  // signal meets it waiting for the reply.
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.wait(), 2);
  EXPECT_EQ(server->frameCount(SPY_UNREGISTER), 0u);
  // The other side of not sending anything: the server still lists the process after it has ended.
  EXPECT_EQ(server->registered().size(), 1u);
}

}  // namespace
