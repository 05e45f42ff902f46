// The TEVO family of the simulator core: host RAID controllers whose
// drivers list each controller as /proc/scsi/<driver>/<host> (with the
// family mark and a "Major:" line) and serve it on the character node
// "/dev/<driver>-<index>" (index within the driver's directory, which is
// also the minor number). ioctl 0xAAAA takes the firmware request block:
// the simulated firmware reads the block, routes it by the addressed path
// and the CDB, writes the reply status and sense, and never writes more
// data than the block's own data length (nor more than it has).
//
// Scenario section "tevo" (every key optional):
//   {"controllers": [{"driver": "TVRA", "host": 3, "major": 240,
//      "node": "present" | "missing" | "wrong_minor" | "wrong_major" | "regular_file",
//      "open_errno": "EACCES",           // every open of the node fails so
//      "proc_text": "...",               // whole host file (default: mark and "Major:<major>")
//      "inquiry": {...},                 // what the controller itself answers (path of length 0)
//      "disks": [{"path": "0001",        // the device path's bytes in hex
//                 "vendor": "TVSIM", "model": "DISK", "revision": "1.0", "serial": "S0",
//                 "type": 0, "vpd": {"0x80": "hex bytes", ...},  // pages besides page 0
//                 "block0": "hex", "disk_name": "sda", "true_id": 5,
//                 "mode": {"current0": "hex", "changeable0": "hex", "current1": "hex"},
//                 "metadata": "hex",           // the array record on the drive (or of the array)
//                 "safte": {"config": "hex", "status": "hex", "slots": "hex"},  // READ BUFFER 0, 1, 4
//                 "ses": {"pages": {"0": "hex", "1": "hex", "2": "hex", "7": "hex", "10": "hex"},
//                         "encserv": true, "download_done": 16}}]}],
//        // SES control pages (2, 6, 0x0E) are taken when bytes 4-7 match the
//        // configuration page's generation code; page 0x0E is answered from
//        // the download's state unless given
//      "phys": [{"sas_address": "500605b000000001", "attached_sas_address": "5000c50001a2b3c4",
//                "attached_device_type": "0x10", "negotiated_rate": 9, "min_rate": "0x98",
//                "max_rate": "0x99", "change_count": 0, "initiator": 8, "target": 0,
//                "attached_initiator": 0, "attached_target": 8, "attached_phy": 0}],
//      "phy_count": 40,                  // what the phy reply claims (default: the list's size)
//      "config_words": [1, 2, 3, 4, 5, 6, 7, 8],   // controller configuration at 154-168
//      "nv_segments": {"1": "hex"},
//      "vendor_config": "hex",           // 16 bytes at 20 of the vendor configuration reply
//      "nv_corrupt": 100000,             // this flash byte (segment 0x90000000) reads back changed
//      "pages": [{"path": "", "code": 0, "index": 0, "data": "hex"}],  // 5A replies as given
//      "firmware": {"unique_id": 4096, "units_per_page": 0, "raid_definitions": 35, "arrays": 8,
//                   "max_raid10": 4, "buses": 8, "raid0_members": 8, "raid1_members": 2,
//                   "raid10_members": 8, "spares_in_pool": 4, "spares_per_raid": 2, "smp_pages": 16,
//                   "coercion": 0,
//                   "adapter": {"interface": 5, "status": 0, "bus_speed": 1, "vendor": "0x1DE5",
//                               "device": "0x0200", "sub_vendor": 0, "sub_device": 0, "bus": 3,
//                               "slot": 9, "function": 0, "ports": 4, "max_targets": 16},
//                   "devices": [{"port": 0, "id": 0, "lun": 0, "type": 0, "capacity": 1000000,
//                                "speed": 9, "width": 16}]}}],
//        // the pages of a controller from its features: root query, function page, configuration
//        // (controller and adapter units), physical-device pages; raw "pages" win
//      "tasks": [{"path": "0120", "function": 2, "priority": 16, "end": 200, "current": 50,
//                 "per_second": 0, "sticky": false}],   // running background tasks
//      "task_rate": 100,                 // points a second of the tasks the firmware starts
//      "function_bytes": {"58": 0},      // controller function page bytes set by offset
//      "events": [{"path": "10", "key": 6, "asc": 81, "qualifier": 7, "status": 128},
//                 {"raw": "88 bytes hex"}],   // the firmware event log (request 4D)
//      "events_sticky": false,           // replies leave the log as it is
//      "events_claim": 20,               // the count every reply states
//   Verify and rebuild starts and ends, the end of an initialisation
//   (ZeroDeviceCompleted) and disks attached or detached add events to the log.
//   Action requests change the model: metadata writes per disk and array, define
//   logical device (answering the new relative path 10 k) and define array (a
//   new configuration unit, members moved under it), configure and release single,
//   block and unblock, create and delete spare, change drive, recreate (a rebuild),
//   verify and initialise (tasks), abort, priority, cache, delete (unit gone).
//    "faults": [{"controller": 0, "path": "0001", "opcode": "0x12", "errno": "EIO",
//                "status": 2, "sense_key": 5, "asc": "0x24", "ascq": 0,
//                "after": 0, "persistent": false,
//                "csmi_code": "0xCC770014", "csmi_return": 3}],  // CSMI: header return code
//    "actions": [{"at_ms": 3000, "do": "raise_event", "controller": 0, "path": "02", "key": 6, "asc": 129},
//                {"at_ms": 5000, "do": "detach_disk", "controller": 0, "path": "0102"}]}
//   Timed actions: an event (the keys of "events") logged, or a disk pulled
//   (DeviceRemoved logged), when the clock reaches at_ms after the start.
// Page 0 of a disk lists the pages given under "vpd" (sorted); a VPD page
// is answered as written, whatever its length field claims.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/core.h"

