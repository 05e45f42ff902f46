// Two simulated controllers, one the other's partner: once the peer's
// coming online reaches the first adapter's event thread, the container
// calls and the host calls of that adapter refuse to act.
#include <algorithm>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>
#include "fsa/adapter.h"
#include "fsa/ct_container.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_host.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

json PtAdapter(uint32_t serial) {
  return json{{"platform", 21},
              {"oem", 1},
              {"options", "0x10000"},
              {"serial", {serial, 7}},
              {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
              {"config",
               {{"slices", {{{"drive", 0}, {"usable", 2000000}}}},
                {"table", {{{"entry", 1}, {"start", 128}, {"length", 1000}, {"container", 3}, {"type", 1}}}},
                {"containers", {{{"number", 3}, {"type", 1}, {"entries", {1}}}}}}}};
}

class CtPartner : public vztest::SimTest {
 protected:
  void TearDown() override {
    for (void* h : m_Handles) FsaCloseAdapter(h);
    m_Handles.clear();
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  void* Open(const char* name) {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A(name, nullptr, 10467, FSA_ACC_READ_WRITE, 1, nullptr, nullptr, &h, nullptr),
              FSA_STS_SUCCESS);
    if (h) m_Handles.push_back(h);
    return h;
  }
  // Lets the event threads run until pred holds, 50 ms of simulated time a step.
  template <typename Pred>
  bool Pump(Pred pred, size_t threads) {
    for (int i = 0; i < 400; ++i) {
      if (!m_Sim.Clock().wait_blocked(threads)) return false;
      if (pred()) return true;
      m_Sim.Clock().advance_ms(50);
    }
    return false;
  }
  std::vector<void*> m_Handles;
};

TEST_F(CtPartner, APeerComingOnlineStopsTheAdaptersCalls) {
  ASSERT_TRUE(
      m_Sim.Boot(json{{"families", {{"fsa", {{"adapters", json::array({PtAdapter(0x1000), PtAdapter(0x2000)})}}}}}}));
  UtilFreeHandleResources();
  void* first = Open("aac0");
  void* peer = Open("aac1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(peer, nullptr);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(first);
  // No open pairs adapters here: the peer's entry is added the way a
  // clustered open would leave it.
  FSA_ADAPTER_LIST_ENTRY& entry = ctx->adapterList[ctx->adapterListCount++];
  entry.handle = peer;
  entry.serialNumber = UtilGetContextFromHandle(peer)->generalInfo.serialNumber;
  tag_FSA_CONTAINER c{3, 0, 0x1000};
  int ftdisk = 0;
  EXPECT_EQ(FsaContainer(first, &c, FSA_CO_LOCK, nullptr), FSA_STS_SUCCESS);  // the peer is not online yet
  EXPECT_EQ(FsaNTCheckFTDiskOnContainer(first, &c, &ftdisk), FSA_STS_SUCCESS);

  // The cluster notification of the peer's coming online, on the first adapter.
  std::vector<uint8_t> body(4 + 24 + 64, 0);
  const uint32_t words[3] = {0, 19, 1};
  std::memcpy(body.data(), words, sizeof words);
  ASSERT_EQ(Model()->inject_aif(0, 1, body), 1u);  // the first adapter's event thread
  // Each adapter's event thread and request line.
  ASSERT_TRUE(Pump([&] { return ctx->partnerOnline.load() == 1; }, 4));
  Model()->clear_fib_log();
  EXPECT_EQ(FsaContainer(first, &c, FSA_CO_UNLOCK, nullptr), FSA_STS_PARTNER_ONLINE);
  EXPECT_EQ(FsaNTCheckFTDiskOnContainer(first, &c, &ftdisk), FSA_STS_PARTNER_ONLINE);
  EXPECT_EQ(FsaNTCreatePartition(first, &c, 0, 0, 1, nullptr), FSA_STS_PARTNER_ONLINE);
  EXPECT_EQ(FsaNTGetByDriveLetter(first, 'E', 0, nullptr), FSA_STS_NOT_AVAILABLE_ON_OS);  // not asked
  for (const simfsa::FibRecord& r : Model()->fib_log()) EXPECT_FALSE(r.command == 500 && r.vm == 2) << r.text;
  // The peer itself has no partner entry and goes on.
  tag_FSA_CONTAINER onPeer{3, 0, 0x2000};
  EXPECT_EQ(FsaContainer(peer, &onPeer, FSA_CO_LOCK, nullptr), FSA_STS_SUCCESS);
}

}  // namespace
