// Simulated QT7 controllers and their driver. Qt7Model is the controller
// model as plain C++: one or two controllers with 4 channels of 2 ATA device
// positions, eight array places (four for each controller), array tasks
// (rebuild, integrity check, expansion) that advance with the simulated
// clock, the driver's event log, settings, battery, enclosures and the error
// log. It answers every
// request of "/dev/hw3xx" by number with the wire formats of
// qt7plugin/hw3xx.h, in the 32-bit or the 64-bit layout. Qt7Family puts it
// behind the simulator core as family "qt7". Thread-safe: one mutex guards
// the state.
//
// Scenario section "qt7" (every key optional):
//   {"major": 253, "node": "present" | "missing" | "wrong_major" | "regular_file",
//    "proc_line": true, "version": {"major": 1, "minor": 20, "build": 3},
//    "version_text": "1.20.3", "date_text": "Mar 02 2006", "ms_per_percent": 600,
//    "hardware_type": 2, "dimm_mb": 64,
//    "settings": {"write_cache": 1, "hot_spares": 1, "hot_swap": 1, "alarm": 1, "smart_check": 1,
//                 "write_mode": 0, "read_threshold": 8, "write_threshold": 8, "submit_threshold": 4,
//                 "channel_threshold": 16, "original_channel_count": 4, "maintenance_length": 10},
//    "controllers": [{"irq": 11, "bus_master": "0xD000", "slot": 3, "bios": "0xC8000",
//                     "disks": [{"channel": 0, "position": 0, "model": "...", "serial": "...",
//                                "firmware": "...", "sectors": 78165360, "udma": 5, "mdma": 2,
//                                "smart": 0, "needs_rebuild": false, "failed": false,
//                                "identify": {"1": 16383}}],
//                     "arrays": [{"index": 0, "name": "System", "mode": "mirroring",
//                                 "disks": [0, 2], "block": 64}]}],
//    "battery": {"module": 1, "pack": 1, "charge_status": 32, "cycles": 3, "temperature": 30, "voltage": 4100},
//    "enclosures": [{"number": 0, "type": 20, "valid": 5, "readings": [90, 0, 0, 3000, 0, 0, 45, 5000, 12000]}],
//    "error_log": [{"w0": 1, "w1": 2, "h": 3, "b0": 4, "b1": 5}],
//    "events": [{"code": "0x100", "level": 2, "params": [0]}],
//    "faults": [{"controller": 1, "kind": "fail" | "slow", "delay_ms": 10000, "errno": "EIO", "after": 0,
//                "persistent": false, "at_ms": 3000, "until_ms": 30000}],
//    "actions": [{"at_ms": 60000, "do": "fail_disk" | "pull_disk" | "add_disk" | "event" | "fault",
//                 "controller": 0, "channel": 1, "position": 0, ...}]}
// A fault (listed, armed at "at_ms" when given, or the action "fault" with the
// same keys) makes a controller stop answering ("fail", the default) or
// answer late ("slow", delay_ms required) (ControllerFault). "until_ms" ends
// it: a request made from that scenario time on (ms since the load, as
// "at_ms") is untouched; one made before and still waiting ends as the fault
// says. It must be later than the fault's or the action's "at_ms".
// Array disks are device numbers of their controller (channel x 2 + position),
// an array's index one of its controller's places (0-3, 4-7);
// modes: "striping", "mirroring", "parity", "distributed-parity", "spanning"
// or the driver's code.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qt7plugin/hw3xx.h"
#include "sim/core.h"

#define SIMQT7_API __attribute__((visibility("default")))

