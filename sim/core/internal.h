// State of one simulated system, shared by the core's units (sandbox, nodes,
// scenario, install). Not part of the public interface.
#pragma once

#include "sim/bounded_log.h"
#include "sim/core.h"

#include <fcntl.h>
#include <sys/types.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

// A path built in place: the seam calls that only pass a path on to the
// system (access, stat) resolve it here rather than into a new string.
struct PathBuffer {
  char text[1024];
  size_t used = 0;
  bool overflow = false;
  const char* c_str() const { return text; }
  const char* data() const { return text; }
  size_t size() const { return used; }
  void clear() {
    used = 0;
    overflow = false;
    text[0] = 0;
  }
  void resize(size_t n) {
    used = n < used ? n : used;
    text[used] = 0;
  }
  size_t rfind(char c) const {
    for (size_t i = used; i-- > 0;)
      if (text[i] == c) return i;
    return std::string::npos;
  }
  void append(std::string_view v, size_t at, size_t n) { put(v.data() + at, n); }
  PathBuffer& operator+=(char c) {
    put(&c, 1);
    return *this;
  }
  void assign(std::string_view v) {
    clear();
    put(v.data(), v.size());
  }
  // v may lie inside text.
  void assign_inner(std::string_view v) {
    std::memmove(text, v.data(), v.size());
    used = v.size();
    text[used] = 0;
  }
  void put(const char* p, size_t n) {
    if (used + n >= sizeof text) {
      overflow = true;
      return;
    }
    std::memcpy(text + used, p, n);
    used += n;
    text[used] = 0;
  }
};

// Orders paths by length, then from their ends, a word at a time: paths in
// one sandbox share its long root and differ last, and under a fuzzer every
// memcmp is hooked. The seam looks paths up on every call.
inline int path_order(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  size_t n = a.size();
  for (uint64_t x, y; n >= sizeof x; n -= sizeof x) {
    std::memcpy(&x, a.data() + n - sizeof x, sizeof x);
    std::memcpy(&y, b.data() + n - sizeof y, sizeof y);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; n > 0; --n)
    if (a[n - 1] != b[n - 1])
      return static_cast<unsigned char>(a[n - 1]) < static_cast<unsigned char>(b[n - 1]) ? -1 : 1;
  return 0;
}

struct PathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return path_order(a, b) < 0; }
};

// Lexical form of an absolute path: no ".", "..", empty or trailing parts.
// Relative paths come back unchanged.
std::string normalize_path(std::string_view path);
// path is prefix itself or lies below it.
bool path_under(std::string_view path, std::string_view prefix);

// A new sandbox folder under parent ("vzsim.XXXXXX"), owned by this process
// until release_sandbox: its owner file names the process, so a sandbox left
// by a process that ended without removing it (a signal, a crash) is swept
// by the next one made under the same parent, and one left by exit() is
// removed at exit. Returns the real path.
std::string make_sandbox(const std::string& parent);
// Removes the sandbox, or when keep is set leaves it with no owner (never
// swept).
void release_sandbox(const std::string& root, bool keep);
// The System V keys of a sandbox's system are derived from its path, so a
// sandbox that its process left behind also leaves the objects made under
// them; each key is noted in the sandbox before anything is made under it,
// and whoever removes the sandbox (its system, the exit handler, the sweep)
// removes the objects still found under the noted keys.
void note_ipc_key(const std::string& root, bool shm, key_t key);
void remove_noted_ipc(const std::string& root);

struct HwioFault {
  std::string call;
  unsigned after = 0;
  int err = 0;
  bool persistent = false;
  unsigned delay_ms = 0;
};

