// Channels, physical drives and logical drives of the Vorm adapters: their
// slots over the default system's simulated vendor library and spy server,
// with the plug-in's objects linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "DWYVormLib.h"
#include "sim/spy_family.h"
#include "sim/vormlib_family.h"
#include "vztest/paths.h"
#include "vztest/simulation.h"

namespace {

// The threads of the default system's three adapters that wait on the
// clock: a poll thread each, and the request line that carries its calls.
constexpr size_t kPollAndLineThreads = 6;

using NAMESPACE_DWYVormLib::IQUORAPI_IMPL;
using nlohmann::json;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::CPropertyInfo;
using ::testing::ElementsAre;

// Takes only the two Vorm families out of the shared default scenario, so nothing else gets
// simulated. An unreadable scenario file makes the parse throw, which fails the test at once.
json DefaultVormSections() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json d = json::parse(in);
  return {{"procdir", "/opt/vzhost/bin"},
          {"families", {{"vormlib", d["families"]["vormlib"]}, {"spy", d["families"]["spy"]}}}};
}

// Fixture for the started plug-in. Tests shape the system through Start(), call the plug-in's
// slots with identifiers built by the small static helpers, and then check the request log of the
// simulated library.
class VormObjects : public vztest::SimTest {
 protected:
  // Boots the scenario after `edit` changed it, lets `model` change the
  // simulated adapters, then starts the plug-in.
  template <typename Edit, typename Model>
  void Start(Edit edit, Model model) {
    // The order matters: edit changes the JSON that Boot reads, while model needs the adapters
    // that Boot creates. Both must be done before the plug-in is started, so that its first view
    // of the system already contains the changes.
    json s = DefaultVormSections();
    edit(s);
    ASSERT_TRUE(m_Sim.Boot(s));
    model(Sim());
    m_Plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    // The constructor alone leaves the plug-in idle; this first provider call brings it up, and
    // the tests count its threads from here on.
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
    // Threads are stopped before the object they use is destroyed, and both happen before the
    // simulation and its clock go. The pointer is still null when Start() failed while booting.
    if (m_Plugin) m_Plugin->StopThreads();
    m_Plugin.reset();
    SimTest::TearDown();
  }
  simvormlib::VormModel& Sim() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }
  // Picks the logged library commands with this code. A negative sub accepts any sub command. The
  // result holds copies, so it stays valid after the log is cleared.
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
    // Only the low 32 bits of the device word are kept, as the comparison value for the target.
    id.DeviceID = QUORPLUGIN::DeviceWord(target) & 0xFFFFFFFFu;
    return id;
  }
  static CIdentificationInfo Logical(int adapter, int n) {
    CIdentificationInfo id;
    id.AdapterID = adapter;
    id.LogicalDriveID = n;
    return id;
  }
  // Keeps the plug-in's order, so ElementsAre on the result also checks the sequence in which
  // properties are listed.
  static std::vector<int> Ids(const VCWrap::TVector<CPropertyInfo>& props) {
    std::vector<int> ids;
    for (const CPropertyInfo& p : props) ids.push_back(p.GetID());
    return ids;
  }
  // Returns a copy, or a default property when the id is absent. Tests recognize absence by
  // GetID() being 0.
  static CPropertyInfo Find(VCWrap::TVector<CPropertyInfo>& props, int pid) {
    for (CPropertyInfo& p : props)
      if (p.GetID() == pid) return p;
    return CPropertyInfo();
  }
  static std::string Text(CPropertyInfo p) {
    // The buffer starts zeroed, so a conversion that writes nothing gives an empty string instead
    // of stray bytes.
    char text[256] = {};
    p.GetValueAsString(text, sizeof(text));
    return text;
  }
  // The choice list contains just the requested value. The property therefore looks consistent in
  // itself, and a setter has to check the value against its own choices to refuse it.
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
  // One step beyond each end of the valid channel range, 0 to 15.
  for (int channel : {16, -1}) {
    CIdentificationInfo id = Channel(0, channel);
    QUORPLUGIN::CChannelParameters params;
    // The lists start with entries in them, so finding them empty shows that a refused getter
    // clears its output.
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
  // The two check slots do not validate the identifier: even adapter -1 gets 0, so bounds are left
  // to the slots that do the work.
  CIdentificationInfo none = Channel(-1, 0);
  EXPECT_EQ(0, m_Plugin->ChannelCheckOperation(none));
  EXPECT_EQ(0, m_Plugin->ChannelCheckOperationGroup(none));
  CIdentificationInfo id = Channel(0, 1);
  VCWrap::TVector<QUORPLUGIN::COperationInfo> ops(4);
  EXPECT_EQ(0, m_Plugin->ChannelGetOperations(id, ops));
  EXPECT_TRUE(ops.empty());
  QUORPLUGIN::COperationInfo op;
  // The channel is valid but offers no operations, so the answer is 5 for the operation, not 9 for
  // the channel.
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
  // Only the first six ids are pinned; an adapter of this kind may list more behind them.
  EXPECT_THAT(std::vector<int>(ids.begin(), ids.begin() + 6), ElementsAre(1066, 1045, 1061, 1097, 1046, 1047));
  EXPECT_TRUE(Find(props, 1047).GetIsSettable());
  EXPECT_FALSE(Find(props, 1046).GetIsSettable());

  CIdentificationInfo mpt = Channel(1, 0);
  ASSERT_EQ(0, m_Plugin->ChannelGetProperties(mpt, props));
  // The same property 1047 that can be set on adapter 0 is read-only here, so the flag depends on
  // the adapter and not on the property alone.
  EXPECT_FALSE(Find(props, 1047).GetIsSettable());
}

