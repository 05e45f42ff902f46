// The FSA plug-in front's physical-drive slots over the stand-in of the FSA
// binding: properties of drives and enclosures, the operation lists, the
// operations with their pending actions and the identify list, and checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Front.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;
using QUORPLUGIN::CEventInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

// One controller, one channel: drive 0 online (target 0), drive 1 ready
// (target 1), drive 2 failed (target 2), a SAF-TE enclosure at target 15.
const char* const kDrivesConfig =
    "<Rivlib><System numControllers=\"1\">"
    "<Controller controllerID=\"0\" controllerType=\"1\" controllerStatus=\"0\" maxTotalLogicalDrives=\"8\" "
    "maxChannels=\"1\" maxTargetID=\"15\" vendor=\"FSA\" model=\"M\">"
    "<Channel typeName=\"ScsiChannel\" channelID=\"0\" channelSpeed=\"6\">"
    "<HardDrive deviceID=\"0\" deviceType=\"0\" deviceState=\"1\" numBlocks=\"71132000\" scsiID=\"0\" scsiLUN=\"0\"/>"
    "<HardDrive deviceID=\"1\" deviceType=\"0\" deviceState=\"0\" numBlocks=\"71132000\" scsiID=\"1\" scsiLUN=\"0\"/>"
    "<HardDrive deviceID=\"2\" deviceType=\"0\" deviceState=\"2\" numBlocks=\"71132000\" scsiID=\"2\" scsiLUN=\"0\"/>"
    "<Enclosure deviceID=\"15\" deviceType=\"3\" vendor=\"ENCL\" model=\"SAFTE\" scsiID=\"15\" scsiLUN=\"0\"/>"
    "</Channel><LogicalDrive logicalDriveID=\"0\" state=\"2\" raidLevel=\"1\" logicalName=\"Data\">"
    "<Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"0\" numBlocks=\"1000\"/></LogicalDrive>"
    "</Controller></System></Rivlib>";

