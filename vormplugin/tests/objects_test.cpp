// Channels, physical drives and logical drives of the Vorm adapters: their
// slots over the default system's simulated vendor library and spy server,
// with the plug-in's objects linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "DWYVormLib.h"
#include "sim/spy_family.h"
#include "sim/vormlib_family.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;
using nlohmann::json;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;
using ::testing::ElementsAre;

json DefaultVormSections() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json d = json::parse(in);
  return {{"procdir", "/opt/vzhost/bin"},
          {"families", {{"vormlib", d["families"]["vormlib"]}, {"spy", d["families"]["spy"]}}}};
}

class VormObjects : public vztest::SimTest {
 protected:
  // Boots the scenario after `edit` changed it, lets `model` change the
  // simulated adapters, then starts the plug-in.
  template <typename Edit, typename Model>
  void Start(Edit edit, Model model) {
    json s = DefaultVormSections();
    edit(s);
    ASSERT_TRUE(m_Sim.Boot(s));
    model(Sim());
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
  }
  template <typename Edit>
  void Start(Edit edit) {
    Start(edit, [](simvormlib::VormModel&) {});
  }
  void Start() {
    Start([](json&) {});
  }
  void TearDown() override {
    if (m_Plugin) m_Plugin->StopThreads();
    m_Plugin.reset();
    SimTest::TearDown();
  }
  simvormlib::VormModel& Sim() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }
  std::vector<simvormlib::VormRequest> Sent(int code, int sub = -1) {
    std::vector<simvormlib::VormRequest> out;
    for (const auto& r : Sim().log())
      if (r.entry == "VormLibCommand" && r.code == code && (sub < 0 || int(r.sub_command) == sub)) out.push_back(r);
    return out;
  }
  static CIdentificationInfo Channel(int adapter, int channel) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    id.ChannelID = channel;
    return id;
  }
  static CIdentificationInfo Drive(int adapter, int channel, int target) {
    CIdentificationInfo id = Channel(adapter, channel);
    id.DeviceID = QUORPLUGIN::DeviceWord(target) & 0xFFFFFFFFu;
    return id;
  }
  static CIdentificationInfo Logical(int adapter, int n) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    id.LogicalDriveID = n;
    return id;
  }
  static std::vector<int> Ids(const VCWrap::TVector<CPropertyInfo>& props) {
    std::vector<int> ids;
    for (const CPropertyInfo& p : props) ids.push_back(p.GetID());
    return ids;
  }
  static CPropertyInfo Find(VCWrap::TVector<CPropertyInfo>& props, int pid) {
    for (CPropertyInfo& p : props)
      if (p.GetID() == pid) return p;
    return CPropertyInfo();
  }
  static std::string Text(CPropertyInfo p) {
    char text[256] = {};
    p.GetValueAsString(text, sizeof(text));
    return text;
  }
  static CPropertyInfo Choice(int pid, int value) {
    CPropertyInfo p(pid, -1, true);
    p.CreateChoice(value, &value, 1);
    return p;
  }
  std::vector<int> EventIds() {
    std::vector<int> ids;
    for (const auto& e : m_Plugin->OperationEvents()) ids.push_back(e.EventID);
    return ids;
  }

  std::unique_ptr<IQUORAPI_IMPL> m_Plugin;
};

