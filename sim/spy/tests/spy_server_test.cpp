// The spy server simulator: its model, its JSON section, its fault texts,
// its handling of malformed client frames, and the spyserver program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/spy_server.h"
#include "spy/spyclient.h"
#include "spy_dial.h"
#include "vztest/tempdir.h"

using nlohmann::json;
using spysim::SpyModel;

namespace {

// Tests the simulated spy server at three depths: SpyModel called in process, SpyServer over a
// socket, and the spyserver executable run as a child. In-process tests send word arguments
// through ask and read one reply word with word, which yields 0 when the payload is too short to
// hold it. Simulated time moves there only through advance, so percentages and event counts are
// exact. The socket and program tests share frame and readReply, which build and parse the 44-byte
// header by hand, so that a test can also send a header that lies about its length. Program tests
// pair launch with finish, which reaps the child and closes its output.
uint32_t word(const spysim::SpyReply& r, size_t i = 0) {
  uint32_t v = 0;
  if (r.payload.size() >= 4 * (i + 1)) std::memcpy(&v, r.payload.data() + 4 * i, 4);
  return v;
}

// Each argument travels as a 32-bit word in host byte order, so {0, 1} becomes an 8-byte payload
// and no arguments become a payload of length 0.
spysim::SpyReply ask(SpyModel& m, uint32_t opcode, std::vector<uint32_t> args = {}) {
  return m.handle(opcode, reinterpret_cast<const uint8_t*>(args.data()), args.size() * 4);
}

// --- JSON section ------------------------------------------------------------------

TEST(SpyModelJson, SectionIsRead) {
  json j = json::parse(R"({
    "driver_version": "9.9",
    "controllers": [{"name": "C0", "channels": 2, "settings": {"rebuild_rate": 70, "cc_state": 1}}],
    "physical_drives": [{"id": 4, "connection": 6, "serial": "S4"}, {"id": 5}],
    "logical_drives": [{"id": 3, "name": "L", "mode": 3, "drives": [4, 5], "activity": "rebuild",
                       "percent": 20, "status": 2}],
    "events": [{"code": 5, "drive": 4, "reason": 2}]
  })");
  SpyModel m = spysim::modelFromJson(j);
  EXPECT_EQ(m.driverVersion, "9.9");
  ASSERT_EQ(m.controllers.size(), 1u);
  EXPECT_EQ(word(ask(m, SPY_GET_REBUILD_RATE, {0})), 70u);
  EXPECT_EQ(word(ask(m, SPY_GET_CC_STATE, {0})), 1u);
  EXPECT_EQ(word(ask(m, SPY_GET_BUZZER, {0})), 1u);  // default kept
  EXPECT_EQ(m.physicalDrives[1].connection, 2u);     // by position
  EXPECT_EQ(m.physicalDrives[0].status, spysim::kDriveOnline);
  // One word packs three bytes: status lowest, then activity, then percent. The section above
  // gives status 2, activity 3 (rebuild) and 20 percent, hence 0x00140302.
  uint32_t state = word(ask(m, SPY_GET_LD_STATE, {3}));
  EXPECT_EQ(state & 0xFF, 2u);
  EXPECT_EQ((state >> 8) & 0xFF, 3u);
  EXPECT_EQ((state >> 16) & 0xFF, 20u);
  ASSERT_EQ(m.events.size(), 1u);
  // Byte 4 of an event is its code. For code 5 the drive stands at byte 5 and the reason at byte
  // 10, with the bytes between not checked here.
  EXPECT_EQ(m.events[0][4], 5);
  EXPECT_EQ(m.events[0][5], 4);
  EXPECT_EQ(m.events[0][10], 2);
}

TEST(SpyModelJson, RatesTakeAnyNumber) {
  // Whole numbers and huge ones must both arrive as doubles: 1 is accepted without a decimal
  // point, and 1e300 must come through without being clamped.
  SpyModel m = spysim::modelFromJson(json::parse(
      R"({"logical_drives": [{"percent": 20, "percent_per_second": 1}, {"id": 1, "percent_per_second": 1e300}]})"));
  ASSERT_EQ(m.logicalDrives.size(), 2u);
  EXPECT_EQ(m.logicalDrives[0].percent, 20.0);
  EXPECT_EQ(m.logicalDrives[0].percentPerSecond, 1.0);
  EXPECT_EQ(m.logicalDrives[1].percentPerSecond, 1e300);
}

