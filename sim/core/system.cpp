// One simulated system: its sandbox's life, the machine's identity, the
// well-known texts under /proc and /sys, the request log, fault plans and the
// family models it owns.
#include "internal.h"

#include "hwio/hwio.h"

#include <dlfcn.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace sim {

Family::~Family() = default;

// --- Family registry ---------------------------------------------------------

namespace {
// One per process, shared by all systems; mu guards factories.
struct Registry {
  std::mutex mu;
  std::map<std::string, FamilyFactory> factories;
};
// Built on first use, so a registrar that runs during static initialisation or inside dlopen finds
// it ready.
Registry& registry() {
  static Registry r;
  return r;
}

// The name becomes part of a library's file name, so only 1 to 64 lower-case letters, digits and
// underscores pass; a slash or a dot could lead elsewhere.
bool valid_family_name(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  return std::all_of(n.begin(), n.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Family libraries sit beside this one: libsim<name>.so.
void load_family_library(const std::string& name) {
  // dladdr tells which file holds register_family, and its folder is searched. If that fails or
  // the path has no slash, the current folder is used.
  Dl_info info{};
  std::string dir = ".";
  if (dladdr(reinterpret_cast<void*>(&register_family), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) dir = self.substr(0, slash);
  }
  std::string lib = dir + "/libsim" + name + ".so";
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a run. The handle is
  // not kept, so the library stays loaded, as it must while factories and models use its code.
  if (!dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    // dlerror may give null; the message then names the library's path.
    const char* err = dlerror();
    throw ScenarioError("unknown simulator family '" + name + "' (" + (err ? err : lib) + ")");
  }
}
}  // namespace

// A second registration under the same name replaces the first; models already built are not
// touched.
void register_family(const std::string& name, FamilyFactory factory) {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  r.factories[name] = std::move(factory);
}

bool family_registered(const std::string& name) {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.factories.count(name) != 0;
}

// A static object of this type registers its family while its library is loading, in time for
// load_family's second look at the registry.
FamilyRegistrar::FamilyRegistrar(const char* name, FamilyFactory factory) { register_family(name, std::move(factory)); }

// --- Life ---------------------------------------------------------------------

System::System(const Options& opt) : d(new Impl) {
  // Must be set before write_proc_devices below, which writes through self.
  d->self = this;
  d->opt = opt;
  d->log_limit = opt.log_limit;
  d->origin_ms = d->clock.steady_ms();  // a system without a scenario counts from its making
  std::string parent = opt.sandbox_parent;
  // The option comes first, then TMPDIR, then /tmp; an empty TMPDIR counts as unset.
  if (parent.empty()) {
    const char* t = std::getenv("TMPDIR");
    parent = (t && *t) ? t : "/tmp";
  }
  // The folders and files made below lie in the sandbox, so its root has to exist first.
  d->root = make_sandbox(parent);

  for (const char* dir :
       {"/dev", "/proc/scsi", "/sys/bus/pci/devices", "/sys/class/scsi_host", "/etc", "/var/lock", "/var/log", "/tmp"})
    make_dir(dir);
  make_dir(d->procdir);
  // Both lists must be in ascending order of major, because add_proc_device finds its place by
  // binary search.
  static const Impl::ProcDevice chr[] = {{1, "mem"},          {4, "/dev/vc/0"}, {4, "tty"},   {5, "/dev/tty"},
                                         {5, "/dev/console"}, {5, "/dev/ptmx"}, {7, "vcs"},   {10, "misc"},
                                         {13, "input"},       {21, "sg"},       {128, "ptm"}, {136, "pts"}};
  static const Impl::ProcDevice blk[] = {{8, "sd"}, {65, "sd"}, {253, "device-mapper"}};
  d->chr_devices.assign(std::begin(chr), std::end(chr));
  d->blk_devices.assign(std::begin(blk), std::end(blk));
  {
    std::lock_guard<std::mutex> lk(d->mu);
    d->write_proc_devices();
  }
  // The empty table is written before the Scsi object registers its command file on the same path.
  write_file("/proc/scsi/scsi", "Attached devices:\n");
  d->scsi = std::make_unique<Scsi>(*this);
  write_file("/etc/hostname", d->hostname + "\n");
  if (opt.clock_mode) d->clock.set_mode(*opt.clock_mode);
  // A live clock starts at the time given by hwio's default now_ms, fetched by name and cast to
  // its function type.
  if (opt.clock_mode == Clock::Mode::Live)
    d->clock.set_now_ms(reinterpret_cast<hwio::now_ms_fn>(hwio::get_default("now_ms"))());
}

System::~System() {
  // Done first, so that the system is no longer the installed one while it is taken apart.
  if (sim::installed() == this) uninstall();
  // The clock is stopped and its ticks dropped before the models go, so that no tick is left to
  // call into a destroyed model.
  d->clock.set_mode(Clock::Mode::Stepped);
  d->clock.clear_ticks();
  // Models go before the sandbox; their devices may still be referenced by
  // descriptors nobody closed, which the table drops here.
  {
    std::lock_guard<std::mutex> lk(d->mu);
    d->fds.clear();
    d->devices.clear();
  }
  // The Impl and its Scsi outlive this line, so a family's destructor can still reach them.
  d->families.clear();
  // Only objects that still carry the key they were made under are ours: the
  // id of one that the deliverable removed may have been given out again.
  for (const auto& o : d->ipc_objects) {
    if (o.shm) {
      struct shmid_ds ds;
      if (::shmctl(o.id, IPC_STAT, &ds) == 0 && ds.shm_perm.__key == o.key) ::shmctl(o.id, IPC_RMID, nullptr);
    } else {
      struct semid_ds ds;
      if (::semctl(o.id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.__key == o.key) ::semctl(o.id, 0, IPC_RMID);
    }
  }
  // Objects made under this system's keys by a process it forked.
  remove_noted_ipc(d->root);
  release_sandbox(d->root, d->opt.keep_sandbox);
}

// The sim:: is needed; a plain installed() would mean this member and call itself without end.
bool System::installed() const { return sim::installed() == this; }

// --- Identity -----------------------------------------------------------------

void System::set_hostname(const std::string& name) {
  // The name must be one plain word in a path's sense: 1 to 64 bytes with no slash and no zero
  // byte.
  if (name.empty() || name.size() > 64 || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    throw std::invalid_argument("invalid hostname '" + name + "'");
  {
    std::lock_guard<std::mutex> lk(d->mu);
    d->hostname = name;
  }
  write_file("/etc/hostname", name + "\n");
}

const std::string& System::hostname() const { return d->hostname; }

void System::set_uname(const std::string& sysname, const std::string& release, const std::string& version,
                       const std::string& machine) {
  // One lock for all four, so a reader that holds mu does not see a mixture of old and new.
  std::lock_guard<std::mutex> lk(d->mu);
  d->sysname = sysname;
  d->release = release;
  d->version = version;
  d->machine = machine;
}

void System::set_procdir(const std::string& path) {
  std::string n = normalize_path(path);
  if (n.empty() || n[0] != '/') throw std::invalid_argument("procdir must be absolute: " + path);
  // The folder is made before procdir changes, so if making it fails the old setting stays in
  // force.
  make_dir(n);
  std::lock_guard<std::mutex> lk(d->mu);
  d->procdir = n;
}

// Returns the path on the host, inside the sandbox, not the simulated path given to set_procdir.
std::string System::procdir() const {
  std::string p;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    p = d->procdir;
  }
  return d->host_path(p);
}

// --- /proc and /sys texts ---------------------------------------------------------

void System::Impl::write_proc_devices() {
  // The caller holds d->mu, which guards both lists. The file is written whole each time, in the
  // kernel's layout of two headed sections.
  std::string text = "Character devices:\n";
  char line[128];
  for (auto& p : chr_devices) {
    std::snprintf(line, sizeof line, "%3u %s\n", p.major, p.name.c_str());
    text += line;
  }
  text += "\nBlock devices:\n";
  for (auto& p : blk_devices) {
    std::snprintf(line, sizeof line, "%3u %s\n", p.major, p.name.c_str());
    text += line;
  }
  self->write_file("/proc/devices", text);
}

void System::add_proc_device(unsigned major, const std::string& name, bool block) {
  // A blank or newline would break the file's one-line form. The limit of 64 keeps the line within
  // write_proc_devices' buffer.
  if (name.empty() || name.find_first_of(" \t\n") != std::string::npos || name.size() > 64)
    throw std::invalid_argument("invalid driver name '" + name + "'");
  std::lock_guard<std::mutex> lk(d->mu);
  auto& list = block ? d->blk_devices : d->chr_devices;
  // upper_bound puts a new entry behind those with the same major: another 5 lands after /dev/ptmx
  // and before 7.
  auto pos = std::upper_bound(list.begin(), list.end(), major,
                              [](unsigned m, const Impl::ProcDevice& p) { return m < p.major; });
  list.insert(pos, Impl::ProcDevice{major, name});
  d->write_proc_devices();
}

void System::remove_proc_device(unsigned major, const std::string& name, bool block) {
  std::lock_guard<std::mutex> lk(d->mu);
  auto& list = block ? d->blk_devices : d->chr_devices;
  // Both major and name must match, since a major may have several names. If nothing matches, the
  // file is simply written again unchanged.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Impl::ProcDevice& p) { return p.major == major && p.name == name; }),
             list.end());
  d->write_proc_devices();
}

void System::add_pci_device(unsigned bus, unsigned dev, unsigned fn, unsigned vendor, unsigned device,
                            unsigned subsystem_vendor, unsigned subsystem_device, unsigned class_code,
                            unsigned domain) {
  // The widths PCI allows: 16 bits of domain, 8 of bus, 5 of device, 3 of function and 24 of
  // class. They also keep the folder name in its fixed form.
  if (bus > 0xff || dev > 0x1f || fn > 7 || domain > 0xffff || vendor > 0xffff || device > 0xffff ||
      subsystem_vendor > 0xffff || subsystem_device > 0xffff || class_code > 0xffffff)
    throw std::invalid_argument("PCI address or id out of range");
  char dir[64], v[16];
  // Bus 3, device 0x1f, function 2 in domain 0 gives 0000:03:1f.2.
  std::snprintf(dir, sizeof dir, "/sys/bus/pci/devices/%04x:%02x:%02x.%x", domain, bus, dev, fn);
  std::string base = dir;
  auto put = [&](const char* name, unsigned value, int width) {
    // The star takes the number of digits from width: class 0x10400 with six digits is written as
    // 0x010400.
    std::snprintf(v, sizeof v, "0x%0*x\n", width, value);
    write_file(base + "/" + name, v);
  };
  put("vendor", vendor, 4);
  put("device", device, 4);
  put("subsystem_vendor", subsystem_vendor, 4);
  put("subsystem_device", subsystem_device, 4);
  put("class", class_code, 6);
}

// --- Request log and faults --------------------------------------------------------

std::vector<IoctlRecord> System::ioctl_log() const {
  // Returns a copy, so the caller can go through it while new requests are being logged.
  std::lock_guard<std::mutex> lk(d->mu);
  return std::vector<IoctlRecord>(d->log.begin(), d->log.end());
}

void System::clear_ioctl_log() {
  std::lock_guard<std::mutex> lk(d->mu);
  d->log.clear();
}

void System::set_log_limit(size_t n) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->log_limit = n;
  // Both logs are cut at once, so a lower limit does not wait for the next record.
  log_trim(d->log, n);
  log_trim(d->command_log, n);
}

size_t System::log_limit() const { return d->log_limit; }

int System::inject_ioctl_fault(const IoctlFault& f) {
  // err is a positive errno value such as EIO; zero or a negative one is refused.
  if (f.kind == IoctlFault::Kind::Fail && f.err <= 0)
    throw std::invalid_argument("an ioctl failure needs a positive errno");
  if (f.kind == IoctlFault::Kind::Slow && f.delay_ms == 0) throw std::invalid_argument("a slow ioctl needs a delay");
  // The node's path is turned into its host form once, here, and stored beside the fault as given.
  std::string real = f.node.empty() ? std::string() : d->host_path(f.node);
  std::lock_guard<std::mutex> lk(d->mu);
  // Numbers only go up, and clear_ioctl_faults does not reset them, so an old id cannot remove a
  // later fault.
  int id = d->next_fault_id++;
  d->faults.push_back(Impl::PlannedFault{id, f, real, 0});
  return id;
}

void System::remove_ioctl_fault(int id) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->faults.erase(
      std::remove_if(d->faults.begin(), d->faults.end(), [id](const Impl::PlannedFault& p) { return p.id == id; }),
      d->faults.end());
}

