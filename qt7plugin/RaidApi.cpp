// The QT7 build of the RAID API: each function forwards to the controller
// object in use, converts between API and driver values and returns an API
// result code. No state of its own besides the ring's (EventRing.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Harnwick.h"
#include "hwio/hwio.h"

namespace NAMESPACE_piYQT7 {

namespace {

// Calls before raInitialize get "API Not Initialized" instead of a crash.
// Holds the API lock for the rest of the calling function.
#define NEED_OBJECT(...)                                         \
  std::lock_guard<std::recursive_mutex> raApiLock(RaApiMutex()); \
  if (!theHarnwick) return reSNotInitialized

// A disk id taken apart into the three numbers the driver requests use. Ids run from 0 to 15:
// eight per controller, two per channel.
struct DiskAddr {
  int controller, channel, device;
};
// Disk 13 is controller 1, channel 2, device 1: 13 / 8 is 1, the remainder 5 halves to 2, and 13
// is odd. It does not check the range, so callers pair it with ValidDisk.
DiskAddr Split(int disk) { return {disk / 8, (disk % 8) / 2, disk % 2}; }
bool ValidDisk(int disk) { return disk >= 0 && disk < 16; }
bool ValidArray(int array) { return array >= 0 && array < qt7drv::kMaxArrays; }

// Gives the driver's raid number for an API mode; modes not listed become 0, the number for
// striping. The 0x101 of a striped mirror has the same low byte as a plain mirror:
// Harnwick::CreateArray sends only that byte, while ExpanConv sends 16 bits and keeps the two
// apart.
int RaidModeToBlRaid(int mode) {
  switch (mode) {
    case raeRaidUnknown: return -1;
    case raeStriping: return 0;
    case raeMirroring: return 1;
    case raeStripeMirror: return 0x101;
    case raeSpanning: return 8;
    case raeParity: return 2;
    case raeDistParity: return 4;
    default: return 0;
  }
}

// Bit 0 of the record's status marks an array slot in use. Callers holding an id from outside test
// ValidArray first, since a negative id would turn into a huge unsigned index here.
bool ArrayExists(int array) {
  const qt7drv::ArrayRecord* r = theHarnwick->ArrayRecord(unsigned(array));
  return r && (r->status & 1);
}

// The disk-block index of a disk id (-1 when the driver has no block for it).
int BlockOfDisk(int disk) {
  if (!ValidDisk(disk)) return -1;
  DiskAddr a = Split(disk);
  int n = theHarnwick->GetNumOfDiskBlock();
  // The driver's count is limited at both ends: a negative one means no blocks, and one above
  // kMaxDiskBlocks stops at the end of the table.
  for (int i = 0; i < qt7drv::kMaxDiskBlocks && i < std::max(n, 0); ++i) {
    const qt7drv::DiskBlock& b = theHarnwick->DiskBlockRecord(unsigned(i));
    // Block records number channels across controllers, four to each, so disk 13 is looked for at
    // channel 1 * 4 + 2 = 6 with device 1. Only the lowest device bit is compared, and blocks
    // whose flag bit 0 is clear are passed over.
    if ((b.flags & 1) && b.channel == a.controller * 4 + a.channel && (b.device & 1) == a.device) return i;
  }
  return -1;
}

// The reverse of BlockOfDisk: channel 6 with device 1 gives 1 * 8 + 2 * 2 + 1 = 13. The block
// index is not checked here.
int DiskOfBlock(int block) {
  const qt7drv::DiskBlock& b = theHarnwick->DiskBlockRecord(unsigned(block));
  return (b.channel / 4) * 8 + (b.channel % 4) * 2 + (b.device & 1);
}

// The record is cleared first, so info is all zero for an id out of range. True only if
// GetDiskBlock answers exactly 1.
bool DiskRecord(int disk, tagDISKBLOCKINFO* info) {
  std::memset(info, 0, sizeof *info);
  if (!ValidDisk(disk)) return false;
  DiskAddr a = Split(disk);
  return theHarnwick->GetDiskBlock(unsigned(a.controller), unsigned(a.channel), unsigned(a.device), info) == 1;
}

// The output needs 256 bytes even for a short text, because strncpy fills the rest of its 255
// bytes with zeros and one more terminator follows.
void Copy255(char* out, const char* in) {
  if (!out) return;
  std::strncpy(out, in, 255);
  out[255] = '\0';
}

}  // namespace

// ------------------------------------------------------------- start/stop ---

int raInitialize(RAHANDLE* handle) {
  if (!handle) return reSGenericError;
  std::lock_guard<std::recursive_mutex> raApiLock(RaApiMutex());
  int index = 0;
  // The handle works both ways: on entry it is null or points to an int holding the index 0 or 1,
  // and on success it is overwritten with the address of theHarnwick. The index has to be read
  // before the handle is cleared.
  if (*handle) index = *static_cast<int*>(*handle);
  if (index != 0 && index != 1) return reSNoAdapter;
  // From here on the other API calls pass NEED_OBJECT, even if the checks below return an error.
  theHarnwick = &hws[index];
  *handle = nullptr;
  // At the plug-in's start a device that could not be opened at load is
  // opened again; a driver that is not there at all is not waited for.
  if (theHarnwick->Starting() && theHarnwick->GetHarnwickfd() == -1 && !theHarnwick->DriverAbsent())
    theHarnwick->Initialize();
  uint32_t state = theHarnwick->IsValid(nullptr);
  if (state == Harnwick::kStateDriverTooOld || state == Harnwick::kStateNoDriver) {
    // The state was read into a local first, so it can be cleared in the object and still decide
    // the result code.
    theHarnwick->ClearState();
    return state == Harnwick::kStateNoDriver ? reSDriverNotFound : reSVersionMismatch;
  }
  // Any other non-zero state also returns reSOK, but with the handle left null and neither the
  // controller records nor the ring set up. A caller therefore has to look at the handle as well
  // as the result.
  if (state != 0) return reSOK;
  // The controller records are not read while the library loads.
  theHarnwick->ReadControllers();
  // Without the ring the plug-in cannot share events: an error, not an exit.
  if (!gLogEvent && install_ipc() != 0) return reSGenericError;
  *handle = &theHarnwick;
  return reSOK;
}

// Takes down the event ring only. It leaves theHarnwick set, so it does not by itself bring back
// "API Not Initialized".
int raTerminate(RAHANDLE) {
  std::lock_guard<std::recursive_mutex> raApiLock(RaApiMutex());
  remove_ipc();
  return reSOK;
}

int raGetDLLVersion(char* text) {
  // The buffer needs at least 9 bytes: eight characters and the terminator.
  if (text) std::strcpy(text, "1.01.0.9");
  return reSOK;
}

// ------------------------------------------------------ controller/channel ---

int raGetNumberOfAdapters(int* count) {
  NEED_OBJECT();
  if (!theHarnwick->ControllersRead() && !(theHarnwick->Flags() & Harnwick::kFlagNoDevice)) {
    // Never answered at load: asked again here rather than read as none.
    theHarnwick->UpdateHarnwickInfo();
    if (!theHarnwick->ControllersRead()) return reSGenericError;
  }
  // With kFlagNoDevice set the count is reported without asking the driver again.
  if (count) *count = theHarnwick->GetNumOfAdapter();
  return reSOK;
}

int raGetTotalControllers(int* count) { return raGetNumberOfAdapters(count); }

int raGetControllerInfo(int controller, rasControllerInfo* info) {
  NEED_OBJECT();
  // The sign is tested before the conversion to unsigned; the upper limit is left to
  // ControllerRecord, whose null means no such controller.
  const qt7drv::ControllerRecord* r = controller >= 0 ? theHarnwick->ControllerRecord(unsigned(controller)) : nullptr;
  if (!r || !info) return -1;
  std::memset(info, 0, sizeof *info);
  info->NumberChannels = r->channels;
  info->BusMasterBase = r->lead[0];
  info->IRQ = r->lead[1];
  info->SlotNumber = r->lead[2];
  info->BIOSMemStart = r->lead[3];
  info->Marker = 0xFFFF;
  std::memcpy(info->Info, r->info, sizeof info->Info);
  info->Word4196 = r->word4196;
  info->Half4200 = r->half4200;
  info->Byte4202 = r->byte4202;
  return reSOK;
}

int raGetHardwareType(int* type) {
  NEED_OBJECT();
  // The number alone cannot show a failure, because GetHardwareType ignores Control's result and
  // an untouched frame reads 0. BeginRequest before and RequestFailed after the call tell the two
  // apart, and no other request may come between them.
  theHarnwick->BeginRequest();
  const int t = theHarnwick->GetHardwareType();
  if (theHarnwick->RequestFailed()) return reSGenericError;
  if (type) *type = t;
  return reSOK;
}

int raGetDriverVersion(char* version, char* second) {
  NEED_OBJECT();
  char a[64], b[64];
  int r = theHarnwick->GetDriverVersion(a, b);
  Copy255(version, a);
  Copy255(second, b);
  // Both texts are copied out before the result is judged, so a caller also gets them together
  // with reSGenericError.
  return r ? reSOK : reSGenericError;
}

int raGetMaxChannelsPerAdapter(int* count) {
  if (count) *count = 4;
  return reSOK;
}

int raGetMaxDeviceInChannel(int channel, int* count) {
  // raScanDevice takes devices 0 and 1 on a channel, so this 1 equals the highest device number. A
  // channel outside 0 to 3 gives 0 and still reSOK.
  if (count) *count = channel >= 0 && channel <= 3 ? 1 : 0;
  return reSOK;
}

int raScanChannel(int controller, int channel, int* found, int* channelIndex) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  // A controller that is not there is a normal answer for a scan: found is 0, the result is reSOK
  // and channelIndex is not written. A channel outside 0 to 3 is a caller's error and sets both
  // outputs to -1.
  if (controller < 0 || controller >= theHarnwick->GetNumOfAdapter()) {
    if (found) *found = 0;
    return reSOK;
  }
  if (channel < 0 || channel > 3) {
    if (found) *found = -1;
    if (channelIndex) *channelIndex = -1;
    return -1;
  }
  if (found) *found = 1;
  // Channels are numbered across controllers, so controller 1 with channel 2 is index 6.
  // raScanDevice takes this index apart again.
  if (channelIndex) *channelIndex = controller * 4 + channel;
  return reSOK;
}

