/*
 * Builds and sends the firmware commands that change arrays, drives and spares. A packet is made
 * in a fixed order: setupBuffer, then the payload if there is one, then buildHeader, then the CDB
 * bytes, after which sendTraced carries it out. Some classes build the packet in the constructor,
 * so that send merely transmits it, while others rebuild it on each send, and WkrRescan also sends
 * from its constructor. Several commands share an opcode and differ in CDB byte 1, so that byte is
 * part of the command's identity. The universalDebugFlag bits steer tracing on stderr and do not
 * alter the packets.
 */
#include "commands/WkrArrayCommands.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

// Defines the destructor of one class, whose body does nothing but trace when bit 0x20 is set. The
// class name is also turned into the text of the message, so the argument must be the bare name.
#define TEVO_TRACE_LIFE(cls)                                                          \
  cls::~cls() {                                                                       \
    if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing " #cls " command\n"); \
  }
// Expands to an if without braces or a closing semicolon, so use it as a whole statement; an else
// written after it would attach to this if.
#define TEVO_CONSTRUCTED(cls) \
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing " #cls " command\n")

namespace {
// Stores n big-endian in CDB bytes 7 and 8, so 2048 (0x0800) becomes 0x08, 0x00. Bits above the
// low sixteen are dropped. Call it after buildHeader, as the callers here do.
void tevoSetLength78(uint8_t* cdb, int n) {
  cdb[7] = uint8_t(n >> 8);
  cdb[8] = uint8_t(n);
}
}  // namespace

WkrAbortTask::WkrAbortTask(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 2048) {
  TEVO_CONSTRUCTED(WkrAbortTask);
  buildPkt();
}
TEVO_TRACE_LIFE(WkrAbortTask)
void WkrAbortTask::buildPkt() {
  // The packet is complete once the constructor has run; send adds nothing to it.
  setupBuffer();
  buildHeader(1, 10, 60, true, uint32_t(inputLength));
  cdb()[0] = 0x17;
}
Ret WkrAbortTask::send() {
  return sendTraced("\n\nInput buffer (WkrAbortTask)\n", 656, "Result of page retrieval = %d\n");
}

WkrSetPriority::WkrSetPriority(int a, const _LDTree& p, int l) : LinuxOmbrelCommand(a, p, 2048), level(l) {
  TEVO_CONSTRUCTED(WkrSetPriority);
  buildPkt();
}
TEVO_TRACE_LIFE(WkrSetPriority)
void WkrSetPriority::buildPkt() {
  setupBuffer();
  buildHeader(1, 10, 60, true, uint32_t(inputLength), 8);
  // Level 0 gives 0x40, level 1 gives 0x10, and any other value, negative ones included, falls
  // through to 0x08.
  uint16_t code = level == 0 ? 0x40 : level == 1 ? 0x10 : 0x08;
  cdb()[0] = 0xA4;
  cdb()[1] = 0x19;
  // The length helper carries the priority code here. The code fits in one byte, so byte 7 becomes
  // 0 and byte 8 holds it: level 1 yields 0x00, 0x10.
  tevoSetLength78(cdb(), code);
}
Ret WkrSetPriority::send() {
  return sendTraced("\n\nInput buffer (WkrSetPriority)\n", 656, "Result of page retrieval = %d\n");
}

WkrReactivateArray::WkrReactivateArray(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 2048) {
  TEVO_CONSTRUCTED(WkrReactivateArray);
}
TEVO_TRACE_LIFE(WkrReactivateArray)
Ret WkrReactivateArray::send() {
  // Built on each send rather than in the constructor, so a repeated call starts from a newly
  // prepared packet.
  setupBuffer();
  buildHeader(1, 10, 60, true, uint32_t(inputLength));
  cdb()[0] = 0xA3;
  return sendTraced("\n\nInput buffer (WkrReactivateArray)\n", 656, "Result of page retrieval = %d\n");
}

WkrMarkArrayBootable::WkrMarkArrayBootable(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 512) {
  TEVO_CONSTRUCTED(WkrMarkArrayBootable);
}
TEVO_TRACE_LIFE(WkrMarkArrayBootable)
Ret WkrMarkArrayBootable::send(bool) {
  setupBuffer();
  // No data phase: the flag is false and the length 0, although the object was given a 512-byte
  // area.
  buildHeader(1, 10, 60, false, 0);
  cdb()[0] = 0xA8;
  // This command passes no result format, unlike its neighbours, so the caller has to judge the
  // outcome from the returned Ret.
  return sendTraced("\n\nInput buffer (WkrMarkArrayBootable)\n", 128, nullptr);
}

WkrDriveCacheSettings::WkrDriveCacheSettings(int a, const _LDTree& p, int m) : LinuxOmbrelCommand(a, p, 2048), mode(m) {
  TEVO_CONSTRUCTED(WkrDriveCacheSettings);
}
TEVO_TRACE_LIFE(WkrDriveCacheSettings)
Ret WkrDriveCacheSettings::send() {
  setupBuffer();
  buildHeader(1, 12, 60, true, uint32_t(inputLength));
  cdb()[0] = 0x4C;
  // The caller's mode is not the wire value: 2 is sent as 1, 4 as 2, and every other mode as 0.
  cdb()[2] = mode == 2 ? 1 : mode == 4 ? 2 : 0;
  return sendTraced("WkrDriveCacheSettings input buffer\n", 128, "Result of page retrieval = %d\n");
}

WkrConfigureSingleDrive::WkrConfigureSingleDrive(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 2048) {
  TEVO_CONSTRUCTED(WkrConfigureSingleDrive);
}
TEVO_TRACE_LIFE(WkrConfigureSingleDrive)
Ret WkrConfigureSingleDrive::send(bool configure) {
  setupBuffer();
  buildHeader(1, 10, 60, true, uint32_t(inputLength));
  cdb()[0] = 0x4A;
  // The sense is inverted on the wire: true sends 0 and false sends 1.
  cdb()[2] = configure ? 0 : 1;
  return sendTraced("\n\nInput buffer (WkrConfigureSingleDrive)\n", 656, "Result of page retrieval = %d\n");
}

WkrBlockUnblockIO::WkrBlockUnblockIO(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 2048) {
  TEVO_CONSTRUCTED(WkrBlockUnblockIO);
  buildPacket();
}
TEVO_TRACE_LIFE(WkrBlockUnblockIO)
void WkrBlockUnblockIO::buildPacket() {
  // Built once by the constructor and shared by block and unblock, which patch just byte 4 before
  // they send.
  setupBuffer();
  buildHeader(1, 10, 60, false, 0);
  cdb()[0] = 0xA0;
}
Ret WkrBlockUnblockIO::block() {
  // Written even though it is 0, because an earlier unblock on the same object leaves 1 in this
  // byte.
  cdb()[4] = 0;
  return sendTraced("\n\nWkrBlockUnblockIO (block) input buffer\n", 128,
                    "Result of WkrBlockUnblockIO block command = %d\n");
}
Ret WkrBlockUnblockIO::unblock() {
  cdb()[4] = 1;
  return sendTraced("\n\nWkrBlockUnblockIO (unblock) input buffer\n", 128,
                    "Result of WkrBlockUnblockIO unblock command = %d\n");
}

WkrServiceArrayDelete::WkrServiceArrayDelete(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 2048) {
  TEVO_CONSTRUCTED(WkrServiceArrayDelete);
  buildPkt();
}
TEVO_TRACE_LIFE(WkrServiceArrayDelete)
void WkrServiceArrayDelete::buildPkt() {
  setupBuffer();
  buildHeader(1, 12, 60, true, uint32_t(inputLength));
  // Opcode 0xBB is shared: byte 1 is 0x02 here, 0x04 in WkrRecreateDevice and 0x05 in
  // WkrServiceVerifyDevice. A wrong byte 1 therefore selects a different operation.
  cdb()[0] = 0xBB;
  cdb()[1] = 0x02;
}
Ret WkrServiceArrayDelete::send() {
  // The request is dumped here under its own title, and sendTraced is then given a null title and
  // zero length.
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer\n", stderr);
    dump(buffer, 656, true);
  }
  return sendTraced(nullptr, 0, "Result of page retrieval = %d\n");
}

