// What the binding's tests over the two-controller scenario share: the
// scenario, a fixture that boots it on the live clock (closing a controller
// waits for its event thread's poll) and ends the library after each case,
// and the look-ups of the built configuration text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaRivlibC.h"
#include "rivfsax/fsax.h"
#include "vztest/simulation.h"

namespace fsatwo {

inline nlohmann::json Scenario() {
  std::ifstream in(FSA_TWO_SCENARIO);
  return nlohmann::json::parse(in);
}

// The opening tag of the first node whose attributes hold `key`.
inline std::string Element(const std::string& xml, const std::string& key) {
  const size_t at = xml.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = xml.rfind('<', at);
  return xml.substr(start, xml.find('>', at) - start);
}

// The drives of the tree leave the process-wide do-not-query list, for the
// cases after.
inline void ForgetInquiryFailures() {
  if (gpRivlib == nullptr || gpRivlib->getSystem() == nullptr) return;
  std::vector<StorObjectC*> open{gpRivlib->getSystem()};
  while (!open.empty()) {
    StorObjectC* node = open.back();
    open.pop_back();
    if (node->isInstanceOf("PhysicalDevice")) FsaAdapterC::delInquiryFailure(static_cast<PhysicalDeviceC*>(node));
    for (StorObjectC* child : node->childList()) open.push_back(child);
  }
}

class LiveTest : public vztest::SimTest {
 protected:
  void TearDown() override {
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  void Boot(const nlohmann::json& scenario) {
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(scenario, o));
  }
  std::string Config(int expected = 0) {
    std::vector<char> buffer(1 << 20, 0);
    EXPECT_EQ(fsaxGetSystemConfig(buffer.data(), buffer.size()).getReturn(), expected);
    return std::string(buffer.data());
  }
};

}  // namespace fsatwo
