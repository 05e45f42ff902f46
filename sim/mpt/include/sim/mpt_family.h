// The MPT family of the simulator core: an MptModel behind the control device
// node "/dev/mptctl" (character 10/220), resync progress on the simulated
// clock.
//
// Scenario section "mpt" (every key optional; numbers decimal or hex text):
//   {"node": "present" | "missing" | "wrong_major" | "regular_file",
//    "controllers": [{
//      "ioc": 0, "bus": 2, "device": 1, "function": 0, "device_id": "0x0030",
//      "fw_version": "0x01032000", "bios_version": "0x01090000",
//      "global_credits": 255, "max_buses": 1, "max_devices": 16,
//      "port_scsi_id": 7, "pci_slot": 255, "capabilities": 7, "max_volumes": 2,
//      "max_phys_disks": 6, "port_settings": 7, "boot_device":
//      "0x500605b000000000", "targets": [{"id": 0, "type": 0, "removable":
//      false, "vendor": "VZSIM", "product": "MPT DISK",
//                   "revision": "1.00", "serial": "S0", "blocks": 2097152,
//                   "block_size": 512, "not_ready": false, "slot": 0,
//                   "enclosure_handle": 1, "dev_handle": 9, "sas_address":
//                   "0x5000c50000000000", "sata": false, "phys_state": 0,
//                   "out_of_sync": false, "smart_count": 0, "smart_asc": 0,
//                   "smart_ascq": 0, "media_count": 0, "media_asc": 0,
//                   "media_ascq": 0, "last_cdb": 0, "last_key": 0}],
//      "volumes": [{"id": 0, "type": "IM" | "IME" | "IS", "members": [0, 1],
//      "state": "optimal" |
//                   "degraded" | "failed" | "missing", "inactive": false,
//                   "listed_inactive": false, "max_lba": 0, "settings": 0,
//                   "wwid": 0, "resync": {"total": 1000, "remaining": 750,
//                   "blocks_per_s": 0}}],
//      "hot_spares": [{"target": 3, "pool": 1}],
//      "enclosures": [{"handle": 1, "logical_id": "0x500605b000001000",
//      "num_slots": 8,
//                      "start_slot": 0, "start_target": 0, "start_bus": 0}],
//      "faults": [{"do": "no_reply" | "ioc_status" | "sense" | "unit_attention"
//      | "not_ready" |
//                  "short_page" | "action_status",
//                  "function": "config" | "raid_action" | "scsi_io" |
//                  "passthrough" | "ioc_facts" |
//                              "port_facts" | <number>,
//                  "page": "io_unit2" | "ioc0" | "ioc1" | "ioc2" | "ioc3" |
//                  "ioc5" | "bios2" |
//                          "scsi_port2" | "raid_volume0" | "raid_volume1" |
//                          "raid_physdisk0" | "sas_device0" | "enclosure0",
//                  "action": 1, "target": 3, "opcode": "0x12", "after": 0,
//                  "times": 1, "ioc_status": "0x8000", "sense_key": 6, "asc":
//                  "0x29", "ascq": 0, "words": 3, "action_status": 2}]}]}
// Member and spare targets become physical disks 0, 1, ... in the order the
// volumes and then the spares list them; a member's target keys "phys_state",
// "out_of_sync" and "smart_*" fill its physical-disk page. Targets of a SAS
// controller get device handles 9, 10, ... unless given. A "short_page" fault
// applies to every request for its page; the others count "after" and "times"
// (0: every matching request). ioc numbers missing from the list do not answer
// MPTIOCINFO.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "sim/core.h"
#include "sim/mpt_model.h"

namespace simmpt {

class SIMMPT_API MptFamily : public sim::Family {
 public:
  MptFamily(sim::System& sys, const nlohmann::json& section);
  ~MptFamily() override;

  MptModel& model() { return *model_; }
  static const char* node_path() { return "/dev/mptctl"; }

 private:
  std::shared_ptr<MptModel> model_;
};

}  // namespace simmpt
