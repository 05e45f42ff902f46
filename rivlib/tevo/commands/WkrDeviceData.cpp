/*
 * Issues SCSI commands to single devices (inquiry, vital product data, readiness, one-block read
 * and write) along with two firmware queries, and tidies the text that devices return. Each
 * command prepares the buffer, builds the header, fills the CDB and sends it. Results are read
 * from the command's own data area, which the next request on that object reuses, so whatever must
 * last is copied out, such as the supported page list and the disk info. Several constructors send
 * at once, but WkrTestUnitReady waits for getPage and WkrWriteDevice for setPage.
 */
#include "commands/WkrDeviceData.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

#define TEVO_DD_DESTRUCTOR(cls)                                                       \
  cls::~cls() {                                                                       \
    if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing " #cls " command\n"); \
  }
#define TEVO_DD_CONSTRUCTED(cls) \
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing " #cls " command\n")

// Copies up to n bytes, stops at a NUL, turns bytes below 0x20 or from 0x80 up into '?', and then
// blanks trailing spaces. The five bytes "AB", 0x01 and two spaces become "AB?". A source that
// fills all n bytes without trailing spaces leaves dst without a terminator, so the caller must
// provide one. Even with n of 0, dst needs room for one byte.
void StringUtils::safeASCIICopy(void* dstv, const void* srcv, int n) {
  if (!dstv) return;
  auto* dst = static_cast<unsigned char*>(dstv);
  auto* src = static_cast<const unsigned char*>(srcv);
  if (!src || n <= 0) {
    dst[0] = 0;
    return;
  }
  int last = n - 1;
  for (int i = 0; i < n; ++i) {
    unsigned char c = src[i];
    if (c == 0) {
      dst[i] = 0;
      last = i;
      break;
    }
    dst[i] = (c < 0x20 || c >= 0x80) ? '?' : c;
  }
  // Starts at the NUL or at the last byte copied and walks back over zeros and spaces. Control
  // bytes have already become '?', so they stop the walk.
  for (int i = last; i >= 0 && dst[i] <= 0x20; --i) dst[i] = 0;
}

WkrInquiry::WkrInquiry(int a, const _LDTree& p, int length, int l)
    : LinuxOmbrelCommand(a, p, length), allocationLength(length), lun(l) {
  TEVO_DD_CONSTRUCTED(WkrInquiry);
  getPage();
}
TEVO_DD_DESTRUCTOR(WkrInquiry)

void WkrInquiry::getPage() {
  setupBuffer();
  inputLength = allocationLength;
  buildHeader(0, 6, 60, true, uint32_t(allocationLength));
  cdb()[0] = 0x12;
  // The LUN sits in the top three bits: LUN 2 gives 0x40, and LUN 8 wraps to 0.
  cdb()[1] = uint8_t((lun & 7) << 5);
  // One byte carries the length, so allocationLength should not exceed 255.
  cdb()[4] = uint8_t(allocationLength);
  sendTraced("\n\nInput buffer (WkrInquiry)\n", 656, "SCSI inquiry ioctl return = %d\n");
  if (!isCommandOK()) {
    if (universalDebugFlag & 0x400) result.debug(stderr);
    return;
  }
  reply = getOmbrelData();
}

int WkrInquiry::getANSIVersion() const {
  // Only versions 1 to 5 are passed on; 0, 6 and 7 all return 0. The reply is read without a null
  // test, so call this only after the inquiry succeeded.
  int v = reply[2] & 7;
  return (v >= 1 && v <= 5) ? v : 0;
}

WkrInquiryVPD::WkrInquiryVPD(int a, const _LDTree& p, int l) : LinuxOmbrelCommand(a, p, kAreaSize), lun(l) {
  TEVO_DD_CONSTRUCTED(WkrInquiryVPD);
  init();
}
TEVO_DD_DESTRUCTOR(WkrInquiryVPD)

void WkrInquiryVPD::init() {
  // Page 0 lists the supported page codes. The first request fetches just the 4-byte header to
  // learn the count, the second the whole list: a count of 3 asks for 7 bytes, with codes at
  // offsets 4 to 6. If either fails, pages stays empty and the later getters report nothing found.
  if (getPage(0, 4).getReturn() != 0) return;
  int n = getOmbrelData()[3];
  if (getPage(0, uint16_t(n + 4)).getReturn() != 0) return;
  for (int i = 0; i < n && 4 + i < lastLength; ++i) pages.push_back(getOmbrelData()[4 + i]);
}

Ret WkrInquiryVPD::getPage(unsigned char page, unsigned short length) {
  // Longer requests are cut to the data area. lastLength records the length really asked for, and
  // callers use it to bound their reads.
  int len = length > kAreaSize ? kAreaSize : length;
  lastLength = len;
  inputLength = len;
  setupBuffer();
  buildHeader(0, 6, 60, true, uint32_t(len));
  cdb()[0] = 0x12;
  // Bit 0 asks for a vital product data page instead of the standard inquiry data; without it,
  // byte 2 would not select a page.
  cdb()[1] = uint8_t(0x01 | ((lun & 7) << 5));
  cdb()[2] = page;
  cdb()[3] = uint8_t(len >> 8);
  cdb()[4] = uint8_t(len);
  Ret r = sendTraced("\n\nInput buffer (WkrInquiryVPD)\n", 656, "SCSI inquiry ioctl return = %d\n");
  if (isCommandOK() && (universalDebugFlag & 0x200)) {
    fprintf(stderr, "\n\nOutput buffer (WkrInquiryVPD page %d)\n", page);
    dump(getOmbrelData(), len);
  }
  return r;
}

bool WkrInquiryVPD::supportsPage(unsigned char code) const {
  for (unsigned char c : pages)
    if (c == code) return true;
  return false;
}

std::string WkrInquiryVPD::getUnitSerialNumber() {
  if (!supportsPage(0x80)) return "";
  if (getPage(0x80, 4).getReturn() != 0) return "";
  int n = getOmbrelData()[3];
  if (getPage(0x80, uint16_t(n + 4)).getReturn() != 0) return "";
  // The payload starts after the 4-byte header, and n is cut to what was requested. The copy is
  // then limited to 255, so the last zero of text always ends the string.
  int avail = lastLength - 4;
  if (n > avail) n = avail;
  char text[256];
  memset(text, 0, sizeof text);
  StringUtils::safeASCIICopy(text, getOmbrelData() + 4, n < 255 ? n : 255);
  return text;
}

const unsigned char* WkrInquiryVPD::getDeviceIdentificationPage() {
  if (!supportsPage(0x83)) return nullptr;
  if (getPage(0x83, 4).getReturn() != 0) return nullptr;
  int L = getOmbrelData()[2] * 256 + getOmbrelData()[3];
  // The length field can reach 65535, so the sum is capped before it is narrowed to 16 bits; 65535
  // + 4 would otherwise wrap to 3. getPage then cuts it to the area, so the page may be
  // incomplete. The returned pointer is good until the next getPage.
  if (getPage(0x83, uint16_t(L + 4 > 0xFFFF ? 0xFFFF : L + 4)).getReturn() != 0) return nullptr;
  return getOmbrelData();
}

// Walks the identification descriptors and keeps an 8-byte binary NAA name for each of three
// kinds, then returns the best one found. Both outputs are 0 when it returns false.
bool WkrInquiryVPD::getSASAddress(unsigned long& low, unsigned long& high) {
  low = high = 0;
  const unsigned char* p = getDeviceIdentificationPage();
  if (!p || p[1] != 0x83) return false;
  int end = 4 + p[2] * 256 + p[3];
  if (end > lastLength) end = lastLength;  // the walk stays inside the reply
  // Slots are in order of preference: target device, logical unit, target port. A later descriptor
  // of the same kind replaces an earlier one.
  unsigned char found[3][8];
  bool seen[3] = {false, false, false};
  for (int pos = 4; pos + 4 <= end;) {
    const unsigned char* d = p + pos;
    int len = d[3];
    // A descriptor that runs past the end is dropped and ends the walk. With a page length of 12,
    // end is 16, so one 8-byte name at offset 4 just fits.
    if (pos + 4 + len > end) break;
    int codeSet = d[0] & 0x0F, proto = d[0] >> 4, piv = d[1] >> 7, assoc = (d[1] >> 4) & 3, type = d[1] & 0x0F;
    if (codeSet == 1 && type == 3 && len == 8) {
      int kind = -1;
      // The protocol is tested only where the validity bit is set, and 6 means SAS. For a logical
      // unit that bit is clear, so the protocol field carries no meaning.
      if (proto == 6 && assoc == 2 && piv == 1)
        kind = 0;
      else if (assoc == 0 && piv == 0)
        kind = 1;
      else if (proto == 6 && assoc == 1 && piv == 1)
        kind = 2;
      if (kind >= 0) {
        memcpy(found[kind], d + 4, 8);
        seen[kind] = true;
      }
    }
    pos += 4 + len;
  }
  for (int k = 0; k < 3; ++k)
    if (seen[k]) {
      // The first four bytes go to high and the next four to low, each through le32.
      high = le32(found[k]);
      low = le32(found[k] + 4);
      return true;
    }
  return false;
}

WkrTestUnitReady::WkrTestUnitReady(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 512) {
  TEVO_DD_CONSTRUCTED(WkrTestUnitReady);
  // Nothing has been sent yet; the caller must run getPage before asking about readiness.
  result = Ret(0);
}
TEVO_DD_DESTRUCTOR(WkrTestUnitReady)

Ret WkrTestUnitReady::getPage() {
  setupBuffer();
  // No CDB byte is written afterwards, because TEST UNIT READY has opcode 0x00 and no parameters.
  // This relies on the CDB being zero at this point.
  buildHeader(1, 6, 60, false, 0);
  if (universalDebugFlag & 0x100) {
    fputs("\nWkrTestUnitReady input buffer\n", stderr);
    dump(buffer, 128);
  }
  sendCommand();
  if (isCommandOK()) {
    valid = ready = true;
    if (universalDebugFlag & 0x200) fputs("WkrTestUnitReady, command succeeded, unit is ready\n", stderr);
  } else if (le16(buffer + kReqStatus) == 2) {
    const uint8_t* s = buffer + kReqSense;
    // Status 2 is CHECK CONDITION, so fixed-format sense data explains the failure: the key is in
    // byte 2, the ASC in byte 12 and the ASCQ in byte 13.
    int key = s[2] & 0x0F, asc = s[12];
    if (universalDebugFlag & 0x400)
      fprintf(stderr, "WkrTestUnitReady check condition, Key = %x, ASC = %x, ASCQ = %x\n", key, asc, s[13]);
    // These codes are a definite answer that the unit is unsupported, not responding, without
    // medium or not ready, so valid is set with ready false. Other sense data leaves both flags as
    // they were.
    if ((key == 5 && asc == 0x25) || (key == 2 && (asc == 0x05 || asc == 0x3A || asc == 0x04))) {
      valid = true;
      ready = false;
    }
  }
  if (universalDebugFlag & 0x400)
    fprintf(stderr, "Result of WkrTestUnitReady page retrieval = %d\n", result.getIOCTLReturn());
  return result;
}

namespace {
// Fills a 10-byte read or write CDB for one block. The address is big-endian in bytes 2 to 5, so
// 0x00010203 is stored as 00 01 02 03, and bits above 32 are dropped.
void tevoBlockCdb(uint8_t* cdb, uint8_t op, unsigned long address) {
  cdb[0] = op;
  cdb[2] = uint8_t(address >> 24);
  cdb[3] = uint8_t(address >> 16);
  cdb[4] = uint8_t(address >> 8);
  cdb[5] = uint8_t(address);
  cdb[8] = 1;
}
}  // namespace

WkrReadDevice::WkrReadDevice(int a, const _LDTree& p, unsigned long address)
    : LinuxOmbrelCommand(a, p, 512), blockAddress(address) {
  TEVO_DD_CONSTRUCTED(WkrReadDevice);
  setupBuffer();
  buildHeader(0, 10, 60, true, 512);
  tevoBlockCdb(cdb(), 0x28, blockAddress);
  sendTraced("\nWkrReadDevice input buffer\n", 128, "Result of page retrieval = %d\n");
  if (isCommandOK() && (universalDebugFlag & 0x200)) {
    fprintf(stderr, "WkrReadDevice output buffer %x %x\n", getOmbrelData()[511], getOmbrelData()[510]);
    dump(getOmbrelData(), 512);
  }
}
TEVO_DD_DESTRUCTOR(WkrReadDevice)

WkrWriteDevice::WkrWriteDevice(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 512) {
  TEVO_DD_CONSTRUCTED(WkrWriteDevice);
}
TEVO_DD_DESTRUCTOR(WkrWriteDevice)

void WkrWriteDevice::setPage(const unsigned char* block, unsigned long address) {
  setupBuffer();
  // The block must hold 512 bytes. Null skips the copy, but the write is still sent.
  if (block) memcpy(getOmbrelData(), block, 512);
  buildHeader(1, 10, 60, true, 512);
  tevoBlockCdb(cdb(), 0x2A, address);
  sendTraced("\nWkrWriteDevice input buffer\n", 128, "Result of page retrieval = %d\n");
}

WkrGetDiskInfo::WkrGetDiskInfo(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 32) {
  TEVO_DD_CONSTRUCTED(WkrGetDiskInfo);
  setupBuffer();
  buildHeader(0, 12, 60, true, 32);
  cdb()[0] = 0xEE;
  // 0x20 is 32, the same length as in the header and in the copy to info.
  cdb()[8] = 0x20;
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer\n", stderr);
    dump(buffer, 656, true);
  }
  sendTraced(nullptr, 0, "Result of disk info page retrieval = %d\n");
  if (isCommandOK()) memcpy(info.bytes, getOmbrelData(), 32);
}
TEVO_DD_DESTRUCTOR(WkrGetDiskInfo)

