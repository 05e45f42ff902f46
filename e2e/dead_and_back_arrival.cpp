// One of two controllers is dead from the start (each request naming it
// fails after a ten-second time-out) and answers again from 30 s on, for
// each family behind the legacy-plug-in wrapper but Vorm: the second
// controller, and the first (whose index is then the number the host gave
// the other one). Through vzhost, live, with the production bounds and poll
// intervals, beside a session of the same system without the fault: the
// late adapter arrives whole (every object, name, property and operation as
// without the fault, but for its own number) and numbered apart; no event
// tells of an object created or plugged in, as nothing is; every event that
// names an adapter names the one its object is under, as the tree shows it;
// and a logical drive deleted on the late adapter after it arrived is told
// so, named alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "late_answer_front.h"
#include "live_host.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace {

using e2e::Clock;
using e2e::Since;
using nlohmann::json;
namespace late = e2e::late;

constexpr int kLogicalDrive = 19014;
constexpr int kDeleted = 10081;
// Created: a logical drive (10080), a physical drive plugged in (10032).
const std::set<int> kCreated = {10080, 10032};

constexpr int64_t kTimeOutMs = 10000, kAnswersFromMs = 30000;
// The late adapter is asked again with a back-off of up to a minute.
constexpr int64_t kShownWithinMs = 120000;
// How long a session looks before it gives up: past the bound, so that a
// late arrival is measured rather than only missed.
constexpr int64_t kLookMs = 150000;
// What arrival tells comes within this after the adapter is shown.
constexpr int64_t kSettleMs = 15000;
constexpr int64_t kDeletionToldWithinMs = 60000;

struct Family {
  const char* name;
  std::string plugin;
  int dead;            // the index of the controller dead at the start
  std::string doomed;  // a logical drive of that controller
};
std::string Name(const Family& f) { return std::string(f.name) + (f.dead == 0 ? "First" : "Second"); }
void PrintTo(const Family& f, std::ostream* out) { *out << Name(f); }

json Load(const std::string& file) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/" + file);
  return json::parse(in);
}

// The family's two-controller system; with `dead` (0 or 1) that
// controller's requests fail after the time-out until kAnswersFromMs.
json Scenario(const std::string& family, int dead) {
  json s;
  json fault = {{"persistent", true}, {"delay_ms", kTimeOutMs}, {"until_ms", kAnswersFromMs}};
  if (family == "QS9") {
    s = Load("qs9-two.json");
    fault["adapter"] = dead;
    if (dead >= 0) s["families"]["qs9"]["faults"] = json::array({fault});
    return s;
  }
  fault["kind"] = "fail";
  fault["errno"] = 5;
  if (family == "Tevo") {
    s = late::TevoTwoControllers();
    fault["node"] = dead == 0 ? "/dev/TVRA-0" : "/dev/TVRB-0";
  } else {
    s = Load("fsa-two.json");
    // The first controller's tasks run with the clock: without them what it
    // shows on arrival is what it shows at the start without the fault.
    s["families"]["fsa"]["adapters"][0].erase("tasks");
    fault["node"] = "/dev/aac" + std::to_string(dead);
  }
  if (dead >= 0) s["faults"] = json::array({fault});
  return s;
}

// An adapter's name without the number it ends with, "(N)".
std::string Stem(const std::string& name) {
  const size_t open = name.rfind(" (");
  if (open == std::string::npos || name.empty() || name.back() != ')') return "";
  return name.substr(0, open);
}

// Every tree a session saw: each object's adapter and each adapter's name,
// the newest winning; an object that left keeps what it was under.
struct Seen {
  std::map<unsigned long long, unsigned long long> adapterOf;
  std::map<unsigned long long, std::string> adapterName;
  std::map<unsigned long long, std::string> objectName;

  void Add(const json& tree) {
    if (!tree.is_object()) return;
    for (const json& o : tree["objects"]) objectName[o["id"]] = o["name"];
    for (const auto& [name, adapter] : late::Adapters(tree)) {
      adapterName[adapter] = name;
      for (unsigned long long id : late::Below(tree, adapter)) adapterOf[id] = adapter;
    }
  }
};

