// One failed call at the start of the QS9 and QT7 plug-ins, as the host meets
// it: the stand-in host's own library loads the plug-in over the default
// system's controller of its family in stepped time, and one ioctl, open or read of the start fails once
// with EIO. Command 1 then answers as it does without the fault, and the tree
// it gives, each adapter's properties with it, is the fault-free one: a read
// that failed was asked again instead of costing the family its controller.
//
// The start is commands 1 and 4 on the test's thread, which drives the clock:
// no thread of the plug-in runs before command 2, and the plug-ins' pauses
// between two tries of a read take no real time.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// What a start shows: command 1's result and adapter count, then every object
// of the tree with its links, and the properties of each adapter.
struct Start {
  int result = -1;
  size_t adapters = 0;
  std::string tree;
  int64_t waitedMs = 0;  // time command 1 took on the simulated clock
};

struct Family {
  const char* name;
  const char* library;
};
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class StartFaults : public vztest::SimTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    unsetenv("VZ_PI_CONFIG_DIR");
    // The default system with the family's controller alone.
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
    m_Scenario = json::parse(in);
    const json family = m_Scenario["families"][GetParam().name];
    m_Scenario["families"] = json{{GetParam().name, family}};
  }

  // One start on a freshly booted system; `call` (when given) fails once, or
  // from then on, after `after` calls of it, counted from the plug-in's load.
  Start Run(const char* call = nullptr, unsigned after = 0, bool persistent = false) {
    Start s;
    if (!m_Sim.Boot(m_Scenario)) return s;
    m_Sim.Clock().drive_from_this_thread();
    if (call != nullptr) hwio::inject_fault(call, after, EIO, persistent);
    vzhost::CPluginHost host;
    std::string error;
    if (!host.Load(vztest::LibDir() + "/" + GetParam().library, error)) {
      ADD_FAILURE() << error;
      return s;
    }
    std::vector<PI::CAdapterID> ids;
    const int64_t before = m_Sim.Clock().steady_ms();
    s.result = host.Initialize(ids);
    s.waitedMs = m_Sim.Clock().steady_ms() - before;
    s.adapters = ids.size();
    std::vector<PI::CObject> objects;
    host.GetTopology(objects);
    std::ostringstream tree;
    for (const PI::CObject& o : objects) {
      tree << vzhost::HexID(o.m_ID) << " kind " << o.m_Type << " parents";
      for (unsigned long long p : o.m_Parents) tree << ' ' << vzhost::HexID(p);
      tree << " children";
      for (unsigned long long c : o.m_Children) tree << ' ' << vzhost::HexID(c);
      tree << '\n';
      if (o.m_Type != PI::OBJ_ADAPTER_SATA) continue;
      std::vector<PI::CProperty> list;
      tree << "  properties -> " << host.GetProperties(o.m_ID, list) << '\n';
      std::vector<std::string> lines;
      for (const PI::CProperty& p : list) vzhost::PropertyLines(p, "  ", lines);
      for (const std::string& l : lines) tree << l << '\n';
    }
    s.tree = tree.str();
    host.DeInitialize();
    EXPECT_TRUE(host.Unload());
    vztest::EndSession(m_Sim);
    return s;
  }

  json m_Scenario;
};

TEST_P(StartFaults, OneFailedCallAtTheStartCostsNothing) {
  const Start good = Run();
  ASSERT_EQ(0, good.result);
  ASSERT_GE(good.adapters, 1u);
  unsigned walked = 0, failed = 0, other = 0;
  for (const vztest::StartFault& point : vztest::StartWalk()) {
    const std::string at = point.call + " #" + std::to_string(point.after);
    const Start s = Run(point.call.c_str(), point.after);
    ++walked;
    if (s.result != 0 || s.adapters != good.adapters) {
      ++failed;
      ADD_FAILURE() << at << ": command 1 -> " << s.result << " with " << s.adapters << " adapter(s)";
    } else if (s.tree != good.tree) {
      ++other;
      ADD_FAILURE() << at << ": the tree differs from the fault-free one:\n" << s.tree;
    }
    if (HasFatalFailure()) return;
  }
  std::printf("%s: walked %u starts; command 1 failed in %u, answered otherwise in %u\n", GetParam().name, walked,
              failed, other);
}

// A controller that does not answer at all from the start: command 1 fails
// with a command error, not "no supported hardware", which the host takes for
// a machine without such a controller; and the reads asked again cost the
// start little time.
TEST_P(StartFaults, AControllerThatNeverAnswersIsAFailureNotNoHardware) {
  const Start s = Run("ioctl", 0, true);
  EXPECT_EQ(PI::ERR_COMMAND_ERROR, s.result);
  EXPECT_EQ(0u, s.adapters);
  EXPECT_LE(s.waitedMs, 2000);
  std::printf("%s: command 1 -> %d after %lld ms\n", GetParam().name, s.result, static_cast<long long>(s.waitedMs));
}

INSTANTIATE_TEST_SUITE_P(Families, StartFaults,
                         ::testing::Values(Family{"qs9", "libpiYQS9.so"}, Family{"qt7", "libpiYQT7.so"}),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

}  // namespace