WkrServiceVerifyDevice::WkrServiceVerifyDevice(int a, const _LDTree& p, bool r, bool v)
    : LinuxOmbrelCommand(a, p, 2048), repair(r), verify(v) {
  TEVO_CONSTRUCTED(WkrServiceVerifyDevice);
  buildPkt();
}
TEVO_TRACE_LIFE(WkrServiceVerifyDevice)
void WkrServiceVerifyDevice::buildPkt() {
  setupBuffer();
  buildHeader(1, 10, 60, true, uint32_t(inputLength));
  cdb()[0] = 0xBB;
  cdb()[1] = 0x05;
  // The two flags are independent bits: repair alone gives 2, verify alone 1, both 3 and neither
  // 0. They are fixed at construction, because the packet is built there.
  cdb()[2] = uint8_t((repair ? 0x02 : 0) | (verify ? 0x01 : 0));
}
Ret WkrServiceVerifyDevice::send() {
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer (WkrServiceVerifyDevice)\n", stderr);
    dump(buffer, 656, true);
  }
  return sendTraced(nullptr, 0, "Result of page retrieval = %d\n");
}

WkrInitializeArray::WkrInitializeArray(int a, const _LDTree& p, int m) : LinuxOmbrelCommand(a, p, 2048), method(m) {
  TEVO_CONSTRUCTED(WkrInitializeArray);
  buildPkt();
}
TEVO_TRACE_LIFE(WkrInitializeArray)
void WkrInitializeArray::buildPkt() {
  setupBuffer();
  buildHeader(1, 12, 60, true, uint32_t(inputLength));
  cdb()[0] = 0xBF;
  // Method 2 is sent as 1; any other method is sent as 0 and not rejected.
  cdb()[2] = method == 2 ? 1 : 0;
}
Ret WkrInitializeArray::send() {
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer (WkrInitializeArray)\n", stderr);
    dump(buffer, 656, true);
  }
  return sendTraced(nullptr, 0, "Result of page retrieval = %d\n");
}

