// vzhost's command line: options, sub-commands, script mode and output.
#include "vzhost/Cli.h"

#include <tlxx/buffer.h>

#include <unistd.h>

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
    "  report                     topology, properties and operations of every object, events (default)\n"
    "  topology                   the object tree\n"
    "  props ID [PROP]            properties of an object (commands 5 / 6)\n"
    "  setprop ID PROP VALUE      set one property (command 7)\n"
    "  setprops ID PROP=VALUE...  set several properties at once (command 8)\n"
    "  ops ID                     operations of an object (command 9)\n"
    "  check ID OP                check an operation (command 10)\n"
    "  exec ID OP [PROP=VALUE...] run an operation (command 11)\n"
    "  events [--wait SECONDS]    fetch events (operation 50002); with --wait, wait for them\n"
    "  watch                      print events and topology changes until interrupted\n"
    "  raw COMMAND [ID]           send any command number with an empty buffer\n"
    "  script FILE                run the commands of FILE ('-': standard input), one per line\n"
    "ID: a number (decimal or 0x...) or \"plugin\" for the plugin object.\n";

std::atomic<bool> g_Interrupted{false};
extern "C" void OnSignal(int) { g_Interrupted = true; }

const std::vector<std::string> COMMANDS = {"report", "topology", "props", "setprop", "setprops", "ops",
                                           "check",  "exec",     "events", "watch",  "raw",      "script"};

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
      if (c == '"') quoted = false;
      else if (c == '\\' && i + 1 < line.size()) cur += line[++i];
      else cur += c;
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
      if (text == "true" || text == "1" || text == "on" || text == "yes") p.SetValue(true);
      else if (text == "false" || text == "0" || text == "off" || text == "no") p.SetValue(false);
      else throw UsageError{"not a boolean: " + text};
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

class CSession {
 public:
  CSession(CPluginHost& host, bool jsonMode, FILE* out) : m_Host(host), m_Json(jsonMode), m_Out(out) {}

  int Status() const { return m_Status; }
  json& Doc() { return m_Doc; }

