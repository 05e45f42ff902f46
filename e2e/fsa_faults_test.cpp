// Failed system calls and driver requests under the FSA plug-in, through the
// real libpiZdxVEX (over libZendrixRivlibFSA) loaded by the host's own
// library in stepped time: a transient failure never reaches the host as
// success with other data (adapters gone, drives missing, default names),
// and a failure that persists gives failure codes or the controller's
// removal, never a crash, a hang, a leaked descriptor or a thread left.
//
// The test thread drives the clock; host commands run on a thread of their
// own (vztest::RunBesideClock), so the plug-in's threads sleep in step.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "sim/fsa.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/sanitizers.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

json Scenario(const char* name) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/" + name + ".json");
  json s = json::parse(in);
  s["files"]["/opt/vzhost/bin/piZdxVEX.ini"] = "LegacyPlugin=ZendrixRivlibFSA\nPollInterval=2\n";
  return s;
}

// One host command's result and what it answered.
struct Step {
  std::string name;
  int result;
  std::string out;
};
using Trace = std::vector<Step>;

// A seam call to fail: the entry, the calls of it let through first, and
// whether it fails from then on.
struct Fault {
  std::string call;
  unsigned after = 0;
  bool persistent = false;
};

class FsaFaults : public vztest::SimTest {
 protected:
  static constexpr int kPeriodMs = 2000;

  void TearDown() override {
    hwio::clear_faults();
    vztest::SimTest::TearDown();
  }

  void Command(const std::function<void()>& command) { vztest::RunBesideClock(m_Sim.Clock(), command); }
  void Pass(int64_t ms) { vztest::PassTime(m_Sim.Clock(), ms); }

  static std::string Objects(const std::vector<PI::CObject>& objects) {
    json j = json::array();
    for (const PI::CObject& o : objects) j.push_back(vzhost::ObjectJson(o, ""));
    return j.dump();
  }
  // Topology, then the properties of every object of `ids` (the fault-free
  // tree's; an empty `ids` is filled with this tree's objects first), each
  // a step of the trace.
  void ReadTree(vzhost::CPluginHost& host, std::vector<unsigned long long>& ids, const std::string& when, Trace& t) {
    std::vector<PI::CObject> objects;
    int rc = -1;
    Command([&] { rc = host.GetTopology(objects); });
    t.push_back({"topology " + when, rc, Objects(objects)});
    if (ids.empty())
      for (const PI::CObject& o : objects) ids.push_back(o.m_ID);
    for (unsigned long long id : ids) {
      std::vector<PI::CProperty> props;
      Command([&] { rc = host.GetProperties(id, props); });
      json j = json::array();
      for (const PI::CProperty& p : props) j.push_back(vzhost::PropertyJson(p));
      t.push_back({"properties " + vzhost::HexID(id) + " " + when, rc, j.dump()});
    }
  }

  // One host session on the booted system with a freshly loaded plug-in:
  // commands 1 and 2, the tree and every object's properties, one worker
  // round (the first poll rereads the configuration), the tree and the
  // properties again, the events, command 3 and the unload. The session
  // changes nothing in the simulated system, so every session meets the
  // same controllers. The fault, when named, is armed before the load;
  // `calls` receives the seam calls of the session. Properties are asked of
  // `ids`; an empty `ids` is filled with the objects of the first tree.
  Trace Session(const Fault* fault, std::vector<unsigned long long>& ids,
                std::map<std::string, unsigned long>* calls = nullptr) {
    Trace t;
    const int fds = vztest::OpenDescriptorCount();
    const vztest::SeamCalls seam;
    if (fault) hwio::inject_fault(fault->call.c_str(), fault->after, EIO, fault->persistent);
    {
      vzhost::CPluginHost host;
      std::string error;
      if (!host.Load(vztest::LibDir() + "/libpiZdxVEX.so", error)) {
        ADD_FAILURE() << error;
        return t;
      }
      host.SetFetchInCallback(true);
      std::vector<PI::CAdapterID> adapters;
      int rc = -1;
      Command([&] { rc = host.Initialize(adapters); });
      json a = json::array();
      for (const PI::CAdapterID& id : adapters)
        a.push_back({id.m_Bus, id.m_Device, id.m_Function, id.m_Adapter, id.m_HostNumber});
      t.push_back({"initialize", rc, a.dump()});
      if (rc == 0) {
        for (size_t i = 0; i < adapters.size(); ++i) adapters[i].m_HostNumber = int(i);
        Command([&] { rc = host.SetAdapterIDs(adapters); });
        t.push_back({"adapter ids", rc, ""});
        ReadTree(host, ids, "at start", t);
        Pass(kPeriodMs);
        ReadTree(host, ids, "after a round", t);
        std::vector<PI::CEvent> events;
        Command([&] { rc = host.FetchEvents(events); });
        json e = json::array();
        for (const PI::CEvent& ev : events) e.push_back(vzhost::EventJson(ev));
        t.push_back({"events", rc, e.dump()});
      }
      Command([&] { host.DeInitialize(); });
      EXPECT_TRUE(host.Unload(10000)) << "threads of the plug-in left running";
    }
    hwio::clear_faults();
    if (calls) *calls = seam.Since();
    EXPECT_EQ(m_Sim.System().open_device_fds(), 0u) << "device descriptors left open";
    EXPECT_EQ(vztest::OpenDescriptorCount(), fds) << "descriptors left open";
    return t;
  }

