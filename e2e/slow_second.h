// Two adapters of a family behind the wrapper, the second answering late:
// a live session that reads the healthy adapter and the topology once a
// second while it waits for the slow one, changes a setting, deletes a
// logical drive and follows its event. What the QS9 and Vorm sessions share;
// each family says which plug-in, which kinds and which names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter_view.h"
#include "live_host.h"
#include "vztest/paths.h"

namespace e2e::slow {

using nlohmann::json;
using view::View;

constexpr int PROP_REBUILD_RATE = 30103;
constexpr int OP_DELETE = 50050;
constexpr int EVENT_DELETED = 10081;

// The bounds that hold whatever the second adapter's delay.
constexpr int64_t kStartMs = 5000;  // vzhost's start, command 1 and the first topology
constexpr int64_t kReadMs = 1000;   // a read of the healthy adapter, a topology
constexpr int64_t kUnloadMs = 5000;
constexpr int64_t kShownWithinMs = 240000;

struct Family {
  const char* plugin;  // in the build's lib/
  int adapterKind;
  const char* healthyName;  // the first adapter's name in the tree
  // Whether every read of the healthy adapter answers 0; a family whose
  // failing drive may leave the tree answers some with an error.
  bool readsAnswer;
  int otherEvent;  // an event of the healthy adapter that is not the awaited one (-1: none)
};

// What a session saw, in milliseconds from vzhost's start.
struct Seen {
  int64_t start = -1, slowestRead = 0, slowestTopology = 0, shownAt = -1, eventAt = -1, unload = -1;
  int64_t changeMs = -1, readBackAt = -1, deleteMs = -1, deletedEventAt = -1, goneAt = -1;
  size_t reads = 0, topologies = 0;
  int changeCode = -1, readBack = -1, wanted = -1, deleteCode = -1;
  std::string difference = "never read";
  bool healthyFirst = false;
};

// A session over one scenario: the start, then rounds of a read of the
// healthy adapter, a topology and the events, one round a second.
class Session {
 public:
  Session(const Family& family, const std::string& scenario, Seen& seen)
      : m_Family(family),
        m_T0(Clock::now()),
        m_Host(scenario, vztest::LibDir() + "/" + family.plugin),
        m_Seen(seen),
        m_Tree(json(), family.adapterKind) {
    const json first = m_Host.Ask("topology");
    seen.start = Since(m_T0);
    m_Tree = view::Tree(first, family.adapterKind);
    for (unsigned long long a : m_Tree.adapters)
      if (m_Tree.objects[a]["name"] == family.healthyName) m_Healthy = a;
    seen.healthyFirst = m_Healthy != 0;
    if (m_Healthy != 0) {
      const std::set<unsigned long long> below = m_Tree.Below(m_Healthy);
      m_HealthyObjects.assign(below.begin(), below.end());
    }
  }
  bool Started() const { return m_Healthy != 0; }
  LiveHost& Host() { return m_Host; }
  const view::Tree& Last() const { return m_Tree; }
  int64_t Now() const { return Since(m_T0); }
  // The adapter other than the healthy one, 0 while it is not shown.
  unsigned long long Slow() const {
    for (unsigned long long a : m_Tree.adapters)
      if (a != m_Healthy) return a;
    return 0;
  }
  unsigned long long Healthy() const { return m_Healthy; }