#define SIMTEVO_API __attribute__((visibility("default")))

namespace simtevo {

struct SIMTEVO_API TevoUnit {
  std::string path;  // hex of the path bytes; "" is the controller itself
  std::string vendor = "TVSIM", model = "VIRTUAL DISK", revision = "1.00", serial;
  uint8_t type = 0;
  std::map<uint8_t, std::vector<uint8_t>> vpd;  // pages other than page 0
  std::vector<uint8_t> block0 = std::vector<uint8_t>(512, 0);
  std::string disk_name;
  uint8_t true_id = 0;
  bool failed = false;
  // Mode data of page 0x19 as MODE SENSE(6) answers it (header, block
  // descriptor, page): current and changeable subpage 0, current subpage 1.
  std::vector<uint8_t> mode_current0, mode_changeable0, mode_current1;
  // The array metadata record: what the drive stores, or the firmware's copy
  // for a unit that is an array; written whole by a metadata write.
  std::vector<uint8_t> metadata;
  // SAF-TE buffers of an enclosure processor (READ BUFFER 0, 1 and 4); a
  // WRITE BUFFER of slot status (0x10) is kept as written.
  std::vector<uint8_t> safte_config, safte_status, safte_slots, safte_written;
  // SES: the pages RECEIVE DIAGNOSTIC RESULTS answers by page code, the
  // enclosure-services bit of the inquiry, the control pages SEND DIAGNOSTIC
  // took (in order, the latest log_limit), and the microcode image the download pieces build with
  // the status its page reports (0 none, 1 more expected, then ses_done).
  bool ses = false, encserv = false;
  std::map<uint8_t, std::vector<uint8_t>> ses_pages;
  std::vector<std::vector<uint8_t>> ses_sent;
  std::vector<uint8_t> ses_image;
  uint8_t ses_download_status = 0, ses_done = 0x10;
};

// A background task of a logical drive as the device function page reports
// it: the point moves per_second points a simulated second from current at
// since_ms; the task ends when it reaches end.
struct SIMTEVO_API TevoTask {
  uint8_t function = 0;  // 1 check, 2 rebuild, 3 initialisation, 4 other
  uint8_t priority = 0;
  uint32_t end = 1000, current = 0, per_second = 100;
  bool sticky = false;  // an abort leaves it running
  int64_t since_ms = 0;
};

struct SIMTEVO_API TevoController {
  std::string driver = "TVRA";
  unsigned host = 0, major = 240, index = 0;
  std::string node_path;
  int open_errno = 0;
  TevoUnit self;
  std::vector<TevoUnit> units;
  // What action requests did, in order ("block <path>", "fail <path>", ...);
  // the latest of them, as the system's logs (log_limit).
  std::vector<std::string> actions;
  // CSMI: 64-byte phy entries, the phy count the reply claims (default: the
  // entries' number), the configuration words at 154-168 and the
  // non-volatile segments.
  std::vector<std::vector<uint8_t>> phys;
  std::optional<unsigned> phy_count;
  std::vector<uint16_t> config_words = std::vector<uint16_t>(8, 0);
  std::map<uint32_t, std::vector<uint8_t>> nv_segments;
  // The vendor configuration's 16 bytes (PCI ids, flags, flash part ids) and
  // a flash offset whose byte reads back changed, if any.
  std::vector<uint8_t> vendor_config;
  std::optional<uint32_t> nv_corrupt;
  // Firmware pages (opcode 5A) answered as given, by path hex, page code
  // (CDB byte 2) and index (CDB byte 3); they take precedence over what the
  // model answers itself.
  std::map<std::tuple<std::string, uint8_t, uint8_t>, std::vector<uint8_t>> pages;
  // Background tasks by logical-drive path; the points a second of the tasks
  // the firmware starts itself (initialise, verify, rebuild); logical devices
  // defined so far.
  std::map<std::string, TevoTask> tasks;
  uint32_t task_rate = 100;
  unsigned defined = 0;
  // Per array path (hex), its members' configuration units as free disks,
  // by member index: deleting the array gives the disks back to the
  // configuration.
  std::map<std::string, std::vector<std::vector<uint8_t>>> members_freed;
  // The firmware event log (88-byte entries, oldest first): request 4D
  // answers at most 16 and drains them, unless sticky; claim, when set, is
  // the count the reply states whatever it holds.
  std::vector<std::vector<uint8_t>> events;
  bool events_sticky = false;
  std::optional<unsigned> events_claim;
};

// One request as the firmware took it.
struct SIMTEVO_API TevoRequest {
  int controller = -1;
  unsigned long code = 0;
  std::string path;          // hex of the used path bytes
  std::vector<uint8_t> cdb;  // the CDB's declared length
  int direction = 0, cdb_length = 0, timeout = 0, option = 0, segments = 0, kind = 0;
  uint32_t data_length = 0;
  std::vector<uint8_t> block;     // the whole request block as sent
  std::vector<uint8_t> data_out;  // data area bytes for directions 1 and 2
};

struct SIMTEVO_API TevoFault {
  int controller = -1;  // -1 any
  std::optional<std::string> path;
  int opcode = -1;  // -1 any
  // An inquiry of this vital product data page only (-1: any request).
  int vpd_page = -1;
  int err = 0;      // ioctl fails with this errno (the status word is still written)
  uint16_t status = 0;
  uint8_t sense_key = 0, asc = 0, ascq = 0;
  unsigned after = 0;
  bool persistent = false;
  // CSMI requests: the control code to match (none: firmware requests only)
  // and the header's return code to write.
  std::optional<unsigned long> csmi_code;
  uint32_t csmi_return = 0;
};

class SIMTEVO_API TevoFamily : public sim::Family {
 public:
  TevoFamily(sim::System& sys, const nlohmann::json& section);
  ~TevoFamily() override;

