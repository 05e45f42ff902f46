// A plug-in's configuration file: keys in three scopes, kept as sections of
// an ini file through the toolkit's ini class.
//
// Scopes: (-1, -1) the plug-in (the unnamed section), (adapter, -1) one
// adapter (section "Adapter.<a>"), (adapter, array) one array of an adapter
// (section "Adapter.<a>.Array.<l>"). A file name without '/' is looked up in
// the directory named by the environment variable VZ_PI_CONFIG_DIR, else in
// the directory of the running program. Reads and writes of one process are
// serialised; other processes are kept out by the ini file's lock file.
#pragma once

#include <string>

#include "pi/PIDefs.h"

namespace PI {

class PI_API CConfigFile {
 public:
  CConfigFile() = default;
  explicit CConfigFile(const std::string& fileName) : m_FileName(fileName) {}

  void SetFileName(const std::string& fileName);
  void SetFileName(const TLX::Strings::CStringRef& fileName);
  void SetFileName(const char* fileName) { SetFileName(std::string(fileName ? fileName : "")); }
  const std::string& GetFileName() const { return m_FileName; }
  // The path the file name resolves to.
  std::string GetPath() const;

  // 0 when the key was found in the scope; ERR_GENERAL_ERROR when the file,
  // the scope or the key is missing; ERR_INVALID_PARAMETER for a bad scope
  // or an empty key.
  int ReadValue(const std::string& key, std::string& value, int first = -1, int second = -1) const;
  int ReadValue(const TLX::Strings::CStringRef& key, TLX::Strings::CStringVar& value, int first = -1,
                int second = -1) const;
  // 0 on success. An empty key with an empty value removes the whole scope.
  // ERR_INVALID_PARAMETER for a bad scope, an empty key with a value, or a
  // key or value that would break the file's lines; ERR_GENERAL_ERROR when
  // the file cannot be written.
  int WriteValue(const std::string& key, const std::string& value, int first = -1, int second = -1);
  int WriteValue(const TLX::Strings::CStringRef& key, const TLX::Strings::CStringRef& value, int first = -1,
                 int second = -1);
  int WriteValue(const char* key, const char* value, int first = -1, int second = -1) {
    return WriteValue(std::string(key ? key : ""), std::string(value ? value : ""), first, second);
  }

  // Section name of a scope; false for a scope that is not one of the three.
  static bool SectionName(int first, int second, std::string& section);

 private:
  std::string m_FileName;
};

}  // namespace PI
