// The stand-in of libvormlib.so: resident only while a system with a
// "vormlib" section is installed, in the variant the section asks for; its
// calls reach that system's model, which logs them and applies its faults.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/vormlib_family.h"
#include "vormlib/vormlib.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

struct StandIn {
  void* handle = nullptr;
  PFN_InitVormLib init = nullptr;
  PFN_VormLibCommand command = nullptr;
  PFN_PollVormLib poll = nullptr;
  PFN_GetDllVersion version = nullptr;
  // Success means only that the library was loaded. An entry point it does not export is left null
  // by dlsym, as GetDllVersion is in the "no_version" variant, so a test checks a pointer that may
  // be absent before calling it.
  bool Open() {
    handle = dlopen("libvormlib.so", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    init = reinterpret_cast<PFN_InitVormLib>(dlsym(handle, "InitVormLib"));
    command = reinterpret_cast<PFN_VormLibCommand>(dlsym(handle, "VormLibCommand"));
    poll = reinterpret_cast<PFN_PollVormLib>(dlsym(handle, "PollVormLib"));
    version = reinterpret_cast<PFN_GetDllVersion>(dlsym(handle, "GetDllVersion"));
    return true;
  }
  ~StandIn() {
    // A failed Open() leaves the handle null, and there is then no reference to give back.
    if (handle != nullptr) dlclose(handle);
  }
};

class VormStandIn : public vztest::SimTest {
 protected:
  // The ASSERT sits in a helper, so a failed boot ends only this function; the test body goes on
  // and its next checks fail as well.
  void Boot(const json& section) { ASSERT_TRUE(m_Sim.Boot({{"families", {{"vormlib", section}}}})); }
  // The reference points into the model of the system now installed. Ask for it again after every
  // Boot instead of keeping it across a Shutdown.
  simvormlib::VormModel& Model() { return m_Sim.Family<simvormlib::VormFamily>("vormlib")->model(); }
};

// Adapter 0 has two queued notifications, and adapter 1 has one raw byte laid over its built
// record, so the two can be told apart in any reply. Each call returns a fresh object, which tests
// extend with faults, actions or drives before booting.
json TwoAdapters() {
  return {{"version", {{"first", "4"}, {"second", "11.07"}}},
          {"adapters",
           {{{"controller_type", "0x0518"}, {"firmware", "1F43"}, {"max_channels", 4}, {"notifications", {3, 10}}},
            {{"controller_type", "0x2110"}, {"extended_info", {{"100", "0x5A"}}}}}}};
}

TEST_F(VormStandIn, ServesTheInstalledModel) {
  Boot(TwoAdapters());
  StandIn lib;
  ASSERT_TRUE(lib.Open()) << dlerror();
  ASSERT_NE(nullptr, lib.version);
  // Only the low byte is compared; it matches the two adapters of the section.
  EXPECT_EQ(2, lib.init() & 0xFF);

  VormVersion v;
  // The fill makes a text that was not written, or not terminated, show up in the string
  // comparisons.
  memset(&v, 0x55, sizeof(v));
  lib.version(&v);
  EXPECT_STREQ("4", v.first);
  EXPECT_STREQ("11.07", v.second);

  vormlib::ExtendedAdapterInfo info;
  ASSERT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
  EXPECT_EQ(0x518u, info.controllerType());
  // Exactly four bytes are compared, without relying on a terminator after them.
  EXPECT_EQ(0, memcmp("1F43", info.firmware(), 4));
  EXPECT_EQ(4, info.maxChannels());
  ASSERT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(info), &info));
  EXPECT_EQ(0x2110u, info.controllerType());
  // The key "100" of "extended_info" is a decimal offset into the record, and its value replaces
  // the byte that was built there.
  EXPECT_EQ(0x5A, info.bytes[100]);
  // An adapter the library does not manage, and a command it does not know.
  EXPECT_NE(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 2, 0, 0, sizeof(info), &info) & 0xFF);
  EXPECT_NE(0, lib.command(0xF3, 0, 0, 0, 0, nullptr) & 0xFF);

  // Notifications come in order, then 0.
  for (uint32_t expected : {3u, 10u, 0u}) {
    VormNotification n;
    // Without the fill, a poll that wrote nothing could pass the last round by finding a 0 left on
    // the stack.
    memset(&n, 0xEE, sizeof(n));
    ASSERT_EQ(0, lib.poll(0, &n));
    EXPECT_EQ(expected, n.number);
  }

  std::vector<simvormlib::VormRequest> log = Model().log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ("InitVormLib", log[0].entry);
  EXPECT_EQ("GetDllVersion", log[1].entry);
  EXPECT_EQ("VormLibCommand", log[2].entry);
  EXPECT_EQ(VORM_GET_EXTENDED_ADAPTER_INFO, log[2].code);
  EXPECT_EQ(0, log[2].adapter);
  EXPECT_EQ(int(sizeof(info)), log[2].length);
  EXPECT_EQ(sizeof(info), log[2].reply.size());
  EXPECT_EQ(0, log[2].status);
}

