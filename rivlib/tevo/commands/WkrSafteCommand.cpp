/*
 * Talks SAF-TE to an enclosure processor with READ BUFFER and WRITE BUFFER. The configuration
 * comes first, because it supplies the length of the status page and the number of device slots
 * that later requests rely on. frame() prepares each request and clears the previous one, so a
 * reply is decoded, and a payload filled in, between one frame() call and the next.
 */
#include "commands/WkrSafteCommand.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

namespace {
// The outside party's enclosure processor answers one byte short.
const char kTevoSafteOutside[] = "SUPER   GEM";
}  // namespace

WkrSafteCommand::WkrSafteCommand(int a, const _LDTree& p, int length, bool readPages, const char* text)
    : LinuxOmbrelCommand(a, p, length) {
  // Has to be set before the first read, since the identity decides the request lengths. Text
  // beyond 27 characters is cut.
  if (text) snprintf(identity, sizeof identity, "%s", text);
  if (universalDebugFlag & 0x10) fputs("Constructing WkrSafteCommand command\n", stderr);
  // Without the page reads both objects stay null; readSlotStatus() then answers Ret(-2), and
  // identify() finds no slot.
  if (!readPages) return;
  config = new SafteConfig();
  status = new SafteStatus();
  slotHash = 0;
  if (initSafteConfig().getReturn() == 0) initSafteStatus();
}

WkrSafteCommand::~WkrSafteCommand() {
  delete config;
  delete status;
  if (universalDebugFlag & 0x20) fputs("Destructing WkrSafteCommand command\n", stderr);
}

bool WkrSafteCommand::isOutsideProcessor() const {
  // Compares the leading 11 characters only, so whatever follows in the identity does not matter.
  return strncmp(identity, kTevoSafteOutside, sizeof kTevoSafteOutside - 1) == 0;
}

int WkrSafteCommand::frame(uint8_t opcode, uint8_t bufferId, int length, uint8_t direction) {
  setupBuffer();
  // Lifts a negative length to 0, which initSafteStatus() can produce: no configuration gives 0,
  // less one for the outside processor.
  if (length < 0) length = 0;
  if (length > dataCapacity()) length = dataCapacity();
  buildHeader(direction, 10, 5, true, uint32_t(length));
  cdb()[0] = opcode;
  cdb()[1] = 1;
  cdb()[2] = bufferId;
  cdb()[8] = uint8_t(length & 0xFF);
  if (direction == 0)
    setInputLength(length);
  else
    setOutputLength(length);
  return length;
}

Ret WkrSafteCommand::initSafteConfig() {
  int n = frame(0x3C, 0, isOutsideProcessor() ? 63 : 64, 0);
  sendTraced("\nWkrSafteCommand (getSafteConfig) input buffer\n", 128, "Result of page retrieval = %d\n");
  if (isCommandOK() && config) {
    // Zeroed first, so that a byte not covered by the shorter 63-byte read is decoded as zero.
    SAFTE_CONFIG raw{};
    memcpy(raw.bytes, getOmbrelData(), size_t(n) < sizeof raw.bytes ? size_t(n) : sizeof raw.bytes);
    config->initFieldsFromData(&raw);
    if (universalDebugFlag & 0x200) {
      fputs("WkrSafteCommand (getSafteConfig) output buffer\n", stderr);
      dump(getOmbrelData(), 64);
    }
  }
  return result;
}

Ret WkrSafteCommand::initSafteStatus() {
  int want = config ? int(config->getStatusLength()) : 0;
  if (isOutsideProcessor()) --want;
  int n = frame(0x3C, 1, want, 0);
  sendTraced("\nWkrSafteCommand (getSafteStatus) input buffer\n", 128, "Result of page retrieval = %d\n");
  if (isCommandOK() && status) {
    // Decoded with the length actually read: nothing past the data area.
    status->initFieldsFromData(config, reinterpret_cast<const char*>(getOmbrelData()), size_t(n));
    if (universalDebugFlag & 0x200) {
      fputs("WkrSafteCommand (getSafteStatus) output buffer\n", stderr);
      dump(getOmbrelData(), 64);
    }
  }
  return result;
}

Ret WkrSafteCommand::identify(bool on, int deviceID) {
  // Depends on the request before it: after a failed one, its result is handed back and nothing is
  // sent.
  if (!isCommandOK()) return result;
  int slot = status ? status->getSlotNumberFromDeviceID(deviceID) : -1;
  if (slot < 0) return Ret(-2);
  // The slot lookup comes before this call, so an unknown device leaves the request buffer
  // untouched.
  int n = frame(0x3B, 0, 64, 1);
  unsigned char* d = getOmbrelData();
  if (n >= 3) {
    // Switching on slot 5 sends 12 05 04, switching it off 12 05 00; the guard covers a data area
    // too small for three bytes.
    d[0] = 0x12;
    d[1] = uint8_t(slot);
    d[2] = on ? 0x04 : 0x00;
  }
  return sendTraced("\nWkrSafteCommand (identify) input buffer\n", 128, "Result of page write = %d\n");
}

Ret WkrSafteCommand::writeSlotStatus(const char* data, int length) {
  // A length above the data area is cut to it, and the copy below uses the capped value.
  int n = frame(0x3B, 0, length, 1);
  if (data && n > 0) memcpy(getOmbrelData(), data, size_t(n));
  if (universalDebugFlag & 0x100) {
    fputs("\nWkrSafteCommand (writeSlotStatus) input buffer\n", stderr);
    dump(getOmbrelData(), n < 256 ? n : 256);
  }
  result = sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of page write = %d\n", result.getIOCTLReturn());
  return result;
}

Ret WkrSafteCommand::readSlotStatus() {
  if (!config) return Ret(-2);
  int n = frame(0x3C, 4, 4 * int(config->getDeviceSlotCount()), 0);
  sendTraced("\nWkrSafteCommand (readSlotStatus) input buffer\n", 256, "Result of page read = %d\n");
  if (isCommandOK()) {
    uint32_t hash = 0;
    const unsigned char* d = getOmbrelData();
    // Folds the last byte of each 4-byte slot entry into one number, so callers can notice a
    // change without comparing slots. Last bytes 1 and 2 give 1 * 101 + 2 = 103; overflow wraps at
    // 32 bits. The second condition stops at the data actually requested, and a failed read keeps
    // the earlier hash.
    for (int i = 0; i < int(config->getDeviceSlotCount()) && 4 * i + 3 < n; ++i) hash = hash * 101u + d[4 * i + 3];
    slotHash = hash;
    if (universalDebugFlag & 0x200) {
      fputs("WkrSafteCommand (readSlotStatus) output buffer\n", stderr);
      dump(getOmbrelData(), 64);
      fprintf(stderr, "Slot hash = %d\n", int(slotHash));
    }
  }
  return result;
}
