// Two QS9 controllers; the disk on the second one's port 1 is pulled at
// 30 s while that controller is healthy, answers every request late
// (1500 ms) or is dead (each request failing after the driver's ten-second
// time-out, from 3 s on, answering again from 60 s on). Through vzhost live,
// with the production poll intervals: the host is told of the pulled disk
// once, whatever the state of its controller, and the disk leaves the tree;
// while the controller is dead, its disks keep the names and values it gave
// last. The three sessions run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "live_host.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;
using nlohmann::json;

constexpr int KIND_ADAPTER = 19007;
constexpr int KIND_PHYSICAL_DISK = 19015;
constexpr int EVENT_DISK_REMOVED = 10022;

constexpr int64_t kDeadFromMs = 3000, kPulledAtMs = 30000, kAnswersFromMs = 60000;
constexpr int64_t kTimeOutMs = 10000, kSlowMs = 1500;
// Past the return by more than the longest back-off of a missing adapter:
// the pulled disk has left the tree by then.
constexpr int64_t kSessionMs = kAnswersFromMs + 60000;
constexpr int64_t kStartMs = 5000, kUnloadMs = 5000;
const char kPulledName[] = "VZSIM HD160C (1)";

enum class State { Healthy, Slow, Dead };

const char* Name(State s) {
  switch (s) {
    case State::Healthy: return "healthy";
    case State::Slow: return "slow";
    default: return "dead";
  }
}

