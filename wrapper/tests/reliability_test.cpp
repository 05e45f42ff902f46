// Host requests, changes, operations and event fetches from four threads
// against a worker that polls, queues events and rescans every cycle, for
// 10,000 cycles: nothing deadlocks, every request gets an answer, and the
// tree the host reads is always whole.
#include <atomic>
#include <thread>

#include "SimulatedSystem.h"
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

const unsigned long long kPlugin = 283ull << 48;
const int kCycles = 10000;

}  // namespace

TEST(WrapperReliability, FourHostThreadsAgainstTenThousandWorkerCycles) {
    std::atomic<int> polled{0};  // outlives the session: the worker's hook counts here
    CSimulatedSystem system;
    CWrapperSession s("piYQS9", "events.json", "LegacyPlugin=FakeLegacy\nPollInterval=255\n");
    std::vector<PI::CAdapterID> ids;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, s.Initialize(ids));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, s.Host().SetAdapterIDs({PI::CAdapterID(2, 3, 0, 0, 0)}));
    FAKELEGACY::CFakeLegacy* fake = NewestFake();
    ASSERT_NE(nullptr, fake);
    {
        // Every poll finds an event, so every cycle queues, rescans and wakes.
        std::lock_guard<std::recursive_mutex> lock(fake->SlotLock());
        fake->Fixture().m_EventQueues[0].m_PollCount = 1;
        QUORPLUGIN::COperationInfo poke;  // a change of access type 2: the worker runs a cycle after it
        poke.OperationID = 5001;
        poke.Type = 2;
        poke.AccessType = 2;
        fake->Fixture().m_Adapters[0].m_Operations.push_back(poke);
    }
    const std::vector<PI::CObject> tree = s.Topology();
    const unsigned long long adapter = s.Find(19007), drive = s.Find(19014), disk = s.Find(19015);

    std::atomic<bool> stop{false};
    std::atomic<long> answered{0}, fetched{0};
    auto loop = [&](auto body) {
        return std::thread([&, body] {
            while (!stop) {
                body();
                ++answered;
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(loop([&] {  // reads
        std::vector<PI::CProperty> props;
        EXPECT_EQ(0, s.Host().GetProperties(drive, props));
        EXPECT_EQ(0, s.Host().GetProperties(disk, props));
        std::vector<PI::CObject> objects;
        EXPECT_EQ(0, s.Host().GetTopology(objects));
        EXPECT_EQ(tree.size(), objects.size());
        std::vector<PI::COperation> ops;
        EXPECT_EQ(0, s.Host().GetOperations(adapter, ops));
    }));
    threads.push_back(loop([&] {  // single properties and sets
        PI::CProperty p(PI::_PROPERTY_ID(30005), true);
        EXPECT_EQ(0, s.Host().GetProperty(kPlugin, p));
        p.SetValue(255, 2, 255, 1u);
        EXPECT_EQ(0, s.Host().SetProperty(kPlugin, p));
        PI::CProperty estimate(PI::_PROPERTY_ID(30239), false);
        EXPECT_EQ(0, s.Host().GetProperty(drive, estimate));
    }));
    threads.push_back(loop([&] {  // operations: a reconfiguration marks everything busy
        PI::COperation op(PI::_OPERATION_ID(50011));
        EXPECT_EQ(0, s.Host().CheckOperation(adapter, op));
        EXPECT_EQ(0, s.Host().ExecuteOperation(adapter, op));
    }));
    threads.push_back(loop([&] {  // event fetches
        std::vector<PI::CEvent> events;
        EXPECT_EQ(0, s.Host().FetchEvents(events));
        fetched += long(events.size());
    }));

    // Count the polls; the call log is kept short.
    fake->SetHook([&](int slot, QUORPLUGIN::CIdentificationInfo&, int&) {
        if (slot == FAKELEGACY::SLOT_AdapterPoll) ++polled;
        fake->Calls().clear();
        return false;
    });
    auto polls = [&] { return polled.load(); };
    const int start = polls();
    while (polls() - start < kCycles && !HasFailure()) {
        PI::COperation poke(PI::_OPERATION_ID(50008));
        if (s.Host().ExecuteOperation(adapter, poke) != 0) {
            ADD_FAILURE() << "the change that asks for a cycle failed";
            break;
        }
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_GE(polls() - start, kCycles);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(fetched.load(), 0);
    // Every id the host knew at the start is still there.
    const std::vector<PI::CObject> after = s.Topology();
    ASSERT_EQ(tree.size(), after.size());
    for (size_t i = 0; i < tree.size(); ++i) EXPECT_EQ(tree[i].m_ID, after[i].m_ID);
    EXPECT_EQ(0, s.Host().DeInitialize());
    fake = nullptr;
}
