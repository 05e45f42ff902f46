// Controller events as Event XML: every decoder's attributes from 328-byte
// records, and fsaxGetEvents draining the simulated controller's events
// (first-poll wait, order, poll failures, small buffers, rebuilds, the
// event log file), with nothing drained ever lost.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaEvents.h"
#include "FsaRivlibC.h"
#include "fsa/adapter.h"
#include "fsa/aif.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

// A record built field by field at byte offsets.
struct EvRec {
  // The kind fills the first word and the other 324 bytes stay zero, so a case names just the
  // fields it needs, and whatever is read from an unset field is expected as zero.
  explicit EvRec(uint32_t kind) { put(0, kind); }
  // Writes a 32-bit word in the machine's byte order. There is no bounds check, so the offset must
  // not exceed 324.
  EvRec& put(size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
    return *this;
  }
  EvRec& half(size_t at, uint16_t v) {
    std::memcpy(bytes.data() + at, &v, 2);
    return *this;
  }
  EvRec& byte(size_t at, uint8_t v) {
    bytes[at] = v;
    return *this;
  }
  // Copies the characters without their NUL. The terminator is the zero byte already behind them,
  // so text set in front of filled bytes would run on into those.
  EvRec& text(size_t at, const char* t) {
    std::memcpy(bytes.data() + at, t, std::strlen(t));
    return *this;
  }
  tag_FSA_EVENT record() const {
    tag_FSA_EVENT r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
  }
  std::array<uint8_t, 328> bytes{};
};

// The line of one record for controller 0, dated 1000.
std::string EvLine(const EvRec& rec, int* rc = nullptr, std::string* error = nullptr) {
  ApiParameterWriter out(0), err(0);
  const int r = FsaGetEvents::fsaEventToXML(0u, rec.record(), out, err, 1000);
  if (rc != nullptr) *rc = r;
  // The stream may have no data pointer when nothing was written, and building a std::string from
  // null is undefined, so null becomes an empty literal. The length is passed along, so the text
  // needs no terminator.
  if (error != nullptr)
    *error = std::string(err.getStream().getData() ? err.getStream().getData() : "", err.getStream().getLength());
  return std::string(out.getStream().getData() ? out.getStream().getData() : "", out.getStream().getLength());
}

struct DecoderCase {
  const char* what;
  EvRec rec;
  const char* attributes;  // after Date, eventType and eventCode
};

// Builds the start that the lines of one kind share. The kind's name comes from the library's own
// look-up, so the decoder table does not pin it; the fixture tests further down spell several
// names out instead.
std::string EvHead(uint32_t kind) {
  char head[128];
  std::snprintf(head, sizeof head, "\t<event Date=\"1000\" eventType=\"%s\" eventCode=\"0x%x\"", fsaEventKindName(kind),
                kind);
  return head;
}

