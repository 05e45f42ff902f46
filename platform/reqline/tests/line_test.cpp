// The request line in stepped time: a driver of the test's own that answers
// after a delay on the seam's clock, with a result of the test's choosing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "reqline/line.h"
#include "vztest/simulation.h"

namespace {

using reqline::Line;
using reqline::Outcome;

// Send runs on a line's thread while the tests read this, hence atomic. SetUp sets it back to 0,
// so each test counts only its own driver calls.
std::atomic<int> g_Sent{0};

struct Call : reqline::Request {
  int64_t delayMs = 0;
  int result = 0;
  int error = 0;
  // Late runs on the line's thread with no lock held. It writes lateRc before raising this count,
  // so a test that has seen the count rise may read the plain lateRc.
  std::atomic<int> late{0};
  int lateRc = 0;
  explicit Call(int64_t delay = 0, int rcWanted = 0, int errWanted = 0)
      : delayMs(delay), result(rcWanted), error(errWanted) {}
  int Send() override {
    ++g_Sent;
    if (delayMs) hwio::sleep_ms(unsigned(delayMs));
    // Set after the sleep, so nothing in between can change it. The line reads errno right after
    // Send, and only for a negative result.
    errno = error;
    return result;
  }
  void Late(int rc, int) override {
    lateRc = rc;
    ++late;
  }
};

class RequestLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    g_Sent = 0;
  }
  // Longer than the longest delay used here (10000 ms), so a request left with the driver comes
  // back before m_Sim is destroyed.
  void TearDown() override { Pass(120000); }
  int64_t Now() { return hwio::steady_ms(); }
  void Pass(int64_t ms) { vztest::PassTime(m_Sim.Clock(), ms); }
  // Asks and tells whether the request reached the driver.
  Outcome AskCounting(Line& line, std::shared_ptr<Call> call, bool& sent, int64_t wait = -1) {
    // The count covers every line, so the answer holds only while no other request can reach the
    // driver during this Ask.
    const int before = g_Sent;
    const Outcome o = line.Ask(call, wait);
    sent = g_Sent != before;
    return o;
  }

  vztest::Simulation m_Sim;
};

TEST_F(RequestLine, ALateAnswerIsAnAnswerForACallerThatWaits) {
  Line line("a");
  auto call = std::make_shared<Call>(1500, 0);
  const int64_t start = Now();
  EXPECT_EQ(line.Ask(call), Outcome::Answered);
  EXPECT_EQ(call->rc, 0);
  EXPECT_EQ(Now() - start, 1500);
  EXPECT_FALSE(line.Silent());
  EXPECT_TRUE(line.Answered());
}

TEST_F(RequestLine, ACallerInAHurryLeavesTheRequestWhichIsAnsweredLateWithoutSilencingItsController) {
  Line line("a");
  auto call = std::make_shared<Call>(1500, 0);
  {
    // The Ask below sets no wait of its own (-1), so the bound of 500 alone ends it. The request
    // has no timeMs either, so giving up on it does not silence the controller.
    reqline::Patience hurry(500);
    const int64_t start = Now();
    EXPECT_EQ(line.Ask(call), Outcome::NotYet);
    EXPECT_EQ(Now() - start, 500);
  }
  EXPECT_FALSE(line.Silent());
  EXPECT_TRUE(line.Busy());
  EXPECT_EQ(reqline::LeftWithDriver(), 1u);
  // A patient caller's request goes after it, answered in turn.
  auto next = std::make_shared<Call>(0, 0);
  const int64_t start = Now();
  EXPECT_EQ(line.Ask(next), Outcome::Answered);
  // The first request has used 500 of its 1500 ms, leaving 1000 before the line's thread takes
  // this one. Late has run by then, so the checks below need no further time.
  EXPECT_EQ(Now() - start, 1000);
  EXPECT_EQ(call->late, 1);
  EXPECT_EQ(call->lateRc, 0);
  EXPECT_EQ(reqline::LeftWithDriver(), 0u);
  EXPECT_FALSE(line.Silent());
}

TEST_F(RequestLine, ARequestQueuedBehindASlowOneIsNeverSentWhenItsCallerStopsWaiting) {
  Line line("a");
  auto slow = std::make_shared<Call>(3000, 0);
  std::thread first([&] { EXPECT_EQ(line.Ask(slow), Outcome::Answered); });
  while (!line.Busy()) std::this_thread::yield();
  // Busy is already true for a queued request; this lets the line's thread hand it to the driver
  // before the second one is asked.
  Pass(100);
  bool sent = true;
  EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent, 500), Outcome::NotYet);
  EXPECT_FALSE(sent);
  Pass(3000);
  first.join();
  EXPECT_EQ(g_Sent, 1);
}

