// The simulator core: one simulated Linux system behind the OS seam.
//
// A System is built from a scenario (JSON) and owns a sandbox folder in which
// every fixed system path (/dev, /proc, /sys, /etc, /var/lock, /var/log, /tmp)
// lives, a table of device nodes served by Device handlers, a request log of
// every ioctl, ioctl fault plans and a simulated clock. sim::install() puts
// the System behind the hwio table; code above the seam cannot tell it from a
// real machine.
//
// Scenario (every key optional):
//   {
//     "hostname": "simhost",
//     "uname": {"sysname": "Linux", "release": "2.6.18", "version": "#1 SMP", "machine": "i686"},
//     "procdir": "/opt/vzhost/bin",            // what hwio::procdir answers (inside the sandbox)
//     "clock": {"start_ms": 1136073600000, "mode": "stepped" | "live",
//               "start_ticks": 1000000, "utc_offset_minutes": 60},
//     "proc_devices": [{"major": 250, "name": "zvk_st", "block": false}],
//     "pci": [{"bus": 2, "dev": 0, "fn": 0, "vendor": "0x9005", "device": "0x0285",
//              "subsystem_vendor": "0x9005", "subsystem_device": "0x0290",
//              "class": "0x010400", "domain": 0, "files": {"irq": "11\n"}}],
//     "files": {"/etc/hwconsole.conf": "WRITE_CACHE=1\n"},  // initial texts; no folders, no "/"
//     "scsi": {"hosts": [{"host": 0, "proc_name": "zvk_st", "proc_text": "...", "unique_id": 0,
//                         "channels": 1, "targets": 16, "luns": 1,
//                         "units": [{"channel": 0, "target": 3, "lun": 0, "attached": false,
//                                    "type": 0, "vendor": "VZSIM", "model": "VIRTUAL DISK",
//                                    "revision": "1.00", "serial": "S1", "blocks": 2097152,
//                                    "block_size": 512}]}]},
//     "families": {"qs9": {...}, "spy": {...}},   // each section goes to that family's factory
//     "faults": [{"node": "/dev/zvkdev", "code": "0x4001", "kind": "fail" | "short" | "corrupt" | "slow",
//                 "errno": "EIO", "after": 0, "persistent": false, "delay_ms": 10000,
//                 "at_ms": 3000, "until_ms": 60000, "keep": 8, "offset": 0, "length": 4}],
//     "hwio_faults": [{"call": "open", "after": 2, "errno": "ENOENT", "persistent": false}],
//     "log_limit": 10000   // records kept by each log of the system and its families (the latest)
//   }
//
// Families. One naming rule for every family: folder sim/<family>, library
// libsim<family>.so, one namespace of its own (sim<family>), scenario section
// "families": {"<family>": {...}} with snake_case keys. A family adds only its
// controller model and the driver contract it speaks; what every family needs
// comes from here: the section reader (Section), node states by name
// (node_state_named), timed scenario actions (System::schedule,
// load_actions), special files whose writes are commands
// (System::add_command_file) and the SCSI midlayer (System::scsi()).
//
// A family library registers a factory at load time:
//
//   namespace { sim::FamilyRegistrar reg("qs9", [](sim::System& s, const nlohmann::json& sec) {
//     return std::make_shared<Qs9Model>(s, sec); }); }
//
// A scenario naming a family that is not registered yet makes the core load
// libsim<name>.so from its own directory. Tests can also build a model by
// hand and hand it over with System::add_family().
//
// Threads. Device handlers and tick callbacks are called from whatever thread
// makes the call (and, in live mode, from the clock's ticker thread), never
// under a lock of the core: a family guards its own state.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <pthread.h>
#include <sys/types.h>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/bounded_log.h"

#define SIM_API __attribute__((visibility("default")))

namespace sim {

class System;

// A scenario that cannot be read or does not make sense; what() says where.
class SIM_API ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- Devices -----------------------------------------------------------------

// One call of a device operation. The handler declares what it read and wrote
// so the request log shows it and reply faults (short, corrupt) can act on it.
struct SIM_API DeviceCall {
  explicit DeviceCall(System& s) : sys(s) {}
  System& sys;
  std::string path;  // node path as the caller named it (system form, e.g. "/dev/zvkdev")
  unsigned major = 0, minor = 0;
  int fd = -1;
  int flags = 0;  // open flags of the descriptor

