// One Vorm adapter that does not answer, over the default system's simulated
// vendor library and spy server: the other adapters answer exactly as they
// do without the fault, the dead one refuses until a poll reads it, and one
// that stops answering after a good read keeps what it showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DWYVormLib.h"
#include "sim/vormlib_family.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;
using nlohmann::json;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;

// What the slots give for one object: the result and the property list.
struct Answer {
  int result = 0;
  std::vector<CPropertyInfo> props;
  bool operator==(const Answer& o) const { return result == o.result && props == o.props; }
};
// Every object of one adapter by a name of its address.
using Answers = std::map<std::string, Answer>;

class VormAdapterFaults : public vztest::SimTest {
 protected:
  void TearDown() override {
    Stop();
    SimTest::TearDown();
  }
  // Boots the default system's Vorm share with `faults` in the vendor
  // library and starts the plug-in; the start-up's result.
  int Start(const json& faults = json::array()) {
    std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
    json d = json::parse(in);
    json s = {{"procdir", "/opt/vzhost/bin"},
              {"families", {{"vormlib", d["families"]["vormlib"]}, {"spy", d["families"]["spy"]}}}};
    s["families"]["vormlib"]["faults"] = faults;
    EXPECT_TRUE(m_Sim.Boot(s));
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    const int r = m_Plugin->ProviderGetInfo(info);
    EXPECT_EQ(3u, info.AdapterCount);
    return r;
  }
  void Stop() {
    if (m_Plugin) m_Plugin->StopThreads();
    m_Plugin.reset();
    m_Sim.Shutdown();
  }
  simvormlib::VormModel& Sim() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }

  // The adapter, its channels, every target of them and its logical drives.
  Answers Read(int a) {
    Answers out;
    auto take = [&](const std::string& name, int result, VCWrap::TVector<CPropertyInfo>& props) {
      Answer& x = out[name];
      x.result = result;
      x.props.assign(props.begin(), props.end());
    };
    VCWrap::TVector<CPropertyInfo> props;
    CIdentificationInfo id;
    id.AdapterID = a;
    take("adapter", m_Plugin->AdapterGetProperties(id, props), props);
    for (int c = 0; c < 4; ++c) {
      id.ChannelID = c;
      take("channel " + std::to_string(c), m_Plugin->ChannelGetProperties(id, props), props);
      for (int t = 0; t < 16; ++t) {
        id.DeviceID = QUORPLUGIN::DeviceWord(t) & 0xFFFFFFFFu;
        take("drive " + std::to_string(c) + ":" + std::to_string(t), m_Plugin->PhysicalDriveGetProperties(id, props),
             props);
      }
    }
    CIdentificationInfo ld;
    ld.AdapterID = a;
    for (int n = 0; n < 4; ++n) {
      ld.LogicalDriveID = n;
      take("logical drive " + std::to_string(n), m_Plugin->LogicalDriveGetProperties(ld, props), props);
    }
    return out;
  }
  std::vector<Answers> ReadAll() {
    std::vector<Answers> all;
    for (int a = 0; a < 3; ++a) all.push_back(Read(a));
    return all;
  }
  int Poll(int a, unsigned& count) {
    CIdentificationInfo id;
    id.AdapterID = a;
    return m_Plugin->AdapterPoll(id, count);
  }
  std::vector<int> Events(int a) {
    CIdentificationInfo id;
    id.AdapterID = a;
    VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
    std::vector<int> ids;
    if (m_Plugin->AdapterGetEvents(id, events) != 0) return {-1};
    for (const QUORPLUGIN::CEventInfo& e : events) ids.push_back(e.EventID);
    return ids;
  }
  // Where two reads of an adapter differ, by object.
  static std::vector<std::string> Differences(const Answers& got, const Answers& want) {
    std::vector<std::string> out;
    for (const auto& [name, answer] : want) {
      auto it = got.find(name);
      if (it == got.end() || !(it->second == answer))
        out.push_back(name + " (result " + std::to_string(it == got.end() ? -1 : it->second.result) + ", want " +
                      std::to_string(answer.result) + ")");
    }
    return out;
  }
  static json DeadAdapter(int a) { return json::array({{{"adapter", a}, {"persistent", true}}}); }

  std::unique_ptr<IQUORAPI_IMPL> m_Plugin;
};

