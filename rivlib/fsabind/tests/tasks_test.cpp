// Background tasks of the simulated FSA controller through the library's
// entries: Task XML of the controller, a logical drive and a hard drive,
// task priorities and aborts.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaLogicalDrive.h"
#include "FsaRivlibC.h"
#include "FsaTasks.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

// Keeps the rest of the scenario but only the FSA family. The new object holds a copy of that
// section, made before the old families are overwritten.
nlohmann::json TkScenario() {
  std::ifstream in(FSA_ONE_SCENARIO);
  nlohmann::json scenario = nlohmann::json::parse(in);
  scenario["families"] = nlohmann::json{{"fsa", scenario["families"]["fsa"]}};
  return scenario;
}

TEST(FsaTaskTables, TypesStatesAndPriorities) {
  // The index is the function code and the value the reported task type, so code 1 gives 5. Codes
  // past the table must give 0, which the two checks after the loop try with the first such code
  // and the largest.
  const int32_t types[] = {1, 5, 0, 1, 0, 6, 0, 4, 6, 4, 0, 0, 3, 0, 7, 2, 2, 6, 0, 4, 0, 2, 9, 10, 11, 6, 4, 12, 13};
  for (uint32_t f = 0; f < 29; ++f) EXPECT_EQ(fsaTaskType(f), types[f]) << f;
  EXPECT_EQ(fsaTaskType(29), 0);
  EXPECT_EQ(fsaTaskType(0xFFFFFFFF), 0);
  const int32_t states[] = {2, 4, 1, 3, 5, 0, 0};
  for (uint32_t s = 0; s < 7; ++s) EXPECT_EQ(fsaTaskState(s), states[s]) << s;
  // The count runs beyond the 29 codes of the type table. Together with the refusals named below
  // it notices a code that gains or loses its priority without listing them all.
  int takes = 0;
  for (uint32_t f = 0; f < 40; ++f) takes += fsaTaskTakesPriority(f);
  EXPECT_EQ(takes, 18);
  for (uint32_t f : {0u, 1u, 2u, 12u, 19u, 20u, 28u}) EXPECT_FALSE(fsaTaskTakesPriority(f)) << f;
}

