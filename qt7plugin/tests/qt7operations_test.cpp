// Adapter settings and operations and logical-drive properties and
// operations of libpiYQT7 against the simulated controller: each setting's
// driver request, file entry and event, refused settings, creation with its
// refusals (their trace texts), the RAID level description, deletions, the
// rename, checks and rebuilds with their refusals, the configuration record,
// and one session that creates a mirror, checks it to its end and deletes it.
#include <tlx/module.h>
#include <tlx/trace.h>

#include <map>
#include <mutex>

#include "qt7host_fixture.h"

using namespace qt7host;

namespace {

// Trace lines of the plug-in, captured while the object lives.
class TraceCapture {
 public:
  TraceCapture() {
    TLX::Misc::CModuleInfo::SetFlags("piYQT7", 0xFFFFu);
    TLX::Internals::SetTraceSink(&TraceCapture::Sink, this);
  }
  ~TraceCapture() {
    TLX::Internals::SetTraceSink(nullptr, nullptr);
    TLX::Misc::CModuleInfo::SetFlags("piYQT7", 0);
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> g(m_Lock);
    for (const std::string& l : m_Lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void Sink(const TLX::Internals::CTraceRecord& r, void* self) {
    auto* c = static_cast<TraceCapture*>(self);
    std::lock_guard<std::mutex> g(c->m_Lock);
    c->m_Lines.push_back(r.m_Text ? r.m_Text : "");
  }
  std::mutex m_Lock;
  std::vector<std::string> m_Lines;
};

class Qt7Operations : public Qt7Host {
 protected:
  // The default controller with a second free disk (channel 1, slave: disk 3).
  static json Section() {
    json s = DefaultSection();
    s["controllers"][0]["disks"].push_back({{"channel", 1},
                                            {"position", 1},
                                            {"model", "VZSIM AT160S"},
                                            {"serial", "VT7S0009"},
                                            {"firmware", "2.01"},
                                            {"sectors", 312581808},
                                            {"udma", 6}});
    return s;
  }
  void StartWith(const json& section = Section(), const json& files = json::object(),
                 const json& faults = json::array()) {
    ASSERT_TRUE(Boot(section, files, faults));
    ASSERT_EQ(0, m_Host.Start());
    m_Sim.Clock().drive_from_this_thread();
    ListensForSignals();
  }
  unsigned long long Adapter() { return OfKind(19007).at(0).m_ID; }
  unsigned long long Named(const std::string& name) {
    for (const PI::CObject& o : Topology()) {
      PI::CProperty p(PI::_PROPERTY_ID(30007), false);
      std::string text;
      if (m_Host.GetProperty(o.m_ID, p) == 0 && p.GetValue(text) == 0 && text == name) return o.m_ID;
    }
    return 0;
  }
  unsigned long long Disk(int id) {
    for (const PI::CObject& o : OfKind(19015)) {
      unsigned long long value = 0;
      PI::CProperty p(PI::_PROPERTY_ID(30125), false);
      if (m_Host.GetProperty(o.m_ID, p) == 0 && p.GetValue(value) == 0 && int(value) == id) return o.m_ID;
    }
    return 0;
  }
  // The events the worker's next wake-ups bring; the clock moves a period
  // at a time while none came.
  std::vector<PI::CEvent> Events(int periods = 3) {
    std::vector<PI::CEvent> all;
    for (int i = 0; i < periods; ++i) {
      m_Host.WaitForWakeup(200);
      // The default controller's offline disk and critical array report
      // themselves at start through the signal path, at a moment of real
      // time the test does not control; they are not what the tests wait for.
      for (const PI::CEvent& e : m_Host.TakeEvents())
        if (e.m_EventID != 10022 && e.m_EventID != 10078) all.push_back(e);
      if (!all.empty()) break;
      Period();
    }
    return all;
  }
  void Period() {
    m_Sim.Clock().advance_ms(2000);
    WorkerWaits();
    m_Host.WaitForWakeup(200);
  }
  static PI::COperation Create(int level, int stripe, const std::vector<std::vector<unsigned long long>>& containers,
                               const char* name) {
    PI::CLogicalDrive ld;
    ld.SetLevel(level);
    ld.SetStripeSize(stripe);
    if (name) {
      PI::CProperty p(PI::_PROPERTY_ID(30007), true);
      p.SetValue(name);
      ld.AddProperty(p);
    }
    for (const auto& c : containers) {
      PI::CContainer container;
      for (unsigned long long id : c) container.AddDrive(PI::CDrive(id, 0, 0));
      ld.AddContainer(container);
    }
    PI::COperation op(PI::_OPERATION_ID(50000));
    op.AddLogicalDrive(ld);
    return op;
  }
};

}  // namespace

TEST_F(Qt7Operations, AdapterPropertiesInTheirOrder) {
  StartWith();
  std::vector<PI::CProperty> list;
  ASSERT_EQ(0, m_Host.GetProperties(Adapter(), list));
  std::vector<int> ids;
  for (const PI::CProperty& p : list) ids.push_back(p.m_ID);
  // The parity array is critical: a status reason; the controller reports its rate.
  EXPECT_EQ((std::vector<int>{30007, 30003, 30063, 30056, 30158, 30120, 30009, 30128, 30037, 30038, 30039, 30137,
                              30010, 30011, 30018, 30075, 30076, 30272, 30273, 30276, 30277, 30042, 30127, 30103,
                              30025, 30026, 30109, 30024, 30245, 30023, 30086, 30078, 30017, 30165}),
            ids);
  EXPECT_EQ("6/4", Text(Adapter(), 30276));
  EXPECT_EQ("2/4", Text(Adapter(), 30277));
  EXPECT_EQ("1.20.3", Text(Adapter(), 30018));
}

TEST_F(Qt7Operations, SettingsReachDriverFileRecordsAndEvents) {
  // Two adapters: a setting is one value for the whole system.
  json section = Section();
  section["controllers"].push_back(section["controllers"][0]);
  section["controllers"][1]["arrays"] = json::array();
  StartWith(section);
  const std::vector<PI::CObject> adapters = OfKind(19007);
  ASSERT_EQ(2u, adapters.size());
  struct Setting {
    int id;
    int value;
    const char* entry;
    int event;
  };
  const Setting settings[] = {
      {30024, 40001, "Beeper=Disabled", 10096},       {30025, 40000, "AutoCheck=Enabled", 10097},
      {30026, 2, "CheckInterval=4", 10099},           {30026, 2000, "CheckInterval=1016", 10099},
      {30086, 40001, "GigaBoundary=Disabled", 10161}, {30109, 40000, "Hotspare=Enabled", 10162},
      {30023, 40001, "Smart=Disabled", 10130},        {30103, 40, "MaintenanceLength=31", 10164}};
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.entry);
    PI::CProperty p(PI::_PROPERTY_ID(s.id), true);
    if (s.id == 30026 || s.id == 30103)
      p.SetValue(s.value, 0, 5000, 1u);  // bounds the request carries are not the table's
    else
      p.SetValue(s.value, {40000, 40001});
    ASSERT_EQ(0, m_Host.SetProperty(adapters[1].m_ID, p));
    const std::string ini = IniText();
    for (const char* section : {"[Adapter.0]", "[Adapter.1]"}) {
      const size_t at = ini.find(section);
      ASSERT_NE(std::string::npos, at) << ini;
      EXPECT_NE(std::string::npos, ini.find(s.entry, at)) << ini;
    }
    // One event per adapter (the driver's own events of the first cycles aside).
    std::vector<PI::CEvent> events;
    for (int i = 0; i < 5 && events.size() < 2; ++i)
      for (const PI::CEvent& e : Events())
        if (e.m_EventID == s.event) events.push_back(e);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(adapters[0].m_ID, events[0].m_ObjectID);
    EXPECT_EQ(adapters[1].m_ID, events[1].m_ObjectID);
  }
  EXPECT_EQ(40000, Choice(adapters[0].m_ID, 30109));
  EXPECT_EQ(40001, Choice(adapters[0].m_ID, 30023));
}