namespace simqt7 {

enum Raid : int { kStriping = 0, kMirroring = 1, kParity = 2, kDistParity = 4, kSpanning = 8 };
// Driver status of an array's task (request 0x400a).
enum Task : int { kIdle = 0, kAutoRebuild = 1, kRebuild = 2, kCheck = 3, kExpansion = 4 };

struct DiskSpec {
  std::string model = "SIM ATA DISK";
  std::string serial = "SIM0000000";
  std::string firmware = "1.00";
  uint64_t sectors = 78165360;
  int udma = 5;                      // highest Ultra DMA mode, -1 none
  int mdma = 2;                      // highest multiword DMA mode, -1 none
  int smart = 0;                     // driver SMART status byte
  std::map<int, uint16_t> identify;  // raw words over the built ones
};

// The driver keeps a controller's arrays in its own places of the eight:
// controller c's are c x 4 to c x 4 + 3, and a new one takes the first free
// of them.
constexpr int kArraysPerController = 4;

// Utility rates run from 0 to 31 (the range hosts are offered); the driver
// keeps a higher one as 31.
constexpr uint8_t kRateDefault = 16, kRateMax = 31;

struct Disk {
  bool present = false;
  bool failed = false;
  bool needs_rebuild = false;
  bool led = false;
  DiskSpec spec;
  uint8_t rate[3] = {kRateDefault, kRateDefault, kRateDefault};  // synchronization, rebuild, expansion
};

struct Array {
  bool exists = false;
  int raid = kStriping;
  std::vector<int> members;  // disk ids (controller x 8 + channel x 2 + position)
  std::string name;
  uint16_t block = 64;
  int task = kIdle;
  double progress = 0;
  int rebuild_disk = -1;
  int new_raid = 0;
  std::vector<int> added;
};

struct Enclosure {
  uint8_t type = 20;
  uint8_t valid = 0x05;
  uint16_t readings[9] = {90, 0, 0, 3000, 0, 0, 45, 5000, 12000};
};

struct Controller {
  uint32_t bus_master = 0xD000, irq = 11, slot = 3, bios = 0xC8000;
  uint32_t base[5] = {0x1F0, 0x170, 0x3F6, 0x376, 0};
  uint32_t info[5] = {0xE000, 0xE400, 0xE800, 0xEC00, 0xF000};
  uint32_t word4196 = 0x10000;
  uint16_t half4200 = 0x1234;
  uint8_t byte4202 = 1;
};

struct Battery {
  uint32_t module = 1, pack = 1, charge_status = 32, cycles = 3, temperature = 30, voltage = 4100;
};

// A controller that stopped answering (Fail). The driver keeps its own tables
// (counts, arrays, disk blocks, statuses, events, settings) and answers them
// itself; a request addressed to the controller (qt7drv::addressed_controller,
// or a creation on its disk blocks) waits for the driver's time-out, delay_ms
// on the simulated clock, and then fails with err. A slow controller (Slow):
// the same requests wait delay_ms, then are answered as without the fault.
// Only the waiting request's thread waits: the model stays free for the
// other controller.
struct ControllerFault {
  enum class Kind { Fail, Slow };
  int controller = 0;
  int err = EIO;
  unsigned delay_ms = 0;
  unsigned after = 0;       // requests to the controller let through first
  bool persistent = false;  // every later request too, not only the next
  Kind kind = Kind::Fail;
  // Requests made from this scenario time on (ms since the scenario was
  // loaded) are untouched; the plan is over.
  std::optional<int64_t> until_ms{};
};

struct IoResult {
  int rc = 0;  // 0 or a negative errno
  size_t request_bytes = 0;
  size_t reply_bytes = 0;
};

class SIMQT7_API Qt7Model {
 public:
  Qt7Model();

  // --- Configuration ---
  void set_controllers(int n);  // 1 or 2
  int controllers() const;
  Controller& controller(int c);
  void set_disk(int disk, const DiskSpec& spec);  // disk id
  bool define_array(int index, int raid, const std::vector<int>& disks, const std::string& name, uint16_t block);
  void set_version(unsigned major, unsigned minor, unsigned build);
  void set_version_texts(const std::string& version, const std::string& date);
  void set_setting(unsigned long get_request, uint32_t value);
  uint32_t setting(unsigned long get_request) const;
  void set_ms_per_percent(double ms);
  void set_hardware_type(uint8_t t);
  void set_dimm_mb(uint32_t mb);
  Battery& battery();
  void set_enclosure(int number, const Enclosure& e);
  void add_log_entry(const qt7drv::ErrorLogEntry& e);
  // Requests 0x4005 and 0x4111 in the 64-bit layout.
  void set_wide(bool wide);