// What is wrong with an event: a created one, or a text that names an
// adapter other than the one its object is under, or by another number.
std::string Fault(const json& e, const Seen& seen) {
  const int id = e["event"];
  const unsigned long long object = e["object"];
  const std::string where = seen.objectName.count(object) ? seen.objectName.at(object) : "an unknown object";
  if (kCreated.count(id)) return "created " + where;
  std::set<std::string> stems;
  for (const auto& [adapter, name] : seen.adapterName) stems.insert(Stem(name));
  stems.erase("");
  std::vector<std::string> texts{e.value("source", std::string())};
  if (e.contains("texts") && !e["texts"].empty()) texts.push_back(e["texts"][0]);
  for (const std::string& text : texts) {
    if (!stems.count(Stem(text))) continue;
    if (!seen.adapterOf.count(object)) return "names \"" + text + "\" for " + where + ", under no adapter";
    const std::string& shown = seen.adapterName.at(seen.adapterOf.at(object));
    if (text != shown) return "names \"" + text + "\" for " + where + " under \"" + shown + "\"";
  }
  return "";
}

struct Told {
  int64_t at;
  json event;
};

struct Session {
  int64_t start = -1, shownAt = -1, wholeAt = -1, deletedAt = -1, toldAt = -1, unload = -1;
  std::string late, other;  // the late adapter's name and the other's, as last shown
  std::string differences = "never shown";
  std::vector<Told> told;
  Seen seen;
};

