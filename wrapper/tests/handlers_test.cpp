// Every object kind answers through its handler: what the legacy plug-in
// reports, adjusted and completed by the wrapper (icons, help and text ids,
// numbers, names, locations, the remaining-time estimate), per kind as tables.
#include <map>

#include "SimulatedSystem.h"
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

// Runs a wrapper build over the scripted legacy plug-in and checks the properties the host gets
// back for each kind of object. Open starts a session and keeps one snapshot of the topology; Id
// picks objects from that snapshot, and Props reads one through the host into a map by property
// id. Most tests walk a table of expected values this way. The estimate tests also change the
// fixture behind the wrapper and step the simulated clock between two reads.
class Handlers : public testing::Test {
 protected:
  void SetUp() override { Open("piYQS9"); }
  void Open(const char* module) {
    // The old session has to be gone before the next is built: reset(new ...) alone would
    // construct the second while the first is still loaded.
    m_Session.reset();
    m_Session.reset(new CWrapperSession(module, "handlers.json"));
    // Whatever Start prints is captured and dropped, which keeps it out of the test's own output.
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, m_Session->Start());
    testing::internal::GetCapturedStdout();
    m_Objects = m_Session->Topology();
  }
  void TearDown() override { m_Session.reset(); }

  // Object by kind and its index among the objects of that kind.
  unsigned long long Id(int kind, int nth = 0) {
    // The kind is tested first, so nth counts down only on objects of that kind: nth 1 passes over
    // the first match and returns the second.
    for (const PI::CObject& o : m_Objects)
      if (o.m_Type == kind && nth-- == 0) return o.m_ID;
    // Records a failure but does not stop the test; the caller goes on with id 0.
    ADD_FAILURE() << "no object of kind " << kind;
    return 0;
  }
  std::map<int, PI::CProperty> Props(unsigned long long id, int expected = 0) {
    std::vector<PI::CProperty> list;
    EXPECT_EQ(expected, m_Session->Host().GetProperties(id, list));
    std::map<int, PI::CProperty> out;
    // emplace keeps the first property of an id, so a repeated one is not noticed here and count()
    // gives 0 or 1.
    for (const PI::CProperty& p : list) out.emplace(int(p.GetID()), p);
    return out;
  }
  static std::string Text(const PI::CProperty& p) {
    std::string t;
    p.GetValue(t);
    return t;
  }
  // Reads the unsigned form that MakeNumber stores; the cast turns a negative number back into
  // itself.
  static long long Number(const PI::CProperty& p) {
    unsigned long long v = 0;
    p.GetValue(v);
    return static_cast<long long>(v);
  }

  // Declared before the session, so it is destroyed after it and the simulated system outlasts the
  // wrapper that runs on it.
  CSimulatedSystem m_System;
  std::unique_ptr<CWrapperSession> m_Session;
  std::vector<PI::CObject> m_Objects;
};

}  // namespace

TEST_F(Handlers, Adapters) {
  struct Row {
    int nth, kind, icon, confirmationType, confirmationId, ownId, hostNumber;
    const char* location;
  } rows[] = {
      {0, 19004, 24099, 1, 1, 30041, 0, "PCI:Bus=2&Device=3&Function=0"},      // SCSI: 30041 kept
      {1, 19007, 24098, 2, 22067, 30042, 1, "PCI:Bus=7&Device=1&Function=0"},  // other: renamed
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.nth);
    // Each row has a kind of its own, so the first object of the kind is the right one; nth only
    // labels the trace.
    const unsigned long long id = Id(r.kind);
    auto props = Props(id);
    EXPECT_EQ(r.icon, props.at(30017).GetIconID());
    EXPECT_EQ(23077, props.at(30017).GetHelpID());
    EXPECT_EQ(r.confirmationType, int(props.at(30033).GetConfirmationType()));
    EXPECT_EQ(r.confirmationId, props.at(30033).GetConfirmationID());
    ASSERT_EQ(1u, props.count(r.ownId));
    // A renamed property must replace the old one: where 30042 is expected, 30041 must be gone.
    EXPECT_EQ(r.ownId == 30042 ? 0u : 1u, props.count(30041));
    if (r.ownId == 30042) {
      EXPECT_EQ(35007, props.at(30042).GetNameID());
    }
    EXPECT_EQ(r.hostNumber, Number(props.at(30120)));
    EXPECT_EQ(35004, props.at(30120).GetNameID());
    EXPECT_EQ(23009, props.at(30120).GetHelpID());
    EXPECT_EQ(r.location, Text(props.at(30137)));
    EXPECT_EQ(0, props.at(30137).GetSupportedClient());
    // 30042 alone is asked of the legacy side as 30041.
    PI::CProperty one(PI::_PROPERTY_ID(30042), false);
    EXPECT_EQ(0, m_Session->Host().GetProperty(id, one));
    // The answer carries the adapter's own id, so on the SCSI row a request for 30042 comes back
    // as 30041.
    EXPECT_EQ(r.ownId, int(one.GetID()));
  }
  // A later command 2 adds to the host's numbers; the first match counts.
  EXPECT_EQ(0, m_Session->Host().SetAdapterIDs({PI::CAdapterID(7, 1, 0, 1, 9)}));
  // The entry just sent carries a 9 for this adapter, yet the 1 from the start still stands.
  EXPECT_EQ(1, Number(Props(Id(19007)).at(30120)));
}