  size_t controller_count() const;
  // Runs fn on the model under its lock.
  template <typename Fn>
  auto with(Fn fn) {
    std::lock_guard<std::mutex> g(mu_);
    UnitsChanged changed{*this};  // fn may add, drop or rename units
    return fn(controllers_);
  }
  std::vector<TevoRequest> requests() const;
  void clear_requests();
  void add_fault(const TevoFault& f);
  // Puts an 88-byte entry (shorter ones are zero-filled) into a controller's
  // event log.
  void raise_event(size_t controller, std::vector<uint8_t> entry);
  // A disk arrives or leaves; the log gets DeviceAdded or DeviceRemoved.
  void attach_disk(size_t controller, const TevoUnit& unit);
  void detach_disk(size_t controller, const std::string& path);
  void clear_faults();

  // The simulated driver's ioctl (public for the device class).
  int handle(size_t controller, unsigned long code, void* arg, sim::DeviceCall& call);
  int open_errno(size_t controller) const;

 private:
  int csmi(size_t controller, unsigned long code, uint8_t* buf, sim::DeviceCall& call);
  int firmware(TevoController& c, TevoRequest& r, uint8_t* block, uint8_t* data, uint32_t data_length,
               std::vector<uint8_t>& reply, uint16_t& status, uint8_t* sense);
  // The unit a request's path addresses: the last of that path in the
  // controller's list, as a walk of the list ends on it. Every request asks,
  // so the positions are indexed by path; the index is built when first
  // needed and dropped whenever the list may have changed.
  TevoUnit* unit_at(TevoController& c, const std::string& path);
  void units_changed() { unit_index_.clear(); }
  struct UnitsChanged {
    TevoFamily& family;
    ~UnitsChanged() { family.units_changed(); }
  };
  struct UnitIndex {
    std::unordered_map<std::string, size_t> last;
    bool built = false;
    size_t units = 0;  // the list's length when built
  };

  sim::System& sys_;
  mutable std::mutex mu_;
  std::vector<TevoController> controllers_;
  std::vector<UnitIndex> unit_index_;  // by controller; empty: none built
  std::deque<TevoRequest> log_;
  std::vector<TevoFault> faults_;
};

// Every request of one controller (-1: of every one) failing with err from
// now on: a controller that no longer answers.
inline TevoFault tevo_dead_controller(int controller, int err) {
  TevoFault f;
  f.controller = controller;
  f.err = err;
  f.persistent = true;
  return f;
}

// A generated firmware event (status 128) on a path relative to the
// controller (hex), with sense key, ASC and qualifier.
SIMTEVO_API std::vector<uint8_t> tevo_event(const std::string& relPath, uint8_t key, uint8_t asc,
                                            uint8_t qualifier = 7, uint8_t status = 128);

// Hex text "00 0a ff" or "000aff" to bytes (blanks ignored); false on bad text.
SIMTEVO_API bool parse_hex(const std::string& text, std::vector<uint8_t>& out);
SIMTEVO_API std::string to_hex(const uint8_t* p, size_t n);

}  // namespace simtevo
