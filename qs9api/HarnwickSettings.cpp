// The QS9 driver class's settings, battery, enclosure and plain driver
// commands: one request each, with the value a caller gets when the device
// cannot be opened or the request fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "HarnwickTexts.h"
#include "qs9api/raidapi.h"

namespace qs9 {

// -------------------------------------------------------------- settings ---

int Harnwick::GetRate(unsigned long request, int channel, int position) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  // Adapter, channel and position each travel as one byte, so larger values lose their upper bits.
  // The value starts at 255 so that a request which succeeds without filling it in still reads as
  // no rate.
  DiskByteRequest r{kUnset, uint8_t(AdapterId & 0xFF), uint8_t(channel), uint8_t(position), 255};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc == 0 ? r.value : 255;
}

// Failure shows differently than in GetRate: -1 when the device can't be opened, otherwise the
// result of the request itself, with 0 for success.
int Harnwick::SetRate(unsigned long request, int channel, int position, uint8_t rate) {
  int d = OpenHarnwick();
  if (d == -1) return -1;
  DiskByteRequest r{kUnset, uint8_t(AdapterId & 0xFF), uint8_t(channel), uint8_t(position), rate};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc;
}

uint32_t Harnwick::GetByteSetting(unsigned long request) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StructNUMBER n{kUnset};
  int rc = HarnwickIoControl(d, request, &n);
  CloseHarnwick(d);
  // Only the low byte counts: an answer of 0x1234 returns 0x34. A setting whose low byte is 255
  // can't be told from a failure.
  return rc == 0 ? n.number & 0xFF : 255;
}

int Harnwick::SetByteSetting(unsigned long request, uint8_t value) {
  int d = OpenHarnwick();
  if (d == -1) return -1;
  ValueRequest r{kUnset, value};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc;
}

// *value is written only when the request succeeds and the driver has replaced the 255 placed in
// the request. In other cases it keeps what the caller put there, so it should be initialized
// before the call.
int Harnwick::GetOnOff(unsigned long request, uint32_t* value) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  ValueRequest r{kUnset, 255};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  if (rc == 0 && r.value != 255 && value) *value = r.value;
  return rc;
}

int Harnwick::SetOnOff(unsigned long request, uint32_t value) {
  int d = OpenHarnwick();
  if (d == -1) return -1;  // nothing was set
  ValueRequest r{kUnset, value};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc;
}

// A single word serves as request and answer. The caller chooses what stands for failure, and that
// value covers both a device that won't open and a request that fails, so it should be one the
// driver doesn't give as an answer.
uint32_t Harnwick::GetWord(unsigned long request, uint32_t nodevice) {
  int d = OpenHarnwick();
  if (d == -1) return nodevice;
  uint32_t R = kUnset;
  int rc = HarnwickIoControl(d, request, &R);
  CloseHarnwick(d);
  return rc == 0 ? R : nodevice;
}

// Unlike SetOnOff, success returns the driver's answer word and not the result of the request.
uint32_t Harnwick::SetWord(unsigned long request, uint32_t value, uint32_t nodevice) {
  int d = OpenHarnwick();
  if (d == -1) return nodevice;
  ValueRequest r{kUnset, value};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  return rc == 0 ? r.R : nodevice;
}

uint32_t Harnwick::GetWriteMode() { return GetWord(kReqWriteModeGet, 255); }
// Without a device nothing was set: 0 reads as a refusal.
uint32_t Harnwick::SetWriteMode(uint32_t mode) { return SetWord(kReqWriteModeSet, mode, 0); }

// Reduces the driver's answer to success or failure: 255 stays 255, and another answer, say 7,
// becomes 0. A caller therefore tests for 0, the opposite of SetWriteMode, where 0 means refusal.
uint32_t Harnwick::SetMaintenancePolicy(uint32_t word) {
  return SetWord(kReqMaintPolicySet, word, 255) == 255 ? 255 : 0;
}
uint32_t Harnwick::GetMaintenancePolicy() { return GetWord(kReqMaintPolicyGet, 255); }
uint32_t Harnwick::SetInconsistencyPolicy(uint32_t word) {
  return SetWord(kReqInconsPolicySet, word, 255) == 255 ? 255 : 0;
}
uint32_t Harnwick::GetInconsistencyPolicy() { return GetWord(kReqInconsPolicyGet, 255); }

// The flags combine freely into one word: skip and fix without abort give 0x10001.
uint32_t Harnwick::PolicyWord(bool skip, bool abort, bool fix) {
  return (skip ? 1u : 0u) | (abort ? 2u : 0u) | (fix ? 0x10000u : 0u);
}

// --------------------------------------------------------------- battery ---

uint32_t Harnwick::BatteryQuery(unsigned long request, uint32_t adapter, bool low16, bool* failed) {
  // Set before the first exit so that both failure paths report it. The flag matters because 255
  // is also a possible reading; without it the caller can't tell the two apart.
  if (failed) *failed = true;
  int d = OpenHarnwick();
  if (d == -1) return 255;
  BatteryRequest r{adapter, kUnset};
  int rc = HarnwickIoControl(d, request, &r);
  CloseHarnwick(d);
  if (rc != 0) return 255;
  if (failed) *failed = false;
  // With low16 the upper half is dropped, so 0x00030064 is returned as 100.
  return low16 ? r.value & 0xFFFF : r.value;
}

