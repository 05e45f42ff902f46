// A forked child of a process whose other threads wait on the clock, or hold
// locks its waits use, goes on alone in live time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "sim/core.h"

namespace {

TEST(SimClockFork, AForkedChildRunsLiveWhateverTheThreadsLeftBehindHeld) {
  sim::Clock clock;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // One thread waits on the clock with m; another then holds m, as a thread
  // about to wake the first would, when the fork comes.
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lk(m);
    while (!done) clock.wait_until(cv, lk, -1);
  });
  ASSERT_TRUE(clock.wait_blocked(1));
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> lk(m);
    holding = true;
    char c;
    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
  });
  while (!holding) std::this_thread::yield();

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);  // a hang ends the child, and the test sees a signal
    clock.live_in_forked_child();
    std::mutex own;
    std::condition_variable ownCv;
    std::unique_lock<std::mutex> lk(own);
    const int64_t start = clock.steady_ms();
    const int rc = clock.wait_until(ownCv, lk, start + 20);
    clock.sleep_ms(10);
    _exit(rc == ETIMEDOUT && clock.steady_ms() >= start + 30 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status)) << "the child hung (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0);

  ASSERT_EQ(write(hold[1], "x", 1), 1);
  holder.join();
  {
    std::lock_guard<std::mutex> lk(m);
    done = true;
    clock.notify(cv);
  }
  waiter.join();
  close(hold[0]);
  close(hold[1]);
}

}  // namespace
