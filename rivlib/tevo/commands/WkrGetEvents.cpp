/*
 * Fetches the controller's event log in one request and turns single events into XML text.
 * Construction already sends the request; the reply then stays in the request buffer, where the
 * count and the entries are read by offset. Each entry is 88 bytes and starts with either a device
 * path or port details, and its ASC byte decides which. The XML side is static and works on stored
 * events alone, building a description of at most 511 characters from the status, sense and port
 * bytes.
 */
#include "commands/WkrGetEvents.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RivDebug.h"
#include "model/LDPathUtils.h"

using namespace tevo;

// Copies the leading bytes of the entry as a path. They are a path only when isPortEvent() is
// false.
_LDTree _EventLog::path() const {
  _LDTree t;
  memcpy(&t, bytes, sizeof t);
  return t;
}

// Sends at once, so the events can be read right after construction. A failed request shows up as
// a count of 0.
WkrGetEvents::WkrGetEvents(int adapterId, const _LDTree& p) : LinuxOmbrelCommand(adapterId, p, kReplyBytes) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrGetEvents command\n");
  send();
}

WkrGetEvents::~WkrGetEvents() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrGetEvents command\n");
}

Ret WkrGetEvents::send() {
  setupBuffer();
  // The header has to be built with one extra, zero path element. The member path is lengthened
  // for buildHeader() only and then put back; otherwise a second send() would add another element.
  _LDTree own = path;
  _LDTree zero{};
  zero.count = 1;
  path = LDPathUtils::concat(own, zero);
  buildHeader(0, 12, 60, true, kReplyBytes);
  path = own;
  // 0x4D is the SCSI LOG SENSE opcode. Bytes 7 and 8 carry the allocation length with the high
  // byte first: 1412 is 0x0584, so 0x05 and then 0x84.
  cdb()[0] = 0x4D;
  cdb()[7] = uint8_t(kReplyBytes >> 8);
  cdb()[8] = uint8_t(kReplyBytes);
  sendTraced("\n\nInput buffer (WkrGetEvents)\n", 128, "Result of WkrGetEvents command = %d\n");
  if (isCommandOK() && (universalDebugFlag & 0x200)) {
    fputs("WkrGetEvents (send) data buffer\n", stderr);
    dump(getOmbrelData(), kReplyBytes);
  }
  return result;
}

int WkrGetEvents::getEventCount() const {
  if (!isCommandOK()) return 0;
  // The reply starts with a little-endian 16-bit count, and the entries begin 4 bytes in. Room for
  // 16 of them gives 4 + 16 * 88 = 1412 bytes, so a larger count is cut to 16 to keep later reads
  // inside the reply.
  int n = le16(buffer + kRequestBlockSize);
  return n > kMaxEvents ? kMaxEvents : n;
}

void WkrGetEvents::getEvent(uint16_t i, TEVO_EVENT& event) const {
  // Clearing first means that a failed request or an index past the count leaves valid at 0. On
  // success the sequence is still 0, as no number is assigned here.
  memset(&event, 0, sizeof event);
  if (!isCommandOK() || i >= getEventCount()) return;
  event.valid = 1;
  event.size = sizeof(TEVO_EVENT);
  // The last possible index, 15, starts at 4 + 1320 = 1324 and ends exactly at 1412.
  memcpy(&event.log, buffer + kRequestBlockSize + 4 + 88 * i, sizeof event.log);
}

bool WkrGetEvents::isEventValid(uint16_t i) const {
  // True is also the answer when there is no such entry, so the caller has to bound i by
  // getEventCount() first.
  if (!isCommandOK() || i >= getEventCount()) return true;
  _EventLog log;
  memcpy(&log, buffer + kRequestBlockSize + 4 + 88 * i, sizeof log);
  return isEventValid(log);
}

bool WkrGetEvents::isEventValid(_EventLog log) {
  // A port event is exempt from the path limit because its first two bytes are port number and
  // state. Port 3 in state 1 would read as a count of 259.
  return (log.isPortEvent() || log.pathCount() <= 48) && log.status() <= 128;
}