  // Boots the scenario in stepped time, driven from this thread.
  void Boot(const json& scenario) {
    unsetenv("VZ_PI_CONFIG_DIR");
    ASSERT_TRUE(m_Sim.Boot(scenario));
    m_Sim.Clock().drive_from_this_thread();
  }

  // The steps of `t` that answered success with other data than `good`
  // (a failure code is always right); a trace of another shape counts whole.
  static std::vector<std::string> WrongSuccesses(const Trace& good, const Trace& t) {
    std::vector<std::string> wrong;
    for (size_t i = 0; i < t.size() && i < good.size(); ++i) {
      if (t[i].name != good[i].name) {
        wrong.push_back("step " + std::to_string(i) + " is " + t[i].name + ", not " + good[i].name);
        break;
      }
      if (t[i].result != 0) continue;
      if (good[i].result != 0 || t[i].out != good[i].out) {
        // Where the two answers part, with some text before.
        const std::string& a = t[i].out;
        const std::string& b = good[i].out;
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        at = at > 120 ? at - 120 : 0;
        wrong.push_back(t[i].name + ": ..." + a.substr(at, 300) + "\n  instead of: ..." + b.substr(at, 300));
      }
    }
    return wrong;
  }
};

// Sanitizer builds take half the samples of the kinds made often (under
// ThreadSanitizer one of each kind) and fail each once or from then on, not
// both, which keeps the walk near a minute of processor time there.
using vztest::kSanitized;
using vztest::kThreadSanitized;

// The seam calls to fail of each kind a session makes `count` of: the first
// and then at an even stride (count / k), more for the kinds made often (k
// is 1 below 32 calls, 2 below 320, 4 from there; fewer under the
// sanitizers, above), so that every kind is failed at least once, and at
// load.
std::vector<unsigned long> Sampled(unsigned long count) {
  unsigned long k = count < 32 ? 1 : count < 320 ? 2 : 4;
  if (kSanitized) k = kThreadSanitized ? 1 : (k + 1) / 2;
  k = std::min(k, count);
  std::vector<unsigned long> at;
  for (unsigned long i = 0; i < k; ++i) at.push_back(i * count / k);
  return at;
}

// The clock's and the condition variables' entries keep simulated time;
// they read nothing of the system, so they are not failed.
bool Walked(const std::string& call) {
  for (const char* c : {"cv_notify", "cv_wait", "sleep_ms", "steady_ms", "now_ms", "times"})
    if (call == c) return false;
  return true;
}

// Fails sampled seam calls of a one-controller session in turn, once and
// from then on: every command answers a failure code or what it answers
// without faults.
TEST_F(FsaFaults, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  Boot(Scenario("fsa-one"));
  std::vector<unsigned long long> ids;
  Session(nullptr, ids);  // the first makes the node and the lock file
  ids.clear();
  std::map<std::string, unsigned long> calls;
  const Trace good = Session(nullptr, ids, &calls);
  ASSERT_GT(good.size(), 4u);
  ASSERT_EQ(good[0].result, 0);
  ASSERT_GT(ids.size(), 5u);
  unsigned long walked = 0, wrongOnce = 0, wrongPersistent = 0;
  unsigned long point = 0;
  for (auto& [call, count] : calls) {
    if (!Walked(call)) continue;
    for (unsigned long n : Sampled(count)) {
      const bool second = point++ % 2 == 1;
      for (bool persistent : {false, true}) {
        // Under the sanitizers each point fails once or from then on, in turn.
        if (kSanitized && persistent != second) continue;
        const Fault f{call, unsigned(n), persistent};
        SCOPED_TRACE(call + " #" + std::to_string(n) + (persistent ? " from then on" : " once"));
        const Trace t = Session(&f, ids);
        ASSERT_FALSE(t.empty());
        const std::vector<std::string> wrong = WrongSuccesses(good, t);
        (persistent ? wrongPersistent : wrongOnce) += !wrong.empty();
        for (const std::string& w : wrong) ADD_FAILURE() << w;
        ++walked;
      }
    }
  }
  std::printf("fault walk: %lu sessions, %lu wrong once, %lu wrong from then on\n", walked, wrongOnce, wrongPersistent);
  EXPECT_GT(walked, kSanitized ? 15u : 50u);
}

