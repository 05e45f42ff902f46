// The plugin object: its properties and the poll interval kept in the ini
// file, its one operation, and the event fetch.
#include "WrapperSession.h"

using namespace wrappertest;

namespace {

std::string Text(const PI::CProperty& p) {
  std::string t;
  p.GetValue(t);
  return t;
}

// The -1 start lies outside 2 to 255, so a read that leaves value untouched cannot match a stored
// interval.
int Range(const PI::CProperty& p) {
  int value = -1;
  p.GetValue(value);
  return value;
}

// Builds the property as a host would send it, with limits 2 and 255 and step 1. The value itself
// may lie outside those limits, as 1000 and -3 do below.
PI::CProperty Interval(int value) {
  PI::CProperty p(PI::_PROPERTY_ID(30005), true);
  p.SetValue(value, 2, 255, 1u);
  return p;
}

// The plugin object's id carries 287 in its top 16 bits and zero in the rest; the same number
// shows up in its location text, "Plugin:ID=287".
const unsigned long long kPlugin = 287ull << 48;

}  // namespace

TEST(WrapperPlugin, PropertiesInOrderAndThePollIntervalFromTheIni) {
  struct Row {
    const char* ini;  // PollInterval line, or none
    int expected;
  } rows[] = {{"", 2},
              {"PollInterval=0\n", 2},
              {"PollInterval=1\n", 2},
              {"PollInterval=17\n", 17},
              {"PollInterval=300\n", 255},
              {"PollInterval=-5\n", 255},
              {"PollInterval=abc\n", 2}};
  // Each row gets its own session, because the interval under test is the one read from the ini at
  // start. A missing line, 0, 1 and "abc" all end at 2, and 300 ends at 255. A negative number in
  // the ini ends at 255 too, whereas a host that sets -3 gets 2.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ini);
    CWrapperSession s("piZdxTEVO", "two_adapters.json", std::string("LegacyPlugin=FakeLegacy\n") + r.ini);
    std::vector<PI::CAdapterID> ids;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, s.Initialize(ids));
    testing::internal::GetCapturedStdout();
    std::vector<PI::CProperty> list;
    ASSERT_EQ(0, s.Host().GetProperties(kPlugin, list));
    std::vector<int> order;
    for (const PI::CProperty& p : list) order.push_back(int(p.GetID()));
    // The order has to be asserted before going on, since the checks below pick properties by
    // position: list[5] is the interval only if 30005 comes last.
    ASSERT_EQ((std::vector<int>{30003, 30004, 30137, 30007, 30099, 30005}), order);
    EXPECT_EQ("Fake Storage", Text(list[0]));
    EXPECT_EQ("Plugin:ID=287", Text(list[2]));
    EXPECT_EQ(0, list[2].GetHelpID());
    EXPECT_EQ("TEVO-Plugin", Text(list[3]));
    EXPECT_EQ(23157, list[3].GetHelpID());
    EXPECT_EQ("2.3.19", Text(list[4]));
    EXPECT_EQ(23160, list[4].GetHelpID());
    EXPECT_FALSE(list[4].IsSettable());
    int value = 0, minimum = 0, maximum = 0;
    unsigned step = 0;
    ASSERT_EQ(0, list[5].GetValue(value, minimum, maximum, step));
    EXPECT_EQ(r.expected, value);
    EXPECT_EQ(2, minimum);
    EXPECT_EQ(255, maximum);
    EXPECT_EQ(1u, step);
    EXPECT_TRUE(list[5].IsSettable());
    EXPECT_EQ(23158, list[5].GetHelpID());
    EXPECT_EQ(21007, int(list[5].GetUnits()));
    // The same text must come back when the property is asked for by its id instead of in the
    // list.
    EXPECT_EQ("2.3.19", s.Text(kPlugin, 30099));
    EXPECT_EQ(0, s.Host().DeInitialize());
  }
}