TEST_F(VormObjects, ChannelSettings) {
  Start();
  // Starting the plug-in already sent commands; they are dropped so that the empty-log check below
  // sees only the setters.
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
  // The list is worked through in order and stops at the first error. Entries one and two take
  // effect and stay, 1000 is unknown and gives 4, and 1046 behind it is never reached.
  EXPECT_EQ(4, m_Plugin->ChannelSetProperties(id, list));
  ASSERT_EQ(1u, Sent(VORM_QUIET_CHANNEL).size());
  // The number 1 here is the channel of the identifier, passed on as the command's first
  // parameter.
  EXPECT_EQ(1, Sent(VORM_QUIET_CHANNEL)[0].param1);
  // The type mask 0x03 loses bus 1's bit.
  ASSERT_EQ(1u, Sent(VORM_SET_CHANNEL_TYPE).size());
  EXPECT_THAT(Sent(VORM_SET_CHANNEL_TYPE)[0].request, ElementsAre(0x01));
  EXPECT_TRUE(Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 1).empty());  // 1046 never ran
  // One event for each setting that was carried out, and none for the refused entry.
  EXPECT_THAT(EventIds(), ElementsAre(10204, 10206));
  for (const auto& e : m_Plugin->OperationEvents()) EXPECT_EQ(1, e.ChannelID);

  // A failing library call gives 3 and no event.
  simvormlib::VormFault f;
  // Value 2131 takes the activate command where 2132 took the quiet one, so this fault hits just
  // the call that follows.
  f.code = VORM_ACTIVATE_CHANNEL;
  Sim().add_fault(f);
  CPropertyInfo on = Choice(1047, 2131);
  EXPECT_EQ(3, m_Plugin->ChannelSetProperty(id, on));
  // Still the two events from the list above.
  EXPECT_EQ(2u, EventIds().size());
}

TEST_F(VormObjects, DrivePropertiesOfMissingDiskAndEnclosure) {
  Start(
      [](json& s) {
        // A member nobody answers for: the scan keeps a placeholder.
        json& ld = s["families"]["vormlib"]["adapters"][0]["logical_drives"][1];
        // Adds channel 1, target 5 as a member although no such drive is simulated, and the state
        // below marks the logical drive to match.
        ld["spans"][0].push_back({1, 5});
        ld["state"] = 1;
      },
      [](simvormlib::VormModel& m) {
        m.edit_adapter(0, [](simvormlib::VormAdapter& a) {
          for (auto& d : a.drives) {
            // Type 3 is the enclosure; disks carry no status page to fill.
            if (d.type != 3) continue;
            std::vector<uint8_t>& e = d.enclosure;
            // The status page is an array of 32-bit words, so word 63 lies at byte 252.
            auto put = [&](int word, int32_t v) { vormlib::PutU32(e.data(), size_t(word) * 4, uint32_t(v)); };
            // Word 0 agrees with the number of fan words filled below, and word 2 with the number
            // of temperature words.
            put(0, 2), put(1, 0), put(2, 2);
            put(3, 0), put(4, 2);      // fans
            put(63, 40), put(64, 43);  // temperatures
          }
        });
      });
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo missing = Drive(0, 1, 5);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(missing, props));
  // A placeholder has no inquiry data to show, so its list shrinks to three properties and its
  // name is made from channel and target alone.
  EXPECT_THAT(Ids(props), ElementsAre(1048, 1058, 1036));
  EXPECT_EQ("Drive (1:5)", Text(props[0]));
  EXPECT_EQ(2053, props[1].GetChoiceVal());

  CIdentificationInfo encl = Drive(0, 0, 6);
  QUORPLUGIN::CPhysicalDriveParameters params;
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetParameters(encl, params));
  EXPECT_EQ(3, params.Words[0]);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(encl, props));
  // Fan words 0 and 2 read as 2054 and 2214. Of the temperatures, 40 still gives 2054 while 43
  // gives 2199, so the limit lies between them.
  EXPECT_EQ(2054, Find(props, 1099).GetChoiceVal());
  EXPECT_EQ(2214, Find(props, 1100).GetChoiceVal());
  EXPECT_EQ(2054, Find(props, 1119).GetChoiceVal());
  EXPECT_EQ(2199, Find(props, 1120).GetChoiceVal());
  // Only two fans are counted, so there is no property for a third; Find() returns its default
  // with id 0.
  EXPECT_EQ(0, Find(props, 1101).GetID());
  // The enclosure's overall state takes over the 2199 of the warmer sensor.
  EXPECT_EQ(2199, Find(props, 1058).GetChoiceVal());

  // Unknown drives and bounds.
  CIdentificationInfo unknown = Drive(0, 1, 9);
  EXPECT_EQ(10, m_Plugin->PhysicalDriveGetProperties(unknown, props));
  // The list still held the enclosure's properties, so this shows that an unknown drive empties
  // it.
  EXPECT_TRUE(props.empty());
  // A drive slot reports a channel out of range as an unknown drive (10), not with the 9 of the
  // channel slots.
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
              // Same page as in the test before, except that word 0 counts three fans and word 5
              // gives the third the value 1.
              put(0, 3), put(1, 0), put(2, 2);
              put(3, 0), put(4, 2), put(5, 1);
              put(63, 40), put(64, 43);
            }
          });
        });
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo encl = Drive(0, 0, 6);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(encl, props));
  // A fan word of 1 reads as 2142. That alone lifts the overall state from 2199 to 2200, since the
  // temperatures are unchanged.
  EXPECT_EQ(2142, Find(props, 1101).GetChoiceVal());
  EXPECT_EQ(2200, Find(props, 1058).GetChoiceVal());
}

