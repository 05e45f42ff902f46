// Settings, policies, battery, enclosure and controller state through the
// real library: every get/set pair with the frame it sends to the simulated
// driver, the value conversions, and what a refusing or missing driver gives.
#include <cstring>

#include "hwio/hwio.h"
#include "qs9sim_fixture.h"

namespace qs9test {
namespace {

// The all-ones word that fills request fields without a caller's value: the first word of the
// settings frames, and the second word of the battery frames, whose first word is the controller.
constexpr uint32_t kUnset = 0xFFFFFFFF;

// Lays the words out low byte first whatever the host's byte order: 0x10002 becomes 02 00 01 00.
// Expected frames can then be written as words and compared byte by byte.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

class Settings : public Qs9Sim {
 protected:
  // The request bytes of the last request with that code.
  std::vector<uint8_t> Last(unsigned long code) {
    auto r = Requests(code);
    // With no such request the result is empty, so a frame comparison fails cleanly instead of
    // calling back() on an empty list.
    return r.empty() ? std::vector<uint8_t>() : r.back().request;
  }
  // The fault is matched by request code, so failing the get of a pair leaves its set working.
  void FailNext(unsigned long code, bool persistent = false) {
    sim::IoctlFault f;
    f.code = code;
    f.kind = sim::IoctlFault::Kind::Fail;
    f.persistent = persistent;
    sys->inject_ioctl_fault(f);
  }
  // Several tests make opening the device fail through a static call that is not tied to this
  // test's system. Clearing those faults here keeps them out of the base teardown and the tests
  // that follow.
  void TearDown() override {
    hwio::clear_faults();
    Qs9Sim::TearDown();
  }
};

// ------------------------------------------------------------------ rates ---

struct RateCase {
  const char* name;
  // A pointer to a data member of Api that itself holds a function pointer. (api.*c.get)(3, &rate)
  // first picks the entry from the table and then calls it, so the parentheses around the
  // selection are required.
  raeStatus (*Api::*get)(int, int*);
  raeStatus (*Api::*set)(int, int);
  unsigned long get_req, set_req;
};

class Rates : public Settings, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rates, PerDiskFramesAndRoundTrip) {
  const RateCase& c = GetParam();
  BootInit(standard_section());
  // Device 3: channel 1, position 1; 300 is sent as its low byte.
  ASSERT_EQ((api.*c.set)(3, 300), reSOK);
  // After four 0xFF bytes come adapter, channel, position and rate. Device 3 splits into channel 1
  // and position 1, and 300 & 0xFF is 44.
  EXPECT_EQ(Last(c.set_req), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 1, 44}));
  int rate = 0;
  ASSERT_EQ((api.*c.get)(3, &rate), reSOK);
  EXPECT_EQ(rate, 31);  // the driver keeps a rate above its range as 31
  // The get uses the same layout with 255 in the rate byte, where the answer comes back.
  EXPECT_EQ(Last(c.get_req), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 1, 255}));
  ASSERT_EQ((api.*c.set)(3, 20), reSOK);
  ASSERT_EQ((api.*c.get)(3, &rate), reSOK);
  EXPECT_EQ(rate, 20);
  ASSERT_EQ((api.*c.get)(2, &rate), reSOK);
  EXPECT_EQ(rate, simqs9::kRateDefault);  // the other disks keep theirs

  // The two directions report failure differently: a refused set is an error, while a refused get
  // returns reSOK with 255. Callers have to recognise a failed read by a rate outside 0 to 31.
  FailNext(c.set_req);
  EXPECT_EQ((api.*c.set)(3, 10), reSGenericError);
  FailNext(c.get_req);
  ASSERT_EQ((api.*c.get)(3, &rate), reSOK);
  EXPECT_EQ(rate, 255);

  // Device ids outside the adapter never reach the driver (a wrapped channel byte would name another disk).
  size_t before = sys->ioctl_log().size();
  rate = 7;
  EXPECT_EQ((api.*c.set)(8 * 64 + 3, 10), reSNoDiskPresent);
  EXPECT_EQ((api.*c.get)(-1, &rate), reSNoDiskPresent);
  EXPECT_EQ(rate, 7);
  EXPECT_EQ(sys->ioctl_log().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Rates,
    ::testing::Values(RateCase{"sync", &Api::raGetSynchronizationRate, &Api::raSetSynchronizationRate, 0x401C, 0x401B},
                      RateCase{"rebuild", &Api::raGetRebuildRate, &Api::raSetRebuildRate, 0x401E, 0x401D},
                      RateCase{"expansion", &Api::raGetExpanConvRate, &Api::raSetExpanConvRate, 0x4021, 0x4020}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Settings, RatesUseTheObjectsAdapterId) {
  BootInit(standard_section(2), 1);
  ASSERT_EQ(api.raSetSynchronizationRate(6, 20), reSOK);
  // Byte 4 now carries adapter 1, and device 6 splits into channel 3 and position 0. The id given
  // by the caller stays relative to the adapter.
  EXPECT_EQ(Last(0x401B), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 3, 0, 20}));
  // The model numbers disks across adapters, eight to each, so device 6 of adapter 1 is disk 14.
  // Entry 0 of its rates is the synchronization rate.
  EXPECT_EQ(model().disk(8 + 6).rate[0], 20);
}

