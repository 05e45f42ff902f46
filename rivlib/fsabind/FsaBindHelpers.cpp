/*
 * Translates between the C layer's terms and those of the FSA API, and lends operations what an
 * FSA call needs: an open handle, argument arrays and device addresses. The lookups walk or search
 * the node tree around a controller and give null when the tree does not fit, so callers test the
 * result. The grabbers own their storage and expose raw pointers into it, which hold only as long
 * as the grabber lives. The debug log keeps one write position for the whole process, read and
 * moved under FsaBindLock.
 */
#include "FsaBindHelpers.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "FsaAttach.h"
#include "FsaLock.h"
#include "fsa/adapter.h"
#include "fsa/storage.h"
#include "hwio/hwio.h"

// The level picks the row and the method the column: level 5 with method 2 gives container type
// 30. A method outside 0 to 3 uses column 0, and a level without a row gives 0. Levels 13, 14 and
// 15 share type 3, so the type alone cannot tell them apart afterwards.
uint32_t getFsaRaidLevel(EnumRaidLevel level, EnumInitMethod method) {
  int m = static_cast<int>(method);
  if (m < 0 || m > 3) m = 0;
  static const struct {
    int level;
    uint32_t types[4];
  } table[] = {{0, {2, 54, 2, 2}},    {1, {1, 23, 29, 28}},  {2, {40, 41, 43, 42}},  {5, {4, 8, 30, 7}},
               {7, {34, 35, 38, 36}}, {9, {13, 25, 31, 13}}, {11, {26, 27, 32, 26}}, {13, {3, 3, 3, 3}},
               {14, {3, 3, 3, 3}},    {15, {3, 3, 3, 3}},    {16, {45, 46, 48, 47}}, {17, {50, 51, 53, 50}}};
  for (const auto& row : table)
    if (row.level == static_cast<int>(level)) return row.types[m];
  return 0;
}

// The type is the word at byte 32 of the record, or the one at byte 28 when that is 0. The member
// count at byte 260 matters only for types 0, 3 and 21: one member gives level 15, two give 13. A
// null record or an unlisted type gives 0x7FFFFFFF.
EnumRaidLevel getRaidLevelFromFsa(const FSA_CONTAINER_INFO_EXTND* info) {
  if (info == nullptr) return EnumRaidLevel(0x7FFFFFFF);
  uint32_t type = 0;
  uint32_t members = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(info);
  std::memcpy(&type, bytes + 32, 4);
  if (type == 0) std::memcpy(&type, bytes + 28, 4);
  std::memcpy(&members, bytes + 260, 4);
  switch (type) {
    case 0:
    case 3:
    case 21: return EnumRaidLevel(members < 2 ? 15 : 13);
    case 1:
    case 23:
    case 28:
    case 29: return EnumRaidLevel(1);
    case 2:
    case 14: return EnumRaidLevel(0);
    case 4:
    case 7:
    case 8:
    case 30: return EnumRaidLevel(5);
    case 9:
    case 10: return EnumRaidLevel(4);
    case 11:
    case 12: return EnumRaidLevel(3);
    case 13:
    case 25:
    case 31: return EnumRaidLevel(9);
    case 15:
    case 17:
    case 18:
    case 19:
    case 20:
    case 24:
    case 33:
    case 39:
    case 44: return EnumRaidLevel(14);
    case 26:
    case 27:
    case 32: return EnumRaidLevel(11);
    case 34:
    case 35:
    case 36: return EnumRaidLevel(7);
    case 40:
    case 41:
    case 42: return EnumRaidLevel(2);
    case 45:
    case 46:
    case 47:
    case 48: return EnumRaidLevel(16);
    case 49:
    case 50:
    case 51:
    case 52:
    case 53: return EnumRaidLevel(17);
    default: return EnumRaidLevel(0x7FFFFFFF);
  }
}

// Turns kilobytes into bytes, so 64 becomes 65536. The signed compare sends negative values to 0
// along with those below 4.
uint32_t getFsaStripeSize(EnumStripeSize size) {
  const int32_t kb = static_cast<int32_t>(size);
  if (kb < 4) return 0;
  return static_cast<uint32_t>(kb) * 1024u;
}

// Any priority but 0 and 1, unknown values included, gets delay 0, which reads back as level 2.
uint32_t getFsaDelay(EnumPriorityLevel priority) {
  switch (static_cast<int32_t>(priority)) {
    case 0: return 100;
    case 1: return 50;
    default: return 0;
  }
}

// Works in bands, so a delay that getFsaDelay would not produce still gets a level: 30 to 79 gives
// 1, 80 and above gives 0.
EnumPriorityLevel getPriorityFromFsaDelay(uint32_t delay) {
  if (delay <= 29) return EnumPriorityLevel(2);
  if (delay <= 79) return EnumPriorityLevel(1);
  return EnumPriorityLevel(0);
}