// The answers of a session that concern the first adapter of its first
// tree (the objects below it, their properties, their part of each tree),
// and whether command 1 succeeded. Change counters follow the merges, and
// the times left of tasks follow the clock: both are left out.
std::vector<std::string> FirstAdapterAnswers(const Trace& t) {
  std::vector<std::string> out;
  if (t.empty()) return out;
  out.push_back(t[0].name + " " + std::to_string(t[0].result));
  std::set<unsigned long long> mine;
  for (const Step& step : t) {
    if (step.name.rfind("topology", 0) != 0 || step.result != 0) continue;
    const json objects = json::parse(step.out);
    if (mine.empty()) {
      std::map<unsigned long long, json> byId;
      for (const json& o : objects) byId[o["id"].get<unsigned long long>()] = o;
      for (const json& o : objects)
        if (o["parents"].empty() && !o["children"].empty()) {
          std::vector<unsigned long long> open{o["children"][0].get<unsigned long long>()};
          while (!open.empty()) {
            const unsigned long long id = open.back();
            open.pop_back();
            if (!mine.insert(id).second || byId.count(id) == 0) continue;
            for (const json& c : byId[id]["children"]) open.push_back(c.get<unsigned long long>());
          }
        }
    }
    json part = json::array();
    for (json o : objects)
      if (mine.count(o["id"].get<unsigned long long>())) {
        o.erase("change_counter");
        part.push_back(o);
      }
    out.push_back(step.name + " " + part.dump());
  }
  for (const Step& step : t) {
    if (step.name.rfind("properties ", 0) != 0) continue;
    const unsigned long long id = std::stoull(step.name.substr(11, step.name.find(' ', 11) - 11), nullptr, 16);
    if (!mine.count(id)) continue;
    json props = step.result == 0 ? json::parse(step.out) : json::array();
    for (json& p : props)
      if (p["units"] == 21016) p.erase("value");
    out.push_back(step.name + " " + std::to_string(step.result) + " " + props.dump());
  }
  return out;
}

// Fails the driver requests of the second of two controllers, each point
// of a session once and from then on: whatever that costs the second
// controller, the first answers exactly as in the fault-free session.
TEST_F(FsaFaults, AFaultOnOneControllerLeavesTheOtherExactlyAsWithout) {
  // Running tasks end as the clock moves from session to session: the
  // controllers run none here, so every session meets the same controllers.
  json scenario = Scenario("fsa-two");
  for (json& a : scenario["families"]["fsa"]["adapters"]) a.erase("tasks");
  scenario["log_limit"] = 1000000;
  Boot(scenario);
  std::vector<unsigned long long> ids;
  Session(nullptr, ids);  // the first makes the nodes and the lock files
  ids.clear();
  m_Sim.System().clear_ioctl_log();
  const Trace good = Session(nullptr, ids);
  ASSERT_EQ(good[0].result, 0);
  const std::vector<std::string> expected = FirstAdapterAnswers(good);
  ASSERT_GT(expected.size(), 20u);
  unsigned long requests = 0;
  for (const sim::IoctlRecord& r : m_Sim.System().ioctl_log()) requests += r.path == "/dev/aac1";
  ASSERT_GT(requests, 10u);
  const unsigned long points = kSanitized ? 6 : 16;
  unsigned long walked = 0, touched = 0;
  for (unsigned long k = 0; k < points; ++k) {
    const unsigned after = unsigned(k * requests / points);
    for (bool persistent : {false, true}) {
      if (kSanitized && persistent != (k % 2 == 1)) continue;
      SCOPED_TRACE("request " + std::to_string(after) + " on /dev/aac1" + (persistent ? " from then on" : " once"));
      sim::IoctlFault f;
      f.node = "/dev/aac1";
      f.after = after;
      f.persistent = persistent;
      m_Sim.System().inject_ioctl_fault(f);
      const Trace t = Session(nullptr, ids);
      m_Sim.System().clear_ioctl_faults();
      const std::vector<std::string> answers = FirstAdapterAnswers(t);
      EXPECT_EQ(answers, expected);
      bool same = t.size() == good.size();
      for (size_t i = 0; same && i < t.size(); ++i) same = t[i].result == good[i].result && t[i].out == good[i].out;
      touched += !same;
      ++walked;
    }
  }
  std::printf("second-controller walk: %lu sessions, %lu touched the second controller\n", walked, touched);
}

