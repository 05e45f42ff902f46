// Containers as SCSI disks of the simulated controllers' hosts: the driver's
// QUERY_DISK and DELETE_DISK requests, and the units the host's scan finds.
//
// An adapter's "exposure" (every key optional):
//   {"containers": [{"number": 3, "bus": 0, "target": 3, "lun": 0, "valid": true,
//                    "locked": 0, "deleted": false, "unmapped": false, "attached": true,
//                    "busy": 0, "instance": -1, "query_errno": 0, "delete_errno": 0,
//                    "blocks": 2097152}]}
// "locked" is the number of queries that report the disk open (-1: every
// one); "busy" the number of DELETE_DISK requests answered EBUSY before one
// succeeds; "instance" the host number the driver reports (by default the
// adapter's SCSI host); "attached" puts the disk on the host at boot. The
// disk name reported is the /dev/sd name the SCSI layer gave the unit, empty
// when "unmapped" or not attached. A container not listed has no disk: it
// is reported not valid, and deleting its disk succeeds with nothing to do.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "sim/fsa.h"

namespace simfsa {
namespace {

struct ExContainer {
  unsigned bus = 0, target = 0, lun = 0;
  bool valid = true, deleted = false, unmapped = false, attached = false;
  int64_t locked = 0;
  uint32_t busy = 0;
  int64_t instance = -2;  // -2: the adapter's host
  int queryErrno = 0, deleteErrno = 0;
  uint64_t blocks = 2097152;
};

struct ExModel {
  std::mutex mu;
  std::vector<std::map<uint32_t, ExContainer>> adapters;
};

int32_t ExRd(const uint8_t* p, size_t at) {
  int32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
void ExWr(uint8_t* p, size_t at, int32_t v) { std::memcpy(p + at, &v, 4); }

}  // namespace

void FsaModel::exposure_models(const std::vector<nlohmann::json>& exposures) {
  auto model = std::make_shared<ExModel>();
  std::vector<BootDisk> boot;
  for (unsigned i = 0; i < exposures.size(); ++i) {
    sim::Section s(exposures[i], "scenario: families.fsa.adapters[" + std::to_string(i) + "].exposure");
    s.keys({"containers"});
    std::map<uint32_t, ExContainer> m;
    for (const sim::Section& c : s.objects("containers")) {
      c.keys({"number", "bus", "target", "lun", "valid", "locked", "deleted", "unmapped", "attached", "busy",
              "instance", "query_errno", "delete_errno", "blocks"});
      ExContainer e;
      uint32_t number = uint32_t(c.number("number", 0, 4095));
      e.bus = unsigned(c.number("bus", 0, 255));
      e.target = unsigned(c.number("target", number, 255));
      e.lun = unsigned(c.number("lun", 0, 255));
      e.valid = c.flag("valid", true);
      e.deleted = c.flag("deleted", false);
      e.unmapped = c.flag("unmapped", false);
      e.attached = c.flag("attached", true);
      const nlohmann::json* locked = c.get("locked");
      e.locked = locked && locked->is_number_integer() && locked->get<int64_t>() < 0
                     ? -1
                     : int64_t(c.number("locked", 0, 1000000));
      e.busy = uint32_t(c.number("busy", 0, 1000000));
      const nlohmann::json* inst = c.get("instance");
      e.instance = inst && inst->is_number_integer() && inst->get<int64_t>() < 0 ? -1
                   : inst                                                        ? int64_t(c.number("instance", 0, 255))
                                                                                 : -2;
      e.queryErrno = int(c.number("query_errno", 0, 4095));
      e.deleteErrno = int(c.number("delete_errno", 0, 4095));
      e.blocks = c.number("blocks", e.blocks, UINT64_MAX);
      if (e.attached && !e.deleted) boot.push_back(BootDisk{i, e.bus, e.target, e.lun});
      m[number] = e;
    }
    model->adapters.push_back(std::move(m));
  }
  set_unit_probe(
      [model](unsigned a, unsigned channel, unsigned target, unsigned lun) -> std::optional<sim::ScsiUnit> {
        std::lock_guard<std::mutex> lk(model->mu);
        if (a >= model->adapters.size()) return std::nullopt;
        for (auto& kv : model->adapters[a]) {
          const ExContainer& e = kv.second;
          if (e.deleted || e.bus != channel || e.target != target || e.lun != lun) continue;
          sim::ScsiUnit u;
          u.model = "CONTAINER " + std::to_string(kv.first);
          u.blocks = e.blocks;
          return u;
        }
        return std::nullopt;
      },
      std::move(boot));
  sim::System* sys = &sys_;
  register_ioctl(aacabi::FSACTL_QUERY_DISK, [this, model, sys](unsigned a, void* arg, sim::DeviceCall& call) {
    auto* q = static_cast<uint8_t*>(arg);
    call.request(q, 48);
    const uint32_t number = uint32_t(ExRd(q, 0));
    const unsigned host = read_adapter(a, [](const Adapter& ad) { return ad.scsiHost; });
    ExContainer e;
    bool known = false;
    {
      std::lock_guard<std::mutex> lk(model->mu);
      if (a < model->adapters.size()) {
        auto it = model->adapters[a].find(number);
        if (it != model->adapters[a].end()) {
          known = true;
          if (it->second.queryErrno) return -it->second.queryErrno;
          e = it->second;
          if (it->second.locked > 0) --it->second.locked;
        }
      }
    }
    std::memset(q + 4, 0, 44);
    if (!known) {
      ExWr(q, 4, -1);
      ExWr(q, 8, -1);
      ExWr(q, 12, -1);
      ExWr(q, 28, int32_t(host));
      ExWr(q, 44, 1);
      call.reply(q, 48);
      return 0;
    }
    ExWr(q, 4, int32_t(e.bus));
    ExWr(q, 8, int32_t(e.target));
    ExWr(q, 12, int32_t(e.lun));
    ExWr(q, 16, e.valid ? 1 : 0);
    ExWr(q, 20, e.locked != 0 ? 1 : 0);
    ExWr(q, 24, e.deleted ? 1 : 0);
    ExWr(q, 28, e.instance == -2 ? int32_t(host) : int32_t(e.instance));
    std::string name;
    if (auto d = sys->scsi().disk(sim::ScsiAddress{host, e.bus, e.target, e.lun})) name = d->name;
    if (e.unmapped || name.empty()) {
      ExWr(q, 44, 1);
    } else {
      std::memcpy(q + 32, name.data(), std::min<size_t>(name.size(), 10));
    }
    call.reply(q, 48);
    return 0;
  });
  register_ioctl(aacabi::FSACTL_DELETE_DISK, [model](unsigned a, void* arg, sim::DeviceCall& call) {
    auto* r = static_cast<uint8_t*>(arg);
    call.request(r, 8);
    const uint32_t number = uint32_t(ExRd(r, 4));
    std::lock_guard<std::mutex> lk(model->mu);
    if (a >= model->adapters.size()) return -EINVAL;
    auto it = model->adapters[a].find(number);
    // The driver keeps every container's slot: one without a disk has none to drop.
    if (it == model->adapters[a].end()) return 0;
    if (it->second.deleteErrno) return -it->second.deleteErrno;
    if (it->second.busy > 0) {
      --it->second.busy;
      return -EBUSY;
    }
    it->second.deleted = true;
    return 0;
  });
}

}  // namespace simfsa