  // n bytes at p are the request the driver took (copied into the log now).
  void request(const void* p, size_t n);
  // n bytes at p are the reply the driver wrote (logged after the handler
  // returns; short and corrupt faults act on this region).
  void reply(void* p, size_t n);

  // Filled by request()/reply(); read by the core.
  std::vector<uint8_t> request_data;
  size_t request_bytes = 0;
  void* reply_ptr = nullptr;
  size_t reply_bytes = 0;
};

// A character device behind one or more nodes. Results: >= 0 success, or a
// negative errno (-ENOTTY, -EINVAL ...) that the caller sees as -1 + errno.
class SIM_API Device {
 public:
  virtual ~Device();
  // arg is the caller's raw pointer; codes are whatever the driver uses.
  virtual int ioctl(unsigned long code, void* arg, DeviceCall& call) = 0;
  virtual int open(DeviceCall& call);                                    // default: 0
  virtual void close(DeviceCall& call);                                  // default: nothing
  virtual ssize_t read(void* buf, size_t len, DeviceCall& call);         // default: -EINVAL
  virtual ssize_t write(const void* buf, size_t len, DeviceCall& call);  // default: -EINVAL
};

// How add_device() leaves the node at the path. Scenario names (node_state_named):
// "present", "missing", "wrong_major", "regular_file".
enum class NodeState {
  Present,      // character node with the device's major/minor
  Missing,      // nothing at the path (mknod with the right numbers makes it work)
  WrongMajor,   // character node whose major no device is bound to (open: ENXIO)
  RegularFile,  // an ordinary empty file
};
SIM_API std::optional<NodeState> node_state_named(const std::string& name);

// --- Scenario sections -------------------------------------------------------------

// One object of a scenario, read the same way by the core and every family:
//  - numbers: JSON numbers or text in C notation, decimal or hex ("250", "0x9005");
//  - flags: true or false (1 and 0 are taken too); lists: JSON arrays;
//  - keys beginning with '_' are comments; keys() refuses any other key it
//    is not given;
//  - every error is a ScenarioError naming the key path, e.g.
//    "scenario: families.qs9.adapters[0].irq: expected a number, got 'x'".
// A Section refers to the JSON it reads, which must outlive it.
class SIM_API Section {
 public:
  // obj must be an object (null reads as an empty one); path names it in errors.
  Section(const nlohmann::json& obj, std::string path);

  const std::string& path() const { return path_; }
  std::string key_path(const std::string& key) const;                             // "<path>.<key>"
  [[noreturn]] void fail(const std::string& key, const std::string& what) const;  // key "" names the section

  const Section& keys(std::initializer_list<const char*> allowed) const;
  const Section& keys(const std::vector<std::string>& allowed) const;
  bool has(const std::string& key) const;
  const nlohmann::json* get(const std::string& key) const;  // raw value, nullptr when absent

  uint64_t number(const std::string& key, uint64_t dflt, uint64_t max = UINT32_MAX) const;
  int64_t integer(const std::string& key, int64_t dflt, int64_t min, int64_t max) const;
  double real(const std::string& key, double dflt) const;
  bool flag(const std::string& key, bool dflt) const;
  std::string text(const std::string& key, const std::string& dflt) const;
  // The index in names of the key's text; dflt when absent.
  size_t choice(const std::string& key, std::initializer_list<const char*> names, size_t dflt) const;
  NodeState node_state(const std::string& key, NodeState dflt) const;
  // A list of numbers, at most max_count of them.
  std::vector<uint64_t> numbers(const std::string& key, uint64_t max, size_t max_count = SIZE_MAX) const;
  Section object(const std::string& key) const;                // absent: an empty section
  std::vector<Section> objects(const std::string& key) const;  // list of objects; absent: none

  // A value that sits under no key of its own (a list item, a map key), read as number() reads.
  static uint64_t number_at(const nlohmann::json& v, const std::string& where, uint64_t max);

