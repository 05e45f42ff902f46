// TEVO: the second controller answers every request late, in time (its
// request block gives it 5 to 360 s): see late_answer_front.h.
#include <iterator>
#include <set>

#include "late_answer_front.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;

// The TEVO system with a second controller like the first, on a driver of
// its own; the first loses a disk that is no member of anything at 12 s.
json TevoSystem(int64_t delayMs) {
  json s = e2e::late::TevoTwoControllers();
  s["families"]["tevo"]["actions"] =
      json::array({{{"at_ms", 12000}, {"do", "detach_disk"}, {"controller", 0}, {"path", "0102"}}});
  if (delayMs > 0)
    s["faults"] =
        json::array({{{"node", "/dev/TVRB-0"}, {"kind", "slow"}, {"delay_ms", delayMs}, {"persistent", true}}});
  return s;
}

TEST(TevoLateAnswers, SlowControllerIsShownChangedAndCostsNothing) {
  vztest::TempDir dir("latetevo");
  const e2e::late::Family tevo{"libpiZdxTEVO.so", TevoSystem, 30103, 40205, 40203, "Mirror"};
  e2e::late::Run(tevo, dir, 1500);
}

// The second controller answers each request 2.5 s late from 40 s to 60 s:
// a logical drive deleted on it at 44 s, its own request one of the slow
// ones, is reported done and leaves the tree with its event; no disk of
// that controller is told removed, none leaves the tree.
TEST(TevoLateAnswers, AChangeAnsweredLateIsDoneAndTellsNoDiskRemoved) {
  using namespace e2e::late;
  using e2e::Clock;
  using e2e::Since;
  vztest::TempDir dir("latetevochange");
  json system = TevoSystem(0);
  system["faults"] = json::array({{{"node", "/dev/TVRB-0"},
                                   {"kind", "slow"},
                                   {"delay_ms", 2500},
                                   {"persistent", true},
                                   {"at_ms", 40000},
                                   {"until_ms", 60000}}});
  Session s(dir.Write("change.json", system.dump()), "libpiZdxTEVO.so");
  json tree = s.Read("topology");
  auto adapters = Adapters(tree);
  ASSERT_EQ(2u, adapters.size()) << tree.dump();
  const unsigned long long first = adapters.begin()->second, second = std::next(adapters.begin())->second;
  const std::set<unsigned long long> healthy = Below(tree, first);
  const auto disksOf = [](const json& t, const std::set<unsigned long long>& below) {
    std::set<unsigned long long> disks;
    for (const json& o : t["objects"])
      if (o["kind"] == 19015 && below.count(o["id"])) disks.insert(o["id"].get<unsigned long long>());
    return disks;
  };
  const std::set<unsigned long long> disks = disksOf(tree, Below(tree, second));
  unsigned long long doomed = 0;
  for (const json& o : tree["objects"])
    if (o["kind"] == 19014 && o["name"] == "Mirror" && Below(tree, second).count(o["id"])) doomed = o["id"];
  ASSERT_NE(doomed, 0u) << "no Mirror on the second adapter";
  ASSERT_FALSE(disks.empty());
  while (s.Elapsed() < 44000) {
    const Clock::time_point round = Clock::now();
    s.Look(healthy);
    Pace(round);
  }
  const int64_t askedAt = s.Elapsed();
  const Clock::time_point asked = Clock::now();
  const json del = s.host().Ask("exec " + Hex(doomed) + " 50050");
  const int64_t deleteMs = Since(asked);
  EXPECT_EQ(0, Code(del)) << del.dump();
  int64_t goneAt = -1, toldAt = -1;
  while (s.Elapsed() < 120000) {
    const Clock::time_point round = Clock::now();
    tree = s.Look(healthy);
    bool there = false;
    for (const json& o : tree["objects"]) there = there || o["id"] == doomed;
    if (!there && goneAt < 0) goneAt = Since(asked);
    for (const json& e : s.told)
      if (toldAt < 0 && e["event"] == kDeleted) toldAt = e["at_ms"].get<int64_t>() - askedAt;
    Pace(round);
  }
  std::string removed;
  for (const json& e : s.told)
    if (e["event"] == 10033 && disks.count(e["object"].get<unsigned long long>()))
      removed += Hex(e["object"]) + " at " + std::to_string(e["at_ms"].get<int64_t>()) + " ms; ";
  const std::set<unsigned long long> after = disksOf(tree, Below(tree, second));
  std::printf("TEVO change answered late: deletion %d in %lld ms, gone %lld ms and told %lld ms after it\n", Code(del),
              (long long)deleteMs, (long long)goneAt, (long long)toldAt);
  std::fflush(stdout);
  EXPECT_GE(goneAt, 0) << "the deleted logical drive left the tree";
  EXPECT_GE(toldAt, 0) << "the deletion's event";
  EXPECT_EQ("", removed) << "disks of the slow controller told removed";
  EXPECT_EQ(disks, after) << "disks of the slow controller after the deletion";
  ReadsHeld(s);
  Ended(s);
}

}  // namespace
