// The plumbing plug-ins of the host's interface share: routing of an id to
// its record, busy marks, ids and the event fetch.
#include <gtest/gtest.h>
#include <pi/PIPlugin.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Runs the helpers that plug-ins share on small lists in memory, with no plug-in loaded. The two
// empty types derived from PI::CObject let a handler tell by its argument's type which list a
// record came from. Lists, counters and locks belong to the single test, so the tests do not
// depend on their order. A lock has to be initialised by Init() before it can be taken.
struct CAdapterRec : PI::CObject {};
struct CDriveRec : PI::CObject {};

PI::CObject WithID(unsigned long long id) {
  PI::CObject o;
  o.SetID(id);
  return o;
}

template <typename T>
std::vector<T> Records(std::initializer_list<unsigned long long> ids) {
  std::vector<T> list;
  for (unsigned long long id : ids) {
    T r;
    r.SetID(id);
    list.push_back(r);
  }
  return list;
}

TEST(PIPluginRouting, FirstRecordWithTheIdInListOrderServesAndNoneGives20008) {
  auto adapters = Records<CAdapterRec>({1, 2});
  auto drives = Records<CDriveRec>({2, 3});
  std::string served;
  // HandRecord passes the record with its own type, so the lambda is compiled once for each list
  // type. The result is ten times the id, so 30 shows that record 3 was handed over.
  auto handler = [&](auto& r) -> int {
    served = std::is_same<std::decay_t<decltype(r)>, CAdapterRec>::value ? "adapter" : "drive";
    return int(r.GetID()) * 10;
  };
  struct Case {
    unsigned long long id;
    int result;
    const char* kind;
  };
  // Id 2 is in both lists and the adapter serves it, since that list is passed first. Id 4 is in
  // neither: the handler does not run and 20008 comes back.
  for (const Case& c : {Case{1, 10, "adapter"}, Case{2, 20, "adapter"}, Case{3, 30, "drive"}, Case{4, 20008, ""}}) {
    served.clear();
    EXPECT_EQ(PI::HandRecord(c.id, handler, adapters, drives), c.result) << c.id;
    EXPECT_EQ(served, c.kind) << c.id;
  }
}

TEST(PIPluginRouting, ALockThatCannotBeTakenGivesTheCallersCodeAndRunsNothing) {
  TLX::Threading::Native_OS::CRdWrtLock lock;  // not initialised: every take fails
  bool ran = false;
  // The comma expression sets ran and returns 0, so a function run by mistake would show both in
  // the flag and in the result.
  EXPECT_EQ(PI::UnderDataLock(lock, PI::SIDE_READ, 20000, [&] { return ran = true, 0; }), 20000);
  EXPECT_FALSE(ran);
  ASSERT_EQ(lock.Init(), 1);
  EXPECT_EQ(PI::UnderDataLock(lock, PI::SIDE_WRITE, 20000, [&] { return ran = true, 7; }), 7);
  EXPECT_TRUE(ran);
}

TEST(PIPluginRouting, OnePropertyRaisesTheCounterWhateverTheReaderReturns) {
  std::mutex state;
  struct Case {
    int readerResult;
    std::vector<int> found;
    int result;
  };
  // Two properties found: the first, 30005, is the answer. None found despite success: 20000. A
  // reader's error, 20004, wins even though it left a property in the list.
  for (const Case& c : {Case{0, {30005, 30007}, 0}, Case{0, {}, 20000}, Case{20004, {30005}, 20004}}) {
    PI::CObject record;
    std::vector<PI::CProperty> list;
    // Starts with id 1, so an answer that was left alone can be told from one that was filled in.
    PI::CProperty answer(PI::_PROPERTY_ID(1), false);
    const int rc = PI::AnswerOneProperty(record, list, answer, state, [&](PI::CObject&) {
      for (int id : c.found) list.push_back(PI::CProperty(PI::_PROPERTY_ID(id), false));
      return c.readerResult;
    });
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(record.GetChangeCounter(), 1u);
    EXPECT_EQ(int(answer.GetID()), c.result == 0 ? c.found.front() : 1);
  }
}

TEST(PIPluginIds, ModuleNumberAboveARunningNumber) {
  unsigned long long counter = 0;
  EXPECT_EQ(PI::NewObjectID(282, counter), 282ULL << 48);
  // Only the low 16 bits of the module number fit above bit 48, so 0x10114 becomes 0x0114. The
  // counter belongs to the caller and goes up by one per id, here from 1 to 2.
  EXPECT_EQ(PI::NewObjectID(0x10114, counter), (0x0114ULL << 48) | 1);
  EXPECT_EQ(counter, 2u);
}

