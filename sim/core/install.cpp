// The simulator behind the seam: replacements for the hwio entries that map
// fixed system paths into the installed system's sandbox, serve device nodes
// from the node table, log ioctls and apply their fault plans, and answer
// identity and time from the scenario.
#include "internal.h"

#include "hwio/hwio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

std::atomic<System*> g_system{nullptr};

System::Impl* cur() {
  System* s = g_system.load(std::memory_order_acquire);
  return s ? &s->impl() : nullptr;
}

// Looks up an open device descriptor; false when fd is not one.
bool device_fd(System::Impl* I, int fd, System::Impl::OpenDevice& out) {
  std::lock_guard<std::mutex> lk(I->mu);
  auto it = I->fds.find(fd);
  if (it == I->fds.end()) return false;
  out = it->second;
  return true;
}

void fill_call(DeviceCall& c, int fd, const System::Impl::OpenDevice& od) {
  c.path = od.path;
  c.major = ::major(od.node.rdev);
  c.minor = ::minor(od.node.rdev);
  c.fd = fd;
  c.flags = od.flags;
}

DeviceCall make_call(System::Impl* I, int fd, const System::Impl::OpenDevice& od) {
  DeviceCall c(*I->self);
  fill_call(c, fd, od);
  return c;
}

int open_resolved(System::Impl* I, const char* path, const std::string& real, int flags, mode_t mode);

int s_open(const char* path, int flags, mode_t mode) {
  System::Impl* I = cur();
  if (!I || !path) return ::open(path, flags, mode);
  PathBuffer buf;
  if (!I->resolve_into(buf, path)) return open_resolved(I, path, I->resolve(path), flags, mode);
  // Most opens name a plain file (or none): only a command file or a device
  // node needs its record built.
  const std::string_view real(buf.data(), buf.size());
  bool special;
  {
    std::lock_guard<std::mutex> lk(I->mu);
    special = I->command_files.find(real) != I->command_files.end() || I->nodes.find(real) != I->nodes.end();
  }
  if (!special) {
    const auto [dir, rest] = I->walk_from(buf.c_str(), buf.size());
    return ::openat(dir, rest, flags, mode);
  }
  return open_resolved(I, path, std::string(real), flags, mode);
}

