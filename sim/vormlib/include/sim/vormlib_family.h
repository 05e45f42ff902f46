// The Vorm family of the simulator core: the model behind the stand-in of
// the vendor library libvormlib.so. The stand-in (C linkage, built outside
// build/lib so the plain-name load can only find it when this family made
// it resident) hands every call to the model of the installed system.
//
// Scenario section "vormlib" (every key optional):
//   {"library": "present" | "none" | "no_version",   // which stand-in is made resident
//    "version": {"first": "3", "second": "20.01"},   // texts of GetDllVersion
//    "adapters": [{"controller_type": "0x0438", "firmware": "1.02", "max_channels": 2,
//                  "max_drives": 15, "rebuild_rate": 30, "byte_74": 0,
//                  "extended_info": {"80": "0x12"},   // raw bytes over the built record
//                  "notifications": [3, 10],          // queued for PollVormLib
//                  "channels": 2, "sata": false, "paired": false,
//                  "pci": {"bus": 2, "device": 4, "function": 0, "slot": 3, "vendor": "0x1000", "device_id": "0x0407"},
//                  "battery": {"status": 0, "type": 2, "flags": "0x20", "value": 0, "cycles": 12, "capacity": 900,
//                              "days": 366, "name": "BBU-1"},
//                  "patrol": {"mode": 1, "delay": 42}, "alarm": 1, "fast_init": 1, "initiator_id": 7,
//                  "memory_kb": 128, "firmware_text": "...", "activity_flags": 0, "max_speed": 150,
//                  "scsi_rate": 3, "cc_mode": 0, "nvram_capacity": 64,
//                  "nvram": [{"code": 12, "channel": 0, "target": 1, "lun": 0}],
//                  "drives": [{"channel": 0, "target": 1, "type": 0, "vendor": "...", "model": "...",
//                              "revision": "...", "serial": "...", "size_mb": 35003, "size_busy": 0,
//                              "target_speed": 6, "speed": 160, "width": 16, "state": 3, "flags": 3,
//                              "page_state": 0, "rpm": 10000, "blocks": 71687372, "activity": 0,
//                              "processor_kind": 1, "enclosure": true, "saf_te": true}],
//                  "logical_drives": [{"raid": 1, "spans": [[[0, 1], [0, 2]]], "span_blocks": 2097152,
//                                      "stripe": 4, "write": 1, "read": 1, "cache": 0, "state": 2,
//                                      "disk_index": 0, "activity": 0, "size": 0}]}],
//    "request_log": "/real/path",   // the commands logged (the latest log_limit), one a line,
//                                   // written when the system goes
//    "faults": [{"entry": "VormLibCommand", "code": "0x68", "adapter": 0,
//                "raw_command": 200, "sub_command": 5, "channel": 0, "target": 1, "cdb": "0x00",
//                "kind": "status" | "short" | "corrupt" | "slow", "status": "0x100", "delay_ms": 10000,
//                "after": 0, "persistent": false, "keep": 8, "offset": 0, "length": 4, "until_ms": 60000}],
//    "actions": [{"at_ms": 60000, "do": "drive_state", "adapter": 0, "channel": 0, "target": 1, "state": 4,
//                 "activity": 0},
//                {"at_ms": 90000, "do": "logical_drive", "adapter": 0, "number": 0, "state": 1, "activity": 0},
//                {"at_ms": 99000, "do": "nvram", "adapter": 0, "code": 443, "channel": 0, "target": 0},
//                {"at_ms": 99500, "do": "enclosure", "adapter": 0, "channel": 0, "target": 6,
//                 "group": "fan" | "power" | "temperature", "index": 0, "value": 2},
//                {"at_ms": 99900, "do": "battery", "adapter": 0, "status": "0x02", "flags": "0x40"}]}
// A fault's "channel" and "target" name one drive: the command's two
// parameters, or words 3 and 4 of a raw command's record; "cdb" the
// operation code of a SCSI command sent through the pass-through (0x62).
// "status": the call fails with that status, after "delay_ms" when given
// (a dead adapter, given up on after the library's time-out). "slow": the
// call waits "delay_ms" (required), then is answered as without the fault.
// Neither wait holds the model's lock: other calls go on meanwhile.
// "until_ms" ends a fault (also one added by the action "fault", where it
// must be later than the action's "at_ms"): a call made from that scenario
// time on (ms since the load) is untouched; one made before and still
// waiting ends as the fault says.
// Every action queues a notification for its adapter (drive 9, logical
// drive 25, NVRAM 12, enclosure 3, battery 6); the poll thread then asks for
// a poll.
// Numbers may be written as decimal or hex text; unknown keys are refused.
//
// Every call is logged (entry point, code, adapter, parameters, length,
// request and reply bytes, status, simulated time). The model notes when two
// calls are inside it at once (max_concurrent()), which the library never
// allows its callers to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/core.h"
#include "vormlib/vormlib.h"