  void Print(const std::string& line) {
    if (!m_Json) std::fprintf(m_Out, "%s\n", line.c_str());
  }
  void Print(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) Print(l);
  }
  void Result(const std::string& what, int rc) {
    if (rc != 0) m_Status = EXIT_COMMAND_FAILED;
    Print(what + ": " + ResultText(rc));
  }

  unsigned long long ObjectID(const std::string& s) {
    if (s == "plugin") {
      const unsigned long long id = m_Host.PluginObjectID();
      if (!id) throw UsageError{"the plug-in reports no plugin object"};
      return id;
    }
    unsigned long long id;
    if (!ParseU64(s, id)) throw UsageError{"bad object id: " + s};
    return id;
  }

  // Runs one command; its JSON goes to `j`.
  void Run(const std::string& name, const std::vector<std::string>& a, json& j) {
    j["command"] = name;
    if (name == "report") Report(j);
    else if (name == "topology") Topology(j, true);
    else if (name == "props") Props(a, j);
    else if (name == "setprop") SetProp(a, j);
    else if (name == "setprops") SetProps(a, j);
    else if (name == "ops") Ops(a, j);
    else if (name == "check" || name == "exec") Operation(name, a, j);
    else if (name == "events") Events(a, j);
    else if (name == "watch") Watch(j);
    else if (name == "raw") Raw(a, j);
    else throw UsageError{"unknown command: " + name};
  }

 private:
  void Need(const std::vector<std::string>& a, size_t min, size_t max, const char* form) {
    if (a.size() < min || a.size() > max) throw UsageError{std::string("usage: ") + form};
  }

  std::string NameOf(unsigned long long id) {
    PI::CProperty p(PI::PROP_NAME, false);
    std::string name;
    if (m_Host.GetProperty(id, p) == 0) p.GetValue(name);
    return name;
  }

  std::vector<PI::CObject> Topology(json& j, bool print) {
    std::vector<PI::CObject> objects;
    const int rc = m_Host.GetTopology(objects);
    j["result"] = ResultJson(rc);
    if (print) Result("topology", rc);
    if (rc != 0) return objects;
    std::vector<std::string> names;
    json list = json::array();
    for (const PI::CObject& o : objects) {
      names.push_back(NameOf(o.m_ID));
      list.push_back(ObjectJson(o, names.back()));
    }
    j["objects"] = list;
    if (print) {
      std::vector<std::string> lines;
      TreeLines(objects, names, lines);
      for (std::string& l : lines) l = "  " + l;
      Print(lines);
    }
    return objects;
  }

  void PropsOf(unsigned long long id, json& j, const std::string& indent) {
    std::vector<PI::CProperty> list;
    const int rc = m_Host.GetProperties(id, list);
    j["result"] = ResultJson(rc);
    Result(indent + "properties", rc);
    json arr = json::array();
    std::vector<std::string> lines;
    for (const PI::CProperty& p : list) {
      arr.push_back(PropertyJson(p));
      PropertyLines(p, indent + "  ", lines);
    }
    j["properties"] = arr;
    Print(lines);
  }

  void OpsOf(unsigned long long id, json& j, const std::string& indent) {
    std::vector<PI::COperation> list;
    const int rc = m_Host.GetOperations(id, list);
    j["result"] = ResultJson(rc);
    Result(indent + "operations", rc);
    json arr = json::array();
    std::vector<std::string> lines;
    for (const PI::COperation& op : list) {
      arr.push_back(OperationJson(op));
      OperationLines(op, indent + "  ", lines);
    }
    j["operations"] = arr;
    Print(lines);
  }

  void Report(json& j) {
    json top;
    const std::vector<PI::CObject> objects = Topology(top, true);
    j["topology"] = top;
    json arr = json::array();
    for (const PI::CObject& o : objects) {
      json oj{{"id", o.m_ID}, {"id_hex", HexID(o.m_ID)}, {"kind", o.m_Type}};
      Print("object " + HexID(o.m_ID) + " (" + KindName(o.m_Type) + ")");
      json pj, opj;
      PropsOf(o.m_ID, pj, "  ");
      OpsOf(o.m_ID, opj, "  ");
      oj["properties"] = pj;
      oj["operations"] = opj;
      arr.push_back(oj);
    }
    j["objects"] = arr;
    json ev;
    Events({}, ev);
    j["events"] = ev;
  }

  void Props(const std::vector<std::string>& a, json& j) {
    Need(a, 1, 2, "props ID [PROP]");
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
    Need(a, 3, 3, "setprop ID PROP VALUE");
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
    Need(a, 2, 1000, "setprops ID PROP=VALUE [PROP=VALUE ...]");
    const unsigned long long id = ObjectID(a[0]);
    j["id"] = id;
    std::vector<PI::CProperty> list;
    for (size_t i = 1; i < a.size(); ++i) {
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) throw UsageError{"property without '=': " + a[i]};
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
    Need(a, 1, 1, "ops ID");
    const unsigned long long id = ObjectID(a[0]);
    j["id"] = id;
    OpsOf(id, j, "");
  }

  void Operation(const std::string& name, const std::vector<std::string>& a, json& j) {
    if (name == "check") Need(a, 2, 2, "check ID OP");
    else Need(a, 2, 1000, "exec ID OP [PROP=VALUE ...]");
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
    for (size_t i = 2; i < a.size(); ++i) {
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) throw UsageError{"parameter without '=': " + a[i]};
      const int pid = IntArg(a[i].substr(0, eq), "parameter id");
      PI::CProperty* target = nullptr;
      for (PI::CProperty& p : op.m_Properties)
        if (p.m_ID == pid) target = &p;
      if (!target) {
        op.AddProperty(PI::CProperty(PI::_PROPERTY_ID(pid), true));
        target = &op.m_Properties.back();
      }
      SetFromText(*target, a[i].substr(eq + 1));
    }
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
    int waitSeconds = 0;
    if (!a.empty()) {
      Need(a, 2, 2, "events [--wait SECONDS]");
      if (a[0] != "--wait") throw UsageError{"usage: events [--wait SECONDS]"};
      waitSeconds = IntArg(a[1], "seconds");
      if (waitSeconds < 0) throw UsageError{"bad seconds: " + a[1]};
    }
    std::vector<PI::CEvent> fetched;
    const int rc = m_Host.FetchEvents(fetched);
    // With --wait, wake-ups are awaited until events are there or the time is up.
    std::vector<PI::CEvent> events = m_Host.TakeEvents();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    while (events.empty() && !g_Interrupted && std::chrono::steady_clock::now() < until) {
      m_Host.WaitForWakeup(200);
      for (const PI::CEvent& e : m_Host.TakeEvents()) events.push_back(e);
    }
    j["result"] = ResultJson(rc);
    json arr = json::array();
    for (const PI::CEvent& e : events) arr.push_back(EventJson(e));
    j["events"] = arr;
    j["wakeups"] = m_Host.WakeupCount();
    Result("events", rc);
    Print("  " + std::to_string(events.size()) + " event(s), " + std::to_string(m_Host.WakeupCount()) +
          " wake-up(s)");
    for (const PI::CEvent& e : events) Print("  " + EventLine(e));
  }

  void Watch(json& j) {
    std::vector<PI::CObject> last;
    m_Host.GetTopology(last);
    Print("watching; interrupt to stop");
    while (!g_Interrupted) {
      // Events the collector fetched before the watch began are shown too,
      // not held back until the next wake-up.
      m_Host.WaitForWakeup(200);
      for (const PI::CEvent& e : m_Host.TakeEvents()) Emit(EventLine(e), json{{"event", EventJson(e)}});
      const std::vector<PI::CObject> now = m_Host.LastTopology();
      if (!now.empty() && now != last) {
        json tj;
        std::vector<std::string> lines{"topology changed:"};
        std::vector<std::string> tree;
        TreeLines(now, {}, tree);
        for (const std::string& l : tree) lines.push_back("  " + l);
        json objs = json::array();
        for (const PI::CObject& o : now) objs.push_back(ObjectJson(o, ""));
        Emit(lines, json{{"topology", objs}});
        last = now;
      }
    }
    j["result"] = ResultJson(0);
  }

  // Watch output goes out as it comes: one text block or one JSON line.
  void Emit(const std::vector<std::string>& lines, const json& j) {
    if (m_Json) std::fprintf(m_Out, "%s\n", j.dump().c_str());
    else Print(lines);
    std::fflush(m_Out);
  }
  void Emit(const std::string& line, const json& j) { Emit(std::vector<std::string>{line}, j); }

  void Raw(const std::vector<std::string>& a, json& j) {
    Need(a, 1, 2, "raw COMMAND [ID]");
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
  bool m_Json;
  FILE* m_Out;
  int m_Status = EXIT_OK;
  json m_Doc;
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
    } else {
      o.plugins.push_back(a);
    }
  }
  if (i < argc) {
    o.command = argv[i++];
    for (; i < argc; ++i) o.args.push_back(argv[i]);
  }
  if (o.plugins.empty()) throw UsageError{"no plug-in named"};
  return o;
}

