// Failed vendor-library commands and seam calls through the whole Vorm stack
// as the host sees it: libpiDWYVormLib loaded by the stand-in host's library
// over libDWYVormLib, the simulated vendor library, spy server and MPT
// control device, in stepped time. A failure reaches the host as a failure
// code or not at all: what the host gets with a success is what it gets when
// nothing fails, and no false event is raised; no thread, descriptor or hang
// is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "sim/vormlib_family.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// The default system's Vorm share: a Brevix adapter (SCSI channels, disks,
// a SAF-TE enclosure, a battery), an MPT integrated-RAID adapter and a SATA
// software-RAID adapter behind the spy server.
// Read once: every session of a walk boots it.
const json& VormScenario() {
  static const json scenario = [] {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
    json s = json::parse(in);
    json families = json::object();
    for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
    s["families"] = families;
    return s;
  }();
  return scenario;
}

// What the host got from one session, each step with its result code.
struct Step {
  std::string what;
  int result = 0;
  std::string data;
};
using Trace = std::vector<Step>;

struct Fault {
  enum Kind { None, Command, Seam } kind = None;
  std::string call;  // seam entry
  unsigned after = 0;
  bool persistent = false;
  int adapter = -1;  // Command: only the commands of that adapter
};

// What a walk found, for the summary line.
struct Walked {
  unsigned runs = 0, answered = 0, wrongOnce = 0, wrongPersistent = 0;
};

class VormHostFaults : public vztest::SimTest {
 protected:
  void TearDown() override {
    hwio::clear_faults();
    vztest::SimTest::TearDown();
  }

  // Fetches what waits for the host and keeps what it says about changes:
  // events name objects and what happened to them.
  void Events(Trace& t, const char* what) {
    std::vector<PI::CEvent> events;
    const int rc = m_Host.FetchEvents(events);
    std::vector<PI::CEvent> more = m_Host.TakeEvents();
    std::string data;
    std::multiset<std::string> seen;
    for (const PI::CEvent& e : more) {
      (void)e;
    }
    for (const PI::CEvent& e : events) seen.insert(vzhost::HexID(e.GetID()) + " " + std::to_string(e.GetEventID()));
    for (const std::string& s : seen) data += s + "\n";
    t.push_back({what, rc, data});
  }

  // The tree and every object's properties.
  void Read(Trace& t, const char* what) {
    std::vector<PI::CObject> objects;
    const int rc = m_Host.GetTopology(objects);
    std::string tree;
    for (const PI::CObject& o : objects) tree += vzhost::JsonDump(vzhost::ObjectJson(o, "")) + "\n";
    t.push_back({std::string(what) + " topology", rc, tree});
    if (rc != 0) return;
    for (const PI::CObject& o : objects) {
      std::vector<PI::CProperty> list;
      const int r = m_Host.GetProperties(o.GetID(), list);
      json props = json::array();
      for (const PI::CProperty& p : list) props.push_back(vzhost::PropertyJson(p));
      t.push_back({std::string(what) + " properties " + vzhost::HexID(o.GetID()), r, vzhost::JsonDump(props)});
    }
  }

  // One poll period of the wrapper's worker (2 s by the settings file): the
  // worker polls every adapter of the legacy plug-in once, and rescans when
  // that brought events. Every thread is in its wait before time moves.
  bool Period(size_t threads) {
    if (!m_Sim.Clock().wait_blocked(threads, 20000)) return false;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    const int64_t until = m_Sim.Clock().steady_ms() + 2500;
    while (m_Sim.Clock().wait_until(cv, lk, until) != ETIMEDOUT) {
    }
    return m_Sim.Clock().wait_blocked(threads, 20000);
  }

