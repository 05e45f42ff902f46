// Family "fsa" of the simulator core: FSA controllers behind the aacraid
// driver. Each adapter i is served on /dev/aac<i> (the "aac" line of
// /proc/devices gives the major, the minor is i), is a SCSI host of the
// core's registry with proc_name "aacraid" (plus the driver's own "flags"
// file in its sysfs folder), and answers the driver's ioctls: FIBs (512 and
// 2048 bytes) dispatched by command through a handler table, raw SCSI
// requests to its disks, the revision check, the PCI location, the version
// status and AIF channels (one queue per open reader). The model is
// thread-safe.
//
// Scenario section "fsa" (every key optional):
//   {"major": 250, "proc_line": true, "driver_dir": true,
//    "adapters": [{"node": "present" | "missing" | "wrong_major" | "regular_file",
//      "platform": 21, "oem": 1, "cpu": 2, "options": "0x10000", "serial": ["0x1A2B3C4D", 0],
//      "firmware": {"major": 5, "minor": 2, "type": 0, "build": 15583},
//      "cluster_enabled": 0, "cluster_mask": 0,
//      "supplement": {"type_text": "FSA 8100 SAS", "max_ports": 8, "revision": 3, "options2": 0,
//                     "pci_slot": 4, "sas_ports": 8},
//      "driver": {"compatible": true, "version": "0x05020400", "build": 10468},
//      "pci": {"bus": 3, "slot": 4}, "version_status": 1, "flags": "SAI_READ_CAPACITY_16",
//      "slices": 2, "nvram_bytes": 2048, "serial8": "0x0011223344556677", "srb_firmware_status": 0,
//      "battery": {"present": true, "status": "ok" | "charging", "capacity": 100},
//      "disks": [{"bus": 0, "target": 0, "lun": 0, "vendor": "VZSIM", "model": "SAS146",
//                 "revision": "0001", "serial": "D0001", "blocks": 286749488, "vpd": "ok",
//                 "read_fails": false, "read_status": 1,
//                 "sas_addresses": ["0x5000C50000000010", 0]}],
//      "services": {"paused": false, "temperature": [38, 0, 60], "long_serial": [0, 0, 0],
//                   "buses": 2, "devs_per_bus": 16, "bus_types": [10, 13], "classic_scsi": false, "scsi_method": 1,
//                   "alarm": false, "oem_id": 0,
//                   "disk_sets": [{"id": "0x10", "creator": "0x20", "label": "ds", "sequence": 1,
//                                  "flags": "0x24", "owner": 0, "stamp": 0, "attributes": 0,
//                                  "members": [{"bus": 0, "target": 1, "lun": 0}]}],
//                   "cluster": {"pairs": [{"partner": 1, "second": 0}], "shared_mask": 1,
//                               "identity": 0, "text": "", "text16": ""},
//                   "device_op_state": 1,
//                   "diagnostic": {"sense_key": 0, "progress": -1, "result": 0, "phys": 2}}}],
//    "actions": [{"at_ms": 6000, "do": "remove_controller", "controller": 1}]}
// Numbers may be written as decimal or hex text; unknown keys are refused.
// An adapter's "config" object is its container configuration (see
// fsa_containers.cpp), its "exposure" the SCSI disks of its containers (see
// fsa_exposure.cpp) and its "enclosures" the enclosure processors behind it
// (see fsa_enclosure.cpp).
//
// Container commands (FIB 500) are answered by VM command and subcommand,
// FIBs 550 and 700 by their first request word; later units register their
// own handlers. A container reply with more than 432 bytes of data goes out
// in continued pieces (status 201, continuation 83, close 84 answered 198).
// Device-level requests (VM command 3: object type, SCSI method, object id,
// sub-command, then data) are answered by sub-command.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fsa/aacabi.h"
#include "sim/core.h"

#define SIMFSA_API __attribute__((visibility("default")))