TEST_F(VormObjects, DiskPropertiesAndTransferSettings) {
  Start();
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo disk = Drive(0, 0, 1);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(disk, props));
  // The name ends in channel and target here, but on the SATA adapter below only the channel is
  // shown: channel 1, target 0 becomes (1).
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
  // Rate and width travel in one request, so changing the width has to send a rate along with it.
  EXPECT_EQ(0, m_Plugin->PhysicalDriveSetProperty(disk, width));
  std::vector<simvormlib::VormRequest> writes = Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 200);
  ASSERT_EQ(2u, writes.size());
  // The payload follows the raw command header: 16 bytes, with the rate as a 16-bit number at
  // offset 2 and the width at offset 4.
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
  // 2150 is a good value for the width property 1156 but not for the rate. Choices are checked per
  // property.
  CPropertyInfo bad = Choice(1155, 2150);
  EXPECT_EQ(6, m_Plugin->PhysicalDriveSetProperty(disk, bad));
  simvormlib::VormFault f;
  // Sub command 201 is the read that comes before the write. When it fails nothing may be written,
  // so the count of 200 commands stays at two and no event is added.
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
  // Property 1094 exists on adapter 0 but not on the SATA adapter, where Find() returns its
  // default.
  EXPECT_EQ(1094, Find(props, 1094).GetID());
  CIdentificationInfo sata = Logical(2, 0);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetProperties(sata, props));
  EXPECT_EQ("LogicalDrive_0", Text(props[0]));  // the spy server's id
  EXPECT_EQ(0, Find(props, 1094).GetID());
  QUORPLUGIN::CLogicalDriveParameters params;
  EXPECT_EQ(0, m_Plugin->LogicalDriveGetParameters(brevix, params));
  EXPECT_EQ(1, params.Words[0]);
  // Number 2 is inside the range but unused, while 40 is outside it. Both give 11, so callers
  // cannot tell the cases apart.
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
  // The policy is changed by reading the configuration image, editing it and sending it back
  // whole. The reply of the read is therefore the reference for the request that follows.
  std::vector<simvormlib::VormRequest> read = Sent(VORM_READ_CONFIG), change = Sent(VORM_CHANGE_POLICY);
  ASSERT_EQ(1u, read.size());
  ASSERT_EQ(1u, change.size());
  EXPECT_EQ(1, change[0].param1);
  EXPECT_EQ(7, change[0].param2);
  ASSERT_EQ(read[0].reply.size(), change[0].request.size());
  // Collects the offsets where the two images differ. Exactly one byte may change, at 4 + 584 + 2
  // = 590; any other difference would alter settings nobody asked to change.
  std::vector<size_t> differ;
  for (size_t i = 0; i < read[0].reply.size(); ++i)
    if (read[0].reply[i] != change[0].request[i]) differ.push_back(i);
  EXPECT_THAT(differ, ElementsAre(4 + 584 + 2));
  // The choice 2005 is stored as the value 2.
  EXPECT_EQ(2, change[0].request[4 + 584 + 2]);

  // A number beyond the image, a value outside the choices, an unknown id.
  Sim().clear_log();
  // Number 5 passes the plain range check, but no such drive is in the image. Number 40 further
  // down fails earlier; both answers are 11.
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
    // State 6 marks a global spare. The two sizes lie on either side of what the RAID-5 members
    // need.
    a["drives"].push_back({{"channel", 1}, {"target", 2}, {"size_mb", 1000}, {"state", 6}});
    a["drives"].push_back({{"channel", 1}, {"target", 3}, {"size_mb", 40000}, {"state", 6}});
  });
  QUORPLUGIN::CLogicalDriveInfo info;
  CIdentificationInfo raid5 = Logical(0, 0);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(raid5, info));
  ASSERT_EQ(1, info.ContainerCount);
  ASSERT_EQ(3, info.Containers[0].DriveCount);
  // Members keep their order from the scenario, so the third one is target 2.
  EXPECT_EQ(2, info.Containers[0].Drives[2].DeviceID);
  EXPECT_EQ(71000000u, info.Containers[0].Drives[0].BlockCount);
  ASSERT_EQ(1u, info.GlobalSpares.size());  // 1000 MB is below the 35003 MB members
  EXPECT_EQ(3, info.GlobalSpares[0].DeviceID);
  CIdentificationInfo raid0 = Logical(0, 1);
  // The same info object is passed again and still holds the spare found for the RAID-5 drive. The
  // call must clear it, because a RAID-0 drive has no redundancy that a spare could restore.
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
  // Starts the plug-in with the given member list on the spy server and counts the members that
  // come back for logical drive 0 of the SATA adapter.
  void Expect(const json& drives, bool stopSpy, int members) {
    Start([&](json& s) { s["families"]["spy"]["logical_drives"][0]["drives"] = drives; });
    // The server stops only after the plug-in has started, so the drive is already known and just
    // the later question for its members goes unanswered.
    if (stopSpy) m_Sim.Family<spysim::SpyFamily>("spy")->server().stop();
    QUORPLUGIN::CLogicalDriveInfo info;
    CIdentificationInfo id = Logical(2, 0);
    ASSERT_EQ(0, m_Plugin->LogicalDriveGetConfiguration(id, info));
    ASSERT_EQ(1, info.ContainerCount);
    EXPECT_EQ(members, info.Containers[0].DriveCount);
    EXPECT_EQ(0, info.Containers[0].Drives[0].ChannelID);
  }
};

