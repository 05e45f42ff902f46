// Readers of one tree look addresses up at once, as the front's readers do
// under the read side of its lock: the index that the first of them builds
// serves them all and every answer is the walk's.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "LogicalDrive.h"
#include "ObjectTree.h"

namespace {

struct Controller : Adapter {
  explicit Controller(int id) { controllerID = id; }
};
struct Drive : PhysicalDevice {
  Drive(Adapter* a, Channel* c, int id) {
    adapter = a;
    channel = c;
    deviceID = id;
  }
};

RaidObject* walk(RaidObject* node, const Addr& a) {
  if (*node == a) return node;
  for (RaidObject* c : node->getChildren())
    if (RaidObject* f = walk(c, a)) return f;
  return nullptr;
}

TEST(AddressIndexThreads, ReadersAtOnceGetTheWalksAnswers) {
  System root;
  std::vector<Addr> asked;
  for (int a = 0; a < 4; ++a) {
    auto* adapter = new Controller(a);
    root.addChild(adapter);
    for (int c = 0; c < 4; ++c) {
      auto* channel = new Channel(adapter, c);
      adapter->addChild(channel);
      for (int d = 0; d < 8; ++d) channel->addChild(new Drive(adapter, channel, d));
      asked.emplace_back(a, RIV_NOT_SET, RIV_NOT_SET, c, RIV_NOT_SET);
    }
    for (int l = 0; l < 8; ++l) adapter->addChild(new LogicalDrive(adapter, l));
    for (int d = 0; d < 9; ++d) asked.emplace_back(a, RIV_NOT_SET, RIV_NOT_SET, d % 5, d);
    for (int l = 0; l < 9; ++l) asked.emplace_back(a, RIV_NOT_SET, l, RIV_NOT_SET, RIV_NOT_SET);
    asked.emplace_back(a);
  }
  std::vector<RaidObject*> from{&root, root.getChild(0), root.getChild(3)};
  std::vector<std::vector<RaidObject*>> expected(from.size());
  for (size_t f = 0; f < from.size(); ++f)
    for (const Addr& a : asked) expected[f].push_back(a.getType() == 2 ? walk(&root, a) : walk(from[f], a));

  std::atomic<int> wrong{0}, ready{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      // All start together, so that they meet while the index is made.
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      for (int round = 0; round < 15; ++round)
        for (size_t f = 0; f < from.size(); ++f)
          for (size_t i = 0; i < asked.size(); ++i) {
            Addr a = asked[(i + static_cast<size_t>(t)) % asked.size()];
            if (from[f]->getObject(a) != expected[f][(i + static_cast<size_t>(t)) % asked.size()]) ++wrong;
          }
    });
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  root.deleteAllChildren();
}

}  // namespace
