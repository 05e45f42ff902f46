// The FSA plug-in front under threads: slots refused for a bad adapter index
// never wait for the plug-in's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Front.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {

using namespace NAMESPACE_ZendrixRivlibFSA;
using QUORPLUGIN::CPropertyInfo;

std::string threadsFixture(const char* name) {
  std::ifstream in(std::string(RIVMODEL_FIXTURES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FrontThreads : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    fsaxfake::reset();
    fsaxfake::state().config = threadsFixture("two-controllers.xml");
    fsaxfake::state().controllerCount = 2;
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  void TearDown() override {
    plugin.reset();
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  std::unique_ptr<IQUORAPI_IMPL> plugin;
};

TEST_F(FrontThreads, BadAdapterIndexTakesNoLock) {
  // Another thread holds the write side for the whole run: a slot that asked
  // for the lock would wait until it is given back.
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread writer([&] {
    TLX::Threading::CSyncGuard guard;
    plugin->m_Lock.WriteLock(guard, -1);
    held.set_value();
    released.wait();
  });
  held.get_future().wait();

  auto calls = std::async(std::launch::async, [&] {
    std::vector<int> results;
    QUORPLUGIN::CIdentificationInfo id;
    id.AdapterID = static_cast<int32_t>(plugin->m_AdapterCount);
    VCWrap::TVector<CPropertyInfo> props;
    CPropertyInfo property(1061, -1, true);
    QUORPLUGIN::CChannelParameters channel;
    QUORPLUGIN::COperationInfo op;
    results.push_back(plugin->ChannelGetParameters(id, channel));
    results.push_back(plugin->ChannelGetProperties(id, props));
    results.push_back(plugin->ChannelSetProperty(id, property));
    results.push_back(plugin->ChannelExecuteOperation(id, op));
    return results;
  });
  // Bounded: a slot that waits for the lock fails the test instead of hanging it.
  const bool finished = calls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(finished) << "a slot waited for the plug-in's lock";
  for (int r : calls.get()) EXPECT_EQ(r, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

}  // namespace
