// What the FSA and TEVO transports hand a controller's line, in stepped
// time: requests that the seam's fault plans fail after a driver's
// time-out, and a driver of the test's own that answers late into what it
// was given. The line's own rule is platform/reqline's to show.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "AnswerGate.h"
#include "hwio/hwio.h"
#include "vztest/simulation.h"

namespace {

constexpr unsigned kTimeOutMs = 10000;

// A request with the shapes a driver is given: a flat part, an address of a
// buffer of the caller's elsewhere, and an address inside the block itself.
struct Block {
  uint32_t word;
  uint32_t pad;
  char* data;
  char* tail;
  char reply[8];
  char inside[8];
};
constexpr size_t kDataBytes = 16;

// The test's driver: waits its delay on the seam's clock, then answers by
// writing into everything the request names.
struct FakeDriver {
  unsigned delayMs = 0;
  int calls = 0;
  const Block* given = nullptr;  // the block the driver was given
  uint32_t wordSeen = 0;
  char dataSeen[kDataBytes] = {};
  char tailSeen = 0;
  int answered = 0;
};
FakeDriver g_Driver;

int FakeIoctl(int, unsigned long, void* arg) {
  ++g_Driver.calls;
  if (g_Driver.delayMs) hwio::sleep_ms(g_Driver.delayMs);
  auto* b = static_cast<Block*>(arg);
  g_Driver.given = b;
  g_Driver.wordSeen = b->word;
  std::memcpy(g_Driver.dataSeen, b->data, kDataBytes);
  g_Driver.tailSeen = b->tail[0];
  b->word = 0xA5A5A5A5;
  std::memset(b->reply, 'R', sizeof b->reply);
  std::memset(b->data, 'D', kDataBytes);
  std::memset(b->tail, 'T', sizeof b->inside);
  ++g_Driver.answered;
  return 0;
}

class AnswerGate : public ::testing::Test {
 public:
  // A request the driver answers unless a fault plan says otherwise.
  int Ask(const char* controller) {
    int queued = 0;
    return rivgate::Ioctl(controller, m_Pipe[0], FIONREAD, rivgate::Arg(&queued, sizeof queued));
  }

 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    ASSERT_EQ(rivgate::LeftWithDriver(), 0u) << "a request of a test before is still with the driver";
    rivgate::Reset();
    ASSERT_EQ(pipe(m_Pipe), 0);
    g_Driver = FakeDriver{};
  }
  void TearDown() override {
    hwio::clear_faults();
    // What is still with the driver comes back before the next test.
    Pass(2 * kTimeOutMs);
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

  // The caller's request on the test's driver: a block of the caller's
  // naming its data elsewhere and its tail inside itself.
  struct Caller {
    Block block{};
    char data[kDataBytes];
    Caller() {
      block.word = 7;
      block.data = data;
      block.tail = block.inside;
      std::memset(data, 'c', sizeof data);
      std::memset(block.inside, 'i', sizeof block.inside);
      std::memset(block.reply, 0, sizeof block.reply);
    }
    rivgate::Arg Arg() {
      return rivgate::Arg(&block, sizeof block)
          .Points(offsetof(Block, data), kDataBytes)
          .Points(offsetof(Block, tail), sizeof block.inside);
    }
  };
  int AskDriver(const char* controller, Caller& c, int64_t timeMs = -1) {
    return rivgate::Ioctl(controller, 0, 1, c.Arg(), timeMs);
  }
  void UseFakeDriver() {
    m_Ioctl = hwio::get("ioctl");
    ASSERT_TRUE(hwio::set_fn("ioctl", &FakeIoctl));
  }

  vztest::Simulation m_Sim;
  int m_Pipe[2] = {-1, -1};
  void* m_Ioctl = nullptr;

 public:
  ~AnswerGate() override {
    if (m_Ioctl) hwio::set("ioctl", m_Ioctl);
  }
};

TEST_F(AnswerGate, ADriversTimeOutSilencesItsControllerAloneUntilTheBackOffHasPassed) {
  ASSERT_EQ(Ask("a"), 0);
  DieAfterTimeOut();
  const int64_t start = Now();
  const Asked first = AskCounting("a");
  EXPECT_TRUE(first.sent);
  EXPECT_EQ(first.rc, -1);
  EXPECT_EQ(first.err, EIO);
  EXPECT_EQ(Now() - start, int64_t(kTimeOutMs)) << "the caller waits as long as the driver takes";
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

  Pass(10000 - 1);
  EXPECT_FALSE(AskCounting("a").sent);
  Pass(1);
  const Asked retry = AskCounting("a");
  EXPECT_TRUE(retry.sent);
  EXPECT_EQ(retry.rc, 0);
  EXPECT_FALSE(rivgate::Silent("a"));
}

// A handle closed and opened again on a silent controller finds it silent:
// its requests fail at once, none waits out the driver's time-out again.
TEST_F(AnswerGate, AControllersSilenceOutlivesItsLastHandle) {
  rivgate::Hold("a");
  DieAfterTimeOut();
  EXPECT_EQ(AskCounting("a").rc, -1);
  ASSERT_TRUE(rivgate::Silent("a"));
  rivgate::Release("a");
  EXPECT_TRUE(rivgate::Silent("a")) << "silence forgotten with the last handle";
  rivgate::Hold("a");
  const int64_t start = Now();
  const Asked reopened = AskCounting("a");
  EXPECT_FALSE(reopened.sent);
  EXPECT_EQ(reopened.rc, -1);
  EXPECT_EQ(Now(), start);
  rivgate::Release("a");

  // Answering again, its last handle closes its line.
  hwio::clear_faults();
  Pass(10000);
  rivgate::Hold("a");
  EXPECT_EQ(AskCounting("a").rc, 0);
  rivgate::Release("a");
  EXPECT_FALSE(rivgate::Silent("a"));
}

TEST_F(AnswerGate, ASlowAnswerWithinTheRequestsTimeIsAnAnswer) {
  UseFakeDriver();
  g_Driver.delayMs = 5000;
  Caller c;
  const int64_t start = Now();
  EXPECT_EQ(AskDriver("a", c, 60000), 0);
  EXPECT_EQ(Now() - start, 5000);
  EXPECT_EQ(c.block.word, 0xA5A5A5A5u);
  EXPECT_EQ(std::string(c.data, kDataBytes), std::string(kDataBytes, 'D'));
  EXPECT_FALSE(rivgate::Silent("a"));
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
}

TEST_F(AnswerGate, AnAnswerInTimeReachesTheCallersBuffersThroughTheCopyTheDriverWasGiven) {
  UseFakeDriver();
  Caller c;
  ASSERT_EQ(AskDriver("a", c), 0);
  EXPECT_EQ(g_Driver.answered, 1);
  // The driver read what the caller wrote, from a copy of its own.
  EXPECT_NE(g_Driver.given, &c.block);
  EXPECT_EQ(g_Driver.wordSeen, 7u);
  EXPECT_EQ(std::string(g_Driver.dataSeen, kDataBytes), std::string(kDataBytes, 'c'));
  EXPECT_EQ(g_Driver.tailSeen, 'i');
  // Its answer is the caller's, the addresses as the caller wrote them.
  EXPECT_EQ(c.block.word, 0xA5A5A5A5u);
  EXPECT_EQ(std::string(c.block.reply, 8), std::string(8, 'R'));
  EXPECT_EQ(std::string(c.data, kDataBytes), std::string(kDataBytes, 'D'));
  EXPECT_EQ(std::string(c.block.inside, 8), std::string(8, 'T'));
  EXPECT_EQ(c.block.data, c.data);
  EXPECT_EQ(c.block.tail, c.block.inside);
  EXPECT_FALSE(rivgate::Silent("a"));

  // A number in place of an address goes to the driver as it is.
  static void* s_Seen;
  s_Seen = nullptr;
  ASSERT_TRUE(hwio::set_fn(
      "ioctl", +[](int, unsigned long, void* arg) {
        s_Seen = arg;
        return 0;
      }));
  EXPECT_EQ(rivgate::Ioctl("a", 0, 2, rivgate::Arg::Word(0x1234)), 0);
  EXPECT_EQ(s_Seen, reinterpret_cast<void*>(uintptr_t(0x1234)));
}

TEST_F(AnswerGate, ARequestPastItsTimeNeverWritesIntoItsCallersMemoryAndItsLateAnswerEndsTheSilence) {
  UseFakeDriver();
  g_Driver.delayMs = kTimeOutMs;
  {
    Caller c;
    const int64_t start = Now();
    errno = 0;
    EXPECT_EQ(AskDriver("a", c, 5000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_GE(Now() - start, 5000);
    EXPECT_LE(Now() - start, 5001);
    EXPECT_TRUE(rivgate::Silent("a"));
    EXPECT_EQ(rivgate::LeftWithDriver(), 1u);
    // The caller has its memory back as it was.
    EXPECT_EQ(c.block.word, 7u);
    EXPECT_EQ(std::string(c.data, kDataBytes), std::string(kDataBytes, 'c'));
    // It reuses it for something else; the driver's late answer goes to the
    // copy it was given.
    std::memset(c.data, 'x', sizeof c.data);
    std::memset(c.block.inside, 'x', sizeof c.block.inside);
    std::memset(c.block.reply, 'x', sizeof c.block.reply);
    c.block.word = 9;
    Pass(kTimeOutMs - 5000);
    EXPECT_EQ(g_Driver.answered, 1);
    EXPECT_NE(g_Driver.given, &c.block);
    EXPECT_EQ(c.block.word, 9u);
    EXPECT_EQ(std::string(c.data, kDataBytes), std::string(kDataBytes, 'x'));
    EXPECT_EQ(std::string(c.block.inside, 8), std::string(8, 'x'));
    EXPECT_EQ(std::string(c.block.reply, 8), std::string(8, 'x'));
  }
  // The late answer shows the controller answers again.
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
  EXPECT_FALSE(rivgate::Silent("a"));
  g_Driver.delayMs = 0;
  Caller again;
  EXPECT_EQ(AskDriver("a", again), 0);
  EXPECT_EQ(g_Driver.answered, 2);
}

TEST_F(AnswerGate, UnderABudgetASlowControllerCostsItOnceAndAnotherNothing) {
  UseFakeDriver();
  g_Driver.delayMs = 1500;
  {
    rivgate::WaitBudget start(1000);
    Caller c;
    int64_t at = Now();
    EXPECT_EQ(AskDriver("a", c, 60000), -1);
    EXPECT_EQ(Now() - at, 1000);
    EXPECT_FALSE(rivgate::Silent("a")) << "slow is not silent";
    EXPECT_TRUE(start.Exhausted("a"));
    // Its budget is spent: its next requests are not sent, however many.
    at = Now();
    const int calls = g_Driver.calls;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(AskDriver("a", c, 60000), -1);
    EXPECT_EQ(Now(), at);
    EXPECT_EQ(g_Driver.calls, calls);
    // Another controller has a budget of its own.
    g_Driver.delayMs = 600;
    at = Now();
    EXPECT_EQ(AskDriver("b", c, 60000), 0);
    EXPECT_EQ(AskDriver("b", c, 60000), -1);
    EXPECT_EQ(Now() - at, 1000);
  }
  // Past the start, the slow controller is waited for.
  Pass(2000);
  g_Driver.delayMs = 1500;
  Caller c;
  const int64_t at = Now();
  EXPECT_EQ(AskDriver("a", c, 60000), 0);
  EXPECT_EQ(Now() - at, 1500);
}

// A request a budgeted read gave up on is still with the driver: another
// bounded read is refused at once, while a change waits behind it and is
// answered as the controller answers it.
TEST_F(AnswerGate, AChangeBehindARequestGivenUpOnWaitsForItsOwnAnswer) {
  UseFakeDriver();
  g_Driver.delayMs = 2500;
  int64_t at = Now();
  {
    rivgate::WaitBudget scan(1500);
    Caller c;
    EXPECT_EQ(AskDriver("a", c, 60000), -1);
    EXPECT_EQ(Now() - at, 1500);
  }
  ASSERT_EQ(rivgate::LeftWithDriver(), 1u);
  const int calls = g_Driver.calls;
  {
    reqline::Patience read(500);
    Caller c;
    at = Now();
    errno = 0;
    EXPECT_EQ(AskDriver("a", c, 60000), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Now(), at);
    EXPECT_EQ(g_Driver.calls, calls) << "a bounded read is not sent behind it";
  }
  Caller change;
  at = Now();
  EXPECT_EQ(AskDriver("a", change, 60000), 0);
  EXPECT_EQ(Now() - at, 1000 + 2500) << "the rest of the request ahead, then its own answer";
  EXPECT_EQ(change.block.word, 0xA5A5A5A5u);
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
  EXPECT_FALSE(rivgate::Silent("a"));
}

// The host stops the library while a poll waits on a controller that does
// not answer: the poll comes back at the stop, not at the driver's time-out,
// and nothing more is asked of any controller until the next session.
TEST_F(AnswerGate, AStopEndsEveryWaitAtOnceAndRefusesEveryRequestUntilReset) {
  DieAfterTimeOut();
  std::atomic<int64_t> back{-1};
  int rc = 0, err = 0;
  const int64_t at = Now();
  const unsigned long before = hwio::call_count("ioctl");
  std::thread poll([&] {
    rc = Ask("a");
    err = errno;
    back = Now();
  });
  while (hwio::call_count("ioctl") == before) std::this_thread::yield();
  Pass(3000);
  EXPECT_EQ(back.load(), -1) << "a request without a bound waits for its answer";
  rivgate::Stop();
  poll.join();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(back - at, 3000) << "the wait ends at the stop";
  for (const char* controller : {"a", "b"}) {
    const Asked later = AskCounting(controller);
    EXPECT_FALSE(later.sent) << controller;
    EXPECT_EQ(later.rc, -1) << controller;
    EXPECT_EQ(later.err, EIO) << controller;
  }
  hwio::clear_faults();
  rivgate::Reset();
  const Asked next = AskCounting("b");
  EXPECT_TRUE(next.sent);
  EXPECT_EQ(next.rc, 0);
}

// What a read under a budget asks of one controller, one delay a request
// (the driver's answer time, 10000: no answer until a driver's time-out),
// and what the budget makes of it.
struct BudgetCase {
  const char* what;
  std::vector<unsigned> delays;
  int answered;    // the requests answered before the controller's fail at once
  int64_t waited;  // the time the read took in all
  bool exhausted;
};

std::ostream& operator<<(std::ostream& os, const BudgetCase& c) { return os << c.what; }

class WaitBudgetRead : public AnswerGate, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(WaitBudgetRead, ChargedWithLongWaitsOnly) {
  constexpr int64_t kBudgetMs = 1000;
  const BudgetCase& c = GetParam();
  UseFakeDriver();
  rivgate::WaitBudget budget(kBudgetMs);
  Caller caller;
  int answered = 0;
  const int64_t start = Now();
  for (unsigned delay : c.delays) {
    g_Driver.delayMs = delay;
    if (AskDriver("a", caller, 60000) != 0) break;
    ++answered;
  }
  const int64_t waited = Now() - start;
  EXPECT_EQ(answered, c.answered);
  EXPECT_EQ(waited, c.waited);
  EXPECT_EQ(budget.Exhausted("a"), c.exhausted);
  EXPECT_EQ(budget.ExhaustedControllers(), c.exhausted ? 1 : 0);
  EXPECT_FALSE(rivgate::Silent("a")) << "slow is not silent";
  if (!c.exhausted) return;
  // The long waits, the last one cut short, never pass the budget and one
  // prompt answer's time; then the controller is asked nothing more.
  int64_t prompt = 0;
  for (int i = 0; i < answered; ++i) prompt += c.delays[i] <= rivgate::kPromptMs ? c.delays[i] : 0;
  EXPECT_LE(waited - prompt, kBudgetMs + rivgate::kPromptMs);
  const int calls = g_Driver.calls;
  const int64_t at = Now();
  EXPECT_EQ(AskDriver("a", caller, 60000), -1);
  EXPECT_EQ(Now(), at);
  EXPECT_EQ(g_Driver.calls, calls);
}

std::vector<unsigned> Times(unsigned n, unsigned delay) { return std::vector<unsigned>(n, delay); }
std::vector<unsigned> Then(std::vector<unsigned> a, const std::vector<unsigned>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
constexpr unsigned kPrompt = unsigned(rivgate::kPromptMs);

INSTANTIATE_TEST_SUITE_P(
    AnswerGate, WaitBudgetRead,
    ::testing::Values(
        // A big controller on a slow machine: each answer prompt, many of
        // them, far past the budget in all.
        BudgetCase{"many prompt answers", Times(400, 20), 400, 8000, false},
        BudgetCase{"many answers just prompt", Times(100, kPrompt), 100, 100 * kPrompt, false},
        // A controller slow at every request.
        BudgetCase{"slow by 1500 ms", Times(10, 1500), 0, 1000, true},
        BudgetCase{"slow by 300 ms", Times(10, 300), 3, 1000, true},
        BudgetCase{"slow by 150 ms", Times(10, 150), 6, 1000, true},
        BudgetCase{"just past prompt", Times(20, kPrompt + 1), 9, 9 * (kPrompt + 1) + kPrompt, true},
        BudgetCase{"dead", Times(3, 10000), 0, 1000, true},
        // Now and then slow: its prompt answers between cost nothing.
        BudgetCase{"slow now and then", Then(Times(50, 5), Then({400}, Then(Times(50, 5), {400, 5, 400}))), 103,
                   250 + 400 + 250 + 400 + 5 + 200, true},
        // Little of the budget left: a prompt answer is waited for still, a
        // slow one for a prompt answer's time.
        BudgetCase{"nearly spent, then prompt", {950, 80, 80, 150, 5}, 3, 950 + 80 + 80 + kPrompt, true}),
    [](const ::testing::TestParamInfo<BudgetCase>& i) {
      std::string name = i.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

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
  Pass(10000);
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
