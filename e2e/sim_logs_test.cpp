// The request logs of the FSA and TEVO simulators keep the latest records,
// as many as the scenario's "log_limit" says (the core's, the spy server's
// and the Vorm stand-in's are shown beside their own units).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "commands/TevoBlock.h"
#include "fsa/aacabi.h"
#include "hwio/hwio.h"
#include "sim/fsa.h"
#include "sim/tevo_family.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// Each test boots a simulated system with a log limit of 3, sends ten requests that differ in one
// number, and reads the log back from the family's model. The FSA requests pass through the hwio
// device calls, the TEVO ones go straight to the family's handler.
class SimLogs : public vztest::SimTest {};

TEST_F(SimLogs, FsaFibLogKeepsTheLatest) {
  ASSERT_TRUE(m_Sim.Boot(json::parse(R"({"log_limit": 3, "families": {"fsa": {"adapters": [{}]}}})")));
  int fd = hwio::open("/dev/aac0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  for (uint32_t sub = 10; sub < 20; ++sub) {
    std::vector<uint8_t> b(512, 0);
    aacabi::FibHeader h{};
    h.XferState = 0x100001;
    h.Command = 500;
    h.StructType = 1;
    h.Size = 464;
    h.SenderSize = 512;
    std::memcpy(b.data(), &h, sizeof h);
    // The second word, at byte 36, marks the request; the log returns it as subcommand.
    const uint32_t w[2] = {2, sub};
    std::memcpy(b.data() + 32, w, sizeof w);
    hwio::ioctl(fd, aacabi::FSACTL_SENDFIB, b.data());
  }
  hwio::close(fd);
  std::vector<simfsa::FibRecord> log = m_Sim.Family<simfsa::FsaModel>("fsa")->fib_log();
  // A fatal check, since the loop below indexes three records.
  ASSERT_EQ(log.size(), 3u);
  // Of 10 to 19 the last three stay, oldest first: 17, 18, 19.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(log[i].subcommand, 17 + i);
}

TEST_F(SimLogs, TevoRequestLogKeepsTheLatest) {
  ASSERT_TRUE(m_Sim.Boot(json::parse(R"({"log_limit": 3, "families": {"tevo": {"controllers": [{}]}}})")));
  auto tevo = m_Sim.Family<simtevo::TevoFamily>("tevo");
  ASSERT_NE(tevo, nullptr);
  for (uint8_t i = 0; i < 10; ++i) {
    std::vector<uint8_t> block(tevo::kRequestBlockSize, 0);
    // The time-out byte serves as the request's mark, 0 to 9, so 7, 8 and 9 must remain.
    block[tevo::kReqTimeout] = i;
    sim::DeviceCall call(m_Sim.System());
    tevo->handle(0, tevo::kOmbrelIoctl, block.data(), call);
  }
  std::vector<simtevo::TevoRequest> log = tevo->requests();
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[size_t(i)].timeout, 7 + i);
}

}  // namespace