  // Load, commands 1 and 2, the tree and its properties, one poll period,
  // the tree and its properties again, command 3 and the unload.
  Trace Session(const Fault& f, unsigned long* commands = nullptr,
                std::map<std::string, unsigned long>* calls = nullptr, std::vector<int>* adapters = nullptr) {
    Trace t;
    const int fds = vztest::OpenDescriptorCount();
    json scenario = VormScenario();
    EXPECT_TRUE(m_Sim.Boot(scenario));
    auto family = m_Sim.Family<simvormlib::VormFamily>("vormlib");
    if (!family) return t;
    m_Sim.Clock().drive_from_this_thread();
    const vztest::SeamCalls seam;
    if (f.kind == Fault::Command) {
      simvormlib::VormFault v;
      v.entry = "VormLibCommand";
      v.after = f.after;
      v.persistent = f.persistent;
      if (f.adapter >= 0) v.adapter = f.adapter;
      family->model().add_fault(v);
    } else if (f.kind == Fault::Seam) {
      EXPECT_TRUE(hwio::inject_fault(f.call.c_str(), f.after, EIO, f.persistent));
    }
    std::string error;
    const bool loaded = m_Host.Load(vztest::LibDir() + "/libpiDWYVormLib.so", error);
    EXPECT_TRUE(loaded) << error;
    if (!loaded) return t;
    const int started = m_Host.Start();
    t.push_back({"command 1", m_Host.StartResult(1), ""});
    if (m_Host.StartResult(1) == 0) {
      std::string ids;
      for (const PI::CAdapterID& a : m_Host.Adapters())
        ids += std::to_string(a.m_Bus) + ":" + std::to_string(a.m_Device) + ":" + std::to_string(a.m_Function) + " " +
               std::to_string(a.m_Adapter) + "\n";
      t.back().data = ids;
      t.push_back({"command 2", m_Host.StartResult(2), ""});
    }
    if (started == 0) {
      Read(t, "start");
      if (m_BeforePoll) m_BeforePoll(*family);
      // The worker and one poll thread per adapter of the legacy plug-in.
      // Each adapter has a poll thread and the request line that carries its calls.
      const bool quiet = Period(m_Host.ThreadsRunning() + 2 * m_Host.Adapters().size());
      EXPECT_TRUE(quiet) << "the threads came back to their waits";
      Read(t, "poll");
      Events(t, "events");
    }
    m_Host.Stop();
    EXPECT_TRUE(m_Host.Unload(20000)) << "every thread of the plug-in ended";
    hwio::clear_faults();
    if (calls) *calls = seam.Since();
    if (commands) {
      *commands = 0;
      for (const simvormlib::VormRequest& r : family->model().log())
        if (r.entry == "VormLibCommand") ++*commands;
    }
    if (adapters) {
      adapters->clear();
      for (const simvormlib::VormRequest& r : family->model().log())
        if (r.entry == "VormLibCommand") adapters->push_back(r.adapter);
    }
    family.reset();
    m_Sim.Shutdown();
    // A poll thread that the release found still inside an exchange with the
    // spy server (whose waits are in real time) was left to end on its own,
    // holding its connection until then: on a loaded machine that can take
    // longer than the release waits. What it holds must go when it ends.
    int open = vztest::OpenDescriptorCount();
    for (int waited = 0; open != fds && waited < 15000; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open = vztest::OpenDescriptorCount();
    }
    EXPECT_EQ(open, fds) << "descriptors left open";
    return t;
  }

