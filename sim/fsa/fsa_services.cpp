// What the simulated controller answers to the adapter open and its
// queries: the paused state (FIB 704), the environment (803), the long
// serial number (906), the bus information of the device-level channel
// (VM command 3), the adapter PHY page (612), and the container subcommands
// for the SCSI method (64), container options (73 and 217), alarm (190), OEM
// id (193) and RAID-6 options (219), over the container model's bare answers.
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "fsa_services.h"

namespace simfsa {
namespace {

const size_t kSvcPayload = 32;

uint32_t SvcRd(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void SvcWr(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

void ReadAdapterServices(const sim::Section& s, AdapterServices& out) {
  s.keys({"paused", "temperature", "long_serial", "buses", "devs_per_bus", "classic_scsi", "scsi_method", "alarm",
          "oem_id", "disk_sets", "cluster", "device_op_state", "diagnostic", "bus_types"});
  out.paused = s.flag("paused", out.paused);
  std::vector<uint64_t> t = s.numbers("temperature", 0x7FFF, 3);
  for (size_t i = 0; i < t.size(); ++i) out.temperature[i] = int16_t(t[i]);
  std::vector<uint64_t> ls = s.numbers("long_serial", UINT32_MAX, 3);
  for (size_t i = 0; i < ls.size(); ++i) out.longSerial[i] = uint32_t(ls[i]);
  out.buses = uint32_t(s.number("buses", out.buses, 64));
  out.devsPerBus = uint32_t(s.number("devs_per_bus", out.devsPerBus, 256));
  for (uint64_t t : s.numbers("bus_types", 255, 10)) out.busTypes.push_back(uint32_t(t));
  out.classicScsi = s.flag("classic_scsi", out.classicScsi);
  out.scsiMethod = uint32_t(s.number("scsi_method", out.scsiMethod));
  out.alarmOn = s.flag("alarm", out.alarmOn);
  out.oemId = uint32_t(s.number("oem_id", out.oemId));
  ReadDiskSets(s, out);
  out.deviceOpState = uint32_t(s.number("device_op_state", out.deviceOpState));
  sim::Section diag = s.object("diagnostic");
  diag.keys({"sense_key", "progress", "result", "phys"});
  out.diagSenseKey = uint32_t(diag.number("sense_key", 0, 15));
  out.diagProgress = int32_t(diag.integer("progress", -1, -1, 0xFFFF));
  out.diagResult = uint32_t(diag.number("result", 0, 15));
  out.phys = uint32_t(diag.number("phys", 2, 255));
}

void FsaModel::service_handlers() {
  commands_[704] = [this](unsigned a, uint8_t* block, size_t bytes) {
    std::memset(block + kSvcPayload, 0, bytes - kSvcPayload);
    block[kSvcPayload] = read_adapter(a, [](const Adapter& ad) { return ad.services.paused; }) ? 1 : 0;
  };
  commands_[803] = [this](unsigned a, uint8_t* block, size_t bytes) {
    std::memset(block + kSvcPayload, 0, bytes - kSvcPayload);
    uint8_t* p = block + kSvcPayload;
    read_adapter(a, [&](const Adapter& ad) {
      std::memcpy(p + 36, &ad.services.temperature[0], 2);
      std::memcpy(p + 40, &ad.services.temperature[1], 2);
      std::memcpy(p + 42, &ad.services.temperature[2], 2);
    });
  };
  commands_[906] = [this](unsigned a, uint8_t* block, size_t bytes) {
    std::memset(block + kSvcPayload, 0, bytes - kSvcPayload);
    uint8_t* p = block + kSvcPayload;
    uint32_t w[3];
    read_adapter(a, [&](const Adapter& ad) { std::memcpy(w, ad.services.longSerial, sizeof w); });
    bool known = w[0] || w[1] || w[2];
    SvcWr(p, known ? 1 : 31);
    for (int i = 0; i < 3 && known; ++i) SvcWr(p + 4 + 4 * i, w[i]);
  };
  // Adapter PHY page: the record at payload bytes 32-95, its rate bytes in
  // their upper four bits.
  commands_[612] = [](unsigned, uint8_t* block, size_t bytes) {
    uint8_t* p = block + kSvcPayload;
    uint32_t phy = SvcRd(p);
    std::memset(p, 0, bytes - kSvcPayload);
    p[32] = uint8_t((phy & 0xF) << 4);
    p[32 + 36] = 0x90;
    SvcWr(p + 32 + 4, 0x50000000u + phy);  // the phy's SAS address word
  };
  containers_[{2, 217}] = [](unsigned, const ContainerRequest&) {
    ContainerReply r;
    r.data.assign(216, 0);
    for (int i = 0; i < 6; ++i) SvcWr(r.data.data() + 36 * i + 4, uint32_t(16 + i));
    return r;
  };
  // The SCSI method and the OEM id are answered in the status word.
  containers_[{2, 64}] = [this](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    r.status = read_adapter(a, [](const Adapter& ad) { return ad.services.scsiMethod; });
    return r;
  };
  // Eight option records of 36 bytes: spares, members, chunk limits in
  // blocks, granularity, alignment.
  containers_[{2, 73}] = [](unsigned, const ContainerRequest&) {
    ContainerReply r;
    r.status = 192;
    r.data.assign(288, 0);
    for (int i = 0; i < 8; ++i) {
      uint8_t* rec = r.data.data() + 36 * i;
      SvcWr(rec + 0, 8);      // maximum spares
      SvcWr(rec + 4, 32);     // maximum members
      SvcWr(rec + 8, 32);     // minimum chunk
      SvcWr(rec + 12, 2048);  // maximum chunk
      SvcWr(rec + 16, 32);    // granularity
      SvcWr(rec + 20, 128);   // space alignment
      SvcWr(rec + 32, 8);     // failover entries per set
    }
    return r;
  };
  containers_[{2, 190}] = [this](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    r.status = 1;
    r.data.assign(8, 0);
    r.data[0] = read_adapter(a, [](const Adapter& ad) { return ad.services.alarmOn; }) ? 0x2 : 0;
    return r;
  };
  containers_[{2, 193}] = [this](unsigned a, const ContainerRequest&) {
    ContainerReply r;
    r.status = read_adapter(a, [](const Adapter& ad) { return ad.services.oemId; });
    return r;
  };
  // RAID-6 options: major cycle, entry count, then u8, u8 (parity), u16 (data).
  containers_[{2, 219}] = [](unsigned, const ContainerRequest&) {
    ContainerReply r;
    r.data.assign(340, 0);
    SvcWr(r.data.data() + 8, 1);
    SvcWr(r.data.data() + 12, 13);
    for (uint32_t j = 0; j < 13; ++j) {
      uint8_t* e = r.data.data() + 84 + 4 * j;
      e[1] = 2;
      uint16_t data = uint16_t(j + 2);
      std::memcpy(e + 2, &data, 2);
    }
    return r;
  };
}

// The request status (word 0) is 0 on success; the reply data replaces the
// request data at payload offset 20.
int FsaModel::scsi_request(unsigned adapter, uint8_t* block, size_t bytes, FibRecord& rec) {
  uint8_t* p = block + kSvcPayload;
  uint32_t object = SvcRd(p + 12), sub = SvcRd(p + 16);
  rec.subcommand = sub;
  uint8_t* data = p + 20;
  size_t room = bytes - kSvcPayload - 20;
  uint32_t status = 0, startCode = 0, startObject = 0;
  bool byHandler = false;
  auto answer = [&](Adapter& ad) {
    switch (sub) {
      case 12:
      case 9:
        if (sub == 12 && ad.services.classicScsi) {
          status = 72;
          break;
        }
        std::memset(data, 0, std::min<size_t>(room, sub == 12 ? 156 : 32));
        SvcWr(data + 4, ad.services.buses);
        SvcWr(data + 8, ad.services.devsPerBus);
        for (uint32_t b = 0; b < ad.services.buses && b < 10; ++b) {
          data[12 + b] = 7;  // the controller's own id on the bus
          data[22 + b] = 1;  // bus state word of a running bus
        }
        if (sub == 12) {
          SvcWr(data + 32, 2);
          for (uint32_t b = 0; b < ad.services.buses && 36 + 4 * b + 4 <= 76; ++b)
            SvcWr(data + 36 + 4 * b, b < ad.services.busTypes.size() ? ad.services.busTypes[b] : 10);
        }
        break;
      default:
        if (ScsiNeedsMethod3(sub) && SvcRd(p + 8) != 3)
          status = 31;
        else
          byHandler = !device_request(ad, object, sub, data, room, status, startCode, startObject);
        break;
    }
  };
  // Answered in place under the lock, changes included; the registered
  // handlers and a task start run after it, as they take it themselves.
  Shared<ScsiHandler> fn;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (adapter >= adapters_.size()) return -ENODEV;
    answer(adapters_[adapter]);
    if (byHandler) {
      auto it = scsi_.find(sub);
      if (it != scsi_.end()) fn = it->second;
    }
  }
  if (startCode) start_task(adapter, startCode, startObject);
  if (byHandler) status = fn ? fn(adapter, data, room) : 31;  // 31: a sub-command the controller does not know
  SvcWr(p, status);
  rec.status = status;
  return 0;
}

}  // namespace simfsa
