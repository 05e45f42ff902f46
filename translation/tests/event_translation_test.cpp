// Event translation against the scripted legacy plug-in: polling, fetching,
// id mapping, pinning to registered objects or their adapter, the texts,
// and events of unregistered or unnumbered adapters held back for one retry.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bound_fake.h"

using namespace FAKELEGACY;
using QUORPLUGIN::CEventInfo;

namespace {

// The three adapters cover a readable name in property 1001, no such property, and a 1001 that is
// a number instead of text. No events are listed; each test queues its own.
const char* kFixture = R"({
  "adapters": [
    {"adapter": 0, "properties": [{"id": 1001, "type": "string", "value": "Fake Adapter"}]},
    {"adapter": 1, "properties": [{"id": 1073, "type": "string", "value": "no name here"}]},
    {"adapter": 2, "properties": [{"id": 1001, "type": "long", "value": 7}]}
  ]
})";

// Location words left at -1 mean that the event does not name that part. Severity 2 is expected to
// come out as host severity 3.
CEventInfo Event(int legacyId, int adapter, int channel = -1, int device = -1, int logicalDrive = -1) {
  CEventInfo e;
  e.EventID = legacyId;
  e.Severity = 2;
  e.Time = 1234567;
  e.AdapterID = adapter;
  e.ChannelID = channel;
  e.DeviceID = device;
  e.LogicalDriveID = logicalDrive;
  return e;
}

// Each test starts with the plug-in bound and its call log empty, so the log positions used below
// count from the first call of the test itself.
class EventTranslation : public BoundFakeTest {
 protected:
  void SetUp() override { Load(kFixture); }
  // The queue is chosen by the argument and not by the event's own AdapterID, so a caller has to
  // state the adapter in both places.
  void Queue(int adapter, const CEventInfo& e) { m_Fake.Fixture().m_EventQueues[adapter].m_Events.push_back(e); }
  // Registers an object at a location the way the wrapper does.
  void Register(unsigned long long id, int adapter, int port = -1, int target = -1, int logicalDrive = -1,
                int fan = -1) {
    // Parts left at -1 are not part of the location: with only an adapter given, the id stands for
    // the adapter itself.
    ASSERT_EQ(0, m_Api.RegisterID(id, -1, -1, adapter, port, target, logicalDrive, fan, -1, -1, -1, -1));
  }
};

TEST_F(EventTranslation, NothingPolledNothingFetched) {
  // Starts with one element, to show that the list is emptied even when there is nothing to fetch.
  std::vector<PI::CEvent> events(1);
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ((std::vector<int>{SLOT_AdapterPoll}), Slots());
  EXPECT_TRUE(SameAddress(Address(0), Call(0).m_Id));

  // A counter of 0 wins even with events queued.
  Queue(0, Event(10300, 0));
  // Overrides the count that the poll reports, while the event stays in the queue. The fetch
  // depends on the poll's answer alone.
  m_Fake.Fixture().m_EventQueues[0].m_PollCount = 0;
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_AdapterGetEvents));
}

TEST_F(EventTranslation, PollFailureIsMappedAndNothingFetched) {
  Queue(0, Event(10300, 0));
  m_Fake.Fixture().m_ForcedResults[SLOT_AdapterPoll] = QUORPLUGIN::PE_REBOOT_REQUIRED;
  std::vector<PI::CEvent> events;
  EXPECT_EQ(20043, m_Api.GetResolvedAdapterEvents(0, events));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(0, m_Fake.CallCount(SLOT_AdapterGetEvents));
}