// The two-controller scenario, started through the host: commands 1 and 2
// on a freshly loaded plug-in; the first worker round rereads the
// configuration. The host's result of command 1.
class FsaTwoFaults : public FsaFaults {
 protected:
  void TearDown() override {
    if (m_Host.Loaded()) {
      Command([&] { m_Host.DeInitialize(); });
      EXPECT_TRUE(m_Host.Unload(10000));
    }
    m_Fsa.reset();
    FsaFaults::TearDown();
  }
  void BootTwo() {
    Boot(Scenario("fsa-two"));
    m_Fsa = m_Sim.Family<simfsa::FsaModel>("fsa");
    ASSERT_NE(m_Fsa, nullptr);
  }
  int Start() {
    std::string error;
    EXPECT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiZdxVEX.so", error)) << error;
    m_Host.SetFetchInCallback(true);
    int rc = -1;
    m_Adapters.clear();
    Command([&] { rc = m_Host.Initialize(m_Adapters); });
    if (rc != 0) return rc;
    // The host numbers an adapter by its PCI place, the same with a fault as
    // without (fsa-two: buses 3 and 4).
    for (size_t i = 0; i < m_Adapters.size(); ++i) m_Adapters[i].m_HostNumber = m_Adapters[i].m_Bus - 3;
    Command([&] { rc = m_Host.SetAdapterIDs(m_Adapters); });
    return rc;
  }
  // How much of an object AdapterView writes: its name only, its properties
  // without the percentages of running tasks (which follow the moment of
  // the last reread), or all its properties. The time left of a running
  // task, which the host side reckons from the clock, is always left out.
  enum class Detail { Name, Settled, All };
  // The host's view of the adapter on a PCI bus: every object of its
  // subtree in tree order with its depth, kind and properties, each object
  // id written as its place in that order (ids are handed out as objects
  // are first seen). Empty when the host shows no such adapter.
  std::string AdapterView(int bus, Detail detail = Detail::Settled) {
    std::vector<PI::CObject> objects;
    int rc = -1;
    Command([&] { rc = m_Host.GetTopology(objects); });
    EXPECT_EQ(rc, 0);
    std::map<unsigned long long, const PI::CObject*> byId;
    for (const PI::CObject& o : objects) byId[o.m_ID] = &o;
    auto properties = [&](unsigned long long id) {
      std::vector<PI::CProperty> props;
      int got = -1;
      Command([&] { got = m_Host.GetProperties(id, props); });
      json j = json::array();
      for (const PI::CProperty& p : props) {
        json one = vzhost::PropertyJson(p);
        if (detail == Detail::Name && p.m_ID != 30007) continue;
        if (p.m_Units == 21016 || (detail != Detail::All && p.m_Units == 21010)) one.erase("value");
        j.push_back(one);
      }
      return std::to_string(got) + " " + j.dump();
    };
    for (const PI::CObject& o : objects) {
      if (o.m_Parents.empty() || byId.count(o.m_Parents[0]) == 0 || !byId[o.m_Parents[0]]->m_Parents.empty()) continue;
      std::vector<PI::CProperty> props;
      Command([&] { m_Host.GetProperties(o.m_ID, props); });
      bool here = false;
      for (const PI::CProperty& p : props)
        if (p.m_ID == 30037) here = vzhost::PropertyJson(p)["value"] == bus;
      if (!here) continue;
      std::string view;
      std::vector<unsigned long long> order;
      std::vector<std::pair<const PI::CObject*, int>> open{{&o, 0}};
      while (!open.empty()) {
        auto [node, depth] = open.back();
        open.pop_back();
        order.push_back(node->m_ID);
        view += std::to_string(depth) + " " + std::to_string(node->m_Type) + " " + properties(node->m_ID) + "\n";
        for (auto c = node->m_Children.rbegin(); c != node->m_Children.rend(); ++c)
          if (byId.count(*c)) open.push_back({byId[*c], depth + 1});
      }
      for (size_t i = 0; i < order.size(); ++i)
        for (const std::string& id : {std::to_string(order[i]), vzhost::HexID(order[i])})
          for (size_t at = view.find(id); at != std::string::npos; at = view.find(id, at))
            view.replace(at, id.size(), "#" + std::to_string(i));
      return view;
    }
    return std::string();
  }
  // The host event ids taken since the last call.
  std::vector<int> Events() {
    std::vector<int> ids;
    for (const PI::CEvent& e : m_Host.TakeEvents()) ids.push_back(int(e.GetEventID()));
    return ids;
  }
  void Stop() {
    Command([&] { m_Host.DeInitialize(); });
    EXPECT_TRUE(m_Host.Unload(10000));
  }
  std::string Tree() {
    std::vector<PI::CObject> objects;
    int rc = -1;
    Command([&] { rc = m_Host.GetTopology(objects); });
    EXPECT_EQ(rc, 0);
    // Change counters move with every merge; the tree is what counts.
    for (PI::CObject& o : objects) o.SetChangeCounter(0);
    return Objects(objects);
  }
  size_t Gone() {
    size_t n = 0;
    for (const PI::CEvent& e : m_Host.TakeEvents()) n += int(e.GetEventID()) == kGone;
    return n;
  }
  // Fails the next request of the FIB command (for 500 the container
  // sub-command too) once, with EIO.
  void FailOnce(uint16_t command, int64_t subcommand = -1) {
    simfsa::Script s;
    s.command = command;
    s.subcommand = subcommand;
    s.err = EIO;
    m_Fsa->add_script(s);
  }

