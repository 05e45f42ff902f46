// Simulated MPT controllers with integrated-RAID firmware behind the Linux
// MPT control device. MptModel holds the IOCs (some ioc numbers may be
// missing), their targets, physical disks, volumes, hot spares, enclosures
// and boot device, and answers MPTIOCINFO and MPTCOMMAND records: IOC and
// PORT FACTS, configuration pages, RAID actions, SCSI IO and RAID
// pass-through. Plans of misbehaviour (no reply frame, IOCStatus values,
// sense data, short pages, refused RAID actions) are kept per IOC. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#define SIMMPT_API __attribute__((visibility("default")))

namespace simmpt {

// A device on a target id of the controller's bus.
struct SIMMPT_API Target {
  uint8_t type = 0;  // SCSI peripheral byte (qualifier bits included)
  bool removable = false;
  std::string vendor = "VZSIM", product = "MPT DISK", revision = "1.00", serial;
  uint64_t blocks = 2097152;
  uint32_t block_size = 512;
  bool not_ready = false;  // READ CAPACITY and media access answer NOT READY
  // SAS device page 0.
  uint16_t slot = 0, enclosure_handle = 0, dev_handle = 0;
  uint64_t sas_address = 0;
  bool sata = false;
  // Blocks written (block number -> bytes); unwritten blocks read as zeros.
  std::map<uint64_t, std::vector<uint8_t>> data;
  unsigned formats = 0;
};

struct SIMMPT_API PhysDisk {
  uint8_t target = 0;
  uint8_t state = 0;  // PhysDiskStatus State
  uint8_t flags = 0;  // PhysDiskStatus Flags (bit 0 out of sync)
  uint8_t hot_spare_pool = 0;
  uint16_t smart_count = 0;
  uint8_t smart_asc = 0, smart_ascq = 0;
  // Media errors and the last error's CDB byte and sense key.
  uint16_t media_count = 0;
  uint8_t media_asc = 0, media_ascq = 0;
  uint8_t last_cdb = 0, last_key = 0;
};

struct SIMMPT_API Volume {
  uint8_t id = 0, bus = 0, type = 2;  // 0 IS, 1 IME, 2 IM
  uint8_t state = 0;                  // 0 optimal, 1 degraded, 2 failed, 3 missing
  uint8_t flags = 0x01;               // status Flags (enabled, quiesced, resync, inactive)
  bool listed_inactive = false;       // Flags bit 3 of its IOC page 2 entry
  uint16_t settings = 0;
  uint8_t hot_spare_pool = 0;
  uint32_t max_lba = 0;
  std::vector<uint8_t> members;  // physical-disk numbers, primary first
  uint64_t wwid = 0;
  uint64_t resync_total = 0, resync_remaining = 0;
  uint64_t resync_blocks_per_s = 0;  // 0: resync does not advance
};

struct SIMMPT_API Enclosure {
  uint16_t handle = 1;
  uint64_t logical_id = 0;
  uint16_t num_slots = 8, start_slot = 0;
  uint8_t start_target = 0, start_bus = 0;
};

// One planned misbehaviour. Matching requests let `after` through first, then
// `times` of them (0: all) get the fault.
struct SIMMPT_API Fault {
  enum class Kind { NoReply, IocStatus, Sense, ShortPage, ActionStatus };
  Kind kind = Kind::IocStatus;
  int function = -1;   // message function; -1 any
  int page_type = -1;  // CONFIG: page type (extended pages by their extended type + 0x100)
  int page_number = -1;
  int action = -1;  // CONFIG or RAID action code
  int target = -1;  // SCSI target id, or physical-disk number of a pass-through
  int opcode = -1;  // CDB byte 0
  unsigned after = 0, times = 1;
  uint16_t ioc_status = 0;  // IocStatus: replaces the reply's status (after the normal work)
  uint8_t sense_key = 6, asc = 0x29,
          ascq = 0;            // Sense: CHECK CONDITION instead of the work
  unsigned words = 0;          // ShortPage: PageLength given (and page bytes sent)
  uint16_t action_status = 2;  // ActionStatus: the RAID action is refused with this
  unsigned seen = 0, fired = 0;
};

struct SIMMPT_API Ioc {
  unsigned number = 0;  // iocnum
  unsigned bus = 2, device = 1, function = 0;
  uint16_t device_id = 0x0030;
  uint32_t fw_version = 0x01032000, bios_version = 0x01090000;
  uint16_t global_credits = 255;
  uint8_t max_buses = 1;
  uint16_t max_devices = 16;
  uint16_t port_scsi_id = 7;
  uint8_t pci_slot = 255;
  uint32_t capabilities = 0x7;  // bit 0 IS, 1 IME, 2 IM
  uint8_t max_volumes = 2, max_phys_disks = 6;
  uint32_t port_settings = 0x7;  // SCSI port page 2 PortSettings (bits 0-3 initiator id)
  uint64_t boot_device = 0;      // BIOS page 2 boot device SAS address
  unsigned boot_writes = 0;      // BIOS page 2 writes (WRITE_NVRAM or WRITE_CURRENT)
  std::map<uint8_t, Target> targets;
  std::map<uint8_t, PhysDisk> phys_disks;  // by physical-disk number
  std::vector<Volume> volumes;
  std::vector<Enclosure> enclosures;
  std::vector<Fault> faults;

  bool sas() const;
};

// Device ids of SAS controllers (compared as 16-bit values).
SIMMPT_API bool is_sas_device_id(uint16_t id);

class SIMMPT_API MptModel {
 public:
  // Configuration (scenario set-up, tests).
  Ioc& add_ioc(const Ioc& ioc);
  Ioc* ioc(unsigned number);
  std::vector<unsigned> ioc_numbers() const;
  // A volume over member target ids (each made a physical disk); false when
  // unusable.
  bool define_volume(unsigned ioc, Volume v, const std::vector<uint8_t>& member_targets);
  // A physical disk over a target (hot spare when pool != 0); its number, or
  // -1.
  int define_phys_disk(unsigned ioc, uint8_t target, uint8_t pool);
  std::mutex& mutex() { return mu_; }

  // The driver: an ioctl on /dev/mptctl. 0 or a negative errno; reply_bytes
  // gets how much of the reply frame was written.
  int ioctl(unsigned long code, void* arg, size_t* reply_bytes, void** reply);
  // Resync progress with the simulated clock.
  void tick(int64_t delta_ms);

 private:
  std::mutex mu_;
  std::vector<Ioc> iocs_;
};

}  // namespace simmpt