TEST_F(VormObjects, ChannelBoundsInEverySlot) {
  Start();
  for (int channel : {16, -1}) {
    CIdentificationInfo id = Channel(0, channel);
    QUORPLUGIN::CChannelParameters params;
    VCWrap::TVector<CPropertyInfo> props(3);
    VCWrap::TVector<QUORPLUGIN::COperationInfo> ops(2);
    QUORPLUGIN::COperationInfo op;
    CPropertyInfo p = Choice(1047, 2131);
    EXPECT_EQ(9, m_Plugin->ChannelGetParameters(id, params)) << channel;
    EXPECT_EQ(9, m_Plugin->ChannelGetProperties(id, props));
    EXPECT_TRUE(props.empty());
    EXPECT_EQ(9, m_Plugin->ChannelSetProperty(id, p));
    EXPECT_EQ(9, m_Plugin->ChannelGetOperations(id, ops));
    EXPECT_EQ(9, m_Plugin->ChannelExecuteOperation(id, op));
    EXPECT_EQ(9, m_Plugin->ChannelGetAdvancedOperationParameters(id, props));
    EXPECT_EQ(9, m_Plugin->ChannelExecuteAdvancedOperation(id, props));
  }
  CIdentificationInfo none = Channel(-1, 0);
  EXPECT_EQ(0, m_Plugin->ChannelCheckOperation(none));
  EXPECT_EQ(0, m_Plugin->ChannelCheckOperationGroup(none));
  CIdentificationInfo id = Channel(0, 1);
  VCWrap::TVector<QUORPLUGIN::COperationInfo> ops(4);
  EXPECT_EQ(0, m_Plugin->ChannelGetOperations(id, ops));
  EXPECT_TRUE(ops.empty());
  QUORPLUGIN::COperationInfo op;
  op.OperationID = 1;
  EXPECT_EQ(5, m_Plugin->ChannelExecuteOperation(id, op));
  QUORPLUGIN::CChannelParameters params;
  EXPECT_EQ(0, m_Plugin->ChannelGetParameters(id, params));
  EXPECT_EQ(16, params.Words[0]);
  EXPECT_EQ(1, params.Words[1]);
}

TEST_F(VormObjects, ChannelPropertiesByAdapterKind) {
  Start();
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo sata = Channel(2, 1);
  ASSERT_EQ(0, m_Plugin->ChannelGetProperties(sata, props));
  EXPECT_THAT(Ids(props), ElementsAre(1066, 1045, 1061, 1097));
  EXPECT_EQ(2001, Find(props, 1066).GetChoiceVal());  // byte 74 = 6
  EXPECT_EQ(1, Find(props, 1097).GetLongVal());

  CIdentificationInfo brevix = Channel(0, 0);
  ASSERT_EQ(0, m_Plugin->ChannelGetProperties(brevix, props));
  std::vector<int> ids = Ids(props);
  ASSERT_GE(ids.size(), 6u);
  EXPECT_THAT(std::vector<int>(ids.begin(), ids.begin() + 6), ElementsAre(1066, 1045, 1061, 1097, 1046, 1047));
  EXPECT_TRUE(Find(props, 1047).GetIsSettable());
  EXPECT_FALSE(Find(props, 1046).GetIsSettable());

  CIdentificationInfo mpt = Channel(1, 0);
  ASSERT_EQ(0, m_Plugin->ChannelGetProperties(mpt, props));
  EXPECT_FALSE(Find(props, 1047).GetIsSettable());
}

TEST_F(VormObjects, ChannelSettings) {
  Start();
  Sim().clear_log();
  CIdentificationInfo id = Channel(0, 1);
  // Values outside the choices send nothing and queue nothing.
  for (auto [pid, value] : {std::pair<int, int>{1047, 2133}, {1046, 2131}, {1079, 2005}}) {
    CPropertyInfo p = Choice(pid, value);
    EXPECT_EQ(6, m_Plugin->ChannelSetProperty(id, p)) << pid;
  }
  EXPECT_TRUE(Sim().log().empty());
  EXPECT_TRUE(EventIds().empty());

  VCWrap::TVector<CPropertyInfo> list;
  list.push_back(Choice(1047, 2132));
  list.push_back(Choice(1079, 2158));
  list.push_back(Choice(1000, 1));
  list.push_back(Choice(1046, 2129));
  EXPECT_EQ(4, m_Plugin->ChannelSetProperties(id, list));
  ASSERT_EQ(1u, Sent(VORM_QUIET_CHANNEL).size());
  EXPECT_EQ(1, Sent(VORM_QUIET_CHANNEL)[0].param1);
  // The type mask 0x03 loses bus 1's bit.
  ASSERT_EQ(1u, Sent(VORM_SET_CHANNEL_TYPE).size());
  EXPECT_THAT(Sent(VORM_SET_CHANNEL_TYPE)[0].request, ElementsAre(0x01));
  EXPECT_TRUE(Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 1).empty());  // 1046 never ran
  EXPECT_THAT(EventIds(), ElementsAre(10204, 10206));
  for (const auto& e : m_Plugin->OperationEvents()) EXPECT_EQ(1, e.ChannelID);

  // A failing library call gives 3 and no event.
  simvormlib::VormFault f;
  f.code = VORM_ACTIVATE_CHANNEL;
  Sim().add_fault(f);
  CPropertyInfo on = Choice(1047, 2131);
  EXPECT_EQ(3, m_Plugin->ChannelSetProperty(id, on));
  EXPECT_EQ(2u, EventIds().size());
}

