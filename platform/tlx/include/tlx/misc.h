// Process path and dynamic libraries.
#pragma once

#include <string>

#include "tlx/api.h"
#include "tlx/strings.h"

namespace TLX {
namespace Misc {

class TLX_API CTlxApplication {
 public:
  // Directory of the running program without a trailing '/', through the OS
  // seam. 1 on success; 0 (and an empty text) when it cannot be found.
  static int GetProcessPath(Strings::CStringVar& path);
};

// A shared library loaded by plain name: the dynamic loader's search (library
// path, the run path of the build) finds it; failing that, the folder this
// toolkit library was loaded from is tried (where the suite's libraries sit). A name holding '/' or ".." is
// refused, so no outside text can point the loader at an arbitrary file.
class TLX_API CDynamicLib_Lx {
 public:
  CDynamicLib_Lx();
  virtual ~CDynamicLib_Lx();  // unloads
  CDynamicLib_Lx(const CDynamicLib_Lx&) = delete;
  CDynamicLib_Lx& operator=(const CDynamicLib_Lx&) = delete;

  // 1 when loaded (bindNow: resolve every symbol at once, else lazily);
  // 0 when the loader failed (its message in GetErrorLog()). A refused name
  // or a second Load without Unload throws TLX_ERR_DYNLIB with the log text.
  int Load(const Strings::CStringRef& name, bool bindNow = true);
  // 1 and `fn` set when the symbol exists, else 0 (fn untouched). Throws
  // TLX_ERR_DYNLIB when no library is loaded.
  template <typename Fn>
  int GetFunction(const Strings::CStringRef& name, Fn& fn) {
    void* p = Symbol(name);
    if (!p) return 0;
    fn = reinterpret_cast<Fn>(p);
    return 1;
  }
  void* Symbol(const Strings::CStringRef& name);
  // 1 when a library was unloaded, 0 when none was loaded.
  int Unload();
  bool IsLoaded() const { return m_pHandle != nullptr; }
  const char* GetName() const { return m_Name.c_str(); }
  const char* GetErrorLog() const { return m_ErrorLog.c_str(); }

 private:
  void* m_pHandle = nullptr;
  std::string m_Name;
  std::string m_ErrorLog;
};

}  // namespace Misc
}  // namespace TLX