struct System::Impl {
  System* self = nullptr;
  Options opt;
  std::string root;  // real path of the sandbox, no trailing '/'
  // Tells this system from every other of the process, past or present (an
  // address may be reused).
  static uint64_t next_serial();
  const uint64_t serial = next_serial();
  // The root, open, while the system is installed: a resolved path is
  // walked by the kernel from here, not from "/" down the whole length of
  // the root's own path. -1 otherwise (paths then go whole).
  std::atomic<int> root_fd{-1};
  // Where the kernel walks a resolved path from: (root_fd, the rest) for one
  // below the root, else (AT_FDCWD, the path).
  std::pair<int, const char*> walk_from(const char* real, size_t size) const {
    const int fd = root_fd.load(std::memory_order_relaxed);
    if (fd >= 0 && size > root.size() + 1 && real[root.size()] == '/' &&
        path_order(std::string_view(real, root.size()), root) == 0)
      return {fd, real + root.size() + 1};
    return {AT_FDCWD, real};
  }

  mutable std::mutex mu;  // guards everything below except the clock

  // Identity of the machine.
  std::string hostname = "simhost";
  std::string sysname = "Linux", release = "2.6.32-sim", version = "#1 SMP", machine = "i686";
  std::string procdir = "/opt/vzhost/bin";  // system form

  // /proc/devices, kept sorted by major.
  struct ProcDevice {
    unsigned major;
    std::string name;
  };
  std::vector<ProcDevice> chr_devices, blk_devices;

  // Device table: (block, rdev) -> handler.
  std::map<std::pair<bool, dev_t>, std::shared_ptr<Device>> devices;
  // Nodes by real path.
  std::map<std::string, NodeInfo, PathLess> nodes;  // found by a path in place too
  // Open descriptors on devices.
  struct OpenDevice {
    std::string path;  // system form as the caller named it
    std::string real;
    NodeInfo node;
    std::shared_ptr<Device> dev;
    int flags = 0;
    pid_t owner = 0;
    bool async = false;
  };
  std::unordered_map<int, OpenDevice> fds;

  std::deque<IoctlRecord> log;
  // Of every log the system and its families keep; read without mu.
  std::atomic<size_t> log_limit{kDefaultLogLimit};

  struct PlannedFault {
    int id;
    IoctlFault f;
    std::string real_node;  // resolved once
    unsigned seen = 0;
  };
  std::vector<PlannedFault> faults;
  int next_fault_id = 1;
  std::vector<HwioFault> hwio_faults;
  bool start_given = false;  // the scenario set the clock's start
  int64_t origin_ms = 0;     // steady time of the load: faults' "until_ms" counts from it

  // Command files by real path.
  struct CommandFile {
    std::string path;  // system form
    CommandFn fn;
  };
  std::map<std::string, CommandFile, PathLess> command_files;
  std::deque<CommandRecord> command_log;

  // Timed actions; their own lock, as they are run from clock ticks.
  struct Timed {
    int64_t due;
    uint64_t seq;
    std::function<void()> fn;
  };
  std::mutex timed_mu;
  std::vector<Timed> timed;
  uint64_t timed_seq = 0;
  bool timed_hooked = false;
  void run_due(int64_t now);

  Clock clock;
  std::map<uint16_t, uint16_t> ports;  // loopback port -> port it reaches
  // System V objects created under mapped keys: (shared memory?, id, host key).
  struct IpcObject {
    bool shm;
    int id;
    key_t key;
  };
  std::vector<IpcObject> ipc_objects;
  std::unique_ptr<Scsi> scsi;  // made by the System, after the sandbox
  std::vector<std::pair<std::string, std::shared_ptr<Family>>> families;

  // A descriptor opened for writing on a command file, if path is one: the
  // real file opened read-only, registered as a device whose writes go to
  // the handler. -2 when path is no command file. Caller holds no lock.
  int open_command_file(const std::string& path, const std::string& real, int flags);

  // --- helpers (callers hold no lock unless stated) ---
  std::string resolve(std::string_view path) const;
  // The same into a caller's fixed buffer (no allocation); false when the
  // path does not fit.
  bool resolve_into(PathBuffer& out, std::string_view path) const;
  std::string host_path(const std::string& path) const;
  // True when path (absolute) is served by the sandbox.
  bool mapped(const std::string& path) const;
  void write_proc_devices();  // caller holds mu
  void make_node_locked(const std::string& real, NodeInfo n);
  void forget_nodes_under(const std::string& real);  // caller holds mu
};

}  // namespace sim
