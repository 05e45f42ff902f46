// The simulated QS9 driver: scenario section, request answers, events,
// settings, timed actions. The ra API's own tests drive it end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "hwio/hwio.h"
#include "sim/core.h"
#include "sim/qs9_family.h"

namespace {

using nlohmann::json;
using namespace qs9;
using simqs9::Qs9Family;
using simqs9::Qs9Model;

// Wraps the section as the only family of a scenario and builds the system on a stepped clock.
// Simulated time then moves in known amounts, so the tests below can compare steady_ms() with
// exact sums such as start + 1500. A section the loader refuses comes out of here as
// sim::ScenarioError.
std::unique_ptr<sim::System> Make(const json& section) {
  sim::Options o;
  o.clock_mode = sim::Clock::Mode::Stepped;
  return sim::System::from_json({{"families", {{"qs9", section}}}}, o);
}

// Parses the scenario file anew on each call, so a test may alter its copy without affecting
// another. A file that cannot be read or lacks the qs9 family throws here, before the test builds
// anything.
json DefaultSection() {
  std::ifstream in(QS9_DEFAULT_SCENARIO);
  json all = json::parse(in);
  return all.at("families").at("qs9");
}

// Empties the event queue in two requests: the first tells how many events wait, the second takes
// that many. One fetch hands over at most 20 events, so a longer queue would not be empty
// afterwards. Tests call it once to drop the events that are already queued and again to see only
// those their own step caused.
std::vector<LOGEVENT> Drain(Qs9Model& m) {
  EventCountRequest c{0, 0};
  EXPECT_EQ(m.ioctl(kReqEventCount, &c).rc, 0);
  EXPECT_EQ(c.R, 4u);
  EventsRequest r;
  std::memset(&r, 0, sizeof r);
  r.count = c.count;
  EXPECT_EQ(m.ioctl(kReqEvents, &r).rc, 0);
  // The fetch rewrites count with the number of events it delivered, so the copy ends at the last
  // filled entry of ev.
  return std::vector<LOGEVENT>(r.ev, r.ev + r.count);
}

TEST(Qs9Scenario, DefaultSectionBuildsAControllerWithArraysAndASpare) {
  auto sys = Make(DefaultSection());
  auto fam = sys->family_as<Qs9Family>("qs9");
  ASSERT_TRUE(fam);
  EXPECT_NE(sys->read_file("/proc/devices").find("254 zvk_st"), std::string::npos);
  auto node = sys->node("/dev/zvkdev");
  ASSERT_TRUE(node.has_value());
  Qs9Model& m = fam->model();
  // The field starts at kUnset so that a request that returns 0 without filling in its answer does
  // not pass by chance.
  StructNUMBER n{kUnset};
  ASSERT_EQ(m.ioctl(kReqNumArrays, &n).rc, 0);
  EXPECT_EQ(n.number, 2u);
  ASSERT_EQ(m.ioctl(kReqNumControllers, &n).rc, 0);
  EXPECT_EQ(n.number, 1u);
  DiskBlocksReply b;
  ASSERT_EQ(m.ioctl(kReqDiskBlocks, &b).rc, 0);
  EXPECT_EQ(b.blk[7].blFlag, 0x03);  // the spare: present, usable, free
  // Disk 0 belongs to an array. Its flag is the spare's 0x03 plus bit 0x04, so that bit tells a
  // member from a free disk.
  EXPECT_EQ(b.blk[0].blFlag, 0x07);
  BatteryRequest bt{0, kUnset};
  ASSERT_EQ(m.ioctl(kReqBatteryModule, &bt).rc, 0);
  EXPECT_EQ(bt.value, 1u);
}

// Each entry spoils one thing in a section that is otherwise good, so a refusal can only come from
// that change. Only the exception type is checked here; the wording is checked in the next test.
TEST(Qs9Scenario, BadSectionsAreRefused) {
  json base = DefaultSection();
  std::vector<std::function<void(json&)>> breaks = {
      [](json& s) { s["settings"]["no_such_setting"] = 1; },
      [](json& s) { s["node"] = "sideways"; },
      [](json& s) {
        s["adapters"] = json::array({json::object(), json::object(), json::object()});
      },
      [](json& s) {
        s["adapters"][0]["arrays"][0]["disks"] = {0, 1};
      },                                                                     // device 1 is absent
      [](json& s) { s["adapters"][0]["arrays"][1]["mode"] = "mirroring"; },  // three disks
      [](json& s) { s["adapters"][0]["disks"][0]["channel"] = 4; },
      [](json& s) { s["major"] = "many"; },
      [](json& s) {
        s["actions"] = json::array({{{"at_ms", 1}, {"do", "explode"}}});
      },
      [](json& s) {
        // Identify data is 256 words numbered 0 to 255, so key 256 is one past the end.
        s["adapters"][0]["disks"][0]["identify"] = {{"256", 1}};
      },
      [](json& s) {
        // A word holds 16 bits: 0x10000 is 65536, one more than the largest value, 65535.
        s["adapters"][0]["disks"][0]["identify"] = {{"83", 0x10000}};
      },
      [](json& s) {
        s["adapters"][0]["disks"][0]["identify"] = {{"word", 1}};
      },
      [](json& s) { s["adapters"][0]["disks"][0]["identify"] = json::array({1}); },
      [](json& s) {
        s["events"] = json::array({{{"params", {1}}}});
      },  // no code
      [](json& s) {
        // Seven parameters, one more than an event can carry.
        s["events"] = json::array({{{"code", 1}, {"params", {1, 2, 3, 4, 5, 6, 7}}}});
      },
      [](json& s) {
        // An action that queues an event needs the event's code, just as an entry under "events"
        // does.
        s["actions"] = json::array({{{"at_ms", 1}, {"do", "event"}}});
      },
      [](json& s) {
        s["faults"] = json::array({{{"adapter", 1}}});
      },  // one adapter only
      [](json& s) {
        // A fault picks its target with the key "adapter"; any other spelling must be refused, or
        // the fault would silently hit nothing or the wrong adapter.
        s["faults"] = json::array({{{"controller", 0}}});
      },
      [](json& s) {
        s["faults"] = json::array({{{"adapter", 0}, {"errno", "ENOSUCH"}}});
      },
  };
  for (size_t i = 0; i < breaks.size(); ++i) {
    // A fresh copy for each case keeps an earlier break from causing the refusal that a later one
    // is meant to cause.
    json s = base;
    breaks[i](s);
    EXPECT_THROW(Make(s), sim::ScenarioError) << i;
  }
}

TEST(Qs9Scenario, ErrorsNameTheKeyPath) {
  json base = DefaultSection();
  // Each case pairs one change with the start of the message it must give. The path in the message
  // counts list entries from 0, so disks[2] is the third disk.
  const struct {
    std::function<void(json&)> change;
    const char* message;
  } cases[] = {
      {[](json& s) { s["settings"]["no_such_setting"] = 1; },
       "scenario: families.qs9.settings: unknown key 'no_such_setting'"},
      {[](json& s) { s["colour"] = "red"; }, "scenario: families.qs9: unknown key 'colour'"},
      {[](json& s) { s["adapters"][0]["disks"][2]["channel"] = 4; },
       "scenario: families.qs9.adapters[0].disks[2].channel: out of range (at most 3)"},
      {[](json& s) { s["adapters"][0]["irq"] = "eleven"; },
       "scenario: families.qs9.adapters[0].irq: expected a number, got 'eleven'"},
      {[](json& s) {
         s["adapters"][0]["disks"][0]["identify"] = {{"83", 0x10000}};
       },
       "scenario: families.qs9.adapters[0].disks[0].identify.83: out of range (at most 65535)"},
      {[](json& s) { s["adapters"][0]["battery"]["pack"] = "yes"; },
       "scenario: families.qs9.adapters[0].battery.pack: expected true or false"},
      {[](json& s) { s["node"] = "sideways"; }, "scenario: families.qs9.node: expected one of"},
      {[](json& s) { s["adapters"][0]["arrays"][1]["mode"] = "mirroring"; },
       "scenario: families.qs9.adapters[0].arrays[1]: array cannot be built"},
      {[](json& s) {
         s["events"] = json::array({{{"code", 1}, {"params", {1, 2, 3, 4, 5, 6, 7}}}});
       },
       "scenario: families.qs9.events[0].params: at most 6 values"},
      {[](json& s) {
         s["actions"] = json::array({{{"at_ms", 1}, {"do", "explode"}}});
       },
       "scenario: families.qs9.actions[0].do: unknown action 'explode'"},
      {[](json& s) {
         // The default section has one adapter, number 0, so an action that names adapter 1 has no
         // target.
         s["actions"] = json::array({{{"at_ms", 1}, {"do", "fail_disk"}, {"adapter", 1}}});
       },
       "scenario: families.qs9.actions[0].adapter: no such adapter"},
      {[](json& s) {
         // A slow fault does nothing but wait, so leaving out delay_ms is an error and not a wait
         // of 0 ms.
         s["faults"] = json::array({{{"adapter", 0}, {"kind", "slow"}}});
       },
       "scenario: families.qs9.faults[0].delay_ms: a slow request waits at least 1 ms"},
      {[](json& s) {
         s["faults"] = json::array({{{"adapter", 0}, {"kind", "slow"}, {"delay_ms", 5}, {"errno", "EIO"}}});
       },
       "scenario: families.qs9.faults[0].errno: a slow request does not fail"},
      {[](json& s) {
         s["faults"] = json::array({{{"adapter", 0}, {"kind", "late"}}});
       },
       "scenario: families.qs9.faults[0].kind: expected one of"},
      {[](json& s) {
         // With no at_ms given the fault starts at 0, so an end at 0 would leave it no time to
         // act. The message quotes the start it compared with.
         s["faults"] = json::array({{{"adapter", 0}, {"until_ms", 0}}});
       },
       "scenario: families.qs9.faults[0].until_ms: must be later than at_ms (0)"},
      {[](json& s) {
         // A fault set by an action starts at the action's own at_ms. An end at 4000 equals that
         // start and is refused; 4001 would be the first end that is later.
         s["actions"] = json::array({{{"at_ms", 4000}, {"do", "fault"}, {"adapter", 0}, {"until_ms", 4000}}});
       },
       "scenario: families.qs9.actions[0].until_ms: must be later than at_ms (4000)"},
  };
  for (auto& c : cases) {
    json s = base;
    c.change(s);
    try {
      Make(s);
      // Reached only when Make did not throw, that is, when a bad section was accepted.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const sim::ScenarioError& e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test. Table
      // entries may therefore stop early, as "expected one of" does before the list of choices.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // A section that is not an object is refused, not read as the defaults.
  try {
    sim::System::from_text(R"({"families": {"qs9": 5}})");
    ADD_FAILURE() << "a number as the qs9 section was accepted";
  } catch (const sim::ScenarioError& e) {
    EXPECT_STREQ(e.what(), "scenario: families.qs9: expected an object");
  }
}

TEST(Qs9Family, ArraysAreDisksOfTheDriversScsiHost) {
  auto sys = Make(DefaultSection());
  auto fam = sys->family_as<Qs9Family>("qs9");
  EXPECT_EQ(sys->read_file("/sys/class/scsi_host/host" + std::to_string(fam->scsi_host()) + "/proc_name"), "zvk_st\n");
  auto disks = sys->scsi().disks();
  ASSERT_EQ(disks.size(), 2u);  // "System" and "Data" of the default scenario
  EXPECT_EQ(disks[0].name, "sda");
  // The array's number is its SCSI target and the array's name is the disk's model, so array 0,
  // "System", shows up as target 0.
  EXPECT_EQ(disks[0].address.target, 0u);
  EXPECT_EQ(disks[0].unit.model, "System");
  EXPECT_EQ(disks[0].unit.blocks, fam->model().array_sectors(0));
  EXPECT_EQ(disks[1].name, "sdb");
  EXPECT_EQ(disks[1].unit.model, "Data");
  EXPECT_NE(disks[1].unit.blocks, 0u);
  // A target with no array behind it adds nothing.
  EXPECT_EQ(sys->scsi().add_device(sim::ScsiAddress{fam->scsi_host(), 0, 3, 0}), 0);
  // The call for target 3 still returns 0, so its result does not tell whether a disk appeared;
  // the unchanged disk count does.
  EXPECT_EQ(sys->scsi().disks().size(), 2u);
}

TEST(Qs9Model, FailedMemberDegradesTheArrayAndTheSpareTakesOver) {
  json section = DefaultSection();
  section["settings"]["hot_spares"] = 0;  // 0 is on for these two, as the driver has it
  section["settings"]["auto_rebuild"] = 0;
  auto sys = Make(section);
  Qs9Model& m = sys->family_as<Qs9Family>("qs9")->model();
  // Drops the events queued while the system was built, so that the next drain holds only what the
  // failure causes.
  Drain(m);
  m.fail_disk(2);
  auto ev = Drain(m);
  // Losing disk 2 queues three events at once: the disk's failure, the array's degraded state, and
  // the start of the rebuild onto disk 7, the free one.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].id, 0x80000103u);
  EXPECT_EQ(ev[0].ParamList[0], 2u);
  EXPECT_EQ(ev[0].WarningLevel, 2u);
  EXPECT_EQ(ev[1].id, 0x80000206u);
  EXPECT_EQ(ev[2].id, 0x40000001u);
  EXPECT_EQ(ev[2].ParamList[1], 7u);
  // Queue numbers rise in the order the events were queued, so a reader can sort by them.
  EXPECT_LT(ev[0].QueueNum, ev[2].QueueNum);
  // Moves the clock by 60,000 ms, enough for the rebuild to finish. Its closing event is the only
  // one queued in that time.
  sys->clock().advance_ms(100 * 600);
  ev = Drain(m);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].id, 0x80000200u);
  EXPECT_EQ(m.array(0).members, (std::vector<int>{0, 7}));
}

// The driver's hot-spare and automatic-rebuild flags are on at 0: with
// either at 1 a lost member stays lost, and switching both on later lets the
// free disk take its place.
TEST(Qs9Model, SparesTakeOverOnlyWhenBothFlagsAreZero) {
  json section = DefaultSection();
  section["settings"]["hot_spares"] = 0;
  // One flag at 1 is enough to stop the takeover, although hot_spares is on and disk 7 is free.
  section["settings"]["auto_rebuild"] = 1;
  auto sys = Make(section);
  Qs9Model& m = sys->family_as<Qs9Family>("qs9")->model();
  Drain(m);
  m.fail_disk(2);
  auto ev = Drain(m);
  ASSERT_EQ(ev.size(), 2u);  // degraded, no rebuild
  // The failed disk keeps its place in the member list until another disk takes it over.
  EXPECT_EQ(m.array(0).members, (std::vector<int>{0, 2}));
  ValueRequest r{};
  r.value = 0;
  // Switching the flag on acts at once on an array that is already degraded; no new failure is
  // needed to start the rebuild.
  ASSERT_EQ(m.ioctl(kReqAutoRebuildSet, &r).rc, 0);
  ev = Drain(m);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].id, 0x40000001u);
  // The clock has not moved since the rebuild began, so the spare enters the member list when the
  // rebuild starts, not when it ends.
  EXPECT_EQ(m.array(0).members, (std::vector<int>{0, 7}));
}