// Attributes are compared as text, so their order matters as much as their values. Pairs of rows
// show what switches an attribute on: battery code 1 adds the prior and current states that code 0
// leaves out; a job with word 16 at 0 reports the channel and device of bytes 20 and 21, while
// with 1 it reports the logical drive of word 28, unless that is 0xFFFFFFFF. Firmware events take
// a count from word 8, so a count of 2 prints words 12 and 16 as signed numbers and ignores the 9
// at 20.
TEST(FsaEventDecoders, AttributesOfEveryKind) {
  // Some values are packed or widened. Copyback's 0x283 is 643 = 5 * 128 + 3, giving source
  // channel 5 and device 3, and 0x105 is 261 = 2 * 128 + 5, giving destination channel 2 and
  // device 5. The disk set handle joins words 8 and 12 into 64 bits, so 1 and 1 read as
  // 4294967297. The enhanced battery's temperature 0xFFFB is sign-extended to -5 and then printed
  // unsigned as 4294967291. The command bytes of the sense data start at offset 28, so the byte
  // put at 32 is the fifth one printed.
  const DecoderCase cases[] = {
      {"container event", EvRec(0x100).put(8, 2).put(20, 10),
       " containerEventType=\"FSA_CE_R5_REBUILD_START\" containerEventCode=\"10\" adapterID=\"0\" "
       "logicalDriveID=\"2\""},
      {"container event outside the table", EvRec(0x100).put(20, 32),
       " containerEventType=\"INVALID_CONTAINER_EVENT\" containerEventCode=\"32\" adapterID=\"0\" "
       "logicalDriveID=\"0\""},
      {"disk failure", EvRec(0x8).byte(12, 1).byte(13, 5), " adapterID=\"0\" channelID=\"1\" deviceID=\"5\""},
      {"container change", EvRec(0x20).put(8, 3), " adapterID=\"0\" logicalDriveID=\"3\""},
      {"paused", EvRec(0x400), " adapterID=\"0\""},
      {"config change: no address", EvRec(0x4), ""},
      {"adapter text", EvRec(0x10).text(8, "fan <1> & \"2\""), " adapterText=\"fan &lt;1&gt; &amp; &quot;2&quot;\""},
      {"enclosure", EvRec(0x2000).put(16, 23),
       " enclosureEventType=\"FSA_ECM_TEMPERATURE_NORMAL\" enclosureEventCode=\"23\" adapterID=\"0\""},
      {"battery code 0", EvRec(0x4000).put(8, 4).put(12, 1),
       " batteryEventType=\"INVALID_BATTERY_CHANGE_EVENT\" batteryEventCode=\"0\" adapterID=\"0\""},
      {"battery code 1", EvRec(0x4000).put(8, 4).put(12, 1).put(16, 1),
       " batteryEventType=\"FSA_BATTERY_DEAD\" batteryEventCode=\"1\" priorState=\"4\" currentState=\"1\" "
       "adapterID=\"0\""},
      {"job on a device", EvRec(0x8000).put(8, 7).put(12, 1).byte(20, 1).byte(21, 5).put(44, 0).put(48, 250),
       " taskFunctionType=\"FSA_TF_SD_VERIFY\" taskFunctionCode=\"1\" taskID=\"7\" taskState=\"0\" "
       "tenthsOfAPercent=\"250\" taskSpecific1=\"0\" taskSpecific2=\"0\" adapterID=\"0\" channelID=\"1\" "
       "deviceID=\"5\""},
      {"job on no drive", EvRec(0x8000).put(12, 8).put(16, 1).put(28, 0xFFFFFFFF),
       " taskFunctionType=\"FSA_TF_CTR_R5REBUILD\" taskFunctionCode=\"8\" taskID=\"0\" taskState=\"0\" "
       "tenthsOfAPercent=\"0\" taskSpecific1=\"0\" taskSpecific2=\"0\" adapterID=\"0\""},
      {"copyback", EvRec(0x8000).put(12, 22).put(16, 1).put(28, 4).put(52, 0x283).put(56, 0x105),
       " taskFunctionType=\"FSA_TF_CTR_COPYBACK\" srcChannelID=\"5\" srcDeviceID=\"3\" destChannelID=\"2\" "
       "destDeviceID=\"5\" taskFunctionCode=\"22\" taskID=\"0\" taskState=\"0\" tenthsOfAPercent=\"0\" "
       "taskSpecific1=\"643\" taskSpecific2=\"261\" adapterID=\"0\" logicalDriveID=\"4\""},
      {"smart", EvRec(0x100000).byte(12, 2).byte(13, 9).put(20, 6),
       " smartEventType=\"INVALID_SMART_EVENT\" smartEventCode=\"6\" adapterID=\"0\" channelID=\"2\" deviceID=\"9\""},
      {"disk set 7", EvRec(0x400000).put(8, 1).put(12, 1).put(16, 2).put(40, 7),
       " diskSetEventType=\"FSA_DSE_OS_MANAGED_CHANGE\" diskSetEventCode=\"7\" handle=\"4294967297\" "
       "creatorId=\"2\" adapterID=\"0\""},
      {"disk set 100", EvRec(0x400000).put(40, 100),
       " diskSetEventType=\"FSA_DSE_OS_MANAGED_CHANGE\" diskSetEventCode=\"100\" handle=\"0\" creatorId=\"0\" "
       "adapterID=\"0\""},
      {"disk set 0", EvRec(0x400000),
       " diskSetEventType=\"INVALID_DISKSET_EVENT\" diskSetEventCode=\"0\" handle=\"0\" creatorId=\"0\" "
       "adapterID=\"0\""},
      {"disk set 16", EvRec(0x400000).put(40, 16),
       " diskSetEventType=\"INVALID_DISKSET_EVENT\" diskSetEventCode=\"16\" handle=\"0\" creatorId=\"0\" "
       "adapterID=\"0\""},
      {"container SCSI", EvRec(0x4000000).put(8, 9),
       " containerScsiEventType=\"FSA_CE_MASTER_BADBLOCK_FAIL\" containerScsiEventCode=\"0\" adapterID=\"0\""},
      {"enhanced battery",
       EvRec(0x8000000)
           .put(12, 1)
           .put(16, 2)
           .put(20, 3)
           .half(24, 0xFFFB)
           .half(26, 0xFFFF)
           .half(28, 10)
           .half(30, 11)
           .half(32, 12)
           .half(38, 13)
           .put(40, 14)
           .put(44, 15)
           .byte(48, 16)
           .byte(49, 17)
           .byte(50, 18)
           .byte(51, 19)
           .half(52, 20)
           .half(54, 21)
           .half(56, 22)
           .half(58, 23)
           .half(60, 24)
           .half(62, 25),
       " capabilities_bits=\"1\" event_bits=\"2\" status_bits=\"3\" temperature=\"4294967291\" "
       "current=\"4294967295\" designCapacity=\"10\" fullCapacity=\"11\" remainingCapacity=\"12\" "
       "DramCurrentDraw=\"13\" nextReconDate=\"14\" lastReconDate=\"15\" tabStatusRegisterBits=\"16\" "
       "tabControlRegisterBits=\"17\" rombStatusRegisterBits=\"18\" rombControlRegisterBits=\"19\" "
       "max_temperature=\"20\" voltage=\"21\" batSubSysColdStartedDays=\"22\" batSubSysColdStartedHours=\"23\" "
       "batSubSysColdStartedMinutes=\"24\" batSubSysColdStartedSeconds=\"25\" adapterID=\"0\""},
      {"heat sensor", EvRec(0x20000000).put(8, 3).put(12, 1).half(16, 70).half(18, 10).half(20, 60),
       " generalUpdateEventType=\"FSA_GENERAL_UPDATE_HEAT_SENSOR\" generalUpdateEventCode=\"3\" overheat=\"1\" "
       "temperature=\"70\" thresholdLo=\"10\" thresholdHi=\"60\""},
      {"general update 7", EvRec(0x20000000).put(8, 7),
       " generalUpdateEventType=\"FSA_GENERAL_UPDATE_UNKNOWN\" generalUpdateEventCode=\"7\""},
      {"firmware n 0", EvRec(0x80000000u), " adapterID=\"0\""},
      {"firmware n 2", EvRec(0x80000000u).put(8, 2).put(12, 0xFFFFFFFF).put(16, 5).put(20, 9),
       " fwParam0=\"-1\" fwParam1=\"5\" adapterID=\"0\""},
      // Expanded events: group word at 12, subtype at 16.
      {"group 0", EvRec(0x10000000).put(8, 5).put(16, 1),
       " groupType=\"FSA_EXE_UNKNOWN_GROUP\" groupCode=\"0\" priority=\"5\""},
      {"group 7", EvRec(0x10000000).put(8, 2).put(12, 7).put(16, 1),
       " groupType=\"INVALID_EXPANDED_EVENT\" groupCode=\"7\" priority=\"2\""},
      {"firmware panic", EvRec(0x10000000).put(12, 1).put(16, 4).put(20, 77),
       " groupType=\"FSA_EXE_FIRMWARE_GROUP\" groupCode=\"1\" priority=\"0\" subType=\"FSA_EXE_FW_PANIC\" "
       "subTypeCode=\"4\" value=\"77\" subTypeCode=\"4\""},
      {"firmware generic", EvRec(0x10000000).put(12, 1).put(16, 1).text(20, "a.c").put(36, 12).text(40, "oops"),
       " groupType=\"FSA_EXE_FIRMWARE_GROUP\" groupCode=\"1\" priority=\"0\" subType=\"FSA_EXE_FW_GENERIC\" "
       "subTypeCode=\"1\" filename=\"a.c\" line=\"12\" text=\"oops\" subTypeCode=\"1\""},
      {"firmware other", EvRec(0x10000000).put(12, 1).put(16, 9),
       " groupType=\"FSA_EXE_FIRMWARE_GROUP\" groupCode=\"1\" priority=\"0\" "
       "subType=\"UNKNOWN_EXPANDED_FIRMWARE_SUBTYPE\" subTypeCode=\"9\""},
      {"SCSI generic", EvRec(0x10000000).put(12, 2).put(16, 1).text(28, "bus hang"),
       " groupType=\"FSA_EXE_SCSI_GROUP\" groupCode=\"2\" priority=\"0\" subType=\"FSA_EXE_SCSI_GENERIC\" "
       "text=\"bus hang\" subTypeCode=\"1\" adapterID=\"0\""},
      {"SCSI unknown subtype", EvRec(0x10000000).put(12, 2),
       " groupType=\"FSA_EXE_SCSI_GROUP\" groupCode=\"2\" priority=\"0\" subType=\"FSA_EXE_SCSI_UNKNOWN_SUBTYPE\""},
      {"SCSI medium error",
       EvRec(0x10000000).put(12, 2).put(16, 5).byte(20, 1).byte(21, 3).byte(22, 0).put(28, 5).put(32, 100).put(36, 200),
       " groupType=\"FSA_EXE_SCSI_GROUP\" groupCode=\"2\" priority=\"0\" subType=\"FSA_EXE_SCSI_MEDIUM_ERROR\" "
       "subTypeCode=\"5\" bbrPossibleType=\"UNKNOWN bbrPossibleType\" lbaStart=\"100\" lbaEnd=\"200\" lun=\"0\" "
       "adapterID=\"0\" channelID=\"1\" deviceID=\"3\""},
      {"SCSI sense data", EvRec(0x10000000).put(12, 2).put(16, 12).byte(28, 0x28).byte(32, 0x10).byte(36, 8),
       " groupType=\"FSA_EXE_SCSI_GROUP\" groupCode=\"2\" priority=\"0\" subType=\"FSA_EXE_SCSI_SENSE_DATA\" "
       "subTypeCode=\"12\" cdb=\"28 00 00 00 10 00 00 00 08 00 00 00\" data=\"00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\" lun=\"0\" adapterID=\"0\" channelID=\"0\" "
       "deviceID=\"0\""},
      {"SCSI bad stripe", EvRec(0x10000000).put(12, 2).put(16, 14).put(20, 1).put(32, 2).put(36, 8).put(40, 9),
       " groupType=\"FSA_EXE_SCSI_GROUP\" groupCode=\"2\" priority=\"0\" subType=\"FSA_EXE_SCSI_BAD_STRIPE_ERROR\" "
       "subTypeCode=\"14\" bbrPossibleType=\"FSA_EXE_SCSI_BBR_POSSIBLE\" bbrPossibleCode=\"2\" lbaStart=\"8\" "
       "lbaEnd=\"9\" adapterID=\"0\" logicalDriveID=\"1\""},
      {"hot-spare replacement",
       EvRec(0x10000000).put(12, 3).put(16, 4).put(20, 1).byte(24, 0).byte(25, 3).byte(26, 0).put(32, 6).put(44, 1),
       " groupType=\"FSA_EXE_CONTAINER_GROUP\" groupCode=\"3\" priority=\"0\" "
       "subType=\"FSA_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" replaceEventType=\"FSA_EXE_REPLACE_SUCCESS\" "
       "replaceEventCode=\"1\" hotSpareBusNumber=\"0\" hotSpareID=\"3\" hotSpareLUN=\"0\" bIsDedicated=\"1\" "
       "adapterID=\"0\" logicalDriveID=\"6\""},
      {"metadata error", EvRec(0x10000000).put(12, 3).put(16, 5).byte(20, 1).byte(21, 2).byte(22, 0).put(28, 2),
       " groupType=\"FSA_EXE_CONTAINER_GROUP\" groupCode=\"3\" priority=\"0\" subType=\"FSA_EXE_CT_METADATA_ERROR\" "
       "subTypeCode=\"5\" mDataEventType=\"FSA_EXE_METADATA_CRC_FAILURE\" mDataEventCode=\"2\" "
       "memberWithErrorBusNumber=\"1\" memberWithErrorID=\"2\" memberWithErrorLUN=\"0\" adapterID=\"0\" "
       "channelID=\"1\" deviceID=\"2\""},
      {"container subtype 6", EvRec(0x10000000).put(12, 3).put(16, 6),
       " groupType=\"FSA_EXE_CONTAINER_GROUP\" groupCode=\"3\" priority=\"0\" subType=\"FSA_EXE_CT_UNKNOWN_SUBTYPE\""},
      {"cluster generic", EvRec(0x10000000).put(12, 4).put(16, 1).put(20, 2).text(32, "peer up"),
       " groupType=\"FSA_EXE_CLUSTER_GROUP\" groupCode=\"4\" priority=\"0\" subType=\"FSA_EXE_CL_GENERIC\" "
       "subTypeCode=\"1\" text=\"peer up\" adapterID=\"0\" logicalDriveID=\"2\""},
      {"enclosure subtype 0", EvRec(0x10000000).put(12, 5),
       " groupType=\"FSA_EXE_ENCLOSURE_GROUP\" groupCode=\"5\" priority=\"0\" "
       "subType=\"FSA_EXE_ENC_UNKOWN_SUBTYPE\" subTypeCode=\"0\""},
      {"generic other", EvRec(0x10000000).put(12, 6).put(16, 3),
       " groupType=\"FSA_EXE_GENERIC_GROUP\" groupCode=\"6\" priority=\"0\" "
       "subType=\"UNKNOWN_EXPANDED_GENERIC_EVENT\" subTypeCode=\"3\""},
  };
  for (const DecoderCase& c : cases) {
    int rc = 1;
    const std::string line = EvLine(c.rec, &rc);
    EXPECT_EQ(rc, 0) << c.what;
    // The closing "/>" follows the expected tail directly, so an extra attribute fails the case as
    // surely as a missing one.
    EXPECT_EQ(line, EvHead(c.rec.record().type) + c.attributes + "/>\n") << c.what;
  }
}