int raGetChannelInfo(int channelIndex, tagCHANNELINFO* info) {
  NEED_OBJECT();
  if (channelIndex < 0 || channelIndex > 8 || !info) return -1;
  return theHarnwick->GetChannel(unsigned(channelIndex), info) ? reSOK : -1;
}

int raGetDimmSize(int module, int* size) {
  NEED_OBJECT();
  if (size) *size = theHarnwick->GetDimmSize(unsigned(module));
  return reSOK;
}

int raClearLog() {
  NEED_OBJECT();
  theHarnwick->ClearLog();
  return reSOK;
}

int raReadErrorLogPage(int page, void* buffer) {
  NEED_OBJECT();
  if (!buffer || page < 0) return reSGenericError;
  // Two API pages share one driver page: pages 6 and 7 both ask for page 3. The buffer must hold
  // the whole data part of the driver's frame.
  return theHarnwick->ReadErrorLogPage(unsigned(page) / 2, buffer) == 0 ? reSGenericError : reSOK;
}

int raSetHardDiskWriteCache(int enable) {
  NEED_OBJECT();
  return theHarnwick->SetHardDiskWriteCache(unsigned(enable)) ? reSOK : reSGenericError;
}

int raeIdentifyLEDStatus(int disk, int on) {
  NEED_OBJECT();
  return theHarnwick->IdentifyDiskLED(uint8_t(disk), uint8_t(on)) ? reSOK : reSGenericError;
}

int raSetSignalHandler(struct sigaction* action) {
  NEED_OBJECT();
  return theHarnwick->SetSignalHandler(action) ? reSOK : reSGenericError;
}

// --------------------------------------------------------------- settings ---

namespace {

using GetFn = int (Harnwick::*)(int&);
using SetFn = int (Harnwick::*)(int);

// Common body of the on/off settings, with the driver methods passed as member pointers. When
// checked is true, a non-zero driver result is an error for reads and writes alike. When it is
// false, a write reports reSOK whatever the driver said, and only a read can fail, through
// RequestFailed.
int Toggle(_raeAction action, int* value, GetFn get, SetFn set, bool checked) {
  NEED_OBJECT();
  if (!value) return reSGenericError;
  int r;
  theHarnwick->BeginRequest();
  if (action == raeRead)
    r = (theHarnwick->*get)(*value);
  else if (action == raeWrite)
    r = (theHarnwick->*set)(*value);
  else
    return checked ? reSGenericError : reSOK;  // no request was made
  // A read the driver did not answer is no value read.
  if (!checked) return action == raeRead && theHarnwick->RequestFailed() ? reSGenericError : reSOK;
  // Reached by the checked settings only. On a read, 0 does not promise a new *value, as
  // SettingPairGet leaves it alone when the frame still holds 255.
  return r == 0 ? reSOK : reSGenericError;
}

}  // namespace