TEST_F(VormObjects, DrivePropertiesOfMissingDiskAndEnclosure) {
  Start(
      [](json& s) {
        // A member nobody answers for: the scan keeps a placeholder.
        json& ld = s["families"]["vormlib"]["adapters"][0]["logical_drives"][1];
        ld["spans"][0].push_back({1, 5});
        ld["state"] = 1;
      },
      [](simvormlib::VormModel& m) {
        m.edit_adapter(0, [](simvormlib::VormAdapter& a) {
          for (auto& d : a.drives) {
            if (d.type != 3) continue;
            std::vector<uint8_t>& e = d.enclosure;
            auto put = [&](int word, int32_t v) { vormlib::PutU32(e.data(), size_t(word) * 4, uint32_t(v)); };
            put(0, 2), put(1, 0), put(2, 2);
            put(3, 0), put(4, 2);      // fans
            put(63, 40), put(64, 43);  // temperatures
          }
        });
      });
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo missing = Drive(0, 1, 5);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(missing, props));
  EXPECT_THAT(Ids(props), ElementsAre(1048, 1058, 1036));
  EXPECT_EQ("Drive (1:5)", Text(props[0]));
  EXPECT_EQ(2053, props[1].GetChoiceVal());

  CIdentificationInfo encl = Drive(0, 0, 6);
  QUORPLUGIN::CPhysicalDriveParameters params;
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetParameters(encl, params));
  EXPECT_EQ(3, params.Words[0]);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(encl, props));
  EXPECT_EQ(2054, Find(props, 1099).GetChoiceVal());
  EXPECT_EQ(2214, Find(props, 1100).GetChoiceVal());
  EXPECT_EQ(2054, Find(props, 1119).GetChoiceVal());
  EXPECT_EQ(2199, Find(props, 1120).GetChoiceVal());
  EXPECT_EQ(0, Find(props, 1101).GetID());
  EXPECT_EQ(2199, Find(props, 1058).GetChoiceVal());

  // Unknown drives and bounds.
  CIdentificationInfo unknown = Drive(0, 1, 9);
  EXPECT_EQ(10, m_Plugin->PhysicalDriveGetProperties(unknown, props));
  EXPECT_TRUE(props.empty());
  CIdentificationInfo beyond = Drive(0, 16, 1);
  EXPECT_EQ(10, m_Plugin->PhysicalDriveGetParameters(beyond, params));
}

TEST_F(VormObjects, ThirdFailedFanMakesTheEnclosureCritical) {
  Start([](json&) {},
        [](simvormlib::VormModel& m) {
          m.edit_adapter(0, [](simvormlib::VormAdapter& a) {
            for (auto& d : a.drives) {
              if (d.type != 3) continue;
              auto put = [&](int word, int32_t v) {
                vormlib::PutU32(d.enclosure.data(), size_t(word) * 4, uint32_t(v));
              };
              put(0, 3), put(1, 0), put(2, 2);
              put(3, 0), put(4, 2), put(5, 1);
              put(63, 40), put(64, 43);
            }
          });
        });
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo encl = Drive(0, 0, 6);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(encl, props));
  EXPECT_EQ(2142, Find(props, 1101).GetChoiceVal());
  EXPECT_EQ(2200, Find(props, 1058).GetChoiceVal());
}

