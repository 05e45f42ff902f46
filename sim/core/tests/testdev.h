// A small device family that proves the simulator core: one character
// device answering three ioctls, a progress counter that moves with the
// simulated clock, and SIGIO when the progress completes. Built as
// libsimtestdev.so with a static registrar, the way every family library is.
#pragma once

#include "sim/core.h"

#include <cstdint>
#include <string>

namespace simtest {

constexpr unsigned long kEcho = 0x4001;      // EchoBlock in, EchoBlock out
constexpr unsigned long kProgress = 0x4002;  // uint32_t percent out
constexpr unsigned long kReset = 0x4003;     // no data; progress back to 0

struct EchoBlock {
  uint32_t value;   // request
  uint32_t reply;   // value * 2
  uint8_t data[8];  // 0xA0, 0xA1, ...
};
static_assert(sizeof(EchoBlock) == 16, "EchoBlock layout");

// What tests see of the model; the library holds the implementation.
class SIM_API TestFamilyApi : public sim::Family {
 public:
  virtual int progress() const = 0;  // percent; one per simulated second
  virtual std::string node() const = 0;
  virtual unsigned major() const = 0;
  virtual int opens() const = 0;
  virtual int closes() const = 0;
};

}  // namespace simtest