  static constexpr int kGone = 10019;     // the host's event of a controller gone
  static constexpr int kArrived = 10020;  // and of one that arrived
  vzhost::CPluginHost m_Host;
  std::vector<PI::CAdapterID> m_Adapters;
  std::shared_ptr<simfsa::FsaModel> m_Fsa;
};

// The adapter-information request (FIB 703) of the first controller fails
// once while the controllers are enumerated at the start: the host's
// command 1 succeeds with the other controller, never with the first one
// as something else; the first arrives, with its arrival event, at the
// first reread, as it is without the fault. In a later reread the tree
// stays as it was and no controller is told gone.
TEST_F(FsaTwoFaults, AFailedAdapterRecordNeverTurnsTwoAdaptersIntoOne) {
  BootTwo();
  ASSERT_EQ(Start(), 0);
  Pass(kPeriodMs);
  const std::string good[2] = {AdapterView(3, Detail::Name), AdapterView(4, Detail::Name)};
  Stop();
  FailOnce(703);
  ASSERT_EQ(Start(), 0);
  ASSERT_GE(m_Adapters.size(), 1u);
  EXPECT_EQ(m_Adapters.back().m_Bus, 4);
  Events();
  Pass(12 * kPeriodMs);  // a reread finds it, a poll after it adds it
  EXPECT_EQ(AdapterView(3, Detail::Name), good[0]);
  EXPECT_EQ(AdapterView(4, Detail::Name), good[1]);
  const std::vector<int> first = Events();
  EXPECT_EQ(std::count(first.begin(), first.end(), kArrived), m_Adapters.size() == 1 ? 1 : 0);
  EXPECT_EQ(std::count(first.begin(), first.end(), kGone), 0);
  const std::string tree = Tree();
  FailOnce(703);
  Pass(5 * kPeriodMs);  // every fifth round rereads it
  EXPECT_EQ(Tree(), tree);
  Pass(5 * kPeriodMs);
  EXPECT_EQ(Tree(), tree);
  EXPECT_EQ(Gone(), 0u);
}

// The container read (container command 178) fails once in a reread: every
// logical drive stays in the host's tree with its id, and the next reread
// reads them all again.
TEST_F(FsaTwoFaults, AFailedContainerReadInARereadKeepsEveryLogicalDrive) {
  BootTwo();
  ASSERT_EQ(Start(), 0);
  Pass(kPeriodMs);
  const std::string tree = Tree();
  ASSERT_GT(std::count(tree.begin(), tree.end(), '{'), 20);
  FailOnce(500, 178);
  Pass(5 * kPeriodMs);
  EXPECT_EQ(Tree(), tree);
  Pass(5 * kPeriodMs);
  EXPECT_EQ(Tree(), tree);
}

