// A process forked while threads wait on the simulated clock (a library's
// own threads, started through the seam) keeps a clock it can use: the
// child has none of those threads, and must neither touch what they left
// registered nor find a lock one of them held at the fork.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/core.h"

namespace {

// What the child did: its exit status, -signal, or "hung" once the guard
// had to kill it (a child stuck on the clock would otherwise hang the test).
std::string InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) _exit(body());
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
      return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (got < 0 && errno != EINTR) return "waitpid failed";
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return "hung";
}

// A thread of the parent that waits on the clock until told to stop, time
// after time, as a library's request thread does.
struct Waiting {
  sim::Clock* clock;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  pthread_t thread;
  std::atomic<int> rounds{0};

  static void* run(void* p) {
    auto* w = static_cast<Waiting*>(p);
    std::unique_lock<std::mutex> lk(w->m);
    while (!w->stop) {
      ++w->rounds;
      const int64_t now = w->clock->steady_ms();
      w->clock->wait_until(w->cv, lk, w->clock->mode() == sim::Clock::Mode::Live ? now + 1 : -1);
    }
    return nullptr;
  }
  void end() {
    {
      std::lock_guard<std::mutex> lk(m);
      stop = true;
    }
    clock->notify(cv);
    pthread_join(thread, nullptr);
  }
};

// The child uses its clock as a forked test process does: live, stepped and
// back, with a sleep under each.
int UseTheClock(sim::Clock& c) {
  const int64_t before = c.now_ms();
  c.set_mode(sim::Clock::Mode::Live);
  c.sleep_ms(1);
  c.set_mode(sim::Clock::Mode::Stepped);
  const int64_t stepped = c.now_ms();
  c.sleep_ms(500);
  if (c.now_ms() != stepped + 500 || stepped < before) return 10;
  c.set_mode(sim::Clock::Mode::Live);
  c.sleep_ms(1);
  return 0;
}

struct ForkCase {
  const char* name;
  sim::Clock::Mode parent;
};

class ClockAcrossFork : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ClockAcrossFork, ChildOfWaitingThreadsUsesItsClock) {
  sim::Clock c;
  c.set_mode(GetParam().parent);
  std::vector<Waiting> waiting(4);
  for (Waiting& w : waiting) {
    w.clock = &c;
    ASSERT_EQ(c.start_thread(&w.thread, nullptr, &Waiting::run, &w), 0);
  }
  // Forks land at every point of the others' waits: registering, asleep,
  // woken and leaving.
  for (int i = 0; i < 20; ++i) EXPECT_EQ("exit 0", InChild([&] { return UseTheClock(c); })) << "fork " << i;
  for (Waiting& w : waiting) w.end();
  for (const Waiting& w : waiting) EXPECT_GE(w.rounds.load(), 1);
  c.set_mode(sim::Clock::Mode::Stepped);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClockAcrossFork,
                         ::testing::Values(ForkCase{"Stepped", sim::Clock::Mode::Stepped},
                                           ForkCase{"Live", sim::Clock::Mode::Live}),
                         [](const ::testing::TestParamInfo<ForkCase>& i) { return std::string(i.param.name); });

}  // namespace
