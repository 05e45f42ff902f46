// A QS9 logical drive through the whole road: vzhost (as a process) loads
// libpiYQS9, which loads libKestrunRaidAPIQS9 over the simulated controller
// of the default scenario. One scripted host session creates a mirror on two
// free disks, starts a consistency check on it, follows its activity and
// progress until the completion event, renames the drive and deletes it;
// every step's output is checked. The scenario is the default one with a
// faster check and without its RAID 5, so that two disks the plug-in shows
// are free and the session runs in seconds of wall time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;

const int KIND_ADAPTER = 19007;
const int KIND_DISK = 19015;
const int KIND_LOGICAL_DRIVE = 19014;
// Host ids of what the session uses.
const int OP_START_CHECK_FIX = 50076;  // the default controller repairs what it finds
const int OP_DELETE = 50050;
const int OP_CREATE = 50000;
const int RAID1 = 40009;
const int PROP_LEVEL = 30045;
const int PROP_NAME = 30007;
const int PROP_ACTIVITY = 30054;
const int PROP_CHECK_PROGRESS = 30234;
const int ACTIVITY_IDLE = 40102;
const int ACTIVITY_CHECK_FIX = 40164;
const int EVENT_CREATED = 10080;
const int EVENT_CHECK_STARTED = 10406;
const int EVENT_CHECK_DONE = 10407;
const int EVENT_RENAMED = 10091;
const int EVENT_DELETED = 10081;

class Qs9LogicalDriveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    json scenario = json::parse(vztest::ReadFile(vztest::SourceDir() + "/sim/scenarios/default.json"));
    // 8 s for a whole check at the default rate.
    scenario["families"]["qs9"]["ms_per_percent"] = 80;
    json& arrays = scenario["families"]["qs9"]["adapters"][0]["arrays"];
    for (size_t i = 0; i < arrays.size(); ++i) {
      if (arrays[i]["name"] == "Data") arrays.erase(i);
    }
    m_Scenario = m_Dir.Write("default-fast-check.json", scenario.dump());
  }
  json Run(const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"--json", "--simulate", m_Scenario, "--plugin",
                                     vztest::LibDir() + "/libpiYQS9.so"};
    args.insert(args.end(), commands.begin(), commands.end());
    vztest::RunResult r = vztest::RunVzhost(args);
    EXPECT_TRUE(r.Exited(0)) << r;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r;
    if (doc.is_discarded() || doc["plugins"].empty()) return json::array();
    return doc["plugins"][0]["results"];
  }

  vztest::TempDir m_Dir{"qs9e2e"};
  std::string m_Scenario;
};

const json* Property(const json& result, int id) {
  if (!result.contains("property") || result["property"]["id"] != id) return nullptr;
  return &result["property"];
}

std::vector<int> EventIds(const json& result, const std::string& object) {
  std::vector<int> ids;
  for (const json& e : result["events"])
    if (e["object_hex"] == object) ids.push_back(e["event"].get<int>());
  return ids;
}

bool Has(const std::vector<int>& ids, int id) {
  for (int i : ids)
    if (i == id) return true;
  return false;
}

