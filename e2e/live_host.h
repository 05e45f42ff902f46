// vzhost as a process over a simulated system, live, driven one command at a
// time through its script on standard input, so that the time to each answer
// is what a host waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace e2e