TEST(PIPluginBusy, AllOrTheFirstMatchOnly) {
  PI::CObject plugin = WithID(9);
  auto adapters = Records<CAdapterRec>({1, 2});
  auto drives = Records<CDriveRec>({2, 3});
  // Both drives, 2 and 3, satisfy the condition, yet only the first is marked.
  PI::MarkFirstBusy(drives, [](const CDriveRec& r) { return r.GetID() >= 2; });
  EXPECT_EQ(drives[0].GetBusy(), 1);
  EXPECT_EQ(drives[1].GetBusy(), 0);
  PI::MarkFirstBusy(adapters, [](const CAdapterRec&) { return false; });
  EXPECT_EQ(adapters[0].GetBusy() + adapters[1].GetBusy(), 0);
  // drives[0] is busy already. The sum of 5 over five records shows that the mark is set to 1 and
  // not counted up.
  PI::SetBusyAll(1, plugin, adapters, drives);
  EXPECT_EQ(
      plugin.GetBusy() + adapters[0].GetBusy() + adapters[1].GetBusy() + drives[0].GetBusy() + drives[1].GetBusy(), 5);
  PI::SetBusyAll(0, plugin, adapters, drives);
  EXPECT_EQ(plugin.GetBusy() + adapters[1].GetBusy() + drives[0].GetBusy(), 0);
}

TEST(PIPluginEvents, FetchTakesTheQueueOldestFirstAndABusyQueueKeepsIt) {
  TLX::Threading::Native_OS::CRdWrtLock lock;
  ASSERT_EQ(lock.Init(), 1);
  std::vector<PI::CEvent> queue(3);
  for (int i = 0; i < 3; ++i) queue[i].SetEventID(100 + i);
  PI::COperation operation = PI::EventFetchOperation();
  operation.AddEvent(PI::CEvent());  // a stale one the fetch clears

  {
    // The lock is the worker's; its owner thread could take it again.
    std::promise<void> taken, done;
    // Two promises fix the order: taken tells that the worker holds the lock, done lets it go.
    // Without the first, the fetch could run before the lock was held.
    std::thread worker([&] {
      TLX::Threading::CSyncGuard held;
      lock.WriteLock(held, -1);
      taken.set_value();
      done.get_future().wait();
    });
    taken.get_future().wait();
    EXPECT_FALSE(PI::TakeQueuedEvents(lock, queue, operation));
    // Has to come before join(), as the worker waits for it. Once joined, the worker's guard is
    // gone and the lock is free for the second fetch.
    done.set_value();
    worker.join();
  }
  // The stale event is gone although the fetch failed, so the operation is cleared even when the
  // queue cannot be read.
  EXPECT_EQ(operation.GetEventCount(), 0);
  EXPECT_EQ(queue.size(), 3u);

  EXPECT_TRUE(PI::TakeQueuedEvents(lock, queue, operation));
  ASSERT_EQ(operation.GetEventCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(int(operation.GetEvent(i).GetEventID()), 100 + i);
  EXPECT_TRUE(queue.empty());
}

TEST(PIPluginObject, EventFetchOperationAndPollIntervalProperty) {
  const PI::COperation op = PI::EventFetchOperation();
  EXPECT_EQ(int(op.GetID()), 50002);
  EXPECT_EQ(int(op.GetAccessType()), 1);
  EXPECT_EQ(int(op.GetConfirmationType()), 1);
  const PI::CProperty p = PI::PollIntervalProperty(7);
  int value = 0, low = 0, high = 0;
  unsigned step = 0;
  ASSERT_EQ(p.GetValue(value, low, high, step), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 255);
  EXPECT_TRUE(p.IsSettable());
  EXPECT_EQ(p.GetHelpID(), 23158);
}

TEST(PIPluginStart, InitialisationsRunInOrderAndStopAtTheFirstFailure) {
  std::vector<int> ran;
  int failedWith = 0;
  std::string failedText;
  // Builds a step that notes its number and returns the given result. It captures n and result by
  // value because it is called after this lambda has returned.
  auto step = [&](int n, int result) { return [&ran, n, result] { return ran.push_back(n), result; }; };
  auto failed = [&](int r, const char* text) {
    failedWith = r;
    failedText = text;
  };
  EXPECT_TRUE(PI::InitInOrder({{step(1, 1), "one"}, {step(2, 1), "two"}}, failed));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(failedWith, 0);
  ran.clear();
  // A step's result of 1 means success and 0 failure. Step two fails, so three is never run and
  // the callback gets the text of two.
  EXPECT_FALSE(PI::InitInOrder({{step(1, 1), "one"}, {step(2, 0), "two"}, {step(3, 1), "three"}}, failed));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(failedWith, 0);
  EXPECT_EQ(failedText, "two");
}

}  // namespace