TEST(SpyModelJson, BadSectionsAreRefusedWithAClearText) {
  struct Row {
    const char* text;
    const char* expect;
  };
  // Each row breaks one rule, and its text must name the offending key or value. The numeric rows
  // sit just past a width: 4294967296 is 2^32 and would turn into 0 in 32 bits, 256 into 0 in a
  // byte, and 40000 into -25536 in a signed 16-bit field.
  const Row rows[] = {
      {R"([])", "must be a JSON object"},
      {R"({"controllers": {}})", "\"controllers\" must be an array"},
      {R"({"controllers": [{"channels": "four"}]})", "bad value of \"channels\""},
      {R"({"controllers": [{"settings": {"volume": 3}}]})", "unknown setting \"volume\""},
      {R"({"physical_drives": [{"id": 1}, {"id": 1}]})", "drive id 1 given twice"},
      {R"({"logical_drives": [{"drives": [7]}]})", "names unknown drive 7"},
      {R"({"logical_drives": [{"activity": "dance"}]})", "unknown activity \"dance\""},
      {R"({"events": 3})", "\"events\" must be an array"},
      // fractions and numbers past their field, which a conversion would cut
      {R"({"controllers": [{"channels": 1e30}]})", "bad value of \"channels\""},
      {R"({"controllers": [{"channels": 4294967296}]})", "bad value of \"channels\""},
      {R"({"controllers": [{"settings": {"buzzer": 0.5}}]})", "bad value of setting \"buzzer\""},
      {R"({"physical_drives": [{"status": 256}]})", "bad value of \"status\""},
      {R"({"controllers": [{"rom_major": -1}]})", "bad value of \"rom_major\""},
      {R"({"logical_drives": [{"check_errors": [1, 40000]}]})", "bad value of \"check_errors\""},
      {R"({"logical_drives": [{"activity": 300}]})", "bad activity"},
  };
  for (const auto& r : rows) {
    // Only std::runtime_error is caught. The JSON library's own exceptions do not derive from it,
    // so a raw type error escaping modelFromJson fails the test instead of passing as a refusal.
    try {
      spysim::modelFromJson(json::parse(r.text));
      // Reached only when the section was accepted; a non-fatal failure lets the remaining rows
      // still run.
      ADD_FAILURE() << "accepted " << r.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.expect), std::string::npos) << e.what();
    }
  }
}

// --- behaviour -----------------------------------------------------------------------

TEST(SpyModelBehaviour, ActivitiesAdvanceWithTimeAndReportTheirEnd) {
  SpyModel m = spysim::defaultModel();
  auto* ld = m.findLogicalDrive(1);
  // A round rate keeps the later sums simple: 10 percent a second is 1 percent per 100 ms.
  ld->percentPerSecond = 10;
  ld->checkErrors = {{3, 4}};
  ASSERT_EQ(ask(m, SPY_START_CC, {1}).status, spysim::kOk);
  EXPECT_EQ(ask(m, SPY_START_CC, {1}).status, spysim::kNotNow);  // already running
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0][4], 2);  // logical-drive event
  EXPECT_EQ(m.events[0][5], 1);  // check started
  EXPECT_EQ(m.events[0][6], 1);  // its logical drive
  // 4.5 s at 10 percent a second gives 45.
  m.advance(4500);
  EXPECT_EQ((word(ask(m, SPY_GET_LD_STATE, {1})) >> 16) & 0xFF, 45u);
  // The total is now 10.5 s, which would be 105 percent: the check ends and the percentage returns
  // to 0 rather than staying at 100.
  m.advance(6000);
  EXPECT_EQ(word(ask(m, SPY_GET_LD_STATE, {1})), 0u);  // good, idle, 0 %
  ASSERT_EQ(m.events.size(), 2u);
  EXPECT_EQ(m.events[1][5], 10);  // check result
  // The two error counts set above come back as 16-bit values at the odd offsets 9 and 11, so they
  // are copied out instead of read through a cast pointer.
  int16_t c1, c2;
  std::memcpy(&c1, &m.events[1][9], 2);
  std::memcpy(&c2, &m.events[1][11], 2);
  EXPECT_EQ(c1, 3);
  EXPECT_EQ(c2, 4);
  // Indexes count from 0, so two queued events give 1.
  EXPECT_EQ(word(ask(m, SPY_GET_EVENT_LAST_INDEX)), 1u);

  // A failed member, then a rebuild back to good.
  ASSERT_EQ(ask(m, SPY_SET_DRIVE_STATUS_FAIL, {0}).status, spysim::kOk);
  // Failing physical drive 0 shows in logical drive 0, whose status byte goes to 2 although no
  // command addressed the logical drive itself.
  EXPECT_EQ(word(ask(m, SPY_GET_LD_STATE, {0})) & 0xFF, 2u);
  EXPECT_EQ(word(ask(m, SPY_GET_DRIVE_STATUS_NUM, {0})), spysim::kDriveFailed);
  ASSERT_EQ(ask(m, SPY_START_REBUILD, {0}).status, spysim::kOk);
  EXPECT_EQ((word(ask(m, SPY_GET_LD_STATE, {0})) >> 8) & 0xFF, 3u);
  // 200 simulated seconds complete a rebuild that starts at 0 for any rate of at least 0.5 percent
  // a second; a slower default would break the checks below.
  m.advance(200000);
  EXPECT_EQ(word(ask(m, SPY_GET_LD_STATE, {0})), 0u);
  EXPECT_EQ(word(ask(m, SPY_GET_DRIVE_STATUS_NUM, {0})), spysim::kDriveOnline);

  // A striped drive takes no check; an unknown one is refused.
  EXPECT_EQ(ask(m, SPY_START_CC, {2}).status, spysim::kNotNow);
  EXPECT_EQ(ask(m, SPY_START_CC, {42}).status, spysim::kUnknownObject);
  // A missing argument is a malformed request, a different status from an argument that names no
  // object.
  EXPECT_EQ(ask(m, SPY_START_CC).status, spysim::kBadRequest);
  EXPECT_EQ(ask(m, 999, {0}).status, spysim::kUnknownOpcode);
}

