// vzhost's command line: options, sub-commands, script mode and output.
#include "vzhost/Cli.h"

#include <tlxx/buffer.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"

#ifdef VZHOST_HAVE_SIM
#include <sim/core.h>
#endif

namespace vzhost {

using nlohmann::json;

namespace {

const char* const USAGE =
    "usage: vzhost [--plugin PATH]... [--simulate [SCENARIO]] [--json] [--fetch-in-callback]\n"
    "              [PLUGIN.so ...] [COMMAND [ARGS...]]\n"
    "commands:\n"
    "  report                     topology, properties and operations of every object (fans,\n"
    "                             supplies and sensors have no operations), events (default)\n"
    "  topology                   the object tree\n"
    "  props ID [PROP]            properties of an object (commands 5 / 6)\n"
    "  setprop ID PROP VALUE      set one property (command 7)\n"
    "  setprops ID PROP=VALUE...  set several properties at once (command 8)\n"
    "  ops ID                     operations of an object (command 9)\n"
    "  check ID OP                check an operation (command 10)\n"
    "  exec ID OP [PROP=VALUE...] [ld LDKEY=VALUE...]...\n"
    "                             run an operation (command 11); each \"ld\" adds a logical drive\n"
    "                             to it: level=, stripe=, size=, units=, drives=ID,ID (one span\n"
    "                             each time), ghs=ID,..., dhs=ID,..., PROP=VALUE (its properties)\n"
    "  events [--wait SECONDS]    fetch events (operation 50002); with --wait, wait for them\n"
    "  watch                      print events and topology changes until interrupted\n"
    "  raw COMMAND [ID]           send any command number with an empty buffer\n"
    "  script FILE                run the commands of FILE ('-': standard input), one per line\n"
    "ID: a number (decimal or 0x...), \"plugin\" for the plugin object, or name:TEXT for the first\n"
    "object of the tree whose name is TEXT.\n";

// Set by SIGINT / SIGTERM: no further command is issued, and the waiting
// ones (watch, events --wait, a script line from a pipe) end.
std::atomic<bool> g_Interrupted{false};
// Written by the handler so that a wait on a script line wakes, whichever
// thread the signal reached.
int g_SignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  // The second signal ends vzhost at once, the way it would without us.
  if (g_Interrupted.exchange(true)) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  const int saved = errno;
  if (g_SignalPipe[1] >= 0) {
    const ssize_t n = write(g_SignalPipe[1], "!", 1);
    (void)n;
  }
  errno = saved;
}

void TrapSignals() {
  // A closed standard output must be a write error we can act on, not an
  // end before the plug-in is shut down.
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_SignalPipe[0] = g_SignalPipe[1] = -1;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Installed before any plug-in loads: one that sets its own SIGINT
  // handler takes SIGINT over, SIGTERM stays ours.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

const std::vector<std::string> COMMANDS = {"report", "topology", "props",  "setprop", "setprops", "ops",
                                           "check",  "exec",     "events", "watch",   "raw",      "script"};

bool IsCommand(const std::string& s) {
  for (const std::string& c : COMMANDS)
    if (c == s) return true;
  return false;
}

struct UsageError {
  std::string text;
};

bool ParseU64(const std::string& s, unsigned long long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (s[0] == '-') return false;
  out = std::strtoull(s.c_str(), &end, hex ? 16 : 10);
  return errno == 0 && end && *end == '\0';
}

bool ParseInt(const std::string& s, long long& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(s.c_str(), &end, 0);
  return errno == 0 && end && *end == '\0';
}

int IntArg(const std::string& s, const char* what) {
  long long v = 0;
  if (!ParseInt(s, v) || v < INT32_MIN || v > INT32_MAX) throw UsageError{std::string("bad ") + what + ": " + s};
  return int(v);
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"')
        quoted = false;
      else if (c == '\\' && i + 1 < line.size())
        cur += line[++i];
      else
        cur += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (quoted) throw UsageError{"unterminated quote in: " + line};
  if (any) words.push_back(cur);
  return words;
}

std::vector<int> IntList(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(IntArg(item, "list value"));
  return out;
}

// Sets a property's value from text, by the form it already has.
void SetFromText(PI::CProperty& p, const std::string& text) {
  switch (p.m_Form) {
    case PI::PROPTYPE_BOOL: {
      if (text == "true" || text == "1" || text == "on" || text == "yes")
        p.SetValue(true);
      else if (text == "false" || text == "0" || text == "off" || text == "no")
        p.SetValue(false);
      else
        throw UsageError{"not a boolean: " + text};
      break;
    }
    case PI::PROPTYPE_U64: {
      unsigned long long v;
      if (!ParseU64(text, v)) throw UsageError{"not an unsigned number: " + text};
      p.SetValue(v);
      break;
    }
    case PI::PROPTYPE_FLOAT: {
      char* end = nullptr;
      const float f = std::strtof(text.c_str(), &end);
      if (text.empty() || !end || *end) throw UsageError{"not a number: " + text};
      p.SetValue(f);
      break;
    }
    case PI::PROPTYPE_CHOICE: p.SetValue(IntArg(text, "choice"), std::vector<int>(p.m_Choices)); break;
    case PI::PROPTYPE_RANGE: p.SetValue(IntArg(text, "value"), p.m_Minimum, p.m_Maximum, p.m_Step); break;
    case PI::PROPTYPE_INT_LIST: p.SetValue(IntList(text), std::vector<int>(p.m_Choices)); break;
    case PI::PROPTYPE_U64_LIST: {
      std::vector<unsigned long long> v;
      std::stringstream ss(text);
      std::string item;
      while (std::getline(ss, item, ',')) {
        unsigned long long x;
        if (!ParseU64(item, x)) throw UsageError{"not an unsigned number: " + item};
        v.push_back(x);
      }
      p.SetValue(v);
      break;
    }
    default: p.SetValue(text); break;  // text, and properties without a value yet
  }
}

void NeedCount(const std::vector<std::string>& a, size_t min, size_t max, const char* form) {
  if (a.size() < min || a.size() > max) throw UsageError{std::string("usage: ") + form};
}

const char NAME_PREFIX[] = "name:";

bool IsNameRef(const std::string& s) { return s.compare(0, sizeof NAME_PREFIX - 1, NAME_PREFIX) == 0; }

void NeedID(const std::string& s) {
  unsigned long long id;
  if (s != "plugin" && !IsNameRef(s) && !ParseU64(s, id)) throw UsageError{"bad object id: " + s};
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) parts.push_back(item);
  return parts;
}

void NeedPairs(const std::vector<std::string>& a, size_t from, const char* what) {
  for (size_t i = from; i < a.size(); ++i) {
    const size_t eq = a[i].find('=');
    if (eq == std::string::npos) throw UsageError{std::string(what) + " without '=': " + a[i]};
    IntArg(a[i].substr(0, eq), (std::string(what) + " id").c_str());
  }
}

// The arguments of exec after the operation id: the operation's parameters,
// then logical drives, each begun by the word "ld". With no operation, only
// their shape is checked.
template <class Resolve>
void ExecArgs(const std::vector<std::string>& a, PI::COperation* op, Resolve resolve) {
  PI::CLogicalDrive* drive = nullptr;
  PI::CLogicalDrive scratch;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "ld") {
      if (op) {
        op->AddLogicalDrive(PI::CLogicalDrive());
        drive = &op->m_LogicalDrives.back();
      } else {
        drive = &scratch;
      }
      continue;
    }
    const size_t eq = a[i].find('=');
    if (eq == std::string::npos)
      throw UsageError{std::string(drive ? "logical-drive value" : "parameter") + " without '=': " + a[i]};
    const std::string key = a[i].substr(0, eq);
    const std::string value = a[i].substr(eq + 1);
    std::vector<PI::CProperty>* props = drive ? &drive->m_Properties : (op ? &op->m_Properties : nullptr);
    if (drive && (key == "level" || key == "stripe" || key == "units")) {
      const int v = IntArg(value, key.c_str());
      if (key == "level") drive->SetLevel(v);
      if (key == "stripe") drive->SetStripeSize(v);
      if (key == "units") drive->SetSizeUnits(v);
    } else if (drive && key == "size") {
      unsigned long long v;
      if (!ParseU64(value, v)) throw UsageError{"bad size: " + value};
      drive->SetSize(v);
    } else if (drive && (key == "drives" || key == "ghs" || key == "dhs")) {
      const std::vector<std::string> ids = Split(value, ',');
      if (ids.empty()) throw UsageError{"no object ids in " + a[i]};
      PI::CContainer span;
      for (const std::string& id : ids) {
        const unsigned long long object = resolve(id);
        if (key == "drives") span.AddDrive(PI::CDrive(object, 0, 0));
        if (key == "ghs") drive->AddGHS(object);
        if (key == "dhs") drive->AddDHS(object);
      }
      if (key == "drives") drive->AddContainer(span);
    } else {
      const int pid = IntArg(key, drive ? "logical-drive key or property id" : "parameter id");
      if (!props) continue;
      PI::CProperty* target = nullptr;
      for (PI::CProperty& p : *props)
        if (p.m_ID == pid) target = &p;
      if (!target) {
        props->push_back(PI::CProperty(PI::_PROPERTY_ID(pid), true));
        target = &props->back();
      }
      SetFromText(*target, value);
    }
  }
}