std::vector<std::pair<std::string, std::vector<std::string>>> ReadScript(const std::string& file) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::ifstream f;
  std::istream* in = &std::cin;
  if (file != "-") {
    f.open(file);
    if (!f) throw UsageError{"cannot read script " + file};
    in = &f;
  }
  std::string line;
  int n = 0;
  while (std::getline(*in, line)) {
    ++n;
    if (line.size() > 65536) throw UsageError{"script line " + std::to_string(n) + " is too long"};
    std::vector<std::string> words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (!IsCommand(words[0]) || words[0] == "script")
      throw UsageError{"script line " + std::to_string(n) + ": unknown command " + words[0]};
    const std::string cmd = words[0];
    words.erase(words.begin());
    out.emplace_back(cmd, words);
  }
  return out;
}

// One plug-in, start to unload. Returns its exit status.
int RunPlugin(const Options& o, const std::string& path, FILE* out, json& doc,
              const std::vector<std::pair<std::string, std::vector<std::string>>>& commands) {
  CPluginHost host;
  host.SetFetchInCallback(o.fetchInCallback);
  doc["plugin"] = path;
  std::string error;
  if (!host.Load(path, error)) {
    std::fprintf(stderr, "vzhost: %s\n", error.c_str());
    doc["error"] = error;
    return EXIT_LOAD_FAILED;
  }
  CSession s(host, o.json, out);
  doc["version"] = host.VersionInfo();
  doc["module"] = host.ModuleNumber();
  s.Print("plugin: " + path);
  s.Print("version: " + host.VersionInfo());
  s.Print("module: " + std::to_string(host.ModuleNumber()));
  const int rc = host.Start();
  const int init = host.StartResult(1);
  doc["initialize"] = ResultJson(init);
  s.Result("initialize", init);
  int status = EXIT_OK;
  if (init == 0) {
    const int ids = host.StartResult(2);
    json adapters = json::array();
    for (const PI::CAdapterID& a : host.Adapters())
      adapters.push_back({{"bus", a.m_Bus}, {"device", a.m_Device}, {"function", a.m_Function},
                          {"adapter", a.m_Adapter}, {"host_number", a.m_HostNumber}});
    doc["adapters"] = adapters;
    s.Print("  " + std::to_string(host.Adapters().size()) + " adapter(s)");
    for (const PI::CAdapterID& a : host.Adapters())
      s.Print("  adapter " + std::to_string(a.m_Adapter) + "  PCI " + std::to_string(a.m_Bus) + ":" +
              std::to_string(a.m_Device) + "." + std::to_string(a.m_Function) + "  host number " +
              std::to_string(a.m_HostNumber));
    doc["set_adapter_ids"] = ResultJson(ids);
    s.Result("set adapter ids", ids);
  }
  json results = json::array();
  if (rc == 0) {
    for (const auto& c : commands) {
      if (commands.size() > 1) s.Print("> " + c.first + (c.second.empty() ? "" : " ...") );
      json j;
      try {
        s.Run(c.first, c.second, j);
      } catch (const UsageError& e) {
        std::fprintf(stderr, "vzhost: %s\n", e.text.c_str());
        j["error"] = e.text;
        status = EXIT_USAGE;
      }
      results.push_back(j);
      if (g_Interrupted && c.first != "watch") break;
    }
  } else {
    status = EXIT_COMMAND_FAILED;
  }
  doc["results"] = results;
  const int stop = host.Stop();
  doc["deinitialize"] = ResultJson(stop);
  s.Result("deinitialize", stop);
  const unsigned started = host.ThreadsStarted();
  const bool unloaded = host.Unload();
  doc["threads_started"] = started;
  doc["unloaded"] = unloaded;
  doc["wakeups"] = host.WakeupCount();
  s.Print("threads: " + std::to_string(started) + " started, " +
          (unloaded ? std::string("all joined; unloaded") : std::string("some still running; NOT unloaded")));
  if (!unloaded) {
    std::fprintf(stderr, "vzhost: %s: plug-in threads did not end; the library stays loaded\n", path.c_str());
    return EXIT_THREADS_LEFT;
  }
  if (status == EXIT_OK) status = s.Status();
  return status;
}

}  // namespace

