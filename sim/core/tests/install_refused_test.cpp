// install() against a seam that refuses a replacement, as one built without
// that entry would: the refusal is an error and nothing stays installed.
// This program stands in for the seam's `set` (the executable's definition
// comes first in symbol lookup) and forwards every other name.
#include "sim/core.h"

#include "hwio/hwio.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {
std::string g_refused;
}

namespace hwio {
bool set(const char* name, void* fn) {
  using set_t = bool (*)(const char*, void*);
  static set_t next = reinterpret_cast<set_t>(dlsym(RTLD_NEXT, "_ZN4hwio3setEPKcPv"));
  if (name && g_refused == name) return false;
  return next(name, fn);
}
}  // namespace hwio

namespace {

void expect_nothing_installed() {
  EXPECT_EQ(sim::installed(), nullptr);
  for (const char* const* n = hwio::names(); *n; ++n) EXPECT_EQ(hwio::get(*n), hwio::get_default(*n)) << *n;
}

TEST(SimInstallRefused, ARefusedSetFailsTheInstallAndLeavesTheCLibrary) {
  for (const char* name : {"open", "stat", "connect", "shmget", "semget", "procdir"}) {
    SCOPED_TRACE(name);
    g_refused = name;
    sim::System sys;
    try {
      sim::install(sys);
      ADD_FAILURE() << "install succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + name + "'"), std::string::npos) << e.what();
    }
    expect_nothing_installed();
    EXPECT_FALSE(sys.installed());
  }
  g_refused.clear();
  sim::System sys;
  sim::install(sys);
  EXPECT_EQ(sim::installed(), &sys);
  EXPECT_NE(hwio::get("open"), hwio::get_default("open"));
  sim::uninstall();
  expect_nothing_installed();
}

}  // namespace