  // One round: a read of the next healthy object, a topology, the events
  // (added to `events`).
  void Round(std::vector<json>& events) {
    const Clock::time_point begin = Clock::now();
    if (!m_HealthyObjects.empty()) {
      const unsigned long long id = m_HealthyObjects[m_Next++ % m_HealthyObjects.size()];
      const Clock::time_point before = Clock::now();
      const json props = m_Host.Ask("props " + std::to_string(id));
      m_Seen.slowestRead = std::max(m_Seen.slowestRead, Since(before));
      ++m_Seen.reads;
      EXPECT_TRUE(props.is_object() && (!m_Family.readsAnswer || props["result"]["code"] == 0))
          << "a read of the healthy adapter";
    }
    const Clock::time_point before = Clock::now();
    const json t = m_Host.Ask("topology");
    m_Seen.slowestTopology = std::max(m_Seen.slowestTopology, Since(before));
    ++m_Seen.topologies;
    if (t.is_object()) m_Tree = view::Tree(t, m_Family.adapterKind);
    const json e = m_Host.Ask("events");
    if (e.is_object())
      for (const json& x : e["events"]) {
        events.push_back(x);
        if (m_Seen.eventAt < 0 && x["event"] != m_Family.otherEvent &&
            std::count(m_HealthyObjects.begin(), m_HealthyObjects.end(), x["object"].get<unsigned long long>()))
          m_Seen.eventAt = Now();
      }
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }

  // The rebuild rate of an adapter as the host reads it; -1 when unread.
  int Rate(unsigned long long adapter) {
    const json p = m_Host.Ask("props " + std::to_string(adapter) + " " + std::to_string(PROP_REBUILD_RATE));
    if (!p.is_object() || !p.contains("property")) return -1;
    return p["property"]["value"].get<int>();
  }

  // Sets the adapter's rebuild rate to another value, then reads it back,
  // again after each round until it reads as set or `withinMs` passed.
  void Change(unsigned long long adapter, std::vector<json>& events, int64_t withinMs) {
    m_Seen.wanted = Rate(adapter) == 20 ? 12 : 20;
    const Clock::time_point t = Clock::now();
    const json set = m_Host.Ask("setprop " + std::to_string(adapter) + " " + std::to_string(PROP_REBUILD_RATE) + " " +
                                std::to_string(m_Seen.wanted));
    m_Seen.changeMs = Since(t);
    if (set.is_object()) m_Seen.changeCode = set["result"]["code"];
    const int64_t changed = Now();
    for (;;) {
      m_Seen.readBack = Rate(adapter);
      if (m_Seen.readBack == m_Seen.wanted) {
        m_Seen.readBackAt = Now() - changed;
        return;
      }
      if (Now() >= changed + withinMs) return;
      Round(events);
    }
  }

  // Deletes the logical drive, then rounds until its event came and it left
  // the tree, or `withinMs` passed.
  void Delete(unsigned long long drive, std::vector<json>& events, int64_t withinMs) {
    const Clock::time_point t = Clock::now();
    const json del = m_Host.Ask("exec " + std::to_string(drive) + " " + std::to_string(OP_DELETE));
    m_Seen.deleteMs = Since(t);
    if (del.is_object()) m_Seen.deleteCode = del["result"]["code"];
    const int64_t deleted = Now();
    events.clear();
    while (Now() < deleted + withinMs && (m_Seen.deletedEventAt < 0 || m_Seen.goneAt < 0)) {
      Round(events);
      for (const json& e : events)
        if (m_Seen.deletedEventAt < 0 && e["event"] == EVENT_DELETED && e["object"] == drive)
          m_Seen.deletedEventAt = Now() - deleted;
      if (m_Seen.goneAt < 0 && !m_Tree.objects.count(drive)) m_Seen.goneAt = Now() - deleted;
    }
  }

  void End() {
    const Clock::time_point stop = Clock::now();
    EXPECT_NE(m_Host.End(), 3) << "plug-in threads left running";
    m_Seen.unload = Since(stop);
  }

