// Test fixture of the Vorm legacy plug-in: a simulated system with a
// "vormlib" section (and a spy server when asked), the plug-in loaded as a
// deliverable and bound as the translation layer binds it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quor/IQUORAPI.h"
#include "sim/vormlib_family.h"
#include "vztest/loader.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace vormtest {

using nlohmann::json;

inline const char* const kIni = "/opt/vzhost/bin/DWYVormLib.ini";

typedef int CreateFn(QUORPLUGIN::IQUORAPI**);
typedef void ReleaseFn(QUORPLUGIN::IQUORAPI**);

// The threads of the default system's three adapters that wait on the
// clock: a poll thread each, and the request line that carries its calls.
constexpr size_t kPollAndLineThreads = 6;

// Threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class VormPlugin : public vztest::SimTest {
 protected:
  // Boots the system (`vormlib`: the family's section, null for none;
  // `extra`: further scenario keys) and loads the plug-in.
  void Start(const json& vormlib, const json& extra = json::object()) {
    json scenario = {{"procdir", "/opt/vzhost/bin"}, {"families", json::object()}};
    if (!vormlib.is_null()) scenario["families"]["vormlib"] = vormlib;
    for (auto it = extra.begin(); it != extra.end(); ++it) {
      if (it.key() == "families")
        for (auto f = it->begin(); f != it->end(); ++f) scenario["families"][f.key()] = f.value();
      else
        scenario[it.key()] = it.value();
    }
    ASSERT_TRUE(m_Sim.Boot(scenario));
    ASSERT_TRUE(m_Lib.Open(vztest::LibDir() + "/libDWYVormLib.so",
                           {vztest::Bind("createInterface", m_Create), vztest::Bind("releaseInterface", m_Release)}));
    ASSERT_EQ(0, m_Create(&m_Plugin));
    ASSERT_NE(nullptr, m_Plugin);
  }
  void TearDown() override {
    if (m_Plugin != nullptr) m_Release(&m_Plugin);
    m_Lib.Close();
    SimTest::TearDown();
  }
  simvormlib::VormModel& Model() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }

  vztest::Library m_Lib;
  CreateFn* m_Create = nullptr;
  ReleaseFn* m_Release = nullptr;
  QUORPLUGIN::IQUORAPI* m_Plugin = nullptr;
  QUORPLUGIN::CProviderInfo m_Info;
};

}  // namespace vormtest