WkrDefineLogicalDevice::WkrDefineLogicalDevice(int a, const _LDTree& p, int n) : LinuxOmbrelCommand(a, p, n) {
  TEVO_CONSTRUCTED(WkrDefineLogicalDevice);
}
TEVO_TRACE_LIFE(WkrDefineLogicalDevice)
Ret WkrDefineLogicalDevice::send(const unsigned char* record) {
  setupBuffer();
  // The copy comes after setupBuffer because the data area belongs to the prepared buffer. The
  // record must hold at least outputLength bytes. A null record skips the copy, yet the command is
  // still sent. The test for a positive length keeps a negative value from turning into a huge
  // size_t.
  if (record && outputLength > 0) memcpy(getOmbrelData(), record, size_t(outputLength));
  // The first argument is 2, as in WkrGetTrueID, which also loads the data area before sending.
  // Here the same area is read again afterwards by getNewPath.
  buildHeader(2, 10, 60, true, uint32_t(outputLength));
  cdb()[0] = 0x55;
  tevoSetLength78(cdb(), inputLength);
  Ret r = sendTraced("WkrDefineLogicalDevice input buffer\n", 732, "Result of WkrDefineLogicalDevice command = %d\n");
  // The area is dumped as output after success only, since otherwise it need not hold a reply.
  if (isCommandOK() && (universalDebugFlag & 0x200)) {
    fputs("WkrDefineLogicalDevice output buffer\n", stderr);
    dump(getOmbrelData(), 128);
  }
  return r;
}
// Reads the path from the start of the data area, the place where send put the record, so call it
// only after a send that succeeded; it does not check that itself. If the area is smaller than a
// path, the result is all zeros.
_LDTree WkrDefineLogicalDevice::getNewPath() {
  _LDTree t;
  memset(&t, 0, sizeof t);
  if (dataCapacity() >= int(sizeof t)) memcpy(&t, getOmbrelData(), sizeof t);
  return t;
}

WkrDefineArray::WkrDefineArray(int a, const _LDTree& p, int n) : LinuxOmbrelCommand(a, p, n) {
  TEVO_CONSTRUCTED(WkrDefineArray);
}
TEVO_TRACE_LIFE(WkrDefineArray)
Ret WkrDefineArray::send(const unsigned char* block) {
  setupBuffer();
  // The block must supply outputLength bytes, the same count that the header announces. Null
  // leaves the area as setupBuffer prepared it.
  if (block && outputLength > 0) memcpy(getOmbrelData(), block, size_t(outputLength));
  buildHeader(1, 10, 60, true, uint32_t(outputLength));
  cdb()[0] = 0xBC;
  // The dump length grows with the payload: a 100-byte block gives 756 bytes.
  return sendTraced("WkrDefineArray input buffer\n", 656 + outputLength, "Result of WkrDefineArray command = %d\n");
}

