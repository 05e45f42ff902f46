// Adapters of a simulated FSA controller opened through the API, with the
// controller's settings, logs and images in its scenario, and helpers over
// the simulated driver's FIB log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "fsa/adapter.h"
#include "fsa/ct_engine.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

class SvcOpenTest : public vztest::SimTest {
 protected:
  // One adapter; extra keys replace the defaults.
  void Boot(const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json a = {{"platform", 21},
                        {"oem", 1},
                        {"options", "0x10000"},
                        {"serial", {"0x1000", 7}},
                        {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
                        {"config", {{"containers", nlohmann::json::array({{{"number", 0}, {"blocks", 1000}}})}}}};
    a.update(extra);
    ASSERT_TRUE(m_Sim.Boot({{"hostname", "simhost"}, {"families", {{"fsa", {{"adapters", {a}}}}}}}));
    UtilFreeHandleResources();
  }
  void TearDown() override {
    for (void* h : m_Handles) FsaCloseAdapter(h);
    m_Handles.clear();
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  void* Open(FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A("aac0", nullptr, 10467, mode, 1, nullptr, nullptr, &h, nullptr), FSA_STS_SUCCESS);
    if (h) m_Handles.push_back(h);
    Model()->clear_fib_log();
    return h;
  }
  // Container subcommands (VM 2) or device-level sub-commands (VM 3) sent.
  size_t Sent(uint32_t sub, uint32_t vm = 2) {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == 500 && r.vm == vm && r.subcommand == sub;
    return n;
  }
  size_t SentFib(uint16_t command) {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == command;
    return n;
  }
  void Script(uint32_t sub, std::optional<uint32_t> status, uint32_t vm = 2, std::vector<uint8_t> payload = {}) {
    simfsa::Script s;
    s.command = 500;
    s.vm = vm;
    s.subcommand = sub;
    s.status = status;
    s.payload = std::move(payload);
    Model()->add_script(s);
  }
  std::vector<void*> m_Handles;
};

// The status a call threw, or 1 when it threw nothing.
template <typename Fn>
uint32_t SvcThrown(Fn&& fn) {
  try {
    fn();
  } catch (FSA_STATUS s) {
    return s;
  }
  return 1;
}