// Each adapter in turn does not answer from the start; the others answer
// exactly as without the fault (adapter 0 is also the one the drive map is
// asked through). The dead one refuses; it is asked again at a poll and,
// once it answers, is read whole.
TEST_F(VormAdapterFaults, DeadAdapterHidesNoOtherAndArrivesWhenItAnswers) {
  ASSERT_EQ(0, Start());
  const std::vector<Answers> good = ReadAll();
  Stop();
  for (int dead = 0; dead < 3; ++dead) {
    SCOPED_TRACE("adapter " + std::to_string(dead) + " dead");
    EXPECT_EQ(QUORPLUGIN::PE_COMMAND_ERROR, Start(DeadAdapter(dead)));
    for (int a = 0; a < 3; ++a)
      if (a != dead) EXPECT_EQ(Differences(Read(a), good[a]), std::vector<std::string>{}) << "adapter " << a;
    VCWrap::TVector<CPropertyInfo> props;
    CIdentificationInfo id;
    id.AdapterID = dead;
    EXPECT_EQ(QUORPLUGIN::PE_COMMAND_ERROR, m_Plugin->AdapterGetProperties(id, props));
    unsigned count = 0;
    EXPECT_EQ(0, Poll(dead, count));
    EXPECT_EQ(QUORPLUGIN::PE_COMMAND_ERROR, m_Plugin->AdapterGetProperties(id, props)) << "still dead";
    Sim().clear_faults();
    EXPECT_EQ(0, Poll(dead, count));
    EXPECT_EQ(Differences(Read(dead), good[dead]), std::vector<std::string>{}) << "answering again";
    for (int a = 0; a < 3; ++a)
      if (a != dead) EXPECT_EQ(Differences(Read(a), good[a]), std::vector<std::string>{}) << "adapter " << a;
    Stop();
  }
}

// An adapter stops answering after a good read: its poll changes nothing
// and raises no event (no drive or battery gone), and the other adapters'
// polls and answers are those of a system without the fault.
TEST_F(VormAdapterFaults, AdapterDyingAfterAGoodReadKeepsWhatItShowed) {
  ASSERT_EQ(0, Start());
  unsigned count = 0;
  std::vector<std::vector<int>> quiet;
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(0, Poll(a, count));
    quiet.push_back(Events(a));
  }
  const std::vector<Answers> good = ReadAll();
  Stop();
  for (int dying = 0; dying < 3; ++dying) {
    SCOPED_TRACE("adapter " + std::to_string(dying) + " dying");
    ASSERT_EQ(0, Start());
    simvormlib::VormFault f;
    f.adapter = dying;
    f.persistent = true;
    Sim().add_fault(f);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(0, Poll(a, count));
      EXPECT_EQ(Events(a), a == dying ? std::vector<int>{} : quiet[a]) << "adapter " << a;
    }
    for (int a = 0; a < 3; ++a) {
      const Answers got = Read(a);
      if (a != dying) {
        EXPECT_EQ(Differences(got, good[a]), std::vector<std::string>{}) << "adapter " << a;
        continue;
      }
      // What needs the controller now fails; the rest is as it was.
      for (const auto& [name, answer] : got)
        if (answer.result == 0) EXPECT_TRUE(answer == good[a].at(name)) << name;
      EXPECT_EQ(0, got.at("adapter").result);
    }
    Stop();
  }
}

// A logical drive the host deleted leaves the plug-in's objects at the next
// poll, also when that poll cannot read the controller.
TEST_F(VormAdapterFaults, DeletedLogicalDriveLeavesEvenWhenThePollCannotRead) {
  for (bool dies : {false, true}) {
    SCOPED_TRACE(dies ? "controller gone after the deletion" : "controller answering");
    ASSERT_EQ(0, Start());
    unsigned count = 0;
    EXPECT_EQ(0, Poll(0, count));  // the first poll takes the adapter's state as it is
    CIdentificationInfo id;
    id.AdapterID = 0;
    id.LogicalDriveID = 1;
    QUORPLUGIN::COperationInfo op;
    op.OperationID = 8009;
    op.Type = QUORPLUGIN::OP_BASIC;
    ASSERT_EQ(0, m_Plugin->LogicalDriveExecuteOperation(id, op));
    if (dies) {
      simvormlib::VormFault f;
      f.adapter = 0;
      f.persistent = true;
      Sim().add_fault(f);
    }
    EXPECT_EQ(0, Poll(0, count));
    VCWrap::TVector<CPropertyInfo> props;
    QUORPLUGIN::CLogicalDriveParameters params;
    EXPECT_EQ(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID, m_Plugin->LogicalDriveGetParameters(id, params));
    EXPECT_EQ(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID, m_Plugin->LogicalDriveGetProperties(id, props));
    id.LogicalDriveID = 0;
    EXPECT_EQ(0, m_Plugin->LogicalDriveGetProperties(id, props)) << "the other logical drive stays";
    if (!dies) EXPECT_EQ(Events(0), std::vector<int>{10601});
    if (dies) {
      // The controller answers again: the poll finds the drive gone as the
      // snapshot already shows it, and the other one still there.
      Sim().clear_faults();
      EXPECT_EQ(0, Poll(0, count));
      id.LogicalDriveID = 1;
      EXPECT_EQ(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID, m_Plugin->LogicalDriveGetParameters(id, params));
      id.LogicalDriveID = 0;
      EXPECT_EQ(0, m_Plugin->LogicalDriveGetProperties(id, props));
    }
    Stop();
  }
}

