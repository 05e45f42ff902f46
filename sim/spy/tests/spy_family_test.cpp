// The spy server brought up by a scenario of the simulator core.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/spy_family.h"
#include "spy/spyclient.h"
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

// --- A slow server ------------------------------------------------------------------

// One request with 32-bit arguments, and its answer: the status and the
// first payload word. The read is bounded only so that a broken server
// ends the test instead of hanging it.
void Send(int fd, uint32_t sequence, uint32_t opcode, std::vector<uint32_t> args = {}) {
  std::vector<uint8_t> frame(44 + 4 * args.size(), 0);
  const uint32_t length = uint32_t(4 * args.size());
  std::memcpy(frame.data() + 24, &sequence, 4);
  std::memcpy(frame.data() + 28, &opcode, 4);
  std::memcpy(frame.data() + 32, &length, 4);
  if (!args.empty()) std::memcpy(frame.data() + 44, args.data(), length);
  ASSERT_EQ(write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
}

struct Answer {
  bool whole = false;
  uint32_t status = 0, word = 0;
};

Answer Receive(int fd) {
  timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Answer a;
  uint8_t header[44];
  size_t got = 0;
  while (got < sizeof header) {
    ssize_t n = read(fd, header + got, sizeof header - got);
    if (n <= 0) return a;
    got += size_t(n);
  }
  uint32_t length = 0;
  std::memcpy(&length, header + 32, 4);
  std::memcpy(&a.status, header + 36, 4);
  std::vector<uint8_t> payload(length);
  for (got = 0; got < length;) {
    ssize_t n = read(fd, payload.data() + got, length - got);
    if (n <= 0) return a;
    got += size_t(n);
  }
  if (length >= 4) std::memcpy(&a.word, payload.data(), 4);
  a.whole = true;
  return a;
}

bool AnswerWaiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// A slow request holds nothing of the server: another connection is
// answered meanwhile, and the slow one's answer is the state at the end of
// its wait, a change made during it included.
TEST(SpySlowFault, SlowAnswerIsTheStateAfterItsWaitAndHoldsUpNoOne) {
  auto system = sim::System::from_text(R"({"clock": {"mode": "stepped"}, "families": {"spy": {
    "controllers": [{"settings": {"rebuild_rate": 50}}],
    "faults": [{"kind": "slow", "opcode": 222, "delay_ms": 3000, "persistent": true}]}}})");
  auto spy = system->family_as<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy && spy->serving());
  const int slow = spytest::dial(spy->server().port()), other = spytest::dial(spy->server().port());
  Send(slow, 1, SPY_GET_REBUILD_RATE, {0});
  Send(other, 1, SPY_SET_REBUILD_RATE, {0, 70});
  const Answer set = Receive(other);
  EXPECT_TRUE(set.whole);
  EXPECT_EQ(set.status, 0u);
  EXPECT_FALSE(AnswerWaiting(slow)) << "the slow request is still waiting";
  const Answer got = Receive(slow);
  EXPECT_TRUE(got.whole);
  EXPECT_EQ(got.status, 0u);
  EXPECT_EQ(got.word, 70u) << "the state at the end of the wait";
  // Persistent: the next one waits too.
  Send(slow, 2, SPY_GET_REBUILD_RATE, {0});
  Send(other, 2, SPY_GET_CONTROLLERS_NUMBER);
  EXPECT_TRUE(Receive(other).whole);
  EXPECT_FALSE(AnswerWaiting(slow));
  EXPECT_EQ(Receive(slow).word, 70u);
  close(slow);
  close(other);
}

// "at_ms" starts and "until_ms" ends the fault, in scenario time; a fault
// that is not persistent hits one request.
TEST(SpySlowFault, SpanAndCountAreKept) {
  auto system = sim::System::from_text(R"({"clock": {"mode": "stepped"}, "families": {"spy": {"faults": [
    {"kind": "slow", "delay_ms": 600000, "persistent": true, "at_ms": 1000, "until_ms": 5000},
    {"kind": "slow", "opcode": 106, "delay_ms": 600000, "after": 1}]}}})");
  auto spy = system->family_as<spysim::SpyFamily>("spy");
  ASSERT_TRUE(spy && spy->serving());
  auto answeredAtOnce = [&](uint32_t opcode) {
    const int fd = spytest::dial(spy->server().port());
    Send(fd, 1, opcode);
    const Answer a = Receive(fd);
    close(fd);
    return a.whole;
  };
  // Before at_ms: answered (a slow one would wait ten minutes).
  EXPECT_TRUE(answeredAtOnce(SPY_GET_CONTROLLERS_NUMBER));
  system->clock().advance_ms(2000);
  {
    const int fd = spytest::dial(spy->server().port());
    Send(fd, 1, SPY_GET_CONTROLLERS_NUMBER);
    Send(fd, 2, SPY_GET_CONTROLLERS_NUMBER);
    // Give the server the time a fast answer takes; none comes.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << "slow within its span";
    close(fd);
  }
  system->clock().advance_ms(3000);
  EXPECT_TRUE(answeredAtOnce(SPY_GET_CONTROLLERS_NUMBER)) << "the span is over";
  // The second fault: its first match is answered as usual (after), its
  // second is slow, and being not persistent it hits no third.
  EXPECT_TRUE(answeredAtOnce(SPY_GET_LD_NUMBER));
  {
    const int fd = spytest::dial(spy->server().port());
    Send(fd, 1, SPY_GET_LD_NUMBER);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << "the one slow request";
    close(fd);
  }
  EXPECT_TRUE(answeredAtOnce(SPY_GET_LD_NUMBER));
}

TEST(SpySlowFault, BadFormsAreRefusedWithTheirKey) {
  struct Row {
    const char* fault;
    const char* key;
  };
  const Row rows[] = {
      {R"({"kind": "fast", "delay_ms": 10})", "kind"},
      {R"({"delay_ms": 10})", "kind"},
      {R"({"kind": "slow"})", "delay_ms"},
      {R"({"kind": "slow", "delay_ms": 0})", "delay_ms"},
      {R"({"kind": "slow", "delay_ms": -5})", "delay_ms"},
      {R"({"kind": "slow", "delay_ms": 1.5})", "delay_ms"},
      {R"({"kind": "slow", "delay_ms": 10, "until_ms": 0})", "until_ms"},
      {R"({"kind": "slow", "delay_ms": 10, "at_ms": 500, "until_ms": 500})", "until_ms"},
      {R"({"kind": "slow", "delay_ms": 10, "persistent": "yes"})", "persistent"},
      {R"({"kind": "slow", "delay_ms": 10, "opcode": -1})", "opcode"},
      {R"({"kind": "slow", "delay_ms": 10, "adapter": 1})", "adapter"},
      {R"("slow:0:0")", "1 ms"},
  };
  for (const Row& r : rows) {
    try {
      sim::System::from_text(std::string(R"({"families": {"spy": {"faults": [)") + r.fault + "]}}}");
      ADD_FAILURE() << r.fault << " was taken";
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(r.key), std::string::npos) << r.fault << ": " << e.what();
    }
  }
  spysim::Fault f;
  ASSERT_TRUE(spysim::faultFromText("slow:105:6000:-1:2", f));
  EXPECT_EQ(f.kind, spysim::Misbehaviour::Slow);
  EXPECT_EQ(f.opcode, 105u);
  EXPECT_EQ(f.param, 6000);
  EXPECT_EQ(f.times, -1);
  EXPECT_EQ(f.after, 2);
}

}  // namespace