// Queues 25 events and asks for 100. The fetch cuts the request to 20, hands over the oldest first
// (parameters 0 to 19) and removes them, leaving 5 for the clear request to drop.
TEST(Qs9Model, EventFetchTakesAtMostTwentyInOrder) {
  Qs9Model m;
  for (uint32_t i = 0; i < 25; ++i) m.queue_event(0x80000213, {i});
  EventsRequest r;
  std::memset(&r, 0, sizeof r);
  r.count = 100;
  ASSERT_EQ(m.ioctl(kReqEvents, &r).rc, 0);
  ASSERT_EQ(r.count, 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(r.ev[i].ParamList[0], i);
  EXPECT_EQ(m.queued_events(), 5u);
  uint32_t R = kUnset;
  ASSERT_EQ(m.ioctl(kReqClearLog, &R).rc, 0);
  EXPECT_EQ(m.queued_events(), 0u);
}

// One setting: the request that writes it, the request that reads it, and the value to write. The
// last field says where the answer is found: in R when true, in value when false.
struct SettingCase {
  unsigned long set, get;
  uint32_t value;
  bool byte;  // byte settings read back through a number frame
};

TEST(Qs9Model, SettingsAreKeptAndReadBack) {
  const SettingCase cases[] = {
      {kReqChannelThresholdPut, kReqChannelThresholdGet, 6, true},
      {kReqOrigChannelCountPut, kReqOrigChannelCountGet, 2, true},
      {kReqMaintLengthPut, kReqMaintLengthGet, 300, true},
      {kReqSmartCheckSet, kReqSmartCheckGet, 0, false},
      {kReqWriteCacheSet, kReqWriteCacheGet, 0, false},
      {kReqHotSparesSet, kReqHotSparesGet, 0, false},
      {kReqHotSwapSet, kReqHotSwapGet, 0, false},
      {kReqAlarmSet, kReqAlarmGet, 0, false},
      {kReqAutoRebuildSet, kReqAutoRebuildGet, 0, false},
      {kReqReadThresholdSet, kReqReadThresholdGet, 12, true},
      {kReqWriteThresholdSet, kReqWriteThresholdGet, 13, true},
      {kReqSubmitThresholdSet, kReqSubmitThresholdGet, 3, true},
      {kReqWriteModeSet, kReqWriteModeGet, 1, true},
      {kReqMaintPolicySet, kReqMaintPolicyGet, 0x10002, true},
      {kReqInconsPolicySet, kReqInconsPolicyGet, 1, true},
  };
  Qs9Model m;
  for (const auto& c : cases) {
    ValueRequest set{kUnset, c.value};
    ASSERT_EQ(m.ioctl(c.set, &set).rc, 0) << std::hex << c.set;
    // value starts at 255, which no case expects, so a read that leaves it alone fails the
    // comparison.
    ValueRequest get{kUnset, 255};
    ASSERT_EQ(m.ioctl(c.get, &get).rc, 0);
    // The maintenance length keeps only its low 8 bits: 300 is 0x12C, which reads back as 0x2C, or
    // 44. The other settings come back whole, even 0x10002.
    uint32_t expect = c.set == kReqMaintLengthPut ? (c.value & 0xFF) : c.value;
    EXPECT_EQ(c.byte ? get.R : get.value, expect) << std::hex << c.get;
  }
  // A bad value is refused in one of two ways, depending on the setting. The write mode returns 0
  // and reports the refusal as 0 in R, while the write cache fails the call itself with -EINVAL. A
  // caller has to check both.
  ValueRequest bad{kUnset, 7};
  EXPECT_EQ(m.ioctl(kReqWriteModeSet, &bad).rc, 0);
  EXPECT_EQ(bad.R, 0u);  // refused
  EXPECT_EQ(m.ioctl(kReqWriteCacheSet, &bad).rc, -EINVAL);
}

// Unknown codes give -ENOTTY and a null buffer gives -EFAULT. A controller number that does not
// exist is no call error: the request returns 0 and R is 0.
TEST(Qs9Model, UnknownRequestsAndNullBuffers) {
  Qs9Model m;
  uint32_t word = 0;
  EXPECT_EQ(m.ioctl(0x4007, &word).rc, -ENOTTY);
  EXPECT_EQ(m.ioctl(0x4101, &word).rc, -ENOTTY);
  EXPECT_EQ(m.ioctl(kReqArrays, nullptr).rc, -EFAULT);
  ControllerReply r;
  r.index = 5;
  ASSERT_EQ(m.ioctl(kReqController, &r).rc, 0);
  EXPECT_EQ(r.R, 0u);
}

TEST(Qs9Model, VersionForms) {
  Qs9Model m;
  m.set_version(1, 11, 3);
  StructNUMBER n{kUnset};
  ASSERT_EQ(m.ioctl(kReqDriverVersion, &n).rc, 0);
  // The number holds the first part in the low bits, the second from bit 16 and the third from bit
  // 24: 1, 11, 3 becomes 0x030B0001.
  EXPECT_EQ(n.number, 1u | 11u << 16 | 3u << 24);
  StrDriverVersion v;
  std::memset(&v, 0, sizeof v);
  ASSERT_EQ(m.ioctl(kReqDriverVersion, &v).rc, 0);
  EXPECT_EQ(std::string(v.version, v.version_length), "1.30.0.12");
}

TEST(Qs9Model, EnclosureAndRatesAnswerPerPlace) {
  auto sys = Make(DefaultSection());
  Qs9Model& m = sys->family_as<Qs9Family>("qs9")->model();
  EnclosureRequest e{kUnset, 0, 0, 0, 0, 0};
  ASSERT_EQ(m.ioctl(kReqEnclosure, &e).rc, 0);
  EXPECT_EQ(e.R, kOkWord);
  EXPECT_EQ(e.dwValue, 0x11u);
  e = EnclosureRequest{kUnset, 1, 0, 0, 1, 0};
  ASSERT_EQ(m.ioctl(kReqEnclosure, &e).rc, 0);
  EXPECT_EQ(e.dwValue, 3080u);
  e = EnclosureRequest{kUnset, 0, 2, 0, 0, 0};  // no enclosure on channel 2
  ASSERT_EQ(m.ioctl(kReqEnclosure, &e).rc, 0);
  // A place without an enclosure is reported through R alone; the call still succeeds.
  EXPECT_EQ(e.R, 0u);
  // Rates start in the 0 to 31 that hosts are offered, and a higher one is
  // kept as 31.
  DiskByteRequest get{kUnset, 0, 1, 1, 255};
  ASSERT_EQ(m.ioctl(kReqRebuildRateGet, &get).rc, 0);
  EXPECT_LE(get.value, 31);
  // Covers a rate inside the range, the top of it, and one above: 20 and 31 come back as they are,
  // 44 comes back as 31.
  for (uint8_t set : {uint8_t(20), uint8_t(31), uint8_t(44)}) {
    DiskByteRequest rate{kUnset, 0, 1, 1, set};
    ASSERT_EQ(m.ioctl(kReqRebuildRateSet, &rate).rc, 0);
    // Set back to 255 before each read, so that the answer of the round before cannot pass for
    // this one.
    get = DiskByteRequest{kUnset, 0, 1, 1, 255};
    ASSERT_EQ(m.ioctl(kReqRebuildRateGet, &get).rc, 0);
    EXPECT_EQ(get.value, std::min<uint8_t>(set, 31)) << int(set);
  }
  DiskByteRequest smart{kUnset, 0, 0, 0, 255};
  ASSERT_EQ(m.ioctl(kReqSmartState, &smart).rc, 0);
  EXPECT_EQ(smart.value, 1);
  GetCloudbankType_Buffer_t t{};
  ASSERT_EQ(m.ioctl(kReqControllerType, &t).rc, 0);
  EXPECT_EQ(t.dwDeviceId, 0x6622u);
}

// The clock stops at 1000, 5500 and 9500 ms, so each check falls clearly before or after the
// actions at 5000 and 9000. Disk 7 is the one at channel 3, position 1.
TEST(Qs9Family, TimedActionsRunOnTheClock) {
  json s = DefaultSection();
  s["actions"] =
      json::array({{{"at_ms", 5000}, {"do", "pull_disk"}, {"channel", 3}, {"position", 1}},
                   {{"at_ms", 9000}, {"do", "add_disk"}, {"channel", 3}, {"position", 1}, {"model", "NEW"}}});
  auto sys = Make(s);
  Qs9Model& m = sys->family_as<Qs9Family>("qs9")->model();
  sys->clock().advance_ms(1000);
  EXPECT_TRUE(m.disk(7).present);
  sys->clock().advance_ms(4500);
  EXPECT_FALSE(m.disk(7).present);
  HARNWICKNOTIFICATION n{};
  // The pull also leaves a notification for the driver's caller to fetch, which names the place by
  // channel and position, not by disk number.
  ASSERT_EQ(m.ioctl(kReqNotification, &n).rc, 0);
  EXPECT_EQ(n.NotifyType, 1);
  EXPECT_EQ(n.HotPlug.bCh, 3);
  EXPECT_EQ(n.HotPlug.bId, 1);
  sys->clock().advance_ms(4000);
  EXPECT_TRUE(m.disk(7).present);
  // The new disk takes the same number, 7, but brings its own description, so nothing of the
  // pulled disk's model remains.
  EXPECT_EQ(m.disk(7).spec.model, "NEW");
}

// An adapter's fault fails the requests that name it, after the ones it
// lets through, once or from then on; the driver's own tables still answer.
TEST(Qs9Model, AnAdapterFaultFailsOnlyTheRequestsNamingIt) {
  Qs9Model m;
  m.set_adapters(2);
  // The fields are the adapter, the error, how many requests to let through first, and whether the
  // fault stays. This one passes one request, fails the next and is then used up.
  m.add_fault({1, EIO, 1, false});
  qs9::ControllerReply r{};
  r.index = 1;
  EXPECT_EQ(m.ioctl(qs9::kReqController, &r).rc, 0) << "the first is let through";
  EXPECT_EQ(m.ioctl(qs9::kReqController, &r).rc, -EIO);
  EXPECT_EQ(m.ioctl(qs9::kReqController, &r).rc, 0) << "once";
  m.add_fault({1, EIO, 0, true});
  r.index = 0;
  EXPECT_EQ(m.ioctl(qs9::kReqController, &r).rc, 0) << "the other adapter";
  qs9::StructNUMBER n{};
  EXPECT_EQ(m.ioctl(qs9::kReqNumControllers, &n).rc, 0);
  r.index = 1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.ioctl(qs9::kReqController, &r).rc, -EIO) << "from then on";
  // Six requests named adapter 1: three before the second fault and three in the loop. Failed ones
  // count like answered ones, while the request for adapter 0 and the controller count are left
  // out.
  EXPECT_EQ(m.adapter_requests(1), 6u);
  // Clearing ends a persistent fault too, so the adapter answers again at once.
  m.clear_faults();
  EXPECT_EQ(m.ioctl(qs9::kReqController, &r).rc, 0);
}