 private:
  const Family& m_Family;
  Clock::time_point m_T0;
  LiveHost m_Host;
  Seen& m_Seen;
  view::Tree m_Tree;
  unsigned long long m_Healthy = 0;
  std::vector<unsigned long long> m_HealthyObjects;
  size_t m_Next = 0;
};

// The fault-free system: the second adapter as it reads.
inline void Reference(const Family& family, const std::string& scenario, View& view, Seen& seen) {
  Session s(family, scenario, seen);
  ASSERT_TRUE(s.Started());
  ASSERT_NE(s.Slow(), 0u) << "the second adapter with no fault";
  EXPECT_TRUE(view::Read(s.Host(), s.Last(), s.Slow(), view));
  s.End();
}

// Rounds until the second adapter reads as `whole` (seen.shownAt), for at
// most kShownWithinMs; whether it did.
inline bool ShownWhole(Session& s, const View& whole, Seen& seen, std::vector<json>& events) {
  while (s.Now() < kShownWithinMs) {
    s.Round(events);
    if (s.Slow() == 0 || whole.empty()) continue;
    View read;
    if (!view::Read(s.Host(), s.Last(), s.Slow(), read)) {
      seen.difference = "a read failed";
      continue;
    }
    seen.difference = view::Difference(read, whole);
    if (seen.difference.empty()) {
      seen.shownAt = s.Now();
      return true;
    }
  }
  return false;
}

// 300 ms a request, over a minute: the healthy adapter's event in time, and
// at `changeAtMs` a change on it done, read back within `readBackWithinMs`.
inline void ThreeHundredSession(const Family& family, const std::string& scenario, Seen& seen, int64_t changeAtMs,
                                int64_t readBackWithinMs) {
  Session s(family, scenario, seen);
  ASSERT_TRUE(s.Started()) << "the first topology";
  std::vector<json> events;
  bool changed = false;
  while (s.Now() < 60000) {
    s.Round(events);
    if (seen.shownAt < 0 && s.Slow() != 0) seen.shownAt = s.Now();
    if (!changed && s.Now() > changeAtMs) {
      changed = true;
      s.Change(s.Healthy(), events, readBackWithinMs);
    }
  }
  s.End();
}

inline void Print(const char* name, const Seen& s) {
  std::printf(
      "%s: start %lld ms, %zu reads (slowest %lld ms), %zu topologies (slowest %lld ms), second adapter shown "
      "at %lld ms, healthy event at %lld ms, change %d in %lld ms (read back %d of %d after %lld ms), delete %d in "
      "%lld ms, its event %lld ms and gone %lld ms after, unload %lld ms\n",
      name, (long long)s.start, s.reads, (long long)s.slowestRead, s.topologies, (long long)s.slowestTopology,
      (long long)s.shownAt, (long long)s.eventAt, s.changeCode, (long long)s.changeMs, s.readBack, s.wanted,
      (long long)s.readBackAt, s.deleteCode, (long long)s.deleteMs, (long long)s.deletedEventAt, (long long)s.goneAt,
      (long long)s.unload);
  std::fflush(stdout);
}

// Bounds every session keeps.
inline void CheckCommon(const Seen& s) {
  EXPECT_LE(s.start, kStartMs) << "the start";
  EXPECT_TRUE(s.healthyFirst) << "the healthy adapter in the first topology";
  EXPECT_GT(s.reads, 10u);
  EXPECT_LE(s.slowestRead, kReadMs) << "reads of the healthy adapter";
  EXPECT_LE(s.slowestTopology, kReadMs) << "topologies";
  EXPECT_GE(s.unload, 0);
  EXPECT_LE(s.unload, kUnloadMs) << "the unload";
}

// The checks of a session at 1500 ms a request, once the slow adapter's
// setting and deletion were made.
inline void CheckSlow(const Seen& s) {
  CheckCommon(s);
  EXPECT_GE(s.shownAt, 0) << "the slow adapter shown whole: " << s.difference;
  EXPECT_LE(s.shownAt, kShownWithinMs);
  if (s.shownAt >= 0) {
    EXPECT_EQ(s.changeCode, 0) << "the setting of the slow adapter";
    EXPECT_EQ(s.readBack, s.wanted) << "the setting read back";
    EXPECT_EQ(s.deleteCode, 0) << "the deletion";
    EXPECT_GE(s.deletedEventAt, 0) << "the deletion's event";
    EXPECT_GE(s.goneAt, 0) << "the deleted drive left the tree";
  }
}

}  // namespace e2e::slow
