// A file the library writes for the user (a dump, a saved flash image) is
// written beside its name and put in place by one rename: a write that fails
// part-way never leaves the old file lost nor half a new one under its name.
#pragma once

#include <sys/types.h>

#include <string>

class FaosReplaceFile {
 public:
  FaosReplaceFile(const std::string& path, mode_t mode) : m_Path(path), m_Mode(mode) {}
  ~FaosReplaceFile();
  FaosReplaceFile(const FaosReplaceFile&) = delete;
  FaosReplaceFile& operator=(const FaosReplaceFile&) = delete;

  // Makes the file beside the name and opens it for writing; -1 on failure.
  int Open();
  // Closes it and opens it again with flags (O_RDWR, ...); -1 on failure.
  int Reopen(int flags);
  int Fd() const { return m_Fd; }
  // Closes the file and renames it over the name; false (nothing replaced,
  // the new file removed) when either fails.
  bool Commit();

 private:
  void CloseFd();
  std::string m_Path;
  std::string m_Temp;
  mode_t m_Mode;
  int m_Fd = -1;
};