TEST_F(VormObjects, DiskPropertiesAndTransferSettings) {
  Start();
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo disk = Drive(0, 0, 1);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(disk, props));
  EXPECT_EQ("VORMSIM VD36 ULTRA320 (0:1)", Text(Find(props, 1048)));
  EXPECT_EQ("VB001", Text(Find(props, 1021)));
  EXPECT_EQ(2140, Find(props, 1058).GetChoiceVal());
  EXPECT_FALSE(Find(props, 1036).GetBoolean());
  CIdentificationInfo sata = Drive(2, 1, 0);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(sata, props));
  EXPECT_EQ("VORMSIM SATA 80 (1)", Text(Find(props, 1048)));

  Sim().clear_log();
  CPropertyInfo rate = Choice(1155, 2239);
  EXPECT_EQ(0, m_Plugin->PhysicalDriveSetProperty(disk, rate));
  CPropertyInfo width = Choice(1156, 2150);
  EXPECT_EQ(0, m_Plugin->PhysicalDriveSetProperty(disk, width));
  std::vector<simvormlib::VormRequest> writes = Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 200);
  ASSERT_EQ(2u, writes.size());
  const size_t at = sizeof(VormRawCommand);
  ASSERT_EQ(at + 16, writes[0].request.size());
  EXPECT_EQ(40, vormlib::U16(writes[0].request.data(), at + 2));  // 80 halved on a 16-bit drive
  EXPECT_EQ(16, writes[0].request[at + 4]);
  EXPECT_EQ(40, vormlib::U16(writes[1].request.data(), at + 2));  // the rate last written
  EXPECT_EQ(8, writes[1].request[at + 4]);
  EXPECT_THAT(EventIds(), ElementsAre(10326, 10327));

  // Refusals: unknown property, a value outside the choices, a failed read.
  CPropertyInfo other = Choice(1000, 1);
  EXPECT_EQ(4, m_Plugin->PhysicalDriveSetProperty(disk, other));
  CPropertyInfo bad = Choice(1155, 2150);
  EXPECT_EQ(6, m_Plugin->PhysicalDriveSetProperty(disk, bad));
  simvormlib::VormFault f;
  f.raw_command = 200;
  f.sub_command = 201;
  Sim().add_fault(f);
  EXPECT_EQ(3, m_Plugin->PhysicalDriveSetProperty(disk, rate));
  EXPECT_EQ(2u, Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 200).size());
  EXPECT_EQ(2u, EventIds().size());
}

TEST_F(VormObjects, LogicalDriveProperties) {
  Start();
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo brevix = Logical(0, 1);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetProperties(brevix, props));
  EXPECT_EQ("LogicalDrive_1", Text(props[0]));
  EXPECT_EQ(2012, Find(props, 1050).GetChoiceVal());
  EXPECT_EQ(1094, Find(props, 1094).GetID());
  CIdentificationInfo sata = Logical(2, 0);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetProperties(sata, props));
  EXPECT_EQ("LogicalDrive_0", Text(props[0]));  // the spy server's id
  EXPECT_EQ(0, Find(props, 1094).GetID());
  QUORPLUGIN::CLogicalDriveParameters params;
  EXPECT_EQ(0, m_Plugin->LogicalDriveGetParameters(brevix, params));
  EXPECT_EQ(1, params.Words[0]);
  CIdentificationInfo unknown = Logical(0, 2);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetParameters(unknown, params));
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetProperties(unknown, props));
  CIdentificationInfo beyond = Logical(0, 40);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetProperties(beyond, props));
}

