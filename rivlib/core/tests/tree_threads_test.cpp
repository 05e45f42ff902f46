// Request threads share one tree: the first look-ups of a node's standard
// commands, made from several threads at once, all get the same commands.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ApiMethod.h"
#include "StorObjectC.h"

namespace {

TEST(TreeThreads, FirstLookupsOfTheStandardCommandsFromManyThreadsAgree) {
  const char* const names[3] = {"enumMethods", "getObject", "getObjectTree"};
  constexpr int kThreads = 8, kNodes = 200;
  for (int round = 0; round < 5; ++round) {
    std::vector<StorObjectC> nodes(kNodes);
    std::vector<std::vector<ApiMethod*>> seen(kThreads, std::vector<ApiMethod*>(kNodes * 3, nullptr));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int n = 0; n < kNodes; ++n)
          for (int i = 0; i < 3; ++i) {
            // Threads ask for the three in different orders.
            const int k = (t + i) % 3;
            seen[t][n * 3 + k] = nodes[n].getApiMethod(names[k]);
          }
      });
    for (std::thread& th : threads) th.join();
    for (int n = 0; n < kNodes; ++n)
      for (int i = 0; i < 3; ++i) {
        ApiMethod* first = seen[0][n * 3 + i];
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->getName(), names[i]);
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][n * 3 + i], first) << "node " << n << " thread " << t;
      }
  }
}

}  // namespace
