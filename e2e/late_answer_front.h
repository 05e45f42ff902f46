// The sessions of a storage-library family (TEVO, FSA: one plug-in front)
// whose second controller answers every request late but in time, through
// vzhost live with the production poll intervals, beside a session of the
// same system without the delay:
// - slow by much: command 1 and the first topology come within 5 s with
//   the healthy controller in them, every topology and every read of the
//   healthy adapter within a second meanwhile; the slow controller arrives
//   later, whole (every object, name and property as without the delay);
//   a setting changed on it answers 0 and reads back, a logical drive
//   deleted on it is reported done, leaves the tree and is told; the unload
//   takes 5 s at most;
// - slow by 300 ms, for a minute: the same bounds of the start, the reads
//   and the unload, the healthy controller's event within one poll of when
//   it comes without the delay, and a change on it done.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "live_host.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace e2e::late {

// The TEVO system with a second controller like the first, on a driver of
// its own (/dev/TVRB-0) and without the first's events.
inline nlohmann::json TevoTwoControllers() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/tevo.json");
  nlohmann::json s = nlohmann::json::parse(in);
  nlohmann::json& controllers = s["families"]["tevo"]["controllers"];
  nlohmann::json second = controllers[0];
  second["driver"] = "TVRB";
  second["host"] = 13;
  second["major"] = 234;
  second.erase("events");
  second["firmware"]["unique_id"] = 4661;
  second["firmware"]["adapter"]["bus"] = 4;
  controllers.push_back(second);
  return s;
}

using nlohmann::json;

constexpr int64_t kStartMs = 5000;
constexpr int64_t kReadMs = 1000;
constexpr int64_t kShownWholeMs = 240000;
constexpr int64_t kUnloadMs = 5000;
// The host's event of a logical drive deleted.
constexpr int kDeleted = 10081;
// The front rereads the system every fifth round of the host's worker (2 s).
constexpr int64_t kOnePollMs = 10000;

// What a family's sessions need: its plug-in, its system with the second
// controller slow by `delayMs` (0: not slow), a setting of an adapter and
// the logical drive deleted on the slow one.
struct Family {
  std::string plugin;
  std::function<json(int64_t delayMs)> scenario;
  int setting;
  int slowValue, healthyValue;
  std::string doomed;
};

inline std::string Hex(unsigned long long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016llx", id);
  return text;
}

inline int Code(const json& r) { return r.is_object() ? r.value("result", json::object()).value("code", -1) : -1; }

// The adapters (the plug-in object's children) by name.
inline std::map<std::string, unsigned long long> Adapters(const json& tree) {
  std::map<std::string, unsigned long long> adapters;
  if (!tree.is_object()) return adapters;
  std::map<unsigned long long, std::string> names;
  for (const json& o : tree["objects"]) names[o["id"]] = o["name"];
  for (const json& o : tree["objects"])
    if (o["kind"] == 19003)
      for (const json& c : o["children"]) adapters[names[c.get<unsigned long long>()]] = c;
  return adapters;
}

// Every object below an adapter, the adapter too.
inline std::set<unsigned long long> Below(const json& tree, unsigned long long root) {
  std::map<unsigned long long, const json*> byId;
  for (const json& o : tree["objects"]) byId[o["id"]] = &o;
  std::set<unsigned long long> seen;
  std::vector<unsigned long long> next{root};
  while (!next.empty()) {
    const unsigned long long id = next.back();
    next.pop_back();
    if (!seen.insert(id).second || !byId.count(id)) continue;
    for (const json& c : (*byId[id])["children"]) next.push_back(c.get<unsigned long long>());
  }
  return seen;
}

// What the host reads of an adapter's objects, without their ids (a late
// controller may be numbered otherwise): each object's kind, name, number of
// children, properties and operations, one text each, sorted.
inline std::vector<std::string> Picture(LiveHost& host, const std::string& adapterName) {
  const json report = host.Ask("report");
  if (!report.is_object()) return {"no report"};
  const json& tree = report["topology"];
  const auto adapters = Adapters(tree);
  if (!adapters.count(adapterName)) return {"no adapter " + adapterName};
  const std::set<unsigned long long> below = Below(tree, adapters.at(adapterName));
  std::map<unsigned long long, json> entries;
  for (const json& o : tree["objects"])
    if (below.count(o["id"]))
      entries[o["id"]] = {{"kind", o["kind"]}, {"name", o["name"]}, {"children", o["children"].size()}};
  for (const json& o : report["objects"]) {
    const unsigned long long id = o["id"];
    if (!entries.count(id)) continue;
    json props = json::array();
    for (const json& p : o["properties"].value("properties", json::array()))
      props.push_back({p.value("id", 0), p.value("value", json())});
    entries[id]["properties"] = props;
    entries[id]["operations"] = o["operations"];
  }
  std::vector<std::string> picture;
  for (const auto& [id, e] : entries) picture.push_back(e.dump());
  std::sort(picture.begin(), picture.end());
  return picture;
}