int raHotSparesEnabled(_raeAction a, int* v) {
  return Toggle(a, v, &Harnwick::GetHotSparesEnabled, &Harnwick::SetHotSparesEnabled, false);
}
int raAlarmBuzzerEnabled(_raeAction a, int* v) {
  return Toggle(a, v, &Harnwick::GetAlarmBuzzerEnabled, &Harnwick::SetAlarmBuzzerEnabled, false);
}
int raSmartCheckEnabled(_raeAction a, int* v) {
  return Toggle(a, v, &Harnwick::GetSmartCheckEnabled, &Harnwick::SetSmartCheckEnable, false);
}
int raHotSwapEnabled(_raeAction a, int* v) {
  return Toggle(a, v, &Harnwick::GetHotSwapEnabled, &Harnwick::SetHotSwapEnabled, true);
}
int raWriteCacheEnabled(_raeAction a, int* v) {
  return Toggle(a, v, &Harnwick::GetWriteCacheEnabled, &Harnwick::SetWriteCacheEnabled, true);
}

int raWriteMode(_raeAction action, int* value) {
  NEED_OBJECT();
  if (!value) return reSGenericError;
  if (action == raeRead) {
    theHarnwick->BeginRequest();
    int m = theHarnwick->GetWriteMode();
    if (theHarnwick->RequestFailed()) return reSGenericError;
    // Only these three answers are passed on. Any other, such as 255, leaves *value as the caller
    // had it although the result is reSOK.
    if (m == 0 || m == 1 || m == -1) *value = m;
    return reSOK;
  }
  // SetWriteMode returns the driver's answer word, in which 0 is a refusal.
  if (action == raeWrite) return theHarnwick->SetWriteMode(unsigned(*value)) == 0 ? -1 : reSOK;
  return reSOK;
}

namespace {

// Common body of the three thresholds that use a full word. Reads are not checked for failure, so
// *value is whatever the getter returned. Actions other than read and write do nothing and give
// reSOK.
int Threshold(_raeAction action, unsigned long* value, int (Harnwick::*get)(), int (Harnwick::*set)(unsigned)) {
  NEED_OBJECT();
  if (!value) return reSGenericError;
  // The conversion to unsigned stops a negative int from spreading its sign into a 64-bit unsigned
  // long: -1 is stored as 4294967295.
  if (action == raeRead) {
    *value = unsigned((theHarnwick->*get)());
    return reSOK;
  }
  if (action == raeWrite) return (theHarnwick->*set)(unsigned(*value)) == 0 ? -1 : reSOK;
  return reSOK;
}

}  // namespace

int raSubmitChannelThreshold(_raeAction a, unsigned long* v) {
  return Threshold(a, v, &Harnwick::GetSubmitChannelThreshold, &Harnwick::SetSubmitChannelThreshold);
}
int raWriteThreshold(_raeAction a, unsigned long* v) {
  return Threshold(a, v, &Harnwick::GetWriteThreshold, &Harnwick::SetWriteThreshold);
}
int raReadThreshold(_raeAction a, unsigned long* v) {
  return Threshold(a, v, &Harnwick::GetReadThreshold, &Harnwick::SetReadThreshold);
}

int raMaintenanceLength(_raeAction a, unsigned long* v) {
  NEED_OBJECT();
  if (!v) return reSGenericError;
  if (a == raeRead) *v = unsigned(theHarnwick->GetMaintenanceLength()) & 0xFF;
  // The driver's setting is one byte wide, so only the low eight bits are sent: 300 would be
  // stored as 44. The channel threshold and original channel count below are cut the same way.
  if (a == raeWrite) theHarnwick->PutMaintenanceLength(uint8_t(*v));
  return reSOK;
}

int raChannelThreshold(_raeAction a, unsigned long* v) {
  NEED_OBJECT();
  if (!v) return reSGenericError;
  if (a == raeRead) *v = unsigned(theHarnwick->GetChannelThreshold()) & 0xFF;
  if (a == raeWrite) theHarnwick->PutChannelThreshold(uint8_t(*v));
  return reSOK;
}

int raOriginalChannelCount(_raeAction a, int* v) {
  NEED_OBJECT();
  if (!v) return reSGenericError;
  if (a == raeRead) *v = theHarnwick->GetOriginalChannelCount() & 0xFF;
  if (a == raeWrite) theHarnwick->PutOriginalChannelCount(uint8_t(*v));
  return reSOK;
}

// ---------------------------------------------------------------- battery ---

int raGetBatteryVoltage(short* v) {
  NEED_OBJECT();
  // The driver layer gives an unsigned 16-bit number in an int and the API a signed short, so
  // readings from 0x8000 up come out negative: 0xFFFB becomes -5. Temperature and charge cycle are
  // converted the same way.
  if (v) *v = short(theHarnwick->GetBatteryVoltage());
  return reSOK;
}
int raGetBatteryTemperature(short* v) {
  NEED_OBJECT();
  if (v) *v = short(theHarnwick->GetBatteryTemperature());
  return reSOK;
}
int raGetChargeCycle(short* v) {
  NEED_OBJECT();
  if (v) *v = short(theHarnwick->GetChargeCycle());
  return reSOK;
}
int raCheckBatteryPack(int* v) {
  NEED_OBJECT();
  if (v) *v = theHarnwick->CheckBatteryPack();
  return reSOK;
}
int raCheckBatteryBackModule(int* v) {
  NEED_OBJECT();
  if (v) *v = theHarnwick->CheckBatteryBackModule();
  return reSOK;
}

int raGetChargeStatus(int* v) {
  NEED_OBJECT();
  int s = theHarnwick->GetChargeStatus();
  // States 0 to 7 pass through unchanged, while larger ones come as single bits and are numbered
  // onwards from 8: 64 gives 10 and 0x8000 gives 17.
  static const std::pair<int, int> kMap[] = {{16, 8},   {32, 9},    {64, 10},   {128, 11},    {256, 12},
                                             {512, 13}, {2048, 14}, {4096, 15}, {0x4000, 16}, {0x8000, 17}};
  if (!v) return reSOK;
  if (s >= 0 && s <= 7) {
    *v = s;
    return reSOK;
  }
  // A state missing from the table, for instance 1024 or two bits at once such as 48, leaves *v
  // untouched with reSOK, so the caller should set it to a recognisable value first.
  for (const auto& m : kMap)
    if (m.first == s) *v = m.second;
  return reSOK;
}

