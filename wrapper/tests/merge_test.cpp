// The rescan merge over random changes of a scripted system: drives come,
// go and come back between rescans. After each merge the drives are the
// survivors in their old order, then the new ones in scan order; a
// survivor keeps its id, a new drive gets one no other drive has, and each
// port lists exactly its drives, the survivors first.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FakeLegacy.h"
#include "piDWYVormLib.h"

namespace {

using NAMESPACE_piDWYVormLib::CObjectLists;
using NAMESPACE_piDWYVormLib::IPLUGINAPI_IMPL;
using Where = std::tuple<int, int, int>;  // adapter, port, target

const int kAdapters = 2, kPorts = 3, kTargets = 6;

std::string Fixture(const std::set<Where>& drives) {
  std::string j = "{\"provider\": {\"adapters\": " + std::to_string(kAdapters) + "}, \"adapters\": [";
  std::string channels, list;
  for (int a = 0; a < kAdapters; ++a) {
    j += std::string(a ? "," : "") + "{\"adapter\": " + std::to_string(a) + ", \"params\": [" + std::to_string(kPorts) +
         ", 16, 8]}";
    for (int p = 0; p < kPorts; ++p)
      channels += std::string(channels.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(a) +
                  ", \"channel\": " + std::to_string(p) + ", \"params\": [" + std::to_string(kTargets) + ", 1]}";
  }
  for (const Where& w : drives)
    list += std::string(list.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(std::get<0>(w)) +
            ", \"channel\": " + std::to_string(std::get<1>(w)) + ", \"target\": " + std::to_string(std::get<2>(w)) +
            ", \"params\": [0]}";
  return j + "], \"channels\": [" + channels + "], \"physicalDrives\": [" + list + "], \"logicalDrives\": []}";
}

TEST(RescanMerge, RandomDrivesComeAndGoAndTheListsFollowTheRule) {
  std::mt19937 random(151226);
  std::set<Where> present;
  for (int a = 0; a < kAdapters; ++a)
    for (int p = 0; p < kPorts; ++p)
      for (int t = 0; t < kTargets; ++t)
        if (random() % 2) present.insert(Where(a, p, t));

  FAKELEGACY::CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(Fixture(present), error)) << error;
  IPLUGINAPI_IMPL plugin;
  plugin.m_legacyIf = &fake;
  plugin.m_API.SetLegacyPlugin(&fake);
  plugin.m_AdapterCount = plugin.m_API.GetPluginAdapterCount();
  ASSERT_EQ(0, plugin.ScanSystem(plugin.m_Lists, true));

  // The model: drives in list order with their ids.
  std::vector<std::pair<Where, unsigned long long>> model;
  for (const auto& d : plugin.m_Lists.m_PhysicalDrives)
    model.emplace_back(Where(d.m_Adapter, d.m_Port, d.m_Target), d.GetID());
  ASSERT_EQ(present.size(), model.size());

  for (int round = 0; round < 60; ++round) {
    // A few drives change each round; some rounds change nothing.
    const int changes = int(random() % 4);
    for (int c = 0; c < changes; ++c) {
      const Where w(int(random() % kAdapters), int(random() % kPorts), int(random() % kTargets));
      if (!present.erase(w)) present.insert(w);
    }
    ASSERT_TRUE(fake.LoadFixture(Fixture(present), error)) << error;
    fake.Calls().clear();
    CObjectLists fresh;
    ASSERT_EQ(0, plugin.ScanSystem(fresh, false));
    plugin.UpdateSystem(fresh);

    std::vector<std::pair<Where, unsigned long long>> expected;
    std::set<Where> kept;
    for (const auto& m : model)
      if (present.count(m.first)) {
        expected.push_back(m);
        kept.insert(m.first);
      }
    const size_t survivors = expected.size();
    for (const Where& w : present)
      if (!kept.count(w)) expected.emplace_back(w, 0);

    const auto& drives = plugin.m_Lists.m_PhysicalDrives;
    ASSERT_EQ(expected.size(), drives.size()) << "round " << round;
    std::set<unsigned long long> ids;
    for (size_t i = 0; i < drives.size(); ++i) {
      ASSERT_EQ(expected[i].first, Where(drives[i].m_Adapter, drives[i].m_Port, drives[i].m_Target))
          << "round " << round << " drive " << i;
      if (i < survivors) EXPECT_EQ(expected[i].second, drives[i].GetID()) << "round " << round;
      EXPECT_TRUE(ids.insert(drives[i].GetID()).second) << "round " << round;
      expected[i].second = drives[i].GetID();
    }
    for (const auto& port : plugin.m_Lists.m_Ports) {
      std::vector<unsigned long long> mine;
      for (const auto& e : expected)
        if (std::get<0>(e.first) == port.m_Adapter && std::get<1>(e.first) == port.m_Port) mine.push_back(e.second);
      // Each port's own children: its drives in list order.
      EXPECT_EQ(mine, port.m_Children) << "round " << round << " port " << port.m_Adapter << "/" << port.m_Port;
    }
    model = expected;
  }
  plugin.m_legacyIf = nullptr;
}


// The merge as the rule states it, one linear search per record: what the
// walk and the indexes must give, record for record.
template <typename Record, typename Parent, typename Key, typename Refresh>
void PlainMerge(std::vector<Record>& current, const std::vector<Record>& fresh, std::vector<Parent>* parents, Key key,
                Refresh refresh, std::set<unsigned long long>& registered) {
  for (size_t i = 0; i < current.size();) {
    Record& c = current[i];
    auto f = std::find_if(fresh.begin(), fresh.end(), [&](const Record& r) { return key(r) == key(c); });
    if (f != fresh.end()) {
      c.IncrementChangeCounter();
      refresh(c, *f);
      c.IncrementChangeCounter();
      ++i;
      continue;
    }
    if (parents != nullptr)
      for (Parent& p : *parents)
        for (int j = 0; j < c.GetParentCount(); ++j)
          if (p.GetID() == c.GetParent(j))
            p.m_Children.erase(std::remove(p.m_Children.begin(), p.m_Children.end(), c.GetID()), p.m_Children.end());
    registered.erase(c.GetID());
    current.erase(current.begin() + std::ptrdiff_t(i));
  }
  for (const Record& f : fresh) {
    if (std::any_of(current.begin(), current.end(), [&](const Record& r) { return key(r) == key(f); })) continue;
    if (parents != nullptr)
      for (Parent& p : *parents)
        for (int j = 0; j < f.GetParentCount(); ++j)
          if (p.GetID() == f.GetParent(j) &&
              std::find(p.m_Children.begin(), p.m_Children.end(), f.GetID()) == p.m_Children.end())
            p.AddChild(f.GetID());
    current.push_back(f);
  }
}

template <typename Record>
void ExpectSameRecords(const std::vector<Record>& want, const std::vector<Record>& got, const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].GetID(), got[i].GetID()) << where << " #" << i;
    EXPECT_EQ(want[i].m_Name, got[i].m_Name) << where << " #" << i;
    EXPECT_EQ(want[i].m_ChangeCounter, got[i].m_ChangeCounter) << where << " #" << i;
    EXPECT_EQ(want[i].m_Children, got[i].m_Children) << where << " #" << i;
    EXPECT_EQ(want[i].m_Parents, got[i].m_Parents) << where << " #" << i;
  }
}

