// The FSA controller model and its family: scenario section "fsa", the
// device nodes, the driver's records in /proc and /sys, and every ioctl the
// OS layer sends.
#include "sim/fsa.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "fsa_services.h"

namespace simfsa {
namespace {

using sim::Section;

// Byte offset of a FIB's body. The header is copied from the front of the block, and the handlers
// here read and write at block + kPayload.
const size_t kPayload = 32;
// Most data bytes one container reply carries. A longer reply is parked and fetched piece by
// piece: 1000 bytes go out as 432, 432 and 136.
const size_t kPiece = 432;
// The first two are statuses: 201 announces a parked reply and marks each fetched piece, 198
// confirms that a transfer was stopped. The other two are the sub-commands by which the caller
// fetches a piece or stops.
const uint32_t kContinued = 201;
const uint32_t kContinuedEnd = 198;
const uint32_t kContinue = 83;
const uint32_t kStop = 84;

// Goes through memcpy because p may point anywhere in a byte buffer, where a plain uint32_t access
// could break alignment and aliasing rules. The word is in host byte order, as is that of Wr.
uint32_t Rd(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Wr(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Fills a fixed-width field: the unused tail is zero and longer text is cut. Text of cap bytes or
// more leaves no terminating zero, so readers must go by the field width.
void Text(char* dst, size_t cap, const std::string& s) {
  std::memset(dst, 0, cap);
  std::memcpy(dst, s.data(), std::min(cap, s.size()));
}

// The device node behind one adapter. It holds the model weakly, so an open node does not keep the
// model alive; once the model is gone, each ioctl answers -ENODEV. The locked pointer keeps the
// model in place for the length of one call.
class AacDevice : public sim::Device {
 public:
  AacDevice(std::weak_ptr<FsaModel> m, unsigned adapter) : model_(std::move(m)), adapter_(adapter) {}
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    auto m = model_.lock();
    return m ? m->ioctl(adapter_, code, arg, call) : -ENODEV;
  }

 private:
  std::weak_ptr<FsaModel> model_;
  unsigned adapter_;
};

// Builds one adapter from its scenario section, with a default for each value left out. The keys
// "node", "config", "exposure", "enclosures" and "settings" are accepted here but read by the
// FsaModel constructor, so a new key of that kind has to be added in both places.
Adapter ReadAdapter(const Section& a) {
  a.keys({"node",           "platform",        "oem",          "cpu",         "options",  "serial",
          "firmware",       "cluster_enabled", "cluster_mask", "supplement",  "driver",   "pci",
          "version_status", "flags",           "slices",       "nvram_bytes", "serial8",  "srb_firmware_status",
          "battery",        "disks",           "config",       "services",    "exposure", "enclosures",
          "tasks",          "settings",        "events"});
  Adapter ad;
  ad.info.platform = uint32_t(a.number("platform", 21));
  ad.info.oem = uint32_t(a.number("oem", 1));
  ad.info.cpu = uint32_t(a.number("cpu", 2));
  ad.info.options = uint32_t(a.number("options", 0x10000));
  std::vector<uint64_t> serial = a.numbers("serial", UINT32_MAX, 2);
  ad.info.serial[0] = serial.size() > 0 ? uint32_t(serial[0]) : 0x1A2B3C4D;
  ad.info.serial[1] = serial.size() > 1 ? uint32_t(serial[1]) : 0;
  ad.info.clusterEnabled = uint32_t(a.number("cluster_enabled", 0));
  ad.info.clusterChannelMask = uint32_t(a.number("cluster_mask", 0));
  ad.info.totalMem = 256u << 20;
  Section fw = a.object("firmware");
  fw.keys({"major", "minor", "type", "build"});
  // The eight revision bytes are zero, type, minor, major, then the build as a 32-bit word. The
  // defaults give 00 00 02 05 followed by 15583 (0x3CDF), stored as DF 3C 00 00 on a little-endian
  // host. The same bytes serve as kernel, monitor and firmware revision.
  uint8_t rev[8] = {0, uint8_t(fw.number("type", 0, 255)), uint8_t(fw.number("minor", 2, 255)),
                    uint8_t(fw.number("major", 5, 255))};
  Wr(rev + 4, uint32_t(fw.number("build", 15583)));
  std::memcpy(ad.info.kernelRevision, rev, 8);
  std::memcpy(ad.info.monitorRevision, rev, 8);
  std::memcpy(ad.firmwareRevision, rev, 8);
  Section sup = a.object("supplement");
  sup.keys({"type_text", "max_ports", "revision", "options2", "pci_slot", "sas_ports"});
  Text(ad.supplement.typeText, sizeof ad.supplement.typeText, sup.text("type_text", ""));
  ad.supplement.maxPorts = uint32_t(sup.number("max_ports", 8));
  ad.supplement.revision = uint32_t(sup.number("revision", 3));
  ad.supplement.options2 = uint32_t(sup.number("options2", 0));
  ad.supplement.pciPhysicalSlot = uint8_t(sup.number("pci_slot", 0xFF, 255));
  ad.supplement.sasPorts = uint16_t(sup.number("sas_ports", 8, 0xFFFF));
  Section drv = a.object("driver");
  drv.keys({"compatible", "version", "build"});
  ad.driver.componentOrCompatible = drv.flag("compatible", true) ? 1 : 0;
  ad.driver.version = uint32_t(drv.number("version", 0x05020400));
  ad.driver.build = uint32_t(drv.number("build", 10468));
  Section pci = a.object("pci");
  pci.keys({"bus", "slot"});
  ad.pci.bus = uint32_t(pci.number("bus", 3));
  ad.pci.slot = uint32_t(pci.number("slot", 4));
  ad.versionStatus = uint32_t(a.number("version_status", 1));
  ad.flags = a.text("flags", "SAI_READ_CAPACITY_16");
  ad.slices = uint32_t(a.number("slices", 1, 64));
  ad.nvram.resize(size_t(a.number("nvram_bytes", 2048, 65536)));
  // A pattern that depends on the offset, so a misplaced or repeated piece shows up: 1, 8, 15 and
  // so on, wrapping at 256 (offset 37 gives 260, stored as 4). It repeats after 256 bytes.
  for (size_t i = 0; i < ad.nvram.size(); ++i) ad.nvram[i] = uint8_t(i * 7 + 1);
  uint64_t s8 = a.number("serial8", 0x0011223344556677ull, UINT64_MAX);
  std::memcpy(ad.serial8, &s8, 8);
  ad.srbFirmwareStatus = uint32_t(a.number("srb_firmware_status", 0));
  Section bat = a.object("battery");
  bat.keys({"present", "status", "capacity"});
  // Writing a battery section is enough to have a battery; "present" set to false inside it still
  // turns it off.
  ad.batteryPresent = bat.flag("present", a.has("battery"));
  ad.batteryStatus = bat.text("status", "ok");
  if (ad.batteryStatus != "ok" && ad.batteryStatus != "charging") bat.fail("status", "\"ok\" or \"charging\"");
  ad.batteryCapacity = uint32_t(bat.number("capacity", 100, 100));
  // Made anew for each adapter, so two adapters may use the same disk address. Within one adapter
  // the address must be unique, because raw_srb finds a disk by bus, target and lun alone.
  sim::Places places;
  for (const Section& d : a.objects("disks")) {
    d.keys({"bus",  "target",     "lun",         "vendor",        "model",     "revision",    "serial",       "blocks",
            "type", "processor",  "smart",       "managed",       "speed",     "ie_page",     "smart_errors", "address",
            "vpd",  "read_fails", "read_status", "sas_addresses", "removable", "unsupported", "result_pages"});
    Disk k;
    k.bus = unsigned(d.number("bus", 0, 255));
    k.target = unsigned(d.number("target", 0, 255));
    k.lun = unsigned(d.number("lun", 0, 255));
    places.claim(
        d, "target",
        "bus " + std::to_string(k.bus) + " target " + std::to_string(k.target) + " lun " + std::to_string(k.lun));
    k.vendor = d.text("vendor", k.vendor);
    k.model = d.text("model", k.model);
    k.revision = d.text("revision", k.revision);
    // The default serial comes from the disk's position, D0, D1 and so on, so it is distinct
    // within an adapter but repeats on the next one.
    k.serial = d.text("serial", "D" + std::to_string(ad.disks.size()));
    k.blocks = d.number("blocks", k.blocks, UINT64_MAX);
    k.type = uint32_t(d.number("type", 0, 31));
    k.processor = d.text("processor", "");
    k.smart = d.flag("smart", true);
    k.managed = d.flag("managed", true);
    k.speed = uint32_t(d.number("speed", k.speed, 0xFFFFFFFF));
    // Two forms are accepted: a boolean sets only iePage, while an object sets the page's fields
    // and leaves iePage at its default. Fields left out of the object keep the values Disk starts
    // with.
    if (const nlohmann::json* ie = d.get("ie_page")) {
      if (ie->is_boolean()) {
        k.iePage = ie->get<bool>();
      } else {
        Section p = d.object("ie_page");
        p.keys({"flags", "mrie", "interval", "report", "changeable", "changeable_mrie", "changeable_interval",
                "changeable_report", "keeps"});
        k.ieFlags = uint8_t(p.number("flags", k.ieFlags, 255));
        k.ieMrie = uint8_t(p.number("mrie", k.ieMrie, 15));
        k.ieInterval = uint32_t(p.number("interval", k.ieInterval, 0xFFFFFFFF));
        k.ieReport = uint32_t(p.number("report", k.ieReport, 0xFFFFFFFF));
        k.ieChangeable = uint8_t(p.number("changeable", k.ieChangeable, 255));
        k.ieChangeableMrie = uint8_t(p.number("changeable_mrie", k.ieChangeableMrie, 15));
        k.ieChangeableInterval = uint32_t(p.number("changeable_interval", k.ieChangeableInterval, 0xFFFFFFFF));
        k.ieChangeableReport = uint32_t(p.number("changeable_report", k.ieChangeableReport, 0xFFFFFFFF));
        k.ieKeeps = p.flag("keeps", false);
      }
    }
    // Each negative integer is stored as -1, so -7 and -1 mean the same; other values go through
    // the usual number check. Without the key the field keeps its default.
    if (const nlohmann::json* e = d.get("smart_errors"))
      k.smartErrors = e->is_number_integer() && e->get<int64_t>() < 0 ? -1 : int64_t(d.number("smart_errors", 0));
    // The default address is the base plus the disk's position, so the third disk gets 0x50000002.
    k.address = uint32_t(d.number("address", 0x50000000u + uint32_t(ad.disks.size()), 0xFFFFFFFF));
    k.vpd = d.text("vpd", k.vpd);
    if (k.vpd != "ok" && k.vpd != "no_serial" && k.vpd != "fail" && k.vpd != "no_answer")
      d.fail("vpd", "\"ok\", \"no_serial\", \"fail\" or \"no_answer\"");
    k.readFails = d.flag("read_fails", false);
    k.readStatus = uint32_t(d.number("read_status", 1, 0x7F));
    k.sasAddresses = d.numbers("sas_addresses", UINT64_MAX, 8);
    k.removable = d.flag("removable", false);
    k.unsupported = uint32_t(d.number("unsupported", 0, 0xFFFFFFFF));
    if (const nlohmann::json* pages = d.get("result_pages")) {
      if (!pages->is_object()) d.fail("result_pages", "expected an object");
      for (auto it = pages->begin(); it != pages->end(); ++it) {
        // The page code is a JSON object key and therefore a string; wrapping it as a JSON value
        // lets it pass through the same parser and 255 limit as other numbers.
        const uint32_t code = uint32_t(Section::number_at(nlohmann::json(it.key()), d.key_path("result_pages"), 255));
        // Bytes are appended to the entry for this code, so two keys that parse to the same code
        // would run together into one page.
        std::vector<uint8_t>& bytes = k.resultPages[code];
        if (!it.value().is_array()) d.fail("result_pages." + it.key(), "expected an array of bytes");
        for (const nlohmann::json& b : it.value())
          bytes.push_back(uint8_t(Section::number_at(b, d.key_path("result_pages." + it.key()), 255)));
      }
    }
    ad.disks.push_back(k);
  }
  ReadAdapterServices(a.object("services"), ad.services);
  ReadAdapterTasks(a.object("tasks"), ad.tasks);
  ReadAdapterEvents(a, ad.events);
  return ad;
}

}  // namespace

// Reads the adapters first, since the handler and model set-up steps that follow work on them, and
// builds the direct container table last. Nodes, SCSI hosts and the clock hook wait for attach(),
// because shared_from_this() does not work before a shared_ptr owns the object.
FsaModel::FsaModel(sim::System& sys, const nlohmann::json& section) : sys_(sys) {
  Section s(section, "scenario: families.fsa");
  s.keys({"major", "proc_line", "driver_dir", "adapters", "actions"});
  major_ = unsigned(s.number("major", 250, 511));
  std::vector<sim::NodeState> states;
  // One entry per adapter in each vector, with an empty object or array where the key is absent.
  // That keeps the indexes in step with adapters_.
  std::vector<nlohmann::json> configs, exposures, enclosures, settings;
  for (const Section& a : s.objects("adapters")) {
    if (adapters_.size() == 16) a.fail("", "at most 16 adapters");
    states.push_back(a.node_state("node", sim::NodeState::Present));
    adapters_.push_back(ReadAdapter(a));
    // ReadAdapter does not know which adapter it is reading, so the index is filled in once the
    // adapter has its place.
    for (Disk& d : adapters_.back().disks) d.adapterIndex = unsigned(adapters_.size() - 1);
    configs.push_back(a.get("config") ? *a.get("config") : nlohmann::json::object());
    exposures.push_back(a.get("exposure") ? *a.get("exposure") : nlohmann::json::object());
    enclosures.push_back(a.get("enclosures") ? *a.get("enclosures") : nlohmann::json::array());
    settings.push_back(a.get("settings") ? *a.get("settings") : nlohmann::json::object());
  }
  if (s.flag("proc_line", true)) sys_.add_proc_device(major_, "aac");
  if (s.flag("driver_dir", true)) sys_.make_dir("/sys/bus/pci/drivers/aacraid");
  states_ = states;
  builtin_handlers();
  container_models(configs);
  service_handlers();
  disk_set_handlers();
  exposure_models(exposures);
  enclosure_models(enclosures);
  task_handlers();
  AddSettingsModel(*this, settings);
  timed_actions(s);
  // builtin_handlers() writes straight into containers_ without set_container_locked(), so the
  // direct table has to be rebuilt here to include those entries.
  std::lock_guard<std::mutex> lk(mu_);
  index_containers_locked();
}

// Makes the model reachable: the clock hook, the /dev nodes, a SCSI host per adapter and the boot
// disks. It must run after a shared_ptr owns the model and after set_unit_probe(), whose boot
// disks are read here once. Callbacks capture only a weak pointer, so none of them keeps the model
// alive.
void FsaModel::attach() {
  std::weak_ptr<FsaModel> self = shared_from_this();
  // Tasks and pauses move with the clock; the model may go before it.
  sys_.clock().on_tick([self](int64_t, int64_t delta) {
    if (auto m = self.lock()) m->tasks_tick(delta);
  });
  for (unsigned i = 0; i < adapters_.size(); ++i) {
    sys_.add_device("/dev/aac" + std::to_string(i), major_, i, std::make_shared<AacDevice>(self, i), states_[i]);
    sim::ScsiHost host;
    host.proc_name = "aacraid";
    host.proc_text = "FSA controller aac" + std::to_string(i) + "\n";
    // Answers with no unit when the model is gone or no probe was set, so a scan simply finds
    // nothing there.
    host.probe = [self, i](unsigned c, unsigned t, unsigned l) -> std::optional<sim::ScsiUnit> {
      std::shared_ptr<FsaModel> m = self.lock();
      return m && m->probe_ ? m->probe_(i, c, t, l) : std::nullopt;
    };
    // The host number is handed out by the SCSI layer and need not equal the adapter index. The
    // sysfs path, scsiHost and the boot disk addresses must use n, not i.
    unsigned n = sys_.scsi().add_host(std::move(host));
    std::string flags = adapters_[i].flags;
    sys_.write_file("/sys/class/scsi_host/host" + std::to_string(n) + "/flags", flags.empty() ? "" : flags + "\n");
    {
      // The lock covers this one store. mu_ is not recursive, so it is released before
      // add_device(), which runs code outside this class.
      std::lock_guard<std::mutex> lk(mu_);
      adapters_[i].scsiHost = n;
    }
    for (const BootDisk& b : bootDisks_)
      if (b.adapter == i) sys_.scsi().add_device(sim::ScsiAddress{n, b.channel, b.target, b.lun});
  }
}

// The table is searched only after the switch in ioctl(), so a code handled there cannot be
// overridden by registering it. Registering the same code again replaces the earlier handler.
void FsaModel::register_ioctl(unsigned long code, IoctlHandler fn) {
  std::lock_guard<std::mutex> lk(mu_);
  ioctls_[code] = std::move(fn);
}

// Takes no lock, so it belongs to set-up, before attach() publishes the hosts. Boot disks given
// after attach() would not be added.
void FsaModel::set_unit_probe(UnitProbe fn, std::vector<BootDisk> bootDisks) {
  probe_ = std::move(fn);
  bootDisks_ = std::move(bootDisks);
}

namespace {
// Construction and attach() are two steps because attach() needs the shared_ptr that make_shared
// returns.
sim::FamilyRegistrar reg("fsa", [](sim::System& s, const nlohmann::json& sec) -> std::shared_ptr<sim::Family> {
  auto m = std::make_shared<FsaModel>(s, sec);
  m->attach();
  return m;
});
}  // namespace

FsaModel::~FsaModel() = default;

size_t FsaModel::adapters() const {
  std::lock_guard<std::mutex> lk(mu_);
  return adapters_.size();
}

// Returns a copy taken under the lock, so the caller sees one consistent state that later updates
// do not change. An index out of range throws std::out_of_range.
Adapter FsaModel::adapter(unsigned i) const {
  std::lock_guard<std::mutex> lk(mu_);
  return adapters_.at(i);
}

// fn runs with mu_ held. It must not call methods that take the lock again, such as adapter() or
// inject_aif(), or the thread would block on itself.
void FsaModel::update_adapter(unsigned i, const std::function<void(Adapter&)>& fn) {
  std::lock_guard<std::mutex> lk(mu_);
  fn(adapters_.at(i));
}

// Handles a command whatever its first payload word is. A handler from register_request() for the
// same command and word goes first.
void FsaModel::register_command(uint16_t command, FibHandler fn) {
  std::lock_guard<std::mutex> lk(mu_);
  commands_[command] = std::move(fn);
}

void FsaModel::register_container(uint32_t vm, uint32_t subcommand, ContainerHandler fn) {
  std::lock_guard<std::mutex> lk(mu_);
  set_container_locked(vm, subcommand, std::move(fn));
}

void FsaModel::register_container_fill(uint32_t vm, uint32_t subcommand, ContainerFill fn) {
  std::lock_guard<std::mutex> lk(mu_);
  set_container_locked(vm, subcommand, std::move(fn));
}

// Replaces a handler while requests may be running. container() calls handlers through a raw
// pointer and without the lock, so the old function moves to retired_ instead of being destroyed.
// The table is then rebuilt, since it may still hold the old pointer.
void FsaModel::set_container_locked(uint32_t vm, uint32_t subcommand, ContainerSlot slot) {
  ContainerSlot& at = containers_[{vm, subcommand}];
  // A request may be running the one replaced.
  if (at.fn) retired_.push_back(static_cast<Shared<ContainerFill>&&>(at));
  at = std::move(slot);
  index_containers_locked();
}

// Clears the whole direct table before filling it again. A request that meets a null entry in
// between falls back to the lookup under mu_, which waits until the rebuild is over. Pairs beyond
// the table's bounds are found only through the map.
void FsaModel::index_containers_locked() {
  for (uint32_t i = 0; i < kDirectVms * kDirectSubs; ++i) directContainers_[i].store(nullptr);
  for (const auto& c : containers_)
    if (c.first.first < kDirectVms && c.first.second < kDirectSubs && c.second)
      directContainers_[c.first.first * kDirectSubs + c.first.second].store(c.second.fn.get());
}

// An exact entry wins over the one for kAnySubcommand. An exact entry with an empty function still
// counts as found, so it yields null and hides the general handler for that sub-command.
const ContainerFill* FsaModel::container_handler_locked(uint32_t vm, uint32_t subcommand) const {
  auto it = containers_.find({vm, subcommand});
  if (it == containers_.end()) it = containers_.find({vm, kAnySubcommand});
  return it != containers_.end() && it->second ? it->second.fn.get() : nullptr;
}

// Hands out a request and reply pair for one container call. held_ owns the pairs for the life of
// the model, while spare_ lists the idle ones by raw pointer, so a pair must be given back exactly
// once.
FsaModel::Held* FsaModel::take_held_locked() {
  if (spare_.empty()) {
    held_.push_back(std::make_unique<Held>());
    // spare_ never needs more places than there are pairs. Reserving them now means that giving a
    // pair back, which happens in a destructor, does not have to allocate and so cannot throw
    // there.
    spare_.reserve(held_.size());
    return held_.back().get();
  }
  Held* h = spare_.back();
  spare_.pop_back();
  return h;
}

// Parks a long reply and returns the handle for fetching it. The contents of data are taken, not
// copied. When a stopped transfer's map node is reused, the buffers are swapped, so the caller's
// vector gets the old buffer and keeps its capacity for the next reply.
uint32_t FsaModel::open_continued_locked(std::vector<uint8_t>& data, uint32_t status) {
  const uint32_t handle = nextContinued_++;
  if (spareContinued_.empty()) {
    continued_[handle] = Continued{std::move(data), status};
    return handle;
  }
  auto node = std::move(spareContinued_.back());
  spareContinued_.pop_back();
  // A node taken out of a std::map may have its key changed, so the stopped transfer returns under
  // a new handle without a new allocation.
  node.key() = handle;
  node.mapped().data.swap(data);
  node.mapped().status = status;
  auto placed = continued_.insert(std::move(node));
  // A handle still open after the counter wrapped: the newer data wins, as
  // assigning it did.
  if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
  // After the swap this vector holds the bytes of an earlier transfer, which must not turn up in
  // the next reply.
  data.clear();
  return handle;
}

// The key is the command plus the first word of the payload, for commands that carry several
// requests. fib() looks here before commands_.
void FsaModel::register_request(uint16_t command, uint32_t requestWord, FibHandler fn) {
  std::lock_guard<std::mutex> lk(mu_);
  requests_[{command, requestWord}] = std::move(fn);
}

void FsaModel::register_scsi(uint32_t subcommand, ScsiHandler fn) {
  std::lock_guard<std::mutex> lk(mu_);
  scsi_[subcommand] = std::move(fn);
}

void FsaModel::add_script(const Script& s) {
  std::lock_guard<std::mutex> lk(mu_);
  scripts_.push_back(s);
  // scripted_ repeats the list's size so that fib() can tell without the lock that there is
  // nothing to match. Each change to scripts_ has to update it under mu_.
  scripted_ = scripts_.size();
}

void FsaModel::clear_scripts() {
  std::lock_guard<std::mutex> lk(mu_);
  scripts_.clear();
  scripted_ = 0;
}

std::vector<FibRecord> FsaModel::fib_log() const {
  std::lock_guard<std::mutex> lk(mu_);
  return std::vector<FibRecord>(log_.begin(), log_.end());
}

void FsaModel::clear_fib_log() {
  std::lock_guard<std::mutex> lk(mu_);
  log_.clear();
  // Lets fib() skip the lock when logging is off, since no record is left to trim.
  logHeld_ = false;
}

// Wraps a body into a 512-byte FIB and queues it for the adapter's readers, returning how many
// took it. The header takes 32 bytes and the command word 4, so a body beyond 476 bytes is cut. A
// 100-byte body gives Size 136.
size_t FsaModel::inject_aif(unsigned adapter, uint32_t aifCommand, const std::vector<uint8_t>& body) {
  std::array<uint8_t, 512> fib{};
  aacabi::FibHeader h{};
  h.XferState = 1;
  h.Command = aacabi::kCmdAifRequest;
  h.StructType = 1;
  // Size counts the header, as the readers of job-progress entries expect.
  h.Size = uint16_t(std::min<size_t>(kPayload + 4 + body.size(), 512));
  h.SenderSize = 512;
  std::memcpy(fib.data(), &h, sizeof h);
  Wr(fib.data() + kPayload, aifCommand);
  if (!body.empty())
    std::memcpy(fib.data() + kPayload + 4, body.data(), std::min<size_t>(body.size(), 512 - kPayload - 4));
  return inject_aif_block(adapter, fib);
}

size_t FsaModel::inject_aif_block(unsigned adapter, const std::array<uint8_t, 512>& block) {
  std::lock_guard<std::mutex> lk(mu_);
  return queue_aif_locked(adapter, block);
}

// Gives each open reader of this adapter its own copy and returns how many got one. Zero means no
// reader is open, or their queues are full. The caller must hold mu_.
size_t FsaModel::queue_aif_locked(unsigned adapter, const std::array<uint8_t, 512>& block) {
  // A reader that never reads keeps at most this many; later ones are lost.
  const size_t kReaderQueueMax = 1024;
  size_t n = 0;
  for (auto& r : readers_)
    if (r.second.adapter == adapter && r.second.queue.size() < kReaderQueueMax) {
      r.second.queue.push_back(block);
      ++n;
    }
  return n;
}

size_t FsaModel::aif_readers(unsigned adapter) const {
  std::lock_guard<std::mutex> lk(mu_);
  size_t n = 0;
  for (auto& r : readers_) n += r.second.adapter == adapter;
  return n;
}

size_t FsaModel::aif_pending(unsigned adapter) const {
  std::lock_guard<std::mutex> lk(mu_);
  size_t n = 0;
  for (auto& r : readers_)
    if (r.second.adapter == adapter) n += r.second.queue.size();
  return n;
}

// Returns 0 or a negative errno. Built-in codes are handled in the switch; others go to the
// handlers from register_ioctl(), and an unknown one gives -ENOTTY.
int FsaModel::ioctl(unsigned adapter, unsigned long code, void* arg, sim::DeviceCall& call) {
  if (adapter_removed(adapter)) return -ENODEV;
  // The close call passes its handle as the pointer value itself, so a null arg there is handle 0
  // and not a missing buffer.
  if (!arg && code != aacabi::FSACTL_CLOSE_GET_ADAPTER_FIB) return -EFAULT;
  switch (code) {
    case aacabi::FSACTL_SENDFIB:
    case aacabi::FSACTL_SEND_LARGE_FIB: {
      auto* block = static_cast<uint8_t*>(arg);
      size_t bytes = code == aacabi::FSACTL_SENDFIB ? aacabi::kSmallFib : aacabi::kLargeFib;
      // The request has to be recorded before fib() runs, because the answer is written over it in
      // the same block.
      call.request(block, bytes);
      int r = fib(adapter, code, block, bytes);
      if (r == 0) call.reply(block, bytes);
      return r;
    }
    case aacabi::FSACTL_SEND_RAW_SRB: {
      auto* buf = static_cast<uint8_t*>(arg);
      // The count must be one of the two known sizes before it is used: raw_srb() copies that many
      // bytes into an SrbRequest and puts the reply directly behind them, at buf + count.
      uint32_t count = Rd(buf + 24);
      if (count != aacabi::kSrbRequestNoData && count != aacabi::kSrbRequestWithData) return -EINVAL;
      call.request(buf, count);
      int r = raw_srb(adapter, buf);
      if (r == 0) call.reply(buf + count, sizeof(aacabi::SrbReply));
      return r;
    }
    case aacabi::FSACTL_MINIPORT_REV_CHECK: {
      auto* rev = static_cast<aacabi::RevCheck*>(arg);
      call.request(rev, sizeof *rev);
      std::lock_guard<std::mutex> lk(mu_);
      *rev = adapters_.at(adapter).driver;
      call.reply(rev, sizeof *rev);
      return 0;
    }
    case aacabi::FSACTL_GET_PCI_INFO: {
      auto* pci = static_cast<aacabi::PciInfo*>(arg);
      std::lock_guard<std::mutex> lk(mu_);
      *pci = adapters_.at(adapter).pci;
      call.reply(pci, sizeof *pci);
      return 0;
    }
    case aacabi::FSACTL_GET_VERSION_MATCHING: {
      auto* buf = static_cast<uint8_t*>(arg);
      std::memset(buf, 0, aacabi::kVersionStatusBytes);
      std::lock_guard<std::mutex> lk(mu_);
      Wr(buf, adapters_.at(adapter).versionStatus);
      call.reply(buf, aacabi::kVersionStatusBytes);
      return 0;
    }
    case aacabi::FSACTL_OPEN_GET_ADAPTER_FIB: {
      std::lock_guard<std::mutex> lk(mu_);
      uint32_t h = nextReader_++;
      readers_[h] = Reader{adapter, {}};
      // A new reader starts with the adapter's configured events queued, in their order, so it
      // sees them before blocks injected later. Each reader gets its own set.
      for (const auto& record : adapters_.at(adapter).events) readers_[h].queue.push_back(EventAifBlock(record));
      Wr(static_cast<uint8_t*>(arg), h);
      call.reply(arg, 4);
      return 0;
    }
    case aacabi::FSACTL_GET_NEXT_ADAPTER_FIB: {
      aacabi::AifNextRequest req;
      std::memcpy(&req, arg, sizeof req);
      call.request(&req, sizeof req);
      std::lock_guard<std::mutex> lk(mu_);
      auto it = readers_.find(req.handle);
      // A handle works only on the adapter that opened it; on another node it is treated as
      // unknown.
      if (it == readers_.end() || it->second.adapter != adapter || !req.fib) return -EINVAL;
      // An empty queue does not block: the caller gets -EAGAIN and has to ask again.
      if (it->second.queue.empty()) return -EAGAIN;
      // The block goes to the address named in the request, not into arg. It leaves the queue only
      // after the copy.
      std::memcpy(reinterpret_cast<void*>(uintptr_t(req.fib)), it->second.queue.front().data(), 512);
      it->second.queue.pop_front();
      return 0;
    }
    case aacabi::FSACTL_CLOSE_GET_ADAPTER_FIB: {
      std::lock_guard<std::mutex> lk(mu_);
      // The handle is the value of arg, not something arg points to, so it must not be
      // dereferenced.
      auto it = readers_.find(uint32_t(reinterpret_cast<uintptr_t>(arg)));
      if (it == readers_.end() || it->second.adapter != adapter) return -EINVAL;
      readers_.erase(it);
      return 0;
    }
  }
  // The handler is fetched under the lock but called after its release, so it may call model
  // methods that lock. The shared copy keeps it alive if it is replaced during the call.
  Shared<IoctlHandler> extra;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = ioctls_.find(code);
    if (it != ioctls_.end()) extra = it->second;
  }
  return extra ? extra(adapter, arg, call) : -ENOTTY;
}

// Answers a request from the first matching script and returns whether one was found. A negative
// vm or sub-command in a script matches each value. For commands 550 and 700 the sub-command is
// compared with the first payload word, which fib() has already put in rec.
bool FsaModel::scripted(const aacabi::FibHeader& h, FibRecord& rec, uint8_t* block, size_t bytes, int& result) {
  const bool byRequestWord = h.Command == 550 || h.Command == 700;
  std::optional<Script> script;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (it->command != h.Command) continue;
      if (h.Command == aacabi::kCmdContainer && ((it->vm >= 0 && uint32_t(it->vm) != rec.vm) ||
                                                 (it->subcommand >= 0 && uint32_t(it->subcommand) != rec.subcommand)))
        continue;
      if (byRequestWord && it->subcommand >= 0 && uint32_t(it->subcommand) != rec.subcommand) continue;
      // Counts down the matching requests to let through. With after = 2, two pass and the third
      // is answered. A script still waiting does not stop a later one in the list from matching
      // the same request.
      if (it->after > 0) {
        --it->after;
        continue;
      }
      script = *it;
      // A persistent script stays with its count at zero and so answers each later match too;
      // others serve once. The script was copied before the erase, which invalidates the iterator.
      if (!it->persistent) {
        scripts_.erase(it);
        scripted_ = scripts_.size();
      }
      break;
    }
  }
  if (!script) return false;
  // A scripted errno leaves the block as the caller sent it, and ioctl() records no reply.
  if (script->err) {
    result = -script->err;
    return true;
  }
  std::memset(block + kPayload, 0, bytes - kPayload);
  if (!script->payload.empty())
    std::memcpy(block + kPayload, script->payload.data(), std::min(script->payload.size(), bytes - kPayload));
  // The status is written after the payload and wins over it. Its place depends on the request:
  // byte 8 of a container reply, behind a zero word and the echoed sub-command, but the first word
  // for VM 3 and for other commands.
  if (script->status) {
    if (h.Command == aacabi::kCmdContainer && rec.vm == 3) {
      Wr(block + kPayload, *script->status);
    } else if (h.Command == aacabi::kCmdContainer) {
      Wr(block + kPayload, 0);
      Wr(block + kPayload + 4, rec.subcommand);
      Wr(block + kPayload + 8, *script->status);
    } else {
      Wr(block + kPayload, *script->status);
    }
  }
  // Read back from the finished block, so a script that gives only a payload still has its status
  // logged.
  rec.status = h.Command == aacabi::kCmdContainer && rec.vm != 3 ? Rd(block + kPayload + 8) : Rd(block + kPayload);
  return true;
}

