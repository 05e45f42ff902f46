// vzhost as a process over a simulated system, live, driven one command at a
// time through its script on standard input, so that the time to each answer
// is what a host waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "vztest/paths.h"

namespace e2e {

using nlohmann::json;

// vzhost over the scenario, live (the wall clock is the simulated one),
// driven line by line through its script from standard input: each command
// is written when the one before has answered, so the time to its answer is
// what a host waits.
class LiveHost {
 public:
  LiveHost(const std::string& scenario, const std::string& plugin) {
    // Other sessions start theirs meanwhile: their vzhost must not hold this
    // one's pipes (the end of the script would never be seen), and the child
    // of a threaded process only execs.
    const std::string vz = vztest::VzhostPath();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    m_Pid = fork();
    if (m_Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(null, 2);
      execl(vz.c_str(), vz.c_str(), "--json", "--simulate", scenario.c_str(), "--plugin", plugin.c_str(), "script", "-",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_In = in[1];
    m_Out = out[0];
  }
  ~LiveHost() {
    if (m_In >= 0) close(m_In);
    if (m_Out >= 0) close(m_Out);
    if (m_Pid > 0) waitpid(m_Pid, nullptr, 0);
  }
  // One command; its result, or null when vzhost said nothing in 5 minutes.
  json Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(m_In, line.data(), line.size()) != ssize_t(line.size())) return nullptr;
    return Result();
  }
  // Closes the script (command 3 and the unload follow) and waits for the end.
  int End() {
    close(m_In);
    m_In = -1;
    int status = 0;
    waitpid(m_Pid, &status, 0);
    m_Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  json Result() {
    for (;;) {
      const size_t eol = m_Buffer.find('\n');
      if (eol == std::string::npos) {
        pollfd p{m_Out, POLLIN, 0};
        if (poll(&p, 1, 300000) <= 0) return nullptr;
        char chunk[65536];
        const ssize_t n = read(m_Out, chunk, sizeof chunk);
        if (n <= 0) return nullptr;
        m_Buffer.append(chunk, size_t(n));
        continue;
      }
      const std::string line = m_Buffer.substr(0, eol);
      m_Buffer.erase(0, eol + 1);
      const size_t at = line.find("{\"command\"");
      if (at == std::string::npos) continue;
      size_t depth = 0, end = at;
      bool text = false;
      for (; end < line.size(); ++end) {
        const char ch = line[end];
        if (text) {
          if (ch == '\\')
            ++end;
          else if (ch == '"')
            text = false;
        } else if (ch == '"') {
          text = true;
        } else if (ch == '{') {
          ++depth;
        } else if (ch == '}' && --depth == 0) {
          break;
        }
      }
      return json::parse(line.substr(at, end - at + 1));
    }
  }
  pid_t m_Pid = -1;
  int m_In = -1, m_Out = -1;
  std::string m_Buffer;
};

using Clock = std::chrono::steady_clock;
inline int64_t Since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A user starts one host at a time: live sessions that would start
// together, in this program or in another of the build's, take turns a
// start's while apart before their clocks start, so that no start is
// measured sharing the processors with the others' (a sanitized start takes
// well over a second of them).
inline void StartTurn() {
  constexpr int64_t kApartMs = 1500;
  static std::mutex turns;
  std::lock_guard<std::mutex> hold(turns);
  const std::string path = vztest::TestsDir() + "/.live-start-turn";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && flock(fd, LOCK_EX) == 0) {
    // The file holds when the last turn began, on the machine's steady clock.
    int64_t last = 0;
    if (pread(fd, &last, sizeof last, 0) != ssize_t(sizeof last)) last = 0;
    const auto now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    const int64_t wait = last + kApartMs - now();
    if (wait > 0 && wait <= kApartMs) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    last = now();
    // Unrecorded, a turn only lets the next one start sooner.
    const ssize_t written = pwrite(fd, &last, sizeof last, 0);
    (void)written;
    flock(fd, LOCK_UN);
  }
  if (fd >= 0) close(fd);
}

// A session on a thread of its own, started in its turn. An exception on
// it would end the program: it fails the test, as the test body's own would.
template <typename Body>
std::thread InTurn(std::string name, Body body) {
  return std::thread([name = std::move(name), body = std::move(body)]() mutable {
    StartTurn();
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
  });
}

}  // namespace e2e