// Hand-made lists in every order a caller may give: ascending as a scan
// gives them, ascending but for one swap, and shuffled with duplicate keys;
// parents listing children twice, children naming parents that do not exist.
TEST(RescanMerge, AnyOrderOfEitherListMergesAsTheLinearRuleDoes) {
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  for (int round = 0; round < 120; ++round) {
    unsigned long long nextId = 1;
    // Keys from small ranges, so that duplicates are common when allowed.
    auto makeList = [&](auto& list, int count, int range, auto setKey, auto keyOf) {
      const int order = pick(3);
      for (int n = 0; n < count; ++n) {
        list.emplace_back();
        list.back().SetID(nextId++);
        list.back().m_Name = "r" + std::to_string(round) + "/" + std::to_string(n);
        setKey(list.back(), pick(range));
      }
      using R = typename std::decay_t<decltype(list)>::value_type;
      if (order < 2) {
        std::stable_sort(list.begin(), list.end(), [&](const R& a, const R& b) { return keyOf(a) < keyOf(b); });
        list.erase(std::unique(list.begin(), list.end(), [&](const R& a, const R& b) { return keyOf(a) == keyOf(b); }),
                   list.end());
        if (order == 1 && list.size() > 1) {
          const size_t at = size_t(pick(int(list.size()) - 1));
          std::swap(list[at], list[at + 1]);
        }
      }
    };
    auto adapterKey = [](const NAMESPACE_piDWYVormLib::CDWYVORMLIBAdapter& r) { return r.m_Adapter; };
    auto portKey = [](const NAMESPACE_piDWYVormLib::CDWYVORMLIBPort& r) { return std::make_pair(r.m_Adapter, r.m_Port); };
    auto driveKey = [](const NAMESPACE_piDWYVormLib::CDWYVORMLIBPhysicalDrive& r) {
      return std::make_tuple(r.m_Adapter, r.m_Port, r.m_Target);
    };
    auto setAdapter = [](auto& r, int k) { r.m_Adapter = k; };
    auto setPort = [](auto& r, int k) {
      r.m_Adapter = k / 4;
      r.m_Port = k % 4;
    };
    auto setDrive = [](auto& r, int k) {
      r.m_Adapter = k / 16;
      r.m_Port = k / 4 % 4;
      r.m_Target = k % 4;
    };
    CObjectLists current, fresh;
    for (CObjectLists* l : {&current, &fresh}) {
      makeList(l->m_Adapters, pick(5), 4, setAdapter, adapterKey);
      makeList(l->m_Ports, pick(12), 12, setPort, portKey);
      makeList(l->m_PhysicalDrives, pick(40), 40, setDrive, driveKey);
    }
    // Links: each record names one or two parents (some unknown), and the
    // parents of the current lists list children, some twice.
    auto link = [&](auto& children, auto& parents) {
      for (auto& c : children) {
        for (int n = pick(3); n > 0; --n) {
          const unsigned long long parent =
              parents.empty() || pick(5) == 0 ? nextId + 1000 : parents[size_t(pick(int(parents.size())))].GetID();
          c.AddParent(parent);
          for (auto& p : parents)
            if (p.GetID() == parent)
              for (int times = 1 + (pick(4) == 0); times > 0; --times) p.AddChild(c.GetID());
        }
      }
    };
    link(current.m_Ports, current.m_Adapters);
    link(current.m_PhysicalDrives, current.m_Ports);
    link(fresh.m_Ports, fresh.m_Adapters);
    link(fresh.m_PhysicalDrives, fresh.m_Ports);

    IPLUGINAPI_IMPL plugin;
    std::set<unsigned long long> registered;
    auto registerAll = [&](const auto& list) {
      for (const auto& r : list) {
        ASSERT_EQ(0, plugin.m_API.RegisterID(r.GetID(), -1, -1, int(r.GetID()), -1, -1, -1, -1, -1, -1, -1, -1));
        registered.insert(r.GetID());
      }
    };
    registerAll(current.m_Adapters);
    registerAll(current.m_Ports);
    registerAll(current.m_PhysicalDrives);
    plugin.m_Lists = current;
    CObjectLists freshCopy = fresh;
    plugin.UpdateSystem(freshCopy);

    CObjectLists want = current;
    auto refreshName = [](auto& c, const auto& f) { c.m_Name = f.m_Name; };
    std::vector<NAMESPACE_piDWYVormLib::CDWYVORMLIBAdapter>* none = nullptr;
    PlainMerge(want.m_Adapters, fresh.m_Adapters, none, adapterKey, refreshName, registered);
    PlainMerge(want.m_Ports, fresh.m_Ports, &want.m_Adapters, portKey, refreshName, registered);
    PlainMerge(want.m_PhysicalDrives, fresh.m_PhysicalDrives, &want.m_Ports, driveKey, refreshName, registered);

    const std::string where = "round " + std::to_string(round);
    ExpectSameRecords(want.m_Adapters, plugin.m_Lists.m_Adapters, where + " adapters");
    ExpectSameRecords(want.m_Ports, plugin.m_Lists.m_Ports, where + " ports");
    ExpectSameRecords(want.m_PhysicalDrives, plugin.m_Lists.m_PhysicalDrives, where + " drives");
    for (unsigned long long id = 1; id < nextId; ++id)
      EXPECT_EQ(registered.count(id) != 0, plugin.m_API.InVecpiIDquorIdentInfo(id)) << where << " id " << id;
    if (HasFailure()) return;
  }
}

}  // namespace