#define SIMVORMLIB_API __attribute__((visibility("default")))

namespace simvormlib {

// A device on a channel of an adapter (target 0 only on SATA adapters; the
// SATA drive of channel c is the spy server's drive with connection 2c).
struct SIMVORMLIB_API VormDrive {
  unsigned channel = 0, target = 0;
  uint8_t type = 0;  // SCSI peripheral device type: 0 disk, 1, 3 processor, 5
  std::string vendor = "VORMSIM", model = "VDISK 36", revision = "V101", serial;
  uint32_t size_mb = 35003;     // GET_DRIVE_SIZE
  unsigned size_busy = 0;       // GET_DRIVE_SIZE answers "busy" (2) this many times first
  uint8_t target_speed = 0x06;  // GET_TARGET_SPEED byte
  uint16_t speed = 160;         // MB/s of the raw drive page (Brevix)
  uint8_t width = 16;           // bits of the bus (8 or 16)
  uint8_t state = 3;       // device state byte of the configuration image (3 online, 4 failed, 5 rebuilding, 6 spare)
  uint8_t flags = 0x03;    // raw drive page byte 4 (bit 0 valid, bit 1 seen on the bus)
  uint8_t page_state = 0;  // raw drive page byte 6
  uint16_t rpm = 10000;
  uint32_t blocks = 71687372, block_size = 512;
  uint8_t activity = 0;  // per-drive byte of the activity record (1 rebuilding)
  // Processors: the word of command 0x7E and the enclosure record.
  uint32_t processor_kind = 1;
  std::vector<uint8_t> enclosure;  // 372 bytes when present
  bool saf_te = true;
  // Array of a dedicated spare (-1: spare for any array); the transfer
  // rate of the 16-byte transfer parameters (200/201, 200/200).
  int dedicated = -1;
  uint16_t transfer_rate = 80;
  // A rebuild started by a command runs on the simulated clock.
  uint8_t rebuild_progress = 0;
  int64_t rebuild_start = -1;
};

struct SIMVORMLIB_API VormLogicalDrive {
  uint8_t raid = 1;                                               // level byte: 0, 1, 3, 5
  std::vector<std::vector<std::pair<unsigned, unsigned>>> spans;  // (channel, target) members per span
  uint32_t span_blocks = 2097152;
  uint8_t stripe = 4;  // 1..9
  uint8_t write = 1, read = 1, cache = 0;
  uint8_t state = 2;        // GET_LOGICAL_DRV_INFO byte 9: 2 optimal, 1 degraded, 0 offline
  int32_t disk_index = -1;  // operating-system disk of the drive map
  uint8_t activity = 0;     // per-drive byte of the activity record
  uint32_t size = 0;        // size word (0: span blocks times members)
  // A task (the activity byte) started by a command runs on the simulated
  // clock; one set by the scenario stays at `progress`.
  uint8_t progress = 0;
  int64_t task_start = -1;
};

struct SIMVORMLIB_API VormAdapter {
  uint32_t controller_type = 0x0438;
  std::string firmware = "1.02";
  uint8_t max_channels = 2;
  uint32_t max_drives = 15;
  uint16_t rebuild_rate = 30;
  uint8_t byte_74 = 0;
  std::vector<std::pair<size_t, uint8_t>> extended_bytes;  // raw overrides
  std::deque<uint32_t> notifications;
  uint32_t channels = 2;  // GET_CHANNEL_NUMBER
  // SATA adapter: drive names in the model field; paired: the drive of
  // channel c answers at bus c / 2, unit c % 2.
  bool sata = false, paired = false;
  uint8_t pci_bus = 2, pci_device = 4, pci_function = 0, pci_slot = 3;
  uint16_t pci_vendor = 0x1000, pci_device_id = 0x0407;
  uint32_t battery = 0x00;  // GET_BATTERY_INFO bits; 0x80 none here: absent
  bool has_battery = false;
  uint8_t battery_type = 2, battery_flags = 0, battery_value = 0;
  uint16_t battery_cycles = 0, battery_capacity = 0, battery_days = 0;
  std::string battery_name;
  int8_t battery_temperature_trend = 0;
  uint8_t patrol_mode = 1, patrol_delay = 42;
  uint8_t alarm = 1, fast_init = 1, initiator_id = 7;
  uint16_t memory_kb = 128;
  uint8_t memory_ecc = 1;
  std::string firmware_text;
  uint8_t auto_rebuild = 0x20, cc_mode = 0, raw50a = 3, raw50b = 4, raw164_209 = 30, raw164_65 = 1;
  uint8_t raw56 = 0;
  uint16_t raw56_seconds = 600;
  uint8_t scsi_rate = 3, channel_type = 0x03;
  uint32_t max_speed = 150;
  uint8_t chanprop[7] = {0x03, 0x01, 1, 1, 0, 0, 0};
  uint8_t activity_flags = 0;
  std::vector<VormDrive> drives;
  std::vector<VormLogicalDrive> logical_drives;
  // Raw command 200/111 and the like are answered from nothing; a request
  // log keeps what settings sent.
  std::map<uint32_t, std::vector<uint8_t>> raw_pages;  // key: command << 16 | sub
  // Battery records of raw 200/112 by first parameter (16, 17, 18) put in
  // place of the built ones, and the codes of the latest battery commands (200/113).
  std::map<uint32_t, std::vector<uint8_t>> battery_records;
  std::vector<uint32_t> battery_commands;
  // NVRAM event log: entries (64 bytes each, numbered from 0), the number
  // ever written and how many the controller keeps.
  std::vector<std::vector<uint8_t>> nvram;
  uint32_t nvram_written = 0, nvram_capacity = 64;
  // Bad-block table (raw 164/64 with parameter 3), rebuild error table
  // (command 0x78) and the logical drives of 164/65 with parameter 2, as the
  // controller answers them.
  std::vector<uint8_t> bad_blocks, rebuild_errors, affected_lds;
  // Patrol read: running since (simulated ms), length of one pass, passes done.
  bool patrol_running = false;
  int64_t patrol_since = 0;
  int64_t patrol_pass_ms = 60000;
  int32_t patrol_passes = 0;
};

struct SIMVORMLIB_API VormRequest {
  std::string entry;  // "InitVormLib", "VormLibCommand", "PollVormLib", "GetDllVersion"
  int code = -1, adapter = -1, param1 = 0, param2 = 0, length = 0;
  uint32_t raw_command = 0, sub_command = 0;  // command 0x7D only
  uint32_t raw_params[2] = {0, 0};            // command 0x7D only: words 3 and 4 of the record
  int cdb = -1;                               // command 0x62 only: the SCSI operation code
  std::vector<uint8_t> request, reply;
  int status = 0;
  int64_t time_ms = 0;
};

struct SIMVORMLIB_API VormFault {
  enum class Kind { Status, Short, Corrupt, Slow };
  std::string entry;  // empty: any entry point
  std::optional<int> code, adapter;
  std::optional<uint32_t> raw_command, sub_command;
  // One drive: the parameters of a command, words 3 and 4 of a raw one.
  std::optional<int> channel, target;
  std::optional<int> cdb;  // the SCSI operation code of a pass-through (0x62)
  Kind kind = Kind::Status;
  int status = 1;  // Status: what the caller gets (the handler is not run)
  unsigned after = 0;
  bool persistent = false;
  size_t keep = 0;                       // Short: reply bytes kept, the rest zeroed
  size_t offset = 0, length = SIZE_MAX;  // Corrupt: reply bytes inverted
  unsigned delay_ms = 0;                 // Status: the call first waits this long; Slow: before its answer
  // Calls made from this scenario time on (ms since the scenario was loaded,
  // as "at_ms" counts) are untouched; the fault is over.
  std::optional<int64_t> until_ms{};
};

class SIMVORMLIB_API VormModel {
 public:
  VormModel() = default;
  // Adapters, version texts and faults from a scenario section.
  void load(const sim::Section& section);

