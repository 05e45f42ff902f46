// The sandbox: where the fixed system paths of a simulated system live, and
// the file helpers families and tests use to fill it. These helpers call the
// C library directly, never the seam, so that faults armed on the seam do not
// hit the simulator's own housekeeping.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {
const char* const kPrefixes[] = {"/dev", "/proc", "/sys", "/etc", "/var/lock", "/var/log", "/tmp"};

// The source and build trees stay real wherever they are, /tmp included (a
// fresh clone may sit there): tests hand fixtures and configuration folders to
// code under simulation by their paths in the tree.
const char* const kTreeDirs[] = {VZ_SIM_SOURCE_DIR, VZ_SIM_BINARY_DIR};

void write_real(const std::string& real, const std::string& text, bool append) {
  fs::path p(real);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create folder for " + real + ": " + ec.message());
  std::ofstream out(real, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + real + ": " + std::strerror(errno));
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + real);
}
}  // namespace

// --- Sandbox life ---------------------------------------------------------------

namespace {
// Names the process that owns a sandbox: "<pid> <start time>\n", the start
// time (in clock ticks since boot, from /proc/<pid>/stat) telling a process
// from a later one given the same pid.
constexpr const char* kOwnerFile = ".owner";

// Sandboxes of this process not yet released: exit() runs no destructor of
// a System still alive (a tool that exits from inside), so the exit handler
// removes them. Never destroyed, as the handler may run after static
// destructors.
struct LiveSandboxes {
  std::mutex mu;
  std::map<std::string, pid_t> roots;  // -> the process that made it (not a forked child)
  std::set<std::string> swept;         // parents swept already
};
LiveSandboxes& live() {
  static LiveSandboxes* l = new LiveSandboxes;
  return *l;
}

constexpr const char* kIpcFile = ".ipc";

// The sandbox and the System V objects still found under its keys.
void remove_sandbox(const std::string& root) {
  remove_noted_ipc(root);
  std::error_code ec;
  fs::remove_all(root, ec);
}

void remove_live_at_exit() {
  LiveSandboxes& l = live();
  // exit() may come from a signal handler that interrupted a boot; the
  // next boot's sweep takes what is left then.
  std::unique_lock<std::mutex> lk(l.mu, std::try_to_lock);
  if (!lk.owns_lock()) return;
  for (const auto& [root, pid] : l.roots) {
    if (pid != getpid()) continue;
    remove_sandbox(root);
  }
  l.roots.clear();
}

// The start time of a process, or "" when it is gone (or cannot be read).
std::string start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  std::istringstream fields(stat.substr(at + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return "";
}

// Whether the owner named by a sandbox's owner file has ended. Doubt keeps
// the sandbox: an unreadable owner file, or a process that may be alive.
bool owner_gone(const std::string& owner_file) {
  std::ifstream in(owner_file);
  long pid = 0;
  std::string started;
  if (!(in >> pid >> started) || pid <= 0) return false;
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
  std::string now = start_time(pid_t(pid));
  return !now.empty() && now != started;
}

// Removes the sandboxes under parent whose owner has ended. A folder without
// an owner file was kept on purpose (or is not ours) and stays.
void sweep_stale(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "vzsim.", 6) != 0) continue;
    std::string root = parent + "/" + e->d_name;
    if (!owner_gone(root + "/" + kOwnerFile)) continue;
    remove_sandbox(root);
  }
  closedir(dir);
}
}  // namespace