// The driver refuses the first event channel an adapter's event thread
// opens: the thread ends without ever waiting, and the open that started it
// goes on rather than waiting for it for ever.
TEST_F(FsaTwoFaults, AFailedEventChannelOpenLetsTheStartGoOn) {
  BootTwo();
  sim::IoctlFault f;
  f.code = 0x420D0;  // the event channel's open
  m_Sim.System().inject_ioctl_fault(f);
  Start();
  Stop();
  m_Sim.System().clear_ioctl_faults();
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(m_Adapters.size(), 2u);
}

// The driver's disk query of a logical drive (FSACTL_QUERY_DISK) fails once
// while the configuration is read at the start: the host never gets a tree
// without that logical drive. The controller it belongs to is left out of
// the start and arrives whole at the first reread; the other is shown as
// it is.
TEST_F(FsaTwoFaults, AFailedDiskQueryAtTheStartLosesNoLogicalDrive) {
  BootTwo();
  ASSERT_EQ(Start(), 0);
  Pass(kPeriodMs);
  const std::string good[2] = {AdapterView(3, Detail::Name), AdapterView(4, Detail::Name)};
  Stop();
  sim::IoctlFault f;
  f.code = 0x173;  // the disk query
  m_Sim.System().inject_ioctl_fault(f);
  ASSERT_EQ(Start(), 0);
  for (int bus : {3, 4}) {
    const std::string view = AdapterView(bus, Detail::Name);
    if (!view.empty()) EXPECT_EQ(view, good[bus - 3]);
  }
  Pass(2 * kPeriodMs);
  EXPECT_EQ(AdapterView(3, Detail::Name), good[0]);
  EXPECT_EQ(AdapterView(4, Detail::Name), good[1]);
}

// One EIO, once, at each of the first ioctl, open and read calls of a start
// (sampled), on a freshly booted system of two controllers: the read that
// failed is asked again, and command 1 answers as without the fault, with
// both adapters whole.
TEST_F(FsaTwoFaults, OneFailedCallAtTheStartCostsTheStartNothing) {
  auto start = [this](const vztest::StartFault* fault) {
    m_Fsa.reset();
    m_Sim.Shutdown();
    BootTwo();
    if (fault) hwio::inject_fault(fault->call.c_str(), fault->after, EIO, false);
    const int rc = Start();
    std::string seen = "command 1: " + std::to_string(rc) + "\n";
    for (const PI::CAdapterID& a : m_Adapters)
      seen += "adapter " + std::to_string(a.m_Bus) + ":" + std::to_string(a.m_Device) + ":" +
              std::to_string(a.m_Function) + " " + std::to_string(a.m_Adapter) + "\n";
    if (rc == 0) {
      seen += Tree() + "\n";
      for (const int bus : {3, 4}) seen += AdapterView(bus, Detail::Name);
    }
    Stop();
    hwio::clear_faults();
    return seen;
  };
  const std::string good = start(nullptr);
  ASSERT_EQ(good.rfind("command 1: 0\nadapter", 0), 0u) << good;
  ASSERT_NE(good.find("adapter 4:"), std::string::npos) << good;
  unsigned walked = 0, differ = 0;
  for (const vztest::StartFault& f : vztest::StartWalk()) {
    const std::string seen = start(&f);
    ++walked;
    if (seen == good) continue;
    ++differ;
    size_t at = 0;
    while (at < seen.size() && at < good.size() && seen[at] == good[at]) ++at;
    at = at > 80 ? at - 80 : 0;
    ADD_FAILURE() << f.call << " #" << f.after << " failing once: ..." << seen.substr(at, 200) << "\n  instead of: ..."
                  << good.substr(at, 200);
  }
  std::printf("start walk: %u of %u starts differ from the fault-free one\n", differ, walked);
}