// The shape of a command's arguments, checked before anything is loaded;
// what needs the plug-in (a value read by its property's form, the plugin
// object's id) is checked when the command runs.
void Validate(const std::string& name, const std::vector<std::string>& a) {
  if (name == "report" || name == "topology" || name == "watch") {
    NeedCount(a, 0, 0, name.c_str());
  } else if (name == "props") {
    NeedCount(a, 1, 2, "props ID [PROP]");
    NeedID(a[0]);
    if (a.size() > 1) IntArg(a[1], "property id");
  } else if (name == "setprop") {
    NeedCount(a, 3, 3, "setprop ID PROP VALUE");
    NeedID(a[0]);
    IntArg(a[1], "property id");
  } else if (name == "setprops") {
    NeedCount(a, 2, 1000, "setprops ID PROP=VALUE [PROP=VALUE ...]");
    NeedID(a[0]);
    NeedPairs(a, 1, "property");
  } else if (name == "ops") {
    NeedCount(a, 1, 1, "ops ID");
    NeedID(a[0]);
  } else if (name == "check") {
    NeedCount(a, 2, 2, "check ID OP");
    NeedID(a[0]);
    IntArg(a[1], "operation id");
  } else if (name == "exec") {
    NeedCount(a, 2, 1000, "exec ID OP [PROP=VALUE ...] [ld LDKEY=VALUE ...]...");
    NeedID(a[0]);
    IntArg(a[1], "operation id");
    ExecArgs(a, nullptr, [](const std::string& id) {
      NeedID(id);
      return 0ull;
    });
  } else if (name == "events") {
    if (a.empty()) return;
    NeedCount(a, 2, 2, "events [--wait SECONDS]");
    if (a[0] != "--wait") throw UsageError{"usage: events [--wait SECONDS]"};
    if (IntArg(a[1], "seconds") < 0) throw UsageError{"bad seconds: " + a[1]};
  } else if (name == "raw") {
    NeedCount(a, 1, 2, "raw COMMAND [ID]");
    IntArg(a[0], "command");
    if (a.size() > 1) NeedID(a[1]);
  } else if (name == "script") {
    NeedCount(a, 1, 1, "script FILE");
  } else {
    throw UsageError{"unknown command: " + name};
  }
}

