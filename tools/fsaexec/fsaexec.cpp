// fsaexec: runs XML commands of the FSA library for tests and people.
//   fsaexec [--simulate SCENARIO] COMMAND [PARAMS] [--then COMMAND [PARAMS]]...
//   fsaexec [--simulate SCENARIO] --config
// Each command prints its code, result and error texts; buffers grow while
// the library reports them too small. --config prints the configuration XML.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rivfsax/fsax.h"
#include "sim/core.h"

namespace {

// Returns the exit status for wrong usage, 2, so that callers can return the call directly.
int fsaexecUsage() {
  std::fprintf(stderr,
               "usage: fsaexec [--simulate SCENARIO] COMMAND [PARAMS] [--then COMMAND [PARAMS]]...\n"
               "       fsaexec [--simulate SCENARIO] --config\n");
  return 2;
}

// Growth stops once a buffer has this size, 64 MiB. Fourfold steps land on it exactly: seven from
// 4096, five from 65536.
const unsigned long kFsaexecLimit = 64ul << 20;

// Issues the command again from the start after each growth, and prints only the final attempt.
// Codes -14 and -15 grow the result and the error buffer separately; at the limit the code is
// printed like any other.
int fsaexecRun(const std::string& command, const std::string& params) {
  unsigned long resultSize = 4096, errorSize = 4096;
  for (;;) {
    std::vector<char> cmd(command.begin(), command.end()), par(params.begin(), params.end());
    cmd.push_back(0);
    par.push_back(0);
    std::vector<char> result(resultSize, 0), error(errorSize, 0);
    // The call gets these lengths by pointer, so each attempt sets them anew to the full capacity.
    unsigned long resultLength = resultSize, errorLength = errorSize;
    // The sizes passed leave out the terminating zero, and empty parameters go in as a null
    // pointer.
    const int code = fsaExecute(cmd.data(), command.size(), params.empty() ? nullptr : par.data(), params.size(),
                                result.data(), &resultLength, error.data(), &errorLength);
    if (code == -14 && resultSize < kFsaexecLimit) {
      resultSize *= 4;
      continue;
    }
    if (code == -15 && errorSize < kFsaexecLimit) {
      errorSize *= 4;
      continue;
    }
    std::printf("code: %d\n", code);
    // strnlen keeps the read inside the buffer even if the text fills it without a terminator.
    std::printf("result: %s\n", std::string(result.data(), strnlen(result.data(), result.size())).c_str());
    std::printf("error: %s\n", std::string(error.data(), strnlen(error.data(), error.size())).c_str());
    return code;
  }
}

int fsaexecConfig() {
  unsigned long size = 65536;
  for (;;) {
    std::vector<char> buffer(size, 0);
    const Ret ret = fsaxGetSystemConfig(buffer.data(), size);
    if (ret.getReturn() == -14 && size < kFsaexecLimit) {
      size *= 4;
      continue;
    }
    if (ret.getReturn() != 0) {
      std::fprintf(stderr, "fsaexec: configuration: %d\n", ret.getReturn());
      return ret.getReturn();
    }
    std::fputs(buffer.data(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<sim::System> system;
  size_t i = 0;
  if (i < args.size() && args[i] == "--simulate") {
    if (i + 1 >= args.size()) return fsaexecUsage();
    try {
      sim::Options options;
      options.clock_mode = sim::Clock::Mode::Live;
      system = sim::System::from_file(sim::scenario_path(args[i + 1]), options);
      // Installed before the first library call, so that the commands run against the simulated
      // system.
      sim::install(*system);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fsaexec: scenario %s: %s\n", args[i + 1].c_str(), e.what());
      return 3;
    }
    i += 2;
  }
  if (i >= args.size()) return fsaexecUsage();
  int status = 0;
  if (args[i] == "--config") {
    if (i + 1 != args.size()) return fsaexecUsage();
    status = fsaexecConfig();
  } else {
    while (i < args.size()) {
      const std::string command = args[i++];
      std::string params;
      // The word after a command is its parameters unless it is --then: "A p --then B" runs A with
      // p, then B with none.
      if (i < args.size() && args[i] != "--then") params = args[i++];
      if (i < args.size()) {
        // Checked before this round's command runs: a third word or a trailing --then ends in the
        // usage text.
        if (args[i] != "--then" || i + 1 >= args.size()) return fsaexecUsage();
        ++i;
      }
      status = fsaexecRun(command, params);
    }
  }
  // The library finishes while the simulated system is still installed; only then is that
  // uninstalled, ahead of its destruction when main returns.
  fsaFinish();
  if (system) sim::uninstall();
  // status holds the code of the last command, and any nonzero code becomes exit status 1.
  return status == 0 ? 0 : 1;
}