// The list holds the first of two drives, so the other one is filtered out.
TEST_F(VormSataMembers, OnlyListedMembers) { Expect(json::array({0}), false, 1); }
TEST_F(VormSataMembers, EmptyListKeepsAll) { Expect(json::array(), false, 2); }
TEST_F(VormSataMembers, SilentServerKeepsAll) { Expect(json::array({0, 1}), true, 2); }

// Operations of drives and logical drives: the default Brevix adapter with a
// consistency check running on logical drive 0, logical drive 1 degraded by
// its failed member (1, 1), and a RAID-0 logical drive 2.
class VormOperations : public VormObjects {
 protected:
  // Builds the busy adapter. The flag decides whether the array table says that logical drive 2
  // shares an array with the degraded drive 1, which in turn decides if a rebuild is allowed.
  void StartDegraded(bool raid0SharesTheArray) {
    Start(
        [](json& s) {
          json& a = s["families"]["vormlib"]["adapters"][0];
          // Activity 4 is the running consistency check.
          a["logical_drives"][0]["activity"] = 4;
          a["logical_drives"][1]["state"] = 1;
          // The RAID-0 drive lies on disk (1, 0), which logical drive 1 also uses.
          a["logical_drives"].push_back({{"raid", 0}, {"spans", {{{1, 0}}}}, {"span_blocks", 1000}});
          a["drives"][5]["state"] = 4;
        },
        [&](simvormlib::VormModel& m) {
          if (!raid0SharesTheArray) return;
          // Row 0 lists logical drive 0, row 1 logical drives 1 and 2.
          std::vector<uint8_t> t(VORM_ARRAY_INFO_SIZE, 0);
          // The table starts with its number of rows. Each row then gives a count followed by that
          // many logical drive numbers.
          vormlib::PutU32(t.data(), 0, 2);
          vormlib::PutU32(t.data(), 4, 1);
          vormlib::PutU32(t.data(), 8, 0);
          // Rows have a fixed width whatever they hold, so the second one starts after the leading
          // word plus one full row.
          const size_t row = 4 + VORM_ARRAY_ROW_WORDS * 4;
          vormlib::PutU32(t.data(), row, 2);
          vormlib::PutU32(t.data(), row + 4, 1);
          vormlib::PutU32(t.data(), row + 8, 2);
          m.set_reply(0, VORM_GET_ARRAY_INFO, t);
        });
  }
  int CheckDrive(int channel, int target, int op) {
    CIdentificationInfo id = Drive(0, channel, target);
    // Checks take the operation from the identifier, while the execute slots below take it from a
    // separate operation object.
    id.OperationID = op;
    return m_Plugin->PhysicalDriveCheckOperation(id);
  }
  int RunDrive(int adapter, int channel, int target, int op, int type = QUORPLUGIN::OP_BASIC) {
    CIdentificationInfo id = Drive(adapter, channel, target);
    QUORPLUGIN::COperationInfo o;
    o.OperationID = op;
    o.Type = type;
    return m_Plugin->PhysicalDriveExecuteOperation(id, o);
  }
  int RunLogical(int adapter, int n, int op, int type = QUORPLUGIN::OP_BASIC) {
    CIdentificationInfo id = Logical(adapter, n);
    QUORPLUGIN::COperationInfo o;
    o.OperationID = op;
    o.Type = type;
    return m_Plugin->LogicalDriveExecuteOperation(id, o);
  }
  // Counts blink commands for one disk. The raw command is the start of the logged request, with
  // channel and target in its first two parameters.
  size_t Blinks(unsigned channel, unsigned target) {
    size_t n = 0;
    for (const auto& r : Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 148)) {
      const VormRawCommand* raw = reinterpret_cast<const VormRawCommand*>(r.request.data());
      if (raw->params[0] == channel && raw->params[1] == target) ++n;
    }
    return n;
  }
  // The three poll threads, and the locate thread when one runs, wait on the clock.
  void Settle(size_t threads) { ASSERT_TRUE(m_Sim.Clock().wait_blocked(threads)); }
};