// Serves one FIB in place. It looks for a script first, then sends container commands to
// container(), then tries a handler for the command and first word, then one for the command
// alone, and finally answers 31. Statuses travel in the block; the return value is only for a
// failing ioctl.
int FsaModel::fib(unsigned adapter, unsigned long code, uint8_t* block, size_t bytes) {
  aacabi::FibHeader h;
  std::memcpy(&h, block, sizeof h);
  const size_t logLimit = sys_.log_limit();
  FibRecord rec;
  if (logLimit != 0) rec.time_ms = sys_.clock().now_ms();  // kept only for the log
  rec.adapter = adapter;
  rec.ioctl = code;
  rec.xferState = h.XferState;
  rec.command = h.Command;
  rec.size = h.Size;
  rec.senderSize = h.SenderSize;
  // The copy is held to the smallest of the header's Size, the room in the block and kRequestKept,
  // so a large Size from the caller cannot read past the block.
  if (bytes > kPayload && logLimit != 0)
    rec.request.assign(block + kPayload,
                       block + kPayload + std::min({size_t(h.Size), bytes - kPayload, FibRecord::kRequestKept}));
  if (h.Command == aacabi::kCmdContainer) {
    rec.vm = Rd(block + kPayload);
    rec.subcommand = Rd(block + kPayload + 4);
    if (rec.vm == 3) rec.subcommand = Rd(block + kPayload + 16);  // device-level sub-command
  }
  // ClusterCommand and task FIBs are told apart by their request word 0.
  const bool byRequestWord = h.Command == 550 || h.Command == 700;
  if (byRequestWord) {
    rec.subcommand = Rd(block + kPayload);
    rec.params[0] = Rd(block + kPayload + 4);  // the task or object the request names
  }
  // A scripted answer first.
  int result = 0;
  if (scripted_.load(std::memory_order_acquire) != 0 && scripted(h, rec, block, bytes, result)) {
    // answered as scripted
  } else if (h.Command == aacabi::kCmdContainer) {
    result = container(adapter, block, bytes, rec);
  } else {
    // Copied under the lock and run after it is released, so the handler can use locking model
    // methods and survives being replaced meanwhile.
    Shared<FibHandler> fn;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (adapter >= adapters_.size()) return -ENODEV;
      uint32_t word = Rd(block + kPayload);
      auto r = requests_.find({h.Command, word});
      if (r != requests_.end()) fn = r->second;
      auto c = commands_.find(h.Command);
      if (!fn && c != commands_.end()) fn = c->second;
    }
    if (fn) {
      fn(adapter, block, bytes);
      rec.status = Rd(block + kPayload);
    } else {
      // An unknown command: the firmware answers "not supported" in the first word.
      std::memset(block + kPayload, 0, bytes - kPayload);
      Wr(block + kPayload, 31);
      rec.status = 31;
    }
  }
  // The readable line only for a log that keeps it.
  if (logLimit != 0) {
    char line[200];
    std::snprintf(line, sizeof line, "%s adapter=%u cmd=%u size=%u sender=%u xfer=0x%x",
                  code == aacabi::FSACTL_SENDFIB ? "SENDFIB" : "SEND_LARGE_FIB", adapter, unsigned(h.Command),
                  unsigned(h.Size), unsigned(h.SenderSize), unsigned(h.XferState));
    rec.text = line;
    if (h.Command == aacabi::kCmdContainer) {
      std::snprintf(line, sizeof line, " vm=%u sub=%u status=%u", rec.vm, rec.subcommand, rec.status);
      rec.text += line;
    }
    if (result != 0) rec.text += " failed errno=" + std::to_string(-result);
  }
  // A log that keeps nothing and holds nothing needs no lock.
  if (logLimit != 0 || logHeld_.load(std::memory_order_acquire)) {
    // With logging switched off, records from before may remain; the limit is then applied once
    // more, and logHeld_ notes whether anything is left.
    std::lock_guard<std::mutex> lk(mu_);
    sim::log_append(log_, std::move(rec), logLimit);
    logHeld_ = !log_.empty();
  }
  return result;
}

