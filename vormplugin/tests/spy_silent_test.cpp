// The Vorm stack as the host sees it (libpiDWYVormLib over libDWYVormLib,
// the simulated vendor library, spy server and MPT control device, in
// stepped time) with a spy server that stops answering: the plug-in answers
// what it needs the spy server for with a failure, keeps its other adapters
// as they are, and unloads. The spy client's reply bound is lowered through
// the plug-in's own export, so that each unanswered request costs a moment
// rather than the production bound.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/spy_family.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// How long the plug-in's spy client awaits a reply in the sessions with a
// silent server (ample for a server in this process that does answer), and
// in the others, as in production.
constexpr int kReplyTimeoutMs = 500;
constexpr int kProductionReplyTimeoutMs = 30000;

// The default system with only its Vorm share: a Brevix adapter, an MPT
// integrated-RAID adapter and a SATA software-RAID adapter behind the spy
// server.
json VormScenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json scenario = json::parse(in);
  json& families = scenario["families"];
  for (auto it = families.begin(); it != families.end();) {
    const std::string& name = it.key();
    if (name == "vormlib" || name == "spy" || name == "mpt")
      ++it;
    else
      it = families.erase(it);
  }
  return scenario;
}

// What the host got: per object (by its rendered identity) the result of
// its property read and the properties.
struct Read {
  int topology = -1;
  std::vector<std::string> objects;  // rendered objects, in tree order
  std::vector<int> results;          // property read of each
  std::vector<std::string> properties;
  std::vector<double> ms;  // wall time of each property read
};

struct Session {
  int start = -1;
  Read before, after;  // before and after the poll
  bool quiet = false;  // the threads came back to their waits after the poll
  bool unloaded = false;
  int fdsBefore = 0, fdsAfter = 0;
};

class VormSilentSpy : public vztest::SimTest {
 protected:
  Read ReadAll() {
    Read r;
    std::vector<PI::CObject> objects;
    r.topology = m_Host.GetTopology(objects);
    for (const PI::CObject& o : objects) {
      r.objects.push_back(vzhost::JsonDump(vzhost::ObjectJson(o, "")));
      std::vector<PI::CProperty> list;
      const auto t0 = std::chrono::steady_clock::now();
      r.results.push_back(m_Host.GetProperties(o.GetID(), list));
      r.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      json props = json::array();
      for (const PI::CProperty& p : list) props.push_back(vzhost::PropertyJson(p));
      r.properties.push_back(vzhost::JsonDump(props));
    }
    return r;
  }

  // One poll period of the wrapper's worker (2 s by the settings file),
  // every thread in its wait before time moves.
  bool Period(size_t threads) {
    if (!m_Sim.Clock().wait_blocked(threads, 60000)) return false;
    vztest::PassTime(m_Sim.Clock(), 2500);
    return m_Sim.Clock().wait_blocked(threads, 60000);
  }

