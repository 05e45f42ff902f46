// Test fixture of the QS9 legacy plug-in: a simulated QS9 system booted
// from a scenario section, the plug-in loaded as a deliverable (dlopen after
// the simulated driver is in place) and bound as the translation layer binds
// it, with helpers for the settings file, the driver's request log and the
// plug-in's events.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qs9api/qs9driver.h"
#include "qs9api/raidapi.h"
#include "qs9plugin_library.h"
#include "quor/IQUORAPI.h"
#include "sim/qs9_family.h"
#include "vztest/loader.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace qs9test {

using nlohmann::json;
using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::CIdentificationInfo;

inline const char* const kIni = "/opt/vzhost/bin/KestrunRaidAPIQS9.ini";

typedef int CreateFn(QUORPLUGIN::IQUORAPI**);
typedef void ReleaseFn(QUORPLUGIN::IQUORAPI**);

// One adapter: a mirror (array 0) over disks 0 and 2, a stripe (array 1)
// over 4 and 6, and disk 3 (channel 1, position 1) free.
inline json Section(int policy = 65536) {
  json disks = json::array();
  for (int id : {0, 2, 3, 4, 6})
    disks.push_back({{"channel", id / 2},
                     {"position", id % 2},
                     {"model", "SIMDISK " + std::to_string(id)},
                     {"serial", "SN" + std::to_string(id)},
                     {"sectors", 78165360}});
  return {{"settings", {{"inconsistency_policy", policy}, {"smart_check", 0}, {"hot_spares", 1}}},
          {"adapters",
           json::array({{{"disks", disks},
                         {"arrays", json::array({{{"index", 0}, {"mode", "mirroring"}, {"disks", {0, 2}}},
                                                 {{"index", 1}, {"mode", "striping"}, {"disks", {4, 6}}}})}}})}};
}

class Qs9Plugin : public vztest::SimTest {
 protected:
  // Boots the system, writes the settings file (unless null) and loads the
  // plug-in; `provider`: binds it and ends its start (commands 1 and 2) as
  // the translation layer does.
  // `extra`: further scenario keys (e.g. "pci", "files").
  void Start(const json& section, const char* ini = nullptr, bool provider = true, const json& extra = json::object()) {
    json scenario = {{"procdir", "/opt/vzhost/bin"}, {"families", {{"qs9", section}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) scenario[it.key()] = it.value();
    ASSERT_TRUE(m_Sim.Boot(scenario));
    if (ini != nullptr) m_Sim.System().write_file(kIni, ini);
    ASSERT_TRUE(m_Lib.Open(vztest::LibDir() + "/libKestrunRaidAPIQS9.so",
                           {vztest::Bind("createInterface", m_Create), vztest::Bind("releaseInterface", m_Release)}));
    ASSERT_EQ(0, m_Create(&m_Plugin));
    ASSERT_NE(nullptr, m_Plugin);
    if (provider) {
      ASSERT_EQ(0, m_Plugin->ProviderGetInfo(m_Info));
      VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo> none;
      ASSERT_EQ(0, m_Plugin->ProviderSetAdapterIDs(none));
    }
    m_Sim.System().clear_ioctl_log();
  }
  // Releases the plug-in, unloads it and removes the system (for tests
  // that start several in turn).
  void Stop() {
    if (m_Plugin != nullptr) m_Release(&m_Plugin);
    m_Plugin = nullptr;
    m_Lib.Close();
    m_Sim.Shutdown();
  }
  void TearDown() override {
    if (m_Plugin != nullptr) m_Release(&m_Plugin);
    m_Lib.Close();
    SimTest::TearDown();
  }
  simqs9::Qs9Model& Model() { return m_Sim.Family<simqs9::Qs9Family>("qs9")->model(); }
  int Poll(unsigned& count, int adapter = 0) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    return m_Plugin->AdapterPoll(id, count);
  }
  // Polls once and fetches what the poll queued for the adapter.
  std::vector<CEventInfo> PollAndFetch(int adapter = 0) {
    unsigned count = 0;
    EXPECT_EQ(0, Poll(count, adapter));
    CIdentificationInfo id;
    id.AdapterID = adapter;
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(0, m_Plugin->AdapterGetEvents(id, events));
    return std::vector<CEventInfo>(events.begin(), events.end());
  }
  std::string IniText() {
    try {
      return m_Sim.System().read_file(kIni);
    } catch (...) {
      return "";
    }
  }
  size_t Requests(unsigned long code) {
    auto log = m_Sim.System().ioctl_log();
    return std::count_if(log.begin(), log.end(), [code](const sim::IoctlRecord& r) { return r.code == code; });
  }
  vztest::Library m_Lib;
  CreateFn* m_Create = nullptr;
  ReleaseFn* m_Release = nullptr;
  QUORPLUGIN::IQUORAPI* m_Plugin = nullptr;
  QUORPLUGIN::CProviderInfo m_Info;
};

// A pointer into a temporary list would dangle.
const CEventInfo* Find(std::vector<CEventInfo>&& events, int id, int logicalDrive = -2) = delete;
inline const CEventInfo* Find(const std::vector<CEventInfo>& events, int id, int logicalDrive = -2) {
  for (const CEventInfo& e : events)
    if (e.EventID == id && (logicalDrive == -2 || e.LogicalDriveID == logicalDrive)) return &e;
  return nullptr;
}

}  // namespace qs9test