TEST(FsaEventDecoders, UnknownKindsAndOversizedCounts) {
  // 0x108 joins the container event 0x100 and the disk failure 0x8, both of which decode on their
  // own; its refusal shows that the kind is compared as a whole and not bit by bit.
  for (uint32_t kind : {0u, 0x40000000u, 0x3u, 0x108u}) {
    int rc = 0;
    std::string error;
    EXPECT_EQ(EvLine(EvRec(kind), &rc, &error), "") << kind;
    EXPECT_EQ(rc, -9);
    EXPECT_NE(error.find("fsaEventToXML"), std::string::npos) << error;
  }
  // A count beyond the record reads the 79 words it holds and nothing more.
  EvRec many(0x80000000u);
  many.put(8, 1000);
  // Each word holds its own offset, so a parameter's value tells where it was read. From 12 to 328
  // there are 316 / 4 = 79 words; the last, index 78, sits at 12 + 78 * 4 = 324.
  for (size_t at = 12; at + 4 <= 328; at += 4) many.put(at, uint32_t(at));
  const std::string line = EvLine(many);
  EXPECT_NE(line.find(" fwParam78=\"324\""), std::string::npos);
  EXPECT_EQ(line.find("fwParam79"), std::string::npos);
  // Texts end at the record's end without a NUL.
  EvRec text(0x10);
  // Fills offsets 8 to 327, all the room the text has, so no zero byte is left to stop at and the
  // bound has to come from the record's size.
  std::memset(text.bytes.data() + 8, 'x', 320);
  EXPECT_EQ(EvLine(text), EvHead(0x10) + " adapterText=\"" + std::string(320, 'x') + "\"/>\n");
  EXPECT_EQ(EvHead(0x80000000u).find("eventCode=\"0x80000000\"") != std::string::npos, true);
}