void note_ipc_key(const std::string& root, bool shm, key_t key) {
  // One write of a whole line, appended: notes of processes forked from the
  // system's own never mix.
  const std::string line = std::string(shm ? "shm " : "sem ") + std::to_string(key) + "\n";
  int fd = ::open((root + "/" + kIpcFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

void remove_noted_ipc(const std::string& root) {
  std::ifstream in(root + "/" + kIpcFile);
  std::string kind;
  long long key = 0;
  while (in >> kind >> key) {
    if (key == IPC_PRIVATE) continue;
    if (kind == "shm") {
      int id = ::shmget(key_t(key), 0, 0);
      if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    } else if (kind == "sem") {
      int id = ::semget(key_t(key), 0, 0);
      if (id >= 0) ::semctl(id, 0, IPC_RMID);
    }
  }
}

std::string make_sandbox(const std::string& parent) {
  LiveSandboxes& l = live();
  {
    std::lock_guard<std::mutex> lk(l.mu);
    static bool hooked = (std::atexit(remove_live_at_exit), true);
    (void)hooked;
    if (l.swept.insert(parent).second) sweep_stale(parent);
  }
  std::string templ = parent + "/vzsim.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    throw std::runtime_error("cannot create sandbox under " + parent + ": " + std::strerror(errno));
  std::string root = normalize_path(buf.data());
  // Written whole before it gets its name, so a sweep never reads half of it.
  std::string tmp = root + "/.owner.new", owner = root + "/" + kOwnerFile;
  try {
    write_real(tmp, std::to_string(getpid()) + " " + start_time(getpid()) + "\n", false);
    if (::rename(tmp.c_str(), owner.c_str()) != 0)
      throw std::runtime_error("cannot name the owner of " + root + ": " + std::strerror(errno));
  } catch (...) {
    std::error_code ec;
    fs::remove_all(root, ec);
    throw;
  }
  std::lock_guard<std::mutex> lk(l.mu);
  l.roots[root] = getpid();
  return root;
}

void release_sandbox(const std::string& root, bool keep) {
  {
    LiveSandboxes& l = live();
    std::lock_guard<std::mutex> lk(l.mu);
    l.roots.erase(root);
  }
  std::error_code ec;
  if (keep)
    fs::remove(root + "/" + kOwnerFile, ec);
  else
    fs::remove_all(root, ec);
}

bool path_under(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

namespace {
bool in_tree(std::string_view normalized) {
  for (const char* dir : kTreeDirs)
    if (path_under(normalized, dir)) return true;
  return false;
}

// Appends the lexical form of the absolute path to out, one component at a
// time; ".." never climbs above what out held before. Out is a std::string or
// a PathBuffer.
template <typename Out>
void append_normalized(Out& out, std::string_view path) {
  const size_t base = out.size();
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const size_t n = j - i;
    if (n == 2 && path[i] == '.' && path[i + 1] == '.') {
      out.resize(out.size() == base ? base : std::max(base, out.rfind('/')));
    } else if (n != 0 && !(n == 1 && path[i] == '.')) {
      out += '/';
      out.append(path, i, n);
    }
    i = j + 1;
  }
}

template <typename Out>
void resolve_path(const std::string& root, Out& out, std::string_view path) {
  if (path.empty() || path[0] != '/') {
    out.assign(path);
    return;
  }
  // Normalised straight behind the root, the form most paths take.
  out.assign(root);
  append_normalized(out, path);
  std::string_view n(out.data(), out.size());
  n.remove_prefix(root.size());
  if (n.empty()) n = "/";
  if (path_under(n, root) || in_tree(n)) {
    const std::string_view keep = n;  // out's own bytes: moved to its front
    out.assign_inner(keep);
    return;
  }
  for (const char* prefix : kPrefixes)
    if (path_under(n, prefix)) return;
  out.assign(path);
}

// std::string with the one call a PathBuffer needs beside its own.
struct StringOut : std::string {
  void assign(std::string_view v) { std::string::assign(v.data(), v.size()); }
  void append(std::string_view v, size_t at, size_t n) { std::string::append(v.data() + at, n); }
  void assign_inner(std::string_view v) { std::string::operator=(std::string(v)); }
};
}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::string(path);
  // Every seam call on a path passes through here.
  std::string out;
  out.reserve(path.size());
  append_normalized(out, path);
  return out.empty() ? "/" : out;
}

namespace {
// A library names the same paths over and over (its entry log on every
// call, its debug file, a sweep of /dev/sda to /dev/sdz). A resolution
// depends only on the system and the path, never on what the sandbox holds,
// so each thread keeps the ones it made: a file that appears is still seen
// at once, as the call that follows goes to the system as before. Plain
// arrays, never torn down: exit handlers still resolve paths after a thread's
// own objects are destroyed.
struct Resolved {
  uint64_t system = 0;  // 0: empty
  size_t hash = 0;
  uint16_t path_size = 0, real_size = 0;
  char path[96]{};
  char real[256]{};
};
struct ResolvedPaths {
  static constexpr unsigned kSets = 16, kWays = 4;
  Resolved slot[kSets][kWays];
  unsigned next[kSets]{};
};
thread_local ResolvedPaths t_resolved;

// The C++ library's hash is not instrumented, unlike a loop over the bytes.
size_t path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

const char* recall(uint64_t system, std::string_view path, size_t hash, size_t& size) {
  for (const Resolved& r : t_resolved.slot[hash % ResolvedPaths::kSets])
    if (r.hash == hash && r.system == system && path_order({r.path, r.path_size}, path) == 0) {
      size = r.real_size;
      return r.real;
    }
  return nullptr;
}

// Longer paths are rare; they are resolved each time.
void remember(uint64_t system, std::string_view path, size_t hash, std::string_view real) {
  const unsigned set = hash % ResolvedPaths::kSets;
  Resolved& r = t_resolved.slot[set][t_resolved.next[set] % ResolvedPaths::kWays];
  if (path.size() > sizeof r.path || real.size() > sizeof r.real) return;
  ++t_resolved.next[set];
  r.system = system;
  r.hash = hash;
  r.path_size = uint16_t(path.size());
  r.real_size = uint16_t(real.size());
  std::memcpy(r.path, path.data(), path.size());
  std::memcpy(r.real, real.data(), real.size());
}

std::atomic<uint64_t> g_next_serial{1};
}  // namespace

uint64_t System::Impl::next_serial() { return g_next_serial.fetch_add(1, std::memory_order_relaxed); }

std::string System::Impl::resolve(std::string_view path) const {
  const size_t hash = path_hash(path);
  size_t known_size;
  if (const char* known = recall(serial, path, hash, known_size)) return std::string(known, known_size);
  StringOut out;
  out.reserve(root.size() + path.size());
  resolve_path(root, out, path);
  remember(serial, path, hash, out);
  return std::move(out);
}

bool System::Impl::resolve_into(PathBuffer& out, std::string_view path) const {
  out.clear();
  const size_t hash = path_hash(path);
  size_t known_size;
  if (const char* known = recall(serial, path, hash, known_size)) {
    out.put(known, known_size);
    return !out.overflow;
  }
  resolve_path(root, out, path);
  if (out.overflow) return false;
  remember(serial, path, hash, std::string_view(out.data(), out.size()));
  return true;
}

bool System::Impl::mapped(const std::string& path) const {
  if (path.empty() || path[0] != '/') return false;
  std::string n = normalize_path(path);
  if (path_under(n, root)) return true;
  if (in_tree(n)) return false;
  for (const char* prefix : kPrefixes)
    if (path_under(n, prefix)) return true;
  return false;
}

std::string System::Impl::host_path(const std::string& path) const {
  if (path.empty() || path[0] != '/') throw std::invalid_argument("not an absolute path: " + path);
  std::string n = normalize_path(path);
  if (path_under(n, root)) return n;
  return n == "/" ? root : root + n;
}

const std::string& System::sandbox() const { return d->root; }
std::string System::resolve(const std::string& path) const { return d->resolve(path); }
std::string System::host_path(const std::string& path) const { return d->host_path(path); }

void System::write_file(const std::string& path, const std::string& text) {
  write_real(d->host_path(path), text, false);
}

void System::append_file(const std::string& path, const std::string& text) {
  write_real(d->host_path(path), text, true);
}

std::string System::read_file(const std::string& path) const {
  std::string real = d->host_path(path);
  std::ifstream in(real, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + real + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool System::exists(const std::string& path) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(d->host_path(path), ec));
}

void System::make_dir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(d->host_path(path), ec);
  if (ec) throw std::runtime_error("cannot create " + d->host_path(path) + ": " + ec.message());
}

void System::remove(const std::string& path) {
  std::string real = d->host_path(path);
  if (real == d->root) throw std::invalid_argument("cannot remove the sandbox root");
  std::error_code ec;
  fs::remove_all(real, ec);
  std::lock_guard<std::mutex> lk(d->mu);
  d->forget_nodes_under(real);
}

void System::Impl::forget_nodes_under(const std::string& real) {
  for (auto it = nodes.begin(); it != nodes.end();) it = path_under(it->first, real) ? nodes.erase(it) : std::next(it);
}

}  // namespace sim
