// Logical drives, the chunks they are made of, and arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "Adapter.h"
#include "ModelEnums.h"
#include "ObjectTree.h"
#include "Records.h"
#include "RivValues.h"

// Declarations are enough here, since the header uses these types only through pointers and
// references; the source file includes the full definitions it needs.
class Array;
class HardDrive;
class PhysicalDevice;
class Writer;

// A logical drive as a node in the object tree. It points to its adapter and array without
// deleting them, so both must outlive any call that reads its address. The virtual operations form
// the interface that derived drive types fill in.
class LogicalDrive : public RaidObject {
 public:
  LogicalDrive();
  LogicalDrive(Adapter* adapter, Array* array, int id, EnumLogicalDeviceState state, EnumRaidLevel level, int dataSpace,
               int paritySpace, bool blockedAccess, EnumLogicalDriveCacheMode writeCacheMode, bool lastDriveInArray,
               bool OSPartition);
  LogicalDrive(Adapter* adapter, Array* array, int id, EnumLogicalDeviceState state, EnumRaidLevel level);
  // Enough to give the drive an address; the rest keeps the defaults declared below.
  LogicalDrive(Adapter* adapter, int id);
  LogicalDrive(const LogicalDrive& other);
  LogicalDrive& operator=(const LogicalDrive& other);
  ~LogicalDrive() override;