// --- fsaxGetEvents over the simulated controller -------------------------------------

nlohmann::json EvScenario() {
  std::ifstream in(FSA_ONE_SCENARIO);
  nlohmann::json scenario = nlohmann::json::parse(in);
  scenario["families"] = nlohmann::json{{"fsa", scenario["families"]["fsa"]}};
  return scenario;
}

// Sleeps of one second made by the test's own thread (the collection's
// first-poll wait), counted; others pass through.
thread_local bool tEvCounting = false;
// A plain int is enough: the flag is per thread and set by the test's thread alone, so the
// library's own threads can sleep through EvSleep without touching the count.
int gEvSeconds = 0;
hwio::sleep_ms_fn gEvSleep = nullptr;
void EvSleep(unsigned ms) {
  if (tEvCounting && ms == 1000) ++gEvSeconds;
  gEvSleep(ms);
}

// Poll failures on demand: once armed, a poll that finds no event answers
// the status instead.
FSA_STATUS gEvFailWith = FSA_STATUS(0);
// The real poll runs first, so events still queued come out as usual; just the status 336, given
// when no event is waiting, is swapped for the armed one. With 0 armed it changes nothing.
FSA_STATUS EvFailingPoll(void* handle, uint32_t length, FSA_EVENT* event, uint32_t unused) {
  const FSA_STATUS s = FsaPollForEvent(handle, length, event, unused);
  return s == 336 && gEvFailWith != 0 ? gEvFailWith : s;
}

