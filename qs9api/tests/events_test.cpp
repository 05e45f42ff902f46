// Driver events through the real library: entries queued in the simulated
// driver's log come out of raGetEvents as rasEvent records with their type,
// level, ids and exact texts; batches of at most 20; raw events and the text
// function; replaceable message texts.
#include <cstring>

#include "qs9sim_fixture.h"

namespace qs9test {
namespace {

constexpr int kKept = 77;  // what the caller preset in aID and dID

// Rows fill the fields by position, so their order must stay. A type of -1 marks a code that has
// no event type. In aid and did, -1 is a value the library writes, while kKept means it left the
// field alone: array_create expects 77 in both, offline_error expects -1 for the array and 5 for
// the disk.
struct EventCase {
  const char* name;
  uint32_t code;
  std::vector<uint32_t> params;
  uint32_t level;
  int type;
  raeEventLevel elevel;
  int aid, did;
  const char* desc;
};

// Joins the simulator fixture with one table row, so each row runs as a test of its own with a
// fresh fixture and a queue that holds just its entry.
class EventTable : public Qs9Sim, public ::testing::WithParamInterface<EventCase> {};

// Disk texts of the standard adapter: model, blank, "(", blank, channel from 1, ", )".
TEST_P(EventTable, DriverEntryBecomesRecord) {
  const EventCase& c = GetParam();
  BootInit(standard_section());
  model().queue_event(c.code, c.params, c.level);
  rasEvent ev[20];
  // The preset is a value that no row expects the library to write, so an id left untouched can be
  // told from one set to 0 or -1.
  for (auto& e : ev) {
    e.aID = kKept;
    e.dID = kKept;
  }
  int n = -1;
  // A failed call or a wrong count stops the test here, before records that may never have been
  // filled are compared.
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ev[0].eType, c.type);
  EXPECT_EQ(ev[0].eLevel, c.elevel);
  EXPECT_EQ(ev[0].aID, c.aid);
  EXPECT_EQ(ev[0].dID, c.did);
  EXPECT_STREQ(ev[0].desc, c.desc);
  EXPECT_EQ(ev[1].aID, kKept);  // nothing written past the count
}

// Ids in the records count from 0, but most texts count arrays from 1: parameter 0 in
// rebuild_abort gives aID 0 and "array 1". The create, delete, migration and initialize texts
// print the number as it came. Disk 3 reads "SIMDISK D40 ( 2, )": fourth letter, and two disks to
// a channel give 3 / 2 + 1 = 2.
std::vector<EventCase> Events() {
  const int K = kKept;
  // Where a parameter sits depends on the code: the disk is first in 0x80000103, second after the
  // LBA in 0x80000004, and second after the array in 0x80000104. Level 2 gives reError and levels
  // 0 and 1 give reInformational, except that an unknown code stays informational even at level 2.
  // Some parameters are packed or scaled: 1 | 1u << 16 is array 1 with flag 1, and 12500 prints as
  // 12.500000.
  return {
      {"rebuild_abort",
       0x80000202,
       {0, 3, 40},
       2,
       15,
       reError,
       0,
       3,
       "Rebuild aborted on array 1, disk SIMDISK D40 ( 2, ), at 40 percent complete"},
      {"rebuild_paused",
       0x80000215,
       {2, 3, 55},
       0,
       -1,
       reInformational,
       2,
       3,
       "Rebuild paused on array 3, disk SIMDISK D40 ( 2, ), at 55 percent complete"},
      {"array_create", 0x80000213, {1}, 0, 27, reInformational, K, K, "Create Array arrid = 1"},
      {"array_delete", 0x80000214, {2}, 0, 28, reInformational, K, K, "Delete Array arrid = 2"},
      {"migration_done",
       0x80000401,
       {1 | 1u << 16, 100},
       0,
       32,
       reInformational,
       K,
       K,
       "Migration event on Ary 1, Flags=1, Percentage =100"},
      {"migration_aborted",
       0x80000401,
       {1, 40},
       0,
       17,
       reInformational,
       K,
       K,
       "Migration event on Ary 1, Flags=0, Percentage =40"},
      {"unknown_code", 0x80000600, {1, 2, 3}, 2, -1, reInformational, K, K, "Unknown Error, Code = 0x80000600"},
      {"unknown_hex", 0x1234ABCD, {}, 0, -1, reInformational, K, K, "Unknown Error, Code = 0x1234abcd"},
      {"offline_error", 0x80000103, {5}, 2, 1, reError, -1, 5, "Disk Offline : SIMDISK F40 ( 3, )"},
      {"offline_level1", 0x80000103, {5}, 1, 1, reInformational, -1, 5, "Disk Offline : SIMDISK F40 ( 3, )"},
      {"ecc", 0x80000004, {0x1234, 0}, 2, 0, reError, -1, 0, "ECC Error : Disk SIMDISK A40 ( 1, ) at LBA 0x1234"},
      {"set_down", 0x80000100, {2}, 2, 1, reError, -1, 2, "Disk Set Down : SIMDISK C40 ( 2, )"},
      {"plug_in", 0x80000101, {7}, 0, 2, reInformational, -1, 7, "Disk Plugged in : SIMDISK H40 ( 4, )"},
      {"reserved_sector",
       0x80000102,
       {500, 1},
       2,
       14,
       reError,
       -1,
       1,
       "Reserved Sector Error : Disk SIMDISK B40 ( 1, ) at LBA 500"},
      {"bad_sector",
       0x80000104,
       {1, 4, 0xABC},
       2,
       3,
       reError,
       1,
       4,
       "Array 2 has bad sector on Disk SIMDISK E40 ( 3, ) at LBA 0xabc"},
      {"retry",
       0x80000105,
       {0x10, 6},
       1,
       7,
       reInformational,
       -1,
       6,
       "Retry Disk Access : Disk SIMDISK G40 ( 4, ) LBA 0x10"},
      {"retry_other",
       0x80000204,
       {0x20, 6},
       1,
       7,
       reInformational,
       -1,
       6,
       "Retry Disk Access : Disk SIMDISK G40 ( 4, ) LBA 0x20"},
      {"rebuild_done",
       0x80000200,
       {0, 3, 100},
       0,
       10,
       reInformational,
       0,
       3,
       "Array 1, Rebuild Completed on Disk SIMDISK D40 ( 2, )"},
      {"sync_done", 0x80000201, {1, 100}, 0, 11, reInformational, 1, -1, "Array 2, Synchronize Completed"},
      {"sync_abort",
       0x80000203,
       {1, 30},
       2,
       16,
       reError,
       1,
       -1,
       "Synchronization aborted on array 2, at 30 percent complete"},
      {"array_down", 0x80000205, {2}, 2, 9, reError, 2, -1, "Array 3, Status Offline"},
      {"array_critical", 0x80000206, {0}, 2, 8, reError, 0, -1, "Array 1, Status Critical"},
      {"media_error",
       0x80000207,
       {1, 4, 1000, 2, 0x25, 0x51},
       2,
       13,
       reError,
       1,
       4,
       "Array 2, Disk SIMDISK E40 ( 3, ) Disk Media Error at LBA 1000 cmd=0x25 status=0x51"},
      {"sync_compare",
       0x80000208,
       {0x100, 0x200, 1},
       2,
       18,
       reError,
       1,
       -1,
       "Synchronization Comparison Error on Array 2 at LBA 0x100"},
      {"smart", 0x80000209, {6}, 2, 19, reError, -1, 6, "S.M.A.R.T Failure on Disk SIMDISK G40 ( 4, )"},
      {"ecc_fix_fail", 0x8000020A, {}, 2, -1, reError, K, K, "ECC Error Fix Failed - Uncorrectable Error"},
      {"swap_down", 0x8000020B, {1, 0}, 1, 20, reInformational, K, K, "Power Down Swap Box in Channel 2, "},
      {"swap_up", 0x8000020C, {0, 0}, 0, 21, reInformational, K, K, "Power up Swap Box in Channel 1, "},
      {"bad_swap",
       0x8000020D,
       {3, 0},
       2,
       22,
       reError,
       K,
       K,
       "Driver unable to detect drive after swap, Channel 4, . Please Check the Drive Carrier and/or Drive and "
       "Re-try Swap"},
      {"over_temp", 0x8000020E, {0, 0, 101}, 2, 23, reError, K, K, "Channel 1, . F:123.400000,C:50.500000"},
      {"fan_stop", 0x8000020F, {1, 0, 0}, 2, 24, reError, K, K, "Channel 2, .0.000000"},
      {"v12", 0x80000210, {2, 0, 12500}, 2, 25, reError, K, K, "Channel 3, .12.500000"},
      {"v5", 0x80000211, {3, 0, 4750}, 2, 26, reError, K, K, "Channel 4, .4.750000"},
      {"sync_paused",
       0x80000216,
       {1, 70},
       0,
       -1,
       reInformational,
       1,
       -1,
       "Synchronization paused on array 2, at 70 percent complete"},
      {"addr_mark", 0x80000301, {0x10, 2}, 2, -1, reError, -1, 2, "Addr mark not found"},
      {"track0", 0x80000302, {0x10, 2}, 2, -1, reError, -1, 2, "Track o not found"},
      {"abort_cmd", 0x80000303, {0x10, 2}, 2, -1, reError, -1, 2, "About command"},
      {"id_not_found", 0x80000304, {0x10, 2}, 2, -1, reError, -1, 2, "Id not found"},
      {"crc", 0x80000305, {0x10, 2}, 2, -1, reError, -1, 2, "Crc Error!"},
      {"migration_start",
       0x80000400,
       {1 | 1u << 16, 2, 4},
       0,
       31,
       reInformational,
       K,
       K,
       "Migration Start on Ary 1, Continue=1, Old RAID mode =2, New RAID Mode = 4"},
      {"init", 0x80000500, {0, 1, 100}, 0, 33, reInformational, K, K, "Initialize event on Ary 0, Flags=1, LBA=100"},
      {"rebuild_start",
       0x40000001,
       {0, 3},
       0,
       4,
       reInformational,
       0,
       3,
       "Disk Rebuild Started : Array 1, Disk SIMDISK D40 ( 2, )"},
      {"rebuild_resumed",
       0x40000002,
       {0, 3},
       0,
       -1,
       reInformational,
       0,
       3,
       "Rebuild resumed on array 1, disk SIMDISK D40 ( 2, )"},
      {"sync_start", 0x50000001, {1}, 0, 5, reInformational, 1, -1, "Disk Synchronize Started : Array 2"},
      {"sync_resumed", 0x50000002, {1}, 0, -1, reInformational, 1, -1, "Synchronization resumed on array 2"},
      {"empty_text", 0x80000002, {1, 2}, 2, -1, reError, K, K, ""},
      // A disk id outside the sixteen disk blocks has an empty disk text.
      {"disk_out_of_range", 0x80000103, {99}, 2, 1, reError, -1, 99, "Disk Offline : "},
  };
}

// The row's name becomes the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, EventTable, ::testing::ValuesIn(Events()),
                         [](const auto& i) { return std::string(i.param.name); });

