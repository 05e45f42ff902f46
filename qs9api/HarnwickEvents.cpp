// The QS9 driver class's events and texts: the exported message texts, the
// driver's event log, and the text, level and ids of each event.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "HarnwickTexts.h"
#include "qs9api/raidapi.h"

extern "C" {
// The pointer itself is not const, only the characters behind it, and that is what lets a caller
// redirect a text at run time. Writing const after the star would forbid that. The exported
// pointer has the same name as its built-in array, and only the namespace keeps the two apart, so
// the initializer has to be qualified with qs9::builtin.
#define QS9_EXPORT_TEXT(n, v) RAAPI const char* n = qs9::builtin::n;
QS9_TEXT_VALUES(QS9_EXPORT_TEXT)
#undef QS9_EXPORT_TEXT
}

namespace qs9 {

namespace {

// Conversions of a format as a sequence of argument kinds: 'i' for an
// int-sized integer, 'f' double, 's' text, 'p' pointer; false for what the
// library never passes (length modifiers, '*', %n).
bool Conversions(const char* f, std::string& out) {
  // Kinds are appended in order of appearance, so "Disk %s at LBA 0x%x" yields "si". After a false
  // return out holds only the part walked so far and must not be compared.
  out.clear();
  for (; *f; ++f) {
    if (*f != '%') continue;
    ++f;
    // "%%" prints a percent sign and takes no argument, so it adds no kind; the loop's own step
    // then passes the second sign.
    if (*f == '%') continue;
    // Flags, width, precision, in printf's own order: anything else (a flag
    // after the width, "%1$") printf reads otherwise than this walk would.
    while (*f && std::strchr("-+ #0", *f)) ++f;
    while (*f >= '0' && *f <= '9') ++f;
    // A precision may be a bare dot, as in "%.f", which printf takes as zero. A '*' here or in the
    // width would consume an extra argument, so it is left to fall into the default case.
    if (*f == '.') {
      ++f;
      while (*f >= '0' && *f <= '9') ++f;
    }
    // A format that ends right after '%' arrives here with the terminator and is refused by the
    // default case. The same happens to "%ld", since 'l' is no conversion. %c counts as 'i'
    // because a char is promoted to int when passed through an ellipsis.
    switch (*f) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c': out += 'i'; break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': out += 'f'; break;
      case 's': out += 's'; break;
      case 'p': out += 'p'; break;
      default: return false;
    }
  }
  return true;
}

// vsnprintf cuts at size - 1 characters and still terminates, so a long replacement text is
// shortened instead of running past out. The arguments are not checked against fmt here; callers
// pass a literal or a text that has been through TXT.
void Format(char* out, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(out, size, fmt, ap);
  va_end(ap);
}

}  // namespace

// Only the sequence of argument kinds has to agree, not the wording or the number base. For a
// built-in "%s at 0x%x" the kinds are "si": a replacement "%s, sector %d" is accepted, while "0x%x
// on %s" gives "is" and the built-in text is used. Dropping or adding a conversion is refused too.
// The test runs at each use because the pointer can change between calls.
const char* CheckedText(const char* current, const char* builtin) {
  if (!current || current == builtin) return builtin;
  std::string a, b;
  if (!Conversions(current, a) || !Conversions(builtin, b) || a != b) return builtin;
  return current;
}

// ---------------------------------------------------------------- events ---

int Harnwick::GetEventCount(uint32_t* count) {
  *count = 0;
  // A return of 1 tells only that the device was opened; a failed or refused request also returns
  // 1, with the count left at 0.
  int d = OpenHarnwick();
  if (d == -1) return 0;
  EventCountRequest r{kUnset, 0};
  if (HarnwickIoControl(d, kReqEventCount, &r) == 0 && r.R == 4 && r.count != 0) *count = r.count;
  CloseHarnwick(d);
  return 1;
}