TEST_F(VormObjects, PolicyWrittenThroughTheImage) {
  Start();
  Sim().clear_log();
  CIdentificationInfo id = Logical(0, 1);
  CPropertyInfo adaptive = Choice(1053, 2005);
  ASSERT_EQ(0, m_Plugin->LogicalDriveSetProperty(id, adaptive));
  std::vector<simvormlib::VormRequest> read = Sent(VORM_READ_CONFIG), change = Sent(VORM_CHANGE_POLICY);
  ASSERT_EQ(1u, read.size());
  ASSERT_EQ(1u, change.size());
  EXPECT_EQ(1, change[0].param1);
  EXPECT_EQ(7, change[0].param2);
  ASSERT_EQ(read[0].reply.size(), change[0].request.size());
  std::vector<size_t> differ;
  for (size_t i = 0; i < read[0].reply.size(); ++i)
    if (read[0].reply[i] != change[0].request[i]) differ.push_back(i);
  EXPECT_THAT(differ, ElementsAre(4 + 584 + 2));
  EXPECT_EQ(2, change[0].request[4 + 584 + 2]);

  // A number beyond the image, a value outside the choices, an unknown id.
  Sim().clear_log();
  CIdentificationInfo beyond = Logical(0, 5);
  EXPECT_EQ(11, m_Plugin->LogicalDriveSetProperty(beyond, adaptive));
  CPropertyInfo wrong = Choice(1032, 2205);
  EXPECT_EQ(6, m_Plugin->LogicalDriveSetProperty(id, wrong));
  CPropertyInfo other = Choice(1000, 1);
  EXPECT_EQ(4, m_Plugin->LogicalDriveSetProperty(id, other));
  EXPECT_TRUE(Sent(VORM_CHANGE_POLICY).empty());
  CIdentificationInfo far = Logical(0, 40);
  EXPECT_EQ(11, m_Plugin->LogicalDriveSetProperty(far, adaptive));
}

TEST_F(VormObjects, ConfigurationMembersAndSpares) {
  Start([](json& s) {
    json& a = s["families"]["vormlib"]["adapters"][0];
    // A RAID-0 drive over channel 1, a small and a large global spare.
    a["logical_drives"][1]["raid"] = 0;
    a["drives"].push_back({{"channel", 1}, {"target", 2}, {"size_mb", 1000}, {"state", 6}});
    a["drives"].push_back({{"channel", 1}, {"target", 3}, {"size_mb", 40000}, {"state", 6}});
  });
  QUORPLUGIN::CLogicalDriveInfo info;
  CIdentificationInfo raid5 = Logical(0, 0);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(raid5, info));
  ASSERT_EQ(1, info.ContainerCount);
  ASSERT_EQ(3, info.Containers[0].DriveCount);
  EXPECT_EQ(2, info.Containers[0].Drives[2].DeviceID);
  EXPECT_EQ(71000000u, info.Containers[0].Drives[0].BlockCount);
  ASSERT_EQ(1u, info.GlobalSpares.size());  // 1000 MB is below the 35003 MB members
  EXPECT_EQ(3, info.GlobalSpares[0].DeviceID);
  CIdentificationInfo raid0 = Logical(0, 1);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(raid0, info));
  EXPECT_TRUE(info.GlobalSpares.empty());
  EXPECT_TRUE(info.DedicatedSpares.empty());
  CIdentificationInfo unknown = Logical(0, 2);
  EXPECT_EQ(11, m_Plugin->LogicalDriveGetConfiguration(unknown, info));
}

// A SATA drive's members as the spy server lists them; all when the list
// is empty or the server does not answer.
class VormSataMembers : public VormObjects {
 protected:
  void Expect(const json& drives, bool stopSpy, int members) {
    Start([&](json& s) { s["families"]["spy"]["logical_drives"][0]["drives"] = drives; });
    if (stopSpy) m_Sim.Family<spysim::SpyFamily>("spy")->server().stop();
    QUORPLUGIN::CLogicalDriveInfo info;
    CIdentificationInfo id = Logical(2, 0);
    ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(id, info));
    ASSERT_EQ(1, info.ContainerCount);
    EXPECT_EQ(members, info.Containers[0].DriveCount);
    EXPECT_EQ(0, info.Containers[0].Drives[0].ChannelID);
  }
};

TEST_F(VormSataMembers, OnlyListedMembers) { Expect(json::array({0}), false, 1); }
TEST_F(VormSataMembers, EmptyListKeepsAll) { Expect(json::array(), false, 2); }
TEST_F(VormSataMembers, SilentServerKeepsAll) { Expect(json::array({0, 1}), true, 2); }

}  // namespace
