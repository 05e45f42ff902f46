/*
 * Fetches 2048-byte firmware pages and hands out views into the replies. Each command's
 * constructor calls getPage, which clears reply, builds a MODE SENSE request with its own page
 * code and index, sends it, and points reply into the command's data area if the command
 * succeeded. A null reply is therefore the mark of failure that the accessors test. Nothing is
 * copied out except paths and device definitions, so views and pointers depend on the command
 * object and on no further getPage call.
 */
#include "commands/WkrConfigPages.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

WkrConfigPage::WkrConfigPage(_UnitTypePage* u) : unit(u) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrConfigPage command\n");
}

WkrConfigPage::~WkrConfigPage() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrConfigPage command\n");
}

// Copies the path out with memcpy, because the unit is a plain byte array with no alignment
// guarantee. The path starts at offset 4 and its 52 bytes end at 56, where the views read their
// next fields.
_LDTree WkrConfigPage::path() const {
  _LDTree t;
  memcpy(&t, p() + 4, sizeof t);
  return t;
}

namespace {
// The header and CDB that every page request shares.
void tevoPageRequest(uint8_t* cdb, uint8_t code, uint8_t index) {
  // 0x5A is MODE SENSE(10): byte 2 selects the page, byte 3 the index, and bytes 7 and 8 hold the
  // big-endian allocation length, here 0x08, 0x00 for 2048.
  cdb[0] = 0x5A;
  cdb[2] = code;
  cdb[3] = index;
  cdb[7] = uint8_t(kPageArea >> 8);
  cdb[8] = uint8_t(kPageArea & 0xFF);
}
}  // namespace

WkrControllerConfig::WkrControllerConfig(int a, const _LDTree& p, unsigned int n)
    : LinuxOmbrelCommand(a, p, kPageArea) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrControllerConfig command\n");
  getPage(n);
}

WkrControllerConfig::~WkrControllerConfig() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrControllerConfig command\n");
}

Ret WkrControllerConfig::getPage(unsigned int n) {
  // Cleared first so that a failed refresh cannot leave the accessors reading an earlier page.
  reply = nullptr;
  setupBuffer();
  buildHeader(0, 10, 60, true, kPageArea);
  // Only the low eight bits of the page number are sent, so 256 would ask for page 0 again.
  tevoPageRequest(cdb(), 0, uint8_t(n));
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer\n", stderr);
    dump(buffer, int(kRequestBlockSize), true);
  }
  sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of page retrieval = %d\n", result.getIOCTLReturn());
  if (isCommandOK()) {
    reply = getOmbrelData();
    if (universalDebugFlag & 0x200) {
      fputs("\n\nOutput buffer\n", stderr);
      dump(reply, kPageArea, true);
    }
  }
  return result;
}

// Checks the index against both the claimed count and the 18 units that fit. The last one, index
// 17, starts at 4 + 108 * 17 = 1840 and ends at 1948. The new object points into this command's
// buffer, so it must not be used after the command is destroyed or getPage is called again.
WkrConfigPage* WkrControllerConfig::getConfigPage(unsigned int i) {
  if (!reply || i >= getCC_Units() || i >= unsigned(kUnitsInArea)) return nullptr;
  return new WkrConfigPage(reinterpret_cast<_UnitTypePage*>(reply + 4 + kUnitSize * i));
}

WkrControllerFuncPage::WkrControllerFuncPage(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, kPageArea) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrControllerFuncPage command\n");
  getPage();
}

WkrControllerFuncPage::~WkrControllerFuncPage() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrControllerFuncPage command\n");
}

Ret WkrControllerFuncPage::getPage() {
  reply = nullptr;
  setupBuffer();
  buildHeader(0, 10, 60, true, kPageArea);
  // Code 3 with index 0 selects the controller functions.
  tevoPageRequest(cdb(), 3, 0);
  result =
      sendTraced("WkrControllerFuncPage input buffer\n", int(kRequestBlockSize), "Result of page retrieval = %d\n");
  if (isCommandOK()) {
    reply = getOmbrelData();
    if (universalDebugFlag & 0x200) {
      fputs("WkrControllerFuncPage output buffer\n", stderr);
      dump(reply, 132);
    }
  }
  return result;
}

WkrDeviceFuncPage::WkrDeviceFuncPage(int a, const _LDTree& p) : LinuxOmbrelCommand(a, p, kPageArea) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrDeviceFuncPage command\n");
  getPage();
}

WkrDeviceFuncPage::~WkrDeviceFuncPage() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrDeviceFuncPage command\n");
}

Ret WkrDeviceFuncPage::getPage() {
  reply = nullptr;
  setupBuffer();
  buildHeader(0, 10, 60, true, kPageArea);
  // Code and index match configuration page 0, so the CDB alone does not tell the two requests
  // apart.
  tevoPageRequest(cdb(), 0, 0);
  result = sendTraced("\nWkrDeviceFuncPage input buffer\n", int(kRequestBlockSize), "Result of page retrieval = %d\n");
  if (isCommandOK()) {
    reply = getOmbrelData();
    if (universalDebugFlag & 0x200) {
      fputs("WkrDeviceFuncPage output buffer\n", stderr);
      dump(reply, 36);
    }
  }
  return result;
}

unsigned short WkrDeviceFuncPage::getDF_PhysState(int i) const {
  // Entries are two bytes wide from offset 20. The last index that fits is 1013, whose entry ends
  // at 2048.
  if (!reply || i < 0 || 20 + 2 * i + 2 > kPageArea) return 0;
  return le16(reply + 20 + 2 * i);
}

WkrAdapterPhysDevicePage::WkrAdapterPhysDevicePage(int a, const _LDTree& p, unsigned char index)
    : LinuxOmbrelCommand(a, p, kPageArea) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrAdapterPhysDevicePage command\n");
  getPage(index);
}

WkrAdapterPhysDevicePage::~WkrAdapterPhysDevicePage() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrAdapterPhysDevicePage command\n");
}

Ret WkrAdapterPhysDevicePage::getPage(unsigned char index) {
  reply = nullptr;
  setupBuffer();
  buildHeader(0, 10, 60, true, kPageArea);
  // The index reaches the request as CDB byte 3, so further pages of devices are fetched by
  // calling getPage with another index.
  tevoPageRequest(cdb(), 1, index);
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer\n", stderr);
    dump(buffer, int(kRequestBlockSize), true);
  }
  sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, "Result of page retrieval = %d\n", result.getIOCTLReturn());
  if (isCommandOK()) {
    reply = getOmbrelData();
    if (universalDebugFlag & 0x200) {
      fputs("\n\nOutput buffer (AdapterPhysDevicePage)\n", stderr);
      dump(reply, 128);
    }
  }
  return result;
}

bool WkrAdapterPhysDevicePage::getSCSIDevice(unsigned short i, WkrDeviceDef& out) const {
  // Entries are 24 bytes after a 4-byte header. Index 84 ends at 2044 and is the last to fit,
  // whatever count the reply gives. On failure, out is left untouched.
  if (!reply || i >= getPhysDevCount() || 4 + 24 * (int(i) + 1) > kPageArea) return false;
  out = WkrDeviceDef::fromSCSIBytes(reply + 4 + 24 * i);
  return true;
}

bool WkrAdapterPhysDevicePage::getSASDevice(unsigned short i, WkrDeviceDef& out) const {
  // Entries are 32 bytes here, and at most 32 are read; index 31 ends at 1028, well inside the
  // reply.
  if (!reply || i >= getPhysDevCount() || i > 31) return false;
  out = WkrDeviceDef::fromSASBytes(reply + 4 + 32 * i);
  return true;
}
