// The host's report of each family's largest simulated system against one a
// tenth its size (sim/scenarios/<family>-large and -tenth): the topology,
// every object's name, properties and (where its kind has them) operations,
// then the events, as `vzhost report` asks them, through the host's own
// library in stepped time (the plug-in's pauses take no wall time). Each
// answer's text is built as vzhost prints it (an object's lines appended to
// one text), timed apart, so the host side's share of the work shows beside
// the plug-in stack's.
//
// Times are the CPU time of the thread that does the work, so that other
// load on the machine does not show in them. Counters: each size's report
// and text in ms, the growth of the report from
// the tenth to the whole against the growth in objects, and the host's text
// as a share of the plug-in stack's report. A report that does not come back
// clean (a command failing) stops the benchmark with an error.
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

struct Family {
  const char* name;
  const char* plugin;
};
const Family kFamilies[] = {{"fsa", "libpiZdxVEX.so"},
                            {"tevo", "libpiZdxTEVO.so"},
                            {"vorm", "libpiDWYVormLib.so"},
                            {"qs9", "libpiYQS9.so"},
                            {"qt7", "libpiYQT7.so"}};

struct ReportRun {
  double reportMs = 0, textMs = 0;
  size_t objects = 0, lines = 0, bytes = 0;
  int failures = 0;
};