  // What the host got for each adapter of a session, by the adapter's model
  // (property 30063): every object's answer keyed by its path of kinds and
  // display names under the adapter, not by its id (ids are handed out in
  // the order objects are found). The
  // display name's adapter number and the adapter's host number (30120) are
  // the host's, given in the order the adapters come; they are left out.
  struct Answer {
    int result = 0;
    std::string data;
  };
  using Seen = std::map<std::string, std::map<std::string, Answer>>;
  static Seen ByAdapter(const Trace& t, std::vector<std::string>* order = nullptr) {
    Seen out;
    std::map<std::string, const Step*> steps;
    for (const Step& s : t) steps[s.what] = &s;
    // Display names by id, from whichever read gave one: an object keeps
    // its id through the session, also when a later read of it fails.
    std::map<std::string, std::string> names;
    for (const Step& s : t) {
      const size_t at = s.what.find(" properties ");
      if (at == std::string::npos || s.result != 0) continue;
      const json list = json::parse(s.data, nullptr, false);
      if (list.is_array())
        for (const json& x : list)
          if (x.value("id", 0) == 30007) names[s.what.substr(at + 12)] = x.value("value", json()).dump();
    }
    for (const char* phase : {"start", "poll"}) {
      auto tree = steps.find(std::string(phase) + " topology");
      if (tree == steps.end() || tree->second->result != 0) continue;
      std::map<unsigned long long, json> objects;
      unsigned long long root = 0;
      std::istringstream in(tree->second->data);
      std::string line;
      while (std::getline(in, line)) {
        json o = json::parse(line, nullptr, false);
        if (!o.is_object()) continue;
        const unsigned long long id = o["id"].get<unsigned long long>();
        if (o["parents"].empty()) root = id;
        objects[id] = o;
      }
      if (root == 0) continue;
      for (const json& adapterId : objects[root]["children"]) {
        const unsigned long long aid = adapterId.get<unsigned long long>();
        auto props = steps.find(std::string(phase) + " properties " + vzhost::HexID(aid));
        std::string model = "?";
        if (props != steps.end() && props->second->result == 0) {
          const json list = json::parse(props->second->data, nullptr, false);
          for (const json& p : list)
            if (p.value("id", 0) == 30063) model = p.value("value", json()).dump();
        }
        if (order && std::string(phase) == "start") order->push_back(model);
        std::map<std::string, Answer>& seen = out[model];
        // Depth first from the adapter: a place is the path of child
        // positions and kinds.
        std::vector<std::pair<unsigned long long, std::string>> todo{{aid, "adapter"}};
        while (!todo.empty()) {
          auto [id, place] = todo.back();
          todo.pop_back();
          const json& o = objects[id];
          Answer answer{-1, ""};
          auto p = steps.find(std::string(phase) + " properties " + vzhost::HexID(id));
          if (p != steps.end()) {
            answer.result = p->second->result;
            answer.data = p->second->data;
            if (place == "adapter" && answer.result == 0) {
              json list = json::parse(answer.data, nullptr, false);
              if (list.is_array())
                for (json& x : list)
                  if (x.value("id", 0) == 30007 || x.value("id", 0) == 30120) x["value"] = "(the host's number)";
              answer.data = vzhost::JsonDump(list);
            }
          }
          seen[std::string(phase) + " " + place] = answer;
          // A child is known by its kind and display name; one without a
          // name by its kind and its place among such siblings.
          std::map<std::string, int> unnamed;
          for (const json& c : o["children"]) {
            const unsigned long long cid = c.get<unsigned long long>();
            const std::string kind = std::to_string(objects[cid].value("kind", 0));
            auto known = names.find(vzhost::HexID(cid));
            std::string name = known == names.end() ? "" : known->second;
            if (name.empty()) name = "#" + std::to_string(unnamed[kind]++);
            todo.push_back({cid, place + "/" + kind + " " + name});
          }
        }
      }
    }
    return out;
  }

  // Where two texts part, with a little around it.
  static std::string Difference(const std::string& got, const std::string& want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t from = at > 120 ? at - 120 : 0;
    return "\n  got:  ..." + got.substr(from, 240) + "\n  want: ..." + want.substr(from, 240);
  }

  // Property lists that differ only where a property is marked as not
  // available now (supported client 0): the translation layer's mark for an
  // information read that did not run, whose value is then the preset.
  static bool SameProperties(const std::string& got, const std::string& want) {
    const json g = json::parse(got, nullptr, false), w = json::parse(want, nullptr, false);
    if (!g.is_array() || !w.is_array() || g.size() != w.size()) return false;
    for (size_t i = 0; i < g.size(); ++i) {
      if (g[i] == w[i]) continue;
      if (g[i].value("id", -1) != w[i].value("id", -2)) return false;
      if (g[i].value("supported_client", -1) != 0 || w[i].value("supported_client", -1) == 0) return false;
    }
    return true;
  }

