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
  if (!m) return 0;
  const int rc = m->init();
  m->wait_fault();
  return rc;
}

VORMLIB_EXPORT int VormLibCommand(int code, int adapter, int param1, int param2, int length, void* data) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  if (!m) return kNoSystem;
  const int rc = m->command(code, adapter, param1, param2, length, data);
  m->wait_fault();
  return rc;
}

VORMLIB_EXPORT int PollVormLib(int adapter, void* notification) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  if (!m) return kNoSystem;
  const int rc = m->poll(adapter, notification);
  m->wait_fault();
  return rc;
}

#ifndef VORMLIB_NO_VERSION
VORMLIB_EXPORT void GetDllVersion(void* record) {
  std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
  if (m) {
    m->version(record);
    m->wait_fault();
  } else if (record != nullptr)
    memset(record, 0, sizeof(VormVersion));
}
#endif