  // The four entry points.
  int init();
  int command(int code, int adapter, int p1, int p2, int length, void* data);
  int poll(int adapter, void* notification);
  void version(void* record);
  // After an entry point: the wait of a delayed failure it met, on the
  // simulated clock and outside the model's lock (the library fails a dead
  // adapter's call only after its time-out, other calls go on meanwhile).
  void wait_fault();

  // The clock of the calls' times and waits; the faults' "until_ms" counts
  // from the time it is set (the scenario's load).
  void set_clock(sim::Clock* clock);
  // Requests (and battery commands) kept: the latest n.
  void set_log_limit(size_t n) { log_limit_ = n; }
  // State (guarded by the model's lock; copies out).
  std::vector<VormRequest> log() const;
  void clear_log();
  // Off: requests are answered but not kept (for long runs that never read
  // the log).
  void set_logging(bool on);
  int add_fault(const VormFault& f);
  void clear_faults();
  // A fault as the scenario writes it (the keys of "faults").
  static VormFault fault_of(const sim::Section& f);
  void queue_notification(int adapter, uint32_t number);
  size_t adapter_count() const;
  void set_adapters(const std::vector<VormAdapter>& adapters);
  std::vector<VormAdapter> adapters() const;
  int max_concurrent() const;
  // Changes one adapter under the model's lock.
  template <typename Fn>
  void edit_adapter(size_t adapter, Fn fn) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (adapter < adapters_.size()) fn(adapters_[adapter]);
  }
  // Each command then takes a little real time, so that calls made at the
  // same time would overlap inside the model.
  void set_slow(bool on) { slow_ = on; }
  // The 512-byte page the raw command 200/5 reads for a drive (positions of
  // its running operations); zeros until set.
  void set_drive_page(int adapter, int channel, int target, const std::vector<uint8_t>& page);
  void set_drive_page(int adapter, int channel, int target, const uint8_t* page, size_t n);
  // A raw reply put in place of what the model builds (configuration image,
  // array table, drive map): the bytes go out as they are, cut or zero-filled
  // to the caller's length.
  void set_reply(int adapter, int code, const std::vector<uint8_t>& bytes);
  // The same from a buffer; a reply set before keeps its storage (a fuzzer
  // sets every reply anew for each input).
  void set_reply(int adapter, int code, const uint8_t* bytes, size_t n);
  // Every command answers from the adapter's state again.
  void clear_replies();
  // Appends an NVRAM log entry (the next sequence number) with a message
  // code and the address bytes; older entries than the capacity are dropped.
  void add_nvram(size_t adapter, uint32_t code, int channel, int target, int lun,
                 const std::vector<uint8_t>& sense = {});
  // Built GET_EXTENDED_ADAPTER_INFO record of an adapter.
  std::vector<uint8_t> extended_info(size_t adapter) const;