// On entry *count is the number wanted, on return the number delivered, 0 after a failure. The
// array must hold kMaxEvents records however few are wanted, because the whole of it is cleared
// first.
int Harnwick::GetEvents(uint32_t* count, LOGEVENT* events) {
  std::memset(events, 0, sizeof(LOGEVENT) * kMaxEvents);
  // The limit keeps the later copy within both r.ev and the caller's array.
  uint32_t want = *count > kMaxEvents ? kMaxEvents : *count;
  *count = 0;
  int d = OpenHarnwick();
  if (d == -1) return 0;
  EventsRequest r;
  std::memset(&r, 0, sizeof r);
  r.R = kUnset;
  r.count = want;
  int rc = HarnwickIoControl(d, kReqEvents, &r);
  CloseHarnwick(d);
  if (rc != 0) return 0;
  // A driver that had fewer left than it counted says so; never hand out empty records as events.
  if (r.count < want) want = r.count;
  std::memcpy(events, r.ev, sizeof(LOGEVENT) * want);
  *count = want;
  return 1;
}

// n carries the pending count into GetEvents and the delivered count back out, so a failed read or
// an empty answer ends as 0 and no news. With nothing pending the function returns before
// GetEvents, and events keeps its old contents.
int Harnwick::HasNewEvents(LOGEVENT* events, uint32_t* count) {
  uint32_t n = 0;
  GetEventCount(&n);
  *count = 0;
  if (n == 0) return 0;
  GetEvents(&n, events);
  *count = n;
  return n ? 1 : 0;
}

// Several driver codes share one API type, so the mapping cannot be reversed. Codes without an API
// type give -1, among them some that GetErrorString does have a text for, such as 0x8000020A and
// the paused and resumed events.
int Harnwick::RaidTypeToApiTypeEvent(uint32_t code, int16_t migration, uint32_t) {
  switch (code) {
    case 0x80000004: return 0;
    case 0x80000100:
    case 0x80000103: return 1;
    case 0x80000101: return 2;
    case 0x80000102: return 14;
    case 0x80000104: return 3;
    case 0x80000105:
    case 0x80000204: return 7;
    case 0x80000200: return 10;
    case 0x80000201: return 11;
    case 0x80000202: return 15;
    case 0x80000203: return 16;
    case 0x80000205: return 9;
    case 0x80000206: return 8;
    case 0x80000207: return 13;
    case 0x80000208: return 18;
    case 0x80000209: return 19;
    case 0x8000020B: return 20;
    case 0x8000020C: return 21;
    case 0x8000020D: return 22;
    case 0x8000020E: return 23;
    case 0x8000020F: return 24;
    case 0x80000210: return 25;
    case 0x80000211: return 26;
    case 0x80000213: return 27;
    case 0x80000214: return 28;
    case 0x80000400: return 31;
    // The one code whose type depends on the migration argument: 1 gives 32, other values give 17.
    case 0x80000401: return migration == 1 ? 32 : 17;
    case 0x80000500: return 33;
    case 0x40000001: return 4;
    case 0x50000001: return 5;
    default: return -1;
  }
}

