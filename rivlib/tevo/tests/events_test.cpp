// Controller events through the library against the simulated firmware: the
// adapter event file, the event text, the automatic actions and the library
// events the front reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/WkrGetEvents.h"
#include "hwio/hwio.h"
#include "model/ShMem.h"
#include "model/TevoAdapter.h"
#include "model/TevoEvents.h"
#include "model/TevoLib.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {
// Marks an address field or class code that has no value. It is the largest int32_t, so it
// compares equally well with the signed class codes and the unsigned ids.
constexpr uint32_t kEvtUnset = 0x7FFFFFFF;

// A SAS controller: a mirror (logical drive 0120, members 012000 and
// 012001 on devices 0 and 1), free disks 0102 to 0104, and device 5 a global
// hot spare when asked.
json tevoEvtController(json events = json::array(), bool withSpare = false, json extra = json::object()) {
  json spare = {{"unit", 7}, {"unique_id", 4294967295u}};
  json devices = {{{"port", 0}, {"id", 0}, {"capacity", 204800}},
                  {{"port", 2}, {"id", 1}, {"capacity", 204800}},
                  {{"port", 0}, {"id", 2}, {"capacity", 204800}},
                  {{"port", 2}, {"id", 3}, {"capacity", 204800}},
                  {{"port", 0}, {"id", 4}, {"capacity", 204800}}};
  // Device 5 is the only thing that tells the two "single" rows of the vocabulary test apart: with
  // it their event gets code 0, without it code 32.
  if (withSpare)
    devices.push_back({{"port", 2}, {"id", 5}, {"capacity", 204800}, {"unit", 7}, {"unique_id", 4294967295u}});
  json fw = {{"adapter", {{"interface", 5}}},
             {"devices", devices},
             {"logical_drives",
              {{{"access", 3},
                {"name", "Mirror"},
                {"unique_id", 77},
                {"array_id", 77},
                {"members", {{{"device", 0}}, {{"device", 1}}}}}}}};
  json c = {{"driver", "TVRA"}, {"host", 5}, {"firmware", fw}, {"events", events}};
  // update() replaces whole top-level keys and does not merge below them, so an extra "firmware"
  // would discard the devices and the mirror built above.
  c.update(extra);
  return {{"controllers", {c}}};
}

// The default status 128 is the highest one that is still stored; the first test sends 0x81 to see
// an event dropped.
json tevoEvt(const std::string& path, int key, int asc, int qualifier = 7, int status = 128) {
  return {{"path", path}, {"key", key}, {"asc", asc}, {"qualifier", qualifier}, {"status", status}};
}

// A port event: port number, port state and a WWN text where a path would be.
json tevoEvtPort(int asc, uint8_t port, uint8_t state, const std::string& wwn) {
  // The event is built with an empty path, then its first bytes are overwritten: port at 0, state
  // at 1, text from 4. At most 16 characters fit, and a text of exactly 16 leaves no terminator in
  // its field.
  std::vector<uint8_t> e = simtevo::tevo_event("", 12, uint8_t(asc));
  e[0] = port;
  e[1] = state;
  memcpy(e.data() + 4, wwn.data(), std::min<size_t>(16, wwn.size()));
  return {{"raw", simtevo::to_hex(e.data(), e.size())}};
}