TEST_F(VormOperations, ChecksOfDrivesAndLogicalDrives) {
  StartDegraded(true);
  Settle(kPollAndLineThreads);
  // 0 means allowed; any other result names the reason for refusing. The same operation can differ
  // by drive: 7006 is allowed on the failed disk (1, 1) and refused on (0, 0). An operation nobody
  // knows, 9999, passes the check.
  struct Row {
    int channel, target, op, result;
  } rows[] = {
      {0, 1, 7008, 17},                    // a consistency check runs on the adapter
      {0, 0, 8015, 33},                    // not rebuilding
      {0, 0, 8016, 1},  {1, 1, 8012, 32},  // its array also holds a RAID-0 drive
      {0, 0, 7012, 35},                    // no locate runs
      {0, 0, 7006, 1},  {1, 1, 7006, 0},  {1, 1, 7020, 38}, {0, 6, 7022, 0}, {0, 0, 7022, 1}, {0, 0, 9999, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, CheckDrive(r.channel, r.target, r.op)) << r.op;
  CIdentificationInfo unknown = Drive(0, 1, 9);
  unknown.OperationID = 7006;
  EXPECT_EQ(10, m_Plugin->PhysicalDriveCheckOperation(unknown));

  // A locate on (0, 0): a second start elsewhere is refused, a stop elsewhere too.
  Sim().clear_log();
  ASSERT_EQ(0, RunDrive(0, 0, 0, 7011));
  // One more waiting thread than before: the locate has made its first pass and now sleeps.
  Settle(kPollAndLineThreads + 1);
  // 34 refuses a second start while a locate runs. Stopping is tied to the disk, so 7012 is
  // allowed on (0, 0) and refused on (0, 1).
  EXPECT_EQ(34, CheckDrive(0, 1, 7011));
  EXPECT_EQ(1, CheckDrive(0, 1, 7012));
  EXPECT_EQ(0, CheckDrive(0, 0, 7012));
  ASSERT_EQ(0, RunDrive(0, 0, 0, 7012));
  EXPECT_EQ(35, CheckDrive(0, 0, 7012));
  EXPECT_EQ(1u, Blinks(0, 0));  // stopped within 200 ms: one pass

  // Drive 2 is RAID-0 and is refused with 26 and 58 where drive 0 gets other reasons. Drive 0 may
  // stop its running check, but not an activity that is not running.
  struct LRow {
    int n, op, result;
  } lrows[] = {{2, 8005, 26}, {2, 8028, 58}, {0, 8005, 29}, {0, 8007, 30}, {0, 8029, 0},  {0, 8003, 28},
               {1, 8012, 32}, {1, 8015, 33}, {2, 8012, 32}, {0, 8017, 27}, {0, 8023, 35}, {0, 8022, 0}};
  for (const LRow& r : lrows) {
    CIdentificationInfo id = Logical(0, r.n);
    id.OperationID = r.op;
    EXPECT_EQ(r.result, m_Plugin->LogicalDriveCheckOperation(id)) << r.n << " " << r.op;
  }
  // The group check applies the same RAID-0 rule: the answer is 26 for drive 2 and 0 for drive 0.
  CIdentificationInfo group = Logical(0, 2);
  group.OperationID = 20009;
  EXPECT_EQ(26, m_Plugin->LogicalDriveCheckOperationGroup(group));
  group.LogicalDriveID = 0;
  EXPECT_EQ(0, m_Plugin->LogicalDriveCheckOperationGroup(group));

  // A basic run asked with the advanced type word sends nothing.
  Sim().clear_log();
  // The type word is compared before any command goes out, so a mismatch gives 5 and leaves the
  // log empty.
  EXPECT_EQ(5, RunDrive(0, 1, 1, 7006, QUORPLUGIN::OP_ADVANCED));
  EXPECT_EQ(5, RunLogical(0, 0, 8000, QUORPLUGIN::OP_ADVANCED));
  EXPECT_TRUE(Sim().log().empty());
}

TEST_F(VormOperations, RebuildOfADegradedDrive) {
  StartDegraded(false);
  Settle(kPollAndLineThreads);
  // The array table was left alone this time, so the same disk that got 32 in the test above may
  // now be rebuilt.
  EXPECT_EQ(0, CheckDrive(1, 1, 8012));
  CIdentificationInfo id = Logical(0, 1);
  id.OperationID = 8012;
  EXPECT_EQ(0, m_Plugin->LogicalDriveCheckOperation(id));
  ASSERT_EQ(0, RunLogical(0, 1, 8012));
  ASSERT_EQ(1u, Sent(VORM_REBUILD).size());
  // The request was for a logical drive, yet the command names a disk: the plug-in looked up the
  // failed member, channel 1 and target 1.
  EXPECT_EQ(1, Sent(VORM_REBUILD)[0].param1);
  EXPECT_EQ(1, Sent(VORM_REBUILD)[0].param2);
  // Nothing failed any more: nothing to rebuild.
  m_Sim.Clock().advance_ms(30000);
  Settle(kPollAndLineThreads);
  VCWrap::TVector<CPropertyInfo> params;
  params.push_back(CPropertyInfo(3005, -1, false));
  // Progress comes back through a range parameter of the caller, from 0 to 100.
  params[0].CreateRange(0, 0, 100);
  CIdentificationInfo progress = Logical(0, 1);
  progress.OperationID = 8016;
  EXPECT_EQ(0, m_Plugin->LogicalDriveExecuteAdvancedOperation(progress, params));
  EXPECT_EQ(0, params[0].GetRangeVal());  // the snapshot still shows the old image
}

TEST_F(VormOperations, DriveAdvancedOperations) {
  Start();
  Settle(kPollAndLineThreads);
  // Runs an advanced operation on disk (0, 1) of the first adapter; the parameters are passed by
  // reference because some operations write their answer into them.
  auto run = [&](int op, VCWrap::TVector<CPropertyInfo>& params) {
    CIdentificationInfo id = Drive(0, 0, 1);
    id.OperationID = op;
    return m_Plugin->PhysicalDriveExecuteAdvancedOperation(id, params);
  };
  auto number = [](int pid, long long v) {
    CPropertyInfo p(pid, -1, true);
    p.CreateLong(v);
    return p;
  };
  Sim().clear_log();
  VCWrap::TVector<CPropertyInfo> two;
  two.push_back(number(3004, 0));
  two.push_back(number(3004, 1));
  // Exactly one parameter with id 3004 is accepted. Two, a wrong id and an empty list all give 6.
  EXPECT_EQ(6, run(7013, two));
  VCWrap::TVector<CPropertyInfo> wrong;
  wrong.push_back(number(3005, 0));
  EXPECT_EQ(6, run(7013, wrong));
  VCWrap::TVector<CPropertyInfo> none;
  EXPECT_EQ(6, run(7013, none));
  VCWrap::TVector<CPropertyInfo> unknown;
  // The parameter is well formed, but there is no logical drive 9, hence 11 and not 6.
  unknown.push_back(number(3004, 9));
  EXPECT_EQ(11, run(7013, unknown));
  EXPECT_TRUE(Sent(VORM_MAKE_DEDICATED_HOTSPARE).empty());
  VCWrap::TVector<CPropertyInfo> first;
  first.push_back(number(3004, 1));
  EXPECT_EQ(0, run(7013, first));
  ASSERT_EQ(1u, Sent(VORM_MAKE_DEDICATED_HOTSPARE).size());
  EXPECT_THAT(Sent(VORM_MAKE_DEDICATED_HOTSPARE)[0].request, ElementsAre(1, 0xFF, 0xFF, 0xFF, 0xFF));

  // The counters are refreshed at most once a minute (the runs above did).
  Sim().clear_log();
  VCWrap::TVector<CPropertyInfo> counter;
  counter.push_back(number(3016, -1));
  EXPECT_EQ(0, run(7032, counter));
  EXPECT_TRUE(Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 5).empty());
  m_Sim.Clock().advance_ms(61000);
  Settle(kPollAndLineThreads);
  // 61 seconds exceed the minute, so this run refreshes the counters. The next operation reads the
  // same set and must not send a second command.
  EXPECT_EQ(0, run(7033, counter));
  EXPECT_EQ(0, run(7034, counter));
  EXPECT_EQ(1u, Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 5).size());

  // An enclosure temperature, in tenths.
  VCWrap::TVector<CPropertyInfo> temperature;
  temperature.push_back(number(3009, -1));
  CIdentificationInfo encl = Drive(0, 0, 6);
  encl.OperationID = 7023;
  EXPECT_EQ(0, m_Plugin->PhysicalDriveExecuteAdvancedOperation(encl, temperature));
  // 350 stands for 35.0 degrees.
  EXPECT_EQ(350, temperature[0].GetLongVal());
}

