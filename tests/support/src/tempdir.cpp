/*
 * Gives a test a scratch folder that disappears with its object, and holds the file helpers behind
 * it. The constructor makes a uniquely named folder, Write and Read go through WriteFile and
 * ReadFile on paths inside it, and the destructor hands the tree to RemoveTree. The helpers also
 * work alone on other paths.
 */
#include "vztest/tempdir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vztest {

TempDir::TempDir(const std::string& prefix) : m_Owner(int(getpid())) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
  buf.push_back(0);
  if (mkdtemp(buf.data()))
    m_Path = buf.data();
  else
    ADD_FAILURE() << "cannot make a temporary folder " << tmpl << ": " << std::strerror(errno);
}

TempDir::~TempDir() {
  // The process id check keeps a forked child that runs this destructor from deleting its parent's
  // folder.
  if (!m_Keep && m_Owner == int(getpid())) RemoveTree(m_Path);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string path = File(name);
  EXPECT_TRUE(WriteFile(path, content)) << "cannot write " << path;
  return path;
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(File(name)); }

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> out;
  if (DIR* d = opendir(m_Path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return true;
  for (size_t at = 1; at != std::string::npos;) {
    at = path.find('/', at + 1);
    // Each round makes one more level: "/a/b" gives "/a", then, with no slash left, the whole
    // path. Levels already there are accepted through EEXIST.
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& content) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  // Closing flushes the buffer, so a late write error still shows in the returned state.
  f.close();
  return bool(f);
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string c = path + "/" + n;
      struct stat st;
      // lstat reports a link as a link, so a link to a folder is unlinked and the tree behind it
      // is left alone.
      if (lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(c);
      else
        unlink(c.c_str());
    }
    closedir(d);
  }
  // rmdir takes only empty folders, so it must follow the loop.
  rmdir(path.c_str());
}

// Unlike TempDir::List, this skips names starting with a dot and keeps only regular files,
// including links that lead to one.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st;
      const std::string p = dir + "/" + e->d_name;
      if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vztest
