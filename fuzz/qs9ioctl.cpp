// Feeds arbitrary driver replies to the QS9 RAID API: every request the
// library makes of the driver is answered from the input, by request code, so
// a reply can be a failure, short, over-long or hostile. The library is
// driven through its exported functions (driver version, arrays, disks,
// channels, controllers, events, settings, battery, enclosure, array edits);
// none may read or write outside the buffers the caller and the library own.
//
// Input: one byte choosing the adapter object (bit 0), the number of calls
// to make (at most 24) and one byte per call (function and argument), then
// reply records
//   code (request & 0xFF, 0x80 | low byte for the 0x41xx requests),
//   flags (bit 0: the request fails with EIO; bit 1: fill the whole buffer
//   with the first data byte), length (2 bytes, little endian), data.
// Records of one code answer its requests in turn; a request with none left
// fails. Data shorter than the request's buffer is a short reply (the rest
// stays as the library left it); longer data is cut to the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "Harnwick.h"
#include "memfs.h"
#include "qs9api/qs9driver.h"
#include "qs9api/raidapi.h"

namespace {

struct Reply {
  uint8_t flags;
  std::string data;
};
std::map<uint8_t, std::deque<Reply>> g_replies;

uint8_t CodeOf(unsigned long request) { return uint8_t((request & 0xFF) | ((request & 0x100) ? 0x80 : 0)); }

int Answer(const std::string&, unsigned long request, void* arg) {
  auto it = g_replies.find(CodeOf(request));
  if (it == g_replies.end() || it->second.empty()) {
    errno = EIO;
    return -1;
  }
  Reply r = std::move(it->second.front());
  it->second.pop_front();
  if (r.flags & 1) {
    errno = EIO;
    return -1;
  }
  size_t n = qs9::request_size(request);
  if (n == 0) {
    errno = ENOTTY;
    return -1;
  }
  // 0x4001 in its version-word form carries 4 bytes (the caller presets them).
  uint32_t first;
  std::memcpy(&first, arg, 4);
  if (request == qs9::kReqDriverVersion && first == qs9::kUnset) n = 4;
  if ((r.flags & 2) && !r.data.empty()) {
    std::memset(arg, static_cast<unsigned char>(r.data[0]), n);
  } else {
    std::memcpy(arg, r.data.data(), r.data.size() < n ? r.data.size() : n);
  }
  return 0;
}

// One call of the library: op picks the function, arg the array, disk,
// channel or adapter it is about (-1 to 5, so ids out of range come too).
void Call(int op, int arg) {
  const ULONG adapter = ULONG(arg < 0 ? 0 : arg);
  int ids[8] = {0}, n = 0, v = 0, w = 0, x = 0;
  ULONG u = 0;
  BOOL on = 1;
  USHORT word = 0;
  char name[64], serial[21], firmware[9];
  switch (op) {
    case 0: {
      char text[256], stamp[256];
      raGetDriverVersion(text, stamp);
      break;
    }
    case 1: raGetNumberOfAdapters(&n); break;
    case 2: raNeedUpdate(&on); break;
    case 3:
      if (raEnumerateAllArrays(&n, ids) == reSOK && (n < 0 || n > 4)) std::abort();
      break;
    case 4: {
      rasArrayInfo info;
      raGetArrayInfo(arg, &info);
      break;
    }
    case 5: raGetArrayName(arg, name); break;
    case 6: {
      raeRaidMode mode;
      raGetArrayDescription(arg, &mode, &u, &v);
      break;
    }
    case 7: {
      raeArrayFunctionalStatus fs;
      raeArrayActivityStatus as;
      raGetArrayStatus(arg, &fs, &as, &v);
      break;
    }
    case 8:
      if (raEnumerateDisksInArray(arg, &n, ids) == reSOK && (n < 0 || n > 8)) std::abort();
      break;
    case 9: raMapLogicalToPhysicalArray(arg, &v); break;
    case 10:
      if (raEnumerateAllDisks(&n, ids) == reSOK && (n < 0 || n > 8)) std::abort();
      break;
    case 11: {
      char device[40];
      raGetDeviceName(arg, device);
      break;
    }
    case 12: {
      raeDiskFunctionalStatus f;
      raeDiskAssignmentStatus a;
      raeDiskMaintenanceActivity m;
      raeDiskSMARTStatus smart;
      raGetDiskStatus(arg, &f, &a, &m, &smart);
      break;
    }
    case 13: raGetDiskInformation(arg, serial, firmware); break;
    case 14: {
      raeDiskTiming timing;
      raGetDiskTiming(arg, &timing);
      break;
    }
    case 15: raGetDiskSize(arg, &v, &w); break;
    case 16: raGetDiskDescription(arg, &u, &v, &w, &x); break;
    case 17:
      raGetSynchronizationRate(arg, &v);
      raGetRebuildRate(arg, &v);
      raGetExpanConvRate(arg, &v);
      break;
    case 18: {
      raeEnclosureType enc;
      raEnclosureType(arg, &enc);
      break;
    }
    case 19: {
      raeEnclosureType enc;
      unsigned char data[32];
      raGetEnclosureStatus(arg, &enc, &v, data);
      break;
    }
    case 20: {
      raeChannelType type;
      raScanChannel(0, arg, &type, &v);
      break;
    }
    case 21: {
      rasChannelInfo ci;
      raGetChannelInfo(arg, &ci);
      break;
    }
    case 22: {
      raeDeviceType dt;
      raScanDevice(arg, 0, &dt, &v);
      raScanDevice(arg, 1, &dt, &v);
      break;
    }
    case 23: {
      rasControllerInfo ci;
      raGetControllerInfo(arg, &ci);
      break;
    }
    case 24: raGetDimmSize(adapter, &u); break;
    case 25: {
      raCheckBatteryBackModule(adapter, &on);
      raCheckBatteryPack(adapter, &on);
      raeBatteryStatus bs;
      raGetChargeStatus(adapter, &bs);
      raGetChargeCycle(adapter, &word);
      raGetBatteryTemperature(adapter, &word);
      raGetBatteryVoltage(adapter, &word);
      break;
    }
    case 26: {
      raeHardwareType hw;
      raGetHardwareType(adapter, &hw);
      break;
    }
    case 27: {
      rasEvent events[20];
      if (raGetEvents(events, &n) == reSOK && (n < 0 || n > 20)) std::abort();
      break;
    }
    case 28: {
      rasLogEvent logs[20];
      if (raHasNewEvents(logs, &u) != reSOK) break;
      if (u > 20) std::abort();
      for (ULONG i = 0; i < u; ++i) {
        UINT level = 0, code = 0, aid = 0, did = 0;
        DWORD eventId = 0;
        char str[128], ts[1], idString[32];
        if (raGetErrorString(&logs[i], &level, str, ts, &code, &aid, &did, idString, &eventId) == reSOK &&
            std::memchr(str, 0, sizeof str) == nullptr)
          std::abort();
      }
      break;
    }
    case 29:
    case 30: {
      const raeAction act = op == 29 ? reGET : reSET;
      v = arg;
      raOriginalChannelCount(act, &v);
      raChannelThreshold(act, &v);
      u = ULONG(arg);
      raMaintenanceLength(act, &u);
      raSmartCheckEnabled(act, &on);
      raWriteCacheEnabled(act, &on);
      raHotSparesEnabled(act, &on);
      raHotSwapEnabled(act, &on);
      raAlarmBuzzerEnabled(act, &on);
      raAutoRebuildEnabled(act, &on);
      raReadThreshold(act, &u);
      raWriteThreshold(act, &u);
      raSubmitChannelThreshold(act, &u);
      raeWriteMode wm = raeWriteMode(arg < 0 ? 0 : arg % 2);
      raWriteMode(act, &wm);
      break;
    }
    case 31: {
      BOOL fix = 0;
      raeErrorPolicy policy = raeErrorPolicy(arg < 0 ? 0 : arg % 3);
      raMaintenancePolicy(arg % 2 ? reSET : reGET, &fix, &policy);
      raInconsistencyPolicy(arg % 2 ? reSET : reGET, &policy);
      raGetErrorPolicy(&u);
      raGetInconsistencyPolicy(&u);
      break;
    }
    case 32: raCheckBusy(&on); break;
    case 33: {
      unsigned char text[] = "Fuzzed";
      raRenameArray(ULONG(arg), text);
      break;
    }
    case 34: {
      unsigned char text[] = "Fuzzed";
      unsigned char disks[3] = {0, 2, 4};
      raCreateArray(text, raeRaidMode(arg < 0 ? 0 : arg), 2 + UCHAR(arg & 1), disks, 64, raeCreateAryFlag(0));
      break;
    }
    case 35: raDeleteArray(arg); break;
    default:
      raSetSynchronizationRate(arg, 3);
      raSetRebuildRate(arg, 3);
      raSetExpanConvRate(arg, 3);
      break;
  }
}

constexpr int kCalls = 37;
constexpr size_t kMaxCalls = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  memfs::install();
  memfs::Session files;
  memfs::state().ioctl = &Answer;
  const unsigned adapter = data[0] & 1;
  // Short texts: the library reads /proc/devices at every open of the driver.
  memfs::state().files["/proc/devices"] = "254 zvk_st\n";
  memfs::state().files["/proc/scsi/scsi"] = "";
  memfs::state().files["/proc/mounts"] = "/dev/sdz / ext3\n";
  memfs::state().nodes["/dev/zvkdev"] = makedev(254, adapter);

  // The calls to make, then the replies.
  if (size < 2) return 0;
  const size_t calls = data[1] < kMaxCalls ? data[1] : kMaxCalls;
  if (size < 2 + calls) return 0;
  const uint8_t* plan = data + 2;
  g_replies.clear();
  size_t at = 2 + calls;
  while (at + 4 <= size) {
    const uint8_t code = data[at], flags = data[at + 1];
    size_t len = data[at + 2] | size_t(data[at + 3]) << 8;
    at += 4;
    if (len > size - at) len = size - at;
    g_replies[code].push_back(Reply{flags, std::string(reinterpret_cast<const char*>(data + at), len)});
    at += len;
  }

  uint32_t selector = adapter;
  void* handle = &selector;
  if (raInitialize(&handle) != reSOK || handle == nullptr) {
    g_replies = {};
    return 0;
  }
  // The object keeps its caches between calls; start each input from the
  // driver's answers alone.
  (*static_cast<qs9::Harnwick**>(handle))->Initialize();
  for (size_t i = 0; i < calls; ++i) Call(plan[i] % kCalls, plan[i] / kCalls - 1);
  g_replies = {};
  return 0;
}
