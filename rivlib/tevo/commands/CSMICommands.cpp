/*
 * Builds CSMI requests, sends them through LinuxCommand and turns the driver's reply into results
 * and phy objects. One buffer carries both request and reply, so the getters read whatever the
 * last ioctl left there. The phy and configuration requests are sent by their constructors, and
 * the caller checks the result afterwards. The segment requests only allocate at construction and
 * go out with each call of send. In every case setupBuffer must run before the request's own
 * fields are written.
 */
#include "commands/CSMICommands.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

#define TEVO_CSMI_DESTRUCTOR(cls)                                                     \
  cls::~cls() {                                                                       \
    if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing " #cls " command\n"); \
  }
// Has no closing semicolon, so the user of the macro adds it. It expands to a bare if and should
// stand as a statement of its own.
#define TEVO_CSMI_CONSTRUCTED(cls) \
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing " #cls " command\n")

LinuxCSMICommand::LinuxCSMICommand(int a, uint32_t code, int length)
    : LinuxCommand(a, code, length), inputLength(length), outputLength(length) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing LinuxCSMICommand command\n");
}

LinuxCSMICommand::~LinuxCSMICommand() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing LinuxCSMICommand command\n");
}

// Clearing comes first, as it wipes the whole buffer. It also zeroes the return code at offset 8,
// so that a value found there after the ioctl is not left from an earlier request.
void LinuxCSMICommand::setupBuffer() {
  memset(buffer, 0, size_t(bufferLength));
  put32(buffer + 4, uint32_t(bufferLength));
  // In seconds. requestTimeMs reads this field back, so the request gets 60000 ms.
  put32(buffer + 12, 60);
  bool out = requestCode == 0xCC770004 || requestCode == 0xCC770015 || requestCode == 0xCC770023;
  put16(buffer + 16, out ? 1 : 0);
}

Ret LinuxCSMICommand::sendCommand() {
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer (CSMI)\n", stderr);
    for (int i = 0; i < 20; i += 4)
      fprintf(stderr, "%2x: %02x%02x%02x%02x\n", i, buffer[i + 3], buffer[i + 2], buffer[i + 1], buffer[i]);
  }
  // The result must be stored before the reply codes are looked at, because setCSMIReplyCodes
  // decides by it.
  result = LinuxCommand::sendCommand();
  setCSMIReplyCodes();
  return result;
}

void LinuxCSMICommand::setCSMIReplyCodes() {
  uint32_t code = le32(buffer + 8);
  // A missing node (-3) or a failed ioctl (-4) is kept, since the header then need not hold an
  // answer. Otherwise a non-zero code is the driver's own error: code 2 gives return -5 and API
  // return 2.
  if (result.getReturn() != -4 && result.getReturn() != -3 && code != 0) {
    result.setReturn(-5);
    result.setAPIReturn(int32_t(code));
  }
  if (universalDebugFlag & 0x400) result.debug(stderr);
}

Ret LinuxCSMICommand::sendNamed(const char* name, int dumpBytes) {
  sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of %s page retrieval = %d\n", name, result.getIOCTLReturn());
  if (universalDebugFlag & 0x200) {
    fprintf(stderr, "\n\nOutput buffer (%s)\n", name);
    // Prints whole groups of four bytes, cut at the buffer's end, with the bytes reversed so that
    // a little-endian word reads as a number.
    for (int i = 0; i + 3 < dumpBytes && i + 3 < bufferLength; i += 4)
      fprintf(stderr, "%2x: %02x%02x%02x%02x\n", i, buffer[i + 3], buffer[i + 2], buffer[i + 1], buffer[i]);
  }
  return result;
}

CSMIGetPhyInfo::CSMIGetPhyInfo(int a) : LinuxCSMICommand(a, kCsmiGetPhyInfo, int(kCsmiPhyInfoSize)) {
  TEVO_CSMI_CONSTRUCTED(CSMIGetPhyInfo);
  // The cleared buffer means that, if no node can be opened, the phy count reads 0 and getPhy
  // returns null.
  setupBuffer();
  sendNamed("CSMIGetPhyInfo", 256);
}
TEVO_CSMI_DESTRUCTOR(CSMIGetPhyInfo)

