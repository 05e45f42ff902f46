// vzhost as a process over the test plug-in: what people and scripts see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

// A fresh name in the program's own temporary folder, which goes with it.
std::string TempPath(const std::string& name) {
  static vztest::TempDir dir("vzhost_test");
  static int n = 0;
  return dir.File(name + "." + std::to_string(++n));
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vzhost through the support runner (no shell). ARGS and ENV keep the
// one-line form of a command line: words split at spaces, '...' quotes a
// word, "<FILE" makes FILE the standard input.
Result Vzhost(const std::string& args, const std::string& env = "") {
  auto words = [](const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (const char c : line) {
      if (c == '\'') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any) out.push_back(word);
        word.clear();
        any = false;
      } else {
        word += c;
        any = true;
      }
    }
    if (any) out.push_back(word);
    return out;
  };
  vztest::RunOptions o;
  o.env = words(env);
  std::vector<std::string> argv;
  for (const std::string& w : words(args)) {
    if (!w.empty() && w[0] == '<')
      o.input = vztest::ReadFile(w.substr(1));
    else
      argv.push_back(w);
  }
  const vztest::RunResult r = vztest::RunVzhost(argv, o);
  return Result{r.signal ? -1 : r.exit, r.out, r.err};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string PLUGIN = std::string("--plugin ") + VZ_TESTPLUGIN;

TEST(Vzhost, ReportRunsTheWholeCommandOrderAndUnloadsCleanly) {
  const Result r = Vzhost(PLUGIN);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line : {"initialize: 0 success", "set adapter ids: 0 success", "topology: 0 success",
                           "plugin \"Test-Plugin\"  [0x03e7000000000000, kind 19003]",
                           "    logical drive \"LD 0\"  [0x03e7000000000002, kind 19014]", "  properties: 0 success",
                           "  operations: 0 success", "events: 0 success", "deinitialize: 0 success",
                           "threads: 1 started, all joined; unloaded"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
}

// The test plug-in's first event says "worker started" only when the host ran
// its worker on a thread of its own.
TEST(Vzhost, EventsAfterAWakeup) {
  for (const char* mode : {"", "--fetch-in-callback"}) {
    const Result r = Vzhost(PLUGIN + " " + mode + " events --wait 60");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "event 10000  severity 1")) << r.out;
    EXPECT_TRUE(Has(r.out, "text0 \"worker started\"")) << r.out;
  }
}

TEST(Vzhost, MissingCreateIfIsExitCode2) {
  const Result r = Vzhost(std::string("--plugin ") + VZ_NOCREATEIF);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "has no createIf")) << r.err;
}

TEST(Vzhost, UnknownCommandNumberIsPassedThrough) {
  const Result r = Vzhost(PLUGIN + " raw 12");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "command 12: 20002 unsupported command")) << r.out;
}

TEST(Vzhost, JsonTopologyParses) {
  const Result r = Vzhost("--json " + PLUGIN + " topology");
  EXPECT_EQ(r.status, 0) << r.err;
  // The plug-in's own line at command 1 must not reach the JSON.
  EXPECT_TRUE(Has(r.err, "adapter count is 1"));
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const nlohmann::json& doc = j.at("plugins").at(0);
  EXPECT_EQ(doc.at("initialize").at("code"), 0);
  const nlohmann::json& objects = doc.at("results").at(0).at("objects");
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].at("kind"), 19003);
  EXPECT_EQ(objects[0].at("name"), "Test-Plugin");
  EXPECT_EQ(objects[1].at("parents").at(0), objects[0].at("id"));
  EXPECT_EQ(doc.at("unloaded"), true);
}

TEST(Vzhost, ScriptRunsCommandsInOrder) {
  const std::string file = TempPath("script");
  {
    std::ofstream f(file);
    f << "# set, read back, run an operation, a bad id\n"
         "setprop plugin 30005 7\n"
         "props plugin 30005\n"
         "setprop 0x03e7000000000002 30007 \"New Name\"\n"
         "props 0x03e7000000000002 30007\n"
         "exec 0x03e7000000000002 50048\n"
         "check 0x03e7000000000001 50048\n"
         "props 12345\n"
         "ops plugin\n";
  }
  const Result r = Vzhost(PLUGIN + " script " + file);
  EXPECT_EQ(r.status, 1) << r.err;  // the failing commands
  const char* expected[] = {"set property: 0 success",
                            "30005 range    7 [2..255/1]",
                            "30007 string   \"New Name\"",
                            "execute operation: 0 success",
                            "check operation: 20005 invalid operation",
                            "properties: 20008 invalid object id",
                            "50002  type 6"};
  size_t at = 0;
  for (const char* e : expected) {
    const size_t found = r.out.find(e, at);
    EXPECT_NE(found, std::string::npos) << e << "\n" << r.out;
    if (found != std::string::npos) at = found;
  }
}

