// A private temporary folder, removed with everything in it when the object
// goes; and the small file helpers tests keep writing themselves.
#pragma once

#include <string>
#include <vector>

namespace vztest {

class TempDir {
 public:
  // Made under $TMPDIR (else /tmp) as PREFIX.XXXXXX; a failure fails the test
  // and leaves Path() empty.
  explicit TempDir(const std::string& prefix = "vztest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_Path; }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  // Writes NAME (folders on the way are made) and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  // Names in the folder, sorted.
  std::vector<std::string> List() const;
  // Leaves the folder behind (to look at after a failure).
  void Keep() { m_Keep = true; }

 private:
  std::string m_Path;
  bool m_Keep = false;
  int m_Owner;  // the process that made it: a forked child that exits leaves it
};

bool Exists(const std::string& path);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file; makes missing parent folders. False when it cannot.
bool WriteFile(const std::string& path, const std::string& content);
bool MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
// Regular files in a folder, sorted by name (no dot files).
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace vztest
