// Which controllers answer, in stepped time: requests that the seam's fault
// plans fail, at once or after a driver's time-out.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "AnswerGate.h"
#include "hwio/hwio.h"
#include "vztest/simulation.h"

namespace {

constexpr unsigned kTimeOutMs = 10000;

class AnswerGate : public ::testing::Test {
 public:
  // A request the driver answers unless a fault plan says otherwise.
  int Ask(const char* controller) {
    int queued = 0;
    return rivgate::Ioctl(controller, m_Pipe[0], FIONREAD, &queued);
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    rivgate::Reset();
    ASSERT_EQ(pipe(m_Pipe), 0);
  }
  void TearDown() override {
    hwio::clear_faults();
    close(m_Pipe[0]);
    close(m_Pipe[1]);
  }
  // Whether the request reached the driver, and its result.
  struct Asked {
    bool sent;
    int rc;
    int err;
  };
  Asked AskCounting(const char* controller) {
    const unsigned long before = hwio::call_count("ioctl");
    errno = 0;
    const int rc = Ask(controller);
    const int err = errno;
    return {hwio::call_count("ioctl") != before, rc, err};
  }
  void DieAfterTimeOut(unsigned ms = kTimeOutMs) { ASSERT_TRUE(hwio::inject_fault("ioctl", 0, EIO, true, ms)); }
  int64_t Now() { return hwio::steady_ms(); }
  void Pass(int64_t ms) { vztest::PassTime(m_Sim.Clock(), ms); }

  vztest::Simulation m_Sim;
  int m_Pipe[2] = {-1, -1};
};

TEST_F(AnswerGate, ARequestAnsweredOnlyByATimeOutSilencesItsControllerAloneUntilTheBackOffHasPassed) {
  ASSERT_EQ(Ask("a"), 0);
  DieAfterTimeOut();
  const int64_t start = Now();
  const Asked first = AskCounting("a");
  EXPECT_TRUE(first.sent);
  EXPECT_EQ(first.rc, -1);
  EXPECT_EQ(Now() - start, int64_t(kTimeOutMs));
  EXPECT_TRUE(rivgate::Silent("a"));

  // The controller's next requests fail at once, as a driver's do for a
  // device it knows is gone; the other controller is asked as before.
  const int64_t later = Now();
  const Asked again = AskCounting("a");
  EXPECT_FALSE(again.sent);
  EXPECT_EQ(again.rc, -1);
  EXPECT_EQ(again.err, EIO);
  EXPECT_EQ(Now(), later);
  hwio::clear_faults();
  EXPECT_EQ(AskCounting("b").rc, 0);
  EXPECT_FALSE(rivgate::Silent("b"));

  Pass(rivgate::kFirstBackOffMs - 1);
  EXPECT_FALSE(AskCounting("a").sent);
  Pass(1);
  const Asked retry = AskCounting("a");
  EXPECT_TRUE(retry.sent);
  EXPECT_EQ(retry.rc, 0);
  EXPECT_FALSE(rivgate::Silent("a"));
  EXPECT_TRUE(AskCounting("a").sent);
}

TEST_F(AnswerGate, AFailureAtOnceIsAnAnswer) {
  ASSERT_TRUE(hwio::inject_fault("ioctl", 0, EIO, true));
  EXPECT_EQ(AskCounting("a").rc, -1);
  EXPECT_FALSE(rivgate::Silent("a"));
  EXPECT_TRUE(AskCounting("a").sent);
  // Below the bound a slow failure is still an answer.
  hwio::clear_faults();
  DieAfterTimeOut(unsigned(rivgate::kNoAnswerMs - 1));
  EXPECT_EQ(AskCounting("a").rc, -1);
  EXPECT_FALSE(rivgate::Silent("a"));
}

TEST_F(AnswerGate, EachUnansweredRetryDoublesTheBackOffUpToAMinute) {
  DieAfterTimeOut(2000);
  Ask("a");
  for (int64_t backOff : {10000, 20000, 40000, 60000, 60000}) {
    Pass(backOff - 1);
    EXPECT_FALSE(AskCounting("a").sent) << backOff;
    Pass(1);
    EXPECT_TRUE(AskCounting("a").sent) << backOff;
    EXPECT_TRUE(rivgate::Silent("a"));
  }
}

int g_Probes = 0;
AnswerGate* g_Test = nullptr;

TEST_F(AnswerGate, UnderNoRetriesOnlyTheProbeAsksASilentControllerAgain) {
  g_Test = this;
  g_Probes = 0;
  DieAfterTimeOut();
  Ask("a");
  rivgate::SetProbe(
      "a",
      [](const char* controller, int arg) {
        ++g_Probes;
        EXPECT_EQ(arg, 7);
        g_Test->Ask(controller);
      },
      7);
  rivgate::AskSilentAgain();
  EXPECT_EQ(g_Probes, 0) << "before the back-off";
  Pass(rivgate::kFirstBackOffMs);
  hwio::clear_faults();
  {
    rivgate::NoRetries poll;
    EXPECT_FALSE(AskCounting("a").sent);
    rivgate::AskSilentAgain();
  }
  EXPECT_EQ(g_Probes, 1);
  EXPECT_FALSE(rivgate::Silent("a"));
  rivgate::NoRetries poll;
  EXPECT_TRUE(AskCounting("a").sent);
}

}  // namespace
