// Feeds arbitrary driver replies to the QT7 RAID API: every request the
// plug-in's driver class makes of "/dev/hw3xx" is answered from the input,
// by request code, so a reply can be a failure, short or hostile. The API is
// driven through its functions (driver version, controllers, arrays, disks,
// events and their texts, the error-log page, settings, enclosures); none
// may read or write outside the buffers the caller and the library own.
//
// Input: the number of calls to make (at most 24) and one byte per call
// (function and argument), then reply records
//   code (request & 0xFF, with 0x80 for the 0x41xx and 0xC0 for the 0x42xx
//   requests), flags (bit 0: the request fails with EIO; bit 1: fill the
//   whole frame with the first data byte), length (2 bytes, little endian),
//   data.
// Records of one code answer its requests in turn; a request with none left
// fails. Data shorter than the frame is a short reply; longer data is cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "Harnwick.h"
#include "memfs.h"
#include "qt7plugin/hw3xx.h"
#include "qt7plugin/raidapi.h"

namespace {

namespace api = NAMESPACE_piYQT7;

struct Qt7Reply {
  uint8_t flags;
  std::string data;
};
std::map<uint8_t, std::deque<Qt7Reply>> g_qt7Replies;

uint8_t Qt7CodeOf(unsigned long request) {
  const unsigned long page = request & 0xF00;
  return uint8_t((request & 0x3F) | (page == 0x100 ? 0x80 : page == 0x200 ? 0xC0 : 0));
}

int Qt7Answer(const std::string&, unsigned long request, void* arg) {
  auto it = g_qt7Replies.find(Qt7CodeOf(request));
  if (it == g_qt7Replies.end() || it->second.empty()) {
    errno = EIO;
    return -1;
  }
  Qt7Reply r = std::move(it->second.front());
  it->second.pop_front();
  if (r.flags & 1) {
    errno = EIO;
    return -1;
  }
  const size_t n = qt7drv::frame_size(request);
  if (n == 0) {
    errno = ENOTTY;
    return -1;
  }
  if ((r.flags & 2) && !r.data.empty()) {
    std::memset(arg, static_cast<unsigned char>(r.data[0]), n);
  } else {
    std::memcpy(arg, r.data.data(), r.data.size() < n ? r.data.size() : n);
  }
  return 0;
}

void Qt7Call(api::Harnwick& h, int op, int arg) {
  int ids[32] = {0}, n = 0, a = 0, b = 0, c = 0, d = 0;
  switch (op) {
    case 0: {
      char version[256], stamp[256];
      api::raGetDriverVersion(version, stamp);
      if (std::strlen(version) > 255 || std::strlen(stamp) > 255) std::abort();
      break;
    }
    case 1: api::raGetNumberOfAdapters(&n); break;
    case 2:
      if (api::raEnumerateAllArrays(&n, ids) == 0 && (n < 0 || n > qt7drv::kMaxArrays)) std::abort();
      break;
    case 3: {
      api::tagARRAYINFO info;
      api::raGetArrayInfo(arg, &info);
      break;
    }
    case 4: api::raGetArrayDescription(arg, &a, &b, &c); break;
    case 5:
      if (api::raGetArrayStatus(arg, &a, &b, &c) == 0 && (c < 0 || c > 100)) std::abort();
      break;
    case 6:
      if (api::raEnumerateDisksInArray(arg, &n, ids) == 0 && (n < 0 || n > 32)) std::abort();
      break;
    case 7:
      if (api::raEnumerateAllDisks(&n, ids) == 0 && (n < 0 || n > 16)) std::abort();
      break;
    case 8: {
      char name[40];
      if (api::raGetDeviceName(arg, name) == 0 && std::strlen(name) > 39) std::abort();
      break;
    }
    case 9: {
      api::rasDiskInfo info;
      api::raGetDiskInfo(arg, &info);
      break;
    }
    case 10: api::raGetDiskStatus(arg, &a, &b, &c, &d); break;
    case 11: api::raGetDiskTiming(arg, &a); break;
    case 12: api::raGetDiskDescription(arg, &a, &b, &c, &d); break;
    case 13: {
      api::rasControllerInfo info;
      api::raGetControllerInfo(arg, &info);
      break;
    }
    case 14: {
      api::logevent events[qt7drv::kMaxEvents];
      unsigned count = 0;
      if (api::raHasNewEvents(events, &count) != 0) break;
      if (count > unsigned(qt7drv::kMaxEvents)) std::abort();
      for (unsigned i = 0; i < count; ++i) {
        unsigned level = 0, array = 0, disk = 0, titleCode = 0;
        long stamp = 0;
        char text[256], title[64];
        api::raGetErrorString(&events[i], &level, text, &stamp, &array, &disk, title, &titleCode);
        if (std::strlen(text) > 255) std::abort();
        api::RaidTypeToApiTypeEvent(events[i].code);
      }
      break;
    }
    case 15: {
      unsigned char page[516];
      api::raReadErrorLogPage(arg, page);
      break;
    }
    case 16: api::raGetRebuildRate(arg, &a); break;
    case 17: {
      short readings[16];
      api::raGetEnclosureStatus(arg, &a, &b, readings);
      api::tagENCLOSUREINFO info;
      api::raGetEnclosureInfo(arg, &info);
      break;
    }
    case 18:
      api::raWriteMode(api::raeRead, &a);
      api::raSmartCheckEnabled(api::raeRead, &a);
      api::raHotSparesEnabled(api::raeRead, &a);
      api::raWriteCacheEnabled(api::raeRead, &a);
      break;
    case 19: api::raGetHardwareType(&a); break;
    default: h.UpdateHarnwickInfo(); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session files;
  memfs::state().ioctl = &Qt7Answer;
  memfs::state().files["/proc/devices"] = "Character devices:\n253 hw3xx\n";
  memfs::state().files["/proc/mounts"] = "";
  memfs::state().nodes["/dev/hw3xx"] = makedev(253, 0);
  g_qt7Replies.clear();
  if (size < 1) return 0;
  size_t pos = 0;
  const size_t calls = data[pos++] % 25;
  std::string script(reinterpret_cast<const char*>(data + pos), size - pos < calls ? size - pos : calls);
  pos += script.size();
  while (pos + 4 <= size) {
    const uint8_t code = data[pos], flags = data[pos + 1];
    const size_t len = size_t(data[pos + 2]) | size_t(data[pos + 3]) << 8;
    pos += 4;
    const size_t take = len < size - pos ? len : size - pos;
    g_qt7Replies[code].push_back(Qt7Reply{flags, std::string(reinterpret_cast<const char*>(data + pos), take)});
    pos += take;
  }

  {
    api::Harnwick harnwick(0);  // opens the node and reads its tables from the replies
    api::Harnwick* saved = api::theHarnwick;
    api::theHarnwick = &harnwick;
    for (unsigned char byte : script) Qt7Call(harnwick, byte % 21, int(byte / 21) % 11 - 1);
    api::theHarnwick = saved;
  }
  g_qt7Replies.clear();
  return 0;
}