// ----------------------------------------------------------------- arrays ---

int raEnumerateAllArrays(int* count, int* ids) {
  NEED_OBJECT();
  // Without this test, arrays that were never read would be reported as a count of zero.
  if (!theHarnwick->ArraysRead()) return reSGenericError;
  int local[qt7drv::kMaxArrays];
  theHarnwick->GetArrayId(local);
  // Limited to the size of the local list. The lower bound in the copy below matters as well: a
  // negative count turned into a size would be enormous.
  int n = std::min(theHarnwick->GetNumOfArray(), int(qt7drv::kMaxArrays));
  if (count) *count = n;
  if (ids) std::memcpy(ids, local, sizeof(int) * size_t(std::max(n, 0)));
  return reSOK;
}

int raGetArrayInfo(int array, tagARRAYINFO* info) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  if (!ValidArray(array) || !info || !theHarnwick->ArraysRead()) return -1;
  return theHarnwick->GetArray(unsigned(array), info) ? reSOK : -1;
}

// Takes no lock and tests no object itself, because raGetArrayInfo does both; its "not
// initialized" code is passed through and other failures become -1. The name is copied as a
// fixed-size field and no terminator is added.
int raGetArrayName(int array, char* name) {
  tagARRAYINFO info;
  int r = raGetArrayInfo(array, &info);
  if (r != reSOK) return r == reSNotInitialized ? r : -1;
  if (name) std::memcpy(name, info.Name, sizeof info.Name);
  return reSOK;
}

int raGetArrayDescription(int array, int* mode, int* sectors, int* blockSize) {
  NEED_OBJECT();
  tagARRAYINFO info;
  // The order matters: ValidArray guards the record lookup in ArrayExists, and info is filled only
  // by the last call.
  if (!ValidArray(array) || !ArrayExists(array) || !theHarnwick->GetArray(unsigned(array), &info))
    return reSInvalidArrayId;
  if (mode) *mode = info.Mode >= 0 && info.Mode <= 5 ? info.Mode : -1;
  // The size is worked out from the geometry: 1000 cylinders, 255 heads and 63 sectors per track
  // give 16065000 sectors.
  if (sectors) *sectors = int(info.Cylinders * info.Heads * info.SectorsPerTrack);
  if (blockSize) *blockSize = info.BlockSize;
  return reSOK;
}

int raGetArrayStatus(int array, int* state, int* activity, int* percent) {
  NEED_OBJECT();
  int st = -1, act = -1, pct = 0;
  // The refresh comes before the status is fetched, and its failure is noted at once, before
  // another request can change what RequestFailed answers.
  theHarnwick->BeginRequest();
  theHarnwick->UpdateArrayStatus(0);
  // Statuses the driver never gave are no "unknown activity".
  const bool unread = theHarnwick->RequestFailed() && !theHarnwick->StatusRead();
  _tagArrayStatus s;
  int status = theHarnwick->GetArrayStatus(unsigned(array), &s);
  // All reasons for having no status share one exit that writes -1, -1 and 0. The result separates
  // them: reSArrayStatusError for a bad id or a status of 255, reSGenericError when the driver's
  // data was not read.
  if (status == 255 || !ValidArray(array) || unread || !theHarnwick->ArraysRead()) {
    if (state) *state = st;
    if (activity) *activity = act;
    if (percent) *percent = pct;
    return status == 255 || !ValidArray(array) ? reSArrayStatusError : reSGenericError;
  }
  // The API numbers activities almost as the driver does, but 1 and 2 change places. Statuses 0
  // and 3 to 7 keep their number, and anything else stays at -1.
  if (status == 0 || (status >= 3 && status <= 7)) act = status;
  if (status == 1) act = 2;
  if (status == 2) act = 1;
  pct = status == 0 ? 0 : int(s.Progress);
  // A progress outside 0 to 100 is shown as 0, so a placeholder such as 255 never reaches the
  // caller as a percentage.
  if (pct < 0 || pct > 100) pct = 0;
  theHarnwick->UpdateHarnwickInfo();
  const qt7drv::ArrayRecord* r = theHarnwick->ArrayRecord(unsigned(array));
  // State is bit 4 of the record's status, but only when bits 1 to 3 are all set; otherwise it is
  // 2. So 0x0F gives 0, 0x1F gives 1 and 0x07 gives 2. The id passed ValidArray above, which the
  // unchecked use of r relies on.
  st = (r->status & 0x0E) == 0x0E ? (r->status >> 4) & 1 : 2;
  if (state) *state = st;
  if (activity) *activity = act;
  if (percent) *percent = pct;
  return reSOK;
}

// Works out a bit mask of 2, 4 and 8 by walking through the existing arrays. One that is busy ends
// the walk and alone decides the answer; otherwise the mask starts at 14, with all three bits, and
// loses those the asked array's state rules out.
int raeGetArrayAbility(int array, int* ability) {
  NEED_OBJECT();
  if (array < 0 || array > 8) return -1;
  int value = 14, out = 0;
  bool stopped = false;
  for (int a = 0; a < qt7drv::kMaxArrays && !stopped; ++a) {
    if (!ArrayExists(a)) continue;
    int state = -1, act = -1, pct = 0;
    // Takes the API lock a second time on this thread, which works only because the mutex is
    // recursive.
    raGetArrayStatus(a, &state, &act, &pct);
    bool mine = a == array;
    // Activities 1 and 2 leave the busy array itself with 4, activity 3 leaves it with 8, and
    // arrays other than the busy one get 2. The lowest-numbered busy array wins, as the loop stops
    // there.
    if (act == 1 || act == 2) {
      out = mine ? 4 : 2;
      stopped = true;
    } else if (act == 3) {
      out = mine ? 8 : 2;
      stopped = true;
    } else if (act == 4 && !mine) {
      out = 2;
      stopped = true;
    } else if (mine) {
      // Activity 4 on the asked array itself also arrives here and takes nothing away by itself.
      // With activity 0, state 0 leaves 14 - 4 = 10, state 1 leaves 6 and state 2 leaves 2.
      if (act == 5) value &= ~8;
      if (act == 6 || act == -1) value &= ~12;
      if (act == 7) value &= ~4;
      if (state == 0) value &= ~4;
      if (state == 1) value &= ~8;
      if (state == 2 || state == -1) value &= ~12;
      tagARRAYINFO info;
      theHarnwick->GetArray(unsigned(a), &info);
      int mode = info.Mode;
      // Modes -1, 0 and 3, and arrays with too few members, keep only the 2: mode 1 needs at least
      // two members and mode 2 at least four.
      if (mode == -1 || mode == 0 || mode == 3 || (mode == 1 && info.Members <= 1) || (mode == 2 && info.Members <= 3))
        value &= ~12;
    }
  }
  if (ability) *ability = stopped ? out : value;
  return reSOK;
}