namespace simfsa {

struct Disk {
  unsigned bus = 0, target = 0, lun = 0;
  std::string vendor = "VZSIM", model = "SAS146", revision = "0001", serial;
  uint64_t blocks = 286749488;
  // What the probe record, the mode page and the SMART requests report: the
  // peripheral type (0 disk, 3 processor, 14 enclosure), the processor mark
  // in the vendor-specific inquiry bytes ("SAF-TE", "PPCMGR"), the SMART
  // and controller-managed bits, the transfer speed (MB/s, 0: not valid),
  // the Informational Exceptions page (readable or not; flag byte, MRIE,
  // interval timer, report count; the changeable masks of the flag byte,
  // the MRIE bits, the interval timer and the report count; a drive that
  // keeps its values whatever is written) and the SMART error count (-1:
  // the request fails), the device address word.
  uint32_t type = 0;
  std::string processor;
  bool smart = true, managed = true;
  uint32_t speed = 300;
  bool iePage = true;
  uint8_t ieFlags = 0x08, ieMrie = 3, ieChangeable = 0x8D, ieChangeableMrie = 0x0F;
  uint32_t ieInterval = 600, ieReport = 0;
  uint32_t ieChangeableInterval = 0xFFFFFFFF, ieChangeableReport = 0xFFFFFFFF;
  bool ieKeeps = false;
  int64_t smartErrors = 0;
  uint32_t address = 0;
  // What was done to it: the page-control bits of each page write (18),
  // the values last saved (flag byte, MRIE byte, interval, report count),
  // SMART clears (68) and poll requests (70).
  std::vector<uint8_t> ieWrites;
  std::array<uint32_t, 4> ieSaved{};
  uint32_t smartClears = 0, smartPolls = 0;
  // The vital product data pages INQUIRY answers: "ok" (pages 0x00 and
  // 0x80 with the serial), "no_serial" (page 0x00 lists no 0x80), "fail"
  // (every EVPD request fails), "no_answer" (the driver fails every EVPD
  // request's ioctl with EIO); and the INQUIRY requests the disk saw.
  std::string vpd = "ok";
  uint32_t inquiries = 0;
  bool readFails = false;  // READ (10) ends with a medium error
  // The request status READ (10) ends with otherwise: 1 done, 18 and 35
  // done with a short or long transfer, 2 a check condition with sense.
  uint32_t readStatus = 1;
  // The page code of every parameter list SEND DIAGNOSTIC delivered.
  std::vector<uint8_t> diagnosticPages;
  // The pages RECEIVE DIAGNOSTIC RESULTS answers (page code -> its bytes, sent
  // as they are, cut to the allocation length); a page not listed is refused.
  std::map<uint32_t, std::vector<uint8_t>> resultPages;
  // The SAS addresses of the disk's phys ("sas_addresses", 0 allowed); a phy
  // without one gets an address made from its adapter's index, the device
  // address word and the phy, so that no two disks of a system share one.
  std::vector<uint64_t> sasAddresses;
  unsigned adapterIndex = 0;
  uint64_t sasAddress(unsigned phy) const {
    return phy < sasAddresses.size()
               ? sasAddresses[phy]
               : 0x5000C50000000000ull + (uint64_t(adapterIndex) << 36) + (uint64_t(address) << 4) + phy;
  }
  // Removable media (the inquiry's RMB bit) and the reason word a probe of
  // version 5 reports for a drive the controller does not support (0: none).
  bool removable = false;
  uint32_t unsupported = 0;
};

// A disk set as the ClusterCommand FIB (550) reports it.
struct SimDiskSet {
  uint64_t id = 0, creator = 0;
  std::string label;
  uint32_t sequence = 1, flags = 0x4;  // 0x4 shared, 0x8 private, 0x10 mixed channels, 0x20 attached
  uint64_t owner = 0, stamp = 0;
  uint32_t attributes = 0;  // bit 0 spare pool, bit 1 OS managed
  struct Member {
    unsigned bus = 0, target = 0, lun = 0;
  };
  std::vector<Member> members;
};

// What the adapter open and its queries read beside the adapter records.
struct AdapterServices {
  bool paused = false;                   // FIB 704
  int16_t temperature[3] = {38, 0, 60};  // FIB 803: reading, low and high thresholds
  uint32_t longSerial[3] = {0, 0, 0};    // FIB 906 words 1-3; all 0: the request fails
  uint32_t buses = 2, devsPerBus = 16;   // bus information (VM 3, 12 or classic 9)
  std::vector<uint32_t> busTypes;        // firmware bus type per bus (12: byte 36 on); 10 when not listed
  bool classicScsi = false;              // enhanced forms (11, 12) answer 72
  uint32_t scsiMethod = 1;               // container subcommand 64
  bool alarmOn = false;                  // container subcommand 190
  uint32_t oemId = 0;                    // container subcommand 193
  // Disk sets and the cluster information (ClusterCommand 258): the
  // partner bus of each local bus, and a shared-channel mask.
  std::vector<SimDiskSet> diskSets;
  std::vector<std::pair<uint32_t, uint32_t>> busPairs;
  uint32_t sharedBusMask = 0;
  uint64_t clusterIdentity = 0;
  std::string clusterText, clusterText16;
  std::string hostInfo;          // the last host information (256) sent
  std::vector<uint32_t> claims;  // claim operations (768) in order
  // Device-level requests: the state sub-command 96 reports, and what
  // sub-commands 48 (task starts: kind, repair, device) and 80 (device
  // state: device, request) were asked.
  uint32_t deviceOpState = 1;
  std::vector<std::array<uint32_t, 3>> taskStarts;
  std::vector<std::pair<uint32_t, uint32_t>> deviceStates;
  // Drive self-test (SEND DIAGNOSTIC, REQUEST SENSE, LOG SENSE) and the SAS
  // phy mode page: the sense key a self-test command fails with (0: none),
  // the progress indicator REQUEST SENSE reports (-1: no test running), the
  // newest self-test log result, and the phys of the page.
  uint32_t diagSenseKey = 0;
  int32_t diagProgress = -1;
  uint32_t diagResult = 0;
  uint32_t phys = 2;
};

// A controller task (job): its id, job code, object (device handle or
// container number), job status (102 running, 101 suspended, 1 done, 3
// aborted, 4 failed) and ticks; running tasks advance with the clock.
struct Task {
  uint32_t id = 0, code = 0, object = 0, status = 102;
  uint32_t finalTick = 1000, currentTick = 0, data1 = 0, data2 = 0;
  uint64_t milliTicks = 0;      // progress below one tick
  int64_t startInMs = 0;        // started by the controller itself this much later
  bool pending = false;         // not started yet: unknown to every request
  bool endsWhenListed = false;  // ends right after a list has named it
};

// Tasks, pause and bus resets of one adapter (scenario key "tasks").
struct AdapterTasks {
  uint32_t rate = 10;     // ticks per simulated second
  uint32_t resumeMs = 0;  // a released pause ends this long after the release
  uint32_t nextId = 1;
  std::vector<Task> list;  // ended tasks stay, answered as finished
  int64_t pauseEnd = 0;    // steady ms when the pause ends by itself; 0 none
  uint32_t busResets = 0;  // device-level sub-command 22
  uint32_t lastBusReset = 0;
  uint32_t lastPause[3] = {};  // words of the last PAUSE_IO
  bool abortIgnored = false;   // aborts are accepted and the tasks run on
};

struct Adapter {
  aacabi::AdapterInfo info{};
  aacabi::AdapterSupplement supplement{};
  uint8_t firmwareRevision[8] = {};  // FIB 701 reply bytes 4-11
  aacabi::RevCheck driver{1, 0x05020400, 10468};
  aacabi::PciInfo pci{0, 0};
  uint32_t versionStatus = 1;
  std::string flags;  // text of the host's sysfs "flags" file
  uint32_t slices = 1;
  std::vector<uint8_t> nvram;
  uint8_t serial8[8] = {};
  bool batteryPresent = false;
  std::string batteryStatus;
  uint32_t batteryCapacity = 0;
  std::vector<Disk> disks;
  uint32_t srbFirmwareStatus = 0;  // nonzero: raw SCSI requests are not sent
  unsigned scsiHost = 0;
  AdapterServices services;
  AdapterTasks tasks;
  // Event records queued to every AIF reader as it opens (scenario "events").
  std::vector<std::array<uint8_t, 328>> events;
};

// One decoded FIB or driver request as the model saw it.
struct FibRecord {
  int64_t time_ms = 0;
  unsigned adapter = 0;
  unsigned long ioctl = 0;
  uint32_t xferState = 0;
  uint16_t command = 0;
  uint16_t size = 0;
  uint16_t senderSize = 0;
  uint32_t vm = 0, subcommand = 0;  // container commands; FIBs 550 and 700: request word 0
  uint32_t params[3] = {};          // container parameter words
  uint32_t status = 0;              // the container status or first reply word answered
  std::string text;                 // one readable line
  // The request's payload as sent, within its stated size and at most
  // kRequestKept bytes: what a test checks the controller was told.
  std::vector<uint8_t> request;
  static constexpr size_t kRequestKept = 4096;
  // The little-endian word at a byte offset of the request; 0 past its end.
  uint32_t word(size_t at) const {
    if (at + 4 > request.size()) return 0;
    return uint32_t(request[at]) | uint32_t(request[at + 1]) << 8 | uint32_t(request[at + 2]) << 16 |
           uint32_t(request[at + 3]) << 24;
  }
};

// A container request as the handlers see it.
struct ContainerRequest {
  uint32_t vm = 0, subcommand = 0, params[3] = {}, replyLength = 0;
  uint32_t params45[2] = {};  // payload words 5 and 6 (enclosure requests)
  std::vector<uint8_t> data;
};
struct ContainerReply {
  uint32_t transport = 0;  // reply word 0: nonzero refuses the packet
  uint32_t status = 0;
  uint32_t word2 = 0, word3 = 0;
  std::vector<uint8_t> data;
  uint32_t word4 = 0, word5 = 0;  // payload words 5 and 6 (enclosure replies)
  // Takes another answer; one without data leaves this one's room in place.
  void take(ContainerReply&& from) {
    if (!from.data.empty()) {
      *this = std::move(from);
      return;
    }
    transport = from.transport;
    status = from.status;
    word2 = from.word2;
    word3 = from.word3;
    word4 = from.word4;
    word5 = from.word5;
    data.clear();
  }
};
using ContainerHandler = std::function<ContainerReply(unsigned adapter, const ContainerRequest&)>;
// The same answer written into a reply the model keeps between requests: it
// comes cleared (words 0, no data) with the room of earlier answers, so a
// handler that sends data allocates nothing once the room is there.
using ContainerFill = std::function<void(unsigned adapter, const ContainerRequest&, ContainerReply&)>;
// A FIB handler writes the reply payload (block bytes from 32) and may
// change the header; the block is 512 or 2048 bytes.
using FibHandler = std::function<void(unsigned adapter, uint8_t* block, size_t blockBytes)>;
// A device-level (VM 3) sub-command: reads and rewrites its data (room
// bytes), gives the request status (0 done).
using ScsiHandler = std::function<uint32_t(unsigned adapter, uint8_t* data, size_t room)>;

// A canned answer: for a FIB command (and, for 500, a VM command and
// subcommand, for 550 and 700 the first request word; -1 any), once or from
// then on, after `after` matching requests went through. Either the ioctl
// fails with err, or the reply carries status (container status, or the
// first payload word) and payload (copied over the reply from byte 32 on).
struct Script {
  uint16_t command = 0;
  int64_t vm = -1, subcommand = -1;
  bool persistent = false;
  unsigned after = 0;
  int err = 0;
  std::optional<uint32_t> status;
  std::vector<uint8_t> payload;
};

class SIMFSA_API FsaModel : public sim::Family, public std::enable_shared_from_this<FsaModel> {
 public:
  FsaModel(sim::System& sys, const nlohmann::json& section);
  ~FsaModel() override;
  // Puts the adapters behind their nodes and registers their SCSI hosts
  // (the family's factory calls it once the model is shared).
  void attach();