  // --- Scenario actions and events ---
  void fail_disk(int disk);
  void pull_disk(int disk);
  void add_disk(int disk, const DiskSpec& spec);
  void set_needs_rebuild(int disk, bool on);
  void set_task(int array, int task, double progress);
  void queue_event(uint32_t code, std::vector<uint32_t> params, uint32_t level = 0);

  // --- Controller faults ---
  void add_controller_fault(const ControllerFault& f);
  void clear_controller_faults();
  // The fault that hits this request made at scenario time scenario_ms
  // (counted against each plan's "after"), none when the request names no
  // faulted controller.
  std::optional<ControllerFault> take_controller_fault(unsigned long code, const void* arg, int64_t scenario_ms = 0);

  // --- Driver ---
  IoResult ioctl(unsigned long code, void* arg);
  void tick(int64_t delta_ms);
  // True once after new log entries arrived: the family raises SIGIO then.
  bool take_signal();

  // --- Inspection ---
  Array array(int index) const;
  Disk disk(int id) const;
  int block_of(int disk) const;  // -1 when the disk is not in the table
  size_t queued_events() const;
  bool disk_write_cache() const;

 private:
  // Helpers expect the mutex held.
  std::vector<int> block_disks() const;
  int block_index(int disk) const;
  void build_identify(int disk, qt7drv::Identify& out) const;
  void build_controller(int c, qt7drv::ControllerRecord& r) const;
  void build_array(int a, qt7drv::ArrayRecord& r) const;
  uint8_t array_status(const Array& a) const;
  uint32_t capacity(int raid, const std::vector<int>& members) const;
  bool assigned(int disk) const;
  void push_event(uint32_t code, std::vector<uint32_t> params, uint32_t level);
  void finish(int a);
  IoResult do_create(qt7drv::CreateFrame& f);
  IoResult do_delete(qt7drv::DeleteFrame& f);
  IoResult do_task(unsigned long code, qt7drv::TaskFrame& f);
  IoResult do_expan(qt7drv::ExpanFrame& f);

  mutable std::mutex mu_;
  struct ArmedFault {
    ControllerFault f;
    unsigned seen = 0;
  };
  std::vector<ArmedFault> faults_;
  int controllers_ = 1;
  Controller ctrl_[2];
  Disk disks_[16];
  Array arrays_[qt7drv::kMaxArrays];
  std::deque<qt7drv::LogEvent> events_;
  std::vector<qt7drv::ErrorLogEntry> log_;
  std::map<unsigned long, uint32_t> settings_;
  std::map<int, Enclosure> enclosures_;
  Battery battery_;
  uint32_t version_word_ = 1u | (20u << 16) | (3u << 24);
  std::string version_ = "1.20.3", date_ = "Mar 02 2006";
  uint16_t notify_kind_ = 0;
  uint8_t notify_detail_ = 0;
  double ms_per_percent_ = 600;
  uint8_t hardware_type_ = 2;
  uint32_t dimm_mb_ = 64;
  bool wide_ = false;
  bool signal_ = false;
  bool disk_write_cache_ = true;
};

// The family: the node "/dev/hw3xx", the "/proc/devices" line "hw3xx", the
// clock hook, SIGIO on new log entries and the scenario section.
class SIMQT7_API Qt7Family : public sim::Family {
 public:
  Qt7Family(sim::System& sys, const nlohmann::json& section);
  ~Qt7Family() override;

  Qt7Model& model() { return *model_; }
  unsigned major_number() const { return major_; }
  static const char* node_path() { return "/dev/hw3xx"; }
  void remove_proc_line();
  void restore_proc_line();
  // Queues a driver event and signals it as the driver would.
  void raise_event(uint32_t code, std::vector<uint32_t> params, uint32_t level = 0);
  // Raises SIGIO when the model has new log entries.
  void flush_signal();

 private:
  std::shared_ptr<Qt7Model> model_;
  std::shared_ptr<sim::Device> dev_;
  sim::System& sys_;
  unsigned major_ = 253;
};

}  // namespace simqt7
