// The FSA plug-in front over the stand-in of the FSA binding: start-up
// through the legacy interface, the snapshot made by the configuration
// reader and the scans, the settings file and the channel slots.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Front.h"
#include "FrontReaders.h"
#include "FsaxFake.h"
#include "tlx/ini.h"
#include "vztest/process.h"
#include "vztest/simulation.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;
using QUORPLUGIN::CPropertyInfo;

// The tests run IQUORAPI_IMPL against a simulated system and a fake FSA binding. The fixture loads
// a configuration text into the fake, ProviderGetInfo turns it into the snapshot m_Rivlib, and the
// tests then read that snapshot directly or through the plug-in's calls. Others skip the start and
// build records by hand, or use only the settings file. The fake's state, the trace sink and the
// trace flags are shared by the whole process, so the fixture sets them up and puts them back
// around each test.
std::string frontFixture(const char* name) {
  std::ifstream in(std::string(RIVMODEL_FIXTURES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This is a path inside the simulated system. Code that needs the real file behind it has to go
// through host_path, as the lock test does.
const char* const kIni = "/opt/suite/bin/ZendrixRivlibFSA.ini";

struct FrontTraces {
  std::vector<std::string> lines;
  // The sink is a plain function with a context pointer, so this is static, and the context must
  // be the FrontTraces object that was registered with it.
  static void Sink(const TLX::Internals::CTraceRecord& r, void* context) {
    static_cast<FrontTraces*>(context)->lines.push_back(r.m_Text);
  }
  // Compares whole lines, not parts of them, so an expected trace must be given with its exact
  // result name.
  bool has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

class Front : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    fsaxfake::reset();
    // The text and the controller count are separate settings of the fake. Start replaces only the
    // text, so the count stays 2 even in tests whose text holds a single controller.
    fsaxfake::state().config = frontFixture("two-controllers.xml");
    fsaxfake::state().controllerCount = 2;
    TLX::Internals::SetTraceSink(&FrontTraces::Sink, &traces);
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture's traces member, so it must be unhooked before the
    // fixture is destroyed.
    TLX::Internals::SetTraceSink(nullptr, nullptr);
    // The flags are global; left on, they would carry tracing into the next test.
    RIVFRONT_MODULE_INFO.SetFlags(0);
    // The plug-in goes first, while the fake and the simulated system it was started on are still
    // in place.
    plugin.reset();
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  // A started plug-in object over the configuration text.
  void Start(const std::string& config) {
    // The text must be in place before ProviderGetInfo, which reads it to build the snapshot. On a
    // second Start the new object is constructed before the old one is destroyed, so pointers into
    // the earlier snapshot are dead afterwards.
    fsaxfake::state().config = config;
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  // A missing file and an empty one both give an empty string; tests that care about the
  // difference ask exists() themselves.
  std::string Ini() { return m_Sim.System().exists(kIni) ? m_Sim.System().read_file(kIni) : ""; }
  FrontTraces traces;
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

TEST_F(Front, StartUpThroughTheLegacyInterface) {
  QUORPLUGIN::IQUORAPI* api = nullptr;
  ASSERT_EQ(createInterface(&api), 0);
  ASSERT_NE(api, nullptr);
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(api->ProviderGetInfo(info), 0);
  EXPECT_EQ(info.MajorVersion, 2);
  EXPECT_EQ(info.MinorVersion, 3);
  EXPECT_EQ(info.Build, 19);
  EXPECT_STREQ(info.VendorText, "Zendrix, Inc.");
  EXPECT_STREQ(info.VersionText, "4.30.1");
  EXPECT_EQ(info.AdapterCount, 2);
  // The cast reaches the snapshot behind the interface and holds only while createInterface hands
  // out an IQUORAPI_IMPL.
  auto* impl = static_cast<IQUORAPI_IMPL*>(api);
  ASSERT_NE(impl->m_Rivlib, nullptr);
  ASSERT_EQ(impl->m_Rivlib->Controllers.size(), 2u);
  EXPECT_EQ(impl->m_Rivlib->Controllers[0]->Vendor, "FSA");
  // A default identification addresses controller 0, so the parameters are compared with the first
  // controller's record.
  QUORPLUGIN::CIdentificationInfo id;
  QUORPLUGIN::CAdapterParameters adapterParams;
  ASSERT_EQ(api->AdapterGetParameters(id, adapterParams), 0);
  EXPECT_EQ(adapterParams.Words[0], static_cast<int32_t>(impl->m_Rivlib->Controllers[0]->Channels.size()));
  EXPECT_EQ(adapterParams.Words[12], 1);
  QUORPLUGIN::COperationInfo later;
  // A default record has type 1: not an operation to run.
  EXPECT_EQ(api->LogicalDriveExecuteOperation(id, later), QUORPLUGIN::PE_INVALID_OPERATION);
  // After this call api and impl still hold the old address, so they may be compared but no longer
  // dereferenced.
  releaseInterface(&api);
  EXPECT_NE(api, nullptr);  // the caller's pointer is left as it was
  QUORPLUGIN::IQUORAPI* none = nullptr;
  // Both a pointer that is null and a null argument must be accepted without effect.
  releaseInterface(&none);
  releaseInterface(nullptr);
  EXPECT_STREQ(VersionInfo, "$Header: @(#) ZendrixRivlibFSA.so P2.3.19 F2.3.19 $");

  // The controllers cannot be counted at the first ask: they are asked
  // again, and the start goes on with the count.
  fsaxfake::queueResult("fsaxGetControllerCount", -5, 9);
  // Only one failure is queued, so the second ask gets the fake's ordinary count of 2.
  IQUORAPI_IMPL again;
  QUORPLUGIN::CProviderInfo second;
  EXPECT_EQ(again.ProviderGetInfo(second), 0);
  EXPECT_EQ(second.AdapterCount, 2);
  // They cannot be counted at all: the start fails as a failed command
  // rather than report none; the controller API finding none is a count
  // of 0.
  for (int i = 0; i < IQUORAPI_IMPL::kStartReads; ++i) fsaxfake::queueResult("fsaxGetControllerCount", -5, 9);
  // One failure is queued for each of the kStartReads tries, so no try is left that could succeed.
  IQUORAPI_IMPL counted;
  QUORPLUGIN::CProviderInfo noCount;
  EXPECT_EQ(counted.ProviderGetInfo(noCount), QUORPLUGIN::PE_COMMAND_ERROR);
  EXPECT_EQ(noCount.AdapterCount, 0);
  // The result is -5 as before; only the second number differs. With 9 the count is asked for
  // again, with 3 it is taken as zero controllers and the start succeeds.
  fsaxfake::queueResult("fsaxGetControllerCount", -5, 3);
  IQUORAPI_IMPL none0;
  QUORPLUGIN::CProviderInfo noController;
  EXPECT_EQ(none0.ProviderGetInfo(noController), 0);
  EXPECT_EQ(noController.AdapterCount, 0);

  // No configuration: no system, result 1; the lock still works.
  fsaxfake::state().noRoot = true;
  IQUORAPI_IMPL failed;
  QUORPLUGIN::CProviderInfo none2;
  EXPECT_EQ(failed.ProviderGetInfo(none2), 1);
  // The version fields are filled in even when the start fails.
  EXPECT_EQ(none2.MajorVersion, 2);
  // The guard is declared after the plug-in that owns the lock, so it is destroyed first and never
  // outlives that lock.
  TLX::Threading::CSyncGuard guard;
  EXPECT_EQ(failed.m_Lock.ReadLock(guard, 0), 1);
}

TEST_F(Front, ChannelProperties) {
  IQUORAPI_IMPL p;
  p.m_Rivlib = new CRivlib();
  auto* c = new CController();
  c->ID = 0;
  c->DeviceIdCount = 16;
  p.m_Rivlib->Controllers.push_back(c);
  // Adapter ids are checked against this count, so a snapshot built by hand needs it set along
  // with the records.
  p.m_AdapterCount = 1;
  auto* ch = new CChannel();
  ch->ChannelID = 0;
  c->Channels.push_back(ch);
  // Each row gives a channel speed and a highest target id with the answers expected for them.
  // Speed 5, for example, gives kind 2151 with a limit of 15 but 2150 with a limit of 7, while
  // interface 2160 and rate 80 stay the same.
  struct Row {
    uint32_t speed, maxTarget;
    int kind, interface;
    long long rate;  // -1: the choice 2000
  } rows[] = {
      {302, 15, 2149, 2001, 600}, {5, 15, 2151, 2160, 80}, {5, 7, 2150, 2160, 80},
      {401, 7, 2149, 2225, 300},  {3, 7, 2150, 2160, 20},  {kNotSet, 7, 2151, 2159, -1},
  };
  for (const Row& r : rows) {
    // The records are changed in place and asked again without a new start, so the answers must be
    // worked out from the records on each call.
    ch->ChannelSpeed = r.speed;
    c->MaximumTargetID = r.maxTarget;
    ch->IsPaused = r.speed == 5;
    QUORPLUGIN::CIdentificationInfo id;
    VCWrap::TVector<CPropertyInfo> props;
    ASSERT_EQ(p.ChannelGetProperties(id, props), 0);
    // This is an assertion because the checks below index the list up to entry 5.
    ASSERT_EQ(props.size(), 6u);
    EXPECT_EQ(props[0].GetID(), 1061);
    EXPECT_EQ(props[0].GetChoiceVal(), r.kind) << r.speed;
    EXPECT_EQ(props[1].GetChoiceVal(), r.interface) << r.speed;
    EXPECT_EQ(props[2].GetID(), 1045);
    EXPECT_EQ(props[2].GetUnits(), 2266);
    if (r.rate >= 0)
      EXPECT_EQ(props[2].GetLongVal(), r.rate) << r.speed;
    else
      EXPECT_EQ(props[2].GetChoiceVal(), 2000);
    // The 16 follows DeviceIdCount and not the target limit, which is 15 or 7 depending on the
    // row.
    EXPECT_EQ(props[3].GetLongVal(), 16);
    EXPECT_EQ(props[4].GetChoiceVal(), r.speed == 5 ? 2132 : 2131);
    EXPECT_EQ(props[5].GetChoiceVal(), 2157);
    EXPECT_EQ(props[0].GetUnits(), 2248);
  }
}

// The configuration text the real C layer writes for the two-controller
// scenario (its golden text, regenerated by scripts/regen-fsa-two-golden.sh): the
// snapshot and the channel slots see SAS and SCSI channels by their speeds,
// the SES-2 enclosure above the controller's target limit, the SAF-TE
// enclosure and the logical drives by their RAID levels.
TEST_F(Front, TheRealConfigurationTextOfTheTwoControllerScenario) {
  std::ifstream in(FSA_TWO_CONFIG);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened reads as empty text; stopping here names the path instead of
  // failing later on a missing controller.
  ASSERT_FALSE(text.str().empty()) << FSA_TWO_CONFIG;
  Start(text.str());
  ASSERT_EQ(plugin->m_Rivlib->Controllers.size(), 2u);
  // Tallies for one controller, indexed by its id. The levels are a multiset so that several
  // logical drives of the same RAID level are counted separately.
  struct Seen {
    int sas = 0, scsi = 0, ses = 0, safte = 0;
    std::multiset<uint32_t> levels;
  } seen[2];
  for (const CController* c : plugin->m_Rivlib->Controllers) {
    // The id indexes the two-element array below, so a larger one has to stop the test here.
    ASSERT_LT(c->ID, 2u);
    Seen& s = seen[c->ID];
    for (const CLogicalDrive* l : c->LogicalDrives) s.levels.insert(l->RaidLevel);
    for (const CChannel* ch : c->Channels) {
      QUORPLUGIN::CIdentificationInfo id;
      id.AdapterID = static_cast<int32_t>(c->ID);
      id.ChannelID = static_cast<int32_t>(ch->ChannelID);
      VCWrap::TVector<CPropertyInfo> props;
      ASSERT_EQ(plugin->ChannelGetProperties(id, props), 0);
      const int face = props[1].GetChoiceVal();
      // The comparisons add 0 or 1. Interface 2225 counts as SAS and 2160 as SCSI; 2001 is
      // accepted below but counted as neither.
      s.sas += face == 2225;
      s.scsi += face == 2160;
      EXPECT_TRUE(face == 2225 || face == 2160 || face == 2001) << face;
      QUORPLUGIN::CChannelParameters params;
      ASSERT_EQ(plugin->ChannelGetParameters(id, params), 0);
      for (const CEnclosure* e : ch->Enclosures) {
        s.ses += e->SES;
        s.safte += e->SAFTE;
        // Words[0] is a count of target ids starting at 0, so it must be greater than every device
        // id on the channel, not merely equal to the highest.
        EXPECT_GT(params.Words[0], static_cast<int32_t>(e->DeviceID)) << "enclosure " << e->DeviceID;
      }
      for (const CHardDrive* d : ch->HardDrives) EXPECT_GT(params.Words[0], static_cast<int32_t>(d->DeviceID));
    }
  }
  EXPECT_GE(seen[0].sas, 1);
  EXPECT_GE(seen[0].ses, 1);
  EXPECT_GE(seen[1].scsi, 1);
  EXPECT_GE(seen[1].sas, 1);
  EXPECT_GE(seen[1].safte, 1);
  EXPECT_EQ(seen[0].levels.count(5), 1u);
  EXPECT_GE(seen[0].levels.count(1), 1u);
  EXPECT_GE(seen[1].levels.count(1), 1u);
}

TEST_F(Front, ChannelSlotsRefuseBadInput) {
  Start(frontFixture("two-controllers.xml"));
  // The checks on LEAVE lines need this flag; with the flags at 0 nothing reaches the sink.
  RIVFRONT_MODULE_INFO.SetFlags(2);
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = 2;  // equal to the count
  // The list starts with one entry to show that a refused call empties it rather than leaving old
  // properties behind.
  VCWrap::TVector<CPropertyInfo> props(1, CPropertyInfo(1, -1, false));
  EXPECT_EQ(plugin->ChannelGetProperties(id, props), 8);
  EXPECT_TRUE(props.empty());
  EXPECT_TRUE(traces.has("LEAVE ChannelGetProperties -> PE_INVALID_ADAPTER_ID"));
  // The early return on a bad id must give back the read lock as well; a reader left behind would
  // show up here.
  EXPECT_EQ(plugin->m_Lock.ReadersHeld(), 0u);
  QUORPLUGIN::CChannelParameters params;
  EXPECT_EQ(plugin->ChannelGetParameters(id, params), 8);
  // The ids are signed, so a negative one has to be refused as well as one at or past the count.
  id.AdapterID = -1;
  EXPECT_EQ(plugin->ChannelGetParameters(id, params), 8);

  id.AdapterID = 0;
  const size_t channels = plugin->m_Rivlib->Controllers[0]->Channels.size();
  // The first id past the existing channels, the closest one that must be refused.
  id.ChannelID = static_cast<int32_t>(channels);
  EXPECT_EQ(plugin->ChannelGetParameters(id, params), 9);
  EXPECT_TRUE(traces.has("LEAVE ChannelGetParameters -> PE_INVALID_CHANNEL_ID"));
  id.ChannelID = 77;
  EXPECT_EQ(plugin->ChannelGetProperties(id, props), 9);
  id.ChannelID = 0;
  ASSERT_EQ(plugin->ChannelGetParameters(id, params), 0);
  // Target ids 0 to the controller's highest (15) count 16; a device above
  // that limit (an enclosure at 20) widens the count to reach it.
  EXPECT_EQ(params.Words[0], 16);
  EXPECT_EQ(params.Words[1], 1);
  CChannel* first = plugin->m_Rivlib->Controllers[0]->Channels[0];
  // The enclosure is put straight into the live snapshot. Its id 20 needs 20 + 1 = 21 ids, more
  // than the 15 + 1 = 16 from the controller's limit, and the larger number wins.
  auto* above = new CEnclosure();
  above->DeviceID = 20;
  first->Enclosures.push_back(above);
  ASSERT_EQ(plugin->ChannelGetParameters(id, params), 0);
  EXPECT_EQ(params.Words[0], 21);
  // The record is taken off the list before it is deleted, so the snapshot never holds a pointer
  // to freed memory.
  first->Enclosures.pop_back();
  delete above;

  CPropertyInfo property(1061, -1, true);
  QUORPLUGIN::COperationInfo op;
  VCWrap::TVector<CPropertyInfo> none;
  VCWrap::TVector<QUORPLUGIN::COperationInfo> ops(1);
  // With valid ids, setting properties answers 4 and running operations answers 5. Asking for the
  // operations is no error: it succeeds and empties the list.
  EXPECT_EQ(plugin->ChannelSetProperty(id, property), 4);
  EXPECT_EQ(plugin->ChannelSetProperties(id, none), 4);
  EXPECT_EQ(plugin->ChannelExecuteOperation(id, op), 5);
  EXPECT_EQ(plugin->ChannelGetOperations(id, ops), 0);
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(plugin->ChannelGetAdvancedOperationParameters(id, none), 5);
  EXPECT_EQ(plugin->ChannelExecuteAdvancedOperation(id, none), 5);
  // With a bad adapter the same calls answer 8 instead of 4 or 5, so the id is checked before the
  // request is refused. The two check calls further down answer 0 even for this adapter.
  id.AdapterID = 9;
  EXPECT_EQ(plugin->ChannelSetProperty(id, property), 8);
  EXPECT_EQ(plugin->ChannelExecuteOperation(id, op), 8);
  EXPECT_TRUE(traces.has("LEAVE ChannelExecuteOperation -> PE_INVALID_ADAPTER_ID"));
  EXPECT_EQ(plugin->ChannelCheckOperation(id), 0);
  EXPECT_EQ(plugin->ChannelCheckOperationGroup(id), 0);
}

TEST_F(Front, SettingsFile) {
  // The object is never started: reading and writing settings needs no snapshot.
  IQUORAPI_IMPL p;
  int value = 0;
  const struct {
    const char* key;
    int expected;
  } defaults[] = {{"InitMode", 2058}, {"TaskRate", 2282}, {"CheckMode", 2139}};
  for (const auto& d : defaults) {
    ASSERT_EQ(p.GetConfigValue(0, d.key, value), 0) << d.key;  // no file
    EXPECT_EQ(value, d.expected);
  }
  m_Sim.System().write_file(kIni, "[DefaultConfig]\nTaskRate=low\n");
  // The file has no section for either controller, so both take the word from DefaultConfig,
  // whether or not such a controller exists.
  for (unsigned c : {0u, 5u}) {
    ASSERT_EQ(p.GetConfigValue(c, "TaskRate", value), 0);
    EXPECT_EQ(value, 2281);
  }
  m_Sim.System().write_file(kIni,
                            "[DefaultConfig]\nCheckMode=Fix\n[Config.0]\nCheckMode=Skip\nInitMode=FIX\n"
                            "TaskRate=fastest\n");
  // A controller's own section wins over the defaults: controller 0 gets Skip (2137), while
  // controller 1, without a section, falls back to Fix (2139).
  ASSERT_EQ(p.GetConfigValue(0, "CheckMode", value), 0);
  EXPECT_EQ(value, 2137);
  ASSERT_EQ(p.GetConfigValue(1, "CheckMode", value), 0);
  EXPECT_EQ(value, 2139);
  ASSERT_EQ(p.GetConfigValue(0, "InitMode", value), 0);
  EXPECT_EQ(value, 2139);  // any of the words, whatever the key
  // The marker -1 shows that a failed read leaves the caller's variable untouched.
  value = -1;
  EXPECT_EQ(p.GetConfigValue(0, "TaskRate", value), 1);  // not a value word
  EXPECT_EQ(value, -1);
  EXPECT_EQ(p.GetConfigValue(0, "Colour", value), 1);

  // The key is matched without regard to case but written in its standard spelling, and the value
  // 2283 is stored as the word Medium.
  ASSERT_EQ(p.SetConfigValue(3, "taskrate", 2283), 0);
  EXPECT_NE(Ini().find("[Config.3]\nTaskRate=Medium"), std::string::npos) << Ini();
  ASSERT_EQ(p.GetConfigValue(3, "TaskRate", value), 0);
  EXPECT_EQ(value, 2283);
  const std::string before = Ini();
  EXPECT_EQ(p.SetConfigValue(3, "Colour", 2283), 1);
  // 2010 is no value that can be written as a word, so the call is refused like the unknown key
  // above, and the file stays exactly as it was.
  EXPECT_EQ(p.SetConfigValue(3, "TaskRate", 2010), 1);
  EXPECT_EQ(Ini(), before);
  EXPECT_FALSE(m_Sim.System().exists(std::string(kIni) + ".lck"));

  // Another writer holds the lock: the write gives up in bounded time,
  // reports it and leaves that writer's lock file and the settings alone.
  const std::string lck = std::string(kIni) + ".lck";
  {
    // The lock belongs to this object and is released when the block ends, which the check after
    // the block relies on.
    TLX::INI_Files::CIniFile other;
    other.Lock(m_Sim.System().host_path(kIni).c_str(), -1);
    const std::string foreign = m_Sim.System().read_file(lck);
    EXPECT_EQ(p.SetConfigValue(3, "TaskRate", 2281), 1);
    // A different controller and key fail as well, since the lock covers the whole file and not
    // one section.
    EXPECT_EQ(p.SetConfigValue(4, "InitMode", 2183), 1);
    EXPECT_EQ(Ini(), before);
    ASSERT_TRUE(m_Sim.System().exists(lck));
    EXPECT_EQ(m_Sim.System().read_file(lck), foreign);
  }
  EXPECT_FALSE(m_Sim.System().exists(lck));

  // A write that fails is reported and leaves no lock file behind.
  m_Sim.System().remove(kIni);
  // A directory under the file's name cannot be written as a file, which forces the failure.
  m_Sim.System().make_dir(kIni);
  EXPECT_EQ(p.SetConfigValue(0, "InitMode", 2184), 1);
  EXPECT_FALSE(m_Sim.System().exists(std::string(kIni) + ".lck"));
}

TEST_F(Front, SettingsWritersSideBySideKeepEveryKey) {
  // Eight processes set a controller each while the file does not exist yet.
  m_Sim.System().make_dir("/opt/suite/bin");
  IQUORAPI_IMPL p;
  // The callable's index serves as the controller number, so each process writes its own section
  // and none should overwrite another's. The second lambda returns true whatever the pause yields.
  std::vector<int> rc = vztest::RunSideBySide(
      8, [&](int i) { return p.SetConfigValue(unsigned(i), "TaskRate", 2283); },
      [](int) { return vztest::PauseBeforeLockingAMissingFile(100), true; });
  EXPECT_EQ(rc, std::vector<int>(8, 0));
  for (unsigned c = 0; c < 8; ++c) {
    int value = 0;
    ASSERT_EQ(p.GetConfigValue(c, "TaskRate", value), 0);
    // A lost write would not make the read fail: it would fall back to the built-in 2282. Only the
    // value shows that all eight sections survived.
    EXPECT_EQ(value, 2283) << "controller " << c << " in\n" << Ini();
  }
}

// A configuration text of one controller with the given children.
std::string oneController(const std::string& vendor, const std::string& children) {
  // Vendor and children are pasted in without escaping, so callers must pass text that is already
  // valid XML.
  return "<Rivlib><System numControllers=\"1\"><Controller controllerID=\"0\" controllerType=\"1\" "
         "maxTotalLogicalDrives=\"8\" maxChannels=\"2\" maxTargetID=\"15\" vendor=\"" +
         vendor + "\" model=\"M\">" + children + "</Controller></System></Rivlib>";
}

TEST_F(Front, ReaderRecords) {
  const std::string children =
      "<Channel typeName=\"SasChannel\" channelID=\"0\" channelSpeed=\"402\">"
      "<HardDrive deviceID=\"0\" deviceType=\"0\" deviceState=\"1\" numBlocks=\"4194303\" assignedTo=\"2,3\">"
      "<Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"0\" numBlocks=\"10\" logicalDriveID=\"9\"/></HardDrive>"
      "<Enclosure deviceID=\"14\" deviceType=\"3\" numFans=\"1\" numPowerSupplies=\"1\">"
      "<Fan itemNum=\"0\" fanStatus=\"2\"/><PowerSupply itemNum=\"0\" powerSupplyStatus=\"16\"/></Enclosure>"
      "</Channel>"
      "<LogicalDrive logicalDriveID=\"9\" state=\"5\" raidLevel=\"1\">"
      "<Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"0\" numBlocks=\"10\"/></LogicalDrive>"
      "<LogicalDrive logicalDriveID=\"1\" state=\"0\" raidLevel=\"1\" logicalName=\"abcdefghijklmnopqrstuvwxy\">"
      "<Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"10\" numBlocks=\"10\"/></LogicalDrive>";
  // The blanks around the vendor show that it is trimmed before it is stored and compared with the
  // OEM name.
  Start(oneController(" QZR ", children));
  CController* c = plugin->m_Rivlib->Controllers.at(0);
  EXPECT_EQ(c->Vendor, "QZR");
  // For this vendor the count is 6 although the text gives a highest target id of 15; the same
  // text with another vendor gives 16 further down.
  EXPECT_EQ(c->DeviceIdCount, 6u);
  EXPECT_EQ(c->OemQzr, 1u);
  ASSERT_EQ(c->Channels.size(), 1u);
  EXPECT_EQ(c->Channels[0]->ChannelSpeed, 402u);
  ASSERT_EQ(c->Channels[0]->HardDrives.size(), 1u);
  CHardDrive* d = c->Channels[0]->HardDrives[0];
  EXPECT_EQ(d->CoercedBlocks, 0);  // the OEM's sizes are not coerced
  // AssignedTo is the number of entries in the list, not the first id; both happen to be 2 here.
  EXPECT_EQ(d->AssignedTo, 2u);
  EXPECT_EQ(d->AssignedToList, (std::vector<uint32_t>{2, 3}));
  // The logical drive in state 5 makes no record; its chunk lands on the drive.
  EXPECT_EQ(d->Chunks.size(), 2u);
  ASSERT_EQ(c->LogicalDrives.size(), 1u);
  EXPECT_EQ(c->LogicalDrives[0]->LogicalDriveID, 1u);
  // The 25-letter name is cut to 19 characters and still ends in a terminator, otherwise building
  // the string would run on past it.
  EXPECT_EQ(std::string(c->LogicalDrives[0]->LogicalName).size(), 19u);
  ASSERT_EQ(c->Channels[0]->Enclosures.size(), 1u);
  CEnclosure* e = c->Channels[0]->Enclosures[0];
  EXPECT_EQ(e->DeviceState, 2200u);
  EXPECT_EQ(e->Fans.size(), 1u);
  EXPECT_EQ(e->SAFTE, 1);

  Start(oneController("qzr", ""));
  EXPECT_EQ(plugin->m_Rivlib->Controllers.at(0)->DeviceIdCount, 16u);  // lower case is no OEM
  EXPECT_EQ(plugin->m_Rivlib->Controllers.at(0)->OemQzr, 0u);

  // The first two sizes are one block apart: 4194303 drops to 4096000 while 4194304 is kept, which
  // pins the boundary exactly. In none of the four cases does the size grow.
  EXPECT_EQ(HR_CoerceSize(4194303), 4096000u);
  EXPECT_EQ(HR_CoerceSize(4194304), 4194304u);
  EXPECT_EQ(HR_CoerceSize(2 * 8386560), 2u * 8386560u);
  EXPECT_EQ(HR_CoerceSize(600000000), 585728000u);
  Text t;
  Trim("  a b \t", t);
  EXPECT_EQ(t, "a b");
  Trim(" \t ", t);
  EXPECT_EQ(t, "");
  EXPECT_EQ(ConvertToUINT32("0x1F"), 31u);
  // A prefix without digits is not an error but reads as 0.
  EXPECT_EQ(ConvertToUINT32("0x"), 0u);
  EXPECT_FALSE(ConvertToBOOL("FALSE"));
  // Words other than a form of false count as true, even "no".
  EXPECT_TRUE(ConvertToBOOL("no"));
}

TEST_F(Front, EventsAndTasksRecords) {
  StorEvent event;
  event.eventCode = 7;
  event.eventType = "abcdefghijklmnopqrstuvwxy";  // 25 characters
  event.date = 1000;
  event.eventAddress = Addr(1, kNotSet, kNotSet, 2, 3);
  event.attributes.Append("key", "3");
  event.attributes.Append("other", "1");
  event.attributes.Append("ASC", "17");
  event.attributes.Append("cdb", "x");
  VCWrap::TVector<CEvent> events;
  CEventsReader(&events).Parse(event);
  ASSERT_EQ(events.size(), 1u);
  // Numbers are rewritten as two-digit hex (17 becomes 0x11) and the cdb text is kept as it is.
  // The attribute named other is dropped, and each part leaves a blank behind it, including the
  // last.
  EXPECT_STREQ(events[0].Description, "Key=0x03 ASC=0x11 CDB:x ");
  EXPECT_STREQ(events[0].Type, "abcdefghijklmnopqrs");
  // The date is multiplied by 1000 on its way into the record: 1000 becomes 1000000.
  EXPECT_EQ(events[0].Date, 1000000u);
  EXPECT_EQ(events[0].DeviceID, 3);
  EXPECT_EQ(events[0].AuxID1, 0);

  // Two tasks on one drive: the later one stays; only the first identify
  // entry marks a drive.
  const Addr drive(0, kNotSet, kNotSet, 0, 1);
  fsaxfake::setTasks(drive,
                     "<task adapterID=\"0\" channelID=\"0\" deviceID=\"1\" taskType=\"4\" taskState=\"1\" "
                     "taskID=\"5\" percentComplete=\"10\"/><task adapterID=\"0\" channelID=\"0\" deviceID=\"1\" "
                     "taskType=\"6\" taskState=\"1\" taskID=\"6\" percentComplete=\"20\"/>");
  // The object is made without Start because the identify list has to be filled before
  // ProviderGetInfo scans the drives and marks them.
  plugin = std::make_unique<IQUORAPI_IMPL>();
  ::address first{0, kNotSet, kNotSet, 0, 2}, second{0, kNotSet, kNotSet, 0, 1};
  plugin->m_IdentifyList.push_back(first);
  plugin->m_IdentifyList.push_back(second);
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  void* record = nullptr;
  // Starts at 9, a value no lookup here expects, so that the kind checked below must have been
  // written by the call.
  unsigned kind = 9;
  ASSERT_EQ(IQUORAPI_IMPL::FindPhysicalDevice(plugin->m_Rivlib, record, kind, 0, 0, 1), 0);
  auto* d = static_cast<CHardDrive*>(record);
  EXPECT_EQ(d->TaskType, 6u);
  EXPECT_EQ(d->TaskID, 6u);
  EXPECT_EQ(d->TaskPercent, 20u);
  EXPECT_EQ(d->Identifying, 0);
  ASSERT_EQ(IQUORAPI_IMPL::FindPhysicalDevice(plugin->m_Rivlib, record, kind, 0, 0, 2), 0);
  EXPECT_EQ(static_cast<CHardDrive*>(record)->Identifying, 1);
  ASSERT_EQ(IQUORAPI_IMPL::FindPhysicalDevice(plugin->m_Rivlib, record, kind, 0, 0, 15), 0);
  // The record comes back untyped, and kind tells what it may be cast to: hard drives have kind 0,
  // while device 15 gives 3 and must not be read as a CHardDrive.
  EXPECT_EQ(kind, 3u);
  unsigned id = 0;
  // The 6 is the call's result, not the task id 6 seen above. The tasks were registered under the
  // drive's address, so a query for the adapter's tasks does not find them.
  EXPECT_EQ(plugin->FindTaskID(0, 0, 1, EnumTaskType(4), id), 6);  // only the adapter's tasks are read
}

TEST_F(Front, SnapshotCopies) {
  Start(frontFixture("two-controllers.xml"));
  CRivlib previous;
  // The target already holds a controller, so ending with 2 and not 3 shows that Copy replaces the
  // old content instead of adding to it.
  previous.Controllers.push_back(new CController());
  previous.Copy(*plugin->m_Rivlib);
  ASSERT_EQ(previous.Controllers.size(), 2u);
  EXPECT_EQ(previous.Controllers[1]->ID, 1u);

  CController empty;
  CController copy(empty);
  EXPECT_EQ(copy.Model, "Model");
  CLogicalDrive top;
  // Three levels, with a chunk on the innermost, so a copy that stops after the direct members is
  // noticed.
  auto* member = new CLogicalDrive();
  auto* inner = new CLogicalDrive();
  inner->Chunks.push_back(new CChunk());
  inner->LogicalDriveID = 7;
  member->Members.push_back(inner);
  top.Members.push_back(member);
  CLogicalDrive deep;
  deep.Copy(top);
  ASSERT_EQ(deep.Members.size(), 1u);
  ASSERT_EQ(deep.Members[0]->Members.size(), 1u);
  EXPECT_EQ(deep.Members[0]->Members[0]->LogicalDriveID, 7u);
  EXPECT_EQ(deep.Members[0]->Members[0]->Chunks.size(), 1u);
  // The address must differ: a copied pointer would leave both trees holding the same record.
  EXPECT_NE(deep.Members[0]->Members[0], inner);

  // The assigned lists of the previous snapshot outlive the library tree.
  CHardDrive* assigned = nullptr;
  for (CChannel* ch : previous.Controllers[0]->Channels)
    for (CHardDrive* d : ch->HardDrives)
      if (!d->AssignedToList.empty()) assigned = d;
  ASSERT_NE(assigned, nullptr);
  // The drive found above belongs to the copy. If its list still pointed into the library's tree,
  // the next line would read freed memory.
  ASSERT_EQ(plugin->getRivlibSystem(), 0);  // a rescan frees the old tree
  EXPECT_EQ(assigned->AssignedToList.size(), assigned->AssignedTo);
}

TEST_F(Front, TracesOffBuildNothing) {
  // Counts how often the trace's argument is worked out. C++ evaluates arguments before a call, so
  // with tracing off the whole Printf expression must be skipped, not just its output.
  int evaluated = 0;
  auto argument = [&evaluated] { return ++evaluated; };
  RIVFRONT_MODULE_INFO.SetFlags(0);
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ENTER x (%d)", argument());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(traces.lines.empty());
  RIVFRONT_MODULE_INFO.SetFlags(2);
  // The same statement now runs its argument once, and the 1 in the expected line is that count.
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_MODULE).Printf("ENTER x (%d)", argument());
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(traces.has("ENTER x (1)"));
}

}  // namespace