TEST_F(VormOperations, RebuildProgressAveragesTheMembers) {
  Start([](json&) {},
        [](simvormlib::VormModel& m) {
          m.edit_adapter(1, [](simvormlib::VormAdapter& a) {
            // Both members are put into the rebuilding state, each with its own progress, so that
            // a result taken from just one of them would show.
            a.drives[0].state = a.drives[1].state = 5;
            a.drives[0].activity = a.drives[1].activity = 1;
            a.drives[0].rebuild_progress = 40;
            a.drives[1].rebuild_progress = 61;
          });
        });
  Settle(kPollAndLineThreads);
  VCWrap::TVector<CPropertyInfo> params;
  params.push_back(CPropertyInfo(3005, -1, false));
  // The starting value 7 is neither member's progress nor their average, so it reveals whether the
  // slot stored anything.
  params[0].CreateRange(7, 0, 100);
  CIdentificationInfo id = Logical(1, 0);
  id.OperationID = 8016;
  ASSERT_EQ(0, m_Plugin->LogicalDriveExecuteAdvancedOperation(id, params));
  // (40 + 61) / 2 is 50.5, and the fraction is dropped.
  EXPECT_EQ(50, params[0].GetRangeVal());
  // Without rebuilding members the parameter stays as it was.
  params[0].CreateRange(7, 0, 100);
  CIdentificationInfo idle = Logical(0, 0);
  idle.OperationID = 8016;
  EXPECT_EQ(0, m_Plugin->LogicalDriveExecuteAdvancedOperation(idle, params));
  EXPECT_EQ(7, params[0].GetRangeVal());
  // A wrong or missing parameter.
  VCWrap::TVector<CPropertyInfo> empty;
  EXPECT_EQ(6, m_Plugin->LogicalDriveExecuteAdvancedOperation(id, empty));
  CIdentificationInfo init = Logical(1, 0);
  init.OperationID = 8004;
  // The parameter list is not empty here, but it holds the progress range 3005, which operation
  // 8004 does not accept.
  EXPECT_EQ(6, m_Plugin->LogicalDriveExecuteAdvancedOperation(init, params));
}

