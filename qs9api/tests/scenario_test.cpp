// The default scenario's QS9 section, read back through the library calls
// the plug-in makes: every disk, array, the battery and the enclosure it
// names are what the simulated driver answers, so the two cannot drift apart.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "qs9sim_fixture.h"

namespace {

using namespace qs9test;

// The section is returned by value, so it outlives the parsed document it is taken from. A
// scenario that is missing or malformed makes the parse throw, which fails the test instead of
// comparing against nothing.
json DefaultSection() {
  std::ifstream in(QS9_DEFAULT_SCENARIO);
  return json::parse(in)["families"]["qs9"];
}

// For a string that is empty or all blanks find_last_not_of gives npos, and npos + 1 wraps to 0,
// so the whole string goes. "AB  " has its last non-blank at 1 and is cut from 2.
std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Base 0 lets stoul take the radix from the prefix, so the string "0x11" and the plain number 17
// both give 17. A leading zero would make the string octal.
unsigned Number(const json& v) {
  return v.is_string() ? unsigned(std::stoul(v.get<std::string>(), nullptr, 0)) : v.get<unsigned>();
}

TEST_F(Qs9Sim, DefaultScenarioIsWhatTheDriverAnswers) {
  const json section = DefaultSection();
  ASSERT_EQ(section["adapters"].size(), 1u);
  const json& a = section["adapters"][0];
  BootInit(section);

  // Disks: a device id is channel * 2 + position.
  for (const json& d : a["disks"]) {
    const int id = d["channel"].get<int>() * 2 + d["position"].get<int>();
    SCOPED_TRACE(id);
    // The name is compared as it comes, while the blank padding of serial and firmware is cut
    // before their comparison.
    char name[40] = {}, serial[32] = {}, fw[16] = {};
    ASSERT_EQ(api.raGetDeviceName(id, name), reSOK);
    EXPECT_EQ(std::string(name), d["model"].get<std::string>());
    ASSERT_EQ(api.raGetDiskInformation(id, serial, fw), reSOK);
    EXPECT_EQ(Trimmed(serial), d["serial"].get<std::string>());
    EXPECT_EQ(Trimmed(fw), d["firmware"].get<std::string>());
    int blocks = 0, blockSize = 0;
    ASSERT_EQ(api.raGetDiskSize(id, &blocks, &blockSize), reSOK);
    // The library hands the count out as a signed int. Cast back to unsigned, a disk of 3000000000
    // sectors still compares equal, though the int itself is negative.
    EXPECT_EQ(unsigned(blocks), d["sectors"].get<unsigned>());
    // Rates lie in the 0 to 31 that the plug-in offers hosts.
    int rate = -1;
    // The preset of -1 fails the lower bound if the call reports success without writing a rate.
    ASSERT_EQ(api.raGetRebuildRate(id, &rate), reSOK);
    EXPECT_GE(rate, 0);
    EXPECT_LE(rate, 31);
  }
  int nDisks = 0, diskIds[8] = {};
  ASSERT_EQ(api.raEnumerateAllDisks(&nDisks, diskIds), reSOK);
  // The loop proves that the listed disks exist; the count catches a disk the driver reports but
  // the scenario does not list.
  EXPECT_EQ(size_t(nDisks), a["disks"].size());

  // Arrays: name, mode and members in slot order.
  const std::map<std::string, raeRaidMode> modes = {{"mirroring", reRaidModeMirroring},
                                                    {"striping", reRaidModeStriping},
                                                    {"distributed-parity", reRaidModeParityDistributed}};
  int nArrays = 0, arrayIds[8] = {};
  ASSERT_EQ(api.raEnumerateAllArrays(&nArrays, arrayIds), reSOK);
  ASSERT_EQ(size_t(nArrays), a["arrays"].size());
  for (const json& r : a["arrays"]) {
    const int id = r["index"].get<int>();
    SCOPED_TRACE(id);
    EXPECT_NE(std::find(arrayIds, arrayIds + nArrays, id), arrayIds + nArrays);
    char name[64] = {};
    ASSERT_EQ(api.raGetArrayName(id, name), reSOK);
    EXPECT_EQ(Trimmed(name), r["name"].get<std::string>());
    raeRaidMode mode = reRaidModeUnknown;
    ULONG size = 0;
    int stripe = 0;
    ASSERT_EQ(api.raGetArrayDescription(id, &mode, &size, &stripe), reSOK);
    // at() throws for a mode that is not in the table, so a scenario using a further mode needs an
    // entry there first.
    EXPECT_EQ(mode, modes.at(r["mode"].get<std::string>()));
    int n = 0, members[16] = {};
    ASSERT_EQ(api.raEnumerateDisksInArray(id, &n, members), reSOK);
    // Comparing vectors checks the order too: members 0, 2 do not match a scenario that lists 2,
    // 0.
    EXPECT_EQ(std::vector<int>(members, members + n), r["disks"].get<std::vector<int>>());
  }

  // The battery.
  const json& b = a["battery"];
  BOOL module = 0, pack = 0;
  ASSERT_EQ(api.raCheckBatteryBackModule(0, &module), reSOK);
  EXPECT_EQ(bool(module), b["module"].get<bool>());
  ASSERT_EQ(api.raCheckBatteryPack(0, &pack), reSOK);
  EXPECT_EQ(bool(pack), b["pack"].get<bool>());
  // These three outputs are 16 bits wide, so the scenario's values have to stay below 65536 to
  // compare equal.
  USHORT cycles = 0, temperature = 0, voltage = 0;
  ASSERT_EQ(api.raGetChargeCycle(0, &cycles), reSOK);
  EXPECT_EQ(cycles, b["cycles"].get<unsigned>());
  ASSERT_EQ(api.raGetBatteryTemperature(0, &temperature), reSOK);
  EXPECT_EQ(temperature, b["temperature"].get<unsigned>());
  ASSERT_EQ(api.raGetBatteryVoltage(0, &voltage), reSOK);
  EXPECT_EQ(voltage, b["voltage"].get<unsigned>());

  // The enclosure on its channel: type, fans, temperatures and voltages.
  for (const json& e : a["enclosures"]) {
    const int channel = e["channel"].get<int>();
    SCOPED_TRACE(channel);
    // This must stop the test, since the buffer passed below has the layout of this one enclosure
    // type.
    ASSERT_EQ(Number(e["type"]), 0x11u) << "read as a Maxibay below";
    raeEnclosureType type = raeNone;
    int size = 0;
    rasMaxibay data = {};
    // An enclosure is addressed by the even device id of its channel, so channel 1 is asked for as
    // device 2.
    ASSERT_EQ(api.raGetEnclosureStatus(channel * 2, &type, &size, &data), reSOK);
    EXPECT_EQ(type, raeMaxibay);
    EXPECT_EQ(size, int(sizeof data));
    const unsigned fans[3] = {unsigned(data.wFanSpeed), unsigned(data.wFanSpeed2), unsigned(data.wFanSpeed3)};
    const unsigned temps[3] = {unsigned(data.wTemperature), unsigned(data.wTemperature2), unsigned(data.wTemperature3)};
    for (size_t i = 0; i < 3; ++i) {
      // The scenario has to list three fans and three temperatures, because indexing a const array
      // does no range check.
      EXPECT_EQ(fans[i], e["fans"][i].get<unsigned>()) << i;
      EXPECT_EQ(temps[i], e["temps"][i].get<unsigned>()) << i;
    }
    EXPECT_EQ(unsigned(data.w5VVoltage), e["v5"].get<unsigned>());
    EXPECT_EQ(unsigned(data.w12VVoltage), e["v12"].get<unsigned>());
  }
}

}  // namespace