  size_t adapters() const;
  Adapter adapter(unsigned i) const;
  void update_adapter(unsigned i, const std::function<void(Adapter&)>& fn);
  unsigned major_number() const { return major_; }

  // Handler tables.
  void register_command(uint16_t command, FibHandler fn);
  // Subcommand kAnySubcommand answers every subcommand of the VM command
  // that has no handler of its own.
  static constexpr uint32_t kAnySubcommand = 0xFFFFFFFF;
  void register_container(uint32_t vm, uint32_t subcommand, ContainerHandler fn);
  void register_container_fill(uint32_t vm, uint32_t subcommand, ContainerFill fn);
  void register_request(uint16_t command, uint32_t requestWord, FibHandler fn);
  void register_scsi(uint32_t subcommand, ScsiHandler fn);

  // Driver ioctls beside the built-in ones, by code.
  using IoctlHandler = std::function<int(unsigned adapter, void* arg, sim::DeviceCall& call)>;
  void register_ioctl(unsigned long code, IoctlHandler fn);
  // What answers on an adapter's SCSI host, and the units attached at boot
  // (set before attach()).
  using UnitProbe =
      std::function<std::optional<sim::ScsiUnit>(unsigned adapter, unsigned channel, unsigned target, unsigned lun)>;
  struct BootDisk {
    unsigned adapter, channel, target, lun;
  };
  void set_unit_probe(UnitProbe fn, std::vector<BootDisk> bootDisks);