TEST_F(Qt7Operations, ARefusedSettingChangesNothing) {
  // The disks' write cache is refused by the driver.
  StartWith(
      Section(), json::object(),
      json::array(
          {{{"node", "/dev/hw3xx"}, {"code", "0x4202"}, {"kind", "fail"}, {"errno", "EIO"}, {"persistent", true}}}));
  const int before = Choice(Adapter(), 30078);
  PI::CProperty p(PI::_PROPERTY_ID(30078), true);
  p.SetValue(40001, {40000, 40001});
  EXPECT_EQ(20003, m_Host.SetProperty(Adapter(), p));
  EXPECT_EQ(before, Choice(Adapter(), 30078));
  EXPECT_EQ(std::string::npos, IniText().find("WriteCacheDisk=Disabled")) << IniText();
  // No write-cache event (the driver's own events of the first cycles aside).
  for (int i = 0; i < 3; ++i) {
    for (const PI::CEvent& e : Events(1)) {
      EXPECT_NE(10118, e.m_EventID);
      EXPECT_NE(10119, e.m_EventID);
    }
  }
  PI::CProperty other(PI::_PROPERTY_ID(30007), true);
  other.SetValue("x");
  EXPECT_EQ(20004, m_Host.SetProperty(Adapter(), other));
}