TEST(Vzhost, EveryCommandReachesThePlugin) {
  // One session sends commands 1 and 2, then 4 to 11, then 3; the test
  // plug-in lists at command 3 what it received. The first wait takes the
  // worker's start event, so that the last one ends only on the check's own
  // event, however late the wake-up collector fetches either.
  const std::string file = TempPath("all");
  {
    std::ofstream f(file);
    f << "events --wait 60\n"
         "topology\n"
         "props plugin\n"
         "props plugin 30005\n"
         "setprop plugin 30005 9\n"
         "setprops 0x03e7000000000002 30007=\"Two Words\"\n"
         "ops 0x03e7000000000002\n"
         "check 0x03e7000000000002 50048\n"
         "exec 0x03e7000000000002 50048\n"
         "props 0x03e7000000000002 30007\n"
         "events --wait 60\n";
  }
  const Result r = Vzhost(PLUGIN + " script " + file);
  std::remove(file.c_str());
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  for (const char* line : {"set properties: 0 success", "30007 string   \"Two Words\"", "check started on Two Words",
                           "threads: 1 started, all joined; unloaded"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  // 1 and 2 first, 3 last; 4 to 11 in between in whatever order the script
  // and the wake-up collector sent them.
  const std::string seen = "commands seen:";
  const size_t at = r.out.find(seen);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream line(r.out.substr(at + seen.size(), r.out.find('\n', at) - at - seen.size()));
  std::vector<int> commands;
  for (int c; line >> c;) commands.push_back(c);
  ASSERT_EQ(commands.size(), 11u) << r.out;
  EXPECT_EQ(commands[0], 1);
  EXPECT_EQ(commands[1], 2);
  EXPECT_EQ(commands[10], 3);
  std::sort(commands.begin() + 2, commands.end() - 1);
  for (int c = 4; c <= 11; ++c) EXPECT_EQ(commands[size_t(c) - 2], c);
  const Result bad = Vzhost(PLUGIN + " setprops plugin 30005");
  EXPECT_EQ(bad.status, 64);
  EXPECT_TRUE(Has(bad.err, "without '='")) << bad.err;
}

TEST(Vzhost, ObjectsAreFoundByName) {
  const std::string file = TempPath("names");
  {
    std::ofstream f(file);
    f << "props \"name:Test Adapter 0\" 30007\n"
         "ops name:Nope\n"
         "exec \"name:LD 0\" 50048\n";
  }
  const Result r = Vzhost(PLUGIN + " script " + file);
  EXPECT_EQ(r.status, 64) << r.err;  // the unknown name
  EXPECT_TRUE(Has(r.out, "30007 string   \"Test Adapter 0\"")) << r.out;
  EXPECT_TRUE(Has(r.out + r.err, "no object named Nope")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "execute operation: 0 success")) << r.out;
}

struct Usage {
  const char* args;
  const char* says;
};

TEST(Vzhost, BadCommandLinesAreRefused) {
  const Usage rows[] = {
      {"", "no plug-in named"},
      {"--bogus x.so", "unknown option"},
      {"--plugin", "needs a path"},
      {"PLUGIN props", "usage: props"},
      {"PLUGIN props notanumber", "bad object id"},
      {"PLUGIN setprop plugin 30005 many", "bad value"},
      {"PLUGIN exec plugin 50002 oops", "without '='"},
      {"PLUGIN exec plugin 50000 ld level=x", "bad level"},
      {"PLUGIN exec plugin 50000 ld size=-1", "bad size"},
      {"PLUGIN exec plugin 50000 ld drives=1,notanid", "bad object id"},
      {"PLUGIN exec plugin 50000 ld drives=", "no object ids"},
      {"PLUGIN exec plugin 50000 ld spans=2", "logical-drive key or property id"},
      {"PLUGIN exec plugin 50000 ld oops", "logical-drive value without '='"},
      {"PLUGIN script /nonexistent/file", "cannot read script"},
  };
  for (const Usage& u : rows) {
    std::string args = u.args;
    const size_t at = args.find("PLUGIN");
    if (at != std::string::npos) args.replace(at, 6, PLUGIN);
    const Result r = Vzhost(args);
    EXPECT_EQ(r.status, 64) << u.args << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, u.says)) << u.args << "\n" << r.err;
  }
}

