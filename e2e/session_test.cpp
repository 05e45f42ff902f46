// One scripted host session, run with vzhost against every plug-in of the
// host's interface (plugins.txt, plus every lib/libpi*.so): the object tree,
// the properties of every object (all at once, then one by one), its
// operations, one operation checked and run, the events that come back, and
// the tree again. What a plug-in does not offer (no operation to run, no
// events of its own) is skipped, not failed.
//
// A first run (`report`) finds the ids and operations the script names; the
// session itself is a `vzhost script` file, kept beside the test's output
// when a check fails.
#include <dlfcn.h>
#include <glob.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;

const int OPTYPE_EVENTS = 6;
const int OBJ_PLUGIN = 19003;
const int OBJ_FAN = 19027, OBJ_POWER_SUPPLY = 19028, OBJ_SENSOR = 19029;
const int OP_GET_EVENTS = 50002;
const int EVENT_WAIT_SECONDS = 30;

struct Plugin {
  std::string file;  // relative to the build folder
  std::string scenario = "default";
  std::vector<std::string> env;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> ini;  // file, section, KEY=VALUE
  std::string opObject, opId;
  bool events = true;
  std::string error;  // a line of the table that does not read
  std::string name;   // of the test
};

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void PrintTo(const Plugin& p, std::ostream* os) { *os << p.file << " " << p.scenario; }

Plugin ParseLine(const std::string& line) {
  std::istringstream in(line);
  Plugin p;
  in >> p.file >> p.scenario;
  for (std::string s; in >> s;) {
    if (s.compare(0, 4, "ini:") == 0) {
      // ini:FILE:SECTION:KEY=VALUE
      const size_t a = s.find(':', 4), b = a == std::string::npos ? a : s.find(':', a + 1);
      if (b == std::string::npos || s.find('=', b) == std::string::npos) {
        p.error = "bad setting " + s;
        continue;
      }
      p.ini[s.substr(4, a - 4)][s.substr(a + 1, b - a - 1)].push_back(s.substr(b + 1));
    } else if (s.compare(0, 3, "op:") == 0) {
      const size_t a = s.find(':', 3);
      if (a == std::string::npos) {
        p.error = "bad setting " + s;
        continue;
      }
      p.opObject = s.substr(3, a - 3);
      p.opId = s.substr(a + 1);
    } else if (s == "events:none") {
      p.events = false;
    } else if (s.find('=') != std::string::npos && s[0] != '=') {
      p.env.push_back(s);
    } else {
      p.error = "bad setting " + s;
    }
  }
  return p;
}

std::vector<Plugin> Plugins() {
  std::vector<Plugin> out;
  std::set<std::string> listed;
  std::istringstream table(vztest::ReadFile(E2E_PLUGINS));
  for (std::string line; std::getline(table, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    out.push_back(ParseLine(line));
    listed.insert(Basename(out.back().file));
  }
  glob_t g{};
  if (glob((vztest::LibDir() + "/libpi*.so").c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      const std::string name = Basename(g.gl_pathv[i]);
      if (listed.count(name)) continue;
      Plugin p;
      p.file = "lib/" + name;
      out.push_back(p);
    }
  }
  globfree(&g);
  // Tests are named after the file; a plug-in listed twice (other settings)
  // gets a number.
  std::map<std::string, int> seen;
  for (Plugin& p : out) {
    std::string n = Basename(p.file);
    if (n.compare(0, 3, "lib") == 0) n = n.substr(3);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) n.resize(n.size() - 3);
    for (char& c : n)
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    const int count = ++seen[n];
    p.name = count == 1 ? n : n + "_" + std::to_string(count);
  }
  return out;
}

std::string TestName(const ::testing::TestParamInfo<Plugin>& info) { return info.param.name; }

std::string Hex(unsigned long long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llx", id);
  return buf;
}

int Code(const json& result) { return result.contains("result") ? result["result"].value("code", -1) : -1; }

// Whether the library is (already) a plug-in of the host's interface.
bool ExportsCreateIf(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!h) return true;  // let the session report why it does not load
  bool has = dlsym(h, "createIf") != nullptr;
  dlclose(h);
  return has;
}

// What each line of the script asks, to find its result again.
struct Line {
  std::string command;
  unsigned long long id = 0;
  int prop = 0;
};