// One controller silent from the start (every request on its node fails):
// the host's start succeeds with the other, which answers exactly as
// without the fault; the silent one is absent, is asked again at each
// reread and arrives, with its arrival event, once it answers, exactly as
// it is then without the fault. Then the other dies after a good read: it
// keeps what it last showed and is not told gone. Nothing hangs. Running
// tasks move with the clock, so each view is compared with the fault-free
// session's at the same moment.
TEST_F(FsaTwoFaults, ADeadControllerHidesNothingOfTheOtherAndArrivesWhenItAnswers) {
  constexpr int kRound = 6 * kPeriodMs;  // more than one reread
  // The fault-free views of both adapters after the first round, whole and
  // by name (running tasks move on, and end, with the clock and the reads).
  BootTwo();
  ASSERT_EQ(Start(), 0);
  Pass(kPeriodMs);
  const std::string good[2] = {AdapterView(3), AdapterView(4)};
  const std::string named[2] = {AdapterView(3, Detail::Name), AdapterView(4, Detail::Name)};
  ASSERT_GT(std::count(good[0].begin(), good[0].end(), '\n'), 20);
  ASSERT_GT(std::count(good[1].begin(), good[1].end(), '\n'), 10);
  Stop();
  for (int dead : {0, 1}) {
    SCOPED_TRACE("aac" + std::to_string(dead) + " silent");
    const int healthy = 1 - dead;
    m_Fsa.reset();
    m_Sim.Shutdown();
    BootTwo();
    sim::IoctlFault silent;
    silent.node = "/dev/aac" + std::to_string(dead);
    silent.persistent = true;
    const int fault = m_Sim.System().inject_ioctl_fault(silent);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(m_Adapters.size(), 1u);
    EXPECT_EQ(m_Adapters[0].m_Bus, 3 + healthy);
    Pass(kPeriodMs);
    EXPECT_EQ(AdapterView(3 + healthy), good[healthy]);
    EXPECT_EQ(AdapterView(3 + dead), "");
    Events();
    m_Sim.System().remove_ioctl_fault(fault);
    Pass(2 * kRound);  // a reread finds it, a poll after it adds it
    EXPECT_EQ(AdapterView(3 + dead, Detail::Name), named[dead]);
    EXPECT_EQ(AdapterView(3 + healthy, Detail::Name), named[healthy]);
    const std::vector<int> arrived = Events();
    EXPECT_EQ(std::count(arrived.begin(), arrived.end(), kArrived), 1);
    EXPECT_EQ(std::count(arrived.begin(), arrived.end(), kGone), 0);

    const std::string last = AdapterView(3 + healthy);
    silent.node = "/dev/aac" + std::to_string(healthy);
    m_Sim.System().inject_ioctl_fault(silent);
    Pass(kRound);
    EXPECT_EQ(AdapterView(3 + healthy), last);
    EXPECT_EQ(AdapterView(3 + dead, Detail::Name), named[dead]);
    const std::vector<int> later = Events();
    EXPECT_EQ(std::count(later.begin(), later.end(), kGone), 0);
    m_Sim.System().clear_ioctl_faults();
    Stop();
  }
}

