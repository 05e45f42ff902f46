/*
 * Holds a metadata record in memory and moves it between host and controller. The record is one
 * zero-filled buffer that the object owns, and setters and member views work directly on its
 * bytes, with range checks against its size. The read and write requests copy whole records
 * between that buffer and the data area of the request. Both put the transfer length into the CDB,
 * high byte first.
 */
#include "commands/WkrMetaData.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"

using namespace tevo;

WkrStoredMember::WkrStoredMember(unsigned char* e) : entry(e) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrStoredMember command\n");
}

WkrStoredMember::~WkrStoredMember() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrStoredMember command\n");
}

// A size of zero or less still allocates one byte, so md is never null, while size becomes 0 and
// the copy and clear methods do nothing.
WkrMetaData::WkrMetaData(int n, unsigned char m)
    : md(new unsigned char[n > 0 ? size_t(n) : 1]()), capacity(m), size(n > 0 ? n : 0) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrMetaData object\n");
}

// The bytes are duplicated but the views are not: they point into the other object's buffer and
// are deleted by its destructor.
WkrMetaData::WkrMetaData(const WkrMetaData& o)
    : md(new unsigned char[o.size > 0 ? size_t(o.size) : 1]()), capacity(o.capacity), size(o.size) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Copy constructing WkrMetaData object\n");
  if (size > 0) memcpy(md, o.md, size_t(size));
}

WkrMetaData::~WkrMetaData() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrMetaData object\n");
  for (WkrStoredMember* v : views) delete v;
  delete[] md;
}

void WkrMetaData::copyFrom(const unsigned char* src) {
  if (src && size > 0) memcpy(md, src, size_t(size));
}

void WkrMetaData::copyTo(unsigned char* dst) const {
  if (dst && size > 0) memcpy(dst, md, size_t(size));
}

void WkrMetaData::clear() {
  if (size > 0) memset(md, 0, size_t(size));
}

// The returned view belongs to this object and points into its buffer. Asking for the same index
// again deletes the earlier view, so a pointer from a previous call must not be kept. The result
// is null when the index is out of range or the entry would not fit wholly in the record.
WkrStoredMember* WkrMetaData::getStoredMember(int i) {
  if (i < 0 || i >= kMetaViewSlots) return nullptr;
  int off = kMetaHeaderSize + kMetaMemberSize * i;
  if (off + kMetaMemberSize > size) return nullptr;
  delete views[i];
  views[i] = new WkrBasicStoredMember(md + off);
  return views[i];
}

// Copies a fixed 16 bytes, so s must point to at least that many; a zero byte does not end it.
void WkrMetaData::setSH_Signature(const unsigned char* s) {
  if (s && has(0, 16)) memcpy(md, s, 16);
}

void WkrMetaData::setSD_Alias(const unsigned char* text) {
  if (!has(20, 16)) return;
  // Clearing first pads a short alias with zeros and lets a null text erase the old one. An alias
  // of 16 characters fills the field and has no terminator.
  memset(md + 20, 0, 16);
  if (!text) return;
  size_t n = strnlen(reinterpret_cast<const char*>(text), 16);
  memcpy(md + 20, text, n);
}

namespace {
// A length of 1000 is 0x03E8 and is stored as 0x03, 0xE8.
void tevoMetaLength(uint8_t* cdb, int n) {
  cdb[7] = uint8_t(n >> 8);
  cdb[8] = uint8_t(n);
}
}  // namespace

WkrReadMetaData::WkrReadMetaData(int a, const _LDTree& p, int n) : LinuxOmbrelCommand(a, p, n), recordSize(n) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrReadMetaData command\n");
}

WkrReadMetaData::~WkrReadMetaData() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrReadMetaData command\n");
}

// Shared by both public reads, which differ in opcode and trace texts. resultFormat must take
// exactly one int.
Ret WkrReadMetaData::read(WkrMetaData& md, uint8_t opcode, const char* resultFormat, const char* replyHeading) {
  setupBuffer();
  buildHeader(0, 10, 60, true, uint32_t(recordSize));
  cdb()[0] = opcode;
  cdb()[2] = 1;
  tevoMetaLength(cdb(), recordSize);
  if (universalDebugFlag & 0x100) {
    fputs("\n\nInput buffer\n", stderr);
    dump(buffer, int(kRequestBlockSize), true);
  }
  sendCommand();
  if (universalDebugFlag & 0x400) fprintf(stderr, resultFormat, result.getIOCTLReturn());
  if (isCommandOK()) {
    // A record of another size than the request's is left alone rather
    // than read or written past either end.
    if (md.getSize() == recordSize) md.copyFrom(getOmbrelData());
    if (universalDebugFlag & 0x200) {
      fputs(replyHeading, stderr);
      dump(getOmbrelData(), recordSize);
    }
  }
  return result;
}

Ret WkrReadMetaData::readFromArray(WkrMetaData& md) {
  return read(md, 0x5A, "Result of ReadMetaData page retrieval = %d\n",
              "WkrReadMetaData (readFromArray) output buffer\n");
}

Ret WkrReadMetaData::readFromDevice(WkrMetaData& md) {
  return read(md, 0x98, "Result of page retrieval = %d\n", "WkrReadMetaData (readFromDevice) output buffer\n");
}

int WkrWriteMetaData::dataLengthFor(int n) {
  // Rounds up to whole 512-byte blocks: 1000 becomes 1024 and 512 stays 512. An empty record still
  // gets one block.
  if (n <= 0) return 512;
  return (n + 511) / 512 * 512;
}

WkrWriteMetaData::WkrWriteMetaData(int a, const _LDTree& p, int n)
    : LinuxOmbrelCommand(a, p, dataLengthFor(n)), recordSize(n) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing WkrWriteMetaData command\n");
}

WkrWriteMetaData::~WkrWriteMetaData() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing WkrWriteMetaData command\n");
}

Ret WkrWriteMetaData::writeToDevice(WkrMetaData& md) {
  setupBuffer();
  int length = dataCapacity();
  if (md.getSize() <= length) md.copyTo(getOmbrelData());
  buildHeader(1, 10, 60, true, uint32_t(length));
  cdb()[0] = 0x99;
  // For a record that is not a multiple of 512, the CDB length is one more than the header's: 1000
  // bytes give 1024 in the header and 1025 here.
  tevoMetaLength(cdb(), length + (recordSize % 512 ? 1 : 0));
  if (universalDebugFlag & 0x100) {
    fputs("WkrWriteMetaData input buffer\n", stderr);
    dump(buffer, bufferLength);
  }
  sendCommand();
  if (universalDebugFlag & 0x400)
    fprintf(stderr, "Result of WkrWriteMetaData writeToDevice operation = %d\n", result.getIOCTLReturn());
  return result;
}