class HostSession : public ::testing::TestWithParam<Plugin> {
 protected:
  void SetUp() override {
    const Plugin& p = GetParam();
    ASSERT_TRUE(p.error.empty()) << E2E_PLUGINS << ": " << p.file << ": " << p.error;
    m_Path = p.file[0] == '/' ? p.file : vztest::BuildDir() + "/" + p.file;
    if (!vztest::Exists(m_Path)) GTEST_SKIP() << m_Path << " is not built";
    ASSERT_TRUE(ExportsCreateIf(m_Path)) << m_Path << " exports no createIf";
    m_Scenario = p.scenario.find('/') == std::string::npos && p.scenario.find(".json") == std::string::npos
                     ? vztest::SourceDir() + "/sim/scenarios/" + p.scenario + ".json"
                     : (p.scenario[0] == '/' ? p.scenario : vztest::SourceDir() + "/" + p.scenario);
    // The plug-in's configuration files live in a folder of the test's own.
    m_Options.env.push_back("VZ_PI_CONFIG_DIR=" + m_Dir.Path());
    for (const auto& file : p.ini) {
      std::string text;
      for (const auto& section : file.second) {
        // An empty SECTION means the file's unnamed section (keys before any header).
        if (!section.first.empty()) text += "[" + section.first + "]\n";
        for (const std::string& kv : section.second) text += kv + "\n";
      }
      m_Dir.Write(file.first, text);
    }
    for (const std::string& e : p.env) m_Options.env.push_back(e);
    Discover();
    if (HasFatalFailure()) return;
    RunSession();
  }

  void TearDown() override {
    if (HasFailure()) {
      m_Dir.Keep();
      std::printf("session kept in %s\n", m_Dir.Path().c_str());
    }
  }

  vztest::RunResult Vzhost(const std::vector<std::string>& command) {
    std::vector<std::string> args{"--json", "--simulate", m_Scenario, "--plugin", m_Path};
    args.insert(args.end(), command.begin(), command.end());
    return vztest::RunVzhost(args, m_Options);
  }

  // The plug-in's document of one run; fails the test when there is none.
  static json Document(const vztest::RunResult& r) {
    json doc = json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("plugins") || doc["plugins"].empty()) {
      ADD_FAILURE() << "vzhost gave no JSON document: " << r;
      return json::object();
    }
    return doc["plugins"][0];
  }

  // A report finds the ids and the operations the script names.
  void Discover() {
    const vztest::RunResult r = Vzhost({"report"});
    ASSERT_TRUE(r.Exited(0) || r.Exited(1)) << r;
    const json doc = Document(r);
    ASSERT_EQ(doc.value("initialize", json::object()).value("code", -1), 0) << r;
    ASSERT_FALSE(doc["results"].empty()) << r;
    const json& report = doc["results"][0];
    ASSERT_EQ(Code(report.value("topology", json::object())), 0) << r;
    for (const json& o : report["topology"]["objects"]) m_Ids.push_back(o.at("id").get<unsigned long long>());
    ASSERT_FALSE(m_Ids.empty()) << r;
    m_Discovered = report;
    if (!GetParam().opObject.empty()) {
      m_OpObject = GetParam().opObject;
      m_OpId = GetParam().opId;
      return;
    }
    for (const json& o : report["objects"]) {
      for (const json& op : o["operations"].value("operations", json::array())) {
        if (op.value("type", 0) == OPTYPE_EVENTS || op.value("id", 0) == OP_GET_EVENTS) continue;
        m_OpObject = Hex(o.at("id").get<unsigned long long>());
        m_OpId = std::to_string(op.value("id", 0));
        return;
      }
    }
  }

  void Add(const std::string& text, const Line& line) {
    m_Script += text + "\n";
    m_Lines.push_back(line);
  }

  void RunSession() {
    m_Script = "# scripted host session over " + Basename(m_Path) + "\n";
    Add("topology", {"topology"});
    for (unsigned long long id : m_Ids) {
      Add("props " + Hex(id), {"props", id});
      // Each property the object lists is read again on its own.
      for (const json& o : m_Discovered.value("objects", json::array())) {
        if (o.value("id", 0ULL) != id) continue;
        for (const json& p : o["properties"].value("properties", json::array()))
          Add("props " + Hex(id) + " " + std::to_string(p.value("id", 0)), {"prop", id, p.value("id", 0)});
      }
      // Fans, sensors and power supplies have no operations of their own:
      // a plug-in routes command 9 only to the other kinds.
      int kind = 0;
      for (const json& o : m_Discovered.value("objects", json::array()))
        if (o.value("id", 0ULL) == id) kind = o.value("kind", 0);
      if (kind != OBJ_FAN && kind != OBJ_SENSOR && kind != OBJ_POWER_SUPPLY) Add("ops " + Hex(id), {"ops", id});
    }
    if (!m_OpObject.empty()) {
      Add("check " + m_OpObject + " " + m_OpId, {"check"});
      Add("exec " + m_OpObject + " " + m_OpId, {"exec"});
    }
    Add("events --wait " + std::to_string(GetParam().events ? EVENT_WAIT_SECONDS : 0), {"events"});
    Add("topology", {"topology again"});
    const std::string file = m_Dir.Write("session.vzs", m_Script);
    m_Run = Vzhost({"script", file});
    m_Dir.Write("session.json", m_Run.out);
    m_Doc = Document(m_Run);
    ASSERT_TRUE(m_Doc.contains("results")) << m_Run;
    ASSERT_EQ(m_Doc["results"].size(), m_Lines.size()) << m_Script << m_Run;
  }

  const json& Result(const std::string& command) const {
    for (size_t i = 0; i < m_Lines.size(); ++i)
      if (m_Lines[i].command == command) return m_Doc["results"][i];
    static const json none = json::object();
    return none;
  }

  std::set<unsigned long long> TopologyIds(const json& topology) const {
    std::set<unsigned long long> ids;
    for (const json& o : topology.value("objects", json::array())) ids.insert(o.at("id").get<unsigned long long>());
    return ids;
  }

  // The script and how the run ended; the whole output is in the kept folder.
  std::string Trace() const {
    std::ostringstream os;
    os << "script:\n"
       << m_Script << "vzhost: exit status " << m_Run.exit << ", output in " << m_Dir.Path()
       << "/session.json, standard error:\n"
       << m_Run.err;
    return os.str();
  }

  vztest::TempDir m_Dir{"e2e"};
  vztest::RunOptions m_Options;
  std::string m_Path, m_Scenario;
  std::vector<unsigned long long> m_Ids;
  json m_Discovered;
  std::string m_OpObject, m_OpId;
  std::string m_Script;
  std::vector<Line> m_Lines;
  vztest::RunResult m_Run;
  json m_Doc;
};