WkrGetTrueID::WkrGetTrueID(int a, const _LDTree& p, const _LDTree& second)
    : LinuxOmbrelCommand(a, p, 2048), secondPath(second) {
  TEVO_DD_CONSTRUCTED(WkrGetTrueID);
  send();
}
TEVO_DD_DESTRUCTOR(WkrGetTrueID)

Ret WkrGetTrueID::send() {
  setupBuffer();
  // Must follow setupBuffer and precede the send, since the second path travels as the payload.
  memcpy(getOmbrelData(), &secondPath, sizeof secondPath);
  buildHeader(2, 10, 60, true, 2048);
  cdb()[0] = 0x5A;
  cdb()[2] = 0x0B;
  // The high byte of the length: 0x08 here with byte 8 at zero means 2048.
  cdb()[7] = 0x08;
  return sendTraced("WkrGetTrueID input buffer\n", 712, "Result of WkrGetTrueID command = %d\n");
}

namespace {
// Zero is excluded, so a scan that uses this test stops at the terminator.
bool tevoTrimBlank(unsigned char c) { return (c >= 0x01 && c <= 0x20) || c >= 0x80; }
}  // namespace

void StringUtils::trim_right(char* text) {
  if (!text) return;
  for (size_t n = strlen(text); n > 0 && tevoTrimBlank(static_cast<unsigned char>(text[n - 1])); --n) text[n - 1] = 0;
}

void StringUtils::trim_left(char* text) {
  if (!text) return;
  size_t n = 0;
  while (text[n] && tevoTrimBlank(static_cast<unsigned char>(text[n]))) ++n;
  // The ranges overlap, hence memmove, and the extra byte moves the terminator: two blanks before
  // "ab" shift three bytes.
  if (n) memmove(text, text + n, strlen(text + n) + 1);
}

void StringUtils::trim(char* text) {
  // Trimming the right first turns an all-blank string into an empty one, leaving trim_left
  // nothing to move.
  trim_right(text);
  trim_left(text);
}
