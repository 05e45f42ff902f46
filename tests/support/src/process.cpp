/*
 * Starts programs with fork and execve and collects their output and exit status. Run() serves a
 * program's three streams from one poll loop until they close, while Process keeps its pipes open
 * between calls and finishes in Wait(). Both prepare arguments and environment before the fork and
 * share the child's setup. RunSideBySide() forks without an exec and uses two pipes as a starting
 * gate. The last part replaces the seam's open with a wrapper that can pause, whose state is
 * global to the process.
 */
#include "vztest/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "hwio/hwio.h"
#include "sim/core.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

extern char** environ;

namespace vztest {

namespace {

// Keyed by name, so each variable appears once. Removals come before additions: a name in both
// unset and env ends up set.
std::vector<std::string> Environment(const RunOptions& o) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string s = *e;
    vars[s.substr(0, s.find('='))] = s;
  }
  for (const std::string& u : o.unset) vars.erase(u);
  for (const std::string& s : o.env) vars[s.substr(0, s.find('='))] = s;
  std::vector<std::string> out;
  for (auto& v : vars) out.push_back(v.second);
  return out;
}

// In the child, after fork: everything here is async-signal-safe but the
// vectors, which were built before the fork.
[[noreturn]] void Exec(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                       const std::string& cwd, int in, int out, int err) {
  // A test process may ignore or block signals; the program starts clean.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The copies made by dup2 do not inherit close-on-exec, so the three streams survive the exec
  // although their pipes carry that flag. A failed setup exits with 126, a failed execve with 127.
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
  // Drops descriptors the test opened without close-on-exec; an inherited pipe end could keep a
  // reader from seeing its end.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  // No search of PATH, and the folder has already changed, so a relative program path is resolved
  // against cwd.
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Owns the strings that argv and envp point into, so it must stay alive and unmoved until the
// exec.
struct Argv {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  Argv(const std::string& program, const std::vector<std::string>& a, const RunOptions& o) {
    args.push_back(program);
    args.insert(args.end(), a.begin(), a.end());
    env = Environment(o);
    // Pointers are taken once the list is complete; adding strings later could move them and leave
    // the pointers dangling.
    for (std::string& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
  }
};

void Status(int status, RunResult& r) {
  if (WIFEXITED(status))
    r.exit = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.signal = WTERMSIG(status);
}

// If waitpid fails for another reason than an interruption, r keeps its exit of -1.
pid_t Reap(pid_t pid, RunResult& r) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got == pid) Status(status, r);
  return got;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  if (r.signal)
    os << "killed by signal " << r.signal;
  else
    os << "exit status " << r.exit;
  return os << "\n--- standard output ---\n" << r.out << "\n--- standard error ---\n" << r.err;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult r;
  Argv a(program, args, options);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return r;
  }
  if (pid == 0) Exec(program, a.argv, a.envp, options.cwd, in[0], out[1], err[1]);
  // The parent must give up its copies of the child's ends: while it held a write end itself,
  // reading would not reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // Writes to a program that stopped reading must not end the test with
  // SIGPIPE: block it in this thread and drop what is pending afterwards.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);

  size_t written = 0;
  int inFd = in[1];
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // Non-blocking, so input larger than the pipe's room is written in pieces and the loop still
    // drains the output; otherwise both sides could wait on each other's full pipe.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&r.out, &r.err};
  while (fds[0] >= 0 || fds[1] >= 0 || inFd >= 0) {
    pollfd p[3];
    int n = 0;
    // A closed stream stays in the array as -1, which poll ignores, so the indexes 0, 1 and 2 keep
    // their meaning.
    for (int i = 0; i < 2; ++i) p[n++] = pollfd{fds[i], POLLIN, 0};
    p[n++] = pollfd{inFd, POLLOUT, 0};
    if (poll(p, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup can arrive with data still in the pipe, so it leads to a read too; the stream is
      // closed once read gives 0 or a real error.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = read(fds[i], buf, sizeof buf);
      if (got > 0)
        sinks[i]->append(buf, size_t(got));
      else if (got == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
    if (inFd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(inFd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += size_t(put);
      // A program that stopped reading ends the input here without failing the run.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  const timespec zero{0, 0};
  // Must come before the old mask is restored, or a pending SIGPIPE would be delivered at that
  // moment. The zero timeout makes it a check and not a wait.
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  Reap(pid, r);
  return r;
}

RunResult RunVzhost(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(VzhostPath(), args, options);
}

// Killed first because Wait() reads the output to its end, which a program still running might not
// reach.
Process::~Process() {
  if (m_Pid > 0) {
    kill(m_Pid, SIGKILL);
    Wait();
  }
  CloseInput();
  if (m_Out) std::fclose(m_Out);
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return Launch(program, args, options, false);
}

bool Process::StartPiped(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  return Launch(program, args, options, true);
}

bool Process::Launch(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     bool piped) {
  static int count = 0;
  // The process id and the counter keep the names apart between test processes and between
  // programs started by one.
  m_ErrFile = ::testing::TempDir() + "vztest_stderr." + std::to_string(getpid()) + "." + std::to_string(++count);
  Argv a(program, args, options);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  int input[2] = {-1, -1};
  if (piped) {
    if (pipe2(input, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return false;
    }
  } else {
    input[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  const int in = input[0];
  const int err = open(m_ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || err < 0) {
    ADD_FAILURE() << "cannot open " << m_ErrFile << ": " << std::strerror(errno);
    return false;
  }
  m_Pid = fork();
  if (m_Pid == 0) Exec(program, a.argv, a.envp, options.cwd, in, out[1], err);
  close(in);
  close(err);
  close(out[1]);
  // Stays -1 without a pipe, which makes Write() return false.
  m_In = input[1];
  if (m_Pid < 0) {
    close(out[0]);
    CloseInput();
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return false;
  }
  // ReadLine() and Wait() read through this one buffered stream, so text already buffered is not
  // lost between them.
  m_Out = fdopen(out[0], "r");
  return m_Out != nullptr;
}

bool Process::Write(const std::string& text) {
  if (m_In < 0) return false;
  // A program that stopped reading must not end the test with SIGPIPE.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  size_t written = 0;
  // The pipe blocks, so this waits while it is full and the program is slow to read.
  while (written < text.size()) {
    const ssize_t put = write(m_In, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += size_t(put);
  }
  const timespec zero{0, 0};
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written == text.size();
}

void Process::CloseInput() {
  if (m_In >= 0) close(m_In);
  m_In = -1;
}

bool Process::ReadLine(std::string& line) {
  line.clear();
  if (!m_Out) return false;
  int c;
  while ((c = std::fgetc(m_Out)) != EOF && c != '\n') line += char(c);
  // A last line without a newline still counts: "a\nb" gives "a", then "b", then false.
  return c != EOF || !line.empty();
}

bool Process::Signal(int sig) { return m_Pid > 0 && kill(m_Pid, sig) == 0; }

RunResult Process::Wait() {
  RunResult r;
  // Comes before the reading: a program that runs until its input ends would otherwise keep its
  // output open and this would not return.
  CloseInput();
  if (m_Out) {
    for (int c; (c = std::fgetc(m_Out)) != EOF;) r.out += char(c);
    std::fclose(m_Out);
    m_Out = nullptr;
  }
  if (m_Pid > 0) Reap(m_Pid, r);
  m_Pid = -1;
  if (!m_ErrFile.empty()) {
    // Read after the program was reaped, so what it wrote before exiting is there. The file is
    // then removed and its name cleared, so a second Wait() finds nothing.
    r.err = ReadFile(m_ErrFile);
    unlink(m_ErrFile.c_str());
    m_ErrFile.clear();
  }
  return r;
}

std::vector<int> RunSideBySide(int n, const std::function<int(int)>& body, const std::function<bool(int)>& prepare) {
  std::vector<int> statuses(size_t(n), -1);
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return statuses;
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      break;
    }
    if (pid == 0) {
      close(ready[0]);
      // A child must not hold the write end it waits on, or its own copy would keep the end of
      // file from coming.
      close(go[1]);
      if (sim::System* sys = sim::installed()) sys->clock().live_in_forked_child();
      int rc = 97;
      try {
        const bool prepared = !prepare || prepare(i);
        // A failed prepare is reported as well, since the parent counts one byte per child
        // whatever its value.
        char c = prepared ? 1 : 0;
        if (write(ready[1], &c, 1) != 1) _exit(96);
        // End of file on the pipe starts every child at once.
        while (read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        if (prepared) rc = body(i);
      } catch (...) {
        rc = 98;
      }
      // Leaves without the exit handlers and stream buffers inherited from the test. Only the low
      // byte survives: 256 becomes 0 and -1 becomes 255.
      _exit(rc & 0xff);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  // A child that ends before it says so still closes its end of the pipe.
  char c;
  for (size_t got = 0; got < pids.size();) {
    ssize_t r = read(ready[0], &c, 1);
    if (r == 1)
      ++got;
    else if (r == 0 || errno != EINTR)
      break;
  }
  // Opens the gate, so it has to precede the waiting below; the children are blocked until then.
  close(go[1]);
  close(ready[0]);
  for (size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
    }
    statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return statuses;
}

namespace {
hwio::open_fn g_OpenBeforePause = nullptr;
int g_PauseMs = 0;
// Set by any failed open of a missing file, not tied to the name of the lock that follows.
bool g_SawMissing = false;

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), t = std::strlen(tail);
  return n >= t && std::strcmp(s + n - t, tail) == 0;
}

int OpenWithPause(const char* path, int flags, mode_t mode) {
  const bool lockFile = EndsWith(path, ".lck");
  if (lockFile && (flags & O_EXCL) && g_SawMissing) {
    // Cleared before the pause, so one missing file causes one pause.
    g_SawMissing = false;
    usleep(useconds_t(g_PauseMs) * 1000);
  }
  int fd = g_OpenBeforePause(path, flags, mode);
  if (fd < 0 && errno == ENOENT && !lockFile && !(flags & O_CREAT)) g_SawMissing = true;
  return fd;
}
}  // namespace

void PauseBeforeLockingAMissingFile(int ms) {
  // Saved once and before the wrapper goes in: the wrapper calls through it, and a later call must
  // not take the wrapper for the function it wraps.
  if (g_OpenBeforePause == nullptr) g_OpenBeforePause = reinterpret_cast<hwio::open_fn>(hwio::get("open"));
  g_PauseMs = ms;
  hwio::set_fn("open", &OpenWithPause);
}

// Counts the entries "." and ".." and the descriptor opendir itself uses, so three open
// descriptors give 6. The surplus is constant, which leaves differences between two calls right.
int OpenDescriptorCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace vztest