// --------------------------------------------------------- byte settings ---

TEST_F(Settings, ByteSettingsSendNumberFramesAndTakeTheLowByte) {
  BootInit(standard_section());
  struct Case {
    raeStatus (*Api::*fn)(raeAction, int*);
    unsigned long get, put;
  };
  for (const Case& c :
       {Case{&Api::raOriginalChannelCount, 0x400E, 0x400F}, Case{&Api::raChannelThreshold, 0x400C, 0x400D}}) {
    // 0x106 is 262; its low byte 6 is what the frame and the read-back below must show.
    int v = 0x106;
    ASSERT_EQ((api.*c.fn)(reSET, &v), reSOK);
    EXPECT_EQ(Last(c.put), Bytes({kUnset, 6}));
    v = 0;
    ASSERT_EQ((api.*c.fn)(reGET, &v), reSOK);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(Last(c.get), Bytes({kUnset}));
    // As with the disk rates, a refused get still returns reSOK and puts 255 in the output, so the
    // status alone does not reveal the failure.
    FailNext(c.get);
    ASSERT_EQ((api.*c.fn)(reGET, &v), reSOK);
    EXPECT_EQ(v, 255);
    v = 3;
    EXPECT_EQ((api.*c.fn)(raeAction(7), &v), reSOK);  // neither get nor set: nothing happens
    EXPECT_EQ(v, 3);
  }
  // The length has its codes the other way round from the two settings above: 0x4010 is the set
  // and 0x4011 the get.
  ULONG len = 12;
  ASSERT_EQ(api.raMaintenanceLength(reSET, &len), reSOK);
  EXPECT_EQ(Last(0x4010), Bytes({kUnset, 12}));
  len = 0;
  ASSERT_EQ(api.raMaintenanceLength(reGET, &len), reSOK);
  EXPECT_EQ(len, 12u);
  EXPECT_EQ(Last(0x4011), Bytes({kUnset}));
}

// -------------------------------------------------------- on/off settings ---

struct OnOffCase {
  const char* name;
  raeStatus (*Api::*fn)(raeAction, BOOL*);
  unsigned long get, set;
  // True where a get the driver refuses returns reSGenericError, false where it returns reSOK and
  // the unchanged output is the sole sign.
  bool get_failure_reported;
};

class OnOff : public Settings, public ::testing::WithParamInterface<OnOffCase> {};

TEST_P(OnOff, GetAndSetPairs) {
  const OnOffCase& c = GetParam();
  BootInit(standard_section());
  BOOL v = 0;
  ASSERT_EQ((api.*c.fn)(reSET, &v), reSOK);
  EXPECT_EQ(Last(c.set), Bytes({kUnset, 0}));
  // A preset that differs from the stored 0 shows that the get really wrote the output.
  v = 7;
  ASSERT_EQ((api.*c.fn)(reGET, &v), reSOK);
  EXPECT_EQ(v, 0);
  // Unlike the byte settings, this get carries a second word. It holds 255, the same number that
  // counts as no value when the driver answers with it.
  EXPECT_EQ(Last(c.get), Bytes({kUnset, 255}));
  v = 1;
  ASSERT_EQ((api.*c.fn)(reSET, &v), reSOK);
  v = 0;
  ASSERT_EQ((api.*c.fn)(reGET, &v), reSOK);
  EXPECT_EQ(v, 1);

  // A set the driver refuses is reported.
  v = 2;
  EXPECT_EQ((api.*c.fn)(reSET, &v), reSGenericError);
  // The model keeps a setting under its get code. It still holds the 1 stored before, so the
  // refused 2 changed nothing.
  EXPECT_EQ(model().setting(c.get), 1u);

  // A driver answering 255 has no value: the output stays.
  model().set_setting(c.get, 255);
  v = 5;
  EXPECT_EQ((api.*c.fn)(reGET, &v), reSOK);
  EXPECT_EQ(v, 5);

  // A failing get leaves the output; write cache and hot swap report it.
  FailNext(c.get);
  EXPECT_EQ((api.*c.fn)(reGET, &v), c.get_failure_reported ? reSGenericError : reSOK);
  EXPECT_EQ(v, 5);

  // Without a device nothing is set, and the set says so.
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  v = 1;
  EXPECT_EQ((api.*c.fn)(reSET, &v), reSGenericError);
  // Here even write cache and hot swap answer reSOK, although they report a get that the driver
  // refuses. A missing device therefore looks like success with an unchanged output.
  EXPECT_EQ((api.*c.fn)(reGET, &v), reSOK);
  EXPECT_EQ(v, 1);
}