 private:
  const nlohmann::json* obj_;
  std::string path_;
};

// Where the items of a scenario list sit (disks by channel and position, units
// by address): no two disks share a slot, so the second item to name a place
// already taken is refused, naming the key that says where it sits.
class SIM_API Places {
 public:
  // place describes the slot, e.g. "channel 1 position 0".
  void claim(const Section& item, const std::string& key, const std::string& place);

 private:
  std::map<std::string, std::string> taken_;  // place -> path of the item there
};

// --- Request log and faults ---------------------------------------------------

struct SIM_API IoctlRecord {
  std::string path;  // node path (system form)
  unsigned long code = 0;
  size_t request_bytes = 0;
  size_t reply_bytes = 0;        // after any short fault
  int result = 0;                // what the caller got (-1 on failure)
  int err = 0;                   // errno on failure, else 0
  std::vector<uint8_t> request;  // the declared request bytes
  std::vector<uint8_t> reply;    // the reply bytes as the caller got them
  int64_t time_ms = 0;           // simulated clock
};

// An ioctl fault plan. Fail: the call fails with err, the device never
// sees it. Short, Corrupt: the device answers, the reply is spoilt. Slow:
// the call waits delay_ms, then goes to the device and is answered and
// logged as without the plan (a controller slow but alive). The waits hold
// no lock: other calls go on meanwhile. Scenario keys: "faults" above, where
// "at_ms" arms a plan later and "until_ms" ends it (a call made before then
// that is still waiting ends as the plan says).
struct SIM_API IoctlFault {
  enum class Kind { Fail, Short, Corrupt, Slow };
  std::string node;                   // empty: any node
  std::optional<unsigned long> code;  // empty: any code
  Kind kind = Kind::Fail;
  unsigned after = 0;                    // matching calls let through first
  bool persistent = false;               // every matching call from then on, else once
  int err = EIO;                         // Fail: errno the caller sees (handler not called)
  unsigned delay_ms = 0;                 // Fail, Slow: the call first waits this long on the clock
  size_t keep = 0;                       // Short: reply bytes kept; the rest are zeroed
  size_t offset = 0, length = SIZE_MAX;  // Corrupt: reply bytes inverted (clipped)
  // The plan hits no call made from this time on: simulated ms since the
  // scenario was loaded (the system made, without one), as "at_ms" counts.
  std::optional<int64_t> until_ms{};
};

// --- Clock ---------------------------------------------------------------------

// Simulated time: the one clock behind every sleep and timed wait of the
// seam (sleep_ms, steady_ms, cv_wait). It keeps a steady count (what times(),
// the seam's steady_ms, wait deadlines and the tick callbacks see) and a wall
// offset on top of it, so setting the wall time never looks like time passing.
//
// Stepped (tests): time moves only when a test moves it (advance_ms,
// advance_to_next). A thread that sleeps or waits with a time-out blocks
// until time reaches its deadline or it is woken (its event set, its lock
// given back), however long that takes in real time. The driver thread (the
// one that made the clock, or the last to call drive_from_this_thread) is the
// one that moves time, so it never waits for itself:
//  - its sleeps move time to their end at once (the tick callbacks run);
//    before time moves and after, and after a thread start or a timed wait
//    that timed out, it waits while another thread runs, until that thread
//    waits again or ends, so that what it sees next does not depend on how
//    threads were scheduled (a real-time bound covers a thread blocked on a
//    lock the driver holds);
//  - its timed waits wait while any other thread the clock knows of runs
//    (was woken and has neither come back to a wait nor ended); once all of
//    them are blocked, nothing can happen before time moves, so it moves
//    time to the next deadline of any of them or its own, and so on. A
//    thread the clock has never seen (one just started) does not count.
// set_auto_advance(true): every thread's sleeps and time-outs move time to
// their end at once (for tests whose threads pause with nobody driving;
// not deterministic across threads).
// Live (vzhost): time follows the wall clock from the start point, sleeps and
// waits take real time, and a ticker thread runs the tick callbacks about ten
// times a second.
class SIM_API Clock {
 public:
  enum class Mode { Stepped, Live };
  // Called with the new time and the milliseconds passed since the last call.
  using TickFn = std::function<void(int64_t now_ms, int64_t delta_ms)>;