int raEnumerateDisksInArray(int array, int* count, int* diskIds) {
  NEED_OBJECT();
  tagARRAYINFO info;
  if (!ValidArray(array) || !ArrayExists(array) || !theHarnwick->GetArray(unsigned(array), &info))
    return reSInvalidArrayId;
  // At most eight ids are written, so diskIds needs room for eight. Each slot holds a disk-block
  // index, which DiskOfBlock turns into an API disk id.
  for (uint32_t i = 0; i < info.NumberDisks && i < 8; ++i)
    if (diskIds) diskIds[i] = DiskOfBlock(info.Slot[i].index);
  if (count) *count = int(info.NumberDisks);
  return reSOK;
}

int raMapLogicalToPhysicalArray(int array, int* physical) {
  NEED_OBJECT();
  // MapToPhysArray is asked only for an array in use; otherwise the output is -1 and the error
  // says there is no such array.
  if (ValidArray(array) && ArrayExists(array)) {
    if (physical) *physical = int(theHarnwick->MapToPhysArray(unsigned(array)));
    return reSOK;
  }
  if (physical) *physical = -1;
  return reSNoSuchArray;
}

int raCreateArray(const char* name, int mode, int count, const int* disks, int blockSize, int option) {
  NEED_OBJECT();
  int code = RaidModeToBlRaid(mode);
  // The request frame holds eight disk-block indexes: longer lists are refused.
  if (count <= 0 || count > 8 || !disks) return reSInvalidConfiguration;
  if (mode == raeMirroring && (count < 2 || count % 2 != 0)) return reSInvalidConfiguration;
  // All disks must sit on the controller of the first one: ids 0 to 7 or 8 to 15, but not 7 with
  // 8.
  for (int i = 0; i < count; ++i)
    if (!ValidDisk(disks[i]) || disks[i] / 8 != disks[0] / 8) return reSInvalidConfiguration;
  // Refuses a two-disk mirror on both devices of one channel: disks 2 and 3 share channel 1, while
  // 2 and 4 are on different channels.
  if (mode == raeMirroring && count == 2 && disks[0] % 2 == 0 && disks[1] == disks[0] + 1)
    return reSInvalidConfiguration;
  // Refreshed before the lookups below, because the driver is given block indexes and these must
  // match its present list.
  theHarnwick->UpdateHarnwickInfo();
  unsigned char blocks[8];
  for (int i = 0; i < count; ++i) {
    int b = BlockOfDisk(disks[i]);
    if (b < 0) return reSInvalidConfiguration;
    blocks[i] = uint8_t(b);
  }
  int r = theHarnwick->CreateArray(name, unsigned(code), blocks, unsigned(count), uint16_t(blockSize), uint8_t(option));
  return r == 0 ? reSCreateError : reSOK;
}