TEST_F(Qt7Operations, CreationRefusalsAndTheirTexts) {
  StartWith();
  TraceCapture trace;
  const unsigned long long d3 = Disk(3), d7 = Disk(7), d0 = Disk(0);
  ASSERT_NE(0u, d3);
  ASSERT_NE(0u, d7);
  struct Refusal {
    PI::COperation op;
    int rc;
    const char* text;
  };
  const std::vector<Refusal> refusals = {
      {Create(40009, 40052, {{d3, d7, d0}}, "M"), 20006, "excactly 2 drives have to be specified"},
      {Create(40007, 40052, {{d3}, {d7}}, "S"), 20006, "wrong number of containers specified"},
      {Create(40007, 40052, {}, "S"), 20006, "to create at least 1 container necessary"},
      {Create(40018, 40052, {{d3, d7}}, "R"), 20006, "excactly 4 drives have to be specified"},
      {Create(40013, 40052, {{d3, d7}}, "X"), 20006, "unsupported RAID level"},
      {Create(40009, 40052, {{d3, d3}}, "M"), 20006, "disk ID (3) must be unique"},
      {Create(40009, 40052, {{d3, d0}}, "M"), 20006, "disk ID (0) is not free"},
      {Create(40009, 40052, {{d3, d7}}, "Boot"), 20006, "name (Boot) must be unique"},
      {Create(40009, 40052, {{d3, d7}}, nullptr), 20006, nullptr},
      {Create(40009, 40052, {{d3, 0x0114000000000999ull}}, "M"), 20008, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text ? r.text : "other");
    PI::COperation op = r.op;
    EXPECT_EQ(r.rc, m_Host.ExecuteOperation(Adapter(), op));
    if (r.text) {
      EXPECT_TRUE(trace.Has(r.text));
    }
  }
  EXPECT_EQ(2, int(OfKind(19014).size()));
}

TEST_F(Qt7Operations, RaidLevelsByChannelCount) {
  StartWith();
  PI::COperation op(PI::_OPERATION_ID(50003));
  ASSERT_EQ(0, m_Host.ExecuteOperation(Adapter(), op));
  std::vector<int> levels;
  for (const PI::CLevel& l : op.m_Levels) levels.push_back(l.m_Level);
  EXPECT_EQ((std::vector<int>{40007, 40009, 40018, 40021, 40022}), levels);
  EXPECT_EQ(4, op.m_Levels[0].m_MaxDrives);
  EXPECT_EQ(40053, op.m_Levels[0].m_DefaultStripeSize);
  ASSERT_EQ(1, op.m_Levels[1].GetPropertyCount());
  EXPECT_EQ(63, op.m_Levels[1].GetProperty(0).GetUpperSize());
}

TEST_F(Qt7Operations, AdapterOperationListAndDeletionRefusals) {
  StartWith();
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, m_Host.GetOperations(Adapter(), ops));
  std::vector<int> ids;
  for (const PI::COperation& o : ops) ids.push_back(o.m_ID);
  EXPECT_EQ((std::vector<int>{50007, 50000, 50052, 50051, 50003}), ids);
  // A running check makes the adapter's arrays busy.
  PI::COperation check(PI::_OPERATION_ID(50048));
  ASSERT_EQ(0, m_Host.ExecuteOperation(Named("Boot"), check));
  // The driver's start event comes through the signal path in real time, so
  // the cycle that rescans may be one of the next few.
  PI::COperation last(PI::_OPERATION_ID(50051));
  int refused = 0;
  for (int i = 0; i < 10 && refused != 20020; ++i) {
    Period();
    refused = m_Host.CheckOperation(Adapter(), last);
  }
  EXPECT_EQ(20020, refused);
  EXPECT_EQ(20020, m_Host.ExecuteOperation(Adapter(), last));
  EXPECT_EQ(2, int(OfKind(19014).size()));
  PI::COperation other(PI::_OPERATION_ID(50099));
  EXPECT_EQ(20005, m_Host.ExecuteOperation(Adapter(), other));
}