int open_resolved(System::Impl* I, const char* path, const std::string& real, int flags, mode_t mode) {
  int cfd = I->open_command_file(path, real, flags);
  if (cfd != -2) return cfd;
  std::optional<System::NodeInfo> node;
  std::shared_ptr<Device> dev;
  {
    std::lock_guard<std::mutex> lk(I->mu);
    auto it = I->nodes.find(real);
    if (it != I->nodes.end()) {
      node = it->second;
      auto d = I->devices.find({node->block, node->rdev});
      if (d != I->devices.end()) dev = d->second;
    }
  }
  int fd = ::open(real.c_str(), flags, mode);
  if (fd < 0 || !node) return fd;
  if (!dev) {  // no driver behind these numbers
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  System::Impl::OpenDevice od;
  od.path = normalize_path(path);
  od.real = real;
  od.node = *node;
  od.dev = dev;
  od.flags = flags;
  DeviceCall call = make_call(I, fd, od);
  int rc = dev->open(call);
  if (rc < 0) {
    ::close(fd);
    errno = -rc;
    return -1;
  }
  std::lock_guard<std::mutex> lk(I->mu);
  I->fds[fd] = std::move(od);
  return fd;
}

int s_close(int fd) {
  System::Impl* I = cur();
  if (I) {
    System::Impl::OpenDevice od;
    bool is_dev = false;
    {
      std::lock_guard<std::mutex> lk(I->mu);
      auto it = I->fds.find(fd);
      if (it != I->fds.end()) {
        od = std::move(it->second);
        I->fds.erase(it);
        is_dev = true;
      }
    }
    if (is_dev) {
      DeviceCall call = make_call(I, fd, od);
      od.dev->close(call);
    }
  }
  return ::close(fd);
}

ssize_t s_read(int fd, void* buf, size_t len) {
  System::Impl* I = cur();
  System::Impl::OpenDevice od;
  if (!I || !device_fd(I, fd, od)) return ::read(fd, buf, len);
  DeviceCall call = make_call(I, fd, od);
  ssize_t r = od.dev->read(buf, len, call);
  if (r < 0) {
    errno = int(-r);
    return -1;
  }
  return r;
}

ssize_t s_write(int fd, const void* buf, size_t len) {
  System::Impl* I = cur();
  System::Impl::OpenDevice od;
  if (!I || !device_fd(I, fd, od)) return ::write(fd, buf, len);
  DeviceCall call = make_call(I, fd, od);
  ssize_t r = od.dev->write(buf, len, call);
  if (r < 0) {
    errno = int(-r);
    return -1;
  }
  return r;
}

// Picks the fault plan that hits this call, counting it against every plan
// that matches. Caller holds I->mu.
std::optional<IoctlFault> take_fault(System::Impl* I, const std::string& real, unsigned long code) {
  std::optional<IoctlFault> hit;
  std::optional<int64_t> now;  // scenario time, read only for a plan that ends
  for (auto it = I->faults.begin(); it != I->faults.end();) {
    auto& p = *it;
    if (p.f.until_ms) {
      if (!now) now = I->clock.steady_ms() - I->origin_ms;
      if (*now >= *p.f.until_ms) {  // over: it never hits again
        it = I->faults.erase(it);
        continue;
      }
    }
    bool match = (p.real_node.empty() || p.real_node == real) && (!p.f.code || *p.f.code == code);
    if (!match || hit) {
      ++it;
      continue;
    }
    if (p.seen < p.f.after) {
      ++p.seen;
      ++it;
      continue;
    }
    hit = p.f;
    it = p.f.persistent ? std::next(it) : I->faults.erase(it);
  }
  return hit;
}

void record(System::Impl* I, IoctlRecord rec) {
  std::lock_guard<std::mutex> lk(I->mu);
  log_append(I->log, std::move(rec), I->log_limit);
}

int s_ioctl(int fd, unsigned long code, void* arg) {
  System::Impl* I = cur();
  if (!I) return ::ioctl(fd, code, arg);
  // The descriptor's record is read in place, its fault plans with it: an
  // ioctl copies only what its call carries.
  std::shared_ptr<Device> dev;
  DeviceCall call(*I->self);
  std::optional<IoctlFault> fault;
  {
    std::lock_guard<std::mutex> lk(I->mu);
    auto it = I->fds.find(fd);
    if (it != I->fds.end()) {
      dev = it->second.dev;
      fill_call(call, fd, it->second);
      if (!I->faults.empty()) fault = take_fault(I, it->second.real, code);
    }
  }
  if (!dev) return ::ioctl(fd, code, arg);

  // A log that keeps nothing (emptied when its limit went to 0) is spared
  // the record each request would otherwise build and drop; with no fault
  // either, the reply goes back as the device wrote it.
  const bool logged = I->log_limit.load(std::memory_order_relaxed) != 0;
  const int64_t made_ms = logged ? I->clock.now_ms() : 0;
  if (fault && fault->kind == IoctlFault::Kind::Slow) {
    // A slow device answers in the end: the request waits (holding nothing,
    // so other requests go on), then is served as any other.
    I->clock.sleep_ms(fault->delay_ms);
    fault.reset();
  }
  if (!logged && !fault) {
    const int rc = dev->ioctl(code, arg, call);
    if (rc < 0) {
      errno = -rc;
      return -1;
    }
    return rc;
  }
  IoctlRecord rec;
  if (logged) {
    rec.path = call.path;
    rec.code = code;
    rec.time_ms = made_ms;
  }
  if (fault && fault->kind == IoctlFault::Kind::Fail) {
    // A dead device's request fails only after the driver's time-out.
    if (fault->delay_ms) I->clock.sleep_ms(fault->delay_ms);
    if (logged) {
      rec.result = -1;
      rec.err = fault->err;
      record(I, std::move(rec));
    }
    errno = fault->err;
    return -1;
  }

  int rc = dev->ioctl(code, arg, call);
  rec.request_bytes = call.request_bytes;
  rec.request = std::move(call.request_data);
  auto* reply = static_cast<uint8_t*>(call.reply_ptr);
  size_t reply_bytes = call.reply_bytes;
  if (rc >= 0 && reply && fault) {
    if (fault->kind == IoctlFault::Kind::Short && reply_bytes > fault->keep) {
      std::memset(reply + fault->keep, 0, reply_bytes - fault->keep);
      reply_bytes = fault->keep;
    } else if (fault->kind == IoctlFault::Kind::Corrupt && fault->offset < reply_bytes) {
      size_t end = reply_bytes - fault->offset < fault->length ? reply_bytes : fault->offset + fault->length;
      for (size_t i = fault->offset; i < end; ++i) reply[i] = uint8_t(~reply[i]);
    }
  }
  if (logged) {
    rec.reply_bytes = reply ? reply_bytes : 0;
    if (reply && reply_bytes) rec.reply.assign(reply, reply + reply_bytes);
    if (rc < 0) {
      rec.result = -1;
      rec.err = -rc;
      rec.reply_bytes = 0;
      rec.reply.clear();
    } else {
      rec.result = rc;
    }
    record(I, std::move(rec));
  }
  if (rc < 0) {
    errno = -rc;
    return -1;
  }
  return rc;
}

int s_fcntl(int fd, int cmd, intptr_t arg) {
  System::Impl* I = cur();
  System::Impl::OpenDevice od;
  if (!I || !device_fd(I, fd, od)) return ::fcntl(fd, cmd, arg);
  // Owner and O_ASYNC are kept here: the placeholder file behind a node
  // would never signal on its own.
  switch (cmd) {
    case F_SETOWN: {
      std::lock_guard<std::mutex> lk(I->mu);
      auto it = I->fds.find(fd);
      if (it != I->fds.end()) it->second.owner = pid_t(arg);
      return 0;
    }
    case F_GETOWN: return od.owner;
    case F_SETFL: {
      int r = ::fcntl(fd, F_SETFL, int(arg) & ~O_ASYNC);
      if (r < 0) return r;
      std::lock_guard<std::mutex> lk(I->mu);
      auto it = I->fds.find(fd);
      if (it != I->fds.end()) it->second.async = (int(arg) & O_ASYNC) != 0;
      return r;
    }
    case F_GETFL: {
      int r = ::fcntl(fd, F_GETFL);
      if (r < 0) return r;
      return od.async ? (r | O_ASYNC) : r;
    }
    default: return ::fcntl(fd, cmd, arg);
  }
}

int s_mknod(const char* path, mode_t mode, dev_t dev) {
  System::Impl* I = cur();
  if (!I || !path) return ::mknod(path, mode, dev);
  if (!I->mapped(path)) return ::mknod(path, mode, dev);
  std::string real = I->resolve(path);
  if (!S_ISCHR(mode) && !S_ISBLK(mode)) return ::mknod(real.c_str(), mode, dev);
  // The placeholder: created exclusively, so an existing path gives EEXIST
  // and a missing folder ENOENT, as mknod would.
  int fd = ::open(real.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode & 07777);
  if (fd < 0) return -1;
  ::close(fd);
  std::lock_guard<std::mutex> lk(I->mu);
  I->nodes[real] = System::NodeInfo{dev, S_ISBLK(mode)};
  return 0;
}

void as_node(const System::NodeInfo& n, struct stat* st) {
  st->st_mode = (n.block ? S_IFBLK : S_IFCHR) | (st->st_mode & 07777);
  st->st_rdev = n.rdev;
  st->st_size = 0;
}

template <int (*Real)(const char*, struct stat*), int AtFlags>
int s_stat_any(const char* path, struct stat* st) {
  System::Impl* I = cur();
  if (!I || !path) return Real(path, st);
  // A library that stats or tests a file on every call spends no
  // allocation on its path.
  PathBuffer buf;
  std::string longer;
  if (!I->resolve_into(buf, path)) longer = I->resolve(path);
  const std::string_view real = longer.empty() ? std::string_view(buf.data(), buf.size()) : std::string_view(longer);
  int r;
  if (!st) {
    r = Real(real.data(), st);  // the C library's answer to a null buffer
  } else {
    const auto [dir, rest] = I->walk_from(real.data(), real.size());
    r = ::fstatat(dir, rest, st, AtFlags);
  }
  if (r != 0 || !st) return r;
  std::lock_guard<std::mutex> lk(I->mu);
  auto it = I->nodes.find(real);
  if (it != I->nodes.end()) as_node(it->second, st);
  return r;
}
int real_stat(const char* p, struct stat* s) { return ::stat(p, s); }
int real_lstat(const char* p, struct stat* s) { return ::lstat(p, s); }

int s_access(const char* path, int mode) {
  System::Impl* I = cur();
  if (!I || !path) return ::access(path, mode);
  PathBuffer real;
  if (!I->resolve_into(real, path)) return ::access(I->resolve(path).c_str(), mode);
  const auto [dir, rest] = I->walk_from(real.c_str(), real.size());
  return ::faccessat(dir, rest, mode, 0);
}

int s_unlink(const char* path) {
  System::Impl* I = cur();
  if (!I || !path) return ::unlink(path);
  std::string real = I->resolve(path);
  int r = ::unlink(real.c_str());
  if (r == 0) {
    std::lock_guard<std::mutex> lk(I->mu);
    I->nodes.erase(real);
  }
  return r;
}

int s_rename(const char* from, const char* to) {
  System::Impl* I = cur();
  if (!I || !from || !to) return ::rename(from, to);
  std::string a = I->resolve(from), b = I->resolve(to);
  int r = ::rename(a.c_str(), b.c_str());
  if (r == 0 && a != b) {
    std::lock_guard<std::mutex> lk(I->mu);
    I->nodes.erase(b);
    auto it = I->nodes.find(a);
    if (it != I->nodes.end()) {
      I->nodes[b] = it->second;
      I->nodes.erase(a);
    }
  }
  return r;
}

int s_mkdir(const char* path, mode_t mode) {
  System::Impl* I = cur();
  if (!I || !path) return ::mkdir(path, mode);
  return ::mkdir(I->resolve(path).c_str(), mode);
}

int s_chmod(const char* path, mode_t mode) {
  System::Impl* I = cur();
  if (!I || !path) return ::chmod(path, mode);
  return ::chmod(I->resolve(path).c_str(), mode);
}

// The sandbox's files are the machine's own; a simulated flush has nothing
// of its own to write.
void s_sync() {}

DIR* s_opendir(const char* path) {
  System::Impl* I = cur();
  if (!I || !path) return ::opendir(path);
  return ::opendir(I->resolve(path).c_str());
}

ssize_t s_readlink(const char* path, char* buf, size_t len) {
  System::Impl* I = cur();
  if (!I || !path) return ::readlink(path, buf, len);
  return ::readlink(I->resolve(path).c_str(), buf, len);
}

int s_connect(int fd, const struct sockaddr* addr, socklen_t len) {
  System::Impl* I = cur();
  if (!I || !addr || len < socklen_t(sizeof(sockaddr_in)) || addr->sa_family != AF_INET)
    return ::connect(fd, addr, len);
  sockaddr_in in;
  std::memcpy(&in, addr, sizeof in);
  if (in.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return ::connect(fd, addr, len);
  {
    std::lock_guard<std::mutex> lk(I->mu);
    auto it = I->ports.find(ntohs(in.sin_port));
    if (it == I->ports.end()) return ::connect(fd, addr, len);
    in.sin_port = htons(it->second);
  }
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

// shmget and semget under this system's own keys; what they create is
// remembered so that the system removes it when it goes.
template <bool Shm, typename Size>
int s_ipcget(key_t key, Size size, int flags) {
  System::Impl* I = cur();
  auto real = [&](key_t k) { return Shm ? ::shmget(k, size_t(size), flags) : ::semget(k, int(size), flags); };
  if (!I || key == IPC_PRIVATE) return real(key);
  key_t mapped = I->self->ipc_key(key);
  if (flags & IPC_CREAT) {
    std::lock_guard<std::mutex> lk(I->mu);
    bool noted = false;
    for (const auto& o : I->ipc_objects) noted = noted || (o.shm == Shm && o.key == mapped);
    if (!noted) note_ipc_key(I->root, Shm, mapped);
  }
  int id = real(mapped);
  // The key is this system's own, so whatever lives under it is too.
  if (id >= 0 && (flags & IPC_CREAT)) {
    std::lock_guard<std::mutex> lk(I->mu);
    bool known = false;
    for (const auto& o : I->ipc_objects) known = known || (o.shm == Shm && o.id == id);
    if (!known) I->ipc_objects.push_back(System::Impl::IpcObject{Shm, id, mapped});
  }
  return id;
}
int s_shmget(key_t key, size_t size, int flags) { return s_ipcget<true>(key, size, flags); }
int s_semget(key_t key, int nsems, int flags) { return s_ipcget<false>(key, nsems, flags); }

void copy_field(char* dst, size_t cap, const std::string& src) {
  size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

int s_uname(struct utsname* u) {
  System::Impl* I = cur();
  if (!I) return ::uname(u);
  if (!u) {
    errno = EFAULT;
    return -1;
  }
  int r = ::uname(u);  // keeps fields we do not simulate (domainname)
  if (r != 0) return r;
  std::lock_guard<std::mutex> lk(I->mu);
  copy_field(u->sysname, sizeof u->sysname, I->sysname);
  copy_field(u->nodename, sizeof u->nodename, I->hostname);
  copy_field(u->release, sizeof u->release, I->release);
  copy_field(u->version, sizeof u->version, I->version);
  copy_field(u->machine, sizeof u->machine, I->machine);
  return 0;
}

int s_gethostname(char* name, size_t len) {
  System::Impl* I = cur();
  if (!I) return ::gethostname(name, len);
  std::lock_guard<std::mutex> lk(I->mu);
  if (!name || len < I->hostname.size() + 1) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, I->hostname.c_str(), I->hostname.size() + 1);
  return 0;
}

int64_t s_now_ms() {
  System::Impl* I = cur();
  return I ? I->clock.now_ms() : reinterpret_cast<hwio::now_ms_fn>(hwio::get_default("now_ms"))();
}

clock_t s_times(struct tms* buf) {
  System::Impl* I = cur();
  if (!I) return reinterpret_cast<hwio::times_fn>(hwio::get_default("times"))(buf);
  if (buf) ::times(buf);  // the process's own CPU times stay real
  return I->clock.ticks();
}

void s_sleep_ms(unsigned ms) {
  System::Impl* I = cur();
  if (I)
    I->clock.sleep_ms(ms);
  else
    reinterpret_cast<hwio::sleep_ms_fn>(hwio::get_default("sleep_ms"))(ms);
}

int64_t s_steady_ms() {
  System::Impl* I = cur();
  return I ? I->clock.steady_ms() : reinterpret_cast<hwio::steady_ms_fn>(hwio::get_default("steady_ms"))();
}

int s_cv_wait(std::condition_variable* cv, std::unique_lock<std::mutex>* lk, int64_t deadline) {
  System::Impl* I = cur();
  if (I) return I->clock.wait_until(*cv, *lk, deadline);
  return reinterpret_cast<hwio::cv_wait_fn>(hwio::get_default("cv_wait"))(cv, lk, deadline);
}

void s_cv_notify(std::condition_variable* cv) {
  System::Impl* I = cur();
  if (I)
    I->clock.notify(*cv);
  else
    cv->notify_all();
}

int s_thread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  System::Impl* I = cur();
  if (I) return I->clock.start_thread(t, a, f, arg);
  return reinterpret_cast<hwio::thread_create_fn>(hwio::get_default("thread_create"))(t, a, f, arg);
}

struct tm* s_localtime(const time_t* t, struct tm* out) {
  System::Impl* I = cur();
  if (!out) {
    errno = EFAULT;
    return nullptr;
  }
  time_t now;
  if (!t) {  // the simulated wall clock
    now = time_t((I ? I->clock.now_ms() : hwio::now_ms()) / 1000);
    t = &now;
  }
  return I ? I->clock.local(*t, out) : localtime_r(t, out);
}

int s_procdir(char* buf, size_t len) {
  System::Impl* I = cur();
  if (!I) return reinterpret_cast<hwio::procdir_fn>(hwio::get_default("procdir"))(buf, len);
  std::string p = I->self->procdir();
  if (!buf || p.size() + 1 > len) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return 0;
}

// One descriptor for the whole process, open from the library's load on
// (kept out of the low numbers a program hands out), that names the
// installed system's root: a program that counts its descriptors around a
// boot or a shutdown finds the same number.
int process_root_fd() {
  static const int fd = [] {
    const int f = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f < 0) return -1;
    const int high = ::fcntl(f, F_DUPFD_CLOEXEC, 512);
    ::close(f);
    return high;
  }();
  return fd;
}
const int g_root_fd_at_load = process_root_fd();

void point_root_fd(System::Impl& I) {
  const int fd = process_root_fd();
  if (fd < 0) return;
  const int t = ::open(I.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (t < 0) return;
  if (::dup3(t, fd, O_CLOEXEC) == fd) I.root_fd.store(fd, std::memory_order_relaxed);
  ::close(t);
}

// The seam back to the real system, and sys no longer the installed one.
void forget(System& sys) {
  hwio::reset();
  sys.impl().root_fd.store(-1, std::memory_order_relaxed);
  g_system.store(nullptr, std::memory_order_release);
}

}  // namespace

void install(System& sys) {
  System* expected = nullptr;
  if (!g_system.compare_exchange_strong(expected, &sys)) {
    if (expected == &sys) return;
    throw std::logic_error("another simulated system is already installed");
  }
  (void)g_root_fd_at_load;
  point_root_fd(sys.impl());
  struct Replacement {
    const char* name;
    void* fn;
  };
  const Replacement replacements[] = {
      {"open", reinterpret_cast<void*>(&s_open)},
      {"close", reinterpret_cast<void*>(&s_close)},
      {"read", reinterpret_cast<void*>(&s_read)},
      {"write", reinterpret_cast<void*>(&s_write)},
      {"ioctl", reinterpret_cast<void*>(&s_ioctl)},
      {"fcntl", reinterpret_cast<void*>(&s_fcntl)},
      {"mknod", reinterpret_cast<void*>(&s_mknod)},
      {"stat", reinterpret_cast<void*>(&s_stat_any<real_stat, 0>)},
      {"lstat", reinterpret_cast<void*>(&s_stat_any<real_lstat, AT_SYMLINK_NOFOLLOW>)},
      {"access", reinterpret_cast<void*>(&s_access)},
      {"unlink", reinterpret_cast<void*>(&s_unlink)},
      {"rename", reinterpret_cast<void*>(&s_rename)},
      {"mkdir", reinterpret_cast<void*>(&s_mkdir)},
      {"chmod", reinterpret_cast<void*>(&s_chmod)},
      {"sync", reinterpret_cast<void*>(&s_sync)},
      {"opendir", reinterpret_cast<void*>(&s_opendir)},
      {"readlink", reinterpret_cast<void*>(&s_readlink)},
      {"connect", reinterpret_cast<void*>(&s_connect)},
      {"shmget", reinterpret_cast<void*>(&s_shmget)},
      {"semget", reinterpret_cast<void*>(&s_semget)},
      {"uname", reinterpret_cast<void*>(&s_uname)},
      {"gethostname", reinterpret_cast<void*>(&s_gethostname)},
      {"now_ms", reinterpret_cast<void*>(&s_now_ms)},
      {"times", reinterpret_cast<void*>(&s_times)},
      {"sleep_ms", reinterpret_cast<void*>(&s_sleep_ms)},
      {"steady_ms", reinterpret_cast<void*>(&s_steady_ms)},
      {"cv_wait", reinterpret_cast<void*>(&s_cv_wait)},
      {"cv_notify", reinterpret_cast<void*>(&s_cv_notify)},
      {"thread_create", reinterpret_cast<void*>(&s_thread_create)},
      {"localtime", reinterpret_cast<void*>(&s_localtime)},
      {"procdir", reinterpret_cast<void*>(&s_procdir)},
  };
  // A seam that refuses one of them would leave a system half installed:
  // real paths and devices mixed with simulated ones.
  for (const auto& r : replacements) {
    if (!hwio::set(r.name, r.fn)) {
      forget(sys);
      throw std::runtime_error(std::string("cannot install the simulated system: the seam refused '") + r.name + "'");
    }
  }
  std::vector<HwioFault> faults;
  {
    std::lock_guard<std::mutex> lk(sys.impl().mu);
    faults = sys.impl().hwio_faults;
  }
  for (auto& f : faults) {
    if (!hwio::inject_fault(f.call.c_str(), f.after, f.err, f.persistent, f.delay_ms)) {
      forget(sys);
      throw std::runtime_error("cannot install the simulated system: the seam refused the fault on '" + f.call + "'");
    }
  }
}

void uninstall() {
  System* s = g_system.load();
  if (!s) return;
  forget(*s);
  // Threads still waiting on the simulated clock go on with the real one:
  // their time-outs count as passed, their next waits are the C library's.
  s->clock().release_waiters(true);
}

System* installed() { return g_system.load(std::memory_order_acquire); }

}  // namespace sim