uint32_t FsaModel::open_continued(std::vector<uint8_t> data, uint32_t status) {
  std::lock_guard<std::mutex> lk(mu_);
  return open_continued_locked(data, status);
}

// Serves a container command. VM 3 goes to scsi_request(), sub-commands 83 and 84 work on a parked
// reply, and the rest go to a registered handler. The words in w are read up front because
// answer() wipes the payload they came from.
int FsaModel::container(unsigned adapter, uint8_t* block, size_t bytes, FibRecord& rec) {
  uint8_t* p = block + kPayload;
  // The request's eight words read, and the reply's written, at once.
  uint32_t w[8];
  std::memcpy(w, p, sizeof w);
  // Writes a complete reply: five words at bytes 0 to 16, then data from byte 32, cut to the room
  // in the block. All else becomes zero, so whatever belongs at byte 20 has to be written after
  // this call.
  auto answer = [&](uint32_t status, uint32_t w2, uint32_t w3, const uint8_t* data, size_t n, uint32_t transport = 0) {
    std::memset(p, 0, bytes - kPayload);
    const uint32_t head[5] = {transport, rec.subcommand, status, w2, w3};
    std::memcpy(p, head, sizeof head);
    if (data && n) std::memcpy(p + 32, data, std::min(n, bytes - kPayload - 32));
    rec.status = status;
  };
  rec.params[0] = w[2];
  rec.params[1] = w[3];
  rec.params[2] = w[4];
  if (rec.vm == 3) return scsi_request(adapter, block, bytes, rec);
  if (rec.subcommand == kContinue || rec.subcommand == kStop) {
    std::lock_guard<std::mutex> lk(mu_);
    // The caller repeats the handle it was given and names the piece by number, counting from 0.
    // Pieces may be fetched in any order or again, as the data stays until the stop command.
    const uint32_t handle = w[5], piece = w[6];
    auto it = continued_.find(handle);
    if (it == continued_.end()) {
      answer(37, 0, 0, nullptr, 0);
      return 0;
    }
    if (rec.subcommand == kStop) {
      // Its room serves the next transfer; a few are enough for those open
      // at once.
      if (spareContinued_.size() < 8)
        spareContinued_.push_back(continued_.extract(it));
      else
        continued_.erase(it);
      answer(kContinuedEnd, 0, 0, nullptr, 0);
      return 0;
    }
    // Widened to size_t before multiplying, so a large piece number does not wrap at 32 bits. With
    // 1000 bytes parked, piece 2 starts at 864 and has 136 bytes; piece 3 starts at 1296, past the
    // end, and is answered with length 0.
    size_t at = size_t(piece) * kPiece;
    size_t n = at < it->second.data.size() ? std::min(kPiece, it->second.data.size() - at) : 0;
    answer(kContinued, uint32_t(n), 0, n ? it->second.data.data() + at : nullptr, n);
    Wr(p + 20, handle);
    return 0;
  }

  // The request and the reply keep their room for the next requests rather
  // than each allocating its own.
  // The common case takes no lock: a handler of the direct table and the
  // request given back last. (The adapters are fixed at construction.)
  if (adapter >= adapters_.size()) return -ENODEV;
  // The pointer stays valid without the lock because set_container_locked() retires a replaced
  // handler and does not destroy it.
  const ContainerFill* fn = nullptr;
  if (rec.vm < kDirectVms && rec.subcommand < kDirectSubs)
    fn = directContainers_[rec.vm * kDirectSubs + rec.subcommand].load(std::memory_order_acquire);
  // The exchange leaves null behind, so two threads can never get the same pair; the one that
  // finds null takes a pair under the lock. Nothing is taken before a handler is known, since the
  // unknown-command return below gives nothing back.
  Held* held = fn ? lastHeld_.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
  if (!fn || !held) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!fn) fn = container_handler_locked(rec.vm, rec.subcommand);
    if (fn && !held) held = take_held_locked();
  }
  if (!fn) {
    answer(37, 0, 0, nullptr, 0);  // the controller does not know the command
    return 0;
  }
  // The pair still holds the previous call's values, so each field of the request is set again
  // here.
  ContainerRequest& req = held->request;
  req.vm = rec.vm;
  req.subcommand = rec.subcommand;
  req.params[0] = w[2];
  req.params[1] = w[3];
  req.params[2] = w[4];
  req.params45[0] = w[5];
  req.params45[1] = w[6];
  req.replyLength = w[7];
  // Input data starts behind the eight request words. The check against the block's room keeps p +
  // size inside it; a Size outside these limits gives the handler empty data and no error.
  const uint16_t size = rec.size;
  if (size > 64 && size_t(size) <= bytes - kPayload)
    req.data.assign(p + 32, p + size);
  else
    req.data.clear();
  ContainerReply& r = held->reply;
  // Handlers may fill only what they need, so the last reply's words must be cleared. clear() on
  // the data keeps its capacity, which is the point of reusing the pair.
  r.transport = r.status = r.word2 = r.word3 = r.word4 = r.word5 = 0;
  r.data.clear();
  // Given back however the handler leaves (it may throw).
  struct GiveBack {
    FsaModel* model;
    Held* held;
    uint32_t* handle;
    ~GiveBack() {
      Held* none = nullptr;
      if (!handle && model->lastHeld_.compare_exchange_strong(none, held, std::memory_order_acq_rel)) return;
      std::lock_guard<std::mutex> lk(model->mu_);
      if (handle) *handle = model->open_continued_locked(held->reply.data, held->reply.status);
      model->spare_.push_back(held);
    }
  };
  // Declared outside the inner scope because the GiveBack destructor fills it in as that scope
  // ends.
  uint32_t handle = 0;
  {
    GiveBack giveBack{this, held, nullptr};
    (*fn)(adapter, req, r);
    // More than 432 bytes do not fit one reply. The caller gets status 201, the total length at
    // byte 12 and the handler's own status at byte 16, then fetches the pieces. Exactly 432 bytes
    // still go out directly.
    if (r.data.size() > kPiece) {
      const uint32_t total = uint32_t(r.data.size());
      answer(kContinued, total, r.status, nullptr, 0);
      giveBack.handle = &handle;
    } else {
      answer(r.status, r.word2, r.word3, r.data.data(), r.data.size(), r.transport);
      const uint32_t tail[2] = {r.word4, r.word5};
      std::memcpy(p + 20, tail, sizeof tail);
      return 0;
    }
  }
  // Must stay after the inner scope: only there has the data been parked and the handle become
  // known.
  Wr(p + 20, handle);
  return 0;
}

