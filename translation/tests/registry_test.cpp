// The object-id registry through the wrapper's entry points and the
// DataStructure members behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "APIFunction.h"

using API_TRANSLATION_LAYER::APIFunction;
using API_TRANSLATION_LAYER::CIdentification;
using API_TRANSLATION_LAYER::MakeLocation;

namespace {
// Registers an adapter-level object.
int RegisterAdapter(APIFunction& api, unsigned long long id, int adapter) {
  return api.RegisterID(id, -1, -1, adapter, -1, -1, -1, -1, -1, -1, -1, -1);
}
int FindAdapter(APIFunction& api, unsigned long long& id, int adapter) {
  return api.GetRegisteredObjectID(id, -1, -1, adapter, -1, -1, -1, -1, -1, -1, -1, -1);
}
}  // namespace

TEST(Registry, ALocationKeepsItsFirstId) {
  APIFunction api;
  EXPECT_EQ(0, RegisterAdapter(api, 7, 0));
  EXPECT_EQ(0, RegisterAdapter(api, 9, 0));
  unsigned long long id = 0;
  EXPECT_EQ(0, FindAdapter(api, id, 0));
  EXPECT_EQ(7u, id);
  EXPECT_FALSE(api.InVecpiIDquorIdentInfo(9ull));
  EXPECT_EQ(20000, api.UnregisterID(9));
}

TEST(Registry, AnIdInUseElsewhereIsRefused) {
  APIFunction api;
  EXPECT_EQ(0, RegisterAdapter(api, 7, 0));
  EXPECT_EQ(20000, RegisterAdapter(api, 7, 1));
  unsigned long long id = 42;
  EXPECT_EQ(20000, FindAdapter(api, id, 1));
  EXPECT_EQ(42u, id);
}

TEST(Registry, LookupOnAnEmptyRegistryLeavesTheIdAlone) {
  APIFunction api;
  unsigned long long id = 1234;
  EXPECT_EQ(20000, FindAdapter(api, id, 0));
  EXPECT_EQ(1234u, id);
  CIdentification loc;
  EXPECT_EQ(20000, api.GetIdentInfo(5, loc));
  EXPECT_EQ(20000, api.UnregisterID(5));
}

TEST(Registry, UnregisterFreesTheLocation) {
  APIFunction api;
  ASSERT_EQ(0, api.RegisterID(11, -1, -1, 0, 1, 2, -1, -1, -1, -1, -1, -1));
  EXPECT_EQ(0, api.UnregisterID(11));
  unsigned long long id = 0;
  EXPECT_EQ(20000, api.GetRegisteredObjectID(id, -1, -1, 0, 1, 2, -1, -1, -1, -1, -1, -1));
  EXPECT_EQ(0, api.RegisterID(12, -1, -1, 0, 1, 2, -1, -1, -1, -1, -1, -1));
}

TEST(Registry, EveryWordButTheReservedOnesTellsLocationsApart) {
  APIFunction api;
  // One object of each kind the wrapper registers, all on adapter 0.
  const std::vector<CIdentification> kinds = {
      MakeLocation(-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1),  // adapter
      MakeLocation(-1, -1, 0, 1, -1, -1, -1, -1, -1, -1, -1),   // port
      MakeLocation(-1, -1, 0, 1, 2, -1, -1, -1, -1, -1, -1),    // drive
      MakeLocation(-1, -1, 0, -1, -1, 3, -1, -1, -1, -1, -1),   // logical drive
      MakeLocation(-1, -1, 0, -1, -1, -1, -1, -1, -1, 0, -1),   // battery
      MakeLocation(-1, -1, 0, 1, -1, -1, -1, -1, -1, -1, 0),    // SAS enclosure
      MakeLocation(-1, -1, 0, 1, 2, -1, 0, -1, -1, -1, -1),     // fan
      MakeLocation(-1, -1, 0, 1, 2, -1, -1, 0, -1, -1, -1),     // sensor
      MakeLocation(-1, -1, 0, 1, 2, -1, -1, -1, 0, -1, -1),     // power supply
      MakeLocation(0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1),   // operation word
      MakeLocation(-1, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1),   // property word
  };
  for (size_t i = 0; i < kinds.size(); ++i) {
    CIdentification loc = kinds[i];
    unsigned long long id = 100 + i;
    ASSERT_EQ(0, api.AddObjectIDIdentInfo(id, loc)) << i;
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    CIdentification loc = kinds[i];
    loc.Reserved[4] = 77;  // never compared
    unsigned long long id = 0;
    ASSERT_EQ(0, api.GetObjectID(id, loc)) << i;
    EXPECT_EQ(100 + i, id);
    CIdentification back;
    back.Reserved[0] = 5;
    ASSERT_EQ(0, api.GetIdentInfo(id, back));
    EXPECT_TRUE(back.SameLocation(kinds[i]));
    EXPECT_EQ(5, back.Reserved[0]);
  }
  // The upper half of the target is compared too.
  CIdentification high = kinds[2];
  high.TargetID |= 1ull << 32;
  unsigned long long id = 0;
  EXPECT_EQ(20000, api.GetObjectID(id, high));
}