// The lines of one picture that the other lacks.
inline std::string Differences(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  // Each object by its kind and name, the first lines in full.
  std::string out;
  size_t lines = 0;
  auto tell = [&](const char* what, const std::string& line) {
    const json o = json::parse(line);
    out += std::string(what) + std::to_string(o.value("kind", 0)) + " " + o.value("name", std::string()) + "\n";
    if (++lines <= 2) out += "  " + line.substr(0, 600) + "\n";
  };
  for (const std::string& m : missing) tell("missing: ", m);
  for (const std::string& e : extra) tell("unexpected: ", e);
  return out;
}

// One live session, timing every read it makes.
class Session {
 public:
  Session(const std::string& scenario, const std::string& plugin) : m_T0(Clock::now()), m_Host(scenario, plugin) {}

  LiveHost& host() { return m_Host; }
  int64_t Elapsed() const { return Since(m_T0); }

  // A read the host makes of the snapshot: its time counts.
  json Read(const std::string& command) {
    const Clock::time_point before = Clock::now();
    json r = m_Host.Ask(command);
    const int64_t took = Since(before);
    ++reads;
    if (took > slowestRead) {
      slowestRead = took;
      slowestWhat = command;
    }
    if (took > kReadMs) ++slowReads;
    return r;
  }

  // The topology now (timed), the events fetched after it kept.
  json Look(const std::set<unsigned long long>& healthy) {
    json tree = Read("topology");
    if (!healthy.empty()) {
      auto next = healthy.upper_bound(m_LastRead);
      if (next == healthy.end()) next = healthy.begin();
      m_LastRead = *next;
      Read("props " + Hex(*next));
    }
    const json events = m_Host.Ask("events");
    if (events.is_object())
      for (const json& e : events["events"]) {
        json seen = e;
        seen["at_ms"] = Elapsed();
        told.push_back(seen);
      }
    return tree;
  }

  int64_t start = -1, slowestRead = 0, unload = -1;
  size_t reads = 0, slowReads = 0;
  std::string slowestWhat;
  json told = json::array();

 private:
  Clock::time_point m_T0;
  LiveHost m_Host;
  unsigned long long m_LastRead = 0;
};

// Paces a loop to one round a second.
inline void Pace(Clock::time_point since) {
  const int64_t rest = 1000 - Since(since);
  if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
}

// What the session without the delay shows: the adapters in order, the
// slow one's picture at the start.
struct Reference {
  std::vector<std::string> adapters;
  std::vector<std::string> slowPicture;
};

// The adapters and the slow one's picture, from a session without the delay.
inline Reference Pictured(const Family& f, const std::string& scenario) {
  Reference ref;
  Session s(scenario, f.plugin);
  const json tree = s.Read("topology");
  for (const auto& [name, id] : Adapters(tree)) ref.adapters.push_back(name);
  EXPECT_EQ(2u, ref.adapters.size()) << "without the delay";
  if (ref.adapters.size() == 2) ref.slowPicture = Picture(s.host(), ref.adapters[1]);
  s.host().End();
  return ref;
}

// When the healthy controller's first event after the start comes without
// the delay.
inline int64_t EventWithoutDelay(const Family& f, const std::string& scenario, const Reference& ref) {
  if (ref.adapters.size() != 2) return -1;
  Session s(scenario, f.plugin);
  const json tree = s.Read("topology");
  const auto adapters = Adapters(tree);
  if (!adapters.count(ref.adapters[0])) return -1;
  const std::set<unsigned long long> healthy = Below(tree, adapters.at(ref.adapters[0]));
  s.host().Ask("events");  // what the start tells
  int64_t eventAt = -1;
  while (s.Elapsed() < 60000 && eventAt < 0) {
    const Clock::time_point round = Clock::now();
    s.Look(healthy);
    for (const json& e : s.told)
      if (eventAt < 0 && healthy.count(e["object"].get<unsigned long long>())) eventAt = e["at_ms"];
    Pace(round);
  }
  s.host().End();
  std::printf("%s without the delay: the healthy controller's event at %lld ms\n", f.plugin.c_str(),
              (long long)eventAt);
  std::fflush(stdout);
  return eventAt;
}