int raDeleteArray(int array) {
  NEED_OBJECT();
  if (!ValidArray(array)) return reSInvalidArrayId;
  std::string mounts;
  if (array < 4 && hwio::read_text_file("/proc/mounts", mounts)) {
    static const char* const kDisk[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
    // The names stand for arrays 0 to 3 in order. The search is for plain text anywhere in the
    // mount list, so a mounted partition such as /dev/sda1 also makes array 0 busy.
    if (mounts.find(kDisk[array]) != std::string::npos) return reSArrayBusy;
  }
  return theHarnwick->DeleteArray(unsigned(array)) == 0 ? reSNoSuchArray : reSOK;
}

int raRenameArray(int array, const char* name) {
  NEED_OBJECT();
  if (!name || !*name) return reSGenericError;
  if (!ValidArray(array)) return reSInvalidArrayId;
  const qt7drv::ArrayRecord* r = theHarnwick->ArrayRecord(unsigned(array));
  // A record can be marked in use and still have no capacity; both are reported as no such array
  // before the driver is asked.
  if (!(r->status & 1) || r->capacity == 0) return reSNoSuchArray;
  return theHarnwick->RenameArray(unsigned(array), reinterpret_cast<const unsigned char*>(name)) == 1 ? reSOK : -1;
}

// Lists the modes an array can be turned into when disks are added. The table depends on its
// present mode, whether fewer disks are added than it has, and whether the new total is even. With
// added at 0 or below the list is empty and the result still reSOK. The modes buffer needs room
// for six entries.
int raExpanConvMode(int array, int added, int, int* count, int* modes) {
  NEED_OBJECT();
  tagARRAYINFO info;
  if (!ValidArray(array) || !ArrayExists(array) || !theHarnwick->GetArray(unsigned(array), &info))
    return reSInvalidArrayId;
  std::vector<int> out;
  if (added > 0) {
    int n = info.Members, e = n + added;
    switch (info.Mode) {
      case -1:
        out = e <= 2  ? std::vector<int>{0, 1, 3}
              : e % 2 ? std::vector<int>{0, 3, 4, 5}
                      : std::vector<int>{0, 1, 2, 3, 4, 5};
        break;
      case 0:
        // Tested from top to bottom. Two members plus one is fewer added than present and gives 0,
        // 4, 5; two plus two gives a total of four, which is even and allows 0, 1, 2, 4, 5.
        out = added < n ? std::vector<int>{0, 4, 5}
              : e <= 2  ? std::vector<int>{0, 1}
              : e % 2   ? std::vector<int>{0, 4, 5}
                        : std::vector<int>{0, 1, 2, 4, 5};
        break;
      case 1:
      case 2: out = added % 2 ? std::vector<int>{4, 5} : std::vector<int>{4, 5, 2}; break;
      case 3:
        out = added < n ? std::vector<int>{0, 3, 4, 5}
              : e <= 2  ? std::vector<int>{0, 1, 3}
              : e % 2   ? std::vector<int>{0, 3, 4, 5}
                        : std::vector<int>{0, 1, 2, 3, 4, 5};
        break;
      case 4: out = {4, 5}; break;
      case 5: out = {5}; break;
      default: break;
    }
  }
  if (count) *count = int(out.size());
  if (modes) std::copy(out.begin(), out.end(), modes);
  return reSOK;
}

int raExpanConv(int array, int mode, int count, const int* disks, int blockSize, int options) {
  NEED_OBJECT();
  if (!ValidArray(array)) return reSInvalidArrayId;
  // The request frame holds sixteen added disks.
  if (count < 0 || count > 16 || (count > 0 && !disks)) return reSInvalidDisk;
  // The disk ids are turned into block indexes only after this refresh, as in raCreateArray.
  theHarnwick->UpdateHarnwickInfo();
  unsigned short blocks[16];
  for (int i = 0; i < count; ++i) {
    int b = BlockOfDisk(disks[i]);
    if (b < 0) return reSInvalidDisk;
    blocks[i] = uint16_t(b);
  }
  uint32_t r = theHarnwick->ExpanConv(unsigned(array), unsigned(RaidModeToBlRaid(mode)), blocks, unsigned(count),
                                      uint16_t(blockSize), unsigned(options));
  // Translates both the refusals of Harnwick::ExpanConv and the driver's own result word. Values
  // not listed count as success.
  switch (r) {
    case 0x80000003u: return reSInvalidArrayId;
    case 0x80000004u: return reSInvalidDisk;
    case 0x80000001u: return reSTargetTooSmall;
    case 0x80000002u: return reSSameArray;
    default: return reSOK;
  }
}

int raArrayRebuildDisk(int array, int disk, int options) {
  NEED_OBJECT();
  if (!ValidArray(array)) return reSInvalidArrayId;
  // The disk number goes to the driver as given, without being turned into a block index.
  return theHarnwick->RebuildArray(unsigned(array), unsigned(disk), unsigned(options)) ? reSOK : reSGenericError;
}

int raCheckIntegrity(int array, int type) {
  NEED_OBJECT();
  if (array < 0 || array > 8) return -1;
  // The type is translated into option bits: 2 gives 0x70001001, 3 gives 3 and the rest give 0.
  // CheckIntegrity stores them as the object's flags and clears the 0x10000000 bit again when the
  // request is over.
  unsigned options = type == 2 ? 0x70001001u : type == 3 ? 3u : 0u;
  return theHarnwick->CheckIntegrity(unsigned(array), options) ? reSOK : reSGenericError;
}

int raArraySynchronize(int array, int type) {
  NEED_OBJECT();
  if (array < 0) return reSInvalidArrayId;
  // Runs the same driver operation as raCheckIntegrity with another translation: types other than
  // 1 and 2 are passed through as raw option bits. The upper limit of the array id is left to
  // CheckIntegrity, which gives reSGenericError here.
  unsigned options = type == 1 ? 0x60001001u : type == 2 ? 0x70001001u : unsigned(type);
  return theHarnwick->CheckIntegrity(unsigned(array), options) ? reSOK : reSGenericError;
}

int raNeedUpdate(int* update) {
  NEED_OBJECT();
  // Both refreshes are stored in variables first, because a direct || would skip the status
  // refresh whenever the first one reported a change.
  int a = theHarnwick->UpdateHarnwickInfo();
  int b = theHarnwick->UpdateArrayStatus(0);
  if (update) *update = (a || b) ? 1 : 0;
  return reSOK;
}

namespace {

using RateSetFn = int (Harnwick::*)(int, int, int, unsigned char);
using RateGetFn = int (Harnwick::*)(int, int, int);

// The driver layer answers the driver call's own result: 0 is success.
int SetRate(int disk, int rate, RateSetFn fn) {
  NEED_OBJECT();
  if (!ValidDisk(disk)) return reSNoDisk;
  DiskAddr a = Split(disk);
  // Only the low eight bits of the rate are sent.
  return (theHarnwick->*fn)(a.controller, a.channel, a.device, uint8_t(rate)) == 0 ? reSOK : reSGenericError;
}

int GetRate(int disk, int* rate, RateGetFn fn) {
  NEED_OBJECT();
  if (!ValidDisk(disk)) return reSNoDisk;
  DiskAddr a = Split(disk);
  theHarnwick->BeginRequest();
  const int value = (theHarnwick->*fn)(a.controller, a.channel, a.device);
  // A missing disk is told apart from other failures, and *rate is written only after an answered
  // request.
  if (theHarnwick->RequestFailed()) return theHarnwick->NoSuchDevice() ? reSNoDisk : reSGenericError;
  if (rate) *rate = value;
  return reSOK;
}

}  // namespace

int raSetRebuildRate(int disk, int rate) { return SetRate(disk, rate, &Harnwick::SetRebuildRate); }
int raSetSynchronizationRate(int disk, int rate) { return SetRate(disk, rate, &Harnwick::SetSyncRate); }
int raSetExpanConvRate(int disk, int rate) { return SetRate(disk, rate, &Harnwick::SetExpanConvRate); }
int raGetRebuildRate(int disk, int* rate) { return GetRate(disk, rate, &Harnwick::GetRebuildRate); }
int raGetSynchronizationRate(int disk, int* rate) { return GetRate(disk, rate, &Harnwick::GetSyncRate); }
int raGetExpanConvRate(int disk, int* rate) { return GetRate(disk, rate, &Harnwick::GetExpanConvRate); }

// ------------------------------------------------------------------ disks ---

int raEnumerateAllDisks(int* count, int* ids) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  if (!theHarnwick->DiskBlocksRead()) return reSGenericError;
  int n = 0;
  for (int id = 0; id < 16; ++id) {
    tagDISKBLOCKINFO info;
    // Bit 1 of the block flags decides whether a disk is listed. The ids buffer needs room for
    // sixteen entries, and ids come out in rising order.
    if (DiskRecord(id, &info) && (info.BlockFlags & 2)) {
      if (ids) ids[n] = id;
      ++n;
    }
  }
  if (count) *count = n;
  return reSOK;
}

int raScanDevice(int channelIndex, int device, int* found, int* diskId) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  if (found) *found = 0;
  if (channelIndex < 0 || channelIndex > 7 || device < 0 || device > 1) return reSNoDisk;
  // Puts together what Split takes apart: channel index 6 with device 1 gives 8 + 4 + 1 = 13.
  int id = (channelIndex / 4) * 8 + (channelIndex % 4) * 2 + device;
  tagDISKBLOCKINFO info;
  // States 2 and 4 are the ones treated as a usable disk here and in the description, size and
  // timing calls. In State 4 the disk is one that raGetDiskStatus reports as not assigned.
  if (!DiskRecord(id, &info) || (info.State != 2 && info.State != 4)) return reSNoDisk;
  if (found) *found = 1;
  if (diskId) *diskId = id;
  return reSOK;
}