// The order of the codes differs between pairs: smart_check and auto_rebuild have the get below
// the set, the other four have the set below the get. A swapped pair would send a set where a get
// is meant.
INSTANTIATE_TEST_SUITE_P(Settings, OnOff,
                         ::testing::Values(OnOffCase{"smart_check", &Api::raSmartCheckEnabled, 0x4016, 0x4017, false},
                                           OnOffCase{"write_cache", &Api::raWriteCacheEnabled, 0x4024, 0x4023, true},
                                           OnOffCase{"hot_spares", &Api::raHotSparesEnabled, 0x4026, 0x4025, false},
                                           OnOffCase{"hot_swap", &Api::raHotSwapEnabled, 0x4028, 0x4027, true},
                                           OnOffCase{"alarm", &Api::raAlarmBuzzerEnabled, 0x402C, 0x402B, false},
                                           OnOffCase{"auto_rebuild", &Api::raAutoRebuildEnabled, 0x4064, 0x4065,
                                                     false}),
                         [](const auto& i) { return std::string(i.param.name); });

// ------------------------------------------------ thresholds, write mode ---

struct ThresholdCase {
  const char* name;
  raeStatus (*Api::*fn)(raeAction, ULONG*);
  unsigned long get, set;
  // What a get stores when the device cannot be opened. It differs by setting: 0 for the read and
  // write thresholds, 255 for the submit channel threshold.
  ULONG nodevice;
};

class Thresholds : public Settings, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(Thresholds, GetAndSetPairs) {
  const ThresholdCase& c = GetParam();
  BootInit(standard_section());
  ULONG v = 12;
  ASSERT_EQ((api.*c.fn)(reSET, &v), reSOK);
  EXPECT_EQ(Last(c.set), Bytes({kUnset, 12}));
  v = 0;
  ASSERT_EQ((api.*c.fn)(reGET, &v), reSOK);
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(Last(c.get), Bytes({kUnset}));
  // A set that never reached the driver is a refusal (-1), not success.
  FailNext(c.set);
  // The failure value is -1 here and not the reSGenericError of the on/off settings, so a caller
  // testing for that one code would miss it.
  EXPECT_EQ((api.*c.fn)(reSET, &v), -1);
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  EXPECT_EQ((api.*c.fn)(reSET, &v), -1);
  ASSERT_EQ((api.*c.fn)(reGET, &v), reSOK);
  // The output held 12 and is overwritten although no device answered, again with reSOK. The
  // on/off settings leave it alone in the same situation.
  EXPECT_EQ(v, c.nodevice);
}