TEST_F(RequestLine, OnlyAFailureAfterADriversTimeOutSilencesAndTheRetryComesAfterTheBackOff) {
  Line line("a");
  // Refused at once, or late but answered: the controller is there.
  EXPECT_EQ(line.Ask(std::make_shared<Call>(0, -1, EINVAL)), Outcome::Answered);
  EXPECT_FALSE(line.Silent());
  EXPECT_EQ(line.Ask(std::make_shared<Call>(5000, 0)), Outcome::Answered);
  EXPECT_FALSE(line.Silent());
  // Failed after a time-out: no answer.
  auto dead = std::make_shared<Call>(10000, -1, EIO);
  // Answered means only that the request came back. The silence comes from a failure that took
  // 10000 ms, past the default noAnswerMs of 1000.
  EXPECT_EQ(line.Ask(dead), Outcome::Answered);
  EXPECT_EQ(dead->err, EIO);
  EXPECT_TRUE(line.Silent());
  bool sent = true;
  EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent), Outcome::Silent);
  EXPECT_FALSE(sent);
  // Doubling gives 10000, 20000, 40000, then 80000 cut to the longest, 60000. A refused Ask does
  // not move the retry time, so asking 1 ms early costs nothing.
  for (int64_t backOff : {10000, 20000, 40000, 60000, 60000}) {
    Pass(backOff - 1);
    EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent), Outcome::Silent) << backOff;
    EXPECT_FALSE(sent);
    Pass(1);
    // The retry fails fast this time: says nothing of an answer, so the
    // controller stays silent with a doubled back-off.
    auto retry = std::make_shared<Call>(2000, -1, EIO);
    // A failure after 2000 ms is still past noAnswerMs, so it counts as no answer and sets the
    // next back-off.
    EXPECT_EQ(AskCounting(line, retry, sent), Outcome::Answered) << backOff;
    EXPECT_TRUE(sent);
    EXPECT_TRUE(line.Silent());
    Pass(0);
    // The back-off runs from the failed retry's end.
  }
  Pass(60000);
  EXPECT_EQ(AskCounting(line, std::make_shared<Call>(1500, 0), sent), Outcome::Answered);
  EXPECT_TRUE(sent);
  EXPECT_FALSE(line.Silent());
  EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent), Outcome::Answered);
}

TEST_F(RequestLine, ARequestPastItsOwnTimeSilencesItsControllerUntilItComesBackAnswered) {
  Line line("a");
  auto call = std::make_shared<Call>(5000, 0);
  call->timeMs = 2000;
  const int64_t start = Now();
  EXPECT_EQ(line.Ask(call), Outcome::NotYet);
  // A request is overdue only once more than timeMs has passed, so a limit of 2000 is noticed at
  // 2001.
  EXPECT_EQ(Now() - start, 2001);
  EXPECT_TRUE(line.Silent());
  bool sent = true;
  EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent), Outcome::Silent);
  // Reaches 5001 ms, just past the answer at 5000. That ends the silence although the back-off of
  // 10000 has not passed.
  Pass(3000);
  EXPECT_EQ(call->late, 1);
  EXPECT_FALSE(line.Silent()) << "its answer, late, shows the controller is there";
  EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent), Outcome::Answered);
  EXPECT_TRUE(sent);
}

TEST_F(RequestLine, CloseWaitsForNoRequestWithTheDriverAndDropsTheQueued) {
  auto line = std::make_unique<Line>("a");
  auto slow = std::make_shared<Call>(10000, 0);
  auto queued = std::make_shared<Call>();
  // Both start as a value neither Ask should return, so the checks below prove that each was
  // written.
  Outcome first = Outcome::Answered, second = Outcome::Answered;
  std::thread a([&] { first = line->Ask(slow); });
  while (!line->Busy()) std::this_thread::yield();
  Pass(10);
  std::thread b([&] { second = line->Ask(queued); });
  Pass(10);
  const int64_t start = Now();
  line->Close();
  // Close detaches a thread whose request is still with the driver instead of joining it, so no
  // time passes.
  EXPECT_EQ(Now(), start);
  a.join();
  b.join();
  EXPECT_EQ(first, Outcome::NotYet);
  EXPECT_EQ(second, Outcome::Closed);
  EXPECT_EQ(line->Ask(std::make_shared<Call>()), Outcome::Closed);
  line.reset();
  // Close and the waiting caller both abandon this request, but it is counted once. The thread's
  // own reference to the core lets the answer arrive after the line is gone.
  EXPECT_EQ(reqline::LeftWithDriver(), 1u);
  Pass(10000);
  EXPECT_EQ(slow->late, 1);
  EXPECT_EQ(reqline::LeftWithDriver(), 0u);
  EXPECT_EQ(g_Sent, 1);
}

TEST_F(RequestLine, UnderNoRetriesASilentControllerIsAskedAgainOnlyByItsProbe) {
  Line line("a");
  std::atomic<int> probes{0};
  line.SetProbe([&] {
    ++probes;
    // May call back into the line because AskSilentAgain runs a copy of the probe with no line's
    // lock held.
    line.Ask(std::make_shared<Call>(100, 0));
  });
  EXPECT_EQ(line.Ask(std::make_shared<Call>(10000, -1, EIO)), Outcome::Answered);
  ASSERT_TRUE(line.Silent());
  // The back-off has passed, so only NoRetries can refuse the next request.
  Pass(10000);
  {
    reqline::NoRetries no;
    bool sent = true;
    EXPECT_EQ(AskCounting(line, std::make_shared<Call>(), sent), Outcome::Silent);
    EXPECT_FALSE(sent);
    // Lifts NoRetries while the probe runs, so the probe's Ask becomes the retry. That Ask waits
    // for its answer, so the silence is over on return.
    reqline::AskSilentAgain();
  }
  EXPECT_EQ(probes, 1);
  EXPECT_FALSE(line.Silent());
  reqline::AskSilentAgain();
  EXPECT_EQ(probes, 1) << "nothing is due";
}

}  // namespace