TEST_P(HostSession, TheTreeAndEveryObjectAnswer) {
  ASSERT_EQ(m_Doc.value("initialize", json::object()).value("code", -1), 0) << Trace();
  const json& topology = Result("topology");
  ASSERT_EQ(Code(topology), 0) << Trace();
  const std::set<unsigned long long> ids = TopologyIds(topology);
  EXPECT_EQ(ids, std::set<unsigned long long>(m_Ids.begin(), m_Ids.end())) << "the tree differs between runs\n"
                                                                           << Trace();
  // One plugin object; every parent and child named is in the tree.
  int plugins = 0;
  for (const json& o : topology["objects"]) {
    plugins += o.value("kind", 0) == OBJ_PLUGIN;
    for (const char* link : {"parents", "children"})
      for (const json& other : o.value(link, json::array()))
        EXPECT_TRUE(ids.count(other.get<unsigned long long>()))
            << Hex(o["id"].get<unsigned long long>()) << " names " << link << " " << other << " outside the tree";
  }
  EXPECT_EQ(plugins, 1) << Trace();
  for (size_t i = 0; i < m_Lines.size(); ++i) {
    const Line& l = m_Lines[i];
    const json& r = m_Doc["results"][i];
    if (l.command == "props" || l.command == "ops") {
      EXPECT_EQ(Code(r), 0) << l.command << " " << Hex(l.id) << "\n" << r.dump(1);
    } else if (l.command == "prop") {
      EXPECT_EQ(Code(r), 0) << "property " << l.prop << " of " << Hex(l.id) << "\n" << r.dump(1);
      if (Code(r) == 0) {
        EXPECT_EQ(r["property"].value("id", -1), l.prop) << Hex(l.id);
      }
    }
  }
  EXPECT_EQ(Code(Result("topology again")), 0) << Trace();
  EXPECT_TRUE(m_Doc.value("unloaded", false)) << Trace();
  EXPECT_EQ(m_Doc.value("deinitialize", json::object()).value("code", -1), 0) << Trace();
}

TEST_P(HostSession, AnOperationIsCheckedAndRun) {
  if (m_OpObject.empty()) GTEST_SKIP() << Basename(m_Path) << " lists no operation to run";
  const json& check = Result("check");
  const json& exec = Result("exec");
  EXPECT_EQ(Code(check), 0) << "check " << m_OpObject << " " << m_OpId << "\n" << Trace();
  EXPECT_EQ(Code(exec), 0) << "exec " << m_OpObject << " " << m_OpId << "\n" << Trace();
  EXPECT_EQ(exec.value("operation", json::object()).value("id", -1), std::stoi(m_OpId)) << exec.dump(1);
  // Every command of the session succeeded.
  EXPECT_TRUE(m_Run.Exited(0)) << Trace();
}

TEST_P(HostSession, EventsComeBack) {
  const json& events = Result("events");
  ASSERT_EQ(Code(events), 0) << Trace();
  if (!GetParam().events) GTEST_SKIP() << Basename(m_Path) << " reports no events on its own";
  ASSERT_FALSE(events.value("events", json::array()).empty()) << "no event within " << EVENT_WAIT_SECONDS << " s\n"
                                                              << Trace();
  // Each event comes from an object of the tree, before or after the operation.
  std::set<unsigned long long> ids = TopologyIds(Result("topology"));
  const std::set<unsigned long long> after = TopologyIds(Result("topology again"));
  ids.insert(after.begin(), after.end());
  for (const json& e : events["events"]) {
    EXPECT_TRUE(ids.count(e.at("object").get<unsigned long long>())) << e.dump(1);
    EXPECT_NE(e.value("event", 0), 0) << e.dump(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, HostSession, ::testing::ValuesIn(Plugins()), TestName);

}  // namespace