WkrCreateSpare::WkrCreateSpare(int a, const _LDTree& p, int n) : LinuxOmbrelCommand(a, p, n) {
  TEVO_CONSTRUCTED(WkrCreateSpare);
}
TEVO_TRACE_LIFE(WkrCreateSpare)
Ret WkrCreateSpare::send(const unsigned char* record) {
  setupBuffer();
  if (record && outputLength > 0) memcpy(getOmbrelData(), record, size_t(outputLength));
  buildHeader(1, 12, 60, true, uint32_t(outputLength));
  // Opcode 0xBD covers three operations chosen by byte 1: 0x00 in WkrChangeDrive, 0x01 here and
  // 0x02 in WkrDeleteSpare.
  cdb()[0] = 0xBD;
  cdb()[1] = 0x01;
  tevoSetLength78(cdb(), inputLength);
  return sendTraced("WkrCreateSpare input buffer\n", 732, "Result of WkrCreateSpare command = %d\n");
}

WkrDeleteSpare::WkrDeleteSpare(int a, const _LDTree& p, int n) : LinuxOmbrelCommand(a, p, n) {
  TEVO_CONSTRUCTED(WkrDeleteSpare);
}
TEVO_TRACE_LIFE(WkrDeleteSpare)
Ret WkrDeleteSpare::send() {
  setupBuffer();
  // Deleting sends no payload, so the length given to the constructor does not reach the header or
  // the CDB.
  buildHeader(1, 12, 60, false, 0);
  cdb()[0] = 0xBD;
  cdb()[1] = 0x02;
  return sendTraced("WkrDeleteSpare input buffer\n", 732, "Result of WkrDeleteSpare command = %d\n");
}

// The 60-byte area is exactly the size of _ChangeDriveBlock, which is what lets send copy the
// whole struct without a length test. Change the two together.
WkrChangeDrive::WkrChangeDrive(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 60) {
  TEVO_CONSTRUCTED(WkrChangeDrive);
}
TEVO_TRACE_LIFE(WkrChangeDrive)
Ret WkrChangeDrive::send(const _ChangeDriveBlock* block) {
  setupBuffer();
  if (block) memcpy(getOmbrelData(), block, sizeof *block);
  buildHeader(1, 12, 60, true, uint32_t(outputLength));
  cdb()[0] = 0xBD;
  // Zero is this operation's own selector under 0xBD, so the line is not a redundant clear.
  cdb()[1] = 0x00;
  tevoSetLength78(cdb(), inputLength);
  return sendTraced("WkrChangeDrive input buffer\n", 732, "Result of WkrChangeDrive command = %d\n");
}

WkrFailDrive::WkrFailDrive(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 512) { TEVO_CONSTRUCTED(WkrFailDrive); }
TEVO_TRACE_LIFE(WkrFailDrive)
Ret WkrFailDrive::send() {
  setupBuffer();
  buildHeader(1, 10, 60, false, 0);
  cdb()[0] = 0xA1;
  return sendTraced("\n\nInput buffer (WkrFailDrive)\n", 128, "Result of fail drive command = %d\n");
}

WkrRecreateDevice::WkrRecreateDevice(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, 2048) {
  TEVO_CONSTRUCTED(WkrRecreateDevice);
}
TEVO_TRACE_LIFE(WkrRecreateDevice)
Ret WkrRecreateDevice::send() {
  setupBuffer();
  buildHeader(1, 10, 60, true, uint32_t(inputLength));
  cdb()[0] = 0xBB;
  cdb()[1] = 0x04;
  return sendTraced("WkrRecreateDevice input buffer\n", 732, "Result of WkrRecreateDevice command = %d\n");
}

WkrRescan::WkrRescan(int a, const _LDTree& p, bool flag) : LinuxOmbrelCommand(a, p, 512) {
  TEVO_CONSTRUCTED(WkrRescan);
  // The Ret is dropped here, so a caller that relies on the constructor must ask the object for
  // the outcome. Calling send afterwards issues a second rescan.
  send(flag);
}
TEVO_TRACE_LIFE(WkrRescan)
Ret WkrRescan::send(bool flag) {
  setupBuffer();
  // The third argument is 360, where the other commands in these classes pass 60.
  buildHeader(1, 12, 360, false, 0);
  cdb()[0] = 0xA2;
  cdb()[5] = flag ? 1 : 0;
  return sendTraced("\n\nInput buffer (WkrRescan)\n", 128, "Result of rescan = %d\n");
}