// A dead adapter: its requests fail after the driver's time-out on the
// simulated clock, while the other adapter's requests answer at once.
TEST(Qs9Family, AnAdapterFaultWithADelayWaitsOnTheClockThenFails) {
  json s = DefaultSection();
  // The second adapter is a copy of the first with its own slot, so the two differ in nothing else
  // that could explain a different answer.
  s["adapters"].push_back(s["adapters"][0]);
  s["adapters"][1]["slot"] = 3;
  s["faults"] = json::array({{{"adapter", 1}, {"errno", "EIO"}, {"persistent", true}, {"delay_ms", 10000}}});
  auto sys = Make(s);
  // With the system installed, the hwio calls below reach the simulated node, so the request takes
  // the path a real caller would use instead of going to the model directly.
  sim::Installed installed(*sys);
  const int fd = hwio::open(sys->family_as<Qs9Family>("qs9")->node_path(), O_RDWR);
  ASSERT_GE(fd, 0);
  const int64_t start = sys->clock().steady_ms();
  qs9::ControllerReply r{};
  r.index = 0;
  EXPECT_EQ(hwio::ioctl(fd, qs9::kReqController, &r), 0);
  EXPECT_EQ(sys->clock().steady_ms(), start);
  r.index = 1;
  for (int i = 1; i <= 2; ++i) {
    // Through hwio a failure looks as it does from the system call: -1 with the reason in errno,
    // not the negative error the model returns.
    EXPECT_EQ(hwio::ioctl(fd, qs9::kReqController, &r), -1);
    EXPECT_EQ(errno, EIO);
    // Each failing request costs the full delay again: the clock reads start + 10000 after the
    // first and start + 20000 after the second.
    EXPECT_EQ(sys->clock().steady_ms(), start + 10000 * i);
  }
  hwio::close(fd);
}