void System::clear_ioctl_faults() {
  std::lock_guard<std::mutex> lk(d->mu);
  d->faults.clear();
}

// Handed straight to hwio and not stored in d->faults, so clear_ioctl_faults leaves it in place.
bool System::inject_hwio_fault(const std::string& call, unsigned after, int err, bool persistent,
                               unsigned delay_ms) {
  return hwio::inject_fault(call.c_str(), after, err, persistent, delay_ms);
}

Clock& System::clock() { return d->clock; }
Scsi& System::scsi() { return *d->scsi; }

// --- Ports and System V keys -----------------------------------------------------

void System::map_port(uint16_t port, uint16_t to) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->ports[port] = to;
}

void System::unmap_port(uint16_t port) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->ports.erase(port);
}

std::optional<uint16_t> System::mapped_port(uint16_t port) const {
  std::lock_guard<std::mutex> lk(d->mu);
  auto it = d->ports.find(port);
  if (it == d->ports.end()) return std::nullopt;
  return it->second;
}

key_t System::ipc_key(key_t key) const {
  // IPC_PRIVATE asks for a new object and is not a name to be shared, so it must reach the system
  // unchanged.
  if (key == IPC_PRIVATE) return key;
  // FNV-1a over the sandbox's path (unique while the system lives) and the key.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (char c : d->root) mix(uint8_t(c));
  // A path contains no zero byte, so this one marks clearly where the path ends and the key
  // begins.
  mix(0);
  // The key goes in byte by byte, lowest first; the cast to unsigned keeps the shifts well defined
  // for negative keys.
  for (size_t i = 0; i < sizeof key; ++i) mix(uint8_t(uint32_t(key) >> (8 * i)));
  // Folds the upper half of the hash into the lower and clears the top bit, so the result is not
  // negative.
  auto mapped = key_t(uint32_t(h ^ (h >> 32)) & 0x7fffffffu);
  // A hash that happens to equal IPC_PRIVATE would give a private object, so 1 is used in its
  // place.
  return mapped == IPC_PRIVATE ? 1 : mapped;
}

