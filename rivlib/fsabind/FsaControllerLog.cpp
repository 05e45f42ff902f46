// The controller's logs as XML in the caller's buffer, written through a
// stream that borrows the buffer and never grows it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaControllerOps.h"
#include "FsaEvents.h"
#include "VStream.h"
#include "fsa/diagnostic.h"
#include "fsa/settings.h"
#include "hwio/hwio.h"

namespace {

uint16_t logU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Copying the bytes lets a word be read at unaligned offsets such as 314, where a pointer cast
// would not be legal; the value comes out in the host's byte order.
uint32_t logU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void logAttr(VStream& s, const char* name, unsigned long long value) {
  s.Put(" ");
  s.Put(name);
  s.Put("=\"");
  s.Put(std::to_string(value).c_str());
  s.Put("\"");
}

void logAttr(VStream& s, const char* name, const std::string& value) {
  s.Put(" ");
  s.Put(name);
  s.Put("=\"");
  s.Put(value.c_str());
  s.Put("\"");
}

// Channel and device ID of a drive's address word in the controller's form.
void logAddress(const FsaAdapterC* controller, uint32_t address, uint32_t& channel, uint32_t& device) {
  // Option bit 21 selects the wide form, with the channel in the top byte: 0x02000005 gives
  // channel 2, device 5. The narrow form packs four device bits, three bits that move up to bit
  // 16, and six channel bits: 0xA3 gives channel 1 and device 0x20003. The same channel and device
  // pair is used to look the drive up in the tree.
  if (controller->getGeneralInfo().supportedOptions & (1u << 21)) {
    channel = address >> 24;
    device = address & 0xFFFFFF;
  } else {
    channel = (address >> 7) & 0x3F;
    device = (address & 0xF) | (((address >> 4) & 0x7) << 16);
  }
}

// The FSA attachment of the hard drive at a channel and device ID below the
// controller when its device-information word at byte 314 is above 3.
const FsaPhysicalDeviceAttach* logEnclosedDrive(FsaAdapterC* controller, uint32_t channel, uint32_t device) {
  Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, channel, device);
  StorObjectC* node = controller->getChild(addr, true);
  // Both type checks must come before the cast below, because the tree may hold another kind of
  // node at this address and a node may have no attachment. Callers take null as "leave out slot
  // and enclosure".
  if (node == nullptr || !node->isInstanceOf("HardDrive")) return nullptr;
  SerializableC* a = node->getAttachment();
  if (a == nullptr || !a->isInstanceOf("FsaPhysicalDeviceAttach")) return nullptr;
  const auto* attach = static_cast<const FsaPhysicalDeviceAttach*>(a);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&attach->record());
  return logU32(bytes + 314) > 3 ? attach : nullptr;
}

// Bytes outside 32 to 127 become '?', so the result has exactly n characters. A zero byte inside
// the field is replaced too, which keeps logAttr's c_str() from cutting the value short.
std::string logPrintable(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (p[i] >= 32 && p[i] <= 127) ? static_cast<char>(p[i]) : '?';
  return out;
}

// What the diagnostic callback needs between calls, passed through its integer user argument. Once
// dropping is set it stays set, so the dump ends at one point and has no gaps in the middle.
struct LogDump {
  VStream* stream;
  bool dropping = false;
};

}  // namespace

// Counts the entries that can be read whole after the 12-byte head, which holds the stride at byte
// 2 and the entry count at byte 4. The 16 is how much of an entry logWrite reads. With size 60,
// stride 12 and a count of 9, the division gives 4, but the fourth entry would end at 64, so the
// result is 3.
size_t fsaDriveErrorEntries(const uint8_t* table, size_t size) {
  if (table == nullptr || size < 12) return 0;
  const size_t stride = logU16(table + 2);
  size_t n = stride == 0 ? size - 12 : (size - 12) / stride;
  n = std::min<size_t>(n, logU16(table + 4));
  // Nothing is read past the table, whatever its head says.
  while (n > 0 && 12 + (n - 1) * stride + 16 > size) --n;
  return n;
}

