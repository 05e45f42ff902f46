// The rescan merge's key index gives what the node map it replaced gave:
// the first value added under a key, and no entry for a key never added.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "piFirstIndex.h"

namespace {

struct CPair {
  int m_A, m_B;
  bool operator==(const CPair& o) const { return m_A == o.m_A && m_B == o.m_B; }
};
struct CPairHash {
  size_t operator()(const CPair& k) const { return size_t(k.m_A) * 31 + size_t(k.m_B); }
};

using NAMESPACE_piDWYVormLib::CFirstIndex;

TEST(FirstIndex, MatchesTheFirstEmplaceOfAMapOverRandomKeysWithDuplicates) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 40; ++round) {
    const int range = 1 + int(random() % 64);  // small ranges: many duplicates
    const size_t count = random() % 3000;
    // Sized too small on purpose in some rounds: the index grows itself.
    CFirstIndex<CPair, CPairHash> index(round % 3 == 0 ? 0 : count);
    std::unordered_map<CPair, size_t, CPairHash> map;
    for (size_t i = 0; i < count; ++i) {
      const CPair k{int(random() % range) - 1, int(random() % range) - 1};
      ASSERT_EQ(map.emplace(k, i).second, index.Insert(k, i));
    }
    ASSERT_EQ(map.size(), index.Size());
    for (int a = -2; a <= range; ++a) {
      for (int b = -2; b <= range; ++b) {
        const auto it = map.find({a, b});
        const size_t* found = index.Find({a, b});
        ASSERT_EQ(it != map.end(), found != nullptr) << a << "," << b;
        if (found != nullptr) EXPECT_EQ(it->second, *found);
      }
    }
  }
}

TEST(FirstIndex, IdsThatDifferOnlyInTheirHighWordsStayApart) {
  CFirstIndex<unsigned long long, std::hash<unsigned long long>> index(4);
  for (unsigned long long m = 0; m < 64; ++m)
    for (unsigned long long n = 0; n < 64; ++n) ASSERT_TRUE(index.Insert((m << 48) | n, size_t(m * 64 + n)));
  for (unsigned long long m = 0; m < 64; ++m)
    for (unsigned long long n = 0; n < 64; ++n) ASSERT_EQ(m * 64 + n, *index.Find((m << 48) | n));
  EXPECT_EQ(nullptr, index.Find(64ull << 48));
  EXPECT_FALSE(index.Insert(0, 7));
  EXPECT_EQ(0u, *index.Find(0));
}

}  // namespace
