// The default scenario's QT7 section, read back through the ra API the
// plug-in calls: every disk, array, the battery and the enclosures it names
// are what the simulated driver answers, so the two cannot drift apart.
#include <gmock/gmock.h>

#include <algorithm>
#include <map>

#include "qt7_fixture.h"

namespace qt7test {
namespace {

TEST_F(Qt7Test, DefaultScenarioIsWhatTheDriverAnswers) {
  const json s = Section();
  ASSERT_TRUE(Init(s));
  ASSERT_EQ(s["controllers"].size(), 1u);
  const json& c = s["controllers"][0];

  // Disks: a disk id is channel * 2 + position on the first controller.
  std::vector<int> failed;
  for (const json& d : c["disks"]) {
    const int id = d["channel"].get<int>() * 2 + d["position"].get<int>();
    if (d.value("failed", false)) failed.push_back(id);
    SCOPED_TRACE(id);
    api::rasDiskInfo info = {};
    ASSERT_EQ(m_Api.raGetDiskInfo(id, &info), 0);
    EXPECT_EQ(std::string(info.Model), d["model"].get<std::string>());
    EXPECT_EQ(std::string(info.Serial), d["serial"].get<std::string>());
    EXPECT_EQ(std::string(info.Firmware), d["firmware"].get<std::string>());
    EXPECT_EQ(info.Capacity, d["sectors"].get<uint64_t>());
    // Rates lie in the 0 to 31 that the plug-in offers hosts.
    int rate = -1;
    ASSERT_EQ(m_Api.raGetRebuildRate(id, &rate), 0);
    EXPECT_GE(rate, 0);
    EXPECT_LE(rate, 31);
  }

  // Arrays: name, mode and members in slot order.
  const std::map<std::string, int> modes = {{"mirroring", 1}, {"striping", 0}, {"distributed-parity", 5}};
  int count = 0, ids[8] = {};
  ASSERT_EQ(m_Api.raEnumerateAllArrays(&count, ids), 0);
  ASSERT_EQ(size_t(count), c["arrays"].size());
  for (const json& a : c["arrays"]) {
    const int id = a["index"].get<int>();
    SCOPED_TRACE(id);
    char name[64] = {};
    ASSERT_EQ(m_Api.raGetArrayName(id, name), 0);
    EXPECT_EQ(std::string(name), a["name"].get<std::string>());
    int mode = -1, sectors = 0, block = 0;
    ASSERT_EQ(m_Api.raGetArrayDescription(id, &mode, &sectors, &block), 0);
    EXPECT_EQ(mode, modes.at(a["mode"].get<std::string>()));
    int n = 0, members[16] = {};
    ASSERT_EQ(m_Api.raEnumerateDisksInArray(id, &n, members), 0);
    // A failed member is no longer a present one.
    std::vector<int> present;
    for (int disk : a["disks"].get<std::vector<int>>())
      if (std::find(failed.begin(), failed.end(), disk) == failed.end()) present.push_back(disk);
    EXPECT_EQ(std::vector<int>(members, members + n), present);
  }

  // The battery: the driver's charge word 32 is "fully charged" (9).
  ASSERT_EQ(s["battery"]["charge_status"].get<int>(), 32);
  int charge = -1;
  ASSERT_EQ(m_Api.raGetChargeStatus(&charge), 0);
  EXPECT_EQ(charge, 9);
  short volts = 0;
  ASSERT_EQ(m_Api.raGetBatteryVoltage(&volts), 0);
  EXPECT_EQ(volts, s["battery"]["voltage"].get<short>());

  // The enclosures by number.
  std::vector<int> numbers;
  for (const json& e : s["enclosures"]) numbers.push_back(e["number"].get<int>());
  int n = 0, enclosures[8] = {};
  ASSERT_EQ(m_Api.raEnumerateAllEnclosures(&n, enclosures), 0);
  EXPECT_EQ(std::vector<int>(enclosures, enclosures + n), numbers);
}

}  // namespace
}  // namespace qt7test