// The creation round the plug-in makes: current image, proposal for the
// chosen drives, the record of the wanted level appended, image saved.
TEST(SpyModelBehaviour, ConfigurationImageCreatesAndClearsLogicalDrives) {
  SpyModel m = spysim::defaultModel();
  const size_t before = m.events.size();
  ASSERT_EQ(ask(m, SPY_DELETE_LD, {2}).status, spysim::kOk);
  // Its members are free again, each with its drive event.
  ASSERT_GT(m.events.size(), before);
  for (size_t i = before; i < m.events.size(); ++i) {
    EXPECT_EQ(m.events[i][4], 1);
    // In a drive event byte 7 is the new status; byte 8, checked further down, is the status
    // before the change.
    EXPECT_EQ(m.events[i][7], spysim::kDriveReady);
  }
  // A default-constructed drive is ready, so this one can be chosen at once. Requests name drives
  // by connection rather than by id, which is why 12 is set here and used again below.
  m.physicalDrives.push_back({});
  m.physicalDrives.back().id = 6;
  m.physicalDrives.back().connection = 12;
  std::vector<uint8_t> current = ask(m, SPY_GET_CONFIG).payload;
  ASSERT_EQ(current.size(), static_cast<size_t>(SPY_CONFIG_SIZE));
  // Byte 3 of the image counts its logical-drive records; they start at offset 4 and take 101
  // bytes each.
  EXPECT_EQ(current[3], 2);

  std::vector<uint8_t> request(SPY_CONFIG_REQUEST_SIZE + 4, 0);
  request[845] = 1;
  // The eight slots from 846 take the connection numbers of the chosen drives, and 255 marks an
  // unused slot. Filling first and then writing two slots leaves six unused.
  std::memset(&request[846], 255, 8);
  request[846] = 8;   // drive 4
  request[847] = 12;  // drive 6
  auto proposal = m.handle(SPY_GET_NEXT_CONFIG, request.data(), request.size());
  ASSERT_EQ(proposal.status, spysim::kOk);
  ASSERT_EQ(proposal.payload.size(), static_cast<size_t>(SPY_CONFIG_SIZE));
  // Stays -1 when no proposed record has level 2, and the assertion after the loop then stops the
  // test before the value is used as an index.
  int mirror = -1;
  for (int j = 0; j < proposal.payload[3]; ++j) {
    uint32_t level;
    // The level is a 32-bit word 7 bytes into a record, for record 1 at 4 + 101 + 7 = 112, so it
    // is unaligned and has to be copied.
    std::memcpy(&level, &proposal.payload[4 + 101 * j + 7], 4);
    if (level == 2) mirror = j;
  }
  ASSERT_GE(mirror, 0);
  // The first free slot lies behind the existing records: with two of them, 4 + 202 = 206. The
  // pointer goes into current's buffer, so it must not be used after the resize below, which may
  // move that buffer.
  uint8_t* rec = &current[4 + 101 * current[3]];
  std::memcpy(rec, &proposal.payload[4 + 101 * mirror], 101);
  // The copied record still carries its number within the proposal. It is replaced by its position
  // in the current image, here 2, which has to be read before the count is raised.
  uint32_t arrayNumber = current[3];
  std::memcpy(rec + 3, &arrayNumber, 4);
  current[3]++;
  // A save request is the image plus four more bytes. The first of them is 1 here and 0 in the
  // clearing request further down, and both are accepted.
  current.resize(SPY_CONFIG_SIZE + 4, 0);
  current[SPY_CONFIG_SIZE] = 1;
  // Drops the events of the deletion so that indexes 0 and 1 below belong to the save alone.
  m.events.clear();
  ASSERT_EQ(m.handle(SPY_SAVE_CONFIG, current.data(), current.size()).status, spysim::kOk);
  ASSERT_EQ(word(ask(m, SPY_GET_LD_NUMBER)), 3u);
  // The two new members came online: one drive event each, in drive order.
  ASSERT_EQ(m.events.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.events[i][4], 1);
    EXPECT_EQ(m.events[i][5], i == 0 ? 4 : 6);
    EXPECT_EQ(m.events[i][7], spysim::kDriveOnline);
    EXPECT_EQ(m.events[i][8], spysim::kDriveReady);
  }
  // The new drive's id is asked for by position, the third one, because the model assigns it and
  // the test should not assume its value.
  uint32_t id = word(ask(m, SPY_GET_LD_ID, {2}));
  EXPECT_EQ(word(ask(m, SPY_GET_LD_MODE_NUM, {id})), 2u);
  auto list = ask(m, SPY_GET_PHYSICAL_DRIVES, {id}).payload;
  EXPECT_STREQ(reinterpret_cast<const char*>(list.data()), "4;6");

  // Drives already in use are not proposed.
  EXPECT_EQ(m.handle(SPY_GET_NEXT_CONFIG, request.data(), request.size()).status, spysim::kNotNow);
  // A short request is refused.
  EXPECT_EQ(m.handle(SPY_GET_NEXT_CONFIG, request.data(), 100).status, spysim::kBadRequest);

  // An all-zero image clears the configuration.
  std::vector<uint8_t> zero(SPY_CONFIG_SIZE + 4, 0);
  // The queue is kept this time. It already holds the two events of the first save, so events[i -
  // 1] exists even for the first new one.
  const size_t queued = m.events.size();
  ASSERT_EQ(m.handle(SPY_SAVE_CONFIG, zero.data(), zero.size()).status, spysim::kOk);
  EXPECT_EQ(word(ask(m, SPY_GET_LD_NUMBER)), 0u);
  EXPECT_EQ(word(ask(m, SPY_GET_DRIVE_STATUS_NUM, {0})), spysim::kDriveReady);
  // Every member left: each one's change is queued, and the running numbers go on.
  ASSERT_GT(m.events.size(), queued);
  for (size_t i = queued; i < m.events.size(); ++i) {
    EXPECT_EQ(m.events[i][7], spysim::kDriveReady);
    // Byte 0 is the running number, which must also continue across the boundary between the two
    // saves.
    EXPECT_EQ(m.events[i][0], m.events[i - 1][0] + 1);
  }
}