// Answers a raw SCSI request from the adapter's disks. SCSI errors are reported in the reply with
// a return of 0; a negative return makes the ioctl itself fail. The caller has checked the count
// at byte 24.
int FsaModel::raw_srb(unsigned adapter, uint8_t* buf) {
  aacabi::SrbRequest req;
  // A request of the shorter size fills only part of the struct; the rest must read as zero.
  std::memset(&req, 0, sizeof req);
  uint32_t count = Rd(buf + 24);
  std::memcpy(&req, buf, count);
  aacabi::SrbReply reply{};
  // The whole answer is read in place under the lock: nothing below calls
  // back into the model.
  std::lock_guard<std::mutex> lk(mu_);
  if (adapter >= adapters_.size()) return -ENODEV;
  Adapter& ad = adapters_[adapter];
  // A configured firmware status replaces the whole answer: no disk is looked up and no inquiry is
  // counted.
  if (ad.srbFirmwareStatus) {
    reply.firmwareStatus = ad.srbFirmwareStatus;
    reply.bytesTransferred = 0xDEAD;
    std::memcpy(buf + count, &reply, sizeof reply);
    return 0;
  }
  const Disk* disk = nullptr;
  for (Disk& d : ad.disks)
    if (d.bus == req.channel && d.target == req.id && d.lun == req.lun) {
      // Counted before the command is judged, so an INQUIRY that is then refused or times out is
      // included.
      if (req.cdbSize > 0 && req.cdb[0] == 0x12) ++d.inquiries;
      disk = &d;
    }
  // Builds a CHECK CONDITION with fixed-format sense data. Byte 7 says 10 more bytes follow the
  // first 8, which makes the 18 in senseSize.
  auto check = [&](uint8_t key, uint8_t asc) {
    reply.srbStatus = 0x04 | 0x80;  // error, sense valid
    reply.scsiStatus = 2;
    reply.senseSize = 18;
    reply.sense[0] = 0x70;
    reply.sense[2] = key;
    reply.sense[7] = 10;
    reply.sense[12] = asc;
  };
  // A disk whose EVPD requests time out in the driver: the ioctl fails.
  if (disk && disk->vpd == "no_answer" && req.cdbSize > 1 && req.cdb[0] == 0x12 && (req.cdb[1] & 1)) return -EIO;
  // Without a scatter entry there is no buffer and the length is 0, so the copies below are
  // skipped and the transfer count stays 0.
  uint8_t* data = req.scatterCount ? reinterpret_cast<uint8_t*>(uintptr_t(req.dataAddress)) : nullptr;
  uint32_t len = req.scatterCount ? req.dataLength : 0;
  if (!disk) {
    reply.srbStatus = 0x20;  // selection timeout: nothing at that address
  } else if (req.cdbSize == 0 || req.cdbSize > 16) {
    check(0x05, 0x20);
  } else {
    switch (req.cdb[0]) {
      case 0x00:  // TEST UNIT READY
        reply.srbStatus = 1;
        break;
      case 0x12: {  // INQUIRY
        if (req.cdb[1] & 1) {
          // Vital product data: a four-byte header with the page code in byte 1 and the length in
          // byte 3. Only pages 0 and 0x80 exist. Serial "D0" gives 00 80 00 02 44 30.
          std::vector<uint8_t> page{0, req.cdb[2], 0, 0};
          if (disk->vpd == "fail" || (req.cdb[2] != 0 && req.cdb[2] != 0x80) ||
              (req.cdb[2] == 0x80 && disk->vpd != "ok")) {
            check(0x05, 0x24);  // ILLEGAL REQUEST, invalid field in CDB
            break;
          }
          if (req.cdb[2] == 0) {
            page.push_back(0);
            // Page 0 lists the supported pages, so the serial page appears only when a request for
            // it would succeed.
            if (disk->vpd == "ok") page.push_back(0x80);
          } else {
            page.insert(page.end(), disk->serial.begin(), disk->serial.end());
          }
          page[3] = uint8_t(page.size() - 4);
          // A short buffer is no error: the data is cut, and bytesTransferred gives the cut
          // length.
          const uint32_t n = std::min<uint32_t>(len, uint32_t(page.size()));
          if (data && n) std::memcpy(data, page.data(), n);
          reply.bytesTransferred = n;
          reply.srbStatus = 1;
          break;
        }
        uint8_t inq[36] = {};
        inq[2] = 5;
        inq[3] = 2;
        // The additional length counts the bytes after byte 4, so the 36-byte answer has 31.
        inq[4] = 31;
        // INQUIRY text is padded with spaces and has no terminating zero; longer text is cut to
        // the field.
        auto put = [&](size_t at, size_t n, const std::string& s) {
          std::memset(inq + at, ' ', n);
          std::memcpy(inq + at, s.data(), std::min(n, s.size()));
        };
        put(8, 8, disk->vendor);
        put(16, 16, disk->model);
        put(32, 4, disk->revision);
        uint32_t n = std::min<uint32_t>(len, sizeof inq);
        if (data && n) std::memcpy(data, inq, n);
        reply.bytesTransferred = n;
        reply.srbStatus = 1;
        break;
      }
      case 0x25: {  // READ CAPACITY (10)
        uint8_t cap[8];
        // The command reports the last block's address, not the count, in big-endian order: 1000
        // blocks give 999, sent as 00 00 03 E7. A disk too large for 32 bits reports 0xFFFFFFFF,
        // which tells the caller to use the 16-byte form.
        uint32_t last = disk->blocks > 0xFFFFFFFFull ? 0xFFFFFFFF : uint32_t(disk->blocks - 1);
        for (int i = 0; i < 4; ++i) cap[i] = uint8_t(last >> (24 - 8 * i));
        // The block length, 512 in big-endian order.
        cap[4] = 0, cap[5] = 0, cap[6] = 2, cap[7] = 0;
        uint32_t n = std::min<uint32_t>(len, 8);
        if (data && n) std::memcpy(data, cap, n);
        reply.bytesTransferred = n;
        reply.srbStatus = 1;
        break;
      }
      case 0x28:  // READ (10): zeros, or a medium error from a failing disk
        if (disk->readFails) {
          check(0x03, 0x11);
        } else if (disk->readStatus == 2) {
          check(0x06, 0x29);  // UNIT ATTENTION, power on or reset
          // check() has set 0x84; this disk is to report its configured status 2, so that is put
          // in its place with the sense-valid bit kept.
          reply.srbStatus = 0x02 | 0x80;
        } else {
          if (data && len) std::memset(data, 0, len);
          reply.bytesTransferred = len;
          reply.srbStatus = disk->readStatus;
        }
        break;
      default:
        // ILLEGAL REQUEST, invalid opcode
        if (!diagnostic_srb(ad, req, data, len, reply, disk)) check(0x05, 0x20);
    }
  }
  // SEND DIAGNOSTIC that succeeded: the first data byte, the page code, is noted on the disk. The
  // search is repeated because disk is a pointer to const.
  if (disk && req.cdbSize > 0 && req.cdb[0] == 0x1D && reply.srbStatus == 1 && data && len) {
    for (Disk& d : ad.disks)
      if (d.bus == req.channel && d.target == req.id && d.lun == req.lun) d.diagnosticPages.push_back(data[0]);
  }
  std::memcpy(buf + count, &reply, sizeof reply);
  return 0;
}