  std::string version_first = "3";
  std::string version_second = "20.01";

 private:
  struct Armed {
    VormFault f;
    unsigned seen = 0;
    bool spent = false;
  };
  // The fault that applies to this call, if any (counts matching calls).
  std::optional<VormFault> match(const VormRequest& r);
  // A slow adapter's call: the lock is let go for its wait, so that other
  // calls go on, and taken again to serve it.
  void wait_slow(std::unique_lock<std::mutex>& lk, const std::optional<VormFault>& f);
  int handle(VormRequest& r, void* data);
  int raw(VormRequest& r, VormRawCommand& cmd);
  int passthru(VormAdapter& a, int channel, int target, VormScsiPassThru& block);
  int passthru_page(VormDrive& d, VormScsiPassThru& block, uint8_t* data);
  void config_image(const VormAdapter& a, uint8_t* out, size_t n) const;
  void add_nvram_locked(VormAdapter& a, uint32_t code, int channel, int target, int lun,
                        const std::vector<uint8_t>& sense);
  void patrol_advance(VormAdapter& a);
  std::vector<uint8_t> drive_page(VormAdapter& a, unsigned bus, unsigned unit);
  VormDrive* drive_at(VormAdapter& a, unsigned channel, unsigned target);
  void finish(VormRequest& r, const std::optional<VormFault>& f, void* reply, size_t n);
  int64_t now() const;
  // Drive and logical-drive tasks: started, read and stopped by commands,
  // advanced with the simulated clock (vormlib_tasks.cpp).
  void advance(VormAdapter& a);
  bool task_command(VormRequest& r, VormAdapter& a, void* data, int& status);