// Standard output: text, or one JSON document written out as each result
// completes. Nothing of a command is kept once it is out.
//
// The document is begun with the first result: `watch` as the first command
// keeps its one-JSON-line-per-item form ahead of it; a watch once the
// document has begun streams its items into its result instead.
class COutput {
 public:
  COutput(FILE* f, bool json) : m_File(f), m_Json(json) {}

  bool Json() const { return m_Json; }
  bool Failed() const { return m_Failed; }

  void Line(const std::string& s) {
    if (m_Json || m_Failed) return;
    std::fputs(s.c_str(), m_File);
    std::fputc('\n', m_File);
  }
  // One write for the lot: a report prints a line per property. A line
  // ends at a NUL byte, as it would on its own.
  // Lines already ended, as they are.
  void Text(const std::string& text) {
    if (!m_Json && !m_Failed) std::fwrite(text.data(), 1, text.size(), m_File);
  }
  void Lines(const std::vector<std::string>& lines) {
    if (m_Json || m_Failed || lines.empty()) return;
    m_Text.clear();
    for (const std::string& l : lines) {
      m_Text.append(l.c_str());
      m_Text += '\n';
    }
    std::fwrite(m_Text.data(), 1, m_Text.size(), m_File);
  }

  void BeginPlugin() {
    if (!m_Json) return;
    Put(m_Plugins++ ? ",\n    {" : "{\n  \"plugins\": [\n    {");
    m_Fields = 0;
  }
  void Field(const char* key, const json& v) {
    if (!m_Json) return;
    Put(m_Fields++ ? ",\n      \"" : "\n      \"");
    Put(std::string(key) + "\": " + JsonDump(v));
  }
  // Each result on a line of its own, ended as soon as it is out, so that a
  // reader by lines gets it at once; the comma goes ahead of the next one.
  void BeginResults() {
    if (!m_Json) return;
    Put(m_Fields++ ? ",\n      \"results\": [" : "\n      \"results\": [");
    m_Results = 0;
  }
  void Result(const json& r) {
    if (!m_Json) return;
    if (m_InWatch) {
      Put("        ], \"result\": " + JsonDump(r.value("result", json())) + "}\n");
      m_InWatch = false;
    } else {
      Put(m_Results++ ? "      , " : "\n        ");
      Put(JsonDump(r) + "\n");
    }
    Commit();
  }
  void EndResults() {
    if (m_Json) Put(m_Results ? "      ]" : "]");
  }
  void EndPlugin() {
    if (m_Json) Put("\n    }");
  }
  void End(int exit, const std::string& error = "") {
    if (!m_Json) return;
    if (!m_Plugins) Put("{\n  \"plugins\": [");
    Put("\n  ],");
    if (!error.empty()) Put("\n  \"error\": " + JsonDump(JsonText(error)) + ",");
    Put("\n  \"exit\": " + std::to_string(exit) + "\n}\n");
    Commit();
  }

  // One event or topology change of `watch`, out at once.
  void WatchItem(const std::vector<std::string>& lines, const json& item) {
    if (!m_Json) {
      Lines(lines);
    } else if (!m_Begun) {
      if (!m_Failed) std::fprintf(m_File, "%s\n", JsonDump(item).c_str());
    } else {
      if (!m_InWatch) {
        Put(m_Results++ ? "      , " : "\n        ");
        Put("{\"command\": \"watch\", \"items\": [\n");
        m_InWatch = true;
        m_WatchItems = 0;
      }
      Put((m_WatchItems++ ? "," : "") + JsonDump(item) + "\n");
      Commit();
    }
    Flush();
  }

  // Pushes out what is written; false once a write failed (and stays so).
  bool Flush() {
    if (m_Failed) return false;
    if (std::fflush(m_File) != 0 || std::ferror(m_File)) {
      m_Failed = true;
      std::fprintf(stderr, "vzhost: cannot write the output: %s\n", std::strerror(errno));
    }
    return !m_Failed;
  }

 private:
  void Put(const std::string& s) { m_Pending += s; }
  void Commit() {
    if (!m_Failed && !m_Pending.empty()) std::fwrite(m_Pending.data(), 1, m_Pending.size(), m_File);
    m_Pending.clear();
    m_Begun = true;
  }

  FILE* m_File;
  bool m_Json;
  bool m_Failed = false;
  bool m_Begun = false;
  std::string m_Pending;  // document text not yet out: at most one plug-in's header
  std::string m_Text;     // the lines of one Lines() call, reused
  size_t m_Plugins = 0, m_Fields = 0, m_Results = 0, m_WatchItems = 0;
  bool m_InWatch = false;
};

// Fans, power supplies and temperature sensors carry properties only: the
// host interface routes no operation command to them, so a host does not ask
// (`ops ID` still sends command 9 to any object).
bool KindHasOperations(int kind) {
  return kind != PI::OBJ_FAN && kind != PI::OBJ_POWER_SUPPLY && kind != PI::OBJ_TEMPERATURE_SENSOR;
}

class CSession {
 public:
  CSession(CPluginHost& host, COutput& out) : m_Host(host), m_Out(out) {}

  int Status() const { return m_Status; }

  void Print(const std::string& line) { m_Out.Line(line); }
  void Print(const std::vector<std::string>& lines) { m_Out.Lines(lines); }
  void Result(const std::string& what, int rc) {
    if (rc != 0) m_Status = EXIT_COMMAND_FAILED;
    Print(what + ": " + ResultText(rc));
  }
  // The same line, ended, added to `text`.
  void Result(std::string& text, const std::string& indent, const char* what, int rc) {
    if (rc != 0) m_Status = EXIT_COMMAND_FAILED;
    text += indent;
    text += what;
    text += ": ";
    AppendResultText(text, rc);
    text += '\n';
  }