TEST_F(Handlers, Ports) {
  struct Row {
    int kind, nth, numberId, number;
    const char* name;
    const char* location;
  } rows[] = {
      {19005, 0, 30121, 0, "SCSI Channel (0)", "PCI:Bus=2&Device=3&Function=0&Port=0"},
      {19008, 0, 30122, 1, "", "PCI:Bus=2&Device=3&Function=0&Port=1"},  // a type the scan does not know
      {19008, 1, 30122, 0, "SATA Port (0)", "PCI:Bus=7&Device=1&Function=0&Port=0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.location);
    auto props = Props(Id(r.kind, r.nth));
    EXPECT_EQ(r.number, Number(props.at(r.numberId)));
    EXPECT_EQ(5, props.at(r.numberId).GetSupportedClient());
    // A port has exactly one of the two number ids, chosen by its kind.
    EXPECT_EQ(0u, props.count(r.numberId == 30121 ? 30122 : 30121));
    // at() throws on a missing id, so even the row with an empty name needs a 30007 in the list.
    EXPECT_EQ(r.name, Text(props.at(30007)));
    EXPECT_EQ(23091, props.at(30007).GetHelpID());
    EXPECT_EQ(r.location, Text(props.at(30137)));
  }
}

TEST_F(Handlers, PhysicalDrivesIconsByStateAndUse) {
  struct Row {
    int kind, nth, icon, numberId, help;
    const char* why;
  } rows[] = {
      {19015, 0, 24050, 30123, 23115, "online, member of logical drive 0"},
      {19015, 1, 24016, 30123, 23115, "online, no member, flagged"},
      {19015, 2, 24022, 30123, 23115, "state 40097, flagged"},
      {19015, 3, 24015, 30123, 23115, "state 40181, no member"},
      {19019, 0, 24034, 30123, 23144, "enclosure device, state 40150"},
      {19015, 4, 24015, 30125, 23099, "online on adapter 1, which has no logical drive"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    auto props = Props(Id(r.kind, r.nth));
    EXPECT_EQ(r.icon, props.at(30017).GetIconID());
    // The id can differ within one kind: drives 0 to 3 of 19015 use 30123, and drive 4, on adapter
    // 1, uses 30125.
    ASSERT_EQ(1u, props.count(r.numberId));
    EXPECT_EQ(r.help, props.at(r.numberId).GetHelpID());
  }
  // A tape's icon is left as the legacy side set it.
  auto tape = Props(Id(19017));
  // A default property supplies the expected icon, so this holds only if nobody set one.
  EXPECT_EQ(PI::CProperty().GetIconID(), tape.at(30017).GetIconID());
  EXPECT_EQ(4, Number(tape.at(30123)));
  EXPECT_EQ("PCI:Bus=2&Device=3&Function=0&Channel=0&TargetID=4", Text(tape.at(30137)));
}

TEST_F(Handlers, LogicalDriveEstimateAndIcons) {
  const unsigned long long ld0 = Id(19014, 0), ld1 = Id(19014, 1);
  // This full read also takes the first progress sample, from which the later estimate is
  // measured.
  auto first = Props(ld0);
  EXPECT_EQ(24040, first.at(30017).GetIconID());  // 40095 with the flag
  EXPECT_EQ(0, Number(first.at(30126)));
  EXPECT_EQ(35002, first.at(30126).GetNameID());
  EXPECT_EQ(23129, first.at(30126).GetHelpID());
  EXPECT_EQ("PCI:Bus=2&Device=3&Function=0&ID=0", Text(first.at(30137)));
  // Running, one progress sample: estimated, but nothing to tell yet.
  EXPECT_EQ(-1, first.at(30239).GetSupportedClient());
  EXPECT_EQ(23135, first.at(30239).GetHelpID());
  EXPECT_EQ(21016, int(first.at(30239).GetUnits()));
  EXPECT_EQ("", Text(first.at(30239)));
  EXPECT_EQ(1, first.at(30007).GetLowerSize());
  EXPECT_EQ(15, first.at(30007).GetUpperSize());

  // Ten per cent a minute from 50 per cent: five minutes left.
  {
    FAKELEGACY::CFakeLegacy* fake = NewestFake();
    ASSERT_NE(nullptr, fake);
    // The worker may poll the same fake on its own thread, so the edit is made under the fake's
    // lock; the block ends before the next host read.
    std::lock_guard<std::recursive_mutex> lock(fake->SlotLock());
    fake->Fixture().m_LogicalDrives[{0, 0}].m_Advanced[8004][0].CreateRange(50, 0, 100);
  }
  // The stepped clock stands still otherwise, so this is the whole time between the two samples.
  m_System.Clock().advance_ms(60000);
  EXPECT_EQ("00:05:00", Text(Props(ld0).at(30239)));
  // 30239 alone uses the activity and progress of the last full read.
  EXPECT_EQ("00:05:00", m_Session->Text(ld0, 30239));

  auto idle = Props(ld1);
  EXPECT_EQ(24037, idle.at(30017).GetIconID());  // 40094, no flag
  // An idle drive still lists 30239, but with client 0 where a running one has -1.
  EXPECT_EQ(0, idle.at(30239).GetSupportedClient());
  EXPECT_EQ("", Text(idle.at(30239)));
}

TEST_F(Handlers, PhysicalDriveEstimate) {
  const unsigned long long rebuilding = Id(19015, 3);
  auto props = Props(rebuilding);
  EXPECT_EQ(23109, props.at(30239).GetHelpID());
  EXPECT_EQ(-1, props.at(30239).GetSupportedClient());
  {
    FAKELEGACY::CFakeLegacy* fake = NewestFake();
    std::lock_guard<std::recursive_mutex> lock(fake->SlotLock());
    fake->Fixture().m_PhysicalDrives[std::make_tuple(0, 0, 3)].m_Advanced[7004][0].CreateRange(30, 0, 100);
  }
  m_System.Clock().advance_ms(120000);
  // At 30 per cent 70 are left; 14 minutes means 5 a minute, so the 120000 ms brought 10 and the
  // first sample was 20.
  EXPECT_EQ("00:14:00", Text(Props(rebuilding).at(30239)));
}

TEST_F(Handlers, BatteryEnclosurePartsAndNames) {
  struct Row {
    int kind, nth, icon;
    const char* name;  // 30007 added by the wrapper ("" when none)
    const char* location;
  } rows[] = {
      {19026, 0, 24003, "", "PCI:Bus=2&Device=3&Function=0&Battery"},
      {19027, 0, 24018, "Fan (0)", "PCI:Bus=2&Device=3&Function=0&Channel=0&TargetID=6&Fan=0"},
      {19027, 1, 24019, "Fan (1)", "PCI:Bus=2&Device=3&Function=0&Channel=0&TargetID=6&Fan=1"},
      {19029, 0, 24048, "Temp. Sensor (0)", "PCI:Bus=2&Device=3&Function=0&Channel=0&TargetID=6&Sensor=0"},
      {19028, 0, 24028, "Power (1)", "PCI:Bus=2&Device=3&Function=0&Channel=0&TargetID=6&PowerSupply=1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.location);
    // nth follows topology order, not the part's own number: the first 19028 is "Power (1)".
    const unsigned long long id = Id(r.kind, r.nth);
    auto props = Props(id);
    EXPECT_EQ(r.icon, props.at(30017).GetIconID());
    EXPECT_EQ(r.location, Text(props.at(30137)));
    if (*r.name) {
      EXPECT_EQ(r.name, Text(props.at(30007)));
      // Asked for alone as well, since the name is added on a separate condition for id 1 and for
      // 30007.
      EXPECT_EQ(r.name, m_Session->Text(id, 30007));
    }
    EXPECT_EQ(r.location, m_Session->Text(id, 30137));
  }
  // A battery has nothing to set.
  PI::CProperty any(PI::_PROPERTY_ID(30017), true);
  // The property is built as settable, so the refusal comes from the battery and not from the
  // property.
  EXPECT_EQ(20004, m_Session->Host().SetProperty(Id(19026), any));
  EXPECT_EQ(20004, m_Session->Host().SetProperties(Id(19026), {any}));
  // The port's SAS enclosure has its location.
  EXPECT_EQ("PCI:Bus=7&Device=1&Function=0&Port=0&Enclosure", m_Session->Text(Id(19019, 1), 30137));
}

TEST_F(Handlers, NameBoundsOnlyOutsideTheVormBuild) {
  // Replaces the piYQS9 session of SetUp and its snapshot, so Id below finds this build's objects.
  Open("piDWYVormLib");
  auto props = Props(Id(19014));
  // Bounds equal to a default property's mean none were set; piYQS9 gives 1 and 15 for the same
  // kind.
  EXPECT_EQ(PI::CProperty().GetLowerSize(), props.at(30007).GetLowerSize());
  EXPECT_EQ(PI::CProperty().GetUpperSize(), props.at(30007).GetUpperSize());
}
