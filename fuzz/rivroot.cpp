// Fuzz target: the storage library root's XML command entry over arbitrary
// command and parameter text, on a tree of every node class with recording
// commands registered. Input: command text, a NUL, parameter text; the first
// byte chooses the result and error capacities.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ApiRecorder.h"
#include "RivFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned long resultCap = (data[0] & 0x0F) * 64, errorCap = (data[0] >> 4) * 16;
  const uint8_t* text = data + 1;
  const size_t textSize = size - 1;
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(text, 0, textSize));
  std::vector<char> command(text, split ? split : text + textSize);
  std::vector<char> params;
  if (split != nullptr) params.assign(split + 1, text + textSize);

  // One root for the run: making the tree and its commands for every input
  // was most of the time. Commands leave the tree as it is; a "buildConfig"
  // activates a fresh copy, which gets its recording commands at the next
  // input.
  struct Fixture {
    rivtest::FsaNamedRivlib root;
    rivtest::CallLog log;
    rivtest::FixtureBuildConfig* build = new rivtest::FixtureBuildConfig(&root);
    int equipped = 0;  // the build whose tree has the recording commands
    Fixture() { new rivtest::FixtureControllerCount(&root); }
  };
  static Fixture* fixture = new Fixture;
  rivtest::FsaNamedRivlib& root = fixture->root;
  if (fixture->build->builds == 0) root.buildSystemConfig();
  if (fixture->equipped != fixture->build->builds) {
    fixture->equipped = fixture->build->builds;
    SystemC* system = root.getSystem();
    // Recording commands on the system and on controller 0 (owned by those nodes).
    for (StorObjectC* node : {static_cast<StorObjectC*>(system), system->getChild(Addr(0), false)}) {
      for (auto& m : rivtest::makeAllRecorders(fixture->log)) node->addApiMethod(m.release());
    }
  }
  std::vector<char> result(resultCap + 8, '\x5a'), error(errorCap + 8, '\x5a');
  unsigned long resultLength = resultCap, errorLength = errorCap;
  const int rc =
      root.Execute(command.data(), command.size(), split ? params.data() : nullptr, params.size(),
                   resultCap ? result.data() : nullptr, &resultLength, errorCap ? error.data() : nullptr, &errorLength);
  if (rc > 0 || rc < -16) __builtin_trap();
  if (resultLength > resultCap || errorLength > errorCap) __builtin_trap();
  for (size_t i = resultCap; i < result.size(); ++i)
    if (result[i] != '\x5a') __builtin_trap();
  for (size_t i = errorCap; i < error.size(); ++i)
    if (error[i] != '\x5a') __builtin_trap();
  return 0;
}
