// Simulated QS9 controllers and their driver. Qs9Model is the controller
// model as plain C++: one or two adapters with 4 channels of 2 disk positions,
// arrays (four per adapter), per-array activities that advance with time,
// the driver's event queue, settings, batteries and swap-box enclosures. It
// answers every driver request by number with the driver's wire formats
// (qs9api/qs9driver.h). Qs9Family (qs9_family.h) puts it behind the
// simulator core as family "qs9". Thread-safe: one mutex guards the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qs9api/qs9driver.h"

namespace simqs9 {

// Array kinds as the driver stores them; stripe-mirroring is created as 257
// and kept as kind 1 with four or more members.
enum Kind : int {
  kStriping = 0,
  kMirroring = 1,
  kParity = 2,
  kDistParity = 4,
  kSpan = 8,
  kJbod = 16,
  kStripeMirror = 257
};

// Driver activity codes of an array.
enum Activity : int8_t {
  kIdle = 0,
  kEngineRebuild = 1,
  kRebuild = 2,
  kCheck = 3,
  kExpansion = 4,
  kRebuildPaused = 5,
  kExpanPaused = 6,
  kCheckPaused = 7,
  kRaid5Init = 8
};

struct DiskSpec {
  std::string model = "SIM ATA DISK";
  std::string serial = "SIM0000000";
  std::string firmware = "1.00";
  uint32_t sectors = 78165360;  // 40 GB
  int udma = 5;                 // highest Ultra DMA mode, -1 none
  int mdma = 2;                 // highest multiword DMA mode
  int smart = 1;                // driver SMART state: 1 ok, 0 not available, 2 failing, 3 not supported
  // Raw IDENTIFY words laid over the ones built from the fields above
  // (word index -> value), for drives that report odd geometry or modes.
  std::map<int, uint16_t> identify;
};

// Utility rates run from 0 to 31 (the range hosts are offered); the driver
// keeps a higher one as 31.
constexpr uint8_t kRateDefault = 16, kRateMax = 31;

struct Disk {
  bool present = false;
  bool failed = false;  // present but not usable
  bool needs_rebuild = false;
  DiskSpec spec;
  uint8_t rate[3] = {kRateDefault, kRateDefault, kRateDefault};  // synchronization, rebuild, expansion
};

struct Array {
  bool exists = false;
  int kind = kStriping;      // driver kind (1 for stripe-mirroring too)
  std::vector<int> members;  // disk block indices 0-15
  std::string name;
  uint16_t stripe = 64;  // stripe block size
  uint16_t generation = 1;
  int8_t activity = kIdle;
  double progress = 0;    // per cent of the running activity
  uint8_t integrity = 0;  // result of the last check
  int rebuild_member = -1;
  uint32_t check_flag = 0;
  // Target of a running expansion or conversion.
  int new_kind = 0;
  std::vector<int> new_members;
  uint16_t new_stripe = 0;
};

struct Battery {
  bool module = false, pack = false;
  uint32_t status = 0x20;  // BatteryStatus word: fully charged
  uint32_t cycles = 0, temperature = 2980, voltage = 8200;
};

struct Enclosure {
  uint32_t type = 17;
  uint32_t fans[3] = {3000, 3000, 0};
  uint32_t temps[3] = {70, 72, 0};  // half degrees Celsius
  uint32_t v5 = 1, v12 = 1, status = 0x40;
  bool powered = true;
};

struct Adapter {
  uint32_t device_id = 0x6622;
  uint32_t vendor_id = 0xF1A5, subsystem_id = 0x0001, class_code = 0x010400;
  uint32_t irq = 11, slot = 3, busmaster = 0xD000, rom = 0xC8000;
  uint32_t io1[2] = {0xD400, 0xD800}, io2[2] = {0xDC00, 0xE000};
  uint32_t dimm_mb = 64;
  uint32_t scsi_target_base = 0;  // SCSI target of array slot g is this plus g
  Battery battery;
  std::map<int, Enclosure> enclosures;  // by channel 0-3
};

// Result of one request: the ioctl's return (0 or a negative errno) and the
// bytes taken and written, for the request log and reply faults.
struct IoResult {
  int rc = 0;
  size_t request_bytes = 0;
  size_t reply_bytes = 0;
  // The wait the request owes on the clock under an adapter fault: a failed
  // one's before it returns, a slow one's before it is answered.
  unsigned delay_ms = 0;
};

class Qs9Model {
 public:
  Qs9Model();

  // --- Configuration (before or while requests come) ---
  void set_adapters(int n);  // 1 or 2
  int adapters() const;
  Adapter& adapter(int a);
  void set_disk(int adapter, int channel, int position, const DiskSpec& spec);
  // Builds an array directly (scenario set-up); false when the slot or disks are unusable.
  bool define_array(int adapter, int index, int kind, const std::vector<int>& device_ids, const std::string& name,
                    uint16_t stripe = 64);
  // Driver version word: major in bits 0-15, minor 16-23, beta 24-31.
  void set_version(int major, int minor, int beta = 0);
  void set_version_text(const std::string& version, const std::string& timestamp);
  void set_setting(unsigned long get_request, uint32_t value);
  uint32_t setting(unsigned long get_request) const;
  // Simulated milliseconds an activity takes per per-cent at the default rate.
  void set_ms_per_percent(double ms);

