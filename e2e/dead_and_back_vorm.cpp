// The default system's Vorm adapters (Brevix, MPT, SATA), one or two of them
// dead from the start (each call naming it fails after the library's
// ten-second time-out) and answering again from 40 s on. Through vzhost,
// live, with the production bounds and poll intervals: the start shows what
// answers within 5 s; every adapter is shown once it answers; what the host
// is told on the way tells of no logical drive created, none having been;
// and every event, a disk failing on each late adapter after it arrived
// among them, names its object or its adapter as the tree shows it (an
// adapter by the number the tree shows it under).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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

constexpr int KIND_PLUGIN = 19003;
constexpr int EVENT_LOGICAL_DRIVE_CREATED = 10080;
constexpr int64_t kStartMs = 5000, kUnloadMs = 5000;
constexpr int64_t kTimeOutMs = 10000, kAnswersFromMs = 40000;
// Every adapter shown by then; the session then goes on for a while, so that
// what the arrivals tell is seen.
constexpr int64_t kShownWithinMs = 150000, kAfterShownMs = 25000;
// A disk of each of the first two adapters fails then, after they arrived:
// its event names the disk as the tree shows it.
constexpr int64_t kDiskFailsAtMs = 100000;
const char* const kModels[] = {"DWY Brevix 320", "DWY Vorm IR 210"};

json Scenario(const std::vector<int>& dead) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json families = json::object();
  for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
  json faults = json::array();
  for (int a : dead) faults.push_back({{"adapter", a}, {"persistent", true}, {"delay_ms", kTimeOutMs}});
  families["vormlib"]["faults"] = faults;
  json actions = json::array({{{"at_ms", kAnswersFromMs}, {"do", "clear_faults"}}});
  for (int a : {0, 1})
    actions.push_back({{"at_ms", kDiskFailsAtMs},
                       {"do", "drive_state"},
                       {"adapter", a},
                       {"channel", 0},
                       {"target", 1},
                       {"state", 4}});
  families["vormlib"]["actions"] = actions;
  s["families"] = families;
  return s;
}

// The objects of a topology by id; the adapters are the plug-in's children.
struct Tree {
  std::map<unsigned long long, json> objects;
  std::vector<unsigned long long> adapters;

  explicit Tree(const json& t) {
    if (!t.is_object() || !t.contains("objects")) return;
    for (const json& o : t["objects"]) objects[o["id"].get<unsigned long long>()] = o;
    for (const auto& [id, o] : objects)
      if (o["parents"].size() == 1 && objects.count(o["parents"][0]) &&
          objects.at(o["parents"][0])["kind"] == KIND_PLUGIN)
        adapters.push_back(id);
  }
  // The adapter the object is, or is under; 0 when the tree does not show it.
  unsigned long long AdapterOf(unsigned long long id) const {
    for (int depth = 0; depth < 8; ++depth) {
      auto it = objects.find(id);
      if (it == objects.end() || it->second["parents"].empty()) return 0;
      const unsigned long long parent = it->second["parents"][0];
      auto p = objects.find(parent);
      if (p != objects.end() && p->second["kind"] == KIND_PLUGIN) return id;
      id = parent;
    }
    return 0;
  }
  std::string Name(unsigned long long id) const {
    auto it = objects.find(id);
    return it == objects.end() ? "" : it->second["name"].get<std::string>();
  }
};

struct Seen {
  int64_t start = -1, allShownAt = -1, unload = -1;
  int startCode = -1;
  size_t adaptersAtStart = 0, adapters = 0;
  std::vector<std::string> created;   // the "created" events: their sources
  std::vector<std::string> misnamed;  // events named apart from the tree
  size_t events = 0;
  std::map<std::string, size_t> toldOf;  // events by the model of their adapter
};

// An adapter's name as the tree shows it: its model, then its number.
bool NamesAnAdapter(const std::string& source) {
  const size_t open = source.rfind(" (");
  return open != std::string::npos && !source.empty() && source.back() == ')';
}