// The model is found once per installed system: each system booted in turn
// is served, whether or not it is made where the last one was, and a system
// without the family is served none.
TEST_F(VormStandIn, EachSystemInTurnIsServedItsOwnModel) {
  // The channel count goes 1, 2, 3 over the rounds, so an answer from an earlier round's model
  // would show the wrong number.
  for (int round = 0; round < 3; ++round) {
    json section = TwoAdapters();
    section["adapters"][0]["max_channels"] = round + 1;
    Boot(section);
    // This shared pointer keeps the model alive past the Shutdown below. The null expected there
    // therefore shows that the lookup follows the installed system, not the lifetime of the model.
    std::shared_ptr<simvormlib::VormModel> m = simvormlib::current_model();
    ASSERT_EQ(&Model(), m.get());
    vormlib::ExtendedAdapterInfo info;
    ASSERT_EQ(0, m->command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
    EXPECT_EQ(round + 1, info.maxChannels());
    m_Sim.Shutdown();
    EXPECT_EQ(nullptr, simvormlib::current_model());
    ASSERT_TRUE(m_Sim.Boot({{"families", json::object()}}));
    EXPECT_EQ(nullptr, simvormlib::current_model());
    m_Sim.Shutdown();
  }
}

// RTLD_NOLOAD only reports a library that is already resident, so the first check loads nothing
// itself.
TEST_F(VormStandIn, VariantsAndAbsence) {
  // Nothing installed: the plain name finds nothing.
  EXPECT_EQ(nullptr, dlopen("libvormlib.so", RTLD_NOW | RTLD_NOLOAD));
  {
    Boot({{"library", "none"}});
    StandIn lib;
    EXPECT_FALSE(lib.Open());
    m_Sim.Shutdown();
  }
  {
    Boot({{"library", "no_version"}});
    StandIn lib;
    ASSERT_TRUE(lib.Open());
    EXPECT_NE(nullptr, lib.command);
    EXPECT_EQ(nullptr, lib.version);
  }
}

TEST_F(VormStandIn, FaultsByEntryCodeAdapterAndRawCommand) {
  json s = TwoAdapters();
  // Faults with no "persistent" act once. "after" counts matching calls only: the second fault
  // lets adapter 1's first 0x68 call pass, fails the next with 4 and is then spent, and adapter
  // 0's calls do not count towards it.
  s["faults"] = {
      // Higher bits with a zero low byte: the caller reads success.
      {{"entry", "VormLibCommand"}, {"code", "0x68"}, {"adapter", 0}, {"status", "0x300"}},
      {{"code", "0x68"}, {"adapter", 1}, {"status", 4}, {"after", 1}},
      {{"raw_command", 200}, {"sub_command", 5}, {"kind", "corrupt"}, {"offset", 208}, {"length", 1}},
      {{"entry", "PollVormLib"}, {"kind", "short"}, {"keep", 0}, {"persistent", true}},
  };
  Boot(s);
  StandIn lib;
  ASSERT_TRUE(lib.Open());
  vormlib::ExtendedAdapterInfo info;
  // The whole status comes back unmasked; 0x300 & 0xFF is 0, which is what a caller looking at the
  // low byte sees.
  EXPECT_EQ(0x300, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(info), &info));
  EXPECT_EQ(4, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(info), &info));
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(info), &info));  // once only

  // The key is adapter 0, channel 1, target 2, and the raw record below must name the same drive
  // in params[0] and params[1] to read this page.
  Model().set_drive_page(0, 1, 2, std::vector<uint8_t>(512, 0x11));
  uint8_t page[512];
  VormRawCommand raw;
  memset(&raw, 0, sizeof(raw));
  raw.command = 200;
  raw.subCommand = 5;
  raw.params[0] = 1;
  raw.params[1] = 2;
  raw.dataLength = sizeof(page);
  raw.direction = 1;
  raw.data = page;
  // The length argument is 0 because the size of a raw reply travels in the record's dataLength;
  // the log still shows 512 reply bytes. The fault inverts one byte at offset 208, so 0x11 becomes
  // 0xEE and its neighbour stays.
  ASSERT_EQ(0, lib.command(VORM_ISSUE_VORMLIB_PASSTHRU, 0, 0, 0, 0, &raw));
  EXPECT_EQ(0xEE, page[208]);  // inverted
  EXPECT_EQ(0x11, page[209]);

  VormNotification n;
  EXPECT_EQ(0, lib.poll(0, &n));
  EXPECT_EQ(0u, n.number);  // the reply cut to nothing: notification 3 is lost to the caller

  std::vector<simvormlib::VormRequest> log = Model().log();
  // The poll is the last entry, so the raw command is the one before it.
  const simvormlib::VormRequest& r = log[log.size() - 2];
  EXPECT_EQ(200u, r.raw_command);
  EXPECT_EQ(5u, r.sub_command);
  EXPECT_EQ(512u, r.reply.size());
}