TEST_F(VormOperations, MorphSendsTheDifferingDrives) {
  Start();
  Settle(kPollAndLineThreads);
  // Asks adapter 1 to reshape its logical drive 0 to the given level and list of channel and
  // target pairs.
  auto morph = [&](std::vector<std::pair<int, int>> drives) {
    QUORPLUGIN::CLogicalDriveCreationInfo info;
    info.RaidLevel = 2012;
    for (auto [c, t] : drives) {
      QUORPLUGIN::CPhysicalDriveInfo d;
      d.ChannelID = c;
      d.DeviceID = t;
      info.Drives.push_back(d);
    }
    CIdentificationInfo id = Logical(1, 0);
    return m_Plugin->LogicalDriveMorph(id, info);
  };
  std::vector<std::pair<int, int>> many;
  // Spreads 35 different disks over channels of 16 targets, from (0, 0) to (2, 2). That is too
  // many for one request, and it must be refused before anything is sent.
  for (int i = 0; i < 35; ++i) many.emplace_back(i / 16, i % 16);
  Sim().clear_log();
  EXPECT_EQ(6, morph(many));
  EXPECT_TRUE(Sent(VORM_RECONSTRUCT_DRIVE).empty());
  ASSERT_EQ(0, morph({{0, 0}, {0, 1}, {0, 2}}));
  ASSERT_EQ(1u, Sent(VORM_RECONSTRUCT_DRIVE).size());
  // Taken as a copy, since Sent() returns a temporary that is gone after this statement; a
  // reference into it would dangle.
  const std::vector<uint8_t> r = Sent(VORM_RECONSTRUCT_DRIVE)[0].request;
  ASSERT_EQ(40u, r.size());
  EXPECT_EQ(1, r[0]);
  EXPECT_EQ(0, r[1]);
  EXPECT_EQ(1, r[2]);
  EXPECT_EQ(2, r[3]);
  EXPECT_EQ(0, r[4]);
  // A second reshape waits for the next scan.
  CIdentificationInfo id = Logical(1, 0);
  id.OperationID = 8017;
  EXPECT_EQ(17, m_Plugin->LogicalDriveCheckOperation(id));
}

TEST_F(VormOperations, LocateBlinksUntilStopped) {
  Start();
  Settle(kPollAndLineThreads);
  Sim().clear_log();
  ASSERT_EQ(0, RunDrive(0, 0, 1, 7011));
  Settle(kPollAndLineThreads + 1);
  // The start blinks once and each 200 ms step once more, so three steps make four. Waiting inside
  // the loop makes sure that a pass is finished before the clock moves again.
  for (int i = 0; i < 3; ++i) {
    m_Sim.Clock().advance_ms(200);
    Settle(kPollAndLineThreads + 1);
  }
  EXPECT_EQ(4u, Blinks(0, 1));
  VCWrap::TVector<CPropertyInfo> props;
  CIdentificationInfo disk = Drive(0, 0, 1);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetProperties(disk, props));
  EXPECT_TRUE(Find(props, 1036).GetBoolean());
  // A second start moves the locate: one thread, the new drive only.
  ASSERT_EQ(0, RunDrive(0, 0, 2, 7011));
  Settle(kPollAndLineThreads + 1);
  // The locate thread is not part of this number; it is one poll thread per adapter.
  EXPECT_EQ(3u, m_Plugin->PollThreadCount());
  m_Sim.Clock().advance_ms(200);
  Settle(kPollAndLineThreads + 1);
  EXPECT_EQ(4u, Blinks(0, 1));
  EXPECT_EQ(2u, Blinks(0, 2));
  ASSERT_EQ(0, RunDrive(0, 0, 2, 7012));
  // Five blink periods pass without another blink, so the thread has really ended.
  m_Sim.Clock().advance_ms(1000);
  Settle(kPollAndLineThreads);
  EXPECT_EQ(2u, Blinks(0, 2));
  // Two starts and one stop, each with the same event id.
  EXPECT_THAT(EventIds(), ElementsAre(19998, 19998, 19998));

  // A logical drive's locate blinks each member.
  ASSERT_EQ(0, RunLogical(0, 0, 8022));
  Settle(kPollAndLineThreads + 1);
  CIdentificationInfo ld = Logical(0, 0);
  // The property 1036 that showed a locate on the disk also shows one on the logical drive.
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetProperties(ld, props));
  EXPECT_TRUE(Find(props, 1036).GetBoolean());
  ld.OperationID = 8023;
  EXPECT_EQ(0, m_Plugin->LogicalDriveCheckOperation(ld));
  ASSERT_EQ(0, RunLogical(0, 0, 8023));
  // Disk 0 had not blinked before and gets its first; disk 2 had two and now has three. The stop
  // came within the first period.
  EXPECT_EQ(1u, Blinks(0, 0));
  EXPECT_EQ(3u, Blinks(0, 2));
}

TEST_F(VormOperations, FailingBlinkEndsTheLocate) {
  Start();
  Settle(kPollAndLineThreads);
  simvormlib::VormFault f;
  f.raw_command = 200;
  f.sub_command = 148;
  Sim().add_fault(f);
  // The start itself succeeds, because the blink is sent by the locate thread and fails only
  // there.
  ASSERT_EQ(0, RunDrive(0, 0, 1, 7011));
  // The thread ends by itself; bounded wait for it.
  for (int i = 0; i < 10000 && CheckDrive(0, 1, 7011) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Once the failed thread has ended, the check changes from 34 to 0 without anyone asking for a
  // stop.
  EXPECT_EQ(0, CheckDrive(0, 1, 7011));
  m_Sim.Clock().advance_ms(1000);
  Settle(kPollAndLineThreads);
  // After the failure there is no retry, even though the clock moved on by a second.
  EXPECT_TRUE(Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 148).size() == 1u);
}