Seen Session(const std::string& scenario, size_t adapters) {
  Seen seen;
  const Clock::time_point t0 = Clock::now();
  LiveHost host(scenario, vztest::LibDir() + "/libpiDWYVormLib.so");
  Tree tree(host.Ask("topology"));
  seen.start = Since(t0);
  seen.adaptersAtStart = tree.adapters.size();
  if (tree.objects.empty()) return seen;
  std::vector<json> events;
  const auto looking = [&] {
    const int64_t t = Since(t0);
    if (seen.allShownAt < 0) return t < kShownWithinMs;
    return t < std::max(seen.allShownAt, kDiskFailsAtMs) + kAfterShownMs;
  };
  while (looking()) {
    const Clock::time_point begin = Clock::now();
    const json fetched = host.Ask("events");
    if (fetched.is_object())
      for (const json& e : fetched["events"]) events.push_back(e);
    const Tree now(host.Ask("topology"));
    if (!now.objects.empty()) tree = now;
    seen.adapters = tree.adapters.size();
    if (seen.allShownAt < 0 && tree.adapters.size() == adapters) seen.allShownAt = Since(t0);
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
  }
  // Events may tell of objects the tree shows only later: each is matched
  // against the last tree.
  seen.events = events.size();
  for (const json& e : events) {
    const std::string source = e.value("source", "");
    const unsigned long long object = e["object"].get<unsigned long long>();
    const std::string text =
        std::to_string(e["event"].get<int>()) + " of " + std::to_string(object) + " from \"" + source + "\"";
    if (e["event"] == EVENT_LOGICAL_DRIVE_CREATED) seen.created.push_back(text);
    // An event names its object, or the adapter the object is under, as
    // the tree shows them; one of an object gone may name an adapter only
    // as the tree shows one.
    const unsigned long long adapter = tree.AdapterOf(object);
    bool right = true;
    if (tree.objects.count(object) != 0) {
      right = source == tree.Name(object) || source == tree.Name(adapter);
      const std::string shown = tree.Name(adapter);
      ++seen.toldOf[shown.substr(0, shown.rfind(" ("))];
    } else if (NamesAnAdapter(source)) {
      right = false;
      for (unsigned long long a : tree.adapters) right = right || tree.Name(a) == source;
    }
    if (!right)
      seen.misnamed.push_back(text + ", the object shown as \"" + tree.Name(object) + "\" under \"" +
                              tree.Name(adapter) + "\"");
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(host.End(), 0);
  seen.unload = Since(stop);
  return seen;
}

void Check(const char* name, const Seen& s) {
  SCOPED_TRACE(name);
  std::printf(
      "%s: start %lld ms with %zu adapters, all shown at %lld ms, %zu events, %zu \"created\", %zu misnamed, "
      "unload %lld ms\n",
      name, (long long)s.start, s.adaptersAtStart, (long long)s.allShownAt, s.events, s.created.size(),
      s.misnamed.size(), (long long)s.unload);
  EXPECT_LE(s.start, kStartMs) << "the start";
  ASSERT_GE(s.allShownAt, 0) << "every adapter shown; " << s.adapters << " are";
  for (const std::string& c : s.created) ADD_FAILURE() << "told a logical drive was created: " << c;
  for (const std::string& m : s.misnamed) ADD_FAILURE() << "an event named apart from the tree: " << m;
  for (const char* model : kModels) EXPECT_GE(s.toldOf.count(model) ? s.toldOf.at(model) : 0u, 1u) << model;
  EXPECT_LE(s.unload, kUnloadMs) << "the unload";
}

TEST(VormDeadAndBack, AdaptersDeadAtTheStartArriveWithoutCreationsAndUnderTheirNumbers) {
  // A vzhost that failed its start has gone: a command to it is no answer.
  signal(SIGPIPE, SIG_IGN);
  vztest::TempDir dir("deadvorm");
  const std::string one = dir.Write("dead1.json", Scenario({1}).dump());
  const std::string two = dir.Write("dead01.json", Scenario({0, 1}).dump());
  Seen atOne, atTwo;
  auto run = [](const char* name, const std::string& scenario, Seen& seen) {
    return std::thread([name, scenario, &seen] {
      e2e::StartTurn();
      try {
        seen = Session(scenario, 3);
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
    });
  };
  std::thread a = run("adapter 1 dead", one, atOne);
  std::thread b = run("adapters 0 and 1 dead", two, atTwo);
  a.join();
  b.join();
  Check("adapter 1 dead until 40 s", atOne);
  Check("adapters 0 and 1 dead until 40 s", atTwo);
}

}  // namespace
