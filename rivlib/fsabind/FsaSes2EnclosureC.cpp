/*
 * Reads five SES diagnostic pages of an enclosure into buffers the node owns and hands them to the
 * base class to interpret. The constructor does the whole read: page 0 comes first, then
 * supportedPageMask decides which others are requested, and pages 7 and 10 and the child elements
 * follow only when pages 1 and 2 both arrived. The buffers are sized once and must not be resized
 * or freed while child elements exist. The microcode methods run later and depend on that first
 * read, because the control page copies bytes from the stored page 1.
 */
#include "FsaSes2EnclosureC.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ApiMethod.h"
#include "FsaAdapterC.h"
#include "FsaOperationSets.h"
#include "RivDebug.h"
#include "RivRequests.h"
#include "fsa/queries.h"
#include "hwio/hwio.h"

namespace {

// Each size serves both as the buffer length and as the allocation length of the request, so the
// two cannot drift apart.
const unsigned long kSesPage0 = 512, kSesPage1 = 2048, kSesPage2 = 2048, kSesPage7 = 8192, kSesPage10 = 2048;

// The optional page log, appended through the seam; never created.
class FsaSesLog {
 public:
  FsaSesLog() : fd(hwio::open("/var/log/storses.txt", O_RDWR | O_APPEND, 0)) {}
  ~FsaSesLog() {
    if (fd >= 0) hwio::close(fd);
  }
  bool open() const { return fd >= 0; }
  void write(const std::string& text) {
    size_t at = 0;
    // A write may take only part of the text, so the loop carries on from where it stopped; an
    // error or a zero count ends it and drops the rest.
    while (fd >= 0 && at < text.size()) {
      const ssize_t n = hwio::write(fd, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
  }

 private:
  int fd;
};

std::string fsaSesDump(const unsigned char* bytes, unsigned length) {
  std::string out;
  char line[96];
  // Only whole rows of 8 bytes are printed: a length of 20 gives two rows.
  for (unsigned at = 0; at + 8 <= length; at += 8) {
    const unsigned char* b = bytes + at;
    std::snprintf(line, sizeof line, "%04x:  %02x %02x %02x %02x %02x %02x %02x %02x  ", at, b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7]);
    out += line;
    for (int i = 0; i < 8; ++i) out += b[i] >= 0x20 && b[i] <= 0x7F ? char(b[i]) : '.';
    out += '\n';
  }
  return out;
}

// The format must take a long and then a string, in that order; a result beyond 159 characters is
// cut.
std::string fsaSesHeader(const char* format, unsigned long size, bool read) {
  char line[160];
  std::snprintf(line, sizeof line, format, long(size), read ? "yes" : "no");
  return line;
}

}  // namespace

FsaSes2EnclosureC::FsaSes2EnclosureC(ChannelC* channel, DeviceInterfaceC* interface, unsigned long index,
                                     const char* vendor, const char* model, const char* firmwareLevel,
                                     const char* serialNumber, const char* fruNumber)
    : Ses2EnclosureC(channel, interface, vendor, model, firmwareLevel, serialNumber, fruNumber),
      enclosureIndex(index),
      page0(kSesPage0, 0),
      page1(kSesPage1, 0),
      page2(kSesPage2, 0),
      page7(kSesPage7, 0),
      page10(kSesPage10, 0) {
  rivdebug::constructing("FsaSes2EnclosureC");
  AdapterC* adapter = channel != nullptr ? channel->getAdapter() : nullptr;
  // The type name check is what justifies the cast below. Without such a controller the pages stay
  // zeroed, controller stays null and no firmware operation is created.
  if (adapter == nullptr || std::strcmp(adapter->typeName(), "FsaController") != 0) return;
  controller = static_cast<FsaAdapterC*>(adapter);
  readPages();
  new FsaUpgradeControllerFirmware(this);
}

// Members are destroyed after this body has run, so the children have to go here, while the page
// buffers still exist.
FsaSes2EnclosureC::~FsaSes2EnclosureC() {
  rivdebug::destructing("FsaSes2EnclosureC");
  // The elements point into the pages.
  deleteChildren("SESElement");
}

void FsaSes2EnclosureC::readPages() {
  FsaSesLog log;
  // When the log exists, the buffers are prefilled with 0xCD, so bytes that no reply overwrote
  // show up as cd in the dump.
  if (log.open())
    for (std::vector<unsigned char>* page : {&page0, &page1, &page2, &page7, &page10})
      std::fill(page->begin(), page->end(), 0xCD);
  // Slots 0 to 4 stand for pages 0, 1, 2, 7 and 10, matching the headers and pages arrays below.
  bool read[5] = {};
  // An exception ends the reading but not the construction: pages already read stay, and the log
  // is still written.
  try {
    auto request = std::make_unique<FSA_ENCLOSURE_MGT>();
    read[0] = GetSesPage(request.get(), 0, kSesPage0, page0.data());
    if (read[0]) InitPage0(page0.data(), kSesPage0);
    // Each page number has its own bit in the mask: 0x2 is page 1, 0x4 page 2, 0x80 page 7 and
    // 0x400 page 10.
    if (supportedPageMask & 0x2) {
      read[1] = GetSesPage(request.get(), 1, kSesPage1, page1.data());
      if (read[1]) {
        countItems();
        InitPage1(page1.data(), kSesPage1);
      }
    }
    if (supportedPageMask & 0x4) {
      read[2] = GetSesPage(request.get(), 2, kSesPage2, page2.data());
      if (read[2]) InitPage2(page2.data(), kSesPage2);
    }
    if (read[1] && read[2]) {
      if (supportedPageMask & 0x80) {
        read[3] = GetSesPage(request.get(), 7, kSesPage7, page7.data());
        if (read[3]) InitPage7(page7.data(), kSesPage7);
      }
      if (supportedPageMask & 0x400) {
        read[4] = GetSesPage(request.get(), 10, kSesPage10, page10.data());
        if (read[4]) InitPage10(page10.data(), kSesPage10);
      }
      AddSesChildren();
    }
  } catch (...) {
  }
  if (!log.open()) return;
  static const char* const headers[5] = {
      "\nSES Page0 (supported pages), allocSize=%ld bytes, retrieved successfully=%s\n",
      "\n\nSES Page1 (configuration page), allocSize=%ld bytes, retrieved successfully=%s\n",
      "\n\nSES Page2 (enclosure status page), allocSize=%ld bytes, retrieved successfully=%s\n",
      "\n\nSES Page7 (element descriptor page), allocSize=%ld bytes, retrieved successfully=%s\n",
      "\n\nSES Page10 (device element status page), allocSize=%ld bytes, retrieved successfully=%s\n"};
  const std::vector<unsigned char>* pages[5] = {&page0, &page1, &page2, &page7, &page10};
  for (int i = 0; i < 5; ++i) {
    log.write(fsaSesHeader(headers[i], pages[i]->size(), read[i]));
    log.write(fsaSesDump(pages[i]->data(), unsigned(pages[i]->size())));
  }
}

// The item counters from the configuration page's type headers, walked
// within the page read: its stated length, and never past the buffer.
void FsaSes2EnclosureC::countItems() {
  const std::vector<unsigned char>& p = page1;
  // Bytes 2 and 3 give the page length, high byte first, without the 4-byte header: 0x01 0x20
  // makes 4 + 288 = 292.
  const size_t end = std::min<size_t>(p.size(), 4 + (size_t(p[2]) << 8 | p[3]));
  const size_t e = p[11], f = p[1];
  // Skips the 8-byte page header and the enclosure descriptors, each counted as e + 4 bytes. With
  // e = 36 and f = 1 the type headers start at 12 + 36 + 40 = 88.
  size_t at = 12 + e + (e + 4) * f;
  for (unsigned t = 0; t < p[10] && at + 4 <= end; ++t, at += 4) {
    const unsigned long possible = p[at + 1];
    // The counts are assigned, not added up, so the last header of a type decides; types 1 and 23
    // share numSlots.
    switch (p[at]) {
      case 1:
      case 23: numSlots = possible; break;
      case 2: numPowerSupplies = possible; break;
      case 3: numFans = possible; break;
      case 4: numTempSensors = possible; break;
      default: break;
    }
  }
}

// Asks for one page up to six times. A first byte of 9, the SES code for a busy enclosure, leads
// to another try; any other value ends the loop and is a success only if it equals the page
// requested. A failed status or an exception gives false at once.
bool FsaSes2EnclosureC::GetSesPage(FSA_ENCLOSURE_MGT* request, unsigned char page, unsigned long allocation,
                                   unsigned char* buffer) {
  if (controller == nullptr || request == nullptr || buffer == nullptr) return false;
  for (int call = 0; call < 6; ++call) {
    // The caller passes one request object for all pages, so nothing from an earlier call may
    // linger in it.
    std::memset(request, 0, sizeof *request);
    request->command = 100;
    request->subCommand = 8194;
    request->parameters[0] = static_cast<uint32_t>(enclosureIndex);
    request->parameters[1] = page;
    request->dataLength = static_cast<uint32_t>(allocation);
    request->buffer = buffer;
    FSA_STATUS status;
    try {
      status = FsaEnclosureMgt(controller->getFsaHandle(), request);
    } catch (...) {
      return false;
    }
    if (status != 1) return false;
    if (buffer[0] != 9) return buffer[0] == page;
  }
  return false;
}

// Wraps one piece of the firmware image in a Download Microcode control page and sends it through
// the node's own scsiPassThru method. It answers -1 when page 14 or the pass-through is not
// available, and -2 when page 1 was never read or the piece is too large.
Ret FsaSes2EnclosureC::sendDownloadMicrocodeControlPage(unsigned char subenclosureId, unsigned char mode,
                                                        unsigned char bufferId, unsigned long offset,
                                                        unsigned long imageLength, Buffer& data) {
  if (!supportsDiagnosticPage(14)) return Ret(-1);
  if (page1[0] != 1) return Ret(-2);
  const unsigned long length = data.getSize();
  // 24 header bytes plus the data, rounded up to a multiple of 4: 1001 data bytes give 1028.
  const unsigned long n = (length + 24 + 3) & ~3ul;
  // The command has two bytes for the length, which limits one piece to 65508 data bytes.
  if (n > 0xFFFF) return Ret(-2);
  Buffer page(static_cast<uint32_t>(n));
  page.Clear();
  uint8_t* b = page.ptr;
  auto be32 = [](uint8_t* at, unsigned long v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  b[0] = 0x0E;
  b[1] = subenclosureId;
  // The stored length leaves out the first 4 bytes: n = 1028 is written as 1024, or 0x04 0x00.
  b[2] = static_cast<uint8_t>((n - 4) >> 8);
  b[3] = static_cast<uint8_t>(n - 4);
  // Bytes 4 to 7 of the configuration page are its generation code, which the control page has to
  // carry as the expected one.
  std::memcpy(b + 4, page1.data() + 4, 4);
  b[8] = mode;
  b[11] = bufferId;
  be32(b + 12, offset);
  be32(b + 16, imageLength);
  be32(b + 20, length);
  if (length != 0 && data.ptr != nullptr) std::memcpy(b + 24, data.ptr, length);
  Buffer cdb(6);
  cdb.Clear();
  // 0x1D is SEND DIAGNOSTIC, and 0x10 sets its PF bit, which says that the data is a standard
  // diagnostic page.
  cdb.ptr[0] = 0x1D;
  cdb.ptr[1] = 0x10;
  cdb.ptr[3] = static_cast<uint8_t>(n >> 8);
  cdb.ptr[4] = static_cast<uint8_t>(n);
  SCSICommand command(cdb, EnumDirection(3));
  command.setWriteData(page);
  Buffer sense(255);
  sense.Clear();
  command.setSenseData(sense);
  auto* passThru = dynamic_cast<ApiScsiPassThru*>(getApiMethod("scsiPassThru"));
  if (passThru == nullptr) return Ret(-1);
  ApiParameterWriter error(4096);
  return Ret(passThru->scsiPassThru(command, error));
}

// Reads page 14 straight into the caller's buffer, whose size becomes the allocation length. An
// empty buffer gives -3, a missing controller or a failed status -5, and a reply that starts with
// another page code -2.
Ret FsaSes2EnclosureC::getDownloadMicrocodeStatusPage(Buffer& page) {
  if (!supportsDiagnosticPage(14)) return Ret(-1);
  page.Clear();
  if (page.ptr == nullptr || page.getSize() == 0) return Ret(-3);
  page.ptr[0] = 0x0E;
  if (controller == nullptr) return Ret(-5);
  auto request = std::make_unique<FSA_ENCLOSURE_MGT>();
  std::memset(request.get(), 0, sizeof *request);
  request->command = 100;
  request->subCommand = 8194;
  request->parameters[0] = static_cast<uint32_t>(enclosureIndex);
  request->parameters[1] = 14;
  request->dataLength = page.getSize();
  request->buffer = page.ptr;
  try {
    if (FsaEnclosureMgt(controller->getFsaHandle(), request.get()) != 1) return Ret(-5);
  } catch (...) {
  }
  return Ret(page.getByte(0) == 0x0E ? 0 : -2);
}

void FsaSes2EnclosureC::PrintHexDump(FILE* file, const void* bytes, unsigned length) {
  if (file == nullptr || bytes == nullptr) return;
  std::fputs(fsaSesDump(static_cast<const unsigned char*>(bytes), length).c_str(), file);
}
