#include "hwio/keep_loaded.h"

#include <dlfcn.h>

namespace hwio {

bool keep_loaded(const void* inside) {
  Dl_info info;
  if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr) return false;
  // Takes no new load: only pins the object already there.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace hwio