  // What succeeded with other data than without faults: an adapter the
  // host is given must be the adapter it is without faults, with no object
  // made up and none gone once shown, and each answer that succeeds the
  // same. An adapter or object left out at command 1 because its read
  // failed is no wrong success (it arrives when it answers).
  // An events record without its refresh requests (10001).
  static std::string WithoutRefreshes(const std::string& events) {
    std::istringstream in(events);
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.size() < 6 || line.compare(line.size() - 6, 6, " 10001") != 0) out += line + "\n";
    return out;
  }

  static std::vector<std::string> WrongSuccesses(const Trace& good, const Trace& t) {
    return WrongSuccesses(good, t, ByAdapter(good), ByAdapter(t));
  }
  static std::vector<std::string> WrongSuccesses(const Trace& good, const Trace& t, const Seen& g, const Seen& got) {
    std::vector<std::string> wrong;
    std::map<std::string, const Step*> byName;
    for (const Step& s : good) byName[s.what] = &s;
    for (const Step& s : t) {
      if (s.result != 0) continue;
      auto it = byName.find(s.what);
      if (it == byName.end()) {
        if (s.what.find(" properties ") == std::string::npos)
          wrong.push_back(s.what + ": answered, but not without faults");
        continue;
      }
      if (it->second->result != 0) {
        wrong.push_back(s.what + ": succeeded where it failed without faults");
        continue;
      }
      if (s.what == "command 1") {
        // Each adapter given is one of those given without faults.
        std::istringstream in(s.data);
        std::string line;
        while (std::getline(in, line))
          if (it->second->data.find(line + "\n") == std::string::npos) wrong.push_back("command 1: adapter " + line);
      } else if (s.what == "command 2") {
        if (s.data != it->second->data) wrong.push_back(s.what + ": other data" + Difference(s.data, it->second->data));
      } else if (s.what == "events") {
        // A request to read an adapter's tree again (10001) tells of no
        // object: what a fault left out at the start and a later read found
        // asks for it. Which call a fault hits is not fixed: each adapter's
        // calls go on their own thread.
        const std::string data = WithoutRefreshes(s.data), want = WithoutRefreshes(it->second->data);
        if (data != want) wrong.push_back(s.what + ": other data" + Difference(data, want));
      }
    }
    for (const auto& [model, answers] : got) {
      auto w = g.find(model);
      if (w == g.end()) {
        wrong.push_back("adapter " + model + ": not there without faults");
        continue;
      }
      std::set<std::string> phases;
      for (const auto& [key, a] : answers) phases.insert(key.substr(0, key.find(' ')));
      // An object whose read failed at command 1 is left out until it
      // answers; one that was shown must not go.
      for (const auto& [key, want] : w->second)
        if (key.rfind("poll ", 0) == 0 && !answers.count(key) && phases.count("poll") &&
            answers.count("start " + key.substr(5)))
          wrong.push_back("adapter " + model + ", " + key + ": gone");
      for (const auto& [key, a] : answers) {
        auto x = w->second.find(key);
        if (x == w->second.end()) {
          // One that could not be read cannot be named: no answer to check.
          if (a.result != 0) continue;
          wrong.push_back("adapter " + model + ", " + key + ": not there without faults");
          continue;
        }
        if (a.result != 0) continue;
        if (x->second.result != 0)
          wrong.push_back("adapter " + model + ", " + key + ": succeeded where it failed without faults");
        else if (a.data != x->second.data && !SameProperties(a.data, x->second.data))
          wrong.push_back("adapter " + model + ", " + key + ": other data" + Difference(a.data, x->second.data));
      }
    }
    return wrong;
  }

  // Adapters whose answers differ from the fault-free session's, the one
  // the fault touched aside; one that is missing counts.
  static std::vector<std::string> LostAvailability(const Seen& good, const Seen& got, const std::string& touched) {
    std::vector<std::string> lost;
    for (const auto& [model, answers] : good) {
      if (model == touched) continue;
      auto it = got.find(model);
      if (it == got.end()) {
        lost.push_back("adapter " + model + " is missing");
        continue;
      }
      for (const auto& [key, want] : answers) {
        auto a = it->second.find(key);
        if (a == it->second.end())
          lost.push_back("adapter " + model + ", " + key + ": missing");
        else if (a->second.result != want.result || a->second.data != want.data)
          lost.push_back("adapter " + model + ", " + key + ": result " + std::to_string(a->second.result) +
                         Difference(a->second.data, want.data));
      }
    }
    return lost;
  }

  // A start on a freshly booted system, one seam call failing once from the
  // load on: command 1's result and adapters, and the topology, then the
  // unload.
  std::string Start(const vztest::StartFault* fault) {
    std::string seen;
    EXPECT_TRUE(m_Sim.Boot(VormScenario()));
    m_Sim.Clock().drive_from_this_thread();
    if (fault) EXPECT_TRUE(hwio::inject_fault(fault->call.c_str(), fault->after, EIO, false));
    std::string error;
    if (m_Host.Load(vztest::LibDir() + "/libpiDWYVormLib.so", error)) {
      m_Host.Start();
      seen = "command 1: " + std::to_string(m_Host.StartResult(1)) + "\n";
      for (const PI::CAdapterID& a : m_Host.Adapters())
        seen += "adapter " + std::to_string(a.m_Bus) + ":" + std::to_string(a.m_Device) + ":" +
                std::to_string(a.m_Function) + " " + std::to_string(a.m_Adapter) + "\n";
      if (m_Host.StartResult(1) == 0) {
        std::vector<PI::CObject> objects;
        seen += "topology: " + std::to_string(m_Host.GetTopology(objects)) + "\n";
        for (const PI::CObject& o : objects) {
          PI::CProperty name(PI::_PROPERTY_ID(30007), false);
          std::string text;
          if (m_Host.GetProperty(o.GetID(), name) == 0) name.GetValue(text);
          seen += vzhost::JsonDump(vzhost::ObjectJson(o, text)) + "\n";
        }
      }
      m_Host.Stop();
      EXPECT_TRUE(m_Host.Unload(20000)) << "every thread of the plug-in ended";
    } else {
      ADD_FAILURE() << error;
    }
    vztest::EndSession(m_Sim);
    return seen;
  }

  // One session with the fault at call n, once and from then on; what went
  // wrong is a test failure and counted.
  void Walk(const Trace& good, Fault f, unsigned long n, const std::string& label, Walked& w);

  vzhost::CPluginHost m_Host;
  // Called after the first reads, before the poll period.
  std::function<void(simvormlib::VormFamily&)> m_BeforePoll;
  // The adapter (its model) a walk's fault touches: one for every call of
  // the walk, or the same for all; empty: not known.
  std::vector<std::string> m_Touched;
  // The fault-free session's answers by adapter, for the walk's good trace.
  const Trace* m_GoodFor = nullptr;
  Seen m_Good;
};

