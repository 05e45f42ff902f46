/*
 * Loads a shared library and looks up its exports, turning each failure into a failure of the
 * running test.
 */
#include "vztest/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace vztest {

bool Library::Open(const std::string& path, const std::vector<Export>& exports) {
  Close();
  m_Path = path;
  m_Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_Handle) {
    const char* why = dlerror();
    ADD_FAILURE() << "cannot load " << path << ": " << (why ? why : "unknown error");
    return false;
  }
  return Bind(exports);
}

bool Library::Bind(const std::vector<Export>& exports) {
  if (!m_Handle) {
    ADD_FAILURE() << "no library loaded to bind exports from";
    return false;
  }
  // Gathered over the whole list, so one run reports all the missing names.
  std::string missing;
  for (const Export& e : exports) {
    void* p = dlsym(m_Handle, e.name);
    if (!p) missing += std::string(missing.empty() ? "" : ", ") + e.name;
    // Stored even when null, so a variable does not keep an address from a library closed earlier.
    e.store(p);
  }
  if (missing.empty()) return true;
  ADD_FAILURE() << m_Path << " does not export: " << missing;
  return false;
}

void* Library::Symbol(const char* name) const { return m_Handle ? dlsym(m_Handle, name) : nullptr; }

void Library::Close() {
  if (m_Handle) dlclose(m_Handle);
  m_Handle = nullptr;
}

}  // namespace vztest