  // --- Scenario actions (disk index = adapter * 8 + channel * 2 + position) ---
  void fail_disk(int disk);
  void pull_disk(int disk);
  void add_disk(int disk, const DiskSpec& spec);
  void set_disk_needs_rebuild(int disk, bool on);
  void queue_event(uint32_t code, std::vector<uint32_t> params, uint32_t level = 0);

  // --- Faults ---
  // An adapter that stops answering (Fail): every request that names it
  // (its controller record and type, its disks' SMART states and rates, its
  // battery, memory, enclosures and arrays) fails with err, after `after`
  // such requests went through; once, or from then on. The driver's own
  // tables (counts, array definitions, disk blocks, activities, events)
  // still answer. A slow adapter (Slow): the same requests each wait
  // delay_ms, then are answered as without the fault.
  struct AdapterFault {
    enum class Kind { Fail, Slow };
    int adapter = 0;
    int err = 5;
    unsigned after = 0;
    bool persistent = false;
    unsigned delay_ms = 0;  // Fail: each request first waits this long; Slow: the wait before the answer
    Kind kind = Kind::Fail;
    // Requests made from this scenario time on (ms since the scenario was
    // loaded) are untouched; the plan is over.
    std::optional<int64_t> until_ms{};
  };
  void add_fault(const AdapterFault& f);
  void clear_faults();
  // How many requests named the adapter so far (failed ones included).
  unsigned long adapter_requests(int adapter) const;
  // The fault that hits this request at scenario time scenario_ms, if any;
  // counts the request against its adapter and the plan's "after". The
  // family's device takes it, waits outside the model's lock, then fails
  // the request or has it served.
  std::optional<AdapterFault> take_fault(unsigned long code, const void* arg, int64_t scenario_ms);

  // --- Driver ---
  // Serves one request on the caller's buffer, faults applied (a slow one's
  // answer comes at once, its wait in delay_ms). Unknown numbers give -ENOTTY.
  IoResult ioctl(unsigned long code, void* arg, int64_t scenario_ms = 0);
  // Serves one request as if no fault were planned; counts nothing.
  IoResult serve(unsigned long code, void* arg);
  // Moves activities on by delta_ms of simulated time.
  void tick(int64_t now_ms, int64_t delta_ms);

  // --- Inspection (tests) ---
  Array array(int global_id) const;
  uint32_t array_sectors(int global_id) const;  // 0 when there is no such array
  Disk disk(int index) const;
  size_t queued_events() const;
  std::vector<qs9::LOGEVENT> peek_events() const;
  int identify_requests() const;
  // The last identify command (0 off, 1 on) sent to a driver channel (the
  // second controller's ports are channels 4 to 7); -1 when none was.
  int identify(int driver_channel) const;
  // Opens and closes of the driver node (counted by the family's device).
  void note_open(bool open);
  int opens() const;
  int closes() const;

 private:
  // The adapter a request names, -1 for the driver's own tables.
  static int adapter_of(unsigned long code, const void* arg);
  std::optional<AdapterFault> take_fault_locked(unsigned long code, const void* arg, int64_t scenario_ms);
  IoResult serve_locked(unsigned long code, void* arg);
  std::vector<AdapterFault> faults_;
  unsigned long adapter_requests_[2] = {0, 0};
  // All private helpers expect the mutex held.
  void build_blocks(qs9::BLOCK* out) const;
  void build_ary(int g, qs9::ARY& out) const;
  void build_adapter(int a, qs9::HW_ADAPTER_EXTENSION& ext) const;
  bool member_ok(const Array& ar, size_t m) const;
  int bad_members(const Array& ar) const;
  int tolerance(const Array& ar) const;
  uint8_t array_flags(const Array& ar) const;
  uint32_t capacity(int kind, const std::vector<int>& members) const;
  bool disk_free(int block) const;
  bool valid_layout(int kind, size_t n) const;
  int find_spare(int adapter_no) const;
  void push_event(uint32_t code, std::vector<uint32_t> params, uint32_t level);
  void on_member_lost(int block);
  bool spares_take_over() const;
  void take_over(int g, int m);
  void take_over_critical_arrays();
  void finish(int g);
  IoResult do_create(qs9::CreateArrayRequest& r);
  IoResult do_delete(qs9::DeleteArrayRequest& r);
  IoResult do_check(qs9::IOCTL_HARNWICK_CHECKINTEGRITY_FRAME& f);
  IoResult do_rebuild(qs9::IOCTL_HARNWICK_REBUILD_FRAME& f);
  IoResult do_expan(qs9::IOCTL_HARNWICK_EXPANCONV_FRAME& f);
  IoResult do_enclosure(qs9::EnclosureRequest& r);

  mutable std::mutex mu_;
  int adapters_ = 1;
  Adapter ad_[2];
  Disk disks_[16];
  Array arrays_[8];
  uint32_t version_word_ = 1 | (30u << 16);
  std::string version_ = "1.30.0.12", timestamp_ = "Jan 10 2006 12:00:00";
  std::map<unsigned long, uint32_t> settings_;
  std::deque<qs9::LOGEVENT> events_;
  std::deque<qs9::HARNWICKNOTIFICATION> notes_;
  uint32_t queue_num_ = 0;
  int64_t now_ms_ = 0;
  double ms_per_percent_ = 600;
  int identify_requests_ = 0;
  std::map<int, int> identify_;  // driver channel -> last command
  int opens_ = 0, closes_ = 0;
};

}  // namespace simqs9