// Call points of a walk: every one when VZ_FAULT_WALK_ALL is set, otherwise
// at most `most` spread evenly over the calls (first and last included), so
// that the walk stays short enough for every CI run.
std::vector<unsigned long> Points(unsigned long calls, unsigned long most) {
  std::vector<unsigned long> out;
  if (calls == 0) return out;
  if (getenv("VZ_FAULT_WALK_ALL") != nullptr || calls <= most) {
    for (unsigned long n = 0; n < calls; ++n) out.push_back(n);
    return out;
  }
  for (unsigned long i = 0; i < most; ++i) out.push_back(i * (calls - 1) / (most - 1));
  return out;
}

void VormHostFaults::Walk(const Trace& good, Fault f, unsigned long n, const std::string& label, Walked& w) {
  for (bool persistent : {false, true}) {
    f.after = unsigned(n);
    f.persistent = persistent;
    const Trace t = Session(f);
    if (m_GoodFor != &good) {
      m_Good = ByAdapter(good);
      m_GoodFor = &good;
    }
    const Seen seen = ByAdapter(t);
    std::vector<std::string> wrong = WrongSuccesses(good, t, m_Good, seen);
    // A fault that touched one adapter costs the others nothing.
    if (!m_Touched.empty() && (!persistent || f.adapter >= 0)) {
      const std::string touched = m_Touched.size() == 1 ? m_Touched[0] : m_Touched[n];
      for (const std::string& lost : LostAvailability(m_Good, seen, touched)) wrong.push_back(lost);
    }
    ++w.runs;
    if (!t.empty() && t[0].result == 0) ++w.answered;
    if (!wrong.empty()) {
      ++(persistent ? w.wrongPersistent : w.wrongOnce);
      ADD_FAILURE() << label << " #" << n + 1 << (persistent ? " from then on" : " once") << ": " << wrong.front();
    }
  }
}

TEST_F(VormHostFaults, FaultFreeSessionsAgree) {
  unsigned long commands = 0;
  const Trace a = Session({}, &commands);
  const Trace b = Session({});
  ASSERT_GT(a.size(), 10u);
  EXPECT_EQ(WrongSuccesses(a, b), std::vector<std::string>{});
  EXPECT_GT(commands, 100u);
}