// A picture of an adapter (late::Picture) without its own number: the
// number a late adapter gets is the host's to choose.
std::vector<std::string> Unnumbered(const std::vector<std::string>& picture, const std::string& adapter) {
  const std::string unnumbered = Stem(adapter) + " (#)";
  std::vector<std::string> out;
  for (const std::string& line : picture) {
    if (line.empty() || line[0] != '{') {
      out.push_back(line);
      continue;
    }
    json o = json::parse(line);
    if (o["name"] == adapter) o["name"] = unnumbered;
    if (o.contains("properties"))
      for (json& p : o["properties"]) {
        if (p[0] == 30120) p[1] = "#";
        if (p[1] == adapter) p[1] = unnumbered;
      }
    out.push_back(o.dump());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The system without the fault: each adapter's name and unnumbered
// picture, in the order of their numbers (which is that of their indexes).
struct Reference {
  std::vector<std::string> adapters;
  std::vector<std::vector<std::string>> pictures;
};

Reference Pictured(const Family& f, const std::string& scenario) {
  Reference r;
  late::Session s(scenario, vztest::LibDir() + "/" + f.plugin);
  for (const auto& [name, id] : late::Adapters(s.host().Ask("topology"))) {
    r.adapters.push_back(name);
    r.pictures.push_back(Unnumbered(late::Picture(s.host(), name), name));
  }
  s.host().End();
  return r;
}

// One session: the start, then a round a second (the events, a topology)
// until the adapter missing at the start (without the fault: the one that
// is dead with it) is shown whole, what arrival tells has come, and a
// logical drive deleted on it is told, or kLookMs have passed.
Session Live(const Family& f, const std::string& scenario, const Reference& reference) {
  Session s;
  late::Session host(scenario, vztest::LibDir() + "/" + f.plugin);
  auto look = [&] {
    const json tree = host.host().Ask("topology");
    s.seen.Add(tree);
    const json events = host.host().Ask("events");
    if (events.is_object())
      for (const json& e : events["events"]) s.told.push_back({host.Elapsed(), e});
    return tree;
  };
  const json first = look();
  s.start = host.Elapsed();
  std::set<unsigned long long> atStart;
  for (const auto& [name, id] : late::Adapters(first)) atStart.insert(id);
  unsigned long long late = 0, doomed = 0;
  if (atStart.size() == 2) late = late::Adapters(first).at(reference.adapters[size_t(f.dead)]);
  while (host.Elapsed() < kLookMs) {
    const Clock::time_point round = Clock::now();
    const json tree = look();
    for (const auto& [name, id] : late::Adapters(tree)) {
      if (late == 0 && !atStart.count(id)) late = id;
      if (id == late)
        s.late = name;
      else
        s.other = name;
    }
    if (s.shownAt < 0 && late != 0) s.shownAt = host.Elapsed();
    if (s.wholeAt < 0 && late != 0) {
      s.differences =
          late::Differences(reference.pictures[size_t(f.dead)], Unnumbered(late::Picture(host.host(), s.late), s.late));
      if (s.differences.empty()) s.wholeAt = host.Elapsed();
    }
    if (s.wholeAt >= 0 && s.deletedAt < 0 && host.Elapsed() >= s.wholeAt + kSettleMs) {
      for (const json& o : tree["objects"])
        if (o["kind"] == kLogicalDrive && o["name"] == f.doomed && s.seen.adapterOf[o["id"]] == late) doomed = o["id"];
      if (doomed == 0) break;
      const json del = host.host().Ask("exec " + late::Hex(doomed) + " 50050");
      EXPECT_EQ(0, late::Code(del)) << del.dump();
      s.deletedAt = host.Elapsed();
    }
    if (s.deletedAt >= 0) {
      for (const Told& t : s.told)
        if (s.toldAt < 0 && t.event["object"] == doomed && t.event["event"] == kDeleted) s.toldAt = t.at;
      if (s.toldAt >= 0 || host.Elapsed() > s.deletedAt + kDeletionToldWithinMs) break;
    }
    late::Pace(round);
  }
  look();
  const Clock::time_point stop = Clock::now();
  EXPECT_NE(host.host().End(), 3) << "plug-in threads left running";
  s.unload = Since(stop);
  return s;
}

// The events' faults, each with its time, one a line.
std::string Faults(const Session& s) {
  std::string text;
  for (const Told& t : s.told) {
    const std::string fault = Fault(t.event, s.seen);
    if (!fault.empty())
      text += std::to_string(t.at) + " ms: event " + std::to_string(t.event["event"].get<int>()) + " " + fault + "\n";
  }
  return text;
}

void Print(const Family& f, const char* what, const Session& s) {
  size_t before = 0, after = 0;
  for (const Told& t : s.told) (s.shownAt >= 0 && t.at >= s.shownAt ? after : before)++;
  std::printf(
      "%s %s: start %lld ms; %s (the other %s) shown at %lld ms, whole at %lld ms; %zu events before, %zu from then "
      "on; deletion "
      "at %lld ms, told at %lld ms; unload %lld ms\n",
      Name(f).c_str(), what, (long long)s.start, s.late.c_str(), s.other.c_str(), (long long)s.shownAt,
      (long long)s.wholeAt, before, after, (long long)s.deletedAt, (long long)s.toldAt, (long long)s.unload);
  for (const Told& t : s.told)
    std::printf("  %lld ms: %d on %s, source \"%s\", first text \"%s\"\n", (long long)t.at, t.event["event"].get<int>(),
                s.seen.objectName.count(t.event["object"]) ? s.seen.objectName.at(t.event["object"]).c_str() : "?",
                t.event.value("source", std::string()).c_str(),
                t.event["texts"].empty() ? "" : t.event["texts"][0].get<std::string>().c_str());
  std::fflush(stdout);
}

class LateArrival : public ::testing::TestWithParam<Family> {};

TEST_P(LateArrival, TellsNothingCreatedAndNamesEachAdapterAsTheTreeShowsIt) {
  // A vzhost that ended early fails the case instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  const Family& f = GetParam();
  vztest::TempDir dir("arrival" + Name(f));
  const std::string healthy = dir.Write("healthy.json", Scenario(f.name, -1).dump(1));
  const std::string dead = dir.Write("dead.json", Scenario(f.name, f.dead).dump(1));
  const Reference reference = Pictured(f, healthy);
  ASSERT_EQ(2u, reference.adapters.size()) << "without the fault";

  Session without, back;
  std::vector<std::thread> sessions;
  sessions.push_back(late::Aside("without the fault", [&] { without = Live(f, healthy, reference); }));
  sessions.push_back(late::Aside("dead and back", [&] { back = Live(f, dead, reference); }));
  for (std::thread& t : sessions) t.join();
  Print(f, "without the fault", without);
  Print(f, "dead until 30 s", back);

  EXPECT_EQ("", Faults(without)) << "without the fault";
  EXPECT_GE(without.toldAt, 0) << "the deletion told without the fault";

  EXPECT_GE(back.wholeAt, 0) << "the late adapter never shown whole: " << back.differences;
  EXPECT_LE(back.wholeAt, kShownWithinMs) << "the late adapter shown whole";
  EXPECT_NE(back.late, back.other) << "the late adapter numbered apart";
  EXPECT_EQ("", Faults(back)) << "dead until 30 s";
  EXPECT_GE(back.deletedAt, 0) << "no " << f.doomed << " deleted on the late adapter";
  EXPECT_GE(back.toldAt, 0) << "the deletion on the late adapter told";
  EXPECT_LE(back.unload, late::kUnloadMs) << "the unload";
}

INSTANTIATE_TEST_SUITE_P(
    Families, LateArrival,
    ::testing::Values(Family{"QS9", "libpiYQS9.so", 1, "Dat1"}, Family{"QS9", "libpiYQS9.so", 0, "Data"},
                      Family{"Fsa", "libpiZdxVEX.so", 1, "Degraded"}, Family{"Fsa", "libpiZdxVEX.so", 0, "Scratch"},
                      Family{"Tevo", "libpiZdxTEVO.so", 1, "Mirror"}, Family{"Tevo", "libpiZdxTEVO.so", 0, "Mirror"}),
    [](const ::testing::TestParamInfo<Family>& i) { return Name(i.param); });

}  // namespace