  Clock();
  // Wakes the threads still waiting (their time-outs count as passed) and
  // waits until they have let go of the clock.
  ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  void set_mode(Mode m);
  // In the child of a fork(), where only the forking thread goes on: forgets
  // the waits of the threads that stayed behind, never touching their locks
  // or conditions (one may have held the clock's own lock at the fork), and
  // runs live from now on, without a ticker (sleeps still run the callbacks).
  void live_in_forked_child();
  Mode mode() const;
  int64_t now_ms() const;       // milliseconds since the epoch
  void set_now_ms(int64_t ms);  // jump without running the callbacks or waking anyone
  int64_t steady_ms() const;    // steady milliseconds: what deadlines are measured on
  // Moves time on, runs the callbacks, then wakes the threads whose deadline
  // has come (all of them at the new time, not one by one at their deadlines).
  void advance_ms(int64_t ms);
  // Moves time to the earliest deadline of a blocked thread and wakes it
  // (and any other due then); false, with time left alone, when no thread
  // waits with a deadline.
  bool advance_to_next();
  // Blocks until at least n threads sleep or wait on the clock (each counted
  // until it is woken), so that the next step finds them all in place. The
  // real-time limit only keeps a broken test from hanging: false when it
  // passed first.
  bool wait_blocked(size_t n, int64_t real_limit_ms = 60000) const;
  size_t blocked() const;         // threads sleeping or waiting right now
  void drive_from_this_thread();  // the calling thread becomes the driver
  void set_auto_advance(bool on);
  // Sleeps ms on this clock (see above; live mode also runs the callbacks).
  void sleep_ms(unsigned ms);