// The opcode is judged before the payload: an unknown one is status 1 also
// without a payload, a known one without its arguments is status 3.
TEST(SpyModelBehaviour, UnknownOpcodeComesBeforeAShortRequest) {
  SpyModel m = spysim::defaultModel();
  const std::vector<uint8_t> full(SPY_PAYLOAD_MAX, 0);  // words of 0: objects that exist
  // One model serves the whole sweep, and the known commands really run on their zero arguments.
  // Its state is therefore arbitrary afterwards, and the checks after the loop look only at opcode
  // and length.
  for (uint32_t opcode = 0; opcode < 1000; ++opcode) {
    SCOPED_TRACE(opcode);
    if (spysim::answersOpcode(opcode)) {
      EXPECT_NE(m.handle(opcode, full.data(), full.size()).status, spysim::kUnknownOpcode);
    } else {
      // With a null payload of length 0, the opcode has to be rejected before a byte of the
      // payload is read.
      EXPECT_EQ(m.handle(opcode, nullptr, 0).status, spysim::kUnknownOpcode);
      EXPECT_EQ(m.handle(opcode, full.data(), 4).status, spysim::kUnknownOpcode);
      EXPECT_EQ(m.handle(opcode, full.data(), full.size()).status, spysim::kUnknownOpcode);
    }
  }
  // Adding 0u gives the constant the same unsigned type as its neighbours, which a braced list in
  // a range-for requires. The model itself does not answer the register opcode.
  for (uint32_t opcode : {0u, SPY_REGISTER + 0u, 108u, 199u, 299u, 999u, 0xFFFFFFFFu})
    EXPECT_EQ(m.handle(opcode, nullptr, 0).status, spysim::kUnknownOpcode) << opcode;
  EXPECT_EQ(m.handle(SPY_GET_LD_NAME, nullptr, 0).status, spysim::kBadRequest);
  // Four bytes hold only the first of the words a setting command needs, so a partial payload is
  // refused just like an empty one.
  EXPECT_EQ(m.handle(SPY_SET_BUZZER, full.data(), 4).status, spysim::kBadRequest);
}

