// The child side of the spy client tests that need a fresh process (the
// client keeps its state process-wide) or end it (exit, interrupt). It runs
// as a program of its own, so no test forks a process that already runs
// server threads.
//
//   spyclient_child CASE [ADDRESS | FORM]
//
// The exit status is the case's result: 0 passed, another number names the
// check that failed (the test prints it). A case that returns ends the
// process without running exit handlers. Cases named "system-..." boot a
// simulated system with its own spy server on a free port, so that the
// client's 127.0.0.1:5554 reaches that server; they print what the server
// received as lines "frame OPCODE PID HEADER-HEX" for the test to read.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <sim/core.h>
#include <sim/spy_family.h>

#include "spy/spyclient.h"

namespace {

std::string g_arg;

std::unique_ptr<sim::System> g_system;

spysim::SpyServer* bootSystem() {
  g_system = sim::System::from_text(R"({"families": {"spy": {"controllers": [{}]}}})");
  sim::install(*g_system);
  auto spy = g_system->family_as<spysim::SpyFamily>("spy");
  if (!spy || !spy->serving()) return nullptr;
  return &spy->server();
}

void printFrames(spysim::SpyServer& server) {
  for (const auto& f : server.frames()) {
    printf("frame %u %u ", f.opcode, f.processId);
    for (uint8_t b : f.header) printf("%02x", b);
    printf(" %zu\n", f.payload.size());
  }
  fflush(stdout);
}

// Milliseconds the call took.
long long timed(const std::function<void()>& call) {
  const auto t0 = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Probes the silent server until it answers (at most 10 s).
bool probeUntilAnswered() {
  for (int i = 0; i < 500; ++i) {
    if (SpyProbe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int endSystem(int rc) {
  sim::uninstall();
  g_system.reset();
  return rc;
}

const std::map<std::string, std::function<int()>>& cases() {
  static const std::map<std::string, std::function<int()>> table = {
      {"sequence",
       [] {
         if (init_Talk2Spy_process(g_arg.c_str()) != 0) return 10;
         if (spy__get_LogicalDrivesNumber() != -1) return 11;
         if (spy__get_LogicalDrivesNumber() != 3) return 12;
         if (Communication.counter != 3) return 13;
         return 0;
       }},
      {"late-first-reply",
       [] {
         if (init_Talk2Spy_process(g_arg.c_str()) != -1) return 10;
         if (IsRegistered) return 11;
         // The late registration reply is dropped; this request gets its own.
         if (spy__get_LogicalDrivesNumber() != 3) return 12;
         // After one timely reply a longer delay is waited out.
         if (spy__get_DrivesNumber() != 6) return 13;
         if (spy__get_ControllersNumber() != 1) return 14;
         return 0;
       }},
      {"first-reply-in-time",
       [] {
         if (init_Talk2Spy_process(g_arg.c_str()) != 0) return 10;
         if (!IsRegistered) return 11;
         return spy__get_LogicalDrivesNumber() == 3 ? 0 : 12;
       }},
      {"unanswered-first",
       [] {
         // Connected but not registered: the first request is the number below.
         CommunicateStartup(&Communication, SPY_CLIENT_KIND, g_arg.c_str());
         if (Communication.error[0]) return 20;
         if (spy__get_LogicalDrivesNumber() != -1) return 21;
         if (spy__get_LogicalDrivesNumber() != -1) return 22;
         if (spy__get_ControllersNumber() != 1) return 23;
         if (spy__get_LogicalDrivesNumber() != 3) return 24;
         return 0;
       }},
      {"late-first-reply-silent",
       [] {
         SpySetSilenceRule(1);
         if (init_Talk2Spy_process(g_arg.c_str()) != -1) return 10;
         if (IsRegistered) return 11;
         // The server let the reply go overdue: it is silent, and the next
         // request fails without waiting.
         if (!SpySilent()) return 15;
         int n = 0;
         if (timed([&] { n = spy__get_LogicalDrivesNumber(); }) > 500 || n != -1) return 16;
         // Asked again, it answers; the late registration reply went with
         // the old connection, so this request gets its own.
         if (!probeUntilAnswered()) return 17;
         if (!IsRegistered) return 18;
         if (spy__get_LogicalDrivesNumber() != 3) return 12;
         // After one timely reply a command's longer delay is waited out.
         if (spy__set_Buzzer(0, 1) != 0) return 13;
         if (spy__get_ControllersNumber() != 1) return 14;
         return 0;
       }},
      {"unanswered-first-silent",
       [] {
         // Connected but not registered: the first request is the number below.
         SpySetSilenceRule(1);
         CommunicateStartup(&Communication, SPY_CLIENT_KIND, g_arg.c_str());
         if (Communication.error[0]) return 20;
         if (spy__get_LogicalDrivesNumber() != -1) return 21;
         // Silent now: the next request fails at once.
         int n = 0;
         if (timed([&] { n = spy__get_LogicalDrivesNumber(); }) > 500 || n != -1) return 22;
         if (!probeUntilAnswered()) return 25;
         if (spy__get_ControllersNumber() != 1) return 23;
         if (spy__get_LogicalDrivesNumber() != 3) return 24;
         return 0;
       }},
      {"interrupt",
       [] {
         if (init_Talk2Spy(g_arg.c_str()) != 0) return 10;
         if (!IsRegistered) return 11;
         raise(SIGINT);
         return 12;
       }},
      {"exit",
       []() -> int {
         if (init_Talk2Spy_process(g_arg.c_str()) != 0) return 10;
         exit(0);
       }},
      // The test sends SIGINT once the server holds this request unanswered.
      {"interrupt-while-waiting",
       [] {
         if (init_Talk2Spy(g_arg.c_str()) != 0) return 10;
         spy__get_LogicalDrivesNumber();
         return 11;
       }},
      {"system-register",
       [] {
         spysim::SpyServer* server = bootSystem();
         if (!server) return 30;
         const char* form = g_arg == "(null)" ? nullptr : g_arg.c_str();
         if (init_Talk2Spy(form) != 0) return endSystem(10);
         if (!IsRegistered || giRegisterType != 2) return endSystem(11);
         if (Communication.kind != SPY_CLIENT_KIND) return endSystem(12);
         printFrames(*server);
         return endSystem(0);
       }},
      // Registers, says so, waits for a line on standard input, then asks
      // one question: the test holds two of these side by side.
      {"system-parallel",
       [] {
         spysim::SpyServer* server = bootSystem();
         if (!server) return 30;
         if (init_Talk2Spy_process("127.0.0.1:5554") != 0) return endSystem(10);
         if (giRegisterType != 1) return endSystem(14);
         printf("registered %u\n", server->port());
         fflush(stdout);
         char line[16];
         if (!fgets(line, sizeof line, stdin)) return endSystem(11);
         if (spy__get_ControllersNumber() != 1) return endSystem(12);
         if (UnRegisterClient() != 1) return endSystem(13);
         printFrames(*server);
         return endSystem(0);
       }},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !cases().count(argv[1])) {
    fprintf(stderr, "usage: spyclient_child CASE [ARGUMENT]\n");
    return 64;
  }
  g_arg = argc > 2 ? argv[2] : "";
  int rc = cases().at(argv[1])();
  // Past the case nothing more goes to the server: the client's exit
  // handler runs only where a case calls exit() itself.
  fflush(nullptr);
  _exit(rc);
}