extern "C" void fsaUartDumpCallBack(const char* text, uintptr_t user) {
  auto* dump = reinterpret_cast<LogDump*>(user);
  if (dump == nullptr || text == nullptr || dump->dropping) return;
  VStream& s = *dump->stream;
  const size_t n = std::strlen(text);
  // A piece that does not fit is dropped whole, and two bytes stay free behind the text. The check
  // must precede the copy, which writes straight into the buffer and bypasses the stream's own
  // bounds handling.
  if (s.getLength() + n + 2 > s.getSize()) {
    dump->dropping = true;
    return;
  }
  char* at = s.getData() + s.getLength();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // XML 1.0 forbids control characters other than tab, line feed and carriage return even inside
    // CDATA, and bytes from 128 up might not be valid in the document's encoding; blanks keep the
    // length unchanged.
    at[i] = ((c < 32 && c != '\t' && c != '\n' && c != '\r') || c >= 128) ? ' ' : static_cast<char>(c);
  }
  s.setLength(static_cast<uint32_t>(s.getLength() + n));
}

namespace {

// The log's text after the checks; 0 or the failure's result.
int logWrite(FsaAdapterC* controller, int32_t t, VStream& s, uint32_t size, ApiParameterWriter& writer) {
  // The stream writes into this same memory. The event log and the diagnostic dump also write
  // through the raw pointer, so they must set the stream's length themselves afterwards.
  char* buffer = s.getData();
  void* handle = controller->getFsaHandle();
  const unsigned long id = controller->getControllerID();
  s.Put("<ControllerLog");
  logAttr(s, "controllerID", id);
  logAttr(s, "type", static_cast<unsigned long long>(t));
  logAttr(s, "time", static_cast<unsigned long long>(hwio::now_ms() / 1000));
  if (t == 0) {
    uint32_t tableSize = 0;
    // Controllers that do not report a usable size for the newer table take the older call with
    // fixed 12-byte entries in the other branch.
    if (FsaGetDriveErrorTableSize(handle, &tableSize) == 1 && tableSize >= 1 && tableSize <= 65535) {
      std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[tableSize]());
      if (!table) {
        writer.writeBadParam("new char[maxTableSize] failed", 0);
        return -3;
      }
      const FSA_STATUS status = FsaGetDriveErrorTable2(handle, tableSize, table.get());
      if (status != 1) {
        writer.writeApiError("FsaGetDriveErrorTable2()", static_cast<long>(status));
        return -5;
      }
      const size_t entries = fsaDriveErrorEntries(table.get(), tableSize);
      // A table shorter than its 12-byte head has no stride or version to read;
      // fsaDriveErrorEntries gives 0 for it, and the log comes out with no entries.
      const size_t stride = tableSize >= 12 ? logU16(table.get() + 2) : 0;
      logAttr(s, "version", tableSize >= 12 ? logU16(table.get() + 8) : 0u);
      s.Put(">\n");
      for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = table.get() + 12 + i * stride;
        uint32_t channel = 0, device = 0;
        logAddress(controller, logU32(e), channel, device);
        s.Put("    <driveErrorEntry");
        logAttr(s, "adapterID", id);
        logAttr(s, "channelID", channel);
        logAttr(s, "deviceID", device);
        logAttr(s, "numParityErrors", logU16(e + 8));
        logAttr(s, "linkFailures", logU16(e + 10));
        logAttr(s, "hwErrors", e[7]);
        logAttr(s, "slotNum", e[5]);
        logAttr(s, "enclIndex", e[6]);
        logAttr(s, "abortedCmds", logU16(e + 12));
        logAttr(s, "mediumErrors", logU16(e + 14));
        s.Put("/>\n");
      }
    } else {
      constexpr uint32_t kOldEntries = 341;
      std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[kOldEntries * 12]());
      if (!table) return -3;
      // The count goes in as the room in the table and is read back as the number of entries. The
      // loop tests it against kOldEntries as well, so a larger answer cannot lead past the
      // allocation.
      uint32_t count = kOldEntries;
      const FSA_STATUS status = FsaGetDriveErrorTable(handle, &count, table.get());
      if (status != 1) {
        writer.writeApiError("FsaGetDriveErrorTable()", static_cast<long>(status));
        return -5;
      }
      s.Put(">\n");
      for (uint32_t i = 0; i < count && i < kOldEntries; ++i) {
        const uint8_t* e = table.get() + 12 * i;
        uint32_t channel = 0, device = 0;
        logAddress(controller, logU32(e), channel, device);
        s.Put("    <driveErrorEntry");
        logAttr(s, "adapterID", id);
        logAttr(s, "channelID", channel);
        logAttr(s, "deviceID", device);
        logAttr(s, "numParityErrors", e[4]);
        logAttr(s, "linkFailures", e[5]);
        logAttr(s, "hwErrors", e[6]);
        const FsaPhysicalDeviceAttach* drive = logEnclosedDrive(controller, channel, device);
        // 0x7FFFFFFF marks a drive without a known enclosure; its slot and enclosure bytes are
        // left out rather than shown as if they meant something.
        if (drive != nullptr && drive->enclosureId != 0x7FFFFFFF) {
          logAttr(s, "slotNum", e[7]);
          logAttr(s, "enclIndex", e[8]);
        }
        s.Put("/>\n");
      }
    }
    s.Put("</ControllerLog>\n");
  } else if (t == 5) {
    constexpr uint32_t kDeadEntries = 42, kDeadBytes = 48;
    std::unique_ptr<uint8_t[]> entries(new (std::nothrow) uint8_t[kDeadEntries * kDeadBytes]());
    if (!entries) return -3;
    uint32_t count = kDeadEntries;
    const FSA_STATUS status = FsaGetDeadDriveLog(handle, &count, entries.get());
    if (status != 1) {
      writer.writeApiError("FsaGetDeadDriveLog()", static_cast<long>(status));
      return -5;
    }
    s.Put(">\n");
    for (uint32_t i = 0; i < count && i < kDeadEntries; ++i) {
      const uint8_t* e = entries.get() + kDeadBytes * i;
      s.Put("    <deadDriveEntry");
      logAttr(s, "adapterID", id);
      logAttr(s, "channelID", e[2]);
      logAttr(s, "deviceID", e[1]);
      logAttr(s, "entryType", e[3]);
      logAttr(s, "rtcSeconds", e[5]);
      logAttr(s, "rtcMinutes", e[6]);
      logAttr(s, "rtcHours", e[7]);
      logAttr(s, "rtcDay", e[8]);
      logAttr(s, "rtcMonth", e[9]);
      logAttr(s, "rtcYear", logU16(e + 10));
      // The serial number is eight bytes when the last one is set; otherwise it ends at the last
      // non-zero byte of the first seven. "AB12" followed by zeros gives 4, a zero between two
      // characters is kept and shown as '?', and a field of zeros gives an empty attribute.
      size_t serial = 8;
      if (e[19] == 0) {
        serial = 0;
        for (size_t k = 0; k < 7; ++k)
          if (e[12 + k] != 0) serial = k + 1;
      }
      logAttr(s, "serialNumber", logPrintable(e + 12, serial));
      logAttr(s, "vendorProductID", logPrintable(e + 12, 16));
      const uint32_t reason = logU32(e + 36);
      const uint32_t major = reason >> 24;
      logAttr(s, "failureReasonCode", reason);
      logAttr(s, "majorReasonCode", major);
      // Sense data is written for major codes 1, 4 and 6. A reason of 0x04031100 has major 4 and
      // gives senseKey 3, senseASC 17 and senseASCQ 0.
      if (major == 4 || (major == 1 && reason <= 0x4FFFFFF) || (major == 6 && reason > 0x4FFFFFF)) {
        logAttr(s, "senseKey", (reason >> 16) & 0xFF);
        logAttr(s, "senseASC", (reason >> 8) & 0xFF);
        logAttr(s, "senseASCQ", reason & 0xFF);
      }
      uint64_t address;
      std::memcpy(&address, e + 40, 8);
      logAttr(s, "deviceAddress", address);
      if (logEnclosedDrive(controller, e[2], e[1]) != nullptr) {
        logAttr(s, "slotNum", e[0]);
        logAttr(s, "enclIndex", e[4]);
      }
      s.Put("/>\n");
    }
    s.Put("</ControllerLog>\n");
  } else if (t == 6) {
    constexpr uint32_t kEventLogBytes = 19920;
    std::unique_ptr<uint8_t[]> events(new (std::nothrow) uint8_t[kEventLogBytes]());
    if (!events) return -3;
    const FSA_STATUS status = FsaGetNvramEventLog(handle, events.get(), kEventLogBytes);
    if (status != 1) {
      writer.writeApiError("FsaGetNvsramEventLog(x, x, x)", static_cast<long>(status));
      return -5;
    }
    // Event XML only: the log replaces the open tag already written.
    constexpr uint32_t kEntryBytes = 332;
    // The first byte is the entry count and entries start at byte 4. Since (19920 - 4) / 332
    // rounds down to 59, a count byte of 200 still reads 59 entries.
    const uint32_t count = std::min<uint32_t>(events[0], (kEventLogBytes - 4) / kEntryBytes);
    // This second writer starts again at the front of the caller's buffer, while errors still go
    // to the outer writer. Until its length is copied back below, the outer stream's length is
    // stale.
    ApiParameterWriter text(buffer, size);
    VStream& out = text.getStream();
    out.Put("<eventlog>\n");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = events.get() + 4 + kEntryBytes * i;
      tag_FSA_EVENT record;
      std::memcpy(&record, entry + 4, sizeof record);
      // Each entry begins with a word of its own, passed on separately, and the event record
      // follows it. A conversion that fails ends the list, but the closing tag is still written
      // and the log counts as a success.
      if (FsaGetEvents::fsaEventToXML(static_cast<uint32_t>(id), record, text, writer, logU32(entry)) != 0) break;
    }
    out.Put("</eventlog>\n");
    s.setLength(out.getLength());
    // Carrying the overflow bit over lets getControllerLog see that the event text did not fit.
    s.setState(s.getState() | (out.getState() & VStream::overflow));
  } else {
    s.Put("><![CDATA[");
    int32_t sections = -1;
    LogDump dump{&s};
    const FSA_STATUS status =
        FsaDiagnostic(handle, 0, &sections, fsaUartDumpCallBack, reinterpret_cast<uintptr_t>(&dump));
    if (status != 1) {
      writer.writeApiError("FsaDiagnostic()", static_cast<long>(status));
      return -5;
    }
    static const char kClose[] = "]]></ControllerLog>";
    const uint32_t closeLength = sizeof kClose - 1;
    uint32_t at = s.getLength();
    // The closing text always has to fit, so on a full buffer it overwrites the tail of the dump.
    // It is 19 bytes long: with a size of 512 and text up to 500, it goes to 491 and the length
    // becomes 510, leaving room for the terminator.
    if (at + closeLength + 2 > size) at = size - 2 - closeLength;
    std::memcpy(buffer + at, kClose, closeLength);
    s.setLength(at + closeLength);
  }
  return 0;
}

}  // namespace

