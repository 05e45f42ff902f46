// A deliverable loaded with dlopen (after the simulated system is installed,
// since libraries may probe their drivers at load time) and its exports bound
// from one list. A missing file or export fails the test with a message that
// names it:
//
//   vztest::Library lib;
//   ASSERT_TRUE(lib.Open(path, {VZTEST_EXPORT(raInitialize), VZTEST_EXPORT(raTerminate)}));
//
// where raInitialize and raTerminate are function-pointer variables of the
// exports' types.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vztest {

// One export to bind: its name and where the address goes.
struct Export {
  const char* name;
  std::function<void(void*)> store;
};

template <typename T>
Export Bind(const char* name, T*& slot) {
  return {name, [&slot](void* p) { slot = (T*)p; }};  // object or function pointer
}

#define VZTEST_EXPORT(var) ::vztest::Bind(#var, var)

class Library {
 public:
  Library() = default;
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // dlopen with RTLD_NOW | RTLD_LOCAL, then Bind(). False (and a failure of
  // the running test naming the file or every missing export) when either fails.
  bool Open(const std::string& path, const std::vector<Export>& exports = {});
  bool Bind(const std::vector<Export>& exports);
  // The address of an export, or nullptr.
  void* Symbol(const char* name) const;
  template <typename T>
  T* Data(const char* name) const {
    return static_cast<T*>(Symbol(name));
  }
  void Close();
  bool IsOpen() const { return m_Handle != nullptr; }
  void* Handle() const { return m_Handle; }
  const std::string& Path() const { return m_Path; }

 private:
  void* m_Handle = nullptr;
  std::string m_Path;
};

}  // namespace vztest