// --- debug log ---

namespace {

uint32_t g_storDbgPosition = 0;

bool fsaBindWriteAll(int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = hwio::write(fd, data + done, length - done);
    // A short write goes on with the rest. A result of 0 counts as failure too, or the loop could
    // spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves the descriptor to an absolute position by reading up to it, padding
// with zero bytes where the file is shorter (the seam has no seek).
bool fsaBindSkipTo(int fd, uint32_t position) {
  char buffer[4096];
  uint32_t at = 0;
  // Needs a descriptor still at offset 0 and open for reading and writing. For position 10000 in a
  // 3000-byte file, this loop reads 3000 bytes and stops at the end of the file; the second one
  // then writes 4096 and 2904 zero bytes.
  while (at < position) {
    const size_t want = std::min<size_t>(sizeof buffer, position - at);
    const ssize_t n = hwio::read(fd, buffer, want);
    if (n < 0) return false;
    if (n == 0) break;
    at += static_cast<uint32_t>(n);
  }
  std::memset(buffer, 0, sizeof buffer);
  while (at < position) {
    const size_t want = std::min<size_t>(sizeof buffer, position - at);
    if (!fsaBindWriteAll(fd, buffer, want)) return false;
    at += static_cast<uint32_t>(want);
  }
  return true;
}

}  // namespace

uint32_t storDbgPosition() {
  FsaBindLock lock;
  return g_storDbgPosition;
}

void storDbgSetPosition(uint32_t position) {
  FsaBindLock lock;
  g_storDbgPosition = position;
}

void storDbg(const char* format, ...) {
  FsaBindLock lock;
  // Without O_CREAT a missing file makes the open fail, and the call then does nothing.
  const int fd = hwio::open("/var/log/stordbg.txt", O_RDWR, 0);
  if (fd < 0) return;
  struct tm parts {};
  const time_t now = static_cast<time_t>(hwio::now_ms() / 1000);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char prefix[64] = "";
  // The range checks guard the two name tables. When the time cannot be split, the record goes out
  // without a prefix.
  if (hwio::localtime(&now, &parts) != nullptr && parts.tm_wday >= 0 && parts.tm_wday < 7 && parts.tm_mon >= 0 &&
      parts.tm_mon < 12)
    std::snprintf(prefix, sizeof prefix, "%.3s %.3s%3d %.2d:%.2d:%.2d %d : ", days[parts.tm_wday], months[parts.tm_mon],
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, parts.tm_year + 1900);
  // Tested before the write, so a record may start at 1000000 and run past it; the next one then
  // starts at the top of the file, over earlier text.
  if (g_storDbgPosition > 1000000) g_storDbgPosition = 0;
  if (!fsaBindSkipTo(fd, g_storDbgPosition)) {
    hwio::close(fd);
    return;
  }
  std::string record(prefix);
  const size_t prefixLength = record.size();
  char message[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // vsnprintf returns the length the whole message would need, not what it stored: 2000 is cut to
  // the 1023 characters in the buffer. A negative result logs an empty message.
  const size_t written = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof message - 1);
  record.append(message, written);
  uint32_t advance = static_cast<uint32_t>(prefixLength);
  // Short messages are padded to 253 characters: one of 100 gets 153 blanks and a newline. The
  // position moves 255 past the prefix for 254 bytes written, which leaves one byte between
  // records.
  if (written <= 253) {
    record.append(253 - written, ' ');
    record.push_back('\n');
    advance += 255;
  } else {
    record.push_back('\n');
    advance += static_cast<uint32_t>(written) + 2;
  }
  fsaBindWriteAll(fd, record.data(), record.size());
  g_storDbgPosition += advance;
  hwio::close(fd);
}

// --- texts ---

char* RemoveEndWS(char* text) {
  // The text is cut in place and the same pointer returned; a text of blanks alone becomes empty.
  // Space and codes 9 to 13 count as blank.
  if (text == nullptr || *text == '\0') return text;
  for (size_t i = std::strlen(text); i > 0; --i) {
    const unsigned char c = static_cast<unsigned char>(text[i - 1]);
    if (c != ' ' && (c < 9 || c > 13)) break;
    text[i - 1] = '\0';
  }
  return text;
}

// Copies at most length bytes and stops at a zero byte; control codes and bytes from 128 up become
// question marks. A source that fills all length bytes without a trailing blank gets no
// terminator, so a caller that needs a string must provide one after them.
void SafeAsciiCopy(void* destination, const void* source, int length) {
  if (destination == nullptr) return;
  auto* out = static_cast<unsigned char*>(destination);
  if (source == nullptr || length <= 0) {
    out[0] = 0;
    return;
  }
  const auto* in = static_cast<const unsigned char*>(source);
  int end = length - 1;
  for (int i = 0; i < length; ++i) {
    unsigned char c = in[i];
    if ((c >= 1 && c <= 31) || c >= 128) c = '?';
    out[i] = c;
    if (c == 0) {
      end = i;
      break;
    }
  }
  // Control codes are question marks by now, so only blanks and the terminator are cleared here:
  // "AB" and two blanks with length 4 end as "AB" and two zero bytes.
  for (int i = end; i >= 0 && out[i] <= 32; --i) out[i] = 0;
}

// Appends to what out already holds and stops at the terminator or after count characters. The
// test for negative values matters where wchar_t is signed.
void WCharToString(std::string& out, const wchar_t* text, unsigned long count) {
  if (text == nullptr) return;
  for (unsigned long i = 0; i < count && text[i] != 0; ++i)
    out.push_back(text[i] > 127 || text[i] < 0 ? '?' : static_cast<char>(text[i]));
}

// The terminator is copied only when it lies within the first count characters; a longer text
// fills the buffer without one.
void WCharToBuff(char* out, const wchar_t* text, unsigned long count) {
  if (out == nullptr || count == 0) return;
  if (text == nullptr) {
    out[0] = 0;
    return;
  }
  for (unsigned long i = 0; i < count; ++i) {
    out[i] = text[i] > 127 || text[i] < 0 ? '?' : static_cast<char>(text[i]);
    if (text[i] == 0) break;
  }
}

// Answers with an empty user name and password and returns 1, the status tested for as success
// after FSA calls.
extern "C" FSA_STATUS fsaPasswordCallback(char* user, char* password, void*) {
  if (user != nullptr) user[0] = 0;
  if (password != nullptr) password[0] = 0;
  return FSA_STATUS(1);
}

// --- controllers and handles ---

AdapterC* fsaControllerOf(const StorObjectC* object) {
  if (object == nullptr) return nullptr;
  auto up = [](const StorObjectC* o, int levels) -> const StorObjectC* {
    for (int i = 0; i < levels && o != nullptr; ++i) o = o->getParent();
    return o;
  };
  const StorObjectC* found = nullptr;
  if (object->isInstanceOf("Controller")) {
    found = object;
  } else if (object->isInstanceOf("Array") || object->isInstanceOf("Channel") || object->isInstanceOf("LogicalDrive")) {
    found = up(object, 1);
  } else if (object->isInstanceOf("Chunk")) {
    // A chunk can hang below either kind of drive: from a hard drive the way up passes the
    // channel, three levels in all, while a logical drive sits directly below the controller,
    // which makes two.
    const StorObjectC* parent = object->getParent();
    if (parent != nullptr && parent->isInstanceOf("HardDrive"))
      found = up(object, 3);
    else if (parent != nullptr && parent->isInstanceOf("LogicalDrive"))
      found = up(object, 2);
  } else if (object->isInstanceOf("EnclosureItem")) {
    found = up(object, 3);
  } else if (object->isInstanceOf("PhysicalDevice")) {
    found = up(object, 2);
  }
  // The level counts assume the usual tree shape; this check keeps a node that sits elsewhere from
  // being cast to a controller.
  if (found == nullptr || !found->isInstanceOf("Controller")) return nullptr;
  return const_cast<AdapterC*>(static_cast<const AdapterC*>(found));
}

// No controller or no adapter name leaves the handle null without a message; only a failed open is
// written. Callers must therefore test the handle, not the writer.
FsaWriteHandleGrabber::FsaWriteHandleGrabber(const StorObjectC* object, ApiParameterWriter* writer) {
  AdapterC* controller = fsaControllerOf(object);
  if (controller == nullptr) return;
  const std::string name = fsaAdapterNameOf(controller);
  if (name.empty()) return;
  const FSA_STATUS status = FsaOpenAdapter2A(name.c_str(), nullptr, 10467, FSA_ACC_READ_WRITE, FSA_CONNECTION_TYPE(1),
                                             fsaPasswordCallback, this, &handle, &auxiliary);
  // Status 418 keeps the handle just as 1 does. For others both pointers are cleared, so the
  // destructor closes nothing.
  if (status != 1 && status != 418) {
    handle = nullptr;
    auxiliary = nullptr;
    if (writer != nullptr) writer->writeApiError("FsaOpenAdapter2A(FSA_ACC_READ_WRITE)", static_cast<long>(status));
  }
}

FsaWriteHandleGrabber::~FsaWriteHandleGrabber() {
  if (handle != nullptr) FsaCloseAdapter(handle);
}

FsaStorageDeviceSpaceGrabber::FsaStorageDeviceSpaceGrabber(uint32_t n) : count(n), storage(n) {
  spaces = n == 0 ? nullptr : storage.data();
}

// The container identities are copied, so the drives need not outlive this object, but no entry
// may be null. An empty list leaves containers null.
FsaContainerArrayGrabber::FsaContainerArrayGrabber(const std::vector<const FsaContainerHolder*>& drives)
    : count(static_cast<uint32_t>(drives.size())) {
  if (drives.empty()) return;
  storage.reserve(drives.size());
  for (const FsaContainerHolder* d : drives) storage.push_back(d->containerId());
  containers = storage.data();
}

FsaStorageDeviceArrayGrabber::FsaStorageDeviceArrayGrabber(uint32_t n) : count(n), storage(n) {
  devices = n == 0 ? nullptr : storage.data();
}

FsaStorageDeviceArrayGrabber::FsaStorageDeviceArrayGrabber(AdapterC* controller, const std::vector<ChunkSpec>& chunks,
                                                           ApiParameterWriter& writer) {
  if (controller == nullptr) throw ReturnCode{-2};
  if (chunks.empty()) {
    writer.writeBadParam("no chunks specified", 0);
    throw ReturnCode{-2};
  }
  if (chunks.size() > 256) {
    writer.writeBadParam("too many chunks specified", 0);
    throw ReturnCode{-2};
  }
  storage.assign(chunks.size(), FSA_STORAGE_DEVICE{});
  int errors = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, chunks[i].getChannelID(),
              chunks[i].getDeviceID());
    StorObjectC* node = controller->getChild(addr, true);
    if (node == nullptr) {
      writer.writeBadParam("member not found", static_cast<long>(i));
      ++errors;
    } else if (!node->isInstanceOf("HardDrive")) {
      writer.writeBadParam("member not a HardDrive", static_cast<long>(i));
      ++errors;
    } else if (node->getAttachment() == nullptr || !node->getAttachment()->isInstanceOf("FsaPhysicalDeviceAttach")) {
      writer.writeBadParam("bad member attachment", static_cast<long>(i));
      ++errors;
    } else {
      // Takes the address recorded for the drive rather than one rebuilt from the two IDs that
      // found it.
      storage[i] = static_cast<FsaPhysicalDeviceAttach*>(node->getAttachment())->record().deviceAddress;
    }
  }
  // Tested after the loop, so one call reports all bad members. The count and pointer are set only
  // once each chunk has its address.
  if (errors != 0) {
    storage.clear();
    throw ReturnCode{-2};
  }
  count = static_cast<uint32_t>(storage.size());
  devices = storage.data();
}

