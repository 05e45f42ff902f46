// The test device family (see testdev.h). Scenario section:
//   {"major": 240, "name": "simtest", "node": "/dev/simtest",
//    "state": "present" | "missing" | "wrong_major" | "regular_file"}
#include "testdev.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace simtest {
namespace {

// Provides a test device whose progress follows the simulated clock. The registrar builds a
// TestFamily from the scenario section, and its constructor registers the major number and the
// node and hooks tick() to the clock. TestDevice keeps just a reference to that family, so opens,
// closes and ioctls on the node act on the family's counters and elapsed time. When progress
// reaches 100, tick() raises SIGIO once; kReset starts the run again.
class TestDevice;

class TestFamily : public TestFamilyApi {
 public:
  TestFamily(sim::System& sys, const nlohmann::json& sec);
  int progress() const override {
    std::lock_guard<std::mutex> lk(mu_);
    // One point per 1000 ms, capped at 100: 42500 ms gives 42.
    return int(elapsed_ms_ / 1000 > 100 ? 100 : elapsed_ms_ / 1000);
  }
  std::string node() const override { return node_; }
  unsigned major() const override { return major_; }
  int opens() const override { return opens_; }
  int closes() const override { return closes_; }

  void reset() {
    std::lock_guard<std::mutex> lk(mu_);
    elapsed_ms_ = 0;
    notified_ = false;
  }
  void tick(int64_t delta) {
    bool done;
    {
      std::lock_guard<std::mutex> lk(mu_);
      elapsed_ms_ += delta;
      done = elapsed_ms_ >= 100000 && !notified_;
      if (done) notified_ = true;
    }
    // Raised after mu_ is released, so a SIGIO handler that asks for the progress can take the
    // mutex without deadlock.
    if (done) sys_.raise_sigio(node_);
  }

  std::atomic<int> opens_{0}, closes_{0};

 private:
  sim::System& sys_;
  std::string node_;
  unsigned major_;
  mutable std::mutex mu_;
  int64_t elapsed_ms_ = 0;
  // Limits the signal to one per run: ticks beyond 100000 ms stay silent until reset() clears
  // this.
  bool notified_ = false;
};

class TestDevice : public sim::Device {
 public:
  explicit TestDevice(TestFamily& f) : f_(f) {}
  int open(sim::DeviceCall&) override {
    ++f_.opens_;
    return 0;
  }
  void close(sim::DeviceCall&) override { ++f_.closes_; }
  int ioctl(unsigned long code, void* arg, sim::DeviceCall& call) override {
    switch (code) {
      case kEcho: {
        if (!arg) return -EFAULT;
        auto* b = static_cast<EchoBlock*>(arg);
        call.request(&b->value, sizeof b->value);
        b->reply = b->value * 2;
        for (unsigned i = 0; i < sizeof b->data; ++i) b->data[i] = uint8_t(0xA0 + i);
        call.reply(b, sizeof *b);
        return 0;
      }
      case kProgress: {
        if (!arg) return -EFAULT;
        uint32_t p = uint32_t(f_.progress());
        std::memcpy(arg, &p, sizeof p);
        call.reply(arg, sizeof p);
        return 0;
      }
      case kReset: f_.reset(); return 0;
      default: return -ENOTTY;
    }
  }

 private:
  TestFamily& f_;
};

TestFamily::TestFamily(sim::System& sys, const nlohmann::json& sec) : sys_(sys), major_(240) {
  sim::Section s(sec, "families.testdev");
  s.keys({"major", "name", "node", "state"});
  node_ = s.text("node", "/dev/simtest");
  major_ = unsigned(s.number("major", 240, 4095));
  sim::NodeState st = s.node_state("state", sim::NodeState::Present);
  sys.add_proc_device(major_, s.text("name", "simtest"));
  sys.add_device(node_, major_, 0, std::make_shared<TestDevice>(*this), st);
  // The hook holds a bare this, so the family must live as long as the clock can tick.
  sys.clock().on_tick([this](int64_t, int64_t delta) { tick(delta); });
}

sim::FamilyRegistrar registrar("testdev", [](sim::System& sys, const nlohmann::json& sec) {
  return std::make_shared<TestFamily>(sys, sec);
});

}  // namespace
}  // namespace simtest