  unsigned long long ObjectID(const std::string& s) {
    if (s == "plugin") {
      const unsigned long long id = m_Host.PluginObjectID();
      if (!id) throw UsageError{"the plug-in reports no plugin object"};
      return id;
    }
    if (IsNameRef(s)) {
      const std::string wanted = s.substr(sizeof NAME_PREFIX - 1);
      std::vector<PI::CObject> objects;
      if (m_Host.GetTopology(objects) == 0)
        for (const PI::CObject& o : objects)
          if (NameOf(o.m_ID) == wanted) return o.m_ID;
      throw UsageError{"no object named " + wanted};
    }
    unsigned long long id;
    if (!ParseU64(s, id)) throw UsageError{"bad object id: " + s};
    return id;
  }

  // Runs one command; its JSON goes to `j`.
  void Run(const std::string& name, const std::vector<std::string>& a, json& j) {
    if (Json()) j["command"] = name;
    Validate(name, a);
    if (name == "report")
      Report(j);
    else if (name == "topology")
      Topology(j, true);
    else if (name == "props")
      Props(a, j);
    else if (name == "setprop")
      SetProp(a, j);
    else if (name == "setprops")
      SetProps(a, j);
    else if (name == "ops")
      Ops(a, j);
    else if (name == "check" || name == "exec")
      Operation(name, a, j);
    else if (name == "events")
      Events(a, j);
    else if (name == "watch")
      Watch(j);
    else if (name == "raw")
      Raw(a, j);
    else
      throw UsageError{"unknown command: " + name};
  }

 private:
  bool Json() const { return m_Out.Json(); }

  std::string NameOf(unsigned long long id) {
    PI::CProperty p(PI::PROP_NAME, false);
    std::string name;
    if (m_Host.GetProperty(id, p) == 0) p.GetValue(name);
    return name;
  }

  std::vector<PI::CObject> Topology(json& j, bool print) {
    std::vector<PI::CObject> objects;
    const int rc = m_Host.GetTopology(objects);
    if (Json()) j["result"] = ResultJson(rc);
    if (print) Result("topology", rc);
    if (rc != 0) return objects;
    std::vector<std::string> names;
    names.reserve(objects.size());
    json list = json::array();
    for (const PI::CObject& o : objects) {
      names.push_back(NameOf(o.m_ID));
      if (Json()) list.push_back(ObjectJson(o, names.back()));
    }
    if (Json()) j["objects"] = std::move(list);
    if (print && !Json()) {
      m_Text.clear();
      AppendTreeLines(objects, names, "  ", m_Text);
      m_Out.Text(m_Text);
    }
    return objects;
  }

  // Text mode writes what it has before each command goes to the plug-in,
  // so that whatever the plug-in prints itself keeps its place among it.
  void PropsOf(unsigned long long id, json& j, const std::string& indent) {
    std::vector<PI::CProperty> list;
    const int rc = m_Host.GetProperties(id, list);
    if (Json()) {
      j["result"] = ResultJson(rc);
      Result(indent + "properties", rc);
      json arr = json::array();
      for (const PI::CProperty& p : list) arr.push_back(PropertyJson(p));
      j["properties"] = std::move(arr);
      return;
    }
    m_Text.clear();
    Result(m_Text, indent, "properties", rc);
    const std::string inner = indent + "  ";
    for (const PI::CProperty& p : list) AppendPropertyLine(p, inner, m_Text);
    m_Out.Text(m_Text);
  }

  void OpsOf(unsigned long long id, json& j, const std::string& indent) {
    std::vector<PI::COperation> list;
    const int rc = m_Host.GetOperations(id, list);
    if (Json()) {
      j["result"] = ResultJson(rc);
      Result(indent + "operations", rc);
      json arr = json::array();
      for (const PI::COperation& op : list) arr.push_back(OperationJson(op));
      j["operations"] = std::move(arr);
      return;
    }
    m_Text.clear();
    Result(m_Text, indent, "operations", rc);
    const std::string inner = indent + "  ";
    for (const PI::COperation& op : list) AppendOperationLines(op, inner, m_Text);
    m_Out.Text(m_Text);
  }

  void Report(json& j) {
    // Each part moves into the document: a large system's report is never
    // held twice. Text mode builds none of it.
    json top;
    const std::vector<PI::CObject> objects = Topology(top, true);
    if (Json()) j["topology"] = std::move(top);
    json arr = json::array();
    for (const PI::CObject& o : objects) {
      if (!Json()) {
        m_Text.assign("object ");
        AppendHexID(m_Text, o.m_ID);
        m_Text += " (";
        m_Text += KindName(o.m_Type);
        m_Text += ")\n";
        m_Out.Text(m_Text);
      }
      json pj, opj;
      PropsOf(o.m_ID, pj, "  ");
      if (KindHasOperations(o.m_Type)) {
        OpsOf(o.m_ID, opj, "  ");
      } else {
        if (Json()) {
          opj["operations"] = json::array();
          opj["asked"] = false;
        }
        Print("  operations: none for this kind");
      }
      if (Json()) {
        json oj{{"id", o.m_ID}, {"id_hex", HexID(o.m_ID)}, {"kind", o.m_Type}};
        oj["properties"] = std::move(pj);
        oj["operations"] = std::move(opj);
        arr.push_back(std::move(oj));
      }
    }
    if (Json()) j["objects"] = std::move(arr);
    json ev;
    Events({}, ev);
    if (Json()) j["events"] = std::move(ev);
  }

  void Props(const std::vector<std::string>& a, json& j) {
    const unsigned long long id = ObjectID(a[0]);
    j["id"] = id;
    if (a.size() == 1) {
      PropsOf(id, j, "");
      return;
    }
    PI::CProperty p{PI::_PROPERTY_ID(IntArg(a[1], "property id")), false};
    const int rc = m_Host.GetProperty(id, p);
    j["result"] = ResultJson(rc);
    Result("property", rc);
    if (rc == 0) {
      j["property"] = PropertyJson(p);
      std::vector<std::string> lines;
      PropertyLines(p, "  ", lines);
      Print(lines);
    }
  }

