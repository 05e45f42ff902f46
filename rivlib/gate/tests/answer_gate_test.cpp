// Which controllers answer, in stepped time: requests that the seam's fault
// plans fail, at once or after a driver's time-out, and a driver of the
// test's own that answers late into what it was given.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>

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
  const Block* given = nullptr;  // the block the driver was given
  uint32_t wordSeen = 0;
  char dataSeen[kDataBytes] = {};
  char tailSeen = 0;
  int answered = 0;
};
FakeDriver g_Driver;

int FakeIoctl(int, unsigned long, void* arg) {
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
  int AskDriver(const char* controller, Caller& c) { return rivgate::Ioctl(controller, 0, 1, c.Arg()); }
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

TEST_F(AnswerGate, ARequestNotAnsweredInHalfASecondFailsThenAndSilencesItsControllerAloneUntilTheBackOffHasPassed) {
  ASSERT_EQ(Ask("a"), 0);
  DieAfterTimeOut();
  const int64_t start = Now();
  const Asked first = AskCounting("a");
  EXPECT_TRUE(first.sent);
  EXPECT_EQ(first.rc, -1);
  EXPECT_EQ(first.err, EIO);
  EXPECT_EQ(Now() - start, rivgate::kAnswerWaitMs) << "the caller waits half a second, not the driver's time-out";
  EXPECT_TRUE(rivgate::Silent("a"));
  EXPECT_EQ(rivgate::LeftWithDriver(), 1u);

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

  // The request left behind comes back failed at the driver's time-out: the
  // controller stays silent until its back-off has passed.
  Pass(rivgate::kFirstBackOffMs - 1);
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
  EXPECT_TRUE(rivgate::Silent("a"));
  EXPECT_FALSE(AskCounting("a").sent);
  Pass(1);
  const Asked retry = AskCounting("a");
  EXPECT_TRUE(retry.sent);
  EXPECT_EQ(retry.rc, 0);
  EXPECT_FALSE(rivgate::Silent("a"));
  EXPECT_TRUE(AskCounting("a").sent);
}

TEST_F(AnswerGate, AFailureWithinHalfASecondIsAnAnswer) {
  ASSERT_TRUE(hwio::inject_fault("ioctl", 0, EIO, true));
  EXPECT_EQ(AskCounting("a").rc, -1);
  EXPECT_FALSE(rivgate::Silent("a"));
  EXPECT_TRUE(AskCounting("a").sent);
  hwio::clear_faults();
  DieAfterTimeOut(unsigned(rivgate::kAnswerWaitMs - 1));
  const int64_t start = Now();
  const Asked slow = AskCounting("a");
  EXPECT_EQ(slow.rc, -1);
  EXPECT_EQ(slow.err, EIO);
  EXPECT_EQ(Now() - start, rivgate::kAnswerWaitMs - 1);
  EXPECT_FALSE(rivgate::Silent("a"));
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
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

TEST_F(AnswerGate, ASilentControllerIsNotAskedAgainWhileItsRequestLeftBehindIsWithTheDriver) {
  DieAfterTimeOut(3 * kTimeOutMs / 2);
  Ask("a");
  const int64_t left = Now();
  Pass(rivgate::kFirstBackOffMs);
  EXPECT_EQ(rivgate::LeftWithDriver(), 1u);
  EXPECT_FALSE(AskCounting("a").sent) << "a second request would wait beside the first";
  Pass(3 * kTimeOutMs / 2 - rivgate::kAnswerWaitMs - (Now() - left));
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
  EXPECT_TRUE(rivgate::Silent("a")) << "it came back failed";
  hwio::clear_faults();
  EXPECT_TRUE(AskCounting("a").sent);
  EXPECT_FALSE(rivgate::Silent("a"));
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
  ASSERT_TRUE(hwio::set_fn("ioctl", +[](int, unsigned long, void* arg) {
    s_Seen = arg;
    return 0;
  }));
  EXPECT_EQ(rivgate::Ioctl("a", 0, 2, rivgate::Arg::Word(0x1234)), 0);
  EXPECT_EQ(s_Seen, reinterpret_cast<void*>(uintptr_t(0x1234)));
}

TEST_F(AnswerGate, ARequestLeftWithTheDriverNeverWritesIntoItsCallersMemoryAndItsLateAnswerEndsTheSilence) {
  UseFakeDriver();
  g_Driver.delayMs = kTimeOutMs;
  {
    Caller c;
    const int64_t start = Now();
    errno = 0;
    EXPECT_EQ(AskDriver("a", c), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Now() - start, rivgate::kAnswerWaitMs);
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
    Pass(kTimeOutMs);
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

TEST_F(AnswerGate, UntilItAnswersAControllerIsAskedOnAThreadAndAfterwardsOnItsCallers) {
  int queued = 0;
  const auto ask = [&] {
    return rivgate::IoctlUntilAnswered("a", m_Pipe[0], FIONREAD, rivgate::Arg(&queued, sizeof queued));
  };
  // Dead from its first request: the caller waits half a second, not the
  // driver's time-out.
  DieAfterTimeOut();
  int64_t start = Now();
  EXPECT_EQ(ask(), -1);
  EXPECT_EQ(Now() - start, rivgate::kAnswerWaitMs);
  EXPECT_TRUE(rivgate::Silent("a"));
  EXPECT_EQ(rivgate::LeftWithDriver(), 1u);
  // Its retry after the back-off is bounded the same way.
  Pass(rivgate::kFirstBackOffMs);
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
  start = Now();
  EXPECT_EQ(ask(), -1);
  EXPECT_EQ(Now() - start, rivgate::kAnswerWaitMs);
  Pass(2 * rivgate::kFirstBackOffMs);
  hwio::clear_faults();
  EXPECT_EQ(ask(), 0);
  EXPECT_FALSE(rivgate::Silent("a"));
  // Once it has answered, its requests are asked on the caller's thread: one
  // that meets the driver's time-out waits it, and silences the controller.
  const unsigned long threads = hwio::call_count("thread_create");
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(hwio::call_count("thread_create"), threads);
  DieAfterTimeOut();
  start = Now();
  EXPECT_EQ(ask(), -1);
  EXPECT_EQ(Now() - start, int64_t(kTimeOutMs));
  EXPECT_EQ(rivgate::LeftWithDriver(), 0u);
  EXPECT_TRUE(rivgate::Silent("a"));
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