  void add_script(const Script& s);
  void clear_scripts();

  std::vector<FibRecord> fib_log() const;
  void clear_fib_log();
  // The pages sent to the adapter's SES enclosures, in order, as sent.
  std::vector<std::vector<uint8_t>> ses_pages_sent(unsigned adapter) const;

  // Queues a 512-byte AIF (header and payload from the AIF command and the
  // body after it) to every open reader of the adapter; the number of readers.
  size_t inject_aif(unsigned adapter, uint32_t aifCommand, const std::vector<uint8_t>& body = {});
  size_t aif_readers(unsigned adapter) const;
  // Blocks queued for the adapter's readers and not yet read.
  size_t aif_pending(unsigned adapter) const;
  // Queues a whole 512-byte block as it is (any Size, command and words).
  size_t inject_aif_block(unsigned adapter, const std::array<uint8_t, 512>& block);
  // Sends a 328-byte event record (kind word, unread word, details) to
  // every open reader as a raw event; the number of readers.
  size_t inject_event(unsigned adapter, const std::array<uint8_t, 328>& record);
  // Keeps data for a continued transfer that a FIB other than a container
  // command opened (pieces 83, close 84); the transfer handle.
  uint32_t open_continued(std::vector<uint8_t> data, uint32_t status);
  // Starts a task of the model; its id.
  uint32_t start_task(unsigned adapter, uint32_t code, uint32_t object, uint32_t finalTick = 1000);