// The default section with a second adapter, number 1, copied from the first, and the given list
// of faults. Tests of slow or failing adapters use it to keep adapter 0 as the healthy one.
json TwoAdapters(const json& faults) {
  json s = DefaultSection();
  s["adapters"].push_back(s["adapters"][0]);
  s["adapters"][1]["slot"] = 3;
  s["faults"] = faults;
  return s;
}

// The accepted counterparts of the refused forms above. kind and errno may be left out, a failing
// fault may also wait, and an end at 1 ms is the earliest that is later than the default start of
// 0.
TEST(Qs9Scenario, FaultFormsAreTaken) {
  const json good[] = {
      {{"adapter", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}},
      {{"adapter", 1}, {"kind", "fail"}, {"errno", "EIO"}, {"delay_ms", 10000}, {"until_ms", 30000}},
      {{"adapter", 0}, {"after", 2}, {"until_ms", 1}},
  };
  for (const json& f : good) EXPECT_NO_THROW(Make(TwoAdapters(json::array({f})))) << f.dump();
  json s = TwoAdapters(json::array());
  // The same fault fields work in a timed action, where at_ms is the start; this one acts from
  // 1000 to 2000 ms.
  s["actions"] = json::array(
      {{{"at_ms", 1000}, {"do", "fault"}, {"adapter", 1}, {"kind", "slow"}, {"delay_ms", 5}, {"until_ms", 2000}}});
  EXPECT_NO_THROW(Make(s));
}

