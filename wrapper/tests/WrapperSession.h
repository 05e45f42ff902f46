// A wrapper build loaded through the stand-in host's library over the
// scripted legacy plug-in: its own folder for the ini file (named after the
// build's module) and the fixture, both handed over by the environment.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <FakeLegacy.h>
#include <gtest/gtest.h>
#include <vzhost/PluginHost.h>

namespace wrappertest {

struct CBuild {
  const char* m_Module;  // "piYQS9"
  unsigned m_Number;
  const char* m_PluginName;
};

inline const std::vector<CBuild>& Builds() {
  static const std::vector<CBuild> builds = {
      {"piDWYVormLib", 282, "DWY-Plugin"},
      {"piZdxVEX", 284, "VEX-Plugin"},
      {"piZdxTEVO", 287, "TEVO-Plugin"},
      {"piYQS9", 283, "QS9-Plugin"},
  };
  return builds;
}

inline std::string LibraryPath(const std::string& module) { return std::string(VZ_LIBDIR) + "/lib" + module + ".so"; }
inline std::string FixturePath(const std::string& name) { return std::string(VZ_WRAPPER_FIXTURES) + "/" + name; }

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CTempDir {
 public:
  CTempDir() {
    // Not under /tmp: a simulated system maps /tmp into its sandbox.
    mkdir(VZ_WRAPPER_TMP, 0755);
    std::string templ = std::string(VZ_WRAPPER_TMP) + "/wrappertest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) m_Path = buf.data();
  }
  ~CTempDir() {
    if (m_Path.empty()) return;
    // Only our own files live here.
    for (const char* f :
         {"/piDWYVormLib.ini", "/piZdxVEX.ini", "/piZdxTEVO.ini", "/piYQS9.ini", "/piDWYVormLib.ini.lck",
          "/piZdxVEX.ini.lck", "/piZdxTEVO.ini.lck", "/piYQS9.ini.lck", "/fixture.json"})
      unlink((m_Path + f).c_str());
    rmdir(m_Path.c_str());
  }
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
};

// The scripted legacy plug-in object the wrapper made last.
inline FAKELEGACY::CFakeLegacy* NewestFake() {
  void* lib = dlopen("libFakeLegacy.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  using Fn = FAKELEGACY::CFakeLegacy* (*)();
  Fn fn = reinterpret_cast<Fn>(dlsym(lib, "FakeLegacyNewest"));
  FAKELEGACY::CFakeLegacy* fake = fn ? fn() : nullptr;
  dlclose(lib);
  return fake;
}

class CWrapperSession {
 public:
  // `fixture`: a file of the fixtures folder, or JSON text when it starts with '{'.
  CWrapperSession(const std::string& module, const std::string& fixture,
                  const std::string& ini = "LegacyPlugin=FakeLegacy\n")
      : m_Module(module) {
    if (!ini.empty()) WriteFile(m_Dir.Path() + "/" + module + ".ini", ini);
    std::string fixturePath = FixturePath(fixture);
    if (!fixture.empty() && fixture[0] == '{') {
      fixturePath = m_Dir.Path() + "/fixture.json";
      WriteFile(fixturePath, fixture);
    }
    setenv("VZ_PI_CONFIG_DIR", m_Dir.Path().c_str(), 1);
    setenv("FAKELEGACY_FIXTURE", fixturePath.c_str(), 1);
    std::string error;
    m_Loaded = m_Host.Load(LibraryPath(module), error);
    EXPECT_TRUE(m_Loaded) << error;
  }
  ~CWrapperSession() {
    if (m_Host.Loaded()) {
      m_Host.Stop();
      EXPECT_TRUE(m_Host.Unload());
    }
  }

  std::string IniPath() const { return m_Dir.Path() + "/" + m_Module + ".ini"; }
  vzhost::CPluginHost& Host() { return m_Host; }

  // Command 1 with its answer.
  int Initialize(std::vector<PI::CAdapterID>& ids) { return m_Host.Initialize(ids); }
  // Commands 1 and 2 (worker started), as the host does.
  int Start() { return m_Host.Start(); }

  std::vector<PI::CObject> Topology() {
    std::vector<PI::CObject> objects;
    EXPECT_EQ(0, m_Host.GetTopology(objects));
    return objects;
  }
  std::string Text(unsigned long long id, int property) {
    PI::CProperty p(PI::_PROPERTY_ID(property), false);
    std::string text;
    if (m_Host.GetProperty(id, p) == 0) p.GetValue(text);
    return text;
  }
  // First object of a kind in topology order (0 when none).
  unsigned long long Find(int kind, int nth = 0) {
    for (const PI::CObject& o : Topology())
      if (o.m_Type == kind && nth-- == 0) return o.m_ID;
    return 0;
  }

 private:
  std::string m_Module;
  CTempDir m_Dir;
  vzhost::CPluginHost m_Host;
  bool m_Loaded = false;
};

}  // namespace wrappertest