// The three events cover the ways to an id: an adapter-level event gets its adapter's 100, one at
// channel 1, device 2 gets that drive's 101, and one at the unregistered 4:9 falls back to 100.
TEST_F(EventTranslation, IdsSeverityTimeAndPinning) {
  Register(100, 0);
  Register(101, 0, 1, 2);
  Queue(0, Event(12345, 0));        // no row: host event 1
  Queue(0, Event(10300, 0, 1, 2));  // its own object
  Queue(0, Event(19998, 0, 4, 9));  // unregistered drive: its adapter
  std::vector<PI::CEvent> events;
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  // The host-10022 event reads its adapter's name.
  EXPECT_EQ((std::vector<int>{SLOT_AdapterPoll, SLOT_AdapterGetEvents, SLOT_AdapterGetProperties}), Slots());
  EXPECT_TRUE(SameAddress(Address(0), Call(1).m_Id));
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(1, events[0].GetEventID());
  EXPECT_EQ(100u, events[0].GetID());
  EXPECT_EQ(3, events[0].GetSeverity());  // legacy 2 -> host 3
  EXPECT_EQ(1234567u, events[0].GetTime());
  EXPECT_EQ(10022, events[1].GetEventID());
  EXPECT_EQ(101u, events[1].GetID());
  EXPECT_EQ(10001, events[2].GetEventID());
  EXPECT_EQ(100u, events[2].GetID());
  EXPECT_EQ("", events[2].GetText(0));  // 10001 carries no adapter name
  EXPECT_FALSE(m_Api.HasUnresolvedEvents());
}

// Logical drive 3 is not registered, so the event takes the id of its adapter, while the drive
// number is still given in the second text.
TEST_F(EventTranslation, LogicalDriveEventPinnedToItsAdapterWithTexts) {
  Register(100, 0);
  Queue(0, Event(10647, 0, -1, -1, 3));  // host 10055
  std::vector<PI::CEvent> events;
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  ASSERT_EQ(1u, events.size());
  const PI::CEvent& e = events[0];
  EXPECT_EQ(10055, e.GetEventID());
  EXPECT_EQ(100u, e.GetID());
  EXPECT_EQ("Fake Adapter", e.GetText(0));
  EXPECT_EQ("Fake Adapter", e.GetSource());
  EXPECT_EQ("(3)", e.GetText(1));
  EXPECT_EQ("", e.GetText(2));
  // The adapter's name is read with an address of the adapter alone.
  ASSERT_EQ(3u, m_Fake.Calls().size());
  EXPECT_EQ(SLOT_AdapterGetProperties, Call(2).m_Slot);
  EXPECT_TRUE(SameAddress(Address(0), Call(2).m_Id));
}