TEST_F(Qt7Operations, DeleteAllLogicalDrives) {
  StartWith();
  PI::COperation all(PI::_OPERATION_ID(50052));
  ASSERT_EQ(0, m_Host.CheckOperation(Adapter(), all));
  ASSERT_EQ(0, m_Host.ExecuteOperation(Adapter(), all));
  // The driver's deletion events come through the signal path in real time:
  // the cycle that rescans may be one of the next few.
  for (int i = 0; i < 10 && !OfKind(19014).empty(); ++i) Period();
  EXPECT_TRUE(OfKind(19014).empty());
  PI::COperation last(PI::_OPERATION_ID(50051));
  EXPECT_EQ(20047, m_Host.CheckOperation(Adapter(), last));
}

TEST_F(Qt7Operations, LogicalDrivePropertiesRenameAndRefusals) {
  StartWith();
  const unsigned long long boot = Named("Boot"), store = Named("Store");
  std::vector<PI::CProperty> list;
  ASSERT_EQ(0, m_Host.GetProperties(boot, list));
  std::vector<int> ids;
  for (const PI::CProperty& p : list) ids.push_back(p.m_ID);
  EXPECT_EQ(
      (std::vector<int>{30007, 30126, 30137, 30045, 30090, 30059, 30054, 30017, 30133, 30234, 30136, 30134, 30239}),
      ids);
  EXPECT_EQ(40009, Choice(boot, 30045));

  // Rename: the same name is no change, another drive's is refused, a long one is cut.
  PI::CProperty name(PI::_PROPERTY_ID(30007), true);
  name.SetValue("Boot");
  EXPECT_EQ(0, m_Host.SetProperty(boot, name));
  name.SetValue("Store");
  EXPECT_EQ(20006, m_Host.SetProperty(boot, name));
  const std::string longName(70, 'n');
  name.SetValue(longName);
  EXPECT_EQ(0, m_Host.SetProperty(boot, name));
  EXPECT_EQ(longName.substr(0, 63), Text(boot, 30007));
  std::vector<PI::CEvent> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(10168, events[0].m_EventID);

  // Refusals by level and state.
  struct Check {
    unsigned long long drive;
    int op;
    int rc;
  };
  for (const Check& c :
       {Check{boot, 50076, 20000}, Check{boot, 50054, 20024}, Check{boot, 50055, 20025}, Check{boot, 50060, 20022},
        Check{boot, 50061, 20021}, Check{store, 50048, 20020}, Check{boot, 50048, 0}, Check{boot, 50099, 0}}) {
    PI::COperation op(PI::_OPERATION_ID(c.op));
    EXPECT_EQ(c.rc, m_Host.CheckOperation(c.drive, op)) << c.op;
  }
  PI::COperation unknown(PI::_OPERATION_ID(50099));
  EXPECT_EQ(20005, m_Host.ExecuteOperation(boot, unknown));

  // The mirror's configuration: one container with its two members.
  PI::COperation config(PI::_OPERATION_ID(50005));
  ASSERT_EQ(0, m_Host.ExecuteOperation(boot, config));
  ASSERT_EQ(1, config.GetLogicalDriveCount());
  ASSERT_EQ(1, config.GetLogicalDrive(0).GetContainerCount());
  const PI::CContainer& members = config.GetLogicalDrive(0).GetContainer(0);
  ASSERT_EQ(2, members.GetDriveCount());
  EXPECT_EQ(Disk(0), members.GetDrive(0).GetObjectID());
  EXPECT_EQ(Disk(2), members.GetDrive(1).GetObjectID());
}

