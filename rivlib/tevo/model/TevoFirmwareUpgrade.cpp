/*
 * Loads a controller flash image, decides whether it may go onto this controller, writes it and
 * reads it back. The reader accepts a file by title, length and checksum. The upgrade then checks
 * the controller's flags, its flash part and, unless the caller waives it, the match between image
 * and controller IDs. Nothing is written until these checks have passed. Writing and verifying run
 * as two separate passes over the same range, and most failures carry an API code that tells which
 * step refused.
 */
#include "model/TevoFirmwareUpgrade.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "RivDebug.h"
#include "commands/CSMICommands.h"
#include "hwio/hwio.h"
#include "model/TevoAdapter.h"

namespace {
const char kTevoUfiTitle[] = "Zendrix User Flash Image";
const char kTevoUfiDirectory[] = "*** ZENDRIX FLASH DIRECTORY ***";
// Length of the header in front of the image; the bytes written to flash start after it.
constexpr size_t kTevoUfiHeader = 96;
// Transfer size of 65536 bytes for both passes, and also the size of the leading part that some
// controllers keep.
constexpr uint32_t kTevoPiece = 0x10000;

// Searches at every offset. Adding on the left of the comparison avoids an unsigned underflow when
// n is shorter than the title; in 96 bytes the 24-character title can start at 0 to 72.
bool tevoUfiHasTitle(const unsigned char* p, size_t n) {
  size_t t = sizeof kTevoUfiTitle - 1;
  for (size_t i = 0; i + t <= n; ++i)
    if (memcmp(p + i, kTevoUfiTitle, t) == 0) return true;
  return false;
}

// Reads the whole file through the seam; false when it cannot be opened.
bool tevoReadFile(const char* path, std::vector<unsigned char>& out) {
  int fd = hwio::open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  unsigned char chunk[65536];
  for (;;) {
    ssize_t n = hwio::read(fd, chunk, sizeof chunk);
    // End of file and a read error both end the loop. A file cut short by an error is caught
    // later, when its header claims more bytes than were read.
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
    if (out.size() > (256u << 20)) break;  // no flash image is that large
  }
  hwio::close(fd);
  return true;
}
}  // namespace

// Works in stages and returns at the first that fails, leaving the later fields at their starting
// values. That is why being opened and having a valid checksum are asked separately.
UfiReader::UfiReader(const char* path) {
  std::vector<unsigned char> all;
  if (!path || !tevoReadFile(path, all)) return;
  opened = true;
  if (all.size() < sizeof header || !tevoUfiHasTitle(all.data(), sizeof header)) return;
  // Must precede the length query, which takes its value from the header.
  memcpy(header, all.data(), sizeof header);
  uint32_t length = getHeaderFileLen();
  // The header's length must hold the header and lie within the file.
  if (length < kTevoUfiHeader || length > all.size()) return;
  // Bytes behind the stated length are dropped, so they are neither summed nor written to the
  // controller.
  all.resize(length);
  file.swap(all);
  uint32_t sum = 0;
  // A 16-bit sum over header and image together: 0xFFFF plus a byte of 2 wraps to 1.
  for (unsigned char b : file) sum = (sum + b) & 0xFFFF;
  checksumValid = sum == getHeaderChecksum();
}

UfiReader::~UfiReader() = default;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. Each byte is widened before the shift, so
// a high top byte cannot run into a sign bit. The offset must leave four bytes within the header.
uint32_t UfiReader::field(int o) const {
  return uint32_t(header[o]) | uint32_t(header[o + 1]) << 8 | uint32_t(header[o + 2]) << 16 |
         uint32_t(header[o + 3]) << 24;
}

// Null unless the checksum matched. The pointer leads into the reader's own buffer and is good
// only as long as the reader lives.
const unsigned char* UfiReader::getImage() const { return checksumValid ? file.data() + kTevoUfiHeader : nullptr; }

