// Helpers shared by the toolkit's tests: a private temporary folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tlxtest {

// Gives a test a folder of its own and removes it with its contents when the object goes out of
// scope. The free functions below look for, read and write files by path, such as one made by
// File().
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tlxtest.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) m_Path = buf.data();
  }
  ~TempDir() { RemoveTree(m_Path); }
  const std::string& Path() const { return m_Path; }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  // Names in the folder, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(m_Path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static void RemoveTree(const std::string& p) {
    if (p.empty()) return;
    if (DIR* d = opendir(p.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string c = p + "/" + n;
        struct stat st;
        // lstat does not follow links, so a link to a folder is unlinked and the folder it points
        // to keeps its files.
        if (lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(c);
        else unlink(c.c_str());
      }
      closedir(d);
    }
    // rmdir takes only an empty folder, so it comes last.
    rmdir(p.c_str());
  }
  std::string m_Path;
};

inline bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

}  // namespace tlxtest