// Boots the scenario, reads the configuration once and counts the waits on the test's thread.
// Inject feeds controller 0, while Events, Lines and Collect turn calls into comparable lines. The
// sleep and poll replacements are process-wide, so TearDown has to undo them for the cases that
// follow.
class FsaEventsTest : public vztest::SimTest {
 protected:
  void SetUp() override {
    vztest::SimTest::SetUp();
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(Scenario(), o));
    std::vector<char> config(1 << 20, 0);
    // This call builds the tree in which the events call finds its controller, so it has to come
    // before the first Events.
    ASSERT_EQ(fsaxGetSystemConfig(config.data(), config.size()).getReturn(), 0);
    model = m_Sim.Family<simfsa::FsaModel>("fsa");
    ASSERT_NE(model, nullptr);
    // The previous sleep is saved before the replacement goes in, because EvSleep calls through it
    // from whatever thread sleeps next. Counting starts last, so waits during the boot and the
    // configuration read are left out.
    gEvSleep = reinterpret_cast<hwio::sleep_ms_fn>(hwio::get("sleep_ms"));
    hwio::set_fn("sleep_ms", &EvSleep);
    gEvSeconds = 0;
    tEvCounting = true;
  }
  void TearDown() override {
    tEvCounting = false;
    if (gEvSleep != nullptr) hwio::set_fn("sleep_ms", gEvSleep);
    FsaGetEvents::setPollFunction(nullptr);
    gEvFailWith = FSA_STATUS(0);
    // The library is ended while the simulated system it talks to still exists; the base class
    // takes that down next.
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  // SetUp boots what this returns, so a derived fixture can change what the controller holds
  // before the library makes its first call.
  virtual nlohmann::json Scenario() { return EvScenario(); }

  // Makes one call with a zeroed buffer of the given size. The length goes in as the capacity and
  // comes back as the text's length, kept in lastLength; the text itself is cut by strnlen, so a
  // test can compare the two.
  Ret Events(std::string& text, unsigned long size = 1 << 16, Addr at = Addr(0)) {
    std::vector<char> buffer(size, 0);
    unsigned long length = size;
    const Ret r = fsaxGetEvents(at, 1, buffer.data(), length);
    lastLength = length;
    text.assign(buffer.data(), strnlen(buffer.data(), size));
    return r;
  }
  // The first call opens the handle's event channel and waits once.
  void Drain() {
    std::string text;
    ASSERT_EQ(Events(text).getReturn(), 0) << text;
  }
  void Inject(const EvRec& rec) { ASSERT_GT(model->inject_event(0, rec.bytes), 0u); }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Seven characters, the tab included, are compared, so the eventlog tags around the events do
    // not match. The Date is removed because its value on the live clock is not known in advance,
    // and getline has already dropped the line break.
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 7, "\t<event") == 0)
        lines.push_back(std::regex_replace(line, std::regex(" Date=\"\\d+\""), ""));
    return lines;
  }
  // Events until the count arrives (the channel delivers them as they come).
  std::vector<std::string> Collect(size_t want, unsigned long size = 1 << 16) {
    std::vector<std::string> all;
    // Injected events may be spread over several calls, hence up to 200 tries. All lines of a call
    // are kept, so the result can hold more than was asked for, or fewer if the tries run out;
    // callers therefore check the count.
    for (int i = 0; i < 200 && all.size() < want; ++i) {
      std::string text;
      const Ret r = Events(text, size);
      EXPECT_EQ(r.getReturn(), 0) << text;
      for (const std::string& l : Lines(text)) all.push_back(l);
    }
    return all;
  }

  std::shared_ptr<simfsa::FsaModel> model;
  unsigned long lastLength = 0;
};