// With nothing registered, an event that names a device or logical drive is delivered with id 0,
// while one that names only its adapter is kept for a retry.
TEST_F(EventTranslation, UnregisteredObjectsGoOutWithIdZeroOrAreHeldBack) {
  Queue(0, Event(10300, 0, 1, 2));       // device: goes out with 0
  Queue(0, Event(10647, 0, -1, -1, 3));  // logical drive: goes out with 0
  Queue(0, Event(10100, 0));             // adapter level: held back
  std::vector<PI::CEvent> events;
  // The result is that of the last event handled. In the next test the held event comes first and
  // the call returns 0, so only HasUnresolvedEvents tells reliably whether something was kept.
  EXPECT_EQ(20000, m_Api.GetResolvedAdapterEvents(0, events));  // the last one was held back
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(0u, events[0].GetID());
  EXPECT_EQ(0u, events[1].GetID());
  EXPECT_TRUE(m_Api.HasUnresolvedEvents());

  // After the wrapper's scan registered the adapter, the retry pins it.
  Register(100, 0);
  // The retry replaces the two events of the earlier call with the one that was held.
  EXPECT_EQ(0, m_Api.GetUnresolvedAdapterEvents(events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10003, events[0].GetEventID());
  EXPECT_EQ(100u, events[0].GetID());
  EXPECT_EQ("Fake Adapter", events[0].GetText(0));
  EXPECT_FALSE(m_Api.HasUnresolvedEvents());

  // Nothing held back: the list is left alone.
  EXPECT_EQ(0, m_Api.GetUnresolvedAdapterEvents(events));
  EXPECT_EQ(1u, events.size());
}

TEST_F(EventTranslation, RetriedOnceThenDeliveredAnyway) {
  Queue(0, Event(10100, 0));
  Queue(0, Event(10300, 0, 1, 2));  // not last: the call returns 0
  std::vector<PI::CEvent> events;
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  EXPECT_EQ(1u, events.size());
  ASSERT_TRUE(m_Api.HasUnresolvedEvents());
  // The adapter is still unregistered, so the retry reports 20000, yet it delivers the event with
  // id 0 and does not hold it a second time.
  EXPECT_EQ(20000, m_Api.GetUnresolvedAdapterEvents(events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10003, events[0].GetEventID());  // only the id could be filled
  EXPECT_EQ(0u, events[0].GetID());
  EXPECT_FALSE(m_Api.HasUnresolvedEvents());

  Queue(0, Event(10100, 0));
  m_Api.GetResolvedAdapterEvents(0, events);
  // Drops the held event without delivering it.
  m_Api.ResetUnresolvedEvents();
  EXPECT_FALSE(m_Api.HasUnresolvedEvents());
}

// Once the host numbers adapters, one it has not numbered (it arrived after
// the host's start) is named by the plug-in with its index, which may be
// another's number: its events wait until a later call numbers it.
TEST_F(EventTranslation, EventsOfAnAdapterTheHostHasNotNumberedWaitForItsNumber) {
  Register(100, 0);
  Register(200, 1);
  // The host's list gives number 0 to index 1 and leaves out index 0. Both adapters are
  // registered, so the missing number alone holds back the events of adapter 0. Its index 0 equals
  // the number of the other adapter, which is the mix-up to be avoided.
  std::vector<PI::CAdapterID> host = {PI::CAdapterID(2, 1, 0, 1, 0)};
  m_Api.SetAdapterIDs(host);
  Queue(0, Event(10100, 0));
  Queue(1, Event(10100, 1));
  std::vector<PI::CEvent> events;
  // Waiting for a number counts as success, unlike an unregistered adapter, which gives 20000.
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(m_Api.HasUnresolvedEvents());
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(1, events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(200u, events[0].GetID());

  // Only the new adapter is in this list: index 0 gets number 1, and that is enough to let its
  // event go.
  std::vector<PI::CAdapterID> arrived = {PI::CAdapterID(2, 0, 0, 0, 1)};
  m_Api.SetAdapterIDs(arrived);
  EXPECT_EQ(0, m_Api.GetUnresolvedAdapterEvents(events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(10003, events[0].GetEventID());
  EXPECT_EQ(100u, events[0].GetID());
  EXPECT_FALSE(m_Api.HasUnresolvedEvents());
  // Numbered now: its next events go out at once.
  Queue(0, Event(10100, 0));
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(0, events));
  EXPECT_EQ(1u, events.size());
}

TEST_F(EventTranslation, AdapterNameMissingOrUnreadable) {
  Register(200, 1);
  Register(300, 2);
  Queue(1, Event(10647, 1, -1, -1, 3));  // no name property: no texts, delivered
  Queue(2, Event(10647, 2, -1, -1, 3));  // a name that is not a text: the same
  std::vector<PI::CEvent> events;
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(1, events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(200u, events[0].GetID());
  EXPECT_EQ("", events[0].GetText(0));
  // Without a name the other texts are left out too: the "(3)" for the logical drive does not
  // appear.
  EXPECT_EQ("", events[0].GetText(1));
  EXPECT_EQ(0, m_Api.GetResolvedAdapterEvents(2, events));
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("", events[0].GetText(0));

  // The properties cannot be read: held back with the mapped code.
  Queue(1, Event(10647, 1, -1, -1, 3));
  // Only the property slot fails, so the event is still polled and fetched. An adapter without a
  // name has its events delivered; one whose properties cannot be read has them held, even though
  // it is registered.
  FailSlot(SLOT_AdapterGetProperties, QUORPLUGIN::PE_ADAPTER_BUSY);
  EXPECT_EQ(20029, m_Api.GetResolvedAdapterEvents(1, events));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(m_Api.HasUnresolvedEvents());
}

TEST_F(EventTranslation, TextsByEventKind) {
  Register(100, 0);
  // Port 5 has an object of its own, so the 10311 event, which names channel 5 and no device, gets
  // id 105. The other rows fall back to the adapter's 100.
  Register(105, 0, 5);
  // Each row gives a legacy event, then the host id, object and texts expected for it.
  // LocationForm changes how a place is written: 10002 at channel 1, device 3 reads "1:3" with
  // form 2 and just "1" with form 3. In the 10605 row a word of -1 is printed as an unsigned
  // 32-bit number, hence 4294967295.
  struct Case {
    int legacyId;
    int channel, device, logicalDrive, index, form;
    const char* text;
    int hostId;
    unsigned long long object;
    const char* first;
    const char* second;
    const char* third;
  } cases[] = {
      {10403, 0, 6, -1, 2, 2, "", 10049, 100, "Fake Adapter", "(2)", "(0:6)"},
      {10404, 1, 7, -1, 4, 2, "", 10050, 100, "Fake Adapter", "(4)", "(1:7)"},
      {10405, 0, 6, -1, 1, 2, "", 10051, 100, "Fake Adapter", "(1)", "(0:6)"},
      {10002, 1, 3, -1, -1, 3, "disk gone", 10017, 100, "Fake Adapter", "1", "disk gone"},
      {10002, 1, 3, -1, -1, 2, "disk gone", 10017, 100, "Fake Adapter", "1:3", "disk gone"},
      {10311, 5, -1, -1, -1, 2, "", 10039, 105, "Fake Adapter", "(5)", ""},
      {10400, 1, 3, -1, -1, 2, "", 10046, 100, "Fake Adapter", "(1:3)", ""},
      {10325, 1, 3, -1, 9, 2, "", 10031, 100, "Fake Adapter", "1:3", "9"},
      {10605, 1, 3, -1, -1, 3, "", 10083, 100, "Fake Adapter", "(4294967295)", "1"},
      {10622, -1, -1, 4, -1, 2, "rebuild done", 10514, 100, "Fake Adapter", "(4)", "rebuild done"},
      {19998, 1, 3, -1, -1, 2, "", 10001, 100, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legacyId);
    CEventInfo e = Event(c.legacyId, 0, c.channel, c.device, c.logicalDrive);
    e.ObjectIndex = c.index;
    e.LocationForm = c.form;
    snprintf(e.Text, sizeof(e.Text), "%s", c.text);
    PI::CEvent out;
    // A single record is translated directly, without polling or fetching.
    EXPECT_EQ(0, m_Api.GetCEvent(out, e));
    EXPECT_EQ(c.hostId, out.GetEventID());
    EXPECT_EQ(c.object, out.GetID());
    EXPECT_EQ(c.first, out.GetText(0));
    // The source equals the first text in every row, the empty one of 10001 included.
    EXPECT_EQ(c.first, out.GetSource());
    EXPECT_EQ(c.second, out.GetText(1));
    EXPECT_EQ(c.third, out.GetText(2));
  }
}

// The same event gets the adapter's id 100 in the table above. Here a fan is registered at channel
// 0, device 6 with number 2, and the event's ObjectIndex of 2 selects it.
TEST_F(EventTranslation, FanEventPinnedToItsFan) {
  Register(100, 0);
  Register(150, 0, 0, 6, -1, 2);
  CEventInfo e = Event(10403, 0, 0, 6);
  e.ObjectIndex = 2;
  PI::CEvent out;
  EXPECT_EQ(0, m_Api.GetCEvent(out, e));
  EXPECT_EQ(150u, out.GetID());
}

TEST_F(EventTranslation, HostToLegacy) {
  Register(101, 0, 1, 2);
  PI::CEvent e;
  e.SetID(101);
  e.SetEventID(10022);
  e.SetSeverity(3);
  e.SetTime(99);
  CEventInfo out;
  // The host event's texts are not carried back, so what the record held before must survive.
  strcpy(out.Text, "kept");
  EXPECT_EQ(0, m_Api.GetCEventInfo(e, out));
  EXPECT_EQ(10300, out.EventID);
  EXPECT_EQ(2, out.Severity);
  EXPECT_EQ(99u, out.Time);
  EXPECT_EQ(0, out.AdapterID);
  EXPECT_EQ(1, out.ChannelID);
  EXPECT_EQ(2, out.DeviceID);
  // The record's default is -1; the call sets 0 although no LUN was registered.
  EXPECT_EQ(0, out.LUN);
  EXPECT_EQ(-1, out.LogicalDriveID);
  EXPECT_STREQ("kept", out.Text);

  // Numbers without a row do not fail the call: the event id becomes 19999 and the severity -1,
  // which differs from the record's default of 0.
  e.SetEventID(7);    // no row
  e.SetSeverity(42);  // no row
  EXPECT_EQ(0, m_Api.GetCEventInfo(e, out));
  EXPECT_EQ(19999, out.EventID);
  EXPECT_EQ(-1, out.Severity);

  // The object is looked up before anything is written, so a failure leaves the record at its
  // defaults.
  e.SetID(555);  // not registered: untouched
  CEventInfo untouched;
  EXPECT_EQ(20000, m_Api.GetCEventInfo(e, untouched));
  EXPECT_EQ(19999, untouched.EventID);
  EXPECT_EQ(-1, untouched.AdapterID);
}

TEST_F(EventTranslation, ListFormsAppendEveryRecord) {
  Register(100, 0);
  VCWrap::TVector<CEventInfo> in;
  in.push_back(Event(10300, 0, 1, 2));
  in.push_back(Event(10100, 5));  // unregistered adapter
  // The three old elements must go: the result holds exactly one event per input record, including
  // the one whose adapter is not registered.
  std::vector<PI::CEvent> out(3);
  EXPECT_EQ(20000, m_Api.GetCEvent(out, in));
  EXPECT_EQ(2u, out.size());
  VCWrap::TVector<CEventInfo> none;
  EXPECT_EQ(0, m_Api.GetCEvent(out, none));
  EXPECT_TRUE(out.empty());

  std::vector<PI::CEvent> hosts(2);
  hosts[0].SetID(100);
  hosts[1].SetID(999);
  VCWrap::TVector<CEventInfo> back;
  // The other direction follows the same rule: the unknown id 999 makes the result 20000 but still
  // gets a record, so positions in both lists match.
  EXPECT_EQ(20000, m_Api.GetCEventInfo(hosts, back));
  EXPECT_EQ(2u, back.size());
  EXPECT_EQ(0, back[0].AdapterID);
}

// Here a device of -1 becomes 64 one bits, whereas the drive queries widen a target of -1 to
// 0xFFFFFFFF. The two conversions must not be merged.
TEST(EventAddress, DeviceWordIsSignExtended) {
  API_TRANSLATION_LAYER::APIFunction api;
  QUORPLUGIN::CIdentificationInfo id;
  // A marker in a word the call must leave alone; it is expected unchanged below.
  id.Reserved[8] = 9;
  CEventInfo e = Event(10300, 3, 1, -1, 4);
  api.GetCIdentificationInfo(id, e);
  EXPECT_EQ(-1, id.OperationID);
  EXPECT_EQ(-1, id.PropertyID);
  EXPECT_EQ(3, id.AdapterID);
  EXPECT_EQ(1, id.ChannelID);
  EXPECT_EQ(~0ull, id.DeviceID);
  EXPECT_EQ(4, id.LogicalDriveID);
  EXPECT_EQ(9, id.Reserved[8]);
  // Reusing the record shows that the whole 64-bit word is rewritten: no upper bits of the earlier
  // -1 may remain.
  e.DeviceID = 5;
  api.GetCIdentificationInfo(id, e);
  EXPECT_EQ(5ull, id.DeviceID);
}

}  // namespace