  mutable std::mutex mutex_;
  std::vector<VormAdapter> adapters_;
  std::deque<VormRequest> log_;
  std::atomic<size_t> log_limit_{sim::kDefaultLogLimit};
  std::vector<Armed> faults_;
  // Keys packed into one number (adapter, channel, target; adapter, code):
  // the scan looks a page up on every retry of its raw drive command.
  static unsigned __int128 page_key(int adapter, int channel, int target) {
    return (unsigned __int128)uint32_t(adapter) << 64 | uint64_t(uint32_t(channel)) << 32 | uint32_t(target);
  }
  static uint64_t reply_key(int adapter, int code) { return uint64_t(uint32_t(adapter)) << 32 | uint32_t(code); }
  std::map<unsigned __int128, std::vector<uint8_t>> drive_pages_;
  std::map<uint64_t, std::vector<uint8_t>> replies_;
  std::vector<uint8_t> scratch_;  // a reply being built (under mutex_)
  sim::Clock* clock_ = nullptr;
  int64_t origin_ms_ = 0;  // steady time the clock was set
  int inside_ = 0, max_inside_ = 0;
  bool slow_ = false;
  bool logging_ = true;
};

class SIMVORMLIB_API VormFamily : public sim::Family {
 public:
  VormFamily(sim::System& sys, const nlohmann::json& section);
  ~VormFamily() override;
  VormModel& model() { return *model_; }
  // Which stand-in was made resident ("present", "none", "no_version").
  const std::string& library() const { return library_; }
  // Full path of a stand-in build ("present" or "no_version").
  static std::string stand_in_path(const std::string& variant);
  // Lets go of the stand-in this family made resident (tests that look
  // whether the plug-in gave its own hold back).
  void release_library();

 private:
  friend std::shared_ptr<VormModel> current_model();
  std::shared_ptr<VormModel> model_;
  std::string library_ = "present";
  std::string request_log_;  // written when the family goes (real path)
  void* handle_ = nullptr;
};

// The model the stand-in serves: the "vormlib" family of the installed
// system, or null when there is none.
SIMVORMLIB_API std::shared_ptr<VormModel> current_model();

}  // namespace simvormlib