  // Load, start, read everything, `silence` (the server stops answering),
  // one poll period, read everything again, stop and unload.
  Session Run(const json& scenario, const std::function<void(spysim::SpyServer&)>& silence,
              int replyTimeoutMs = kReplyTimeoutMs) {
    Session s;
    s.fdsBefore = vztest::OpenDescriptorCount();
    EXPECT_TRUE(m_Sim.Boot(scenario));
    auto spy = m_Sim.Family<spysim::SpyFamily>("spy");
    if (!spy) return s;
    m_Sim.Clock().drive_from_this_thread();
    // The wrapper loads the legacy plug-in by this name and so finds the
    // copy loaded here, whose spy client then has the lowered bound.
    void* legacy = dlopen((vztest::LibDir() + "/libDWYVormLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(legacy, nullptr) << dlerror();
    auto setBound = legacy ? reinterpret_cast<int (*)(int)>(dlsym(legacy, "SpySetReplyTimeout")) : nullptr;
    EXPECT_NE(setBound, nullptr) << "the plug-in exports the spy client's reply bound";
    if (setBound) setBound(replyTimeoutMs);
    std::string error;
    const bool loaded = m_Host.Load(vztest::LibDir() + "/libpiDWYVormLib.so", error);
    EXPECT_TRUE(loaded) << error;
    if (loaded) {
      const int started = m_Host.Start();
      s.start = m_Host.StartResult(1);
      if (started == 0) {
        s.before = ReadAll();
        if (silence) silence(spy->server());
        // Each adapter has a poll thread and the request line that carries its calls.
        s.quiet = Period(m_Host.ThreadsRunning() + 2 * m_Host.Adapters().size());
        s.after = ReadAll();
      }
      m_Host.Stop();
      s.unloaded = m_Host.Unload(60000);
    }
    if (legacy) dlclose(legacy);
    spy.reset();
    m_Sim.Shutdown();
    s.fdsAfter = vztest::OpenDescriptorCount();
    return s;
  }

  vzhost::CPluginHost m_Host;
};

// The object's id and kind and whether it lies in the subtree of the SATA
// adapter, whose values come from the spy server.
struct Place {
  uint64_t id;
  std::string kind;
  bool spyManaged;
};

std::vector<Place> Places(const Read& r) {
  std::map<uint64_t, uint64_t> parent;
  std::map<uint64_t, std::string> kind;
  std::vector<uint64_t> order;
  for (const std::string& text : r.objects) {
    const json o = json::parse(text);
    const uint64_t id = o["id"].get<uint64_t>();
    order.push_back(id);
    kind[id] = o["kind_name"].get<std::string>();
    if (!o["parents"].empty()) parent[id] = o["parents"][0].get<uint64_t>();
  }
  std::vector<Place> places;
  for (uint64_t id : order) {
    bool spy = false;
    for (uint64_t at = id;; at = parent[at]) {
      if (kind[at] == "SATA adapter") spy = true;
      if (!parent.count(at)) break;
    }
    places.push_back({id, kind[id], spy});
  }
  return places;
}

void ExpectSilenceCostsOnlyTheSpyManagedValues(const Session& good, const Session& silent) {
  EXPECT_EQ(silent.start, 0) << "the start-up goes on without the spy server";
  EXPECT_TRUE(silent.quiet) << "the poll ended and every thread came back to its wait";
  EXPECT_TRUE(silent.unloaded) << "every thread of the plug-in ended";
  EXPECT_EQ(silent.fdsAfter, silent.fdsBefore) << "descriptors left open";
  ASSERT_EQ(silent.after.topology, 0);
  ASSERT_EQ(silent.after.objects, good.after.objects) << "the tree stays as it was";
  const std::vector<Place> places = Places(silent.after);
  unsigned failed = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i].kind + " " + std::to_string(places[i].id));
    const bool same =
        silent.after.results[i] == good.after.results[i] && silent.after.properties[i] == good.after.properties[i];
    if (!places[i].spyManaged) {
      // Every other adapter exactly as without the fault.
      EXPECT_TRUE(same) << silent.after.properties[i];
      continue;
    }
    // A spy-managed value is the last one known, never made up.
    if (silent.after.results[i] != 0)
      ++failed;
    else
      EXPECT_TRUE(same) << silent.after.properties[i];
  }
  EXPECT_EQ(failed, 0u) << "a silent server's objects keep their last known values";
}

// The server answers the start-up, then stops answering: the poll that
// follows ends, and so does the unload.
TEST_F(VormSilentSpy, ServerThatStopsAnsweringCostsOnlyItsValues) {
  const Session good = Run(VormScenario(), nullptr, kProductionReplyTimeoutMs);
  ASSERT_EQ(good.start, 0);
  ASSERT_TRUE(good.quiet);
  const Session silent = Run(VormScenario(), [](spysim::SpyServer& server) {
    server.addFault({spysim::Misbehaviour::NoReply, 0, 0, 0, -1});
  });
  ExpectSilenceCostsOnlyTheSpyManagedValues(good, silent);
  // Before it stopped, the spy-managed values were there.
  EXPECT_EQ(silent.before.results, good.before.results);
}

// The scenario's server answers nothing at all, from the registration on:
// that costs what a server that cannot be reached costs, and no more time
// than the bound per request.
TEST_F(VormSilentSpy, ServerThatNeverAnswersCostsWhatOneThatIsDownCosts) {
  json down = VormScenario();
  down["hwio_faults"] = json::array({{{"call", "connect"}, {"errno", 111}, {"persistent", true}}});
  const Session unreachable = Run(down, nullptr, kProductionReplyTimeoutMs);
  json scenario = VormScenario();
  scenario["families"]["spy"]["faults"] = json::array({"no-reply:0:0:-1"});
  const Session silent = Run(scenario, nullptr);
  EXPECT_EQ(silent.start, unreachable.start);
  EXPECT_EQ(silent.quiet, unreachable.quiet);
  EXPECT_TRUE(silent.unloaded) << "every thread of the plug-in ended";
  EXPECT_EQ(silent.fdsAfter, silent.fdsBefore) << "descriptors left open";
  for (const Read* r : {&silent.before, &silent.after}) {
    const Read& want = r == &silent.before ? unreachable.before : unreachable.after;
    EXPECT_EQ(r->topology, want.topology);
    EXPECT_EQ(r->objects, want.objects);
    EXPECT_EQ(r->results, want.results);
    EXPECT_EQ(r->properties, want.properties);
  }
}

// The properties of the objects of the SATA adapter's subtree that read
// well, sorted: the values the spy server gave, whatever ids the objects got.
std::vector<std::string> SpyManagedValues(const Read& r, size_t* objects = nullptr);

// With the spy client's own bounds: a server silent from the start, or after
// its first ten replies, costs the start-up one bound; from then on every
// host read answers within a second, what needs the server with the last
// known value or a failure; once the server answers again, its values come
// back within a few polls.
struct ProductionCase {
  const char* name;
  const char* fault;
};