// The module and pack queries return the whole word; the charge, temperature and voltage queries
// below keep its low half only.
uint32_t Harnwick::CheckBatteryBackModule(uint32_t a, bool* f) { return BatteryQuery(kReqBatteryModule, a, false, f); }
uint32_t Harnwick::CheckBatteryPack(uint32_t a, bool* f) { return BatteryQuery(kReqBatteryPack, a, false, f); }
uint32_t Harnwick::GetChargeStatus(uint32_t a, bool* f) { return BatteryQuery(kReqChargeStatus, a, true, f); }
uint32_t Harnwick::GetChargeCycle(uint32_t a, bool* f) { return BatteryQuery(kReqChargeCycle, a, true, f); }
uint32_t Harnwick::GetBatteryTemperature(uint32_t a, bool* f) {
  return BatteryQuery(kReqBatteryTemperature, a, true, f);
}
uint32_t Harnwick::GetBatteryVoltage(uint32_t a, bool* f) { return BatteryQuery(kReqBatteryVoltage, a, true, f); }

// ------------------------------------------------------------- enclosure ---

int32_t Harnwick::EnclosureCommand(int command, int channel, int id, int index) {
  int d = OpenHarnwick();
  if (d == -1) return 0;
  // Channels are numbered across adapters, four to each: channel 2 of adapter 1 is sent as 6.
  EnclosureRequest r{kUnset, uint8_t(command), uint8_t(AdapterId * 4 + channel), uint8_t(id), uint8_t(index), 0};
  int rc = HarnwickIoControl(d, kReqEnclosure, &r);
  CloseHarnwick(d);
  // Success needs both a completed request and kOkWord in the answer. A refusal gives -1, while a
  // device that can't be opened gave 0 above.
  return rc == 0 && r.R == kOkWord ? int32_t(r.dwValue) : -1;
}

std::string Harnwick::EnclosureTypeStr(int type) {
  switch (type) {
    case 0: return "Universal";
    case 1: return "Corvix 66";
    case 16: return "Veltron OEM";
    case 17: return "Maxibay";
    default: return "None";
  }
}

// The state doubles as a speed: from 2 upwards it is shown as a number, so 3000 adds "(Rpm =
// 3000)", while 1 means running with no speed known. What remains, 0 and negative values other
// than -2, is an error, including the -1 of a failed EnclosureCommand.
std::string Harnwick::FanStatusStr(int state) {
  if (state == -2) return "No H/W Present";
  if (state == 1) return TXT(IDS_WORKING);
  if (state >= 2) {
    char t[96];
    // The two words can be replaced by a caller and so have no fixed length; snprintf cuts the
    // result to the buffer.
    std::snprintf(t, sizeof t, "%s (%s = %d)", TXT(IDS_WORKING), TXT(IDS_RPM), state);
    return t;
  }
  return TXT(IDS_ERROR);
}

std::string Harnwick::TemperatureStr(int value) {
  if (value == -2) return "No H/W Present";
  // Must follow the test for -2, which would otherwise also end as an empty string.
  if (value < 0) return "";
  char t[64];
  // The value counts half degrees Celsius, so 50 is shown as C:{25.0}.
  std::snprintf(t, sizeof t, "F:{%.1f},C:{%.1f}", value / 2.0 * 1.8 + 32 + 0.5, value / 2.0);
  return t;
}

// ------------------------------------------------- plain driver commands ---

uint32_t Harnwick::ClearLog() { return GetWord(kReqClearLog, 255); }

uint32_t Harnwick::CheckBusy() {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  // Starts at 0 and not at kUnset, so a request that succeeds without writing an answer reads as
  // 0.
  StructNUMBER n{0};
  int rc = HarnwickIoControl(d, kReqBusy, &n);
  CloseHarnwick(d);
  return rc == 0 ? n.number : 255;
}

uint32_t Harnwick::Cleararrayinfo(uint32_t channel) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  // The same field carries the channel in and the answer out; a driver that leaves it alone makes
  // the function return the channel number.
  StructNUMBER n{channel};
  int rc = HarnwickIoControl(d, kReqClearArrayInfo, &n);
  CloseHarnwick(d);
  return rc == 0 ? n.number : 255;
}

uint32_t Harnwick::ResetHDInfo() {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  StructNUMBER n{kUnset};
  int rc = HarnwickIoControl(d, kReqResetDiskInfo, &n);
  CloseHarnwick(d);
  // Three outcomes: 1 done, 0 request failed, 255 no device. A plain test for nonzero would take a
  // missing device for success.
  return rc == 0 ? 1 : 0;
}

uint32_t Harnwick::TestIoctl() {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  IOCTL_HARNWICK_COMMON_FRAME f{0x80000001, kUnset};
  int rc = HarnwickIoControl(d, kReqTest, &f);
  CloseHarnwick(d);
  return rc == 0 ? f.ulValue : 255;
}

uint32_t Harnwick::GetHardwareType(uint32_t adapter) {
  int d = OpenHarnwick();
  if (d == -1) return 255;
  GetCloudbankType_Buffer_t b;
  std::memset(&b, 0, sizeof b);
  b.AdapterIndex = adapter;
  b.ReturnCode = kUnset;
  int rc = HarnwickIoControl(d, kReqControllerType, &b);
  CloseHarnwick(d);
  if (rc != 0) return 255;
  // For these two device ids a fixed type replaces the driver's own answer; other devices return
  // ReturnCode as the driver left it.
  if (b.dwDeviceId == 0x6621)
    b.ReturnCode = 0x4000;
  else if (b.dwDeviceId == 0x6622)
    b.ReturnCode = 0x150;
  return b.ReturnCode;
}

}  // namespace qs9