  // Matches by address, not by contents; the overload taking another LogicalDrive compares field
  // values. Being final, it keeps derived drives findable by the same rule.
  bool operator==(const Addr& address) const final;
  // The address it answers to; false when it answers to none.
  bool addressKey(Addr& key) const;
  bool operator==(const LogicalDrive& other) const;
  // Defined through operator== so the two can't disagree. It hides the base overloads, which the
  // using declaration brings back.
  bool operator!=(const LogicalDrive& other) const { return !(*this == other); }
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "LogicalDrive"; }
  const char* serializedName() const override { return "LogicalDrive"; }

  virtual EnumLogicalDriveCacheMode getReadCacheMode() const { return readCacheMode; }
  virtual Ret synchronize();
  virtual Ret verify();
  virtual Ret rebuild();
  virtual Ret getProgress(Progress&);
  virtual Ret initialize();
  virtual Ret setName(const char*);
  virtual Ret setState(EnumLogicalDeviceState);
  virtual Ret setBootable(bool);
  // The base has no sub-state and returns 0x7FFFFFFF, the same value several fields below start
  // with.
  virtual int getSubState() const { return 0x7FFFFFFF; }
  virtual Ret deleteLogicalDrive();
  virtual Ret identifyDevice(bool);
  virtual Ret setBlockedAccess(bool);
  virtual Ret setTaskPriority(unsigned long, EnumPriorityLevel);
  // The base drive has no name, so callers must be ready for null.
  virtual const char* getName() const { return nullptr; }

  Adapter* getAdapter() const { return adapter; }
  Array* getArray() const { return array; }
  int getLogicalDriveID() const { return logicalDriveID; }
  EnumLogicalDeviceState getState() const { return state; }
  EnumRaidLevel getRaidLevel() const { return raidLevel; }
  // Use the 64-bit getters for large drives. The 32-bit ones keep only the low half: a stored
  // 0x100000005 reads as 5 through getDataSpace.
  uint64_t getDataSpace64() const { return dataSpace; }
  uint64_t getParitySpace64() const { return paritySpace; }
  uint32_t getDataSpace() const { return static_cast<uint32_t>(dataSpace); }
  uint32_t getParitySpace() const { return static_cast<uint32_t>(paritySpace); }
  bool getBlockedAccess() const { return blockedAccess; }
  EnumLogicalDriveCacheMode getWriteCacheMode() const { return writeCacheMode; }
  int getWriteCacheSetting() const { return writeCacheSetting; }
  int getReadCacheSetting() const { return readCacheSetting; }
  bool getLastDriveInArray() const { return lastDriveInArray; }
  bool hasOSPartition() const { return OSPartition; }
  int getStripeSize() const { return stripeSize; }
  int getBadBlockCount() const { return badBlockCount; }
  // No constructor takes a stripe size, so it stays 0 until this is called.
  void setStripeSize(int v) { stripeSize = v; }
  // This and the next two getters return pointers into the object, valid only as long as it lives.
  const char* getDriveLetter() const { return driveLetter; }
  const char* getMountPoint() const { return mountPoint; }
  const char* getSecondaryContainers() const { return secondaryContainers; }

  // Hard drives under the drive's chunks (member drives' included), each
  // once, appended to the caller's list.
  void getHardDrives(std::vector<HardDrive*>& drives);
  // Counts chunks that have a device id, not distinct drives.
  int getNumChunks();

 protected:
  // The adapter, array and drive id together make up the address, so changing one of them changes
  // which lookups find this drive. A null adapter means it answers to none.
  AddrPart<Adapter*> adapter{nullptr};
  AddrPart<Array*> array{nullptr};
  AddrPart<int32_t> logicalDriveID{0};
  EnumLogicalDeviceState state = EnumLogicalDeviceState(0);
  EnumRaidLevel raidLevel = EnumRaidLevel(0);
  // Kept in 64 bits although the constructor takes int. A negative argument is sign-extended: -1
  // is stored with all 64 bits set, and the 32-bit getter then gives 0xFFFFFFFF.
  uint64_t dataSpace = 0;
  uint64_t paritySpace = 0;
  bool blockedAccess = false;
  EnumLogicalDriveCacheMode writeCacheMode = EnumLogicalDriveCacheMode(0);
  EnumLogicalDriveCacheMode readCacheMode = EnumLogicalDriveCacheMode(0);
  bool lastDriveInArray = false;
  bool OSPartition = false;
  int32_t stripeSize = 0;
  char driveLetter[32] = {};
  int32_t snapshotType = 0;
  bool snapshotBUMode = false;
  bool snapshotBUComplete = false;
  uint32_t snapshotPartnerID = 0x7FFFFFFF;
  bool usedAsBootContainer = false;
  bool extraFlag = false;
  // Holds 0x7FFFFFFF until a real number is set, so test for that before using it as a count;
  // writeTo emits it as it stands.
  int32_t numMissingMembers = 0x7FFFFFFF;
  // Starts as the word "none", not as an empty string, so an emptiness test doesn't detect a
  // missing mount point.
  char mountPoint[128] = "none";
  char secondaryContainers[128] = {};
  int32_t readCacheSetting = 0;
  int32_t writeCacheSetting = 0;
  int32_t morphType = 0;
  int32_t morphPartnerID = 0x7FFFFFFF;
  int32_t badBlockCount = 0;
  int32_t raid5EEState = 0x7FFFFFFF;
  int32_t creationDate[4] = {0, -1, -1, -1};
  int32_t creationTime[5] = {0, -1, -1, -1, -1};
};

// A concrete drive type that adds no data or operations. It keeps the inherited serializedName and
// writeTo, so it is serialized as "LogicalDrive" while typeName gives "BasicLogicalDrive". Its
// isInstanceOf accepts both names, so searches for logical drives find it too.
class BasicLogicalDrive : public LogicalDrive {
 public:
  BasicLogicalDrive() = default;
  BasicLogicalDrive(Adapter* adapter, Array* array, int id, EnumLogicalDeviceState state, EnumRaidLevel level,
                    int dataSpace, int paritySpace, bool blockedAccess, EnumLogicalDriveCacheMode writeCacheMode,
                    bool lastDriveInArray, bool OSPartition);
  BasicLogicalDrive(const BasicLogicalDrive&) = default;
  ~BasicLogicalDrive() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "BasicLogicalDrive"; }
};

