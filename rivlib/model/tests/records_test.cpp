/*
 * Checks typed reading of XML attributes, the reader that turns the binding's task XML into
 * Progress records, and the event collection. The task tests load text or a result code into the
 * fake binding, call GetProgressFromXml, then compare the return code, the records and the calls
 * the fake logged. The fake keeps its state between calls, so the fixture resets it before and
 * after each test. A failed read leaves the collection empty, even if earlier tasks in the text
 * were good.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "FsaTasks.h"
#include "FsaxFake.h"
#include "Records.h"

namespace {

TEST(AttributeList, ReadsByNameAndPosition) {
  XmlAttributeList_C list;
  struct {
    const char* value;
    bool expected;
  } bools[] = {{"1", true},  {"True", true}, {"true", true},   {"t", true},
               {"0", false}, {"yes", false}, {"false", false}, {"", false}};
  for (const auto& b : bools) {
    // A new list for each value: a lookup by name answers with the first entry of that name, so a
    // shared list would test "1" every time.
    XmlAttributeList_C one;
    one.Append("b", b.value);
    EXPECT_EQ(one.GetBool("b"), b.expected) << b.value;
  }
  EXPECT_FALSE(list.GetBool("missing"));
  // A null name is refused and adds nothing, while the null value appended below is kept and reads
  // as an empty string.
  EXPECT_FALSE(list.Append(nullptr, "x"));
  EXPECT_EQ(list.Count(), 0u);
  list.Append("a", nullptr);
  list.Append("count", "12");
  // A duplicate name gets its own entry. By name the first one answers (12); by position the
  // entries are a=0, count=1, count=2, so position 2 gives 99.
  list.Append("count", "99");
  list.Append("hex", "0x10");
  list.Append("neg", "-3");
  list.Append("big", "5000000000");
  EXPECT_TRUE(list.Exists("a"));
  EXPECT_STREQ(list.GetValue("a"), "");
  EXPECT_EQ(list.GetLong("count"), 12);
  // Hexadecimal text gives 0 here, whereas the task reader turns a taskID of "0x10" into 16.
  EXPECT_EQ(list.GetULong("hex"), 0u);
  EXPECT_EQ(list.GetI64("neg"), -3);
  // 5000000000 does not fit in 32 bits, so it needs the 64-bit reader. A negative text read as
  // unsigned gives 0 instead of wrapping round.
  EXPECT_EQ(list.GetU64("big"), 5000000000ULL);
  EXPECT_EQ(list.GetU64("neg"), 0u);
  EXPECT_STREQ(list.GetName(1), "count");
  EXPECT_EQ(list.GetName(99), nullptr);
  // The UL suffix selects the overload by position. Past the end, a value is an empty string and a
  // number is 0, but a name is null.
  EXPECT_STREQ(list.GetValue(99UL), "");
  EXPECT_EQ(list.GetLong(2UL), 99);
  EXPECT_EQ(list.GetLong(99UL), 0);
}

class TaskReader : public ::testing::Test {
 protected:
  void SetUp() override { fsaxfake::reset(); }
  void TearDown() override { fsaxfake::reset(); }
  Addr controller{0};
};

TEST_F(TaskReader, ReadsTasksFromTheBinding) {
  fsaxfake::setTasks(controller,
                     "<tasklist><task adapterID=\"0\" logicalDriveID=\"2\" taskType=\"3\" taskState=\"1\" "
                     "taskID=\"0x10\" taskPriority=\"1\" percentComplete=\"40\" furtherInformation=\"5\"/>"
                     "<other adapterID=\"9\"/>"
                     "<task adapterID=\"0\" channelID=\"1\" deviceID=\"4\" taskType=\"4\"></task></tasklist>");
  ProgressCollection tasks;
  // Starts at 99 so that the 0 below shows the reader sets the result itself on success.
  Ret r(99);
  GetProgressFromXml(tasks, controller, r);
  EXPECT_EQ(r.getReturn(), 0);
  ASSERT_EQ(tasks.getProgressCount(), 2u);
  auto list = tasks.getCollection();
  EXPECT_EQ(list[0].getTaskID(), 16u);
  EXPECT_EQ(list[0].getLogicalDrive(), 2u);
  EXPECT_EQ(list[0].getPercent(), 40u);
  EXPECT_EQ(list[0].getExplanation(), 5u);
  EXPECT_EQ(list[0].getPriority(), 1);
  EXPECT_EQ(list[1].getTaskID(), 16u);  // kept from the first task
  // An absent ID reads as 0x7FFFFFFF, which toXML writes as 2147483647. An absent priority becomes
  // 2; unlike the task ID, it is not carried over from the first task, which had 1.
  EXPECT_EQ(list[1].getLogicalDrive(), 0x7FFFFFFFu);
  EXPECT_EQ(list[1].getPriority(), 2);
  EXPECT_EQ(list[1].getDeviceAddr(), Addr(0, RIV_NOT_SET, RIV_NOT_SET, 1, 4));
  EXPECT_EQ(list[1].toXML(),
            "<Progress  type =\"4\" adapterID =\"0\" arrayID =\"2147483647\" logicalDriveID =\"2147483647\" "
            "channelID =\"1\" deviceID =\"4\" chunkID =\"2147483647\" status =\"0\" percent =\"0\" "
            "furtherInformation =\"0\" priority =\"2\" taskID =\"16\" />");
  EXPECT_NE(list[0].toXML().find(" logicalDrive =\"2\""), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(tasks.toXML().rfind("<ProgressCollection> <Progress ", 0), 0u);
  auto calls = fsaxfake::callsOf("fsaxGetTasks");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size, 4096u);
  EXPECT_EQ(calls[0].addrs[0], controller);

  Progress a = list[0], b = list[0];
  // The explanation takes no part in equality, but the percentage does.
  b.setExplanation(77);
  EXPECT_EQ(a, b);
  b.setPercent(1);
  EXPECT_NE(a, b);
}

TEST_F(TaskReader, FailuresAppendNothing) {
  // A nonzero scripted value is queued as the binding's own result and must come back unchanged.
  // With 0 the text reaches the parser, whose errors come back as -13.
  struct Case {
    const char* what;
    int scripted;
    const char* text;
    int expected;
  } cases[] = {
      {"binding: does not fit", -14, "", -14},
      {"binding: no root", -11, "", -11},
      {"unquoted value after a good task", 0, "<task adapterID=\"0\"/><task x=1>", -13},
      {"stray slash", 0, "<task adapterID=\"0\" /b>", -13},
  };
  for (const Case& c : cases) {
    fsaxfake::reset();
    if (c.scripted) fsaxfake::queueResult("fsaxGetTasks", c.scripted);
    fsaxfake::setTasks(controller, c.text);
    ProgressCollection tasks;
    Ret r;
    GetProgressFromXml(tasks, controller, r);
    EXPECT_EQ(r.getReturn(), c.expected) << c.what;
    EXPECT_EQ(tasks.getProgressCount(), 0u) << c.what;
    // One call even for -14: the reader does not try again after a failure.
    EXPECT_EQ(fsaxfake::count("fsaxGetTasks"), 1) << c.what;
  }
}

TEST(EventCollection, HoldsEventsWithTheirAttributes) {
  // The second argument is 2, yet five inserts succeed below, so it is no upper limit.
  StorEventCollection events(0, 2, 100);
  EXPECT_EQ(events.text.getSize(), 100u);
  StorEvent e;
  EXPECT_EQ(e.classCode, 0x7FFFFFFF);
  EXPECT_FALSE(e.eventAddress.isValid());
  e.attributes.Append("eventType", "status");
  for (int i = 0; i < 5; ++i) {
    e.eventCode = i;
    ASSERT_TRUE(events.InsertBack(e));
  }
  ASSERT_EQ(events.NumEntries(), 5u);
  EXPECT_EQ(events[4].eventCode, 4);
  EXPECT_STREQ(events[3].attributes.GetValue("eventType"), "status");
}

}  // namespace

namespace {

// With fixture set, the name is taken relative to the fixture directory; otherwise it is a
// complete path. A file that cannot be opened gives an empty string, which shows up later as a
// wrong task count.
std::string fixtureText(const char* name, bool fixture = true) {
  std::ifstream in(fixture ? std::string(RIVMODEL_FIXTURES) + "/" + name : std::string(name));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TaskReader, ReadsTheTaskListFixture) {
  fsaxfake::setTasks(controller, fixtureText("tasks.xml"));
  ProgressCollection tasks;
  Ret r;
  GetProgressFromXml(tasks, controller, r);
  ASSERT_EQ(r.getReturn(), 0);
  auto list = tasks.getCollection();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].getLogicalDrive(), 1u);
  EXPECT_EQ(list[0].getPercent(), 40u);
  EXPECT_EQ(list[1].getTaskID(), 16u);
  EXPECT_EQ(list[1].getExplanation(), 7u);
  EXPECT_EQ(list[1].getDeviceAddr(), Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 2));
}

// The task text the real C layer writes for the two-controller scenario's
// first controller (the binding's golden text, regenerated by
// scripts/regen-fsa-two-golden.sh): its scrub, drive verify, rebuild and
// reconfiguration with their addresses and progress.
TEST_F(TaskReader, ReadsTheRealTaskTextOfTheTwoControllerScenario) {
  fsaxfake::setTasks(controller, fixtureText(FSA_TWO_TASKS, false));
  ProgressCollection tasks;
  Ret r;
  GetProgressFromXml(tasks, controller, r);
  ASSERT_EQ(r.getReturn(), 0);
  auto list = tasks.getCollection();
  ASSERT_EQ(list.size(), 4u);
  // Rows follow the order of the tasks in the text, whose IDs run from 1 to 4, hence the i + 1
  // below.
  const struct {
    uint32_t logical;  // RIV_NOT_SET for the drive's task
    int type;
    uint32_t percent;
  } expected[] = {{3, 4, 10}, {RIV_NOT_SET, 5, 0}, {2, 1, 20}, {5, 6, 50}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].getTaskID(), i + 1) << i;
    EXPECT_EQ(list[i].getType(), EnumTaskType(expected[i].type)) << i;
    EXPECT_EQ(list[i].getPercent(), expected[i].percent) << i;
    // Row 1 belongs to a physical drive, so its channel and device (1, 8) are checked after the
    // loop instead.
    if (expected[i].logical != RIV_NOT_SET) EXPECT_EQ(list[i].getLogicalDrive(), expected[i].logical) << i;
  }
  EXPECT_EQ(list[1].getDeviceAddr(), Addr(0, RIV_NOT_SET, RIV_NOT_SET, 1, 8));
}

}  // namespace
