// Test-only runner: boots the simulated system of a scenario (its spy server
// answers on 127.0.0.1:5554 through the seam), runs the whole of ccstart's
// main in this process and, after every exit handler has run, writes what
// the server received to LOG, one line per frame: "OPCODE WORD0".
//   ccstart_sim SCENARIO LOG [--fault SPEC]... [--reply-timeout MS] [-- ARGS...]
// SPEC is the spy server's fault form KIND[:OPCODE[:PARAM[:TIMES]]];
// --reply-timeout sets how long the spy client awaits a reply.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "ccstart.h"
#include "sim/core.h"
#include "sim/spy_family.h"
#include "spy/spyclient.h"

namespace {

std::unique_ptr<sim::System> g_system;
std::string g_log;

void WriteLog() {
  if (!g_system) return;
  auto spy = g_system->family_as<spysim::SpyFamily>("spy");
  FILE* f = std::fopen(g_log.c_str(), "w");
  if (!f) return;
  if (spy)
    for (const auto& frame : spy->server().frames()) std::fprintf(f, "%u %u\n", frame.opcode, frame.word(0));
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ccstart_sim SCENARIO LOG [--fault SPEC]... [--reply-timeout MS] [-- ARGS...]\n");
    return 125;
  }
  g_log = argv[2];
  int next = 3;
  int replyTimeout = 0;
  try {
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    g_system = sim::System::from_file(sim::scenario_path(argv[1]), options);
    auto spy = g_system->family_as<spysim::SpyFamily>("spy");
    for (; next + 1 < argc; next += 2) {
      if (std::strcmp(argv[next], "--reply-timeout") == 0) {
        replyTimeout = std::atoi(argv[next + 1]);
        continue;
      }
      if (std::strcmp(argv[next], "--fault") != 0) break;
      spysim::Fault fault;
      std::string error;
      if (!spy || !spysim::faultFromText(argv[next + 1], fault, &error)) {
        std::fprintf(stderr, "ccstart_sim: bad fault \"%s\": %s\n", argv[next + 1], error.c_str());
        return 125;
      }
      spy->server().addFault(fault);
    }
    if (next < argc && std::strcmp(argv[next], "--") == 0) ++next;
    sim::install(*g_system);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ccstart_sim: %s\n", e.what());
    return 125;
  }
  // Registered before the client's own exit handler, so it runs after it and
  // the log holds the unregistration too.
  std::atexit(WriteLog);
  if (replyTimeout > 0) SpySetReplyTimeout(replyTimeout);
  argv[next - 1] = argv[0];
  return CcstartMain(argc - next + 1, argv + next - 1);
}
