// The TEVO plug-in served to the host, timed as a whole vzhost process: the
// topology read, one rescan of the first adapter (which compares the new
// snapshot with the old one) and the topology again, on the TEVO benchmark
// system the library's configuration benchmark scans (8 adapters, 128 SAS
// disks and 64 mirrors each) and on a tenth of it (13 disks, 6 mirrors). The counters give each run's seconds and the
// growth from the tenth to the whole, against the growth in objects.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tevo_bench_system.h"

namespace {

std::string tevoVzhostScenario(int devices, int mirrors) {
  nlohmann::json s = {
      {"procdir", "/opt/vzhost/bin"},
      {"files", {{"/opt/vzhost/bin/piZdxTEVO.ini", "LegacyPlugin=ZendrixRivlibTEVO\nPollInterval=255\n"}}},
      {"families", {{"tevo", {{"controllers", TevoBenchControllers(8, devices, mirrors)}}}}}};
  const std::string path =
      "/tmp/bench_tevo_vzhost." + std::to_string(getpid()) + "." + std::to_string(devices) + ".json";
  std::ofstream(path) << s.dump();
  return path;
}

struct TevoVzhostRun {
  double seconds = -1;  // -1 when vzhost failed
  int objects = 0;      // objects of the last topology the host read
};

// One vzhost run over the scenario; its report goes to a file beside it.
TevoVzhostRun tevoVzhostRun(const std::string& scenario) {
  TevoVzhostRun run;
  std::vector<std::string> args{VZ_VZHOST, "--simulate", scenario, "--plugin", VZ_TEVO_PLUGIN, "script", "-"};
  const std::string report = scenario + ".out";
  int in[2];
  if (pipe(in) != 0) return run;
  auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VZ_VZHOST, argv.data());
    _exit(127);
  }
  close(in[0]);
  const std::string script = "topology\nexec 0x011f000000000001 50007\ntopology\n";
  if (pid > 0 && write(in[1], script.data(), script.size()) != ssize_t(script.size())) std::perror("write");
  close(in[1]);
  int status = 0;
  const bool ran = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 9, "topology:") == 0)
      run.objects = 0;
    else if (line.find(", kind ") != std::string::npos)
      ++run.objects;
  }
  std::remove(report.c_str());
  if (ran) run.seconds = seconds;
  return run;
}

void BM_TevoVzhostTopologyAndRescan(benchmark::State& state) {
  const std::string tenth = tevoVzhostScenario(13, 6), whole = tevoVzhostScenario(128, 64);
  TevoVzhostRun small, large;
  for (auto _ : state) {
    small = tevoVzhostRun(tenth);
    large = tevoVzhostRun(whole);
  }
  std::remove(tenth.c_str());
  std::remove(whole.c_str());
  if (small.seconds <= 0 || large.seconds <= 0 || small.objects == 0) {
    state.SkipWithError("vzhost failed");
    return;
  }
  state.counters["tenth_s"] = small.seconds;
  state.counters["whole_s"] = large.seconds;
  state.counters["growth"] = large.seconds / small.seconds;
  // Objects as the host saw them: the plug-in, adapters, ports, disks and
  // logical drives (the TEVO build lets the host see at most two logical
  // drives an adapter).
  state.counters["tenth_objects"] = small.objects;
  state.counters["whole_objects"] = large.objects;
  state.counters["object_growth"] = double(large.objects) / double(small.objects);
}
BENCHMARK(BM_TevoVzhostTopologyAndRescan)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