namespace {
std::string tevoSasAddressText(const uint8_t* p) {
  // Eight bytes give 16 digits and a terminator. Each snprintf writes two digits and a terminator
  // that the next one overwrites.
  char t[17];
  for (int i = 0; i < 8; ++i) snprintf(t + 2 * i, 3, "%02X", p[i]);
  return t;
}
}  // namespace

std::unique_ptr<SASPhy> CSMIGetPhyInfo::getPhy(uint8_t i) const {
  // The count comes from the reply and can exceed the table, so both limits are needed: with a
  // count of 40, index 32 still gives null.
  if (i >= getPhyCount() || i >= kCsmiPhyEntries) return nullptr;
  // Entries of 64 bytes start at offset 24, so phy 1 begins at 88.
  const uint8_t* e = buffer + 24 + 64 * size_t(i);
  int type = e[36] == 0x10 ? 1 : e[36] == 0x20 ? 2 : e[36] == 0x30 ? 3 : 0;
  // Bytes 30 and 31 each hold two rates, the programmed one in the high half and the hardware one
  // in the low half: 0x98 splits into 9 and 8.
  return std::make_unique<SASPhy>(i, tevoSasAddressText(e + 12), e[2], e[3], e[56], tevoSasAddressText(e + 48), e[38],
                                  e[39], EnumSASDeviceType(type), EnumSASNegotiatedLinkRate(e[29]),
                                  EnumSASProgrammedLinkRate(e[30] >> 4), EnumSASProgrammedLinkRate(e[31] >> 4),
                                  EnumSASHardwareLinkRate(e[30] & 0x0F), EnumSASHardwareLinkRate(e[31] & 0x0F), e[32],
                                  false, 0, EnumSASRoutingType(0));
}

CSMISASCntlrConfig::CSMISASCntlrConfig(int a) : LinuxCSMICommand(a, kCsmiGetCntlrConfig, 200) {
  TEVO_CSMI_CONSTRUCTED(CSMISASCntlrConfig);
  setupBuffer();
  sendNamed("CSMISASCntlrConfig", 200);
}
TEVO_CSMI_DESTRUCTOR(CSMISASCntlrConfig)

CSMIGetZdrxControllerConfig::CSMIGetZdrxControllerConfig(int a) : LinuxCSMICommand(a, kCsmiVendorConfig, 40) {
  TEVO_CSMI_CONSTRUCTED(CSMIGetZdrxControllerConfig);
  setupBuffer();
  sendNamed("CSMIGetZdrxControllerConfig", 40);
}
TEVO_CSMI_DESTRUCTOR(CSMIGetZdrxControllerConfig)

CSMIReadNVSegment::CSMIReadNVSegment(int a, uint32_t n) : LinuxCSMICommand(a, kCsmiReadNV, int(n + 43)), capacity(n) {
  TEVO_CSMI_CONSTRUCTED(CSMIReadNVSegment);
}
TEVO_CSMI_DESTRUCTOR(CSMIReadNVSegment)

Ret CSMIReadNVSegment::send(uint32_t segment, uint32_t offset, uint32_t length) {
  // Refused before anything is touched: the stored result and the buffer still belong to the
  // previous request, so the caller must look at the returned value.
  if (length > capacity) return Ret(-2);
  setupBuffer();
  put32(buffer + 24, segment);
  put32(buffer + 28, offset);
  put32(buffer + 32, length);
  return sendNamed("CSMIReadNVSegment", 40);
}

// Data starts at offset 36, so a capacity of 100 allocates 139 bytes and the data takes up 36 to
// 135.
CSMIWriteNVSegment::CSMIWriteNVSegment(int a, uint32_t n)
    : LinuxCSMICommand(a, kCsmiWriteNV, int(n + 39)), capacity(n) {
  TEVO_CSMI_CONSTRUCTED(CSMIWriteNVSegment);
}
TEVO_CSMI_DESTRUCTOR(CSMIWriteNVSegment)

Ret CSMIWriteNVSegment::send(uint32_t segment, uint32_t offset, uint32_t length, const unsigned char* data) {
  if (length > capacity) return Ret(-2);
  setupBuffer();
  put32(buffer + 24, segment);
  put32(buffer + 28, offset);
  put32(buffer + 32, length);
  // With null data the area keeps the zeros from setupBuffer, while the length field still holds
  // the given length.
  if (data && length) memcpy(buffer + 36, data, length);
  return sendNamed("CSMIWriteNVSegment", 36);
}
