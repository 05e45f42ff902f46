// The QS9 RAID API library the plug-in loaded, reached from a test for
// changes the plug-in does not make itself.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qs9api/raidapi.h"

namespace qs9test {

template <typename T>
T* Ra(const char* name) {
  void* h = dlopen("libhwqs9raidapi.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, h);
  void* f = h ? dlsym(h, name) : nullptr;
  if (h) dlclose(h);
  return reinterpret_cast<T*>(f);
}

// Empties the driver's event queue behind the plug-in's back.
inline void DrainDriverEvents() {
  auto get = Ra<decltype(raGetEvents)>("raGetEvents");
  ASSERT_NE(nullptr, get);
  rasEvent ev[20];
  int n = 0;
  do {
    n = 0;
    get(ev, &n);
  } while (n > 0);
}

}  // namespace qs9test