// Gives 0 for a rejected file, where the plain subtraction would wrap to a huge length.
uint32_t UfiReader::getImageLength() const {
  return file.size() >= kTevoUfiHeader ? uint32_t(file.size() - kTevoUfiHeader) : 0;
}

// Looks for the directory mark at multiples of 32 bytes. The byte 148 further on is an offset from
// the start of the file: with the mark at 512, byte 660 is read, and if it holds 0x50 the result
// is byte 0x50 of the file. Without a mark the result is 0.
unsigned char UfiReader::getCompatibilityID() const {
  size_t m = sizeof kTevoUfiDirectory - 1;
  for (size_t at = 0; at + m <= file.size(); at += 32) {
    if (memcmp(file.data() + at, kTevoUfiDirectory, m) != 0) continue;
    if (at + 148 >= file.size()) return 0;  // the offset byte lies past the file
    size_t target = file[at + 148];
    return target < file.size() ? file[target] : 0;
  }
  return 0;
}

// Placeholder part names: only the id pairs bind.
const TevoFlashPart TevoAdapter::FlashPartsTable[17] = {{"TEVO FLASH PART 01", 0x01, 0x3E},
                                                        {"TEVO FLASH PART 02", 0x01, 0xDA},
                                                        {"TEVO FLASH PART 03", 0x89, 0xD2},
                                                        {"TEVO FLASH PART 04", 0x20, 0xD7},
                                                        {"TEVO FLASH PART 05", 0x20, 0x22D7},
                                                        {"TEVO FLASH PART 06", 0x04, 0xDA},
                                                        {"TEVO FLASH PART 07", 0x04, 0x4A},
                                                        {"TEVO FLASH PART 08", 0x04, 0x3E},
                                                        {"TEVO FLASH PART 09", 0xC2, 0xE3},
                                                        {"TEVO FLASH PART 10", 0xC2, 0xA8},
                                                        {"TEVO FLASH PART 11", 0xB0, 0xE3},
                                                        {"TEVO FLASH PART 12", 0x01, 0xF9},
                                                        {"TEVO FLASH PART 13", 0x20, 0xCB},
                                                        {"TEVO FLASH PART 14", 0x20, 0xCB},
                                                        {"TEVO FLASH PART 15", 0x01, 0x7E},
                                                        {"TEVO FLASH PART 16", 0x20, 0xDE},
                                                        {"", 0, 0}};

namespace {
// The upgrade's log in the current directory, closed on every way out.
class TevoUpgradeLog {
 public:
  // Without debug bit 0x400, or when the file cannot be opened, the handle stays null and each
  // print does nothing. Append mode keeps the entries of earlier runs.
  TevoUpgradeLog() {
    if (universalDebugFlag & 0x400) file = fopen("stortevo.log", "a+");
  }
  ~TevoUpgradeLog() {
    if (file) fclose(file);
  }
  TevoUpgradeLog(const TevoUpgradeLog&) = delete;
  TevoUpgradeLog& operator=(const TevoUpgradeLog&) = delete;
  // The format attribute counts the hidden this pointer as argument 1, so the format string is 2
  // and its values start at 3.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!file) return;
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
  }
  void step(const char* text) { printf("TevoAdapter::upgradeControllerFirmware, %s\n", text); }

 private:
  FILE* file = nullptr;
};

// Pairs the library's result code with a detail code for the step: 29 for a file that cannot be
// opened, 27 for a bad checksum, 25 for a failed write.
Ret tevoUpgradeFailure(int code, int api) {
  Ret r(code);
  r.setAPIReturn(api);
  return r;
}

uint16_t tevoLe16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