// A run of sectors on one device, named by channel and device id instead of by pointer. The device
// is looked up when asked for, so the chunk holds nothing that dangles when a device object is
// replaced.
class Chunk : public RaidObject {
 public:
  Chunk() = default;
  Chunk(int channelID, int deviceID, int startSector, int numSectors, int reserved, int group);
  Chunk(const Chunk& other);
  Chunk& operator=(const Chunk& other);
  ~Chunk() override;

  bool operator==(const Chunk& other) const;
  // Follows operator==, so chunks that differ only in channel or device id are not unequal.
  bool operator!=(const Chunk& other) const { return !(*this == other); }
  using RaidObject::operator==;
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  // Leaves address matching to the base: unlike drives and arrays, a chunk builds no address of
  // its own.
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "Chunk"; }
  const char* serializedName() const override { return "Chunk"; }

  int getChannelID() const { return channelID; }
  int getDeviceID() const { return deviceID; }
  int getStartSector() const { return startSector; }
  int getNumSector() const { return numSectors; }
  int getReserved() const { return reserved; }
  int getGroup() const { return group; }
  // Start and length as the configuration gives them, for free-space work.
  uint64_t getStartSector64() const { return startSector64; }
  // Takes the count as unsigned, so a length whose int form is negative still reads as a positive
  // number here.
  uint64_t getNumSector64() const { return numSectors64; }

  // The device the chunk lies on, or null when no device has its ids on
  // the controller above it.
  PhysicalDevice* getPhysicalDevice();

 protected:
  // The controller id of the first controller above the chunk; false when
  // there is none.
  bool controllerAbove(uint32_t& id);

  int32_t channelID = 0;
  // Zero is a valid id as far as the lookups here go; a chunk without a device must hold
  // RIV_NOT_SET instead, which getNumChunks and the drive search test for.
  int32_t deviceID = 0;
  int32_t startSector = 0;
  int32_t numSectors = 0;
  int32_t reserved = 0;
  int32_t group = 0;
  // Set from the int values in the constructor and copied along with them. Code that changes
  // startSector or numSectors must update these too, or the two forms drift apart.
  uint64_t startSector64 = 0;
  uint64_t numSectors64 = 0;
};

// A group of drives under one controller. Like a logical drive it is found by address and reaches
// hard drives through its chunks, and it refers to its adapter without owning it.
class Array : public RaidObject {
 public:
  Array() = default;
  Array(Adapter* adapter, int arrayID, int size, int freeSpace, int nestedLevel);
  Array(const Array& other);
  Array& operator=(const Array& other);
  ~Array() override;

  // Final, so types derived from Array match addresses in the same way.
  bool operator==(const Addr& address) const final;
  // The address it answers to; false when it answers to none.
  bool addressKey(Addr& key) const;
  bool operator==(const Array& other) const;
  bool operator!=(const Array& other) const { return !(*this == other); }
  using RaidObject::operator!=;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "Array"; }
  const char* serializedName() const override { return "Array"; }

  virtual Ret increaseSize();
  virtual Ret modifyRaidLevel();
  virtual Ret getProgress(Progress&);
  virtual Ret deleteArray();
  virtual Ret synchronize();

  Adapter* getAdapter() const { return adapter; }
  int getArrayID() const { return arrayID; }
  int getSize() const { return size; }
  int getFreeSpace() const { return freeSpace; }
  int getNestedLevel() const { return nestedLevel; }
  int getStripeSize() const { return stripeSize; }
  // Neither constructor argument nor default gives a real stripe size; it reads 0 until set here
  // or copied from another array.
  void setStripeSize(int v) { stripeSize = v; }
  // Appends to the caller's list and can add the same drive more than once.
  void getHardDrives(std::vector<HardDrive*>& drives);

 protected:
  // These two form the array's address. Logical drives read the id through getArrayID for their
  // own addresses, so a change here also moves the drives that point to this array.
  AddrPart<Adapter*> adapter{nullptr};
  AddrPart<int32_t> arrayID{0};
  int32_t size = 0;
  int32_t freeSpace = 0;
  int32_t nestedLevel = 0;
  int32_t stripeSize = 0;
};