  // Takes adapter i away as a hot removal does (see fsa_actions.cpp); the
  // scenario's "remove_controller" action calls it.
  void remove_adapter(unsigned i);
  bool adapter_removed(unsigned i) const;

  // The driver side, called by the device of adapter i.
  int ioctl(unsigned adapter, unsigned long code, void* arg, sim::DeviceCall& call);

 private:
  // fn's answer on adapter i, read under the model's lock (fn calls nothing
  // of the model): a handler reads what it needs in place instead of copying
  // the whole adapter, disks and all, on every request.
  template <typename Fn>
  decltype(auto) read_adapter(unsigned i, Fn&& fn) const {
    std::lock_guard<std::mutex> lk(mu_);
    return fn(adapters_.at(i));
  }
  int fib(unsigned adapter, unsigned long code, uint8_t* block, size_t bytes);
  // Answers a FIB by the first script that matches it (taken or counted
  // down); false when none does.
  bool scripted(const aacabi::FibHeader& h, FibRecord& rec, uint8_t* block, size_t bytes, int& result);
  int container(unsigned adapter, uint8_t* block, size_t bytes, FibRecord& rec);
  int raw_srb(unsigned adapter, uint8_t* buf);
  void builtin_handlers();
  void container_models(const std::vector<nlohmann::json>& configs);
  void service_handlers();
  void disk_set_handlers();
  void exposure_models(const std::vector<nlohmann::json>& exposures);
  void enclosure_models(const std::vector<nlohmann::json>& enclosures);
  void task_handlers();
  void timed_actions(const sim::Section& s);
  void tasks_tick(int64_t deltaMs);
  void end_if_listed_locked(unsigned adapter, Task& t);
  // Queues a block to every reader of the adapter; mu_ held.
  size_t queue_aif_locked(unsigned adapter, const std::array<uint8_t, 512>& block);
  int scsi_request(unsigned adapter, uint8_t* block, size_t bytes, FibRecord& rec);
  // Device-level sub-commands on a drive (probe, capacity, tasks, states);
  // false for a sub-command it does not know.
  // Runs under the model's lock and changes the adapter in place; a task it
  // starts is left in startCode/startObject for the caller to start once the
  // lock is released.
  bool device_request(Adapter& ad, uint32_t object, uint32_t sub, uint8_t* data, size_t room, uint32_t& status,
                      uint32_t& startCode, uint32_t& startObject);
  // Self-test and mode-page commands of the raw SCSI requests; false for
  // another command.
  bool diagnostic_srb(const Adapter& ad, const aacabi::SrbRequest& req, uint8_t* data, uint32_t len,
                      aacabi::SrbReply& reply, const Disk* disk = nullptr);

  // A handler as the tables keep it: shared, so a request takes it from under
  // the lock without copying what the handler captured.
  template <typename F>
  struct Shared {
    std::shared_ptr<const F> fn;
    Shared() = default;
    template <typename G, typename = std::enable_if_t<!std::is_same_v<std::decay_t<G>, Shared>>>
    Shared(G&& g) : fn(std::make_shared<const F>(std::forward<G>(g))) {}
    explicit operator bool() const { return fn && *fn; }
    template <typename... A>
    decltype(auto) operator()(A&&... a) const {
      return (*fn)(std::forward<A>(a)...);
    }
  };