TEST(Registry, TargetMinusOneIsSignExtended) {
  APIFunction api;
  ASSERT_EQ(0, api.RegisterID(3, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  CIdentification loc;
  ASSERT_EQ(0, api.GetIdentInfo(3, loc));
  EXPECT_EQ(~0ull, loc.TargetID);
  // The same location as an event's address with device word -1 gives it.
  CIdentification event;
  event.AdapterID = 0;
  event.TargetID = QUORPLUGIN::DeviceWord(-1);
  unsigned long long id = 0;
  EXPECT_EQ(0, api.GetObjectID(id, event));
  EXPECT_EQ(3u, id);
}

TEST(Registry, DataStructureMembersFollowTheirRules) {
  APIFunction api;
  CIdentification a = MakeLocation(-1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
  CIdentification b = MakeLocation(-1, -1, 1, -1, -1, -1, -1, -1, -1, -1, -1);
  unsigned long long one = 1, two = 2;
  EXPECT_EQ(0, api.AddObjectIDIdentInfo(one, a));
  EXPECT_EQ(20000, api.AddObjectIDIdentInfo(one, b));
  EXPECT_EQ(20000, api.AddObjectIDIdentInfo(two, a));
  EXPECT_TRUE(api.InVecpiIDquorIdentInfo(two, a));
  EXPECT_FALSE(api.InVecpiIDquorIdentInfo(two, b));
  EXPECT_EQ(0, api.AddObjectIDIdentInfo(two, b));
  EXPECT_EQ(20000, api.DeleteObjectIDIdentInfo(9ull));
  EXPECT_EQ(0, api.DeleteObjectIDIdentInfo(a));
  EXPECT_EQ(20000, api.DeleteObjectIDIdentInfo(a));
  EXPECT_FALSE(api.InVecpiIDquorIdentInfo(one));
  EXPECT_EQ(0, api.DeleteObjectIDIdentInfo(2ull));
  EXPECT_FALSE(api.InVecpiIDquorIdentInfo(b));
}

namespace {

// The registry as a plain list scanned in order: what the indexed registry
// must answer, call for call.
struct PlainRegistry {
  std::vector<std::pair<unsigned long long, CIdentification>> rows;
  bool HasId(unsigned long long id) const {
    for (const auto& r : rows)
      if (r.first == id) return true;
    return false;
  }
  bool HasLocation(const CIdentification& l) const {
    for (const auto& r : rows)
      if (r.second.SameLocation(l)) return true;
    return false;
  }
  int Add(unsigned long long id, const CIdentification& l) {
    if (HasId(id) || HasLocation(l)) return 20000;
    rows.emplace_back(id, l);
    return 0;
  }
  template <typename Match>
  int Delete(Match match) {
    const size_t before = rows.size();
    rows.erase(std::remove_if(rows.begin(), rows.end(), match), rows.end());
    return rows.size() == before ? 20000 : 0;
  }
  int IdOf(const CIdentification& l, unsigned long long& id) const {
    for (const auto& r : rows)
      if (r.second.SameLocation(l)) {
        id = r.first;
        return 0;
      }
    return 20000;
  }
  int LocationOf(unsigned long long id, CIdentification& l) const {
    for (const auto& r : rows)
      if (r.first == id) {
        l = r.second;
        return 0;
      }
    return 20000;
  }
};

}  // namespace

// Random registrations, look-ups, deletes and re-adds over a few locations
// and ids, so that duplicates of either are common: every answer of the
// indexed registry is the plain scan's.
TEST(Registry, IndexedLookupsAnswerAsThePlainScanDoes) {
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  auto location = [&] {
    // A handful of values per word, -1 among them; reserved words vary and
    // must not matter.
    CIdentification l =
        MakeLocation(-1, -1, pick(3) - 1, pick(3) - 1, pick(4) - 1, pick(3) - 1, -1, -1, -1, pick(2) - 1, pick(2) - 1);
    l.Reserved[pick(9)] = pick(100);
    return l;
  };
  for (int round = 0; round < 4; ++round) {
    APIFunction api;
    PlainRegistry plain;
    for (int step = 0; step < 5000; ++step) {
      unsigned long long id = 1 + unsigned(pick(60));
      CIdentification l = location();
      switch (pick(6)) {
        case 0:
        case 1: ASSERT_EQ(plain.Add(id, l), api.AddObjectIDIdentInfo(id, l)) << step; break;
        case 2:
          ASSERT_EQ(plain.Delete([&](const auto& r) { return r.first == id; }), api.DeleteObjectIDIdentInfo(id))
              << step;
          break;
        case 3:
          ASSERT_EQ(plain.Delete([&](const auto& r) { return r.second.SameLocation(l); }),
                    api.DeleteObjectIDIdentInfo(l))
              << step;
          break;
        case 4: {
          unsigned long long want = 999, got = 999;
          ASSERT_EQ(plain.IdOf(l, want), api.GetObjectID(got, l)) << step;
          ASSERT_EQ(want, got) << step;
          break;
        }
        default: {
          CIdentification want = location(), got = want;
          const int rc = plain.LocationOf(id, want);
          ASSERT_EQ(rc, api.GetIdentInfo(id, got)) << step;
          if (rc == 0) ASSERT_TRUE(want.SameLocation(got)) << step;
          break;
        }
      }
      ASSERT_EQ(plain.HasId(id), api.InVecpiIDquorIdentInfo(id)) << step;
      ASSERT_EQ(plain.HasLocation(l), api.InVecpiIDquorIdentInfo(l)) << step;
    }
  }
}

// The same comparison at a wrapper's scale: thousands of rows, ids that
// differ only in their low words under a module number, whole waves of
// registrations, removals (which close up the rows behind the indexes) and
// re-registrations of freed ids and locations.
TEST(Registry, ALargeRegistryAnswersAsThePlainScanThroughWavesOfChurn) {
  std::mt19937 random(20261216);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const unsigned long long module = 283ull << 48;
  auto location = [&] {
    CIdentification l = MakeLocation(-1, -1, pick(4), pick(9) - 1, pick(24) - 1, pick(3) - 1, -1, -1, -1, pick(2) - 1,
                                     -1);
    l.Reserved[pick(9)] = pick(1000);
    return l;
  };
  APIFunction api;
  PlainRegistry plain;
  // Mostly adds, then mostly removals, then adds again, twice over.
  const int addPercent[] = {90, 15, 85, 10, 70};
  for (int wave = 0; wave < 5; ++wave) {
    for (int step = 0; step < 2500; ++step) {
      unsigned long long id = module | unsigned(pick(2500));
      CIdentification l = location();
      const int roll = pick(100);
      if (roll < addPercent[wave]) {
        ASSERT_EQ(plain.Add(id, l), api.AddObjectIDIdentInfo(id, l)) << wave << "/" << step;
      } else if (roll % 2 == 0 || plain.rows.empty()) {
        ASSERT_EQ(plain.Delete([&](const auto& r) { return r.first == id; }), api.DeleteObjectIDIdentInfo(id));
      } else {
        // Removal of a location that is registered, by a copy whose reserved
        // words differ.
        CIdentification there = plain.rows[size_t(pick(int(plain.rows.size())))].second;
        there.Reserved[0] = 77;
        ASSERT_EQ(plain.Delete([&](const auto& r) { return r.second.SameLocation(there); }),
                  api.DeleteObjectIDIdentInfo(there));
      }
    }
    // Every id and every location the waves can draw, against the scan.
    for (unsigned n = 0; n < 2500; ++n) {
      CIdentification want = location(), got = want;
      const int rc = plain.LocationOf(module | n, want);
      ASSERT_EQ(rc, api.GetIdentInfo(module | n, got)) << wave << ": " << n;
      if (rc == 0) ASSERT_TRUE(want.SameLocation(got));
    }
    for (int a = 0; a < 4; ++a)
      for (int p = -1; p < 8; ++p)
        for (int t = -1; t < 23; ++t) {
          CIdentification l = MakeLocation(-1, -1, a, p, t, pick(3) - 1, -1, -1, -1, pick(2) - 1, -1);
          unsigned long long want = 5, got = 5;
          ASSERT_EQ(plain.IdOf(l, want), api.GetObjectID(got, l));
          ASSERT_EQ(want, got);
        }
  }
}

// A scan asks for the locations of a system in its own order, which is the
// order of registration until objects go and come back: looked up that way,
// with some locations skipped, some asked twice and some never registered,
// across removals (those of the rows closing up) and re-registrations at the
// end, every answer is the plain scan's; so is every registration's.
TEST(Registry, LookupsInScanOrderAnswerAsThePlainScanDoes) {
  std::mt19937 random(20261217);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  std::vector<CIdentification> system;  // in scan order
  for (int a = 0; a < 3; ++a)
    for (int p = -1; p < 6; ++p)
      for (int t = -1; t < (p < 0 ? 0 : 12); ++t)
        system.push_back(MakeLocation(-1, -1, a, p, t, -1, -1, -1, -1, -1, -1));
  APIFunction api;
  PlainRegistry plain;
  unsigned long long next = 1;
  for (const CIdentification& l : system) {
    ASSERT_EQ(plain.Add(next, l),
              api.RegisterID(next, -1, -1, l.AdapterID, l.PortID, int(l.TargetID), -1, -1, -1, -1, -1, -1));
    ++next;
  }
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < system.size(); ++i) {
      if (pick(10) == 0) continue;
      const int times = pick(8) == 0 ? 2 : 1;
      for (int n = 0; n < times; ++n) {
        CIdentification l = system[i];
        if (pick(20) == 0) l.LogicalDriveID = 7;  // a location never registered
        l.Reserved[pick(9)] = pick(100);
        unsigned long long want = 3, got = 3;
        ASSERT_EQ(plain.IdOf(l, want), api.GetObjectID(got, l)) << round << ": " << i;
        ASSERT_EQ(want, got) << round << ": " << i;
      }
    }
    // Some objects go; some of the gone come back under new ids, behind the
    // rest of the rows.
    for (int n = pick(30); n > 0; --n) {
      const CIdentification& l = system[size_t(pick(int(system.size())))];
      unsigned long long id = 0;
      if (plain.IdOf(l, id) == 0) {
        ASSERT_EQ(plain.Delete([&](const auto& r) { return r.first == id; }), api.UnregisterID(id));
      }
    }
    for (int n = pick(30); n > 0; --n) {
      CIdentification l = system[size_t(pick(int(system.size())))];
      if (pick(2) == 0) {
        ASSERT_EQ(plain.Add(next, l), api.AddObjectIDIdentInfo(next, l));
      } else {
        // RegisterID: a registered location keeps its id; an id in use
        // elsewhere is refused.
        const unsigned long long id = pick(3) == 0 ? 1 + unsigned(pick(int(next))) : next;
        const int want = plain.HasLocation(l) ? 0 : plain.Add(id, l);
        ASSERT_EQ(want, api.RegisterID(id, -1, -1, l.AdapterID, l.PortID, int(l.TargetID), -1, -1, -1, -1, -1, -1));
      }
      ++next;
    }
  }
}