int FsaGetControllerLog::getControllerLog(EnumLogTypeRequest type, char* buffer, unsigned long& length,
                                          ApiParameterWriter& writer) {
  if (object == nullptr || !object->isInstanceOf("FsaController")) {
    writer.writeBadParam("Object not an adapter", 0);
    return -2;
  }
  auto* controller = static_cast<FsaAdapterC*>(object);
  const int32_t t = static_cast<int32_t>(type);
  // logWrite treats any value besides 0, 5 and 6 as the diagnostic dump, so unknown types have to
  // be stopped here.
  if (t != 0 && t != 5 && t != 6 && t != 7) {
    writer.writeBadParam("Invalid log type", t);
    return -2;
  }
  if (buffer == nullptr || length < 512) {
    writer.writeBadParam("Buffer must be at least 512 bytes in size", 0);
    return -2;
  }
  // The stream counts in 32 bits, while the caller's length may be 64 bits wide; a plain cast
  // would turn 0x100000000 into 0.
  const uint32_t size = length > 0xFFFFFFF0ul ? 0xFFFFFFF0u : static_cast<uint32_t>(length);
  VStream s(buffer, size);
  int result = 0;
  try {
    result = logWrite(controller, t, s, size, writer);
  } catch (const DynamicBufferException&) {
    // The exception leaves result at 0, so running out of room is handled as an overflow below and
    // not as a failed controller call.
    s.setState(s.getState() | VStream::overflow);
  }
  if (result != 0) {
    length = 0;
    buffer[0] = 0;
    return result;
  }
  // Half an XML log is of no use, so an overflow discards it and returns -14. Type 7 is exempt
  // because its text may be cut anywhere and logWrite still closes it.
  if (t != 7 && s.overflowed()) {
    s.Discard();
    result = -14;
  }
  length = s.getLength();
  buffer[length] = 0;
  return result;
}
