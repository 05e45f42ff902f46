// The stand-in of the Vorm vendor library libvormlib.so: the four entry
// points, each handed to the model of the installed simulated system. With
// no such system the library manages no adapter and every call fails.
#include <cstring>

#include "sim/vormlib_family.h"
#include "vormlib/vormlib.h"

#define VORMLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kNoSystem = 0xFF;
}

VORMLIB_EXPORT int InitVormLib(void) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  return m ? m->init() : 0;
}

VORMLIB_EXPORT int VormLibCommand(int code, int adapter, int param1, int param2, int length, void* data) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  return m ? m->command(code, adapter, param1, param2, length, data) : kNoSystem;
}

VORMLIB_EXPORT int PollVormLib(int adapter, void* notification) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  return m ? m->poll(adapter, notification) : kNoSystem;
}

#ifndef VORMLIB_NO_VERSION
VORMLIB_EXPORT void GetDllVersion(void* record) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  if (m)
    m->version(record);
  else if (record != nullptr)
    memset(record, 0, sizeof(VormVersion));
}
#endif
