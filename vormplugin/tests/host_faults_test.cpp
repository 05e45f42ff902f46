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
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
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
json VormScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json families = json::object();
  for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
  s["families"] = families;
  return s;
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
                std::map<std::string, unsigned long>* calls = nullptr) {
    Trace t;
    const int fds = vztest::OpenDescriptorCount();
    json scenario = VormScenario();
    EXPECT_TRUE(m_Sim.Boot(scenario));
    auto family = m_Sim.Family<simvormlib::VormFamily>("vormlib");
    if (!family) return t;
    m_Sim.Clock().drive_from_this_thread();
    std::map<std::string, unsigned long> before;
    for (const char* const* n = hwio::names(); *n; ++n) before[*n] = hwio::call_count(*n);
    if (f.kind == Fault::Command) {
      simvormlib::VormFault v;
      v.entry = "VormLibCommand";
      v.after = f.after;
      v.persistent = f.persistent;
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
      const bool quiet = Period(m_Host.ThreadsRunning() + m_Host.Adapters().size());
      EXPECT_TRUE(quiet) << "the threads came back to their waits";
      Read(t, "poll");
      Events(t, "events");
    }
    m_Host.Stop();
    EXPECT_TRUE(m_Host.Unload(20000)) << "every thread of the plug-in ended";
    hwio::clear_faults();
    if (calls)
      for (auto& b : before) (*calls)[b.first] = hwio::call_count(b.first.c_str()) - b.second;
    if (commands) {
      *commands = 0;
      for (const simvormlib::VormRequest& r : family->model().log())
        if (r.entry == "VormLibCommand") ++*commands;
    }
    family.reset();
    m_Sim.Shutdown();
    EXPECT_EQ(vztest::OpenDescriptorCount(), fds) << "descriptors left open";
    return t;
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

  // Ids number objects only within a session: one whose first scan left an
  // adapter or object out (it arrives when it answers) numbers the others
  // differently. A trace with every id that the session gave a location
  // (property 30137) replaced by that location.
  static std::map<std::string, std::string> Locations(const Trace& t) {
    std::map<std::string, std::string> names;  // hex and decimal id -> "@location"
    const std::string tag = " properties 0x";
    for (const Step& s : t) {
      const size_t at = s.what.find(tag);
      if (s.result != 0 || at == std::string::npos) continue;
      const json props = json::parse(s.data, nullptr, false);
      if (!props.is_array()) continue;
      for (const json& p : props)
        if (p.value("id", 0) == 30137 && p.contains("value") && p["value"].is_string()) {
          const std::string hex = s.what.substr(at + tag.size() - 2);
          names[hex] = names[std::to_string(std::stoull(hex, nullptr, 16))] = "@" + p["value"].get<std::string>();
        }
    }
    return names;
  }
  // `names` beyond the trace's own: for the objects whose properties it
  // could not read.
  static Trace ByLocation(const Trace& t, const std::map<std::string, std::string>& others = {}) {
    std::map<std::string, std::string> names = Locations(t);
    for (const auto& n : others) names.insert(n);
    const std::string tag = " properties 0x";
    auto name = [&](const std::string& id) {
      const auto it = names.find(id);
      return it == names.end() ? id : it->second;
    };
    auto rename = [&](json& v) {
      if (v.is_number_unsigned()) v = name(std::to_string(v.get<unsigned long long>()));
    };
    Trace out = t;
    for (Step& s : out) {
      const size_t at = s.what.find(tag);
      if (at != std::string::npos)
        s.what = s.what.substr(0, at + tag.size() - 2) + name(s.what.substr(at + tag.size() - 2));
      if (s.what.size() > 9 && s.what.compare(s.what.size() - 9, 9, " topology") == 0) {
        std::string tree;
        std::istringstream lines(s.data);
        for (std::string l; std::getline(lines, l);) {
          json o = json::parse(l, nullptr, false);
          if (o.is_object()) {
            rename(o["id"]);
            o["id_hex"] = name(o.value("id_hex", std::string()));
            for (const char* k : {"children", "parents"})
              for (json& v : o[k]) rename(v);
          }
          tree += o.dump() + "\n";
        }
        s.data = tree;
      } else if (s.what == "events") {
        std::string events;
        std::istringstream lines(s.data);
        for (std::string l; std::getline(lines, l);) {
          const size_t space = l.find(' ');
          events += name(l.substr(0, space)) + (space == std::string::npos ? "" : l.substr(space)) + "\n";
        }
        s.data = events;
      }
    }
    return out;
  }

  // A tree (or adapter list) that only leaves out what a failed read kept
  // from the first scan, which arrives later behind the others: every object
  // it lists is in the fault-free one with the same data, its children among
  // that one's (change counters aside, which an arrival raises).
  static bool LeavesOut(const std::string& what, const std::string& got, const std::string& want) {
    auto lines = [](const std::string& text) {
      std::vector<std::string> out;
      std::istringstream in(text);
      for (std::string l; std::getline(in, l);) out.push_back(l);
      return out;
    };
    const std::vector<std::string> g = lines(got), w = lines(want);
    if (what == "command 1") {
      for (const std::string& l : g)
        if (std::find(w.begin(), w.end(), l) == w.end()) return false;
      return true;
    }
    if (what.size() <= 9 || what.compare(what.size() - 9, 9, " topology") != 0) return false;
    std::map<std::string, json> wanted;
    for (const std::string& l : w) {
      json o = json::parse(l, nullptr, false);
      if (o.is_object()) wanted[o.value("id_hex", std::string())] = o;
    }
    for (const std::string& l : g) {
      json o = json::parse(l, nullptr, false);
      if (!o.is_object()) return false;
      const auto it = wanted.find(o.value("id_hex", std::string()));
      if (it == wanted.end()) return false;
      json a = o, b = it->second;
      for (const json& c : a["children"])
        if (std::find(b["children"].begin(), b["children"].end(), c) == b["children"].end()) return false;
      for (json* x : {&a, &b}) {
        x->erase("children");
        x->erase("change_counter");
      }
      if (a != b) return false;
    }
    return true;
  }

  // Steps that succeeded with other data than without faults.
  static std::vector<std::string> WrongSuccesses(const Trace& goodById, const Trace& tById) {
    const Trace good = ByLocation(goodById), t = ByLocation(tById, Locations(goodById));
    std::vector<std::string> wrong;
    std::map<std::string, const Step*> byName;
    for (const Step& s : good) byName[s.what] = &s;
    for (const Step& s : t) {
      if (s.result != 0) continue;
      auto it = byName.find(s.what);
      if (it == byName.end()) {
        wrong.push_back(s.what + ": answered, but not without faults");
        continue;
      }
      if (it->second->result != 0)
        wrong.push_back(s.what + ": succeeded where it failed without faults");
      else if (it->second->data != s.data && !SameProperties(s.data, it->second->data) &&
               !LeavesOut(s.what, s.data, it->second->data))
        wrong.push_back(s.what + ": other data" + Difference(s.data, it->second->data));
    }
    return wrong;
  }

  // One session with the fault at call n, once and from then on; what went
  // wrong is a test failure and counted.
  void Walk(const Trace& good, Fault f, unsigned long n, const std::string& label, Walked& w);

  vzhost::CPluginHost m_Host;
  // Called after the first reads, before the poll period.
  std::function<void(simvormlib::VormFamily&)> m_BeforePoll;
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
    const std::vector<std::string> wrong = WrongSuccesses(good, t);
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
// supply of that adapter goes missing from what the host is given, beyond
// what the start leaves out until it can be read.
TEST_F(VormHostFaults, ScanReadFailingOnceLeavesNoDiskOrEnclosureOut) {
  const Trace good = ByLocation(Session({}));
  ASSERT_GT(good.size(), 3u);
  ASSERT_EQ(good[2].what, "start topology");
  std::map<std::string, std::string> trees;
  for (const Step& s : good) trees[s.what] = s.data;
  for (unsigned after : {59u, 60u, 70u}) {
    SCOPED_TRACE(after + 1);
    Fault f;
    f.kind = Fault::Command;
    f.after = after;
    const Trace t = Session(f);
    EXPECT_EQ(WrongSuccesses(good, t), std::vector<std::string>{});
    for (const Step& s : ByLocation(t))
      if (s.what == "start topology" && s.result == 0)
        EXPECT_TRUE(s.data == trees[s.what] || LeavesOut(s.what, s.data, trees[s.what])) << s.data;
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
  const Trace good = Session({}, &commands);
  ASSERT_GT(commands, 100u);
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

// Every seam call of the session that reaches a driver, a file or the spy
// server (the clock, its waits and wake-ups are not calls that fail).
TEST_F(VormHostFaults, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  std::map<std::string, unsigned long> calls;
  const Trace good = Session({}, nullptr, &calls);
  const std::set<std::string> clock = {"cv_notify", "cv_wait", "now_ms", "steady_ms", "times", "sleep_ms"};
  Walked w;
  for (auto& [call, count] : calls) {
    if (count == 0 || clock.count(call)) continue;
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
