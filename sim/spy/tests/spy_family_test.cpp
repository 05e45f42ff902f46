// The spy server brought up by a scenario of the simulator core.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/spy_family.h"
#include "spy_dial.h"

namespace {

TEST(SpyFamily, ScenarioSectionStartsAServerThatFollowsTheClock) {
  auto system = sim::System::from_text(R"({
    "clock": {"mode": "stepped"},
    "families": {"spy": {"port": 0, "logical_drives": [{"id": 0, "activity": "check", "percent_per_second": 2}]}}
  })");
  auto spy = system->family_as<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy);
  ASSERT_TRUE(spy->serving());
  EXPECT_NE(spy->server().port(), 0);
  // Clients above the seam find it on the spy port.
  EXPECT_EQ(system->mapped_port(5554), spy->server().port());
  system->clock().advance_ms(10000);
  double percent = spy->server().withModel([](spysim::SpyModel& m) { return m.findLogicalDrive(0)->percent; });
  EXPECT_DOUBLE_EQ(percent, 20.0);
  system->clock().advance_ms(50000);
  EXPECT_EQ(spy->server().withModel([](spysim::SpyModel& m) { return m.events.size(); }), 1u);
}

TEST(SpyFamily, BadSectionIsAScenarioError) {
  EXPECT_THROW(sim::System::from_text(R"({"families": {"spy": {"port": 99999}}})"), sim::ScenarioError);
  for (const char* faults : {R"("no-reply")", R"(["shout"])", R"(["no-reply:x"])", R"([7])"})
    EXPECT_THROW(sim::System::from_text(std::string(R"({"families": {"spy": {"faults": )") + faults + "}}}"),
                 sim::ScenarioError)
        << faults;
  EXPECT_THROW(sim::System::from_text(R"({"families": {"spy": {"controllers": 1}}})"), sim::ScenarioError);
  // Fractions and numbers past their field are refused, not cut.
  for (const char* section :
       {R"({"port": 1e30})", R"({"port": 5554.5})", R"({"port": -1})", R"({"controllers": [{"channels": 1e30}]})"})
    EXPECT_THROW(sim::System::from_text(std::string(R"({"families": {"spy": )") + section + "}}"), sim::ScenarioError)
        << section;
}

// Sends a frame with no payload and reads the reply's header and payload.
bool Exchange(int fd, uint32_t sequence, uint32_t opcode) {
  uint8_t header[44] = {};
  std::memcpy(header + 24, &sequence, 4);
  std::memcpy(header + 28, &opcode, 4);
  if (write(fd, header, sizeof header) != ssize_t(sizeof header)) return false;
  uint8_t reply[44];
  size_t got = 0;
  while (got < sizeof reply) {
    ssize_t n = read(fd, reply + got, sizeof reply - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  uint32_t length = 0;
  std::memcpy(&length, reply + 32, 4);
  std::vector<uint8_t> payload(length);
  for (got = 0; got < length;) {
    ssize_t n = read(fd, payload.data() + got, length - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// A server that answers two requests and then stops answering, from the
// scenario alone.
TEST(SpyFamily, ScenarioFaultsAreArmed) {
  auto system = sim::System::from_text(R"({"families": {"spy": {"faults": ["no-reply:0:0:-1:2"]}}})");
  auto spy = system->family_as<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy && spy->serving());
  int fd = spytest::dial(spy->server().port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Exchange(fd, 1, 207));
  ASSERT_TRUE(Exchange(fd, 2, 106));
  // No reply comes to the third; the wait is cut short only so that the
  // test ends (the server never sends one).
  timeval limit{0, 300000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_FALSE(Exchange(fd, 3, 207));
  EXPECT_EQ(spy->server().frameCount(207), 2u);
  close(fd);
}

TEST(SpyFamily, ScenarioLogLimitKeepsTheLatestFrames) {
  auto system = sim::System::from_text(R"({"log_limit": 3, "families": {"spy": {"port": 0}}})");
  auto spy = system->family_as<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy && spy->serving());
  int fd = spytest::dial(spy->server().port());
  ASSERT_GE(fd, 0);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(Exchange(fd, i, 1000 + i));
  close(fd);
  std::vector<spysim::ReceivedFrame> frames = spy->server().frames();
  ASSERT_EQ(frames.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].sequence, 7 + i);
  EXPECT_EQ(spy->server().frameCount(1009), 1u);
  EXPECT_EQ(spy->server().frameCount(1000), 0u);
}

}  // namespace
