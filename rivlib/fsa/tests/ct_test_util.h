// Contexts of the container engine's tests: a simulated FSA controller
// (family "fsa") with its container configuration, contexts with their
// device channel open, and helpers over the simulated driver's FIB log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct_engine.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

class CtEngineTest : public vztest::SimTest {
 protected:
  static constexpr uint32_t kSerial = 0x1000;

  void TearDown() override {
    for (FSAAPI_CONTEXT* c : m_Contexts) {
      faos_CloseChannelToAdapter(c);
      UtilDeleteHandle(c->handle);
      delete c;
    }
    m_Contexts.clear();
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }

  // Boots one adapter with the given container configuration (and further
  // adapter keys).
  void Boot(const nlohmann::json& config = nlohmann::json::object(), uint32_t options2 = 0,
            const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json adapter = {{"serial", {kSerial, 0}},
                              {"supplement", {{"type_text", "SIM FSA"}, {"options2", options2}}},
                              {"config", config}};
    adapter.update(more);
    ASSERT_TRUE(m_Sim.Boot({{"families", {{"fsa", {{"adapters", nlohmann::json::array({adapter})}}}}}}));
    UtilFreeHandleResources();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }

  // A context on aac0 with its channel open and the option words the open
  // would have copied from the controller.
  FSAAPI_CONTEXT* Open(uint32_t options2 = 0, FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = mode;
    c->adapterMutex = CreateWrapperMutex(L"aac0");
    c->handle = UtilCreateHandle(c);
    c->adapterListCount = 1;
    c->adapterList[0].handle = c->handle;
    c->adapterList[0].serialNumber = kSerial;
    c->generalInfo.serialNumber = kSerial;
    c->generalInfo.supportedOptions2 = options2;
    c->generalInfo.maxContainerNum = 63;
    c->generalInfo.maxAccessibleContainers = 24;
    m_Contexts.push_back(c);
    EXPECT_EQ(faos_OpenChannelToAdapter(c, L"aac0"), 1);
    return c;
  }

  // Container subcommands of the FIB log, in order (VM 2 only).
  std::vector<uint32_t> Subs() {
    std::vector<uint32_t> out;
    for (const simfsa::FibRecord& r : Model()->fib_log())
      if (r.command == 500 && r.vm == 2) out.push_back(r.subcommand);
    return out;
  }
  size_t Count(uint32_t sub) {
    size_t n = 0;
    for (uint32_t s : Subs()) n += s == sub;
    return n;
  }
  // A scripted container reply: status, or a raw payload from reply byte 32.
  void Script(uint32_t sub, std::optional<uint32_t> status, std::vector<uint8_t> payload = {}, uint32_t vm = 2,
              bool persistent = false) {
    simfsa::Script s;
    s.command = 500;
    s.vm = vm;
    s.subcommand = sub;
    s.status = status;
    s.payload = std::move(payload);
    s.persistent = persistent;
    Model()->add_script(s);
  }
  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    return out;
  }

  std::vector<FSAAPI_CONTEXT*> m_Contexts;
};

// The status a call threw, or 1 when it threw nothing.
template <typename Fn>
uint32_t Thrown(Fn&& fn) {
  try {
    fn();
  } catch (FSA_STATUS s) {
    return s;
  }
  return 1;
}
