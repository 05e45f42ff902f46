// The FSA plug-in front under threads: slots refused for a bad adapter index
// never wait for the plug-in's lock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Reads the whole fixture through the stream's buffer. A file that can't be opened gives an empty
// string rather than an error.
std::string threadsFixture(const char* name) {
  std::ifstream in(std::string(RIVMODEL_FIXTURES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own plug-in, set up on the main thread against the scripted library with two
// controllers, before any test thread starts. The test threads share that one object through the
// fixture, so every test joins them before its body ends and TearDown destroys the plug-in.
class FrontThreads : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot({{"procdir", "/opt/suite/sbin"}}));
    m_Sim.System().write_file("/var/lock/.keep", "");
    fsaxfake::reset();
    fsaxfake::state().config = threadsFixture("two-controllers.xml");
    fsaxfake::state().controllerCount = 2;
    // The plug-in is created only after the config and controller count are in place, so
    // ProviderGetInfo below runs against the scripted controllers.
    plugin = std::make_unique<IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    ASSERT_EQ(plugin->ProviderGetInfo(info), 0);
  }
  void TearDown() override {
    // Destroyed explicitly, while the fake library and the simulation it ran against are still up.
    // Left to the member's own destructor, it would outlive both.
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
    // The guard lives on this thread's stack, so it stays in scope until the wait on released
    // returns.
    TLX::Threading::CSyncGuard guard;
    plugin->m_Lock.WriteLock(guard, -1);
    held.set_value();
    released.wait();
  });
  // Held is set only after WriteLock has returned, so from here on the slots run against a lock
  // that is already taken.
  held.get_future().wait();

  // The async policy forces a real thread. A deferred task would never report ready from wait_for,
  // and the check below would fail without having run a slot.
  auto calls = std::async(std::launch::async, [&] {
    std::vector<int> results;
    QUORPLUGIN::CIdentificationInfo id;
    // Adapter indexes start at 0, so the count itself is the first one out of range: with two
    // adapters, 0 and 1 are valid and 2 is refused.
    id.AdapterID = static_cast<int32_t>(plugin->m_AdapterCount);
    VCWrap::TVector<CPropertyInfo> props;
    CPropertyInfo property(1061, -1, true);
    QUORPLUGIN::CChannelParameters channel;
    QUORPLUGIN::COperationInfo op;
    results.push_back(plugin->ChannelGetParameters(id, channel));
    results.push_back(plugin->ChannelGetProperties(id, props));
    results.push_back(plugin->ChannelSetProperty(id, property));
    results.push_back(plugin->ChannelExecuteOperation(id, op));
    QUORPLUGIN::CAdapterParameters adapter;
    VCWrap::TVector<QUORPLUGIN::COperationInfo> ops;
    VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
    unsigned count = 0;
    op.Type = 2;
    results.push_back(plugin->AdapterGetParameters(id, adapter));
    results.push_back(plugin->AdapterGetProperties(id, props));
    results.push_back(plugin->AdapterSetProperty(id, property));
    results.push_back(plugin->AdapterSetProperties(id, props));
    results.push_back(plugin->AdapterGetOperations(id, ops));
    results.push_back(plugin->AdapterExecuteOperation(id, op));
    results.push_back(plugin->AdapterExecuteAdvancedOperation(id, props));
    results.push_back(plugin->AdapterPoll(id, count));
    results.push_back(plugin->AdapterGetEvents(id, events));
    return results;
  });
  // Bounded: a slot that waits for the lock fails the test instead of hanging it.
  const bool finished = calls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Release and join come before the assertion because ASSERT_TRUE returns from the test on
  // failure. Leaving with the writer still joinable would terminate the process, and the
  // destructor of calls would block on a slot still waiting for the lock.
  release.set_value();
  writer.join();
  ASSERT_TRUE(finished) << "a slot waited for the plug-in's lock";
  for (int r : calls.get()) EXPECT_EQ(r, QUORPLUGIN::PE_INVALID_ADAPTER_ID);
}