  void SetProp(const std::vector<std::string>& a, json& j) {
    const unsigned long long id = ObjectID(a[0]);
    PI::CProperty p{PI::_PROPERTY_ID(IntArg(a[1], "property id")), false};
    j["id"] = id;
    // The property's current form tells how to read the value.
    int rc = m_Host.GetProperty(id, p);
    if (rc != 0) {
      j["result"] = ResultJson(rc);
      Result("get property", rc);
      return;
    }
    SetFromText(p, a[2]);
    rc = m_Host.SetProperty(id, p);
    j["result"] = ResultJson(rc);
    j["property"] = PropertyJson(p);
    Result("set property", rc);
  }

  void SetProps(const std::vector<std::string>& a, json& j) {
    const unsigned long long id = ObjectID(a[0]);
    j["id"] = id;
    std::vector<PI::CProperty> list;
    for (size_t i = 1; i < a.size(); ++i) {
      const size_t eq = a[i].find('=');
      PI::CProperty p{PI::_PROPERTY_ID(IntArg(a[i].substr(0, eq), "property id")), false};
      const int rc = m_Host.GetProperty(id, p);
      if (rc != 0) {
        j["result"] = ResultJson(rc);
        Result("get property", rc);
        return;
      }
      SetFromText(p, a[i].substr(eq + 1));
      list.push_back(p);
    }
    const int rc = m_Host.SetProperties(id, list);
    j["result"] = ResultJson(rc);
    json arr = json::array();
    for (const PI::CProperty& p : list) arr.push_back(PropertyJson(p));
    j["properties"] = arr;
    Result("set properties", rc);
  }

  void Ops(const std::vector<std::string>& a, json& j) {
    const unsigned long long id = ObjectID(a[0]);
    j["id"] = id;
    OpsOf(id, j, "");
  }

  void Operation(const std::string& name, const std::vector<std::string>& a, json& j) {
    const unsigned long long id = ObjectID(a[0]);
    const int opId = IntArg(a[1], "operation id");
    j["id"] = id;
    // Start from the operation as the object lists it, so its parameters
    // and attributes are the plug-in's own.
    PI::COperation op{PI::_OPERATION_ID(opId)};
    std::vector<PI::COperation> list;
    if (m_Host.GetOperations(id, list) == 0)
      for (const PI::COperation& o : list)
        if (o.m_ID == opId) op = o;
    ExecArgs(a, &op, [this](const std::string& ref) { return ObjectID(ref); });
    const int rc = name == "check" ? m_Host.CheckOperation(id, op) : m_Host.ExecuteOperation(id, op);
    j["result"] = ResultJson(rc);
    Result(name == "check" ? "check operation" : "execute operation", rc);
    if (rc == 0) {
      j["operation"] = OperationJson(op);
      std::vector<std::string> lines;
      OperationLines(op, "  ", lines);
      Print(lines);
    }
  }

  void Events(const std::vector<std::string>& a, json& j) {
    const int waitSeconds = a.empty() ? 0 : IntArg(a[1], "seconds");
    std::vector<PI::CEvent> fetched;
    const int rc = m_Host.FetchEvents(fetched);
    // With --wait, wake-ups are awaited until events are there or the time is up.
    std::vector<PI::CEvent> events = m_Host.TakeEvents();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (events.empty() && !g_Interrupted && std::chrono::steady_clock::now() < until) {
      m_Host.WaitForWakeup(200);
      for (const PI::CEvent& e : m_Host.TakeEvents()) events.push_back(e);
    }
    if (Json()) {
      j["result"] = ResultJson(rc);
      json arr = json::array();
      for (const PI::CEvent& e : events) arr.push_back(EventJson(e));
      j["events"] = std::move(arr);
      j["wakeups"] = m_Host.WakeupCount();
    }
    m_Text.clear();
    Result(m_Text, "", "events", rc);
    m_Text += "  " + std::to_string(events.size()) + " event(s), " + std::to_string(m_Host.WakeupCount()) +
              " wake-up(s)\n";
    for (const PI::CEvent& e : events) AppendEventLine(e, "  ", m_Text);
    m_Out.Text(m_Text);
  }

  void Watch(json& j) {
    std::vector<PI::CObject> last;
    m_Host.GetTopology(last);
    Print("watching; interrupt to stop");
    m_Out.Flush();
    while (!g_Interrupted && !m_Out.Failed()) {
      // Events the collector fetched before the watch began are shown too,
      // not held back until the next wake-up.
      m_Host.WaitForWakeup(200);
      for (const PI::CEvent& e : m_Host.TakeEvents()) m_Out.WatchItem({EventLine(e)}, json{{"event", EventJson(e)}});
      const std::vector<PI::CObject> now = m_Host.LastTopology();
      if (!now.empty() && now != last) {
        std::vector<std::string> lines{"topology changed:"};
        std::vector<std::string> tree;
        TreeLines(now, {}, tree);
        for (const std::string& l : tree) lines.push_back("  " + l);
        json objs = json::array();
        for (const PI::CObject& o : now) objs.push_back(ObjectJson(o, ""));
        m_Out.WatchItem(lines, json{{"topology", objs}});
        last = now;
      }
    }
    j["result"] = ResultJson(0);
  }

  void Raw(const std::vector<std::string>& a, json& j) {
    const int command = IntArg(a[0], "command");
    unsigned long long id = a.size() > 1 ? ObjectID(a[1]) : 0;
    TLXX::CBuffer buffer;
    buffer.StartWrite();
    const int rc = m_Host.Execute(command, id, buffer);
    j["result"] = ResultJson(rc);
    j["answer_bytes"] = buffer.Size();
    Result("command " + std::to_string(command), rc);
  }

  CPluginHost& m_Host;
  COutput& m_Out;
  int m_Status = EXIT_OK;
  std::string m_Text;  // text-mode lines on their way out, reused
};