  // The seam's timed wait: waits on cv (lk held, the mutex cv is used with)
  // until woken or the steady clock reaches deadline_ms (-1: no deadline).
  // 0 when woken (possibly spuriously), ETIMEDOUT when the deadline passed.
  int wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, int64_t deadline_ms);
  // Wakes the threads waiting on cv (the caller holds cv's mutex).
  void notify(std::condition_variable& cv);
  // The seam's thread start: pthread_create, the new thread counted as
  // running from the call on (until it first waits), so that time does not
  // move under it before it is known.
  int start_thread(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
  // Wakes every waiting thread; with expire their time-outs count as passed
  // (the clock goes away), otherwise they wait again under the current mode.
  void release_waiters(bool expire);

  // times(): ticks since an arbitrary start, ticks_per_second() per second.
  clock_t ticks() const;
  void set_start_ticks(clock_t t);
  static long ticks_per_second();
  // Local broken-down time of t; UTC plus the offset when one is set,
  // otherwise the process's own time zone.
  struct tm* local(time_t t, struct tm* out) const;
  void set_utc_offset_minutes(std::optional<int> minutes);

  int on_tick(TickFn fn);  // id for remove_tick
  void remove_tick(int id);
  void clear_ticks();
  // Live mode: runs the callbacks for the wall time passed since the last run.
  void sync();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// --- SCSI midlayer ------------------------------------------------------------------

// What a SCSI unit answers through SG_IO on its /dev/sd node: INQUIRY (standard
// data, vital product data pages 0x00 and 0x80), READ CAPACITY (10) and (16),
// TEST UNIT READY; other commands get CHECK CONDITION, ILLEGAL REQUEST.
struct SIM_API ScsiUnit {
  uint8_t type = 0;  // peripheral device type (0 direct access)
  std::string vendor = "VZSIM", model = "VIRTUAL DISK", revision = "1.00", serial;
  uint64_t blocks = 2097152;  // logical blocks
  uint32_t block_size = 512;
};

struct SIM_API ScsiAddress {
  unsigned host = 0, channel = 0, target = 0, lun = 0;
  bool operator==(const ScsiAddress& o) const {
    return host == o.host && channel == o.channel && target == o.target && lun == o.lun;
  }
};

// A host adapter of a driver, as the midlayer knows it.
struct SIM_API ScsiHost {
  std::string proc_name;                          // the driver's name: /sys/class/scsi_host/hostN/proc_name
  std::string proc_text;                          // text of /proc/scsi/<proc_name>/<N>; no file when empty
  unsigned unique_id = 0;                         // what SCSI_IOCTL_GET_IDLUN reports beside the address
  unsigned channels = 1, targets = 16, luns = 1;  // the ranges a scan walks; beyond them: EINVAL
  // The unit at channel/target/lun when the midlayer looks; nullopt when
  // nothing answers there. Called with no lock of the core held.
  std::function<std::optional<ScsiUnit>(unsigned channel, unsigned target, unsigned lun)> probe;
};

struct SIM_API ScsiDisk {
  ScsiAddress address;
  std::string name;  // "sda": the block node /dev/sda
  unsigned major = 0, minor = 0;
  ScsiUnit unit;
  unsigned rereads = 0;  // BLKRRPART calls
};

// The midlayer of one System (System::scsi()). Attached units are listed in
// "/proc/scsi/scsi" (rewritten on every change) and served as block nodes
// /dev/sd<letters> (majors 8, 65-71, 128-135; lowest free name first), which
// answer SG_IO, SCSI_IOCTL_GET_IDLUN and BLKRRPART. The command files
// "/proc/scsi/scsi" ("scsi add-single-device H C T L", "scsi
// remove-single-device H C T L") and "/sys/class/scsi_host/hostN/scan"
// ("C T L", "-" for any) drive it as the kernel's do. Thread-safe.
class SIM_API Scsi {
 public:
  // Registers a host under number (lowest free when not given); a taken
  // number is refused (std::invalid_argument).
  unsigned add_host(ScsiHost host, std::optional<unsigned> number = std::nullopt);
  void remove_host(unsigned host);  // with its disks
  void set_host_text(unsigned host, const std::string& text);
  std::vector<unsigned> hosts() const;
  // As "scsi add-single-device": attaches what the probe answers there (an
  // attached address stays as it is). 0, -ENXIO (no such host), -EINVAL
  // (outside the host's ranges).
  int add_device(const ScsiAddress& a);
  // As "scsi remove-single-device": 0, or -ENXIO when nothing is attached there.
  int remove_device(const ScsiAddress& a);
  // As a write to hostN/scan; -1 is any. Units attached, or -ENXIO / -EINVAL.
  int scan(unsigned host, int channel = -1, int target = -1, int lun = -1);
  std::vector<ScsiDisk> disks() const;  // in the order attached
  std::optional<ScsiDisk> disk(const ScsiAddress& a) const;
  std::optional<ScsiDisk> disk(const std::string& name) const;

  struct Impl;
  explicit Scsi(System& sys);
  ~Scsi();
  Scsi(const Scsi&) = delete;
  Scsi& operator=(const Scsi&) = delete;

 private:
  std::unique_ptr<Impl> d;
};

// --- Command files -----------------------------------------------------------------

// A special file whose writes are commands: each write() on a descriptor
// opened for writing hands its bytes (a trailing zero byte included) to the
// handler, and the writer gets the handler's result: the bytes taken (>= 0)
// or a negative errno. Opening never truncates; reads give the file's text in
// the sandbox, which the handler's owner keeps current. Called with no lock of
// the core held.
using CommandFn = std::function<ssize_t(const std::string& data)>;

struct SIM_API CommandRecord {
  std::string path;  // system form
  std::string data;
  ssize_t result = 0;
  int64_t time_ms = 0;
};

// --- Families --------------------------------------------------------------------

// Base of a family's controller model; the System keeps it alive. Give the
// model class default visibility (SIM_API or its own) so that tests in other
// binaries can reach it with System::family_as<>().
class SIM_API Family {
 public:
  virtual ~Family();
};

using FamilyFactory = std::function<std::shared_ptr<Family>(System&, const nlohmann::json&)>;

// Registers (or replaces) the factory of a family name.
SIM_API void register_family(const std::string& name, FamilyFactory factory);
SIM_API bool family_registered(const std::string& name);

// Static registrar for family libraries: `static sim::FamilyRegistrar r("qs9", factory);`
struct SIM_API FamilyRegistrar {
  FamilyRegistrar(const char* name, FamilyFactory factory);
};

// --- The system ----------------------------------------------------------------

struct SIM_API Options {
  bool keep_sandbox = false;              // leave the folder behind (for inspection)
  std::string sandbox_parent;             // default: $TMPDIR or /tmp
  std::optional<Clock::Mode> clock_mode;  // overrides the scenario's
  size_t log_limit = kDefaultLogLimit;    // records each log keeps unless the scenario says
};

class SIM_API System {
 public:
  // An empty system (no families) with default texts.
  explicit System(const Options& opt = Options());
  // From scenario JSON; throws ScenarioError on bad input.
  static std::unique_ptr<System> from_file(const std::string& path, const Options& opt = Options());
  static std::unique_ptr<System> from_text(const std::string& json_text, const Options& opt = Options());
  static std::unique_ptr<System> from_json(const nlohmann::json& scenario, const Options& opt = Options());
  ~System();  // uninstalls itself if installed; removes the sandbox
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Applies scenario keys to this system (as the factories above do).
  void load(const nlohmann::json& scenario);

  // --- Sandbox ---
  const std::string& sandbox() const;
  // Real path of an absolute system path: fixed prefixes resolve into the
  // sandbox, other paths come back unchanged (after lexical normalisation).
  std::string resolve(const std::string& path) const;
  // Real path inside the sandbox for any absolute path (used for files the
  // system owns but no fixed prefix covers, like the process directory).
  std::string host_path(const std::string& path) const;
  void write_file(const std::string& path, const std::string& text);  // creates parent folders
  void append_file(const std::string& path, const std::string& text);
  std::string read_file(const std::string& path) const;  // throws when missing
  bool exists(const std::string& path) const;
  void make_dir(const std::string& path);  // with parents
  void remove(const std::string& path);    // file, node or folder tree

  // --- Well-known texts ---
  // /proc/devices: "%3u %s" lines under "Character devices:" / "Block devices:".
  void add_proc_device(unsigned major, const std::string& name, bool block = false);
  void remove_proc_device(unsigned major, const std::string& name, bool block = false);
  // /sys/bus/pci/devices/DDDD:BB:DD.F/{vendor,device,subsystem_vendor,
  // subsystem_device,class} in "0x%04x\n" form ("0x%06x\n" for class).
  void add_pci_device(unsigned bus, unsigned dev, unsigned fn, unsigned vendor, unsigned device,
                      unsigned subsystem_vendor = 0, unsigned subsystem_device = 0, unsigned class_code = 0,
                      unsigned domain = 0);
  void set_hostname(const std::string& name);
  const std::string& hostname() const;
  void set_uname(const std::string& sysname, const std::string& release, const std::string& version,
                 const std::string& machine);
  void set_procdir(const std::string& path);  // absolute system path, kept in the sandbox
  std::string procdir() const;                // real path

  // --- Device nodes ---
  // Binds dev to major:minor and leaves the node at path as state says.
  // Character devices unless block is set (a block node is served the same way).
  // Numbers already bound are refused (std::invalid_argument); unbind first.
  void add_device(const std::string& path, unsigned major, unsigned minor, std::shared_ptr<Device> dev,
                  NodeState state = NodeState::Present, bool block = false);
  void bind_device(unsigned major, unsigned minor, std::shared_ptr<Device> dev, bool block = false);
  void unbind_device(unsigned major, unsigned minor, bool block = false);
  // Makes a device node (as mknod would), replacing whatever is there.
  void make_node(const std::string& path, unsigned major, unsigned minor, bool block = false);
  struct NodeInfo {
    dev_t rdev;
    bool block;
  };
  // The node at path, if there is one.
  std::optional<NodeInfo> node(const std::string& path) const;
  // Descriptors currently open on devices.
  size_t open_device_fds() const;

  // SIGIO to the owner of every descriptor on the node (or the device) that
  // set F_SETOWN and O_ASYNC; returns how many signals were sent.
  int raise_sigio(const std::string& path);
  int raise_sigio(const Device* dev);

  // --- Command files ---
  // path becomes a command file (created empty when missing); a path already
  // registered gets the new handler.
  void add_command_file(const std::string& path, CommandFn fn);
  void remove_command_file(const std::string& path);
  std::vector<CommandRecord> command_log() const;  // every write, bounded like the ioctl log
  void clear_command_log();

  // --- SCSI midlayer ---
  Scsi& scsi();

  // --- Timed actions ---
  // Runs fn once, from a clock tick and with no lock of the core held, when
  // the simulated clock has moved at_ms past the moment of this call. Due
  // actions run in at_ms order, ties in the order scheduled.
  void schedule(int64_t at_ms, std::function<void()> fn);
  size_t pending_actions() const;

  // --- Request log ---
  std::vector<IoctlRecord> ioctl_log() const;
  void clear_ioctl_log();
  // How many records each log of the system keeps: the ioctl and command
  // logs here, and the request logs of the families, which read it as they
  // record (the spy server's when it starts). The oldest go first; 0 keeps
  // none. Scenario key "log_limit"; default Options::log_limit.
  void set_log_limit(size_t n);
  size_t log_limit() const;
  void set_ioctl_log_limit(size_t n) { set_log_limit(n); }  // the older name

  // --- Faults ---
  int inject_ioctl_fault(const IoctlFault& f);  // id for remove_ioctl_fault
  void remove_ioctl_fault(int id);
  void clear_ioctl_faults();
  // The seam's own fault plans (see hwio::inject_fault); the scenario's
  // "hwio_faults" are armed by install().
  static bool inject_hwio_fault(const std::string& call, unsigned after, int err, bool persistent,
                                unsigned delay_ms = 0);

  // --- Clock ---
  Clock& clock();

  // --- Network ports and System V keys ---
  // A connect from above the seam to 127.0.0.1:port reaches 127.0.0.1:to
  // instead: a family that serves a fixed port (the spy server's 5554) runs
  // on a free one, so systems side by side never compete for the port.
  void map_port(uint16_t port, uint16_t to);
  void unmap_port(uint16_t port);
  std::optional<uint16_t> mapped_port(uint16_t port) const;
  // The host key that a System V key (shmget, semget) of this system stands
  // for: derived from the sandbox, so two systems never share a segment or a
  // semaphore set under one key. IPC_PRIVATE stays as it is. Objects created
  // through the seam under a mapped key are removed with the system, or with
  // its sandbox when its program ended without removing it.
  key_t ipc_key(key_t key) const;

  // --- Families ---
  // Builds a family from the registry (loading libsim<name>.so if needed).
  std::shared_ptr<Family> load_family(const std::string& name, const nlohmann::json& section);
  void add_family(const std::string& name, std::shared_ptr<Family> model);
  std::shared_ptr<Family> family(const std::string& name) const;
  template <typename T>
  std::shared_ptr<T> family_as(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(family(name));
  }
  std::vector<std::string> family_names() const;

  bool installed() const;

  struct Impl;  // the core's units share it
  Impl& impl() { return *d; }

 private:
  std::unique_ptr<Impl> d;
};

// --- The seam -------------------------------------------------------------------

// Puts sys behind the hwio table. One System at a time per process: installing
// a second one throws std::logic_error. Only the stand-in host's --simulate
// option and test programs call this. The System must outlive the
// installation and every thread that calls the seam meanwhile. A seam that
// refuses one of the replacements (or a scenario fault) makes it throw
// std::runtime_error with nothing left installed.
SIM_API void install(System& sys);
// Every hwio entry back to the C library (faults cleared); no-op when nothing
// is installed.
SIM_API void uninstall();
SIM_API System* installed();

// RAII form for tests.
class SIM_API Installed {
 public:
  explicit Installed(System& sys) { install(sys); }
  ~Installed() { uninstall(); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

// --- Timed scenario actions ------------------------------------------------------

// One kind of timed action: its own keys (besides "at_ms" and "do") and a
// reader that turns an action's section into what to run when it is due.
struct SIM_API ActionKind {
  std::vector<std::string> keys;
  std::function<std::function<void()>(const Section& action)> read;
};

// Reads the list under key ([{"at_ms": 60000, "do": "<kind>", ...}, ...]) and
// schedules every action on sys; an unknown kind or key is a ScenarioError.
SIM_API void load_actions(System& sys, const Section& sec, const std::string& key,
                          const std::vector<std::pair<std::string, ActionKind>>& kinds);

// --- Scenarios ------------------------------------------------------------------

// The folder of the shipped scenarios (sim/scenarios).
SIM_API std::string scenario_dir();
// A name like "default" becomes <scenario_dir>/default.json; a path (with '/'
// or ending in ".json") is kept as it is.
SIM_API std::string scenario_path(const std::string& name_or_path);
// errno from a name ("EIO") or a number; ScenarioError when unknown.
SIM_API int errno_from_name(const std::string& name);

}  // namespace sim