TEST_F(Qs9LogicalDriveSession, CreateCheckFollowRenameDelete) {
  // The adapter, and the two disks the RAID 5 left free.
  json first = Run({"topology"});
  ASSERT_EQ(1u, first.size());
  std::string adapter, disk2, disk3;
  for (const json& o : first[0]["objects"]) {
    if (o["kind"] == KIND_ADAPTER) adapter = o["id_hex"];
    if (o["kind"] == KIND_DISK && o["name"] == "VZSIM HD120B (2)") disk2 = o["id_hex"];
    if (o["kind"] == KIND_DISK && o["name"] == "VZSIM HD120B (3)") disk3 = o["id_hex"];
  }
  ASSERT_FALSE(adapter.empty() || disk2.empty() || disk3.empty()) << first.dump();

  // Each step's index in the results.
  std::vector<std::string> lines;
  auto step = [&lines](const std::string& line) {
    lines.push_back(line);
    return lines.size() - 1;
  };
  const size_t create =
      step("exec " + adapter + " 50000 ld level=40009 size=0 drives=" + disk2 + "," + disk3 + " 30007=Mirror");
  const size_t created = step("events --wait 10");
  const size_t tree = step("topology");
  const size_t level = step("props name:Mirror 30045");
  const size_t check = step("check name:Mirror 50076");
  const size_t start = step("exec name:Mirror 50076");
  const size_t busy = step("props name:Mirror 30054");
  const size_t progress1 = step("props name:Mirror 30234");
  const size_t started = step("events --wait 30");
  const size_t progress2 = step("props name:Mirror 30234");
  const size_t done = step("events --wait 30");
  const size_t idle = step("props name:Mirror 30054");
  const size_t rename = step("setprop name:Mirror 30007 Boot");
  const size_t renamed = step("events --wait 10");
  const size_t readName = step("props name:Boot 30007");
  const size_t remove = step("exec name:Boot 50050");
  const size_t removed = step("events --wait 10");
  const size_t last = step("topology");
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  json r = Run({"script", m_Dir.Write("session.txt", text)});
  ASSERT_EQ(lines.size(), r.size()) << r.dump();
  for (const json& s : r) EXPECT_EQ(0, s["result"]["code"]) << s.dump();

  // Created: the operation carried the mirror, the adapter reports it, and
  // the tree shows it with its level.
  EXPECT_EQ(OP_CREATE, r[create]["operation"]["id"]);
  ASSERT_EQ(1u, r[create]["operation"]["logical_drives"].size()) << r[create].dump();
  EXPECT_EQ(RAID1, r[create]["operation"]["logical_drives"][0]["level"]);
  EXPECT_TRUE(Has(EventIds(r[created], adapter), EVENT_CREATED)) << r[created].dump();
  std::string drive;
  for (const json& o : r[tree]["objects"])
    if (o["kind"] == KIND_LOGICAL_DRIVE && o["name"] == "Mirror") drive = o["id_hex"];
  ASSERT_FALSE(drive.empty()) << r[tree].dump();
  const json* raid = Property(r[level], PROP_LEVEL);
  ASSERT_NE(nullptr, raid) << r[level].dump();
  EXPECT_EQ(RAID1, (*raid)["value"]);

  // Checked and started; the drive shows a repairing check at once.
  EXPECT_EQ(OP_START_CHECK_FIX, r[check]["operation"]["id"]);
  EXPECT_EQ(OP_START_CHECK_FIX, r[start]["operation"]["id"]);
  const json* activity = Property(r[busy], PROP_ACTIVITY);
  ASSERT_NE(nullptr, activity) << r[busy].dump();
  EXPECT_EQ(ACTIVITY_CHECK_FIX, (*activity)["value"]);

  // Progress while it runs, never going back; the start event, then the
  // completion event (a check may finish by the second progress read).
  const json* progress = Property(r[progress1], PROP_CHECK_PROGRESS);
  ASSERT_NE(nullptr, progress) << r[progress1].dump();
  EXPECT_EQ(-1, (*progress)["supported_client"]);
  const int p1 = (*progress)["value"];
  EXPECT_GE(p1, 0);
  EXPECT_LE(p1, 100);
  std::vector<int> events = EventIds(r[started], drive);
  EXPECT_TRUE(Has(events, EVENT_CHECK_STARTED)) << r[started].dump();
  progress = Property(r[progress2], PROP_CHECK_PROGRESS);
  ASSERT_NE(nullptr, progress) << r[progress2].dump();
  if ((*progress)["supported_client"] == -1) {
    EXPECT_GE((*progress)["value"].get<int>(), p1);
    EXPECT_LE((*progress)["value"].get<int>(), 100);
  }
  for (int id : EventIds(r[done], drive)) events.push_back(id);
  EXPECT_TRUE(Has(events, EVENT_CHECK_DONE)) << r[done].dump();
  activity = Property(r[idle], PROP_ACTIVITY);
  ASSERT_NE(nullptr, activity) << r[idle].dump();
  EXPECT_EQ(ACTIVITY_IDLE, (*activity)["value"]);

  // Renamed: the event carries the new name, the drive reads it back.
  EXPECT_EQ("Boot", r[rename]["property"]["value"]);
  EXPECT_TRUE(Has(EventIds(r[renamed], drive), EVENT_RENAMED)) << r[renamed].dump();
  for (const json& e : r[renamed]["events"]) {
    if (e["event"] == EVENT_RENAMED) {
      EXPECT_EQ("Boot", e["source"]);
    }
  }
  const json* name = Property(r[readName], PROP_NAME);
  ASSERT_NE(nullptr, name) << r[readName].dump();
  EXPECT_EQ("Boot", (*name)["value"]);

  // Deleted: the event, and the drive is gone from the tree; the scenario's
  // own mirror is still there.
  EXPECT_EQ(OP_DELETE, r[remove]["operation"]["id"]);
  EXPECT_TRUE(Has(EventIds(r[removed], drive), EVENT_DELETED)) << r[removed].dump();
  bool left = false, system = false;
  for (const json& o : r[last]["objects"]) {
    if (o["kind"] == KIND_LOGICAL_DRIVE && (o["id_hex"] == drive || o["name"] == "Boot")) left = true;
    if (o["kind"] == KIND_LOGICAL_DRIVE && o["name"] == "System") system = true;
  }
  EXPECT_FALSE(left) << r[last].dump();
  EXPECT_TRUE(system) << r[last].dump();
}

}  // namespace
