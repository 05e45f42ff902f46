// The rescan merge over random changes of a scripted system: drives come,
// go and come back between rescans. After each merge the drives are the
// survivors in their old order, then the new ones in scan order; a
// survivor keeps its id, a new drive gets one no other drive has, and each
// port lists exactly its drives, the survivors first.
#include <gtest/gtest.h>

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

}  // namespace