TEST(WrapperPlugin, SettingThePollIntervalWritesTheIniAndCountsAChange) {
  CWrapperSession s("piZdxTEVO", "two_adapters.json");
  std::vector<PI::CAdapterID> ids;
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, s.Initialize(ids));
  testing::internal::GetCapturedStdout();
  struct Row {
    int set, stored;
  } rows[] = {{0, 2}, {1, 2}, {2, 2}, {77, 77}, {255, 255}, {1000, 255}, {-3, 2}};
  // All rows share one session, so each starts from the value the row before it stored. The first
  // three all store 2, and the counter must still move for each of them.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    const unsigned before = s.Topology()[0].m_ChangeCounter;
    ASSERT_EQ(0, s.Host().SetProperty(kPlugin, Interval(r.set)));
    EXPECT_EQ(before + 1, s.Topology()[0].m_ChangeCounter);
    // The closing newline makes the match exact: without it, a search for "PollInterval=2" would
    // also be met by "PollInterval=255".
    EXPECT_NE(std::string::npos, ReadFile(s.IniPath()).find("PollInterval=" + std::to_string(r.stored) + "\n"));
    PI::CProperty read(PI::_PROPERTY_ID(30005), false);
    ASSERT_EQ(0, s.Host().GetProperty(kPlugin, read));
    EXPECT_EQ(r.stored, Range(read));
    // Each read of one property counts as a change of the object.
    EXPECT_EQ(before + 2, s.Topology()[0].m_ChangeCounter);
  }
  // A list stops at its first refusal; what came before stays set.
  EXPECT_EQ(20004, s.Host().SetProperties(kPlugin,
                                          {Interval(9), PI::CProperty(PI::_PROPERTY_ID(30007), false), Interval(11)}));
  // Finding 9 rather than 11 shows that the third entry was not reached after the refusal.
  EXPECT_NE(std::string::npos, ReadFile(s.IniPath()).find("PollInterval=9\n"));
  EXPECT_EQ(0, s.Host().SetProperties(kPlugin, {}));
  EXPECT_EQ(0, s.Host().DeInitialize());
}

TEST(WrapperPlugin, OperationCheckAndFetch) {
  CWrapperSession s("piZdxTEVO", "two_adapters.json");
  std::vector<PI::CAdapterID> ids;
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, s.Initialize(ids));
  testing::internal::GetCapturedStdout();
  std::vector<PI::COperation> ops;
  ASSERT_EQ(0, s.Host().GetOperations(kPlugin, ops));
  ASSERT_EQ(1u, ops.size());
  const PI::COperation& op = ops[0];
  EXPECT_EQ(50002, int(op.GetID()));
  EXPECT_EQ(50002, op.GetTextID());
  EXPECT_EQ(6, int(op.GetType()));
  EXPECT_EQ(1, int(op.GetAccessType()));
  EXPECT_EQ(1, int(op.GetJobType()));
  EXPECT_EQ(1, int(op.GetConfirmationType()));
  EXPECT_EQ(1, op.GetConfirmationID());
  EXPECT_EQ(0, op.GetExtra());
  EXPECT_EQ(1, int(op.GetActionType()));

  PI::COperation check(PI::_OPERATION_ID(50002));
  // Both fields start with values other than the expected 1, so the checks below pass only if
  // CheckOperation overwrote them.
  check.SetConfirmationType(5);
  check.SetConfirmationID(77);
  ASSERT_EQ(0, s.Host().CheckOperation(kPlugin, check));
  EXPECT_EQ(1, int(check.GetConfirmationType()));
  EXPECT_EQ(1, check.GetConfirmationID());
  // Operation 50000 is not in the plugin's list of operations, yet checking it still returns 0.
  PI::COperation other(PI::_OPERATION_ID(50000));
  EXPECT_EQ(0, s.Host().CheckOperation(kPlugin, other));

  // An empty queue gives an operation without events.
  std::vector<PI::CEvent> events;
  EXPECT_EQ(0, s.Host().FetchEvents(events));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(0, s.Host().DeInitialize());
}