// --- Families --------------------------------------------------------------------

std::shared_ptr<Family> System::load_family(const std::string& name, const nlohmann::json& section) {
  if (!valid_family_name(name)) throw ScenarioError("invalid family name '" + name + "'");
  // A family that is already registered, by the program itself or an earlier load, needs no
  // library file.
  if (!family_registered(name)) load_family_library(name);
  FamilyFactory factory;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) throw ScenarioError("simulator family '" + name + "' did not register itself");
    // Copied so that the factory runs without the registry's lock; one that registers or loads
    // another family would otherwise wait on itself.
    factory = it->second;
  }
  std::shared_ptr<Family> model;
  try {
    model = factory(*this, section);
  } catch (const ScenarioError&) {
    // Already names the key at fault, so it passes unchanged; other exceptions are wrapped below
    // with the family's name.
    throw;
  } catch (const std::exception& e) {
    throw ScenarioError("family '" + name + "': " + e.what());
  }
  if (!model) throw ScenarioError("family '" + name + "' built no model");
  add_family(name, model);
  return model;
}

// A model under a known name takes the old one's place in the list, and the old one lives on only
// while someone else holds it. New names go to the end, which is the order family_names returns.
void System::add_family(const std::string& name, std::shared_ptr<Family> model) {
  if (!model) throw std::invalid_argument("add_family: no model");
  for (auto& kv : d->families)
    if (kv.first == name) {
      kv.second = std::move(model);
      return;
    }
  d->families.emplace_back(name, std::move(model));
}

// Gives null for an unknown name; nothing is loaded here.
std::shared_ptr<Family> System::family(const std::string& name) const {
  for (auto& kv : d->families)
    if (kv.first == name) return kv.second;
  return nullptr;
}

std::vector<std::string> System::family_names() const {
  std::vector<std::string> out;
  for (auto& kv : d->families) out.push_back(kv.first);
  return out;
}

}  // namespace sim
