/*
 * Exchanges SES diagnostic pages with an enclosure. The named reads go through getPage() and
 * receiveDiagnosticPage(), the control writes through sendDiagnosticPage(). Both directions use
 * the same request buffer, which each new request resets, so getPage() copies the reply out before
 * returning. The outcome of the latest request stays in the result member.
 */
#include "commands/WkrSESCommand.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

WkrSESCommand::WkrSESCommand(int a, const _LDTree& p, int length, bool)
    : WkrSESCommand(a, p, length, "WkrSESCommand") {}

// Keeps the pointer and not the text, so the name must outlive the object, as the string literals
// passed here do. The destructor still uses it for its trace.
WkrSESCommand::WkrSESCommand(int a, const _LDTree& p, int length, const char* name)
    : LinuxOmbrelCommand(a, p, length), traceName(name) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing %s command\n", traceName);
}

WkrSESCommand::~WkrSESCommand() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing %s command\n", traceName);
}

Ret WkrSESCommand::receiveDiagnosticPage(int code, uint16_t length) {
  setupBuffer();
  // A request for 2048 bytes on an object built with a smaller data area moves only what fits,
  // which keeps the transfer and the dump below inside the buffer.
  int n = length < dataCapacity() ? int(length) : dataCapacity();
  buildHeader(0, 6, 5, true, uint32_t(n));
  // RECEIVE DIAGNOSTIC RESULTS; the 0x01 in byte 1 marks the page code in byte 2 as valid.
  cdb()[0] = 0x1C;
  cdb()[1] = 0x01;
  cdb()[2] = uint8_t(code);
  cdb()[3] = uint8_t(length >> 8);
  cdb()[4] = uint8_t(length & 0xFF);
  inputLength = n;
  if (universalDebugFlag & 0x100) {
    fprintf(stderr, "\n%s (receiveDiagnosticPage %d) input buffer\n", traceName, code);
    dump(buffer, 96);
  }
  result = sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of page retrieval = %d\n", result.getIOCTLReturn());
  if ((universalDebugFlag & 0x200) && isCommandOK()) {
    fprintf(stderr, "%s (ombrel packet %d) output buffer\n", traceName, code);
    dump(buffer, 96);
    fprintf(stderr, "%s (receiveDiagnosticPage %d) output buffer\n", traceName, code);
    dump(getOmbrelData(), n);
  }
  return result;
}

// The code serves the traces only: SEND DIAGNOSTIC has no page code in its command block, so the
// page must carry the right code in its own first byte.
Ret WkrSESCommand::sendDiagnosticPage(int code, const Buffer& page) {
  setupBuffer();
  int n = int(page.getSize());
  // A page longer than the data area is refused rather than cut.
  if (n > dataCapacity() || n > 0xFFFF) {
    // Stored as well as returned, because the callers below drop the return value. Nothing has
    // been sent at this point.
    result = Ret(-2);
    return result;
  }
  buildHeader(1, 6, 5, true, uint32_t(n));
  cdb()[0] = 0x1D;
  cdb()[1] = 0x10;
  cdb()[3] = uint8_t(n >> 8);
  cdb()[4] = uint8_t(n & 0xFF);
  // Must come after setupBuffer(), which clears the area; an empty page sends no data.
  if (n > 0) memcpy(getOmbrelData(), page.getAddr(), size_t(n));
  inputLength = n;
  if (universalDebugFlag & 0x100) {
    fprintf(stderr, "\n%s (sendDiagnosticPage %d) input request\n", traceName, code);
    dump(buffer, 96);
    fprintf(stderr, "%s (sendDiagnosticPage %d) input data\n", traceName, code);
    dump(getOmbrelData(), n);
  }
  result = sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of page retrieval = %d\n", result.getIOCTLReturn());
  if ((universalDebugFlag & 0x200) && isCommandOK()) {
    fprintf(stderr, "%s (ombrel packet %d) output request\n", traceName, code);
    dump(buffer, 96);
  }
  return result;
}

bool WkrSESCommand::getPage(int code, uint16_t length, Buffer& page) {
  page.Clear();
  receiveDiagnosticPage(code, length);
  // The buffer handed out has the requested length, capped at the data area, even if the enclosure
  // sent less. How much of it is meaningful has to be taken from the length field inside the page.
  int n = length < dataCapacity() ? int(length) : dataCapacity();
  Buffer copy(uint32_t(n), getOmbrelData());
  page = copy;
  return true;
}

bool WkrSESCommand::getSupportedDiagnosticPages(Buffer& page) { return getPage(0, 255, page); }
bool WkrSESCommand::getConfigurationPage(Buffer& page) { return getPage(1, 2048, page); }
bool WkrSESCommand::getEnclosureStatusPage(Buffer& page) { return getPage(2, 2048, page); }
bool WkrSESCommand::getElementDescriptorPage(Buffer& page) { return getPage(7, 2048, page); }

bool WkrSESCommand::sendEnclosureControlPage(Buffer& page) {
  Buffer copy(page);
  sendDiagnosticPage(2, copy);
  return isCommandOK();
}

bool WkrSESCommand::sendArrayControlPage(Buffer& page) {
  Buffer copy(page);
  sendDiagnosticPage(6, copy);
  return isCommandOK();
}

WkrSES2Command::WkrSES2Command(int a, const _LDTree& p, int length, bool)
    : WkrSESCommand(a, p, length, "WkrSES2Command") {}

WkrSES2Command::~WkrSES2Command() = default;

bool WkrSES2Command::getDeviceElementStatusPage(Buffer& page) { return getPage(0x0A, 2048, page); }

bool WkrSES2Command::sendDownloadMicrocodeControlPage(Buffer& page) {
  sendDiagnosticPage(0x0E, page);
  return isCommandOK();
}

bool WkrSES2Command::getDownloadMicrocodeStatusPage(Buffer& page) { return getPage(0x0E, 2048, page); }
