// Whole-process peak memory of `vzhost --simulate script -` with all five
// plug-ins of the host's interface loaded, over the default simulated system
// (every family, the simulators in the same process): a script of 1,000 and
// of 10,000 commands, fed through standard input. The counters give each
// peak RSS (KiB, from the child's rusage) and their ratio, which stays near 1
// when neither the plug-ins nor the simulators keep anything per command
// (the process runs with one malloc arena, see PeakRss).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

const char* const kPlugins[] = {"libpiYQS9.so", "libpiYQT7.so", "libpiDWYVormLib.so", "libpiZdxVEX.so",
                                "libpiZdxTEVO.so"};

// What a host asks over and over: the tree, the plugin object's properties
// and the queued events.
std::string Script(int commands) {
  static const char* const kCommands[] = {"topology\n", "props plugin\n", "events\n"};
  std::string s;
  for (int i = 0; i < commands; ++i) s += kCommands[i % 3];
  return s;
}

// Runs vzhost over the script on its standard input, output dropped; its
// peak RSS in KiB, or -1 when it did not end well (1, a command's failure
// code, is a plug-in's answer on this system, not a failed run).
long PeakRss(const std::string& script) {
  std::vector<std::string> args{VZ_VZHOST, "--simulate", "default"};
  for (const char* p : kPlugins) {
    args.push_back("--plugin");
    args.push_back(std::string(VZ_LIB_DIR) + "/" + p);
  }
  args.push_back("script");
  args.push_back("-");
  int in[2];
  if (pipe(in) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    unsetenv("VZ_PI_CONFIG_DIR");
    // One malloc arena: with one per thread, how much each of the plug-ins'
    // and simulators' threads holds at once depends on their timing (the
    // ratio swings between 1.05 and 1.15 with the machine's load) and hides
    // what is kept per command, which is what this measures.
    setenv("MALLOC_ARENA_MAX", "1", 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VZ_VZHOST, argv.data());
    _exit(127);
  }
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; pid > 0 && done < script.size();) {
    const ssize_t n = write(in[1], script.data() + done, script.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(in[1]);
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return ru.ru_maxrss;
}

void BM_AllPluginsPeakRss(benchmark::State& state) {
  const std::string shortScript = Script(1000), longScript = Script(10000);
  long shortRss = 0, longRss = 0;
  for (auto _ : state) {
    shortRss = PeakRss(shortScript);
    longRss = PeakRss(longScript);
  }
  if (shortRss <= 0 || longRss <= 0) {
    state.SkipWithError("vzhost failed");
    return;
  }
  state.counters["rss_1000_kb"] = double(shortRss);
  state.counters["rss_10000_kb"] = double(longRss);
  state.counters["ratio"] = double(longRss) / double(shortRss);
}
BENCHMARK(BM_AllPluginsPeakRss)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
