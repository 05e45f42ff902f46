// Fuzz target: the object model's task reader over arbitrary task text served
// by the binding's stand-in; it returns 0 or -13, and adds tasks only on 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FsaxFake.h"
#include "FsaTasks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fsaxfake::reset();
  Addr where(0);
  fsaxfake::setTasks(where, std::string(reinterpret_cast<const char*>(data), size));
  ProgressCollection tasks;
  Ret r;
  GetProgressFromXml(tasks, where, r);
  const int code = r.getReturn();
  if (code != 0 && code != -13 && code != -14) __builtin_trap();
  if (code != 0 && tasks.getProgressCount() != 0) __builtin_trap();
  for (const Progress& p : tasks.getCollection()) (void)p.toXML();
  return 0;
}