TEST_F(VormOperations, MptLocateIdentifiesAndEnds) {
  Start();
  Settle(kPollAndLineThreads);
  Sim().clear_log();
  ASSERT_EQ(0, RunDrive(1, 0, 1, 7011));
  Settle(kPollAndLineThreads + 1);
  // One identify at the start and one for each of the two steps makes the three counted below.
  for (int i = 0; i < 2; ++i) {
    m_Sim.Clock().advance_ms(200);
    Settle(kPollAndLineThreads + 1);
  }
  ASSERT_EQ(0, RunDrive(1, 0, 1, 7012));
  EXPECT_EQ(3u, Sent(VORM_DRIVE_IDENTIFY).size());
  // This kind of adapter has to be told when to stop, so ending the locate sends one closing
  // command for channel 0, target 1. Adapter 0 simply stops blinking.
  ASSERT_EQ(1u, Sent(VORM_DRIVE_IDENTIFY_END).size());
  EXPECT_EQ(0, Sent(VORM_DRIVE_IDENTIFY_END)[0].param1);
  EXPECT_EQ(1, Sent(VORM_DRIVE_IDENTIFY_END)[0].param2);
  EXPECT_TRUE(Sent(VORM_ISSUE_VORMLIB_PASSTHRU, 148).empty());
}

TEST_F(VormOperations, OperationListsByAdapterKind) {
  Start();
  VCWrap::TVector<QUORPLUGIN::COperationInfo> ops;
  // Captures the list by reference, so each call shows what the latest slot filled in.
  auto ids = [&]() {
    std::vector<int> v;
    for (const auto& o : ops) v.push_back(o.OperationID);
    return v;
  };
  CIdentificationInfo mpt = Logical(1, 0);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetOperations(mpt, ops));
  // The full list in its order. The blink operations 8022 and 8023 are not offered for logical
  // drives on this adapter.
  EXPECT_THAT(ids(), ElementsAre(8000, 8004, 8003, 8005, 8028, 8010, 8015, 8012, 8016));
  CIdentificationInfo sata = Logical(2, 0);
  ASSERT_EQ(0, m_Plugin->LogicalDriveGetOperations(sata, ops));
  EXPECT_THAT(ids(), ::testing::Each(
                         ::testing::Not(::testing::AnyOfArray(std::vector<int>{8007, 8029, 8010, 8011, 8022, 8023}))));
  CIdentificationInfo encl = Drive(0, 0, 6);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetOperations(encl, ops));
  EXPECT_THAT(ids(), ElementsAre(7022, 7023));
  EXPECT_EQ(QUORPLUGIN::OP_ADVANCED, ops[0].Type);
  EXPECT_EQ(1, ops[0].ParameterCount);
  CIdentificationInfo disk = Drive(0, 0, 0);
  ASSERT_EQ(0, m_Plugin->PhysicalDriveGetOperations(disk, ops));
  EXPECT_EQ(7011, ops[0].OperationID);
  EXPECT_EQ(10, ops[0].ConfirmationType);
}

// A request that reads the snapshot asks slot 45 for each logical drive
// while it holds the read side (the spare guard of 7008, the stop of a
// rebuild): both finish while a rescan waits for the write side.
TEST_F(VormOperations, NestedReadsFinishWhileAWriterWaits) {
  Start([](json& s) {
    // Adds a free disk at channel 1, target 2, so that 7008 has a candidate and runs through its
    // guard over the logical drives.
    s["families"]["vormlib"]["adapters"][0]["drives"].push_back(
        {{"channel", 1}, {"target", 2}, {"model", "VD73 ULTRA320"}, {"size_mb", 70006}, {"state", 0}});
  });
  Settle(kPollAndLineThreads);
  TLX::Threading::Native_OS::CRdWrtLock& lock = m_Plugin->SnapshotLock();
  // Held by the test itself until both calls are done, which keeps the writer below waiting for
  // that whole time.
  ASSERT_EQ(1, lock.ReadLock());  // another request reads
  std::thread writer([this] {
    CIdentificationInfo id;
    id.AdapterID = 0;
    QUORPLUGIN::COperationInfo op;
    op.OperationID = 5000;  // a rescan under the write side
    op.Type = QUORPLUGIN::OP_BASIC;
    m_Plugin->AdapterExecuteOperation(id, op);
  });
  Settle(kPollAndLineThreads + 1);  // the poll threads and the writer wait
  // The check takes the read side again, inside its own read. If a waiting writer blocked new
  // readers without exception, this call would never return.
  EXPECT_EQ(0, CheckDrive(1, 2, 7008));
  const int stop = RunDrive(0, 1, 0, 8015);
  // Whether the library accepts the stop does not matter here. Both answers prove that the call
  // came back.
  EXPECT_TRUE(stop == 0 || stop == 3) << stop;
  // Must come before the join: the writer can finish only after this read side is released.
  lock.ReadUnlock();
  writer.join();
}

TEST_F(VormOperations, StopsAreKeptForTheEventBuilders) {
  StartDegraded(false);
  Settle(kPollAndLineThreads);
  // Logical drive 0 is running its consistency check, so this stop reaches the library and
  // succeeds.
  ASSERT_EQ(0, RunLogical(0, 0, 8007));
  ASSERT_EQ(1u, Sent(VORM_ABORT_CONSISTANCY).size());
  EXPECT_EQ(3, RunLogical(0, 0, 8003));  // nothing to abort: the library refuses
  // Unlike the refusal of the library (3) above, the 5 here comes when there is no member to send
  // a stop for. An unknown operation gives 5 as well.
  EXPECT_EQ(5, RunLogical(0, 0, 8015));  // no member rebuilds
  EXPECT_EQ(5, RunLogical(0, 0, 4242));
  ASSERT_EQ(0, RunLogical(0, 0, 8000));
  EXPECT_EQ(1u, Sent(VORM_INITIALIZE_DRIVE).size());
}

}  // namespace