// One EIO, once, at each of the first ioctl, open and read calls of a start
// (sampled): command 1 answers as without the fault, with every adapter
// whole.
TEST_F(VormHostFaults, OneFailedCallAtTheStartCostsTheStartNothing) {
  const std::string good = Start(nullptr);
  ASSERT_EQ(good.rfind("command 1: 0\nadapter", 0), 0u) << good;
  unsigned walked = 0, differ = 0;
  for (const vztest::StartFault& f : vztest::StartWalk()) {
    const std::string seen = Start(&f);
    ++walked;
    if (seen == good) continue;
    ++differ;
    ADD_FAILURE() << f.call << " #" << f.after << " failing once: " << Difference(seen, good);
  }
  std::printf("start walk: %u of %u starts differ from the fault-free one\n", differ, walked);
}

// The spy server's first connect (at start-up) fails: the plug-in connects
// again before it reads the spy-managed adapter, which then shows as without
// faults; a logical drive is never named from the number a failed request
// gives.
TEST_F(VormHostFaults, FailedFirstSpyConnectNamesNoLogicalDriveFromAnUnsetNumber) {
  const Trace good = Session({});
  Fault f;
  f.kind = Fault::Seam;
  f.call = "connect";
  const Trace t = Session(f);
  EXPECT_EQ(WrongSuccesses(good, t), std::vector<std::string>{});
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].result, 0) << "the start-up connects again";
  bool named = false;
  for (const Step& s : t) {
    EXPECT_EQ(s.data.find("LogicalDrive_-1"), std::string::npos) << s.what;
    named = named || s.data.find("\"LogicalDrive_0\"") != std::string::npos;
  }
  EXPECT_TRUE(named) << "the spy-managed logical drive has its name";
  // Never connected: the spy-managed adapter cannot be read, so there is no
  // answer rather than one made of unset numbers.
  f.persistent = true;
  const Trace never = Session(f);
  EXPECT_EQ(WrongSuccesses(good, never), std::vector<std::string>{});
  for (const Step& s : never) EXPECT_EQ(s.data.find("LogicalDrive_-1"), std::string::npos) << s.what;
}

// A read of the start-up scan fails once (the 60th vendor-library command,
// in the Brevix adapter's channel walk): no disk, enclosure, fan, sensor or
// supply of that adapter goes missing from what the host is given.
TEST_F(VormHostFaults, ScanReadFailingOnceLeavesNoDiskOrEnclosureOut) {
  const Trace good = Session({});
  ASSERT_GT(good.size(), 3u);
  ASSERT_EQ(good[2].what, "start topology");
  std::vector<std::string> models;
  const Seen whole = ByAdapter(good, &models);
  ASSERT_EQ(3u, models.size());
  for (unsigned after : {59u, 60u, 70u}) {
    SCOPED_TRACE(after + 1);
    Fault f;
    f.kind = Fault::Command;
    f.after = after;
    const Trace t = Session(f);
    // The Brevix adapter is shown whole or not at all (WrongSuccesses finds
    // an object gone from an adapter that is shown); the others whole.
    EXPECT_EQ(WrongSuccesses(good, t), std::vector<std::string>{});
    EXPECT_EQ(LostAvailability(whole, ByAdapter(t), models[0]), std::vector<std::string>{});
  }
}

// The controllers stop answering between two polls: the poll that cannot
// read them changes nothing the host sees and raises no event (no drive
// gone, no battery failed); the tree stays as it was, and a property read
// that needs the controllers fails rather than answer in part.
TEST_F(VormHostFaults, PollThatCannotReadTheControllersKeepsWhatTheHostSees) {
  const Trace good = Session({});
  m_BeforePoll = [](simvormlib::VormFamily& family) {
    simvormlib::VormFault f;
    f.entry = "VormLibCommand";
    f.persistent = true;
    family.model().add_fault(f);
  };
  const Trace t = Session({});
  ASSERT_EQ(t.size(), good.size());
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(t[i].what);
    EXPECT_EQ(t[i].what, good[i].what);
    // A property read that needs the controller after the poll fails rather
    // than answer in part; everything else is as it was.
    const bool pollProperties = t[i].what.rfind("poll properties", 0) == 0;
    if (pollProperties && t[i].result != 0) continue;
    EXPECT_EQ(t[i].result, good[i].result);
    if (!pollProperties) EXPECT_EQ(t[i].data, good[i].data);
  }
  EXPECT_EQ(WrongSuccesses(good, t), std::vector<std::string>{});
}

