// Driver events as readable text: the long text that names the disk or the
// array, a short title and its code, the level, the ids and a time stamp.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Harnwick.h"
#include "hwio/hwio.h"
#include "texts.h"

namespace NAMESPACE_piYQT7 {

namespace {

// Room of the caller's areas: the ring keeps 256 bytes of text; titles get 64.
constexpr size_t kTextRoom = 256;
// Limit given to snprintf for the title, so a caller's title area must be at least this large.
constexpr size_t kTitleRoom = 64;

struct Row {
  uint32_t code;
  const char* const* text;
  const char* title;  // nullptr: title and title code stay as they were
  unsigned titleCode;
};

}  // namespace

// Each case formats its text into buf, notes the ids it knows and picks a title; the results are
// handed out together at the end. Any output pointer may be null. The result is 0, with nothing
// written, only for a null event; an unknown code still gives a text and 1.
int Harnwick::GetErrorString(logevent* ev, unsigned* level, char* text, long* time, unsigned* arrayId, unsigned* diskId,
                             char* title, unsigned* titleCode) {
  if (!ev) return 0;
  char buf[kTextRoom];
  buf[0] = '\0';
  // The event's own data is not consulted for the time: this is the moment of the call, in whole
  // seconds.
  if (time) *time = long(hwio::now_ms() / 1000);
  // Passed on as the driver gave it; raGetEvents does its own folding to 0, 1 or 2.
  if (level) *level = ev->level;
  // The event texts number the parameters 5 to 10.
  struct {
    const uint32_t* param;
    // P[5] is param[0] and P[10] is param[5]; an index below 5 would read in front of the array.
    uint32_t operator[](int i) const { return param[i - 5]; }
  } P{ev->param};
  // -1 stands for no array or no disk and reaches the caller as unsigned(-1).
  int array = -1, disk = -1;
  // Stays null for events without a title, and the caller's title and title code are then left
  // untouched.
  const char* t = nullptr;
  unsigned tc = 0;
  // Keeps only the pointer, so it must be given text that outlives the switch, such as a literal.
  // Codes from 0x200 on get a title code one below the type from RaidTypeToApiTypeEvent: 0x210 has
  // 12 here and 13 there.
  auto say = [&](const char* s, unsigned c) {
    t = s;
    tc = c;
  };
  // Each row names the disk or array it concerns before the next name is
  // formatted, since both names come from buffers the next call overwrites.
  auto diskName = [&](uint32_t idx) { return std::string(GetDiskBlockString(idx)); };
  // The returned copy lives to the end of the statement that calls this, long enough for the
  // c_str() passed to snprintf.
  auto arrayName = [&](uint32_t idx) { return std::string(GetArrayString(idx)); };
  switch (ev->code) {
    case 0x100:
    case 0x101:
    case 0x102:
    case 0x103:
    case 0x106: {
      // Holds the addresses of the text variables, so each call reads their present value.
      static const char* const* texts[] = {&IDS_E_DISK_OFFLINE, &IDS_E_DISK_PLUGIN, &IDS_E_DISK_MEDIA_ERROR,
                                           &IDS_E_DISK_SMART_FAIL};
      static const char* titles[] = {"Disk Offline", "Disk PLUGIN", "Disk Media Error", "Disk SMART Fail"};
      // A disk just plugged in is not in the tables read earlier; they are refreshed before its
      // name is looked up below.
      if (ev->code == 0x101) UpdateHarnwickInfo();
      // 0x106 is chosen apart because the tables have four entries, for 0x100 to 0x103; its index
      // of 6 would be past their end.
      const char* fmt = ev->code == 0x106 ? IDS_E_DISK_TIMEOUT : *texts[ev->code - 0x100];
      std::snprintf(buf, sizeof buf, TextOf(fmt), diskName(P[5]).c_str());
      if (ev->code == 0x106)
        say("Disk Time out", 6);
      else
        say(titles[ev->code - 0x100], ev->code - 0x100);
      disk = int(P[5]);
      break;
    }
    case 0x104:
      // Here and for 0x105 the disk is parameter 6, not 5 as in the cases above.
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_DISK_ACCESS_RETRY), diskName(P[6]).c_str());
      say("Disk Access Retry", 4);
      disk = int(P[6]);
      break;
    case 0x105:
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_DISK_ECC_ERROR), diskName(P[6]).c_str());
      say("Disk ECC Error", 5);
      disk = int(P[6]);
      break;
    case 0x200:
      // The arguments must match the placeholders of the text in order and type, in translations
      // too: disk first, then array, then three numbers. Parameter 8 is not shown.
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_ARRAY_MEDIA_ERROR), diskName(P[6]).c_str(), arrayName(P[5]).c_str(),
                    (unsigned long)P[7], P[9], P[10]);
      say("Ary. Media Error", 7);
      array = int(P[5]);
      disk = int(P[6]);
      break;
    case 0x201:
    case 0x202:
    case 0x203:
    case 0x204: {
      static const char* const* texts[] = {&IDS_E_ARRAY_OFFLINE, &IDS_E_ARRAY_CRITICAL, &IDS_E_ARRAY_CREATE,
                                           &IDS_E_ARRAY_DELETE};
      static const char* titles[] = {"Array Offline", "Array Critical", "Array Create", "Delete Array"};
      std::snprintf(buf, sizeof buf, TextOf(*texts[ev->code - 0x201]), arrayName(P[5]).c_str());
      // 0x201 to 0x204 give the title codes 8 to 11.
      say(titles[ev->code - 0x201], 8 + (ev->code - 0x201));
      array = int(P[5]);
      break;
    }
    case 0x210:
    case 0x211:
    case 0x215: {
      const char* fmt = ev->code == 0x210   ? IDS_E_REBUILD_START
                        : ev->code == 0x211 ? IDS_E_AUTOREBUILD_START
                                            : IDS_E_REBUILD_COMPLETE;
      std::string d = diskName(P[6]);
      std::snprintf(buf, sizeof buf, TextOf(fmt), d.c_str(), arrayName(P[5]).c_str());
      if (ev->code == 0x210) say("Array Rebuild Start", 12);
      if (ev->code == 0x211) say("Array Auto Rebuild Start", 13);
      if (ev->code == 0x215) say("Rebuild Completed", 17);
      array = int(P[5]);
      disk = int(P[6]);
      break;
    }
    case 0x212:
    case 0x213:
    case 0x214: {
      static const char* const* texts[] = {&IDS_E_REBUILD_ABORT, &IDS_E_REBUILD_PAUSE, &IDS_E_REBUILD_RESUME};
      static const char* titles[] = {"Rebuild Abort", "Rebuild Paused", "Rebuild Resumed"};
      // Parameter 7 is shown as a number. The disk from parameter 6 does not appear in the text
      // but is still returned through diskId.
      std::snprintf(buf, sizeof buf, TextOf(*texts[ev->code - 0x212]), arrayName(P[5]).c_str(), int(P[7]));
      say(titles[ev->code - 0x212], 14 + (ev->code - 0x212));
      array = int(P[5]);
      disk = int(P[6]);
      break;
    }
    case 0x216:
      // Parameter 6 is a plain number in this event, not a disk, so the disk id stays -1. The same
      // holds for the 0x221 group below.
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_REBUILD_FAIL), arrayName(P[5]).c_str(), int(P[6]));
      say("Rebuild Failed", 18);
      array = int(P[5]);
      break;
    case 0x220:
    case 0x224: {
      std::snprintf(buf, sizeof buf, TextOf(ev->code == 0x220 ? IDS_E_SYNC_START : IDS_E_SYNC_COMPLETE),
                    arrayName(P[5]).c_str());
      if (ev->code == 0x220)
        say("Sync. Start", 19);
      else
        say("Sync. Complete", 23);
      array = int(P[5]);
      break;
    }
    case 0x221:
    case 0x222:
    case 0x223:
    case 0x225: {
      const char* fmt = ev->code == 0x221   ? IDS_E_SYNC_ABORT
                        : ev->code == 0x222 ? IDS_E_SYNC_PAUSE
                        : ev->code == 0x223 ? IDS_E_SYNC_RESUME
                                            : IDS_E_SYNC_FAIL;
      std::snprintf(buf, sizeof buf, TextOf(fmt), arrayName(P[5]).c_str(), int(P[6]));
      if (ev->code == 0x221) say("Sync. Abort", 20);
      if (ev->code == 0x222) say("Sync. Pause", 21);
      if (ev->code == 0x223) say("Sync. Resume", 22);
      if (ev->code == 0x225) say("Sync. Fail", 24);
      array = int(P[5]);
      break;
    }
    case 0x226:
      // The cast makes the argument match an unsigned long placeholder, as uint32_t may be
      // narrower.
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_SYNC_COMPERROR), arrayName(P[5]).c_str(), (unsigned long)P[6]);
      say("Sync. Comparison Error", 25);
      array = int(P[5]);
      break;
    case 0x300: {
      int c = int(P[7]);
      // Shows the unit counted from 1 and the temperature in Celsius and Fahrenheit. The
      // conversion drops the fraction: 55 gives 131, while 41 gives 105.8 and is shown as 105.
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_SWAP_OVER_TEMP), int(P[5]) + 1, c, int(c * 1.8 + 32));
      say("Temperture Error", 33);
      break;
    }
    case 0x301:
      std::snprintf(buf, sizeof buf, TextOf(IDS_E_SWAP_FAN_STOP), int(P[5]) + 1);
      say("FAN Stopped", 34);
      break;
    case 0x302:
    case 0x303:
    case 0x304: {
      const char* fmt = ev->code == 0x302   ? IDS_E_SWAP_5V_OUTOFRANGE
                        : ev->code == 0x303 ? IDS_E_SWAP_12V_OUTOFRANGE
                                            : IDS_E_SWAP_3V_OUTOFRANGE;
      // Parameter 7 is in thousandths: 4750 is passed to the text as 4.75.
      std::snprintf(buf, sizeof buf, TextOf(fmt), int(P[5]) + 1, P[7] / 1000.0);
      say("Voltage Error", 35 + (ev->code - 0x302));
      break;
    }
    case 0x305:
    case 0x306:
      // No title is set for these two, so title and titleCode keep what the caller put there.
      std::snprintf(buf, sizeof buf, TextOf(ev->code == 0x305 ? IDS_E_SWAP_POWERUP : IDS_E_SWAP_POWERDOWN),
                    int(P[5]) + 1);
      break;
    // Codes without a case end here with both ids at -1, among them 0x307, although
    // RaidTypeToApiTypeEvent has a type for it.
    default: std::snprintf(buf, sizeof buf, TextOf(IDS_E_UNKNOWN), ev->code); break;
  }
  // Copies just the text and its terminator, at most kTextRoom bytes, which the caller's area must
  // hold. The bytes behind it are not cleared; raGetEvents zeroes its entry beforehand.
  if (text) std::memcpy(text, buf, std::strlen(buf) + 1);
  if (t) {
    if (title) std::snprintf(title, kTitleRoom, "%s", t);
    if (titleCode) *titleCode = tc;
  }
  // Written for every event, so an id left from an earlier call cannot remain.
  if (arrayId) *arrayId = unsigned(array);
  if (diskId) *diskId = unsigned(disk);
  return 1;
}

}  // namespace NAMESPACE_piYQT7