FsaContainerInfoGrabber::FsaContainerInfoGrabber() : storage(sizeof(FSA_CONTAINER_INFO_EXTND), 0) {
  info = reinterpret_cast<FSA_CONTAINER_INFO_EXTND*>(storage.data());
}

// The LUN is part of the device ID searched for: target 5 on LUN 1 is 65541. A node of another
// class at that address gives null as well.
HardDriveC* getHardDriveFromFsa(AdapterC* controller, const FSA_STORAGE_DEVICE* device) {
  if (controller == nullptr || device == nullptr) return nullptr;
  Addr addr(static_cast<uint32_t>(controller->getControllerID()), 0x7FFFFFFF, 0x7FFFFFFF, device->scsi.bus,
            static_cast<uint32_t>(fsaDeviceID(*device)));
  StorObjectC* node = controller->getChild(addr, true);
  if (node == nullptr || !node->isInstanceOf("HardDrive")) return nullptr;
  return static_cast<HardDriveC*>(node);
}

HardDriveC* addDeadHardDrive(AdapterC* controller, Addr& addr) {
  const uint32_t channelID = addr.getChannelID();
  const uint32_t deviceID = addr.getDeviceID();
  if (channelID == 255) addr.setChannelID(0);
  // Without a device ID the address names the channel itself, which is what the search must
  // return. This changes the caller's address.
  addr.setDeviceID(0x7FFFFFFF);
  StorObjectC* node = controller->getChild(addr, true);
  ChannelC* channel = nullptr;
  if (node != nullptr && node->isInstanceOf("Channel")) channel = static_cast<ChannelC*>(node);
  if (channel == nullptr) channel = new ChannelC(controller, channelID, EnumSpeed(0x7FFFFFFF), false, false);
  auto* interface =
      new ScsiDeviceInterfaceC(EnumSpeed(0x7FFFFFFF), deviceID % 65536, deviceID / 65536, 0, EnumChannelType(0));
  auto* drive = new HardDriveC(channel, interface, 0, nullptr, "", "", "", EnumSpareType(0), "", "",
                               EnumPhysicalDeviceState(0), EnumClusterState(0));
  // State 2 marks the placeholder; fsaBuildGlobalSpares leaves a drive in that state as it is
  // instead of setting 4.
  drive->deviceState = EnumPhysicalDeviceState(2);
  return drive;
}