INSTANTIATE_TEST_SUITE_P(Settings, Thresholds,
                         ::testing::Values(ThresholdCase{"read", &Api::raReadThreshold, 0x402D, 0x402F, 0},
                                           ThresholdCase{"write", &Api::raWriteThreshold, 0x402E, 0x4030, 0},
                                           ThresholdCase{"submit_channel", &Api::raSubmitChannelThreshold, 0x4031,
                                                         0x4032, 255}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Settings, WriteMode) {
  BootInit(standard_section());
  raeWriteMode m = reWriteThrough;
  ASSERT_EQ(api.raWriteMode(reSET, &m), reSOK);
  // The mode travels as a word: 1 for write-through and, as the read of 0 below shows, 0 for
  // write-back.
  EXPECT_EQ(Last(0x4034), Bytes({kUnset, 1}));
  m = reNotSupport;
  ASSERT_EQ(api.raWriteMode(reGET, &m), reSOK);
  EXPECT_EQ(m, reWriteThrough);
  EXPECT_EQ(Last(0x4033), Bytes({kUnset}));
  m = raeWriteMode(2);
  EXPECT_EQ(api.raWriteMode(reSET, &m), -1);  // the driver knows only 0 and 1
  model().set_setting(0x4033, 0);
  ASSERT_EQ(api.raWriteMode(reGET, &m), reSOK);
  EXPECT_EQ(m, reWriteBack);
  // All ones is the driver's way of saying that it has no write mode, and it is turned into
  // reNotSupport instead of leaving the output as it was.
  model().set_setting(0x4033, 0xFFFFFFFF);
  ASSERT_EQ(api.raWriteMode(reGET, &m), reSOK);
  EXPECT_EQ(m, reNotSupport);
  model().set_setting(0x4033, 7);
  m = reWriteBack;
  ASSERT_EQ(api.raWriteMode(reGET, &m), reSOK);
  EXPECT_EQ(m, reWriteBack);  // other values leave the output
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  // Without a device the get keeps the caller's value and returns reSOK, while the set reports -1
  // as the thresholds do.
  m = reWriteThrough;
  EXPECT_EQ(api.raWriteMode(reGET, &m), reSOK);
  EXPECT_EQ(m, reWriteThrough);
  EXPECT_EQ(api.raWriteMode(reSET, &m), -1);
}

// --------------------------------------------------------------- policies ---

TEST_F(Settings, MaintenancePolicyWords) {
  BootInit(standard_section());
  BOOL fix = 1;
  raeErrorPolicy p = reAbort;
  ASSERT_EQ(api.raMaintenancePolicy(reSET, &fix, &p), reSOK);
  // Bit 16 carries the fix flag and the low bits the error policy, 2 for abort and 1 for skip. Fix
  // with abort is therefore 0x10000 + 2.
  EXPECT_EQ(Last(0x4061), Bytes({kUnset, 0x10002}));
  p = reSkip;
  ASSERT_EQ(api.raMaintenancePolicy(reSET, &fix, &p), reSOK);
  EXPECT_EQ(Last(0x4061), Bytes({kUnset, 0x10001}));
  fix = 0;
  p = reFix;  // anything but abort is skip
  // The action 5 still sends the frame, so this call treats it as a set. The byte settings do
  // nothing when given an action they do not know.
  ASSERT_EQ(api.raMaintenancePolicy(raeAction(5), &fix, &p), reSOK);
  EXPECT_EQ(Last(0x4061), Bytes({kUnset, 1}));

  struct Read {
    uint32_t word;
    BOOL fix;
    raeErrorPolicy policy;
  };
  // The fix flag comes from bit 16 alone and is always written, as 0 or 1. The policy comes from
  // the low bits: 3 has both set and reads as skip, so skip beats abort. 0x10000 has neither, and
  // the policy keeps the preset given inside the loop.
  for (const Read& r : {Read{3, 0, reSkip}, Read{2, 0, reAbort}, Read{0x10002, 1, reAbort}, Read{0x10001, 1, reSkip},
                        Read{0x10000, 1, reFix /* untouched preset */}}) {
    model().set_setting(0x4060, r.word);
    fix = 9;
    p = reFix;
    ASSERT_EQ(api.raMaintenancePolicy(reGET, &fix, &p), reSOK);
    EXPECT_EQ(fix, r.fix) << r.word;
    EXPECT_EQ(p, r.policy) << r.word;
  }
  EXPECT_EQ(Last(0x4060), Bytes({kUnset}));

  // The raw form uses the same two codes but passes the word through unconverted. 0x10003, with
  // skip and abort both set, survives the round trip here, though the form with separate outputs
  // would reduce it to skip.
  ULONG w = 0x10003;
  ASSERT_EQ(api.raSetErrorPolicy(&w), reSOK);
  EXPECT_EQ(Last(0x4061), Bytes({kUnset, 0x10003}));
  w = 0;
  ASSERT_EQ(api.raGetErrorPolicy(&w), reSOK);
  EXPECT_EQ(w, 0x10003u);
}

TEST_F(Settings, InconsistencyPolicyWords) {
  BootInit(standard_section());
  struct Set {
    raeErrorPolicy p;
    uint32_t word;
  };
  // The layout resembles the maintenance word, but fix is one of the policies here and not a
  // separate flag, so exactly one bit is sent. The fallback differs too: the unknown policy 9 goes
  // out as fix, where the maintenance policy would send skip.
  for (const Set& s : {Set{reFix, 0x10000}, Set{reSkip, 1}, Set{reAbort, 2}, Set{raeErrorPolicy(9), 0x10000}}) {
    raeErrorPolicy p = s.p;
    ASSERT_EQ(api.raInconsistencyPolicy(reSET, &p), reSOK);
    EXPECT_EQ(Last(0x4063), Bytes({kUnset, s.word}));
  }
  struct Read {
    uint32_t word;
    raeErrorPolicy policy;
  };
  // The last flag that applies wins: abort, then skip, then fix.
  for (const Read& r :
       {Read{0x10000, reFix}, Read{0x10001, reFix}, Read{2, reAbort}, Read{3, reSkip}, Read{0, raeErrorPolicy(9)}}) {
    model().set_setting(0x4062, r.word);
    // The preset 9 is put back for each word, so the last case, a word of 0 with no flag set,
    // shows that the output is left untouched.
    raeErrorPolicy p = raeErrorPolicy(9);
    ASSERT_EQ(api.raInconsistencyPolicy(reGET, &p), reSOK);
    EXPECT_EQ(p, r.policy) << r.word;
  }
  // The raw form again goes through the same codes without conversion: 0x10002, fix and abort
  // together, comes back whole, while the converting get would settle on one policy.
  ULONG w = 0x10002;
  ASSERT_EQ(api.raSetInconsistencyPolicy(&w), reSOK);
  EXPECT_EQ(Last(0x4063), Bytes({kUnset, 0x10002}));
  w = 0;
  ASSERT_EQ(api.raGetInconsistencyPolicy(&w), reSOK);
  EXPECT_EQ(w, 0x10002u);
  EXPECT_EQ(Last(0x4062), Bytes({kUnset}));
}

// ---------------------------------------------------------------- battery ---

json WithBattery(json battery) {
  json s = standard_section();
  s["adapters"][0]["battery"] = std::move(battery);
  return s;
}

struct ChargeCase {
  uint32_t word;
  raeBatteryStatus status;
};

class ChargeStatus : public Settings, public ::testing::WithParamInterface<ChargeCase> {};

TEST_P(ChargeStatus, SmartBatteryWordConversion) {
  BootInit(WithBattery({{"status", GetParam().word}}));
  // 99 stands for no status, so a conversion that forgot to write its output fails in every case.
  raeBatteryStatus s = raeBatteryStatus(99);
  ASSERT_EQ(api.raGetChargeStatus(0, &s), reSOK);
  EXPECT_EQ(s, GetParam().status);
}

// Alarm bits outrank the state bits: 0x0160 has discharging and fully charged set, yet bit 0x0100
// makes it the remaining time alarm. Two alarms at once, 0x0300, give unknown. An error code in
// the low four bits also wins, so 0x0024 is access denied despite its 0x20. Bit 0x0080 shows as
// initialized when alone and is ignored beside others: 0x00E0 is 0x80 + 0x40 + 0x20 and reads as
// discharging, fully charged.
INSTANTIATE_TEST_SUITE_P(
    Battery, ChargeStatus,
    ::testing::Values(ChargeCase{0x00E0, reBatteryDischargingFullyCharged}, ChargeCase{0x0080, reBatteryInitialized},
                      ChargeCase{0x0300, reBatteryStatusUnknown}, ChargeCase{0x0000, reBatteryOK},
                      ChargeCase{0x0024, reBatteryAccessDenied}, ChargeCase{0x000C, reBatteryStatusUnknown},
                      ChargeCase{0x0010, reBatteryFullyDischarged}, ChargeCase{0x0020, reBatteryFullyCharged},
                      ChargeCase{0x0030, reBatteryFullyChargedFullyDischarged},
                      ChargeCase{0x0040, reBatteryDischarging}, ChargeCase{0x00D0, reBatteryDischargingFullyDischarged},
                      ChargeCase{0x0160, reBatteryRemainingTimeAlarm},
                      ChargeCase{0x0200, reBatteryRemainingCapacityAlarm},
                      ChargeCase{0x0800, reBatteryTerminateDischargeAlarm}, ChargeCase{0x1000, reBatteryOverTempAlarm},
                      ChargeCase{0x4000, reBatteryTerminateChargeAlarm},
                      ChargeCase{0x8040, reBatteryOverChargedAlarm}));

TEST_F(Settings, BatteryValues) {
  BootInit(WithBattery({{"module", true}, {"pack", true}, {"cycles", 14}, {"temperature", 2981}, {"voltage", 8240}}));
  BOOL module = 0, pack = 0;
  USHORT cycles = 0, temp = 0, volt = 0;
  ASSERT_EQ(api.raCheckBatteryBackModule(0, &module), reSOK);
  ASSERT_EQ(api.raCheckBatteryPack(0, &pack), reSOK);
  ASSERT_EQ(api.raGetChargeCycle(0, &cycles), reSOK);
  ASSERT_EQ(api.raGetBatteryTemperature(0, &temp), reSOK);
  ASSERT_EQ(api.raGetBatteryVoltage(0, &volt), reSOK);
  EXPECT_EQ(module, 1);
  EXPECT_EQ(pack, 1);
  EXPECT_EQ(cycles, 14);
  EXPECT_EQ(temp, 2981);
  EXPECT_EQ(volt, 8240);
  const unsigned long codes[] = {0x4036, 0x4037, 0x4039, 0x4040, 0x4041};
  // The battery requests name the controller in their first word, here 0, and leave the second
  // unset. Each of the five codes was sent once above, so the last request of a code is the one to
  // compare.
  for (unsigned long c : codes) EXPECT_EQ(Last(c), Bytes({0, kUnset})) << std::hex << c;

  // A controller the driver does not know, or no device: an error, outputs untouched.
  temp = 5;
  // The section has a single adapter, so controller 3 has no counterpart in the driver.
  EXPECT_EQ(api.raGetBatteryTemperature(3, &temp), reSGenericError);
  EXPECT_EQ(temp, 5);
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  module = 7;
  EXPECT_EQ(api.raCheckBatteryBackModule(0, &module), reSGenericError);
  EXPECT_EQ(module, 7);
  raeBatteryStatus s = reBatteryOK;
  EXPECT_EQ(api.raGetChargeStatus(0, &s), reSGenericError);
  EXPECT_EQ(s, reBatteryOK);
}

// The charge status, cycle count, temperature and voltage are the low 16 bits
// of the driver's word; the module and pack answers are whole words.
TEST_F(Settings, BatteryValuesAreTheLowSixteenBits) {
  BootInit(
      WithBattery({{"status", "0x30020"}, {"cycles", "0x10005"}, {"temperature", "0x20BA5"}, {"voltage", "0xF2030"}}));
  raeBatteryStatus st = reBatteryStatusUnknown;
  USHORT cycles = 0, temp = 0, volt = 0;
  ASSERT_EQ(api.raGetChargeStatus(0, &st), reSOK);
  ASSERT_EQ(api.raGetChargeCycle(0, &cycles), reSOK);
  ASSERT_EQ(api.raGetBatteryTemperature(0, &temp), reSOK);
  ASSERT_EQ(api.raGetBatteryVoltage(0, &volt), reSOK);
  EXPECT_EQ(st, reBatteryFullyCharged);
  EXPECT_EQ(cycles, 5);
  EXPECT_EQ(temp, 0x0BA5);
  EXPECT_EQ(volt, 0x2030);
  EXPECT_EQ(Last(0x4038), Bytes({0, kUnset}));
}

TEST_F(Settings, NoBatteryModule) {
  BootInit(WithBattery({{"module", false}, {"pack", false}}));
  // The presets of 7 show that both answers are written. A missing module or pack is a normal
  // answer of 0 with reSOK, unlike the failing calls that return an error and leave the output.
  BOOL module = 7, pack = 7;
  ASSERT_EQ(api.raCheckBatteryBackModule(0, &module), reSOK);
  ASSERT_EQ(api.raCheckBatteryPack(0, &pack), reSOK);
  EXPECT_EQ(module, 0);
  EXPECT_EQ(pack, 0);
}

// -------------------------------------------------------------- enclosure ---

struct EnclosureCase {
  const char* name;
  uint32_t driver_type;
  // The two calls can name the same box differently, so both answers are kept. Driver type 0 is
  // raeUnknown to raEnclosureType but raeUniversalSwap to the status call, and 0x10000091 is
  // raeNone to the first but raeOEM_SATA_BP_4HD to the second.
  raeEnclosureType type, status_type;
  // The size in bytes that the status call reports, such as 32 for eight words or 20 for five.
  int size;
};

class Enclosures : public Settings, public ::testing::WithParamInterface<EnclosureCase> {};

TEST_P(Enclosures, TypeAndStatus) {
  const EnclosureCase& c = GetParam();
  json s = standard_section();
  s["adapters"][0]["enclosures"] = json::array({{{"channel", 1},
                                                 {"type", c.driver_type},
                                                 {"fans", {3120, 3080, 5}},
                                                 {"temps", {68, 70, 9}},
                                                 {"v5", 1},
                                                 {"v12", 0},
                                                 {"status", "0x40"}}});
  BootInit(s);
  raeEnclosureType t = raeEnclosureType(99);
  // Device 2 is channel 1, position 0, the channel the box was put on.
  ASSERT_EQ(api.raEnclosureType(2, &t), reSOK);
  EXPECT_EQ(t, c.type);
  uint32_t data[8];
  // The fill pattern makes words the library never writes stand out in the comparisons below.
  std::memset(data, 0xEE, sizeof data);
  int size = -1;
  t = raeEnclosureType(99);
  int opens = model().opens();
  ASSERT_EQ(api.raGetEnclosureStatus(2, &t, &size, data), reSOK);
  EXPECT_EQ(model().opens() - opens, 1);  // one open for all the queries
  EXPECT_EQ(t, c.status_type);
  EXPECT_EQ(size, c.size);
  if (c.status_type == raeUniversalSwap) {
    // The first fan and sensor, the two voltage states, then the key: 0x40 >> 6 is 1. The last
    // three words are expected to be zero although the buffer was filled with 0xEE and the
    // reported size is 20, so the call writes all 32 bytes and the caller's buffer must be that
    // large.
    const uint32_t want[8] = {3120, 68, 1, 0, 1, 0, 0, 0};  // rasUniversalSwap, key from status bit 6
    EXPECT_EQ(0, std::memcmp(data, want, sizeof want));
  } else if (c.size > 0) {
    // All 32 bytes are compared here too, even for the corvix case, whose reported size is 4. The
    // size tells a caller what to read and not how much is written.
    const uint32_t want[8] = {3120, 3080, 5, 68, 70, 9, 1, 0};  // rasMaxibay
    EXPECT_EQ(0, std::memcmp(data, want, sizeof want));
  }
}

// The final case, 0x55, matches no known type: both calls answer raeNone, the size is 0 and the
// buffer is not compared.
INSTANTIATE_TEST_SUITE_P(
    Enclosure, Enclosures,
    ::testing::Values(EnclosureCase{"maxibay", 17, raeMaxibay, raeMaxibay, 32},
                      EnclosureCase{"corvix", 1, raeCorvix, raeCorvix, 4},
                      EnclosureCase{"universal", 0, raeUnknown, raeUniversalSwap, 20},
                      EnclosureCase{"maxibay1", 0x10000000, raeMaxibay1, raeMaxibay1, 32},
                      EnclosureCase{"oem_1ch", 0x10000002, raeOEM_1CH_1FAN, raeOEM_1CH_1FAN, 32},
                      EnclosureCase{"dornel", 0x10000007, raeDornel_BACKPLANE, raeDornel_BACKPLANE, 32},
                      EnclosureCase{"maxibay4", 0x10000009, raeMaxibay4, raeMaxibay4, 32},
                      EnclosureCase{"oem_4ch_2fan", 0x1000000B, raeOEM_4CH_2FAN, raeOEM_4CH_2FAN, 32},
                      EnclosureCase{"oem_4ch_3fan", 0x1000001F, raeOEM_4CH_3FAN, raeOEM_4CH_3FAN, 32},
                      EnclosureCase{"sata_bp", 0x10000091, raeNone, raeOEM_SATA_BP_4HD, 32},
                      EnclosureCase{"other", 0x55, raeNone, raeNone, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Settings, EnclosureFramesAndMissingBoxes) {
  json s = standard_section(2);
  s["adapters"][1]["enclosures"] = json::array({{{"channel", 2}, {"type", 17}}});
  BootInit(s, 1);
  raeEnclosureType t;
  int size = -1;
  uint32_t data[8];
  // Device 4 is channel 2 of the object's own adapter, where the box was placed.
  ASSERT_EQ(api.raGetEnclosureStatus(4, &t, &size, data), reSOK);
  EXPECT_EQ(t, raeMaxibay);
  auto r = Requests(0x4018);
  // Type, three fans, three sensors, 5 V, 12 V, status.
  ASSERT_EQ(r.size(), 10u);
  // Byte 4 of a request selects the kind of query and byte 7 the fan or sensor within that kind.
  // The two tables give the expected pair for each request, so changing the query order means
  // changing both.
  const uint8_t subs[] = {0, 1, 1, 1, 2, 2, 2, 3, 4, 5};
  const uint8_t index[] = {0, 0, 1, 2, 0, 1, 2, 0, 0, 0};
  for (size_t i = 0; i < r.size(); ++i) {
    ASSERT_EQ(r[i].request.size(), 12u);
    EXPECT_EQ(Word(r[i].request, 0), kUnset);
    EXPECT_EQ(r[i].request[4], subs[i]) << i;
    // Enclosure requests have no adapter byte: the channel is counted across adapters, four to
    // each. The disk rate frames, in contrast, carry adapter and channel separately.
    EXPECT_EQ(r[i].request[5], 6) << i;  // adapter 1 * 4 + channel 2
    EXPECT_EQ(r[i].request[6], 0) << i;
    EXPECT_EQ(r[i].request[7], index[i]) << i;
  }
  // No box on the channel: the driver refuses, the type is unknown.
  ASSERT_EQ(api.raEnclosureType(0, &t), reSOK);
  EXPECT_EQ(t, raeUnknown);
  ASSERT_EQ(api.raGetEnclosureStatus(0, &t, &size, data), reSOK);
  EXPECT_EQ(t, raeUnknown);
  EXPECT_EQ(size, 0);
  // Odd and foreign device ids: no box, no request.
  size_t before = sys->ioctl_log().size();
  // 1 and 7 are odd, 8 is the first id past the adapter's eight, and -2 is even but negative. They
  // give raeNone, whereas a valid channel without a box gives raeUnknown, so a caller can tell a
  // wrong id from an empty channel.
  for (int id : {1, 7, 8, -2}) {
    size = -1;
    ASSERT_EQ(api.raGetEnclosureStatus(id, &t, &size, data), reSOK);
    EXPECT_EQ(t, raeNone) << id;
    EXPECT_EQ(size, 0) << id;
    ASSERT_EQ(api.raEnclosureType(id, &t), reSOK);
    EXPECT_EQ(t, raeNone) << id;
  }
  EXPECT_EQ(sys->ioctl_log().size(), before);
  // Without a device there is no box to describe.
  sim::System::inject_hwio_fault("open", 0, EACCES, true);
  // Device 4 had a box a moment ago. With the device gone the call still returns reSOK, and
  // raeUnknown with size 0 is the sign that nothing was read.
  ASSERT_EQ(api.raGetEnclosureStatus(4, &t, &size, data), reSOK);
  EXPECT_EQ(t, raeUnknown);
  EXPECT_EQ(size, 0);
}

// ------------------------------------------------------ controller state ---

struct HardwareCase {
  const char* device_id;
  raeHardwareType type;
};

class Hardware : public Settings, public ::testing::WithParamInterface<HardwareCase> {};

TEST_P(Hardware, TypeFromTheDeviceId) {
  json s = standard_section();
  s["adapters"][0]["device_id"] = GetParam().device_id;
  BootInit(s);
  raeHardwareType t = reKalvor;
  ASSERT_EQ(api.raGetHardwareType(0, &t), reSOK);
  EXPECT_EQ(t, GetParam().type);
  auto r = Requests(0x4015);
  // One request is enough for the type, and its first word names controller 0 where the settings
  // frames have the unset word.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].request.size(), 28u);
  EXPECT_EQ(Word(r[0].request, 0), 0u);
}

// An id that is neither of the two known ones, such as 0x1234, falls to reKalvor.
INSTANTIATE_TEST_SUITE_P(Controller, Hardware,
                         ::testing::Values(HardwareCase{"0x6622", reHarnwickQS9},
                                           HardwareCase{"0x6621", reHarnwickQS9B}, HardwareCase{"0x1234", reKalvor}));

TEST_F(Settings, ClearLogBusyAndClearArrayInfo) {
  json s = standard_section();
  // The disks get the ids 0, 1 and 2. The array uses 0 and 2, so channels 0 and 1 both hold a
  // member while channel 2 is empty.
  s["adapters"][0]["disks"] = json::array(
      {{{"channel", 0}, {"position", 0}}, {{"channel", 0}, {"position", 1}}, {{"channel", 1}, {"position", 0}}});
  s["adapters"][0]["arrays"] = json::array({{{"index", 0}, {"mode", "mirroring"}, {"disks", {0, 2}}}});
  BootInit(s);
  // An event is queued first so that the clear has something to remove; the -1 from raGetEvents
  // afterwards shows that none is left.
  model().queue_event(0x80000213, {0}, 0);
  ASSERT_EQ(api.raClearLog(), reSOK);
  EXPECT_EQ(Last(0x4042), Bytes({kUnset}));
  rasEvent ev[20];
  int n = 0;
  EXPECT_EQ(api.raGetEvents(ev, &n), -1);

  BOOL busy = 9;
  ASSERT_EQ(api.raCheckBusy(&busy), reSOK);
  EXPECT_EQ(busy, 0);
  // Starting a synchronization is what turns the busy answer from 0 to 1. It has to follow the
  // idle check above.
  ASSERT_EQ(api.raArraySynchronize(0, raeStart), reSOK);
  ASSERT_EQ(api.raCheckBusy(&busy), reSOK);
  EXPECT_EQ(busy, 1);

  // The argument goes in as the channel and comes back as the outcome, 1 for cleared and 0 for
  // refused. Both calls return reSOK, so the outcome must be read from ch, and ch must be set
  // again before the next call. The request is the bare channel word, without the unset word in
  // front.
  ULONG ch = 2;  // no disk in use there
  ASSERT_EQ(api.raCleararrayinfo(&ch), reSOK);
  EXPECT_EQ(Last(0x4102), Bytes({2}));
  EXPECT_EQ(ch, 1u);
  ch = 0;  // an array member sits on channel 0
  ASSERT_EQ(api.raCleararrayinfo(&ch), reSOK);
  EXPECT_EQ(ch, 0u);
}

TEST_F(Settings, SettingFunctionsBeforeInitialisationTouchNothing) {
  // Boot is used in place of BootInit, so the library is there but not initialised. The outputs
  // are preset to recognisable values, since a call that is turned away must leave them as they
  // were.
  Boot(standard_section());
  BOOL b = 5;
  ULONG w = 5;
  raeEnclosureType t = raeMaxibay;
  raeHardwareType h = reKalvor;
  raeErrorPolicy p = reAbort;
  EXPECT_EQ(api.raWriteCacheEnabled(reGET, &b), reSApiNotInitialized);
  EXPECT_EQ(api.raReadThreshold(reGET, &w), reSApiNotInitialized);
  EXPECT_EQ(api.raEnclosureType(0, &t), reSApiNotInitialized);
  EXPECT_EQ(api.raGetHardwareType(0, &h), reSApiNotInitialized);
  EXPECT_EQ(api.raMaintenancePolicy(reGET, &b, &p), reSApiNotInitialized);
  EXPECT_EQ(api.raInconsistencyPolicy(reGET, &p), reSApiNotInitialized);
  EXPECT_EQ(api.raClearLog(), reSApiNotInitialized);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(t, raeMaxibay);
  EXPECT_EQ(h, reKalvor);
  EXPECT_EQ(p, reAbort);
  // 0x4024 is the write cache get, so its absence shows that the first call above was stopped
  // before it reached the driver.
  EXPECT_TRUE(Requests(0x4024).empty());
}

}  // namespace
}  // namespace qs9test