// Each output pointer may be null. A non-null str needs room for kEventTextSize characters and
// IDString for kShortTextSize. The return value is 1 even for a null event, which yields empty
// texts and leaves the remaining outputs as they were. The timestamp is only ever set to an empty
// string.
int Harnwick::GetErrorString(const LOGEVENT* pev, uint32_t* pErrorLevel, char* str, char* timestamp, uint32_t* pCode,
                             uint32_t* aID, uint32_t* dID, char* IDString, uint32_t* EventID) {
  // Scratch space for callers that want only the ids or the level, so the cases below can format
  // without testing str.
  char local[kEventTextSize];
  char* out = str ? str : local;
  out[0] = 0;
  if (timestamp) timestamp[0] = 0;
  if (!pev) return 1;
  const uint32_t lvl = pev->WarningLevel;
  if (pErrorLevel) *pErrorLevel = lvl == 0 ? 256 : lvl == 1 ? 64 : 0;
  // Default for the cases that never reach meta.
  if (pCode) *pCode = 1;
  const uint32_t* P = pev->ParamList;
  // Ids are 32-bit values widened to 64 bits, or -1, so this marker can't collide with one. An id
  // of -1 is written and reaches the caller as 0xFFFFFFFF, whereas keep leaves the caller's
  // variable alone.
  const int64_t keep = INT64_MIN;
  // Short text, event number (-1: none), text code, array id and disk id (keep: not written).
  auto meta = [&](const char* shortText, int number, uint32_t code, int64_t a, int64_t d) {
    // Without a short text IDString is not touched, so a caller that reuses the buffer should
    // clear it between events.
    if (shortText && IDString) Format(IDString, kShortTextSize, "%s", shortText);
    if (number >= 0 && EventID) *EventID = uint32_t(number);
    if (pCode) *pCode = code;
    if (a != keep && aID) *aID = uint32_t(a);
    if (d != keep && dID) *dID = uint32_t(d);
  };
  // Disk text of a disk id, copied because the next call overwrites it.
  auto disk = [&](uint32_t id) { return std::string(GetDiskBlockString(id < 16 ? int(id) : 16)); };
  // The parameters are unsigned while %d expects an int; the conversion makes the argument match.
  auto num = [](uint32_t v) { return int(v); };
  const char* pos = "";  // the position word
  const int64_t p0 = P[0], p1 = P[1], p2 = P[2];
  switch (pev->id) {
    case 0x80000004:
      // The string returned by disk() is a temporary that lives until the end of this whole
      // statement, so c_str() stays valid while Format runs. Keeping that pointer for a later
      // statement would leave it dangling.
      Format(out, kEventTextSize, TXT(IDS_E_ECC), disk(P[1]).c_str(), P[0]);
      meta(nullptr, -1, 2, -1, p1);
      break;
    case 0x80000100:
      Format(out, kEventTextSize, TXT(IDS_E_DISKSETDOWN), disk(P[0]).c_str());
      meta("Drv. Fail", 1, 3, -1, p0);
      break;
    case 0x80000101:
      Format(out, kEventTextSize, TXT(IDS_E_DISKPLUGIN), disk(P[0]).c_str());
      meta("Dsk. PLUGIN", 2, 5, -1, p0);
      break;
    case 0x80000102:
      Format(out, kEventTextSize, TXT(IDS_E_RESERVESECTOR), disk(P[1]).c_str(), num(P[0]));
      meta("Reserved Sector Err.", 18, 15, -1, p1);
      break;
    case 0x80000103:
      Format(out, kEventTextSize, TXT(IDS_E_DISKOFFLINE), disk(P[0]).c_str());
      // Shares short text and event number with 0x80000100; only the text code, 4 against 3, tells
      // the two apart.
      meta("Drv. Fail", 1, 4, -1, p0);
      break;
    case 0x80000104:
      // Arrays are numbered from 1 in the text but from 0 in the id: P[0] = 2 prints "Array 3"
      // while aID receives 2.
      Format(out, kEventTextSize, TXT(IDS_E_BADSECTOR), num(P[0] + 1), disk(P[1]).c_str(), P[2]);
      meta("Ary. Bad Sector", 3, 6, p0, p1);
      break;
    case 0x80000105:
    case 0x80000204:
      Format(out, kEventTextSize, TXT(IDS_E_DISKRETRY), disk(P[1]).c_str(), P[0]);
      meta("Retry Task.", 11, 9, -1, p1);
      break;
    case 0x80000200:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDCOMPLETED), num(P[0] + 1), disk(P[1]).c_str());
      meta("Rebuild Complete", 14, 12, p0, p1);
      break;
    case 0x80000201:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCCOMPLETED), num(P[0] + 1));
      meta("Sync. Complete", 15, 13, p0, -1);
      break;
    case 0x80000202:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDABORTED), num(P[0] + 1), disk(P[1]).c_str(), num(P[2]));
      meta("Rebuild Aborted", 19, 16, p0, p1);
      break;
    case 0x80000203:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCABORTED), num(P[0] + 1), num(P[1]));
      meta("Sync. Aborted", 20, 17, p0, -1);
      break;
    case 0x80000205:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAYDOWN), num(P[0] + 1));
      meta("Ary. Down", 13, 10, p0, -1);
      break;
    case 0x80000206:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAYCRITICAL), num(P[0] + 1));
      meta("Ary. Critical", 12, 11, p0, -1);
      break;
    case 0x80000207:
      Format(out, kEventTextSize, TXT(IDS_E_DISKMEDIAERROR), num(P[0] + 1), disk(P[1]).c_str(), num(P[2]), P[4], P[5]);
      meta("Ary. Disk Error", 17, 14, p0, p1);
      break;
    case 0x80000208:
      // The parameter order differs from the other array events: the array is in P[2] and the LBA
      // in P[0].
      Format(out, kEventTextSize, TXT(IDS_E_SYNCCOMPARE), num(P[2] + 1), P[0]);
      meta(nullptr, -1, 18, p2, -1);
      break;
    case 0x80000209:
      Format(out, kEventTextSize, TXT(IDS_E_SMART), disk(P[0]).c_str());
      meta(nullptr, -1, 19, -1, p0);
      break;
    case 0x8000020A:
      // Passed as an argument rather than as the format, so the text is printed exactly as it
      // stands.
      Format(out, kEventTextSize, "%s", TXT(IDS_E_ECC_FIX_FAIL));
      meta(nullptr, -1, 20, keep, keep);
      break;
    case 0x8000020B:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_POWERDOWN), num(P[0] + 1), pos);
      meta(nullptr, -1, 21, keep, keep);
      break;
    case 0x8000020C:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_POWERUP), num(P[0] + 1), pos);
      meta(nullptr, -1, 22, keep, keep);
      break;
    case 0x8000020D:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_BADSWAP), num(P[0] + 1), pos);
      meta(nullptr, -1, 23, keep, keep);
      break;
    case 0x8000020E: {
      // Half degrees Celsius.
      double c = int32_t(P[2]) / 2.0;
      // The signed conversion above keeps readings below zero: 0xFFFFFFFE becomes -2 and then -1.0
      // degrees, not a huge positive number. Fahrenheit comes first because the text names F
      // before C.
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_OVER_TEMP), num(P[0] + 1), pos, c * 1.8 + 32 + 0.5, c);
      meta("Temperture Error", 27, 24, keep, keep);
      break;
    }
    case 0x8000020F:
      // %f needs a double; an integer passed through the ellipsis would be read wrongly.
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_FAN_STOP), num(P[0] + 1), pos, double(P[2]));
      meta("FAN STOPPED", 28, 25, keep, keep);
      break;
    case 0x80000210:  // millivolts
      // A reading of 12100 is passed as 12.1; the divisor must stay a floating-point number or the
      // fraction would be lost.
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_12V_OUTOFRANGE), num(P[0] + 1), pos, P[2] / 1000.0);
      meta("Voltage Error", 29, 26, keep, keep);
      break;
    case 0x80000211:
      Format(out, kEventTextSize, TXT(IDS_E_SWAP_5V_OUTOFRANGE), num(P[0] + 1), pos, P[2] / 1000.0);
      meta("Voltage Error", 30, 27, keep, keep);
      break;
    case 0x80000213:
      // Here the array id is printed as received, without the step to counting from 1.
      Format(out, kEventTextSize, TXT(IDS_E_ARRAY_CREATE), num(P[0]));
      meta("Create Array", 31, 28, keep, keep);
      break;
    case 0x80000214:
      Format(out, kEventTextSize, TXT(IDS_E_ARRAY_DELETE), num(P[0]));
      meta("Delete Array", -1, 1, keep, keep);
      break;
    case 0x80000215:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDPAUSED), num(P[0] + 1), disk(P[1]).c_str(), num(P[2]));
      meta("Rebuild Paused", 5, 30, p0, p1);
      break;
    case 0x80000216:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCPAUSED), num(P[0] + 1), num(P[1]));
      meta("Sync. Paused", 8, 32, p0, -1);
      break;
    case 0x80000301:
    case 0x80000302:
    case 0x80000303:
    case 0x80000304:
    case 0x80000305: {
      const char* t = pev->id == 0x80000301   ? TXT(IDS_E_ADDR_MARK_NOT_FOUND)
                      : pev->id == 0x80000302 ? TXT(IDS_E_TRACK_0_NOT_FOUND)
                      : pev->id == 0x80000303 ? TXT(IDS_E_ABORT_COMMAND)
                      : pev->id == 0x80000304 ? TXT(IDS_E_ID_NOT_FOUND)
                                              : TXT(IDS_E_CRC_ERROR);
      // These texts name no disk, so the disk id from P[1] reaches the caller only through dID.
      Format(out, kEventTextSize, "%s", t);
      meta(nullptr, -1, 2, -1, p1);
      break;
    }
    case 0x80000400:
      // P[0] packs two values: 0x00010002 prints array 2 with Continue=1.
      Format(out, kEventTextSize, TXT(IDS_E_MIGRATESTART), int(P[0] & 0xFFFF), int(P[0] >> 16), num(P[1]), num(P[2]));
      meta("Ary. Migrate", -1, 1, keep, keep);
      break;
    case 0x80000401:
      Format(out, kEventTextSize, "Migration event on Ary %d, Flags=%d, Percentage =%d", int(P[0] & 0xFFFF),
             int(P[0] >> 16), num(P[1]));
      meta("Ary. Migrate", -1, 1, keep, keep);
      break;
    case 0x80000500:
      Format(out, kEventTextSize, "Initialize event on Ary %d, Flags=%d, LBA=%d", num(P[0]), num(P[1]), num(P[2]));
      meta("Ary. Initialize", -1, 1, keep, keep);
      break;
    case 0x40000001:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDSTART), num(P[0] + 1), disk(P[1]).c_str());
      meta("Ary. Rebuild", 4, 7, p0, p1);
      break;
    case 0x40000002:
      Format(out, kEventTextSize, TXT(IDS_E_REBUILDRESUMED), num(P[0] + 1), disk(P[1]).c_str());
      meta("Rebuild Resumed", 6, 31, p0, p1);
      break;
    case 0x50000001:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCSTART), num(P[0] + 1));
      meta("Array Sync.", 7, 8, p0, -1);
      break;
    case 0x50000002:
      Format(out, kEventTextSize, TXT(IDS_E_SYNCRESUMED), num(P[0] + 1));
      meta("Sync. Resumed", 9, 33, p0, -1);
      break;
    // Known codes without a text: the caller gets an empty string, code 1 and the level derived
    // from WarningLevel, not the unknown-error text.
    case 0x80000001:
    case 0x80000002:
    case 0x80000003: break;
    default:
      Format(out, kEventTextSize, TXT(IDS_E_UNKNOWN), pev->id);
      // Replaces the level already derived from WarningLevel, so an unknown code reports 64
      // whatever its record says.
      if (pErrorLevel) *pErrorLevel = 64;
      if (pCode) *pCode = 1;
      break;
  }
  return 1;
}

// Splits by consuming str: each piece found is copied to the next row and removed together with
// its separator. "a;b;c" split at ';' fills two rows with "a" and "b", returns 2 and leaves "c" in
// str, so the caller has to fetch the last piece from there. When capacity runs out, the unsplit
// rest stays in str as well.
int Harnwick::SeperateString(char* str, char ch, char dest[][256], int capacity) {
  if (!str || !dest) return 0;
  int n = 0;
  char* at;
  while (n < capacity && (at = std::strchr(str, ch)) != nullptr) {
    size_t len = size_t(at - str);
    std::memcpy(dest[n], str, len < 256 ? len : 256);  // no terminator: the caller cleared dest
    ++n;
    // Source and destination overlap, which rules out memcpy; the extra byte moves the terminator
    // along.
    std::memmove(str, at + 1, std::strlen(at + 1) + 1);
  }
  return n;
}

}  // namespace qs9
