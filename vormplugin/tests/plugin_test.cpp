// The Vorm plug-in as the translation layer meets it: its exports, the
// binding of the vendor library, and start-up with no adapters.
#include <dlfcn.h>

#include <fstream>

#include <gmock/gmock.h>

#include "vormplugin_fixture.h"
#include "vztest/process.h"

namespace vormtest {
namespace {

using ::testing::HasSubstr;

TEST(VormExports, EntryPointsModuleInformationAndSpyClient) {
  vztest::RunResult r = vztest::Run("/usr/bin/nm", {"-D", "--defined-only", vztest::LibDir() + "/libDWYVormLib.so"});
  ASSERT_TRUE(r.Exited(0)) << r;
  for (const char* name : {" T createInterface", " T releaseInterface", " R VersionInfo", "TLX_MODULE_INFO_DWYVormLib",
                           " T init_Talk2Spy_process", " T spy__get_ControllersNumber", " B Communication",
                           " B IsRegistered", " giRegisterType"})
    EXPECT_THAT(r.out, HasSubstr(name));
  // Nothing else of the plug-in's own code is exported.
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("VormLibInterface")));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ScanSystem")));
}

TEST_F(VormPlugin, CreateAndReleaseInterface) {
  Start(json::object());
  const char* version = static_cast<const char*>(m_Lib.Symbol("VersionInfo"));
  ASSERT_NE(nullptr, version);
  EXPECT_STREQ("$Header: @(#) libDWYVormLib.so P2.3.19 F2.3.19 $", version);
  m_Release(&m_Plugin);
  EXPECT_EQ(nullptr, m_Plugin);
  m_Release(&m_Plugin);  // a null pointer is ignored
  m_Release(nullptr);
  EXPECT_EQ(nullptr, m_Plugin);
}

TEST_F(VormPlugin, NoVendorLibrary) {
  Start(json{{"library", "none"}});
  EXPECT_EQ(24, m_Plugin->ProviderGetInfo(m_Info));
  QUORPLUGIN::CIdentificationInfo id;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props(2);
  EXPECT_EQ(8, m_Plugin->AdapterGetProperties(id, props));
  EXPECT_TRUE(props.empty());
  EXPECT_TRUE(Model().log().empty());
}

TEST_F(VormPlugin, VendorLibraryWithoutVersionEntry) {
  Start(json{{"library", "no_version"}, {"adapters", {json::object()}}});
  EXPECT_EQ(25, m_Plugin->ProviderGetInfo(m_Info));
  // The plug-in gave its hold back: once the family lets go too, the stand-in is gone.
  const std::string path = simvormlib::VormFamily::stand_in_path("no_version");
  m_Sim.Family<simvormlib::VormFamily>("vormlib")->release_library();
  EXPECT_EQ(nullptr, dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD));
  QUORPLUGIN::CIdentificationInfo id;
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> props(1);
  EXPECT_EQ(8, m_Plugin->AdapterGetProperties(id, props));
  EXPECT_TRUE(props.empty());
  EXPECT_TRUE(Model().log().empty());
}

// Start-up with no adapter: provider record filled, no thread started, and
// a second call starts nothing again.
void CheckZeroAdapterStart(QUORPLUGIN::IQUORAPI* plugin, simvormlib::VormModel& model, bool spy) {
  const int threads = ThreadCount();
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(0, plugin->ProviderGetInfo(info));
  EXPECT_EQ(2, info.MajorVersion);
  EXPECT_EQ(3, info.MinorVersion);
  EXPECT_EQ(19, info.Build);
  EXPECT_EQ(0, info.AdapterCount);
  EXPECT_STREQ("Orvane Corporation", info.VendorText);
  EXPECT_STREQ("7.31.4", info.VersionText);
  // The in-process spy server serves the connection on a thread of its own.
  if (!spy) {
    EXPECT_EQ(threads, ThreadCount());
  }
  QUORPLUGIN::CProviderInfo again;
  EXPECT_EQ(0, plugin->ProviderGetInfo(again));
  EXPECT_EQ(0, again.AdapterCount);
  std::vector<simvormlib::VormRequest> log = model.log();
  EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](const auto& r) { return r.entry == "InitVormLib"; }));
}

const json kZeroAdapters = {{"version", {{"first", "7"}, {"second", "31.4"}}}};

TEST_F(VormPlugin, StartsWithNoAdaptersAndASpyServer) {
  Start(kZeroAdapters, {{"families", {{"spy", json::object()}}}});
  CheckZeroAdapterStart(m_Plugin, Model(), true);
  const int* registered = m_Lib.Data<int>("IsRegistered");
  ASSERT_NE(nullptr, registered);
  EXPECT_EQ(1, *registered);
}

TEST_F(VormPlugin, StartsWithNoAdaptersAndNoSpyServer) {
  Start(kZeroAdapters);
  CheckZeroAdapterStart(m_Plugin, Model(), false);
  const int* registered = m_Lib.Data<int>("IsRegistered");
  ASSERT_NE(nullptr, registered);
  EXPECT_EQ(0, *registered);
}

TEST_F(VormPlugin, VersionTextStaysInItsField) {
  Start(json{{"version", {{"first", "123"}, {"second", std::string(59, '9')}}}});
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
  EXPECT_EQ(63u, strlen(info.VersionText));
  EXPECT_EQ(std::string("123.") + std::string(59, '9'), info.VersionText);
}

TEST_F(VormPlugin, ReleaseWhilePollThreadsRun) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json d = json::parse(in);
  // No spy server (whose connection would bring a thread of its own): only
  // the spy-managed values are missing, which costs the start-up nothing.
  Start(d["families"]["vormlib"]);
  const int threads = ThreadCount();
  QUORPLUGIN::CProviderInfo info;
  ASSERT_EQ(0, m_Plugin->ProviderGetInfo(info));
  EXPECT_EQ(3, info.AdapterCount);
  EXPECT_EQ(threads + kPollAndLineThreads, ThreadCount());
  m_Sim.Clock().wait_blocked(kPollAndLineThreads);
  m_Sim.Clock().advance_ms(10000);
  // Released while the threads wait or poll: none waits any more, and the
  // library can go at once (a thread still in it would fault).
  m_Release(&m_Plugin);
  EXPECT_EQ(nullptr, m_Plugin);
  EXPECT_EQ(0u, m_Sim.Clock().blocked());
  m_Lib.Close();
  m_Sim.Clock().advance_ms(20000);
  EXPECT_EQ(0u, m_Sim.Clock().blocked());
}

}  // namespace
}  // namespace vormtest