// A slow adapter answers what it answers without the fault, each request
// after its wait; from "until_ms" on it answers at once.
TEST(Qs9Family, ASlowAdapterAnswersAsUsualAfterItsWaitUntilItsEnd) {
  auto sys = Make(TwoAdapters(
      json::array({{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", 1500}, {"persistent", true}, {"until_ms", 5000}}})));
  sim::Installed installed(*sys);
  const int fd = hwio::open(sys->family_as<Qs9Family>("qs9")->node_path(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto& clock = sys->clock();
  const int64_t start = clock.steady_ms();
  qs9::ControllerReply slow{}, later{};
  slow.index = later.index = 1;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(hwio::ioctl(fd, qs9::kReqController, &slow), 0);
    EXPECT_EQ(clock.steady_ms(), start + 1500 * i);
  }
  // Two waits of 1500 ms brought the clock to 3000, and 2000 more bring it to 5000, exactly the
  // fault's end. The end itself no longer counts as slow, so the next request takes no time.
  clock.advance_ms(2000);
  EXPECT_EQ(hwio::ioctl(fd, qs9::kReqController, &later), 0);
  EXPECT_EQ(clock.steady_ms(), start + 5000);
  // Compares the whole reply from the slow period with the one given after it, which shows that
  // the wait changes nothing in the answer.
  EXPECT_EQ(std::memcmp(&slow, &later, sizeof slow), 0);
  EXPECT_EQ(slow.R, qs9::kControllerOk);
  hwio::close(fd);
}

// While a request to the slow adapter waits, the other adapter's requests
// (and the driver's own tables) answer and the clock stands still.
TEST(Qs9Family, ASlowAdapterDoesNotHoldTheOtherUp) {
  auto sys = Make(TwoAdapters(json::array({{{"adapter", 1}, {"kind", "slow"}, {"delay_ms", 1500}}})));
  sim::Installed installed(*sys);
  const int fd = hwio::open(sys->family_as<Qs9Family>("qs9")->node_path(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto& clock = sys->clock();
  const int64_t start = clock.steady_ms();
  // Atomic because this thread reads it while the waiting thread may still write it.
  std::atomic<bool> answered{false};
  qs9::ControllerReply slow{};
  slow.index = 1;
  // The slow request needs a thread of its own, since it does not return until the clock has moved
  // on by its delay.
  std::thread waiting([&] {
    EXPECT_EQ(hwio::ioctl(fd, qs9::kReqController, &slow), 0);
    answered = true;
  });
  // Holds the test until one thread is waiting on the clock. Without this the checks below could
  // run before the slow request had begun, and they would then prove nothing about the two
  // adapters together.
  ASSERT_TRUE(clock.wait_blocked(1));
  qs9::ControllerReply other{};
  other.index = 0;
  EXPECT_EQ(hwio::ioctl(fd, qs9::kReqController, &other), 0);
  EXPECT_EQ(other.R, qs9::kControllerOk);
  qs9::StructNUMBER n{};
  EXPECT_EQ(hwio::ioctl(fd, qs9::kReqNumControllers, &n), 0);
  EXPECT_EQ(n.number, 2u);
  // The slow request is still waiting and no time has passed, so the answers above came during its
  // wait and not after it.
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(clock.steady_ms(), start);
  // Moves the clock by exactly the delay, which releases the request. The join must come before
  // slow is read, because the other thread fills it in.
  clock.advance_ms(1500);
  waiting.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(slow.R, qs9::kControllerOk);
  hwio::close(fd);
}

}  // namespace
