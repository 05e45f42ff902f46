/*
 * Wraps raw device entries and runs a caller's SCSI command as a request to the controller. The
 * byte factories and the struct constructors end in the same place: a private copy of the entry,
 * with a flag saying which layout it has. The pass-through works in one buffer: CDB and outgoing
 * data are copied in, the request is sent, then reply data and sense bytes go back to the caller's
 * command object.
 */
#include "commands/WkrDeviceDef.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

WkrDeviceDef::WkrDeviceDef() {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrDeviceDef command\n");
}

WkrDeviceDef::WkrDeviceDef(const _SCSIDeviceDef& d) : sas(false) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrDeviceDef command\n");
  memcpy(scsiBytes, &d, sizeof scsiBytes);
}

WkrDeviceDef::WkrDeviceDef(const _SASDeviceDef& d) : sas(true) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrDeviceDef command\n");
  memcpy(sasBytes, &d, sizeof sasBytes);
}

WkrDeviceDef::~WkrDeviceDef() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrDeviceDef command\n");
}

// Reads exactly 24 bytes at p. Copying into a local struct, instead of casting p, allows an entry
// at any alignment.
WkrDeviceDef WkrDeviceDef::fromSCSIBytes(const unsigned char* p) {
  _SCSIDeviceDef d;
  memcpy(&d, p, sizeof d);
  return WkrDeviceDef(d);
}

WkrDeviceDef WkrDeviceDef::fromSASBytes(const unsigned char* p) {
  _SASDeviceDef d;
  memcpy(&d, p, sizeof d);
  return WkrDeviceDef(d);
}

WkrSCSIPassthrough::WkrSCSIPassthrough(int a, const _LDTree& p, SCSICommand& c)
    : LinuxOmbrelCommand(a, p, int(c.getMaxTransferLength())), command(c) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrSCSIPassthrough command\n");
}

WkrSCSIPassthrough::~WkrSCSIPassthrough() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrSCSIPassthrough command\n");
}

Ret WkrSCSIPassthrough::send() {
  setupBuffer();
  uint8_t direction = 0;
  bool withSense = false;
  // Directions 1, 2 and 3 send write data, 2 and the default 0 copy read data back. Value 3
  // travels as 1 and value 4 as 0, each with sense data returned as well.
  switch (int(command.getDirection())) {
    case 1: direction = 1; break;
    case 2: direction = 2; break;
    case 3:
      direction = 1;
      withSense = true;
      break;
    case 4: withSense = true; break;
    default: break;
  }
  // The length is the whole data area, so both copies below are held to the smaller of it and the
  // caller's buffer.
  uint32_t length = uint32_t(dataCapacity());
  buildHeader(direction, uint8_t(std::min<uint32_t>(command.getScsiCmdSize(), 255)), 5, true, length);
  Buffer& cdbBytes = command.getScsiCmd();
  if (cdbBytes.ptr) memcpy(cdb(), cdbBytes.ptr, std::min<uint32_t>(cdbBytes.size, 12));
  if (direction == 1 || direction == 2) {
    Buffer& w = command.getWriteData();
    if (w.ptr) memcpy(getOmbrelData(), w.ptr, std::min<uint32_t>(w.size, length));
  }
  if (universalDebugFlag & 0x100) {
    fputs("\nWkrSCSIPassthrough (send) input buffer\n", stderr);
    dump(buffer, 128);
  }
  sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of command = %d\n", result.getIOCTLReturn());
  if (direction == 0 || direction == 2) {
    Buffer& r = command.getReadData();
    if (r.ptr) memcpy(r.ptr, getOmbrelData(), std::min<uint32_t>(r.size, length));
  }
  if (isCommandOK() && (universalDebugFlag & 0x200)) {
    fputs("WkrSCSIPassthrough (send) output buffer\n", stderr);
    dump(getOmbrelData(), std::min(64, int(length)));
  }
  if (withSense) {
    Buffer sense(32, buffer + kReqSense);
    command.setSenseData(sense);
  }
  return result;
}