// The start: command 1 and the first topology, within kStartMs, with the
// healthy controller in it; its objects.
inline std::set<unsigned long long> Started(Session& s, const Reference& ref) {
  const json tree = s.host().Ask("topology");
  s.start = s.Elapsed();
  EXPECT_LE(s.start, kStartMs) << "command 1 and the first topology";
  const auto adapters = Adapters(tree);
  EXPECT_TRUE(adapters.count(ref.adapters[0])) << "the healthy controller at the start: " << tree.dump();
  if (!adapters.count(ref.adapters[0])) return {};
  return Below(tree, adapters.at(ref.adapters[0]));
}

inline void Ended(Session& s) {
  const Clock::time_point stop = Clock::now();
  EXPECT_NE(s.host().End(), 3) << "plug-in threads left running";
  s.unload = Since(stop);
  EXPECT_LE(s.unload, kUnloadMs) << "the unload";
}

inline void ReadsHeld(const Session& s) {
  EXPECT_GT(s.reads, 10u);
  EXPECT_EQ(s.slowReads, 0u) << "reads over " << kReadMs << " ms; the slowest " << s.slowestRead
                             << " ms: " << s.slowestWhat;
}

// The second controller slow by much: it arrives whole, is changed and
// believed; the host and the healthy controller never wait for it.
inline void SlowByMuch(const Family& f, const std::string& scenario, const Reference& ref) {
  if (ref.adapters.size() != 2) return;
  Session s(scenario, f.plugin);
  const std::set<unsigned long long> healthy = Started(s, ref);
  const std::string slowName = ref.adapters[1];
  int64_t shownAt = -1;
  std::string whole = "never shown";
  unsigned long long slow = 0;
  while (s.Elapsed() < kShownWholeMs + 5000) {
    const Clock::time_point round = Clock::now();
    const json tree = s.Look(healthy);
    const auto adapters = Adapters(tree);
    if (adapters.count(slowName)) {
      shownAt = s.Elapsed();
      slow = adapters.at(slowName);
      whole = Differences(ref.slowPicture, Picture(s.host(), slowName));
      break;
    }
    Pace(round);
  }
  std::printf("%s slow by much: command 1 %lld ms; slow controller shown at %lld ms\n", f.plugin.c_str(),
              (long long)s.start, (long long)shownAt);
  std::fflush(stdout);
  EXPECT_GE(shownAt, 0) << "the slow controller never shown";
  EXPECT_LE(shownAt, kShownWholeMs) << "the slow controller shown";
  EXPECT_EQ("", whole) << "the slow controller as without the delay";
  if (shownAt >= 0) {
    // A setting of the slow adapter answers as the controller does, and
    // reads back.
    Clock::time_point asked = Clock::now();
    const json set =
        s.host().Ask("setprop " + Hex(slow) + " " + std::to_string(f.setting) + " " + std::to_string(f.slowValue));
    const int64_t setMs = Since(asked);
    EXPECT_EQ(0, Code(set)) << set.dump();
    int64_t readBack = -1;
    while (Since(asked) < 120000 && readBack < 0) {
      const Clock::time_point round = Clock::now();
      s.Look(healthy);
      const json r = s.Read("props " + Hex(slow) + " " + std::to_string(f.setting));
      if (r.is_object() && r.contains("property") && r["property"]["value"] == f.slowValue) readBack = Since(asked);
      Pace(round);
    }
    EXPECT_GE(readBack, 0) << "the setting read back";
    // A logical drive deleted on it is reported done, leaves the tree and
    // is told.
    const json tree = s.Read("topology");
    unsigned long long doomed = 0;
    const std::set<unsigned long long> ofSlow = Below(tree, slow);
    for (const json& o : tree["objects"])
      if (o["kind"] == 19014 && o["name"] == f.doomed && ofSlow.count(o["id"])) doomed = o["id"];
    EXPECT_NE(doomed, 0u) << "no " << f.doomed << " on the slow adapter";
    int64_t deleteMs = -1, goneAt = -1, toldAt = -1;
    if (doomed) {
      asked = Clock::now();
      const json del = s.host().Ask("exec " + Hex(doomed) + " 50050");
      deleteMs = Since(asked);
      EXPECT_EQ(0, Code(del)) << del.dump();
      while (Since(asked) < 120000 && (goneAt < 0 || toldAt < 0)) {
        const Clock::time_point round = Clock::now();
        const json now = s.Look(healthy);
        bool there = false;
        for (const json& o : now["objects"]) there = there || o["id"] == doomed;
        if (!there && goneAt < 0) goneAt = Since(asked);
        for (const json& e : s.told)
          if (toldAt < 0 && e["object"] == doomed && e["event"] == kDeleted) toldAt = Since(asked);
        Pace(round);
      }
      EXPECT_GE(goneAt, 0) << "the deleted logical drive left the tree";
      EXPECT_GE(toldAt, 0) << "the deletion told";
    }
    std::printf(
        "%s slow by much: setting answered in %lld ms, read back at %lld ms; deletion answered in %lld ms, "
        "gone at %lld ms, told at %lld ms\n",
        f.plugin.c_str(), (long long)setMs, (long long)readBack, (long long)deleteMs, (long long)goneAt,
        (long long)toldAt);
    std::fflush(stdout);
  }
  Ended(s);
  std::printf("%s slow by much: %zu reads, %zu over 1 s, slowest %lld ms (%s), unload %lld ms\n", f.plugin.c_str(),
              s.reads, s.slowReads, (long long)s.slowestRead, s.slowestWhat.c_str(), (long long)s.unload);
  std::fflush(stdout);
  ReadsHeld(s);
}

