// Programs of the tree run as processes, the way people and scripts run them:
// arguments (no shell), extra environment, standard input; standard output,
// standard error and the exit status come back.
//
//   vztest::RunResult r = vztest::RunVzhost({"--plugin", path, "topology"});
//   EXPECT_EQ(r.exit, 0) << r;
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vztest {

struct RunOptions {
  std::vector<std::string> env;    // NAME=VALUE, added to (or replacing in) the test's environment
  std::vector<std::string> unset;  // names removed from the environment
  std::string input;               // standard input (closed after it)
  std::string cwd;                 // working folder; empty: the test's
};

struct RunResult {
  int exit = -1;    // exit status; -1 when the program did not exit by itself
  int signal = 0;   // the signal that ended it, if one did
  std::string out;  // standard output
  std::string err;  // standard error
  bool Exited(int status) const { return signal == 0 && exit == status; }
};
// The status and both streams, for a failure message.
std::ostream& operator<<(std::ostream& os, const RunResult& r);

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
// build/bin/vzhost with these arguments.
RunResult RunVzhost(const std::vector<std::string>& args, const RunOptions& options = {});

// A program that keeps running while the test reads its output line by line
// (e.g. `vzhost watch`), then stops it with a signal. Standard input is
// /dev/null, or with StartPiped() a pipe the test writes to as it goes (e.g.
// `vzhost script -`, one line after another); standard error goes to a file
// read back by Wait().
class Process {
 public:
  Process() = default;
  ~Process();  // kills (SIGKILL) and reaps a program still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Start(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  bool StartPiped(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  // Sends text to the standard input of a StartPiped() program; false when it
  // no longer reads it.
  bool Write(const std::string& text);
  // Ends that input (Wait() does it too).
  void CloseInput();
  // The next line of standard output without its newline; false at its end.
  bool ReadLine(std::string& line);
  bool Signal(int sig);
  // Reads the rest of standard output, reaps the program; `out` holds what
  // ReadLine() had not returned.
  RunResult Wait();
  pid_t Pid() const { return m_Pid; }

 private:
  bool Launch(const std::string& program, const std::vector<std::string>& args, const RunOptions& options, bool piped);

  pid_t m_Pid = -1;
  int m_In = -1;
  FILE* m_Out = nullptr;
  std::string m_ErrFile;
};

// Processes side by side, as on a busy machine: n children are forked
// (before the caller starts threads of its own, so that none holds a lock a
// child needs), each runs prepare(i), and once all have, they run body(i) at
// the same moment and exit with its result. The children's exit statuses in
// order (-1 for one a signal ended, 97 for one whose prepare failed). A
// simulated system installed at the fork follows the wall clock in each
// child, where no test drives its time.
std::vector<int> RunSideBySide(int n, const std::function<int(int)>& body,
                               const std::function<bool(int)>& prepare = {});

// From now on this process pauses `ms` of wall time whenever it is about to
// make a lock file ("....lck") after a file it tried to read through the seam
// was missing: a writer descheduled between finding no file and locking it
// to make one, as happens on a busy machine. For a child of RunSideBySide.
void PauseBeforeLockingAMissingFile(int ms);

// Descriptors this process holds, read past the seam: a test compares them
// before and after a plug-in's run to find what it left open.
int OpenDescriptorCount();

}  // namespace vztest