TEST_F(FsaEventsTest, FirstPollWaitsOnceThenEventsComeInOrder) {
  std::string text;
  Ret r = Events(text);
  EXPECT_EQ(r.getReturn(), 0);
  EXPECT_EQ(text, "<eventlog>\n</eventlog>\n");
  EXPECT_EQ(lastLength, text.size());
  // The wait belongs to a first poll that finds nothing; the second empty call below returns
  // without another.
  EXPECT_EQ(gEvSeconds, 1);
  r = Events(text);
  EXPECT_EQ(text, "<eventlog>\n</eventlog>\n");
  EXPECT_EQ(gEvSeconds, 1);

  Inject(EvRec(0x100).put(8, 2).put(20, 10));
  Inject(EvRec(0x8).byte(12, 1).byte(13, 5));
  Inject(EvRec(0x4));
  const std::vector<std::string> lines = Collect(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "\t<event eventType=\"FSA_EM_CONTAINER_EVENT\" eventCode=\"0x100\" "
            "containerEventType=\"FSA_CE_R5_REBUILD_START\" containerEventCode=\"10\" adapterID=\"0\" "
            "logicalDriveID=\"2\"/>");
  EXPECT_EQ(lines[1],
            "\t<event eventType=\"FSA_EM_DISK_FAILURE\" eventCode=\"0x8\" adapterID=\"0\" channelID=\"1\" "
            "deviceID=\"5\"/>");
  EXPECT_EQ(lines[2], "\t<event eventType=\"FSA_EM_CONFIG_CHANGE\" eventCode=\"0x4\"/>");
  EXPECT_EQ(gEvSeconds, 1);
}