// qs9-two.json; the second controller per state and its disk on port 1
// pulled at 30 s.
json Scenario(State state) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/qs9-two.json");
  json s = json::parse(in);
  json actions =
      json::array({{{"at_ms", kPulledAtMs}, {"do", "pull_disk"}, {"adapter", 1}, {"channel", 1}, {"position", 0}}});
  if (state == State::Slow) {
    s["families"]["qs9"]["faults"] =
        json::array({{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", kSlowMs}, {"persistent", true}}});
  } else if (state == State::Dead) {
    actions.push_back(
        {{"at_ms", kDeadFromMs}, {"do", "fault"}, {"adapter", 1}, {"persistent", true}, {"delay_ms", kTimeOutMs}});
    actions.push_back({{"at_ms", kAnswersFromMs}, {"do", "clear_faults"}});
  }
  s["families"]["qs9"]["actions"] = actions;
  return s;
}

struct Tree {
  std::map<unsigned long long, json> objects;
  explicit Tree(const json& t) {
    if (!t.is_object() || !t.contains("objects")) return;
    for (const json& o : t["objects"]) objects[o["id"].get<unsigned long long>()] = o;
  }
  // The physical disks below the adapter of that name.
  std::vector<unsigned long long> Disks(const std::string& adapter) const {
    unsigned long long root = 0;
    for (const auto& [id, o] : objects)
      if (o["kind"] == KIND_ADAPTER && o["name"] == adapter) root = id;
    std::vector<unsigned long long> out, todo{root};
    while (!todo.empty()) {
      const unsigned long long id = todo.back();
      todo.pop_back();
      auto it = objects.find(id);
      if (it == objects.end()) continue;
      if (it->second["kind"] == KIND_PHYSICAL_DISK) out.push_back(id);
      for (const json& c : it->second["children"]) todo.push_back(c.get<unsigned long long>());
    }
    return out;
  }
};

// A disk as the host sees it: its name in the tree, the code of its
// properties and their values.
std::string Look(LiveHost& host, const Tree& tree, unsigned long long disk) {
  auto it = tree.objects.find(disk);
  if (it == tree.objects.end()) return "not in the tree";
  const json props = host.Ask("props " + std::to_string(disk));
  if (!props.is_object()) return "no answer";
  std::string text = it->second["name"].get<std::string>() + ": " + props["result"]["code"].dump();
  for (const json& p : props["properties"]) text += " " + p["id"].dump() + "=" + p["value"].dump();
  return text;
}

struct Seen {
  int64_t start = -1, unload = -1, goneAt = -1, foundAt = -1;
  bool found = false;
  // Each 10022 of the pulled disk: when, and its severity.
  std::vector<std::pair<int64_t, int>> told;
  // The dead controller's disks: rounds read while it was silent, and the
  // first that differed from what it gave last.
  size_t silentRounds = 0;
  std::string changed;
};

Seen Session(const std::string& scenario, State state) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, vztest::LibDir() + "/libpiYQS9.so");
  Tree tree(host.Ask("topology"));
  seen.start = Since(t0);
  std::vector<unsigned long long> disks;
  unsigned long long pulled = 0;
  // What the second controller gave first (a slow one is shown once its
  // read completes, before the disk is pulled; the others at the start).
  std::map<unsigned long long, std::string> last;
  auto find = [&] {
    disks = tree.Disks("Kestrun Harnwick QS9 (1)");
    for (unsigned long long d : disks)
      if (tree.objects.at(d)["name"] == kPulledName) pulled = d;
    seen.found = pulled != 0 && disks.size() == 4;
    if (!seen.found) return;
    for (unsigned long long d : disks) last[d] = Look(host, tree, d);
    seen.foundAt = Since(t0);
  };
  find();

  while (Since(t0) < kSessionMs) {
    const Clock::time_point begin = Clock::now();
    if (!seen.found) {
      if (Since(t0) >= kPulledAtMs) break;
      const json topology = host.Ask("topology");
      if (topology.is_object()) tree = Tree(topology);
      find();
    }
    const json events = host.Ask("events");
    if (seen.found && events.is_object())
      for (const json& e : events["events"])
        if (e["event"] == EVENT_DISK_REMOVED && e["object"] == pulled)
          seen.told.emplace_back(Since(t0), e["severity"].get<int>());
    const json topology = host.Ask("topology");
    if (topology.is_object()) tree = Tree(topology);
    if (seen.found && seen.goneAt < 0 && !tree.objects.count(pulled)) seen.goneAt = Since(t0);
    // While dead (its first request failing only after the time-out), the
    // controller's disks read as it gave them last; the pulled one and what
    // its array's loss may change are left out once it is pulled.
    const int64_t now = Since(t0);
    if (seen.found && state == State::Dead && now > kDeadFromMs + 500 && now < kAnswersFromMs) {
      ++seen.silentRounds;
      for (unsigned long long d : disks) {
        if (now >= kPulledAtMs && d == pulled) continue;
        std::string look = Look(host, tree, d);
        std::string was = last[d];
        if (now >= kPulledAtMs) {
          // The name and that the properties answer.
          look = look.substr(0, look.find(' ', look.find(": ") + 2));
          was = was.substr(0, was.find(' ', was.find(": ") + 2));
        }
        if (look != was && seen.changed.empty())
          seen.changed = "at " + std::to_string(now) + " ms: " + look + "\nnot\n" + was;
      }
    }
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_NE(host.End(), 3) << "plug-in threads left running";
  seen.unload = Since(stop);
  return seen;
}

TEST(Qs9DeadAndBack, APulledDiskIsToldOnceWhateverItsAdaptersStateAndASilentOnesDisksKeepTheirLastValues) {
  vztest::TempDir dir;
  const State states[] = {State::Healthy, State::Slow, State::Dead};
  std::vector<std::string> scenarios;
  for (State s : states) scenarios.push_back(dir.Write(std::string(Name(s)) + ".json", Scenario(s).dump()));
  std::vector<Seen> seen(3);
  std::vector<std::thread> sessions;
  for (size_t i = 0; i < 3; ++i)
    sessions.emplace_back([&, i] {
      e2e::StartTurn();
      try {
        seen[i] = Session(scenarios[i], states[i]);
      } catch (const std::exception& e) {
        ADD_FAILURE() << Name(states[i]) << ": " << e.what();
      }
    });
  for (std::thread& t : sessions) t.join();

  for (size_t i = 0; i < 3; ++i) {
    const Seen& s = seen[i];
    SCOPED_TRACE(Name(states[i]));
    std::string told;
    for (const auto& [at, severity] : s.told)
      told += " " + std::to_string(at) + " ms (severity " + std::to_string(severity) + ")";
    std::printf("%s: start %lld ms, pulled disk told at%s, gone from the tree at %lld ms, unload %lld ms\n",
                Name(states[i]), (long long)s.start, told.empty() ? " no time" : told.c_str(), (long long)s.goneAt,
                (long long)s.unload);
    ASSERT_TRUE(s.found) << "the second controller's four disks shown before the pull";
    EXPECT_LE(s.start, kStartMs);
    EXPECT_EQ(s.told.size(), 1u) << "one 10022 for the pulled disk:" << told;
    EXPECT_GE(s.goneAt, kPulledAtMs) << "the pulled disk leaves the tree";
    EXPECT_LE(s.unload, kUnloadMs);
    if (states[i] == State::Dead) {
      std::printf("dead: %zu rounds while silent, its disks %s\n", s.silentRounds,
                  s.changed.empty() ? "as it gave them last" : s.changed.c_str());
      EXPECT_LT(s.foundAt, kDeadFromMs) << "its disks read before its death";
      EXPECT_GT(s.silentRounds, 30u);
      EXPECT_EQ(s.changed, "") << "a silent controller's disk as it gave it last";
    }
  }
}

}  // namespace