// A true flag skips only the comparison of image and controller IDs. The file, controller flag and
// flash part checks still apply.
Ret TevoAdapter::upgradeControllerFirmware(const char* path, bool flag) {
  TevoUpgradeLog log;
  log.printf("TevoAdapter::upgradeControllerFirmware, pBaseFilename = \"%s\"\n", path ? path : "");
  UfiReader ufi(path);
  if (!ufi.wasOpened()) return tevoUpgradeFailure(-2, 29);
  if (!ufi.isChecksumValid()) {
    log.step("failure 1");
    return tevoUpgradeFailure(-2, 27);
  }
  int id = getAdapterID();
  CSMIGetZdrxControllerConfig cc(id);
  if (!cc.isCommandOK()) {
    log.step("failure 10");
    return cc.getRet();
  }
  // The fields start at byte 20, after the 20-byte header, and their 16 bytes end at byte 35. The
  // buffer belongs to the command object, which must outlive these reads.
  const unsigned char* b = cc.getBuffer();
  uint16_t vendor = tevoLe16(b + 20), device = tevoLe16(b + 22), subVendor = tevoLe16(b + 24),
           subDevice = tevoLe16(b + 26);
  uint32_t flags = uint32_t(b[28]) | uint32_t(b[29]) << 8 | uint32_t(b[30]) << 16 | uint32_t(b[31]) << 24;
  uint16_t flashMaker = tevoLe16(b + 32), flashDevice = tevoLe16(b + 34);
  log.printf("sizeof(CONFIG_BUFFER) = %d\n", 40);
  log.printf("sizeof(IOCTL_HEADER)  = %d\n", 20);
  log.printf("sizeof(CONFIG_DATA)   = %d\n", 16);
  log.printf("Output buffer (UpdateControllerFirmware:configBuffer)\n");
  // Prints each group of four bytes highest first, so a little-endian value reads as a number: 01
  // 00 00 00 appears as 00000001.
  for (int i = 0; i < 40; i += 4) log.printf("%2x: %02x%02x%02x%02x\n", i, b[i + 3], b[i + 2], b[i + 1], b[i]);
  log.printf("config.usPCIVendorID          = %04x  ufiReader.getVendor()    = %04x\n", vendor, ufi.getVendor());
  log.printf("config.usPCIDeviceID          = %04x  ufiReader.getDevice()    = %04x\n", device, ufi.getDevice());
  log.printf("config.usPCISubsystemVendorID = %04x  ufiReader.getSubVendor() = %04x\n", subVendor, ufi.getSubVendor());
  log.printf("config.usPCISubsystemID       = %04x  ufiReader.getSubDevice() = %04x\n", subDevice, ufi.getSubDevice());
  log.printf("config.uControllerFlags       = %08x \n", flags);
  log.printf("config.usFlashManufacturerID  = %04x \n", flashMaker);
  log.printf("config.usFlashDeviceID        = %04x \n", flashDevice);
  // Either of the two low flag bits stops the upgrade.
  if (flags & 3) {
    log.step("failure 20");
    return tevoUpgradeFailure(-1, 22);
  }
  bool known = false;
  for (const TevoFlashPart& p : FlashPartsTable) {
    // The row with both IDs zero ends the table. Stopping there before comparing keeps a
    // controller that reports zeros from matching it.
    if (!p.manufacturerID && !p.deviceID) break;
    if (p.manufacturerID == flashMaker && p.deviceID == flashDevice) known = true;
  }
  if (!known) {
    log.step("UFI ID's and tableID does not match");
    return tevoUpgradeFailure(-1, 23);
  }
  if (!flag) {
    CSMIReadNVSegment compat(id, kTevoPiece);
    compat.send(0x80000140, 0, 24);
    if (compat.isCommandOK()) {
      log.step("readNVSegmentCmdsucess ");
      // Byte 12 is a mask of the comparisons to make, so IDs without a set bit may differ. A value
      // of 0x03 demands equal device and vendor IDs and ignores the subsystem IDs.
      unsigned char checks = compat.getData()[12];
      if ((checks & 0x80) && ufi.getCompatibilityID() != vendor) {
        log.step("compatiability check failure ");
        return tevoUpgradeFailure(-2, 24);
      }
      if ((checks & 0x02) && ufi.getDevice() != device) {
        log.printf("ufiReader.getDevice = %x, config.usPCIDeviceID = %x  \n", ufi.getDevice(), device);
        log.step("PCIDeviceID check failure ");
        return tevoUpgradeFailure(-2, 24);
      }
      if ((checks & 0x01) && ufi.getVendor() != vendor) {
        log.printf("ufiReader.getVendor = %x, config.usPCIVendorID = %x  \n", ufi.getVendor(), vendor);
        log.step("PCIVendorID check failure ");
        return tevoUpgradeFailure(-2, 24);
      }
      if ((checks & 0x04) && ufi.getSubVendor() != subVendor) {
        log.step("PCISubVendorID check failure ");
        return tevoUpgradeFailure(-2, 24);
      }
      if ((checks & 0x08) && ufi.getSubDevice() != subDevice) {
        log.step("PCISubSystemID checkfailure ");
        return tevoUpgradeFailure(-2, 24);
      }
    } else {
      // Without the mask there is no telling which IDs may differ, so all four have to match. A
      // mismatch gives detail 23 here, not the 24 of the masked checks.
      log.step("ReadNVSegment failed, will check onlu PCI ID's 40");
      log.step("readNVSegmentCmd failed");
      if (ufi.getDevice() != device || ufi.getVendor() != vendor || ufi.getSubVendor() != subVendor ||
          ufi.getSubDevice() != subDevice) {
        log.step("DeviceIDs VendorIDs don't match ");
        return tevoUpgradeFailure(-2, 23);
      }
    }
  }
  // Not null, because the checksum was tested above. It points into the reader, which therefore
  // has to stay alive through both passes.
  const unsigned char* image = ufi.getImage();
  uint32_t total = ufi.getImageLength(), start = 0;
  // On these controllers the first 64 KiB are left untouched: an image of 0x50000 bytes is written
  // from 0x10000 on, in four pieces. An image no larger than one piece gives start = total, and
  // both loops do nothing.
  if (vendor == 0x9005 && (device == 0x042F || device == 0x042E)) start = total > kTevoPiece ? kTevoPiece : total;
  CSMIWriteNVSegment writer(id, kTevoPiece);
  for (uint32_t at = start; at < total; at += kTevoPiece) {
    // The last piece may be shorter: 0x28000 bytes go out as two full pieces and one of 0x8000.
    uint32_t n = total - at < kTevoPiece ? total - at : kTevoPiece;
    // The same offset serves the flash and the image, so the skipped first piece does not shift
    // the rest.
    writer.send(0x90000000, at, n, image + at);
    if (!writer.isCommandOK()) {
      log.step("Write command failed");
      // Stops at the first refused piece; those before it have already been written.
      return tevoUpgradeFailure(-2, 25);
    }
  }
  log.printf("TevoAdapter::Starting verifyControllerFirmware by reading image from controller\n");
  // The second pass begins once all pieces are written and uses the same start, so the part left
  // untouched is not compared either.
  CSMIReadNVSegment reader(id, kTevoPiece);
  for (uint32_t at = start; at < total; at += kTevoPiece) {
    uint32_t n = total - at < kTevoPiece ? total - at : kTevoPiece;
    reader.send(0x90000000, at, n);
    // A short read counts as a failure, because the comparison below would otherwise cover bytes
    // that were not delivered.
    if (!reader.isCommandOK() || reader.getBytesRead() < n) {
      log.printf(n < kTevoPiece ? "TevoAdapter::verifyControllerFirmware, read command failure\n"
                                : "TevoAdapter::verifyControllerFirmware, read failure  \n");
      return tevoUpgradeFailure(-2, 28);
    }
    // The whole piece is compared, not only its first bytes.
    if (memcmp(reader.getData(), image + at, n) != 0) {
      log.printf("TevoAdapter::Verifiy BIOS image with UFI failed, failure at offset %d\n", int(at));
      return tevoUpgradeFailure(-2, 26);
    }
  }
  log.step("success");
  return Ret(0);
}