// The second controller slow by 300 ms for a minute: the healthy controller
// is told of and changed as without it. When its event came (-1: never).
inline int64_t SlowBy300(const Family& f, const std::string& scenario, const Reference& ref) {
  if (ref.adapters.size() != 2) return -1;
  Session s(scenario, f.plugin);
  const std::set<unsigned long long> healthy = Started(s, ref);
  unsigned long long adapter = 0;
  {
    const auto adapters = Adapters(s.host().Ask("topology"));
    if (adapters.count(ref.adapters[0])) adapter = adapters.at(ref.adapters[0]);
  }
  s.host().Ask("events");  // what the start tells
  int64_t eventAt = -1, setMs = -1, readBack = -1;
  bool changed = false;
  Clock::time_point asked;
  while (s.Elapsed() < 60000) {
    const Clock::time_point round = Clock::now();
    s.Look(healthy);
    for (const json& e : s.told)
      if (eventAt < 0 && healthy.count(e["object"].get<unsigned long long>())) eventAt = e["at_ms"];
    // The change after the event, so that its own event is not taken for it.
    if (!changed && adapter && (eventAt >= 0 || s.Elapsed() > 40000)) {
      changed = true;
      asked = Clock::now();
      const json set = s.host().Ask("setprop " + Hex(adapter) + " " + std::to_string(f.setting) + " " +
                                    std::to_string(f.healthyValue));
      setMs = Since(asked);
      EXPECT_EQ(0, Code(set)) << set.dump();
    }
    if (changed && readBack < 0) {
      const json r = s.Read("props " + Hex(adapter) + " " + std::to_string(f.setting));
      if (r.is_object() && r.contains("property") && r["property"]["value"] == f.healthyValue) readBack = Since(asked);
    }
    Pace(round);
  }
  Ended(s);
  std::printf(
      "%s slow by 300 ms: command 1 %lld ms, %zu reads, %zu over 1 s, slowest %lld ms (%s), event at %lld ms "
      "change answered in %lld ms, read back at %lld ms, unload %lld ms\n",
      f.plugin.c_str(), (long long)s.start, s.reads, s.slowReads, (long long)s.slowestRead, s.slowestWhat.c_str(),
      (long long)eventAt, (long long)setMs, (long long)readBack, (long long)s.unload);
  std::fflush(stdout);
  ReadsHeld(s);
  EXPECT_TRUE(changed);
  EXPECT_GE(readBack, 0) << "the change on the healthy controller read back";
  return eventAt;
}

// Runs fn on a thread of its own; an exception fails the test, as the
// body's own would.
inline std::thread Aside(const std::string& what, std::function<void()> fn) { return e2e::InTurn(what, std::move(fn)); }

// Both sessions of a family side by side, beside one without the delay.
inline void Run(const Family& f, const vztest::TempDir& dir, int64_t muchMs) {
  auto write = [&](const std::string& name, int64_t delayMs) {
    return dir.Write(name + ".json", f.scenario(delayMs).dump(1));
  };
  const std::string plain = write("plain", 0), much = write("much", muchMs), some = write("some", 300);
  const Reference ref = Pictured(f, plain);
  ASSERT_EQ(2u, ref.adapters.size());
  int64_t without = -1, with = -1;
  std::vector<std::thread> sessions;
  sessions.push_back(Aside("without the delay", [&] { without = EventWithoutDelay(f, plain, ref); }));
  sessions.push_back(Aside("slow by much", [&] { SlowByMuch(f, much, ref); }));
  sessions.push_back(Aside("slow by 300 ms", [&] { with = SlowBy300(f, some, ref); }));
  for (std::thread& t : sessions) t.join();
  ASSERT_GE(without, 0) << "the healthy controller's event without the delay";
  EXPECT_GE(with, 0) << "the healthy controller's event, slow by 300 ms";
  EXPECT_LE(with, without + kOnePollMs) << "the healthy controller's event, slow by 300 ms";
}

}  // namespace e2e::late