TEST_F(FsaEventsTest, BadBuffersNodesAndHandles) {
  char buffer[1000];
  // 63 bytes are refused with the length left as it was, whereas the unknown controller number in
  // the next call sets the length to 0.
  unsigned long length = 63;
  EXPECT_EQ(fsaxGetEvents(Addr(0), 1, buffer, length).getReturn(), -14);
  EXPECT_EQ(length, 63u);
  length = sizeof buffer;
  EXPECT_EQ(fsaxGetEvents(Addr(7), 1, buffer, length).getReturn(), -12);
  EXPECT_EQ(length, 0u);

  // A handle the API no longer knows: the empty log, -5 and the API's status.
  FsaAdapterC* controller = nullptr;
  for (StorObjectC* c : gpRivlib->getSystem()->childList())
    if (c->isInstanceOf("FsaController")) controller = static_cast<FsaAdapterC*>(c);
  ASSERT_NE(controller, nullptr);
  // Closes the handle behind the library's back: the tree still carries the old handle value,
  // which the API then refuses with status 9.
  ASSERT_EQ(FsaCloseAdapter(controller->getFsaHandle()), 1u);
  std::string text;
  const Ret r = Events(text);
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(r.getAPIReturn(), 9);
  EXPECT_EQ(lastLength, 0u);
  EXPECT_EQ(gEvSeconds, 0);
}

