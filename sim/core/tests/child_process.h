// A helper program run as a child process with pipes on its standard input
// and output (posix_spawn: nothing of the test process runs in the child).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace simtest {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    // Close-on-exec: a second child must not hold the first one's pipes.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~ChildProcess() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (to_) fclose(to_);
    if (from_) fclose(from_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line of the child's output without its newline; false at its end.
  bool read_line(std::string& line) {
    line.clear();
    char buf[512];
    if (!from_ || !fgets(buf, sizeof buf, from_)) return false;
    line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }
  void write_line(const std::string& line) {
    if (!to_) return;
    fprintf(to_, "%s\n", line.c_str());
    fflush(to_);
  }
  // The exit status, or 128 + the signal that ended the child.
  int wait() {
    if (status_ != kRunning || pid_ <= 0) return status_;
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0) {
      if (errno != EINTR) return status_ = -2;
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  static constexpr int kRunning = -1;
  pid_t pid_ = -1;
  int status_ = kRunning;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace simtest
