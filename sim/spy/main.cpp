// spyserver: the spy server simulator as a program, listening on
// 127.0.0.1:5554 until SIGINT or SIGTERM.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/spy_server.h"

namespace {

void usage() {
  fprintf(stderr,
          "usage: spyserver [--port N] [--scenario FILE] [--speed F] [--fault SPEC]... [-v]\n"
          "  --scenario FILE  JSON: its \"spy\" section, or the whole file as that section\n"
          "  --speed F        simulated seconds per wall-clock second (default 1)\n"
          "  --fault SPEC     KIND[:OPCODE[:PARAM[:TIMES[:AFTER]]]], KIND one of refuse, close-header,\n"
          "                   close-payload, split, delay, oversize, long-text, long-list, no-reply, slow\n"
          "  -v               print every received frame\n");
}

}  // namespace

int main(int argc, char** argv) {
  long port = 5554;
  double speed = 1.0;
  bool verbose = false;
  std::string scenario;
  std::vector<spysim::Fault> faults;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option and moves i past it, so the loop does not read
    // it as an option. With none left the program exits with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      char* end = nullptr;
      std::string v = value();
      port = strtol(v.c_str(), &end, 10);
      // strtol leaves end at the first character it cannot use, so "80x" is refused at the x. An
      // empty text needs its own test, because end then points at the NUL. Port 0 is allowed.
      if (v.empty() || *end || port < 0 || port > 65535) {
        fprintf(stderr, "spyserver: bad port '%s'\n", v.c_str());
        return 2;
      }
    } else if (a == "--scenario") {
      scenario = value();
    } else if (a == "--speed") {
      speed = atof(value().c_str());
    } else if (a == "--fault") {
      spysim::Fault f;
      std::string error;
      if (!spysim::faultFromText(value(), f, &error)) {
        fprintf(stderr, "spyserver: %s\n", error.c_str());
        return 2;
      }
      faults.push_back(f);
    } else if (a == "-v") {
      verbose = true;
    } else {
      usage();
      return 2;
    }
  }

  spysim::SpyModel model;
  try {
    if (scenario.empty()) {
      model = spysim::defaultModel();
    } else {
      std::ifstream in(scenario);
      if (!in) {
        fprintf(stderr, "spyserver: cannot read '%s'\n", scenario.c_str());
        return 1;
      }
      nlohmann::json j = nlohmann::json::parse(in);
      // Both choices are lvalues, so section refers into j without a copy and j must outlive it.
      const nlohmann::json& section = j.contains("spy") ? j["spy"] : j;
      model = spysim::modelFromJson(section);
      // These go after the faults from the command line, which keep their place at the front of
      // the list.
      for (const spysim::Fault& f : spysim::faultsFromJson(section)) faults.push_back(f);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "spyserver: %s\n", e.what());
    return 1;
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads started later inherit this mask, so none of them takes the signal with its default
  // action, which would end the process before stop() runs. sigwait also needs the signals
  // blocked.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  spysim::SpyServer server(std::move(model));
  server.setAutoAdvance(true, speed);
  // Faults and trace are set before start, so they hold from the first connection on.
  for (const auto& f : faults) server.addFault(f);
  if (verbose) server.setTrace([](const std::string& line) { std::cout << line << std::endl; });
  std::string error;
  if (!server.start(static_cast<uint16_t>(port), &error)) {
    fprintf(stderr, "spyserver: cannot listen on 127.0.0.1:%ld: %s\n", port, error.c_str());
    return 1;
  }
  // Prints the server's own port, since with --port 0 the number is known only after start. The
  // flush lets a program reading through a pipe see the line while this one waits.
  printf("spyserver: listening on 127.0.0.1:%u\n", server.port());
  fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  return 0;
}