// A dead adapter: each call naming it waits the library's time-out on the
// simulated clock, then fails; the other adapter's calls cost no time.
TEST_F(VormStandIn, AFaultWithADelayWaitsOnTheClockThenFails) {
  json s = TwoAdapters();
  // No entry or code is given, so commands and polls of adapter 1 both match. With no status given
  // either, the caller gets the default, 1.
  s["faults"] = {{{"adapter", 1}, {"persistent", true}, {"delay_ms", 10000}}};
  Boot(s);
  StandIn lib;
  ASSERT_TRUE(lib.Open());
  sim::Clock& clock = m_Sim.System().clock();
  const int64_t start = clock.steady_ms();
  vormlib::ExtendedAdapterInfo info;
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
  EXPECT_EQ(start, clock.steady_ms());
  EXPECT_EQ(1, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(info), &info));
  EXPECT_EQ(start + 10000, clock.steady_ms());
  VormNotification n;
  EXPECT_EQ(1, lib.poll(1, &n));
  EXPECT_EQ(start + 20000, clock.steady_ms());
  // A shortened reply cannot be combined with a delay, and the scenario is refused when it is
  // parsed.
  EXPECT_THROW(sim::System::from_json({{"families",
                                        {{"vormlib", {{"faults", {{{"kind", "short"}, {"delay_ms", 5}}}}}}}}}),
               sim::ScenarioError);
}

// The firmware can refuse a query for one drive only: a fault names the
// drive by the command's parameters (words 3 and 4 of a raw command) and a
// pass-through by its SCSI operation code.
TEST_F(VormStandIn, FaultsOfOneDriveAndOneScsiCommand) {
  json s = TwoAdapters();
  s["adapters"][0]["drives"] = {{{"channel", 0}, {"target", 1}}, {{"channel", 0}, {"target", 2}}};
  // Keys left out match anything: the last fault names a target but no channel. A fault with no
  // status fails its call with 1.
  s["faults"] = {
      {{"code", "0x62"}, {"channel", 0}, {"target", 1}, {"cdb", "0x00"}, {"persistent", true}},
      {{"raw_command", 200}, {"sub_command", 5}, {"channel", 0}, {"target", 2}, {"persistent", true}},
      {{"code", "0x25"}, {"target", 2}, {"persistent", true}},
  };
  Boot(s);
  StandIn lib;
  ASSERT_TRUE(lib.Open());
  auto scsi = [&](int target, uint8_t op) {
    VormScsiPassThru block;
    memset(&block, 0, sizeof(block));
    block.flags = 0x08;
    block.cdb[0] = op;
    block.cdbLength = 6;
    // The data pointer leads into the block itself, so the block has to stay where it is until the
    // call returns.
    block.data = block.area;
    block.dataLength = VORM_PASSTHRU_DATA;
    return lib.command(VORM_BREVIX_SCSI_PASSTHRU, 0, 0, target, sizeof(block), &block);
  };
  EXPECT_EQ(1, scsi(1, 0x00));  // test unit ready of drive 0:1
  EXPECT_EQ(0, scsi(1, 0x12));  // its inquiry
  EXPECT_EQ(0, scsi(2, 0x00));  // the other drive
  uint8_t page[512];
  auto raw = [&](uint32_t target) {
    VormRawCommand cmd;
    memset(&cmd, 0, sizeof(cmd));
    cmd.command = 200;
    cmd.subCommand = 5;
    cmd.params[0] = 0;
    cmd.params[1] = target;
    cmd.dataLength = sizeof(page);
    cmd.direction = 1;
    cmd.data = page;
    // Both command parameters are 0 here, so only words 3 and 4 of the record can tell the fault
    // which drive is meant.
    return lib.command(VORM_ISSUE_VORMLIB_PASSTHRU, 0, 0, 0, 0, &cmd);
  };
  EXPECT_EQ(0, raw(1));
  EXPECT_EQ(1, raw(2));
  uint8_t info[VORM_PHYSICAL_DRIVE_INFO_SIZE];
  EXPECT_EQ(0, lib.command(VORM_PHY_DRIVE_INFO, 0, 0, 1, sizeof(info), info));
  EXPECT_EQ(1, lib.command(VORM_PHY_DRIVE_INFO, 0, 0, 2, sizeof(info), info));
  EXPECT_EQ(1, lib.command(VORM_PHY_DRIVE_INFO, 0, 0, 2, sizeof(info), info));  // from then on
  std::vector<simvormlib::VormRequest> log = Model().log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(0x00, log[0].cdb);
  EXPECT_EQ(0x12, log[1].cdb);
}