// An empty queue is answered with -1 and a count of 0 by the record call and the raw call alike,
// so a caller can't take -1 for a failure without looking further.
TEST_F(Qs9Sim, EmptyQueueGivesMinusOneAndNoEvents) {
  BootInit(standard_section());
  rasEvent ev[20];
  // A preset other than 0 proves that the call itself writes the zero.
  int n = 7;
  EXPECT_EQ(api.raGetEvents(ev, &n), -1);
  EXPECT_EQ(n, 0);
  rasLogEvent raw[20];
  ULONG m = 7;
  EXPECT_EQ(api.raHasNewEvents(raw, &m), -1);
  EXPECT_EQ(m, 0u);
  EXPECT_TRUE(Requests(0x4013).empty());  // nothing fetched when the count is 0
}

// Without a buffer both calls must refuse before they fetch, because an entry handed out by the
// driver would have nowhere to go and would be lost.
TEST_F(Qs9Sim, NoRecordBufferTakesNothingFromTheDriver) {
  BootInit(standard_section());
  model().queue_event(0x80000213, {0}, 0);
  int n = 3;
  EXPECT_EQ(api.raGetEvents(nullptr, &n), reSGenericError);
  EXPECT_EQ(n, 0);
  ULONG m = 3;
  EXPECT_EQ(api.raHasNewEvents(nullptr, &m), reSGenericError);
  // Checked after both refusals, so neither call has taken the entry; the valid call below then
  // receives it.
  EXPECT_EQ(model().queued_events(), 1u);
  rasEvent ev[20];
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_EQ(n, 1);
}

