// A shared library whose request is left with a driver must stay loaded:
// the request comes back, on its own thread, into the library's code and
// data, possibly after the library's last user has unloaded it.
#pragma once

namespace hwio {

// Keeps the shared object holding `inside` (an address in its code or data)
// loaded for the rest of the process. False where there is none to hold
// (code linked into the program itself) or it cannot be held.
bool keep_loaded(const void* inside);

}  // namespace hwio
