// Entry points of libFakeLegacy.so: the legacy plug-in library form of the
// scripted fake. The fixture comes from the file named by FAKELEGACY_FIXTURE
// (none: an empty fixture, so the plug-in reports no adapter).
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <new>
#include <set>

#include "FakeLegacy.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {
std::mutex g_Mutex;
std::set<QUORPLUGIN::IQUORAPI*> g_Objects;  // objects made here and not yet released
QUORPLUGIN::IQUORAPI* g_Newest = nullptr;
}  // namespace

extern "C" {

__attribute__((visibility("protected"))) extern const char VersionInfo[];
const char VersionInfo[] = "$Header: @(#) libFakeLegacy.so P2.3.19 F2.3.19 $";

FAKE_EXPORT int createInterface(QUORPLUGIN::IQUORAPI** out) {
  FAKELEGACY::CFakeLegacy* fake = new (std::nothrow) FAKELEGACY::CFakeLegacy();
  if (fake != nullptr) {
    const char* path = getenv("FAKELEGACY_FIXTURE");
    std::string error;
    if (path != nullptr && *path != '\0' && !fake->LoadFixtureFile(path, error))
      fprintf(stderr, "FakeLegacy: %s\n", error.c_str());
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Objects.insert(fake);
    g_Newest = fake;
  }
  // FAKELEGACY_NO_INTERFACE: the factory succeeds but hands out nothing.
  const char* none = getenv("FAKELEGACY_NO_INTERFACE");
  if (fake != nullptr && none != nullptr && *none != '\0') {
    {
      std::lock_guard<std::mutex> lock(g_Mutex);
      g_Objects.erase(fake);
      g_Newest = nullptr;
    }
    delete fake;
    fake = nullptr;
  }
  if (out != nullptr) *out = fake;
  return 0;
}

FAKE_EXPORT void releaseInterface(QUORPLUGIN::IQUORAPI** p) {
  if (p == nullptr || *p == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Objects.erase(*p);
    if (g_Newest == *p) g_Newest = nullptr;
  }
  delete *p;
}

FAKE_EXPORT FAKELEGACY::CFakeLegacy* FakeLegacyControl(QUORPLUGIN::IQUORAPI* object) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  if (g_Objects.count(object) == 0) return nullptr;
  return static_cast<FAKELEGACY::CFakeLegacy*>(object);
}

FAKE_EXPORT FAKELEGACY::CFakeLegacy* FakeLegacyNewest() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  return static_cast<FAKELEGACY::CFakeLegacy*>(g_Newest);
}

}  // extern "C"