TEST(SpyModelBehaviour, SettingsAndBiosFlash) {
  SpyModel m = spysim::defaultModel();
  ASSERT_EQ(ask(m, SPY_SET_AUTO_REBUILD, {0, 1}).status, spysim::kOk);
  EXPECT_EQ(word(ask(m, SPY_GET_AUTO_REBUILD, {0})), 1u);
  // The value is a percentage; 101 is the first whole number past 100.
  EXPECT_EQ(ask(m, SPY_SET_REBUILD_RATE, {0, 101}).status, spysim::kBadRequest);
  EXPECT_EQ(ask(m, SPY_SET_BOOT_LD, {0, 77}).status, spysim::kUnknownObject);
  EXPECT_EQ(ask(m, SPY_GET_BUZZER, {3}).status, spysim::kUnknownObject);
  std::vector<uint32_t> flash = {0, 100};  // announces 100 bytes, sends none
  EXPECT_EQ(ask(m, SPY_BIOS_FLASH, flash).status, spysim::kBadRequest);
}

// --- fault texts -----------------------------------------------------------------------

TEST(SpyFaultText, FormsAreParsed) {
  spysim::Fault f;
  ASSERT_TRUE(spysim::faultFromText("refuse:106:7", f));
  // The fields are kind, opcode, value, times and after, split by colons; only the kind is
  // required. For refuse the value becomes the status, for delay it becomes param, and an omitted
  // times reads -1.
  EXPECT_EQ(f.kind, spysim::Misbehaviour::Refuse);
  EXPECT_EQ(f.opcode, 106u);
  EXPECT_EQ(f.status, 7u);
  EXPECT_EQ(f.times, -1);
  ASSERT_TRUE(spysim::faultFromText("delay:0:6000:1", f));
  EXPECT_EQ(f.kind, spysim::Misbehaviour::Delay);
  EXPECT_EQ(f.param, 6000);
  EXPECT_EQ(f.times, 1);
  ASSERT_TRUE(spysim::faultFromText("long-list", f));
  EXPECT_EQ(f.opcode, 0u);
  EXPECT_EQ(f.after, 0);
  ASSERT_TRUE(spysim::faultFromText("no-reply:0:0:-1:10", f));
  EXPECT_EQ(f.kind, spysim::Misbehaviour::NoReply);
  EXPECT_EQ(f.times, -1);
  EXPECT_EQ(f.after, 10);
  // These cover an empty text, an unknown kind, a non-number, one field too many, a negative
  // after, a negative value and an opcode beyond 32 bits. A times of -1 is valid, so in the fifth
  // text only the last field is wrong.
  for (const char* bad :
       {"", "shout", "delay:x", "delay:1:2:3:4:5:6", "no-reply:0:0:-1:-1", "split:-5", "refuse:99999999999"}) {
    std::string error;
    EXPECT_FALSE(spysim::faultFromText(bad, f, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// --- malformed clients -------------------------------------------------------------------

using spytest::dial;

// Builds a 44-byte header followed by the argument words: sequence at 24, opcode at 28, payload
// length at 32, the rest zero. Leaving announced at UINT32_MAX writes the true length, so {2}
// gives length 4 and 48 bytes in all; another value is sent as it is, whatever follows.
std::vector<uint8_t> frame(uint32_t opcode, std::vector<uint32_t> args, uint32_t sequence = 5,
                           uint32_t announced = UINT32_MAX) {
  std::vector<uint8_t> f(44, 0);
  uint32_t len = announced == UINT32_MAX ? static_cast<uint32_t>(args.size() * 4) : announced;
  std::memcpy(&f[24], &sequence, 4);
  std::memcpy(&f[28], &opcode, 4);
  std::memcpy(&f[32], &len, 4);
  for (uint32_t a : args) f.insert(f.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + 4);
  return f;
}

// Reads the header first, because its length field says how much payload follows. A stream may
// deliver a reply in pieces, hence the loops; end of stream or an error gives false.
bool readReply(int fd, SpyMessage& m) {
  size_t got = 0;
  auto* p = reinterpret_cast<uint8_t*>(&m);
  while (got < 44) {
    ssize_t n = read(fd, p + got, 44 - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // The cap keeps a reply with an oversized length from being read past the end of m.payload.
  size_t want = 44 + std::min<uint32_t>(m.length, SPY_PAYLOAD_MAX);
  while (got < want) {
    ssize_t n = read(fd, p + got, want - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

TEST(SpyServerWire, RepliesEchoTheRequestAndBadFramesEndTheConnection) {
  spysim::SpyServer server;
  // Port 0 lets the system pick a free port, which server.port() then reports, so parallel test
  // runs do not collide.
  ASSERT_TRUE(server.start(0));
  int fd = dial(server.port());
  auto f = frame(SPY_GET_DRIVE_CONNECTION_NUM, {2}, 77);
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  SpyMessage m{};
  ASSERT_TRUE(readReply(fd, m));
  EXPECT_EQ(m.sequence, 77u);
  EXPECT_EQ(m.opcode, static_cast<uint32_t>(SPY_GET_DRIVE_CONNECTION_NUM));
  EXPECT_EQ(m.status, 0u);
  EXPECT_EQ(m.length, 4u);
  uint32_t v;
  std::memcpy(&v, m.payload, 4);
  EXPECT_EQ(v, 4u);

  // Unknown opcode: status 1; unregistering an unknown process: status 2.
  f = frame(4242, {0});
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  ASSERT_TRUE(readReply(fd, m));
  EXPECT_EQ(m.status, 1u);
  f = frame(SPY_UNREGISTER, {});
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  ASSERT_TRUE(readReply(fd, m));
  EXPECT_EQ(m.status, 2u);

  // A frame announcing more than 2048 payload bytes ends the connection.
  f = frame(SPY_GET_LD_NUMBER, {}, 1, 5000);
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  char byte;
  // A result of 0 means the server closed the connection, where an error would give -1. It must do
  // so from the header alone, since none of the announced 5000 bytes were sent.
  EXPECT_EQ(read(fd, &byte, 1), 0);
  close(fd);

  // A client that leaves in mid-frame does not hurt the server.
  fd = dial(server.port());
  f = frame(SPY_GET_LD_NAME, {0, 0, 0}, 1);
  // The whole frame is 44 + 12 = 56 bytes; stopping at 50 leaves the server waiting inside the
  // payload when the connection drops.
  ASSERT_EQ(write(fd, f.data(), 50), 50);
  close(fd);
  fd = dial(server.port());
  f = frame(SPY_GET_LD_NAME, {1});
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  ASSERT_TRUE(readReply(fd, m));
  EXPECT_STREQ(reinterpret_cast<char*>(m.payload), "Data");
  close(fd);
  // At least one, because the test leaves open whether the broken-off frame is counted too.
  EXPECT_GE(server.frameCount(SPY_GET_LD_NAME), 1u);
  server.stop();
}

TEST(SpyServerWire, ActivitiesFollowTheClockWhenAutoAdvanceIsOn) {
  SpyModel m = spysim::defaultModel();
  // The rebuild is set up before the model is moved into the server, which owns it from then on.
  m.findLogicalDrive(0)->activity = spysim::kRebuild;
  m.findLogicalDrive(0)->percentPerSecond = 1;
  spysim::SpyServer server(std::move(m));
  server.setAutoAdvance(true, 1e6);  // a millisecond is many simulated seconds
  ASSERT_TRUE(server.start(0));
  // A rebuild at 1 percent a second needs at most 100 simulated seconds, or 0.1 ms at this speed,
  // so 20 ms leaves a margin of about 200 times.
  usleep(20000);
  int fd = dial(server.port());
  auto f = frame(SPY_GET_LD_STATE, {0});
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  SpyMessage reply{};
  ASSERT_TRUE(readReply(fd, reply));
  uint32_t state;
  std::memcpy(&state, reply.payload, 4);
  EXPECT_EQ((state >> 8) & 0xFF, 0u);  // the rebuild has finished
  close(fd);
}

// --- the program -----------------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  // Read end of the child's output, closed by finish.
  FILE* out = nullptr;
};

// Starts the program with stdout and stderr joined in one pipe, so a test sees normal lines and
// error texts through the same stream. Each result must go to finish exactly once.
Program launch(std::vector<std::string> args) {
  int pipefd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  // Everything the child needs is made before the fork: between fork and
  // exec it only calls async-signal-safe functions.
  std::string exe = SPYSERVER_EXE;
  std::vector<char*> argv;
  argv.push_back(exe.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Program p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    execv(exe.c_str(), argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stream buffers inherited
    // from the test process, and 127 differs from the statuses the tests expect.
    _exit(127);
  }
  // While the parent held its own copy of the write end, reading p.out would never reach end of
  // file.
  close(pipefd[1]);
  p.out = fdopen(pipefd[0], "r");
  return p;
}

// Returns the exit status, or 128 plus the signal number when a signal ended the child: an
// unhandled SIGTERM (15) gives 143. Without terminate the child must exit by itself or the wait
// blocks.
int finish(Program& p, bool terminate) {
  if (terminate) kill(p.pid, SIGTERM);
  int status = 0;
  waitpid(p.pid, &status, 0);
  fclose(p.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SpyServerProgram, ServesAScenarioUntilTerminated) {
  vztest::TempDir dir("spy_server");
  std::string path = dir.File("scenario.json");
  // The temporary stream is destroyed at the end of the statement, so the file is complete and
  // closed before the program starts.
  std::ofstream(path) << R"({"families": {}, "spy": {"controllers": [{}, {}], "logical_drives": []}})";
  Program p = launch({"--port", "0", "--scenario", path, "-v"});
  char line[256] = {};
  // Waiting for this line also synchronises the test: the port is unknown until the program prints
  // it.
  ASSERT_NE(fgets(line, sizeof line, p.out), nullptr);
  unsigned port = 0;
  ASSERT_EQ(sscanf(line, "spyserver: listening on 127.0.0.1:%u", &port), 1) << line;
  int fd = dial(static_cast<uint16_t>(port));
  auto f = frame(SPY_GET_CONTROLLERS_NUMBER, {});
  ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
  SpyMessage m{};
  ASSERT_TRUE(readReply(fd, m));
  uint32_t v;
  std::memcpy(&v, m.payload, 4);
  EXPECT_EQ(v, 2u);
  ASSERT_NE(fgets(line, sizeof line, p.out), nullptr);  // the -v line of that frame
  EXPECT_NE(std::string(line).find("opcode 207"), std::string::npos) << line;
  close(fd);
  // Status 0 shows that the program handles SIGTERM and exits normally; dying from the signal
  // would give 143.
  EXPECT_EQ(finish(p, true), 0);
}

TEST(SpyServerProgram, BadArgumentsAreRefused) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* text;
  };
  // Errors in the command line itself end with status 2, a scenario file that cannot be read with
  // 1.
  const Row rows[] = {
      {{"--fault", "shout"}, 2, "bad fault 'shout'"},
      {{"--port", "70000"}, 2, "bad port '70000'"},
      {{"--scenario", "/nonexistent/spy.json"}, 1, "cannot read '/nonexistent/spy.json'"},
      {{"--bogus"}, 2, "usage: spyserver"},
  };
  for (const auto& r : rows) {
    Program p = launch(r.args);
    std::string all;
    char buf[256];
    while (fgets(buf, sizeof buf, p.out)) all += buf;
    // The output was read to its end first, so the child cannot be stuck writing into a full pipe
    // while this waits for it.
    EXPECT_EQ(finish(p, false), r.status) << all;
    EXPECT_NE(all.find(r.text), std::string::npos) << all;
  }
}

}  // namespace