TEST_F(FsaEventsTest, NothingDrainedIsLost) {
  Drain();
  FsaGetEvents::setPollFunction(&EvFailingPoll);
  // An unknown kind between good ones is left out; the others arrive.
  Inject(EvRec(0x20).put(8, 1));
  Inject(EvRec(0x40));
  // This is one of the kinds the decoder refuses with -9. Were it to hold up the queue, the config
  // change behind it would not arrive and the count would stay at 2.
  Inject(EvRec(0x40000000));
  Inject(EvRec(0x4));
  std::vector<std::string> lines = Collect(3);
  EXPECT_EQ(lines.size(), 3u);

  // A poll failure after events: the events, result 0, the failure named.
  Inject(EvRec(0x400));
  Inject(EvRec(0x800));
  gEvFailWith = FSA_STATUS(512);
  size_t seen = 0;
  // The two events may arrive in one call or in two, and calls may come up empty before them. Each
  // answer is therefore judged by what it carried: with lines, result 0 and 512 beside it;
  // without, -5.
  for (int i = 0; i < 200 && seen < 2; ++i) {
    std::string text;
    const Ret r = Events(text);
    const size_t n = Lines(text).size();
    seen += n;
    if (n != 0) {
      EXPECT_EQ(r.getReturn(), 0) << text;
      EXPECT_EQ(r.getAPIReturn(), 512);
    } else {
      EXPECT_EQ(r.getReturn(), -5);
    }
  }
  EXPECT_EQ(seen, 2u);
  gEvFailWith = FSA_STATUS(123);
  std::string text;
  Ret r = Events(text);
  EXPECT_EQ(r.getReturn(), -5);
  EXPECT_EQ(r.getAPIReturn(), 123);
  gEvFailWith = FSA_STATUS(0);

  // Text beyond the caller's buffer: -14, and the same events come first
  // next time, across a rebuild of the tree.
  for (uint32_t i = 0; i < 5; ++i) Inject(EvRec(0x20).put(8, i));
  size_t delivered = 0;
  int overflows = 0;
  for (int i = 0; i < 400 && delivered < 5; ++i) {
    // One line takes 96 characters without its Date and the eventlog tags take 23, so two events
    // need at least 2 * 96 + 23 = 215 and cannot fit in 200. After three overflows the large
    // buffer lets the loop finish.
    const bool small = overflows < 3;
    r = Events(text, small ? 200 : 1 << 16);
    if (r.getReturn() == -14) {
      ++overflows;
      EXPECT_EQ(lastLength, 0u);
      std::vector<char> config(1 << 20, 0);
      // Rebuilding here, between the refusal and the retry, makes the test fail if held-back
      // events are lost along with the old tree.
      ASSERT_EQ(fsaxGetSystemConfig(config.data(), config.size()).getReturn(), 0);
      continue;
    }
    ASSERT_EQ(r.getReturn(), 0) << text;
    const std::vector<std::string> got = Lines(text);
    // The counter goes up inside the expected text, so a repeated, skipped or swapped event shows
    // a wrong drive number at once.
    for (const std::string& l : got)
      EXPECT_EQ(l,
                "\t<event eventType=\"FSA_EM_CONTAINER_CHANGE\" eventCode=\"0x20\" adapterID=\"0\" "
                "logicalDriveID=\"" +
                    std::to_string(delivered++) + "\"/>");
  }
  EXPECT_EQ(delivered, 5u);
  // If the small calls had all succeeded, the retry would not have been tried at all, and the
  // checks above would prove little.
  EXPECT_GT(overflows, 0);
  r = Events(text);
  EXPECT_EQ(r.getReturn(), 0);
  EXPECT_EQ(text, "<eventlog>\n</eventlog>\n");
}

TEST_F(FsaEventsTest, TheEventLogFileGetsEachCall) {
  const std::string log = m_Sim.System().host_path("/var/log/storevt.txt");
  std::ofstream(log) << "";
  Drain();
  Inject(EvRec(0x800));
  ASSERT_EQ(Collect(1).size(), 1u);
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("ctlrNum=0"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("eventType=\"FSA_EM_ADAPTER_RESUMED\""), std::string::npos) << s.str();
}

class FsaScenarioEventsTest : public FsaEventsTest {
 protected:
  nlohmann::json Scenario() override {
    nlohmann::json s = EvScenario();
    // The offsets are byte positions as in EvRec. Word 20 is the replacement code 3; word 24 with
    // value 1 puts 1 in the spare's bus byte and 0 in the ID and LUN bytes behind it; word 32 is
    // logical drive 1.
    s["families"]["fsa"]["adapters"][0]["events"] = nlohmann::json::parse(
        R"([{"kind": "0x10000000", "group": 3, "subtype": 4, "words": {"20": 3, "24": 1, "32": 1}},
            {"kind": "0x10", "texts": {"8": "hello"}}])");
    return s;
  }
};

TEST_F(FsaScenarioEventsTest, ScenarioEventsMeetTheFirstPoll) {
  // Drain would swallow the scenario's events, so collecting starts with the very first call.
  const std::vector<std::string> lines = Collect(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "\t<event eventType=\"FSA_EM_EXPANDED_EVENT\" eventCode=\"0x10000000\" "
            "groupType=\"FSA_EXE_CONTAINER_GROUP\" groupCode=\"3\" priority=\"0\" "
            "subType=\"FSA_EXE_CT_REPLACED_HOTSPARE\" subTypeCode=\"4\" "
            "replaceEventType=\"FSA_EXE_REPLACE_DEDICATED_NON_EXIST\" replaceEventCode=\"3\" "
            "hotSpareBusNumber=\"1\" hotSpareID=\"0\" hotSpareLUN=\"0\" adapterID=\"0\" logicalDriveID=\"1\"/>");
  EXPECT_EQ(lines[1], "\t<event eventType=\"FSA_EM_ADAPTER_TEXT\" eventCode=\"0x10\" adapterText=\"hello\"/>");
  // The first poll already found an event, so the one-second wait did not take place.
  EXPECT_EQ(gEvSeconds, 0);
}

}  // namespace
