// A file system in memory behind the OS seam, for fuzz targets whose parser
// reads fixed system paths (/proc, /sys, /dev). Files, folders and character
// nodes are whatever the target puts in; every other path does not exist.
// Writes to a file are taken and dropped; ioctl goes to a function the target
// sets. Header only, so that each target stays one source file.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hwio/hwio.h"

namespace memfs {

struct State {
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> dirs;  // folder -> entry names
  std::map<std::string, dev_t> nodes;                    // character nodes
  struct Open {
    std::string path;
    size_t pos = 0;
  };
  std::map<int, Open> fds;
  int nextFd = 1000;
  int (*ioctl)(const std::string& path, unsigned long request, void* arg) = nullptr;
  std::string procdir = "/opt/fuzz/bin";
};

inline State& state() {
  static State s;
  return s;
}

// Everything the target put in is dropped; descriptors left open are closed.
inline void clear() {
  State& s = state();
  s.files.clear();
  s.dirs.clear();
  s.nodes.clear();
  s.fds.clear();
}

// One input's files: empty at the start and freed again at the end, so that
// an input frees what it allocates (else libFuzzer suspects a leak and runs
// a costly leak check after every input).
struct Session {
  Session() { clear(); }
  ~Session() { clear(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

namespace detail {

inline int fail(int err) {
  errno = err;
  return -1;
}

inline int Open(const char* path, int, mode_t) {
  State& s = state();
  std::string p = path;
  if (!s.files.count(p) && !s.nodes.count(p)) return fail(ENOENT);
  int fd = s.nextFd++;
  if (s.nextFd > 1 << 20) s.nextFd = 1000;
  s.fds[fd] = State::Open{p, 0};
  return fd;
}

inline int Close(int fd) { return state().fds.erase(fd) ? 0 : fail(EBADF); }

inline ssize_t Read(int fd, void* buf, size_t len) {
  State& s = state();
  auto it = s.fds.find(fd);
  if (it == s.fds.end()) return fail(EBADF);
  auto f = s.files.find(it->second.path);
  if (f == s.files.end()) return fail(EINVAL);
  size_t left = f->second.size() - std::min(f->second.size(), it->second.pos);
  size_t n = std::min(left, len);
  if (n) memcpy(buf, f->second.data() + it->second.pos, n);
  it->second.pos += n;
  return ssize_t(n);
}

inline ssize_t Write(int fd, const void*, size_t len) { return state().fds.count(fd) ? ssize_t(len) : fail(EBADF); }

inline int Ioctl(int fd, unsigned long request, void* arg) {
  State& s = state();
  auto it = s.fds.find(fd);
  if (it == s.fds.end()) return fail(EBADF);
  if (!s.ioctl) return fail(ENOTTY);
  return s.ioctl(it->second.path, request, arg);
}

inline int Stat(const char* path, struct stat* st) {
  State& s = state();
  std::string p = path;
  memset(st, 0, sizeof *st);
  if (s.files.count(p)) {
    st->st_mode = S_IFREG | 0644;
    st->st_size = off_t(s.files[p].size());
  } else if (s.nodes.count(p)) {
    st->st_mode = S_IFCHR | 0644;
    st->st_rdev = s.nodes[p];
  } else if (s.dirs.count(p)) {
    st->st_mode = S_IFDIR | 0755;
  } else {
    return fail(ENOENT);
  }
  return 0;
}

inline int Access(const char* path, int) {
  struct stat st;
  return Stat(path, &st);
}

inline int Mknod(const char* path, mode_t mode, dev_t dev) {
  State& s = state();
  if (s.files.count(path) || s.nodes.count(path)) return fail(EEXIST);
  if (!S_ISCHR(mode)) return fail(EPERM);
  s.nodes[path] = dev;
  return 0;
}

inline int Unlink(const char* path) {
  State& s = state();
  return s.files.erase(path) + s.nodes.erase(path) ? 0 : fail(ENOENT);
}

// A folder being listed: the handle the caller gets is this object.
struct Listing {
  std::vector<std::string> names;
  size_t next = 0;
  struct dirent entry;
};

inline DIR* Opendir(const char* path) {
  State& s = state();
  auto it = s.dirs.find(path);
  if (it == s.dirs.end()) {
    errno = ENOENT;
    return nullptr;
  }
  Listing* l = new Listing;
  l->names = it->second;
  return reinterpret_cast<DIR*>(l);
}

inline struct dirent* Readdir(DIR* d) {
  Listing* l = reinterpret_cast<Listing*>(d);
  if (l->next >= l->names.size()) return nullptr;
  memset(&l->entry, 0, sizeof l->entry);
  const std::string& n = l->names[l->next++];
  snprintf(l->entry.d_name, sizeof l->entry.d_name, "%s", n.c_str());
  l->entry.d_type = DT_DIR;
  return &l->entry;
}

inline int Closedir(DIR* d) {
  delete reinterpret_cast<Listing*>(d);
  return 0;
}

inline int Procdir(char* buf, size_t len) {
  const std::string& p = state().procdir;
  if (p.size() + 1 > len) return fail(ENAMETOOLONG);
  memcpy(buf, p.c_str(), p.size() + 1);
  return 0;
}

inline void SleepMs(unsigned) {}

}  // namespace detail

// Puts the memory file system behind the seam (once per process).
inline void install() {
  static bool done = false;
  if (done) return;
  done = true;
  using namespace detail;
  hwio::set_fn("open", &Open);
  hwio::set_fn("close", &Close);
  hwio::set_fn("read", &Read);
  hwio::set_fn("write", &Write);
  hwio::set_fn("ioctl", &Ioctl);
  hwio::set_fn("stat", &Stat);
  hwio::set_fn("lstat", &Stat);
  hwio::set_fn("access", &Access);
  hwio::set_fn("mknod", &Mknod);
  hwio::set_fn("unlink", &Unlink);
  hwio::set_fn("opendir", &Opendir);
  hwio::set_fn("readdir", &Readdir);
  hwio::set_fn("closedir", &Closedir);
  hwio::set_fn("procdir", &Procdir);
  hwio::set_fn("sleep_ms", &SleepMs);
}

}  // namespace memfs