// A logical drive the host deletes still answers until a poll that began
// after the deletion has ended: that poll tells of its going, so a rescan
// of the host's in between keeps the drive for the event to name, and the
// drive is gone from the poll's end on.
TEST_F(VormAdapterFaults, ADeletedLogicalDriveGoesWithThePollThatTellsOfIt) {
  ASSERT_EQ(0, Start());
  unsigned count = 0;
  ASSERT_EQ(0, Poll(0, count));  // the first poll takes the adapter's state as it is
  Events(0);
  CIdentificationInfo id;
  id.AdapterID = 0;
  id.LogicalDriveID = 1;
  QUORPLUGIN::COperationInfo op;
  op.OperationID = 8009;
  op.Type = QUORPLUGIN::OP_BASIC;
  ASSERT_EQ(0, m_Plugin->LogicalDriveExecuteOperation(id, op));
  VCWrap::TVector<CPropertyInfo> props;
  EXPECT_EQ(0, m_Plugin->LogicalDriveGetProperties(id, props)) << "before the poll that tells of it";
  EXPECT_EQ(0, Poll(0, count));
  EXPECT_EQ(Events(0), std::vector<int>{10601});
  EXPECT_EQ(QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID, m_Plugin->LogicalDriveGetProperties(id, props));
}

// A setting's refresh that gets no answer, as when the host deletes the
// logical drive it reads meanwhile, is asked again at the next poll: the
// adapter then shows the new value, not the one from before the setting,
// and the setting's event comes once, with that refresh.
TEST_F(VormAdapterFaults, ASettingsRefreshThatGetsNoAnswerIsAskedAgainAtTheNextPoll) {
  ASSERT_EQ(0, Start());
  unsigned count = 0;
  ASSERT_EQ(0, Poll(0, count));  // the first poll takes the adapter's state as it is
  Events(0);
  CIdentificationInfo id;
  id.AdapterID = 0;
  auto rate = [&]() -> CPropertyInfo {
    VCWrap::TVector<CPropertyInfo> props;
    EXPECT_EQ(0, m_Plugin->AdapterGetProperties(id, props));
    for (CPropertyInfo& p : props)
      if (p.GetID() == 1180 || p.GetID() == 1182) return p;
    ADD_FAILURE() << "no rebuild rate";
    return CPropertyInfo();
  };
  CPropertyInfo set = rate();
  ASSERT_NE(set.GetRangeVal(), 8);
  ASSERT_TRUE(set.CreateRange(8, 0, 100));
  ASSERT_EQ(0, m_Plugin->AdapterSetProperty(id, set));
  // The poll reads logical drive 1 itself first; the refresh's read of it
  // is refused as a drive deleted in between would be.
  simvormlib::VormFault gone;
  gone.entry = "VormLibCommand";
  gone.code = VORM_GET_LOGICAL_DRV_INFO;
  gone.adapter = 0;
  gone.channel = 1;
  gone.after = 1;
  gone.status = 0x0B;
  Sim().add_fault(gone);
  ASSERT_EQ(0, Poll(0, count));
  std::vector<int> events = Events(0);
  ASSERT_EQ(0, Poll(0, count));
  for (int e : Events(0)) events.push_back(e);
  EXPECT_EQ(rate().GetRangeVal(), 8);
  EXPECT_EQ(std::count(events.begin(), events.end(), set.GetID() == 1180 ? 10061 : 10006), 1);
}

}  // namespace