TEST_F(Qt7Operations, RebuildOntoAFreeDisk) {
  StartWith();
  // The mirror loses a member: critical, and no member needs a rebuild of its own.
  m_Fam->model().fail_disk(2);
  m_Fam->flush_signal();
  const unsigned long long boot = Named("Boot");
  for (int i = 0; i < 10 && Choice(boot, 30017) != 40094; ++i) Period();
  ASSERT_EQ(40094, Choice(boot, 30017));
  // The critical state comes with the driver's event; the plug-in's lists of
  // the array's members and of the adapter's drives (where the failed member
  // has no place) catch up at its next refresh and rescan.
  auto members = [&] {
    PI::COperation config(PI::_OPERATION_ID(50005));
    if (m_Host.ExecuteOperation(boot, config) != 0 || config.GetLogicalDriveCount() != 1 ||
        config.GetLogicalDrive(0).GetContainerCount() != 1)
      return -1;
    return int(config.GetLogicalDrive(0).GetContainer(0).GetDriveCount());
  };
  for (int i = 0; i < 10 && (members() != 1 || Disk(2) != 0); ++i) Period();
  ASSERT_EQ(1, members());
  ASSERT_EQ(0u, Disk(2));
  TraceCapture trace;
  PI::COperation rebuild(PI::_OPERATION_ID(50054));
  ASSERT_EQ(0, m_Host.CheckOperation(boot, rebuild));
  // The first free disk of the adapter in list order is taken into the array
  // and named for the rebuild (the controller may refuse the rebuild while
  // the array takes the disk in: 20003).
  const int rc = m_Host.ExecuteOperation(boot, rebuild);
  EXPECT_TRUE(rc == 0 || rc == 20003) << rc;
  EXPECT_TRUE(trace.Has("successful with new expanded disk 3"));
  EXPECT_TRUE(trace.Has(rc == 0 ? "OP_START_REBUILD with disk 3 was successful" : "Start with disk 3 error="));
}

// A host session: a mirror made of two free disks, checked to its end and deleted.
TEST_F(Qt7Operations, MirrorCreatedCheckedAndDeleted) {
  StartWith();
  PI::COperation create = Create(40009, 40052, {{Disk(3), Disk(7)}}, "Mirror");
  ASSERT_EQ(0, m_Host.CheckOperation(Adapter(), create));
  ASSERT_EQ(0, m_Host.ExecuteOperation(Adapter(), create));
  // The driver's events come through the signal path in real time: the
  // cycle that rescans may be one of the next few.
  auto until = [this](const std::function<bool()>& seen) {
    for (int i = 0; i < 10 && !seen(); ++i) Period();
  };
  until([this] { return Named("Mirror") != 0; });
  const unsigned long long mirror = Named("Mirror");
  ASSERT_NE(0u, mirror);
  EXPECT_EQ(40009, Choice(mirror, 30045));
  EXPECT_EQ(40093, Choice(mirror, 30017));

  PI::COperation check(PI::_OPERATION_ID(50048));
  ASSERT_EQ(0, m_Host.CheckOperation(mirror, check));
  ASSERT_EQ(0, m_Host.ExecuteOperation(mirror, check));
  until([&] { return Choice(mirror, 30054) == 40104; });
  EXPECT_EQ(40104, Choice(mirror, 30054));
  int last = -1, value = 0;
  bool completed = false;
  for (int i = 0; i < 60 && !completed; ++i) {
    for (const PI::CEvent& e : m_Host.TakeEvents()) completed = completed || e.m_EventID == 10061;
    if (completed || Choice(mirror, 30054) != 40104) break;
    Property(mirror, 30133).GetValue(value);
    EXPECT_GE(value, last);  // while it runs, progress never goes back
    last = value;
    Period();
  }
  for (int i = 0; i < 10 && !completed; ++i) {
    for (const PI::CEvent& e : m_Host.TakeEvents()) completed = completed || e.m_EventID == 10061;
    if (!completed) Period();
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(last, 0);
  until([&] { return Choice(mirror, 30054) == 40102; });
  EXPECT_EQ(40102, Choice(mirror, 30054));

  PI::COperation remove(PI::_OPERATION_ID(50050));
  ASSERT_EQ(0, m_Host.CheckOperation(mirror, remove));
  ASSERT_EQ(0, m_Host.ExecuteOperation(mirror, remove));
  until([this] { return Named("Mirror") == 0; });
  EXPECT_EQ(0u, Named("Mirror"));
}