struct Options {
  std::vector<std::string> plugins;
  bool simulate = false;
  std::string scenario;
  bool json = false;
  bool fetchInCallback = false;
  std::string command = "report";
  std::vector<std::string> args;
};

bool LooksLikeScenario(const std::string& s) {
  if (s.empty() || s[0] == '-' || IsCommand(s)) return false;
  if (s.size() > 3 && s.compare(s.size() - 3, 3, ".so") == 0) return false;
  if (s.size() > 5 && s.compare(s.size() - 5, 5, ".json") == 0) return true;
  return s.find('/') == std::string::npos && s.find('.') == std::string::npos;  // a shipped scenario's name
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A usage error must come out as a JSON document too when one was asked for,
// even if the words before --json are what is wrong.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc && !IsCommand(argv[i]); ++i)
    if (std::strcmp(argv[i], "--json") == 0) return true;
  return false;
}

Options Parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--plugin") {
      if (i + 1 >= argc) throw UsageError{"--plugin needs a path"};
      o.plugins.push_back(argv[++i]);
    } else if (a == "--simulate") {
      o.simulate = true;
      if (i + 1 < argc && LooksLikeScenario(argv[i + 1])) o.scenario = argv[++i];
    } else if (a.compare(0, 11, "--simulate=") == 0) {
      o.simulate = true;
      o.scenario = a.substr(11);
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--fetch-in-callback") {
      o.fetchInCallback = true;
    } else if (a == "--help" || a == "-h") {
      throw UsageError{""};
    } else if (IsCommand(a)) {
      break;
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError{"unknown option: " + a};
    } else if (IsFile(a)) {
      o.plugins.push_back(a);
    } else {
      // A mistyped command must not pass for a plug-in after a whole run.
      throw UsageError{"neither a command nor a plug-in file: " + a};
    }
  }
  if (i < argc) {
    o.command = argv[i++];
    for (; i < argc; ++i) o.args.push_back(argv[i]);
  }
  if (o.plugins.empty()) throw UsageError{"no plug-in named"};
  Validate(o.command, o.args);
  return o;
}

struct Command {
  std::string name;
  std::vector<std::string> args;
};

// Where the commands come from: the command line, or a script read a line at
// a time as it arrives (a pipe or a terminal drives vzhost interactively).
class CSource {
 public:
  enum Status { COMMAND, BAD_LINE, END, INTERRUPTED, FAILED };
  virtual ~CSource() = default;
  // COMMAND: `c` is the next one. BAD_LINE: `error` says what is wrong with
  // a line, the next call goes on. FAILED: the input cannot be read.
  virtual Status Next(Command& c, std::string& error) = 0;
  // Whether commands were left when the session ended early.
  virtual bool HasMore() = 0;
  virtual bool Script() const = 0;
};

class COneCommand : public CSource {
 public:
  COneCommand(const std::string& name, const std::vector<std::string>& args) : m_Command{name, args} {}
  Status Next(Command& c, std::string&) override {
    if (m_Done) return END;
    m_Done = true;
    c = m_Command;
    return COMMAND;
  }
  bool HasMore() override { return !m_Done; }
  bool Script() const override { return false; }

 private:
  Command m_Command;
  bool m_Done = false;
};

const size_t MAX_LINE = 65536;

