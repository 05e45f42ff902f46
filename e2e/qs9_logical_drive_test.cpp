// A QS9 logical drive through the whole road: vzhost (as a process) loads
// libpiYQS9, which loads libKestrunRaidAPIQS9 over the simulated controller
// of the default scenario. One scripted host session starts a consistency
// check on the mirror, follows its activity and progress until the
// completion event, renames the drive and deletes it; every step's output is
// checked. The scenario is the default one with a faster check, so that the
// session runs in seconds of wall time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using nlohmann::json;

const int KIND_LOGICAL_DRIVE = 19014;
// Host ids of what the session uses.
const int OP_START_CHECK_FIX = 50076;  // the default controller repairs what it finds
const int OP_DELETE = 50050;
const int PROP_NAME = 30007;
const int PROP_ACTIVITY = 30054;
const int PROP_CHECK_PROGRESS = 30234;
const int ACTIVITY_IDLE = 40102;
const int ACTIVITY_CHECK_FIX = 40164;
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

TEST_F(Qs9LogicalDriveSession, CheckFollowRenameDelete) {
  // The mirror of the default scenario.
  json first = Run({"topology"});
  ASSERT_EQ(1u, first.size());
  std::string drive;
  for (const json& o : first[0]["objects"])
    if (o["kind"] == KIND_LOGICAL_DRIVE && o["name"] == "System") drive = o["id_hex"];
  ASSERT_FALSE(drive.empty()) << first.dump();

  const std::string script = m_Dir.Write("session.txt", "check " + drive +
                                                            " 50076\n"
                                                            "exec " +
                                                            drive +
                                                            " 50076\n"
                                                            "props " +
                                                            drive +
                                                            " 30054\n"
                                                            "props " +
                                                            drive +
                                                            " 30234\n"
                                                            "events --wait 30\n"
                                                            "props " +
                                                            drive +
                                                            " 30234\n"
                                                            "events --wait 30\n"
                                                            "props " +
                                                            drive +
                                                            " 30054\n"
                                                            "setprop " +
                                                            drive +
                                                            " 30007 Boot\n"
                                                            "events --wait 10\n"
                                                            "props " +
                                                            drive +
                                                            " 30007\n"
                                                            "exec " +
                                                            drive +
                                                            " 50050\n"
                                                            "events --wait 10\n"
                                                            "topology\n");
  json r = Run({"script", script});
  ASSERT_EQ(14u, r.size()) << r.dump();
  for (const json& step : r) EXPECT_EQ(0, step["result"]["code"]) << step.dump();

  // Checked and started; the drive shows a repairing check at once.
  EXPECT_EQ(OP_START_CHECK_FIX, r[0]["operation"]["id"]);
  EXPECT_EQ(OP_START_CHECK_FIX, r[1]["operation"]["id"]);
  const json* activity = Property(r[2], PROP_ACTIVITY);
  ASSERT_NE(nullptr, activity) << r[2].dump();
  EXPECT_EQ(ACTIVITY_CHECK_FIX, (*activity)["value"]);

  // Progress while it runs, never going back; the start event, then the
  // completion event (a check may finish by the second progress read).
  const json* progress = Property(r[3], PROP_CHECK_PROGRESS);
  ASSERT_NE(nullptr, progress) << r[3].dump();
  EXPECT_EQ(-1, (*progress)["supported_client"]);
  const int p1 = (*progress)["value"];
  EXPECT_GE(p1, 0);
  EXPECT_LE(p1, 100);
  std::vector<int> events = EventIds(r[4], drive);
  EXPECT_TRUE(Has(events, EVENT_CHECK_STARTED)) << r[4].dump();
  progress = Property(r[5], PROP_CHECK_PROGRESS);
  ASSERT_NE(nullptr, progress) << r[5].dump();
  if ((*progress)["supported_client"] == -1) {
    EXPECT_GE((*progress)["value"].get<int>(), p1);
    EXPECT_LE((*progress)["value"].get<int>(), 100);
  }
  for (int id : EventIds(r[6], drive)) events.push_back(id);
  EXPECT_TRUE(Has(events, EVENT_CHECK_DONE)) << r[6].dump();
  activity = Property(r[7], PROP_ACTIVITY);
  ASSERT_NE(nullptr, activity) << r[7].dump();
  EXPECT_EQ(ACTIVITY_IDLE, (*activity)["value"]);

  // Renamed: the event carries the new name, the drive reads it back.
  EXPECT_EQ("Boot", r[8]["property"]["value"]);
  EXPECT_TRUE(Has(EventIds(r[9], drive), EVENT_RENAMED)) << r[9].dump();
  for (const json& e : r[9]["events"]) {
    if (e["event"] == EVENT_RENAMED) {
      EXPECT_EQ("Boot", e["source"]);
    }
  }
  const json* name = Property(r[10], PROP_NAME);
  ASSERT_NE(nullptr, name) << r[10].dump();
  EXPECT_EQ("Boot", (*name)["value"]);

  // Deleted: the event, and the drive is gone from the tree.
  EXPECT_EQ(OP_DELETE, r[11]["operation"]["id"]);
  EXPECT_TRUE(Has(EventIds(r[12], drive), EVENT_DELETED)) << r[12].dump();
  bool left = false;
  for (const json& o : r[13]["objects"]) {
    if (o["kind"] == KIND_LOGICAL_DRIVE && (o["id_hex"] == drive || o["name"] == "Boot")) left = true;
  }
  EXPECT_FALSE(left) << r[13].dump();
}

}  // namespace
