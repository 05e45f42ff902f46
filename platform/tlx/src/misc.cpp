// Process path and dynamic libraries.
#include "tlx/misc.h"

#include <dlfcn.h>

#include <cstring>

#include "hwio/hwio.h"
#include "tlx/exceptions.h"

namespace TLX {
namespace Misc {

int CTlxApplication::GetProcessPath(Strings::CStringVar& path) {
  char buf[4096];
  // Cleared before anything can fail, so a 0 return leaves the caller with an empty path, not an
  // old one.
  path.Empty();
  if (hwio::procdir(buf, sizeof(buf)) != 0) return 0;
  buf[sizeof(buf) - 1] = 0;
  // The n > 1 test below spares a bare root: "/opt/tlx//" becomes "/opt/tlx", while "/" stays "/".
  size_t n = std::strlen(buf);
  while (n > 1 && buf[n - 1] == '/') buf[--n] = 0;
  if (n == 0) return 0;
  path.Assign(Strings::CSubStringRef(buf, n));
  return 1;
}

namespace {
std::string OwnDirectory() {
  Dl_info info;
  // dladdr maps the address of a function in this library to the file it was loaded from. The
  // result is empty when that fails or the name has no slash.
  if (!dladdr(reinterpret_cast<void*>(&CTlxApplication::GetProcessPath), &info) || !info.dli_fname) return "";
  std::string f = info.dli_fname;
  size_t slash = f.rfind('/');
  return slash == std::string::npos ? std::string() : f.substr(0, slash);
}
}  // namespace

CDynamicLib_Lx::CDynamicLib_Lx() = default;

CDynamicLib_Lx::~CDynamicLib_Lx() { Unload(); }

int CDynamicLib_Lx::Load(const Strings::CStringRef& name, bool bindNow) {
  std::string n(name.Data(), name.Length());
  if (n.empty() || n.find('/') != std::string::npos || n.find("..") != std::string::npos ||
      n.find('\0') != std::string::npos) {
    m_ErrorLog = "library name refused (a plain file name is required): " + n;
    Exceptions::CException::Throw(TLX_ERR_DYNLIB, m_ErrorLog.c_str());
  }
  if (m_pHandle) {
    m_ErrorLog = "a library is already loaded: " + m_Name;
    Exceptions::CException::Throw(TLX_ERR_DYNLIB, m_ErrorLog.c_str());
  }
  const int mode = (bindNow ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
  // Drops an older pending error, so that the dlerror below speaks of this dlopen.
  dlerror();
  void* h = dlopen(n.c_str(), mode);
  if (!h) {
    const char* e = dlerror();
    m_ErrorLog = e ? e : ("cannot load " + n);
    // The suite's libraries sit beside this one. The loader finds them there
    // through the run path, except when a sanitizer's interposed dlopen hides
    // the caller; look there directly then.
    std::string dir = OwnDirectory();
    // If this try fails too, m_ErrorLog keeps the message of the first one.
    if (!dir.empty()) h = dlopen((dir + "/" + n).c_str(), mode);
    if (!h) return 0;
  }
  m_pHandle = h;
  m_Name = n;
  m_ErrorLog.clear();
  return 1;
}

void* CDynamicLib_Lx::Symbol(const Strings::CStringRef& name) {
  if (!m_pHandle) {
    m_ErrorLog = std::string("no library loaded to look up ") + name.c_str();
    Exceptions::CException::Throw(TLX_ERR_DYNLIB, m_ErrorLog.c_str());
  }
  dlerror();
  void* p = dlsym(m_pHandle, name.c_str());
  if (!p) {
    // A symbol may exist with a null value; dlerror then has no text and the fallback is used.
    const char* e = dlerror();
    m_ErrorLog = e ? e : (std::string("symbol not found: ") + name.c_str());
  }
  return p;
}

int CDynamicLib_Lx::Unload() {
  if (!m_pHandle) return 0;
  void* h = m_pHandle;
  // Let go before dlclose, so that a failed close is not tried again by a later Unload or the
  // destructor. The call still returns 1 and leaves the reason in m_ErrorLog.
  m_pHandle = nullptr;
  m_Name.clear();
  if (dlclose(h) != 0) {
    const char* e = dlerror();
    m_ErrorLog = e ? e : "dlclose failed";
  }
  return 1;
}

}  // namespace Misc
}  // namespace TLX