namespace {

// Attribute and description texts come from the controller: markup
// characters are escaped and bytes that are not printable become '?'.
void tevoEscapeInto(std::string& out, const char* text, size_t n) {
  // Stops at a zero byte or after n bytes, so a fixed-width field without a terminator can be
  // passed. One byte can grow to six characters, as a quote does, which makes at most 96 from a
  // 16-byte WWN.
  for (size_t i = 0; i < n && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
  }
}

// Returns null for a code that is not in the table, and the caller then prints the number. withLba
// is set on both paths, so it can be used after either.
const char* tevoGeneratedName(uint8_t asc, bool& withLba) {
  struct Row {
    uint8_t asc;
    const char* name;
    bool lba;
  };
  // Rows are matched by code and not by position, so gaps such as 42 to 47 are fine. The last
  // column marks the events whose text is followed by a block address.
  static const Row rows[] = {{0, "UpgradeSuccess", false},
                             {1, "VerifyAborted", false},
                             {2, "NowSingle", false},
                             {3, "NowSpare", false},
                             {4, "FailedMove", false},
                             {5, "NowMember", false},
                             {6, "SpareUnfit", false},
                             {7, "NowConfiguredSingle", false},
                             {8, "NowUnconfiguredSingle", false},
                             {9, "Failed", false},
                             {10, "ActionAt", true},
                             {11, "ActionFailedAt", true},
                             {12, "DataUnderrunOverrun", false},
                             {13, "InvalidTarget", false},
                             {14, "RecreateAborted", false},
                             {15, "ZeroDeviceAborted", false},
                             {16, "RecreateStarted", false},
                             {17, "RecreateCompleted", false},
                             {18, "RecreateFailed", false},
                             {19, "VerifyStarted", false},
                             {20, "VerifyCompleted", false},
                             {21, "VerifyFailed", false},
                             {22, "VerifyFailedAt", true},
                             {23, "VerifyFixedAt", true},
                             {24, "VerifyFixFailedAt", true},
                             {25, "ZeroDeviceStarted", false},
                             {26, "ZeroDeviceCompleted", false},
                             {27, "ZeroDeviceFailed", false},
                             {28, "FormatStarted", false},
                             {29, "FormatCompleted", false},
                             {30, "FormatFailed", false},
                             {31, "WriteCompleted", false},
                             {32, "StateDirty", false},
                             {33, "UpgradeFailed", false},
                             {34, "RevertFailed", false},
                             {35, "RevertSuccess", false},
                             {36, "OutOfResources", false},
                             {37, "MovedMember", false},
                             {38, "DeviceAdded", false},
                             {39, "DeviceRemoved", false},
                             {40, "RescanCompleted", false},
                             {41, "ReactivateFailed", false},
                             {48, "ReactivateStarted", false},
                             {49, "ReactivateCompleted", false},
                             {50, "CacheAllocationFailed", false},
                             {51, "FlushFailed", false},
                             {52, "FlushStarted", false},
                             {53, "FlushCompleted", false},
                             {64, "InvalidCommandOpcode", false},
                             {65, "InvalidField", false},
                             {81, "ArrayNeedsInitialize", false},
                             {82, "ArrayNeedsVerify", false},
                             {83, "ArrayNeedsRebuild", false},
                             {84, "BackgroundOpsAborted", false},
                             {85, "ArrayNeedsVerifyWithAutofix", false},
                             {86, "StateDirtyNoVerify", false},
                             {87, "ArrayNeedsVerifyWithAutofixNoNotification", false},
                             {88, "ArrayNeedsVerifyNoNotification", false},
                             {93, "PFAEvent", false},
                             {128, "BadBlockRepaired", true},
                             {129, "BadBlockFailed", true},
                             {130, "DeviceFailed", false},
                             {131, "DeviceConfigFailed", false},
                             {132, "DeviceInRecovery", false},
                             {133, "BatteryFailed", false},
                             {134, "WriteCacheDisabled", false},
                             {135, "PauseUnpauseCompleted", false},
                             {136, "MediumError", false},
                             {137, "HotSwapRecreateStarted", false},
                             {144, "DeviceDualPorted", false},
                             {145, "DeviceCableLoopback", false},
                             {146, "AdapterInitializationFailed", false},
                             {209, "LogicalDriveProbeFailed", false},
                             {210, "InitializeDevicePortFailed", false},
                             {211, "PortProtocolAutoConfigFailed", false},
                             {212, "AdapterProtocolAutoConfigFailed", false}};
  for (const Row& r : rows)
    if (r.asc == asc) {
      withLba = r.lba;
      return r.name;
    }
  withLba = false;
  return nullptr;
}

// Appends printf output to a text held to 511 characters.
// A cut never leaves half an escape behind.
void tevoHoldTo511(std::string& text) {
  if (text.size() <= 511) return;
  // Relies on '&' occurring only as the start of an escape. If the 511 characters end in "&am", no
  // ';' follows the last '&', and the text is cut back to 508.
  text.resize(511);
  size_t amp = text.rfind('&');
  if (amp != std::string::npos && text.find(';', amp) == std::string::npos) text.resize(amp);
}

// The separate declaration carries the attribute, which GCC does not accept after the declarator
// of a definition. It makes the compiler check the arguments from the third on against the format.
void tevoAppendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tevoAppendf(std::string& text, const char* format, ...) {
  // A single piece longer than 511 characters is cut by vsnprintf before it is appended. An
  // escaped WWN of 96 characters fits easily.
  char piece[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(piece, sizeof piece, format, ap);
  va_end(ap);
  text += piece;
  tevoHoldTo511(text);
}

// For fixed texts, which are appended as they are and never read as a format.
void tevoAppendRaw(std::string& text, const char* piece) {
  text += piece;
  tevoHoldTo511(text);
}

// Joins qualifier, status, sense key and code, then port details and raw sense bytes where they
// apply. Qualifier 1, status 2, key 3 and code 0x11 give
// "SetHardError,ScsiCheckCondition,SenseKey(0x03),ASC(0x11)" followed by the sense bytes. Status
// 128 marks an event whose key and code are looked up as names; with other statuses they are
// printed as numbers.
std::string tevoDescription(const _EventLog& log) {
  static const char* const qualifiers[] = {
      "SetRecoveredError,",      "SetHardError,",         "SetNonFatalDiskFail,",
      "SetFatalDiskFail,",       "SetFatalBlockFailure,", "SetNonFatalBlockFailure,",
      "SetFatalArrayFail,",      "SetInformationEvent,",  "SetErrorLog,",
      "SetNonFatalDiskMissing,", "SetUserFailedDisk,"};
  // Indexed by sense key. Slot 0 is null and must not be appended, which is why the lookup below
  // accepts only keys 1 to 12.
  static const char* const families[] = {
      nullptr,    "MgtUpdate,",  "SpareMgt,",   "DeviceEvent,",    "InvalidIoctl,", "DeviceMgt,", "ArrayEvent,",
      "CodeMgt,", "BatteryMgt,", "SpareEvent,", "CacheMgtUpdate,", "ConfigEvent,",  "SasEvent,"};
  std::string d;
  bool sense = false, generated = false;
  uint8_t q = log.qualifier();
  if (q <= 10)
    tevoAppendRaw(d, qualifiers[q]);
  else
    tevoAppendf(d, "UnknownEvent(0x%02x),", q);
  // Sense bytes are added for qualifiers 0 and 1, for status 2, and for generated code 129, each
  // independently of the others.
  if (q <= 1) sense = true;
  if (log.status() == 2) {
    tevoAppendRaw(d, "ScsiCheckCondition,");
    sense = true;
  } else if (log.status() == 128) {
    tevoAppendRaw(d, "ScsiStatGenerated,");
    generated = true;
  } else {
    tevoAppendf(d, "UnknownStatus(0x%02x),", log.status());
  }
  uint8_t key = log.senseKey();
  if (!generated)
    tevoAppendf(d, "SenseKey(0x%02x),", key);
  else if (key >= 1 && key <= 12)
    tevoAppendRaw(d, families[key]);
  else
    tevoAppendf(d, "UnknownSenseKey(0x%02x),", key);
  uint8_t asc = log.asc();
  if (!generated) {
    tevoAppendf(d, "ASC(0x%02x)", asc);
  } else {
    bool withLba = false;
    const char* name = tevoGeneratedName(asc, withLba);
    if (name)
      tevoAppendRaw(d, name);
    else
      tevoAppendf(d, "UnknownCode(0x%02x)", asc);
    if (withLba) tevoAppendf(d, " LBA 0x%08lX", static_cast<unsigned long>(log.lba()));
    if (asc == 129) sense = true;
  }
  std::string wwn;
  // Only port events hold a WWN at bytes 4 to 19; in other events these bytes belong to the path.
  // It is escaped here, before it enters the description.
  if (log.isPortEvent()) tevoEscapeInto(wwn, reinterpret_cast<const char*>(log.bytes + 4), 16);
  // The layout differs by code: 0xD1 has flags in bytes 2 and 3, 0xD2 and 0xD3 have a state in
  // byte 1, and 0xD4 gives the WWN alone.
  if (asc == 0xD1) {
    tevoAppendf(d, "Port Number %d, ", log.bytes[0]);
    tevoAppendf(d, "SAS Flags 0x%x, ", le16(log.bytes + 2));
    tevoAppendf(d, "WWN %s, ", wwn.c_str());
  } else if (asc == 0xD2 || asc == 0xD3) {
    tevoAppendf(d, "Port Number %d, ", log.bytes[0]);
    tevoAppendf(d, "Port State %d, ", log.bytes[1]);
    tevoAppendf(d, "WWN %s, ", wwn.c_str());
  } else if (asc == 0xD4) {
    tevoAppendf(d, "WWN %s, ", wwn.c_str());
  }
  if (sense) {
    tevoAppendRaw(d, " SenseData( ");
    // These are the last 17 bytes of the 88-byte entry.
    for (int i = 71; i < 88; ++i) tevoAppendf(d, "%02X ", log.bytes[i]);
    tevoAppendRaw(d, ")");
  }
  return d;
}

}  // namespace

// Appends to text without clearing it, so several events can be gathered in one string. The event
// must not be null.
void WkrGetEvents::toXML(const TEVO_EVENT* event, std::string& text) {
  const _EventLog& log = event->log;
  char piece[160];
  text += "<Event ";
  // The sequence is decimal, while the qualifier is hexadecimal without a prefix, so 10 appears as
  // "a".
  snprintf(piece, sizeof piece, "Sequence=\"%d\" Qual=\"%x\" ", int(event->sequence), log.qualifier());
  text += piece;
  // The same leading bytes are either a WWN or a path, so an element has one attribute or the
  // other, never both.
  if (log.isPortEvent()) {
    text += "WWN=\"";
    tevoEscapeInto(text, reinterpret_cast<const char*>(log.bytes + 4), 16);
    text += "\" ";
  } else {
    char path[128];
    LDPathUtils::sPrintPath(log.path(), path, sizeof path);
    text += "LDPath=\"";
    text += path;
    text += "\" ";
  }
  snprintf(piece, sizeof piece, "Status=\"%x\" SenseKey=\"%x\" AdditionalSenseCode=\"%x\" LBA=\" LBA 0x%08lX\" ",
           log.status(), log.senseKey(), log.asc(), static_cast<unsigned long>(log.lba()));
  text += piece;
  std::string d = tevoDescription(log);
  if (universalDebugFlag & 0x2000) fprintf(stderr, "%s\n", d.c_str());
  text += "Description=\"";
  // Only the WWN inside the description comes from outside unescaped; it was
  // escaped above, and the fixed texts hold no markup characters.
  text += d;
  text += "\"></Event>";
}
