// Timed actions of the simulated FSA controllers (the family's "actions"
// list, served on the simulated clock) and the hot removal of an adapter.
//
//   "actions": [{"at_ms": 6000, "do": "remove_controller", "controller": 1}]
//
// A removed adapter is gone as the driver would leave it: its SCSI host and
// disks leave the midlayer (so the host count under /sys/class/scsi_host
// drops), its node and device number are gone, and a descriptor still open
// on it fails every request with ENODEV. Its records stay readable for tests.
#include <cerrno>
#include <string>

#include "sim/fsa.h"

namespace simfsa {

void FsaModel::timed_actions(const sim::Section& s) {
  // The clock stops its ticks before the system lets its families go, so the
  // actions may hold the model itself.
  sim::load_actions(sys_, s, "actions",
                    {{"remove_controller",
                      {{"controller"}, [this](const sim::Section& x) -> std::function<void()> {
                         const unsigned c = unsigned(x.number("controller", 0, 255));
                         if (c >= adapters_.size()) x.fail("controller", "no such controller");
                         return [this, c] { remove_adapter(c); };
                       }}}});
}

void FsaModel::remove_adapter(unsigned i) {
  unsigned host = 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (i >= adapters_.size() || adapter_removed(i)) return;
    removed_ |= 1u << i;
    host = adapters_[i].scsiHost;
    for (auto it = readers_.begin(); it != readers_.end();)
      it = it->second.adapter == i ? readers_.erase(it) : std::next(it);
  }
  sys_.scsi().remove_host(host);
  sys_.unbind_device(major_, i);
  const std::string node = "/dev/aac" + std::to_string(i);
  if (sys_.node(node)) sys_.remove(node);
}

bool FsaModel::adapter_removed(unsigned i) const {
  return i < 32 && (removed_.load(std::memory_order_acquire) >> i & 1);
}

}  // namespace simfsa