class CScript : public CSource {
 public:
  // Takes `fd`; `spool` (may be -1) receives each line read, for the next
  // plug-in when the input cannot be read twice.
  CScript(int fd, std::string name, int spool = -1) : m_Fd(fd), m_Name(std::move(name)), m_Spool(spool) {
    struct stat st;
    m_Regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  ~CScript() override {
    if (m_Fd > STDERR_FILENO) close(m_Fd);
  }
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  Status Next(Command& c, std::string& error) override {
    for (;;) {
      std::string line;
      const Status st = ReadLine(line);
      if (st == END || st == INTERRUPTED) return st;
      const std::string where = "script line " + std::to_string(m_Line);
      if (st == FAILED) {
        error = "cannot read script " + m_Name + ": " + std::strerror(m_Errno);
        return FAILED;
      }
      if (st == BAD_LINE) {
        error = where + " is too long";
        return BAD_LINE;
      }
      try {
        std::vector<std::string> words = SplitWords(line);
        if (words.empty() || (!words[0].empty() && words[0][0] == '#')) continue;
        if (!IsCommand(words[0]) || words[0] == "script") throw UsageError{"unknown command " + words[0]};
        c.name = words[0];
        c.args.assign(words.begin() + 1, words.end());
        Validate(c.name, c.args);
        return COMMAND;
      } catch (const UsageError& e) {
        error = where + ": " + e.text;
        return BAD_LINE;
      }
    }
  }

  bool HasMore() override {
    if (!m_Regular) return !(m_Eof && m_Buffer.empty());
    Command c;
    std::string error;
    const Status st = Next(c, error);
    return st == COMMAND || st == BAD_LINE;
  }
  bool Script() const override { return true; }
  bool Regular() const { return m_Regular; }

  // Reads what is left (into the spool).
  void Drain() {
    Command c;
    std::string error;
    for (Status st = COMMAND; st == COMMAND || st == BAD_LINE;) st = Next(c, error);
  }

 private:
  // A file does not block; anything else is waited on together with the
  // signal pipe, so an interrupt ends the wait.
  Status ReadLine(std::string& line) {
    for (;;) {
      const size_t nl = m_Buffer.find('\n');
      if (nl != std::string::npos || (m_Eof && !m_Buffer.empty())) {
        const size_t n = nl == std::string::npos ? m_Buffer.size() : nl;
        ++m_Line;
        const bool skipped = m_Skipping;
        m_Skipping = false;
        if (m_Spool >= 0) Spool(n + 1);
        if (skipped || n > MAX_LINE) {
          m_Buffer.erase(0, n + 1);
          return BAD_LINE;
        }
        line.assign(m_Buffer, 0, n);
        m_Buffer.erase(0, n + 1);
        return COMMAND;
      }
      if (m_Eof) return END;
      if (m_Buffer.size() > MAX_LINE) {
        // Too long a line: the rest of it is dropped as it comes.
        if (m_Spool >= 0) Spool(m_Buffer.size());
        m_Buffer.clear();
        m_Skipping = true;
      }
      if (!m_Regular) {
        if (g_Interrupted) return INTERRUPTED;
        pollfd p[2] = {{m_Fd, POLLIN, 0}, {g_SignalPipe[0], POLLIN, 0}};
        const int n = poll(p, g_SignalPipe[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) {
          m_Errno = errno;
          return FAILED;
        }
        if (n <= 0 || p[0].revents == 0) continue;
      }
      char chunk[4096];
      const ssize_t got = read(m_Fd, chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        m_Errno = errno;
        return FAILED;
      }
      if (got == 0)
        m_Eof = true;
      else
        m_Buffer.append(chunk, size_t(got));
    }
  }

  void Spool(size_t n) {
    std::string text = m_Buffer.substr(0, std::min(n, m_Buffer.size()));
    if (n > m_Buffer.size()) text += '\n';
    for (size_t at = 0; at < text.size();) {
      const ssize_t w = write(m_Spool, text.data() + at, text.size() - at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      at += size_t(w);
    }
  }

  int m_Fd;
  std::string m_Name;
  int m_Spool;
  bool m_Regular = false;
  bool m_Eof = false;
  bool m_Skipping = false;
  int m_Errno = 0;
  int m_Line = 0;
  std::string m_Buffer;
};

// Opens a script; a folder or an unreadable file is a usage error.
int OpenScript(const std::string& name) {
  if (name == "-") return dup(STDIN_FILENO);
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsageError{"cannot read script " + name + ": " + std::strerror(errno)};
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    throw UsageError{"cannot read script " + name + ": it is a folder"};
  }
  return fd;
}

// A script file is checked whole before anything is loaded; input that can
// be read only once (standard input, a pipe) is checked line by line.
void CheckScript(const std::string& name) {
  CScript script(OpenScript(name), name);
  if (name == "-" || !script.Regular()) return;
  Command c;
  std::string error;
  for (;;) {
    const CSource::Status s = script.Next(c, error);
    if (s == CSource::END) return;
    if (s != CSource::COMMAND) throw UsageError{error};
  }
}

// One plug-in, start to unload. Returns its exit status; `early` tells that
// the session ended (interrupt, output closed) with commands left.
int RunPlugin(const Options& o, const std::string& path, COutput& out, CSource& commands, bool& early) {
  CPluginHost host;
  host.SetFetchInCallback(o.fetchInCallback);
  out.BeginPlugin();
  out.Field("plugin", JsonText(path));
  std::string error;
  if (!host.Load(path, error)) {
    std::fprintf(stderr, "vzhost: %s\n", error.c_str());
    out.Field("error", JsonText(error));
    out.EndPlugin();
    return EXIT_LOAD_FAILED;
  }
  CSession s(host, out);
  out.Field("version", JsonText(host.VersionInfo()));
  out.Field("module", host.ModuleNumber());
  s.Print("plugin: " + path);
  s.Print("version: " + host.VersionInfo());
  s.Print("module: " + std::to_string(host.ModuleNumber()));
  const int rc = host.Start();
  const int init = host.StartResult(1);
  out.Field("initialize", ResultJson(init));
  s.Result("initialize", init);
  int status = EXIT_OK;
  if (init == 0) {
    const int ids = host.StartResult(2);
    json adapters = json::array();
    for (const PI::CAdapterID& a : host.Adapters())
      adapters.push_back({{"bus", a.m_Bus},
                          {"device", a.m_Device},
                          {"function", a.m_Function},
                          {"adapter", a.m_Adapter},
                          {"host_number", a.m_HostNumber}});
    out.Field("adapters", adapters);
    s.Print("  " + std::to_string(host.Adapters().size()) + " adapter(s)");
    for (const PI::CAdapterID& a : host.Adapters())
      s.Print("  adapter " + std::to_string(a.m_Adapter) + "  PCI " + std::to_string(a.m_Bus) + ":" +
              std::to_string(a.m_Device) + "." + std::to_string(a.m_Function) + "  host number " +
              std::to_string(a.m_HostNumber));
    out.Field("set_adapter_ids", ResultJson(ids));
    s.Result("set adapter ids", ids);
  }
  out.BeginResults();
  if (rc == 0) {
    // Each result goes out as it completes; a failed write or a signal stops
    // the commands, never the shut-down below.
    out.Flush();
    while (!out.Failed() && !g_Interrupted) {
      Command c;
      std::string problem;
      const CSource::Status st = commands.Next(c, problem);
      if (st == CSource::END || st == CSource::INTERRUPTED) break;
      json j;
      if (st == CSource::COMMAND) {
        if (commands.Script()) s.Print("> " + c.name + (c.args.empty() ? "" : " ..."));
        try {
          s.Run(c.name, c.args, j);
        } catch (const UsageError& e) {
          problem = e.text;
        }
      }
      if (!problem.empty()) {
        std::fprintf(stderr, "vzhost: %s\n", problem.c_str());
        j["error"] = JsonText(problem);
        status = EXIT_USAGE;
      }
      out.Result(j);
      out.Flush();
      if (st == CSource::FAILED) break;
    }
    if ((out.Failed() || g_Interrupted) && commands.HasMore()) early = true;
  } else {
    status = EXIT_COMMAND_FAILED;
  }
  out.EndResults();
  const int stop = host.Stop();
  out.Field("deinitialize", ResultJson(stop));
  s.Result("deinitialize", stop);
  const unsigned started = host.ThreadsStarted();
  const bool unloaded = host.Unload();
  out.Field("threads_started", started);
  out.Field("unloaded", unloaded);
  out.Field("wakeups", host.WakeupCount());
  out.EndPlugin();
  s.Print("threads: " + std::to_string(started) + " started, " +
          (unloaded ? std::string("all joined; unloaded") : std::string("some still running; NOT unloaded")));
  out.Flush();
  if (!unloaded) {
    std::fprintf(stderr, "vzhost: %s: plug-in threads did not end; the library stays loaded\n", path.c_str());
    return EXIT_THREADS_LEFT;
  }
  if (status == EXIT_OK) status = s.Status();
  return status;
}

}  // namespace

int RunCli(int argc, char** argv) {
  TrapSignals();
  Options o;
  try {
    o = Parse(argc, argv);
    if (o.command == "script") CheckScript(o.args[0]);
  } catch (const UsageError& e) {
    if (e.text.empty()) {
      std::fputs(USAGE, stdout);
      return EXIT_OK;
    }
    std::fprintf(stderr, "vzhost: %s\n", e.text.c_str());
    std::fputs(USAGE, stderr);
    if (WantsJson(argc, argv)) {
      COutput doc(stdout, true);
      doc.End(EXIT_USAGE, e.text);
      doc.Flush();
    }
    return EXIT_USAGE;
  }

  // JSON must be the only thing on standard output, yet plug-ins print there
  // themselves: keep our own copy of it and send theirs to standard error.
  FILE* file = stdout;
  if (o.json) {
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "vzhost: cannot set up the JSON output: %s\n", std::strerror(errno));
      return EXIT_USAGE;
    }
    file = f;
  } else if (!isatty(STDOUT_FILENO)) {
    // A report is many short lines and every command's end flushes them: a
    // larger buffer than stdio's own saves most of the writes.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
  COutput out(file, o.json);

#ifdef VZHOST_HAVE_SIM
  std::unique_ptr<sim::System> system;
  if (o.simulate) {
    std::string path;
    if (o.scenario.empty()) {
      const char* dir = std::getenv("VZ_SCENARIO_DIR");
      path = dir ? std::string(dir) + "/default.json" : sim::scenario_path("default");
    } else {
      const char* dir = std::getenv("VZ_SCENARIO_DIR");
      path = (dir && o.scenario.find('/') == std::string::npos && o.scenario.find(".json") == std::string::npos)
                 ? std::string(dir) + "/" + o.scenario + ".json"
                 : sim::scenario_path(o.scenario);
    }
    try {
      sim::Options so;
      so.clock_mode = sim::Clock::Mode::Live;
      // A host runs for as long as it is left to; nothing in it reads the
      // simulators' logs, so they keep only what a session's last moments
      // need (a scenario's own "log_limit" still wins).
      so.log_limit = 1000;
      system = sim::System::from_file(path, so);
      sim::install(*system);
    } catch (const std::exception& e) {
      const std::string error = "scenario " + path + ": " + e.what();
      std::fprintf(stderr, "vzhost: %s\n", error.c_str());
      out.End(EXIT_LOAD_FAILED, error);
      out.Flush();
      return EXIT_LOAD_FAILED;
    }
  }
#else
  if (o.simulate) {
    std::fprintf(stderr, "vzhost: built without the simulator; --simulate is not available\n");
    return EXIT_USAGE;
  }
#endif

  // A script that can be read only once is copied aside as it is read, for
  // the plug-ins after the first.
  FILE* spool = nullptr;
  int status = EXIT_OK;
  bool early = false;
  for (size_t i = 0; i < o.plugins.size(); ++i) {
    std::unique_ptr<CSource> commands;
    CScript* script = nullptr;
    if (o.command != "script") {
      commands.reset(new COneCommand(o.command, o.args));
    } else if (spool) {
      const int fd = dup(fileno(spool));
      if (fd >= 0) lseek(fd, 0, SEEK_SET);
      commands.reset(script = new CScript(fd, o.args[0]));
    } else {
      try {
        const int fd = OpenScript(o.args[0]);
        struct stat st;
        const bool once = o.args[0] == "-" || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
        if (o.plugins.size() > 1 && once) spool = std::tmpfile();
        commands.reset(script = new CScript(fd, o.args[0], spool ? fileno(spool) : -1));
      } catch (const UsageError& e) {
        std::fprintf(stderr, "vzhost: %s\n", e.text.c_str());
        status = EXIT_USAGE;
        break;
      }
    }
    const int rc = RunPlugin(o, o.plugins[i], out, *commands, early);
    if (rc > status) status = rc;
    if (out.Failed() || g_Interrupted) {
      early = early || i + 1 < o.plugins.size();
      break;
    }
    if (i == 0 && spool && script) script->Drain();
  }
  if (spool) std::fclose(spool);
  if ((early || out.Failed()) && status == EXIT_OK) status = EXIT_COMMAND_FAILED;
  if (early && g_Interrupted) std::fprintf(stderr, "vzhost: interrupted; the remaining commands were not run\n");
  out.End(status);
  out.Flush();

#ifdef VZHOST_HAVE_SIM
  if (system) {
    sim::uninstall();
    system.reset();
  }
#endif
  return status;
}

bool CheckCommandLine(int argc, char** argv, std::string& error) {
  try {
    Parse(argc, argv);
  } catch (const UsageError& e) {
    error = e.text;
    return false;
  }
  return true;
}

bool CheckScriptText(const std::string& text, std::string& error) {
  const int fd = memfd_create("vzhost-script", MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot hold the script: ") + std::strerror(errno);
    return false;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      error = std::string("cannot hold the script: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    done += size_t(n);
  }
  lseek(fd, 0, SEEK_SET);
  CScript script(fd, "text");
  Command c;
  for (;;) {
    const CSource::Status s = script.Next(c, error);
    if (s == CSource::END) return true;
    if (s != CSource::COMMAND) return false;
  }
}

}  // namespace vzhost