// Gathers the text of each trace record so that a test can search it. The sink is a plain static
// function, so the collecting object travels through the void pointer; it has to stay alive for as
// long as the sink is registered.
struct DriveTraces {
  std::vector<std::string> lines;
  static void Sink(const TLX::Internals::CTraceRecord& r, void* context) {
    static_cast<DriveTraces*>(context)->lines.push_back(r.m_Text);
  }
  // True when some collected line begins with the prefix. A line shorter than the prefix is
  // compared at its own length and comes out unequal, so short lines need no separate guard.
  bool starts(const std::string& prefix) const {
    for (const std::string& l : lines)
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

// Builds a started plug-in over the fake binding for each test. Tests then reach into
// plugin->m_Rivlib and change controllers, drives and chunks directly, so a case can be set up
// without another configuration text.
class FrontDrives : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    // The reset comes before the controller count and the configuration are set, so that nothing
    // from an earlier test is left beside them. Both must be in place before ProviderGetInfo
    // brings the plug-in up.
    fsaxfake::reset();
    fsaxfake::state().controllerCount = 1;
    fsaxfake::state().config = kDrivesConfig;
    // Registered before the plug-in exists, so that traces from its construction and start are
    // collected too.
    TLX::Internals::SetTraceSink(&DriveTraces::Sink, &traces);
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  void TearDown() override {
    // The sink goes first, so that traces written while the plug-in is destroyed no longer reach
    // the collector. The plug-in then goes before the fake is reset, and the base class is torn
    // down last, after everything that was built on top of it.
    TLX::Internals::SetTraceSink(nullptr, nullptr);
    // The module flags are global and outlive the fixture. Without this, the value 2 set by the
    // enclosure test would carry over into the next test.
    RIVFRONT_MODULE_INFO.SetFlags(0);
    plugin.reset();
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  // Packs the address the way the front expects it in DeviceID: the target in the low 32 bits, the
  // LUN in the high 32. At(0, 1) thus gives 0x100000000, which differs from drive 0 although the
  // target is the same. The cast comes before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  static QUORPLUGIN::CIdentificationInfo At(uint32_t target, uint32_t lun = 0, int op = 0) {
    QUORPLUGIN::CIdentificationInfo id;
    id.DeviceID = (static_cast<uint64_t>(lun) << 32) | target;
    id.OperationID = op;
    return id;
  }
  // The operation number travels in the record, while the identification names just the drive. The
  // check helpers do it the other way round and put the number into OperationID.
  int Run(uint32_t target, int op, int type = 2) {
    QUORPLUGIN::CIdentificationInfo id = At(target);
    COperationInfo record;
    record.OperationID = op;
    record.Type = type;
    return plugin->PhysicalDriveExecuteOperation(id, record);
  }
  // Returns the property ids in listing order, so that a test can compare the whole order at once.
  // The filled list stays with the caller, who then reads values by index; those indexes hold only
  // as long as the id list is the expected one.
  std::vector<int> Properties(uint32_t target, VCWrap::TVector<CPropertyInfo>& props) {
    QUORPLUGIN::CIdentificationInfo id = At(target);
    EXPECT_EQ(plugin->PhysicalDriveGetProperties(id, props), 0);
    std::vector<int> ids;
    for (CPropertyInfo& p : props) ids.push_back(p.GetID());
    return ids;
  }
  // Polls with a relevant library event, so that the poll rescans and
  // evaluates the tasks and actions; returns the events queued for adapter 0.
  std::vector<CEventInfo> Evaluate() {
    // The event must be queued again for each evaluation, as it is the reason for the poll to
    // rescan. The poll has to come before AdapterGetEvents, which hands out what the poll has
    // queued.
    fsaxfake::queueEvents(0, "<eventlog><event eventType=\"x\" eventCode=\"4096\" adapterID=\"0\"/></eventlog>");
    QUORPLUGIN::CIdentificationInfo id;
    unsigned count = 0;
    EXPECT_EQ(plugin->AdapterPoll(id, count), 0);
    VCWrap::TVector<CEventInfo> events;
    EXPECT_EQ(plugin->AdapterGetEvents(id, events), 0);
    return std::vector<CEventInfo>(events.begin(), events.end());
  }
  // Looks a drive up by its target on adapter 0, channel 0. The kind is not checked before the
  // cast, so this may be called just for targets that are hard drives: 0 to 2 here, not the
  // enclosure at 15.
  CHardDrive* Drive(uint32_t device) {
    void* record = nullptr;
    unsigned kind = 9;
    EXPECT_EQ(IQUORAPI_IMPL::FindPhysicalDevice(plugin->m_Rivlib, record, kind, 0, 0, device), 0);
    return static_cast<CHardDrive*>(record);
  }
  DriveTraces traces;
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

TEST_F(FrontDrives, DrivePropertiesInTheirOrder) {
  CHardDrive* d = Drive(0);
  // An unset speed leaves property 1062 out: the first list has 1063 followed directly by 1061,
  // while the second list, with speed code 0, has 1062 between them.
  d->NegotiatedSpeed = static_cast<int32_t>(kNotSet);
  // The list starts with one stale entry of id 1. As the expected ids do not contain it, the
  // comparison also shows that the query empties the caller's list first.
  VCWrap::TVector<CPropertyInfo> props(1, CPropertyInfo(1, -1, false));
  EXPECT_EQ(Properties(0, props),
            (std::vector<int>{1048, 1073, 1074, 1017, 1021, 1069, 1070, 1058, 1063, 1061, 1036, 1201}));
  EXPECT_TRUE(props[10].GetIsSettable());  // 1036

  // Speed code 0 reads 320; SMART shown; a dedicated spare of two drives
  // lists them before its state; a global spare with a SMART error.
  d->NegotiatedSpeed = 0;
  d->SmartEnabled = 1;
  d->DeviceState = 4;
  d->SpareType = 2;
  // AssignedTo is the number of valid entries in AssignedToList and has to agree with it: two
  // here, for the logical drives 3 and 5.
  d->AssignedTo = 2;
  d->AssignedToList = {3, 5};
  EXPECT_EQ(Properties(0, props), (std::vector<int>{1048, 1073, 1074, 1017, 1021, 1069, 1070, 2231, 1059, 1058, 1063,
                                                    1062, 1061, 1036, 1201}));
  // Index 11 is property 1062 in the list just compared. Three ids are new against the first list:
  // 2231 and 1059 before the state 1058, and 1062 after 1063, so positions from index 7 on have
  // moved.
  EXPECT_EQ(props[11].GetLongVal(), 320);
  EXPECT_EQ(props[11].GetUnits(), 2266);
  // GetMultiVal writes into the caller's buffer, so the vector is sized to the two expected
  // entries beforehand.
  std::vector<int> assigned(2);
  props[8].GetMultiVal(assigned.data());
  EXPECT_EQ(assigned, (std::vector<int>{3, 5}));
  EXPECT_EQ(props[9].GetChoiceVal(), 2145);
  d->SpareType = 1;
  d->SmartError = 1;
  Properties(0, props);
  // A global spare does not list assigned drives, although AssignedTo is still 2. Property 1059
  // drops out and the state 1058 moves from index 9 to index 8.
  EXPECT_EQ(props[8].GetID(), 1058);
  EXPECT_EQ(props[8].GetChoiceVal(), 2229);

  // An OEM controller's drive: the usable size is computed at query time.
  plugin->m_Rivlib->Controllers[0]->Vendor = "QZR";
  d->NumBlocks = 10000;
  d->Chunks.clear();
  // Makes a chunk on the heap for the drive's list, which holds plain pointers. The test keeps no
  // pointer of its own to these chunks.
  auto chunk = [](uint32_t type, uint32_t start, uint32_t blocks) {
    auto* c = new CChunk();
    c->ChunkType = type;
    c->StartBlock = start;
    c->NumBlocks = blocks;
    return c;
  };
  d->Chunks.push_back(chunk(0, 0, 1000));
  d->Chunks.push_back(chunk(3, 0, 500));
  d->Chunks.push_back(chunk(0, 100, 1000));  // starts inside its length: not counted
  Properties(0, props);
  // Exactly 1000 blocks come off the 10000: the first chunk counts, while the 500 blocks of type 3
  // and the last chunk leave no mark. The query writes the result back into the drive, which is
  // why the exact figure can be read here.
  EXPECT_EQ(d->CoercedBlocks, 9000);
  EXPECT_EQ(props[6].GetID(), 1070);
  // The property counts in units of 2048 blocks, and integer division turns 9000 into 4. So coarse
  // a value would hide small errors, hence the check of CoercedBlocks above.
  EXPECT_EQ(props[6].GetLongVal(), 9000 / 2048);
}

TEST_F(FrontDrives, EnclosuresAndUnknownTargets) {
  void* record = nullptr;
  unsigned kind = 0;
  ASSERT_EQ(IQUORAPI_IMPL::FindPhysicalDevice(plugin->m_Rivlib, record, kind, 0, 0, 15), 0);
  // The lookup returns an untyped pointer, and the kind alone tells what it points to. It must be
  // 3 before the record may be cast to an enclosure.
  ASSERT_EQ(kind, 3u);
  auto* e = static_cast<CEnclosure*>(record);
  e->SAFTE = 1;
  e->Fans.clear();
  e->PowerSupplies.clear();
  e->TempSensors.clear();
  e->Fans.push_back(new CFan());
  e->Fans.back()->FanStatus = 2;
  e->PowerSupplies.push_back(new CPowerSupply());
  e->PowerSupplies.back()->PowerSupplyStatus = 16;
  for (int i = 0; i < 2; ++i) e->TempSensors.push_back(new CTemperatureSensor());
  VCWrap::TVector<CPropertyInfo> props;
  // One fan, one power supply and two temperature sensors give four ids between 1174 and 1058:
  // 1099, 1109, 1119 and 1120. The sensors take consecutive ids.
  EXPECT_EQ(Properties(15, props), (std::vector<int>{1048, 1073, 1074, 1017, 1174, 1099, 1109, 1119, 1120, 1058}));
  EXPECT_EQ(props[4].GetChoiceVal(), 2226);
  EXPECT_EQ(props[5].GetChoiceVal(), 2214);
  EXPECT_EQ(props[6].GetChoiceVal(), 2142);
  QUORPLUGIN::CPhysicalDriveParameters params;
  QUORPLUGIN::CIdentificationInfo id = At(15);
  ASSERT_EQ(plugin->PhysicalDriveGetParameters(id, params), 0);
  EXPECT_EQ(params.Words[0], 3);

  // A SAF-TE enclosure with 12 sensors lists ten readings; without SAF-TE none.
  e->NumTempSensors = 12;
  // TempSensors still holds two entries at this point, so the ten operations, 7022 to 7031, cannot
  // come from the length of that list.
  VCWrap::TVector<COperationInfo> ops;
  ASSERT_EQ(plugin->PhysicalDriveGetOperations(id, ops), 0);
  ASSERT_EQ(ops.size(), 10u);
  EXPECT_EQ(ops.front().OperationID, 7022);
  EXPECT_EQ(ops.back().OperationID, 7031);
  e->SAFTE = 0;
  ASSERT_EQ(plugin->PhysicalDriveGetOperations(id, ops), 0);
  EXPECT_TRUE(ops.empty());

  // Unknown target or LUN; a bad adapter index.
  RIVFRONT_MODULE_INFO.SetFlags(2);
  // Target 9 has no device at all. The second address names the existing target 0 but LUN 1, so it
  // is refused only if the lookup compares the high half of DeviceID as well.
  for (QUORPLUGIN::CIdentificationInfo bad : {At(9), At(0, 1)}) {
    EXPECT_EQ(plugin->PhysicalDriveGetParameters(bad, params), QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
    // A stale entry goes in before each failing query, so that the empty list afterwards proves
    // that it is cleared on the error path too.
    props.push_back(CPropertyInfo(1, -1, false));
    EXPECT_EQ(plugin->PhysicalDriveGetProperties(bad, props), QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
    EXPECT_TRUE(props.empty());
    EXPECT_EQ(plugin->PhysicalDriveGetOperations(bad, ops), QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  }
  EXPECT_TRUE(traces.starts("LEAVE PhysicalDriveGetParameters -> PE_INVALID_PHYSICALDRIVE_ID, adpNum = 0"));
  // The configuration has one controller, number 0, so index 1 is the first one out of range.
  id.AdapterID = 1;
  EXPECT_EQ(plugin->PhysicalDriveGetParameters(id, params), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  CPropertyInfo any(1036, -1, true);
  EXPECT_EQ(plugin->PhysicalDriveSetProperty(id, any), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  id.AdapterID = 0;
  // The same property on a valid adapter now fails for its own reason, which shows that the
  // adapter is looked at first. The target is still the enclosure at 15, whose list above does not
  // contain 1036.
  EXPECT_EQ(plugin->PhysicalDriveSetProperty(id, any), QUORPLUGIN::PE_INVALID_PROPERTY);
}

TEST_F(FrontDrives, DriveOperations) {
  QUORPLUGIN::CIdentificationInfo id = At(0);
  VCWrap::TVector<COperationInfo> ops;
  ASSERT_EQ(plugin->PhysicalDriveGetOperations(id, ops), 0);
  std::vector<int> ids;
  for (const COperationInfo& op : ops) ids.push_back(op.OperationID);
  EXPECT_EQ(ids, (std::vector<int>{7011, 7012, 7008, 7014, 7007, 7013, 7015, 7004, 7003}));
  // Operation 7011 itself is good and succeeds below with the default type 2. The refusal comes
  // from the record's type 3.
  EXPECT_EQ(Run(0, 7011, 3), QUORPLUGIN::PE_INVALID_OPERATION);
  ASSERT_TRUE(Evaluate().empty());  // the first evaluation only records

  // Offline and online become events at the next evaluation.
  ASSERT_EQ(Run(0, 7007), 0);
  // The first request has left a pending action for this drive, and until an evaluation turns it
  // into an event the same request is refused.
  EXPECT_EQ(Run(0, 7007), QUORPLUGIN::PE_INVALID_OPERATION);  // pending
  std::vector<CEventInfo> events = Evaluate();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventID, 10300);
  EXPECT_EQ(events[0].Severity, 3);
  EXPECT_EQ(events[0].DeviceID, 0);
  EXPECT_EQ(events[0].LocationForm, 0);
  // Reporting the event uses the action up. If it stayed, the next evaluation could report the
  // same change again.
  EXPECT_TRUE(plugin->m_Actions.empty());
  ASSERT_EQ(Run(2, 7006), 0);
  events = Evaluate();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventID, 10302);
  // Bringing the failed drive 2 online has severity 1, while taking drive 0 offline had severity
  // 3.
  EXPECT_EQ(events[0].Severity, 1);

  // A verify under the skip check mode asks for a task the library refuses.
  plugin->m_Rivlib->Controllers[0]->CheckMode = 2137;
  EXPECT_EQ(Run(0, 7003), QUORPLUGIN::PE_COMMAND_ERROR);

  // Locate twice, then stop: both entries go.
  ASSERT_EQ(Run(1, 7011), 0);
  ASSERT_EQ(Run(1, 7011), 0);
  // Running the operation does not look for an existing entry, so the list may hold the same drive
  // twice. That is why stopping has to remove all matches and not just the first.
  EXPECT_EQ(plugin->m_IdentifyList.size(), 2u);
  id = At(0, 0, 7011);
  // Drive 0 is not being located, drive 1 is. Starting is refused as soon as the list holds an
  // entry for another drive, whereas the stop check below asks about the addressed drive itself.
  EXPECT_EQ(plugin->PhysicalDriveCheckOperation(id), QUORPLUGIN::PE_LOCATE_IN_PROGRESS);
  id = At(0, 0, 7012);
  EXPECT_EQ(plugin->PhysicalDriveCheckOperation(id), QUORPLUGIN::PE_LOCATE_NOT_STARTED);
  id = At(1, 0, 7012);
  EXPECT_EQ(plugin->PhysicalDriveCheckOperation(id), 0);
  ASSERT_EQ(Run(1, 7012), 0);
  EXPECT_TRUE(plugin->m_IdentifyList.empty());
  id = At(0, 0, 7011);
  EXPECT_EQ(plugin->PhysicalDriveCheckOperation(id), 0);

  // A dedicated spare takes exactly one parameter.
  fsaxfake::state().calls.clear();
  id = At(1, 0, 7013);
  VCWrap::TVector<CPropertyInfo> params;
  ASSERT_EQ(plugin->PhysicalDriveGetAdvancedOperationParameters(id, params), 0);
  // Doubling the single parameter makes the count two. The refusal must come before the library is
  // called, which the empty call log confirms.
  params.push_back(params[0]);
  EXPECT_EQ(plugin->PhysicalDriveExecuteAdvancedOperation(id, params), QUORPLUGIN::PE_INVALID_PARAMETER);
  EXPECT_TRUE(fsaxfake::callsOf("fsaxCreateDedicatedSpare").empty());
  params.pop_back();
  // The value is the number of the logical drive to guard. It comes back in the library call as
  // the one address of the collection.
  params[0].CreateLong(0);
  ASSERT_EQ(plugin->PhysicalDriveExecuteAdvancedOperation(id, params), 0);
  auto calls = fsaxfake::callsOf("fsaxCreateDedicatedSpare");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].collection.size(), 1u);
  EXPECT_EQ(calls[0].collection[0].getLogicalDriveID(), 0u);

  // The SMART count needs somewhere to go.
  id = At(0, 0, 7034);
  params.clear();
  // The operation returns its count through the parameter list, so an empty list is an error and
  // not a request without arguments.
  EXPECT_EQ(plugin->PhysicalDriveExecuteAdvancedOperation(id, params), QUORPLUGIN::PE_INVALID_PARAMETER);
}

TEST_F(FrontDrives, LogicalDriveProperties) {
  CLogicalDrive* l = nullptr;
  ASSERT_EQ(IQUORAPI_IMPL::FindLogicalDrive(plugin->m_Rivlib, l, 0, 0), 0);
  // Left at its defaults, the identification addresses logical drive 0 on adapter 0, the one named
  // Data in the configuration.
  QUORPLUGIN::CIdentificationInfo id;
  auto ids = [&](VCWrap::TVector<CPropertyInfo>& props) {
    EXPECT_EQ(plugin->LogicalDriveGetProperties(id, props), 0);
    std::vector<int> out;
    for (CPropertyInfo& p : props) out.push_back(p.GetID());
    return out;
  };
  auto find = [](VCWrap::TVector<CPropertyInfo>& props, int which) -> CPropertyInfo* {
    for (CPropertyInfo& p : props)
      if (p.GetID() == which) return &p;
    return nullptr;
  };
  VCWrap::TVector<CPropertyInfo> props;
  // With a stripe size of 1 the list leaves out 1051. With 64 further down, 1051 appears and reads
  // 2100.
  l->StripeSize = 1;
  l->ReadCacheSetting = 4;
  l->WriteCacheSetting = 3;
  l->WriteCacheMode = 2;
  l->State = 2;
  l->SubState = 7;
  EXPECT_EQ(ids(props), (std::vector<int>{1048, 1094, 1148, 1069, 1050, 1032, 1058, 1063, 1196, 1036}));
  // The write cache property depends on more than the setting: setting 3 together with mode 2
  // reads 2212.
  EXPECT_EQ(find(props, 1032)->GetChoiceVal(), 2212);
  EXPECT_EQ(find(props, 1058)->GetChoiceVal(), 2280);
  char name[32];
  find(props, 1048)->GetValueAsString(name, sizeof name);
  EXPECT_STREQ(name, "Data");

  // State 9: 2052, busy; a RAID volume reports its first member's level; a
  // 64-bit chunk sum.
  l->State = 9;
  l->StripeSize = 64;
  l->RaidLevel = 14;
  auto* member = new CLogicalDrive();
  member->RaidLevel = 5;
  l->Members.push_back(member);
  // The second member keeps its default level, so the value 2017 of property 1130 below can come
  // from the first member alone, whose level is 5.
  l->Members.push_back(new CLogicalDrive());
  l->Chunks.clear();
  for (int i = 0; i < 3; ++i) {
    l->Chunks.push_back(new CChunk());
    // Three times 0x80000000 is 6442450944 blocks, more than 32 bits hold. Divided by 2048 that is
    // 3145728; a sum cut to 32 bits would give 1048576 instead.
    l->Chunks.back()->NumBlocks = 0x80000000u;
  }
  EXPECT_EQ(ids(props), (std::vector<int>{1048, 1094, 1148, 1069, 1050, 1130, 1051, 1032, 1058, 1063, 1196, 1036}));
  EXPECT_EQ(find(props, 1058)->GetChoiceVal(), 2052);
  EXPECT_EQ(find(props, 1063)->GetChoiceVal(), 2155);
  EXPECT_EQ(find(props, 1130)->GetChoiceVal(), 2017);
  EXPECT_EQ(find(props, 1050)->GetChoiceVal(), 2027);
  EXPECT_EQ(find(props, 1051)->GetChoiceVal(), 2100);
  EXPECT_EQ(find(props, 1069)->GetLongVal(), 3LL * 0x80000000LL / 2048);

  id.LogicalDriveID = 7;
  EXPECT_EQ(plugin->LogicalDriveGetProperties(id, props), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  EXPECT_TRUE(props.empty());
  QUORPLUGIN::CLogicalDriveParameters params;
  EXPECT_EQ(plugin->LogicalDriveGetParameters(id, params), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
  id.LogicalDriveID = 0;
  ASSERT_EQ(plugin->LogicalDriveGetParameters(id, params), 0);
  EXPECT_EQ(params.Words[0], 1);
  id.AdapterID = 1;
  EXPECT_EQ(plugin->LogicalDriveGetParameters(id, params), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

TEST_F(FrontDrives, LogicalDriveSettings) {
  CLogicalDrive* l = nullptr;
  ASSERT_EQ(IQUORAPI_IMPL::FindLogicalDrive(plugin->m_Rivlib, l, 0, 0), 0);
  l->ReadCacheSetting = 1;
  l->WriteCacheSetting = 2;
  QUORPLUGIN::CIdentificationInfo id;
  // A modifiable array and not a literal, longer than the library's name field. The call below
  // shows that 31 characters are kept.
  char longName[] = "0123456789012345678901234567890123456789";  // 40 characters
  CPropertyInfo name(1048, -1, true);
  name.CreateString(longName);
  ASSERT_EQ(plugin->LogicalDriveSetProperty(id, name), 0);
  auto named = fsaxfake::callsOf("fsaxSetLogicalDriveName");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].texts.at(0), std::string(longName, 31));

  int readChoices[] = {2134, 2133};
  int writeChoices[] = {2210, 2209, 2005};
  CPropertyInfo read(1053, -1, true);
  read.CreateChoice(2133, readChoices, 2);
  CPropertyInfo write(1032, -1, true);
  write.CreateChoice(2005, writeChoices, 3);
  ASSERT_EQ(plugin->LogicalDriveSetProperty(id, read), 0);
  ASSERT_EQ(plugin->LogicalDriveSetProperty(id, write), 0);
  auto cached = fsaxfake::callsOf("fsaxSetLogicalDriveCache");
  ASSERT_EQ(cached.size(), 2u);
  // The library takes both cache settings in one call, so the front adds the other one from its
  // last scan. Starting from read 1 and write 2, the read change sends {2, 2}. The write change
  // sends {1, 3}: its read value is still the scanned 1, as a set call does not update the scanned
  // drive.
  EXPECT_EQ(cached[0].numbers, (std::vector<long long>{2, 2}));
  EXPECT_EQ(cached[1].numbers, (std::vector<long long>{1, 3}));
  EXPECT_EQ(cached[0].addrs.at(0).getLogicalDriveID(), 0u);

  // Bad values: an unknown cache mode, a property that cannot be set, a
  // name that is not a text.
  CPropertyInfo odd(1053, -1, true);
  // 2209 is one of the write choices, so it has no meaning for the read property although it is a
  // known code elsewhere.
  odd.CreateChoice(2209, readChoices, 2);
  EXPECT_EQ(plugin->LogicalDriveSetProperty(id, odd), QUORPLUGIN::PE_INVALID_PARAMETER);
  CPropertyInfo locate(1036, -1, true);
  locate.CreateBoolean(true);
  EXPECT_EQ(plugin->LogicalDriveSetProperty(id, locate), QUORPLUGIN::PE_INVALID_PROPERTY);
  CPropertyInfo number(1048, -1, true);
  number.CreateLong(5);
  EXPECT_EQ(plugin->LogicalDriveSetProperty(id, number), QUORPLUGIN::PE_INVALID_PARAMETER);
  // Several calls above returned early with an error. A reader count of zero shows that those
  // paths gave the lock back as well.
  EXPECT_EQ(plugin->m_Lock.ReadersHeld(), 0u);

  // The list stops at the first failure.
  fsaxfake::state().calls.clear();
  VCWrap::TVector<CPropertyInfo> list;
  list.push_back(read);
  list.push_back(locate);
  list.push_back(write);
  EXPECT_EQ(plugin->LogicalDriveSetProperties(id, list), QUORPLUGIN::PE_INVALID_PROPERTY);
  // The first entry has reached the library and is not undone. The second fails, and the third, a
  // valid cache change, is not attempted, so one call is logged.
  EXPECT_EQ(fsaxfake::callsOf("fsaxSetLogicalDriveCache").size(), 1u);
  // Makes the next cache call of the fake fail, to show that a refusal by the library is reported
  // as PE_COMMAND_ERROR and its own number is not passed on.
  fsaxfake::queueResult("fsaxSetLogicalDriveCache", -5, 3);
  EXPECT_EQ(plugin->LogicalDriveSetProperty(id, read), QUORPLUGIN::PE_COMMAND_ERROR);
  id.LogicalDriveID = 9;
  EXPECT_EQ(plugin->LogicalDriveSetProperty(id, read), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);
}

// Makes a heap chunk for the configuration tests. The last four arguments are all plain numbers in
// a row (group, type, start, length), so a swapped pair would still compile.
CChunk* configChunk(uint32_t channel, uint32_t device, uint32_t group, uint32_t type, uint32_t start, uint32_t blocks) {
  auto* k = new CChunk();
  k->ChannelID = channel;
  k->DeviceID = device;
  k->GroupNum = group;
  k->ChunkType = type;
  k->StartBlock = start;
  k->NumBlocks = blocks;
  return k;
}

TEST_F(FrontDrives, ConfigurationRecord) {
  CController* c = plugin->m_Rivlib->Controllers[0];
  // The member limit sets how many drive entries each container gets: four here, even for the
  // empty container 1.
  c->MaximumLogicalDriveMembers = 4;
  CLogicalDrive* l = c->LogicalDrives[0];
  l->RaidLevel = 5;
  l->Chunks.clear();
  l->Chunks.push_back(configChunk(0, 0, 0, 1, 0, 100));
  l->Chunks.push_back(configChunk(0, 0, 0, 1, 100, 100));  // the same drive again
  l->Chunks.push_back(configChunk(0, 1, 2, 3, 0, 100));    // a spare chunk: counts, not listed
  l->Chunks.push_back(configChunk(0, 2, 2, 1, 0, 100));
  Drive(0)->NumBlocks = 5000;
  Drive(2)->NumBlocks = 4000;
  CHardDrive* global = Drive(1);
  global->SpareType = 1;
  global->NumBlocks = 3999;
  QUORPLUGIN::CIdentificationInfo id;
  // The record starts with sizes that do not fit the answer, nine containers of two drives, so the
  // call has to reshape it.
  QUORPLUGIN::CLogicalDriveInfo info(9, 2);
  ASSERT_EQ(plugin->LogicalDriveGetConfiguration(id, info), 0);
  EXPECT_EQ(info.Valid, 1);
  // The highest group number in use is 2, so there are three containers, 0 to 2. Group 1 has no
  // chunk but keeps its place, as the container index is the group number.
  ASSERT_EQ(info.ContainerCount, 3);
  ASSERT_EQ(info.Containers.size(), 3u);
  EXPECT_EQ(info.Containers[0].DriveCount, 1);
  EXPECT_EQ(info.Containers[1].DriveCount, 0);
  EXPECT_EQ(info.Containers[1].Drives.size(), 4u);
  EXPECT_EQ(info.Containers[1].Drives[0].BlockCount, 0u);
  ASSERT_EQ(info.Containers[2].DriveCount, 1);
  EXPECT_EQ(info.Containers[2].Drives[0].DeviceID, 2);
  EXPECT_TRUE(info.GlobalSpares.empty());  // smaller than the smallest member
  // The members have 5000 and 4000 blocks, so the smallest sets the limit. The spare was one block
  // short at 3999; at exactly 4000 it qualifies.
  global->NumBlocks = 4000;
  ASSERT_EQ(plugin->LogicalDriveGetConfiguration(id, info), 0);
  ASSERT_EQ(info.GlobalSpares.size(), 1u);
  EXPECT_EQ(info.GlobalSpares[0].DeviceID, 1);
  // For these levels no global spare is listed, although the spare is large enough, as the call
  // just before has shown.
  for (uint32_t level : {0u, 13u, 15u}) {
    l->RaidLevel = level;
    ASSERT_EQ(plugin->LogicalDriveGetConfiguration(id, info), 0);
    EXPECT_TRUE(info.GlobalSpares.empty()) << level;
  }
  // A drive that is a dedicated spare stands in its container twice.
  Drive(0)->SpareType = 2;
  ASSERT_EQ(plugin->LogicalDriveGetConfiguration(id, info), 0);
  EXPECT_EQ(info.Containers[0].DriveCount, 2);

  // More chunks in one group than the member limit: the container grows
  // and the record stays consistent.
  c->MaximumLogicalDriveMembers = 1;
  // The old chunks make way for three in group 1 with a limit of one member. Container 1 needs
  // three entries, and container 0, which has no chunk, is widened as well so that each MaxDrives
  // agrees with the record's.
  l->Chunks.clear();
  for (uint32_t i = 0; i < 3; ++i) l->Chunks.push_back(configChunk(0, i, 1, 1, 0, 100));
  ASSERT_EQ(plugin->LogicalDriveGetConfiguration(id, info), 0);
  ASSERT_EQ(info.ContainerCount, 2);
  EXPECT_EQ(info.Containers[1].DriveCount, 3);
  EXPECT_EQ(info.MaxDrives, 3);
  for (const QUORPLUGIN::CContainerInfo& k : info.Containers) {
    EXPECT_EQ(k.MaxDrives, info.MaxDrives);
    EXPECT_EQ(k.Drives.size(), 3u);
  }
  // A group number beyond the limit, or a chunk on no known drive: 1, the
  // caller's record kept.
  l->Chunks.push_back(configChunk(0, 0, 0x7FFFFFF0u, 1, 0, 100));
  EXPECT_EQ(plugin->LogicalDriveGetConfiguration(id, info), QUORPLUGIN::PE_ERROR);
  // The record still shows the two containers of the last good answer, so a failing call does not
  // leave a half-built result with the caller.
  EXPECT_EQ(info.ContainerCount, 2);
  // The list holds plain pointers and pop_back does not free them, so the chunk is deleted first,
  // while back() still reaches it.
  delete l->Chunks.back();
  l->Chunks.pop_back();
  l->Chunks.push_back(configChunk(0, 9, 0, 1, 0, 100));
  EXPECT_EQ(plugin->LogicalDriveGetConfiguration(id, info), QUORPLUGIN::PE_ERROR);
  id.LogicalDriveID = 5;
  EXPECT_EQ(plugin->LogicalDriveGetConfiguration(id, info), QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID);

  // Both results start at 1, a value that no expected answer has, so an output that is not written
  // would be noticed.
  long long a = 1, b = 1;
  CLogicalDrive stripe;
  stripe.RaidLevel = 0;
  for (int i = 0; i < 3; ++i) stripe.Chunks.push_back(configChunk(0, 0, 0, 1, 0, 1000));
  plugin->ComputeSize(&stripe, a, b);
  EXPECT_EQ(a, 3000);
  EXPECT_EQ(b, 3000);
  stripe.RaidLevel = 1;
  // Removing one chunk leaves a mirrored pair. Two chunks of 1000 blocks then give 1000 and not
  // 2000.
  delete stripe.Chunks.back();
  stripe.Chunks.pop_back();
  plugin->ComputeSize(&stripe, a, b);
  EXPECT_EQ(a, 1000);

  CLogicalDrive large;  // three chunks of 1 TiB
  large.RaidLevel = 0;
  for (int i = 0; i < 3; ++i) large.Chunks.push_back(configChunk(0, 0, 0, 1, 0, 0x80000000u));
  plugin->ComputeSize(&large, a, b);
  // 3 << 31 is 6442450944, beyond 32 bits, so the sum has to be formed in 64 bits and the literal
  // here has to be a long long.
  EXPECT_EQ(a, 3LL << 31);
  EXPECT_EQ(b, 3LL << 31);
}

TEST_F(FrontDrives, ConfigurationRecordAssignment) {
  QUORPLUGIN::CLogicalDriveInfo target(4, 3);
  // The target is larger than the source and carries a mark in an entry that the source does not
  // count as used. The mark shows below which entries the assignment touches.
  target.Containers[0].Drives[2].StartBlock = 77;  // beyond what the source fills
  QUORPLUGIN::CLogicalDriveInfo source(2, 3);
  source.ContainerCount = 2;
  source.Valid = 1;
  source.Containers[0].DriveCount = 1;
  source.Containers[0].Drives[0].DeviceID = 5;
  source.Containers[1].DriveCount = 9;  // more than it holds: cut to its entries
  source.GlobalSpares.resize(1);
  target = source;
  ASSERT_EQ(target.Containers.size(), 2u);
  EXPECT_EQ(target.ContainerCount, 2);
  EXPECT_EQ(target.Containers[0].DriveCount, 1);
  EXPECT_EQ(target.Containers[0].Drives[0].DeviceID, 5);
  // Container 0 of the source counts one drive, so entry 0 is copied and entry 2 keeps its old 77.
  // Entries beyond DriveCount therefore carry no meaning after an assignment.
  EXPECT_EQ(target.Containers[0].Drives[2].StartBlock, 77u);
  EXPECT_EQ(target.Containers[1].DriveCount, 3);
  EXPECT_EQ(target.GlobalSpares.size(), 1u);
}

TEST_F(FrontDrives, DriveChecks) {
  // Passes the operation number inside the identification, as the check slot takes no operation
  // record.
  auto check = [&](uint32_t target, int op) {
    QUORPLUGIN::CIdentificationInfo id = At(target, 0, op);
    return plugin->PhysicalDriveCheckOperation(id);
  };
  // Can the ready drive 1 guard the logical drive made of drive 0?
  CLogicalDrive* l = plugin->m_Rivlib->Controllers[0]->LogicalDrives[0];
  l->Chunks.clear();
  l->Chunks.push_back(configChunk(0, 0, 0, 1, 0, 1000));
  Drive(0)->NumBlocks = 4096;
  Drive(1)->NumBlocks = 2048;
  // A spare must be at least as large as the member it replaces: 2048 blocks cannot stand in for
  // 4096.
  EXPECT_EQ(check(1, 7008), QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND);  // every member is larger
  l->Chunks.push_back(configChunk(0, 2, 0, 1, 0, 1000));
  Drive(2)->NumBlocks = 2048;
  EXPECT_EQ(check(1, 7008), QUORPLUGIN::PE_SUCCESS_SOME_LD_GUARD);  // smaller and larger
  Drive(0)->NumBlocks = 2048;
  // Both members now have 2048 blocks, the size of the spare itself, so equal size is enough. The
  // dedicated variant 7013 answers the same.
  EXPECT_EQ(check(1, 7008), 0);
  EXPECT_EQ(check(1, 7013), 0);
  l->RaidLevel = 0;
  // RAID 0 has no redundancy to rebuild from, so the sizes that were sufficient a moment ago no
  // longer help.
  EXPECT_EQ(check(1, 7008), QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND);
  EXPECT_EQ(check(1, 7013), QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND);
  EXPECT_EQ(check(0, 7008), QUORPLUGIN::PE_PHYSICALDRIVE_NOT_AVAILABLE);  // not ready
  EXPECT_EQ(check(15, 7008), QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);    // an enclosure
  EXPECT_EQ(check(9, 7011), QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);

  // A verify under task 13: the check lets it pass, the run refuses it;
  // stopping a verify of task 1 passes the check and is refused by the run.
  Drive(0)->TaskType = 13;
  EXPECT_EQ(check(0, 7003), 0);
  EXPECT_EQ(Run(0, 7003), QUORPLUGIN::PE_INVALID_OPERATION);
  Drive(0)->TaskType = 1;
  EXPECT_EQ(check(0, 7005), 0);
  EXPECT_EQ(Run(0, 7005), QUORPLUGIN::PE_INVALID_OPERATION);
  // Drive 0 is online and no spare, so it can neither be released as a spare nor set online. Drive
  // 2 has failed and gives the opposite answers below: online is allowed, offline is not.
  EXPECT_EQ(check(0, 7014), QUORPLUGIN::PE_PHYSICALDRIVE_NOT_HOTSPARE);
  EXPECT_EQ(check(0, 7006), QUORPLUGIN::PE_PHYSICALDRIVE_NOT_OFFLINE);
  EXPECT_EQ(check(2, 7006), 0);
  EXPECT_EQ(check(2, 7007), QUORPLUGIN::PE_PHYSICALDRIVE_NOT_ONLINE);
}

}  // namespace