// Fills the maps directly and without the lock, which works only because the constructor calls it
// before the model is shared. Container entries added here reach the direct table through the
// rebuild at the end of the constructor.
void FsaModel::builtin_handlers() {
  commands_[aacabi::kCmdAdapterInfo] = [this](unsigned a, uint8_t* block, size_t bytes) {
    std::memset(block + kPayload, 0, bytes - kPayload);
    read_adapter(a, [&](const Adapter& ad) { std::memcpy(block + kPayload, &ad.info, sizeof ad.info); });
  };
  commands_[aacabi::kCmdSupplementInfo] = [this](unsigned a, uint8_t* block, size_t bytes) {
    std::memset(block + kPayload, 0, bytes - kPayload);
    read_adapter(a, [&](const Adapter& ad) { std::memcpy(block + kPayload, &ad.supplement, sizeof ad.supplement); });
  };
  commands_[aacabi::kCmdCheckRevision] = [this](unsigned a, uint8_t* block, size_t bytes) {
    std::memset(block + kPayload, 0, bytes - kPayload);
    Wr(block + kPayload, 1);  // the firmware accepts this API
    read_adapter(a, [&](const Adapter& ad) { std::memcpy(block + kPayload + 4, ad.firmwareRevision, 8); });
  };
  // The handlers below capture this lambda by value, since the local one is gone when they run.
  auto slicesOf = [this](unsigned a) { return read_adapter(a, [](const Adapter& ad) { return ad.slices; }); };
  // VM 2: slice count, serial number, slice data, NVRAM image, controller memory.
  containers_[{2, 1}] = [slicesOf](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    r.status = slicesOf(a);
    r.word2 = r.status;
    return r;
  };
  containers_[{2, 13}] = [this](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    read_adapter(a, [&](const Adapter& ad) { r.data.assign(ad.serial8, ad.serial8 + 8); });
    return r;
  };
  containers_[{2, 90}] = [slicesOf](unsigned a, const ContainerRequest& q) {
    ContainerReply r;
    // The first parameter is the slice number, counted from 0, so with the default of one slice
    // only 0 is valid.
    if (q.params[0] >= slicesOf(a)) {
      r.status = 209;
      return r;
    }
    r.status = 208;
    // The caller chooses the length, up to 65536. Beyond 432 bytes container() parks the data and
    // sends it in pieces.
    r.data.resize(std::min<uint32_t>(q.replyLength, 65536));
    // Bytes depend on slice, second parameter and offset, so a test can tell where data came from:
    // slice 1 with parameter 2 starts at 18, then 19, wrapping at 256.
    for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = uint8_t(q.params[0] * 16 + q.params[1] + i);
    return r;
  };
  containers_[{2, 95}] = [this](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    r.status = 213;
    // The default image of 2048 bytes exceeds one reply and is fetched as four pieces of 432 and
    // one of 320.
    r.data = read_adapter(a, [](const Adapter& ad) { return ad.nvram; });
    return r;
  };
  containers_[{2, 96}] = [](unsigned, const ContainerRequest& q) {
    ContainerReply r;
    r.status = 214;
    // Capped at the size of one piece, so this reply is never parked.
    r.data.resize(std::min<uint32_t>(q.replyLength, 432));
    for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = uint8_t(q.params[0] + i);
    return r;
  };
}

}  // namespace simfsa
