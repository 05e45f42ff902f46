// ccstart as a process: its code runs in a runner with a simulated system
// whose spy server answers on 127.0.0.1:5554; what the server received comes
// back as (opcode, first payload word) pairs. ccstart never prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "vztest/process.h"

namespace {

using nlohmann::json;
using Frames = std::vector<std::pair<unsigned, unsigned>>;

enum : unsigned {
  kRegister = 10,
  kUnregister = 11,
  kLdId = 102,
  kLdCount = 106,
  kMode = 110,
  kState = 114,
  kStartCheck = 150,
  kControllers = 207,
};

struct Result {
  vztest::RunResult run;
  Frames frames;
  // The ids a check was started on, in order.
  std::vector<unsigned> Started() const {
    std::vector<unsigned> ids;
    for (auto& f : frames)
      if (f.first == kStartCheck) ids.push_back(f.second);
    return ids;
  }
};

// A logical drive of the spy section.
json Ld(unsigned id, int mode, int status = 0, const char* activity = nullptr) {
  json d = {{"id", id}, {"mode", mode}, {"status", status}, {"drives", json::array()}};
  if (activity) d["activity"] = activity;
  return d;
}

json Spy(int controllers, json lds) {
  json c = json::array();
  for (int i = 0; i < controllers; ++i) c.push_back({{"name", "SATA RAID " + std::to_string(i)}});
  return {{"controllers", c}, {"logical_drives", lds}};
}

// Replies the spy client awaits in these runs: a server that stops answering
// costs this, not the production bound, per unanswered request.
const char kReplyTimeoutMs[] = "200";

Result RunCcstart(const json& scenario, const std::vector<std::string>& faults = {},
                  const std::vector<std::string>& args = {}) {
  std::string base = ::testing::TempDir() + "ccstart_" + std::to_string(::getpid());
  std::string scenarioFile = base + ".json", logFile = base + ".log";
  std::ofstream(scenarioFile) << scenario.dump();
  std::remove(logFile.c_str());
  std::vector<std::string> all = {scenarioFile, logFile};
  for (const std::string& f : faults) {
    all.push_back("--fault");
    all.push_back(f);
  }
  all.push_back("--reply-timeout");
  all.push_back(kReplyTimeoutMs);
  all.push_back("--");
  all.insert(all.end(), args.begin(), args.end());
  Result r;
  r.run = vztest::Run(CCSTART_SIM, all);
  std::ifstream log(logFile);
  unsigned opcode = 0, word = 0;
  while (log >> opcode >> word) r.frames.emplace_back(opcode, word);
  std::remove(scenarioFile.c_str());
  std::remove(logFile.c_str());
  return r;
}

json WithSpy(const json& spy) { return {{"families", {{"spy", spy}}}}; }

// Every request in order for one healthy mirror and one stripe.
TEST(Ccstart, AsksInTurnAndStartsTheCheckOnAHealthyMirror) {
  Result r = RunCcstart(WithSpy(Spy(1, json::array({Ld(7, 2), Ld(8, 1)}))), {}, {"--ignored", "x"});
  EXPECT_TRUE(r.run.Exited(0)) << r.run;
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.err, "");
  Frames want = {{kRegister, 0}, {kControllers, 0}, {kLdCount, 0},   {kLdId, 0},  {kMode, 7},
                 {kState, 7},    {kState, 7},       {kState, 7},     {kState, 7}, {kStartCheck, 7},
                 {kLdId, 1},     {kMode, 8},        {kUnregister, 0}};
  EXPECT_EQ(r.frames, want);
}

// Only idle, healthy mirrors (mode 2 or 3, status 0, no activity) get a check;
// with two controllers the list is walked twice and the second pass finds the
// checks already running.
TEST(Ccstart, PicksOnlyIdleHealthyMirrorsOncePerControllerPass) {
  json lds = json::array({Ld(0, 2), Ld(1, 1), Ld(2, 3, 1), Ld(3, 2, 0, "rebuild"), Ld(4, 2, 0, "init"),
                          Ld(5, 2, 0, "check"), Ld(6, 3), Ld(9, 2, 2)});
  Result r = RunCcstart(WithSpy(Spy(2, lds)));
  EXPECT_TRUE(r.run.Exited(0)) << r.run;
  EXPECT_EQ(r.run.out + r.run.err, "");
  EXPECT_EQ(r.Started(), (std::vector<unsigned>{0, 6}));
  int passes = 0;
  for (auto& f : r.frames) passes += f.first == kLdCount;
  EXPECT_EQ(passes, 2);
}