int RunCli(int argc, char** argv) {
  Options o;
  std::vector<std::pair<std::string, std::vector<std::string>>> commands;
  try {
    o = Parse(argc, argv);
    if (o.command == "script") {
      if (o.args.size() != 1) throw UsageError{"usage: script FILE"};
      commands = ReadScript(o.args[0]);
    } else {
      commands.emplace_back(o.command, o.args);
    }
  } catch (const UsageError& e) {
    if (!e.text.empty()) std::fprintf(stderr, "vzhost: %s\n", e.text.c_str());
    std::fputs(USAGE, e.text.empty() ? stdout : stderr);
    return e.text.empty() ? EXIT_OK : EXIT_USAGE;
  }

  // JSON must be the only thing on standard output, yet plug-ins print there
  // themselves: keep our own copy of it and send theirs to standard error.
  FILE* out = stdout;
  if (o.json) {
    std::fflush(stdout);
    const int fd = dup(STDOUT_FILENO);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "vzhost: cannot set up the JSON output: %s\n", std::strerror(errno));
      return EXIT_USAGE;
    }
    out = f;
  }

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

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
      system = sim::System::from_file(path, so);
      sim::install(*system);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vzhost: scenario %s: %s\n", path.c_str(), e.what());
      return EXIT_LOAD_FAILED;
    }
  }
#else
  if (o.simulate) {
    std::fprintf(stderr, "vzhost: built without the simulator; --simulate is not available\n");
    return EXIT_USAGE;
  }
#endif

  int status = EXIT_OK;
  json all = json::array();
  for (const std::string& plugin : o.plugins) {
    json doc;
    const int rc = RunPlugin(o, plugin, out, doc, commands);
    all.push_back(doc);
    if (rc > status) status = rc;
    if (g_Interrupted) break;
  }
  if (o.json) std::fprintf(out, "%s\n", json{{"plugins", all}, {"exit", status}}.dump(2).c_str());
  std::fflush(out);

#ifdef VZHOST_HAVE_SIM
  if (system) {
    sim::uninstall();
    system.reset();
  }
#endif
  return status;
}

}  // namespace vzhost