TEST(Vzhost, NoHardwareIsReportedWithItsCode) {
  const Result r = Vzhost(PLUGIN + " topology", "VZ_TESTPLUGIN_MODE=nohardware");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "initialize: 20001 no supported hardware")) << r.out;
  EXPECT_TRUE(Has(r.out, "deinitialize: 0 success")) << r.out;
}

}  // namespace

namespace {

TEST(Vzhost, SimulateRunsAgainstAScenario) {
  // The form run.sh uses; the default scenario, looked up in VZ_SCENARIO_DIR;
  // and a scenario that is not there.
  const Result named = Vzhost(std::string("--simulate ") + VZ_SCENARIO_DIR + "/default.json " + PLUGIN + " topology");
  if (named.status == 64 && Has(named.err, "without the simulator")) GTEST_SKIP() << named.err;
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(Has(named.out, "topology: 0 success")) << named.out;
  const Result deflt = Vzhost("--simulate " + PLUGIN + " topology", std::string("VZ_SCENARIO_DIR=") + VZ_SCENARIO_DIR);
  EXPECT_EQ(deflt.status, 0) << deflt.err;
  const Result missing = Vzhost("--simulate /nonexistent/none.json " + PLUGIN);
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Has(missing.err, "scenario")) << missing.err;
  const Result json = Vzhost("--json --simulate /nonexistent/none.json " + PLUGIN);
  EXPECT_EQ(json.status, 2);
  EXPECT_TRUE(Has(nlohmann::json::parse(json.out).at("error").get<std::string>(), "none.json")) << json.out;
}

}  // namespace