// The request log keeps the latest calls, as many as the scenario says.
TEST_F(VormStandIn, ScenarioLogLimitKeepsTheLatestRequests) {
  // "log_limit" belongs to the scenario as a whole and stands beside "families", which is why
  // Boot() of the fixture cannot be used.
  ASSERT_TRUE(m_Sim.Boot({{"log_limit", 3}, {"families", {{"vormlib", TwoAdapters()}}}}));
  StandIn lib;
  ASSERT_TRUE(lib.Open()) << dlerror();
  vormlib::ExtendedAdapterInfo info;
  // The loop index travels as the first parameter and marks each call. Of the calls 0 to 9 the
  // last three stay, oldest first: 7, 8, 9.
  for (int i = 0; i < 10; ++i) lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, i % 2, i, 0, sizeof(info), &info);
  std::vector<simvormlib::VormRequest> log = Model().log();
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log[size_t(i)].param1, 7 + i);
}

TEST_F(VormStandIn, SlowAndEndingFaultForms) {
  // These forms are only parsed; no system is installed and no call is made.
  const json good[] = {
      {{"adapter", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}},
      {{"adapter", 1}, {"status", 4}, {"delay_ms", 10000}, {"persistent", true}, {"until_ms", 30000}},
      {{"entry", "PollVormLib"}, {"kind", "short"}, {"keep", 0}, {"until_ms", 1}},
  };
  for (const json& f : good) {
    json s = TwoAdapters();
    s["faults"] = json::array({f});
    EXPECT_NO_THROW(sim::System::from_json({{"families", {{"vormlib", s}}}})) << f.dump();
  }
  json action = TwoAdapters();
  action["actions"] = {
      {{"at_ms", 1000}, {"do", "fault"}, {"adapter", 1}, {"kind", "slow"}, {"delay_ms", 5}, {"until_ms", 2000}}};
  EXPECT_NO_THROW(sim::System::from_json({{"families", {{"vormlib", action}}}}));

  // Each message starts with the full path of the offending key, including its index in the array.
  // "until_ms" must be strictly later than the start, which is 0 for an entry of "faults" and
  // "at_ms" for one added by an action.
  const struct {
    json section;
    const char* error;
  } bad[] = {
      {{{"faults", {{{"kind", "slow"}}}}}, "families.vormlib.faults[0].delay_ms: a slow call waits at least 1 ms"},
      {{{"faults", {{{"kind", "slow"}, {"delay_ms", 5}, {"status", 1}}}}},
       "families.vormlib.faults[0].status: a slow call does not fail"},
      {{{"faults", {{{"kind", "corrupt"}, {"delay_ms", 5}}}}},
       "families.vormlib.faults[0].delay_ms: only a failing or slow call waits"},
      {{{"faults", {{{"adapter", 0}, {"until_ms", 0}}}}},
       "families.vormlib.faults[0].until_ms: must be later than at_ms (0)"},
      {{{"actions", {{{"at_ms", 500}, {"do", "fault"}, {"until_ms", 400}}}}},
       "families.vormlib.actions[0].until_ms: must be later than at_ms (500)"},
  };
  for (const auto& c : bad) {
    // The text of the exception is needed too, so it is caught by hand; the line after the parse
    // is reached only if the section was accepted.
    try {
      sim::System::from_json({{"families", {{"vormlib", c.section}}}});
      ADD_FAILURE() << "accepted: " << c.section.dump();
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// A slow adapter answers each call as without the fault, after its wait,
// and logs it so; from "until_ms" on it answers at once. A dead one's call
// made just before its "until_ms" still fails after its wait.
TEST_F(VormStandIn, ASlowAdapterAnswersAsUsualAfterItsWaitAndFaultsEndAtUntil) {
  json s = TwoAdapters();
  s["faults"] = {{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}, {"until_ms", 5000}},
                 {{"adapter", 0}, {"status", 4}, {"delay_ms", 10000}, {"persistent", true}, {"until_ms", 30000}}};
  Boot(s);
  StandIn lib;
  ASSERT_TRUE(lib.Open());
  sim::Clock& clock = m_Sim.System().clock();
  const int64_t start = clock.steady_ms();
  vormlib::ExtendedAdapterInfo slow, later;
  // Both records are compared as a whole below, so they start out equal, and a byte no reply
  // writes cannot make them differ.
  memset(&slow, 0, sizeof(slow));
  memset(&later, 0, sizeof(later));
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(slow), &slow));
  EXPECT_EQ(start + 1500, clock.steady_ms());
  VormNotification n;
  EXPECT_EQ(0, lib.poll(1, &n));
  EXPECT_EQ(start + 3000, clock.steady_ms());
  // Two waits of 1500 ms and these 2000 ms make exactly 5000. The end is exclusive, so a call made
  // at that very time is no longer slowed.
  clock.advance_ms(2000);
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(later), &later));
  EXPECT_EQ(start + 5000, clock.steady_ms());
  EXPECT_EQ(0, memcmp(&slow, &later, sizeof(slow)));
  std::vector<simvormlib::VormRequest> log = Model().log();
  // The poll is entry 1, so entries 0 and 2 are the slowed and the undelayed query of adapter 1.
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(log[0].status, log[2].status);
  EXPECT_EQ(log[0].reply, log[2].reply);

  clock.advance_ms(24000);  // 29 s
  // The time the call is made decides: at 29000 it is still before 30000, so it waits its full
  // 10000 ms and fails at 39000. The next call starts after the end and is answered at once.
  EXPECT_EQ(4, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(later), &later));
  EXPECT_EQ(start + 39000, clock.steady_ms());
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(later), &later));
  EXPECT_EQ(start + 39000, clock.steady_ms());
}