// Boots a simulated controller, then lets the tests place tasks straight into the model and read
// them back through the library's entries. Tests see configuration changes only after calling
// Rebuild, because configText is a copy of the last text.
class FsaTasksTest : public vztest::SimTest {
 protected:
  void SetUp() override {
    vztest::SimTest::SetUp();
    sim::Options o;
    o.clock_mode = sim::Clock::Mode::Live;
    ASSERT_TRUE(m_Sim.Boot(Scenario(), o));
    model = m_Sim.Family<simfsa::FsaModel>("fsa");
    // A fatal failure in SetUp keeps the test body from running, so the tests use model without
    // checking it.
    ASSERT_NE(model, nullptr);
    // Tasks stand still, so their progress is what the test sets.
    model->update_adapter(0, [](simfsa::Adapter& a) { a.tasks.rate = 0; });
    Rebuild();
  }
  // SetUp calls this before booting, so a derived fixture changes the simulated system by
  // overriding it alone.
  virtual nlohmann::json Scenario() { return TkScenario(); }
  void TearDown() override {
    // The library is finished before the base fixture takes its part down; keep this order.
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  void Rebuild() {
    // The buffer starts zeroed because the text is read as a C string. If the call fails, the
    // ASSERT leaves this function and configText keeps the previous text.
    std::vector<char> config(1 << 20, 0);
    ASSERT_EQ(fsaxGetSystemConfig(config.data(), config.size()).getReturn(), 0);
    configText = config.data();
  }
  // Returns the new task's id, which the tests need to address it. With the default end, progress
  // counts in thousandths: a current value of 250 is reported as 25 percent.
  uint32_t AddTask(uint32_t code, uint32_t object, uint32_t current = 0, uint32_t data2 = 0) {
    uint32_t id = 0;
    model->update_adapter(0, [&](simfsa::Adapter& a) {
      simfsa::Task t;
      t.id = id = a.tasks.nextId++;
      t.code = code;
      t.object = object;
      t.currentTick = current;
      t.data2 = data2;
      a.tasks.list.push_back(t);
    });
    return id;
  }
  // The controller's handle of a drive on bus 0 (the same in both forms).
  static uint32_t DeviceHandle(const simfsa::Disk& d) { return (d.bus << 7) | (d.lun << 4) | d.target; }
  // 0 stands for a task that is not in the list, so the expected values have to be other than 0.
  uint32_t TaskStatus(uint32_t id) {
    for (const simfsa::Task& t : model->adapter(0).tasks.list)
      if (t.id == id) return t.status;
    return 0;
  }
  Ret Tasks(const Addr& at, std::string& xml) {
    std::vector<char> buffer(1 << 16, 0);
    // Goes in as the buffer's capacity and is used after the call as the length of the text.
    unsigned long length = buffer.size();
    const Ret r = fsaxGetTasks(at, buffer.data(), length);
    xml.assign(buffer.data(), length);
    return r;
  }
  static std::vector<std::string> TaskLines(const std::string& xml) {
    std::vector<std::string> lines;
    // Matches only self-closed, lower-case task elements, so the TaskCollection tags around them
    // are not counted.
    static const std::regex task("<task[^>]*/>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), task); it != std::sregex_iterator(); ++it)
      lines.push_back(it->str());
    return lines;
  }
  FsaAdapterC* Controller() {
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) return static_cast<FsaAdapterC*>(c);
    return nullptr;
  }
  Addr DriveAddr(uint32_t id) {
    for (StorObjectC* c : Controller()->childList())
      if (c->isInstanceOf("FsaLogicalDrive") && static_cast<LogicalDriveC*>(c)->logicalDriveID == id) {
        Addr a;
        c->initAddr(a);
        return a;
      }
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the test goes on with the controller's address.
    ADD_FAILURE() << "no logical drive " << id;
    return Addr(0);
  }

  std::shared_ptr<simfsa::FsaModel> model;
  std::string configText;
};

TEST_F(FsaTasksTest, ControllerTasksAsTaskXml) {
  std::string xml;
  ASSERT_EQ(Tasks(Addr(0), xml).getReturn(), 0) << xml;
  // With no tasks the call still succeeds and returns an empty collection, so the tasks seen later
  // are the ones added here.
  EXPECT_EQ(xml, "<TaskCollection>\n</TaskCollection>\n");

  const uint32_t rebuild = AddTask(106, 0, 250);  // a rebuild on container 0
  const simfsa::Disk disk = model->adapter(0).disks.at(1);
  const uint32_t verify = AddTask(3, DeviceHandle(disk), 500);  // a verify on a drive
  AddTask(302, 0);                                              // a snapshot update: never reported
  ASSERT_EQ(Tasks(Addr(0), xml).getReturn(), 0) << xml;
  const std::vector<std::string> lines = TaskLines(xml);
  ASSERT_EQ(lines.size(), 2u) << xml;
  EXPECT_EQ(lines[0], "<task adapterID=\"0\" logicalDriveID=\"0\" taskType=\"6\" taskState=\"2\" taskID=\"" +
                          std::to_string(rebuild) +
                          "\" taskPriority=\"2\" percentComplete=\"25\" furtherInformation=\"0\"/>");
  // A task on a drive is reported by channel and device, worked out from the handle it was added
  // with, instead of by logical drive. 500 of 1000 gives 50 percent.
  EXPECT_EQ(lines[1], "<task adapterID=\"0\" channelID=\"" + std::to_string(disk.bus) + "\" deviceID=\"" +
                          std::to_string(disk.target) + "\" taskType=\"5\" taskState=\"2\" taskID=\"" +
                          std::to_string(verify) +
                          "\" taskPriority=\"2\" percentComplete=\"50\" furtherInformation=\"0\"/>");

  // The drive and the disk report their own.
  ASSERT_EQ(Tasks(DriveAddr(0), xml).getReturn(), 0) << xml;
  ASSERT_EQ(TaskLines(xml).size(), 1u) << xml;
  EXPECT_NE(xml.find("taskType=\"6\""), std::string::npos) << xml;
  ASSERT_EQ(Tasks(Addr(0, RIV_NOT_SET, RIV_NOT_SET, disk.bus, disk.target), xml).getReturn(), 0) << xml;
  ASSERT_EQ(TaskLines(xml).size(), 1u) << xml;
  EXPECT_NE(xml.find("taskID=\"" + std::to_string(verify) + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("taskType=\"5\""), std::string::npos) << xml;

  // An unknown node.
  EXPECT_EQ(Tasks(Addr(7), xml).getReturn(), -12);
}

TEST_F(FsaTasksTest, AScrubThatOnlyReadsIsAVerify) {
  // The last argument, 2, marks the scrub as one that only reads. Asked through the drive it
  // becomes type 5, with the 2 passed on as further information; asked through the controller the
  // same task stays type 4.
  AddTask(107, 0, 100, 0x2);
  std::string xml;
  ASSERT_EQ(Tasks(DriveAddr(0), xml).getReturn(), 0) << xml;
  ASSERT_EQ(TaskLines(xml).size(), 1u) << xml;
  EXPECT_NE(xml.find("taskType=\"5\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("furtherInformation=\"2\""), std::string::npos) << xml;
  // The controller's list reports the scrub as it is.
  ASSERT_EQ(Tasks(Addr(0), xml).getReturn(), 0) << xml;
  EXPECT_NE(xml.find("taskType=\"4\""), std::string::npos) << xml;
}

// The logical drive's element in the last configuration text.
std::string TkDriveElement(const std::string& config, uint32_t id) {
  // Gives the drive's opening tag, or an empty string if there is none. The quote after the number
  // keeps drive 1 from matching drive 10.
  const std::regex drive("<LogicalDrive [^>]*logicalDriveID=\"" + std::to_string(id) + "\"[^>]*>");
  std::smatch m;
  return std::regex_search(config, m, drive) ? m.str() : std::string();
}

TEST_F(FsaTasksTest, TasksInProgressSetTheDrivesSubState) {
  // The element must exist first: a search in an empty string finds nothing either, and the next
  // check would then pass without having looked at a drive.
  ASSERT_FALSE(TkDriveElement(configText, 0).empty()) << configText;
  EXPECT_EQ(TkDriveElement(configText, 0).find("subState=\"7\""), std::string::npos);

  const uint32_t rebuild = AddTask(106, 0, 250);
  Rebuild();
  std::string drive = TkDriveElement(configText, 0);
  EXPECT_NE(drive.find("subState=\"7\""), std::string::npos) << drive;
  // The leading space makes this match the whole attribute name and not the end of a longer one.
  EXPECT_NE(drive.find(" state=\"3\""), std::string::npos) << drive;

  // Finished, the next build no longer shows it.
  model->update_adapter(0, [&](simfsa::Adapter& a) {
    // The task stays in the list with status 3, so the build has to go by the status and not by
    // the task's presence.
    for (simfsa::Task& t : a.tasks.list)
      if (t.id == rebuild) t.status = 3;
  });
  Rebuild();
  drive = TkDriveElement(configText, 0);
  EXPECT_EQ(drive.find("subState=\"7\""), std::string::npos) << drive;
}

TEST_F(FsaTasksTest, PriorityOfTasks) {
  const simfsa::Disk disk = model->adapter(0).disks.at(1);
  // A verify on a drive is a task that takes no priority, so setting one must fail with -1.
  const uint32_t verify = AddTask(3, DeviceHandle(disk));
  const unsigned long opens = hwio::call_count("flock");
  EXPECT_EQ(fsaxSetTaskPriority(Addr(0), verify, EnumPriorityLevel(0)).getReturn(), -1);
  EXPECT_EQ(hwio::call_count("flock"), opens);  // no read-write open

  // Low, medium (and any other level) and high: delays 100, 50 and 0 on
  // the task's container.
  const uint32_t scrub = AddTask(107, 0);
  // Level 7 stands for the levels outside the named ones and must give the same delay as medium.
  const struct {
    int level;
    uint32_t delay;
  } levels[] = {{0, 100}, {1, 50}, {7, 50}, {2, 0}};
  for (const auto& l : levels) {
    // Cleared for each level, so that the log holds only the commands of the one call that
    // follows.
    model->clear_fib_log();
    EXPECT_EQ(fsaxSetTaskPriority(Addr(0), scrub, EnumPriorityLevel(l.level)).getReturn(), 0) << l.level;
    size_t sets = 0;
    for (const simfsa::FibRecord& f : model->fib_log())
      if (f.command == 500 && f.subcommand == 25) {
        ++sets;
        EXPECT_EQ(f.params[0], 0u);
        EXPECT_EQ(f.params[1], l.delay) << l.level;
      }
    // Without this count a call that sent nothing would pass, because the checks inside the loop
    // would not run.
    EXPECT_EQ(sets, 1u) << l.level;
  }

  const Ret missing = fsaxSetTaskPriority(Addr(0), 999, EnumPriorityLevel(1));
  EXPECT_EQ(missing.getReturn(), -5);
  EXPECT_EQ(missing.getAPIReturn(), 100);
  // The task exists, but the call is refused because it is addressed to a logical drive and not to
  // the controller.
  EXPECT_EQ(fsaxSetTaskPriority(DriveAddr(0), scrub, EnumPriorityLevel(1)).getReturn(), -1);
}

TEST_F(FsaTasksTest, AbortsAndRefusals) {
  const uint32_t scrub = AddTask(107, 0);
  EXPECT_EQ(fsaxAbortTask(Addr(0), scrub).getReturn(), 0);
  // The abort is checked in the model too, where the task must now have the finished status 3.
  EXPECT_EQ(TaskStatus(scrub), 3u);

  // The controller does not stop rebuilds.
  const uint32_t rebuild = AddTask(106, 1);
  const Ret r = fsaxAbortTask(Addr(0), rebuild);
  EXPECT_EQ(r.getReturn(), -5);
  // An unknown task also returns -5, as the last check shows, so the API return is what tells that
  // the controller refused.
  EXPECT_EQ(r.getAPIReturn(), 176);
  EXPECT_EQ(TaskStatus(rebuild), 102u);

  EXPECT_EQ(fsaxAbortTask(Addr(0), 999).getReturn(), -5);
}

// The quiet controller with one more drive (container 4) striped over two
// member containers (2 and 3, on the third disk).
nlohmann::json TkMemberScenario() {
  nlohmann::json scenario = TkScenario();
  nlohmann::json& config = scenario["families"]["fsa"]["adapters"][0]["config"];
  for (uint32_t i = 0; i < 2; ++i) {
    // One member's piece of the third disk. The second one has entry 7, container 3 and start
    // 1100128, just where the first ends (1000128 + 100000), so they do not overlap. container2
    // and index2 tie the piece to drive 4 and its place in it.
    const nlohmann::json part = {{"entry", 6 + i},
                                 {"start", 1000128 + 100000 * i},
                                 {"length", 100000},
                                 {"slice", 2},
                                 {"type", 1},
                                 {"container", 2 + i},
                                 {"members", 1},
                                 {"index", 0},
                                 {"uid", 0x5A000003 + i},
                                 {"container2", 4},
                                 {"members2", 2},
                                 {"index2", i}};
    // The same piece goes into the slice's partitions and into the controller's table, so a change
    // to part reaches both.
    config["slices"][2]["partitions"].push_back(part);
    config["table"].push_back(part);
    // The drive's own entries name the member containers, holding no space.
    config["table"].push_back({{"entry", 8 + i},
                               {"start", 0},
                               {"length", 100000},
                               {"slice", 2 + i},
                               {"type", 3},
                               {"container", 4},
                               {"members", 2},
                               {"index", i},
                               {"uid", 0x5A000005}});
    config["containers"].push_back({{"number", 2 + i},
                                    {"blocks", 100000},
                                    {"uid", 0x5A000003 + i},
                                    {"type", 1},
                                    {"entries", nlohmann::json::array({6 + i})}});
  }
  // The size is the sum of the two members, 2 x 100000 blocks, and entries 8 and 9 are the ones
  // added in the loop.
  config["containers"].push_back({{"number", 4},
                                  {"blocks", 200000},
                                  {"uid", 0x5A000005},
                                  {"type", 3},
                                  {"entries", nlohmann::json::array({8, 9})}});
  return scenario;
}

// Runs the same setup on the system with member containers; only the scenario differs.
class FsaMemberTasksTest : public FsaTasksTest {
 protected:
  nlohmann::json Scenario() override { return TkMemberScenario(); }
};

TEST_F(FsaMemberTasksTest, DriveOfMemberContainers) {
  FsaLogicalDriveC* drive = nullptr;
  for (StorObjectC* c : Controller()->childList())
    if (c->isInstanceOf("FsaLogicalDrive") && static_cast<LogicalDriveC*>(c)->logicalDriveID == 4)
      drive = static_cast<FsaLogicalDriveC*>(c);
  ASSERT_NE(drive, nullptr) << configText;
  // Each member container must appear as one secondary record of the drive; the task checks below
  // rest on this.
  ASSERT_EQ(drive->secondaryRecords().size(), 2u) << configText;

  // One task on each member: the drive reports the least advanced.
  const uint32_t first = AddTask(107, 2, 300);
  // The members are at 30 and 12 percent, and the drive must show a single task with the lower
  // value, 12. The task added last is the lower one, so reporting simply the first found would
  // fail.
  const uint32_t second = AddTask(107, 3, 120);
  std::string xml;
  ASSERT_EQ(Tasks(DriveAddr(4), xml).getReturn(), 0) << xml;
  ASSERT_EQ(TaskLines(xml).size(), 1u) << xml;
  EXPECT_NE(xml.find("logicalDriveID=\"4\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("percentComplete=\"12\""), std::string::npos) << xml;

  // Aborting one aborts the other member's too, the requested one first.
  model->clear_fib_log();
  ASSERT_EQ(fsaxAbortTask(Addr(0), second).getReturn(), 0);
  EXPECT_EQ(TaskStatus(first), 3u);
  EXPECT_EQ(TaskStatus(second), 3u);
  // The final statuses do not show the order of the aborts, so it is read from the command log,
  // where the first parameter is the task's id.
  std::vector<uint32_t> aborted;
  for (const simfsa::FibRecord& f : model->fib_log())
    if (f.command == 700 && f.subcommand == 104) aborted.push_back(f.params[0]);
  EXPECT_EQ(aborted, (std::vector<uint32_t>{second, first}));
}

}  // namespace