namespace {

std::string ReadLine(FILE* f) {
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += char(c);
  return line;
}

TEST(Vzhost, WatchPrintsEventsUntilInterrupted) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args{"--plugin", VZ_TESTPLUGIN};
    if (json) args.push_back("--json");
    args.push_back("watch");
    vztest::Process vzhost;
    ASSERT_TRUE(vzhost.Start(vztest::VzhostPath(), args));
    // The worker's first event comes out while vzhost keeps running.
    bool seen = false;
    std::string line;
    while (!seen && vzhost.ReadLine(line)) {
      if (json && !line.empty() && line[0] == '{') {
        const nlohmann::json j = nlohmann::json::parse(line);
        seen = j.contains("event") && j["event"].at("texts").at(0) == "worker started";
      } else if (!json) {
        seen = Has(line, "text0 \"worker started\"");
      }
    }
    EXPECT_TRUE(seen);
    vzhost.Signal(SIGINT);
    const vztest::RunResult end = vzhost.Wait();
    const std::string& rest = end.out;
    EXPECT_TRUE(end.Exited(0)) << end;
    if (json) {
      // Watch lines are one JSON object each; the closing document spans lines.
      const size_t at = rest.find("{\n");
      ASSERT_NE(at, std::string::npos) << rest;
      const nlohmann::json doc = nlohmann::json::parse(rest.substr(at));
      EXPECT_EQ(doc.at("plugins").at(0).at("unloaded"), true);
    } else {
      EXPECT_TRUE(Has(rest, "threads: 1 started, all joined; unloaded")) << rest;
    }
  }
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// vzhost with its standard input a pipe we write to, its standard output a
// pipe we read or one whose reading end is already closed.
struct Child {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;

  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, bool closedOut = false) {
    int inFds[2], outFds[2];
    if (pipe(inFds) != 0 || pipe(outFds) != 0) return;
    if (closedOut) close(outFds[0]);
    pid = fork();
    if (pid == 0) {
      dup2(inFds[0], STDIN_FILENO);
      dup2(outFds[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      for (int fd : {inFds[0], inFds[1], outFds[0], outFds[1]}) close(fd);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(VZ_VZHOST)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(VZ_VZHOST, argv.data());
      _exit(127);
    }
    close(inFds[0]);
    close(outFds[1]);
    in = inFds[1];
    if (!closedOut) out = fdopen(outFds[0], "r");
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(in, text.data(), text.size()), ssize_t(text.size()));
  }
  // Reads lines until one holds `part`; the lines read so far.
  std::string ReadUntil(const std::string& part) {
    std::string seen;
    while (out && !std::feof(out)) {
      const std::string line = ReadLine(out);
      seen += line + "\n";
      if (Has(line, part)) break;
    }
    return seen;
  }
  // Reads what is left, with standard input closed first or (`keepInput`)
  // only after the end; the exit code, or 128 + the signal that ended it.
  int Finish(std::string* rest = nullptr, bool keepInput = false) {
    if (!keepInput && in >= 0) close(in);
    std::string text;
    if (out) {
      for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
      std::fclose(out);
      out = nullptr;
    }
    if (in >= 0) close(in);
    in = -1;
    if (rest) *rest = text;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Texts that are not UTF-8 in every place vzhost prints one: the JSON must
// still be a document, with U+FFFD in place of the bad bytes.
TEST(Vzhost, JsonIsADocumentWhateverTheTexts) {
  struct Row {
    std::string args, env;
    int exit;
    const char* path;  // where the cleaned text shows: a field of the plug-in, "" for the error
  } rows[] = {
      {"--json " + PLUGIN + " props '\xff'", "", 64, ""},
      {"--json '/x/\xff.so'", "", 64, ""},
      {"--json --plugin '/x/\xff.so'", "", 2, "plugin"},
      {"--json " + PLUGIN + " topology", "VZ_TESTPLUGIN_MODE=latin1", 0, "version"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Result r = Vzhost(row.args, row.env);
    EXPECT_EQ(r.status, row.exit) << r.err;
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(doc.at("exit"), row.exit);
    const std::string text =
        *row.path ? doc.at("plugins").at(0).at(row.path).get<std::string>() : doc.at("error").get<std::string>();
    EXPECT_TRUE(Has(text, "\xEF\xBF\xBD")) << text;
  }
  // A bad script line from standard input is reported in the document.
  const std::string lines = TempPath("badlines");
  WriteFile(lines, "props \xff\ntopology\n");
  const Result r = Vzhost("--json " + PLUGIN + " script - <" + lines);
  EXPECT_EQ(r.status, 64) << r.err;
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
  const nlohmann::json& results = doc.at("plugins").at(0).at("results");
  ASSERT_EQ(results.size(), 2u) << r.out;
  EXPECT_TRUE(Has(results[0].at("error").get<std::string>(), "script line 1: bad object id: \xEF\xBF\xBD"));
  EXPECT_EQ(results[1].at("command"), "topology");
  std::remove(lines.c_str());
}

// Nothing is loaded when the command line is wrong: the report does not run
// first for a mistyped command.
TEST(Vzhost, TheWholeCommandLineIsCheckedBeforeLoading) {
  const std::string dir = TempPath("dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string script = TempPath("script");
  WriteFile(script, "topology\nprops plugin\nfrobnicate 1\n");
  const Usage rows[] = {
      {"PLUGINFILE frobnicate", "frobnicate"},
      {"frobnicate PLUGINFILE", "frobnicate"},
      {"PLUGINFILE topology now", "usage: topology"},
      {"PLUGINFILE props plugin x", "bad property id"},
      {"PLUGINFILE script DIR", "is a folder"},
      {"PLUGINFILE script SCRIPT", "script line 3: unknown command frobnicate"},
  };
  for (const Usage& u : rows) {
    std::string args = u.args;
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"PLUGINFILE", VZ_TESTPLUGIN}, {"DIR", dir}, {"SCRIPT", script}}) {
      const size_t at = args.find(word);
      if (at != std::string::npos) args.replace(at, word.size(), value);
    }
    const Result r = Vzhost(args);
    EXPECT_EQ(r.status, 64) << u.args << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, u.says)) << u.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << u.args;
  }
  rmdir(dir.c_str());
  std::remove(script.c_str());
}

// A script from a pipe runs each line as it arrives; each result is out
// before the next line is sent, in text and as a streamed JSON array.
TEST(Vzhost, ScriptFromAPipeRunsLineByLine) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args{"--plugin", VZ_TESTPLUGIN, "script", "-"};
    if (json) args.insert(args.begin(), "--json");
    Child c(args, {});
    ASSERT_GT(c.pid, 0);
    c.Send("props plugin");
    EXPECT_TRUE(Has(c.ReadUntil(json ? "\"command\":\"props\"" : "30005 range"),
                    json ? "\"command\":\"props\"" : "30005 range"));
    c.Send("ops plugin");
    EXPECT_TRUE(Has(c.ReadUntil(json ? "\"command\":\"ops\"" : "50002  type 6"),
                    json ? "\"command\":\"ops\"" : "50002  type 6"));
    std::string rest;
    EXPECT_EQ(c.Finish(&rest), 0);
    if (json) {
      // The whole output is still one document.
      EXPECT_TRUE(Has(rest, "\"exit\": 0")) << rest;
    } else {
      EXPECT_TRUE(Has(rest, "threads: 1 started, all joined; unloaded")) << rest;
    }
  }
  // A plain whole-document check of the streamed JSON, and several plug-ins
  // reading one script from standard input.
  const std::string lines = TempPath("lines");
  WriteFile(lines, "props plugin\nops plugin\n");
  const Result r = Vzhost("--json " + PLUGIN + " " + PLUGIN + " script - <" + lines);
  std::remove(lines.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.at("plugins").size(), 2u);
  for (const nlohmann::json& p : doc.at("plugins")) {
    ASSERT_EQ(p.at("results").size(), 2u) << r.out;
    EXPECT_EQ(p.at("results")[1].at("command"), "ops");
    EXPECT_EQ(p.at("unloaded"), true);
  }
}