int raGetDiskInfo(int disk, rasDiskInfo* out) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  if (!out) return reSGenericError;
  std::memset(out, 0, sizeof *out);
  tagDISKBLOCKINFO info;
  if (!DiskRecord(disk, &info)) return reSNoDisk;
  // Copies everything before Model in one block, so rasDiskInfo must keep the same layout as
  // tagDISKBLOCKINFO up to that member. The texts follow one by one with their own lengths.
  std::memcpy(out, &info, offsetof(tagDISKBLOCKINFO, Model));
  std::memcpy(out->Model, info.Model, 39);
  std::memcpy(out->Firmware, info.Firmware, 8);
  std::memcpy(out->Serial, info.Serial, 20);
  return reSOK;
}

int raGetDeviceName(int disk, char* name) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  tagDISKBLOCKINFO info;
  // State 3 is refused here; raGetDiskStatus reports the same state as presence 1.
  if (!DiskRecord(disk, &info) || info.State == 3) return reSNoDisk;
  if (name) {
    // The name buffer needs 40 bytes: 39 characters of the model field and the terminator set
    // below.
    std::memcpy(name, info.Model, 39);
    name[39] = '\0';
  }
  return reSOK;
}

int raGetDiskDescription(int disk, int* sectors, int* cylinders, int* heads, int* sectorsPerTrack) {
  NEED_OBJECT();
  // Set before the disk is looked up, so a caller that gets reSNoDisk finds -1 in each output.
  for (int* p : {sectors, cylinders, heads, sectorsPerTrack})
    if (p) *p = -1;
  tagDISKBLOCKINFO info;
  if (!DiskRecord(disk, &info) || (info.State != 2 && info.State != 4)) return reSNoDisk;
  // Only the low 32 bits of the capacity fit this output.
  if (sectors) *sectors = int(uint32_t(info.Capacity));
  if (cylinders) *cylinders = int(info.Cylinders);
  if (heads) *heads = info.Heads;
  if (sectorsPerTrack) *sectorsPerTrack = info.SectorsPerTrack;
  return reSOK;
}

int raGetDiskSize(int disk, int* sectors, int* bytesPerSector) {
  NEED_OBJECT();
  if (sectors) *sectors = -1;
  if (bytesPerSector) *bytesPerSector = -1;
  tagDISKBLOCKINFO info;
  if (!DiskRecord(disk, &info) || (info.State != 2 && info.State != 4)) return reSNoDisk;
  if (sectors) *sectors = int(uint32_t(info.Capacity));
  if (bytesPerSector) *bytesPerSector = 512;
  return reSOK;
}

int raGetDiskTiming(int disk, int* timing) {
  NEED_OBJECT();
  tagDISKBLOCKINFO info;
  if (!DiskRecord(disk, &info) || (info.State != 2 && info.State != 4)) return reSNoDisk;
  int t;
  // Bit 2 of ValidWord selects the Ultra DMA table; without it the older DMA mode decides.
  if (info.ValidWord & 4) {
    static const int kUdma[] = {4, 3, 2, 1, 0, 8, 9};
    // The table has seven entries, so higher modes are held at the last one: mode 5 gives 8, while
    // 6 and above give 9.
    t = kUdma[std::min<int>(info.UdmaMode, 6)];
  } else {
    t = info.DmaMode == 1 ? 6 : info.DmaMode == 2 ? 2 : 7;
  }
  if (timing) *timing = t;
  return reSOK;
}

int raGetDiskStatus(int disk, int* presence, int* assigned, int* arrayState, int* smart) {
  NEED_OBJECT();
  theHarnwick->UpdateHarnwickInfo();
  int pres = -1, asg = -1, ast = 0, result = reSOK;
  tagDISKBLOCKINFO info;
  if (DiskRecord(disk, &info)) {
    asg = info.State != 4 ? 1 : 0;
    // State 3 takes precedence over the flag: it gives presence 1 even when 0x20 is set. Otherwise
    // the flag gives 2 and its absence 0.
    pres = info.State == 3 ? 1 : (info.BlockFlags & 0x20) ? 2 : 0;
    // The array's status is asked for only if the disk is assigned and its array number is below
    // 8; otherwise arrayState stays 0.
    if (asg == 1 && info.Array < 8) {
      _tagArrayStatus s;
      int st = theHarnwick->GetArrayStatus(info.Array, &s);
      // Statuses 1 and 2 count only for a disk that carries the 0x20 flag, so the other members of
      // that array keep 0. Statuses 3 and 4 apply to each disk of the array.
      if ((info.BlockFlags & 0x20) && (st == 1 || st == 2))
        ast = 1;
      else if (st == 3)
        ast = 2;
      else if (st == 4)
        ast = 3;
    }
  } else {
    result = reSNoDisk;
  }
  if (presence) *presence = pres;
  if (assigned) *assigned = asg;
  if (arrayState) *arrayState = ast;
  // The SMART request goes to the driver only if the caller wants the answer; a null pointer
  // spares it.
  if (smart) {
    // Presence 1 ends the call without asking the driver. The result is reSNoDisk, although the
    // three outputs above are already filled in.
    if (pres == 1) {
      *smart = 0;
      return reSNoDisk;
    }
    *smart = -1;
    int raw = 0;
    DiskAddr a = Split(disk);
    if (ValidDisk(disk) && theHarnwick->GetDiskSmartStatus(a.controller, a.channel, a.device, &raw)) {
      // Driver answers 0 and 1 change places, while 2 and 3 stay. Anything above 3 leaves *smart
      // at -1 without changing the result.
      static const int kMap[] = {1, 0, 2, 3};
      if (raw >= 0 && raw <= 3) *smart = kMap[raw];
    } else {
      result = reSNoDisk;
    }
  }
  return result;
}

// ------------------------------------------------------------- enclosures ---