void PrintTo(const ProductionCase& c, std::ostream* os) { *os << c.fault; }

class VormSilentSpyProduction : public VormSilentSpy, public ::testing::WithParamInterface<ProductionCase> {};

TEST_P(VormSilentSpyProduction, ReadsAnswerAtOnceAndTheValuesComeBack) {
  const Session good = Run(VormScenario(), nullptr, kProductionReplyTimeoutMs);
  ASSERT_EQ(good.start, 0);
  json scenario = VormScenario();
  scenario["families"]["spy"]["faults"] = json::array({GetParam().fault});
  Read silent, back;
  double startS = 0;
  int periods = 0;
  ASSERT_TRUE(m_Sim.Boot(scenario));
  auto spy = m_Sim.Family<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy);
  m_Sim.Clock().drive_from_this_thread();
  void* legacy = dlopen((vztest::LibDir() + "/libDWYVormLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(legacy, nullptr) << dlerror();
  auto setBound = reinterpret_cast<int (*)(int)>(dlsym(legacy, "SpySetReplyTimeout"));
  ASSERT_NE(setBound, nullptr);
  setBound(kProductionReplyTimeoutMs);
  std::string error;
  ASSERT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiDWYVormLib.so", error)) << error;
  const auto t0 = std::chrono::steady_clock::now();
  const int started = m_Host.Start();
  startS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (started == 0) {
    // The start-up has met the silence.
    silent = ReadAll();
    spy->server().clearFaults();
    // Each adapter has a poll thread and the request line that carries its calls.
    const size_t threads = m_Host.ThreadsRunning() + 2 * m_Host.Adapters().size();
    for (periods = 1; periods <= 12; ++periods) {
      // The server answers in wall time, the polls come in stepped time: a
      // poll period is given some of both.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_TRUE(Period(threads));
      back = ReadAll();
      if (SpyManagedValues(back) == SpyManagedValues(good.after)) break;
    }
  }
  m_Host.Stop();
  EXPECT_TRUE(m_Host.Unload(60000));
  dlclose(legacy);
  spy.reset();
  m_Sim.Shutdown();

  ASSERT_EQ(started, 0);
  ASSERT_EQ(silent.topology, 0);
  const double slowest = silent.ms.empty() ? 0 : *std::max_element(silent.ms.begin(), silent.ms.end());
  printf("spy fault %s: start-up %.1f s, slowest read once silent %.1f ms, values back after %d poll(s)\n",
         GetParam().fault, startS, slowest, periods);
  EXPECT_LT(slowest, 1000.0) << "a host read waited on the silent server";
  // The other adapters' objects read as without the fault; what the silent
  // server's objects show is what it answered before, or nothing: a read
  // that fails, or a property left out, never a value made up.
  std::map<std::string, size_t> goodAt;
  for (size_t i = 0; i < good.after.objects.size(); ++i) goodAt[good.after.objects[i]] = i;
  const std::vector<Place> places = Places(silent);
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(silent.objects[i]);
    auto at = goodAt.find(silent.objects[i]);
    if (!places[i].spyManaged) {
      ASSERT_NE(at, goodAt.end());
      EXPECT_EQ(silent.results[i], good.after.results[at->second]);
      EXPECT_TRUE(silent.properties[i] == good.after.properties[at->second]);
      continue;
    }
    if (silent.results[i] != 0 || at == goodAt.end()) continue;
    std::map<int, json> known;
    for (const json& p : json::parse(good.after.properties[at->second])) known[p["id"].get<int>()] = p["value"];
    for (const json& p : json::parse(silent.properties[i])) {
      // An empty text is a value the server gave no answer for.
      if (p["value"] == "") continue;
      auto k = known.find(p["id"].get<int>());
      if (k != known.end()) EXPECT_EQ(p["value"], k->second) << "property " << k->first;
    }
  }
  // The server answers again: its values are back, all of them.
  size_t backObjects = 0, goodObjects = 0;
  EXPECT_TRUE(SpyManagedValues(back, &backObjects) == SpyManagedValues(good.after, &goodObjects))
      << "the spy server's values did not come back";
  EXPECT_EQ(backObjects, goodObjects);
  EXPECT_GT(goodObjects, 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, VormSilentSpyProduction,
                         ::testing::Values(ProductionCase{"FromTheStart", "no-reply:0:0:-1"},
                                           ProductionCase{"AfterTenReplies", "no-reply:0:0:-1:10"}),
                         [](const ::testing::TestParamInfo<ProductionCase>& i) { return std::string(i.param.name); });

std::vector<std::string> SpyManagedValues(const Read& r, size_t* objects) {
  std::vector<std::string> values;
  const std::vector<Place> places = Places(r);
  size_t n = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    if (!places[i].spyManaged) continue;
    ++n;
    if (r.results[i] == 0) values.push_back(places[i].kind + " " + r.properties[i]);
  }
  if (objects) *objects = n;
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace
