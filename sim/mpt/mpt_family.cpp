// Family "mpt" of the simulator core: the control device node and the
// scenario section that builds the controller model.
#include "sim/mpt_family.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "mpt/mptctl.h"

namespace simmpt {
namespace {

using nlohmann::json;
using sim::Section;

// Turns a scenario's "mpt" section into a filled MptModel and puts a device node in front of it. A
// registrar creates the family, whose constructor reads each controller into the model, adds the
// node and ties the model to the simulated clock. Requests on the node pass through a thin device
// that hands the call its request and reply bytes and leaves the answers to the model. The device
// and the family share one model by shared_ptr. Code after a Section fail call counts on that call
// not returning.
class MptDevice : public sim::Device {
 public:
  explicit MptDevice(std::shared_ptr<MptModel> m) : model_(std::move(m)) {}
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    // Checked ahead of the code, so a null argument gives EFAULT even for a code the model would
    // refuse otherwise.
    if (!arg) return -EFAULT;
    if (code == MPTIOCINFO)
      call.request(arg, sizeof(mpt_ioctl_iocinfo));
    else if (code == MPTCOMMAND) {
      auto* cmd = static_cast<mpt_ioctl_command*>(arg);
      // A zero or negative maxDataSize falls back to the size of the command record, and the max
      // below keeps a small one from cutting that record short: 16 still hands over the whole
      // mpt_ioctl_command.
      size_t n = cmd->hdr.maxDataSize > 0 ? size_t(cmd->hdr.maxDataSize) : sizeof(mpt_ioctl_command);
      call.request(arg, std::max(n, sizeof(mpt_ioctl_command)));
    }
    size_t bytes = 0;
    void* reply = nullptr;
    int rc = model_->ioctl(code, arg, &bytes, &reply);
    // The model reports a reply frame by setting both the pointer and the count. A failed call, or
    // one that produced no frame, hands over no reply.
    if (rc == 0 && reply && bytes) call.reply(reply, bytes);
    return rc;
  }

 private:
  std::shared_ptr<MptModel> model_;
};

// Gives the message function a fault is limited to, or -1 (any) when the key is absent. A string
// that is not in the table falls through to the numeric read, which is how hex text such as "0x04"
// gets in; the result is at most 0xFF.
int function_of(const Section& f) {
  const json* v = f.get("function");
  if (!v) return -1;
  if (v->is_string()) {
    static const std::pair<const char*, int> names[] = {
        {"config", MPI_FUNCTION_CONFIG},           {"raid_action", MPI_FUNCTION_RAID_ACTION},
        {"scsi_io", MPI_FUNCTION_SCSI_IO_REQUEST}, {"passthrough", MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH},
        {"ioc_facts", MPI_FUNCTION_IOC_FACTS},     {"port_facts", MPI_FUNCTION_PORT_FACTS}};
    for (auto& n : names)
      if (v->get<std::string>() == n.first) return n.second;
  }
  return int(f.number("function", 0, 0xFF));
}

// Page names with the type and number that Fault matches on. The 0x100 offset keeps extended types
// apart from plain ones: 0x112 is extended type 0x12.
const struct {
  const char* name;
  int type, number;
} kPages[] = {{"io_unit2", 0, 2},
              {"ioc0", 1, 0},
              {"ioc1", 1, 1},
              {"ioc2", 1, 2},
              {"ioc3", 1, 3},
              {"ioc5", 1, 5},
              {"bios2", 2, 2},
              {"scsi_port2", 3, 2},
              {"raid_volume0", 8, 0},
              {"raid_volume1", 8, 1},
              {"raid_physdisk0", 10, 0},
              {"sas_device0", 0x112, 0},
              {"enclosure0", 0x115, 0}};

// Builds one planned fault. Selectors that the section leaves out stay at -1 and match anything,
// so a fault with only "do" applies to the first request its kind can affect.
Fault fault_of(const Section& f) {
  f.keys({"do", "function", "page", "action", "target", "opcode", "after", "times", "ioc_status", "sense_key", "asc",
          "ascq", "words", "action_status"});
  Fault x;
  // The index found here selects from kinds[] and is compared with 4 further down, so the names,
  // the array and that comparison must keep the same order. SIZE_MAX stands for an absent key.
  size_t kind =
      f.choice("do", {"no_reply", "ioc_status", "sense", "unit_attention", "not_ready", "short_page", "action_status"},
               SIZE_MAX);
  if (kind == SIZE_MAX) f.fail("do", "a fault needs 'do'");
  static const Fault::Kind kinds[] = {Fault::Kind::NoReply,     Fault::Kind::IocStatus, Fault::Kind::Sense,
                                      Fault::Kind::Sense,       Fault::Kind::Sense,     Fault::Kind::ShortPage,
                                      Fault::Kind::ActionStatus};
  x.kind = kinds[kind];
  x.function = function_of(f);
  if (f.has("page")) {
    std::string name = f.text("page", "");
    bool found = false;
    for (auto& p : kPages)
      if (name == p.name) {
        x.page_type = p.type;
        x.page_number = p.number;
        found = true;
      }
    if (!found) f.fail("page", "unknown page '" + name + "'");
    // Naming a page narrows an open function to CONFIG; a function given explicitly is kept.
    if (x.function < 0) x.function = MPI_FUNCTION_CONFIG;
  }
  x.action = int(f.integer("action", -1, -1, 0xFF));
  x.target = int(f.integer("target", -1, -1, 0xFF));
  x.opcode = int(f.integer("opcode", -1, -1, 0xFF));
  x.after = unsigned(f.number("after", 0, 1000000));
  x.times = unsigned(f.number("times", 1, 1000000));
  x.ioc_status = uint16_t(f.number("ioc_status", 0, 0xFFFF));
  // Index 4 is "not_ready". Its defaults go in before the sense keys are read, so the scenario can
  // still override them one by one: "not_ready" with "ascq" 2 gives 2/04/02. The other two sense
  // kinds start from 6/29/00.
  if (kind == 4) {
    x.sense_key = 2;
    x.asc = 0x04;
    x.ascq = 0x01;
  }
  x.sense_key = uint8_t(f.number("sense_key", x.sense_key, 0x0F));
  x.asc = uint8_t(f.number("asc", x.asc, 0xFF));
  x.ascq = uint8_t(f.number("ascq", x.ascq, 0xFF));
  x.words = unsigned(f.number("words", 0, 255));
  x.action_status = uint16_t(f.number("action_status", 2, 0xFFFF));
  // page_type is still -1 only if no "page" key was given, since an unknown name has already
  // failed.
  if (x.kind == Fault::Kind::ShortPage && x.page_type < 0) f.fail("page", "a short page names its page");
  return x;
}

// Reads one controller in a fixed order: the Ioc with its targets, enclosures and faults is
// completed locally and added to the model, then volumes and spares are defined on the model's
// copy, and last the physical-disk details are filled in.
void read_controller(MptModel& m, const Section& C) {
  C.keys({"ioc",           "bus",          "device",         "function",    "device_id",
          "fw_version",    "bios_version", "global_credits", "max_buses",   "max_devices",
          "port_scsi_id",  "pci_slot",     "capabilities",   "max_volumes", "max_phys_disks",
          "port_settings", "boot_device",  "targets",        "volumes",     "hot_spares",
          "enclosures",    "faults"});
  Ioc c;
  c.number = unsigned(C.number("ioc", 0, 254));
  // The number defaults to 0, so two controllers that both omit "ioc" clash here.
  if (m.ioc(c.number)) C.fail("ioc", "ioc number given twice");
  c.bus = unsigned(C.number("bus", c.bus, 255));
  c.device = unsigned(C.number("device", c.device, 31));
  c.function = unsigned(C.number("function", c.function, 7));
  c.device_id = uint16_t(C.number("device_id", c.device_id, 0xFFFF));
  bool sas = is_sas_device_id(c.device_id);
  c.fw_version = uint32_t(C.number("fw_version", c.fw_version));
  c.bios_version = uint32_t(C.number("bios_version", c.bios_version));
  c.global_credits = uint16_t(C.number("global_credits", c.global_credits, 0xFFFF));
  c.max_buses = uint8_t(C.number("max_buses", 1, 255));
  c.max_devices = uint16_t(C.number("max_devices", sas ? 128 : 16, 255));
  // On SAS the default id follows max_devices as read just above: 128 gives 127, and a given 64
  // gives 63. Other controllers default to 7.
  c.port_scsi_id = uint16_t(C.number("port_scsi_id", sas ? c.max_devices - 1 : 7, 0xFFFF));
  c.pci_slot = uint8_t(C.number("pci_slot", 255, 255));
  c.capabilities = uint32_t(C.number("capabilities", 7));
  c.max_volumes = uint8_t(C.number("max_volumes", 2, 255));
  c.max_phys_disks = uint8_t(C.number("max_phys_disks", 6, 255));
  // The low four bits hold the initiator id, so the default is taken from the port id: 7 stays 7,
  // 127 becomes 15.
  c.port_settings = uint32_t(C.number("port_settings", c.port_scsi_id & 0x0F));
  c.boot_device = C.number("boot_device", 0, UINT64_MAX);
  // Physical-disk values that the scenario writes on a target. They wait here because physical
  // disks exist only once volumes and spares have been defined.
  struct PdExtra {
    uint8_t target;
    uint8_t state;
    bool oos;
    uint16_t smart;
    uint8_t asc, ascq;
    uint16_t media;
    uint8_t media_asc, media_ascq, last_cdb, last_key;
  };
  std::vector<PdExtra> extras;
  uint16_t handle = 9;
  for (const Section& T : C.objects("targets")) {
    T.keys({"id",     "type",       "removable",   "vendor",      "product",          "revision",   "serial",
            "blocks", "block_size", "not_ready",   "slot",        "enclosure_handle", "dev_handle", "sas_address",
            "sata",   "phys_state", "out_of_sync", "smart_count", "smart_asc",        "smart_ascq",
            "media_count", "media_asc", "media_ascq", "last_cdb", "last_key"});
    Target t;
    uint8_t id = uint8_t(T.number("id", 0, 254));
    if (c.targets.count(id)) T.fail("id", "target id given twice");
    t.type = uint8_t(T.number("type", 0, 255));
    t.removable = T.flag("removable", false);
    t.vendor = T.text("vendor", t.vendor);
    t.product = T.text("product", t.product);
    t.revision = T.text("revision", t.revision);
    t.serial = T.text("serial", "SIM" + std::to_string(c.number) + "T" + std::to_string(id));
    t.blocks = T.number("blocks", t.blocks, UINT64_MAX);
    t.block_size = uint32_t(T.number("block_size", t.block_size));
    t.not_ready = T.flag("not_ready", false);
    t.slot = uint16_t(T.number("slot", id, 0xFFFF));
    t.enclosure_handle = uint16_t(T.number("enclosure_handle", 0, 0xFFFF));
    t.dev_handle = uint16_t(T.number("dev_handle", sas ? handle : 0, 0xFFFE));
    // Advances for each target, even one with its own dev_handle, so a default depends on list
    // position: the third SAS target gets 11 whatever the first two state.
    ++handle;
    t.sas_address = T.number("sas_address", sas ? 0x5000C50000000000ull + id : 0, UINT64_MAX);
    t.sata = T.flag("sata", false);
    extras.push_back({id, uint8_t(T.number("phys_state", 0, 255)), T.flag("out_of_sync", false),
                      uint16_t(T.number("smart_count", 0, 0xFFFF)), uint8_t(T.number("smart_asc", 0, 255)),
                      uint8_t(T.number("smart_ascq", 0, 255)), uint16_t(T.number("media_count", 0, 0xFFFF)),
                      uint8_t(T.number("media_asc", 0, 255)), uint8_t(T.number("media_ascq", 0, 255)),
                      uint8_t(T.number("last_cdb", 0, 255)), uint8_t(T.number("last_key", 0, 255))});
    c.targets[id] = t;
  }
  for (const Section& E : C.objects("enclosures")) {
    E.keys({"handle", "logical_id", "num_slots", "start_slot", "start_target", "start_bus"});
    Enclosure e;
    e.handle = uint16_t(E.number("handle", 1, 0xFFFE));
    // The range check above has only an upper limit, so an explicit 0 is caught here.
    if (e.handle == 0) E.fail("handle", "enclosure handles start at 1");
    e.logical_id = E.number("logical_id", 0x500605B000001000ull + e.handle, UINT64_MAX);
    e.num_slots = uint16_t(E.number("num_slots", 8, 0xFFFF));
    e.start_slot = uint16_t(E.number("start_slot", 0, 0xFFFF));
    e.start_target = uint8_t(E.number("start_target", 0, 255));
    e.start_bus = uint8_t(E.number("start_bus", 0, 255));
    c.enclosures.push_back(e);
  }
  for (const Section& F : C.objects("faults")) c.faults.push_back(fault_of(F));
  // The model stores its own copy; changes to c after this point would not reach it.
  m.add_ioc(c);

  for (const Section& V : C.objects("volumes")) {
    V.keys({"id", "type", "members", "state", "inactive", "listed_inactive", "max_lba", "settings", "wwid", "resync"});
    Volume v;
    v.id = uint8_t(V.number("id", 0, 255));
    // The index is stored as the type code (0 IS, 1 IME, 2 IM), so the order of the names matters;
    // the same holds for the state names below.
    v.type = uint8_t(V.choice("type", {"IS", "IME", "IM"}, 2));
    v.state = uint8_t(V.choice("state", {"optimal", "degraded", "failed", "missing"}, 0));
    if (V.flag("inactive", false)) v.flags |= MPI_RAIDVOL0_STATUS_FLAG_VOLUME_INACTIVE;
    v.listed_inactive = V.flag("listed_inactive", false);
    v.max_lba = uint32_t(V.number("max_lba", 0));
    v.settings = uint16_t(V.number("settings", 0, 0xFFFF));
    v.wwid = V.number("wwid", 0x500605B0000A0000ull + v.id, UINT64_MAX);
    if (V.has("resync")) {
      Section R = V.object("resync");
      R.keys({"total", "remaining", "blocks_per_s"});
      v.resync_total = R.number("total", 0, UINT64_MAX);
      // Defaults to the total just read, so a resync without "remaining" starts with everything
      // still to do.
      v.resync_remaining = R.number("remaining", v.resync_total, UINT64_MAX);
      v.resync_blocks_per_s = R.number("blocks_per_s", 0, UINT64_MAX);
      v.flags |= MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS;
    }
    std::vector<uint8_t> members;
    for (uint64_t t : V.numbers("members", 254, 8)) members.push_back(uint8_t(t));
    // Also turns the members into physical disks, numbered in list order, which is why volumes are
    // read before spares.
    if (!m.define_volume(c.number, v, members))
      V.fail("members",
             "volume cannot be built (id taken, or a member missing "
             "or used twice)");
  }
  for (const Section& S : C.objects("hot_spares")) {
    S.keys({"target", "pool"});
    // Numbers continue after the volume members: with members 0 and 1, a spare on target 3 becomes
    // physical disk 2. A pool of 0 defines a physical disk that is not a spare.
    if (m.define_phys_disk(c.number, uint8_t(S.number("target", 0, 254)), uint8_t(S.number("pool", 1, 255))) < 0)
      S.fail("target", "hot spare target missing or already a physical disk");
  }
  Ioc& made = *m.ioc(c.number);
  // Matched by target id, because disk numbers follow the volume and spare lists. Values of a
  // target that became no physical disk are dropped.
  for (const PdExtra& x : extras)
    for (auto& [num, pd] : made.phys_disks)
      if (pd.target == x.target) {
        pd.state = x.state;
        // Or-ed in, so flags set when the disk was defined survive, whereas the state above is
        // overwritten even when the scenario gave none.
        if (x.oos) pd.flags |= MPI_PHYSDISK0_STATUS_FLAG_OUT_OF_SYNC;
        pd.smart_count = x.smart;
        pd.smart_asc = x.asc;
        pd.smart_ascq = x.ascq;
        pd.media_count = x.media;
        pd.media_asc = x.media_asc;
        pd.media_ascq = x.media_ascq;
        pd.last_cdb = x.last_cdb;
        pd.last_key = x.last_key;
      }
}

}  // namespace

MptFamily::MptFamily(sim::System& sys, const nlohmann::json& sec) : model_(std::make_shared<MptModel>()) {
  const Section s(sec, "families.mpt");
  s.keys({"node", "controllers"});
  for (const Section& C : s.objects("controllers")) read_controller(*model_, C);
  sys.add_device(node_path(), MPT_CTL_MAJOR, MPT_CTL_MINOR, std::make_shared<MptDevice>(model_),
                 s.node_state("node", sim::NodeState::Present));
  // The clock callback holds the model weakly, so it does not prolong the model's life; once the
  // model is gone a tick does nothing.
  std::weak_ptr<MptModel> wm = model_;
  sys.clock().on_tick([wm](int64_t, int64_t delta) {
    if (auto m = wm.lock()) m->tick(delta);
  });
}

MptFamily::~MptFamily() = default;

namespace {
// Registration happens during static initialisation, under the same key that the scenario uses for
// its section.
sim::FamilyRegistrar reg("mpt", [](sim::System& s, const nlohmann::json& sec) -> std::shared_ptr<sim::Family> {
  return std::make_shared<MptFamily>(s, sec);
});
}  // namespace

}  // namespace simmpt