// While a call for the slow adapter waits, the other adapter's calls are
// answered and the clock stands still.
TEST_F(VormStandIn, ASlowAdapterDoesNotHoldTheOtherUp) {
  json s = TwoAdapters();
  s["faults"] = {{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", 1500}}};
  Boot(s);
  StandIn lib;
  ASSERT_TRUE(lib.Open());
  sim::Clock& clock = m_Sim.System().clock();
  const int64_t start = clock.steady_ms();
  std::atomic<bool> answered{false};
  std::thread waiting([&] {
    vormlib::ExtendedAdapterInfo info;
    EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 1, 0, 0, sizeof(info), &info));
    answered = true;
  });
  // Holds the test until the other thread is waiting on the clock; otherwise the calls below could
  // run before the slow call had even begun.
  ASSERT_TRUE(clock.wait_blocked(1));
  vormlib::ExtendedAdapterInfo info;
  EXPECT_EQ(0, lib.command(VORM_GET_EXTENDED_ADAPTER_INFO, 0, 0, 0, sizeof(info), &info));
  EXPECT_EQ(0x518u, info.controllerType());
  VormNotification n;
  EXPECT_EQ(0, lib.poll(0, &n));
  EXPECT_EQ(3u, n.number);
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(start, clock.steady_ms());
  // Moving the clock by the full delay releases the waiting call. The thread uses this function's
  // locals by reference, so it is joined before they go.
  clock.advance_ms(1500);
  waiting.join();
  EXPECT_TRUE(answered.load());
}

TEST_F(VormStandIn, BadSectionsAreRefused) {
  // In turn: a firmware text of five characters, a library variant that does not exist, an unknown
  // adapter key and an unknown kind of fault. Each is refused during parsing, before a system
  // could be installed.
  for (const json& bad : {json{{"adapters", {{{"firmware", "12345"}}}}}, json{{"library", "maybe"}},
                          json{{"adapters", {{{"colour", 1}}}}}, json{{"faults", {{{"kind", "sometimes"}}}}}}) {
    EXPECT_THROW(sim::System::from_json({{"families", {{"vormlib", bad}}}}), sim::ScenarioError) << bad.dump();
  }
}

}  // namespace