  // A container handler of either form, kept as the filling one.
  struct ContainerSlot : Shared<ContainerFill> {
    ContainerSlot() = default;
    template <typename G, typename = std::enable_if_t<!std::is_same_v<std::decay_t<G>, ContainerSlot>>>
    ContainerSlot(G&& g) : Shared<ContainerFill>(fill_of(std::forward<G>(g))) {}
    template <typename G>
    static ContainerFill fill_of(G&& g) {
      if constexpr (std::is_invocable_v<G&, unsigned, const ContainerRequest&, ContainerReply&>) {
        return ContainerFill(std::forward<G>(g));
      } else {
        if constexpr (std::is_same_v<std::decay_t<G>, ContainerHandler>)
          if (!g) return ContainerFill();
        return [h = ContainerHandler(std::forward<G>(g))](unsigned a, const ContainerRequest& q, ContainerReply& r) {
          r.take(h(a, q));
        };
      }
    }
  };
  // The handler of a container request, or null; mu_ held. It stays valid
  // without the lock: a replaced handler is retired, not destroyed.
  const ContainerFill* container_handler_locked(uint32_t vm, uint32_t subcommand) const;
  void set_container_locked(uint32_t vm, uint32_t subcommand, ContainerSlot slot);
  // Refreshes the direct look-up of containers_; mu_ held.
  void index_containers_locked();
  // A request and a reply kept from earlier ones (or made); each request
  // uses one of its own, the last one given back or one taken under mu_.
  struct Held {
    ContainerRequest request;
    ContainerReply reply;
  };
  Held* take_held_locked();
  // Keeps a reply's data as a continued transfer, in the room of a finished
  // one when there is; the handle. mu_ held.
  uint32_t open_continued_locked(std::vector<uint8_t>& data, uint32_t status);

  sim::System& sys_;
  unsigned major_ = 250;
  mutable std::mutex mu_;
  std::vector<Adapter> adapters_;
  std::vector<sim::NodeState> states_;
  // Bit i: adapter i was removed (at most 16 adapters); read on every
  // request without the lock.
  std::atomic<uint32_t> removed_{0};
  std::atomic<size_t> scripted_{0};   // scripts_.size()
  std::atomic<bool> logHeld_{false};  // log_ holds records
  std::map<uint16_t, Shared<FibHandler>> commands_;
  std::map<std::pair<uint32_t, uint32_t>, ContainerSlot> containers_;
  // The handlers of containers_ by VM command and subcommand below these,
  // read without the lock: an entry changes only under it (null meanwhile,
  // which sends the reader to the map), and what it points to stays.
  static constexpr uint32_t kDirectVms = 4, kDirectSubs = 512;
  std::unique_ptr<std::atomic<const ContainerFill*>[]> directContainers_ =
      std::make_unique<std::atomic<const ContainerFill*>[]>(kDirectVms * kDirectSubs);
  std::map<std::pair<uint16_t, uint32_t>, Shared<FibHandler>> requests_;
  std::map<uint32_t, Shared<ScsiHandler>> scsi_;
  std::vector<Script> scripts_;
  std::map<unsigned long, Shared<IoctlHandler>> ioctls_;
  std::vector<std::unique_ptr<Held>> held_;  // all that were made
  std::vector<Held*> spare_;                 // those done with, for the next requests
  std::atomic<Held*> lastHeld_{nullptr};     // the one given back last, taken without the lock
  std::vector<Shared<ContainerFill>> retired_;  // replaced handlers a request may still run
  UnitProbe probe_;
  std::vector<BootDisk> bootDisks_;
  std::deque<FibRecord> log_;  // the latest log_limit, the oldest dropped first
  struct Reader {
    unsigned adapter;
    std::deque<std::array<uint8_t, 512>> queue;
  };
  std::map<uint32_t, Reader> readers_;
  uint32_t nextReader_ = 0x100;
  struct Continued {
    std::vector<uint8_t> data;
    uint32_t status;
  };
  std::map<uint32_t, Continued> continued_;
  std::vector<std::map<uint32_t, Continued>::node_type> spareContinued_;  // finished ones, their room kept
  uint32_t nextContinued_ = 1;
  struct SesSent {
    std::mutex mu;
    std::map<unsigned, std::vector<std::vector<uint8_t>>> pages;
  };
  std::shared_ptr<SesSent> sesSent_ = std::make_shared<SesSent>();
};

}  // namespace simfsa
