// The QS9 family of the simulator core: puts a Qs9Model behind the node
// "/dev/zvkdev" (minors 0 and 1 of the driver's major), writes the
// "/proc/devices" line "<major> zvk_st", registers the driver as a SCSI host
// whose arrays are units (array g of adapter a at channel 0, target
// scsi_target_base + g, LUN 0; the arrays of the scenario attached at load,
// later ones when a program writes "scsi add-single-device" for them), runs
// activities on the simulated clock and plays the scenario's timed actions.
//
// Scenario section "qs9" (every key optional):
//   {"major": 254, "node": "present" | "missing" | "wrong_major" | "regular_file",
//    "proc_line": true, "version": {"major": 1, "minor": 30, "beta": 0},
//    "version_text": "1.30.0.12", "timestamp": "Jan 10 2006 12:00:00", "ms_per_percent": 600,
//    "settings": {"hot_spares": 1, "auto_rebuild": 1, "write_cache": 1, "alarm": 1, "smart_check": 1,
//                 "hot_swap": 1, "write_mode": 0, "maintenance_policy": 1, "inconsistency_policy": 65536},
//    "adapters": [{"device_id": "0x6622", "dimm_mb": 64, "irq": 11, "slot": 3,
//                  "battery": {"module": true, "pack": true, "status": "0x20", "cycles": 12,
//                              "temperature": 2980, "voltage": 8200},
//                  "disks": [{"channel": 0, "position": 0, "model": "...", "serial": "...",
//                             "firmware": "...", "sectors": 78165360, "udma": 5, "smart": 1,
//                             "needs_rebuild": false, "failed": false}],
//                  "arrays": [{"index": 0, "name": "System", "mode": "mirroring", "disks": [0, 2],
//                              "stripe": 64}],
//                  "enclosures": [{"channel": 0, "type": "0x11", "fans": [3000, 3100, 0],
//                                  "temps": [70, 72, 0], "v5": 1, "v12": 1, "status": "0x40"}]}],
//    "events": [{"code": "0x80000202", "params": [0, 3, 40], "level": 2}],
//    "faults": [{"adapter": 1, "kind": "fail" | "slow", "errno": "EIO", "after": 0, "persistent": false,
//                "delay_ms": 10000, "until_ms": 60000}],
//    "actions": [{"at_ms": 60000, "do": "fail_disk" | "pull_disk" | "add_disk" | "event" | "fault" |
//                 "clear_faults", "adapter": 0, "channel": 1, "position": 0,
//                 ...disk keys for add_disk, event keys for event, fault keys for fault}]}
// A fault (Qs9Model::AdapterFault) touches the requests that name its
// adapter. "fail" (the default): each fails with errno, after delay_ms when
// given (a dead adapter, failed by the driver's time-out). "slow": each
// waits delay_ms (required), then is answered as without the fault. The
// waits hold no lock: the other adapter's requests go on. "until_ms" ends
// the fault: a request made from that scenario time on (ms since the load,
// as "at_ms") is untouched; one made before that is still waiting ends as
// the fault says. For the action "fault" it must be later than its "at_ms".
// A disk may carry "identify": {"83": "0x4400", ...}: raw IDENTIFY words over the built ones.
// Numbers may be written as decimal or hex text; unknown keys are refused.
// Array modes: "striping", "mirroring", "stripe-mirroring", "span", "parity",
// "distributed-parity", "jbod", or the driver's kind number.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "sim/core.h"
#include "sim/qs9.h"

#define SIMQS9_API __attribute__((visibility("default")))

namespace simqs9 {

class SIMQS9_API Qs9Family : public sim::Family {
 public:
  Qs9Family(sim::System& sys, const nlohmann::json& section);
  ~Qs9Family() override;

  Qs9Model& model() { return *model_; }
  unsigned major_number() const { return major_; }
  const char* node_path() const { return "/dev/zvkdev"; }
  // The driver's host in the SCSI midlayer (proc_name "zvk_st").
  unsigned scsi_host() const { return scsi_host_; }
  // Takes the driver's "/proc/devices" line away (as if the module were unloaded) or back.
  void remove_proc_line();
  void restore_proc_line();

 private:
  std::shared_ptr<Qs9Model> model_;
  sim::System& sys_;
  unsigned major_ = 254;
  unsigned scsi_host_ = 0;
};

}  // namespace simqs9