// Fixture for one simulated controller and one library object. scan() has to come first, since the
// other helpers use the system and the library it sets up; text() and adapter()->getEvents() then
// make the library fetch from the controller log into the event file that storedSequences() reads
// back.
class TevoEvents : public TevoSim {
 protected:
  // The adapter's static tables outlive the library object, so they are emptied here to keep one
  // case from colouring the next. Tests that loop over cases call this by hand and the framework
  // calls it once more at the end, so it has to work when lib is already null.
  void TearDown() override {
    lib.reset();
    TevoAdapter::persistentLogicalDriveIDs.clear();
    TevoAdapter::inquiryVPDFailures.clear();
    TevoAdapter::lastRecoveryTime.clear();
    TevoSim::TearDown();
  }
  // Reading the configuration is what fills the library's object tree, which adapter() and the
  // Addr lookups depend on. The function returns void because ASSERT_EQ needs that.
  void scan(const json& section) {
    start(section);
    lib = std::make_unique<TevoLib>();
    char* text = nullptr;
    ASSERT_EQ(lib->getSystemConfig(&text).getReturn(), 0);
    delete[] text;
  }
  // The pointer belongs to the library's object tree; do not keep it across a scan() or
  // TearDown(), which replace or destroy the library.
  TevoAdapter* adapter() {
    Addr a(0);
    return static_cast<TevoAdapter*>(lib->getSystem()->getObject(a));
  }
  // The name matches what ShMem(512, "-0-evt") opens in the first test: the record data size, then
  // the suffix with the adapter number.
  std::string eventFile() { return sys->sandbox() + "/var/lock/StorShMem-512-0-evt"; }
  std::string fileBytes() {
    std::ifstream in(eventFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sequence numbers of the stored records (offset 14), checking the record frame.
  std::vector<uint32_t> storedSequences() {
    std::string b = fileBytes();
    // A record is 6 bytes of header, 512 of data and 2 of padding, 520 in all. The event starts at
    // offset 6, so its sequence at data offset 8 is found at 6 + 8 = 14.
    EXPECT_EQ(b.size() % 520, 0u);
    std::vector<uint32_t> out;
    for (size_t at = 0; at + 520 <= b.size(); at += 520) {
      const auto* r = reinterpret_cast<const uint8_t*>(b.data() + at);
      EXPECT_EQ(tevo::le32(r), 104u);
      EXPECT_EQ(tevo::le16(r + 4), 0u);
      EXPECT_EQ(tevo::le32(r + 6), 1u) << "valid flag";
      EXPECT_EQ(tevo::le32(r + 18), 104u) << "record size";
      out.push_back(tevo::le32(r + 14));
    }
    return out;
  }
  // Replaces the event file with n records numbered upwards from firstSequence, so
  // writeRecords(98, 0) gives 0 to 97. The extra bytes form an incomplete record at the end.
  void writeRecords(int n, uint32_t firstSequence, size_t extraBytes = 0) {
    std::string b;
    for (int i = 0; i < n; ++i) {
      GenericRecord r{};
      r.size = 104;
      TEVO_EVENT e{};
      e.valid = 1;
      e.size = 104;
      e.sequence = firstSequence + uint32_t(i);
      e.log.bytes[52] = 128;
      memcpy(r.data, &e, sizeof e);
      b.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    b.append(extraBytes, 'x');
    // The temporary stream truncates the file, and closes it at the end of the statement, so the
    // bytes are in place before the next fetch reads them.
    std::ofstream(eventFile(), std::ios::binary) << b;
  }
  // Adds to the first controller's log after the scan. Each entry needs all the keys tevoEvt sets;
  // a raw entry from tevoEvtPort has none of them and cannot be passed here.
  void queue(std::vector<json> events) {
    family().with([&](std::vector<simtevo::TevoController>& cs) {
      for (auto& e : events)
        cs[0].events.push_back(simtevo::tevo_event(e["path"], uint8_t(e["key"]), uint8_t(e["asc"]),
                                                   uint8_t(e["qualifier"]), uint8_t(e["status"])));
    });
  }
  // Returns the event text from sequence number "from" on, that number included. The call also
  // fetches and stores new events and sends their actions, so some tests call it for that alone
  // and ignore the text. The buffer is the caller's to delete.
  std::string text(unsigned long from) {
    char* t = nullptr;
    EXPECT_EQ(lib->getEvents(Addr(0), from, &t).getReturn(), 0);
    std::string s = t ? t : "";
    delete[] t;
    return s;
  }
  std::vector<std::string> actions() {
    return family().with([](std::vector<simtevo::TevoController>& cs) { return cs[0].actions; });
  }
  // Forgets what the scan or an earlier fetch caused, so that later checks count only what
  // follows.
  void clearActions() {
    family().with([](std::vector<simtevo::TevoController>& cs) { cs[0].actions.clear(); });
    family().clear_requests();
  }
  // Null until the first scan() and again after TearDown().
  std::unique_ptr<TevoLib> lib;
};

TEST_F(TevoEvents, FetchesNumberAndStoreEventsInTheAdapterEventFile) {
  scan(tevoEvtController({tevoEvt("20", 6, 19), tevoEvt("20", 6, 20), tevoEvt("02", 3, 38)}));
  EXPECT_EQ(access(eventFile().c_str(), F_OK), -1) << "nothing is stored before a fetch";
  std::vector<GenericRecord> records;
  ASSERT_EQ(adapter()->getEvents(0, records).getReturn(), 0);
  EXPECT_EQ(storedSequences(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(records.size(), 3u);

  // The next fetch numbers on from the file; a status above 128 is dropped
  // without a number, yet its action (a verify) is still sent.
  queue({tevoEvt("20", 6, 38), tevoEvt("20", 6, 82, 7, 0x81), tevoEvt("02", 3, 39)});
  // Without this, anything sent before the second fetch would be counted in the action check
  // below.
  clearActions();
  records.clear();
  ASSERT_EQ(adapter()->getEvents(3, records).getReturn(), 0);
  // The event with status 0x81 sits between the other two but uses up no number, so the last one
  // gets 4 and not 5.
  EXPECT_EQ(storedSequences(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  ASSERT_EQ(records.size(), 2u);
  // The start number 3 limits what is returned, not what is stored: the file holds five records,
  // the caller gets numbers 3 and 4.
  EXPECT_EQ(tevo::le32(records[0].data + 8), 3u);
  EXPECT_EQ(actions(), (std::vector<std::string>{"verify 0120"}));

  // Another process's adapter object numbers on from the same file.
  ShMem other(512, "-0-evt");
  // This second object shares nothing with the adapter but the file. Its five records have indexes
  // 0 to 4, so 5 is the first index past the end.
  EXPECT_EQ(other.getRecordCount(), 5);
  GenericRecord last;
  other.getLastRecord(&last);
  EXPECT_EQ(tevo::le32(last.data + 8), 4u);
  other.getRecord(&last, 5);
  EXPECT_EQ(last.size, 0u) << "an index past the end gives a zero record";
}

// Each case prepares n records numbered 0 to n - 1 and fetches one event, which therefore gets
// number n. With 150 records the file would reach 151; the oldest 52 go and 52 to 150 stay.
TEST_F(TevoEvents, TheEventFileKeepsItsNewest99Records) {
  struct Case {
    const char* name;
    int records;
    size_t trailing;
    size_t expectAfter;
    uint32_t lastSequence;
  } cases[] = {{"98 grow to 99", 98, 0, 99, 98},
               {"99 stay 99", 99, 0, 99, 99},
               {"150 are cut to 99", 150, 0, 99, 150},
               {"a partial record is dropped", 2, 5, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan(tevoEvtController(json::array({tevoEvt("20", 6, 20)})));
    // Must follow scan(), because the path lies in the sandbox of the running system. In the last
    // case the file is 2 * 520 + 5 = 1045 bytes; the 5 go and the new record makes it 1560.
    writeRecords(c.records, 0, c.trailing);
    std::vector<GenericRecord> records;
    ASSERT_EQ(adapter()->getEvents(0, records).getReturn(), 0);
    std::vector<uint32_t> seq = storedSequences();
    EXPECT_EQ(fileBytes().size(), 520 * c.expectAfter);
    ASSERT_EQ(seq.size(), c.expectAfter);
    EXPECT_EQ(seq.back(), c.lastSequence);
    TearDown();
  }
}

TEST_F(TevoEvents, ALinkPlantedAtTheEventFileIsNotFollowed) {
  scan(tevoEvtController(json::array({tevoEvt("20", 6, 20)})));
  std::string victim = sys->sandbox() + "/tmp/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), eventFile().c_str()), 0);
  std::vector<GenericRecord> records;
  // The result is left unchecked on purpose of the test's scope: what counts is the state of the
  // two files afterwards.
  adapter()->getEvents(0, records);
  std::ifstream in(victim);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep");
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(eventFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the event file, not written through";
  EXPECT_EQ(storedSequences(), (std::vector<uint32_t>{0}));
}

TEST_F(TevoEvents, TheEventTextDescribesEachStoredEvent) {
  // The text has 15 characters, one less than its field, and contains angle brackets so that the
  // escaping shows both in the attribute and in the description.
  json port = tevoEvtPort(0xD2, 3, 2, "500605b0000a<b>");
  scan(tevoEvtController(
      {tevoEvt("10", 6, 20, 7), tevoEvt("20", 6, 129, 1), port, tevoEvt("20", 6, 129, 1, 2), tevoEvt("02", 3, 38)}));
  // The five events get numbers 0 to 4 in log order. Numbers 1 and 3 differ only in status, 128
  // against 2: the first is described by name, the second by its raw sense key and code.
  std::string all = text(0);
  EXPECT_EQ(all.rfind("<EventLog><Event Sequence=\"0\" ", 0), 0u) << all;
  // Numbers in the attributes are hexadecimal without a prefix: code 20 appears as 14 and status
  // 128 as 80.
  EXPECT_NE(all.find("<Event Sequence=\"0\" Qual=\"7\" LDPath=\"10\" Status=\"80\" SenseKey=\"6\" "
                     "AdditionalSenseCode=\"14\" LBA=\" LBA 0x00000000\" "
                     "Description=\"SetInformationEvent,ScsiStatGenerated,ArrayEvent,VerifyCompleted\"></Event>"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Description=\"SetHardError,ScsiStatGenerated,ArrayEvent,BadBlockFailed LBA 0x00000000 "
                     "SenseData( 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 )\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Description=\"SetHardError,ScsiCheckCondition,SenseKey(0x06),ASC(0x81) SenseData( "),
            std::string::npos)
      << all;
  // The port event names its WWN, escaped, instead of a path.
  EXPECT_NE(all.find("<Event Sequence=\"2\" Qual=\"7\" WWN=\"500605b0000a&lt;b&gt;\" Status=\"80\""), std::string::npos)
      << all;
  EXPECT_NE(all.find("InitializeDevicePortFailedPort Number 3, Port State 2, WWN 500605b0000a&lt;b&gt;, \"></Event>"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.substr(all.size() - 11), "</EventLog>");

  std::string later = text(3);
  EXPECT_EQ(later.find("Sequence=\"0\""), std::string::npos);
  EXPECT_NE(later.find("<Event Sequence=\"3\" "), std::string::npos);
  EXPECT_NE(later.find("<Event Sequence=\"4\" "), std::string::npos);

  // A failed fetch answers the empty log after what the caller's text held.
  simtevo::TevoFault f;
  // 0x4D is the SCSI LOG SENSE command, which the fetch needs, so failing it fails the fetch.
  f.opcode = 0x4D;
  f.status = 2;
  f.sense_key = 5;
  family().add_fault(f);
  std::string held = "<Before/>";
  EXPECT_EQ(adapter()->getEvents(0, held).getReturn(), -5);
  EXPECT_EQ(held, "<Before/><EventLog/>");
}

TEST_F(TevoEvents, InvalidEntriesAndOverlongRepliesAreReadSafely) {
  std::vector<uint8_t> longPath = simtevo::tevo_event("", 6, 20);
  // The first two bytes hold the path length in bytes. 49 is one above the limit, while the 96 hex
  // digits below make exactly 48.
  tevo::put16(longPath.data(), 49);
  std::vector<uint8_t> fortyEight = simtevo::tevo_event(std::string(96, '1'), 6, 20);
  scan(tevoEvtController({{{"raw", simtevo::to_hex(longPath.data(), 88)}},
                          {{"raw", simtevo::to_hex(fortyEight.data(), 88)}},
                          tevoEvtPort(0xD3, 0x03, 0x02, "0123456789abcdef")}));
  std::string all = text(0);
  // Three entries were logged, yet numbering has no gap: the 48-byte path takes 0 and the port
  // event takes 1.
  EXPECT_EQ(storedSequences(), (std::vector<uint32_t>{0, 1})) << "a path count of 49 is dropped, 48 is kept";
  EXPECT_NE(all.find("WWN 0123456789abcdef, "), std::string::npos) << "a WWN of all 16 characters ends there";

  // A reply that claims more entries than it can hold is read as its 16.
  family().with([](std::vector<simtevo::TevoController>& cs) {
    // The reply now claims 400 entries while 20 are in the log. Code 82 asks for a verify, so
    // every entry that is read leaves one action, and the action count shows how many were read:
    // 16, neither 20 nor 400.
    cs[0].events_claim = 400;
    for (int i = 0; i < 20; ++i) cs[0].events.push_back(simtevo::tevo_event("20", 6, 82));
  });
  clearActions();
  text(0);
  EXPECT_EQ(storedSequences().size(), 2u + 16u);
  EXPECT_EQ(actions().size(), 16u);
}

TEST_F(TevoEvents, EventsAskingForActionGetTheirRequests) {
  std::vector<uint8_t> states(64, 0);
  // Builds a page with one 16-bit state per member, member m at byte 20 + 2 * m. The buffer is
  // shared between cases, so it is zeroed first. For {0, 3, 1, 1} the first state 1 is at byte 24,
  // member 2, hence "recreate 012002".
  auto pageWith = [&](std::vector<uint16_t> s) {
    std::fill(states.begin(), states.end(), 0);
    for (size_t m = 0; m < s.size(); ++m) tevo::put16(states.data() + 20 + 2 * m, s[m]);
    return simtevo::to_hex(states.data(), states.size());
  };
  // An empty memberStates adds no page at all, while four zeros add a page in which no member
  // qualifies. The last row pairs code 81 with key 2 to show that key and code must both match.
  struct Case {
    const char* name;
    int key, asc;
    std::vector<uint16_t> memberStates;
    std::vector<std::string> expected;
  } cases[] = {
      {"initialise", 6, 81, {}, {"block 0120", "initialize 0120"}},
      {"end of zeroing", 1, 26, {}, {"unblock 0120"}},
      {"dirty", 6, 32, {}, {"verify 0120"}},
      {"verify with autofix", 6, 85, {}, {"verify 0120"}},
      {"rebuild the first member in state 1", 6, 83, {0, 3, 1, 1}, {"recreate 012002"}},
      {"nothing to rebuild", 6, 83, {0, 0, 0, 0}, {}},
      {"background work aborted", 6, 84, {}, {}},
      {"another family", 2, 81, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json extra = json::object();
    if (!c.memberStates.empty())
      extra["pages"] = {{{"path", "0120"}, {"code", 0}, {"index", 0}, {"data", pageWith(c.memberStates)}}};
    scan(tevoEvtController(json::array(), false, extra));
    clearActions();
    // The event names its path as the adapter sees it, "20"; the actions go to "0120", with the
    // adapter's own part in front.
    queue({tevoEvt("20", c.key, c.asc)});
    text(0);
    EXPECT_EQ(actions(), c.expected);
    if (c.asc == 81 && c.key == 6)
      for (const auto& r : requests())
        if (!r.cdb.empty() && r.cdb[0] == 0xBF) {
          EXPECT_EQ(r.cdb[2], 0) << "method 1";
        }
    TearDown();
  }
}

TEST_F(TevoEvents, NoActionGoesToAPathThatDoesNotFitBesideTheAdapters) {
  scan(tevoEvtController());
  // 96 digits fill all 48 path bytes, so nothing can be put in front. Key 6 with code 81 would
  // otherwise block and initialize the drive, as the test above shows.
  std::vector<uint8_t> e = simtevo::tevo_event(std::string(96, '2'), 6, 81);
  family().raise_event(0, e);
  clearActions();
  StorEventCollection events;
  adapter()->getEvents(0, events);
  EXPECT_TRUE(actions().empty());
  // Only the action is left out; the event itself is still handed to the caller.
  ASSERT_EQ(events.NumEntries(), 1u);
  EXPECT_EQ(events[0].eventAddress.getAdapterID(), kEvtUnset) << "the event names no object";
}

TEST_F(TevoEvents, StoredEventsBecomeLibraryEventsInTheFsaVocabulary) {
  // The last five fields are expected values. The code follows from more than one input: qualifier
  // 3 with code 200 gives 32, but with code 20 the verify wins and gives 0x8000. An event without
  // a row still yields an entry, with code 0 and nothing else set.
  struct Case {
    const char* name;
    json event;
    bool spare;
    int32_t code;
    int32_t classCode;
    int32_t subType;
    uint32_t adapter, logicalDrive, device;
  } cases[] = {
      {"single, a hot spare present", tevoEvt("02", 2, 2), true, 0, kEvtUnset, 0, kEvtUnset, kEvtUnset, kEvtUnset},
      {"single, no hot spare", tevoEvt("02", 2, 2), false, 32, 8, 0, kEvtUnset, kEvtUnset, kEvtUnset},
      {"member of a mirror failed", tevoEvt("2000", 6, 200, 2), false, 32, 9, 0, 0, 0, kEvtUnset},
      {"disk failed outside a drive", tevoEvt("02", 6, 200, 3), false, 32, kEvtUnset, 0, kEvtUnset, kEvtUnset,
       kEvtUnset},
      {"verify over the disk fail", tevoEvt("20", 6, 20, 3), false, 0x8000, 7, 0, 0, 0, kEvtUnset},
      {"bad block", tevoEvt("02", 6, 129), false, 0x10000000, 2, 6, 0, kEvtUnset, 2},
      {"device added", tevoEvt("00010005", 3, 38), false, 0x10000000, 16, 0, 0, kEvtUnset, 5},
      {"device removed", tevoEvt("00010004", 3, 39), false, 8, kEvtUnset, 0, 0, kEvtUnset, 4},
      {"rebuild started", tevoEvt("20", 6, 16), false, 4096, 4, 0, 0, 0, kEvtUnset},
      {"rescan", tevoEvt("", 6, 40), false, 2048, kEvtUnset, 0, kEvtUnset, kEvtUnset, kEvtUnset},
      {"no row", tevoEvt("20", 6, 150), false, 0, kEvtUnset, 0, kEvtUnset, kEvtUnset, kEvtUnset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scan(tevoEvtController(json::array({c.event}), c.spare));
    StorEventCollection events;
    EXPECT_EQ(adapter()->getEvents(0, events).getReturn(), 0);
    ASSERT_EQ(events.NumEntries(), 1u);
    const StorEvent& e = events[0];
    EXPECT_EQ(e.eventCode, c.code);
    EXPECT_EQ(e.classCode, c.classCode);
    EXPECT_EQ(e.subTypeCode, c.subType);
    EXPECT_EQ(e.eventAddress.getAdapterID(), c.adapter);
    EXPECT_EQ(e.eventAddress.getLogicalDriveID(), c.logicalDrive);
    EXPECT_EQ(e.eventAddress.getDeviceID(), c.device);
    // The date is the time of the fetch in whole seconds, taken from the hwio clock.
    EXPECT_EQ(e.date, uint32_t(hwio::now_ms() / 1000));
    TearDown();
  }
}

TEST_F(TevoEvents, TheLibraryCountsTheEventsItHandedOutPerAdapter) {
  scan(tevoEvtController({tevoEvt("20", 6, 19), tevoEvt("20", 6, 20), tevoEvt("20", 6, 21)}));
  // The library's counter is process-wide while the file numbers on from
  // its own records: the file is made to continue where the counter stands.
  unsigned long before = TevoLib::nextEventSequence(0);
  // If the counter stands at 5, one record numbered 4 is written, so the next stored event gets 5.
  // At 0 the missing file already fits.
  if (before > 0) writeRecords(1, uint32_t(before - 1));
  StorEventCollection first;
  EXPECT_EQ(lib->getEvents(Addr(0), first).getReturn(), 0);
  // The record planted above is not among them, since its number lies below the counter.
  ASSERT_EQ(first.NumEntries(), 3u);
  queue({tevoEvt("02", 3, 38), tevoEvt("02", 3, 39)});
  StorEventCollection second;
  EXPECT_EQ(lib->getEvents(Addr(0), second).getReturn(), 0);
  EXPECT_EQ(second.NumEntries(), 2u);
  // Three events from the first call and two from the second.
  EXPECT_EQ(TevoLib::nextEventSequence(0), before + 5);
  StorEventCollection none;
  EXPECT_EQ(lib->getEvents(Addr(0, 0, 0, 0, 0), none).getReturn(), -2) << "not an adapter";
  EXPECT_EQ(lib->getEvents(Addr(7), none).getReturn(), -2);
}

TEST_F(TevoEvents, TheFirmwareReportsItsOwnTasksAndDisks) {
  scan(tevoEvtController());
  ASSERT_EQ(text(0), "<EventLog></EventLog>");
  // A verify the host starts, and its end once the task has run.
  ASSERT_EQ(lib->synchronizeLogicalDrive(Addr(0, kEvtUnset, 0, kEvtUnset, kEvtUnset), false).getReturn(), 0);
  // Nothing is queued by hand in this test; the simulated controller logs these events itself.
  std::string started = text(0);
  EXPECT_NE(started.find("VerifyStarted"), std::string::npos) << started;
  sys->clock().advance_ms(60000);
  // Starting at 1 leaves out the start event, number 0, so the match can only come from the newer
  // one.
  std::string ended = text(1);
  EXPECT_NE(ended.find("VerifyCompleted"), std::string::npos) << ended;
  // A disk pulled and one pushed in.
  family().detach_disk(0, "0104");
  simtevo::TevoUnit u;
  u.path = "0106";
  family().attach_disk(0, u);
  std::string disks = text(2);
  EXPECT_NE(disks.find("DeviceRemoved"), std::string::npos) << disks;
  EXPECT_NE(disks.find("DeviceAdded"), std::string::npos) << disks;
}

// A disk pulled or pushed in is named by the device id the host gave it at
// the scan (the configuration's reported id), not by the first device.
TEST_F(TevoEvents, DiskArrivalsAndRemovalsNameTheirDevice) {
  scan(tevoEvtController());
  StorEventCollection none;
  adapter()->getEvents(0, none);
  family().detach_disk(0, "0103");  // device 3 on port 2
  simtevo::TevoUnit u;
  u.path = "0106";
  // This is the id the arrival event has to carry, as checked below.
  u.true_id = 6;
  family().attach_disk(0, u);
  StorEventCollection events;
  EXPECT_EQ(adapter()->getEvents(0, events).getReturn(), 0);
  ASSERT_EQ(events.NumEntries(), 2u);
  // 8 and 0x10000000 are the codes of the "device removed" and "device added" rows in the
  // vocabulary test. The events keep the order in which the disks changed.
  EXPECT_EQ(events[0].eventCode, 8);
  EXPECT_EQ(events[0].eventAddress.getAdapterID(), 0u);
  EXPECT_EQ(events[0].eventAddress.getDeviceID(), 3u);
  EXPECT_EQ(events[1].eventCode, 0x10000000);
  EXPECT_EQ(events[1].eventAddress.getDeviceID(), 6u);
  std::string xml = text(0);
  // The disk was detached as "0103", but the event path gives port 2 and device 3.
  EXPECT_NE(xml.find("LDPath=\"0203\""), std::string::npos) << xml;
}

}  // namespace

namespace {

TEST_F(TevoEvents, FetchesRunTheHousekeepingAtMostOnceIn15Seconds) {
  // A SAF-TE enclosure: its lights pass reads the enclosure's buffers.
  json devices = {{{"port", 0}, {"id", 0}, {"capacity", 204800}}, {{"port", 0}, {"id", 2}, {"type", 3}}};
  json disks = {{{"path", "0102"},
                 {"type", 3},
                 {"serial", "12345678SAF-TE"},
                 {"safte",
                  {{"config", "0101030001" + std::string(118, '0')},
                   {"status", "0000000105000019000000"},
                   {"slots", "000000010000000100000000"}}}}};
  scan({{"controllers",
         {{{"driver", "TVRA"},
           {"host", 5},
           {"disks", disks},
           {"firmware", {{"adapter", {{"interface", 5}}}, {"devices", devices}}}}}}});
  auto lightsRequests = [&]() {
    // Counts READ BUFFER (0x3C) and WRITE BUFFER (0x3B) requests, then empties the request log, so
    // each call covers only the time since the previous one.
    size_t n = 0;
    for (const auto& r : requests())
      if (!r.cdb.empty() && (r.cdb[0] == 0x3C || r.cdb[0] == 0x3B)) ++n;
    family().clear_requests();
    return n;
  };
  family().clear_requests();
  text(0);
  EXPECT_GT(lightsRequests(), 0u);
  sys->clock().advance_ms(10000);
  text(0);
  EXPECT_EQ(lightsRequests(), 0u) << "10 s later no second pass";
  // Now 16 seconds after the first pass. Had the fetch at 10 seconds restarted the interval, only
  // 6 would have passed and the last check would fail.
  sys->clock().advance_ms(6000);
  text(0);
  EXPECT_GT(lightsRequests(), 0u);
}

}  // namespace

namespace {

// Timed scenario actions put events into the firmware's log, or pull a disk,
// once the simulated clock reaches them; a bad action refuses the scenario.
TEST_F(TevoEvents, ScenarioActionsLogEventsWhenTheirTimeComes) {
  json section = tevoEvtController();
  section["controllers"][0]["disks"] = {{{"path", "0104"}}};
  section["actions"] = {
      {{"at_ms", 5000}, {"do", "raise_event"}, {"path", "02"}, {"key", 6}, {"asc", 129}, {"qualifier", 1}},
      {{"at_ms", 8000}, {"do", "detach_disk"}, {"controller", 0}, {"path", "0104"}}};
  scan(section);
  EXPECT_EQ(text(0), "<EventLog></EventLog>");
  // The clock lands exactly on 5000, so an action is due when its time is reached, not only once
  // it is passed.
  sys->clock().advance_ms(5000);
  std::string bad = text(0);
  EXPECT_NE(bad.find("BadBlockFailed"), std::string::npos) << bad;
  // 5000 + 3000 reaches the second action at 8000. The text is then read from number 1, past the
  // bad block event.
  sys->clock().advance_ms(3000);
  std::string removed = text(1);
  EXPECT_NE(removed.find("DeviceRemoved"), std::string::npos) << removed;
  TearDown();

  // Each row is wrong in one way only: the scenario has just controller 0, "0x" is no hex path,
  // "asc" belongs to raise_event, and fail_disk does not exist.
  const struct {
    const char* name;
    json action;
  } refused[] = {
      {"no such controller", {{"at_ms", 0}, {"do", "raise_event"}, {"controller", 1}, {"path", "02"}}},
      {"a path that is not hex", {{"at_ms", 0}, {"do", "detach_disk"}, {"path", "0x"}}},
      {"a key of another action", {{"at_ms", 0}, {"do", "detach_disk"}, {"path", "0104"}, {"asc", 2}}},
      {"an unknown action", {{"at_ms", 0}, {"do", "fail_disk"}}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    json scenario = {{"families", {{"tevo", tevoEvtController()}}}};
    scenario["families"]["tevo"]["actions"] = json::array({r.action});
    // The refusal comes while the scenario is loaded, before any clock runs.
    EXPECT_THROW(sim::System::from_json(scenario), sim::ScenarioError);
  }
}

}  // namespace
