// Requests that callers fill and the operations consume: one member of a
// logical drive (ChunkSpec), a whole create or modify request
// (LogicalDriveSpec) and a SCSI command block with its buffers (SCSICommand).
#pragma once

#include <cstdint>
#include <vector>

#include "RivEnums.h"
#include "RivValues.h"

// The plain member record of the plug-in front.
struct chunkspec {
  uint32_t logicalDriveID;
  uint32_t channelID;
  uint32_t deviceID;
  // Block numbers are 32 bits wide here, while ChunkSpec keeps 64 bits; the converting constructor
  // widens them.
  uint32_t startBlock;
  uint32_t numBlocks;
  uint32_t groupNum;
  int32_t chunkType;
};

// One member of a logical drive, which is either a hard drive (channel and device) or another
// logical drive. The setters keep the two ways of naming it apart, with RIV_NOT_SET in the fields
// that do not apply.
class ChunkSpec {
 public:
  ChunkSpec();
  ChunkSpec(uint32_t channel, uint32_t device, unsigned long long startBlock, unsigned long long numBlocks,
            uint32_t groupNum, EnumChunkType type);
  // Not explicit, so a plain record can be passed wherever a ChunkSpec is expected.
  ChunkSpec(const chunkspec& plain);
  ChunkSpec(const ChunkSpec&) = default;
  ChunkSpec& operator=(const ChunkSpec&) = default;
  // Prints its trace line for copies too, though the defaulted copy constructor prints none.
  // Construction and destruction lines therefore need not match in number, for example when a
  // vector of chunks grows.
  ~ChunkSpec();

  void reset();
  void setLogicalID(uint32_t id);
  void setHardDriveID(uint32_t channel, uint32_t device);

  uint32_t getLogicalID() const { return logicalDriveID; }
  uint32_t getChannelID() const { return channelID; }
  uint32_t getDeviceID() const { return deviceID; }
  unsigned long long getStartBlock() const { return startBlock; }
  unsigned long long getNumBlocks() const { return numBlocks; }
  uint32_t getGroupNum() const { return groupNum; }
  EnumChunkType getChunkType() const { return chunkType; }

  // The fields are public; writing an ID here directly bypasses the clearing that setLogicalID and
  // setHardDriveID do.
  uint32_t logicalDriveID;
  uint32_t channelID;
  uint32_t deviceID;
  unsigned long long startBlock;
  unsigned long long numBlocks;
  uint32_t groupNum;
  EnumChunkType chunkType;
};

class LogicalDriveSpec {
 public:
  LogicalDriveSpec();
  LogicalDriveSpec(EnumRaidLevel level, EnumStripeSize stripe, const char* name);

  void reset();
  void reset(EnumRaidLevel level, EnumStripeSize stripe, const char* name);
  void setName(const char* name);
  const char* getName() const { return logicalName; }
  // Takes 32-bit block numbers; a member beyond that range has to be built as a ChunkSpec and
  // pushed into chunks directly.
  void addChunk(uint32_t channel, uint32_t device, uint32_t startBlock, uint32_t numBlocks, uint32_t groupNum,
                EnumChunkType type);

  // Room for 31 characters and the terminating zero that setName enforces.
  char logicalName[32];
  std::vector<ChunkSpec> chunks;
  // Holds RIV_NOT_SET after a plain reset, which tells a level nobody chose from a real one.
  EnumRaidLevel raidLevel;
  EnumStripeSize stripeSize;
  // Both cache settings and taskPriority start at 2, and initMethod at 0, whichever reset is used.
  int32_t readCache;
  int32_t writeCache;
  int32_t initMethod;
  int32_t taskPriority;
};

class SCSICommand {
 public:
  // Direction 0 makes getMaxTransferLength report the read buffer until a direction is chosen.
  SCSICommand() : direction(EnumDirection(0)) {}
  SCSICommand(const SCSICommand&) = default;
  SCSICommand& operator=(const SCSICommand&) = default;
  SCSICommand(Buffer& cdb, EnumDirection direction) : direction(direction), cdb(cdb) {}
  ~SCSICommand() = default;

  EnumDirection getDirection() const { return direction; }
  void setReadData(Buffer& b) { readData = b; }
  void setWriteData(Buffer& b) { writeData = b; }
  void setSenseData(Buffer& b) { senseData = b; }
  Buffer& getSenseData() { return senseData; }
  Buffer& getScsiCmd() { return cdb; }
  uint32_t getScsiCmdSize() const { return cdb.size; }
  Buffer& getReadData() { return readData; }
  Buffer& getWriteData() { return writeData; }
  uint32_t getMaxTransferLength() const;

  void initInquiry(uint8_t page);
  void initInquiry(uint8_t page, uint16_t size, bool evpd);
  void initTestUnitReady();
  void initModeSense(uint8_t page);
  void initModeSelect(uint8_t length, const void* data);
  void initRead(uint32_t lba, uint16_t blocks, bool fua);
  void initWrite(uint32_t lba, uint16_t blocks, const void* data, bool fua);
  void initReadSES(uint8_t page, uint16_t size);

  // Selects which buffer getMaxTransferLength measures. It is set by the constructors and by
  // fresh; replacing a buffer through a setter does not change it.
  EnumDirection direction;
  Buffer cdb;
  Buffer readData;
  Buffer writeData;
  Buffer senseData;

 private:
  // First step of every init method; it would wipe command bytes written before it.
  void fresh(uint32_t cdbSize, EnumDirection dir);
};