TEST_F(Qs9Sim, TwentyFivePendingComeAsTwentyThenFive) {
  BootInit(standard_section());
  // The parameter cycles through 0 to 3, which makes the order visible: entry 19 carries 19 % 4 =
  // 3, entry 20 opens the second batch with 0, and entry 24 closes it with 0.
  for (uint32_t i = 0; i < 25; ++i) model().queue_event(0x80000213, {i % 4}, 0);
  rasEvent ev[20];
  int n = 0;
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_EQ(n, 20);
  EXPECT_STREQ(ev[19].desc, "Create Array arrid = 3");
  // Looks at the requests the driver saw for the first batch: one fetch of fixed size that asks
  // for 20 although 25 are waiting.
  auto fetch = Requests(0x4013);
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0].request.size(), 888u);
  EXPECT_EQ(Word(fetch[0].request, 4), 20u);  // never more than the reply holds
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(ev[0].desc, "Create Array arrid = 0");
  EXPECT_STREQ(ev[4].desc, "Create Array arrid = 0");
  // The third call finds the queue drained and answers as for a queue that was empty from the
  // start.
  EXPECT_EQ(api.raGetEvents(ev, &n), -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(model().queued_events(), 0u);
}

TEST_F(Qs9Sim, LongTextsAreCutAtTheRecordsEnd) {
  json s = standard_section();
  // Forty characters, which together with the 14 of "Array 4, Disk " make up the 54 compared
  // below.
  s["adapters"][0]["disks"][1]["model"] = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN";
  BootInit(s);
  // The largest values give the longest numbers: ten decimal digits for the LBA and eight hex
  // digits each for cmd and status. The full text would be 129 characters, two more than the 127
  // that fit before the terminating null.
  model().queue_event(0x80000207, {3, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 2);
  // A second entry shows that the cut text doesn't spill into the record after it.
  model().queue_event(0x80000201, {0}, 0);
  rasEvent ev[20];
  // Filling the records with a non-zero byte makes a missing terminator show, since strlen would
  // then run past 127.
  std::memset(ev, 0x5A, sizeof ev);
  int n = 0;
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::strlen(ev[0].desc), 127u);
  EXPECT_EQ(std::string(ev[0].desc).substr(0, 54), "Array 4, Disk ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN");
  EXPECT_STREQ(ev[1].desc, "Array 1, Synchronize Completed");
  EXPECT_EQ(ev[1].eType, reEventSyncCompleted);
}

