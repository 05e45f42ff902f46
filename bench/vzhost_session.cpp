// Peak memory of a vzhost session against its length: a script of 1,000 and
// of 10,000 `props plugin` over the test plug-in, in text and in JSON. The
// counters give each peak RSS (KiB, from the child's rusage) and their
// ratio, which stays near 1 when nothing is kept per command.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

std::string Script(int commands) {
  const std::string path = "/tmp/vzhost_session." + std::to_string(getpid()) + "." + std::to_string(commands);
  std::ofstream f(path);
  for (int i = 0; i < commands; ++i) f << "props plugin\n";
  return path;
}

// Runs vzhost over the script, output dropped; its peak RSS in KiB, or -1.
long PeakRss(const std::string& script, bool json) {
  std::vector<std::string> args{VZ_VZHOST};
  if (json) args.push_back("--json");
  for (const char* a : {"--plugin", VZ_TESTPLUGIN, "script"}) args.push_back(a);
  args.push_back(script);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VZ_VZHOST, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

void BM_SessionPeakRss(benchmark::State& state) {
  const bool json = state.range(0) != 0;
  const std::string shortScript = Script(1000), longScript = Script(10000);
  long shortRss = 0, longRss = 0;
  for (auto _ : state) {
    shortRss = PeakRss(shortScript, json);
    longRss = PeakRss(longScript, json);
  }
  std::remove(shortScript.c_str());
  std::remove(longScript.c_str());
  if (shortRss <= 0 || longRss <= 0) {
    state.SkipWithError("vzhost failed");
    return;
  }
  state.SetLabel(json ? "json" : "text");
  state.counters["rss_1000_kb"] = double(shortRss);
  state.counters["rss_10000_kb"] = double(longRss);
  state.counters["ratio"] = double(longRss) / double(shortRss);
}
BENCHMARK(BM_SessionPeakRss)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
