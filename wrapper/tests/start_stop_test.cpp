// Commands 1 to 4 and the dispatch of every command: what the host gets
// back with and without a legacy plug-in, with no, one and two adapters,
// and how the worker is started and stopped.
#include <map>

#include "SimulatedSystem.h"
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

std::string CaptureInitialize(CWrapperSession& s, int& rc, std::vector<PI::CAdapterID>& ids) {
  testing::internal::CaptureStdout();
  rc = s.Initialize(ids);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(WrapperStart, NoLegacyLibraryGivesTheCountZeroLineAndLoadFailure) {
  // Missing library, and module words that could point the loader elsewhere.
  for (const char* ini : {"LegacyPlugin=NoSuchPlugin\n", "LegacyPlugin=../lib/FakeLegacy\n",
                          "LegacyPlugin=/tmp/FakeLegacy\n", "LegacyPlugin=sub/FakeLegacy\n"}) {
    SCOPED_TRACE(ini);
    CWrapperSession s("piYQS9", "every_kind.json", ini);
    int rc = -1;
    std::vector<PI::CAdapterID> ids;
    EXPECT_EQ("piYQS9:  Initialize:  adapter count is 0\n", CaptureInitialize(s, rc, ids));
    EXPECT_EQ(20015, rc);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(nullptr, NewestFake());
    // Nothing is bound: every later command is refused without a call into it.
    std::vector<PI::CObject> objects;
    EXPECT_EQ(20000, s.Host().GetTopology(objects));
    EXPECT_EQ(20000, s.Host().SetAdapterIDs({PI::CAdapterID(2, 3, 1, 0, 0)}));
    std::vector<PI::CProperty> props;
    const unsigned long long plugin = 283ull << 48;
    EXPECT_EQ(20000, s.Host().GetProperties(plugin, props));
    PI::CProperty p(PI::_PROPERTY_ID(30005), true);
    EXPECT_EQ(20000, s.Host().GetProperty(plugin, p));
    EXPECT_EQ(20000, s.Host().SetProperty(plugin, p));
    EXPECT_EQ(20000, s.Host().SetProperties(plugin, {p}));
    std::vector<PI::COperation> ops;
    EXPECT_EQ(20000, s.Host().GetOperations(plugin, ops));
    PI::COperation op(PI::_OPERATION_ID(50002));
    EXPECT_EQ(20000, s.Host().CheckOperation(plugin, op));
    EXPECT_EQ(20000, s.Host().ExecuteOperation(plugin, op));
    EXPECT_EQ(0, s.Host().DeInitialize());
    EXPECT_EQ(0u, s.Host().ThreadsStarted());
  }
}

TEST(WrapperStart, ALegacyPluginThatHandsOutNoInterfaceIsALoadFailure) {
  setenv("FAKELEGACY_NO_INTERFACE", "1", 1);
  {
    CWrapperSession s("piZdxTEVO", "every_kind.json");
    int rc = -1;
    std::vector<PI::CAdapterID> ids;
    EXPECT_EQ("piZdxTEVO:  Initialize:  adapter count is 0\n", CaptureInitialize(s, rc, ids));
    EXPECT_EQ(20015, rc);
    EXPECT_TRUE(ids.empty());
    std::vector<PI::CObject> objects;
    EXPECT_EQ(20000, s.Host().GetTopology(objects));
    EXPECT_EQ(0, s.Host().DeInitialize());
    // The library was given back at once.
    void* lib = dlopen("libFakeLegacy.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(nullptr, lib);
    if (lib != nullptr) dlclose(lib);
  }
  unsetenv("FAKELEGACY_NO_INTERFACE");
}

TEST(WrapperStart, WithoutTheKeyEachBuildLoadsTheLegacyPluginItIsMeantFor) {
  CSimulatedSystem system;  // an empty system: a real legacy plug-in finds no controller
  const std::map<std::string, std::string> meantFor = {{"piDWYVormLib", "libDWYVormLib.so"},
                                                       {"piZdxVEX", "libZendrixRivlibFSA.so"},
                                                       {"piZdxTEVO", "libZendrixRivlibTEVO.so"},
                                                       {"piYQS9", "libKestrunRaidAPIQS9.so"}};
  for (const CBuild& b : Builds()) {
    const std::string legacy = meantFor.at(b.m_Module);
    SCOPED_TRACE(legacy);
    CWrapperSession s(b.m_Module, "every_kind.json", "PollInterval=2\n");
    int rc = -1;
    std::vector<PI::CAdapterID> ids;
    EXPECT_EQ(std::string(b.m_Module) + ":  Initialize:  adapter count is 0\n", CaptureInitialize(s, rc, ids));
    // Not the scripted plug-in, and the build's own one when it is built.
    EXPECT_EQ(nullptr, NewestFake());
    const bool built = access((std::string(VZ_LIBDIR) + "/" + legacy).c_str(), F_OK) == 0;
    EXPECT_EQ(built ? 20001 : 20015, rc);
    void* loaded = dlopen(legacy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(built, loaded != nullptr);
    if (loaded != nullptr) dlclose(loaded);
    EXPECT_EQ(0, s.Host().DeInitialize());
  }
}

TEST(WrapperStart, NoAdapterGivesNoSupportedHardwareAndCommandThreeReleases) {
  CWrapperSession s("piZdxVEX", "no_adapters.json");
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  EXPECT_EQ("piZdxVEX:  Initialize:  adapter count is 0\n", CaptureInitialize(s, rc, ids));
  EXPECT_EQ(20001, rc);
  EXPECT_TRUE(ids.empty());
  EXPECT_NE(nullptr, NewestFake());  // the legacy plug-in stays loaded
  EXPECT_EQ(0, s.Host().DeInitialize());
  EXPECT_EQ(nullptr, NewestFake());
}

// No adapter is no supported hardware unless the plug-in says why: one
// that found controllers it could not read answers a failed command, which
// the host does not take for a machine without the hardware.
TEST(WrapperStart, NoAdapterIsAFailedCommandWhenThePluginCouldNotReadItsControllers) {
  const std::pair<int, int> cases[] = {{0, 20001}, {1, 20001}, {3, 20003}};
  for (const auto& [provider, expected] : cases) {
    SCOPED_TRACE("provider result " + std::to_string(provider));
    CWrapperSession s("piZdxVEX", R"({"provider": {"adapters": 0}, "results": {"ProviderGetInfo": )" +
                                      std::to_string(provider) + "}}");
    int rc = -1;
    std::vector<PI::CAdapterID> ids;
    EXPECT_EQ("piZdxVEX:  Initialize:  adapter count is 0\n", CaptureInitialize(s, rc, ids));
    EXPECT_EQ(expected, rc);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(0, s.Host().DeInitialize());
  }
}

TEST(WrapperStart, TwoAdaptersGiveTheirIdsAndCommandThreeBeforeTwoReleasesAtOnce) {
  CWrapperSession s("piDWYVormLib", "two_adapters.json");
  int rc = -1;
  std::vector<PI::CAdapterID> ids;
  EXPECT_EQ("piDWYVormLib:  Initialize:  adapter count is 2\n", CaptureInitialize(s, rc, ids));
  EXPECT_EQ(0, rc);
  ASSERT_EQ(2u, ids.size());
  EXPECT_EQ(PI::CAdapterID(4, 1, 0, 0, -1), ids[0]);
  EXPECT_EQ(PI::CAdapterID(5, 2, 1, 1, -1), ids[1]);

  // Plugin object first, then adapters, ports and drives; ids from module 282.
  const std::vector<PI::CObject> objects = s.Topology();
  ASSERT_EQ(7u, objects.size());
  EXPECT_EQ(282ull << 48, objects[0].m_ID);
  EXPECT_EQ(19003, objects[0].m_Type);
  EXPECT_EQ((282ull << 48) | 1, objects[1].m_ID);
  EXPECT_EQ(19007, objects[1].m_Type);
  EXPECT_EQ(19007, objects[2].m_Type);
  EXPECT_EQ(19008, objects[3].m_Type);
  EXPECT_EQ(19008, objects[4].m_Type);
  EXPECT_EQ(19015, objects[5].m_Type);
  EXPECT_EQ(19015, objects[6].m_Type);
  // No worker yet: command 3 releases the legacy plug-in itself, at once.
  ASSERT_NE(nullptr, NewestFake());
  EXPECT_EQ(0, s.Host().DeInitialize());
  EXPECT_EQ(nullptr, NewestFake());
  EXPECT_EQ(0u, s.Host().ThreadsStarted());
}

TEST(WrapperStart, OneWorkerHoweverOftenCommandTwoComesAndCommandThreeWaitsForItsRelease) {
  CSimulatedSystem system;  // command 3's waits for the worker take no real time
  CWrapperSession s("piYQS9", "two_adapters.json");
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, s.Start());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, s.Host().SetAdapterIDs({PI::CAdapterID(4, 1, 0, 0, 7)}));
  EXPECT_EQ(0, s.Host().SetAdapterIDs({PI::CAdapterID(4, 1, 0, 0, 7)}));
  EXPECT_EQ(1u, s.Host().ThreadsStarted());
  // Command 2 linked the adapters under the plugin object.
  const std::vector<PI::CObject> objects = s.Topology();
  ASSERT_GE(objects.size(), 3u);
  EXPECT_EQ((std::vector<unsigned long long>{objects[1].m_ID, objects[2].m_ID}), objects[0].m_Children);
  EXPECT_EQ(std::vector<unsigned long long>{objects[0].m_ID}, objects[1].m_Parents);
  // The host's adapter number replaces the legacy index in property 30120.
  PI::CProperty number(PI::_PROPERTY_ID(30120), false);
  ASSERT_EQ(0, s.Host().GetProperty(objects[1].m_ID, number));
  unsigned long long value = 99;
  number.GetValue(value);
  EXPECT_EQ(0u, value);  // the first command 2 of Start gave 0
  ASSERT_NE(nullptr, NewestFake());
  EXPECT_EQ(0, s.Host().Stop());
  // Command 3 returned after the worker released the legacy plug-in.
  EXPECT_EQ(nullptr, NewestFake());
  EXPECT_TRUE(s.Host().Unload());
  EXPECT_EQ(0u, s.Host().ThreadsRunning());
}

TEST(WrapperDispatch, CommandsAndBuffers) {
  CSimulatedSystem system;
  CWrapperSession s("piYQS9", "every_kind.json");
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, s.Start());
  testing::internal::GetCapturedStdout();
  const unsigned long long plugin = s.Find(19003), fan = s.Find(19027), sensor = s.Find(19029), supply = s.Find(19028),
                           adapter = s.Find(19009);
  ASSERT_NE(0u, fan);

  // Command numbers outside 1-11 touch nothing.
  for (int command : {0, 12, -1, 1000}) {
    TLXX::CBuffer b;
    unsigned long long id = plugin;
    EXPECT_EQ(20002, s.Host().Execute(command, id, b)) << command;
  }

  // An unknown id: 20008 and the buffer as the request left it.
  const unsigned long long unknown = (283ull << 48) | 0xFFFFFF;
  for (int command : {5, 6, 7, 8, 9, 10, 11}) {
    TLXX::CBuffer b;
    b.StartWrite();
    if (command == 8)
      b << std::vector<PI::CProperty>{PI::CProperty(PI::_PROPERTY_ID(30007), false)};
    else if (command == 10 || command == 11)
      b << PI::COperation(PI::_OPERATION_ID(50002));
    else
      b << PI::CProperty(PI::_PROPERTY_ID(30007), false);
    const TLXX::CBuffer before = b;
    unsigned long long id = unknown;
    EXPECT_EQ(20008, s.Host().Execute(command, id, b)) << command;
    EXPECT_EQ(before.Bytes(), b.Bytes()) << command;
  }

  // Fans, sensors and power supplies answer their properties but nothing else.
  for (unsigned long long id : {fan, sensor, supply}) {
    std::vector<PI::CProperty> props;
    EXPECT_EQ(0, s.Host().GetProperties(id, props));
    EXPECT_FALSE(props.empty());
    EXPECT_EQ(20008, s.Host().SetProperty(id, PI::CProperty(PI::_PROPERTY_ID(30007), false)));
    std::vector<PI::COperation> ops;
    EXPECT_EQ(20008, s.Host().GetOperations(id, ops));
  }
  // A property the object does not have.
  PI::CProperty none(PI::_PROPERTY_ID(30099), false);
  EXPECT_EQ(20000, s.Host().GetProperty(adapter, none));
  // Plugin setters refuse what is not the poll interval; its one operation is 50002.
  EXPECT_EQ(20004, s.Host().SetProperty(plugin, PI::CProperty(PI::_PROPERTY_ID(30007), false)));
  PI::COperation other(PI::_OPERATION_ID(50000));
  EXPECT_EQ(20005, s.Host().ExecuteOperation(plugin, other));

  // Truncated, empty and foreign request buffers are refused with a code.
  TLXX::CBuffer good;
  good.StartWrite();
  good << PI::COperation(PI::_OPERATION_ID(50002));
  std::vector<uint8_t> bytes = good.Bytes();
  for (int command : {2, 6, 7, 8, 10, 11}) {
    for (size_t keep : {size_t(0), size_t(4), size_t(8), bytes.size() / 2, bytes.size() - 1}) {
      TLXX::CBuffer cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
      unsigned long long id = plugin;
      EXPECT_EQ(20006, s.Host().Execute(command, id, cut)) << command << " " << keep;
    }
  }
  EXPECT_EQ(0, s.Host().Stop());
}