// Here the driver model produces the entries itself, as a result of an array command, instead of
// having them queued by the test.
TEST_F(Qs9Sim, EventsOfARealCheckCarryItsArray) {
  BootInit(standard_section());
  ASSERT_EQ(api.raArraySynchronize(1, raeStart), reSOK);
  // Simulated time has to pass for the check to finish; both its start and its completion are then
  // waiting in one batch.
  sys->clock().advance_ms(20000);
  rasEvent ev[20];
  int n = 0;
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ev[0].eType, reEventSyncStart);
  EXPECT_STREQ(ev[0].desc, "Disk Synchronize Started : Array 2");
  EXPECT_EQ(ev[1].eType, reEventSyncCompleted);
  EXPECT_EQ(ev[1].aID, 1);
  EXPECT_STREQ(ev[1].desc, "Array 2, Synchronize Completed");
}

TEST_F(Qs9Sim, ScenarioEventsAreQueuedAtStart) {
  json s = standard_section();
  // The scenario gives codes as strings and parameters as arrays. Array 1 in the parameters is
  // "Array 2" in the text.
  s["events"] = json::array({{{"code", "0x80000206"}, {"params", {1}}, {"level", 2}}});
  // Due at 1000 ms, so the first read must return the critical event alone; the offline event
  // appears only after the clock has been advanced.
  s["actions"] = json::array({{{"at_ms", 1000}, {"do", "event"}, {"code", "0x80000205"}, {"params", {1}}}});
  BootInit(s);
  rasEvent ev[20];
  int n = 0;
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(ev[0].desc, "Array 2, Status Critical");
  sys->clock().advance_ms(1000);
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(ev[0].desc, "Array 2, Status Offline");
}