int raEnumerateAllEnclosures(int* count, int* ids) {
  NEED_OBJECT();
  int n = 0, numbers[8];
  for (int e = 0; e < 8; ++e) {
    tagENCLOSUREINFO info;
    if (!theHarnwick->GetEnclosure(e, &info)) continue;
    int number = info.info[0] & 0x0F;
    // Two slots whose first info byte has the same low four bits are taken as one enclosure, and
    // only the first is listed. Bytes 0x21 and 0x31 both give number 1.
    if (std::find(numbers, numbers + n, number) != numbers + n) continue;
    numbers[n] = number;
    // The id handed out is the slot e, which the other enclosure calls take as their argument, not
    // the number used to find duplicates.
    if (ids) ids[n] = e;
    ++n;
  }
  if (count) *count = n;
  return reSOK;
}

namespace {
// Codes 18 to 23 become types 5 to 10, and any other code is 11. The kinds in raGetEnclosureStatus
// follow the same numbering and have to stay in step.
int TypeOf(uint8_t code) { return code >= 18 && code <= 23 ? code - 13 : 11; }
}  // namespace

int raGetEnclosureType(int enclosure, int* type) {
  NEED_OBJECT();
  tagENCLOSUREINFO info;
  if (enclosure < 0 || enclosure > 7 || !theHarnwick->GetEnclosure(enclosure, &info)) return reSGenericError;
  if (type) *type = TypeOf(info.info[1]);
  return reSOK;
}

int raGetEnclosureInfo(int enclosure, tagENCLOSUREINFO* out) {
  NEED_OBJECT();
  if (!out || enclosure < 0 || enclosure > 7 || !theHarnwick->GetEnclosure(enclosure, out)) return reSGenericError;
  // Replaces the driver's code by the API type in the caller's copy, so a caller must not apply
  // the translation again.
  out->info[1] = uint8_t(TypeOf(out->info[1]));
  return reSOK;
}

int raGetEnclosureStatus(int enclosure, int* kind, int* size, short* readings) {
  NEED_OBJECT();
  if (enclosure < 0 || enclosure > 7) {
    if (kind) *kind = 0;
    if (size) *size = 0;
    return reSGenericError;
  }
  tagENCLOSUREINFO info;
  if (!theHarnwick->GetEnclosure(enclosure, &info)) return reSGenericError;
  // Readings by record byte (8 .. 24); a group whose validity bit is clear reads 0.
  auto at = [&](int byte) -> short {
    // Bytes 14 to 18 depend on validity bit 0 and the remaining ones on bit 2. Readings are two
    // bytes wide from byte 8 on, so byte 14 is reading 3 and byte 24 is reading 8.
    bool group0 = byte >= 14 && byte <= 18, group2 = !group0;
    if ((group0 && !(info.info[2] & 1)) || (group2 && !(info.info[2] & 4))) return 0;
    return short(info.reading[(byte - 8) / 2]);
  };
  std::vector<int> bytes;
  int k = 0, sz = 0;
  // Works on the driver's raw code, as the record comes straight from GetEnclosure. Each case
  // fixes the kind, the size and the order in which readings are handed out: code 18 gives
  // readings 3, 0, 7 and 8. The readings buffer needs room for eight values.
  switch (info.info[1]) {
    case 18: k = 5, sz = 10, bytes = {14, 8, 22, 24}; break;
    case 19: k = 6, sz = 8, bytes = {14, 8, 22, 24}; break;
    case 20: k = 7, sz = 16, bytes = {14, 16, 18, 8, 10, 12, 22, 24}; break;
    case 21: k = 8, sz = 8, bytes = {14, 8, 22, 24}; break;
    case 22: k = 9, sz = 16, bytes = {14, 16, 18, 8, 10, 12, 22, 24}; break;
    default:
      if (kind) *kind = 0;
      if (size) *size = 0;
      return reSGenericError;
  }
  if (kind) *kind = k;
  if (size) *size = sz;
  if (readings)
    for (size_t i = 0; i < bytes.size(); ++i) readings[i] = at(bytes[i]);
  return reSOK;
}

// ------------------------------------------------------------------ texts ---

int raHasNewEvents(logevent* events, unsigned* count) {
  NEED_OBJECT();
  return theHarnwick->HasNewEvents(events, count) ? reSOK : -1;
}

int raGetErrorString(logevent* event, unsigned* level, char* text, long* time, unsigned* arrayId, unsigned* diskId,
                     char* title, unsigned* titleCode) {
  NEED_OBJECT();
  theHarnwick->GetErrorString(event, level, text, time, arrayId, diskId, title, titleCode);
  return reSOK;
}

// The result code is the index into this table, so the texts must stay in the order of the codes:
// 0 is "OK", 1 is "API Not Initialized" and 19 is the busy array. The strings are constants that
// the caller must not free.
const char* raErrorDescription(int code) {
  static const char* const kTexts[] = {"OK",
                                       "API Not Initialized",
                                       "Generic Error",
                                       "Function Not Supported",
                                       "No Adapter",
                                       "Driver Not Found",
                                       "Version Mismatch",
                                       "No Disk Present",
                                       "Invalid Array Id",
                                       "Array Status Error",
                                       "Cannot create Mailslot, max=4",
                                       "Cannot Delete: No Such Array Exists",
                                       "Cannot Create: Invalid Array Number",
                                       "Error Creating Array",
                                       "Cannot Create: Invalid RAID Mode",
                                       "Cannot Create: Invalid Array Configuration",
                                       "Cannot Conversion: Target Size Too Small",
                                       "Cannot Conversion: Same Array Error",
                                       "Cannot Conversion: Invalid Disk",
                                       "Cannot DeleteArray:Array Busy"};
  if (code == -1) return "Not Implemented for this platform";
  // The limit comes from the table itself, so adding a text at the end needs no change here.
  if (code >= 0 && code < int(sizeof kTexts / sizeof kTexts[0])) return kTexts[code];
  return "Unknown Status";
}

// Cuts the text at each separator and uses it up: "a,b,c" gives the pieces "a" and "b", returns 2
// and leaves "c" in text. The last part is therefore not counted. The caller provides one row for
// each separator in the text.
int SeperateString(char* text, char separator, char (*pieces)[256]) {
  if (!text || !pieces) return 0;
  int n = 0;
  char* sep;
  while ((sep = std::strchr(text, separator)) != nullptr) {
    size_t len = std::min<size_t>(size_t(sep - text), 256);
    // No terminator is written, so rows should be zeroed beforehand; a piece of 256 or more
    // characters fills its row completely.
    std::memcpy(pieces[n], text, len);
    // Source and target overlap, which is why this is memmove; the extra byte carries the
    // terminator along.
    std::memmove(text, sep + 1, std::strlen(sep + 1) + 1);
    ++n;
  }
  return n;
}

}  // namespace NAMESPACE_piYQT7
