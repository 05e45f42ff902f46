// The QT7 driver class's single requests (settings, rates, battery,
// arrays, logs) and the long operations, each on the frame its driver
// request takes; every one goes through Harnwick::Control (Harnwick.cpp).
#include <algorithm>
#include <cstring>

#include "Harnwick.h"

namespace NAMESPACE_piYQT7 {

using namespace qt7drv;

// Shared getter for the byte-wide settings. Control's result is dropped, so the caller gets the
// low byte of the frame's first word whether or not the driver answered, and 255 for a closed
// device. An answer word of 0x0112 comes back as 0x12, which is 18.
int Harnwick::BytePairGet(unsigned long code) {
  if (m_fd == -1) return 255;
  PairFrame f{kUnset, 0};
  Control(code, &f);
  return int(f.word & 0xFF);
}

// Shared setter for the byte-wide settings, with the value in the frame's second word. The 1 says
// that the request was issued, not that the driver accepted it: neither Control's result nor the
// frame is looked at afterwards.
int Harnwick::BytePairPut(unsigned long code, unsigned char value) {
  if (m_fd == -1) return 255;
  PairFrame f{kUnset, value};
  Control(code, &f);
  return 1;
}

int Harnwick::GetChannelThreshold() { return BytePairGet(kReqChannelThresholdGet); }
int Harnwick::PutChannelThreshold(unsigned char v) { return BytePairPut(kReqChannelThresholdPut, v); }
int Harnwick::GetOriginalChannelCount() { return BytePairGet(kReqOrigChannelCountGet); }
int Harnwick::PutOriginalChannelCount(unsigned char v) { return BytePairPut(kReqOrigChannelCountPut, v); }
int Harnwick::PutMaintenanceLength(unsigned char v) { return BytePairPut(kReqMaintLengthPut, v); }
int Harnwick::GetMaintenanceLength() { return BytePairGet(kReqMaintLengthGet); }

int Harnwick::GetEventCount(unsigned* count) {
  if (m_fd == -1) return 0;
  PairFrame f{kUnset, 0};
  Control(kReqEventCount, &f);
  // The count is taken only from an answer whose word is 4 and whose value is not zero. Otherwise
  // *count keeps what the caller put there and the return is still 1, so the caller has to preset
  // it.
  if (f.word == 4 && f.value != 0 && count) *count = f.value;
  return 1;
}

// The events buffer needs room for kMaxEvents records however few are asked for, because all of
// them are cleared before count records are copied in. Asking for 3 copies three records and
// leaves the other 17 zero.
int Harnwick::GetEvents(unsigned count, logevent* events) {
  if (m_fd == -1) return 0;
  // The frame holds 20 records; the driver is never asked for more.
  count = std::min<unsigned>(count, kMaxEvents);
  EventsFrame f;
  std::memset(&f, 0, sizeof f);
  f.word = kUnset;
  f.count = count;
  Control(kReqEvents, &f);
  if (events) {
    std::memset(events, 0, kMaxEvents * sizeof(logevent));
    std::memcpy(events, f.event, count * sizeof(logevent));
  }
  return 1;
}

int Harnwick::GetDiskSmartStatus(int controller, int channel, int device, int* status) {
  if (m_fd == -1) return 0;
  // The 255 in the last byte marks an answer not given: if it is still there after a successful
  // call, the request counts as failed and *status is left alone.
  DiskByteFrame f{kUnset, uint8_t(controller), uint8_t(channel), uint8_t(device), 255};
  if (Control(kReqSmartStatus, &f) == 0 && f.value != 255) {
    if (status) *status = f.value;
    return 1;
  }
  return 0;
}

int Harnwick::GetCloudbankType(unsigned, unsigned* first, unsigned* second) {
  // Both outputs are set before the device check, so the early return leaves defined values in
  // them too.
  if (first) *first = kUnset;
  if (second) *second = kUnset;
  if (m_fd == -1) return 0;
  CloudbankFrame f{kUnset, 0, kUnset, kUnset, kUnset, kUnset};
  int r = Control(kReqCloudbankType, &f);
  if (r != 0) {
    if (first) *first = f.w4;
    if (second) *second = f.w12;
  }
  return r;
}

// Returns Control's own result, where 0 is success. The value changes only if the call succeeded
// and the preset 255 was replaced, so a caller can get 0 and still hold its old value.
int Harnwick::SettingPairGet(unsigned long code, int& value) {
  if (m_fd == -1) return 0;
  PairFrame f{kUnset, 255};
  int r = Control(code, &f);
  if (r == 0 && f.value != 255) value = int(f.value);
  return r;
}

// Unlike BytePairPut, this hands on Control's result, which lets Toggle judge a write for the
// settings it checks.
int Harnwick::SettingPairSet(unsigned long code, int value) {
  if (m_fd == -1) return 0;
  PairFrame f{kUnset, uint32_t(value)};
  return Control(code, &f);
}

int Harnwick::GetSmartCheckEnabled(int& v) { return SettingPairGet(kReqSmartCheckGet, v); }
int Harnwick::SetSmartCheckEnable(int v) { return SettingPairSet(kReqSmartCheckSet, v); }
int Harnwick::SetWriteCacheEnabled(int v) { return SettingPairSet(kReqWriteCacheSet, v); }
int Harnwick::GetWriteCacheEnabled(int& v) { return SettingPairGet(kReqWriteCacheGet, v); }
int Harnwick::SetHotSparesEnabled(int v) { return SettingPairSet(kReqHotSparesSet, v); }
int Harnwick::GetHotSparesEnabled(int& v) { return SettingPairGet(kReqHotSparesGet, v); }
int Harnwick::SetHotSwapEnabled(int v) { return SettingPairSet(kReqHotSwapSet, v); }
int Harnwick::GetHotSwapEnabled(int& v) { return SettingPairGet(kReqHotSwapGet, v); }
int Harnwick::SetAlarmBuzzerEnabled(int v) { return SettingPairSet(kReqAlarmSet, v); }
int Harnwick::GetAlarmBuzzerEnabled(int& v) { return SettingPairGet(kReqAlarmGet, v); }

int Harnwick::GetEnclosure(int number, tagENCLOSUREINFO* info) {
  if (m_fd == -1) return 0;
  EnclosureFrame f;
  std::memset(&f, 0, sizeof f);
  // The memset leaves 0 in this word, and 0 is read below as a refusal. Starting from kUnset keeps
  // a word the driver never touched apart from one it set to zero.
  f.answer = kUnset;
  f.number = uint8_t(number);
  int r = Control(kReqEnclosure, &f);
  if (r == -1 || f.answer == 0) return 0;
  if (info) {
    std::memcpy(info->info, f.info, sizeof info->info);
    std::memcpy(info->reading, f.reading, sizeof info->reading);
  }
  return 1;
}

int Harnwick::CreateArray(const char* name, unsigned raid, const unsigned char* blocks, unsigned count,
                          unsigned short blockSize, unsigned char option) {
  if (m_fd == -1 || count > 8) return 0;
  CreateFrame f;
  std::memset(&f, 0, sizeof f);
  f.status = kUnset;
  f.raid = uint8_t(raid);
  f.count = uint8_t(count);
  // Unused slots hold 0xFF because 0 is a usable block index. Three disks give three indexes
  // followed by 0xFF bytes. The count test at the top keeps the copy below inside this list.
  std::memset(f.disks, 0xFF, sizeof f.disks);
  std::memcpy(f.disks, blocks, count);
  f.block = blockSize;
  // The frame was cleared, so copying one byte less than the field holds keeps a terminating zero;
  // a longer name is cut.
  if (name) std::strncpy(f.name, name, sizeof f.name - 1);
  f.result = kUnset;
  f.option = option;
  // Two things must hold: the call succeeded, and the driver replaced kUnset in status with
  // kAccepted. Otherwise 0 is returned, which raCreateArray reports as a creation error.
  if (Control(kReqCreateArray, &f) == 0 && f.status == kAccepted) return int(f.result);
  return 0;
}

int Harnwick::DeleteArray(unsigned array) {
  if (m_fd == -1) return 0;
  DeleteFrame f;
  std::memset(&f, 0, sizeof f);
  f.status = kUnset;
  f.array = uint8_t(array);
  f.result = kUnset;
  if (Control(kReqDeleteArray, &f) == 0 && f.status == kAccepted) return int(f.result);
  return 0;
}

// Returns Control's result, not a rate. The 255 for a closed device is non-zero, so SetRate counts
// it as a failure like any other.
int Harnwick::RateSet(unsigned long code, int controller, int channel, int device, unsigned char rate) {
  if (m_fd == -1) return 255;
  DiskByteFrame f{kUnset, uint8_t(controller), uint8_t(channel), uint8_t(device), rate};
  return Control(code, &f);
}

// Returns the rate byte whatever Control answered. An unanswered request leaves the preset 255,
// the same number a closed device gives, so GetRate asks RequestFailed instead of testing the
// value.
int Harnwick::RateGet(unsigned long code, int controller, int channel, int device) {
  if (m_fd == -1) return 255;
  DiskByteFrame f{kUnset, uint8_t(controller), uint8_t(channel), uint8_t(device), 255};
  Control(code, &f);
  return f.value;
}

int Harnwick::SetSyncRate(int c, int ch, int d, unsigned char r) { return RateSet(kReqSyncRateSet, c, ch, d, r); }
int Harnwick::GetSyncRate(int c, int ch, int d) { return RateGet(kReqSyncRateGet, c, ch, d); }
int Harnwick::SetRebuildRate(int c, int ch, int d, unsigned char r) { return RateSet(kReqRebuildRateSet, c, ch, d, r); }
int Harnwick::GetRebuildRate(int c, int ch, int d) { return RateGet(kReqRebuildRateGet, c, ch, d); }
int Harnwick::SetExpanConvRate(int c, int ch, int d, unsigned char r) { return RateSet(kReqExpanRateSet, c, ch, d, r); }
int Harnwick::GetExpanConvRate(int c, int ch, int d) { return RateGet(kReqExpanRateGet, c, ch, d); }

// The noDevice argument is what a closed device returns, so each caller picks the number that
// suits it. With an open device the frame's word is returned even if the call failed.
int Harnwick::WordGet(unsigned long code, int noDevice) {
  if (m_fd == -1) return noDevice;
  WordFrame f{kUnset};
  Control(code, &f);
  return int(f.value);
}

// Returns the frame's first word as the call left it, neither the value sent nor Control's result.
// Threshold and raWriteMode take a 0 here as a refused write.
int Harnwick::WordSet(unsigned long code, unsigned value, int noDevice) {
  if (m_fd == -1) return noDevice;
  PairFrame f{kUnset, value};
  Control(code, &f);
  return int(f.word);
}

int Harnwick::GetReadThreshold() { return WordGet(kReqReadThresholdGet, 255); }
int Harnwick::GetWriteThreshold() { return WordGet(kReqWriteThresholdGet, 255); }
int Harnwick::SetReadThreshold(unsigned v) { return WordSet(kReqReadThresholdSet, v, 255); }
int Harnwick::SetWriteThreshold(unsigned v) { return WordSet(kReqWriteThresholdSet, v, 255); }
int Harnwick::GetSubmitChannelThreshold() { return WordGet(kReqSubmitThresholdGet, 255); }
// With 0 as the answer for a closed device, Threshold turns such a write into -1.
int Harnwick::SetSubmitChannelThreshold(unsigned v) { return WordSet(kReqSubmitThresholdSet, v, 0); }
int Harnwick::GetWriteMode() { return WordGet(kReqWriteModeGet, 255); }
int Harnwick::SetWriteMode(unsigned v) { return WordSet(kReqWriteModeSet, v, 255); }

int Harnwick::RenameArray(unsigned array, const unsigned char* name) {
  if (m_fd == -1) return 255;
  RenameFrame f;
  std::memset(&f, 0, sizeof f);
  f.word = kUnset;
  f.array = array;
  if (name) std::strncpy(f.name, reinterpret_cast<const char*>(name), sizeof f.name - 1);
  Control(kReqRenameArray, &f);
  // A word that is zero or still kUnset means the new name was not taken, and the cached record
  // must keep the old one.
  if (f.word == 0 || f.word == kUnset) return 0;
  if (array < unsigned(kMaxArrays)) {
    // The cached record is updated by hand so that the new name shows without reading the arrays
    // again. The field is filled with blanks, not zeros: "DATA" is stored as four letters followed
    // by blanks, with no terminator.
    std::memset(m_Arrays[array].name, ' ', sizeof m_Arrays[array].name);
    std::memcpy(m_Arrays[array].name, f.name, strnlen(f.name, sizeof f.name));
  }
  return 1;
}

int Harnwick::CheckBatteryBackModule() { return WordGet(kReqBatteryModule, 255); }
int Harnwick::CheckBatteryPack() { return WordGet(kReqBatteryPack, 255); }
// The mask keeps the low 16 bits, so an answer of 0x00010020 gives 0x20. The battery readings
// below are cut the same way.
int Harnwick::GetChargeStatus() { return m_fd == -1 ? 255 : WordGet(kReqChargeStatus, 255) & 0xFFFF; }
int Harnwick::GetChargeCycle() { return m_fd == -1 ? 255 : WordGet(kReqChargeCycle, 255) & 0xFFFF; }
int Harnwick::GetBatteryTemperature() { return m_fd == -1 ? 255 : WordGet(kReqBatteryTemperature, 255) & 0xFFFF; }
int Harnwick::GetBatteryVoltage() { return m_fd == -1 ? 255 : WordGet(kReqBatteryVoltage, 255) & 0xFFFF; }
int Harnwick::ClearLog() { return WordGet(kReqClearLog, 255); }

int Harnwick::GetDimmSize(unsigned module) {
  if (m_fd == -1) return 255;
  DimmFrame f;
  std::memset(&f, 0, sizeof f);
  f.module = module;
  Control(kReqDimmSize, &f);
  return int(f.size);
}

int Harnwick::CheckBusy() {
  if (m_fd == -1) return 255;
  // Starting from 0 rather than kUnset makes a request that leaves the frame untouched return 0.
  WordFrame f{0};
  Control(kReqBusy, &f);
  return int(f.value);
}

int Harnwick::ResetHDInfo() {
  if (m_fd == -1) return -1;
  WordFrame f{kUnset};
  return Control(kReqResetDiskInfo, &f);
}

int Harnwick::IdentifyDiskLED(unsigned char disk, unsigned char on) {
  LedFrame f{kUnset, disk, on, {0, 0}};
  return Control(kReqIdentifyLed, &f) == 0 ? 1 : 0;
}

int Harnwick::GetHardwareType() {
  if (m_fd == -1) return 255;
  WordFrame f{0};
  Control(kReqHardwareType, &f);
  return int(f.value & 0xFF);
}

int Harnwick::ReadErrorLogPage(unsigned page, void* out) {
  if (m_fd == -1) return 255;
  ErrorLogFrame f;
  std::memset(&f, 0, sizeof f);
  f.word = kUnset;
  f.page = page;
  if (Control(kReqErrorLogPage, &f) == -1) return 0;
  if (out) std::memcpy(out, &f.data, sizeof f.data);
  return 1;
}

int Harnwick::SetHardDiskWriteCache(unsigned enable) {
  if (m_fd == -1) return 0;
  WordFrame f{kUnset};
  // The switch travels in the request code, not in the frame: any non-zero enable picks the "on"
  // request.
  return Control(enable ? kReqDiskWriteCacheOn : kReqDiskWriteCacheOff, &f) >= 0 ? 1 : 0;
}

// ------------------------------------------------------- long operations ---

int Harnwick::RebuildArray(unsigned array, unsigned disk, unsigned options) {
  // The range test must come first, since it guards the m_Arrays lookup after it. A raid of 0,
  // which RaidModeToBlRaid gives for striping, is refused because there is no redundancy to
  // rebuild from, and so is a call while kFlagLongOperation is set.
  if (array >= unsigned(kMaxArrays) || m_Arrays[array].raid == 0 || (m_Flags & kFlagLongOperation)) return 0;
  m_Flags = options;
  // Stays 0 until Control has returned and is set to 1 afterwards, so the two assignments have to
  // enclose the request.
  m_LongOperation = 0;
  m_Status[array] = {2, 0xFF};
  TaskFrame f;
  std::memset(&f, 0, sizeof f);
  f.array = uint16_t(array);
  f.options = m_Flags;
  f.target = disk;
  Control(kReqRebuild, &f);
  // The flags were replaced by the options, so the operation's own bits are taken out again; a
  // kFlagLongOperation left behind would make the next rebuild or check return 0. The second bit
  // differs by operation: 0x20000000 here, 0x10000000 in CheckIntegrity, 0x08000000 in ExpanConv.
  m_Flags &= ~(kFlagLongOperation | 0x20000000u);
  // The state entered before the request is withdrawn in both m_Status and m_RawStatus, so neither
  // still shows the finished operation.
  m_Status[array].Status = -1;
  m_RawStatus[array].status = kUnset;
  m_LongOperation = 1;
  return f.result;
}

int Harnwick::CheckIntegrity(unsigned array, unsigned options) {
  if (array >= unsigned(kMaxArrays) || m_Arrays[array].raid == 0 || (m_Flags & kFlagLongOperation)) return 0;
  m_Flags = options;
  m_LongOperation = 0;
  m_Status[array] = {3, 0xFF};
  TaskFrame f;
  std::memset(&f, 0, sizeof f);
  f.array = uint16_t(array);
  f.options = m_Flags;
  Control(kReqCheckIntegrity, &f);
  m_Flags &= ~(kFlagLongOperation | 0x10000000u);
  m_Status[array].Status = -1;
  m_RawStatus[array].status = kUnset;
  m_LongOperation = 1;
  // Only a result of exactly 1 is success here, while RebuildArray hands back the driver's result
  // as it is.
  return f.result == 1 ? 1 : 0;
}

// Refusals made here are codes with the top bit set; otherwise the driver's result word is
// returned. raExpanConv translates both through one switch, so a new code must be added there too.
uint32_t Harnwick::ExpanConv(unsigned array, unsigned raid, const unsigned short* disks, unsigned count,
                             unsigned short blockSize, unsigned options) {
  if (array >= unsigned(kMaxArrays) || count > 16) return 0x80000003u;
  // The same level with no added disks would change nothing. For a record of raid 4, raid 4 with
  // count 0 gives 0x80000002, while count 1 goes on as an expansion. Only the low byte is
  // compared, so 0x101 matches a record of 1.
  if ((raid & 0xFF) == m_Arrays[array].raid && count == 0) return 0x80000002u;
  m_Flags = options;
  m_LongOperation = 0;
  m_Status[array] = {4, 0xFF};
  ExpanFrame f;
  std::memset(&f, 0, sizeof f);
  f.array = uint16_t(array);
  f.options = m_Flags;
  f.raid = uint16_t(raid);
  // The total after the expansion, not the number added: three members plus two new disks give 5.
  f.members = uint16_t(m_Arrays[array].members + count);
  for (unsigned i = 0; i < count; ++i) f.disks[i] = disks[i];
  f.block = blockSize;
  Control(kReqExpanConv, &f);
  m_Flags &= ~(kFlagLongOperation | 0x08000000u);
  m_Status[array].Status = -1;
  m_RawStatus[array].status = kUnset;
  m_LongOperation = 1;
  return f.result;
}

}  // namespace NAMESPACE_piYQT7