TEST_F(Qs9Sim, RawEventsAndTheirTexts) {
  BootInit(standard_section());
  // Three kinds of entry for the text function: one with array and disk, one that fills fewer
  // outputs, and one whose code is unknown.
  model().queue_event(0x80000202, {0, 3, 40}, 2);
  model().queue_event(0x80000214, {2}, 1);
  model().queue_event(0x80000777, {}, 0);
  rasLogEvent raw[20];
  ULONG n = 0;
  ASSERT_EQ(api.raHasNewEvents(raw, &n), reSOK);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(raw[0].id, 0x80000202u);
  EXPECT_EQ(raw[0].ParamList[2], 40u);
  EXPECT_EQ(raw[1].WarningLevel, 1u);

  // Every output starts with a recognisable value, so the checks can tell an output that was
  // written from one that was left alone.
  struct Out {
    UINT level = 999, code = 999, aid = 999, did = 999;
    DWORD number = 999;
    char str[128] = "x", ts[8] = "x", id[32] = "untouched";
  };
  Out o;
  ASSERT_EQ(api.raGetErrorString(&raw[0], &o.level, o.str, o.ts, &o.code, &o.aid, &o.did, o.id, &o.number), reSOK);
  EXPECT_EQ(o.level, 0u);  // driver level 2
  // The code and number given here are not the record's eType: the same driver code 0x80000202 has
  // type 15 in the table above, but code 16 and number 19 here.
  EXPECT_EQ(o.code, 16u);
  EXPECT_EQ(o.number, 19u);
  EXPECT_EQ(o.aid, 0u);
  EXPECT_EQ(o.did, 3u);
  EXPECT_STREQ(o.id, "Rebuild Aborted");
  EXPECT_STREQ(o.ts, "");
  EXPECT_STREQ(o.str, "Rebuild aborted on array 1, disk SIMDISK D40 ( 2, ), at 40 percent complete");

  Out d;
  ASSERT_EQ(api.raGetErrorString(&raw[1], &d.level, d.str, d.ts, &d.code, &d.aid, &d.did, d.id, &d.number), reSOK);
  // Driver level 1 becomes 64, and so does level 0 of the unknown entry below, while level 2
  // became 0.
  EXPECT_EQ(d.level, 64u);
  EXPECT_EQ(d.code, 1u);
  EXPECT_EQ(d.number, 999u);  // no event number for a deletion
  // The text names array 2, yet the array output keeps its preset, just as aID does in the record.
  EXPECT_EQ(d.aid, 999u);
  EXPECT_STREQ(d.id, "Delete Array");

  Out u;
  ASSERT_EQ(api.raGetErrorString(&raw[2], &u.level, u.str, u.ts, &u.code, &u.aid, &u.did, u.id, &u.number), reSOK);
  EXPECT_EQ(u.level, 64u);
  EXPECT_EQ(u.code, 1u);
  EXPECT_STREQ(u.id, "untouched");
  EXPECT_STREQ(u.str, "Unknown Error, Code = 0x80000777");

  // Null outputs and a null event are tolerated.
  EXPECT_EQ(api.raGetErrorString(&raw[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            reSOK);
  EXPECT_EQ(api.raGetErrorString(nullptr, &u.level, u.str, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            reSOK);
  // The buffer still held the unknown-code text, so an empty string proves that a null event
  // clears it.
  EXPECT_STREQ(u.str, "");
}

TEST_F(Qs9Sim, MessageTextsAreExportedAndReadAtEveryUse) {
  BootInit(standard_section());
  struct Named {
    const char* name;
    const char* text;
  };
  // Texts are compared character for character, with their spelling, trailing blanks and
  // conversion specifiers as the library exports them.
  const Named some[] = {{"IDS_E_UNKNOWN", "Unknown Error, Code = 0x%x"},
                        {"IDS_E_REBUILDABORTED", "Rebuild aborted on array %d, disk %s, at %d percent complete"},
                        {"IDS_E_TRACK_0_NOT_FOUND", "Track o not found"},
                        {"IDS_CONTROLERNAME", "Harnwick %i"},
                        {"IDS_ERR_VERSION", "This version of HwCheck utility require driver version %i.%i "},
                        {"IDS_STRIPE_MIRROR", "STRIPING + MIRRORING"},
                        {"IDS_WORKING", "Wroking"},
                        {"IDS_ERROR", "Error"}};
  for (const Named& n : some) {
    // The result is the address of the library's own pointer, so a caller can both read the text
    // and put another in its place.
    const char** p = api.text(n.name);
    ASSERT_NE(p, nullptr) << n.name;
    EXPECT_STREQ(*p, n.text) << n.name;
  }
  const char** down = api.text("IDS_E_ARRAYDOWN");
  ASSERT_NE(down, nullptr);
  // Kept so that the library's own text can be put back at the end, after the pointer has been set
  // to other strings and to null.
  const char* saved = *down;
  rasEvent ev[20];
  int n = 0;
  // Another wording with the same arguments is used.
  *down = "Array number %d went offline";
  // Queued anew before each read, because a successful read takes the entry out of the queue.
  model().queue_event(0x80000205, {0}, 2);
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_STREQ(ev[0].desc, "Array number 1 went offline");
  // A text that would read other arguments falls back to the library's own.
  *down = "Array %s went offline %n";
  // The replacement asks for a string where the array number is passed, and %n would write through
  // an argument, so it must not reach the formatter.
  model().queue_event(0x80000205, {0}, 2);
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_STREQ(ev[0].desc, "Array 1, Status Offline");
  *down = nullptr;
  model().queue_event(0x80000205, {0}, 2);
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_STREQ(ev[0].desc, "Array 1, Status Offline");
  *down = saved;
}

TEST_F(Qs9Sim, EventRepliesThatFailLoseNothingQueued) {
  BootInit(standard_section());
  model().queue_event(0x80000213, {0}, 0);
  sim::IoctlFault f;
  f.code = 0x4013;
  f.kind = sim::IoctlFault::Kind::Fail;
  // The fault strikes one request only, which is why the second raGetEvents succeeds without any
  // clearing in between.
  sys->inject_ioctl_fault(f);
  rasEvent ev[20];
  int n = 9;
  EXPECT_EQ(api.raGetEvents(ev, &n), -1);
  EXPECT_EQ(n, 0);
  // The fetch failed before the driver handed anything out: the event is still there.
  ASSERT_EQ(api.raGetEvents(ev, &n), reSOK);
  EXPECT_EQ(n, 1);
  // A count reply with the wrong return word counts as no events.
  model().queue_event(0x80000213, {0}, 0);
  // The same fault object is turned from the fetch to the count request, and its first four reply
  // bytes are corrupted instead of the request failing.
  f.code = 0x4012;
  f.kind = sim::IoctlFault::Kind::Corrupt;
  f.offset = 0;
  f.length = 4;
  sys->inject_ioctl_fault(f);
  EXPECT_EQ(api.raGetEvents(ev, &n), -1);
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace qs9test
