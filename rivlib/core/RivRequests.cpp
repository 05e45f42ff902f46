/*
 * Fills in the request objects that the operations take: chunk and logical drive specifications,
 * and SCSI commands ready to send. A specification is reset to defaults first and then narrowed by
 * setters, some of which clear fields that would contradict the new value. Each init method of a
 * SCSI command goes through fresh, which sets up the command block, sense buffer and direction,
 * and then writes its own command bytes and sizes its data buffer. getMaxTransferLength later uses
 * that direction to choose the buffer that counts.
 */
#include "RivRequests.h"

#include <algorithm>
#include <cstring>

#include "RivDebug.h"

ChunkSpec::ChunkSpec() {
  rivdebug::constructing("ChunkSpec (default constructor)");
  reset();
}

ChunkSpec::ChunkSpec(uint32_t channel, uint32_t device, unsigned long long start, unsigned long long count,
                     uint32_t group, EnumChunkType type)
    : logicalDriveID(RIV_NOT_SET),
      channelID(channel),
      deviceID(device),
      startBlock(start),
      numBlocks(count),
      groupNum(group),
      chunkType(type) {
  rivdebug::constructing("ChunkSpec");
}

// Copies the fields as they are, widening the 32-bit block numbers to 64 bits. A record that names
// both a logical drive and a channel and device keeps both, unlike one filled through the setters.
ChunkSpec::ChunkSpec(const chunkspec& p)
    : logicalDriveID(p.logicalDriveID),
      channelID(p.channelID),
      deviceID(p.deviceID),
      startBlock(p.startBlock),
      numBlocks(p.numBlocks),
      groupNum(p.groupNum),
      chunkType(EnumChunkType(p.chunkType)) {}

ChunkSpec::~ChunkSpec() { rivdebug::destructing("ChunkSpec"); }

void ChunkSpec::reset() {
  logicalDriveID = channelID = deviceID = RIV_NOT_SET;
  startBlock = numBlocks = 0;
  groupNum = 0;
  chunkType = EnumChunkType(0);
}

// A member is named either by logical drive or by channel and device. With channel 0 and device 3
// set, setLogicalID(5) resets both to RIV_NOT_SET; passing RIV_NOT_SET leaves them alone.
void ChunkSpec::setLogicalID(uint32_t id) {
  logicalDriveID = id;
  if (id != RIV_NOT_SET) channelID = deviceID = RIV_NOT_SET;
}

void ChunkSpec::setHardDriveID(uint32_t channel, uint32_t device) {
  channelID = channel;
  deviceID = device;
  // Both halves must be set before the logical drive number gives way; a half-filled address does
  // not replace it.
  if (channel != RIV_NOT_SET && device != RIV_NOT_SET) logicalDriveID = RIV_NOT_SET;
}

LogicalDriveSpec::LogicalDriveSpec() { reset(); }

LogicalDriveSpec::LogicalDriveSpec(EnumRaidLevel level, EnumStripeSize stripe, const char* name) {
  reset(level, stripe, name);
}

void LogicalDriveSpec::reset() { reset(EnumRaidLevel(RIV_NOT_SET), EnumStripeSize(1), nullptr); }

void LogicalDriveSpec::reset(EnumRaidLevel level, EnumStripeSize stripe, const char* name) {
  chunks.clear();
  setName(name);
  raidLevel = level;
  stripeSize = stripe;
  readCache = 2;
  writeCache = 2;
  initMethod = 0;
  taskPriority = 2;
}

// Keeps at most 31 characters, as the last byte is forced to zero after strncpy, which adds no
// terminator to a longer name. Null gives an empty name. The argument must not point into
// logicalName, which is cleared before the copy.
void LogicalDriveSpec::setName(const char* name) {
  std::memset(logicalName, 0, sizeof logicalName);
  if (name != nullptr) std::strncpy(logicalName, name, sizeof logicalName);
  logicalName[sizeof logicalName - 1] = 0;
}

void LogicalDriveSpec::addChunk(uint32_t channel, uint32_t device, uint32_t start, uint32_t count, uint32_t group,
                                EnumChunkType type) {
  chunks.push_back(ChunkSpec(channel, device, start, count, group, type));
}

// Directions 0 and 4 count the read buffer, 1 and 3 the write buffer, and 2 the larger of the two.
// Other values give 0, such as the 5 set by initTestUnitReady.
uint32_t SCSICommand::getMaxTransferLength() const {
  switch (direction) {
    case 0:
    case 4: return readData.size;
    case 1:
    case 3: return writeData.size;
    case 2: return std::max(readData.size, writeData.size);
    default: return 0;
  }
}