// Each optional part of the controllers left out of the two-controller
// scenario, in turn: the host's start succeeds and shows both adapters,
// each under its own name.
TEST_F(FsaTwoFaults, EveryAdapterShowsWithAnOptionalPartMissing) {
  using Edit = std::function<void(json & adapter)>;
  const std::vector<std::pair<std::string, Edit>> cases = {
      {"no battery", [](json& a) { a.erase("battery"); }},
      {"no enclosures", [](json& a) { a.erase("enclosures"); }},
      {"no supplementary record", [](json& a) { a.erase("supplement"); }},
      {"no running tasks", [](json& a) { a.erase("tasks"); }},
      {"no queued events", [](json& a) { a.erase("events"); }},
      {"no logical drives",
       [](json& a) {
         json& c = a["config"];
         for (const char* k : {"containers", "table", "spares"}) c[k] = json::array();
         for (json& slice : c["slices"]) slice["partitions"] = json::array();
         c.erase("ppi");
         c.erase("sectors");
         a.erase("tasks");
         a.erase("exposure");
       }},
      {"no disks",
       [](json& a) {
         json& c = a["config"];
         for (const char* k : {"containers", "table", "spares", "slices"}) c[k] = json::array();
         c.erase("ppi");
         c.erase("sectors");
         for (const char* k : {"tasks", "exposure", "enclosures"}) a.erase(k);
         a["disks"] = json::array();
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    json scenario = Scenario("fsa-two");
    for (json& a : scenario["families"]["fsa"]["adapters"]) edit(a);
    scenario["files"]["/etc/mtab"] = "rootfs / rootfs rw 0 0\n";
    m_Fsa.reset();
    m_Sim.Shutdown();
    Boot(scenario);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(m_Adapters.size(), 2u);
    const std::string first = AdapterView(3, Detail::Name), second = AdapterView(4, Detail::Name);
    EXPECT_NE(first.find(" (0)\"}]"), std::string::npos) << first;
    EXPECT_NE(second.find(" (1)\"}]"), std::string::npos) << second;
    Stop();
  }
}

// The driver fails every request for one disk's serial-number page (its
// ioctl ends with EIO), from the first read on and again after a good read:
// both adapters are shown whole, the disk without its serial number at the
// first read, with it once it answers, and with its last one while it does
// not answer again.
TEST_F(FsaTwoFaults, ADiskQueryThatGetsNoAnswerCostsOnlyThatDisksValue) {
  BootTwo();
  ASSERT_EQ(Start(), 0);
  Pass(kPeriodMs);
  const std::string good[2] = {AdapterView(3), AdapterView(4)};
  ASSERT_NE(good[0].find("FD0A0001"), std::string::npos) << good[0];
  ASSERT_NE(good[0].find("FD0A0002"), std::string::npos) << good[0];
  Stop();
  auto answer = [this](const char* vpd) {
    m_Fsa->update_adapter(0, [vpd](simfsa::Adapter& a) {
      for (simfsa::Disk& d : a.disks)
        if (d.serial == "FD0A0001") d.vpd = vpd;
    });
  };
  answer("no_answer");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(m_Adapters.size(), 2u);
  std::string first = AdapterView(3);
  EXPECT_EQ(first.find("FD0A0001"), std::string::npos) << first;
  EXPECT_NE(first.find("FD0A0002"), std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), std::count(good[0].begin(), good[0].end(), '\n'))
      << "every object is shown";
  EXPECT_EQ(AdapterView(4), good[1]);
  answer("ok");
  // Within a periodic reread (every fifth round), counted in rounds: a read
  // does not wait for a reread in flight, nor passes time of its own.
  std::string now;
  for (int round = 0; round < 8 && (now = AdapterView(3)) != good[0]; ++round) Pass(kPeriodMs);
  EXPECT_EQ(now, good[0]) << "the serial number arrives when the disk answers";
  auto inquiries = [this] {
    for (const simfsa::Disk& d : m_Fsa->adapter(0).disks)
      if (d.serial == "FD0A0001") return d.inquiries;
    return 0u;
  };
  answer("no_answer");
  const uint32_t asked = inquiries();
  Pass(12 * kPeriodMs);  // two rereads
  EXPECT_GT(inquiries(), asked) << "the disk was asked again";
  EXPECT_EQ(AdapterView(3), good[0]) << "the disk keeps its last serial number";
  EXPECT_EQ(AdapterView(4), good[1]);
}

// A logical drive deleted from the host leaves its tree, with the event of
// its deletion, when the host name cannot be read from the start on (it only labels
// events), and when the controller's reads fail after the deletion (its
// other logical drives stay as they were).
TEST_F(FsaTwoFaults, ADeletedLogicalDriveLeavesTheTreeWhateverFailsAfter) {
  for (const bool hostName : {true, false}) {
    SCOPED_TRACE(hostName ? "host name unreadable" : "controller silent after the deletion");
    m_Fsa.reset();
    m_Sim.Shutdown();
    BootTwo();
    if (hostName) ASSERT_TRUE(hwio::inject_fault("gethostname", 0, EIO, true));
    ASSERT_EQ(Start(), 0);
    // Past the first round (it begins a period on): the reads below do not
    // wait for it.
    Pass(3 * kPeriodMs);
    const std::string before = AdapterView(3, Detail::Name);
    const size_t scratch = before.find("\"Scratch\"");
    ASSERT_NE(scratch, std::string::npos);
    unsigned long long drive = 0;
    std::vector<PI::CObject> objects;
    Command([&] { m_Host.GetTopology(objects); });
    for (const PI::CObject& o : objects) {
      PI::CProperty name(PI::_PROPERTY_ID(30007), false);
      std::string text;
      if (o.m_Type == 19014 && m_Host.GetProperty(o.m_ID, name) == 0 && name.GetValue(text) == 0 && text == "Scratch")
        drive = o.m_ID;
    }
    ASSERT_NE(drive, 0u);
    Events();
    PI::COperation remove{PI::_OPERATION_ID(50050)};
    int rc = -1;
    Command([&] { rc = m_Host.ExecuteOperation(drive, remove); });
    ASSERT_EQ(rc, 0);
    if (!hostName) {
      sim::IoctlFault silent;
      silent.node = "/dev/aac0";
      silent.persistent = true;
      m_Sim.System().inject_ioctl_fault(silent);
    }
    Pass(6 * kPeriodMs);
    const std::string after = AdapterView(3, Detail::Name);
    EXPECT_EQ(after.find("\"Scratch\""), std::string::npos);
    EXPECT_NE(after.find("\"Archive\""), std::string::npos);
    if (hostName) {
      const std::vector<int> events = Events();
      EXPECT_EQ(std::count(events.begin(), events.end(), 10081), 1);
    }
    m_Sim.System().clear_ioctl_faults();
    hwio::clear_faults();
    Stop();
  }
}

}  // namespace