bool KindHasOperations(int kind) {
  return kind != PI::OBJ_FAN && kind != PI::OBJ_POWER_SUPPLY && kind != PI::OBJ_TEMPERATURE_SENSOR;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Boots the scenario, loads the plug-in and runs command 1 (untimed); the
// worker is not started, so nothing polls beside the report.
class BootedHost {
 public:
  BootedHost(const std::string& scenario, const std::string& plugin) {
    unsetenv("VZ_PI_CONFIG_DIR");
    if (!m_Sim.BootFile(vztest::SourceDir() + "/sim/scenarios/" + scenario + ".json")) return;
    m_Sim.Clock().drive_from_this_thread();
    std::string error;
    if (!m_Host.Load(vztest::LibDir() + "/" + plugin, error)) return;
    int rc = -1;
    Command([&] {
      std::vector<PI::CAdapterID> adapters;
      rc = m_Host.Initialize(adapters);
    });
    m_Ready = rc == 0;
  }
  ~BootedHost() {
    if (!m_Host.Loaded()) return;
    Command([this] { m_Host.DeInitialize(); });
    m_Host.Unload();
  }
  bool Ready() const { return m_Ready; }

  // As vzhost does it: the tree and every object's name first, then each
  // object's properties and operations, printed as they come and dropped.
  ReportRun Report() {
    ReportRun run;
    Command([&] {
      double plugin = 0, text = 0, t = ThreadCpuMs();
      // Adds the CPU time since the last call to `to`.
      auto lap = [&t](double& to) {
        const double now = ThreadCpuMs();
        to += now - t;
        t = now;
      };
      std::string out;
      auto print = [&] {
        run.bytes += out.size();
        run.lines += size_t(std::count(out.begin(), out.end(), '\n'));
        out.clear();
      };
      std::vector<PI::CObject> tree;
      if (m_Host.GetTopology(tree) != 0) ++run.failures;
      std::vector<std::string> names;
      for (const PI::CObject& o : tree) {
        PI::CProperty name(PI::PROP_NAME, false);
        names.emplace_back();
        if (m_Host.GetProperty(o.m_ID, name) == 0) name.GetValue(names.back());
      }
      lap(plugin);
      vzhost::AppendTreeLines(tree, names, "  ", out);
      print();
      lap(text);
      for (const PI::CObject& o : tree) {
        std::vector<PI::CProperty> properties;
        std::vector<PI::COperation> operations;
        const int rc = m_Host.GetProperties(o.m_ID, properties);
        const bool asked = KindHasOperations(o.m_Type);
        const int opsRc = asked ? m_Host.GetOperations(o.m_ID, operations) : 0;
        if (rc != 0 || opsRc != 0) ++run.failures;
        lap(plugin);
        out += "object ";
        vzhost::AppendHexID(out, o.m_ID);
        out += " (" + vzhost::KindName(o.m_Type) + ")\n";
        out += "  properties: " + vzhost::ResultText(rc) + "\n";
        for (const PI::CProperty& p : properties) vzhost::AppendPropertyLine(p, "    ", out);
        out += asked ? "  operations: " + vzhost::ResultText(opsRc) + "\n" : "  operations: none for this kind\n";
        for (const PI::COperation& op : operations) vzhost::AppendOperationLines(op, "    ", out);
        print();
        lap(text);
      }
      std::vector<PI::CEvent> events;
      if (m_Host.FetchEvents(events) != 0) ++run.failures;
      lap(plugin);
      for (const PI::CEvent& e : events) vzhost::AppendEventLine(e, "  ", out);
      print();
      lap(text);
      run.reportMs = plugin;
      run.textMs = text;
      run.objects = tree.size();
    });
    benchmark::DoNotOptimize(run.bytes);
    return run;
  }

 private:
  void Command(const std::function<void()>& command) { m_Sim.OnClockedThread(command); }

  vztest::Simulation m_Sim;
  vzhost::CPluginHost m_Host;
  bool m_Ready = false;
};

bool RunSize(const Family& f, const char* size, ReportRun& run, benchmark::State& state) {
  BootedHost h(std::string(f.name) + "-" + size, f.plugin);
  if (!h.Ready()) {
    state.SkipWithError((std::string(f.name) + "-" + size + ": no simulated system, plug-in or command 1").c_str());
    return false;
  }
  run = h.Report();
  if (run.failures != 0 || run.objects == 0) {
    state.SkipWithError((std::string(f.name) + "-" + size + ": the report did not come back clean").c_str());
    return false;
  }
  return true;
}

void BM_FamilyReport(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  state.SetLabel(f.name);
  ReportRun tenth, whole;
  double tenthMs = 0, wholeMs = 0, wholeText = 0;
  for (auto _ : state) {
    if (!RunSize(f, "tenth", tenth, state) || !RunSize(f, "large", whole, state)) return;
    tenthMs += tenth.reportMs;
    wholeMs += whole.reportMs;
    wholeText += whole.textMs;
    state.SetIterationTime((tenth.reportMs + whole.reportMs) / 1000);
  }
  const double n = double(state.iterations());
  state.counters["tenth_ms"] = tenthMs / n;
  state.counters["whole_ms"] = wholeMs / n;
  state.counters["growth"] = wholeMs / tenthMs;
  state.counters["tenth_objects"] = double(tenth.objects);
  state.counters["whole_objects"] = double(whole.objects);
  state.counters["object_growth"] = double(whole.objects) / double(tenth.objects);
  state.counters["text_ms"] = wholeText / n;
  state.counters["text_share"] = wholeText / wholeMs;
}
BENCHMARK(BM_FamilyReport)
    ->DenseRange(0, int(sizeof kFamilies / sizeof kFamilies[0]) - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One size alone, for a profile of it: family, then 0 for the tenth or 1 for the whole.
void BM_FamilyReportOneSize(benchmark::State& state) {
  const Family& f = kFamilies[state.range(0)];
  const char* size = state.range(1) ? "large" : "tenth";
  state.SetLabel(std::string(f.name) + "-" + size);
  ReportRun run;
  double ms = 0;
  for (auto _ : state) {
    if (!RunSize(f, size, run, state)) return;
    ms += run.reportMs;
    state.SetIterationTime(run.reportMs / 1000);
  }
  state.counters["objects"] = double(run.objects);
  state.counters["us_per_object"] = 1000 * ms / double(state.iterations()) / double(run.objects);
}
BENCHMARK(BM_FamilyReportOneSize)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(sizeof kFamilies / sizeof kFamilies[0]) - 1, 1), {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