TEST_F(FrontThreads, QueriesWhilePolling) {
  // Readers of the snapshot and the library tree on four threads while the
  // poll runs on another, every cycle, rescanning on every fifth poll.
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([this, t] {
      QUORPLUGIN::CIdentificationInfo id;
      // Threads 0 and 2 work on adapter 0, threads 1 and 3 on adapter 1, so each adapter has two
      // threads setting properties at once.
      id.AdapterID = t % 2;
      for (int i = 0; i < 25; ++i) {
        VCWrap::TVector<CPropertyInfo> props;
        EXPECT_EQ(plugin->AdapterGetProperties(id, props), 0);
        int onOff[] = {2205, 2206};
        CPropertyInfo scrub(1076, -1, true);
        // Even passes choose 2206 and odd ones 2205, so a thread's successive writes differ.
        scrub.CreateChoice(i % 2 ? 2205 : 2206, onOff, 2);
        EXPECT_EQ(plugin->AdapterSetProperty(id, scrub), 0);
        VCWrap::TVector<QUORPLUGIN::COperationInfo> ops;
        EXPECT_EQ(plugin->AdapterGetOperations(id, ops), 0);
        QUORPLUGIN::COperationInfo quiet;
        quiet.Type = 2;
        quiet.OperationID = 5002;
        const int r = plugin->AdapterExecuteOperation(id, quiet);
        // Success and PE_INVALID_OPERATION are both accepted here; any other code fails.
        EXPECT_TRUE(r == 0 || r == QUORPLUGIN::PE_INVALID_OPERATION) << r;
        QUORPLUGIN::CIdentificationInfo check = id;
        check.OperationID = i % 2 ? 5011 : 8025;
        // The answer is not checked; the call is there to run alongside the poll.
        plugin->AdapterCheckOperation(check);
        QUORPLUGIN::CAdapterParameters params;
        EXPECT_EQ(plugin->AdapterGetParameters(id, params), 0);
      }
    });
  std::thread poller([this] {
    QUORPLUGIN::CIdentificationInfo id;
    VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
    // At one rescan in every five polls, 40 polls give eight rescans.
    for (int i = 0; i < 40; ++i) {
      unsigned count = 0;
      EXPECT_EQ(plugin->AdapterPoll(id, count), 0);
      EXPECT_EQ(plugin->AdapterGetEvents(id, events), 0);
    }
  });
  for (std::thread& r : readers) r.join();
  poller.join();
}

TEST_F(FrontThreads, RescanOperationWhileQueriesRun) {
  // The rescan operation rebuilds the library tree while other threads look
  // at it (tree searches and battery answers, the drive checks).
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([this, t] {
      QUORPLUGIN::CIdentificationInfo id;
      id.AdapterID = t % 2;
      for (int i = 0; i < 30; ++i) {
        id.OperationID = 5021;
        VCWrap::TVector<CPropertyInfo> params;
        params.push_back(CPropertyInfo(3017, -1, false));
        EXPECT_EQ(plugin->AdapterExecuteAdvancedOperation(id, params), 0);
        id.OperationID = 5011;
        plugin->AdapterCheckOperation(id);
      }
    });
  std::thread rescans([this] {
    QUORPLUGIN::CIdentificationInfo id;
    QUORPLUGIN::COperationInfo op;
    op.Type = 2;
    op.OperationID = 5000;
    // Each of the 20 calls must succeed, including those that overlap the readers' queries.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(plugin->AdapterExecuteOperation(id, op), 0);
  });
  for (std::thread& r : readers) r.join();
  rescans.join();
  // Read after the joins, so no thread is still changing it. The expected value is 1 although the
  // operation ran 20 times, so it is not a tally of calls.
  EXPECT_EQ(plugin->m_ForcedRescans, 1);
}

TEST_F(FrontThreads, CreationRequestsFromSeveralThreads) {
  // Requests arrive, and commits run, on four threads while the poll runs:
  // every request is created exactly once.
  const int perThread = 15;
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t)
    hosts.emplace_back([this] {
      QUORPLUGIN::CIdentificationInfo id;
      for (int i = 0; i < perThread; ++i) {
        QUORPLUGIN::CLogicalDriveCreationInfoEx request;
        request.RaidLevel = 2010;
        request.StripeSize = 2098;
        request.Size = 4096;
        // ContainerCount and DriveCount are set by hand and must match the entries pushed into
        // Containers and Drives, one each here.
        request.ContainerCount = 1;
        QUORPLUGIN::CContainerInfo container;
        container.DriveCount = 1;
        QUORPLUGIN::CPhysicalDriveInfo drive;
        drive.DeviceID = 1;
        container.Drives.push_back(drive);
        request.Containers.push_back(container);
        EXPECT_EQ(plugin->AdapterCreateLogicalDriveEx(id, request), 0);
        // Another thread's commit may have taken this request already.
        const int r = plugin->AdapterCommitConfiguration(id);
        // If thread A adds a request and thread B commits before A does, B's commit can take both,
        // and A's then finds nothing and returns PE_INVALID_ADAPTER_ID.
        EXPECT_TRUE(r == 0 || r == QUORPLUGIN::PE_INVALID_ADAPTER_ID) << r;
      }
    });
  std::thread poller([this] {
    QUORPLUGIN::CIdentificationInfo id;
    VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
    for (int i = 0; i < 20; ++i) {
      unsigned count = 0;
      EXPECT_EQ(plugin->AdapterPoll(id, count), 0);
      EXPECT_EQ(plugin->AdapterGetEvents(id, events), 0);
    }
  });
  for (std::thread& h : hosts) h.join();
  poller.join();
  QUORPLUGIN::CIdentificationInfo id;
  // Every thread commits after its own last request, so nothing may be pending once all are
  // joined.
  EXPECT_EQ(plugin->AdapterCommitConfiguration(id), QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  // Four threads with 15 requests each make 60 create calls. Fewer would mean a lost request, more
  // would mean one created twice.
  EXPECT_EQ(fsaxfake::callsOf("fsaxCreateLogicalDrive").size(), static_cast<size_t>(4 * perThread));
}

}  // namespace