struct FailCase {
  const char* name;
  json scenario;
  std::vector<std::string> faults;
  int exit;
  std::vector<unsigned> started;
  bool any_frame;  // the server heard from ccstart at all
};

class CcstartFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(CcstartFailure, SilentWithItsExitStatus) {
  const FailCase& c = GetParam();
  Result r = RunCcstart(c.scenario, c.faults);
  EXPECT_TRUE(r.run.Exited(c.exit)) << r.run;
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.err, "");
  EXPECT_EQ(r.Started(), c.started);
  EXPECT_EQ(!r.frames.empty(), c.any_frame);
}

json TwoMirrors() { return WithSpy(Spy(1, json::array({Ld(0, 2), Ld(1, 2)}))); }

INSTANTIATE_TEST_SUITE_P(Table, CcstartFailure,
                         ::testing::Values(
                             // The server's port refuses the connection.
                             FailCase{"ServerDown",
                                      {{"families", {{"spy", Spy(1, json::array({Ld(0, 2)}))}}},
                                       {"hwio_faults",
                                        json::array({{{"call", "connect"}, {"errno", 111}, {"persistent", true}}})}},
                                      {},
                                      1,
                                      {},
                                      false},
                             FailCase{"RegistrationRefused", TwoMirrors(), {"refuse:10:1:1"}, 1, {}, true},
                             FailCase{"NoControllers", WithSpy(Spy(0, json::array({Ld(0, 2)}))), {}, 0, {}, true},
                             FailCase{"ControllerCountRefused", TwoMirrors(), {"refuse:207:2:1"}, 0, {}, true},
                             FailCase{"DriveCountRefused", TwoMirrors(), {"refuse:106:2:1"}, 0, {}, true},
                             // The first drive's state request is refused: that drive is skipped,
                             // the next one still gets its check.
                             FailCase{"StateRequestRefused", TwoMirrors(), {"refuse:114:2:1"}, 0, {1}, true},
                             FailCase{"EveryStateRequestRefused", TwoMirrors(), {"refuse:114:2:-1"}, 0, {}, true},
                             FailCase{"ModeRequestRefused", TwoMirrors(), {"refuse:110:2:1"}, 0, {1}, true},
                             // A refused start is not retried and changes nothing else.
                             FailCase{"StartRefused", TwoMirrors(), {"refuse:150:4:1"}, 0, {0, 1}, true},
                             FailCase{"ServerHangsUpMidReply", TwoMirrors(), {"close-payload:114:0:-1"}, 0, {}, true},
                             // Counts no server could mean (every answer a long text or a long
                             // list) end the run instead of looping for ever.
                             FailCase{"EveryAnswerALongText", TwoMirrors(), {"long-text:0:0:-1"}, 1, {}, true},
                             FailCase{"EveryAnswerALongList", TwoMirrors(), {"long-list:0:0:-1"}, 1, {}, true},
                             FailCase{"DriveCountALongText", TwoMirrors(), {"long-text:106:0:-1"}, 1, {}, true},
                             // The server stops answering at one request: that request fails
                             // once its reply is overdue, the run goes on over a new
                             // connection and ends with the status of a failed request.
                             FailCase{"NoReplyToRegistration", TwoMirrors(), {"no-reply:10:0:1"}, 1, {}, true},
                             FailCase{"NoReplyToControllerCount", TwoMirrors(), {"no-reply:207:0:1"}, 0, {}, true},
                             FailCase{"NoReplyToDriveCount", TwoMirrors(), {"no-reply:106:0:1"}, 0, {}, true},
                             FailCase{"NoReplyToDriveId", TwoMirrors(), {"no-reply:102:0:1"}, 0, {1}, true},
                             FailCase{"NoReplyToMode", TwoMirrors(), {"no-reply:110:0:1"}, 0, {1}, true},
                             FailCase{"NoReplyToState", TwoMirrors(), {"no-reply:114:0:1"}, 0, {1}, true},
                             FailCase{"NoReplyToStart", TwoMirrors(), {"no-reply:150:0:1"}, 0, {0, 1}, true},
                             FailCase{"NoReplyToUnregistration", TwoMirrors(), {"no-reply:11:0:1"}, 0, {0, 1}, true},
                             FailCase{"NoReplyToAnyState", TwoMirrors(), {"no-reply:114:0:-1"}, 0, {}, true},
                             FailCase{"NoReplyAtAll", TwoMirrors(), {"no-reply:0:0:-1"}, 1, {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