struct Shutdown {
  std::string commands;  // the test plug-in's command-3 line
  std::string log;
};

Shutdown ReadLog(const std::string& path) {
  Shutdown s;
  s.log = ReadFile(path);
  const size_t at = s.log.find("commands seen:");
  if (at != std::string::npos) s.commands = s.log.substr(at, s.log.find('\n', at) - at);
  return s;
}

// Commands 1, 2 and 3 reached the plug-in, `absent` did not, and it was
// released.
void ExpectCleanShutdown(const Shutdown& s, int absent) {
  EXPECT_TRUE(Has(s.commands, "commands seen: 1 2 ")) << s.log;
  EXPECT_EQ(s.commands.substr(s.commands.size() < 2 ? 0 : s.commands.size() - 2), " 3") << s.log;
  EXPECT_FALSE(Has(s.commands, " " + std::to_string(absent) + " ")) << s.log;
  EXPECT_TRUE(Has(s.log, "releaseIf")) << s.log;
}

// A closed standard output stops the commands; the plug-in is still shut
// down (command 3, threads joined, releaseIf) and the sandbox removed.
TEST(Vzhost, ClosedOutputShutsDownCleanly) {
  const std::string script = TempPath("closed");
  WriteFile(script, "props plugin\nops plugin\n");
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    const std::string log = TempPath("log"), tmp = TempPath("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::vector<std::string> args{
        "--simulate", std::string(VZ_SCENARIO_DIR) + "/default.json", "--plugin", VZ_TESTPLUGIN, "script", script};
    if (json) args.insert(args.begin(), "--json");
    Child c(args, {"VZ_TESTPLUGIN_LOG=" + log, "TMPDIR=" + tmp}, true);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(c.Finish(), 1);
    ExpectCleanShutdown(ReadLog(log), 9);  // ops never sent
    EXPECT_EQ(rmdir(tmp.c_str()), 0) << "something was left in " << tmp;
    std::remove(log.c_str());
  }
  std::remove(script.c_str());
}

// SIGTERM while waiting for a script line ends the session as a closed
// output does. A plug-in with its own SIGINT handler keeps SIGINT: vzhost
// goes on after it.
TEST(Vzhost, SignalsShutDownCleanly) {
  for (const bool ownSigint : {false, true}) {
    SCOPED_TRACE(ownSigint ? "plug-in handles SIGINT" : "vzhost handles SIGINT");
    const std::string log = TempPath("log");
    std::vector<std::string> env{"VZ_TESTPLUGIN_LOG=" + log};
    if (ownSigint) env.push_back("VZ_TESTPLUGIN_MODE=sigint");
    Child c({"--plugin", VZ_TESTPLUGIN, "script", "-"}, env);
    ASSERT_GT(c.pid, 0);
    c.Send("props plugin");
    c.ReadUntil("30005 range");
    if (ownSigint) {
      kill(c.pid, SIGINT);
      c.Send("props plugin 30005");
      EXPECT_TRUE(Has(c.ReadUntil("property: 0 success"), "property: 0 success"));
    }
    kill(c.pid, ownSigint ? SIGTERM : SIGINT);
    std::string rest;
    EXPECT_EQ(c.Finish(&rest, true), 1) << rest;
    EXPECT_TRUE(Has(rest, "threads: 1 started, all joined; unloaded")) << rest;
    const Shutdown s = ReadLog(log);
    ExpectCleanShutdown(s, 9);
    EXPECT_EQ(Has(s.log, "SIGINT"), ownSigint) << s.log;
    std::remove(log.c_str());
  }
}

}  // namespace