// Every vendor-library command of the session (a load, commands 1 and 2,
// the tree with every object's properties, one poll, the tree again) fails
// once, and from then on.
TEST_F(VormHostFaults, EveryFailedVendorCommandGivesAFailureOrTheRightData) {
  unsigned long commands = 0;
  std::vector<int> adapters;
  const Trace good = Session({}, &commands, nullptr, &adapters);
  ASSERT_GT(commands, 100u);
  // A command that fails once touches the adapter it was sent for.
  std::vector<std::string> models;
  ByAdapter(good, &models);
  ASSERT_EQ(3u, models.size());
  for (int a : adapters) m_Touched.push_back(a >= 0 && a < 3 ? models[size_t(a)] : "");
  Walked w;
  Fault f;
  f.kind = Fault::Command;
  for (unsigned long n : Points(commands, 24)) {
    Walk(good, f, n, "command", w);
    if (HasFatalFailure()) return;
  }
  std::printf(
      "vendor-library commands: %lu, runs %u (command 1 answered in %u), wrong success once %u, from then on %u\n",
      commands, w.runs, w.answered, w.wrongOnce, w.wrongPersistent);
}

// The commands of one adapter fail, once and from then on, at points spread
// over that adapter's commands: the other adapters answer exactly as
// without the fault, from command 1 on.
TEST_F(VormHostFaults, FailedCommandsOfOneAdapterLeaveTheOthersWhole) {
  std::vector<int> adapters;
  const Trace good = Session({}, nullptr, nullptr, &adapters);
  std::vector<std::string> models;
  ByAdapter(good, &models);
  ASSERT_EQ(3u, models.size());
  Walked w;
  for (int a = 0; a < 3; ++a) {
    const unsigned long count = static_cast<unsigned long>(std::count(adapters.begin(), adapters.end(), a));
    ASSERT_GT(count, 0u) << a;
    m_Touched = {models[size_t(a)]};
    Fault f;
    f.kind = Fault::Command;
    f.adapter = a;
    for (unsigned long n : Points(count, 8)) {
      Walk(good, f, n, "adapter " + std::to_string(a) + " command", w);
      if (HasFatalFailure()) return;
    }
  }
  std::printf("runs %u (command 1 answered in %u), wrong once %u, from then on %u\n", w.runs, w.answered, w.wrongOnce,
              w.wrongPersistent);
  EXPECT_EQ(w.runs, w.answered) << "command 1 answers whichever adapter fails";
}

// Every seam call of the session that reaches a driver, a file or the spy
// server (the clock, its waits and wake-ups are not calls that fail).
TEST_F(VormHostFaults, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  std::map<std::string, unsigned long> calls;
  const Trace good = Session({}, nullptr, &calls);
  const std::set<std::string> clock = {"cv_notify", "cv_wait", "now_ms", "steady_ms", "times", "sleep_ms"};
  // Calls that reach one adapter's means only: the spy server's connection
  // (the SATA adapter) and the MPT control device's requests (the MPT
  // adapter). One that fails once costs the other adapters nothing.
  std::vector<std::string> models;
  ByAdapter(good, &models);
  ASSERT_EQ(3u, models.size());
  const std::map<std::string, std::string> touches = {{"connect", models[2]}, {"ioctl", models[1]}};
  Walked w;
  for (auto& [call, count] : calls) {
    if (count == 0 || clock.count(call)) continue;
    const auto touched = touches.find(call);
    m_Touched.clear();
    if (touched != touches.end()) m_Touched.push_back(touched->second);
    Fault f;
    f.kind = Fault::Seam;
    f.call = call;
    for (unsigned long n : Points(count, 2)) {
      Walk(good, f, n, call, w);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(w.runs, 16u);
  std::printf("seam calls: runs %u (command 1 answered in %u), wrong success once %u, from then on %u\n", w.runs,
              w.answered, w.wrongOnce, w.wrongPersistent);
}

}  // namespace