// The init methods write only some of the command bytes and rely on Clear for the rest. Read and
// write buffers are left as they were, so a reused command can still hold data from its previous
// use.
void SCSICommand::fresh(uint32_t cdbSize, EnumDirection dir) {
  cdb.Alloc(cdbSize, false);
  cdb.Clear();
  senseData.Alloc(255, false);
  senseData.Clear();
  direction = dir;
}

void SCSICommand::initInquiry(uint8_t page) {
  fresh(6, EnumDirection(4));
  cdb.ptr[0] = 0x12;
  cdb.ptr[4] = 0xFF;
  // Page 0 asks for the standard inquiry data; for another page the EVPD bit must be set along
  // with the page code.
  if (page != 0) {
    cdb.ptr[1] = 0x01;
    cdb.ptr[2] = page;
  }
  readData.Alloc(255, false);
  readData.Clear();
}

void SCSICommand::initInquiry(uint8_t page, uint16_t size, bool evpd) {
  fresh(6, EnumDirection(4));
  cdb.ptr[0] = 0x12;
  cdb.ptr[1] = evpd ? 1 : 0;
  if (page != 0) cdb.ptr[2] = page;
  // The length goes in high byte first: 0x0120 becomes 0x01 in byte 3 and 0x20 in byte 4.
  cdb.ptr[3] = static_cast<uint8_t>(size >> 8);
  cdb.ptr[4] = static_cast<uint8_t>(size);
  readData.Alloc(size, false);
  readData.Clear();
  senseData.Alloc(size, false);
  senseData.Clear();
}

// TEST UNIT READY has operation code 0, so the cleared block is already the whole command.
void SCSICommand::initTestUnitReady() { fresh(6, EnumDirection(5)); }

void SCSICommand::initModeSense(uint8_t page) {
  fresh(6, EnumDirection(4));
  cdb.ptr[0] = 0x1A;
  // Sets the DBD bit, which asks the device to leave block descriptors out of the reply.
  cdb.ptr[1] = 0x08;
  cdb.ptr[2] = page;
  cdb.ptr[4] = 0xFF;
  readData.Alloc(255, false);
  readData.Clear();
}

void SCSICommand::initModeSelect(uint8_t length, const void* bytes) {
  fresh(6, EnumDirection(3));
  cdb.ptr[0] = 0x15;
  // Sets both PF (page format) and SP (save pages).
  cdb.ptr[1] = 0x11;
  cdb.ptr[4] = length;
  writeData.Alloc(length, false);
  writeData.Clear();
  if (bytes != nullptr && length != 0) std::memcpy(writeData.ptr, bytes, length);
}

void SCSICommand::initRead(uint32_t lba, uint16_t blocks, bool fua) {
  fresh(10, EnumDirection(4));
  cdb.ptr[0] = 0x28;
  cdb.ptr[1] = fua ? 0x08 : 0;
  // The block address goes in high byte first: 0x00012345 fills bytes 2 to 5 with 00 01 23 45.
  for (int i = 0; i < 4; ++i) cdb.ptr[2 + i] = static_cast<uint8_t>(lba >> (24 - 8 * i));
  cdb.ptr[7] = static_cast<uint8_t>(blocks >> 8);
  cdb.ptr[8] = static_cast<uint8_t>(blocks);
  // Assumes 512-byte blocks; the largest count, 65535, needs 33553920 bytes.
  readData.Alloc(uint32_t(blocks) * 512, false);
  readData.Clear();
}

void SCSICommand::initWrite(uint32_t lba, uint16_t blocks, const void* bytes, bool fua) {
  fresh(10, EnumDirection(3));
  cdb.ptr[0] = 0x2A;
  cdb.ptr[1] = fua ? 0x08 : 0;
  for (int i = 0; i < 4; ++i) cdb.ptr[2 + i] = static_cast<uint8_t>(lba >> (24 - 8 * i));
  cdb.ptr[7] = static_cast<uint8_t>(blocks >> 8);
  cdb.ptr[8] = static_cast<uint8_t>(blocks);
  writeData.Alloc(uint32_t(blocks) * 512, false);
  writeData.Clear();
  // The caller's buffer must hold blocks * 512 bytes. With null the cleared write buffer is what
  // would be sent.
  if (bytes != nullptr && blocks != 0) std::memcpy(writeData.ptr, bytes, uint32_t(blocks) * 512);
}

void SCSICommand::initReadSES(uint8_t page, uint16_t size) {
  fresh(6, EnumDirection(4));
  cdb.ptr[0] = 0x1C;
  // Sets the PCV bit, which makes the page code in byte 2 count.
  cdb.ptr[1] = 0x01;
  cdb.ptr[2] = page;
  cdb.ptr[3] = static_cast<uint8_t>(size >> 8);
  cdb.ptr[4] = static_cast<uint8_t>(size);
  readData.Alloc(size, false);
  readData.Clear();
}
